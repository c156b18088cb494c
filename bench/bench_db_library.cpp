// A library of 1,000,000 items (SENDALON_BENCH_ITEMS for another size) on SQLite and on
// PostgreSQL (the server scripts/services/postgres.sh starts; skipped without it): searches by
// title words (PostgreSQL's full text through the backend's own parser, the fast mode on SQLite)
// and by attribute with a limit of 1,000, a title word narrowed by filters, and pages of 100
// items, each through the library backend (items made, documents served) and as the same
// question written by hand in SQL through our SQL layer (the title words on SQLite through the
// same word index, not a scan); the attribute search and the page of 100 also through the
// database's own command-line client (psql, sqlite3) with the same hand-written text, as the
// floor a client of the system could reach; the filtered search also as one hand-written
// statement through the database's own client library (libpq, SQLite's C interface), whose rows
// are checked once against ours before it is measured. Every benchmark reports the median and
// the 99th percentile of its runs (p50_ms, p99_ms).
// SENDALON_BENCH_LIBRARY=NAME keeps the generated libraries for the next run (the database NAME on
// the server, NAME.db in the temporary folder) and uses them again when they hold as many items.
#include "app/factory/factory.h"
#include "classes/json/document_tree.h"
#include "classes/threads/message_bus.h"
#include "db/schema/db_schema.h"
#include "dbclient/library/library_backend.h"
#include "playlist/factory/playlist_factory.h"
#include "classes/xml/strings.h"
#include "sql/core/sql_base.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// SENDALON_BENCH_ITEMS makes a smaller library for quick rounds.
const int kItems = [] {
    const char* text = std::getenv("SENDALON_BENCH_ITEMS");
    const int n = text ? std::atoi(text) : 0;
    return n >= 1000 ? n : 1000000;
}();
constexpr int kRuns = 60;
constexpr int kWarmUpRuns = 8;

QString KeptLibrary()
{
    const char* text = std::getenv("SENDALON_BENCH_LIBRARY");
    return QString::fromUtf8(text ? text : "").toLower();
}

