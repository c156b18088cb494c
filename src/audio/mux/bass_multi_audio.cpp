/*
 * Plays a multi-playlist as one source: the multiplexer opens a decode channel per item and lays
 * these out on one mixer by offset, cue points and region, and the source plays that mixer into
 * its attached sink. SyncInfo works out the figures that ResetAllChannels schedules from, so it
 * has to run first, and every seek, stop or loop rebuilds the whole schedule. Sync callbacks only
 * post messages; HandleMessage turns them into started and stopped reports, from which the source
 * keeps its log tickets and runs actions. Both objects lock the same mutex.
 */
#include "audio/mux/bass_multi_audio.h"

#include "app/filedata/file_data.h"
#include "app/instance/instance.h"
#include "audio/output/bass_mixer.h"
#include "audio/silence/silence_playlist_item.h"
#include "audio/wav/file_data_stream.h"
#include "audio/wav/silence_file_data.h"
#include "classes/envelope/envelope.h"
#include "classes/texts/value_text.h"
#include "classes/threads/message_types.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/playlist/file_playlist_item_intf.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace sendalon::audio;
using namespace SendalonTypes;

namespace {

sendalon::audio::Engine& EngineOf(IInstanceData* iInstance)
{
    Ref<IBassAudioModule> module = GetBassAudioModule(iInstance);
    if (!module)
        throw Exception(u"Module not found"_s);
    return module->GetEngine();
}

QString ErrorText(const std::exception& iError) { return QString::fromUtf8(iError.what()); }

// Reads the engine's last error, so call it right after the failing call, before another engine
// call can replace the code.
QString LastErrorText() { return BassErrorText(int(LastError())); }

}  // namespace

// Null gives false, as dynamic_cast of a null pointer is null.
bool IsSilenceItem(IPlaylistItem* iItem) { return dynamic_cast<ISilencePlaylistItem*>(iItem) != nullptr; }

// =============================================================================================
// The multiplexer

void TBassStreamMultiplexer::DeclareClass(TClassDecl& c) { c.Queue(mqtAudio).ChangeMessage(MSG_NONE); }

// Opens and schedules everything at once: after construction the mixer holds every item that still
// has something to play from position 0. It works on its own copy of iItems, and one item that
// cannot be opened fails the whole construction unless iFailsafe turns it into silence.
TBassStreamMultiplexer::TBassStreamMultiplexer(IInstanceData* iInstance, IAudioSink* iMixer, IMultiPlaylist* iItems,
                                               const TSetOfByte& iRegions, TAudioPurpose iPurpose, bool iFailsafe,
                                               Ref<IMutex> iSharedLock)
    : TUpdateObject(iInstance), fMixer(iMixer), fRegions(iRegions), fCallbackInfo(std::make_shared<TBassCallbackInfo>())
{
    // Has to come before the first lock scope below, so that this object and the one that shares
    // its mutex never hold two different locks.
    if (iSharedLock)
        SetSharedLock(iSharedLock);
    fMixerChannel = fMixer ? fMixer->GetHandle() : nullptr;
    if (!fMixerChannel)
        throw Exception(u"No mixer"_s);
    // The sync callbacks capture this shared block and not the object, so a callback that outlives
    // the multiplexer still has valid memory to post through. BeforeDestruction disconnects it.
    fCallbackInfo->Dispatcher.store(Instance()->GetMessageDispatcher(), std::memory_order_release);
    fCallbackInfo->SourceID.store(GetObjectID(), std::memory_order_relaxed);
    fCallbackInfo->MessageHandle.store(GetMessageHandle(), std::memory_order_release);

    const Ref<IMultiPlaylist> items = CreateMultiPlaylist(iInstance);
    items->Assign(iItems);
    const int count = items->GetCount();
    if (count == 0)
        throw Exception(u"Playlist must not be empty."_s);

    TUpdateScope update(*this);
    fInfo.resize(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const TMultiPlaylistEntry entry = items->GetEntry(i);
        TMultiplexerItemInfo& info = fInfo[std::size_t(i)];
        info.Item = entry.Item;
        info.Offset = entry.Offset;
        // The region indexes fRegions here and is later cast to std::uint8_t for the started
        // callback, so a value outside 0 to 255 would be reported as another region.
        if (entry.Region < 0 || entry.Region > 255)
            throw std::out_of_range("Range check error: region out of range");
        info.Region = entry.Region;
        // An entry of an unwanted region stays in fInfo without a channel. It is never heard or
        // scheduled, yet SyncInfo still counts it in the total duration, and item indexes keep
        // matching the playlist.
        if (!fRegions.test(std::size_t(entry.Region))) {
            info.Duration = info.Item->GetDuration();
            continue;
        }
        try {
            OpenItem(info, iPurpose, iFailsafe);
        } catch (const std::exception& e) {
            throw Exception(u"Cannot handle item \"%1\": %2"_s.arg(info.Item->GetSummary(), ErrorText(e)));
        }
    }
    // The order matters: opening has set the item durations, SyncInfo limits the cue positions by
    // them, and ResetAllChannels schedules from the result.
    SyncInfo(items.get());
    ResetAllChannels(0);
}

