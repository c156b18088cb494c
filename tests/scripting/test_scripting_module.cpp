// The scripting module on an instance made by the program's start-up: RUNSCRIPT through the
// remote controller's command path, the run-script action made by the factory, and the core
// function RunScript, each running real script files from the test's own folder. A relative
// name is taken from the configured folder for running scripts while the process's working
// directory stays as it was.
#include "../app/startup_instance.h"
#include "../log_texts.h"
#include "script_watchdog.h"
#include "../net_test_support.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/files/file_tools.h"
#include "playout/engine/playout_engine.h"
#include "playout/events/event_list.h"
#include "remote/tcp/socket_io.h"
#include "scripting/module/scripting_module.h"
#include "tools/actions/action_list.h"
#include "tools/actions/playout_actions.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace Qt::StringLiterals;
using namespace scripting;
using startuptest::TStartupInstance;

namespace {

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

QByteArray Logs(const char* iText) { return QByteArray("begin\n  SystemLog('") + iText + "');\nend.\n"; }

// A folder of scripts (its subfolder "default" is the configured folder for running scripts)
// and an instance that knows it.
class ScriptingModule : public ::testing::Test {
protected:
    ScriptingModule()
    {
        const QString folder = fDir.filePath(u"default"_s);
        QDir().mkpath(folder);
        fRun = std::make_unique<TStartupInstance>(startuptest::OfflineStartup());
        (*fRun)->GetConfig()->WriteString(u"defaultdirectories"_s, u"DefaultDirectories"_s, u"RunScript"_s, folder);
    }
    QString Write(const QString& iName, const QByteArray& iText) const
    {
        const QString path = fDir.filePath(iName);
        TStartupInstance::WriteFile(path, iText);
        return path;
    }
    QStringList Log() const { return SystemLogTexts(fRun->get()); }
    QStringList Errors() const { return SystemLogTexts(fRun->get(), SendalonTypes::lcError); }

    QTemporaryDir fDir;
    std::unique_ptr<TStartupInstance> fRun;
};

}  // namespace

TEST_F(ScriptingModule, IsMadeByStartupAndFoundThroughItsSeam)
{
    Ref<TScriptingModule> module = fRun->Module<TScriptingModule>();
    ASSERT_TRUE(module);
    EXPECT_EQ(module->GetObjectClassID(), u"Scripting"_s);
    Ref<IScriptingModule> found = FindScriptingModule(fRun->get());
    EXPECT_EQ(found.get(), static_cast<IScriptingModule*>(module.get()));
    EXPECT_TRUE(module->GetNotificationScripts());
    EXPECT_EQ(module->GetNotificationScripts().get(), module->GetNotificationScripts().get());
}

// The configured folder is read from the program's own configuration, for the file dialogs
// as for running scripts; a kind without a folder gives the fallback.
TEST_F(ScriptingModule, DefaultDirectoryComesFromTheProgramsConfiguration)
{
    IConfiguration* config = (*fRun)->GetConfig();
    EXPECT_EQ(GetDefaultDirectory(config, SendalonTypes::ddRunScript, u"/fallback"_s), fDir.filePath(u"default"_s));
    EXPECT_EQ(GetDefaultDirectory(config, SendalonTypes::ddOpenPlaylist, u"/fallback"_s), u"/fallback"_s);
    EXPECT_EQ(GetDefaultDialogDirectory(fRun->get(), SendalonTypes::ddRunScript), fDir.filePath(u"default"_s));
    EXPECT_EQ(TScriptingModule::ResolveScriptFileName(fRun->get(), u"a.qvs"_s), fDir.filePath(u"default/a.qvs"_s));
    EXPECT_EQ(TScriptingModule::ResolveScriptFileName(fRun->get(), u"/abs/a.qvs"_s), u"/abs/a.qvs"_s);
}

