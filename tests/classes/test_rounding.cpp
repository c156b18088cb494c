/*
 * Pins RoundHalfToEven to exact results: first a table of halves, near-halves and a whole number,
 * then the sign of zero and non-finite input.
 */
#include "classes/system/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct TRoundCase {
    double fValue;
    double fExpected;
};

TEST(RoundHalfToEven, HalvesGoToTheEvenNeighbour)
{
    // Doubles near 1e15 lie 0.125 apart, so 1e15 + 0.5 is a true half and goes down to the even
    // 1e15.
    const TRoundCase cases[] = {
        {-22.5, -22.0}, {2.5, 2.0},   {3.5, 4.0},   {0.5, 0.0},   {1.5, 2.0},    {-1.5, -2.0},
        {-2.5, -2.0},   {2.4999, 2.0}, {2.5001, 3.0}, {-0.49, -0.0}, {7.0, 7.0},  {1e15 + 0.5, 1e15},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundHalfToEven(c.fValue), c.fExpected) << c.fValue;
    }
}

TEST(RoundHalfToEven, KeepsTheSignOfAZeroResultAndPassesNonFinite)
{
    EXPECT_EQ(RoundHalfToEven(-0.5), 0.0);
    // -0.0 == 0.0 holds, so the sign needs a check of its own.
    EXPECT_TRUE(std::signbit(RoundHalfToEven(-0.5)));
    EXPECT_FALSE(std::signbit(RoundHalfToEven(0.5)));
    EXPECT_TRUE(std::isnan(RoundHalfToEven(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(RoundHalfToEven(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
}

} // namespace
