// Background scripts on an instance made by the program's start-up: the list comes from the
// configuration part "scripting", is loaded when the instance starts (playout run mode) and
// unloaded when it shuts down; each script reloads itself when its file changes, a broken one
// is reported with its compile error and stays switched on for the next edit, and the others
// run on. Script files live in the test's own folder.
#include "../app/startup_instance.h"
#include "../log_texts.h"
#include "script_watchdog.h"

#include "app/remote/remote_controller.h"
#include "scripting/background/notification_script.h"
#include "scripting/events/core_notification.h"
#include "scripting/module/scripting_module.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QThread>
#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace scripting;
using startuptest::TStartupInstance;

namespace {

// Waits (polling, up to 30 s) until iDone holds; the scripts run on their own threads.
bool WaitUntil(const std::function<bool()>& iDone)
{
    QElapsedTimer timer;
    timer.start();
    while (!iDone()) {
        if (timer.elapsed() > 30000)
            return false;
        QThread::msleep(5);
    }
    return true;
}

int CountContaining(const QStringList& iTexts, const QString& iPart)
{
    int count = 0;
    for (const QString& text : iTexts)
        count += text.contains(iPart);
    return count;
}

// A folder of script files and the "scripting" part that lists them.
class TScriptFolder {
public:
    struct TEntry {
        QString Name;
        QByteArray Text;
        bool Enabled = true;
    };
    explicit TScriptFolder(const std::vector<TEntry>& iEntries) : fEntries(iEntries)
    {
        for (const TEntry& e : iEntries)
            if (!e.Name.isEmpty())
                Write(e.Name, e.Text);
    }
    // An empty name stays empty: a script without a file name.
    QString Path(const QString& iName) const { return iName.isEmpty() ? QString() : fDir.filePath(iName); }
    // Writes the file and moves its time on by iSecondsLater, so the change is seen whatever
    // the file system's time resolution.
    void Write(const QString& iName, const QByteArray& iText, int iSecondsLater = 0) const
    {
        TStartupInstance::WriteFile(Path(iName), iText);
        QFile file(Path(iName));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QDateTime when = QDateTime::currentDateTime().addSecs(iSecondsLater);
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
    QByteArray Ini() const
    {
        QByteArray ini;
        for (std::size_t n = 0; n < fEntries.size(); ++n)
            ini += "[NotificationScript" + QByteArray::number(qulonglong(n)) + "]\nType=NotificationScript\nEnabled="
                   + (fEntries[n].Enabled ? "on" : "off") + "\nFilename=" + Path(fEntries[n].Name).toUtf8()
                   + "\nAutoReload=on\n";
        return ini;
    }
    startuptest::TStartupOptions Options() const
    {
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"scripting.ini"_s] = Ini();
        return options;
    }

private:
    QTemporaryDir fDir;
    std::vector<TEntry> fEntries;
};

std::vector<Ref<INotificationScript>> Scripts(const TStartupInstance& iRun)
{
    Ref<TScriptingModule> module = iRun.Module<TScriptingModule>();
    if (!module)
        return {};
    auto* list = dynamic_cast<TNotificationScriptList*>(module->GetNotificationScripts().get());
    return list ? list->Snapshot() : std::vector<Ref<INotificationScript>>{};
}

void Command(const TStartupInstance& iRun, const QString& iText)
{
    iRun->GetRemoteController()->ExecuteCommand(iText);
}

const QByteArray kTimerScript = R"(var
  Ticks: integer;

procedure ONLOAD;
begin
  EnableTimer(20);
end;

procedure OnTimer;
begin
  Ticks := Ticks + 1;
  if Ticks = 3 then
    SystemLog('timer ticked 3 times');
end;

procedure ONUNLOAD;
begin
  SystemLog('timer unloaded');
end;
)";

// Procedures only: no main block.
const QByteArray kCommandScript = R"(procedure ONEXECUTECOMMAND(iCommand: string);
begin
  if iCommand = 'HELLO' then
    SystemLog('command script heard ' + iCommand);
