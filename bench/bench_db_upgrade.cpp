// The schema upgrade from version 16 of a generated library (the argument: items; ten play-log
// rows and five attributes per item, file names and every tenth an icon) through the program's
// upgrade, against the same step scripts, version rows and index script written as one SQL
// script and run through the system's own client (sqlite3, psql). Each run upgrades a fresh
// copy: of the file on SQLite, of a template database on PostgreSQL.
#include "db/schema/db_schema.h"
#include "db/schema/db_scripts.h"
#include "db/schema/db_upgrade.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The fixture is spliced in as the initializer, so it must hold string literals and nothing else;
// the semicolon after the include ends the declaration.
const char* const kSchema16SQLite =
#include "../tests/db/fixtures/schema16_sqlite.inc"
    ;
const char* const kSchema16PG =
#include "../tests/db/fixtures/schema16_pg.inc"
    ;

// The rows of the generated library, in each system's words for a row series.
QString GeneratedRows(int iItems, bool iPG)
{
    // Item numbers run from 1 to iItems; log numbers start at 0 and stop at ten times iItems less
    // one. For 100,000 items that is 0 to 999,999, and i % 100000 + 1 then gives every item
    // exactly ten log rows.
    const QString items = iPG ? u"SELECT i FROM generate_series(1, %1) AS n(i)"_s.arg(iItems)
                              : u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) SELECT i FROM n"_s.arg(iItems);
    const QString log = iPG ? u"SELECT i FROM generate_series(0, %1) AS n(i)"_s.arg(iItems * 10 - 1)
                            : u"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) SELECT i FROM n"_s.arg(iItems * 10 - 1);
    // Each log row starts three minutes after the one before, so no two rows share a start time.
    const QString time = iPG ? u"TIMESTAMP '2023-01-01 00:00:00' + i * INTERVAL '3 minutes'"_s
                             : u"datetime('2023-01-01 00:00:00', '+' || (i * 3) || ' minutes')"_s;
    // The three-argument arg fills %1 to %3 in one pass and leaves %4 for the second call. The
    // modulo signs survive because a space follows them: arg takes only a percent sign with a
    // number for a place marker. Items go in before the three tables that select from them.
    return uR"(
INSERT INTO config VALUES ('schemaversion', '16');
INSERT INTO stations (idx, name) VALUES (1, 'Default');
INSERT INTO storages (idx, name) VALUES (1, 'Music');
INSERT INTO folders (idx, name) VALUES (1, 'All');
INSERT INTO items (idx, externalid, title, artists, type, duration, iconfilename, icondata, xmldata, created)
  SELECT i, 'X' || i, 'Title ' || i, 'Artist ' || (i % 5000), 'Music', 180 + i % 120,
         CASE WHEN i % 10 = 0 THEN 'icon' || i || '.png' END, CASE WHEN i % 10 = 0 THEN 'ICON' END, '<item/>',
         '2024-01-01 10:00:00' FROM (%1) n;
INSERT INTO item_filenames SELECT idx, 1, '/music/' || idx || '.mp3' FROM items;
INSERT INTO item_folders SELECT idx, 1, NULL FROM items;
INSERT INTO item_attributes SELECT idx, NULL, 'A' || k, 'Value ' || (idx % 97) FROM items,
  (SELECT 1 AS k UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5) ks;
INSERT INTO playlistlog (starttime, station, item, uniqueid, duration)
  SELECT %3, 1, i % %4 + 1, 'u' || i, 180 FROM (%2) n;
)"_s.arg(items, log, time).arg(iItems);
}

// The steps as one script for the system's client: each in a transaction with its version row,
// the index script after it (an index whose columns come later fails and the script goes on).
QString UpgradeScript(TDBSQLServerType iType)
{
    // Starts at 17 because the source is at version 16. The index statements stand after COMMIT,
    // so one that fails cannot undo the step before it.
    QString script;
    for (int version = 17; version <= cDBSchemaVersion; ++version) {
        // The marker is no SQL and is cut out; the statement behind it stays and runs like the
        // others.
        script += u"BEGIN;\n"_s + LoadDBScript(DBUpgradeScriptName(version, iType)).replace(u"#FAILSAFE# "_s, QString()) +
                  u"\nUPDATE config SET value='%1' WHERE name='schemaversion';\nCOMMIT;\n"_s.arg(version);
        // Puts IF NOT EXISTS behind the first two words, so the script can be repeated after every
        // version: "CREATE INDEX a ON t(c)" becomes "CREATE INDEX IF NOT EXISTS a ON t(c)". This
        // needs statements with exactly two words before the index name and single spaces between
        // them.
        for (const QString& statement : SplitSQLStatements(LoadDBScript(u"sql_indices"_s)))
            script += statement.section(u' ', 0, 1) + u" IF NOT EXISTS "_s + statement.section(u' ', 2) + u";\n"_s;
    }
    return script;
}

