/*
 * Runs a source of fixed length against a clock, alone or around a second source that makes the
 * sound. The thread in RunClock takes the update lock, reads the time and calls ClockPass, which
 * derives the position, queues the markers passed since the last pass and then ends the fade or
 * the source. Starting and moving set a virtual start time, from which each pass works out the
 * position afresh. TSlaveAudioSource passes transport calls on to its slave and marks its end as
 * reported, so that a later end of the slave is ignored.
 */
#include "audio/silence/silence_audio.h"

#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "playlist/cue/cue_data.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using SendalonTypes::ascCueable;
using SendalonTypes::ascDynamicTitle;
using SendalonTypes::asoLogging;
using SendalonTypes::asoLoop;
using SendalonTypes::asoWorkActionLists;

namespace {
// Seconds as whole milliseconds, the fraction cut off.
std::int64_t WholeMs(double iSeconds) { return static_cast<std::int64_t>(std::trunc(iSeconds * 1000.0)); }
}  // namespace

// ---------------------------------------------------------------------------------------------
// TSilenceAudioSource

TSilenceAudioSource::TSilenceAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, double iDuration,
                                         std::shared_ptr<TSilenceClock> iClock)
    : TBaseAudioSource(iInstance, iItem),
      fDuration(iDuration),
      fClock(iClock ? std::move(iClock) : TSteadySilenceClock::Shared())
{ }

TSilenceAudioSource::~TSilenceAudioSource() = default;

void TSilenceAudioSource::AfterConstruction()
{
    TBaseAudioSource::AfterConstruction();
    // Registered before the thread exists and taken back if making it fails, so that each
    // registration has one matching UnregisterThread. BeforeDestruction unregisters only when
    // there is a thread, as the failed case has already done so.
    fClock->RegisterThread();
    try {
        fThread = std::make_unique<TSimpleThread>(
            false, [this] { RunClock(); }, u"SilenceAudioThread"_s);
    } catch (...) {
        fClock->UnregisterThread();
        throw;
    }
}

void TSilenceAudioSource::BeforeDestruction()
{
    // The flag is set before the interrupt, so that a thread coming out of its wait finds it and
    // leaves the loop.
    fStopClock.store(true);
    fClock->Interrupt();
    // Waits for the pass under way; the object is still whole until the thread has ended.
    if (fThread) {
        fThread.reset();
        fClock->UnregisterThread();
    }
    TBaseAudioSource::BeforeDestruction();
}

void TSilenceAudioSource::RunClock()
{
    while (!fStopClock.load() && !IsDeleting()) {
        // Waits in steps so that a destruction holding the lock is never blocked by us.
        if (!BeginUpdateWithTimeout(100))
            continue;
        std::int64_t now = 0;
        try {
            now = fClock->NowMs();
            ClockPass(now);
        } catch (...) {
            // A failing item must not end the clock; the pass is repeated.
        }
        try {
            EndUpdate();  // hands the queued messages to the observers
        } catch (...) {
            // An observer's failure must not end the clock; the level is closed all the same.
        }
        // Waits after the lock is released, so that transport calls from other threads get their
        // turn between two passes.
        fClock->WaitForNextPass(now, fStopClock);
    }
}

void TSilenceAudioSource::ClockPass(std::int64_t iNow)
{
    if (!fIsPlaying)
        return;
    // Computed from the start time, not added up pass by pass, so late or uneven passes cause no
    // drift: a virtual start of 10000 and a time of 12500 give 2.5 s.
    fPosition = double(iNow - fVirtualStartTime) / 1000.0;
    const std::int64_t endTime = fVirtualStartTime + WholeMs(fDuration);
    // The comparison is strict: with a start of 10000 and a duration of 3 s, a pass at 13000 is
    // still an ordinary one, and a pass at 13010 is the end, with the position held at 3.0. If
    // ItemChanged has cut the duration below the last position, the maximum below keeps this pass
    // from running backwards.
    const bool atEnd = endTime < iNow;
    // Nothing beyond the end is passed: the last pass stops at the duration.
    if (atEnd)
        fPosition = std::max(fDuration, fLastPosition);
    // The first pass after construction has no earlier position to compare with, unless
    // DoSetPosition has set one; it only records where it is.
    if (fLastPosition >= 0) {
        const TCuePositions positions = fItem->GetEffectiveCuePositions();
        for (int type = SendalonTypes::ptCueIn; type <= SendalonTypes::ptAnchor; ++type) {
            const double position = positions[std::size_t(type)];
            // The stretch excludes its start and includes its end, so neighbouring passes never
            // report a marker twice: with passes at 1.0, 1.1 and 1.2, a marker at 1.1 belongs to
            // the second alone. A negative position is never reported, since the last position is
            // at least 0 here.
            if (position > fLastPosition && position <= fPosition)
                QueueMessage(MSG_AUDIOSOURCE_MARKER, {QVariant(type)});
        }
        // The cue data shares our lock.
        for (int i = 0; i < fCueData->GetCount(); ++i) {
            Ref<ICueDataItem> marker = fCueData->GetItem(i);
            // A missing marker gets -1, which can never lie in the stretch, so HandleCueDataItem
            // is not called with null.
            const double position = marker ? marker->GetPosition() : -1.0;
            if (position > fLastPosition && position <= fPosition)
                HandleCueDataItem(marker.get());
        }
    }
    fLastPosition = fPosition;
    if (fFadeEnd >= 0 && fFadeEnd < fPosition) {
        // A fade that ends in the same pass as the duration ends the source once, as a fade.
        DoEndOfFade();
        return;
    }
    if (atEnd) {
        fPosition = fDuration;
        DoEOF();
    }
}

