// What a waveform of a whole hour costs: a 60-minute stereo file (MP3 at 192 kbit/s and FLAC,
// made once per run with ffmpeg in the benchmark's temporary folder) analysed by the peak
// analyser, once at the coarsest level (one chunk: a single pass over the file) and once at a
// zoom whose 64 chunks are all requested (a seek per chunk). The baseline is ffmpeg decoding the
// same file to nothing ("-f null") in the same run; both are wall-clock seconds per pass.
#include "../tests/audio/audio_test_support.h"
#include "analysis/peaks/peak_analyzer.h"
#include "bench_peaks_support.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>

#include <chrono>
#include <memory>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kSeconds = bench::kHourSeconds;

// One instance and the generated files for the whole run.
struct TBenchFiles {
    TBenchFiles()
    {
        Make(u"hour.mp3"_s, {u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"192k"_s});
        Make(u"hour.flac"_s, {u"-c:a"_s, u"flac"_s});
    }
    void Make(const QString& iName, const QStringList& iCodec) { bench::MakeHourOfAudio(Path(iName), iCodec); }
    QString Path(const QString& iName) const { return instance.root() + u"/"_s + iName; }
    audiotest::TAudioTestInstance instance;
};

TBenchFiles& Files()
{
    static TBenchFiles files;
    return files;
}

const QString kNames[] = {u"hour.mp3"_s, u"hour.flac"_s};

// range(0): file; range(1): level whose chunks are all requested.
void BM_PeakAnalysis(benchmark::State& state)
{
    TBenchFiles& files = Files();
    const QString name = kNames[state.range(0)];
    const int level = int(state.range(1));
    const long double resolution = (long double)(std::int64_t(PEAKS_PER_CHUNK) << level) / kSeconds;
    TSingleArray data(std::size_t(PEAKS_PER_CHUNK) << level);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto analyzer = Create<TBassPeakAnalyzer>(files.instance.get(), nullptr);
        analyzer->InitializeFileData(bench::OpenFileData(files.instance.get(), files.Path(name)).get(),
                                     files.Path(name), kSeconds);
        // One request, as a display makes it; then wait for the worker without asking again
        // (every answer walks the whole pyramid, which would compete with the worker).
        if (!analyzer->GetData(0, resolution, data)) {
            while (analyzer->PresentChunks(level).size() < (std::size_t(1) << level))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!analyzer->GetData(0, resolution, data)) {
                state.SkipWithError("peaks incomplete");
                break;
            }
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(data.data());
    }
    state.counters["x_realtime"]
        = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(name.toStdString());
}
BENCHMARK(BM_PeakAnalysis)
    ->Args({0, 0})
    ->Args({0, 6})
    ->Args({1, 0})
    ->Args({1, 6})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(2);

void BM_FfmpegNullDecode(benchmark::State& state)
{
    TBenchFiles& files = Files();
    const QString name = kNames[state.range(0)];
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QProcess ffmpeg;
        ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-i"_s, files.Path(name), u"-f"_s, u"null"_s, u"-"_s});
        if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["x_realtime"]
        = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(name.toStdString());
}
BENCHMARK(BM_FfmpegNullDecode)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
