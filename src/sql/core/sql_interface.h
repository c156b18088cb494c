#pragma once
// The SQL layer every stored statement of the program goes through: a connection, prepared
// statements with named parameters, prepared inserts that give the new row's key, and results
// that are fetched completely before the call returns, or, for results too long to hold, handed
// over a row at a time as they arrive (ExecuteQueryRows).
//
// Statement texts are written once for all systems: PreprocessSQL (sql_preprocess.h) resolves
// the conditional escapes and turns ":name" markers into the system's placeholders. Values
// always travel as bound parameters, never inside the text.
//
// Values are QVariants: null, qint64, double, bool, QString, QByteArray, QDateTime, QDate,
// QTime. Date-times carry no zone in the database; the layer writes and reads their date and
// time fields as they stand.
//
// A connection, its statements and its results belong to one thread at a time; the layer takes
// no locks. Another thread uses Clone.
#include "classes/model/interface.h"
#include "sql/core/sql_types.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <cstdint>
#include <functional>

class IStrings;

// A fully fetched result. It never changes after it was built and stays valid after its
// statement ran again or went away. Columns count from 1; the by-name forms take the column
// name as the query gives it (aliases included), compared without regard to case.
class ISQLResultSet : public virtual IInterface {
public:
    // Row 0; whether there is one.
    virtual bool First() = 0;
    // The next row; whether it exists. A fresh result is walked with a loop of Next.
    virtual bool Next() = 0;
    // Back before the first row.
    virtual void Reset() = 0;
    // Row iIndex (0-based); whether it exists.
    virtual bool Seek(int iIndex) = 0;
    virtual int GetCurrentRow() const = 0;
    virtual int GetCount() const = 0;

    // Reading without a current row, or a column outside 1..count, raises ESQLError. NULL reads
    // as the getter's empty value ("", 0, false, an invalid date-time, no bytes).
    virtual bool IsNull(int iColumn) const = 0;
    virtual QVariant GetValue(int iColumn) const = 0;
    virtual QString GetString(int iColumn) const = 0;
    virtual QString GetMemo(int iColumn) const = 0;
    virtual std::int32_t GetInt(int iColumn) const = 0;
    virtual std::int64_t GetInt64(int iColumn) const = 0;
    virtual double GetFloat(int iColumn) const = 0;
    // All three give the full date-time value.
    virtual QDateTime GetDate(int iColumn) const = 0;
    virtual QDateTime GetTime(int iColumn) const = 0;
    virtual QDateTime GetTimestamp(int iColumn) const = 0;
    virtual bool GetBoolean(int iColumn) const = 0;
    virtual QByteArray GetBinaryStream(int iColumn) const = 0;

    // The same by column name; ESQLError for a name the result has not.
    virtual int ColumnIndex(const QString& iName) const = 0;
    bool IsNullByName(const QString& iName) const { return IsNull(ColumnIndex(iName)); }
    QVariant GetValueByName(const QString& iName) const { return GetValue(ColumnIndex(iName)); }
    QString GetStringByName(const QString& iName) const { return GetString(ColumnIndex(iName)); }
    QString GetMemoByName(const QString& iName) const { return GetMemo(ColumnIndex(iName)); }
    std::int32_t GetIntByName(const QString& iName) const { return GetInt(ColumnIndex(iName)); }
    double GetFloatByName(const QString& iName) const { return GetFloat(ColumnIndex(iName)); }
    QDateTime GetDateByName(const QString& iName) const { return GetDate(ColumnIndex(iName)); }
    QDateTime GetTimeByName(const QString& iName) const { return GetTime(ColumnIndex(iName)); }
    QDateTime GetTimestampByName(const QString& iName) const { return GetTimestamp(ColumnIndex(iName)); }
    bool GetBooleanByName(const QString& iName) const { return GetBoolean(ColumnIndex(iName)); }
    QByteArray GetBinaryStreamByName(const QString& iName) const { return GetBinaryStream(ColumnIndex(iName)); }

