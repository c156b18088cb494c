#pragma once
// The playlist grid's view of a playback control. The grid asks on the GUI thread every 50 ms,
// but everything the control knows sits behind its lock, which the automation may hold while it
// opens a file: so a refresh thread of this object reads the players, their on-air sources and
// levels into a snapshot, and the grid copies that snapshot under a mutex nobody holds for long.
#include "gui/grid/grid_rows.h"

#include "classes/model/interface.h"

#include <memory>
#include <mutex>
#include <vector>

class IPlaybackControl;
class IPlaylistItem;
class ISourceControl;
class TSimpleThread;

// What the progress bar shows of iItem played by iSource: the source's position and the item's
// cue-in, display end, outro and ramps as absolute seconds. Playable is false without a cueable
// source of a cueable item. Takes the item's and the source's own locks.
TProgressData ReadProgressData(IPlaylistItem* iItem, ISourceControl* iSource);

class TControlGridState final : public IGridPlaybackState {
public:
    // Keeps iControl alive. iIntervalMs > 0 starts the refresh thread with that period; 0 leaves
    // refreshing to the caller (tests step it with Refresh).
    explicit TControlGridState(IPlaybackControl* iControl, int iIntervalMs = 50);
    ~TControlGridState() override;
    TControlGridState(const TControlGridState&) = delete;
    TControlGridState& operator=(const TControlGridState&) = delete;

    // Reads the control now (takes its lock). Never on the GUI thread while a refresh thread
    // runs; a failure keeps the last snapshot and is logged once per spell.
    void Refresh();
    // How many refreshes have completed.
    int Refreshes() const;

    int GetPlayerCount() const override;
    TGridPlayerInfo GetPlayer(int iIndex) const override;
    bool GetAutomation() const override;

private:
    Ref<IInterface> fKeep;
    IPlaybackControl* fControl;
    mutable std::mutex fMutex;
    std::vector<TGridPlayerInfo> fPlayers;
    bool fAutomation = false;
    int fRefreshes = 0;
    bool fFailureLogged = false;
    std::unique_ptr<TSimpleThread> fThread;
};
