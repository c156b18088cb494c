// SQLite through libsqlite3. Options: Database (the file, created when missing), JournalMode
// (the pragma; unset leaves the file's mode), BusyTimeout (ms a writer waits for another connection's lock,
// default 5000), Synchronous (the pragma, default FULL), ForeignKeys (on/off, default off).
#include "sql/drivers/sql_drivers.h"

#include <sqlite3.h>

#include <QtCore/QCollator>

#include <mutex>

namespace {

// SQLite keeps figures of the memory it has allocated under one process-wide lock that every
// allocation and release takes; with several threads each on its own connection (the servers'
// user-store checks) that lock was a tenth of the time of a request. Nothing here reads those
// figures. The setting is only taken before the library is initialised, which the first
// opening does; if something else initialised it earlier, the figures simply stay on.
void ConfigureLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

TFieldType DeclaredType(const char* iDeclared)
{
    const QString type = QString::fromLatin1(iDeclared ? iDeclared : "").toUpper();
    if (type.isEmpty())
        return ftUnknown;
    if (type.contains(u"INT"))
        return type == u"INTEGER" ? ftLargeint : ftInteger;
    if (type.contains(u"TIMESTAMP"))
        return ftTimeStamp;
    if (type.contains(u"DATETIME"))
        return ftDateTime;
    if (type == u"DATE")
        return ftDate;
    if (type == u"TIME")
        return ftTime;
    if (type.contains(u"REAL") || type.contains(u"FLOA") || type.contains(u"DOUB"))
        return ftFloat;
    if (type.contains(u"BLOB"))
        return ftBlob;
    if (type.contains(u"TEXT") || type.contains(u"CLOB"))
        return ftWideMemo;
    if (type.contains(u"CHAR"))
        return ftWideString;
    return ftUnknown;
}

bool IsDateTimeType(TFieldType iType)
{
    return iType == ftDateTime || iType == ftTimeStamp || iType == ftDate || iType == ftTime;
}

// The collation a case-insensitive, locale-aware text order needs beside SQLite's own.
int CompareNoCase(void*, int iLeftLength, const void* iLeft, int iRightLength, const void* iRight)
{
    thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    const QString left = QString::fromUtf8(static_cast<const char*>(iLeft), iLeftLength);
    const QString right = QString::fromUtf8(static_cast<const char*>(iRight), iRightLength);
    return collator.compare(left, right);
}

class TSQLiteConnection;

class TSQLiteStatement final : public TSQLStatementBase {
public:
    TSQLiteStatement(TSQLiteConnection* iConnection, TSQLPreprocessed iSQL, QString iInsertKey);
    ~TSQLiteStatement() override { sqlite3_finalize(fStatement); }

protected:
    Ref<ISQLResultSet> DoQuery() override;
    void DoQueryRows(const TSQLRowReceiver& iRow) override;
    int DoUpdate() override;

private:
    void BindAll();
    QList<TSQLColumn> ResultColumns(std::vector<bool>& oAsDateTime) const;
    // The current row's values, one per column.
    void AddRowValues(const std::vector<bool>& iAsDateTime, std::vector<QVariant>& ioValues) const;
    [[noreturn]] void Fail(int iResult) const;
    sqlite3* DB() const;

