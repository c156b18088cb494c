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
// Switching the object on tries the connection at once on that thread ("Connecting to %s", then
// "Connected to %s" or "Error connecting to %s: %s" in the system log), so playlist files loaded
// at start-up find their items. A connection that fails is tried again by the object's connect
// thread every retry interval until it succeeds or the object is switched off; while connected
// the thread tests the connection each interval and, when it is lost ("Lost connection to %s:
// %s"), connects anew. A database whose "dbid" is not the configured one counts as failed and
// is never used. Observers hear MSG_DATABASE_CONNECTED and MSG_DATABASE_DISCONNECTED.
//
// The connect thread opens the connection outside the object's lock (the database list shares
// it), so lookups and the other databases never wait for a server that does not answer; an
// attempt that was overtaken by switching off or on is thrown away.
#include "classes/configobj/config_object.h"
#include "playlist/playlist/database_lists_intf.h"
#include "playlist/playlist/item_lookup_intf.h"
#include "sql/core/sql_source.h"

#include "classes/enums/enum_types.h"
#include "db/types/db_types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class TDBAccess;
class TSimpleThread;
class IFactory;

enum TDatabaseState : std::uint8_t { dsDisconnected, dsConnecting, dsConnected };

class TSQLDBConnection : public TConfigObject,
                         public virtual IItemDatabase,
                         public virtual IDatabaseListsProvider,
                         public virtual ISQLConnectionSource {
    SENDALON_CLASS(TSQLDBConnection, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TSQLDBConnection>& f);

    explicit TSQLDBConnection(IInstanceData* iInstance);

    // The access client of the open connection; "Not connected" when the object is off or its
    // connection is not (yet) made.
    Ref<TDBAccess> GetCurrentAccess();
    TDatabaseState GetState();
    // Connects now, on the calling thread, and passes a failure on to the caller; the failure's
    // text stays readable through GetErrorMessage. A login given here (a user name, or a token in
    // iPassword) is used instead of the stored one for this connection, also when the connect
    // thread makes it anew, until the object is switched off; the stored settings are left as
    // they are. An empty one uses the stored login. Like the connect thread, it opens outside
    // the object's lock. A failed connect leaves an object that is off disconnected; one that is
    // switched on keeps trying in the background.
    void ConnectSync(TDBAuthenticationMethod iMethod, const QString& iUser, const QString& iPassword);
    // The text of the last failed ConnectSync.
    QString GetErrorMessage();
    // How long the connect thread waits between two attempts or tests; 5000 ms unless set.
    void SetRetryInterval(std::uint32_t iMilliseconds);
    // A new connection to the database of the current access, the one whose database ID was
    // checked (for the user store of a service kept in the database's auth_* tables); "Not
    // connected" while there is none.
    Ref<ISQLConnection> OpenSQLConnection() override;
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

    // The merged lists of the instance: the database's standard attributes as read at the last
    // connect (null before the first), and the AutoMix rules of the default station and the
    // database while connected (empty otherwise).
    Ref<IStandardAttributes> GetStandardAttributes() override;
    Ref<IAutoMixRuleList> GetAutoMixRules() override;

protected:
    ~TSQLDBConnection() override;

    void DoTurnOn() override;
    void DoTurnOff() override;
    void BeforeDestruction() override;
    QString DoGetCaption() override;
    // Asked by the connect thread while connected, outside the object's lock. Every request of
    // the access client opens a connection of its own, so there is nothing to lose here.
    virtual bool IsConnectionAlive(TDBAccess* iAccess);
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
    Ref<IStandardAttributes> fStandardAttributes;
    QString fErrorMessage;
    std::optional<TDBAuthData> fSessionLogin;

    // The state machine. fAttempt counts switches, so an attempt begun before one is dropped.
    using TOpener = std::function<Ref<TDBAccess>()>;
    // The opener of the current settings; for settings that cannot make a connection, one that
    // fails with their error. Never throws.
    TOpener PrepareOpen();
    TOpener MakeOpener();
    void SetState(TDatabaseState iState);
    // One connect attempt for switch number iAttempt; iOpener is run outside the lock unless the
    // caller holds it. True when the access is installed.
    bool TryConnect(std::uint64_t iAttempt, const TOpener& iOpener);
    void ConnectCycle();
    void Log(TLogCategory iCategory, const char* iFormat, const QStringList& iArguments);

    TDatabaseState fState = dsDisconnected;
    std::uint64_t fAttempt = 0;
    std::atomic<std::uint32_t> fRetryInterval {5000};
    std::unique_ptr<TSimpleThread> fConnectThread;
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

// Registers both kinds for the instance's database list (IID_IDatabase), and the import
// settings (IID_IDBImportSettings).
void RegisterDatabaseClasses(IFactory* iFactory);
