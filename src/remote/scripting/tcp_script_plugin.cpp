/*
 * Connects scripts with the network remotes in both directions. One plug-in adds the binding units
 * and the routines a script calls to find a remote or to send bytes once; the other turns posted
 * JSON remote messages into calls of the script's event procedures. The second depends on order:
 * AfterCompile looks up the procedures, and ProcessMessage then calls those that were found. The
 * two factory functions at the end wrap the plug-in classes for registration.
 */
#include "remote/scripting/tcp_script_plugin.h"

#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/json/json_writer.h"
#include "remote/base/remote_action.h"
#include "remote/netlog/network_log_interfaces.h"
#include "remote/scripting/tcp_script_bindings.h"
#include "remote/tcp/json_remotes.h"
#include "remote/tcp/text_remotes.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// AfterCompile and GetCachedMethodNames both use these constants, so the names looked up and the
// names reported cannot drift apart.
const QString ON_JSON_SERVER_CLIENT_CONNECT = u"ONJSONSERVERREMOTECLIENTCONNECT"_s;
const QString ON_JSON_SERVER_CLIENT_DISCONNECT = u"ONJSONSERVERREMOTECLIENTDISCONNECT"_s;
const QString ON_JSON_SERVER_CLIENT_DATA = u"ONJSONSERVERREMOTECLIENTDATA"_s;
const QString ON_JSON_SERVER_CLIENT_DATA_OBJECT = u"ONJSONSERVERREMOTECLIENTDATAOBJECT"_s;
const QString ON_JSON_CLIENT_CONNECT = u"ONJSONCLIENTREMOTECONNECT"_s;
const QString ON_JSON_CLIENT_DISCONNECT = u"ONJSONCLIENTREMOTEDISCONNECT"_s;
const QString ON_JSON_CLIENT_DATA = u"ONJSONCLIENTREMOTEDATA"_s;
const QString ON_JSON_CLIENT_DATA_OBJECT = u"ONJSONCLIENTREMOTEDATAOBJECT"_s;

// The iIndex-th remote of kind I, or the list's refusal in the script's words.
template <class I>
Ref<I> NetworkRemoteAt(IInstanceData* iInstance, int iIndex)
{
    // Only an Exception is caught and reworded; anything else thrown passes through unchanged.
    try {
        return FindRemoteByPosition<I>(iInstance, iIndex);
    } catch (const Exception& e) {
        // The refusal is put in after translation, so the translated text stays one fixed phrase.
        // Untranslated, a refusal "abc" reaches the script as "Unable to locate remote: abc".
        throw Exception(TranslateText("Unable to locate remote: %1").arg(e.Message()));
    }
}

// Asks the document's run-time type, not its content. A null document gives false.
bool IsJSONObject(const Ref<IPersistentStorage>& iData) { return dynamic_cast<IPersistentObject*>(iData.get()) != nullptr; }

} // namespace

// Keeps only the instance; the playlist argument is ignored.
TTCPRemoteScriptPlugin::TTCPRemoteScriptPlugin(IInstanceData* iInstance, IInterface*) : fInstance(iInstance) {}

// The function headings added in OnCompile name interfaces such as ITCPClientRemote, which the
// second of these units declares.
void TTCPRemoteScriptPlugin::OnCreate(script::IScript& iScript)
{
    iScript.AddPSPlugin(std::make_shared<TTCPRemoteTypesImport>());
    iScript.AddPSPlugin(std::make_shared<TTCPRemoteInterfacesImport>());
}

