/*
 * Runs one player: it holds an item, the on-air source control that plays it and, on demand, a
 * second one for PFL. Requests such as Start or Open go to handlers set by the owner; the Do...
 * methods carry out the steps. These work inside update scopes that gather change flags, from
 * which DoEndUpdate hands settings to the source controls and DoNotifyChange informs observers.
 * Messages from the source controls reach HandleMessage, which recognises the sender by stored
 * object ID and moves the state on. An asynchronous open builds its source on a thread and returns
 * it by message.
 */
#include "playout/players/player_control.h"

#include "classes/threads/running_count.h"

#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "audio/module/bass_virtual_mixer.h"
#include "audio/routing/audio_routing.h"
#include "classes/system/debug_output.h"
#include "classes/threads/async_thread.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QVariant>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace SendalonTypes;

namespace {

TObjectID ObjectIDOf(IInterface* iObject)
{
    if (auto* observable = dynamic_cast<IObservable*>(iObject))
        return observable->GetObjectID();
    return 0;
}

// How long a player's end waits for its build threads.
constexpr std::chrono::seconds kBuildWaitOnClose{30};

}  // namespace

// What a build thread hands back, tagged with the build it belongs to.
struct TPlayerControl::TBuildResult {
    // Compared with fBuildNumber on arrival; a result whose number differs is discarded.
    std::uint64_t Number = 0;
    Ref<ISourceControl> SourceControl;
    bool Success = false;
    QString Error;
};

// The running build threads of one player, counted so that the player's end can wait for them.
struct TPlayerControl::TBuildThreads : TRunningCount {};

// Fills OnAir with one sink per item type, indexed by the type's ordinal, so OnAirSinkFor can look
// it up directly. A type with a routing node of its own gets its own mixer; the others share the
// main one. Throws when the instance has no playback routing, which also makes the player's
// constructor fail.
TPlayerSinks CreatePlayerSinks(IInstanceData* iInstance, const QString& iDeviceConfigID)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    IPlaybackAudioRouting* routing = instance ? instance->GetPlaybackRouting() : nullptr;
    if (!routing)
        throw Exception(QStringLiteral("No playback routing for %1").arg(iDeviceConfigID));
    const Ref<IPlaybackAudioRouting> routingRef(routing);
    TPlayerSinks sinks;
    const Ref<IAudioSink> main(Create<TBassVirtualMixer>(iInstance, routingRef, iDeviceConfigID).get());
    for (int type = 0; type < EnumValueCount<TPlaylistItemType>; ++type) {
        const QString node = ItemTypeNodeID(iDeviceConfigID, TPlaylistItemType(type));
        TAudioRoutingNode found;
        if (routing->TryGetNode(node, found))
            sinks.OnAir.push_back(Ref<IAudioSink>(Create<TBassVirtualMixer>(iInstance, routingRef, node).get()));
        else
            sinks.OnAir.push_back(main);
    }
    sinks.PFL = Ref<IAudioSink>(
        Create<TBassVirtualMixer>(iInstance, routingRef, iDeviceConfigID + QStringLiteral("_PFL")).get());
    return sinks;
}

// poIndependentPFL is not in the set, so by default DoStart refuses while PFL is on, and DoSetPFL
// switches PFL on only for a loaded, paused or stopped player.
TPlayerControlOptions DefaultPlayerControlOptions()
{
    return {poAutoLoad,         poAutoUnloadSTOP, poAutoUnloadEOF, poAutoStopOnEOF,       poAutoReleasePause,
            poUseInAutomation, poHistoryOnClose, poLogging,       poIndependentPFLEndMon};
}

// ---------------------------------------------------------------------------------------------
// Creation and lifetime

void TPlayerControl::DeclareClass(TClassDecl& c)
{
    // Messages are handled on the audio queue. The class names no change message of its own
    // because DoNotifyChange sends MSG_PLAYERCONTROL_CHANGE together with the player's indices.
    c.ID("PlayerControl").Queue(mqtAudio).ChangeMessage(MSG_NONE);
}

TPlayerControl::TPlayerControl(IInstanceData* iInstance, int iIndex, const QString& iDeviceConfigID)
    : TUpdateObject(iInstance),
      fIndex(iIndex),
      fColor(QStringLiteral("Red")),
      fOptions(DefaultPlayerControlOptions()),
      fDeviceConfigID(iDeviceConfigID),
      fBuilds(std::make_shared<TBuildThreads>())
{
    fSinks = CreatePlayerSinks(iInstance, iDeviceConfigID);
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance))
        fRemoteController = Ref<IRemoteController>(instance->GetRemoteController());
}

TPlayerControl::~TPlayerControl() = default;

// Observation starts here rather than in the constructor, after the base class has finished its
// own step; BeforeDestruction ends it again.
void TPlayerControl::AfterConstruction()
{
    TUpdateObject::AfterConstruction();
    MessageQueue()->BeginObserve(fRemoteController.get());
}

