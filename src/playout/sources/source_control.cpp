/*
 * Runs one audio source for one playlist item: starts, pauses, stops, fades and loops it, and
 * reports to observers what happens on the way. Requests change the source and fState directly;
 * what the source does by itself comes back as messages to HandleMessage, which passes markers to
 * DoCuePosition and ends in LoopBack or EndOfItem. Nearly every reaction is gated by fState, so a
 * late message for an item that has already ended has no effect. RebuildCueData hands the source
 * the item's markers plus two of the control's own and runs again when the item sends a message.
 * The on-air and PFL kinds differ in their default options and in what they do in the DoStarted,
 * DoStopped and DoCuePosition hooks.
 */
#include "playout/sources/source_control.h"

#include "app/instance/instance.h"
#include "audio/source/base_bass_audio_source.h"
#include "platform/audio/engine/channel.h"
#include "classes/system/station_clock.h"
#include "classes/envelope/envelope.h"
#include "classes/threads/message_queue.h"
#include "playlist/item/filled_in_fields.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QVariant>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace SendalonTypes;

namespace {

constexpr std::uint32_t kAllChanges = 0xFFFFFFFFu;
// The volume has a bit of its own, so a pure volume change can be told from the others, which set
// all bits.
constexpr std::uint32_t kVolumeChange = 0x1;
// Positions closer than this (seconds) are one frame at any sample rate up to 48 kHz.
constexpr double kSameFrame = 2e-5;

// Milliseconds of a steady clock: setting the system time does not disturb a measured duration,
// but only differences between two values mean something.
std::int64_t TickCount()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Null when the instance is not a TInstanceData; callers then fall back to a fixed value or skip
// the step.
TInstanceData* FullInstance(IInstanceData* iInstance) { return dynamic_cast<TInstanceData*>(iInstance); }

// 0 stands for "no ID", for null as well as for an object that cannot be observed; HandleMessage
// therefore excludes 0 before it compares the sender with the item.
TObjectID ObjectIDOf(IInterface* iObject)
{
    if (auto* observable = dynamic_cast<IObservable*>(iObject))
        return observable->GetObjectID();
    return 0;
}

}  // namespace

Ref<IPlaylistItem> ItemOfVariant(const QVariant& iValue)
{
    if (!iValue.canConvert<Ref<IInterface>>())
        return {};
    return QueryRef<IPlaylistItem>(iValue.value<Ref<IInterface>>().get());
}

QVariant ItemVariant(IPlaylistItem* iItem) { return QVariant::fromValue(Ref<IInterface>(iItem)); }

// The signed distance from now to the fix time in days, by time of day only and taken the short
// way round midnight. A fix time of 0.99 (23:45:36) and a now of 0.01 (00:14:24) differ by 0.98;
// less one day this gives -0.02, so now is 28.8 minutes past the fix time.
double ClockCorrectionFor(TDateTime iFixTime, TDateTime iNow)
{
    const double fix = iFixTime - std::floor(iFixTime);
    const double now = iNow - std::floor(iNow);
    double difference = fix - now;
    if (difference > 0.5)
        difference -= 1.0;
    else if (difference < -0.5)
        difference += 1.0;
    return difference;
}

// ---------------------------------------------------------------------------------------------
// Markers

void TEOFWarningCueDataItem::DeclareClass(TClassDecl& c) { c.ID("EOFWarningCueDataItem").Description("EOF Warning"); }

void TNextItemPrerollCueDataItem::DeclareClass(TClassDecl& c)
{
    c.ID("NextItemPrerollCueDataItem").Description("Next Item Preroll");
}

// ---------------------------------------------------------------------------------------------
// TBaseSourceControl

void TBaseSourceControl::DeclareClass(TClassDecl& c)
{
    c.ID("SourceControl").Queue(mqtDefault).ChangeMessage(MSG_SOURCECONTROL_CHANGE);
}