end;
)";

const QByteArray kBrokenScript = "procedure ONLOAD;\nbegin\n  NoSuchRoutine(1);\nend;\n";

// Its ONLOAD starts a timer and takes the engine's commands, then fails: the load fails, and
// no part of the script may go on running.
const QByteArray kFailingLoadScript = R"(procedure ONLOAD;
begin
  EnableTimer(10);
  raise Exception.Create('ONLOAD gives up');
end;

procedure ONTIMER;
begin
  SystemLog('failed script ticked');
end;

procedure ONEXECUTECOMMAND(iCommand: string);
begin
  SystemLog('failed script heard ' + iCommand);
end;
)";

// Its ONUNLOAD fails: the script is unloaded all the same (kept, it could never be unloaded or
// reloaded again).
const QByteArray kFailingUnloadScript = "procedure ONUNLOAD;\nbegin\n  raise Exception.Create('ONUNLOAD gives up');\nend;\n";

const QByteArray kDisabledScript = "procedure ONLOAD;\nbegin\n  SystemLog('disabled script loaded');\nend;\n";

}  // namespace

// The configured list: an enabled ONTIMER script and a script of procedures only run from the
// instance's start-up; a script that does not compile, one whose ONLOAD raises and one without
// a file name are reported, stay enabled and unloaded (no host of theirs takes events), and do
// not keep the scripts after them from running; a disabled one never loads; shutdown unloads
// every script (ONUNLOAD runs).
TEST(BackgroundScripts, ConfiguredListRunsFromStartupUntilShutdown)
{
    const TScriptFolder folder({{u"timer.qvs"_s, kTimerScript},
                                {u"broken.qvs"_s, kBrokenScript},
                                {u"disabled.qvs"_s, kDisabledScript, false},
                                {u"failing.qvs"_s, kFailingLoadScript},
                                {QString(), {}},
                                {u"command.qvs"_s, kCommandScript},
                                {u"unload.qvs"_s, kFailingUnloadScript}});
    TStartupInstance run(folder.Options());
    std::vector<Ref<INotificationScript>> scripts = Scripts(run);
    ASSERT_EQ(scripts.size(), 7u);
    for (const Ref<INotificationScript>& script : scripts)
        EXPECT_FALSE(script->IsLoaded()) << "loaded before start-up: " << script->GetFilename().toStdString();
    EXPECT_EQ(scripts[0]->GetFilename(), folder.Path(u"timer.qvs"_s));
    EXPECT_TRUE(scripts[0]->GetOptions().Contains(nsoAutoReload));
    EXPECT_FALSE(scripts[2]->GetEnabled());

    run->Startup();
    ASSERT_TRUE(WaitUntil([&] { return SystemLogTexts(run.get()).contains(u"timer ticked 3 times"_s); }));
    ASSERT_TRUE(WaitUntil([&] { return scripts[6]->IsLoaded(); }));
    Command(run, u"HELLO"_s);
    ASSERT_TRUE(WaitUntil([&] { return SystemLogTexts(run.get()).contains(u"command script heard HELLO"_s); }));

    struct TState {
        const char* Name;
        bool Loaded;
        bool Enabled;
        bool LoadFailed;
    };
    const TState states[] = {{"timer", true, true, false},
                             {"broken", false, true, true},
                             {"disabled", false, false, false},
                             {"failing ONLOAD", false, true, true},
                             {"no file name", false, true, true},
                             {"command", true, true, false},
                             {"failing ONUNLOAD", true, true, false}};
    for (std::size_t n = 0; n < scripts.size(); ++n) {
        SCOPED_TRACE(states[n].Name);
        EXPECT_EQ(scripts[n]->IsLoaded(), states[n].Loaded);
        EXPECT_EQ(scripts[n]->GetEnabled(), states[n].Enabled);
        EXPECT_EQ(!scripts[n]->GetLoadError().isEmpty(), states[n].LoadFailed);
        EXPECT_EQ(scripts[n]->GetRunner() != nullptr, states[n].Loaded);
    }

    const QStringList log = SystemLogTexts(run.get());
    EXPECT_EQ(CountContaining(log, u"Loaded background script "_s + folder.Path(u"timer.qvs"_s)), 1);
    EXPECT_EQ(CountContaining(log, u"Loaded background script "_s + folder.Path(u"command.qvs"_s)), 1);
    const QStringList errors = SystemLogTexts(run.get(), SendalonTypes::lcError);
    ASSERT_EQ(CountContaining(errors, u"load failed"_s), 3) << errors.join(u'\n').toStdString();
    const QString brokenError = errors.filter(u"broken.qvs: load failed"_s).value(0);
    EXPECT_TRUE(brokenError.contains(folder.Path(u"broken.qvs"_s))) << brokenError.toStdString();
    EXPECT_TRUE(brokenError.contains(u"(3:"_s)) << "the compile error's line: " << brokenError.toStdString();
    EXPECT_TRUE(brokenError.contains(u"NoSuchRoutine"_s)) << brokenError.toStdString();
    EXPECT_FALSE(log.contains(u"disabled script loaded"_s));
    EXPECT_TRUE(scripts[3]->GetLoadError().contains(u"ONLOAD gives up"_s)) << scripts[3]->GetLoadError().toStdString();
    EXPECT_EQ(CountContaining(errors, u"ONLOAD gives up"_s), 1);
    EXPECT_EQ(scripts[4]->GetLoadError(), u"File name is not specified"_s);
    // The timer script ticked three times in 20 ms steps while the failed one's 10 ms timer
    // would have ticked, and the command reached the loaded scripts: a host left behind by the
    // failed load would have been heard.
    EXPECT_FALSE(log.contains(u"failed script ticked"_s));
    EXPECT_FALSE(log.contains(u"failed script heard HELLO"_s));

    run->Shutdown();
    ASSERT_TRUE(WaitUntil([&] { return !scripts[0]->IsLoaded() && !scripts[6]->IsLoaded(); }));
    EXPECT_EQ(SystemLogTexts(run.get()).count(u"timer unloaded"_s), 1);
    for (const Ref<INotificationScript>& script : scripts)
        EXPECT_EQ(script->GetRunner(), nullptr) << script->GetFilename().toStdString();
    const QStringList unloadErrors = SystemLogTexts(run.get(), SendalonTypes::lcError).filter(u"ONUNLOAD gives up"_s);
    ASSERT_EQ(unloadErrors.size(), 1);
    EXPECT_TRUE(unloadErrors.first().contains(folder.Path(u"unload.qvs"_s))) << unloadErrors.first().toStdString();
}

