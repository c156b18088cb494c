// The statement text of each database system: conditional escapes, parameter markers and their
// placeholders, quoting, the SQLite date-time alias; connection strings and their redaction.
#include "sql/core/sql_base.h"
#include "sql/core/sql_preprocess.h"
#include "classes/xml/strings.h"
#include "../test_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// One statement and the text it must become on each system. The four expected texts are read by
// position in the test below, so a new system needs a field here and an entry in both arrays
// there.
struct TTextCase {
    const char* Name;
    const char* Input;
    // Expected text on SQLite, PostgreSQL, SQL Server, MySQL.
    const char* SQLite;
    const char* PG;
    const char* MSSQL;
    const char* MySQL;
};

// Blanks count in these rows. A choice loses the blanks around its arguments, while the text
// outside the braces keeps its own, so an empty choice leaves a trailing blank, as in the SQL
// Server text of the first row. Arguments go in pairs of system and text, and a single one at the
// end is the default: {iif (PG, a, MySQL, b, c)} gives a, b, and c on the other two. Without a
// default, a system that is not named gets nothing.
const TTextCase kTextCases[] = {
    {"row limit with TOP and LIMIT",
     "SELECT {if MSSQL}TOP 5 {fi}* FROM items ORDER BY idx {iif (MSSQL,,LIMIT 5)}",
     "SELECT * FROM items ORDER BY idx LIMIT 5", "SELECT * FROM items ORDER BY idx LIMIT 5",
     "SELECT TOP 5 * FROM items ORDER BY idx ", "SELECT * FROM items ORDER BY idx LIMIT 5"},
    {"case-insensitive match only on PostgreSQL", "WHERE title {IIF (PG, ILIKE, LIKE)} :term",
     "WHERE title LIKE ?1", "WHERE title ILIKE $1", "WHERE title LIKE ?", "WHERE title LIKE ?"},
    {"quotes and casts pass", "SELECT COALESCE(json_object_agg(ia.name, ia.value) FILTER (WHERE ia.name IS NOT NULL), '{}')::TEXT",
     "SELECT COALESCE(json_object_agg(ia.name, ia.value) FILTER (WHERE ia.name IS NOT NULL), '{}')::TEXT",
     "SELECT COALESCE(json_object_agg(ia.name, ia.value) FILTER (WHERE ia.name IS NOT NULL), '{}')::TEXT",
     "SELECT COALESCE(json_object_agg(ia.name, ia.value) FILTER (WHERE ia.name IS NOT NULL), '{}')::TEXT",
     "SELECT COALESCE(json_object_agg(ia.name, ia.value) FILTER (WHERE ia.name IS NOT NULL), '{}')::TEXT"},
    {"one name three times is one parameter", "a=:x OR b=:x OR c=:X AND d=:y", "a=?1 OR b=?1 OR c=?1 AND d=?2",
     "a=$1 OR b=$1 OR c=$1 AND d=$2", "a=? OR b=? OR c=? AND d=?", "a=? OR b=? OR c=? AND d=?"},
    {"reserved word quoted on MySQL", "SELECT {iif (MySQL,`condition`,condition)} FROM template_assignment",
     "SELECT condition FROM template_assignment", "SELECT condition FROM template_assignment",
     "SELECT condition FROM template_assignment", "SELECT `condition` FROM template_assignment"},
    {"generated key per system",
     "id {iif (SQLITE, INTEGER PRIMARY KEY AUTOINCREMENT, PG, SERIAL PRIMARY KEY, MSSQL, INT PRIMARY KEY IDENTITY, MYSQL, INT PRIMARY KEY AUTO_INCREMENT)}",
     "id INTEGER PRIMARY KEY AUTOINCREMENT", "id SERIAL PRIMARY KEY", "id INT PRIMARY KEY IDENTITY",
     "id INT PRIMARY KEY AUTO_INCREMENT"},
    {"SQLite date-time alias", "SELECT {IF SQLite}x AS \"slot::DATETIME\"{FI}{IIF(SQLite,,x)} FROM p",
     "SELECT x AS \"slot\" FROM p", "SELECT x FROM p", "SELECT x FROM p", "SELECT x FROM p"},
    {"markers inside quotes are text", "SELECT ':a', \"b:c\" WHERE n=:n AND t='{IF PG}x{FI}'",
     "SELECT ':a', \"b:c\" WHERE n=?1 AND t='{IF PG}x{FI}'", "SELECT ':a', \"b:c\" WHERE n=$1 AND t='{IF PG}x{FI}'",
     "SELECT ':a', \"b:c\" WHERE n=? AND t='{IF PG}x{FI}'", "SELECT ':a', \"b:c\" WHERE n=? AND t='{IF PG}x{FI}'"},
    {"escaped quote stays inside", "SELECT 'it''s :not' FROM t WHERE a=:a", "SELECT 'it''s :not' FROM t WHERE a=?1",
     "SELECT 'it''s :not' FROM t WHERE a=$1", "SELECT 'it''s :not' FROM t WHERE a=?", "SELECT 'it''s :not' FROM t WHERE a=?"},
    {"default of a choice", "{iif (PG, a, MySQL, b, c)}", "c", "a", "c", "b"},
    {"blank before the parenthesis and keyword case", "{IiF  (sqlite, s)} {if pg}p{Fi}", "s ", " p", " ", " "},
};

