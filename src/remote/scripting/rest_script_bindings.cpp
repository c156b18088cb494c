/*
 * Declares the REST client, remote and plug-in interfaces to a script registry and converts the
 * records and objects that pass between scripts and the program. CompileImport leads to
 * DeclareRESTInterfaces, which registers parents first, then interfaces and records, so that names
 * exist before signatures use them. For bound calls, Get in the TArg specialisations turns script
 * values into program structures, and Make does the reverse. Script records are positional arrays,
 * so the field order has to agree between the record declarations, Get and Make.
 */
#include "remote/scripting/rest_script_bindings.h"

#include "app/remote/remote_controller.h"
#include "app/syslog/log_interfaces.h"
#include "classes/xml/strings.h"
#include "remote/rest/rest_actions.h"
#include "remote/rest/rest_client.h"
#include "remote/rest/rest_log_interface.h"
#include "remote/rest/rest_remote.h"

using namespace Qt::Literals::StringLiterals;

namespace script {
namespace {

// Unwraps a script's interface value to the program object behind it. Nil, a value of another kind
// and an interface not held by a TProgramObject give null. The pointer is borrowed, so a caller
// that keeps the object has to take a Ref.
IInterface* ProgramObjectOf(const Value& iValue)
{
    auto* o = static_cast<IntfObj*>(iValue.o);
    // The tag is tested before o is followed: the cast above is meaningful only for an interface
    // value.
    if (iValue.t != Tag::Intf || !o || !o->obj)
        return nullptr;
    auto* program = dynamic_cast<TProgramObject*>(o->obj.get());
    return program ? program->Object() : nullptr;
}

// An interface type that is iName or derives from it.
bool IsInterfaceType(const TType* t, const QString& iName)
{
    // A class type can carry the same kind as an interface, so isClass is what shuts it out.
    if (t->kind != TK::Intf || !t->intf || t->intf->isClass)
        return false;
    for (const TInterfaceInfo* i = t->intf; i; i = i->parent)
        if (i->name.compare(iName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Matches by type name alone, ignoring case. The fields are not compared, so a record that another
// unit declared under the same name must have the same layout.
bool IsRecordType(const TType* t, std::initializer_list<QString> iNames)
{
    if (t->kind != TK::Record)
        return false;
    for (const QString& name : iNames)
        if (t->name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Builds a record in the form the engine keeps it, an array of the field values in declaration
// order.
Value Record(std::vector<Value> iFields)
{
    auto* record = new ArrObj;
    record->v = std::move(iFields);
    // Recount runs once the fields are in place, and Adopt then hands the raw object to the
    // returned value, so nothing here deletes it.
    record->Recount();
    return Value::Adopt(Tag::Array, record);
}

// Reads a field without raising: a value that is not a record, a null record or an index past the
// end gives a shared empty value. Asking a two-field record for index 2 therefore yields that
// empty value. The reference otherwise points into the record and is good only while the record
// lives unchanged.
const Value& Field(const Value& iRecord, std::size_t iIndex)
{
    static const Value empty;
    auto* record = static_cast<const ArrObj*>(iRecord.o);
    return iRecord.t == Tag::Array && record && iIndex < record->v.size() ? record->v[iIndex] : empty;
}

// Copies the lines out in order. Nil, or an object that is not a string list, gives no lines, so a
// caller cannot tell it from an empty list.
QStringList LinesOf(const Value& iValue)
{
    QStringList lines;
    if (auto* strings = dynamic_cast<IStrings*>(ProgramObjectOf(iValue)))
        for (int i = 0; i < strings->GetCount(); ++i)
            lines << strings->GetItem(i);
    return lines;
}

Value LinesValue(const QStringList& iLines)
{
    // The local Ref holds the new adapter while it is filled; the returned value takes a reference
    // of its own, so the list survives this function.
    Ref<IStrings> strings(new TStringsAdapter);
    for (const QString& line : iLines)
        strings->Add(line);
    return MakeProgramValue(Ref<IInterface>(strings.get()));
}

Value ConnectionInfoValue(const TRESTWSConnectionInfo& iInfo)
{
    // The positions are those of the script record: ID, IP, Port, UserID, UserName, read back in
    // the same order by ConnectionInfoOf. The ID is widened to 64 bits, so a large cardinal such
    // as 4294967295 does not turn negative.
    return Record({Value::Int(std::int64_t(iInfo.ID)), MakeStr(iInfo.IP), Value::Int(iInfo.Port), Value::Int(iInfo.UserID),
                   MakeStr(iInfo.UserName)});
}

TRESTWSConnectionInfo ConnectionInfoOf(const Value& iValue)
{
    TRESTWSConnectionInfo info;
    // Narrows the 64-bit script number back to the 32-bit ID.
    info.ID = std::uint32_t(Field(iValue, 0).i);
    info.IP = StrOf(Field(iValue, 1));
    info.Port = int(Field(iValue, 2).i);
    info.UserID = int(Field(iValue, 3).i);
    info.UserName = StrOf(Field(iValue, 4));
    return info;
}

// Null when the value holds no program object or one that is not a REST remote. The pointer is not
// counted.
IRESTRemote* RemoteOf(const Value& iValue) { return dynamic_cast<IRESTRemote*>(ProgramObjectOf(iValue)); }

// The parents the REST interfaces name, when no unit declared them before.
void EnsureRESTParents(TRegistry& r)
{
    // IRemote and ILogInterface below name IConfigObject as their parent, so this call comes
    // first.
    EnsureConfigObjectInterfaces(r);
    if (!r.FindInterface(u"IUpdateObject"_s))
        r.AddInterface(u"IUpdateObject"_s, QUuid(), u"IUnknown"_s);
    if (!r.FindInterface(u"IRemote"_s))
        BindProgramInterface<IRemote>(r, u"IRemote"_s, IID_IRemote, u"IConfigObject"_s);
    if (!r.FindInterface(u"IAction"_s))
        BindProgramInterface<IAction>(r, u"IAction"_s, IID_IAction, u"IUnknown"_s);
    if (!r.FindInterface(u"ILogInterface"_s))
        BindProgramInterface<ILogInterface>(r, u"ILogInterface"_s, IID_ILogInterface, u"IConfigObject"_s);
    // The core units' to declare; ahead, should they not have.
    for (const QString& name : {u"IStrings"_s, u"IPersistentStorage"_s})
        if (!r.FindInterface(name))
            r.AddInterface(name, QUuid(), u"IUnknown"_s);
    // Declared under Exception, so a script's handler for Exception catches it as well.
    if (!r.FindClass(u"ERESTException"_s))
        r.AddClass(u"ERESTException"_s, u"Exception"_s);
}

void DeclareRESTInterfaces(TRegistry& r)
{
    EnsureRESTParents(r);

    // The client: a request per call, the reply as a document (the null node for a reply
    // that is not JSON).
    using C = IRESTClient;
    TInterfaceInfo* client = BindProgramInterface<C>(r, u"IRESTClient"_s, IID_IRESTClient, u"IUNKNOWN"_s);
    // A nil string list arrives as an empty TScriptStrings, so the client gets a null pointer for
    // the parameters. The reply is wrapped in TScriptJSONDocument, the form in which documents
    // cross the binding; the other request methods follow the same pattern.
    BindMethodCall<C>(r, client, u"Function Get( iDocument : string; iParameters : IStrings) : IPersistentStorage"_s,
                      [](const Ref<C>& iSelf, const QString& iDocument, const TScriptStrings& iParameters) {
                          return TScriptJSONDocument{iSelf->Get(iDocument, iParameters.Data.get())};
                      });
    BindMethodCall<C>(r, client, u"Function Delete( iDocument : string; iParameters : IStrings) : IPersistentStorage"_s,
                      [](const Ref<C>& iSelf, const QString& iDocument, const TScriptStrings& iParameters) {
                          return TScriptJSONDocument{iSelf->Delete(iDocument, iParameters.Data.get())};
                      });
    BindMethodCall<C>(r, client, u"Function Post( iDocument : string; iParameters : IStrings) : IPersistentStorage"_s,
                      [](const Ref<C>& iSelf, const QString& iDocument, const TScriptStrings& iParameters) {
                          return TScriptJSONDocument{iSelf->Post(iDocument, iParameters.Data.get())};
                      });
    // Here the body is a document instead of a string list. The wrapper holds its reference during
    // the call, so lending the bare pointer is enough.
    BindMethodCall<C>(r, client,
                      u"Function PostJSON( iDocument : string; iUploadDocument : IPersistentStorage) : IPersistentStorage"_s,
                      [](const Ref<C>& iSelf, const QString& iDocument, const TScriptJSONDocument& iUpload) {
                          return TScriptJSONDocument{iSelf->PostJSON(iDocument, iUpload.Data.get())};
                      });
    BindMethodCall<C>(r, client, u"Function Put( iDocument : string; iParameters : IStrings) : IPersistentStorage"_s,
                      [](const Ref<C>& iSelf, const QString& iDocument, const TScriptStrings& iParameters) {
                          return TScriptJSONDocument{iSelf->Put(iDocument, iParameters.Data.get())};
                      });
    BindMethodCall<C>(r, client,
                      u"Function PutJSON( iDocument : string; iUploadDocument : IPersistentStorage) : IPersistentStorage"_s,
                      [](const Ref<C>& iSelf, const QString& iDocument, const TScriptJSONDocument& iUpload) {
                          return TScriptJSONDocument{iSelf->PutJSON(iDocument, iUpload.Data.get())};
                      });

    using R = IRESTRemote;
    TInterfaceInfo* remote = BindProgramInterface<R>(r, u"IRESTRemote"_s, IID_IRESTRemote, u"IRemote"_s);
    BindMethod<R>(r, remote, u"Function GetAuthDatabase : string"_s, &R::GetAuthDatabase);
    BindMethod<R>(r, remote, u"Procedure SetAuthDatabase( const iValue : string)"_s, &R::SetAuthDatabase);
    BindMethod<R>(r, remote, u"Procedure WSBroadcastText( iDocument : string; const iData : string)"_s, &R::WSBroadcastText);
    BindMethod<R>(r, remote, u"Procedure WSBroadcastExceptText( iDocument : string; iConnection : cardinal; const iData : string)"_s,
                  &R::WSBroadcastExceptText);
    BindMethod<R>(r, remote, u"Procedure WSSendText( iDocument : string; iConnection : cardinal; const iData : string)"_s,
                  &R::WSSendText);
    // Unlike the text calls, which are bound by member pointer, the JSON calls need a lambda to
    // take the document out of its script wrapper.
    BindMethodCall<R>(r, remote, u"Procedure WSBroadcastJSON( iDocument : string; iData : IPersistentStorage)"_s,
                      [](const Ref<R>& iSelf, const QString& iDocument, const TScriptJSONDocument& iData) {
                          iSelf->WSBroadcastJSON(iDocument, iData.Data.get());
                      });
    // The quint32 matches the script's cardinal, the same type as the ID field of
    // TRESTWSConnectionInfo.
    BindMethodCall<R>(r, remote,
                      u"Procedure WSBroadcastExceptJSON( iDocument : string; iConnection : cardinal; iData : IPersistentStorage)"_s,
                      [](const Ref<R>& iSelf, const QString& iDocument, quint32 iConnection, const TScriptJSONDocument& iData) {
                          iSelf->WSBroadcastExceptJSON(iDocument, iConnection, iData.Data.get());
                      });
    BindMethodCall<R>(r, remote, u"Procedure WSSendJSON( iDocument : string; iConnection : cardinal; iData : IPersistentStorage)"_s,
                      [](const Ref<R>& iSelf, const QString& iDocument, quint32 iConnection, const TScriptJSONDocument& iData) {
                          iSelf->WSSendJSON(iDocument, iConnection, iData.Data.get());
                      });
    BindMethod<R>(r, remote, u"Procedure WSCloseConnection( iDocument : string; iConnection : cardinal)"_s,
                  &R::WSCloseConnection);

    // Another unit (the scripting module's REST handlers) may have declared the request records
    // before; they are the same records.
    if (!r.FindType(u"TRESTRequest"_s))
        r.AddType(u"TRESTRequest"_s,
                  u"record Method : string; Document : string; Parameters : IStrings; UploadDocument : IPersistentStorage; end"_s);
    if (!r.FindType(u"TRawRESTRequest"_s))
        r.AddType(u"TRawRESTRequest"_s, u"record Method : string; Document : string; Parameters : IStrings; end"_s);
    // Positions 0 to 7 in this text are the ones TArg<TRawRESTResponse> reads and writes. A field
    // put in the middle would shift the later ones, so Get and Make would have to change with it.
    if (!r.FindType(u"TRawRESTResponse"_s))
        r.AddType(u"TRawRESTResponse"_s,
                  u"record ResponseNo : integer; ContentType : string; CharSet : string; Data : string; Handled : boolean; "
                  "Upgrade : boolean; SendFile : boolean; Filename : string; end"_s);
    // Added without a lookup, unlike the request records above.
    r.AddType(u"TRESTWSConnectionInfo"_s,
              u"record ID : cardinal; IP : string; Port : integer; UserID : integer; UserName : string; end"_s);
    // The event records name IRESTRemote and contain TRESTWSConnectionInfo, so they come after
    // both.
    r.AddType(u"TRESTWSNewConnectionEvent"_s,
              u"record Remote : IRESTRemote; Document : string; ConnectionInfo : TRESTWSConnectionInfo; end"_s);
    r.AddType(u"TRESTWSConnectionClosedEvent"_s,
              u"record Remote : IRESTRemote; Document : string; ConnectionInfo : TRESTWSConnectionInfo; end"_s);
    // Data is the fourth field, at position 3, after the three fields that the connection events
    // also have.
    r.AddType(u"TRESTWSTextDataEvent"_s,
              u"record Remote : IRESTRemote; Document : string; ConnectionInfo : TRESTWSConnectionInfo; Data : string; end"_s);

    using P = IRESTPlugin;
    TInterfaceInfo* plugin = BindProgramInterface<P>(r, u"IRESTPlugin"_s, IID_IRESTPlugin, u"IUNKNOWN"_s);
    BindMethod<P>(r, plugin, u"Function GetObjectClassID : string"_s, &P::GetObjectClassID);
    // The response is a var parameter, so the lambda passes Data itself rather than the bare
    // pointer inside it, which lets the plug-in set the document.
    BindMethodCall<P>(r, plugin,
                      u"Procedure HandleRequestUnauthenticated( const iRequest : TRESTRequest; var oResponse : IPersistentStorage)"_s,
                      [](const Ref<P>& iSelf, const TRESTRequest& iRequest, TScriptJSONDocument& oResponse) {
                          iSelf->HandleRequestUnauthenticated(iRequest, oResponse.Data);
                      });
    // The raw request and response have TArg specialisations for the program's own structures, so
    // the member is bound directly and no lambda is needed.
    BindMethod<P>(r, plugin,
                  u"Procedure HandleRequestRawUnauthenticated( const iRequest : TRawRESTRequest; var oResponse : TRawRESTResponse)"_s,
                  &P::HandleRequestRawUnauthenticated);
    BindMethodCall<P>(r, plugin, u"Procedure HandleRequest( const iRequest : TRESTRequest; var oResponse : IPersistentStorage)"_s,
                      [](const Ref<P>& iSelf, const TRESTRequest& iRequest, TScriptJSONDocument& oResponse) {
                          iSelf->HandleRequest(iRequest, oResponse.Data);
                      });
    BindMethod<P>(r, plugin, u"Procedure HandleRequestRaw( const iRequest : TRawRESTRequest; var oResponse : TRawRESTResponse)"_s,
                  &P::HandleRequestRaw);
    BindMethod<P>(r, plugin, u"Procedure WSNewConnection( const Event : TRESTWSNewConnectionEvent)"_s, &P::WSNewConnection);
    BindMethod<P>(r, plugin, u"Procedure WSConnectionClosed( const Event : TRESTWSConnectionClosedEvent)"_s,
                  &P::WSConnectionClosed);
    BindMethod<P>(r, plugin, u"Procedure WSTextData( const Event : TRESTWSTextDataEvent)"_s, &P::WSTextData);

    // The last three bindings add types without script methods. IRESTAction has to precede
    // IRESTExecuteCommandAction, which names it as its parent.
    BindProgramInterface<IRESTAction>(r, u"IRESTAction"_s, IID_IRESTAction, u"IAction"_s);
    BindProgramInterface<IRESTExecuteCommandAction>(r, u"IRESTExecuteCommandAction"_s, IID_IRESTExecuteCommandAction,
                                                    u"IRESTAction"_s);
    BindProgramInterface<IRESTLogInterface>(r, u"IRESTLogInterface"_s, IID_IRESTLogInterface, u"ILogInterface"_s);
}

}  // namespace

namespace binding {

// A parameter declared with a type derived from IStrings is accepted too, because the check climbs
// the parent chain.
bool TArg<TScriptStrings>::Accepts(const TType* t) { return IsInterfaceType(t, u"IStrings"_s); }

// Tells two cases apart: no program object behind the value means no list and gives an empty
// wrapper, while an object of the wrong kind raises an error in the script.
TScriptStrings TArg<TScriptStrings>::Get(TCallContext&, Value& v)
{
    IInterface* object = ProgramObjectOf(v);
    if (!object)
        return {};
    auto* strings = dynamic_cast<IStrings*>(object);
    // There is an object, but it offers no IStrings. Stopping here keeps a wrong argument from
    // passing as a call without parameters.
    if (!strings)
        throw TScriptRaise(u"EIntfCastError"_s, u"Interface not supported"_s);
    return {Ref<IStrings>(strings)};
}

Value TArg<TScriptStrings>::Make(TCallContext*, const TScriptStrings& x) { return MakeProgramValue(Ref<IInterface>(x.Data.get())); }

bool TArg<TRESTRequest>::Accepts(const TType* t) { return IsRecordType(t, {u"TRESTRequest"_s}); }

// Takes the fields by position: Method 0, Document 1, Parameters 2, UploadDocument 3. The
// parameters are copied into a QStringList, so a later change to the script's list does not reach
// the request.
TRESTRequest TArg<TRESTRequest>::Get(TCallContext&, Value& v)
{
    TRESTRequest request;
    request.Method = StrOf(Field(v, 0));
    request.Document = StrOf(Field(v, 1));
    request.Parameters = LinesOf(Field(v, 2));
    request.UploadDocument = QueryRef<IPersistentStorage>(ProgramObjectOf(Field(v, 3)));
    return request;
}

Value TArg<TRESTRequest>::Make(TCallContext*, const TRESTRequest& x)
{
    // LinesValue makes a new string list on each call, so a script that edits Parameters changes
    // its own list and not the program's request.
    return Record({MakeStr(x.Method), MakeStr(x.Document), LinesValue(x.Parameters),
                   MakeProgramValue(Ref<IInterface>(x.UploadDocument.get()))});
}

bool TArg<TRawRESTRequest>::Accepts(const TType* t) { return IsRecordType(t, {u"TRawRESTRequest"_s}); }

// The three fields sit at the same positions as in TRESTRequest; the raw form just has no upload
// document after them.
TRawRESTRequest TArg<TRawRESTRequest>::Get(TCallContext&, Value& v)
{
    return TRawRESTRequest{StrOf(Field(v, 0)), StrOf(Field(v, 1)), LinesOf(Field(v, 2))};
}

Value TArg<TRawRESTRequest>::Make(TCallContext*, const TRawRESTRequest& x)
{
    return Record({MakeStr(x.Method), MakeStr(x.Document), LinesValue(x.Parameters)});
}

bool TArg<TRawRESTResponse>::Accepts(const TType* t) { return IsRecordType(t, {u"TRawRESTResponse"_s}); }

// Reads the eight fields in the order of the script declaration. Booleans sit in the value's
// integer part, so a non-zero number there counts as true.
TRawRESTResponse TArg<TRawRESTResponse>::Get(TCallContext&, Value& v)
{
    TRawRESTResponse response;
    response.ResponseNo = int(Field(v, 0).i);
    response.ContentType = StrOf(Field(v, 1));
    response.CharSet = StrOf(Field(v, 2));
    response.Data = StrOf(Field(v, 3));
    response.Handled = Field(v, 4).i != 0;
    response.Upgrade = Field(v, 5).i != 0;
    response.SendFile = Field(v, 6).i != 0;
    response.Filename = StrOf(Field(v, 7));
    return response;
}

Value TArg<TRawRESTResponse>::Make(TCallContext*, const TRawRESTResponse& x)
{
    // The order mirrors Get: Handled, for instance, is written fifth and read back from position
    // 4.
    return Record({Value::Int(x.ResponseNo), MakeStr(x.ContentType), MakeStr(x.CharSet), MakeStr(x.Data), Value::Bool(x.Handled),
                   Value::Bool(x.Upgrade), Value::Bool(x.SendFile), MakeStr(x.Filename)});
}

bool TArg<TRESTWSNewConnectionEvent>::Accepts(const TType* t)
{
    // One specialisation serves two script records. The closed event has the same three fields as
    // the new one, so the same positions can be read for both.
    return IsRecordType(t, {u"TRESTWSNewConnectionEvent"_s, u"TRESTWSConnectionClosedEvent"_s});
}

TRESTWSNewConnectionEvent TArg<TRESTWSNewConnectionEvent>::Get(TCallContext&, Value& v)
{
    // Field 2 is a record inside the record, so ConnectionInfoOf counts from 0 again within it.
    // Remote becomes null when field 0 holds no REST remote.
    return TRESTWSNewConnectionEvent{RemoteOf(Field(v, 0)), StrOf(Field(v, 1)), ConnectionInfoOf(Field(v, 2))};
}

Value TArg<TRESTWSNewConnectionEvent>::Make(TCallContext*, const TRESTWSNewConnectionEvent& x)
{
    // The event's own remote is used here; RESTWSEventValue takes it separately because other
    // callers may hold a reference of their own.
    return RESTWSEventValue(x, Ref<IInterface>(x.Remote));
}

bool TArg<TRESTWSTextDataEvent>::Accepts(const TType* t) { return IsRecordType(t, {u"TRESTWSTextDataEvent"_s}); }

TRESTWSTextDataEvent TArg<TRESTWSTextDataEvent>::Get(TCallContext&, Value& v)
{
    // The first three fields are read as for the connection events, followed by the text at
    // position 3.
    return TRESTWSTextDataEvent{RemoteOf(Field(v, 0)), StrOf(Field(v, 1)), ConnectionInfoOf(Field(v, 2)), StrOf(Field(v, 3))};
}

Value TArg<TRESTWSTextDataEvent>::Make(TCallContext*, const TRESTWSTextDataEvent& x)
{
    return RESTWSEventValue(x, Ref<IInterface>(x.Remote));
}

}  // namespace binding
}  // namespace script

// Builds the script record for a connection event. The remote shown to the script is iRemote; the
// Remote inside iEvent is not read, so a caller has to pass the one it means.
script::Value RESTWSEventValue(const TRESTWSNewConnectionEvent& iEvent, const Ref<IInterface>& iRemote)
{
    using namespace script;
    return Record({MakeProgramValue(iRemote), MakeStr(iEvent.Document), ConnectionInfoValue(iEvent.ConnectionInfo)});
}

// Has the same first three fields as the overload above, then Data, which has to stay last because
// TArg<TRESTWSTextDataEvent>::Get expects it at position 3.
script::Value RESTWSEventValue(const TRESTWSTextDataEvent& iEvent, const Ref<IInterface>& iRemote)
{
    using namespace script;
    return Record({MakeProgramValue(iRemote), MakeStr(iEvent.Document), ConnectionInfoValue(iEvent.ConnectionInfo),
                   MakeStr(iEvent.Data)});
}

void TRESTInterfacesImport::CompileImport(script::TRegistry& ioDeclarations)
{
    script::DeclareRESTInterfaces(ioDeclarations);
}