// Dir owns the directory on disk and removes it when destroyed, so File is good only as long as
// Dir lives.
struct TSource {
    std::unique_ptr<QTemporaryDir> Dir;
    QString File;
};

// Builds the version-16 file on the first call for an item count and returns the same one
// afterwards, so both SQLite benchmarks start from equal data. An empty File marks an entry not
// yet built. The reference stays good when other sizes are added, as a std::map does not move its
// entries.
const TSource& Source(int iItems)
{
    static std::map<int, TSource> sources;
    TSource& source = sources[iItems];
    if (!source.File.isEmpty())
        return source;
    source.Dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(u"sendalon-bench-XXXXXX"_s));
    source.File = source.Dir->filePath(u"music16.qvdb"_s);
    // This reference is local and ends with the function, before a caller copies the file.
    Ref<ISQLConnection> db = CreateSQLConnection(SQLiteConnectionString(source.File));
    ExecuteSQLScriptText(db.get(), QString::fromUtf8(kSchema16SQLite), false);
    RecreateIndices(db.get(), stSQLite);
    db->ExecuteInTransaction([&] {
        ExecuteSQLScriptText(db.get(), GeneratedRows(iItems, false), false);
    });
    return source;
}

// Gives each run an unupgraded file under a fixed name. QFile::copy does not overwrite, so without
// the remove a second run would get the file the first one had already upgraded.
QString FreshCopy(const TSource& iSource, const QString& iName)
{
    const QString copy = iSource.Dir->filePath(iName);
    QFile::remove(copy);
    QFile::copy(iSource.File, copy);
    return copy;
}

// Reads the first column of the first row over a connection of its own. No row gives -1, which
// matches none of the expected counts, so the caller's check fails.
int64_t Count(const QString& iFile, const QString& iSQL)
{
    Ref<ISQLConnection> db = CreateSQLConnection(SQLiteConnectionString(iFile));
    Ref<ISQLResultSet> rows = db->PrepareStatement(iSQL)->ExecuteQueryPrepared();
    return rows->First() ? rows->GetInt(1) : -1;
}

// Times opening the connection, the upgrade and releasing the connection; copying and checking
// happen while the clock is paused.
void BM_UpgradeSQLite16To25(benchmark::State& state)
{
    const TSource& source = Source(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        const QString file = FreshCopy(source, u"program.qvdb"_s);
        state.ResumeTiming();
        {
            // The inner block ends this reference before the clock stops and before Count opens
            // the same file.
            Ref<ISQLConnection> db = CreateSQLConnection(SQLiteConnectionString(file));
            UpgradeSchema(db.get(), stSQLite);
        }
        state.PauseTiming();
        // GeneratedRows puts nothing into item_icons, so these rows come from the upgrade: one for
        // every tenth item, 10,000 for 100,000 items.
        if (Count(file, u"SELECT COUNT(*) FROM item_icons"_s) != state.range(0) / 10)
            state.SkipWithError("the upgrade is incomplete");
        state.ResumeTiming();
    }
}

