#include "classes/json/document_nodes.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/json/json_writer.h"

#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cmath>
#include <functional>
#include <cstdlib>
#include <limits>
#include <random>

using namespace Qt::StringLiterals;

namespace {

const QString REFUSAL = u"Unexpected JSON value class"_s;

// Parses through both entry points (UTF-16 text and UTF-8 bytes), which must agree.
Ref<IPersistentStorage> ParseBoth(const QByteArray& iUtf8)
{
    Ref<IPersistentStorage> fromText = JSONToPersistentStorage(QString::fromUtf8(iUtf8));
    Ref<IPersistentStorage> fromBytes = JSONUtf8ToPersistentStorage(iUtf8);
    EXPECT_EQ(fromText->AsJSon(false, true), fromBytes->AsJSon(false, true)) << iUtf8.toStdString();
    return fromBytes;
}

// The refusal's text after the fixed part: where the fault is, the same from both entry points.
QString RefusalPlace(const EJSONParseError& iError)
{
    const QString message = iError.Message();
    EXPECT_TRUE(message.startsWith(REFUSAL + u" at line "_s)) << message.toStdString();
    return message.mid(REFUSAL.size());
}

// The refusal through both entry points, which must name the same place; the place.
QString ExpectRefused(const QByteArray& iUtf8)
{
    SCOPED_TRACE(iUtf8.left(60).toStdString());
    QString fromBytes;
    QString fromText;
    try {
        JSONUtf8ToPersistentStorage(iUtf8);
        ADD_FAILURE() << "the UTF-8 reader accepted it";
    } catch (const EJSONParseError& e) {
        fromBytes = RefusalPlace(e);
    }
    try {
        JSONToPersistentStorage(QString::fromUtf8(iUtf8));
        ADD_FAILURE() << "the text reader accepted it";
    } catch (const EJSONParseError& e) {
        fromText = RefusalPlace(e);
    }
    EXPECT_EQ(fromBytes, fromText);
    return fromBytes;
}

double ParseNumber(const QByteArray& iText)
{
    return ParseBoth(iText)->AsNumber()->GetValue();
}

QString DataPath(const char* iName)
{
    return QStringLiteral(SENDALON_JSON_DATA_DIR "/") + QLatin1String(iName);
}

} // namespace

TEST(JsonReader, AcceptedTextsAndWhatTheyBecome)
{
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {"null", u"null"_s},
        {"true", u"true"_s},
        {"false", u"false"_s},
        {" \t\r\n[1, 2 ,3]\r\n ", u"[1.0,2.0,3.0]"_s},
        {"[1,2]   ", u"[1.0,2.0]"_s},
        {"{}", u"{}"_s},
        {"[]", u"[]"_s},
        {"[ ]", u"[]"_s},
        {"{ }", u"{}"_s},
        {R"({ "a" : [ { } , [ ] , null ] })", uR"({"a":[{},[],null]})"_s},
        {"\"\"", uR"("")"_s},
        {"-0", u"0.0"_s},
        {"12", u"12.0"_s},
        {"1 ", u"1.0"_s},
        {R"({"a":1,"b":2,"a":3})", uR"({"a":3.0,"b":2.0})"_s},
        {R"({"ab":1,"a\u0062":2})", uR"({"ab":2.0})"_s},
        {R"(["\"\\\/\b\f\n\r\t"])", uR"(["\"\\/\b\f\n\r\t"])"_s},
        {R"(["\u00e9\u00E9\uD83C\udfb5"])", uR"(["\u00E9\u00E9\uD83C\uDFB5"])"_s},
        {"[\"Zo\xC3\xAB \xF0\x9F\x8E\xB5\"]", uR"(["Zo\u00EB \uD83C\uDFB5"])"_s},
        {"[\"\xC3\xAB\\n\xC3\xAB\"]", uR"(["\u00EB\n\u00EB"])"_s},
        {"[\"raw\x01\ttab\"]", uR"(["raw\u0001\ttab"])"_s},
        {R"(["\ud800"])", uR"(["\uD800"])"_s},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ParseBoth(text)->AsJSon(false, true), expected) << text.toStdString();
}

