// Microsoft SQL Server through unixODBC. Options: Server, Port (default 1433), Database, User,
// Password, ODBCDriver (default the process-wide driver of SetMSSQLODBCDriver, "FreeTDS" unless
// set), ConnectTimeout (seconds, default 10), LockTimeout (ms, default 30000).
#include "sql/drivers/sql_drivers.h"
#include "sql/drivers/sql_mssql.h"

#include <sql.h>
#include <sqlext.h>

#include <mutex>

namespace {

// Held for the short copy or change of the name alone. A change reaches connections opened later,
// since each one reads the name once, in its constructor.
std::mutex gDriverLock;
QString gDriver = QStringLiteral("FreeTDS");  // guarded by gDriverLock

// The diagnostic records of a handle, joined; with the SQLSTATE of the first.
QString Diagnostics(SQLSMALLINT iType, SQLHANDLE iHandle, QByteArray* oState = nullptr)
{
    QStringList messages;
    // Diagnostic records count from 1; the loop ends at the first number the handle has no record
    // for.
    for (SQLSMALLINT i = 1;; ++i) {
        // Five characters of SQLSTATE and the terminator.
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR text[1024] = {};
        SQLSMALLINT length = 0;
        // A message longer than the buffer still counts as success, so it is added cut short
        // instead of ending the loop.
        if (!SQL_SUCCEEDED(SQLGetDiagRecA(iType, iHandle, i, state, &native, text, sizeof text, &length)))
            break;
        if (i == 1 && oState)
            *oState = QByteArray(reinterpret_cast<const char*>(state));
        messages << QString::fromUtf8(reinterpret_cast<const char*>(text));
    }
    return messages.join(QStringLiteral("; "));
}

// SQLSTATE class 08: the connection failed or is gone.
bool IsConnectionState(const QByteArray& iState)
{
    return iState.startsWith("08");
}

// The type chosen here also decides how DoQuery fetches the column: as a 64-bit integer, as a
// double or, for the rest including ftUnknown, as text.
TFieldType ColumnType(SQLSMALLINT iType)
{
    switch (iType) {
    case SQL_BIT: return ftBoolean;
    case SQL_TINYINT: return ftByte;
    case SQL_SMALLINT: return ftSmallint;
    case SQL_INTEGER: return ftInteger;
    case SQL_BIGINT: return ftLargeint;
    case SQL_REAL: return ftSingle;
    case SQL_FLOAT:
    case SQL_DOUBLE: return ftFloat;
    case SQL_DECIMAL:
    case SQL_NUMERIC: return ftBCD;
    case SQL_TYPE_DATE: return ftDate;
    case SQL_TYPE_TIME: return ftTime;
    case SQL_TYPE_TIMESTAMP: return ftDateTime;
    case SQL_CHAR:
    case SQL_VARCHAR: return ftString;
    case SQL_WCHAR:
    case SQL_WVARCHAR: return ftWideString;
    case SQL_LONGVARCHAR: return ftMemo;
    case SQL_WLONGVARCHAR: return ftWideMemo;
    case SQL_BINARY:
    case SQL_VARBINARY: return ftVarBytes;
    case SQL_LONGVARBINARY: return ftBlob;
    case SQL_GUID: return ftGuid;
    default: return ftUnknown;
    }
}

class TMSSQLConnection;

// A statement that is prepared on its first run and reused with new values after that. Both
// DoQuery and DoUpdate go through Execute and close the cursor when done, which leaves the
// prepared statement in place for the next run.
class TMSSQLStatement final : public TSQLStatementBase {
public:
    TMSSQLStatement(TMSSQLConnection* iConnection, TSQLPreprocessed iSQL, QString iInsertKey);
    ~TMSSQLStatement() override
    {
        if (fStatement)
            SQLFreeHandle(SQL_HANDLE_STMT, fStatement);
    }

protected:
    Ref<ISQLResultSet> DoQuery() override;
    int DoUpdate() override;

private:
    void Execute();
    void Check(SQLRETURN iResult);
    TMSSQLConnection& Connection() const;