// The initialisers build on each other: the item comes from fSource, as iSource has been moved
// from by then, and fIsCueable comes from fItem. The members must be declared in that order.
TBaseSourceControl::TBaseSourceControl(IInstanceData* iInstance, Ref<IAudioSource> iSource, Ref<IAudioSink> iSink)
    : TUpdateObject(iInstance),
      fSource(std::move(iSource)),
      fItem(fSource ? fSource->GetItem() : Ref<IPlaylistItem>()),
      fIsCueable(fItem && fItem->IsCueable())
{
    // The rest of the class uses fSource and fItem without a null check and relies on this.
    if (!fSource || !fItem)
        throw Exception(QStringLiteral("A source control needs a source of an item"));
    fSource->Attach(iSink.get());
    if (fIsCueable) {
        RewindSource();
        fDuration = fSource->GetDuration();
        FillInItemDuration(fItem.get(), fDuration);
    }
    fEOFWarningCueDataItem = Create<TEOFWarningCueDataItem>(iInstance);
    fNextItemPrerollCueDataItem = Create<TNextItemPrerollCueDataItem>(iInstance);
    // Kept to recognise the sender of a message in HandleMessage without touching the objects.
    fItemID = ObjectIDOf(fItem.get());
    fSourceID = ObjectIDOf(fSource.get());
}

TBaseSourceControl::~TBaseSourceControl() = default;

// Holds the part of the setup that needs the derived class, since a virtual DoInitialize called
// from the constructor would not reach the override. DoInitialize assigns fOptions directly, so
// the cue-out cut has to be applied after it.
void TBaseSourceControl::AfterConstruction()
{
    TUpdateObject::AfterConstruction();
    TUpdateScope update(*this);
    DoInitialize();
    ApplyCutAtCueOut();
    RebuildCueData();
    MessageQueue()->BeginObserve(dynamic_cast<IObservable*>(fItem.get()));
    MessageQueue()->BeginObserve(static_cast<IObservable*>(fSource.get()));
    // Set last, so BeforeDestruction ends the observation only if it was really begun.
    fObserving = true;
}

// A control destroyed while running still gets its DoStopped, otherwise the PFL counts of the
// instance would stay too high. It has to happen here and not in the destructor, where the
// override can no longer be reached. An exception from it is swallowed so that the teardown goes
// on.
void TBaseSourceControl::BeforeDestruction()
{
    {
        TUpdateScope update(*this);
        if (fState == scsPlaying || fState == scsFading) {
            try {
                DoStopped();
            } catch (...) {
            }
        }
    }
    TUpdateObject::BeforeDestruction();
    if (fObserving && MessageQueue()) {
        MessageQueue()->EndObserve(dynamic_cast<IObservable*>(fItem.get()));
        MessageQueue()->EndObserve(static_cast<IObservable*>(fSource.get()));
    }
}

Ref<IPlaylistItem> TBaseSourceControl::GetItem() { return fItem; }
Ref<IAudioSource> TBaseSourceControl::GetSource() { return fSource; }
Ref<ILevelInfo> TBaseSourceControl::GetLevelInfo() { return Ref<ILevelInfo>(this); }
bool TBaseSourceControl::IsPlaying() { return fSource->GetIsPlaying(); }

// Cleared first, so a source without level information gives an empty list and not the caller's
// old values.
void TBaseSourceControl::GetLevels(std::vector<float>& oLevels)
{
    oLevels.clear();
    if (Ref<ILevelInfo> levels = fSource->GetLevelInfo())
        levels->GetLevels(oLevels);
}

double TBaseSourceControl::GetPosition() { return fIsCueable ? fSource->GetPosition() : 0.0; }

void TBaseSourceControl::SetPosition(double iValue)
{
    if (!fIsCueable)
        return;
    TUpdateScope update(*this);
    fSource->SetPosition(iValue);
    // Play accepts only a stopped or paused control; leaving the EOF state here makes an ended
    // item playable from the new position.
    if (fState == scsEOF)
        SetState(scsPaused);
    fChanged |= kAllChanges;
}

TSourceControlState TBaseSourceControl::GetState() { return ReadField(fState); }
TSourceControlOptions TBaseSourceControl::GetOptions() { return ReadField(fOptions); }

