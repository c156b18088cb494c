/*
 * Loads, edits and deletes the users, groups and tokens of the user store, with access and
 * permissions seen through the one scope of the manager. The load methods turn joined rows into
 * records that remember in HadScope whether access existed. The save methods compare this with
 * HasScope, ask before access is withdrawn, and write the entry and its scope row in one
 * transaction. An ID of 0 marks a record not stored yet. Statements run on a connection which the
 * constructor obtains from the manager.
 */
#include "app/auth/user_admin.h"

#include "sql/core/sql_interface.h"

namespace {

QString SQL(const char* iText)
{
    return QString::fromLatin1(iText);
}

// Users and groups (e) with their access to the scope (s); the lists add their order, the
// single entry its key.
const char* const cSelectUsers =
    "SELECT e.id, e.name, e.description, s.scope_id, s.permissions FROM auth_users e "
    "LEFT JOIN auth_user_scopes s ON s.user_id=e.id AND s.scope_id=:scope_id";
// The scope is tested in the join and not in a WHERE clause, so groups without access are listed
// too, with NULL in the scope columns. LoadEntries reads the columns by position, so their order
// must match that of the users' query.
const char* const cSelectGroups =
    "SELECT e.id, e.name, e.description, s.scope_id, s.permissions FROM auth_groups e "
    "LEFT JOIN auth_group_scopes s ON s.group_id=e.id AND s.scope_id=:scope_id";
// Lists all users, not just the members: gm.user_id is NULL for those outside the group, and
// LoadMembers turns that into the Member flag.
const char* const cSelectMembers =
    "SELECT u.id, u.name, u.description, gm.user_id FROM auth_users u "
    "LEFT JOIN auth_group_members gm ON gm.user_id=u.id AND gm.group_id=:id ORDER BY u.name";
const char* const cSelectTokens =
    "SELECT id, token, created, expires FROM auth_tokens WHERE user_id=:user_id AND scope_id=:scope_id ORDER BY created";

const char* const cInsertUser =
    "INSERT INTO auth_users (name, description, pw_salt, pw_hash) VALUES (:name, :description, :pw_salt, :pw_hash)";
// The password has a statement of its own, so renaming a user leaves salt and hash alone.
const char* const cUpdateUser = "UPDATE auth_users SET name=:name, description=:description WHERE id=:id";
const char* const cUpdatePassword = "UPDATE auth_users SET pw_salt=:pw_salt, pw_hash=:pw_hash WHERE id=:id";
const char* const cDeleteUserScopeTokens = "DELETE FROM auth_tokens WHERE user_id=:user_id AND scope_id=:scope_id";
const char* const cDeleteUserScopeSessions = "DELETE FROM auth_sessions WHERE user_id=:user_id AND scope_id=:scope_id";

// Run in this order by DeleteUser, with the user's own row last, after the rows that refer to it.
// There is no scope condition, so the user's access to other services goes as well. Each statement
// must use :user_id, the only parameter bound.
const char* const cDeleteUserRows[] = {
    "DELETE FROM auth_sessions WHERE user_id=:user_id",
    "DELETE FROM auth_tokens WHERE user_id=:user_id",
    "DELETE FROM auth_group_members WHERE user_id=:user_id",
    "DELETE FROM auth_user_scopes WHERE user_id=:user_id",
    "DELETE FROM auth_users WHERE id=:user_id",
};
// As with users, the group's own row goes last. The parameter must be called :group_id in each
// statement.
const char* const cDeleteGroupRows[] = {
    "DELETE FROM auth_group_members WHERE group_id=:group_id",
    "DELETE FROM auth_group_scopes WHERE group_id=:group_id",
    "DELETE FROM auth_groups WHERE id=:group_id",
};

const char* const cInsertToken =
    "INSERT INTO auth_tokens (user_id, scope_id, token, refresh_token) VALUES (:user_id, :scope_id, :token, :refresh_token)";
const char* const cDeleteToken = "DELETE FROM auth_tokens WHERE id=:id";

const char* const cInsertGroup = "INSERT INTO auth_groups (name, description) VALUES (:name, :description)";
const char* const cUpdateGroup = "UPDATE auth_groups SET name=:name, description=:description WHERE id=:id";
const char* const cDeleteMembers = "DELETE FROM auth_group_members WHERE group_id=:group_id";
const char* const cInsertMember = "INSERT INTO auth_group_members (group_id, user_id) VALUES (:group_id, :user_id)";

}  // namespace

