// The studio as an operator meets it: the real `sendalon` program on a fresh root folder, shown
// on a virtual X display (Xvfb), driven from outside with mouse clicks and keys (xdotool) like a
// hand on the desk: Open, "Open Playlist...", the file typed into the file dialog, AUTO, Play.
// The station output is a PulseAudio null sink of the test services; the sink's monitor must
// carry the played file's tone. A screenshot of the main window (ffmpeg's X11 grab) is kept as
// test_gui_studio_e2e.png next to the binary; tests/gui/reference/studio_e2e_playing.png is one
// that was looked at (the clock and times differ from run to run, so it is not compared).
//
// Where the clicks go is the automatic layout at the studio's first size on a display without a
// window manager; when a step does not take, the test says which and keeps a screenshot of what
// the display showed (test_gui_studio_e2e_failed.png).
#include "../netsync_guard.h"
#include "../virtual_display.h"
#include "../audio/audio_test_pulse.h"
#include "../playout/playout_test_wav.h"
#include "../platform/audio/test_device_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPoint>
#include <QtCore/QProcess>
#include <QtCore/QRect>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kRate = 48000;
constexpr double kFrequency = 1000.0;
constexpr int kAttempts = 4;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// Places on the main window, from its top-left corner: the toolbar's Open button, the first
// entry of its menu, and the control bar's AUTO and Play (Play appears once AUTO is on).
constexpr QPoint kOpenButton {72, 14};
constexpr QPoint kOpenPlaylistEntry {120, 35};
constexpr QPoint kAutoButton {153, 50};
constexpr QPoint kPlayButton {281, 50};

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

// A tool the test drives, found on the PATH; empty when it is not installed.
QString Tool(const QString& iName) { return QStandardPaths::findExecutable(iName); }

class StudioEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SENDALON_REQUIRE_SERVICE("SENDALON_TEST_PULSE_SERVER", fServer);
        for (const QString& tool : {u"Xvfb"_s, u"xdotool"_s, u"ffmpeg"_s})
            if (Tool(tool).isEmpty()) {
                if (sendalon::audio::devtest::InCi())
                    FAIL() << tool.toStdString() << " is not installed (scripts/deps/gui.txt)";
                GTEST_SKIP() << tool.toStdString() << " is not installed (scripts/deps/gui.txt)";
            }
        ASSERT_TRUE(fDir.isValid());
        fSink = u"sendalon_studio_%1"_s.arg(QCoreApplication::applicationPid());
        const QString module = audiotest::Pactl(
            fServer, {u"load-module"_s, u"module-null-sink"_s, u"sink_name="_s + fSink, u"rate=48000"_s, u"channels=2"_s,
                      u"sink_properties=device.description="_s + fSink});
        ASSERT_FALSE(module.isEmpty());
        fModule = module;
        StartDisplay();
    }

    void TearDown() override
    {
        for (QProcess* process : {&fStudio, &fDisplay})
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(15000)) {
                    process->kill();
                    process->waitForFinished(5000);
                }
            }
        if (!fModule.isEmpty())
            audiotest::Pactl(fServer, {u"unload-module"_s, fModule}, false);
    }

    void StartDisplay()
    {
        QString error;
        fDisplayName = StartVirtualDisplay(fDisplay, Tool(u"Xvfb"_s), kScreenWidth, kScreenHeight, error);
        ASSERT_FALSE(fDisplayName.isEmpty()) << error.toStdString();
    }

    // A command on the virtual display; its output, trimmed. Not through QProcess's own
    // environment: the display is the only thing that differs.
    QString OnDisplay(const QString& iTool, const QStringList& iArguments, int* oStatus = nullptr)
    {
        int status = -1;
        const QByteArray output = audiotest::RunCommand(u"DISPLAY=%1 timeout 30 %2 2>/dev/null"_s.arg(
                                                             fDisplayName, audiotest::ShellArguments(QStringList {iTool} + iArguments)),
                                                         status);
        if (oStatus)
            *oStatus = status;
        return QString::fromUtf8(output).trimmed();
    }

    // The first visible window whose name matches, with its position; none yet: nullopt.
    std::optional<QRect> FindWindow(const QString& iNamePattern, QString* oName = nullptr)
    {
        const QStringList ids = OnDisplay(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, iNamePattern})
                                    .split(u'\n', Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            const QString shell = OnDisplay(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, id});
            const auto value = [&](const char* iKey) {
                const QRegularExpressionMatch match
                    = QRegularExpression(u"^%1=(-?\\d+)$"_s.arg(QLatin1String(iKey)), QRegularExpression::MultilineOption).match(shell);
                return match.hasMatch() ? match.captured(1).toInt() : -1;
            };
            const QRect rect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
            if (rect.width() > 100 && rect.height() > 50) {
                if (oName)
                    *oName = OnDisplay(u"xdotool"_s, {u"getwindowname"_s, id});
                return rect;
            }
        }
        return std::nullopt;
    }

    void Click(const QRect& iWindow, const QPoint& iWhere)
    {
        OnDisplay(u"xdotool"_s, {u"mousemove"_s, QString::number(iWindow.left() + iWhere.x()),
                                 QString::number(iWindow.top() + iWhere.y()), u"click"_s, u"1"_s});
    }

    // The area of the display as a PNG; false when the grab failed.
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

    // What the display shows, for the reader of a failure.
    std::string KeepFailureScreen()
    {
        const QString file = QCoreApplication::applicationDirPath() + u"/test_gui_studio_e2e_failed.png"_s;
        Screenshot(file, QRect(0, 0, kScreenWidth, kScreenHeight));
        QFile log(fDir.filePath(u"studio.log"_s));
        QString text;
        if (log.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(log.readAll().right(3000));
        return (u"; the display is in "_s + file + u"; the studio wrote:\n"_s + text).toStdString();
    }

    std::vector<float> RecordMonitor(double iSeconds) { return audiotest::RecordMonitor(fServer, fSink, iSeconds); }

    void WriteFile(const QString& iPath, const QByteArray& iBytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(iPath).path()));
        QFile file(iPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << iPath.toStdString();
        ASSERT_EQ(file.write(iBytes), iBytes.size());
    }

    QTemporaryDir fDir;
    QString fServer;
    QString fSink;
    QString fModule;
    QString fDisplayName;
    QProcess fDisplay;
    QProcess fStudio;
};