// A kept library is used again only when it holds the number of items asked for; it gets the
// indices of the current build as a client's first connection gives them to a library.
bool HoldsItems(const QString& iConnectionString, TDBSQLServerType iType)
{
    try {
        Ref<ISQLConnection> db = CreateSQLConnection(iConnectionString);
        Ref<ISQLResultSet> rows = db->PrepareStatement(u"SELECT COUNT(*) FROM items"_s)->ExecuteQueryPrepared();
        if (!rows->Next() || rows->GetInt(1) != kItems)
            return false;
        if (UpgradeIndices(db.get(), iType) > 0 && iType == stPG)
            db->ExecuteDirect(u"VACUUM ANALYZE item_attributes"_s);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

class TBenchInstance final : public TInterfacedObject, public IInstanceData, public IInstanceFactory {
public:
    TBenchInstance()
    {
        fFactory = std::make_unique<TFactory>(this);
        RegisterPlaylistClasses(fFactory.get());
    }
    IMessageDispatcher* GetMessageDispatcher() override { return &fDispatcher; }
    ISystemLog* GetSystemLog() override { return nullptr; }
    IConfiguration* GetConfig() override { return nullptr; }
    bool HasOption(TGlobalOption) override { return false; }
    IFactory* GetFactory() override { return fFactory.get(); }

private:
    TMessageDispatcher fDispatcher;
    std::unique_ptr<TFactory> fFactory;
};

// 100 words of four letters, none the prefix of another.
QString Word(int iIndex)
{
    static const char* first[] = {"ba", "ke", "mi", "no", "pu", "ra", "se", "ti", "vo", "zu"};
    static const char* second[] = {"do", "la", "mi", "ne", "ro", "sa", "te", "vu", "ki", "po"};
    return QString::fromLatin1(first[iIndex % 10]) + QString::fromLatin1(second[(iIndex / 10) % 10]);
}

struct TLibrary {
    TDBSQLServerType Type = stSQLite;
    QString ConnectionString;
    QString Skip;
    std::unique_ptr<QTemporaryDir> Dir;
    QString AdminString, Name;
    bool Kept = false;

    ~TLibrary()
    {
        if (!Name.isEmpty() && !Kept)
            try {
                CreateSQLConnection(AdminString)->ExecuteDirect(u"DROP DATABASE %1 WITH (FORCE)"_s.arg(Name));
            } catch (const std::exception&) {
            }
    }
};

void Generate(ISQLConnection* iDB, TDBSQLServerType iType)
{
    QElapsedTimer timer;
    timer.start();
    QStringList words;
    for (int i = 0; i < 100; ++i)
        words << u"(%1, '%2')"_s.arg(i).arg(Word(i));
    iDB->ExecuteDirect(u"CREATE TABLE bench_words (n INT PRIMARY KEY, w VARCHAR(8))"_s);
    iDB->ExecuteDirect(u"INSERT INTO bench_words (n, w) VALUES "_s + words.join(u", "_s));
    const QString series = iType == stPG ? u"generate_series(1, %1) s(i)"_s.arg(kItems) : u"s"_s;
    const QString with = iType == stPG ? QString()
                                       : u"WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM s WHERE i < %1) "_s.arg(kItems);
    iDB->BeginTransaction();
    if (iType == stPG) {
        iDB->ExecuteDirect(u"ALTER TABLE items DISABLE TRIGGER items_search_refresh"_s);
        iDB->ExecuteDirect(u"ALTER TABLE item_attributes DISABLE TRIGGER item_attributes_search_refresh"_s);
    }
    // One statement per table: the rows are made by the server from a series.
    iDB->ExecuteDirect(u"INSERT INTO items (title, artist, type, duration, totalduration, xmltype, externalid) "_s + with +
                       u"SELECT w1.w || ' ' || w2.w, w3.w || ' band', 'Music', 180 + (s.i % 120), 180 + (s.i % 120), 'Dummy', 'E' || s.i FROM "_s +
                       series +
                       u" JOIN bench_words w1 ON w1.n = s.i % 100 JOIN bench_words w2 ON w2.n = (s.i / 100) % 100 "
                       "JOIN bench_words w3 ON w3.n = (s.i * 37) % 100"_s);
    iDB->ExecuteDirect(u"INSERT INTO item_attributes (item, name, value) SELECT idx, 'Genre', 'genre' || (idx % 20) FROM items"_s);
    if (iType == stPG) {
        iDB->ExecuteDirect(
            u"INSERT INTO item_search (item, search_vector) SELECT i.idx, "
            "setweight(to_tsvector('simple', i.idx::text), 'A') || setweight(to_tsvector('simple', coalesce(i.externalid, '')), 'A') || "
            "setweight(to_tsvector('simple', coalesce(i.title, '')), 'A') || setweight(to_tsvector('simple', coalesce(i.artist, '')), 'A') || "
            "setweight(to_tsvector('simple', coalesce(i.type, '')), 'B') || setweight(to_tsvector('simple', coalesce(i.xmltype, '')), 'C') || "
            "setweight(to_tsvector('simple', 'Genre ' || a.value), 'B') "
            "FROM items i JOIN item_attributes a ON a.item = i.idx"_s);
        iDB->ExecuteDirect(u"ALTER TABLE items ENABLE TRIGGER items_search_refresh"_s);
        iDB->ExecuteDirect(u"ALTER TABLE item_attributes ENABLE TRIGGER item_attributes_search_refresh"_s);
    }
    iDB->CommitTransaction();
    // A library in use has been vacuumed by the server in the meantime (so an index can answer
    // without the table); a fresh bulk insert has not.
    iDB->ExecuteDirect(iType == stPG ? u"VACUUM ANALYZE"_s : u"ANALYZE"_s);
    std::fprintf(stderr, "generated %d items on %s in %.1f s\n", kItems, iType == stPG ? "PostgreSQL" : "SQLite",
                 timer.elapsed() / 1000.0);
}

std::map<TDBSQLServerType, std::unique_ptr<TLibrary>>& Libraries()
{
    static std::map<TDBSQLServerType, std::unique_ptr<TLibrary>> libraries;
    return libraries;
}

TLibrary& Library(TDBSQLServerType iType)
{
    // The server's database goes while the program still runs: at exit the TLS library that its
    // connection needs has already gone.
    static const bool cleanup = [] {
        qAddPostRoutine([] { Libraries().clear(); });
        return true;
    }();
    (void)cleanup;
    std::unique_ptr<TLibrary>& library = Libraries()[iType];
    if (library)
        return *library;
    library = std::make_unique<TLibrary>();
    library->Type = iType;
    const QString kept = KeptLibrary();
    library->Kept = !kept.isEmpty();
    if (iType == stSQLite && library->Kept) {
        library->ConnectionString = SQLiteConnectionString(QDir::temp().filePath(kept + u".db"_s));
        if (HoldsItems(library->ConnectionString, iType))
            return *library;
        QFile::remove(QDir::temp().filePath(kept + u".db"_s));
    } else if (iType == stSQLite) {
        library->Dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(u"sendalon-bench-XXXXXX"_s));
        library->ConnectionString = SQLiteConnectionString(library->Dir->filePath(u"music.db"_s));
    } else {
        const auto env = [](const char* iName) { return QString::fromUtf8(std::getenv(iName) ? std::getenv(iName) : ""); };
        if (env("SENDALON_TEST_PG_HOST").isEmpty()) {
            library->Skip = u"SENDALON_TEST_PG_HOST is not set (scripts/services/postgres.sh starts a server)"_s;
            return *library;
        }
        const QString server = u"DriverID=PG;Server=%1;Port=%2;User=%3;Password=%4"_s.arg(
            env("SENDALON_TEST_PG_HOST"), env("SENDALON_TEST_PG_PORT"), env("SENDALON_TEST_PG_USER"),
            SQLConnectionStringValue(env("SENDALON_TEST_PG_PASSWORD")));
        library->AdminString = server + u";Database="_s + env("SENDALON_TEST_PG_DATABASE");
        library->Name = library->Kept ? kept
                                      : u"sendalon_bench%1"_s.arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        library->ConnectionString = server + u";Database="_s + library->Name;
        if (library->Kept) {
            if (HoldsItems(library->ConnectionString, iType))
                return *library;
            CreateSQLConnection(library->AdminString)->ExecuteDirect(u"DROP DATABASE IF EXISTS %1 WITH (FORCE)"_s.arg(library->Name));
        }
        CreateSQLConnection(library->AdminString)->ExecuteDirect(u"CREATE DATABASE %1"_s.arg(library->Name));
    }
    Ref<ISQLConnection> db = CreateSQLConnection(library->ConnectionString);
    CreateSchema(db.get(), iType);
    SetupFullTextSearch(db.get(), iType);
    Generate(db.get(), iType);
    return *library;
}

TBenchInstance& Instance()
{
    static Ref<TBenchInstance> instance = MakeRef<TBenchInstance>();
    return *instance;
}

// Runs iQuestion kRuns times with manual timing and reports the median and the 99th percentile.
template <class F>
void Measure(benchmark::State& state, F&& iQuestion)
{
    // The connection's first questions are planned, prepared and cached on the server: a
    // station's connection lives for hours, so a few questions that the runs never ask again
    // come first, untimed.
    for (int warmUp = 0; warmUp < kWarmUpRuns; ++warmUp)
        iQuestion(kRuns + warmUp);
    std::vector<double> ms;
    int run = 0;
    long rows = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        rows += iQuestion(run++);
        const double elapsed = timer.nsecsElapsed() / 1e6;
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double p) { return ms[std::min<size_t>(ms.size() - 1, size_t(p * (ms.size() - 1) + 0.5))]; };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["rows"] = double(rows) / std::max<size_t>(ms.size(), 1);
}

