/*
 * Builds and runs the mixing graph behind an instance's streams. Players, record devices and the
 * high priority input feed a chain of four mixers, player/line, then microphone, then master
 * before DSP, then master, and the busses read the master and supply the connections. The
 * constructor reads the configuration and builds the graph, AfterConstruction subscribes to
 * messages and opens the devices, and BeforeDestruction takes it apart again. Setters work in an
 * update scope and collect flags in fChanged, from which IncUpdateState rebuilds the local output
 * or the record inputs. Messages and text commands end in the same setters.
 */
#include "streaming/mixer/streaming_encoder.h"

#include "app/instance/instance.h"
#include "audio/dsp/base_bass_dsp_plugin.h"
#include "audio/dsp/bass_dsp_plugin_list.h"
#include "audio/input/audio_device_list.h"
#include "audio/output/bass_mixer.h"
#include "audio/routing/audio_routing.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/logic_engine_intf.h"
#include "classes/system/system_info.h"
#include "classes/texts/value_text.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/split.h"

#include <QtCore/QRegularExpression>

#include <cmath>

using sendalon::audio::ChannelAttribute;

namespace {

constexpr int kMaster = EncoderTypes::emMaster;
constexpr int kMasterPreDSP = EncoderTypes::emMasterPreDSP;
constexpr int kPlayerLine = EncoderTypes::emPlayerLine;
constexpr int kPlayerLineMic = EncoderTypes::emPlayerLineMic;
// Shared by the silence meter on the master and the level meters handed out for mixers and inputs.
constexpr int SILENCE_DSP_PRIORITY = -999;
const QString LISTENERS_PARAMETER = QStringLiteral("Encoder/Listeners");

// A player input as a playback device sees it: the input's mixer.
class TEncoderAudioSinkProvider final : public TInterfacedObject, public virtual IAudioSinkProvider {
public:
    // Keeps a plain pointer to the encoder, not a reference, so a provider held by the encoder's
    // own input makes no cycle. Open looks the mixer up at each call.
    TEncoderAudioSinkProvider(IBassStreamingEncoder* iEncoder, TEncoderInput iInput) : fEncoder(iEncoder), fInput(iInput) {}
    Ref<IAudioSink> Open() override { return fEncoder->GetInputMixer(fInput); }
    bool IsMuted() override { return fEncoder->IsInputMuted(fInput); }

private:
    IBassStreamingEncoder* fEncoder;  // outlives the provider
    TEncoderInput fInput;
};

// A mixer stage as a record device sees it: its own stream, nothing counted.
class TEncoderRecordDeviceAccess final : public TInterfacedObject, public virtual IRecordDeviceAccess {
public:
    // Holds the mixer channel itself, so acquiring costs nothing and releasing has nothing to
    // undo. Callers may acquire as often as they like without pairing the calls.
    explicit TEncoderRecordDeviceAccess(TMixerChannel iChannel) : fChannel(std::move(iChannel)) {}
    TAudioChannel AcquireRecordDevice() override { return fChannel; }
    void ReleaseRecordDevice() override {}

private:
    TMixerChannel fChannel;
};

}  // namespace

namespace {
// Both ends are included: 8000 and 384000 pass, 7999 does not. The constructor replaces a rate
// that fails here, while SetSamplerate throws.
bool IsValidSamplerate(int iValue)
{
    return iValue >= 8000 && iValue <= 384000;
}
}  // namespace

void TBassStreamingEncoder::DeclareClass(TClassDecl& c)
{
    c.ID("BassStreamingEncoder").Queue(mqtDefault).ChangeMessage(MSG_ENCODER_CHANGE);
}

// Without a tick source the system's millisecond counter is used; GetSilenceDuration divides by
// 1000, so a source passed in has to count milliseconds as well. The two silence values sit behind
// shared pointers because the meter on the master keeps its own copies of them.
TBassStreamingEncoder::TBassStreamingEncoder(IInstanceData* iInstance, TTickSource iTicks)
    : TUpdateObject(iInstance),
      fTicks(iTicks ? std::move(iTicks) : TTickSource([] { return std::int64_t(GetTickCount64()); })),
      fSilenceThreshold(std::make_shared<std::atomic<float>>(1.0f)),
      fLastOverTick(std::make_shared<std::atomic<std::int64_t>>(0))
{
    IConfiguration* config = iInstance->GetConfig();
    const QString part = QStringLiteral("encoder");
    const QString general = QStringLiteral("General");
    fSamplerate = config->ReadInteger(part, general, QStringLiteral("SampleRate"), SystemSampleRate(iInstance));
    // A rate no mixer runs at would leave the instance without its encoder, and so without any
    // stream: the system's rate stands in, and the stored value stays for the editor to mend.
    if (!IsValidSamplerate(fSamplerate)) {
        LogText(SendalonTypes::lcError, QStringLiteral("Invalid encoder sample rate: %1").arg(fSamplerate));
        fSamplerate = SystemSampleRate(iInstance);
    }
    // At least one channel, since the width of the mixers is a multiple of this count.
    fChannelCount = std::max(1, config->ReadInteger(part, general, QStringLiteral("ChannelCount"), 2));
    fDuckLevel = config->ReadInteger(part, general, QStringLiteral("DuckLevel"), -12);
    fDuckSpeed = config->ReadInteger(part, general, QStringLiteral("DuckSpeed"), 200);
    fHighPriorityFadeDuration = config->ReadInteger(part, general, QStringLiteral("HighPriorityFadeDuration"), 200);
    fSilenceLevel = config->ReadInteger(part, general, QStringLiteral("SilenceLevel"), -12);
    fRegionCount = std::max(0, config->ReadInteger(part, general, QStringLiteral("RegionCount"), 0));
    // The configured regions come on top of one that is always there, so a RegionCount of 0 still
    // gives 1.
    fEffectiveRegionCount = fRegionCount + 1;
    // Each option is a separate on/off value named by its enum key; one that is missing from the
    // configuration counts as off.
    for (int option = 0; option < EnumValueCount<TEncoderOption>; ++option)
        if (config->ReadOnOff(part, QStringLiteral("Options"), TEnum<TEncoderOption>::ToKey(TEncoderOption(option)), false))
            fOptions.Include(TEncoderOption(option));
    // Taken once, before the graph is built. SetOptions does not touch it, so InputTarget goes on
    // giving the line the same target after the option changes.
    fLineIsHighPriority = fOptions.Contains(EncoderTypes::eoLineHighPriority);
    // Threshold and last loud moment are set before BuildGraph installs the meter that uses them.
    // Starting from the current tick makes the silence duration begin at 0; from a tick of 0 it
    // would begin at the whole count of the tick source.
    fSilenceThreshold->store(DBToLinear(float(fSilenceLevel)));
    fLastOverTick->store(fTicks());
    BuildGraph();
}

