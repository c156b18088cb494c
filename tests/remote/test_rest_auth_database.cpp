// The REST remote's user store kept in a music database (SQLite file, PostgreSQL, MariaDB) of the
// program's start-up instance: the database object opens the connection, the users written there
// through the administration sign in to the running remote (a password changed there counts at the
// next request, although the remote keeps its connections), the local store's users do not, and a
// database that is switched off answers every request with the reason.
#include "../db/db_backend_support.h"
#include "../app/startup_instance.h"

#include "app/auth/user_admin.h"
#include "app/auth/user_store.h"
#include "app/factory/factory.h"
#include "app/instance/database_list.h"
#include "app/remote/remote_controller.h"
#include "db/backend/db_auth.h"
#include "db/permissions/db_permissions.h"
#include "dbclient/access/db_connection.h"
#include "remote/rest/rest_remote.h"
#include "sql/core/sql_base.h"
#include "../net_test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace DBTypes;

namespace {

struct TReply {
    int Status = 0;
    QByteArray Body;
};

class RESTAuthDatabaseTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        std::unique_ptr<TTestDatabase> server;
        SENDALON_REQUIRE_TEST_DATABASE(server, GetParam());
        fLibrary = std::make_unique<TMusicDatabase>(std::move(server));
        Ref<ISQLResultSet> row = fLibrary->Open()
                                     ->PrepareStatement(u"SELECT value FROM config WHERE name='dbid'"_s)
                                     ->ExecuteQueryPrepared();
        ASSERT_TRUE(row->Next());
        fDatabaseID = row->GetString(1);
        ASSERT_FALSE(fDatabaseID.isEmpty());

        ASSERT_TRUE(QDir().mkpath(fDir.filePath(u"www"_s)));
        QFile page(fDir.filePath(u"www/index.html"_s));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<p>home</p>");
    }

    QByteArray DatabaseIni() const
    {
        return LibraryDatabaseIni(GetParam(), fLibrary->Database().ConnectionString(), fDatabaseID);
    }
    // A station as the program starts it, with that configuration part.
    startuptest::TStartupOptions Station() const
    {
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"database.ini"_s] = DatabaseIni();
        return options;
    }

    // A user with the file server's permission, written through the administration.
    static void AddFileUser(TSimpleAuthManager& iStore, const QString& iName, const QString& iPassword)
    {
        TSimpleAuthAdmin admin(iStore);
        TSimpleAuthUser user = admin.NewUser();
        user.Name = iName;
        user.Password = user.RepeatPassword = iPassword;
        user.Permissions->FromString(cFileServerPluginID);
        QString message;
        ASSERT_EQ(admin.SaveUser(user, {}, message), TSimpleAuthSaveResult::Saved) << message.toStdString();
    }

    static QStringList UserNames(ISQLConnection* iConnection)
    {
        Ref<ISQLResultSet> rows
            = iConnection->PrepareStatement(u"SELECT name FROM auth_users ORDER BY name"_s)->ExecuteQueryPrepared();
        QStringList names;
        while (rows->Next())
            names << rows->GetString(1);
        return names;
    }

    // carol, with the file server's permission, in the music database's store of the remote.
    void AddCarol(TInstanceData* iInstance)
    {
        TSimpleAuthManager store(TRESTRemote::GetAuthSQLConnection(iInstance, fDatabaseID), cRESTRemoteScope,
                                 MakeRef<TRESTPermissions>());
        AddFileUser(store, u"carol"_s, u"c-pass"_s);
    }

    // The remote, serving the files of www on a free loopback port and checking its users in
    // the music database; null when it did not start.
    Ref<TRESTRemote> StartRemote(TInstanceData* iInstance)
    {
        Ref<TRESTRemote> remote = Create<TRESTRemote>(iInstance);
        remote->SetPort(0);
        remote->SetListenAddress(u"127.0.0.1"_s);
        remote->SetFileServer(true, false, u"/files"_s, fDir.filePath(u"www"_s));
        remote->SetAuthDatabase(fDatabaseID);
        iInstance->GetRemoteController()->Add(remote.get());
        remote->SetActive(true);
        return remote->GetActive() ? remote : nullptr;
    }

    TReply Get(int iPort, const QString& iUser)
    {
        const TCurlReply reply = RunCurl({u"-u"_s, iUser, u"http://127.0.0.1:%1/files/index.html"_s.arg(iPort)});
        return {reply.Status, reply.Body};
    }

    QTemporaryDir fDir;
    std::unique_ptr<TMusicDatabase> fLibrary;
    QString fDatabaseID;
};

