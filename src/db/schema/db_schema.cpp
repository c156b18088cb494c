/*
 * Creates the database schema from stored scripts, brings older databases up to date, and answers
 * which version, tables and columns there are. The server type is first reduced to an SQL system,
 * which then decides the script or statement to run. CreateSchema goes from tables to indices,
 * initial data, version rows and word search, while the upgrade functions ask the database's own
 * catalogue what is there and change only what differs, so they can be run again. Independently of
 * a connection, TDBSchemaCatalogue parses the SQLite script once and serves as the list of known
 * names against which CheckedColumnIdentifier tests a caller's column.
 */
#include "db/schema/db_schema.h"

#include "classes/texts/value_text.h"
#include "db/schema/db_scripts.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

// Old and current server variants share one SQL system, so code that branches on the system need
// not know them apart.
TSQLSystem DBSQLServerSystem(TDBSQLServerType iType)
{
    switch (iType) {
    case stPG:
    case stOldPG: return TSQLSystem::PostgreSQL;
    case stMSSQL: return TSQLSystem::MSSQL;
    case stMySQL:
    case stOldMySQL: return TSQLSystem::MySQL;
    case stSQLite: return TSQLSystem::SQLite;
    }
    // Reached only by a value outside the listed enumerators.
    return TSQLSystem::SQLite;
}

namespace {

// CreateSchema, RecreateIndices and UpgradeIndices all choose their script here, so the indices an
// upgrade looks for are the ones a new database gets.
QString IndexScript(TDBSQLServerType iType)
{
    return DBSQLServerSystemName(iType) == u"mysql" ? QStringLiteral("sql_indices_mysql") : QStringLiteral("sql_indices");
}

}  // namespace

// The order matters: indices and initial data need the tables, and the word search hangs on the
// items table. The returned id is the one stored in the "dbid" row.
QString CreateSchema(ISQLConnection* iConnection, TDBSQLServerType iType)
{
    ExecuteSQLScript(iConnection, QStringLiteral("sql_schema_") + DBSQLServerSystemName(iType), false);
    ExecuteSQLScript(iConnection, IndexScript(iType), true);
    ExecuteSQLScript(iConnection, QStringLiteral("sql_initdata"), true);
    const QString id = CreateGUIDString();
    Ref<ISQLPreparedStatement> insert = iConnection->PrepareStatement(QStringLiteral("INSERT INTO config VALUES(:name, :value)"));
    insert->SetStringByName(QStringLiteral("name"), QStringLiteral("dbid"));
    insert->SetStringByName(QStringLiteral("value"), id);
    insert->ExecuteUpdatePrepared();
    // The same statement is run again with new values; position 1 is :name and position 2 is
    // :value.
    insert->SetString(1, QStringLiteral("schemaversion"));
    insert->SetString(2, QString::number(cDBSchemaVersion));
    insert->ExecuteUpdatePrepared();
    SetupFullTextSearch(iConnection, iType);
    // Has no effect while the caller holds a transaction open; the schema is complete without it,
    // and a later call can still make the switch.
    UseWriteAheadLog(iConnection, iType);
    return id;
}

// True only when this very call switched the file. Another system, an open transaction, a file
// already in this mode and a refused switch all give false.
bool UseWriteAheadLog(ISQLConnection* iConnection, TDBSQLServerType iType)
{
    // SQLite cannot change to or from write-ahead logging inside a transaction.
    if (DBSQLServerSystem(iType) != TSQLSystem::SQLite || iConnection->InTransaction())
        return false;
    Ref<ISQLResultSet> mode = iConnection->PrepareStatement(QStringLiteral("PRAGMA journal_mode"))->ExecuteQueryPrepared();
    if (mode->First() && mode->GetString(1).compare(u"wal", Qt::CaseInsensitive) == 0)
        return false;
    Ref<ISQLResultSet> switched =
        iConnection->PrepareStatement(QStringLiteral("PRAGMA journal_mode=WAL"))->ExecuteQueryPrepared();
    // Another connection inside a transaction keeps the file in its mode for now: the answer
    // then names the old mode, and a later start tries again.
    return switched->First() && switched->GetString(1).compare(u"wal", Qt::CaseInsensitive) == 0;
}

// Runs the whole index script, not just the part for missing indices; UpgradeIndices compares the
// names before and after to learn what it added.
void RecreateIndices(ISQLConnection* iConnection, TDBSQLServerType iType)
{
    ExecuteSQLScript(iConnection, IndexScript(iType), true);
}

