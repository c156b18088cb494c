// The backend's retry rule against real lock conflicts: a MariaDB deadlock the server breaks by
// rolling the request back, and a SQLite write lock held by another connection (playout saving
// its play log, say). A conflict runs the request again within the bound; a conflict that lasts
// reaches the caller after it, and nothing of the failed attempts stays.
#include "db_backend_support.h"
#include "classes/threads/simple_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

int Count(const TMusicDatabase& iMusic, const QString& iSQL)
{
    auto rows = iMusic.Open()->PrepareStatement(iSQL)->ExecuteQueryPrepared();
    return rows->First() ? rows->GetInt(1) : -1;
}

bool WaitUntil(const std::function<bool()>& iCondition, std::chrono::seconds iLimit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + iLimit;
    while (std::chrono::steady_clock::now() < end) {
        if (iCondition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return iCondition();
}

// A backend with a route that meets another transaction in a deadlock on its first attempts: the
// request locks station 1; the other transaction, made larger so that the server picks the
// request as its victim, locks station 2 and then waits for station 1; the request then asks for
// station 2. The pauses between attempts are recorded, not slept.
class TDeadlockingBackend final : public TSQLDBBackend {
public:
    TDeadlockingBackend(const TSQLDBBackendSettings& iSettings, const TMusicDatabase& iMusic, int iDeadlocks)
        : TSQLDBBackend(nullptr, iSettings, iMusic.Open()), fMusic(iMusic), fDeadlocks(iDeadlocks)
    {
    }
    ~TDeadlockingBackend() override
    {
        for (std::future<void>& other : fOthers)
            other.wait();
    }
    int Attempts = 0;
    std::vector<int> Pauses;
    std::atomic<int> OthersCommitted {0};

protected:
    void AddRoutes(std::vector<TDBRoute>& ioRoutes) override
    {
        ioRoutes.push_back(TDBRoute{u"POST"_s, QRegularExpression(u"^/deadlock$"_s),
                                    [this](TSQLDBBackend& iBackend, TDBRouteContext& ioContext) { Deadlock(iBackend, ioContext); }});
        TSQLDBBackend::AddRoutes(ioRoutes);
    }
    void RetryPause(int iMilliseconds) override { Pauses.push_back(iMilliseconds); }

private:
    void Deadlock(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
    {
        const int attempt = ++Attempts;
        iBackend.Prepare(u"UPDATE stations SET name = 'request %1' WHERE idx = 1"_s.arg(attempt))->ExecuteUpdatePrepared();
        if (attempt <= fDeadlocks) {
            std::promise<void> holdsStation2;
            std::future<void> ready = holdsStation2.get_future();
            fOthers.push_back(std::async(std::launch::async, [this, attempt, promise = std::move(holdsStation2)]() mutable {
                Ref<ISQLConnection> other = fMusic.Open();
                other->BeginTransaction();
                for (int i = 0; i < 50; ++i)
                    other->ExecuteDirect(u"INSERT INTO folder_config (folder, station, name, value) VALUES (1, 2, 'other %1 %2', 'x')"_s
                                             .arg(attempt)
                                             .arg(i));
                other->ExecuteDirect(u"UPDATE stations SET name = 'other %1' WHERE idx = 2"_s.arg(attempt));
                promise.set_value();
                // (Its rows name station 2, which it locks itself: station 1 is the request's.)
                // Waits for the request's lock on station 1, which the server's victim gives up.
                other->ExecuteDirect(u"UPDATE stations SET name = 'other %1' WHERE idx = 1"_s.arg(attempt));
                other->CommitTransaction();
                ++OthersCommitted;
            }));
            // A failure of the other side (its connection refused on a busy server, say) would
            // otherwise show only as a wait that never came.
            try {
                ready.get();
            } catch (...) {
                ADD_FAILURE() << "the other transaction failed before it waited: "
                              << CurrentExceptionText().toStdString();
            }
            // The other transaction is waiting for station 1 before the request closes the circle.
            Ref<ISQLConnection> watcher = fMusic.Open();
            EXPECT_TRUE(WaitUntil([&] {
                auto rows = watcher->PrepareStatement(u"SELECT COUNT(*) FROM information_schema.innodb_trx WHERE trx_state = 'LOCK WAIT'"_s)
                                ->ExecuteQueryPrepared();
                return rows->First() && rows->GetInt(1) > 0;
            })) << "the other transaction never waited";
        }
        iBackend.Prepare(u"UPDATE stations SET name = 'request %1' WHERE idx = 2"_s.arg(attempt))->ExecuteUpdatePrepared();
        ioContext.Result = CreatePersistentString(u"done"_s);
    }

    const TMusicDatabase& fMusic;
    int fDeadlocks;
    std::vector<std::future<void>> fOthers;
};

TEST(DBConflicts, AMariaDBDeadlockRunsTheRequestAgain)
{
    std::unique_ptr<TTestDatabase> database;
    SENDALON_REQUIRE_TEST_DATABASE(database, TSQLSystem::MySQL);
    TMusicDatabase music(std::move(database));
    music.Open()->ExecuteDirect(u"INSERT INTO folders (idx, name) VALUES (1, 'Folder')"_s);
    music.Open()->ExecuteDirect(u"INSERT INTO stations (name) VALUES ('Second')"_s);
    ASSERT_EQ(Count(music, u"SELECT COUNT(*) FROM stations WHERE idx IN (1, 2)"_s), 2);

    TSQLDBBackendSettings settings;
    settings.ServerType = stMySQL;
    settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
    {
        auto backend = MakeRef<TDeadlockingBackend>(settings, music, 2);
        EXPECT_EQ(Ask(backend.get(), u"POST"_s, u"/deadlock"_s), u"\"done\""_s);
        EXPECT_EQ(backend->Attempts, 3);
        EXPECT_EQ(backend->Pauses.size(), 2u);
        EXPECT_EQ(backend->GetRetryCount(), 2u);
        EXPECT_TRUE(WaitUntil([&] { return backend->OthersCommitted == 2; })) << "the other side went through both times";
    }
    // The last attempt's changes, the other side's rows, nothing of the rolled-back attempts.
    EXPECT_EQ(Count(music, u"SELECT COUNT(*) FROM stations WHERE idx IN (1, 2) AND name = 'request 3'"_s), 2);
    EXPECT_EQ(Count(music, u"SELECT COUNT(*) FROM folder_config"_s), 100);
}

// A SQLite library file whose write lock another connection holds for a while, or for longer
// than the request's whole bound (ten attempts).
class SQLiteWriteLock : public testing::Test {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, TSQLSystem::SQLite);
        fConnectionString = database->ConnectionString();
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
    }

    // A backend that waits 100 ms for a lock before it counts a conflict, and records its pauses.
    class TRecordingBackend final : public TSQLDBBackend {
    public:
        using TSQLDBBackend::TSQLDBBackend;
        std::vector<int> Pauses;

    protected:
        void RetryPause(int iMilliseconds) override
        {
            Pauses.push_back(iMilliseconds);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    Ref<TRecordingBackend> Backend() const
    {
        TSQLDBBackendSettings settings;
        settings.ServerType = stSQLite;
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        return MakeRef<TRecordingBackend>(nullptr, settings, CreateSQLConnection(fConnectionString + u";BusyTimeout=100"_s));
    }

    QString fConnectionString;
    std::unique_ptr<TMusicDatabase> fMusic;
};

TEST_F(SQLiteWriteLock, AWriteThatMeetsALockIsRetriedWithinTheBound)
{
    const struct {
        const char* Name;
        std::chrono::milliseconds Hold;
        bool Succeeds;
    } kCases[] = {
        {"held briefly", std::chrono::milliseconds(400), true},
        {"held beyond the bound", std::chrono::milliseconds(60000), false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        // Made first: a backend sets up its own state in a write of its own.
        Ref<TRecordingBackend> backend = Backend();
        Ref<ISQLConnection> other = CreateSQLConnection(fConnectionString);
        other->ExecuteDirect(u"BEGIN IMMEDIATE"_s);
        std::atomic<bool> release {false};
        std::future<void> holder = std::async(std::launch::async, [&] {
            const auto end = std::chrono::steady_clock::now() + c.Hold;
            while (!release && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            other->ExecuteDirect(u"COMMIT"_s);
        });
        const int before = Count(*fMusic, u"SELECT COUNT(*) FROM stations"_s);
        const auto started = std::chrono::steady_clock::now();
        const QString failure = Failure([&] { Ask(backend.get(), u"POST"_s, u"/stations"_s, "{\"Name\": \"Retried\"}"); });
        const auto took = std::chrono::steady_clock::now() - started;
        release = true;
        holder.get();
        if (c.Succeeds) {
            EXPECT_EQ(failure, u"no failure"_s);
            EXPECT_GE(backend->GetRetryCount(), 1u) << "the lock was met at least once";
            EXPECT_EQ(Count(*fMusic, u"SELECT COUNT(*) FROM stations WHERE name = 'Retried'"_s), 1);
        } else {
            EXPECT_NE(failure, u"no failure"_s);
            EXPECT_EQ(backend->Pauses.size(), 9u) << "ten attempts, no pause after the last";
            EXPECT_EQ(backend->GetRetryCount(), 9u);
            // Ten waits of 100 ms and nine short pauses: far from the holder's minute.
            EXPECT_LT(took, std::chrono::seconds(30));
            EXPECT_EQ(Count(*fMusic, u"SELECT COUNT(*) FROM stations"_s), before) << "nothing of the attempts stays";
        }
        for (int pause : backend->Pauses)
            EXPECT_TRUE(pause >= 0 && pause <= 499) << pause;
        // Clean up for the next row.
        fMusic->Open()->ExecuteDirect(u"DELETE FROM stations WHERE name = 'Retried'"_s);
    }
}

}  // namespace
