/*
 * Plays one client stream of a stream data object by changing the volume of a channel that stays
 * in a mixer. The constructor takes the channel, mutes it and adds it to the no-audio mixer if
 * there is one; attaching and detaching move it through LeaveMixer and JoinMixer, so it sits in at
 * most one mixer. DoStart raises the volume and counts the source on its sink, and Mute undoes
 * both. Lost connections, titles and silence alarms arrive in HandleMessage, which can end the
 * source with DoEOF.
 */
#include "audio/stream/bass_stream_audio_source.h"

#include "app/instance/instance.h"
#include "audio/silence/silence_audio.h"  // the finite item's wrapper
#include "classes/model/instance_data.h"
#include "classes/threads/message_queue.h"
#include "platform/audio/engine/audio_toolbox.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/dsp.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/decode/stream_url.h"  // RedactUrl
#include "playlist/cue/cue_data.h"
#include "playlist/logs/now_playing_logger.h"

#include <vector>

using namespace Qt::StringLiterals;
using namespace sendalon::audio;

namespace {

constexpr int kDelayPriority = 0;
constexpr int kSilenceDetectorPriority = 0;

// A pure delay line: the input comes out iSeconds later, silence before.
class TDelayLine final : public Processor {
public:
    explicit TDelayLine(double iSeconds) : fSeconds(iSeconds) { }
    void prepare(int iSampleRate, int iChannels, int) override
    {
        fChannels = std::max(iChannels, 1);
        // Rounded to whole frames, at least one, then multiplied by the channels: 0.5 s at 44100
        // Hz in stereo is 22050 frames, so 44100 samples. A whole number of frames brings each
        // sample back on its own channel.
        fLength = std::max<std::size_t>(1, std::size_t(fSeconds * iSampleRate + 0.5)) * std::size_t(fChannels);
        fRing.assign(fLength, 0.0f);
        fPosition = 0;
    }
    void process(float* ioFrames, int iFrames, const ProcessContext&) noexcept override
    {
        // Without a prepare there is no ring, and the input passes through undelayed.
        if (fRing.empty())
            return;
        const std::size_t samples = std::size_t(iFrames) * std::size_t(fChannels);
        for (std::size_t i = 0; i < samples; ++i) {
            // The slot is read before it is overwritten, so a sample comes out exactly one round
            // of the ring after it went in.
            const float delayed = fRing[fPosition];
            fRing[fPosition] = ioFrames[i];
            ioFrames[i] = delayed;
            if (++fPosition == fLength)
                fPosition = 0;
        }
    }

private:
    double fSeconds;
    int fChannels = 1;
    std::size_t fLength = 0;
    std::size_t fPosition = 0;
    std::vector<float> fRing;
};

}  // namespace

TBassStreamAudioSource::TBassStreamAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, IStreamData* iStreamData,
                                               int iTimeout, double iDelay, double iFadeIn, double iSilenceDetection)
    : TBaseBassAudioSource(iInstance, iItem),
      fStreamData(iStreamData),
      fTimeout(iTimeout),
      fDelay(iDelay),
      fFadeIn(iFadeIn),
      fSilenceDetection(iSilenceDetection)
{
    if (!fStreamData)
        throw Exception(u"No stream data"_s);
    fChannel = fStreamData->CreateClientStream();
    // Only an internet stream takes a name for its log lines; generators and record inputs are
    // left out.
    if (auto* http = dynamic_cast<TBassHTTPStreamData*>(fStreamData.get()))
        http->SetClientName(fChannel, ItemTitle());
    // The destructor does not run for a constructor that throws, so the catch block gives back
    // what was taken so far: the mixer place, the delay and the client stream.
    try {
        fChannel->setAttribute(ChannelAttribute::Volume, 0.0f);
        if (fDelay > 0) {
            fDelayFX = std::make_shared<TDelayLine>(fDelay);
            BassCheck(u"addProcessor"_s, fChannel->addProcessor(fDelayFX, kDelayPriority));
        }
        fNoAudioSink = fModule->GetNoAudioMixer();
        if (fNoAudioSink)
            JoinMixer(fNoAudioSink->GetHandle(), false);
        InitChannel();
    } catch (...) {
        LeaveMixer();
        if (fDelayFX)
            fChannel->removeProcessor(fDelayFX.get());
        fStreamData->FreeClientStream(fChannel);
        fChannel.reset();
        throw;
    }
}

