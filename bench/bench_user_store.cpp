// What a password check costs when the user is unknown, when the password is wrong and when it
// is right: the first two must not differ, or the time of an answer tells which names exist.
#include "sql/core/sql_interface.h"
#include "app/auth/user_store.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

class TNoPermissions final : public TInterfacedObject, public ISimpleAuthPermissions {
public:
    QString GetSummary() override { return {}; }
    QString AsString() override { return {}; }
    void FromString(const QString&) override {}
    Ref<ISimpleAuthPermissions> Clone() override { return MakeRef<TNoPermissions>(); }
    Ref<ISimpleAuthPermissions> Union(ISimpleAuthPermissions*) override { return MakeRef<TNoPermissions>(); }
    Ref<ISimpleAuthPermissions> Intersect(ISimpleAuthPermissions*) override { return MakeRef<TNoPermissions>(); }
};

struct TStoreOnDisk {
    TStoreOnDisk()
    {
        db = TSimpleAuthManager::CreateLocalAuthDB(dir.filePath(QStringLiteral("auth.db")));
        store = std::make_unique<TSimpleAuthManager>(db, QStringLiteral("RESTRemote"), MakeRef<TNoPermissions>());
        // The row for ann is built with the manager's own salt and digest functions, so "secret"
        // is the password that matches it.
        const QString salt = TSimpleAuthManager::NewPasswordSalt();
        auto user = db->PrepareInsertStatement(QStringLiteral("id"),
            QStringLiteral("INSERT INTO auth_users (name, pw_salt, pw_hash) VALUES ('ann', :s, :h)"));
        user->SetStringByName(QStringLiteral("s"), salt);
        user->SetStringByName(QStringLiteral("h"), TSimpleAuthManager::PasswordDigest(salt, QStringLiteral("secret")));
        const auto id = user->ExecuteInsert();
        user.reset();
        auto grant = db->PrepareStatement(QStringLiteral("INSERT INTO auth_user_scopes (user_id, scope_id) VALUES (:u, :s)"));
        // ExecuteInsert's result is the new user's id; it ties ann to the scope of the manager
        // created above, so the manager must exist before this row can be written.
        grant->SetIntByName(QStringLiteral("u"), id);
        grant->SetIntByName(QStringLiteral("s"), store->GetScopeID());
        grant->ExecuteUpdatePrepared();
        grant.reset();
        // Enough other users that the name lookup is a real index search.
        db->ExecuteInTransaction([this] {
            // One statement is bound again for each name, inside one transaction instead of one
            // per row. The names run from user0 to user4999, so they collide with neither ann nor
            // nobody.
            auto more = db->PrepareStatement(
                QStringLiteral("INSERT INTO auth_users (name, pw_salt, pw_hash) VALUES (:n, 'x', 'y')"));
            for (int i = 0; i < 5000; ++i) {
                more->SetStringByName(QStringLiteral("n"), QStringLiteral("user%1").arg(i));
                more->ExecuteUpdatePrepared();
            }
        });
    }
    // Members are destroyed in reverse order: the manager first, then this connection reference,
    // and the directory with auth.db last.
    QTemporaryDir dir;
    Ref<ISQLConnection> db;
    std::unique_ptr<TSimpleAuthManager> store;
};

TStoreOnDisk& Store()
{
    // Built on the first call and shared by the three benchmarks. Check calls this before its
    // loop, which keeps the inserts out of the measured time.
    static TStoreOnDisk store;
    return store;
}

void Check(benchmark::State& state, const QString& iUser, const QString& iPassword, bool iExpected)
{
    TSimpleAuthManager& store = *Store().store;
    for (auto _ : state) {
        TAuthInfo info;
        if (store.AuthUserEx(iUser, iPassword, info) != iExpected)
            state.SkipWithError("unexpected answer");
    }
}

void BM_UnknownUser(benchmark::State& state) { Check(state, QStringLiteral("nobody"), QStringLiteral("secret"), false); }
// Differs from the stored password only in the case of the last letter, so the length is that of
// the right one.
void BM_WrongPassword(benchmark::State& state) { Check(state, QStringLiteral("ann"), QStringLiteral("secreT"), false); }
void BM_RightPassword(benchmark::State& state) { Check(state, QStringLiteral("ann"), QStringLiteral("secret"), true); }

}  // namespace

BENCHMARK(BM_UnknownUser);
BENCHMARK(BM_WrongPassword);
BENCHMARK(BM_RightPassword);
BENCHMARK_MAIN();
