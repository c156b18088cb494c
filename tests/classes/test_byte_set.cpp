// Byte sets, byte maps, week-hour grids and the longest common subsequence of references.
#include "classes/texts/byte_set.h"
#include "classes/system/exception.h"
#include "classes/lists/list_subsequence.h"
#include "classes/texts/week_grid.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <random>

using namespace Qt::Literals::StringLiterals;

namespace {

// Takes plain ints so the tables below can list members as literals; their order and repeats make
// no difference to the result.
TSetOfByte Set(std::initializer_list<int> iValues)
{
    TSetOfByte set;
    for (const int value : iValues)
        set.set(size_t(value));
    return set;
}

// Passed as the allowed set wherever a case is about parsing alone, since it filters nothing out.
const TSetOfByte kAll = TSetOfByte().set();

}  // namespace

TEST(ByteSet, Text)
{
    // Each pair is checked in both directions. Two neighbours are enough to form a range, so 254
    // and 255 become "254-255", while 0 and 2 stay separate because 1 is missing.
    const std::pair<TSetOfByte, QString> written[] = {
        {Set({1, 3, 4, 5, 9}), u"1, 3-5, 9"_s}, {Set({7}), u"7"_s},          {Set({}), u""_s},
        {kAll, u"0-255"_s},                      {Set({254, 255}), u"254-255"_s}, {Set({0, 2}), u"0, 2"_s},
        {Set({255}), u"255"_s},                  {Set({0, 1, 255}), u"0-1, 255"_s},
    };
    for (const auto& [set, text] : written) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(ByteSetToText(set), text);
        EXPECT_EQ(ByteSetFromText(text, kAll), set);
    }

    struct TCase {
        QString Text;
        // The result is cut down to these values: "0-10" with 2, 4 and 20 allowed gives 2 and 4,
        // as 20 is allowed but not named.
        TSetOfByte Allowed;
        TSetOfByte Expected;
    };
    // Reading goes on after an invalid part, so "1,256,7" drops the 1 and still ends with 7. Blank
    // parts differ: they are skipped and keep what was read, as in "1,,2". A range must rise, so
    // "3-3" yields nothing.
    const TCase read[] = {
        {u"1, 3-5"_s, kAll, Set({1, 3, 4, 5})},
        {u"1,x,7"_s, kAll, Set({7})},         // an invalid part empties what came before it
        {u"5-3"_s, kAll, Set({})},
        {u"3-3"_s, kAll, Set({})},
        {u"0-255"_s, kAll, kAll},
        {u"256"_s, kAll, Set({})},
        {u"1,256,7"_s, kAll, Set({7})},
        {u"1,0-256"_s, kAll, Set({})},
        {u"99999999999999999999"_s, kAll, Set({})},
        {u" 2 - 4 "_s, kAll, Set({2, 3, 4})},
        {u"1,,2"_s, kAll, Set({1, 2})},
        {u"1, ,2,"_s, kAll, Set({1, 2})},
        {u"-1"_s, kAll, Set({})},
        {u"1-2-3"_s, kAll, Set({})},
        {u"0-10"_s, Set({2, 4, 20}), Set({2, 4})},
        {u""_s, kAll, Set({})},
    };
    for (const TCase& c : read) {
        SCOPED_TRACE(c.Text.toStdString());
        EXPECT_EQ(ByteSetFromText(c.Text, c.Allowed), c.Expected);
    }

    // The fixed seed makes a failure repeatable. Each value is in with a chance of about one
    // third, which mixes single values with runs.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        TSetOfByte set;
        for (int value = 0; value < 256; ++value)
            set.set(size_t(value), random() % 3 == 0);
        EXPECT_EQ(ByteSetFromText(ByteSetToText(set), kAll), set);
    }
}

TEST(ByteSet, Iteration)
{
    // The start value of ByteSetNext is itself a candidate, so a walk must continue from the found
    // value plus one. With nothing at or after the start the answer is 0, which alone can't be
    // told from a member 0.
    const TSetOfByte set = Set({3, 10});
    EXPECT_EQ(ByteSetFirst(set), 3);
    EXPECT_EQ(ByteSetLast(set), 10);
    EXPECT_EQ(ByteSetNext(set, 3), 3);
    EXPECT_EQ(ByteSetNext(set, 4), 10);
    EXPECT_EQ(ByteSetNext(set, 11), 0);
    EXPECT_EQ(ByteSetFirst(Set({255})), 255);
    EXPECT_EQ(ByteSetLast(Set({0})), 0);
    EXPECT_EQ(ByteSetNext(Set({255}), 255), 255);

    EXPECT_EQ(ByteSetCount(Set({})), 0);
    EXPECT_EQ(ByteSetCount(set), 2);
    EXPECT_EQ(ByteSetCount(kAll), 256) << "a full set counts all 256 values";
    EXPECT_EQ(ByteSetCount(ByteSetFromText(u"0-255"_s, kAll)), 256);

    // The unary plus turns each lambda into a plain function pointer; without it the three closure
    // types differ and the braced list has no common element type.
    for (const auto& call : {+[] { ByteSetFirst({}); }, +[] { ByteSetLast({}); }, +[] { ByteSetNext({}, 0); }}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Set is empty"_s);
        }
    }
    EXPECT_EQ(TEncoderStereoMixConfig().Regions, Set({0}));
}

