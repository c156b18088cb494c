// A copy of a generated library (the argument: items; ten play-log rows per item, five
// attributes per item) from an SQLite file into a new PostgreSQL database, through the program's
// copy against pgloader moving the same file into another new database. Each run gets fresh
// target databases; the program's peak resident memory is reported as "peak_rss_mb".
#include "db/clone/db_clone.h"
#include "db/schema/db_schema.h"
#include "db/schema/db_scripts.h"
#include "sql/core/sql_base.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Times two ways of filling an empty PostgreSQL database from one generated SQLite file. Both
// benchmarks stop early when the environment names no server, then take the source file, which is
// made once and shared. In each iteration the target database is created with the clock paused,
// the copy runs with it going, and the playlistlog rows are counted with it paused again; a count
// other than ten per item fails the run. The server's address and login are read from the
// SENDALON_TEST_PG_ variables.
QString Env(const char* iName)
{
    const char* value = std::getenv(iName);
    return value ? QString::fromUtf8(value) : QString();
}

// Dir owns the folder on disk and removes it, with the file in it, when destroyed, so it must live
// as long as File is in use.
struct TSource {
    std::unique_ptr<QTemporaryDir> Dir;
    QString File;
};

// The generated SQLite library of iItems items, made once per size.
const TSource& Source(int iItems)
{
    // The map lives until the program ends, and std::map leaves its elements in place when others
    // are added, so a returned reference stays valid after another size is requested.
    static std::map<int, TSource> sources;
    TSource& source = sources[iItems];
    if (!source.File.isEmpty())
        return source;
    source.Dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(u"sendalon-bench-XXXXXX"_s));
    source.File = source.Dir->filePath(u"music.qvdb"_s);
    Ref<ISQLConnection> db = CreateSQLConnection(SQLiteConnectionString(source.File) + u";Synchronous=OFF"_s);
    CreateSchema(db.get(), stSQLite);
    const QString n = QString::number(iItems);
    // The argument replaces %1 in every place. With 100000 items, the five-row subquery gives
    // 500000 attributes, and the log's i runs from 0 to 999999: i % 100000 + 1 stays within the
    // item numbers 1 to 100000 and meets each ten times. Both benchmarks check for that factor of
    // ten, so change them together.
    ExecuteSQLScriptText(db.get(), uR"(
INSERT INTO storages (idx, name, defaultLocation) VALUES (1, 'Music', '/music/');
INSERT INTO folders (idx, name) VALUES (1, 'All');
INSERT INTO items (idx, externalid, title, artist, type, duration, storage, filename, xmldata, created, updated)
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)
  SELECT i, 'X' || i, 'Title ' || i, 'Artist ' || (i % 5000), 'Music', 180 + i % 120, 1,
         '/storages/1/files/' || i || '.mp3', '<item/>', '2024-01-01 10:00:00', '2024-01-02 10:00:00' FROM n;
INSERT INTO item_folders SELECT idx, 1 FROM items;
INSERT INTO item_attributes SELECT idx, 'A' || k, 'Value ' || (idx % 97) FROM items,
  (SELECT 1 AS k UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5);
INSERT INTO playlistlog (starttime, station, studio, item, uniqueid, duration, listeners_start)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1 * 10 - 1)
  SELECT datetime('2023-01-01 00:00:00', '+' || (i * 3) || ' minutes'), 1, 'A', i % %1 + 1, 'u' || i, 180, i % 50 FROM n;
)"_s.arg(n), false);
    return source;
}

// A new empty PostgreSQL database, dropped when the object goes.
class TPGDatabase {
public:
    TPGDatabase()
    {
        // One arg() call fills all four places in a single pass, so a value that itself contains
        // %1 or %2 is not taken for a place marker.
        fServer = u"DriverID=PG;Server=%1;Port=%2;User=%3;Password=%4"_s.arg(
            Env("SENDALON_TEST_PG_HOST"), Env("SENDALON_TEST_PG_PORT"), Env("SENDALON_TEST_PG_USER"),
            SQLConnectionStringValue(Env("SENDALON_TEST_PG_PASSWORD")));
        fAdmin = fServer + u";Database="_s + Env("SENDALON_TEST_PG_DATABASE");
        // A random 32-bit number as eight hex digits, padded with zeros: 255 gives
        // sendalon_clone000000ff. The name is all lower case because PostgreSQL folds unquoted
        // names to lower case, and the connection string must match.
        fName = u"sendalon_clone%1"_s.arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        CreateSQLConnection(fAdmin)->ExecuteDirect(u"CREATE DATABASE %1"_s.arg(fName));
    }
    ~TPGDatabase()
    {
        // An exception leaving a destructor would end the program, so a failed drop is swallowed
        // and the database then stays on the server.
        try {
            // The drop goes through the admin database, since PostgreSQL refuses to drop the one a
            // session is connected to. FORCE ends sessions still open on the target, which would
            // otherwise block it.
            CreateSQLConnection(fAdmin)->ExecuteDirect(u"DROP DATABASE %1 WITH (FORCE)"_s.arg(fName));
        } catch (...) {
        }
    }
    const QString& Name() const { return fName; }
    // Rows of a table in the database; -1 when it has no such table.
    std::int64_t Count(const QString& iTable) const
    {
        try {
            Ref<ISQLConnection> db = CreateSQLConnection(fServer + u";Database="_s + fName);
            Ref<ISQLResultSet> count = db->PrepareStatement(u"SELECT COUNT(*) FROM "_s + iTable)->ExecuteQueryPrepared();
            return count->First() ? count->GetInt64(1) : -1;
        } catch (const Exception&) {
            // A failed connection also ends here. An empty table gives 0 instead, and neither
            // value can equal the expected row count.
            return -1;
        }
    }

private:
    QString fServer, fAdmin, fName;
};

