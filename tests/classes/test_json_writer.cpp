/*
 * Pins the exact text the JSON writer produces and checks that it can be read again. Number tests
 * compare the formatter with a fixed table and with the C library, string tests compare the
 * escaped and plain forms, and layout tests compare the compact and indented forms. AsJSon takes
 * two flags, first indent and then escape, and the expected strings follow from that pair. The
 * saving tests then compare file and stream bytes with AsJSon(true, true), so they rely on the
 * layout and escape tests for the meaning of that text. The last test hands the written files to
 * Python and compares what comes back with the tree in memory.
 */
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/json/json_writer.h"

#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// Adds the quotes only and escapes nothing, so callers must pass text already in the form they
// expect.
QString Quoted(const QString& iText)
{
    return u"\""_s + iText + u"\""_s;
}

QByteArray ReadFile(const QString& iPath)
{
    QFile file(iPath);
    // A failed open is recorded but does not stop the test; the function then returns an empty
    // array, which the caller's comparison also reports.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << iPath.toStdString();
    return file.readAll();
}

// A tree with every kind, nesting, names that need escapes and non-ASCII text.
Ref<IPersistentObject> SampleTree()
{
    auto root = CreatePersistentObject();
    root->SetString(u"Class"_s, u"File"_s)->SetString(u"Title"_s, u"Zo\u00EB \"live\" \\ a/b\t\u00DF\u20AC"_s);
    root->SetNumber(u"Duration"_s, 215.25)->SetNumber(u"Tiny"_s, 1.5e-7)->SetNumber(u"Huge"_s, 1e20);
    root->SetBoolean(u"Enabled"_s, true)->SetNull(u"Nothing"_s);
    // The new array already belongs to root when it is returned, so the additions below land in
    // the tree.
    auto cues = root->CreateArray(u"Cue\u00E9s"_s);
    cues->AddNumber(0);
    cues->AddObject()->SetString(u"Name"_s, u"Intro"_s)->SetNumber(u"Position"_s, -3.5);
    cues->Add(CreatePersistentArray());
    cues->Add(CreatePersistentObject());
    root->CreateObject(u"Empty"_s);
    root->SetString(u"Emoji"_s, u"\U0001F3B5"_s);
    return root;
}

} // namespace

TEST(JsonWriter, NumberForms)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Values are rounded to 15 significant digits, so 0.1 + 0.2 gives 0.3 and the 16-digit
    // 9007199254740992 gives 9.00719925474099E15. Fixed notation covers rounded magnitudes from
    // 0.0001 up to but not including 1E15, and whole numbers there gain ".0". Exponents carry no
    // plus sign and no leading zeros, and negative zero loses its sign.
    const std::vector<std::pair<double, const char*>> cases = {
        {0, "0.0"},
        {-0.0, "0.0"},
        {1, "1.0"},
        {3, "3.0"},
        {-42, "-42.0"},
        {0.1, "0.1"},
        {0.5, "0.5"},
        {123.25, "123.25"},
        {-0.75, "-0.75"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {1e15, "1E15"},
        {1e15 - 1, "999999999999999.0"},
        {999999999999999.9, "1E15"},  // rounds over the fixed-notation limit
        {123456789012.5, "123456789012.5"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.00001, "1E-5"},
        {0.000099999999999999999, "0.0001"},
        {1e20, "1E20"},
        {1.5e-7, "1.5E-7"},
        {1.23456789012346e17, "1.23456789012346E17"},
        {-2.5e15, "-2.5E15"},
        {9007199254740992.0, "9.00719925474099E15"},
        {0.1 + 0.2, "0.3"},
        {1.7976931348623157e308, "1.79769313486232E308"},
        {5e-324, "4.94065645841247E-324"},
        {100, "100.0"},
        {1234567.125, "1234567.125"},
        {inf, "null"},
        {-inf, "null"},
        {std::nan(""), "null"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(FormatJSONNumber(value), QLatin1String(expected));
        // The same text inside a tree, in all four forms.
        auto array = CreatePersistentArray();
        array->AddNumber(value);
        EXPECT_EQ(array->AsJSon(false, true), u"["_s + QLatin1String(expected) + u"]"_s);
        EXPECT_EQ(array->AsJSon(false, false), u"["_s + QLatin1String(expected) + u"]"_s);
        EXPECT_EQ(array->AsJSon(true, true), u"[\r\n  "_s + QLatin1String(expected) + u"\r\n]"_s);
    }
}

// The C library's %.15G is the same rounding and the same choice of notation; only its exponent
// is spelled differently (E+20, E-07).
TEST(JsonWriter, NumbersMatchTheCLibrarysFifteenDigitForm)
{
    // Works for finite values only: "INF" has neither an E nor a point and would become "INF.0".
    auto reference = [](double iValue) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.15G", iValue);
        std::string text = buffer;
        const auto e = text.find('E');
        if (e != std::string::npos) {
            std::string exponent = text.substr(e + 1);
            const bool negative = exponent[0] == '-';
            // Drops the sign and the padding zeros, so "+20" becomes "20" and "-07" becomes "7",
            // with the minus put back below. A digit is always left, because %G uses an exponent
            // only below -4 or from 15 up, never zero.
            exponent = exponent.substr(exponent.find_first_not_of("+-0"));
            text = text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
        } else if (text.find('.') == std::string::npos) {
            text += ".0";
        }
        return text;
    };
    // The fixed seed makes a build draw the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(99);
    for (int i = 0; i < 100000; ++i) {
        double value;
        switch (i % 3) {
        case 0: {  // any finite bit pattern, every tenth one subnormal
            // i is a multiple of 3 here, so the masked draw comes at 0, 30, 60 and so on. The mask
            // clears the eleven exponent bits and keeps the sign and fraction, which leaves a
            // subnormal or a zero.
            const std::uint64_t bits = i % 10 ? random() : random() & 0x800FFFFFFFFFFFFFull;
            std::memcpy(&value, &bits, sizeof value);
            // Zero is skipped because the two sides differ on its sign: %G prints -0.0 as "-0",
            // while the writer gives "0.0".
            if (!std::isfinite(value) || value == 0)
                continue;
            break;
        }
        case 1:  // short decimals, as durations and levels are
            // The cast to a signed type must come before the subtraction, or small draws would
            // wrap to huge unsigned values. A draw of 12500000 with power 3 gives 2500000 / 1000 =
            // 2500.
            value = double(std::int64_t(random() % 20000000) - 10000000) / std::pow(10.0, double(random() % 8));
            break;
        default:  // values near the notation limits
            // Scales 1 to 1000000 by powers of two from -70 to 49, about 8.5E-22 to 5.6E20, which
            // spans both switches of notation, at 0.0001 and at 1E15.
            value = std::ldexp(double(random() % 1000000 + 1), int(random() % 120) - 70);
            break;
        }
        if (value == 0)
            continue;
        // Stops at the first mismatch and prints the value in hexadecimal, which identifies the
        // exact double where rounded decimals could not.
        ASSERT_EQ(FormatJSONNumber(value).toStdString(), reference(value)) << std::hexfloat << value;
    }
}

