// The store itself: the local file and its tables, scopes, password and token checks, token
// issue, the random characters, and checks from several threads at once.
#include "test_user_store.h"

#include "app/auth/http_auth.h"
#include "app/auth/login_throttle.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// An unreadable file gives the same empty array as an empty one, so a caller that compares two
// readings has to check first that the earlier one holds something.
QByteArray FileBytes(const QString& iFile)
{
    QFile file(iFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads SQLite's own catalogue, so it works on the local file only. The name pattern leaves out
// what SQLite adds under its own "sqlite_" prefix, such as the sequence table that AUTOINCREMENT
// needs, and the sort order lets callers compare the result with a fixed list.
QStringList SchemaObjects(ISQLConnection& iDB, const QString& iType)
{
    auto statement = iDB.PrepareStatement(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type=:t AND name LIKE 'auth%' ORDER BY name"));
    statement->SetStringByName(QStringLiteral("t"), iType);
    // Result columns count from 1 in this layer, and Next() must be called before the first row
    // can be read.
    Ref<ISQLResultSet> query = statement->ExecuteQueryPrepared();
    QStringList names;
    while (query->Next())
        names << query->GetString(1);
    return names;
}

// An empty text passes, since there is no character to object to; callers therefore check the
// length as well.
bool InAlphabet(const QString& iText)
{
    for (QChar c : iText)
        if (!TSimpleAuthManager::TokenAlphabet().contains(c))
            return false;
    return true;
}

}  // namespace

TEST(UserStoreSchema, ScriptIsPreparedForTheDataAccessLayer)
{
    const QString script = TSimpleAuthManager::GetTableDefinitions();
    EXPECT_FALSE(script.contains(u'\r'));
    EXPECT_FALSE(script.contains(u'\n'));
    // The placeholder must be gone by the time the script is handed out: the replacement is the
    // per-system escape counted next.
    EXPECT_FALSE(script.contains(QStringLiteral("$PKEY$")));
    // The whole escape is compared, because its pairs of system and text decide which key syntax
    // each database gets. A table that gains or loses a generated key changes the count of six.
    EXPECT_EQ(script.count(QStringLiteral(
                  "{iif (SQLITE, INTEGER PRIMARY KEY AUTOINCREMENT, PG, SERIAL PRIMARY KEY, MSSQL, INT PRIMARY KEY "
                  "IDENTITY, MYSQL, INT PRIMARY KEY AUTO_INCREMENT)}")),
              6);
    // The escape resolves per system; an unnamed system without a default gets nothing.
    const QString key = QStringLiteral("id {iif (SQLITE, A, PG, B (x, y))} z");
    // The value for PG holds a comma inside parentheses. For SQLite the whole of it must be
    // skipped, and for PostgreSQL it must come out in one piece, so the parser has to follow the
    // nesting and not simply split at commas.
    EXPECT_EQ(PreprocessSQL(key, TSQLSystem::SQLite).Text, QStringLiteral("id A z"));
    EXPECT_EQ(PreprocessSQL(key, TSQLSystem::PostgreSQL).Text, QStringLiteral("id B (x, y) z"));
    // The blanks on both sides of the escape stay, hence two of them between "id" and "z".
    EXPECT_EQ(PreprocessSQL(key, TSQLSystem::MySQL).Text, QStringLiteral("id  z"));
    // An escape without its closing brace throws, so half a statement never reaches the database.
    EXPECT_THROW(PreprocessSQL(QStringLiteral("x {iif (SQLITE, A"), TSQLSystem::SQLite), ESQLError);
}

TEST_F(UserStoreTest, LocalFileHasEveryTableAndIndex)
{
    // The full sorted list is compared, so a table added to the script fails here as well as one
    // that is missing.
    EXPECT_EQ(SchemaObjects(*fDB, QStringLiteral("table")),
              QStringList({u"auth_clients"_s, u"auth_group_members"_s, u"auth_group_scopes"_s, u"auth_groups"_s, u"auth_scopes"_s,
                           u"auth_sessions"_s, u"auth_tokens"_s, u"auth_user_scopes"_s, u"auth_users"_s}));
    // The filter keeps the names that contain "_idx", which is how the indexes of the script are
    // named.
    EXPECT_EQ(SchemaObjects(*fDB, QStringLiteral("index")).filter(QStringLiteral("_idx")),
              QStringList({u"auth_group_members_userid_idx"_s, u"auth_sessions_sid_idx"_s, u"auth_sessions_userid_scopeid_idx"_s,
                           u"auth_tokens_scope_refreshtoken_idx"_s, u"auth_tokens_scopeid_token_idx"_s,
                           u"auth_tokens_userid_scopeid_idx"_s, u"auth_user_scopes_userid_idx"_s, u"auth_users_name_idx"_s}));
    // A token row takes its creation time from the database.
    const auto user = AddUserWithAccess(QStringLiteral("ann"), QStringLiteral("pw"), {});
    QString token, refresh;
    fStore->RequestToken(QStringLiteral("ann"), QStringLiteral("pw"), token, refresh);
    // The columns are read by their position in this SELECT: 1 is user_id and 6 is permissions. A
    // change to the column list has to be carried through the checks below.
    auto statement = fDB->PrepareStatement(
        QStringLiteral("SELECT user_id, scope_id, refresh_token, created, expires, permissions FROM auth_tokens WHERE token=:t"));
    statement->SetStringByName(QStringLiteral("t"), token);
    Ref<ISQLResultSet> query = statement->ExecuteQueryPrepared();
    ASSERT_TRUE(query->Next());
    EXPECT_EQ(query->GetInt(1), user);
    EXPECT_EQ(query->GetInt(2), fStore->GetScopeID());
    EXPECT_EQ(query->GetString(3), refresh);
    EXPECT_FALSE(query->GetString(4).isEmpty());
    // A newly issued token carries neither an expiry nor permissions of its own. What its bearer
    // may do comes from the user's and groups' grants when the token is checked.
    EXPECT_TRUE(query->IsNull(5));
    EXPECT_TRUE(query->IsNull(6));
}

TEST_F(UserStoreTest, WritesReachTheDiskBeforeTheyCount)
{
    // A power cut must not take the users and grants with it: full synchronous writes.
    Ref<ISQLResultSet> query = fDB->PrepareStatement(QStringLiteral("PRAGMA synchronous"))->ExecuteQueryPrepared();
    ASSERT_TRUE(query->Next());
    // In SQLite 2 stands for FULL. The setting belongs to the connection and not to the file, so
    // every opening has to make it again; asking through the fixture's connection shows that the
    // opening did.
    EXPECT_EQ(query->GetInt(1), 2);
}

TEST_F(UserStoreTest, StatementsTakeOnlyBoundValues)
{
    auto statement = fDB->PrepareStatement(QStringLiteral("SELECT id FROM auth_users WHERE name=:name"));
    // The name is misspelt on purpose. Binding to a parameter that the statement lacks must throw,
    // because an unbound parameter counts as NULL and the query would quietly find nothing.
    EXPECT_THROW(statement->SetStringByName(QStringLiteral("nome"), QStringLiteral("x")), ESQLError);
    Ref<ISQLResultSet> rows = statement->ExecuteQueryPrepared();
    // A result set starts before its first row, so a value asked for without Next() is an error
    // and not a zero.
    EXPECT_THROW(rows->GetInt(1), ESQLError) << "no row yet";
    AddUser(QStringLiteral("x"), QStringLiteral("pw"));
    statement = fDB->PrepareStatement(QStringLiteral("SELECT id FROM auth_users WHERE name=:name"));
    statement->SetStringByName(QStringLiteral("name"), QStringLiteral("x"));
    rows = statement->ExecuteQueryPrepared();
    EXPECT_TRUE(rows->Next());
    EXPECT_FALSE(rows->Next());
    // SQLite starts a statement again when it is stepped after its end, which would bring the same
    // row back. The result set has to remember that it has finished.
    EXPECT_FALSE(rows->Next()) << "a finished query stays finished";
    statement.reset();
    // SQLite compiles just the first statement of a text and hands back the rest. The layer must
    // refuse such a rest instead of dropping it unnoticed; the row count afterwards shows that the
    // table is still there.
    EXPECT_THROW(fDB->PrepareStatement(QStringLiteral("SELECT 1; DROP TABLE auth_users")), ESQLError);
    EXPECT_EQ(CountRows(QStringLiteral("auth_users")), 1);
}

TEST_F(UserStoreTest, ReopeningAnExistingFileChangesNothing)
{
    AddUserWithAccess(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("a"));
    // The store goes before the connection it works on, and both go before the file is read, so
    // that the bytes are those of a file nobody has open.
    fStore.reset();
    fDB.reset();
    const QByteArray before = FileBytes(DBFile());
    // Without this check two failed readings would compare as equal and the test would pass
    // without having seen the file.
    ASSERT_FALSE(before.isEmpty());
    Ref<ISQLConnection> again = TSimpleAuthManager::CreateLocalAuthDB(DBFile());
    // The connection is closed first, so anything it writes while closing is part of the
    // comparison as well.
    again.reset();
    // Comparing bytes is stricter than comparing rows: a commit that leaves the tables as they
    // were still changes the counter in the header of an SQLite file.
    EXPECT_EQ(FileBytes(DBFile()), before);
}

// The tables are made once per file: later openings (one per REST request) run no table
// statements, so an index dropped by hand stays dropped; a file deleted meanwhile is made anew.
TEST_F(UserStoreTest, TheTablesAreMadeOncePerFileNotPerOpening)
{
    // Gives 1 or 0 for the one index that the test drops. COUNT(*) yields a row even when nothing
    // matches, so -1 would mean that the query itself gave no result.
    auto indexCount = [](ISQLConnection* iConnection) {
        Ref<ISQLResultSet> rows = iConnection->PrepareStatement(
            QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='auth_sessions_sid_idx'"))->ExecuteQueryPrepared();
        return rows->Next() ? rows->GetInt(1) : -1;
    };
    const QString file = fDir.filePath(QStringLiteral("once.db"));
    Ref<ISQLConnection> first = TSimpleAuthManager::CreateLocalAuthDB(file);
    ASSERT_EQ(indexCount(first.get()), 1);
    // The missing index serves as a marker: running the table script again would bring it back, so
    // a count of 0 at the second opening shows that the script did not run.
    first->ExecuteDirect(QStringLiteral("DROP INDEX auth_sessions_sid_idx"));
    first.reset();
    Ref<ISQLConnection> second = TSimpleAuthManager::CreateLocalAuthDB(file);
    EXPECT_EQ(indexCount(second.get()), 0);
    // The connection must be gone before the file is removed. Some systems refuse to delete an
    // open file, and others keep its data alive for whoever still holds it.
    second.reset();
    ASSERT_TRUE(QFile::remove(file));
    Ref<ISQLConnection> fresh = TSimpleAuthManager::CreateLocalAuthDB(file);
    // The path alone must not decide whether the tables exist: the same name now stands for a new,
    // empty file, which needs the script once more.
    EXPECT_EQ(indexCount(fresh.get()), 1);
}

TEST_F(UserStoreTest, AFileThatIsNoDatabaseIsRefusedAndKept)
{
    const QString file = fDir.filePath(QStringLiteral("broken.db"));
    // A file whose start is not the SQLite header. Opening such a file succeeds in SQLite and the
    // error comes with the first access, so CreateLocalAuthDB has to touch the content before it
    // returns a connection.
    const QByteArray garbage(4096, 'x');
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(garbage);
    }
    EXPECT_THROW(TSimpleAuthManager::CreateLocalAuthDB(file), ESQLError);
    // Refusing is not enough: the file may be somebody's data under a mistyped name, so it must
    // keep every byte.
    EXPECT_EQ(FileBytes(file), garbage);
    // SQLite creates a missing file but no missing directories, so this path cannot be opened at
    // all.
    EXPECT_THROW(TSimpleAuthManager::CreateLocalAuthDB(fDir.filePath(QStringLiteral("missing/dir/auth.db"))), ESQLError);
}

TEST_F(UserStoreTest, ScopeIsRegisteredOnceAndFoundAgain)
{
    const auto vocabulary = MakeRef<TNameSetPermissions>();
    // The same scope name on the same connection has to find the row that the fixture's store
    // registered, while the store after it uses a connection of its own and a new name. That makes
    // two rows in auth_scopes, not three.
    TSimpleAuthManager same(fDB, QStringLiteral("RESTRemote"), vocabulary);
    TSimpleAuthManager other(fStore->CreateDBConnection(), QStringLiteral("DBServer"), vocabulary);
    EXPECT_EQ(same.GetScopeID(), fStore->GetScopeID());
    EXPECT_NE(other.GetScopeID(), fStore->GetScopeID());
    EXPECT_EQ(CountRows(QStringLiteral("auth_scopes")), 2);
    // A store without a permission vocabulary is refused when it is constructed, not at the first
    // check.
    EXPECT_THROW(TSimpleAuthManager(fDB, QStringLiteral("X"), nullptr), Exception);
}

TEST_F(UserStoreTest, PasswordChecks)
{
    // The umlaut, the blank, the ampersand and the plus sign are there to show that a password is
    // hashed as given, without trimming or decoding.
    const auto ann = AddUserWithAccess(QStringLiteral("ann"), QStringLiteral("Grüße & +mehr"), QStringLiteral("play"));
    AddUser(QStringLiteral("bob"), QStringLiteral("bobpw"));  // no access to this scope
    // Name and password both contain SQL quotes. They work as plain text only as long as they
    // reach the statement as bound values.
    const auto quote = AddUserWithAccess(QStringLiteral("o'brien"), QStringLiteral("x' OR '1'='1"), {});
    // A row as an existing store holds it: salt "Qz7hK2pa", the MD5 of salt + password in
    // upper-case hexadecimal (written by hand, not by our code).
    const auto legacy = std::int32_t(Insert(QStringLiteral("INSERT INTO auth_users (name, pw_salt, pw_hash) VALUES (:n, :s, :h)"),
                                            {{QStringLiteral("n"), QStringLiteral("legacy")},
                                             {QStringLiteral("s"), QStringLiteral("Qz7hK2pa")},
                                             {QStringLiteral("h"), QStringLiteral("18C2238922AE52848F01B5211D24A5F1")}}));
    // The grant is needed besides the row: a right password without access to the scope is
    // refused, as bob's case shows.
    Grant(legacy, QStringLiteral("edit"));

    // One sign-in and its outcome. ID and Permissions are compared for allowed cases only; the
    // refused ones carry 0 and an empty text as fillers.
    struct Case {
        const char* User;
        QString Password;
        bool Allowed;
        std::int32_t ID;
        const char* Permissions;
    };
    // The refused cases each miss in one way: the case of a single letter, no password, an unknown
    // name, no access to the scope, or SQL in place of a name. The legacy row proves that the
    // stored hash is compared without regard to the case of its hexadecimal digits, since
    // PasswordDigest yields lower case.
    const Case cases[] = {
        {"ann", QStringLiteral("Grüße & +mehr"), true, ann, "play"},
        {"ann", QStringLiteral("Grüße & +mehR"), false, 0, ""},
        {"ann", QString(), false, 0, ""},
        {"nobody", QStringLiteral("Grüße & +mehr"), false, 0, ""},
        {"bob", QStringLiteral("bobpw"), false, 0, ""},
        {"legacy", QStringLiteral("Grüße&Sendalon"), true, legacy, "edit"},
        {"legacy", QStringLiteral("grüße&sendalon"), false, 0, ""},
        {"o'brien", QStringLiteral("x' OR '1'='1"), true, quote, "status"},  // empty text: the defaults
        {"x' OR '1'='1", QStringLiteral("x' OR '1'='1"), false, 0, ""},
        {"", QString(), false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.User) + " / " + c.Password.toStdString());
        TAuthInfo info;
        // A value no user has, so that a refused check which clears or half fills the record is
        // noticed.
        info.UserID = -7;
        EXPECT_EQ(fStore->AuthUserEx(QString::fromUtf8(c.User), c.Password, info), c.Allowed);
        if (c.Allowed) {
            EXPECT_EQ(info.UserID, c.ID);
            EXPECT_EQ(info.UserName, QString::fromUtf8(c.User));
            EXPECT_EQ(PermissionText(info), QString::fromLatin1(c.Permissions));
        } else {
            EXPECT_EQ(info.UserID, -7) << "a refused check leaves the record alone";
        }
    }
}

TEST_F(UserStoreTest, NamesThatCannotSignInAreRefusedForNewUsers)
{
    EXPECT_TRUE(fStore->ValidateUsername(QStringLiteral("ann")));
    // Quotes, blanks, ampersands and letters beyond ASCII are all allowed in a name; what is
    // refused is the empty name and the one reserved for bearer tokens.
    EXPECT_TRUE(fStore->ValidateUsername(QStringLiteral("O'Brien & Söhne")));
    EXPECT_FALSE(fStore->ValidateUsername(QString()));
    // A user under the bearer name would be tried with every bearer token as his password.
    EXPECT_FALSE(fStore->ValidateUsername(QStringLiteral("$$$BEARER$$$")));
}

TEST_F(UserStoreTest, GroupPermissionsAddUpInThisScopeOnly)
{
    // A second scope in the same database. Its group has ann as a member too, so only the scope
    // can keep "dbwrite" out of her permissions.
    TSimpleAuthManager other(fDB, QStringLiteral("DBServer"), MakeRef<TNameSetPermissions>());
    const auto ann = AddUserWithAccess(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("play"));
    const auto editors = AddGroup(QStringLiteral("editors"), QStringLiteral("edit"));
    const auto admins = AddGroup(QStringLiteral("admins"), QStringLiteral("admin,edit"));
    const auto elsewhere = AddGroup(QStringLiteral("db"), QStringLiteral("dbwrite"), other.GetScopeID());
    // Ann is not put into this group, so "shutdown" must not turn up although the grant belongs to
    // the right scope.
    const auto unjoined = AddGroup(QStringLiteral("unjoined"), QStringLiteral("shutdown"));
    AddMember(editors, ann);
    AddMember(admins, ann);
    AddMember(elsewhere, ann);
    (void)unjoined;

    TAuthInfo info;
    ASSERT_TRUE(fStore->AuthUserEx(QStringLiteral("ann"), QStringLiteral("pw"), info));
    // The union of ann's own "play", "edit" from editors and "admin,edit" from admins: "edit"
    // appears once, and the text is sorted.
    EXPECT_EQ(PermissionText(info), QStringLiteral("admin,edit,play"));

    QString token, refresh;
    fStore->RequestToken(QStringLiteral("ann"), QStringLiteral("pw"), token, refresh);
    TAuthInfo byToken;
    // The same set must come out by token, since both ways of signing in have to resolve groups
    // alike.
    ASSERT_TRUE(fStore->AuthToken(token, byToken));
    EXPECT_EQ(PermissionText(byToken), QStringLiteral("admin,edit,play"));
    EXPECT_EQ(byToken.UserName, QStringLiteral("ann"));
    EXPECT_EQ(byToken.UserID, ann);
}

TEST_F(UserStoreTest, TokensAreFreshPairsThatStopWithTheirRowOrTheUsersAccess)
{
    const auto ann = AddUserWithAccess(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("play"));
    // Two requests in a row for the same user: the second must not reuse or end the first pair, so
    // both tokens are checked as valid afterwards.
    QString first, firstRefresh, second, secondRefresh;
    fStore->RequestToken(QStringLiteral("ann"), QStringLiteral("pw"), first, firstRefresh);
    fStore->RequestToken(QStringLiteral("ann"), QStringLiteral("pw"), second, secondRefresh);
    for (const QString& t : {first, firstRefresh, second, secondRefresh}) {
        EXPECT_EQ(t.size(), 16);
        EXPECT_TRUE(InAlphabet(t)) << t.toStdString();
    }
    // A set drops duplicates, so a size of 4 means that all four texts differ, the refresh tokens
    // included.
    EXPECT_EQ(std::set<QString>({first, firstRefresh, second, secondRefresh}).size(), 4u);

    TAuthInfo info;
    EXPECT_TRUE(fStore->AuthToken(first, info));
    EXPECT_TRUE(fStore->AuthToken(second, info));
    // A refresh token is no access token, and a token matches exactly.
    EXPECT_FALSE(fStore->AuthToken(firstRefresh, info));
    // toUpper() alone would leave a token without lower-case letters as it was, so such a token is
    // lowered instead.
    EXPECT_FALSE(fStore->AuthToken(first.toUpper() == first ? first.toLower() : first.toUpper(), info));
    // The first 15 of the 16 characters: a prefix must not match.
    EXPECT_FALSE(fStore->AuthToken(first.left(15), info));
    EXPECT_FALSE(fStore->AuthToken(QString(), info));

    // Another scope does not know the token.
    TSimpleAuthManager other(fDB, QStringLiteral("DBServer"), MakeRef<TNameSetPermissions>());
    // Ann gets access to the other scope too, so the refusal that follows can only come from the
    // token belonging to the first scope and not from a missing grant.
    Grant(ann, QStringLiteral("x"), other.GetScopeID());
    EXPECT_FALSE(other.AuthToken(first, info));

    // Deleting the row is how a token is withdrawn: the check looks for it each time, and the
    // second token, which has a row of its own, goes on working.
    auto remove = fDB->PrepareStatement(QStringLiteral("DELETE FROM auth_tokens WHERE token=:t"));
    remove->SetStringByName(QStringLiteral("t"), first);
    remove->ExecuteUpdatePrepared();
    remove.reset();
    EXPECT_FALSE(fStore->AuthToken(first, info));
    EXPECT_TRUE(fStore->AuthToken(second, info));

    // The row of the second token stays in auth_tokens. It is refused all the same, because a
    // token check also asks whether the user still has access to the scope.
    Execute(QStringLiteral("DELETE FROM auth_user_scopes WHERE user_id=:u AND scope_id=:s"),
            {{QStringLiteral("u"), ann}, {QStringLiteral("s"), fStore->GetScopeID()}});
    EXPECT_FALSE(fStore->AuthToken(second, info));
    EXPECT_FALSE(fStore->AuthUserEx(QStringLiteral("ann"), QStringLiteral("pw"), info));
}

TEST_F(UserStoreTest, RefusedTokenRequestIsAccessDeniedAndStoresNothing)
{
    AddUserWithAccess(QStringLiteral("ann"), QStringLiteral("pw"), {});
    // A wrong password and an unknown name have to end in the same exception with the same text,
    // so that the answer does not tell which names exist.
    for (const auto& [user, password] : {std::pair{"ann", "wrong"}, std::pair{"nobody", "pw"}}) {
        // The marker shows that the output argument is left alone when the request is refused.
        QString token = QStringLiteral("unchanged"), refresh;
        // Written out instead of EXPECT_THROW because the message is checked too. An exception of
        // another type is not caught here and fails the test.
        try {
            fStore->RequestToken(QString::fromLatin1(user), QString::fromLatin1(password), token, refresh);
            ADD_FAILURE() << "no exception for " << user;
        } catch (const EAccessDenied& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Access denied"));
        }
        EXPECT_EQ(token, QStringLiteral("unchanged"));
    }
    // Counted after both refusals: no token row may be written before the check has passed.
    EXPECT_EQ(CountRows(QStringLiteral("auth_tokens")), 0);
}

TEST_F(UserStoreTest, TokenExpiryIsHonouredWhenARowCarriesOne)
{
    AddUserWithAccess(QStringLiteral("ann"), QStringLiteral("pw"), {});
    // A fixed clock at noon UTC lets the cases lie one second on either side of it, without
    // waiting and whatever the time zone of the machine.
    fStore->SetClock([] { return QDateTime(QDate(2026, 6, 1), QTime(12, 0, 0), Qt::UTC); });
    struct Case {
        const char* Expires;  // null: none
        bool Valid;
    };
    // A token is valid while the time is before its expiry: 12:00:01 passes at noon and 12:00:00
    // does not. A text without a zone is read as UTC, one with an offset is converted, and a bare
    // date means the start of that day. Empty text counts as no expiry, like NULL.
    const Case cases[] = {
        {nullptr, true},
        {"", true},
        {"2026-06-01 12:00:01", true},
        {"2026-06-01 12:00:00", false},
        {"2026-06-01 11:59:59.999", false},
        {"2026-06-01T13:00:00+02:00", false},  // 11:00 UTC
        {"2026-06-01T13:00:00Z", true},
        {"2026-06-02", true},
        {"2020-01-01", false},
        {"next tuesday", false},  // unreadable: refused rather than valid forever
    };
    for (const Case& c : cases) {
        // The case without an expiry holds a null pointer, which must not be handed on as a C
        // string.
        SCOPED_TRACE(c.Expires ? c.Expires : "NULL");
        QString token, refresh;
        // Each case gets a token of its own, so the expiry written for one case cannot reach
        // another.
        fStore->RequestToken(QStringLiteral("ann"), QStringLiteral("pw"), token, refresh);
        // For the first case the row stays as RequestToken wrote it, with NULL as its expiry.
        if (c.Expires) {
            auto update = fDB->PrepareStatement(QStringLiteral("UPDATE auth_tokens SET expires=:e WHERE token=:t"));
            update->SetStringByName(QStringLiteral("e"), QString::fromLatin1(c.Expires));
            update->SetStringByName(QStringLiteral("t"), token);
            update->ExecuteUpdatePrepared();
        }
        TAuthInfo info;
        EXPECT_EQ(fStore->AuthToken(token, info), c.Valid);
    }
}

TEST(UserStoreRandom, CharactersAreDrawnUniformlyFromTheAlphabet)
{
    const QString& alphabet = TSimpleAuthManager::TokenAlphabet();
    // Fatal if wrong, because the sample size, the number of distinct characters and the limit for
    // the score below all rest on 58.
    ASSERT_EQ(alphabet.size(), 58);
    EXPECT_TRUE(TSimpleAuthManager::GetRandomChars(0).isEmpty());
    EXPECT_EQ(TSimpleAuthManager::NewPasswordSalt().size(), 8);

    // The count expected for each character. The sample is 58 * 2000 = 116000 characters, large
    // enough for a small bias to stand out from chance.
    constexpr int kPerChar = 2000;
    const QString text = TSimpleAuthManager::GetRandomChars(58 * kPerChar);
    ASSERT_EQ(text.size(), 58 * kPerChar);
    std::map<QChar, int> counts;
    for (QChar c : text)
        ++counts[c];
    // A character that was never drawn has no entry in the map and would add nothing to the sum
    // below. Requiring 58 entries, all of them from the alphabet, makes sure that the sum covers
    // every character.
    ASSERT_EQ(counts.size(), 58u);
    ASSERT_TRUE(InAlphabet(text));
    // Chi-square with 57 degrees of freedom: 110 is far beyond any honest draw (p < 1e-5), and a
    // generator with modulo bias (24 characters a quarter more likely) scores in the hundreds.
    double chi = 0;
    // Each character adds its squared distance from 2000 divided by 2000: one drawn 2100 times
    // adds 5. Taking a byte modulo 58 would give 24 characters five byte values and the others
    // four, since 256 = 4 * 58 + 24. Those 24 would come up about 2266 times and add some 35 each.
    for (const auto& [c, n] : counts)
        chi += double(n - kPerChar) * double(n - kPerChar) / kPerChar;
    EXPECT_LT(chi, 110.0);
}

TEST(UserStoreSecrets, OnlyTheWholeExpectedSecretMatches)
{
    // Expected is the secret on record and Given what the caller sent. An empty expected secret
    // matches nothing, not even an empty text, so a secret that was never set lets nobody in.
    // QByteArrayLiteral keeps the zero bytes, where a plain literal would end at the first one.
    struct TCase {
        QByteArray Expected, Given;
        bool Equal;
    } const cases[] = {
        {"root", "root", true},    {"root", "roo", false},  {"root", "rootx", false},
        {"root", "Root", false},   {"root", "", false},     {"", "", false},
        // The shorter given text is padded with zero bytes for the comparison: that padding
        // must not make it equal to an expected text that ends in zero bytes.
        {QByteArrayLiteral("ro\0\0"), "ro", false}, {QByteArrayLiteral("ro\0\0"), QByteArrayLiteral("ro\0\0"), true},
    };
    // The texts are shown in hexadecimal, because trailing zero bytes would not be visible in a
    // failure message.
    for (const TCase& c : cases)
        EXPECT_EQ(ConstantTimeEquals(c.Expected, c.Given), c.Equal)
            << c.Expected.toHex().constData() << " / " << c.Given.toHex().constData();
}

TEST(UserStorePassword, DigestIsTheStoredForm)
{
    // The same salt, password and hash as the legacy row in PasswordChecks, here in lower case. If
    // the digest changes, the passwords already stored stop working.
    EXPECT_EQ(TSimpleAuthManager::PasswordDigest(QStringLiteral("Qz7hK2pa"), QStringLiteral("Grüße&Sendalon")),
              QStringLiteral("18c2238922ae52848f01b5211d24a5f1"));
    // Salt and password that are both null count as no bytes at all, so the result is the MD5 of
    // empty input and not an error.
    EXPECT_EQ(TSimpleAuthManager::PasswordDigest(QString(), QString()),
              QString::fromLatin1(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Md5).toHex()));
}

