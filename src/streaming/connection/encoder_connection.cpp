/*
 * Carries the signal of one bus to an encoder and follows the playout log for it. The audio runs
 * from the bus mixer through a splitter into fDownmix, where the region matrix, the DSP chain and
 * then the tap work on it; fPlaybackMixer pulls the result. Setters only mark what changed, and
 * DoNotifyChange rebuilds the path when the bus, regions or rate are concerned. Log messages
 * arrive in HandleMessage, which passes item starts, titles and, after a delay, the end of playing
 * to the derived class.
 */
#include "streaming/connection/encoder_connection.h"

#include "app/instance/instance.h"
#include "app/instance/logger_observer.h"
#include "audio/dsp/bass_dsp_plugin_list.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/field_table.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/mixer_matrix.h"
#include "platform/audio/engine/split.h"
#include "playlist/outputs/base_log_interface.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "streaming/connection/pcm_tap.h"

#include <QtCore/QDateTime>

namespace {
// Below every DSP plug-in of the connection: the tap hands on what the chain made of it.
constexpr int TAP_PRIORITY = -100000;
// As an unsigned value this has all 32 bits set, so it matches every change flag, including those
// that make DoNotifyChange rebuild the path.
constexpr int ALL_CHANGES = -1;

}  // namespace

void TBaseEncoderConnection::DeclareClass(TClassDecl& c)
{
    c.TypeDescription("Encoder connection")
        .Queue(mqtDefault)
        .ChangeMessage(MSG_ENCODERCONNECTION_CHANGE)
        .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("EncoderConnection"))
        .Add(PersistentFields<TBaseEncoderConnection>());
}

void TBaseEncoderConnection::DeclareFields(TFieldDecl<TBaseEncoderConnection>& f)
{
    f.Enum(&TBaseEncoderConnection::fBus, "Bus", "Main").Change(cdECBusAudioSink);
    // 0 means the rate of the bus is used, see UpdateBusSource.
    f.Integer(&TBaseEncoderConnection::fSampleRate, "Samplerate", 0).Change(std::uint32_t(ALL_CHANGES));
    // In seconds; HandleMessage turns it into milliseconds.
    f.Integer(&TBaseEncoderConnection::fNotPlayingDelay, "NotPlayingDelay", 10);
}

TBaseEncoderConnection::TBaseEncoderConnection(IInstanceData* iInstance)
    : TConfigObject(iInstance), fRegions(CommonRegionOnly())
{
    Ref<TBassStreamDSPPluginList> chain = Create<TBassStreamDSPPluginList>(iInstance, false);
    // The chain works under the connection's own mutex, so both are guarded by one lock instead of
    // two that could be taken in opposite orders.
    chain->SetSharedLock(ObjectMutex());
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    // The plug-ins run only in playout mode. An instance that is null or of another type fails the
    // cast and counts as playout.
    chain->SetActive(!instance || instance->GetRunMode() == TInstanceRunMode::rmPlayout);
    fDSPPlugins = chain;
}

TBaseEncoderConnection::~TBaseEncoderConnection() = default;

void TBaseEncoderConnection::AfterConstruction()
{
    TConfigObject::AfterConstruction();
    ObserveLogger(true);
}

// The order matters: first no more log messages, then the work is turned off, then the audio path
// is taken down. The tap is released last because RemovePath needs the pointer to remove it from
// the downmix.
void TBaseEncoderConnection::BeforeDestruction()
{
    ObserveLogger(false);
    TConfigObject::BeforeDestruction();  // turns the work off
    TUpdateScope update(*this);
    RemovePath();
    fTap.reset();
}

void TBaseEncoderConnection::ObserveLogger(bool iOn)
{
    ObserveNowPlayingLogger(Instance(), GetMessageHandle(), iOn, fObservingLogger);
}

void TBaseEncoderConnection::LogText(SendalonTypes::TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
        log->Log(iCategory, iText);
}

QString TBaseEncoderConnection::GetCaption()
{
    TReadScope read(*this);
    return fCustomCaption.isEmpty() ? GetDefaultCaption() : fCustomCaption;
}

QString TBaseEncoderConnection::DoGetCaption() { return GetCaption(); }

QString TBaseEncoderConnection::GetDefaultCaption() { return GetObjectClassDescription(); }

TEncoderBusAudioSinks TBaseEncoderConnection::GetBusAudioSinks() { return ReadField(fBusAudioSinks); }

void TBaseEncoderConnection::SetBusAudioSinks(const TEncoderBusAudioSinks& iValue)
{
    TUpdateScope update(*this);
    bool differs = false;
    // Compares the sinks by identity. Setting the same objects again does not rebuild the path,
    // even if their channel count or rate has changed since.
    for (int bus = 0; bus < ENCODER_BUS_COUNT; ++bus)
        differs = differs || fBusAudioSinks[bus].get() != iValue[bus].get();
    if (!differs)
        return;
    fBusAudioSinks = iValue;
    fChanged |= cdECBusAudioSink;
}