TEST_P(RESTAuthDatabaseTest, TheRemotesUsersLiveInTheChosenMusicDatabase)
{
    startuptest::TStartupInstance instance(Station());
    ASSERT_EQ(instance->GetDatabases()->GetCount(), 1);
    auto* database = dynamic_cast<TSQLDBConnection*>(instance->GetDatabases()->GetItem(0).get());
    ASSERT_NE(database, nullptr);
    ASSERT_EQ(database->GetState(), dsConnected) << database->GetErrorMessage().toStdString();

    // carol in the music database, alice in the local store of the configuration.
    AddCarol(instance.get());
    {
        TSimpleAuthManager local(TRESTRemote::GetAuthSQLConnection(instance.get(), QString()), cRESTRemoteScope,
                                 MakeRef<TRESTPermissions>());
        AddFileUser(local, u"alice"_s, u"a-pass"_s);
    }
    Ref<ISQLConnection> library = fLibrary->Open();
    EXPECT_EQ(UserNames(library.get()), QStringList {u"carol"_s});
    EXPECT_EQ(UserNames(instance->GetAuthDatabaseConnection().get()), QStringList {u"alice"_s});

    Ref<TRESTRemote> remote = StartRemote(instance.get());
    ASSERT_TRUE(remote);
    const int port = remote->BoundPort();

    struct Case {
        QString Login;
        int Status;
    };
    const Case musicStore[] = {{u"carol:c-pass"_s, 200}, {u"carol:wrong"_s, 401}, {u"alice:a-pass"_s, 401}};
    for (const Case& c : musicStore) {
        const TReply reply = Get(port, c.Login);
        EXPECT_EQ(reply.Status, c.Status) << c.Login.toStdString();
        if (c.Status == 200) {
            EXPECT_EQ(reply.Body, QByteArray("<p>home</p>"));
        }
    }

    // The remote keeps its connections to the database between requests, but no answers: a
    // password changed in the database counts from the next request.
    {
        const QString salt = TSimpleAuthManager::NewPasswordSalt();
        auto update = library->PrepareStatement(u"UPDATE auth_users SET pw_salt=:s, pw_hash=:h WHERE name=:n"_s);
        update->SetStringByName(u"s"_s, salt);
        update->SetStringByName(u"h"_s, TSimpleAuthManager::PasswordDigest(salt, u"c-new"_s));
        update->SetStringByName(u"n"_s, u"carol"_s);
        ASSERT_EQ(update->ExecuteUpdatePrepared(), 1);
    }
    EXPECT_EQ(Get(port, u"carol:c-pass"_s).Status, 401) << "the old password after the change";
    EXPECT_EQ(Get(port, u"carol:c-new"_s).Status, 200) << "the new password after the change";

    // Back to the local store: the same requests the other way round.
    remote->SetActive(false);
    remote->SetAuthDatabase(QString());
    remote->SetActive(true);
    ASSERT_TRUE(remote->GetActive());
    const Case localStore[] = {{u"carol:c-pass"_s, 401}, {u"alice:a-pass"_s, 200}};
    for (const Case& c : localStore)
        EXPECT_EQ(Get(remote->BoundPort(), c.Login).Status, c.Status) << c.Login.toStdString();

    // A music database that is switched off cannot check anyone, and says so.
    remote->SetActive(false);
    remote->SetAuthDatabase(fDatabaseID);
    remote->SetActive(true);
    database->SetActive(false);
    const TReply off = Get(remote->BoundPort(), u"carol:c-pass"_s);
    EXPECT_EQ(off.Status, 500);
    EXPECT_EQ(off.Body, QByteArray("Error creating authentication manager: Not connected"));
    remote->SetActive(false);
}

