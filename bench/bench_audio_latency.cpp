// How long "play" takes to reach the sound server: from IAudioSource::Start of a file source
// opened in advance to the device's render callback handing the first non-silent sample of it
// to the server. Measured on a PulseAudio null sink (scripts/services/pulseaudio.sh) through the
// sound-server device family ("WASAPI:<sink>" of TBassWASAPIManager, its logical device over the
// engine-backed physical output), with a real-time engine as the audio module runs it.
//
// The peer in the same run plays a bare decoding channel of the same file into a mixer that a
// DeviceOutput plays on the same sink, without any model object, so the model's own share is
// the difference of the two.
//
// Where: a processor at the lowest priority on the mixer that the device's render callback
// pulls; it stamps the steady clock when a block first holds sound, without allocating or
// locking. The figure is what happens before the sample is handed over; what the server then
// keeps queued ahead of the speaker (the device's buffer) comes on top and is not measured.
//
// Run: source scripts/services/pulseaudio.sh; export SENDALON_SERVICE_DIR=$(mktemp -d);
//      svc_pulseaudio_start; build/<tree>/bench/bench_audio_latency; svc_pulseaudio_stop
#include "../tests/audio/audio_test_support.h"
#include "bench_wav.h"
#include "audio/filesource/bass_file_audio_source.h"
#include "audio/input/audio_device_list.h"
#include "audio/output/bass_no_audio_device.h"
#include "audio/output/bass_playback_device.h"
#include "audio/pulse/bass_wasapi_manager.h"
#include "platform/audio/decode/decoder_factory.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/dsp.h"
#include "platform/audio/engine/engine_output.h"
#include "platform/audio/engine/mixer.h"
#include "playlist/cue/cueable_playlist_item.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

using namespace sendalon::audio;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
constexpr double kFrequency = 1000.0;
constexpr double kFileSeconds = 10;
constexpr int kStarts = 400;
constexpr int kPhaseMs = 100;
// A 16-bit file's quietest step is 3e-5; anything above a few of them is the tone.
constexpr float kSoundThreshold = 1e-4f;
// The null sink of the PulseAudio service.
const QString kSink = u"sendalon_test"_s;

