// The backend on PostgreSQL with several connections at once: the retry rule provoked by a real
// serialization conflict with a second connection, a connection the server ends, and the load
// of sixteen backends on sixteen threads.
#include "db_backend_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

class PGBackendTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, TSQLSystem::PostgreSQL);
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        fMusic->Open()->ExecuteDirect(u"INSERT INTO folders (idx, name) VALUES (1, 'Folder')"_s);
    }
    std::unique_ptr<TMusicDatabase> fMusic;
};

// A backend whose extra route meets a write skew with a second connection, for as many attempts
// as asked: the other transaction reads the stations and writes a folder value; this request
// reads the folder values and adds a station; the other commits first. PostgreSQL then cancels
// this request's transaction as the pivot of the conflict. The pauses are recorded, not slept.
class TConflictingBackend final : public TSQLDBBackend {
public:
    TConflictingBackend(const TSQLDBBackendSettings& iSettings, Ref<ISQLConnection> iConnection, Ref<ISQLConnection> iOther,
                        int iConflicts)
        : TSQLDBBackend(nullptr, iSettings, std::move(iConnection)), fOther(std::move(iOther)), fConflicts(iConflicts)
    {
    }
    int Attempts = 0;
    std::vector<int> Pauses;

protected:
    void AddRoutes(std::vector<TDBRoute>& ioRoutes) override
    {
        ioRoutes.push_back(TDBRoute{u"POST"_s, QRegularExpression(u"^/skew$"_s), [this](TSQLDBBackend& iBackend, TDBRouteContext& ioContext) {
                                        Skew(iBackend, ioContext);
                                    }});
        TSQLDBBackend::AddRoutes(ioRoutes);
    }
    void RetryPause(int iMilliseconds) override { Pauses.push_back(iMilliseconds); }

private:
    void Skew(TSQLDBBackend& iBackend, TDBRouteContext& ioContext)
    {
        const bool conflict = Attempts++ < fConflicts;
        if (conflict) {
            fOther->BeginTransaction();
            fOther->PrepareStatement(u"SELECT COUNT(*) FROM stations"_s)->ExecuteQueryPrepared();
            auto write = fOther->PrepareStatement(u"INSERT INTO folder_config (folder, station, name, value) VALUES (1, 1, :n, 'x')"_s);
            write->SetStringByName(u"n"_s, u"other%1"_s.arg(Attempts));
            write->ExecuteUpdatePrepared();
        }
        iBackend.Prepare(u"SELECT COUNT(*) FROM folder_config"_s)->ExecuteQueryPrepared();
        iBackend.Prepare(u"INSERT INTO stations (name) VALUES ('from the request')"_s)->ExecuteUpdatePrepared();
        if (conflict)
            fOther->CommitTransaction();
        ioContext.Result = CreatePersistentString(u"done"_s);
    }

    Ref<ISQLConnection> fOther;
    int fConflicts;
};

Ref<TConflictingBackend> Conflicting(TMusicDatabase& iMusic, int iConflicts)
{
    TSQLDBBackendSettings settings;
    settings.ServerType = stPG;
    settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
    return MakeRef<TConflictingBackend>(settings, iMusic.Open(), iMusic.Open(), iConflicts);
}

int Count(TMusicDatabase& iMusic, const QString& iSQL)
{
    auto rows = iMusic.Open()->PrepareStatement(iSQL)->ExecuteQueryPrepared();
    return rows->First() ? rows->GetInt(1) : -1;
}

TEST_F(PGBackendTest, ASerializationFailureRunsTheRequestAgain)
{
    // Nine conflicts, then the tenth attempt succeeds.
    Ref<TConflictingBackend> backend = Conflicting(*fMusic, 9);
    EXPECT_EQ(Ask(backend.get(), u"POST"_s, u"/skew"_s), u"\"done\""_s);
    EXPECT_EQ(backend->Attempts, 10);
    EXPECT_EQ(backend->Pauses.size(), 9u);
    for (int pause : backend->Pauses)
        EXPECT_TRUE(pause >= 0 && pause <= 499) << pause;
    EXPECT_EQ(backend->GetRetryCount(), 9u);
    EXPECT_EQ(Count(*fMusic, u"SELECT COUNT(*) FROM stations WHERE name='from the request'"_s), 1) << "one attempt committed";
    EXPECT_EQ(Count(*fMusic, u"SELECT COUNT(*) FROM folder_config"_s), 9) << "the other side's nine commits";
}