QString TBaseEncoderConnection::GetCustomCaption() { return ReadField(fCustomCaption); }
void TBaseEncoderConnection::SetCustomCaption(const QString& iValue) { WriteField(fCustomCaption, iValue, cdECGeneral); }
TSetOfByte TBaseEncoderConnection::GetRegions() { return ReadField(fRegions); }
// Regions carry the bus flag, so a new selection is treated like a change of bus.
void TBaseEncoderConnection::SetRegions(const TSetOfByte& iValue) { WriteField(fRegions, iValue, cdECBusAudioSink); }
int TBaseEncoderConnection::GetSamplerate() { return ReadField(fSampleRate); }
void TBaseEncoderConnection::SetSamplerate(int iValue) { WriteField(fSampleRate, std::int32_t(iValue), std::uint32_t(ALL_CHANGES)); }
TEncoderBus TBaseEncoderConnection::GetBus() { return ReadField(fBus); }
void TBaseEncoderConnection::SetBus(TEncoderBus iValue) { WriteField(fBus, iValue, cdECBusAudioSink); }
TEncoderConnectionState TBaseEncoderConnection::GetState() { return ReadField(fState); }

// The offset is added only on reading: 12 counted listeners and an offset of 5 show as 17.
// DoTurnOff clears the count but not the offset.
int TBaseEncoderConnection::GetListeners()
{
    TReadScope read(*this);
    return fListeners + fListenersOffset;
}

int TBaseEncoderConnection::GetListenersOffset() { return ReadField(fListenersOffset); }
void TBaseEncoderConnection::SetListenersOffset(int iValue) { WriteField(fListenersOffset, iValue, cdECListeners); }

TMixerChannel TBaseEncoderConnection::GetDownmix() { return ReadField(fDownmix); }
Ref<IAudioSink> TBaseEncoderConnection::GetPlaybackMixer() { return ReadField(fPlaybackMixer); }
int TBaseEncoderConnection::GetEffectiveChannelCount() { return ReadField(fEffectiveChannelCount); }

void TBaseEncoderConnection::SetListeners(int iValue) { WriteField(fListeners, iValue, cdECListeners); }

// Observers are told at once, with the old and the new state, and not only when the update scope
// ends. Setting the current state again sends nothing.
void TBaseEncoderConnection::SetState(TEncoderConnectionState iNewState)
{
    TUpdateScope update(*this);
    if (fState == iNewState)
        return;
    const TEncoderConnectionState old = fState;
    fState = iNewState;
    NotifyObservers(MSG_ENCODERCONNECTION_STATECHANGE, TVariantArray{QVariant(int(old)), QVariant(int(iNewState))},
                    Ref<IInterface>(static_cast<IEncoderConnection*>(this)));
    fChanged |= cdECState;
}

Ref<IConfigValues> TBaseEncoderConnection::DoGetConfig()
{
    Ref<IConfigValues> config = TConfigObject::DoGetConfig();
    config->WriteString(QStringLiteral("CustomCaption"), fCustomCaption);
    // Written only when it differs from the default selection. The fallback "0" in DoSetConfig has
    // to keep standing for that omitted case.
    if (fRegions != CommonRegionOnly())
        config->WriteString(QStringLiteral("Regions"), ByteSetToText(fRegions));
    if (fDSPPlugins->GetCount() > 0)
        config->WriteSubSection(QStringLiteral("DSPPlugin"), fDSPPlugins->GetConfig().get());
    return config;
}

void TBaseEncoderConnection::DoSetConfig(IConfigValues* iConfig)
{
    TConfigObject::DoSetConfig(iConfig);
    // A missing caption keeps the present one, whereas missing regions are read as "0".
    fCustomCaption = iConfig->ReadString(QStringLiteral("CustomCaption"), fCustomCaption);
    TSetOfByte all;
    all.set();
    fRegions = ByteSetFromText(iConfig->ReadString(QStringLiteral("Regions"), QStringLiteral("0")), all);
    if (Ref<IConfigValuesList> chain = iConfig->ReadSubSection(QStringLiteral("DSPPlugin")))
        fDSPPlugins->SetConfig(chain.get());
}

// Does nothing unless disconnected. Observers see ecsConnecting before DoConnect starts; on
// success the state stays as DoConnect leaves it, as no connected state is set here.
void TBaseEncoderConnection::DoTurnOn()
{
    TUpdateScope update(*this);
    if (fState != ecsDisconnected)
        return;
    SetState(ecsConnecting);
    try {
        DoConnect();
    } catch (...) {
        // The switch-on is undone (and logged) by the caller; the state goes back with it.
        SetState(ecsDisconnected);
        throw;
    }
}