TBassStreamAudioSource::~TBassStreamAudioSource() = default;

void TBassStreamAudioSource::AfterConstruction()
{
    TBaseBassAudioSource::AfterConstruction();
    // Without a queue nothing is observed, and the flag keeps BeforeDestruction from removing an
    // observer that was never added.
    if (TMessageQueue* queue = MessageQueue()) {
        queue->BeginObserve(fStreamData.get());
        fObservingData = true;
    }
}

void TBassStreamAudioSource::BeforeDestruction()
{
    if (fObservingData) {
        fStreamData->RemoveObserver(GetMessageHandle());
        fObservingData = false;
    }
    {
        // Only the sink's count and the mixers: a source control stops a source before it
        // lets it go, so no log entry or action list is due here.
        TUpdateScope update(*this);
        Mute();
        LeaveMixer();
    }
    // This copy lets the client stream be handed back after the base class teardown, whatever that
    // does to fChannel.
    TAudioChannel channel = fChannel;
    if (channel && fDelayFX)
        channel->removeProcessor(fDelayFX.get());
    TBaseBassAudioSource::BeforeDestruction();
    if (channel)
        fStreamData->FreeClientStream(channel);
}

bool TBassStreamAudioSource::IsActive() { return ReadField(fIsActive); }

QString TBassStreamAudioSource::ItemTitle()
{
    // A title that cannot be read counts as empty. The constructor calls this before its try
    // block, where an exception would leave the client stream with the stream data.
    try {
        return fItem ? fItem->GetTitle() : QString();
    } catch (...) {
        return {};
    }
}

bool TBassStreamAudioSource::IsConnectionLost() { return ReadField(fIsActive) && !fStreamData->IsActive(); }

double TBassStreamAudioSource::DoGetPosition()
{
    if (!fChannel)
        return 0.0;
    std::int64_t frames = fPlayedFrames;
    // With 96000 frames from earlier starts, a start at 480000 and the channel now at 504000, the
    // sum is 120000 frames, or 2.5 s at 48 kHz. A position behind the start adds nothing.
    if (fStartFrame >= 0)
        frames += std::max<std::int64_t>(0, fChannel->position() - fStartFrame);
    return fChannel->framesToSeconds(frames);
}

bool IsStreamConnectionLost(IAudioSource* iSource)
{
    if (auto* stream = dynamic_cast<TBassStreamAudioSource*>(iSource))
        return stream->IsConnectionLost();
    // A wrapper is asked through its slave, to any depth. A null source matches neither cast and
    // gives false.
    if (auto* wrapper = dynamic_cast<TSlaveAudioSource*>(iSource))
        return IsStreamConnectionLost(wrapper->GetSlave().get());
    return false;
}

TAudioSourceCapabilities TBassStreamAudioSource::GetCapabilities()
{
    TAudioSourceCapabilities capabilities = TBaseBassAudioSource::GetCapabilities();
    if (fStreamData->HasDynamicTitle())
        capabilities.Include(SendalonTypes::ascDynamicTitle);
    return capabilities;
}

QString TBassStreamAudioSource::DoGetDynamicTitle() { return fStreamData->GetDynamicTitle(); }

// ---------------------------------------------------------------------------------------------
// Mixers

void TBassStreamAudioSource::JoinMixer(const TMixerChannel& iMixer, bool iWithMatrix)
{
    if (!iMixer || !fChannel)
        return;
    MixerChannelOptions options;
    if (iWithMatrix && fAttachedSink) {
        TFloatArray matrix;
        SinkJoin join = SinkJoin::Plain;
        const SinkLayout layout {fAttachedSink->GetChannelCount(), fAttachedSink->GetRegionCount()};
        // A layout that does not fit throws before the channel is added, so fJoinedMixer stays
        // empty.
        if (!BuildSinkMatrix(layout, fChannel->format().channels, 0, matrix, join))
            throw EBassAudio(u"The sink has no region for the source"_s);
        if (join == SinkJoin::Matrix)
            options.matrix = std::move(matrix);
        options.downmix = join == SinkJoin::Downmix;
    }
    BassCheck(u"addChannel"_s, iMixer->addChannel(fChannel, options));
    // Set only once the mixer has taken the channel, because LeaveMixer removes it from whatever
    // is noted here.
    fJoinedMixer = iMixer;
}

void TBassStreamAudioSource::LeaveMixer()
{
    if (fJoinedMixer && fChannel)
        fJoinedMixer->removeChannel(fChannel.get());
    fJoinedMixer.reset();
}