TBassStreamMultiplexer::~TBassStreamMultiplexer() = default;

// Feeds generated silence through the same file data, stream and decoder chain as a real file, so
// scheduling, syncs and shutdown need no special case for it.
void TBassStreamMultiplexer::OpenSilence(TMultiplexerItemInfo& ioInfo, double iDuration)
{
    ioInfo.FileData = Ref<IFileData>(Create<TSilenceFileData>(Instance(), iDuration).get());
    ioInfo.Stream = Ref<TFileDataStream>(new TFileDataStream(ioInfo.FileData.get()));
    try {
        ioInfo.Channel = EngineOf(Instance())
                             .createDecodeChannel(OpenReaderDecoder(CreateFileDataStreamReader(ioInfo.Stream.get()),
                                                                    ioInfo.FileData->GetSummary()));
    } catch (const std::exception& e) {
        throw Exception(u"BASS_StreamCreateFile: %1"_s.arg(ErrorText(e)));
    }
}

// Gives the item a channel, its real duration and its gain. Only file and silence items are
// accepted, so a nested container has to be resolved into its sub-items before it gets here.
void TBassStreamMultiplexer::OpenItem(TMultiplexerItemInfo& ioInfo, TAudioPurpose iPurpose, bool iFailsafe)
{
    IPlaylistItem* item = ioInfo.Item.get();
    if (IFilePlaylistItem* file = item->AsFile()) {
        const TPlaylistItemOptions options = item->GetOptions();
        // The positions found here are picked up later, when SyncInfo asks the item for its
        // effective cue positions.
        if (options.Contains(pioAutoAutoCue))
            item->AutoSearchPositions({ptCueIn, ptFadeOut, ptCueOut});
        try {
            ioInfo.FileData = file->CreateFileData(iPurpose);
            if (!ioInfo.FileData)
                throw Exception(u"No file data"_s);
            // From here on a change of the file arrives in HandleMessage as
            // MSG_FILEDATA_FILECHANGE. The catch block below and Shutdown take the observer off
            // again.
            ioInfo.FileData->AddObserver(GetMessageHandle());
            ioInfo.Stream = Ref<TFileDataStream>(new TFileDataStream(ioInfo.FileData.get()));
            ioInfo.Channel = EngineOf(Instance())
                                 .createDecodeChannel(OpenReaderDecoder(CreateFileDataStreamReader(ioInfo.Stream.get()),
                                                                        ioInfo.FileData->GetSummary()));
        } catch (const std::exception& e) {
            // Takes back whatever part of the opening had succeeded, so that no observer stays
            // registered and OpenSilence starts from empty fields.
            if (ioInfo.Stream)
                ioInfo.Stream->Abort();
            if (ioInfo.FileData)
                ioInfo.FileData->RemoveObserver(GetMessageHandle());
            ioInfo.Stream.reset();
            ioInfo.FileData.reset();
            if (!iFailsafe)
                throw Exception(u"BASS_StreamCreateFile: %1"_s.arg(ErrorText(e)));
            Instance()->GetSystemLog()->Log(
                lcWarning,
                u"Error opening item \"%1\": %2. Playing silence instead."_s.arg(item->GetSummary(), ErrorText(e)));
            // The silence is as long as the item claims to be, so the failed item keeps its place
            // on the timeline instead of shrinking to nothing.
            OpenSilence(ioInfo, item->GetDuration());
            ioInfo.Silenced = true;
        }
    } else if (IsSilenceItem(item)) {
        const double duration = item->GetDuration();
        // Silence shorter than one frame has no audio to open: it only takes its place.
        if (std::llround(duration * TSilenceFileData::SystemSampleRate(Instance())) < 1) {
            // At a system rate of 48000, 0.00001 s is 0.48 frames and rounds to 0, so the item
            // gets no channel; 0.00002 s is 0.96, rounds to 1 and is opened. The return also skips
            // the code below, which needs a channel.
            ioInfo.Duration = duration;
            return;
        }
        OpenSilence(ioInfo, duration);
    } else {
        throw Exception(u"Invalid item type"_s);
    }
    // A negative length counts as 0 seconds. The item's own duration is then overwritten with what
    // the audio really has, and SyncInfo reads that value back.
    const std::int64_t length = ioInfo.Channel->lengthFrames();
    ioInfo.Duration = length < 0 ? 0 : ioInfo.Channel->framesToSeconds(length);
    item->SetDuration(ioInfo.Duration);
    // The amplification sits on the item's channel, while fades and the volume envelope are set on
    // the mixer by ApplyEnvelope, so neither setting overwrites the other.
    ioInfo.Channel->setAttribute(ChannelAttribute::Volume, DBToLinear(float(item->GetAmplification())));
    ioInfo.ChannelCount = ioInfo.Channel->format().channels;
}

void TBassStreamMultiplexer::BeforeDestruction()
{
    Shutdown();
    fCallbackInfo->Disconnect();
    TUpdateObject::BeforeDestruction();
}

