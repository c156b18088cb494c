// The real studio program on a virtual display (Xvfb), stopped as a service manager or a
// terminal stops it: SIGTERM or SIGINT ends it in order, with status 0, and its system log says
// why it went; killed outright, it comes back with the list it was playing; a command it does not
// know, sent over its TCP remote, is in its system log.
#include "../net_test_support.h"
#include "../netsync_guard.h"
#include "../virtual_display.h"
#include "../platform/audio/test_device_support.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

bool WaitFor(const std::function<bool()>& iDone, int iSeconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!iDone()) {
        if (timer.elapsed() > iSeconds * 1000)
            return false;
        QThread::msleep(200);
    }
    return true;
}

class StudioSignalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
        if (xvfb.isEmpty()) {
            if (sendalon::audio::devtest::InCi())
                FAIL() << "Xvfb is not installed (scripts/deps/gui.txt)";
            GTEST_SKIP() << "Xvfb is not installed (scripts/deps/gui.txt)";
        }
        ASSERT_TRUE(fDir.isValid());
        QString error;
        fDisplayName = StartVirtualDisplay(fDisplay, xvfb, 1280, 800, error);
        ASSERT_FALSE(fDisplayName.isEmpty()) << error.toStdString();
    }
    void TearDown() override
    {
        for (QProcess* process : {&fStudio, &fDisplay})
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
    }

    // The day's system log files of iRoot, read together.
    static QString LogText(const QString& iRoot)
    {
        QString text;
        for (const QFileInfo& info : QDir(iRoot + u"/Log"_s).entryInfoList({u"*.log"_s}, QDir::Files)) {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    // The day's system log entries of iRoot as "Level: Message".
    static QStringList LogEntries(const QString& iRoot)
    {
        QStringList entries;
        for (const QString& line : LogText(iRoot).split(u"\r\n"_s, Qt::SkipEmptyParts)) {
            const QJsonObject entry = QJsonDocument::fromJson(line.toUtf8()).object();
            entries << entry.value(u"Level"_s).toString() + u": "_s + entry.value(u"Message"_s).toString();
        }
        return entries;
    }

    // Starts the studio on iRoot as ./scripts/run does, on the virtual display.
    bool Start(const QString& iRoot)
    {
        // Network sync stays off the machine's network.
        const QString syncConfig = iRoot + u"/config/NetworkSync.ini"_s;
        if (!QFileInfo::exists(syncConfig)) {
            QDir().mkpath(iRoot + u"/config"_s);
            QFile file(syncConfig);
            if (!file.open(QIODevice::WriteOnly) || file.write(netsynctest::kUDPOffConfig) < 0)
                return false;
        }
        fStudio.setProcessEnvironment(StudioEnvironment(fDisplayName, QDir(fDir.path())));
        fStudio.setProcessChannelMode(QProcess::MergedChannels);
        fStudio.start(QStringLiteral(SENDALON_EXECUTABLE), {u"-rootfolder"_s, iRoot});
        return fStudio.waitForStarted(30000);
    }

    QTemporaryDir fDir;
    QProcess fDisplay;
    QProcess fStudio;
    QString fDisplayName;
};

}  // namespace

