/*
 * Builds the gain matrix that spreads S source channels over T target channels. The block starts
 * silent, then a single branch picked from the two counts (and, for mono, the upmix mode) fills in
 * the audible cells: one to one, repeated channels, or table rows when folding down to one or two
 * targets. Only constant tables outlive a call, so calls need no order.
 */
#include "platform/audio/engine/mixer_matrix.h"

#include <bit>
#include <cstdint>

namespace sendalon::audio {

namespace {
// The constants by their float bits, so every build writes the same coefficients.
const float c1 = std::bit_cast<float>(std::uint32_t(0x3ED413CD));  // sqrt(2) - 1
const float c2 = std::bit_cast<float>(std::uint32_t(0x3F15F61A));  // 2 - sqrt(2)
const float c3 = std::bit_cast<float>(std::uint32_t(0x3E95F61A));  // (2 - sqrt(2)) / 2
const float c4 = std::bit_cast<float>(std::uint32_t(0x3E5413CD));  // (sqrt(2) - 1) / 2
const float c5 = std::bit_cast<float>(std::uint32_t(0x3F5413CD));  // 2 (sqrt(2) - 1)
}  // namespace

std::vector<float> StandardMixBlock(int S, int T, MonoUpmix iMonoUpmix)
{
    if (S <= 0 || T <= 0)
        return {};
    std::vector<float> m(std::size_t(S) * std::size_t(T), 0.0f);
    auto at = [&](int o, int i) -> float& { return m[std::size_t(o) * std::size_t(S) + std::size_t(i)]; };
    // Needs n to be at most both S and T, or at() would leave its row or the block.
    auto diagonal = [&](int n) {
        for (int k = 0; k < n; ++k)
            at(k, k) = 1.0f;
    };

    if (S == T) {
        diagonal(S);
    } else if (T > S) {
        if (S == 1 && (iMonoUpmix == MonoUpmix::AllTargets || T == 2 || T == 3 || T == 4 || T == 6 || T == 8)) {
            for (int o = 0; o < T; ++o)
                at(o, 0) = 1.0f;
        } else if (S == 2 && T == 4) {
            at(0, 0) = at(1, 1) = at(2, 0) = at(3, 1) = 1.0f;
        } else if (S == 2 && (T == 6 || T == 8)) {
            // Targets 2 and 3 stay silent, and so do 6 and 7 when T is 8.
            at(0, 0) = at(1, 1) = at(4, 0) = at(5, 1) = 1.0f;
        } else {
            // Targets from S on stay silent: 3 sources on 5 targets leave 3 and 4 at zero.
            diagonal(S);
        }
    } else if (T == 1 && S <= 8) {
        // Indexed by S, so unreachable counts keep empty rows. Rows sum to 1 for two sources,
        // sqrt(2) for three to five and 2 from six on; sources 6 and 7 are dropped.
        static const std::vector<std::vector<float>> mono = {
            {},
            {},
            {0.5f, 0.5f},
            {c1, c1, c2},
            {c1, c1, c3, c3},
            {c3, c3, c1, c4, c4},
            {c3, c3, c1, c2, c4, c4},
            {c3, c3, c1, c2, c4, c4, 0},
            {c3, c3, c1, c2, c4, c4, 0, 0},
        };
        for (int i = 0; i < S; ++i)
            at(0, i) = mono[std::size_t(S)][std::size_t(i)];
    } else if (T == 2 && S >= 3 && S <= 8) {
        static const std::vector<std::vector<float>> left = {
            {}, {}, {},
            {c5, 0, c2},
            {c5, 0, c2, 0},
            {c2, 0, c1, c1, 0},
            {c2, 0, c1, c2, c1, 0},
            {c2, 0, c1, c2, c1, 0, 0},
            {c2, 0, c1, c2, c1, 0, 0, 0},
        };
        static const std::vector<std::vector<float>> right = {
            {}, {}, {},
            {0, c5, c2},
            {0, c5, 0, c2},
            {0, c2, c1, 0, c1},
            {0, c2, c1, c2, 0, c1},
            {0, c2, c1, c2, 0, c1, 0},
            {0, c2, c1, c2, 0, c1, 0, 0},
        };
        for (int i = 0; i < S; ++i) {
            at(0, i) = left[std::size_t(S)][std::size_t(i)];
            at(1, i) = right[std::size_t(S)][std::size_t(i)];
        }
    } else {
        // Sources from T on are dropped: 6 onto 4 loses 4 and 5.
        diagonal(T);
    }
    return m;
}

}  // namespace sendalon::audio
