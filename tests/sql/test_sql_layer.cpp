// The SQL layer against real databases: the same cases on SQLite, PostgreSQL and MariaDB.
// Fetched results and rows handed over one at a time, NULLs, insert keys, repeated parameters, value types, transactions, the
// lost-connection rule and passwords kept out of error texts.
#include "classes/texts/value_text.h"
#include "sql/core/sql_base.h"
#include "../db/db_test_support.h"
#include "../time_zone_guard.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

class SQLLayerTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        SENDALON_REQUIRE_TEST_DATABASE(fDatabase, GetParam());
        fDB = fDatabase->Open();
        fDB->ExecuteDirect(u"CREATE TABLE t (idx {iif (SQLITE, INTEGER PRIMARY KEY AUTOINCREMENT, PG, SERIAL PRIMARY KEY, "
                           u"MSSQL, INT PRIMARY KEY IDENTITY, MYSQL, INT PRIMARY KEY AUTO_INCREMENT)}, "
                           u"n INT, f REAL, s VARCHAR(200), m {iif (MySQL, LONGTEXT, TEXT)}, "
                           u"d {iif (PG, TIMESTAMP, DATETIME)}, b {iif (PG, BYTEA, MySQL, LONGBLOB, BLOB)})"_s);
    }
    void TearDown() override
    {
        fDB = nullptr;
        fDatabase.reset();
    }

    std::int32_t Insert(int iN, const QString& iS)
    {
        auto insert = fDB->PrepareInsertStatement(u"idx"_s, u"INSERT INTO t (n, s) VALUES (:n, :s)"_s);
        insert->SetIntByName(u"n"_s, iN);
        insert->SetStringByName(u"s"_s, iS);
        return insert->ExecuteInsert();
    }
    int Count()
    {
        auto rows = fDB->PrepareStatement(u"SELECT COUNT(*) FROM t"_s)->ExecuteQueryPrepared();
        return rows->First() ? rows->GetInt(1) : -1;
    }

    std::unique_ptr<TTestDatabase> fDatabase;
    Ref<ISQLConnection> fDB;
};

TEST_P(SQLLayerTest, EmptyResultsAndWalkingRows)
{
    auto rows = fDB->PrepareStatement(u"SELECT n FROM t ORDER BY n"_s)->ExecuteQueryPrepared();
    EXPECT_FALSE(rows->First());
    EXPECT_FALSE(rows->Next());
    EXPECT_EQ(rows->GetCount(), 0);
    EXPECT_THROW(rows->GetInt(1), ESQLError);

    for (int n : {10, 20, 30})
        Insert(n, u"x"_s);
    rows = fDB->PrepareStatement(u"SELECT n FROM t ORDER BY n"_s)->ExecuteQueryPrepared();
    EXPECT_EQ(rows->GetCount(), 3);
    ASSERT_TRUE(rows->Seek(1));
    EXPECT_EQ(rows->GetInt(1), 20);
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetInt(1), 30);
    EXPECT_FALSE(rows->Next());
    rows->Reset();
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetInt(1), 10);
    EXPECT_FALSE(rows->Seek(3));
    EXPECT_THROW(rows->GetInt(2), ESQLError) << "no second column";
    EXPECT_EQ(rows->GetColumnName(1).toLower(), u"n"_s);
}

TEST_P(SQLLayerTest, InsertKeysAndRepeatedParameters)
{
    const std::int32_t first = Insert(1, u"a"_s);
    const std::int32_t second = Insert(2, u"b"_s);
    EXPECT_GT(first, 0);
    EXPECT_EQ(second, first + 1);
    // One name three times is bound once.
    auto query = fDB->PrepareStatement(u"SELECT idx FROM t WHERE n=:v OR idx=:v OR n+0=:v ORDER BY idx"_s);
    EXPECT_EQ(query->GetParamCount(), 1);
    query->SetIntByName(u"v"_s, 2);
    auto rows = query->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetInt(1), second);
    EXPECT_THROW(query->SetIntByName(u"w"_s, 1), ESQLError);
    try {
        query->SetIntByName(u"w"_s, 1);
    } catch (const ESQLError& e) {
        EXPECT_EQ(e.Message(), u"Invalid param: w"_s);
    }
    // A result stays as it was after its statement ran again.
    query->SetIntByName(u"v"_s, first);
    auto again = query->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->First());
    EXPECT_EQ(rows->GetInt(1), second);
    ASSERT_TRUE(again->First());
    EXPECT_EQ(again->GetInt(1), first);
}

