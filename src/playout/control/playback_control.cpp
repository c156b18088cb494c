// The playback control: construction, configuration, lifecycle, the simple operations, the list
// editing rules and the handling of its players' requests.
#include "playout/control/playback_control.h"

#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "audio/source/base_bass_audio_source.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/logic_engine_intf.h"
#include "classes/system/debug_output.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "playlist/playlist/playlist_timing.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/item/filled_in_fields.h"
#include "playlist/kinds/embedded_playlist_item.h"
#include "playlist/playlist/playlist_item_intf.h"

using namespace SendalonTypes;

namespace {

// First argument of the configuration reads in ReadConfiguration. The section and key follow it,
// so a change here makes the control look for its settings in another place.
const QString kMainPart = QStringLiteral("Sendalon");

}  // namespace

// The fallback for ReadConfiguration: an option in this set is on when its key gives no value, and
// one left out is off. Adding an option here therefore changes installations that never configured
// it.
TPlaybackControlOptions DefaultPlaybackControlOptions()
{
    return {plcoAllowAutomation, plcoAutomationSinglePlayer, plcoCleanUpHistory, plcoCleanUpHistoryTop,
            plcoUseRecycleBin,   plcoHandleFixedTime,        plcoFixedTimeWaitHard};
}

// ---------------------------------------------------------------------------------------------
// Item metadata

void TPlaybackControlItemMetadata::DeclareClass(TClassDecl& c) { c.ID("PlaybackControlItemMetadata"); }

TPlaybackControlItemMetadata::TPlaybackControlItemMetadata(IInstanceData* iInstance, TSerializableList* iOwner)
    : TPlaylistItemMetadata(iInstance, iOwner)
{ }

TPlaybackControlItemMetadata::~TPlaybackControlItemMetadata() = default;

Ref<ISourceControl> TPlaybackControlItemMetadata::GetSourceControl() { return ReadField(fSourceControl); }

// Replacing the control also drops the hash, so a hash cannot outlive the source it was computed
// for. Setting the pointer already held leaves the hash and the change flags alone. Null releases
// the held source, which is how the playback control discards a prebuffered one.
void TPlaybackControlItemMetadata::SetSourceControl(ISourceControl* iValue)
{
    TUpdateScope update(*this);
    if (fSourceControl.get() != iValue) {
        fSourceControl = Ref<ISourceControl>(iValue);
        fSourceHash.clear();
        fChanged |= cdMDSourceControl;
    }
}

QString TPlaybackControlItemMetadata::GetSourceHash() { return ReadField(fSourceHash); }

// The hash has to be written after the control, because SetSourceControl clears it when the
// pointer changes. The outer scope makes both writes one update, so no reader gets the new source
// with an empty hash. OpenInPlayer later compares this hash with that of the item.
void TPlaybackControlItemMetadata::SetSourceControlWithHash(ISourceControl* iValue, const QString& iHash)
{
    TUpdateScope update(*this);
    SetSourceControl(iValue);
    fSourceHash = iHash;
}

// ---------------------------------------------------------------------------------------------
// Creation and lifetime

void TPlaybackControl::DeclareClass(TClassDecl& c)
{
    c.ID("PlaybackControl").Queue(mqtThread).ObserveLogicEngine(true);
}

TPlaybackControl::TPlaybackControl(IInstanceData* iInstance, int iIndex)
    // The items keep locks of their own: a source control reads its item under its own lock,
    // and the control (with its players) calls source controls under the control's lock, so an
    // item sharing the control's lock would close that circle.
    : TPlaylist(iInstance, false), fIndex(iIndex)
{
    fUnique = true;
    // Collects items removed by DoAfterDelete. DoAfterInsert takes an item out again when it comes
    // back to the list.
    fToRecycleBin = Ref<IPlaylist>(Create<TTemporaryPlaylist>(iInstance, false).get());
    // Without a queue or timing of its own: it never takes its items' lock (the control's) under
    // its own.
    fNextItems = Ref<IPlaylist>(Create<TTemporaryPlaylist>(iInstance, false).get());
    fFixedTimeLastCheck = iInstance->FakeNow();
    // The logic engine name counts from one while fIndex counts from zero: index 0 gives
    // "Playlist/Playlist 1/".
    fLogicEnginePrefix = QStringLiteral("Playlist/Playlist %1/").arg(fIndex + 1);
    // The configuration comes first because CreatePlayers loops up to fPlayerCount, which is read
    // here.
    ReadConfiguration();
    CreatePlayers();
}

TPlaybackControl::~TPlaybackControl() = default;

// Runs in the constructor before the players and threads exist, so it writes the fields without
// taking the lock. The section name uses the zero-based index: the first playlist reads
// "Playlist0", although texts shown elsewhere call it 1.
void TPlaybackControl::ReadConfiguration()
{
    IConfiguration* config = Instance()->GetConfig();
    const QString section = QStringLiteral("Playlist%1").arg(fIndex);
    const TPlaybackControlOptions defaults = DefaultPlaybackControlOptions();
    TPlaybackControlOptions options;
    // Walks the whole enum and uses the key text of each value as the setting's name. A new option
    // is picked up here without further code, and renaming a key detaches the stored setting.
    for (int ordinal = 0; ordinal < EnumValueCount<TPlaybackControlOption>; ++ordinal) {
        const auto option = TPlaybackControlOption(ordinal);
        options.Set(option, config->ReadOnOff(kMainPart, section, TEnum<TPlaybackControlOption>::ToKey(option),
                                              defaults.Contains(option)));
    }
    fOptions = options;
    fMaxHistoryCount = config->ReadInteger(kMainPart, section, QStringLiteral("MaxHistoryCount"), 3);
    fGracePeriod = config->ReadInteger(kMainPart, section, QStringLiteral("GracePeriod"), 0);
    // A negative count is raised to 0.
    fPrebufferCount = std::max(0, config->ReadInteger(kMainPart, section, QStringLiteral("PrebufferCount"), 5));
    // Kept within 1 to 8: a configured 0 gives one player and 20 gives eight, so the player list
    // is not empty once construction is done.
    fPlayerCount = std::clamp(config->ReadInteger(kMainPart, section, QStringLiteral("PlayerCount"), 2), 1, 8);
    // This value and the next come from sections without a playlist index, so the controls of one
    // instance share them.
    fNextItemsLimit = config->ReadInteger(kMainPart, QStringLiteral("Options"), QStringLiteral("NextLoggingLimit"), 3);
    fDynamicContentInterval
        = config->ReadInteger(kMainPart, QStringLiteral("DynamicContent"), QStringLiteral("UpdateInterval"), 0);
}