TEST(SQLText, PreprocessingPerSystem)
{
    // Same order as the expected texts gathered in the loop below; swapping entries in one array
    // alone would compare a system with another one's text.
    const TSQLSystem systems[] = {TSQLSystem::SQLite, TSQLSystem::PostgreSQL, TSQLSystem::MSSQL, TSQLSystem::MySQL};
    for (const TTextCase& c : kTextCases) {
        const char* expected[] = {c.SQLite, c.PG, c.MSSQL, c.MySQL};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(PreprocessSQL(QString::fromUtf8(c.Input), systems[i]).Text, QString::fromUtf8(expected[i]))
                << c.Name << " on " << SQLSystemDriverID(systems[i]).toStdString();
        }
    }
}

TEST(SQLText, ParametersInOrderOfFirstAppearance)
{
    // The double colon of w::int is a cast, so int does not become a parameter. Four placeholders
    // remain for three names.
    const TSQLPreprocessed p = PreprocessSQL(QStringLiteral("x=:b AND y=:a AND z=:b AND w::int=:c"), TSQLSystem::MySQL);
    EXPECT_EQ(p.ParamNames, QStringList({u"b"_s, u"a"_s, u"c"_s}));
    // One entry for each placeholder, holding an index into ParamNames: b, a, b, c gives 0, 1, 0,
    // 2. With bare question marks the value of b has to be bound twice, and this list tells where.
    EXPECT_EQ(p.Occurrences, QList<int>({0, 1, 0, 2})) << "positional systems bind per placeholder";
    // On SQLite the ::DATETIME suffix is cut from the alias and the bare column name is reported
    // here, so that the reader of the result knows which columns hold date-times.
    const TSQLPreprocessed hint = PreprocessSQL(QStringLiteral("SELECT v AS \"value::DATETIME\""), TSQLSystem::SQLite);
    EXPECT_EQ(hint.DateTimeColumns, QStringList({u"value"_s}));
    EXPECT_TRUE(PreprocessSQL(QStringLiteral("SELECT v AS \"value::DATETIME\""), TSQLSystem::PostgreSQL).DateTimeColumns.isEmpty());
}

TEST(SQLText, DollarBodiesPassOnPostgreSQL)
{
    // Text between a pair of $fn$ tags belongs to the function. It has to come back unchanged and
    // must add no parameter names.
    const QString body = QStringLiteral("CREATE FUNCTION f() RETURNS int LANGUAGE sql AS $fn$ SELECT ':x'::int $fn$");
    EXPECT_EQ(PreprocessSQL(body, TSQLSystem::PostgreSQL).Text, body);
    EXPECT_TRUE(PreprocessSQL(body, TSQLSystem::PostgreSQL).ParamNames.isEmpty());
    // If $1 opened a dollar body, :b would stay as plain text. The named parameters are numbered
    // from 1 whatever positional markers the text already has, so :b becomes $1 as well.
    EXPECT_EQ(PreprocessSQL(QStringLiteral("WHERE a=$1 AND b=:b"), TSQLSystem::PostgreSQL).Text, u"WHERE a=$1 AND b=$1"_s)
        << "a positional $1 is no dollar tag";
}

TEST(SQLText, UnterminatedEscapesAreRefused)
{
    // A block without its {FI}, a choice cut off after a pair, and one cut off after its default.
    // The second names only SQLITE and is still refused on PostgreSQL: the form is checked even
    // where no branch applies.
    for (const char* text : {"x {IF PG}never closed", "x {iif (SQLITE, A", "{iif (PG, a, b"}) {
        EXPECT_THROW(PreprocessSQL(QString::fromUtf8(text), TSQLSystem::PostgreSQL), ESQLError) << text;
    }
    // Inside quotes an opening {IF PG} is text, so it needs no {FI}.
    EXPECT_EQ(PreprocessSQL(QStringLiteral("'{IF PG}' {x}"), TSQLSystem::PostgreSQL).Text, u"'{IF PG}' {x}"_s)
        << "other braces stay";
}

