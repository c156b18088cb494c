// PostgreSQL through libpq. Options: Server, Port, Database, User, Password, ConnectTimeout
// (seconds, default 10), LockTimeout (ms a statement waits for another session's lock, default
// 30000), SSLMode (libpq's sslmode, default prefer).
//
// Values travel as text with their type declared (an integer as int4 or int8, a float as
// float8, a date-time as timestamp, bytes as binary bytea); texts go as "unknown" so the
// server gives them the type of the column they meet.
//
// A question asked a second time on a connection (same text, same parameter types) is kept
// prepared on the server from then on: the lists ask the same few questions on every request,
// and parsing and planning each anew cost as much as running them.
#include "sql/drivers/sql_drivers.h"

#include <libpq-fe.h>

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <optional>

namespace {

// Type OIDs of the server's catalogue (fixed since forever).
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114,
              kTimestampTz = 1184, kInterval = 1186, kNumeric = 1700, kUuid = 2950, kJson = 114, kXml = 142,
              kName = 19, kChar = 18;

TFieldType ColumnType(Oid iType)
{
    switch (iType) {
    case kBool: return ftBoolean;
    case kInt2: return ftSmallint;
    case kInt4: return ftInteger;
    case kInt8: return ftLargeint;
    case kOid: return ftLongWord;
    case kFloat4: return ftSingle;
    case kFloat8: return ftFloat;
    case kNumeric: return ftBCD;
    case kDate: return ftDate;
    case kTime: return ftTime;
    case kTimestamp:
    case kTimestampTz: return ftTimeStamp;
    case kInterval: return ftOraInterval;
    case kBytea: return ftBlob;
    case kText:
    case kJson: return ftWideMemo;
    case kXml: return ftDBaseOle;
    case kUuid: return ftGuid;
    case kVarchar:
    case kBpchar:
    case kName:
    case kChar: return ftWideString;
    default: return ftUnknown;
    }
}

QVariant ColumnValue(Oid iType, const char* iText, int iLength, const TSQLLocalTime& iLocal)
{
    // libpq ends every value with a zero and keeps it until the result is cleared: the value is
    // read in place, not copied first.
    const QByteArrayView raw(iText, iLength);
    switch (iType) {
    case kBool: return QVariant(raw == "t");
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: return QVariant::fromValue<qlonglong>(raw.toLongLong());
    case kFloat4:
    case kFloat8:
    case kNumeric: return QVariant(raw.toDouble());
    case kDate:
    case kTime:
    case kTimestamp:
    case kTimestampTz: {
        const QDateTime value = ParseSQLDateTime(QString::fromLatin1(raw.first(std::min<qsizetype>(raw.size(), 26))), iLocal);
        return value.isValid() ? QVariant(value) : QVariant(QString::fromUtf8(raw));
    }
    case kBytea: {
        size_t length = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(iText), &length);
        QByteArray result(reinterpret_cast<const char*>(bytes), qsizetype(length));
        PQfreemem(bytes);
        return result;
    }
    default: return QString::fromUtf8(raw);
    }
}

void IgnoreNotice(void*, const char*) {}

class TPGConnection;

class TPGStatement final : public TSQLStatementBase {
public:
    TPGStatement(TSQLConnectionBase* iConnection, TSQLPreprocessed iSQL, QString iInsertKey)
        : TSQLStatementBase(iConnection, std::move(iSQL), std::move(iInsertKey))
    {
    }

protected:
    Ref<ISQLResultSet> DoQuery() override;
    void DoQueryRows(const TSQLRowReceiver& iRow) override;
    int DoUpdate() override;

private:
    struct TResultDeleter {
        void operator()(PGresult* r) const { PQclear(r); }
    };
    using TResult = std::unique_ptr<PGresult, TResultDeleter>;
    // The bound values as libpq takes them.
    struct TParams {
        std::vector<Oid> Types;
        std::vector<QByteArray> Texts;
        std::vector<const char*> Values;
        std::vector<int> Lengths;
        std::vector<int> Formats;
    };
    TParams Params() const;
    TResult Run();
    TPGConnection& Connection() const;
};

