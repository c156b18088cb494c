// The playback control's transitions beyond one item after the other: linked items that continue
// into the next in the same player, padded items that start together with the item after them
// and sound after their padding (AutoMix places a short item inside the next one's ramp that
// way), the AutoMix run over the list while it plays, automatic hook containers filled from
// the music that follows them, and the now-playing entry of an item that never sounds.
#include "playout/control/playback_control.h"

#include "app/instance/instance.h"
#include "audio/mux/container_playlist_item.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/automix_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <mutex>

using namespace SendalonTypes;

// ---------------------------------------------------------------------------------------------
// Non-playable items

void TPlaybackControl::LogNonPlayable(IPlaylistItem* iItem)
{
    if (!fOptions.Contains(plcoLogNonPlayables))
        return;
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    Ref<ILogger> logger = instance ? QueryRef<ILogger>(instance->GetLogger()) : Ref<ILogger>();
    if (!logger)
        return;
    try {
        // The ticket goes at once: the item has no length on air, its start and its end are one.
        logger->StartLog(iItem, 0, false);
    } catch (...) {
        Log(lcError, QStringLiteral("Error logging \"%1\": %2").arg(iItem->GetTitle(), CurrentExceptionText()));
    }
}

// ---------------------------------------------------------------------------------------------
// Padded items

Ref<IAudioSink> TPlaybackControl::PlayerSinkFor(int iPlayerIndex, IPlaylistItem* iItem)
{
    // The player's own output for the item's type, so a detached item sounds where the same
    // item would sound from the player.
    const TPlayerSinks& sinks = Player(iPlayerIndex)->GetSinks();
    const int type = int(iItem->GetItemType());
    Ref<IAudioSink> sink = type >= 0 && type < int(sinks.OnAir.size()) ? sinks.OnAir[std::size_t(type)]
        : sinks.OnAir.empty()                                          ? Ref<IAudioSink>()
                                                                       : sinks.OnAir.front();
    if (!sink)
        throw Exception(QStringLiteral("No output for player %1").arg(iPlayerIndex + 1));
    return sink;
}

void TPlaybackControl::PlayPaddedItem(IPlaylistItem* iItem, int iPlayerIndex)
{
    // A container of one item places it after its padding: started now, it sounds from then on.
    Ref<TContainerPlaylistItem> container = Create<TContainerPlaylistItem>(Instance());
    container->SetTitle(iItem->GetTitle());
    {
        Ref<IPlaylist> inner = container->GetPlaylist();
        TUpdateScope update(*inner);
        inner->Add(QueryRef<IPlaylistItem>(iItem->Clone()).get());
    }
    const int player = std::clamp(iPlayerIndex, 0, int(fPlayer.size()) - 1);
    PlayItemDetached(container.get(), PlayerSinkFor(player, iItem).get());
    SetItemState(iItem, pisPlayed);
}

void TPlaybackControl::PlayPaddedAt(int iIndex, int iPlayerIndex)
{
    Ref<IPlaylistItem> item(DoGetPlaylistItem(iIndex));
    try {
        PlayPaddedItem(item.get(), iPlayerIndex);
    } catch (...) {
        LogErroneousSkip(item.get(), item->GetTitle(), CurrentExceptionText(), lcError);
        if (const int index = IndexOf(item.get()); index >= 0)
            SetState(index, pisSkipped);
        return;
    }
    // Whatever holds it, it has sounded: the automation must not take it again.
    if (const int index = IndexOf(item.get()); index >= 0 && StateAt(index) == pisNormal)
        SetState(index, pisPlayed);
}

void TPlaybackControl::PlayPaddedPredecessors(int iIndex, int iPlayerIndex)
{
    // Padded slaves right above an item started by hand go with it, as they would in the chain.
    for (int k = iIndex - 1; k >= 0; --k) {
        TPlaybackControlItemMetadata* metadata = MetadataAt(k);
        if (!metadata->DoGetStatusFlags().Contains(pisfLinkSlavePadded) || metadata->DoGetState() != pisNormal)
            break;
        PlayPaddedAt(k, iPlayerIndex);
    }
}

// ---------------------------------------------------------------------------------------------
// Linked items

