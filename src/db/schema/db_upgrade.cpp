/*
 * Steps an older database up to the current schema version, one stored script per version, and
 * looks after SQLite files around that: backup copy, network-share check and compaction.
 * UpgradeSQLiteDatabaseFile opens a connection, offers the backup and passes on to UpgradeSchema,
 * which runs UpgradeStep once for each missing version. The "schemaversion" row in config is what
 * carries progress from one run to the next: it is read at the start and written as the last act
 * of each step, so a new run goes on after the last finished step.
 */
#include "db/schema/db_upgrade.h"

#include "db/schema/db_schema.h"
#include "db/schema/db_scripts.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <linux/magic.h>
#include <sqlite3.h>
#include <sys/vfs.h>

namespace {

const QString kProductName = QStringLiteral("Sendalon");

void Tell(const TDBUpgradeCallbacks& iCallbacks, const QString& iText)
{
    // Calling an empty std::function throws std::bad_function_call, so each of these helpers tests
    // its callback first.
    if (iCallbacks.Message)
        iCallbacks.Message(iText);
}

void Show(const TDBUpgradeCallbacks& iCallbacks, int iVersion)
{
    if (iCallbacks.ShowVersion)
        iCallbacks.ShowVersion(iVersion);
}

bool Ask(const TDBUpgradeCallbacks& iCallbacks, const QString& iText, const QString& iTitle = QStringLiteral("Confirmation"))
{
    return !iCallbacks.Confirm || iCallbacks.Confirm(iText, iTitle);
}

QString IndexScriptOf(TDBSQLServerType iType)
{
    return DBSQLServerSystemName(iType) == u"mysql" ? QStringLiteral("sql_indices_mysql") : QStringLiteral("sql_indices");
}

// The version-16 hour templates as documents, read before the step's script drops their tables.
QList<QPair<int, QString>> ConvertTemplates(ISQLConnection* iConnection, const TDBUpgradeCallbacks& iCallbacks)
{
    // The numbers are collected before the first conversion, because the converter is handed this
    // same connection for queries of its own. An empty templates table needs no converter.
    QList<int> ids;
    Ref<ISQLResultSet> rows = iConnection->PrepareStatement(QStringLiteral("SELECT idx FROM templates"))->ExecuteQueryPrepared();
    while (rows->Next())
        ids << int(rows->GetInt(1));
    if (!ids.isEmpty() && !iCallbacks.ConvertLegacyTemplate)
        throw Exception(QStringLiteral("No template converter given"));
    QList<QPair<int, QString>> documents;
    for (int id : ids)
        documents.append({id, iCallbacks.ConvertLegacyTemplate(iConnection, id)});
    return documents;
}

// The artist groups of version 22 as the JSON text of version 23: an array per group, in the
// order of the group numbers, each holding its artists.
QString ArtistGroupsJson(ISQLConnection* iConnection)
{
    QJsonArray groups, current;
    bool first = true;
    std::int64_t previous = 0;
    Ref<ISQLResultSet> rows =
        iConnection->PrepareStatement(QStringLiteral("SELECT idx, artist FROM artistgroups ORDER BY idx"))->ExecuteQueryPrepared();
    while (rows->Next()) {
        const std::int64_t idx = rows->GetInt(1);
        // A group ends when idx changes, which relies on the ORDER BY. Rows (1, A), (1, B), (3, C)
        // give [["A","B"],["C"]]: the numbers only separate groups and are not kept. The first
        // flag stops an empty group from being added ahead of the first row.
        if (!first && idx != previous) {
            groups.append(current);
            current = QJsonArray();
        }
        first = false;
        previous = idx;
        current.append(rows->GetString(2));
    }
    // The last group has no following row to close it. A table without rows leaves the text "[]".
    if (!first)
        groups.append(current);
    return QString::fromUtf8(QJsonDocument(groups).toJson(QJsonDocument::Compact));
}

// Carries a database from iVersion - 1 to iVersion: first the old data that needs converting is
// read, then the script changes the tables, then the converted data is written in its new form. It
// opens no transaction itself; UpgradeSchema wraps the call in one.
void UpgradeStep(ISQLConnection* iConnection, TDBSQLServerType iType, int iVersion, const TDBUpgradeCallbacks& iCallbacks)
{
    QList<QPair<int, QString>> templates;
    QString artistGroups;
    bool hasArtistGroups = false;
    if (iVersion == 17)
        templates = ConvertTemplates(iConnection, iCallbacks);
    if (iVersion == 23) {
        artistGroups = ArtistGroupsJson(iConnection);
        hasArtistGroups = true;
    }
    // If neither script exists, a name such as "db_upgrade_20_mysql" is still passed on, so that
    // the loader's "Script not found" error says what was looked for.
    const QString script = DBUpgradeScriptName(iVersion, iType);
    // Without a script the step fails as a missing resource does.
    ExecuteSQLScript(iConnection,
                     script.isEmpty() ? QStringLiteral("db_upgrade_%1_%2").arg(iVersion).arg(DBSQLServerSystemName(iType)) : script,
                     false);
    if (iVersion == 17) {
        Ref<ISQLPreparedStatement> update =
            iConnection->PrepareStatement(QStringLiteral("UPDATE templates SET xmldata=:xmldata WHERE idx=:idx"));
        // Documents find their rows by idx, so the step's script has to keep the template numbers;
        // for a number that is gone the UPDATE changes no row.
        for (const auto& [id, xml] : templates) {
            update->SetMemoByName(QStringLiteral("xmldata"), xml);
            update->SetIntByName(QStringLiteral("idx"), id);
            update->ExecuteUpdatePrepared();
        }
    }
    if (hasArtistGroups) {
        // Deleting first lets the INSERT work whether or not the row is already there, as it may
        // be when a step is run again on a system whose DDL commits at once.
        Ref<ISQLPreparedStatement> remove = iConnection->PrepareStatement(QStringLiteral("DELETE FROM config WHERE name=:name"));
        remove->SetStringByName(QStringLiteral("name"), QStringLiteral("ArtistGroups"));
        remove->ExecuteUpdatePrepared();
        Ref<ISQLPreparedStatement> insert =
            iConnection->PrepareStatement(QStringLiteral("INSERT INTO config (name, value) VALUES (:name, :value)"));
        insert->SetStringByName(QStringLiteral("name"), QStringLiteral("ArtistGroups"));
        insert->SetMemoByName(QStringLiteral("value"), artistGroups);
        insert->ExecuteUpdatePrepared();
    }
    if (iCallbacks.BeforeVersionWritten)
        iCallbacks.BeforeVersionWritten(iVersion);
    // Last, so that on a system whose DDL commits at once (MariaDB) a step that failed midway
    // keeps the old number and runs again.
    Ref<ISQLPreparedStatement> version =
        iConnection->PrepareStatement(QStringLiteral("UPDATE config SET value=:value WHERE name=:name"));
    // An UPDATE is enough here, since UpgradeSchema has already read this row and reading it fails
    // when it is missing.
    version->SetStringByName(QStringLiteral("value"), QString::number(iVersion));
    version->SetStringByName(QStringLiteral("name"), QStringLiteral("schemaversion"));
    version->ExecuteUpdatePrepared();
}

}  // namespace

