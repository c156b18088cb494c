/*
 * Checks how TMemIniFile and the value encoding keep text intact between memory and disk. Values
 * pass through EncodeIniValue into WriteRaw, out through Bytes, SetBytes and ReadRaw, and back
 * through DecodeIniValue, so the encoding is tested both alone and inside a file. Other cases load
 * fixture files from the test data folder and compare sections, values and bytes with what is
 * expected. Edits and failures are judged by the returned flags and the error text. Files are
 * written only into temporary folders, so the fixtures stay as they are.
 */
#include "app/ini/ini_file.h"

#include "../test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A file that can't be opened is recorded as a failure but does not stop the test, because
// EXPECT_TRUE is used where ASSERT_TRUE would not compile in a function returning a value. The
// caller then compares against an empty array.
QByteArray ReadBytes(const QString& iFileName)
{
    QFile file(iFileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << iFileName.toStdString();
    return file.readAll();
}

const QString kData = QStringLiteral(SENDALON_INI_DATA);

// ReadBack is separate from Value because multi-line text does not come back unchanged: each line
// returns ending in CR LF. So "a\r\nb" is stored as **multiline**a,b and reads back as
// "a\r\nb\r\n".
struct TEncodingCase {
    const char16_t* Value;
    const char16_t* Stored;
    const char16_t* ReadBack;
};

}  // namespace

TEST(IniValueEncoding, StoresAndReadsBackEveryKindOfText)
{
    // Single-line values get quotes only where the bare form would be ambiguous: a space or tab at
    // an end would be trimmed, and a value already in quotes would lose them on reading. A lone
    // quote is stored as it is, since it can't be mistaken for a quoted pair.
    const TEncodingCase cases[] = {
        {u"plain", u"plain", u"plain"},
        {u"", u"", u""},
        {u" lead", u"\" lead\"", u" lead"},
        {u"trail\t", u"\"trail\t\"", u"trail\t"},
        {u"\"q\"", u"\"\"q\"\"", u"\"q\""},
        {u"\"", u"\"", u"\""},
        {u"a\r\nb", u"**multiline**a,b", u"a\r\nb\r\n"},
        {u"a\r\nb\r\n", u"**multiline**a,b", u"a\r\nb\r\n"},
        {u"x y\r\n\r\n\"z\",w", u"**multiline**\"x y\",,\"\"\"z\"\",w\"", u"x y\r\n\r\n\"z\",w\r\n"},
        {u"\r\n", u"**multiline**\"\"", u"\r\n"},
        {u"a\r\n b ", u"**multiline**a,\" b \"", u"a\r\n b \r\n"},
        {u" \r\nx", u"**multiline**\" \",x", u" \r\nx\r\n"},
        // A bare line feed is encoded as well: raw, it would split the line in the file.
        {u"a\nb", u"**multiline**a,b", u"a\r\nb\r\n"},
        {u"a\rb", u"**multiline**a,b", u"a\r\nb\r\n"},
    };
    for (const TEncodingCase& c : cases) {
        const QString value = QString::fromUtf16(c.Value);
        SCOPED_TRACE(value.toStdString());
        const QString stored = EncodeIniValue(value);
        EXPECT_EQ(stored, QString::fromUtf16(c.Stored));
        EXPECT_FALSE(stored.contains(u'\r') || stored.contains(u'\n'));
        EXPECT_EQ(DecodeIniValue(stored), QString::fromUtf16(c.ReadBack));
        // Through a whole file, too: the stored form survives trimming and line splitting.
        TMemIniFile ini;
        // Written as S and K but read as s and k, so each case also relies on names being matched
        // without regard to case.
        ini.WriteRaw(QStringLiteral("S"), QStringLiteral("K"), stored);
        TMemIniFile again;
        again.SetBytes(ini.Bytes());
        QString raw;
        ASSERT_TRUE(again.ReadRaw(QStringLiteral("s"), QStringLiteral("k"), raw));
        EXPECT_EQ(DecodeIniValue(raw), QString::fromUtf16(c.ReadBack));
    }
}

TEST(IniValueEncoding, DecodesHandWrittenCommaText)
{
    // Unquoted items end at a comma only; a trailing comma adds an empty line.
    EXPECT_EQ(DecodeIniValue(QStringLiteral("**multiline**Hello world,x,")), QStringLiteral("Hello world\r\nx\r\n\r\n"));
    EXPECT_EQ(DecodeIniValue(QStringLiteral("**multiline**")), QString());
    EXPECT_EQ(DecodeIniValue(QStringLiteral("\"unterminated")), QStringLiteral("\"unterminated"));
}