TBassStreamingEncoder::~TBassStreamingEncoder() = default;

void TBassStreamingEncoder::LogText(SendalonTypes::TLogCategory iCategory, const QString& iText)
{
    // An instance without a system log simply loses the text.
    if (ISystemLog* log = Instance()->GetSystemLog())
        log->Log(iCategory, iText);
}

// Where an input enters the chain. The later it enters, the fewer stages work on it: the high
// priority input joins behind the stage that is faded out for it, the microphone behind the
// player/line mix. A line with high priority goes into the high priority input's mixer, so that
// mixer has to exist before the line is connected.
TMixerChannel TBassStreamingEncoder::InputTarget(TEncoderInput iInput)
{
    switch (iInput) {
    case EncoderTypes::eiHighPriority: return fMixers[kMasterPreDSP].Channel;
    case EncoderTypes::eiMic: return fMixers[kPlayerLineMic].Channel;
    case EncoderTypes::eiLine:
        return fLineIsHighPriority ? fInputs[EncoderTypes::eiHighPriority].Channel : fMixers[kPlayerLine].Channel;
    default: return fMixers[kPlayerLine].Channel;
    }
}

// Always gives a chain, even when its configuration cannot be read: the error is logged and the
// graph is built regardless. The chain shares the encoder's lock, so edits to it and changes to
// the encoder exclude each other.
Ref<IDSPPluginList> TBassStreamingEncoder::MakeDSPChain(const QString& iSection)
{
    Ref<TBassStreamDSPPluginList> chain = Create<TBassStreamDSPPluginList>(Instance(), false);
    chain->SetSharedLock(ObjectMutex());
    try {
        if (Ref<IConfigValuesList> sections = Instance()->GetConfig()->ReadMultiSectionValues(QStringLiteral("encoder"), iSection))
            chain->SetConfig(sections.get());
    } catch (...) {
        LogText(SendalonTypes::lcError, QStringLiteral("Encoder DSP chain %1: %2").arg(iSection, CurrentExceptionText()));
    }
    // Outside the playout the signal passes untouched (a configuration run edits the chains).
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    // An instance that is not a TInstanceData has no run mode to ask, and its chains are active.
    chain->SetActive(!instance || instance->GetRunMode() == TInstanceRunMode::rmPlayout);
    return chain;
}

