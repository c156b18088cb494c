// The administration of the user store: users and groups created, renamed, edited and deleted
// as the management windows do it, the checks before a user is saved, access to the service
// given and revoked (with the questions), memberships, tokens issued and revoked, all of it read
// back from the file by a new store, and the store serving while the administration writes.
#include "test_user_store.h"

#include "app/auth/user_admin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The tests edit a user or group form through fAdmin, save it, and then judge the outcome twice:
// by the raw rows read over fDB and by what fStore accepts at sign-in. A form comes from NewUser,
// LoadUser, NewGroup or LoadGroup and goes to SaveUser or SaveGroup with a callback that answers
// the revocation question. The outcome is Saved, Refused, Declined or a thrown ESQLError, and
// after the last three the snapshot from AllRows must equal the one taken before. fAdmin works on
// *fStore, and both stay in use side by side, so a change has to count at the next sign-in.
class UserAdminTest : public UserAdminTestBase {
protected:
    // The stored rows of a table as text, for before/after comparisons.
    QStringList Rows(const QString& iTable)
    {
        // A table name cannot be a bound parameter, so it is pasted into the text. Sorting by the
        // first two columns keeps two snapshots comparable whatever order the rows are stored in.
        Ref<ISQLResultSet> query = fDB->PrepareStatement(u"SELECT * FROM "_s + iTable + u" ORDER BY 1, 2"_s)->ExecuteQueryPrepared();
        QStringList rows;
        while (query->Next()) {
            QStringList fields;
            // Result columns count from 1. A null is written as <null>, so a column changing
            // between null and an empty string still shows up as a difference.
            for (int column = 1; column <= query->GetColumnCount(); ++column)
                fields << (query->IsNull(column) ? u"<null>"_s : query->GetString(column));
            rows << fields.join(u'|');
        }
        return rows;
    }
    QStringList AllRows()
    {
        // One list element per table, in the form "table: row / row", so a failed comparison names
        // the table that changed. A table missing from this list could change unnoticed.
        QStringList all;
        for (const char* table : {"auth_users", "auth_user_scopes", "auth_groups", "auth_group_scopes", "auth_group_members",
                                  "auth_tokens", "auth_sessions"})
            all << QString::fromLatin1(table) + u": "_s + Rows(QString::fromLatin1(table)).join(u" / "_s);
        return all;
    }
    std::pair<QString, QString> SaltAndHash(std::int32_t iUserID)
    {
        // A user that does not exist gives two empty strings. Two lookups of a missing user
        // therefore compare equal, so pass the ID of a stored one.
        auto statement = fDB->PrepareStatement(u"SELECT pw_salt, pw_hash FROM auth_users WHERE id=:id"_s);
        statement->SetIntByName(u"id"_s, iUserID);
        Ref<ISQLResultSet> row = statement->ExecuteQueryPrepared();
        return row->Next() ? std::make_pair(row->GetString(1), row->GetString(2)) : std::make_pair(QString(), QString());
    }
    void AddSession(std::int32_t iUserID, std::int32_t iScopeID)
    {
        // The row is written straight into the table, past the store. Every session gets the same
        // sid, so tests can tell them apart only by user and scope.
        auto statement = fDB->PrepareStatement(u"INSERT INTO auth_sessions (user_id, scope_id, sid) VALUES (:u, :s, 'sid')"_s);
        statement->SetIntByName(u"u"_s, iUserID);
        statement->SetIntByName(u"s"_s, iScopeID);
        statement->ExecuteUpdatePrepared();
    }
    std::int64_t CountWhere(const QString& iTable, const QString& iCondition)
    {
        // The condition goes into the SQL as it stands; callers build it from numeric IDs. The
        // result -1 means that no row came back, which cannot be mistaken for a count of 0.
        Ref<ISQLResultSet> query = fDB->PrepareStatement(u"SELECT COUNT(*) FROM "_s + iTable + u" WHERE "_s + iCondition)->ExecuteQueryPrepared();
        return query->Next() ? query->GetInt(1) : -1;
    }

    bool SignsIn(const QString& iUser, const QString& iPassword, QString* oPermissions = nullptr)
    {
        // The permissions are written to oPermissions even when the sign-in fails, so they mean
        // something only together with a true result.
        TAuthInfo info;
        const bool result = fStore->AuthUserEx(iUser, iPassword, info);
        if (oPermissions)
            *oPermissions = PermissionText(info);
        return result;
    }

    // The entry of that name (a copy: the lists are snapshots); none when it is not listed.
    static std::optional<TSimpleAuthEntry> Find(const std::vector<TSimpleAuthEntry>& iEntries, const QString& iName)
    {
        // The match is exact and case-sensitive, and the first hit wins. Callers pass the
        // temporary list straight from LoadUsers or LoadGroups, so a pointer or iterator into it
        // would dangle after the call.
        auto it = std::find_if(iEntries.begin(), iEntries.end(), [&](const TSimpleAuthEntry& e) { return e.Name == iName; });
        return it == iEntries.end() ? std::nullopt : std::make_optional(*it);
    }
};