class TPGConnection final : public TSQLConnectionBase {
public:
    explicit TPGConnection(const QString& iConnectionString)
        : TSQLConnectionBase(iConnectionString, TSQLSystem::PostgreSQL)
    {
        const TSQLConnectionString settings(iConnectionString);
        fLockTimeoutMs = settings.IntValue(QStringLiteral("LockTimeout"), 30000);
        QList<QByteArray> keys, values;
        auto add = [&](const char* key, const QString& value) {
            if (!value.isEmpty()) {
                keys << QByteArray(key);
                values << value.toUtf8();
            }
        };
        add("host", settings.Value(QStringLiteral("Server"), QStringLiteral("127.0.0.1")));
        add("port", settings.Value(QStringLiteral("Port")));
        add("dbname", settings.Value(QStringLiteral("Database")));
        add("user", settings.Value(QStringLiteral("User")));
        add("password", settings.Value(QStringLiteral("Password")));
        add("connect_timeout", settings.Value(QStringLiteral("ConnectTimeout"), QStringLiteral("10")));
        add("sslmode", settings.Value(QStringLiteral("SSLMode")));
        add("application_name", QStringLiteral("Sendalon"));
        add("client_encoding", QStringLiteral("UTF8"));
        std::vector<const char*> keyPtrs, valuePtrs;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            keyPtrs.push_back(keys[i].constData());
            valuePtrs.push_back(values[i].constData());
        }
        keyPtrs.push_back(nullptr);
        valuePtrs.push_back(nullptr);
        fConn = PQconnectdbParams(keyPtrs.data(), valuePtrs.data(), 0);
        if (!fConn || PQstatus(fConn) != CONNECTION_OK) {
            // libpq's messages name host, port and user, never the password.
            const QString message = fConn ? QString::fromUtf8(PQerrorMessage(fConn)).trimmed() : QStringLiteral("out of memory");
            if (fConn)
                PQfinish(fConn);
            fConn = nullptr;
            throw ESQLError(QStringLiteral("Cannot connect to the PostgreSQL server (%1): %2")
                                .arg(GetSafeConnectionString(), message));
        }
        PQsetNoticeProcessor(fConn, IgnoreNotice, nullptr);
        Command(QStringLiteral("SET lock_timeout = %1").arg(fLockTimeoutMs));
    }

    PGconn* Handle() const { return fConn; }

    bool PingServer() override
    {
        if (IsLost())
            return false;
        if (PQtransactionStatus(fConn) == PQTRANS_INERROR)
            return PQstatus(fConn) == CONNECTION_OK;
        PGresult* result = PQexec(fConn, "SELECT 1");
        const bool ok = result && PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
        if (!ok && PQstatus(fConn) != CONNECTION_OK)
            SetLost();
        return ok;
    }

    // The error of a failed call: the connection counts as lost when libpq says it is gone.
    [[noreturn]] void Fail(PGresult* iResult, const QString& iSQL)
    {
        QString message = QString::fromUtf8(iResult ? PQresultErrorMessage(iResult) : PQerrorMessage(fConn)).trimmed();
        if (message.isEmpty())
            message = QString::fromUtf8(PQerrorMessage(fConn)).trimmed();
        const char* state = iResult ? PQresultErrorField(iResult, PG_DIAG_SQLSTATE) : nullptr;
        // 57P01..57P03: the session was terminated or the server shuts down; class 08: the
        // connection itself failed.
        const QByteArray sqlState(state ? state : "");
        if (PQstatus(fConn) != CONNECTION_OK || sqlState.startsWith("57P") || sqlState.startsWith("08"))
            Lost(message);
        // 40P01: the server broke a deadlock by aborting this transaction.
        if (sqlState == "40P01")
            throw ESQLConflict(QStringLiteral("%1 in: %2").arg(message, iSQL));
        throw ESQLError(QStringLiteral("%1 in: %2").arg(message, iSQL));
    }

    // Runs one statement with its parameters; a question met before runs as the statement kept
    // prepared for it. The caller clears the result.
    PGresult* Execute(const QByteArray& iSQL, const std::vector<Oid>& iTypes, const char* const* iValues,
                      const int* iLengths, const int* iFormats)
    {
        const int count = int(iTypes.size());
        if (!Keepable(iSQL))
            return PQexecParams(fConn, iSQL.constData(), count, iTypes.data(), iValues, iLengths, iFormats, 0);
        // The types belong to the key: a statement is prepared for the types it was given.
        QByteArray key = iSQL;
        key.append('\0').append(reinterpret_cast<const char*>(iTypes.data()), qsizetype(iTypes.size() * sizeof(Oid)));
        auto kept = fKept.find(key);
        if (kept == fKept.end()) {
            if (!fSeen.contains(key)) {
                if (fSeen.size() >= kSeenLimit)
                    fSeen.clear();
                fSeen.insert(key);
                return PQexecParams(fConn, iSQL.constData(), count, iTypes.data(), iValues, iLengths, iFormats, 0);
            }
            ForgetUnused();
            const QByteArray name = "sendalon_s" + QByteArray::number(++fStatementCounter);
            PGresult* prepared = PQprepare(fConn, name.constData(), iSQL.constData(), count, iTypes.data());
            if (!prepared || PQresultStatus(prepared) != PGRES_COMMAND_OK)
                return prepared;
            PQclear(prepared);
            fSeen.remove(key);
            kept = fKept.insert(key, TKeptStatement{name, 0});
        }
        kept->LastUse = ++fUseCounter;
        const QByteArray name = kept->Name;
        const bool outside = PQtransactionStatus(fConn) == PQTRANS_IDLE;
        PGresult* result = PQexecPrepared(fConn, name.constData(), count, iValues, iLengths, iFormats, 0);
        const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
            return result;
        // The statement itself may be what failed (a table it reads changed its columns, the
        // session let it go): it is prepared anew the next time. Outside a transaction nothing
        // was spoilt and the question is asked again at once; inside one, the transaction
        // has failed and the caller's rollback decides.
        fKept.erase(kept);
        const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        const QByteArray sqlState(state ? state : "");
        if (sqlState == "26000") {
            // The session let its prepared statements go (DISCARD ALL, DEALLOCATE ALL, a pooler):
            // none of the others is there either, and asking the server to forget a statement
            // it does not have would fail the transaction under way.
            fKept.clear();
            fUnused.clear();
        } else {
            fUnused << name;
        }
        if (outside && PQstatus(fConn) == CONNECTION_OK && (sqlState == "0A000" || sqlState == "26000")) {
            PQclear(result);
            return PQexecParams(fConn, iSQL.constData(), count, iTypes.data(), iValues, iLengths, iFormats, 0);
        }
        return result;
    }

    void Command(const QString& iSQL)
    {
        CheckAlive();
        PGresult* result = PQexec(fConn, iSQL.toUtf8().constData());
        if (!result || PQresultStatus(result) != PGRES_COMMAND_OK) {
            std::unique_ptr<PGresult, void (*)(PGresult*)> guard(result, PQclear);
            Fail(result, iSQL);
        }
        PQclear(result);
    }

