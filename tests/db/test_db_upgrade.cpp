// The schema upgrade from version 16: a version-16 library with rows that every conversion
// touches reaches the schema of a new database (read back from the system's own catalogue) with
// its data converted; a step that fails rolls back and the upgrade resumes; the check's answers;
// the backup copy of a local file taken while another connection writes.
#include "db/schema/db_schema.h"
#include "db/schema/db_scripts.h"
#include "db/schema/db_upgrade.h"
#include "db_backend_support.h"

#include <QtCore/QFile>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const char* const kSchema16SQLite =
#include "fixtures/schema16_sqlite.inc"
    ;
const char* const kSchema16PG =
#include "fixtures/schema16_pg.inc"
    ;
const char* const kUndoMariaDB[] = {
#include "fixtures/undo_mariadb.inc"
};

// Rows of version 16 for each conversion: attributes and folder links of two stations, folder
// settings without a folder, icons, file names in two storages, templates with items and
// attributes, a playlist and a log row.
const char* const kRows16 = R"SQL(
INSERT INTO config VALUES ('dbid', '{OLD}');
INSERT INTO config VALUES ('schemaversion', '16');
INSERT INTO stations (idx, name) VALUES (1, 'Default');
INSERT INTO stations (idx, name) VALUES (2, 'Second');
INSERT INTO folders (idx, station, parent, name) VALUES (1, NULL, NULL, 'Music');
INSERT INTO folders (idx, station, parent, name) VALUES (2, 2, 1, 'Rock');
INSERT INTO folder_config VALUES (1, 1, 'Color', 'red');
INSERT INTO folder_config VALUES (NULL, 1, 'Orphan', 'x');
INSERT INTO folder_config VALUES (2, 2, 'Color', 'blue');
INSERT INTO storages (idx, name) VALUES (1, 'Main');
INSERT INTO storages (idx, name) VALUES (2, 'Archive');
INSERT INTO artists (idx, name) VALUES (1, 'A');
INSERT INTO items (idx, title, artists, type, iconfilename, icondata) VALUES (1, 'One', 'A; B', 'Music', 'one.png', 'ICON');
INSERT INTO items (idx, title, artists, type) VALUES (2, 'Two', 'C', 'Jingle');
INSERT INTO item_artists VALUES (1, 1);
INSERT INTO item_filenames VALUES (1, 1, 'one.mp3');
INSERT INTO item_filenames VALUES (1, 2, 'one-copy.mp3');
INSERT INTO item_filenames VALUES (2, 2, 'two.mp3');
INSERT INTO item_folders VALUES (1, 1, NULL);
INSERT INTO item_folders VALUES (1, 1, 2);
INSERT INTO item_folders VALUES (2, 2, 2);
INSERT INTO item_attributes VALUES (1, 2, 'Mood', 'station');
INSERT INTO item_attributes VALUES (1, NULL, 'Mood', 'global');
INSERT INTO item_attributes VALUES (2, 1, 'Genre', 'Pop');
INSERT INTO playlist VALUES (1, '2026-12-15 14:00:00', 0, 1, 180.5, 'Item', '<x/>');
INSERT INTO playlistlog VALUES ('2026-12-15 14:00:00', 1, 1, 'u1', 180.5, 'info');
INSERT INTO templates (idx, name, description) VALUES (1, 'Morning', 'Drive');
INSERT INTO templates (idx, name, description) VALUES (2, 'Empty', NULL);
INSERT INTO templateitems VALUES (1, 0, 1, 'Music');
INSERT INTO templateitems VALUES (1, 1, 2, 'Jingle');
INSERT INTO templateitem_attributes VALUES (1, 0, 'Mood', 'calm');
INSERT INTO templateitem_attributes VALUES (1, 0, 'Age', 'new');
INSERT INTO templateitem_attributes VALUES (1, 1, 'X', 'y');
INSERT INTO template_assignment VALUES (1, 1, 6, 1);
)SQL";

QStringList Rows(ISQLConnection* iDB, const QString& iSQL)
{
    QStringList result;
    auto rows = iDB->PrepareStatement(iSQL)->ExecuteQueryPrepared();
    while (rows->Next()) {
        QStringList row;
        for (int c = 1; c <= rows->GetColumnCount(); ++c)
            row << (rows->IsNull(c) ? u"NULL"_s : rows->GetString(c));
        result << row.join(u'|');
    }
    return result;
}

