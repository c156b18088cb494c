// The stored schema scripts and their runner: the splitter, fail-safe statements, the schema
// created on SQLite, PostgreSQL and MariaDB and checked in each system's own catalogue, the
// PostgreSQL full-text objects, the version checks, the catalogue of columns that request
// identifiers are checked against, and the SQL Server scripts as generated text.
#include "db/schema/db_schema.h"
#include "db/schema/db_upgrade.h"
#include "db/schema/db_scripts.h"
#include "sql/core/sql_preprocess.h"
#include "db_backend_support.h"

#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(DBScripts, SplittingKeepsQuotedAndCommentedSemicolons)
{
    struct {
        const char* Script;
        QStringList Statements;
    } cases[] = {
        {"SELECT 1; SELECT 2;", {u"SELECT 1"_s, u"SELECT 2"_s}},
        {"SELECT 1; SELECT 2", {u"SELECT 1"_s, u"SELECT 2"_s}},
        {"INSERT INTO t VALUES ('a;b', 'it''s;'); X", {u"INSERT INTO t VALUES ('a;b', 'it''s;')"_s, u"X"_s}},
        {"SELECT \"a;\"\"b\" FROM t;", {u"SELECT \"a;\"\"b\" FROM t"_s}},
        {"CREATE FUNCTION f() AS $$ a; b $$; Y", {u"CREATE FUNCTION f() AS $$ a; b $$"_s, u"Y"_s}},
        {"DO $body$ x; y $BODY$; Z", {u"DO $body$ x; y $BODY$"_s, u"Z"_s}},
        {"A /* one /* two; */ still; */ B; C", {u"A /* one /* two; */ still; */ B"_s, u"C"_s}},
        {"A -- comment; here\n; B", {u"A -- comment; here"_s, u"B"_s}},
        {"  ;  ;\n", {}},
        {"SELECT $1; SELECT 2", {u"SELECT $1"_s, u"SELECT 2"_s}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitSQLStatements(QString::fromUtf8(c.Script)), c.Statements) << c.Script;
}

TEST(DBScripts, EveryScriptIsStored)
{
    for (const char* name : {"sql_schema_sqlite", "SQL_SCHEMA_PG", "sql_schema_mssql", "sql_schema_mysql", "sql_indices",
                             "sql_indices_mysql", "sql_initdata", "sql_fts_pg"})
        EXPECT_TRUE(DBScriptExists(QLatin1String(name))) << name;
    EXPECT_THROW(LoadDBScript(u"db_upgrade_99"_s), ESQLError);
    for (const char* name : {"sql_schema_sqlite", "sql_schema_pg", "sql_schema_mssql", "sql_schema_mysql"})
        EXPECT_EQ(SplitSQLStatements(LoadDBScript(QLatin1String(name))).size(), 38) << name;
    // One more than the first schema had: cue data by item (MariaDB has it from its foreign key).
    EXPECT_EQ(SplitSQLStatements(LoadDBScript(u"sql_indices"_s)).size(), 35);
    EXPECT_EQ(SplitSQLStatements(LoadDBScript(u"sql_indices_mysql"_s)).size(), 31);
}

// --- the runner on SQLite ---

class DBScriptRunnerTest : public testing::Test {
protected:
    void SetUp() override
    {
        SENDALON_REQUIRE_TEST_DATABASE(fDatabase, TSQLSystem::SQLite);
        fDB = fDatabase->Open();
        fDB->ExecuteDirect(u"CREATE TABLE playlist (station INT)"_s);
    }
    std::unique_ptr<TTestDatabase> fDatabase;
    Ref<ISQLConnection> fDB;
};

TEST_F(DBScriptRunnerTest, FailSafeStatementsAndIgnoredErrors)
{
    const QString failSafe = u"#FAILSAFE# ALTER TABLE playlist ADD starttime DATETIME DEFAULT NULL;\n"_s;
    ExecuteSQLScriptText(fDB.get(), failSafe + failSafe + u"CREATE TABLE after_it (x INT);"_s, false);
    EXPECT_NO_THROW(fDB->ExecuteDirect(u"SELECT x FROM after_it"_s)) << "the script went on";

    try {
        ExecuteSQLScriptText(fDB.get(), u"ALTER TABLE playlist ADD starttime DATETIME DEFAULT NULL; CREATE TABLE never (x INT)"_s, false);
        FAIL() << "the repeated column must stop the script";
    } catch (const ESQLError& e) {
        EXPECT_TRUE(e.Message().startsWith(u"SQL Error: \""_s)) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().endsWith(u"\". Query: \"ALTER TABLE playlist ADD starttime DATETIME DEFAULT NULL\""_s))
            << e.Message().toStdString();
    }
    EXPECT_THROW(fDB->ExecuteDirect(u"SELECT x FROM never"_s), ESQLError) << "nothing ran after the failure";

    ExecuteSQLScriptText(fDB.get(), u"BROKEN STATEMENT; CREATE TABLE despite (x INT); ALSO BROKEN"_s, true);
    EXPECT_NO_THROW(fDB->ExecuteDirect(u"SELECT x FROM despite"_s));
}