TEST(JsonReader, NumbersConvertLikeTheStandardLibrary)
{
    const std::vector<std::pair<QByteArray, double>> cases = {
        {"0", 0.0},
        {"-0.0", -0.0},
        {"0.1", 0.1},
        {"1e2", 100},
        {"1E+2", 100},
        {"1.5e-3", 0.0015},
        {"-12.75", -12.75},
        {"9007199254740993", 9007199254740992.0},  // 2^53 + 1 loses its low digit
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"0.30000000000000004", 0.30000000000000004},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"4.9e-324", 4.9e-324},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0.000000000000000000000000000000000000000000001e-300", 0.0},
        {"0e999999999", 0.0},
        {"100000000000000000000000", 1e23},
        {"1e23", 1e23},
        {"8.98846567431158e307", 8.98846567431158e307},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        const double value = ParseNumber(text);
        EXPECT_EQ(value, expected);
        EXPECT_EQ(std::signbit(value), std::signbit(expected));
    }
    // 2^53 + 1 comes back as 2^53 and is written with 15 digits.
    EXPECT_EQ(ParseBoth("[9007199254740993]")->AsJSon(false, true), u"[9.00719925474099E15]"_s);
}

// Random decimal texts of every shape, against strtod as the reference conversion.
TEST(JsonReader, RandomNumbersMatchStrtod)
{
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        if (random() % 4 == 0)
            text += '-';
        const int integerDigits = int(random() % 20);
        if (integerDigits == 0) {
            text += '0';
        } else {
            text += char('1' + random() % 9);
            for (int d = 1; d < integerDigits; ++d)
                text += char('0' + random() % 10);
        }
        if (random() % 2) {
            text += '.';
            const int fractionDigits = 1 + int(random() % 20);
            for (int d = 0; d < fractionDigits; ++d)
                text += char('0' + random() % (d < 3 && random() % 2 ? 1 : 10));
        }
        if (random() % 3 == 0) {
            text += random() % 2 ? 'e' : 'E';
            const int sign = int(random() % 3);
            if (sign == 1)
                text += '-';
            else if (sign == 2)
                text += '+';
            text += std::to_string(random() % 40);
        }
        const double expected = std::strtod(text.c_str(), nullptr);
        const double value = JSONUtf8ToPersistentStorage(QByteArrayView(text.data(), qsizetype(text.size())))
                                 ->AsNumber()
                                 ->GetValue();
        ASSERT_EQ(value, expected) << text;
        ASSERT_EQ(JSONToPersistentStorage(QString::fromStdString(text))->AsNumber()->GetValue(), expected) << text;
    }
}

TEST(JsonReader, Refusals)
{
    const char* cases[] = {
        "",          " ",          "\r\n",        "{",           "}",           "[",
        "]",         "[1,]",       "[,1]",        "[1 2]",       "01",          "[01]",
        "-01",       "-",          "1.",          ".5",          "+1",          "1e",
        "1e+",       "0x10",       "1.5.2",       "--1",         "tru",         "True",
        "NULL",      "nul",        "nulll",       "falsey",      "NaN",         "INF",
        "-INF",      "Infinity",   "{\"a\" 1}",   "{\"a\":1,}",  "{a:1}",       "{'a':1}",
        "{\"a\":}",  "{,}",        "{\"a\":1 \"b\":2}", "'a'",   "\"abc",       "\"\\x\"",
        "\"\\u12G4\"", "\"\\u00\"", "\"\\",       "[1]x",        "{} {}",       "1 2",
        "[1]]",      "1e400",      "-1e400",      "123456789e999999999999", "/*c*/1", "[1] // c",
        "[1]\xC2\xA0",
    };
    for (const char* text : cases)
        ExpectRefused(QByteArray(text));
    // Only files and streams may start with a byte-order mark.
    EXPECT_THROW(JSONUtf8ToPersistentStorage("\xEF\xBB\xBF[]"), EJSONParseError);
    EXPECT_THROW(JSONToPersistentStorage(QChar(0xFEFF) + u"[]"_s), EJSONParseError);
    ExpectRefused(QByteArray("[1", 2));
    ExpectRefused(QByteArray("[\"a\0\"", 5));  // ends inside the string
}