// Called once, from the constructor. The order matters: the mixer stages come first, then the
// busses that read the master, then the inputs that feed the stages, and last the connections,
// which need the bus sinks.
void TBassStreamingEncoder::BuildGraph()
{
    Ref<IBassAudioModule> module = GetBassAudioModule(Instance());
    sendalon::audio::Engine& engine = module->GetEngine();
    Ref<IAudioSink> noAudio = module->GetNoAudioMixer();
    // May stay null when the module has no silent mixer; each later use checks for that.
    fNoAudioMixer = noAudio ? noAudio->GetHandle() : nullptr;
    const int R = fEffectiveRegionCount;
    // Regions lie side by side in one wide stream: 2 channels and a RegionCount of 2 give 3
    // effective regions and a width of 6.
    const int width = fChannelCount * R;
    const sendalon::audio::StreamFormat format{fSamplerate, width};
    auto makeMixer = [&](const sendalon::audio::StreamFormat& iFormat) {
        TMixerChannel mixer = engine.createMixer(iFormat, {});
        // A mixer that cannot be made throws out of the constructor, so no encoder exists with a
        // part of its graph missing.
        if (!mixer)
            throw EBassAudio(QStringLiteral("BASS_MixerStreamCreate: the mixer cannot be created"));
        return mixer;
    };
    for (int stage = 0; stage < ENCODER_MIXER_COUNT; ++stage) {
        TStage& mixer = fMixers[std::size_t(stage)];
        mixer.Channel = makeMixer(format);
        // The next reader takes the stage through a split of its own, so volume and fades set on
        // that split leave the stage's other readers alone. The busses and the local output get
        // further splits.
        mixer.PullChannel = engine.createSplitChannel(mixer.Channel);
        mixer.AudioSink = Create<TBassMixer>(Instance(), mixer.Channel, R);
        mixer.RecordDeviceAccess = Ref<IRecordDeviceAccess>(new TEncoderRecordDeviceAccess(mixer.Channel));
        // The configuration section is the enum key of the stage followed by DSPPlugin; busses and
        // inputs use their own suffixes, so equal keys could not collide.
        mixer.DSPPlugins = MakeDSPChain(TEnum<TEncoderMixer>::ToKey(TEncoderMixer(stage)) + QStringLiteral("DSPPlugin"));
        mixer.DSPPlugins->Attach(mixer.Channel);
    }
    // The silent output pulls the master (at gain 0), the master pulls the chain.
    if (fNoAudioMixer) {
        // Volume 0 is set on the split, not on the mixer: the silent output keeps the master
        // running while the busses still read it at full level.
        fMixers[kMaster].PullChannel->setAttribute(ChannelAttribute::Volume, 0.0f);
        fNoAudioMixer->addChannel(fMixers[kMaster].PullChannel);
    }
    // Linked from the end to the start: each mixer gets the split of the stage before it. This
    // needs all stages made, hence a step after the loop.
    fMixers[kMaster].Channel->addChannel(fMixers[kMasterPreDSP].PullChannel);
    fMixers[kMasterPreDSP].Channel->addChannel(fMixers[kPlayerLineMic].PullChannel);
    fMixers[kPlayerLineMic].Channel->addChannel(fMixers[kPlayerLine].PullChannel);

    for (int bus = 0; bus < ENCODER_BUS_COUNT; ++bus) {
        TStage& stage = fBusses[std::size_t(bus)];
        // Only the main bus keeps the full width of all regions; the others are plain stereo with
        // a single region.
        const bool stereo = bus != EncoderTypes::ebMain;
        stage.Channel = makeMixer(stereo ? sendalon::audio::StreamFormat{fSamplerate, 2} : format);
        stage.AudioSink = Create<TBassMixer>(Instance(), stage.Channel, stereo ? 1 : R);
        // A stereo mix takes the first two channels of the master.
        std::vector<int> map;
        // With a width of 6 the map is 0, 1, the first region's left and right. With a width of 1
        // there is no second channel, so channel 0 goes to both sides.
        if (stereo)
            map = width >= 2 ? std::vector<int>{0, 1} : std::vector<int>{0, 0};
        stage.Channel->addChannel(engine.createSplitChannel(fMixers[kMaster].Channel, map));
        stage.PullChannel = engine.createSplitChannel(stage.Channel);
        // As with the master, a silent split keeps the bus pulled even when no connection reads
        // it.
        stage.PullChannel->setAttribute(ChannelAttribute::Volume, 0.0f);
        if (fNoAudioMixer)
            fNoAudioMixer->addChannel(stage.PullChannel);
        fBusSinks[std::size_t(bus)] = stage.AudioSink;
        stage.DSPPlugins = MakeDSPChain(TEnum<TEncoderBus>::ToKey(TEncoderBus(bus)) + QStringLiteral("BusDSPPlugin"));
        stage.DSPPlugins->Attach(stage.Channel);
    }
    // Every input gets its chain here, also those without a mixer. The chains of the record inputs
    // stay unattached until UpdateRecordInputs has a device stream for them.
    for (int input = 0; input < ENCODER_INPUT_COUNT; ++input)
        fInputs[std::size_t(input)].DSPPlugins =
            MakeDSPChain(TEnum<TEncoderInput>::ToKey(TEncoderInput(input)) + QStringLiteral("InputDSPPlugin"));
    // Only inputs up to eiHighPriority get a mixer, a sink and a provider. For the rest those
    // members stay null, and the device stream joins the target mixer directly.
    for (int input = 0; input <= int(EncoderTypes::eiHighPriority); ++input) {
        TInput& in = fInputs[std::size_t(input)];
        in.Channel = makeMixer(format);
        InputTarget(TEncoderInput(input))->addChannel(in.Channel);
        in.AudioSink = Create<TBassMixer>(Instance(), in.Channel, R);
        in.Provider = Ref<IAudioSinkProvider>(new TEncoderAudioSinkProvider(this, TEncoderInput(input)));
        in.DSPPlugins->Attach(in.Channel);
    }

    // A broken connection section is logged and not passed on, so the encoder starts with whatever
    // connections were read.
    fConnections = Create<TEncoderConnectionList>(Instance(), false);
    fConnections->SetSharedLock(ObjectMutex());
    try {
        if (Ref<IConfigValuesList> sections = Instance()->GetConfig()->ReadMultiSectionValues(QStringLiteral("encoder"), QStringLiteral("Connection")))
            fConnections->SetConfig(sections.get());
    } catch (...) {
        LogText(SendalonTypes::lcError, QStringLiteral("Encoder connections: %1").arg(CurrentExceptionText()));
    }
    fConnections->SetBusAudioSinks(fBusSinks);

    // The silence meter only scans for the peak; it takes no lock and allocates nothing.
    auto threshold = fSilenceThreshold;
    // The callback copies the shared pointers and the tick source instead of the encoder's
    // address. It therefore stays valid whichever of mixer and encoder goes first, and needs no
    // lock.
    auto lastOver = fLastOverTick;
    auto ticks = fTicks;
    fMixers[kMaster].Channel->addDsp(
        [threshold, lastOver, ticks](float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext, float*) {
            // Samples of all channels together: 480 frames of 6 channels are 2880 values. One loud
            // channel in any region is enough to count as sound.
            const int samples = iFrames * iContext.channels;
            float peak = 0;
            for (int index = 0; index < samples; ++index)
                peak = std::max(peak, std::fabs(ioFrames[index]));
            // Only a peak strictly above the threshold counts, so a signal sitting exactly on it
            // is silence. Relaxed order is enough because the two values are independent and guard
            // no other data.
            if (peak > threshold->load(std::memory_order_relaxed))
                lastOver->store(ticks(), std::memory_order_relaxed);
        },
        SILENCE_DSP_PRIORITY);
}

