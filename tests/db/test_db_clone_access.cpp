// Cloning from the access client of an open library: a library on an SQL database of this
// computer is copied through a connection of its own (every item and station, the new database
// ID); an access whose replies come from elsewhere is refused before the target is touched.
#include "db_library_support.h"

#include "dbclient/access/sql_db_access.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace dbtest;

namespace {

// An access whose requests are answered by a backend it is handed, as a client of a database
// server gets its replies: there is no SQL database of this computer behind it.
class TElsewhereAccess final : public TDBAccess {
public:
    TElsewhereAccess(IInstanceData* iInstance, Ref<IDBBackend> iBackend)
        : TDBAccess(iInstance, TDBAccessConfig{}, true, TDeferLoad{}), fBackend(std::move(iBackend))
    {
        LoadConfiguration();
    }
    Ref<IDBBackend> CreateBackend() override { return fBackend; }
    Ref<IPlaylistItem> UploadFileFromStream(QIODevice*, std::int64_t, IPlaylistItem*, const QString&, const QString&,
                                            const QString&, const QString&, DBTypes::TDBOverwritePolicy,
                                            IProgressIndicator*) override
    {
        throw Exception(u"not here"_s);
    }

private:
    Ref<IDBBackend> fBackend;
};

int Count(ISQLConnection* iDB, const QString& iSQL)
{
    Ref<ISQLResultSet> rows = iDB->PrepareStatement(iSQL)->ExecuteQueryPrepared();
    return rows->First() ? rows->GetInt(1) : -1;
}

TEST(DBCloneAccess, AnSQLLibraryIsCopiedAndAnyOtherAccessRefused)
{
    std::unique_ptr<TTestDatabase> database;
    SENDALON_REQUIRE_TEST_DATABASE(database, TSQLSystem::SQLite);
    TMusicDatabase music(std::move(database));
    Ref<TLibraryInstance> instance = MakeRef<TLibraryInstance>();
    Ref<TLibrarySQLDBBackend> backend = LibraryBackend(music, instance.get());
    Ask(backend.get(), u"POST"_s, u"/stations"_s, R"({"Name": "North"})");
    for (int i = 0; i < 3; ++i)
        Ask(backend.get(), u"POST"_s, u"/items"_s, R"({"Class": "Dummy", "Title": "Song"})");
    Ref<ISQLConnection> source = music.Open();
    const int items = Count(source.get(), u"SELECT COUNT(*) FROM items"_s);
    ASSERT_EQ(items, 3);

    QTemporaryDir dir;
    const QString file = dir.filePath(u"copy.qvdb"_s);
    {
        QFile existing(file);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("kept until a copy is made");
    }
    TDBCloneTarget target;
    target.ServerType = stSQLite;
    target.Database = file;
    TDBCloneOptions options;
    options.NewDatabaseID = u"copy"_s;

    Ref<TElsewhereAccess> elsewhere = MakeRef<TElsewhereAccess>(instance.get(), Ref<IDBBackend>(backend.get()));
    try {
        CloneDatabase(elsewhere.get(), target, options);
        ADD_FAILURE() << "an access without an SQL database behind it was cloned";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Only an SQL database can be cloned"_s);
    }
    QFile untouched(file);
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_EQ(untouched.readAll(), QByteArray("kept until a copy is made"));
    untouched.close();

    TSQLDBBackendSettings settings;
    settings.ServerType = stSQLite;
    settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
    TDBAccessConfig config;
    config.DefaultStation = u"1"_s;
    Ref<TBaseSQLDBAccess> access
        = MakeRef<TBaseSQLDBAccess>(instance.get(), false, settings, music.Database().ConnectionString(), config);
    CloneDatabase(access.get(), target, options);
    Ref<ISQLConnection> copy = CreateSQLConnection(SQLiteConnectionString(file));
    EXPECT_EQ(Count(copy.get(), u"SELECT COUNT(*) FROM items"_s), items);
    EXPECT_EQ(Count(copy.get(), u"SELECT COUNT(*) FROM stations"_s), Count(source.get(), u"SELECT COUNT(*) FROM stations"_s));
    Ref<ISQLResultSet> id = copy->PrepareStatement(u"SELECT value FROM config WHERE name='dbid'"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(id->First());
    EXPECT_EQ(id->GetString(1), u"copy"_s);
}

}  // namespace
