#pragma once
// REST requests answered by background scripts ("Scripting", "Request handling through
// background scripts"): every request that reaches the plug-in is offered to the loaded
// background scripts that declare the handler, in the order of the list, until one answers:
//
//   procedure ONRESTREQUEST(const Request: TRESTRequest; var Response: IPersistentStorage);
//   procedure ONRESTREQUESTUNAUTHENTICATED(... the same ...);
//   procedure ONRESTREQUESTRAW(const Request: TRawRESTRequest; var Response: TRawRESTResponse);
//   procedure ONRESTREQUESTRAWUNAUTHENTICATED(... the same ...);
//
// A JSON handler answers by setting Response; a raw one by setting Handled, Upgrade or SendFile.
// An exception ends the pass and goes to the server (status 500 with its message).
//
// Each pass works on a snapshot of the list and holds a counted reference to each script's
// host while it calls it (the host's lock lets one call run at a time): requests to different
// scripts run side by side, the configuration never waits for a script, and a reload or
// turn-off never frees a host under a running handler.
#include "script/host/script_plugin.h"
#include "webserver/rest/rest_plugin.h"

namespace scripting {

// Makes the four handler names watched names of every background script (so HasMethod finds
// them) and declares the records they take.
class TRESTNotificationScriptPlugin : public script::TBaseNotificationScriptPlugin {
public:
    explicit TRESTNotificationScriptPlugin(IInstanceData*) { }
    void OnCompile(script::IScript& iScript) override;
    void GetCachedMethodNames(QStringList& oNames) override;
};

class TScriptingRESTPlugin : public TInterfacedObject, public IRESTPlugin {
public:
    explicit TScriptingRESTPlugin(IInstanceData* iInstance);

    QString GetObjectClassID() override { return QStringLiteral("Scripting"); }
    void HandleRequestUnauthenticated(const TRESTRequest& iRequest, Ref<IPersistentStorage>& oResponse) override;
    void HandleRequestRawUnauthenticated(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse) override;
    void HandleRequest(const TRESTRequest& iRequest, Ref<IPersistentStorage>& oResponse) override;
    void HandleRequestRaw(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse) override;
    void WSNewConnection(const TRESTWSNewConnectionEvent&) override { }
    void WSConnectionClosed(const TRESTWSConnectionClosedEvent&) override { }
    void WSTextData(const TRESTWSTextDataEvent&) override { }

private:
    void Handle(const QString& iName, const TRESTRequest& iRequest, Ref<IPersistentStorage>& oResponse);
    void HandleRaw(const QString& iName, const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse);

    IInstanceData* fInstance;
    Ref<IInterface> fModule;  // the scripting module ("Module not found" when it is not loaded)
};

// The REST plug-in class, in an instance's factory.
void RegisterScriptingRESTClasses(IFactory* iFactory);
// The factory entry of the notification plug-in, which the scripting module provides.
Ref<IFactoryClass> RESTNotificationScriptPluginClass();

}  // namespace scripting
