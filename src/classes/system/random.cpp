/*
 * Draws uniform integers from a per-thread engine built on first use; direct users of the engine
 * and RandomInRange advance the same sequence.
 */
#include "classes/system/random.h"

#include <array>
#include <stdexcept>

TRandomEngine& ThreadRandomEngine()
{
    thread_local TRandomEngine engine = [] {
        std::random_device device;
        std::array<std::uint32_t, 8> seed{};
        for (auto& word : seed)
            word = device();
        // Spreads the 256 random bits over the engine's much larger state.
        std::seed_seq sequence(seed.begin(), seed.end());
        return TRandomEngine(sequence);
    }();
    return engine;
}

std::int64_t RandomInRange(std::int64_t iLow, std::int64_t iHigh)
{
    // Reversed bounds are undefined behaviour in the distribution; equal bounds pass and yield
    // that value.
    if (iLow > iHigh)
        throw std::invalid_argument("RandomInRange: the lower bound is above the upper bound");
    std::uniform_int_distribution<std::int64_t> distribution(iLow, iHigh);
    return distribution(ThreadRandomEngine());
}
