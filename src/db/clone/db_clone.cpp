#include "db/clone/db_clone.h"

#include "classes/persist/progress.h"
#include "db/schema/db_schema.h"
#include "db/schema/db_scripts.h"
#include "sql/core/sql_base.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <vector>

namespace {

enum class TCopyWhen { Always, Icons, Playlists, History };

// One table of the copy. Its rows are read in pages in the order of Key, each page after the
// last key of the one before, so every page is a range of the key's index: the primary key (the
// columns of Key, Unique), or for a table without one an indexed column whose runs of equal
// values stay small, which a page then never splits (the last run of a full page is read again
// with the next one).
struct TTableInfo {
    const char* Name;
    const char* Key;
    bool Unique;
    TCopyWhen When;
    // The database makes this column's values for new rows.
    const char* GeneratedKey = nullptr;
    // Read with DISTINCT: a table without a key may hold the same row twice.
    bool Distinct = false;
};

// In copy order: each table after the tables its rows refer to.
const TTableInfo kTables[] = {
    {"config", "name", true, TCopyWhen::Always},
    {"stations", "idx", true, TCopyWhen::Always, "idx"},
    {"station_config", "station,name", true, TCopyWhen::Always},
    {"folders", "idx", true, TCopyWhen::Always, "idx"},
    {"folder_config", "folder,station,name", true, TCopyWhen::Always},
    {"storages", "idx", true, TCopyWhen::Always, "idx"},
    {"items", "idx", true, TCopyWhen::Always, "idx"},
    {"item_folders", "item,folder", true, TCopyWhen::Always},
    {"item_attributes", "item,name", true, TCopyWhen::Always},
    {"item_cuemarkers", "item,type", true, TCopyWhen::Always},
    {"item_cuedata", "item", false, TCopyWhen::Always, nullptr, true},
    {"item_containercontent", "item,pos", true, TCopyWhen::Always},
    {"item_icons", "item", true, TCopyWhen::Icons},
    {"item_restrictions", "item,station", true, TCopyWhen::Always},
    {"item_campaigns", "item,campaign", true, TCopyWhen::Always},
    {"item_campaign_stations", "item,campaign,station", true, TCopyWhen::Always},
    {"item_campaign_regions", "item,campaign,region", true, TCopyWhen::Always},
    {"item_campaign_entries", "item,campaign,weekday,hour,block", true, TCopyWhen::Always},
    {"playlist", "station,subplaylist,slot,pos", true, TCopyWhen::Playlists},
    {"playlist_info", "station,subplaylist,slot", true, TCopyWhen::Playlists},
    {"playlist_attributes", "station,slot,name", true, TCopyWhen::Playlists},
    {"subplaylists", "idx", true, TCopyWhen::Always},
    {"templates", "idx", true, TCopyWhen::Always, "idx"},
    {"musictemplates", "idx", true, TCopyWhen::Always, "idx"},
    {"transitiontemplates", "idx", true, TCopyWhen::Always, "idx"},
    {"template_assignment", "station,subplaylist,condition,weekday,hour", true, TCopyWhen::Always},
    {"musictemplate_assignment", "station,subplaylist,condition,weekday,hour", true, TCopyWhen::Always},
    {"transitiontemplate_assignment", "station,subplaylist,condition,weekday,hour", true, TCopyWhen::Always},
    // The plays of one item: a run as long as the item's plays, never the whole log.
    {"playlistlog", "item", false, TCopyWhen::History},
    {"auth_scopes", "id", true, TCopyWhen::Always, "id"},
    {"auth_clients", "id", true, TCopyWhen::Always, "id"},
    {"auth_users", "id", true, TCopyWhen::Always, "id"},
    {"auth_user_scopes", "user_id,scope_id", true, TCopyWhen::Always},
    {"auth_groups", "id", true, TCopyWhen::Always, "id"},
    {"auth_group_scopes", "group_id,scope_id", true, TCopyWhen::Always},
    {"auth_group_members", "group_id,user_id", true, TCopyWhen::Always},
    {"auth_tokens", "id", true, TCopyWhen::Always, "id"},
    {"auth_sessions", "id", true, TCopyWhen::Always, "id"},
};

constexpr int kPageRows = 1000;
constexpr int kBatchRows = 100;

// The parameters one statement may carry: SQLite before 3.32 takes 999, SQL Server 2,100; the
// PostgreSQL and MariaDB protocols count them in 16 bits.
int MaxParams(TDBSQLServerType iType)
{
    switch (DBSQLServerSystem(iType)) {
    case TSQLSystem::SQLite: return 999;
    case TSQLSystem::MSSQL: return 2000;
    default: return 30000;
    }
}

// A column name as every system takes it (MariaDB reserves some of ours, "condition" among them).
QString Column(const QString& iName)
{
    return QStringLiteral("{iif (MySQL,`%1`,%1)}").arg(iName);
}

// The cut-off of a table, its date bound as the parameter "since"; empty for none.
QString CutOff(const TTableInfo& iTable, const TDBCloneOptions& iOptions, QDateTime& oSince)
{
    if (iTable.When == TCopyWhen::Playlists && iOptions.PlaylistsSince.isValid()) {
        oSince = iOptions.PlaylistsSince;
        return QStringLiteral("slot >= :since");
    }
    if (iTable.When == TCopyWhen::History && iOptions.HistorySince.isValid()) {
        oSince = iOptions.HistorySince;
        return QStringLiteral("starttime >= :since");
    }
    return {};
}

bool Wanted(const TTableInfo& iTable, const TDBCloneOptions& iOptions)
{
    switch (iTable.When) {
    case TCopyWhen::Always: return true;
    case TCopyWhen::Icons: return iOptions.CopyIcons;
    case TCopyWhen::Playlists: return iOptions.CopyPlaylists;
    case TCopyWhen::History: return iOptions.CopyHistory;
    }
    return false;
}

// The file of an SQLite connection's main database; empty for an in-memory one.
QString SQLiteMainFile(ISQLConnection* iConnection)
{
    Ref<ISQLResultSet> list = iConnection->PrepareStatement(QStringLiteral("PRAGMA database_list"))->ExecuteQueryPrepared();
    while (list->Next())
        if (list->GetStringByName(QStringLiteral("name")) == u"main")
            return list->GetStringByName(QStringLiteral("file"));
    return {};
}

// Whether two names lead to one file: the same canonical path, or the same device and inode (a
// hard link).
bool SameFile(const QString& iLeft, const QString& iRight)
{
    const QFileInfo left(iLeft), right(iRight);
    if (!left.exists() || !right.exists())
        return false;
    if (left.canonicalFilePath() == right.canonicalFilePath())
        return true;
    struct stat a {}, b {};
    return ::stat(QFile::encodeName(iLeft).constData(), &a) == 0 && ::stat(QFile::encodeName(iRight).constData(), &b) == 0
           && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Deletes an SQLite file with the journal and write-ahead files that would otherwise be read
// into the new database.
void DeleteSQLiteFile(const QString& iFile)
{
    for (const QString& name :
         {iFile, iFile + QStringLiteral("-wal"), iFile + QStringLiteral("-shm"), iFile + QStringLiteral("-journal")}) {
        QFile file(name);
        if (file.exists() && !file.remove())
            throw Exception(QStringLiteral("Cannot delete %1: %2").arg(name, file.errorString()));
    }
}

struct TForeignKey {
    QString Table, Name, Definition;
};

// On PostgreSQL the references of the new schema are checked once over the copied rows instead
// of by a trigger per row: they are taken off before the copy and put back after it, which
// checks every row then. Nothing on other systems.
std::vector<TForeignKey> DropForeignKeys(ISQLConnection* iTarget)
{
    std::vector<TForeignKey> keys;
    if (iTarget->GetSystem() != TSQLSystem::PostgreSQL)
        return keys;
    Ref<ISQLResultSet> rows = iTarget
                                  ->PrepareStatement(QStringLiteral(
                                      "SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid) FROM pg_constraint "
                                      "WHERE contype = 'f' AND connamespace = "
                                      "(SELECT oid FROM pg_namespace WHERE nspname = current_schema())"))
                                  ->ExecuteQueryPrepared();
    while (rows->Next())
        keys.push_back({rows->GetString(1), rows->GetString(2), rows->GetString(3)});
    for (const TForeignKey& key : keys)
        iTarget->ExecuteDirect(QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT \"%2\"").arg(key.Table, key.Name));
    return keys;
}

void RestoreForeignKeys(ISQLConnection* iTarget, const std::vector<TForeignKey>& iKeys)
{
    for (const TForeignKey& key : iKeys)
        iTarget->ExecuteDirect(
            QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT \"%2\" %3").arg(key.Table, key.Name, key.Definition));
}

