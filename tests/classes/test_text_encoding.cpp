// Percent and URL encodings, the RDS character set, unprintable characters, delimited lists,
// search words and string-list copies.
#include "classes/xml/strings.h"
#include "classes/xml/strings_list.h"
#include "classes/texts/text_encoding.h"
#include "../test_support.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Takes ints so that tables can list values above 127, such as 0xFF, without a narrowing error in
// the braces; each is cast to char on its own.
QByteArray Bytes(std::initializer_list<int> iBytes)
{
    QByteArray bytes;
    for (const int byte : iBytes)
        bytes.append(char(byte));
    return bytes;
}

}  // namespace

TEST(TextEncoding, PercentEncoding)
{
    EXPECT_EQ(PercentEncodeUTF8(u"a b&c"_s), u"a%20b%26c"_s);
    // One character, two UTF-8 bytes, so two escapes.
    EXPECT_EQ(PercentEncodeUTF8(u"\u00FC"_s), u"%C3%BC"_s);
    EXPECT_EQ(PercentEncodeUTF8(QString()), QString());

    struct TCase {
        int Byte;
        QString Expected;
    };
    // Single bytes around the edges of what is escaped: 32 is, 33 is not, 126 is not, 127 and
    // above are. Of the punctuation listed, "!", "=", "?" and "~" pass through. Bytes above 127
    // are escaped as they are, with no UTF-8 step: 128 gives %80.
    const TCase cases[] = {
        {0, u"%00"_s},   {32, u"%20"_s},  {33, u"!"_s},    {'#', u"%23"_s}, {'%', u"%25"_s}, {'&', u"%26"_s},
        {'*', u"%2A"_s}, {'+', u"%2B"_s}, {'/', u"%2F"_s}, {'<', u"%3C"_s}, {'>', u"%3E"_s}, {'[', u"%5B"_s},
        {']', u"%5D"_s}, {'A', u"A"_s},   {'=', u"="_s},   {'?', u"?"_s},   {126, u"~"_s},
        {127, u"%7F"_s}, {128, u"%80"_s}, {129, u"%81"_s}, {255, u"%FF"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Byte);
        EXPECT_EQ(PercentEncodeBytes(Bytes({c.Byte})), c.Expected);
    }

    // The 8-bit form stream servers expect: Windows-1252, "?" for what it lacks.
    EXPECT_EQ(PercentEncodeAnsi(u"\u00FC\u20AC x"_s), u"%FC%80%20x"_s);
    EXPECT_EQ(PercentEncodeAnsi(u"\u0416"_s), u"?"_s);
    // Nine characters give nine bytes. U+0081 keeps its value because Windows-1252 assigns no
    // character to that byte, while U+0080 becomes "?" because byte 0x80 already stands for the
    // euro sign. The surrogate pair at the end counts as one character and gives one "?".
    EXPECT_EQ(TextToWindows1252(u"\u20AC\u201A\u0192\u0178\u0081A\u00FF\u0080\U0001F3B5"_s),
              Bytes({0x80, 0x82, 0x83, 0x9F, 0x81, 'A', 0xFF, '?', '?'}));
}

TEST(TextEncoding, URLEncoding)
{
    // Unlike the percent encoding above, a space becomes "+" here, and "*" stays while "=" and "?"
    // are escaped. The music note lies outside the basic plane, so its two QChars must be joined
    // before they turn into four UTF-8 bytes.
    const std::pair<QString, QByteArray> cases[] = {
        {u"a b"_s, "a+b"},
        {u"\u00FC"_s, "%C3%BC"},
        {u"~x!"_s, "~x!"},
        {u"*'()-._"_s, "*'()-._"},
        {u"a/b?c=d&e"_s, "a%2Fb%3Fc%3Dd%26e"},
        {u"100%"_s, "100%25"},
        {u"\U0001F3B5"_s, "%F0%9F%8E%B5"},
        {u""_s, ""},
    };
    for (const auto& [text, encoded] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(URLEncodeUTF8(text), encoded);
    }
    // The unreserved set is letters, digits and the marks listed here. "+" must not belong to it,
    // or a literal plus would read back as a space.
    for (const QChar c : u"AZaz09!'()*-._~"_s)
        EXPECT_TRUE(IsURLUnreservedChar(c)) << int(c.unicode());
    for (const QChar c : u" +/?#%&=\u00E4"_s)
        EXPECT_FALSE(IsURLUnreservedChar(c)) << int(c.unicode());
}

