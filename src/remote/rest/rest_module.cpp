/*
 * Declares the two REST modules and carries out RPC commands. Initialize creates a follower on the
 * remote controller; on the follower's own thread each command text passes MatchRPCCommand, and a
 * match goes to RESTExecuteCommand, with failures ending in the system log. Module and follower
 * share one stop flag, which Finalize sets before it lets the follower go, so that a request in
 * progress can end early. fLock guards the module's references to both.
 */
#include "remote/rest/rest_module.h"

#include "app/instance/instance.h"
#include "app/http/http_client.h"  // RedactURL
#include "app/remote/remote_command_follower.h"
#include "app/syslog/system_log.h"
#include "classes/enums/enum_conv.h"  // TranslateText, FormatPercentS
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "remote/rest/core_rest_plugins.h"
#include "remote/rest/rest_actions.h"
#include "remote/rest/rest_log_interface.h"
#include "remote/rest/rest_remote.h"
#include "remote/scripting/rest_script_plugins.h"

#include <QtCore/QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs the RPC commands on a thread of its own, in the order the controller gave them.
class TRPCCommandFollower final : public TRemoteCommandFollower {
    SENDALON_CLASS(TRPCCommandFollower, TRemoteCommandFollower)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("RPCCommandFollower").Queue(mqtThread).ChangeMessage(MSG_NONE); }
    TRPCCommandFollower(IInstanceData* iInstance, Ref<IRemoteController> iRemote,
                        std::shared_ptr<std::atomic<bool>> iStopping)
        : TRemoteCommandFollower(iInstance, std::move(iRemote)), fStopping(std::move(iStopping))
    {
    }

protected:
    ~TRPCCommandFollower() override = default;

    void RunCommand(const QString& iText) override
    {
        // Any text that is not an RPC command is passed over in silence.
        const auto rpc = TRESTModule::MatchRPCCommand(iText);
        if (!rpc)
            return;
        try {
            // The function owns a share of the flag, so the flag outlives the module's own
            // reference. Relaxed order suffices, since the flag guards no other data and a
            // slightly late stop does no harm.
            RESTExecuteCommand(Instance(), rpc->first, rpc->second,
                               [stopping = fStopping] { return stopping->load(std::memory_order_relaxed); });
        } catch (...) {
            // The URL as the operator wrote it may carry a user name and password; the log
            // never shows them.
            if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
                log->Log(SendalonTypes::lcError,
                         FormatPercentS(TranslateText("Error executing REST command to %s: %s"),
                                        {RedactURL(rpc->first), CurrentExceptionText().trimmed()}));
        }
    }

private:
    std::shared_ptr<std::atomic<bool>> fStopping;
};

}  // namespace

void TRESTModule::DeclareClass(TClassDecl& c)
{
    c.ID("REST")
        .Description("REST remote control")
        .Add<ProvidesClassAttribute>(IID_IRemote, TRESTRemote::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_ILogInterface, TRESTLogInterface::ClassInfo(), 0)
        .Add<ProvidesFormAttribute>(script::IID_IScriptPlugin, &RESTScriptPluginClass, 0)
        .Add<ProvidesFormAttribute>(script::IID_INotificationScriptPlugin, &RESTRemoteNotificationScriptPluginClass, 0);
}

void TRESTModule::InitializeClasses(IFactory* iFactory)
{
    TModule::InitializeClasses(iFactory);
    RegisterCoreRESTPlugins(iFactory);
}

void TRESTModule::Initialize()
{
    TModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    auto* data = dynamic_cast<TInstanceData*>(instance);
    // An instance that is not a TInstanceData leaves the follower with a null controller.
    Ref<IRemoteController> remote(data ? data->GetRemoteController() : nullptr);
    auto stopping = std::make_shared<std::atomic<bool>>(false);
    // Created before the lock is taken, so fLock covers only the two assignments.
    Ref<IInterface> follower(static_cast<IUpdateObject*>(Create<TRPCCommandFollower>(instance, remote, stopping).get()));
    std::lock_guard lock(fLock);
    fCommandFollower = std::move(follower);
    fStopping = std::move(stopping);
}

void TRESTModule::Finalize()
{
    Ref<IInterface> follower;
    {
        std::lock_guard lock(fLock);
        // Only moved out here; the release follows once the lock is gone, so the module does not
        // hold fLock while it lets the follower go.
        follower = std::move(fCommandFollower);
        // Set before the follower is released; there is no flag if Initialize has not run.
        if (fStopping)
            fStopping->store(true);
    }
    // A request still running ends at its next step; the follower's queue closes as it goes.
    follower.reset();
    TModule::Finalize();
}

std::optional<std::pair<QString, QString>> TRESTModule::MatchRPCCommand(const QString& iText)
{
    // "RPC host PLAY 1 2" gives "host" and "PLAY 1 2". White space after the URL is required: "RPC
    // host" alone does not match, while the same text with a trailing blank matches with an empty
    // command.
    static const QRegularExpression RPC(u"^RPC\\s+(\\S+)\\s+(.*)"_s);
    const QRegularExpressionMatch match = RPC.match(iText);
    if (!match.hasMatch())
        return std::nullopt;
    return std::make_pair(match.captured(1), match.captured(2));
}

// ---------------------------------------------------------------------------------------------

void TRESTActionsModule::DeclareClass(TClassDecl& c)
{
    c.ID("RESTActions")
        .Description("REST actions")
        .Add<HiddenModuleAttribute>()
        .Add<ProvidesClassAttribute>(IID_IAction, TRESTExecuteCommandAction::ClassInfo(), 0);
}