TEST_F(StudioEndToEndTest, APlaylistOpenedInTheWindowPlaysOnAutomationToTheStationOutput)
{
    // A fresh root folder: one playlist with two players, the station's output on the sink.
    const QString root = fDir.filePath(u"root"_s);
    WriteFile(root + u"/config/Sendalon.ini"_s, "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n");
    WriteFile(root + u"/config/devices.ini"_s, (u"[Playback]\nDefault=WASAPI:"_s + fSink + u"\n"_s).toUtf8());
    // Network sync stays off the machine's network.
    WriteFile(root + u"/config/NetworkSync.ini"_s, netsynctest::kUDPOffConfig);
    const QString media = fDir.filePath(u"media"_s);
    QStringList files;
    for (int i = 1; i <= 2; ++i) {
        files << media + u"/Tone %1.wav"_s.arg(i);
        WriteFile(files.last(), playouttest::ToneWav(30.0, kFrequency, sendalon::audio::devtest::kToneAmplitude));
    }
    const QString list = media + u"/morning.m3u"_s;
    WriteFile(list, (files.join(u'\n') + u'\n').toUtf8());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"QT_QPA_PLATFORM"_s);
    environment.insert(u"DISPLAY"_s, fDisplayName);
    environment.insert(u"PULSE_SERVER"_s, fServer);
    environment.insert(u"HOME"_s, fDir.filePath(u"home"_s));
    environment.insert(u"XDG_RUNTIME_DIR"_s, fDir.filePath(u"runtime"_s));
    ASSERT_TRUE(QDir().mkpath(fDir.filePath(u"home"_s)));
    ASSERT_TRUE(QDir().mkpath(fDir.filePath(u"runtime"_s)));
    QFile::setPermissions(fDir.filePath(u"runtime"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    fStudio.setProcessEnvironment(environment);
    fStudio.setStandardOutputFile(fDir.filePath(u"studio.log"_s));
    fStudio.setProcessChannelMode(QProcess::MergedChannels);
    fStudio.start(QStringLiteral(SENDALON_PROGRAM), {u"-rootfolder"_s, root});
    ASSERT_TRUE(fStudio.waitForStarted(30000)) << fStudio.errorString().toStdString();

    std::optional<QRect> window;
    QString caption;
    ASSERT_TRUE(WaitFor([&] { return bool(window = FindWindow(u"^Sendalon [0-9]"_s, &caption)); }, std::chrono::seconds(120)))
        << "the main window did not show" << KeepFailureScreen();
    EXPECT_TRUE(caption.contains(u"(Untitled)"_s)) << caption.toStdString();
    EXPECT_FALSE(netsynctest::ProcessHoldsUDPPort(fStudio.processId())) << "network sync listens though off";

    // Open, then the menu's "Open Playlist...": the file dialog takes the typed file name.
    Click(*window, kOpenButton);
    QThread::msleep(300);
    Click(*window, kOpenPlaylistEntry);
    ASSERT_TRUE(WaitFor([&] { return bool(FindWindow(u"^Open Playlist$"_s)); }, std::chrono::seconds(60)))
        << "Open did not bring up the file dialog" << KeepFailureScreen();
    OnDisplay(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"10"_s, list});
    OnDisplay(u"xdotool"_s, {u"key"_s, u"Return"_s});
    // The caption names the playlist once it is loaded.
    ASSERT_TRUE(WaitFor(
        [&] { return FindWindow(u"^Sendalon [0-9]"_s, &caption) && caption.contains(u"morning"_s); }, std::chrono::seconds(120)))
        << "the playlist did not load: " << caption.toStdString() << KeepFailureScreen();

    // AUTO, then Play: automation starts the first file.
    Click(*window, kAutoButton);
    QThread::msleep(500);
    Click(*window, kPlayButton);
    bool heard = false;
    for (int attempt = 1; attempt <= kAttempts && !heard; ++attempt) {
        SCOPED_TRACE(testing::Message() << "attempt " << attempt);
        // The first takes wait for the start: a silent recording is another try, not a failure.
        heard = audiotest::ExpectTone(RecordMonitor(2.0), kRate, kFrequency, attempt == kAttempts);
    }
    if (HasFailure())
        ADD_FAILURE() << "the tone did not arrive as played" << KeepFailureScreen();

    const QString shot = QCoreApplication::applicationDirPath() + u"/test_gui_studio_e2e.png"_s;
    EXPECT_TRUE(Screenshot(shot, *window)) << shot.toStdString();
    EXPECT_EQ(fStudio.state(), QProcess::Running) << "the studio ended while playing";
}

}  // namespace
