// The library's CSV export (the "CSV" exporter) of a generated SQLite library of 100,000 items
// with three attributes each: the items read through the access client as documents and written
// by the exporter, against sqlite3 -csv dumping the same columns (the same order of items, the
// attributes by name, the numbers with three decimals) into a file. Both run in every iteration,
// one after the other; the iteration's time is the program's.
//
// Counters: the program's seconds (ours_s), of which the read of the documents (read_s) and the
// exporter's work on them (export_s: the items made from the documents, the lines and the file),
// sqlite3's seconds (sqlite3_s, with the client's start), the ratio and both files' sizes.
#include "../tests/app/startup_instance.h"
#include "bench_scheduler_library.h"

#include "app/factory/factory.h"
#include "classes/json/document_tree.h"
#include "classes/xml/strings.h"
#include "dbclient/access/sql_db_access.h"
#include "scheduler/libraryio/library_storage.h"
#include "sql/core/sql_base.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

int ItemCount()
{
    const char* value = std::getenv("SENDALON_BENCH_ITEMS");
    return value && std::atoi(value) > 0 ? std::atoi(value) : 100000;
}

// The program's instance, made by its own start-up (offline audio); it outlives the library.
IInstanceData* Instance()
{
    static std::unique_ptr<startuptest::TStartupInstance> run;
    if (!run) {
        run = std::make_unique<startuptest::TStartupInstance>(startuptest::OfflineStartup());
        qAddPostRoutine([] { run.reset(); });
    }
    return run->instance();
}

struct TLibrary {
    QTemporaryDir Dir;
    QString File;
    Ref<TBaseSQLDBAccess> Access;
};

TLibrary& Library()
{
    static std::unique_ptr<TLibrary> library;
    if (library)
        return *library;
    // Post routines run last-added first: the library goes before the instance it was made in.
    Instance();
    library = std::make_unique<TLibrary>();
    qAddPostRoutine([] { library.reset(); });
    library->File = library->Dir.filePath(u"library.qvdb"_s);
    const QString connection = SQLiteConnectionString(library->File);
    {
        Ref<ISQLConnection> db = CreateSQLConnection(connection);
        CreateSchema(db.get(), stSQLite);
        bench::FillSchedulerLibrary(db.get(), stSQLite, ItemCount(), 2000);
    }
    TSQLDBBackendSettings settings;
    settings.ServerType = stSQLite;
    settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
    TDBAccessConfig config;
    config.DefaultStation = u"1"_s;
    library->Access = MakeRef<TBaseSQLDBAccess>(Instance(), false, settings, connection, config);
    return *library;
}

// The exporter's columns for these items: the 30 fixed ones (the filename, cue, amplification and
// level cells stay empty for them) and the three attributes in the items' order.
QString PeerQuery()
{
    QString empties;
    for (int i = 0; i < 21; ++i)
        empties += u", ''"_s;
    const auto attribute = [](const char* iName) {
        return u", (SELECT value FROM item_attributes a WHERE a.item = i.idx AND a.name = '%1')"_s.arg(QLatin1String(iName));
    };
    return u"SELECT i.idx AS ID, i.externalid AS ExternalID, '' AS Filename, i.title AS Title, i.artist AS Artist, "
           u"i.comment AS Comment, i.endtype AS EndType, printf('%.3f', i.duration) AS Duration, "
           u"printf('%.3f', i.totalduration) AS EffectiveDuration"_s +
           empties + attribute("Mood") + attribute("Tempo") + attribute("Energy") + u" FROM items i ORDER BY i.idx;"_s;
}

void BM_LibraryCSVExportAgainstSqlite3(benchmark::State& state)
{
    const QString sqlite3 = QStandardPaths::findExecutable(u"sqlite3"_s);
    if (sqlite3.isEmpty()) {
        state.SkipWithError("sqlite3 is not installed (scripts/deps/db.txt)");
        return;
    }
    TLibrary& library = Library();
    const QString ours = library.Dir.filePath(u"ours.csv"_s), peer = library.Dir.filePath(u"peer.csv"_s);
    Ref<IDBLibraryExporter> exporter =
        QueryRef<IDBLibraryExporter>(FactoryOf(Instance())->CreateObjectByClassID(IID_IDBLibraryExporter, u"CSV"_s));
    Ref<IStrings> settings(new TStringsAdapter());
    settings->SetValue(u"Filename"_s, ours);
    double oursTotal = 0, readTotal = 0, peerTotal = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        Ref<IPersistentArray> items = library.Access->GetPlaylistItemDataAll(false);
        const double read = timer.nsecsElapsed() / 1e9;
        exporter->ExportItems(library.Access.get(), items.get(), settings.get(), nullptr);
        const double own = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(own);

        state.PauseTiming();
        QProcess client;
        client.setStandardOutputFile(peer);
        timer.restart();
        client.start(sqlite3, {u"-csv"_s, u"-header"_s, library.File, PeerQuery()});
        if (!client.waitForFinished(600000) || client.exitCode() != 0) {
            state.SkipWithError("sqlite3 failed");
            return;
        }
        const double other = timer.nsecsElapsed() / 1e9;
        state.ResumeTiming();
        oursTotal += own;
        readTotal += read;
        peerTotal += other;
    }
    const double n = double(state.iterations());
    state.counters["ours_s"] = oursTotal / n;
    state.counters["read_s"] = readTotal / n;
    state.counters["export_s"] = (oursTotal - readTotal) / n;
    state.counters["sqlite3_s"] = peerTotal / n;
    state.counters["ratio"] = peerTotal > 0 ? oursTotal / peerTotal : 0;
    state.counters["ours_bytes"] = double(QFileInfo(ours).size());
    state.counters["sqlite3_bytes"] = double(QFileInfo(peer).size());
}
BENCHMARK(BM_LibraryCSVExportAgainstSqlite3)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

}  // namespace
