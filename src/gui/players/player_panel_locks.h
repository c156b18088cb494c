// The player locks a panel takes around its reads of the player, and the key of an enum value.
// Private to the player panel (player_panel.cpp, player_panel_commands.cpp).
#pragma once

#include "classes/enums/enum_conv.h"
#include "gui/skins/gui_log.h"
#include "playout/players/player_control.h"

#include <QtCore/QString>

namespace player_panel_locks {

// Holds the player's read lock for a scope (user actions, which may wait for the player).
class TPlayerRead {
public:
    explicit TPlayerRead(IPlayerControl* iPlayer) : fPlayer(iPlayer) { fPlayer->BeginRead(); }
    ~TPlayerRead() { fPlayer->EndRead(); }
    TPlayerRead(const TPlayerRead&) = delete;
    TPlayerRead& operator=(const TPlayerRead&) = delete;

private:
    IPlayerControl* fPlayer;
};

// The player's update lock, taken only when it comes at once. The player shares its owner's
// lock, which an automation step keeps while it opens a file: the panel's refreshes and ticks
// skip a turn rather than hold up the GUI thread.
class TPlayerTryUpdate {
public:
    explicit TPlayerTryUpdate(IPlayerControl* iPlayer) : fPlayer(iPlayer), fLocked(iPlayer->BeginUpdateWithTimeout(0)) { }
    ~TPlayerTryUpdate()
    {
        if (fLocked)
            GuiGuarded("Player panel unlock", [&] { fPlayer->EndUpdate(); });
    }
    TPlayerTryUpdate(const TPlayerTryUpdate&) = delete;
    TPlayerTryUpdate& operator=(const TPlayerTryUpdate&) = delete;
    bool Locked() const { return fLocked; }

private:
    IPlayerControl* fPlayer;
    bool fLocked;
};

template <class T>
QString Key(T iValue)
{
    return TEnum<T>::ToKey(iValue);
}

}  // namespace player_panel_locks
