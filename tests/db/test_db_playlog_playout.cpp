// The play log from the air: a library's hour playlist played in automation by the program's own
// playout, rendered offline, leaves one complete row per item in the library's play log.
#include "db_test_support.h"

#include "../playout/playout_test_wav.h"
#include "../playout/program_render_bed.h"

#include "app/factory/factory.h"
#include "app/instance/database_list.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "classes/json/json_reader.h"
#include "db/backend/sql_backend.h"
#include "db/schema/db_schema.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_connection.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "sql/core/sql_base.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace DBTypes;

// A namespace of its own: this file shares its executable (and unity unit) with others.
namespace playlogplayouttest {

// A system other than PostgreSQL and MySQL falls through to stSQLite, so a system added to
// TSQLSystem needs its own branch here before the fixture can run on it.
TDBSQLServerType ServerTypeOf(TSQLSystem iSystem)
{
    return iSystem == TSQLSystem::PostgreSQL ? stPG : iSystem == TSQLSystem::MySQL ? stMySQL : stSQLite;
}

class DBPlayLogPlayoutTest : public testing::TestWithParam<TSQLSystem> {
protected:
    // Builds the library before a program instance exists: schema first, then a storage posted
    // through a backend of its own, then the database ID read back. The test puts the connection
    // string, that ID and the store folder into database.ini, so all three must be set by the time
    // this returns.
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        if (GetParam() == TSQLSystem::SQLite) {
            fConnectionString = SQLiteConnectionString(fDir.filePath(u"library.qvdb"_s));
        } else {
            SENDALON_REQUIRE_TEST_DATABASE(fServer, GetParam());
            fConnectionString = fServer->ConnectionString();
        }
        // The schema and the backend share this one connection, so the storage posted below lands
        // in the tables just created.
        Ref<ISQLConnection> connection = CreateSQLConnection(fConnectionString);
        CreateSchema(connection.get(), ServerTypeOf(GetParam()));
        TSQLDBBackendSettings settings;
        settings.ServerType = ServerTypeOf(GetParam());
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        Ref<TSQLDBBackend> backend = MakeRef<TSQLDBBackend>(nullptr, settings, connection);
        TDBRequest request;
        request.Method = u"POST"_s;
        request.Document = u"/storages"_s;
        request.UploadDocument = JSONToPersistentStorage(uR"({"Name": "Music", "DefaultLocation": "/mnt/music"})"_s);
        backend->ProcessRequest(request);
        request.Method = u"GET"_s;
        request.Document = u"/config/dbid"_s;
        // The request object is reused, so the storage's document is dropped here; otherwise the
        // GET would still carry it.
        request.UploadDocument.reset();
        fDatabaseID = backend->ProcessRequest(request)->AsString()->GetValue();
        fStore = fDir.filePath(u"store"_s);
        ASSERT_TRUE(QDir().mkpath(fStore));
    }

    // Declared first and so destroyed last: the SQLite library and the songs lie in this folder
    // and must outlast the other members.
    QTemporaryDir fDir;
    std::unique_ptr<TTestDatabase> fServer;
    QString fConnectionString, fDatabaseID, fStore;
};

