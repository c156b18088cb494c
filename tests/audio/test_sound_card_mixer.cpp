// The sound card's mixer over ALSA's simple mixer, on the test sound server: ALSA's "default"
// control device is pointed (ALSA_CONFIG_PATH, set before anything asks ALSA) at the PulseAudio
// control plugin and a null sink of the test's own, and what the mixer sets is read back from the
// server with pactl, and what pactl sets is read through the mixer.
#include "audio/cardmixer/sound_card_mixer.h"

#include "../classes/test_instance.h"  // WaitUntil

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <cstdlib>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// The same name loads the sink, goes into ALSA's configuration and selects the sink in the pactl
// calls, so mixer and pactl act on one device.
const QString kSink = u"sendalon_mixer_test"_s;

QString Server() { return QString::fromLocal8Bit(qgetenv("SENDALON_TEST_PULSE_SERVER")); }

// Passes the test server with -s on every call, so the user's own sound server is not touched. The
// result is standard output alone; the exit code is not looked at.
QString Pactl(const QStringList& iArguments)
{
    QProcess pactl;
    pactl.start(u"pactl"_s, QStringList{u"-s"_s, Server()} + iArguments);
    // The text returned is neither a number nor "Mute: yes", so callers do not take it for a
    // module index or a muted sink.
    if (!pactl.waitForFinished(30000))
        return u"<pactl did not finish>"_s;
    return QString::fromLocal8Bit(pactl.readAllStandardOutput()).trimmed();
}

// The server's raw volumes of the sink, left and right ("front-left: 1000 / 2% / ...").
std::pair<int, int> SinkVolume()
{
    static const QRegularExpression channel(u"front-(left|right): (\\d+) /"_s);
    // -1 stays for a channel missing from the output, which keeps it apart from a volume of 0.
    std::pair<int, int> result{-1, -1};
    auto matches = channel.globalMatch(Pactl({u"get-sink-volume"_s, kSink}));
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        (m.captured(1) == u"left"_s ? result.first : result.second) = m.captured(2).toInt();
    }
    return result;
}

bool SinkMuted() { return Pactl({u"get-sink-mute"_s, kSink}) == u"Mute: yes"_s; }

// ALSA's configuration of this binary: its default control is the test server's null sink.
class TPulseMixerSetup {
public:
    // Each early return leaves fReady false, and the tests are then skipped instead of failing.
    TPulseMixerSetup()
    {
        if (Server().isEmpty() || QStandardPaths::findExecutable(u"pactl"_s).isEmpty())
            return;
        // pactl prints the index of the new module, which the destructor needs to unload it. Two
        // channels give the separate left and right volumes the tests compare.
        fModule = Pactl({u"load-module"_s, u"module-null-sink"_s, u"sink_name="_s + kSink, u"channels=2"_s});
        const QString config = fDir.filePath(u"asound.conf"_s);
        QFile file(config);
        if (fModule.toInt() <= 0 || !file.open(QIODevice::WriteOnly))
            return;
        // The exclamation mark makes ALSA replace its existing default control instead of merging
        // with it.
        file.write(u"ctl.!default {\n    type pulse\n    server \"%1\"\n    device \"%2\"\n}\n"_s.arg(Server(), kSink).toUtf8());
        file.close();
        // ALSA loads the files of this colon-separated list in order, so the system's
        // configuration has to come first for the override to take effect.
        setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + QFile::encodeName(config)).constData(), 1);
        fReady = true;
    }
    ~TPulseMixerSetup()
    {
        // Looks at the module and not at fReady, since the sink may be loaded although the
        // configuration file could not be written.
        if (fModule.toInt() > 0)
            Pactl({u"unload-module"_s, fModule});
    }
    bool fReady = false;

private:
    // Removes the directory with the configuration file when destroyed, so the setup has to
    // outlive the mixers that use it.
    QTemporaryDir fDir;
    QString fModule;
};

// The sink and the ALSA configuration are shared by the whole suite, while every test gets a mixer
// of its own.
class SoundCardMixerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fSetup = new TPulseMixerSetup(); }
    static void TearDownTestSuite()
    {
        delete fSetup;
        fSetup = nullptr;
    }
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests can use fMixer
        // without a check.
        if (!fSetup->fReady)
            GTEST_SKIP() << "no test sound server (SENDALON_TEST_PULSE_SERVER, scripts/services/pulseaudio.sh) or pactl";
        fMixer = CreateMixer(0);
        // The sink keeps its state from one test to the next, so each starts unmuted and at 65536,
        // the server's full volume.
        Pactl({u"set-sink-mute"_s, kSink, u"0"_s});
        Pactl({u"set-sink-volume"_s, kSink, u"65536"_s});
    }

    static TPulseMixerSetup* fSetup;
    Ref<IMixer> fMixer;
};
TPulseMixerSetup* SoundCardMixerTest::fSetup = nullptr;

TEST_F(SoundCardMixerTest, DefaultComesFirstWithItsPlaybackAndCaptureLines)
{
    EXPECT_GE(GetMixerCount(), 1);
    EXPECT_EQ(GetMixerNames().size(), GetMixerCount());
    EXPECT_FALSE(fMixer->GetProductName().isEmpty());
    ASSERT_EQ(fMixer->GetDestinationCount(), 2);
    EXPECT_EQ(fMixer->GetDestinationName(0), u"Playback"_s);
    EXPECT_EQ(fMixer->GetDestinationName(1), u"Capture"_s);
    EXPECT_EQ(fMixer->GetDestinationName(2), QString());
    EXPECT_EQ(fMixer->GetConnectionCount(0), 1);
    EXPECT_EQ(fMixer->GetConnectionName(0, 0), u"Master"_s);
    EXPECT_EQ(fMixer->GetConnectionName(0, 1), QString());

    // The two indexes just outside the valid range, one on each side.
    for (int index : {-1, GetMixerCount()}) {
        try {
            CreateMixer(index);
            ADD_FAILURE() << "mixer " << index << " was made";
        } catch (const EMixerError& e) {
            EXPECT_EQ(e.Message(), u"Invalid mixer index: %1"_s.arg(index));
        }
    }
}

