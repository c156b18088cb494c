// The advertising of a day's 24 stored hours refreshed through the access client
// (AutoUpdateAdvertising with the refresher the program's start-up installs), against the raw
// GET and PUT of the same 24 hours through the same access client, on an SQLite library of the
// program's database connection. Each hour holds 15 songs and two advertising blocks of 13 spots;
// one campaign booked into every block is switched on and off between iterations, so every hour
// changes and is saved (the refresh's own work on top of reading and writing the hours). Both
// sides run in every iteration, one after the other; the iteration's time is the refresh's.
//
// Counters: the refresh's and the raw GET and PUT's milliseconds per day, and their ratio
// (target: at most 2); the refresh's steps timed one by one in a second pass of each iteration:
// reading the hours into playlists, refreshing their advertising (one refresh run for the day,
// as AutoUpdateAdvertising makes), saving them, and the scheduler alone making the day's blocks
// (its configuration, campaigns and items read once, as one refresh run does).
#include "../tests/app/startup_instance.h"

#include "app/factory/factory.h"
#include "app/instance/database_intf.h"
#include "app/instance/instance.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "db/backend/sql_backend.h"
#include "db/schema/db_schema.h"
#include "dbclient/access/base_db_connection.h"
#include "dbclient/access/db_access.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "db/types/playlist_version_info.h"
#include "scheduler/advertising/ad_playlist_tools.h"
#include "scheduler/advertising/ad_scheduler.h"
#include "sql/core/sql_base.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kHours = 24;
constexpr int kSongs = 15;
constexpr int kSpotsPerBlock = 12;
// 2026-03-02 is a Monday.
const QDateTime kDay(QDate(2026, 3, 2), QTime(0, 0));

// A library of the current schema with one storage; its "dbid".
QString CreateLibrary(const QString& iConnectionString, const QString& iFolder)
{
    Ref<ISQLConnection> connection = CreateSQLConnection(iConnectionString);
    CreateSchema(connection.get(), stSQLite);
    TSQLDBBackendSettings settings;
    settings.ServerType = stSQLite;
    settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
    Ref<TSQLDBBackend> backend = MakeRef<TSQLDBBackend>(nullptr, settings, connection);
    TDBRequest request;
    request.Method = u"POST"_s;
    request.Document = u"/storages"_s;
    request.UploadDocument = JSONToPersistentStorage(uR"({"Name": "Music", "DefaultLocation": "%1"})"_s.arg(iFolder));
    backend->ProcessRequest(request);
    request.Method = u"GET"_s;
    request.Document = u"/config/dbid"_s;
    request.UploadDocument.reset();
    return backend->ProcessRequest(request)->AsString()->GetValue();
}

QString HourPath(const QDateTime& iSlot)
{
    return QString::asprintf("/playlists/%.4d/%.2d/%.2d/%.2d/0", iSlot.date().year(), iSlot.date().month(),
                             iSlot.date().day(), iSlot.time().hour());
}

struct TDay {
    TDay()
    {
        const QString file = fDir.filePath(u"music.qvdb"_s);
        const QString databaseID = CreateLibrary(SQLiteConnectionString(file), fDir.path());
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"database.ini"_s] =
            u"[Database0]\nType=DBLocalSQL\nFilename=%1\nDatabaseID=%2\n"_s.arg(file, databaseID).toUtf8();
        Run = std::make_unique<startuptest::TStartupInstance>(options);
        auto* list = dynamic_cast<IDatabaseList*>(Run->instance()->GetDatabases());
        Access = dynamic_cast<TBaseDBConnection&>(*list->GetDatabase(0)).GetCurrentAccess();

        Access->SetStationConfigValue(u"1"_s, u"AdvertisingConfig"_s,
                                      uR"({"Blocks": [{"ProjectedTime": "00:20:00"}, {"ProjectedTime": "00:50:00"}]})"_s);
        QStringList everyBlock;
        for (int hour = 0; hour < kHours; ++hour)
            everyBlock << uR"({"Weekday": 1, "Hour": %1, "Block": 1}, {"Weekday": 1, "Hour": %1, "Block": 2})"_s.arg(hour);
        for (int n = 0; n < kSpotsPerBlock * 2; ++n) {
            QStringList bookings;
            for (int hour = 0; hour < kHours; ++hour)
                bookings << uR"({"Weekday": 1, "Hour": %1, "Block": %2})"_s.arg(hour).arg(n % 2 + 1);
            Book(AddItem(u"Spot %1"_s.arg(n), 30, SendalonTypes::pitAdvertising),
                 uR"([{"Stations": ["1"], "Priority": %1, "Entries": [%2]}])"_s.arg(n % 4).arg(bookings.join(u", "_s)));
        }
        Toggled = AddItem(u"Sometimes"_s, 20, SendalonTypes::pitAdvertising);
        Bookings = everyBlock.join(u", "_s);
        SetToggled(true);