// Takes effect once: the source calls it while its callbacks are still set, and the later call
// from BeforeDestruction returns at the flag. Afterwards HandleMessage ignores messages that were
// still queued.
void TBassStreamMultiplexer::Shutdown()
{
    TUpdateScope update(*this);
    if (fShutDown)
        return;
    fShutDown = true;
    for (TMultiplexerItemInfo& info : fInfo) {
        // Both steps come before the channel is dropped: the stop is reported while the item is
        // still whole, and RemoveItemSyncs does nothing once the channel is gone.
        DoItemStopped(info);
        RemoveItemSyncs(info);
        if (info.Channel) {
            fMixerChannel->removeChannel(info.Channel.get());
            info.Channel.reset();
        }
        if (info.Stream)
            info.Stream->Abort();
        if (info.FileData)
            info.FileData->RemoveObserver(GetMessageHandle());
        info.Stream.reset();
        info.FileData.reset();
    }
    if (fEndSync)
        fMixerChannel->removeSync(fEndSync);
    fEndSync = 0;
}

int TBassStreamMultiplexer::GetItemCount() { return int(ReadField(fInfo).size()); }

// Returns a copy, so the caller can use it after the lock is released. An index outside the list
// throws std::out_of_range.
TMultiplexerItemInfo TBassStreamMultiplexer::GetItemInfo(int iIndex)
{
    TReadScope read(*this);
    return fInfo.at(std::size_t(iIndex));
}

double TBassStreamMultiplexer::GetDuration() { return ReadField(fDuration); }
double TBassStreamMultiplexer::GetStartPosTV() { return ReadField(fStartPosTV); }
std::int64_t TBassStreamMultiplexer::GetStartChannelPos() { return ReadField(fStartChannelPos); }
bool TBassStreamMultiplexer::GetEnded() { return ReadField(fEnded); }

// Refreshes offsets, cue points and the total duration without touching the mixer; the caller has
// to run ResetAllChannels for them to be heard. Entries are matched by item, not by index. An item
// missing from iPlaylist keeps its last offset, and an item that is new in it is not opened.
void TBassStreamMultiplexer::SyncInfo(IMultiPlaylist* iPlaylist)
{
    const Ref<IMultiPlaylist> items = CreateMultiPlaylist(Instance());
    items->Assign(iPlaylist);
    TUpdateScope update(*this);
    fDuration = 0;
    for (TMultiplexerItemInfo& info : fInfo) {
        const int index = items->IndexOf(info.Item.get());
        if (index >= 0)
            info.Offset = items->GetEntry(index).Offset;
        const TCuePositions positions
            = SanitizeCuePositions(info.Item->GetEffectiveCuePositions(), info.Item->GetDuration());
        info.CueIn = positions[std::size_t(ptCueIn)];
        info.FadeIn = positions[std::size_t(ptFadeIn)];
        info.FadeOut = positions[std::size_t(ptFadeOut)];
        info.CueOut = positions[std::size_t(ptCueOut)];
        info.PlayUntil = info.Item->GetFadeEnd();
        // Offset is where the item's own position 0 lies on the timeline, not its cue-in. With one
        // item at 0 playing until 180 and another at 175 playing until 200, the duration is
        // max(180, 375) = 375. The maximum is needed because the last item to start need not be
        // the last to end.
        fDuration = std::max(fDuration, info.Offset + info.PlayUntil);
    }
}

// Delays, lengths and envelope nodes count in the mixer's frames, while seeks and syncs inside an
// item use the item channel's own conversion. Mixing them up shifts items whenever the rates
// differ: 2 s are 96000 frames at 48000 Hz but 88200 at 44100 Hz.
std::int64_t TBassStreamMultiplexer::MixerFrames(double iSeconds) const
{
    return fMixerChannel->secondsToFrames(iSeconds);
}

// Rebuilds the schedule so that the mixer's restart stands for iNewStartPos on the timeline. Every
// channel leaves the mixer first, because ScheduleChannel adds each one anew with a delay and
// length that fit the new start.
void TBassStreamMultiplexer::ResetAllChannels(double iNewStartPos)
{
    TUpdateScope update(*this);
    fStartPosTV = iNewStartPos;
    fMixerChannel->stop();
    for (TMultiplexerItemInfo& info : fInfo)
        if (info.Channel)
            fMixerChannel->removeChannel(info.Channel.get());
    if (fEndSync)
        fMixerChannel->removeSync(fEndSync);
    fEndSync = 0;
    fMixerChannel->setPosition(0);
    for (TMultiplexerItemInfo& info : fInfo)
        ScheduleChannel(info);
    // Together with fStartPosTV this ties mixer frames to timeline seconds; the source's
    // DoGetPosition relies on the pair.
    fStartChannelPos = fMixerChannel->position();
    const TBassCallbackInfoRef callback = fCallbackInfo;
    SyncSpec end;
    end.kind = SyncKind::End;
    end.delivery = SyncDelivery::Queued;
    fEndSync = fMixerChannel->setSync(end, [callback](const SyncEvent&) { callback->Post(MSG_MULTIPLEXER_EOF); });
    fMixerChannel->play();
    // After a reset the start syncs report the items afresh. Clearing the flag keeps
    // PlaybackStarted from also restarting those noted at the last pause, which may not play at
    // the new position.
    fPaused = false;
    PrepareLoopStart();
}