// SkipWithError only marks the run and does not leave the function, so the caller must return when
// this gives true.
bool Skipped(benchmark::State& iState)
{
    if (Env("SENDALON_TEST_PG_HOST").isEmpty()) {
        iState.SkipWithError("SENDALON_TEST_PG_HOST is not set (scripts/test starts the server)");
        return true;
    }
    return false;
}

void BM_CloneSQLiteToPostgreSQL(benchmark::State& state)
{
    if (Skipped(state))
        return;
    // Fetched before the loop, so generating the library is not timed.
    const TSource& source = Source(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<TPGDatabase>();
        Ref<ISQLConnection> from = CreateSQLConnection(SQLiteConnectionString(source.File));
        TDBCloneTarget to;
        to.ServerType = stPG;
        to.Host = Env("SENDALON_TEST_PG_HOST");
        to.Port = Env("SENDALON_TEST_PG_PORT");
        to.User = Env("SENDALON_TEST_PG_USER");
        to.Password = Env("SENDALON_TEST_PG_PASSWORD");
        to.Database = target->Name();
        state.ResumeTiming();
        CloneDatabase(from.get(), to, {});
        state.PauseTiming();
        if (target->Count(u"playlistlog"_s) != state.range(0) * 10) {
            state.SkipWithError("the copy is incomplete");
            break;
        }
        // Dropped while the clock is paused; left to the end of the scope, the drop would be
        // timed.
        target.reset();
        state.ResumeTiming();
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so 204800 becomes 200. It is the highest value since the
    // process started, not that of the copy alone.
    state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}

void BM_PgloaderSQLiteToPostgreSQL(benchmark::State& state)
{
    if (Skipped(state))
        return;
    const QString pgloader = QStandardPaths::findExecutable(u"pgloader"_s);
    if (pgloader.isEmpty()) {
        state.SkipWithError("pgloader is not installed (scripts/deps/db.txt)");
        return;
    }
    const TSource& source = Source(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<TPGDatabase>();
        QProcess loader;
        // setProcessEnvironment replaces the whole environment, so the copy of the system's keeps
        // PATH and the rest for pgloader. PGPASSWORD keeps the password out of the URL, where
        // special characters would need escaping.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PGPASSWORD"_s, Env("SENDALON_TEST_PG_PASSWORD"));
        loader.setProcessEnvironment(env);
        const QString url = u"postgresql://%1@%2:%3/%4"_s.arg(Env("SENDALON_TEST_PG_USER"), Env("SENDALON_TEST_PG_HOST"),
                                                              Env("SENDALON_TEST_PG_PORT"), target->Name());
        state.ResumeTiming();
        // The file's extension is the program's own: the type is named.
        loader.start(pgloader, {u"--type"_s, u"sqlite"_s, source.File, url});
        // -1 waits without a time limit; the default of 30 seconds could cut off a long load.
        loader.waitForFinished(-1);
        state.PauseTiming();
        // pgloader ends with 0 also when it left tables out: the play log must be all there.
        const std::int64_t copied = target->Count(u"playlistlog"_s);
        if (loader.exitStatus() != QProcess::NormalExit || loader.exitCode() != 0 || copied != state.range(0) * 10) {
            const QByteArray output = loader.readAllStandardOutput().right(1500) + loader.readAllStandardError().right(1500);
            state.SkipWithError(("pgloader copied " + QByteArray::number(qlonglong(copied)) + " log rows: " + output).constData());
            break;
        }
        target.reset();
        state.ResumeTiming();
    }
}

}  // namespace

// Real time is measured because much of the work happens in the server or in pgloader, whose CPU
// time this process is not charged for. The argument is the item count, so 1000000 log rows are
// expected.
BENCHMARK(BM_CloneSQLiteToPostgreSQL)->Arg(100000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PgloaderSQLiteToPostgreSQL)->Arg(100000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