// Creates the players and connects their three callbacks. PlayerCanOpen answers whether an item
// may be opened, PlayerOpen carries the opening out, and PlayerPlayerCommand handles the transport
// commands.
void TPlaybackControl::CreatePlayers()
{
    for (int p = 0; p < fPlayerCount; ++p) {
        // The player is given the control's own mutex, so control and players work under one lock.
        // A callback that takes the control's scope therefore cannot be caught in a lock order
        // conflict between the two.
        Ref<TOrdinaryPlayerControl> player = Create<TOrdinaryPlayerControl>(Instance(), fIndex, p, ObjectMutex());
        // The handlers hold the control without a reference: the control owns the players and
        // takes the handlers away before it lets them go.
        player->SetOnPlayerCommand(
            [this](TPlayerControl* iSender, TPlayerCommand iCommand) { PlayerPlayerCommand(iSender, iCommand); });
        player->SetOnCanOpen(
            [this](TPlayerControl* iSender, IPlaylistItem* iItem, bool& oAccept) { PlayerCanOpen(iSender, iItem, oAccept); });
        player->SetOnOpen([this](TPlayerControl* iSender, IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata,
                                 ISourceControl*, bool iAsync) { PlayerOpen(iSender, iItem, iMetadata, iAsync); });
        fPlayer.push_back(player);
    }
    // One entry per player, with -1 meaning that no wait is running. It has to be sized after the
    // loop, when the number of players is final.
    fLoadWaitSince.assign(fPlayer.size(), -1);
}

// Starts what the constructor cannot: the threads and the observation of the players, which call
// back into a complete object. BeforeDestruction is the counterpart, so a thread or observer added
// here needs its stop there.
void TPlaybackControl::AfterConstruction()
{
    TPlaylist::AfterConstruction();
    // Before the other threads: a cycle that queues a standard list wakes it (read under the lock).
    {
        auto actionThread = std::make_unique<TSimpleThread>(
            false, [this] { ActionLoop(); }, QStringLiteral("PlaybackControl ActionThread %1").arg(fIndex));
        TUpdateScope update(*this);
        fActionThread = std::move(actionThread);
    }
    StartContentAndCommands();
    // The control observes its players through the message queue. BeforeDestruction ends this with
    // one EndObserve per player.
    for (const Ref<TOrdinaryPlayerControl>& player : fPlayer)
        MessageQueue()->BeginObserve(player.get());
    // The correction is available from the concrete instance class, not from the interface. With
    // another implementation the field keeps its initial value.
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
        fTimeCorrection = instance->GetTimeCorrection();
    DeclareLogicParameter();
    // Published once before the update thread starts, so that GetPublishedState has real values to
    // return before the first tick.
    PublishState();
    // Ticks first and waits afterwards, so the first update comes without delay. The wait is asked
    // for anew in each round and can follow the state the control is in.
    fUpdateThread = std::make_unique<TSimpleThread>(
        false,
        [this] {
            while (!TSimpleThread::CurrentTerminated()) {
                UpdateTick();
                TSimpleThread::WaitForCurrentEvent(GetUpdateThreadWait());
            }
        },
        QStringLiteral("PlaybackControl UpdateThread %1").arg(fIndex));
    fPrebufferThread = std::make_unique<TSimpleThread>(
        false, [this] { PrebufferLoop(); }, QStringLiteral("PlaybackControl PrebufferThread"));
    // An interval of 0 or less means no thread and no periodic refresh.
    if (fDynamicContentInterval > 0) {
        // The interval is multiplied by 1000 for the wait: a setting of 30 waits 30000. The value
        // is captured by copy, so the thread does not read the field.
        const std::uint32_t period = std::uint32_t(fDynamicContentInterval) * 1000u;
        fDynamicContentThread = std::make_unique<TSimpleThread>(
            false,
            [this, period] {
                for (;;) {
                    // Waits before the first refresh, so nothing is updated right after the start.
                    // The wait also ends when the thread is told to stop, which is why termination
                    // is checked before the work.
                    TSimpleThread::WaitForCurrentEvent(period);
                    if (TSimpleThread::CurrentTerminated())
                        break;
                    // A failed refresh is logged and the loop goes on. Without the catch one
                    // exception would end the periodic updates for good.
                    try {
                        HandleDynamicContent(false);
                    } catch (...) {
                        Log(lcError, QStringLiteral("Error updating dynamic content: %1").arg(CurrentExceptionText()));
                    }
                }
            },
            QStringLiteral("DynamicContentTimer PlaybackControl"));
    }
}

// Publishes the playlist's mode as a text parameter, "Playlist/Playlist 1/Mode" for index 0,
// starting with "ASSIST". Without a logic engine nothing is declared.
void TPlaybackControl::DeclareLogicParameter()
{
    Ref<ILogicEngine> engine = LogicEngineOf(Instance());
    if (!engine)
        return;
    const QString name = fLogicEnginePrefix + QStringLiteral("Mode");
    try {
        engine->DeclareParameterWithValue(TParameterInfo(name, QStringLiteral("Playlist %1 Mode").arg(fIndex + 1),
                                                         QString(), TParameterValueDefinition::NewString(), paRead),
                                          TParameterValue(QStringLiteral("ASSIST")));
    } catch (const ELogicEngineAssertion&) {
        // A control made again for the same playlist publishes into the parameter it finds.
        engine->SetParameterValue(name, TParameterValue(QStringLiteral("ASSIST")));
    }
}

// Takes the control apart in a fixed order: commands, player callbacks, threads, the base list,
// then sources and players. Callbacks go before threads so that no new work arrives, and threads
// go before the members they use.
void TPlaybackControl::BeforeDestruction()
{
    // A command in progress calls the control: it ends before anything goes.
    StopContentAndCommands();
    // Set before the threads are stopped: the action thread tests it between attempts to get the
    // lock and between lists, and the editing and command handlers return early on it.
    fStopping = true;
    std::unique_ptr<TSimpleThread> actionThread;
    // No player call may reach the control from now on.
    {
        TUpdateScope update(*this);
        for (const Ref<TOrdinaryPlayerControl>& player : fPlayer) {
            player->SetOnPlayerCommand({});
            player->SetOnCanOpen({});
            player->SetOnOpen({});
        }
        // With the runner gone RunStandardActions returns at once, so nothing more is queued for
        // the action thread.
        fStandardActionRunner = {};
        // Taken out under the lock (a cycle still ending on another thread wakes it there), and
        // stopped without it.
        actionThread = std::move(fActionThread);
    }
    // The threads take the lock: they are stopped without it.
    fPrebufferThread.reset();
    fDynamicContentThread.reset();
    actionThread.reset();
    fUpdateThread.reset();
    // Queue stopped, deleting flag set; the list lets its items go without the recycle bin.
    TPlaylist::BeforeDestruction();
    // These locals take over the last references held by the control. The members are emptied
    // under the lock, while the stopping and releasing happens after it is free.
    std::vector<TBackgroundSourceControlInfo> background;
    std::vector<Ref<TOrdinaryPlayerControl>> players;
    Ref<IBassAudioSource> handoverFrom;
    Ref<IBassAudioSource> handoverTo;
    {
        TUpdateScope update(*this);
        // The sources go with their players; an armed start goes with its source.
        handoverFrom = std::move(fHandoverFrom);
        handoverTo = std::move(fHandoverTo);
        background.swap(fBackgroundSourceControls);
        players.swap(fPlayer);
        fPendingFixedItem = nullptr;
        fLastUnderrunActionItem = nullptr;
    }
    // Each source gets its own try, so that one failing Stop does not leave the others running.
    for (TBackgroundSourceControlInfo& info : background) {
        try {
            info.SourceControl->Stop();
        } catch (...) {
            DebugOutput(QStringLiteral("PlaybackControl: %1").arg(CurrentExceptionText()));
        }
    }
    background.clear();
    // Released without the lock: a player's handler may wait for it on its dispatcher.
    if (MessageQueue())
        for (const Ref<TOrdinaryPlayerControl>& player : players)
            MessageQueue()->EndObserve(player.get());
    players.clear();
}

