#pragma once
// What the "REST" module gives scripts. Every script host gets a TRESTScriptPlugin: the binding
// units "RESTTypes" and "RESTInterfaces" (see rest_script_bindings.h) and the routines
//   function RESTRemote(iIndex: integer): IRESTRemote;
// the iIndex-th (from 0) of the configured REST remotes, in the remote list's order ("Unable to
// locate remote: %s" with the list's refusal when there is no such remote);
//   procedure RESTExecuteCommand(iURL, iCommand: string);
// runs iCommand on the instance whose REST server iURL names (its "/execute" route); failures,
// refused credentials included, raise in the script with the URL's credentials left out;
//   procedure _RESTError(iCode: integer; iErrorMessage, iContent: string);
// ends a script's REST handler with status iCode, iErrorMessage as the reason and iContent as
// the body (the message when iContent is empty). Only error statuses (400 to 599) are taken: any
// other code would make a malformed status line or a body where HTTP allows none (1xx, 204,
// 304) and so garble the client's next answer on a kept connection; such a call raises instead,
// which answers 500 with the reason;
//   function CreateRESTClientWithCredentials(iURL, iUser, iPassword: string): IRESTClient;
//   function CreateRESTClientWithToken(iURL, iToken: string): IRESTClient;
// a REST client for the base URL iURL with Basic credentials or with iToken as a bearer token.
//
// Background scripts also get a TRESTNotificationScriptPlugin, which calls the script's
// WebSocket procedures (names in any case; a script without one is not called):
//   procedure ONWEBSOCKETSERVERNEWCONNECTION(const Event: TRESTWSNewConnectionEvent);
//   procedure ONWEBSOCKETSERVERCONNECTIONCLOSED(const Event: TRESTWSConnectionClosedEvent);
//   procedure ONWEBSOCKETSERVERTEXTDATA(const Event: TRESTWSTextDataEvent);
// on the script's own thread, for the traffic of every REST remote. Event.Remote is the remote
// as the remote list holds it when the script takes the event: nil when the remote has left the
// list since (a configuration change), never a remote that is gone. It also makes the four
// REST handler names (ONRESTREQUEST...) names the host remembers, as the scripting module does.
#include "script/host/script_host.h"

class TRESTScriptPlugin : public TInterfacedObject, public script::IScriptPlugin {
public:
    TRESTScriptPlugin(IInstanceData* iInstance, IInterface* iCurrentPlaylist);
    void OnCreate(script::IScript& iScript) override;
    void OnCompile(script::IScript& iScript) override;
    void Finalize() override {}

private:
    IInstanceData* fInstance;  // a back link: the instance outlives its script hosts
};

class TRESTNotificationScriptPlugin : public script::TBaseNotificationScriptPlugin {
public:
    explicit TRESTNotificationScriptPlugin(IInstanceData* iInstance);
    void AfterCompile(script::IScript& iScript) override;
    void ProcessMessage(const TMessageRec& iMessage) override;
    std::vector<TMessageType> GetSubscribedMessages() override;
    void GetCachedMethodNames(QStringList& oNames) override;

private:
    // The REST remote that sent a message, while the remote list still holds it.
    Ref<IInterface> SenderRemote(TObjectID iSender);

    IInstanceData* fInstance;
    script::TScriptMethod fOnWebSocketServerNewConnection;
    script::TScriptMethod fOnWebSocketServerConnectionClosed;
    script::TScriptMethod fOnWebSocketServerTextData;
};

// The factory's entries of the two plug-in classes, for the "REST" module's class attributes.
Ref<IFactoryClass> RESTScriptPluginClass();
Ref<IFactoryClass> RESTRemoteNotificationScriptPluginClass();
