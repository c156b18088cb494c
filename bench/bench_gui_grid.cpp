// The playlist grid repainting a 10,000-item playlist while the on-air item's position moves
// every 50 ms: each frame is one timer step (the players read, the on-air row marked) and one
// repaint of the visible rows, timed by hand. Reported: the median and the 99th percentile of
// the frame time (p50_ms, p99_ms), once with the on-air row at the top and once in the middle of
// the list.
#include "gui/grid/playback_grid.h"
#include "gui/skins/skin_manager.h"

#include "bench_gui_support.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

class TOnAir : public IGridPlaybackState {
public:
    TGridPlayerInfo Player;
    int GetPlayerCount() const override { return 1; }
    TGridPlayerInfo GetPlayer(int) const override { return Player; }
    bool GetAutomation() const override { return true; }
};

std::vector<TGridRow> Rows(int iCount)
{
    std::vector<TGridRow> rows;
    rows.resize(std::size_t(iCount));
    double start = 0;
    for (int i = 0; i < iCount; ++i) {
        TGridRow& row = rows[std::size_t(i)];
        row.ItemID = 1 + i;
        row.PlaylistIndex = i;
        row.Title = u"Title %1"_s.arg(i + 1);
        row.Artist = u"Artist %1"_s.arg(i % 97);
        row.ItemType = i % 5 == 0 ? pitJingle : pitMusic;
        row.DisplayDuration = 180 + i % 60;
        row.StartTime = start / 86400.0;
        row.Color = i % 3 == 0 ? RGBToColor(0x34, 0x98, 0xDB) : clNone;
        if (i % 11 == 0)
            row.Comment = u"Comment of item %1"_s.arg(i);
        start += row.DisplayDuration;
    }
    return rows;
}

void BM_GridOnAirProgress(benchmark::State& state)
{
    const int onAirRow = int(state.range(0));
    TSkinManager skin {QString()};
    TPlaybackGrid grid(nullptr, &skin, 0);
    grid.StopTimer();
    grid.resize(1000, 800);
    grid.SetOptions(grid.Options() | TPlaylistGUIOptions {plgoPlayerProgress});
    grid.SetRows(Rows(10000));
    TOnAir onAir;
    onAir.Player.ItemID = 1 + onAirRow;
    onAir.Player.State = psPlaying;
    onAir.Player.Caption = u"A"_s;
    onAir.Player.Color = TColorConfig(u"Green"_s);
    onAir.Player.Progress.Playable = true;
    onAir.Player.Progress.DisplayEnd = 240;
    onAir.Player.Progress.Outro = 220;
    onAir.Player.Levels = {0.5f, 0.6f};
    grid.SetPlaybackState(&onAir);
    grid.ScrollToRow(onAirRow, true);
    QImage frame(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);

    std::vector<double> frames;
    frames.reserve(4096);
    double position = 0;
    std::int64_t now = 1;
    grid.SetClock([&now] { return now; });
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        position = position >= 239 ? 0 : position + 0.05;
        now += 50;
        onAir.Player.Progress.Position = position;
        grid.UpdateTick();
        grid.viewport()->render(&frame);
        frames.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    ReportFrameTimes(state, frames);
}
BENCHMARK(BM_GridOnAirProgress)->Arg(3)->Arg(5000)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
