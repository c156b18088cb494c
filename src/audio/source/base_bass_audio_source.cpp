/*
 * Wires an engine channel made by a subclass into a playing source. InitChannel attaches syncs,
 * gain effect and meter and hands the channel to the cue data; PrepareSinkJoin works out how the
 * channel fits the sink, and PlugIntoSink, which needs that result, puts it in the mixer until
 * UnplugFromSink takes it out. Sync callbacks only post through the shared callback info, and
 * HandleMessage reacts to those posts. The id in fEndOfFadeOutSync decides which end-of-fade
 * message still counts. Teardown unplugs first and strips the channel afterwards.
 */
#include "audio/source/base_bass_audio_source.h"

#include "audio/source/bass_cue_data.h"
#include "audio/source/bass_level_info.h"
#include "classes/model/instance_data.h"
#include "classes/system/debug_output.h"
#include "classes/texts/value_text.h"  // DBToLinear
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/dsp.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"

using namespace Qt::StringLiterals;
using namespace sendalon::audio;

namespace {
// The meter runs after every effect of the channel, so it shows what the listener hears.
constexpr int kLevelMeterPriority = -999;
constexpr int kGainPriority = 0;

QString LastErrorText() { return BassErrorText(int(LastError())); }
}  // namespace

Ref<ICueData> TBaseBassAudioSource::MakeBassCueData(IInstanceData* iInstance)
{
    // iOwnsObjects keeps its default of false here, so the markers stay owned by the item's list.
    return Ref<ICueData>(static_cast<IBassCueData*>(Create<TBassCueData>(iInstance).get()));
}

TBaseBassAudioSource::TBaseBassAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, TCueDataMaker iCueDataMaker)
    : TBaseAudioSource(iInstance, iItem, iCueDataMaker),
      fModule(GetBassAudioModule(iInstance)),
      fCallbackInfo(std::make_shared<TBassCallbackInfo>())
{ }

TBaseBassAudioSource::~TBaseBassAudioSource()
{
    // Normally done by BeforeDestruction; a constructor that failed comes here directly.
    RemoveChannelParts();
}

void TBaseBassAudioSource::BeforeDestruction()
{
    // The queue stops first: no handler runs from here on, and posts find no queue.
    TBaseAudioSource::BeforeDestruction();
    fCallbackInfo->Disconnect();
    BeginUpdate();
    try {
        if (Ref<IBassCueData> cueData = QueryRef<IBassCueData>(fCueData)) {
            // Clear comes while the cue data still has its channel, because DoAfterDelete removes
            // each sync through it. SetChannel only forgets the stored ids.
            cueData->Clear();
            cueData->SetChannel(nullptr);
        }
    } catch (...) {
        // Logged and swallowed, so that unplugging and the channel's removal below still take
        // place.
        DebugOutput(u"%1: %2"_s.arg(ClassName(), CurrentExceptionText()));
    }
    // Must precede RemoveChannelParts, which drops fChannel: without the channel nothing could be
    // taken out of the mixer.
    UnplugFromSink();
    RemoveChannelParts();
    EndUpdate();
}

void TBaseBassAudioSource::RemoveChannelParts() noexcept
{
    fCallbackInfo->Disconnect();
    if (fChannel) {
        for (SyncId* sync : {&fEOFSync, &fEOFLoopSync, &fEndOfFadeOutSync})
            if (*sync) {
                fChannel->removeSync(*sync);
                *sync = 0;
            }
        // Non-null means the effect is on the channel, since InitChannel drops it when
        // addProcessor refuses.
        if (fAmplificationFX)
            fChannel->removeProcessor(fAmplificationFX.get());
    }
    fAmplificationFX.reset();
    fLevelInfo.reset();  // removes the meter
    fChannel.reset();
}

Engine& TBaseBassAudioSource::AudioEngine() const { return fModule->GetEngine(); }

TAudioChannel TBaseBassAudioSource::GetChannel() { return ReadField(fChannel); }