// The rows that give users or groups access to a scope.
struct TSimpleAuthAdmin::TScopeRows {
    // Also serves as the parameter name: WriteScope binds the ID to it, so it must match the
    // placeholder in the three statements below.
    QString Key;  // the column of the user's or group's ID
    const char* Insert;
    const char* Update;
    const char* Delete;
};

namespace {

const TSimpleAuthAdmin::TScopeRows cUserScopes{
    QStringLiteral("user_id"),
    "INSERT INTO auth_user_scopes (user_id, scope_id, permissions) VALUES (:user_id, :scope_id, :permissions)",
    "UPDATE auth_user_scopes SET permissions=:permissions WHERE user_id=:user_id AND scope_id=:scope_id",
    "DELETE FROM auth_user_scopes WHERE user_id=:user_id AND scope_id=:scope_id",
};
const TSimpleAuthAdmin::TScopeRows cGroupScopes{
    QStringLiteral("group_id"),
    "INSERT INTO auth_group_scopes (group_id, scope_id, permissions) VALUES (:group_id, :scope_id, :permissions)",
    "UPDATE auth_group_scopes SET permissions=:permissions WHERE group_id=:group_id AND scope_id=:scope_id",
    "DELETE FROM auth_group_scopes WHERE group_id=:group_id AND scope_id=:scope_id",
};

QString PermissionText(const Ref<ISimpleAuthPermissions>& iPermissions)
{
    // A missing permissions object is stored as an empty text.
    return iPermissions ? iPermissions->AsString() : QString();
}

}  // namespace

QString TSimpleAuthAdmin::DeleteUserQuestion()
{
    return QStringLiteral("Are you sure that you want to delete this user?");
}

QString TSimpleAuthAdmin::DeleteGroupQuestion()
{
    return QStringLiteral("Are you sure that you want to delete this group?");
}

QString TSimpleAuthAdmin::DeleteTokensQuestion()
{
    return QStringLiteral("Delete selected tokens? This will lock out all clients using any of these tokens.");
}

QString TSimpleAuthAdmin::RevokeUserQuestion()
{
    return RevokeGroupQuestion() + QStringLiteral(" This will delete all active tokens and require the user to re-login later.");
}

QString TSimpleAuthAdmin::RevokeGroupQuestion()
{
    return QStringLiteral("Are you sure that you want to revoke the permission to use this service?");
}

QString TSimpleAuthAdmin::GeneratePassword()
{
    // The same random generator and length as for the tokens in AddToken.
    return TSimpleAuthManager::GetRandomChars(16);
}

TSimpleAuthAdmin::TSimpleAuthAdmin(TSimpleAuthManager& iManager)
    : fManager(iManager), fConnection(iManager.CreateDBConnection())
{
}

TSimpleAuthAdmin::~TSimpleAuthAdmin() = default;

// Prepares, binds and runs one statement without result rows. It opens no transaction itself, so
// callers with several statements that belong together wrap them in ExecuteInTransaction.
void TSimpleAuthAdmin::Run(const QString& iSQL, const QList<std::pair<QString, std::int64_t>>& iInts,
                           const QList<std::pair<QString, QString>>& iStrings)
{
    Ref<ISQLPreparedStatement> statement = fConnection->PrepareStatement(iSQL);
    for (const auto& [name, value] : iInts)
        statement->SetIntByName(name, value);
    for (const auto& [name, value] : iStrings)
        statement->SetStringByName(name, value);
    statement->ExecuteUpdatePrepared();
}

