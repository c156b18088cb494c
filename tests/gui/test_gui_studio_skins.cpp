// The look of the real studio program as the station starts it: shown on a virtual X display
// (Xvfb) and driven through its TCP remote like an automation system would, "DARKMODE ON/OFF"
// turns the whole window dark and light again, "SKIN RELOAD" takes an edited skin file, a site's
// icon in the images folder beside the program replaces the built-in one, and the "DarkMode"
// preference holds from the first paint. What the window shows is read from screenshots (ffmpeg's
// X11 grab); they are kept next to the binary as test_gui_studio_skins_<mode>_<size>.png, and
// tests/gui/reference/studio_<mode>_<size>.png are ones that were looked at (the clock differs
// from run to run, so they are not compared).
//
// Also here: every item type has an icon of its own that shows (not the blank tile of a type the
// collection does not know).
#include "../netsync_guard.h"
#include "../virtual_display.h"
#include "../net_test_support.h"
#include "../playout/playout_test_wav.h"

#include "classes/enums/enum_conv.h"
#include "classes/enums/enum_types.h"
#include "gui/icons/svg_cache.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRect>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QImage>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// ---------------------------------------------------------------------------------------------
// Item-type icons

// How many pixels of an image have each colour (opaque ones only).
QHash<QRgb, int> ColourCounts(const QImage& iImage)
{
    QHash<QRgb, int> counts;
    const QImage image = iImage.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                ++counts[image.pixel(x, y) | 0xFF000000u];
    return counts;
}

TEST(ItemTypeIcons, EveryItemTypeHasAVisibleIconOfItsOwn)
{
    TSVGCache cache;
    QHash<QByteArray, QString> seen;
    for (int t = 0; t < EnumValueCount<TPlaylistItemType>; ++t) {
        const QString key = TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(t)).toLower();
        SCOPED_TRACE(key.toStdString());
        ASSERT_TRUE(cache.Contains(u"itemtype"_s, key)) << "the grid would draw the blank tile";
        const QImage& image = cache.GetSVG(u"itemtype"_s, key, false, 24);
        // A tile with a sign on it: two colours of substance, not one flat square.
        QList<int> counts = ColourCounts(image).values();
        std::sort(counts.begin(), counts.end(), std::greater<>());
        ASSERT_GE(counts.size(), 2);
        EXPECT_GT(counts[0], 100) << "no tile";
        EXPECT_GT(counts[1], 12) << "no sign on the tile";
        // No two types look alike.
        const QByteArray pixels(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
        EXPECT_FALSE(seen.contains(pixels)) << "drawn as " << seen.value(pixels).toStdString();
        seen.insert(pixels, key);
    }
}

// ---------------------------------------------------------------------------------------------
// The running studio

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
// The colour the site's icon and the edited skin paint with: found nowhere else on the window.
constexpr QRgb kSiteIconColour = 0xFFFF00FF;
constexpr QRgb kReloadedBackground = 0xFF00C0C0;
// The built-in "(not set)" tile.
constexpr QRgb kBuiltInUnknownTile = 0xFF4A6378;

bool WaitFor(const std::function<bool()>& iDone, std::chrono::seconds iLimit)
{
    QElapsedTimer timer;
    timer.start();
    while (!iDone()) {
        if (timer.elapsed() > std::chrono::milliseconds(iLimit).count())
            return false;
        QThread::msleep(250);
    }
    return true;
}

QString Tool(const QString& iName) { return QStandardPaths::findExecutable(iName); }

