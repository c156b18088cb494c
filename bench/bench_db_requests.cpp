// What one request costs beyond its SQL: GET /stations through the backend (transaction, route
// match, permission-free read, reply document) against the same SELECT run directly through the
// SQL layer in a transaction of its own, on one SQLite file with twenty stations.
#include "db/backend/sql_backend.h"
#include "db/schema/db_schema.h"
#include "classes/json/document_tree.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// The members below are initialised before the constructor body runs, so dir already exists when
// the body asks it for a path. Destroying the struct deletes the directory with the database in
// it.
struct TDatabase {
    TDatabase()
    {
        const QString file = dir.filePath(QStringLiteral("music.db"));
        Ref<ISQLConnection> db = CreateSQLConnection(SQLiteConnectionString(file) + QStringLiteral(";Synchronous=OFF"));
        CreateSchema(db.get(), stSQLite);
        // Adds 19 rows, Station 2 to Station 20; a total of twenty relies on CreateSchema leaving
        // one station behind.
        for (int i = 2; i <= 20; ++i)
            db->ExecuteDirect(QStringLiteral("INSERT INTO stations (name) VALUES ('Station %1')").arg(i));
        connectionString = SQLiteConnectionString(file) + QStringLiteral(";Synchronous=OFF");
    }
    // Prefers /dev/shm, which is memory-backed on Linux, to keep disk speed out of the timings. Qt
    // replaces the XXXXXX with a unique suffix.
    QTemporaryDir dir{QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/sendalon-bench-XXXXXX")
                                                               : QDir::temp().filePath(QStringLiteral("sendalon-bench-XXXXXX"))};
    QString connectionString;
};

TDatabase& Database()
{
    // Built on the first call and kept until exit, so both benchmarks read the same file. Each
    // calls Database() ahead of its loop, which leaves the setup untimed.
    static TDatabase database;
    return database;
}

void BM_StationsThroughTheBackend(benchmark::State& state)
{
    TSQLDBBackendSettings settings;
    settings.ServerType = stSQLite;
    settings.AuthData = TDBAuthData::NewCredentials(QStringLiteral("admin"), QStringLiteral("admin"));
    Ref<TSQLDBBackend> backend = MakeRef<TSQLDBBackend>(nullptr, settings, CreateSQLConnection(Database().connectionString));
    for (auto _ : state) {
        Ref<IPersistentStorage> reply = backend->ProcessRequest2(QStringLiteral("GET"), QStringLiteral("/stations"), QString());
        benchmark::DoNotOptimize(reply.get());
    }
}
BENCHMARK(BM_StationsThroughTheBackend);

void BM_StationsDirectlyThroughTheSQLLayer(benchmark::State& state)
{
    Ref<ISQLConnection> db = CreateSQLConnection(Database().connectionString);
    for (auto _ : state) {
        db->BeginTransaction();
        // Prepared anew in each iteration, so preparation is part of the measured cost.
        Ref<ISQLResultSet> rows = db->PrepareStatement(QStringLiteral("SELECT idx, name FROM stations ORDER BY idx"))->ExecuteQueryPrepared();
        int count = 0;
        // Sums name lengths, not rows, so every name is really fetched: "Station 2" adds 9,
        // "Station 10" adds 10.
        while (rows->Next())
            count += rows->GetString(2).size();
        db->CommitTransaction();
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_StationsDirectlyThroughTheSQLLayer);

}  // namespace
BENCHMARK_MAIN();