void TSimpleAuthAdmin::WriteScope(const TScopeRows& iRows, std::int32_t iID, bool iHad, bool iHas,
                                  const QString& iPermissions)
{
    const QList<std::pair<QString, std::int64_t>> keys{{iRows.Key, iID},
                                                       {QStringLiteral("scope_id"), fManager.GetScopeID()}};
    // The two flags choose the statement: had and no longer has deletes, had and still has
    // updates, newly has inserts. With neither there is no row to touch and nothing runs. A wrong
    // iHad would update a missing row or insert a second one, so it must reflect what is stored.
    if (iHad && !iHas)
        Run(SQL(iRows.Delete), keys);
    else if (iHas)
        Run(SQL(iHad ? iRows.Update : iRows.Insert), keys, {{QStringLiteral("permissions"), iPermissions}});
}

std::vector<TSimpleAuthEntry> TSimpleAuthAdmin::LoadEntries(const char* iSelect, std::optional<std::int32_t> iID)
{
    // Completes the select passed in, which must therefore end after its join and use the alias e.
    // With an ID at most the matching entry comes back, without one the whole list sorted by name.
    const QString selection = iID ? QStringLiteral(" WHERE e.id=:id") : QStringLiteral(" ORDER BY e.name");
    Ref<ISQLPreparedStatement> statement = fConnection->PrepareStatement(SQL(iSelect) + selection);
    statement->SetIntByName(QStringLiteral("scope_id"), fManager.GetScopeID());
    if (iID)
        statement->SetIntByName(QStringLiteral("id"), *iID);
    Ref<ISQLResultSet> rows = statement->ExecuteQueryPrepared();
    std::vector<TSimpleAuthEntry> result;
    while (rows->Next()) {
        TSimpleAuthEntry entry;
        entry.ID = rows->GetInt(1);
        entry.Name = rows->GetString(2);
        entry.Description = rows->GetString(3);
        // The scope column is NULL exactly when the join found no access row, which tells "no
        // access" apart from access with empty permissions.
        entry.HasScope = !rows->IsNull(4);
        // The stored text is kept beside the permissions object that is built from it.
        entry.PermissionsOld = rows->GetString(5);
        entry.Permissions = fManager.LoadPermissions(entry.PermissionsOld);
        result.push_back(std::move(entry));
    }
    return result;
}

std::vector<TSimpleAuthEntry> TSimpleAuthAdmin::LoadUsers()
{
    return LoadEntries(cSelectUsers);
}

std::vector<TSimpleAuthEntry> TSimpleAuthAdmin::LoadGroups()
{
    return LoadEntries(cSelectGroups);
}

void TSimpleAuthAdmin::DeleteUser(std::int32_t iUserID)
{
    // One transaction: a failure half-way must not leave a user who can still sign in but has
    // lost his tokens and groups.
    ExecuteInTransaction(fConnection.get(), [&] {
        // Any statement that throws leaves the loop, and with it the work of the transaction.
        for (const char* statement : cDeleteUserRows)
            Run(SQL(statement), {{QStringLiteral("user_id"), iUserID}});
    });
}

void TSimpleAuthAdmin::DeleteGroup(std::int32_t iGroupID)
{
    ExecuteInTransaction(fConnection.get(), [&] {
        for (const char* statement : cDeleteGroupRows)
            Run(SQL(statement), {{QStringLiteral("group_id"), iGroupID}});
    });
}

TSimpleAuthUser TSimpleAuthAdmin::NewUser()
{
    TSimpleAuthUser user;
    user.HasScope = true;
    // Both fields get the same generated password, so SaveUser's comparison passes if the
    // administrator leaves them as they are. The plain text stays in the record until SaveUser
    // clears it after a successful save.
    user.Password = user.RepeatPassword = GeneratePassword();
    user.Permissions = fManager.GetDefaultPermissions();
    return user;
}

