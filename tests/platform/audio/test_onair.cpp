// The on-air path end to end: a piece of music made at test time is decoded ahead by a
// real-time engine, mixed and played by a device into a real sound server while as many busy
// processes as there are processors compete with it; what the server plays is recorded and
// must be the music, found by cross-correlation, complete and at the level the mixer gave it.
// Backends: PulseAudio's null sink, the JACK dummy server, and ALSA through its PulseAudio
// plugin into the same server (no sound card needed).
#include "platform/audio/decode/decoder_factory.h"
#include "platform/audio/devices/alsa_device.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/devices/jack_device.h"
#include "platform/audio/devices/pulse_device.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/engine_output.h"
#include "platform/audio/engine/mixer.h"

#include "fixtures.h"
#include "test_device_support.h"
#include "test_onair_support.h"
#include "../../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include <cstdio>
#include <functional>

using namespace sendalon::audio;
using namespace sendalon::audio::devtest;
using namespace sendalon::audio::onair;
using sendalon::audio::testing::FixtureDir;
using sendalon::audio::testing::MakeWav;
using sendalon::audio::testing::QuantizeTo16;
using sendalon::audio::testing::RunTool;

namespace {

constexpr int kRate = 48000;
constexpr double kMusicSeconds = 4.0;
constexpr float kVolume = 0.5f;  // the mixer plays the track 6 dB down
constexpr std::int64_t kBlockFrames = kRate / 50;  // 20 ms
constexpr std::int64_t kMinGapFrames = kRate / 1000;  // a millisecond of digital silence

// What a device and its capture need beyond the engine: how to open them, and what to do once
// both run (JACK connects its ports then).
struct Route {
    OutputDevice* output = nullptr;
    DeviceConfig outputConfig;
    InputDevice* input = nullptr;
    DeviceConfig inputConfig;
    std::function<void()> connect;
    // ALSA's PulseAudio plugin lets the server drop data when the server itself falls behind,
    // and tells the PCM nothing of it: no underrun, and no gap either when the drop is where the
    // music begins. Only such a route excuses a few unreported blocks.
    std::int64_t unreportedBlocks = 0;
};

class OnAirTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sDir = std::make_unique<FixtureDir>();
        sMusic = QuantizeTo16(MusicSamples(kRate, kMusicSeconds));
        const QString wav = sDir->writeBytes(QStringLiteral("music.wav"), MakeWav(sMusic, kRate, 2, false));
        // FLAC when the encoder is there, so the decoder has real work; the WAV plays the same.
        const QString flac = sDir->path() + QStringLiteral("/music.flac");
        QByteArray output;
        sFile = RunTool(QStringLiteral("flac"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), flac, wav},
                        &output) == 0
                    ? flac
                    : wav;
    }

    static void TearDownTestSuite()
    {
        sDir.reset();
        sMusic.clear();
    }

    void TearDown() override
    {
        if (fSettingsChanged)
            SetDeviceBackendSettings(fSavedSettings);
    }

    void useSettings(const std::function<void(DeviceBackendSettings&)>& iChange)
    {
        fSavedSettings = GetDeviceBackendSettings();
        fSettingsChanged = true;
        DeviceBackendSettings settings = fSavedSettings;
        iChange(settings);
        SetDeviceBackendSettings(settings);
    }

    // Plays the music once through iRoute on a busy machine and checks what was recorded.
    void playAndFind(const char* iBackend, Route& iRoute)
    {
        BusyMachine busy;
        EngineOptions options;
        options.mode = EngineMode::Realtime;
        Engine engine(options);
        auto mixer = engine.createMixer({kRate, 2}, MixerOptions{});
        const std::int64_t musicFrames = std::int64_t(sMusic.size()) / 2;
        Recorder recorder(2, std::size_t(musicFrames + 6 * kRate), false);
        iRoute.input->open(iRoute.inputConfig, recorder.callback());
        struct StopInput {  // the recorder goes with this scope, failed assertions included
            InputDevice* input;
            ~StopInput() { input->stop(); }
        } stopInput{iRoute.input};

        std::shared_ptr<DecodeChannel> track;
        std::uint64_t outputUnderruns = 0;
        std::int64_t deviceUnderruns = 0;
        bool realtime = false;
        {
            // On air with nothing playing first, as a station is, then the track starts.
            DeviceOutput onAir(mixer, *iRoute.output, iRoute.outputConfig);
            onAir.start();
            iRoute.input->start();
            if (iRoute.connect)
                iRoute.connect();
            recorder.arm();

            track = engine.createDecodeChannel(OpenFileDecoder(sFile));
            ASSERT_EQ(track->lengthFrames(), musicFrames);
            ASSERT_TRUE(track->waitReady(5000));
            // A player opens its item well before it starts, so the read-ahead is full when the
            // music goes on air. Starting on the first decoded block instead would test how fast
            // an ordinary-priority decoder wins a core back from the busy processes, which is no
            // question of the real-time path (under the full suite it once lost the race).
            const std::int64_t readAhead =
                std::min<std::int64_t>(musicFrames, std::int64_t(engine.options().readAheadMs) * kRate / 1000);
            ASSERT_TRUE(WaitFor([&] { return track->bufferedFrames() >= readAhead; }, std::chrono::seconds(20)))
                << "decoded ahead: " << track->bufferedFrames() << " of " << readAhead << " frames";
            track->setAttribute(ChannelAttribute::Volume, kVolume);
            const std::int64_t deviceUnderrunsBefore = iRoute.output->underruns();
            ASSERT_TRUE(mixer->addChannel(track));

            // Only a real server's clock can play it: wait for the end, then for what the
            // server still held to come out.
            ASSERT_TRUE(WaitFor([&] { return track->ended(); }, std::chrono::seconds(30)))
                << "the track is at " << track->position() << " of " << musicFrames;
            const std::size_t atEnd = recorder.frames();
            ASSERT_TRUE(WaitFor([&] { return recorder.frames() >= atEnd + std::size_t(kRate / 2) || recorder.full(); },
                                std::chrono::seconds(10)));
            realtime = iRoute.output->realtime();
            deviceUnderruns = iRoute.output->underruns() - deviceUnderrunsBefore;
            // Read before stopping: a pull that meets the teardown plays silence and counts it.
            outputUnderruns = onAir.underruns();
            iRoute.input->stop();
            onAir.stop();
            EXPECT_TRUE(iRoute.output->failure().isEmpty()) << iRoute.output->failure().toStdString();
            EXPECT_TRUE(iRoute.input->failure().isEmpty()) << iRoute.input->failure().toStdString();
        }
        ASSERT_TRUE(mixer->removeChannel(track.get()));

        const std::int64_t recorded = std::int64_t(recorder.frames());
        const std::vector<Gap> gaps = FindGaps(recorder.samples(), 2, recorded, kMinGapFrames);
        std::int64_t gapFrames = 0;
        for (const Gap& gap : gaps)
            gapFrames += gap.frames;
        const std::vector<float> recording(recorder.samples().begin(), recorder.samples().begin() + 2 * recorded);
        const MusicFound found = FindMusic(sMusic, recording, 2, kBlockFrames, kRate);
        const std::uint64_t engineUnderruns = outputUnderruns + mixer->underruns() + track->underruns();

        std::fprintf(stderr,
                     "%s on air: %d busy processes; real-time priority %s; %zu gaps (%.1f ms in all); device underruns %lld; "
                     "engine underruns: output %llu, mixer %llu, track %llu; music found in %lld of %lld blocks (the first missing "
                     "at frame %lld), %lld jumps, level %.3f dB\n",
                     iBackend, busy.processes(), realtime ? "granted" : "refused", gaps.size(), 1000.0 * double(gapFrames) / kRate,
                     static_cast<long long>(deviceUnderruns), static_cast<unsigned long long>(outputUnderruns),
                     static_cast<unsigned long long>(mixer->underruns()), static_cast<unsigned long long>(track->underruns()),
                     static_cast<long long>(found.found), static_cast<long long>(found.blocks),
                     static_cast<long long>(found.firstMissing), static_cast<long long>(found.jumps), found.gainDb);
        RecordProperty("gaps", int(gaps.size()));
        RecordProperty("gap_ms", int(1000 * gapFrames / kRate));
        RecordProperty("device_underruns", int(deviceUnderruns));
        RecordProperty("engine_underruns", int(engineUnderruns));
        RecordProperty("realtime", realtime ? 1 : 0);

        // The music arrived at the mixer's level. Where a server ran dry (a gap, an underrun it
        // reported) it may have lost or repeated a little of the music: the blocks that such a
        // place touches, two at most for an underrun, those of the silence and one either side
        // of it for a gap. Everything else is there; a take without either holds all of it, in
        // order, at one lag.
        EXPECT_NEAR(found.gainDb, 20.0 * std::log10(double(kVolume)), 0.2);
        std::int64_t excused = 2 * deviceUnderruns;
        for (const Gap& gap : gaps)
            excused += gap.frames / kBlockFrames + 2;
        // A sound server may let a new stream begin a period late, cutting into the very first
        // block of the music (seen once through ALSA's PulseAudio plugin on a fully loaded
        // machine: 199 of 200 blocks, the first missing, no gap, no underrun). Only that block,
        // unless the route is one that drops unreported.
        if (found.firstMissing == 0)
            excused += 1;
        excused += iRoute.unreportedBlocks;
        EXPECT_GE(found.found, found.blocks - excused) << "the music differs from frame " << found.firstMissing;
        if (gaps.empty() && deviceUnderruns == 0) {
            EXPECT_EQ(found.jumps, 0);
        }
        // The device tells truly whether its thread got the priority it asks for ...
        EXPECT_EQ(realtime, RealtimePriorityAllowed());
        // ... and where it did, the engine never made it wait.
        if (realtime) {
            EXPECT_EQ(engineUnderruns, 0u);
        }
    }

    static inline std::unique_ptr<FixtureDir> sDir;
    static inline std::vector<float> sMusic;
    static inline QString sFile;

    DeviceBackendSettings fSavedSettings;
    bool fSettingsChanged = false;
};

