// Importing a day's log of an outside scheduler, 10,000 lines of start time, audio file, length
// and title, into a playlist of file items, against CPython 3 applying the same regular
// expression to the same file line by line in the same run (reading it in the same code page and
// taking the same fields). The difference is what making and placing the items costs; the
// importer's reading and matching alone is a case of its own.
#include "../tests/app/startup_instance.h"
#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlistio/foreign/foreign_importers.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

constexpr int kLines = 10000;

// The DynaMix day log: start, file, length, title, TAB-separated.
const char* const kPattern = R"(^\s*(\d+):(\d\d):(\d\d)\t(.+)\t\s?(\d+):(\d\d)\t(.*))";

class TFixture {
public:
    // One for the whole run, dropped with the application object (the start-up instance must not
    // outlive it).
    static TFixture& Get()
    {
        static std::unique_ptr<TFixture> fixture;
        if (!fixture) {
            fixture.reset(new TFixture);
            qAddPostRoutine([] { fixture.reset(); });
        }
        return *fixture;
    }

    TInstanceData* Instance() const { return fRun->get(); }
    QString Log() const { return fRoot.path() + u"/day.log"_s; }

private:
    TFixture()
    {
        if (!fRoot.isValid())
            throw std::runtime_error("no temporary folder");
        // The importers as the program's start-up installs them.
        fRun = std::make_unique<startuptest::TStartupInstance>(startuptest::OfflineStartup());

        // A day of items of about eight and a half seconds each, names with a letter of the
        // Windows-1252 code page.
        QByteArray text;
        for (int i = 0; i < kLines; ++i) {
            const int second = i * 86400 / kLines;
            text += QStringLiteral("%1:%2:%3\tD:\\Music\\Caf\u00e9 %4.mp3\t%5:%6\tTitle number %4\r\n")
                        .arg(second / 3600, 2, 10, QChar(u'0'))
                        .arg(second / 60 % 60, 2, 10, QChar(u'0'))
                        .arg(second % 60, 2, 10, QChar(u'0'))
                        .arg(i)
                        .arg(3 + i % 3)
                        .arg(i % 60, 2, 10, QChar(u'0'))
                        .toLatin1();
        }
        QFile log(Log());
        if (!log.open(QIODevice::WriteOnly) || log.write(text) != text.size())
            throw std::runtime_error("cannot write the log");
    }

    QTemporaryDir fRoot;
    std::unique_ptr<startuptest::TStartupInstance> fRun;
};

void BM_ImportSchedulerDayLog(benchmark::State& state)
{
    TFixture& fixture = TFixture::Get();
    auto importer = QueryRef<IPlaylistFileImporter>(
        fixture.Instance()->GetFactory()->CreateObjectByClassID(IID_IPlaylistImporter, u"DynaMix"_s));
    // The items are made from the names alone, as an import whose files are read later.
    importer->SetFileImportTasks({});
    int count = 0;
    for (auto _ : state) {
        Ref<IPlaylist> playlist = importer->LoadPlaylist(fixture.Log(), nullptr);
        count = playlist->GetCount();
        benchmark::DoNotOptimize(count);
    }
    if (count != kLines)
        state.SkipWithError("the import did not give one item per line");
    state.counters["lines"] = kLines;
}

// The importer's own reading alone: the same file asked for an hour that none of its lines has,
// so every line is decoded, split off and matched, and its hour and block are taken from the
// match, but no item is made. The import's time less this is what the items cost.
void BM_ParseSchedulerDayLog(benchmark::State& state)
{
    TFixture& fixture = TFixture::Get();
    auto importer = QueryRef<IPlaylistFileImporter>(
        fixture.Instance()->GetFactory()->CreateObjectByClassID(IID_IPlaylistImporter, u"DynaMix"_s));
    importer->SetFileImportTasks({});
    int count = -1;
    for (auto _ : state) {
        Ref<IPlaylist> playlist = importer->LoadPlaylistHour(fixture.Log(), 99, nullptr);
        count = playlist->GetCount();
        benchmark::DoNotOptimize(count);
    }
    if (count != 0)
        state.SkipWithError("the hour filter let lines through");
    state.counters["lines"] = kLines;
}

// CPython reads the file in the same code page and applies the same expression to every line,
// keeping the same fields; it reports its own time, without its start-up.
void BM_PythonRegexDayLog(benchmark::State& state)
{
    TFixture& fixture = TFixture::Get();
    const QString program = uR"(import re, sys, time
pattern = re.compile(r'%1')
t0 = time.perf_counter()
items = []
with open(sys.argv[1], encoding='cp1252', newline='') as f:
    for line in f.read().splitlines():
        m = pattern.match(line)
        if m:
            items.append((int(m.group(1)), int(m.group(2)) * 100 + int(m.group(3)), m.group(4), m.group(7),
                          int(m.group(5)) * 60 + int(m.group(6))))
assert len(items) == %2
print(time.perf_counter() - t0)
)"_s.arg(QString::fromLatin1(kPattern))
                                .arg(kLines);
    for (auto _ : state) {
        QProcess python;
        python.start(u"python3"_s, {u"-c"_s, program, fixture.Log()});
        if (!python.waitForFinished(120000) || python.exitCode() != 0) {
            state.SkipWithError("python3 did not run the program");
            return;
        }
        bool ok = false;
        const double seconds = QString::fromUtf8(python.readAllStandardOutput()).trimmed().toDouble(&ok);
        if (!ok) {
            state.SkipWithError("python3 gave no time");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["lines"] = kLines;
}

BENCHMARK(BM_ImportSchedulerDayLog)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ParseSchedulerDayLog)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PythonRegexDayLog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