// Subscribes and opens devices only after the graph is complete, because the messages handled here
// act on mixers and connections.
void TBassStreamingEncoder::AfterConstruction()
{
    TUpdateObject::AfterConstruction();
    IMessageDispatcher* dispatcher = Instance()->GetMessageDispatcher();
    for (TMessageType type : {MSG_INSTANCE_ONAIRCHANGE, MSG_INSTANCE_SHUTDOWN, MSG_INSTANCE_PFLON, MSG_INSTANCE_PFLOFF, MSG_EXECUTE})
        dispatcher->SubscribeToMessage(GetMessageHandle(), type);
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance())) {
        // Changes of the record routing make the encoder look up its devices again through the
        // ctEncoderRecordInputs flag.
        if (Ref<IObservable> routing = QueryRef<IObservable>(instance->GetRecordRouting()))
            routing->AddObserver(GetMessageHandle());
    }
    fConnections->AddObserver(GetMessageHandle());
    // The activity of this one sink drives the fade of the stage below it; HandleMessage does not
    // ask which mixer sent the message, so observing a second one would trigger the fade too.
    if (Ref<IObservable> highPriority = QueryRef<IObservable>(fInputs[EncoderTypes::eiHighPriority].AudioSink))
        highPriority->AddObserver(GetMessageHandle());
    TUpdateScope update(*this);
    // Forced, because the remembered options are still empty: with neither playback option set
    // they would look unchanged and no local output would be made.
    UpdatePlaybackChannel(true);
    UpdateRecordInputs();
    if (Ref<ILogicEngine> engine = LogicEngineOf(Instance())) {
        try {
            engine->DeclareParameterWithValue(TParameterInfo(LISTENERS_PARAMETER, TranslateText("Total Listeners"), {},
                                                             TParameterValueDefinition::NewInteger(), paRead),
                                              0);
        } catch (const ELogicEngineAssertion&) {
            // An encoder made again in the same instance publishes into the parameter it finds.
            engine->SetParameterValue(LISTENERS_PARAMETER, 0);
        }
    }
}

// Undoes the graph from the users inwards: connections first, then the DSP chains, then the device
// streams, then the splits hanging in mixers that others own. Detaching a chain later would leave
// it working on a channel already given back.
void TBassStreamingEncoder::BeforeDestruction()
{
    TUpdateObject::BeforeDestruction();
    TUpdateScope update(*this);
    // Stops the connections directly instead of through Disconnect, so tearing down the encoder
    // does not switch the instance off air.
    if (fState == EncoderTypes::esConnected) {
        fConnections->SetActive(false);
        fState = EncoderTypes::esDisconnected;
    }
    fConnections->RemoveObserver(GetMessageHandle());
    for (TInput& input : fInputs)
        input.DSPPlugins->Detach();
    for (TStage& stage : fBusses)
        stage.DSPPlugins->Detach();
    for (TStage& stage : fMixers)
        stage.DSPPlugins->Detach();
    for (TInput& input : fInputs) {
        // The stream leaves the mixer before the device takes it back; otherwise the mixer would
        // still be pulling a freed stream.
        if (input.RecordStream && input.RecordTarget)
            input.RecordTarget->removeChannel(input.RecordStream.get());
        if (auto* device = dynamic_cast<IBassRecordDevice*>(input.LastDevice.get()); device && input.RecordStream)
            device->FreeClientStream(input.RecordStream);
        input.RecordStream.reset();
    }
    if (fPlaybackChannel && fPlaybackMixer && fPlaybackMixer->GetHandle())
        fPlaybackMixer->GetHandle()->removeChannel(fPlaybackChannel.get());
    // The silent mixer comes from the audio module and would go on pulling these splits, and
    // through them the whole graph, if they stayed in it.
    if (fNoAudioMixer) {
        fNoAudioMixer->removeChannel(fMixers[kMaster].PullChannel.get());
        for (TStage& bus : fBusses)
            fNoAudioMixer->removeChannel(bus.PullChannel.get());
    }
}

Ref<IDSPPluginList> TBassStreamingEncoder::GetMixerDSPPlugins(TEncoderMixer iMixer) { return fMixers[std::size_t(iMixer)].DSPPlugins; }
Ref<IDSPPluginList> TBassStreamingEncoder::GetBusDSPPlugins(TEncoderBus iBus) { return fBusses[std::size_t(iBus)].DSPPlugins; }
Ref<IDSPPluginList> TBassStreamingEncoder::GetInputDSPPlugins(TEncoderInput iInput) { return fInputs[std::size_t(iInput)].DSPPlugins; }

bool TBassStreamingEncoder::GetInputEnabled(TEncoderInput iInput)
{
    TReadScope read(*this);
    return fInputs[std::size_t(iInput)].Enabled;
}

// Ducks or restores the four player inputs. A positive time slides to the level, anything else
// sets it at once. Callers hold an update scope. The loop relies on eiPlayer to eiPlayer4 being
// consecutive enum values.
void TBassStreamingEncoder::SetPlayerVolumes(float iLevel, int iSlideMs)
{
    for (int input = EncoderTypes::eiPlayer; input <= EncoderTypes::eiPlayer4; ++input) {
        const TMixerChannel& channel = fInputs[std::size_t(input)].Channel;
        if (iSlideMs > 0)
            channel->slideAttribute(ChannelAttribute::Volume, iLevel, iSlideMs);
        else
            channel->setAttribute(ChannelAttribute::Volume, iLevel);
    }
}

