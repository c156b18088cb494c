/*
 * Connects the REST feature to the script host through two plug-ins. One registers the binding
 * units when a script is created and, when it compiles, adds global routines whose lambdas carry
 * the instance pointer. The other looks up the script's WebSocket procedures once compilation is
 * done and keeps the handles. For each subscribed message it then picks the matching handle,
 * unpacks the event record, finds the sending remote by its object ID and calls the procedure. Two
 * factory functions at the end wrap the plug-in classes for registration.
 */
#include "remote/scripting/rest_script_plugins.h"

#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/model/observable.h"
#include "remote/base/remote_action.h"
#include "remote/rest/rest_actions.h"
#include "remote/rest/rest_client.h"
#include "remote/rest/rest_remote.h"
#include "remote/scripting/rest_script_bindings.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Kept in capitals and used as the lookup keys in AfterCompile; the handles found there are the
// only route from a message to a script procedure.
const QString ON_WS_NEW_CONNECTION = u"ONWEBSOCKETSERVERNEWCONNECTION"_s;
const QString ON_WS_CONNECTION_CLOSED = u"ONWEBSOCKETSERVERCONNECTIONCLOSED"_s;
const QString ON_WS_TEXT_DATA = u"ONWEBSOCKETSERVERTEXTDATA"_s;

}  // namespace

TRESTScriptPlugin::TRESTScriptPlugin(IInstanceData* iInstance, IInterface*) : fInstance(iInstance) {}

void TRESTScriptPlugin::OnCreate(script::IScript& iScript)
{
    iScript.AddPSPlugin(std::make_shared<TRESTTypesImport>());
    iScript.AddPSPlugin(std::make_shared<TRESTInterfacesImport>());
}

void TRESTScriptPlugin::OnCompile(script::IScript& iScript)
{
    // The lambdas capture this local copy rather than the plug-in itself, so calling a routine
    // never touches the plug-in object. They rely only on the instance staying alive.
    IInstanceData* instance = fInstance;
    iScript.AddFunction(u"function RESTRemote(iIndex: integer): IRESTRemote;"_s, [instance](int iIndex) {
        try {
            return FindRemoteByPosition<IRESTRemote>(instance, iIndex);
        } catch (const Exception& e) {
            throw Exception(TranslateText("Unable to locate remote: %1").arg(e.Message()));
        }
    });
    iScript.AddFunction(u"procedure RESTExecuteCommand(iURL, iCommand: string);"_s,
                        [instance](const QString& iURL, const QString& iCommand) { RESTExecuteCommand(instance, iURL, iCommand); });
    iScript.AddFunction(u"procedure _RESTError(iCode: integer; iErrorMessage, iContent: string);"_s,
                        [](int iCode, const QString& iErrorMessage, const QString& iContent) {
                            // Both bounds are accepted: 400 and 599 go on to ERESTException, while
                            // 399 or 600 raise a plain Exception, which a script handler for
                            // ERESTException does not catch by class.
                            if (iCode < 400 || iCode > 599)
                                throw Exception(TranslateText("Invalid HTTP error status: %1").arg(iCode));
                            throw ERESTException(iCode, iErrorMessage, iContent);
                        });
    iScript.AddFunction(u"function CreateRESTClientWithCredentials(iURL, iUser, iPassword: string): IRESTClient;"_s,
                        [instance](const QString& iURL, const QString& iUser, const QString& iPassword) {
                            return Ref<IRESTClient>(new TRESTClient(instance, iURL, iUser, iPassword));
                        });
    iScript.AddFunction(u"function CreateRESTClientWithToken(iURL, iToken: string): IRESTClient;"_s,
                        [instance](const QString& iURL, const QString& iToken) {
                            return CreateRESTClientWithToken(instance, iURL, iToken);
                        });
}

// ---------------------------------------------------------------------------------------------

TRESTNotificationScriptPlugin::TRESTNotificationScriptPlugin(IInstanceData* iInstance) : fInstance(iInstance) {}

