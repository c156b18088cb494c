#pragma once
// "REST" ("REST remote control"): the module of the REST remote. It gives the factory the REST
// remote, the REST now-playing output ("REST", see rest_log_interface.h), the core's REST
// plug-ins ("GeneralRead", "ExecuteCommand", "PlaylistRead", "ItemLogger") and the REST script
// plug-ins (remote/scripting/rest_script_plugins.h) for every script host and every background
// script, and answers the command
//
//   RPC <url> <command>
//
// ("RPC" in capitals, white space between the parts; the command is the whole rest of the
// text, blanks included) by posting the command to the REST server at <url> (its "/execute"
// route, see RESTExecuteCommand). A failure is logged as an error, "Error executing REST command
// to <url>: <message>", with the URL's user name and password left out; the other commands of
// the same line run as they would without it.
//
// The RPC commands run one after the other on a thread of the module's own, so an unreachable
// instance, which takes up to the HTTP timeout, holds up only later RPC commands, never the
// dispatcher threads the remotes share. Finalize ends a request still running.
//
// "RESTActions" (hidden): the action "Execute command via REST".
#include "app/factory/module_registry.h"

#include <QtCore/QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class TRESTModule : public TModule {
    SENDALON_CLASS(TRESTModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

    // The remote's REST plug-ins, beside the classes the declaration names.
    void InitializeClasses(IFactory* iFactory) override;
    // Follows the remote controller's commands for RPC.
    void Initialize() override;
    void Finalize() override;

    // The URL and the command of an RPC command text; nothing for any other text.
    static std::optional<std::pair<QString, QString>> MatchRPCCommand(const QString& iText);

protected:
    ~TRESTModule() override = default;

private:
    std::mutex fLock;
    Ref<IInterface> fCommandFollower;
    std::shared_ptr<std::atomic<bool>> fStopping;
};

class TRESTActionsModule : public TModule {
    SENDALON_CLASS(TRESTActionsModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TRESTActionsModule() override = default;
};
