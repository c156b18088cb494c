#pragma once
// The longest common subsequence of two sequences.
//
// Lists are synchronised by keeping the longest run of elements both sides share in the same
// order and replacing the rest; every synchronising operation keeps exactly the elements this
// returns, so the choice among equally long subsequences is fixed:
//   - the common head and tail are taken first;
//   - of the rest, the subsequence is the one a walk back through the table of prefix lengths
//     C[i][j] = LCS(A[0..i), B[0..j)) finds, starting at the end: a match steps back in both,
//     otherwise the walk steps back in B whenever that keeps the length (C[i][j-1] >= C[i-1][j])
//     and in A only when it must.
// Every element of the result is taken from the first sequence (this matters when the
// comparer calls distinct values equal).
//
// The walk is reproduced exactly without the (n+1)(m+1) table. Every cell the walk visits lies
// on an optimal path, and every optimal path stays within a band of diagonals whose width is the
// number of insertions and deletions between the two sequences; so the table is filled only
// inside a band, widened until it provably holds every optimal path. Of the band only every
// K-th row is kept (K about the square root of the row count); the walk refills the rows of
// one block at a time from the kept row below it. Memory is therefore about 2·sqrt(n)·w counts
// for a band of width w (w <= m + 1), time about twice the band's area: two lists of 10,000
// items with 1% changes need a band of a few hundred diagonals, and even two unrelated lists of
// 10,000 items need some 8 MB rather than 400 MB.
#include <QtCore/QList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace lcs_detail {

// Filling the table is the whole cost; counts up to 2^32 - 1 elements are plenty.
using TCount = std::uint32_t;

// One matched pair: position in the first and in the second sequence.
struct TMatch {
    std::size_t A;
    std::size_t B;
};

// Row storage of the banded table of the middle part (after head and tail are trimmed).
// Diagonal k = j - i; the band holds kMin <= k <= kMax, and row i the columns
// Lo(i) .. Hi(i). A cell outside the band reads as 0: a lower bound of its true count, which
// is all the fill needs (see Solve).
template <class T, class Eq>
class TBandedTable {
public:
    TBandedTable(std::span<const T> iA, std::span<const T> iB, const Eq& iEq, std::ptrdiff_t iKMin,
                 std::ptrdiff_t iKMax)
        : fA(iA), fB(iB), fEq(iEq), fN(std::ptrdiff_t(iA.size())), fM(std::ptrdiff_t(iB.size())), fKMin(iKMin),
          fKMax(iKMax)
    {
        fStride = std::size_t(std::min(fKMax - fKMin + 1, fM + 1));
    }

    std::ptrdiff_t Lo(std::ptrdiff_t i) const { return std::max<std::ptrdiff_t>(0, i + fKMin); }
    std::ptrdiff_t Hi(std::ptrdiff_t i) const { return std::min(fM, i + fKMax); }
    std::size_t Stride() const { return fStride; }

    // Row i as the count at column j, 0 outside the row's columns.
    TCount At(const TCount* iRow, std::ptrdiff_t i, std::ptrdiff_t j) const
    {
        const std::ptrdiff_t lo = Lo(i);
        if (j < lo || j > Hi(i))
            return 0;
        return iRow[j - lo];
    }

    // Row 0: all zero.
    void FirstRow(TCount* oRow) const { std::fill(oRow, oRow + fStride, TCount(0)); }

    // Fills row i from row i - 1.
    void NextRow(const TCount* iPrevious, std::ptrdiff_t i, TCount* oRow) const
    {
        const std::ptrdiff_t lo = Lo(i);
        const std::ptrdiff_t hi = Hi(i);
        const std::ptrdiff_t prevLo = Lo(i - 1);
        const std::ptrdiff_t prevHi = Hi(i - 1);
        const T& a = fA[std::size_t(i - 1)];
        TCount left = 0;  // column lo - 1 of this row: out of the band, or column -1
        for (std::ptrdiff_t j = lo; j <= hi; ++j) {
            TCount value;
            if (j == 0) {
                value = 0;
            } else if (fEq(a, fB[std::size_t(j - 1)])) {
                const std::ptrdiff_t d = j - 1;
                value = (d >= prevLo && d <= prevHi ? iPrevious[d - prevLo] : 0) + 1;
            } else {
                const TCount up = j >= prevLo && j <= prevHi ? iPrevious[j - prevLo] : 0;
                value = std::max(up, left);
            }
            oRow[j - lo] = value;
            left = value;
        }
    }