// The digits and exponent follow the JSON form, but whole numbers stay bare, the caller picks the
// decimal separator, and non-finite values are spelled out instead of becoming null.
TEST(JsonWriter, GeneralNumberFormHasNoAppendedZero)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::tuple<double, const char*, const char*>> cases = {
        {1, ".", "1"},          {0, ".", "0"},          {-42, ".", "-42"},      {1.5, ",", "1,5"},
        {0.1, ".", "0.1"},      {1e20, ",", "1E20"},    {1.5e-7, ",", "1,5E-7"}, {123.25, ",", "123,25"},
        {inf, ".", "INF"},      {-inf, ".", "-INF"},    {std::nan(""), ".", "NAN"},
    };
    for (const auto& [value, separator, expected] : cases)
        EXPECT_EQ(FormatGeneralNumber(value, QLatin1String(separator)), QLatin1String(expected)) << expected;
}

// Every non-finite number becomes null, so the text stays JSON that our reader and others take.
TEST(JsonWriter, NonFiniteNumbersReadBackAsNull)
{
    auto object = CreatePersistentObject();
    object->SetNumber(u"inf"_s, std::numeric_limits<double>::infinity());
    object->SetNumber(u"nan"_s, std::nan(""));
    const QString text = object->AsJSon(false, true);
    EXPECT_EQ(text, uR"({"inf":null,"nan":null})"_s);
    auto back = JSONToPersistentStorage(text)->AsObject();
    EXPECT_EQ(back->GetValue(u"inf"_s)->GetType(), ptNull);
}