// Switches an input on or off. An equal value returns early and sends no notification.
void TBassStreamingEncoder::SetInputEnabled(TEncoderInput iInput, bool iValue)
{
    TUpdateScope update(*this);
    TInput& input = fInputs[std::size_t(iInput)];
    if (input.Enabled == iValue)
        return;
    input.Enabled = iValue;
    // Pausing keeps the stream in the mixer, ready to go on. Without a stream only the flag is
    // kept, and UpdateRecordInputs applies it when a device arrives.
    if (input.RecordStream && input.RecordTarget)
        input.RecordTarget->setChannelPaused(input.RecordStream.get(), !iValue);
    // An open microphone slides the players to the duck level over fDuckSpeed, and closing it
    // slides them back to 1.0.
    if (iInput == EncoderTypes::eiMic && fOptions.Contains(EncoderTypes::eoDuckPlayerVolumeMic))
        SetPlayerVolumes(iValue ? DBToLinear(float(fDuckLevel)) : 1.0f, fDuckSpeed);
    fChanged |= ctEncoderSetting;
    // Observers learn here which input changed and its new state, which the general change flag
    // does not tell.
    NotifyObservers(MSG_ENCODER_INPUTTOGGLE, TVariantArray{QVariant(int(iInput)), QVariant(iValue)}, nullptr);
}

void TBassStreamingEncoder::SetSamplerate(int iValue)
{
    // The running graph keeps its rate: the mixers cannot change theirs under the connections.
    // A rate no mixer can run at is refused here rather than at the next start.
    if (!IsValidSamplerate(iValue))
        throw Exception(QStringLiteral("Invalid encoder sample rate: %1").arg(iValue));
    WriteField(fSamplerate, iValue, ctEncoderSetting);
}

// Takes effect at once, without a slide, but only while the players are ducked; otherwise the
// value waits for the next time the microphone opens.
void TBassStreamingEncoder::SetDuckLevel(int iValue)
{
    TUpdateScope update(*this);
    if (fDuckLevel == iValue)
        return;
    fDuckLevel = iValue;
    fChanged |= ctEncoderSetting;
    if (fInputs[EncoderTypes::eiMic].Enabled && fOptions.Contains(EncoderTypes::eoDuckPlayerVolumeMic))
        SetPlayerVolumes(DBToLinear(float(iValue)), 0);
}

void TBassStreamingEncoder::SetSilenceLevel(int iValue)
{
    TUpdateScope update(*this);
    if (fSilenceLevel == iValue)
        return;
    fSilenceLevel = iValue;
    // The meter reads the new threshold with its next block. The last loud moment is left alone,
    // so a silence already running keeps its length.
    fSilenceThreshold->store(DBToLinear(float(iValue)));
    fChanged |= ctEncoderSetting;
}

// Seconds since the master last exceeded the threshold: ticks of 65000 and a last loud tick of
// 60000 give 5.0. Both values are read without the object's lock.
double TBassStreamingEncoder::GetSilenceDuration() { return double(fTicks() - fLastOverTick->load()) / 1000.0; }

void TBassStreamingEncoder::SetOptions(const TEncoderOptions& iValue)
{
    TUpdateScope update(*this);
    if (fOptions == iValue)
        return;
    const bool duck = iValue.Contains(EncoderTypes::eoDuckPlayerVolumeMic);
    // Needs the old options, so it runs before fOptions is replaced. With the microphone open,
    // turning ducking on lowers the players and turning it off restores them; with it closed they
    // are already at full level.
    if (fInputs[EncoderTypes::eiMic].Enabled && duck != fOptions.Contains(EncoderTypes::eoDuckPlayerVolumeMic))
        SetPlayerVolumes(duck ? DBToLinear(float(fDuckLevel)) : 1.0f, 0);
    // Only these two options choose the source of the local output, so other changes leave the
    // playback channel running without a gap.
    if (iValue.Contains(EncoderTypes::eoNoMicPlayback) != fOptions.Contains(EncoderTypes::eoNoMicPlayback)
        || iValue.Contains(EncoderTypes::eoPreDSPPlayback) != fOptions.Contains(EncoderTypes::eoPreDSPPlayback))
        fChanged |= ctEncoderLocalOutput;
    fOptions = iValue;
    fChanged |= ctEncoderSetting;
}

void TBassStreamingEncoder::SetLocalOutputEnabled(bool iValue)
{
    TUpdateScope update(*this);
    if (fLocalOutputEnabled == iValue)
        return;
    fLocalOutputEnabled = iValue;
    // Mutes by volume and leaves the channel in the mixer. If there is no channel yet, the flag is
    // kept and UpdatePlaybackChannel applies it.
    if (fPlaybackChannel)
        fPlaybackChannel->setAttribute(ChannelAttribute::Volume, iValue ? 1.0f : 0.0f);
    fChanged |= ctEncoderSetting;
}

// Does nothing unless disconnected, so repeated calls are harmless. The argument is not used.
void TBassStreamingEncoder::Connect(bool)
{
    TUpdateScope update(*this);
    if (fState != EncoderTypes::esDisconnected)
        return;
    fConnections->SetActive(true);
    // The state is set only after the connections were activated, so an exception there leaves it
    // disconnected. It is also set before SetOnAir: an on-air message coming back through
    // HandleMessage then finds the encoder connected and returns.
    fState = EncoderTypes::esConnected;
    fChanged |= ctEncoderState;
    if (fOptions.Contains(EncoderTypes::eoLinkOnAirReverse))
        if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
            instance->SetOnAir(true);
}