void TRESTNotificationScriptPlugin::AfterCompile(script::IScript& iScript)
{
    // The lookup needs the compiled script, hence this hook and not OnCompile. A procedure the
    // script lacks leaves a handle that tests false, which ProcessMessage checks before each call.
    fOnWebSocketServerNewConnection = iScript.GetProcMethod(ON_WS_NEW_CONNECTION);
    fOnWebSocketServerConnectionClosed = iScript.GetProcMethod(ON_WS_CONNECTION_CLOSED);
    fOnWebSocketServerTextData = iScript.GetProcMethod(ON_WS_TEXT_DATA);
}

Ref<IInterface> TRESTNotificationScriptPlugin::SenderRemote(TObjectID iSender)
{
    // The event's own pointer is not held: by the time this script's queue reaches the event,
    // a configuration change may have taken the remote out of the list and freed it.
    try {
        // An item must pass both casts, as a REST remote and as an observable, before its ID is
        // compared, so other kinds of remote in the list are passed over. An Exception from the
        // lookup becomes a null reference, and the event is still delivered.
        return Ref<IInterface>(RemoteControllerOf(fInstance)
                                   ->FindItemWhere(
                                       [iSender](IInterface* iItem) {
                                           auto* observable = dynamic_cast<IObservable*>(iItem);
                                           return dynamic_cast<IRESTRemote*>(iItem) && observable
                                                  && observable->GetObjectID() == iSender;
                                       },
                                       0)
                                   .get());
    } catch (const Exception&) {
        return nullptr;
    }
}

void TRESTNotificationScriptPlugin::ProcessMessage(const TMessageRec& iMessage)
{
    switch (iMessage.MessageType) {
    case MSG_WEBSOCKETSERVER_NEWCONNECTION:
    case MSG_WEBSOCKETSERVER_CONNECTIONCLOSED: {
        // Opened and closed connections carry the same record type, so one branch serves both and
        // only the handle differs.
        const script::TScriptMethod& procedure = iMessage.MessageType == MSG_WEBSOCKETSERVER_NEWCONNECTION
                                                     ? fOnWebSocketServerNewConnection
                                                     : fOnWebSocketServerConnectionClosed;
        if (!procedure)
            return;
        // The cast gives null both for absent data and for a payload of another type; either way
        // the event is dropped without a call.
        auto* wrapper = dynamic_cast<IDataWrapper<TRESTWSNewConnectionEvent>*>(iMessage.ExtData.get());
        if (!wrapper)
            return;
        procedure.Call({RESTWSEventValue(wrapper->GetData(), SenderRemote(iMessage.Sender))});
        break;
    }
    case MSG_WEBSOCKETSERVER_TEXTDATA: {
        if (!fOnWebSocketServerTextData)
            return;
        auto* wrapper = dynamic_cast<IDataWrapper<TRESTWSTextDataEvent>*>(iMessage.ExtData.get());
        if (!wrapper)
            return;
        fOnWebSocketServerTextData.Call({RESTWSEventValue(wrapper->GetData(), SenderRemote(iMessage.Sender))});
        break;
    }
    default:
        break;
    }
}

std::vector<TMessageType> TRESTNotificationScriptPlugin::GetSubscribedMessages()
{
    // Keep this list in step with the cases in ProcessMessage: a case whose type is not listed
    // here is not subscribed to.
    return {MSG_WEBSOCKETSERVER_NEWCONNECTION, MSG_WEBSOCKETSERVER_CONNECTIONCLOSED, MSG_WEBSOCKETSERVER_TEXTDATA};
}

void TRESTNotificationScriptPlugin::GetCachedMethodNames(QStringList& oNames)
{
    // Appends to the caller's list and leaves what it already holds.
    oNames << u"ONRESTREQUESTUNAUTHENTICATED"_s << u"ONRESTREQUESTRAWUNAUTHENTICATED"_s << u"ONRESTREQUEST"_s
           << u"ONRESTREQUESTRAW"_s;
}

Ref<IFactoryClass> RESTScriptPluginClass()
{
    return Ref<IFactoryClass>(new script::TScriptPluginClass<TRESTScriptPlugin>(u"RESTScriptPlugin"_s));
}

Ref<IFactoryClass> RESTRemoteNotificationScriptPluginClass()
{
    return Ref<IFactoryClass>(
        new script::TNotificationPluginClass<TRESTNotificationScriptPlugin>(u"RESTRemoteNotificationScriptPlugin"_s));
}