// The schema as SQLite describes it: per table its columns (name, declared type, not null,
// default, key position), references, indices with their columns, and whether keys count up.
// Columns are compared by name: an added column comes last, which no statement depends on.
QStringList SQLiteCatalogue(ISQLConnection* iDB)
{
    QStringList result;
    for (const QString& table : Rows(iDB, u"SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                                         u"AND name NOT LIKE 'item_words%' ORDER BY name"_s)) {
        const QString t = u"'"_s + table + u"'"_s;
        QStringList lines = Rows(iDB, u"SELECT name, upper(type), \"notnull\", dflt_value, pk FROM pragma_table_info("_s + t + u")"_s);
        for (const QString& fk : Rows(iDB, u"SELECT \"from\", \"table\", \"to\" FROM pragma_foreign_key_list("_s + t + u")"_s))
            lines << u"references "_s + fk;
        for (const QString& index : Rows(iDB, u"SELECT name, \"unique\", origin FROM pragma_index_list("_s + t + u")"_s)) {
            const QStringList parts = index.split(u'|');
            // The key's own index is named after the table it was made in: its columns say it all.
            lines << u"index "_s + (parts[2] == u"c" ? parts[0] : parts[2]) + u' ' + parts[1] + u' ' +
                         Rows(iDB, u"SELECT name FROM pragma_index_info('"_s + parts[0] + u"') ORDER BY seqno"_s).join(u',');
        }
        if (Rows(iDB, u"SELECT sql FROM sqlite_master WHERE name="_s + t).value(0).contains(u"AUTOINCREMENT"_s, Qt::CaseInsensitive))
            lines << u"autoincrement"_s;
        lines.sort();
        for (const QString& line : lines)
            result << table + u": "_s + line;
    }
    return result;
}

// The same from PostgreSQL's catalogue: columns with their types, nullability and defaults,
// every constraint (keys, references, uniques) as the server states it, and the indices.
QStringList PGCatalogue(ISQLConnection* iDB)
{
    QStringList result = Rows(iDB, u"SELECT table_name || ': ' || column_name, data_type, character_maximum_length, is_nullable, "
                                   u"column_default FROM information_schema.columns WHERE table_schema=current_schema() "
                                   u"AND table_name NOT LIKE 'item_search%' ORDER BY table_name, column_name"_s);
    result += Rows(iDB, u"SELECT c.conrelid::regclass::text || ': ' || c.conname, pg_get_constraintdef(c.oid) FROM pg_constraint c "
                        u"JOIN pg_namespace n ON n.oid=c.connamespace WHERE n.nspname=current_schema() "
                        u"AND c.conrelid::regclass::text NOT LIKE 'item_search%' ORDER BY 1"_s);
    result += Rows(iDB, u"SELECT indexname, indexdef FROM pg_indexes WHERE schemaname=current_schema() "
                        u"AND tablename NOT LIKE 'item_search%' ORDER BY indexname"_s);
    return result;
}

// And from MariaDB's: columns in their order with types, nullability and defaults, index
// columns, and references.
QStringList MariaDBCatalogue(ISQLConnection* iDB)
{
    QStringList result = Rows(iDB, u"SELECT table_name, ordinal_position, column_name, column_type, is_nullable, column_default "
                                   u"FROM information_schema.columns WHERE table_schema=DATABASE() ORDER BY 1, 2"_s);
    result += Rows(iDB, u"SELECT table_name, index_name, non_unique, seq_in_index, column_name FROM information_schema.statistics "
                        u"WHERE table_schema=DATABASE() ORDER BY 1, 2, 4"_s);
    result += Rows(iDB, u"SELECT table_name, constraint_name, column_name, referenced_table_name, referenced_column_name FROM "
                        u"information_schema.key_column_usage WHERE table_schema=DATABASE() AND referenced_table_name IS NOT NULL "
                        u"ORDER BY 1, 2, 3"_s);
    return result;
}

QStringList SystemCatalogue(ISQLConnection* iDB, TSQLSystem iSystem)
{
    switch (iSystem) {
    case TSQLSystem::PostgreSQL: return PGCatalogue(iDB);
    case TSQLSystem::MySQL: return MariaDBCatalogue(iDB);
    default: return SQLiteCatalogue(iDB);
    }
}

// Names the lines one catalogue has and the other lacks, so a failure shows the difference.
void ExpectSameCatalogue(const QStringList& iActual, const QStringList& iExpected)
{
    QStringList missing, extra;
    for (const QString& line : iExpected)
        if (!iActual.contains(line))
            missing << line;
    for (const QString& line : iActual)
        if (!iExpected.contains(line))
            extra << line;
    EXPECT_EQ(missing, QStringList()) << "in a new database, not in the upgraded one";
    EXPECT_EQ(extra, QStringList()) << "in the upgraded database, not in a new one";
    if (missing.isEmpty() && extra.isEmpty()) {
        EXPECT_EQ(iActual, iExpected);
    }
}

// The converter the library client supplies, here writing the old tables into a document of
// its own form: name and description, then each item with its folder, type and attributes.
QString ConvertTemplateForTest(ISQLConnection* iDB, int iTemplate)
{
    const QStringList head = Rows(iDB, u"SELECT name, description FROM templates WHERE idx="_s + QString::number(iTemplate));
    if (head.isEmpty())
        throw Exception(u"Invalid ID: %1"_s.arg(iTemplate));
    QString xml = u"<template id=\"%1\" head=\"%2\">"_s.arg(iTemplate).arg(head.first());
    for (const QString& item : Rows(iDB, u"SELECT folder, itemtype, pos FROM templateitems WHERE template=%1 ORDER BY pos"_s.arg(iTemplate))) {
        const QStringList f = item.split(u'|');
        xml += u"<random folder=\"%1\" type=\"%2\">"_s.arg(f[0], f[1]);
        for (const QString& a : Rows(iDB, u"SELECT name, value FROM templateitem_attributes WHERE template=%1 AND pos=%2 ORDER BY name"_s
                                              .arg(iTemplate)
                                              .arg(f[2])))
            xml += u"<a>"_s + a + u"</a>"_s;
        xml += u"</random>"_s;
    }
    return xml + u"</template>"_s;
}

class DBUpgradeTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        SENDALON_REQUIRE_TEST_DATABASE(fDatabase, GetParam());
        fDB = fDatabase->Open();
    }
    TDBSQLServerType Type() const { return DBServerTypeOf(GetParam()); }
    void MakeVersion16()
    {
        ExecuteSQLScriptText(fDB.get(), QString::fromUtf8(GetParam() == TSQLSystem::PostgreSQL ? kSchema16PG : kSchema16SQLite), false);
        // Indices as the index script of the time left them: those whose columns exist.
        RecreateIndices(fDB.get(), Type());
        ExecuteSQLScriptText(fDB.get(), QString::fromUtf8(kRows16), false);
        // The rows came with their keys: the counters go on from there, as in a library in use.
        if (GetParam() == TSQLSystem::PostgreSQL)
            for (const char* table : {"stations", "folders", "storages", "artists", "items", "templates"})
                Rows(fDB.get(), u"SELECT setval('%1_idx_seq', (SELECT MAX(idx) FROM %1))"_s.arg(QLatin1String(table)));
    }
    QStringList Catalogue() { return SystemCatalogue(fDB.get(), GetParam()); }
    QStringList NewCatalogue()
    {
        QString reason;
        auto fresh = TTestDatabase::Create(GetParam(), reason);
        Ref<ISQLConnection> db = fresh->Open();
        CreateSchema(db.get(), Type());
        return SystemCatalogue(db.get(), GetParam());
    }
    // Callbacks that answer yes, convert templates and record what is shown; the step to 20
    // gains the artist groups that the step to 23 converts.
    TDBUpgradeCallbacks Callbacks()
    {
        TDBUpgradeCallbacks callbacks;
        callbacks.Confirm = [this](const QString& iText, const QString&) {
            fAsked << iText;
            return true;
        };
        callbacks.Message = [this](const QString& iText) { fMessages << iText; };
        callbacks.ShowVersion = [this](int iVersion) { fShown << iVersion; };
        callbacks.ConvertLegacyTemplate = ConvertTemplateForTest;
        callbacks.BeforeVersionWritten = [this](int iVersion) {
            if (iVersion == 20)
                ExecuteSQLScriptText(fDB.get(),
                                     u"INSERT INTO artistgroups VALUES (2, 'C'); INSERT INTO artistgroups VALUES (1, 'A'); "
                                     u"INSERT INTO artistgroups VALUES (1, 'B \"quoted\"')"_s,
                                     false);
        };
        return callbacks;
    }
    void ExpectConvertedData()
    {
        struct {
            const char* SQL;
            QStringList Expected;
        } cases[] = {
            {"SELECT name, value FROM config ORDER BY name",
             {u"ArtistGroups|[[\"A\",\"B \\\"quoted\\\"\"],[\"C\"]]"_s, u"dbid|{OLD}"_s, u"schemaversion|25"_s}},
            // A station-less attribute wins over a station's; the link to folder 1 once.
            {"SELECT item, name, value FROM item_attributes ORDER BY item, name", {u"1|Mood|global"_s, u"2|Genre|Pop"_s}},
            {"SELECT item, folder FROM item_folders ORDER BY item, folder", {u"1|1"_s, u"2|2"_s}},
            {"SELECT idx, parent, name FROM folders ORDER BY idx", {u"1|NULL|Music"_s, u"2|1|Rock"_s}},
            {"SELECT folder, station, name, value FROM folder_config ORDER BY folder", {u"1|1|Color|red"_s, u"2|2|Color|blue"_s}},
            {"SELECT item, filename, data FROM item_icons", {u"1|one.png|ICON"_s}},
            // The first storage's file name of each item.
            {"SELECT idx, title, artist, storage, filename FROM items ORDER BY idx",
             {u"1|One|A; B|1|one.mp3"_s, u"2|Two|C|2|two.mp3"_s}},
            {"SELECT station, subplaylist, pos, item, duration, xmldata, state, starttime FROM playlist",
             {u"1|0|0|1|180.5|<x/>|NULL|NULL"_s}},
            {"SELECT station, item, uniqueid, studio, playlist_uniqueid FROM playlistlog", {u"1|1|u1|NULL|NULL"_s}},
            {"SELECT station, subplaylist, condition, weekday, hour, template FROM template_assignment", {u"1|0|Default|1|6|1"_s}},
            {"SELECT idx, xmldata FROM templates ORDER BY idx",
             {u"1|<template id=\"1\" head=\"Morning|Drive\"><random folder=\"1\" type=\"Music\"><a>Age|new</a><a>Mood|calm</a>"
              u"</random><random folder=\"2\" type=\"Jingle\"><a>X|y</a></random></template>"_s,
              u"2|<template id=\"2\" head=\"Empty|NULL\"></template>"_s}},
        };
        for (const auto& c : cases)
            EXPECT_EQ(Rows(fDB.get(), QLatin1String(c.SQL)), c.Expected) << c.SQL;
        // The library takes new rows after the ones it had, in kept and in rebuilt tables.
        for (const char* table : {"templates", "folders"}) {
            auto insert = fDB->PrepareInsertStatement(u"idx"_s, u"INSERT INTO %1 (name) VALUES ('New')"_s.arg(QLatin1String(table)));
            EXPECT_EQ(insert->ExecuteInsert(), 3) << table;
        }
        EXPECT_TRUE(HasWordIndex(fDB.get(), Type()));
    }

    std::unique_ptr<TTestDatabase> fDatabase;
    Ref<ISQLConnection> fDB;
    QStringList fAsked, fMessages;
    QList<int> fShown;
};

