/*
 * Runs SQL on a SQLite database behind the auth interfaces, after conditional escapes in the text
 * have been resolved for the database system in use. Preparing a statement takes the connection's
 * recursive mutex and hands the lock to the statement, so other threads wait until that statement
 * is destroyed. Values are bound by name first; then the caller steps through rows, or runs an
 * update or insert. Columns can be read only while a row is current. Transactions hold the same
 * mutex and count their nesting, so an inner call joins the outer one. Failures in preparing,
 * binding and stepping surface as EAuthSQLError.
 */
#include "app/auth/auth_sql.h"

#include <sqlite3.h>

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

#include <mutex>

namespace {

QString SystemEscapeName(TAuthSQLSystem iSystem)
{
    switch (iSystem) {
    case TAuthSQLSystem::SQLite: return QStringLiteral("SQLITE");
    case TAuthSQLSystem::PostgreSQL: return QStringLiteral("PG");
    case TAuthSQLSystem::MSSQL: return QStringLiteral("MSSQL");
    case TAuthSQLSystem::MySQL: return QStringLiteral("MYSQL");
    }
    return {};
}

// The arguments of one escape, split at the commas outside parentheses.
QStringList SplitEscapeArguments(QStringView iText)
{
    // Depth counts open parentheses, so "PG, f(a, b), x" splits into "PG", "f(a, b)" and "x". The
    // last piece is added after the loop in any case, so an empty text gives one empty argument.
    QStringList result;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < iText.size(); ++i) {
        const QChar c = iText[i];
        if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        else if (c == u',' && depth == 0) {
            result << iText.mid(start, i - start).trimmed().toString();
            start = i + 1;
        }
    }
    result << iText.mid(start).trimmed().toString();
    return result;
}

// Declared ahead because a statement holds a reference to its connection; the two members that
// call into the connection are defined after its class.
class TSQLiteConnection;

class TSQLiteStatement final : public IAuthSQLStatement {
public:
    TSQLiteStatement(Ref<TSQLiteConnection> iConnection, std::unique_lock<std::recursive_mutex> iLock,
                     sqlite3_stmt* iStatement, QString iSQL)
        : fConnection(std::move(iConnection)), fLock(std::move(iLock)), fStatement(iStatement), fSQL(std::move(iSQL))
    {
    }
    // Runs before the members are destroyed, so the statement is finalized while the lock is held
    // and the connection is still open.
    ~TSQLiteStatement() override { sqlite3_finalize(fStatement); }