// The refusal names the line and column of the fault: lines end at LF, CR LF or a lone CR, and
// a character counts once however many bytes or code units it takes.
TEST(JsonReader, RefusalsSayWhere)
{
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {"", u" at line 1, column 1"_s},
        {"[1,]", u" at line 1, column 4"_s},
        {"{\r\n  \"a\": tru\r\n}", u" at line 2, column 11"_s},
        {"[\n\"Zo\xC3\xAB\", x]", u" at line 2, column 8"_s},
        {"[\"\xF0\x9F\x8E\xB5\" 1]", u" at line 1, column 6"_s},
        {"[1,\r2,\r\r3 x]", u" at line 4, column 3"_s},
        {"[1,\r\n\r\n2}", u" at line 3, column 2"_s},
        {"\"abc", u" at line 1, column 5"_s},
        {"[\"\\x\"]", u" at line 1, column 4"_s},
        {"\"\\u12G4\"", u" at line 1, column 6"_s},
        {"[1, 1e400]", u" at line 1, column 5"_s},
        {"{\"a\":1}}", u" at line 1, column 8"_s},
        {"{\"a\" 1}", u" at line 1, column 6"_s},
        {"[01]", u" at line 1, column 3"_s},
        {"  nul", u" at line 1, column 6"_s},
    };
    for (const auto& [text, place] : cases)
        EXPECT_EQ(ExpectRefused(text), place) << text.toStdString();
}

TEST(JsonReader, NestingIsLimitedTo512Levels)
{
    auto nested = [](int iDepth, const char* iOpen, const char* iClose) {
        QByteArray text;
        for (int i = 0; i < iDepth; ++i)
            text += iOpen;
        text += "1";
        for (int i = 0; i < iDepth; ++i)
            text += iClose;
        return text;
    };
    auto deepest = ParseBoth(nested(512, "[", "]"));
    int depth = 0;
    for (Ref<IPersistentStorage> node = deepest; node->GetType() == ptArray; node = node->AsArray()->GetItem(0))
        ++depth;
    EXPECT_EQ(depth, 512);
    ExpectRefused(nested(513, "[", "]"));
    ParseBoth(nested(512, "{\"a\":", "}"));
    ExpectRefused(nested(513, "{\"a\":", "}"));
    ExpectRefused(nested(256, "[{\"a\":", "}]") + "[]");

    // Far deeper input fails the same clean way, closed or not.
    ExpectRefused(nested(100000, "[", "]"));
    ExpectRefused(QByteArray(100000, '['));
    ExpectRefused(nested(100000, "{\"k\":", "}"));
}

TEST(JsonReader, RepeatedNamesAreSharedButNeverConfused)
{
    // Many distinct names through the reader's name cache, repeated in changing order.
    QByteArray text = "[";
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 2000; ++i) {
            const int k = round == 1 ? 1999 - i : i;
            text += "{\"name" + QByteArray::number(k) + "\":" + QByteArray::number(k) + ",\"n\":" +
                    QByteArray::number(k) + "},";
        }
    text += "{}]";
    for (auto root : {JSONUtf8ToPersistentStorage(text), JSONToPersistentStorage(QString::fromLatin1(text))}) {
        auto array = root->AsArray();
        ASSERT_EQ(array->GetCount(), 6001);
        for (int i = 0; i < 6000; ++i) {
            auto object = array->GetItem(i)->AsObject();
            const QStringList names = object->GetNamesArray();
            ASSERT_EQ(names.size(), 2);
            const double k = object->FindNumber(u"n"_s, -1);
            ASSERT_EQ(names[0], u"name"_s + QString::number(k)) << i;
            ASSERT_EQ(object->FindNumber(names[0], -1), k);
        }
    }
}

