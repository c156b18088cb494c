// What one playing source costs: N file sources (48 kHz stereo WAV, decoded, gain effect and
// level meter each) play into a logical device whose chain holds two plug-ins; the physical
// mixer under it is pulled as a sound card would, offline, so the figure is pure CPU. The cost
// per source must stay flat from 1 to 64 sources: anything that grows with the square of the
// source count (a list walked per source per block, a lock contended per source) shows here.
#include "../tests/audio/audio_test_gain_plugin.h"
#include "../tests/audio/audio_test_support.h"
#include "bench_wav.h"
#include "app/factory/factory.h"
#include "audio/dsp/base_bass_dsp_plugin.h"
#include "audio/dsp/bass_dsp_plugin_list.h"
#include "audio/filesource/bass_file_audio_source.h"
#include "audio/output/bass_mixer.h"
#include "audio/output/bass_playback_device.h"
#include "classes/persist/field_table.h"
#include "platform/audio/engine/dsp.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "playlist/cue/cueable_playlist_item.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>

using namespace sendalon::audio;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 480;           // 10 ms, a sound card's period
constexpr int kBlocksPerStep = 10;    // one benchmark iteration renders 100 ms
constexpr double kFileSeconds = 30;

class TBenchItem final : public TCueablePlaylistItem {
    SENDALON_CLASS(TBenchItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("BenchFileItem"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    ~TBenchItem() override = default;
};

// A card's output: a mixer that the benchmark pulls.
class TBenchOutput final : public TInterfacedObject, public virtual IAudioSinkProvider {
public:
    TBenchOutput(IInstanceData* iInstance, Engine& iEngine)
        : fInstance(iInstance),
          fMixer(iEngine.createMixer(StreamFormat {kRate, 2}, MixerOptions {})),
          fSink(Create<TBassMixer>(iInstance, fMixer, 1))
    {
    }
    Ref<IAudioSink> Open() override
    {
        return Create<TBassSlaveMixer>(fInstance, Ref<IAudioSink>(fSink.get()), Ref<IInterface>(new TInterfacedObject()));
    }
    bool IsMuted() override { return false; }
    void Pull(float* oBuffer)
    {
        RealtimeScope pull;
        for (int block = 0; block < kBlocksPerStep; ++block)
            fMixer->read(oBuffer, kBlock);
    }

protected:
    ~TBenchOutput() override = default;

private:
    IInstanceData* fInstance;
    TMixerChannel fMixer;
    Ref<TBassMixer> fSink;
};

// A stereo 16-bit WAV of a quiet chord, kFileSeconds long.
QString WriteToneFile(const QString& iFolder)
{
    const QString name = iFolder + u"/tone.wav"_s;
    WriteStereo16Wav(name, kRate, std::int64_t(kFileSeconds * kRate), [](std::int64_t iFrame) {
        const double t = double(iFrame) / kRate;
        return std::pair {qint16(6000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1250 * t)),
                          qint16(6000 * std::sin(2 * M_PI * 554 * t + 0.5) + 3000 * std::sin(2 * M_PI * 1800 * t))};
    });
    return name;
}

void SourcesThroughLogicalDevice(benchmark::State& state)
{
    const int count = int(state.range(0));
    audiotest::TAudioTestInstance instance;
    RegisterTestGainPlugin(instance.get());
    IConfiguration* config = instance->GetConfig();
    const QString prefix = u"Playback_BENCH:1_DSPPlugin"_s;
    config->WriteString(u"bass"_s, prefix + u"0"_s, u"Type"_s, u"TestGain"_s);
    config->WriteString(u"bass"_s, prefix + u"0"_s, u"Gain"_s, u"0.5"_s);
    config->WriteString(u"bass"_s, prefix + u"1"_s, u"Type"_s, u"TestGain"_s);
    config->WriteString(u"bass"_s, prefix + u"1"_s, u"Gain"_s, u"0.9"_s);

    Ref<TBenchOutput> output(new TBenchOutput(instance.get(), instance.engine()));
    Ref<TBassPlaybackDevice> device = Create<TBassPlaybackDevice>(
        instance.get(), Ref<IAudioSinkProvider>(output.get()), 0, 2, 1, u"BENCH"_s, u"BENCH:1"_s, u"Bench card"_s,
        u"Bench card"_s, DEVICE_SORTORDER_NATIVE);
    if (device->GetDSPPlugins()->GetCount() != 2) {
        state.SkipWithError("the device's chain was not built");
        return;
    }
    Ref<IAudioSink> sink = device->Open();
    const QString file = WriteToneFile(instance.root());

    std::vector<Ref<TBenchItem>> items;
    std::vector<Ref<TBassURLFileAudioSource>> sources;
    for (int i = 0; i < count; ++i) {
        items.push_back(Create<TBenchItem>(instance.get()));
        items.back()->SetDuration(kFileSeconds);
        sources.push_back(Create<TBassURLFileAudioSource>(instance.get(), items.back().get(), file));
        sources.back()->Attach(sink.get());
        sources.back()->Start();
    }
    std::vector<float> buffer(std::size_t(kBlock) * 2);
    output->Pull(buffer.data());  // every decoder has opened and filled its first block

    const std::clock_t started = std::clock();
    for (auto _ : state) {
        output->Pull(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    const double cpuSeconds = double(std::clock() - started) / CLOCKS_PER_SEC;
    float peak = 0;
    for (float sample : buffer)
        peak = std::max(peak, std::abs(sample));
    if (peak < 0.01f)
        state.SkipWithError("the sources played silence");
    // The share of one core that one source takes while it plays in real time.
    const double audioSeconds = double(state.iterations()) * kBlock * kBlocksPerStep / kRate;
    state.counters["sources"] = count;
    state.counters["core_pct_per_source"] = 100.0 * cpuSeconds / (audioSeconds * count);
    for (auto& source : sources)
        source->Stop();
}

}  // namespace

// 200 iterations are 20 s of audio; the file is 30 s long, so no source ends while measured.
BENCHMARK(SourcesThroughLogicalDevice)->RangeMultiplier(2)->Range(1, 64)->Iterations(200)->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