Ref<TLibrarySQLDBBackend> Backend(TLibrary& iLibrary)
{
    TSQLDBBackendSettings settings;
    settings.ServerType = iLibrary.Type;
    settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
    settings.FTSMode = iLibrary.Type == stPG ? ftsmSQLNative : ftsmFast;
    return MakeRef<TLibrarySQLDBBackend>(&Instance(), settings, CreateSQLConnection(iLibrary.ConnectionString));
}

// The library backend maps an SQLite file into memory (its pages are read in place instead of
// copied by a system call each); the peers' connections get the same setting, so that they
// differ from ours in the question alone.
constexpr const char* kSQLiteMapping = "PRAGMA mmap_size=1073741824";

Ref<ISQLConnection> PeerConnection(TLibrary& iLibrary)
{
    Ref<ISQLConnection> db = CreateSQLConnection(iLibrary.ConnectionString);
    if (iLibrary.Type == stSQLite)
        db->PrepareStatement(QString::fromLatin1(kSQLiteMapping))->ExecuteQueryPrepared();
    return db;
}

int Ask(IDBBackend* iBackend, const QString& iPath, const QStringList& iParameters)
{
    TDBRequest request;
    request.Method = u"GET"_s;
    request.Document = iPath;
    request.Station = u"1"_s;
    request.Parameters = MakeRef<TStringsAdapter>();
    for (const QString& p : iParameters)
        request.Parameters->Add(p);
    Ref<IPersistentStorage> reply = iBackend->ProcessRequest(request);
    return reply->AsArray()->GetCount();
}