void TBaseSourceControl::SetOptions(const TSourceControlOptions& iValue)
{
    TUpdateScope update(*this);
    if (fOptions == iValue)
        return;
    fOptions = iValue;
    // Starts from the source's present options, so those this control does not manage survive. The
    // other options, such as automatic fade and rewind, are evaluated here when a marker or the
    // end arrives.
    TAudioSourceOptions options = fSource->GetOptions();
    options.Set(asoLoop, iValue.Contains(scoLoop));
    options.Set(asoLogging, iValue.Contains(scoLogging));
    options.Set(asoWorkActionLists, iValue.Contains(scoWorkActionLists));
    fSource->SetOptions(options);
    ApplyCutAtCueOut();
    fChanged |= kAllChanges;
}

void TBaseSourceControl::ApplyCutAtCueOut()
{
    // With the automatic cue-out on, the source falls silent at its cue-out's very frame: the
    // stop this control makes on the marker comes a block or more later, and until then the
    // material past the cue-out (the rest of a song, a count-in of the next take) would be on air.
    if (const auto bass = QueryRef<IBassAudioSource>(fSource))
        bass->SetCutAtCueOut(fOptions.Contains(scoAutoCueOut));
}

TDateTime TBaseSourceControl::GetStartTime() { return ReadField(fStartTime); }
double TBaseSourceControl::GetStartPosition() { return ReadField(fStartPosition); }
std::int64_t TBaseSourceControl::GetStartTickCount() { return ReadField(fStartTickCount); }
float TBaseSourceControl::GetVolume() { return ReadField(fVolume); }

void TBaseSourceControl::SetVolume(float iValue)
{
    TUpdateScope update(*this);
    if (fVolume == iValue)
        return;
    fVolume = iValue;
    // A running fade keeps its ramp; the volume returns at Cue Out or when the item loops.
    if (fState != scsFading)
        fSource->SetVolume(iValue);
    fChanged |= kVolumeChange;
}

double TBaseSourceControl::GetEOFWarning() { return ReadField(fEOFWarning); }

void TBaseSourceControl::SetEOFWarning(double iValue)
{
    TUpdateScope update(*this);
    if (fEOFWarning == iValue)
        return;
    fEOFWarning = iValue;
    // The warning marker's position is derived from this value, so the source needs a new marker
    // list.
    RebuildCueData();
    fChanged |= kAllChanges;
}

double TBaseSourceControl::GetFadeDuration() { return ReadField(fFadeDuration); }
void TBaseSourceControl::SetFadeDuration(double iValue) { WriteField(fFadeDuration, iValue, kAllChanges); }
double TBaseSourceControl::GetPreroll() { return ReadField(fPreroll); }
void TBaseSourceControl::SetPreroll(double iValue) { WriteField(fPreroll, iValue, kAllChanges); }
double TBaseSourceControl::GetNextItemPreroll() { return ReadField(fNextItemPreroll); }
void TBaseSourceControl::SetNextItemPreroll(double iValue) { WriteField(fNextItemPreroll, iValue, kAllChanges); }

// Seconds since the last Play, not the position in the material: a Play at tick 5000 gives 2.5 at
// tick 7500, wherever the item started. Resuming after a pause counts from zero again.
double TBaseSourceControl::GetPlaybackDuration()
{
    TReadScope read(*this);
    return double(TickCount() - fStartTickCount) / 1000.0;
}

bool TBaseSourceControl::IsAfterStartNext() { return ReadField(fAfterStartNext); }

// Compares the live position, so moving back before the warning makes it false again. It is also
// false when the control is not running or the warning is 0.
bool TBaseSourceControl::IsAfterEOFWarning()
{
    TReadScope read(*this);
    return fEOFWarning > 0 && fIsCueable && (fState == scsPlaying || fState == scsFading)
           && fSource->GetPosition() > fEOFWarningPosition;
}

double TBaseSourceControl::GetEOFWarningPosition() { return ReadField(fEOFWarningPosition); }

double TBaseSourceControl::GetNextItemPrerollPosition()
{
    TReadScope read(*this);
    return fNextItemPrerollCueDataItem->GetPosition();
}

// Setting the present state again leaves the change word untouched.
void TBaseSourceControl::SetState(TSourceControlState iState)
{
    if (fState == iState)
        return;
    fState = iState;
    fChanged |= kAllChanges;
}