TEST_F(PGBackendTest, TheTenthSerializationFailureReachesTheCaller)
{
    Ref<TConflictingBackend> backend = Conflicting(*fMusic, 10);
    const QString failure = Failure([&] { Ask(backend.get(), u"POST"_s, u"/skew"_s); });
    EXPECT_TRUE(failure.contains(u"as a pivot"_s)) << failure.toStdString();
    EXPECT_EQ(backend->Attempts, 10);
    EXPECT_EQ(backend->Pauses.size(), 9u) << "no pause after the last attempt";
    EXPECT_EQ(Count(*fMusic, u"SELECT COUNT(*) FROM stations WHERE name='from the request'"_s), 0) << "every attempt rolled back";
}

TEST_F(PGBackendTest, OtherFailuresAreNotRetried)
{
    Ref<TConflictingBackend> backend = Conflicting(*fMusic, 0);
    EXPECT_EQ(Failure([&] { Ask(backend.get(), u"DELETE"_s, u"/stations/1"_s); }),
              u"EDBBackendException 400 Cannot delete the last station"_s);
    EXPECT_TRUE(backend->Pauses.empty());
}

TEST_F(PGBackendTest, ALostConnectionFailsTheRequestAndEveryLaterOne)
{
    Ref<TSQLDBBackend> backend = fMusic->Backend();
    auto pid = backend->GetConnection()->PrepareStatement(u"SELECT pg_backend_pid()"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(pid->First());
    fMusic->Database().OpenAdmin()->ExecuteDirect(u"SELECT pg_terminate_backend(%1)"_s.arg(pid->GetInt(1)));
    const QString first = Failure([&] { Ask(backend.get(), u"PUT"_s, u"/stations/1"_s, "{\"Name\": \"Lost\"}"); });
    EXPECT_TRUE(first.contains(u"connection lost"_s)) << first.toStdString();
    EXPECT_EQ(Failure([&] { Ask(backend.get(), u"GET"_s, u"/ping"_s); }), u"Exception connection lost"_s)
        << "nothing is sent on the half-open connection";
    EXPECT_FALSE(backend->IsConnectionAlive());
    EXPECT_EQ(Count(*fMusic, u"SELECT COUNT(*) FROM stations WHERE name='Lost'"_s), 0);
}

// The session may let the questions the connection keeps prepared go (a pooler, a DISCARD behind
// our back): such a question is asked anew, and the connection does not later ask the server to
// forget what it no longer has, which would spoil the transaction under way.
TEST_F(PGBackendTest, QuestionsTheSessionForgotAreAskedAnewWithoutSpoilingALaterTransaction)
{
    Ref<ISQLConnection> db = fMusic->Open();
    const auto ask = [&](const QString& iSQL) {
        Ref<ISQLResultSet> rows = db->PrepareStatement(iSQL)->ExecuteQueryPrepared();
        return rows->Next() ? rows->GetInt(1) : -1;
    };
    const QString first = u"SELECT COUNT(*) FROM folders"_s;
    const QString second = u"SELECT COUNT(*) + 1 FROM folders"_s;
    // Both asked twice: kept prepared from then on.
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(ask(first), 1);
        EXPECT_EQ(ask(second), 2);
    }
    db->ExecuteDirect(u"DEALLOCATE ALL"_s);
    EXPECT_EQ(ask(first), 1);

    db->BeginTransaction();
    try {
        // The other kept question is gone as well; the first is prepared anew in the transaction.
        EXPECT_EQ(ask(second), 2);
        EXPECT_EQ(ask(first), 1);
        EXPECT_EQ(ask(first), 1);
        db->CommitTransaction();
    } catch (const Exception& e) {
        db->RollbackTransaction();
        ADD_FAILURE() << e.Message().toStdString();
    }
}

// The connection keeps 128 questions prepared and lets the least used go when it prepares
// another. When the session has already dropped them all, letting one go must not ask the server
// for it: inside a transaction that failure would spoil everything else the transaction does.
TEST_F(PGBackendTest, LettingAQuestionGoTheSessionForgotKeepsTheTransaction)
{
    Ref<ISQLConnection> db = fMusic->Open();
    const auto ask = [&](int iNumber) {
        Ref<ISQLResultSet> rows = db->PrepareStatement(u"SELECT COUNT(*) + %1 FROM folders"_s.arg(iNumber))->ExecuteQueryPrepared();
        return rows->Next() ? rows->GetInt(1) : -1;
    };
    for (int number = 0; number < 128; ++number)
        for (int again = 0; again < 2; ++again)
            ASSERT_EQ(ask(number), number + 1);
    db->ExecuteDirect(u"DEALLOCATE ALL"_s);

    db->BeginTransaction();
    try {
        // The second ask prepares a 129th question, and the least used one is let go.
        EXPECT_EQ(ask(1000), 1001);
        EXPECT_EQ(ask(1000), 1001);
        EXPECT_EQ(ask(1001), 1002);
        db->CommitTransaction();
    } catch (const Exception& e) {
        db->RollbackTransaction();
        ADD_FAILURE() << e.Message().toStdString();
    }
    EXPECT_EQ(ask(1000), 1001);
}