    sqlite3_stmt* fStatement = nullptr;
};

class TSQLiteConnection final : public TSQLConnectionBase {
public:
    explicit TSQLiteConnection(const QString& iConnectionString)
        : TSQLConnectionBase(iConnectionString, TSQLSystem::SQLite)
    {
        const TSQLConnectionString settings(iConnectionString);
        fFilename = settings.Value(QStringLiteral("Database"));
        fBusyTimeoutMs = settings.IntValue(QStringLiteral("BusyTimeout"), 5000);
        if (fFilename.isEmpty())
            throw ESQLError(QStringLiteral("No database file name"));
        const QByteArray path = fFilename.toUtf8();
        ConfigureLibraryOnce();
        const int rc = sqlite3_open_v2(path.constData(), &fDB,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const QString message = fDB ? QString::fromUtf8(sqlite3_errmsg(fDB)) : QString::fromUtf8(sqlite3_errstr(rc));
            sqlite3_close(fDB);
            fDB = nullptr;
            throw ESQLError(QStringLiteral("Cannot open the database %1: %2").arg(fFilename, message));
        }
        sqlite3_extended_result_codes(fDB, 1);
        sqlite3_busy_timeout(fDB, fBusyTimeoutMs);
        sqlite3_create_collation_v2(fDB, "W32CompareNoCase", SQLITE_UTF8, nullptr, CompareNoCase, nullptr);
        // A file that is no database opens fine and fails only here; the destructor does not run
        // for a constructor that throws, so the handle (and its file) must be closed here.
        try {
            // Whatever default the library was built with: a write counts only once it is on
            // disk, unless the connection string says otherwise.
            Exec(QStringLiteral("PRAGMA synchronous=%1")
                     .arg(Pragma(settings.Value(QStringLiteral("Synchronous"), QStringLiteral("FULL")))));
            // The write-ahead log lets readers go on while one connection writes (and a writer
            // commit while a long read runs); the mode stays with the file. It is switched only
            // when the connection string asks for it: other files (the peak cache) rely on the
            // rollback journal. Another connection in the middle of a transaction may keep the
            // switch from happening now; the next connection makes it.
            const QString journalSetting = settings.Value(QStringLiteral("JournalMode"));
            if (!journalSetting.isEmpty()) {
                const QString journal = JournalMode(journalSetting);
                try {
                    Exec(QStringLiteral("PRAGMA journal_mode=%1").arg(journal));
                } catch (const ESQLConflict&) { }
            }
            const bool foreignKeys =
                settings.Value(QStringLiteral("ForeignKeys")).compare(u"on", Qt::CaseInsensitive) == 0;
            Exec(foreignKeys ? QStringLiteral("PRAGMA foreign_keys=ON") : QStringLiteral("PRAGMA foreign_keys=OFF"));
        } catch (...) {
            sqlite3_close_v2(fDB);
            fDB = nullptr;
            throw;
        }
    }

    bool PingServer() override { return fDB != nullptr; }
    sqlite3* Handle() const { return fDB; }
    const QString& Filename() const { return fFilename; }

protected:
    ~TSQLiteConnection() override { sqlite3_close_v2(fDB); }

