/*
 * Gives tests of the user store and its administration a fixture that builds a real database per
 * test. SetUp opens the connection first and hands it to the store, so the SQL helpers and the
 * store work on the same database through fDB. The helpers write rows directly, without going
 * through the store, whereas the derived fixture's CreateUser goes through TSimpleAuthAdmin.
 * Permissions travel between objects and table rows as text, which is why the set class can
 * combine itself with another implementation through AsString alone.
 */
#pragma once
// A user store on a fresh local auth.db in a temporary folder, a small permission vocabulary
// (a set of names) and helpers that write users, groups and grants as the administration does.
#include "sql/core/sql_interface.h"
#include "sql/core/sql_preprocess.h"
#include "app/auth/user_admin.h"
#include "app/auth/user_store.h"
#include "../test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <set>

// Permissions as a set of names, stored as a comma-separated list. An empty text gives the
// defaults the vocabulary was made with.
class TNameSetPermissions final : public TInterfacedObject, public ISimpleAuthPermissions {
public:
    // The copy into fDefaults has to come before the move into fNames. Members are initialised in
    // the order of their declaration, so fDefaults must stay declared first.
    explicit TNameSetPermissions(std::set<QString> iDefaults = {}) : fDefaults(iDefaults), fNames(std::move(iDefaults)) {}

    QString GetSummary() override { return QStringLiteral("%1 permissions").arg(fNames.size()); }
    // The set is sorted and free of duplicates, so the text is too: "b,a,b" read by FromString
    // comes back as "a,b". Tests can compare it as a plain string.
    QString AsString() override { return QStringList(fNames.begin(), fNames.end()).join(u','); }
    void FromString(const QString& iValue) override
    {
        // Only a text of length zero restores the defaults. A lone "," passes this check, yields
        // no parts and leaves the set empty.
        if (iValue.isEmpty()) {
            fNames = fDefaults;
            return;
        }
        fNames.clear();
        for (const QString& name : iValue.split(u',', Qt::SkipEmptyParts))
            fNames.insert(name.trimmed());
    }
    Ref<ISimpleAuthPermissions> Clone() override { return Make(fNames); }
    Ref<ISimpleAuthPermissions> Union(ISimpleAuthPermissions* iOther) override
    {
        // Works on a copy, so neither operand changes. iOther must not be null, as Names calls it
        // unchecked.
        std::set<QString> names = fNames;
        for (const QString& name : Names(iOther))
            names.insert(name);
        return Make(std::move(names));
    }
    Ref<ISimpleAuthPermissions> Intersect(ISimpleAuthPermissions* iOther) override
    {
        // Keeps the names found on both sides: "a,b" with "b,c" gives "b". With nothing in common
        // the result is an empty set, not the defaults.
        std::set<QString> names;
        for (const QString& name : Names(iOther))
            if (fNames.count(name))
                names.insert(name);
        return Make(std::move(names));
    }

private:
    // Passes the defaults on, so a later FromString with an empty text works on the result as on
    // this object. The names are then assigned directly, because going through FromString would
    // turn an empty set into the defaults.
    Ref<ISimpleAuthPermissions> Make(std::set<QString> iNames)
    {
        auto result = MakeRef<TNameSetPermissions>(fDefaults);
        result->fNames = std::move(iNames);
        return result;
    }
    static std::set<QString> Names(ISimpleAuthPermissions* iOther)
    {
        std::set<QString> names;
        for (const QString& name : iOther->AsString().split(u',', Qt::SkipEmptyParts))
            names.insert(name);
        return names;
    }

    std::set<QString> fDefaults;
    std::set<QString> fNames;
};

inline QString PermissionText(const TAuthInfo& iInfo)
{
    return iInfo.Permissions ? iInfo.Permissions->AsString() : QStringLiteral("<none>");
}

class UserStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves only this function, with fDB and fStore still null; derived
        // fixtures have to check for that themselves.
        ASSERT_TRUE(fDir.isValid());
        fDB = TSimpleAuthManager::CreateLocalAuthDB(DBFile());
        fStore = std::make_unique<TSimpleAuthManager>(fDB, QStringLiteral("RESTRemote"),
                                                      MakeRef<TNameSetPermissions>(std::set<QString>{QStringLiteral("status")}));
    }

    QString DBFile() const { return fDir.filePath(QString::fromLatin1(cLocalAuthDBFileName)); }

    // Parameter names are given without the colon: "n" fills :n.
    std::int64_t Insert(const QString& iSQL, const QList<std::pair<QString, QString>>& iValues)
    {
        auto statement = fDB->PrepareInsertStatement(QStringLiteral("id"), iSQL);
        for (const auto& [name, value] : iValues)
            statement->SetStringByName(name, value);
        return statement->ExecuteInsert();
    }
    void Execute(const QString& iSQL, const QList<std::pair<QString, std::int64_t>>& iValues = {})
    {
        auto statement = fDB->PrepareStatement(iSQL);
        for (const auto& [name, value] : iValues)
            statement->SetIntByName(name, value);
        statement->ExecuteUpdatePrepared();
    }
    std::int64_t CountRows(const QString& iTable)
    {
        // A table name can't be a bound parameter, so it is joined into the SQL text. The result
        // is -1 if no row comes back, which no real count can equal.
        Ref<ISQLResultSet> query = fDB->PrepareStatement(QStringLiteral("SELECT COUNT(*) FROM ") + iTable)->ExecuteQueryPrepared();
        return query->Next() ? query->GetInt(1) : -1;
    }

    // A user as the administration stores him: a new salt and the digest of salt + password.
    std::int32_t AddUser(const QString& iName, const QString& iPassword)
    {
        // Held in a variable because the stored salt and the one in the digest must be the same; a
        // second call would not match the first.
        const QString salt = TSimpleAuthManager::NewPasswordSalt();
        return std::int32_t(Insert(QStringLiteral("INSERT INTO auth_users (name, pw_salt, pw_hash) VALUES (:n, :s, :h)"),
                                   {{QStringLiteral("n"), iName},
                                    {QStringLiteral("s"), salt},
                                    {QStringLiteral("h"), TSimpleAuthManager::PasswordDigest(salt, iPassword)}}));
    }
    // A negative iScopeID stands for the store's own scope; 0 and above are written as given.
    // AddUser alone writes no such row, so a test can have a user without any grant.
    void Grant(std::int32_t iUserID, const QString& iPermissions, std::int32_t iScopeID = -1)
    {
        auto statement = fDB->PrepareStatement(
            QStringLiteral("INSERT INTO auth_user_scopes (user_id, scope_id, permissions) VALUES (:u, :s, :p)"));
        statement->SetIntByName(QStringLiteral("u"), iUserID);
        statement->SetIntByName(QStringLiteral("s"), iScopeID < 0 ? fStore->GetScopeID() : iScopeID);
        statement->SetStringByName(QStringLiteral("p"), iPermissions);
        statement->ExecuteUpdatePrepared();
    }
    std::int32_t AddUserWithAccess(const QString& iName, const QString& iPassword, const QString& iPermissions)
    {
        const std::int32_t id = AddUser(iName, iPassword);
        Grant(id, iPermissions);
        return id;
    }
    // Writes the group and one scope row for it. It has no members until AddMember links a user.
    std::int32_t AddGroup(const QString& iName, const QString& iPermissions, std::int32_t iScopeID = -1)
    {
        const auto id = std::int32_t(Insert(QStringLiteral("INSERT INTO auth_groups (name) VALUES (:n)"), {{QStringLiteral("n"), iName}}));
        auto statement = fDB->PrepareStatement(
            QStringLiteral("INSERT INTO auth_group_scopes (group_id, scope_id, permissions) VALUES (:g, :s, :p)"));
        statement->SetIntByName(QStringLiteral("g"), id);
        statement->SetIntByName(QStringLiteral("s"), iScopeID < 0 ? fStore->GetScopeID() : iScopeID);
        statement->SetStringByName(QStringLiteral("p"), iPermissions);
        statement->ExecuteUpdatePrepared();
        return id;
    }
    void AddMember(std::int32_t iGroupID, std::int32_t iUserID)
    {
        Execute(QStringLiteral("INSERT INTO auth_group_members (group_id, user_id) VALUES (:g, :u)"),
                {{QStringLiteral("g"), iGroupID}, {QStringLiteral("u"), iUserID}});
    }

    // Each write of the store waits for the disk; in memory-backed storage, where there is one,
    // that costs nothing and the tests stay quick.
    static QString TempTemplate()
    {
        // Static, since it runs in the initialiser of fDir, before the members below it exist.
        // QTemporaryDir replaces the XXXXXX with a unique suffix, which keeps parallel tests
        // apart.
        const QDir shm(QStringLiteral("/dev/shm"));
        return shm.exists() && QFileInfo(shm.path()).isWritable() ? shm.filePath(QStringLiteral("sendalon-auth-XXXXXX"))
                                                                   : QDir::temp().filePath(QStringLiteral("sendalon-auth-XXXXXX"));
    }

    // Members are destroyed in reverse order, so the store and this reference to the connection go
    // before the folder is removed. Keep fDir first.
    QTemporaryDir fDir{TempTemplate()};
    Ref<ISQLConnection> fDB;
    std::unique_ptr<TSimpleAuthManager> fStore;
};

// The store with its administration, the way the management windows write it.
class UserAdminTestBase : public UserStoreTest {
protected:
    void SetUp() override
    {
        UserStoreTest::SetUp();
        // After a failed base SetUp fStore may be null, and dereferencing it here would crash
        // instead of reporting the failure.
        if (!HasFatalFailure())
            fAdmin = std::make_unique<TSimpleAuthAdmin>(*fStore);
    }

    // A user created through the administration, with access to the service; his ID.
    std::int32_t CreateUser(const QString& iName, const QString& iPassword, const QString& iPermissions,
                            const QString& iDescription = QString())
    {
        TSimpleAuthUser user = fAdmin->NewUser();
        user.Name = iName;
        user.Description = iDescription;
        user.Password = user.RepeatPassword = iPassword;
        user.Permissions->FromString(iPermissions);
        QString message;
        // EXPECT lets the test run on after a refused save, with the message in the output; the ID
        // returned is then just what the user record holds.
        EXPECT_EQ(fAdmin->SaveUser(user, {}, message), TSimpleAuthSaveResult::Saved) << message.toStdString();
        return user.ID;
    }

    // Built on a reference to the store. As a member of the derived class it is destroyed before
    // the base's fStore.
    std::unique_ptr<TSimpleAuthAdmin> fAdmin;
};