class TBenchItem final : public TCueablePlaylistItem {
    SENDALON_CLASS(TBenchItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("BenchLatencyItem"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    ~TBenchItem() override = default;
};

// A stereo 16-bit WAV of a 1 kHz tone at -6 dBFS.
QString WriteToneFile(const QString& iFolder)
{
    const QString name = iFolder + u"/tone1k.wav"_s;
    WriteStereo16Wav(name, kRate, std::int64_t(kFileSeconds * kRate), [](std::int64_t iFrame) {
        const auto sample = qint16(std::lround(16384 * std::sin(2 * M_PI * kFrequency * double(iFrame) / kRate)));
        return std::pair {sample, sample};
    });
    return name;
}

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stamps the first block with sound after it was armed, and which of the server's requests
// (pulls more than 2 ms after the one before) it came in; counts the silent blocks so the
// benchmark knows when a stopped source has left the device's mixer for good.
class TFirstSoundDetector final : public Processor {
public:
    void arm() noexcept
    {
        fStamp.store(0, std::memory_order_relaxed);
        fArmed.store(true, std::memory_order_release);
    }
    std::int64_t stamp() const noexcept { return fStamp.load(std::memory_order_acquire); }
    std::int64_t stampRequest() const noexcept { return fStampRequest.load(std::memory_order_acquire); }
    std::int64_t requests() const noexcept { return fRequests.load(std::memory_order_acquire); }
    std::int64_t silentBlocks() const noexcept { return fSilentBlocks.load(std::memory_order_acquire); }
    // From now on the intervals between requests are kept (the first kIntervals of them).
    void recordIntervals() noexcept { fRecording.store(true, std::memory_order_release); }
    // In milliseconds, sorted.
    std::vector<double> intervals() const
    {
        std::vector<double> intervals;
        const int count = std::min(fIntervalCount.load(std::memory_order_acquire), kIntervals);
        for (int i = 0; i < count; ++i)
            intervals.push_back(fIntervals[std::size_t(i)].load(std::memory_order_relaxed) / 1000.0);
        std::sort(intervals.begin(), intervals.end());
        return intervals;
    }

    void process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept override
    {
        const std::int64_t now = NowNs();
        if (now - fLastPull > 2'000'000) {
            fRequests.fetch_add(1, std::memory_order_release);
            const int index = fIntervalCount.load(std::memory_order_relaxed);
            if (fLastPull != 0 && index < kIntervals && fRecording.load(std::memory_order_acquire)) {
                fIntervals[std::size_t(index)].store(std::int32_t((now - fLastPull) / 1000), std::memory_order_relaxed);
                fIntervalCount.store(index + 1, std::memory_order_release);
            }
        }
        fLastPull = now;
        const int samples = iFrames * iContext.channels;
        bool sound = false;
        for (int i = 0; i < samples && !sound; ++i)
            sound = std::abs(ioFrames[i]) > kSoundThreshold;
        if (!sound) {
            fSilentBlocks.fetch_add(1, std::memory_order_release);
            return;
        }
        if (fArmed.exchange(false, std::memory_order_acq_rel)) {
            fStampRequest.store(fRequests.load(std::memory_order_relaxed), std::memory_order_relaxed);
            fStamp.store(now, std::memory_order_release);
        }
    }

private:
    static constexpr int kIntervals = 8192;
    std::int64_t fLastPull = 0;  // pulling thread only
    std::array<std::atomic<std::int32_t>, kIntervals> fIntervals {};
    std::atomic<int> fIntervalCount {0};
    std::atomic<bool> fRecording {false};
    std::atomic<std::int64_t> fRequests {0};
    std::atomic<bool> fArmed {false};
    std::atomic<std::int64_t> fStamp {0};
    std::atomic<std::int64_t> fStampRequest {0};
    std::atomic<std::int64_t> fSilentBlocks {0};
};

EngineOptions RealtimeOptions()
{
    EngineOptions options;
    options.mode = EngineMode::Realtime;
    options.eventThread = true;
    return options;
}

// What the server keeps queued for an output of the family: its BufferSize (50 ms), never less
// than the backend's minimum.
int BufferFrames() { return std::max(50, GetDeviceBackendSettings().pulseLatencyMs) * kRate / 1000; }

bool WaitUntil(const std::function<bool()>& iDone, std::chrono::milliseconds iLimit)
{
    const auto until = std::chrono::steady_clock::now() + iLimit;
    while (!iDone()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// The server's address in the process' device settings while a benchmark runs.
class TPulseScope {
public:
    explicit TPulseScope(benchmark::State& state)
    {
        const char* server = std::getenv("SENDALON_TEST_PULSE_SERVER");
        if (!server || !*server) {
            state.SkipWithError("SENDALON_TEST_PULSE_SERVER is not set: source scripts/services/pulseaudio.sh, "
                                "export SENDALON_SERVICE_DIR=$(mktemp -d) and run svc_pulseaudio_start first");
            return;
        }
        fSaved = GetDeviceBackendSettings();
        DeviceBackendSettings settings = fSaved;
        settings.pulseServer = QString::fromLocal8Bit(server);
        SetDeviceBackendSettings(settings);
        fActive = true;
    }
    ~TPulseScope()
    {
        if (fActive)
            SetDeviceBackendSettings(fSaved);
    }
    bool active() const { return fActive; }

private:
    DeviceBackendSettings fSaved;
    bool fActive = false;
};

// Runs kStarts starts: each waits until the device's mixer is silent, lets a random time of up
// to kPhaseMs pass (longer than the server's request interval, so starts fall on every phase
// of it instead of just after the request that showed the silence), arms the detector and
// times iStart up to the stamp; iStop ends the start and goes back to the file's beginning.
void MeasureStarts(benchmark::State& state, TFirstSoundDetector& iDetector, const std::function<void()>& iStart,
                   const std::function<void()>& iStop)
{
    std::mt19937 random(1);
    std::uniform_int_distribution<int> phaseUs(0, kPhaseMs * 1000);
    std::vector<double> latencies;
    std::vector<double> calls;
    latencies.reserve(kStarts);
    calls.reserve(kStarts);
    int missed = 0;
    // A stream just opened on the null sink is asked for nothing for up to two seconds after
    // its first fill; starts are measured once the server asks at its steady pace.
    if (!WaitUntil([&] { return iDetector.requests() >= 3; }, 10s)) {
        state.SkipWithError("the server does not ask the device for data");
        return;
    }
    iDetector.recordIntervals();
    for (auto _ : state) {
        const std::int64_t silent = iDetector.silentBlocks();
        if (!WaitUntil([&] { return iDetector.silentBlocks() >= silent + 2; }, 5s)) {
            state.SkipWithError("the device's mixer is not pulled");
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(phaseUs(random)));
        iDetector.arm();
        const std::int64_t started = NowNs();
        iStart();
        const std::int64_t returned = NowNs();
        const std::int64_t requests = iDetector.requests();
        if (!WaitUntil([&] { return iDetector.stamp() != 0; }, 5s)) {
            state.SkipWithError("the tone never reached the device");
            iStop();
            return;
        }
        const double seconds = double(iDetector.stamp() - started) / 1e9;
        state.SetIterationTime(seconds);
        latencies.push_back(seconds * 1000);
        calls.push_back(double(returned - started) / 1e6);
        // The sound came later than the first request after the start returned.
        missed += iDetector.stampRequest() > requests + 1 ? 1 : 0;
        iStop();
    }
    if (latencies.empty())
        return;
    const auto at = [](std::vector<double>& ioValues, double iShare) {
        std::sort(ioValues.begin(), ioValues.end());
        return ioValues[std::min(ioValues.size() - 1, std::size_t(iShare * double(ioValues.size())))];
    };
    state.counters["min_ms"] = at(latencies, 0);
    state.counters["p50_ms"] = at(latencies, 0.50);
    state.counters["p90_ms"] = at(latencies, 0.90);
    state.counters["p99_ms"] = at(latencies, 0.99);
    state.counters["max_ms"] = at(latencies, 1);
    // What the start call itself takes, and how often the sound was not in the first request
    // of the server after it: the share of the figures that is the player's own.
    state.counters["call_p50_ms"] = at(calls, 0.50);
    state.counters["call_p99_ms"] = at(calls, 0.99);
    state.counters["missed_requests"] = missed;
    std::vector<double> intervals = iDetector.intervals();
    if (!intervals.empty()) {
        state.counters["request_p50_ms"] = at(intervals, 0.50);
        state.counters["request_max_ms"] = at(intervals, 1);
    }
}

// A file source on the logical device "WASAPI:<sink>" of the sound-server family.
void FileSourceOnSoundServerDevice(benchmark::State& state)
{
    TPulseScope pulse(state);
    if (!pulse.active())
        return;
    TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList);
    {
        audiotest::TAudioTestInstance instance {QByteArray(), RealtimeOptions()};
        Ref<IAudioSinkProvider> noAudio(Create<TBassNoAudioSinkProvider>(instance.get()).get());
        Ref<TBassWASAPIManager> manager = Create<TBassWASAPIManager>(instance.get(), noAudio);
        Ref<IAudioDevice> found;
        Ref<TBassPlaybackDevice> device;
        if (instance->GetPlaybackDevices()->TryFindByID(u"WASAPI:"_s + kSink, found))
            device = Ref<TBassPlaybackDevice>(dynamic_cast<TBassPlaybackDevice*>(found.get()));
        const Ref<TBassWASAPIPhysicalPlaybackDevice> physical
            = manager->GetPlaybackDevice(manager->IndexOf(kSink, false));
        if (!device || !physical) {
            state.SkipWithError("the server's null sink has no logical device");
        } else {
            Ref<IAudioSink> sink = device->Open();
            const TMixerChannel mixer = physical->GetMixerChannel();
            auto detector = std::make_shared<TFirstSoundDetector>();
            if (physical->GetState() != TEnginePhysicalOutput::TState::Playing || !mixer
                || !mixer->addProcessor(detector, INT_MIN)) {
                state.SkipWithError("the sink's physical output does not play");
            } else {
                Ref<TBenchItem> item = Create<TBenchItem>(instance.get());
                item->SetDuration(kFileSeconds);
                Ref<TBassURLFileAudioSource> source
                    = Create<TBassURLFileAudioSource>(instance.get(), item.get(), WriteToneFile(instance.root()));
                source->Attach(sink.get());
                MeasureStarts(
                    state, *detector, [&] { source->Start(); }, [&] { source->Stop(); });
                source->Detach();
                mixer->removeProcessor(detector.get());
                state.counters["buffer_ms"] = double(physical->GetDeviceConfig().bufferFrames) * 1000 / kRate;
            }
            sink = nullptr;
        }
        device = nullptr;
        found = nullptr;
        manager = nullptr;
        noAudio = nullptr;
    }
    TInstanceData::SetAudioDeviceListMaker({});
}

// The peer: a decoding channel of the same file into a mixer played on the same sink by a
// DeviceOutput, engine only.
void EngineChannelOnPulseOutput(benchmark::State& state)
{
    TPulseScope pulse(state);
    if (!pulse.active())
        return;
    QTemporaryDir folder;
    Engine engine(RealtimeOptions());
    auto detector = std::make_shared<TFirstSoundDetector>();
    std::shared_ptr<Mixer> mixer = engine.createMixer(StreamFormat {kRate, 2}, MixerOptions {});
    mixer->addProcessor(detector, INT_MIN);
    std::shared_ptr<DecodeChannel> channel = engine.createDecodeChannel(OpenFileDecoder(WriteToneFile(folder.path())));
    std::unique_ptr<OutputDevice> device = CreateOutputDevice(DeviceBackend::Pulse);
    DeviceConfig config;
    config.id = u"pulse:"_s + kSink;
    config.sampleRate = kRate;
    config.channels = 2;
    config.periodFrames = kRate / 100;
    config.bufferFrames = BufferFrames();
    std::unique_ptr<DeviceOutput> output;
    try {
        output = std::make_unique<DeviceOutput>(mixer, *device, config);
        output->start();
    } catch (...) {
        state.SkipWithError("the sink cannot be opened");
        return;
    }
    MeasureStarts(
        state, *detector, [&] { mixer->addChannel(channel); },
        [&] {
            mixer->removeChannel(channel.get());
            channel->setPosition(0);
        });
    state.counters["buffer_ms"] = double(output->granted().bufferFrames) * 1000 / kRate;
    state.counters["underruns"] = double(output->underruns());
    output.reset();
    device.reset();
    channel.reset();
    mixer.reset();
}

}  // namespace

// Wall time is what counts here: each start is timed by hand up to the device's callback.
BENCHMARK(FileSourceOnSoundServerDevice)->Iterations(kStarts)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EngineChannelOnPulseOutput)->Iterations(kStarts)->UseManualTime()->Unit(benchmark::kMillisecond);
