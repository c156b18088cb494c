// The database objects of the instance's list and their connect thread, on SQLite, PostgreSQL
// and MariaDB: a library that is not there yet, or is another one than configured, is tried
// again until it is the right one; a lost connection is made anew; switching off ends it.
#include "db_library_support.h"
#include "../message_recorder.h"

#include "app/instance/database_list.h"
#include "classes/config/config_values.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_connection.h"
#include "playlist/search/standard_attributes.h"
#include "playlist/tools/automix_rules.h"
#include "sql/core/sql_base.h"
#include "../net_test_support.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace dbtest;
using namespace DBTypes;

namespace {

// A connection whose alive test the test decides.
template <class TBase>
class TWatchedConnection : public TBase {
    SENDALON_CLASS(TWatchedConnection, TBase)
public:
    using TBase::TBase;
    std::atomic<bool> Alive {true};

protected:
    ~TWatchedConnection() override = default;
    bool IsAccessAlive(TDBAccess*) override { return Alive.load(); }
};

class DBConnectionTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        ASSERT_TRUE(fDir.isValid());
    }
    std::vector<QString> LogLines()
    {
        std::vector<QString> result;
        for (const TTestLogEntry& entry : dynamic_cast<TTestSystemLog*>(fInstance->GetSystemLog())->Entries())
            result.push_back(entry.Message);
        return result;
    }
    int CountLines(const QString& iStart)
    {
        int count = 0;
        for (const QString& line : LogLines())
            count += line.startsWith(iStart) ? 1 : 0;
        return count;
    }

    Ref<TLibraryInstance> fInstance = MakeRef<TLibraryInstance>();
    std::unique_ptr<TMusicDatabase> fMusic;
    QTemporaryDir fDir;
};

