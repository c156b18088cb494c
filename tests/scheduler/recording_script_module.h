#pragma once
// A scripting module that records what it is asked to run, in place of the program's scripting
// module where a test needs a "script" that edits the playlist it is handed: scripts cannot make
// items or put them into a playlist until the playlist bindings come, so these runs are played by
// the test. The instance finds it as it finds the program's: the first module of its list
// offering IScriptingModule. Each run keeps the script file, whether and which playlist came with
// it (its base time and its items' titles as the script saw them), and the thread it ran on; the
// test can let the "script" edit the playlist it is handed, and make it fail after that.
//
// It comes into an instance only through the start-up options (WithRecordingScripts), after the
// program's modules, and with the program's scripting module left out; it has a class ID of its
// own, so it never passes for the program's module. What the program's module does with a
// template's script file is tested on the real module (the post-processing script that cannot be
// opened).
#include "../app/startup_instance.h"

#include "app/factory/module_registry.h"
#include "classes/system/exception.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "scripting/background/notification_script.h"
#include "tools/expand/service_seams.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace scripttest {

// One call of RunScript as the module got it.
struct TScriptRun {
    QString FileName;
    bool WithPlaylist = false;
    // The playlist's base time and its items' titles when the call came in, before the edit.
    TDateTime BaseTime = 0;
    QStringList Titles;
    std::thread::id Thread;
};

class TRecordingScriptModule final : public TModule, public virtual IScriptingModule {
    SENDALON_CLASS(TRecordingScriptModule, TModule)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("RecordingScripting").Description("Scripting (recording stand-in)"); }
    using TModule::TModule;

    // What the script iFileName does to the playlist it is handed (not called without one); and
    // the message it then fails with, none when it succeeds.
    using TEdit = std::function<void(const QString& iFileName, IPlaylist* iPlaylist)>;
    void SetEdit(TEdit iEdit)
    {
        std::lock_guard lock(fMutex);
        fEdit = std::move(iEdit);
    }
    void SetFailure(const QString& iMessage)
    {
        std::lock_guard lock(fMutex);
        fFailure = iMessage;
    }

    std::vector<TScriptRun> Runs()
    {
        std::lock_guard lock(fMutex);
        return fRuns;
    }
    void ClearRuns()
    {
        std::lock_guard lock(fMutex);
        fRuns.clear();
    }

    void RunScript(const QString& iFileName, IPlaylist* iCurrentPlaylist) override
    {
        TScriptRun run;
        run.FileName = iFileName;
        run.Thread = std::this_thread::get_id();
        if (iCurrentPlaylist) {
            run.WithPlaylist = true;
            TReadScope read(*iCurrentPlaylist);
            run.BaseTime = iCurrentPlaylist->GetBaseTime();
            for (int i = 0; i < iCurrentPlaylist->GetCount(); ++i)
                run.Titles << iCurrentPlaylist->GetItem(i)->GetTitle();
        }
        TEdit edit;
        QString failure;
        {
            std::lock_guard lock(fMutex);
            fRuns.push_back(run);
            edit = fEdit;
            failure = fFailure;
        }
        // As a script would: it runs to its end (or its error) before the caller goes on.
        if (edit && iCurrentPlaylist)
            edit(iFileName, iCurrentPlaylist);
        if (!failure.isEmpty())
            throw Exception(failure);
    }

    // Background scripts are the program's module's business; the stand-in has none.
    Ref<scripting::INotificationScriptList> GetNotificationScripts() override { return nullptr; }

protected:
    ~TRecordingScriptModule() override = default;

private:
    std::mutex fMutex;
    TEdit fEdit;
    QString fFailure;
    std::vector<TScriptRun> fRuns;
};

// iOptions with the recording scripting module in place of the program's.
inline startuptest::TStartupOptions WithRecordingScripts(startuptest::TStartupOptions iOptions)
{
    iOptions.LeaveOut << QStringLiteral("TScriptingModule");
    iOptions.ExtraModules.push_back(&TRecordingScriptModule::ClassInfo());
    return iOptions;
}

// The recording module the instance made, and the one the item tools find for scripts; null when
// either is not so.
inline Ref<TRecordingScriptModule> RecordingScripts(IInstanceData* iInstance)
{
    Ref<TRecordingScriptModule> found(dynamic_cast<TRecordingScriptModule*>(FindScriptingModule(iInstance).get()));
    return found;
}

}  // namespace scripttest
