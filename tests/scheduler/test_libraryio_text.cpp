// Delimited text of the library formats: strict splitting as tables, cross-checked against
// Python's csv module where the two rules agree and pinned where they differ; the comma text the
// formats read and write (the catalogue's, where blanks separate too); records of delimited
// text whose quoted values hold line breaks, and a table read from such text.
#include "libraryio_bed.h"

#include "classes/xml/strings_text.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

namespace {

using namespace Qt::StringLiterals;

// One row of the shared table. The rows go both to SplitDelimitedStrict and to Python, always with
// a comma as delimiter, so a row belongs here only if both readers give the same fields.
struct TSplitCase {
    QString Line;
    // An empty list means no fields at all, which is what an empty line gives. That differs from a
    // list holding one empty string.
    QStringList Fields;
};

// Both Python's csv reader (default dialect) and the strict rule give these fields.
const std::vector<TSplitCase> kSharedCases = {
    {u""_s, {}},
    {u"a"_s, {u"a"_s}},
    {u"a,b,c"_s, {u"a"_s, u"b"_s, u"c"_s}},
    {u"a,,c"_s, {u"a"_s, u""_s, u"c"_s}},
    {u"a,b,"_s, {u"a"_s, u"b"_s, u""_s}},
    {u","_s, {u""_s, u""_s}},
    {u" a , b "_s, {u" a "_s, u" b "_s}},
    {u"\"a,b\",c"_s, {u"a,b"_s, u"c"_s}},
    {u"\"say \"\"hi\"\"\",x"_s, {u"say \"hi\""_s, u"x"_s}},
    {u"\"\",x"_s, {u""_s, u"x"_s}},
    {u"ab\"c,d"_s, {u"ab\"c"_s, u"d"_s}},
    {u"\"unterminated, still one"_s, {u"unterminated, still one"_s}},
    {u"Émile,Ünïcödé ☃"_s, {u"Émile"_s, u"Ünïcödé ☃"_s}},
    {u"\"x\",\"\",\"y\""_s, {u"x"_s, u""_s, u"y"_s}},
};

// The table is checked first, so its expectations run even where the Python half is skipped. The
// second half then compares the splitter with what Python really returns, not with the expected
// fields written in the table.
TEST(LibraryIOText, StrictSplittingMatchesPythonsCSVModuleWhereTheRulesAgree)
{
    for (const TSplitCase& c : kSharedCases)
        EXPECT_EQ(SplitDelimitedStrict(c.Line, u','), c.Fields) << c.Line.toStdString();

    const QString python = QStandardPaths::findExecutable(u"python3"_s);
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed: the table above was checked, the cross-check is left out";
    QJsonArray lines;
    for (const TSplitCase& c : kSharedCases)
        lines.append(c.Line);
    QProcess process;
    // Each line gets a reader of its own, so an unterminated quote in one case cannot swallow the
    // next. The default [] stands in if a reader yields no row. json.dumps escapes non-ASCII
    // characters, so the output parses whatever encoding Python uses for stdout.
    process.start(python, {u"-c"_s, u"import csv, json, sys\n"
                                    u"lines = json.load(sys.stdin)\n"
                                    u"print(json.dumps([next(csv.reader([l]), []) for l in lines]))\n"_s});
    ASSERT_TRUE(process.waitForStarted());
    process.write(QJsonDocument(lines).toJson(QJsonDocument::Compact));
    // json.load reads until end of input. With the channel left open the script would keep waiting
    // and the 30-second wait below would run out.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QJsonArray reference = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    // Output that is not valid JSON parses to an empty array and stops the test here, before
    // results are matched to cases by index.
    ASSERT_EQ(reference.size(), qsizetype(kSharedCases.size()));
    for (std::size_t i = 0; i < kSharedCases.size(); ++i) {
        QStringList fields;
        for (const QJsonValue& v : reference[qsizetype(i)].toArray())
            fields << v.toString();
        EXPECT_EQ(SplitDelimitedStrict(kSharedCases[i].Line, u','), fields)
            << "Python reads " << kSharedCases[i].Line.toStdString() << " otherwise";
    }
}

TEST(LibraryIOText, StrictSplittingWhereItDiffersFromPythonAndWithOtherDelimiters)
{
    // Each row names its delimiter, because only that character splits: "x, tab, y z, tab" gives
    // x, "y z" and a last empty field, while "a;b" split at commas stays one field.
    const struct {
        QString Line;
        QChar Delimiter;
        QStringList Fields;
    } cases[] = {
        // After the closing quote the rest up to the delimiter is a field of its own (Python
        // joins it to the quoted part).
        {u"\"a\"b,c"_s, u',', {u"a"_s, u"b"_s, u"c"_s}},
        {u"\"a\" ,c"_s, u',', {u"a"_s, u" "_s, u"c"_s}},
        {u"x\ty z\t"_s, u'\t', {u"x"_s, u"y z"_s, u""_s}},
        {u"a;\"b;c\";d"_s, u';', {u"a"_s, u"b;c"_s, u"d"_s}},
        {u"a;b"_s, u',', {u"a;b"_s}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitDelimitedStrict(c.Line, c.Delimiter), c.Fields) << c.Line.toStdString();
}

TEST(LibraryIOText, LooseSplittingAndCommaText)
{
    // Blanks and tabs separate here as commas do, and blanks around a comma belong to it: "  a , b
    // " gives a and b, where the strict rule keeps the blanks. Two commas in a row, or one at the
    // end, still produce an empty field.
    const struct {
        QString Line;
        QStringList Fields;
    } loose[] = {
        {u""_s, {}},
        {u"   "_s, {}},
        {u"a b,c"_s, {u"a"_s, u"b"_s, u"c"_s}},
        {u"  a , b "_s, {u"a"_s, u"b"_s}},
        {u"\"x y\" , z"_s, {u"x y"_s, u"z"_s}},
        {u"a,,b"_s, {u"a"_s, u""_s, u"b"_s}},
        {u"a,"_s, {u"a"_s, u""_s}},
        {u"\"a,\"\"b\"\"\",c"_s, {u"a,\"b\""_s, u"c"_s}},
        {u"a\tb"_s, {u"a"_s, u"b"_s}},
    };
    for (const auto& c : loose)
        EXPECT_EQ(LinesFromCommaText(c.Line), c.Fields) << c.Line.toStdString();

    // A value with a blank, tab, comma or quote is written in quotes, with inner quotes doubled.
    // Left bare, "two words" would be read back as two fields. An empty value is written as
    // nothing between its commas.
    const struct {
        QStringList Fields;
        QString Text;
    } joined[] = {
        {{u"00000042"_s, u"Plain"_s, u""_s, u"x"_s}, u"00000042,Plain,,x"_s},
        {{u"1"_s, u"Hello, World"_s, u"Say \"hi\""_s}, u"1,\"Hello, World\",\"Say \"\"hi\"\"\""_s},
        {{u"two words"_s, u"tab\there"_s}, u"\"two words\",\"tab\there\""_s},
    };
    for (const auto& c : joined) {
        EXPECT_EQ(CommaTextFromLines(c.Fields), c.Text);
        EXPECT_EQ(LinesFromCommaText(CommaTextFromLines(c.Fields)), c.Fields) << "comma text reads back";
    }
}

TEST(LibraryIOText, RecordsEndAtLineBreaksOutsideQuotedValues)
{
    // Records come back raw, with quotes and delimiters still in place for a later field split. CR
    // LF counts as one break and a lone CR also ends a record. A break at the very end adds no
    // record, but an empty line in between gives an empty one.
    const struct {
        QString Text;
        QStringList Records;
    } cases[] = {
        {u""_s, {}},
        {u"a\n"_s, {u"a"_s}},
        {u"a,b\r\nc,d\re"_s, {u"a,b"_s, u"c,d"_s, u"e"_s}},
        {u"a\n\nb"_s, {u"a"_s, u""_s, u"b"_s}},
        {u"\"line\nbreak\",x\ny"_s, {u"\"line\nbreak\",x"_s, u"y"_s}},
        {u"a,\"x\r\ny\"\r\nb"_s, {u"a,\"x\r\ny\""_s, u"b"_s}},
        {u"a\t\"q\nq\"\n"_s, {u"a\t\"q\nq\""_s}},
        // Doubled quotes stay inside the value; a quote within a field opens nothing.
        {u"\"say \"\"hi\nthere\"\"\"\nz"_s, {u"\"say \"\"hi\nthere\"\"\""_s, u"z"_s}},
        {u"ab\"c\nd\"\ne"_s, {u"ab\"c"_s, u"d\""_s, u"e"_s}},
        // An unterminated quote runs to the end of the text.
        {u"\"open\nrest"_s, {u"\"open\nrest"_s}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitDelimitedRecords(c.Text), c.Records) << c.Text.toStdString();
}

TEST(LibraryIOText, ATableOfCommaTextKeepsLineBreaksInsideItsTexts)
{
    // The first record names the columns. Of the three after it, one is empty, which leaves two
    // rows.
    std::unique_ptr<IDBTableSource> table =
        MakeCommaTextTableSource(u"\"path\",\"Titel\"\n\"/a.mp3\",\"two\nlines\"\n\n\"/b.mp3\",\"say \"\"x\"\"\"\n"_s);
    EXPECT_EQ(table->RecordCount(), 2) << "the empty record is left out";
    // The first Next moves onto the first row, so it has to come before any Field call.
    ASSERT_TRUE(table->Next());
    EXPECT_EQ(table->Field(u"path"_s).toString(), u"/a.mp3"_s);
    EXPECT_EQ(table->Field(u"Titel"_s).toString(), u"two\nlines"_s);
    ASSERT_TRUE(table->Next());
    EXPECT_EQ(table->Field(u"path"_s).toString(), u"/b.mp3"_s);
    EXPECT_EQ(table->Field(u"Titel"_s).toString(), u"say \"x\""_s);
    EXPECT_FALSE(table->Next());
    // A column name the header lacks throws instead of giving an empty value.
    EXPECT_THROW(table->Field(u"Missing"_s), ELibraryIOError);
}

}  // namespace