// A store that reserves a login name for its own administrator, as the music database's does.
class TReservingStore : public TSimpleAuthManager {
public:
    using TSimpleAuthManager::TSimpleAuthManager;
    bool ValidateUsername(const QString& iUser) override
    {
        // The rules of the base class apply first. The comparison covers the whole name without
        // regard to case: "Admin" is refused, while "administrator" passes.
        return TSimpleAuthManager::ValidateUsername(iUser) && iUser.compare(u"admin"_s, Qt::CaseInsensitive) != 0;
    }
};

}  // namespace

TEST_F(UserAdminTest, ANewUserIsProposedAccessAndARandomPasswordStoredOnlyAsItsDigest)
{
    TSimpleAuthUser user = fAdmin->NewUser();
    // ID 0 marks a form that is not stored yet; saving fills in the real, positive ID.
    EXPECT_EQ(user.ID, 0);
    EXPECT_TRUE(user.HasScope);
    EXPECT_EQ(user.Password.size(), 16);
    EXPECT_EQ(user.Password, user.RepeatPassword);
    for (QChar c : user.Password)
        EXPECT_TRUE(TSimpleAuthManager::TokenAlphabet().contains(c)) << user.Password.toStdString();
    // A second form must propose a different password, which shows that it is drawn anew for each
    // form and is not a fixed default.
    EXPECT_NE(fAdmin->NewUser().Password, user.Password);
    ASSERT_TRUE(user.Permissions);
    EXPECT_EQ(user.Permissions->AsString(), u"status"_s);

    user.Name = u"ann"_s;
    user.Description = u"Morning show"_s;
    // Kept aside because a successful save empties the password in the form, and the sign-in below
    // still needs it.
    const QString password = user.Password;
    QString message;
    // The empty callback will do here: giving access asks nothing, only revoking it does.
    ASSERT_EQ(fAdmin->SaveUser(user, {}, message), TSimpleAuthSaveResult::Saved);
    EXPECT_GT(user.ID, 0);
    EXPECT_TRUE(user.Password.isEmpty());

    QString permissions;
    EXPECT_TRUE(SignsIn(u"ann"_s, password, &permissions));
    EXPECT_EQ(permissions, u"status"_s);
    // The first 15 of the 16 characters must not be enough.
    EXPECT_FALSE(SignsIn(u"ann"_s, password.left(15)));
    // Nothing in the store holds the password itself.
    const auto [salt, hash] = SaltAndHash(user.ID);
    EXPECT_EQ(salt.size(), 8);
    // The digest is recomputed from the stored salt and the known password, so the stored hash has
    // to depend on exactly these two.
    EXPECT_EQ(hash, TSimpleAuthManager::PasswordDigest(salt, password));
    EXPECT_FALSE(AllRows().join(u'\n').contains(password));

    const std::vector<TSimpleAuthEntry> users = fAdmin->LoadUsers();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].ID, user.ID);
    EXPECT_EQ(users[0].Description, u"Morning show"_s);
    EXPECT_TRUE(users[0].HasScope);
    EXPECT_EQ(users[0].PermissionsOld, u"status"_s);
}

TEST_F(UserAdminTest, AUserIsSavedOnlyWhenEveryCheckPasses)
{
    CreateUser(u"ann"_s, u"pw"_s, u"status"_s);
    // Taken after ann is stored, so the cases can also show that a refused edit leaves an existing
    // user untouched.
    const QStringList before = AllRows();
    // This store works on the same database and service name as the fixture's, so the only
    // difference that matters is its stricter name check.
    TReservingStore reserving(fDB, u"RESTRemote"_s, MakeRef<TNameSetPermissions>());
    TSimpleAuthAdmin reservingAdmin(reserving);

    // Each row holds what is typed into the form and the one message expected. Where several
    // checks would fail, the row fixes their order: with name and password both empty, the name is
    // reported.
    const struct {
        const char* Case;
        TSimpleAuthAdmin* Admin;
        bool Existing;
        QString Name, Password, Repeat;
        QString Message;
    } cases[] = {
        {"empty name", fAdmin.get(), false, u""_s, u"pw"_s, u"pw"_s, u"Login name must not be empty."_s},
        {"empty name wins over an empty password", fAdmin.get(), false, u""_s, u""_s, u""_s, u"Login name must not be empty."_s},
        {"the bearer name", fAdmin.get(), false, TSimpleAuthManager::BearerUserName(), u"pw"_s, u"pw"_s, u"The login name is invalid."_s},
        {"a reserved name", &reservingAdmin, false, u"Admin"_s, u"pw"_s, u"pw"_s, u"The login name is invalid."_s},
        {"new without password", fAdmin.get(), false, u"bob"_s, u""_s, u""_s, u"Password must not be empty."_s},
        {"repeat differs", fAdmin.get(), false, u"bob"_s, u"pw"_s, u"pW"_s, u"Passwords do not match."_s},
        {"repeat empty", fAdmin.get(), false, u"bob"_s, u"pw"_s, u""_s, u"Passwords do not match."_s},
        {"existing, repeat differs", fAdmin.get(), true, u"ann"_s, u"new"_s, u"old"_s, u"Passwords do not match."_s},
        {"existing renamed to nothing", fAdmin.get(), true, u""_s, u""_s, u""_s, u"Login name must not be empty."_s},
    };
    for (const auto& c : cases) {
        // The first listed user is ann, the only one stored. That holds for every row because no
        // case may write anything.
        TSimpleAuthUser user = c.Existing ? c.Admin->LoadUser(fAdmin->LoadUsers().front().ID) : c.Admin->NewUser();
        user.Name = c.Name;
        user.Password = c.Password;
        user.RepeatPassword = c.Repeat;
        QString message;
        bool asked = false;
        // The callback notes the call and answers yes. If a check came after the question, asked
        // would turn true and the case would fail.
        EXPECT_EQ(c.Admin->SaveUser(user, [&](const QString&) { return asked = true; }, message), TSimpleAuthSaveResult::Refused) << c.Case;
        EXPECT_EQ(message, c.Message) << c.Case;
        EXPECT_FALSE(asked) << c.Case;
        EXPECT_EQ(AllRows(), before) << c.Case;
    }
    // The reserving store takes other names.
    TSimpleAuthUser other = reservingAdmin.NewUser();
    // Contains the reserved word but is not equal to it, so the save must go through.
    other.Name = u"administrator"_s;
    QString message;
    EXPECT_EQ(reservingAdmin.SaveUser(other, {}, message), TSimpleAuthSaveResult::Saved) << message.toStdString();
}

