// The in-process backend on SQLite, PostgreSQL and MariaDB: login, the dispatcher (version
// check, route order, one transaction per request, error replies, permission refusals per user
// level) and the configuration, station, storage and sub-playlist routes.
#include "db_backend_support.h"
#include "app/auth/user_admin.h"
#include "classes/model/instance_data.h"
#include "classes/threads/message_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// An instance with a dispatcher of its own that keeps its system log.
class TLogOnlyInstance final : public TInterfacedObject, public IInstanceData, public ISystemLog {
public:
    // The dispatcher is a member, so the pointer handed out is valid only as long as this instance
    // lives.
    IMessageDispatcher* GetMessageDispatcher() override { return &fDispatcher; }
    ISystemLog* GetSystemLog() override { return this; }
    IConfiguration* GetConfig() override { return nullptr; }
    bool HasOption(TGlobalOption) override { return false; }
    // Each entry is the category's number, a space and the message, for example "3 text" for
    // category value 3. The object and the flag are dropped, so tests can compare whole entries as
    // plain strings.
    void Log(TLogCategory iCategory, const QString& iMessage, IPersistentObject*, bool) override
    {
        // The message is inserted last, so a percent sign inside it is not taken for a
        // placeholder.
        Entries << QStringLiteral("%1 %2").arg(int(iCategory)).arg(iMessage);
    }
    QStringList Entries;

private:
    TMessageDispatcher fDispatcher;
};

// Each test gets a database of the system named by the parameter and a backend logged in on it as
// the administrator. Get, Send and Fails go through that backend's dispatcher, while Execute and
// fMusic->Open() reach the tables directly, to prepare or inspect what the routes do not offer.
class DBBackendTest : public testing::TestWithParam<TSQLSystem> {
protected:
    // The order matters: the macro fills the database pointer, fMusic takes ownership of it, and
    // only then can a backend log in through fMusic.
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        fBackend = fMusic->Backend(TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s), fInstance.get());
    }
    QString Get(const QString& iPath, const QString& iStation = {}) { return Ask(fBackend.get(), u"GET"_s, iPath, nullptr, iStation); }
    QString Send(const QString& iMethod, const QString& iPath, const char* iUpload = nullptr, const QString& iStation = {})
    {
        return Ask(fBackend.get(), iMethod, iPath, iUpload, iStation);
    }
    // Gives the failure as text: the exception's class, then its message, with the numeric code in
    // front for EDBBackendException. A request that succeeds gives "no failure", so a missing
    // error shows up as a text mismatch.
    QString Fails(const QString& iMethod, const QString& iPath, const char* iUpload = nullptr, const QString& iStation = {})
    {
        return Failure([&] { Send(iMethod, iPath, iUpload, iStation); });
    }
    // Runs outside the dispatcher, so no route or permission check applies. Tests use it for rows
    // the routes refuse to write, such as adminpassword.
    void Execute(const QString& iSQL)
    {
        fMusic->Open()->ExecuteDirect(iSQL);
    }

    // Members are destroyed in reverse order, so the backend is released first, then the database,
    // then the instance whose raw pointer the backend was given. Keep this order when adding
    // members.
    Ref<TLogOnlyInstance> fInstance = MakeRef<TLogOnlyInstance>();
    std::unique_ptr<TMusicDatabase> fMusic;
    Ref<TSQLDBBackend> fBackend;
};

// --- login ---

TEST_P(DBBackendTest, LoginOfTheAdministratorAndOfStoredUsers)
{
    // A new test database has schema version 25. Version 24, set by a later test, logs in by other
    // rules.
    EXPECT_EQ(fBackend->GetSchemaVersion(), 25);
    EXPECT_EQ(fBackend->GetAuthInfo().UserName, u"admin"_s);
    EXPECT_EQ(fBackend->GetPermissions()->GetUserLevel(), dbulAdmin);
    // The login happens while the backend is created, so wrong credentials throw here and not at
    // the first request.
    EXPECT_EQ(Failure([&] { fMusic->Backend(TDBAuthData::NewCredentials(u"admin"_s, u"wrong"_s)); }), u"EAccessDenied Access denied"_s);

    fMusic->AddUser(u"dj"_s, dbulDJ);
    Ref<TSQLDBBackend> dj = fMusic->Backend(TDBAuthData::NewCredentials(u"dj"_s, u"pw"_s));
    EXPECT_EQ(dj->GetPermissions()->GetUserLevel(), dbulDJ);
    EXPECT_EQ(Failure([&] { fMusic->Backend(TDBAuthData::NewCredentials(u"dj"_s, u"nope"_s)); }), u"EAccessDenied Access denied"_s);
    // An unknown token fails with the same text as a wrong password, so the caller cannot tell the
    // two apart.
    EXPECT_EQ(Failure([&] { fMusic->Backend(TDBAuthData::NewToken(u"unknown"_s)); }), u"EAccessDenied Access denied"_s);

    // The administrator's password: changed, stored as a digest, never a token.
    Ref<ISQLConnection> db = fMusic->Open();
    TDBSimpleAuthManager store(db);
    // The administrator's name is reserved: it does not pass as the name of a stored user.
    EXPECT_FALSE(store.ValidateUsername(u"admin"_s));
    QString token, refresh;
    // The password is the right one at this point, so the refusal comes from the name alone.
    EXPECT_THROW(store.RequestToken(u"admin"_s, u"admin"_s, token, refresh), EAccessDenied);
    EXPECT_THROW(store.ChangeAdminPassword(u"wrong"_s, u"new secret"_s), EAccessDenied);
    // The old password is still accepted here, which also shows that the refused change just
    // before altered nothing.
    store.ChangeAdminPassword(u"admin"_s, u"new secret"_s);
    // The row is read straight from the table because the configuration route refuses this name.
    auto rows = db->PrepareStatement(u"SELECT value FROM config WHERE name='adminpassword'"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->First());
    // Exactly 40 upper-case hexadecimal digits are accepted, so the plain text "new secret" could
    // not match.
    EXPECT_TRUE(QRegularExpression(u"^[0-9A-F]{40}$"_s).match(rows->GetString(1)).hasMatch());
    EXPECT_EQ(Failure([&] { fMusic->Backend(); }), u"EAccessDenied Access denied"_s) << "the default no longer works";
    // The built-in administrator has user ID 0; it is not a row among the stored users.
    EXPECT_EQ(fMusic->Backend(TDBAuthData::NewCredentials(u"admin"_s, u"new secret"_s))->GetAuthInfo().UserID, 0);
}

