// A smart pick from a folder of 50,000 items on PostgreSQL (the server scripts/services/postgres.sh
// starts; skipped without it): three soft filters with penalties, track, artist and title
// separations on, and a history of 10,000 plays (one every four minutes before the first slot,
// placed through the run's own history as a run places its picks). Each pick is timed alone and
// followed by the placing of its item, as in a run; the median and the 99th percentile per pick
// (p50_us, p99_us) and of the items it examined (examined_p50, examined_p99).
//
// Against it: the same choice as one SQL statement per pick (the soft penalties and the three
// separations as expressions over the items, their attributes and tables of the last uses made
// from the same history, ordered by penalty, then at random), on the same server in the same run.
#include "bench_scheduler_library.h"

#include "app/factory/factory.h"
#include "classes/system/date_time.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_bus.h"
#include "db/schema/db_schema.h"
#include "dbclient/access/item_cache.h"
#include "dbclient/access/sql_db_access.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "scheduler/history/usage_history.h"
#include "scheduler/pick/item_pick.h"
#include "scheduler/settings/folder_data.h"
#include "scheduler/settings/scheduler_log.h"
#include "sql/core/sql_base.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Times smart picks by the scheduler's own classes against one SQL statement per pick on the same
// PostgreSQL database. Library() creates that database once for both benchmarks and has it dropped
// at exit. TRun loads folder 1 and replays the play history; BM_SmartPick then alternates pick and
// Place, so each pick sees the ones before it. BM_SmartPickAsSQL builds a TRun only to copy its
// history into tables through StoreHistory, then queries those. Both take microseconds from a
// QElapsedTimer of their own and report percentiles through At().
constexpr int kItems = 50000;
constexpr int kPlays = 10000;
constexpr int kPicks = 400;
constexpr int kSQLPicks = 60;
// TDateTime counts days, so the 4.0 / 1440 used with this slot is four minutes. The history ends
// four minutes before it, and the 400 picks run from it to 1,596 minutes later.
const TDateTime kFirstSlot = EncodeDateTime(2026, 3, 2, 14);