// The hand-written question: the rows with the columns a list shows and the attributes.
int AskSQL(ISQLConnection* iDB, const QString& iSQL, const std::function<void(ISQLPreparedStatement*)>& iBind)
{
    iDB->BeginTransaction();
    Ref<ISQLPreparedStatement> s = iDB->PrepareStatement(iSQL);
    iBind(s.get());
    Ref<ISQLResultSet> rows = s->ExecuteQueryPrepared();
    int count = 0;
    while (rows->Next())
        count += rows->GetString(2).isEmpty() ? 0 : 1;
    iDB->CommitTransaction();
    return count;
}

QString TitleTerm(int iRun)
{
    return Word((iRun * 7) % 100) + u" "_s + Word((iRun * 13 + 3) % 100);
}

QString AttributeColumn(TDBSQLServerType iType)
{
    return iType == stPG ? u"(SELECT json_object_agg(name, value) FROM item_attributes WHERE item=i.idx)::TEXT"_s
                         : u"(SELECT json_group_object(name, value) FROM item_attributes WHERE item=i.idx)"_s;
}

#define SENDALON_LIBRARY_OR_SKIP(library, type)   \
    TLibrary& library = Library(type);              \
    if (!library.Skip.isEmpty()) {                  \
        state.SkipWithError(library.Skip.toUtf8()); \
        return;                                     \
    }

void BM_SearchTitleWords(benchmark::State& state)
{
    SENDALON_LIBRARY_OR_SKIP(library, TDBSQLServerType(state.range(0)));
    Ref<TLibrarySQLDBBackend> backend = Backend(library);
    Measure(state, [&](int run) { return Ask(backend.get(), u"/search"_s, {u"term="_s + TitleTerm(run), u"limit=1000"_s}); });
}

void BM_SearchTitleWordsHandSQL(benchmark::State& state)
{
    SENDALON_LIBRARY_OR_SKIP(library, TDBSQLServerType(state.range(0)));
    Ref<ISQLConnection> db = PeerConnection(library);
    const QString columns = u"SELECT i.idx, i.title, i.artist, i.duration, i.type, i.created, "_s + AttributeColumn(library.Type);
    if (library.Type == stPG) {
        Measure(state, [&](int run) {
            return AskSQL(db.get(),
                          columns + u" FROM item_search s JOIN items i ON i.idx=s.item WHERE s.search_vector @@ plainto_tsquery('simple', :t) "
                                    "ORDER BY ts_rank_cd(s.search_vector, plainto_tsquery('simple', :t)) DESC, s.item LIMIT 1000"_s,
                          [&](ISQLPreparedStatement* s) { s->SetStringByName(u"t"_s, TitleTerm(run)); });
        });
        return;
    }
    // The same question as the fast search asks, through the same word index: the two words as
    // one phrase at the start of a column, or each word at the start of a column; the index
    // names the candidates, the prefix conditions keep the exact ones.
    Measure(state, [&](int run) {
        const QStringList w = TitleTerm(run).split(u' ');
        return AskSQL(db.get(),
                      columns + u" FROM items i WHERE i.idx IN (SELECT rowid FROM item_words WHERE item_words MATCH :m) AND "
                                "(i.title LIKE :p OR i.artist LIKE :p OR i.externalid LIKE :p OR "
                                "((i.title LIKE :a OR i.artist LIKE :a OR i.externalid LIKE :a) AND "
                                "(i.title LIKE :b OR i.artist LIKE :b OR i.externalid LIKE :b))) LIMIT 1000"_s,
                      [&](ISQLPreparedStatement* s) {
                          s->SetStringByName(u"m"_s, u"({title artist externalid} : ^ \"%1\" *) OR "
                                                     "({title artist externalid} : ^ \"%2\" * AND {title artist externalid} : ^ \"%3\" *)"_s
                                                         .arg(w.join(u' '), w[0], w[1]));
                          s->SetStringByName(u"p"_s, w.join(u' ') + u"%"_s);
                          s->SetStringByName(u"a"_s, w[0] + u"%"_s);
                          s->SetStringByName(u"b"_s, w[1] + u"%"_s);
                      });
    });
}

