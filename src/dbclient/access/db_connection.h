#pragma once
// The music database as an object of the instance's database list: a local SQLite file
// (class "DBLocalSQL") or a database on a PostgreSQL, MariaDB/MySQL or SQL Server server
// ("DBNetworkSQL"). Switched on, it opens an access client with its settings and keeps it while
// it is on; playlist files, tools and scripts look items up through it (IItemDatabase).
//
// Configuration (section "Database<n>" of part "database"): "DatabaseID" (the database's "dbid",
// which the database reached must have), "Station", "InboxFolder", "AuthUser", "AuthPassword",
// "FTSMode", "ExtraConnectionOptions", one on/off value per connection option, and
// "StorageLocation<storage>", "BackupStorageLocation<storage>", "CacheStorageLocation<storage>"
// for the storage folders on this computer. Local: "Filename" (a ".qvdb" file that must exist)
// and "Synchronous"; network: "ServerType", "Host", "Port", "Database", "User", "Password".
//
// The connection is opened on the thread that switches the object on; a failure is written to
// the system log ("Error connecting to %s: %s") and leaves the object off.
#include "classes/configobj/config_object.h"
#include "playlist/playlist/item_lookup_intf.h"

#include "classes/enums/enum_types.h"

class TDBAccess;
class IFactory;

class TSQLDBConnection : public TConfigObject, public virtual IItemDatabase {
    SENDALON_CLASS(TSQLDBConnection, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TSQLDBConnection>& f);

    explicit TSQLDBConnection(IInstanceData* iInstance);

    // The access client of the open connection; "Not connected" when the object is off.
    Ref<TDBAccess> GetCurrentAccess();
    // The driver connection string of the settings.
    virtual QString BuildConnectionString() = 0;
    virtual DBTypes::TDBSQLServerType GetSQLServerType() = 0;

    // IItemLookup / IItemDatabase, through the current access.
    Ref<IPlaylistItem> LookupByInternalID(const QString& iID) override;
    Ref<IPlaylistItem> LookupByExternalID(const QString& iID) override;
    Ref<IPlaylistItem> LookupByID(const QString& iID) override;
    // "SendalonDB:" and the configured database ID, also while not connected.
    QString GetDatabaseUniqueID() override;
    QString GetConfigValue(const QString& iName, const QString& iDefault) override;
    QString AddPlaylistItem(IPlaylistItem* iItem, const QString& iFolder) override;

protected:
    ~TSQLDBConnection() override;

    void DoTurnOn() override;
    void DoTurnOff() override;
    QString DoGetCaption() override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;

    QString fExtraConnectionOptions;

private:
    QString fDatabaseID;
    QString fDefaultStation;
    QString fInboxFolder;
    QString fAuthUser;
    QString fAuthPassword;
    DBTypes::TDBFTSMode fFTSMode = DBTypes::ftsmFast;
    Ref<IConfigValues> fOptionValues;  // the option lines as read, for the options and writing back
    Ref<IStrings> fOverrideLocations, fBackupLocations, fCacheLocations;
    Ref<TDBAccess> fCurrentAccess;
};

class TLocalSQLDBConnection : public TSQLDBConnection {
    SENDALON_CLASS(TLocalSQLDBConnection, TSQLDBConnection)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TLocalSQLDBConnection>& f);
    using TSQLDBConnection::TSQLDBConnection;

    // "File not found." for a missing file; a file that is not ".qvdb" is refused.
    QString BuildConnectionString() override;
    DBTypes::TDBSQLServerType GetSQLServerType() override { return DBTypes::stSQLite; }

protected:
    ~TLocalSQLDBConnection() override = default;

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

// Registers both kinds for the instance's database list (IID_IDatabase).
void RegisterDatabaseClasses(IFactory* iFactory);
