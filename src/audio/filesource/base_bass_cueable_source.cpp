/*
 * Turns an item's cue positions, tempo, pitch and loop option into syncs and effects on the
 * source's channel. InitChannel names the channel in the loop state, then the inherited set-up
 * leads to ItemChanged, which re-arms moved markers, stores the loop start and renews the fade-in;
 * SetCueOffset takes the same path. The jump callbacks read the shared atomics when they fire, so
 * switching the loop on or off needs no new syncs. State is stored before PrepareJumpTarget and
 * CueOutChanged run, because both read it. BeforeDestruction strips syncs and effects while the
 * channel is still held.
 */
#include "audio/filesource/base_bass_cueable_source.h"

#include "app/instance/instance.h"
#include "classes/envelope/envelope.h"
#include "classes/files/file_tools.h"  // TryGetFileSize
#include "classes/model/instance_data.h"
#include "classes/texts/value_text.h"  // DBToLinear
#include "classes/threads/message_bus.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/dsp.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/tempo.h"
#include "playlist/item/filled_in_fields.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace sendalon::audio;
using namespace SendalonTypes;

namespace {
// Envelope effects run with the gain effect, before the meter.
constexpr int kEnvelopePriority = 0;
constexpr int kFileSizeCheckInterval = 1000;  // milliseconds
// How long cue mode waits for its position to be decoded before it starts repeating it.
constexpr int kCueModePrepareWaitMs = 1000;

QString LastErrorText() { return BassErrorText(int(LastError())); }

// False as well for an instance that is not a TInstanceData, since the options are read from that
// class.
bool HandlesGrowingFiles(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return instance && instance->GetOptions().Contains(goHandleGrowingFiles);
}
}  // namespace

// Seek targets are prepared on the decoding channel, while syncs and positions stay on the outer
// one. The result is a borrowed pointer, valid while the outer channel lives; null in gives null
// out.
DecodeChannel* DecodingChannelOf(Channel* iChannel)
{
    if (auto* tempo = dynamic_cast<TempoChannel*>(iChannel))
        iChannel = tempo->source().get();
    return dynamic_cast<DecodeChannel*>(iChannel);
}

TBaseBassCueableSource::TBaseBassCueableSource(IInstanceData* iInstance, IPlaylistItem* iItem,
                                               TCueDataMaker iCueDataMaker)
    : TBaseBassAudioSource(iInstance, iItem, iCueDataMaker), fLoopState(std::make_shared<TLoopState>())
{
    // Index and type are the same number, which lets the other methods look a marker up as
    // fMarkerSyncInfo[ptCueOut].
    for (int t = 0; t < CuePositionCount; ++t)
        fMarkerSyncInfo[std::size_t(t)].PositionType = TCuePositionType(t);
}

// Covers a source that goes without BeforeDestruction. After it, the call finds no channel or only
// cleared handles and changes nothing.
TBaseBassCueableSource::~TBaseBassCueableSource() { RemoveEffects(); }

void TBaseBassCueableSource::BeforeDestruction()
{
    // The channel's parts go before the inherited teardown lets go of the channel.
    BeginUpdate();
    RemoveEffects();
    EndUpdate();
    TBaseBassAudioSource::BeforeDestruction();
}

// Can run more than once: each handle is cleared as it is removed. The mixtime syncs reach the
// channel through a bare pointer in the loop state, so they have to come off before the source
// gives the channel up.
void TBaseBassCueableSource::RemoveEffects() noexcept
{
    if (!fChannel)
        return;
    for (TMarkerSync& entry : fMarkerSyncInfo)
        RemoveMarker(entry);
    RemoveCueModeSync();
    if (fEOFLoopSync) {
        fChannel->removeSync(fEOFLoopSync);
        fEOFLoopSync = 0;
    }
    for (auto* effect : {&fVolumeEnvelopeFX, &fFadeInEnvelopeFX})
        if (*effect) {
            fChannel->removeProcessor(effect->get());
            effect->reset();
        }
    fLoopState->Mixer.store(nullptr);
}

TAudioSourceCapabilities TBaseBassCueableSource::GetCapabilities() { return {ascCueable, ascCueMode, ascLoop}; }

// For places to seek to, where a time before the channel's start becomes frame 0. Marker frames
// are not computed here, because for them a negative frame means the marker cannot be reached.
std::int64_t TBaseBassCueableSource::ToFrames(double iSeconds) const
{
    return std::max<std::int64_t>(fChannel->secondsToFrames(iSeconds), 0);
}