void TBassStreamMultiplexer::SetPrepareLoopStart(bool iValue)
{
    TUpdateScope update(*this);
    fPrepareLoopStart = iValue;
    PrepareLoopStart();
}

// Tells each item's decoder which frame a jump back to position 0 will need, so that frame can be
// made ready before the loop comes round. Runs again after every reset and whenever looping is
// switched.
void TBassStreamMultiplexer::PrepareLoopStart()
{
    // Items starting later than this have the time until their start to decode it.
    constexpr double kLoopLead = 1.0;
    if (fShutDown)
        return;
    for (TMultiplexerItemInfo& info : fInfo) {
        DecodeChannel* decoding = info.Channel ? DecodingChannelOf(info.Channel.get()) : nullptr;
        if (!decoding)
            continue;
        // Stays -1 for an item that needs no preparation: looping is off, it starts 1 s or later,
        // or it is over by position 0. With offset 0 and cue-in 0.5 the target is 0.5 s into the
        // item; with offset -3 and cue-in 2 the item is already running at 0, so the target is 3
        // s.
        std::int64_t target = -1;
        // The frame ScheduleChannel moves the channel to for a start at timeline position 0.
        if (fPrepareLoopStart && info.Offset + info.CueIn < kLoopLead && 0 < info.Offset + info.PlayUntil)
            target = decoding->secondsToFrames(0 < info.Offset + info.CueIn ? info.CueIn : -info.Offset);
        // An unchanged target is not set again, so frequent calls do not disturb a preparation
        // already made.
        if (decoding->preparedSeekTarget() != target)
            decoding->prepareSeekTarget(target);
    }
}

// An id of 0 means no sync. Each id is cleared after removal, so a repeated call is harmless.
void TBassStreamMultiplexer::RemoveItemSyncs(TMultiplexerItemInfo& ioInfo) noexcept
{
    if (!ioInfo.Channel)
        return;
    for (SyncId* sync : {&ioInfo.StartSync, &ioInfo.StopSync, &ioInfo.EOFSync}) {
        if (*sync)
            ioInfo.Channel->removeSync(*sync);
        *sync = 0;
    }
}

// Places one item relative to fStartPosTV; its channel must be off the mixer already. Take offset
// 100, cue-in 2 and PlayUntil 50. Starting at 90, the item waits 12 s and plays 48 s from its
// cue-in. Starting at 120, it joins at once, 20 s into the item, for 30 s. Starting at 150 or
// later, it is not added at all.
void TBassStreamMultiplexer::ScheduleChannel(TMultiplexerItemInfo& ioInfo)
{
    if (!ioInfo.Channel)
        return;
    Channel& channel = *ioInfo.Channel;
    TFloatArray matrix;
    SinkJoin join = SinkJoin::Plain;
    BuildSinkMatrix(SinkLayout {fMixer->GetChannelCount(), fMixer->GetRegionCount()}, ioInfo.ChannelCount,
                    ioInfo.Region, matrix, join);
    // Done before the early return below, so an item that is over at the new start keeps no syncs
    // from the previous schedule.
    RemoveItemSyncs(ioInfo);

    MixerChannelOptions options;
    if (join == SinkJoin::Matrix)
        options.matrix.assign(matrix.begin(), matrix.end());
    else if (join == SinkJoin::Downmix)
        options.downmix = true;
    const double t = fStartPosTV;
    double envelopePosition = 0;
    if (t < ioInfo.Offset + ioInfo.CueIn) {
        // Starts later: waits on the mixer's timeline from its cue-in.
        channel.setPosition(channel.secondsToFrames(ioInfo.CueIn));
        options.startDelay = MixerFrames(ioInfo.Offset + ioInfo.CueIn - t);
        options.length = MixerFrames(ioInfo.PlayUntil - ioInfo.CueIn);
        envelopePosition = ioInfo.CueIn;
        if (!fMixerChannel->addChannel(ioInfo.Channel, options))
            throw Exception(u"BASS_Mixer_StreamAddChannelEx: %1"_s.arg(LastErrorText()));
    } else if (t < ioInfo.Offset + ioInfo.PlayUntil) {
        // Playing at the new start: joins at once from inside the item.
        channel.setPosition(channel.secondsToFrames(t - ioInfo.Offset));
        options.length = MixerFrames(ioInfo.PlayUntil - (t - ioInfo.Offset));
        envelopePosition = t - ioInfo.Offset;
        if (!fMixerChannel->addChannel(ioInfo.Channel, options))
            throw Exception(u"BASS_Mixer_StreamAddChannel: %1"_s.arg(LastErrorText()));
    } else {
        return;  // over before the new start
    }
    // Comes after addChannel because the envelope is set on the mixer for a channel it holds. Its
    // nodes count from the item's own position 0, so an item joined in the middle has to have its
    // envelope moved to the same place, or its fades would come late.
    ApplyEnvelope(ioInfo);
    if (ioInfo.HasEnvelope && !fMixerChannel->setChannelEnvelopePosition(&channel, MixerFrames(envelopePosition)))
        throw Exception(u"BASS_Mixer_SetEnvelopePos: %1"_s.arg(LastErrorText()));

    const TBassCallbackInfoRef callback = fCallbackInfo;
    // Messages carry the channel id rather than a pointer to the entry. HandleMessage looks the id
    // up and simply finds nothing once the channel is gone.
    const QVariant id = QVariant::fromValue<uint>(channel.id());
    SyncSpec start;
    start.kind = SyncKind::Position;
    // The position the channel was just moved to, so the start is reported when the item begins to
    // play and not when it is scheduled.
    start.position = channel.position();
    start.delivery = SyncDelivery::Queued;
    ioInfo.StartSync
        = channel.setSync(start, [callback, id](const SyncEvent&) { callback->Post(MSG_MULTIPLEXER_STARTSYNC, {id}); });
    SyncSpec stop = start;
    stop.position = channel.secondsToFrames(ioInfo.Item->GetFadeEnd());
    ioInfo.StopSync
        = channel.setSync(stop, [callback, id](const SyncEvent&) { callback->Post(MSG_MULTIPLEXER_STOPSYNC, {id}); });
    // An item can finish at its fade end or by running out of audio. Both syncs lead to
    // DoItemStopped, which ignores the second one.
    SyncSpec end;
    end.kind = SyncKind::End;
    end.delivery = SyncDelivery::Queued;
    ioInfo.EOFSync
        = channel.setSync(end, [callback, id](const SyncEvent&) { callback->Post(MSG_MULTIPLEXER_EOFSYNC, {id}); });
}

