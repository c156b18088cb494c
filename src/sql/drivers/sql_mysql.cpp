// MySQL and MariaDB through the MariaDB C connector. Options: Server, Port, Database, User,
// Password, ConnectTimeout (seconds, default 10), LockTimeout (seconds a statement waits for a
// row lock, default 50).
//
// The connector's automatic reconnect stays off: a reconnect would run the next statement in a
// new session, outside the transaction the caller believes open. A lost connection fails
// instead and refuses every later statement.
#include "sql/drivers/sql_drivers.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <cstring>
#include <functional>

namespace {

// Decides for Fail, PingServer and DoRollback whether an error means the session is gone. With any
// other code the connection is not marked lost and may still take statements.
bool IsConnectionError(unsigned iError)
{
    return iError == CR_SERVER_GONE_ERROR || iError == CR_SERVER_LOST || iError == ER_CONNECTION_KILLED ||
           iError == CR_CONNECTION_ERROR || iError == CR_CONN_HOST_ERROR || iError == 4031 /* idle timeout */;
}

// Maps a result column to the field type reported to callers. TMySQLRowReader also picks its fetch
// buffer from this type, so a change here changes how values are read as well as how they are
// labelled.
TFieldType ColumnType(const MYSQL_FIELD& iField)
{
    // Unsigned columns need a type of their own range: a TINYINT UNSIGNED can hold 200, which
    // ftShortint (-128 to 127) cannot, so it becomes ftByte.
    const bool isUnsigned = iField.flags & UNSIGNED_FLAG;
    switch (iField.type) {
    case MYSQL_TYPE_TINY: return isUnsigned ? ftByte : ftShortint;
    case MYSQL_TYPE_SHORT: return isUnsigned ? ftWord : ftSmallint;
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG: return isUnsigned ? ftLongWord : ftInteger;
    case MYSQL_TYPE_LONGLONG: return ftLargeint;
    case MYSQL_TYPE_FLOAT: return ftSingle;
    case MYSQL_TYPE_DOUBLE: return ftFloat;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return ftBCD;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return ftDate;
    case MYSQL_TYPE_TIME: return ftTime;
    case MYSQL_TYPE_DATETIME: return ftDateTime;
    case MYSQL_TYPE_TIMESTAMP: return ftTimeStamp;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    // TEXT and BLOB columns share these type codes. Only the character set tells them apart: 63 is
    // the binary one, so such a column holds bytes and not text. The string types below are split
    // the same way.
    case MYSQL_TYPE_BLOB: return iField.charsetnr == 63 ? ftBlob : ftWideMemo;
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_STRING: return iField.charsetnr == 63 ? ftVarBytes : ftWideString;
    // A type not listed, such as JSON, is still readable: the row reader's default branch fetches
    // it as text.
    default: return ftUnknown;
    }
}

class TMySQLConnection;

// One SQL text with its server-side prepared statement. DoQuery, DoQueryRows and DoUpdate all
// start with Execute and differ only in how they take the result. The bodies that need the
// connection's members come after both classes, because each class uses the other.
class TMySQLStatement final : public TSQLStatementBase {
public:
    TMySQLStatement(TMySQLConnection* iConnection, TSQLPreprocessed iSQL, QString iInsertKey);
    ~TMySQLStatement() override
    {
        if (fStatement)
            mysql_stmt_close(fStatement);
    }

protected:
    Ref<ISQLResultSet> DoQuery() override;
    void DoQueryRows(const TSQLRowReceiver& iRow) override;
    int DoUpdate() override;

private:
    void Execute();
    // Reports the error held by fStatement, so it may be called only while that handle exists.
    // Execute passes its init and prepare errors to the connection's Fail directly.
    [[noreturn]] void Fail();
    TMySQLConnection& Connection() const;

