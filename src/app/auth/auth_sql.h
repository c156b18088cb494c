#pragma once
// The small data-access layer the user store runs on: connections, prepared statements with
// ":name" parameters, transactions and the conditional escapes "{iif (SQLITE, a, PG, b, ...)}"
// resolved for the connected system. SQLite is served here directly through libsqlite3; the
// other systems join by implementing IAuthSQLConnection.
//
// A connection may be used from any thread: a statement holds the connection's own lock from
// its preparation until it is destroyed, and a transaction holds it throughout, so another
// thread's statement never runs in the middle of either.
#include "classes/system/exception.h"
#include "classes/model/interface.h"

#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>

// Any failure of the database: opening, preparing, binding, running, reading.
SENDALON_EXCEPTION(EAuthSQLError, Exception);

// The database systems the conditional escapes name.
enum class TAuthSQLSystem { SQLite, PostgreSQL, MSSQL, MySQL };

// One prepared statement and, after a query, its cursor. Owner thread only.
class IAuthSQLStatement {
public:
    virtual ~IAuthSQLStatement() = default;
    // Binds ":iName"; EAuthSQLError when the statement has no such parameter.
    virtual void SetIntByName(const QString& iName, std::int64_t iValue) = 0;
    virtual void SetStringByName(const QString& iName, const QString& iValue) = 0;
    // Runs the query; Next then moves to the first row.
    virtual void ExecuteQueryPrepared() = 0;
    // The next row; false when there is none.
    virtual bool Next() = 0;
    // Columns counted from 1. NULL reads as 0 and as an empty text.
    virtual std::int64_t GetInt(int iColumn) = 0;
    virtual QString GetString(int iColumn) = 0;
    virtual bool IsNull(int iColumn) = 0;
    // Runs a statement without result rows.
    virtual void ExecuteUpdatePrepared() = 0;
    // Runs an insert and returns the new row's key value.
    virtual std::int64_t ExecuteInsert() = 0;
};

class IAuthSQLConnection : public virtual IInterface {
public:
    virtual TAuthSQLSystem GetSystem() const = 0;
    // Prepares one statement (conditional escapes resolved). EAuthSQLError on a syntax error.
    virtual std::unique_ptr<IAuthSQLStatement> PrepareStatement(const QString& iSQL) = 0;
    // Prepares an insert whose ExecuteInsert returns the value of the key column iIDColumn.
    virtual std::unique_ptr<IAuthSQLStatement> PrepareInsertStatement(const QString& iIDColumn,
                                                                       const QString& iSQL) = 0;
    // Runs one statement without parameters or result rows.
    virtual void ExecuteDirect(const QString& iSQL) = 0;
    // Begins a transaction, runs iWork, commits; on an exception rolls back and raises it again.
    // The connection's lock is held throughout.
    virtual void ExecuteInTransaction(const std::function<void()>& iWork) = 0;
    // A new connection with the same connection settings.
    virtual Ref<IAuthSQLConnection> Clone() = 0;
};

// Replaces every "{iif (SYSTEM, value, SYSTEM, value, ...)}" by the value given for iSystem
// (names SQLITE, PG, MSSQL, MYSQL), or by nothing when iSystem is not named. EAuthSQLError for
// an escape that is not closed.
QString ResolveAuthSQLEscapes(const QString& iSQL, TAuthSQLSystem iSystem);

// Opens (creating when missing) the SQLite database file. Writers wait up to iBusyTimeoutMs
// for another connection's lock. EAuthSQLError when the file cannot be opened.
Ref<IAuthSQLConnection> OpenSQLiteAuthConnection(const QString& iFilename, int iBusyTimeoutMs = 5000);
