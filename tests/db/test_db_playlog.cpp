// A music database connection beside the playout, in the program's start-up instance: the
// starts and stops the now-playing logger announces become rows of the library's play log under
// the connection's logging options, and the playlist cache keeps the coming hours as playlist
// files and removes those of hours gone by.
#include "db_backend_support.h"
#include "db_test_support.h"

#include "../app/startup_instance.h"
#include "../classes/test_instance.h"

#include "app/factory/factory.h"
#include "app/instance/database_list.h"
#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "classes/json/json_reader.h"
#include "classes/model/logic_engine_intf.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_queue.h"
#include "db/backend/sql_backend.h"
#include "db/schema/db_schema.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_connection.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlistio/storage/playlist_files.h"
#include "sql/core/sql_base.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace DBTypes;

// A namespace of its own: this file shares its executable (and unity unit) with others.
namespace playlogtest {

startuptest::TStartupOptions StationWith(const QByteArray& iDatabaseIni)
{
    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.ConfigFiles[u"database.ini"_s] = iDatabaseIni;
    return options;
}

TBaseDBConnection& ConnectionOf(IInstanceData* iInstance)
{
    auto* list = dynamic_cast<IDatabaseList*>(dynamic_cast<TInstanceData*>(iInstance)->GetDatabases());
    return dynamic_cast<TBaseDBConnection&>(*list->GetDatabase(0));
}

// A mark posted into the connection's own queue behind what the logger announced: the queue
// hands out its messages one at a time in order, and drops the mark's record once it has been
// handed out, so when the mark is gone the connection has handled everything before it.
class TDeliveryMark final : public TInterfacedObject {
public:
    explicit TDeliveryMark(std::atomic<int>& ioDone) : fDone(ioDone) { }
    ~TDeliveryMark() override { fDone.fetch_add(1); }

private:
    std::atomic<int>& fDone;
};

class TDispatcherBarrier {
public:
    TDispatcherBarrier(IInstanceData* iInstance, TBaseDBConnection& iConnection)
        : fInstance(iInstance), fConnection(iConnection)
    {
    }

