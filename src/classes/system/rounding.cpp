#include "classes/system/rounding.h"

#include <cmath>

// std::nearbyint follows the current rounding mode, which nothing in the program changes from
// the default round-to-nearest-even; unlike std::rint it raises no inexact exception.
double RoundHalfToEven(double iValue) { return std::nearbyint(iValue); }