// An edited file is reloaded by itself (ONUNLOAD of the old code, ONLOAD of the new); a broken
// edit logs its compile error with line and column, leaves the script enabled but unloaded
// (its events go nowhere), and the next good edit loads again.
TEST(BackgroundScripts, ReloadsEditedFileAndSurvivesBrokenEdit)
{
    auto version = [](const char* iName) {
        return QByteArray("procedure ONLOAD;\nbegin\n  SystemLog('") + iName + " loaded');\nend;\n\nprocedure ONUNLOAD;\nbegin\n  SystemLog('"
               + iName + " unloaded');\nend;\n\nprocedure ONEXECUTECOMMAND(iCommand: string);\nbegin\n  SystemLog('" + iName
               + " heard ' + iCommand);\nend;\n";
    };
    const TScriptFolder folder({{u"edited.qvs"_s, version("v1")}});
    TStartupInstance run(folder.Options());
    std::vector<Ref<INotificationScript>> scripts = Scripts(run);
    ASSERT_EQ(scripts.size(), 1u);
    const Ref<INotificationScript> script = scripts[0];
    run->Startup();
    ASSERT_TRUE(WaitUntil([&] { return script->IsLoaded(); })) << SystemLogTexts(run.get()).join(u'\n').toStdString();

    // Broken on line 3 (an unknown name).
    folder.Write(u"edited.qvs"_s, "procedure ONLOAD;\nbegin\n  x := ;\nend;\n", 2);
    ASSERT_TRUE(WaitUntil([&] { return CountContaining(SystemLogTexts(run.get(), SendalonTypes::lcError), u"load failed"_s) == 1; }));
    const QString error = SystemLogTexts(run.get(), SendalonTypes::lcError).filter(u"load failed"_s).first();
    EXPECT_TRUE(error.contains(u"edited.qvs"_s) && error.contains(u"(3:"_s)) << error.toStdString();
    EXPECT_TRUE(SystemLogTexts(run.get()).contains(u"v1 unloaded"_s));
    EXPECT_TRUE(script->GetEnabled()) << "a broken edit must not switch the script off";
    EXPECT_FALSE(script->IsLoaded());
    EXPECT_EQ(script->GetRunner(), nullptr) << "no half-made host may stay behind";

    folder.Write(u"edited.qvs"_s, version("v2"), 4);
    ASSERT_TRUE(WaitUntil([&] { return SystemLogTexts(run.get()).contains(u"v2 loaded"_s); }));
    ASSERT_TRUE(WaitUntil([&] { return script->IsLoaded(); }));
    EXPECT_TRUE(script->GetLoadError().isEmpty());
    Command(run, u"PING"_s);
    ASSERT_TRUE(WaitUntil([&] { return SystemLogTexts(run.get()).contains(u"v2 heard PING"_s); }));
    const QStringList log = SystemLogTexts(run.get());
    EXPECT_EQ(log.count(u"v1 loaded"_s), 1);
    EXPECT_EQ(log.count(u"v1 unloaded"_s), 1);
    EXPECT_EQ(log.count(u"v2 loaded"_s), 1);
    EXPECT_EQ(log.count(u"v2 heard PING"_s), 1);
    EXPECT_FALSE(log.contains(u"v1 heard PING"_s));

    // A new time alone (the same text) reloads as well.
    folder.Write(u"edited.qvs"_s, version("v2"), 6);
    ASSERT_TRUE(WaitUntil([&] { return SystemLogTexts(run.get()).count(u"v2 loaded"_s) == 2; }));
    EXPECT_EQ(SystemLogTexts(run.get()).count(u"v2 unloaded"_s), 1);

    // A new file name restarts the loaded script at once, on the caller's thread.
    folder.Write(u"other.qvs"_s, version("other"));
    script->SetFilename(folder.Path(u"other.qvs"_s));
    EXPECT_TRUE(SystemLogTexts(run.get()).contains(u"v2 unloaded"_s));
    EXPECT_TRUE(SystemLogTexts(run.get()).contains(u"other loaded"_s));
    EXPECT_TRUE(script->IsLoaded());

    run->Shutdown();
    ASSERT_TRUE(WaitUntil([&] { return SystemLogTexts(run.get()).contains(u"other unloaded"_s); }));
}