// Supplies a dispatcher and a factory but null for the system log and the configuration, so code
// reached from these benchmarks has to cope with both being null.
class TBenchInstance final : public TInterfacedObject, public IInstanceData, public IInstanceFactory {
public:
    TBenchInstance()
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

struct TLibrary {
    QString ConnectionString, AdminString, Name, Skip;
    ~TLibrary()
    {
        if (!Name.isEmpty())
            try {
                // Connects to the administration database because PostgreSQL cannot drop the one a
                // session is using; FORCE ends sessions still open on it. An exception must not
                // leave a destructor, so a failed drop is swallowed.
                CreateSQLConnection(AdminString)->ExecuteDirect(u"DROP DATABASE %1 WITH (FORCE)"_s.arg(Name));
            } catch (const std::exception&) { }
    }
};

// 50,000 items of 2,000 artists in folder 1, each with a mood, a tempo and an energy.
TLibrary& Library()
{
    static std::unique_ptr<TLibrary> library;
    if (library)
        return *library;
    library = std::make_unique<TLibrary>();
    // Qt runs post routines when the application object goes, so the drop happens while Qt is
    // still usable and not during static destruction.
    qAddPostRoutine([] { library.reset(); });
    const auto env = [](const char* iName) { return QString::fromUtf8(std::getenv(iName) ? std::getenv(iName) : ""); };
    if (env("SENDALON_TEST_PG_HOST").isEmpty()) {
        library->Skip = u"SENDALON_TEST_PG_HOST is not set (scripts/services/postgres.sh starts a server)"_s;
        return *library;
    }
    const QString server = u"DriverID=PG;Server=%1;Port=%2;User=%3;Password=%4"_s.arg(
        env("SENDALON_TEST_PG_HOST"), env("SENDALON_TEST_PG_PORT"), env("SENDALON_TEST_PG_USER"),
        SQLConnectionStringValue(env("SENDALON_TEST_PG_PASSWORD")));
    library->AdminString = server + u";Database="_s + env("SENDALON_TEST_PG_DATABASE");
    // Eight hex digits padded with zeros, such as sendalon_pick0000002a for 42. The name is set
    // before CREATE DATABASE, so the destructor also tries the drop when filling the library
    // fails.
    library->Name = u"sendalon_pick%1"_s.arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    library->ConnectionString = server + u";Database="_s + library->Name;
    CreateSQLConnection(library->AdminString)->ExecuteDirect(u"CREATE DATABASE %1"_s.arg(library->Name));
    Ref<ISQLConnection> db = CreateSQLConnection(library->ConnectionString);
    CreateSchema(db.get(), stPG);
    // The returned folder ID is ignored: the picks, LoadFolder and the SQL statement all use
    // folder 1, which relies on this being a new database.
    bench::FillSchedulerLibrary(db.get(), stPG, kItems, 2000);
    return *library;
}

TBenchInstance& Instance()
{
    static Ref<TBenchInstance> instance = MakeRef<TBenchInstance>();
    return *instance;
}

// One scheduler run over the library with the history of 10,000 plays placed.
struct TRun {
    // Random starts from 42 in each run, so iterations begin with the same generator state. Config
    // is loaded before Folders and History are made, since both take it.
    explicit TRun(const QString& iConnectionString)
        : Random(42), Access(MakeAccess(iConnectionString)), Cache(&Instance(), Access.get())
    {
        Config = TSchedulerRunConfig::Load(Access->GetAllConfigValues().get(),
                                           Access->GetAllStationConfigValues(u"1"_s).get());
        Folders = std::make_unique<TSchedulerFolders>(Access.get(), u"1"_s, kFirstSlot, Config, Log, Random, Cache);
        History = std::make_unique<TUsageHistory>(Config, Log);
        Picker = std::make_unique<TItemPicker>(&Instance(), *Folders, *History, Log, Random, Cache);
        // The folder has to be loaded before the loop, which uses FindItem's result without a null
        // check.
        Folders->LoadFolder(u"1"_s, false, nullptr);
        // Plays go in from oldest to newest, from 40,000 minutes before the first slot (k = 0) to
        // 4 (k = 9999). 7919 shares no factor with 50,000, so the 10,000 IDs are all different: 1,
        // 7920, 15839 and so on, with k = 7 wrapping to 5434.
        for (int k = 0; k < kPlays; ++k) {
            const QString id = QString::number(1 + int((std::int64_t(k) * 7919) % kItems));
            Place(Folders->FindItem(id)->Item.get(), id, kFirstSlot - (kPlays - k) * 4.0 / 1440);
        }
    }
    static Ref<TBaseSQLDBAccess> MakeAccess(const QString& iConnectionString)
    {
        TSQLDBBackendSettings settings;
        settings.ServerType = stPG;
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        TDBAccessConfig config;
        config.DefaultStation = u"1"_s;
        return MakeRef<TBaseSQLDBAccess>(&Instance(), false, settings, iConnectionString, config);
    }
    // Records a use in both places. StoreHistory later reads artists and titles from History and
    // each item's LastUse from Folders, so both calls are needed.
    void Place(IPlaylistItem* iItem, const QString& iID, TDateTime iSlot)
    {
        History->UpdateItemStatistics(iItem, iSlot, {}, nullptr);
        Folders->MarkUsed(iID, iSlot);
    }
    // The third number of each filter (10, 5 and 3) is the penalty the SQL statement charges when
    // mood, tempo or energy does not match; change both together or the comparison no longer
    // holds.
    TSoftAttributeFilters Filters() const
    {
        TSoftAttributeFilters filters(3);
        filters[0] = {u"Mood"_s, 3, 10, {}};
        for (const char* mood : bench::kSchedulerMoods)
            filters[0].Values << TSoftAttributeFilterValue {QString::fromUtf8(mood), {}, 2, 100};
        filters[1] = {u"Tempo"_s, 2, 5, {}};
        for (const char* tempo : bench::kSchedulerTempos)
            filters[1].Values << TSoftAttributeFilterValue {QString::fromUtf8(tempo), {}, 0, 100};
        filters[2] = {u"Energy"_s,
                      1,
                      3,
                      {{u"e0"_s, {}, 0, 100}, {u"e1"_s, {}, 0, 100}, {u"e2"_s, {}, 0, 50}, {u"e3"_s, {}, 0, 25}}};
        return filters;
    }