TEST(TextEncoding, RDSCharacterSet)
{
    // Several ASCII codes mean something else in this set. Byte 0x24 holds the currency sign, so
    // "$" moves to 0xAB; 0x5E, 0x60 and 0x7E hold other characters, so "^", "`" and "~" have no
    // place and turn into "_".
    const std::pair<QString, QByteArray> cases[] = {
        {u"\u00C4\u20AC"_s, Bytes({0xD1, 0xA9})},
        {u"$"_s, Bytes({0xAB})},
        {u"\u00A4"_s, Bytes({0x24})},
        {u"Abc 1!"_s, "Abc 1!"},
        {u"^`~"_s, "___"},                        // ASCII positions the set redefines
        {u"\u2015\u2551\u00AF"_s, Bytes({0x5E, 0x60, 0x7E})},
        {u"\t\n"_s, "\t\n"},
        {u"\u0416"_s, "_"},
        {u"\U0001F3B5"_s, "_"},                   // one character, one byte
        {u"\u00E1\u0132\u0133\u03B1\u03C0\u2193\u0130\u00A7\u00C1\u013F\u0111\u0152\u0166\u00E3\u0167"_s,
         Bytes({0x80, 0x8F, 0x9F, 0xA1, 0xA8, 0xAF, 0xB5, 0xBF, 0xC0, 0xCF, 0xDE, 0xE3, 0xEE, 0xF0, 0xFE})},
        {u"\u00DF\u0131\u00A3"_s, Bytes({0x8D, 0x9E, 0xAA})},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(UnicodeToEBULatin(text), bytes);
    }
}

TEST(TextEncoding, UnprintableCharacters)
{
    // One "_" replaces each character outside printable ASCII, a surrogate pair counting as one.
    // "~" (0x7E) is the last character kept; 0x7F is already replaced.
    const std::pair<QString, QString> cases[] = {
        {u"a\tb"_s, u"a_b"_s},      {u"\u00FC"_s, u"_"_s}, {u"\x7F"_s, u"_"_s},
        {u"\U0001F600!"_s, u"_!"_s}, {u"~ok"_s, u"~ok"_s},  {u""_s, u""_s},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ReplaceNonPrintable(text), expected);
}

TEST(TextEncoding, DelimitedText)
{
    struct TCase {
        QStringList Items;
        QChar Quote;
        QString Expected;
    };
    // A quote inside an item is doubled, and a null quote character turns quoting off. A single
    // empty item comes out as two double quotes even when the quote is an apostrophe, which keeps
    // it distinct from an empty list, whose text is empty.
    const TCase cases[] = {
        {{u"a"_s, u"b"_s}, u'"', u"\"a\",\"b\""_s},
        {{u"a"_s, u"b"_s}, QChar(u'\0'), u"a,b"_s},
        {{u"say \"hi\""_s}, u'"', u"\"say \"\"hi\"\"\""_s},
        {{u"it's"_s, u"x"_s}, u'\'', u"'it''s','x'"_s},
        {{u""_s}, u'\'', u"\"\""_s},
        {{u""_s, u""_s}, u'"', u"\"\",\"\""_s},
        {{}, u'"', u""_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected.toStdString());
        EXPECT_EQ(StringsToDelimitedText(c.Items, u',', c.Quote), c.Expected);
    }
    Ref<TStringsAdapter> list = MakeRef<TStringsAdapter>();
    list->AddStringArray({u"x"_s, u"y z"_s});
    // With quoting off, the item with a space is written bare.
    EXPECT_EQ(StringsToDelimitedText(list.get(), u';', QChar(u'\0')), u"x;y z"_s);
    // The cast picks the overload for the interface; a bare nullptr would not say which list type
    // is meant.
    EXPECT_EQ(StringsToDelimitedText(static_cast<IStrings*>(nullptr), u';', u'"'), QString());
}

