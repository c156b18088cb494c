/*
 * Runs script files on request and manages the notification scripts over the module's lifetime. A
 * RUNSCRIPT command reaches TRunScriptCommandFollower on its own thread, which takes out the file
 * name and calls TScriptingModule::RunScript; that resolves the name and loads, compiles and
 * executes the file in a host of its own. Running hosts are listed in fRunningHosts under fLock,
 * so Finalize can cancel them and refuse new ones. Initialize has to come before Finalize, which
 * takes down what it created.
 */
#include "scripting/module/scripting_module.h"

#include "app/instance/instance.h"
#include "app/remote/remote_command_follower.h"
#include "app/syslog/system_log.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"  // TranslateText, FormatPercentS
#include "classes/files/file_tools.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "classes/xml/strings.h"
#include "playlist/playlist/playlist.h"
#include "script/host/script_host.h"
#include "scripting/core/core_library.h"
#include "scripting/database/script_database.h"
#include "scripting/rest/script_rest_plugin.h"
#include "tools/itemops/item_tools.h"  // RunScriptFile

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

namespace scripting {

// Runs the RUNSCRIPT commands on a thread of its own, one after the other in arrival order: a
// long script delays the next RUNSCRIPT and nothing else.
class TRunScriptCommandFollower final : public TRemoteCommandFollower {
    SENDALON_CLASS(TRunScriptCommandFollower, TRemoteCommandFollower)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("RunScriptCommandFollower").Queue(mqtThread).ChangeMessage(MSG_NONE); }
    // The module outlives the follower: it lets go of it in Finalize, which waits for a script
    // still running.
    TRunScriptCommandFollower(IInstanceData* iInstance, TScriptingModule* iModule, Ref<IRemoteController> iRemote)
        : TRemoteCommandFollower(iInstance, std::move(iRemote)), fModule(iModule)
    {
    }

protected:
    ~TRunScriptCommandFollower() override = default;

    // Text that is not a RUNSCRIPT command is ignored. Whatever the script throws is caught here
    // and logged, so a failed script does not end the thread and the next command still runs.
    void RunCommand(const QString& iText) override
    {
        const std::optional<QString> fileName = TScriptingModule::MatchRunScriptCommand(iText);
        if (!fileName)
            return;
        try {
            fModule->RunScript(*fileName, nullptr);
        } catch (...) {
            if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
                log->Log(SendalonTypes::lcError, FormatPercentS(TranslateText("Error running script %s: %s"),
                                                                {*fileName, CurrentExceptionText().trimmed()}));
        }
    }

private:
    TScriptingModule* fModule;
};

// ---------------------------------------------------------------------------------------------
// TScriptingModule

void TScriptingModule::DeclareClass(TClassDecl& c)
{
    c.ID("Scripting")
        .Description("Scripting")
        .Add<ProvidesClassAttribute>(IID_IAction, TRunScriptAction::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_INotificationScript, TNotificationScript::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IDatabase, TScriptDatabase::ClassInfo(), -10)
        .Add<ProvidesFormAttribute>(script::IID_INotificationScriptPlugin, &RESTNotificationScriptPluginClass, 0);
}

TScriptingModule::TScriptingModule(IInstanceData* iInstance) : TModule(iInstance) {}

TScriptingModule::~TScriptingModule() = default;

void TScriptingModule::InitializeClasses(IFactory* iFactory)
{
    TModule::InitializeClasses(iFactory);
    RegisterScriptingRESTClasses(iFactory);
}

Ref<IStrings> TScriptingModule::GetCommandList()
{
    Ref<IStrings> list(new TStringsAdapter());
    // This word must stay the same as the one in the pattern of MatchRunScriptCommand.
    list->Add(u"RUNSCRIPT"_s);
    return list;
}

void TScriptingModule::Initialize()
{
    TModule::Initialize();
    IInstanceData* instance = ModuleInstance();
    Ref<TNotificationScriptList> scripts = Create<TNotificationScriptList>(instance, false);
    if (IConfiguration* config = instance ? instance->GetConfig() : nullptr) {
        // Without a configuration the list is still created and published, but SetConfig is not
        // called.
        Ref<IConfigValuesList> sections = config->ReadMultiSectionValues(u"scripting"_s, u"NotificationScript"_s);
        scripts->SetConfig(sections.get());
    }
    auto* data = dynamic_cast<TInstanceData*>(instance);
    Ref<IRemoteController> remote(data ? data->GetRemoteController() : nullptr);
    Ref<IInterface> follower(static_cast<IUpdateObject*>(Create<TRunScriptCommandFollower>(instance, this, remote).get()));
    // The list and the follower are built before the lock is taken, so fLock is held just for the
    // handover of the members.
    std::lock_guard lock(fLock);
    fNotificationScripts = std::move(scripts);
    fCommandFollower = std::move(follower);
    fFinalizing = false;
}

