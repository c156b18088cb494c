/*
 * Splits each login between the built-in administrator, checked here against a config row, and the
 * stored users, left to the base class. Token requests, logins and name checks first compare the
 * user name with the administrator's, then refuse, answer or delegate. Password check and password
 * change share one hash function and one config key, so the two must stay in step.
 */
#include "db/backend/db_auth.h"

#include "sql/core/sql_interface.h"

#include <QtCore/QCryptographicHash>

// The base is initialised before the member, so it gets its own reference before iConnection is
// moved from.
TDBSimpleAuthManager::TDBSimpleAuthManager(Ref<ISQLConnection> iConnection)
    : TSimpleAuthManager(iConnection, QString(), MakeRef<TDBPermissions>()), fDBConnection(std::move(iConnection))
{
}

QString TDBSimpleAuthManager::HashAdminPassword(const QString& iPassword)
{
    // toHex writes lower case, so byte 0xAB gives "ab" and then "AB"; CheckAdminPassword compares
    // case-sensitively with the stored text.
    return QString::fromLatin1(QCryptographicHash::hash(iPassword.toUtf8(), QCryptographicHash::Sha1).toHex()).toUpper();
}

bool TDBSimpleAuthManager::CheckAdminPassword(const QString& iPassword)
{
    Ref<ISQLPreparedStatement> query = fDBConnection->PrepareStatement(QStringLiteral("SELECT value FROM config WHERE name=:name"));
    query->SetStringByName(QStringLiteral("name"), QLatin1String(cDBAdminPasswordConfigKey));
    Ref<ISQLResultSet> result = query->ExecuteQueryPrepared();
    if (result->First())
        return ConstantTimeEquals(result->GetString(1).toLatin1(), HashAdminPassword(iPassword).toLatin1());
    // Without a row the default applies, which is plain text and so is compared unhashed.
    return ConstantTimeEquals(QByteArray(cDBAdminDefaultPassword), iPassword.toUtf8());
}

void TDBSimpleAuthManager::ChangeAdminPassword(const QString& iOldPassword, const QString& iNewPassword)
{
    if (!CheckAdminPassword(iOldPassword))
        throw EAccessDenied(QStringLiteral("Access denied"));
    // Deleting first works whether or not a row exists. A delete kept without its insert would
    // bring the default password back, hence the transaction.
    ExecuteInTransaction(fDBConnection.get(), [&] {
        Ref<ISQLPreparedStatement> remove = fDBConnection->PrepareStatement(QStringLiteral("DELETE FROM config WHERE name=:name"));
        remove->SetStringByName(QStringLiteral("name"), QLatin1String(cDBAdminPasswordConfigKey));
        remove->ExecuteUpdatePrepared();
        Ref<ISQLPreparedStatement> insert =
            fDBConnection->PrepareStatement(QStringLiteral("INSERT INTO config (name, value) VALUES (:name, :value)"));
        insert->SetStringByName(QStringLiteral("name"), QLatin1String(cDBAdminPasswordConfigKey));
        insert->SetStringByName(QStringLiteral("value"), HashAdminPassword(iNewPassword));
        insert->ExecuteUpdatePrepared();
    });
}

void TDBSimpleAuthManager::RequestToken(const QString& iUser, const QString& iPassword, QString& oToken,
                                        QString& oRefreshToken)
{
    oToken.clear();
    oRefreshToken.clear();
    // Thrown before any password check, with both outputs already empty.
    if (iUser == QLatin1String(cDBAdminUser))
        throw EAccessDenied(QStringLiteral("Access denied"));
    TSimpleAuthManager::RequestToken(iUser, iPassword, oToken, oRefreshToken);
}

bool TDBSimpleAuthManager::AuthUserEx(const QString& iUser, const QString& iPassword, TAuthInfo& oAuthInfo)
{
    if (iUser != QLatin1String(cDBAdminUser))
        return TSimpleAuthManager::AuthUserEx(iUser, iPassword, oAuthInfo);
    if (!CheckAdminPassword(iPassword))
        return false;
    oAuthInfo = TAuthInfo{0, QLatin1String(cDBAdminUser), MakeRef<TDBPermissions>()};
    return true;
}

bool TDBSimpleAuthManager::ValidateUsername(const QString& iUser)
{
    return iUser != QLatin1String(cDBAdminUser) && TSimpleAuthManager::ValidateUsername(iUser);
}