// ---------------------------------------------------------------------------------------------
// Small helpers

TPlaybackControlItemMetadata* TPlaybackControl::MetadataAt(int iIndex) const
{
    // CreateItemMetadata makes metadata of this type for the list, which is what the cast relies
    // on. The index has to be valid; callers starting from an item use MetadataOf or check IndexOf
    // first.
    return dynamic_cast<TPlaybackControlItemMetadata*>(DoGetPlaylistItemMetadata(iIndex));
}

TPlaybackControlItemMetadata* TPlaybackControl::MetadataOf(IPlaylistItem* iItem)
{
    const int index = iItem ? IndexOf(iItem) : -1;
    return index >= 0 ? MetadataAt(index) : nullptr;
}

TPlaylistItemState TPlaybackControl::StateAt(int iIndex) const { return MetadataAt(iIndex)->DoGetState(); }

// Sets the state without asking for permission and without touching the players; SetItemState is
// the variant that does both. A played or skipped item also gives up its prebuffered source, since
// it will not be opened next.
void TPlaybackControl::SetState(int iIndex, TPlaylistItemState iState)
{
    TPlaybackControlItemMetadata* metadata = MetadataAt(iIndex);
    if (metadata->DoGetState() == iState)
        return;
    metadata->SetState(iState);
    if (iState == pisPlayed || iState == pisSkipped)
        metadata->SetSourceControl(nullptr);
}

void TPlaybackControl::Log(TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = Instance()->GetSystemLog())
        log->Log(iCategory, iText);
}

void TPlaybackControl::Debug(const QString& iText)
{
    if (auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog()))
        log->DebugLog(dlcAutomation, iText);
}

void TPlaybackControl::SetStandardActionRunner(TStandardActionRunner iValue)
{
    TUpdateScope update(*this);
    fStandardActionRunner = std::move(iValue);
}

// Queues the list and wakes the action thread instead of running it here, so the caller's lock is
// not held during the actions. The caller must hold the control's lock, because
// RunPendingStandardActions swaps the queue under it. Without a runner the request is dropped.
void TPlaybackControl::RunStandardActions(TStandardActionList iKind, bool iAsync)
{
    if (!fStandardActionRunner)
        return;
    fPendingActions.push_back({iKind, iAsync});
    if (fActionThread)
        fActionThread->SignalEvent();
}

// Waits just when a round found nothing to run, so lists queued while others were running are
// taken at once. The time limit on the wait makes the loop look again even without a signal.
void TPlaybackControl::ActionLoop()
{
    while (!TSimpleThread::CurrentTerminated() && !fStopping) {
        bool ran = false;
        try {
            ran = RunPendingStandardActions();
        } catch (...) {
            Log(lcError, QStringLiteral("Error in the action thread of playlist %1: %2").arg(fIndex + 1).arg(CurrentExceptionText()));
        }
        if (!ran)
            TSimpleThread::WaitForCurrentEvent(1000);
    }
}

// Works in three steps: take the queue and the runner under the lock, run the lists without it,
// then lock again to ask for an update cycle. Returns true when the lists were run and the cycle
// was requested, false when there was nothing to do or the control is stopping.
bool TPlaybackControl::RunPendingStandardActions()
{
    std::vector<TPendingStandardActions> pending;
    TStandardActionRunner runner;
    // The lock is tried for a limited time instead of being waited for without end. That way a
    // thread asked to stop notices it even while another thread holds the lock.
    while (!BeginUpdateWithTimeout(100))
        if (fStopping || TSimpleThread::CurrentTerminated())
            return false;
    pending.swap(fPendingActions);
    runner = fStandardActionRunner;
    EndUpdate();
    if (pending.empty())
        return false;
    // A list that throws is logged and the next one still runs. Stopping is checked between lists,
    // so those not yet started are dropped when the control goes.
    for (const TPendingStandardActions& each : pending) {
        if (fStopping || TSimpleThread::CurrentTerminated())
            return false;
        try {
            if (runner)
                runner(each.Kind, fIndex, each.Async);
        } catch (...) {
            Log(lcError, QStringLiteral("Error running the standard actions of playlist %1: %2")
                             .arg(fIndex + 1)
                             .arg(CurrentExceptionText()));
        }
    }
    // What the lists did may give the automation its next item (or none): it looks again.
    while (!BeginUpdateWithTimeout(100))
        if (fStopping || TSimpleThread::CurrentTerminated())
            return false;
    // Cleared after the lists have finished, not when they were taken from the queue, so the flag
    // stays set for as long as they are running.
    fUnderrunActionsPending = false;
    // The forced flag makes the closing EndUpdate run a cycle even when the lists changed nothing
    // in this control.
    fChanged |= CHANGE_FORCED;
    // The cycle runs inside EndUpdate, so its exceptions surface here. They are logged so that the
    // action thread survives them.
    try {
        EndUpdate();
    } catch (...) {
        Log(lcError, QStringLiteral("Error in the update cycle of playlist %1: %2").arg(fIndex + 1).arg(CurrentExceptionText()));
    }
    return true;
}

// Launches the start actions and then the stop actions of an item, both asynchronously, so the
// caller does not wait for them. An exception while launching is logged and does not reach the
// caller.
void TPlaybackControl::RunItemActions(IPlaylistItem* iItem)
{
    try {
        if (Ref<IActionList> start = iItem->GetStartActions())
            start->ExecuteAsync(fIndex, 0);
        if (Ref<IActionList> stop = iItem->GetStopActions())
            stop->ExecuteAsync(fIndex, 0);
    } catch (...) {
        Log(lcError, QStringLiteral("Error running the actions of \"%1\": %2").arg(iItem->GetTitle(), CurrentExceptionText()));
    }
}

// ---------------------------------------------------------------------------------------------
// Simple operations

Ref<IPlaylistPlayerControl> TPlaybackControl::GetPlayer(int iIndex)
{
    TReadScope read(*this);
    if (iIndex < 0 || iIndex >= int(fPlayer.size()))
        throw EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
    return Ref<IPlaylistPlayerControl>(fPlayer[std::size_t(iIndex)].get());
}

int TPlaybackControl::GetPlayerOfItem(IPlaylistItem* iItem)
{
    // A player without an item returns null from GetItem, so a null argument would match the first
    // empty player. It has to be turned away before the search.
    if (!iItem)
        return -1;
    TReadScope read(*this);
    for (int p = 0; p < int(fPlayer.size()); ++p)
        if (Player(p)->GetItem().get() == iItem)
            return p;
    return -1;
}