// The same changes as one script: each step in a transaction with its version row, the index
// script after it, and the word index at the end.
void BM_Sqlite3ScriptSQLite16To25(benchmark::State& state)
{
    const TSource& source = Source(int(state.range(0)));
    QString script = u"PRAGMA foreign_keys=OFF;\n"_s + UpgradeScript(stSQLite);
    // With content='items' the word table keeps no text of its own and starts with an empty index;
    // the 'rebuild' row makes it read all of items. It comes last so that it indexes the rows as
    // the final step left them.
    script += u"CREATE VIRTUAL TABLE item_words USING fts5(title, artist, externalid, content='items', content_rowid='idx', "
              u"prefix='2 3');\nINSERT INTO item_words(item_words) VALUES ('rebuild');\n"_s;
    for (auto _ : state) {
        state.PauseTiming();
        const QString file = FreshCopy(source, u"script.qvdb"_s);
        state.ResumeTiming();
        QProcess sqlite3;
        // Without -bail: as in the program, an index whose columns come with a later step fails
        // and the script goes on.
        sqlite3.start(u"sqlite3"_s, {file});
        sqlite3.write(script.toUtf8());
        // The end of input is what makes sqlite3 exit; without it the wait below, which has no
        // time limit, would not return.
        sqlite3.closeWriteChannel();
        sqlite3.waitForFinished(-1);
        state.PauseTiming();
        // Failing index statements are expected, so success is read from the database and not from
        // the exit code. The version is stored as text, hence the cast.
        if (Count(file, u"SELECT COUNT(*) FROM item_icons"_s) != state.range(0) / 10 ||
            Count(file, u"SELECT CAST(value AS INT) FROM config WHERE name='schemaversion'"_s) != cDBSchemaVersion)
            state.SkipWithError(("sqlite3: " + sqlite3.readAllStandardError().left(2000)).constData());
        state.ResumeTiming();
    }
}

// A variable that is unset and one that is set but empty both give an empty string; the PostgreSQL
// benchmarks take either as "no server".
QString Env(const char* iName)
{
    const char* value = std::getenv(iName);
    return value ? QString::fromUtf8(value) : QString();
}

// Leaves the database out, so callers append their own. All four values are filled in by one arg
// call, so a password containing something like %1 is not itself taken for a place marker.
QString PGServer()
{
    return u"DriverID=PG;Server=%1;Port=%2;User=%3;Password=%4"_s.arg(Env("SENDALON_TEST_PG_HOST"), Env("SENDALON_TEST_PG_PORT"),
                                                                       Env("SENDALON_TEST_PG_USER"),
                                                                       SQLConnectionStringValue(Env("SENDALON_TEST_PG_PASSWORD")));
}

// Databases are created and dropped from this connection because PostgreSQL cannot drop the
// database a session is connected to.
Ref<ISQLConnection> PGAdmin()
{
    return CreateSQLConnection(PGServer() + u";Database="_s + Env("SENDALON_TEST_PG_DATABASE"));
}

// The generated version-16 library on PostgreSQL, made once, copied for each run.
const QString& PGSource(int iItems)
{
    static std::map<int, QString> sources;
    QString& name = sources[iItems];
    if (!name.isEmpty())
        return name;
    // Eight lower-case hex digits, padded with zeros: 0x1f3 gives sendalon_up16_000001f3.
    // PostgreSQL folds unquoted names to lower case, so the name in CREATE DATABASE and the one in
    // the connection string agree.
    name = u"sendalon_up16_%1"_s.arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    PGAdmin()->ExecuteDirect(u"CREATE DATABASE %1"_s.arg(name));
    // Registered after the static map was constructed, so it runs before the map is destroyed. An
    // exception leaving an exit handler would terminate the process, hence the catch for each
    // database.
    std::atexit([] {
        for (const auto& [items, source] : sources)
            try {
                PGAdmin()->ExecuteDirect(u"DROP DATABASE %1 WITH (FORCE)"_s.arg(source));
            } catch (...) {
            }
    });
    // Must be gone before TPGCopy uses this database as a template, since PostgreSQL refuses to
    // copy one that has other sessions; the local reference ends on return.
    Ref<ISQLConnection> db = CreateSQLConnection(PGServer() + u";Database="_s + name);
    ExecuteSQLScriptText(db.get(), QString::fromUtf8(kSchema16PG), false);
    RecreateIndices(db.get(), stPG);
    db->ExecuteInTransaction([&] { ExecuteSQLScriptText(db.get(), GeneratedRows(iItems, true), false); });
    // VACUUM cannot run inside a transaction, so it follows the load. The planner statistics it
    // gathers are copied along with the template.
    db->ExecuteDirect(u"VACUUM ANALYZE"_s);
    return name;
}