// The mirror of Connect, with the same order of steps and the same early return.
void TBassStreamingEncoder::Disconnect()
{
    TUpdateScope update(*this);
    if (fState != EncoderTypes::esConnected)
        return;
    fConnections->SetActive(false);
    fState = EncoderTypes::esDisconnected;
    fChanged |= ctEncoderState;
    if (fOptions.Contains(EncoderTypes::eoLinkOnAirReverse))
        if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
            instance->SetOnAir(false);
}

Ref<IAudioSink> TBassStreamingEncoder::GetMixerAudioSink(TEncoderMixer iMixer) { return fMixers[std::size_t(iMixer)].AudioSink; }

Ref<ILevelInfo> TBassStreamingEncoder::GetMixerLevelInfo(TEncoderMixer iMixer)
{
    return CreateDSPLevelMeter(Instance(), fMixers[std::size_t(iMixer)].Channel, SILENCE_DSP_PRIORITY);
}

Ref<ILevelInfo> TBassStreamingEncoder::GetInputLevelInfo(TEncoderInput iInput)
{
    // The record inputs have no mixer of their own: their meter is the reader of the device.
    TReadScope read(*this);
    const TInput& input = fInputs[std::size_t(iInput)];
    // The cast gives both branches one type. The read lock keeps RecordStream from being exchanged
    // while the meter is made.
    return CreateDSPLevelMeter(Instance(), input.Channel ? TAudioChannel(input.Channel) : input.RecordStream, SILENCE_DSP_PRIORITY);
}
Ref<IAudioSinkProvider> TBassStreamingEncoder::GetInputAudioSinkProvider(TEncoderInput iInput) { return fInputs[std::size_t(iInput)].Provider; }
Ref<IAudioSink> TBassStreamingEncoder::GetInputMixer(TEncoderInput iInput) { return fInputs[std::size_t(iInput)].AudioSink; }
TMixerChannel TBassStreamingEncoder::GetInputChannel(TEncoderInput iInput) { return fInputs[std::size_t(iInput)].Channel; }
TMixerChannel TBassStreamingEncoder::GetMixerChannel(TEncoderMixer iMixer) { return fMixers[std::size_t(iMixer)].Channel; }
Ref<IRecordDeviceAccess> TBassStreamingEncoder::GetRecordDeviceAccess(TEncoderMixer iMixer) { return fMixers[std::size_t(iMixer)].RecordDeviceAccess; }

bool TBassStreamingEncoder::IsInputMuted(TEncoderInput iInput)
{
    if (iInput == EncoderTypes::eiPlayer3 || iInput == EncoderTypes::eiPlayer4 || iInput == EncoderTypes::eiHighPriority)
        return false;
    // Follows the high priority mixer: HandleMessage sets the field when that mixer becomes active
    // and clears it when it falls idle.
    return ReadField(fPlayerLineMicMuted);
}

// Adds up the listeners of all connections and publishes the sum twice, as the encoder's own field
// and as a logic engine parameter. Two connections with 12 and 30 listeners give 42; an empty list
// gives 0.
void TBassStreamingEncoder::UpdateListenerCount()
{
    int sum = 0;
    for (int index = 0; index < fConnections->GetCount(); ++index)
        sum += fConnections->GetConnection(index)->GetListeners();
    WriteField(fCurrentListeners, sum, ctEncoderConnections);
    if (Ref<ILogicEngine> engine = LogicEngineOf(Instance()))
        engine->SetParameterValue(LISTENERS_PARAMETER, sum);
}

// Replaces the split that feeds the local output when its source changes. iForce skips the
// comparison with the options used last time.
void TBassStreamingEncoder::UpdatePlaybackChannel(bool iForce)
{
    const bool noMic = fOptions.Contains(EncoderTypes::eoNoMicPlayback);
    const bool preDSP = fOptions.Contains(EncoderTypes::eoPreDSPPlayback);
    if (!iForce && noMic == fLastPlaybackOptions.Contains(EncoderTypes::eoNoMicPlayback)
        && preDSP == fLastPlaybackOptions.Contains(EncoderTypes::eoPreDSPPlayback))
        return;
    // The old split leaves the mixer before the reference is dropped, otherwise the old and the
    // new source would play together.
    if (fPlaybackChannel && fPlaybackMixer && fPlaybackMixer->GetHandle())
        fPlaybackMixer->GetHandle()->removeChannel(fPlaybackChannel.get());
    fPlaybackChannel.reset();
    fLastPlaybackOptions = fOptions;
    // The device is opened once and kept for later changes of source. After a failure the member
    // is still null, so the next call that gets this far tries again.
    if (!fPlaybackMixer) {
        auto* instance = dynamic_cast<TInstanceData*>(Instance());
        IPlaybackAudioRouting* routing = instance ? instance->GetPlaybackRouting() : nullptr;
        try {
            // Without the encoder module's routing node there is no local output.
            if (Ref<IPlaybackDevice> device = routing ? routing->GetPlaybackDevice(QStringLiteral("Encoder")) : nullptr)
                fPlaybackMixer = device->Open();
        } catch (...) {
            LogText(SendalonTypes::lcWarning, QStringLiteral("Encoder: no local output: %1").arg(CurrentExceptionText()));
        }
    }
    if (!fPlaybackMixer || !fPlaybackMixer->GetHandle())
        return;
    // eoNoMicPlayback wins when both options are set: the player/line stage is the only one of the
    // three without the microphone, and it also lacks the high priority input. Otherwise the
    // choice is between the master before or after its DSP stage.
    const int source = noMic ? kPlayerLine : preDSP ? kMasterPreDSP : kMaster;
    fPlaybackChannel = GetBassAudioModule(Instance())->GetEngine().createSplitChannel(fMixers[std::size_t(source)].Channel);
    sendalon::audio::MixerChannelOptions options;
    // The stage may be wider than the device's mixer, for example 6 channels with three regions.
    options.downmix = true;
    fPlaybackMixer->GetHandle()->addChannel(fPlaybackChannel, options);
    // A new split knows nothing of the earlier mute, so the level is set again from the flag.
    fPlaybackChannel->setAttribute(ChannelAttribute::Volume, fLocalOutputEnabled ? 1.0f : 0.0f);
}