void TTCPRemoteScriptPlugin::OnCompile(script::IScript& iScript)
{
    // Copied to a local so that the lambdas capture the instance pointer and not this plug-in: the
    // functions given to the script then depend on the instance's lifetime alone.
    IInstanceData* instance = fInstance;
    iScript.AddFunction(u"function TCPClientRemote(iIndex: integer): ITCPClientRemote;"_s,
                        [instance](int iIndex) { return NetworkRemoteAt<ITCPClientRemote>(instance, iIndex); });
    iScript.AddFunction(u"function TCPServerRemote(iIndex: integer): ITCPServerRemote;"_s,
                        [instance](int iIndex) { return NetworkRemoteAt<ITCPServerRemote>(instance, iIndex); });
    // The index counts remotes of the asked kind only. With JSON servers at places 0 and 2 of the
    // list and a UDP server between them, JSONServerRemote(1) gives the one at place 2.
    iScript.AddFunction(u"function JSONServerRemote(iIndex: integer): IJSONServerRemote;"_s,
                        [instance](int iIndex) { return NetworkRemoteAt<IJSONServerRemote>(instance, iIndex); });
    iScript.AddFunction(u"function JSONClientRemote(iIndex: integer): IJSONClientRemote;"_s,
                        [instance](int iIndex) { return NetworkRemoteAt<IJSONClientRemote>(instance, iIndex); });

    // The now-playing outputs' transports: a connection of its own closed after the bytes (also
    // when the write fails), one datagram; both raise with the reason.
    iScript.AddFunction(u"procedure TCPSendString(iServer: string; iPort: word; iString: AnsiString);"_s,
                        [](const QString& iServer, int iPort, const QByteArray& iString) {
                            // The script's word holds 0 to 65535, so it always fits the int. The
                            // string comes as a QByteArray, so no text encoding is chosen here.
                            TTCPLogInterface::SendData(iServer, iPort, iString, nullptr);
                        });
    iScript.AddFunction(u"procedure UDPSendString(iServer: string; iPort: word; iString: AnsiString);"_s,
                        [](const QString& iServer, int iPort, const QByteArray& iString) {
                            TUDPLogInterface::SendData(iServer, iPort, iString, nullptr);
                        });
    iScript.AddFunction(u"procedure JSONSendString(iServer: string; iPort: word; iData: IPersistentStorage);"_s,
                        [](const QString& iServer, int iPort, const TScriptJSONDocument& iData) {
                            // A nil from the script arrives as a null Ref, which the send below
                            // would dereference. Checking first also means that no connection is
                            // opened for it.
                            if (!iData.Data)
                                throw Exception(u"No JSON document to send"_s);
                            // As the JSON remotes write a document, without the 0x00 after it.
                            TTCPLogInterface::SendData(iServer, iPort, PersistentStorageToJSONUtf8(*iData.Data, false), nullptr);
                        });
}

// ---------------------------------------------------------------------------------------------

TTCPRemoteNotificationScriptPlugin::TTCPRemoteNotificationScriptPlugin(IInstanceData*) {}

// Assigns all eight handles on each run, so none is left over from an earlier compile. A handle
// tests false when the script has no such procedure, and ProcessMessage relies on that before each
// call.
void TTCPRemoteNotificationScriptPlugin::AfterCompile(script::IScript& iScript)
{
    fOnJSONServerRemoteClientConnect = iScript.GetProcMethod(ON_JSON_SERVER_CLIENT_CONNECT);
    fOnJSONServerRemoteClientDisconnect = iScript.GetProcMethod(ON_JSON_SERVER_CLIENT_DISCONNECT);
    fOnJSONServerRemoteClientData = iScript.GetProcMethod(ON_JSON_SERVER_CLIENT_DATA);
    fOnJSONServerRemoteClientDataObject = iScript.GetProcMethod(ON_JSON_SERVER_CLIENT_DATA_OBJECT);
    fOnJSONClientRemoteConnect = iScript.GetProcMethod(ON_JSON_CLIENT_CONNECT);
    fOnJSONClientRemoteDisconnect = iScript.GetProcMethod(ON_JSON_CLIENT_DISCONNECT);
    fOnJSONClientRemoteData = iScript.GetProcMethod(ON_JSON_CLIENT_DATA);
    fOnJSONClientRemoteDataObject = iScript.GetProcMethod(ON_JSON_CLIENT_DATA_OBJECT);
}

