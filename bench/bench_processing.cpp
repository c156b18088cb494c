// What sound processing costs: CPU time per channel at 48 kHz of the advanced compressor and of
// a chain of two plug-ins (compressor, then echo), rendered offline on the benchmark's thread,
// beside sox applying the same compressor curve (3:1 above -15 dB, 10 ms attack, 50 ms
// release) to the same signal in the same run. The counter "cpu_pct_per_channel" is the share
// of one core that one channel of real-time audio takes. sox also reads and writes its files,
// which our figures do not include.
#include "../tests/audio/audio_test_support.h"
#include "audio/dsp/bass_dsp_plugin_list.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/channel_sources.h"
#include "processing/effects/effect_plugins.h"

#include <benchmark/benchmark.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <cmath>
#include <ctime>
#include <random>
#include <sys/resource.h>

namespace {

// Measures CPU time of the calling thread for two plug-in set-ups and of a child process for sox,
// then divides both by seconds of audio and by channels so that the figures compare. The plug-in
// cases attach their processing to a looping source channel and hand it to RenderSeconds, which
// pulls blocks through it. The sox case writes the same samples to a WAV file and runs the program
// on that. Signal() feeds all three cases, and the curve is stated twice, in Compressor() and in
// sox's arguments, so the two must change together.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kSeconds = 10;
// Has to divide kRate evenly: 48000 / 480 gives 100 reads for a second, while a remainder would be
// dropped and less audio rendered than is counted.
constexpr int kBlock = 480;

// Music-like: two tones and noise under a slow swell, so the compressor keeps working.
const std::vector<float>& Signal()
{
    // Built once, from a fixed seed, so the cases share identical samples. Ten seconds hold whole
    // cycles of the tones and of the two-second swell, so looping adds no jump to them.
    static const std::vector<float> signal = [] {
        std::vector<float> out(std::size_t(kRate) * kSeconds * kChannels);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
        for (std::size_t f = 0; f < out.size() / kChannels; ++f) {
            const double t = double(f) / kRate;
            // Moves between 0.3 and 0.9, which keeps the sum within 0.9 * 0.7 + 0.1 = 0.73, below
            // full scale.
            const float swell = float(0.3 + 0.6 * (0.5 + 0.5 * std::sin(2 * M_PI * 0.5 * t)));
            for (int c = 0; c < kChannels; ++c)
                out[f * kChannels + std::size_t(c)]
                    = swell * float(0.5 * std::sin(2 * M_PI * (220 + 110 * c) * t) + 0.2 * std::sin(2 * M_PI * 3000 * t)) + noise(random);
        }
        return out;
    }();
    return signal;
}

double ThreadCpuSeconds()
{
    timespec now {};
    // Counts the calling thread alone and leaves out time spent waiting, so rendering has to
    // happen on the thread that reads this clock.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

TAudioChannel LoopChannel(sendalon::audio::Engine& iEngine)
{
    // Shared ownership keeps the position alive after this function returns. It counts samples,
    // not frames, and moves by kChannels; the signal's length is a multiple of that, so it wraps
    // exactly on a frame's start.
    auto cursor = std::make_shared<std::size_t>(0);
    return iEngine.createCallbackChannel({kRate, kChannels}, [cursor](float* oFrames, std::int64_t iFrames) {
        const std::vector<float>& signal = Signal();
        for (std::int64_t f = 0; f < iFrames; ++f) {
            for (int c = 0; c < kChannels; ++c)
                oFrames[f * kChannels + c] = signal[*cursor + std::size_t(c)];
            *cursor = (*cursor + kChannels) % signal.size();
        }
        return iFrames;
    });
}

void Compressor(TAdvancedCompressorDSPPlugin* iPlugin)
{
    iPlugin->SetAllParameters({0.0, -15.0, 3.0, 10.0, 50.0});
}

// Renders one second per iteration through whatever is attached to the channel.
void RenderSeconds(benchmark::State& state, const TAudioChannel& iChannel)
{
    std::vector<float> block(std::size_t(kBlock) * kChannels);
    double cpu = 0;
    std::int64_t seconds = 0;
    for (auto _ : state) {
        const double start = ThreadCpuSeconds();
        // The number of frames read is not checked, which relies on a source that fills each
        // request, as LoopChannel does.
        for (int b = 0; b < kRate / kBlock; ++b)
            iChannel->read(block.data(), kBlock);
        cpu += ThreadCpuSeconds() - start;
        ++seconds;
        benchmark::DoNotOptimize(block.data());
    }
    // Half a second of CPU for 10 seconds of stereo gives 100 * 0.5 / (10 * 2) = 2.5 percent.
    state.counters["cpu_pct_per_channel"] = 100.0 * cpu / (double(seconds) * kChannels);
}

void BM_Compressor(benchmark::State& state)
{
    audiotest::TAudioTestInstance instance;
    TAudioChannel channel = LoopChannel(instance.engine());
    Ref<TAdvancedCompressorDSPPlugin> plugin = Create<TAdvancedCompressorDSPPlugin>(instance.get());
    Compressor(plugin.get());
    plugin->SetActive(true);
    plugin->Attach(channel, 0);
    RenderSeconds(state, channel);
    plugin->Detach();
}
BENCHMARK(BM_Compressor)->Unit(benchmark::kMillisecond);

void BM_TwoPluginChain(benchmark::State& state)
{
    audiotest::TAudioTestInstance instance;
    TAudioChannel channel = LoopChannel(instance.engine());
    Ref<TBassStreamDSPPluginList> chain = Create<TBassStreamDSPPluginList>(instance.get(), false);
    Ref<TAdvancedCompressorDSPPlugin> compressor = Create<TAdvancedCompressorDSPPlugin>(instance.get());
    Compressor(compressor.get());
    Ref<TEchoDelayDSPPlugin> echo = Create<TEchoDelayDSPPlugin>(instance.get());
    echo->SetAllParameters({1.0, 0.3, 0.4, 0.25, true});
    // The order of adding makes the chain: the compressor comes first, the echo second.
    chain->Add(compressor.get());
    chain->Add(echo.get());
    chain->Attach(channel);
    RenderSeconds(state, channel);
    chain->Detach();
}
BENCHMARK(BM_TwoPluginChain)->Unit(benchmark::kMillisecond);

// The same curve through sox, timed by the CPU its process used.
void BM_SoxCompand(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString input = folder.filePath(QStringLiteral("in.wav"));
    {
        const std::vector<float>& signal = Signal();
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the input");
            return;
        }
        // The explicit length is needed because the zero bytes would otherwise end the string
        // after "RIFF".
        QByteArray header("RIFF\0\0\0\0WAVEfmt ", 16);
        auto u32 = [&](std::uint32_t v) { char b[4]; qToLittleEndian(v, b); header.append(b, 4); };
        auto u16 = [&](std::uint16_t v) { char b[2]; qToLittleEndian(v, b); header.append(b, 2); };
        // The format chunk: 16 bytes long, type 3 for floating-point samples, then channels, rate,
        // bytes per second, bytes per frame and bits per sample.
        u32(16); u16(3); u16(kChannels); u32(kRate); u32(kRate * kChannels * 4); u16(kChannels * 4); u16(32);
        header.append("data", 4);
        u32(std::uint32_t(signal.size() * 4));
        // Filled in last, since it needs the finished header: 44 - 8 + 3,840,000 = 3,840,036 bytes
        // follow this field.
        qToLittleEndian(std::uint32_t(header.size() - 8 + signal.size() * 4), header.data() + 4);
        file.write(header);
        file.write(reinterpret_cast<const char*>(signal.data()), qint64(signal.size() * 4));
    }
    double cpu = 0;
    std::int64_t seconds = 0;
    for (auto _ : state) {
        rusage before {}, after {};
        getrusage(RUSAGE_CHILDREN, &before);
        QProcess sox;
        // The curve's points map -15 dB to itself and 0 dB to -10 dB, so 15 dB above the threshold
        // become 5, the 3:1 of Compressor(). Attack and release are in seconds here.
        sox.start(QStringLiteral("sox"), {QStringLiteral("-q"), input, QStringLiteral("-e"), QStringLiteral("floating-point"),
                                          folder.filePath(QStringLiteral("out.wav")), QStringLiteral("compand"),
                                          QStringLiteral("0.01,0.05"), QStringLiteral("-90,-90,-15,-15,0,-10"),
                                          QStringLiteral("0"), QStringLiteral("-90")});
        if (!sox.waitForFinished(120000) || sox.exitCode() != 0) {
            state.SkipWithError("sox failed or is not installed");
            return;
        }
        // Children count in this usage once they have ended and been waited for, so it must be
        // read after waitForFinished.
        getrusage(RUSAGE_CHILDREN, &after);
        auto secondsOf = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
        cpu += secondsOf(after.ru_utime) - secondsOf(before.ru_utime) + secondsOf(after.ru_stime) - secondsOf(before.ru_stime);
        seconds += kSeconds;
    }
    state.counters["cpu_pct_per_channel"] = 100.0 * cpu / (double(seconds) * kChannels);
}
BENCHMARK(BM_SoxCompand)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
