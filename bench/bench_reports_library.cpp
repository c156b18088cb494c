// The on-air log report of a PostgreSQL library (the server scripts/services/postgres.sh starts;
// skipped without it) with 1,000,000 play-log rows of 10,000 items: the station's log read through
// the access client's play-log route one row at a time and written by the CSV exporter to its file
// as the rows arrive (ExportReport), against psql's \copy of the same columns (the same join and
// order, the times and durations formatted by the server, the file in windows-1252) on the same
// server. Both run in every iteration, one after the other, so the two sides meet the same load;
// the iteration's time is the program's.
//
// Counters: the program's seconds, the plain read of the same query through the SQL layer's
// row-by-row reading into nothing (what the route and the export add is ours - sql_read), psql's
// seconds, the ratio, both files' sizes and the process's peak resident memory (run the case
// alone: --benchmark_filter=Library).
#include "app/factory/factory.h"
#include "classes/json/document_tree.h"
#include "classes/threads/message_bus.h"
#include "db/schema/db_schema.h"
#include "dbclient/access/sql_db_access.h"
#include "playlist/factory/playlist_factory.h"
#include "scheduler/reports/report_exporters.h"
#include "scheduler/reports/report_source.h"
#include "sql/core/sql_base.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace DBReportsTypes;

namespace {

constexpr int kLogItems = 10000;
constexpr int kLogRows = 1000000;

QString Env(const char* iName)
{
    const char* value = std::getenv(iName);
    return value ? QString::fromUtf8(value) : QString();
}

class TReportBenchInstance final : public TInterfacedObject, public IInstanceData, public IInstanceFactory {
public:
    TReportBenchInstance()
    {
        fFactory = std::make_unique<TFactory>(this);
        RegisterPlaylistClasses(fFactory.get());
    }
    IMessageDispatcher* GetMessageDispatcher() override { return &fDispatcher; }
    ISystemLog* GetSystemLog() override { return nullptr; }
    IConfiguration* GetConfig() override { return nullptr; }
    bool HasOption(TGlobalOption) override { return false; }
    IFactory* GetFactory() override { return fFactory.get(); }

private:
    TMessageDispatcher fDispatcher;
    std::unique_ptr<TFactory> fFactory;
};

TReportBenchInstance& Instance()
{
    static Ref<TReportBenchInstance> instance = MakeRef<TReportBenchInstance>();
    return *instance;
}

struct TLogLibrary {
    QString ConnectionString, AdminString, Name, Skip;
    ~TLogLibrary()
    {
        if (!Name.isEmpty())
            try {
                CreateSQLConnection(AdminString)->ExecuteDirect(u"DROP DATABASE %1 WITH (FORCE)"_s.arg(Name));
            } catch (const std::exception&) {
            }
    }
};

// The library, made once: items with a comma in the title and a letter outside ASCII in the
// artist (both sides quote and convert), one row every 200 seconds of station 1, one in ten a
// jingle's.
void Fill(const QString& iConnectionString);

TLogLibrary& LogLibrary()
{
    static std::unique_ptr<TLogLibrary> library;
    if (library)
        return *library;
    library = std::make_unique<TLogLibrary>();
    qAddPostRoutine([] { library.reset(); });
    if (Env("SENDALON_TEST_PG_HOST").isEmpty()) {
        library->Skip = u"SENDALON_TEST_PG_HOST is not set (scripts/services/postgres.sh starts a server)"_s;
        return *library;
    }
    const QString server = u"DriverID=PG;Server=%1;Port=%2;User=%3;Password=%4"_s.arg(
        Env("SENDALON_TEST_PG_HOST"), Env("SENDALON_TEST_PG_PORT"), Env("SENDALON_TEST_PG_USER"),
        SQLConnectionStringValue(Env("SENDALON_TEST_PG_PASSWORD")));
    library->AdminString = server + u";Database="_s + Env("SENDALON_TEST_PG_DATABASE");
    library->Name = u"sendalon_report%1"_s.arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    library->ConnectionString = server + u";Database="_s + library->Name;
    CreateSQLConnection(library->AdminString)->ExecuteDirect(u"CREATE DATABASE %1"_s.arg(library->Name));
    try {
        Fill(library->ConnectionString);
    } catch (const std::exception& e) {
        library->Skip = u"The library could not be made: "_s + QString::fromUtf8(e.what());
    }
    return *library;
}

void Fill(const QString& iConnectionString)
{
    Ref<ISQLConnection> db = CreateSQLConnection(iConnectionString);
    CreateSchema(db.get(), stPG);
    db->BeginTransaction();
    db->ExecuteDirect(u"INSERT INTO stations (idx, name) SELECT 1, 'Default' WHERE NOT EXISTS (SELECT 1 FROM stations WHERE idx=1)"_s);
    db->ExecuteDirect(
        u"INSERT INTO items (idx, title, artist, type, duration, totalduration, xmltype, created) "
        "SELECT s.i, 'Title number ' || s.i || ', with a comma', 'Artist Ü ' || (s.i % 97), "
        "CASE WHEN s.i % 10 = 0 THEN 'Jingle' ELSE 'Music' END, 180 + s.i % 120, 180 + s.i % 120, 'Dummy', "
        "TIMESTAMP '2025-01-01' FROM generate_series(1, %1) s(i)"_s.arg(kLogItems));
    db->ExecuteDirect(u"SELECT setval(pg_get_serial_sequence('items', 'idx'), %1)"_s.arg(kLogItems));
    db->ExecuteDirect(
        u"INSERT INTO playlistlog (starttime, station, studio, item, uniqueid, duration, listeners_start, listeners_stop) "
        "SELECT TIMESTAMP '2026-01-01' + s.n * INTERVAL '200 seconds', 1, 'Studio A', 1 + (s.n::bigint * 7919) % %1, 'p' || s.n, "
        "179.5 + s.n % 120, s.n % 50, s.n % 53 FROM generate_series(0, %2) s(n)"_s.arg(kLogItems).arg(kLogRows - 1));
    db->CommitTransaction();
    db->ExecuteDirect(u"VACUUM ANALYZE"_s);
}

// The route's query of a whole log (no period or filter), as the route sends it.
const QString kRouteQuery =
    u"SELECT l.starttime, i.idx, i.artist, i.title, i.type, i.duration, l.studio, l.duration, l.uniqueid, "
    "l.listeners_start, l.listeners_stop FROM playlistlog l LEFT JOIN items i ON i.idx=l.item "
    "WHERE l.station=:station ORDER BY l.starttime"_s;

// The CSV report's columns in its order: time, item, title, artist, type, duration, studio and
// the two listener counts; the server formats the time and the duration.
const QString kCopyQuery =
    u"SELECT to_char(l.starttime, 'DD.MM.YY HH24:MI:SS'), i.idx, i.title, i.artist, i.type, "
    "to_char(make_interval(secs => l.duration), 'FMHH24:MI:SS.MS'), l.studio, l.listeners_start, l.listeners_stop "
    "FROM playlistlog l LEFT JOIN items i ON i.idx=l.item WHERE l.station=1 ORDER BY l.starttime"_s;

// The route's rows read through the SQL layer into nothing, as the route reads them: the query,
// the transfer and the values.
void ReadPlainRows(const QString& iConnectionString)
{
    Ref<ISQLConnection> db = CreateSQLConnection(iConnectionString);
    Ref<ISQLPreparedStatement> query = db->PrepareStatement(kRouteQuery);
    query->SetIntByName(u"station"_s, 1);
    std::int64_t sum = 0;
    query->ExecuteQueryRows([&sum](const ISQLResultSet& rows) {
        sum += rows.GetTimestamp(1).isValid() + rows.GetInt(2) + rows.GetString(3).size() + rows.GetString(4).size() +
               rows.GetString(5).size() + std::int64_t(rows.GetFloat(6)) + rows.GetString(7).size() +
               std::int64_t(rows.GetFloat(8)) + rows.GetString(9).size() + rows.GetInt(10) + rows.GetInt(11);
    });
    benchmark::DoNotOptimize(sum);
}

double Median(std::vector<double> iValues)
{
    std::sort(iValues.begin(), iValues.end());
    return iValues.empty() ? 0 : iValues[iValues.size() / 2];
}

void BM_ReportCSVLibraryLogAgainstPsqlCopy(benchmark::State& state)
{
    TLogLibrary& library = LogLibrary();
    if (!library.Skip.isEmpty()) {
        state.SkipWithError(library.Skip.toUtf8().constData());
        return;
    }
    const QString psql = QStandardPaths::findExecutable(u"psql"_s);
    if (psql.isEmpty()) {
        state.SkipWithError("psql is not installed (scripts/deps/db.txt)");
        return;
    }
    TSQLDBBackendSettings settings;
    settings.ServerType = stPG;
    settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
    TDBAccessConfig config;
    config.DefaultStation = u"1"_s;
    auto access = MakeRef<TBaseSQLDBAccess>(&Instance(), false, settings, library.ConnectionString, config);
    Ref<IDBReportExporter> exporter = Create<TCSVDBReportExporter>(nullptr);

    QTemporaryDir dir;
    const QString ours = dir.filePath(u"log.csv"_s);
    const QString theirs = dir.filePath(u"copy.csv"_s);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PGPASSWORD"_s, Env("SENDALON_TEST_PG_PASSWORD"));
    const QStringList psqlArguments{u"-X"_s, u"-q"_s, u"-v"_s, u"ON_ERROR_STOP=1"_s,
                                    u"-h"_s, Env("SENDALON_TEST_PG_HOST"), u"-p"_s, Env("SENDALON_TEST_PG_PORT"),
                                    u"-U"_s, Env("SENDALON_TEST_PG_USER"), u"-d"_s, library.Name,
                                    u"-c"_s, u"\\copy (%1) TO '%2' WITH (FORMAT csv, ENCODING 'WIN1252')"_s.arg(kCopyQuery, theirs)};

    std::vector<double> oursTimes, plain, copy, ratios;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        ExportReport(access.get(), exporter.get(), u"1"_s, TReportQuery(), ours, 1, exporter->GetExportParameters(), nullptr);
        oursTimes.push_back(timer.nsecsElapsed() / 1e9);
        state.PauseTiming();
        const double total = oursTimes.back();

        QProcess process;
        process.setProcessEnvironment(env);
        timer.start();
        process.start(psql, psqlArguments);
        process.waitForFinished(-1);
        copy.push_back(timer.nsecsElapsed() / 1e9);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            state.SkipWithError(("psql failed: " + process.readAllStandardError().right(1500)).constData());
            break;
        }
        ratios.push_back(total / copy.back());