TEST_P(DBPlayLogPlayoutTest, AThreeItemLibraryPlaylistPlayedInAutomationLeavesThreeCompleteRows)
{
    // The bed is a local of the test, so it is gone before the fixture's members, and with them
    // the database and the store.
    playouttest::TProgramRenderBed bed("[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n",
                                       {{u"database.ini"_s, LibraryDatabaseIni(GetParam(), fConnectionString, fDatabaseID, fStore)}});
    auto* list = dynamic_cast<IDatabaseList*>(bed.instance()->GetDatabases());
    auto& connection = dynamic_cast<TBaseDBConnection&>(*list->GetDatabase(0));
    ASSERT_EQ(connection.GetState(), dsConnected) << connection.GetErrorMessage().toStdString();
    // The offline station is not on air: its plays are logged too.
    connection.SetOptions(TDBOptions {});

    // Three songs of the library on files of its store, as one hour of the station.
    const QDateTime slot(QDate(2026, 3, 9), QTime(14, 0));
    Ref<IPlaylist> hour = FactoryOf(bed.instance())->CreatePlaylist();
    QStringList ids;
    for (const QString& title : {u"First"_s, u"Second"_s, u"Third"_s}) {
        const QString file = fStore + u'/' + title + u".wav"_s;
        // The songs are kept short: kRate / 4 against the kRate / 100 rendered per poll below
        // makes about 25 polls for each.
        startuptest::TStartupInstance::WriteFile(file, playouttest::ConstantWav(playouttest::kRate / 4, 0.25f));
        Ref<IPlaylistItem> item
            = bed.instance()->GetFactory()->CreatePlaylistItemFromFile(file, TFileImportTasks {fitDuration});
        item->SetTitle(title);
        ids << connection.AddPlaylistItem(item.get(), {});
        // The hour gets the item as the library returns it for the new ID, not the file item made
        // above, because the play log takes up the library's own items only.
        hour->Add(connection.LookupByInternalID(ids.back()).get());
    }
    connection.GetCurrentAccess()->SavePlaylist(connection.GetDefaultStation(), slot, 0, hour.get());
    // What is played is read back from the library rather than taken from the hour in memory, so
    // saving and loading are part of the path under test.
    Ref<IPlaylist> played = connection.GetPlaylist(slot, 0);
    ASSERT_EQ(played->GetCount(), 3);
    {
        TUpdateScope update(bed.control());
        for (int i = 0; i < played->GetCount(); ++i) {
            // An item that lost its library's mark on the way would play but leave no row;
            // checking here fails at once instead of after the long wait below.
            ASSERT_EQ(played->GetItem(i)->GetDatabase(), connection.GetUniqueID());
            bed.control().Add(played->GetItem(i).get());
        }
    }

    bed.instance()->GetRemoteController()->ExecuteCommand(u"AUTOMATION 1 ON"_s);
    // Waits until the list reports automation before sending PLAY, so the second command does not
    // depend on how quickly the first takes effect.
    ASSERT_TRUE(::WaitUntil([&] { return bed.control().GetAutomation(); }, std::chrono::seconds(30)));
    bed.instance()->GetRemoteController()->ExecuteCommand(u"AUTOMATION 1 PLAY"_s);
    // Rows complete once the last item's stop has been reported: each row has its item, its
    // playback and a duration. The logger measures a play on the system's clock, not in rendered
    // frames, so only that a duration was written is checked.
    const auto rows = [&] {
        // Each call opens a connection of its own and so sees what has reached the database,
        // independent of the program's connection.
        Ref<ISQLResultSet> result
            = CreateSQLConnection(fConnectionString)
                  ->PrepareStatement(u"SELECT item, uniqueid, duration FROM playlistlog ORDER BY item"_s)
                  ->ExecuteQueryPrepared();
        std::vector<std::tuple<QString, QString, double>> found;
        for (bool more = result->First(); more; more = result->Next())
            found.emplace_back(QString::number(result->GetInt(1)), result->GetString(2), result->GetFloat(3));
        return found;
    };
    // Exactly three rows must be there: a play logged twice would make four and keep this false
    // until the time runs out. A row whose duration is not above zero counts as not yet stopped.
    const auto complete = [&] {
        const auto found = rows();
        return found.size() == 3 && std::all_of(found.begin(), found.end(), [](const auto& r) { return std::get<2>(r) > 0; });
    };
    // The condition also drives the playout: each poll renders one more block and then looks at
    // the table, so the songs advance only as long as this wait keeps asking.
    ASSERT_TRUE(::WaitUntil([&] {
        bed.Render(*bed.Air, playouttest::kRate / 100);
        return complete();
    }, std::chrono::seconds(120))) << [&] {
        // Built only when the wait has failed: the number of rows, each list item with its file
        // and state, and the system log, where a refused report would show.
        std::string text = std::to_string(rows().size()) + " rows; list:";
        bed.control().BeginRead();
        for (int i = 0; i < bed.control().GetCount(); ++i)
            text += " " + bed.control().GetItem(i)->GetTitle().toStdString() + "("
                  + dynamic_cast<IFileItem*>(bed.control().GetItem(i).get())->GetFilename().toStdString() + ")="
                  + std::to_string(int(bed.control().GetMetadata(i)->GetState()));
        bed.control().EndRead();
        auto* log = dynamic_cast<ISystemLogEx*>(bed.instance()->GetSystemLog());
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            text += "\n" + entry.LogMessage.toStdString();
        return text;
    }();
    const auto found = rows();
    QStringList items, playbacks;
    for (const auto& [item, playback, duration] : found) {
        items << item;
        playbacks << playback;
    }
    // The rows come ordered by item number and the IDs in the order the songs were added, so this
    // also relies on the library numbering new items upwards.
    EXPECT_EQ(items, ids);
    EXPECT_EQ(playbacks.size(), 3);
    // The set folds equal IDs together, so p, p, q would give 2. A single empty ID would still
    // count as distinct, hence the separate check that follows.
    EXPECT_EQ(QSet<QString>(playbacks.begin(), playbacks.end()).size(), 3) << "one playback each";
    EXPECT_FALSE(playbacks.contains(QString()));
}

INSTANTIATE_TEST_SUITE_P(Systems, DBPlayLogPlayoutTest, kLiveDBSystems, DBTestParamName);

}  // namespace playlogplayouttest