// Works in a fixed order: stop observing, close under the lock, wait for builds without it, and
// let the base class finish last.
void TPlayerControl::BeforeDestruction()
{
    if (MessageQueue())
        MessageQueue()->EndObserve(fRemoteController.get());
    {
        TUpdateScope update(*this);
        // Set before closing, so that HandleMessage ignores whatever still arrives from here on, a
        // late build result included.
        SetDeletingFlag();
        try {
            DoClose();
        } catch (...) {
            // A failing close is only logged as debug output; destruction has to go on to the wait
            // for the build threads.
            DebugOutput(QStringLiteral("%1: %2").arg(ClassName(), CurrentExceptionText()));
        }
    }
    // A build still running uses the instance, which may go right after the player. Waited for
    // without the lock; a build hanging in a file open is not waited for forever.
    if (!fBuilds->WaitForAll(kBuildWaitOnClose))
        if (ISystemLog* log = Instance()->GetSystemLog())
            log->Log(lcError,
                     QStringLiteral("Player %1: a background open did not end within %2 s of closing")
                         .arg(fIndex + 1)
                         .arg(std::chrono::duration_cast<std::chrono::seconds>(kBuildWaitOnClose).count()));
    TUpdateObject::BeforeDestruction();
}

// ---------------------------------------------------------------------------------------------
// Getters and setters

TPlayerState TPlayerControl::GetState() { return ReadField(fState); }
Ref<IPlaylistItem> TPlayerControl::GetItem() { return ReadField(fItem); }
QString TPlayerControl::GetCaption() { return ReadField(fCaption); }
// The flag given to WriteField decides what follows the change. With ctState observers are told;
// with ctSettings or ctVolume DoEndUpdate also runs PushSettings, so the running source controls
// take the new value. A new setting that the source controls need must therefore use one of the
// latter two.
void TPlayerControl::SetCaption(const QString& iValue) { WriteField(fCaption, iValue, ctState); }
QString TPlayerControl::GetColor() { return ReadField(fColor); }
void TPlayerControl::SetColor(const QString& iValue) { WriteField(fColor, iValue, ctState); }
bool TPlayerControl::GetPFL() { return ReadField(fPFL); }
bool TPlayerControl::GetIsNext() { return ReadField(fIsNext); }
void TPlayerControl::SetIsNext(bool iValue) { WriteField(fIsNext, iValue, ctState); }
bool TPlayerControl::GetAutoFadeOut() { return ReadField(fAutoFadeOut); }
void TPlayerControl::SetAutoFadeOut(bool iValue) { WriteField(fAutoFadeOut, iValue, ctSettings); }
bool TPlayerControl::GetDisableLoop() { return ReadField(fDisableLoop); }
void TPlayerControl::SetDisableLoop(bool iValue) { WriteField(fDisableLoop, iValue, ctSettings); }
QString TPlayerControl::GetCommandID() { return ReadField(fCommandID); }
// Read without the lock: the constructor sets the value and no method here writes it afterwards.
QString TPlayerControl::GetDeviceConfigID() { return fDeviceConfigID; }
double TPlayerControl::GetEOFWarning() { return ReadField(fEOFWarning); }
void TPlayerControl::SetEOFWarning(double iValue) { WriteField(fEOFWarning, iValue, ctSettings); }
double TPlayerControl::GetFadeDuration() { return ReadField(fFadeDuration); }
void TPlayerControl::SetFadeDuration(double iValue) { WriteField(fFadeDuration, iValue, ctSettings); }
double TPlayerControl::GetPreroll() { return ReadField(fPreroll); }
void TPlayerControl::SetPreroll(double iValue) { WriteField(fPreroll, iValue, ctSettings); }
double TPlayerControl::GetNextItemPreroll() { return ReadField(fNextItemPreroll); }
void TPlayerControl::SetNextItemPreroll(double iValue) { WriteField(fNextItemPreroll, iValue, ctSettings); }
float TPlayerControl::GetVolume() { return ReadField(fVolume); }
void TPlayerControl::SetVolume(float iValue) { WriteField(fVolume, iValue, ctVolume); }
TPlayerControlOptions TPlayerControl::GetOptions() { return ReadField(fOptions); }
// Replaces the whole set. To switch a single option, read the set, change the copy and write it
// back, as DoExecuteCommand does.
void TPlayerControl::SetOptions(const TPlayerControlOptions& iValue) { WriteField(fOptions, iValue, ctSettings); }
TPlayerControlOptions TPlayerControl::GetRuntimeOptions() { return ReadField(fRuntimeOptions); }
QString TPlayerControl::GetErrorMessage() { return ReadField(fErrorMessage); }

// The handler is replaced under the update lock because ExecutePlayerCommand tests and calls it
// under the same lock. Without a handler, player commands have no effect.
void TPlayerControl::SetOnPlayerCommand(TPlayerControlPlayerCommandEvent iValue)
{
    TUpdateScope update(*this);
    fOnPlayerCommand = std::move(iValue);
}
void TPlayerControl::SetOnCanOpen(TPlayerControlCanOpenEvent iValue)
{
    TUpdateScope update(*this);
    fOnCanOpen = std::move(iValue);
}
void TPlayerControl::SetOnOpen(TPlayerControlOpenEvent iValue)
{
    TUpdateScope update(*this);
    fOnOpen = std::move(iValue);
}

// Gives the on-air position even while PFL is on, and 0 when no on-air source control exists.
double TPlayerControl::GetPosition()
{
    TReadScope read(*this);
    return fOnAirSourceControl ? fOnAirSourceControl->GetPosition() : 0.0;
}

Ref<IAudioSource> TPlayerControl::GetSource()
{
    TReadScope read(*this);
    return fOnAirSourceControl ? fOnAirSourceControl->GetSource() : Ref<IAudioSource>();
}

Ref<ISourceControl> TPlayerControl::GetOnAirSourceControl() { return ReadField(fOnAirSourceControl); }