class TTableCopy {
public:
    TTableCopy(ISQLConnection* iSource, ISQLConnection* iTarget, TDBSQLServerType iTargetType,
               const TTableInfo& iTable, const TDBCloneOptions& iOptions)
        : fSource(iSource), fTarget(iTarget), fTargetType(iTargetType), fTable(iTable)
    {
        fName = QString::fromLatin1(iTable.Name);
        fColumns = TDBSchemaCatalogue::Get().Columns(fName);
        if (fColumns.isEmpty())
            throw Exception(QStringLiteral("Table %1 is not in the schema").arg(fName));
        fCondition = CutOff(iTable, iOptions, fSince);
        fKey = QString::fromLatin1(iTable.Key).split(u',');
        QStringList columns;
        for (const QString& column : std::as_const(fColumns))
            columns << Column(column);
        fColumnList = columns.join(QStringLiteral(", "));
    }

    std::int64_t CountSource()
    {
        const QString rows = QStringLiteral("SELECT %1%2 FROM %3%4")
                                 .arg(fTable.Distinct ? QStringLiteral("DISTINCT ") : QString(),
                                      fTable.Distinct ? fColumnList : QStringLiteral("*"), fName, Where(QString()));
        Ref<ISQLPreparedStatement> count = fSource->PrepareStatement(
            QStringLiteral("SELECT COUNT(*) FROM (%1) counted").arg(rows));
        BindSince(count.get());
        Ref<ISQLResultSet> result = count->ExecuteQueryPrepared();
        return result->First() ? result->GetInt64(1) : 0;
    }

