#include "gui/playstate/control_grid_state.h"

#include "classes/threads/simple_thread.h"
#include "gui/skins/gui_log.h"
#include "playlist/playlist/audio_source_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/control/playback_control.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace Qt::Literals::StringLiterals;

TProgressData ReadProgressData(IPlaylistItem* iItem, ISourceControl* iSource)
{
    TProgressData data;
    if (!iItem || !iSource || !iSource->IsCueable() || !iItem->IsCueable())
        return data;
    data.Position = iSource->GetPosition();
    data.CueIn = iItem->GetEffectiveCuePosition(ptCueIn);
    data.DisplayEnd = iItem->GetEffectiveDisplayEnd();
    data.Outro = iItem->GetEffectiveCuePosition(ptOutro);
    data.Ramps = {iItem->GetEffectiveCuePosition(ptRamp1), iItem->GetEffectiveCuePosition(ptRamp2),
                  iItem->GetEffectiveCuePosition(ptRamp3)};
    data.Playable = true;
    return data;
}

namespace {

TGridPlayerInfo ReadPlayer(IPlaylistPlayerControl& iPlayer)
{
    TGridPlayerInfo info;
    const Ref<IPlaylistItem> item = iPlayer.GetItem();
    info.ItemID = item ? std::int64_t(item->GetObjectID()) : 0;
    info.State = iPlayer.GetState();
    info.PFL = iPlayer.GetPFL();
    info.Next = iPlayer.GetIsNext();
    info.Caption = iPlayer.GetCaption();
    info.Color = TColorConfig(iPlayer.GetColor());
    info.EOFWarning = iPlayer.GetEOFWarning();
    if (const Ref<ISourceControl> source = iPlayer.GetOnAirSourceControl()) {
        // The source may already hold the next item while the player still reports the old
        // one for a moment: the bar is drawn only for the item the row shows.
        const Ref<IPlaylistItem> sourceItem = source->GetItem();
        if (sourceItem && sourceItem.get() == item.get())
            info.Progress = ReadProgressData(item.get(), source.get());
        if (const Ref<IAudioSource> audio = source->GetSource())
            info.Growing = audio->IsGrowing();
    }
    if (const Ref<ILevelInfo> levels = iPlayer.GetLevelInfo())
        levels->GetLevels(info.Levels);
    return info;
}

}  // namespace

struct TControlGridState::TShared {
    // Released by the refresh thread as it ends (a thread left reading keeps the control alive
    // until its read returns); null once the thread is done with it.
    Ref<IInterface> Keep;
    IPlaybackControl* const Control;
    const int Index;
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<TGridPlayerInfo> Players;
    bool Automation = false;
    int Refreshes = 0;
    bool FailureLogged = false;
    // The view has gone: the thread ends after the read under way.
    bool Stopping = false;
    // The thread has ended its last read and let the control go.
    bool Finished = false;

    explicit TShared(IPlaybackControl* iControl)
        : Keep(iControl), Control(iControl), Index(iControl ? iControl->GetIndex() : -1)
    { }
    void Refresh();
};

namespace {

// The views that went while their thread was still reading: those threads go on alone.
struct TEndedViews {
    std::mutex Mutex;
    std::vector<std::shared_ptr<TControlGridState::TShared>> Views;
};

TEndedViews& EndedViews()
{
    static TEndedViews* views = new TEndedViews;  // threads may still use it at exit
    return *views;
}

}  // namespace

void TControlGridState::TShared::Refresh()
{
    if (!Control)
        return;
    std::vector<TGridPlayerInfo> players;
    bool automation = false;
    try {
        automation = Control->GetAutomation();
        const int count = Control->GetPlayerCount();
        players.reserve(std::size_t(count));
        for (int p = 0; p < count; ++p) {
            const Ref<IPlaylistPlayerControl> player = Control->GetPlayer(p);
            players.push_back(player ? ReadPlayer(*player) : TGridPlayerInfo());
        }
    } catch (...) {
        const QString text = CurrentExceptionText();
        bool log = false;
        {
            std::lock_guard lock(Mutex);
            // A view that has gone reports nothing: the studio may be ending.
            log = !Stopping && !std::exchange(FailureLogged, true);
        }
        if (log)
            GuiLogError(u"Playlist %1: the players could not be read: %2"_s.arg(Index + 1).arg(text));
        return;
    }
    std::lock_guard lock(Mutex);
    Players = std::move(players);
    Automation = automation;
    FailureLogged = false;
    ++Refreshes;
}

