#pragma once
// What every driver of the SQL layer shares: the parsed connection string, the in-memory result
// set, the parameter store of a statement with the insert-key rule of each system, and the
// connection's transaction depth and lost state. Drivers only talk to their client library.
#include "sql/core/sql_interface.h"
#include "sql/core/sql_preprocess.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QTimeZone>
#include <QtCore/QVariant>

#include <vector>

// "name=value;name=value": names compare without regard to case; a value may not contain ';'.
class TSQLConnectionString {
public:
    explicit TSQLConnectionString(const QString& iText);
    QString Value(const QString& iName, const QString& iDefault = {}) const;
    bool Has(const QString& iName) const;
    int IntValue(const QString& iName, int iDefault) const;
    // Every pair, in order (names as written).
    const QList<QPair<QString, QString>>& Pairs() const { return fPairs; }

private:
    QList<QPair<QString, QString>> fPairs;
};

// The text with the value of every password-like pair (Password, PWD, ...) replaced by "***".
QString RedactConnectionString(const QString& iText);

// One column of a result: its name as the query gives it and its type.
struct TSQLColumn {
    QString Name;
    TFieldType Type = ftUnknown;
};

class TSQLResultSet final : public TInterfacedObject, public ISQLResultSet {
public:
    // iValues holds the rows one after the other, iColumns.size() values each.
    TSQLResultSet(QList<TSQLColumn> iColumns, std::vector<QVariant> iValues);
    // Puts iValues in place of the rows, before the first; the old values go back in iValues
    // (emptied, their room kept) for the next batch of rows.
    void SwapRows(std::vector<QVariant>& ioValues);

    bool First() override;
    bool Next() override;
    void Reset() override { fCurrentRow = -1; }
    bool Seek(int iIndex) override;
    int GetCurrentRow() const override { return fCurrentRow; }
    int GetCount() const override { return fCount; }
    bool IsNull(int iColumn) const override;
    QVariant GetValue(int iColumn) const override;
    QString GetString(int iColumn) const override;
    QString GetMemo(int iColumn) const override { return GetString(iColumn); }
    std::int32_t GetInt(int iColumn) const override;
    std::int64_t GetInt64(int iColumn) const override;
    double GetFloat(int iColumn) const override;
    QDateTime GetDate(int iColumn) const override { return GetTimestamp(iColumn); }
    QDateTime GetTime(int iColumn) const override { return GetTimestamp(iColumn); }
    QDateTime GetTimestamp(int iColumn) const override;
    bool GetBoolean(int iColumn) const override;
    QByteArray GetBinaryStream(int iColumn) const override;
    int ColumnIndex(const QString& iName) const override;
    int GetColumnCount() const override { return int(fColumns.size()); }
    QString GetColumnName(int iColumn) const override;
    TFieldType GetColumnFieldType(int iColumn) const override;

private:
    const QVariant& Cell(int iColumn) const;

    QList<TSQLColumn> fColumns;
    std::vector<QVariant> fValues;
    int fCount = 0;
    int fCurrentRow = -1;
};

// The text form the layer writes date-times in ("yyyy-MM-dd HH:mm:ss", ".zzz" when there are
// milliseconds), and the reading of such texts (also with "T", with up to six fraction digits,
// a date alone or a time alone). An invalid QDateTime when unreadable.
QString SQLDateTimeText(const QDateTime& iValue);
QDateTime ParseSQLDateTime(const QString& iText);

// Stored date-times are wall-clock times of the system's zone. Asking the C library for each one
// makes it look at the system's zone file every time (a file check per value when TZ is unset),
// which dominated reading long results; this takes the zone once, for the rows of one result,
// and converts with it. The values are those of the C library's conversion: on the day the
// clocks go back a time that happens twice is the first of the two, a time the clocks skip is
// invalid. When the zone Qt reads is not the one the C library uses (an unusual TZ value), each
// value goes the C library's way as before.
class TSQLLocalTime {
public:
    // The system's zone now.
    TSQLLocalTime();
    // This thread's conversion, made again when TZ changed or after a second (so that a changed
    // system zone is followed soon): one per result costs next to nothing.
    static const TSQLLocalTime& Current();
    QDateTime At(QDate iDate, QTime iTime) const;

private:
    QTimeZone fZone;  // invalid: the C library's conversion per value
    // The offsets from UTC a day before and after noon of the last day asked for: a day whose
    // offset falls has times that happen twice.
    mutable QDate fDay;
    mutable int fOffsetBefore = 0, fOffsetAfter = 0;
};
QDateTime ParseSQLDateTime(const QString& iText, const TSQLLocalTime& iLocal);

// The rows of ExecuteQueryRows on their way to the receiver: a driver adds each row's values
// and ends the row; every kBatchRows rows, and at the end, the rows pass to the receiver one by
// one through one result set that is refilled.
class TSQLRowBatch {
public:
    static constexpr int kBatchRows = 256;
    TSQLRowBatch(QList<TSQLColumn> iColumns, const TSQLRowReceiver& iReceiver);
    // Where the current row's values go, one per column.
    std::vector<QVariant>& Values() { return fValues; }
    void EndRow()
    {
        if (++fRows == kBatchRows)
            Flush();
    }
    // Hands the rows added so far over.
    void Flush();

private:
    Ref<TSQLResultSet> fSet;
    const TSQLRowReceiver& fReceiver;
    std::vector<QVariant> fValues;
    int fRows = 0;
};