    // Copies the table; the rows written.
    std::int64_t Copy(const std::function<void(std::int64_t)>& iProgress)
    {
        const bool identity = fTargetType == stMSSQL && fTable.GeneratedKey;
        if (identity)
            fTarget->ExecuteDirect(QStringLiteral("SET IDENTITY_INSERT %1 ON").arg(fName));
        // Rows go in several at a time: one statement per batch instead of one per row saves
        // the round trips to a server. Batches of three sizes (the largest the target's
        // parameter limit allows, a tenth of it, one row) cover any page in a few statements.
        const int width = int(fColumns.size());
        const int batch = std::max(1, std::min(kBatchRows, MaxParams(fTargetType) / width));
        std::vector<std::pair<int, Ref<ISQLPreparedStatement>>> inserts;
        for (const int size : {batch, batch / 10, 1})
            if (size >= 1 && (inserts.empty() || inserts.back().first > size))
                inserts.emplace_back(size, PrepareInsert(size));
        const QString first = Select(QString());
        const QString next = Select(After());
        // The source reads the next page on a thread of its own while this one writes the page
        // before: a page's key bound is known as soon as it was read. The source connection
        // serves that thread alone until the table is done.
        const auto read = [this, first, next](std::vector<QVariant> iAfter, int iLimit) {
            Ref<ISQLPreparedStatement> statement =
                fSource->PrepareStatement((iAfter.empty() ? first : next).arg(iLimit));
            BindSince(statement.get());
            for (std::size_t k = 0; k < iAfter.size(); ++k)
                statement->SetValueByName(QStringLiteral("k%1").arg(k + 1), iAfter[k]);
            return statement->ExecuteQueryPrepared();
        };
        std::vector<QVariant> after;
        int limit = kPageRows;
        std::future<Ref<ISQLResultSet>> reading = std::async(std::launch::async, read, after, limit);
        std::int64_t written = 0;
        std::vector<TFieldType> types;
        for (;;) {
            Ref<ISQLResultSet> rows = reading.get();
            const int count = rows->GetCount();
            const bool full = count >= limit;
            std::vector<int> keyColumns;
            for (const QString& key : std::as_const(fKey))
                keyColumns.push_back(rows->ColumnIndex(key));
            const int pageColumn = keyColumns.front();
            // A full page ends inside a run of equal page values, unless the values are unique:
            // that run comes again with the next page.
            int take = count;
            if (full && !fTable.Unique) {
                rows->Seek(count - 1);
                const QVariant last = rows->GetValue(pageColumn);
                while (take > 0) {
                    rows->Seek(take - 1);
                    if (rows->GetValue(pageColumn) != last)
                        break;
                    --take;
                }
                if (take == 0) {
                    // One run fills the page: read it again whole.
                    limit *= 2;
                    reading = std::async(std::launch::async, read, after, limit);
                    continue;
                }
            }
            if (full) {
                // The next page starts at the last row's key: after it for a unique key, at it
                // (the run held back) for the others.
                rows->Seek(count - 1);
                after.clear();
                for (const int column : keyColumns)
                    after.push_back(rows->GetValue(column));
                limit = kPageRows;
                reading = std::async(std::launch::async, read, after, limit);
            }
            if (types.empty()) {
                for (int c = 1; c <= rows->GetColumnCount(); ++c)
                    types.push_back(rows->GetColumnFieldType(c));
                if (fTargetType == stMSSQL)
                    for (int c = 1; c <= width; ++c)
                        if (types[std::size_t(c - 1)] == ftWideString)
                            for (auto& [size, insert] : inserts)
                                for (int r = 0; r < size; ++r)
                                    insert->SetFieldType(r * width + c, ftWideMemo);
            }
            fTarget->ExecuteInTransaction([&] {
                for (int row = 0; row < take;) {
                    const auto& [n, insert] = *std::find_if(inserts.begin(), inserts.end(),
                                                            [&](const auto& i) { return i.first <= take - row; });
                    for (int r = 0; r < n; ++r, ++row) {
                        rows->Seek(row);
                        for (int c = 1; c <= width; ++c) {
                            const int param = r * width + c;
                            if (rows->IsNull(c))
                                insert->SetNull(param, types[std::size_t(c - 1)]);
                            else
                                insert->SetValue(param, rows->GetValue(c));
                        }
                    }
                    insert->ExecuteUpdatePrepared();
                }
            });
            written += take;
            iProgress(written);
            if (!full)
                break;
        }
        if (identity)
            fTarget->ExecuteDirect(QStringLiteral("SET IDENTITY_INSERT %1 OFF").arg(fName));
        return written;
    }