protected:
    ~TPGConnection() override
    {
        if (fConn)
            PQfinish(fConn);
    }
    Ref<TSQLStatementBase> CreateStatement(TSQLPreprocessed iSQL, const QString& iInsertKey) override
    {
        return Ref<TSQLStatementBase>(new TPGStatement(this, std::move(iSQL), iInsertKey));
    }
    void DoBegin(TSQLIsolationLevel iLevel) override
    {
        switch (iLevel) {
        case ilDirtyRead:
        case ilReadCommitted: Command(QStringLiteral("BEGIN ISOLATION LEVEL READ COMMITTED")); break;
        case ilRepeatableRead:
        case ilSnapshot: Command(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ")); break;
        case ilSerializable: Command(QStringLiteral("BEGIN ISOLATION LEVEL SERIALIZABLE")); break;
        case ilUnspecified: Command(QStringLiteral("BEGIN")); break;
        }
    }
    void DoCommit() override { Command(QStringLiteral("COMMIT")); }
    void DoRollback() override
    {
        PGresult* result = PQexec(fConn, "ROLLBACK");
        PQclear(result);
        if (PQstatus(fConn) != CONNECTION_OK)
            SetLost();
    }
    void DoSetLockWait(bool iValue) override
    {
        // Without waiting, a statement that meets a lock fails at once (lock_timeout 1 ms; 0
        // would mean waiting for ever).
        Command(QStringLiteral("SET lock_timeout = %1").arg(iValue ? fLockTimeoutMs : 1));
    }

private:
    struct TKeptStatement {
        QByteArray Name;
        std::uint64_t LastUse = 0;
    };
    static constexpr qsizetype kKeptLimit = 128, kSeenLimit = 1024;

    // Questions that read or change rows; commands that make or drop things run once.
    static bool Keepable(const QByteArray& iSQL)
    {
        const QByteArray start = iSQL.left(16).trimmed().left(6).toUpper();
        return start.startsWith("SELECT") || start.startsWith("INSERT") || start.startsWith("UPDATE") ||
               start.startsWith("DELETE") || start.startsWith("WITH");
    }

    // Makes room for one more kept statement and lets the server forget the ones given up.
    // Nothing can be dropped inside a failed transaction: they wait for the next chance.
    void ForgetUnused()
    {
        if (fKept.size() >= kKeptLimit) {
            auto oldest = fKept.begin();
            for (auto k = fKept.begin(); k != fKept.end(); ++k)
                if (k->LastUse < oldest->LastUse)
                    oldest = k;
            fUnused << oldest->Name;
            fKept.erase(oldest);
        }
        if (fUnused.isEmpty() || PQtransactionStatus(fConn) == PQTRANS_INERROR)
            return;
        // Only statements the session still has: one it let go without telling us (a pooler's
        // DISCARD ALL) would make DEALLOCATE fail, and with it the transaction under way.
        QSet<QByteArray> present;
        PGresult* names = PQexec(fConn, "SELECT name FROM pg_prepared_statements");
        if (names && PQresultStatus(names) == PGRES_TUPLES_OK)
            for (int row = 0; row < PQntuples(names); ++row)
                present.insert(QByteArray(PQgetvalue(names, row, 0)));
        PQclear(names);
        QByteArray sql;
        for (const QByteArray& name : std::as_const(fUnused))
            if (present.contains(name))
                sql += "DEALLOCATE " + name + ";";
        fUnused.clear();
        if (!sql.isEmpty())
            PQclear(PQexec(fConn, sql.constData()));
    }

    PGconn* fConn = nullptr;
    int fLockTimeoutMs = 30000;
    QHash<QByteArray, TKeptStatement> fKept;
    QSet<QByteArray> fSeen;  // questions asked once, not kept yet
    QList<QByteArray> fUnused;
    std::uint64_t fUseCounter = 0;
    std::uint64_t fStatementCounter = 0;
};