// The question iQuestion(run) through the database's own command-line client: every run in
// one session, each timed by the client itself ("\timing" of psql, ".timer" of sqlite3: the
// statement with its rows fetched and written to /dev/null), so starting the client and logging
// in are not counted. The clients bind no parameters: the values in the text are our own digits
// and generated words.
void MeasureNativeClient(benchmark::State& state, TLibrary& iLibrary, const std::function<QString(int)>& iQuestion)
{
    const bool pg = iLibrary.Type == stPG;
    const QString program = QStandardPaths::findExecutable(pg ? u"psql"_s : u"sqlite3"_s);
    if (program.isEmpty()) {
        state.SkipWithError(pg ? "psql is not installed" : "sqlite3 is not installed (scripts/deps/db.txt)");
        return;
    }
    const TSQLConnectionString settings(iLibrary.ConnectionString);
    QProcess client;
    QStringList arguments;
    QString script;
    if (pg) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PGPASSWORD"_s, settings.Value(u"Password"_s));
        client.setProcessEnvironment(env);
        arguments = {u"-X"_s,
                     u"-q"_s,
                     u"-h"_s,
                     settings.Value(u"Server"_s),
                     u"-p"_s,
                     settings.Value(u"Port"_s),
                     u"-U"_s,
                     settings.Value(u"User"_s),
                     settings.Value(u"Database"_s)};
        script = u"\\timing on\n\\o /dev/null\n"_s;
    } else {
        arguments = {settings.Value(u"Database"_s)};
        script = u".output /dev/null\n"_s + QString::fromLatin1(kSQLiteMapping) + u";\n.timer on\n"_s;
    }
    for (int run = 0; run < kWarmUpRuns + kRuns; ++run)
        script += iQuestion(run >= kWarmUpRuns ? run - kWarmUpRuns : kRuns + run) + u";\n"_s;
    client.start(program, arguments);
    client.write(script.toUtf8());
    client.closeWriteChannel();
    if (!client.waitForFinished(600000) || client.exitCode() != 0) {
        state.SkipWithError(("the client failed: " + client.readAllStandardError().left(300)).constData());
        return;
    }
    static const QRegularExpression pgTime(u"^Time: ([0-9.]+) ms"_s, QRegularExpression::MultilineOption);
    static const QRegularExpression liteTime(u"^Run Time: real ([0-9.]+)"_s, QRegularExpression::MultilineOption);
    std::vector<double> ms;
    const QString output = QString::fromUtf8(client.readAllStandardOutput());
    for (auto it = (pg ? pgTime : liteTime).globalMatch(output); it.hasNext();)
        ms.push_back(it.next().captured(1).toDouble() * (pg ? 1.0 : 1000.0));
    if (int(ms.size()) != kWarmUpRuns + kRuns) {
        state.SkipWithError("the client reported no time for some statements");
        return;
    }
    ms.erase(ms.begin(), ms.begin() + kWarmUpRuns);
    int run = 0;
    for (auto _ : state)
        state.SetIterationTime(ms[std::size_t(run++) % ms.size()] / 1000.0);
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double p) { return ms[std::min<size_t>(ms.size() - 1, size_t(p * (ms.size() - 1) + 0.5))]; };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
}

QString AttributeQuestion(TDBSQLServerType iType)
{
    return u"SELECT i.idx, i.title, i.artist, i.duration, i.type, i.created, "_s + AttributeColumn(iType)
        + u" FROM items i WHERE i.idx IN (SELECT item FROM item_attributes WHERE name=%1 AND value=%2) LIMIT 1000"_s;
}

QString PageQuestion(TDBSQLServerType iType)
{
    return u"SELECT i.idx, i.title, i.artist, i.duration, i.type, i.created, "_s + AttributeColumn(iType)
        + u" FROM items i WHERE i.idx >= %1 AND i.idx < %2 ORDER BY i.idx"_s;
}

int PageStart(int iRun) { return 1 + (iRun * 104729) % (kItems - 100); }

void BM_SearchAttribute(benchmark::State& state)
{
    SENDALON_LIBRARY_OR_SKIP(library, TDBSQLServerType(state.range(0)));
    Ref<TLibrarySQLDBBackend> backend = Backend(library);
    Measure(state, [&](int run) {
        return Ask(backend.get(), u"/items"_s, {u"attribute=Genre"_s, u"value=genre%1"_s.arg(run % 20), u"limit=1000"_s});
    });
}

void BM_SearchAttributeHandSQL(benchmark::State& state)
{
    SENDALON_LIBRARY_OR_SKIP(library, TDBSQLServerType(state.range(0)));
    Ref<ISQLConnection> db = PeerConnection(library);
    Measure(state, [&](int run) {
        return AskSQL(db.get(), AttributeQuestion(library.Type).arg(u":n"_s, u":v"_s), [&](ISQLPreparedStatement* s) {
            s->SetStringByName(u"n"_s, u"Genre"_s);
            s->SetStringByName(u"v"_s, u"genre%1"_s.arg(run % 20));
        });
    });
}

