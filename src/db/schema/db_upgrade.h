#pragma once
// Bringing an older music database forward to the current schema version, one version at a
// time, and the actions around it for a local SQLite file: the backup copy, the network-share
// warning and the compaction. The procedures talk to the user only through the callbacks given
// (the dialog of the database GUI supplies them; tests answer them from a script).
#include "db/types/db_types.h"
#include "sql/core/sql_interface.h"

#include <functional>

// The oldest version the upgrade starts from (its first step is the one to the next version).
inline constexpr int cDBOldestUpgradableSchemaVersion = 16;

enum class TDBSchemaState { Current, NeedsUpgrade, TooNew };

struct TDBSchemaCheck {
    int Version = 0;
    TDBSchemaState State = TDBSchemaState::Current;
    QString Message;  // the text the dialog shows
    bool UpgradeEnabled() const { return State == TDBSchemaState::NeedsUpgrade; }
};

// What the procedures ask and tell. Every member may be empty: an empty Confirm answers yes,
// empty notifications are dropped.
struct TDBUpgradeCallbacks {
    // A Yes/No question with its title; false ends the procedure.
    std::function<bool(const QString& iText, const QString& iTitle)> Confirm;
    // An outcome or error to show.
    std::function<void(const QString& iText)> Message;
    // The version to show as current; -1 for "?" (while it is being read or changed).
    std::function<void(int iVersion)> ShowVersion;
    // Builds the hour template document (its XML) of the version-16 template iTemplate from the
    // old template tables, still present when it is called. Needed by the step to version 17 only;
    // that step fails with "No template converter given" without it when there are templates.
    std::function<QString(ISQLConnection* iConnection, int iTemplate)> ConvertLegacyTemplate;
    // Called inside each step's transaction just before its version row is written, for tests
    // that make a step fail after its script ran.
    std::function<void(int iVersion)> BeforeVersionWritten;
};

// Reads the version and says whether the database is current, needs an upgrade or is newer
// than this program. "Unable to retrieve schema version" when the row is missing.
TDBSchemaCheck CheckSchema(ISQLConnection* iConnection, const TDBUpgradeCallbacks& iCallbacks = {});

// Brings the database from its version to the current one after the user's confirmation, each
// step in a transaction of its own (committed before the next begins), the index script run
// again after each. A failing step rolls back and raises "Error upgrading to version %d: %s";
// the steps committed before it stay, so the upgrade can be started again. On MariaDB a step's
// DDL commits at once: its scripts are written so that running them again completes them, and
// the version row is written only after the step. False when the user declined.
bool UpgradeSchema(ISQLConnection* iConnection, TDBSQLServerType iType, const TDBUpgradeCallbacks& iCallbacks = {});

// The name of the script of the step to iVersion on the system of iType: the script for every
// system when there is one, else the system's own; empty when there is neither.
QString DBUpgradeScriptName(int iVersion, TDBSQLServerType iType);

// --- local SQLite files ---

// The warning shown for a database file on a network share (NFS, CIFS/SMB, a FUSE file
// system), empty for a local one or a path that cannot be examined.
QString DBNetworkShareWarning(const QString& iFilename);

// Copies the SQLite database iSource to iTarget through SQLite's online backup, so the copy
// holds every committed page, those still in the write-ahead log included, and is consistent
// while other connections write. An existing target is replaced. The error text on failure.
QString BackupSQLiteDatabase(const QString& iSource, const QString& iTarget);

// The upgrade of a local file as the dialog runs it: asks "Create a backup copy of the database
// file before upgrade?" and on yes copies the file to "<file>.<version>" (a failed copy ends the
// upgrade), then runs UpgradeSchema on a connection of its own with full synchronous writes and
// foreign keys off. False when the user declined or the copy failed.
bool UpgradeSQLiteDatabaseFile(const QString& iFilename, const TDBUpgradeCallbacks& iCallbacks = {});

// The compaction of a local file, after "Perform maintenance task? This may take a few
// minutes."; false when declined.
bool VacuumSQLiteDatabase(ISQLConnection* iConnection, const TDBUpgradeCallbacks& iCallbacks = {});