void TBaseSourceControl::RebuildCueData()
{
    // Stands before the cueable check because it applies to items without positions too.
    fSource->SetAmplification(float(fItem->GetAmplification()));
    if (!fIsCueable)
        return;
    // The warning counts back from the outro if the instance asks for it and the item has one,
    // else from the playback end. With a warning of 10 s, an end at 200 and an outro at 180, it
    // falls at 170 with the option and at 190 without. An item shorter than the warning gets it at
    // 0.
    const double outro = fItem->GetEffectiveCuePosition(ptOutro);
    const double end
        = Instance()->HasOption(goOutroEOFWarning) && outro > 0 ? outro : fItem->GetEffectivePlaybackEnd();
    fEOFWarningPosition = std::max(0.0, end - fEOFWarning);
    fEOFWarningCueDataItem->SetPosition(fEOFWarningPosition);

    // A fresh list per rebuild: adding the control's own two markers to the item's list would
    // change the item itself and pile them up with every call.
    Ref<TCueData> cueData = Create<TCueData>(Instance(), false);
    if (Ref<ICueData> itemCueData = fItem->GetCueData())
        for (int index = 0; index < itemCueData->GetCount(); ++index)
            cueData->Add(itemCueData->GetItem(index).get());
    if (fEOFWarning > 0)
        cueData->Add(static_cast<ICueDataItem*>(fEOFWarningCueDataItem.get()));
    if (fNextItemPreroll > 0) {
        // With an end at 200 and a preroll of 3 s the marker falls at 197; a preroll longer than
        // the item puts it at the very start.
        fNextItemPrerollCueDataItem->SetPosition(std::max(0.0, fItem->GetEffectivePlaybackEnd() - fNextItemPreroll));
        cueData->Add(static_cast<ICueDataItem*>(fNextItemPrerollCueDataItem.get()));
    }
    fSource->SetCueData(cueData.get());
    // The item's Cue In may have moved. Only a stopped source follows it; a paused or running one
    // keeps its position.
    if (fState == scsStopped)
        RewindSource();
    // Asks the source itself, as fIsCueable only tells what the item said at creation.
    if (fSource->IsCueable()) {
        fSource->SetTempo(float(fItem->GetTempo()));
        fSource->SetPitch(float(fItem->GetPitch()));
        fSource->SetVolumeEnvelope(fItem->GetVolumeEnvelope().get());
    }
}

// Does nothing while running or at EOF; an ended item first needs Stop or SetPosition. The state
// changes only after the source has started, so if Start throws, the control keeps its old state
// and DoStarted has not run.
void TBaseSourceControl::Play()
{
    TUpdateScope update(*this);
    if (fState != scsStopped && fState != scsPaused)
        return;
    fStartTime = Instance()->FakeNow();
    if (fIsCueable)
        fStartPosition = fSource->GetPosition();
    fAfterStartNext = false;
    KeepItemDurationOfSource();
    fSource->Start();
    // Taken after Start, so the time the source needs to start does not count as playing time.
    fStartTickCount = TickCount();
    DoStarted();
    SetState(scsPlaying);
}

void TBaseSourceControl::Pause()
{
    TUpdateScope update(*this);
    if (fState != scsPlaying && fState != scsFading)
        return;
    fSource->Pause();
    // A pause counts as a stop for the hooks, which balances the DoStarted of the next Play.
    DoStopped();
    SetState(scsPaused);
}

// Works from any state and also brings an ended or paused item back to its start. DoStopped runs
// only if the control was running, as Pause and EndOfItem have already called it for the other
// states.
void TBaseSourceControl::Stop()
{
    TUpdateScope update(*this);
    {
        // Joins the stop and the rewind into one update of the source.
        TUpdateScope source(*fSource);
        if (fSource->GetIsPlaying())
            fSource->Stop();
        if (fIsCueable)
            RewindSource();
    }
    if (fState == scsPlaying || fState == scsFading)
        DoStopped();
    SetState(scsStopped);
}

void TBaseSourceControl::FadeOut()
{
    TUpdateScope update(*this);
    // A fade already running is not started anew.
    if (fState == scsPlaying)
        StartFade(false);
}