TEST_P(SQLLayerTest, ValuesKeepTheirTypes)
{
    const QString text = u"Ünïcödé ♫ 'quoted' ;-- not a comment"_s;
    const QString memo = QString(70000, u'm');
    const QDateTime when(QDate(2025, 12, 31), QTime(23, 59, 58));
    const QByteArray bytes("\x00\x01\xff binary", 10);
    auto insert = fDB->PrepareStatement(u"INSERT INTO t (n, f, s, m, d, b) VALUES (:n, :f, :s, :m, :d, :b)"_s);
    insert->SetIntByName(u"n"_s, -2147483647);
    insert->SetFloatByName(u"f"_s, 0.25);
    insert->SetStringByName(u"s"_s, text);
    insert->SetMemoByName(u"m"_s, memo);
    insert->SetTimestampByName(u"d"_s, when);
    insert->SetBinaryStreamByName(u"b"_s, bytes);
    EXPECT_EQ(insert->ExecuteUpdatePrepared(), 1);
    // NULLs of each kind.
    insert->SetNullByName(u"n"_s, ftInteger);
    insert->SetNullByName(u"f"_s, ftFloat);
    insert->SetNullByName(u"s"_s, ftString);
    insert->SetNullByName(u"m"_s, ftMemo);
    insert->SetNullByName(u"d"_s, ftDateTime);
    insert->SetNullByName(u"b"_s, ftBlob);
    EXPECT_EQ(insert->ExecuteUpdatePrepared(), 1);

    auto rows = fDB->PrepareStatement(u"SELECT n, f, s, m, d, b FROM t ORDER BY idx"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetInt(1), -2147483647);
    EXPECT_DOUBLE_EQ(rows->GetFloat(2), 0.25);
    EXPECT_EQ(rows->GetString(3), text);
    EXPECT_EQ(rows->GetMemo(4), memo);
    EXPECT_EQ(rows->GetTimestamp(5), when);
    EXPECT_EQ(rows->GetBinaryStream(6), bytes);
    ASSERT_TRUE(rows->Next());
    for (int c = 1; c <= 6; ++c)
        EXPECT_TRUE(rows->IsNull(c)) << c;
    EXPECT_EQ(rows->GetInt(1), 0);
    EXPECT_EQ(rows->GetString(3), QString());
    EXPECT_FALSE(rows->GetTimestamp(5).isValid());
    EXPECT_TRUE(rows->GetBinaryStream(6).isEmpty());
}

TEST_P(SQLLayerTest, UpdatesCountMatchedRows)
{
    Insert(5, u"same"_s);
    auto update = fDB->PrepareStatement(u"UPDATE t SET s=:s WHERE n=:n"_s);
    update->SetStringByName(u"s"_s, u"same"_s);
    update->SetIntByName(u"n"_s, 5);
    EXPECT_EQ(update->ExecuteUpdatePrepared(), 1) << "a row whose value stays the same still counts";
    update->SetIntByName(u"n"_s, 6);
    EXPECT_EQ(update->ExecuteUpdatePrepared(), 0);
}

TEST_P(SQLLayerTest, TransactionsCommitOrRollBackWhole)
{
    EXPECT_THROW(ExecuteInTransaction(fDB.get(),
                                      [&] {
                                          Insert(1, u"gone"_s);
                                          fDB->ExecuteDirect(u"INSERT INTO no_such_table VALUES (1)"_s);
                                      }),
                 ESQLError);
    EXPECT_FALSE(fDB->InTransaction());
    EXPECT_EQ(Count(), 0);
    ExecuteInTransaction(fDB.get(), [&] {
        Insert(1, u"kept"_s);
        // A transaction begun inside joins the outer one.
        ExecuteInTransaction(fDB.get(), [&] { Insert(2, u"kept"_s); });
    });
    EXPECT_EQ(Count(), 2);
    // A second connection sees only what was committed.
    Ref<ISQLConnection> other = fDB->Clone();
    fDB->BeginTransaction();
    Insert(3, u"open"_s);
    auto rows = other->PrepareStatement(u"SELECT COUNT(*) FROM t WHERE s='open'"_s);
    if (GetParam() != TSQLSystem::SQLite) {  // SQLite's writer holds the file until it commits
        auto result = rows->ExecuteQueryPrepared();
        ASSERT_TRUE(result->First());
        EXPECT_EQ(result->GetInt(1), 0);
    }
    fDB->RollbackTransaction();
    EXPECT_EQ(Count(), 2);
}

