/*
 * Decides which entries of the fixed-size console arrays the playout configuration fills, and
 * builds their key prefixes.
 */
#include "remote/console/console_types.h"

using namespace Qt::Literals::StringLiterals;

bool ConsolePlayerInPlayout(const TPlayoutConfig& iPlayout, int iPlaylist, int iPlayer)
{
    // The playlist bounds stand before PlayerCount is indexed, so an outside playlist never
    // reaches it. With PlayerCount[0] = 2, player 1 of playlist 0 can pass, player 2 cannot.
    return iPlaylist >= 0 && iPlayer >= 0 && iPlaylist < iPlayout.PlaybackControlCount
        && iPlaylist < MAX_PLAYBACK_CONTROLS && iPlaylist < CONSOLE_PLAYLIST_COUNT
        && iPlayer < iPlayout.PlayerCount[std::size_t(iPlaylist)] && iPlayer < CONSOLE_PLAYER_COUNT;
}

bool ConsoleCartPlayerInPlayout(const TPlayoutConfig& iPlayout, int iCartPlayer)
{
    return iCartPlayer >= 1 && iCartPlayer <= iPlayout.CartPlayerCount && iCartPlayer <= CONSOLE_CART_PLAYER_COUNT;
}

QString ConsolePlayerPrefix(int iPlaylist, int iPlayer) { return u"Player_%1_%2_"_s.arg(iPlaylist).arg(iPlayer); }

QString ConsoleCartPlayerPrefix(int iCartPlayer) { return u"CartPlayer_%1_"_s.arg(iCartPlayer); }