void TBaseEncoderConnection::DoTurnOff()
{
    TUpdateScope update(*this);
    if (fState == ecsDisconnected)
        return;
    // Runs while the state still shows the connection, so DoDisconnect can see what it is ending;
    // observers hear of ecsDisconnected only afterwards.
    DoDisconnect();
    SetState(ecsDisconnected);
    fListeners = 0;
}

void TBaseEncoderConnection::DoNotifyChange()
{
    // Copied before the base call, since fChanged may no longer hold the flags after it.
    const std::uint32_t changes = fChanged;
    TConfigObject::DoNotifyChange();
    if (changes != 0)
        NotifyObservers(MSG_CHANGE, TVariantArray{QVariant(qint64(changes))}, nullptr);
    // The low 16 bits of cdECBusAudioSink are masked off, so a change that shares only those bits
    // with it leaves the running path alone.
    if (changes & cdECBusAudioSink & ~0xFFFFu)
        UpdateBusSource();
}

// Undoes UpdateBusSource. Plug-ins and tap come off while the downmix still exists, then it leaves
// the playback mixer and is dropped. fTap and fPlaybackMixer are kept, so the next build picks
// them up again.
void TBaseEncoderConnection::RemovePath()
{
    if (!fDownmix)
        return;
    fDSPPlugins->Detach();
    if (fTap)
        fDownmix->removeProcessor(fTap.get());
    if (fPlaybackMixer && fPlaybackMixer->GetHandle())
        fPlaybackMixer->GetHandle()->removeChannel(fDownmix.get());
    fDownmix.reset();
    fSplitter.reset();
}

// Builds the path anew for the present bus. The old path goes first, so a bus without a sink or
// handle leaves the connection without a downmix, which GetStreamSampleRate reports as no signal.
void TBaseEncoderConnection::UpdateBusSource()
{
    TUpdateScope update(*this);
    const Ref<IAudioSink> sink = fBusAudioSinks[int(fBus)];
    RemovePath();
    fCurrentBusAudioSink = sink;
    if (!sink || !sink->GetHandle())
        return;
    sendalon::audio::Engine& engine = GetBassAudioModule(Instance())->GetEngine();
    // Opened only when there is none yet, so a sink set by MoveDownmixTo survives a rebuild.
    if (!fPlaybackMixer)
        if (Ref<IPlaybackDevice> device = GetBassAudioModule(Instance())->GetNoPlaybackDevice())
            fPlaybackMixer = device->Open();
    // Both readers of the bus mixer (its own pull and this one) sit on the same clocked pull, so
    // the reader takes part in pulling instead of waiting for the other as a slave would.
    fSplitter = engine.createSplitChannel(sink->GetHandle());
    const int regionCount = std::max(1, sink->GetRegionCount());
    // A sink with 4 channels in 2 regions gives 2 channels, unless a derived class has forced a
    // count of its own.
    fEffectiveChannelCount = fForcedChannelCount >= 1 ? fForcedChannelCount : sink->GetChannelCount() / regionCount;
    const int rate = fSampleRate != 0 ? fSampleRate : sink->GetSamplerate();
    fDownmix = engine.createMixer(sendalon::audio::StreamFormat{rate, fEffectiveChannelCount}, {});
    sendalon::audio::MixerChannelOptions options;
    // Starts as all zeros, so nothing is heard until UpdateRegionMatrix fills in the chosen
    // regions. That call has to follow addChannel, as it addresses the splitter as a channel of
    // the downmix.
    options.matrix.assign(std::size_t(fEffectiveChannelCount) * sink->GetChannelCount(), 0.0f);
    fDownmix->addChannel(fSplitter, options);
    UpdateRegionMatrix();
    fDSPPlugins->Attach(fDownmix);
    if (fTap)
        fDownmix->addProcessor(fTap, TAP_PRIORITY);
    // Each rebuild makes a new mixer, so the mute has to be applied again.
    if (fMuteChannel)
        fDownmix->setAttribute(sendalon::audio::ChannelAttribute::Volume, 0.0f);
    // Added last, so the playback mixer starts pulling only when matrix, plug-ins and tap are in
    // place.
    if (fPlaybackMixer && fPlaybackMixer->GetHandle())
        fPlaybackMixer->GetHandle()->addChannel(fDownmix);
}

