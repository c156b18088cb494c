// The instance's database list as the program's start-up makes it from the configuration part
// "database": what connects at start-up and what is left to its connect thread, lookups that
// answer while a connect hangs on a server that never replies, duplicate IDs; the settings of a
// music database connection; a library reached with a password full of awkward characters.
#include "db_backend_support.h"
#include "db_test_support.h"

#include "../app/startup_instance.h"

#include "app/instance/database_list.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "db/backend/sql_backend.h"
#include "db/schema/db_schema.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_connection.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "sql/core/sql_base.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace DBTypes;

// A namespace of its own: this file shares its executable (and unity unit) with another.
namespace databaselisttest {

bool WaitFor(const std::function<bool()>& iDone, std::chrono::seconds iLimit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + iLimit;
    while (!iDone()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool WriteBytes(const QString& iName, const QByteArray& iBytes)
{
    QFile file(iName);
    return file.open(QIODevice::WriteOnly) && file.write(iBytes) == iBytes.size();
}

std::vector<QString> LogLines(IInstanceData* iInstance)
{
    std::vector<QString> lines;
    auto* log = dynamic_cast<ISystemLogEx*>(iInstance->GetSystemLog());
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        lines.push_back(entry.LogMessage);
    return lines;
}

int CountLines(IInstanceData* iInstance, const QString& iStart)
{
    int count = 0;
    for (const QString& line : LogLines(iInstance))
        count += line.startsWith(iStart) ? 1 : 0;
    return count;
}

IDatabaseList* DatabasesOf(IInstanceData* iInstance)
{
    return dynamic_cast<IDatabaseList*>(dynamic_cast<TInstanceData*>(iInstance)->GetDatabases());
}

// A password as the configuration stores it.
QString StoredPassword(const QString& iPassword)
{
    Ref<TConfigStringList> values = MakeRef<TConfigStringList>();
    values->WritePassword(u"Password"_s, iPassword);
    return values->ReadString(u"Password"_s, {});
}

// A station whose configuration part "database" is iIni.
startuptest::TStartupOptions Station(const QString& iIni)
{
    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.ConfigFiles[u"database.ini"_s] = iIni.toUtf8();
    return options;
}

// A loopback TCP socket bound to a port of its own. Until Listen, a connection to it is refused;
// after, the system accepts connections that nobody ever answers.
class TSilentServer {
public:
    TSilentServer()
    {
        fSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fSocket >= 0 && ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
            && ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            fPort = ntohs(address.sin_port);
    }
    ~TSilentServer() { Close(); }
    int Port() const { return fPort; }
    bool Listen() { return ::listen(fSocket, 8) == 0; }
    // Takes the next connection; false when none came within iLimit.
    bool Accept(std::chrono::milliseconds iLimit)
    {
        pollfd wait {fSocket, POLLIN, 0};
        if (::poll(&wait, 1, int(iLimit.count())) != 1)
            return false;
        fPeer = ::accept(fSocket, nullptr, nullptr);
        return fPeer >= 0;
    }
    // The accepted connection is still open from the other side (it may have sent something).
    bool PeerStillThere()
    {
        char buffer[512];
        for (;;) {
            const ssize_t n = ::recv(fPeer, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n > 0)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    void Close()
    {
        if (fPeer >= 0)
            ::close(fPeer);
        if (fSocket >= 0)
            ::close(fSocket);
        fPeer = fSocket = -1;
    }

private:
    int fSocket = -1;
    int fPeer = -1;
    int fPort = 0;
};

// ---------------------------------------------------------------------------------------------
// Start-up connects and lookups that never wait for a server

TEST(DBDatabaseList, StartUpConnectsWhatItCanAndLookupsNeverWaitForAServerThatDoesNotAnswer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(u"library.qvdb"_s);
    const QString libraryID = CreateLibraryWithStorage(TSQLSystem::SQLite, SQLiteConnectionString(file));
    const QString offFile = dir.filePath(u"off.qvdb"_s);
    CreateLibraryWithStorage(TSQLSystem::SQLite, SQLiteConnectionString(offFile));
    TSilentServer silent;
    ASSERT_NE(silent.Port(), 0);

    // The library; a server that refuses at start-up (with a long connect time-out, so a connect
    // that reaches it later waits as long as the test wants); a library switched off.
    const QString ini = u"[Database0]\nType=DBLocalSQL\nFilename=%1\nDatabaseID=%2\nCustomCaption=Library\n"
                        "[Database1]\nType=DBNetworkSQL\nServerType=PG\nHost=127.0.0.1\nPort=%3\nDatabase=music\n"
                        "User=sendalon\nDatabaseID=far\nCustomCaption=Far away\nExtraConnectionOptions=ConnectTimeout=120\n"
                        "[Database2]\nType=DBLocalSQL\nFilename=%4\nDatabaseID=off\nEnabled=off\n"_s
                            .arg(file, libraryID, QString::number(silent.Port()), offFile);
    startuptest::TStartupInstance run(Station(ini));
    IDatabaseList* databases = DatabasesOf(run.get());
    ASSERT_TRUE(databases);
    ASSERT_EQ(databases->GetCount(), 3);
    Ref<IDatabase> library = databases->GetDatabase(0);
    Ref<IDatabase> far = databases->GetDatabase(1);
    Ref<IDatabase> off = databases->GetDatabase(2);

    // Connected on the start-up thread.
    EXPECT_EQ(library->GetState(), dsConnected);
    EXPECT_TRUE(library->GetActive());
    // Refused: logged once by the list, switched on, its thread retrying.
    EXPECT_EQ(CountLines(run.get(), u"Error connecting to database Far away: "_s), 1);
    EXPECT_TRUE(far->GetActive());
    EXPECT_EQ(far->GetState(), dsConnecting);
    EXPECT_TRUE(far->GetErrorMessage().contains(QString::number(silent.Port()))
                || far->GetErrorMessage().contains(u"refused"_s, Qt::CaseInsensitive))
        << far->GetErrorMessage().toStdString();
    // Disabled: skipped, never connected, nothing logged for it.
    EXPECT_EQ(off->GetState(), dsDisconnected);
    EXPECT_EQ(CountLines(run.get(), u"Error connecting to database Database"_s), 0);

    // The server now takes connections and never answers: the next attempt of the thread hangs.
    ASSERT_TRUE(silent.Listen());
    dynamic_cast<TBaseDatabase&>(*far).SetRetryInterval(10);
    ASSERT_TRUE(silent.Accept(std::chrono::seconds(60))) << "the connect thread did not try again";
    const int errorsBefore = CountLines(run.get(), u"Error connecting to Far away"_s);

    // Meanwhile everything answers: the list's lookups, the waiting database's state and
    // caption, and the other library's items.
    EXPECT_EQ(databases->FindByUniqueIDCached(u"SendalonDB:far"_s, false, nullptr).get(), far.get());
    EXPECT_EQ(databases->FindByUniqueID(u"SendalonDB:"_s + libraryID).get(), library.get());
    EXPECT_EQ(far->GetState(), dsConnecting);
    EXPECT_EQ(far->GetCaption(), u"Far away"_s);
    Ref<IPlaylistItem> item = CreateFileItem(run.get(), u"/srv/music/a.wav"_s);
    item->SetTitle(u"Still here"_s);
    const QString id = dynamic_cast<IItemDatabase&>(*library).AddPlaylistItem(item.get(), {});
    EXPECT_EQ(library->LookupByInternalID(id)->GetTitle(), u"Still here"_s);
    // ...and all of it while that connect was still waiting: it has neither failed nor ended.
    EXPECT_EQ(CountLines(run.get(), u"Error connecting to Far away"_s), errorsBefore);
    EXPECT_EQ(far->GetState(), dsConnecting);
    EXPECT_TRUE(silent.PeerStillThere());

    // The server goes away: the waiting attempt ends as a failed one, and the thread goes on.
    silent.Close();
    EXPECT_TRUE(WaitFor([&] { return CountLines(run.get(), u"Error connecting to Far away"_s) > errorsBefore; }));
    EXPECT_EQ(far->GetState(), dsConnecting);
}

// Two servers that accept and never answer, each with a connect time-out far beyond the list's
// overall limit: start-up connects to both at once (each has its connection before start-up is
// over; one after the other, the second would wait for the first's time-out) and goes on at the
// limit while both still wait, leaving them to their connect threads.
TEST(DBDatabaseList, StartUpConnectsSideBySideWithinOneLimit)
{
    TSilentServer first, second;
    ASSERT_NE(first.Port(), 0);
    ASSERT_NE(second.Port(), 0);
    ASSERT_TRUE(first.Listen());
    ASSERT_TRUE(second.Listen());
    QString ini;
    int n = 0;
    for (const auto& [server, caption] : {std::pair{&first, u"First"_s}, std::pair{&second, u"Second"_s}}) {
        ini += u"[Database%1]\nType=DBNetworkSQL\nServerType=PG\nHost=127.0.0.1\nPort=%2\nDatabase=music\nUser=sendalon\n"
               "DatabaseID=%3\nCustomCaption=%3\nExtraConnectionOptions=ConnectTimeout=600\n"_s.arg(n++).arg(server->Port()).arg(caption);
    }

    // The connections as they arrive, each noted with whether start-up was still going on.
    std::atomic<bool> started {false};
    std::atomic<int> acceptedDuringStartUp {0}, accepted {0};
    std::thread watch([&] {
        for (TSilentServer* server : {&first, &second})
            if (server->Accept(std::chrono::seconds(120))) {
                ++accepted;
                if (!started.load())
                    ++acceptedDuringStartUp;
            }
    });
    const auto begin = std::chrono::steady_clock::now();
    std::optional<startuptest::TStartupInstance> run;
    run.emplace(Station(ini));
    started = true;
    const auto took = std::chrono::steady_clock::now() - begin;
    watch.join();

    EXPECT_EQ(accepted.load(), 2);
    EXPECT_EQ(acceptedDuringStartUp.load(), 2);
    // Start-up did not wait for either connect to end: both are still waiting for an answer.
    EXPECT_TRUE(first.PeerStillThere());
    EXPECT_TRUE(second.PeerStillThere());
    EXPECT_GE(took, kConnectAllLimit - std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::seconds(300));
    IDatabaseList* databases = DatabasesOf(run->get());
    ASSERT_TRUE(databases);
    ASSERT_EQ(databases->GetCount(), 2);
    for (int i = 0; i < 2; ++i) {
        Ref<IDatabase> database = databases->GetDatabase(i);
        EXPECT_TRUE(database->GetActive()) << i;
        EXPECT_EQ(database->GetState(), dsConnecting) << i;
        EXPECT_EQ(CountLines(run->get(), u"Error connecting to database %1: no answer at start-up"_s.arg(database->GetCaption())), 1)
            << i;
    }
    // The servers go away: the waiting connects end, and the instance with them.
    first.Close();
    second.Close();
    run.reset();
}

TEST(DBDatabaseList, DuplicateIDsAreReportedAndLookupsTakeTheFirst)
{
    // Switched off, so nothing connects; the IDs are what counts.
    QString ini;
    const QString ids[] = {u"alpha"_s, u"Alpha"_s, u"alpha"_s, u"beta"_s};
    for (int i = 0; i < 4; ++i)
        ini += u"[Database%1]\nType=DBLocalSQL\nFilename=/nowhere/%1.qvdb\nDatabaseID=%2\nEnabled=off\n"_s.arg(i).arg(ids[i]);
    startuptest::TStartupInstance run(Station(ini));
    IDatabaseList* databases = DatabasesOf(run.get());
    ASSERT_TRUE(databases);
    ASSERT_EQ(databases->GetCount(), 4);
    Ref<IDatabase> d[4];
    for (int i = 0; i < 4; ++i)
        d[i] = databases->GetDatabase(i);

    // IDs that differ only in letter case count as the same: one entry per extra copy, each time
    // the list changes. Start-up may change it more than once (a change can still arrive on the
    // dispatcher after it returned), so every round must name each extra copy exactly once.
    const QString warning = u"There are two or more databases with the same database ID (%1) registered in the "
                            "configuration. This will lead to unexpected behaviour."_s;
    const std::vector<QString> lines = LogLines(run.get());
    const auto rounds = std::count(lines.begin(), lines.end(), warning.arg(u"SendalonDB:Alpha"_s));
    EXPECT_GE(rounds, 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning.arg(u"SendalonDB:alpha"_s)), rounds);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning.arg(u"SendalonDB:beta"_s)), 0);

    // The exact lookup tells letter cases apart.
    EXPECT_EQ(databases->FindByUniqueID(u"SendalonDB:alpha"_s).get(), d[0].get());
    EXPECT_EQ(databases->FindByUniqueID(u"SendalonDB:Alpha"_s).get(), d[1].get());
    EXPECT_FALSE(databases->FindByUniqueID(u"SendalonDB:ALPHA"_s));

    struct TCase {
        QString ID;
        IDatabase* Except;
        IDatabase* Expected;
    };
    const TCase cases[] = {
        {u""_s, nullptr, d[0].get()},                   // no ID: the first database
        {u""_s, d[0].get(), d[1].get()},                // ... other than the one excepted
        {u"SendalonDB:alpha"_s, nullptr, d[0].get()},   // duplicates: the first
        {u"SendalonDB:alpha"_s, d[0].get(), d[2].get()},  // ... unless excepted
        {u"SendalonDB:Alpha"_s, nullptr, d[1].get()},   // case-sensitive
        {u"SendalonDB:beta"_s, nullptr, d[3].get()},
        {u"SendalonDB:beta"_s, d[3].get(), nullptr},    // the only match excepted
        {u"SendalonDB:gamma"_s, nullptr, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ID.toStdString());
        EXPECT_EQ(databases->FindByUniqueIDCached(c.ID, false, c.Except).get(), c.Expected);
        EXPECT_EQ(databases->FindByUniqueIDCached(c.ID, true, c.Except).get(), c.Expected);
    }
    // The cached lookup while another thread holds the list's lock.
    {
        std::atomic<bool> held {false}, release {false};
        std::thread holder([&] {
            TUpdateScope hold(*dynamic_cast<TDatabaseList*>(databases));
            held = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        ASSERT_TRUE(WaitFor([&] { return held.load(); }));
        EXPECT_EQ(databases->FindByUniqueIDCached(u"SendalonDB:beta"_s, false, nullptr).get(), d[3].get());
        EXPECT_EQ(databases->FindByUniqueIDCached({}, false, d[0].get()).get(), d[1].get());
        release = true;
        holder.join();
    }

    // A disabled database refuses a synchronous connect, keeps the reason and stays off (the list
    // has switched it on with the others, which does nothing while it is disabled).
    EXPECT_TRUE(d[3]->GetActive());
    d[3]->SetActive(false);
    try {
        d[3]->SetActiveSync();
        ADD_FAILURE() << "a disabled database connected";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Cannot connect to database because connection is disabled."_s);
    }
    EXPECT_EQ(d[3]->GetErrorMessage(), u"Cannot connect to database because connection is disabled."_s);
    EXPECT_EQ(d[3]->GetState(), dsDisconnected);
    EXPECT_FALSE(d[3]->GetActive());

    // A list of one: excepting it leaves nothing.
    startuptest::TStartupInstance single(
        Station(u"[Database0]\nType=DBLocalSQL\nFilename=/nowhere/x.qvdb\nDatabaseID=x\nEnabled=off\n"_s));
    IDatabaseList* one = DatabasesOf(single.get());
    ASSERT_EQ(one->GetCount(), 1);
    EXPECT_EQ(one->FindByUniqueIDCached({}, true, nullptr).get(), one->GetDatabase(0).get());
    EXPECT_FALSE(one->FindByUniqueIDCached({}, true, one->GetDatabase(0).get()));
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST(DBConnectionSettings, WhatASectionSaysAndWhatTheConnectionMakesOfIt)
{
    startuptest::TStartupInstance run(Station(
        u"[Database0]\nType=DBLocalSQL\n"
        "[Database1]\nType=DBLocalSQL\nFilename=$DATAFOLDER\\music\\library.qvdb\nDatabaseID=lib\n"
        "StorageLocation12=/mnt/music\nStorageLocationX=/mnt/other\nBackupStorageLocation3=/mnt/backup\n"
        "DisableInternalLogging=off\nUseExternalIDs=on\nAuthMethod=Token\nAuthToken=abc\nStation=4\n"
        "[Database2]\nType=SendalonDBLite\nFilename=$DATAFOLDER/music/UPPER.QVDB\nSynchronous=NORMAL\n"
        "[Database3]\nType=DBLocalSQL\nFilename=$DATAFOLDER/music/old.db\n"
        "[Database4]\nType=DBLocalSQL\nFilename=$DATAFOLDER/music/missing.qvdb\n"
        "[Database5]\nType=DBNetworkSQL\nServerType=PG\nHost=db.example\nPort= 5433 \nDatabase=music\nUser=u\n"
        "[Database6]\nType=SendalonDBProMySQL\nServerType=MySQL\nHost=h\nDatabase=d;x\nUser=u\n"
        "ExtraConnectionOptions=ConnectTimeout=3\n"
        "[Database7]\nType=DBPro\nServerType=MSSQL\nHost=srv\\inst\nPort=1433\nDatabase=music\n"_s));
    const QString root = run.Root();
    ASSERT_TRUE(QDir().mkpath(root + u"music"_s));
    for (const QString& name : {u"library.qvdb"_s, u"UPPER.QVDB"_s, u"old.db"_s})
        ASSERT_TRUE(WriteBytes(root + u"music/"_s + name, {}));
    IDatabaseList* databases = DatabasesOf(run.get());
    ASSERT_EQ(databases->GetCount(), 8);
    const auto connection = [&](int i) { return dynamic_cast<TSQLDBConnection*>(databases->GetDatabase(i).get()); };
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(connection(i)) << i;

    // A new connection: its defaults.
    TSQLDBConnection& fresh = *connection(0);
    EXPECT_EQ(fresh.GetUniqueID(), u"SendalonDB:"_s);
    EXPECT_EQ(fresh.GetDefaultStation(), u"1"_s);
    EXPECT_EQ(fresh.GetPlaylistCacheHours(), 24);
    EXPECT_EQ(fresh.GetPlaylistCacheInterval(), 5);
    EXPECT_EQ(fresh.GetAuthMethod(), amCredentials);
    const TDBOptions defaults = fresh.GetOptions();
    for (int bit = 0; bit < EnumValueCount<TDBOption>; ++bit)
        EXPECT_EQ(defaults.Contains(TDBOption(bit)), bit == 3 || bit == 4 || bit == 5 || bit == 8 || bit == 11 || bit == 15)
            << bit;
    EXPECT_EQ(fresh.GetCapabilities(), dcUpdateItem | dcReverseLookup);
    // Not connected: the master playlist and 64 categories, an hour each.
    Ref<IStrings> sub = fresh.GetSubPlaylists();
    ASSERT_EQ(sub->GetCount(), 65);
    EXPECT_EQ(sub->GetItem(0), u"Master Playlist"_s);
    EXPECT_EQ(sub->GetItem(1), u"Category 1"_s);
    EXPECT_EQ(sub->GetItem(64), u"Category 64"_s);
    for (int i = 0; i < 65; ++i)
        EXPECT_EQ(sub->GetData(i), 3600u) << i;
    EXPECT_THROW(fresh.SearchItems(u"x"_s), Exception);
    EXPECT_THROW(fresh.LookupByFilename(u"/x.wav"_s), Exception);

    // A configured one: folders of this computer by storage number only, options by key, the
    // token login, the file below the data folder, and the same written back.
    TSQLDBConnection& lib = *connection(1);
    EXPECT_EQ(lib.GetUniqueID(), u"SendalonDB:lib"_s);
    EXPECT_EQ(lib.GetOverrideLocations()->GetCount(), 1);
    EXPECT_EQ(lib.GetOverrideLocations()->GetValue(u"12"_s), u"/mnt/music"_s);
    EXPECT_EQ(lib.GetBackupLocations()->GetValue(u"3"_s), u"/mnt/backup"_s);
    EXPECT_FALSE(lib.GetOptions().Contains(dboDisableInternalLogging));
    EXPECT_TRUE(lib.GetOptions().Contains(dboUseExternalIDs));
    EXPECT_EQ(lib.GetDefaultAuthData().Method, amToken);
    EXPECT_EQ(lib.GetDefaultAuthData().Token, u"abc"_s);
    EXPECT_EQ(lib.GetDefaultStation(), u"4"_s);
    auto& local = dynamic_cast<TLocalSQLDBConnection&>(lib);
    EXPECT_EQ(local.GetFilename(), root + u"music/library.qvdb"_s);
    Ref<IConfigValues> written = lib.GetConfig();
    EXPECT_EQ(written->ReadString(u"Filename"_s, {}), u"$DATAFOLDER\\music/library.qvdb"_s);
    EXPECT_EQ(written->ReadString(u"StorageLocation12"_s, {}), u"/mnt/music"_s);
    EXPECT_EQ(written->ReadString(u"AuthMethod"_s, {}), u"Token"_s);

    // Connection strings, and the files a local connection refuses.
    struct TCase {
        int Index;
        QString Expected;  // empty: refused with Error
        QString Error;
    };
    const TCase cases[] = {
        {1, u"DriverID=SQLite;Database=%1music/library.qvdb;JournalMode=WAL"_s.arg(root), {}},
        // The other separator after the marker, an upper-case extension, the synchronous mode.
        {2, u"DriverID=SQLite;Database=%1music/UPPER.QVDB;JournalMode=WAL;Synchronous=NORMAL"_s.arg(root), {}},
        {3, {}, u"This does not seem to be a Unicode database file. Please perform a Unicode conversion from the "
                "database connection properties dialog."_s},
        {4, {}, u"File not found."_s},
        // The port trimmed, right after the server.
        {5, u"DriverID=PG;Server=db.example;Port=5433;Database=music;User=u;Password="_s, {}},
        {6, u"DriverID=MySQL;Server=h;Database={d;x};User=u;Password=;ConnectTimeout=3"_s, {}},
        {7, u"DriverID=MSSQL;Server=srv\\inst;Port=1433;Database=music"_s, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Index);
        if (c.Error.isEmpty()) {
            EXPECT_EQ(connection(c.Index)->BuildConnectionString(), c.Expected);
            continue;
        }
        try {
            connection(c.Index)->BuildConnectionString();
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Error);
        }
    }
    EXPECT_EQ(connection(7)->GetSQLServerType(), stMSSQL);
    EXPECT_EQ(connection(7)->GetID(), u"DBNetworkSQL"_s);
    EXPECT_EQ(connection(2)->GetID(), u"DBLocalSQL"_s);
}

// ---------------------------------------------------------------------------------------------
// A library reached through its connection

class DBLibraryConnectionTest : public TLibraryOnSystemTest {
protected:
    void TearDown() override
    {
        if (fUser.isEmpty())
            return;
        // The library goes first, with every right and object in it; then the login.
        try {
            Ref<ISQLConnection> admin = fServer->OpenAdmin();
            fServer.reset();
            admin->ExecuteDirect(GetParam() == TSQLSystem::PostgreSQL ? u"DROP ROLE %1"_s.arg(fUser)
                                                                      : u"DROP USER '%1'@'%'"_s.arg(fUser));
        } catch (const Exception& e) {
            ADD_FAILURE() << "dropping the login: " << e.Message().toStdString();
        }
    }

    QString fUser;
};

TEST_P(DBLibraryConnectionTest, APasswordOfQuotesSemicolonsAndLettersLogsInAndTheLibraryAnswers)
{
    const TSQLConnectionString parts(fConnectionString);
    QString ini;
    if (GetParam() == TSQLSystem::SQLite) {
        ini = u"[Database0]\nType=DBLocalSQL\nFilename=%1\n"_s.arg(parts.Value(u"Database"_s));
    } else {
        // A login of its own whose password has a quote, semicolons, blanks and letters beyond
        // ASCII; stored as the program stores passwords.
        fUser = u"sendalon_pw%1"_s.arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const QString password = u"Ä\"ö;ß pass\"wörd; ½"_s;
        Ref<ISQLConnection> admin = fServer->OpenAdmin();
        if (GetParam() == TSQLSystem::PostgreSQL) {
            Ref<ISQLResultSet> may = admin->PrepareStatement(u"SELECT rolcreaterole OR rolsuper FROM pg_roles "
                                                             "WHERE rolname = current_user"_s)
                                         ->ExecuteQueryPrepared();
            if (!may->First() || !may->GetBoolean(1)) {
                // Servers started before the test login could create logins (scripts/services).
                fUser.clear();
                GTEST_SKIP() << "the PostgreSQL test login may not create logins";
            }
            admin->ExecuteDirect(u"CREATE ROLE %1 LOGIN PASSWORD '%2'"_s.arg(fUser, password));
            Ref<ISQLConnection> owner = CreateSQLConnection(fConnectionString);
            for (const QString& what : {u"ALL TABLES IN SCHEMA public"_s, u"ALL SEQUENCES IN SCHEMA public"_s,
                                        u"SCHEMA public"_s})
                owner->ExecuteDirect(u"GRANT ALL ON %1 TO %2"_s.arg(what, fUser));
        } else {
            admin->ExecuteDirect(u"CREATE USER '%1'@'%' IDENTIFIED BY '%2'"_s.arg(fUser, password));
            // The test server's login may not grant; its rights on the privilege tables do.
            QStringList columns {u"Host"_s, u"Db"_s, u"User"_s};
            QStringList values {u"'%'"_s, u"'%1'"_s.arg(parts.Value(u"Database"_s)), u"'%1'"_s.arg(fUser)};
            for (const char* right : {"Select", "Insert", "Update", "Delete", "Create", "Drop", "Index", "Alter",
                                      "Create_tmp_table", "Lock_tables", "Create_view", "Show_view", "Create_routine",
                                      "Alter_routine", "Execute", "Trigger", "References"}) {
                columns << QString::fromLatin1(right) + u"_priv"_s;
                values << u"'Y'"_s;
            }
            admin->ExecuteDirect(u"INSERT INTO mysql.db (%1) VALUES (%2)"_s.arg(columns.join(u','), values.join(u',')));
            admin->ExecuteDirect(u"FLUSH PRIVILEGES"_s);
        }
        ini = u"[Database0]\nType=DBNetworkSQL\nServerType=%1\nHost=%2\nPort=%3\nDatabase=%4\nUser=%5\nPassword=%6\n"_s
                  .arg(GetParam() == TSQLSystem::PostgreSQL ? u"PG"_s : u"MySQL"_s, parts.Value(u"Server"_s),
                       parts.Value(u"Port"_s), parts.Value(u"Database"_s), fUser, StoredPassword(password));
    }
    ini += u"DatabaseID=%1\n"_s.arg(fDatabaseID);
    startuptest::TStartupInstance run(Station(ini));
    IDatabaseList* databases = DatabasesOf(run.get());
    ASSERT_EQ(databases->GetCount(), 1);
    Ref<IDatabase> database = databases->GetDatabase(0);
    ASSERT_EQ(database->GetState(), dsConnected) << database->GetErrorMessage().toStdString();
    auto& connection = dynamic_cast<TBaseDBConnection&>(*database);

    // A title beyond the basic plane is stored and read back unchanged.
    const QString title = u"Sunrise 🌅 Café ☕ 𝄞"_s;
    Ref<IPlaylistItem> item = CreateFileItem(run.get(), u"/srv/music/sunrise.wav"_s);
    item->SetTitle(title);
    item->SetArtist(u"Morning Crew"_s);
    item->SetDuration(120);
    const QString id = connection.AddPlaylistItem(item.get(), {});
    Ref<IPlaylistItem> read = database->LookupByInternalID(id);
    EXPECT_EQ(read->GetTitle(), title);
    EXPECT_EQ(read->GetDatabase(), database->GetUniqueID());
    EXPECT_EQ(database->CreatePlaylistItem(id)->GetTitle(), title);

    // The search of the library.
    Ref<IPlaylist> found = database->SearchItems(u"Sunrise"_s);
    ASSERT_EQ(found->GetCount(), 1);
    EXPECT_EQ(found->GetItem(0)->GetDatabaseID(), id);

    // Saving an item of this library updates it; one of another library is added each time.
    read->SetTitle(title + u" (edit)"_s);
    database->SavePlaylistItem(read.get());
    EXPECT_EQ(database->LookupByInternalID(id)->GetTitle(), title + u" (edit)"_s);
    Ref<IPlaylistItem> stranger = CreateFileItem(run.get(), u"/srv/music/stranger.wav"_s);
    stranger->SetTitle(u"Stranger"_s);
    stranger->SetDatabase(u"SendalonDB:elsewhere"_s);
    database->SavePlaylistItem(stranger.get());
    database->SavePlaylistItem(stranger.get());
    EXPECT_EQ(database->SearchItems(u"Stranger"_s)->GetCount(), 2);

    // Connected: the library's own sub-playlists instead of the 65 defaults.
    EXPECT_NE(database->GetSubPlaylists()->GetCount(), 65);
    EXPECT_TRUE(database->GetSubPlaylists()->GetCount() >= 1);
}

// The hour-playlist shortcuts ask for the hour of the station's clock and the one after it,
// across midnight.
TEST_P(DBLibraryConnectionTest, TheCurrentAndTheNextHourComeFromTheStationsClock)
{
    startuptest::TStartupInstance run(Station(QString::fromUtf8(LibraryDatabaseIni(GetParam(), fConnectionString, fDatabaseID))));
    Ref<IDatabase> database = DatabasesOf(run.get())->GetDatabase(0);
    ASSERT_EQ(database->GetState(), dsConnected) << database->GetErrorMessage().toStdString();
    Ref<TDBAccess> access = dynamic_cast<TBaseDBConnection&>(*database).GetCurrentAccess();
    const auto store = [&](const QDateTime& iSlot, const QString& iTitle) {
        Ref<IPlaylist> hour = FactoryOf(run.get())->CreatePlaylist();
        Ref<IPlaylistItem> item = CreateFileItem(run.get(), u"/srv/music/x.wav"_s);
        item->SetTitle(iTitle);
        item->SetDuration(60);
        hour->Add(item.get());
        access->SavePlaylist(u"1"_s, iSlot, 0, hour.get());
    };
    const QDate day(2026, 3, 9);
    store(QDateTime(day, QTime(23, 0)), u"Late"_s);
    store(QDateTime(day.addDays(1), QTime(0, 0)), u"After midnight"_s);
    const auto titleOf = [](const Ref<IPlaylist>& iHour) {
        return iHour && iHour->GetCount() == 1 ? iHour->GetItem(0)->GetTitle() : u"(%1 items)"_s.arg(iHour ? iHour->GetCount() : -1);
    };
    TStationClockOverride clock([at = QDateTimeToDateTime(QDateTime(day, QTime(23, 30)))] { return at; });
    EXPECT_EQ(titleOf(database->GetCurrentPlaylist(0)), u"Late"_s);
    EXPECT_EQ(titleOf(database->GetNextPlaylist(0)), u"After midnight"_s);
    EXPECT_EQ(titleOf(database->GetPlaylist(QDateTime(day, QTime(23, 59)), 0)), u"Late"_s);
}

INSTANTIATE_TEST_SUITE_P(Systems, DBLibraryConnectionTest, kLiveDBSystems, DBTestParamName);

// The local file's journal is the write-ahead log, whatever mode the file had before.
TEST(DBLocalConnection, TheLibraryFileIsOpenedWithTheWriteAheadLog)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(u"journal.qvdb"_s);
    const QString id = CreateLibraryWithStorage(TSQLSystem::SQLite, SQLiteConnectionString(file));
    const auto mode = [&] {
        Ref<ISQLResultSet> rows
            = CreateSQLConnection(SQLiteConnectionString(file))->PrepareStatement(u"PRAGMA journal_mode"_s)->ExecuteQueryPrepared();
        return rows->First() ? rows->GetString(1).toLower() : QString();
    };
    CreateSQLConnection(SQLiteConnectionString(file))->PrepareStatement(u"PRAGMA journal_mode=DELETE"_s)->ExecuteQueryPrepared();
    ASSERT_EQ(mode(), u"delete"_s);
    startuptest::TStartupInstance run(Station(u"[Database0]\nType=DBLocalSQL\nFilename=%1\nDatabaseID=%2\n"_s.arg(file, id)));
    ASSERT_EQ(DatabasesOf(run.get())->GetDatabase(0)->GetState(), dsConnected);
    EXPECT_EQ(mode(), u"wal"_s);
}

}  // namespace databaselisttest