bool TPlaybackControl::IsPlaying()
{
    TReadScope read(*this);
    for (const Ref<TOrdinaryPlayerControl>& player : fPlayer)
        if (player->IsActive())
            return true;
    return false;
}

int TPlaybackControl::GetMaxHistoryCount() { return ReadField(fMaxHistoryCount); }
void TPlaybackControl::SetMaxHistoryCount(int iValue) { WriteField(fMaxHistoryCount, iValue, cdSettings); }
TPlaybackControlOptions TPlaybackControl::GetOptions() { return ReadField(fOptions); }

// Changed options may alter how embedded playlists are treated, so a check of them is requested
// along with the new value.
void TPlaybackControl::SetOptions(const TPlaybackControlOptions& iValue)
{
    TUpdateScope update(*this);
    WriteField(fOptions, iValue, cdSettings);
    fEmbeddedPlaylistsCheck = true;
}

bool TPlaybackControl::GetAutomationPlaying() { return ReadField(fAutomationPlaying); }

double TPlaybackControl::GetRemainingDuration() { return TPlaylist::GetRemainingDuration(); }

TDateTime TPlaybackControl::GetPendingFixedStart() { return ReadField(fPendingFixedStart); }

// Reads the last published copy under a small mutex of its own. A display can call this often
// without waiting for the control's lock, which a cycle may hold for long.
TPlaybackControlState TPlaybackControl::GetPublishedState()
{
    std::lock_guard lock(fPublishedMutex);
    TPlaybackControlState state = fPublished;
    // The switch itself is atomic: a click on AUTO shows at once, not only after the cycle.
    state.Automation = fAutomation.load(std::memory_order_relaxed);
    return state;
}

// Gathers the values under the control's read lock, lets it go, and then copies them under the
// publishing mutex. The two are not held together, and readers of the published state wait no
// longer than one copy takes.
void TPlaybackControl::PublishState()
{
    TPlaybackControlState state;
    try {
        TReadScope read(*this);
        state.Automation = fAutomation.load(std::memory_order_relaxed);
        state.AutomationPlaying = fAutomationPlaying;
        state.Options = fOptions;
        state.EndTime = GetEndTime();
        state.RemainingCount = GetRemainingCount();
        state.Count = GetCount();
        state.EffectiveDuration = GetEffectiveDuration();
        state.NextIndex = GetNextIndex();
    } catch (...) {
        // A list the cycle could not settle keeps showing what was last published.
        return;
    }
    std::lock_guard lock(fPublishedMutex);
    fPublished = state;
}

std::vector<TBackgroundSourceControlInfo> TPlaybackControl::GetBackgroundSourceControls()
{
    TReadScope read(*this);
    return fBackgroundSourceControls;
}

// A listed item in a player marked as next wins at once. Otherwise the result is the position
// behind the furthest item held by a player, but not less than the history count. With 2 history
// items and players holding 2 and 4, neither marked, it is max(2, 3, 5) = 5; with the player of
// item 2 marked it is 2.
int TPlaybackControl::GetNextIndex()
{
    TReadScope read(*this);
    int result = GetHistoryCount();
    for (int p = 0; p < int(fPlayer.size()); ++p) {
        TOrdinaryPlayerControl* player = Player(p);
        const int index = player->GetItem() ? IndexOf(player->GetItem().get()) : -1;
        if (player->GetIsNext()) {
            if (index >= 0)
                return index;
            // A player marked as next whose item is not in the list says nothing about a position,
            // so it is passed over.
            continue;
        }
        if (index >= 0)
            result = std::max(result, index + 1);
    }
    return result;
}

// An item in no player gives player -1, state none and position -1. The position also stays -1
// when the player has no source on air or the source cannot be cued, so a negative value means
// unknown, not the beginning.
void TPlaybackControl::GetItemPlaybackState(int iIndex, TPlaybackState& oState, int& oPlayerIndex, double& oPosition)
{
    TReadScope read(*this);
    Ref<IPlaylistItem> item = GetItem(iIndex);
    oPlayerIndex = GetPlayerOfItem(item.get());
    oPosition = -1.0;
    oState = pbsNone;
    if (oPlayerIndex < 0)
        return;
    TOrdinaryPlayerControl* player = Player(oPlayerIndex);
    switch (player->GetState()) {
    // A stopped player still holds its item, so it is reported like a loaded one.
    case psLoaded:
    case psStopped: oState = pbsBuffered; break;
    case psPlaying: oState = pbsPlaying; break;
    case psPaused: oState = pbsPaused; break;
    case psFading: oState = pbsFading; break;
    case psEOF: oState = pbsEOF; break;
    case psError: oState = pbsError; break;
    default: oState = pbsNone; break;
    }
    if (Ref<ISourceControl> control = player->GetOnAirSourceControl(); control && control->IsCueable())
        oPosition = control->GetPosition();
}

// Begins with the calculated start time and replaces it with the real one once a player has the
// item on air. The calculated time is given for an unplayed item whose timing is marked realtime
// and not overflowing; otherwise the default of the info stays.
void TPlaybackControl::DoGetItemPlaybackInfo(int iIndex, TItemPlaybackInfo& oInfo)
{
    oInfo = TItemPlaybackInfo {};
    TPlaybackControlItemMetadata* metadata = MetadataAt(iIndex);
    if (metadata->DoGetState() == pisNormal && !metadata->DoGetStatusFlags().Contains(pisfOverflow)
        && metadata->DoGetStatusFlags().Contains(pisfRealtime))
        oInfo.StartTime = metadata->DoGetStartTime(sttCalculated);
    IPlaylistItem* item = DoGetPlaylistItem(iIndex);
    for (const Ref<TOrdinaryPlayerControl>& player : fPlayer) {
        if (player->GetItem().get() != item)
            continue;
        // A player that merely holds the item adds nothing, so the calculated start set above is
        // what the caller gets.
        const TPlayerState state = player->GetState();
        if (state != psPlaying && state != psFading)
            return;
        Ref<ISourceControl> control = player->GetOnAirSourceControl();
        if (!control)
            return;
        oInfo.IsPlaying = true;
        // A source that cannot be cued reports position 0 here, unlike GetItemPlaybackState, which
        // reports -1.
        oInfo.Position = control->IsCueable() ? control->GetPosition() : 0;
        oInfo.StartPosition = control->GetStartPosition();
        oInfo.StartTime = control->GetStartTime();
        return;
    }
}

// Gives the source prebuffered for the item, or null when there is none. A source already taken by
// a player is not found here, since OpenInPlayer removes it from the metadata.
Ref<ISourceControl> TPlaybackControl::GetSourceControl(int iIndex)
{
    TReadScope read(*this);
    if (iIndex < 0 || iIndex >= ItemCount())
        throw EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
    return Ref<IPlaybackControlItemMetadata>(MetadataAt(iIndex))->GetSourceControl();
}