void TSilenceAudioSource::GetLevels(std::vector<float>& oLevels) { oLevels.assign(1, 0.0f); }

TAudioSourceCapabilities TSilenceAudioSource::GetCapabilities() { return {ascCueable}; }

void TSilenceAudioSource::DoStart()
{
    // Serves a first start and a resumption alike: at 20000 with a position of 5 s the virtual
    // start is 15000, so time spent paused does not count. Clearing the fade end keeps an earlier
    // fade from ending the new run.
    fVirtualStartTime = fClock->NowMs() - WholeMs(fPosition);
    fFadeEnd = -1.0;
}

// The end is a position, not a time: a 3 s fade begun at 12 s ends once the position passes 15 s.
// Moving the position during a fade therefore brings its end nearer or puts it off.
void TSilenceAudioSource::DoFadeOut(double iDuration) { fFadeEnd = fPosition + iDuration; }

void TSilenceAudioSource::ItemChanged()
{
    if (fItem)
        fDuration = fItem->GetDuration();
}

double TSilenceAudioSource::DoGetDuration() { return fDuration; }

double TSilenceAudioSource::DoGetPosition() { return fPosition; }

void TSilenceAudioSource::DoSetPosition(double iValue)
{
    fPosition = iValue;
    // The last position moves along, so the next pass does not report what was jumped over. A
    // marker exactly at the new position is not reported either; after a jump to 30 s, one at 30.2
    // is.
    fLastPosition = iValue;
    // A source that is not playing needs no new start time here, as DoStart derives it from
    // fPosition.
    if (fIsPlaying)
        fVirtualStartTime = fClock->NowMs() - WholeMs(iValue);
}

// ---------------------------------------------------------------------------------------------
// TSlaveAudioSource

TSlaveAudioSource::TSlaveAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, double iDuration,
                                     IAudioSource* iSlave, bool iDisableLoggingAndActionLists,
                                     std::shared_ptr<TSilenceClock> iClock)
    : TSilenceAudioSource(iInstance, iItem, iDuration, std::move(iClock)), fSlaveSource(iSlave)
{
    if (!fSlaveSource)
        throw Exception(u"No slave source"_s);
    fSlaveSourceLevelInfo = fSlaveSource->GetLevelInfo();
    if (iDisableLoggingAndActionLists) {
        fDisabledOptions = {asoLogging, asoWorkActionLists};
        fEffectiveOptions = fOptions - fDisabledOptions;
    }
}

TSlaveAudioSource::~TSlaveAudioSource() = default;

void TSlaveAudioSource::AfterConstruction()
{
    TSilenceAudioSource::AfterConstruction();
    // Observing brings the slave's messages to HandleMessage. The flag records that it took place,
    // so that BeforeDestruction removes only an observer that was added.
    if (TMessageQueue* queue = MessageQueue()) {
        queue->BeginObserve(fSlaveSource.get());
        fObservingSlave = true;
    }
}

void TSlaveAudioSource::BeforeDestruction()
{
    // The clock thread runs until the base's BeforeDestruction below and may still end the source
    // through the slave, so fSlaveSource must stay set here. Without the level info, GetLevels
    // falls back to the single level 0.
    fSlaveSourceLevelInfo.reset();
    if (fObservingSlave) {
        fSlaveSource->RemoveObserver(GetMessageHandle());
        fObservingSlave = false;
    }
    TSilenceAudioSource::BeforeDestruction();
}