// Merges the item's own volume envelope with ramps for its fade-in and fade-out, all in seconds of
// the item and in decibels, then converts the points to mixer frames and linear gain.
void TBassStreamMultiplexer::ApplyEnvelope(TMultiplexerItemInfo& ioInfo)
{
    IPlaylistItem* item = ioInfo.Item.get();
    std::vector<double> times;
    std::vector<double> values;
    double duration = 0;
    {
        // The read lock spans the duration and the envelope, so both belong to the same state of
        // the item. The catch block exists only to release it before the error goes on.
        auto* itemObject = dynamic_cast<IUpdateObject*>(item);
        if (itemObject)
            itemObject->BeginRead();
        try {
            duration = item->GetDuration();
            Ref<IEnvelope> envelope;
            if (Ref<IEnvelope> own = item->GetVolumeEnvelope())
                envelope = QueryRef<IEnvelope>(own->Clone());
            if (!envelope)
                envelope = Ref<IEnvelope>(Create<TEnvelope>(Instance(), 0.0, 0.0).get());
            // With cue-in 2 and fade-in 5 the gain stays at -200 dB, practically silence, until 2
            // s and reaches 0 dB at 5 s. When the fade-in is not after the cue-in, the item starts
            // at full level.
            if (ioInfo.FadeIn > ioInfo.CueIn) {
                Ref<IEnvelope> fade(Create<TEnvelope>(Instance(), 0.0, 0.0).get());
                fade->AddPoint(0, -200, {});
                fade->AddPoint(ioInfo.CueIn, -200, {});
                fade->AddPoint(ioInfo.FadeIn, 0, {});
                envelope = envelope->Merge(fade.get(), duration);
            }
            // A fade-out of 0 means there is none. Otherwise the gain falls from 0 dB at FadeOut
            // to -200 dB at PlayUntil and stays there to the end of the item.
            if (ioInfo.FadeOut > 0 && duration >= ioInfo.FadeOut) {
                Ref<IEnvelope> fade(Create<TEnvelope>(Instance(), 0.0, 0.0).get());
                fade->AddPoint(ioInfo.FadeOut, 0, {});
                fade->AddPoint(ioInfo.PlayUntil, -200, {});
                fade->AddPoint(duration, -200, {});
                envelope = envelope->Merge(fade.get(), duration);
            }
            envelope->GetSortedPoints(times, values);
        } catch (...) {
            if (itemObject)
                itemObject->EndRead();
            throw;
        }
        if (itemObject)
            itemObject->EndRead();
    }
    const Channel* channel = ioInfo.Channel.get();
    // Clears the envelope on the mixer, and the false flag makes ScheduleChannel skip setting an
    // envelope position that would have nothing to refer to.
    if (times.empty()) {
        fMixerChannel->setChannelEnvelope(channel, {});
        ioInfo.HasEnvelope = false;
        return;
    }
    std::vector<EnvelopeNode> nodes;
    nodes.reserve(times.size() + 2);
    // The node list is made to span the whole item. Points at 10 s and 20 s of a 60 s item get two
    // more nodes, at frame 0 and at 60 s, both with gain 1.0; a point already at either end is
    // used as it is.
    if (MixerFrames(times.front()) != 0)
        nodes.push_back({0, 1.0f});
    for (std::size_t i = 0; i < times.size(); ++i)
        nodes.push_back({MixerFrames(times[i]), DBToLinear(float(values[i]))});
    const std::int64_t last = MixerFrames(duration);
    if (nodes.back().frame != last)
        nodes.push_back({last, 1.0f});
    if (!fMixerChannel->setChannelEnvelope(channel, std::move(nodes)))
        throw Exception(LastErrorText());
    ioInfo.HasEnvelope = true;
}