QString DBUpgradeScriptName(int iVersion, TDBSQLServerType iType)
{
    const QString general = QStringLiteral("db_upgrade_%1").arg(iVersion);
    // A general script hides a system's own script for the same version, so a step that differs
    // between systems must not have a general one.
    if (DBScriptExists(general))
        return general;
    const QString own = general + u'_' + DBSQLServerSystemName(iType);
    return DBScriptExists(own) ? own : QString();
}

TDBSchemaCheck CheckSchema(ISQLConnection* iConnection, const TDBUpgradeCallbacks& iCallbacks)
{
    // The "?" is shown before the read, so it stays on display if reading the version throws.
    Show(iCallbacks, -1);
    TDBSchemaCheck check;
    check.Version = GetSchemaVersion(iConnection);
    Show(iCallbacks, check.Version);
    if (check.Version == cDBSchemaVersion) {
        check.State = TDBSchemaState::Current;
        check.Message = QStringLiteral("Your database schema is up to date.");
    } else if (check.Version < cDBSchemaVersion) {
        check.State = TDBSchemaState::NeedsUpgrade;
        check.Message = QStringLiteral("Your database schema needs to be upgraded.");
    } else {
        check.State = TDBSchemaState::TooNew;
        check.Message = QStringLiteral("This software version is too old for database schema. Please upgrade the %1 software.").arg(kProductName);
    }
    Tell(iCallbacks, check.Message);
    return check;
}

