#pragma once
// Fresh, empty databases for the tests on each system: an SQLite file in a temporary folder, or
// a new database on the PostgreSQL or MariaDB server that scripts/test starts (their
// SENDALON_TEST_PG_* and SENDALON_TEST_MARIADB_* variables). Without the variables a test skips
// with the reason outside CI and fails in CI. The database is dropped again at the end.
#include "sql/core/sql_base.h"
#include "../test_support.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <memory>
#include <optional>

inline bool DBTestsInCI()
{
    const char* ci = std::getenv("CI");
    return ci && QByteArray(ci).toLower() == "true";
}

inline QString DBTestEnv(const char* iName)
{
    const char* value = std::getenv(iName);
    return value ? QString::fromUtf8(value) : QString();
}

inline const char* DBTestSystemName(TSQLSystem iSystem)
{
    switch (iSystem) {
    case TSQLSystem::SQLite: return "SQLite";
    case TSQLSystem::PostgreSQL: return "PostgreSQL";
    case TSQLSystem::MySQL: return "MariaDB";
    case TSQLSystem::MSSQL: return "MSSQL";
    }
    return "?";
}

// gtest parameter names.
inline std::string DBTestParamName(const testing::TestParamInfo<TSQLSystem>& iInfo)
{
    return DBTestSystemName(iInfo.param);
}

class TTestDatabase {
public:
    // Empty when the system's server is not configured; oReason says why.
    static std::unique_ptr<TTestDatabase> Create(TSQLSystem iSystem, QString& oReason)
    {
        auto db = std::unique_ptr<TTestDatabase>(new TTestDatabase(iSystem));
        if (iSystem == TSQLSystem::SQLite) {
            db->fDir = std::make_unique<QTemporaryDir>();
            // The library's own extension: the program's database objects open only such files.
            db->fConnectionString = SQLiteConnectionString(db->fDir->filePath(QStringLiteral("music.qvdb")));
            return db;
        }
        const char* prefix = iSystem == TSQLSystem::PostgreSQL ? "SENDALON_TEST_PG_" : "SENDALON_TEST_MARIADB_";
        auto env = [&](const char* name) { return DBTestEnv((QByteArray(prefix) + name).constData()); };
        if (env("HOST").isEmpty()) {
            oReason = QStringLiteral("%1HOST is not set (scripts/test starts the server)").arg(QLatin1String(prefix))
                      + QString::fromStdString(ServiceStartFailures());
            return nullptr;
        }
        const QString driver = iSystem == TSQLSystem::PostgreSQL ? QStringLiteral("PG") : QStringLiteral("MySQL");
        db->fServerString = QStringLiteral("DriverID=%1;Server=%2;Port=%3;User=%4;Password=%5")
                                .arg(driver, env("HOST"), env("PORT"), env("USER"), SQLConnectionStringValue(env("PASSWORD")));
        db->fAdminString = db->fServerString + QStringLiteral(";Database=") + env("DATABASE");
        db->fName = QStringLiteral("sendalon_t%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        Ref<ISQLConnection> admin = CreateSQLConnection(db->fAdminString);
        admin->ExecuteDirect(QStringLiteral("CREATE DATABASE %1").arg(db->fName));
        db->fConnectionString = db->fServerString + QStringLiteral(";Database=") + db->fName;
        return db;
    }

    ~TTestDatabase()
    {
        if (fName.isEmpty())
            return;
        // The server may still be ending a session of the test; a second attempt then succeeds.
        QString error;
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                Ref<ISQLConnection> admin = CreateSQLConnection(fAdminString);
                admin->ExecuteDirect(fSystem == TSQLSystem::PostgreSQL ? QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(fName)
                                                                       : QStringLiteral("DROP DATABASE %1").arg(fName));
                return;
            } catch (const Exception& e) {
                error = e.Message();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ADD_FAILURE() << "dropping the test database failed: " << error.toStdString();
    }

    TSQLSystem System() const { return fSystem; }
    const QString& ConnectionString() const { return fConnectionString; }
    // A connection to the server's own database (for killing sessions and the like).
    Ref<ISQLConnection> OpenAdmin() const { return CreateSQLConnection(fAdminString.isEmpty() ? fConnectionString : fAdminString); }
    Ref<ISQLConnection> Open() const { return CreateSQLConnection(fConnectionString); }

private:
    explicit TTestDatabase(TSQLSystem iSystem) : fSystem(iSystem) {}

    TSQLSystem fSystem;
    std::unique_ptr<QTemporaryDir> fDir;
    QString fServerString, fAdminString, fConnectionString, fName;
};

// For SetUp: a fresh database of the test's system, or skip/fail as the rules say.
#define SENDALON_REQUIRE_TEST_DATABASE(oDatabase, iSystem)                                             \
    do {                                                                                              \
        QString reason_;                                                                              \
        oDatabase = TTestDatabase::Create(iSystem, reason_);                                          \
        if (!oDatabase) {                                                                             \
            if (DBTestsInCI())                                                                        \
                FAIL() << DBTestSystemName(iSystem) << " server unavailable: " << reason_.toStdString(); \
            GTEST_SKIP() << DBTestSystemName(iSystem) << " server unavailable: " << reason_.toStdString(); \
        }                                                                                             \
    } while (false)

// The systems a live test runs on.
// The configuration part "database.ini" naming one library ("[Database0]"): the database of
// iSystem at iConnectionString, its ID, and the folder of its first storage when given. What a
// station writes to reach its library.
inline QByteArray LibraryDatabaseIni(TSQLSystem iSystem, const QString& iConnectionString, const QString& iDatabaseID,
                                     const QString& iStorage = QString())
{
    const TSQLConnectionString parts(iConnectionString);
    QString ini = QStringLiteral("[Database0]\n");
    if (iSystem == TSQLSystem::SQLite) {
        ini += QStringLiteral("Type=DBLocalSQL\nFilename=") + parts.Value(QStringLiteral("Database")) + QLatin1Char('\n');
    } else {
        ini += QStringLiteral("Type=DBNetworkSQL\nServerType=%1\nHost=%2\nPort=%3\nDatabase=%4\nUser=%5\nPassword=%6\n")
                   .arg(iSystem == TSQLSystem::PostgreSQL ? QStringLiteral("PG") : QStringLiteral("MySQL"),
                        parts.Value(QStringLiteral("Server")), parts.Value(QStringLiteral("Port")),
                        parts.Value(QStringLiteral("Database")), parts.Value(QStringLiteral("User")),
                        parts.Value(QStringLiteral("Password")));
    }
    ini += QStringLiteral("DatabaseID=%1\n").arg(iDatabaseID);
    if (!iStorage.isEmpty())
        ini += QStringLiteral("StorageLocation1=%1\n").arg(iStorage);
    return ini.toUtf8();
}

inline const auto kLiveDBSystems = testing::Values(TSQLSystem::SQLite, TSQLSystem::PostgreSQL, TSQLSystem::MySQL);