TEST(ByteSet, ByteMaps)
{
    TByteMap map;
    // The filler 9 exposes entries that StrToByteMap leaves unwritten. Empty text gives the
    // identity map, not zeros.
    map.fill(9);
    StrToByteMap(QString(), map);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(map[size_t(i)], i);

    struct TCase {
        QString Text;
        std::vector<std::pair<int, int>> Entries;  // all others 0
    };
    // A lone number goes to entry 0, but in a comma list the parts count from entry 1. Values are
    // limited to 0 to 255, and an unreadable or empty part still uses up its place, so ",4" sets
    // entry 2.
    const TCase cases[] = {
        {u"5"_s, {{0, 5}}},
        {u"300"_s, {{0, 255}}},
        {u"-3"_s, {}},
        {u"1,2,3"_s, {{1, 1}, {2, 2}, {3, 3}}},
        {u"7 , x , 300, -4, 8"_s, {{1, 7}, {3, 255}, {5, 8}}},
        {u",4"_s, {{2, 4}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        map.fill(9);
        StrToByteMap(c.Text, map);
        TByteMap expected{};
        for (const auto& [index, value] : c.Entries)
            expected[size_t(index)] = std::uint8_t(value);
        EXPECT_EQ(map, expected);
    }

    // Only the first 255 parts count; entry 0 stays 0.
    QStringList parts;
    // Part i carries i % 256, so part 255 brings 255 to entry 255, the map's last.
    for (int i = 1; i <= 300; ++i)
        parts.append(QString::number(i % 256));
    StrToByteMap(parts.join(u','), map);
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[1], 1);
    EXPECT_EQ(map[255], 255);
}

TEST(WeekGrid, Text)
{
    TWeekHourGrid grid{};
    // The flag matters only for a grid with no hour set: false gives empty text, true writes all 7
    // * 24 = 168 zeros.
    EXPECT_EQ(WeekHourGridToStr(grid, false), QString());
    EXPECT_EQ(WeekHourGridToStr(grid, true), QString(168, u'0'));

    grid[1][2] = true;
    grid[6][23] = true;
    const QString text = WeekHourGridToStr(grid, false);
    ASSERT_EQ(text.size(), 168);
    EXPECT_EQ(text.count(u'1'), 2);
    // The position is day * 24 + hour: 1 * 24 + 2 = 26, and 6 * 24 + 23 = 167 for the last hour.
    EXPECT_EQ(text[26], u'1');
    EXPECT_EQ(text[167], u'1');

    TWeekHourGrid back;
    StrToWeekHourGrid(text, true, back);
    EXPECT_EQ(back, grid);

    // The second argument fills every hour the text doesn't reach, here all of them.
    StrToWeekHourGrid(QString(), true, back);
    for (const auto& day : back)
        for (const bool hour : day)
            ASSERT_TRUE(hour);

    // A character other than 1 reads as false and doesn't fall back to the default; only hours
    // from position 3 on take it.
    StrToWeekHourGrid(u"0x1"_s, true, back);  // a short text fills only the first hours
    EXPECT_FALSE(back[0][0]);
    EXPECT_FALSE(back[0][1]);
    EXPECT_TRUE(back[0][2]);
    EXPECT_TRUE(back[0][3]);
    EXPECT_TRUE(back[6][23]);

    StrToWeekHourGrid(QString(168, u'0') + u"111"_s, true, back);  // beyond 168 is ignored
    for (const auto& day : back)
        for (const bool hour : day)
            ASSERT_FALSE(hour);
}

TEST(ListSubsequence, ReferencesCompareByIdentity)
{
    struct TObject {
        int Value;
    };
    TObject p{1}, q{2}, r{3}, s{4}, t{5};
    using TList = std::vector<TObject*>;
    struct TCase {
        TList A;
        TList B;
        TList Expected;
    };
    TObject pTwin{1};  // equal content, a different object
    // In the eighth case several runs of length 3 exist. Walking back from the ends, the tie
    // between t and s drops s from B, so t matches, then r, and the next tie drops q, leaving p,
    // r, t.
    const TCase cases[] = {
        {{&p, &q, &r, &s}, {&p, &r, &t, &s}, {&p, &r, &s}},
        {{}, {&p}, {}},
        {{&p}, {}, {}},
        {{&p, &q}, {&p, &q}, {&p, &q}},
        {{&p, &q}, {&r, &s}, {}},
        {{&p}, {&pTwin}, {}},
        {{&p, &q}, {&q, &p}, {&q}},   // a tie steps back in B first
        {{&q, &p, &r, &s, &t}, {&p, &q, &r, &t, &s}, {&p, &r, &t}},
        {{&p, &p, &q}, {&p, &q, &p}, {&p, &q}},
    };
    for (const TCase& c : cases) {
        // Starts with stale entries so that a call which appends, or leaves the result alone when
        // nothing is common, fails.
        TList result{&t, &t};
        ListLongestCommonSubsequence(c.A, c.B, result);
        EXPECT_EQ(result, c.Expected);
    }
}