// Creates the PFL source control at the first request and keeps it until ReleasePFLSourceControl.
// A call can therefore open a source, and it throws when there is no item or the source cannot be
// built.
Ref<ISourceControl> TPlayerControl::GetPFLSourceControl()
{
    TUpdateScope update(*this);
    if (fPFLSourceControl)
        return fPFLSourceControl;
    if (!fItem)
        throw Exception(QStringLiteral("No item"));
    try {
        // PFL gets a source of its own, separate from the on-air one, so listening ahead does not
        // move the on-air position.
        Ref<IAudioSource> source = fItem->BuildSource(apPFL);
        // With poPFLOutputPlayback PFL uses the on-air sink, but not while the player is playing,
        // fading or loading; in those states it falls back to the PFL sink. The choice is made
        // once, when the control is created.
        const bool ownOutput = fOptions.Contains(poPFLOutputPlayback)
                               && StateIn(fState, {psLoaded, psEOF, psPaused, psStopped});
        Ref<IAudioSink> sink = ownOutput ? OnAirSinkFor(fItem.get()) : fSinks.PFL;
        fPFLSourceControl = Ref<ISourceControl>(Create<TPFLSourceControl>(Instance(), source, sink).get());
        // The ID is stored before observation begins, so that HandleMessage can recognise the
        // control's first message.
        fPFLSourceControlID = fPFLSourceControl->GetObjectID();
        MessageQueue()->BeginObserve(fPFLSourceControl.get());
        PushSettings();
    } catch (...) {
        const QString error = CurrentExceptionText();
        // Drops a control that was created but not fully set up. Otherwise the next call would
        // find it and return it as ready.
        ReleasePFLSourceControl();
        throw Exception(QStringLiteral("Error opening PFL source: %1").arg(error));
    }
    return fPFLSourceControl;
}

Ref<IAudioSource> TPlayerControl::GetPFLSource() { return GetPFLSourceControl()->GetSource(); }

void TPlayerControl::GetLevels(std::vector<float>& oLevels)
{
    // Meters ask on the GUI thread many times a second. The player shares its playback control's
    // lock, which may be held while an item opens: then they get the levels read last rather
    // than wait.
    if (!TryBeginRead(0)) {
        // A separate mutex guards the cached levels, so this path does not depend on the player's
        // lock that was just found busy.
        std::lock_guard lock(fLevelMutex);
        oLevels = fLastLevels;
        return;
    }
    // The reference is copied under the read lock and keeps the control alive. The lock is given
    // back before the levels are read, so metering does not hold up the player.
    Ref<ISourceControl> control = fPFL ? fPFLSourceControl : fOnAirSourceControl;
    EndRead();
    oLevels.clear();
    if (control)
        control->GetLevelInfo()->GetLevels(oLevels);
    std::lock_guard lock(fLevelMutex);
    fLastLevels = oLevels;
}

// Tells whether the on-air item still holds its turn, that is, has not yet passed its start-next
// point. A player without an on-air source control is not active.
bool TPlayerControl::IsActive()
{
    TReadScope read(*this);
    if (!fOnAirSourceControl)
        return false;
    if (fState == psPlaying)
        return !fOnAirSourceControl->IsAfterStartNext();
    // A manual fade gives up the turn at once. An automatic fade keeps it until the start-next
    // point, provided the item has one: with the fade starting at 165 and start-next at 170, the
    // player stays active up to 170.
    if (fState == psFading)
        return !fWasManualFade && fItem && fItem->IsCueable() && fItem->GetEffectiveCuePosition(ptStartNext) > 0
               && !fOnAirSourceControl->IsAfterStartNext();
    return false;
}

bool TPlayerControl::IsAfterStartNext()
{
    TReadScope read(*this);
    return fOnAirSourceControl && fOnAirSourceControl->IsAfterStartNext();
}

// While playing or fading the on-air position counts, otherwise the PFL position if PFL is on.
// Items that are not cueable give false.
bool TPlayerControl::IsAfterEOFWarning()
{
    TReadScope read(*this);
    if (!fItem || !fItem->IsCueable())
        return false;
    Ref<ISourceControl> control;
    if (fState == psPlaying || fState == psFading)
        control = fOnAirSourceControl;
    else if (fPFL)
        control = fPFLSourceControl;
    if (!control)
        return false;
    // With a display end of 180 and a warning of 10 seconds, this is false at 170 and true just
    // after it.
    return control->GetSource()->GetPosition() > fItem->GetEffectiveDisplayEnd() - fEOFWarning;
}

// ---------------------------------------------------------------------------------------------
// Requests: all go to the owner

void TPlayerControl::Open(IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata, ISourceControl* iSourceControl)
{
    // The handler is copied under the read lock and called after the lock is released, so a slow
    // open in the owner does not block readers of the player. With no handler the request is
    // dropped.
    TPlayerControlOpenEvent handler = [this] {
        TReadScope read(*this);
        return fOnOpen;
    }();
    if (handler)
        handler(this, iItem, iMetadata, iSourceControl, true);
}

// Differs from Open only in the last argument, which is false here and true there.
void TPlayerControl::OpenSync(IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata, ISourceControl* iSourceControl)
{
    TPlayerControlOpenEvent handler = [this] {
        TReadScope read(*this);
        return fOnOpen;
    }();
    if (handler)
        handler(this, iItem, iMetadata, iSourceControl, false);
}