// Sixteen backends, one per thread, each on its own connection, for ten seconds: mostly reads of
// configuration and stations, some writes of station values. Every failure is counted by kind;
// the test asserts that the run ends, that every kind is one that serializable isolation
// explains, and prints the figures (requests per second and the 99th percentile).
TEST_F(PGBackendTest, SixteenThreadsForTenSeconds)
{
    constexpr int kThreads = 16;
    constexpr auto kDuration = std::chrono::seconds(10);
    for (int s = 2; s <= 4; ++s)
        fMusic->Open()->ExecuteDirect(u"INSERT INTO stations (name) VALUES ('Station %1')"_s.arg(s));
    std::vector<Ref<TSQLDBBackend>> backends;
    for (int t = 0; t < kThreads; ++t)
        backends.push_back(fMusic->Backend());

    std::mutex resultsLock;
    std::vector<double> latencies;
    std::map<QString, int> failures;
    std::atomic<int> requests{0};
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + kDuration;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<double> mine;
            std::map<QString, int> myFailures;
            IDBBackend* backend = backends[std::size_t(t)].get();
            const QString station = QString::number(1 + t % 4);
            for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
                const auto before = std::chrono::steady_clock::now();
                try {
                    switch (i % 10) {
                    case 0: Ask(backend, u"PUT"_s, u"/stations/%1/config/Load%2"_s.arg(station).arg(t), "\"value\"", station); break;
                    case 1:
                    case 2: Ask(backend, u"GET"_s, u"/stations"_s); break;
                    case 3:
                    case 4: Ask(backend, u"GET"_s, u"/config"_s); break;
                    case 5: Ask(backend, u"GET"_s, u"/config/schemaversion"_s); break;
                    case 6:
                    case 7: Ask(backend, u"GET"_s, u"/stations/%1/config"_s.arg(station), nullptr, station); break;
                    default: Ask(backend, u"GET"_s, u"/stations/%1/config/Load%2"_s.arg(station).arg(t), nullptr, station); break;
                    }
                    mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
                } catch (const Exception& e) {
                    // The first line and PostgreSQL's reason code, without the statement.
                    const QString message = e.Message();
                    QString kind = message.section(u'\n', 0, 0);
                    const qsizetype reason = message.indexOf(u"Reason code:"_s);
                    if (reason >= 0)
                        kind += u" ("_s + message.mid(reason).section(u'.', 0, 0) + u')';
                    if (kind.contains(u"as a pivot"_s))
                        kind = u"pivot after ten attempts"_s;
                    ++myFailures[kind.left(120)];
                }
                ++requests;
            }
            std::lock_guard lock(resultsLock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            for (const auto& [kind, count] : myFailures)
                failures[kind] += count;
        });
    }
    for (auto& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::sort(latencies.begin(), latencies.end());
    ASSERT_FALSE(latencies.empty());
    const double p99 = latencies[std::min(latencies.size() - 1, std::size_t(double(latencies.size()) * 0.99))];
    const double p50 = latencies[latencies.size() / 2];
    std::uint64_t retries = 0;
    for (const auto& backend : backends)
        retries += backend->GetRetryCount();
    int failed = 0;
    for (const auto& [kind, count] : failures) {
        failed += count;
        std::printf("failure x%d: %s\n", count, kind.toUtf8().constData());
        // Serializable transactions may still lose a race the retry rule does not cover
        // (PostgreSQL words those "could not serialize access due to concurrent update").
        EXPECT_TRUE(kind.contains(u"could not serialize access"_s) || kind == u"pivot after ten attempts"_s) << kind.toStdString();
    }
    std::printf("load: %d threads, %.1f s, %d requests, %.0f requests/s, p50 %.2f ms, p99 %.2f ms, %d failed, %llu retried\n",
                kThreads, seconds, requests.load(), double(requests.load()) / seconds, p50, p99, failed,
                static_cast<unsigned long long>(retries));
    RecordProperty("requests_per_second", int(double(requests.load()) / seconds));
    RecordProperty("p99_microseconds", int(p99 * 1000));
    EXPECT_LT(seconds, 60.0) << "every thread ended";
    EXPECT_GT(requests.load(), kThreads);
    // The writes that did succeed are there.
    EXPECT_GT(Count(*fMusic, u"SELECT COUNT(*) FROM station_config WHERE name LIKE 'Load%'"_s), 0);
}

}  // namespace