        timer.start();
        ReadPlainRows(library.ConnectionString);
        plain.push_back(timer.nsecsElapsed() / 1e9);
        state.ResumeTiming();
    }
    // Both files hold every row of the log, or the comparison means nothing; counted a megabyte at
    // a time, so the check adds nothing to the peak below.
    for (const QString& file : {ours, theirs}) {
        QFile input(file);
        qsizetype lines = 0;
        if (input.open(QIODevice::ReadOnly))
            while (!input.atEnd())
                lines += input.read(1 << 20).count('\n');
        if (lines != kLogRows) {
            state.SkipWithError(("the file does not hold the whole log: " + file.toUtf8()).constData());
            return;
        }
    }
    state.counters["ours_s"] = Median(oursTimes);
    state.counters["sql_read_s"] = Median(plain);
    state.counters["psql_s"] = Median(copy);
    state.counters["ratio"] = Median(ratios);
    state.counters["MB"] = double(QFileInfo(ours).size()) / 1e6;
    state.counters["psql_MB"] = double(QFileInfo(theirs).size()) / 1e6;
    // The process's peak: the library's making, and the rows in flight (a batch of the SQL layer,
    // the export's lines and bytes before they are written).
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}

}  // namespace

BENCHMARK(BM_ReportCSVLibraryLogAgainstPsqlCopy)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
