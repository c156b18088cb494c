// A week (168 hours) of one station generated and saved by the generate-playlists action, run
// from a station's action list in the program's start-up instance, on a library of the program's
// database connection: PostgreSQL (arg 0, the server scripts/services/postgres.sh starts; skipped
// without it) and SQLite (arg 1). The library (outside the timed region): 100,000 songs of 4,000
// artists in one folder with a mood, a tempo and an energy each (the scheduler benchmarks'
// generated library), separations of 72 hours per track, 2 per artist and 3 per title in smart
// selection, and 200 advertising campaigns of one 30-second spot each, every campaign booked into
// 24 of the week's 336 blocks (about 14 spots a block). Every hour of the week: a music block of
// 7 songs, advertising block 1, a music block of 8 songs, advertising block 2; each song entry with
// three soft filters (mood, tempo and energy, penalties 10, 5 and 3). Each iteration overwrites
// the whole week. Counters: week_s, the week's seconds; songs and errors, counted in the saved
// hours afterwards (every hour must hold its 15 songs and no error).
//
// Against it, in the same run on the same library: a naive SQL scheduler that picks each song
// with one statement (the folder's songs ordered by the soft filters' penalties, then at random,
// with NOT EXISTS clauses over a table of its plays for the three separations), notes the play,
// and saves the hour with the same shape (songs through the access client, the advertising blocks
// from the program's advertising scheduler). At 0.2 s (SQLite) to 0.9 s (PostgreSQL, load 18)
// per statement over 100,000 songs a whole week would take 10 to 40 minutes, so the baseline runs
// the first kBaselineHours hours of the week and its week_s is that time scaled to 168 hours
// (hours counts them).
//
// The week on PostgreSQL, five runs each in turn at load 5 to 8 on 8 cores: a median of 9.2 and
// 9.4 s in two rounds against 11.2 and 10.3 s before item lists took their rows as the server
// sends them (single runs 8.3 to 12.3 s: the machine's load decides the last second).
//
// SENDALON_BENCH_WEEK_LIBRARY=<name> keeps the PostgreSQL library in the database of that name
// and uses it again in a later run that finds it complete (its setup takes minutes on a loaded
// server); the hours a former run saved are overwritten as every iteration overwrites them.
#include "../tests/app/startup_instance.h"
#include "bench_scheduler_library.h"

#include "app/factory/factory.h"
#include "app/instance/database_intf.h"
#include "app/instance/instance.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/system/date_time.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"
#include "classes/xml/sxml.h"
#include "db/backend/sql_backend.h"
#include "db/types/playlist_version_info.h"
#include "dbclient/access/base_db_connection.h"
#include "dbclient/access/db_access.h"
#include "dbclient/templates/db_music_template.h"
#include "dbclient/templates/db_template.h"
#include "dbclient/templates/db_template_item.h"
#include "dbclient/templates/template_assignment.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "scheduler/advertising/ad_scheduler.h"
#include "scheduler/advertising/ad_template_item.h"
#include "scheduler/generator/playlist_generator.h"
#include "tools/actions/action_list.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace DBTypes;

