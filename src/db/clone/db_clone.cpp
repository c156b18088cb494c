#include "db/clone/db_clone.h"

#include "classes/persist/progress.h"
#include "db/schema/db_schema.h"
#include "db/schema/db_scripts.h"
#include "sql/core/sql_base.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sys/stat.h>

#include <vector>

namespace {

enum class TCopyWhen { Always, Icons, Playlists, History };

// One table of the copy. Its rows are read in pages ordered by PageColumn: a column that alone
// tells the rows apart (Unique), or one whose runs of equal values stay small, which a page
// then never splits (the last run of a full page is read again with the next one).
struct TTableInfo {
    const char* Name;
    const char* PageColumn;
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
    {"station_config", "station", false, TCopyWhen::Always},
    {"folders", "idx", true, TCopyWhen::Always, "idx"},
    {"folder_config", "folder", false, TCopyWhen::Always},
    {"storages", "idx", true, TCopyWhen::Always, "idx"},
    {"items", "idx", true, TCopyWhen::Always, "idx"},
    {"item_folders", "item", false, TCopyWhen::Always},
    {"item_attributes", "item", false, TCopyWhen::Always},
    {"item_cuemarkers", "item", false, TCopyWhen::Always},
    {"item_cuedata", "item", false, TCopyWhen::Always, nullptr, true},
    {"item_containercontent", "item", false, TCopyWhen::Always},
    {"item_icons", "item", true, TCopyWhen::Icons},
    {"item_restrictions", "item", false, TCopyWhen::Always},
    {"item_campaigns", "item", false, TCopyWhen::Always},
    {"item_campaign_stations", "item", false, TCopyWhen::Always},
    {"item_campaign_regions", "item", false, TCopyWhen::Always},
    {"item_campaign_entries", "item", false, TCopyWhen::Always},
    {"playlist", "slot", false, TCopyWhen::Playlists},
    {"playlist_info", "slot", false, TCopyWhen::Playlists},
    {"playlist_attributes", "slot", false, TCopyWhen::Playlists},
    {"subplaylists", "idx", true, TCopyWhen::Always},
    {"templates", "idx", true, TCopyWhen::Always, "idx"},
    {"musictemplates", "idx", true, TCopyWhen::Always, "idx"},
    {"transitiontemplates", "idx", true, TCopyWhen::Always, "idx"},
    {"template_assignment", "hour", false, TCopyWhen::Always},
    {"musictemplate_assignment", "hour", false, TCopyWhen::Always},
    {"transitiontemplate_assignment", "hour", false, TCopyWhen::Always},
    {"playlistlog", "starttime", false, TCopyWhen::History},
    {"auth_scopes", "id", true, TCopyWhen::Always, "id"},
    {"auth_clients", "id", true, TCopyWhen::Always, "id"},
    {"auth_users", "id", true, TCopyWhen::Always, "id"},
    {"auth_user_scopes", "user_id", false, TCopyWhen::Always},
    {"auth_groups", "id", true, TCopyWhen::Always, "id"},
    {"auth_group_scopes", "group_id", false, TCopyWhen::Always},
    {"auth_group_members", "group_id", false, TCopyWhen::Always},
    {"auth_tokens", "id", true, TCopyWhen::Always, "id"},
    {"auth_sessions", "id", true, TCopyWhen::Always, "id"},
};

constexpr int kPageRows = 1000;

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
        QStringList params;
        for (int i = 1; i <= fColumns.size(); ++i)
            params << QStringLiteral(":p%1").arg(i);
        Ref<ISQLPreparedStatement> insert = fTarget->PrepareStatement(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(fName, fColumnList, params.join(QStringLiteral(", "))));
        const QString page = QString::fromLatin1(fTable.PageColumn);
        const QString first = Select(QString());
        const QString next = Select(Column(page) + (fTable.Unique ? QStringLiteral(" > :after") : QStringLiteral(" >= :after")));
        QVariant after;
        bool started = false;
        int limit = kPageRows;
        std::int64_t written = 0;
        std::vector<TFieldType> types;
        for (;;) {
            Ref<ISQLPreparedStatement> read = fSource->PrepareStatement(
                (started ? next : first).arg(limit));
            BindSince(read.get());
            if (started)
                read->SetValueByName(QStringLiteral("after"), after);
            Ref<ISQLResultSet> rows = read->ExecuteQueryPrepared();
            const int count = rows->GetCount();
            const bool full = count >= limit;
            const int pageColumn = rows->ColumnIndex(page);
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
                    continue;
                }
            }
            if (types.empty())
                for (int c = 1; c <= rows->GetColumnCount(); ++c) {
                    types.push_back(rows->GetColumnFieldType(c));
                    if (fTargetType == stMSSQL && types.back() == ftWideString)
                        insert->SetFieldType(c, ftWideMemo);
                }
            fTarget->ExecuteInTransaction([&] {
                for (int row = 0; row < take; ++row) {
                    rows->Seek(row);
                    for (int c = 1; c <= int(types.size()); ++c) {
                        if (rows->IsNull(c))
                            insert->SetNull(c, types[std::size_t(c - 1)]);
                        else
                            insert->SetValue(c, rows->GetValue(c));
                    }
                    insert->ExecuteUpdatePrepared();
                }
            });
            written += take;
            iProgress(written);
            if (!full)
                break;
            // The next page starts at the last row's value: after it for unique values, at it
            // (the run held back) for the others.
            rows->Seek(count - 1);
            after = rows->GetValue(pageColumn);
            started = true;
            limit = kPageRows;
        }
        if (identity)
            fTarget->ExecuteDirect(QStringLiteral("SET IDENTITY_INSERT %1 OFF").arg(fName));
        return written;
    }

    const QString& Name() const { return fName; }

private:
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
                + Where(iPage) + QStringLiteral(" ORDER BY ")
                + Column(QString::fromLatin1(fTable.PageColumn)) + QStringLiteral(" {iif (MSSQL,,LIMIT %1)}");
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
    QStringList fColumns;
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
    ExecuteSQLScript(target.get(),
                     DBSQLServerSystem(iTarget.ServerType) == TSQLSystem::MySQL ? QStringLiteral("sql_indices_mysql")
                                                                                 : QStringLiteral("sql_indices"),
                     false);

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