// Volumes from 0 to 65535 reach the server in its own units (0 to 65536) and read back as set.
TEST_F(SoundCardMixerTest, VolumesReachTheServerAndReadBack)
{
    struct TCase {
        int Left, Right;
        int ServerLeft, ServerRight;
    };
    // The server's value is the set one times 65536 / 65535, rounded: 32768 gives 32768.5 and so
    // 32769, while 16384 gives 16384.25 and stays 16384. Swapped extremes show that left and right
    // are not mixed up.
    const TCase cases[] = {
        {1000, 2000, 1000, 2000},
        {0, 65535, 0, 65536},
        {65535, 0, 65536, 0},
        {32768, 16384, 32769, 16384},
    };
    for (int connection : {0, -1}) {
        for (const TCase& test : cases) {
            fMixer->SetVolume(0, connection, test.Left, test.Right);
            EXPECT_EQ(SinkVolume(), std::make_pair(test.ServerLeft, test.ServerRight)) << test.Left << "/" << test.Right;
            int left = -1, right = -1;
            fMixer->GetVolume(0, connection, left, right);
            EXPECT_EQ(left, test.Left) << "connection " << connection;
            EXPECT_EQ(right, test.Right) << "connection " << connection;
        }
    }
}

TEST_F(SoundCardMixerTest, MuteStaysWhenTheVolumeIsSet)
{
    EXPECT_FALSE(fMixer->IsMuted(0, 0));
    fMixer->Mute(0, 0);
    EXPECT_TRUE(fMixer->IsMuted(0, 0));
    EXPECT_TRUE(SinkMuted());
    fMixer->SetVolume(0, 0, 1000, 1000);
    EXPECT_TRUE(fMixer->IsMuted(0, 0));
    EXPECT_TRUE(SinkMuted());
    fMixer->Unmute(0, -1);
    EXPECT_FALSE(fMixer->IsMuted(0, 0));
    EXPECT_FALSE(SinkMuted());
    fMixer->Mute(0, -1);
    EXPECT_TRUE(fMixer->IsMuted(0, -1));
    EXPECT_TRUE(SinkMuted());
}

// Another program's changes are what the mixer reads next.
TEST_F(SoundCardMixerTest, ChangesOfOthersAreRead)
{
    Pactl({u"set-sink-volume"_s, kSink, u"32768"_s, u"16384"_s});
    Pactl({u"set-sink-mute"_s, kSink, u"1"_s});
    int left = -1, right = -1;
    // Polls, because a change made by another process may reach the mixer with a delay. The
    // server's 32768 and 16384 come to 32767.5 and 16383.75 on the mixer's scale, and round to the
    // same numbers. The variables live outside so that a failure prints the last values read.
    EXPECT_TRUE(WaitUntil([&] {
        fMixer->GetVolume(0, 0, left, right);
        return left == 32768 && right == 16384 && fMixer->IsMuted(0, 0);
    })) << left << "/" << right;
}

// A line that is not there reads as nothing; a change asked of it fails clearly and changes
// nothing.
TEST_F(SoundCardMixerTest, LinesOutOfRangeChangeNothing)
{
    fMixer->SetVolume(0, 0, 1000, 2000);
    const QString product = fMixer->GetProductName();
    struct TLine {
        int Destination, Connection;
        QString Error;
    };
    // -1 is missing among the bad connections because it is valid; as a destination it is not.
    const TLine lines[] = {
        {2, 0, u"Mixer \"%1\" has no destination 2"_s.arg(product)},
        {-1, 0, u"Mixer \"%1\" has no destination -1"_s.arg(product)},
        {0, 1, u"Mixer \"%1\" has no line 1 of Playback"_s.arg(product)},
        {0, -2, u"Mixer \"%1\" has no line -2 of Playback"_s.arg(product)},
    };
    for (const TLine& line : lines) {
        SCOPED_TRACE(line.Error.toStdString());
        // A value no volume can have, so finding it again proves that GetVolume left both
        // variables alone.
        int left = -7, right = -7;
        fMixer->GetVolume(line.Destination, line.Connection, left, right);
        EXPECT_EQ(std::make_pair(left, right), std::make_pair(-7, -7));
        // Each change must throw on its own, hence three separate calls, each in a try block of
        // its own.
        const std::function<void()> changes[] = {
            [&] { fMixer->SetVolume(line.Destination, line.Connection, 5, 5); },
            [&] { fMixer->Mute(line.Destination, line.Connection); },
            [&] { fMixer->Unmute(line.Destination, line.Connection); },
        };
        for (const std::function<void()>& change : changes) {
            try {
                change();
                ADD_FAILURE() << "a change of a line that is not there was taken";
            } catch (const EMixerError& e) {
                EXPECT_EQ(e.Message(), line.Error);
            }
        }
        // Asking for the mute state does not throw, unlike changing it.
        EXPECT_FALSE(fMixer->IsMuted(line.Destination, line.Connection));
    }
    // Checked on the server after all the refused calls: a volume of 5 or a mute that got through
    // would show here.
    EXPECT_EQ(SinkVolume(), std::make_pair(1000, 2000));
    EXPECT_FALSE(SinkMuted());
}

}  // namespace
