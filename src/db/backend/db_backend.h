#pragma once
// Backends answer requests of the music database: a document tree comes back, or a typed
// failure (db_types.h). One backend object answers one request at a time; a second caller
// waits for the first.
#include "db/permissions/db_permissions.h"
#include "db/types/db_types.h"

#include <mutex>

class IPersistentStorage;
class IProgressIndicator;
class ISQLConnection;

class IDBBackend : public virtual IInterface {
public:
    // A copy of the rights of the user the backend acts for.
    virtual Ref<IDBPermissions> GetPermissions() = 0;
    // Answers one request; iProgress may be absent.
    virtual Ref<IPersistentStorage> ProcessRequest(const TDBRequest& iRequest, IProgressIndicator* iProgress = nullptr) = 0;
    // A request of API version 1 without parameters, upload document or progress.
    virtual Ref<IPersistentStorage> ProcessRequest2(const QString& iMethod, const QString& iDocument,
                                                    const QString& iStation) = 0;
    virtual bool IsConnectionAlive() = 0;
};

class ISQLDBBackend : public virtual IDBBackend {
public:
    virtual Ref<ISQLConnection> GetConnection() = 0;
};

// The request frame every backend shares: the object lock around the worker.
class TBaseDBBackend : public TInterfacedObject, public virtual IDBBackend {
public:
    Ref<IPersistentStorage> ProcessRequest(const TDBRequest& iRequest, IProgressIndicator* iProgress = nullptr) final;
    Ref<IPersistentStorage> ProcessRequest2(const QString& iMethod, const QString& iDocument, const QString& iStation) final;
    bool IsConnectionAlive() override { return true; }

protected:
    ~TBaseDBBackend() override = default;
    // Runs under the object lock; iProgress is never absent here.
    virtual Ref<IPersistentStorage> DoProcessRequest(const TDBRequest& iRequest, IProgressIndicator* iProgress) = 0;

    // Recursive: a nested request from the thread that holds it is admitted.
    std::recursive_mutex fObjectLock;
};