// The matrix has one row per output and one column per bus channel. Each chosen region gets the
// same standard mix block, so several regions add up in the output; the columns of the others stay
// 0.
void TBaseEncoderConnection::UpdateRegionMatrix()
{
    if (!fDownmix || !fCurrentBusAudioSink)
        return;
    const int regions = std::max(1, fCurrentBusAudioSink->GetRegionCount());
    const int perRegion = fCurrentBusAudioSink->GetChannelCount() / regions;
    const int outputs = fEffectiveChannelCount;
    const std::vector<float> base = sendalon::audio::StandardMixBlock(perRegion, outputs, sendalon::audio::MonoUpmix::AllTargets);
    const int width = perRegion * regions;
    std::vector<float> matrix(std::size_t(outputs) * width, 0.0f);
    for (int region = 0; region < regions; ++region) {
        if (!fRegions.test(std::size_t(region)))
            continue;
        // With 2 stereo regions and 2 outputs the width is 4: region 1, output 1, channel 0 lands
        // at 1*4 + 1*2 + 0 = 6 and takes base entry 1*2 + 0 = 2.
        for (int output = 0; output < outputs; ++output)
            for (int channel = 0; channel < perRegion; ++channel)
                matrix[std::size_t(output) * width + region * perRegion + channel] = base[std::size_t(output) * perRegion + channel];
    }
    fDownmix->setChannelMatrix(fSplitter.get(), std::move(matrix));
}

// The old tap is removed before the member is overwritten, as its pointer is what identifies it.
// Null just removes it. Without a downmix the tap is only stored, and UpdateBusSource attaches it
// later.
void TBaseEncoderConnection::SetTap(std::shared_ptr<TPcmTap> iTap)
{
    TUpdateScope update(*this);
    if (fDownmix && fTap)
        fDownmix->removeProcessor(fTap.get());
    fTap = std::move(iTap);
    if (fDownmix && fTap)
        fDownmix->addProcessor(fTap, TAP_PRIORITY);
}

// Takes the downmix out of the old mixer before adding it to the new one, so two mixers never pull
// it at once. With null nothing pulls it until a rebuild opens the no-playback device.
void TBaseEncoderConnection::MoveDownmixTo(const Ref<IAudioSink>& iSink)
{
    TUpdateScope update(*this);
    if (fDownmix && fPlaybackMixer && fPlaybackMixer->GetHandle())
        fPlaybackMixer->GetHandle()->removeChannel(fDownmix.get());
    fPlaybackMixer = iSink;
    if (fDownmix && fPlaybackMixer && fPlaybackMixer->GetHandle())
        fPlaybackMixer->GetHandle()->addChannel(fDownmix);
}

void TBaseEncoderConnection::HandleMessage(const TMessageRec& iMessage)
{
    TConfigObject::HandleMessage(iMessage);
    if (iMessage.MessageType != MSG_LOG_EVENT && iMessage.MessageType != MSG_NOTPLAYING)
        return;
    auto* wrapper = dynamic_cast<IDataWrapper<TLoggingEventAndStats>*>(iMessage.ExtData.get());
    if (!wrapper)
        return;
    TLoggingEventAndStats event = wrapper->GetData();
    if (iMessage.MessageType == MSG_NOTPLAYING) {
        // Only the message of the latest pause counts. If a stop posts number 5 and a new item
        // starts within the delay, the counter is at 6 and the late message is dropped.
        if (event.Event.NotPlayingSeq == fNotPlayingSeq)
            DoNotPlaying(event);
        return;
    }
    if (!fEnabled || !fActive || !event.Event.Item)
        return;
    const TPlaylistItemTypes types = GetLogItemTypes();
    // Items of other types or from regions not chosen here neither start nor end anything for this
    // connection.
    if (!types.Contains(event.Event.Item->GetItemType()) || !fRegions.test(event.Event.Region))
        return;
    switch (event.Event.Scope) {
    case SendalonTypes::lsoOnStart:
        DoItemStart(event);
        fWasActive = true;
        ++fNotPlayingSeq;
        break;
    case SendalonTypes::lsoOnStop: {
        // A stop without a start seen before it, or a second one after the pause was posted, is
        // ignored.
        if (!fWasActive)
            break;
        // While another matching item is still playing, as in a crossfade, the stop does not count
        // as the end.
        if (!AnyPlaying(event, types, fRegions)) {
            fWasActive = false;
            event.Event.NotPlayingSeq = fNotPlayingSeq;
            // Multiplied in 64 bits and capped: 10 becomes 10000 ms, while 3000000 seconds would
            // exceed an int and becomes 2147483647 ms.
            PostDataMessageDelayed(GetMessageHandle(), int(std::min<std::int64_t>(std::int64_t(fNotPlayingDelay) * 1000, INT32_MAX)),
                                   MSG_NOTPLAYING, {}, Ref<IInterface>(new TDataWrapper<TLoggingEventAndStats>(event)));
        }
        break;
    }
    case SendalonTypes::lsoCurrentTitle:
        DoCurrentTitle(event);
        break;
    default:
        break;
    }
}