bool UpgradeSchema(ISQLConnection* iConnection, TDBSQLServerType iType, const TDBUpgradeCallbacks& iCallbacks)
{
    if (!Ask(iCallbacks, QStringLiteral("The schema upgrade cannot be undone, and the database will stop working with older program "
                                        "version once it has been upgraded. Please make sure that you have a backup. Continue with "
                                        "the upgrade?")))
        return false;
    const bool sqlite = DBSQLServerSystem(iType) == TSQLSystem::SQLite;
    // SQLite rebuilds tables that others refer to; the references are checked by nobody while
    // the file changes shape (the switch is refused inside a transaction).
    if (sqlite && !iConnection->InTransaction())
        iConnection->ExecuteDirect(QStringLiteral("PRAGMA foreign_keys=OFF"));
    Show(iCallbacks, -1);
    int version = GetSchemaVersion(iConnection);
    const int start = version;
    // A database at version 23 runs step 24, then step 25, each committed on its own. One already
    // at 25 skips the loop and still gets the completion message.
    while (version < cDBSchemaVersion) {
        ++version;
        try {
            ExecuteInTransaction(iConnection, [&] { UpgradeStep(iConnection, iType, version, iCallbacks); });
        } catch (const Exception& e) {
            // version was raised before the step, so the error names the version that was being
            // reached: a failure on the way from 23 to 24 reads "Error upgrading to version 24".
            // Only the message of the original exception is carried over, not its type.
            throw Exception(QStringLiteral("Error upgrading to version %1: %2").arg(version).arg(e.Message()));
        }
        // Runs after the step's commit and ignores errors: an index that exists already, or one on
        // a column that a later step adds, just fails here, and the latter gets another try after
        // that step.
        ExecuteSQLScript(iConnection, IndexScriptOf(iType), true);
        Show(iCallbacks, version);
    }
    // The word index a new database of this version has; its triggers name columns the old
    // versions lack, so it comes only now.
    if (start < cDBSchemaVersion)
        SetupFullTextSearch(iConnection, iType);
    Tell(iCallbacks, QStringLiteral("Upgrade completed successfully."));
    return true;
}

QString DBNetworkShareWarning(const QString& iFilename)
{
    // The file may not exist yet: its folder tells the file system.
    QFileInfo info(iFilename);
    // statfs needs a path that exists. If the folder is missing too, the call fails and no warning
    // is given.
    QString path = info.exists() ? info.absoluteFilePath() : info.absolutePath();
    struct statfs fs {};
    if (statfs(QFile::encodeName(path).constData(), &fs) != 0)
        return {};
    // The cast keeps the comparison unsigned, as numbers such as CIFS_SUPER_MAGIC have the highest
    // of their 32 bits set.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:  // sshfs and the user-space SMB and cloud clients
    case NCP_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CODA_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
    case V9FS_MAGIC:
        return QStringLiteral("The database file appears to be located on a network share. This may lead to data corruption. "
                              "It is generally recommended to store the database file on the local hard drive.");
    default: return {};
    }
}

