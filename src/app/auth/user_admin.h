#pragma once
// The administration of one service's users, groups and tokens in the user store: what the
// user-management windows show and write, without any window, so that they (and tests, and any
// other front end) share one set of rules.
//
// It works on a connection of its own to the store's database (TSimpleAuthManager::
// CreateDBConnection) and writes the auth_* tables directly. Lists are snapshots; every write
// that takes more than one statement runs in one transaction, so a failure leaves the store as
// it was. Token changes count at once: the store reads the tables at every request.
//
// One thread at a time (the administration's own); the store may serve requests meanwhile.
#include "app/auth/user_store.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class ISQLConnection;

// A user or a group as the lists show it.
struct TSimpleAuthEntry {
    std::int32_t ID = 0;
    QString Name;
    QString Description;
    // Whether it may use the service (it has a row for the service's scope).
    bool HasScope = false;
    // A copy of the service's default permissions loaded with the stored text.
    Ref<ISimpleAuthPermissions> Permissions;
    // The stored text (empty without the scope).
    QString PermissionsOld;
};

// One access token of a user in the service's scope.
struct TSimpleAuthToken {
    std::int32_t ID = 0;
    QString Token;
    QDateTime Created;  // UTC; invalid when unreadable
    QDateTime Expires;  // UTC; invalid when the token does not expire
};

// A user being edited: what the user window holds between loading and OK.
struct TSimpleAuthUser {
    std::int32_t ID = 0;  // 0: a new user
    QString Name;
    QString Description;
    // The password and its repetition; both empty keeps the stored one of an existing user.
    QString Password;
    QString RepeatPassword;
    // Whether the user had the scope when loaded, and whether he is to have it.
    bool HadScope = false;
    bool HasScope = true;
    Ref<ISimpleAuthPermissions> Permissions;
};

// One user as a possible member of a group.
struct TSimpleAuthMember {
    std::int32_t UserID = 0;
    // "name (description)".
    QString Caption;
    bool Member = false;
};

// A group being edited.
struct TSimpleAuthGroup {
    std::int32_t ID = 0;  // 0: a new group
    QString Name;
    QString Description;
    bool HadScope = false;
    bool HasScope = true;
    Ref<ISimpleAuthPermissions> Permissions;
    // Every user, ticked when a member; saving makes the ticked ones the whole member list.
    std::vector<TSimpleAuthMember> Members;
};

// "Invalid user" / "Invalid group": the entry to edit is not (any more) in the store.
SENDALON_EXCEPTION(ESimpleAuthAdminError, Exception);

// Asked before a change that locks someone out of the service; true goes ahead (Yes).
using TSimpleAuthQuestion = std::function<bool(const QString& iQuestion)>;

enum class TSimpleAuthSaveResult {
    Saved,
    // A check failed: the message says which; nothing was written.
    Refused,
    // The question was answered No; nothing was written.
    Declined,
};

class TSimpleAuthAdmin {
public:
    // The questions the administration asks, for the windows that ask them.
    static QString DeleteUserQuestion();
    static QString DeleteGroupQuestion();
    static QString DeleteTokensQuestion();
    // Asked when an existing user loses the service (the revocation and its consequence).
    static QString RevokeUserQuestion();
    static QString RevokeGroupQuestion();

    // A proposed password: 16 characters of the token alphabet.
    static QString GeneratePassword();

    // iManager belongs to the caller and must outlive the administration. Database errors
    // propagate.
    explicit TSimpleAuthAdmin(TSimpleAuthManager& iManager);
    ~TSimpleAuthAdmin();
    TSimpleAuthAdmin(const TSimpleAuthAdmin&) = delete;
    TSimpleAuthAdmin& operator=(const TSimpleAuthAdmin&) = delete;

    // Every user and every group, by name, with their access to this service.
    std::vector<TSimpleAuthEntry> LoadUsers();
    std::vector<TSimpleAuthEntry> LoadGroups();

    // Deletes a user or group with its rows of every scope (sessions, tokens, memberships,
    // scopes), in one transaction.
    void DeleteUser(std::int32_t iUserID);
    void DeleteGroup(std::int32_t iGroupID);

    // A new user: access to the service, a proposed password in both fields, the default
    // permissions.
    TSimpleAuthUser NewUser();
    // An existing user; the password fields stay empty. ESimpleAuthAdminError "Invalid user".
    TSimpleAuthUser LoadUser(std::int32_t iUserID);
    // Checks and writes a user. Refused with oMessage set when a check fails (in this order:
    // empty name, a name the store refuses, a new user without password, passwords that
    // differ); Declined when iAsk refuses the revocation of an existing user's access.
    // Saved: ioUser.ID is the stored ID and HadScope the stored access. Database errors roll
    // everything back and propagate.
    TSimpleAuthSaveResult SaveUser(TSimpleAuthUser& ioUser, const TSimpleAuthQuestion& iAsk, QString& oMessage);

    // The user's tokens in this scope, oldest first.
    std::vector<TSimpleAuthToken> LoadTokens(std::int32_t iUserID);
    // Issues a token (and refresh token) for the user in this scope, at once; the new token.
    QString AddToken(std::int32_t iUserID);
    // Deletes tokens at once: clients using them are refused from their next request on.
    void DeleteTokens(const std::vector<std::int32_t>& iTokenIDs);

    // A new group: access to the service, the default permissions, every user unticked.
    TSimpleAuthGroup NewGroup();
    // An existing group with its members. ESimpleAuthAdminError "Invalid group".
    TSimpleAuthGroup LoadGroup(std::int32_t iGroupID);
    // Writes a group and its member list. Declined, with nothing written, when iAsk refuses the
    // revocation of an existing group's access.
    TSimpleAuthSaveResult SaveGroup(TSimpleAuthGroup& ioGroup, const TSimpleAuthQuestion& iAsk);

    // The statements of one kind of access rows (the users' or the groups'); the implementation's.
    struct TScopeRows;

private:
    // Brings the access row of a user or group (iRows) from what it had to what it is to have.
    void WriteScope(const TScopeRows& iRows, std::int32_t iID, bool iHad, bool iHas, const QString& iPermissions);
    // The users or groups of a list query, by name; the one of that ID when given.
    std::vector<TSimpleAuthEntry> LoadEntries(const char* iSelect, std::optional<std::int32_t> iID = std::nullopt);
    std::vector<TSimpleAuthMember> LoadMembers(std::int32_t iGroupID);
    void Run(const QString& iSQL, const QList<std::pair<QString, std::int64_t>>& iInts,
             const QList<std::pair<QString, QString>>& iStrings = {});

    TSimpleAuthManager& fManager;
    Ref<ISQLConnection> fConnection;
};
