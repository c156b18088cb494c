// What making a tempo channel costs, and where: every file source of a station with the module's
// "Pitching" option gets one, made when the item is prebuffered or loaded into a player. The
// channel grows its stretcher in advance (driven over silence at the slowest and the fastest tempo
// it allows) so that no buffer has to grow while the device pulls it.
//
// BM_TempoChannelCreate/<rate>: Engine::createTempoChannel over a silent stereo source at <rate>,
// the whole cost as the prebuffer or a player's build thread pays it.
// BM_StretcherStep/<step>: the stretcher's parts of it, one step a case: 0 constructing it and
// setting rate and channels; 1 its first block in and out at an unchanged tempo; 2 and 3 the
// growing at the slowest tempo (0.1 of the speed, with the pitch stage reading 2 octaves up) and
// at the fastest (6 times, 2 octaves down), each until output came four times, as the channel does.
// Counters: cpu_ms, the calling thread's CPU time per iteration (the wall time includes what the
// machine's other processes take).
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/tempo.h"

#include <SoundTouch.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include <time.h>

using namespace sendalon::audio;

namespace {

constexpr int kChannels = 2;
constexpr int kBlock = 1024;  // the source frames the channel gives its stretcher at once
constexpr int kPull = 4096;   // the engine's largest pull

double ThreadCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void BM_TempoChannelCreate(benchmark::State& state)
{
    const int rate = int(state.range(0));
    EngineOptions options;
    options.mode = EngineMode::Offline;
    Engine engine(options);
    double cpu = 0;
    for (auto _ : state) {
        auto source = engine.createCallbackChannel({rate, kChannels}, [](float* oFrames, std::int64_t iFrames) {
            std::fill_n(oFrames, iFrames * kChannels, 0.0f);
            return iFrames;
        });
        const double before = ThreadCpuMs();
        std::shared_ptr<TempoChannel> tempo = engine.createTempoChannel(std::move(source));
        cpu += ThreadCpuMs() - before;
        benchmark::DoNotOptimize(tempo.get());
        state.PauseTiming();
        tempo.reset();
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}
BENCHMARK(BM_TempoChannelCreate)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Drives iTouch over silence at iTempo until output came four times, as the channel's growing does.
void GrowAt(soundtouch::SoundTouch& iTouch, double iTempo, std::vector<float>& iInput, std::vector<float>& iScratch)
{
    iTouch.setTempo(iTempo);
    int outputs = 0;
    for (int i = 0; i < 1000 && outputs < 4; ++i) {
        iTouch.putSamples(iInput.data(), kBlock);
        bool came = false;
        while (iTouch.receiveSamples(iScratch.data(), kPull) > 0)
            came = true;
        outputs += came ? 1 : 0;
    }
}

void BM_StretcherStep(benchmark::State& state)
{
    const int step = int(state.range(0));
    std::vector<float> input(std::size_t(kBlock) * kChannels, 0.0f);
    std::vector<float> scratch(std::size_t(kPull) * kChannels);
    const double slowest = 0.1 / std::exp2(2.0);
    const double fastest = 6.0 / std::exp2(-2.0);
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto touch = std::make_unique<soundtouch::SoundTouch>();
        if (step > 0) {
            touch->setSampleRate(48000);
            touch->setChannels(kChannels);
        }
        // Each step after the first from where the channel's making has brought the stretcher.
        if (step > 2)
            GrowAt(*touch, slowest, input, scratch);
        state.ResumeTiming();
        const double before = ThreadCpuMs();
        switch (step) {
        case 0:
            touch.reset();
            touch = std::make_unique<soundtouch::SoundTouch>();
            touch->setSampleRate(48000);
            touch->setChannels(kChannels);
            break;
        case 1:
            touch->putSamples(input.data(), kBlock);
            benchmark::DoNotOptimize(touch->receiveSamples(scratch.data(), kPull));
            break;
        case 2:
            GrowAt(*touch, slowest, input, scratch);
            break;
        default:
            GrowAt(*touch, fastest, input, scratch);
            break;
        }
        cpu += ThreadCpuMs() - before;
        state.PauseTiming();
        touch.reset();
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}
BENCHMARK(BM_StretcherStep)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