TEST_P(DBConnectionTest, RetriesUntilTheRightLibraryIsThereAndReconnectsWhenLost)
{
    const bool local = GetParam() == TSQLSystem::SQLite;
    // A local library file that does not exist yet; on a server, the library itself.
    const QString file = fDir.filePath(u"late.qvdb"_s);
    Ref<TSQLDBConnection> connection;
    Ref<TConfigStringList> config = MakeRef<TConfigStringList>();
    config->WriteString(u"DatabaseID"_s, u"studio-library"_s);
    TWatchedConnection<TLocalSQLDBConnection>* localConnection = nullptr;
    TWatchedConnection<TNetworkSQLDBConnection>* networkConnection = nullptr;
    if (local) {
        Ref<TWatchedConnection<TLocalSQLDBConnection>> made
            = Create<TWatchedConnection<TLocalSQLDBConnection>>(fInstance.get());
        localConnection = made.get();
        connection = Ref<TSQLDBConnection>(made.get());
        config->WriteString(u"Filename"_s, file);
    } else {
        Ref<TWatchedConnection<TNetworkSQLDBConnection>> made
            = Create<TWatchedConnection<TNetworkSQLDBConnection>>(fInstance.get());
        networkConnection = made.get();
        connection = Ref<TSQLDBConnection>(made.get());
        const TSQLConnectionString parts(fMusic->Database().ConnectionString());
        config->WriteString(u"ServerType"_s, GetParam() == TSQLSystem::PostgreSQL ? u"PG"_s : u"MySQL"_s);
        for (const QString& key : {u"Port"_s, u"Database"_s, u"User"_s, u"Password"_s})
            config->WriteString(key, parts.Value(key));
        config->WriteString(u"Host"_s, parts.Value(u"Server"_s));
    }
    const auto setAlive = [&](bool iAlive) {
        if (localConnection)
            localConnection->Alive = iAlive;
        else
            networkConnection->Alive = iAlive;
    };
    connection->SetConfig(config.get());
    const QString caption = connection->GetCaption();

    // Switched on while disabled: nothing happens, nothing is written.
    connection->SetEnabled(false);
    connection->SetActive(true);
    EXPECT_EQ(connection->GetState(), dsDisconnected);
    EXPECT_TRUE(LogLines().empty());

    // Enabled, the switch only starts the connect thread, whose first attempt fails at once (no
    // wait of a retry interval first); the object stays on.
    connection->SetRetryInterval(600000);
    connection->SetEnabled(true);
    EXPECT_TRUE(connection->GetActive());
    EXPECT_EQ(connection->GetState(), dsConnecting);
    EXPECT_EQ(CountLines(u"Connecting to "_s + caption), 1);
    ASSERT_TRUE(WaitUntil([&] { return CountLines(u"Error connecting to "_s + caption + u": "_s) == 1; },
                          std::chrono::seconds(60)));
    EXPECT_EQ(connection->GetState(), dsConnecting);
    try {
        connection->GetCurrentAccess();
        ADD_FAILURE() << "an access while not connected";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Not connected"_s);
    }

    // The library appears (another one than configured), then gets the configured ID.
    Ref<ISQLConnection> target = local ? CreateSQLConnection(SQLiteConnectionString(file)) : fMusic->Open();
    if (local)
        CreateSchema(target.get(), stSQLite);
    connection->SetRetryInterval(10);
    ASSERT_TRUE(
        WaitUntil([&] { return CountLines(u"Error connecting to "_s + caption) >= 2; }, std::chrono::seconds(60)));
    // A library with another ID is never handed out.
    EXPECT_EQ(connection->GetState(), dsConnecting);
    EXPECT_THROW(connection->GetCurrentAccess(), Exception);
    TSQLDBBackendSettings settings;
    settings.ServerType = local ? stSQLite : fMusic->Type();
    settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
    Ref<TSQLDBBackend> backend = MakeRef<TSQLDBBackend>(nullptr, settings, target);
    // The library's own lists, which the instance merges with its own.
    RegisterAutoMixRuleClasses(FactoryOf(fInstance.get()));
    {
        Ref<TAutoMixRuleList> rules = Create<TAutoMixRuleList>(fInstance.get(), true);
        rules->Add(Create<TRampOverlayAutoMixRule>(fInstance.get()).get());
        // One value per request, as the route takes them.
        const auto store = [&](const QString& iName, const QString& iValue) {
            Ref<IPersistentObject> value = CreatePersistentObject();
            value->SetString(iName, iValue);
            Ask(backend.get(), u"POST"_s, u"/config"_s, value->AsJSon(false, false).toUtf8().constData());
        };
        store(u"AutoMixRules"_s, QueryRef<ISerializable>(rules)->Save(0)->AsJSon(false, false));
        store(u"StandardAttributes"_s, uR"(<StandardAttributes><StandardAttribute Name="Mood"/></StandardAttributes>)"_s);
    }
    Ref<IDatabaseListsProvider> lists = QueryRef<IDatabaseListsProvider>(connection);
    ASSERT_TRUE(lists);
    EXPECT_FALSE(lists->GetStandardAttributes());
    EXPECT_EQ(lists->GetAutoMixRules()->GetCount(), 0);

    Ask(backend.get(), u"POST"_s, u"/config"_s, R"({"dbid": "studio-library"})");
    ASSERT_TRUE(WaitUntil([&] { return connection->GetState() == dsConnected; }, std::chrono::seconds(60)));
    EXPECT_EQ(connection->GetCurrentAccess()->GetDatabaseID(), u"studio-library"_s);
    EXPECT_EQ(lists->GetAutoMixRules()->GetCount(), 1);
    ASSERT_TRUE(lists->GetStandardAttributes());
    EXPECT_EQ(lists->GetStandardAttributes()->GetNames()->GetCommaText(), u"Mood"_s);
    EXPECT_EQ(CountLines(u"Connected to "_s + caption), 1);
    EXPECT_TRUE(LogLines().back().startsWith(u"Connected to "_s)) << LogLines().back().toStdString();

    // Lost: one entry, then attempts until the connection holds again.
    setAlive(false);
    ASSERT_TRUE(WaitUntil([&] { return CountLines(u"Lost connection to "_s + caption + u": "_s) >= 1; },
                          std::chrono::seconds(60)));
    setAlive(true);
    ASSERT_TRUE(WaitUntil([&] { return connection->GetState() == dsConnected && CountLines(u"Connected to "_s) >= 2; },
                          std::chrono::seconds(60)));
    EXPECT_EQ(connection->GetCurrentAccess()->GetDatabaseID(), u"studio-library"_s);

    // Switched off: no access, and the thread no longer connects.
    connection->SetActive(false);
    EXPECT_EQ(connection->GetState(), dsDisconnected);
    EXPECT_THROW(connection->GetCurrentAccess(), Exception);
    // Rules only while connected; the attributes as last read.
    EXPECT_EQ(lists->GetAutoMixRules()->GetCount(), 0);
    EXPECT_EQ(lists->GetStandardAttributes()->GetNames()->GetCommaText(), u"Mood"_s);
    // Switched on again, the thread connects at once, not after its retry interval.
    connection->SetRetryInterval(600000);
    connection->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return connection->GetState() == dsConnected; }, std::chrono::seconds(60)));
    EXPECT_EQ(connection->GetCurrentAccess()->GetDatabaseID(), u"studio-library"_s);
    // Released while its thread runs: the thread ends first.
    lists.reset();
    connection.reset();
}