TEST_F(UserAdminTest, RenamingAndEditingKeepThePasswordUnlessANewOneIsGiven)
{
    const std::int32_t id = CreateUser(u"ann"_s, u"first"_s, u"status"_s);
    // Salt and hash together: an edit without a new password must not even salt the old one
    // afresh.
    const auto original = SaltAndHash(id);

    TSimpleAuthUser user = fAdmin->LoadUser(id);
    EXPECT_EQ(user.Name, u"ann"_s);
    // The form of a stored user comes with an empty password. Saved like that, it means "keep the
    // old one", whereas for a new user an empty password is refused.
    EXPECT_TRUE(user.Password.isEmpty());
    EXPECT_TRUE(user.HadScope);
    user.Name = u"anna"_s;
    user.Description = u"renamed"_s;
    // Given as "status,Encoder" but read back below as "Encoder,status": the text is put into a
    // fixed order, so compare with that form and not with the input.
    user.Permissions->FromString(u"status,Encoder"_s);
    QString message;
    ASSERT_EQ(fAdmin->SaveUser(user, {}, message), TSimpleAuthSaveResult::Saved);
    EXPECT_EQ(SaltAndHash(id), original);
    EXPECT_FALSE(SignsIn(u"ann"_s, u"first"_s));
    QString permissions;
    EXPECT_TRUE(SignsIn(u"anna"_s, u"first"_s, &permissions));
    EXPECT_EQ(permissions, u"Encoder,status"_s);

    user = fAdmin->LoadUser(id);
    user.Password = user.RepeatPassword = u"second"_s;
    ASSERT_EQ(fAdmin->SaveUser(user, {}, message), TSimpleAuthSaveResult::Saved);
    // The salt itself must change with the password, not just the hash.
    EXPECT_NE(SaltAndHash(id).first, original.first);
    EXPECT_FALSE(SignsIn(u"anna"_s, u"first"_s));
    EXPECT_TRUE(SignsIn(u"anna"_s, u"second"_s));
}