TEST_P(DBUpgradeTest, Version16ReachesTheNewSchemaWithItsData)
{
    MakeVersion16();
    const QStringList old = Catalogue();

    TDBUpgradeCallbacks declined = Callbacks();
    declined.Confirm = [](const QString&, const QString& iTitle) { return iTitle != u"Confirmation"; };
    EXPECT_FALSE(UpgradeSchema(fDB.get(), Type(), declined));
    EXPECT_EQ(GetSchemaVersion(fDB.get()), 16);
    EXPECT_EQ(Catalogue(), old);

    const TDBSchemaCheck check = CheckSchema(fDB.get(), Callbacks());
    EXPECT_EQ(check.Version, 16);
    EXPECT_TRUE(check.UpgradeEnabled());
    EXPECT_EQ(fMessages, QStringList{u"Your database schema needs to be upgraded."_s});
    EXPECT_EQ(fShown, (QList<int>{-1, 16}));
    fMessages.clear();
    fShown.clear();

    ASSERT_TRUE(UpgradeSchema(fDB.get(), Type(), Callbacks()));
    EXPECT_EQ(fAsked.size(), 1);
    EXPECT_TRUE(fAsked.value(0).startsWith(u"The schema upgrade cannot be undone"_s));
    EXPECT_EQ(fShown, (QList<int>{-1, 17, 18, 19, 20, 21, 22, 23, 24, 25}));
    EXPECT_EQ(fMessages, QStringList{u"Upgrade completed successfully."_s});

    ExpectSameCatalogue(Catalogue(), NewCatalogue());
    ExpectConvertedData();

    fMessages.clear();
    EXPECT_EQ(CheckSchema(fDB.get(), Callbacks()).State, TDBSchemaState::Current);
    EXPECT_EQ(fMessages, QStringList{u"Your database schema is up to date."_s});
    fDB->ExecuteDirect(u"UPDATE config SET value='26' WHERE name='schemaversion'"_s);
    const TDBSchemaCheck tooNew = CheckSchema(fDB.get());
    EXPECT_EQ(tooNew.State, TDBSchemaState::TooNew);
    EXPECT_FALSE(tooNew.UpgradeEnabled());
    EXPECT_EQ(tooNew.Message, u"This software version is too old for database schema. Please upgrade the Sendalon software."_s);
}