QString BackupSQLiteDatabase(const QString& iSource, const QString& iTarget)
{
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    QString error;
    // Keeps the first error. SQLite hands out a connection even when opening fails, and the reason
    // is read from it; a null one means there was no memory for it.
    const auto fail = [&](sqlite3* iDB) {
        if (error.isEmpty())
            error = iDB ? QString::fromUtf8(sqlite3_errmsg(iDB)) : QStringLiteral("out of memory");
    };
    // Read-only, and never creating the source: a missing file is an error, not an empty copy.
    if (sqlite3_open_v2(QFile::encodeName(iSource).constData(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        fail(source);
    else {
        QFile::remove(iTarget);
        if (sqlite3_open_v2(QFile::encodeName(iTarget).constData(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK)
            fail(target);
    }
    if (error.isEmpty()) {
        // Lets SQLite itself wait up to 10 seconds for a lock. The loop below then tries again
        // after 50 ms, with no limit on the number of tries, so a source that stays locked holds
        // up the caller.
        sqlite3_busy_timeout(source, 10000);
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
        // A failed init leaves its error on the target connection, not on the source.
        if (!backup)
            fail(target);
        else {
            // All pages in one pass: the copy is one snapshot of the source, whatever writers do.
            int rc = SQLITE_OK;
            do {
                rc = sqlite3_backup_step(backup, -1);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
                    sqlite3_sleep(50);
            } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            // Must come before the closes: sqlite3_close refuses a connection that still has an
            // unfinished backup.
            sqlite3_backup_finish(backup);
            if (rc != SQLITE_DONE)
                error = QString::fromUtf8(sqlite3_errstr(rc));
        }
    }
    // The copied pages carry the source's journal mode with them. Switching a copy of a
    // write-ahead-log database to DELETE makes it a single file that needs no companion files
    // beside it.
    if (target && error.isEmpty() && sqlite3_exec(target, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(target);
    // Reached on every path, because a connection whose opening failed has to be closed as well;
    // closing null does nothing.
    sqlite3_close(source);
    sqlite3_close(target);
    // After any error no file is left at iTarget, not even one that stood there before the call,
    // so a partial copy cannot be taken for a backup.
    if (!error.isEmpty())
        QFile::remove(iTarget);
    return error;
}

bool UpgradeSQLiteDatabaseFile(const QString& iFilename, const TDBUpgradeCallbacks& iCallbacks)
{
    // The warning only informs; the upgrade goes on after it.
    const QString warning = DBNetworkShareWarning(iFilename);
    if (!warning.isEmpty())
        Tell(iCallbacks, warning);
    Ref<ISQLConnection> connection = CreateSQLConnection(SQLiteConnectionString(iFilename));
    connection->ExecuteDirect(QStringLiteral("PRAGMA synchronous=FULL"));
    connection->ExecuteDirect(QStringLiteral("PRAGMA foreign_keys=OFF"));
    // Answering no skips the copy but not the upgrade, which asks its own question next. Without a
    // Confirm callback the backup is made.
    if (Ask(iCallbacks, QStringLiteral("Create a backup copy of the database file before upgrade?"))) {
        // The suffix is the version before the upgrade: "music.db" at version 23 is copied to
        // "music.db.23". Another try from the same version replaces that copy.
        const QString target = iFilename + u'.' + QString::number(GetSchemaVersion(connection.get()));
        const QString error = BackupSQLiteDatabase(iFilename, target);
        if (!error.isEmpty()) {
            Tell(iCallbacks, QStringLiteral("Error copying \"%1\" to \"%2\". Upgrade canceled.").arg(iFilename, target));
            return false;
        }
        Tell(iCallbacks, QStringLiteral("Database file backup saved to \"%1\".").arg(target));
    }
    return UpgradeSchema(connection.get(), stSQLite, iCallbacks);
}

bool VacuumSQLiteDatabase(ISQLConnection* iConnection, const TDBUpgradeCallbacks& iCallbacks)
{
    if (!Ask(iCallbacks, QStringLiteral("Perform maintenance task? This may take a few minutes.")))
        return false;
    // SQLite refuses VACUUM inside a transaction, so the caller must not hold one. It rebuilds the
    // database through a temporary copy and therefore needs free disk space.
    iConnection->ExecuteDirect(QStringLiteral("VACUUM"));
    Tell(iCallbacks, QStringLiteral("Task completed."));
    return true;
}