// The median brightness (0 to 255) of a strip of the image: a light window is well above the
// middle, a dark one well below, whatever it shows in detail.
int MedianLightness(const QImage& iImage, const QRect& iArea)
{
    std::vector<int> values;
    const QRect area = iArea.intersected(iImage.rect());
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            values.push_back(qGray(iImage.pixel(x, y)));
    if (values.empty())
        return -1;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

int CountColour(const QImage& iImage, QRgb iColour)
{
    int count = 0;
    for (int y = 0; y < iImage.height(); ++y)
        for (int x = 0; x < iImage.width(); ++x)
            count += (iImage.pixel(x, y) | 0xFF000000u) == iColour;
    return count;
}

class StudioLookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const QString& tool : {u"Xvfb"_s, u"xdotool"_s, u"ffmpeg"_s})
            if (Tool(tool).isEmpty()) {
                if (qgetenv("CI") == "true")
                    FAIL() << tool.toStdString() << " is not installed (scripts/deps/gui.txt)";
                GTEST_SKIP() << tool.toStdString() << " is not installed (scripts/deps/gui.txt)";
            }
        ASSERT_TRUE(fDir.isValid());
        // The program in a folder of its own, so the site's images folder beside it belongs to
        // this test alone.
        fProgram = fDir.filePath(u"bin/sendalon"_s);
        ASSERT_TRUE(QDir().mkpath(fDir.filePath(u"bin"_s)));
        ASSERT_TRUE(QFile::copy(QStringLiteral(SENDALON_PROGRAM), fProgram));
        ASSERT_TRUE(QFile::setPermissions(fProgram, QFile::permissions(QStringLiteral(SENDALON_PROGRAM))));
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
    }

    void StartDisplay()
    {
        QString error;
        fDisplayName = StartVirtualDisplay(fDisplay, Tool(u"Xvfb"_s), kScreenWidth, kScreenHeight, error);
        ASSERT_FALSE(fDisplayName.isEmpty()) << error.toStdString();
    }

    // A command on the virtual display; its output, trimmed.
    QString OnDisplay(const QString& iTool, const QStringList& iArguments, int* oStatus = nullptr)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, fDisplayName);
        process.setProcessEnvironment(environment);
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(Tool(iTool), iArguments);
        const bool ended = process.waitForStarted(30000) && process.waitForFinished(30000);
        if (!ended) {
            process.kill();
            process.waitForFinished(5000);
        }
        if (oStatus)
            *oStatus = ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    void WriteFile(const QString& iPath, const QByteArray& iBytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(iPath).path()));
        QFile file(iPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << iPath.toStdString();
        ASSERT_EQ(file.write(iBytes), iBytes.size());
    }

    // A root folder with one playlist of two players that starts with an imported file (its
    // item type is "(not set)"), and a TCP remote on a free loopback port. The stored item names
    // its title: loading a playlist file reads the items as they were stored (an absent title
    // stays empty) and does not import the files' tags again.
    QString MakeRoot(const QString& iName, const QByteArray& iPreferences = {})
    {
        const QString root = fDir.filePath(iName);
        const QString tone = fDir.filePath(u"media/Morning Tone.wav"_s);
        if (!QFileInfo::exists(tone))
            WriteFile(tone, playouttest::ToneWav(20.0, 1000.0, 0.25));
        fPort = FreeLoopbackPort();
        WriteFile(root + u"/config/Sendalon.ini"_s, "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n");
        // Network sync stays off the machine's network.
        WriteFile(root + u"/config/NetworkSync.ini"_s, netsynctest::kUDPOffConfig);
        WriteFile(root + u"/config/remote.ini"_s,
                  u"[Remote0]\nType=TCPServer\nPort=%1\nBindIP=127.0.0.1\n"_s.arg(fPort).toUtf8());
        WriteFile(root + u"/config/default0.qvp"_s,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Playlist>\n<PlaylistItem Class=\"File\"><Filename>"
                      + tone.toHtmlEscaped().toUtf8()
                      + "</Filename><Title>Morning Tone</Title></PlaylistItem>\n</Playlist>\n");
        if (!iPreferences.isEmpty())
            WriteFile(root + u"/config/preferences.ini"_s, iPreferences);
        return root;
    }

    // Starts the studio on iRoot and waits for its main window, which is then moved to the top
    // left corner at the given size (no window manager places it).
    void StartStudio(const QString& iRoot)
    {
        fRoot = iRoot;
        PrepareStudio(fStudio, u"studio.log"_s);
        fStudio.start(fProgram, {u"-rootfolder"_s, iRoot});
        ASSERT_TRUE(fStudio.waitForStarted(30000)) << fStudio.errorString().toStdString();
        ASSERT_TRUE(WaitFor([&] { return !(fWindowID = FindWindow()).isEmpty(); }, std::chrono::seconds(120)))
            << "the main window did not show" << StudioOutput();
        ASSERT_FALSE(netsynctest::ProcessHoldsUDPPort(fStudio.processId())) << "network sync listens though off";
    }

    // A studio process on the virtual display, with a home of the test's own, writing to iLog.
    void PrepareStudio(QProcess& ioStudio, const QString& iLog)
    {
        QProcessEnvironment environment = StudioEnvironment(fDisplayName, QDir(fDir.path()));
        environment.insert(u"XDG_RUNTIME_DIR"_s, fDir.filePath(u"runtime"_s));
        ASSERT_TRUE(QDir().mkpath(fDir.filePath(u"home"_s)));
        ASSERT_TRUE(QDir().mkpath(fDir.filePath(u"runtime"_s)));
        QFile::setPermissions(fDir.filePath(u"runtime"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ioStudio.setProcessEnvironment(environment);
        ioStudio.setStandardOutputFile(fDir.filePath(iLog));
        ioStudio.setProcessChannelMode(QProcess::MergedChannels);
    }

    QString FindWindow()
    {
        const QStringList ids = OnDisplay(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Sendalon"_s})
                                    .split(u'\n', Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            const QString shell = OnDisplay(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, id});
            const QRegularExpressionMatch width = QRegularExpression(u"^WIDTH=(\\d+)$"_s, QRegularExpression::MultilineOption).match(shell);
            if (width.hasMatch() && width.captured(1).toInt() > 300)
                return id;
        }
        return {};
    }

    void PlaceWindow(const QSize& iSize)
    {
        OnDisplay(u"xdotool"_s, {u"windowmove"_s, fWindowID, u"0"_s, u"0"_s});
        OnDisplay(u"xdotool"_s, {u"windowsize"_s, fWindowID, QString::number(iSize.width()), QString::number(iSize.height())});
        fSize = iSize;
    }

    // The window as it is shown now; a null image when the grab failed.
    QImage Grab()
    {
        const QString file = fDir.filePath(u"grab.png"_s);
        QFile::remove(file);
        int status = -1;
        OnDisplay(u"ffmpeg"_s,
                  {u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s, u"x11grab"_s, u"-video_size"_s,
                   u"%1x%2"_s.arg(fSize.width()).arg(fSize.height()), u"-i"_s, fDisplayName + u"+0,0"_s,
                   u"-frames:v"_s, u"1"_s, file},
                  &status);
        QImage image(file);
        return status == 0 ? image.convertToFormat(QImage::Format_RGB32) : QImage();
    }

    // Grabs until iWanted holds for a grab (which is returned) or the limit passes (a null image).
    QImage GrabUntil(const std::function<bool(const QImage&)>& iWanted, std::chrono::seconds iLimit = std::chrono::seconds(90))
    {
        QImage shown;
        const bool reached = WaitFor(
            [&] {
                shown = Grab();
                return !shown.isNull() && iWanted(shown);
            },
            iLimit);
        if (!reached)
            Keep(shown, u"failed"_s);
        return reached ? shown : QImage();
    }

    void Keep(const QImage& iImage, const QString& iName)
    {
        if (!iImage.isNull())
            iImage.save(QCoreApplication::applicationDirPath() + u"/test_gui_studio_skins_%1.png"_s.arg(iName));
    }

    // One command line to the studio's TCP remote; false when it could not be delivered.
    bool Send(const QByteArray& iCommand)
    {
        QTcpSocket socket;
        socket.connectToHost(u"127.0.0.1"_s, quint16(fPort));
        if (!socket.waitForConnected(10000))
            return false;
        socket.write(iCommand + "\r\n");
        const bool written = socket.waitForBytesWritten(10000);
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(5000);
        return written;
    }

    // Waits until the remote takes connections (it starts with the playout, after the window).
    bool RemoteListens()
    {
        return WaitFor(
            [&] {
                QTcpSocket socket;
                socket.connectToHost(u"127.0.0.1"_s, quint16(fPort));
                return socket.waitForConnected(2000);
            },
            std::chrono::seconds(60));
    }

    std::string StudioOutput(const QString& iLog = u"studio.log"_s)
    {
        QFile log(fDir.filePath(iLog));
        QString text;
        if (log.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(log.readAll().right(3000));
        return (u"; the studio wrote:\n"_s + text).toStdString();
    }

    // The brightness of the window below its toolbar and of the toolbar alone, where only the
    // application palette paints.
    int WindowLightness(const QImage& iImage) const { return MedianLightness(iImage, iImage.rect()); }
    int ToolbarLightness(const QImage& iImage) const { return MedianLightness(iImage, QRect(0, 0, iImage.width(), 26)); }

    QTemporaryDir fDir;
    QString fProgram;
    QString fDisplayName;
    QString fRoot;
    QString fWindowID;
    QSize fSize;
    int fPort = 0;
    QProcess fDisplay;
    QProcess fStudio;
};

// Light and dark are told apart by the median brightness; the margins are wide, any look that
// deserves the name passes.
bool IsLight(int iLightness) { return iLightness > 170; }
bool IsDark(int iLightness) { return iLightness >= 0 && iLightness < 100; }

TEST_F(StudioLookTest, DarkModeAndSkinReloadFromTheRemoteAndTheSitesIconsReachTheRunningStudio)
{
    // The site's own "(not set)" icon: a flat square of a colour nothing else on the window has.
    WriteFile(fDir.filePath(u"bin/images/itemtype/unknown.svg"_s),
              "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 4 4'><rect width='4' height='4' fill='#FF00FF'/></svg>");
    StartStudio(MakeRoot(u"root"_s));
    PlaceWindow(QSize(1280, 720));
    ASSERT_TRUE(RemoteListens()) << StudioOutput();

    // Light at the start, the imported file's row with the site's icon.
    QImage light = GrabUntil([&](const QImage& i) { return CountColour(i, kSiteIconColour) > 100; });
    ASSERT_FALSE(light.isNull()) << "the site's icon did not show" << StudioOutput();
    Keep(light, u"light_1280x720"_s);
    EXPECT_EQ(CountColour(light, kBuiltInUnknownTile), 0) << "the built-in icon still shows";
    EXPECT_TRUE(IsLight(WindowLightness(light))) << WindowLightness(light);
    EXPECT_TRUE(IsLight(ToolbarLightness(light))) << ToolbarLightness(light);

    // "DARKMODE ON": the whole window, toolbar included, turns dark.
    ASSERT_TRUE(Send("DARKMODE ON"));
    QImage dark = GrabUntil([&](const QImage& i) { return IsDark(WindowLightness(i)) && IsDark(ToolbarLightness(i)); });
    ASSERT_FALSE(dark.isNull()) << "the window did not turn dark" << StudioOutput();
    EXPECT_GT(CountColour(dark, kSiteIconColour), 100);
    Keep(dark, u"dark_1280x720"_s);

    PlaceWindow(QSize(1920, 1080));
    dark = GrabUntil([&](const QImage& i) { return IsDark(WindowLightness(i)) && i.width() == 1920; });
    ASSERT_FALSE(dark.isNull());
    Keep(dark, u"dark_1920x1080"_s);

    // "DARKMODE OFF" brings the light look back; "DARKMODE ON/OFF" toggles.
    ASSERT_TRUE(Send("DARKMODE OFF"));
    light = GrabUntil([&](const QImage& i) { return IsLight(WindowLightness(i)) && IsLight(ToolbarLightness(i)); });
    ASSERT_FALSE(light.isNull()) << "the window did not turn light again" << StudioOutput();
    Keep(light, u"light_1920x1080"_s);
    ASSERT_TRUE(Send("DARKMODE ON/OFF"));
    EXPECT_FALSE(GrabUntil([&](const QImage& i) { return IsDark(ToolbarLightness(i)); }).isNull());
    ASSERT_TRUE(Send("DARKMODE ON/OFF"));
    EXPECT_FALSE(GrabUntil([&](const QImage& i) { return IsLight(ToolbarLightness(i)); }).isNull());

    // An edited skin takes effect on "SKIN RELOAD", not before.
    WriteFile(fRoot + u"/config/skin.ini"_s, "[Playlist]\nBackgroundColor=#00C0C0\n");
    QThread::sleep(2);
    EXPECT_LT(CountColour(Grab(), kReloadedBackground), 1000) << "taken before the command";
    ASSERT_TRUE(Send("SKIN RELOAD"));
    const QImage reloaded = GrabUntil([&](const QImage& i) { return CountColour(i, kReloadedBackground) > 50000; });
    EXPECT_FALSE(reloaded.isNull()) << "the edited skin did not show" << StudioOutput();
    EXPECT_EQ(fStudio.state(), QProcess::Running) << "the studio ended" << StudioOutput();
}

TEST_F(StudioLookTest, TheDarkModePreferenceHoldsFromTheStartAndTheBuiltInIconsShowWithoutSiteFiles)
{
    StartStudio(MakeRoot(u"root"_s, "[General]\nDarkMode=on\n"));
    PlaceWindow(QSize(1280, 720));
    const QImage dark = GrabUntil([&](const QImage& i) { return CountColour(i, kBuiltInUnknownTile) > 100; });
    ASSERT_FALSE(dark.isNull()) << "the imported file's row has no item-type icon" << StudioOutput();
    Keep(dark, u"preference_dark_1280x720"_s);
    EXPECT_EQ(CountColour(dark, kSiteIconColour), 0);
    EXPECT_TRUE(IsDark(WindowLightness(dark))) << WindowLightness(dark);
    EXPECT_TRUE(IsDark(ToolbarLightness(dark))) << ToolbarLightness(dark);
    EXPECT_EQ(fStudio.state(), QProcess::Running) << "the studio ended" << StudioOutput();
}

// Two studios started at the same moment on one configuration: one runs, the other says why and
// ends with a failure status, whichever of them wins the race.
TEST_F(StudioLookTest, OfTwoStudiosStartedAtOnceOnOneConfigurationOneRunsAndTheOtherSaysWhyAndEnds)
{
    const QString root = MakeRoot(u"root"_s);
    QProcess other;
    struct TEndOther {
        QProcess& Process;
        ~TEndOther()
        {
            if (Process.state() != QProcess::NotRunning) {
                Process.terminate();
                if (!Process.waitForFinished(15000)) {
                    Process.kill();
                    Process.waitForFinished(5000);
                }
            }
        }
    } endOther {other};
    PrepareStudio(fStudio, u"studio.log"_s);
    PrepareStudio(other, u"other.log"_s);
    const QStringList arguments {u"-rootfolder"_s, root};
    fStudio.start(fProgram, arguments);
    other.start(fProgram, arguments);
    ASSERT_TRUE(fStudio.waitForStarted(30000)) << fStudio.errorString().toStdString();
    ASSERT_TRUE(other.waitForStarted(30000)) << other.errorString().toStdString();

    // A process's end is only noticed while it is waited for.
    ASSERT_TRUE(WaitFor(
        [&] {
            fStudio.waitForFinished(100);
            other.waitForFinished(100);
            return fStudio.state() == QProcess::NotRunning || other.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(120)))
        << "both studios run on one configuration" << StudioOutput() << StudioOutput(u"other.log"_s);
    const bool firstEnded = fStudio.state() == QProcess::NotRunning;
    QProcess& ended = firstEnded ? fStudio : other;
    QProcess& running = firstEnded ? other : fStudio;
    const QString endedLog = firstEnded ? u"studio.log"_s : u"other.log"_s;
    const QString runningLog = firstEnded ? u"other.log"_s : u"studio.log"_s;
    ended.waitForFinished(10000);
    EXPECT_EQ(ended.exitStatus(), QProcess::NormalExit) << StudioOutput(endedLog);
    // Either it found the other already listening and handed over (a good end: the studio
    // runs), or it met the other still starting and failed; both say which.
    const QString said = QString::fromStdString(StudioOutput(endedLog));
    const bool handedOver = said.contains(u"already runs on this configuration"_s);
    EXPECT_TRUE(handedOver || said.contains(u"Another start of Sendalon on this configuration is under way"_s))
        << "the start that gave way does not say why" << said.toStdString();
    EXPECT_EQ(ended.exitCode(), handedOver ? 0 : 1) << StudioOutput(endedLog);

    // The other one is the studio: its window shows, and it keeps running.
    EXPECT_TRUE(WaitFor([&] { return !FindWindow().isEmpty(); }, std::chrono::seconds(120)))
        << "the remaining studio shows no window" << StudioOutput(runningLog);
    EXPECT_FALSE(running.waitForFinished(2000)) << "no studio runs" << StudioOutput(runningLog);
    EXPECT_EQ(running.state(), QProcess::Running);
}

}  // namespace