// Users, groups and tokens administered on the music database's own store, on each system: the
// reserved administrator's name is refused, and logins follow every change.
TEST_P(DBBackendTest, UsersAdministeredOnTheDatabaseStoreLogIn)
{
    Ref<ISQLConnection> db = fMusic->Open();
    TDBSimpleAuthManager store(db);
    TSimpleAuthAdmin admin(store);
    // Logs in afresh on every call, so it sees what the store holds at that moment. It gives the
    // level's number, or the text of an access refusal; any other exception escapes and fails the
    // test.
    const auto level = [&](const TDBAuthData& iAuth) -> QString {
        try {
            return QString::number(int(fMusic->Backend(iAuth)->GetPermissions()->GetUserLevel()));
        } catch (const EAccessDenied& e) {
            return e.Message();
        }
    };
    // Builds the text form of a permission set, because a user's Permissions are filled below
    // through FromString. All library permissions are granted, so the level is what differs
    // between the sets.
    const auto permissionsOf = [](TDBUserLevel iLevel) {
        auto permissions = MakeRef<TDBPermissions>();
        permissions->SetUserLevel(iLevel);
        permissions->SetLibraryPermissions(TDBLibraryPermissions::All());
        return permissions->AsString();
    };

    TSimpleAuthUser user = admin.NewUser();
    user.Name = u"admin"_s;
    QString message;
    // A reserved name is reported through the return value and the message, not by an exception.
    EXPECT_EQ(admin.SaveUser(user, {}, message), TSimpleAuthSaveResult::Refused);
    EXPECT_EQ(message, u"The login name is invalid."_s);

    user.Name = u"dj"_s;
    user.Description = u"Évening DJ"_s;
    user.Password = user.RepeatPassword = u"pw"_s;
    user.Permissions->FromString(permissionsOf(dbulDJ));
    ASSERT_EQ(admin.SaveUser(user, {}, message), TSimpleAuthSaveResult::Saved) << message.toStdString();
    EXPECT_EQ(level(TDBAuthData::NewCredentials(u"dj"_s, u"pw"_s)), QString::number(int(dbulDJ)));
    const QString token = admin.AddToken(user.ID);
    // The token stands in for name and password and carries the level of the user it was made for.
    EXPECT_EQ(level(TDBAuthData::NewToken(token)), QString::number(int(dbulDJ)));
    const std::vector<TSimpleAuthToken> tokens = admin.LoadTokens(user.ID);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].Token, token);
    // The database server's clock wrote the time, in whatever zone the server keeps; it reads
    // back as a time within a zone's offset of ours.
    EXPECT_TRUE(tokens[0].Created.isValid());
    // The limit is 50400 seconds, 14 hours, the largest offset from UTC in use. The absolute value
    // covers servers ahead of UTC as well as behind it.
    EXPECT_LE(std::abs(tokens[0].Created.secsTo(QDateTime::currentDateTimeUtc())), 3600 * 14);
    // A token without an end date reads back as an invalid date and time.
    EXPECT_FALSE(tokens[0].Expires.isValid());

    TSimpleAuthUser edited = admin.LoadUser(user.ID);
    EXPECT_EQ(edited.Description, u"Évening DJ"_s);
    // No password is set on the loaded copy, yet the login as "night" with "pw" below works:
    // saving without entering one keeps the stored password.
    edited.Name = u"night"_s;
    edited.Permissions->FromString(permissionsOf(dbulAdmin));
    ASSERT_EQ(admin.SaveUser(edited, {}, message), TSimpleAuthSaveResult::Saved);
    // Renaming moves the login: the old name is refused although the password is unchanged.
    EXPECT_EQ(level(TDBAuthData::NewCredentials(u"dj"_s, u"pw"_s)), u"Access denied"_s);
    EXPECT_EQ(level(TDBAuthData::NewCredentials(u"night"_s, u"pw"_s)), QString::number(int(dbulAdmin)));

    TSimpleAuthGroup group = admin.NewGroup();
    group.Name = u"staff"_s;
    // A new group already lists the stored users as possible members. One user exists here, so
    // index 0 is that user; the built-in administrator is not in the list.
    group.Members.at(0).Member = true;
    ASSERT_EQ(admin.SaveGroup(group, {}), TSimpleAuthSaveResult::Saved);
    ASSERT_EQ(admin.LoadGroups().size(), 1u);
    EXPECT_TRUE(admin.LoadGroup(group.ID).Members.at(0).Member);

    edited = admin.LoadUser(user.ID);
    edited.HasScope = false;
    // Saving a user without scope takes the access away, and the callback answers yes to the
    // question this raises. Afterwards the password and the existing token are both refused and
    // the user's token list is empty.
    ASSERT_EQ(admin.SaveUser(edited, [](const QString&) { return true; }, message), TSimpleAuthSaveResult::Saved);
    EXPECT_EQ(level(TDBAuthData::NewCredentials(u"night"_s, u"pw"_s)), u"Access denied"_s);
    EXPECT_EQ(level(TDBAuthData::NewToken(token)), u"Access denied"_s);
    EXPECT_TRUE(admin.LoadTokens(user.ID).empty());

    admin.DeleteUser(user.ID);
    admin.DeleteGroup(group.ID);
    EXPECT_TRUE(admin.LoadUsers().empty());
    EXPECT_TRUE(admin.LoadGroups().empty());
    // The built-in administrator is no stored user and stays.
    EXPECT_EQ(level(TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s)), QString::number(int(dbulAdmin)));
}