// --- the schema on each system ---

// The catalogue queries of each system: tables, indices.
QStringList CatalogueNames(ISQLConnection* iDB, TSQLSystem iSystem, bool iIndices)
{
    QString sql;
    switch (iSystem) {
    case TSQLSystem::SQLite:
        sql = iIndices ? u"SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"_s
                       // Without the word index (its FTS5 table and the tables behind it).
                       : u"SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                         u"AND name NOT LIKE 'item_words%'"_s;
        break;
    case TSQLSystem::PostgreSQL:
        sql = iIndices ? u"SELECT indexname FROM pg_indexes WHERE schemaname='public' AND indexname NOT LIKE '%_pkey' "
                         u"AND indexname NOT LIKE '%_key' AND indexname NOT LIKE 'item_search%'"_s
                       : u"SELECT table_name FROM information_schema.tables WHERE table_schema='public' AND table_name<>'item_search'"_s;
        break;
    case TSQLSystem::MySQL:
        // Without the indices InnoDB makes by itself for foreign keys (named after the key or its column).
        sql = iIndices ? u"SELECT DISTINCT s.index_name FROM information_schema.statistics s WHERE s.table_schema=DATABASE() "
                         u"AND s.index_name<>'PRIMARY' AND s.non_unique=1 AND NOT EXISTS (SELECT 1 FROM "
                         u"information_schema.key_column_usage k WHERE k.table_schema=s.table_schema AND k.table_name=s.table_name "
                         u"AND k.referenced_table_name IS NOT NULL AND (k.constraint_name=s.index_name OR k.column_name=s.index_name))"_s
                       : u"SELECT table_name FROM information_schema.tables WHERE table_schema=DATABASE()"_s;
        break;
    case TSQLSystem::MSSQL: break;
    }
    QStringList names;
    auto rows = iDB->PrepareStatement(sql)->ExecuteQueryPrepared();
    while (rows->Next())
        names << rows->GetString(1).toLower();
    names.sort();
    return names;
}

QStringList ScriptObjectNames(const QString& iScript, const QString& iPattern)
{
    const QRegularExpression name(iPattern, QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    for (const QString& statement : SplitSQLStatements(LoadDBScript(iScript))) {
        const auto m = name.match(statement);
        if (m.hasMatch())
            names << m.captured(1).toLower();
    }
    names.sort();
    return names;
}

class DBSchemaTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        SENDALON_REQUIRE_TEST_DATABASE(fDatabase, GetParam());
        fDB = fDatabase->Open();
    }
    QStringList Strings(const QString& iSQL)
    {
        QStringList result;
        auto rows = fDB->PrepareStatement(iSQL)->ExecuteQueryPrepared();
        while (rows->Next()) {
            QStringList row;
            for (int c = 1; c <= rows->GetColumnCount(); ++c)
                row << rows->GetString(c);
            result << row.join(u'|');
        }
        return result;
    }
    std::unique_ptr<TTestDatabase> fDatabase;
    Ref<ISQLConnection> fDB;
};