TPGConnection& TPGStatement::Connection() const
{
    return *static_cast<TPGConnection*>(fConnection.get());
}

TPGStatement::TParams TPGStatement::Params() const
{
    const int count = int(fParams.size());
    TParams params;
    params.Types.assign(static_cast<std::size_t>(count), 0);
    params.Texts.resize(static_cast<std::size_t>(count));
    params.Values.assign(static_cast<std::size_t>(count), nullptr);
    params.Lengths.assign(static_cast<std::size_t>(count), 0);
    params.Formats.assign(static_cast<std::size_t>(count), 0);
    std::vector<Oid>& types = params.Types;
    std::vector<QByteArray>& texts = params.Texts;
    std::vector<const char*>& values = params.Values;
    std::vector<int>& lengths = params.Lengths;
    std::vector<int>& formats = params.Formats;
    for (int i = 0; i < count; ++i) {
        const TSQLParam& param = fParams[std::size_t(i)];
        const QVariant& value = param.Value;
        const auto at = std::size_t(i);
        if (value.isNull()) {
            switch (param.Type) {
            case ftSmallint:
            case ftInteger:
            case ftLargeint:
            case ftAutoInc: types[at] = kInt8; break;
            case ftFloat:
            case ftSingle:
            case ftCurrency:
            case ftBCD: types[at] = kFloat8; break;
            case ftBoolean: types[at] = kBool; break;
            case ftDate: types[at] = kDate; break;
            case ftTime: types[at] = kTime; break;
            case ftDateTime:
            case ftTimeStamp: types[at] = kTimestamp; break;
            case ftBlob:
            case ftBytes:
            case ftVarBytes: types[at] = kBytea; break;
            default: types[at] = 0; break;
            }
            continue;
        }
        switch (value.typeId()) {
        case QMetaType::Bool:
            types[at] = kBool;
            texts[at] = value.toBool() ? "t" : "f";
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong: {
            const qlonglong v = value.toLongLong();
            types[at] = (v >= INT32_MIN && v <= INT32_MAX) ? kInt4 : kInt8;
            texts[at] = QByteArray::number(v);
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            types[at] = kFloat8;
            texts[at] = QByteArray::number(value.toDouble(), 'g', 17);
            break;
        case QMetaType::QByteArray:
            types[at] = kBytea;
            texts[at] = value.toByteArray();
            formats[at] = 1;
            break;
        case QMetaType::QDateTime: {
            const QDateTime dt = value.toDateTime();
            if (param.Type == ftDate) {
                types[at] = kDate;
                texts[at] = dt.date().toString(Qt::ISODate).toLatin1();
            } else if (param.Type == ftTime) {
                types[at] = kTime;
                texts[at] = dt.time().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
            } else {
                types[at] = kTimestamp;
                texts[at] = SQLDateTimeText(dt).toLatin1();
            }
            break;
        }
        case QMetaType::QDate:
            types[at] = kDate;
            texts[at] = value.toDate().toString(Qt::ISODate).toLatin1();
            break;
        case QMetaType::QTime:
            types[at] = kTime;
            texts[at] = value.toTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
            break;
        default:
            texts[at] = value.toString().toUtf8();
            break;
        }
        values[at] = texts[at].constData();
        lengths[at] = int(texts[at].size());
    }
    return params;
}

TPGStatement::TResult TPGStatement::Run()
{
    const TParams params = Params();
    const QByteArray sql = fSQL.Text.toUtf8();
    PGresult* result
        = Connection().Execute(sql, params.Types, params.Values.data(), params.Lengths.data(), params.Formats.data());
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        TResult guard(result);
        Connection().Fail(result, fSQL.Text);
    }
    return TResult(result);
}