bool TBaseBassAudioSource::GetPlayingChannel(TMixerChannel&, TAudioChannel&) { return false; }
std::int64_t TBaseBassAudioSource::ChannelFrameOf(double) { return -1; }
bool TBaseBassAudioSource::ArmStartAfter(IBassAudioSource*, const TItemHandoverPoint&) { return false; }
bool TBaseBassAudioSource::DisarmStart() { return false; }
bool TBaseBassAudioSource::IsArmed() { return false; }
void TBaseBassAudioSource::SetCutAtCueOut(bool) {}

bool TBaseBassAudioSource::WaitDecodedAhead(int iMilliseconds)
{
    // Waits on a local reference, so the source's own lock is not held for the length of the wait.
    // Without a channel there is nothing to wait for and the answer is true.
    const TAudioChannel channel = GetChannel();
    return !channel || channel->waitDecodedAhead(iMilliseconds);
}

// ---------------------------------------------------------------------------------------------
// Setting the channel up

void TBaseBassAudioSource::InitChannel()
{
    if (!fChannel)
        throw EBassAudio(LastErrorText());
    // Post does nothing until both dispatcher and handle are set. The source id may be stored
    // relaxed because the release store of the handle follows it, and Post loads the handle with
    // acquire before it reads the id.
    fCallbackInfo->Dispatcher.store(Instance()->GetMessageDispatcher(), std::memory_order_release);
    fCallbackInfo->SourceID.store(GetObjectID(), std::memory_order_relaxed);
    fCallbackInfo->MessageHandle.store(GetMessageHandle(), std::memory_order_release);
    fCallbackInfo->Ready.store(true, std::memory_order_release);

    const TBassCallbackInfoRef info = fCallbackInfo;
    SyncSpec end;
    end.kind = SyncKind::End;
    end.delivery = SyncDelivery::Queued;
    // The loop flags are read when the sync fires, so later changes count. With AutoLoop set and
    // no loop-out nothing is posted; with AutoLoop and a loop-out the end is still reported.
    fEOFSync = fChannel->setSync(end, [info](const SyncEvent&) {
        // A loop without a loop-out point jumps back at the end instead of ending.
        if (!(info->AutoLoop.load(std::memory_order_relaxed) && !info->HasLoopOut.load(std::memory_order_relaxed)))
            info->Post(MSG_BASS_EOF);
    });
    if (fEOFSync == 0)
        throw EBassAudio(u"setSync: error %1"_s.arg(LastErrorText()));

    fAmplificationFX = std::make_shared<GainEffect>();
    if (!fChannel->addProcessor(fAmplificationFX, kGainPriority))
        fAmplificationFX.reset();  // plays at unity; not worth failing the source for

    fLevelInfo = Ref<ILevelInfo>(Create<TBassLevelInfo>(Instance(), fChannel, kLevelMeterPriority).get());
    // One zero per channel, so stereo gives two. The max keeps a negative count from turning into
    // a huge size_t.
    fNotPlayingLevels.assign(std::size_t(std::max(fChannel->format().channels, 0)), 0.0f);

    if (Ref<IBassCueData> cueData = QueryRef<IBassCueData>(fCueData)) {
        // Has to come before SetChannel: arming captures the callback info of that moment, and a
        // sync armed without one posts nothing.
        cueData->SetCallbackInfo(fCallbackInfo);
        cueData->SetChannel(fChannel);
    }
    // Comes last, when the gain effect, meter and cue data it may touch are in place.
    ItemChanged();
}

// ---------------------------------------------------------------------------------------------
// Volume, fade, meter

void TBaseBassAudioSource::DoSetVolume(float iValue)
{
    fAppliedVolume = iValue;
    ApplyGain();
}

void TBaseBassAudioSource::DoSetAmplification(float iValue)
{
    fAppliedAmplification = iValue;
    ApplyGain();
}

void TBaseBassAudioSource::ApplyGain()
{
    // Both values are in decibels, so they add: a volume of -6 with an amplification of +4 gives
    // the gain of -2. Without the effect the call changes nothing.
    if (fAmplificationFX)
        fAmplificationFX->setGain(DBToLinear(fAppliedAmplification + fAppliedVolume));
}