    const QString& Name() const { return fName; }

private:
    // An INSERT of iRows rows; the parameter of row r (0-based) and column c (1-based) is
    // number r * columns + c.
    Ref<ISQLPreparedStatement> PrepareInsert(int iRows) const
    {
        QStringList tuples;
        for (int r = 0; r < iRows; ++r) {
            QStringList params;
            for (int c = 1; c <= fColumns.size(); ++c)
                params << QStringLiteral(":p%1").arg(r * fColumns.size() + c);
            tuples << u'(' + params.join(QStringLiteral(", ")) + u')';
        }
        return fTarget->PrepareStatement(
            QStringLiteral("INSERT INTO %1 (%2) VALUES %3").arg(fName, fColumnList, tuples.join(QStringLiteral(", "))));
    }
    static QString Columns(const QStringList& iNames)
    {
        QStringList columns;
        for (const QString& name : iNames)
            columns << Column(name);
        return columns.join(QStringLiteral(", "));
    }
    // The rows after the key ":k1", ":k2", ... of the last row read (at it for a key that is
    // not unique). SQLite and PostgreSQL compare the key as one row value along its index; the
    // others get the same order spelt out, which their planners also read as index ranges.
    QString After() const
    {
        if (!fTable.Unique)
            return Column(fKey.front()) + QStringLiteral(" >= :k1");
        if (fKey.size() == 1)
            return Column(fKey.front()) + QStringLiteral(" > :k1");
        QStringList params;
        for (int k = 1; k <= fKey.size(); ++k)
            params << QStringLiteral(":k%1").arg(k);
        const TSQLSystem system = fSource->GetSystem();
        if (system == TSQLSystem::SQLite || system == TSQLSystem::PostgreSQL)
            return u'(' + Columns(fKey) + QStringLiteral(") > (") + params.join(QStringLiteral(", ")) + u')';
        QStringList alternatives;
        for (int k = 0; k < fKey.size(); ++k) {
            QStringList terms;
            for (int e = 0; e < k; ++e)
                terms << Column(fKey[e]) + QStringLiteral(" = ") + params[e];
            terms << Column(fKey[k]) + QStringLiteral(" > ") + params[k];
            alternatives << u'(' + terms.join(QStringLiteral(" AND ")) + u')';
        }
        return u'(' + alternatives.join(QStringLiteral(" OR ")) + u')';
    }
    QString Where(const QString& iPage) const
    {
        QStringList conditions;
        if (!fCondition.isEmpty())
            conditions << fCondition;
        if (!iPage.isEmpty())
            conditions << iPage;
        return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    }
    // The statement of one page; "%1" stands for the row limit.
    QString Select(const QString& iPage) const
    {
        QString text = QStringLiteral("SELECT ");
        if (fTable.Distinct)
            text += QStringLiteral("DISTINCT ");
        text += QStringLiteral("{if MSSQL}TOP %1 {fi}") + fColumnList + QStringLiteral(" FROM ") + fName
                + Where(iPage) + QStringLiteral(" ORDER BY ") + Columns(fKey) + QStringLiteral(" {iif (MSSQL,,LIMIT %1)}");
        return text;
    }
    void BindSince(ISQLPreparedStatement* iStatement) const
    {
        if (!fCondition.isEmpty())
            iStatement->SetValueByName(QStringLiteral("since"), fSince);
    }