// The same questions asked again and again, as the item lists do: each answer is that of its
// own values, through value types that change, a rollback, a failure inside a transaction, a
// table that changes its columns, and more different questions than a connection keeps.
TEST_P(SQLLayerTest, QuestionsAskedAgainAnswerForTheirOwnValues)
{
    for (int n = 1; n <= 5; ++n)
        Insert(n, u"s%1"_s.arg(n));
    const auto ask = [&](const QVariant& iN) {
        auto s = fDB->PrepareStatement(u"SELECT s FROM t WHERE n=:n"_s);
        s->SetValueByName(u"n"_s, iN);
        auto rows = s->ExecuteQueryPrepared();
        return rows->First() ? rows->GetString(1) : u"-"_s;
    };
    struct TCase {
        QVariant N;
        const char* Expected;
    };
    const TCase cases[] = {{1, "s1"}, {2, "s2"}, {3, "s3"}, {qlonglong(4), "s4"}, {qlonglong(1) << 40, "-"}, {5, "s5"},
                           {u"2"_s, "s2"}, {QVariant(), "-"}, {1, "s1"}};
    for (const TCase& c : cases)
        EXPECT_EQ(ask(c.N), QString::fromUtf8(c.Expected)) << c.N.toString().toStdString();

    fDB->BeginTransaction();
    EXPECT_EQ(ask(3), u"s3"_s);
    fDB->RollbackTransaction();
    EXPECT_EQ(ask(3), u"s3"_s) << "a rollback keeps the connection's questions usable";

    const int taken = Insert(6, u"s6"_s);
    fDB->BeginTransaction();
    auto failing = fDB->PrepareStatement(u"INSERT INTO t (idx, n) VALUES (:idx, 0)"_s);
    for (int k = 0; k < 2; ++k) {
        failing->SetIntByName(u"idx"_s, taken);
        EXPECT_THROW(failing->ExecuteUpdatePrepared(), ESQLError);
        fDB->RollbackTransaction();
        fDB->BeginTransaction();
    }
    EXPECT_EQ(ask(4), u"s4"_s);
    fDB->CommitTransaction();

    const auto everything = [&] {
        auto rows = fDB->PrepareStatement(u"SELECT * FROM t WHERE n=:n"_s);
        rows->SetIntByName(u"n"_s, 2);
        return rows->ExecuteQueryPrepared()->GetColumnCount();
    };
    const int columns = everything();
    EXPECT_EQ(everything(), columns);
    fDB->ExecuteDirect(u"ALTER TABLE t ADD extra INT"_s);
    EXPECT_EQ(everything(), columns + 1) << "a changed table is read with its new columns";

    for (int k = 0; k < 300; ++k) {
        auto s = fDB->PrepareStatement(u"SELECT n + %1 FROM t WHERE n=:n"_s.arg(k));
        for (int again = 0; again < 2; ++again) {
            s->SetIntByName(u"n"_s, 2);
            auto rows = s->ExecuteQueryPrepared();
            ASSERT_TRUE(rows->First());
            EXPECT_EQ(rows->GetInt(1), 2 + k);
        }
    }
    EXPECT_EQ(ask(5), u"s5"_s);
    if (GetParam() == TSQLSystem::PostgreSQL) {
        // The server forgets what the connection no longer keeps.
        auto kept = fDB->PrepareStatement(u"SELECT COUNT(*) FROM pg_prepared_statements"_s)->ExecuteQueryPrepared();
        ASSERT_TRUE(kept->First());
        EXPECT_LE(kept->GetInt(1), 200);
        EXPECT_GE(kept->GetInt(1), 1);
    }
}