    bool Pass()
    {
        const int before = fDone.load();
        fInstance->GetMessageDispatcher()->PostMessage(
            fConnection.GetMessageHandle(),
            TMessageRec(0, MSG_ITEM_CURRENTTITLE, TVariantArray {}, MakeRef<TDeliveryMark>(fDone)));
        return ::WaitUntil([&] { return fDone.load() > before; }, std::chrono::seconds(60));
    }

private:
    IInstanceData* fInstance;
    TBaseDBConnection& fConnection;
    std::atomic<int> fDone {0};
};

class DBPlayLogTest : public TLibraryOnSystemTest {
protected:
    // Every row of the play log, by playback ID (columns count from 1).
    std::vector<QString> LogRows()
    {
        Ref<ISQLResultSet> rows = CreateSQLConnection(fConnectionString)
                                      ->PrepareStatement(u"SELECT uniqueid, item, station, studio, starttime, duration, "
                                                         "listeners_start, listeners_stop FROM playlistlog ORDER BY uniqueid"_s)
                                      ->ExecuteQueryPrepared();
        std::vector<QString> result;
        for (bool more = rows->First(); more; more = rows->Next())
            result.push_back(u"%1 item=%2 station=%3 studio=%4 start=%5 duration=%6 listeners=%7/%8"_s.arg(
                rows->GetString(1), QString::number(rows->GetInt(2)), QString::number(rows->GetInt(3)), rows->GetString(4),
                rows->GetTimestamp(5).toString(u"yyyy-MM-dd HH:mm:ss"_s), QString::number(rows->GetFloat(6)),
                QString::number(rows->GetInt(7)), QString::number(rows->GetInt(8))));
        return result;
    }
};

// Each case starts and stops one play under the connection's options of that moment. Only the
// library's own items are reported; off air only without the off-air option; nothing at all with
// internal logging switched off. A stop whose start was not logged finds no row to complete.
TEST_P(DBPlayLogTest, StartsAndStopsOfTheLibrarysItemsBecomeRowsUnderTheLoggingOptions)
{
    const QDateTime at(QDate(2026, 3, 9), QTime(14, 20, 5));
    TStationClockOverride clock([t = QDateTimeToDateTime(at)] { return t; });
    startuptest::TStartupInstance run(StationWith(LibraryDatabaseIni(GetParam(), fConnectionString, fDatabaseID)));
    TBaseDBConnection& connection = ConnectionOf(run.get());
    ASSERT_EQ(connection.GetState(), dsConnected) << connection.GetErrorMessage().toStdString();
    auto* instance = dynamic_cast<TInstanceData*>(run.get());
    Ref<ILogger> logger = QueryRef<ILogger>(instance->GetLogger());
    ASSERT_TRUE(logger);
    const QString studio = instance->GetName();

    Ref<IPlaylistItem> file = CreateFileItem(run.get(), u"/srv/music/own.wav"_s);
    file->SetTitle(u"Own"_s);
    const QString id = connection.AddPlaylistItem(file.get(), {});
    Ref<IPlaylistItem> own = connection.LookupByInternalID(id);
    ASSERT_EQ(own->GetDatabase(), connection.GetUniqueID());
    // Another library's item under the same number: a report of it would show as a row.
    Ref<IPlaylistItem> foreign = CreateFileItem(run.get(), u"/srv/music/foreign.wav"_s);
    foreign->SetDatabase(u"SendalonDB:elsewhere"_s);
    foreign->SetDatabaseID(id);
    Ref<IPlaylistItem> plain = CreateFileItem(run.get(), u"/srv/music/plain.wav"_s);

    TDispatcherBarrier barrier(run.get(), connection);
    const TDBOptions none = [] {
        TDBOptions options = DefaultDBOptions();
        options.Exclude(dboDisableInternalLogging);
        options.Exclude(dboDisableLoggingOffAir);
        return options;
    }();
    const auto with = [&](TDBOption iOption) {
        TDBOptions options = none;
        options.Include(iOption);
        return options;
    };
    struct TCase {
        TDBOptions Options;
        Ref<IPlaylistItem> Item;
        bool OnAir;
        const char* PlaybackID;
        double Duration;
        int Listeners;  // published by the encoder from this case on; -1: as it stands
    };
    const TCase cases[] = {
        {none, own, true, "p1", 181.5, -1},
        {none, own, false, "p2", 30, -1},
        {none, foreign, true, "p3", 40, -1},
        {none, plain, true, "p4", 50, -1},
        {with(dboDisableLoggingOffAir), own, false, "p5", 60, -1},
        {with(dboDisableLoggingOffAir), own, true, "p6", 70.25, 12},
        {with(dboDisableInternalLogging), own, true, "p7", 80, 12},
    };
    Ref<ILogicEngine> engine = LogicEngineOf(run.get());
    ASSERT_TRUE(engine);
    bool published = false;
    for (const TCase& c : cases) {
        if (c.Listeners >= 0 && !published) {
            // What the station's encoder publishes (it starts at 0); the engine applies a value
            // on its own thread.
            engine->SetParameterValue(u"Encoder/Listeners"_s, std::int32_t(c.Listeners));
            ASSERT_TRUE(::WaitUntil([&] {
                TParameterValue value;
                return engine->TryGetParameterValue(u"Encoder/Listeners"_s, value) && value.IntegerValue == c.Listeners;
            }, std::chrono::seconds(60)));
            published = true;
        }
        connection.SetOptions(c.Options);
        TLoggingEvent event;
        event.Item = c.Item;
        event.OnAir = c.OnAir;
        event.UniqueID = QString::fromLatin1(c.PlaybackID);
        event.Scope = SendalonTypes::lsoOnStart;
        logger->Inject(event);
        event.Scope = SendalonTypes::lsoOnStop;
        event.ActualDuration = c.Duration;
        logger->Inject(event);
        ASSERT_TRUE(barrier.Pass()) << c.PlaybackID;
    }

    const QString row = u"%1 item="_s + id + u" station=1 studio="_s + studio + u" start=2026-03-09 14:20:05 duration=%2 listeners=%3"_s;
    EXPECT_EQ(LogRows(), (std::vector<QString> {
                             row.arg(u"p1"_s, u"181.5"_s, u"0/0"_s),
                             row.arg(u"p2"_s, u"30"_s, u"0/0"_s),
                             row.arg(u"p6"_s, u"70.25"_s, u"12/12"_s),
                         }));
}

// A report the library refuses goes to the system log with the database's caption and the
// library's error; the play goes on, and the next report is sent as usual.
TEST_P(DBPlayLogTest, AReportTheLibraryRefusesIsLoggedAndTheNextOneIsSent)
{
    startuptest::TStartupInstance run(StationWith(LibraryDatabaseIni(GetParam(), fConnectionString, fDatabaseID)));
    TBaseDBConnection& connection = ConnectionOf(run.get());
    ASSERT_EQ(connection.GetState(), dsConnected) << connection.GetErrorMessage().toStdString();
    connection.SetCustomCaption(u"Music Library"_s);
    connection.SetOptions(TDBOptions {});
    Ref<ILogger> logger = QueryRef<ILogger>(dynamic_cast<TInstanceData*>(run.get())->GetLogger());
    ASSERT_TRUE(logger);
    Ref<IPlaylistItem> file = CreateFileItem(run.get(), u"/srv/music/own.wav"_s);
    const QString id = connection.AddPlaylistItem(file.get(), {});
    Ref<IPlaylistItem> own = connection.LookupByInternalID(id);
    // This library's mark on an item number the library cannot read.
    Ref<IPlaylistItem> broken = CreateFileItem(run.get(), u"/srv/music/broken.wav"_s);
    broken->SetDatabase(connection.GetUniqueID());
    broken->SetDatabaseID(u"x"_s);

    TDispatcherBarrier barrier(run.get(), connection);
    TLoggingEvent event;
    event.Scope = SendalonTypes::lsoOnStart;
    event.OnAir = true;
    event.Item = broken;
    event.UniqueID = u"b1"_s;
    logger->Inject(event);
    event.Item = own;
    event.UniqueID = u"b2"_s;
    logger->Inject(event);
    ASSERT_TRUE(barrier.Pass());

    std::vector<QString> errors;
    auto* log = dynamic_cast<ISystemLogEx*>(run.get()->GetSystemLog());
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        if (entry.LogMessage.startsWith(u"Error writing log entry"_s))
            errors.push_back(entry.LogMessage);
    EXPECT_EQ(errors, std::vector<QString> {u"Error writing log entry into database Music Library: 'x' is not a valid integer value"_s});
    ASSERT_EQ(LogRows().size(), 1u);
    EXPECT_TRUE(LogRows()[0].startsWith(u"b2 item="_s + id)) << LogRows()[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Systems, DBPlayLogTest, kLiveDBSystems, DBTestParamName);

// With the station's clock at 14:20 and three hours to keep, the hours from 14:00 to 16:00 are
// written (one stale already, replaced whole), the file of 13:00 goes; files of other names,
// stations and libraries stay.
TEST(DBPlaylistCache, TheComingHoursAreWrittenAndOnlyPastHoursDeleted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString libraryFile = dir.filePath(u"library.qvdb"_s);
    const QString connectionString = SQLiteConnectionString(libraryFile);
    const QString databaseID = CreateLibraryWithStorage(TSQLSystem::SQLite, connectionString);
    const QDate day(2026, 3, 9);
    TStationClockOverride clock([t = QDateTimeToDateTime(QDateTime(day, QTime(14, 20)))] { return t; });
    // Nothing is cached before the test's files are in place.
    startuptest::TStartupInstance run(StationWith(
        LibraryDatabaseIni(TSQLSystem::SQLite, connectionString, databaseID) + "PlaylistCacheHours=0\n"));
    TBaseDBConnection& connection = ConnectionOf(run.get());
    ASSERT_EQ(connection.GetState(), dsConnected) << connection.GetErrorMessage().toStdString();

    Ref<TDBAccess> access = connection.GetCurrentAccess();
    for (const auto& [hour, title] : {std::pair {14, u"Fourteen"_s}, std::pair {15, u"Fifteen"_s}}) {
        Ref<IPlaylist> playlist = FactoryOf(run.get())->CreatePlaylist();
        Ref<IPlaylistItem> item = CreateFileItem(run.get(), u"/srv/music/%1.wav"_s.arg(hour));
        item->SetTitle(title);
        item->SetDuration(60);
        playlist->Add(item.get());
        access->SavePlaylist(u"1"_s, QDateTime(day, QTime(hour, 0)), 0, playlist.get());
    }

    const QString root = run.Root() + u"PlaylistCache/"_s;
    const QString folder = root + databaseID + u"/1/"_s;
    EXPECT_EQ(connection.GetPlaylistCacheFilename(u"1"_s, QDateTime(day, QTime(14, 0))), folder + u"2026-03-09-14.qvp"_s);
    const QStringList kept = {folder + u"notes.qvp"_s, folder + u"2026-03-09-12.txt"_s, folder + u"2026-03-09-1.qvp"_s,
                              root + databaseID + u"/2/2026-03-09-10.qvp"_s, root + u"other/1/2026-03-09-10.qvp"_s};
    for (const QString& name : kept + QStringList {folder + u"2026-03-09-13.qvp"_s, folder + u"2026-03-09-14.qvp"_s}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(name).path()));
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("stale") == 5) << name.toStdString();
    }

    connection.SetPlaylistCacheCheckInterval(20);
    connection.SetPlaylistCacheHours(3);
    ASSERT_TRUE(::WaitUntil(
        [&] { return QFile::exists(folder + u"2026-03-09-16.qvp"_s) && !QFile::exists(folder + u"2026-03-09-13.qvp"_s); },
        std::chrono::seconds(60)));

    QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(names, (QStringList {u"2026-03-09-1.qvp"_s, u"2026-03-09-12.txt"_s, u"2026-03-09-14.qvp"_s,
                                   u"2026-03-09-15.qvp"_s, u"2026-03-09-16.qvp"_s, u"notes.qvp"_s}));
    for (const QString& name : kept)
        EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
    const auto titles = [&](const QString& iName) {
        Ref<IPlaylist> playlist = CreatePlaylistFromFile(run.get(), folder + iName, nullptr);
        QStringList result;
        for (int i = 0; i < playlist->GetCount(); ++i)
            result << playlist->GetItem(i)->GetTitle();
        return result;
    };
    EXPECT_EQ(titles(u"2026-03-09-14.qvp"_s), QStringList {u"Fourteen"_s});
    EXPECT_EQ(titles(u"2026-03-09-15.qvp"_s), QStringList {u"Fifteen"_s});
    EXPECT_EQ(titles(u"2026-03-09-16.qvp"_s), QStringList {});
}