// The length comes from the first that has one: the item, this control, the instance, the
// constant. A cueable item that does not loop cannot fade past its end: at 195 of 200 s, a fade of
// 8 s is cut to 5. An automatic fade instead runs to the item's fade end, so with that at 198 it
// takes 3 s. A looping item is not cut, because its position jumps back.
void TBaseSourceControl::StartFade(bool iAutomatic)
{
    double duration = fItem->GetFadeDuration();
    if (duration <= 0)
        duration = fFadeDuration;
    if (duration <= 0) {
        Ref<IInstanceFadeSettings> fade = QueryRef<IInstanceFadeSettings>(Instance());
        duration = fade ? fade->GetDefaultFadeDuration() : kDefaultFadeDuration;
    }
    if (fIsCueable && !fOptions.Contains(scoLoop)) {
        const double position = fSource->GetPosition();
        if (iAutomatic)
            duration = fItem->GetFadeEnd() - position;
        duration = std::min(duration, fSource->GetDuration() - position);
    }
    // A position already past the fade end would give a negative length.
    duration = std::max(duration, 0.0);
    fSource->FadeOut(duration);
    SetState(scsFading);
    NotifyObservers(MSG_SOURCECONTROL_FADE, {}, nullptr);
}

void TBaseSourceControl::EndMon(double iDuration)
{
    if (!fIsCueable)
        return;
    TUpdateScope update(*this);
    // A negative duration asks for the instance's own setting, with 10 s as the fallback.
    if (iDuration < 0) {
        TInstanceData* instance = FullInstance(Instance());
        iDuration = instance ? instance->GetEndMonDuration() : 10.0;
    }
    {
        TUpdateScope source(*fSource);
        // With a playback end at 200 and a duration of 10 this jumps to 190; an item shorter than
        // the duration plays from 0. A source already running just jumps, keeping its start time
        // and tick count.
        fSource->SetPosition(std::max(0.0, fItem->GetEffectivePlaybackEnd() - iDuration));
        if (!fSource->GetIsPlaying())
            Play();
    }
    SetState(scsPlaying);
}

void TBaseSourceControl::RewindSource()
{
    // Moving a decoding source, even to where it stands, drops the audio it has decoded ahead;
    // a start right after that (a prebuffered item taken over at its transition) would begin
    // with silence until the decoder caught up again. A source at its Cue In stays as it is.
    // A channel that was stopped (at the end of a fade) or has ended needs the move to play again.
    const auto bass = QueryRef<IBassAudioSource>(fSource);
    // An armed start (the gapless change) may already sound from where it stood: a player
    // taking the source over must not move it back.
    if (bass && bass->IsArmed())
        return;
    // A source that is not an IBassAudioSource has no channel to look at, so it cannot take the
    // shortcut below and is reset each time.
    const TAudioChannel channel = bass ? bass->GetChannel() : TAudioChannel();
    const bool canPlayOn = channel && channel->activity() != sendalon::audio::ChannelActivity::Stopped
                           && channel->activity() != sendalon::audio::ChannelActivity::Ended;
    if (canPlayOn && fSource->IsCueable() && !fSource->GetIsPlaying()
        && std::abs(fSource->GetPosition() - fItem->GetEffectiveCuePosition(ptCueIn)) < kSameFrame)
        return;
    fSource->Reset();
}

// Such a source loops by itself once SetOptions has given it asoLoop; jumping back here as well
// would loop it twice.
bool TBaseSourceControl::SourceLoopsItself() { return fSource->GetCapabilities().Contains(ascLoop); }

// Without a Loop In after the start, the loop begins where Reset puts the source.
void TBaseSourceControl::LoopBack()
{
    const double loopIn = fItem->GetEffectiveCuePosition(ptLoopIn);
    if (loopIn > 0)
        fSource->SetPosition(loopIn);
    else
        fSource->Reset();
    // A fade may have lowered the source's volume before the loop. The start is needed because
    // this also runs after the material has ended.
    fSource->SetVolume(fVolume);
    fSource->Start();
}

void TBaseSourceControl::EndOfItem(bool iPauseSource, double iReached)
{
    // iReached tells observers where the material ran out, with -1 for not known.
    NotifyObservers(MSG_SOURCECONTROL_EOF, {GetPlaybackDuration(), iReached}, nullptr);
    if (fOptions.Contains(scoAutoRewind)) {
        // Stop calls DoStopped and sets the state itself. Going on below would call the hook a
        // second time and take one PFL player too many off the count.
        Stop();
        return;
    }
    // At a Cue Out or the end of a fade the source may still be running; at its own end there is
    // nothing left to pause.
    if (iPauseSource)
        fSource->Pause();
    SetState(scsEOF);
    DoStopped();
}