namespace {

constexpr int kItems = 100000;
constexpr int kArtists = 4000;
constexpr int kCampaigns = 200;
constexpr int kBookingsPerCampaign = 24;
constexpr int kHours = 168;
constexpr int kFirstBlockSongs = 7;
constexpr int kSongsPerHour = 15;
constexpr int kBaselineHours = 4;
constexpr int kTrackSeparation = 72, kArtistSeparation = 2, kTitleSeparation = 3;
// 2026-03-02 is a Monday; the action runs at 23:20 the evening before and begins with the next hour.
const TDateTime kWeek = EncodeDateTime(2026, 3, 2, 0, 0);
const TDateTime kNow = EncodeDateTime(2026, 3, 1, 23, 20);

// The soft filters of the hour's song entry iSlot: one mood, tempo and energy asked for.
TSoftAttributeFilters SlotFilters(int iSlot)
{
    TSoftAttributeFilters filters(3);
    filters[0] = {u"Mood"_s, 3, 10, {{QString::fromUtf8(bench::kSchedulerMoods[iSlot % 5]), {}, 0, 100}}};
    filters[1] = {u"Tempo"_s, 2, 5, {{QString::fromUtf8(bench::kSchedulerTempos[iSlot % 3]), {}, 0, 100}}};
    filters[2] = {u"Energy"_s, 1, 3, {{u"e%1"_s.arg(iSlot % 4), {}, 0, 100}}};
    return filters;
}

struct TWeek {
    explicit TWeek(bool iPostgreSQL)
    {
        const auto env = [](const char* iName) { return QString::fromUtf8(std::getenv(iName) ? std::getenv(iName) : ""); };
        QString connectionString, ini;
        bool reused = false;
        if (iPostgreSQL) {
            if (env("SENDALON_TEST_PG_HOST").isEmpty()) {
                Skip = u"SENDALON_TEST_PG_HOST is not set (scripts/services/postgres.sh starts a server)"_s;
                return;
            }
            const QString server = u"DriverID=PG;Server=%1;Port=%2;User=%3;Password=%4"_s.arg(
                env("SENDALON_TEST_PG_HOST"), env("SENDALON_TEST_PG_PORT"), env("SENDALON_TEST_PG_USER"),
                SQLConnectionStringValue(env("SENDALON_TEST_PG_PASSWORD")));
            fAdminString = server + u";Database="_s + env("SENDALON_TEST_PG_DATABASE");
            fKept = env("SENDALON_BENCH_WEEK_LIBRARY").toLower();
            fName = !fKept.isEmpty() ? fKept
                                     : u"sendalon_week%1"_s.arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
            connectionString = server + u";Database="_s + fName;
            reused = !fKept.isEmpty() && IsComplete(connectionString);
            if (!reused) {
                if (!fKept.isEmpty())
                    CreateSQLConnection(fAdminString)->ExecuteDirect(u"DROP DATABASE IF EXISTS %1 WITH (FORCE)"_s.arg(fName));
                CreateSQLConnection(fAdminString)->ExecuteDirect(u"CREATE DATABASE %1"_s.arg(fName));
            }
            ini = u"Type=DBNetworkSQL\nServerType=PG\nHost=%1\nPort=%2\nDatabase=%3\nUser=%4\nPassword=%5\n"_s.arg(
                env("SENDALON_TEST_PG_HOST"), env("SENDALON_TEST_PG_PORT"), fName, env("SENDALON_TEST_PG_USER"),
                env("SENDALON_TEST_PG_PASSWORD"));
        } else {
            const QString file = fDir.filePath(u"music.qvdb"_s);
            connectionString = SQLiteConnectionString(file);
            ini = u"Type=DBLocalSQL\nFilename=%1\n"_s.arg(file);
        }
        const TDBSQLServerType type = iPostgreSQL ? stPG : stSQLite;
        Ref<ISQLConnection> db = CreateSQLConnection(connectionString);
        if (reused) {
            Ref<ISQLResultSet> pool
                = db->PrepareStatement(u"SELECT MAX(idx) FROM folders WHERE name = 'Pool'"_s)->ExecuteQueryPrepared();
            pool->Next();
            Folder = QString::number(pool->GetInt(1));
        } else {
            CreateSchema(db.get(), type);
            Folder = bench::FillSchedulerLibrary(db.get(), type, kItems, kArtists);
        }
        const QString databaseID = StorageOf(db, type, !reused);
        db = nullptr;

        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"database.ini"_s]
            = (u"[Database0]\n"_s + ini + u"DatabaseID=%1\nStorageLocation1=%2\n"_s.arg(databaseID, fDir.path())).toUtf8();
        Run = std::make_unique<startuptest::TStartupInstance>(options);
        auto* list = dynamic_cast<IDatabaseList*>(Run->instance()->GetDatabases());
        auto& connection = dynamic_cast<TBaseDBConnection&>(*list->GetDatabase(0));
        if (connection.GetState() != dsConnected) {
            Skip = u"the library is not connected: "_s + connection.GetErrorMessage();
            return;
        }
        Access = connection.GetCurrentAccess();
        ConnectionString = connectionString;
        if (reused)
            return;