// The database list shares its lock with its databases and lets go of a removed one inside its
// own update, so the connection's playlist cache thread, asking for that lock every millisecond,
// is waiting for it when the connection ends and joins the thread: the wait must give up.
TEST(DBPlaylistCache, AConnectionLetGoUnderItsListsLockStopsItsCacheThread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString connectionString = SQLiteConnectionString(dir.filePath(u"library.qvdb"_s));
    const QString databaseID = CreateLibraryWithStorage(TSQLSystem::SQLite, connectionString);
    startuptest::TStartupInstance run(StationWith(
        LibraryDatabaseIni(TSQLSystem::SQLite, connectionString, databaseID) + "PlaylistCacheHours=0\n"));
    auto* list = dynamic_cast<TDatabaseList*>(dynamic_cast<TInstanceData*>(run.get())->GetDatabases());
    ASSERT_TRUE(list);
    {
        TBaseDBConnection& connection = ConnectionOf(run.get());
        ASSERT_EQ(connection.GetState(), dsConnected) << connection.GetErrorMessage().toStdString();
        connection.SetPlaylistCacheCheckInterval(1);
    }
    std::atomic<bool> done {false};
    std::thread remove([&] {
        list->BeginUpdate();
        // Long enough for the cache thread to be waiting for the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        list->Delete(0);
        list->EndUpdate();
        done = true;
    });
    const bool ended = ::WaitUntil([&] { return done.load(); }, std::chrono::seconds(30));
    EXPECT_TRUE(ended) << "the connection's end waits for its cache thread, which waits for the list's lock";
    if (!ended) {
        // Nothing can end the deadlock; leave the process rather than hang at its end.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    remove.join();
    EXPECT_EQ(list->GetCount(), 0);
}

}  // namespace playlogtest