// Scripts that never end, one started by RUNSCRIPT and one by the action on a thread of its
// own, are stopped when the instance shuts down: the shutdown ends within a few seconds, and
// the RUNSCRIPT queued behind the endless one is reported, never run.
TEST_F(ScriptingModule, ShutdownStopsEndlessScripts)
{
    const scripttest::TWatchdog watchdog(60);
    Write(u"default/endless.qvs"_s, "var\n  i: integer;\nbegin\n  SystemLog('endless started');\n  while True do\n    i := 1 - i;\nend.\n");
    Write(u"default/action endless.qvs"_s,
          "var\n  i: integer;\nbegin\n  SystemLog('action endless started');\n  while True do\n    i := 1 - i;\nend.\n");
    Write(u"default/after.qvs"_s, Logs("after ran"));
    Ref<IRemoteController> remote((*fRun)->GetRemoteController());
    remote->ExecuteCommand(u"RUNSCRIPT endless.qvs"_s);
    remote->ExecuteCommand(u"RUNSCRIPT after.qvs"_s);
    Ref<IBaseFileAction> action =
        QueryRef<IBaseFileAction>((*fRun)->GetFactory()->CreateObjectByClassID(IID_IAction, u"RunScript"_s));
    ASSERT_TRUE(action);
    action->SetFilename(u"action endless.qvs"_s);
    QString actionError;
    std::thread actionThread([&actionError, running = std::move(action)]() mutable {
        try {
            running->Execute(0, 0);
        } catch (const Exception& e) {
            actionError = e.Message();
        } catch (const std::exception& e) {
            actionError = QString::fromUtf8(e.what());
        }
        running = nullptr;
    });
    ASSERT_TRUE(WaitUntil([&] { return Log().contains(u"endless started"_s) && Log().contains(u"action endless started"_s); }));

    QElapsedTimer timer;
    timer.start();
    // Kept to read the log after the shutdown.
    Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>((*fRun)->GetSystemLog());
    ASSERT_TRUE(log);
    fRun.reset();
    EXPECT_LT(timer.elapsed(), 5000) << "the shutdown waited for the endless scripts";
    actionThread.join();
    EXPECT_TRUE(actionError.contains(u"stopped"_s)) << actionError.toStdString();
    QStringList texts;
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        texts << entry.LogMessage;
    EXPECT_FALSE(texts.contains(u"after ran"_s)) << "a script was started after the shutdown began";
    EXPECT_EQ(texts.filter(u"Error running script endless.qvs"_s).size(), 1) << texts.join(u'\n').toStdString();
}

// Commands sent together run one after the other in arrival order on the module's thread; each
// row names what its script logs, or the error line, or nothing at all.
TEST_F(ScriptingModule, RunScriptCommandRunsFilesInOrder)
{
    const QString slow = Write(u"slow.qvs"_s, "begin\n  SystemLog('slow start');\n  Sleep(100);\n  SystemLog('slow end');\nend.\n");
    const QString blanks = Write(u"with blanks in name.qvs"_s, Logs("blanks ran"));
    Write(u"default/relative.qvs"_s, Logs("relative ran"));
    Write(u"default/outer.qvs"_s, "begin\n  RunScript('inner.qvs');\n  SystemLog('outer ran');\nend.\n");
    Write(u"default/inner.qvs"_s, Logs("inner ran"));
    const QString broken = Write(u"broken.qvs"_s, "begin\n  NoSuchRoutine;\nend.\n");
    const QString missing = fDir.filePath(u"missing.qvs"_s);
    const QString last = Write(u"last.qvs"_s, Logs("last ran"));
    const QString lowerCase = Write(u"lower.qvs"_s, Logs("lower case ran"));
    // "$rootfolder\" in an include is the station's root folder.
    TStartupInstance::WriteFile(fRun->Root() + u"shared/texts.inc"_s,
                                "function SharedText: string;\nbegin\n  Result := 'root include ran';\nend;\n");
    const QString rooted = Write(u"rooted.qvs"_s, "{$I $rootfolder\\shared\\texts.inc}\nbegin\n  SystemLog(SharedText);\nend.\n");
    const QString workingDirectory = QDir::currentPath();

    struct TCase {
        QString Command;
        QStringList Logged;     // in this order
        QString ErrorPart;      // of the one "Error running script" line, when it fails
    };
    const std::vector<TCase> cases = {
        {u"RUNSCRIPT "_s + slow, {u"slow start"_s, u"slow end"_s}, {}},
        {u"RUNSCRIPT "_s + blanks, {u"blanks ran"_s}, {}},
        {u"RUNSCRIPT relative.qvs"_s, {u"relative ran"_s}, {}},
        // The core function RunScript runs through the module as well, from the same folder.
        {u"RUNSCRIPT outer.qvs"_s, {u"inner ran"_s, u"outer ran"_s}, {}},
        {u"RUNSCRIPT "_s + rooted, {u"root include ran"_s}, {}},
        {u"RUNSCRIPT "_s + broken, {}, u"Error running script "_s + broken + u": [Error] (2:"_s},
        {u"RUNSCRIPT "_s + missing, {}, u"Error running script "_s + missing + u": "_s},
        {u"runscript "_s + lowerCase, {}, {}},
        {u"RUNSCRIPT"_s, {}, {}},
    };
    Ref<IRemoteController> remote((*fRun)->GetRemoteController());
    for (const TCase& c : cases)
        remote->ExecuteCommand(c.Command);
    remote->ExecuteCommand(u"RUNSCRIPT "_s + last);
    ASSERT_TRUE(WaitUntil([&] { return Log().contains(u"last ran"_s); }));

    QStringList expectedOrder;
    for (const TCase& c : cases)
        expectedOrder << c.Logged;
    expectedOrder << u"last ran"_s;
    QStringList scriptLines;
    for (const QString& line : Log())
        if (line.endsWith(u" ran"_s) || line.startsWith(u"slow "_s))
            scriptLines << line;
    EXPECT_EQ(scriptLines, expectedOrder) << "every script once, one after the other";

    const QStringList errors = Errors().filter(u"Error running script"_s);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command.toStdString());
        if (c.ErrorPart.isEmpty())
            continue;
        EXPECT_EQ(errors.filter(c.ErrorPart).size(), 1) << errors.join(u'\n').toStdString();
    }
    EXPECT_EQ(errors.size(), 2) << errors.join(u'\n').toStdString();
    EXPECT_EQ(QDir::currentPath(), workingDirectory) << "the process's working directory must not move";
}