// A script whose file is not there when it is switched on fails to load, stays enabled, and
// loads once the file appears (with AutoReload on and off): the file's appearance is a change
// like any other.
TEST(BackgroundScripts, LoadsFileThatAppearsLater)
{
    const QByteArray text = "procedure ONLOAD;\nbegin\n  SystemLog('late script loaded');\nend;\n";
    for (const bool autoReload : {true, false}) {
        SCOPED_TRACE(autoReload ? "AutoReload on" : "AutoReload off");
        QTemporaryDir dir;
        const QString path = dir.filePath(u"late.qvs"_s);
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"scripting.ini"_s] = "[NotificationScript0]\nType=NotificationScript\nEnabled=on\nFilename="
                                                  + path.toUtf8() + "\nAutoReload=" + (autoReload ? "on" : "off") + "\n";
        TStartupInstance run(options);
        std::vector<Ref<INotificationScript>> scripts = Scripts(run);
        ASSERT_EQ(scripts.size(), 1u);
        const Ref<INotificationScript> script = scripts[0];
        EXPECT_EQ(script->GetOptions().Contains(nsoAutoReload), autoReload);
        run->Startup();
        ASSERT_TRUE(WaitUntil([&] { return !script->GetLoadError().isEmpty(); }));
        EXPECT_FALSE(script->IsLoaded());
        EXPECT_TRUE(script->GetEnabled());
        // Several checks pass without a file: a missing file is not a change.
        QThread::msleep(2 * TNotificationScript::FILE_CHECK_INTERVAL + 200);
        EXPECT_EQ(CountContaining(SystemLogTexts(run.get(), SendalonTypes::lcError), u"late.qvs: load failed"_s), 1)
            << SystemLogTexts(run.get(), SendalonTypes::lcError).join(u'\n').toStdString();

        TStartupInstance::WriteFile(path, text);
        ASSERT_TRUE(WaitUntil([&] { return script->IsLoaded(); })) << SystemLogTexts(run.get()).join(u'\n').toStdString();
        EXPECT_TRUE(script->GetLoadError().isEmpty());
        EXPECT_EQ(SystemLogTexts(run.get()).count(u"late script loaded"_s), 1);
    }
}

