#pragma once
// The scripting module ("Scripting"): makes scripting available in a running instance. It
// registers the run-script action and the background script class, owns the list of background
// scripts (configuration part "scripting"), runs script files on request (RunScript: the action,
// the core function RunScript, the windows' commands, the playlist generator) and answers the
// text command RUNSCRIPT followed by one whitespace character and the file name (the whole rest
// of the command, blanks and quotes included).
//
// A relative file name is taken from the configured default directory of running scripts
// (part "defaultdirectories", key "RunScript") when there is one; the process's working
// directory, which every thread shares, is never changed.
#include "app/factory/module_registry.h"
#include "scripting/background/notification_script.h"
#include "tools/actions/playout_actions.h"
#include "tools/expand/service_seams.h"

#include <mutex>
#include <optional>
#include <set>

namespace script {
class TSendalonScript;
}

namespace scripting {

class TScriptingModule : public TModule, public virtual IScriptingModule {
    SENDALON_CLASS(TScriptingModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TScriptingModule(IInstanceData* iInstance);

    Ref<IStrings> GetCommandList() override;
    // Also the REST plug-in class through which background scripts answer requests.
    void InitializeClasses(IFactory* iFactory) override;
    // Fills the background script list from the configuration (loaded at start-up) and
    // follows the remote controller's commands for RUNSCRIPT.
    void Initialize() override;
    // Stops the scripts RunScript is running (and refuses new ones until the next Initialize),
    // stops following the commands and empties the list (every script is turned off).
    void Finalize() override;

    // Loads, compiles and runs the file's main block on the calling thread; a new host each
    // time. Raises what loading, compiling or running raises, EModuleError once Finalize began.
    void RunScript(const QString& iFileName, IPlaylist* iCurrentPlaylist) override;
    Ref<INotificationScriptList> GetNotificationScripts() override;

    // iFileName as RunScript opens it: a relative name within the configured directory.
    static QString ResolveScriptFileName(IInstanceData* iInstance, const QString& iFileName);
    // The command's file name when iCommand is a RUNSCRIPT command.
    static std::optional<QString> MatchRunScriptCommand(const QString& iCommand);

protected:
    ~TScriptingModule() override;

private:
    std::mutex fLock;   // the fields below; never held while a script runs
    Ref<TNotificationScriptList> fNotificationScripts;
    Ref<IInterface> fCommandFollower;
    // The hosts RunScript is running, so Finalize can stop a script that would never end.
    std::set<script::TSendalonScript*> fRunningHosts;
    bool fFinalizing = false;
};

// The run-script action ("RunScript", category "Miscellaneous"): runs its file through the
// scripting module, the file name expanded with the action's variables when its option says so.
class TRunScriptAction : public TBaseFileAction {
    SENDALON_CLASS(TRunScriptAction, TBaseFileAction)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TRunScriptAction(IInstanceData* iInstance) : TBaseFileAction(iInstance) {}
    QString GetFilter() override;

protected:
    ~TRunScriptAction() override;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;
};

}  // namespace scripting