void TBassStreamAudioSource::DoAttach()
{
    LeaveMixer();
    if (!fAttachedSink)
        return;
    JoinMixer(fAttachedSink->GetHandle(), true);
    // A source started without a sink has not been counted yet and is counted here; fCounted keeps
    // one counted in DoStart from counting twice.
    if (fIsActive && !fCounted) {
        fAttachedSink->IncActiveSourceCount(1);
        fCounted = true;
    }
}

void TBassStreamAudioSource::DoDetach()
{
    // The count goes back to the old sink, so fAttachedSink must still point to it. fIsActive
    // stays as it is, and the next DoAttach counts a running source again.
    if (fCounted && fAttachedSink)
        fAttachedSink->DecActiveSourceCount(1);
    fCounted = false;
    LeaveMixer();
    // Until another sink comes the no-audio output keeps the stream consumed.
    if (fNoAudioSink)
        JoinMixer(fNoAudioSink->GetHandle(), false);
}

// ---------------------------------------------------------------------------------------------
// Transport

void TBassStreamAudioSource::DoStart()
{
    if (fIsActive || !fChannel)
        return;
    // Each start may end once more for a lost connection.
    fTimeoutSent = false;
    if (fSilenceDetection > 0)
        InstallSilenceDetector();
    fChannel->play();
    // The channel may have run for long before this start, so its position now is the zero point
    // for the played time.
    fStartFrame = fChannel->position();
    // The slide below begins at 0 and takes milliseconds: a fade-in of 1.5 s becomes 1500.
    fChannel->setAttribute(ChannelAttribute::Volume, 0.0f);
    if (fFadeIn > 0)
        fChannel->slideAttribute(ChannelAttribute::Volume, 1.0f, int(fFadeIn * 1000));
    else
        fChannel->setAttribute(ChannelAttribute::Volume, 1.0f);
    if (fAttachedSink) {
        fAttachedSink->IncActiveSourceCount(1);
        fCounted = true;
    }
    fIsActive = true;
}

void TBassStreamAudioSource::Mute()
{
    // Pause, stop and destruction all come here; a second call must not add the played time or
    // lower the sink's count again.
    if (!fIsActive)
        return;
    RemoveSilenceDetector();
    // The frames of this start are added before fStartFrame is cleared, or DoGetPosition would
    // lose them.
    if (fStartFrame >= 0 && fChannel)
        fPlayedFrames += std::max<std::int64_t>(0, fChannel->position() - fStartFrame);
    fStartFrame = -1;
    if (fChannel) {
        // Ends a fade-in still running before the volume goes to 0.
        fChannel->slideAttribute(ChannelAttribute::Volume, 0.0f, 0);
        fChannel->setAttribute(ChannelAttribute::Volume, 0.0f);
    }
    if (fCounted && fAttachedSink)
        fAttachedSink->DecActiveSourceCount(1);
    fCounted = false;
    fIsActive = false;
}

void TBassStreamAudioSource::DoPause() { Mute(); }
void TBassStreamAudioSource::DoStop() { Mute(); }

// ---------------------------------------------------------------------------------------------
// Silence detection

void TBassStreamAudioSource::InstallSilenceDetector()
{
    RemoveSilenceDetector();
    // An alarm carries the number of its start, so one still queued from an earlier detector no
    // longer matches in HandleMessage.
    ++fSilenceSeq;
    fSilenceDetectorState = std::make_unique<TSilenceDetectorState>();
    TSilenceDetectorState& state = *fSilenceDetectorState;
    state.ThresholdLevel = float(fModule->GetSilenceDetectionThreshold());
    state.AlarmDuration = fSilenceDetection;
    state.AlarmMessageHandle = std::int64_t(GetMessageHandle());
    state.AlarmParameter = QVariant::fromValue<uint>(fSilenceSeq);
    // The callback holds a copy of this reference instead of the source itself, and only posts a
    // message; the source acts on it in HandleMessage.
    const TBassCallbackInfoRef info = fCallbackInfo;
    SetSilenceDetectionDSP(
        [info](std::int64_t, int iMessage, const QVariant& iParameter) {
            info->Post(TMessageType(iMessage), TVariantArray {iParameter});
        },
        *fChannel, state, kSilenceDetectorPriority);
}