TEST(JsonWriter, StringEscapesInEachForm)
{
    struct TCase {
        QString fValue;
        QString fEscaped;  // both escaped forms
        QString fPlain;    // both plain forms
    };
    const TCase cases[] = {
        {u"a/b"_s, u"a/b"_s, u"a/b"_s},
        {u"\\/"_s, u"\\\\/"_s, u"\\\\/"_s},
        {u"Zo\u00EB"_s, u"Zo\\u00EB"_s, u"Zo\u00EB"_s},
        {u"\u00AB\u00FF\u0100\u20AC"_s, u"\\u00AB\\u00FF\\u0100\\u20AC"_s, u"\u00AB\u00FF\u0100\u20AC"_s},
        {u"a\tb"_s, u"a\\tb"_s, u"a\\tb"_s},
        {u"\u0008\u000C\n\r"_s, u"\\b\\f\\n\\r"_s, u"\\b\\f\\n\\r"_s},
        {u"\u0001\u001F\u0000"_s.append(QChar(0)), u"\\u0001\\u001F\\u0000\\u0000"_s, u"\u0001\u001F"_s + QChar(0) + QChar(0)},
        {u"say \"hi\""_s, u"say \\\"hi\\\""_s, u"say \\\"hi\\\""_s},
        {u"\u007F"_s, u"\u007F"_s, u"\u007F"_s},
        {u"\U0001F3B5"_s, u"\\uD83C\\uDFB5"_s, u"\U0001F3B5"_s},
        {QString(), QString(), QString()},
    };
    // The last row is a null QString. Qt compares null and empty strings as equal, so the
    // read-back check holds for it too.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.fEscaped.toStdString());
        auto node = CreatePersistentString(c.fValue);
        EXPECT_EQ(node->AsJSon(false, true), Quoted(c.fEscaped));
        EXPECT_EQ(node->AsJSon(true, true), Quoted(c.fEscaped));
        EXPECT_EQ(node->AsJSon(false, false), Quoted(c.fPlain));
        EXPECT_EQ(node->AsJSon(true, false), Quoted(c.fPlain));
        // Names follow the same rule.
        auto object = CreatePersistentObject();
        // The value is a plain null so that only the member name varies; the last row yields an
        // empty name.
        object->SetNull(c.fValue);
        EXPECT_EQ(object->AsJSon(false, true), u"{"_s + Quoted(c.fEscaped) + u":null}"_s);
        EXPECT_EQ(object->AsJSon(false, false), u"{"_s + Quoted(c.fPlain) + u":null}"_s);
        // And each form reads back to the same text.
        for (bool indent : {false, true})
            for (bool escape : {false, true})
                EXPECT_EQ(JSONToPersistentStorage(node->AsJSon(indent, escape))->AsString()->GetValue(), c.fValue);
    }
}

TEST(JsonWriter, ScalarsAtTopLevel)
{
    // A scalar has no brackets and no members, so neither flag may change its text or add a line
    // break around it.
    for (bool indent : {false, true})
        for (bool escape : {false, true}) {
            EXPECT_EQ(CreatePersistentNull()->AsJSon(indent, escape), u"null"_s);
            EXPECT_EQ(CreatePersistentBoolean(true)->AsJSon(indent, escape), u"true"_s);
            EXPECT_EQ(CreatePersistentBoolean(false)->AsJSon(indent, escape), u"false"_s);
            EXPECT_EQ(CreatePersistentNumber(2)->AsJSon(indent, escape), u"2.0"_s);
        }
}

TEST(JsonWriter, CompactLayout)
{
    auto object = CreatePersistentObject();
    object->SetNumber(u"a"_s, 1);
    auto b = object->CreateArray(u"b"_s);
    b->AddBoolean(true);
    b->Add(CreatePersistentNull());
    const QString text = object->AsJSon(false, true);
    EXPECT_EQ(text, uR"({"a":1.0,"b":[true,null]})"_s);
    EXPECT_EQ(text.size(), 25);
    // Empty containers close at once in the compact form, even when nested, so this text must
    // survive reading and writing unchanged.
    EXPECT_EQ(JSONToPersistentStorage(uR"([[],{},[{}],{"x":[]}])"_s)->AsJSon(false, false),
              uR"([[],{},[{}],{"x":[]}])"_s);
}

TEST(JsonWriter, IndentedLayout)
{
    auto object = CreatePersistentObject();
    object->SetNumber(u"a"_s, 1);
    object->CreateArray(u"b"_s);
    // An empty container still breaks its line when indented, and its closing bracket lines up
    // with the line that opened it, here two spaces in.
    EXPECT_EQ(object->AsJSon(true, true), u"{\r\n  \"a\": 1.0,\r\n  \"b\": [\r\n  ]\r\n}"_s);

    EXPECT_EQ(CreatePersistentObject()->AsJSon(true, true), u"{\r\n}"_s);
    EXPECT_EQ(CreatePersistentArray()->AsJSon(true, false), u"[\r\n]"_s);
    auto array = CreatePersistentArray();
    array->AddObject();
    EXPECT_EQ(array->AsJSon(true, true), u"[\r\n  {\r\n  }\r\n]"_s);

    const QString nested = JSONToPersistentStorage(uR"([{"x":[1,{"y":"\u00e9"}],"z":{}},2])"_s)->AsJSon(true, true);
    EXPECT_EQ(nested,
              u"[\r\n"
              u"  {\r\n"
              u"    \"x\": [\r\n"
              u"      1.0,\r\n"
              u"      {\r\n"
              u"        \"y\": \"\\u00E9\"\r\n"
              u"      }\r\n"
              u"    ],\r\n"
              u"    \"z\": {\r\n"
              u"    }\r\n"
              u"  },\r\n"
              u"  2.0\r\n"
              u"]"_s);
    // The plain indented form differs only in its strings.
    const QString plain = JSONToPersistentStorage(nested)->AsJSon(true, false);
    // replace changes the string in place, so it runs on a copy and leaves nested as it was.
    EXPECT_EQ(plain, QString(nested).replace(u"\\u00E9"_s, u"\u00E9"_s));
}