// The settings of a connection to the test library, which gets the ID iDatabaseID.
Ref<TSQLDBConnection> ConnectionToLibrary(IInstanceData* iInstance, TSQLSystem iSystem, TMusicDatabase& iMusic,
                                          const QString& iDatabaseID, IConfigValues* ioConfig)
{
    Ask(iMusic.Backend().get(), u"POST"_s, u"/config"_s,
        (u"{\"dbid\": \""_s + iDatabaseID + u"\"}"_s).toUtf8().constData());
    const TSQLConnectionString parts(iMusic.Database().ConnectionString());
    Ref<TSQLDBConnection> connection;
    ioConfig->WriteString(u"DatabaseID"_s, iDatabaseID);
    if (iSystem == TSQLSystem::SQLite) {
        connection = Ref<TSQLDBConnection>(Create<TLocalSQLDBConnection>(iInstance).get());
        ioConfig->WriteString(u"Filename"_s, parts.Value(u"Database"_s));
    } else {
        connection = Ref<TSQLDBConnection>(Create<TNetworkSQLDBConnection>(iInstance).get());
        ioConfig->WriteString(u"ServerType"_s, iSystem == TSQLSystem::PostgreSQL ? u"PG"_s : u"MySQL"_s);
        for (const QString& key : {u"Port"_s, u"Database"_s, u"User"_s, u"Password"_s})
            ioConfig->WriteString(key, parts.Value(key));
        ioConfig->WriteString(u"Host"_s, parts.Value(u"Server"_s));
    }
    connection->SetConfig(ioConfig);
    return connection;
}

TEST_P(DBConnectionTest, ConnectingOnTheCallersThreadPassesFailuresOnAndKeepsTheirText)
{
    // The stored login is refused by the library.
    Ref<TConfigStringList> config = MakeRef<TConfigStringList>();
    config->WriteString(u"AuthPassword"_s, u"not the password"_s);
    Ref<TSQLDBConnection> connection
        = ConnectionToLibrary(fInstance.get(), GetParam(), *fMusic, u"sync-library"_s, config.get());
    testsupport::TMessageRecorder recorder(fInstance.get(), u"TDatabaseObserver"_s);
    connection->AddObserver(recorder.Handle());
    const auto connectFails = [&](TDBAuthenticationMethod iMethod, const QString& iUser, const QString& iPassword) {
        try {
            connection->ConnectSync(iMethod, iUser, iPassword);
        } catch (const Exception& e) {
            EXPECT_FALSE(e.Message().isEmpty());
            EXPECT_EQ(connection->GetErrorMessage(), e.Message());
            return true;
        }
        return false;
    };

    EXPECT_TRUE(connectFails(amCredentials, {}, {}));
    EXPECT_EQ(connection->GetState(), dsDisconnected);
    EXPECT_THROW(connection->GetCurrentAccess(), Exception);
    // The login given for this connection is used instead; the stored one stays.
    connection->ConnectSync(amCredentials, u"admin"_s, u"admin"_s);
    EXPECT_EQ(connection->GetState(), dsConnected);
    EXPECT_TRUE(connection->GetErrorMessage().isEmpty());
    EXPECT_EQ(connection->GetCurrentAccess()->GetDatabaseID(), u"sync-library"_s);
    EXPECT_EQ(connection->GetConfig()->ReadString(u"AuthUser"_s, {}), u"admin"_s);
    EXPECT_TRUE(recorder.WaitFor(MSG_DATABASE_CONNECTED, 1));

    // A refused connect of a connected object drops the connection and says so.
    EXPECT_TRUE(connectFails(amCredentials, u"admin"_s, u"wrong"_s));
    EXPECT_EQ(connection->GetState(), dsDisconnected);
    EXPECT_THROW(connection->GetCurrentAccess(), Exception);
    EXPECT_TRUE(recorder.WaitFor(MSG_DATABASE_DISCONNECTED, 1));

    // Another library than configured is refused like a failed login.
    {
        Ref<TConfigStringList> other = MakeRef<TConfigStringList>();
        other->Assign(config.get());
        other->WriteString(u"DatabaseID"_s, u"someone-else"_s);
        connection->SetConfig(other.get());
    }
    EXPECT_TRUE(connectFails(amCredentials, u"admin"_s, u"admin"_s));
    EXPECT_TRUE(connection->GetErrorMessage().contains(u"someone-else"_s)) << connection->GetErrorMessage().toStdString();
    EXPECT_EQ(connection->GetState(), dsDisconnected);
    EXPECT_EQ(recorder.Count(MSG_DATABASE_CONNECTED), 1u);
}