class TSQLConnectionBase;

// One bound parameter: its value (an invalid QVariant for NULL) and declared type.
struct TSQLParam {
    QVariant Value;
    TFieldType Type = ftUnknown;
    int Size = 0;
};

class TSQLStatementBase : public TInterfacedObject, public ISQLPreparedInsertStatement {
public:
    TSQLStatementBase(TSQLConnectionBase* iConnection, TSQLPreprocessed iSQL, QString iInsertKey);

    int GetParamCount() const override { return int(fParams.size()); }
    int ParamIndex(const QString& iName) const override;
    void SetFieldType(int iIndex, TFieldType iType) override;
    void SetValue(int iIndex, const QVariant& iValue) override;
    void SetInt(int iIndex, std::int64_t iValue) override { Bind(iIndex, QVariant::fromValue<qlonglong>(iValue), ftLargeint); }
    void SetString(int iIndex, const QString& iValue) override { Bind(iIndex, iValue, ftWideString); }
    void SetMemo(int iIndex, const QString& iValue) override { Bind(iIndex, iValue, ftWideMemo); }
    void SetDate(int iIndex, const QDateTime& iValue) override { Bind(iIndex, iValue, ftDate); }
    void SetTime(int iIndex, const QDateTime& iValue) override { Bind(iIndex, iValue, ftTime); }
    void SetTimestamp(int iIndex, const QDateTime& iValue) override { Bind(iIndex, iValue, ftDateTime); }
    void SetFloat(int iIndex, double iValue) override { Bind(iIndex, iValue, ftFloat); }
    void SetBoolean(int iIndex, bool iValue) override { Bind(iIndex, iValue, ftBoolean); }
    void SetBinaryStream(int iIndex, const QByteArray& iValue) override { Bind(iIndex, iValue, ftBlob); }
    void SetNull(int iIndex, TFieldType iType) override;
    void SetParamSize(int iIndex, int iSize) override;

    Ref<ISQLResultSet> ExecuteQueryPrepared() override;
    void ExecuteQueryRows(const TSQLRowReceiver& iRow) override;
    int ExecuteUpdatePrepared() override;
    std::int32_t ExecuteInsert() override;
    QString GetPreparedText() const override { return fSQL.Text; }

protected:
    // Runs the statement with fParams bound and fetches every row.
    virtual Ref<ISQLResultSet> DoQuery() = 0;
    // Runs the statement and passes its rows through a TSQLRowBatch. Without a driver's own
    // way, the whole result is fetched first.
    virtual void DoQueryRows(const TSQLRowReceiver& iRow);
    virtual int DoUpdate() = 0;

    TSQLParam& Param(int iIndex);
    // The value of the parameter behind each placeholder, in text order.
    const TSQLParam& Occurrence(int iPlaceholder) const { return fParams[std::size_t(fSQL.Occurrences[iPlaceholder])]; }

    Ref<TSQLConnectionBase> fConnection;
    TSQLPreprocessed fSQL;
    std::vector<TSQLParam> fParams;
    QString fInsertKey;  // the key column of an insert statement, empty for others

private:
    void Bind(int iIndex, const QVariant& iValue, TFieldType iType);
};

class TSQLConnectionBase : public TInterfacedObject, public ISQLConnection {
public:
    TSQLConnectionBase(const QString& iConnectionString, TSQLSystem iSystem);

    Ref<ISQLPreparedStatement> PrepareStatement(const QString& iSQL) override;
    Ref<ISQLPreparedInsertStatement> PrepareInsertStatement(const QString& iFieldName, const QString& iSQL) override;
    QString GetDriverID() const override { return SQLSystemDriverID(fSystem); }
    TSQLSystem GetSystem() const override { return fSystem; }
    bool IsLost() const override { return fLost; }
    Ref<ISQLConnection> Clone() override { return CreateSQLConnection(fConnectionString); }
    void SetLockWait(bool iValue) override;
    void SetIsolationLevel(TSQLIsolationLevel iLevel) override { fIsolationLevel = iLevel; }
    void BeginTransaction() override;
    void BeginReadTransaction() override;
    void CommitTransaction() override;
    void RollbackTransaction() override;
    bool InTransaction() const override { return fTransactionDepth > 0; }
    QString GetSafeConnectionString() const override { return RedactConnectionString(fConnectionString); }

    // Raises ESQLConnectionLost when the connection was found lost.
    void CheckAlive() const;
    // Marks the connection lost and raises ESQLConnectionLost with the driver's text.
    [[noreturn]] void Lost(const QString& iDriverMessage);

protected:
    ~TSQLConnectionBase() override = default;
    virtual Ref<TSQLStatementBase> CreateStatement(TSQLPreprocessed iSQL, const QString& iInsertKey) = 0;
    virtual void DoBegin(TSQLIsolationLevel iLevel) = 0;
    // A transaction expected to read only; DoBegin unless the system can do better.
    virtual void DoBeginRead(TSQLIsolationLevel iLevel) { DoBegin(iLevel); }
    virtual void DoCommit() = 0;
    // Must not raise on a connection that is gone.
    virtual void DoRollback() = 0;
    virtual void DoSetLockWait(bool iValue) = 0;
    void SetLost() { fLost = true; }

    QString fConnectionString;
    TSQLSystem fSystem;
    TSQLIsolationLevel fIsolationLevel = ilSerializable;

private:
    int fTransactionDepth = 0;
    bool fLockWait = true;
    bool fLost = false;
};