// The Playing flag pairs the reports: a start is passed on once until the matching stop, however
// many syncs or restarts ask for it.
void TBassStreamMultiplexer::DoItemStarted(TMultiplexerItemInfo& ioInfo)
{
    if (ioInfo.Playing)
        return;
    ioInfo.Playing = true;
    if (fOnItemStarted)
        fOnItemStarted(ioInfo.Item.get(), std::uint8_t(ioInfo.Region));
}

void TBassStreamMultiplexer::DoItemStopped(TMultiplexerItemInfo& ioInfo)
{
    if (!ioInfo.Playing)
        return;
    ioInfo.Playing = false;
    if (fOnItemStopped)
        fOnItemStopped(ioInfo.Item.get());
}

// Reports the playing items as stopped and remembers which they were, so that PlaybackStarted can
// report the same ones again. Their start syncs lie behind the playing position by then and cannot
// do it.
void TBassStreamMultiplexer::PlaybackPaused()
{
    TUpdateScope update(*this);
    for (TMultiplexerItemInfo& info : fInfo) {
        info.PlayingWhenPaused = info.Playing;
        DoItemStopped(info);
    }
    fPaused = true;
}

void TBassStreamMultiplexer::PlaybackStarted()
{
    TUpdateScope update(*this);
    if (!fPaused)
        return;
    for (TMultiplexerItemInfo& info : fInfo)
        if (info.PlayingWhenPaused)
            DoItemStarted(info);
    fPaused = false;
}

void TBassStreamMultiplexer::HandleMessage(const TMessageRec& iMessage)
{
    TUpdateObject::HandleMessage(iMessage);
    if (fShutDown)
        return;
    switch (iMessage.MessageType) {
    case MSG_MULTIPLEXER_EOF:
        fEnded = true;
        NotifyObservers(MSG_STREAMMULTIPLEXER_EOF, TVariantArray {}, nullptr);
        break;
    case MSG_MULTIPLEXER_STARTSYNC:
    case MSG_MULTIPLEXER_STOPSYNC:
    case MSG_MULTIPLEXER_EOFSYNC: {
        const uint id = iMessage.Data.value(0).toUInt();
        for (TMultiplexerItemInfo& info : fInfo)
            if (info.Channel && info.Channel->id() == id) {
                if (iMessage.MessageType == MSG_MULTIPLEXER_STARTSYNC)
                    DoItemStarted(info);
                else
                    DoItemStopped(info);
                break;
            }
        break;
    }
    case MSG_FILEDATA_FILECHANGE:
        NotifyObservers(MSG_STREAMMULTIPLEXER_FILECHANGE, TVariantArray {}, nullptr);
        break;
    default:
        break;
    }
}

// =============================================================================================
// The multi-item source

namespace {

int ActiveRegionCount(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return instance ? std::max(instance->GetActiveRegionCount(), 0) : 0;
}

}  // namespace

TBassMultiAudioSource::TBassMultiAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, IMultiPlaylist* iItems,
                                             const TSetOfByte& iRegions, TAudioPurpose iPurpose, bool iFailsafe)
    : TBaseBassCueableSource(iInstance, iItem)
{
    // One region more than the active ones, and two channels for each: 2 active regions make 3
    // regions and 6 channels. With none active, or an instance of another type, it is plain
    // stereo.
    const int regions = ActiveRegionCount(iInstance) + 1;
    MixerOptions mixerOptions;
    // The mixer must come to an end when its sources do, as the End sync set in ResetAllChannels
    // is what reports the end of the timeline.
    mixerOptions.endsWithSources = true;
    fMixerChannel = AudioEngine().createMixer(StreamFormat {TSilenceFileData::SystemSampleRate(iInstance), 2 * regions},
                                              mixerOptions);
    if (!fMixerChannel)
        throw EBassAudio(u"BASS_Mixer_StreamCreate: %1"_s.arg(LastErrorText()));
    fChannel = fMixerChannel;
    fChannelMixer = Ref<IAudioSink>(Create<TBassMixer>(iInstance, fMixerChannel, regions).get());
    // Handing over this source's mutex matters because calls go both ways: the source calls the
    // multiplexer under its lock, and the multiplexer's callbacks lock the source. Two mutexes
    // could be taken in opposite orders and deadlock.
    fMultiplexer = Create<TBassStreamMultiplexer>(iInstance, fChannelMixer.get(), iItems, iRegions, iPurpose, iFailsafe,
                                                  ObjectMutex());
    // Both callbacks hold a bare pointer to this source, so BeforeDestruction has to clear them.
    fMultiplexer->SetOnItemStarted(
        [this](IPlaylistItem* iSub, std::uint8_t iRegion) { HandleItemStarted(iSub, iRegion); });
    fMultiplexer->SetOnItemStopped([this](IPlaylistItem* iSub) { HandleItemStopped(iSub); });
    fMultiplexer->AddObserver(GetMessageHandle());
    InitChannel();
}

TBassMultiAudioSource::~TBassMultiAudioSource() = default;