// The action runs its file on the caller's thread, a relative name from the configured folder;
// a missing file fails with the file's name, and the instance runs the next action as before.
TEST_F(ScriptingModule, RunScriptActionRunsItsFile)
{
    Write(u"default/action.qvs"_s, Logs("action ran"));
    const QString absolute = Write(u"absolute.qvs"_s, Logs("absolute action ran"));
    const QString missing = fDir.filePath(u"default/gone.qvs"_s);
    const QString workingDirectory = QDir::currentPath();

    IFactory* factory = (*fRun)->GetFactory();
    auto makeAction = [&](const QString& iFile) {
        Ref<IBaseFileAction> action = QueryRef<IBaseFileAction>(factory->CreateObjectByClassID(IID_IAction, u"RunScript"_s));
        if (action)
            action->SetFilename(iFile);
        return action;
    };
    Ref<IBaseFileAction> relative = makeAction(u"action.qvs"_s);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->GetCaption(), u"Run script (action.qvs)"_s);
    EXPECT_EQ(relative->GetFilter(), GetScriptFileFilter());

    relative->Execute(0, 0);
    EXPECT_TRUE(Log().contains(u"action ran"_s));
    EXPECT_EQ(QDir::currentPath(), workingDirectory);

    Ref<IBaseFileAction> gone = makeAction(u"gone.qvs"_s);
    try {
        gone->Execute(0, 0);
        ADD_FAILURE() << "a missing file must fail the action";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(missing)) << e.Message().toStdString();
    }
    makeAction(absolute)->Execute(0, 0);
    EXPECT_TRUE(Log().contains(u"absolute action ran"_s));
}

// The event list's own path: an event of "events.qve" whose action list holds a run-script action
// with a relative name comes due on the list's thread, the playout engine starts its actions in
// the background, and the action runs its file from the configured folder; the process's
// working directory stays as it was.
TEST_F(ScriptingModule, RunScriptActionOfADueEventRunsItsFile)
{
    Write(u"default/event.qvs"_s, Logs("event script ran"));
    // Due every second, acting on no playlist (so whatever the automation mode).
    TStartupInstance::WriteFile(QDir((*fRun)->GetConfigFolder()).filePath(u"events.qve"_s),
                                "<EventList><Event><Description>Script event</Description><Hour>0-23</Hour><Minute>0-59</Minute>"
                                "<Second>0-59</Second><Playlist>-1</Playlist><ActionList><Action Class=\"RunScript\">"
                                "<Filename>event.qvs</Filename></Action></ActionList></Event></EventList>");
    const QString workingDirectory = QDir::currentPath();
    Ref<IPlayoutEngine> engine = fRun->StartPlayout();
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->GetEventList()->GetCount(), 1) << "the event list is read from the configuration folder";
    ASSERT_TRUE(WaitUntil([&] { return Log().contains(u"event script ran"_s); })) << Log().join(u'\n').toStdString();
    const QStringList log = Log();
    EXPECT_LT(log.indexOf(u"Executing event Script event"_s), log.indexOf(u"event script ran"_s));
    EXPECT_EQ(Errors().filter(u"Script event"_s), QStringList()) << Errors().join(u'\n').toStdString();
    EXPECT_EQ(QDir::currentPath(), workingDirectory) << "the process's working directory must not move";
}

