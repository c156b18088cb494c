// The gapless change. While the automation plays one item to its end with nothing to overlap,
// the item it will start next waits armed in its own player's mixer, and the engine starts it
// at the very frame the running item's material ends. The end still travels from the engine
// through the source, the player and this control's update cycle; when it arrives, the
// automation's start only takes over what already sounds. Without the arm, the next item would
// start a mixer block or more after the end: silence on air at every change. An item that ends
// at its cue-out point hands over there (the engine silences it at that frame, before the step
// stops it), and one with a start-next point starts the next there and plays on under it.
#include "playout/control/playback_control.h"

#include "audio/source/base_bass_audio_source.h"
#include "playlist/cue/cueable_playlist_item.h"  // SanitizeCuePositions

#include <limits>

using namespace SendalonTypes;

namespace {

Ref<IBassAudioSource> OnAirSourceOf(TOrdinaryPlayerControl* iPlayer)
{
    const Ref<ISourceControl> control = iPlayer->GetOnAirSourceControl();
    return control ? QueryRef<IBassAudioSource>(control->GetSource().get()) : Ref<IBassAudioSource>();
}

// Where the step would start the next item after iItem: at its start-next point, else (without a
// fade-out, whose fade the step runs) at its cue-out point before its end, else at its end. The
// positions as the item's own playback end reads them, so points past the cue-out or before the
// cue-in count as not set.
TItemHandoverPoint HandoverPointOf(IPlaylistItem* iItem)
{
    TItemHandoverPoint point;
    if (!iItem || !iItem->IsCueable())
        return point;
    const double duration = iItem->GetDuration();
    const double bound = duration > 0 ? duration : std::numeric_limits<double>::max();
    const TCuePositions positions = SanitizeCuePositions(iItem->GetEffectiveCuePositions(), bound);
    const double startNext = positions[std::size_t(ptStartNext)];
    const double fadeOut = positions[std::size_t(ptFadeOut)];
    const double cueOut = positions[std::size_t(ptCueOut)];
    if (startNext > 0 && (cueOut <= 0 || startNext < cueOut)) {
        point.ItemPosition = startNext;
    } else if (fadeOut <= 0 && cueOut > 0 && cueOut < bound) {
        point.ItemPosition = cueOut;
        point.Stops = true;
    }
    return point;
}

}  // namespace

Ref<IBassAudioSource> TPlaybackControl::NextHandoverSource()
{
    for (int i = 0; i < ItemCount(); ++i) {
        if (StateAt(i) != pisNormal)
            continue;
        IPlaylistItem* item = DoGetPlaylistItem(i);
        // What the step does other than start it at the end (skip it, wait for its time, let the
        // one before finish first, run it as a command, pad it, link it) is left to the step.
        const TPlaylistItemOptions options = item->GetOptions();
        const auto status = MetadataAt(i)->DoGetStatusFlags();
        if (options.Contains(pioSkipInAutomation) || options.Contains(pioNoOverlap) || options.Contains(pioLinked)
            || status.Contains(pisfOverflow) || status.Contains(pisfFixedStartWait) || status.Contains(pisfInLinkChain)
            || status.Contains(pisfLinkSlave) || !item->IsPlayable() || item->IsEmpty() || item->GetPadding() > 0)
            return {};
        // Loaded in a player, the step starts that player; otherwise it opens the item in the
        // player it chooses, which with a single automation player takes over the source
        // prebuffered on that player's output. Any other way (a new build, another player's
        // output) starts a source that was never armed.
        if (const int holder = GetPlayerOfItem(item); holder >= 0)
            return Player(holder)->GetState() == psLoaded ? OnAirSourceOf(Player(holder)) : Ref<IBassAudioSource>();
        if (fAutomationPlayer < 0 || fAutomationPlayer >= int(fPlayer.size()) || !HasCurrentPrebuffer(i))
            return {};
        const Ref<ISourceControl> prebuffered = Ref<IPlaybackControlItemMetadata>(MetadataAt(i))->GetSourceControl();
        if (!prebuffered || prebuffered->GetState() != scsStopped)
            return {};
        Ref<IBassAudioSource> source = QueryRef<IBassAudioSource>(prebuffered->GetSource().get());
        auto* base = dynamic_cast<TBaseAudioSource*>(source.get());
        if (!base || base->GetAttachedSink() != PlayerSinkFor(fAutomationPlayer, item))
            return {};
        return source;
    }
    return {};
}

