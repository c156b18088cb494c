#pragma once
// The music database on SQL: a local SQLite file (class "DBLocalSQL") or a database on a
// PostgreSQL, MariaDB/MySQL or SQL Server server ("DBNetworkSQL"). Switched on, it opens an
// access client with its settings and keeps it while it is on; playlist files, tools and
// scripts look items up through it (IItemDatabase).
//
// Configuration (section "Database<n>" of part "database"), beside the music database's own
// (base_db_connection.h): "FTSMode", "ExtraConnectionOptions" (appended to the driver
// connection string). Local: "Filename" (a ".qvdb" file that must exist; below the instance's
// data folder it is written as "$DATAFOLDER\..." and read back with either separator) and
// "Synchronous"; the file is opened with the write-ahead log. Network: "ServerType", "Host",
// "Port", "Database", "User", "Password".
#include "dbclient/access/base_db_connection.h"
#include "sql/core/sql_source.h"

class TSimpleThread;
class IFactory;

class TSQLDBConnection : public TBaseDBConnection, public virtual ISQLConnectionSource {
    SENDALON_CLASS(TSQLDBConnection, TBaseDBConnection)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TSQLDBConnection>& f);

    explicit TSQLDBConnection(IInstanceData* iInstance);

    // A new connection to the database of the current access, the one whose database ID was
    // checked (for the user store of a service kept in the database's auth_* tables); "Not
    // connected" while there is none.
    Ref<ISQLConnection> OpenSQLConnection() override;
    // The driver connection string of the settings.
    virtual QString BuildConnectionString() = 0;
    virtual DBTypes::TDBSQLServerType GetSQLServerType() = 0;
    DBTypes::TDBFTSMode GetFTSMode();
    void SetFTSMode(DBTypes::TDBFTSMode iValue);

protected:
    ~TSQLDBConnection() override;

    std::function<Ref<TDBAccess>()> PrepareAccess(const TDBAuthData& iAuthData, bool iPersistentBackend) override;
    // On a connection of its own to the checked database.
    void DoExecuteSQL(const QString& iSQL) override;

    QString fExtraConnectionOptions;

private:
    DBTypes::TDBFTSMode fFTSMode = DBTypes::ftsmFast;
};

class TLocalSQLDBConnection : public TSQLDBConnection {
    SENDALON_CLASS(TLocalSQLDBConnection, TSQLDBConnection)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TLocalSQLDBConnection>& f);
    using TSQLDBConnection::TSQLDBConnection;

    // The file as configured, "$DATAFOLDER\" expanded.
    QString GetFilename();
    void SetFilename(const QString& iValue);
    // "File not found." for a missing file; a file that is not ".qvdb" is refused.
    QString BuildConnectionString() override;
    DBTypes::TDBSQLServerType GetSQLServerType() override { return DBTypes::stSQLite; }

protected:
    ~TLocalSQLDBConnection() override = default;

    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;

private:
    QString fFilename;
    QString fSynchronousMode;
};

class TNetworkSQLDBConnection : public TSQLDBConnection {
    SENDALON_CLASS(TNetworkSQLDBConnection, TSQLDBConnection)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TNetworkSQLDBConnection>& f);
    using TSQLDBConnection::TSQLDBConnection;

    QString BuildConnectionString() override;
    DBTypes::TDBSQLServerType GetSQLServerType() override;

protected:
    ~TNetworkSQLDBConnection() override = default;

private:
    DBTypes::TDBSQLServerType fServerType = DBTypes::stPG;
    QString fHost, fPort, fDatabase, fUser, fPassword;
};

// Registers both kinds for the instance's database list (IID_IDatabase), and the import
// settings (IID_IDBImportSettings).
void RegisterDatabaseClasses(IFactory* iFactory);