TEST_P(SQLLayerTest, AStatementThatFailsNamesItsTextNotItsValues)
{
    auto insert = fDB->PrepareStatement(u"INSERT INTO t (idx, s) VALUES (:idx, :s)"_s);
    insert->SetIntByName(u"idx"_s, 7);
    insert->SetStringByName(u"s"_s, u"first"_s);
    insert->ExecuteUpdatePrepared();
    insert->SetStringByName(u"s"_s, u"s3cr3t-value"_s);
    try {
        insert->ExecuteUpdatePrepared();
        FAIL() << "a duplicate key must fail";
    } catch (const ESQLError& e) {
        EXPECT_TRUE(e.Message().contains(u"INSERT INTO t"_s)) << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains(u"s3cr3t-value"_s)) << e.Message().toStdString();
    }
    EXPECT_FALSE(fDB->IsLost());
}

TEST_P(SQLLayerTest, InsertStatementsOnEverySystem)
{
    auto statement = fDB->PrepareInsertStatement(u"idx"_s, u"INSERT INTO t (n) VALUES (:n)"_s);
    if (GetParam() == TSQLSystem::PostgreSQL)
        EXPECT_TRUE(statement->GetPreparedText().endsWith(u" RETURNING idx"_s));
    statement->SetIntByName(u"n"_s, 1);
    const auto a = statement->ExecuteInsert();
    statement->SetIntByName(u"n"_s, 2);
    EXPECT_EQ(statement->ExecuteInsert(), a + 1);
    EXPECT_THROW(fDB->PrepareStatement(u"SELECT 1"_s)->ExecuteQueryPrepared()->GetInt(1), ESQLError);
}

// Rows handed over one at a time (the reading of long results such as a year's play log) are
// the rows and values of the fetched result: across the batches the layer hands them over in,
// with NULLs, and with a text longer than MariaDB's first read of a value. A receiver that fails
// ends the query with its own error, and a statement that fails raises; the connection takes
// the next statement either way.
TEST_P(SQLLayerTest, RowsHandedOverOneByOneAreTheFetchedRows)
{
    auto query = fDB->PrepareStatement(u"SELECT idx, n, f, s, m, d, b FROM t WHERE n>=:from ORDER BY idx"_s);
    query->SetIntByName(u"from"_s, 0);
    int calls = 0;
    query->ExecuteQueryRows([&](const ISQLResultSet&) { ++calls; });
    EXPECT_EQ(calls, 0) << "an empty result hands nothing over";

    const int rowCount = 2 * TSQLRowBatch::kBatchRows + 37;
    fDB->BeginTransaction();
    auto insert = fDB->PrepareStatement(u"INSERT INTO t (n, f, s, m, d, b) VALUES (:n, :f, :s, :m, :d, :b)"_s);
    for (int i = 0; i < rowCount; ++i) {
        insert->SetIntByName(u"n"_s, i);
        insert->SetFloatByName(u"f"_s, i + 0.5);
        if (i % 7 == 3)
            insert->SetNullByName(u"s"_s, ftString);
        else
            insert->SetStringByName(u"s"_s, u"Zeile %1 ♫"_s.arg(i));
        insert->SetMemoByName(u"m"_s, i % 100 == 1 ? QString(9000 + i, u'ü') : u"short"_s);
        insert->SetTimestampByName(u"d"_s, QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(i * 200));
        insert->SetBinaryStreamByName(u"b"_s, QByteArray(i % 5, '\x01'));
        insert->ExecuteUpdatePrepared();
    }
    fDB->CommitTransaction();

    auto valuesOf = [](const ISQLResultSet& iRow) {
        QVariantList values;
        for (int c = 1; c <= iRow.GetColumnCount(); ++c)
            values << iRow.GetValue(c);
        return values;
    };
    std::vector<QVariantList> fetched, handed;
    Ref<ISQLResultSet> whole = query->ExecuteQueryPrepared();
    while (whole->Next())
        fetched.push_back(valuesOf(*whole));
    QString memoColumn;
    query->ExecuteQueryRows([&](const ISQLResultSet& iRow) {
        memoColumn = iRow.GetColumnName(5);
        handed.push_back(valuesOf(iRow));
    });
    ASSERT_EQ(fetched.size(), std::size_t(rowCount));
    ASSERT_EQ(handed.size(), fetched.size());
    for (std::size_t i = 0; i < fetched.size(); ++i)
        ASSERT_EQ(handed[i], fetched[i]) << "row " << i;
    EXPECT_EQ(memoColumn.toLower(), u"m"_s);
    EXPECT_EQ(handed[1][4].toString().size(), 9001) << "the long text whole";
    EXPECT_TRUE(handed[3][3].isNull());

    // The receiver fails in the second batch: its error reaches the caller, and the same
    // statement, another one and a transaction run afterwards.
    int seen = 0;
    query->SetIntByName(u"from"_s, 10);
    EXPECT_THROW(query->ExecuteQueryRows([&](const ISQLResultSet& iRow) {
        if (++seen == TSQLRowBatch::kBatchRows + 5)
            throw EConvertError(u"stop at %1"_s.arg(iRow.GetInt(2)));
    }),
                 EConvertError);
    EXPECT_EQ(seen, TSQLRowBatch::kBatchRows + 5);
    EXPECT_FALSE(fDB->IsLost());
    EXPECT_EQ(Count(), rowCount);
    seen = 0;
    query->ExecuteQueryRows([&](const ISQLResultSet&) { ++seen; });
    EXPECT_EQ(seen, rowCount - 10);
    fDB->BeginTransaction();
    Insert(-1, u"after"_s);
    fDB->CommitTransaction();
    EXPECT_EQ(Count(), rowCount + 1);

    // A statement the server refuses raises before any row.
    seen = 0;
    EXPECT_THROW(fDB->PrepareStatement(u"SELECT n FROM no_such_table"_s)->ExecuteQueryRows([&](const ISQLResultSet&) { ++seen; }),
                 ESQLError);
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(Count(), rowCount + 1);
}

