// Report files of a long play log: 1,000,000 on-air log rows written as the CSV report (the
// columns of the reports view) and as GEMA records (each row's item looked up among 1,000), from
// rows already read, to a file under /tmp. Counters: rows per second and the file's size.
#include "classes/persist/progress.h"
#include "classes/texts/time_text.h"
#include "scheduler/reports/report_exporters.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;
using namespace DBReportsTypes;

namespace {

// Times two exporters on the same prepared data, so that database reading stays out of the
// figures. LogRows() and LogItems() make the log and its items, and SaveLog() hands both to the
// exporter given as its template argument, once per iteration. Rows refer to items by number as
// text, so the two generators must keep the same numbering.
constexpr int kItems = 1000;

const std::vector<TReportRow>& LogRows()
{
    static const std::vector<TReportRow> rows = [] {
        std::vector<TReportRow> result;
        result.reserve(1000000);
        const TDateTime start = EncodeDateTime(2026, 1, 1);
        for (int n = 0; n < 1000000; ++n) {
            TReportRow row;
            // Times count in days, so a step is 200 seconds; a million of them span about 2,315
            // days.
            row.Time = start + n * (200.0 / 86400.0);
            // Runs from "1" to "1000" and matches the DatabaseID values of LogItems(): row 1000 is
            // back at "1", with title number 0 in both places.
            row.Item = QString::number(n % kItems + 1);
            row.Title = u"Title number %1, with a comma"_s.arg(n % kItems);
            row.Artist = u"Artist Ü %1"_s.arg(n % 97);
            row.ItemType = n % 10 ? u"Music"_s : u"Jingle"_s;
            row.Studio = u"Studio A"_s;
            row.ItemDuration = 180 + n % 120;
            row.Duration = 179.5 + n % 120;
            row.ListenersStart = n % 50;
            row.ListenersStop = n % 53;
            result.push_back(std::move(row));
        }
        return result;
    }();
    return rows;
}

std::vector<TReportItem> LogItems()
{
    std::vector<TReportItem> items;
    for (int n = 1; n <= kItems; ++n) {
        TReportItem item;
        item.DatabaseID = QString::number(n);
        item.Title = u"Title number %1, with a comma"_s.arg(n - 1);
        item.Artist = u"Artist Ü %1"_s.arg(n % 97);
        item.Duration = 180 + n % 120;
        item.Attributes = {u"Komponist=Composer %1"_s.arg(n), u"Label=Label %1"_s.arg(n % 13), u"ISRC=DEA12345%1"_s.arg(n)};
        items.push_back(std::move(item));
    }
    return items;
}

template <class TExporter>
void SaveLog(benchmark::State& state)
{
    // Fetched before the loop, so making the million rows is not timed.
    const std::vector<TReportRow>& rows = LogRows();
    const std::vector<TReportItem> items = LogItems();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"report.out"_s);
    Ref<TExporter> exporter = Create<TExporter>(nullptr);
    for (auto _ : state)
        exporter->SaveReportRows(path, rtLog, 1, exporter->GetExportParameters(), rows, items, nullptr);
    // The rate divides by the measured time: three iterations write 3,000,000 rows, which in 6
    // seconds would show 500,000.
    state.counters["rows/s"] = benchmark::Counter(double(rows.size()) * state.iterations(), benchmark::Counter::kIsRate);
    // Has to be read before the function returns, because the temporary folder is removed with its
    // file then.
    state.counters["MB"] = double(QFileInfo(path).size()) / 1e6;
}

void BM_ReportCSVOnAirLog(benchmark::State& state) { SaveLog<TCSVDBReportExporter>(state); }
void BM_ReportGEMAOnAirLog(benchmark::State& state) { SaveLog<TGEMAGVLv4DBReportExporter>(state); }

}  // namespace

BENCHMARK(BM_ReportCSVOnAirLog)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReportGEMAOnAirLog)->Unit(benchmark::kMillisecond)->Iterations(3);