// An action list in the program's own file form, started with RUNACTIONLIST: its run-script
// actions run their files in list order; one whose file is missing is reported with the file's
// name, and with its option to ignore errors the next action still runs.
TEST_F(ScriptingModule, ActionListFileRunsItsRunScriptActions)
{
    Write(u"default/first.qvs"_s, Logs("first listed ran"));
    const QString second = Write(u"second.qvs"_s, Logs("second listed ran"));
    const QString missing = fDir.filePath(u"default/gone.qvs"_s);
    IFactory* factory = (*fRun)->GetFactory();
    Ref<ISerializableList> list = QueryRef<ISerializableList>(factory->TryCreateObject(IID_IActionList, 0));
    ASSERT_TRUE(list);
    for (const QString& file : {u"first.qvs"_s, u"gone.qvs"_s, second}) {
        Ref<IBaseFileAction> action = QueryRef<IBaseFileAction>(factory->CreateObjectByClassID(IID_IAction, u"RunScript"_s));
        ASSERT_TRUE(action);
        action->SetFilename(file);
        if (file == u"gone.qvs"_s)
            action->SetOptions(TActionOptions{SendalonTypes::aoIgnoreErrors});
        list->Add(action.get());
    }
    const QString listFile = fDir.filePath(u"scripts.qva"_s);
    list->SaveToFile(listFile);

    Ref<IRemoteController>((*fRun)->GetRemoteController())->ExecuteCommand(u"RUNACTIONLIST "_s + listFile);
    ASSERT_TRUE(WaitUntil([&] { return Log().contains(u"second listed ran"_s); })) << Log().join(u'\n').toStdString();
    const QStringList log = Log();
    EXPECT_LT(log.indexOf(u"first listed ran"_s), log.indexOf(u"second listed ran"_s));
    const QStringList errors = Errors().filter(u"Error executing action Run script (gone.qvs)"_s);
    ASSERT_EQ(errors.size(), 1) << Errors().join(u'\n').toStdString();
    EXPECT_TRUE(errors.first().contains(missing)) << errors.first().toStdString();
}

// RUNSCRIPT as a station's remote sends it: a line to the TCP server remote of the configuration,
// sent with netcat once playout has switched the remotes on.
TEST(ScriptingModuleRemote, RunScriptSentWithNetcatRunsTheFile)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "netcat runs as a child process, which the thread checker does not allow";
#endif
    const QString nc = QStandardPaths::findExecutable(u"nc"_s);
    if (nc.isEmpty())
        GTEST_SKIP() << "netcat (nc, package netcat-openbsd) is not installed";
    QTemporaryDir dir;
    const QString script = dir.filePath(u"from remote.qvs"_s);
    TStartupInstance::WriteFile(script, Logs("remote script ran"));
    const int port = FreeLoopbackPort();
    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.ConfigFiles[u"remote.ini"_s] =
        "[Remote0]\nType=TCPServer\nEnabled=on\nPort=" + QByteArray::number(port) + "\nBindIP=127.0.0.1\n";
    TStartupInstance run(options);
    run.StartPlayout();
    ASSERT_TRUE(WaitUntil([&] {
        TTcpConnection probe;
        try {
            probe.Connect(u"127.0.0.1"_s, port, 1000);
            probe.Disconnect();
            return true;
        } catch (...) {
            return false;
        }
    })) << "the TCP server remote does not listen";

    QProcess netcat;
    netcat.start(nc, {u"-N"_s, u"-w"_s, u"20"_s, u"127.0.0.1"_s, QString::number(port)});
    ASSERT_TRUE(netcat.waitForStarted(30000));
    netcat.write("RUNSCRIPT " + script.toUtf8() + "\r\n");
    netcat.closeWriteChannel();
    ASSERT_TRUE(netcat.waitForFinished(60000));
    ASSERT_TRUE(WaitUntil([&] { return SystemLogTexts(run.get()).contains(u"remote script ran"_s); }))
        << SystemLogTexts(run.get()).join(u'\n').toStdString();
}
