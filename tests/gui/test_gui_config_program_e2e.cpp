// The configuration program as an engineer meets it: the real `sendalon -mode config` on a fresh
// root folder, shown on a virtual X display (Xvfb) and driven from outside with keys (xdotool):
// from the tree to "Playlists", the count typed as 3, down the tree to the first player, then
// Save (Ctrl+S). The program must write three playlists with their players and end by itself.
// Also what comes before the window (the question when the studio of the same root runs, the
// sign-in when the configuration task has a password) and the stop signal, with and without a
// question open. Screenshots (ffmpeg's X11 grab) are kept next to the binary:
// test_gui_config_program_e2e.png (the player page), ..._question.png (Cancel's question),
// ..._signin.png (a wrong password told) and, when a step does not take, ..._failed.png.
#include "../netsync_guard.h"
#include "../virtual_display.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRect>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

bool WaitFor(const std::function<bool()>& iDone, std::chrono::seconds iLimit)
{
    QElapsedTimer timer;
    timer.start();
    while (!iDone()) {
        if (timer.elapsed() > std::chrono::milliseconds(iLimit).count())
            return false;
        QThread::msleep(200);
    }
    return true;
}

QString Tool(const QString& iName) { return QStandardPaths::findExecutable(iName); }

class ConfigProgramEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const QString& tool : {u"Xvfb"_s, u"xdotool"_s, u"ffmpeg"_s})
            if (Tool(tool).isEmpty())
                GTEST_SKIP() << tool.toStdString() << " is not installed (scripts/deps/gui.txt)";
        ASSERT_TRUE(fDir.isValid());
        QString error;
        fDisplayName = StartVirtualDisplay(fDisplay, Tool(u"Xvfb"_s), kScreenWidth, kScreenHeight, error);
        ASSERT_FALSE(fDisplayName.isEmpty()) << error.toStdString();
    }

    void TearDown() override
    {
        for (QProcess* process : {&fProgram, &fStudio, &fDisplay})
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(15000)) {
                    process->kill();
                    process->waitForFinished(5000);
                }
            }
    }

    // A tool run on the virtual display; its output, trimmed.
    QString OnDisplay(const QString& iTool, const QStringList& iArguments, int* oStatus = nullptr)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, fDisplayName);
        process.setProcessEnvironment(environment);
        process.start(Tool(iTool), iArguments);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
        }
        if (oStatus)
            *oStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // The first visible window whose name matches: its id and place.
    std::optional<std::pair<QString, QRect>> FindWindow(const QString& iNamePattern)
    {
        const QStringList ids = OnDisplay(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, iNamePattern})
                                    .split(u'\n', Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            const QString shell = OnDisplay(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, id});
            const auto value = [&](const char* iKey) {
                const QRegularExpressionMatch match = QRegularExpression(u"^%1=(-?\\d+)$"_s.arg(QLatin1String(iKey)),
                                                                         QRegularExpression::MultilineOption)
                                                          .match(shell);
                return match.hasMatch() ? match.captured(1).toInt() : -1;
            };
            const QRect rect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
            if (rect.width() > 100 && rect.height() > 50)
                return std::make_pair(id, rect);
        }
        return std::nullopt;
    }

    void Keys(const QStringList& iKeys)
    {
        for (const QString& key : iKeys) {
            OnDisplay(u"xdotool"_s, {u"key"_s, u"--clearmodifiers"_s, key});
            QThread::msleep(250);
        }
    }

    bool Screenshot(const QString& iFile, const QRect& iArea)
    {
        int status = -1;
        OnDisplay(u"ffmpeg"_s,
                  {u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s, u"x11grab"_s, u"-video_size"_s,
                   u"%1x%2"_s.arg(iArea.width()).arg(iArea.height()), u"-i"_s,
                   u"%1+%2,%3"_s.arg(fDisplayName).arg(iArea.left()).arg(iArea.top()), u"-frames:v"_s, u"1"_s, iFile},
                  &status);
        return status == 0 && QFileInfo(iFile).size() > 0;
    }

    std::string KeepFailureScreen()
    {
        const QString file = QCoreApplication::applicationDirPath() + u"/test_gui_config_program_e2e_failed.png"_s;
        Screenshot(file, QRect(0, 0, kScreenWidth, kScreenHeight));
        QFile log(fDir.filePath(u"program.log"_s));
        QString text;
        if (log.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(log.readAll().right(3000));
        return (u"; the display is in "_s + file + u"; the program wrote:\n"_s + text).toStdString();
    }

    // Starts the program in its configuration mode on a fresh root folder under the test's
    // folder and waits for its window: its id and place, or none when it did not show.
    std::optional<std::pair<QString, QRect>> StartProgram(const QString& iRoot)
    {
        if (!Launch(fProgram, iRoot, {u"-mode"_s, u"config"_s}, u"program.log"_s))
            return std::nullopt;
        std::optional<std::pair<QString, QRect>> window = WaitForConfigWindow();
        EXPECT_FALSE(netsynctest::ProcessHoldsUDPPort(fProgram.processId())) << "network sync listens though off";
        return window;
    }

    // The program on the virtual display with the root folder and further arguments; its output
    // goes to iLog in the test's folder.
    bool Launch(QProcess& ioProcess, const QString& iRoot, const QStringList& iArguments, const QString& iLog)
    {
        QProcessEnvironment environment = StudioEnvironment(fDisplayName, QDir(fDir.path()));
        environment.insert(u"XDG_RUNTIME_DIR"_s, fDir.filePath(u"runtime"_s));
        for (const char* folder : {"home", "cfg", "data", "runtime"})
            QDir().mkpath(fDir.filePath(QString::fromLatin1(folder)));
        QFile::setPermissions(fDir.filePath(u"runtime"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Network sync stays off the machine's network.
        const QString syncConfig = iRoot + u"/config/NetworkSync.ini"_s;
        if (!QFileInfo::exists(syncConfig)) {
            QDir().mkpath(iRoot + u"/config"_s);
            QFile file(syncConfig);
            if (!file.open(QIODevice::WriteOnly) || file.write(netsynctest::kUDPOffConfig) < 0)
                return false;
        }
        ioProcess.setProcessEnvironment(environment);
        ioProcess.setStandardOutputFile(fDir.filePath(iLog));
        ioProcess.setProcessChannelMode(QProcess::MergedChannels);
        ioProcess.start(QStringLiteral(SENDALON_PROGRAM), QStringList{u"-rootfolder"_s, iRoot} + iArguments);
        return ioProcess.waitForStarted(30000);
    }

    // Waits for the visible window of the name, gives it the keys: its id, or empty.
    QString FocusWindow(const QString& iNamePattern, std::chrono::seconds iLimit = std::chrono::seconds(60))
    {
        std::optional<std::pair<QString, QRect>> window;
        if (!WaitFor([&] { return bool(window = FindWindow(iNamePattern)); }, iLimit))
            return {};
        OnDisplay(u"xdotool"_s, {u"windowfocus"_s, u"--sync"_s, window->first});
        QThread::msleep(300);
        return window->first;
    }

    void Type(const QString& iText) { OnDisplay(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"80"_s, iText}); }

    // The configuration window once shown, with the keys in its tree.
    std::optional<std::pair<QString, QRect>> WaitForConfigWindow()
    {
        std::optional<std::pair<QString, QRect>> window;
        WaitFor([&] { return bool(window = FindWindow(u"^Sendalon .*Configuration$"_s)); }, std::chrono::seconds(120));
        if (window) {
            OnDisplay(u"xdotool"_s, {u"windowfocus"_s, u"--sync"_s, window->first});
            // A click on the tree's first node ("Welcome", selected already) gives the tree the keys.
            OnDisplay(u"xdotool"_s, {u"mousemove"_s, QString::number(window->second.left() + 40),
                                     QString::number(window->second.top() + 10), u"click"_s, u"1"_s});
            QThread::msleep(500);
        }
        return window;
    }

    QTemporaryDir fDir;
    QString fDisplayName;
    QProcess fDisplay;
    QProcess fStudio;
    QProcess fProgram;
};

TEST_F(ConfigProgramEndToEndTest, ThreePlaylistsSetWithTheKeysAreSavedAndTheProgramEnds)
{
    const QString root = fDir.filePath(u"root"_s);
    const std::optional<std::pair<QString, QRect>> window = StartProgram(root);
    ASSERT_TRUE(window) << "the configuration window did not show: " << fProgram.errorString().toStdString()
                        << KeepFailureScreen();

    // The tree has the focus on "Welcome": down to "Playlists", over to its count, 3 typed.
    Keys({u"Down"_s, u"Tab"_s, u"ctrl+a"_s, u"3"_s});
    // Back to the tree, down to the first playlist and its first player.
    Keys({u"shift+Tab"_s, u"Down"_s, u"Down"_s});
    const QString shot = QCoreApplication::applicationDirPath() + u"/test_gui_config_program_e2e.png"_s;
    EXPECT_TRUE(Screenshot(shot, window->second)) << shot.toStdString();
    Keys({u"ctrl+s"_s});

    ASSERT_TRUE(fProgram.waitForFinished(60000)) << "the program did not close on Save" << KeepFailureScreen();
    EXPECT_EQ(fProgram.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(fProgram.exitCode(), 0);

    // QSettings reads the keys of the section "General" at its top level.
    QSettings main(root + u"/config/Sendalon.ini"_s, QSettings::IniFormat);
    EXPECT_EQ(main.value(u"PlaylistCount"_s).toString(), u"3"_s);
    const QStringList sections = main.childGroups();
    for (const QString& section : {u"Playlist0"_s, u"Playlist1"_s, u"Playlist2"_s, u"Player0_0"_s, u"Player0_1"_s,
                                   u"Player1_0"_s, u"Player1_1"_s, u"Player2_0"_s, u"Player2_1"_s})
        EXPECT_TRUE(sections.contains(section)) << section.toStdString() << " in " << sections.join(u' ').toStdString();
    EXPECT_FALSE(sections.contains(u"Playlist3"_s));
    EXPECT_FALSE(sections.contains(u"Player0_2"_s));
    EXPECT_EQ(main.value(u"Playlist2/PlayerCount"_s).toString(), u"2"_s);
    EXPECT_EQ(main.value(u"Player2_1/Name"_s).toString(), u"B"_s);
}

// A service manager's stop (SIGTERM) closes the program at once, with status 0 and without its
// "Discard all changes" question, which nobody may be there to answer; the edits are not saved.
TEST_F(ConfigProgramEndToEndTest, AStopSignalClosesItWithoutSavingItsEdits)
{
    const QString root = fDir.filePath(u"root"_s);
    const std::optional<std::pair<QString, QRect>> window = StartProgram(root);
    ASSERT_TRUE(window) << "the configuration window did not show: " << fProgram.errorString().toStdString()
                        << KeepFailureScreen();
    // An edit that is not saved: three playlists typed on the "Playlists" sheet.
    Keys({u"Down"_s, u"Tab"_s, u"ctrl+a"_s, u"3"_s});
    fProgram.terminate();
    ASSERT_TRUE(fProgram.waitForFinished(30000)) << "the program did not end on SIGTERM" << KeepFailureScreen();
    EXPECT_EQ(fProgram.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(fProgram.exitCode(), 0);
    QSettings main(root + u"/config/Sendalon.ini"_s, QSettings::IniFormat);
    EXPECT_NE(main.value(u"PlaylistCount"_s).toString(), u"3"_s) << "the edit was not to be saved";
    QFile log(fDir.filePath(u"program.log"_s));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("SIGTERM received")) << "the program says why it ends";
}


// The same stop while the program asks "Discard all changes and close?" (its Cancel button
// clicked): the question is cancelled and the program ends, instead of waiting for an answer that
// nobody may be there to give.
TEST_F(ConfigProgramEndToEndTest, AStopSignalEndsItWhileItsQuestionIsOpen)
{
    const QString root = fDir.filePath(u"root"_s);
    const std::optional<std::pair<QString, QRect>> window = StartProgram(root);
    ASSERT_TRUE(window) << "the configuration window did not show: " << fProgram.errorString().toStdString()
                        << KeepFailureScreen();
    Keys({u"Down"_s, u"Tab"_s, u"ctrl+a"_s, u"3"_s});
    // Cancel is the last button of the bottom row, at the window's lower right.
    const QRect area = window->second;
    OnDisplay(u"xdotool"_s, {u"mousemove"_s, QString::number(area.right() - 45), QString::number(area.bottom() - 20),
                             u"click"_s, u"1"_s});
    std::optional<std::pair<QString, QRect>> question;
    ASSERT_TRUE(WaitFor([&] { return bool(question = FindWindow(u"^Confirmation$"_s)); }, std::chrono::seconds(60)))
        << "Cancel did not ask" << KeepFailureScreen();
    const QString shot = QCoreApplication::applicationDirPath() + u"/test_gui_config_program_e2e_question.png"_s;
    EXPECT_TRUE(Screenshot(shot, QRect(0, 0, kScreenWidth, kScreenHeight))) << shot.toStdString();
    fProgram.terminate();
    ASSERT_TRUE(fProgram.waitForFinished(30000)) << "the program waited for the question's answer" << KeepFailureScreen();
    EXPECT_EQ(fProgram.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(fProgram.exitCode(), 0);
    QSettings main(root + u"/config/Sendalon.ini"_s, QSettings::IniFormat);
    EXPECT_NE(main.value(u"PlaylistCount"_s).toString(), u"3"_s) << "the edit was not to be saved";
}


// Started while the studio of the same root folder runs, the program first asks whether to go on:
// No (the default, Return) ends it with nothing shown or written; Yes opens the window; a stop
// by a signal while it asks ends it as No does (before, it waited for the answer).
TEST_F(ConfigProgramEndToEndTest, WithTheStudioRunningItAsksFirst)
{
    // The answers: No, Yes, and none (a stop by a signal while the question is open ends it).
    for (const int answer : {0, 1, 2}) {
        const bool yes = answer == 1;
        SCOPED_TRACE(answer == 0 ? "No" : yes ? "Yes" : "stopped while asked");
        QDir(fDir.filePath(u"root"_s)).removeRecursively();
        const QString root = fDir.filePath(u"root"_s);
        ASSERT_TRUE(Launch(fStudio, root, {}, u"studio.log"_s));
        ASSERT_FALSE(FocusWindow(u"^Sendalon [0-9.]+ - "_s, std::chrono::seconds(120)).isEmpty())
            << "the studio did not show" << KeepFailureScreen();
        ASSERT_TRUE(Launch(fProgram, root, {u"-mode"_s, u"config"_s}, u"program.log"_s));
        ASSERT_FALSE(FocusWindow(u"^Confirmation$"_s).isEmpty()) << "it did not ask" << KeepFailureScreen();
        if (answer == 2)
            fProgram.terminate();
        else
            Keys({yes ? u"alt+y"_s : u"Return"_s});
        if (yes) {
            EXPECT_TRUE(WaitForConfigWindow()) << "Yes did not open the window" << KeepFailureScreen();
            fProgram.terminate();
        }
        // No ends the program by itself.
        ASSERT_TRUE(fProgram.waitForFinished(30000)) << KeepFailureScreen();
        EXPECT_EQ(fProgram.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(fProgram.exitCode(), 0);
        fStudio.terminate();
        ASSERT_TRUE(fStudio.waitForFinished(60000));
    }
}

// With a password on the configuration task, the program asks for it until the right one comes
// (a wrong one is told, "Access denied.", and asked again) and then opens its window; Escape at
// the sign-in, or a stop by a signal while it asks, ends it with nothing shown.
TEST_F(ConfigProgramEndToEndTest, ItAsksForThePasswordUntilTheRightOneComes)
{
    // Signed in, cancelled with Escape, and stopped by a signal while asked.
    for (const int way : {0, 1, 2}) {
        const bool cancel = way == 1;
        SCOPED_TRACE(way == 0 ? "signed in" : cancel ? "cancelled" : "stopped while asked");
        QDir(fDir.filePath(u"root"_s)).removeRecursively();
        const QString root = fDir.filePath(u"root"_s);
        ASSERT_TRUE(QDir().mkpath(root + u"/config"_s));
        QFile passwords(root + u"/config/passwords.ini"_s);
        ASSERT_TRUE(passwords.open(QIODevice::WriteOnly));
        passwords.write("[UserTaskLevels]\nConfig=Admin\n[LocalPasswords]\nAdmin=secret\n");
        passwords.close();
        ASSERT_TRUE(Launch(fProgram, root, {u"-mode"_s, u"config"_s}, u"program.log"_s));
        ASSERT_FALSE(FocusWindow(u"^Sign In$"_s, std::chrono::seconds(120)).isEmpty())
            << "it did not ask to sign in" << KeepFailureScreen();
        if (way == 2) {
            fProgram.terminate();
        } else if (cancel) {
            Keys({u"Escape"_s});
        } else {
            // No login name: the local password. The wrong one first.
            Keys({u"Tab"_s});
            Type(u"guess"_s);
            Keys({u"Return"_s});
            ASSERT_FALSE(FocusWindow(u"^Error$"_s).isEmpty()) << "a wrong password was not told" << KeepFailureScreen();
            const QString shot = QCoreApplication::applicationDirPath() + u"/test_gui_config_program_e2e_signin.png"_s;
            EXPECT_TRUE(Screenshot(shot, QRect(0, 0, kScreenWidth, kScreenHeight))) << shot.toStdString();
            Keys({u"Return"_s});
            ASSERT_FALSE(FocusWindow(u"^Sign In$"_s).isEmpty()) << "it did not ask again" << KeepFailureScreen();
            Keys({u"Tab"_s});
            Type(u"secret"_s);
            Keys({u"Return"_s});
            EXPECT_TRUE(WaitForConfigWindow()) << "the right password did not open the window" << KeepFailureScreen();
            fProgram.terminate();
        }
        ASSERT_TRUE(fProgram.waitForFinished(30000)) << KeepFailureScreen();
        EXPECT_EQ(fProgram.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(fProgram.exitCode(), 0);
    }
}

}  // namespace