void BM_SearchAttributeNativeClient(benchmark::State& state)
{
    SENDALON_LIBRARY_OR_SKIP(library, TDBSQLServerType(state.range(0)));
    MeasureNativeClient(state, library, [&](int run) {
        return AttributeQuestion(library.Type).arg(u"'Genre'"_s, u"'genre%1'"_s.arg(run % 20));
    });
}

// The question of a smart folder: one title word (some 2% of the library) narrowed by a duration
// range and an attribute.
struct TFilteredQuestion {
    QString Word, GenreA, GenreB;
};

TFilteredQuestion FilteredQuestion(int iRun)
{
    return {Word((iRun * 7) % 100), u"genre%1"_s.arg(iRun % 20), u"genre%1"_s.arg((iRun + 1) % 20)};
}

Ref<IPersistentArray> AskFiltered(IDBBackend* iBackend, int iRun)
{
    const TFilteredQuestion q = FilteredQuestion(iRun);
    TDBRequest request;
    request.Method = u"GET"_s;
    request.Document = u"/search"_s;
    request.Station = u"1"_s;
    request.Parameters = MakeRef<TStringsAdapter>();
    for (const QString& p : {u"term="_s + q.Word, u"duration_min=200"_s, u"duration_max=260"_s,
                             u"attribute_Genre=%1;%2"_s.arg(q.GenreA, q.GenreB), u"attribute_condition_Genre=OneOf"_s,
                             u"limit=1000"_s})
        request.Parameters->Add(p);
    return iBackend->ProcessRequest(request)->AsArray();
}

void BM_SearchFiltered(benchmark::State& state)
{
    SENDALON_LIBRARY_OR_SKIP(library, TDBSQLServerType(state.range(0)));
    Ref<TLibrarySQLDBBackend> backend = Backend(library);
    Measure(state, [&](int run) { return AskFiltered(backend.get(), run)->GetCount(); });
}

// The filtered question as one hand-written statement through the database's own client
// library: the same conditions (the word through the same index: PostgreSQL's full text, SQLite's
// word index with the prefix conditions), the first 1,000 rows in the same order (by rank and
// ID, by ID: on SQLite, as ours, the word index's candidates in the order of their IDs, each
// asked its filters until the limit, the attribute from the index (item, name, value) alone),
// every column of a list row read as text. The session compiles no statements and
// starts no parallel workers on PostgreSQL, as ours does not; the SQLite file is mapped into
// memory, as ours is.
class TFilteredPeer {
public:
    virtual ~TFilteredPeer() = default;
    // The item IDs of the rows; empty text in oError when the question could not be asked.
    virtual std::vector<int> Ask(int iRun, QString& oError) = 0;
};

