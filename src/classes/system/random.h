#pragma once
// Random numbers for handles, object IDs and shuffles.
//
// Every thread draws from its own generator, seeded once from the operating system's entropy
// source and never reseeded: no lock on the hot path, and no two threads (or two quick
// reseeds from the clock) can produce the same sequence.
#include <cstdint>
#include <random>

using TRandomEngine = std::mt19937_64;

// The calling thread's generator. Any thread.
TRandomEngine& ThreadRandomEngine();

// A uniformly drawn integer in iLow .. iHigh (both included); std::invalid_argument when
// iLow is above iHigh. Any thread.
std::int64_t RandomInRange(std::int64_t iLow, std::int64_t iHigh);