// The server ends the session (an administrator, a restart, a network fault): the request fails
// with "connection lost", and nothing runs on that connection again.
TEST_P(SQLLayerTest, ALostConnectionRefusesEveryLaterStatement)
{
    if (GetParam() == TSQLSystem::SQLite)
        GTEST_SKIP() << "an SQLite file has no server to lose";
    Ref<ISQLConnection> admin = fDatabase->OpenAdmin();
    auto idQuery = fDB->PrepareStatement(GetParam() == TSQLSystem::PostgreSQL ? u"SELECT pg_backend_pid()"_s
                                                                              : u"SELECT CONNECTION_ID()"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(idQuery->First());
    const qint64 session = idQuery->GetInt64(1);
    fDB->BeginTransaction();
    Insert(1, u"in the lost transaction"_s);
    admin->ExecuteDirect(GetParam() == TSQLSystem::PostgreSQL ? u"SELECT pg_terminate_backend(%1)"_s.arg(session)
                                                              : u"KILL %1"_s.arg(session));
    try {
        Insert(2, u"after the loss"_s);
        FAIL() << "the statement must fail";
    } catch (const ESQLConnectionLost& e) {
        EXPECT_TRUE(e.Message().startsWith(u"connection lost"_s)) << e.Message().toStdString();
    }
    EXPECT_TRUE(fDB->IsLost());
    EXPECT_FALSE(fDB->PingServer());
    fDB->RollbackTransaction();  // harmless on a lost connection
    EXPECT_THROW(fDB->PrepareStatement(u"SELECT 1"_s), ESQLConnectionLost);
    EXPECT_THROW(fDB->BeginTransaction(), ESQLConnectionLost);
    // Nothing of the lost transaction arrived.
    Ref<ISQLConnection> fresh = fDatabase->Open();
    auto rows = fresh->PrepareStatement(u"SELECT COUNT(*) FROM t"_s)->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->First());
    EXPECT_EQ(rows->GetInt(1), 0);
}

TEST_P(SQLLayerTest, AWrongPasswordIsNotRepeatedInTheError)
{
    if (GetParam() == TSQLSystem::SQLite)
        GTEST_SKIP() << "an SQLite file has no login";
    const QString secret = u"wr0ng-pa55word-xyz"_s;
    TSQLConnectionString settings(fDatabase->ConnectionString());
    QStringList parts;
    for (const auto& [name, value] : settings.Pairs())
        parts << name + u'=' + (name.compare(u"Password"_s, Qt::CaseInsensitive) == 0 ? secret : SQLConnectionStringValue(value));
    try {
        CreateSQLConnection(parts.join(u';'));
        FAIL() << "the login must be refused";
    } catch (const ESQLError& e) {
        EXPECT_FALSE(e.Message().contains(secret)) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(u"Password=***"_s)) << e.Message().toStdString();
    }
}

