// The idle list of server connections; see the header for why.
#include "dbclient/access/sql_kept_connections.h"

#include "sql/core/sql_kept_session.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

struct TKept {
    Ref<ISQLConnection> Connection;
    ISQLKeptSession::TTempTables Tables;
    TClock::time_point Since;
};

struct TStringEntry {
    int Users = 0;
    std::deque<TKept> Idle;  // the most recently kept first
};

class TKeptConnections {
public:
    // Never destroyed: at the program's end the server connections go with the process, and no
    // driver is called after its library has been shut down.
    static TKeptConnections& Get()
    {
        static auto* list = new TKeptConnections;
        return *list;
    }

    // Pops the most recently kept connection of the string; the expired ones go to ioClose.
    bool Pop(const QString& iKey, TKept& oKept, std::vector<TKept>& ioClose)
    {
        std::lock_guard lock(fLock);
        Expire(ioClose);
        auto found = fStrings.find(iKey);
        if (found == fStrings.end() || found->second.Idle.empty())
            return false;
        oKept = std::move(found->second.Idle.front());
        found->second.Idle.pop_front();
        return true;
    }

    void Put(const QString& iKey, TKept iKept, std::vector<TKept>& ioClose)
    {
        std::lock_guard lock(fLock);
        Expire(ioClose);
        auto found = fStrings.find(iKey);
        if (found == fStrings.end() || found->second.Users <= 0) {
            ioClose.push_back(std::move(iKept));
            return;
        }
        std::deque<TKept>& idle = found->second.Idle;
        idle.push_front(std::move(iKept));
        while (int(idle.size()) > kMaxKeptPerString) {
            ioClose.push_back(std::move(idle.back()));
            idle.pop_back();
        }
    }

    void Begin(const QString& iKey)
    {
        std::lock_guard lock(fLock);
        ++fStrings[iKey].Users;
    }

    void End(const QString& iKey, std::vector<TKept>& ioClose)
    {
        std::lock_guard lock(fLock);
        auto found = fStrings.find(iKey);
        if (found == fStrings.end())
            return;
        if (--found->second.Users > 0)
            return;
        for (TKept& kept : found->second.Idle)
            ioClose.push_back(std::move(kept));
        fStrings.erase(found);
    }

    int Count(const QString& iKey)
    {
        std::lock_guard lock(fLock);
        auto found = fStrings.find(iKey);
        return found == fStrings.end() ? 0 : int(found->second.Idle.size());
    }

private:
    void Expire(std::vector<TKept>& ioClose)
    {
        const TClock::time_point limit = TClock::now() - std::chrono::seconds(kKeptSeconds);
        for (auto& [key, entry] : fStrings)
            while (!entry.Idle.empty() && entry.Idle.back().Since < limit) {
                ioClose.push_back(std::move(entry.Idle.back()));
                entry.Idle.pop_back();
            }
    }

    std::mutex fLock;
    std::map<QString, TStringEntry> fStrings;
};

// Closing a connection talks to the server: never under the list's lock.
void CloseAll(std::vector<TKept>& ioClose) { ioClose.clear(); }

// The connection handed out: forwards everything to the real one and, at its end, offers the
// real one to the idle list.
class TKeptSQLConnection final : public TInterfacedObject, public ISQLConnection, public ISQLKeptSession {
public:
    TKeptSQLConnection(QString iKey, Ref<ISQLConnection> iConnection, TTempTables iTables)
        : fKey(std::move(iKey)), fConnection(std::move(iConnection)), fTables(std::move(iTables))
    {
    }

