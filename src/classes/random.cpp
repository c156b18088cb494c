/*
 * Draws uniform random integers from one lazily seeded engine per thread, so concurrent callers
 * need no lock.
 */
#include "classes/random.h"

#include <array>

TRandomEngine& ThreadRandomEngine()
{
    thread_local TRandomEngine engine = [] {
        std::random_device device;
        std::array<std::uint32_t, 8> seed{};
        for (auto& word : seed)
            word = device();
        std::seed_seq sequence(seed.begin(), seed.end());
        return TRandomEngine(sequence);
    }();
    return engine;
}

// Both bounds can be drawn: 1 and 6 give 1 to 6. iLow must not exceed iHigh.
std::int64_t RandomInRange(std::int64_t iLow, std::int64_t iHigh)
{
    std::uniform_int_distribution<std::int64_t> distribution(iLow, iHigh);
    return distribution(ThreadRandomEngine());
}
