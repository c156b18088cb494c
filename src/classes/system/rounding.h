#pragma once
// Rounding shared by pages and helpers that show or store whole numbers and fixed decimals.
//
// Halves go to the even neighbour (2.5 → 2, 3.5 → 4, -22.5 → -22), so a value shown, edited
// and saved again does not creep upwards the way rounding halves away from zero would.
// Any thread.

// The whole number nearest iValue, halves to the even neighbour; the sign of a zero result
// is kept (-0.5 → -0). NaN and infinities come back unchanged.
double RoundHalfToEven(double iValue);
