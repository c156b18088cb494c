// The waveform control showing a 60-minute item at full zoom-out on a 1920-pixel wide screen,
// the peaks already there (an analyser that answers at once; decoding is bench_analysis_peaks'
// business). Two kinds of frame, timed by hand: the playback position moving to the next pixel
// column (the waveform and timeline rendered again, then copied), and a full frame after new
// peaks (fetched, rendered and copied). Reported: the median and the 99th percentile of the frame
// time (p50_ms, p99_ms).
#include "../tests/audio/audio_test_support.h"
#include "analysis/peaks/peak_analyzer.h"
#include "classes/envelope/envelope.h"
#include "gui/skins/skin_manager.h"
#include "gui/waveform/waveform_display.h"
#include "playlist/cue/cueable_playlist_item.h"

#include "bench_gui_support.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QFont>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kDuration = 3600;

class TBenchItem final : public TCueablePlaylistItem {
    SENDALON_CLASS(TBenchItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("WaveformBenchItem"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    ~TBenchItem() override = default;
};

// Music-like peaks: a slow loudness curve with fast variation, ready at every resolution.
class TReadyPeakAnalyzer final : public TUpdateObject, public virtual IPeakAnalyzer {
    SENDALON_CLASS(TReadyPeakAnalyzer, TUpdateObject)
public:
    explicit TReadyPeakAnalyzer(IInstanceData* iInstance) : TUpdateObject(iInstance) { }
    void Initialize(IPlaylistItem*) override { }
    bool GetData(double iOffset, long double iResolution, TSingleArray& oData) override
    {
        for (std::size_t j = 0; j < oData.size(); ++j) {
            const double t = iOffset + double(j) / double(iResolution);
            oData[j] = float(0.55 + 0.3 * std::sin(t / 40) + 0.12 * std::sin(t * 7.3));
        }
        return true;
    }
    void SetCacheData(int, int, const TPeakData&) override { }
    void ClearCache() override { }
};

struct TFixture {
    audiotest::TAudioTestInstance Instance;
    TSkinManager Skin {QString()};
    Ref<TBenchItem> Item;
    std::unique_ptr<TWaveformDisplay> Display;
    double Position = 0;

    TFixture()
    {
        Item = Create<TBenchItem>(Instance.get());
        Item->SetDuration(kDuration);
        Item->SetCuePosition(ptCueIn, 1.5);
        Item->SetCuePosition(ptFadeIn, 4);
        Item->SetCuePosition(ptStartNext, 3590);
        Item->SetCuePosition(ptFadeOut, 3585);
        Item->SetCuePosition(ptCueOut, -2);
        Item->SetFadeDuration(8);
        for (int i = 0; i < 40; ++i)
            Item->GetVolumeEnvelope()->AddPoint(60.0 + i * 85.0, (i % 3) * -4.0, QString());
        Display = std::make_unique<TWaveformDisplay>(nullptr, Instance.get(), &Skin);
        Display->PeakAnalyzerMaker
            = [this](IPlaylistItem*) { return Ref<IPeakAnalyzer>(Create<TReadyPeakAnalyzer>(Instance.get()).get()); };
        Display->SetOptions(TWaveformDisplay::DefaultOptions() | TWaveformOptions {woCurrentPositionColor});
        Display->OnGetPosition = [this] { return Position; };
        Display->resize(1920, 240);
        Display->SetItem(Item.get());
        Display->RenderToImage();
    }
};

void BM_WaveformPositionFrame(benchmark::State& state)
{
    TFixture fixture;
    const double secondsPerPixel = kDuration / 1920;
    std::vector<double> frames;
    QElapsedTimer timer;
    for (auto _ : state) {
        fixture.Position += secondsPerPixel;
        if (fixture.Position >= kDuration)
            fixture.Position = 0;
        timer.start();
        fixture.Display->CheckPosition();
        QImage image = fixture.Display->RenderToImage();
        frames.push_back(double(timer.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(image.constBits());
    }
    ReportFrameTimes(state, frames);
}
BENCHMARK(BM_WaveformPositionFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_WaveformNewPeaksFrame(benchmark::State& state)
{
    TFixture fixture;
    fixture.Position = 1234;
    std::vector<double> frames;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        fixture.Display->DataChanged();
        QImage image = fixture.Display->RenderToImage();
        frames.push_back(double(timer.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(image.constBits());
    }
    ReportFrameTimes(state, frames);
}
BENCHMARK(BM_WaveformNewPeaksFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