    // Null until the first Execute, so a statement that is created but not run costs no server
    // handle.
    SQLHSTMT fStatement = nullptr;
    // Set after the prepare has succeeded; after a failed one the next Execute tries again.
    bool fPrepared = false;
};

// Owns the ODBC environment and connection handles. Outside a transaction the connection is in
// autocommit mode; DoBegin turns that off, and DoCommit and DoRollback turn it on again. Failures
// are sorted by SQLSTATE: class 08 goes to Lost, the rest become an ESQLError naming the
// statement.
class TMSSQLConnection final : public TSQLConnectionBase {
public:
    explicit TMSSQLConnection(const QString& iConnectionString)
        : TSQLConnectionBase(iConnectionString, TSQLSystem::MSSQL)
    {
        const TSQLConnectionString settings(iConnectionString);
        fLockTimeoutMs = settings.IntValue(QStringLiteral("LockTimeout"), 30000);
        QString driver;
        {
            // The name is copied in this small scope so that the lock is not held during the
            // connect, which can take seconds.
            std::lock_guard lock(gDriverLock);
            driver = settings.Value(QStringLiteral("ODBCDriver"), gDriver);
        }
        // Braces protect values that contain ';'; a '}' inside is doubled.
        auto braced = [](const QString& v) { return u'{' + QString(v).replace(QStringLiteral("}"), QStringLiteral("}}")) + u'}'; };
        // A value "a}b;c" goes out as "{a}}b;c}" and is read back whole. The port is formatted
        // from an integer and needs no braces. ClientCharset=UTF-8 has to agree with the toUtf8
        // and fromUtf8 calls around the narrow ODBC functions.
        const QString odbc = QStringLiteral("DRIVER=%1;SERVER=%2;PORT=%3;DATABASE=%4;UID=%5;PWD=%6;TDS_Version=7.4;ClientCharset=UTF-8")
                                 .arg(braced(driver), braced(settings.Value(QStringLiteral("Server"), QStringLiteral("127.0.0.1"))),
                                      QString::number(settings.IntValue(QStringLiteral("Port"), 1433)),
                                      braced(settings.Value(QStringLiteral("Database"))),
                                      braced(settings.Value(QStringLiteral("User"))),
                                      braced(settings.Value(QStringLiteral("Password"))));
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &fEnv);
        // ODBC wants the version declared before a connection handle is allocated from the
        // environment.
        SQLSetEnvAttr(fEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, fEnv, &fDBC);
        const SQLULEN timeout = SQLULEN(settings.IntValue(QStringLiteral("ConnectTimeout"), 10));
        // The login timeout works only when set before connecting. Integer attributes travel in
        // the pointer argument itself, hence the cast.
        SQLSetConnectAttr(fDBC, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
        QByteArray text = odbc.toUtf8();
        const SQLRETURN rc = SQLDriverConnectA(fDBC, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr,
                                               0, nullptr, SQL_DRIVER_NOPROMPT);
        // The buffer carries the password, so it is overwritten once the driver has read it; this
        // must stay below the connect call.
        text.fill('\0');
        if (!SQL_SUCCEEDED(rc)) {
            // The records live in the handle, so they are read before Free. Free is called by hand
            // because a constructor that throws does not run its own class's destructor.
            const QString message = Diagnostics(SQL_HANDLE_DBC, fDBC);
            Free();
            throw ESQLError(QStringLiteral("Cannot connect to the SQL Server (%1): %2").arg(GetSafeConnectionString(), message));
        }
        fConnected = true;
        // Without this SQL Server waits for a lock without limit.
        Command(QStringLiteral("SET LOCK_TIMEOUT %1").arg(fLockTimeoutMs));
    }

    SQLHDBC Handle() const { return fDBC; }

