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
// The same two on JACK: the port-group family ("ASIO:0:1/2" of TBassASIOManager) and, as its
// peer, a bare engine channel on a JackOutputDevice, each on a dummy-driver server the case
// starts at 64 or 256 frames per period (its argument). There every cycle of the server pulls
// the device once, so the figure is the wait for the next cycle plus what the start itself
// takes; the target is one period plus 5 ms at p99.
//
// Run: source scripts/services/pulseaudio.sh; export SENDALON_SERVICE_DIR=$(mktemp -d);
//      svc_pulseaudio_start; build/<tree>/bench/bench_audio_latency; svc_pulseaudio_stop
//      (the JACK cases need only jackd installed)
#include "../tests/audio/audio_test_support.h"
#include "bench_first_sound.h"
#include "bench_wav.h"
#include "audio/filesource/bass_file_audio_source.h"
#include "audio/input/audio_device_list.h"
#include "audio/jack/bass_asio_manager.h"
#include "audio/jack/bass_asio_physical_device.h"
#include "audio/output/bass_no_audio_device.h"
#include "audio/output/bass_playback_device.h"
#include "audio/pulse/bass_wasapi_manager.h"
#include "platform/audio/decode/decoder_factory.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/devices/jack_device.h"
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
#include <functional>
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

using namespace benchfirstsound;

int BufferFrames() { return std::max(50, GetDeviceBackendSettings().pulseLatencyMs) * kRate / 1000; }

// The model's path on a logical device over an engine-backed physical output (both families):
// a file source opened in advance, started and stopped again and again while the detector on the
// output's mixer watches for its first sound. Returns false (the case skipped) when the output
// does not play.
template <typename TPhysical>
bool MeasureFileSourceStarts(benchmark::State& state, IInstanceData* iInstance, const QString& iRoot,
                             TBassPlaybackDevice& iDevice, TPhysical& iPhysical,
                             const std::shared_ptr<TFirstSoundDetector>& iDetector)
{
    Ref<IAudioSink> sink = iDevice.Open();
    const TMixerChannel mixer = iPhysical.GetMixerChannel();
    if (iPhysical.GetState() != TEnginePhysicalOutput::TState::Playing || !mixer
        || !mixer->addProcessor(iDetector, INT_MIN))
        return false;
    Ref<TBenchItem> item = Create<TBenchItem>(iInstance);
    item->SetDuration(kFileSeconds);
    Ref<TBassURLFileAudioSource> source = Create<TBassURLFileAudioSource>(iInstance, item.get(), WriteToneFile(iRoot));
    source->Attach(sink.get());
    MeasureStarts(
        state, *iDetector, [&] { source->Start(); }, [&] { source->Stop(); });
    source->Detach();
    mixer->removeProcessor(iDetector.get());
    return true;
}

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
        } else if (!MeasureFileSourceStarts(state, instance.get(), instance.root(), *device, *physical,
                                            std::make_shared<TFirstSoundDetector>())) {
            state.SkipWithError("the sink's physical output does not play");
        } else {
            state.counters["buffer_ms"] = double(physical->GetDeviceConfig().bufferFrames) * 1000 / kRate;
        }
        device = nullptr;
        found = nullptr;
        manager = nullptr;
        noAudio = nullptr;
    }
    TInstanceData::SetAudioDeviceListMaker({});
}

// The bare engine's path: a decoding channel of the tone file added to and taken from a mixer
// that a DeviceOutput plays on iDevice. The output (for its granted configuration and underruns)
// is handed to iReport; nothing when the device cannot be opened (the case skipped).
void MeasureEngineChannelStarts(benchmark::State& state, const std::shared_ptr<TFirstSoundDetector>& iDetector,
                                OutputDevice& iDevice, const DeviceConfig& iConfig,
                                const std::function<void(const DeviceOutput&)>& iReport)
{
    QTemporaryDir folder;
    Engine engine(RealtimeOptions());
    std::shared_ptr<Mixer> mixer = engine.createMixer(StreamFormat {kRate, 2}, MixerOptions {});
    mixer->addProcessor(iDetector, INT_MIN);
    std::shared_ptr<DecodeChannel> channel = engine.createDecodeChannel(OpenFileDecoder(WriteToneFile(folder.path())));
    std::unique_ptr<DeviceOutput> output;
    try {
        output = std::make_unique<DeviceOutput>(mixer, iDevice, iConfig);
        output->start();
    } catch (...) {
        state.SkipWithError("the device cannot be opened");
        return;
    }
    MeasureStarts(
        state, *iDetector, [&] { mixer->addChannel(channel); },
        [&] {
            mixer->removeChannel(channel.get());
            channel->setPosition(0);
        });
    iReport(*output);
    state.counters["underruns"] = double(output->underruns());
    output.reset();
    channel.reset();
    mixer.reset();
}