// A step that fails after its script ran leaves the database as the step before left it: its
// schema, its data and its version; started again, the upgrade completes.
TEST_P(DBUpgradeTest, AFailedStepRollsBackAndTheUpgradeResumes)
{
    for (int failing : {17, 20, 23, 24, 25}) {
        SCOPED_TRACE(failing);
        SetUp();
        MakeVersion16();
        QStringList before, dataBefore;
        TDBUpgradeCallbacks callbacks = Callbacks();
        const auto snapshot = [&] {
            before = Catalogue();
            dataBefore = Rows(fDB.get(), u"SELECT name, value FROM config ORDER BY name"_s) +
                         Rows(fDB.get(), u"SELECT * FROM item_attributes ORDER BY item, name"_s) +
                         Rows(fDB.get(), u"SELECT * FROM playlist"_s);
        };
        callbacks.ShowVersion = [&](int iVersion) {
            if (iVersion == failing - 1 || (iVersion == -1 && failing == 17))
                snapshot();
        };
        const auto written = callbacks.BeforeVersionWritten;
        callbacks.BeforeVersionWritten = [&](int iVersion) {
            written(iVersion);
            if (iVersion == failing)
                throw Exception(u"disk full"_s);
        };
        try {
            UpgradeSchema(fDB.get(), Type(), callbacks);
            ADD_FAILURE() << "the step must fail";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Error upgrading to version %1: disk full"_s.arg(failing));
        }
        EXPECT_FALSE(fDB->InTransaction());
        EXPECT_EQ(GetSchemaVersion(fDB.get()), failing - 1);
        EXPECT_EQ(Catalogue(), before);
        EXPECT_EQ(Rows(fDB.get(), u"SELECT name, value FROM config ORDER BY name"_s) +
                      Rows(fDB.get(), u"SELECT * FROM item_attributes ORDER BY item, name"_s) + Rows(fDB.get(), u"SELECT * FROM playlist"_s),
                  dataBefore);

        TDBUpgradeCallbacks again = Callbacks();
        if (failing > 20)
            again.BeforeVersionWritten = nullptr;  // the artist groups came with the first attempt
        ASSERT_TRUE(UpgradeSchema(fDB.get(), Type(), again));
        ExpectSameCatalogue(Catalogue(), NewCatalogue());
        ExpectConvertedData();
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, DBUpgradeTest, testing::Values(TSQLSystem::SQLite, TSQLSystem::PostgreSQL),
                         [](const auto& iInfo) { return std::string(DBTestSystemName(iInfo.param)); });

// --- MariaDB, whose schema changes commit at once ---

class DBUpgradeMariaDBTest : public testing::Test {
protected:
    void SetUp() override
    {
        SENDALON_REQUIRE_TEST_DATABASE(fDatabase, TSQLSystem::MySQL);
        fDB = fDatabase->Open();
        CreateSchema(fDB.get(), stMySQL);
        if (fNew.isEmpty())
            fNew = MariaDBCatalogue(fDB.get());
        ExecuteSQLScriptText(fDB.get(), QString::fromUtf8(kUndoMariaDB[0]), false);
        ExecuteSQLScriptText(fDB.get(),
                             u"INSERT INTO templates (name) VALUES ('T'); INSERT INTO template_assignment VALUES (1, 0, 1, 6, 1); "
                             u"INSERT INTO items (title) VALUES ('One'); "
                             u"INSERT INTO playlist (station, slot, pos, item) VALUES (1, '2026-12-15 14:00:00', 0, 1)"_s,
                             false);
    }
    std::unique_ptr<TTestDatabase> fDatabase;
    Ref<ISQLConnection> fDB;
    static inline QStringList fNew;  // the catalogue of a new database
};

// MariaDB has no script before version 24: a version-22 database stops at the step to 23 with
// nothing changed.
TEST_F(DBUpgradeMariaDBTest, Version22StopsAtTheStepTo23)
{
    ExecuteSQLScriptText(fDB.get(), QString::fromUtf8(kUndoMariaDB[1]), false);
    fDB->ExecuteDirect(u"INSERT INTO artistgroups VALUES (1, 'A')"_s);
    const QStringList before = MariaDBCatalogue(fDB.get());
    try {
        UpgradeSchema(fDB.get(), stMySQL);
        ADD_FAILURE() << "no script for the step";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Error upgrading to version 23: Script not found: db_upgrade_23_mysql"_s);
    }
    EXPECT_EQ(GetSchemaVersion(fDB.get()), 22);
    EXPECT_EQ(MariaDBCatalogue(fDB.get()), before);
    EXPECT_EQ(Rows(fDB.get(), u"SELECT name FROM config WHERE name='ArtistGroups'"_s), QStringList());
}

// A version-23 database reaches 25, also when a first attempt stopped anywhere inside a step:
// its schema changes stay while its version row does not, and the second attempt completes them.
TEST_F(DBUpgradeMariaDBTest, Version23ReachesTheNewSchemaAfterAnyInterruption)
{
    const QStringList step24 = SplitSQLStatements(LoadDBScript(u"db_upgrade_24_mysql"_s));
    struct Case {
        int FailAt;         // the step that fails after its script, 0 for none
        int AppliedBefore;  // statements of the step to 24 that ran before a failure
    };
    const Case cases[] = {{0, 0}, {24, 0}, {25, 0}, {0, 1}, {0, 3}, {0, int(step24.size()) - 1}};
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fail at " << c.FailAt << ", applied " << c.AppliedBefore);
        if (!first)
            SetUp();
        first = false;
        for (int i = 0; i < c.AppliedBefore; ++i)
            fDB->ExecuteDirect(step24[i]);
        if (c.FailAt) {
            TDBUpgradeCallbacks failing;
            failing.BeforeVersionWritten = [&](int iVersion) {
                if (iVersion == c.FailAt)
                    throw Exception(u"connection reset"_s);
            };
            EXPECT_THROW(UpgradeSchema(fDB.get(), stMySQL, failing), Exception);
            EXPECT_EQ(GetSchemaVersion(fDB.get()), c.FailAt - 1);
        }
        ASSERT_NO_THROW(UpgradeSchema(fDB.get(), stMySQL));
        EXPECT_EQ(GetSchemaVersion(fDB.get()), 25);
        ExpectSameCatalogue(MariaDBCatalogue(fDB.get()), fNew);
        EXPECT_EQ(Rows(fDB.get(), u"SELECT station, subplaylist, `condition`, weekday, hour, template FROM template_assignment"_s),
                  QStringList{u"1|0|Default|1|6|1"_s});
        EXPECT_EQ(Rows(fDB.get(), u"SELECT idx, title, level_peak, options FROM items"_s), QStringList{u"1|One|NULL|NULL"_s});
        EXPECT_EQ(Rows(fDB.get(), u"SELECT item, starttime, startposition FROM playlist"_s), QStringList{u"1|NULL|NULL"_s});
    }
}