Ref<IPlaybackControlItemMetadata> TPlaybackControl::GetActivePlaylistItemMetadata(int iIndex)
{
    TReadScope read(*this);
    if (iIndex < 0 || iIndex >= ItemCount())
        throw EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
    return Ref<IPlaybackControlItemMetadata>(MetadataAt(iIndex));
}

// Returns a list of its own that the caller may keep and change. It locks fNextItems and not the
// control, so it does not wait for a running cycle.
Ref<IPlaylist> TPlaybackControl::GetNextItems()
{
    Ref<IPlaylist> result(Create<TTemporaryPlaylist>(Instance(), false).get());
    TUpdateScope update(*result);
    TReadScope read(*fNextItems);
    result->Assign(fNextItems.get());
    // The expected start times are carried over one by one after Assign. The loop is bounded by
    // both counts, so a copy that came out shorter is not read past its end.
    for (int i = 0; i < fNextItems->GetCount() && i < result->GetCount(); ++i)
        result->GetMetadata(i)->SetStartTime(sttExpected, fNextItems->GetMetadata(i)->GetStartTime(sttExpected));
    return result;
}

// Builds the flags for the list's timing from the options. The hard and soft wait flags are set
// independently of each other, so both can be on.
int TPlaybackControl::GetTimingFlags()
{
    int flags = 0;
    if (fOptions.Contains(plcoFixedTimeWaitHard))
        flags |= tfHardFixedWait;
    if (fOptions.Contains(plcoFixedTimeWaitSoft))
        flags |= tfSoftFixedWait;
    // The same condition decides the base time in GetTimingBaseTime. The two belong together:
    // remaining time is recorded when the calculation starts from the current time.
    if (fAutomation || fOptions.Contains(plcoLiveBacktiming))
        flags |= tfRecordRemaining;
    return flags;
}

// In automation or with live backtiming the times are counted from now, so they move on with the
// clock. Otherwise the base list decides.
TDateTime TPlaybackControl::GetTimingBaseTime()
{
    if (fAutomation || fOptions.Contains(plcoLiveBacktiming))
        return Instance()->FakeNow();
    return TPlaylist::GetTimingBaseTime();
}

// Items to be skipped in automation take no time while automation is on. In assist mode they count
// like the others, since an operator may still play them.
bool TPlaybackControl::IsExcludedFromTiming(IPlaylistItem* iItem)
{
    return fAutomation && iItem->GetOptions().Contains(pioSkipInAutomation);
}

bool TPlaybackControl::DoGetAutoAutoMix() { return TPlaylist::DoGetAutoAutoMix() || fOptions.Contains(plcoAutoMix); }

// A source prebuffered from the former content no longer matches the item, so it is released.
void TPlaybackControl::DoDynamicContentChanged(int iIndex)
{
    TPlaylist::DoDynamicContentChanged(iIndex);
    MetadataAt(iIndex)->SetSourceControl(nullptr);
}

Ref<IInterface> TPlaybackControl::CreateItemMetadata(IInterface*)
{
    return NewItemMetadata<TPlaybackControlItemMetadata>();
}

// A change of an item's audio makes its prebuffered source outdated, so the source is dropped
// right away. Other changes keep it; if they alter the item's hash, OpenInPlayer rejects the
// source later.
void TPlaybackControl::QueueItemChange(TObjectID iObjectID, std::uint32_t iDetails)
{
    TPlaylist::QueueItemChange(iObjectID, iDetails);
    if ((iDetails & cdItemAudioChanged) == 0)
        return;
    for (int i = 0; i < ItemCount(); ++i) {
        if (auto* item = dynamic_cast<IPlaylistItem*>(ItemAt(i)); item && item->GetObjectID() == iObjectID) {
            MetadataAt(i)->SetSourceControl(nullptr);
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// List editing rules

bool TPlaybackControl::MayCloseByEdit(TPlayerControl* iPlayer)
{
    // Players on air or in PFL keep their item. In assist mode a player without poAutoLoad keeps
    // it as well, since what it holds was not put there by automatic loading.
    const TPlayerState state = iPlayer->GetState();
    return !iPlayer->GetPFL() && state != psPlaying && state != psFading
           && (fAutomation || iPlayer->GetOptions().Contains(poAutoLoad));
}

// Lets go of players whose item stands at iIndex or later, because an edit there changes what
// comes next. With an edit at 3, a player holding item 4 is closed if MayCloseByEdit agrees, and
// one holding item 2 stays. An item outside the list has index -1 and is left alone.
void TPlaybackControl::CloseLoadedPlayersFrom(int iIndex)
{
    for (const Ref<TOrdinaryPlayerControl>& player : fPlayer) {
        Ref<IPlaylistItem> item = player->GetItem();
        if (!item)
            continue;
        const int index = IndexOf(item.get());
        if (index >= iIndex && MayCloseByEdit(player.get()))
            player->DoClose();
    }
}

// The three changes share one scope on the metadata and are seen as a single update. The
// pisfWasStarted flag stays when a pause later puts the state back to normal, so it still tells
// that the item was on air.
void TPlaybackControl::MarkItemStarted(int iIndex)
{
    TPlaybackControlItemMetadata* metadata = MetadataAt(iIndex);
    TUpdateScope update(*metadata);
    metadata->SetState(pisPlaying);
    metadata->SetStartTime(sttStarted, Instance()->FakeNow());
    metadata->SetStatusFlags(metadata->GetStatusFlags().Include(pisfWasStarted));
}

// Runs before the insertion, while iIndex still points at the items that are about to be pushed
// back.
void TPlaybackControl::DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    if (!IsDeleting())
        CloseLoadedPlayersFrom(iIndex);
    TPlaylist::DoBeforeInsert(iItem, iMetadata, iIndex);
}

void TPlaybackControl::DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TPlaylist::DoAfterInsert(iItem, iMetadata, iIndex);
    // A delete followed by an insert in one update is a move, not a deletion.
    if (fToRecycleBin->Contains(iItem)) {
        TUpdateScope update(*fToRecycleBin);
        fToRecycleBin->Remove(iItem);
    }
    // An item entering the list has not been started here, so a start time brought along with its
    // metadata is cleared to -1.
    if (auto* metadata = dynamic_cast<TPlaybackControlItemMetadata*>(iMetadata))
        metadata->SetStartTime(sttStarted, -1);
    fPlaylistEmptySent = false;
    if (dynamic_cast<IEmbeddedPlaylistPlaylistItem*>(iItem))
        fEmbeddedPlaylistsCheck = true;
}

// Asks the same question as a real deletion, including its side effect: players holding the item
// in a state that allows it are closed. SkipTo and SetItemState use it before they mark an item as
// done, so call it just when the change is meant to follow.
bool TPlaybackControl::QueryDelete(int iIndex)
{
    bool allow = true;
    DoQueryDelete(ItemAt(iIndex), MetadataAt(iIndex), allow, iIndex);
    return allow;
}

// Closes or refuses, depending on the player holding the item: playing, fading, stopped and ended
// players refuse the deletion. While the control goes down the answer is left as it came in, so
// the list can empty itself.
void TPlaybackControl::DoQueryDelete(IInterface* iItem, IInterface* iMetadata, bool& ioAllow, int iIndex)
{
    if (IsDeleting() || fStopping)
        return;
    auto* item = dynamic_cast<IPlaylistItem*>(iItem);
    for (const Ref<TOrdinaryPlayerControl>& player : fPlayer) {
        if (player->GetItem().get() != item)
            continue;
        // A player still opening the item is let go as well, as a move lets it go: the item is not on
        // air, and its late build result is dropped once the player is closed. Refused, an operator's
        // delete of an item the assist mode happened to be loading was simply lost.
        if (StateIn(player->GetState(), {psEmpty, psLoading, psLoaded, psError, psPaused})) {
            player->DoClose();
        } else {
            ioAllow = false;
            return;
        }
    }
    if (!fAutomation) {
        // An item that followed a linked one no longer does: its loaded player is let go.
        int previous = iIndex - 1;
        // Looks for the nearest neighbour that still matters. Played or skipped items and those
        // that cannot be played are stepped over here and in the forward search below.
        while (previous >= 0
               && !((StateAt(previous) == pisNormal || StateAt(previous) == pisPlaying)
                    && DoGetPlaylistItem(previous)->IsPlayable()))
            --previous;
        if (previous >= 0 && DoGetPlaylistItem(previous)->GetOptions().Contains(pioLinked)) {
            int next = iIndex + 1;
            while (next < ItemCount()
                   && !((StateAt(next) == pisNormal || StateAt(next) == pisPlaying)
                        && DoGetPlaylistItem(next)->IsPlayable()))
                ++next;
            // With a linked item at 0, the item at 1 being deleted and the one at 2 loaded, the
            // searches give previous 0 and next 2, and the player of item 2 is closed. A player in
            // another state than loaded keeps its item.
            if (next < ItemCount()) {
                const int p = GetPlayerOfItem(DoGetPlaylistItem(next));
                if (p >= 0 && Player(p)->GetState() == psLoaded)
                    Player(p)->DoClose();
            }
        }
    }
    TPlaylist::DoQueryDelete(iItem, iMetadata, ioAllow, iIndex);
}

// Moves the deleted item to the recycle bin if the option is on, and releases its prebuffered
// source whether or not it went there, so an item in the bin does not hold audio open.
void TPlaybackControl::DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    // While the control goes, its items go nowhere; the list's own bookkeeping still runs.
    if (!IsDeleting() && !fStopping && !fDontAddToRecycleBin && fOptions.Contains(plcoUseRecycleBin)) {
        TUpdateScope update(*fToRecycleBin);
        fToRecycleBin->AddWithMetadata(iItem, iMetadata);
    }
    if (auto* metadata = dynamic_cast<TPlaybackControlItemMetadata*>(iMetadata))
        metadata->SetSourceControl(nullptr);
    TPlaylist::DoAfterDelete(iItem, iMetadata, iIndex);
}