TEST_F(UserAdminTest, AWriteThatFailsHalfWayLeavesTheStoreAsItWas)
{
    CreateUser(u"ann"_s, u"pw"_s, u"status"_s);
    const std::int32_t bob = CreateUser(u"bob"_s, u"bobpw"_s, u"status"_s);
    TSimpleAuthGroup crew = fAdmin->NewGroup();
    crew.Name = u"crew"_s;
    // Ann is the first in the member list and bob the second. The group case below relies on this
    // when it ticks Members[1] to add bob.
    crew.Members[0].Member = true;
    ASSERT_EQ(fAdmin->SaveGroup(crew, {}), TSimpleAuthSaveResult::Saved);
    QString token, refresh;
    // Bob gets one token by signing in and one from the administration, because the token case
    // needs at least two: one deleted before the refusal and one refused.
    fStore->RequestToken(u"bob"_s, u"bobpw"_s, token, refresh);
    fAdmin->AddToken(bob);
    std::vector<std::int32_t> tokenIDs;
    for (const TSimpleAuthToken& t : fAdmin->LoadTokens(bob))
        tokenIDs.push_back(t.ID);
    ASSERT_EQ(tokenIDs.size(), 2u);
    // Only the last ID of the list is refused, so the deletion of the other token has already run
    // when the error comes. The array has to outlive the case table, which keeps just a pointer
    // into it.
    const QByteArray refuseLastToken = "BEFORE DELETE ON auth_tokens WHEN OLD.id=" + QByteArray::number(tokenIDs.back())
                                       + " BEGIN SELECT RAISE(ABORT, 'refused'); END";

    // Each case makes the database refuse one statement that comes after others of the same
    // change; whatever ran before it must not stay.
    const struct {
        // In SQLite, RAISE(ABORT) undoes the refused statement alone and leaves an open
        // transaction open. The earlier statements of a change disappear only if the
        // administration rolls them back itself, and that is what these cases check.
        const char* Case;
        const char* Trigger;
        std::function<void()> Change;
    } cases[] = {
        {"user: the permissions after the name and the password",
         "BEFORE UPDATE ON auth_user_scopes BEGIN SELECT RAISE(ABORT, 'refused'); END",
         [&] {
             // Loaded inside the case, so each change starts from the stored state and not from a
             // form that an earlier case has edited.
             TSimpleAuthUser user = fAdmin->LoadUser(bob);
             user.Name = u"robert"_s;
             user.Password = user.RepeatPassword = u"changed"_s;
             user.Permissions->FromString(u"Encoder"_s);
             QString message;
             fAdmin->SaveUser(user, {}, message);
         }},
        {"user: revocation after the tokens went",
         "BEFORE DELETE ON auth_user_scopes BEGIN SELECT RAISE(ABORT, 'refused'); END",
         [&] {
             TSimpleAuthUser user = fAdmin->LoadUser(bob);
             user.HasScope = false;
             QString message;
             // The answer has to be yes: a no would end in Declined before anything is written,
             // and the expected exception would not come.
             fAdmin->SaveUser(user, [](const QString&) { return true; }, message);
         }},
        {"new user: the access after the user",
         "BEFORE INSERT ON auth_user_scopes BEGIN SELECT RAISE(ABORT, 'refused'); END",
         [&] {
             TSimpleAuthUser user = fAdmin->NewUser();
             user.Name = u"cid"_s;
             QString message;
             fAdmin->SaveUser(user, {}, message);
         }},
        {"user deletion: the user after his tokens and memberships",
         "BEFORE DELETE ON auth_users BEGIN SELECT RAISE(ABORT, 'refused'); END",
         [&] { fAdmin->DeleteUser(bob); }},
        {"group deletion: the group after its members",
         "BEFORE DELETE ON auth_groups BEGIN SELECT RAISE(ABORT, 'refused'); END",
         [&] { fAdmin->DeleteGroup(crew.ID); }},
        {"group: the new members after the name and the old members",
         "BEFORE INSERT ON auth_group_members BEGIN SELECT RAISE(ABORT, 'refused'); END",
         [&] {
             TSimpleAuthGroup group = fAdmin->LoadGroup(crew.ID);
             group.Name = u"night crew"_s;
             group.Members[1].Member = true;
             fAdmin->SaveGroup(group, {});
         }},
        {"tokens: the last of a selection after the others", refuseLastToken.constData(),
         [&] { fAdmin->DeleteTokens(tokenIDs); }},
        {"user renamed onto a taken name",
         "",
         [&] {
             // No trigger is needed here, since the database itself refuses a second "ann". A
             // taken name therefore surfaces as an ESQLError and not as a Refused result with a
             // message.
             TSimpleAuthUser user = fAdmin->LoadUser(bob);
             user.Name = u"ann"_s;
             QString message;
             fAdmin->SaveUser(user, {}, message);
         }},
    };
    const QStringList before = AllRows();
    for (const auto& c : cases) {
        // An empty trigger text means that the case fails on its own.
        if (*c.Trigger)
            fDB->ExecuteDirect(u"CREATE TRIGGER refuse "_s + QString::fromLatin1(c.Trigger));
        EXPECT_THROW(c.Change(), ESQLError) << c.Case;
        // Dropped before the next case, which creates a trigger of the same name. Left in place,
        // it would also refuse statements that the next case expects to succeed.
        if (*c.Trigger)
            fDB->ExecuteDirect(u"DROP TRIGGER refuse"_s);
        EXPECT_EQ(AllRows(), before) << c.Case;
    }
    TAuthInfo info;
    // Equal rows are not the whole promise: the running store must also still accept bob's token
    // and his old password.
    EXPECT_TRUE(fStore->AuthToken(token, info));
    EXPECT_TRUE(SignsIn(u"bob"_s, u"bobpw"_s));

    try {
        // Caught by hand because the message is checked too. EXPECT_THROW, as used for the group
        // below, checks just the type.
        fAdmin->LoadUser(9999);
        ADD_FAILURE() << "a user that is not there loaded";
    } catch (const ESimpleAuthAdminError& e) {
        EXPECT_EQ(e.Message(), u"Invalid user"_s);
    }
    EXPECT_THROW(fAdmin->LoadGroup(9999), ESimpleAuthAdminError);
}