// Without a handler oAccept keeps the value the caller put in, so the caller's preset is the
// default answer.
void TPlayerControl::CanOpen(IPlaylistItem* iItem, bool& oAccept)
{
    TPlayerControlCanOpenEvent handler = [this] {
        TReadScope read(*this);
        return fOnCanOpen;
    }();
    if (handler)
        handler(this, iItem, oAccept);
}

void TPlayerControl::Close() { ExecutePlayerCommand(pcClose); }
void TPlayerControl::Start() { ExecutePlayerCommand(pcStart); }
void TPlayerControl::Stop() { ExecutePlayerCommand(pcStop); }
void TPlayerControl::Pause() { ExecutePlayerCommand(pcPause); }
void TPlayerControl::Reset() { ExecutePlayerCommand(pcReset); }
// Unlike its neighbours this acts on the player directly, without asking the owner's command
// handler.
void TPlayerControl::FadeOut() { DoFadeOut(); }

void TPlayerControl::SetPFL(bool iValue)
{
    // A request that matches the current state sends nothing to the owner. PFL itself changes only
    // once DoSetPFL runs, so it may still be unchanged when this returns.
    const bool pfl = GetPFL();
    if (pfl && !iValue)
        ExecutePlayerCommand(pcPFLOff);
    else if (!pfl && iValue)
        ExecutePlayerCommand(pcPFLOn);
}

