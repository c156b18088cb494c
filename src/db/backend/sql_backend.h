#pragma once
// The in-process backend: answers requests with SQL on one connection, one transaction per
// request, by the first route of an ordered table whose method and path pattern match.
//
// A GET runs in a read transaction (on SQLite one that takes no write lock until it writes),
// every other method in one that takes its write lock up front.
//
// A conflict with another transaction rolls the request back and runs it again after a random
// pause of 0 to 499 ms, up to ten attempts in all: a serialization failure that PostgreSQL
// reports for a transaction found to be "a pivot" of a conflict, a deadlock that PostgreSQL or
// MariaDB broke by choosing this transaction, a lock SQLite could not get (ESQLConflict).
// Every other failure rolls back and reaches the caller unchanged.
#include "classes/json/document_tree.h"
#include "classes/texts/value_text.h"
#include "db/backend/db_backend.h"
#include "db/types/playlist_version_info.h"
#include "sql/core/sql_interface.h"

#include <QtCore/QRegularExpression>

#include <functional>
#include <map>
#include <vector>

class IInstanceData;
class IPersistentObject;

// A path part or parameter that should be a number and is not ("'x' is not a valid integer
// value") raises EConvertError, the one of the value texts.

struct TSQLDBBackendSettings {
    TDBSQLServerType ServerType = stSQLite;
    TDBAuthData AuthData;
    TDBFTSMode FTSMode = ftsmFast;
};

// What a route handler gets of one request.
struct TDBRouteContext {
    const TDBRequest& Request;
    IProgressIndicator* Progress;
    // The request's parameters, or an empty list.
    Ref<IStrings> Parameters;
    // The Station text as a number; 0 when empty or not a number.
    std::int32_t StationID = 0;
    // The matched path: element 0 the whole match, then the groups (empty when not taken part).
    QStringList Groups;
    // The reply; starts as a null node.
    Ref<IPersistentStorage> Result;
};

class TSQLDBBackend;
struct TDBRoute {
    QString Method;
    QRegularExpression Pattern;
    std::function<void(TSQLDBBackend&, TDBRouteContext&)> Handler;
};

class TSQLDBBackend : public TBaseDBBackend, public ISQLDBBackend {
public:
    // Reads the schema version and logs the settings' user in (from version 25 on; older
    // databases act as "admin" with full rights). EAccessDenied "Access denied" when refused.
    // iInstance may be absent: no system log then, and no version stamps (model objects need it).
    TSQLDBBackend(IInstanceData* iInstance, const TSQLDBBackendSettings& iSettings, Ref<ISQLConnection> iConnection);

    Ref<IDBPermissions> GetPermissions() override;
    bool IsConnectionAlive() override;
    Ref<ISQLConnection> GetConnection() override { return fConnection; }

    int GetSchemaVersion() const { return fSchemaVersion; }
    const TSQLDBBackendSettings& GetSettings() const { return fSettings; }
    const TAuthInfo& GetAuthInfo() const { return fAuthInfo; }
    // The temporary tables kept for later requests of the connection.
    int KeptTempTableCount() const;
    // How many requests were run again after a conflict (for the load figures).
    std::uint64_t GetRetryCount() const { return fRetries.load(); }