TEST_F(UserAdminTest, RevokingAccessAsksThenRemovesOnlyThisServicesTokensAndSessions)
{
    const std::int32_t id = CreateUser(u"ann"_s, u"pw"_s, u"status"_s);
    // A second service on the same database with its own scope. Ann gets access, a token and a
    // session in both, so a deletion that ignores the scope would be noticed.
    TSimpleAuthManager other(fDB, u"DBServer"_s, MakeRef<TNameSetPermissions>());
    Grant(id, u"read"_s, other.GetScopeID());
    QString token, refresh, otherToken;
    fStore->RequestToken(u"ann"_s, u"pw"_s, token, refresh);
    // The refresh token of the first request is overwritten here; neither of them is used in this
    // test.
    other.RequestToken(u"ann"_s, u"pw"_s, otherToken, refresh);
    AddSession(id, fStore->GetScopeID());
    AddSession(id, other.GetScopeID());
    TAuthInfo info;
    ASSERT_TRUE(fStore->AuthToken(token, info));

    const QStringList before = AllRows();
    TSimpleAuthUser user = fAdmin->LoadUser(id);
    user.HasScope = false;
    // An edit made along with the revocation. Answering no must drop it as well, and answering yes
    // must store it.
    user.Description = u"edited meanwhile"_s;
    QStringList questions;
    QString message;
    EXPECT_EQ(fAdmin->SaveUser(user, [&](const QString& q) { questions << q; return false; }, message), TSimpleAuthSaveResult::Declined);
    EXPECT_EQ(questions, QStringList{u"Are you sure that you want to revoke the permission to use this service? This will delete all active tokens and require the user to re-login later."_s});
    EXPECT_EQ(AllRows(), before);
    EXPECT_TRUE(fStore->AuthToken(token, info));

    // The same form is saved again: declining left it as it was, so the new description and the
    // revocation now go in together.
    EXPECT_EQ(fAdmin->SaveUser(user, [](const QString&) { return true; }, message), TSimpleAuthSaveResult::Saved);
    // Refused at the very next check, by token and by password.
    EXPECT_FALSE(fStore->AuthToken(token, info));
    EXPECT_FALSE(SignsIn(u"ann"_s, u"pw"_s));
    const QString scope = QString::number(fStore->GetScopeID());
    EXPECT_EQ(CountWhere(u"auth_tokens"_s, u"scope_id="_s + scope), 0);
    EXPECT_EQ(CountWhere(u"auth_sessions"_s, u"scope_id="_s + scope), 0);
    // The user and everything of the other service stay.
    EXPECT_TRUE(other.AuthToken(otherToken, info));
    // One session is left, the one added for the other service.
    EXPECT_EQ(CountWhere(u"auth_sessions"_s, u"scope_id="_s + QString::number(other.GetScopeID())), 1);
    const std::vector<TSimpleAuthEntry> users = fAdmin->LoadUsers();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_FALSE(users[0].HasScope);
    EXPECT_EQ(users[0].Description, u"edited meanwhile"_s);

    // Given back: a new row with the permissions of the form, no question.
    user = fAdmin->LoadUser(id);
    // HadScope tells what was stored at loading and HasScope what the form wants. False to true
    // gives access without a question; true to false is the change that asks.
    EXPECT_FALSE(user.HadScope);
    user.HasScope = true;
    user.Permissions->FromString(u"Encoder"_s);
    EXPECT_EQ(fAdmin->SaveUser(user, [](const QString&) -> bool { ADD_FAILURE() << "asked"; return false; }, message),
              TSimpleAuthSaveResult::Saved);
    QString permissions;
    EXPECT_TRUE(SignsIn(u"ann"_s, u"pw"_s, &permissions));
    EXPECT_EQ(permissions, u"Encoder"_s);
    // The old token stays revoked.
    EXPECT_FALSE(fStore->AuthToken(token, info));
}

TEST_F(UserAdminTest, TokensIssuedAndRevokedByTheAdministrationCountAtOnce)
{
    const std::int32_t id = CreateUser(u"ann"_s, u"pw"_s, u"status"_s);
    EXPECT_TRUE(fAdmin->LoadTokens(id).empty());
    const QString first = fAdmin->AddToken(id);
    const QString second = fAdmin->AddToken(id);
    EXPECT_EQ(first.size(), 16);
    EXPECT_NE(first, second);
    TAuthInfo info;
    ASSERT_TRUE(fStore->AuthToken(first, info));
    EXPECT_EQ(info.UserName, u"ann"_s);
    ASSERT_TRUE(fStore->AuthToken(second, info));

    std::vector<TSimpleAuthToken> tokens = fAdmin->LoadTokens(id);
    ASSERT_EQ(tokens.size(), 2u);
    // Looked up by text, so the test does not depend on the order in which tokens are listed.
    std::map<QString, TSimpleAuthToken> byText;
    for (const TSimpleAuthToken& t : tokens)
        byText[t.Token] = t;
    ASSERT_EQ(byText.count(first), 1u);
    EXPECT_TRUE(byText[first].Created.isValid());
    // Two minutes either way leave room for a slow run, yet a creation time stored in local time
    // would be off by far more in most time zones.
    EXPECT_LE(std::abs(byText[first].Created.secsTo(QDateTime::currentDateTimeUtc())), 120);
    // A token issued by the administration carries no expiry, which shows as an invalid date.
    EXPECT_FALSE(byText[first].Expires.isValid());
    // Tokens of another service are not this one's.
    TSimpleAuthManager other(fDB, u"DBServer"_s, MakeRef<TNameSetPermissions>());
    TSimpleAuthAdmin otherAdmin(other);
    // Same user ID, different service: the list is limited to the scope of the administration's
    // own store.
    EXPECT_TRUE(otherAdmin.LoadTokens(id).empty());

    fAdmin->DeleteTokens({byText[first].ID});
    EXPECT_FALSE(fStore->AuthToken(first, info));
    EXPECT_TRUE(fStore->AuthToken(second, info));
    ASSERT_EQ(fAdmin->LoadTokens(id).size(), 1u);
    EXPECT_EQ(fAdmin->LoadTokens(id)[0].Token, second);
}

