// Playlist files that name library items, loaded in the program's start-up instance whose
// configuration holds a music database (SQLite file, PostgreSQL, MariaDB): the instance connects it
// at start-up, and the file's ID entries become the library's items with their storage files on
// this computer.
#include "db_test_support.h"

#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "app/instance/database_list.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "db/backend/sql_backend.h"
#include "db/schema/db_schema.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_connection.h"
#include "fileitems/import/file_import.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlistio/formats/playlist_formats.h"
#include "playlistio/storage/playlist_files.h"
#include "sql/core/sql_base.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace DBTypes;

namespace {

TDBSQLServerType ServerTypeOf(TSQLSystem iSystem)
{
    return iSystem == TSQLSystem::PostgreSQL ? stPG : iSystem == TSQLSystem::MySQL ? stMySQL : stSQLite;
}

bool WriteFile(const QString& iName, const QByteArray& iBytes)
{
    QFile file(iName);
    return file.open(QIODevice::WriteOnly) && file.write(iBytes) == iBytes.size();
}

class DBPlaylistFilesTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        if (GetParam() == TSQLSystem::SQLite) {
            fConnectionString = SQLiteConnectionString(fDir.filePath(u"library.qvdb"_s));
        } else {
            SENDALON_REQUIRE_TEST_DATABASE(fServer, GetParam());
            fConnectionString = fServer->ConnectionString();
        }
        Ref<ISQLConnection> connection = CreateSQLConnection(fConnectionString);
        CreateSchema(connection.get(), ServerTypeOf(GetParam()));
        // The storage's own folder is on another computer; this one reaches it elsewhere.
        TSQLDBBackendSettings settings;
        settings.ServerType = ServerTypeOf(GetParam());
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        Ref<TSQLDBBackend> backend = MakeRef<TSQLDBBackend>(nullptr, settings, connection);
        TDBRequest request;
        request.Method = u"POST"_s;
        request.Document = u"/storages"_s;
        request.UploadDocument
            = JSONToPersistentStorage(uR"({"Name": "Music", "DefaultLocation": "/mnt/elsewhere/music"})"_s);
        backend->ProcessRequest(request);
        request.Method = u"GET"_s;
        request.Document = u"/config/dbid"_s;
        request.UploadDocument.reset();
        fDatabaseID = backend->ProcessRequest(request)->AsString()->GetValue();
        fStore = fDir.filePath(u"store"_s);
        ASSERT_TRUE(QDir().mkpath(fStore + u"/sub"_s));
    }

    // The configuration part "database" with one connection to the test's library.
    QByteArray DatabaseIni(const QString& iDatabaseID) const
    {
        return LibraryDatabaseIni(GetParam(), fConnectionString, iDatabaseID, fStore);
    }
    // A station as the program starts it, with that configuration part.
    startuptest::TStartupOptions Station(const QString& iDatabaseID) const
    {
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"database.ini"_s] = DatabaseIni(iDatabaseID);
        return options;
    }

    QTemporaryDir fDir;
    std::unique_ptr<TTestDatabase> fServer;
    QString fConnectionString, fDatabaseID, fStore;
};

TEST_P(DBPlaylistFilesTest, IDEntriesBecomeTheLibrarysItems)
{
    startuptest::TStartupInstance instance(Station(fDatabaseID));
    IConfigObjectList* databases = instance->GetDatabases();
    ASSERT_TRUE(databases);
    ASSERT_EQ(databases->GetCount(), 1);
    auto* connection = dynamic_cast<TSQLDBConnection*>(databases->GetItem(0).get());
    ASSERT_TRUE(connection);
    Ref<TDBAccess> access = connection->GetCurrentAccess();

    const auto add = [&](const QString& iTitle, const QString& iFile, const QString& iExternalID) {
        Ref<IPlaylistItem> item = CreateFileItem(instance.get(), fStore + u'/' + iFile);
        item->SetTitle(iTitle);
        item->SetExternalID(iExternalID);
        item->SetDuration(180);
        return access->AddPlaylistItem(item.get(), {});
    };
    const QString first = add(u"First Song"_s, u"first.wav"_s, u"EXT-1"_s);
    const QString second = add(u"Second Song"_s, u"sub/second.wav"_s, u"EXT-2"_s);
    const QString unique = u"SendalonDB:"_s + fDatabaseID;

    // Named database, the instance's first database, a database nobody has, an ID the library
    // does not know.
    const QString m3u = instance.Root() + u"hour.m3u8"_s;
    ASSERT_TRUE(WriteFile(m3u,
                          u"#EXTM3U\n#Sendalon ID %1 %3\n#Sendalon ID %2\n#Sendalon ID %1 SendalonDB:other\n"
                          "#Sendalon ID 987654 %3\n"_s.arg(first, second, unique)
                              .toUtf8()));
    Ref<IPlaylist> playlist = CreatePlaylistFromFile(instance.get(), m3u, nullptr);
    ASSERT_EQ(playlist->GetCount(), 4);

    struct TExpected {
        QString Title, ID, Filename;
    };
    const TExpected expected[] = {{u"First Song"_s, first, fStore + u"/first.wav"_s},
                                  {u"Second Song"_s, second, fStore + u"/sub/second.wav"_s}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Ref<IPlaylistItem> item = playlist->GetItem(i);
        EXPECT_EQ(item->GetTitle(), expected[i].Title);
        EXPECT_EQ(item->GetDatabase(), unique);
        EXPECT_EQ(item->GetDatabaseID(), expected[i].ID);
        EXPECT_EQ(ItemFilename(item.get()), expected[i].Filename);
    }
    EXPECT_EQ(playlist->GetItem(2)->GetTitle(), u"Invalid database"_s);
    // The unknown ID leaves an entry in its place that is no library item.
    EXPECT_TRUE(playlist->GetItem(3)->GetDatabaseID().isEmpty());
    EXPECT_NE(playlist->GetItem(3)->GetTitle(), u"First Song"_s);

    // The database object is the lookup an importer asks for external IDs.
    EXPECT_EQ(connection->LookupByExternalID(u"EXT-2"_s)->GetDatabaseID(), second);
}

// A connection that reaches another database than configured stays unconnected: its lookups say
// so, and a playlist file's entries become error entries instead of another library's items.
TEST_P(DBPlaylistFilesTest, AnotherDatabaseIsRefused)
{
    startuptest::TStartupInstance instance(Station(u"not-"_s + fDatabaseID));
    auto* connection = dynamic_cast<TSQLDBConnection*>(instance->GetDatabases()->GetItem(0).get());
    ASSERT_TRUE(connection);
    EXPECT_THROW(connection->GetCurrentAccess(), Exception);
    try {
        connection->LookupByInternalID(u"1"_s);
        ADD_FAILURE() << "a lookup without a connection succeeded";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Not connected"_s);
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, DBPlaylistFilesTest, kLiveDBSystems, DBTestParamName);

}  // namespace
