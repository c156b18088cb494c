// The LWCP argument parser as a table of lines and what each gives: the typed properties written
// as JSON ([name, value] pairs; a value {"number": n}, {"name": s}, {"string": s}, {"list": [...]}
// or null) or the refusal's message. Then the conversion to the document tree, where names and
// strings meet as strings.
#include "remote/lwcp/lwcp_parser.h"

#include "classes/texts/value_text.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace {

QJsonValue Typed(const TLWCPValue& iValue)
{
    switch (iValue.ValueType) {
    case TLWCPValueType::vtNumber: return QJsonObject{{u"number"_s, iValue.valNumber}};
    case TLWCPValueType::vtName: return QJsonObject{{u"name"_s, iValue.valName}};
    case TLWCPValueType::vtString: return QJsonObject{{u"string"_s, iValue.valString}};
    case TLWCPValueType::vtList: {
        QJsonArray list;
        for (const TLWCPValue& element : iValue.valList)
            list.append(Typed(element));
        return QJsonObject{{u"list"_s, list}};
    }
    case TLWCPValueType::vtNull: break;
    }
    return QJsonValue(QJsonValue::Null);
}

// The typed result as compact JSON, or "error: <message>".
QString Outcome(const QString& iText)
{
    try {
        QJsonArray result;
        for (const TLWCPProperty& property : ParseLWCP(iText))
            result.append(QJsonArray{property.Name, Typed(property.Value)});
        return QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact));
    } catch (const Exception& e) {
        return u"error: "_s + e.Message();
    }
}

struct TCase {
    const char* Text;
    const char* Expected;
};

}  // namespace

TEST(LWCPParserTest, LinesAndWhatTheyGive)
{
    // The JSON side is written with single quotes for readability.
    const TCase cases[] = {
        // Empty texts and flags.
        {"", "[]"},
        {"   ", "[]"},
        {"flag", "[['flag',null]]"},
        {"a b", "[['a',null],['b',null]]"},
        // The value kinds.
        {"id=12", "[['id',{'number':12}]]"},
        {"logged=TRUE", "[['logged',{'name':'TRUE'}]]"},
        {"name=\"Studio 1\"", "[['name',{'string':'Studio 1'}]]"},
        {"s=\"\"", "[['s',{'string':''}]]"},
        {"l=[]", "[['l',{'list':[]}]]"},
        {"l=[1]", "[['l',{'list':[{'number':1}]}]]"},
        {"l=[1, x, \"y\"]", "[['l',{'list':[{'number':1},{'name':'x'},{'string':'y'}]}]]"},
        {"l=[[1,2],[]]", "[['l',{'list':[{'list':[{'number':1},{'number':2}]},{'list':[]}]}]]"},
        {"$status=OK, $msg=\"done\"", "[['$status',{'name':'OK'}],['$msg',{'string':'done'}]]"},
        {"_a1$=b2", "[['_a1$',{'name':'b2'}]]"},
        {"big=2147483647", "[['big',{'number':2147483647}]]"},
        // Separators: commas and spaces alike, a comma at the end allowed.
        {"a=1, b=2", "[['a',{'number':1}],['b',{'number':2}]]"},
        {"a=1 b=2", "[['a',{'number':1}],['b',{'number':2}]]"},
        {"a=1,b=2,", "[['a',{'number':1}],['b',{'number':2}]]"},
        {"  a = 1 ,  b  ", "[['a',{'number':1}],['b',null]]"},
        // Quoting and escapes: a backslash before a quote is the quote, any other stays.
        {R"(s="say \"hi\"")", R"([['s',{'string':'say \"hi\"'}]])"},
        {R"(s="a\b\\c")", R"([['s',{'string':'a\\b\\\\c'}]])"},
        {R"(s="a,b=[c]")", "[['s',{'string':'a,b=[c]'}]]"},
        {"s=\"caf\u00e9\"", "[['s',{'string':'caf\u00e9'}]]"},
        // A value ending in a backslash keeps it and its closing quote (mended).
        {R"(comment="C:\")", R"([['comment',{'string':'C:\\'}]])"},
        {R"(comment="C:\", state=IDLE)", R"([['comment',{'string':'C:\\'}],['state',{'name':'IDLE'}]])"},
        {R"(s="a\"b)", R"([['s',{'string':'a\\'}],['b',null]])"},
        // Only a string left open gets the second reading: here the first reading already
        // stops at the backslash outside a string.
        {R"(a="x\" b="y\")", "error: Syntax error (1)"},
        // Negative numbers (mended); a lone minus is still refused.
        {"gain=-12", "[['gain',{'number':-12}]]"},
        {"l=[-1,2,-3]", "[['l',{'list':[{'number':-1},{'number':2},{'number':-3}]}]]"},
        {"low=-2147483648", "[['low',{'number':-2147483648}]]"},
        {"a=-", "error: Syntax error (1)"},
        {"a=- 1", "error: Syntax error (1)"},
        {"a=1-2", "error: Syntax error"},
        // Digits then letters: a number, then a further property.
        {"a=12abc", "[['a',{'number':12}],['abc',null]]"},
        {"l=[12abc]", "error: Syntax error"},
        {"1a=2", "error: Syntax error"},
        // Characters outside the grammar.
        {"a=1\tb=2", "error: Syntax error (1)"},
        {"a=1.5", "error: Syntax error (1)"},
        {"#a", "error: Syntax error (1)"},
        {"n\u00e4me=1", "error: Syntax error (1)"},
        // Strings that do not end, with or without a backslash to blame.
        {"s=\"open", "error: Unterminated string"},
        {R"(s="a\"b "c"d)", "error: Unterminated string"},
        // Malformed property lists.
        {",a", "error: Syntax error"},
        {"a,,b", "error: Syntax error"},
        {"a=", "error: Syntax error"},
        {"a=,b=1", "error: Syntax error"},
        {"=1", "error: Syntax error"},
        {"a=1=2", "error: Syntax error"},
        {"a=[1,2", "error: Syntax error"},
        {"a=[1 2]", "error: Syntax error"},
        {"a=[1,]", "error: Syntax error"},
        {"a=]", "error: Syntax error"},
        {"\"s\"=1", "error: Syntax error"},
        // A number beyond 32 bits.
        {"n=2147483648", "error: '2147483648' is not a valid integer value"},
        {"n=-2147483649", "error: '-2147483649' is not a valid integer value"},
    };
    for (const TCase& c : cases) {
        QString expected = QString::fromUtf8(c.Expected);
        if (!expected.startsWith(u"error: "_s))
            expected.replace(u'\'', u'"');
        EXPECT_EQ(Outcome(QString::fromUtf8(c.Text)).toStdString(), expected.toStdString()) << c.Text;
    }
}