    std::ptrdiff_t N() const { return fN; }
    std::ptrdiff_t M() const { return fM; }
    bool Equal(std::ptrdiff_t i, std::ptrdiff_t j) const { return fEq(fA[std::size_t(i)], fB[std::size_t(j)]); }

private:
    std::span<const T> fA;
    std::span<const T> fB;
    const Eq& fEq;
    std::ptrdiff_t fN;
    std::ptrdiff_t fM;
    std::ptrdiff_t fKMin;
    std::ptrdiff_t fKMax;
    std::size_t fStride;
};

// Up to this many counts the band is kept whole and walked without refilling.
inline constexpr std::size_t DIRECT_LIMIT = std::size_t(1) << 20;

// The walk of the middle part A x B (both non-empty), exactly as over the full table,
// appending the matches from the end backwards. False when the band [iKMin, iKMax] proved too
// narrow; nothing is appended then.
template <class T, class Eq>
bool SolveInBand(std::span<const T> iA, std::span<const T> iB, const Eq& iEq, std::ptrdiff_t iKMin,
                 std::ptrdiff_t iKMax, bool iFull, std::size_t iDirectLimit, std::vector<TMatch>& oReversed)
{
    const TBandedTable<T, Eq> table(iA, iB, iEq, iKMin, iKMax);
    const std::ptrdiff_t n = table.N();
    const std::ptrdiff_t m = table.M();
    const std::size_t stride = table.Stride();

    // Kept rows: every row when the band is small, else rows 0, K, 2K, ... with K about
    // sqrt(n); the walk refills the rows between two kept ones.
    const bool direct = (std::size_t(n) + 1) * stride <= iDirectLimit;
    std::size_t blockRows = 1;
    if (!direct)
        while (blockRows * blockRows < std::size_t(n))
            ++blockRows;
    const std::size_t keptCount = std::size_t(n) / blockRows + 1;
    std::vector<TCount> kept(keptCount * stride);
    std::vector<TCount> scratchA(direct ? 0 : stride);
    std::vector<TCount> scratchB(direct ? 0 : stride);

    table.FirstRow(kept.data());
    const TCount* previous = kept.data();
    for (std::ptrdiff_t i = 1; i <= n; ++i) {
        TCount* row;
        if (std::size_t(i) % blockRows == 0)
            row = kept.data() + std::size_t(i) / blockRows * stride;
        else
            row = previous == scratchA.data() ? scratchB.data() : scratchA.data();
        table.NextRow(previous, i, row);
        previous = row;
    }
    if (!iFull) {
        // Every cell of an optimal path has |k| + |delta - k| <= n + m - 2L, and the band holds
        // every diagonal with |k| + |delta - k| <= |delta| + 2e. When the length found needs no
        // wider band, the band held every optimal path, and every count the walk compares is
        // exact: a cell it looks at either lies on an optimal path or is smaller than the cell
        // beside it, in the band or not.
        const TCount length = table.At(previous, n, m);
        const std::ptrdiff_t delta = m - n;
        const std::ptrdiff_t e = std::min<std::ptrdiff_t>(std::min<std::ptrdiff_t>(0, delta) - iKMin,
                                                          iKMax - std::max<std::ptrdiff_t>(0, delta));
        const std::ptrdiff_t spread = delta < 0 ? -delta : delta;
        if (n + m - 2 * std::ptrdiff_t(length) > spread + 2 * e)
            return false;
    }

    std::vector<TCount> block(direct ? 0 : (blockRows + 1) * stride);
    std::ptrdiff_t base = n;  // rows above base are in the block (or kept)
    std::ptrdiff_t i = n;
    std::ptrdiff_t j = m;
    const auto row = [&](std::ptrdiff_t r) -> const TCount* {
        if (direct)
            return kept.data() + std::size_t(r) * stride;
        return block.data() + std::size_t(r - base) * stride;
    };
    while (i > 0 && j > 0) {
        if (!direct && i <= base) {
            // Refill the block that holds row i: rows base .. base + K from kept row base.
            const std::size_t b = (std::size_t(i) - 1) / blockRows;
            base = std::ptrdiff_t(b * blockRows);
            std::copy_n(kept.data() + b * stride, stride, block.data());
            for (std::ptrdiff_t r = base + 1; r <= i; ++r)
                table.NextRow(block.data() + std::size_t(r - 1 - base) * stride, r,
                              block.data() + std::size_t(r - base) * stride);
        }
        if (table.Equal(i - 1, j - 1)) {
            oReversed.push_back({std::size_t(i - 1), std::size_t(j - 1)});
            --i;
            --j;
        } else if (table.At(row(i), i, j - 1) == table.At(row(i), i, j)) {
            // C[i][j-1] >= C[i-1][j]: stepping back in B keeps the length.
            --j;
        } else {
            --i;
        }
    }
    return true;
}

