#include "playout/carts/cart_player_control.h"

#include "classes/threads/running_count.h"

#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/command_text.h"
#include "classes/system/debug_output.h"
#include "classes/threads/async_thread.h"
#include "classes/threads/message_queue.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/players/player_commands.h"
#include "playout/players/player_control.h"  // StateIn

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

constexpr int kOutputs = 3;
constexpr TCartwallSourceType kOutputOrder[kOutputs] = {cstOnAir, cstPFL, cstVT};

TObjectID ObjectIDOf(IInterface* iObject)
{
    if (auto* observable = dynamic_cast<IObservable*>(iObject))
        return observable->GetObjectID();
    return 0;
}

// The loads of all cart players still running: a released player does not wait for its own,
// but whoever ends the cartwall (or a test) can wait for all of them while the instance lives.
using TRunningLoads = TRunningCount;

// Never destroyed: a load thread ends after static destruction may have begun.
TRunningLoads& RunningLoads()
{
    static TRunningLoads* const loads = new TRunningLoads();
    return *loads;
}

Ref<ISourceControl> CreateOutputControl(IInstanceData* iInstance, TCartwallSourceType iType, Ref<IAudioSource> iSource,
                                        Ref<IAudioSink> iSink)
{
    Ref<ISourceControl> control;
    switch (iType) {
    case cstOnAir:
        control = Ref<ISourceControl>(Create<TOnAirSourceControl>(iInstance, iSource, iSink).get());
        break;
    case cstPFL:
        control = Ref<ISourceControl>(Create<TPFLSourceControl>(iInstance, iSource, iSink).get());
        break;
    case cstVT:
        return Ref<ISourceControl>(Create<TCartwallVTSourceControl>(iInstance, iSource, iSink).get());
    }
    TSourceControlOptions options = control->GetOptions();
    options.Include(scoAutoFadeOut).Include(scoAutoCueOut).Include(scoAutoRewind);
    control->SetOptions(options);
    return control;
}

bool IsRunning(TSourceControlState iState)
{
    return iState == scsPlaying || iState == scsFading || iState == scsPaused;
}

TAudioPurpose PurposeOf(TCartwallSourceType iType)
{
    switch (iType) {
    case cstPFL: return apPFL;
    case cstVT: return apVT;
    case cstOnAir: break;
    }
    return apOnAir;
}

}  // namespace

// A load: its cancel mark, checked by the load thread before each output it builds.
struct TCartPlayerControl::TLoadTicket {
    std::atomic<bool> Cancelled{false};
};

// What a load thread hands back.
struct TCartPlayerControl::TLoadResult {
    std::shared_ptr<TLoadTicket> Ticket;
    std::array<Ref<ISourceControl>, kOutputs> SourceControls;
    bool Success = false;
    QString Error;
};

// ---------------------------------------------------------------------------------------------
// TCartwallVTSourceControl

void TCartwallVTSourceControl::DoInitialize()
{
    TBaseSourceControl::DoInitialize();
    fOptions.Include(scoAutoFadeOut).Include(scoAutoCueOut).Include(scoAutoRewind);
}

// ---------------------------------------------------------------------------------------------
// Helpers

std::optional<TCartwallItemCommand> CartwallItemCommandOfText(const QString& iText)
{
    for (int i = 0; i < EnumValueCount<TCartwallItemCommand>; ++i)
        if (CartwallItemCommandToText(TCartwallItemCommand(i)) == iText)
            return TCartwallItemCommand(i);
    return std::nullopt;
}

Ref<ICartwallItem> CartOfVariant(const QVariant& iValue)
{
    if (!iValue.canConvert<Ref<IInterface>>())
        return {};
    return QueryRef<ICartwallItem>(iValue.value<Ref<IInterface>>().get());
}

QVariant CartVariant(ICartwallItem* iItem) { return QVariant::fromValue(Ref<IInterface>(iItem)); }

bool WaitForCartPlayerLoads(std::chrono::milliseconds iTimeout)
{
    return RunningLoads().WaitForAll(iTimeout);
}

// ---------------------------------------------------------------------------------------------
// Creation and lifetime

void TCartPlayerControl::DeclareClass(TClassDecl& c)
{
    c.ID("CartPlayerControl").Queue(mqtAudio).ChangeMessage(MSG_CARTPLAYERCONTROL_CHANGE);
}