// The peer: a decoding channel of the same file into a mixer played on the same sink by a
// DeviceOutput, engine only.
void EngineChannelOnPulseOutput(benchmark::State& state)
{
    TPulseScope pulse(state);
    if (!pulse.active())
        return;
    std::unique_ptr<OutputDevice> device = CreateOutputDevice(DeviceBackend::Pulse);
    DeviceConfig config;
    config.id = u"pulse:"_s + kSink;
    config.sampleRate = kRate;
    config.channels = 2;
    config.periodFrames = kRate / 100;
    config.bufferFrames = BufferFrames();
    MeasureEngineChannelStarts(state, std::make_shared<TFirstSoundDetector>(), *device, config,
                               [&](const DeviceOutput& iOutput) {
                                   state.counters["buffer_ms"] = double(iOutput.granted().bufferFrames) * 1000 / kRate;
                               });
}

// Half a period: every cycle of a JACK server is a request of its own.
std::int64_t CycleGapNs(int iPeriod) { return std::int64_t(iPeriod) * 1'000'000'000 / TJackServer::kRate / 2; }

void FileSourceOnJackDevice(benchmark::State& state)
{
    const int period = int(state.range(0));
    TJackServer server(state, period);
    if (!server.active())
        return;
    TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList);
    {
        audiotest::TAudioTestInstance instance {QByteArrayLiteral("[Options]\nSystemSampleRate=48000\n"),
                                                RealtimeOptions()};
        instance->GetConfig()->WriteString(u"bass"_s, u"ASIO Device 0"_s, u"IgnoreDevice"_s, u"off"_s);
        Ref<TBassASIOManager> manager = Create<TBassASIOManager>(instance.get());
        Ref<IAudioDevice> found;
        Ref<TBassPlaybackDevice> device;
        if (instance->GetPlaybackDevices()->TryFindByID(u"ASIO:0:1/2"_s, found))
            device = Ref<TBassPlaybackDevice>(dynamic_cast<TBassPlaybackDevice*>(found.get()));
        TBassASIOPhysicalOutput* physical = manager->GetDeviceCount() == 1 ? manager->GetDevice(0)->GetOutput() : nullptr;
        if (!device || !physical) {
            state.SkipWithError("the JACK server has no logical device");
        } else if (!MeasureFileSourceStarts(state, instance.get(), instance.root(), *device, *physical,
                                            std::make_shared<TFirstSoundDetector>(CycleGapNs(period)))) {
            state.SkipWithError("the server's physical output does not play");
        } else {
            // The period the server was started with: the model's physical output reports no
            // period of its own for this family.
            state.counters["period_ms"] = double(period) * 1000 / TJackServer::kRate;
        }
        device = nullptr;
        found = nullptr;
        manager = nullptr;
    }
    TInstanceData::SetAudioDeviceListMaker({});
}

// The peer: a decoding channel of the same file into a mixer a DeviceOutput plays on the same
// kind of server, engine only.
void EngineChannelOnJackOutput(benchmark::State& state)
{
    const int period = int(state.range(0));
    TJackServer server(state, period);
    if (!server.active())
        return;
    JackOutputDevice device;
    DeviceConfig config;
    config.id = u"jack:"_s + server.name();
    config.sampleRate = kRate;
    config.channels = 2;
    MeasureEngineChannelStarts(state, std::make_shared<TFirstSoundDetector>(CycleGapNs(period)), device, config,
                               [&](const DeviceOutput& iOutput) {
                                   state.counters["period_ms"] = double(iOutput.granted().periodFrames) * 1000 / kRate;
                               });
}

}  // namespace

// Wall time is what counts here: each start is timed by hand up to the device's callback.
BENCHMARK(FileSourceOnSoundServerDevice)->Iterations(kStarts)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EngineChannelOnPulseOutput)->Iterations(kStarts)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FileSourceOnJackDevice)->Arg(64)->Arg(256)->Iterations(kStarts)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EngineChannelOnJackOutput)->Arg(64)->Arg(256)->Iterations(kStarts)->UseManualTime()->Unit(benchmark::kMillisecond);