void TBaseBassAudioSource::DoFadeOut(double iDuration)
{
    if (!fChannel)
        return;
    // A fade that replaces a running one ends once, when the new one does.
    if (fEndOfFadeOutSync) {
        // The old sync may have posted already; HandleMessage drops that message because its id no
        // longer matches.
        fChannel->removeSync(fEndOfFadeOutSync);
        fEndOfFadeOutSync = 0;
    }
    const TBassCallbackInfoRef info = fCallbackInfo;
    SyncSpec done;
    done.kind = SyncKind::SlideDone;
    done.delivery = SyncDelivery::Queued;
    done.oneShot = true;
    // Set before the slide begins, so that even a very short fade finds its sync waiting. The
    // posted id tells HandleMessage which fade ended.
    fEndOfFadeOutSync = fChannel->setSync(done, [info](const SyncEvent& iEvent) {
        info->Post(MSG_BASS_ENDOFFADE, {QVariant::fromValue<qulonglong>(iEvent.sync)});
    });
    if (fEndOfFadeOutSync == 0)
        throw EBassAudio(u"setSync: error %1"_s.arg(LastErrorText()));
    // Seconds become whole milliseconds: 2.5 gives 2500, and any smaller fraction is cut off.
    fChannel->slideAttribute(ChannelAttribute::Volume, 0.0f, int(iDuration * 1000));
}

void TBaseBassAudioSource::Start()
{
    TUpdateScope update(*this);
    // Only when not playing: a repeated Start during a fade leaves that fade and its end alone.
    // Clearing the id also makes an end-of-fade message still in the queue stale.
    if (!fIsPlaying && fEndOfFadeOutSync) {
        if (fChannel)
            fChannel->removeSync(fEndOfFadeOutSync);
        fEndOfFadeOutSync = 0;
    }
    TBaseAudioSource::Start();
}

void TBaseBassAudioSource::EndOfFadeCallback()
{
    TUpdateScope update(*this);
    // A channel that is not playing is left as it is, and DoEndOfFade is not called. Stopping
    // comes before the volume goes back to 1, or the faded sound would jump to full level.
    if (fChannel && fChannel->activity() == ChannelActivity::Playing) {
        fChannel->stop();
        fChannel->setAttribute(ChannelAttribute::Volume, 1.0f);
        DoEndOfFade();
    }
}

Ref<ILevelInfo> TBaseBassAudioSource::GetLevelInfo() { return Ref<ILevelInfo>(static_cast<ILevelInfo*>(this)); }

void TBaseBassAudioSource::GetLevels(std::vector<float>& oLevels)
{
    Ref<ILevelInfo> meter;
    {
        TReadScope read(*this);
        if (!fIsPlaying || !fLevelInfo) {
            oLevels = fNotPlayingLevels;
            return;
        }
        // The reference taken under the lock keeps the meter alive, so it can be read after the
        // lock is released.
        meter = fLevelInfo;
    }
    meter->GetLevels(oLevels);
}

// ---------------------------------------------------------------------------------------------
// Messages from the syncs