void TBassStreamAudioSource::RemoveSilenceDetector()
{
    if (!fSilenceDetectorState)
        return;
    // The DSP leaves the channel before the state it was installed with is destroyed.
    if (fChannel)
        RemoveSilenceDetectionDSP(*fChannel, *fSilenceDetectorState);
    fSilenceDetectorState.reset();
}

// ---------------------------------------------------------------------------------------------
// Messages

void TBassStreamAudioSource::HandleMessage(const TMessageRec& iMessage)
{
    TBaseBassAudioSource::HandleMessage(iMessage);
    switch (iMessage.MessageType) {
    case MSG_STREAMDATA_CONNECTIONLOST: {
        // After the end for a timeout further losses are ignored until the next start. The sender
        // is compared because this source sends the same message type itself.
        if (fTimeoutSent || iMessage.Sender != fStreamData->GetObjectID())
            break;
        const qint64 lostFor = iMessage.Data.isEmpty() ? 0 : iMessage.Data[0].toLongLong();
        if (fIsActive)
            QueueMessage(MSG_STREAMDATA_CONNECTIONLOST, {lostFor});
        // The loss time is in milliseconds and the timeout in seconds, so 10 is reached at 10000;
        // a timeout of 0 meets neither condition. An internet stream reports 0 at the loss and the
        // elapsed time after each failed reconnect, so the end comes with the first report at or
        // past the limit, not on the exact second.
        if (fTimeout == -1 || (fTimeout > 0 && lostFor >= qint64(fTimeout) * 1000)) {
            if (fIsActive && fItem)
                if (ISystemLog* log = Instance()->GetSystemLog()) {
                    const QString address = RedactUrl(fStreamData->GetDescription());
                    log->Log(lcWarning,
                             fTimeout == -1
                                 ? u"Stream \"%1\" ends: its connection to %2 broke"_s.arg(ItemTitle(), address)
                                 : u"Stream \"%1\" ends: no connection to %2 for %3 seconds"_s.arg(
                                     ItemTitle(), address, QString::number(double(lostFor) / 1000.0, 'f', 1)));
                }
            DoEOF();
            fTimeoutSent = true;
        }
        break;
    }
    case MSG_STREAMDATA_SONGTITLE:
        // A new title matters only while a log entry for the current play is open.
        if (fIsPlaying && fLoggingTicket && !iMessage.Data.isEmpty())
            fLoggingTicket->SetCurrentTitle(iMessage.Data[0].toString());
        break;
    case ::MSG_SILENCE_ALARM:
        // Only the detector of the current start counts; one of an earlier start is stale.
        if (fIsPlaying && fSilenceDetectorState && !iMessage.Data.isEmpty() && iMessage.Data[0].toUInt() == fSilenceSeq)
            DoEOF();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Makers

Ref<IAudioSource> CreateNetworkStreamAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, const QString& iURL,
                                                 double iDelay, double iFadeIn, int iTimeout, double iSilenceDetection,
                                                 const std::optional<THTTPStreamSettings>& iSettings)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    // The rate serves generator addresses only; CreateStreamData does not use it for an internet
    // stream.
    const int rate = instance ? instance->GetSystemSampleRate() : 0;
    Ref<IStreamData> data = CreateStreamData(iInstance, iURL, rate, iSettings);
    // The stream data may be shared and already exist with its connection down, waiting to
    // reconnect; a new source is refused then.
    if (!data->IsActive())
        throw Exception(u"Stream not available"_s);
    // The source keeps its own reference to the stream data, which therefore outlives the local
    // one.
    return Ref<IAudioSource>(
        Create<TBassStreamAudioSource>(iInstance, iItem, data.get(), iTimeout, iDelay, iFadeIn, iSilenceDetection)
            .get());
}

Ref<IAudioSource> CreateRecordDeviceAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, IRecordDevice* iDevice,
                                                double iDelay, double iFadeIn, int iTimeout, double iSilenceDetection)
{
    Ref<IBassRecordDevice> device = QueryRef<IBassRecordDevice>(iDevice);
    if (!device)
        throw Exception(u"The record device is not compatible with this output device"_s);
    // Its constructor acquires the device and its destructor releases it, so the device stays
    // acquired while the source holds this object.
    Ref<TBassRecordStreamData> data = Create<TBassRecordStreamData>(iInstance, device.get());
    return Ref<IAudioSource>(
        Create<TBassStreamAudioSource>(iInstance, iItem, data.get(), iTimeout, iDelay, iFadeIn, iSilenceDetection)
            .get());
}