        QStringList songs;
        for (int n = 0; n < kSongs; ++n)
            songs << AddItem(u"Song %1"_s.arg(n), 200, SendalonTypes::pitMusic);
        TDBAdvertisingScheduler scheduler(Run->instance(), Access.get(), u"1"_s);
        for (int hour = 0; hour < kHours; ++hour) {
            const QDateTime slot = kDay.addSecs(3600 * hour);
            Ref<IPlaylist> playlist = Access->CreatePlaylistItemMulti(songs, false);
            for (int block = 2; block >= 1; --block) {
                Ref<IPlaylist> ads = scheduler.GetAdBlock(QDateTimeToDateTime(slot), block);
                playlist->Insert(block == 1 ? 5 : playlist->GetCount() - 2, ads->GetItem(0).get());
            }
            Access->SavePlaylist(u"1"_s, slot, 0, playlist.get());
        }
    }
    QString AddItem(const QString& iTitle, double iSeconds, SendalonTypes::TPlaylistItemType iType)
    {
        Ref<IPlaylistItem> item = CreateFileItem(Run->instance(), fDir.filePath(iTitle + u".wav"_s));
        item->SetTitle(iTitle);
        item->SetArtist(u"Artist"_s);
        item->SetDuration(iSeconds);
        item->SetItemType(iType);
        return Access->AddPlaylistItem(item.get(), {});
    }
    void Book(const QString& iItem, const QString& iCampaigns)
    {
        Access->ProcessRequest(u"PUT"_s, u"/items/%1/campaigns"_s.arg(iItem), nullptr,
                               JSONToPersistentStorage(iCampaigns).get());
    }
    void SetToggled(bool iEnabled)
    {
        Book(Toggled, uR"([{"Stations": ["1"], "Enabled": %1, "Entries": [%2]}])"_s.arg(iEnabled ? u"true"_s : u"false"_s, Bookings));
    }

    QTemporaryDir fDir;
    std::unique_ptr<startuptest::TStartupInstance> Run;
    Ref<TDBAccess> Access;
    QString Toggled, Bookings;
};

void BM_AdRefreshOfADay(benchmark::State& state)
{
    TDay day;
    Ref<IStrings> force(new TStringsAdapter());
    force->Add(u"force=true"_s);
    double refreshSeconds = 0, rawSeconds = 0, readSeconds = 0, advertisingSeconds = 0, saveSeconds = 0, blockSeconds = 0;
    bool enabled = true;
    for (auto _ : state) {
        enabled = !enabled;
        day.SetToggled(enabled);
        QElapsedTimer timer;
        timer.start();
        day.Access->AutoUpdateAdvertising(u"1"_s, 0, kDay, kHours);
        const double refresh = double(timer.nsecsElapsed()) / 1e9;
        timer.restart();
        for (int hour = 0; hour < kHours; ++hour) {
            const QString path = HourPath(kDay.addSecs(3600 * hour));
            Ref<IPersistentStorage> hourDocument = day.Access->ProcessRequestForStation(u"GET"_s, path, u"1"_s);
            day.Access->ProcessRequestForStation(u"PUT"_s, path, u"1"_s, force.get(), hourDocument.get());
        }
        const double raw = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(refresh);
        refreshSeconds += refresh;
        rawSeconds += raw;

        // The refresh's steps one by one (after switching the campaign back), for where its time goes.
        enabled = !enabled;
        day.SetToggled(enabled);
        TAdvertisingRefreshRun run(day.Run->instance());
        std::unique_ptr<TDBAdvertisingScheduler> scheduler;
        for (int hour = 0; hour < kHours; ++hour) {
            const QDateTime slot = kDay.addSecs(3600 * hour);
            timer.restart();
            Ref<IPlaylistVersionInfo> version;
            Ref<IPlaylist> playlist = day.Access->GetPlaylist(slot, u"1"_s, 0, version);
            readSeconds += double(timer.nsecsElapsed()) / 1e9;
            timer.restart();
            int inspected = 0, changed = 0;
            QStringList errors;
            run.Refresh(playlist.get(), inspected, changed, errors);
            advertisingSeconds += double(timer.nsecsElapsed()) / 1e9;
            timer.restart();
            day.Access->SavePlaylist(u"1"_s, slot, 0, playlist.get());
            saveSeconds += double(timer.nsecsElapsed()) / 1e9;
            // What the scheduler alone takes for the hour's two blocks.
            timer.restart();
            if (!scheduler)
                scheduler = std::make_unique<TDBAdvertisingScheduler>(day.Run->instance(), day.Access.get(), u"1"_s);
            scheduler->GetAdBlock(QDateTimeToDateTime(slot), 1);
            scheduler->GetAdBlock(QDateTimeToDateTime(slot), 2);
            blockSeconds += double(timer.nsecsElapsed()) / 1e9;
        }
    }
    // Every hour was saved: its version moved on in each iteration.
    const QString version = day.Access->GetPlaylistVersionInfo(u"1"_s, kDay.addSecs(3600 * 23), 0)->GetVersion();
    if (version.toInt() < int(state.iterations()) * 3)
        state.SkipWithError(("the refresh did not save the last hour each time: version " + version.toStdString()).c_str());
    const double n = double(state.iterations());
    state.counters["refresh_ms"] = refreshSeconds / n * 1000;
    state.counters["get_put_ms"] = rawSeconds / n * 1000;
    state.counters["ratio"] = rawSeconds > 0 ? refreshSeconds / rawSeconds : 0;
    state.counters["read_ms"] = readSeconds / n * 1000;
    state.counters["advertising_ms"] = advertisingSeconds / n * 1000;
    state.counters["save_ms"] = saveSeconds / n * 1000;
    state.counters["blocks_ms"] = blockSeconds / n * 1000;
}

}  // namespace

BENCHMARK(BM_AdRefreshOfADay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