    ISQLConnection* fSource;
    ISQLConnection* fTarget;
    TDBSQLServerType fTargetType;
    const TTableInfo& fTable;
    QString fName, fColumnList, fCondition;
    QStringList fColumns, fKey;
    QDateTime fSince;
};

}  // namespace

QString DBCloneTargetConnectionString(const TDBCloneTarget& iTarget)
{
    QString result;
    switch (iTarget.ServerType) {
    case stSQLite:
        result = SQLiteConnectionString(iTarget.Database) + QStringLiteral(";Synchronous=OFF;ForeignKeys=Off");
        break;
    case stPG:
    case stOldPG:
    case stMSSQL:
    case stMySQL:
    case stOldMySQL: {
        result = QStringLiteral("DriverID=") + SQLSystemDriverID(DBSQLServerSystem(iTarget.ServerType))
                 + QStringLiteral(";Server=") + SQLConnectionStringValue(iTarget.Host);
        if (!iTarget.Port.trimmed().isEmpty())
            result += QStringLiteral(";Port=") + SQLConnectionStringValue(iTarget.Port.trimmed());
        result += QStringLiteral(";Database=") + SQLConnectionStringValue(iTarget.Database);
        if (!iTarget.User.isEmpty())
            result += QStringLiteral(";User=") + SQLConnectionStringValue(iTarget.User) + QStringLiteral(";Password=")
                      + SQLConnectionStringValue(iTarget.Password);
        break;
    }
    }
    if (!iTarget.ExtraOptions.isEmpty())
        result += u';' + iTarget.ExtraOptions;
    return result;
}

