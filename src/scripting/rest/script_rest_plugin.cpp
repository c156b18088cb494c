/*
 * Turns a REST request into calls of script procedures, and turns what those procedures leave in
 * their arguments back into the server's response. The four public entry points differ in the
 * handler name they pass on: Handle serves the JSON pair, HandleRaw the raw pair. Both collect
 * runners through Handlers, build fresh argument values for each script, run it through
 * CallHandler and read the second argument back. Records are matched by position, so the
 * declarations in OnCompile, the Record calls and the Field indexes have to change together.
 */
#include "scripting/rest/script_rest_plugin.h"

#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/system/exception.h"
#include "classes/xml/strings.h"
#include "script/host/object_binding.h"
#include "script/host/script_host.h"
#include "scripting/background/notification_script.h"
#include "scripting/events/core_notification.h"
#include "tools/expand/service_seams.h"

using namespace Qt::StringLiterals;
using script::Value;

namespace scripting {

namespace {

const QString kOnRequest = u"ONRESTREQUEST"_s;
const QString kOnRequestUnauthenticated = u"ONRESTREQUESTUNAUTHENTICATED"_s;
const QString kOnRequestRaw = u"ONRESTREQUESTRAW"_s;
const QString kOnRequestRawUnauthenticated = u"ONRESTREQUESTRAWUNAUTHENTICATED"_s;

// Wraps the fields as one array value, the form in which a script record is passed here. The
// fields carry no names, so their order must be that of the record's declaration in OnCompile.
Value Record(std::vector<Value> iFields)
{
    auto* record = new script::ArrObj;
    record->v = std::move(iFields);
    record->Recount();
    return Value::Adopt(script::Tag::Array, record);
}

// Copies the lines into a new list object: a script that edits Parameters changes its own copy,
// not the request and not what the next script sees.
Value StringsValue(const QStringList& iLines)
{
    Ref<IStrings> strings = MakeRef<TStringsAdapter>();
    for (const QString& line : iLines)
        strings->Add(line);
    return script::MakeProgramValue(Ref<IInterface>(strings.get()));
}

// Gives the program object inside a script value, or null when the value holds something else or
// nothing. The pointer o is dereferenced only after the tag has shown what it points to. The
// result is borrowed and must not be used once iValue has let go of the object.
IInterface* ProgramObjectOf(const Value& iValue)
{
    auto* o = static_cast<script::IntfObj*>(iValue.o);
    if (iValue.t != script::Tag::Intf || !o || !o->obj)
        return nullptr;
    auto* program = dynamic_cast<script::TProgramObject*>(o->obj.get());
    return program ? program->Object() : nullptr;
}

// A value that is no array, or an array that is too short, yields the shared empty value instead
// of an out-of-range access. The reference may point into iRecord, so it must not outlive it.
const Value& Field(const Value& iRecord, std::size_t iIndex)
{
    static const Value empty;
    auto* record = static_cast<const script::ArrObj*>(iRecord.o);
    return iRecord.t == script::Tag::Array && record && iIndex < record->v.size() ? record->v[iIndex] : empty;
}

// The background scripts in list order, each with the runner that holds its host while it is
// loaded and declares iName.
std::vector<std::shared_ptr<TScriptEventRunner>> Handlers(const Ref<IScriptingModule>& iModule, const QString& iName)
{
    // Snapshot belongs to the implementation class, so a list of another class gives no handlers.
    // A script can be turned off between HasMethod and GetRunner, hence the test for a null
    // runner.
    std::vector<std::shared_ptr<TScriptEventRunner>> runners;
    const Ref<INotificationScriptList> scripts = iModule->GetNotificationScripts();
    auto* list = dynamic_cast<TNotificationScriptList*>(scripts.get());
    if (!list)
        return runners;
    for (const Ref<INotificationScript>& script : list->Snapshot())
        if (script->HasMethod(iName))
            if (std::shared_ptr<TScriptEventRunner> runner = script->GetRunner())
                runners.push_back(std::move(runner));
    return runners;
}

// Runs a handler. A program exception the script let pass goes to the server as it was, so a
// REST error a handler raised (a status and its content) answers as that status, not as 500.
void CallHandler(const script::TScriptMethod& iHandler, std::vector<Value>& ioArguments)
{
    try {
        iHandler.Call(ioArguments);
    } catch (const script::EScriptError& e) {
        // The rethrow serves to find out the wrapped exception's type. An ERESTException leaves
        // from the inner handler in place of the script error; another type is swallowed there,
        // and the final throw passes on the original EScriptError.
        if (const std::exception_ptr program = script::ProgramExceptionOf(e)) {
            try {
                std::rethrow_exception(program);
            } catch (const ERESTException&) {
                throw;
            } catch (...) {
            }
        }
        throw;
    }
}

}  // namespace

// Each record is added only while its name is unknown, so a name that is already declared is not
// added twice.
void TRESTNotificationScriptPlugin::OnCompile(script::IScript& iScript)
{
    script::TRegistry* r = iScript.Declarations();
    if (!r)
        return;
    if (!r->FindType(u"TRESTRequest"_s))
        r->AddType(u"TRESTRequest"_s,
                   u"record Method, Document : string; Parameters : IStrings; "
                   "UploadDocument : IPersistentStorage; end"_s);
    if (!r->FindType(u"TRawRESTRequest"_s))
        r->AddType(u"TRawRESTRequest"_s, u"record Method, Document : string; Parameters : IStrings; end"_s);
    if (!r->FindType(u"TRawRESTResponse"_s))
        r->AddType(u"TRawRESTResponse"_s,
                   u"record ResponseNo : Integer; ContentType, CharSet, Data : string; "
                   "Handled, Upgrade, SendFile : Boolean; Filename : string; end"_s);
}

void TRESTNotificationScriptPlugin::GetCachedMethodNames(QStringList& oNames)
{
    oNames << kOnRequest << kOnRequestUnauthenticated << kOnRequestRaw << kOnRequestRawUnauthenticated;
}

// An instance without the scripting module fails here, at construction, rather than at its first
// request. The module is kept as a plain IInterface and queried for IScriptingModule again on each
// pass.
TScriptingRESTPlugin::TScriptingRESTPlugin(IInstanceData* iInstance) : fInstance(iInstance)
{
    Ref<IScriptingModule> module = FindScriptingModule(iInstance);
    if (!module)
        throw Exception(TranslateText("Module not found"));
    fModule = Ref<IInterface>(module.get());
}

// oResponse is input and result at once: its current value is the handler's starting Response, and
// what the handler leaves there replaces it. A null result passes the request on to the next
// script. With no handler at all, oResponse stays as it came.
void TScriptingRESTPlugin::Handle(const QString& iName, const TRESTRequest& iRequest,
                                  Ref<IPersistentStorage>& oResponse)
{
    const Ref<IScriptingModule> module = QueryRef<IScriptingModule>(fModule.get());
    for (const std::shared_ptr<TScriptEventRunner>& runner : Handlers(module, iName)) {
        // The name is looked up in the very host that will run it; the earlier HasMethod answer
        // came from the script object, not from this host.
        const script::TScriptMethod handler = runner->Host().GetProcMethod(iName);
        if (!handler)
            continue;
        std::vector<Value> arguments {
            Record({script::MakeStr(iRequest.Method), script::MakeStr(iRequest.Document),
                    StringsValue(iRequest.Parameters),
                    script::MakeProgramValue(Ref<IInterface>(iRequest.UploadDocument.get()))}),
            script::MakeProgramValue(Ref<IInterface>(oResponse.get()))};
        CallHandler(handler, arguments);
        // Only null lets the loop go on, so a handler that leaves a non-null starting Response
        // untouched also counts as having answered.
        oResponse = QueryRef<IPersistentStorage>(ProgramObjectOf(arguments[1]));
        if (oResponse)
            return;
    }
}

// The response travels through the scripts in turn. All its fields are copied back before the
// answer flags are tested, so a script that sets ContentType but no flag changes what the next
// script starts with.
void TScriptingRESTPlugin::HandleRaw(const QString& iName, const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse)
{
    const Ref<IScriptingModule> module = QueryRef<IScriptingModule>(fModule.get());
    for (const std::shared_ptr<TScriptEventRunner>& runner : Handlers(module, iName)) {
        const script::TScriptMethod handler = runner->Host().GetProcMethod(iName);
        if (!handler)
            continue;
        std::vector<Value> arguments {Record({script::MakeStr(iRequest.Method), script::MakeStr(iRequest.Document),
                                              StringsValue(iRequest.Parameters)}),
                                      Record({Value::Int(oResponse.ResponseNo), script::MakeStr(oResponse.ContentType),
                                              script::MakeStr(oResponse.CharSet), script::MakeStr(oResponse.Data),
                                              Value::Bool(oResponse.Handled), Value::Bool(oResponse.Upgrade),
                                              Value::Bool(oResponse.SendFile), script::MakeStr(oResponse.Filename)})};
        CallHandler(handler, arguments);
        const Value& answer = arguments[1];
        // The indexes follow TRawRESTResponse as declared in OnCompile: 0 is ResponseNo, 3 is
        // Data, 7 is Filename. Booleans come back as integers, where anything but 0 is true.
        oResponse.ResponseNo = int(Field(answer, 0).i);
        oResponse.ContentType = script::StrOf(Field(answer, 1));
        oResponse.CharSet = script::StrOf(Field(answer, 2));
        oResponse.Data = script::StrOf(Field(answer, 3));
        oResponse.Handled = Field(answer, 4).i != 0;
        oResponse.Upgrade = Field(answer, 5).i != 0;
        oResponse.SendFile = Field(answer, 6).i != 0;
        oResponse.Filename = script::StrOf(Field(answer, 7));
        if (oResponse.Handled || oResponse.Upgrade || oResponse.SendFile)
            return;
    }
}

void TScriptingRESTPlugin::HandleRequestUnauthenticated(const TRESTRequest& iRequest,
                                                        Ref<IPersistentStorage>& oResponse)
{
    Handle(kOnRequestUnauthenticated, iRequest, oResponse);
}

void TScriptingRESTPlugin::HandleRequestRawUnauthenticated(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse)
{
    HandleRaw(kOnRequestRawUnauthenticated, iRequest, oResponse);
}

void TScriptingRESTPlugin::HandleRequest(const TRESTRequest& iRequest, Ref<IPersistentStorage>& oResponse)
{
    Handle(kOnRequest, iRequest, oResponse);
}

void TScriptingRESTPlugin::HandleRequestRaw(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse)
{
    HandleRaw(kOnRequestRaw, iRequest, oResponse);
}

Ref<IFactoryClass> RESTNotificationScriptPluginClass()
{
    return Ref<IFactoryClass>(
        new script::TNotificationPluginClass<TRESTNotificationScriptPlugin>(u"RESTNotificationScriptPlugin"_s));
}

void RegisterScriptingRESTClasses(IFactory* iFactory)
{
    // The callback runs the constructor, so its exception for an absent module appears when a
    // plug-in is created, not at registration.
    RegisterRESTPluginClass(
        iFactory, u"Scripting"_s, u"Request handling through background scripts"_s,
        [](IInstanceData* iInstance) { return Ref<IRESTPlugin>(new TScriptingRESTPlugin(iInstance)); });
}

}  // namespace scripting