// A copy of the source database, dropped when the object goes.
class TPGCopy {
public:
    explicit TPGCopy(const QString& iSource)
        : fName(u"sendalon_up_%1"_s.arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')))
    {
        PGAdmin()->ExecuteDirect(u"CREATE DATABASE %1 TEMPLATE %2"_s.arg(fName, iSource));
    }
    // FORCE ends sessions still connected to the copy. Errors are swallowed because an exception
    // leaving a destructor would terminate the process.
    ~TPGCopy()
    {
        try {
            PGAdmin()->ExecuteDirect(u"DROP DATABASE %1 WITH (FORCE)"_s.arg(fName));
        } catch (...) {
        }
    }
    const QString& Name() const { return fName; }
    // Makes a new connection on each call; the caller holds the reference.
    Ref<ISQLConnection> Open() const { return CreateSQLConnection(PGServer() + u";Database="_s + fName); }
    std::int64_t Count(const QString& iSQL) const
    {
        Ref<ISQLResultSet> rows = Open()->PrepareStatement(iSQL)->ExecuteQueryPrepared();
        return rows->First() ? rows->GetInt(1) : -1;
    }

private:
    QString fName;
};

void BM_UpgradePostgreSQL16To25(benchmark::State& state)
{
    // Has to come before PGSource, which connects to the server at once.
    if (Env("SENDALON_TEST_PG_HOST").isEmpty()) {
        state.SkipWithError("SENDALON_TEST_PG_HOST is not set");
        return;
    }
    const QString& source = PGSource(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that reset can drop the database while the clock is paused; a plain
        // local would be dropped after ResumeTiming and be timed.
        auto copy = std::make_unique<TPGCopy>(source);
        state.ResumeTiming();
        // The temporary reference lives until the end of this statement, so the connection covers
        // the whole upgrade and both are timed.
        UpgradeSchema(copy->Open().get(), stPG);
        state.PauseTiming();
        if (copy->Count(u"SELECT COUNT(*) FROM item_icons"_s) != state.range(0) / 10)
            state.SkipWithError("the upgrade is incomplete");
        copy.reset();
        state.ResumeTiming();
    }
}

void BM_PsqlScriptPostgreSQL16To25(benchmark::State& state)
{
    if (Env("SENDALON_TEST_PG_HOST").isEmpty()) {
        state.SkipWithError("SENDALON_TEST_PG_HOST is not set");
        return;
    }
    const QString& source = PGSource(int(state.range(0)));
    // Built once, outside the loop, so loading and joining the scripts is not timed. The word
    // index script follows the last step.
    const QByteArray script = (UpgradeScript(stPG) + LoadDBScript(u"sql_fts_pg"_s)).toUtf8();
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = std::make_unique<TPGCopy>(source);
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // psql has no option that takes a password; without this variable it could stop to ask for
        // one.
        env.insert(u"PGPASSWORD"_s, Env("SENDALON_TEST_PG_PASSWORD"));
        psql.setProcessEnvironment(env);
        state.ResumeTiming();
        // Reads the script from standard input. Without ON_ERROR_STOP psql goes on after a failed
        // statement, which the early index statements need.
        psql.start(u"psql"_s, {u"-q"_s, u"-h"_s, Env("SENDALON_TEST_PG_HOST"), u"-p"_s, Env("SENDALON_TEST_PG_PORT"), u"-U"_s,
                               Env("SENDALON_TEST_PG_USER"), u"-d"_s, copy->Name()});
        psql.write(script);
        psql.closeWriteChannel();
        psql.waitForFinished(-1);
        state.PauseTiming();
        if (copy->Count(u"SELECT COUNT(*) FROM item_icons"_s) != state.range(0) / 10 ||
            copy->Count(u"SELECT CAST(value AS INT) FROM config WHERE name='schemaversion'"_s) != cDBSchemaVersion)
            state.SkipWithError(("psql: " + psql.readAllStandardError().left(2000)).constData());
        copy.reset();
        state.ResumeTiming();
    }
}

}  // namespace

// Real time is reported because the work of the script runs, and of PostgreSQL, is done in other
// processes, whose CPU time this one does not see. 100,000 items mean 1,000,000 log rows and
// 500,000 attributes.
BENCHMARK(BM_UpgradeSQLite16To25)->Arg(100000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Sqlite3ScriptSQLite16To25)->Arg(100000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_UpgradePostgreSQL16To25)->Arg(100000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PsqlScriptPostgreSQL16To25)->Arg(100000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