// ---------------------------------------------------------------------------------------------
// Setting up

void TBaseBassCueableSource::InitChannel()
{
    // Set before the inherited call: its ItemChanged arms the loop syncs, and their callbacks use
    // this pointer unchecked. A derived class that wraps the channel, as for tempo, must do so
    // before this method runs.
    if (fChannel)
        fLoopState->Channel = fChannel.get();
    TBaseBassAudioSource::InitChannel();  // ends with ItemChanged

    // A loop without a loop-out point goes on from its start when the channel runs out. This
    // runs in the pull, at the end itself, and the channel plays on from there in the same
    // block, so its mixer never sees it end.
    const TBassCallbackInfoRef info = fCallbackInfo;
    const std::shared_ptr<TLoopState> state = fLoopState;
    SyncSpec end;
    end.kind = SyncKind::End;
    end.delivery = SyncDelivery::Mixtime;
    fEOFLoopSync = fChannel->setSync(end, [info, state](const SyncEvent&) {
        // With a loop-out point set, the jump belongs to that marker's own sync, and running out
        // here is an ordinary end.
        if (!info->AutoLoop.load(std::memory_order_relaxed) || info->HasLoopOut.load(std::memory_order_relaxed))
            return;
        state->Channel->setPosition(info->LoopStart.load(std::memory_order_relaxed));
    });
    if (fEOFLoopSync == 0)
        throw EBassAudio(u"setSync: error %1"_s.arg(LastErrorText()));

    if (!fFileSizeFilename.isEmpty() && HandlesGrowingFiles(Instance())) {
        // The size read here is the baseline for the later checks. If it cannot be read, the watch
        // is not started.
        fFileSizeChecked = TryGetFileSize(fFileSizeFilename, fFileSize);
        if (fFileSizeChecked)
            PostFileSizeCheck();
    }
}

void TBaseBassCueableSource::PostFileSizeCheck()
{
    Instance()->GetMessageDispatcher()->PostMessageDelayed(GetMessageHandle(), GetObjectID(), kFileSizeCheckInterval,
                                                           MSG_AUDIOSOURCE_CHECK_FILESIZE, {}, nullptr);
}