TEST(IniFile, FixtureOfEveryKindRoundTripsByteForByte)
{
    const QString source = kData + QStringLiteral("/every_type.ini");
    TMemIniFile ini;
    QString error;
    ASSERT_TRUE(ini.LoadFromFile(source, error)) << error.toStdString();
    EXPECT_EQ(ini.Sections(), (QStringList{u"Types"_s, u"Remote0"_s, u"Remote1"_s, u"Remote2"_s, u"Items"_s}));
    QString raw;
    ASSERT_TRUE(ini.ReadRaw(QStringLiteral("types"), QStringLiteral("LINES"), raw));
    EXPECT_EQ(DecodeIniValue(raw), QStringLiteral("first\r\nsecond line\r\n\r\nwith \"quote\"\r\ncomma\r\n"));
    EXPECT_FALSE(ini.ReadRaw(QStringLiteral("Types"), QStringLiteral("Bare line"), raw));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("copy.ini"));
    // Nothing was edited between load and save, so the comparison below covers line ends, blank
    // lines and lines that are not keys as well as the values.
    ASSERT_TRUE(ini.SaveToFile(target, error)) << error.toStdString();
    EXPECT_EQ(ReadBytes(target), ReadBytes(source));
}

TEST(IniFile, ReadsOldFilesAsTheyWereWritten)
{
    TMemIniFile ini;
    QString error;
    ASSERT_TRUE(ini.LoadFromFile(kData + QStringLiteral("/legacy.ini"), error));
    // Lines before the first section and a repeated section are ignored.
    EXPECT_EQ(ini.Sections(), (QStringList{u"Main"_s, u"Other"_s}));
    QString value;
    ASSERT_TRUE(ini.ReadRaw(QStringLiteral("MAIN"), QStringLiteral("name"), value));
    EXPECT_EQ(value, QStringLiteral("Value with = sign"));
    // No byte-order mark and no valid UTF-8: the Windows code page.
    ASSERT_TRUE(ini.ReadRaw(QStringLiteral("Main"), QStringLiteral("Title"), value));
    EXPECT_EQ(value, QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(ini.Text(), QStringLiteral("[Main]\r\nName=Value with = sign\r\nTitle=Caf\u00e9\r\n\r\n[Other]\r\nX=1\r\n\r\n"));
    EXPECT_TRUE(ini.Bytes().startsWith("\xEF\xBB\xBF"));
}

TEST(IniFile, EditsReportWhetherTheyChangedAnything)
{
    TMemIniFile ini;
    EXPECT_TRUE(ini.WriteRaw(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("1")));
    // Same section and key in other case with the same value: nothing changes, so the result is
    // false. The next write differs only in its value and returns true.
    EXPECT_FALSE(ini.WriteRaw(QStringLiteral("a"), QStringLiteral("K"), QStringLiteral("1")));
    EXPECT_TRUE(ini.WriteRaw(QStringLiteral("a"), QStringLiteral("K"), QStringLiteral("2")));
    EXPECT_FALSE(ini.DeleteKey(QStringLiteral("A"), QStringLiteral("missing")));
    EXPECT_TRUE(ini.DeleteKey(QStringLiteral("A"), QStringLiteral("k")));
    // Deleting the last key leaves the empty section in place; only EraseSection removes it.
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("A")));
    EXPECT_TRUE(ini.EraseSection(QStringLiteral("a")));
    EXPECT_FALSE(ini.EraseSection(QStringLiteral("a")));
    EXPECT_EQ(ini.Text(), QString());
}

TEST(IniFile, MissingFileIsEmptyAndUnwritablePlaceFails)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TMemIniFile ini;
    QString error;
    // A file that does not exist counts as a successful load of nothing, unlike the folder further
    // down, which exists but can't be read.
    EXPECT_TRUE(ini.LoadFromFile(dir.filePath(QStringLiteral("none.ini")), error));
    EXPECT_TRUE(ini.Sections().isEmpty());

    // A file standing where the folder should be: no permission trick, so it fails for root too.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ini.WriteRaw(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("V"));
    EXPECT_FALSE(ini.SaveToFile(dir.filePath(QStringLiteral("blocker/sub/x.ini")), error));
    EXPECT_FALSE(error.isEmpty());

    // A folder where the file should be cannot be read as one.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.ini")));
    EXPECT_FALSE(ini.LoadFromFile(dir.filePath(QStringLiteral("folder.ini")), error));
}
