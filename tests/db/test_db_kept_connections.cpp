// The access client's connections to a database server, kept between its backends: requests
// share one server session instead of opening one each, the temporary tables a request makes are
// taken over by the next backend rather than gathered in the session, and a session the server
// ended, one left inside a transaction, one used outside a backend, or one whose last user has
// gone is never handed out.
#include "db_library_support.h"

#include "dbclient/access/sql_db_access.h"
#include "dbclient/access/sql_kept_connections.h"

#include <QtCore/QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;
using namespace dbtest;

namespace {

class KeptConnectionsTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        Ref<TLibrarySQLDBBackend> backend = LibraryBackend(*fMusic, fInstance.get());
        for (int i = 0; i < 5; ++i)
            Ask(backend.get(), u"POST"_s, u"/items"_s, R"({"Class": "Dummy", "Title": "Blue Song"})");
        fAccess = NewAccess();
    }
    void TearDown() override { fAccess.reset(); }

    Ref<TBaseSQLDBAccess> NewAccess()
    {
        TSQLDBBackendSettings settings;
        settings.ServerType = fMusic->Type();
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        TDBAccessConfig config;
        config.DefaultStation = u"1"_s;
        return MakeRef<TBaseSQLDBAccess>(fInstance.get(), false, settings, ConnectionString(), config);
    }
    const QString& ConnectionString() const { return fMusic->Database().ConnectionString(); }
    bool Postgres() const { return GetParam() == TSQLSystem::PostgreSQL; }

    static int Int(ISQLConnection* iDB, const QString& iSQL)
    {
        Ref<ISQLResultSet> rows = iDB->PrepareStatement(iSQL)->ExecuteQueryPrepared();
        return rows->First() ? rows->GetInt(1) : -1;
    }
    // The server's number of the session a backend of the access runs on.
    int SessionOfNextBackend()
    {
        Ref<ISQLDBBackend> backend = QueryRef<ISQLDBBackend>(fAccess->GetBackend());
        return Int(backend->GetConnection().get(), Postgres() ? u"SELECT pg_backend_pid()"_s : u"SELECT CONNECTION_ID()"_s);
    }
    // The server's sessions on the test's database, seen from its administration database.
    int SessionsOnTheDatabase()
    {
        Ref<ISQLConnection> admin = fMusic->Database().OpenAdmin();
        const QString name = TSQLConnectionString(ConnectionString()).Value(u"Database"_s);
        return Int(admin.get(), Postgres() ? u"SELECT COUNT(*) FROM pg_stat_activity WHERE datname = '%1'"_s.arg(name)
                                           : u"SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '%1'"_s.arg(name));
    }
    void EndSession(int iSession)
    {
        Ref<ISQLConnection> admin = fMusic->Database().OpenAdmin();
        if (Postgres())
            Int(admin.get(), u"SELECT CAST(pg_terminate_backend(%1) AS INT)"_s.arg(iSession));
        else
            admin->ExecuteDirect(u"KILL %1"_s.arg(iSession));
    }
    QString Search()
    {
        Ref<IStrings> parameters = MakeRef<TStringsAdapter>();
        parameters->AddValue(u"term"_s, u"blue"_s);
        return fAccess->ProcessRequest(u"GET"_s, u"/search"_s, parameters.get())->AsJSon(false, false);
    }
    // Waits until the server counts iCount sessions on the database (a closed session leaves its
    // list a moment later).
    bool WaitForSessions(int iCount)
    {
        QElapsedTimer timer;
        timer.start();
        while (SessionsOnTheDatabase() != iCount) {
            if (timer.elapsed() > 5000)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    Ref<TLibraryInstance> fInstance = MakeRef<TLibraryInstance>();
    std::unique_ptr<TMusicDatabase> fMusic;
    Ref<TBaseSQLDBAccess> fAccess;
};

TEST_P(KeptConnectionsTest, RequestsShareOneSessionAndItsTemporaryTablesDoNotGather)
{
    const int session = SessionOfNextBackend();
    ASSERT_GT(session, 0);
    const QString first = Search();
    EXPECT_EQ(first.count(u"Blue Song"_s), 5) << first.toStdString();
    // Each search makes a temporary table; the next backend on the session takes it over.
    const auto kept = [&] { return QueryRef<TSQLDBBackend>(fAccess->GetBackend())->KeptTempTableCount(); };
    const int keptAfterOne = kept();
    EXPECT_GT(keptAfterOne, 0) << "a search keeps its table in the session for the next request";
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(Search(), first);
    EXPECT_EQ(kept(), keptAfterOne);
    EXPECT_EQ(SessionOfNextBackend(), session);
    EXPECT_EQ(SessionsOnTheDatabase(), 1);
    EXPECT_EQ(KeptConnectionCount(ConnectionString()), 1);
    if (Postgres()) {
        // The server's own count of the session's temporary tables.
        Ref<ISQLDBBackend> backend = QueryRef<ISQLDBBackend>(fAccess->GetBackend());
        EXPECT_EQ(Int(backend->GetConnection().get(), u"SELECT COUNT(*) FROM pg_class WHERE relpersistence = 't'"_s),
                  keptAfterOne);
    }
}

TEST_P(KeptConnectionsTest, NoSessionIsHandedOutThatTheServerEndedOrIsInsideATransactionOrWasUsedOutsideABackend)
{
    const QString expected = Search();
    const int ended = SessionOfNextBackend();
    EndSession(ended);
    // The next request runs on a new session, and succeeds.
    EXPECT_EQ(Search(), expected);
    const int second = SessionOfNextBackend();
    EXPECT_NE(second, ended);

    {
        Ref<ISQLDBBackend> backend = QueryRef<ISQLDBBackend>(fAccess->GetBackend());
        backend->GetConnection()->BeginTransaction();
        EXPECT_EQ(Int(backend->GetConnection().get(), Postgres() ? u"SELECT pg_backend_pid()"_s : u"SELECT CONNECTION_ID()"_s),
                  second);
    }
    EXPECT_EQ(KeptConnectionCount(ConnectionString()), 0);
    EXPECT_NE(SessionOfNextBackend(), second);
    EXPECT_EQ(Search(), expected);

    // A connection used by other code than a backend (the SQL console's statements, a clone) may
    // hold a session state of its own that nothing here sees: it is closed, never kept.
    ASSERT_EQ(KeptConnectionCount(ConnectionString()), 1);
    {
        Ref<ISQLConnection> plain = fAccess->CreateSQLConnection();
        plain->ExecuteDirect(Postgres() ? u"SET search_path TO pg_catalog"_s : u"SET @kept = 1"_s);
    }
    EXPECT_EQ(KeptConnectionCount(ConnectionString()), 0);
    EXPECT_EQ(Search(), expected);
}

TEST_P(KeptConnectionsTest, TheLastAccessOfTheDatabaseClosesWhatWasKept)
{
    Ref<TBaseSQLDBAccess> second = NewAccess();
    Search();
    ASSERT_EQ(KeptConnectionCount(ConnectionString()), 1);
    // Two backends at once: both sessions are kept, up to the limit.
    {
        Ref<IDBBackend> a = fAccess->GetBackend();
        Ref<IDBBackend> b = second->GetBackend();
        EXPECT_EQ(KeptConnectionCount(ConnectionString()), 0);
    }
    EXPECT_EQ(KeptConnectionCount(ConnectionString()), 2);
    fAccess.reset();
    EXPECT_EQ(KeptConnectionCount(ConnectionString()), 2);
    second.reset();
    EXPECT_EQ(KeptConnectionCount(ConnectionString()), 0);
    EXPECT_TRUE(WaitForSessions(0)) << SessionsOnTheDatabase() << " sessions are still open";
}

INSTANTIATE_TEST_SUITE_P(Servers, KeptConnectionsTest, testing::Values(TSQLSystem::PostgreSQL, TSQLSystem::MySQL),
                         DBTestParamName);

}  // namespace