// Stored times are wall-clock times of the system's zone: read back they are the same instants
// the C library's local time gives, on both sides of the changes of daylight-saving time, with a
// time that happens twice read as the first of the two, in one result whose rows cross the
// changes, and after TZ changed within the process.
TEST_P(SQLLayerTest, LocalTimesReadAsTheSystemZoneGivesThemAcrossClockChanges)
{
    TTimeZoneGuard zone("Europe/Berlin");
    struct TCase {
        QDate Date;
        QTime Time;
        int Offset;  // seconds ahead of UTC in Berlin
    };
    const TCase cases[] = {
        {QDate(2024, 1, 15), QTime(12, 0), 3600},
        {QDate(2024, 3, 31), QTime(1, 59, 59), 3600},  // the clocks go forward at 2:00
        {QDate(2024, 3, 31), QTime(3, 0), 7200},
        {QDate(2024, 3, 31), QTime(23, 0), 7200},
        {QDate(2024, 7, 1), QTime(0, 30), 7200},
        {QDate(2024, 10, 27), QTime(1, 30), 7200},  // the clocks go back at 3:00
        {QDate(2024, 10, 27), QTime(2, 30), 7200},  // twice: the first
        {QDate(2024, 10, 27), QTime(3, 0), 3600},
        {QDate(2024, 12, 31), QTime(23, 59, 59), 3600},
    };
    auto insert = fDB->PrepareStatement(u"INSERT INTO t (n, d) VALUES (:n, :d)"_s);
    int n = 0;
    for (const TCase& c : cases) {
        insert->SetIntByName(u"n"_s, n++);
        insert->SetTimestampByName(u"d"_s, QDateTime(c.Date, c.Time));
        insert->ExecuteUpdatePrepared();
    }
    const auto readAll = [&] {
        std::vector<QDateTime> read;
        auto rows = fDB->PrepareStatement(u"SELECT d FROM t ORDER BY n"_s)->ExecuteQueryPrepared();
        while (rows->Next())
            read.push_back(rows->GetTimestamp(1));
        return read;
    };
    std::vector<QDateTime> read = readAll();
    ASSERT_EQ(read.size(), std::size(cases));
    for (std::size_t i = 0; i < read.size(); ++i) {
        const TCase& c = cases[i];
        const QDateTime system(c.Date, c.Time, Qt::LocalTime);
        const std::string label = system.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(read[i].date(), c.Date) << label;
        EXPECT_EQ(read[i].time(), c.Time) << label;
        EXPECT_EQ(read[i].offsetFromUtc(), c.Offset) << label;
        EXPECT_EQ(read[i].toMSecsSinceEpoch(), system.toMSecsSinceEpoch()) << label;
        // Time arithmetic on a read value follows the zone's changes as local time does.
        EXPECT_EQ(read[i].addSecs(3600).time(), system.addSecs(3600).time()) << label;
    }
    // The same rows after the process moved to another zone: the same wall-clock times, the
    // new zone's instants.
    zone.Set("America/New_York");
    read = readAll();
    ASSERT_EQ(read.size(), std::size(cases));
    EXPECT_EQ(read[0].time(), QTime(12, 0));
    EXPECT_EQ(read[0].offsetFromUtc(), -5 * 3600);
    EXPECT_EQ(read[4].offsetFromUtc(), -4 * 3600);
}

INSTANTIATE_TEST_SUITE_P(Systems, SQLLayerTest, kLiveDBSystems, DBTestParamName);

int OpenFileCount()
{
    return int(QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// A file that is no database opens and fails only at the first statement; every refused open
// must give its handle back, or a store that retries leaks a descriptor each time.
TEST(SQLiteOpen, AFileThatIsNoDatabaseIsRefusedWithoutKeepingItOpen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"not-a-database.db"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    const int before = OpenFileCount();
    for (int i = 0; i < 20; ++i)
        EXPECT_THROW(CreateSQLConnection(SQLiteConnectionString(path)), ESQLError);
    EXPECT_EQ(OpenFileCount(), before);
}

}  // namespace