// Brings the three record inputs in line with the routing. It can run at any routing change, since
// an input whose device stayed the same is skipped.
void TBassStreamingEncoder::UpdateRecordInputs()
{
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    IRecordAudioRouting* routing = instance ? instance->GetRecordRouting() : nullptr;
    for (TEncoderInput input : {EncoderTypes::eiMic, EncoderTypes::eiLine, EncoderTypes::eiAux}) {
        TInput& in = fInputs[std::size_t(input)];
        const QString node = QStringLiteral("Encoder_") + TEnum<TEncoderInput>::ToKey(input);
        Ref<IRecordDevice> device;
        try {
            device = routing ? routing->GetRecordDevice(node) : nullptr;
        } catch (...) {
            // A node nobody registered (no encoder module) gives no input.
        }
        // Also true when there was no device and still is none. Skipping here keeps a running
        // recording free of interruptions while another input is rerouted.
        if (device.get() == in.LastDevice.get())
            continue;
        // The old stream is released in a fixed order: chain off, out of the mixer, back to its
        // device. The last step needs the device that made it, which is why LastDevice is kept.
        in.DSPPlugins->Detach();
        if (in.RecordStream && in.RecordTarget)
            in.RecordTarget->removeChannel(in.RecordStream.get());
        if (auto* last = dynamic_cast<IBassRecordDevice*>(in.LastDevice.get()); last && in.RecordStream)
            last->FreeClientStream(in.RecordStream);
        in.RecordStream.reset();
        in.RecordTarget.reset();
        auto* bassDevice = dynamic_cast<IBassRecordDevice*>(device.get());
        // The no-audio device counts as no input: no stream is made and the input stays empty.
        if (bassDevice && bassDevice->GetID() != NOAUDIO_DEVICE_ID) {
            try {
                in.RecordStream = bassDevice->CreateClientStream();
                in.RecordTarget = InputTarget(input);
                sendalon::audio::MixerChannelOptions options;
                // A disabled input joins paused, so switching it on later only has to resume it.
                options.paused = !in.Enabled;
                options.downmix = true;
                in.DSPPlugins->Attach(in.RecordStream);
                // A refusal is turned into an exception so that it takes the same clean-up as a
                // failing device. As joining is the last step, the clean-up never has to take the
                // stream out of the mixer.
                if (!in.RecordTarget->addChannel(in.RecordStream, options))
                    throw Exception(QStringLiteral("the input cannot join the mix"));
            } catch (...) {
                in.DSPPlugins->Detach();
                LogText(SendalonTypes::lcError, QStringLiteral("Unable to start recording on %1: %2").arg(bassDevice->GetID(), CurrentExceptionText()));
                if (in.RecordStream)
                    bassDevice->FreeClientStream(in.RecordStream);
                in.RecordStream.reset();
                in.RecordTarget.reset();
            }
        }
        // Stored after a failure too, so the same device is not tried again at each routing
        // change, only when the routing names another one or none in between.
        in.LastDevice = device;
    }
}

// Carries out the work the setters and messages only flagged, so several changes within one update
// scope can share a single rebuild.
void TBassStreamingEncoder::IncUpdateState()
{
    TUpdateObject::IncUpdateState();
    if (fChanged & ctEncoderLocalOutput)
        UpdatePlaybackChannel(false);
    if (fChanged & ctEncoderRecordInputs)
        UpdateRecordInputs();
}

void TBassStreamingEncoder::HandleMessage(const TMessageRec& iMessage)
{
    TUpdateObject::HandleMessage(iMessage);
    // A missing argument reads as false, so an on-air message without data disconnects.
    const auto flag = [&](int iIndex) { return iMessage.Data.size() > iIndex && iMessage.Data[iIndex].toBool(); };
    switch (iMessage.MessageType) {
    case MSG_INSTANCE_ONAIRCHANGE:
        if (fOptions.Contains(EncoderTypes::eoLinkOnAir)) {
            if (flag(0))
                Connect(true);
            else
                Disconnect();
        }
        break;
    case MSG_INSTANCE_SHUTDOWN: Disconnect(); break;
    case MSG_INSTANCE_PFLON:
        if (fOptions.Contains(EncoderTypes::eoPFLMute))
            SetLocalOutputEnabled(false);
        break;
    case MSG_INSTANCE_PFLOFF:
        if (fOptions.Contains(EncoderTypes::eoPFLMute))
            SetLocalOutputEnabled(true);
        break;
    case MSG_EXECUTE:
        if (!iMessage.Data.isEmpty())
            ExecuteCommand(iMessage.Data[0].toString());
        break;
    case MSG_AUDIOROUTING_CHANGE: {
        TUpdateScope update(*this);
        // Only flags the change; IncUpdateState does the device work.
        fChanged |= ctEncoderRecordInputs;
        break;
    }
    case MSG_MIXER_ACTIVE:
    case MSG_MIXER_INACTIVE: {
        const bool active = iMessage.MessageType == MSG_MIXER_ACTIVE;
        TUpdateScope update(*this);
        // While the high priority input plays, everything mixed before it fades out: players,
        // line, aux and microphone. The input itself enters one stage later and is not touched,
        // nor is a line routed into it. The fade sits on the split to the next stage, so a local
        // output taken from the player/line stage plays on.
        fMixers[kPlayerLineMic].PullChannel->slideAttribute(ChannelAttribute::Volume, active ? 0.0f : 1.0f, fHighPriorityFadeDuration);
        fPlayerLineMicMuted = active;
        fChanged |= ctEncoderSetting;
        break;
    }
    case MSG_ENCODERCONNECTIONLIST_CHANGE:
    case MSG_ENCODERCONNECTIONLIST_ITEMCHANGE: {
        TUpdateScope update(*this);
        fChanged |= ctEncoderConnections;
        // Both a changed list and a changed connection can alter the sum, so it is counted anew
        // for either.
        UpdateListenerCount();
        break;
    }
    default: break;
    }
}