void CloneDatabase(ISQLConnection* iSource, const TDBCloneTarget& iTarget, const TDBCloneOptions& iOptions,
                   IProgressIndicator* iProgress)
{
    Ref<IProgressIndicator> progress(iProgress);
    EnsureProgressIndicator(progress);
    if (iTarget.ServerType == stSQLite) {
        // Deleting the target first must never delete the library being copied.
        if (iSource->GetSystem() == TSQLSystem::SQLite && SameFile(SQLiteMainFile(iSource), iTarget.Database))
            throw Exception(QStringLiteral("The target file is the source database: %1").arg(iTarget.Database));
        DeleteSQLiteFile(iTarget.Database);
    }
    Ref<ISQLConnection> target = CreateSQLConnection(DBCloneTargetConnectionString(iTarget));

    std::vector<TTableCopy> tables;
    std::vector<std::int64_t> counts;
    std::int64_t total = 0;
    for (const TTableInfo& table : kTables) {
        if (!Wanted(table, iOptions))
            continue;
        tables.emplace_back(iSource, target.get(), iTarget.ServerType, table, iOptions);
        counts.push_back(tables.back().CountSource());
        total += counts.back();
    }

    ExecuteSQLScript(target.get(), QStringLiteral("sql_schema_") + DBSQLServerSystemName(iTarget.ServerType), false);
    const std::vector<TForeignKey> foreignKeys = DropForeignKeys(target.get());

    Ref<ISimpleProgressIndicatorAccess> task = progress->StartSimpleProgress(total, rmNumber);
    std::int64_t done = 0;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (task)
            task->SetCurrentItem(tables[i].Name());
        const std::int64_t written = tables[i].Copy([&](std::int64_t iRows) {
            if (task)
                task->SetPosition(done + iRows);
        });
        // A page bound that skipped rows (a source whose values do not order as they compare)
        // must not pass for a copy.
        if (written != counts[i])
            throw Exception(QStringLiteral("Copied %1 of %2 rows of table %3")
                                .arg(written)
                                .arg(counts[i])
                                .arg(tables[i].Name()));
        done += written;
    }

    RestoreForeignKeys(target.get(), foreignKeys);
    // The indices come after the rows: one build of each instead of an update per row.
    ExecuteSQLScript(target.get(),
                     DBSQLServerSystem(iTarget.ServerType) == TSQLSystem::MySQL ? QStringLiteral("sql_indices_mysql")
                                                                                 : QStringLiteral("sql_indices"),
                     false);
    if (!iOptions.NewDatabaseID.isEmpty()) {
        Ref<ISQLPreparedStatement> update =
            target->PrepareStatement(QStringLiteral("UPDATE config SET value=:dbid WHERE name='dbid'"));
        update->SetStringByName(QStringLiteral("dbid"), iOptions.NewDatabaseID);
        update->ExecuteUpdatePrepared();
    }
    if (DBSQLServerSystem(iTarget.ServerType) == TSQLSystem::PostgreSQL)
        for (const TTableInfo& table : kTables)
            if (table.GeneratedKey)
                target
                    ->PrepareStatement(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', '%2'), "
                                                      "COALESCE((SELECT MAX(%2) FROM %1), 0) + 1, false)")
                                           .arg(QString::fromLatin1(table.Name), QString::fromLatin1(table.GeneratedKey)))
                    ->ExecuteQueryPrepared();
    // Searches need the word index of the target's system, made over the copied items.
    SetupFullTextSearch(target.get(), iTarget.ServerType);
    UseWriteAheadLog(target.get(), iTarget.ServerType);
}