namespace {

// The word index of SQLite: the first columns a fast search looks at, kept by triggers in step
// with the items. Trigger bodies hold semicolons, which the script splitter would cut, so the
// statements stand here one by one.
void SetupSQLiteWordIndex(ISQLConnection* iConnection)
{
    // Has to be asked before the statements below, since afterwards the table is there in either
    // case and the first filling could no longer be told from a repeat.
    const bool existed =
        iConnection->PrepareStatement(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='item_words'"))
            ->ExecuteQueryPrepared()
            ->First();
    // With content='items' the index stores no text of its own but reads it from items by idx, so
    // it stays right only through the triggers. FTS5 removes an entry by a 'delete' row that must
    // carry the values as they were indexed, hence the old.* columns; an update removes the old
    // words first and then adds the new ones. The prefix option adds indexes for beginnings of two
    // and three characters.
    static const char* const kStatements[] = {
        "CREATE VIRTUAL TABLE IF NOT EXISTS item_words USING fts5(title, artist, externalid, content='items', "
        "content_rowid='idx', prefix='2 3')",
        "CREATE TRIGGER IF NOT EXISTS item_words_insert AFTER INSERT ON items BEGIN "
        "INSERT INTO item_words(rowid, title, artist, externalid) VALUES (new.idx, new.title, new.artist, new.externalid); END",
        "CREATE TRIGGER IF NOT EXISTS item_words_delete AFTER DELETE ON items BEGIN "
        "INSERT INTO item_words(item_words, rowid, title, artist, externalid) "
        "VALUES ('delete', old.idx, old.title, old.artist, old.externalid); END",
        "CREATE TRIGGER IF NOT EXISTS item_words_update AFTER UPDATE OF idx, title, artist, externalid ON items BEGIN "
        "INSERT INTO item_words(item_words, rowid, title, artist, externalid) "
        "VALUES ('delete', old.idx, old.title, old.artist, old.externalid); "
        "INSERT INTO item_words(rowid, title, artist, externalid) VALUES (new.idx, new.title, new.artist, new.externalid); END",
    };
    for (const char* statement : kStatements)
        iConnection->ExecuteDirect(QString::fromLatin1(statement));
    // A library that had items before its index: read them all in once.
    if (!existed)
        iConnection->ExecuteDirect(QStringLiteral("INSERT INTO item_words(item_words) VALUES ('rebuild')"));
}

}  // namespace

// The objects made here are the ones HasWordIndex looks for; on MySQL and MSSQL nothing is set up,
// and HasWordIndex answers false.
void SetupFullTextSearch(ISQLConnection* iConnection, TDBSQLServerType iType)
{
    switch (DBSQLServerSystem(iType)) {
    case TSQLSystem::PostgreSQL:
        // All or nothing, and inside the caller's transaction when there is one: the script
        // itself never begins or commits.
        iConnection->ExecuteInTransaction([&] { ExecuteSQLScript(iConnection, QStringLiteral("sql_fts_pg"), false); });
        break;
    case TSQLSystem::SQLite: SetupSQLiteWordIndex(iConnection); break;
    default: break;
    }
}

namespace {

// The columns that hold seconds, levels or factors as doubles.
const std::pair<const char*, const char*> kDoubleColumns[] = {
    {"items", "duration"},         {"items", "totalduration"},  {"items", "fadeduration"},
    {"items", "amplification"},    {"items", "pitch"},          {"items", "tempo"},
    {"items", "level_peak"},       {"items", "level_truepeak"}, {"items", "level_loudness"},
    {"item_cuemarkers", "value"},  {"playlist", "duration"},    {"playlist", "startposition"},
    {"playlist_info", "duration"}, {"playlistlog", "duration"},
};
// The times that keep their milliseconds (MariaDB's DATETIME drops them unless told).
const std::pair<const char*, const char*> kMillisecondColumns[] = {
    {"items", "created"},       {"items", "updated"},          {"playlist", "starttime"},
    {"playlist", "stoptime"},   {"playlistlog", "starttime"},
};

}  // namespace

// Returns how many columns were altered. Each is compared with its present type first, so a second
// run over an upgraded database returns 0.
int UpgradeColumnTypes(ISQLConnection* iConnection, TDBSQLServerType iType)
{
    const TSQLSystem system = DBSQLServerSystem(iType);
    if (system != TSQLSystem::PostgreSQL && system != TSQLSystem::MySQL)
        return 0;
    int changed = 0;
    // MySQL commits by itself at every ALTER TABLE, so a run that fails there keeps the columns
    // already altered, and the next run passes over them because their types now match.
    iConnection->ExecuteInTransaction([&] {
        // Both queries give type and nullability in columns 1 and 2; collation and time precision,
        // columns 3 and 4, exist only in the MySQL form and may be read only there.
        Ref<ISQLPreparedStatement> column = iConnection->PrepareStatement(
            system == TSQLSystem::PostgreSQL
                ? QStringLiteral("SELECT data_type, is_nullable FROM information_schema.columns WHERE "
                                 "table_schema=current_schema() AND table_name=:t AND column_name=:c")
                : QStringLiteral("SELECT data_type, is_nullable, collation_name, datetime_precision FROM "
                                 "information_schema.columns WHERE table_schema=DATABASE() AND table_name=:t AND "
                                 "column_name=:c"));
        const auto ask = [&](const char* iTable, const char* iColumn) {
            column->SetStringByName(QStringLiteral("t"), QLatin1String(iTable));
            column->SetStringByName(QStringLiteral("c"), QLatin1String(iColumn));
            return column->ExecuteQueryPrepared();
        };
        // Table and column names come from the list above, never from outside.
        for (const auto& [table, name] : kDoubleColumns) {
            Ref<ISQLResultSet> row = ask(table, name);
            // A table or column this database does not have is passed over, not treated as an
            // error.
            if (!row->First())
                continue;
            const QString type = row->GetString(1).toLower();
            // PostgreSQL reports its single-precision type as "real". Changing the type leaves a
            // NOT NULL in place, so nullability needs no care in this branch.
            if (system == TSQLSystem::PostgreSQL && type == u"real") {
                iConnection->ExecuteDirect(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 TYPE DOUBLE PRECISION")
                                               .arg(QLatin1String(table), QLatin1String(name)));
                ++changed;
            } else if (system == TSQLSystem::MySQL && type == u"float") {
                // MODIFY replaces the whole column definition, so the nullability has to be
                // written out again; without it a NOT NULL column would come out nullable.
                const bool nullable = row->GetString(2).compare(u"NO", Qt::CaseInsensitive) != 0;
                iConnection->ExecuteDirect(
                    QStringLiteral("ALTER TABLE %1 MODIFY %2 DOUBLE%3")
                        .arg(QLatin1String(table), QLatin1String(name),
                             nullable ? QStringLiteral(" DEFAULT NULL") : QStringLiteral(" NOT NULL")));
                ++changed;
            }
        }
        if (system == TSQLSystem::MySQL)
            for (const auto& [table, name] : kMillisecondColumns) {
                Ref<ISQLResultSet> row = ask(table, name);
                // Only a DATETIME with fewer than three fractional digits is widened: precision 0
                // becomes 3, while 3 or 6 stays as it is, so no digits are lost.
                if (!row->First() || row->GetString(1).toLower() != u"datetime" || row->GetInt(4) >= 3)
                    continue;
                const bool nullable = row->GetString(2).compare(u"NO", Qt::CaseInsensitive) != 0;
                iConnection->ExecuteDirect(
                    QStringLiteral("ALTER TABLE %1 MODIFY %2 DATETIME(3)%3")
                        .arg(QLatin1String(table), QLatin1String(name),
                             nullable ? QStringLiteral(" DEFAULT NULL") : QStringLiteral(" NOT NULL")));
                ++changed;
            }
        if (system == TSQLSystem::MySQL) {
            Ref<ISQLResultSet> row = ask("item_attributes", "name");
            // Under the binary collation attribute names differ by case, so "Mood" and "mood" are
            // two names; other collations may treat them as one.
            if (row->First() && row->GetString(3).toLower() != u"utf8mb4_bin") {
                iConnection->ExecuteDirect(QStringLiteral("ALTER TABLE item_attributes MODIFY name VARCHAR(191) "
                                                          "CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL"));
                ++changed;
            }
        }
    });
    return changed;
}

// Returns the number of indices added plus those dropped, and 0 on systems other than SQLite and
// PostgreSQL.
int UpgradeIndices(ISQLConnection* iConnection, TDBSQLServerType iType)
{
    const TSQLSystem system = DBSQLServerSystem(iType);
    if (system != TSQLSystem::SQLite && system != TSQLSystem::PostgreSQL)
        return 0;
    // Called again after the script has run, so it queries the database afresh each time.
    const auto names = [&] {
        QStringList result;
        Ref<ISQLResultSet> rows =
            iConnection
                ->PrepareStatement(system == TSQLSystem::SQLite
                                       ? QStringLiteral("SELECT name FROM sqlite_master WHERE type='index'")
                                       : QStringLiteral("SELECT indexname FROM pg_indexes WHERE schemaname=current_schema()"))
                ->ExecuteQueryPrepared();
        while (rows->Next())
            result << rows->GetString(1);
        return result;
    };
    // Multiline mode lets the anchor match at every line of the script, so an index counts as
    // wanted only if its line begins with exactly this form. Names are compared with case later,
    // and PostgreSQL folds unquoted names to lower case, so the script must write them in lower
    // case or they would look missing each time.
    static const QRegularExpression kCreated(QStringLiteral("^CREATE INDEX (\\w+)"), QRegularExpression::MultilineOption);
    QStringList wanted;
    for (auto it = kCreated.globalMatch(LoadDBScript(IndexScript(iType))); it.hasNext();)
        wanted << it.next().captured(1);
    // Indices the script no longer makes, and the ones that do their work now: an old one goes
    // only once its successor is there.
    static const std::pair<const char*, const char*> kReplaced[] = {{"item_attributes_itemname", "item_attributes_itemnamevalue"}};
    const QStringList before = names();
    QStringList after = before;
    int changed = 0;
    // One missing index is enough to run the script; when none is missing, it is not touched.
    if (std::any_of(wanted.begin(), wanted.end(), [&](const QString& iName) { return !before.contains(iName); })) {
        RecreateIndices(iConnection, iType);
        after = names();
        // Counts what really appeared: with a, b and c wanted, a there before and a and b there
        // after, this adds 1, and c is tried again at the next call.
        for (const QString& name : wanted)
            changed += !before.contains(name) && after.contains(name) ? 1 : 0;
    }
    // Looks at the names after the script has run, so a successor made in this same call already
    // lets the old index go; that upgrade then counts 2, one added and one dropped.
    for (const auto& [replaced, successor] : kReplaced)
        if (after.contains(QLatin1String(replaced)) && after.contains(QLatin1String(successor))) {
            iConnection->ExecuteDirect(QStringLiteral("DROP INDEX %1").arg(QLatin1String(replaced)));
            ++changed;
        }
    return changed;
}

bool HasWordIndex(ISQLConnection* iConnection, TDBSQLServerType iType)
{
    QString sql;
    switch (DBSQLServerSystem(iType)) {
    case TSQLSystem::PostgreSQL:
        // The visibility test limits the match to the search path, so a table of that name in some
        // other schema does not count.
        sql = QStringLiteral("SELECT 1 FROM pg_class WHERE relname='item_search' AND pg_table_is_visible(oid)");
        break;
    case TSQLSystem::SQLite: sql = QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='item_words'"); break;
    default: return false;
    }
    return iConnection->PrepareStatement(sql)->ExecuteQueryPrepared()->First();
}

// A missing row throws, but a value that is not a whole number gives 0, which leaves the verdict
// to the caller.
int GetSchemaVersion(ISQLConnection* iConnection)
{
    Ref<ISQLResultSet> result =
        iConnection->PrepareStatement(QStringLiteral("SELECT value FROM config WHERE name='schemaversion'"))->ExecuteQueryPrepared();
    if (!result->First())
        throw Exception(QStringLiteral("Unable to retrieve schema version"));
    bool ok = false;
    const int version = result->GetString(1).trimmed().toInt(&ok);
    return ok ? version : 0;
}

// Accepts versions from the oldest allowed up to cDBSchemaVersion, both included, and returns the
// one found. Compatibility mode moves only the lower limit; a database newer than the program is
// refused in either mode.
int CheckSchemaVersion(ISQLConnection* iConnection, bool iCompatibilityMode)
{
    const int version = GetSchemaVersion(iConnection);
    const int needed = iCompatibilityMode ? cDBOldestCompatibleSchemaVersion : cDBOldestSchemaVersion;
    if (version < needed)
        throw Exception(QStringLiteral("Invalid schema version (found %1, need %2). Please upgrade your database.")
                            .arg(version)
                            .arg(needed));
    if (version > cDBSchemaVersion)
        throw Exception(QStringLiteral("Invalid schema version (found %1, need %2). Please upgrade the %3 software on this computer.")
                            .arg(version)
                            .arg(cDBSchemaVersion)
                            .arg(QStringLiteral("Sendalon")));
    return version;
}

// Built at the first call, which C++ guards against concurrent callers, and constant from then on,
// so threads can read it without a lock. If the construction throws, the next call tries again.
const TDBSchemaCatalogue& TDBSchemaCatalogue::Get()
{
    static const TDBSchemaCatalogue catalogue;
    return catalogue;
}

// The SQLite script stands for the schema of every system here, so a column found only in another
// system's script would be unknown to the catalogue.
TDBSchemaCatalogue::TDBSchemaCatalogue()
{
    // The greedy body runs to the last closing parenthesis, which must end the statement; this
    // keeps inner parentheses such as those of a type inside the captured body.
    static const QRegularExpression table(QStringLiteral(R"(^CREATE\s+TABLE\s+(\w+)\s*\((.*)\)$)"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression column(QStringLiteral(R"(^\s*(\w+)\s)"));
    // A table constraint begins with a word just as a column does, so these words are sorted out
    // by name.
    static const QStringList notColumns{QStringLiteral("PRIMARY"), QStringLiteral("FOREIGN"), QStringLiteral("UNIQUE"),
                                        QStringLiteral("CONSTRAINT")};
    for (const QString& statement : SplitSQLStatements(LoadDBScript(QStringLiteral("sql_schema_sqlite")))) {
        const auto m = table.match(statement);
        if (!m.hasMatch())
            continue;
        QStringList columns;
        // Column definitions are separated by commas outside parentheses.
        int depth = 0;
        QString part;
        // The added comma closes the last definition, so the loop needs no extra step after its
        // end.
        const QString body = m.captured(2) + u',';
        for (QChar c : body) {
            if (c == u'(')
                ++depth;
            else if (c == u')')
                --depth;
            // For "idx INTEGER, price DECIMAL(8,2), PRIMARY KEY (idx, price)" the commas inside
            // parentheses come at depth 1 and stay in their part; three parts result, of which idx
            // and price are kept.
            if (c == u',' && depth == 0) {
                const auto cm = column.match(part);
                if (cm.hasMatch() && !notColumns.contains(cm.captured(1), Qt::CaseInsensitive))
                    columns << cm.captured(1);
                part.clear();
            } else {
                part += c;
            }
        }
        fTables.append({m.captured(1), columns});
    }
}

QStringList TDBSchemaCatalogue::Tables() const
{
    QStringList result;
    for (const auto& table : fTables)
        result << table.first;
    return result;
}

// An unknown table gives an empty list, not an error; HasColumn then answers false and
// CheckedColumnIdentifier throws.
QStringList TDBSchemaCatalogue::Columns(const QString& iTable) const
{
    for (const auto& table : fTables) {
        if (table.first.compare(iTable, Qt::CaseInsensitive) == 0)
            return table.second;
    }
    return {};
}

bool TDBSchemaCatalogue::HasTable(const QString& iTable) const
{
    return Tables().contains(iTable, Qt::CaseInsensitive);
}

bool TDBSchemaCatalogue::HasColumn(const QString& iTable, const QString& iColumn) const
{
    return Columns(iTable).contains(iColumn, Qt::CaseInsensitive);
}

// A column name cannot be bound as a statement parameter, so a name supplied by a caller is looked
// up in the catalogue before it goes into SQL text. Case does not matter in the lookup, and the
// result carries no table prefix.
QString CheckedColumnIdentifier(const QString& iTable, const QString& iColumn, TSQLSystem iSystem)
{
    for (const QString& column : TDBSchemaCatalogue::Get().Columns(iTable)) {
        if (column.compare(iColumn, Qt::CaseInsensitive) != 0)
            continue;
        // The schema's spelling, never the caller's text.
        switch (iSystem) {
        // The quoting lets a column whose name is a reserved word on that system be used as well.
        case TSQLSystem::MySQL: return u'`' + column + u'`';
        case TSQLSystem::MSSQL: return u'[' + column + u']';
        case TSQLSystem::SQLite:
        case TSQLSystem::PostgreSQL: return column;  // unquoted, as the schema scripts write it
        }
    }
    // Reached for an unknown column and for an unknown table alike, since the latter has no
    // columns to compare.
    throw EInvalidRequest(QStringLiteral("Invalid field: %1").arg(iColumn));
}