TEST(JsonReader, StreamReadsFromThePositionAndSkipsAByteOrderMark)
{
    QByteArray json = "{\"list\":[";
    for (int i = 0; i < 2000; ++i)
        json += "\"item " + QByteArray::number(i) + " \xC3\xA9\",";  // well past one 4096-byte block
    json += "null]}";
    QByteArray data = "garbage" + QByteArray("\xEF\xBB\xBF") + json;
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    buffer.seek(7);
    auto tree = LoadPersistentStorageFromStream(buffer)->AsObject();
    auto list = tree->FindArrayOrEmpty(u"list"_s);
    ASSERT_EQ(list->GetCount(), 2001);
    EXPECT_EQ(list->GetItem(1999)->AsString()->GetValue(), u"item 1999 \u00E9"_s);

    QByteArray plain = "  [true]";
    QBuffer noMark(&plain);
    ASSERT_TRUE(noMark.open(QIODevice::ReadOnly));
    EXPECT_EQ(LoadPersistentStorageFromStream(noMark)->AsJSon(false, false), u"[true]"_s);

    QByteArray broken = "\xEF\xBB\xBF[1,";
    QBuffer brokenBuffer(&broken);
    ASSERT_TRUE(brokenBuffer.open(QIODevice::ReadOnly));
    EXPECT_THROW(LoadPersistentStorageFromStream(brokenBuffer), EJSONParseError);

    QBuffer closed;
    EXPECT_THROW(LoadPersistentStorageFromStream(closed), EPersistentFileError);
}

TEST(JsonReader, FilesWithAndWithoutByteOrderMark)
{
    auto withMark = LoadPersistentStorageFromFile(DataPath("bom_object.json"));
    auto withoutMark = LoadPersistentStorageFromFile(DataPath("playlist.json"));
    EXPECT_EQ(withMark->AsObject()->FindString(u"Title"_s, {}), u"Caf\u00E9 del Mar"_s);
    EXPECT_EQ(withoutMark->AsObject()->GetCount(), 3);

    try {
        LoadPersistentStorageFromFile(DataPath("no_such_file.json"));
        FAIL() << "a missing file was read";
    } catch (const EPersistentFileError& e) {
        EXPECT_TRUE(e.Message().contains(u"no_such_file.json"_s)) << e.what();
    }
    EXPECT_THROW(LoadPersistentStorageFromFile(DataPath("truncated.json")), EJSONParseError);
}