TControlGridState::TControlGridState(IPlaybackControl* iControl, int iIntervalMs)
    : fShared(std::make_shared<TShared>(iControl))
{
    if (iIntervalMs <= 0 || !iControl)
        return;
    // The thread holds the shared part itself: it may outlive the view (see the destructor).
    fThread = std::thread([shared = fShared, iIntervalMs] {
        SetCurrentThreadName(u"GridState"_s);
        // The first read comes at once, even for a view that goes at once.
        std::unique_lock lock(shared->Mutex);
        do {
            lock.unlock();
            shared->Refresh();
            lock.lock();
            shared->Changed.wait_for(lock, std::chrono::milliseconds(iIntervalMs), [&] { return shared->Stopping; });
        } while (!shared->Stopping);
        // The control goes outside the mutex: its last reference may end it.
        Ref<IInterface> keep = std::move(shared->Keep);
        lock.unlock();
        keep.reset();
        lock.lock();
        shared->Finished = true;
        shared->Changed.notify_all();
    });
}

TControlGridState::~TControlGridState()
{
    if (!fThread.joinable())
        return;
    std::unique_lock lock(fShared->Mutex);
    fShared->Stopping = true;
    fShared->Changed.notify_all();
    // A read of a control whose lock is held for good (an item opening on a share that never
    // answers) would hold the window's end, and the studio's close, for as long.
    if (fShared->Changed.wait_for(lock, std::chrono::milliseconds(kEndWaitMs), [this] { return fShared->Finished; })) {
        lock.unlock();
        fThread.join();
        return;
    }
    lock.unlock();
    GuiLogWarning(u"Playlist %1: its window closed while its players were still being read (the playlist is "
                  u"held); the read ends in the background"_s.arg(fShared->Index + 1));
    {
        std::lock_guard ended(EndedViews().Mutex);
        EndedViews().Views.push_back(fShared);
    }
    fThread.detach();
}

bool WaitForGridStateReads(int iTimeoutMs)
{
    std::vector<std::shared_ptr<TControlGridState::TShared>> views;
    {
        std::lock_guard lock(EndedViews().Mutex);
        views = EndedViews().Views;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(iTimeoutMs, 0));
    bool all = true;
    for (const auto& view : views) {
        std::unique_lock lock(view->Mutex);
        const auto finished = [&view] { return view->Finished; };
        if (iTimeoutMs < 0)
            view->Changed.wait(lock, finished);
        else if (!view->Changed.wait_until(lock, deadline, finished)) {
            all = false;
            lock.unlock();
            GuiLogWarning(u"Playlist %1: its players were still being read when the studio ended"_s.arg(view->Index + 1));
        }
    }
    std::lock_guard lock(EndedViews().Mutex);
    std::erase_if(EndedViews().Views, [](const std::shared_ptr<TControlGridState::TShared>& iView) {
        std::lock_guard own(iView->Mutex);
        return iView->Finished;
    });
    return all;
}

void TControlGridState::Refresh() { fShared->Refresh(); }

int TControlGridState::Refreshes() const
{
    std::lock_guard lock(fShared->Mutex);
    return fShared->Refreshes;
}

int TControlGridState::GetPlayerCount() const
{
    std::lock_guard lock(fShared->Mutex);
    return int(fShared->Players.size());
}

TGridPlayerInfo TControlGridState::GetPlayer(int iIndex) const
{
    std::lock_guard lock(fShared->Mutex);
    if (iIndex < 0 || std::size_t(iIndex) >= fShared->Players.size())
        return TGridPlayerInfo();
    return fShared->Players[std::size_t(iIndex)];
}

bool TControlGridState::GetAutomation() const
{
    std::lock_guard lock(fShared->Mutex);
    return fShared->Automation;
}