// --- local files ---

class DBUpgradeFileTest : public testing::Test {
protected:
    QString Path(const QString& iName) const { return fDir.filePath(iName); }
    QStringList Sqlite3(const QString& iFile, const QString& iSQL)
    {
        QProcess process;
        process.start(u"sqlite3"_s, {u"-batch"_s, iFile, iSQL});
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            return {u"sqlite3 failed: "_s + QString::fromUtf8(process.readAllStandardError())};
        return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }
    QTemporaryDir fDir;
};

// The copy holds what was committed, the pages still in the write-ahead log included, and none
// of a transaction still open; the sqlite3 program opens it while the source has its writer.
TEST_F(DBUpgradeFileTest, TheBackupCopyHoldsTheCommittedWriteAheadLog)
{
    const QString file = Path(u"music.qvdb"_s);
    Ref<ISQLConnection> writer = CreateSQLConnection(SQLiteConnectionString(file));
    CreateSchema(writer.get(), stSQLite);
    ASSERT_TRUE(Rows(writer.get(), u"PRAGMA journal_mode"_s).value(0).compare(u"wal"_s, Qt::CaseInsensitive) == 0);
    Rows(writer.get(), u"PRAGMA wal_autocheckpoint=0"_s);
    writer->ExecuteDirect(u"INSERT INTO stations (name) VALUES ('Committed')"_s);
    writer->BeginTransaction();
    writer->ExecuteDirect(u"INSERT INTO stations (name) VALUES ('Open')"_s);
    ASSERT_GT(QFileInfo(file + u"-wal"_s).size(), 0);

    EXPECT_EQ(BackupSQLiteDatabase(file, Path(u"copy"_s)), QString());
    EXPECT_EQ(Sqlite3(Path(u"copy"_s), u"SELECT name FROM stations ORDER BY idx; PRAGMA integrity_check;"_s),
              (QStringList{u"Default"_s, u"Committed"_s, u"ok"_s}));
    EXPECT_FALSE(QFile::exists(Path(u"copy-wal"_s))) << "the copy stands alone";
    writer->RollbackTransaction();

    EXPECT_FALSE(BackupSQLiteDatabase(Path(u"missing.qvdb"_s), Path(u"copy2"_s)).isEmpty());
    EXPECT_FALSE(QFile::exists(Path(u"copy2"_s)));
    EXPECT_EQ(DBNetworkShareWarning(file), QString()) << "a temporary folder is local";
}

