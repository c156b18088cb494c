// The longest common subsequence: the fixed choice among equally long results, elements taken
// from the first list, and the banded, block-refilled table giving exactly what the whole
// table gives.
#include "classes/lists/lcs.h"

#include "../test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The whole (n+1) x (m+1) table walked back from its end: the oracle the bounded version must
// match element for element.
std::vector<std::size_t> WholeTablePositions(const std::vector<int>& iA, const std::vector<int>& iB)
{
    std::vector<std::size_t> result;
    if (iA.empty() || iB.empty())
        return result;
    std::size_t head = 0;
    std::size_t endA = iA.size();
    std::size_t endB = iB.size();
    while (head < endA && head < endB && iA[head] == iB[head])
        ++head;
    while (endA > head && endB > head && iA[endA - 1] == iB[endB - 1]) {
        --endA;
        --endB;
    }
    for (std::size_t k = 0; k < head; ++k)
        result.push_back(k);
    const std::size_t n = endA - head;
    const std::size_t m = endB - head;
    std::vector<std::size_t> middle;
    if (n > 0 && m > 0) {
        std::vector<std::vector<int>> c(n + 1, std::vector<int>(m + 1, 0));
        for (std::size_t i = 1; i <= n; ++i)
            for (std::size_t j = 1; j <= m; ++j)
                c[i][j] = iA[head + i - 1] == iB[head + j - 1] ? c[i - 1][j - 1] + 1 : std::max(c[i][j - 1], c[i - 1][j]);
        std::size_t i = n;
        std::size_t j = m;
        while (i > 0 && j > 0) {
            if (iA[head + i - 1] == iB[head + j - 1]) {
                middle.insert(middle.begin(), head + i - 1);
                --i;
                --j;
            } else if (c[i][j - 1] < c[i - 1][j]) {
                --i;
            } else {
                --j;
            }
        }
    }
    result.insert(result.end(), middle.begin(), middle.end());
    for (std::size_t k = endA; k < iA.size(); ++k)
        result.push_back(k);
    return result;
}

std::vector<std::size_t> BoundedPositions(const std::vector<int>& iA, const std::vector<int>& iB,
                                          std::size_t iDirectLimit = lcs_detail::DIRECT_LIMIT)
{
    std::vector<std::size_t> result;
    for (const lcs_detail::TMatch& match :
         lcs_detail::Matches(std::span<const int>(iA), std::span<const int>(iB), std::equal_to<int>(), iDirectLimit)) {
        EXPECT_EQ(iA[match.A], iB[match.B]) << "a match pairs equal elements";
        result.push_back(match.A);
    }
    return result;
}

// A list of iLength values from a small alphabet (many ties and repeats).
std::vector<int> RandomList(std::mt19937& ioRandom, std::size_t iLength, int iAlphabet)
{
    std::uniform_int_distribution<int> value(0, iAlphabet - 1);
    std::vector<int> result(iLength);
    for (int& element : result)
        element = value(ioRandom);
    return result;
}

// iSource with iEdits random deletions, insertions and replacements.
std::vector<int> Edited(std::mt19937& ioRandom, std::vector<int> iSource, int iEdits, int iAlphabet)
{
    for (int edit = 0; edit < iEdits; ++edit) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, iSource.size())(ioRandom);
        const int fresh = std::uniform_int_distribution<int>(0, iAlphabet - 1)(ioRandom);
        switch (ioRandom() % 3) {
        case 0:
            if (at < iSource.size())
                iSource.erase(iSource.begin() + std::ptrdiff_t(at));
            break;
        case 1:
            iSource.insert(iSource.begin() + std::ptrdiff_t(at), fresh);
            break;
        default:
            if (at < iSource.size())
                iSource[at] = fresh;
            break;
        }
    }
    return iSource;
}

// iSource with a run of iRun elements cut out near the front and a run of fresh ones put in
// near the back: the optimal paths leave the main diagonal by iRun.
std::vector<int> Shifted(std::mt19937& ioRandom, std::vector<int> iSource, std::size_t iRun, int iAlphabet)
{
    const std::size_t cut = iSource.size() / 5;
    iSource.erase(iSource.begin() + std::ptrdiff_t(cut), iSource.begin() + std::ptrdiff_t(cut + iRun));
    std::uniform_int_distribution<int> value(0, iAlphabet - 1);
    const std::size_t at = iSource.size() * 4 / 5;
    for (std::size_t k = 0; k < iRun; ++k)
        iSource.insert(iSource.begin() + std::ptrdiff_t(at), value(ioRandom));
    return iSource;
}

QStringList Letters(const char* iText)
{
    QStringList result;
    for (const char* c = iText; *c; ++c)
        result.append(QString(QLatin1Char(*c)));
    return result;
}

}  // namespace