    Ref<TSQLStatementBase> CreateStatement(TSQLPreprocessed iSQL, const QString& iInsertKey) override
    {
        return Ref<TSQLStatementBase>(new TSQLiteStatement(this, std::move(iSQL), iInsertKey));
    }
    // IMMEDIATE takes the write lock up front: two connections that read and then write wait
    // for each other through the busy handler instead of failing on the upgrade from read to
    // write. A read begins deferred and takes no write lock at all: with the write-ahead log a
    // reader and the one writer never wait for each other. SQLite's transactions are
    // serializable whatever level was asked for.
    void DoBegin(TSQLIsolationLevel) override { Exec(QStringLiteral("BEGIN IMMEDIATE")); }
    void DoBeginRead(TSQLIsolationLevel) override { Exec(QStringLiteral("BEGIN")); }
    void DoCommit() override { Exec(QStringLiteral("COMMIT")); }
    void DoRollback() override
    {
        if (!sqlite3_get_autocommit(fDB))
            sqlite3_exec(fDB, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void DoSetLockWait(bool iValue) override { sqlite3_busy_timeout(fDB, iValue ? fBusyTimeoutMs : 0); }

private:
    static QString JournalMode(const QString& iValue)
    {
        static const QStringList allowed {QStringLiteral("WAL"), QStringLiteral("DELETE"), QStringLiteral("TRUNCATE"),
                                          QStringLiteral("PERSIST"), QStringLiteral("MEMORY")};
        const QString upper = iValue.trimmed().toUpper();
        if (!allowed.contains(upper))
            throw ESQLError(QStringLiteral("Invalid SQLite journal mode: %1").arg(iValue));
        return upper;
    }
    static QString Pragma(const QString& iValue)
    {
        static const QStringList allowed{QStringLiteral("OFF"), QStringLiteral("NORMAL"), QStringLiteral("FULL"),
                                         QStringLiteral("EXTRA")};
        const QString upper = iValue.trimmed().toUpper();
        if (!allowed.contains(upper))
            throw ESQLError(QStringLiteral("Invalid SQLite synchronous mode: %1").arg(iValue));
        return upper;
    }
    void Exec(const QString& iSQL)
    {
        char* error = nullptr;
        const int rc = sqlite3_exec(fDB, iSQL.toUtf8().constData(), nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            const QString message = QString::fromUtf8(error ? error : "unknown error");
            sqlite3_free(error);
            if (IsConflict(rc))
                throw ESQLConflict(QStringLiteral("%1 in: %2").arg(message, iSQL));
            throw ESQLError(QStringLiteral("%1 in: %2").arg(message, iSQL));
        }
    }

public:
    // A lock held by another connection (after the busy wait, or at once where waiting could
    // not help: a read snapshot that is out of date cannot become a write). A table locked by
    // this connection itself is no conflict: running again would meet it again.
    static bool IsConflict(int iResult) { return (iResult & 0xff) == SQLITE_BUSY; }

private:
    QString fFilename;
    int fBusyTimeoutMs = 5000;
    sqlite3* fDB = nullptr;
};

TSQLiteStatement::TSQLiteStatement(TSQLiteConnection* iConnection, TSQLPreprocessed iSQL, QString iInsertKey)
    : TSQLStatementBase(iConnection, std::move(iSQL), std::move(iInsertKey))
{
    // SQLite compiles at once: a text that is not one valid statement fails here, before any
    // value is bound.
    const QByteArray text = fSQL.Text.toUtf8();
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(DB(), text.constData(), int(text.size()), &fStatement, &tail);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(DB()));
        sqlite3_finalize(fStatement);
        fStatement = nullptr;
        throw ESQLError(QStringLiteral("%1 in: %2").arg(message, fSQL.Text));
    }
    if (!fStatement)
        throw ESQLError(QStringLiteral("Empty statement"));
    if (tail && !QByteArray(tail).trimmed().isEmpty()) {
        sqlite3_finalize(fStatement);
        fStatement = nullptr;
        throw ESQLError(QStringLiteral("More than one statement in: %1").arg(fSQL.Text));
    }
}

sqlite3* TSQLiteStatement::DB() const
{
    return static_cast<TSQLiteConnection*>(fConnection.get())->Handle();
}

void TSQLiteStatement::Fail(int iResult) const
{
    const char* message = sqlite3_errmsg(DB());
    if (TSQLiteConnection::IsConflict(iResult))
        throw ESQLConflict(QStringLiteral("%1 (%2) in: %3")
                               .arg(QString::fromUtf8(message ? message : sqlite3_errstr(iResult)))
                               .arg(iResult)
                               .arg(fSQL.Text));
    throw ESQLError(QStringLiteral("%1 (%2) in: %3")
                        .arg(QString::fromUtf8(message ? message : sqlite3_errstr(iResult)))
                        .arg(iResult)
                        .arg(fSQL.Text));
}

void TSQLiteStatement::BindAll()
{
    sqlite3_reset(fStatement);
    sqlite3_clear_bindings(fStatement);
    for (int i = 0; i < int(fParams.size()); ++i) {
        const TSQLParam& param = fParams[std::size_t(i)];
        const int index = i + 1;
        int rc = SQLITE_OK;
        const QVariant& value = param.Value;
        if (value.isNull()) {
            rc = sqlite3_bind_null(fStatement, index);
        } else {
            switch (value.typeId()) {
            case QMetaType::Bool: rc = sqlite3_bind_int64(fStatement, index, value.toBool() ? 1 : 0); break;
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::ULongLong: rc = sqlite3_bind_int64(fStatement, index, value.toLongLong()); break;
            case QMetaType::Double:
            case QMetaType::Float: rc = sqlite3_bind_double(fStatement, index, value.toDouble()); break;
            case QMetaType::QByteArray: {
                const QByteArray bytes = value.toByteArray();
                rc = sqlite3_bind_blob64(fStatement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                QString text;
                if (value.typeId() == QMetaType::QDateTime) {
                    const QDateTime dt = value.toDateTime();
                    text = param.Type == ftDate   ? dt.date().toString(Qt::ISODate)
                           : param.Type == ftTime ? dt.time().toString(QStringLiteral("HH:mm:ss"))
                                                  : SQLDateTimeText(dt);
                } else if (value.typeId() == QMetaType::QDate) {
                    text = value.toDate().toString(Qt::ISODate);
                } else if (value.typeId() == QMetaType::QTime) {
                    text = value.toTime().toString(QStringLiteral("HH:mm:ss"));
                } else {
                    text = value.toString();
                }
                const QByteArray bytes = text.toUtf8();
                rc = sqlite3_bind_text64(fStatement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            }
        }
        if (rc != SQLITE_OK)
            Fail(rc);
    }
}

QList<TSQLColumn> TSQLiteStatement::ResultColumns(std::vector<bool>& oAsDateTime) const
{
    const int count = sqlite3_column_count(fStatement);
    QList<TSQLColumn> columns;
    for (int c = 0; c < count; ++c) {
        TSQLColumn column;
        column.Name = QString::fromUtf8(sqlite3_column_name(fStatement, c));
        column.Type = DeclaredType(sqlite3_column_decltype(fStatement, c));
        bool hinted = false;
        for (const QString& name : fSQL.DateTimeColumns)
            hinted = hinted || name.compare(column.Name, Qt::CaseInsensitive) == 0;
        if (hinted)
            column.Type = ftDateTime;
        oAsDateTime.push_back(IsDateTimeType(column.Type));
        columns << column;
    }
    return columns;
}

void TSQLiteStatement::AddRowValues(const std::vector<bool>& iAsDateTime, std::vector<QVariant>& ioValues) const
{
    const int count = int(iAsDateTime.size());
    for (int c = 0; c < count; ++c) {
        switch (sqlite3_column_type(fStatement, c)) {
        case SQLITE_NULL: ioValues.emplace_back(); break;
        case SQLITE_INTEGER: ioValues.emplace_back(QVariant::fromValue<qlonglong>(sqlite3_column_int64(fStatement, c))); break;
        case SQLITE_FLOAT: ioValues.emplace_back(sqlite3_column_double(fStatement, c)); break;
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(fStatement, c));
            ioValues.emplace_back(QByteArray(data, sqlite3_column_bytes(fStatement, c)));
            break;
        }
        default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(fStatement, c));
            const QString value = QString::fromUtf8(text, sqlite3_column_bytes(fStatement, c));
            if (iAsDateTime[std::size_t(c)]) {
                // Date-time columns come back as date-times; a text that is none stays text.
                const QDateTime dt = ParseSQLDateTime(value, TSQLLocalTime::Current());
                ioValues.emplace_back(dt.isValid() ? QVariant(dt) : QVariant(value));
            } else {
                ioValues.emplace_back(value);
            }
            break;
        }
        }
    }
}