TEST_F(UserAdminTest, GroupsGrantTheirMembersAndSavingReplacesTheMemberList)
{
    // Users are created in the order in which the member list shows them, so the indexes 0, 1 and
    // 2 below stand for ann, bob and cid.
    CreateUser(u"ann"_s, u"pw"_s, u"status"_s, u"mornings"_s);
    CreateUser(u"bob"_s, u"pw"_s, u"status"_s);
    CreateUser(u"cid"_s, u"pw"_s, u"status"_s);

    TSimpleAuthGroup group = fAdmin->NewGroup();
    EXPECT_TRUE(group.HasScope);
    ASSERT_EQ(group.Members.size(), 3u);
    EXPECT_EQ(group.Members[0].Caption, u"ann (mornings)"_s);
    // The brackets stay even when the description is empty.
    EXPECT_EQ(group.Members[1].Caption, u"bob ()"_s);
    for (const TSimpleAuthMember& member : group.Members)
        EXPECT_FALSE(member.Member);
    group.Name = u"encoder crew"_s;
    group.Permissions->FromString(u"Encoder"_s);
    group.Members[0].Member = group.Members[1].Member = true;
    ASSERT_EQ(fAdmin->SaveGroup(group, {}), TSimpleAuthSaveResult::Saved);
    EXPECT_GT(group.ID, 0);

    QString permissions;
    ASSERT_TRUE(SignsIn(u"ann"_s, u"pw"_s, &permissions));
    // The permissions at sign-in are the user's own joined with those of his groups: "status" from
    // ann herself and "Encoder" from the group.
    EXPECT_EQ(permissions, u"Encoder,status"_s);
    ASSERT_TRUE(SignsIn(u"bob"_s, u"pw"_s, &permissions));
    EXPECT_EQ(permissions, u"Encoder,status"_s);
    ASSERT_TRUE(SignsIn(u"cid"_s, u"pw"_s, &permissions));
    EXPECT_EQ(permissions, u"status"_s);

    // Renamed, and only bob and cid ticked: ann leaves, cid joins.
    TSimpleAuthGroup edited = fAdmin->LoadGroup(group.ID);
    EXPECT_TRUE(edited.Members[0].Member && edited.Members[1].Member && !edited.Members[2].Member);
    edited.Name = u"crew"_s;
    edited.Members[0].Member = false;
    edited.Members[2].Member = true;
    ASSERT_EQ(fAdmin->SaveGroup(edited, {}), TSimpleAuthSaveResult::Saved);
    // The stored list is replaced, not added to: bob and cid make 2. Had ann's row stayed, the
    // count would be higher.
    EXPECT_EQ(CountWhere(u"auth_group_members"_s, u"group_id="_s + QString::number(group.ID)), 2);
    ASSERT_TRUE(SignsIn(u"ann"_s, u"pw"_s, &permissions));
    EXPECT_EQ(permissions, u"status"_s);
    ASSERT_TRUE(SignsIn(u"cid"_s, u"pw"_s, &permissions));
    EXPECT_EQ(permissions, u"Encoder,status"_s);
    const std::optional<TSimpleAuthEntry> listed = Find(fAdmin->LoadGroups(), u"crew"_s);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->HasScope);
    EXPECT_EQ(listed->PermissionsOld, u"Encoder"_s);

    // Revoking: No changes nothing at all (not even the name or the members); Yes removes the
    // group's access and keeps its members.
    const QStringList before = AllRows();
    edited = fAdmin->LoadGroup(group.ID);
    edited.HasScope = false;
    edited.Name = u"ignored"_s;
    // Unticks bob, so that a member list written before the question was answered would show in
    // the comparison.
    edited.Members[1].Member = false;
    QStringList questions;
    EXPECT_EQ(fAdmin->SaveGroup(edited, [&](const QString& q) { questions << q; return false; }), TSimpleAuthSaveResult::Declined);
    EXPECT_EQ(questions, QStringList{u"Are you sure that you want to revoke the permission to use this service?"_s});
    EXPECT_EQ(AllRows(), before);
    // The form is put back to the stored name and members, so that the confirmed save changes
    // nothing but the access. With bob still unticked, the count at the end would be 1 instead of
    // 2.
    edited.Name = u"crew"_s;
    edited.Members[1].Member = true;
    ASSERT_EQ(fAdmin->SaveGroup(edited, [](const QString&) { return true; }), TSimpleAuthSaveResult::Saved);
    // Cid is still a member, but a group without access passes on no permissions.
    ASSERT_TRUE(SignsIn(u"cid"_s, u"pw"_s, &permissions));
    EXPECT_EQ(permissions, u"status"_s);
    EXPECT_FALSE(Find(fAdmin->LoadGroups(), u"crew"_s)->HasScope);
    EXPECT_EQ(CountWhere(u"auth_group_members"_s, u"group_id="_s + QString::number(group.ID)), 2);
}