TEST(LWCPParserTest, RefusalsHaveTheirOwnKinds)
{
    EXPECT_THROW(ParseLWCP(u"a\tb"_s), ELWCPParseError);
    EXPECT_THROW(ParseLWCP(u"s=\"x"_s), ELWCPParseError);
    EXPECT_THROW(ParseLWCP(u"a,,b"_s), ELWCPSyntaxError);
    EXPECT_THROW(ParseLWCP(u"n=99999999999"_s), EConvertError);
}

TEST(LWCPParserTest, TokensEndWithOneEOF)
{
    const std::vector<TLWCPToken> tokens = TokenizeLWCP(u" a=[\"x\",-3] "_s);
    std::vector<TLWCPTokenType> types;
    QStringList values;
    for (const TLWCPToken& t : tokens) {
        types.push_back(t.TokenType);
        values << t.Value;
    }
    using T = TLWCPTokenType;
    EXPECT_EQ(types, (std::vector<T>{T::ttName, T::ttEqual, T::ttBracketOpen, T::ttString, T::ttComma, T::ttNumber,
                                     T::ttBracketClose, T::ttEOF}));
    EXPECT_EQ(values, (QStringList{u"a"_s, u""_s, u""_s, u"x"_s, u""_s, u"-3"_s, u""_s, u""_s}));
    // Read plainly, the backslash stays and the quote closes the string.
    const std::vector<TLWCPToken> plain = TokenizeLWCP(u"\"a\\\"b"_s, true);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0].Value, u"a\\"_s);
    EXPECT_EQ(plain[1].TokenType, TLWCPTokenType::ttName);
}

TEST(LWCPParserTest, StorageTreeOfTheProperties)
{
    const Ref<IPersistentObject> tree =
        LWCPPropertiesToStorage(ParseLWCP(u"line=3, state=IDLE, comment=\"On air\", busy, l=[1,TRUE,[\"x\"]], gain=-6"_s));
    EXPECT_EQ(tree->AsJSon(false, false).toStdString(),
              R"({"line":3.0,"state":"IDLE","comment":"On air","busy":null,"l":[1.0,"TRUE",["x"]],"gain":-6.0})");
    EXPECT_EQ(tree->FindValue(u"line"_s)->GetType(), CreatePersistentNumber(0)->GetType());
    EXPECT_EQ(tree->FindValue(u"state"_s)->GetType(), CreatePersistentString(u""_s)->GetType());
    EXPECT_EQ(tree->FindInteger(u"line"_s, 0), 3);
    EXPECT_EQ(tree->FindString(u"state"_s, u""_s), u"IDLE"_s);
    EXPECT_EQ(tree->FindString(u"comment"_s, u""_s), u"On air"_s);
    EXPECT_EQ(tree->FindValue(u"busy"_s)->GetType(), CreatePersistentNull()->GetType());
    EXPECT_EQ(LWCPPropertiesToStorage({})->GetCount(), 0);
}