// A null sink of this process only, so tests running beside it cannot add to what it records.
class PulseSink {
public:
    explicit PulseSink(const QString& iServer)
        : fServer(iServer), fName(QStringLiteral("sendalon_onair_%1").arg(QCoreApplication::applicationPid()))
    {
        QByteArray output;
        if (RunTool(QStringLiteral("pactl"),
                    {QStringLiteral("-s"), fServer, QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                     QStringLiteral("sink_name=") + fName, QStringLiteral("rate=48000"), QStringLiteral("channels=2")},
                    &output, 10000) == 0)
            fModule = QString::fromUtf8(output).trimmed();
    }
    ~PulseSink()
    {
        if (!fModule.isEmpty())
            RunTool(QStringLiteral("pactl"), {QStringLiteral("-s"), fServer, QStringLiteral("unload-module"), fModule}, nullptr,
                    10000);
    }
    bool loaded() const { return !fModule.isEmpty(); }
    QString name() const { return fName; }

private:
    QString fServer;
    QString fName;
    QString fModule;
};

DeviceConfig MonitorOf(const PulseSink& iSink)
{
    DeviceConfig config;
    config.id = QStringLiteral("pulse:%1.monitor").arg(iSink.name());
    config.sampleRate = kRate;
    return config;
}

}  // namespace