void TPlaybackControl::FindHandover(Ref<IBassAudioSource>& oFrom, Ref<IBassAudioSource>& oTo)
{
    oFrom.reset();
    oTo.reset();
    if (!fAutomation || !fAutomationPlaying)
        return;
    // The running item: the only one on air, to play to its end.
    int running = -1;
    for (int p = 0; p < int(fPlayer.size()); ++p) {
        const TPlayerState state = Player(p)->GetState();
        if (state == psFading || state == psPlaying) {
            if (running >= 0 || state == psFading)
                return;
            running = p;
        }
    }
    if (running < 0)
        return;
    TOrdinaryPlayerControl* holder = Player(running);
    const Ref<IPlaylistItem> item = holder->GetItem();
    if (!item || holder->IsAfterStartNext() || holder->GetOptions().Contains(poLoopAudio)
        || item->GetOptions().Contains(pioLinked))
        return;
    oTo = NextHandoverSource();
    oFrom = oTo ? OnAirSourceOf(holder) : Ref<IBassAudioSource>();
    if (!oFrom || oFrom == oTo) {
        oFrom.reset();
        oTo.reset();
    }
}

void TPlaybackControl::UpdateHandover()
{
    Ref<IBassAudioSource> from;
    Ref<IBassAudioSource> to;
    FindHandover(from, to);
    TItemHandoverPoint point;
    if (from) {
        const Ref<IPlaylistItem> running = from->GetItem();
        // A next item with a preroll starts at its own marker before the running item's end;
        // that start stays the step's, the arm goes with the end only.
        const int holder = running ? GetPlayerOfItem(running.get()) : -1;
        if (holder >= 0 && Player(holder)->GetNextItemPreroll() <= 0)
            point = HandoverPointOf(running.get());
    }
    if (fHandoverTo && fHandoverTo->IsArmed()) {
        // Kept while the same item is next. Once the running item has ended (it no longer counts
        // as running) the engine may already have started the next: the step takes that start
        // over when its turn comes, so it is not taken back meanwhile. While the running item
        // plays, the arm follows a point of it that moved (its cue positions edited).
        const bool sameNext = to == fHandoverTo
                              || (!to && fAutomation && fAutomationPlaying && NextHandoverSource() == fHandoverTo);
        if (sameNext && (!from || from == fHandoverFrom)) {
            // A refusal here is the running item ending meanwhile: the arm stays as it is.
            if (from)
                to->ArmStartAfter(from.get(), point);
            return;
        }
    }
    DropHandover();
    if (from && to && to->ArmStartAfter(from.get(), point)) {
        fHandoverFrom = from;
        fHandoverTo = to;
    }
}

void TPlaybackControl::DropHandover()
{
    const Ref<IBassAudioSource> to = std::move(fHandoverTo);
    fHandoverTo.reset();
    fHandoverFrom.reset();
    if (!to || !to->IsArmed())
        return;
    if (to->DisarmStart()) {
        const Ref<IPlaylistItem> item = to->GetItem();
        Log(lcWarning, QStringLiteral("Playlist %1: \"%2\" had started at the end of the item before it and was "
                                      "taken back, as the automation no longer starts it there")
                           .arg(fIndex + 1)
                           .arg(item ? item->GetTitle() : QString()));
    }
}

void TPlaybackControl::ArmPrebufferedHandover(ISourceControl* iCommitted)
{
    // An arm in place is the cycle's to keep or take back: this only fills a missing one.
    if (!iCommitted || (fHandoverTo && fHandoverTo->IsArmed()))
        return;
    Ref<IBassAudioSource> from;
    Ref<IBassAudioSource> to;
    FindHandover(from, to);
    if (!to || to != QueryRef<IBassAudioSource>(iCommitted->GetSource().get()))
        return;
    UpdateHandover();
}