QStringList TBassStreamingEncoder::CommandList()
{
    QStringList commands{QStringLiteral("ENCODER LOCALOUTPUT ON"), QStringLiteral("ENCODER LOCALOUTPUT OFF"),
                         QStringLiteral("ENCODER LOCALOUTPUT ON/OFF"), QStringLiteral("ENCODER CONNECT"),
                         QStringLiteral("ENCODER DISCONNECT"), QStringLiteral("ENCODER CONNECT/DISCONNECT")};
    // Three commands for each input, with the key in upper case just as ExecuteCommand compares
    // it. The numbered connection commands are understood there but not listed here.
    for (int input = 0; input < ENCODER_INPUT_COUNT; ++input) {
        const QString key = TEnum<TEncoderInput>::ToKey(TEncoderInput(input)).toUpper();
        for (const char* state : {"ON", "OFF", "ON/OFF"})
            commands << QStringLiteral("ENCODER INPUT %1 %2").arg(key, QLatin1String(state));
    }
    commands << QStringLiteral("FLIPBIT TRIGGER");
    return commands;
}

// Returns whether the command belongs to the encoder, not whether it succeeded. The comparison is
// exact, including upper case and single spaces.
bool TBassStreamingEncoder::ExecuteCommand(const QString& iCommand)
{
    if (iCommand == QStringLiteral("ENCODER CONNECT")) {
        Connect(true);
    } else if (iCommand == QStringLiteral("ENCODER DISCONNECT")) {
        Disconnect();
    } else if (iCommand == QStringLiteral("ENCODER CONNECT/DISCONNECT")) {
        if (GetState() == EncoderTypes::esDisconnected)
            Connect(true);
        else
            Disconnect();
    } else if (iCommand == QStringLiteral("ENCODER LOCALOUTPUT ON")) {
        SetLocalOutputEnabled(true);
    } else if (iCommand == QStringLiteral("ENCODER LOCALOUTPUT OFF")) {
        SetLocalOutputEnabled(false);
    } else if (iCommand == QStringLiteral("ENCODER LOCALOUTPUT ON/OFF")) {
        SetLocalOutputEnabled(!GetLocalOutputEnabled());
    } else if (iCommand.startsWith(QStringLiteral("ENCODER INPUT"))) {
        // The input keys are compared as whole commands, so a key that begins like another cannot
        // match by mistake. An unknown key or state ends in false.
        for (int index = 0; index < ENCODER_INPUT_COUNT; ++index) {
            const TEncoderInput input = TEncoderInput(index);
            const QString key = TEnum<TEncoderInput>::ToKey(input).toUpper();
            if (iCommand == QStringLiteral("ENCODER INPUT %1 ON").arg(key)) {
                SetInputEnabled(input, true);
                return true;
            }
            if (iCommand == QStringLiteral("ENCODER INPUT %1 OFF").arg(key)) {
                SetInputEnabled(input, false);
                return true;
            }
            if (iCommand == QStringLiteral("ENCODER INPUT %1 ON/OFF").arg(key)) {
                SetInputEnabled(input, !GetInputEnabled(input));
                return true;
            }
        }
        return false;
    } else {
        // Compiled once and anchored at both ends, so extra text before or after the command makes
        // it unknown.
        static const QRegularExpression pattern(QStringLiteral("^ENCODER CONNECTION (\\d+) (ON|OFF|ON/OFF)$"));
        const QRegularExpressionMatch match = pattern.match(iCommand);
        if (!match.hasMatch())
            return false;
        bool ok = false;
        const int number = match.captured(1).toInt(&ok);
        // Numbers in commands start at 1, the list at 0: command 3 addresses index 2. Zero, a
        // number past the end and one too large for an int are logged, yet the result is true
        // because the command itself was recognised.
        if (!ok || number < 1 || number > fConnections->GetCount()) {
            LogText(SendalonTypes::lcError, QStringLiteral("%1: there is no connection %2").arg(iCommand, match.captured(1)));
            return true;
        }
        Ref<IEncoderConnection> connection = fConnections->GetConnection(number - 1);
        const QString state = match.captured(2);
        // Anything but ON and OFF can only be ON/OFF after the match, and flips the current state.
        connection->SetEnabled(state == QStringLiteral("ON") ? true : state == QStringLiteral("OFF") ? false : !connection->GetEnabled());
    }
    return true;
}