TEST_F(OnAirTest, MusicPlaysThroughTheEngineIntoAPulseAudioSink)
{
    QString server;
    SENDALON_REQUIRE_SERVICE("SENDALON_TEST_PULSE_SERVER", server);
    useSettings([&](DeviceBackendSettings& s) { s.pulseServer = server; });
    PulseSink sink(server);
    ASSERT_TRUE(sink.loaded());

    PulseOutputDevice output;  // the backend's own latency, as a station gets it
    PulseInputDevice input;
    Route route;
    route.output = &output;
    route.outputConfig.id = QStringLiteral("pulse:") + sink.name();
    route.outputConfig.sampleRate = kRate;
    route.input = &input;
    route.inputConfig = MonitorOf(sink);
    playAndFind("PulseAudio", route);
    EXPECT_EQ(output.config().bufferFrames, kRate / 10) << "a PulseAudio output keeps 100 ms by default";
}

TEST_F(OnAirTest, MusicPlaysThroughTheEngineIntoAJackServer)
{
    QString server;
    SENDALON_REQUIRE_SERVICE("SENDALON_TEST_JACK_SERVER", server);
    useSettings([&](DeviceBackendSettings& s) { s.jackServer = server; });

    JackOutputDevice output;
    JackInputDevice input;
    Route route;
    route.output = &output;
    route.outputConfig.id = QStringLiteral("jack:") + server;
    route.input = &input;
    route.inputConfig.id = route.outputConfig.id;
    route.connect = [&] {
        const QStringList from = output.portNames();
        const QStringList to = input.portNames();
        ASSERT_EQ(from.size(), 2);
        ASSERT_EQ(to.size(), 2);
        for (int channel = 0; channel < 2; ++channel)
            input.connectPorts(from[channel], to[channel]);
    };
    playAndFind("JACK", route);
}

TEST_F(OnAirTest, MusicPlaysThroughTheEngineIntoAlsasPulseAudioPlugin)
{
    QString server;
    SENDALON_REQUIRE_SERVICE("SENDALON_TEST_PULSE_SERVER", server);
    useSettings([&](DeviceBackendSettings& s) { s.pulseServer = server; });
    PulseSink sink(server);
    ASSERT_TRUE(sink.loaded());
    // The plugin's connection follows the environment, as any ALSA program's would. No other
    // thread of this process reads the environment while no device is open.
    qputenv("PULSE_SERVER", server.toLocal8Bit());

    AlsaOutputDevice output;
    PulseInputDevice input;
    Route route;
    route.output = &output;
    route.outputConfig.id = QStringLiteral("alsa:pulse:DEVICE=") + sink.name();
    route.outputConfig.sampleRate = kRate;
    // Behind a sound server the PCM's buffer is the server's latency: as much as a PulseAudio
    // output keeps.
    route.outputConfig.bufferFrames = kRate / 10;
    route.input = &input;
    route.inputConfig = MonitorOf(sink);
    // Seen on a machine three times oversubscribed: the first 40 ms of the music gone, nothing
    // reported, the engine's own counters all zero, every later block in place.
    route.unreportedBlocks = 3;
    playAndFind("ALSA (PulseAudio plugin)", route);
}
