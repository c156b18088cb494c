#pragma once
// Copying a whole music database into a new one on any system: the target's schema made from
// the stored scripts, then every table page by page through parameterised inserts, optionally
// without icons, hour playlists or play history, or with playlists and history from a date on.
#include "db/types/db_types.h"
#include "sql/core/sql_interface.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

class IProgressIndicator;

struct TDBCloneOptions {
    // Written to the copy's "dbid" row; empty keeps the source's.
    QString NewDatabaseID;
    bool CopyIcons = true;
    bool CopyPlaylists = true;
    // Hour playlists from this slot on, play-log rows from this start on; invalid: all of them.
    QDateTime PlaylistsSince;
    bool CopyHistory = true;
    QDateTime HistorySince;
};

// Where the copy goes: a file for SQLite (Database), a server's database for the others.
struct TDBCloneTarget {
    TDBSQLServerType ServerType = stSQLite;
    QString Host, Port, Database, User, Password;
    // Appended to the connection string as they stand ("name=value;...").
    QString ExtraOptions;
};

// The connection string the copy opens its target with: an SQLite file without waiting for the
// disk on every write and without foreign-key checks (rows arrive table by table), a server with
// its address and login.
QString DBCloneTargetConnectionString(const TDBCloneTarget& iTarget);

// Copies the database behind iSource (a connection of its own, read only) into iTarget, which it
// overwrites: an SQLite target file is deleted first, and a target that is the source's own file
// (by canonical path, links resolved) is refused before anything is touched. Rows are read in
// pages in the order of a key of each table, so no table is ever held in memory whole. On
// PostgreSQL the key sequences are set past the copied keys. A failure stops the copy and
// propagates; the target keeps the pages written so far. A table whose copied rows do not add up
// to the source's count fails the copy.
void CloneDatabase(ISQLConnection* iSource, const TDBCloneTarget& iTarget, const TDBCloneOptions& iOptions,
                   IProgressIndicator* iProgress = nullptr);
