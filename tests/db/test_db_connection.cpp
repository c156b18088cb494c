// The database objects of the instance's list and their connect thread, on SQLite, PostgreSQL
// and MariaDB: a library that is not there yet, or is another one than configured, is tried
// again until it is the right one; a lost connection is made anew; switching off ends it.
#include "db_library_support.h"

#include "app/instance/database_list.h"
#include "classes/config/config_values.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_connection.h"
#include "playlist/search/standard_attributes.h"
#include "playlist/tools/automix_rules.h"
#include "sql/core/sql_base.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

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
    bool IsConnectionAlive(TDBAccess*) override { return Alive.load(); }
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

    // Enabled, the first attempt is made by the switch itself, and fails; the object stays on.
    connection->SetEnabled(true);
    EXPECT_TRUE(connection->GetActive());
    EXPECT_EQ(connection->GetState(), dsConnecting);
    EXPECT_EQ(CountLines(u"Connecting to "_s + caption), 1);
    EXPECT_EQ(CountLines(u"Error connecting to "_s + caption + u": "_s), 1);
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
    // Switched on again, the switch connects at once.
    connection->SetActive(true);
    EXPECT_EQ(connection->GetState(), dsConnected);
    EXPECT_EQ(connection->GetCurrentAccess()->GetDatabaseID(), u"studio-library"_s);
    // Released while its thread runs: the thread ends first.
    lists.reset();
    connection.reset();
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