TCartPlayerControl::TCartPlayerControl(IInstanceData* iInstance, IAudioCartwallItem* iItem, Ref<IMutex> iMutex,
                                       ICartPlayerHost* iHost)
    : TUpdateObject(iInstance), fHost(iHost), fItem(iItem), fInitialMutex(std::move(iMutex))
{ }

TCartPlayerControl::~TCartPlayerControl() = default;

void TCartPlayerControl::AfterConstruction()
{
    TUpdateObject::AfterConstruction();
    if (fInitialMutex)
        SetSharedLock(std::exchange(fInitialMutex, nullptr));
    TUpdateScope update(*this);
    if (TMessageQueue* queue = MessageQueue()) {
        queue->BeginObserve(fItem.get());
        if (fHost) {
            queue->BeginObserve(fHost);
            fObservingHost = true;
        }
    }
    ObserveItem(true);
    StartLoad();
}

void TCartPlayerControl::BeforeDestruction()
{
    // Nothing here waits for the load: the last reference may go while the cartwall's lock is
    // held, and the load's result would need that lock. The load is told to stop instead; what
    // it still builds is dropped with its message.
    {
        TUpdateScope update(*this);
        SetDeletingFlag();
        if (fLoad)
            fLoad->Cancelled = true;
        fLoad.reset();
        ReleaseSourceControls();
        ObserveItem(false);
        if (TMessageQueue* queue = MessageQueue()) {
            queue->EndObserve(fItem.get());
            if (fObservingHost)
                queue->EndObserve(fHost);
        }
        fObservingHost = false;
    }
    TUpdateObject::BeforeDestruction();
}