TEST(JsonWriter, EscapedFormsArePureAsciiAndMatchTheUtf8Writer)
{
    auto tree = SampleTree();
    for (bool indent : {false, true}) {
        const QString text = tree->AsJSon(indent, true);
        for (QChar c : text)
            ASSERT_LT(c.unicode(), 0x80);
        // This writer takes no escape flag, so its bytes must equal the escaped form.
        EXPECT_EQ(PersistentStorageToJSONUtf8(*tree, indent), text.toUtf8());
        EXPECT_EQ(PersistentStorageToJSON(*tree, indent, true), text);
    }
}

TEST(JsonWriter, SaveWritesTheIndentedEscapedFormAndReplacesTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"tree.json"_s);
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The old content is far longer than the sample's JSON, so a save that failed to truncate
        // would leave trailing x bytes. The enclosing block closes the file before Save opens the
        // same path.
        old.write(QByteArray(10000, 'x'));
    }
    auto tree = SampleTree();
    tree->Save(path);
    const QByteArray bytes = ReadFile(path);
    EXPECT_EQ(bytes, tree->AsJSon(true, true).toUtf8());
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    // The text ends at the closing brace, with no final line break.
    EXPECT_TRUE(bytes.endsWith('}'));
    // The sample's numbers need fewer than 15 digits, so rounding loses nothing and the loaded
    // tree can be exactly equal.
    EXPECT_TRUE(LoadPersistentStorageFromFile(path)->Equals(tree));
}

TEST(JsonWriter, SaveIntoAMissingFolderFails)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"no/such/folder/tree.json"_s);
    try {
        // Reaching the next line means that nothing was thrown; an exception of another type would
        // leave the handler unmatched and fail the test as well.
        CreatePersistentObject()->Save(path);
        FAIL() << "Save succeeded";
    } catch (const EPersistentFileError& e) {
        EXPECT_TRUE(e.Message().contains(path)) << e.what();
    }
}

TEST(JsonWriter, StreamWriterAppendsAtThePosition)
{
    QByteArray data("prefix:");
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    // ReadWrite opens at position 0, so without this seek the JSON would overwrite the prefix.
    buffer.seek(data.size());
    auto tree = SampleTree();
    SavePersistentStorageToStream(*tree, buffer);
    EXPECT_EQ(data, "prefix:" + tree->AsJSon(true, true).toUtf8());

    // This buffer is never opened, so writing to it fails, and the failure must surface as an
    // exception.
    QBuffer closed;
    EXPECT_THROW(SavePersistentStorageToStream(*tree, closed), EPersistentFileError);
}

// An independent reader must accept what we write: the escaped file form and, in UTF-8, the plain
// compact form.
TEST(JsonWriter, PythonReadsOurFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto tree = SampleTree();
    // Both additions are written as null, which the expected tree below has to mirror.
    tree->SetNumber(u"NotANumber"_s, std::nan(""));
    tree->SetNumber(u"Infinite"_s, -std::numeric_limits<double>::infinity());
    const QString saved = dir.filePath(u"saved.json"_s);
    tree->Save(saved);
    const QString plain = dir.filePath(u"plain.json"_s);
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(tree->AsJSon(false, false).toUtf8());
    }
    for (const QString& path : {saved, plain}) {
        QProcess python;
        python.start(u"python3"_s, {u"-m"_s, u"json.tool"_s, u"--sort-keys"_s, path});
        ASSERT_TRUE(python.waitForStarted()) << "python3 is not installed";
        ASSERT_TRUE(python.waitForFinished(30000));
        // json.tool exits with a non-zero code when it cannot parse its input, and its error text
        // is then shown.
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        // Python's own rendering of the values it read, compared member by member with ours.
        auto readByPython = JSONUtf8ToPersistentStorage(python.readAllStandardOutput())->AsObject();
        // Nulls go into a clone because tree serves as the reference again for the second file.
        auto expected = tree->Clone()->AsObject();
        expected->SetNull(u"NotANumber"_s)->SetNull(u"Infinite"_s);
        EXPECT_TRUE(readByPython->Equals(expected)) << readByPython->AsJSon(false, false).toStdString();
    }
}
