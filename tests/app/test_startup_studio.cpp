// The real studio program on a virtual display (Xvfb), stopped as a service manager or a
// terminal stops it: SIGTERM or SIGINT ends it in order, with status 0, and its system log says
// why it went; killed outright, it comes back with the list it was playing.
#include "../virtual_display.h"
#include "../platform/audio/test_device_support.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"QT_QPA_PLATFORM"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        environment.insert(u"DISPLAY"_s, fDisplayName);
        environment.insert(u"HOME"_s, fDir.filePath(u"home"_s));
        environment.insert(u"XDG_CONFIG_HOME"_s, fDir.filePath(u"cfg"_s));
        environment.insert(u"XDG_DATA_HOME"_s, fDir.filePath(u"data"_s));
        fStudio.setProcessEnvironment(environment);
        fStudio.setProcessChannelMode(QProcess::MergedChannels);
        fStudio.start(QStringLiteral(SENDALON_EXECUTABLE), {u"-rootfolder"_s, root});
        ASSERT_TRUE(fStudio.waitForStarted(30000)) << fStudio.errorString().toStdString();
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
        for (const QString& name : iNames)
            xml += "<PlaylistItem Class=\"File\"><Filename>" + (media + u"/"_s + name).toHtmlEscaped().toUtf8()
                + "</Filename></PlaylistItem>\n";
        return xml + "</Playlist>\n";
    };
    // What the session plays: the default list it loads at its start.
    ASSERT_TRUE(writeFile(root + u"/config/default0.qvp"_s, playlist({u"one.wav"_s, u"two.wav"_s})));
    const QString copy = root + u"/config/recovery0.qvp"_s;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"QT_QPA_PLATFORM"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    environment.insert(u"DISPLAY"_s, fDisplayName);
    environment.insert(u"HOME"_s, fDir.filePath(u"home"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, fDir.filePath(u"cfg"_s));
    environment.insert(u"XDG_DATA_HOME"_s, fDir.filePath(u"data"_s));
    fStudio.setProcessEnvironment(environment);
    fStudio.setProcessChannelMode(QProcess::MergedChannels);
    const auto start = [&] {
        fStudio.start(QStringLiteral(SENDALON_EXECUTABLE), {u"-rootfolder"_s, root});
        return fStudio.waitForStarted(30000);
    };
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
    // Had the window loaded the default list over it, the copy would follow within seconds. The
    // copy may be written again for the recovered list itself, whose items get new IDs when they
    // are loaded: what it lists, in order and with their states, is what must stay.
    const auto listed = [](const QByteArray& iCopy) {
        static const QRegularExpression entry(u"State=\"([^\"]*)\"[^<]*<Filename>([^<]*)</Filename>"_s);
        QStringList items;
        for (auto it = entry.globalMatch(QString::fromUtf8(iCopy)); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            items << match.captured(2) + u" "_s + match.captured(1);
        }
        return items;
    };
    ASSERT_EQ(listed(leftBehind).size(), 2) << leftBehind.toStdString();
    WaitFor([&] { return listed(readCopy()) != listed(leftBehind); }, 10);
    EXPECT_EQ(listed(readCopy()), listed(leftBehind)) << readCopy().toStdString();

    // An orderly stop leaves nothing to recover.
    ::kill(pid_t(fStudio.processId()), SIGTERM);
    ASSERT_TRUE(fStudio.waitForFinished(120000)) << fStudio.readAll().toStdString();
    EXPECT_EQ(fStudio.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(copy));
}