TSimpleAuthUser TSimpleAuthAdmin::LoadUser(std::int32_t iUserID)
{
    const std::vector<TSimpleAuthEntry> found = LoadEntries(cSelectUsers, iUserID);
    // An empty result means that the user does not exist. A user who merely lacks access is still
    // found, with HasScope false.
    if (found.empty())
        throw ESimpleAuthAdminError(QStringLiteral("Invalid user"));
    TSimpleAuthUser user;
    user.ID = iUserID;
    user.Name = found[0].Name;
    user.Description = found[0].Description;
    // HadScope keeps the stored state while HasScope is open to editing; SaveUser needs both. The
    // password fields stay empty, which SaveUser reads as "keep the current password".
    user.HadScope = user.HasScope = found[0].HasScope;
    user.Permissions = found[0].Permissions;
    return user;
}

TSimpleAuthSaveResult TSimpleAuthAdmin::SaveUser(TSimpleAuthUser& ioUser, const TSimpleAuthQuestion& iAsk, QString& oMessage)
{
    // Doubles as the marker for the checks below: the first one that fails sets the text, and any
    // text means Refused. An old message left in it would refuse a valid user.
    oMessage.clear();
    const bool isNew = ioUser.ID == 0;
    if (ioUser.Name.isEmpty())
        oMessage = QStringLiteral("Login name must not be empty.");
    else if (!fManager.ValidateUsername(ioUser.Name))
        oMessage = QStringLiteral("The login name is invalid.");
    else if (isNew && ioUser.Password.isEmpty())
        oMessage = QStringLiteral("Password must not be empty.");
    else if (!ioUser.Password.isEmpty() && ioUser.Password != ioUser.RepeatPassword)
        oMessage = QStringLiteral("Passwords do not match.");
    if (!oMessage.isEmpty())
        return TSimpleAuthSaveResult::Refused;
    // Only taking away existing access needs consent. Without a question callback the answer
    // counts as no, so access is never withdrawn unasked. Nothing has been written at this point.
    if (!isNew && ioUser.HadScope && !ioUser.HasScope && !(iAsk && iAsk(RevokeUserQuestion())))
        return TSimpleAuthSaveResult::Declined;

    QString salt, hash;
    // A new salt is made for each password change. For an existing user without a new password
    // both texts stay empty, and the empty hash later skips the password update.
    if (!ioUser.Password.isEmpty()) {
        salt = TSimpleAuthManager::NewPasswordSalt();
        hash = TSimpleAuthManager::PasswordDigest(salt, ioUser.Password);
    }
    const QString permissions = PermissionText(ioUser.Permissions);
    // Works on a copy that the insert below overwrites with the new key; ioUser keeps its old ID
    // until the transaction is through.
    std::int32_t id = ioUser.ID;
    ExecuteInTransaction(fConnection.get(), [&] {
        const QList<std::pair<QString, QString>> names{{QStringLiteral("name"), ioUser.Name},
                                                       {QStringLiteral("description"), ioUser.Description}};
        if (isNew) {
            Ref<ISQLPreparedInsertStatement> insert = fConnection->PrepareInsertStatement(QStringLiteral("id"), SQL(cInsertUser));
            for (const auto& [name, value] : names)
                insert->SetStringByName(name, value);
            insert->SetStringByName(QStringLiteral("pw_salt"), salt);
            insert->SetStringByName(QStringLiteral("pw_hash"), hash);
            // The key is needed at once, as WriteScope stores it in the user's scope row.
            id = insert->ExecuteInsert();
        } else {
            Run(SQL(cUpdateUser), {{QStringLiteral("id"), id}}, names);
            if (!hash.isEmpty())
                Run(SQL(cUpdatePassword), {{QStringLiteral("id"), id}},
                    {{QStringLiteral("pw_salt"), salt}, {QStringLiteral("pw_hash"), hash}});
            if (ioUser.HadScope && !ioUser.HasScope) {
                // The user's tokens and sessions of the service go with his access.
                const QList<std::pair<QString, std::int64_t>> keys{{QStringLiteral("user_id"), id},
                                                                   {QStringLiteral("scope_id"), fManager.GetScopeID()}};
                // Without this, tokens and sessions issued earlier would remain stored after the
                // access is gone. Both deletes are limited to this scope, so the user's logins to
                // other services stay.
                Run(SQL(cDeleteUserScopeTokens), keys);
                Run(SQL(cDeleteUserScopeSessions), keys);
            }
        }
        // A new user cannot have a scope row yet, so HadScope is ignored for him and WriteScope
        // inserts instead of updating.
        WriteScope(cUserScopes, id, !isNew && ioUser.HadScope, ioUser.HasScope, permissions);
    });
    // Reached only when the transaction has not thrown. The record now mirrors the store, so
    // saving it again updates the same user, and the plain password is wiped from both fields.
    ioUser.ID = id;
    ioUser.HadScope = ioUser.HasScope;
    ioUser.Password.clear();
    ioUser.RepeatPassword.clear();
    return TSimpleAuthSaveResult::Saved;
}

