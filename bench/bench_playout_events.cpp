// The next execution of one event, computed as after every change of it: a typical pattern
// (weekdays, two hours, every quarter of an hour) and one that never matches (31 February),
// which walks the whole hundred years before it gives up.
#include "playout/events/event_list_item.h"

#include <benchmark/benchmark.h>

#include <QtCore/QTimeZone>

namespace {

void Next(benchmark::State& state, const char* iMonth, const char* iDay)
{
    const TEventPatternSets sets
        = ParseEventPatterns(QString::fromUtf8(iMonth), QString::fromUtf8(iDay), QStringLiteral("1-5"),
                             QStringLiteral("6,18"), QStringLiteral("0,15,30,45"), QStringLiteral("0"));
    const QTimeZone zone(QByteArray("Europe/Berlin"));
    TDateTime now = 46146.5;  // 2026-05-04 12:00
    for (auto _ : state) {
        const TDateTime next = NextPatternMatch(sets, 0, now, now);
        if (next > 0)
            benchmark::DoNotOptimize(ClassifyLocalTime(zone, next));
        benchmark::DoNotOptimize(next);
    }
}
void BM_EventNextTypical(benchmark::State& state) { Next(state, "1-12", "1-31"); }
void BM_EventNextNeverMatches(benchmark::State& state) { Next(state, "2", "31"); }
BENCHMARK(BM_EventNextTypical)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventNextNeverMatches)->Unit(benchmark::kMicrosecond);

}  // namespace
