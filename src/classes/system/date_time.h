#pragma once
// A point in time as the system stores, compares and exchanges it: days since 1899-12-30 00:00
// local time, the fraction being the time of day. Durations are seconds in a double instead.
// Every area names it through this one header.
using TDateTime = double;