void TCartPlayerControl::ObserveItem(bool iOn)
{
    TMessageQueue* queue = MessageQueue();
    if (!queue)
        return;
    Ref<IPlaylistItem> item = fItem ? fItem->GetPlaylistItem() : nullptr;
    if (iOn) {
        if (item && fObservedPlaylistItemID == 0) {
            queue->BeginObserve(item.get());
            fObservedPlaylistItem = item;
            fObservedPlaylistItemID = ObjectIDOf(item.get());
        }
    } else if (fObservedPlaylistItem) {
        queue->EndObserve(fObservedPlaylistItem.get());
        fObservedPlaylistItem = nullptr;
        fObservedPlaylistItemID = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Loading

bool TCartPlayerControl::IsLoading() const
{
    std::lock_guard lock(fLoadMutex);
    return fLoadRunning;
}

void TCartPlayerControl::StartLoad()
{
    // Under the update lock. Everything the load needs of the cart and the cartwall is taken
    // here, so the thread never needs the lock the cartwall holds while it releases a player.
    fState = psLoading;
    fChanged |= ctState;
    if (fLoad)
        fLoad->Cancelled = true;
    auto ticket = std::make_shared<TLoadTicket>();
    fLoad = ticket;

    Ref<IPlaylistItem> item = fItem ? fItem->GetPlaylistItem() : nullptr;
    const int number = fItem ? fItem->GetIndex() : 0;
    const double eofWarning = fHost ? fHost->GetEOFWarning() : 0;
    std::array<Ref<IAudioSink>, kOutputs> sinks;
    auto result = std::make_shared<TLoadResult>();
    result->Ticket = ticket;
    try {
        if (!item)
            throw Exception(TranslateText("The cart has no item"));
        if (!fHost)
            throw Exception(TranslateText("The cart has no cartwall"));
        for (int i = 0; i < kOutputs; ++i)
            sinks[std::size_t(i)] = fHost->GetAudioSink(number, kOutputOrder[i]);
    } catch (...) {
        result->Error = CurrentExceptionText();
        FinishLoad(*result);
        return;
    }

    {
        std::lock_guard lock(fLoadMutex);
        fLoadRunning = true;
    }
    IInstanceData* instance = Instance();
    const TMessageHandle handle = GetMessageHandle();
    RunningLoads().Enter();
    auto body = [instance, handle, item, sinks, result, eofWarning]() mutable {
        // The load counts as running until it has let go of everything it holds: the item, the
        // sinks and its own reference to the result with the source controls it made (a posted
        // result keeps its own), so that a wait for the loads covers what they still own.
        struct TLeave {
            Ref<IPlaylistItem>& Item;
            std::array<Ref<IAudioSink>, kOutputs>& Sinks;
            std::shared_ptr<TLoadResult>& Result;
            ~TLeave()
            {
                Item = nullptr;
                for (Ref<IAudioSink>& sink : Sinks)
                    sink = nullptr;
                Result.reset();
                RunningLoads().Leave();
            }
        } leave{item, sinks, result};
        try {
            for (int i = 0; i < kOutputs; ++i) {
                if (result->Ticket->Cancelled)
                    return;
                const TCartwallSourceType type = kOutputOrder[i];
                Ref<IAudioSource> source = item->BuildSource(PurposeOf(type));
                Ref<ISourceControl> control = CreateOutputControl(instance, type, source, sinks[std::size_t(i)]);
                control->SetEOFWarning(eofWarning);
                result->SourceControls[std::size_t(i)] = control;
            }
            result->Success = true;
        } catch (...) {
            // Whatever the build raised, the cart must leave its loading state.
            result->Error = CurrentExceptionText();
        }
        if (result->Ticket->Cancelled)
            return;
        instance->GetMessageDispatcher()->PostMessage(
            handle, TMessageRec(0, MSG_PLAYERCONTROL_BUILDREADY,
                                Ref<IInterface>(new TDataWrapper<std::shared_ptr<TLoadResult>>(result))));
    };
    try {
        TAsyncThread::Run(std::move(body), u"CartPlayerControl LoadThread %1"_s.arg(item->GetSummary()));
    } catch (const Exception& e) {
        RunningLoads().Leave();
        result->Error = e.Message();
        FinishLoad(*result);
    }
}

void TCartPlayerControl::HandleLoadReady(const TMessageRec& iMessage)
{
    const auto* wrapper = dynamic_cast<const IDataWrapper<std::shared_ptr<TLoadResult>>*>(iMessage.ExtData.get());
    if (!wrapper)
        return;
    const std::shared_ptr<TLoadResult> result = wrapper->GetData();
    // A result of a load given up since (a reload started) is not this cart's any more.
    if (fState != psLoading || !fLoad || result->Ticket != fLoad)
        return;
    FinishLoad(*result);
}

void TCartPlayerControl::FinishLoad(TLoadResult& iResult)
{
    // Under the update lock.
    {
        std::lock_guard lock(fLoadMutex);
        fLoadRunning = false;
    }
    fLoad.reset();
    ReleaseSourceControls();
    if (!iResult.Success) {
        fErrorMessage = iResult.Error;
        const int number = fItem ? fItem->GetIndex() : 0;
        if (ISystemLog* log = Instance()->GetSystemLog())
            log->Log(lcError, FormatPercentS(TranslateText("Error loading cart player %d: %s").replace(u"%d"_s, u"%s"_s),
                                             {QString::number(number), fErrorMessage}));
        SetState(psError);
        if (Instance()->HasOption(goDebugMode))
            WriteBugReport(Instance(), false);
        return;
    }
    TMessageQueue* queue = MessageQueue();
    for (int i = 0; i < kOutputs; ++i) {
        Ref<ISourceControl>& control = fSourceControls[std::size_t(i)];
        control = iResult.SourceControls[std::size_t(i)];
        if (!control)
            continue;
        // The cart's volume holds for every load: a reload after a content change keeps it.
        control->SetVolume(fVolume);
        if (queue)
            queue->BeginObserve(control.get());
    }
    fErrorMessage.clear();
    SetState(psStopped);
    UpdateLoggingOption();
    NotifyObservers(MSG_LEVELINFO_CHANGE, {}, nullptr);
    AttachSinks();
}

void TCartPlayerControl::ReleaseSourceControls()
{
    TMessageQueue* queue = MessageQueue();
    for (Ref<ISourceControl>& control : fSourceControls) {
        if (!control)
            continue;
        if (queue)
            queue->EndObserve(control.get());
        try {
            control->Stop();
        } catch (...) {
            DebugOutput(u"%1: %2"_s.arg(ClassName(), CurrentExceptionText()));
        }
        control = nullptr;
    }
}

void TCartPlayerControl::AttachSinks()
{
    if (!StateIn(fState, {psLoaded, psPlaying, psFading, psPaused, psStopped}) || !fHost)
        return;
    const int number = fItem ? fItem->GetIndex() : 0;
    for (int i = 0; i < kOutputs; ++i) {
        const Ref<ISourceControl>& control = fSourceControls[std::size_t(i)];
        if (!control)
            continue;
        try {
            Ref<IAudioSink> sink = fHost->GetAudioSink(number, kOutputOrder[i]);
            if (Ref<IAudioSource> source = control->GetSource(); source && sink)
                source->Attach(sink.get());
        } catch (const Exception& e) {
            if (ISystemLog* log = Instance()->GetSystemLog())
                log->Log(lcError, e.Message());
        }
    }
}

void TCartPlayerControl::UpdateLoggingOption()
{
    if (!StateIn(fState, {psLoaded, psPlaying, psFading, psPaused, psStopped}) || !fHost)
        return;
    const Ref<ISourceControl>& control = fSourceControls[std::size_t(cstOnAir)];
    if (!control)
        return;
    TSourceControlOptions options = control->GetOptions();
    options.Set(scoLogging, fHost->GetOptions().Contains(coLogging));
    control->SetOptions(options);
}

// ---------------------------------------------------------------------------------------------
// Getters

Ref<IAudioCartwallItem> TCartPlayerControl::GetItem() { return fItem; }
TPlayerState TCartPlayerControl::GetState() { return ReadField(fState); }
QString TCartPlayerControl::GetErrorMessage() { return ReadField(fErrorMessage); }
float TCartPlayerControl::GetVolume() { return ReadField(fVolume); }

Ref<ISourceControl> TCartPlayerControl::GetSourceControl(TCartwallSourceType iType)
{
    TReadScope read(*this);
    return fSourceControls[std::size_t(iType)];
}

Ref<ISourceControl> TCartPlayerControl::GetCurrentSourceControl()
{
    TReadScope read(*this);
    return CurrentSourceControl();
}

Ref<ISourceControl> TCartPlayerControl::CurrentSourceControl()
{
    const TCartwallOnAirMode mode = fHost ? fHost->GetOnAirMode() : oamOnAir;
    switch (mode) {
    case oamPFL: return fSourceControls[std::size_t(cstPFL)];
    case oamVT: return fSourceControls[std::size_t(cstVT)];
    default: return fSourceControls[std::size_t(cstOnAir)];
    }
}

Ref<ISourceControl> TCartPlayerControl::SoundingSourceControl()
{
    // The control that plays the cart may be another than the current one when the mode has
    // changed meanwhile; its played time is the one to report.
    for (const Ref<ISourceControl>& control : fSourceControls)
        if (control && control->GetState() != scsStopped && control->GetState() != scsEOF)
            return control;
    return CurrentSourceControl();
}

void TCartPlayerControl::GetLevels(std::vector<float>& oLevels)
{
    oLevels.clear();
    Ref<ISourceControl> control = GetCurrentSourceControl();
    if (!control)
        return;
    if (Ref<ILevelInfo> levels = control->GetLevelInfo())
        levels->GetLevels(oLevels);
}

// ---------------------------------------------------------------------------------------------
// Playback

void TCartPlayerControl::SetState(TPlayerState iState)
{
    if (fState == iState)
        return;
    fState = iState;
    fChanged |= ctState;
}

void TCartPlayerControl::SendCartMessage(TMessageType iType, const TVariantArray& iExtra)
{
    TVariantArray data{CartVariant(fItem.get())};
    data.append(iExtra);
    NotifyObservers(iType, data, nullptr);
}

void TCartPlayerControl::ReportTrigger(TCartwallTriggerCondition iCondition)
{
    SendCartMessage(MSG_CARTPLAYERCONTROL_TRIGGERS, {int(iCondition)});
}

bool TCartPlayerControl::HasCartOption(TCartwallItemOption iOption)
{
    return fItem && fItem->GetOptions().Contains(iOption);
}

void TCartPlayerControl::Play()
{
    TUpdateScope update(*this);
    if (IsDeleting())
        return;
    if (fHost && fHost->GetOnAirMode() == oamOffAir) {
        if (!fHost->GetOptions().Contains(coAutoOnAir))
            return;
        if (!fHost->SetOnAirMode(oamOnAir))
            return;
    }
    Ref<ISourceControl> control = CurrentSourceControl();
    if (!control)
        return;
    const TSourceControlState state = control->GetState();
    if (state != scsStopped && state != scsPaused)
        return;
    TSourceControlOptions options = control->GetOptions();
    options.Set(scoLoop, HasCartOption(cioLoop));
    control->SetOptions(options);
    control->Play();
    fPlayMode = fHost ? fHost->GetOnAirMode() : oamOnAir;
    SetState(psPlaying);
    ReportTrigger(tcOnStart);
    SendCartMessage(MSG_CARTPLAYERCONTROL_START);
}

void TCartPlayerControl::Pause()
{
    TUpdateScope update(*this);
    if (IsDeleting())
        return;
    Ref<ISourceControl> control = CurrentSourceControl();
    if (!control)
        return;
    const TSourceControlState state = control->GetState();
    if (state != scsPlaying && state != scsFading)
        return;
    const double duration = control->GetPlaybackDuration();
    control->Pause();
    SetState(psPaused);
    ReportTrigger(tcOnStop);
    SendCartMessage(MSG_CARTPLAYERCONTROL_STOP, {duration});
}

void TCartPlayerControl::Stop()
{
    TUpdateScope update(*this);
    if (IsDeleting())
        return;
    const TPlayerState before = fState;
    if (!StateIn(before, {psPlaying, psFading, psPaused}))
        return;
    Ref<ISourceControl> sounding = SoundingSourceControl();
    const double duration = sounding ? sounding->GetPlaybackDuration() : 0.0;
    for (const Ref<ISourceControl>& control : fSourceControls)
        if (control)
            control->Stop();
    SetState(psStopped);
    ReportTrigger(tcOnStop);
    if (before == psPlaying || before == psFading)
        SendCartMessage(MSG_CARTPLAYERCONTROL_STOP, {duration});
}

void TCartPlayerControl::FadeOut()
{
    TUpdateScope update(*this);
    if (IsDeleting())
        return;
    Ref<ISourceControl> control = CurrentSourceControl();
    if (!control || control->GetState() != scsPlaying)
        return;
    control->FadeOut();
    SetState(psFading);
    SendCartMessage(MSG_CARTPLAYERCONTROL_FADEOUT);
}

void TCartPlayerControl::StopOrFadeOut()
{
    TUpdateScope update(*this);
    if (HasCartOption(cioFadeOnStopCommand))
        FadeOut();
    else
        Stop();
}

void TCartPlayerControl::Click()
{
    TUpdateScope update(*this);
    switch (fState) {
    case psPlaying: {
        Ref<ISourceControl> control = CurrentSourceControl();
        if (HasCartOption(cioExitLoop) && control && control->GetOptions().Contains(scoLoop)) {
            TSourceControlOptions options = control->GetOptions();
            options.Exclude(scoLoop);
            control->SetOptions(options);
        } else {
            StopOrFadeOut();
        }
        break;
    }
    case psFading:
        Stop();
        break;
    case psPaused:
    case psStopped:
        Play();
        break;
    default:
        break;
    }
}

void TCartPlayerControl::SetVolume(float iValue)
{
    TUpdateScope update(*this);
    if (FieldEquals(fVolume, iValue))
        return;
    fVolume = iValue;
    for (const Ref<ISourceControl>& control : fSourceControls)
        if (control)
            control->SetVolume(iValue);
    fChanged |= ctState;
}

void TCartPlayerControl::ExecuteItemCommand(TCartwallItemCommand iCommand)
{
    TUpdateScope update(*this);
    const bool playingOrFading = fState == psPlaying || fState == psFading;
    switch (iCommand) {
    case cicClick: Click(); break;
    case cicStart: Play(); break;
    case cicPause: Pause(); break;
    case cicStop: StopOrFadeOut(); break;
    case cicFadeOut: FadeOut(); break;
    case cicStartPause:
        if (playingOrFading)
            Pause();
        else
            Play();
        break;
    case cicPauseStop:
        if (fState == psPaused)
            Stop();
        else
            Pause();
        break;
    case cicStartPauseStop:
        if (playingOrFading)
            Pause();
        else if (fState == psPaused)
            Stop();
        else
            Play();
        break;
    case cicStartStop:
        if (fState == psPlaying)
            StopOrFadeOut();
        else if (fState == psFading)
            Stop();
        else
            Play();
        break;
    case cicStartFadeOut:
        if (fState == psPlaying)
            FadeOut();
        else
            Play();
        break;
    case cicReset:
        if (fState == psPaused)
            Stop();
        break;
    default:
        // CLOSE and the selection commands belong to the cartwall controller.
        break;
    }
}

void TCartPlayerControl::ExecuteCommand(const QString& iCommand)
{
    if (const std::optional<TCartwallItemCommand> command = CartwallItemCommandOfText(iCommand)) {
        ExecuteItemCommand(*command);
        return;
    }
    if (!iCommand.startsWith(u"VOLUME"_s))
        return;
    try {
        float volume = 0;
        if (PlayerVolumeCommand(iCommand, GetVolume(), volume))
            SetVolume(volume);
    } catch (const Exception& e) {
        // A number too large for the form: the command is not carried out, and the reason is
        // where the station engineer looks.
        if (ISystemLog* log = Instance()->GetSystemLog())
            log->Log(lcError, FormatPercentS(TranslateText("Error executing %s: %s"), {iCommand, e.Message()}));
    }
}

// ---------------------------------------------------------------------------------------------
// Messages

Ref<ISourceControl> TCartPlayerControl::OwnSourceControl(TObjectID iSender) const
{
    if (iSender == 0)
        return nullptr;
    for (const Ref<ISourceControl>& control : fSourceControls)
        if (control && control->GetObjectID() == iSender)
            return control;
    return nullptr;
}

bool TCartPlayerControl::FromOwnSourceControl(TObjectID iSender) const
{
    if (iSender == 0)
        return false;
    for (const Ref<ISourceControl>& control : fSourceControls)
        if (control && control->GetObjectID() == iSender)
            return true;
    return false;
}

void TCartPlayerControl::HandleMessage(const TMessageRec& iMessage)
{
    TUpdateObject::HandleMessage(iMessage);
    if (IsDeleting())
        return;
    const bool playingOrFading = fState == psPlaying || fState == psFading;
    switch (iMessage.MessageType) {
    case MSG_PLAYERCONTROL_BUILDREADY:
        HandleLoadReady(iMessage);
        break;
    case MSG_CARTWALLCONTROL_ONAIRMODECHANGE:
        if (fHost && iMessage.Sender == fHost->GetObjectID() && iMessage.Data.size() >= 2)
            HandleOnAirModeChange(TCartwallOnAirMode(iMessage.Data.at(0).toInt()),
                                  TCartwallOnAirMode(iMessage.Data.at(1).toInt()));
        break;
    // A source control's report arrives after the fact; a cart restarted meanwhile is not ended
    // or marked fading by the report of its earlier run: the control's own state decides.
    case MSG_SOURCECONTROL_EOF:
        if (Ref<ISourceControl> control = OwnSourceControl(iMessage.Sender); control && playingOrFading
            && !IsRunning(control->GetState()))
            Stop();
        break;
    case MSG_SOURCECONTROL_CHANGE:
        if (FromOwnSourceControl(iMessage.Sender) && playingOrFading)
            fChanged |= ctAll;
        break;
    case MSG_SOURCECONTROL_STARTNEXT:
        if (FromOwnSourceControl(iMessage.Sender) && playingOrFading)
            ReportTrigger(tcOnStartNext);
        break;
    case MSG_SOURCECONTROL_FADE:
        if (Ref<ISourceControl> control = OwnSourceControl(iMessage.Sender); control && fState == psPlaying
            && control->GetState() == scsFading)
            SetState(psFading);
        break;
    case MSG_SOURCECONTROL_EOFWARNING:
        if (FromOwnSourceControl(iMessage.Sender))
            SendCartMessage(MSG_CARTPLAYERCONTROL_EOFWARNING);
        break;
    case MSG_SOURCECONTROL_CONTENTCHANGE:
        if (FromOwnSourceControl(iMessage.Sender) && fState == psStopped) {
            ReleaseSourceControls();
            StartLoad();
        }
        break;
    case MSG_PLAYLISTITEM_CHANGE:
        if (fObservedPlaylistItemID != 0 && iMessage.Sender == fObservedPlaylistItemID)
            fChanged |= ctItem;
        break;
    case MSG_CARTWALLITEM_CHANGE:
        if (fItem && iMessage.Sender == fItem->GetObjectID() && !iMessage.Data.isEmpty()) {
            const auto bits = std::uint32_t(iMessage.Data.at(0).toInt());
            if ((bits & TBaseCartwallItem::ctIndex) != 0)
                AttachSinks();
            if ((bits & TBaseCartwallItem::ctOptions) != 0)
                UpdateLoggingOption();
        }
        break;
    default:
        break;
    }
}

void TCartPlayerControl::HandleOnAirModeChange(TCartwallOnAirMode iOld, TCartwallOnAirMode)
{
    // A change of mode ends a cart started in the mode that was left. The message arrives after
    // the change, and the cartwall may have changed again since, or the cart been started anew
    // in the new mode (auto on-air switches on and starts at once): what counts is the mode the
    // cart was started in against the cartwall's mode now, not the message's history.
    if (iOld == oamOffAir && fPlayMode == oamOffAir)
        return;
    if (StateIn(fState, {psPlaying, psFading, psPaused}) && fPlayMode != fHost->GetOnAirMode())
        Stop();
}

void TCartPlayerControl::DoNotifyChange() { TUpdateObject::DoNotifyChange(); }