void TScriptingModule::Finalize()
{
    Ref<TNotificationScriptList> scripts;
    Ref<IInterface> follower;
    {
        // The flag is set in the same locked step that empties the members. RunScript tests it
        // under this lock, so a script is either already in fRunningHosts for the loop below or is
        // refused. A RUNSCRIPT still queued then fails in RunScript and is logged by the follower.
        std::lock_guard lock(fLock);
        scripts = std::move(fNotificationScripts);
        follower = std::move(fCommandFollower);
        fFinalizing = true;
    }
    // A script still running (a RUNSCRIPT, an action, a script's RunScript) is stopped, again
    // until none runs: one that only just began clears a stop asked before it. A script that
    // never ended would otherwise keep the follower, and so the shutdown, waiting for good.
    for (;;) {
        {
            std::lock_guard lock(fLock);
            if (fRunningHosts.empty())
                break;
            for (script::TSendalonScript* host : fRunningHosts)
                host->Cancel();
        }
        // The pause is outside the lock because an ending script needs fLock to take its host off
        // the list; holding it here would keep the loop from ever finishing.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Its queue closes as it goes.
    follower.reset();
    if (scripts) {
        // Each script is turned off as it leaves the list.
        for (int index = scripts->GetCount() - 1; index >= 0; --index)
            scripts->Delete(index);
    }
    TModule::Finalize();
}

Ref<INotificationScriptList> TScriptingModule::GetNotificationScripts()
{
    // The caller gets a reference of its own, taken under the lock, so a Finalize on another
    // thread cannot swap the member during the copy.
    std::lock_guard lock(fLock);
    return Ref<INotificationScriptList>(fNotificationScripts.get());
}

QString TScriptingModule::ResolveScriptFileName(IInstanceData* iInstance, const QString& iFileName)
{
    // Empty and absolute names are returned unchanged. With the folder "/data/scripts",
    // "news/top.txt" becomes "/data/scripts/news/top.txt". Whether the file exists is not tested.
    if (iFileName.isEmpty() || !iInstance || !QFileInfo(iFileName).isRelative())
        return iFileName;
    QString folder;
    try {
        if (IConfiguration* config = iInstance->GetConfig())
            folder = GetDefaultDirectory(config, SendalonTypes::ddRunScript, QString());
    } catch (const Exception&) {
        // A configuration that cannot be read leaves the name as it is.
    }
    return folder.isEmpty() ? iFileName : QDir(folder).filePath(iFileName);
}

std::optional<QString> TScriptingModule::MatchRunScriptCommand(const QString& iCommand)
{
    // The match is case-sensitive, starts at the beginning and takes exactly one whitespace
    // character as separator. "RUNSCRIPT a b.txt" gives "a b.txt", a second space would stay in
    // the name, "RUNSCRIPT " gives an empty name, and "RUNSCRIPT" alone does not match.
    static const QRegularExpression pattern(u"^RUNSCRIPT\\s(.*)"_s);
    const QRegularExpressionMatch match = pattern.match(iCommand);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// Runs the script to its end on the calling thread. Errors in loading, compiling or executing pass
// to the caller.
void TScriptingModule::RunScript(const QString& iFileName, IPlaylist* iCurrentPlaylist)
{
    IInstanceData* instance = ModuleInstance();
    if (!instance)
        throw EModuleError(u"Module not found"_s);
    script::TSendalonScript host(InstanceScriptHostOptions(instance, Ref<IInterface>(iCurrentPlaylist)));
    // Known to Finalize from here until the host goes.
    struct TRunning {
        TScriptingModule* Module;
        script::TSendalonScript* Host;
        ~TRunning()
        {
            std::lock_guard lock(Module->fLock);
            Module->fRunningHosts.erase(Host);
        }
    };
    {
        // Testing the flag and entering the host must be one locked step; otherwise Finalize could
        // find the list empty just before this script is added.
        std::lock_guard lock(fLock);
        if (fFinalizing)
            throw EModuleError(u"Scripting is shutting down: script %1 not run"_s.arg(iFileName));
        fRunningHosts.insert(&host);
    }
    // Declared after host, so it is destroyed first: the host leaves fRunningHosts before it dies,
    // also when a call below throws, and Finalize never cancels a host that is gone.
    const TRunning running{this, &host};
    host.LoadFromFile(ResolveScriptFileName(instance, iFileName));
    host.Compile();
    host.Execute();
}

// ---------------------------------------------------------------------------------------------
// TRunScriptAction

void TRunScriptAction::DeclareClass(TClassDecl& c) { c.ID("RunScript").Category("Miscellaneous").Description("Run script"); }

TRunScriptAction::~TRunScriptAction() = default;

QString TRunScriptAction::GetFilter() { return GetScriptFileFilter(); }

void TRunScriptAction::DoExecute(int, int iTimeOffset)
{
    // Variables in the file name are expanded at each execution with the given time offset, so the
    // same action can run different files. No current playlist is passed.
    RunScriptFile(Instance(), ExpandVariables(GetFilename(), iTimeOffset), nullptr);
}

}  // namespace scripting