TEST_F(StudioSignalTest, TermAndIntEndTheStudioInOrderWithStatusZero)
{
    const struct {
        const char* Name;
        int Signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString root = fDir.filePath(QString::fromLatin1(c.Name));
        ASSERT_TRUE(Start(root)) << fStudio.errorString().toStdString();
        // Running: its system log file has the start of the session.
        ASSERT_TRUE(WaitFor([&] { return LogText(root).contains(u"is starting..."_s); }, 120))
            << "no system log file: " << fStudio.readAll().toStdString();
        ::kill(pid_t(fStudio.processId()), c.Signal);
        ASSERT_TRUE(fStudio.waitForFinished(120000)) << "the studio did not end: " << fStudio.readAll().toStdString();
        const QString output = QString::fromLocal8Bit(fStudio.readAll());
        EXPECT_EQ(fStudio.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(fStudio.exitCode(), 0) << output.toStdString();
        const QString log = LogText(root);
        EXPECT_TRUE(log.contains(u"Shutdown requested by %1"_s.arg(QString::fromLatin1(c.Name)))) << log.toStdString();
        // The window's own close ran: the instance shut down as it does when the operator closes it.
        EXPECT_TRUE(log.contains(u"Playout application closing"_s)) << log.toStdString();
    }
}

// A studio that is killed (kill -9: nothing of it runs) comes back with the list it was playing,
// logs the recovery, and keeps that list rather than loading the default one over it.
TEST_F(StudioSignalTest, AKilledStudioComesBackWithItsRunningList)
{
    const QString root = fDir.filePath(u"killed"_s);
    const QString media = fDir.filePath(u"media"_s);
    ASSERT_TRUE(QDir().mkpath(root + u"/config"_s) && QDir().mkpath(media));
    const auto writeFile = [](const QString& iPath, const QByteArray& iData) {
        QFile file(iPath);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(iData) == iData.size();
    };
    const auto playlist = [&](const QStringList& iNames) {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Playlist>\n";
        // The first item has played: a mark the recovered list keeps.
        for (const QString& name : iNames)
            xml += "<PlaylistItem Class=\"File\"" + QByteArray(name == iNames.front() ? " State=\"Played\"" : "")
                + "><Filename>" + (media + u"/"_s + name).toHtmlEscaped().toUtf8() + "</Filename></PlaylistItem>\n";
        return xml + "</Playlist>\n";
    };
    // What the session plays: the default list it loads at its start.
    ASSERT_TRUE(writeFile(root + u"/config/default0.qvp"_s, playlist({u"one.wav"_s, u"two.wav"_s})));
    const QString copy = root + u"/config/recovery0.qvp"_s;

    const auto start = [&] { return Start(root); };
    const auto readCopy = [&] {
        QFile file(copy);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    ASSERT_TRUE(start()) << fStudio.errorString().toStdString();
    ASSERT_TRUE(WaitFor([&] { return readCopy().contains("two.wav"); }, 120))
        << "no recovery copy: " << fStudio.readAll().toStdString();
    ::kill(pid_t(fStudio.processId()), SIGKILL);
    ASSERT_TRUE(fStudio.waitForFinished(60000));
    const QByteArray leftBehind = readCopy();

    // The station's default list is another one now: a start that loaded it would lose the list.
    ASSERT_TRUE(writeFile(root + u"/config/default0.qvp"_s, playlist({u"other.wav"_s})));
    ASSERT_TRUE(start()) << fStudio.errorString().toStdString();
    ASSERT_TRUE(WaitFor([&] { return LogText(root).contains(u"Playlist 1 recovered after an unclean stop: 2 items"_s); }, 120))
        << LogText(root).toStdString() << fStudio.readAll().toStdString();
    ASSERT_TRUE(WaitFor([&] { return LogText(root).contains(u"is starting..."_s); }, 120));
    // The recovered list is the one on disk, items, IDs and marks, so nothing writes it again:
    // had the window loaded the default list over it, or the recovery given its items new IDs or
    // dropped their marks, the copy would follow within seconds.
    const auto listed = [](const QByteArray& iCopy) {
        static const QRegularExpression entry(u"State=\"([^\"]*)\"[^<]*<Filename>([^<]*)</Filename>"_s);
        QStringList items;
        for (auto it = entry.globalMatch(QString::fromUtf8(iCopy)); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            items << QFileInfo(match.captured(2)).fileName() + u" "_s + match.captured(1);
        }
        return items;
    };
    ASSERT_EQ(listed(leftBehind), (QStringList {u"one.wav Played"_s, u"two.wav Normal"_s})) << leftBehind.toStdString();
    WaitFor([&] { return readCopy() != leftBehind; }, 10);
    EXPECT_EQ(readCopy().toStdString(), leftBehind.toStdString());

    // An orderly stop leaves nothing to recover.
    ::kill(pid_t(fStudio.processId()), SIGTERM);
    ASSERT_TRUE(fStudio.waitForFinished(120000)) << fStudio.readAll().toStdString();
    EXPECT_EQ(fStudio.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(copy));
}

// A command the studio does not know, sent over its TCP remote, is a warning in its system log
// that names the remote, once however often it comes; a known command written in lower case is
// told to be written in capitals.
TEST_F(StudioSignalTest, AnUnknownCommandOverTheTcpRemoteIsLoggedOnceWithItsSource)
{
    const QString root = fDir.filePath(u"remote"_s);
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(QDir().mkpath(root + u"/config"_s));
    {
        QFile remotes(root + u"/config/remote.ini"_s);
        ASSERT_TRUE(remotes.open(QIODevice::WriteOnly));
        remotes.write(u"[Remote0]\nType=TCPServer\nPort=%1\nBindIP=127.0.0.1\n"_s.arg(port).toUtf8());
    }
    ASSERT_TRUE(Start(root)) << fStudio.errorString().toStdString();
    ASSERT_TRUE(WaitFor([&] { return LogText(root).contains(u"is starting..."_s); }, 120))
        << "no system log file: " << fStudio.readAll().toStdString();

    // The remote listens once playout runs; the lines of one connection are taken in order, so
    // the warning of the last one says the others were read.
    int socket = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            socket = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(quint16(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
                return true;
            ::close(socket);
            return false;
        },
        120))
        << "the TCP remote does not listen: " << fStudio.readAll().toStdString();
    EXPECT_FALSE(netsynctest::ProcessHoldsUDPPort(fStudio.processId())) << "network sync listens though off";
    const QByteArray lines = "FLY TO THE MOON\r\nautomation 1 on\r\nFLY TO THE MOON\r\nautomation 1 on\r\nLAST LINE\r\n";
    ASSERT_EQ(::write(socket, lines.constData(), std::size_t(lines.size())), lines.size());
    const bool read = WaitFor([&] { return LogEntries(root).join(u'\n').contains(u"Unknown command \"LAST LINE\""_s); }, 120);
    ::close(socket);
    ASSERT_TRUE(read) << LogEntries(root).join(u'\n').toStdString() << fStudio.readAll().toStdString();

    const QString from = u" from remote \""_s;
    const struct {
        QString Command;
        QString Ending;
    } rows[] = {
        {u"FLY TO THE MOON"_s, u"(TCPServer)"_s},
        {u"automation 1 on"_s, u"(TCPServer): commands are written in capitals (\"AUTOMATION 1 ON\")"_s},
    };
    const QStringList entries = LogEntries(root);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Command.toStdString());
        const QStringList about = entries.filter(u"\"%1\""_s.arg(row.Command));
        ASSERT_EQ(about.size(), 1) << entries.join(u'\n').toStdString();
        EXPECT_TRUE(about.front().startsWith(u"Warning: Unknown command \"%1\"%2"_s.arg(row.Command, from)))
            << about.front().toStdString();
        EXPECT_TRUE(about.front().endsWith(row.Ending)) << about.front().toStdString();
    }
    EXPECT_EQ(fStudio.state(), QProcess::Running) << fStudio.readAll().toStdString();
}
