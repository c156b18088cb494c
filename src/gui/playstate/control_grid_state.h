#pragma once
// The playlist grid's view of a playback control. The grid asks on the GUI thread every 50 ms,
// but everything the control knows sits behind its lock, which the automation may hold while it
// opens a file: so a refresh thread of this object reads the players, their on-air sources and
// levels into a snapshot, and the grid copies that snapshot under a mutex nobody holds for long.
//
// The refresh thread owns what it uses (the snapshot and a reference of the control), so the
// view's end never waits long for it: a thread inside a read of a control whose lock stays held
// (an item opening on a share that stopped answering) is left to end on its own, and the studio
// waits for such threads within its close's bound (WaitForGridStateReads).
#include "gui/grid/grid_rows.h"

#include "classes/model/interface.h"

#include <memory>
#include <thread>

class IPlaybackControl;
class IPlaylistItem;
class ISourceControl;

// What the progress bar shows of iItem played by iSource: the source's position and the item's
// cue-in, display end, outro and ramps as absolute seconds. Playable is false without a cueable
// source of a cueable item. Takes the item's and the source's own locks.
TProgressData ReadProgressData(IPlaylistItem* iItem, ISourceControl* iSource);

class TControlGridState final : public IGridPlaybackState {
public:
    // Keeps iControl alive. iIntervalMs > 0 starts the refresh thread with that period; 0 leaves
    // refreshing to the caller (tests step it with Refresh).
    explicit TControlGridState(IPlaybackControl* iControl, int iIntervalMs = 50);
    // Stops the refresh thread, waiting at most kEndWaitMs for a read under way; a thread still
    // reading then is left to end by itself (see above) and the log says so.
    ~TControlGridState() override;
    static constexpr int kEndWaitMs = 1000;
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

    struct TShared;

private:
    const std::shared_ptr<TShared> fShared;
    std::thread fThread;
};

// Waits at most iTimeoutMs (-1: for ever) for the refresh threads of views that went while they
// were still reading their control; the playlists of those still reading when time is up are
// named in the log. False when any is left. GUI thread, at the studio's end, before the
// controls go.
bool WaitForGridStateReads(int iTimeoutMs);