TEST_P(DBSchemaTest, CreatedFromTheStoredScripts)
{
    const QString id = CreateSchema(fDB.get(), DBServerTypeOf(GetParam()));
    EXPECT_TRUE(QRegularExpression(u"^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"_s).match(id).hasMatch()) << id.toStdString();

    // Every table of the script, and nothing else, in the system's own catalogue.
    const QStringList tables = CatalogueNames(fDB.get(), GetParam(), false);
    EXPECT_EQ(tables.size(), 38);
    EXPECT_EQ(tables, ScriptObjectNames(u"sql_schema_sqlite"_s, u"^CREATE TABLE (\\w+)"_s));
    const QStringList indices = CatalogueNames(fDB.get(), GetParam(), true);
    const QString indexScript = GetParam() == TSQLSystem::MySQL ? u"sql_indices_mysql"_s : u"sql_indices"_s;
    EXPECT_EQ(indices, ScriptObjectNames(indexScript, u"^CREATE INDEX (\\w+)"_s));
    EXPECT_EQ(indices.size(), GetParam() == TSQLSystem::MySQL ? 31 : 35);

    // The initial rows: one station "Default", and the two config rows.
    EXPECT_EQ(Strings(u"SELECT idx, name FROM stations"_s), QStringList({u"1|Default"_s}));
    EXPECT_EQ(Strings(u"SELECT name, value FROM config ORDER BY name"_s),
              QStringList({u"dbid|"_s + id, u"schemaversion|25"_s}));
    for (const char* table : {"station_config", "folders", "storages", "items", "playlist", "subplaylists", "auth_users"})
        EXPECT_EQ(Strings(u"SELECT COUNT(*) FROM "_s + QLatin1String(table)), QStringList({u"0"_s})) << table;
    EXPECT_EQ(GetSchemaVersion(fDB.get()), 25);

    // Running the index script again adds nothing and reports nothing.
    EXPECT_NO_THROW(RecreateIndices(fDB.get(), DBServerTypeOf(GetParam())));
    EXPECT_EQ(CatalogueNames(fDB.get(), GetParam(), true), indices);
    // A library made before an index was added gets it from the index check.
    if (GetParam() != TSQLSystem::MySQL) {
        fDB->ExecuteDirect(GetParam() == TSQLSystem::PostgreSQL || GetParam() == TSQLSystem::SQLite
                               ? u"DROP INDEX item_cuedata_item"_s
                               : u"DROP INDEX item_cuedata_item ON item_cuedata"_s);
        ASSERT_FALSE(CatalogueNames(fDB.get(), GetParam(), true).contains(u"item_cuedata_item"_s));
        RecreateIndices(fDB.get(), DBServerTypeOf(GetParam()));
        EXPECT_EQ(CatalogueNames(fDB.get(), GetParam(), true), indices);
    }

    // Keys are generated, defaults apply, references hold where the system enforces them.
    auto insert = fDB->PrepareInsertStatement(u"idx"_s, u"INSERT INTO stations (name) VALUES (:name)"_s);
    insert->SetStringByName(u"name"_s, u"Second"_s);
    EXPECT_EQ(insert->ExecuteInsert(), 2);
    fDB->ExecuteDirect(u"INSERT INTO subplaylists (idx, name) VALUES (1, 'Sub')"_s);
    EXPECT_EQ(Strings(u"SELECT target_duration FROM subplaylists"_s), QStringList({u"3600"_s}));
    if (GetParam() != TSQLSystem::SQLite) {  // SQLite checks references only when asked to
        EXPECT_THROW(fDB->ExecuteDirect(u"INSERT INTO station_config (station, name, value) VALUES (99, 'x', 'y')"_s), ESQLError);
    }
}