void TBaseBassCueableSource::SetLoopMixer(const TMixerChannel& iMixer)
{
    fLoopState->Mixer.store(iMixer.get(), std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// Cue positions

void TBaseBassCueableSource::RemoveMarker(TMarkerSync& ioEntry) noexcept
{
    for (SyncId* sync : {&ioEntry.Sync, &ioEntry.LoopSync})
        if (*sync) {
            if (fChannel)
                fChannel->removeSync(*sync);
            *sync = 0;
        }
}

// Replaces the marker's syncs. The position is kept in item time even when no sync is set, so
// ItemChanged can tell whether it moved and CueOutFrame can work from it. With a cue offset of 30
// s, a marker at 42 s goes to 12 s in the channel; one at 10 s would be at -20 s and gets no sync.
void TBaseBassCueableSource::ArmMarker(TMarkerSync& ioEntry, double iPosition)
{
    RemoveMarker(ioEntry);
    ioEntry.Position = iPosition;
    if (iPosition <= 0)
        return;  // not set
    const std::int64_t frame = fChannel->secondsToFrames(iPosition - fCueOffset);
    if (frame < 0)
        return;  // before the channel's start: never reached
    const TCuePositionType type = ioEntry.PositionType;
    const TBassCallbackInfoRef info = fCallbackInfo;

    SyncSpec spec;
    spec.kind = SyncKind::Position;
    spec.position = frame;
    spec.delivery = SyncDelivery::Queued;
    // A loop without a loop-out point jumps back at the cue-out without calling it a marker.
    ioEntry.Sync = fChannel->setSync(spec, [info, type](const SyncEvent&) {
        // Tested when the sync fires, so a cue-out armed before looping was switched on still
        // stays silent.
        if (info->AutoLoop.load(std::memory_order_relaxed) && !info->HasLoopOut.load(std::memory_order_relaxed)
            && type == ptCueOut)
            return;
        info->Post(MSG_BASS_MARKERSYNC, {QVariant(int(type))});
    });

    if (type == ptLoopOut || type == ptCueOut) {
        // The jump itself happens in the pull, at the frame.
        const std::shared_ptr<TLoopState> state = fLoopState;
        spec.delivery = SyncDelivery::Mixtime;
        ioEntry.LoopSync = fChannel->setSync(spec, [info, state, type](const SyncEvent&) {
            if (!info->AutoLoop.load(std::memory_order_relaxed))
                return;
            // Loop-out wins over cue-out. With looping on, a loop-out at 60 s and a cue-out at 180
            // s, only the sync at 60 s jumps; without the loop-out, the one at 180 s does.
            if (type == ptLoopOut || !info->HasLoopOut.load(std::memory_order_relaxed))
                state->Channel->setPosition(info->LoopStart.load(std::memory_order_relaxed));
        });
    }
}

void TBaseBassCueableSource::ItemChanged()
{
    TBaseBassAudioSource::ItemChanged();
    // Item changes can arrive before set-up has got far enough. Nothing is lost by leaving,
    // because InitChannel comes through here again.
    if (!fCallbackInfo->Ready.load(std::memory_order_acquire) || !fChannel)
        return;

    TCuePositions positions {};
    double tempo = 0;
    double pitch = 0;
    // The values are copied out in one read, so they belong together, and the item is released
    // before the channel work starts. The catch keeps BeginRead and EndRead paired when a getter
    // throws.
    fItem->BeginRead();
    try {
        positions = fItem->GetEffectiveCuePositions();
        tempo = fItem->GetTempo();
        pitch = fItem->GetPitch();
    } catch (...) {
        fItem->EndRead();
        throw;
    }
    fItem->EndRead();

    // A new offset moves each marker to another channel frame although its item time is the same,
    // so comparing positions alone would leave the old syncs in place.
    const bool offsetChanged = fCueOffset != fLastCueOffset;
    for (int t = 0; t < CuePositionCount; ++t) {
        TMarkerSync& entry = fMarkerSyncInfo[std::size_t(t)];
        const double position = positions[std::size_t(t)];
        if (position != entry.Position || offsetChanged)
            ArmMarker(entry, position);
    }

    const double loopIn = positions[ptLoopIn];
    // Without a loop-in the loop starts at the cue-in. Loop-in 0, cue-in 12 s and offset 10 s give
    // a loop start 2 s into the channel.
    const double loopStart = loopIn > 0 ? loopIn : positions[ptCueIn];
    fCallbackInfo->HasLoopOut.store(positions[ptLoopOut] > 0, std::memory_order_relaxed);
    // In channel frames, as every other position the syncs use: item time less the offset.
    fCallbackInfo->LoopStart.store(ToFrames(loopStart - fCueOffset), std::memory_order_relaxed);

    // Other changes leave the running fade-in effect alone. The flag forces the first pass, when
    // the remembered positions are still zeros.
    if (!fCuePositionsKnown || positions[ptCueIn] != fLastCuePositions[ptCueIn]
        || positions[ptFadeIn] != fLastCuePositions[ptFadeIn])
        ApplyFadeIn(positions);

    fCuePositionsKnown = true;
    fLastCuePositions = positions;
    fLastCueOffset = fCueOffset;
    // Has to follow the stores above: the jump target is taken from LoopStart, and the file
    // source's cue-out cut depends on HasLoopOut and the marker's position.
    PrepareJumpTarget();
    CueOutChanged();

    SetTempo(float(tempo));
    SetPitch(float(pitch));
}

// Builds a new effect each time, so the old one comes off first; two at once would both shape the
// level. A fade-in point of 0 or less means no fade.
void TBaseBassCueableSource::ApplyFadeIn(const TCuePositions& iPositions)
{
    if (fFadeInEnvelopeFX) {
        fChannel->removeProcessor(fFadeInEnvelopeFX.get());
        fFadeInEnvelopeFX.reset();
    }
    const double fadeIn = iPositions[ptFadeIn];
    if (fadeIn <= 0)
        return;
    auto effect = std::make_shared<EnvelopeEffect>();
    const double start = std::max(iPositions[ptCueIn], 0.0);
    // Silent up to the cue-in, full level at the fade-in point.
    if (start < fadeIn)
        effect->setNodes({{0.0, 0.0f}, {start, 0.0f}, {fadeIn, 1.0f}});
    // A refused effect raises no error here, unlike the volume envelope; the field stays empty and
    // there is nothing to remove later.
    if (fChannel->addProcessor(effect, kEnvelopePriority))
        fFadeInEnvelopeFX = std::move(effect);
}

// ItemChanged compares the new offset with the last one applied, which is why the field is set
// first. Setting the same value again re-arms nothing by itself.
void TBaseBassCueableSource::SetCueOffset(double iValue)
{
    TUpdateScope update(*this);
    fCueOffset = iValue;
    ItemChanged();
}

double TBaseBassCueableSource::GetCueOffset() { return ReadField(fCueOffset); }

// Works from the position last armed, not from the item, so it agrees with the cue-out's sync.
// Frame 0 is a real answer; -1 means no cue-out or one before the channel's start.
std::int64_t TBaseBassCueableSource::CueOutFrame() const
{
    const double position = fMarkerSyncInfo[std::size_t(ptCueOut)].Position;
    if (!fChannel || position <= 0)
        return -1;
    const std::int64_t frame = fChannel->secondsToFrames(position - fCueOffset);
    return frame < 0 ? -1 : frame;
}

// Takes its own read lock because another source asks for it, as ArmStartAfter does of the source
// before it. A negative answer makes that caller give up the hand-over.
std::int64_t TBaseBassCueableSource::ChannelFrameOf(double iItemPosition)
{
    TReadScope read(*this);
    if (!fChannel || iItemPosition <= 0)
        return -1;
    // As ArmMarker places the marker syncs, so a hand-over there goes with the marker's frame.
    const std::int64_t frame = fChannel->secondsToFrames(iItemPosition - fCueOffset);
    return frame < 0 ? -1 : frame;
}

void TBaseBassCueableSource::DoSetOptions(const TAudioSourceOptions& iValue)
{
    TBaseBassAudioSource::DoSetOptions(iValue);
    fCallbackInfo->AutoLoop.store(iValue.Contains(asoLoop), std::memory_order_relaxed);
    PrepareJumpTarget();
    CueOutChanged();
}

// Cue mode goes before the loop, as its jump is the next one due; with neither, -1 is passed. An
// unchanged target is not prepared again, so this can be called after any change.
void TBaseBassCueableSource::PrepareJumpTarget()
{
    DecodeChannel* decoding = fChannel ? DecodingChannelOf(fChannel.get()) : nullptr;
    if (!decoding)
        return;
    std::int64_t target = -1;
    if (fCueMode)
        target = fCueModePosition;
    else if (fCallbackInfo->AutoLoop.load(std::memory_order_relaxed))
        target = fCallbackInfo->LoopStart.load(std::memory_order_relaxed);
    if (decoding->preparedSeekTarget() != target)
        decoding->prepareSeekTarget(target);
}

// ---------------------------------------------------------------------------------------------
// Envelope, tempo, pitch, positions

void TBaseBassCueableSource::DoSetVolumeEnvelope(IEnvelope* iEnvelope)
{
    if (!fChannel)
        return;
    TTimeValueArray times;
    TEnvelopeValueArray values;
    if (iEnvelope)
        iEnvelope->GetSortedPoints(times, values);
    // Stops at the shorter array, so a time without a value, or the reverse, is dropped.
    const std::size_t count = std::min(times.size(), values.size());
    if (count == 0) {
        if (fVolumeEnvelopeFX) {
            fChannel->removeProcessor(fVolumeEnvelopeFX.get());
            fVolumeEnvelopeFX.reset();
        }
        return;
    }
    // The envelope is framed by full level at 0 and at the end, and points past the end are pulled
    // back to it. For a 60 s channel, points at 10 s and 70 s give nodes at 0, 10, 60 and 60 s.
    const double length = DoGetDuration();
    std::vector<EnvelopeEffect::Node> nodes;
    nodes.reserve(count + 2);
    nodes.push_back({0.0, 1.0f});
    for (std::size_t i = 0; i < count; ++i)
        nodes.push_back({std::min(times[i], length), DBToLinear(float(values[i]))});
    nodes.push_back({length, 1.0f});
    // An existing effect only gets new nodes; adding a second would apply the envelope twice. The
    // field is set after the check, so a failed add leaves it empty.
    if (!fVolumeEnvelopeFX) {
        auto effect = std::make_shared<EnvelopeEffect>();
        BassCheck(u"addProcessor"_s, fChannel->addProcessor(effect, kEnvelopePriority));
        fVolumeEnvelopeFX = std::move(effect);
    }
    fVolumeEnvelopeFX->setNodes(std::move(nodes));
}

void TBaseBassCueableSource::DoSetTempo(float iValue)
{
    if (fChannel)
        fChannel->setAttribute(ChannelAttribute::Tempo, iValue);
}

void TBaseBassCueableSource::DoSetPitch(float iValue)
{
    if (fChannel)
        fChannel->setAttribute(ChannelAttribute::Pitch, iValue);
}

double TBaseBassCueableSource::DoGetDuration()
{
    if (!fChannel)
        return 0;
    const std::int64_t length = fChannel->lengthFrames();
    // A negative length means it is not known and reads as 0.
    return length < 0 ? 0 : fChannel->framesToSeconds(length);
}

double TBaseBassCueableSource::DoGetPosition()
{
    if (!fChannel)
        return 0;
    // In cue mode the channel runs back and forth within the loop, so the fixed position is
    // reported.
    return fChannel->framesToSeconds(fCueMode ? fCueModePosition : fChannel->position());
}

void TBaseBassCueableSource::DoSetPosition(double iValue)
{
    // A seek would pull the channel out of the short loop; CueModeOn moves the channel directly
    // instead.
    if (fCueMode || !fChannel)
        return;
    fChannel->setPosition(ToFrames(iValue));
}

// ---------------------------------------------------------------------------------------------
// Cue mode

void TBaseBassCueableSource::RemoveCueModeSync() noexcept
{
    if (fCueModeSync && fChannel)
        fChannel->removeSync(fCueModeSync);
    fCueModeSync = 0;
}

// Calling it again while cue mode is on moves the loop: the old sync is removed and the new
// position stored before the new sync is set. For 5 s, the sync sits at 5.1 s and jumps back to 5
// s. Preparing the position can hold the update scope for up to a second.
void TBaseBassCueableSource::CueModeOn(double iPosition)
{
    TUpdateScope update(*this);
    if (!fChannel)
        return;
    RemoveCueModeSync();
    DoSetPosition(iPosition);  // ignored while cue mode is on already
    fCueModePosition = ToFrames(iPosition);
    fLoopState->CueModePosition.store(fCueModePosition, std::memory_order_relaxed);
    // Every repeat plays the position from memory: decoded before the first one is due.
    if (DecodeChannel* decoding = DecodingChannelOf(fChannel.get())) {
        decoding->prepareSeekTarget(fCueModePosition);
        decoding->waitSeekTargetReady(kCueModePrepareWaitMs);
    }
    const std::shared_ptr<TLoopState> state = fLoopState;
    SyncSpec spec;
    spec.kind = SyncKind::Position;
    spec.position = ToFrames(iPosition + CueModeLoopLength);
    spec.delivery = SyncDelivery::Mixtime;
    fCueModeSync = fChannel->setSync(spec, [state](const SyncEvent&) {
        state->Channel->setPosition(state->CueModePosition.load(std::memory_order_relaxed));
    });
    // Needed because DoSetPosition above does nothing when cue mode was already on.
    fChannel->setPosition(fCueModePosition);
    DoStart();  // plugs the channel in without counting as playing
    fCueMode = true;
    CueOutChanged();
}

void TBaseBassCueableSource::CueModeOff()
{
    TUpdateScope update(*this);
    RemoveCueModeSync();
    // Cleared before the two calls below, which read it: the prepared target goes back to the loop
    // start or to none, and the file source can cut at the cue-out again.
    fCueMode = false;
    PrepareJumpTarget();
    CueOutChanged();
}

// ---------------------------------------------------------------------------------------------
// Growing files

void TBaseBassCueableSource::HandleMessage(const TMessageRec& iMessage)
{
    TBaseBassAudioSource::HandleMessage(iMessage);
    switch (iMessage.MessageType) {
    case MSG_AUDIOSOURCE_CHECK_FILESIZE: {
        std::int64_t size = 0;
        // A different size, larger or smaller, marks the file as growing. The mark stays set from
        // then on and the size is not read again.
        if (!fIsGrowing && fFileSizeChecked && TryGetFileSize(fFileSizeFilename, size) && size != fFileSize)
            fIsGrowing = true;
        if (fIsGrowing) {
            // Takes the longest of the three so the item's duration does not shrink: an item of 60
            // s, a channel of 75 s and a position of 76 s give 76 s.
            const double duration = std::max({fItem->GetDuration(), DoGetDuration(), fChannel ? DoGetPosition() : 0.0});
            FillInItemDuration(fItem.get(), duration);
        }
        PostFileSizeCheck();  // once a second for the source's life
        break;
    }
    case MSG_FILEDATA_FILECHANGE:
        // Repeated change notices for the same data are passed on once.
        if (!fContentChangeNotified) {
            fContentChangeNotified = true;
            QueueMessage(MSG_AUDIOSOURCE_CONTENTCHANGE);
        }
        break;
    default:
        break;
    }
}