// The matched pairs of the longest common subsequence, in order, by the rules above.
// iDirectLimit: see DIRECT_LIMIT (tests lower it to walk small tables in blocks).
template <class T, class Eq>
std::vector<TMatch> Matches(std::span<const T> iA, std::span<const T> iB, const Eq& iEq,
                            std::size_t iDirectLimit = DIRECT_LIMIT)
{
    std::vector<TMatch> result;
    if (iA.empty() || iB.empty())
        return result;
    std::size_t head = 0;
    std::size_t endA = iA.size();
    std::size_t endB = iB.size();
    while (head < endA && head < endB && iEq(iA[head], iB[head]))
        ++head;
    while (endA > head && endB > head && iEq(iA[endA - 1], iB[endB - 1])) {
        --endA;
        --endB;
    }
    result.reserve(std::min(iA.size(), iB.size()));
    for (std::size_t k = 0; k < head; ++k)
        result.push_back({k, k});

    const std::span<const T> a = iA.subspan(head, endA - head);
    const std::span<const T> b = iB.subspan(head, endB - head);
    if (!a.empty() && !b.empty()) {
        const std::ptrdiff_t n = std::ptrdiff_t(a.size());
        const std::ptrdiff_t m = std::ptrdiff_t(b.size());
        const std::ptrdiff_t delta = m - n;
        std::vector<TMatch> reversed;
        for (std::ptrdiff_t e = 16;; e *= 2) {
            std::ptrdiff_t kMin = std::min<std::ptrdiff_t>(0, delta) - e;
            std::ptrdiff_t kMax = std::max<std::ptrdiff_t>(0, delta) + e;
            // Once the band covers most of the table, the whole table is cheaper than another try.
            const bool full = (kMax - kMin + 1) * 2 >= m + 1 || (kMin <= -n && kMax >= m);
            if (full) {
                kMin = -n;
                kMax = m;
            }
            reversed.clear();
            if (SolveInBand(a, b, iEq, kMin, kMax, full, iDirectLimit, reversed))
                break;
        }
        for (auto it = reversed.rbegin(); it != reversed.rend(); ++it)
            result.push_back({head + it->A, head + it->B});
    }
    for (std::size_t k = 0; k < iA.size() - endA; ++k)
        result.push_back({endA + k, endB + k});
    return result;
}

// The positions in the first sequence of the longest common subsequence, in order.
template <class T, class Eq>
std::vector<std::size_t> KeptPositions(std::span<const T> iA, std::span<const T> iB, const Eq& iEq)
{
    std::vector<std::size_t> result;
    const std::vector<TMatch> matches = Matches(iA, iB, iEq);
    result.reserve(matches.size());
    for (const TMatch& match : matches)
        result.push_back(match.A);
    return result;
}

}  // namespace lcs_detail

// The longest common subsequence of two sequences of T. Class operations only; any thread.
template <class T>
class TLCS {
public:
    // Equality of two elements; an empty comparer means T's operator== (for strings: exact,
    // case-sensitive).
    using TComparer = std::function<bool(const T& iLeft, const T& iRight)>;

    // The longest common subsequence of iList1 and iList2, its elements taken from iList1.
    static QList<T> LongestCommonSubsequenceArray(const QList<T>& iList1, const QList<T>& iList2,
                                                  const TComparer& iComparer = {})
    {
        QList<T> result;
        for (std::size_t position : Positions(Span(iList1), Span(iList2), iComparer))
            result.append(iList1[qsizetype(position)]);
        return result;
    }
    static std::vector<T> LongestCommonSubsequenceArray(const std::vector<T>& iList1, const std::vector<T>& iList2,
                                                        const TComparer& iComparer = {})
    {
        std::vector<T> result;
        const std::vector<std::size_t> positions =
            Positions(std::span<const T>(iList1), std::span<const T>(iList2), iComparer);
        result.reserve(positions.size());
        for (std::size_t position : positions)
            result.push_back(iList1[position]);
        return result;
    }

    // Clears oList and fills it with LongestCommonSubsequenceArray of the two lists.
    static void LongestCommonSubsequence(const QList<T>& iList1, const QList<T>& iList2, const TComparer& iComparer,
                                         QList<T>& oList)
    {
        QList<T> result = LongestCommonSubsequenceArray(iList1, iList2, iComparer);
        oList = std::move(result);
    }

private:
    static std::span<const T> Span(const QList<T>& iList)
    {
        return std::span<const T>(iList.constData(), std::size_t(iList.size()));
    }
    static std::vector<std::size_t> Positions(std::span<const T> iA, std::span<const T> iB, const TComparer& iComparer)
    {
        if (iComparer)
            return lcs_detail::KeptPositions(iA, iB, iComparer);
        return lcs_detail::KeptPositions(iA, iB, std::equal_to<T>());
    }
};