    void SetIntByName(const QString& iName, std::int64_t iValue) override
    {
        Check(sqlite3_bind_int64(fStatement, ParameterIndex(iName), iValue));
    }
    void SetStringByName(const QString& iName, const QString& iValue) override
    {
        // The UTF-8 copy dies when this method returns; SQLITE_TRANSIENT makes SQLite take its own
        // copy during the call.
        const QByteArray text = iValue.toUtf8();
        Check(sqlite3_bind_text(fStatement, ParameterIndex(iName), text.constData(), int(text.size()),
                                SQLITE_TRANSIENT));
    }
    void ExecuteQueryPrepared() override
    {
        // Rewinds the statement but keeps its bound values. SQLite refuses new values on a
        // statement that is part-way through its rows, so this also has to come before binding
        // again.
        sqlite3_reset(fStatement);
        fOnRow = false;
        fDone = false;
    }
    bool Next() override
    {
        // SQLite would start the query over on a step after its end.
        if (fDone)
            return false;
        const int rc = sqlite3_step(fStatement);
        if (rc == SQLITE_ROW)
            return fOnRow = true;
        fOnRow = false;
        // Set for errors as well as for the normal end: after a failed step, a further call
        // answers false instead of stepping again.
        fDone = true;
        if (rc == SQLITE_DONE)
            return false;
        Fail(rc);
    }
    std::int64_t GetInt(int iColumn) override { return sqlite3_column_int64(fStatement, Column(iColumn)); }
    QString GetString(int iColumn) override
    {
        const int column = Column(iColumn);
        // The text is fetched before its byte count, so that the count is for the UTF-8 form. An
        // SQL NULL comes back as a null string, which only IsNull tells apart from an empty text
        // reliably.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(fStatement, column));
        return text ? QString::fromUtf8(text, sqlite3_column_bytes(fStatement, column)) : QString();
    }
    bool IsNull(int iColumn) override { return sqlite3_column_type(fStatement, Column(iColumn)) == SQLITE_NULL; }
    void ExecuteUpdatePrepared() override
    {
        sqlite3_reset(fStatement);
        fOnRow = false;
        int rc;
        // Rows that the statement produces are stepped over and dropped, since it has finished
        // only at SQLITE_DONE.
        while ((rc = sqlite3_step(fStatement)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE)
            Fail(rc);
        sqlite3_reset(fStatement);
    }
    std::int64_t ExecuteInsert() override;

private:
    int ParameterIndex(const QString& iName) const
    {
        // Callers may write a name with or without its colon: "id" and ":id" find the same
        // parameter.
        const QByteArray name = (iName.startsWith(u':') ? iName : u':' + iName).toUtf8();
        const int index = sqlite3_bind_parameter_index(fStatement, name.constData());
        if (index == 0)
            throw EAuthSQLError(QStringLiteral("No parameter %1 in: %2").arg(iName, fSQL));
        return index;
    }
    int Column(int iColumn) const
    {
        if (!fOnRow)
            throw EAuthSQLError(QStringLiteral("No current row in: %1").arg(fSQL));
        // Columns count from 1 for callers and from 0 in SQLite.
        if (iColumn < 1 || iColumn > sqlite3_column_count(fStatement))
            throw EAuthSQLError(QStringLiteral("No column %1 in: %2").arg(iColumn).arg(fSQL));
        return iColumn - 1;
    }
    void Check(int iResult) const
    {
        if (iResult != SQLITE_OK)
            Fail(iResult);
    }
    [[noreturn]] void Fail(int iResult) const;

    // Declared before the lock, and so destroyed after it: the mutex lives in the connection and
    // must still exist when the lock lets go.
    Ref<TSQLiteConnection> fConnection;
    std::unique_lock<std::recursive_mutex> fLock;
    sqlite3_stmt* fStatement;
    QString fSQL;
    bool fOnRow = false;
    bool fDone = false;
};

class TSQLiteConnection final : public TInterfacedObject, public IAuthSQLConnection {
public:
    TSQLiteConnection(QString iFilename, int iBusyTimeoutMs)
        : fFilename(std::move(iFilename)), fBusyTimeoutMs(iBusyTimeoutMs)
    {
        // SQLite would take an empty name as a request for a private temporary database and lose
        // the data on closing.
        if (fFilename.isEmpty())
            throw EAuthSQLError(QStringLiteral("No database file name"));
        const QByteArray path = fFilename.toUtf8();
        const int rc = sqlite3_open_v2(path.constData(), &fDB,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // A failed open can still leave a handle, which holds the message and has to be closed
            // here because the destructor does not run for a constructor that throws. The text is
            // therefore copied first.
            const QString message = fDB ? QString::fromUtf8(sqlite3_errmsg(fDB)) : QString::fromUtf8(sqlite3_errstr(rc));
            sqlite3_close(fDB);
            fDB = nullptr;
            throw EAuthSQLError(QStringLiteral("Cannot open the database %1: %2").arg(fFilename, message));
        }
        sqlite3_extended_result_codes(fDB, 1);
        sqlite3_busy_timeout(fDB, fBusyTimeoutMs);
        // Whatever default the library was built with: a write counts only once it is on disk.
        sqlite3_exec(fDB, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    }

    TAuthSQLSystem GetSystem() const override { return TAuthSQLSystem::SQLite; }

    std::unique_ptr<IAuthSQLStatement> PrepareStatement(const QString& iSQL) override
    {
        const QString sql = ResolveAuthSQLEscapes(iSQL, TAuthSQLSystem::SQLite);
        // Taken before preparing and then moved into the statement. The mutex is recursive, so one
        // thread can have several statements open; if preparing throws, the lock is released on
        // the way out.
        std::unique_lock lock(fMutex);
        sqlite3_stmt* statement = Prepare(sql);
        return std::make_unique<TSQLiteStatement>(Ref<TSQLiteConnection>(this), std::move(lock), statement, sql);
    }
    std::unique_ptr<IAuthSQLStatement> PrepareInsertStatement(const QString& /*iIDColumn*/, const QString& iSQL) override
    {
        // Every key column here is the table's rowid, which SQLite reports for the insert.
        return PrepareStatement(iSQL);
    }
    void ExecuteDirect(const QString& iSQL) override { PrepareStatement(iSQL)->ExecuteUpdatePrepared(); }

    void ExecuteInTransaction(const std::function<void()>& iWork) override
    {
        // Held for the whole of the work, so no other thread can slip a statement into this
        // transaction. A depth above zero seen under this lock must therefore come from the same
        // thread.
        std::unique_lock lock(fMutex);
        if (fTransactionDepth > 0) {
            // Joins the transaction already open on this thread.
            ++fTransactionDepth;
            try {
                iWork();
            } catch (...) {
                // A nested failure rolls nothing back by itself. The outermost call does that if
                // the exception reaches it; work that catches it can still be committed.
                --fTransactionDepth;
                throw;
            }
            --fTransactionDepth;
            return;
        }
        // IMMEDIATE takes the write lock up front: two stores registering the same scope from two
        // connections wait for each other instead of failing on the upgrade from read to write.
        ExecuteDirect(QStringLiteral("BEGIN IMMEDIATE"));
        ++fTransactionDepth;
        try {
            iWork();
            ExecuteDirect(QStringLiteral("COMMIT"));
        } catch (...) {
            fTransactionDepth = 0;
            // SQLite ends the transaction by itself on some errors, and a ROLLBACK would then have
            // nothing to act on.
            if (!sqlite3_get_autocommit(fDB))
                sqlite3_exec(fDB, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        fTransactionDepth = 0;
    }

    Ref<IAuthSQLConnection> Clone() override
    {
        // The clone is a second handle on the same file with its own mutex and nesting count, so
        // it does not join a transaction open here.
        return Ref<IAuthSQLConnection>(new TSQLiteConnection(fFilename, fBusyTimeoutMs));
    }

    sqlite3* Handle() const { return fDB; }

protected:
    ~TSQLiteConnection() override { sqlite3_close_v2(fDB); }

private:
    sqlite3_stmt* Prepare(const QString& iSQL)
    {
        const QByteArray text = iSQL.toUtf8();
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(fDB, text.constData(), int(text.size()), &statement, &tail);
        if (rc != SQLITE_OK) {
            const QString message = QString::fromUtf8(sqlite3_errmsg(fDB));
            sqlite3_finalize(statement);
            throw EAuthSQLError(QStringLiteral("%1 in: %2").arg(message, iSQL));
        }
        // Text with only blanks or comments prepares without an error but yields no statement.
        if (!statement)
            throw EAuthSQLError(QStringLiteral("Empty statement"));
        // SQLite compiles only the first statement and points at the rest. "SELECT 1; " passes,
        // while "SELECT 1; SELECT 2" is refused rather than half executed.
        if (tail && !QByteArray(tail).trimmed().isEmpty()) {
            sqlite3_finalize(statement);
            throw EAuthSQLError(QStringLiteral("More than one statement in: %1").arg(iSQL));
        }
        return statement;
    }

    QString fFilename;
    int fBusyTimeoutMs;
    sqlite3* fDB = nullptr;
    std::recursive_mutex fMutex;
    int fTransactionDepth = 0;  // guarded by fMutex
};

void TSQLiteStatement::Fail(int iResult) const
{
    // The message belongs to the connection's most recent call, so it must be read before anything
    // else runs on that handle.
    const char* message = sqlite3_errmsg(fConnection->Handle());
    throw EAuthSQLError(QStringLiteral("%1 (%2) in: %3")
                            .arg(QString::fromUtf8(message ? message : sqlite3_errstr(iResult)))
                            .arg(iResult)
                            .arg(fSQL));
}

std::int64_t TSQLiteStatement::ExecuteInsert()
{
    ExecuteUpdatePrepared();
    // The connection's lock is held by this statement: no other insert can come between.
    return sqlite3_last_insert_rowid(fConnection->Handle());
}

}  // namespace

QString ResolveAuthSQLEscapes(const QString& iSQL, TAuthSQLSystem iSystem)
{
    static const QString opener = QStringLiteral("{iif");
    qsizetype start = iSQL.indexOf(opener, 0, Qt::CaseInsensitive);
    if (start < 0)
        return iSQL;
    const QString system = SystemEscapeName(iSystem);
    QString result;
    qsizetype done = 0;
    // For SQLite, "{iif(MSSQL, a, SQLITE, b, c)}" becomes "b"; for PostgreSQL it becomes "c". The
    // first ")}" closes an escape, so escapes cannot be nested.
    while (start >= 0) {
        result += QStringView(iSQL).mid(done, start - done);
        const qsizetype open = iSQL.indexOf(u'(', start);
        const qsizetype close = iSQL.indexOf(QStringLiteral(")}"), start);
        if (open < 0 || close < 0 || open > close)
            throw EAuthSQLError(QStringLiteral("Unclosed conditional escape in: %1").arg(iSQL));
        const QStringList args = SplitEscapeArguments(QStringView(iSQL).mid(open + 1, close - open - 1));
        QString chosen;
        bool found = false;
        for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
            if (args[i].compare(system, Qt::CaseInsensitive) == 0) {
                chosen = args[i + 1];
                found = true;
                break;
            }
        }
        // An odd number of arguments means that the last one has no system name in front. With an
        // even number and no match, the escape is replaced by nothing.
        if (!found && args.size() % 2 == 1)
            chosen = args.last();  // the value for every system not named
        result += chosen;
        done = close + 2;
        // The search goes on in the original text behind the closing brace, so the chosen value is
        // not itself searched for escapes.
        start = iSQL.indexOf(opener, done, Qt::CaseInsensitive);
    }
    result += QStringView(iSQL).mid(done);
    return result;
}

Ref<IAuthSQLConnection> OpenSQLiteAuthConnection(const QString& iFilename, int iBusyTimeoutMs)
{
    return Ref<IAuthSQLConnection>(new TSQLiteConnection(iFilename, iBusyTimeoutMs));
}