std::vector<TSimpleAuthToken> TSimpleAuthAdmin::LoadTokens(std::int32_t iUserID)
{
    Ref<ISQLPreparedStatement> statement = fConnection->PrepareStatement(SQL(cSelectTokens));
    statement->SetIntByName(QStringLiteral("user_id"), iUserID);
    statement->SetIntByName(QStringLiteral("scope_id"), fManager.GetScopeID());
    Ref<ISQLResultSet> rows = statement->ExecuteQueryPrepared();
    std::vector<TSimpleAuthToken> result;
    while (rows->Next()) {
        TSimpleAuthToken token;
        token.ID = rows->GetInt(1);
        token.Token = rows->GetString(2);
        token.Created = TSimpleAuthManager::ParseStoredTime(rows->GetString(3));
        // A token with NULL here keeps the default value of Expires instead of a time parsed from
        // nothing.
        if (!rows->IsNull(4))
            token.Expires = TSimpleAuthManager::ParseStoredTime(rows->GetString(4));
        result.push_back(std::move(token));
    }
    return result;
}

QString TSimpleAuthAdmin::AddToken(std::int32_t iUserID)
{
    const QString token = TSimpleAuthManager::GetRandomChars(16);
    // Access and refresh token are drawn separately, and only the access token is returned. The
    // insert names neither created nor expires, so their values are left to the table.
    Run(SQL(cInsertToken), {{QStringLiteral("user_id"), iUserID}, {QStringLiteral("scope_id"), fManager.GetScopeID()}},
        {{QStringLiteral("token"), token}, {QStringLiteral("refresh_token"), TSimpleAuthManager::GetRandomChars(16)}});
    return token;
}

void TSimpleAuthAdmin::DeleteTokens(const std::vector<std::int32_t>& iTokenIDs)
{
    // All or none: a selection half deleted would leave the window's list and the store apart.
    ExecuteInTransaction(fConnection.get(), [&] {
        // An empty selection runs no statement.
        for (std::int32_t id : iTokenIDs)
            Run(SQL(cDeleteToken), {{QStringLiteral("id"), id}});
    });
}

