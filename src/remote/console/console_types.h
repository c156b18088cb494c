#pragma once
// What the configuration records of every console family share: the per-player and
// per-cart-player arrays, which of their entries the station's playout configuration holds,
// and the key prefixes those entries are stored behind. Only the entries the playout holds are
// written, read and acted on; the others keep their values.
#include "app/instance/instance.h"  // TPlayoutConfig, MAX_PLAYBACK_CONTROLS

#include <QtCore/QString>

#include <array>
#include <cassert>
#include <cstddef>

// Per-player entries: playlists 0..32 by players 0..8, both counted from 0.
inline constexpr int CONSOLE_PLAYLIST_COUNT = MAX_PLAYBACK_CONTROLS + 1;
inline constexpr int CONSOLE_PLAYER_COUNT = 9;
// Per-cart-player entries: cart players 1..1024.
inline constexpr int CONSOLE_CART_PLAYER_COUNT = 1024;

template <typename T>
using TPlayerConfigArray = std::array<std::array<T, CONSOLE_PLAYER_COUNT>, CONSOLE_PLAYLIST_COUNT>;

// Cart players are counted from 1 everywhere they are named (commands, keys, logics), so the
// array is indexed that way; an index outside 1..1024 is a caller's fault.
template <typename T>
class TCartPlayerConfigArray {
public:
    T& operator[](int iCartPlayer)
    {
        assert(iCartPlayer >= 1 && iCartPlayer <= CONSOLE_CART_PLAYER_COUNT);
        return fEntries[std::size_t(iCartPlayer - 1)];
    }
    const T& operator[](int iCartPlayer) const
    {
        assert(iCartPlayer >= 1 && iCartPlayer <= CONSOLE_CART_PLAYER_COUNT);
        return fEntries[std::size_t(iCartPlayer - 1)];
    }
    static constexpr bool InRange(int iCartPlayer) noexcept
    {
        return iCartPlayer >= 1 && iCartPlayer <= CONSOLE_CART_PLAYER_COUNT;
    }

    bool operator==(const TCartPlayerConfigArray&) const = default;

private:
    std::array<T, CONSOLE_CART_PLAYER_COUNT> fEntries{};
};

// Whether the playout holds player iPlayer (from 0) of playlist iPlaylist (from 0).
bool ConsolePlayerInPlayout(const TPlayoutConfig& iPlayout, int iPlaylist, int iPlayer);
// Whether the playout holds cart player iCartPlayer (from 1).
bool ConsoleCartPlayerInPlayout(const TPlayoutConfig& iPlayout, int iCartPlayer);

// "Player_%d_%d_" with playlist and player counted from 0.
QString ConsolePlayerPrefix(int iPlaylist, int iPlayer);
// "CartPlayer_%d_" with the cart player counted from 1.
QString ConsoleCartPlayerPrefix(int iCartPlayer);

// Calls iVisit(playlist, player) for every player the playout holds, in storing order.
template <typename F>
void ForEachConsolePlayer(const TPlayoutConfig& iPlayout, F&& iVisit)
{
    for (int playlist = 0; playlist < CONSOLE_PLAYLIST_COUNT; ++playlist)
        for (int player = 0; player < CONSOLE_PLAYER_COUNT; ++player)
            if (ConsolePlayerInPlayout(iPlayout, playlist, player))
                iVisit(playlist, player);
}

// Calls iVisit(cartPlayer) for every cart player the playout holds, from 1 up.
template <typename F>
void ForEachConsoleCartPlayer(const TPlayoutConfig& iPlayout, F&& iVisit)
{
    for (int cartPlayer = 1; cartPlayer <= CONSOLE_CART_PLAYER_COUNT; ++cartPlayer)
        if (ConsoleCartPlayerInPlayout(iPlayout, cartPlayer))
            iVisit(cartPlayer);
}