TEST(TextEncoding, SearchWords)
{
    // A quoted phrase forms one word, trimmed and without its quotes, and is dropped when nothing
    // remains. Quotes inside a word stay and still hold its spaces together, as in ab"c d"e.
    // Without a closing quote the rest is one word that keeps the opening quote.
    const std::pair<QString, QStringList> cases[] = {
        {u"x \"y z\" w"_s, {u"x"_s, u"y z"_s, u"w"_s}},
        {u"  a   b "_s, {u"a"_s, u"b"_s}},
        {u"\"\" a"_s, {u"a"_s}},
        {u"\" spaced \""_s, {u"spaced"_s}},
        {u"\"unterminated b"_s, {u"\"unterminated b"_s}},
        {u"ab\"c d\"e"_s, {u"ab\"c d\"e"_s}},
        {u"\""_s, {}},
        {u""_s, {}},
    };
    for (const auto& [text, words] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(SplitSearchWords(text), words);
    }
}

TEST(TextEncoding, StringListCopies)
{
    TStringList plain;
    plain.Add(u"one"_s, 1);
    plain.Add(u"two=2"_s, 2);
    Ref<TStringsAdapter> shared = MakeRef<TStringsAdapter>();
    shared->Add(u"old"_s);
    // Replaces the target's content, so "old" must vanish, and carries over the number stored with
    // each string.
    CopyStringsToIStrings(plain, shared.get());
    EXPECT_EQ(shared->ToStringArray(), (QStringList{u"one"_s, u"two=2"_s}));
    EXPECT_EQ(shared->GetData(1), 2u);
    // An item of the form name=value can be looked up by its name after the copy.
    EXPECT_EQ(shared->GetValue(u"two"_s), u"2"_s);

    TStringList back;
    back.Add(u"stale"_s);
    CopyIStringsToStrings(shared.get(), back);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Get(0), u"one"_s);
    EXPECT_EQ(back.GetData(0), 1u);
    EXPECT_EQ(back.Get(1), u"two=2"_s);

    // A null source counts as an empty list: the target is cleared, not left as it was.
    CopyIStringsToStrings(nullptr, back);
    EXPECT_EQ(back.Count(), 0);
}

TEST(TextEncoding, UnstorableCharactersAreLeftOutAndCounted)
{
    // Only the order high, then low makes a valid pair. Either half alone, or the two swapped,
    // counts as unstorable, so low followed by high removes both.
    const QChar high(char16_t(0xD83C)), low(char16_t(0xDFB5));  // U+1F3B5 as a pair
    const struct {
        QString Text, Clean;
        int Removed;
    } cases[] = {
        {u"plain \u00E9\u4E2D"_s, u"plain \u00E9\u4E2D"_s, 0},
        {u"tab\tlf\ncr\r"_s, u"tab\tlf\ncr\r"_s, 0},
        {u"a"_s + QChar(u'\x01') + u"b"_s + QChar(u'\x1F') + QChar(u'\0') + u"c"_s, u"abc"_s, 3},
        {u"del\u007F stays"_s, u"del\u007F stays"_s, 0},
        {u"x"_s + QChar(char16_t(0xFFFE)) + QChar(char16_t(0xFFFF)) + u"y"_s, u"xy"_s, 2},
        {QString(high) + low, QString(high) + low, 0},
        {u"end"_s + high, u"end"_s, 1},
        {QString(low) + u"start"_s, u"start"_s, 1},
        {QString(high) + u"-"_s + low, u"-"_s, 2},
        {QString(low) + high, QString(), 2},
    };
    for (const auto& c : cases) {
        // Starts at -1 so that a call that leaves the count unset fails even where 0 is expected.
        int removed = -1;
        EXPECT_EQ(RemoveUnstorableCharacters(c.Text, &removed), c.Clean) << c.Text.toStdString();
        EXPECT_EQ(removed, c.Removed) << c.Text.toStdString();
        int unstorable = 0;
        // Asks about each index of the original text, so both halves of a valid pair must be
        // accepted by looking at their neighbour. The total has to agree with what the removal
        // reported.
        for (qsizetype i = 0; i < c.Text.size(); ++i)
            unstorable += IsUnstorableCharacter(c.Text, i) ? 1 : 0;
        EXPECT_EQ(unstorable, c.Removed) << c.Text.toStdString();
    }
}