// A move shifts the items between the old and the new position, including the moved one. Moving
// from 5 to 2 affects positions 2 to 5, so players holding those are closed where allowed, while 1
// and 6 keep theirs. The indexes are looked up after the move, and the range is the same either
// way.
void TPlaybackControl::DoAfterMove(IInterface* iItem, IInterface* iMetadata, int iNewIndex, int iOldIndex)
{
    const int low = std::min(iNewIndex, iOldIndex);
    const int high = std::max(iNewIndex, iOldIndex);
    for (const Ref<TOrdinaryPlayerControl>& player : fPlayer) {
        Ref<IPlaylistItem> item = player->GetItem();
        const int index = item ? IndexOf(item.get()) : -1;
        if (index >= low && index <= high && MayCloseByEdit(player.get()))
            player->DoClose();
    }
    TPlaylist::DoAfterMove(iItem, iMetadata, iNewIndex, iOldIndex);
}

// Empties the list without filling the recycle bin.
void TPlaybackControl::Clear()
{
    TUpdateScope update(*this);
    // The former value is put back instead of false, on the normal path and on an exception, so a
    // caller that had already switched the bin off keeps it off. The update scope keeps other
    // threads from deleting items while the flag is set.
    const bool former = fDontAddToRecycleBin;
    fDontAddToRecycleBin = true;
    try {
        TPlaylist::Clear();
    } catch (...) {
        fDontAddToRecycleBin = former;
        throw;
    }
    fDontAddToRecycleBin = former;
}

// Marks the items before the given one as skipped; the item itself is not touched. With the target
// at 3, items 0 to 2 are visited, and one whose player refuses keeps its state. For null or an
// item outside the list the target is -1 and the loop does not run.
void TPlaybackControl::SkipTo(IPlaylistItem* iItem)
{
    TUpdateScope update(*this);
    const int target = iItem ? IndexOf(iItem) : -1;
    for (int i = 0; i < target; ++i)
        if (QueryDelete(i))
            SetState(i, pisSkipped);
}

// Makes the item and those after it playable again by setting them back to normal. The recycle bin
// is not involved. Going through SetItemState also closes loaded players from each changed
// position on.
void TPlaybackControl::RecycleFrom(IPlaylistItem* iItem)
{
    TUpdateScope update(*this);
    const int from = iItem ? IndexOf(iItem) : -1;
    if (from < 0)
        return;
    for (int i = from; i < ItemCount(); ++i)
        SetItemState(DoGetPlaylistItem(i), pisNormal);
}

// Changes a state with the checks an edit needs. Marking an item as played or skipped takes it out
// of the running order, so it needs the same permission as a deletion.
void TPlaybackControl::SetItemState(IPlaylistItem* iItem, TPlaylistItemState iState)
{
    TUpdateScope update(*this);
    const int index = iItem ? IndexOf(iItem) : -1;
    if (index < 0 || StateAt(index) == iState)
        return;
    if ((iState == pisPlayed || iState == pisSkipped) && !QueryDelete(index))
        return;
    SetState(index, iState);
    // An item back in the running order changes what comes next, so players loaded from here on
    // are let go.
    if (iState == pisNormal)
        CloseLoadedPlayersFrom(index);
}

// ---------------------------------------------------------------------------------------------
// The players' requests

void TPlaybackControl::PlayerCanOpen(TPlayerControl* iSender, IPlaylistItem* iItem, bool& oAccept)
{
    // Refusal is the starting point, so the early returns below mean no.
    oAccept = false;
    TReadScope read(*this);
    if (IsDeleting() || !iItem)
        return;
    const TPlayerState state = iSender->GetState();
    if (state == psPlaying || state == psFading || fAutomation || !iItem->IsPlayable())
        return;
    const int index = IndexOf(iItem);
    // An item from elsewhere has no entry to conflict with, so the state of the asking player
    // alone decides. PlayerOpen inserts a clone of it.
    if (index < 0) {
        oAccept = StateIn(state, {psEmpty, psLoaded, psError, psPaused});
        return;
    }
    // A link slave belongs to the item it is linked to and is not opened on its own.
    if (MetadataAt(index)->DoGetStatusFlags().Contains(pisfLinkSlave))
        return;
    const int holder = GetPlayerOfItem(iItem);
    if (holder < 0) {
        oAccept = true;
        return;
    }
    // The item is already in the asking player, so there is nothing to open.
    if (Player(holder) == iSender)
        return;
    // An item can be taken from another player while that one is loaded, paused or in error, but
    // not while it is on air or still loading.
    oAccept = StateIn(Player(holder)->GetState(), {psLoaded, psError, psPaused});
}