class TSQLiteFilteredPeer final : public TFilteredPeer {
public:
    explicit TSQLiteFilteredPeer(const QString& iFile)
    {
        if (sqlite3_open_v2(iFile.toUtf8().constData(), &fDB, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return;
        sqlite3_exec(fDB, kSQLiteMapping, nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(fDB,
                           "SELECT i.idx, i.title, i.artist, i.duration, i.type, i.created, "
                           "(SELECT json_group_object(name, value) FROM item_attributes WHERE item=i.idx) "
                           "FROM (SELECT rowid AS candidate FROM item_words WHERE item_words MATCH ?1) c "
                           "CROSS JOIN items i ON i.idx=c.candidate "
                           "WHERE EXISTS (SELECT 1 FROM item_attributes a WHERE a.item=c.candidate AND +a.name='Genre' "
                           "AND (a.value LIKE ?3 OR a.value LIKE ?4)) "
                           "AND (i.title LIKE ?2 OR i.artist LIKE ?2 OR i.externalid LIKE ?2) "
                           "AND i.duration >= 200 AND i.duration <= 260 ORDER BY c.candidate LIMIT 1000",
                           -1, &fQuestion, nullptr);
    }
    ~TSQLiteFilteredPeer() override
    {
        sqlite3_finalize(fQuestion);
        sqlite3_close(fDB);
    }
    std::vector<int> Ask(int iRun, QString& oError) override
    {
        std::vector<int> ids;
        if (!fQuestion) {
            oError = QString::fromUtf8(sqlite3_errmsg(fDB));
            return ids;
        }
        const TFilteredQuestion q = FilteredQuestion(iRun);
        const QByteArray values[] = {(u"{title artist externalid} : ^ \""_s + q.Word + u"\" *"_s).toUtf8(),
                                     (q.Word + u"%"_s).toUtf8(), q.GenreA.toUtf8(), q.GenreB.toUtf8()};
        for (int k = 0; k < 4; ++k)
            sqlite3_bind_text(fQuestion, k + 1, values[k].constData(), int(values[k].size()), SQLITE_TRANSIENT);
        std::size_t bytes = 0;
        int rc;
        while ((rc = sqlite3_step(fQuestion)) == SQLITE_ROW) {
            for (int c = 1; c < 7; ++c)
                bytes += std::size_t(sqlite3_column_bytes(fQuestion, c)) + (sqlite3_column_text(fQuestion, c) ? 1 : 0);
            ids.push_back(sqlite3_column_int(fQuestion, 0));
        }
        if (rc != SQLITE_DONE)
            oError = QString::fromUtf8(sqlite3_errmsg(fDB));
        sqlite3_reset(fQuestion);
        benchmark::DoNotOptimize(bytes);
        return ids;
    }

private:
    sqlite3* fDB = nullptr;
    sqlite3_stmt* fQuestion = nullptr;
};

class TPGFilteredPeer final : public TFilteredPeer {
public:
    explicit TPGFilteredPeer(const TSQLConnectionString& iSettings)
    {
        const QByteArray values[] = {iSettings.Value(u"Server"_s).toUtf8(), iSettings.Value(u"Port"_s).toUtf8(),
                                     iSettings.Value(u"User"_s).toUtf8(), iSettings.Value(u"Password"_s).toUtf8(),
                                     iSettings.Value(u"Database"_s).toUtf8()};
        const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
        const char* texts[] = {values[0].constData(), values[1].constData(), values[2].constData(), values[3].constData(),
                               values[4].constData(), nullptr};
        fDB = PQconnectdbParams(keys, texts, 0);
        if (PQstatus(fDB) != CONNECTION_OK)
            return;
        PQclear(PQexec(fDB, "SET jit = off"));
        PQclear(PQexec(fDB, "SET max_parallel_workers_per_gather = 0"));
        // As ours: the index narrows the word's matches to those with a genre's word in their
        // vector, the candidates are ranked, and the filters are asked in rank order until the
        // limit is reached.
        PGresult* prepared = PQprepare(
            fDB, "filtered",
            "SELECT i.idx, i.title, i.artist, i.duration, i.type, i.created, "
            "(SELECT json_object_agg(name, value) FROM item_attributes WHERE item=i.idx)::TEXT "
            "FROM (SELECT s.item, ts_rank_cd(s.search_vector, plainto_tsquery('simple', $1)) AS rank FROM item_search s "
            "WHERE s.search_vector @@ plainto_tsquery('simple', $1) "
            "AND s.search_vector @@ (plainto_tsquery('simple', $2) || plainto_tsquery('simple', $3)) "
            "ORDER BY 2 DESC, 1 OFFSET 0) c JOIN items i ON i.idx=c.item "
            "WHERE i.duration >= 200 AND i.duration <= 260 AND EXISTS (SELECT 1 FROM item_attributes a WHERE a.item=c.item "
            "AND a.name='Genre' AND (a.value ILIKE $2 OR a.value ILIKE $3)) ORDER BY c.rank DESC, c.item LIMIT 1000",
            3, nullptr);
        fPrepared = PQresultStatus(prepared) == PGRES_COMMAND_OK;
        if (!fPrepared)
            fError = QString::fromUtf8(PQresultErrorMessage(prepared));
        PQclear(prepared);
    }
    ~TPGFilteredPeer() override { PQfinish(fDB); }
    std::vector<int> Ask(int iRun, QString& oError) override
    {
        std::vector<int> ids;
        if (!fPrepared) {
            oError = fError.isEmpty() ? QString::fromUtf8(PQerrorMessage(fDB)) : fError;
            return ids;
        }
        const TFilteredQuestion q = FilteredQuestion(iRun);
        const QByteArray values[] = {q.Word.toUtf8(), q.GenreA.toUtf8(), q.GenreB.toUtf8()};
        const char* texts[] = {values[0].constData(), values[1].constData(), values[2].constData()};
        PGresult* rows = PQexecPrepared(fDB, "filtered", 3, texts, nullptr, nullptr, 0);
        if (PQresultStatus(rows) != PGRES_TUPLES_OK) {
            oError = QString::fromUtf8(PQresultErrorMessage(rows));
        } else {
            std::size_t bytes = 0;
            for (int r = 0; r < PQntuples(rows); ++r) {
                for (int c = 1; c < 7; ++c)
                    bytes += std::strlen(PQgetvalue(rows, r, c));
                ids.push_back(std::atoi(PQgetvalue(rows, r, 0)));
            }
            benchmark::DoNotOptimize(bytes);
        }
        PQclear(rows);
        return ids;
    }

private:
    PGconn* fDB = nullptr;
    bool fPrepared = false;
    QString fError;
};

void BM_SearchFilteredNativeLibrary(benchmark::State& state)
{
    SENDALON_LIBRARY_OR_SKIP(library, TDBSQLServerType(state.range(0)));
    const TSQLConnectionString settings(library.ConnectionString);
    std::unique_ptr<TFilteredPeer> peer;
    if (library.Type == stPG)
        peer = std::make_unique<TPGFilteredPeer>(settings);
    else
        peer = std::make_unique<TSQLiteFilteredPeer>(settings.Value(u"Database"_s));
    // The peer asks the same question: over a few runs (words whose matches the filters keep
    // and words of which they keep none) it finds exactly our rows.
    Ref<TLibrarySQLDBBackend> backend = Backend(library);
    std::size_t found = 0;
    for (int run = 0; run < 4; ++run) {
        QString error;
        std::vector<int> theirs = peer->Ask(run, error);
        if (!error.isEmpty()) {
            state.SkipWithError((u"the peer failed: "_s + error.left(300)).toUtf8().constData());
            return;
        }
        Ref<IPersistentArray> reply = AskFiltered(backend.get(), run);
        std::vector<int> ours;
        for (int i = 0; i < reply->GetCount(); ++i)
            ours.push_back(reply->GetItem(i)->AsObject()->FindString(u"DatabaseID"_s, {}).toInt());
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        if (ours != theirs) {
            std::fprintf(stderr, "run %d: the library's search found %zu rows, the peer %zu\n", run, ours.size(), theirs.size());
            state.SkipWithError("the peer's rows differ from the library's search: not the same question");
            return;
        }
        found += ours.size();
    }
    if (found == 0) {
        state.SkipWithError("neither found a row: the check of the peer proves nothing");
        return;
    }
    Measure(state, [&](int run) {
        QString error;
        return int(peer->Ask(run, error).size());
    });
}

void BM_ItemPage100(benchmark::State& state)
{
    SENDALON_LIBRARY_OR_SKIP(library, TDBSQLServerType(state.range(0)));
    Ref<TLibrarySQLDBBackend> backend = Backend(library);
    Measure(state, [&](int run) {
        QStringList ids;
        const int first = 1 + (run * 104729) % (kItems - 100);
        for (int i = 0; i < 100; ++i)
            ids << QString::number(first + i);
        return Ask(backend.get(), u"/items"_s, {u"ids="_s + ids.join(u','), u"sorted=false"_s});
    });
}

void BM_ItemPage100HandSQL(benchmark::State& state)
{
    SENDALON_LIBRARY_OR_SKIP(library, TDBSQLServerType(state.range(0)));
    Ref<ISQLConnection> db = PeerConnection(library);
    Measure(state, [&](int run) {
        const int first = PageStart(run);
        return AskSQL(db.get(), PageQuestion(library.Type).arg(u":a"_s, u":b"_s), [&](ISQLPreparedStatement* s) {
            s->SetIntByName(u"a"_s, first);
            s->SetIntByName(u"b"_s, first + 100);
        });
    });
}

void BM_ItemPage100NativeClient(benchmark::State& state)
{
    SENDALON_LIBRARY_OR_SKIP(library, TDBSQLServerType(state.range(0)));
    MeasureNativeClient(state, library, [&](int run) {
        return PageQuestion(library.Type).arg(PageStart(run)).arg(PageStart(run) + 100);
    });
}

void Systems(benchmark::internal::Benchmark* b)
{
    b->Arg(int(stSQLite))->Arg(int(stPG))->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_SearchTitleWords)->Apply(Systems);
BENCHMARK(BM_SearchTitleWordsHandSQL)->Apply(Systems);
BENCHMARK(BM_SearchAttribute)->Apply(Systems);
BENCHMARK(BM_SearchAttributeHandSQL)->Apply(Systems);
BENCHMARK(BM_SearchAttributeNativeClient)->Apply(Systems);
BENCHMARK(BM_SearchFiltered)->Apply(Systems);
BENCHMARK(BM_SearchFilteredNativeLibrary)->Apply(Systems);
BENCHMARK(BM_ItemPage100)->Apply(Systems);
BENCHMARK(BM_ItemPage100HandSQL)->Apply(Systems);
BENCHMARK(BM_ItemPage100NativeClient)->Apply(Systems);