// The fixture is the indented escaped form, made by an independent writer: reading and writing
// it again must give the same bytes.
TEST(JsonReader, FixtureRoundTripsByteForByte)
{
    QFile file(DataPath("playlist.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    auto tree = JSONUtf8ToPersistentStorage(bytes);
    EXPECT_EQ(PersistentStorageToJSONUtf8(*tree, true), bytes);
    EXPECT_EQ(tree->AsJSon(true, true).toUtf8(), bytes);
    auto items = tree->AsObject()->GetValue(u"Items"_s)->AsArray();
    EXPECT_EQ(items->GetItem(0)->AsObject()->GetNamesArray().first(), u"Class"_s);
}

TEST(JsonReader, EveryFormReadsBackEqual)
{
    QFile file(DataPath("playlist.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    auto tree = JSONUtf8ToPersistentStorage(file.readAll());
    tree->AsObject()->SetString(u"Control"_s, u"\u0001\u0002 \u007F \u00FF"_s);
    for (bool indent : {false, true})
        for (bool escape : {false, true}) {
            const QString text = tree->AsJSon(indent, escape);
            auto back = JSONToPersistentStorage(text);
            EXPECT_TRUE(back->Equals(tree)) << indent << escape;
            EXPECT_EQ(back->AsJSon(indent, escape), text);
            EXPECT_TRUE(JSONUtf8ToPersistentStorage(text.toUtf8())->Equals(tree));
        }
}

TEST(JsonReader, SavedFilesReadBackEqualUpTo15Digits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"round.json"_s);

    auto tree = CreatePersistentObject();
    tree->SetNumber(u"a"_s, 123456.789012345)->SetNumber(u"b"_s, -1e-10)->SetNumber(u"c"_s, 4.5e300);
    tree->SetString(u"s"_s, u"line\r\nbreak \u00E9"_s)->SetBoolean(u"t"_s, false);
    tree->CreateArray(u"arr"_s)->AddObject()->CreateArray(u"deep"_s)->AddNumber(1);
    tree->Save(path);
    EXPECT_TRUE(LoadPersistentStorageFromFile(path)->Equals(tree));

    auto sum = CreatePersistentObject();
    sum->SetNumber(u"x"_s, 0.1 + 0.2);
    sum->Save(path);
    auto back = LoadPersistentStorageFromFile(path)->AsObject();
    EXPECT_EQ(back->FindNumber(u"x"_s, 0), 0.3);
    EXPECT_FALSE(back->Equals(sum));  // 17 significant digits do not survive
}

// Whatever the writer writes, the reader loads: the extremes of the double range written with
// 15 digits read back within that rounding, and write again as the same text. The largest
// double's 15 digits lie just above it; they read as the largest double.
TEST(JsonReader, ExtremeValuesWrittenByTheWriterReadBack)
{
    using limits = std::numeric_limits<double>;
    const double values[] = {
        limits::max(),
        std::nextafter(limits::max(), 0.0),
        1.797693134862315e308,  // the lowest double whose 15 digits are the largest double's
        1e308,
        limits::min(),
        std::nextafter(limits::min(), 0.0),  // the largest subnormal
        limits::denorm_min(),
        limits::epsilon(),
        999999999999999.0,
        999999999999999.9,  // rounds to 1E15
        1e15,
        9007199254740993.0,
        0.0001,
        0.000099999999999999995,
        1.0 / 3.0,
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"extremes.json"_s);
    for (const double magnitude : values)
        for (const double value : {magnitude, -magnitude}) {
            SCOPED_TRACE(value);
            auto array = CreatePersistentArray();
            array->AddNumber(value);
            const QString text = array->AsJSon(false, false);
            double back = 0;
            ASSERT_NO_THROW(back = JSONToPersistentStorage(text)->AsArray()->GetItem(0)->AsNumber()->GetValue())
                << text.toStdString();
            EXPECT_TRUE(std::isfinite(back)) << text.toStdString();
            EXPECT_LE(std::fabs(back - value), std::fabs(value) * 5e-15) << text.toStdString();
            EXPECT_EQ(std::signbit(back), std::signbit(value));
            EXPECT_EQ(JSONUtf8ToPersistentStorage(text.toUtf8())->AsArray()->GetItem(0)->AsNumber()->GetValue(), back);
            EXPECT_EQ(CreatePersistentArray()->AddNumber(back)->AsJSon(false, false), text.mid(1, text.size() - 2));

            // The same through a saved file, in the indented escaped form.
            array->Save(path);
            auto loaded = LoadPersistentStorageFromFile(path);
            EXPECT_EQ(loaded->AsArray()->GetItem(0)->AsNumber()->GetValue(), back);
        }

    // The largest double and the text of its 15 digits; past that text's rounding, a refusal.
    EXPECT_EQ(CreatePersistentArray()->AddNumber(limits::max())->AsJSon(false, false), u"1.79769313486232E308"_s);
    const std::vector<std::pair<QByteArray, double>> edges = {
        {"1.79769313486232E308", limits::max()},
        {"-1.79769313486232e+308", -limits::max()},
        {"179769313486232.4999e294", limits::max()},
        {"1.7976931348623157e308", limits::max()},
    };
    for (const auto& [text, expected] : edges)
        EXPECT_EQ(ParseNumber(text), expected) << text.toStdString();
    for (const char* text : {"1.797693134862325E308", "-1.797693134862325e308", "1.79769313486233E308", "1.8e308",
                             "1e309", "17976931348623250000e289"})
        ExpectRefused(QByteArray(text));
}

// Parsed names and short texts live inside their nodes; whatever leaves a node (values, names,
// clones, merges) must stay intact after the parsed tree is gone and its memory reused.
TEST(JsonReader, TextsTakenFromAParsedTreeOutliveIt)
{
    const QByteArray text = R"({"first name":"Zo\u00EB","plain":"value","list":[{"inner":"x"}]})";
    auto parsed = JSONUtf8ToPersistentStorage(text)->AsObject();
    const QString value = parsed->FindString(u"plain"_s, {});
    const QString escaped = parsed->GetValue(u"first name"_s)->AsString()->GetValue();
    const QStringList names = parsed->GetNamesArray();
    auto clone = parsed->Clone()->AsObject();
    auto merged = CreatePersistentObject();
    merged->Merge(parsed);
    auto inner = parsed->FindArrayOrEmpty(u"list"_s)->GetItem(0);
    auto stringClone = parsed->GetValue(u"plain"_s)->Clone();
    parsed.reset();
    inner.reset();
    // Refill the freed memory with other text of the same shapes.
    for (int i = 0; i < 50; ++i)
        JSONUtf8ToPersistentStorage(R"({"XXXXX XXXX":"XXXXX","YYYYY":"YYYYY","ZZZZ":[{"WWWWW":"W"}]})");

    EXPECT_EQ(value, u"value"_s);
    EXPECT_EQ(escaped, u"Zo\u00EB"_s);
    EXPECT_EQ(names, (QStringList{u"first name"_s, u"plain"_s, u"list"_s}));
    EXPECT_EQ(clone->GetNamesArray(), names);
    EXPECT_EQ(merged->GetNamesArray(), names);
    EXPECT_EQ(clone->FindString(u"first name"_s, {}), u"Zo\u00EB"_s);
    EXPECT_EQ(merged->AsJSon(false, true), uR"({"first name":"Zo\u00EB","plain":"value","list":[{"inner":"x"}]})"_s);
    EXPECT_EQ(stringClone->AsString()->GetValue(), u"value"_s);
}

// A parsed document's memory goes as a whole once nothing outside it refers to any of its nodes:
// not earlier (a node kept, put into another tree or cloned keeps it), and not never (its
// containers referring to its own nodes again, after any change, do not keep it).
TEST(JsonReader, ParsedDocumentsGoWithTheLastReferenceToAnyOfTheirNodes)
{
    const QByteArray text = R"({"name":"Zo\u00EB","n":1.5,"items":[{"t":"a"},{"t":"b"},[]],"list":[3,1,2],"empty":{}})";
    struct TCase {
        const char* fName;
        // Works on the parsed root; returns what it keeps past the root and the compact text
        // that what it keeps must read as.
        std::function<Ref<IPersistentStorage>(const Ref<IPersistentObject>&)> fWork;
        QString fKeptText;
    };
    const std::vector<TCase> cases = {
        {"nothing kept", [](const Ref<IPersistentObject>&) { return Ref<IPersistentStorage>(); }, {}},
        {"a child kept", [](const Ref<IPersistentObject>& r) { return r->GetValue(u"items"_s)->AsArray()->GetItem(1); },
         uR"({"t":"b"})"_s},
        {"a string kept", [](const Ref<IPersistentObject>& r) { return r->GetValue(u"name"_s); }, u"\"Zo\\u00EB\""_s},
        {"its own nodes added to it again",
         [](const Ref<IPersistentObject>& r) {
             r->SetValue(u"again"_s, r->GetValue(u"items"_s));
             r->GetValue(u"list"_s)->AsArray()->Add(r->GetValue(u"n"_s));
             r->GetValue(u"items"_s)->AsArray()->AddIfNotEmpty(r->GetValue(u"empty"_s));
             r->Merge(r->GetValue(u"items"_s)->AsArray()->GetItem(0)->AsObject());
             return Ref<IPersistentStorage>();
         },
         {}},
        {"changed in every way",
         [](const Ref<IPersistentObject>& r) {
             r->GetValue(u"name"_s)->AsString()->SetValue(u"changed"_s);
             r->GetValue(u"list"_s)->AsArray()->Sort([](IPersistentStorage* a, IPersistentStorage* b) {
                 return int(a->AsNumber()->GetValue() - b->AsNumber()->GetValue());
             });
             r->GetValue(u"list"_s)->AsArray()->Delete(0);
             for (int i = 0; i < 40; ++i)  // grows the array past its room and the object past its scan
                 r->GetValue(u"list"_s)->AsArray()->AddNumber(i);
             for (int i = 0; i < 40; ++i)
                 r->SetString(u"m%1"_s.arg(i), u"v"_s);
             r->FindOrCreateObject(u"n"_s)->SetBoolean(u"b"_s, true);
             r->DeleteValue(u"items"_s);
             r->Truncate();
             return Ref<IPersistentStorage>(r->GetValue(u"list"_s)->AsArray()->GetItem(0));
         },
         u"2.0"_s},
        {"a clone kept", [](const Ref<IPersistentObject>& r) { return r->GetValue(u"items"_s)->Clone(); },
         uR"([{"t":"a"},{"t":"b"},[]])"_s},
        {"a child put into a built tree",
         [](const Ref<IPersistentObject>& r) {
             auto built = CreatePersistentObject();
             built->SetValue(u"x"_s, r->GetValue(u"items"_s));
             return Ref<IPersistentStorage>(built);
         },
         uR"({"x":[{"t":"a"},{"t":"b"},[]]})"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.fName);
        const std::size_t before = LiveDocumentArenas();
        auto root = JSONUtf8ToPersistentStorage(text)->AsObject();
        EXPECT_EQ(LiveDocumentArenas(), before + 1);
        Ref<IPersistentStorage> kept = c.fWork(root);
        root.reset();
        // Other documents made meanwhile take freed memory, if any was freed too early.
        for (int i = 0; i < 20; ++i)
            JSONUtf8ToPersistentStorage(R"({"XXXX":"XXXXX","X":9.5,"XXXXX":[{"X":"X"},{"X":"X"},[]],"XXXX":[9,9,9]})");
        if (kept) {
            EXPECT_EQ(LiveDocumentArenas(), before + 1) << "the document went while a node of it was held";
            EXPECT_EQ(kept->AsJSon(false, true), c.fKeptText);
            kept.reset();
        }
        EXPECT_EQ(LiveDocumentArenas(), before) << "the document stayed after its last reference went";
    }
}

// Nodes of one document put into another keep the first alive as long as the second holds them;
// a refused text leaves nothing behind.
TEST(JsonReader, DocumentsHoldingEachOthersNodes)
{
    const std::size_t before = LiveDocumentArenas();
    auto first = JSONUtf8ToPersistentStorage(R"({"a":[1,2],"s":"first"})")->AsObject();
    auto second = JSONUtf8ToPersistentStorage(R"({"b":{"c":true}})")->AsObject();
    second->SetValue(u"fromFirst"_s, first->GetValue(u"a"_s));
    first->SetValue(u"fromSecond"_s, second->GetValue(u"b"_s));
    first.reset();
    EXPECT_EQ(LiveDocumentArenas(), before + 2);
    EXPECT_EQ(second->AsJSon(false, true), uR"({"b":{"c":true},"fromFirst":[1.0,2.0]})"_s);
    second.reset();
    EXPECT_EQ(LiveDocumentArenas(), before);

    EXPECT_THROW(JSONUtf8ToPersistentStorage(R"({"a":[1,2,{"s":")" + QByteArray(1000, 'x') + R"("}]x})"), EJSONParseError);
    EXPECT_EQ(LiveDocumentArenas(), before);
}

// Bytes that are not UTF-8 are decoded as the general text conversion decodes them, in names,
// plain values and values with escapes alike.
TEST(JsonReader, MalformedUtf8DecodesLikeTheTextConversion)
{
    const QByteArray samples[] = {
        "\xC3",               // cut short
        "a\xE9z",             // Latin-1, not UTF-8
        "\xC0\xAF",           // overlong
        "\xED\xA0\x80",       // an encoded surrogate
        "\xF4\x90\x80\x80",   // past U+10FFFF
        "\xF8\x88\x80\x80\x80",
        "ok \xE2\x82\xAC \xF0\x9F\x8E\xB5",  // valid, for contrast
    };
    for (const QByteArray& sample : samples) {
        SCOPED_TRACE(sample.toHex().toStdString());
        const QString expected = QString::fromUtf8(sample);
        auto tree = JSONUtf8ToPersistentStorage("{\"" + sample + "\":[\"" + sample + "\",\"" + sample + "\\t\"]}")
                        ->AsObject();
        ASSERT_EQ(tree->GetNamesArray(), QStringList{expected});
        auto values = tree->GetValue(expected)->AsArray();
        EXPECT_EQ(values->GetItem(0)->AsString()->GetValue(), expected);
        EXPECT_EQ(values->GetItem(1)->AsString()->GetValue(), expected + u"\t"_s);
    }
}

TEST(JsonReader, LongAndLargeContent)
{
    const QString longText = QString(5000, u'x') + u"\u00E9"_s + QString(5000, u'y');
    auto array = CreatePersistentArray();
    array->AddString(longText);
    auto object = array->AddObject();
    for (int i = 0; i < 300; ++i)
        object->SetNumber(u"key%1"_s.arg(i), i);
    object->SetNumber(u"key7"_s, -7);
    const QString text = array->AsJSon(false, false);
    // A repeated name among hundreds, as the reader meets it.
    const QString withRepeat = QString(text).replace(u"\"key299\":299.0"_s, u"\"key299\":299.0,\"key150\":-150"_s);
    for (const QString& json : {text, withRepeat}) {
        auto back = JSONUtf8ToPersistentStorage(json.toUtf8())->AsArray();
        EXPECT_EQ(back->GetItem(0)->AsString()->GetValue(), longText);
        auto members = back->GetItem(1)->AsObject();
        ASSERT_EQ(members->GetCount(), 300);
        EXPECT_EQ(members->FindNumber(u"key7"_s, 0), -7);
        EXPECT_EQ(members->FindNumber(u"key150"_s, 0), json == text ? 150 : -150);
        EXPECT_EQ(members->GetNamesArray()[150], u"key150"_s);
        EXPECT_TRUE(JSONToPersistentStorage(json)->Equals(back));
    }
}

// Strings are scanned in blocks; a special character must be found at every position in and
// around a block, in names and values, from bytes and from text.
TEST(JsonReader, SpecialCharactersAtEveryPosition)
{
    const QString specials[] = {u"\""_s, u"\\"_s, u"\u00E9"_s, u"\u20AC"_s, u"\U0001F3B5"_s, u"\t"_s, u"/"_s};
    for (const QString& special : specials)
        for (int length = 0; length <= 40; ++length)
            for (int position = 0; position <= length; ++position) {
                QString value = QString(length, u'a');
                value.insert(position, special);
                auto object = CreatePersistentObject();
                object->SetString(value, value);
                for (bool escape : {false, true}) {
                    const QString json = object->AsJSon(false, escape);
                    auto fromBytes = JSONUtf8ToPersistentStorage(json.toUtf8())->AsObject();
                    auto fromText = JSONToPersistentStorage(json)->AsObject();
                    ASSERT_EQ(fromBytes->FindString(value, {}), value) << json.toStdString();
                    ASSERT_EQ(fromText->FindString(value, {}), value) << json.toStdString();
                }
            }
}