// With schema version 24 no credentials are checked: a name that is stored nowhere comes in as
// "admin" with full rights. The version has to be changed before the backend is created, since the
// login takes place during creation.
TEST_P(DBBackendTest, ADatabaseBeforeUserTablesOpensWithoutLogin)
{
    Execute(u"UPDATE config SET value='24' WHERE name='schemaversion'"_s);
    Ref<TSQLDBBackend> old = fMusic->Backend(TDBAuthData::NewCredentials(u"nobody"_s, u"nothing"_s));
    EXPECT_EQ(old->GetSchemaVersion(), 24);
    EXPECT_EQ(old->GetAuthInfo().UserName, u"admin"_s);
    EXPECT_EQ(old->GetPermissions()->GetUserLevel(), dbulAdmin);
}

// --- the dispatcher ---

TEST_P(DBBackendTest, ErrorReplies)
{
    // The cases cover unknown paths, a method in lower case, known paths with a method they lack,
    // the administrator's password in either letter case, wrong or missing uploads, and bad
    // numbers. 99999999999 is all digits but exceeds the 32-bit maximum of 2147483647, so it fails
    // as a conversion and not as a missing station.
    struct {
        const char* Method;
        const char* Path;
        const char* Upload;
        const char* Failure;
    } cases[] = {
        {"GET", "/nothing", nullptr, "EDBBackendException 404 Not found | The requested resource was not found."},
        {"get", "/ping", nullptr, "EDBBackendException 404 Not found | The requested resource was not found."},
        {"PATCH", "/stations/1", nullptr, "EDBBackendException 404 Not found | The requested resource was not found."},
        {"DELETE", "/stations/1/config", nullptr, "EDBBackendException 404 Not found | The requested resource was not found."},
        {"PUT", "/storages/1/other", "{}", "EDBBackendException 404 Not found | The requested resource was not found."},
        {"GET", "/config/adminpassword", nullptr, "EAccessDenied Access denied"},
        {"GET", "/config/AdminPassword", nullptr, "EAccessDenied Access denied"},
        {"POST", "/config", "{\"adminpassword\": \"x\"}", "EAccessDenied Access denied"},
        {"POST", "/config", "{\"ADMINPASSWORD\": \"x\"}", "EAccessDenied Access denied"},
        {"POST", "/config", nullptr, "EInvalidRequest Missing upload document"},
        {"POST", "/config", "[]", "EInvalidRequest Invalid upload document type"},
        {"POST", "/config", "{\"a\": 5}", "EPersistentStorageError Interface not supported"},
        {"PUT", "/stations/1/config/x", "{}", "EInvalidRequest Invalid upload document type"},
        {"DELETE", "/stations/99", nullptr, "EDBBackendException 404 Station not found"},
        {"DELETE", "/stations/1", nullptr, "EDBBackendException 400 Cannot delete the last station"},
        {"GET", "/stations/99999999999/config", nullptr, "EConvertError '99999999999' is not a valid integer value"},
        {"GET", "/storages/5", nullptr, "EDBBackendException 404 Not found | The requested resource was not found."},
        {"DELETE", "/storages/abc", nullptr, "EConvertError 'abc' is not a valid integer value"},
        {"PUT", "/subplaylists", "{}", "EInvalidRequest Invalid upload document type"},
        {"PUT", "/subplaylists", "[]", "EPersistentStorageError Argument out of range"},
    };
    // All cases share one backend, so each failure must leave it usable for the next request.
    // Station 1 has to be the only station here, or its deletion would succeed.
    for (const auto& c : cases)
        EXPECT_EQ(Fails(QLatin1String(c.Method), QLatin1String(c.Path), c.Upload), QLatin1String(c.Failure))
            << c.Method << ' ' << c.Path;
    // 0 and 2 lie directly below and above the single supported version, 1.
    for (int version : {0, 2}) {
        // The path exists and answers under version 1, so the version is the sole cause of this
        // failure.
        EXPECT_EQ(Failure([&] { Ask(fBackend.get(), u"GET"_s, u"/ping"_s, nullptr, {}, version); }),
                  u"EDBBackendException 400 Invalid API Version | Invalid API Version %1, supported by this server: 1 to 1"_s.arg(version));
    }
}