    Ref<ISQLPreparedStatement> PrepareStatement(const QString& iSQL) override { return fConnection->PrepareStatement(iSQL); }
    Ref<ISQLPreparedInsertStatement> PrepareInsertStatement(const QString& iFieldName, const QString& iSQL) override
    {
        return fConnection->PrepareInsertStatement(iFieldName, iSQL);
    }
    QString GetDriverID() const override { return fConnection->GetDriverID(); }
    TSQLSystem GetSystem() const override { return fConnection->GetSystem(); }
    bool PingServer() override { return fConnection->PingServer(); }
    bool IsLost() const override { return fConnection->IsLost(); }
    Ref<ISQLConnection> Clone() override { return fConnection->Clone(); }
    void SetLockWait(bool iValue) override { fConnection->SetLockWait(iValue); }
    void SetIsolationLevel(TSQLIsolationLevel iLevel) override { fConnection->SetIsolationLevel(iLevel); }
    void BeginTransaction() override { fConnection->BeginTransaction(); }
    void BeginReadTransaction() override { fConnection->BeginReadTransaction(); }
    void CommitTransaction() override { fConnection->CommitTransaction(); }
    void RollbackTransaction() override { fConnection->RollbackTransaction(); }
    bool InTransaction() const override { return fConnection->InTransaction(); }
    QString GetSafeConnectionString() const override { return fConnection->GetSafeConnectionString(); }

    TTempTables TakeTempTables() override { return std::exchange(fTables, {}); }
    // Only a backend's connection is kept, and only when the backend ended with every table it
    // took given back: one used by other code (the SQL console's statements, a clone) may hold a
    // session state of its own (a lock, a setting, a transaction begun as text) that no check here
    // sees.
    void PutTempTables(TTempTables iTables, bool iReusable) override
    {
        fTables = std::move(iTables);
        fReusable = iReusable;
    }

protected:
    void DestroyObject() const noexcept override
    {
        auto* self = const_cast<TKeptSQLConnection*>(this);
        std::vector<TKept> close;
        try {
            // Statements or result sets still holding the real connection would meet the next
            // user on it: such a connection is closed with its last holder instead.
            const auto* counted = dynamic_cast<const TInterfacedObject*>(fConnection.get());
            if (fReusable && counted && counted->RefCount() == 1 && !fConnection->IsLost() && !fConnection->InTransaction())
                TKeptConnections::Get().Put(fKey, TKept {std::move(self->fConnection), std::move(self->fTables), TClock::now()},
                                            close);
        } catch (...) {
            // Keeping is only a saving: the connection is closed below.
        }
        CloseAll(close);
        delete this;
    }

private:
    QString fKey;
    Ref<ISQLConnection> fConnection;
    TTempTables fTables;
    bool fReusable = false;
};

}  // namespace

Ref<ISQLConnection> TakeKeptConnection(const QString& iConnectionString, const std::function<Ref<ISQLConnection>()>& iOpen)
{
    TKept kept;
    std::vector<TKept> close;
    while (TKeptConnections::Get().Pop(iConnectionString, kept, close)) {
        CloseAll(close);
        // The server may have ended the session meanwhile (a restart, an administrator): one
        // round trip now instead of a failed request later.
        bool alive = false;
        try {
            alive = kept.Connection->PingServer() && !kept.Connection->InTransaction();
            if (alive) {
                // What a new connection starts with; an earlier user may have changed it.
                kept.Connection->SetLockWait(true);
                kept.Connection->SetIsolationLevel(ilSerializable);
            }
        } catch (...) {
            alive = false;
        }
        if (alive)
            return Ref<ISQLConnection>(new TKeptSQLConnection(iConnectionString, std::move(kept.Connection), std::move(kept.Tables)));
        kept = TKept {};
    }
    CloseAll(close);
    Ref<ISQLConnection> connection = iOpen();
    return Ref<ISQLConnection>(new TKeptSQLConnection(iConnectionString, std::move(connection), {}));
}

void BeginKeptConnectionsUse(const QString& iConnectionString) { TKeptConnections::Get().Begin(iConnectionString); }

void EndKeptConnectionsUse(const QString& iConnectionString)
{
    std::vector<TKept> close;
    TKeptConnections::Get().End(iConnectionString, close);
    CloseAll(close);
}

int KeptConnectionCount(const QString& iConnectionString) { return TKeptConnections::Get().Count(iConnectionString); }