// Brings the item's duration in line with what the source measures, unless the source gives none.
// An item at 180.000 s is left alone for a source of 180.0004 s, as the rounding would otherwise
// count as a difference at every call, but is rewritten for one of 180.25 s.
void TBaseSourceControl::KeepItemDurationOfSource()
{
    if (!fIsCueable || !OwnsItemTiming())
        return;
    const double duration = fSource->GetDuration();
    if (duration <= 0)
        return;
    fDuration = duration;
    // Durations are stored to the millisecond.
    if (std::abs(fItem->GetDuration() - duration) >= 0.001)
        FillInItemDuration(fItem.get(), duration);
}

// Acts on a marker the source has passed. Fade Out is ignored for a looping item, and Start Next
// is reported in any state.
void TBaseSourceControl::DoCuePosition(TCuePositionType iType)
{
    switch (iType) {
    case ptLoopOut:
        if (fOptions.Contains(scoLoop) && !SourceLoopsItself())
            LoopBack();
        break;
    case ptStartNext:
        NotifyObservers(MSG_SOURCECONTROL_STARTNEXT, {}, nullptr);
        fAfterStartNext = true;
        fChanged |= kAllChanges;
        break;
    case ptFadeOut:
        if (fState == scsPlaying && fOptions.Contains(scoAutoFadeOut) && !fOptions.Contains(scoLoop))
            StartFade(true);
        break;
    case ptCueOut:
        // A fading item ends here too, even if its fade has not finished. The volume is put back
        // first, so the next round or a later start is not left at the faded level.
        if ((fState == scsPlaying || fState == scsFading) && fOptions.Contains(scoAutoCueOut)) {
            fSource->SetVolume(fVolume);
            if (fIsCueable && fOptions.Contains(scoLoop) && !SourceLoopsItself())
                LoopBack();
            else
                EndOfItem(true);
        }
        break;
    default:
        break;
    }
}