// The upgrade of a file: the copy under "<file>.<version>" first, or no upgrade when it fails.
TEST_F(DBUpgradeFileTest, TheFileUpgradeCopiesFirst)
{
    const QString file = Path(u"music.qvdb"_s);
    {
        Ref<ISQLConnection> db = CreateSQLConnection(SQLiteConnectionString(file));
        ExecuteSQLScriptText(db.get(), QString::fromUtf8(kSchema16SQLite), false);
        ExecuteSQLScriptText(db.get(), u"INSERT INTO config VALUES ('schemaversion', '16')"_s, false);
    }
    QStringList messages;
    TDBUpgradeCallbacks callbacks;
    callbacks.Message = [&](const QString& iText) { messages << iText; };
    callbacks.ConvertLegacyTemplate = ConvertTemplateForTest;

    // A folder in the copy's place: the copy fails and nothing is upgraded.
    ASSERT_TRUE(QDir(fDir.path()).mkpath(u"music.qvdb.16/inside"_s));
    EXPECT_FALSE(UpgradeSQLiteDatabaseFile(file, callbacks));
    EXPECT_EQ(messages, QStringList{u"Error copying \"%1\" to \"%1.16\". Upgrade canceled."_s.arg(file)});
    EXPECT_EQ(Sqlite3(file, u"SELECT value FROM config WHERE name='schemaversion'"_s), QStringList{u"16"_s});

    ASSERT_TRUE(QDir(Path(u"music.qvdb.16"_s)).removeRecursively());
    messages.clear();
    EXPECT_TRUE(UpgradeSQLiteDatabaseFile(file, callbacks));
    EXPECT_EQ(messages, (QStringList{u"Database file backup saved to \"%1.16\"."_s.arg(file), u"Upgrade completed successfully."_s}));
    EXPECT_EQ(Sqlite3(file + u".16"_s, u"SELECT value FROM config WHERE name='schemaversion'"_s), QStringList{u"16"_s});
    EXPECT_EQ(Sqlite3(file, u"SELECT value FROM config WHERE name='schemaversion'"_s), QStringList{u"25"_s});

    Ref<ISQLConnection> db = CreateSQLConnection(SQLiteConnectionString(file));
    TDBUpgradeCallbacks declined;
    declined.Confirm = [](const QString&, const QString&) { return false; };
    EXPECT_FALSE(VacuumSQLiteDatabase(db.get(), declined));
    messages.clear();
    EXPECT_TRUE(VacuumSQLiteDatabase(db.get(), callbacks));
    EXPECT_EQ(messages, QStringList{u"Task completed."_s});
}

}  // namespace