        Access->ProcessRequestForStation(
            u"PUT"_s, u"/folders/%1/config"_s.arg(Folder), u"1"_s, nullptr,
            JSONToPersistentStorage(uR"({"SchedulerSettingsOverride": "on", "SelectionMode": "Smart",
                "TrackSeparation": "%1", "ArtistSeparation": "%2", "TitleSeparation": "%3"})"_s.arg(kTrackSeparation)
                                        .arg(kArtistSeparation)
                                        .arg(kTitleSeparation))
                .get());
        Access->SetStationConfigValue(u"1"_s, u"AdvertisingConfig"_s,
                                      uR"({"Blocks": [{"ProjectedTime": "00:20:00"}, {"ProjectedTime": "00:50:00"}]})"_s);
        for (int n = 0; n < kCampaigns; ++n) {
            QStringList bookings;
            for (int j = 0; j < kBookingsPerCampaign; ++j)
                bookings << uR"({"Weekday": %1, "Hour": %2, "Block": %3})"_s.arg(1 + j % 7).arg((n + 7 * j) % 24).arg(1 + (n + j) % 2);
            Ref<IDummyPlaylistItem> spot = Factory()->CreateDummyPlaylistItem();
            spot->SetTitle(u"Spot %1"_s.arg(n));
            spot->SetArtist(u"Sponsor %1"_s.arg(n));
            spot->SetDuration(30);
            spot->SetItemType(SendalonTypes::pitAdvertising);
            const QString id = Access->AddPlaylistItem(Ref<IPlaylistItem>(spot.get()).get(), {});
            Access->ProcessRequest(u"PUT"_s, u"/items/%1/campaigns"_s.arg(id), nullptr,
                                   JSONToPersistentStorage(uR"([{"Stations": ["1"], "Priority": %1, "Entries": [%2]}])"_s
                                                               .arg(n % 4)
                                                               .arg(bookings.join(u", "_s)))
                                       .get());
        }
        StoreTemplates();
        if (!fKept.isEmpty())
            CreateSQLConnection(connectionString)->ExecuteDirect(u"CREATE TABLE bench_week_complete (done INT)"_s);
    }
    ~TWeek()
    {
        Access = nullptr;
        Run.reset();
        if (!fName.isEmpty() && fKept.isEmpty())
            try {
                CreateSQLConnection(fAdminString)->ExecuteDirect(u"DROP DATABASE %1 WITH (FORCE)"_s.arg(fName));
            } catch (const std::exception&) { }
    }

    IFactory* Factory() { return Run->instance()->GetFactory(); }

    // A kept library whose setup ran to its end (a run stopped halfway leaves none).
    static bool IsComplete(const QString& iConnectionString)
    {
        try {
            CreateSQLConnection(iConnectionString)
                ->PrepareStatement(u"SELECT COUNT(*) FROM bench_week_complete"_s)
                ->ExecuteQueryPrepared();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // The library's "dbid"; iCreate first makes the storage of a station's library.
    QString StorageOf(const Ref<ISQLConnection>& iDB, TDBSQLServerType iType, bool iCreate)
    {
        TSQLDBBackendSettings settings;
        settings.ServerType = iType;
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        Ref<TSQLDBBackend> backend = MakeRef<TSQLDBBackend>(nullptr, settings, iDB);
        TDBRequest request;
        if (iCreate) {
            request.Method = u"POST"_s;
            request.Document = u"/storages"_s;
            request.UploadDocument
                = JSONToPersistentStorage(uR"({"Name": "Music", "DefaultLocation": "%1"})"_s.arg(fDir.path()));
            backend->ProcessRequest(request);
        }
        request.Method = u"GET"_s;
        request.Document = u"/config/dbid"_s;
        request.UploadDocument.reset();
        return backend->ProcessRequest(request)->AsString()->GetValue();
    }

    // The music template (block 1: 7 song entries, block 2: 8, in order, each with its soft
    // filters) and the hour template, both assigned to every hour of the week.
    void StoreTemplates()
    {
        Ref<IDBMusicTemplate> music = QueryRef<IDBMusicTemplate>(Factory()->CreateObject(IID_IDBMusicTemplate, 0));
        music->SetName(u"Week music"_s);
        for (int slot = 0; slot < kSongsPerHour; ++slot) {
            Ref<IDBMusicBlockConfig> block = music->GetBlockConfig(slot < kFirstBlockSongs ? 1 : 2);
            block->SetSource(msInternal);
            block->SetMode(mbmExact);
            auto entry = QueryRef<IDBMusicBlockConfigItem>(Factory()->CreateObject(IID_IDBMusicBlockConfigItem, 0));
            entry->SetFolder(Folder);
            entry->SetSoftAttributeFilters(SlotFilters(slot));
            block->Add(entry.get());
        }
        const QString musicID = Access->ProcessRequest(u"POST"_s, u"/templates/music/items"_s, nullptr, music->Save(0).get())
                                    ->AsObject()
                                    ->FindString(u"ID"_s, {});

        Ref<IDBTemplate> hour = QueryRef<IDBTemplate>(Factory()->CreateObject(IID_IDBTemplate, 0));
        hour->SetName(u"Week hour"_s);
        for (int block = 1; block <= 2; ++block) {
            auto songs = QueryRef<IMusicDBTemplateItem>(Factory()->CreateObjectByClassID(IID_IDBTemplateItem, u"MusicBlock"_s));
            songs->SetBlock(block);
            hour->Add(songs.get());
            auto advertising
                = QueryRef<IAdvertisingDBTemplateItem>(Factory()->CreateObjectByClassID(IID_IDBTemplateItem, u"Advertising"_s));
            advertising->SetBlock(block);
            hour->Add(advertising.get());
        }
        const QString hourID = Access->ProcessRequest(u"POST"_s, u"/templates/hour/items"_s, nullptr, hour->Save(0).get())
                                   ->AsObject()
                                   ->FindString(u"ID"_s, {});
        for (const auto& [kind, id] : {std::pair {u"hour"_s, hourID}, std::pair {u"music"_s, musicID}}) {
            TAssignmentArray table;
            for (int day = 1; day <= 7; ++day)
                for (int h = 0; h < 24; ++h)
                    table.Cell(tacDefault, day, h) = id;
            Access->ProcessRequest(u"PUT"_s, u"/templates/%1/assignment/0"_s.arg(kind), nullptr,
                                   SaveTemplateAssignment(table).get());
        }
    }

    Ref<IPlaylist> StoredHour(int iHour)
    {
        Ref<IPlaylistVersionInfo> version;
        return Access->GetPlaylist(DateTimeToQDateTime(kWeek + iHour / 24.0), u"1"_s, 0, version);
    }
    // The songs and the items in error in the first iHours stored hours; an hour short of its
    // songs counts as an error.
    void CountStored(int iHours, double& oSongs, double& oErrors)
    {
        oSongs = oErrors = 0;
        for (int h = 0; h < iHours; ++h) {
            Ref<IPlaylist> playlist = StoredHour(h);
            int songs = 0;
            for (int i = 0; i < playlist->GetCount(); ++i)
                if (playlist->GetItem(i)->GetTitle().startsWith(u"Song "_s))
                    ++songs;
            oSongs += songs;
            oErrors += playlist->ErrorCheck(nullptr, nullptr) + (songs < kSongsPerHour ? 1 : 0);
        }
    }

    QString Skip, Folder, ConnectionString;
    std::unique_ptr<startuptest::TStartupInstance> Run;
    Ref<TDBAccess> Access;

private:
    QTemporaryDir fDir;
    QString fAdminString, fName, fKept;
};

// One library per system for the whole run, dropped at exit.
TWeek& Week(bool iPostgreSQL)
{
    static std::unique_ptr<TWeek> weeks[2];
    std::unique_ptr<TWeek>& week = weeks[iPostgreSQL ? 0 : 1];
    if (!week) {
        week = std::make_unique<TWeek>(iPostgreSQL);
        qAddPostRoutine([] {
            weeks[0].reset();
            weeks[1].reset();
        });
    }
    return *week;
}

void BM_GenerateWeek(benchmark::State& state)
{
    TWeek& week = Week(state.range(0) == 0);
    if (!week.Skip.isEmpty()) {
        state.SkipWithError(week.Skip.toUtf8());
        return;
    }
    TStationClockOverride clock([] { return kNow; });
    Ref<TActionList> list = Create<TActionList>(week.Run->instance());
    list->LoadFromXML(CreateXMLDocFromXML(u"<ActionList><Action Class=\"DatabaseGeneratePlaylists\"><Hours>%1</Hours>"
                                          "<Overwrite>true</Overwrite></Action></ActionList>"_s.arg(kHours))
                          ->GetDocumentElement()
                          .get());
    Ref<IAction> action = list->GetItem(0);
    double seconds = 0;
    std::uint64_t seed = 0;
    for (auto _ : state) {
        TSchedulerSeedOverride seeds([s = ++seed] { return s; });
        QElapsedTimer timer;
        timer.start();
        action->Execute(0, 0);
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    double songs = 0, errors = 0;
    week.CountStored(kHours, songs, errors);
    if (errors > 0)
        state.SkipWithError(("the saved week holds " + std::to_string(int(errors)) + " errors").c_str());
    state.counters["week_s"] = seconds / double(state.iterations());
    state.counters["songs"] = songs;
    state.counters["errors"] = errors;
}

// The naive scheduler: each song one statement, the hours saved through the access client.
void BM_GenerateWeekNaiveSQL(benchmark::State& state)
{
    const bool postgreSQL = state.range(0) == 0;
    TWeek& week = Week(postgreSQL);
    if (!week.Skip.isEmpty()) {
        state.SkipWithError(week.Skip.toUtf8());
        return;
    }
    Ref<ISQLConnection> db = CreateSQLConnection(week.ConnectionString);
    db->ExecuteDirect(u"DROP TABLE IF EXISTS bench_plays"_s);
    db->ExecuteDirect(u"CREATE TABLE bench_plays (item INT, artist VARCHAR(255), title VARCHAR(255), played TIMESTAMP)"_s);
    for (const QString& column : {u"item"_s, u"artist"_s, u"title"_s})
        db->ExecuteDirect(u"CREATE INDEX bench_plays_%1 ON bench_plays (%1, played)"_s.arg(column));
    const QString pickSQL
        = u"SELECT i.idx FROM item_folders f JOIN items i ON i.idx = f.item "
          "LEFT JOIN item_attributes m ON m.item = i.idx AND m.name = 'Mood' "
          "LEFT JOIN item_attributes t ON t.item = i.idx AND t.name = 'Tempo' "
          "LEFT JOIN item_attributes e ON e.item = i.idx AND e.name = 'Energy' "
          "WHERE f.folder = %1 "
          "AND NOT EXISTS (SELECT 1 FROM bench_plays p WHERE p.item = i.idx AND p.played > :track) "
          "AND NOT EXISTS (SELECT 1 FROM bench_plays p WHERE p.artist = i.artist AND p.played > :artist) "
          "AND NOT EXISTS (SELECT 1 FROM bench_plays p WHERE p.title = i.title AND p.played > :title) "
          "ORDER BY (CASE WHEN m.value = :mood THEN 0 ELSE 10 END) + (CASE WHEN t.value = :tempo THEN 0 ELSE 5 END) + "
          "(CASE WHEN e.value = :energy THEN 0 ELSE 3 END), random() LIMIT 1"_s.arg(week.Folder);
    const QString playSQL
        = u"INSERT INTO bench_plays (item, artist, title, played) SELECT idx, artist, title, :played FROM items WHERE idx = :id"_s;
    const auto hoursBefore = [](TDateTime iSlot, int iHours) { return DateTimeToQDateTime(iSlot - iHours / 24.0); };
    double seconds = 0;
    for (auto _ : state) {
        db->ExecuteDirect(u"DELETE FROM bench_plays"_s);
        QElapsedTimer timer;
        timer.start();
        Ref<ISQLPreparedStatement> pick = db->PrepareStatement(pickSQL);
        Ref<ISQLPreparedStatement> play = db->PrepareStatement(playSQL);
        TDBAdvertisingScheduler advertising(week.Run->instance(), week.Access.get(), u"1"_s);
        for (int h = 0; h < kBaselineHours; ++h) {
            const TDateTime hourSlot = kWeek + h / 24.0;
            Ref<IPlaylist> playlist = week.Factory()->CreatePlaylist();
            for (int slot = 0; slot < kSongsPerHour; ++slot) {
                // The songs' slots spread over the hour, four minutes apart.
                const TDateTime at = hourSlot + slot * 4.0 / 1440;
                pick->SetTimestampByName(u"track"_s, hoursBefore(at, kTrackSeparation));
                pick->SetTimestampByName(u"artist"_s, hoursBefore(at, kArtistSeparation));
                pick->SetTimestampByName(u"title"_s, hoursBefore(at, kTitleSeparation));
                pick->SetStringByName(u"mood"_s, QString::fromUtf8(bench::kSchedulerMoods[slot % 5]));
                pick->SetStringByName(u"tempo"_s, QString::fromUtf8(bench::kSchedulerTempos[slot % 3]));
                pick->SetStringByName(u"energy"_s, u"e%1"_s.arg(slot % 4));
                Ref<ISQLResultSet> row = pick->ExecuteQueryPrepared();
                if (!row->Next()) {
                    state.SkipWithError("the statement found no song");
                    return;
                }
                const int id = row->GetInt(1);
                row = nullptr;
                play->SetTimestampByName(u"played"_s, DateTimeToQDateTime(at));
                play->SetIntByName(u"id"_s, id);
                play->ExecuteUpdatePrepared();
                playlist->Add(week.Access->CreatePlaylistItem(QString::number(id), false).get());
                if (slot + 1 == kFirstBlockSongs || slot + 1 == kSongsPerHour) {
                    Ref<IPlaylist> block = advertising.GetAdBlock(hourSlot, slot + 1 == kFirstBlockSongs ? 1 : 2);
                    playlist->Add(block->GetItem(0).get());
                }
            }
            week.Access->SavePlaylist(u"1"_s, DateTimeToQDateTime(hourSlot), 0, playlist.get());
        }
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    double songs = 0, errors = 0;
    week.CountStored(kBaselineHours, songs, errors);
    if (errors > 0)
        state.SkipWithError(("the saved hours hold " + std::to_string(int(errors)) + " errors").c_str());
    state.counters["week_s"] = seconds / double(state.iterations()) * kHours / kBaselineHours;
    state.counters["hours"] = kBaselineHours;
    state.counters["songs"] = songs;
}

}  // namespace

// Ours before the baseline on each system: the baseline's plays table is its own, and it
// overwrites only the first hours of the week.
BENCHMARK(BM_GenerateWeek)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GenerateWeekNaiveSQL)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GenerateWeek)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GenerateWeekNaiveSQL)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