    virtual int GetColumnCount() const = 0;
    virtual QString GetColumnName(int iColumn) const = 0;
    virtual TFieldType GetColumnFieldType(int iColumn) const = 0;
};

// What ExecuteQueryRows hands each row to: a result whose current row is that row, valid during
// the call only.
using TSQLRowReceiver = std::function<void(const ISQLResultSet& iRow)>;

// One prepared statement. Parameters count from 1 in the order of their first appearance in
// the text; a name used several times is one parameter. Values stay bound across executions
// until they are set again. An unknown name raises ESQLError "Invalid param: name".
class ISQLPreparedStatement : public virtual IInterface {
public:
    virtual int GetParamCount() const = 0;
    virtual int ParamIndex(const QString& iName) const = 0;

    virtual void SetFieldType(int iIndex, TFieldType iType) = 0;
    virtual void SetValue(int iIndex, const QVariant& iValue) = 0;
    virtual void SetInt(int iIndex, std::int64_t iValue) = 0;
    virtual void SetString(int iIndex, const QString& iValue) = 0;
    virtual void SetMemo(int iIndex, const QString& iValue) = 0;
    virtual void SetDate(int iIndex, const QDateTime& iValue) = 0;
    virtual void SetTime(int iIndex, const QDateTime& iValue) = 0;
    virtual void SetTimestamp(int iIndex, const QDateTime& iValue) = 0;
    virtual void SetFloat(int iIndex, double iValue) = 0;
    virtual void SetBoolean(int iIndex, bool iValue) = 0;
    virtual void SetBinaryStream(int iIndex, const QByteArray& iValue) = 0;
    // Declares the type and binds NULL; ftString is declared as ftWideString, ftMemo as
    // ftWideMemo.
    virtual void SetNull(int iIndex, TFieldType iType) = 0;
    virtual void SetParamSize(int iIndex, int iSize) = 0;

    void SetFieldTypeByName(const QString& iName, TFieldType iType) { SetFieldType(ParamIndex(iName), iType); }
    void SetValueByName(const QString& iName, const QVariant& iValue) { SetValue(ParamIndex(iName), iValue); }
    void SetIntByName(const QString& iName, std::int64_t iValue) { SetInt(ParamIndex(iName), iValue); }
    void SetStringByName(const QString& iName, const QString& iValue) { SetString(ParamIndex(iName), iValue); }
    void SetMemoByName(const QString& iName, const QString& iValue) { SetMemo(ParamIndex(iName), iValue); }
    void SetDateByName(const QString& iName, const QDateTime& iValue) { SetDate(ParamIndex(iName), iValue); }
    void SetTimeByName(const QString& iName, const QDateTime& iValue) { SetTime(ParamIndex(iName), iValue); }
    void SetTimestampByName(const QString& iName, const QDateTime& iValue) { SetTimestamp(ParamIndex(iName), iValue); }
    void SetFloatByName(const QString& iName, double iValue) { SetFloat(ParamIndex(iName), iValue); }
    void SetBooleanByName(const QString& iName, bool iValue) { SetBoolean(ParamIndex(iName), iValue); }
    void SetBinaryStreamByName(const QString& iName, const QByteArray& iValue) { SetBinaryStream(ParamIndex(iName), iValue); }
    void SetNullByName(const QString& iName, TFieldType iType) { SetNull(ParamIndex(iName), iType); }
    void SetParamSizeByName(const QString& iName, int iSize) { SetParamSize(ParamIndex(iName), iSize); }

    // Runs the statement and fetches its whole result.
    virtual Ref<ISQLResultSet> ExecuteQueryPrepared() = 0;
    // Runs the statement and hands its rows to iRow in order, a few held at a time as the
    // server sends them (SQLite steps row by row, PostgreSQL sends single rows, MariaDB's rows
    // are read unbuffered), so a long result never lies in memory whole. Only the getters of the
    // row passed may be used. A failure of iRow ends the query: the rest of the result is
    // dropped and the failure reaches the caller, the connection stays usable. iRow may not use
    // the connection: it is busy until the last row.
    virtual void ExecuteQueryRows(const TSQLRowReceiver& iRow) = 0;
    // Runs the statement; the number of rows it affected (rows matched by an UPDATE, whether
    // or not their values changed).
    virtual int ExecuteUpdatePrepared() = 0;
    // The text as sent to the server (escapes resolved, placeholders of the system).
    virtual QString GetPreparedText() const = 0;
};