void TPlayerControl::ReleaseItem()
{
    TUpdateScope update(*this);
    // Has to come before fItem is cleared, because ObserveItem needs the item to end its
    // observation.
    ObserveItem(false);
    fItem = nullptr;
    fMetadata = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The owner's operations

Ref<IAudioSink> TPlayerControl::OnAirSinkFor(IPlaylistItem* iItem) const
{
    const int type = int(iItem->GetItemType());
    // A type outside the table gets the first sink; an empty table gives a null reference. The
    // item itself must not be null.
    if (type >= 0 && type < int(fSinks.OnAir.size()))
        return fSinks.OnAir[std::size_t(type)];
    return fSinks.OnAir.empty() ? Ref<IAudioSink>() : fSinks.OnAir.front();
}

// Can be called repeatedly: a non-zero fObservedItemID means that the current item is being
// observed. Switch off before fItem is replaced, or the old item would stay observed. An item that
// is not observable leaves the ID at 0.
void TPlayerControl::ObserveItem(bool iOn)
{
    if (iOn && fItem && fObservedItemID == 0) {
        if (auto* observable = dynamic_cast<IObservable*>(fItem.get())) {
            MessageQueue()->BeginObserve(observable);
            fObservedItemID = observable->GetObjectID();
        }
    } else if (!iOn && fItem && fObservedItemID != 0) {
        MessageQueue()->EndObserve(dynamic_cast<IObservable*>(fItem.get()));
        fObservedItemID = 0;
    }
}

// Opens an item in an empty player or one in error; in other states, or with PFL on, the call does
// nothing. A failure does not reach the caller as an exception but becomes fErrorMessage and
// psError.
void TPlayerControl::DoOpen(IPlaylistItem* iItem, IPlaylistItemMetadata* iMetadata, bool iAsync,
                            ISourceControl* iSourceControl)
{
    TUpdateScope update(*this);
    if (fPFL || (fState != psEmpty && fState != psError))
        return;
    try {
        ObserveItem(false);
        fItem = Ref<IPlaylistItem>(iItem);
        fMetadata = Ref<IPlaylistItemMetadata>(iMetadata);
        if (!fItem)
            throw Exception(QStringLiteral("No item"));
        // Checks the item and the items within it before anything is built. The summary is put in
        // front of the error text, so a too old part of a larger item can be told from the rest.
        fItem->Traverse(
            [](IPlaylistItem* iEach) {
                try {
                    iEach->CheckMaxAge();
                } catch (const Exception& e) {
                    throw Exception(QStringLiteral("%1: %2").arg(iEach->GetSummary(), e.Message()));
                }
            },
            true);
        if (iSourceControl) {
            try {
                // The prepared source may be attached to another output, so it is moved to this
                // player's sink for the item type first and then stopped, ready for a start from
                // the loaded state.
                iSourceControl->GetSource()->Attach(OnAirSinkFor(fItem.get()).get());
                iSourceControl->Stop();
                DoInheritSourceControl(iSourceControl);
                return;
            } catch (...) {
                // A prepared control that cannot be taken over is dropped; the source is built anew.
                ReleaseOnAirSourceControl();
            }
        }
        if (iAsync) {
            // Returns in state psLoading; the item becomes loaded or erroneous when the build's
            // message is handled. The other branch builds on the calling thread and ends in
            // psLoaded.
            DoOpenAsync();
        } else {
            // Loaded means ready to play: a start right after a load (the automation's first
            // item as it goes on) must not begin before the file is decoded.
            Ref<IAudioSource> source = BuildReadyOnAirSource(fItem.get());
            Ref<ISourceControl> control(
                Create<TOnAirSourceControl>(Instance(), source, OnAirSinkFor(fItem.get())).get());
            DoInheritSourceControl(control.get());
        }
    } catch (...) {
        fErrorMessage = CurrentExceptionText();
        DoSetState(psError);
        if (Instance()->HasOption(goDebugMode))
            WriteBugReport(Instance(), false);
    }
}

void TPlayerControl::DoOpenAsync()
{
    DoSetState(psLoading);
    // Each build has a new number, and DoClose raises it as well. If build 4 still runs when the
    // player is closed (5) and opened again (6), its result carries 4 and is ignored.
    const std::uint64_t number = ++fBuildNumber;
    // The thread is given a message handle instead of a pointer to the player, so it can post its
    // result without touching the player.
    const TMessageHandle handle = GetMessageHandle();
    IInstanceData* instance = Instance();
    Ref<IPlaylistItem> item = fItem;
    Ref<IAudioSink> sink = OnAirSinkFor(fItem.get());
    // The worker touches nothing of the player: everything it needs goes with it, and its result
    // comes back in the message, which the player takes only for the build it still waits for.
    // It counts as running until it has let go of all it holds (item, sink, the source control it
    // made when nobody takes it), so the player's end can wait for it while the instance is alive.
    const std::shared_ptr<TBuildThreads> builds = fBuilds;
    // Counted before the thread starts; counting inside the thread would let a wait in between
    // miss it.
    builds->Enter();
    auto body = [instance, handle, number, item, sink, builds]() mutable {
        // Declared first in the body and therefore destroyed last, after the local result is gone.
        // Its destructor clears the captured item and sink before it lowers the count, as the
        // waiting player may go as soon as the count is down. The captured shared pointer keeps
        // the counter itself alive.
        struct TLeave {
            Ref<IPlaylistItem>& Item;
            Ref<IAudioSink>& Sink;
            TBuildThreads& Builds;
            ~TLeave()
            {
                Item = nullptr;
                Sink = nullptr;
                Builds.Leave();
            }
        } leave{item, sink, *builds};
        auto result = std::make_shared<TBuildResult>();
        result->Number = number;
        try {
            Ref<IAudioSource> source = BuildReadyOnAirSource(item.get());
            result->SourceControl = Ref<ISourceControl>(Create<TOnAirSourceControl>(instance, source, sink).get());
            result->Success = true;
        } catch (...) {
            // No exception may leave the thread body, so a failure travels to the player as text
            // in the same message as a success would.
            result->Error = CurrentExceptionText();
        }
        instance->GetMessageDispatcher()->PostMessage(
            handle,
            TMessageRec(0, MSG_PLAYERCONTROL_BUILDREADY,
                        Ref<IInterface>(new TDataWrapper<std::shared_ptr<TBuildResult>>(result))));
    };
    try {
        TAsyncThread::Run(std::move(body), QStringLiteral("PlayerControl BuildThread %1").arg(item->GetSummary()));
    } catch (...) {
        // The body will not run, so the count it would have lowered is taken back here; otherwise
        // the player's end would wait in vain. Rethrown, so that DoOpen turns it into psError.
        builds->Leave();
        throw;
    }
}

void TPlayerControl::HandleBuildReady(const TMessageRec& iMessage)
{
    const auto* wrapper = dynamic_cast<const IDataWrapper<std::shared_ptr<TBuildResult>>*>(iMessage.ExtData.get());
    if (!wrapper)
        return;
    const std::shared_ptr<TBuildResult> result = wrapper->GetData();
    // A result of an earlier build (the player was closed and opened again meanwhile) is not
    // this item's.
    if (fState != psLoading || result->Number != fBuildNumber)
        return;
    if (!result->Success) {
        fErrorMessage = result->Error;
        DoSetState(psError);
        return;
    }
    try {
        DoInheritSourceControl(result->SourceControl.get());
    } catch (...) {
        fErrorMessage = CurrentExceptionText();
        DoSetState(psError);
    }
}

// Takes over a finished source control and makes the player loaded, for prepared controls as well
// as for both kinds of open.
void TPlayerControl::DoInheritSourceControl(ISourceControl* iSourceControl)
{
    TUpdateScope update(*this);
    ObserveItem(false);
    ReleaseOnAirSourceControl();
    // The item is taken from the control, so the two always belong together, even if DoOpen was
    // given a different item.
    fItem = iSourceControl->GetItem();
    fOnAirSourceControl = Ref<ISourceControl>(iSourceControl);
    fOnAirSourceControlID = iSourceControl->GetObjectID();
    // Volume and settings are handed over before the state becomes psLoaded, so a start triggered
    // by that change already plays with them.
    PushSettings();
    MessageQueue()->BeginObserve(iSourceControl);
    ObserveItem(true);
    DoSetState(psLoaded);
    MarkChanged(ctSources);
}

// Hands over the full current settings each time, not only what changed, so it serves new source
// controls as well as later changes. The update scope on each control bundles the separate calls
// into one update.
void TPlayerControl::PushSettings()
{
    if (fOnAirSourceControl) {
        TUpdateScope update(*fOnAirSourceControl);
        fOnAirSourceControl->SetVolume(fVolume);
        // The next-item preroll first: the control places its marker only when it places the
        // end-of-file warning's, so a preroll handed over after it would wait for the next
        // change of the item or of the warning.
        fOnAirSourceControl->SetNextItemPreroll(fNextItemPreroll);
        fOnAirSourceControl->SetEOFWarning(fEOFWarning);
        fOnAirSourceControl->SetFadeDuration(fFadeDuration);
        fOnAirSourceControl->SetPreroll(fPreroll);
        // The control's options are read, changed and written back, so options that the player
        // does not manage keep their values.
        TSourceControlOptions options = fOnAirSourceControl->GetOptions();
        options.Set(scoLogging, fOptions.Contains(poLogging));
        options.Set(scoAutoFadeOut, fAutoFadeOut || fOptions.Contains(poAutoFadeOut));
        options.Set(scoLoop, fOptions.Contains(poLoopAudio) && !fDisableLoop);
        fOnAirSourceControl->SetOptions(options);
    }
    // PFL takes only volume, fade duration and looping. fDisableLoop is not applied here, so an
    // item can loop in PFL while it does not loop on air.
    if (fPFLSourceControl) {
        TUpdateScope update(*fPFLSourceControl);
        fPFLSourceControl->SetVolume(fVolume);
        fPFLSourceControl->SetFadeDuration(fFadeDuration);
        TSourceControlOptions options = fPFLSourceControl->GetOptions();
        options.Set(scoLoop, fOptions.Contains(poLoopAudio));
        fPFLSourceControl->SetOptions(options);
    }
}

// Starts from psLoaded or psPaused only. A player that was stopped or reached its end has to go
// through DoReset first. False means that nothing was started.
bool TPlayerControl::DoStart()
{
    TUpdateScope update(*this);
    if ((fPFL && !fOptions.Contains(poIndependentPFL)) || (fState != psLoaded && fState != psPaused)
        || !fOnAirSourceControl)
        return false;
    fOnAirSourceControl->Play();
    // -1 marks a source without a usable position, such as one that is not cueable; EndedEarly
    // then makes no judgement.
    fStartPosition = -1;
    if (Ref<IAudioSource> source = fOnAirSourceControl->GetSource(); source && source->IsCueable())
        fStartPosition = source->GetPosition();
    DoSetState(psPlaying);
    Notify(MSG_PLAYERCONTROL_START, {ItemVariant(fItem.get())});
    return true;
}

void TPlayerControl::DoStop()
{
    TUpdateScope update(*this);
    if (!StateIn(fState, {psPlaying, psFading, psEOF, psPaused}) || !fOnAirSourceControl)
        return;
    // State and duration are taken before the control is stopped, as stopping may change what it
    // reports.
    const bool wasPlaying = fState == psPlaying || fState == psFading;
    const double duration = fOnAirSourceControl->GetPlaybackDuration();
    fOnAirSourceControl->Stop();
    // Sent only when something was running. A pause and a natural end have already sent their own
    // stop message, so a stop after them would report the same playback twice.
    if (wasPlaying)
        Notify(MSG_PLAYERCONTROL_STOP, {duration, ItemVariant(fItem.get())});
    DoSetState(psStopped);
}

bool TPlayerControl::DoPause()
{
    TUpdateScope update(*this);
    if ((fState != psPlaying && fState != psFading) || !fOnAirSourceControl)
        return false;
    const double duration = fOnAirSourceControl->GetPlaybackDuration();
    fOnAirSourceControl->Pause();
    // Observers get a pause as a stop with the duration played; resuming through DoStart sends a
    // start again.
    Notify(MSG_PLAYERCONTROL_STOP, {duration, ItemVariant(fItem.get())});
    DoSetState(psPaused);
    return true;
}

// Makes a stopped, paused or finished player ready for DoStart again. A playing or fading one is
// left alone and must be stopped first.
void TPlayerControl::DoReset()
{
    TUpdateScope update(*this);
    if (!StateIn(fState, {psLoaded, psEOF, psPaused, psStopped}) || !fOnAirSourceControl)
        return;
    fOnAirSourceControl->Stop();
    DoSetState(psLoaded);
}

void TPlayerControl::DoFadeOut()
{
    TUpdateScope update(*this);
    if (fState != psPlaying || !fOnAirSourceControl)
        return;
    fOnAirSourceControl->FadeOut();
    // Set before the state change, so observers asking IsActive already see the manual fade. The
    // control's own fade message cannot clear it later, because HandleMessage accepts that message
    // only in psPlaying.
    fWasManualFade = true;
    DoSetState(psFading);
}

void TPlayerControl::DoSetPFL(bool iValue)
{
    TUpdateScope update(*this);
    if (iValue == fPFL || fState == psEmpty || fState == psError)
        return;
    // Builds the control if there is none, so switching PFL on can throw here; in that case fPFL
    // is still unchanged.
    Ref<ISourceControl> control = GetPFLSourceControl();
    if (iValue) {
        if (fOptions.Contains(poIndependentPFL) || StateIn(fState, {psLoaded, psPaused, psStopped})) {
            // Goes to the owner as a command and may change the state, for example from psEOF to
            // psLoaded. That is why the state is tested again on the next line.
            Reset();
            // When the player is still in another state, such as playing, poIndependentPFLEndMon
            // selects end monitoring instead of normal PFL playback.
            if (fOptions.Contains(poIndependentPFLEndMon) && !StateIn(fState, {psLoaded, psPaused, psStopped}))
                control->EndMon(-1);
            else
                control->Play();
            fPFL = true;
            Notify(MSG_PLAYERCONTROL_PFLON);
        }
    } else {
        control->Stop();
        Ref<IAudioSource> source = control->GetSource();
        if (source->GetCapabilities().Contains(ascCueMode))
            source->CueModeOff();
        // With this option the sink depended on the state at creation. Dropping the control lets
        // the next PFL choose its output again.
        if (fOptions.Contains(poPFLOutputPlayback))
            ReleasePFLSourceControl();
        fPFL = false;
        Notify(MSG_PLAYERCONTROL_PFLOFF);
    }
    // Added to what the update already changed: a volume set in the same update is still pushed.
    MarkChanged(ctState | ctSources);
}

// Ends the observation while the reference still exists, then clears the ID, so messages of the
// old control still in the queue no longer count as on-air ones. Does nothing when there is no
// control.
void TPlayerControl::ReleaseOnAirSourceControl()
{
    if (!fOnAirSourceControl)
        return;
    MessageQueue()->EndObserve(fOnAirSourceControl.get());
    fOnAirSourceControl = nullptr;
    fOnAirSourceControlID = 0;
}

void TPlayerControl::ReleasePFLSourceControl()
{
    if (!fPFLSourceControl)
        return;
    MessageQueue()->EndObserve(fPFLSourceControl.get());
    fPFLSourceControl = nullptr;
    fPFLSourceControlID = 0;
}

void TPlayerControl::DoClose()
{
    TUpdateScope update(*this);
    ++fBuildNumber;  // a build still running is no longer awaited
    // Comes first because DoSetPFL refuses in psEmpty and needs the PFL control to stop it.
    DoSetPFL(false);
    ReleaseOnAirSourceControl();
    ReleasePFLSourceControl();
    // The item is gone before the state changes, so the message announcing psEmpty carries no
    // item.
    ReleaseItem();
    DoSetState(psEmpty);
    // With poResetLoop looping applies to one item only: it is switched off here and does not
    // carry over to the next one.
    if (fOptions.Contains(poResetLoop) && fOptions.Contains(poLoopAudio)) {
        fOptions.Exclude(poLoopAudio);
        MarkChanged(ctSettings);
    }
    MarkChanged(ctSources);
}

// Setting the current state again neither marks a change nor sends a message. Otherwise the new
// state is stored before observers are told, so one that asks back gets the new value.
void TPlayerControl::DoSetState(TPlayerState iState)
{
    if (fState == iState)
        return;
    const TPlayerState old = fState;
    fState = iState;
    MarkChanged(ctState);
    const bool afterWarning = fOnAirSourceControl && fOnAirSourceControl->IsAfterEOFWarning();
    Notify(MSG_PLAYERCONTROL_STATECHANGE, {int(old), int(iState), ItemVariant(fItem.get()), afterWarning});
}

// ---------------------------------------------------------------------------------------------
// Resolution of requests

void TPlayerControl::ExecutePlayerCommand(TPlayerCommand iCommand)
{
    // The state is read and the handler called within one update, so a combined command is
    // resolved against the state that the owner then acts on.
    TUpdateScope update(*this);
    if (!fOnPlayerCommand)
        return;
    TPlayerCommand command = iCommand;
    switch (iCommand) {
    case pcStartPause:
        command = StateIn(fState, {psPlaying, psEOF}) ? pcPause : pcStart;
        break;
    case pcPauseStop:
        command = fState == psPlaying ? pcPause : pcStop;
        break;
    case pcPausePauseStop:
        // A paused player stays as it is; repeating this command pauses a playing one but does not
        // stop it on the second press.
        if (fState == psPaused)
            return;
        command = fState == psPlaying ? pcPause : pcStop;
        break;
    case pcStartPauseStop:
        // The choice has three ways: empty, loaded or paused starts, playing pauses, and the
        // remaining states, psFading and psEOF among them, stop.
        command = StateIn(fState, {psEmpty, psLoaded, psPaused}) ? pcStart : fState == psPlaying ? pcPause : pcStop;
        break;
    case pcStartStop:
        command = StateIn(fState, {psPlaying, psEOF, psError, psPaused}) ? pcStop : pcStart;
        break;
    case pcStartFadeOut:
        command = StateIn(fState, {psPlaying, psEOF, psError, psPaused}) ? pcFadeOut : pcStart;
        break;
    case pcPFLOnOff:
        command = fPFL ? pcPFLOff : pcPFLOn;
        break;
    default:
        break;
    }
    // The handler receives a plain command in place of a combined one, so the owner need not
    // resolve player states itself.
    fOnPlayerCommand(this, command);
}

// ---------------------------------------------------------------------------------------------
// Messages and notification

void TPlayerControl::Notify(TMessageType iType, const TVariantArray& iData)
{
    // Three identifying values precede the message's own data, which thus begins at index 3: in a
    // stop message the duration is at 3 and the item at 4.
    TVariantArray data{int(fPlayerType), fParentIndex, fIndex};
    data.append(iData);
    NotifyObservers(iType, data, nullptr);
}

void TPlayerControl::NotifyWithoutData(TMessageType iType) { NotifyObservers(iType, {}, nullptr); }

QString TPlayerControl::EndedEarly(double iReached)
{
    // Short of the length the source gave at its open by more than any estimate of a length
    // is off (a second, or a tenth of it): its material could not be decoded further.
    if (fStartPosition < 0 || iReached < 0 || !fOnAirSourceControl || !fItem)
        return {};
    // If the source cannot be asked, the end counts as a normal one; a failed check must not turn
    // a played item into an error.
    try {
        Ref<IAudioSource> source = fOnAirSourceControl->GetSource();
        if (!source || !source->IsCueable())
            return {};
        const double end = source->GetDuration();
        // For a length of 180 seconds the margin is 18, so an end before 162 is early. For 5
        // seconds the margin is 1, so an end before 4 is early.
        if (iReached >= end - std::max(1.0, end / 10))
            return {};
        return QStringLiteral("Decoding stopped at %1 of %2 seconds").arg(iReached, 0, 'f', 1).arg(end, 0, 'f', 1);
    } catch (...) {
        return {};
    }
}

void TPlayerControl::HandleMessage(const TMessageRec& iMessage)
{
    TUpdateObject::HandleMessage(iMessage);
    if (IsDeleting())
        return;
    // An ID of 0 stands for no control, so it is tested separately; otherwise a message with
    // sender 0 would match an absent control.
    const bool fromOnAir = fOnAirSourceControlID != 0 && iMessage.Sender == fOnAirSourceControlID;
    const bool fromPFL = fPFLSourceControlID != 0 && iMessage.Sender == fPFLSourceControlID;
    switch (iMessage.MessageType) {
    case MSG_EXECUTE:
        if (!iMessage.Data.isEmpty())
            DoExecuteCommand(iMessage.Data.at(0).toString());
        break;
    case MSG_PLAYERCONTROL_BUILDREADY:
        HandleBuildReady(iMessage);
        break;
    case MSG_SOURCECONTROL_EOF:
        if (fromOnAir && (fState == psPlaying || fState == psFading)) {
            // Sent before the state changes, in the same order as in DoStop. The message's first
            // value is the duration played, the second the position reached.
            Notify(MSG_PLAYERCONTROL_STOP,
                   {iMessage.Data.isEmpty() ? 0.0 : iMessage.Data.at(0).toDouble(), ItemVariant(fItem.get())});
            // A file that turned to garbage after it was opened ends long before its length:
            // that is an erroneous item, not one that played.
            if (const QString early = EndedEarly(iMessage.Data.size() > 1 ? iMessage.Data.at(1).toDouble() : -1.0);
                !early.isEmpty()) {
                // Stored before the state change, so that an observer reacting to psError can
                // already read the reason.
                fErrorMessage = early;
                DoSetState(psError);
            } else {
                DoSetState(psEOF);
            }
        } else if (fromPFL && fOptions.Contains(poAutoStopPFL)) {
            // An end in PFL leaves the on-air state alone and switches PFL off only with
            // poAutoStopPFL set; otherwise PFL stays on.
            DoSetPFL(false);
        }
        break;
    case MSG_SOURCECONTROL_STARTNEXT:
        // No field of the player has changed, but IsActive and IsAfterStartNext now answer
        // differently. Marking a change makes observers ask again.
        if (fromOnAir && (fState == psPlaying || fState == psFading))
            MarkChanged(ctAll);
        break;
    case MSG_SOURCECONTROL_FADE:
        // In this state the fade was begun by the source control, not by DoFadeOut, so it counts
        // as automatic and IsActive may keep the player's turn.
        if (fromOnAir && fState == psPlaying) {
            fWasManualFade = false;
            DoSetState(psFading);
        }
        break;
    case MSG_SOURCECONTROL_EOFWARNING:
        if (fromOnAir)
            Notify(MSG_PLAYERCONTROL_EOFWARNING);
        break;
    case MSG_STREAMDATA_CONNECTIONLOST:
        // The on-air stream lost its connection: the owner decides whether the next item takes
        // over now. [player type, parent, index, item, ms lost]
        if (fromOnAir && (fState == psPlaying || fState == psFading))
            Notify(MSG_STREAMDATA_CONNECTIONLOST,
                   {ItemVariant(fItem.get()), iMessage.Data.isEmpty() ? QVariant(qint64(0)) : iMessage.Data.at(0)});
        break;
    case MSG_SOURCECONTROL_CONTENTCHANGE:
        // Only a loaded player reloads; one that is playing or paused keeps the source it has.
        if (fState == psLoaded && (fromOnAir || fromPFL)) {
            // PFL is asked to go off while its control still exists. Both controls are then
            // dropped, since they were built from the old content, and the same item is built
            // anew.
            SetPFL(false);
            ReleaseOnAirSourceControl();
            ReleasePFLSourceControl();
            DoOpenAsync();
            NotifyWithoutData(MSG_PLAYERCONTROL_RELOADING);
        }
        break;
    case MSG_PLAYLISTITEM_CHANGE:
        // Compares with the stored ID, so a late message from a previous item is not reported as a
        // change of the current one.
        if (fObservedItemID != 0 && iMessage.Sender == fObservedItemID)
            NotifyWithoutData(MSG_PLAYERCONTROL_ITEMCHANGE);
        break;
    default:
        break;
    }
}

void TPlayerControl::DoEndUpdate()
{
    TUpdateObject::DoEndUpdate();
    // State and source changes alone do not push settings; a new source control receives them
    // where it is created or taken over.
    if ((fChanged & (ctVolume | ctSettings)) != 0) {
        try {
            PushSettings();
        } catch (...) {
            // An error from a source control must not escape from the end of an update, which may
            // belong to an unrelated setter.
            DebugOutput(QStringLiteral("%1: %2").arg(ClassName(), CurrentExceptionText()));
        }
    }
}

void TPlayerControl::DoNotifyChange()
{
    TUpdateObject::DoNotifyChange();
    if (fChanged == 0)
        return;
    Notify(MSG_PLAYERCONTROL_CHANGE);
    // The levels now come from another source control, on air or PFL, so meters are told
    // separately from the general change.
    if ((fChanged & ctSources) != 0)
        NotifyWithoutData(MSG_LEVELINFO_CHANGE);
}