void TBaseBassAudioSource::HandleMessage(const TMessageRec& iMessage)
{
    TBaseAudioSource::HandleMessage(iMessage);
    switch (iMessage.MessageType) {
    case MSG_BASS_EOF:
        DoEOF();
        break;
    case MSG_BASS_ENDOFFADE: {
        // Only the fade running now ends playing: the end of one that was replaced, or that
        // finished just before a new start, is stale.
        const SyncId sync = iMessage.Data.isEmpty() ? 0 : iMessage.Data[0].toULongLong();
        // If the fade with sync 7 was replaced by one with sync 9, a late message carrying 7 ends
        // here. A message without data counts as 0 and is dropped too.
        if (sync == 0 || sync != fEndOfFadeOutSync)
            break;
        // The sync was one-shot and has fired, so only the id is cleared.
        fEndOfFadeOutSync = 0;
        DoEndOfFade();
        break;
    }
    case MSG_BASS_MARKERSYNC:
        QueueMessage(MSG_AUDIOSOURCE_MARKER, iMessage.Data);
        break;
    case MSG_BASS_CUESYNC:
        // The marker may have been deleted or re-armed since the sync fired; FindItem then gives
        // null, and that null is passed on.
        if (Ref<IBassCueData> cueData = QueryRef<IBassCueData>(fCueData))
            if (!iMessage.Data.isEmpty())
                HandleCueDataItem(cueData->FindItem(iMessage.Data[0].toULongLong()).get());
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Joining a sink

void TBaseBassAudioSource::PrepareSinkJoin(int iRegion)
{
    // Reset first, so that a matrix built for an earlier sink or region cannot be used after an
    // early return.
    fMatrix.clear();
    fSinkJoin = SinkJoin::Plain;
    fJoinPrepared = false;
    if (!fAttachedSink || !fChannel)
        return;
    const SinkLayout layout {fAttachedSink->GetChannelCount(), fAttachedSink->GetRegionCount()};
    fJoinPrepared = BuildSinkMatrix(layout, fChannel->format().channels, iRegion, fMatrix, fSinkJoin);
}

void TBaseBassAudioSource::PlugIntoSink(bool iResetVolume, bool iPaused)
{
    if (fPluggedSink || !fAttachedSink || !fChannel)
        return;
    // Reached when PrepareSinkJoin has not run for this sink or found no fit; nothing has been
    // changed yet.
    if (!fJoinPrepared)
        throw EBassAudio(u"The sink has no region for the source"_s);
    TMixerChannel mixer = fAttachedSink->GetHandle();
    if (!mixer)
        throw EBassAudio(u"The sink has no mixer"_s);
    if (iResetVolume)
        fChannel->setAttribute(ChannelAttribute::Volume, 1.0f);
    MixerChannelOptions options;
    // Paused until the matrix is in place, so no frame is mixed the wrong way.
    options.paused = true;
    if (fSinkJoin == SinkJoin::Matrix)
        options.matrix = fMatrix;
    options.downmix = fSinkJoin == SinkJoin::Downmix;
    BassCheck(u"addChannel"_s, mixer->addChannel(fChannel, options));
    if (!iPaused)
        mixer->setChannelPaused(fChannel.get(), false);
    // Recorded only after the mixer took the channel, so a refusal leaves the source unplugged and
    // the sink's count untouched. The mixer is kept so that removal goes to the one that was
    // joined.
    fPluggedSink = fAttachedSink;
    fPluggedMixer = std::move(mixer);
    fPluggedSink->IncActiveSourceCount(1);
}

bool TBaseBassAudioSource::SetHandoverFrom(const TMixerChannel& iMixer, const TAudioChannel& iEnding,
                                           const HandoverPoint& iPoint)
{
    // A source has at most one hand-over, so the previous one goes even if the new one is then
    // refused.
    ClearHandover();
    // fPluggedMixer is required: the source must already sit in its own mixer, normally paused,
    // for another channel's end to start it.
    if (!iMixer || !iEnding || !fPluggedMixer || !fChannel)
        return false;
    if (!iMixer->setHandover(iEnding.get(), fPluggedMixer, fChannel.get(), iPoint))
        return false;
    fHandoverMixer = iMixer;
    fHandoverChannel = iEnding;
    return true;
}

void TBaseBassAudioSource::ClearHandover() noexcept
{
    if (fHandoverMixer && fHandoverChannel && fChannel) {
        try {
            fHandoverMixer->clearHandover(fHandoverChannel.get(), fChannel.get());
        } catch (...) {
            // Only the mixer's lock can fail here; a hand-over left behind finds no channel to start.
        }
    }
    fHandoverMixer.reset();
    fHandoverChannel.reset();
}

void TBaseBassAudioSource::UnplugFromSink()
{
    // Done before the early return and while the channel is still in the mixer, so no hand-over
    // can start a channel that has left.
    ClearHandover();
    if (!fPluggedSink)
        return;
    if (fPluggedMixer && fChannel)
        fPluggedMixer->removeChannel(fChannel.get());
    fPluggedMixer.reset();
    // The member is emptied before the sink is called, so a nested call finds the source unplugged
    // and cannot lower the count twice.
    const Ref<IAudioSink> sink = std::move(fPluggedSink);
    fPluggedSink.reset();
    sink->DecActiveSourceCount(1);
}