// Brings an item into a player on an operator's request, inserting it into the list first when it
// is not there yet. The question is asked again under the update lock, because the state may have
// changed since the player was told it could open.
void TPlaybackControl::PlayerOpen(TPlayerControl* iSender, IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata,
                                  bool iAsync)
{
    TUpdateScope update(*this);
    bool accept = false;
    PlayerCanOpen(iSender, iItem, accept);
    if (!accept)
        throw EMessage(QStringLiteral("Cannot open item."));
    int index = IndexOf(iItem);
    if (index < 0) {
        // A clone is inserted, so the item offered stays an independent object in the list it came
        // from.
        Ref<IPlaylistItem> clone = QueryRef<IPlaylistItem>(iItem->Clone().get());
        // The new item goes where the next one to play stands. The insertion can itself close
        // automatically loaded players from that position on, through DoBeforeInsert.
        index = std::max(0, GetNextIndex());
        if (iMetadata)
            InsertWithMetadata(index, clone.get(), iMetadata);
        else
            Insert(index, clone.get());
        // The position is looked up again instead of assumed, since the insertion runs the list's
        // own rules.
        index = IndexOf(clone.get());
    } else {
        const int holder = GetPlayerOfItem(iItem);
        // The other player lets go first, so that one item is not held by two players.
        if (holder >= 0 && Player(holder) != iSender)
            Player(holder)->DoClose();
    }
    // Uses SetState and not SetItemState, which would also close the players loaded from this
    // position on.
    SetState(index, pisNormal);
    if (iSender->GetState() != psEmpty)
        iSender->DoClose();
    OpenInPlayer(iSender, index, iAsync);
}

// The common way into a player for operator requests, automatic loading and swapping. It hands
// over a prebuffered source when that still fits the item, and null otherwise. The caller must
// have emptied the player.
void TPlaybackControl::OpenInPlayer(TPlayerControl* iPlayer, int iIndex, bool iAsync)
{
    IPlaylistItem* item = DoGetPlaylistItem(iIndex);
    // An automatic hook container plays the music that follows it now (a source prebuffered
    // with other content fails the hash check below).
    UpdateAutoHookContainers(item);
    TPlaybackControlItemMetadata* metadata = MetadataAt(iIndex);
    Ref<ISourceControl> prebuffered = Ref<IPlaybackControlItemMetadata>(metadata)->GetSourceControl();
    if (prebuffered) {
        // Taken by the player: the item no longer holds it. One built before an edit of the
        // item is not the item as it stands.
        const bool current = metadata->GetSourceHash() == item->GetHash(pidFilledIn);
        // Removed from the metadata even when it is outdated, so it cannot be offered again. The
        // local reference keeps a usable source alive until DoOpen has received it.
        metadata->SetSourceControl(nullptr);
        if (!current)
            prebuffered = nullptr;
    }
    iPlayer->DoOpen(item, metadata, iAsync, prebuffered.get());
}

// Stops the sources started for this player but leaves their entries in the list.
void TPlaybackControl::StopPlayerBackgroundSources(int iPlayerIndex)
{
    for (const TBackgroundSourceControlInfo& info : fBackgroundSourceControls)
        if (info.PlayerIndex == iPlayerIndex)
            info.SourceControl->Stop();
}