// A library made by an earlier build, with the attributes' index (item, name) that repeated the
// primary key, gets the index script's indices at the upgrade and loses the replaced one; a
// second upgrade finds nothing to do. MariaDB keeps its own index script.
TEST_P(DBSchemaTest, AnOldLibraryGetsTheIndicesOfTheScript)
{
    const TDBSQLServerType type = DBServerTypeOf(GetParam());
    CreateSchema(fDB.get(), type);
    const QStringList current = CatalogueNames(fDB.get(), GetParam(), true);
    if (GetParam() == TSQLSystem::MySQL) {
        EXPECT_EQ(UpgradeIndices(fDB.get(), type), 0);
        EXPECT_EQ(CatalogueNames(fDB.get(), GetParam(), true), current);
        return;
    }
    ASSERT_TRUE(current.contains(u"item_attributes_itemnamevalue"_s));
    ASSERT_FALSE(current.contains(u"item_attributes_itemname"_s));
    fDB->ExecuteDirect(u"INSERT INTO items (idx, title, xmltype) VALUES (1, 'A', 'Dummy')"_s);
    fDB->ExecuteDirect(u"INSERT INTO item_attributes (item, name, value) VALUES (1, 'Mood', 'calm')"_s);
    fDB->ExecuteDirect(u"DROP INDEX item_attributes_itemnamevalue"_s);
    fDB->ExecuteDirect(u"DROP INDEX item_cuedata_item"_s);
    fDB->ExecuteDirect(u"CREATE INDEX item_attributes_itemname ON item_attributes(item, name)"_s);

    EXPECT_EQ(UpgradeIndices(fDB.get(), type), 3) << "two added, one dropped";
    EXPECT_EQ(CatalogueNames(fDB.get(), GetParam(), true), current);
    EXPECT_EQ(UpgradeIndices(fDB.get(), type), 0);
    EXPECT_EQ(Strings(u"SELECT item, name, value FROM item_attributes"_s), QStringList{u"1|Mood|calm"_s});
}

TEST_P(DBSchemaTest, VersionChecksOfAClient)
{
    CreateSchema(fDB.get(), DBServerTypeOf(GetParam()));
    struct {
        const char* Version;
        bool Compatibility;
        const char* Refusal;
    } cases[] = {
        {"25", false, ""},
        {"24", true, ""},
        {"24", false, "Invalid schema version (found 24, need 25). Please upgrade your database."},
        {"23", true, "Invalid schema version (found 23, need 24). Please upgrade your database."},
        {"26", false, "Invalid schema version (found 26, need 25). Please upgrade the Sendalon software on this computer."},
        {"x", false, "Invalid schema version (found 0, need 25). Please upgrade your database."},
    };
    auto update = fDB->PrepareStatement(u"UPDATE config SET value=:v WHERE name='schemaversion'"_s);
    for (const auto& c : cases) {
        update->SetStringByName(u"v"_s, QLatin1String(c.Version));
        update->ExecuteUpdatePrepared();
        QString refusal;
        try {
            CheckSchemaVersion(fDB.get(), c.Compatibility);
        } catch (const Exception& e) {
            refusal = e.Message();
        }
        EXPECT_EQ(refusal, QLatin1String(c.Refusal)) << c.Version;
    }
    fDB->ExecuteDirect(u"DELETE FROM config WHERE name='schemaversion'"_s);
    try {
        GetSchemaVersion(fDB.get());
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Unable to retrieve schema version"_s);
    }
}

