#pragma once
// The music database's schema: creating it from the stored scripts, its version, and the list of
// its tables and columns against which identifiers that come from requests are checked.
#include "db/types/db_types.h"
#include "sql/core/sql_interface.h"

#include <QtCore/QStringList>

inline constexpr int cDBSchemaVersion = 25;
// The oldest version a client accepts without and with the compatibility option.
inline constexpr int cDBOldestSchemaVersion = 25;
inline constexpr int cDBOldestCompatibleSchemaVersion = 24;

// The SQL layer's system of a server type.
TSQLSystem DBSQLServerSystem(TDBSQLServerType iType);

// Creates every table, index and initial row of the current schema on an empty database and
// writes "dbid" (a new GUID text, returned) and "schemaversion". The schema script stops at its
// first error; the index and initial-data scripts ignore theirs (so they can run again).
QString CreateSchema(ISQLConnection* iConnection, TDBSQLServerType iType);
// Puts an SQLite library file into write-ahead logging, so a long read (a list, a report) never
// holds up a writer (the play log, a token) and a writer never blocks readers. The mode stays with
// the file; true when this call switched it. Nothing on other systems, and nothing inside a
// transaction (SQLite refuses the switch there; the next client start makes it). Schema creation
// and every client's first backend run it.
bool UseWriteAheadLog(ISQLConnection* iConnection, TDBSQLServerType iType);
// Runs the index script again, adding the indices that are missing.
void RecreateIndices(ISQLConnection* iConnection, TDBSQLServerType iType);
// The word indices of searches, kept up to date by the database itself: PostgreSQL's full-text
// vectors, SQLite's FTS5 table of titles, artists and external IDs. Safe to run again; a
// library that existed before gets its items indexed. Nothing on other systems. Schema creation
// runs it.
void SetupFullTextSearch(ISQLConnection* iConnection, TDBSQLServerType iType);
// Brings the column types of a database made by an earlier build up to those of the schema
// scripts, without changing its version: durations, positions and levels as 8-byte doubles on
// PostgreSQL and MariaDB (they were 4-byte REAL/FLOAT there, which rounds to about 7 digits),
// times with their milliseconds and attribute names compared byte by byte on MariaDB (its
// DATETIME dropped the milliseconds, its default collation took "Energie" and "Énergie" for
// one name). Values already rounded stay rounded. Returns the number of
// columns changed; safe to run again, and nothing on a database that needs nothing.
int UpgradeColumnTypes(ISQLConnection* iConnection, TDBSQLServerType iType);
// Brings the indices of a library made by an earlier build up to those of the index script on
// SQLite and PostgreSQL: adds the missing ones and drops those the script replaced (the index
// (item, name) of attributes, which repeated the primary key, by (item, name, value), from
// which a search's attribute filter reads the value without the table). Returns the number of
// indices added and dropped; safe to run again. Nothing on other systems.
int UpgradeIndices(ISQLConnection* iConnection, TDBSQLServerType iType);
// Whether the database has the word index of its system.
bool HasWordIndex(ISQLConnection* iConnection, TDBSQLServerType iType);

// The "schemaversion" value; "Unable to retrieve schema version" when the row is missing; text
// that is not a number counts as 0.
int GetSchemaVersion(ISQLConnection* iConnection);
// The check a client makes before it uses a database: "Invalid schema version (found %d, need
// %d). Please upgrade your database." below the accepted version, "... Please upgrade the %s
// software on this computer." above the current one. Returns the version.
int CheckSchemaVersion(ISQLConnection* iConnection, bool iCompatibilityMode);

// The tables and columns of the schema, read from the stored SQLite schema script itself.
class TDBSchemaCatalogue {
public:
    static const TDBSchemaCatalogue& Get();
    QStringList Tables() const;
    // Empty for a table that is not in the schema.
    QStringList Columns(const QString& iTable) const;
    bool HasTable(const QString& iTable) const;
    bool HasColumn(const QString& iTable, const QString& iColumn) const;

private:
    TDBSchemaCatalogue();
    QList<QPair<QString, QStringList>> fTables;
};

// An identifier that came from a request (a sort column, a field name), ready to be written
// into a statement: the schema's own spelling of that column of that table, quoted for the
// system. EInvalidRequest "Invalid field: %s" when the schema has no such column; the caller's
// text itself is never written into SQL.
QString CheckedColumnIdentifier(const QString& iTable, const QString& iColumn, TSQLSystem iSystem);