// Carries out an operator's command on a player and keeps the item's state in step. PFL is handled
// first because it can be allowed during automation; the other commands are ignored while
// automation controls the players.
void TPlaybackControl::PlayerPlayerCommand(TPlayerControl* iSender, TPlayerCommand iCommand)
{
    TUpdateScope update(*this);
    if (IsDeleting() || fStopping)
        return;
    const int playerIndex = iSender->GetIndex();
    if (iCommand == pcPFLOn) {
        // During automation PFL can be switched on just for players that have it independent of
        // their playback. Switching it off is not restricted.
        if (!iSender->GetOptions().Contains(poIndependentPFL) && fAutomation)
            return;
        // An empty player that loads on demand gets its item first, so there is something to
        // listen to. The load is synchronous, because PFL is switched on right after it.
        if (!fAutomation && iSender->GetState() == psEmpty && iSender->GetOptions().Contains(poAutoLoadOnDemand))
            PlayerAutoLoad(playerIndex, false);
        iSender->DoSetPFL(true);
        return;
    }
    if (iCommand == pcPFLOff) {
        iSender->DoSetPFL(false);
        return;
    }
    if (fAutomation)
        return;
    // Taken before the command runs, because DoClose leaves the player without an item while its
    // state still has to be set. A start reads it again, since loading on demand may have brought
    // in another.
    Ref<IPlaylistItem> item = iSender->GetItem();
    switch (iCommand) {
    case pcStart: {
        if (iSender->GetOptions().Contains(poAutoPFLOff))
            iSender->DoSetPFL(false);
        if (iSender->GetState() == psEmpty && iSender->GetOptions().Contains(poAutoLoadOnDemand))
            PlayerAutoLoad(playerIndex, false);
        // The item is marked just when the player really started; a failed start leaves the list
        // as it was.
        if (iSender->DoStart()) {
            item = iSender->GetItem();
            const int index = item ? IndexOf(item.get()) : -1;
            if (index >= 0) {
                MarkItemStarted(index);
                PlayPaddedPredecessors(index, playerIndex);
            }
        }
        break;
    }
    case pcPause:
        if (iSender->DoPause()) {
            // A paused item counts as unplayed again, so it stays in the running order.
            const int index = item ? IndexOf(item.get()) : -1;
            if (index >= 0)
                SetState(index, pisNormal);
        }
        StopPlayerBackgroundSources(playerIndex);
        break;
    case pcStop: {
        Ref<ISourceControl> control = iSender->GetOnAirSourceControl();
        // With a period of 3, a stop at a playback duration of 2 is treated as a false start, and
        // one at 4 as a real stop. A period of 0 switches this off, as does an item that cannot be
        // cued, because it could not be set back to its beginning.
        if (fGracePeriod > 0 && item && control && item->IsCueable() && control->GetPlaybackDuration() < fGracePeriod) {
            // Stopped within the grace period: the item stays loaded and unplayed.
            iSender->DoPause();
            iSender->DoReset();
            const int index = IndexOf(item.get());
            if (index >= 0)
                SetState(index, pisNormal);
        } else if (item && item->GetOptions().Contains(pioFadeOnStop)) {
            iSender->DoFadeOut();
        } else {
            iSender->DoStop();
        }
        StopPlayerBackgroundSources(playerIndex);
        break;
    }
    case pcFadeOut:
        iSender->DoFadeOut();
        StopPlayerBackgroundSources(playerIndex);
        break;
    case pcReset: iSender->DoReset(); break;
    case pcClose: {
        // Read before DoClose, which changes it. Both the choice of the history option and the
        // resulting item state depend on how the player stood before.
        const TPlayerState state = iSender->GetState();
        if (StateIn(state, {psLoaded, psEOF, psError, psPaused, psStopped})) {
            iSender->DoClose();
            const bool history = state == psLoaded ? iSender->GetOptions().Contains(poHistoryOnCloseLoaded)
                                                   : iSender->GetOptions().Contains(poHistoryOnClose);
            const int index = item ? IndexOf(item.get()) : -1;
            // Closing a loaded or stopped player marks the item as skipped; closing one that
            // ended, failed or was paused marks it as played.
            if (history && index >= 0)
                SetState(index, StateIn(state, {psLoaded, psStopped}) ? pisSkipped : pisPlayed);
        }
        StopPlayerBackgroundSources(playerIndex);
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Moving items between players

int TPlaybackControl::FindNextItem(const TNextItemFilter& iFilter)
{
    // Searches from the top, so the earliest suitable item wins. Finished items, items marked with
    // an error, items the filter excludes and those already in a player are passed over; -1 means
    // that none is left.
    for (int i = 0; i < ItemCount(); ++i) {
        TPlaybackControlItemMetadata* metadata = MetadataAt(i);
        if (metadata->DoGetState() == pisPlayed || metadata->DoGetState() == pisSkipped)
            continue;
        const TPlaylistItemStatusFlags status = metadata->DoGetStatusFlags();
        if (status.Contains(pisfError) || !(status & iFilter.ExcludedStatusFlags).IsEmpty())
            continue;
        IPlaylistItem* item = DoGetPlaylistItem(i);
        if (!(item->GetOptions() & iFilter.ExcludedOptions).IsEmpty())
            continue;
        if (iFilter.PlayableOnly && !item->IsPlayable())
            continue;
        if (!iFilter.ItemTypes.Contains(item->GetItemType()))
            continue;
        if (GetPlayerOfItem(item) >= 0)
            continue;
        return i;
    }
    return -1;
}

// Fills an empty player with the first item that opens, and returns false when the player is
// occupied or no candidate remains. Link slaves are left out, and the player's own settings decide
// which item types it takes.
bool TPlaybackControl::PlayerAutoLoad(int iPlayer, bool iAsync)
{
    TUpdateScope update(*this);
    if (iPlayer < 0 || iPlayer >= int(fPlayer.size()))
        throw EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
    TOrdinaryPlayerControl* player = Player(iPlayer);
    if (player->GetState() != psEmpty)
        return false;
    TNextItemFilter filter;
    filter.ExcludedStatusFlags.Include(pisfLinkSlave);
    filter.ItemTypes = player->GetAutoLoadItemTypes();
    // The loop ends because a failed item is marked with pisfError, which FindNextItem passes
    // over. If item 4 fails and 5 opens, 4 is marked, the player is closed, and the second round
    // returns true with 5.
    for (;;) {
        const int index = FindNextItem(filter);
        if (index < 0)
            return false;
        try {
            OpenInPlayer(player, index, iAsync);
            // An asynchronous open has no result yet, so it counts as a success here. A
            // synchronous one is judged by the player's state.
            if (iAsync || player->GetState() != psError)
                return true;
        } catch (...) {
            // Marked below like a failed open: the search passes it over.
        }
        TPlaybackControlItemMetadata* metadata = MetadataAt(index);
        metadata->SetStatusFlags(metadata->GetStatusFlags().Include(pisfError));
        player->DoClose();
    }
}

// Exchanges the items of two players by closing both and opening them crosswise. Nothing happens
// for an invalid index, for the same player twice or while one of them is playing.
void TPlaybackControl::SwapPlayers(int iPlayer1, int iPlayer2)
{
    TUpdateScope update(*this);
    if (iPlayer1 < 0 || iPlayer2 < 0 || iPlayer1 >= int(fPlayer.size()) || iPlayer2 >= int(fPlayer.size())
        || iPlayer1 == iPlayer2)
        return;
    TOrdinaryPlayerControl* one = Player(iPlayer1);
    TOrdinaryPlayerControl* two = Player(iPlayer2);
    if (one->GetState() == psPlaying || two->GetState() == psPlaying)
        return;
    // The items are held here because closing the players drops them.
    Ref<IPlaylistItem> item1 = one->GetItem();
    Ref<IPlaylistItem> item2 = two->GetItem();
    // Both are closed before either is opened, so an item is not in two players for a moment. An
    // item that is not in the list is not opened again, since OpenInPlayer works by position.
    one->DoClose();
    two->DoClose();
    if (item2 && IndexOf(item2.get()) >= 0)
        OpenInPlayer(one, IndexOf(item2.get()), false);
    if (item1 && IndexOf(item1.get()) >= 0)
        OpenInPlayer(two, IndexOf(item1.get()), false);
}

// Replaces an embedded playlist with the items it contains, and leaves a dummy in front of them if
// the option asks for it. Both exceptions come before the first change, so an invalid item leaves
// the list untouched.
void TPlaybackControl::UnpackEmbeddedPlaylist(IPlaylistItem* iItem)
{
    TUpdateScope update(*this);
    auto* embedded = dynamic_cast<IEmbeddedPlaylistPlaylistItem*>(iItem);
    if (!embedded)
        throw Exception(QStringLiteral("Invalid item"));
    const int index = IndexOf(iItem);
    if (index < 0)
        throw EListError(QStringLiteral("Invalid item"));
    Ref<IPlaylist> inner = embedded->GetPlaylist();
    // The contents are cloned before the deletion, so what goes into the list is independent of
    // the embedded item.
    Ref<IPlaylist> clone = inner ? QueryRef<IPlaylist>(inner->CloneList().get()) : Ref<IPlaylist>();
    Ref<IPlaylistItem> keep(iItem);
    // The trace takes the embedded item's place in the list, with its state and times.
    Ref<IPlaylistItemMetadata> keepMetadata(MetadataAt(index));
    // The deletion can be refused, for example while the item is playing; then nothing is
    // unpacked.
    if (!Delete(index))
        return;
    if (clone)
        InsertList(index, clone.get(), true);
    // The dummy is inserted last at the same index and so pushes the unpacked items down: with the
    // embedded item at 4 and three items inside, these first take 4 to 6, and then the dummy
    // stands at 4 and they at 5 to 7.
    if (fOptions.Contains(plcoUnpackEmbeddedPlaylistsDummy)) {
        Ref<TDummyPlaylistItem> trace = Create<TDummyPlaylistItem>(Instance());
        trace->Assign(keep.get());
        trace->SetDatabase(QString());
        trace->SetDatabaseID(QStringLiteral("0"));
        InsertWithMetadata(index, trace.get(), keepMetadata.get());
    }
}