std::vector<TSimpleAuthMember> TSimpleAuthAdmin::LoadMembers(std::int32_t iGroupID)
{
    Ref<ISQLPreparedStatement> statement = fConnection->PrepareStatement(SQL(cSelectMembers));
    statement->SetIntByName(QStringLiteral("id"), iGroupID);
    Ref<ISQLResultSet> rows = statement->ExecuteQueryPrepared();
    std::vector<TSimpleAuthMember> result;
    // The label joins name and description, as in "amy (Sales)". The two-argument form of arg
    // fills both places in one pass, so a "%1" inside a name is not replaced again.
    while (rows->Next())
        result.push_back({rows->GetInt(1), QStringLiteral("%1 (%2)").arg(rows->GetString(2), rows->GetString(3)), !rows->IsNull(4)});
    return result;
}

TSimpleAuthGroup TSimpleAuthAdmin::NewGroup()
{
    TSimpleAuthGroup group;
    group.HasScope = true;
    group.Permissions = fManager.GetDefaultPermissions();
    // Group 0 stands for "not stored yet", so the query returns the users with none marked as a
    // member, ready for selection.
    group.Members = LoadMembers(0);
    return group;
}

TSimpleAuthGroup TSimpleAuthAdmin::LoadGroup(std::int32_t iGroupID)
{
    const std::vector<TSimpleAuthEntry> found = LoadEntries(cSelectGroups, iGroupID);
    if (found.empty())
        throw ESimpleAuthAdminError(QStringLiteral("Invalid group"));
    TSimpleAuthGroup group;
    group.ID = iGroupID;
    group.Name = found[0].Name;
    group.Description = found[0].Description;
    // As for users, the stored state is remembered so that SaveGroup can tell withdrawn access
    // from access that never existed.
    group.HadScope = group.HasScope = found[0].HasScope;
    group.Permissions = found[0].Permissions;
    group.Members = LoadMembers(iGroupID);
    return group;
}

TSimpleAuthSaveResult TSimpleAuthAdmin::SaveGroup(TSimpleAuthGroup& ioGroup, const TSimpleAuthQuestion& iAsk)
{
    const bool isNew = ioGroup.ID == 0;
    // The same consent rule as in SaveUser, with the group's own question, which does not speak of
    // tokens: saving a group deletes none.
    if (!isNew && ioGroup.HadScope && !ioGroup.HasScope && !(iAsk && iAsk(RevokeGroupQuestion())))
        return TSimpleAuthSaveResult::Declined;
    const QString permissions = PermissionText(ioGroup.Permissions);
    std::int32_t id = ioGroup.ID;
    ExecuteInTransaction(fConnection.get(), [&] {
        const QList<std::pair<QString, QString>> names{{QStringLiteral("name"), ioGroup.Name},
                                                       {QStringLiteral("description"), ioGroup.Description}};
        if (isNew) {
            Ref<ISQLPreparedInsertStatement> insert = fConnection->PrepareInsertStatement(QStringLiteral("id"), SQL(cInsertGroup));
            for (const auto& [name, value] : names)
                insert->SetStringByName(name, value);
            id = insert->ExecuteInsert();
        } else {
            Run(SQL(cUpdateGroup), {{QStringLiteral("id"), id}}, names);
            // The member list is replaced as a whole: all old rows go here and the marked users
            // are inserted below. Being in one transaction, a failure between the two cannot leave
            // the group without members.
            Run(SQL(cDeleteMembers), {{QStringLiteral("group_id"), id}});
        }
        WriteScope(cGroupScopes, id, !isNew && ioGroup.HadScope, ioGroup.HasScope, permissions);
        // The list also holds users who are not members, so only marked ones are written. They are
        // stored whether or not the group has access to the scope.
        for (const TSimpleAuthMember& member : ioGroup.Members)
            if (member.Member)
                Run(SQL(cInsertMember), {{QStringLiteral("group_id"), id}, {QStringLiteral("user_id"), member.UserID}});
    });
    // Updated after the transaction, so a failed save of a new group leaves its ID at 0 and a
    // later attempt inserts it again.
    ioGroup.ID = id;
    ioGroup.HadScope = ioGroup.HasScope;
    return TSimpleAuthSaveResult::Saved;
}