void TBassMultiAudioSource::BeforeDestruction()
{
    {
        TUpdateScope update(*this);
        // Comes first, so the sink no longer reads the mixer while the multiplexer takes its
        // channels apart.
        Unplug();
        if (fMultiplexer) {
            fMultiplexer->RemoveObserver(GetMessageHandle());
            // Every playing sub-item is reported stopped: its log entry ends.
            fMultiplexer->Shutdown();
            // Whoever still holds the multiplexer reaches this source no more.
            fMultiplexer->SetOnItemStarted({});
            fMultiplexer->SetOnItemStopped({});
        }
        fLoggingTickets.clear();
    }
    TBaseBassCueableSource::BeforeDestruction();
}

// Lists the sub-items reported as started and not yet stopped. An item is included even when there
// was no logger to give it a ticket.
std::vector<Ref<IPlaylistItem>> TBassMultiAudioSource::GetLoggedItems()
{
    TReadScope read(*this);
    std::vector<Ref<IPlaylistItem>> result;
    for (const auto& entry : fLoggingTickets)
        result.push_back(entry.first);
    return result;
}

TAudioSourceCapabilities TBassMultiAudioSource::GetCapabilities()
{
    TAudioSourceCapabilities capabilities = TBaseBassCueableSource::GetCapabilities();
    capabilities.Include(ascDynamicTitle);
    return capabilities;
}

bool TBassMultiAudioSource::GetIsPlaying() { return ReadField(fIsPlaying); }

void TBassMultiAudioSource::HandleItemStarted(IPlaylistItem* iItem, std::uint8_t iRegion)
{
    TUpdateScope update(*this);
    fLastStartedItem = Ref<IPlaylistItem>(iItem);
    // Settled once, when the item starts: the entry is still logged but marked not to be forwarded
    // if logging is off, the container opts out or the sink is muted. Muting later does not change
    // an entry already begun.
    const bool forceNoForward = !fOptions.Contains(asoLogging) || fItem->GetOptions().Contains(pioNoLogging)
        || (fAttachedSink && fAttachedSink->IsMuted());
    Ref<ILoggingTicket> ticket;
    if (Ref<ILogger> logger = Logger())
        ticket = logger->StartLog(iItem, iRegion, forceNoForward);
    // The key is a bare pointer; the reference stored in the value keeps the item alive as long as
    // the key is in use.
    fLoggingTickets.insert(iItem, {Ref<IPlaylistItem>(iItem), ticket});
    if (fEffectiveOptions.Contains(asoWorkActionLists))
        RunActionsAsync(iItem->GetStartActions());
}

void TBassMultiAudioSource::HandleItemStopped(IPlaylistItem* iItem)
{
    TUpdateScope update(*this);
    fLoggingTickets.remove(iItem);
    if (fEffectiveOptions.Contains(asoWorkActionLists))
        RunActionsAsync(iItem->GetStopActions());
}

void TBassMultiAudioSource::HandleMessage(const TMessageRec& iMessage)
{
    TBaseBassCueableSource::HandleMessage(iMessage);
    // Several sub-items may report a changed file, but while the flag is set only the first one is
    // passed on.
    if (iMessage.MessageType == MSG_STREAMMULTIPLEXER_FILECHANGE && !fFileChangeNotified) {
        fFileChangeNotified = true;
        fContentChangeNotified = true;
        QueueMessage(MSG_AUDIOSOURCE_CONTENTCHANGE);
    }
}

// Plugs the container's mixer into the attached sink; it does nothing when already plugged or when
// there is no sink. fPluggedSink is set only after addChannel succeeded, so that Unplug never
// gives back a source count that was not taken.
void TBassMultiAudioSource::DoStart()
{
    if (fPluggedSink || !fAttachedSink)
        return;
    const TMixerChannel sink = fAttachedSink->GetHandle();
    if (!sink)
        return;
    fChannel->setAttribute(ChannelAttribute::Volume, 1.0f);
    fMultiplexer->PlaybackStarted();
    // The container's channel k plays on channel k of the sink.
    if (!sink->addChannel(fChannel, {}))
        throw EBassAudio(u"BASS_Mixer_StreamAddChannel: %1"_s.arg(LastErrorText()));
    fPluggedSink = fAttachedSink;
    fPluggedSink->IncActiveSourceCount(1);
    SetLoopMixer(sink);
}

// Works on the sink that was really plugged, as the attached one may have changed since. The local
// reference keeps the sink alive until the channel is off it.
void TBassMultiAudioSource::Unplug()
{
    if (!fPluggedSink)
        return;
    const Ref<IAudioSink> sink = std::move(fPluggedSink);
    fPluggedSink.reset();
    SetLoopMixer(nullptr);
    sink->DecActiveSourceCount(1);
    if (const TMixerChannel mixer = sink->GetHandle())
        mixer->removeChannel(fChannel.get());
}

void TBassMultiAudioSource::DoPause()
{
    if (fMultiplexer)
        fMultiplexer->PlaybackPaused();
    Unplug();
}

// Unlike DoPause, this does not report the sub-items as stopped, so their log entries run on while
// the source moves to another sink.
void TBassMultiAudioSource::DoDetach()
{
    // Moves with the next attach when it plays.
    Unplug();
}

void TBassMultiAudioSource::DoStop()
{
    if (IsDeleting())
        return;
    DoPause();
    Reposition(0);
}