TEST_F(UserAdminTest, DeletingRemovesEveryRowOfEveryScope)
{
    const std::int32_t ann = CreateUser(u"ann"_s, u"pw"_s, u"status"_s);
    const std::int32_t bob = CreateUser(u"bob"_s, u"pw"_s, u"status"_s);
    TSimpleAuthManager other(fDB, u"DBServer"_s, MakeRef<TNameSetPermissions>());
    Grant(ann, u"read"_s, other.GetScopeID());
    QString token, refresh;
    fStore->RequestToken(u"ann"_s, u"pw"_s, token, refresh);
    // The token texts are overwritten because they do not matter here; the calls are made for the
    // rows they leave in both scopes.
    other.RequestToken(u"ann"_s, u"pw"_s, token, refresh);
    AddSession(ann, other.GetScopeID());
    const std::int32_t group = AddGroup(u"crew"_s, u"Encoder"_s);
    // Gives the group access to the other service too, so deleting it has to reach beyond the
    // scope of fAdmin's own store.
    Execute(u"INSERT INTO auth_group_scopes (group_id, scope_id, permissions) VALUES (:g, :s, 'read')"_s,
            {{u"g"_s, group}, {u"s"_s, other.GetScopeID()}});
    AddMember(group, ann);
    AddMember(group, bob);

    fAdmin->DeleteUser(ann);
    // These four tables refer to the user by user_id. The users table has its own id column and is
    // therefore checked separately.
    const QString annWhere = u"user_id="_s + QString::number(ann);
    for (const char* table : {"auth_tokens", "auth_sessions", "auth_group_members", "auth_user_scopes"})
        EXPECT_EQ(CountWhere(QString::fromLatin1(table), annWhere), 0) << table;
    EXPECT_EQ(CountWhere(u"auth_users"_s, u"id="_s + QString::number(ann)), 0);
    EXPECT_FALSE(SignsIn(u"ann"_s, u"pw"_s));
    EXPECT_TRUE(SignsIn(u"bob"_s, u"pw"_s));
    // Bob's membership in the same group must survive the deletion of ann.
    EXPECT_EQ(CountWhere(u"auth_group_members"_s, u"user_id="_s + QString::number(bob)), 1);

    fAdmin->DeleteGroup(group);
    for (const char* table : {"auth_group_members", "auth_group_scopes"})
        EXPECT_EQ(CountWhere(QString::fromLatin1(table), u"group_id="_s + QString::number(group)), 0) << table;
    EXPECT_TRUE(fAdmin->LoadGroups().empty());
    ASSERT_EQ(fAdmin->LoadUsers().size(), 1u);
}