// An event procedure that never returns is stopped when its script unloads: an edit of the
// file reloads it, and the instance's shutdown unloads it, each within a few seconds; the
// stopped procedure is reported in the system log.
TEST(BackgroundScripts, EndlessEventProcedureIsStoppedByReloadAndShutdown)
{
    auto version = [](const char* iName) {
        return QByteArray("var\n  i: integer;\n\nprocedure ONLOAD;\nbegin\n  SystemLog('") + iName
               + " loaded');\nend;\n\nprocedure ONEXECUTECOMMAND(iCommand: string);\nbegin\n  if iCommand = 'LOOP' then\n  begin\n"
                 "    SystemLog('"
               + iName + " looping');\n    while True do\n      i := 1 - i;\n  end;\nend;\n";
    };
    const scripttest::TWatchdog watchdog(90);
    const TScriptFolder folder({{u"endless.qvs"_s, version("v1")}});
    TStartupInstance run(folder.Options());
    std::vector<Ref<INotificationScript>> scripts = Scripts(run);
    ASSERT_EQ(scripts.size(), 1u);
    const Ref<INotificationScript> script = scripts[0];
    run->Startup();
    ASSERT_TRUE(WaitUntil([&] { return script->IsLoaded(); })) << SystemLogTexts(run.get()).join(u'\n').toStdString();

    Command(run, u"LOOP"_s);
    ASSERT_TRUE(WaitUntil([&] { return SystemLogTexts(run.get()).contains(u"v1 looping"_s); }));
    QElapsedTimer timer;
    timer.start();
    folder.Write(u"endless.qvs"_s, version("v2"), 2);
    ASSERT_TRUE(WaitUntil([&] { return SystemLogTexts(run.get()).contains(u"v2 loaded"_s); }));
    EXPECT_LT(timer.elapsed(), 5000) << "the reload waited for the endless procedure";
    EXPECT_TRUE(script->IsLoaded());
    const QStringList stopped = SystemLogTexts(run.get(), SendalonTypes::lcError).filter(u"stopped"_s);
    EXPECT_EQ(stopped.size(), 1) << SystemLogTexts(run.get(), SendalonTypes::lcError).join(u'\n').toStdString();

    Command(run, u"LOOP"_s);
    ASSERT_TRUE(WaitUntil([&] { return SystemLogTexts(run.get()).contains(u"v2 looping"_s); }));
    timer.restart();
    run->Shutdown();
    ASSERT_TRUE(WaitUntil([&] { return !script->IsLoaded(); }));
    EXPECT_EQ(script->GetRunner(), nullptr);
    EXPECT_LT(timer.elapsed(), 5000) << "the shutdown waited for the endless procedure";
}