Ref<ISQLResultSet> TSQLiteStatement::DoQuery()
{
    BindAll();
    std::vector<bool> asDateTime;
    QList<TSQLColumn> columns = ResultColumns(asDateTime);
    std::vector<QVariant> values;
    int rc;
    while ((rc = sqlite3_step(fStatement)) == SQLITE_ROW)
        AddRowValues(asDateTime, values);
    if (rc != SQLITE_DONE) {
        sqlite3_reset(fStatement);
        Fail(rc);
    }
    sqlite3_reset(fStatement);
    return Ref<ISQLResultSet>(new TSQLResultSet(std::move(columns), std::move(values)));
}

void TSQLiteStatement::DoQueryRows(const TSQLRowReceiver& iRow)
{
    BindAll();
    std::vector<bool> asDateTime;
    TSQLRowBatch batch(ResultColumns(asDateTime), iRow);
    int rc;
    try {
        while ((rc = sqlite3_step(fStatement)) == SQLITE_ROW) {
            AddRowValues(asDateTime, batch.Values());
            batch.EndRow();
        }
        if (rc == SQLITE_DONE)
            batch.Flush();
    } catch (...) {
        // The receiver failed: the statement lets its read go.
        sqlite3_reset(fStatement);
        throw;
    }
    sqlite3_reset(fStatement);
    if (rc != SQLITE_DONE)
        Fail(rc);
}

int TSQLiteStatement::DoUpdate()
{
    BindAll();
    int rc;
    while ((rc = sqlite3_step(fStatement)) == SQLITE_ROW) {
    }
    sqlite3_reset(fStatement);
    if (rc != SQLITE_DONE)
        Fail(rc);
    return sqlite3_changes(DB());
}

}  // namespace

Ref<ISQLConnection> OpenSQLiteConnection(const QString& iConnectionString)
{
    return Ref<ISQLConnection>(new TSQLiteConnection(iConnectionString));
}
