#pragma once
// The stored SQL scripts of the music database (data/db/*.sql, built into the program), the
// runner that executes one statement by statement, and the splitter behind it.
#include "sql/core/sql_interface.h"

#include <QtCore/QStringList>

#include <span>

struct TDBStoredScript {
    const char* Name;  // lower case, e.g. "sql_schema_pg"
    const char* Text;  // UTF-8
};
std::span<const TDBStoredScript> DBStoredScripts();

// The text of a stored script, found by name without regard to case; ESQLError "Script not
// found: name" when there is none.
QString LoadDBScript(const QString& iName);
bool DBScriptExists(const QString& iName);

// Cuts a script into statements at semicolons outside quotes, comments (nesting block comments
// included) and PostgreSQL dollar-quoted bodies. Statements are trimmed; empty ones dropped.
QStringList SplitSQLStatements(const QString& iScript);

// Runs a script on the connection, one statement at a time, in whatever transaction the caller
// holds. Line breaks become blanks first. A statement prefixed "#FAILSAFE# " may fail; any
// other failure stops the script with "SQL Error: "message". Query: "statement"" unless
// iIgnoreErrors is set. A lost connection always stops it.
void ExecuteSQLScriptText(ISQLConnection* iConnection, const QString& iScript, bool iIgnoreErrors);
void ExecuteSQLScript(ISQLConnection* iConnection, const QString& iName, bool iIgnoreErrors);