TEST(LongestCommonSubsequence, ChoosesAsTheWalkBackFromTheEndDoes)
{
    struct TCase {
        const char* A;
        const char* B;
        const char* Expected;
    };
    const TCase cases[] = {
        {"abc", "abc", "abc"},        // all common head
        {"abc", "cab", "ab"},
        {"ab", "ba", "b"},            // a tie steps back in the second list: the later element of the first
        {"xay", "xby", "xy"},         // head and tail only
        {"", "a", ""},
        {"a", "", ""},
        {"abcbdab", "bdcaba", "bdab"},
        {"aab", "aba", "ab"},
        {"qprst", "pqrts", "prt"},
        {"abcd", "efgh", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TLCS<QString>::LongestCommonSubsequenceArray(Letters(c.A), Letters(c.B)), Letters(c.Expected))
            << c.A << " / " << c.B;
    }
}

TEST(LongestCommonSubsequence, ElementsComeFromTheFirstListUnderTheComparer)
{
    const TLCS<QString>::TComparer caseless = [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    };
    EXPECT_EQ(TLCS<QString>::LongestCommonSubsequenceArray(Letters("A"), Letters("a"), caseless), Letters("A"));
    EXPECT_EQ(TLCS<QString>::LongestCommonSubsequenceArray(Letters("xBc"), Letters("bCy"), caseless), Letters("Bc"));
    // Without a comparer the comparison is exact.
    EXPECT_TRUE(TLCS<QString>::LongestCommonSubsequenceArray(Letters("A"), Letters("a")).isEmpty());

    // The list form replaces what the output list held.
    QStringList out{QStringLiteral("old"), QStringLiteral("entries")};
    TLCS<QString>::LongestCommonSubsequence(Letters("abc"), Letters("cab"), {}, out);
    EXPECT_EQ(out, Letters("ab"));
}

// The banded table, widened step by step, and the block-wise refill must reproduce the whole
// table's walk exactly: the same length is not enough, the same positions are what lists keep.
TEST(LongestCommonSubsequence, BoundedTableChoosesWhatTheWholeTableChooses)
{
    std::mt19937 random(20240611);
    struct TShape {
        std::size_t Length;
        int Edits;
        int Alphabet;
    };
    const TShape shapes[] = {
        {1, 1, 2},     {7, 3, 2},      {40, 10, 3},   {60, 60, 2},   {200, 4, 5},  {300, 30, 4},
        {500, 120, 3}, {800, 8, 1000}, {900, 900, 6}, {1200, 50, 2}, {700, 20, 7},
    };
    for (const TShape& shape : shapes) {
        for (int round = 0; round < 3; ++round) {
            const std::vector<int> a = RandomList(random, shape.Length, shape.Alphabet);
            const std::vector<int> b = Edited(random, a, shape.Edits, shape.Alphabet);
            const std::vector<std::size_t> expected = WholeTablePositions(a, b);
            ASSERT_EQ(BoundedPositions(a, b), expected) << "length " << shape.Length << " edits " << shape.Edits;
            // Blocks of rows refilled from kept rows instead of the whole band in memory.
            ASSERT_EQ(BoundedPositions(a, b, 64), expected) << "length " << shape.Length << " edits " << shape.Edits;
            ASSERT_EQ(BoundedPositions(b, a, 64), WholeTablePositions(b, a));
        }
    }
    // Runs moved far off the diagonal: the band must widen until it holds every optimal path.
    for (const std::size_t run : {40u, 90u, 200u}) {
        const std::vector<int> a = RandomList(random, 1000, 4);
        const std::vector<int> b = Shifted(random, Edited(random, a, 10, 4), run, 4);
        ASSERT_EQ(BoundedPositions(a, b), WholeTablePositions(a, b)) << "run " << run;
        ASSERT_EQ(BoundedPositions(b, a, 64), WholeTablePositions(b, a)) << "run " << run;
    }
    // Lists of very different lengths.
    const std::vector<int> shortList = RandomList(random, 30, 3);
    const std::vector<int> longList = RandomList(random, 900, 3);
    EXPECT_EQ(BoundedPositions(shortList, longList, 64), WholeTablePositions(shortList, longList));
    EXPECT_EQ(BoundedPositions(longList, shortList, 64), WholeTablePositions(longList, shortList));
}

TEST(LongestCommonSubsequence, LargeListsWithFewChangesKeepEverythingElse)
{
    // 20,000 distinct items, 1% of them replaced: the walk keeps exactly the untouched ones.
    std::vector<int> a(20000);
    for (std::size_t k = 0; k < a.size(); ++k)
        a[k] = int(k);
    std::vector<int> b = a;
    std::vector<std::size_t> expected;
    for (std::size_t k = 0; k < b.size(); ++k) {
        if (k % 100 == 37)
            b[k] = -int(k) - 1;
        else
            expected.push_back(k);
    }
    EXPECT_EQ(BoundedPositions(a, b), expected);
    // A block moved from the front to the back: the longer remainder stays.
    std::vector<int> moved(a.begin() + 50, a.end());
    moved.insert(moved.end(), a.begin(), a.begin() + 50);
    const std::vector<std::size_t> kept = BoundedPositions(a, moved);
    ASSERT_EQ(kept.size(), a.size() - 50);
    EXPECT_EQ(kept.front(), 50u);
    EXPECT_EQ(kept.back(), a.size() - 1);
}