TEST_P(DBSchemaTest, FullTextObjectsOnPostgreSQL)
{
    if (GetParam() != TSQLSystem::PostgreSQL)
        GTEST_SKIP() << "the full-text objects exist on PostgreSQL only";
    CreateSchema(fDB.get(), stPG);
    fDB->ExecuteDirect(u"INSERT INTO items (title, artist) VALUES ('Blue Moon', 'Someone')"_s);
    fDB->ExecuteDirect(u"INSERT INTO items (title, artist) VALUES ('Red Sun', 'Other')"_s);
    SetupFullTextSearch(fDB.get(), stPG);
    fDB->ExecuteDirect(u"DELETE FROM items WHERE title='Red Sun'"_s);
    SetupFullTextSearch(fDB.get(), stPG);  // again: one trigger of each kind, one vector per item
    EXPECT_EQ(Strings(u"SELECT tgname FROM pg_trigger WHERE NOT tgisinternal ORDER BY tgname"_s),
              QStringList({u"item_attributes_search_refresh"_s, u"items_search_refresh"_s}));
    EXPECT_EQ(Strings(u"SELECT COUNT(*) FROM item_search"_s), QStringList({u"1"_s}));
    fDB->ExecuteDirect(u"INSERT INTO item_attributes (item, name, value) SELECT idx, 'Mood', 'mellow' FROM items"_s);
    auto search = fDB->PrepareStatement(
        u"SELECT i.title FROM item_search s JOIN items i ON i.idx=s.item WHERE s.search_vector @@ websearch_to_tsquery('simple', :term)"_s);
    search->SetStringByName(u"term"_s, u"mellow moon"_s);
    auto rows = search->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->First()) << "the attribute trigger refreshed the vector";
    EXPECT_EQ(rows->GetString(1), u"Blue Moon"_s);
}

// An SQLite library keeps a write-ahead log: a new one from its creation, an older one (rollback
// journal) from the first client that opens it; inside a transaction nothing is switched.
TEST_P(DBSchemaTest, AnSQLiteLibraryKeepsAWriteAheadLog)
{
    const TDBSQLServerType type = DBServerTypeOf(GetParam());
    CreateSchema(fDB.get(), type);
    if (GetParam() != TSQLSystem::SQLite) {
        EXPECT_FALSE(UseWriteAheadLog(fDB.get(), type));
        return;
    }
    EXPECT_EQ(Strings(u"PRAGMA journal_mode"_s), QStringList({u"wal"_s}));
    EXPECT_FALSE(UseWriteAheadLog(fDB.get(), type)) << "already switched";
    fDB->ExecuteDirect(u"PRAGMA journal_mode=DELETE"_s);
    fDB->BeginTransaction();
    EXPECT_FALSE(UseWriteAheadLog(fDB.get(), type));
    fDB->RollbackTransaction();
    Ref<ISQLConnection> other = fDatabase->Open();
    EXPECT_EQ(Strings(u"PRAGMA journal_mode"_s), QStringList({u"delete"_s}));
    EXPECT_TRUE(UseWriteAheadLog(other.get(), type));
    other = nullptr;
    fDB = fDatabase->Open();
    EXPECT_EQ(Strings(u"PRAGMA journal_mode"_s), QStringList({u"wal"_s})) << "the mode is the file's";
}

INSTANTIATE_TEST_SUITE_P(Systems, DBSchemaTest, kLiveDBSystems, DBTestParamName);

// --- SQL Server: no server runs here, so its scripts are checked as the text it would get ---

TEST(DBSchemaText, SQLServerScriptsAsGenerated)
{
    for (const char* name : {"sql_schema_mssql", "sql_indices", "sql_initdata"}) {
        for (const QString& statement : SplitSQLStatements(LoadDBScript(QLatin1String(name)))) {
            const TSQLPreprocessed p = PreprocessSQL(statement, TSQLSystem::MSSQL);
            EXPECT_TRUE(p.ParamNames.isEmpty()) << statement.toStdString();
            EXPECT_FALSE(p.Text.contains(u'{')) << statement.toStdString();
            // The dialect's own forms, never another system's.
            for (const char* foreign : {"AUTOINCREMENT", "SERIAL", "AUTO_INCREMENT", "LONGTEXT", " TIMESTAMP", "BYTEA", " TEXT"})
                EXPECT_FALSE(p.Text.contains(QLatin1String(foreign))) << foreign << " in " << statement.toStdString();
        }
    }
    const QStringList schema = SplitSQLStatements(LoadDBScript(u"sql_schema_mssql"_s));
    EXPECT_TRUE(schema[1].contains(u"idx INT PRIMARY KEY IDENTITY"_s)) << schema[1].toStdString();
    EXPECT_TRUE(schema.filter(u"CREATE TABLE auth_user_scopes"_s).first().contains(u"REFERENCES auth_users(id)"_s));
    EXPECT_TRUE(schema.filter(u"CREATE TABLE playlist ("_s).first().contains(u"fixtime DATETIME"_s));
    EXPECT_TRUE(schema.filter(u"CREATE TABLE item_campaigns"_s).first().contains(u"description VARCHAR(4000)"_s));
    // Statements of the backend that limit rows use TOP on SQL Server.
    EXPECT_EQ(PreprocessSQL(u"SELECT {if MSSQL}TOP 1 {fi}idx FROM stations WHERE idx<>:idx {iif (MSSQL,,LIMIT 1)}"_s,
                            TSQLSystem::MSSQL).Text,
              u"SELECT TOP 1 idx FROM stations WHERE idx<>? "_s);
}

