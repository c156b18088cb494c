// The playback control's update cycle: the automation that starts item after item, assist mode,
// fixed times, the housekeeping of the list, prebuffering and the background sources.
#include "playout/control/playback_control.h"

#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "audio/source/base_bass_audio_source.h"
#include "audio/stream/bass_stream_audio_source.h"  // IsStreamConnectionLost
#include "audio/silence/infinite_silence_playlist_item.h"
#include "classes/model/logic_engine_intf.h"
#include "classes/system/debug_output.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "playlist/item/filled_in_fields.h"
#include "playlist/kinds/container_like_intf.h"
#include "playlist/kinds/embedded_playlist_item.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/playlist_item_intf.h"

using namespace SendalonTypes;

namespace {

QString TimeText(TDateTime iTime) { return FormatDateTimeEx(QStringLiteral("ddddd hh:nn:ss.zzz"), false, iTime); }

// Station times are days in a double: below half a millisecond a difference is their rounding.
constexpr double kTimeSlack = 0.0005;

// Raised by the choice of a player; caught inside the cycle.
class ENoPlayer : public Exception {
public:
    using Exception::Exception;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The update thread

void TPlaybackControl::UpdateTick()
{
    // Taken in short attempts: a shutdown must not wait behind a long cycle of another thread.
    while (!BeginUpdateWithTimeout(100))
        if (fStopping || TSimpleThread::CurrentTerminated())
            return;
    try {
        double correction = fTimeCorrection;
        if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
            correction = instance->GetTimeCorrection();
        if (correction != fTimeCorrection) {
            fTimeCorrection = correction;
            fChanged |= CHANGE_FORCED;
        } else {
            FixedTimeCheck();
        }
        fFixedTimeLastCheck = Instance()->FakeNow();
        if (fPendingFixedStart >= 0 && Instance()->FakeNow() >= fPendingFixedStart)
            fChanged |= CHANGE_FORCED;
        // The automation waits for a loading player: at the end of its wait it gives it up.
        if (fWaitingForLoad)
            for (const TDateTime since : fLoadWaitSince)
                if (since >= 0 && (Instance()->FakeNow() - since) * 86400.0 >= kLoadWaitLimit - kTimeSlack)
                    fChanged |= CHANGE_FORCED;
        if (fAutomation || fOptions.Contains(plcoLiveBacktiming)) {
            fTickCount = (fTickCount + 1) % 10;
            if (fTickCount == 0)
                fChanged |= CHANGE_FORCED;
        }
    } catch (...) {
        Log(lcError, QStringLiteral("Error in the update thread of playlist %1: %2").arg(fIndex + 1).arg(CurrentExceptionText()));
    }
    try {
        EndUpdate();
    } catch (...) {
        Log(lcError, QStringLiteral("Error in the update cycle of playlist %1: %2").arg(fIndex + 1).arg(CurrentExceptionText()));
    }
}

std::uint32_t TPlaybackControl::GetUpdateThreadWait()
{
    TReadScope read(*this);
    const TDateTime now = Instance()->FakeNow();
    double ms = 100;
    // Only times still ahead: one already passed is taken by the round about to run.
    auto sooner = [&](TDateTime iAt) {
        if (iAt >= 0 && iAt > now)
            ms = std::min(ms, (iAt - now) * 86400000.0);
    };
    sooner(fPendingFixedStart);
    if (fAutomation && fOptions.Contains(plcoHandleFixedTime) && GetNextFixedTimeItem())
        sooner(GetNextFixedTime());
    if (fWaitingForLoad)
        for (const TDateTime since : fLoadWaitSince)
            if (since >= 0)
                sooner(since + kLoadWaitLimit / 86400.0);
    return std::uint32_t(std::clamp(std::ceil(ms), 1.0, 100.0));
}

void TPlaybackControl::FixedTimeCheck()
{
    if (!fAutomation || !fOptions.Contains(plcoHandleFixedTime))
        return;
    try {
        Ref<IPlaylistItem> item = GetNextFixedTimeItem();
        const TDateTime due = GetNextFixedTime();
        if (!item || due < 0 || Instance()->FakeNow() < due)
            return;
        const int index = IndexOf(item.get());
        // The item is already on air, or the automation is about to start it at that time.
        const int holder = GetPlayerOfItem(item.get());
        if (index < 0 || StateAt(index) != pisNormal || (holder >= 0 && Player(holder)->IsActive()))
            return;
        Debug(QStringLiteral("Fixed time reached, jump to: %1 - %2").arg(TimeText(due), item->GetTitle()));
        DoAutomationJump(item.get(), false);
        fChanged |= CHANGE_FORCED;
    } catch (...) {
        // Tried again at the next tick.
    }
}

// ---------------------------------------------------------------------------------------------
// The cycle

void TPlaybackControl::IncUpdateState()
{
    // Whatever raises in the cycle stays in it: the edit that caused the cycle has succeeded.
    fCycleFaultSeen = false;
    try {
        TPlaylist::IncUpdateState();
    } catch (...) {
        LogCycleFault(CurrentExceptionText());
    }
    if (IsDeleting() || fStopping)
        return;
    RunSweeps();
    Settle();
    // A fault that did not come back this time is logged again when it does.
    if (!fCycleFaultSeen)
        fCycleFault.clear();
    PublishState();
}

void TPlaybackControl::RunSweeps()
{
    const TDateTime base = GetTimingBaseTime();
    // A step that raises is logged (once while it repeats) and counts as no change: nothing
    // leaves the cycle into the edit or the thread that caused it, and the other steps still run.
    auto guarded = [this](auto&& iStep) -> bool {
        try {
            return iStep();
        } catch (...) {
            LogCycleFault(CurrentExceptionText());
            return false;
        }
    };
    // Each sweep either changes the list or the players, or is the last; a bound keeps a rule
    // that reports a change without making one from spinning the cycle forever.
    for (int sweep = 0; sweep < 10000; ++sweep) {
        bool changed = false;
        if (fAutomation) {
            guarded([&] {
                DoCalculateTiming(base);
                return false;
            });
            changed = guarded([&] { return CheckEmbeddedPlaylists(); })
                      || guarded([&] { return AutomationPlayerHousekeeping(); });
            if (!changed) {
                changed = guarded([&] {
                    try {
                        const bool result = AutomationStep();
                        fNoPlayerLogged = false;
                        return result;
                    } catch (const ENoPlayer& e) {
                        // Not fatal for the station: logged once, and the cycle goes on; the next
                        // cycle tries again once a player is free.
                        if (!fNoPlayerLogged)
                            Log(lcError, QStringLiteral("Playlist %1: %2").arg(fIndex + 1).arg(e.Message()));
                        fNoPlayerLogged = true;
                        return false;
                    }
                });
            }
            if (!changed)
                guarded([&] {
                    AutomationPreload();
                    return false;
                });
            guarded([&] {
                UpdateLinkFlags();
                return false;
            });
            if (!changed)
                changed = guarded([&] { return RepeatPlayedItems(); });
            if (!changed && fOptions.Contains(plcoCleanUpHistory))
                changed = guarded([&] { return CleanUpHistory(); });
        } else {
            changed = guarded([&] { return CheckEmbeddedPlaylists(); });
            if (!changed) {
                guarded([&] {
                    AssistPlayerHousekeeping();
                    return false;
                });
                changed = guarded([&] { return AssistLinkCheck(); }) || guarded([&] { return AssistAutoLoad(); })
                          || guarded([&] { return RepeatPlayedItems(); });
            }
            if (!changed && fOptions.Contains(plcoCleanUpNonPlayables))
                changed = guarded([&] { return CleanUpNonPlayables(); });
            if (!changed && fOptions.Contains(plcoCleanUpHistory))
                changed = guarded([&] { return CleanUpHistory(); });
        }
        if (!changed)
            return;
    }
    Log(lcError, QStringLiteral("Playlist %1: the update cycle did not settle").arg(fIndex + 1));
}

void TPlaybackControl::LogCycleFault(const QString& iText)
{
    fCycleFaultSeen = true;
    if (iText == fCycleFault)
        return;
    fCycleFault = iText;
    Log(lcError, QStringLiteral("Error in the update cycle of playlist %1: %2").arg(fIndex + 1).arg(iText));
}

void TPlaybackControl::Settle()
{
    // Each step on its own: one that raises leaves the others to do their part.
    auto guarded = [this](auto&& iStep) {
        try {
            iStep();
        } catch (...) {
            LogCycleFault(CurrentExceptionText());
        }
    };
    guarded([&] { UpdateAutoHookContainers(nullptr); });
    guarded([&] { DoCalculateTiming(GetTimingBaseTime()); });
    guarded([&] { UpdateNextItemPrerolls(); });
    guarded([&] { UpdateIsNext(); });
    guarded([&] { UpdateNextItems(); });
    guarded([&] { UpdateHandover(); });
    if (fOptions.Contains(plcoAutoFloat))
        guarded([&] { BalanceFixTimes(); });
    guarded([&] { FlushRecycleBin(); });
    guarded([&] { CleanUpBackgroundSourceControls(); });
    guarded([&] {
        if (Ref<ILogicEngine> engine = LogicEngineOf(Instance()))
            engine->SetParameterValue(fLogicEnginePrefix + QStringLiteral("Mode"),
                                      TParameterValue(fAutomation ? QStringLiteral("AUTO") : QStringLiteral("ASSIST")));
    });
    // A wait for a load ends with the load.
    for (int p = 0; p < int(fPlayer.size()); ++p)
        if (Player(p)->GetState() != psLoading)
            fLoadWaitSince[std::size_t(p)] = -1;
    // A forced next holds until the start it forces: the fade it began usually still holds the
    // floor when this cycle ends. Without a start still to come (stopped, ran empty) it goes.
    if (!fForceNextHeld)
        fForceNext = false;
    fForceNextHeld = false;
}

void TPlaybackControl::FlushRecycleBin()
{
    if (fToRecycleBin->GetCount() == 0)
        return;
    {
        std::lock_guard lock(fBinMutex);
        fBinQueue.push_back(fToRecycleBin);
    }
    fToRecycleBin = Ref<IPlaylist>(Create<TTemporaryPlaylist>(Instance(), false).get());
}

void TPlaybackControl::EndUpdate()
{
    TPlaylist::EndUpdate();
    auto* mutex = dynamic_cast<TMutex*>(ObjectMutex().get());
    if (!mutex || mutex->IsOwnedByCurrentThread())
        return;
    std::lock_guard lock(fBinMutex);
    if (fBinQueue.empty())
        return;
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    Ref<IPlaylist> bin = instance ? QueryRef<IPlaylist>(instance->GetRecycleBin()) : Ref<IPlaylist>();
    for (const Ref<IPlaylist>& removed : fBinQueue) {
        if (!bin)
            break;
        try {
            TUpdateScope update(*bin);
            bin->InsertList(0, removed.get(), true);
        } catch (...) {
            DebugOutput(QStringLiteral("PlaybackControl: recycle bin: %1").arg(CurrentExceptionText()));
        }
    }
    fBinQueue.clear();
}

bool TPlaybackControl::AutomationPlayerHousekeeping()
{
    // A stream whose connection is lost gives way at once to the next item when that one is
    // ready (loaded in a player, or with a current prebuffered source, as single-player
    // automation keeps it): the station would otherwise be silent for the stream's whole
    // reconnect window. With nothing ready the stream keeps its window and may come back.
    const auto streamLost = [](TOrdinaryPlayerControl* iPlayer) {
        Ref<ISourceControl> control = iPlayer->GetOnAirSourceControl();
        return control && IsStreamConnectionLost(control->GetSource().get());
    };
    // An item whose fault is already known (its prebuffering or its open failed) is skipped at
    // its turn: the one after it is what follows the stream.
    const auto nextReady = [&] {
        for (int i = 0; i < ItemCount(); ++i) {
            if (StateAt(i) != pisNormal)
                continue;
            const int holder = GetPlayerOfItem(DoGetPlaylistItem(i));
            if (holder >= 0) {
                const TPlayerState state = Player(holder)->GetState();
                if (state == psError)
                    continue;
                return StateIn(state, {psLoaded, psPaused});
            }
            if (!HasCurrentPrebuffer(i) && MetadataAt(i)->GetStatusFlags().Contains(pisfPrebufferError))
                continue;
            return HasCurrentPrebuffer(i);
        }
        return false;
    };
    bool closed = false;
    for (const Ref<TOrdinaryPlayerControl>& player : fPlayer) {
        const TPlayerState state = player->GetState();
        Ref<IPlaylistItem> item = player->GetItem();
        const int index = item ? IndexOf(item.get()) : -1;
        if (state == psPlaying && index >= 0 && streamLost(player.get()) && nextReady()) {
            // The loss itself was reported by the connection, as a warning naming the item: one
            // fault, one alarm; what the playlist does about it is information.
            Log(lcInfo, QStringLiteral("Playlist %1: stream \"%2\" lost its connection; the next item starts")
                               .arg(fIndex + 1)
                               .arg(item->GetTitle()));
            SetState(index, pisPlayed);
            player->DoStop();
            player->DoClose();
            closed = true;
            continue;
        }
        if (StateIn(state, {psEOF, psError, psStopped})) {
            if (index >= 0 && state == psError && (StateAt(index) == pisNormal || StateAt(index) == pisPlaying)) {
                // Never started (its background open failed), or started and its decoding
                // stopped long before its end: an erroneous item, not a played one.
                LogErroneousSkip(item.get(), item->GetTitle(), player->GetErrorMessage(), lcError);
                SetState(index, pisSkipped);
            } else if (index >= 0) {
                SetState(index, pisPlayed);
            }
            player->DoStop();
            player->DoClose();
            closed = true;
        } else if (state == psLoaded && index >= 0 && MetadataAt(index)->DoGetStatusFlags().Contains(pisfOverflow)) {
            player->DoClose();
            closed = true;
        }
    }
    return closed;
}

bool TPlaybackControl::AutomationStep()
{
    bool useInAutomation = false;
    bool holdsFloor = false;
    bool pastStartNext = false;
    for (const Ref<TOrdinaryPlayerControl>& player : fPlayer) {
        useInAutomation = useInAutomation || player->GetOptions().Contains(poUseInAutomation);
        const TPlayerState state = player->GetState();
        const bool after = player->IsAfterStartNext();
        if ((state == psPlaying && !after) || (state == psFading && player->IsActive()))
            holdsFloor = true;
        if ((state == psPlaying && after) || state == psFading)
            pastStartNext = true;
    }
    bool changed = false;
    fWaitingForLoad = false;
    fForceNextHeld = useInAutomation && fAutomationPlaying && holdsFloor && ItemCount() > 0;
    while (useInAutomation && fAutomationPlaying && !holdsFloor && ItemCount() > 0) {
        // A pass that skipped or inserted an item moved the times of those after it: the next
        // candidate is judged on the times as they are now, or an item a skipped one would have
        // pushed past a hard fixed time is skipped too, and the fixed time is met early.
        if (changed)
            DoCalculateTiming(GetTimingBaseTime());
        bool goOn = false;
        // The pass's candidate once chosen: a fault from here on is the item's.
        Ref<IPlaylistItem> current;
        const auto pass = [&] {
            if (WaitForLoadingPlayers()) {
                fForceNextHeld = true;
                return false;
            }
            // The candidate.
            int candidate = -1;
            bool anyPlayable = !fOptions.Contains(plcoAutomationKeepNonPlayables);
            if (!anyPlayable)
                for (int i = 0; i < ItemCount() && !anyPlayable; ++i)
                    anyPlayable = StateAt(i) == pisNormal && DoGetPlaylistItem(i)->IsPlayable()
                                  && !DoGetPlaylistItem(i)->GetOptions().Contains(pioSkipInAutomation);
            if (anyPlayable) {
                for (int i = 0; i < ItemCount() && candidate < 0; ++i) {
                    if (StateAt(i) != pisNormal)
                        continue;
                    const int holder = GetPlayerOfItem(DoGetPlaylistItem(i));
                    if (holder < 0 || StateIn(Player(holder)->GetState(), {psLoaded, psPaused}))
                        candidate = i;
                }
            }
            if (candidate < 0) {
                if (!fPlaylistEmptySent) {
                    Log(lcError, QStringLiteral("Playlist %1 ran empty.").arg(fIndex));
                    fPlaylistEmptySent = true;
                    NotifyObservers(MSG_PLAYBACKCONTROL_PLAYLISTEMPTY, {fIndex}, nullptr);
                    RunStandardActions(salPlaylistEmpty, true);
                }
                return false;
            }
            Ref<IPlaylistItem> item(DoGetPlaylistItem(candidate));
            current = item;
            TPlaybackControlItemMetadata* metadata = MetadataAt(candidate);
            const TPlaylistItemOptions options = item->GetOptions();
            if ((metadata->DoGetStatusFlags().Contains(pisfOverflow) && fIgnoreOverflowCount == 0)
                || options.Contains(pioSkipInAutomation)) {
                Debug(QStringLiteral("Skipping: %1").arg(item->GetTitle()));
                if (const int holder = GetPlayerOfItem(item.get()); holder >= 0)
                    Player(holder)->DoClose();
                SetState(candidate, pisSkipped);
                goOn = true;
                return true;
            }
            if (options.Contains(pioNoOverlap) && pastStartNext) {
                fForceNextHeld = true;
                return false;
            }
            // A fixed-time item the automation waits for: started at its time, never early. The
            // wait is not slept here (that would hold the lock, and with it every player and
            // every edit); the update thread wakes at the time and runs the cycle again.
            fPendingFixedItem = nullptr;
            fPendingFixedStart = -1;
            if (!fForceNext && metadata->DoGetStatusFlags().Contains(pisfFixedStart)
                && metadata->DoGetStatusFlags().Contains(pisfFixedStartWait)) {
                const TDateTime start = metadata->DoGetStartTime(sttCalculated);
                const double wait = (start - Instance()->FakeNow()) * 86400.0;
                // Below half a millisecond the difference is the rounding of the clock's days.
                if (wait > 0.0005) {
                    Debug(QStringLiteral("Fixed time reached too early: target: %1, diff: %2, item: %3")
                              .arg(TimeText(start))
                              .arg(wait, 0, 'f', 3)
                              .arg(item->GetTitle()));
                    if (wait < 0.5) {
                        fPendingFixedItem = item;
                        fPendingFixedStart = start;
                        if (fUpdateThread)
                            fUpdateThread->SignalEvent();
                        return false;
                    }
                    if (fLastUnderrunActionItem.get() == item.get()) {
                        // Its underrun list still runs: what that brings comes first.
                        if (fUnderrunActionsPending)
                            return false;
                        Debug(QStringLiteral("Infinite wait"));
                        Ref<TInfiniteSilencePlaylistItem> silence = Create<TInfiniteSilencePlaylistItem>(Instance());
                        Insert(candidate, silence.get());
                        goOn = true;
                        return true;
                    }
                    fLastUnderrunActionItem = item;
                    fUnderrunActionsPending = bool(fStandardActionRunner);
                    RunStandardActions(salPlaylistEmpty, false);
                    return true;
                }
            }
            if (!item->IsPlayable()) {
                fLastUnderrunActionItem = nullptr;
                LogNonPlayable(item.get());
                RunItemActions(item.get());
                if (dynamic_cast<IBreakPlaylistItem*>(item.get())) {
                    fAutomationPlaying = false;
                    FadeOutOthers(item.get());
                    SetState(candidate, pisPlayed);
                    return true;
                }
                if (auto* command = dynamic_cast<ICommandPlaylistItem*>(item.get())) {
                    if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
                        if (IRemoteController* remote = instance->GetRemoteController())
                            remote->ExecuteCommand(command->GetCommand());
                    FadeOutOthers(item.get());
                }
                SetState(candidate, pisPlayed);
                goOn = true;
                return true;
            }
            if (item->IsEmpty()) {
                fLastUnderrunActionItem = nullptr;
                SetState(candidate, pisSkipped);
                Log(lcWarning, QStringLiteral("Skipping empty item \"%1\"").arg(item->GetTitle()));
                goOn = true;
                return true;
            }
            // A padded item starts with the one after it and sounds after its padding: it plays
            // on its own, and the next pass starts its follower.
            if (item->GetPadding() > 0) {
                fLastUnderrunActionItem = nullptr;
                PlayPaddedAt(candidate, std::max(0, fAutomationPlayer));
                goOn = true;
                return true;
            }
            int playerIndex = GetPlayerOfItem(item.get());
            if (playerIndex < 0) {
                playerIndex = ChoosePlayer();
                TOrdinaryPlayerControl* player = Player(playerIndex);
                if (Ref<IPlaylistItem> held = player->GetItem()) {
                    if (const int heldIndex = IndexOf(held.get()); heldIndex >= 0)
                        SetState(heldIndex, pisPlayed);
                }
                if (StateIn(player->GetState(), {psPlaying, psFading}))
                    if (Ref<ISourceControl> tail = player->GetOnAirSourceControl())
                        AddBackgroundSourceControl(playerIndex, tail.get());
                player->DoClose();
                OpenForAutomation(player, candidate);
            }
            TOrdinaryPlayerControl* player = Player(playerIndex);
            if (StateIn(player->GetState(), {psLoaded, psPaused})) {
                fLastUnderrunActionItem = nullptr;
                if (player->DoStart()) {
                    // The start a forced next asked for: the one after it waits for its time again.
                    fForceNext = false;
                    MarkItemStarted(IndexOf(item.get()));
                    FadeOutOthers(item.get());
                }
                return true;
            }
            if (player->GetState() == psError) {
                LogErroneousSkip(item.get(), item->GetTitle(), player->GetErrorMessage(), lcError);
                SetState(IndexOf(item.get()), pisSkipped);
                player->DoClose();
            }
            // Loading in the background: the next pass waits for it.
            goOn = true;
            return true;
        };
        bool passChanged = false;
        try {
            passChanged = pass();
        } catch (const ENoPlayer&) {
            throw;
        } catch (...) {
            // An item whose open or start raises (a file, a decoder, a sink that fails) is an
            // erroneous item: skipped once, and the next is started in this same pass, at the
            // frame the failed one was due. Before a candidate, or with its player on air, the
            // fault is the cycle's.
            const int holder = current ? GetPlayerOfItem(current.get()) : -1;
            if (!current || (holder >= 0 && Player(holder)->IsActive()))
                throw;
            SkipErroneous(current.get(), CurrentExceptionText());
            goOn = true;
            passChanged = true;
        }
        changed = changed || passChanged;
        if (!goOn)
            return passChanged || changed;
    }
    return changed;
}

int TPlaybackControl::ChoosePlayer()
{
    if (fAutomationPlayer >= 0 && fAutomationPlayer < int(fPlayer.size()))
        return fAutomationPlayer;
    for (int p = 0; p < int(fPlayer.size()); ++p)
        if (Player(p)->GetOptions().Contains(poUseInAutomation) && Player(p)->GetState() == psEmpty)
            return p;
    for (int i = 0; i < ItemCount(); ++i) {
        const int holder = GetPlayerOfItem(DoGetPlaylistItem(i));
        if (holder >= 0 && !Player(holder)->IsActive())
            return holder;
    }
    int last = -1;
    for (int i = 0; i < ItemCount(); ++i) {
        const int holder = GetPlayerOfItem(DoGetPlaylistItem(i));
        if (holder >= 0 && StateIn(Player(holder)->GetState(), {psLoaded, psPaused}))
            last = holder;
    }
    if (last >= 0)
        return last;
    throw ENoPlayer(QStringLiteral("Fatal error: Did not find a player!"));
}

bool TPlaybackControl::HasCurrentPrebuffer(int iIndex)
{
    TPlaybackControlItemMetadata* metadata = MetadataAt(iIndex);
    Ref<ISourceControl> control = Ref<IPlaybackControlItemMetadata>(metadata)->GetSourceControl();
    return control && metadata->GetSourceHash() == DoGetPlaylistItem(iIndex)->GetHash(pidFilledIn);
}

void TPlaybackControl::OpenForAutomation(TOrdinaryPlayerControl* iPlayer, int iIndex)
{
    // A hook container takes its content first: what was prebuffered must be that content.
    UpdateAutoHookContainers(DoGetPlaylistItem(iIndex));
    // A prebuffered source is taken over at once. Anything else may be a slow file (a share, a
    // download): opened under the lock it would hold every player and edit of the playlist, so
    // it opens in the background and the automation waits for it, at most kLoadWaitLimit.
    // While the automation is not running nothing is due, and the item is ready as it starts.
    const bool async = fAutomationPlaying && !HasCurrentPrebuffer(iIndex);
    OpenInPlayer(iPlayer, iIndex, async);
    if (async && iPlayer->GetState() == psLoading)
        fLoadWaitSince[std::size_t(iPlayer->GetIndex())] = Instance()->FakeNow();
}

bool TPlaybackControl::WaitForLoadingPlayers()
{
    const TDateTime now = Instance()->FakeNow();
    bool waiting = false;
    for (int p = 0; p < int(fPlayer.size()); ++p) {
        TOrdinaryPlayerControl* player = Player(p);
        TDateTime& since = fLoadWaitSince[std::size_t(p)];
        if (player->GetState() != psLoading) {
            since = -1;
            continue;
        }
        if (since < 0)
            since = now;
        if ((now - since) * 86400.0 < kLoadWaitLimit - kTimeSlack) {
            waiting = true;
            continue;
        }
        // Given up: its build, should it still end, is no longer awaited.
        Ref<IPlaylistItem> item = player->GetItem();
        Log(lcError, QStringLiteral("Skipping item \"%1\": not loaded within %2 seconds")
                         .arg(item ? item->GetTitle() : QString())
                         .arg(kLoadWaitLimit));
        player->DoClose();
        since = -1;
        const int index = item ? IndexOf(item.get()) : -1;
        if (index >= 0 && StateAt(index) == pisNormal)
            SetState(index, pisSkipped);
    }
    // The update thread wakes at the end of the wait (GetUpdateThreadWait).
    fWaitingForLoad = waiting;
    return waiting;
}

void TPlaybackControl::SkipErroneous(IPlaylistItem* iItem, const QString& iError)
{
    Ref<IPlaylistItem> item(iItem);
    LogErroneousSkip(item.get(), item->GetTitle(), iError, lcError);
    if (const int holder = GetPlayerOfItem(item.get()); holder >= 0) {
        try {
            Player(holder)->DoClose();
        } catch (...) {
            LogCycleFault(CurrentExceptionText());
        }
    }
    if (const int index = IndexOf(item.get()); index >= 0)
        SetState(index, pisSkipped);
}

void TPlaybackControl::LogErroneousSkip(IPlaylistItem* iItem, const QString& iName, const QString& iError,
                                        TLogCategory iLevel)
{
    // One fault, one alarm: a file that went missing before its turn was reported by its
    // prebuffering already; the skip it leads to is still written down, as information.
    TPlaybackControlItemMetadata* metadata = MetadataOf(iItem);
    const bool known = metadata && !iError.isEmpty() && metadata->LoggedFault() == iError;
    Log(known ? lcInfo : iLevel, QStringLiteral("Skipping erroneous item \"%1\": %2").arg(iName, iError));
    if (metadata)
        metadata->SetLoggedFault(iError);
}

void TPlaybackControl::AutomationPreload()
{
    for (int round = 0; round < 100; ++round) {
        AutomationLoadPlayers();
        if (!AutomationPlayerHousekeeping())
            return;
    }
}

void TPlaybackControl::AutomationLoadPlayers()
{
    for (int p = 0; p < int(fPlayer.size()); ++p) {
        TOrdinaryPlayerControl* player = Player(p);
        if (!player->GetOptions().Contains(poUseInAutomation) || player->GetState() != psEmpty)
            continue;
        if (fAutomationPlayer >= 0 && fAutomationPlayer != p)
            continue;
        TNextItemFilter filter;
        filter.ExcludedStatusFlags.Include(pisfOverflow);
        filter.ExcludedOptions.Include(pioSkipInAutomation);
        for (int attempt = 0; attempt < ItemCount(); ++attempt) {
            const int index = FindNextItem(filter);
            if (index < 0)
                break;
            OpenForAutomation(player, index);
            if (player->GetState() != psError)
                break;
            Ref<IPlaylistItem> item(DoGetPlaylistItem(index));
            LogErroneousSkip(item.get(), item->GetTitle(), player->GetErrorMessage(), lcWarning);
            player->DoClose();
            SetState(index, pisSkipped);
        }
    }
}

void TPlaybackControl::FadeOutOthers(IPlaylistItem* iItem)
{
    if (!iItem->GetOptions().Contains(pioFadeOutAll))
        return;
    for (const Ref<TOrdinaryPlayerControl>& player : fPlayer)
        if (player->GetState() == psPlaying && player->GetItem().get() != iItem)
            player->DoFadeOut();
    for (const TBackgroundSourceControlInfo& info : fBackgroundSourceControls)
        info.SourceControl->FadeOut();
}

int TPlaybackControl::FirstLoadedPlayer(int& oIndex)
{
    int best = -1;
    oIndex = INT_MAX;
    for (int p = 0; p < int(fPlayer.size()); ++p) {
        if (Player(p)->GetState() != psLoaded)
            continue;
        Ref<IPlaylistItem> item = Player(p)->GetItem();
        const int index = item ? IndexOf(item.get()) : -1;
        if (index >= 0 && index < oIndex) {
            best = p;
            oIndex = index;
        }
    }
    return best;
}

void TPlaybackControl::UpdateIsNext()
{
    int bestIndex = 0;
    const int best = FirstLoadedPlayer(bestIndex);
    for (int p = 0; p < int(fPlayer.size()); ++p)
        Player(p)->SetIsNext(p == best);
}

void TPlaybackControl::UpdateNextItemPrerolls()
{
    auto give = [&](int iIndex, double iPreroll) {
        if (iIndex < 0)
            return;
        if (Ref<ISourceControl> control = Ref<IPlaybackControlItemMetadata>(MetadataAt(iIndex))->GetSourceControl())
            control->SetNextItemPreroll(iPreroll);
        if (const int holder = GetPlayerOfItem(DoGetPlaylistItem(iIndex)); holder >= 0)
            Player(holder)->SetNextItemPreroll(iPreroll);
    };
    int previous = -1;
    for (int i = GetHistoryCount(); i < ItemCount(); ++i) {
        TPlaybackControlItemMetadata* metadata = MetadataAt(i);
        if (metadata->DoGetState() != pisNormal || metadata->DoGetStatusFlags().Contains(pisfOverflow))
            continue;
        IPlaylistItem* item = DoGetPlaylistItem(i);
        if (item->IsCueable()) {
            give(previous, item->GetEffectivePreroll());
            previous = i;
        } else {
            give(previous, 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Automation control

void TPlaybackControl::SetAutomation(bool iValue)
{
    TUpdateScope update(*this);
    if (!fOptions.Contains(plcoAllowAutomation) || fAutomation == iValue)
        return;
    Debug(QStringLiteral("Playlist %1 automation %2").arg(fIndex + 1).arg(iValue ? u"ON" : u"OFF"));
    fAutomation = iValue;
    fAutomationPlaying = false;
    fAutomationPlayer = -1;
    fPendingFixedItem = nullptr;
    fPendingFixedStart = -1;
    fWaitingForLoad = false;
    double chosenRemaining = -1;
    for (int p = 0; p < int(fPlayer.size()); ++p) {
        TOrdinaryPlayerControl* player = Player(p);
        if (player->GetPFL() && !player->GetOptions().Contains(poIndependentPFL))
            player->DoSetPFL(false);
        player->SetAutoFadeOut(iValue);
        player->SetDisableLoop(iValue);
        Ref<IPlaylistItem> item = player->GetItem();
        const TPlayerState state = player->GetState();
        const int index = item ? IndexOf(item.get()) : -1;
        if (item && (state == psEOF || state == psError)) {
            if (state == psError)
                LogErroneousSkip(item.get(), item->GetSummary(), player->GetErrorMessage(), lcWarning);
            if (index >= 0)
                SetState(index, pisSkipped);
            player->DoClose();
        } else if (state == psLoaded) {
            player->DoClose();
        }
        if (iValue && state == psPlaying) {
            fAutomationPlaying = true;
            if (fOptions.Contains(plcoAutomationSinglePlayer)) {
                double remaining = 0;
                if (Ref<ISourceControl> control = player->GetOnAirSourceControl(); control && item && item->IsCueable())
                    remaining = item->GetEffectivePlaybackEnd() - control->GetPosition();
                if (fAutomationPlayer < 0 || remaining > chosenRemaining) {
                    fAutomationPlayer = p;
                    chosenRemaining = remaining;
                }
            }
        }
    }
    if (fOptions.Contains(plcoAutomationSinglePlayer) && fAutomationPlayer < 0)
        for (int p = 0; p < int(fPlayer.size()) && fAutomationPlayer < 0; ++p)
            if (Player(p)->GetOptions().Contains(poUseInAutomation))
                fAutomationPlayer = p;
    fChanged |= cdAutomationMode;
    NotifyObservers(iValue ? MSG_PLAYBACKCONTROL_AUTOMATIONON : MSG_PLAYBACKCONTROL_AUTOMATIONOFF, {fIndex}, nullptr);
}

void TPlaybackControl::AutomationPlay()
{
    TUpdateScope update(*this);
    if (!fAutomation)
        return;
    fAutomationPlaying = true;
    fChanged |= cdAutomationRun;
}

void TPlaybackControl::AutomationStop()
{
    TUpdateScope update(*this);
    if (!fAutomation)
        return;
    fAutomationPlaying = false;
    fPendingFixedItem = nullptr;
    fPendingFixedStart = -1;
    for (const Ref<TOrdinaryPlayerControl>& player : fPlayer)
        if (player->GetState() == psPlaying)
            player->DoFadeOut();
    for (const TBackgroundSourceControlInfo& info : fBackgroundSourceControls)
        info.SourceControl->FadeOut();
    fChanged |= cdAutomationRun;
}

void TPlaybackControl::AutomationNext()
{
    TUpdateScope update(*this);
    DoAutomationNext();
}

void TPlaybackControl::DoAutomationNext()
{
    if (!fAutomation)
        return;
    fAutomationPlaying = true;
    auto mayFade = [](IPlaylistItem* iItem, bool iAfterStartNext) {
        if (!iItem)
            return true;
        const TPlaylistItemOptions options = iItem->GetOptions();
        return !options.Contains(pioNoFadeOut) && !(iAfterStartNext && options.Contains(pioNoFadeOutAfterStartNext));
    };
    for (const Ref<TOrdinaryPlayerControl>& player : fPlayer)
        if (player->GetState() == psPlaying && mayFade(player->GetItem().get(), player->IsAfterStartNext()))
            player->DoFadeOut();
    for (const TBackgroundSourceControlInfo& info : fBackgroundSourceControls)
        if (info.SourceControl->GetState() == scsPlaying
            && mayFade(info.SourceControl->GetItem().get(), info.SourceControl->IsAfterStartNext()))
            info.SourceControl->FadeOut();
    fChanged |= cdAutomationRun;
    ++fIgnoreOverflowCount;
    try {
        RunSweeps();
        Settle();
    } catch (...) {
        --fIgnoreOverflowCount;
        throw;
    }
    --fIgnoreOverflowCount;
}

void TPlaybackControl::AutomationForceNext()
{
    TUpdateScope update(*this);
    fForceNext = true;
    DoAutomationNext();
}

void TPlaybackControl::AutomationBreak()
{
    TUpdateScope update(*this);
    fAutomationPlaying = false;
}

void TPlaybackControl::AutomationJump(IPlaylistItem* iItem)
{
    TUpdateScope update(*this);
    DoAutomationJump(iItem, false);
}

void TPlaybackControl::AutomationJumpSoft(IPlaylistItem* iItem)
{
    TUpdateScope update(*this);
    DoAutomationJump(iItem, true);
}

void TPlaybackControl::DoAutomationJump(IPlaylistItem* iItem, bool iSoft)
{
    if (!fAutomation)
        return;
    const int target = iItem ? IndexOf(iItem) : -1;
    if (target < 0)
        throw Exception(QStringLiteral("AutomationJump: Invalid item"));
    for (int i = 0; i < target; ++i)
        if (StateAt(i) == pisNormal && QueryDelete(i))
            SetState(i, pisSkipped);
    if (!iSoft)
        DoAutomationNext();
}

void TPlaybackControl::AssistNext()
{
    TUpdateScope update(*this);
    if (fAutomation)
        return;
    int bestIndex = 0;
    const int best = FirstLoadedPlayer(bestIndex);
    for (int p = 0; p < int(fPlayer.size()); ++p)
        if (p != best && Player(p)->GetState() == psPlaying)
            Player(p)->DoFadeOut();
    if (best >= 0 && Player(best)->DoStart())
        MarkItemStarted(bestIndex);
}

// ---------------------------------------------------------------------------------------------
// Assist mode

void TPlaybackControl::AssistPlayerHousekeeping()
{
    for (int p = 0; p < int(fPlayer.size()); ++p) {
        TOrdinaryPlayerControl* player = Player(p);
        Ref<IPlaylistItem> item = player->GetItem();
        const int index = item ? IndexOf(item.get()) : -1;
        const TPlayerControlOptions options = player->GetOptions();
        switch (player->GetState()) {
        case psPlaying:
        case psFading:
            // Past its start-next point a linked item hands over to its continuation.
            if (!player->IsActive())
                AdvanceLinkChain(p);
            break;
        case psEOF:
            if (AdvanceLinkChain(p))
                break;
            if (options.Contains(poAutoUnloadEOF)) {
                if (index >= 0)
                    SetState(index, pisPlayed);
                player->DoClose();
            } else if (options.Contains(poAutoStopOnEOF)) {
                player->DoReset();
            }
            break;
        case psError:
            if (options.Contains(poAutoUnloadError)) {
                if (index >= 0)
                    SetState(index, pisSkipped);
                player->DoClose();
            }
            break;
        case psPaused: {
            bool anyActive = false;
            for (const Ref<TOrdinaryPlayerControl>& other : fPlayer)
                anyActive = anyActive || other->IsActive();
            if (anyActive && options.Contains(poAutoReleasePause)) {
                if (options.Contains(poAutoUnloadSTOP)) {
                    if (index >= 0)
                        SetState(index, pisPlayed);
                    player->DoClose();
                } else {
                    player->DoReset();
                }
            }
            break;
        }
        case psStopped:
            if (options.Contains(poAutoUnloadSTOP)) {
                if (index >= 0)
                    SetState(index, pisPlayed);
                player->DoClose();
            } else {
                player->DoReset();
            }
            break;
        default: break;
        }
    }
}

bool TPlaybackControl::AssistAutoLoad()
{
    for (int p = 0; p < int(fPlayer.size()); ++p) {
        TOrdinaryPlayerControl* player = Player(p);
        const TPlayerControlOptions options = player->GetOptions();
        if (player->GetState() != psEmpty || !options.Contains(poAutoLoad))
            continue;
        if (options.Contains(poAutoLoadSingle)) {
            bool busy = false;
            for (const Ref<TOrdinaryPlayerControl>& other : fPlayer)
                busy = busy
                       || (other->GetOptions().Contains(poAutoLoad)
                           && StateIn(other->GetState(), {psLoading, psLoaded}));
            if (busy)
                continue;
        }
        if (PlayerAutoLoad(p, true))
            return true;
    }
    return false;
}

void TPlaybackControl::UpdateLinkFlags()
{
    // Linked items continue into the next without a gap: the items that follow a linked one
    // are its chain's slaves, never loaded ahead, started by the chain in the same player.
    bool chained = false;
    bool previousLinked = false;
    for (int i = 0; i < ItemCount(); ++i) {
        TPlaybackControlItemMetadata* metadata = MetadataAt(i);
        TPlaylistItemStatusFlags status = metadata->DoGetStatusFlags();
        status.Exclude(pisfInLinkChain).Exclude(pisfLinkSlave).Exclude(pisfLinkSlavePadded);
        const TPlaylistItemState state = metadata->DoGetState();
        if (state == pisNormal || state == pisPlaying) {
            IPlaylistItem* item = DoGetPlaylistItem(i);
            const bool linked = item->GetOptions().Contains(pioLinked);
            const bool padded = item->IsCueable() && item->GetPadding() > 0;
            if (previousLinked)
                status.Include(pisfInLinkChain);
            if (linked && padded)
                status.Include(pisfLinkSlave).Include(pisfLinkSlavePadded);
            if (chained)
                status.Include(pisfLinkSlave);
            chained = !linked ? false : chained ? true : !padded;
            previousLinked = linked;
        }
        if (!(status == metadata->DoGetStatusFlags()))
            metadata->SetStatusFlags(status);
    }
}

bool TPlaybackControl::AssistLinkCheck()
{
    std::vector<IPlaylistItem*> formerSlaves;
    for (int i = 0; i < ItemCount(); ++i)
        if (MetadataAt(i)->DoGetStatusFlags().Contains(pisfLinkSlave))
            formerSlaves.push_back(DoGetPlaylistItem(i));
    UpdateLinkFlags();
    bool closed = false;
    // An item that is no slave any more is loaded like any other: players that loaded past it
    // let go, so loading starts again in order.
    for (IPlaylistItem* former : formerSlaves) {
        const int index = IndexOf(former);
        if (index < 0 || MetadataAt(index)->DoGetStatusFlags().Contains(pisfLinkSlave))
            continue;
        for (const Ref<TOrdinaryPlayerControl>& player : fPlayer) {
            Ref<IPlaylistItem> held = player->GetItem();
            if (held && IndexOf(held.get()) > index && StateIn(player->GetState(), {psLoaded, psError})
                && player->GetOptions().Contains(poAutoLoad)) {
                player->DoClose();
                closed = true;
            }
        }
    }
    for (int i = 0; i < ItemCount(); ++i) {
        if (!MetadataAt(i)->DoGetStatusFlags().Contains(pisfLinkSlave))
            continue;
        const int holder = GetPlayerOfItem(DoGetPlaylistItem(i));
        if (holder >= 0 && StateIn(Player(holder)->GetState(), {psLoaded, psError})) {
            Player(holder)->DoClose();
            closed = true;
        }
    }
    for (const Ref<TOrdinaryPlayerControl>& player : fPlayer) {
        Ref<IPlaylistItem> item = player->GetItem();
        player->SetAutoFadeOut(item && item->GetOptions().Contains(pioLinked));
    }
    return closed;
}

// ---------------------------------------------------------------------------------------------
// Housekeeping

bool TPlaybackControl::CheckEmbeddedPlaylists()
{
    if (!fEmbeddedPlaylistsCheck)
        return false;
    fEmbeddedPlaylistsCheck = false;
    if (!fOptions.Contains(plcoAutoUnpackEmbeddedPlaylists))
        return false;
    bool changed = false;
    for (int i = 0; i < ItemCount(); ++i) {
        // At most as many unpacks as items: an embedded playlist that holds itself cannot spin.
        for (int guard = 0; i < ItemCount() && guard < 1000; ++guard) {
            IPlaylistItem* item = DoGetPlaylistItem(i);
            if (!dynamic_cast<IEmbeddedPlaylistPlaylistItem*>(item) || StateAt(i) != pisNormal)
                break;
            const int before = ItemCount();
            UnpackEmbeddedPlaylist(item);
            changed = true;
            if (ItemCount() == before - 1 && i >= ItemCount())
                break;
        }
    }
    return changed;
}

bool TPlaybackControl::CleanUpHistory()
{
    if (fOptions.Contains(plcoRepeatMode))
        return false;
    bool changed = false;
    int i = 0;
    while (i < ItemCount()) {
        if (GetTotalHistoryCount() <= fMaxHistoryCount)
            break;
        const TPlaylistItemState state = StateAt(i);
        if (state != pisPlayed && state != pisSkipped) {
            if (fOptions.Contains(plcoCleanUpHistoryTop))
                break;
            ++i;
            continue;
        }
        if (fOptions.Contains(plcoCleanUpHistoryEndOfHour)) {
            auto slotOf = [&](int iIndex) {
                Ref<IStrings> attributes = DoGetPlaylistItem(iIndex)->GetAttributes();
                return attributes ? attributes->GetValue(QStringLiteral("$PLAYLISTSLOT")) : QString();
            };
            const QString slot = slotOf(i);
            if (!slot.isEmpty()) {
                bool hourOpen = false;
                for (int k = i + 1; k < ItemCount(); ++k) {
                    const TPlaylistItemState s = StateAt(k);
                    if (s != pisPlayed && s != pisSkipped)
                        hourOpen = true;
                    if (slotOf(k) != slot) {
                        if (hourOpen)
                            return changed;
                        break;
                    }
                }
                // No later slot at all: the hour has not ended.
                bool laterSlot = false;
                for (int k = i + 1; k < ItemCount() && !laterSlot; ++k)
                    laterSlot = slotOf(k) != slot;
                if (!laterSlot)
                    return changed;
            }
        }
        // A refused deletion (a player still holds the item) is passed over for this sweep:
        // asking again would refuse again, for ever.
        if (QueryDelete(i) && Delete(i)) {
            changed = true;
        } else {
            ++i;
        }
    }
    return changed;
}

bool TPlaybackControl::RepeatPlayedItems()
{
    if (!fOptions.Contains(plcoRepeatMode))
        return false;
    bool moved = false;
    for (int guard = ItemCount(); guard > 0 && ItemCount() > 0; --guard) {
        const TPlaylistItemState state = StateAt(0);
        if (state != pisPlayed && state != pisSkipped)
            break;
        SetState(0, pisNormal);
        MetadataAt(0)->SetSourceControl(nullptr);
        Move(0, ItemCount() - 1);
        moved = true;
    }
    return moved;
}

bool TPlaybackControl::CleanUpNonPlayables()
{
    bool changed = false;
    for (int i = GetHistoryCount(); i < ItemCount(); ++i) {
        IPlaylistItem* item = DoGetPlaylistItem(i);
        if (item->IsPlayable())
            break;
        if (item->GetOptions().Contains(pioDontMoveToHistory) || StateAt(i) != pisNormal)
            continue;
        LogNonPlayable(item);
        RunItemActions(item);
        SetState(i, pisPlayed);
        changed = true;
    }
    return changed;
}

void TPlaybackControl::UpdateNextItems()
{
    if (fNextItemsLimit <= 0)
        return;
    Ref<IPlaylist> list(Create<TTemporaryPlaylist>(Instance(), false).get());
    std::vector<TDateTime> starts;
    {
        TUpdateScope update(*list);
        int count = 0;
        for (int i = 0; i < ItemCount() && count < fNextItemsLimit; ++i) {
            TPlaybackControlItemMetadata* metadata = MetadataAt(i);
            if (metadata->DoGetStatusFlags().Contains(pisfOverflow) || metadata->DoGetState() == pisPlayed
                || metadata->DoGetState() == pisSkipped)
                continue;
            IPlaylistItem* item = DoGetPlaylistItem(i);
            const TDateTime start = metadata->DoGetStartTime(sttCalculated);
            list->Add(item);
            starts.push_back(start);
            ++count;
            auto* container = dynamic_cast<IContainerLikePlaylistItem*>(item);
            if (container && count <= fNextItemsLimit) {
                if (Ref<IPlaylist> inner = container->GetPlaylist()) {
                    TReadScope read(*inner);
                    for (int k = 0; k < inner->GetCount(); ++k) {
                        list->Add(inner->GetItem(k).get());
                        starts.push_back(start + inner->GetStartTime(k, sttCalculated));
                        if (++count >= fNextItemsLimit)
                            break;
                    }
                }
            }
        }
    }
    TUpdateScope update(*fNextItems);
    fNextItems->Assign(list.get());
    for (int i = 0; i < fNextItems->GetCount() && i < int(starts.size()); ++i)
        fNextItems->GetMetadata(i)->SetStartTime(sttExpected, starts[std::size_t(i)]);
}

// ---------------------------------------------------------------------------------------------
// Background sources

void TPlaybackControl::AddBackgroundSourceControl(int iPlayerIndex, ISourceControl* iSourceControl)
{
    TSourceControlOptions options = iSourceControl->GetOptions();
    options.Exclude(scoLoop);
    iSourceControl->SetOptions(options);
    MessageQueue()->BeginObserve(iSourceControl);
    fBackgroundSourceControls.push_back({iPlayerIndex, Ref<ISourceControl>(iSourceControl)});
}

void TPlaybackControl::CleanUpBackgroundSourceControls()
{
    auto it = fBackgroundSourceControls.begin();
    while (it != fBackgroundSourceControls.end()) {
        const TSourceControlState state = it->SourceControl->GetState();
        if (state == scsPlaying || state == scsFading) {
            ++it;
            continue;
        }
        MessageQueue()->EndObserve(it->SourceControl.get());
        it = fBackgroundSourceControls.erase(it);
    }
}

void TPlaybackControl::ReleaseBackgroundSources()
{
    TUpdateScope update(*this);
    for (const TBackgroundSourceControlInfo& info : fBackgroundSourceControls)
        MessageQueue()->EndObserve(info.SourceControl.get());
    fBackgroundSourceControls.clear();
}

void TPlaybackControl::PlayItemDetached(IPlaylistItem* iItem, IAudioSink* iSink)
{
    if (!iItem || !iItem->IsPlayable())
        throw Exception(QStringLiteral("Item is not playable."));
    Ref<IAudioSource> source = iItem->BuildSource(apOnAir);
    Ref<ISourceControl> control(Create<TOnAirSourceControl>(Instance(), source, Ref<IAudioSink>(iSink)).get());
    control->Play();
    TUpdateScope update(*this);
    AddBackgroundSourceControl(-1, control.get());
}

// ---------------------------------------------------------------------------------------------
// Prebuffering

void TPlaybackControl::PrebufferLoop()
{
    while (!TSimpleThread::CurrentTerminated() && !fStopping) {
        bool built = false;
        try {
            built = PrebufferPass();
        } catch (...) {
            Log(lcError, QStringLiteral("Error in prebuffering thread: %1").arg(CurrentExceptionText()));
            if (Instance()->HasOption(goDebugMode))
                WriteBugReport(Instance(), false);
        }
        if (!built)
            TSimpleThread::WaitForCurrentEvent(100);
    }
}

bool TPlaybackControl::PrebufferPass()
{
    if (fPrebufferCount <= 0)
        return false;
    Ref<IPlaylistItem> item;
    Ref<IPlaybackControlItemMetadata> metadata;
    {
        while (!BeginUpdateWithTimeout(100))
            if (fStopping || TSimpleThread::CurrentTerminated())
                return false;
        int ready = 0;
        for (int i = 0; i < ItemCount() && !item; ++i) {
            TPlaybackControlItemMetadata* m = MetadataAt(i);
            IPlaylistItem* candidate = DoGetPlaylistItem(i);
            if (m->DoGetState() == pisPlayed || m->DoGetState() == pisSkipped) {
                m->SetSourceControl(nullptr);
                continue;
            }
            const TPlaylistItemStatusFlags status = m->DoGetStatusFlags();
            if (candidate->GetOptions().Contains(pioNoPrebuffering) || status.Contains(pisfOverflow)
                || status.Contains(pisfPrebufferError) || !candidate->IsPlayable() || GetPlayerOfItem(candidate) >= 0)
                continue;
            Ref<ISourceControl> control = Ref<IPlaybackControlItemMetadata>(m)->GetSourceControl();
            if (!control) {
                item = Ref<IPlaylistItem>(candidate);
                metadata = Ref<IPlaybackControlItemMetadata>(m);
            } else if (control->GetState() == scsStopped && ++ready >= fPrebufferCount) {
                break;
            }
        }
        // Marked in the same hold, so the commit below sees the flag the scan set.
        if (item)
            metadata->SetStatusFlags(metadata->GetStatusFlags().Include(pisfPrebuffering));
        EndUpdate();
    }
    if (!item)
        return false;
    const QString hash = item->GetHash(pidFilledIn);
    Ref<ISourceControl> control;
    QString error;
    try {
        control = BuildPrebufferSourceControl(item.get());
    } catch (...) {
        error = CurrentExceptionText();
        if (error.isEmpty())
            error = QStringLiteral("Unknown error");
    }
    if (fStopping || TSimpleThread::CurrentTerminated())
        return false;
    while (!BeginUpdateWithTimeout(100))
        if (fStopping || TSimpleThread::CurrentTerminated())
            return false;
    try {
        auto* m = dynamic_cast<TPlaybackControlItemMetadata*>(metadata.get());
        m->SetStatusFlags(m->GetStatusFlags().Exclude(pisfPrebuffering));
        const int index = IndexOf(item.get());
        const TPlaylistItemState state = index >= 0 ? StateAt(index) : pisPlayed;
        if (index >= 0 && MetadataAt(index) == m && state != pisPlayed && state != pisSkipped && !m->GetSourceControl()
            && GetPlayerOfItem(item.get()) < 0 && item->GetHash(pidFilledIn) == hash) {
            if (!error.isEmpty()) {
                Log(lcWarning, QStringLiteral("Error prebuffering item \"%1\": %2").arg(item->GetTitle(), error));
                m->SetLoggedFault(error);
                m->SetStatusFlags(m->GetStatusFlags().Include(pisfPrebufferError));
            } else {
                m->SetSourceControlWithHash(control.get(), hash);
                // Its content-change report drops it again (the message handler below).
                MessageQueue()->BeginObserve(control.get());
                m->SetStatusFlags(m->GetStatusFlags().Exclude(pisfError).Exclude(pisfPrebufferError));
                // Displays show the item as ready.
                QueueItemChange(item->GetObjectID(), cdItemPrebuffered);
                // The next item, ready while the one before it plays, is armed to start at that
                // one's end now. The commit starts no update cycle, and in single-player
                // automation the next may come only with that end, when the control would start
                // the item itself, a block or more late. Only the arm, under the lock held here:
                // a whole cycle would hold the lock while the players' reports wait for it.
                try {
                    ArmPrebufferedHandover(control.get());
                } catch (...) {
                    LogCycleFault(CurrentExceptionText());
                }
            }
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    return true;
}

Ref<ISourceControl> TPlaybackControl::BuildPrebufferSourceControl(IPlaylistItem* iItem)
{
    int p = 0;
    {
        TReadScope read(*this);
        if (fAutomation && fAutomationPlayer >= 0)
            p = fAutomationPlayer;
    }
    // Ready means decoded ahead: an armed start at the running item's end comes at its exact
    // frame, and a read-ahead still catching up then would begin the item with a stall (a short
    // item built on the air's heels on a busy machine).
    Ref<IAudioSource> source = BuildReadyOnAirSource(iItem);
    // The source stays on the player's output, stopped, until the player that opens the item
    // takes it over.
    Ref<IAudioSink> sink = PlayerSinkFor(p, iItem);
    return Ref<ISourceControl>(Create<TOnAirSourceControl>(Instance(), source, sink).get());
}

void TPlaybackControl::HandleMessage(const TMessageRec& iMessage)
{
    TPlaylist::HandleMessage(iMessage);
    if (IsDeleting() || fStopping)
        return;
    switch (iMessage.MessageType) {
    case MSG_PLAYERCONTROL_STATECHANGE:
    case MSG_PLAYERCONTROL_CHANGE:
    case MSG_PLAYERCONTROL_STOP:
    case MSG_PLAYERCONTROL_START:
    case MSG_SOURCECONTROL_CHANGE:
    case MSG_SOURCECONTROL_EOF:
    case MSG_SOURCECONTROL_STARTNEXT:
    case MSG_STREAMDATA_CONNECTIONLOST:
        // The cycle looks at the players and the background sources again.
        fChanged |= CHANGE_FORCED;
        break;
    case MSG_SOURCECONTROL_CONTENTCHANGE:
        for (int i = 0; i < ItemCount(); ++i) {
            Ref<ISourceControl> control = Ref<IPlaybackControlItemMetadata>(MetadataAt(i))->GetSourceControl();
            if (control && control->GetObjectID() == iMessage.Sender)
                MetadataAt(i)->SetSourceControl(nullptr);
        }
        break;
    default: break;
    }
}
