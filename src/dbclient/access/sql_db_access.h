#pragma once
// The access client of an SQL database: its backends are in-process library backends on new
// connections (opened one at a time per connection string, after the schema check; a server's
// are kept open for the next backend), and its
// uploads write into the storage folders on this computer.
#include "db/backend/sql_backend.h"
#include "db/clone/db_clone.h"
#include "dbclient/access/db_access.h"

#include <atomic>

class TBaseSQLDBAccess : public TDBAccess {
public:
    TBaseSQLDBAccess(IInstanceData* iInstance, bool iPersistentBackend, const TSQLDBBackendSettings& iSettings,
                     const QString& iConnectionString, const TDBAccessConfig& iConfig);

    Ref<ISQLConnection> CreateSQLConnection();
    // "Invalid schema version (found %d, need %d). ..." for a database of another version.
    Ref<IDBBackend> CreateBackend() override;
    // (ID, file name inside the storage) of every item of the storage, by file name.
    std::vector<std::pair<QString, QString>> GetStorageItemFiles(const QString& iStorage) override;

    // Stores the stream as iFilename inside storage iStorage and registers the item.
    //  - The name is resolved (".", "..", symbolic links of the existing part) and must lie
    //    inside the storage's folder, compared exactly.
    //  - The file is written under a temporary name in the target's folder and moved into
    //    place: a new name by an exclusive link (an existing file is never overwritten by a
    //    rename-policy upload), a replaced file by an atomic rename.
    //  - Storage and database agree also when the registration fails: a newly placed file is
    //    removed again, and a replaced file keeps its old content under a second name until
    //    the new item is registered (and gets it back when the registration fails). Filing the
    //    new item in iFolder comes after the registration; its failure leaves the file.
    //  - Uploads to one target in this process run one after the other (a lock per target from
    //    the database check to the registration); the check and the registration stay two
    //    requests.
    Ref<IPlaylistItem> UploadFileFromStream(QIODevice* iStream, std::int64_t iLength, IPlaylistItem* iItem,
                                            const QString& iStorage, const QString& iFilename, const QString& iFolder,
                                            const QString& iReplaceID, DBTypes::TDBOverwritePolicy iPolicy,
                                            IProgressIndicator* iProgress) override;
    // iFilename, or when it exists (or iForce) the first free "name (n).ext".
    static QString MakeUniqueFilename(const QString& iFilename, bool iForce);

protected:
    ~TBaseSQLDBAccess() override;

private:
    // Whether connections are kept between backends (sql_kept_connections.h): for servers.
    bool KeepsConnections() const;

    TSQLDBBackendSettings fSettings;
    QString fConnectionString;
    std::atomic<bool> fColumnsChecked {false};
};

// Copies the library behind iSource into iTarget (CloneDatabase of the request layer) through a
// new connection of the source's own; the clone's options and progress as there. Only the
// access of an SQL database of this computer can be copied: any other access is refused with
// "Only an SQL database can be cloned" before the target is touched.
void CloneDatabase(TDBAccess* iSource, const TDBCloneTarget& iTarget, const TDBCloneOptions& iOptions,
                   IProgressIndicator* iProgress = nullptr);

// What a connection hands out for logging in: tokens for a user of the database.
class IDBAuthClient : public virtual IInterface {
public:
    // Both outputs are cleared first; EAccessDenied for a wrong user or password.
    virtual void RequestToken(const QString& iUser, const QString& iPassword, QString& oToken, QString& oRefreshToken) = 0;
};

// The token client of an SQL database: the database's own user store on the given connection.
class TBaseSQLDBAuthClient : public TInterfacedObject, public virtual IDBAuthClient {
public:
    explicit TBaseSQLDBAuthClient(Ref<ISQLConnection> iConnection) : fSQLConnection(std::move(iConnection)) {}
    void RequestToken(const QString& iUser, const QString& iPassword, QString& oToken, QString& oRefreshToken) override;

protected:
    ~TBaseSQLDBAuthClient() override = default;

private:
    Ref<ISQLConnection> fSQLConnection;
};

// The storage-relative name iFilename inside the storage folder iLocation as a resolved local
// path; empty when it would lie outside (after "..", or through a symbolic link that leads out).
QString ResolveInsideStorage(const QString& iLocation, const QString& iFilename);