// The message type decides which event wrapper to expect in ExtData and which procedures to call.
// Arguments are passed by position, so their order must stay that of the script headings: remote,
// then client where there is one, then document.
void TTCPRemoteNotificationScriptPlugin::ProcessMessage(const TMessageRec& iMessage)
{
    using script::MakeProgramValue;
    using script::Value;
    switch (iMessage.MessageType) {
    case MSG_JSONSERVER_CLIENTCONNECT:
    case MSG_JSONSERVER_CLIENTDISCONNECT:
    case MSG_JSONSERVER_CLIENTDATA: {
        // The cast gives null both for a message without data and for data of another type; such a
        // message is dropped without a call.
        auto* wrapper = dynamic_cast<IDataWrapper<TJSONServerRemoteEvent>*>(iMessage.ExtData.get());
        if (!wrapper)
            return;
        const TJSONServerRemoteEvent event = wrapper->GetData();
        // A lambda, so the script value is made only when a procedure is there to take it, and
        // anew for each call. It captures event by reference and must not be used beyond this
        // block.
        const auto remote = [&] { return MakeProgramValue(Ref<IInterface>(event.Remote.get())); };
        // Widened to 64 bits so that a large client number stays positive: 3000000000 is passed as
        // it is, where a signed 32-bit value would read -1294967296.
        const Value client = Value::Int(std::int64_t(event.Client));
        if (iMessage.MessageType == MSG_JSONSERVER_CLIENTCONNECT) {
            if (fOnJSONServerRemoteClientConnect)
                fOnJSONServerRemoteClientConnect.Call({remote(), client});
        } else if (iMessage.MessageType == MSG_JSONSERVER_CLIENTDISCONNECT) {
            if (fOnJSONServerRemoteClientDisconnect)
                fOnJSONServerRemoteClientDisconnect.Call({remote(), client});
        } else if (event.Data) {
            // Only a data message that carries a document gets here; one without a document ends
            // with no call.
            const auto data = [&] { return MakeProgramValue(Ref<IInterface>(event.Data.get())); };
            if (fOnJSONServerRemoteClientData)
                fOnJSONServerRemoteClientData.Call({remote(), client, data()});
            // Independent of the test above: a script with only this procedure still gets its
            // objects. With both declared, {"a":1} calls both, while [1,2] calls only the first.
            if (fOnJSONServerRemoteClientDataObject && IsJSONObject(event.Data))
                fOnJSONServerRemoteClientDataObject.Call({remote(), client, data()});
        }
        break;
    }
    case MSG_JSONCLIENT_DATA: {
        auto* wrapper = dynamic_cast<IDataWrapper<TJSONClientRemoteEvent>*>(iMessage.ExtData.get());
        if (!wrapper)
            return;
        const TJSONClientRemoteEvent event = wrapper->GetData();
        // Leaves before either procedure is tried, so neither is ever handed a nil document.
        if (!event.Data)
            return;
        const auto remote = [&] { return MakeProgramValue(Ref<IInterface>(event.Remote.get())); };
        const auto data = [&] { return MakeProgramValue(Ref<IInterface>(event.Data.get())); };
        if (fOnJSONClientRemoteData)
            fOnJSONClientRemoteData.Call({remote(), data()});
        if (fOnJSONClientRemoteDataObject && IsJSONObject(event.Data))
            fOnJSONClientRemoteDataObject.Call({remote(), data()});
        break;
    }
    default:
        break;
    }
}

// Keep in step with the cases in ProcessMessage: a type handled there has to be subscribed to here
// as well.
std::vector<TMessageType> TTCPRemoteNotificationScriptPlugin::GetSubscribedMessages()
{
    return {MSG_JSONSERVER_CLIENTCONNECT, MSG_JSONSERVER_CLIENTDISCONNECT, MSG_JSONSERVER_CLIENTDATA, MSG_JSONCLIENT_DATA};
}

// Appends to oNames, so names already in the list stay. A procedure newly looked up in
// AfterCompile belongs here too.
void TTCPRemoteNotificationScriptPlugin::GetCachedMethodNames(QStringList& oNames)
{
    oNames << ON_JSON_SERVER_CLIENT_CONNECT << ON_JSON_SERVER_CLIENT_DISCONNECT << ON_JSON_SERVER_CLIENT_DATA
           << ON_JSON_SERVER_CLIENT_DATA_OBJECT << ON_JSON_CLIENT_CONNECT << ON_JSON_CLIENT_DISCONNECT << ON_JSON_CLIENT_DATA
           << ON_JSON_CLIENT_DATA_OBJECT;
}

// Makes a new entry object at each call; the returned Ref holds it.
Ref<IFactoryClass> TCPRemoteScriptPluginClass()
{
    return Ref<IFactoryClass>(new script::TScriptPluginClass<TTCPRemoteScriptPlugin>(u"TCPRemoteScriptPlugin"_s));
}

// Uses the notification template, not the one above; the class it wraps is constructed from the
// instance alone, without a playlist.
Ref<IFactoryClass> TCPRemoteNotificationScriptPluginClass()
{
    return Ref<IFactoryClass>(
        new script::TNotificationPluginClass<TTCPRemoteNotificationScriptPlugin>(u"TCPRemoteNotificationScriptPlugin"_s));
}