// Shared by stop, seek and playlist changes. It leaves the sink alone, so a caller that is playing
// has to pause before it and start again after it. The dynamic title is empty until the next item
// starts.
void TBassMultiAudioSource::Reposition(double iPosition)
{
    fLastStartedItem.reset();
    fMultiplexer->ResetAllChannels(iPosition);
    SetCueOffset(iPosition);
    if (Ref<IBassCueData> cueData = QueryRef<IBassCueData>(fCueData))
        cueData->SetStartPos(iPosition);
}

void TBassMultiAudioSource::DoSetPosition(double iValue)
{
    const bool playing = fIsPlaying;
    if (playing)
        DoPause();
    Reposition(iValue);
    if (playing)
        DoStart();
}

void TBassMultiAudioSource::DoReset() { DoSetPosition(0); }

// A loop rewinds the whole timeline and skips the inherited end handling, so no end is passed on.
void TBassMultiAudioSource::DoEOF()
{
    if (fEffectiveOptions.Contains(asoLoop)) {
        DoSetPosition(0);
        return;
    }
    TBaseBassCueableSource::DoEOF();
}

void TBassMultiAudioSource::SyncPlaylist(IMultiPlaylist* iPlaylist)
{
    TUpdateScope update(*this);
    // Has to be read before the reset, which moves the reference points DoGetPosition counts from.
    const double position = DoGetPosition();
    const bool playing = fIsPlaying;
    if (playing)
        DoPause();
    fMultiplexer->SyncInfo(iPlaylist);
    // Reposition forgets the last started item; putting it back keeps the dynamic title through an
    // edit of the playlist.
    const Ref<IPlaylistItem> last = fLastStartedItem;
    Reposition(position);
    fLastStartedItem = last;
    if (playing)
        DoStart();
}

double TBassMultiAudioSource::DoGetDuration() { return fMultiplexer->GetDuration(); }

// Adds the time played since the last reset to the position it started from: after a reset to 30
// s, 96000 frames further at 48000 Hz give 32 s.
double TBassMultiAudioSource::DoGetPosition()
{
    return fChannel->framesToSeconds(fChannel->position() - fMultiplexer->GetStartChannelPos())
        + fMultiplexer->GetStartPosTV();
}

QString TBassMultiAudioSource::DoGetDynamicTitle()
{
    if (!fLastStartedItem)
        return {};
    const QString artist = fLastStartedItem->GetArtist();
    const QString title = fLastStartedItem->GetTitle();
    return artist.isEmpty() ? title : u"%1 - %2"_s.arg(artist, title);
}

// An envelope for the container as a whole is ignored; the volume curves come from the sub-items
// through ApplyEnvelope.
void TBassMultiAudioSource::DoSetVolumeEnvelope(IEnvelope*) { }

void TBassMultiAudioSource::DoSetOptions(const TAudioSourceOptions& iValue)
{
    TBaseBassCueableSource::DoSetOptions(iValue);
    // Looping is done by DoEOF, from the timeline's start.
    fCallbackInfo->AutoLoop.store(false, std::memory_order_relaxed);
    if (fMultiplexer)
        fMultiplexer->SetPrepareLoopStart(iValue.Contains(asoLoop));
}

TTimeValue TBassMultiAudioSource::GetItemOffset(int iIndex) { return fMultiplexer->GetItemInfo(iIndex).Offset; }

// Goes by the current position and ignores the first argument. With items starting at 0, 100 and
// 200, position 150 and iBefore 5, it finds 100 and returns 95. An item starting exactly at the
// position does not count, and the result never falls below 0.
TTimeValue TBassMultiAudioSource::FindPreviousOffset(TTimeValue, TTimeValue iBefore)
{
    TReadScope read(*this);
    const double position = DoGetPosition();
    double best = 0;
    const int count = fMultiplexer->GetItemCount();
    for (int i = 0; i < count; ++i) {
        const TMultiplexerItemInfo info = fMultiplexer->GetItemInfo(i);
        const double start = info.Offset + info.CueIn;
        if (start < position)
            best = std::max(best, start);
    }
    return std::max(best - iBefore, 0.0);
}

// The counterpart of FindPreviousOffset. With starts at 200 and 300 and a duration of 400,
// position 150 gives 200; position 350 has no later start and gives the end, 400, in both cases
// less iBefore.
TTimeValue TBassMultiAudioSource::FindNextOffset(TTimeValue, TTimeValue iBefore)
{
    TReadScope read(*this);
    const double position = DoGetPosition();
    const double duration = fMultiplexer->GetDuration();
    double best = duration;
    const int count = fMultiplexer->GetItemCount();
    for (int i = 0; i < count; ++i) {
        const TMultiplexerItemInfo info = fMultiplexer->GetItemInfo(i);
        const double start = info.Offset + info.CueIn;
        if (start > position && start < duration)
            best = std::min(best, start);
    }
    return std::max(best - iBefore, 0.0);
}

Ref<IAudioSource> CreateMultiAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, IMultiPlaylist* iItems,
                                         const TSetOfByte& iRegions, TAudioPurpose iPurpose, bool iFailsafe)
{
    return Ref<IAudioSource>(
        Create<TBassMultiAudioSource>(iInstance, iItem, iItems, iRegions, iPurpose, iFailsafe).get());
}