    // Owned here and closed by the destructor. Null until the first Execute, and null again after
    // a failed prepare.
    MYSQL_STMT* fStatement = nullptr;
};

// Owns one MYSQL handle, which the statements borrow through Handle(). Failed calls end in Fail,
// which sorts them into a lost connection, a deadlock conflict or a plain error.
class TMySQLConnection final : public TSQLConnectionBase {
public:
    explicit TMySQLConnection(const QString& iConnectionString)
        : TSQLConnectionBase(iConnectionString, TSQLSystem::MySQL)
    {
        const TSQLConnectionString settings(iConnectionString);
        fLockTimeout = settings.IntValue(QStringLiteral("LockTimeout"), 50);
        fDB = mysql_init(nullptr);
        if (!fDB)
            throw ESQLError(QStringLiteral("Cannot create a MySQL connection: out of memory"));
        // The options have to be set between mysql_init and mysql_real_connect, as the connect
        // call is what uses them.
        my_bool reconnect = 0;
        mysql_optionsv(fDB, MYSQL_OPT_RECONNECT, &reconnect);
        unsigned timeout = unsigned(settings.IntValue(QStringLiteral("ConnectTimeout"), 10));
        mysql_optionsv(fDB, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        // Texts are converted with toUtf8 and fromUtf8 throughout this driver, so the session must
        // speak UTF-8. MySQL's utf8mb4 also covers four-byte characters such as emoji.
        mysql_optionsv(fDB, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const QByteArray host = settings.Value(QStringLiteral("Server"), QStringLiteral("127.0.0.1")).toUtf8();
        const QByteArray user = settings.Value(QStringLiteral("User")).toUtf8();
        const QByteArray password = settings.Value(QStringLiteral("Password")).toUtf8();
        // An empty name is passed to the connect call as null, which connects without a default
        // database.
        const QByteArray database = settings.Value(QStringLiteral("Database")).toUtf8();
        const unsigned port = unsigned(settings.IntValue(QStringLiteral("Port"), 3306));
        // Found rows: an UPDATE that matches a row reports it even when the values stay the
        // same, so "update, else insert" does not insert a second row.
        if (!mysql_real_connect(fDB, host.constData(), user.constData(), password.constData(),
                                database.isEmpty() ? nullptr : database.constData(), port, nullptr,
                                CLIENT_FOUND_ROWS)) {
            // The message belongs to the handle, so it is copied before mysql_close frees it. The
            // handle is closed by hand because a constructor that throws does not get its own
            // class's destructor run.
            const QString message = QString::fromUtf8(mysql_error(fDB));
            mysql_close(fDB);
            fDB = nullptr;
            throw ESQLError(QStringLiteral("Cannot connect to the MySQL server (%1): %2").arg(GetSafeConnectionString(), message));
        }
        Command(QStringLiteral("SET SESSION innodb_lock_wait_timeout = %1").arg(fLockTimeout));
        // Whatever default the server is configured with, a statement outside START TRANSACTION
        // then commits on its own.
        Command(QStringLiteral("SET autocommit = 1"));
    }

    MYSQL* Handle() const { return fDB; }

    bool PingServer() override
    {
        if (IsLost())
            return false;
        if (mysql_ping(fDB) == 0)
            return true;
        // A failed ping returns false either way, but only a connection error marks the connection
        // lost for good.
        if (IsConnectionError(mysql_errno(fDB)))
            SetLost();
        return false;
    }

    // Turns an error into an exception and never returns. Connection errors are sorted out first;
    // a deadlock gets the separate type ESQLConflict, so that a caller can tell it from other
    // errors and repeat its transaction.
    [[noreturn]] void Fail(unsigned iError, const QString& iMessage, const QString& iSQL)
    {
        if (IsConnectionError(iError))
            Lost(iMessage);
        // 1213: the server broke a deadlock by rolling this transaction back.
        if (iError == 1213)
            throw ESQLConflict(QStringLiteral("%1 in: %2").arg(iMessage, iSQL));
        throw ESQLError(QStringLiteral("%1 in: %2").arg(iMessage, iSQL));
    }

    // Runs a parameterless statement as plain text, without preparing it. The session settings and
    // transaction commands go through here.
    void Command(const QString& iSQL)
    {
        CheckAlive();
        const QByteArray text = iSQL.toUtf8();
        if (mysql_real_query(fDB, text.constData(), (unsigned long)text.size()) != 0)
            Fail(mysql_errno(fDB), QString::fromUtf8(mysql_error(fDB)), iSQL);
        // A result has to be fetched and freed even if nobody wants it; while one is pending, the
        // connector refuses the next statement as out of sync.
        if (MYSQL_RES* result = mysql_store_result(fDB))
            mysql_free_result(result);
    }

protected:
    ~TMySQLConnection() override
    {
        if (fDB)
            mysql_close(fDB);
    }
    Ref<TSQLStatementBase> CreateStatement(TSQLPreprocessed iSQL, const QString& iInsertKey) override
    {
        return Ref<TSQLStatementBase>(new TMySQLStatement(this, std::move(iSQL), iInsertKey));
    }
    // SET TRANSACTION without SESSION applies only to the next transaction, so it must come just
    // before START TRANSACTION and leaves later transactions at the session's default.
    // ilUnspecified sends no level and so takes that default.
    void DoBegin(TSQLIsolationLevel iLevel) override
    {
        switch (iLevel) {
        case ilDirtyRead: Command(QStringLiteral("SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED")); break;
        case ilReadCommitted: Command(QStringLiteral("SET TRANSACTION ISOLATION LEVEL READ COMMITTED")); break;
        case ilRepeatableRead:
        // InnoDB's REPEATABLE READ reads from a snapshot taken at the transaction's first
        // consistent read, which makes it the match for ilSnapshot.
        case ilSnapshot: Command(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ")); break;
        case ilSerializable: Command(QStringLiteral("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE")); break;
        case ilUnspecified: break;
        }
        Command(QStringLiteral("START TRANSACTION"));
    }
    void DoCommit() override { Command(QStringLiteral("COMMIT")); }
    // Does not use Command, which would throw: a failed rollback is not reported to the caller. A
    // connection error still marks the connection lost.
    void DoRollback() override
    {
        if (mysql_real_query(fDB, "ROLLBACK", 8) != 0 && IsConnectionError(mysql_errno(fDB)))
            SetLost();
    }
    void DoSetLockWait(bool iValue) override
    {
        // The setting counts in whole seconds, so with iValue false a statement still waits up to
        // 1 second for a row lock. With true the configured LockTimeout is restored.
        Command(QStringLiteral("SET SESSION innodb_lock_wait_timeout = %1").arg(iValue ? fLockTimeout : 1));
    }

private:
    MYSQL* fDB = nullptr;
    int fLockTimeout = 50;
};

TMySQLStatement::TMySQLStatement(TMySQLConnection* iConnection, TSQLPreprocessed iSQL, QString iInsertKey)
    : TSQLStatementBase(iConnection, std::move(iSQL), std::move(iInsertKey))
{
}

TMySQLConnection& TMySQLStatement::Connection() const
{
    // The cast holds because the constructor accepts nothing but a TMySQLConnection.
    return *static_cast<TMySQLConnection*>(fConnection.get());
}

void TMySQLStatement::Fail()
{
    Connection().Fail(mysql_stmt_errno(fStatement), QString::fromUtf8(mysql_stmt_error(fStatement)), fSQL.Text);
}

// Prepares the statement if needed, binds the current parameter values and runs it. It leaves the
// result unread: the caller must fetch or free it before the connection can take another
// statement.
void TMySQLStatement::Execute()
{
    if (!fStatement) {
        // The first execution prepares the statement on the server; later ones reuse it.
        fStatement = mysql_stmt_init(Connection().Handle());
        if (!fStatement)
            Connection().Fail(mysql_errno(Connection().Handle()), QString::fromUtf8(mysql_error(Connection().Handle())), fSQL.Text);
        const QByteArray text = fSQL.Text.toUtf8();
        if (mysql_stmt_prepare(fStatement, text.constData(), (unsigned long)text.size()) != 0) {
            // Code and message are saved first, since closing the statement frees them. Setting
            // the handle to null makes the next Execute prepare afresh instead of running a
            // statement that was never prepared.
            const unsigned error = mysql_stmt_errno(fStatement);
            const QString message = QString::fromUtf8(mysql_stmt_error(fStatement));
            mysql_stmt_close(fStatement);
            fStatement = nullptr;
            Connection().Fail(error, message, fSQL.Text);
        }
        // Without this attribute mysql_stmt_store_result does not work out max_length, from which
        // DoQuery sizes its buffers.
        my_bool updateMaxLength = 1;
        mysql_stmt_attr_set(fStatement, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
    }
    // MySQL's placeholders are positional, so there is one bind for each occurrence in the text,
    // not for each parameter: a parameter used twice is bound twice.
    const int count = int(fSQL.Occurrences.size());
    std::vector<MYSQL_BIND> binds(static_cast<std::size_t>(count));
    // The binds point into these arrays. They are sized once and not grown, since a reallocation
    // would leave the pointers dangling, and they must live until mysql_stmt_execute has sent the
    // values.
    std::vector<QByteArray> texts(static_cast<std::size_t>(count));
    std::vector<long long> ints(static_cast<std::size_t>(count));
    std::vector<double> doubles(static_cast<std::size_t>(count));
    std::vector<MYSQL_TIME> times(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto at = std::size_t(i);
        MYSQL_BIND& bind = binds[at];
        std::memset(&bind, 0, sizeof bind);
        const TSQLParam& param = Occurrence(i);
        const QVariant& value = param.Value;
        if (value.isNull()) {
            bind.buffer_type = MYSQL_TYPE_NULL;
            continue;
        }
        auto setTime = [&](const QDate& date, const QTime& time, enum_mysql_timestamp_type type) {
            MYSQL_TIME& t = times[at];
            std::memset(&t, 0, sizeof t);
            // A time without a date passes an invalid QDate, which becomes zeros here.
            t.year = unsigned(date.isValid() ? date.year() : 0);
            t.month = unsigned(date.isValid() ? date.month() : 0);
            t.day = unsigned(date.isValid() ? date.day() : 0);
            t.hour = unsigned(time.hour());
            t.minute = unsigned(time.minute());
            t.second = unsigned(time.second());
            // MYSQL_TIME counts microseconds: 250 ms becomes 250000.
            t.second_part = (unsigned long)time.msec() * 1000;
            t.time_type = type;
            bind.buffer = &t;
            bind.buffer_type = type == MYSQL_TIMESTAMP_DATE   ? MYSQL_TYPE_DATE
                               : type == MYSQL_TIMESTAMP_TIME ? MYSQL_TYPE_TIME
                                                              : MYSQL_TYPE_DATETIME;
        };
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            ints[at] = value.toLongLong();
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &ints[at];
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            doubles[at] = value.toDouble();
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = &doubles[at];
            break;
        // The parameter's declared type decides how a date-time is sent: 2024-05-03 14:30 is bound
        // as a DATE when the parameter is ftDate, and as a DATETIME when it is neither ftDate nor
        // ftTime.
        case QMetaType::QDateTime: {
            const QDateTime dt = value.toDateTime();
            setTime(dt.date(), dt.time(),
                    param.Type == ftDate   ? MYSQL_TIMESTAMP_DATE
                    : param.Type == ftTime ? MYSQL_TIMESTAMP_TIME
                                           : MYSQL_TIMESTAMP_DATETIME);
            break;
        }
        case QMetaType::QDate: setTime(value.toDate(), QTime(0, 0), MYSQL_TIMESTAMP_DATE); break;
        case QMetaType::QTime: setTime(QDate(), value.toTime(), MYSQL_TIMESTAMP_TIME); break;
        case QMetaType::QByteArray:
            texts[at] = value.toByteArray();
            // Bound as BLOB, the bytes reach the server without any character set conversion.
            bind.buffer_type = MYSQL_TYPE_BLOB;
            bind.buffer = texts[at].data();
            bind.buffer_length = (unsigned long)texts[at].size();
            break;
        // Any other value travels as UTF-8 text, which the server converts to the type it meets.
        // No length pointer is set, so buffer_length gives the size, and a zero byte inside the
        // text does not end it.
        default:
            texts[at] = value.toString().toUtf8();
            bind.buffer_type = MYSQL_TYPE_STRING;
            bind.buffer = texts[at].data();
            bind.buffer_length = (unsigned long)texts[at].size();
            break;
        }
    }
    if (count && mysql_stmt_bind_param(fStatement, binds.data()) != 0)
        Fail();
    if (mysql_stmt_execute(fStatement) != 0)
        Fail();
}

// The result columns of an executed statement bound to buffers, and the values of each fetched
// row. A text or bytes buffer holds iTextRoom(field) bytes; a longer value of a row is read again
// whole (fetch reports the row truncated).
class TMySQLRowReader {
public:
    TMySQLRowReader(MYSQL_RES* iMeta, const std::function<unsigned long(const MYSQL_FIELD&)>& iTextRoom)
    {
        const unsigned columnCount = mysql_num_fields(iMeta);
        const MYSQL_FIELD* fields = mysql_fetch_fields(iMeta);
        // The arrays get their final size before the loop, because each bind keeps pointers to its
        // column's elements. Every branch of the switch below adds exactly one entry to fKinds, so
        // fKinds[c] belongs to column c.
        fBinds.resize(columnCount);
        fBuffers.resize(columnCount);
        fInts.resize(columnCount);
        fDoubles.resize(columnCount);
        fLengths.resize(columnCount);
        fNulls.resize(columnCount);
        fErrors.resize(columnCount);
        for (unsigned c = 0; c < columnCount; ++c) {
            const MYSQL_FIELD& field = fields[c];
            const TFieldType type = ColumnType(field);
            Columns << TSQLColumn{QString::fromUtf8(field.name), type};
            MYSQL_BIND& bind = fBinds[c];
            std::memset(&bind, 0, sizeof bind);
            bind.length = &fLengths[c];
            bind.is_null = &fNulls[c];
            bind.error = &fErrors[c];
            switch (type) {
            case ftShortint:
            case ftSmallint:
            case ftInteger:
            case ftLargeint:
            case ftByte:
            case ftWord:
            case ftLongWord:
                fKinds.push_back(kInt);
                // Every integer width is fetched into a 64-bit buffer, so one branch in AddValues
                // serves them all.
                bind.buffer_type = MYSQL_TYPE_LONGLONG;
                bind.buffer = &fInts[c];
                bind.is_unsigned = (field.flags & UNSIGNED_FLAG) ? 1 : 0;
                break;
            case ftSingle:
            case ftFloat:
            case ftBCD:
                fKinds.push_back(kFloat);
                bind.buffer_type = MYSQL_TYPE_DOUBLE;
                bind.buffer = &fDoubles[c];
                break;
            default:
                // Date and time columns are fetched as text, which the connector formats, and
                // parsed in AddValues.
                fKinds.push_back(type == ftBlob || type == ftVarBytes ? kBytes
                                 : (type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp) ? kDateTime
                                                                                                                    : kText);
                // The buffer is never empty: a room of 0 gives 2 bytes, a room of 10 gives 11.
                fBuffers[c].resize(qsizetype(std::max<unsigned long>(iTextRoom(field), 1) + 1));
                bind.buffer_type = fKinds.back() == kBytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
                bind.buffer = fBuffers[c].data();
                bind.buffer_length = (unsigned long)fBuffers[c].size();
                break;
            }
        }
    }

    // Binds the buffers to the statement's result; whether it took them.
    bool Bind(MYSQL_STMT* iStatement) { return fBinds.empty() || mysql_stmt_bind_result(iStatement, fBinds.data()) == 0; }

    // The fetched row's values; iTruncated: fetch said a value did not fit its buffer.
    void AddValues(MYSQL_STMT* iStatement, bool iTruncated, std::vector<QVariant>& ioValues)
    {
        for (unsigned c = 0; c < fKinds.size(); ++c) {
            // This test comes first, because for a null the buffer and length may still hold an
            // earlier row's value.
            if (fNulls[c]) {
                ioValues.emplace_back();
                continue;
            }
            const char* data = fBuffers[c].constData();
            QByteArray whole;
            // Only text and bytes can be too long for their buffer. For a number the error flag
            // concerns its conversion, and reading it again would not help.
            if (iTruncated && fErrors[c] && (fKinds[c] != kInt && fKinds[c] != kFloat)) {
                // The reported length is that of the full value even when the buffer was too
                // small: a 10000-byte text in a 4097-byte buffer reports 10000, and that much is
                // allocated and read again from offset 0.
                whole.resize(qsizetype(fLengths[c]));
                MYSQL_BIND bind;
                std::memset(&bind, 0, sizeof bind);
                bind.buffer_type = fBinds[c].buffer_type;
                bind.buffer = whole.data();
                bind.buffer_length = fLengths[c];
                unsigned long length = 0;
                bind.length = &length;
                // Reads from the row fetched last, so it has to happen before the next
                // mysql_stmt_fetch.
                if (mysql_stmt_fetch_column(iStatement, &bind, c, 0) != 0)
                    throw ESQLError(QStringLiteral("Cannot read column %1: %2")
                                        .arg(Columns[qsizetype(c)].Name, QString::fromUtf8(mysql_stmt_error(iStatement))));
                data = whole.constData();
            }
            switch (fKinds[c]) {
            case kInt: ioValues.emplace_back(QVariant::fromValue<qlonglong>(fInts[c])); break;
            case kFloat: ioValues.emplace_back(fDoubles[c]); break;
            case kBytes: ioValues.emplace_back(QByteArray(data, qsizetype(fLengths[c]))); break;
            case kDateTime: {
                const QString text = QString::fromLatin1(data, qsizetype(fLengths[c]));
                const QDateTime dt = ParseSQLDateTime(text, TSQLLocalTime::Current());
                // A value that does not parse to a valid date-time is handed on as its text, not
                // as null.
                ioValues.emplace_back(dt.isValid() ? QVariant(dt) : QVariant(text));
                break;
            }
            case kText: ioValues.emplace_back(QString::fromUtf8(data, qsizetype(fLengths[c]))); break;
            }
        }
    }

    // Filled by the constructor, in the same order as the values AddValues appends. DoQuery moves
    // it into its result set once the last row is read.
    QList<TSQLColumn> Columns;

private:
    enum TKind { kInt, kFloat, kText, kBytes, kDateTime };
    std::vector<TKind> fKinds;
    std::vector<MYSQL_BIND> fBinds;
    std::vector<QByteArray> fBuffers;
    std::vector<long long> fInts;
    std::vector<double> fDoubles;
    std::vector<unsigned long> fLengths;
    // my_bool is a char type in this connector, so each element has an address the bind can point
    // to; a vector of bool would not allow that.
    std::vector<my_bool> fNulls;
    std::vector<my_bool> fErrors;
};

namespace {

// Lets a statement's result go when the reading ends, however it ends.
struct TStatementResultGuard {
    MYSQL_STMT* Statement;
    ~TStatementResultGuard() { mysql_stmt_free_result(Statement); }
};

}  // namespace

// Copies the whole result to the client before reading it. The order matters: max_length is known
// only after the store, and the reader needs it to size the buffers it then binds.
Ref<ISQLResultSet> TMySQLStatement::DoQuery()
{
    Execute();
    MYSQL_RES* meta = mysql_stmt_result_metadata(fStatement);
    if (!meta) {
        // A statement without result columns: an empty result.
        return Ref<ISQLResultSet>(new TSQLResultSet({}, {}));
    }
    std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> metaGuard(meta, mysql_free_result);
    // Whatever fails on the way, the result is let go, so the connection takes the next statement.
    const TStatementResultGuard resultGuard{fStatement};
    if (mysql_stmt_store_result(fStatement) != 0)
        Fail();
    // The stored result knows each column's longest value.
    TMySQLRowReader reader(meta, [](const MYSQL_FIELD& iField) { return iField.max_length; });
    if (!reader.Bind(fStatement))
        Fail();
    std::vector<QVariant> values;
    for (;;) {
        const int rc = mysql_stmt_fetch(fStatement);
        if (rc == MYSQL_NO_DATA)
            break;
        // 1 is the fetch's error code. MYSQL_DATA_TRUNCATED is not a failure: the row is there,
        // and AddValues reads the values that were cut again.
        if (rc == 1)
            Fail();
        reader.AddValues(fStatement, rc == MYSQL_DATA_TRUNCATED, values);
    }
    return Ref<ISQLResultSet>(new TSQLResultSet(std::move(reader.Columns), std::move(values)));
}

// Passes rows on while they arrive, so memory use does not grow with the whole result. Until the
// loop ends, the connection is busy with this result and another statement on it would fail as out
// of sync.
void TMySQLStatement::DoQueryRows(const TSQLRowReceiver& iRow)
{
    Execute();
    MYSQL_RES* meta = mysql_stmt_result_metadata(fStatement);
    if (!meta)
        return;
    std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> metaGuard(meta, mysql_free_result);
    // Unbuffered: the rows are read from the connection as they are fetched. A value is read
    // into a buffer of its column's declared length up to 4 KiB; a longer one is read again.
    // The rows not yet read are dropped on any failure, so the connection takes the next statement.
    const TStatementResultGuard resultGuard{fStatement};
    // A VARCHAR(50) in utf8mb4 declares 200 bytes and gets 201; a LONGTEXT, which declares up to 4
    // GiB, gets 4097.
    TMySQLRowReader reader(meta, [](const MYSQL_FIELD& iField) { return std::min<unsigned long>(iField.length, 4096); });
    if (!reader.Bind(fStatement))
        Fail();
    TSQLRowBatch batch(reader.Columns, iRow);
    for (;;) {
        const int rc = mysql_stmt_fetch(fStatement);
        if (rc == MYSQL_NO_DATA)
            break;
        if (rc == 1)
            Fail();
        reader.AddValues(fStatement, rc == MYSQL_DATA_TRUNCATED, batch.Values());
        batch.EndRow();
    }
    // Reached only when all rows were read; an error leaves the loop by exception, without this
    // last flush.
    batch.Flush();
}

int TMySQLStatement::DoUpdate()
{
    Execute();
    // Because of CLIENT_FOUND_ROWS this counts matched rows: an UPDATE that matches 3 rows and
    // changes none gives 3.
    const my_ulonglong affected = mysql_stmt_affected_rows(fStatement);
    mysql_stmt_free_result(fStatement);
    // The connector returns all bits set when it has no count, for instance after a statement that
    // yields rows; that is reported as 0.
    return affected == (my_ulonglong)-1 ? 0 : int(affected);
}

}  // namespace

// Connects before it returns; a failed connect throws ESQLError instead of giving back an empty
// reference.
Ref<ISQLConnection> OpenMySQLConnection(const QString& iConnectionString)
{
    return Ref<ISQLConnection>(new TMySQLConnection(iConnectionString));
}
