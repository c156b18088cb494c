#pragma once
// A music database of the current schema on one of the test systems, and backends on it: the
// built-in administrator by default, or stored users of a given level.
#include "db/backend/db_auth.h"
#include "db/backend/sql_backend.h"
#include "db/schema/db_schema.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/xml/strings.h"
#include "db_test_support.h"

inline TDBSQLServerType DBServerTypeOf(TSQLSystem iSystem)
{
    switch (iSystem) {
    case TSQLSystem::SQLite: return stSQLite;
    case TSQLSystem::PostgreSQL: return stPG;
    case TSQLSystem::MySQL: return stMySQL;
    case TSQLSystem::MSSQL: return stMSSQL;
    }
    return stSQLite;
}

class TMusicDatabase {
public:
    explicit TMusicDatabase(std::unique_ptr<TTestDatabase> iDatabase) : fDatabase(std::move(iDatabase))
    {
        Ref<ISQLConnection> db = fDatabase->Open();
        CreateSchema(db.get(), Type());
    }
    TDBSQLServerType Type() const { return DBServerTypeOf(fDatabase->System()); }
    Ref<ISQLConnection> Open() const { return fDatabase->Open(); }
    const TTestDatabase& Database() const { return *fDatabase; }

    Ref<TSQLDBBackend> Backend(const TDBAuthData& iAuth = TDBAuthData::NewCredentials(QStringLiteral("admin"), QStringLiteral("admin")),
                               IInstanceData* iInstance = nullptr) const
    {
        TSQLDBBackendSettings settings;
        settings.ServerType = Type();
        settings.AuthData = iAuth;
        return MakeRef<TSQLDBBackend>(iInstance, settings, Open());
    }

    // A stored user of the level (full single permissions unless given), with password "pw".
    void AddUser(const QString& iName, TDBUserLevel iLevel, const QStringList& iStations = {},
                 TDBLibraryPermissions iLibrary = TDBLibraryPermissions::All())
    {
        Ref<ISQLConnection> db = Open();
        TDBSimpleAuthManager store(db);  // registers the database's scope
        auto permissions = MakeRef<TDBPermissions>();
        permissions->SetUserLevel(iLevel);
        permissions->SetStations(iStations);
        permissions->SetLibraryPermissions(iLibrary);
        const QString salt = TSimpleAuthManager::NewPasswordSalt();
        auto user = db->PrepareInsertStatement(QStringLiteral("id"),
                                               QStringLiteral("INSERT INTO auth_users (name, pw_salt, pw_hash) VALUES (:n, :s, :h)"));
        user->SetStringByName(QStringLiteral("n"), iName);
        user->SetStringByName(QStringLiteral("s"), salt);
        user->SetStringByName(QStringLiteral("h"), TSimpleAuthManager::PasswordDigest(salt, QStringLiteral("pw")));
        const auto id = user->ExecuteInsert();
        auto grant = db->PrepareStatement(
            QStringLiteral("INSERT INTO auth_user_scopes (user_id, scope_id, permissions) VALUES (:u, :s, :p)"));
        grant->SetIntByName(QStringLiteral("u"), id);
        grant->SetIntByName(QStringLiteral("s"), store.GetScopeID());
        grant->SetMemoByName(QStringLiteral("p"), permissions->AsString());
        grant->ExecuteUpdatePrepared();
    }

private:
    std::unique_ptr<TTestDatabase> fDatabase;
};

inline Ref<IPersistentStorage> Json(const char* iText)
{
    return JSONToPersistentStorage(QString::fromUtf8(iText));
}

// One request; the reply as compact JSON.
inline QString Ask(IDBBackend* iBackend, const QString& iMethod, const QString& iPath, const char* iUpload = nullptr,
                   const QString& iStation = QString(), std::int32_t iVersion = 1)
{
    TDBRequest request;
    request.APIVersion = iVersion;
    request.Method = iMethod;
    request.Document = iPath;
    request.Station = iStation;
    if (iUpload)
        request.UploadDocument = Json(iUpload);
    return iBackend->ProcessRequest(request)->AsJSon(false, false);
}

// What a failing request gives a caller: the class, the code and the message, as one text.
inline QString Failure(const std::function<void()>& iRequest)
{
    try {
        iRequest();
    } catch (const EDBBackendException& e) {
        return QStringLiteral("%1 %2 %3").arg(QStringLiteral("EDBBackendException")).arg(e.Code()).arg(e.Message()) +
               (e.Content() != e.Message() ? QStringLiteral(" | ") + e.Content() : QString());
    } catch (const EAccessDenied& e) {
        return QStringLiteral("EAccessDenied ") + e.Message();
    } catch (const EInvalidRequest& e) {
        return QStringLiteral("EInvalidRequest ") + e.Message();
    } catch (const EConvertError& e) {
        return QStringLiteral("EConvertError ") + e.Message();
    } catch (const EPersistentStorageError& e) {
        return QStringLiteral("EPersistentStorageError ") + e.Message();
    } catch (const Exception& e) {
        return QStringLiteral("Exception ") + e.Message();
    }
    return QStringLiteral("no failure");
}

// A library of the current schema at iConnectionString with one storage ("Music" at
// /srv/music), made by the built-in administrator; its "dbid". For tests that then reach the
// library as the program does, through a configured database connection.
inline QString CreateLibraryWithStorage(TSQLSystem iSystem, const QString& iConnectionString)
{
    Ref<ISQLConnection> connection = CreateSQLConnection(iConnectionString);
    CreateSchema(connection.get(), DBServerTypeOf(iSystem));
    TSQLDBBackendSettings settings;
    settings.ServerType = DBServerTypeOf(iSystem);
    settings.AuthData = TDBAuthData::NewCredentials(QStringLiteral("admin"), QStringLiteral("admin"));
    Ref<TSQLDBBackend> backend = MakeRef<TSQLDBBackend>(nullptr, settings, connection);
    TDBRequest request;
    request.Method = QStringLiteral("POST");
    request.Document = QStringLiteral("/storages");
    request.UploadDocument = JSONToPersistentStorage(QStringLiteral(R"({"Name": "Music", "DefaultLocation": "/srv/music"})"));
    backend->ProcessRequest(request);
    request.Method = QStringLiteral("GET");
    request.Document = QStringLiteral("/config/dbid");
    request.UploadDocument.reset();
    return backend->ProcessRequest(request)->AsString()->GetValue();
}

// A test on each live system (the parameter) with a library of the current schema
// (CreateLibraryWithStorage): a file in a temporary folder for SQLite, else a fresh database of
// the test server (skipped, or failed in CI, without one). The test reaches it as the program
// does, through the configuration part LibraryDatabaseIni(GetParam(), fConnectionString,
// fDatabaseID) writes.
class TLibraryOnSystemTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        if (GetParam() == TSQLSystem::SQLite) {
            fConnectionString = SQLiteConnectionString(fDir.filePath(QStringLiteral("library.qvdb")));
        } else {
            SENDALON_REQUIRE_TEST_DATABASE(fServer, GetParam());
            fConnectionString = fServer->ConnectionString();
        }
        fDatabaseID = CreateLibraryWithStorage(GetParam(), fConnectionString);
    }

    QTemporaryDir fDir;
    std::unique_ptr<TTestDatabase> fServer;
    QString fConnectionString, fDatabaseID;
};
