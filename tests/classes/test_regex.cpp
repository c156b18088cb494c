// Regular expressions: the group rules the time and byte-set readers rely on, options,
// splitting and failures.
#include "classes/texts/regex.h"
#include "classes/xml/strings.h"
#include "../test_support.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Patterns are run against short texts through the matching, group-list and splitting functions,
// and the resulting strings are compared exactly. Value 0 is the whole match and the groups follow
// by number, up to the last one that took part. The argument order differs between functions:
// RegExMatch and RegExMatchWithOptions take the text first, the others the pattern. As both are
// strings, a swapped call still compiles.
const QString kClock = uR"(^((\d+):)?(\d+):(\d\d)(\.(\d\d\d))?$)"_s;

}  // namespace

TEST(Regex, GroupsUpToTheHighestThatTookPart)
{
    struct TCase {
        QString Pattern;
        QString Text;
        TRegExOptions Options;
        bool Matched;
        QStringList Values;
    };
    // Groups are numbered by their opening parenthesis, so in "2:01:05.250" group 1 is "2:" and
    // group 2 is "2". A group that matched nothing still took part: "key=" keeps an empty group 2,
    // while "x(y)?" on "x" has no group 1 at all. With roNotEmpty, "a*" passes over the empty
    // match at the start of "bba" and finds the "a".
    const TCase cases[] = {
        // Groups 1 and 2 did not take part but come before group 4: present and empty; the
        // millisecond groups 5 and 6 are after the last one that took part: absent.
        {kClock, u"1:05"_s, 0, true, {u"1:05"_s, u""_s, u""_s, u"1"_s, u"05"_s}},
        {kClock, u"2:01:05.250"_s, 0, true,
         {u"2:01:05.250"_s, u"2:"_s, u"2"_s, u"01"_s, u"05"_s, u".250"_s, u"250"_s}},
        {kClock, u"1:05.25"_s, 0, false, {}},
        {u"(a)|(b)"_s, u"b"_s, 0, true, {u"b"_s, u""_s, u"b"_s}},
        {u"(a)|(b)"_s, u"a"_s, 0, true, {u"a"_s, u"a"_s}},
        {u"x(y)?"_s, u"x"_s, 0, true, {u"x"_s}},
        {u"(\\d+)"_s, u"abc 123 def 456"_s, 0, true, {u"123"_s, u"123"_s}},   // the first match
        {u"(?<name>\\w+)=(\\w*)"_s, u"key="_s, 0, true, {u"key="_s, u"key"_s, u""_s}},
        {u"\\d"_s, u"\u0663"_s, 0, false, {}},                                  // ASCII digits only
        {u"\u00FC+"_s, u"Gr\u00FC\u00FC\u00DFe"_s, 0, true, {u"\u00FC\u00FC"_s}},
        {u"\U0001F600(.)"_s, u"a\U0001F600b"_s, 0, true, {u"\U0001F600b"_s, u"b"_s}},
        {u"^.$"_s, u"\U0001F600"_s, 0, true, {u"\U0001F600"_s}},               // one character, two units
        {u"a.c"_s, u"a\nc"_s, 0, false, {}},
        {u"a.c"_s, u"a\nc"_s, roSingleLine, true, {u"a\nc"_s}},
        {u"a*"_s, u"bbb"_s, 0, true, {u""_s}},
        {u"a*"_s, u"bbb"_s, roNotEmpty, false, {}},
        {u"a*"_s, u"bba"_s, roNotEmpty, true, {u"a"_s}},
        {u"(?i)stop"_s, u"STOP now"_s, 0, true, {u"STOP"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE((c.Pattern + u" on "_s + c.Text).toStdString());
        TRegExValues values;
        // The leftover entry shows that a call replaces earlier contents, also when nothing
        // matches and the list must end up empty.
        values.Strings = {u"stale"_s};
        const bool matched = c.Options ? RegExMatchWithOptions(c.Text, c.Pattern, values, c.Options)
                                       : RegExMatch(c.Text, c.Pattern, values);
        EXPECT_EQ(matched, c.Matched);
        EXPECT_EQ(values.Strings, c.Values);
        EXPECT_EQ(values.GetCount(), c.Values.size());
        // RegExMatches is given no options, so only rows without them can be expected to agree
        // with it.
        if (c.Options == 0) {
            EXPECT_EQ(RegExMatches(c.Pattern, c.Text), c.Matched);
        }
    }
}

// The match on "1:05" leaves five values, 0 to 4. Index 6 is a group of the pattern that is
// absent, 99 exceeds the pattern and -1 is negative; each reads as an empty string, so GetString
// alone cannot tell absent from empty.
TEST(Regex, ValuesOutsideTheCountAreEmpty)
{
    TRegExValues values;
    ASSERT_TRUE(RegExMatch(u"1:05"_s, kClock, values));
    EXPECT_EQ(values.GetString(3), u"1"_s);
    EXPECT_EQ(values.GetString(6), QString());
    EXPECT_EQ(values.GetString(99), QString());
    EXPECT_EQ(values.GetString(-1), QString());
}

TEST(Regex, GroupsAsAStringList)
{
    Ref<IStrings> groups;
    ASSERT_TRUE(RegExMatchGroups(u"(\\w+)@(\\w+)"_s, u"mail: joe@host"_s, groups));
    ASSERT_TRUE(groups);
    EXPECT_EQ(groups->ToStringArray(), (QStringList{u"joe@host"_s, u"joe"_s, u"host"_s}));

    // Reuses the list that held three entries, so a count of 0 proves the earlier groups do not
    // survive a failed match.
    ASSERT_FALSE(RegExMatchGroups(u"(\\w+)@(\\w+)"_s, u"no address"_s, groups));
    ASSERT_TRUE(groups) << "a list also without a match";
    EXPECT_EQ(groups->GetCount(), 0);
}

TEST(Regex, Split)
{
    struct TCase {
        QString Pattern;
        QString Text;
        QStringList Pieces;
    };
    // Separators at either end produce empty pieces, so "a,b," gives three. An empty text gives no
    // pieces at all, not one empty piece.
    const TCase cases[] = {
        {u","_s, u"a,,b"_s, {u"a"_s, u""_s, u"b"_s}},
        {u","_s, u"a,b,"_s, {u"a"_s, u"b"_s, u""_s}},
        {u","_s, u",a"_s, {u""_s, u"a"_s}},
        {u"\\s*;\\s*"_s, u"x ; y;z"_s, {u"x"_s, u"y"_s, u"z"_s}},
        {u","_s, u"abc"_s, {u"abc"_s}},
        {u","_s, u""_s, {}},
        {u"x*"_s, u"axxb"_s, {u"a"_s, u"b"_s}},   // empty matches do not split
        {u"(,)"_s, u"a,b"_s, {u"a"_s, u"b"_s}},   // groups are not pieces
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE((c.Pattern + u" on "_s + c.Text).toStdString());
        const Ref<IStrings> pieces = RegExSplit(c.Pattern, c.Text);
        ASSERT_TRUE(pieces);
        EXPECT_EQ(pieces->ToStringArray(), c.Pieces);
    }
}

// Malformed patterns throw from each entry point tried here instead of reporting no match, so
// callers can tell a bad pattern from a text that does not fit.
TEST(Regex, Failures)
{
    TRegExValues values;
    try {
        RegExMatch(u"text"_s, u"(unclosed"_s, values);
        FAIL() << "no exception";
    } catch (const ERegularExpressionError& e) {
        EXPECT_TRUE(e.Message().contains(u"(unclosed"_s)) << e.what();
    }
    EXPECT_THROW(RegExMatches(u"[z-a]"_s, u"x"_s), ERegularExpressionError);
    EXPECT_THROW(RegExSplit(u"*"_s, u"x"_s), ERegularExpressionError);
    Ref<IStrings> groups;
    EXPECT_THROW(RegExMatchGroups(u"a{2,1}"_s, u"x"_s, groups), ERegularExpressionError);

    // Runaway backtracking ends in an error instead of hanging the caller.
    EXPECT_THROW(RegExMatches(u"^(\\w+\\s?)*$"_s, QString(60, u'a') + u"!"_s), ERegularExpressionError);

    // A lone surrogate in the text does not stop matching the rest.
    QString broken = u"abc"_s;
    // 0xD800 is the first half of a surrogate pair with no second half, which makes the text
    // invalid UTF-16.
    broken.prepend(QChar(0xD800));
    EXPECT_TRUE(RegExMatches(u"abc"_s, broken));
    // The same text must also give an ordinary negative answer, without an exception.
    EXPECT_FALSE(RegExMatches(u"xyz"_s, broken));
}