void TBaseSourceControl::HandleMessage(const TMessageRec& iMessage)
{
    TUpdateObject::HandleMessage(iMessage);
    if (IsDeleting())
        return;
    // Any message of the item, whatever its type, leads to a rebuild of the markers. The duration
    // is taken from the source only if the control is not stopped.
    if (iMessage.Sender == fItemID && fItemID != 0) {
        if (fState != scsStopped)
            KeepItemDurationOfSource();
        RebuildCueData();
        fChanged |= kAllChanges;
        return;
    }
    if (iMessage.Sender != fSourceID)
        return;
    switch (iMessage.MessageType) {
    case MSG_AUDIOSOURCE_EOF:
        // An item already ended by its Cue Out or its fade is no longer running, so the source's
        // later EOF does not report a second end. Looping at this point serves items whose loop
        // has no marker before the end.
        if (fState == scsPlaying || fState == scsFading) {
            if (fIsCueable && fOptions.Contains(scoLoop) && !SourceLoopsItself()) {
                LoopBack();
            } else {
                // Where the material ran out: a player tells from it an item that decoded
                // nothing.
                EndOfItem(false, iMessage.Data.isEmpty() ? -1.0 : iMessage.Data.at(0).toDouble());
            }
        }
        break;
    case MSG_AUDIOSOURCE_ENDOFFADE:
        if (fState == scsPlaying || fState == scsFading)
            EndOfItem(true);
        break;
    case MSG_AUDIOSOURCE_MARKER:
        if (!iMessage.Data.isEmpty())
            DoCuePosition(TCuePositionType(iMessage.Data.at(0).toInt()));
        break;
    case MSG_AUDIOSOURCE_CUEDATA_EOFWARNING:
        NotifyObservers(MSG_SOURCECONTROL_EOFWARNING, {}, nullptr);
        break;
    // Has the same effect as a Start Next marker. An item with both reports at each of them, so
    // observers can get the message more than once per start.
    case MSG_AUDIOSOURCE_CUEDATA_NEXTITEMPREROLL:
        NotifyObservers(MSG_SOURCECONTROL_STARTNEXT, {}, nullptr);
        fAfterStartNext = true;
        fChanged |= kAllChanges;
        break;
    case MSG_AUDIOSOURCE_CONTENTCHANGE:
        NotifyObservers(MSG_SOURCECONTROL_CONTENTCHANGE, {}, nullptr);
        break;
    case MSG_STREAMDATA_CONNECTIONLOST:
        // The source's stream lost its connection while playing: passed on as it came, so the
        // player's owner can start what follows instead of waiting out the reconnects.
        if (fState == scsPlaying || fState == scsFading)
            NotifyObservers(MSG_STREAMDATA_CONNECTIONLOST, iMessage.Data, nullptr);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// The kinds

Ref<IAudioSource> BuildReadyOnAirSource(IPlaylistItem* iItem)
{
    constexpr int kDecodedAheadWaitMs = 1000;
    Ref<IAudioSource> source = iItem->BuildSource(apOnAir);
    // Blocks the caller for up to a second, so that the start does not meet an empty buffer. The
    // source is returned whether or not the wait succeeded.
    if (const Ref<IBassAudioSource> bass = QueryRef<IBassAudioSource>(source.get()))
        bass->WaitDecodedAhead(kDecodedAheadWaitMs);
    return source;
}

// No automatic rewind: an on-air item stays in the EOF state after its end until someone stops or
// moves it.
void TOnAirSourceControl::DoInitialize() { fOptions = {scoAutoCueOut, scoWorkActionLists}; }

// Treats the start of a hard or soft timed item as the moment of its fix time and sets the
// instance's time correction from the difference. A fix time of 12:00:00 with a start at 12:00:03
// gives minus three seconds, expressed in days.
void TOnAirSourceControl::DoStarted()
{
    if (!fItem->GetOptions().Contains(pioAdjustTime))
        return;
    const TTiming timing = fItem->GetTiming();
    if (timing != timHard && timing != timSoft)
        return;
    if (TInstanceData* instance = FullInstance(Instance()))
        instance->SetTimeCorrection(ClockCorrectionFor(fItem->GetFixTime(), StationNow()));
}

void TOnAirSourceControl::DoCuePosition(TCuePositionType iType)
{
    // The base class acts first, so observers of the marker find the state it led to. Types the
    // base class ignores are reported as well.
    TBaseSourceControl::DoCuePosition(iType);
    NotifyObservers(MSG_ONAIRSOURCECONTROL_MARKER, {ItemVariant(fItem.get()), int(iType)}, nullptr);
}

// With the automatic rewind a finished pre-listening goes back to stopped and can be played again
// at once.
void TPFLSourceControl::DoInitialize() { fOptions = {scoAutoCueOut, scoAutoRewind}; }

// Raises the instance's count of running pre-listenings, which DoStopped lowers again. The two
// must stay paired over every way a control can start and end; without a full instance the message
// carries 0.
void TPFLSourceControl::DoStarted()
{
    TInstanceData* instance = FullInstance(Instance());
    const int count = instance ? instance->IncPFLCount() : 0;
    NotifyObservers(MSG_PFLSOURCECONTROL_START, {ItemVariant(fItem.get()), count}, nullptr);
}

void TPFLSourceControl::DoStopped()
{
    TInstanceData* instance = FullInstance(Instance());
    const int count = instance ? instance->DecPFLCount() : 0;
    NotifyObservers(MSG_PFLSOURCECONTROL_STOP, {ItemVariant(fItem.get()), count}, nullptr);
}

// Counts in both counters: an external pre-listening is also an ordinary one, and its PFL message
// goes out first at start and stop.
void TExtPFLSourceControl::DoStarted()
{
    TPFLSourceControl::DoStarted();
    TInstanceData* instance = FullInstance(Instance());
    const int count = instance ? instance->IncExtPFLCount() : 0;
    NotifyObservers(MSG_EXTPFLSOURCECONTROL_START, {ItemVariant(fItem.get()), count}, nullptr);
}

void TExtPFLSourceControl::DoStopped()
{
    TPFLSourceControl::DoStopped();
    TInstanceData* instance = FullInstance(Instance());
    const int count = instance ? instance->DecExtPFLCount() : 0;
    NotifyObservers(MSG_EXTPFLSOURCECONTROL_STOP, {ItemVariant(fItem.get()), count}, nullptr);
}
