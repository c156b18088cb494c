// What a stream costs in CPU: the command-line encoder of a stream (lame at 128 kbit/s, joint
// stereo, as an MP3 stream's connection starts it) run by TStreamEncoderProcess, fed 44.1 kHz
// 16-bit stereo as the mix's PCM tap hands it on, at 1 to 8 streams at once, each fed by its own
// thread as fast as its encoder takes it. The figures are shares of one core per stream while
// it plays in real time: the encoder process's ("encoder_core_pct_per_stream", from /proc, as
// the connection reports it) and our own side's, the wrapper's feeding and reading threads and
// the bench's writers ("ours_core_pct_per_stream"). No peer: the encoder is the outside program
// itself; ours is what the system adds to it.
#include "streaming/connection/encoder_process.h"

#include <benchmark/benchmark.h>

#include <QtCore/QStandardPaths>

#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 30;
constexpr int kBlockFrames = 4410;  // 100 ms, a tap's read

double ProcessCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A music-like signal: two tones and a little noise, so the encoder has work to do.
std::vector<qint16> MakePcm()
{
    std::vector<qint16> pcm(std::size_t(kRate) * kSeconds * 2);
    std::uint32_t noise = 1;
    for (std::size_t f = 0; f < pcm.size() / 2; ++f) {
        noise = noise * 1664525u + 1013904223u;
        const double t = double(f) / kRate;
        const double n = double(noise >> 8) / double(1u << 24) - 0.5;
        pcm[2 * f] = qint16(9000 * std::sin(2 * M_PI * 440 * t) + 4000 * std::sin(2 * M_PI * 1250 * t) + 1500 * n);
        pcm[2 * f + 1] = qint16(9000 * std::sin(2 * M_PI * 554 * t) + 4000 * std::sin(2 * M_PI * 1800 * t) - 1500 * n);
    }
    return pcm;
}

void StreamEncoderCpu(benchmark::State& state)
{
    const int streams = int(state.range(0));
    if (QStandardPaths::findExecutable(u"lame"_s).isEmpty()) {
        state.SkipWithError("lame is not installed");
        return;
    }
    static const std::vector<qint16> pcm = MakePcm();
    double encoderCpu = 0, oursCpu = 0, wall = 0;
    std::int64_t bytesOut = 0;
    bool failed = false;
    for (auto _ : state) {
        std::vector<std::unique_ptr<TStreamEncoderProcess>> encoders;
        std::atomic<std::int64_t> out {0};
        for (int s = 0; s < streams; ++s)
            encoders.push_back(std::make_unique<TStreamEncoderProcess>(
                u"lame -m j -r -s 44100 -b 128 -"_s,
                [&](char*, std::size_t iSize) {
                    out += std::int64_t(iSize);
                    return true;
                },
                nullptr));
        const double cpuBefore = ProcessCpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::thread> writers;
        std::atomic<bool> writeFailed {false};
        for (auto& encoder : encoders)
            writers.emplace_back([&, process = encoder.get()] {
                const char* bytes = reinterpret_cast<const char*>(pcm.data());
                const std::size_t block = std::size_t(kBlockFrames) * 4;
                for (std::size_t at = 0; at < pcm.size() * 2; at += block)
                    if (!process->Write(bytes + at, std::min(block, pcm.size() * 2 - at))) {
                        writeFailed = true;
                        return;
                    }
                process->CloseInput();
            });
        for (auto& writer : writers)
            writer.join();
        for (auto& encoder : encoders)
            failed = !encoder->WaitFinished(60000) || failed;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        oursCpu += ProcessCpuSeconds() - cpuBefore;
        for (auto& encoder : encoders)
            encoderCpu += encoder->CpuSeconds();
        bytesOut += out.load();
        failed = failed || writeFailed;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    if (failed) {
        state.SkipWithError("an encoder did not take or finish its stream");
        return;
    }
    // 128 kbit/s for the whole input, give or take the last frame.
    const double expected = double(state.iterations()) * streams * kSeconds * 128000 / 8;
    if (std::abs(double(bytesOut) - expected) > 0.05 * expected) {
        state.SkipWithError("the encoders' output is not a 128 kbit/s stream of the input's length");
        return;
    }
    const double audio = double(state.iterations()) * streams * kSeconds;
    state.counters["streams"] = streams;
    state.counters["encoder_core_pct_per_stream"] = 100 * encoderCpu / audio;
    state.counters["ours_core_pct_per_stream"] = 100 * oursCpu / audio;
    state.counters["core_pct_per_stream"] = 100 * (encoderCpu + oursCpu) / audio;
    state.counters["x_realtime_per_stream"] = audio / wall / streams;
}

}  // namespace

BENCHMARK(StreamEncoderCpu)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
