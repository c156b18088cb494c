#pragma once
// The user store of a music database: the stored users of its auth_* tables with the database's
// permission vocabulary, and the built-in administrator "admin", who is not stored as a user:
// his password lives hashed in the config row "adminpassword" (a default applies without it).
#include "app/auth/user_store.h"
#include "db/permissions/db_permissions.h"

class ISQLConnection;

inline constexpr const char* cDBAdminUser = "admin";
// The password of "admin" while the database has no "adminpassword" row.
inline constexpr const char* cDBAdminDefaultPassword = "admin";
inline constexpr const char* cDBAdminPasswordConfigKey = "adminpassword";

class TDBSimpleAuthManager final : public TSimpleAuthManager {
public:
    explicit TDBSimpleAuthManager(Ref<ISQLConnection> iConnection);

    // "admin" logs in with his password only: EAccessDenied "Access denied".
    void RequestToken(const QString& iUser, const QString& iPassword, QString& oToken, QString& oRefreshToken) override;
    // "admin": valid when CheckAdminPassword accepts, then user ID 0 with full rights.
    bool AuthUserEx(const QString& iUser, const QString& iPassword, TAuthInfo& oAuthInfo) override;
    // No stored user may be called "admin".
    bool ValidateUsername(const QString& iUser) override;

    // The SHA-1 digest of the UTF-8 password as 40 upper-case hexadecimal digits.
    static QString HashAdminPassword(const QString& iPassword);
    bool CheckAdminPassword(const QString& iPassword);
    // EAccessDenied when the old password is wrong; otherwise replaces the row in one
    // transaction.
    void ChangeAdminPassword(const QString& iOldPassword, const QString& iNewPassword);

private:
    Ref<ISQLConnection> fDBConnection;
};