    // Helpers the routes share.
    Ref<ISQLPreparedStatement> Prepare(const QString& iSQL) { return fConnection->PrepareStatement(iSQL); }
    // An empty temporary table "temp" (SQL Server "#TEMP") and 16 hexadecimal digits, with the
    // integer column idx (a primary key when asked) and the extra definitions (", x INT").
    // Within a request the connection keeps its tables and hands them out again in later
    // requests: creating and dropping tables writes the server's catalogue every time, which
    // cost more than the questions themselves. Outside a request a table is made and dropped.
    QString CreateTempTable(bool iPrimaryKey, const QString& iExtraColumns);
    // Gives a table of CreateTempTable back, empty for the next one (PostgreSQL empties it with
    // the commit); one made outside a request is dropped.
    void ReleaseTempTable(const QString& iTable);
    // The same on the way out of a failure: the request's rollback restores every kept table to
    // empty, so nothing is sent to a server that refuses statements after the failure.
    void ReleaseTempTableAfterFailure(const QString& iTable);
    // EInvalidRequest "Missing upload document" / "Invalid upload document type".
    static void RequireUpload(const TDBRouteContext& iContext, TPersistentType iKind);
    // Binds each element of the array (as an integer) to ":item" and runs the statement.
    static void ExecuteForEachItemID(ISQLPreparedStatement* iStatement, IPersistentStorage* iDocument);
    static bool MatchDocument(const TDBRequest& iRequest, const QRegularExpression& iPattern, QStringList& oGroups);
    // The stamp of a stored hour (station, sub-playlist, the hour's start); empty when never
    // stored.
    Ref<IPlaylistVersionInfo> ReadPlaylistVersionInfo(std::int32_t iStation, std::int32_t iSubPlaylist, const QDateTime& iSlot);
    // The text as a 32-bit integer; EConvertError when it is none.
    static std::int32_t ToInt(const QString& iText);

    // Permission checks: L(level) without station, LS(level) with the request's station.
    void RequireLevel(TDBUserLevel iLevel);
    void RequireStationLevel(const TDBRouteContext& iContext, TDBUserLevel iLevel);
    // The level for a station the request names in its path rather than the calling station.
    void RequireLevelForStation(const QString& iStation, TDBUserLevel iLevel);
    void RequireLibrary(TDBLibraryPermission iPermission);

protected:
    ~TSQLDBBackend() override;
    Ref<IPersistentStorage> DoProcessRequest(const TDBRequest& iRequest, IProgressIndicator* iProgress) override;
    // The route table in testing order. Descendants may add routes; they call the inherited one.
    virtual void AddRoutes(std::vector<TDBRoute>& ioRoutes);
    // The pause before a request runs again (iMilliseconds from 0 to 499).
    virtual void RetryPause(int iMilliseconds);

private:
    void RunRoutes(TDBRouteContext& ioContext);
    const std::vector<TDBRoute>& Routes();
    // The kept tables after the request's commit or rollback; the tables to drop once the
    // rollback is done.
    QStringList EndTempTables(bool iCommitted);
    void DropAfterRollback(const QStringList& iTables);

    struct TTempTable {
        QString Shape;  // primary key and extra columns
        bool Created = false;  // made in this request
        bool Released = false;
    };

    IInstanceData* fInstance;  // back link, not counted
    TSQLDBBackendSettings fSettings;
    Ref<ISQLConnection> fConnection;
    TAuthInfo fAuthInfo;
    Ref<IDBPermissions> fPermissions;
    int fSchemaVersion = 0;
    std::vector<TDBRoute> fRoutes;
    bool fRoutesBuilt = false;
    std::atomic<std::uint64_t> fRetries{0};
    // Kept temporary tables by shape, each empty and known to the server; and those the current
    // request took or made.
    std::map<QString, std::vector<QString>> fFreeTempTables;
    std::map<QString, TTempTable> fRequestTempTables;
};

// A route of the table from its method, pattern and handler.
TDBRoute MakeDBRoute(const char* iMethod, const char* iPattern, void (*iHandler)(TSQLDBBackend&, TDBRouteContext&));
// Writes a database-wide configuration value: updates its row, or inserts one when none matched.
void WriteDBConfigValue(TSQLDBBackend& iBackend, const QString& iName, const QString& iValue);

// The routes of the configuration values, the stations and their values (routes 1 to 11), and
// of the storages and sub-playlists (12 to 18).
void AddConfigAndStationRoutes(std::vector<TDBRoute>& ioRoutes);
void AddStorageAndSubPlaylistRoutes(std::vector<TDBRoute>& ioRoutes);
