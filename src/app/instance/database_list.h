#pragma once
// The instance's list of database objects: its configuration part "database" with sections
// "Database<n>", each made by the factory class registered for IID_IDatabase that answers to
// the section's "Type". The classes come from the areas that reach databases; the instance only
// holds, loads, connects and finally switches off what they made.
//
// Every change of the list checks the unique IDs (two databases whose IDs differ only in letter
// case count as the same; "There are two or more databases with the same database ID (%s)
// registered in the configuration. This will lead to unexpected behaviour." per extra copy, all
// stay in the list) and renews a snapshot that FindByUniqueIDCached reads under a mutex of its
// own, never the list's lock.
#include "app/instance/database_intf.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class TDatabaseList : public TConfigObjectList, public virtual IDatabaseList {
    SENDALON_CLASS(TDatabaseList, TConfigObjectList)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TDatabaseList(IInstanceData* iInstance, bool iOwnsObjects = true);

    Ref<IDatabase> GetDatabase(int iIndex) override;
    void ConnectAllSync() override;
    Ref<IDatabase> FindByUniqueID(const QString& iUniqueID) override;
    Ref<IDatabase> FindByUniqueIDCached(const QString& iUniqueID, bool iUseDefault, IDatabase* iExcept) override;

protected:
    ~TDatabaseList() override;

    void IncUpdateState() override;
    void BeforeDestruction() override;

private:
    std::mutex fCacheMutex;
    std::vector<Ref<IDatabase>> fCache;  // guarded by fCacheMutex
    // Start-up connects still waiting for their server when ConnectAllSync gave up on them; they
    // end with their connect time-out and are joined before the list goes.
    std::vector<std::thread> fLateConnects;
};

// How long ConnectAllSync waits for its connects, all together: a little more than one connect
// time-out of the SQL layer (10 seconds).
inline constexpr std::chrono::seconds kConnectAllLimit {15};