Ref<ISQLResultSet> TPGStatement::DoQuery()
{
    TResult result = Run();
    const int columnCount = PQnfields(result.get());
    const int rowCount = PQntuples(result.get());
    QList<TSQLColumn> columns;
    std::vector<Oid> types;
    for (int c = 0; c < columnCount; ++c) {
        types.push_back(PQftype(result.get(), c));
        columns << TSQLColumn{QString::fromUtf8(PQfname(result.get(), c)), ColumnType(types.back())};
    }
    std::vector<QVariant> values;
    values.reserve(std::size_t(columnCount) * std::size_t(rowCount));
    const TSQLLocalTime& local = TSQLLocalTime::Current();
    for (int r = 0; r < rowCount; ++r) {
        for (int c = 0; c < columnCount; ++c) {
            if (PQgetisnull(result.get(), r, c))
                values.emplace_back();
            else
                values.push_back(ColumnValue(types[std::size_t(c)], PQgetvalue(result.get(), r, c), PQgetlength(result.get(), r, c), local));
        }
    }
    return Ref<ISQLResultSet>(new TSQLResultSet(std::move(columns), std::move(values)));
}

void TPGStatement::DoQueryRows(const TSQLRowReceiver& iRow)
{
    const TParams params = Params();
    const QByteArray sql = fSQL.Text.toUtf8();
    PGconn* conn = Connection().Handle();
    // An unnamed statement: a long read is asked once, keeping it prepared gains nothing.
    if (!PQsendQueryParams(conn, sql.constData(), int(params.Types.size()), params.Types.data(), params.Values.data(),
                           params.Lengths.data(), params.Formats.data(), 0))
        Connection().Fail(nullptr, fSQL.Text);
    PQsetSingleRowMode(conn);
    // Every result of the query is read before the connection takes the next statement: after
    // a failure, and after the receiver failed (the server sends the rest regardless; the rows
    // are dropped unread).
    bool drained = false;
    auto drain = [conn, &drained] {
        while (PGresult* rest = PQgetResult(conn))
            PQclear(rest);
        drained = true;
    };
    std::optional<TSQLRowBatch> batch;
    std::vector<Oid> types;
    const TSQLLocalTime& local = TSQLLocalTime::Current();
    try {
        while (PGresult* next = PQgetResult(conn)) {
            TResult result(next);
            const ExecStatusType status = PQresultStatus(next);
            if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
                drain();
                Connection().Fail(next, fSQL.Text);
            }
            if (!batch) {
                QList<TSQLColumn> columns;
                for (int c = 0; c < PQnfields(next); ++c) {
                    types.push_back(PQftype(next, c));
                    columns << TSQLColumn{QString::fromUtf8(PQfname(next, c)), ColumnType(types.back())};
                }
                batch.emplace(std::move(columns), iRow);
            }
            for (int r = 0; r < PQntuples(next); ++r) {
                std::vector<QVariant>& values = batch->Values();
                for (int c = 0; c < int(types.size()); ++c) {
                    if (PQgetisnull(next, r, c))
                        values.emplace_back();
                    else
                        values.push_back(ColumnValue(types[std::size_t(c)], PQgetvalue(next, r, c), PQgetlength(next, r, c), local));
                }
                batch->EndRow();
            }
        }
        if (batch)
            batch->Flush();
    } catch (...) {
        if (!drained)
            drain();
        throw;
    }
}

int TPGStatement::DoUpdate()
{
    TResult result = Run();
    return QByteArray(PQcmdTuples(result.get())).toInt();
}

}  // namespace

Ref<ISQLConnection> OpenPGConnection(const QString& iConnectionString)
{
    return Ref<ISQLConnection>(new TPGConnection(iConnectionString));
}