bool TPlaybackControl::AdvanceLinkChain(int iPlayerIndex)
{
    TOrdinaryPlayerControl* player = Player(iPlayerIndex);
    Ref<IPlaylistItem> own = player->GetItem();
    if (!own || !own->GetOptions().Contains(pioLinked))
        return false;
    const int ownIndex = IndexOf(own.get());
    if (ownIndex < 0)
        return false;
    int continuation = -1;
    for (int i = ownIndex + 1; i < ItemCount() && continuation < 0; ++i) {
        TPlaybackControlItemMetadata* metadata = MetadataAt(i);
        // Played and skipped items are no part of a chain; the first item that is neither a
        // slave nor done ends it. An item done here keeps its flags until the next sweep.
        if (metadata->DoGetState() != pisNormal)
            continue;
        const TPlaylistItemStatusFlags status = metadata->DoGetStatusFlags();
        if (status.Contains(pisfLinkSlavePadded)) {
            PlayPaddedAt(i, iPlayerIndex);
            continue;
        }
        if (!status.Contains(pisfLinkSlave))
            break;
        continuation = i;
    }
    if (continuation < 0)
        return false;
    Ref<IPlaylistItem> next(DoGetPlaylistItem(continuation));
    if (!next->IsPlayable()) {
        LogNonPlayable(next.get());
        RunItemActions(next.get());
        SetState(continuation, pisPlayed);
        return false;
    }
    if (const int holder = GetPlayerOfItem(next.get()); holder >= 0 && holder != iPlayerIndex) {
        if (!StateIn(Player(holder)->GetState(), {psLoaded, psEOF, psError}))
            return false;
        Player(holder)->DoClose();
    }
    SetState(ownIndex, pisPlayed);
    if (StateIn(player->GetState(), {psPlaying, psFading}))
        if (Ref<ISourceControl> tail = player->GetOnAirSourceControl())
            AddBackgroundSourceControl(iPlayerIndex, tail.get());
    player->DoClose();
    const int index = IndexOf(next.get());
    OpenInPlayer(player, index, false);
    if (player->GetState() == psError) {
        LogErroneousSkip(next.get(), next->GetTitle(), player->GetErrorMessage(), lcError);
        SetState(index, pisSkipped);
        player->DoClose();
        return true;
    }
    if (player->DoStart())
        MarkItemStarted(IndexOf(next.get()));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Automatic hook containers

void TPlaybackControl::UpdateAutoHookContainers(IPlaylistItem* iItem)
{
    if (iItem && !dynamic_cast<IAutoHookContainerPlaylistItem*>(iItem))
        return;
    for (int i = 0; i < ItemCount(); ++i) {
        IPlaylistItem* item = DoGetPlaylistItem(i);
        auto* hook = dynamic_cast<IAutoHookContainerPlaylistItem*>(item);
        if (!hook || (iItem && item != iItem) || StateAt(i) != pisNormal)
            continue;
        // Its music follows it, or follows the marker that comes before the next container.
        int start = i + 1;
        for (int k = i + 1; k < ItemCount(); ++k) {
            IPlaylistItem* next = DoGetPlaylistItem(k);
            if (dynamic_cast<IAutoHookContainerPlaylistItem*>(next))
                break;
            if (dynamic_cast<IAutoHookContainerMarkerPlaylistItem*>(next)) {
                start = k + 1;
                break;
            }
        }
        const int wanted = hook->GetCount();
        Ref<IPlaylist> music(Create<TTemporaryPlaylist>(Instance(), false).get());
        {
            TUpdateScope update(*music);
            for (int k = start; k < ItemCount() && music->GetCount() < wanted; ++k)
                if (StateAt(k) == pisNormal && DoGetPlaylistItem(k)->GetItemType() == pitMusic)
                    music->Add(DoGetPlaylistItem(k));
        }
        hook->SetCurrentItems(music.get());
    }
}

// ---------------------------------------------------------------------------------------------
// AutoMix on air

namespace {

std::mutex gAutoMixRulesSourceMutex;
TPlaybackControl::TAutoMixRulesSource gAutoMixRulesSource;

}  // namespace

void TPlaybackControl::SetAutoMixRulesSource(TAutoMixRulesSource iValue)
{
    std::lock_guard lock(gAutoMixRulesSourceMutex);
    gAutoMixRulesSource = std::move(iValue);
}

Ref<IAutoMixRuleList> TPlaybackControl::GetAutoMixRules()
{
    TAutoMixRulesSource source;
    {
        std::lock_guard lock(gAutoMixRulesSourceMutex);
        source = gAutoMixRulesSource;
    }
    return source ? source(Instance()) : TPlaylist::GetAutoMixRules();
}

bool TPlaybackControl::IsKeptByAutoMix(int iIndex)
{
    // Going back to the snapshot of an item on air would take its duck or its start-next point
    // away while it plays (the history clean-up deleting the item before it is enough): an item
    // that has started, or is done, keeps what it started with, like a locked one.
    return TPlaylist::IsKeptByAutoMix(iIndex) || StateAt(iIndex) != pisNormal;
}