// Managing the remote's users in a music database takes a login of the database's own users at
// the administrator's level; the local store needs none.
TEST_P(RESTAuthDatabaseTest, ManagingTheUsersOfAMusicDatabaseStoreTakesItsAdministrator)
{
    startuptest::TStartupInstance instance(Station());
    auto* database = dynamic_cast<TSQLDBConnection*>(instance->GetDatabases()->GetItem(0).get());
    ASSERT_NE(database, nullptr);
    ASSERT_EQ(database->GetState(), dsConnected) << database->GetErrorMessage().toStdString();
    {
        // The database's own users, with their levels.
        TDBSimpleAuthManager databaseStore(fLibrary->Open());
        TSimpleAuthAdmin admin(databaseStore);
        for (const auto& [name, level] : {std::pair {u"boss"_s, dbulAdmin}, std::pair {u"dj"_s, dbulDJ}}) {
            TSimpleAuthUser user = admin.NewUser();
            user.Name = name;
            user.Password = user.RepeatPassword = u"pw"_s;
            QueryRef<IDBPermissions>(user.Permissions)->SetUserLevel(level);
            QString message;
            ASSERT_EQ(admin.SaveUser(user, {}, message), TSimpleAuthSaveResult::Saved) << message.toStdString();
        }
    }

    struct Case {
        QString User, Password, Error;
    };
    const Case cases[] = {
        {u"admin"_s, u"admin"_s, QString()},
        {u"boss"_s, u"pw"_s, QString()},
        {u"admin"_s, u"wrong"_s, u"Access denied"_s},
        {u"nobody"_s, u"pw"_s, u"Access denied"_s},
        {u"dj"_s, u"pw"_s,
         u"You must be %1 to perform this operation"_s.arg(TEnum<TDBUserLevel>::ToCaption(dbulAdmin))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.User.toStdString() + ":" + c.Password.toStdString());
        try {
            std::unique_ptr<TSimpleAuthManager> store
                = TRESTRemote::OpenUserAdministration(instance.get(), fDatabaseID, c.User, c.Password);
            EXPECT_TRUE(c.Error.isEmpty()) << "opened";
            ASSERT_TRUE(store);
            EXPECT_EQ(store->GetScope(), cRESTRemoteScope);
            // The store opened is the remote's: a user written there signs in to it.
            AddFileUser(*store, u"web-"_s + c.User, u"pw"_s);
            TSimpleAuthManager remoteStore(fLibrary->Open(), cRESTRemoteScope,
                                           MakeRef<TRESTPermissions>());
            TAuthInfo info;
            EXPECT_TRUE(remoteStore.AuthUserEx(u"web-"_s + c.User, u"pw"_s, info));
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Error);
        }
    }

    // The local store needs no login.
    std::unique_ptr<TSimpleAuthManager> local
        = TRESTRemote::OpenUserAdministration(instance.get(), QString(), QString(), QString());
    AddFileUser(*local, u"alice"_s, u"pw"_s);
    EXPECT_EQ(UserNames(instance->GetAuthDatabaseConnection().get()), QStringList {u"alice"_s});
}