// Every case is tried at every level, then a user limited to one station shows that the
// administrator level alone is not enough for a write.
TEST_P(DBBackendTest, PermissionRefusalsPerUserLevel)
{
    const TDBUserLevel levels[] = {dbulReadOnly, dbulStudio, dbulDJ, dbulVTDJ, dbulFolderManager, dbulManager, dbulAdmin};
    // Each user is named after the key of its level and has the password "pw"; the loop below logs
    // in with the same key.
    for (TDBUserLevel level : levels)
        fMusic->AddUser(TEnum<TDBUserLevel>::ToKey(level), level);
    // This user has the administrator level but is limited to station 2, which does not exist
    // until the test creates it further down.
    fMusic->AddUser(u"station2"_s, dbulAdmin, {u"2"_s});
    struct {
        const char* Method;
        const char* Path;
        const char* Upload;
        TDBUserLevel Needed;  // the lowest level let through
    } cases[] = {
        {"GET", "/config", nullptr, dbulReadOnly},
        {"GET", "/stations", nullptr, dbulReadOnly},
        {"GET", "/stations/1/config", nullptr, dbulReadOnly},
        {"GET", "/storages", nullptr, dbulReadOnly},
        {"GET", "/subplaylists", nullptr, dbulReadOnly},
        {"POST", "/config", "{\"Key\": \"v\"}", dbulAdmin},
        {"PUT", "/stations/1", "{\"Name\": \"Renamed\"}", dbulAdmin},
        {"PUT", "/stations/1/config/Key", "\"v\"", dbulAdmin},
        {"POST", "/storages", "{\"Name\": \"S\"}", dbulAdmin},
        {"PUT", "/subplaylists", "[{\"TargetDuration\": 3600}]", dbulAdmin},
    };
    // The write cases need dbulAdmin, so each write takes effect once, in the administrator's
    // pass. That pass leaves Key=v on station 1, which the check at the end of the test relies on.
    for (const auto& c : cases) {
        for (TDBUserLevel level : levels) {
            Ref<TSQLDBBackend> backend = fMusic->Backend(TDBAuthData::NewCredentials(TEnum<TDBUserLevel>::ToKey(level), u"pw"_s));
            const QString result = Failure([&] { Ask(backend.get(), QLatin1String(c.Method), QLatin1String(c.Path), c.Upload, u"1"_s); });
            // The comparison needs the enumeration to rise with the rights. For example,
            // dbulManager passes GET /config, which needs dbulReadOnly, but gets 403 on POST
            // /storages. The message names the level that is needed, not the caller's.
            const QString expected = level >= c.Needed
                                         ? u"no failure"_s
                                         : u"EDBBackendException 403 You must be %1 to perform this operation"_s.arg(
                                               TEnum<TDBUserLevel>::ToCaption(c.Needed));
            EXPECT_EQ(result, expected) << c.Method << ' ' << c.Path << " as " << TEnum<TDBUserLevel>::ToKey(level).toStdString();
        }
    }
    // An administrator of station 2 only: database-wide changes need no station (and fail);
    // a station value is checked against the station it belongs to (the path's), whatever
    // station the request comes from.
    Ref<TSQLDBBackend> station2 = fMusic->Backend(TDBAuthData::NewCredentials(u"station2"_s, u"pw"_s));
    EXPECT_EQ(Failure([&] { Ask(station2.get(), u"POST"_s, u"/config"_s, "{\"Key\": \"v\"}", u"2"_s); }),
              u"EDBBackendException 403 You have no write permission for this station."_s);
    // Done as the full administrator. The database holds only station 1 so far, so the new station
    // gets ID 2, the one the limited user may write to.
    Ask(fBackend.get(), u"POST"_s, u"/stations"_s, "{\"Name\": \"Second\"}");
    // Caller is the station the request comes from, empty for none. The first and fourth rows are
    // mirror images: path 1 from station 2 is refused, path 2 from station 1 is allowed.
    const struct {
        const char* Path;
        const char* Caller;
        const char* Expected;
    } stationCases[] = {
        {"/stations/1/config/Mine", "2", "EDBBackendException 403 You have no write permission for this station."},
        {"/stations/1/config/Mine", "1", "EDBBackendException 403 You have no write permission for this station."},
        {"/stations/1/config/Mine", "", "EDBBackendException 403 You have no write permission for this station."},
        {"/stations/2/config/Mine", "1", "no failure"},
        {"/stations/2/config/Mine", "2", "no failure"},
    };
    for (const auto& c : stationCases)
        EXPECT_EQ(
            Failure([&] { Ask(station2.get(), u"PUT"_s, QLatin1String(c.Path), "\"v\"", QLatin1String(c.Caller)); }),
            QLatin1String(c.Expected))
            << c.Path << " from station " << c.Caller;
    // Key=v comes from the level loop above; a "Mine" here would mean that one of the three
    // refused writes got through.
    EXPECT_EQ(Get(u"/stations/1/config"_s), u"{\"Key\":\"v\"}"_s) << "another station's values stay untouched";
    EXPECT_EQ(Get(u"/stations/2/config"_s), u"{\"Mine\":\"v\"}"_s);
}

