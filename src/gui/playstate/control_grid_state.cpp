#include "gui/playstate/control_grid_state.h"

#include "classes/threads/simple_thread.h"
#include "gui/skins/gui_log.h"
#include "playlist/playlist/audio_source_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/control/playback_control.h"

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

TControlGridState::TControlGridState(IPlaybackControl* iControl, int iIntervalMs)
    : fKeep(iControl), fControl(iControl)
{
    if (iIntervalMs > 0 && fControl)
        fThread = std::make_unique<TSimpleThread>(
            false,
            [this, iIntervalMs] {
                while (!TSimpleThread::CurrentTerminated()) {
                    Refresh();
                    TSimpleThread::WaitForCurrentEvent(std::uint32_t(iIntervalMs));
                }
            },
            u"GridState"_s);
}

TControlGridState::~TControlGridState()
{
    // The thread may be inside the control's lock: it finishes that read before it goes.
    fThread.reset();
}

void TControlGridState::Refresh()
{
    if (!fControl)
        return;
    std::vector<TGridPlayerInfo> players;
    bool automation = false;
    try {
        automation = fControl->GetAutomation();
        const int count = fControl->GetPlayerCount();
        players.reserve(std::size_t(count));
        for (int p = 0; p < count; ++p) {
            const Ref<IPlaylistPlayerControl> player = fControl->GetPlayer(p);
            players.push_back(player ? ReadPlayer(*player) : TGridPlayerInfo());
        }
    } catch (...) {
        const QString text = CurrentExceptionText();
        bool log = false;
        {
            std::lock_guard lock(fMutex);
            log = !std::exchange(fFailureLogged, true);
        }
        if (log)
            GuiLogError(u"Playlist %1: the players could not be read: %2"_s.arg(fControl->GetIndex() + 1).arg(text));
        return;
    }
    std::lock_guard lock(fMutex);
    fPlayers = std::move(players);
    fAutomation = automation;
    fFailureLogged = false;
    ++fRefreshes;
}

int TControlGridState::Refreshes() const
{
    std::lock_guard lock(fMutex);
    return fRefreshes;
}

int TControlGridState::GetPlayerCount() const
{
    std::lock_guard lock(fMutex);
    return int(fPlayers.size());
}

TGridPlayerInfo TControlGridState::GetPlayer(int iIndex) const
{
    std::lock_guard lock(fMutex);
    if (iIndex < 0 || std::size_t(iIndex) >= fPlayers.size())
        return TGridPlayerInfo();
    return fPlayers[std::size_t(iIndex)];
}

bool TControlGridState::GetAutomation() const
{
    std::lock_guard lock(fMutex);
    return fAutomation;
}