// The server ends the remote's kept connections (an administrator's kill, a restart): the next
// request is checked on a new connection and answered as before, whichever way it signs in,
// and a wrong password is still refused.
TEST_P(RESTAuthDatabaseTest, AKeptConnectionTheServerEndedIsReplacedAtTheNextRequest)
{
    if (GetParam() == TSQLSystem::SQLite)
        GTEST_SKIP() << "a local file has no server to end a connection";
    startuptest::TStartupInstance instance(Station());
    auto* database = dynamic_cast<TSQLDBConnection*>(instance->GetDatabases()->GetItem(0).get());
    ASSERT_NE(database, nullptr);
    ASSERT_EQ(database->GetState(), dsConnected) << database->GetErrorMessage().toStdString();
    AddCarol(instance.get());
    Ref<TRESTRemote> remote = StartRemote(instance.get());
    ASSERT_TRUE(remote);
    const int port = remote->BoundPort();
    const TCurlReply grant = RunCurl({u"-d"_s, u"grant_type=password&username=carol&password=c-pass"_s,
                                      u"http://127.0.0.1:%1/auth/token"_s.arg(port)});
    ASSERT_EQ(grant.Status, 200) << grant.Body.toStdString();
    const QString token = QString::fromUtf8(grant.Body).section(u"\"access_token\""_s, 1).section(u'"', 1, 1);
    ASSERT_FALSE(token.isEmpty()) << grant.Body.toStdString();

    // Ends every other session of the test database from a connection of its own, and waits
    // until the server lists none of them any more.
    Ref<ISQLConnection> killer = fLibrary->Open();
    auto endOtherSessions = [&] {
        const bool pg = GetParam() == TSQLSystem::PostgreSQL;
        const QString others = pg ? u"SELECT pid FROM pg_stat_activity WHERE datname=current_database() AND pid<>pg_backend_pid()"_s
                                  : u"SELECT id FROM information_schema.processlist WHERE db=DATABASE() AND id<>CONNECTION_ID()"_s;
        int ended = 0;
        for (int round = 0; round < 100; ++round) {
            QList<std::int64_t> sessions;
            Ref<ISQLResultSet> rows = killer->PrepareStatement(others)->ExecuteQueryPrepared();
            while (rows->Next())
                sessions << rows->GetInt64(1);
            rows = nullptr;
            if (sessions.isEmpty())
                return ended;
            for (std::int64_t session : sessions) {
                try {
                    if (pg)
                        killer->PrepareStatement(u"SELECT pg_terminate_backend(%1)"_s.arg(session))->ExecuteQueryPrepared();
                    else
                        killer->ExecuteDirect(u"KILL CONNECTION %1"_s.arg(session));
                    ++ended;
                } catch (const ESQLError&) {
                    // Gone on its own meanwhile.
                }
            }
            QThread::msleep(50);
        }
        ADD_FAILURE() << "the server did not end the other sessions";
        return ended;
    };

    struct Case {
        const char* What;
        QStringList Login;  // curl's arguments for it
        int Status;
    };
    const Case cases[] = {
        {"basic", {u"-u"_s, u"carol:c-pass"_s}, 200},
        {"bearer token", {u"-H"_s, u"Authorization: Bearer "_s + token}, 200},
        {"wrong password", {u"-u"_s, u"carol:wrong"_s}, 401},
        {"unknown token", {u"-H"_s, u"Authorization: Bearer nosuchtoken"_s}, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Signed in once first, so the remote keeps a connection to be ended.
        ASSERT_EQ(Get(port, u"carol:c-pass"_s).Status, 200);
        ASSERT_GT(endOtherSessions(), 0);
        const TCurlReply reply = RunCurl(c.Login + QStringList{u"http://127.0.0.1:%1/files/index.html"_s.arg(port)});
        EXPECT_EQ(reply.Status, c.Status) << reply.Body.toStdString();
        if (c.Status == 200) {
            EXPECT_EQ(reply.Body, QByteArray("<p>home</p>"));
        }
        EXPECT_EQ(Get(port, u"carol:c-pass"_s).Status, 200) << "the request after it";
    }
    remote->SetActive(false);
}

INSTANTIATE_TEST_SUITE_P(Systems, RESTAuthDatabaseTest, kLiveDBSystems, DBTestParamName);

}  // namespace