    TSchedulerLog Log;
    TSchedulerRandom Random;
    Ref<TBaseSQLDBAccess> Access;
    TDBItemCache Cache;
    TSchedulerRunConfig Config;
    std::unique_ptr<TSchedulerFolders> Folders;
    std::unique_ptr<TUsageHistory> History;
    std::unique_ptr<TItemPicker> Picker;
};

// Takes a copy because it sorts. The index is the quantile times the size, cut to a whole number:
// 400 values give index 200 for 0.5 and 396 for 0.99; 60 values give 30 and 59, so there p99 is
// the slowest pick. iValues must not be empty, as size() - 1 would wrap.
double At(std::vector<double> iValues, double iQuantile)
{
    std::sort(iValues.begin(), iValues.end());
    return iValues[std::min(iValues.size() - 1, std::size_t(iQuantile * double(iValues.size())))];
}

void BM_SmartPick(benchmark::State& state)
{
    TLibrary& library = Library();
    if (!library.Skip.isEmpty()) {
        state.SkipWithError(library.Skip.toUtf8());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a fresh run, as the picks add to its history; building it loads the
        // whole folder and is kept off the clock.
        TRun run(library.ConnectionString);
        const TSoftAttributeFilters filters = run.Filters();
        std::vector<double> times, examined;
        QElapsedTimer timer;
        state.ResumeTiming();
        for (int i = 0; i < kPicks; ++i) {
            const TDateTime slot = kFirstSlot + i * 4.0 / 1440;
            timer.start();
            TItemPickResult result
                = run.Picker->PickFromFolder({.Folder = u"1"_s, .SoftAttributes = filters, .Slot = slot});
            times.push_back(double(timer.nsecsElapsed()) / 1000.0);
            examined.push_back(run.Picker->LastExamined());
            if (!result.Picked) {
                state.SkipWithError(result.Item->GetTitle().toUtf8());
                return;
            }
            // The next slot is only four minutes on, so without this the following picks would not
            // take account of the item, artist and title just used.
            run.Place(result.Item.get(), result.Item->GetDatabaseID(), slot);
        }
        state.PauseTiming();
        state.counters["p50_us"] = At(times, 0.5);
        state.counters["p99_us"] = At(times, 0.99);
        state.counters["examined_p50"] = At(examined, 0.5);
        state.counters["examined_p99"] = At(examined, 0.99);
        state.ResumeTiming();
    }
}

// The run's history as tables the statement can join: the last use of each item, artist name
// and title key.
void StoreHistory(ISQLConnection* iDB, TRun& iRun)
{
    iDB->ExecuteDirect(u"DROP TABLE IF EXISTS bench_item_use, bench_artist_use, bench_title_use"_s);
    iDB->ExecuteDirect(u"CREATE TABLE bench_item_use (item INT PRIMARY KEY, lastuse TIMESTAMP)"_s);
    iDB->ExecuteDirect(u"CREATE TABLE bench_artist_use (name VARCHAR PRIMARY KEY, lastuse TIMESTAMP)"_s);
    iDB->ExecuteDirect(u"CREATE TABLE bench_title_use (name VARCHAR PRIMARY KEY, lastuse TIMESTAMP)"_s);
    const auto store = [&](const QString& iTable, const QString& iKey, TDateTime iTime) {
        Ref<ISQLPreparedStatement> insert = iDB->PrepareStatement(u"INSERT INTO %1 VALUES (:k, :t)"_s.arg(iTable));
        if (iTable == u"bench_item_use"_s)
            insert->SetIntByName(u"k"_s, iKey.toInt());
        else
            insert->SetStringByName(u"k"_s, iKey);
        insert->SetTimestampByName(u"t"_s, DateTimeToQDateTime(iTime));
        insert->ExecuteUpdatePrepared();
    };
    iDB->BeginTransaction();
    for (int i = 1; i <= kItems; ++i)
        if (TItemCacheEntry* entry = iRun.Folders->FindItem(QString::number(i)); entry && entry->LastUse > 0)
            store(u"bench_item_use"_s, entry->ID, entry->LastUse);
    // The statement joins these keys to UPPER(i.artist) and, for the titles below, UPPER(i.title),
    // so they match only if the history keeps its keys in upper case.
    for (auto it = iRun.History->Artists().begin(); it != iRun.History->Artists().end(); ++it)
        store(u"bench_artist_use"_s, it.key(), it.value());
    for (auto it = iRun.History->Titles().begin(); it != iRun.History->Titles().end(); ++it)
        store(u"bench_title_use"_s, it.key(), it.value());
    iDB->CommitTransaction();
    iDB->ExecuteDirect(u"ANALYZE"_s);
}

void BM_SmartPickAsSQL(benchmark::State& state)
{
    TLibrary& library = Library();
    if (!library.Skip.isEmpty()) {
        state.SkipWithError(library.Skip.toUtf8());
        return;
    }
    Ref<ISQLConnection> db = CreateSQLConnection(library.ConnectionString);
    {
        TRun run(library.ConnectionString);
        StoreHistory(db.get(), run);
    }
    // Hours to the slot rounded; separations 3, 2 and 3 hours at 2, 1 and 1 per hour (the
    // defaults); soft penalties 10, 5 and 3.
    const QString statement
        = u"SELECT i.idx, "
          "(CASE WHEN m.value = :mood THEN 0 ELSE 10 END) + (CASE WHEN t.value = :tempo THEN 0 ELSE 5 END) + "
          "(CASE WHEN e.value = :energy THEN 0 ELSE 3 END) + "
          "COALESCE(GREATEST(0, 3 - GREATEST(0, ROUND(EXTRACT(EPOCH FROM (CAST(:slot1 AS TIMESTAMP) - iu.lastuse)) / "
          "3600))) * 2, 0) + "
          "COALESCE(GREATEST(0, 2 - GREATEST(0, ROUND(EXTRACT(EPOCH FROM (CAST(:slot2 AS TIMESTAMP) - au.lastuse)) / "
          "3600))), 0) + "
          "COALESCE(GREATEST(0, 3 - GREATEST(0, ROUND(EXTRACT(EPOCH FROM (CAST(:slot3 AS TIMESTAMP) - tu.lastuse)) / "
          "3600))), 0) AS penalty "
          "FROM item_folders f JOIN items i ON i.idx = f.item "
          "LEFT JOIN item_attributes m ON m.item = i.idx AND m.name = 'Mood' "
          "LEFT JOIN item_attributes t ON t.item = i.idx AND t.name = 'Tempo' "
          "LEFT JOIN item_attributes e ON e.item = i.idx AND e.name = 'Energy' "
          "LEFT JOIN bench_item_use iu ON iu.item = i.idx "
          "LEFT JOIN bench_artist_use au ON au.name = UPPER(i.artist) "
          "LEFT JOIN bench_title_use tu ON tu.name = UPPER(i.title) "
          "WHERE f.folder = 1 ORDER BY penalty, random() LIMIT 1"_s;
    // An item used 50 minutes before the slot gives 3000 / 3600 = 0.83, rounded to 1 hour, so (3 -
    // 1) * 2 = 4; its artist and title, used at the same time, add 2 - 1 = 1 and 3 - 1 = 2. With a
    // wrong tempo (5) the penalty is 12. A use five hours back gives 3 - 5, raised to 0.
    for (auto _ : state) {
        std::vector<double> times;
        QElapsedTimer timer;
        for (int i = 0; i < kSQLPicks; ++i) {
            // The time covers preparing, binding, running and reading the row, since the statement
            // is prepared anew for each pick.
            timer.start();
            Ref<ISQLPreparedStatement> query = db->PrepareStatement(statement);
            // The wishes cycle with periods 5, 3 and 4, so 60 picks meet each combination exactly
            // once; i = 7 asks for dark, mid and e3.
            query->SetStringByName(u"mood"_s, QString::fromUtf8(bench::kSchedulerMoods[i % 5]));
            query->SetStringByName(u"tempo"_s, QString::fromUtf8(bench::kSchedulerTempos[i % 3]));
            query->SetStringByName(u"energy"_s, u"e%1"_s.arg(i % 4));
            // The same slot under three names. Picks are not written back here: the use tables
            // stay as StoreHistory left them while the slot moves on by up to 236 minutes.
            for (const QString& name : {u"slot1"_s, u"slot2"_s, u"slot3"_s})
                query->SetTimestampByName(name, DateTimeToQDateTime(kFirstSlot + i * 4.0 / 1440));
            Ref<ISQLResultSet> rows = query->ExecuteQueryPrepared();
            if (!rows->Next()) {
                state.SkipWithError("no row");
                return;
            }
            benchmark::DoNotOptimize(rows->GetInt(1));
            times.push_back(double(timer.nsecsElapsed()) / 1000.0);
        }
        state.counters["p50_us"] = At(times, 0.5);
        state.counters["p99_us"] = At(times, 0.99);
    }
}

}  // namespace

// Fixed counts keep the library from calling the functions again to find a count of its own; each
// iteration already makes 400 or 60 picks.
BENCHMARK(BM_SmartPick)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SmartPickAsSQL)->Unit(benchmark::kMillisecond)->Iterations(2);