// The script each upgrade step runs on each system: the general one where it exists, else the
// system's own; none means the step stops the upgrade with "Script not found". SQL Server has
// only the general step 18, so an old SQL Server library stops at its step to 17 untouched, and
// MariaDB has its own steps from 24 on.
TEST(DBSchemaText, UpgradeStepsOfEachSystem)
{
    struct {
        TDBSQLServerType Type;
        const char* Scripts;  // versions 17 to 25, "-" for none
    } cases[] = {
        {stPG, "17_pg 18 19_pg 20_pg 21_pg 22_pg 23_pg 24_pg 25_pg"},
        {stSQLite, "17_sqlite 18 19_sqlite 20_sqlite 21_sqlite 22_sqlite 23_sqlite 24_sqlite 25_sqlite"},
        {stMySQL, "- 18 - - - - - 24_mysql 25_mysql"},
        {stMSSQL, "- 18 - - - - - - -"},
    };
    for (const auto& c : cases) {
        QStringList got;
        for (int version = 17; version <= cDBSchemaVersion; ++version) {
            const QString name = DBUpgradeScriptName(version, c.Type);
            got << (name.isEmpty() ? u"-"_s : name.mid(QStringLiteral("db_upgrade_").size()));
            if (!name.isEmpty()) {
                EXPECT_FALSE(SplitSQLStatements(LoadDBScript(name)).isEmpty()) << name.toStdString();
            }
        }
        EXPECT_EQ(got.join(u' '), QString::fromUtf8(c.Scripts)) << DBSQLServerSystemName(c.Type).toStdString();
    }
}

// --- identifiers from requests ---

TEST(DBSchemaCatalogue, IdentifiersAreTheSchemasOwn)
{
    const TDBSchemaCatalogue& catalogue = TDBSchemaCatalogue::Get();
    EXPECT_EQ(catalogue.Tables().size(), 38);
    EXPECT_EQ(catalogue.Columns(u"stations"_s), QStringList({u"idx"_s, u"name"_s}));
    EXPECT_TRUE(catalogue.HasColumn(u"storages"_s, u"defaultLocation"_s));
    struct {
        const char* Table;
        const char* Column;
        TSQLSystem System;
        const char* Expected;  // empty: refused
    } cases[] = {
        {"items", "title", TSQLSystem::PostgreSQL, "title"},
        {"items", "TITLE", TSQLSystem::SQLite, "title"},
        {"template_assignment", "condition", TSQLSystem::MySQL, "`condition`"},
        {"items", "title", TSQLSystem::MSSQL, "[title]"},
        {"items", "title; DROP TABLE items", TSQLSystem::SQLite, ""},
        {"items", "title--", TSQLSystem::PostgreSQL, ""},
        {"items", "pw_hash", TSQLSystem::PostgreSQL, ""},
        {"no_table", "idx", TSQLSystem::PostgreSQL, ""},
    };
    for (const auto& c : cases) {
        QString result;
        try {
            result = CheckedColumnIdentifier(QLatin1String(c.Table), QString::fromUtf8(c.Column), c.System);
        } catch (const EInvalidRequest& e) {
            EXPECT_EQ(e.Message(), u"Invalid field: "_s + QString::fromUtf8(c.Column));
        }
        EXPECT_EQ(result, QLatin1String(c.Expected)) << c.Column;
    }
}

}  // namespace