TEST_P(DBConnectionTest, AFailedConnectOfASwitchedOnObjectLeavesTheThreadTrying)
{
    Ref<TConfigStringList> config = MakeRef<TConfigStringList>();
    Ref<TSQLDBConnection> connection
        = ConnectionToLibrary(fInstance.get(), GetParam(), *fMusic, u"on-library"_s, config.get());
    connection->SetActiveSync();
    ASSERT_EQ(connection->GetState(), dsConnected);
    ASSERT_TRUE(connection->GetActive());
    // A login the library refuses: the connection is lost, but the object is on and the thread
    // connects again with the stored login, not the refused one.
    EXPECT_THROW(connection->ConnectSync(amCredentials, u"admin"_s, u"wrong"_s), Exception);
    EXPECT_NE(connection->GetState(), dsConnected);
    connection->SetRetryInterval(10);
    ASSERT_TRUE(WaitUntil([&] { return connection->GetState() == dsConnected; }, std::chrono::seconds(60)));
    EXPECT_EQ(connection->GetCurrentAccess()->GetDatabaseID(), u"on-library"_s);
    connection->SetActive(false);
}


TEST(DBConnectionSync, ARefusedServerFailsAtOnceWithTheServersWords)
{
    Ref<TLibraryInstance> instance = MakeRef<TLibraryInstance>();
    const quint16 port = quint16(FreeLoopbackPort());
    ASSERT_NE(port, 0);
    Ref<TNetworkSQLDBConnection> connection = Create<TNetworkSQLDBConnection>(instance.get());
    Ref<TConfigStringList> config = MakeRef<TConfigStringList>();
    config->WriteString(u"ServerType"_s, u"PG"_s);
    config->WriteString(u"Host"_s, u"127.0.0.1"_s);
    config->WriteString(u"Port"_s, QString::number(port));
    config->WriteString(u"Database"_s, u"music"_s);
    config->WriteString(u"User"_s, u"sendalon"_s);
    connection->SetConfig(config.get());
    testsupport::TMessageRecorder recorder(instance.get(), u"TDatabaseObserver"_s);
    connection->AddObserver(recorder.Handle());

    EXPECT_THROW(connection->ConnectSync(amCredentials, {}, {}), Exception);
    EXPECT_EQ(connection->GetState(), dsDisconnected);
    EXPECT_FALSE(connection->GetErrorMessage().isEmpty());
    EXPECT_TRUE(connection->GetErrorMessage().contains(QString::number(port))
                || connection->GetErrorMessage().contains(u"refused"_s, Qt::CaseInsensitive))
        << connection->GetErrorMessage().toStdString();
    EXPECT_EQ(recorder.Count(MSG_DATABASE_CONNECTED), 0u);
    // Nothing is logged for a connect the caller asked for: the caller has the failure.
    EXPECT_EQ(dynamic_cast<TTestSystemLog&>(*instance->GetSystemLog()).Count(), 0);
}

// A list's items share the list's lock. A connection deleted while the list is held must not
// wait for its connect thread, which may be waiting for that very lock.
TEST(DBConnectionList, DeletingARetryingConnectionUnderTheListsLockDoesNotHang)
{
    Ref<TLibraryInstance> instance = MakeRef<TLibraryInstance>();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto& log = dynamic_cast<TTestSystemLog&>(*instance->GetSystemLog());
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Ref<TDatabaseList> list = Create<TDatabaseList>(instance.get(), true);
        list->SetActive(true);
        {
            Ref<TLocalSQLDBConnection> connection = Create<TLocalSQLDBConnection>(instance.get());
            Ref<TConfigStringList> config = MakeRef<TConfigStringList>();
            config->WriteString(u"Filename"_s, dir.filePath(u"missing.qvdb"_s));
            connection->SetConfig(config.get());
            list->Add(connection.get());
            ASSERT_EQ(connection->GetState(), dsConnecting);
            connection->SetRetryInterval(1);
        }
        const int errors = log.Count();
        ASSERT_TRUE(WaitUntil([&] { return log.Count() >= errors + 3; }, std::chrono::seconds(60)));
        TUpdateScope hold(*list);
        list->Delete(0);
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, DBConnectionTest,
                         testing::Values(TSQLSystem::SQLite, TSQLSystem::PostgreSQL, TSQLSystem::MySQL),
                         DBTestParamName);

}  // namespace