TEST(SQLText, ConnectionStringsKeepSeparatorsAndHidePasswords)
{
    // Braces protect a value: the semicolon inside does not end it, and a doubled closing brace
    // stands for one, so {a;b}}c} reads as a;b}c. PWD is a second spelling that has to be hidden
    // too.
    const QString text = u"DriverID=PG;Server=db;Password={a;b}}c};User=u;PWD=x"_s;
    const TSQLConnectionString settings(text);
    // Keys are found whatever their case: password finds Password, and USER finds User.
    EXPECT_EQ(settings.Value(u"password"_s), u"a;b}c"_s);
    EXPECT_EQ(settings.Value(u"USER"_s), u"u"_s);
    const QString safe = RedactConnectionString(text);
    EXPECT_FALSE(safe.contains(u"a;b"_s));
    EXPECT_FALSE(safe.contains(u"PWD=x"_s));
    EXPECT_TRUE(safe.contains(u"Password=***"_s)) << safe.toStdString();
    // A round trip: the path has a semicolon, a blank and braces, so it survives only if the
    // builder quotes it the way the parser reads it.
    EXPECT_EQ(TSQLConnectionString(SQLiteConnectionString(u"/tmp/a;b {c}.db"_s)).Value(u"Database"_s), u"/tmp/a;b {c}.db"_s);
    EXPECT_THROW(CreateSQLConnection(u"DriverID=Oracle;Password=secret"_s), ESQLError);
    // The check above already reports a call that does not throw. This second call is there to
    // read the message, which must not carry the password from the connection string.
    try {
        CreateSQLConnection(u"DriverID=Oracle;Password=secret"_s);
    } catch (const ESQLError& e) {
        EXPECT_FALSE(e.Message().contains(u"secret"_s));
    }
}

TEST(SQLText, DateTimesReadInTheFormsDatabasesWrite)
{
    // An invalid QDateTime as the expected value means the text is refused. Fractions may have one
    // to nine digits and are cut to milliseconds, so .1 is 100 ms and .123456 is 123 ms, while ten
    // digits are refused. A time alone falls on 1899-12-30. The hour may have one digit but the
    // month may not, and a zone offset is refused rather than dropped.
    struct {
        const char* Text;
        QDateTime Expected;
    } cases[] = {
        {"2024-03-05 06:07:08", QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8))},
        {"2024-03-05T06:07:08.123456", QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8, 123))},
        {"2024-03-05", QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
        {"06:07:08", QDateTime(QDate(1899, 12, 30), QTime(6, 7, 8))},
        {" 2024-03-05 6:07 ", QDateTime(QDate(2024, 3, 5), QTime(6, 7))},
        {"2024-03-05 06:07:08.1", QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8, 100))},
        {"2024-03-05 06:07:08.000000009", QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8))},
        {"2024-03-05 06:07:08.1234567890", QDateTime()},
        {"2024-03-05 06:07:", QDateTime()},
        {"2024-03-05 06:07:08+01", QDateTime()},
        {"2024-3-05", QDateTime()},
        {"24:00:00", QDateTime()},
        {"", QDateTime()},
        {"2024-02-30 00:00:00", QDateTime()},
        {"yesterday", QDateTime()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseSQLDateTime(QString::fromLatin1(c.Text)), c.Expected) << c.Text;
    // Milliseconds are written only when there are some, and then with three digits: 9 ms becomes
    // .009.
    EXPECT_EQ(SQLDateTimeText(QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8))), u"2024-03-05 06:07:08"_s);
    EXPECT_EQ(SQLDateTimeText(QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8, 9))), u"2024-03-05 06:07:08.009"_s);
}

TEST(SQLText, DriverNamesAreTheOnesConnectionsAccept)
{
    Ref<IStrings> names = MakeRef<TStringsAdapter>();
    // An entry from before the call: the exact comparison at the end holds only if the list is
    // emptied before it is filled.
    names->Add(u"left over"_s);
    GetSQLDriverNames(names.get());
    QStringList listed;
    for (int i = 0; i < names->GetCount(); ++i) {
        listed << names->GetItem(i);
        TSQLSystem system;
        EXPECT_TRUE(SQLSystemFromDriverID(names->GetItem(i), system)) << names->GetItem(i).toStdString();
    }
    // The order counts as well as the names.
    EXPECT_EQ(listed, (QStringList {u"SQLite"_s, u"PG"_s, u"MSSQL"_s, u"MySQL"_s}));
}

}  // namespace