TEST_F(UserStoreTest, ConcurrentChecksAndIssuesFromSeveralThreads)
{
    // All threads share the one store of the fixture, and with it whatever it uses for database
    // access.
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::vector<QString> users;
    // The users are made before any thread starts, so the threads only read this vector and need
    // no lock for it. Each user has a permission of his own, which shows up an answer that belongs
    // to another thread's query.
    for (int i = 0; i < kThreads; ++i) {
        users.push_back(QStringLiteral("user%1").arg(i));
        AddUserWithAccess(users.back(), QStringLiteral("pw%1").arg(i), QStringLiteral("p%1").arg(i));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop goes on changing it while the
        // threads run.
        threads.emplace_back([&, t] {
            // An exception that leaves a thread's function ends the whole program, so it is turned
            // into a test failure here.
            try {
                for (int r = 0; r < kRounds; ++r) {
                    QString token, refresh;
                    fStore->RequestToken(users[t], QStringLiteral("pw%1").arg(t), token, refresh);
                    TAuthInfo info;
                    if (!fStore->AuthToken(token, info) || info.UserName != users[t] ||
                        PermissionText(info) != QStringLiteral("p%1").arg(t))
                        ++failures;
                    if (fStore->AuthUserEx(users[t], QStringLiteral("wrong"), info))
                        ++failures;
                    // Must be refused even right after the pair was issued: the refresh token sits
                    // in the same row as the access token.
                    if (fStore->AuthToken(refresh, info))
                        ++failures;
                    // The same token once more by way of an HTTP header, so that the header
                    // parsing and the token check behind it also run from several threads at once.
                    TAuthHttpRequest request;
                    request.Method = QStringLiteral("GET");
                    request.Path = QStringLiteral("/api");
                    request.Headers = {{"Authorization", "Bearer " + token.toLatin1()}};
                    TAuthHttpResponse response;
                    if (!fStore->HTTPAuth(request, response, {atToken, atBasic}, info) || info.UserName != users[t])
                        ++failures;
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    }
    // Joined before anything is read: only then are the failure count and the table final.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // One row for each request, 8 * 25 = 200. A lost write or a check that issues tokens by itself
    // would change the number.
    EXPECT_EQ(CountRows(QStringLiteral("auth_tokens")), kThreads * kRounds);
}

// The pool of connections behind the per-request stores: a returned connection is handed out
// again instead of a new one; one left in a transaction and any beyond the idle limit are
// closed; a store on a kept connection reads the tables afresh, so a password changed since
// counts at once; the opener's failure reaches the caller; and many threads at once share the
// pool without two of them on one connection.
TEST_F(UserStoreTest, APoolKeepsFitConnectionsAndItsStoresReadTheTablesAfresh)
{
    const std::int32_t ann = AddUserWithAccess(QStringLiteral("ann"), QStringLiteral("old"), QStringLiteral("status"));
    // Counts the calls of the opener. It is atomic because the threads at the end may open
    // connections at the same time.
    std::atomic<int> opened{0};
    // Held by a shared pointer since MakeManager takes it that way: a store gives its connection
    // back to the pool when it is freed. The 2 is the number of idle connections to keep.
    auto pool = std::make_shared<TAuthConnectionPool>(
        [&] {
            ++opened;
            return TSimpleAuthManager::CreateLocalAuthDB(DBFile());
        },
        2);
    const auto vocabulary = MakeRef<TNameSetPermissions>(std::set<QString>{QStringLiteral("status")});

    // Starts as true, so Acquire has to write false for the new connection and cannot pass by
    // leaving the flag alone.
    bool kept = true;
    Ref<ISQLConnection> first = pool->Acquire(&kept);
    EXPECT_FALSE(kept);
    // A copy is handed over. The test keeps its own reference, so the object stays alive and equal
    // pointers below really mean the same connection.
    pool->Release(first);
    EXPECT_EQ(pool->IdleCount(), 1);
    Ref<ISQLConnection> again = pool->Acquire(&kept);
    EXPECT_TRUE(kept);
    EXPECT_EQ(again.get(), first.get());
    first.reset();
    // An open transaction would pass its locks and half-done changes to the next user, so such a
    // connection must not go back among the idle ones. The test still holds it and can roll it
    // back afterwards.
    again->BeginTransaction();
    pool->Release(again);
    EXPECT_EQ(pool->IdleCount(), 0) << "a connection inside a transaction is not kept";
    again->RollbackTransaction();
    again.reset();

    // The idle list is empty here, so holding three at a time opens three connections. The limit
    // of 2 concerns idle connections, not those in use, and shows when all three are returned.
    std::vector<Ref<ISQLConnection>> many;
    for (int i = 0; i < 3; ++i)
        many.push_back(pool->Acquire());
    // Moved into the pool, so no reference is left here that could keep the surplus connection
    // open.
    for (Ref<ISQLConnection>& connection : many)
        pool->Release(std::move(connection));
    EXPECT_EQ(pool->IdleCount(), 2) << "beyond the idle limit connections are closed";

    {
        // The store takes one of the two idle connections and keeps it until the end of this
        // block.
        std::shared_ptr<TSimpleAuthManager> store = TAuthConnectionPool::MakeManager(pool, QStringLiteral("RESTRemote"), vocabulary);
        EXPECT_EQ(pool->IdleCount(), 1);
        TAuthInfo info;
        EXPECT_TRUE(store->AuthUserEx(QStringLiteral("ann"), QStringLiteral("old"), info));
        EXPECT_EQ(store->GetScopeID(), fStore->GetScopeID());
    }
    EXPECT_EQ(pool->IdleCount(), 2) << "freeing the store gives its connection back";
    // 4 by now: one for the first Acquire and three for the batch. From here on the number must
    // stay the same.
    const int openedBefore = opened.load();

    // Changed through another connection, as the administration does.
    const QString salt = TSimpleAuthManager::NewPasswordSalt();
    // Done on the fixture's connection, so the pool is not told about the change and has to notice
    // it by reading. Salt and hash are set in one statement, since one without the other fits no
    // password.
    auto update = fDB->PrepareStatement(QStringLiteral("UPDATE auth_users SET pw_salt=:s, pw_hash=:h WHERE id=:id"));
    update->SetStringByName(QStringLiteral("s"), salt);
    update->SetStringByName(QStringLiteral("h"), TSimpleAuthManager::PasswordDigest(salt, QStringLiteral("new")));
    update->SetIntByName(QStringLiteral("id"), ann);
    ASSERT_EQ(update->ExecuteUpdatePrepared(), 1);
    update.reset();
    // Two stores alive at the same time need two connections, so both idle ones are put to the
    // test and not the same one twice.
    for (int i = 0; i < 2; ++i) {  // both kept connections
        std::shared_ptr<TSimpleAuthManager> one = TAuthConnectionPool::MakeManager(pool, QStringLiteral("RESTRemote"), vocabulary);
        std::shared_ptr<TSimpleAuthManager> two = TAuthConnectionPool::MakeManager(pool, QStringLiteral("RESTRemote"), vocabulary);
        for (TSimpleAuthManager* store : {one.get(), two.get()}) {
            TAuthInfo info;
            EXPECT_FALSE(store->AuthUserEx(QStringLiteral("ann"), QStringLiteral("old"), info));
            EXPECT_TRUE(store->AuthUserEx(QStringLiteral("ann"), QStringLiteral("new"), info));
        }
    }
    EXPECT_EQ(opened.load(), openedBefore) << "the stores ran on kept connections";

    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return nothing and would not fit the opener's type.
    auto failing = std::make_shared<TAuthConnectionPool>([]() -> Ref<ISQLConnection> { throw ESQLError(QStringLiteral("server down")); });
    EXPECT_THROW(TAuthConnectionPool::MakeManager(failing, QStringLiteral("RESTRemote"), vocabulary), ESQLError);

    // More threads than the idle limit, so connections are opened, kept and closed while others
    // are being handed out.
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            try {
                for (int r = 0; r < kRounds; ++r) {
                    std::shared_ptr<TSimpleAuthManager> store =
                        TAuthConnectionPool::MakeManager(pool, QStringLiteral("RESTRemote"), vocabulary);
                    TAuthInfo info;
                    if (!store->AuthUserEx(QStringLiteral("ann"), QStringLiteral("new"), info) || PermissionText(info) != QStringLiteral("status"))
                        ++failures;
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Even after eight threads have returned their connections, in whatever order, no more than
    // two may wait.
    EXPECT_LE(pool->IdleCount(), 2);
}

// The disk keeps a deleted file's data while a connection holds it open: a kept connection
// would go on letting in the users of a store file that was deleted or replaced by another file
// of that name (a restored copy). The pool looks at the path when it hands a connection out and
// opens the file that is there now instead.
TEST_F(UserStoreTest, APoolDoesNotAnswerFromAStoreFileThatWasDeletedOrReplaced)
{
    AddUserWithAccess(QStringLiteral("ann"), QStringLiteral("old"), QStringLiteral("status"));
    // The replacement: another file in which ann's password is "new".
    const QString restored = fDir.filePath(QStringLiteral("restored.db"));
    {
        // The fixture's connection and store are pointed at the other file while ann is added
        // there, then the original connection is put back. That last assignment also lets go of
        // the connection to the restored file before it is renamed. The store is not made again:
        // from here on all checks go through the pool.
        Ref<ISQLConnection> other = TSimpleAuthManager::CreateLocalAuthDB(restored);
        std::swap(other, fDB);
        fStore = std::make_unique<TSimpleAuthManager>(fDB, QStringLiteral("RESTRemote"), MakeRef<TNameSetPermissions>());
        AddUserWithAccess(QStringLiteral("ann"), QStringLiteral("new"), QStringLiteral("status"));
        fStore.reset();
        fDB = std::move(other);
    }
    std::atomic<int> opened{0};
    auto pool = std::make_shared<TAuthConnectionPool>([&] {
        ++opened;
        return TSimpleAuthManager::CreateLocalAuthDB(DBFile());
    });
    const auto vocabulary = MakeRef<TNameSetPermissions>(std::set<QString>{QStringLiteral("status")});
    // The store lives only within the lambda, so its connection is back in the pool when the call
    // returns. The idle counts below depend on this.
    auto signsIn = [&](const QString& iPassword) {
        std::shared_ptr<TSimpleAuthManager> store = TAuthConnectionPool::MakeManager(pool, QStringLiteral("RESTRemote"), vocabulary);
        TAuthInfo info;
        return store->AuthUserEx(QStringLiteral("ann"), iPassword, info);
    };
    ASSERT_TRUE(signsIn(QStringLiteral("old")));
    ASSERT_EQ(pool->IdleCount(), 1);

    // One way of losing the file, with the sign-ins expected afterwards. The cases build on each
    // other: the replacement is renamed over the empty file that the first case left behind.
    // std::rename is used because QFile::rename refuses a target that exists.
    const struct {
        const char* Change;
        std::function<bool()> Apply;
        bool OldSignsIn, NewSignsIn;
    } cases[] = {
        // Made anew, empty, at the next opening.
        {"deleted", [&] { return QFile::remove(DBFile()); }, false, false},
        {"replaced", [&] { return std::rename(QFile::encodeName(restored).constData(), QFile::encodeName(DBFile()).constData()) == 0; },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Change);
        ASSERT_EQ(pool->IdleCount(), 1) << "a connection to the file before the change waits";
        // Taken for each case, so that each change is seen to cause exactly one opening.
        const int openedBefore = opened.load();
        ASSERT_TRUE(c.Apply());
        EXPECT_EQ(signsIn(QStringLiteral("old")), c.OldSignsIn);
        EXPECT_EQ(opened.load(), openedBefore + 1) << "the waiting connection was closed, one opened";
        EXPECT_EQ(signsIn(QStringLiteral("new")), c.NewSignsIn);
        // The second sign-in must find the connection opened by the first one, otherwise the pool
        // would take the new file for changed at every request.
        EXPECT_EQ(opened.load(), openedBefore + 1) << "the new connection is kept again";
    }
}

// The pool of a local store file answers a check it made before from what it kept, while the
// file is unchanged: a writer holding the whole file (which stops every read of it) holds up no
// such check. Any commit, a token's expiry and a file in write-ahead-log mode (whose commits leave
// the main file's header as it was) make the tables be read again.
TEST_F(UserStoreTest, APoolAnswersFromWhatItKeptOnlyWhileTheFileIsUnchanged)
{
    const std::int32_t ann = AddUserWithAccess(QStringLiteral("ann"), QStringLiteral("old"), QStringLiteral("status"));
    QString token, refresh;
    fStore->RequestToken(QStringLiteral("ann"), QStringLiteral("old"), token, refresh);
    {
        // The expiry is written before the pool first sees the token, one hour after the time at
        // which the test's clock starts.
        auto expire = fDB->PrepareStatement(QStringLiteral("UPDATE auth_tokens SET expires='2026-06-01 12:00:00' WHERE token=:t"));
        expire->SetStringByName(QStringLiteral("t"), token);
        ASSERT_EQ(expire->ExecuteUpdatePrepared(), 1);
    }
    auto pool = std::make_shared<TAuthConnectionPool>([&] { return TSimpleAuthManager::CreateLocalAuthDB(DBFile()); });
    const auto vocabulary = MakeRef<TNameSetPermissions>(std::set<QString>{QStringLiteral("status")});
    // The clock given to every store reads this variable by reference, so assigning to it moves
    // the time for all later checks.
    QDateTime now(QDate(2026, 6, 1), QTime(11, 0, 0), Qt::UTC);
    // A user name and password, or a token alone.
    auto signsIn = [&](const QString& iUser, const QString& iSecret) {
        std::shared_ptr<TSimpleAuthManager> store = TAuthConnectionPool::MakeManager(pool, QStringLiteral("RESTRemote"), vocabulary);
        store->SetClock([&] { return now; });
        TAuthInfo info;
        const bool in = iUser.isEmpty() ? store->AuthToken(iSecret, info) : store->AuthUserEx(iUser, iSecret, info);
        if (in) {
            EXPECT_EQ(info.UserID, ann);
            EXPECT_EQ(PermissionText(info), QStringLiteral("status"));
        }
        return in;
    };
    // Commits on the fixture's connection, which the pool does not know; only the file can show it
    // that something changed.
    auto setPassword = [&](const QString& iPassword) {
        const QString salt = TSimpleAuthManager::NewPasswordSalt();
        auto update = fDB->PrepareStatement(QStringLiteral("UPDATE auth_users SET pw_salt=:s, pw_hash=:h WHERE id=:id"));
        update->SetStringByName(QStringLiteral("s"), salt);
        update->SetStringByName(QStringLiteral("h"), TSimpleAuthManager::PasswordDigest(salt, iPassword));
        update->SetIntByName(QStringLiteral("id"), ann);
        ASSERT_EQ(update->ExecuteUpdatePrepared(), 1);
    };
    // These two checks read the tables and give the pool what it answers from while the file is
    // locked.
    ASSERT_TRUE(signsIn(QStringLiteral("ann"), QStringLiteral("old")));
    ASSERT_TRUE(signsIn(QString(), token));

    // Another program's writer, as the database library gives it to anyone.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(DBFile()).constData(), &writer), SQLITE_OK);
    auto run = [&](const char* iSQL) { return sqlite3_exec(writer, iSQL, nullptr, nullptr, nullptr); };
    // With a rollback journal an exclusive transaction keeps even readers out, so a check that
    // succeeds now cannot have read the tables.
    ASSERT_EQ(run("BEGIN EXCLUSIVE"), SQLITE_OK);
    EXPECT_TRUE(signsIn(QStringLiteral("ann"), QStringLiteral("old"))) << "answered from what the pool kept";
    EXPECT_TRUE(signsIn(QString(), token));
    // What was not checked before is read, and the lock stops that read (after the busy wait).
    EXPECT_ANY_THROW(signsIn(QStringLiteral("ann"), QStringLiteral("wrong")));
    // The lock has to go before the next steps, which write to the file and read it again.
    ASSERT_EQ(run("ROLLBACK"), SQLITE_OK);

    // Only the clock has moved and the file is unchanged, so the expiry has to be compared anew
    // even for a kept token. Noon is the expiry itself, which already counts as expired.
    now = QDateTime(QDate(2026, 6, 1), QTime(12, 0, 0), Qt::UTC);
    EXPECT_FALSE(signsIn(QString(), token)) << "a kept token past its expiry";

    setPassword(QStringLiteral("new"));
    EXPECT_FALSE(signsIn(QStringLiteral("ann"), QStringLiteral("old"))) << "after a commit";
    // Asked twice: the first check follows the commit and the second may be answered from what was
    // kept, and both must agree.
    EXPECT_TRUE(signsIn(QStringLiteral("ann"), QStringLiteral("new")));
    EXPECT_TRUE(signsIn(QStringLiteral("ann"), QStringLiteral("new")));

    // The journal mode is stored in the file, so the connections already open follow it. A pool
    // that watched only the main file's header would miss the next commit.
    ASSERT_EQ(run("PRAGMA journal_mode=WAL"), SQLITE_OK);
    EXPECT_TRUE(signsIn(QStringLiteral("ann"), QStringLiteral("new")));
    setPassword(QStringLiteral("newer"));
    EXPECT_FALSE(signsIn(QStringLiteral("ann"), QStringLiteral("new"))) << "a commit to the write-ahead log";
    EXPECT_TRUE(signsIn(QStringLiteral("ann"), QStringLiteral("newer")));
    sqlite3_close(writer);
}

// A store on a kept connection finds its scope's ID remembered from an earlier request. When the
// scope row has gone since (the service's users removed by hand), or another store registered
// it anew under another ID, the next refused check reads the scope again, registering it when it
// is missing, as a store on a new connection would: access granted under the ID such a store
// reports then counts at the next check, on the same kept connection.
TEST_F(UserStoreTest, AKeptConnectionReadsAgainAScopeDeletedSince)
{
    const std::int32_t ann = AddUserWithAccess(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("status"));
    std::atomic<int> opened{0};
    auto pool = std::make_shared<TAuthConnectionPool>([&] {
        ++opened;
        return TSimpleAuthManager::CreateLocalAuthDB(DBFile());
    });
    const auto vocabulary = MakeRef<TNameSetPermissions>(std::set<QString>{QStringLiteral("status")});
    // The store is a temporary at each use, so the connection is back in the pool at the end of
    // the statement and the next call gets the same one.
    auto store = [&] { return TAuthConnectionPool::MakeManager(pool, QStringLiteral("RESTRemote"), vocabulary); };
    auto signsIn = [&] {
        TAuthInfo info;
        return store()->AuthUserEx(QStringLiteral("ann"), QStringLiteral("pw"), info);
    };
    // Reads the ID straight from the table on the fixture's connection, past anything a store or
    // the pool remembers. -1 means that the row is missing.
    auto scopeRow = [&] {
        Ref<ISQLResultSet> row =
            fDB->PrepareStatement(QStringLiteral("SELECT id FROM auth_scopes WHERE name='RESTRemote'"))->ExecuteQueryPrepared();
        return row->Next() ? row->GetInt(1) : -1;
    };
    ASSERT_TRUE(signsIn());
    const int openedBefore = opened.load();

    const struct {
        const char* Change;
        bool RegisteredElsewhere;  // a store on another connection registers the scope again
    } cases[] = {{"deleted", false}, {"deleted and registered anew by another store", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Change);
        // The ID that the kept connection remembers, compared below with the one the scope gets
        // when it is registered again.
        const std::int32_t before = store()->GetScopeID();
        // The grants go together with the scope, so ann has no access whichever ID the scope has
        // next.
        Execute(QStringLiteral("DELETE FROM auth_user_scopes"));
        Execute(QStringLiteral("DELETE FROM auth_scopes"));
        if (c.RegisteredElsewhere)
            TSimpleAuthManager(TSimpleAuthManager::CreateLocalAuthDB(DBFile()), QStringLiteral("RESTRemote"), vocabulary);
        // This refusal is also the step that makes the pool's store read the scope again; the
        // checks below depend on it having run.
        EXPECT_FALSE(signsIn()) << "no access in the scope as it is now";
        const int now = scopeRow();
        ASSERT_GT(now, 0) << "the scope is registered again";
        // The new row must have another ID, otherwise a store still working with the old one would
        // pass unnoticed.
        EXPECT_NE(now, before);
        EXPECT_EQ(store()->GetScopeID(), now) << "the kept connection knows the scope's ID now";
        // The grant is made under the ID that the store reports and not the one from the table, as
        // an administration asking the store would do.
        Grant(ann, QStringLiteral("status"), store()->GetScopeID());
        EXPECT_TRUE(signsIn());
    }
    // The store that registers the scope in the second case opens its connection directly and not
    // through the pool, so it does not count here.
    EXPECT_EQ(opened.load(), openedBefore) << "all on the kept connection";
}

// Failed logins per address: free ones first, then a wait that doubles up to its ceiling; a
// success ends the streak; other addresses are untouched.
TEST(LoginThrottle, WaitsGrowPerAddressUpToTheCeilingAndEndWithASuccess)
{
    using namespace std::chrono;
    // The throttle takes its time from this variable, so waits pass by adding to it and the test
    // never sleeps.
    steady_clock::time_point now{};
    TLoginThrottle throttle;
    throttle.Configure({2, milliseconds(1000), milliseconds(4000), 100}, [&] { return now; });
    const QString guesser = QStringLiteral("192.0.2.7");
    // With two free failures, a first wait of 1000 ms and a ceiling of 4000 ms, the third failure
    // costs 1000 and the next ones 2000 and 4000. The sixth would double to 8000 and is held at
    // 4000.
    const long expected[] = {0, 0, 1000, 2000, 4000, 4000};
    for (long wait : expected) {
        SCOPED_TRACE(wait);
        EXPECT_EQ(throttle.Failed(guesser).count(), wait);
        EXPECT_EQ(throttle.WaitFor(guesser).count(), wait);
        EXPECT_EQ(throttle.WaitFor(QStringLiteral("192.0.2.8")).count(), 0);
        // Moves the clock by exactly the wait, which must then be over. Sitting a wait out does
        // not end the streak: the next failure still doubles it.
        now += milliseconds(wait);
        EXPECT_EQ(throttle.WaitFor(guesser).count(), 0) << "the wait is over";
    }
    throttle.Succeeded(guesser);
    // Without the success this seventh failure would have cost the full 4000 ms again.
    EXPECT_EQ(throttle.Failed(guesser).count(), 0) << "a success starts the streak anew";
}