TEST_P(DBBackendTest, OneTransactionPerRequest)
{
    // Sets up a list that differs from the initial one, so that a lost or half-replaced list would
    // show in the comparison below.
    Send(u"PUT"_s, u"/subplaylists"_s, "[{\"TargetDuration\": 1800}, {\"Name\": \"News\", \"TargetDuration\": 300}]");
    // Deletes every sub-playlist, then fails on the missing element 0: nothing is lost.
    EXPECT_EQ(Fails(u"PUT"_s, u"/subplaylists"_s, "[]"), u"EPersistentStorageError Argument out of range"_s);
    EXPECT_EQ(Get(u"/subplaylists"_s),
              u"[{\"Name\":\"Master Playlist\",\"Group\":\"\",\"TargetDuration\":1800.0},{\"Name\":\"News\",\"Group\":\"\",\"TargetDuration\":300.0}]"_s);
    // The connection is free for the next request after a failure.
    EXPECT_FALSE(fBackend->GetConnection()->InTransaction());
    EXPECT_EQ(Send(u"PUT"_s, u"/stations/1"_s, "{\"Name\": \"Main\"}"), u"null"_s) << "writes without a reply give null";
    // Only method and document are filled in. The request must work with everything else at its
    // defaults, which therefore have to pass the version check too.
    TDBRequest noParameters;
    noParameters.Method = u"GET"_s;
    noParameters.Document = u"/ping"_s;
    EXPECT_EQ(fBackend->ProcessRequest(noParameters)->AsJSon(false, false), u"\"pong\""_s);
    // The new name read here was written by the PUT above, so that request's transaction was
    // committed.
    EXPECT_EQ(fBackend->ProcessRequest2(u"GET"_s, u"/stations"_s, {})->AsJSon(false, false), u"[{\"ID\":\"1\",\"Name\":\"Main\"}]"_s);
    EXPECT_TRUE(fBackend->IsConnectionAlive());
}

// --- configuration and stations ---

TEST_P(DBBackendTest, ConfigurationValues)
{
    // Written directly because the route refuses this name. The checks below look for the name and
    // for the value separately, so neither may appear in the full listing.
    Execute(u"INSERT INTO config (name, value) VALUES ('adminpassword', 'ABCDEF')"_s);
    Execute(u"INSERT INTO config (name, value) VALUES ('AlternativeArtistsAttribute', 'Band')"_s);
    const QString all = Get(u"/config"_s);
    EXPECT_FALSE(all.contains(u"adminpassword"_s)) << all.toStdString();
    EXPECT_FALSE(all.contains(u"ABCDEF"_s));
    EXPECT_TRUE(all.contains(u"\"AlternativeArtistsAttribute\":\"Band\""_s));
    EXPECT_EQ(Get(u"/config/AlternativeArtistsAttribute"_s), u"\"Band\""_s);
    EXPECT_EQ(Get(u"/config/NoSuchValue"_s), u"\"\""_s) << "a missing value is an empty string, not a 404";
    // The name contains a slash: everything after "/config/" in the path counts as one name, so it
    // can be read back as /config/a/b.
    Send(u"POST"_s, u"/config"_s, "{\"a/b\": \"slash\", \"Second\": \"ignored\"}");
    EXPECT_EQ(Get(u"/config/a/b"_s), u"\"slash\""_s);
    EXPECT_EQ(Get(u"/config/Second"_s), u"\"\""_s) << "only the first member is written";
    // MariaDB by default counts only rows whose values really change, so an update with the same
    // value can report zero rows although the row exists.
    Send(u"POST"_s, u"/config"_s, "{\"a/b\": \"slash\"}");  // the same value again: still one row
    Send(u"POST"_s, u"/config"_s, "{\"a/b\": \"changed\"}");
    EXPECT_EQ(Get(u"/config/a/b"_s), u"\"changed\""_s);
    const QString memo = QString(5000, u'x');
    // The temporary byte array lives until the end of the full expression, so the pointer stays
    // valid throughout the call. Do not store it in a variable first.
    Send(u"POST"_s, u"/config"_s, QStringLiteral("{\"Long\": \"%1\"}").arg(memo).toUtf8().constData());
    // All 5000 characters come back, so long values are not cut.
    EXPECT_EQ(Get(u"/config/Long"_s), u'"' + memo + u'"');
}