    bool PingServer() override
    {
        if (IsLost())
            return false;
        SQLUINTEGER dead = SQL_CD_FALSE;
        // Asks the driver for the state it knows of and runs no statement. If the driver cannot
        // answer, the connection counts as alive.
        if (SQL_SUCCEEDED(SQLGetConnectAttr(fDBC, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE) {
            SetLost();
            return false;
        }
        return true;
    }

    // The diagnostics must be fetched before any other call on the same handle, since ODBC clears
    // them then. State "08S01" leads to Lost, "42000" to a plain ESQLError.
    [[noreturn]] void Fail(SQLSMALLINT iType, SQLHANDLE iHandle, const QString& iSQL)
    {
        QByteArray state;
        const QString message = Diagnostics(iType, iHandle, &state);
        if (IsConnectionState(state))
            Lost(message);
        throw ESQLError(QStringLiteral("%1 in: %2").arg(message, iSQL));
    }

    // Runs one statement without parameters or results on a handle of its own, as the session
    // settings need.
    void Command(const QString& iSQL)
    {
        CheckAlive();
        SQLHSTMT statement = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, fDBC, &statement);
        QByteArray text = iSQL.toUtf8();
        const SQLRETURN rc = SQLExecDirectA(statement, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
        // SQL_NO_DATA is no failure: ODBC 3 returns it for an update or delete that touched no
        // rows.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            QByteArray state;
            const QString message = Diagnostics(SQL_HANDLE_STMT, statement, &state);
            // The handle is freed between reading its records and throwing. Fail would throw with
            // the handle still allocated, so it is not used here.
            SQLFreeHandle(SQL_HANDLE_STMT, statement);
            if (IsConnectionState(state))
                Lost(message);
            throw ESQLError(QStringLiteral("%1 in: %2").arg(message, iSQL));
        }
        SQLFreeHandle(SQL_HANDLE_STMT, statement);
    }

protected:
    ~TMSSQLConnection() override { Free(); }
    Ref<TSQLStatementBase> CreateStatement(TSQLPreprocessed iSQL, const QString& iInsertKey) override
    {
        return Ref<TSQLStatementBase>(new TMSSQLStatement(this, std::move(iSQL), iInsertKey));
    }
    void DoBegin(TSQLIsolationLevel iLevel) override
    {
        // No BEGIN is sent: with autocommit off, the next statement opens the transaction. The
        // isolation level comes first because ODBC does not let it change inside an open
        // transaction.
        SQLULEN level = SQL_TXN_SERIALIZABLE;
        switch (iLevel) {
        case ilDirtyRead: level = SQL_TXN_READ_UNCOMMITTED; break;
        case ilReadCommitted: level = SQL_TXN_READ_COMMITTED; break;
        // ODBC's four standard levels include no snapshot, so ilSnapshot runs as repeatable read.
        case ilRepeatableRead:
        case ilSnapshot: level = SQL_TXN_REPEATABLE_READ; break;
        case ilSerializable:
        // A caller that names no level gets the strictest one.
        case ilUnspecified: level = SQL_TXN_SERIALIZABLE; break;
        }
        SQLSetConnectAttr(fDBC, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(level), 0);
        if (!SQL_SUCCEEDED(SQLSetConnectAttr(fDBC, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
            Fail(SQL_HANDLE_DBC, fDBC, QStringLiteral("BEGIN TRANSACTION"));
    }
    void DoCommit() override { EndTransaction(SQL_COMMIT); }
    void DoRollback() override
    {
        // The rollback must come before the switch: turning autocommit on with a transaction open
        // commits it.
        SQLEndTran(SQL_HANDLE_DBC, fDBC, SQL_ROLLBACK);
        SQLSetConnectAttr(fDBC, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }
    void DoSetLockWait(bool iValue) override
    {
        // A timeout of 0 makes a statement fail at once on a held lock; true brings back the
        // configured wait.
        Command(QStringLiteral("SET LOCK_TIMEOUT %1").arg(iValue ? fLockTimeoutMs : 0));
    }

private:
    void EndTransaction(SQLSMALLINT iKind)
    {
        const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, fDBC, iKind);
        // On failure this throws with autocommit still off, so the transaction is not committed by
        // the switch below and DoRollback can still end it.
        if (!SQL_SUCCEEDED(rc))
            Fail(SQL_HANDLE_DBC, fDBC, QStringLiteral("COMMIT"));
        SQLSetConnectAttr(fDBC, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }
    // Releases in the order ODBC demands: disconnect, connection handle, then environment. The
    // pointers are cleared at the end, which makes a second call do nothing.
    void Free()
    {
        if (fDBC) {
            if (fConnected)
                SQLDisconnect(fDBC);
            SQLFreeHandle(SQL_HANDLE_DBC, fDBC);
        }
        if (fEnv)
            SQLFreeHandle(SQL_HANDLE_ENV, fEnv);
        fDBC = nullptr;
        fEnv = nullptr;
    }

    SQLHENV fEnv = nullptr;
    SQLHDBC fDBC = nullptr;
    // Tells Free whether there is a session to disconnect or just a handle from a failed connect.
    bool fConnected = false;
    // Milliseconds, kept after the connect so that DoSetLockWait can restore the value.
    int fLockTimeoutMs = 30000;
};

TMSSQLStatement::TMSSQLStatement(TMSSQLConnection* iConnection, TSQLPreprocessed iSQL, QString iInsertKey)
    : TSQLStatementBase(iConnection, std::move(iSQL), std::move(iInsertKey))
{
}

TMSSQLConnection& TMSSQLStatement::Connection() const
{
    // The cast holds because the constructor accepts no other kind of connection.
    return *static_cast<TMSSQLConnection*>(fConnection.get());
}

void TMSSQLStatement::Check(SQLRETURN iResult)
{
    // SQL_NO_DATA passes, so an update that hits no rows is fine; a fetch loop has to test for its
    // end itself.
    if (!SQL_SUCCEEDED(iResult) && iResult != SQL_NO_DATA)
        Connection().Fail(SQL_HANDLE_STMT, fStatement, fSQL.Text);
}

void TMSSQLStatement::Execute()
{
    if (!fStatement) {
        SQLAllocHandle(SQL_HANDLE_STMT, Connection().Handle(), &fStatement);
        // With no statement handle to ask, the reason is read from the connection handle.
        if (!fStatement)
            Connection().Fail(SQL_HANDLE_DBC, Connection().Handle(), fSQL.Text);
    }
    if (!fPrepared) {
        QByteArray text = fSQL.Text.toUtf8();
        Check(SQLPrepareA(fStatement, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS));
        fPrepared = true;
    }
    // Closes a cursor left open by a run that threw while fetching; executing over an open cursor
    // is an error. On a fresh handle it does nothing.
    SQLFreeStmt(fStatement, SQL_CLOSE);
    // Drops the bindings of the last run, which point into vectors that no longer exist.
    SQLFreeStmt(fStatement, SQL_RESET_PARAMS);
    const int count = int(fSQL.Occurrences.size());
    // ODBC stores the addresses at binding and reads the values in SQLExecute. These vectors
    // therefore get their full size here, must not grow afterwards, and have to live until the
    // execute below. Each parameter uses the slot of its own index.
    std::vector<std::u16string> texts(static_cast<std::size_t>(count));
    std::vector<QByteArray> bytes(static_cast<std::size_t>(count));
    std::vector<SQLBIGINT> ints(static_cast<std::size_t>(count));
    std::vector<double> doubles(static_cast<std::size_t>(count));
    std::vector<SQL_TIMESTAMP_STRUCT> stamps(static_cast<std::size_t>(count));
    std::vector<SQLLEN> lengths(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto at = std::size_t(i);
        const QVariant& value = Occurrence(i).Value;
        // Markers count from 1, one per occurrence: for ":a, :b, :a" the value of a is bound as 1
        // and again as 3.
        SQLUSMALLINT number = SQLUSMALLINT(i + 1);
        SQLRETURN rc;
        if (value.isNull()) {
            lengths[at] = SQL_NULL_DATA;
            // A null has no type of its own but ODBC wants one, so it is declared as one-character
            // text; SQL_NULL_DATA in the length makes it null.
            rc = SQLBindParameter(fStatement, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0, &lengths[at]);
        } else {
            switch (value.typeId()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::LongLong:
                ints[at] = value.toLongLong();
                // A null length pointer marks a fixed-size value that is not null. Booleans take
                // this path as 0 or 1.
                rc = SQLBindParameter(fStatement, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ints[at], 0, nullptr);
                break;
            case QMetaType::Double:
                doubles[at] = value.toDouble();
                rc = SQLBindParameter(fStatement, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &doubles[at], 0, nullptr);
                break;
            case QMetaType::QDateTime: {
                const QDateTime dt = value.toDateTime();
                SQL_TIMESTAMP_STRUCT& s = stamps[at];
                // The last field counts nanoseconds, so 250 ms becomes 250000000.
                s = SQL_TIMESTAMP_STRUCT{SQLSMALLINT(dt.date().year()), SQLUSMALLINT(dt.date().month()),
                                         SQLUSMALLINT(dt.date().day()), SQLUSMALLINT(dt.time().hour()),
                                         SQLUSMALLINT(dt.time().minute()), SQLUSMALLINT(dt.time().second()),
                                         SQLUINTEGER(dt.time().msec()) * 1000000u};
                // 23 is the length of "yyyy-mm-dd hh:mm:ss.fff" and 3 the digits after the point.
                rc = SQLBindParameter(fStatement, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &s, 0, nullptr);
                break;
            }
            case QMetaType::QByteArray:
                bytes[at] = value.toByteArray();
                lengths[at] = SQLLEN(bytes[at].size());
                // The declared size is at least 1, since 0 is no valid size for this type. The
                // length stays 0 for an empty array, which sends an empty value and not null.
                rc = SQLBindParameter(fStatement, number, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY,
                                      SQLULEN(std::max<qsizetype>(bytes[at].size(), 1)), 0, bytes[at].data(), lengths[at], &lengths[at]);
                break;
            default: {
                const QString text = value.toString();
                texts[at] = text.toStdU16String();
                // Lengths are in bytes, the declared size below in UTF-16 units: "abc" gives 6 and
                // 3.
                lengths[at] = SQLLEN(texts[at].size() * sizeof(char16_t));
                rc = SQLBindParameter(fStatement, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                      SQLULEN(std::max<std::size_t>(texts[at].size(), 1)), 0, texts[at].data(), lengths[at], &lengths[at]);
                break;
            }
            }
        }
        Check(rc);
    }
    Check(SQLExecute(fStatement));
}

// Reads the whole result into memory before returning, so the result set does not depend on the
// cursor, and the connection is free for the next statement.
Ref<ISQLResultSet> TMSSQLStatement::DoQuery()
{
    Execute();
    SQLSMALLINT columnCount = 0;
    SQLNumResultCols(fStatement, &columnCount);
    QList<TSQLColumn> columns;
    for (SQLSMALLINT c = 1; c <= columnCount; ++c) {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeColA(fStatement, c, name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
        columns << TSQLColumn{QString::fromUtf8(reinterpret_cast<const char*>(name)), ColumnType(type)};
    }
    // All rows in one flat list, row after row: with three columns, the first value of the second
    // row is at index 3.
    std::vector<QVariant> values;
    for (;;) {
        const SQLRETURN rc = SQLFetch(fStatement);
        // Must be tested before Check, which lets SQL_NO_DATA pass and would leave the loop
        // without an end.
        if (rc == SQL_NO_DATA)
            break;
        Check(rc);
        // Columns are read from left to right, the order many drivers insist on for SQLGetData.
        // ODBC counts them from 1, the list from 0.
        for (SQLSMALLINT c = 1; c <= columnCount; ++c) {
            const TFieldType type = columns[c - 1].Type;
            SQLLEN indicator = 0;
            if (type == ftInteger || type == ftSmallint || type == ftLargeint || type == ftByte || type == ftBoolean) {
                SQLBIGINT v = 0;
                Check(SQLGetData(fStatement, SQLUSMALLINT(c), SQL_C_SBIGINT, &v, 0, &indicator));
                // The integer types, ftBoolean among them, all arrive as qlonglong; a bit column
                // gives 0 or 1, not a bool.
                values.push_back(indicator == SQL_NULL_DATA ? QVariant() : QVariant::fromValue<qlonglong>(v));
            } else if (type == ftFloat || type == ftSingle || type == ftBCD) {
                double v = 0;
                Check(SQLGetData(fStatement, SQLUSMALLINT(c), SQL_C_DOUBLE, &v, 0, &indicator));
                values.push_back(indicator == SQL_NULL_DATA ? QVariant() : QVariant(v));
            } else {
                // Text (and anything else) in UTF-16 pieces until the column is read.
                std::u16string text;
                char16_t buffer[2048];
                bool isNull = false;
                for (;;) {
                    // Repeated calls for the same column go on where the last piece ended;
                    // SQL_NO_DATA means nothing is left.
                    const SQLRETURN part = SQLGetData(fStatement, SQLUSMALLINT(c), SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
                    if (part == SQL_NO_DATA)
                        break;
                    Check(part);
                    if (indicator == SQL_NULL_DATA) {
                        isNull = true;
                        break;
                    }
                    // The indicator tells the bytes that remained before this call, or
                    // SQL_NO_TOTAL. A full buffer holds 2047 units, as the last is the terminator.
                    // A text of 3000 units reports 6000 bytes and yields 2047, then reports 1906
                    // and yields 953.
                    const std::size_t got = (indicator == SQL_NO_TOTAL || std::size_t(indicator) >= sizeof buffer)
                                                ? sizeof buffer / sizeof(char16_t) - 1
                                                : std::size_t(indicator) / sizeof(char16_t);
                    text.append(buffer, got);
                    // A piece that was cut returns SQL_SUCCESS_WITH_INFO instead, and the loop
                    // goes on.
                    if (part == SQL_SUCCESS)
                        break;
                }
                if (isNull) {
                    values.emplace_back();
                } else if (type == ftDate || type == ftTime || type == ftDateTime) {
                    const QString s = QString::fromStdU16String(text);
                    const QDateTime dt = ParseSQLDateTime(s, TSQLLocalTime::Current());
                    // Text that does not parse as a date-time is handed on as it came, so the
                    // value is not lost.
                    values.emplace_back(dt.isValid() ? QVariant(dt) : QVariant(s));
                } else {
                    values.emplace_back(QString::fromStdU16String(text));
                }
            }
        }
    }
    // Closes the cursor but keeps the prepared statement; an open one could block other statements
    // on this connection.
    SQLFreeStmt(fStatement, SQL_CLOSE);
    return Ref<ISQLResultSet>(new TSQLResultSet(std::move(columns), std::move(values)));
}

int TMSSQLStatement::DoUpdate()
{
    Execute();
    SQLLEN rows = 0;
    SQLRowCount(fStatement, &rows);
    SQLFreeStmt(fStatement, SQL_CLOSE);
    // Drivers report -1 when the count is not known, which callers see as 0.
    return rows < 0 ? 0 : int(rows);
}

}  // namespace

void SetMSSQLODBCDriver(const QString& iName)
{
    std::lock_guard lock(gDriverLock);
    gDriver = iName;
}

Ref<ISQLConnection> OpenMSSQLConnection(const QString& iConnectionString)
{
    return Ref<ISQLConnection>(new TMSSQLConnection(iConnectionString));
}