TAudioSourceCapabilities TSlaveAudioSource::GetCapabilities()
{
    TAudioSourceCapabilities result {ascCueable};
    if (fSlaveSource->GetCapabilities().Contains(ascDynamicTitle))
        result.Include(ascDynamicTitle);
    return result;
}

Ref<ILevelInfo> TSlaveAudioSource::GetLevelInfo() { return ReadField(fSlaveSourceLevelInfo); }

void TSlaveAudioSource::GetLevels(std::vector<float>& oLevels)
{
    if (Ref<ILevelInfo> info = GetLevelInfo())
        info->GetLevels(oLevels);
    else
        TSilenceAudioSource::GetLevels(oLevels);
}

void TSlaveAudioSource::HandleMessage(const TMessageRec& iMessage)
{
    TSilenceAudioSource::HandleMessage(iMessage);
    // Lets a slave that is shorter than the duration end the wrapper early: one that ends at 58 s
    // ends a wrapper of 60 s there.
    if (iMessage.MessageType == MSG_AUDIOSOURCE_EOF && iMessage.Sender == fSlaveSource->GetObjectID() && !fEndReported)
        DoEOF();
    // A lost stream connection is the player's to know of, as if the wrapper's own.
    if (iMessage.MessageType == MSG_STREAMDATA_CONNECTIONLOST && iMessage.Sender == fSlaveSource->GetObjectID()
        && !fEndReported)
        QueueMessage(MSG_STREAMDATA_CONNECTIONLOST, iMessage.Data);
}

void TSlaveAudioSource::DoAttach() { fSlaveSource->Attach(fAttachedSink.get()); }
void TSlaveAudioSource::DoDetach() { fSlaveSource->Detach(); }

void TSlaveAudioSource::DoStart()
{
    TSilenceAudioSource::DoStart();
    // Cleared before the slave starts, so that an end it reports right away still counts.
    fEndReported = false;
    fSlaveSource->Start();
}

void TSlaveAudioSource::DoPause()
{
    TSilenceAudioSource::DoPause();
    fSlaveSource->Pause();
}

void TSlaveAudioSource::DoStop()
{
    TSilenceAudioSource::DoStop();
    fSlaveSource->Stop();
}

void TSlaveAudioSource::DoFadeOut(double iDuration)
{
    TSilenceAudioSource::DoFadeOut(iDuration);
    // The slave fades the sound, while the wrapper ends by its own clock through fFadeEnd;
    // HandleMessage here has no case for the end of the slave's fade.
    fSlaveSource->FadeOut(iDuration);
}

QString TSlaveAudioSource::DoGetDynamicTitle() { return fSlaveSource->GetDynamicTitle(); }

void TSlaveAudioSource::DoEOF()
{
    // The slave is stopped and the flag set before the base handles the end, so an end message
    // from the slave that arrives afterwards is ignored. DoEndOfFade keeps the same order.
    fSlaveSource->Stop();
    fEndReported = true;
    TSilenceAudioSource::DoEOF();
}

void TSlaveAudioSource::DoEndOfFade()
{
    fSlaveSource->Stop();
    fEndReported = true;
    TSilenceAudioSource::DoEndOfFade();
}

void TSlaveAudioSource::DoSetVolume(float iValue) { fSlaveSource->SetVolume(iValue); }
void TSlaveAudioSource::DoSetAmplification(float iValue) { fSlaveSource->SetAmplification(iValue); }

void TSlaveAudioSource::DoSetPosition(double iValue)
{
    TSilenceAudioSource::DoSetPosition(iValue);
    fEndReported = false;
    // A slave that cannot be cued plays on where it is; only the wrapper's clock, and with it the
    // markers and the end, moves.
    if (fSlaveSource->IsCueable())
        fSlaveSource->SetPosition(iValue);
}

void TSlaveAudioSource::DoSetOptions(const TAudioSourceOptions& iValue)
{
    TSilenceAudioSource::DoSetOptions(iValue);
    // The clock ends at the duration: the wrapper never loops, the slave never loops past it.
    fEffectiveOptions = fEffectiveOptions - TAudioSourceOptions {asoLoop};
    fSlaveSource->SetOptions(iValue - TAudioSourceOptions {asoLoop});
}