TEST_F(UserAdminTest, EverythingSurvivesReopeningTheFile)
{
    const std::int32_t ann = CreateUser(u"ann"_s, u"pw"_s, u"status,Encoder"_s, u"mornings"_s);
    CreateUser(u"bob"_s, u"pw2"_s, u"status"_s);
    TSimpleAuthUser bob = fAdmin->LoadUser(Find(fAdmin->LoadUsers(), u"bob"_s)->ID);
    bob.HasScope = false;
    QString message;
    ASSERT_EQ(fAdmin->SaveUser(bob, [](const QString&) { return true; }, message), TSimpleAuthSaveResult::Saved);
    TSimpleAuthGroup group = fAdmin->NewGroup();
    group.Name = u"crew"_s;
    group.Description = u"the encoder crew"_s;
    group.Permissions->FromString(u"Encoder"_s);
    group.Members[0].Member = true;
    ASSERT_EQ(fAdmin->SaveGroup(group, {}), TSimpleAuthSaveResult::Saved);
    const QString token = fAdmin->AddToken(ann);

    // The order matters: the administration refers to the store, so it goes first, then the store,
    // then the fixture's reference to the database. Clearing fDB before reopening keeps the new
    // connection from being opened while the fixture still holds the old one.
    fAdmin.reset();
    fStore.reset();
    fDB = nullptr;
    fDB = TSimpleAuthManager::CreateLocalAuthDB(DBFile());
    fStore = std::make_unique<TSimpleAuthManager>(fDB, u"RESTRemote"_s, MakeRef<TNameSetPermissions>(std::set<QString>{u"status"_s}));
    fAdmin = std::make_unique<TSimpleAuthAdmin>(*fStore);

    const std::vector<TSimpleAuthEntry> users = fAdmin->LoadUsers();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].Name, u"ann"_s);
    EXPECT_EQ(users[0].Description, u"mornings"_s);
    EXPECT_TRUE(users[0].HasScope);
    // Both permissions come back from the file, again in the fixed order and not as they were
    // entered.
    EXPECT_EQ(users[0].Permissions->AsString(), u"Encoder,status"_s);
    EXPECT_EQ(users[1].Name, u"bob"_s);
    EXPECT_FALSE(users[1].HasScope);
    const std::vector<TSimpleAuthEntry> groups = fAdmin->LoadGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].Description, u"the encoder crew"_s);
    TSimpleAuthGroup reloaded = fAdmin->LoadGroup(groups[0].ID);
    ASSERT_EQ(reloaded.Members.size(), 2u);
    EXPECT_TRUE(reloaded.Members[0].Member);
    EXPECT_FALSE(reloaded.Members[1].Member);
    TAuthInfo info;
    EXPECT_TRUE(fStore->AuthToken(token, info));
    EXPECT_TRUE(SignsIn(u"ann"_s, u"pw"_s));
    // His password is right; he is turned away because the revocation was stored as well.
    EXPECT_FALSE(SignsIn(u"bob"_s, u"pw2"_s));
}

// The store keeps serving while the administration writes on its own connection: sign-ins and
// token grants of users it leaves alone never fail, and its edits all arrive.
TEST_F(UserAdminTest, TheStoreServesWhileTheAdministrationWrites)
{
    constexpr int kServers = 3;
    constexpr int kRounds = 40;
    for (int i = 0; i < kServers; ++i)
        CreateUser(u"listener%1"_s.arg(i), u"pw"_s, u"status"_s);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<int> served{0};
    std::vector<std::thread> servers;
    for (int t = 0; t < kServers; ++t) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which requires the threads to be joined before these locals go
        // out of scope.
        servers.emplace_back([&, t] {
            const QString name = u"listener%1"_s.arg(t);
            // An exception that leaves a thread's function ends the whole process, so it is turned
            // into a test failure here.
            try {
                while (!done.load()) {
                    QString token, refresh;
                    fStore->RequestToken(name, u"pw"_s, token, refresh);
                    TAuthInfo info;
                    if (!fStore->AuthToken(token, info) || !fStore->AuthUserEx(name, u"pw"_s, info))
                        ++failures;
                    ++served;
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                // Counting the failure also ends the wait in servedSince, so the writer does not
                // sit out its full minute once a server has stopped.
                ++failures;
            }
        });
    }
    // Each round of writes starts once the store has served again since the last one, so the
    // two take turns as a person at the windows and the clients would.
    const auto servedSince = [&](int iCount) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (served.load() <= iCount && failures.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return served.load() > iCount;
    };
    // The serving threads are joined whatever happens here.
    try {
        for (int round = 0; round < kRounds; ++round) {
            // Asks for one round more than there are servers. With 10 served, the wait ends at 14:
            // at most three of those four rounds can have been under way already, so at least one
            // began after the previous writes.
            if (!servedSince(served.load() + kServers)) {
                ADD_FAILURE() << "the store served nothing more before round " << round;
                break;
            }
            TSimpleAuthUser user = fAdmin->NewUser();
            user.Name = u"edited%1"_s.arg(round);
            QString message;
            // EXPECT and not ASSERT: a failed ASSERT would return from the test at once and skip
            // the joins.
            EXPECT_EQ(fAdmin->SaveUser(user, {}, message), TSimpleAuthSaveResult::Saved);
            fAdmin->AddToken(user.ID);
            TSimpleAuthGroup group = fAdmin->NewGroup();
            group.Name = u"group%1"_s.arg(round);
            // Ticks every user there is at this moment: the listeners, the new user and those kept
            // from earlier rounds.
            for (TSimpleAuthMember& member : group.Members)
                member.Member = true;
            EXPECT_EQ(fAdmin->SaveGroup(group, {}), TSimpleAuthSaveResult::Saved);
            // Odd rounds delete the user just made, together with his token and his membership in
            // the new group. The group itself stays.
            if (round % 2)
                fAdmin->DeleteUser(user.ID);
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    // Has to come before the joins, because the serving loops end on this flag.
    done = true;
    for (auto& thread : servers)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Of 40 rounds the 20 even ones keep their user, which makes 23 with the three listeners. No
    // group is deleted, so all 40 are expected below.
    EXPECT_EQ(fAdmin->LoadUsers().size(), std::size_t(kServers + kRounds / 2));
    EXPECT_EQ(fAdmin->LoadGroups().size(), std::size_t(kRounds));
}