TEST_P(DBBackendTest, StationsAndTheirValues)
{
    // The folder numbers have gaps and different lengths, so the expected order 4, 9, 12 is
    // numeric; sorted as text, 12 would come first.
    Execute(u"INSERT INTO folders (idx, name) VALUES (4, 'A')"_s);
    Execute(u"INSERT INTO folders (idx, name) VALUES (9, 'B')"_s);
    Execute(u"INSERT INTO folders (idx, name) VALUES (12, 'C')"_s);
    // Stations 2 and 3 are created before any smart folder row exists, so they receive no copies.
    // Inserting the rows earlier would change what station 4 is copied from.
    EXPECT_EQ(Send(u"POST"_s, u"/stations"_s, "{\"Name\": \"Two\"}"), u"{\"ID\":\"2\",\"Name\":\"Two\"}"_s);
    EXPECT_EQ(Send(u"POST"_s, u"/stations"_s, "{\"Name\": \"Three\"}"), u"{\"ID\":\"3\",\"Name\":\"Three\"}"_s);
    // Folder 9 is set on stations 1 and 3 with different values, folder 12 on station 3 only, and
    // station 2 has none. This shows which station a copied value comes from.
    struct {
        int Station, Folder;
        const char* Value;
    } smartFolders[] = {{1, 4, "one-4"}, {1, 9, "one-9"}, {3, 9, "three-9"}, {3, 12, "three-12"}};
    for (const auto& f : smartFolders) {
        auto insert = fMusic->Open()->PrepareStatement(
            u"INSERT INTO folder_config (station, folder, name, value) VALUES (:s, :f, 'SmartFolderConfig', :v)"_s);
        insert->SetIntByName(u"s"_s, f.Station);
        insert->SetIntByName(u"f"_s, f.Folder);
        insert->SetStringByName(u"v"_s, QLatin1String(f.Value));
        insert->ExecuteUpdatePrepared();
    }
    // Creating a station copies one smart folder row per folder: 4 and 9 from station 1, and 12
    // from station 3 because station 1 has none for it.
    EXPECT_EQ(Send(u"POST"_s, u"/stations"_s, "{\"Name\": \"Four\"}"), u"{\"ID\":\"4\",\"Name\":\"Four\"}"_s);
    auto rows = fMusic->Open()->PrepareStatement(u"SELECT folder, value FROM folder_config WHERE station=4 ORDER BY folder"_s)->ExecuteQueryPrepared();
    QStringList copied;
    // Result columns are counted from 1, so column 1 is the folder and column 2 the value.
    while (rows->Next())
        copied << rows->GetString(1) + u'=' + rows->GetString(2);
    EXPECT_EQ(copied, QStringList({u"4=one-4"_s, u"9=one-9"_s, u"12=three-12"_s})) << "the lowest-numbered station's row";

    Send(u"PUT"_s, u"/stations/2"_s, "{\"Name\": \"Renamed\"}");
    Send(u"PUT"_s, u"/stations/77"_s, "{\"Name\": \"Missing\"}");  // no such station: no error
    // Station 77 is absent, so the PUT to a missing station did not create one either.
    EXPECT_EQ(Get(u"/stations"_s),
              u"[{\"ID\":\"1\",\"Name\":\"Default\"},{\"ID\":\"2\",\"Name\":\"Renamed\"},{\"ID\":\"3\",\"Name\":\"Three\"},{\"ID\":\"4\",\"Name\":\"Four\"}]"_s);

    // A station value is uploaded as a bare JSON string with its name in the path, whereas POST
    // /config takes an object whose member gives the name.
    Send(u"PUT"_s, u"/stations/2/config/Greeting"_s, "\"Hello\"");
    Send(u"PUT"_s, u"/stations/2/config/Other"_s, "\"x\"");
    EXPECT_EQ(Get(u"/stations/2/config/Greeting"_s), u"\"Hello\""_s);
    EXPECT_EQ(Get(u"/stations/2/config"_s), u"{\"Greeting\":\"Hello\",\"Other\":\"x\"}"_s);
    Send(u"PUT"_s, u"/stations/2/config/Greeting"_s, "\"\"");
    EXPECT_EQ(Get(u"/stations/2/config/Greeting"_s), u"\"\""_s) << "an empty value removes the row";
    // The listing is what proves the removal, since reading a single value gives an empty string
    // for an empty row and a missing one alike.
    EXPECT_EQ(Get(u"/stations/2/config"_s), u"{\"Other\":\"x\"}"_s);

    // Deleting a station takes what belongs to it.
    Send(u"PUT"_s, u"/stations/3/config/Gone"_s, "\"soon\"");
    EXPECT_EQ(Send(u"DELETE"_s, u"/stations/3"_s), u"null"_s);
    // Counts cannot be negative, so a sum of 0 means that all three tables are clear. Before the
    // deletion it was 4: two folder rows, one station value and the station itself.
    auto left = fMusic->Open()->PrepareStatement(u"SELECT (SELECT COUNT(*) FROM folder_config WHERE station=3) + "
                                                 u"(SELECT COUNT(*) FROM station_config WHERE station=3) + "
                                                 u"(SELECT COUNT(*) FROM stations WHERE idx=3)"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(left->First());
    EXPECT_EQ(left->GetInt(1), 0);
}

// --- storages and sub-playlists ---

TEST_P(DBBackendTest, StoragesAndSubPlaylists)
{
    EXPECT_EQ(Send(u"POST"_s, u"/storages"_s, "{\"ID\": \"77\", \"Name\": \"Music\", \"DefaultLocation\": \"/srv/music\"}"),
              u"{\"ID\":\"1\",\"Name\":\"Music\",\"DefaultLocation\":\"/srv/music\"}"_s)
        << "the upload comes back with the new key in place of its own";
    // Reading gives the full record, including the description and item count that the reply to
    // the POST left out.
    EXPECT_EQ(Get(u"/storages/1"_s),
              u"{\"ID\":\"1\",\"Name\":\"Music\",\"Description\":\"\",\"DefaultLocation\":\"/srv/music\",\"ItemCount\":0.0}"_s);
    // One item in the storage is enough to block its removal, and it raises ItemCount to 1 in the
    // listing below.
    Execute(u"INSERT INTO items (title, storage) VALUES ('song', 1)"_s);
    EXPECT_EQ(Fails(u"DELETE"_s, u"/storages/1"_s), u"EInvalidRequest The storage cannot be removed because it is in use."_s);
    // The upload carries just a name, so the missing location is written as empty: "/srv/music" is
    // gone afterwards. A caller must send every value it wants to keep.
    Send(u"PUT"_s, u"/storages/1"_s, "{\"Name\": \"Library\"}");
    EXPECT_EQ(Get(u"/storages"_s),
              u"[{\"ID\":\"1\",\"Name\":\"Library\",\"Description\":\"\",\"DefaultLocation\":\"\",\"ItemCount\":1.0}]"_s)
        << "all three columns are written";
    // Once no item refers to the storage, the same DELETE succeeds.
    Execute(u"DELETE FROM items"_s);
    EXPECT_EQ(Send(u"DELETE"_s, u"/storages/1"_s), u"null"_s);
    EXPECT_EQ(Get(u"/storages"_s), u"[]"_s);

    EXPECT_EQ(Get(u"/subplaylists"_s), u"[{\"Name\":\"Master Playlist\",\"Group\":\"\",\"TargetDuration\":3600.0}]"_s);
    // The upload replaces the whole list. Element 0 is the master playlist, whose uploaded name is
    // ignored; later elements keep theirs, and a missing group or duration becomes "" or 0.
    Send(u"PUT"_s, u"/subplaylists"_s,
         "[{\"Name\": \"ignored\", \"TargetDuration\": 3000}, {\"Name\": \"News\", \"Group\": \"Info\", \"TargetDuration\": 300},"
         " {\"Name\": \"Ads\"}]");
    EXPECT_EQ(Get(u"/subplaylists"_s),
              u"[{\"Name\":\"Master Playlist\",\"Group\":\"\",\"TargetDuration\":3000.0},{\"Name\":\"News\",\"Group\":\"Info\",\"TargetDuration\":300.0},"
              u"{\"Name\":\"Ads\",\"Group\":\"\",\"TargetDuration\":0.0}]"_s);
    // A duration that is too large is refused instead of being cut or wrapped, and the message
    // writes 1e12 out in full digits.
    EXPECT_EQ(Fails(u"PUT"_s, u"/subplaylists"_s, "[{\"TargetDuration\": 1e12}]"),
              u"EConvertError Target duration 1000000000000 is out of range"_s);
}

// --- one backend from two threads ---

TEST_P(DBBackendTest, RequestsToOneBackendTakeTurns)
{
    std::atomic<int> failures{0}, refusals{0};
    // Each round makes one write that succeeds and one deletion that is refused with 400, because
    // station 1 is the last station. Two threads of 20 rounds give the 40 refusals expected below.
    auto worker = [&](int iThread) {
        for (int i = 0; i < 20; ++i) {
            try {
                Ask(fBackend.get(), u"PUT"_s, u"/stations/1/config/T%1"_s.arg(iThread), "\"v\"");
                // A failing request releases the backend for the other thread.
                Ask(fBackend.get(), u"DELETE"_s, u"/stations/1"_s);
            } catch (const EDBBackendException& e) {
                if (e.Code() == 400)
                    ++refusals;
                else
                    ++failures;
            } catch (...) {
                // An exception that leaves a thread's function ends the whole program, so
                // everything else is caught and counted here.
                ++failures;
            }
        }
    };
    std::thread a(worker, 1), b(worker, 2);
    // Both threads use the counters and the worker by reference, so they must be joined before the
    // counts are read and the locals go away.
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(refusals.load(), 40);
    // Each thread writes a name of its own, T1 or T2, so a write lost to the other thread would
    // show as a missing value.
    EXPECT_EQ(Get(u"/stations/1/config/T1"_s), u"\"v\""_s);
    EXPECT_EQ(Get(u"/stations/1/config/T2"_s), u"\"v\""_s);
}

// GoogleTest expands the suite when the program starts its tests, so a TEST_P further down in the
// file runs on each of these systems too.
INSTANTIATE_TEST_SUITE_P(Systems, DBBackendTest, kLiveDBSystems, DBTestParamName);

// --- the helpers the routes share, and the settings a backend corrects ---

TEST(DBBackendHelpers, NativeFullTextSearchOnlyOnPostgreSQL)
{
    std::unique_ptr<TTestDatabase> database;
    SENDALON_REQUIRE_TEST_DATABASE(database, TSQLSystem::SQLite);
    TMusicDatabase music(std::move(database));
    // This instance serves the one backend created below, so its entries come from that backend
    // alone.
    auto instance = MakeRef<TLogOnlyInstance>();
    TSQLDBBackendSettings settings;
    // The backend judges by the configured server type and not by the connection it is given, so a
    // SQLite file is enough to reach this case.
    settings.ServerType = stMSSQL;  // as configured; the file underneath does not matter here
    settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
    settings.FTSMode = ftsmSQLNative;
    Ref<TSQLDBBackend> backend = MakeRef<TSQLDBBackend>(instance.get(), settings, music.Open());
    // The unsupported mode is replaced, not refused: the backend is created and its own settings
    // show the mode really used.
    EXPECT_EQ(backend->GetSettings().FTSMode, ftsmFast);
    // Comparing the whole list also proves that the warning is logged exactly once.
    EXPECT_EQ(instance->Entries,
              QStringList({u"%1 Native SQL full text search is not supported for this server type."_s.arg(int(lcWarning))}));
    for (const QString& entry : instance->Entries)
        EXPECT_FALSE(entry.contains(u"admin"_s)) << "no login data in the log";
}

TEST_P(DBBackendTest, PlaylistVersionStamps)
{
    const QDateTime slot(QDate(2025, 3, 1), QTime(14, 0));
    // An hour without a row gives an object with an empty version, not a null reference, so
    // callers can read it without a check.
    Ref<IPlaylistVersionInfo> never = fBackend->ReadPlaylistVersionInfo(1, 0, slot);
    EXPECT_EQ(never->GetVersion(), QString()) << "an hour never stored";
    auto insert = fMusic->Open()->PrepareStatement(
        u"INSERT INTO playlist_info (station, subplaylist, slot, version, edit_user, edit_computer, edit_time) "
        u"VALUES (1, 0, :slot, 7, 'ann', 'studio-2', :edited)"_s);
    insert->SetTimestampByName(u"slot"_s, slot);
    // The edit time is read back as a number of days counted from 30 December 1899. 1 January 1900
    // is day 2 and noon adds half a day, which gives the 2.5 expected below.
    insert->SetTimestampByName(u"edited"_s, QDateTime(QDate(1900, 1, 1), QTime(12, 0)));
    insert->ExecuteUpdatePrepared();
    Ref<IPlaylistVersionInfo> stored = fBackend->ReadPlaylistVersionInfo(1, 0, slot);
    // The version is stored as a number but handed out as text.
    EXPECT_EQ(stored->GetVersion(), u"7"_s);
    EXPECT_EQ(stored->GetEditUser(), u"ann"_s);
    EXPECT_EQ(stored->GetEditComputer(), u"studio-2"_s);
    EXPECT_DOUBLE_EQ(stored->GetEditTime(), 2.5);
    // Station and hour match the stored row, so the sub-playlist number alone makes the lookup
    // miss.
    EXPECT_EQ(fBackend->ReadPlaylistVersionInfo(1, 1, slot)->GetVersion(), QString()) << "another sub-playlist";
}

TEST(DBBackendHelpers, VersionStampDocuments)
{
    auto instance = MakeRef<TLogOnlyInstance>();
    Ref<TPlaylistVersionInfo> info = Create<TPlaylistVersionInfo>(instance.get());
    // A stamp that was never filled still saves to an object, without a "Class" member, and must
    // load back as an empty version and a zero time.
    Ref<IPersistentObject> empty = info->Save(0)->AsObject();
    EXPECT_FALSE(empty->HasName(u"Class"_s));
    Ref<TPlaylistVersionInfo> back = Create<TPlaylistVersionInfo>(instance.get());
    back->Load(empty.get());
    EXPECT_EQ(back->GetVersion(), QString());
    EXPECT_EQ(back->GetEditTime(), 0.0);
    info->SetVersion(u"3"_s);
    info->SetEditUser(u"bob"_s);
    // The same object is loaded a second time, so the values from the document must replace the
    // empty ones of the first load.
    back->Load(info->Save(0).get());
    EXPECT_EQ(back->GetVersion(), u"3"_s);
    EXPECT_EQ(back->GetEditUser(), u"bob"_s);
}

TEST(DBBackendHelpers, TemporaryTablesAndItemLists)
{
    std::unique_ptr<TTestDatabase> database;
    SENDALON_REQUIRE_TEST_DATABASE(database, TSQLSystem::SQLite);
    TMusicDatabase music(std::move(database));
    Ref<TSQLDBBackend> backend = music.Backend();
    // The extra column text starts with a comma because it is appended to the table's own column
    // list, after idx.
    const QString first = backend->CreateTempTable(true, u", requested INT"_s);
    const QString second = backend->CreateTempTable(false, QString());
    EXPECT_NE(first, second);
    // The name is "temp" followed by 16 hexadecimal digits. Each call gives a different one, so
    // two tables can exist side by side on one connection.
    EXPECT_TRUE(QRegularExpression(u"^temp[0-9A-F]{16}$"_s).match(first).hasMatch()) << first.toStdString();
    // A table name cannot be a bound parameter, so it is put into the text; :item is bound anew
    // for each ID in the list.
    auto insert = backend->Prepare(u"INSERT INTO %1 (idx, requested) VALUES (:item, 1)"_s.arg(first));
    // An empty list runs the statement zero times, as the two rows found below confirm.
    TSQLDBBackend::ExecuteForEachItemID(insert.get(), Json("[]").get());
    // IDs may be JSON strings or numbers; "4" and 7 are both stored as numbers.
    TSQLDBBackend::ExecuteForEachItemID(insert.get(), Json("[\"4\", 7]").get());
    auto rows = backend->Prepare(u"SELECT idx FROM %1 ORDER BY idx"_s.arg(first))->ExecuteQueryPrepared();
    QStringList ids;
    while (rows->Next())
        ids << rows->GetString(1);
    EXPECT_EQ(ids, QStringList({u"4"_s, u"7"_s}));
    // An ID that is not a number raises a conversion error instead of being skipped.
    EXPECT_THROW(TSQLDBBackend::ExecuteForEachItemID(insert.get(), Json("[\"x\"]").get()), EConvertError);
    // The query on this table has been read to its end by now; SQLite refuses to drop a table
    // while a query on it is still active.
    backend->Prepare(u"DROP TABLE "_s + first)->ExecuteUpdatePrepared();
    backend->Prepare(u"DROP TABLE "_s + second)->ExecuteUpdatePrepared();
}

}  // namespace
