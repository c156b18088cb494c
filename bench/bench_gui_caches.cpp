// What the peak-data cache saves: the peaks of a whole 60-minute item (an MP3 at 192 kbit/s made
// once per run with ffmpeg), first by decoding into an empty cache file and then, with a fresh
// analyser as a reopened waveform makes one, from the cache file alone. Wall-clock seconds per
// pass; "decoded" counts the chunks the analyser had to decode (0 for a pass from the cache).
#include "../tests/audio/audio_test_support.h"
#include "analysis/peaks/peak_analyzer.h"
#include "bench_peaks_support.h"
#include "gui/caches/peak_data_service.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>

#include <chrono>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kSeconds = bench::kHourSeconds;

struct TBenchFiles {
    TBenchFiles()
    {
        bench::MakeHourOfAudio(Audio(), {u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"192k"_s});
        // Written well before its chunks, as a station's audio is.
        QFile file(Audio());
        if (!file.open(QIODevice::ReadWrite)
            || !file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime))
            throw std::runtime_error("cannot date the hour");
    }
    QString Audio() const { return instance.root() + u"/hour.mp3"_s; }
    QString Cache() const { return instance.root() + u"/peakdata.db"_s; }
    audiotest::TAudioTestInstance instance;
};

TBenchFiles& Files()
{
    static TBenchFiles files;
    return files;
}

// The whole item at one zoom level, as a waveform control asks for it; the chunks it decoded.
int WholeItem(TPeakDataService* iService, int iLevel, TSingleArray& oData)
{
    TBenchFiles& files = Files();
    const long double resolution = (long double)(std::int64_t(PEAKS_PER_CHUNK) << iLevel) / kSeconds;
    auto analyzer = Create<TBassPeakAnalyzer>(files.instance.get(), iService);
    analyzer->InitializeFileData(bench::OpenFileData(files.instance.get(), files.Audio()).get(), files.Audio(),
                                 kSeconds);
    if (!analyzer->GetData(0, resolution, oData)) {
        while (analyzer->PresentChunks(iLevel).size() < (std::size_t(1) << iLevel))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!analyzer->GetData(0, resolution, oData))
            return -1;
    }
    return analyzer->DecodedChunkCount();
}

// range(0): the zoom level whose chunks are all asked for; range(1): 0 decoding into an empty
// cache, 1 from the cache filled by the pass before.
void BM_WholeItemPeaks(benchmark::State& state)
{
    TBenchFiles& files = Files();
    const int level = int(state.range(0));
    const bool cached = state.range(1) != 0;
    TSingleArray data(std::size_t(PEAKS_PER_CHUNK) << level);
    int decoded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(files.Cache());
        Ref<TPeakDataService> service = Create<TPeakDataService>(files.instance.get(), files.Cache());
        if (cached && WholeItem(service.get(), level, data) < 0) {
            state.SkipWithError("peaks incomplete");
            break;
        }
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        decoded = WholeItem(service.get(), level, data);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (decoded < 0 || (cached && decoded != 0)) {
            state.SkipWithError(cached ? "the cached pass decoded" : "peaks incomplete");
            break;
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.counters["decoded"] = decoded;
    state.SetLabel(cached ? "from the cache" : "decoding");
}
BENCHMARK(BM_WholeItemPeaks)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({3, 0})
    ->Args({3, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