class ISQLPreparedInsertStatement : public virtual ISQLPreparedStatement {
public:
    // Runs the insert; the generated key of the new row. ESQLError "Cannot retrieve insert ID"
    // when the system reports none.
    virtual std::int32_t ExecuteInsert() = 0;
};

class ISQLConnection : public virtual IInterface {
public:
    // Preprocesses the text for the connection's system; nothing reaches the server before the
    // first execution (SQLite checks the text at once).
    virtual Ref<ISQLPreparedStatement> PrepareStatement(const QString& iSQL) = 0;
    // As PrepareStatement, for an INSERT whose generated key column is iFieldName.
    virtual Ref<ISQLPreparedInsertStatement> PrepareInsertStatement(const QString& iFieldName, const QString& iSQL) = 0;
    virtual QString GetDriverID() const = 0;
    virtual TSQLSystem GetSystem() const = 0;
    // Whether the server still answers. False (and the connection counts as lost) when not.
    virtual bool PingServer() = 0;
    // Whether the connection was found lost; every statement is refused from then on.
    virtual bool IsLost() const = 0;
    // A new, separately opened connection with the same connection string.
    virtual Ref<ISQLConnection> Clone() = 0;
    // Whether statements that meet another connection's lock wait for it (up to the driver's
    // lock time-out) or fail at once. Preparing a statement switches waiting back on.
    virtual void SetLockWait(bool iValue) = 0;
    // For transactions begun from now on. New connections are serializable.
    virtual void SetIsolationLevel(TSQLIsolationLevel iLevel) = 0;
    // A transaction begun inside an open one joins it; the outermost commit commits, and a
    // rollback at any depth rolls the whole transaction back.
    virtual void BeginTransaction() = 0;
    // As BeginTransaction, for work expected to read only. On SQLite it takes no write lock
    // until it writes, so a long read neither waits for a writer nor holds one up (a write
    // inside it may then meet ESQLConflict); the other systems begin as BeginTransaction.
    virtual void BeginReadTransaction() = 0;
    virtual void CommitTransaction() = 0;
    virtual void RollbackTransaction() = 0;
    virtual bool InTransaction() const = 0;
    // The connection string with every password replaced, for messages and logs.
    virtual QString GetSafeConnectionString() const = 0;

    // Runs one statement without parameters or result rows.
    void ExecuteDirect(const QString& iSQL) { PrepareStatement(iSQL)->ExecuteUpdatePrepared(); }
    // ExecuteInTransaction (below) on this connection.
    void ExecuteInTransaction(const std::function<void()>& iWork);
};

// A value written into a connection string: as it is, or in braces ("}" doubled inside) when it
// holds a ';', a '{' or surrounding blanks.
QString SQLConnectionStringValue(const QString& iValue);
// The connection string of an SQLite database file.
QString SQLiteConnectionString(const QString& iFilename);

// Opens a connection. The connection string is "name=value" pairs separated by semicolons:
// DriverID (SQLite, PG, MySQL, MSSQL), Database (for SQLite the file), Server, Port, User,
// Password and the driver's own options. ESQLError when it cannot connect; the message never
// contains the password.
Ref<ISQLConnection> CreateSQLConnection(const QString& iConnectionString);

// Empties the list and adds the driver ID of every driver CreateSQLConnection knows ("SQLite",
// "PG", "MSSQL", "MySQL"), for the settings of foreign SQL databases.
void GetSQLDriverNames(IStrings* ioList);

// Begins a transaction, runs iWork, commits; when iWork or the commit raises, rolls back and
// raises the same error again.
void ExecuteInTransaction(ISQLConnection* iConnection, const std::function<void()>& iWork);
