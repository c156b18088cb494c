// The audio module's "General" settings act on the instance the program makes: the period and
// buffer a station sets there are what its sound-card outputs open with, unless the device's own
// section says otherwise.
#include "startup_instance.h"

#include "../audio/audio_test_pulse.h"
#include "../platform/audio/test_device_support.h"
#include "../platform/audio/test_stream_server.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "audio/jack/bass_asio_manager.h"
#include "audio/module/bass_audio_module.h"
#include "audio/physical/bass_native_physical_playback_device.h"
#include "audio/pulse/bass_wasapi_manager.h"
#include "audio/pulse/bass_wasapi_physical_device.h"
#include "audio/stream/bass_stream_audio_source.h"
#include "audio/stream/stream_data.h"
#include "classes/threads/simple_thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using startuptest::TStartupInstance;

namespace {

class AudioGeneralSettingsTest : public audiotest::TNullSinkTest {
protected:
    AudioGeneralSettingsTest() : audiotest::TNullSinkTest("sendalon_general") { }
};

TEST_F(AudioGeneralSettingsTest, APulseAudioOutputOpensWithThePeriodAndBufferOfSectionGeneral)
{
    const QString sink = fPrefix + u"out"_s;
    ASSERT_FALSE(LoadSink(sink).isEmpty());
    constexpr int kRate = 48000;
    const int backendMinimum = sendalon::audio::GetDeviceBackendSettings().pulseLatencyMs;
    const struct {
        const char* Name;
        QByteArray General;
        QByteArray OwnSection;  // keys of the endpoint's own section
        int PeriodMs;
        int BufferMs;
    } cases[] = {
        {"nothing set: the engine's period, the endpoint's default buffer", "", "", 10, std::max(50, backendMinimum)},
        {"both set in General", "UpdatePeriod=20\nDeviceBuffer=400\n", "", 20, 400},
        {"the endpoint's own values come first", "UpdatePeriod=20\nDeviceBuffer=400\n", "BufferSize=300\nUpdatePeriod=5\n",
         5, 300},
        {"a buffer below the backend's minimum is raised to it", "DeviceBuffer=10\n", "", 10, backendMinimum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        startuptest::TStartupOptions options;
        QByteArray bass = "[General]\n" + c.General;
        if (!c.OwnSection.isEmpty())
            bass += "[WASAPI Playback Device " + sink.toUtf8() + "]\n" + c.OwnSection;
        options.ConfigFiles[u"bass.ini"_s] = bass;
        TStartupInstance run(options);
        Ref<TBassWASAPIManager> manager
            = dynamic_cast<TBassAudioModule*>(GetBassAudioModule(run.instance()).get())->GetWASAPIManager();
        ASSERT_TRUE(manager);
        Ref<TBassWASAPIPhysicalPlaybackDevice> device = manager->GetPlaybackDevice(manager->IndexOf(sink, false));
        ASSERT_TRUE(device) << "no endpoint for " << sink.toStdString();
        device->AcquirePlaybackDevice();
        const sendalon::audio::DeviceConfig granted = device->GetDeviceConfig();
        device->ReleasePlaybackDevice();
        EXPECT_EQ(granted.periodFrames, c.PeriodMs * kRate / 1000);
        // The server may round the buffer up a little, never down.
        EXPECT_GE(granted.bufferFrames, c.BufferMs * kRate / 1000);
        EXPECT_LT(granted.bufferFrames, c.BufferMs * kRate / 1000 + kRate / 50);
    }
}

// An ALSA output takes the station's period and buffer where its own section sets none, and never
// runs a period longer than half its buffer. Only the output object is made: no card is opened.
TEST(AudioGeneralDeviceSettings, AnALSAOutputTakesThePeriodAndBufferOfSectionGeneral)
{
    const struct {
        const char* Name;
        QByteArray Bass;
        int PeriodMs;
        int BufferMs;
    } cases[] = {
        {"nothing set", "", 10, 100},
        {"both set in General", "[General]\nUpdatePeriod=20\nDeviceBuffer=300\n", 20, 300},
        {"the device's own buffer comes first", "[General]\nUpdatePeriod=20\nDeviceBuffer=300\n[Device 7]\nMixerBufferSize=150\n",
         20, 150},
        {"a period longer than the buffer is halved to fit", "[General]\nUpdatePeriod=40\nDeviceBuffer=30\n", 15, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        startuptest::TStartupOptions options;
        options.ConfigFiles[u"bass.ini"_s] = c.Bass;
        TStartupInstance run(options);
        sendalon::audio::DeviceInfo card;
        card.id = u"alsa:hw:CARD=Studio,DEV=0"_s;
        card.name = u"Studio card"_s;
        card.backend = sendalon::audio::DeviceBackend::Alsa;
        Ref<TBassNativePhysicalPlaybackDevice> output = Create<TBassNativePhysicalPlaybackDevice>(run.instance(), 7, card);
        const int rate = output->GetSampleRate();
        EXPECT_EQ(output->GetUpdatePeriod(), c.PeriodMs);
        EXPECT_EQ(output->GetMixerBufferSize(), c.BufferMs);
        EXPECT_EQ(output->GetSettings().PeriodFrames, c.PeriodMs * rate / 1000);
        EXPECT_EQ(output->GetSettings().BufferFrames, c.BufferMs * rate / 1000);
    }
}

// A JACK port group runs at its server's period and buffer, which no client changes: a station
// that sets "UpdatePeriod" or "DeviceBuffer" is told once, as the module opens the JACK family,
// that they do not reach those devices; one that sets neither is told nothing.
TEST(AudioGeneralJackSettings, TheJackFamilySaysOnceThatThePeriodAndBufferDoNotReachIt)
{
    QString server;
    SENDALON_REQUIRE_SERVICE("SENDALON_TEST_JACK_SERVER", server);
    // The program finds its JACK server as libjack does, by JACK_DEFAULT_SERVER.
    struct TServerVariable {
        const bool Had = qEnvironmentVariableIsSet("JACK_DEFAULT_SERVER");
        const QByteArray Saved = qgetenv("JACK_DEFAULT_SERVER");
        ~TServerVariable() { Had ? void(qputenv("JACK_DEFAULT_SERVER", Saved)) : void(qunsetenv("JACK_DEFAULT_SERVER")); }
    } restore;
    qputenv("JACK_DEFAULT_SERVER", server.toLocal8Bit());
    const struct {
        const char* Name;
        QByteArray General;
        int Lines;
    } cases[] = {
        {"nothing set", "", 0},
        {"a period", "UpdatePeriod=20\n", 1},
        {"a buffer", "DeviceBuffer=400\n", 1},
        {"both", "UpdatePeriod=20\nDeviceBuffer=400\n", 1},
        {"a value that is no number is not set", "UpdatePeriod=fast\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        startuptest::TStartupOptions options;
        options.ConfigFiles[u"bass.ini"_s] = "[General]\n" + c.General;
        TStartupInstance run(options);
        auto* module = dynamic_cast<TBassAudioModule*>(GetBassAudioModule(run.instance()).get());
        ASSERT_NE(module, nullptr);
        ASSERT_TRUE(module->GetASIOManager());
        ASSERT_GT(module->GetASIOManager()->GetDeviceCount(), 0) << "the JACK server is not listed";
        QStringList lines;
        for (const TSystemLogEntry& entry : dynamic_cast<ISystemLogEx*>(run.instance()->GetSystemLog())->GetEntries(0))
            if (entry.LogMessage.contains(u"JACK"_s) && entry.LogMessage.contains(u"UpdatePeriod"_s))
                lines << entry.LogMessage;
        ASSERT_EQ(lines.size(), c.Lines) << lines.join(u'\n').toStdString();
        if (c.Lines > 0) {
            EXPECT_EQ(lines.front(), u"\"UpdatePeriod\" and \"DeviceBuffer\" of section General do not apply to the "
                                     u"JACK devices: the JACK server sets their period and buffer"_s);
        }
    }
}

// A loopback port whose connections are taken into the backlog and never answered: a station
// that is up but does not speak.
class TSilentPort {
public:
    TSilentPort()
    {
        fSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fSocket < 0 || ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(fSocket, 8) != 0 || ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        fPort = ntohs(address.sin_port);
    }
    ~TSilentPort()
    {
        if (fSocket >= 0)
            ::close(fSocket);
    }
    int Port() const { return fPort; }

private:
    int fSocket = -1;
    int fPort = 0;
};

// Opens the stream at iUrl on an instance whose section General sets iKey to iMs: the open must
// fail, saying iSaid, and not before iMs.
void ExpectStreamGivenUpAfter(const char* iKey, int iMs, const QString& iUrl, const QString& iSaid)
{
    startuptest::TStartupOptions options;
    options.ConfigFiles[u"bass.ini"_s] = "[General]\n" + QByteArray(iKey) + '=' + QByteArray::number(iMs) + "\n";
    TStartupInstance run(options);
    const auto start = std::chrono::steady_clock::now();
    QString error;
    try {
        CreateNetworkStreamAudioSource(run.instance(), nullptr, iUrl, 0, 0, 10, 0);
    } catch (...) {
        error = CurrentExceptionText();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(error.contains(iSaid)) << error.toStdString();
    EXPECT_GE(waited, std::chrono::milliseconds(iMs));
}

TEST(AudioGeneralNetworkSettings, AStreamThatNeverAnswersIsGivenUpAfterTheConfiguredConnectTime)
{
    TSilentPort port;
    ASSERT_GT(port.Port(), 0);
    // Longer than the engine's own 5 s, so only the setting can explain the wait.
    constexpr int kConnectMs = 6500;
    ExpectStreamGivenUpAfter("NetworkConnectionTimeout", kConnectMs, u"http://127.0.0.1:%1/live"_s.arg(port.Port()),
                             u"no answer within %1 ms"_s.arg(kConnectMs));
}

// The station answers its opening and then stalls: the stream is given up after the read time
// the station configured (each shorter than the engine's own 10 s), and says so.
TEST(AudioGeneralNetworkSettings, AStreamThatStallsAfterItsHeadIsGivenUpAfterTheConfiguredReadTime)
{
    // A station that answers with its head and then sends nothing, keeping the connection open.
    sendalon::audio::testing::TestHttpServer station;
    sendalon::audio::testing::IcyStream stalled;
    stalled.name = "Stalled";
    stalled.stallAtEnd = true;
    station.serveStream("/stalled", stalled);
    for (const int readMs : {1500, 2500}) {
        SCOPED_TRACE(readMs);
        ExpectStreamGivenUpAfter("NetworkReadTimeout", readMs, station.url("/stalled"), u"within %1 ms"_s.arg(readMs));
    }
}

// What an internet stream is opened with comes from section "General": the read time and the
// feed a player's stream holds ("NetworkBuffer") as set, the engine's own where nothing (or no
// number) is set.
TEST(AudioGeneralNetworkSettings, StreamsOpenWithTheReadTimeAndBufferOfSectionGeneral)
{
    const struct {
        const char* Name;
        QByteArray General;
        int ConnectMs;
        int ReadMs;
        int BufferMs;
    } cases[] = {
        {"nothing set", "", 5000, 10000, 1000},
        {"all three set", "NetworkConnectionTimeout=2000\nNetworkReadTimeout=3000\nNetworkBuffer=4000\n", 2000, 3000, 4000},
        {"a buffer alone", "NetworkBuffer=250\n", 5000, 10000, 250},
        {"values that are no number", "NetworkReadTimeout=long\nNetworkBuffer=\n", 5000, 10000, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        startuptest::TStartupOptions options;
        options.ConfigFiles[u"bass.ini"_s] = "[General]\n" + c.General;
        TStartupInstance run(options);
        const THTTPStreamSettings settings = InstanceHTTPStreamSettings(run.instance());
        EXPECT_EQ(settings.ConnectTimeoutMs, c.ConnectMs);
        EXPECT_EQ(settings.ReadTimeoutMs, c.ReadMs);
        EXPECT_EQ(settings.FeedCapacityMs, c.BufferMs);
    }
}

}  // namespace
