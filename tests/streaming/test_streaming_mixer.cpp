// The streaming encoder's mixer rendered offline on a manual clock: the chain from the inputs to
// every bus, ducking under the microphone, the high-priority fade, the regions a connection
// takes, the DSP chains of stages, busses, inputs and connections, the silence measurement, the
// listener sum and the ENCODER commands.
#include "streaming_test_bed.h"

#include "../audio/audio_test_gain_plugin.h"
#include "../test_support.h"

#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "audio/dsp/bass_dsp_plugin_list.h"
#include "classes/config/config_values.h"
#include "classes/model/logic_engine_intf.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/mixer.h"
#include "audio/input/audio_device_list.h"
#include "audio/input/bass_record_device.h"
#include "audio/routing/audio_routing.h"
#include "streaming/module/encoder_module.h"
#include "streaming/record/aircheck_connection.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;
using namespace streamtest;

namespace {

// The peak of what passes through a channel since the last Reset; by default ahead of every
// DSP plug-in of the channel, with AFTER_CHAIN behind them.
class TPeakMeter {
public:
    static constexpr int AFTER_CHAIN = -500;
    explicit TPeakMeter(const TAudioChannel& iChannel, int iPriority = 100000) : fPeak(std::make_shared<std::atomic<float>>(0.0f))
    {
        auto peak = fPeak;
        iChannel->addDsp(
            [peak](float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext, float*) {
                float value = peak->load();
                for (int index = 0; index < iFrames * iContext.channels; ++index)
                    value = std::max(value, std::fabs(ioFrames[index]));
                peak->store(value);
            },
            iPriority);
    }
    float Peak() const { return fPeak->load(); }
    void Reset() { fPeak->store(0.0f); }

private:
    std::shared_ptr<std::atomic<float>> fPeak;
};

// Runs the clock on and measures the peak of the last iMeasureMs.
float PeakAfter(TStreamingBed& iBed, TPeakMeter& iMeter, int iSettleMs, int iMeasureMs)
{
    iBed.Advance(iSettleMs);
    iMeter.Reset();
    iBed.Advance(iMeasureMs);
    return iMeter.Peak();
}

}  // namespace

TEST(StreamingMixer, PlayersReachEveryBusAndTheHighPriorityInputFadesTheRestOut)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    sendalon::audio::Engine& engine = bed.module()->GetEngine();
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(engine, encoder->GetSamplerate(), 440, 0.5f));
    std::vector<std::unique_ptr<TPeakMeter>> busses;
    for (const Ref<IAudioSink>& sink : encoder->GetBusAudioSinks())
        busses.push_back(std::make_unique<TPeakMeter>(sink->GetHandle()));
    bed.Advance(500);
    for (auto& meter : busses)
        meter->Reset();
    bed.Advance(500);
    for (std::size_t bus = 0; bus < busses.size(); ++bus)
        EXPECT_NEAR(busses[bus]->Peak(), 0.5f, 0.01f) << "bus " << bus;

    // The encoder's own meters see the same.
    Ref<ILevelInfo> masterLevel = encoder->GetMixerLevelInfo(EncoderTypes::emMaster);
    Ref<ILevelInfo> playerLevel = encoder->GetInputLevelInfo(EncoderTypes::eiPlayer);
    Ref<ILevelInfo> player2Level = encoder->GetInputLevelInfo(EncoderTypes::eiSecondary);
    bed.Advance(300);
    std::vector<float> levels;
    masterLevel->GetLevels(levels);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_NEAR(levels[0], 0.5f, 0.02f);
    playerLevel->GetLevels(levels);
    EXPECT_NEAR(levels.empty() ? 0.0f : levels[0], 0.5f, 0.02f);
    player2Level->GetLevels(levels);
    EXPECT_NEAR(levels.empty() ? 0.0f : levels[0], 0.0f, 0.001f);

    TPeakMeter master(encoder->GetMixerChannel(EncoderTypes::emMaster));
    encoder->GetInputChannel(EncoderTypes::eiHighPriority)->addChannel(MakeTone(engine, encoder->GetSamplerate(), 1000, 0.3f));
    EXPECT_NEAR(PeakAfter(bed, master, 200, 300), 0.8f, 0.02f);
    // A source starting in the high-priority input fades player, line and mic out.
    encoder->GetInputMixer(EncoderTypes::eiHighPriority)->IncActiveSourceCount(1);
    ASSERT_TRUE(WaitFor([&] { return encoder->IsInputMuted(EncoderTypes::eiPlayer); }, 5000));
    EXPECT_TRUE(encoder->IsInputMuted(EncoderTypes::eiMic));
    EXPECT_FALSE(encoder->IsInputMuted(EncoderTypes::eiPlayer3));
    EXPECT_FALSE(encoder->IsInputMuted(EncoderTypes::eiHighPriority));
    EXPECT_NEAR(PeakAfter(bed, master, 600, 300), 0.3f, 0.02f);
    encoder->GetInputMixer(EncoderTypes::eiHighPriority)->DecActiveSourceCount(1);
    ASSERT_TRUE(WaitFor([&] { return !encoder->IsInputMuted(EncoderTypes::eiPlayer); }, 5000));
    EXPECT_NEAR(PeakAfter(bed, master, 600, 300), 0.8f, 0.02f);
}

TEST(StreamingMixer, TheMicrophoneDucksThePlayersWhenTheOptionIsSet)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    encoder->GetInputChannel(EncoderTypes::eiSecondary)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.5f));
    TPeakMeter master(encoder->GetMixerChannel(EncoderTypes::emMaster));
    const float ducked = 0.5f * std::pow(10.0f, -12.0f / 20.0f);

    // Without the option the mic changes nothing.
    EXPECT_TRUE(encoder->ExecuteCommand(u"ENCODER INPUT MIC ON"_s));
    EXPECT_NEAR(PeakAfter(bed, master, 600, 300), 0.5f, 0.01f);
    // Switching the option on while the mic is open ducks at once, and the level changes with
    // the setting.
    encoder->SetOptions({EncoderTypes::eoDuckPlayerVolumeMic});
    EXPECT_NEAR(PeakAfter(bed, master, 300, 300), ducked, 0.01f);
    encoder->SetDuckLevel(-6);
    EXPECT_NEAR(PeakAfter(bed, master, 300, 300), 0.5f * std::pow(10.0f, -6.0f / 20.0f), 0.01f);
    encoder->SetDuckLevel(-12);
    // The toggle closes the mic: the players slide back.
    EXPECT_TRUE(encoder->ExecuteCommand(u"ENCODER INPUT MIC ON/OFF"_s));
    EXPECT_FALSE(encoder->GetInputEnabled(EncoderTypes::eiMic));
    EXPECT_NEAR(PeakAfter(bed, master, 600, 300), 0.5f, 0.01f);
    EXPECT_TRUE(encoder->ExecuteCommand(u"ENCODER INPUT MIC ON/OFF"_s));
    EXPECT_NEAR(PeakAfter(bed, master, 600, 300), ducked, 0.01f);
    // Changing the level while the mic is closed changes no volume.
    encoder->ExecuteCommand(u"ENCODER INPUT MIC OFF"_s);
    encoder->SetDuckLevel(-30);
    EXPECT_NEAR(PeakAfter(bed, master, 600, 300), 0.5f, 0.01f);
}

TEST(StreamingMixer, ConnectionsTakeTheRegionsTheyAreGiven)
{
    TStreamingBed bed({{u"encoder"_s, "[General]\nRegionCount=1\n"}});
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    ASSERT_EQ(encoder->GetEffectiveRegionCount(), 2);
    // Region 0 carries 0.2, region 1 carries 0.5.
    auto tone = bed.module()->GetEngine().createCallbackChannel(
        sendalon::audio::StreamFormat{encoder->GetSamplerate(), 4}, [](float* oFrames, std::int64_t iFrames) {
            for (std::int64_t frame = 0; frame < iFrames; ++frame) {
                oFrames[frame * 4] = oFrames[frame * 4 + 1] = 0.2f;
                oFrames[frame * 4 + 2] = oFrames[frame * 4 + 3] = 0.5f;
            }
            return iFrames;
        });
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(tone);
    Ref<TAircheckEncoderConnection> connection = Create<TAircheckEncoderConnection>(bed.instance());
    encoder->GetConnections()->Add(connection.get());
    struct Case {
        QString Regions;
        float Peak;
    };
    for (const Case& c : {Case{u"0"_s, 0.2f}, Case{u"1"_s, 0.5f}, Case{u"0-1"_s, 0.7f}, Case{u"5"_s, 0.0f}}) {
        TSetOfByte all;
        all.set();
        connection->SetRegions(ByteSetFromText(c.Regions, all));
        ASSERT_TRUE(connection->GetDownmix());
        TPeakMeter meter(connection->GetDownmix());
        EXPECT_NEAR(PeakAfter(bed, meter, 300, 300), c.Peak, 0.01f) << "regions " << c.Regions.toStdString();
    }
    // The stereo mixes take the first two channels of the master: region 0.
    TPeakMeter stereo(encoder->GetBusAudioSinks()[1]->GetHandle());
    EXPECT_NEAR(PeakAfter(bed, stereo, 300, 300), 0.2f, 0.01f);
}

TEST(StreamingMixer, SilenceCountsFromTheLastLoudBlock)
{
    TStreamingBed bed;
    std::atomic<std::int64_t> ticks{1000};
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance(), [&] { return ticks.load(); });
    ticks += 4000;
    bed.Advance(500);
    EXPECT_DOUBLE_EQ(encoder->GetSilenceDuration(), 4.0);
    // A tone below the level (-12 dB is 0.25) is silence as well.
    auto quiet = MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.2f);
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(quiet);
    ticks += 1000;
    bed.Advance(500);
    EXPECT_DOUBLE_EQ(encoder->GetSilenceDuration(), 5.0);
    encoder->SetSilenceLevel(-20);
    bed.Advance(500);
    EXPECT_DOUBLE_EQ(encoder->GetSilenceDuration(), 0.0);
    ticks += 2500;
    EXPECT_DOUBLE_EQ(encoder->GetSilenceDuration(), 2.5);
}

TEST(StreamingMixer, CommandsSwitchTheEncoderItsInputsOutputAndConnections)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    Ref<TAircheckEncoderConnection> first = Create<TAircheckEncoderConnection>(bed.instance());
    Ref<TAircheckEncoderConnection> second = Create<TAircheckEncoderConnection>(bed.instance());
    first->GetEncoderSettings()->SetAudioFormat(SendalonTypes::effWAV16);
    second->GetEncoderSettings()->SetAudioFormat(SendalonTypes::effWAV16);
    first->SetDirectory(bed.root() + u"/a"_s);
    second->SetDirectory(bed.root() + u"/b"_s);
    first->SetListenersOffset(3);
    second->SetListenersOffset(4);
    encoder->GetConnections()->Add(first.get());
    encoder->GetConnections()->Add(second.get());

    struct Step {
        QString Command;
        bool Known;
        TEncoderState State;
        bool LocalOutput;
        bool Line;
        bool FirstEnabled;
    };
    const Step steps[] = {
        {u"encoder connect"_s, false, EncoderTypes::esDisconnected, true, false, true},
        {u"ENCODER  CONNECT"_s, false, EncoderTypes::esDisconnected, true, false, true},
        {u"ENCODER CONNECT"_s, true, EncoderTypes::esConnected, true, false, true},
        {u"ENCODER CONNECT"_s, true, EncoderTypes::esConnected, true, false, true},
        {u"ENCODER LOCALOUTPUT ON/OFF"_s, true, EncoderTypes::esConnected, false, false, true},
        {u"ENCODER INPUT LINE ON"_s, true, EncoderTypes::esConnected, false, true, true},
        {u"ENCODER INPUT NOSUCH ON"_s, false, EncoderTypes::esConnected, false, true, true},
        {u"ENCODER CONNECTION 1 OFF"_s, true, EncoderTypes::esConnected, false, true, false},
        {u"ENCODER CONNECTION 1 ON/OFF"_s, true, EncoderTypes::esConnected, false, true, true},
        {u"ENCODER CONNECTION 3 ON"_s, true, EncoderTypes::esConnected, false, true, true},
        {u"ENCODER CONNECT/DISCONNECT"_s, true, EncoderTypes::esDisconnected, false, true, true},
        {u"ENCODER LOCALOUTPUT ON"_s, true, EncoderTypes::esDisconnected, true, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Command.toStdString());
        EXPECT_EQ(encoder->ExecuteCommand(step.Command), step.Known);
        EXPECT_EQ(encoder->GetState(), step.State);
        EXPECT_EQ(encoder->GetLocalOutputEnabled(), step.LocalOutput);
        EXPECT_EQ(encoder->GetInputEnabled(EncoderTypes::eiLine), step.Line);
        EXPECT_EQ(first->GetEnabled(), step.FirstEnabled);
        // Connecting switches every enabled connection on.
        EXPECT_EQ(second->GetState(), step.State == EncoderTypes::esConnected ? ecsConnected : ecsDisconnected);
        EXPECT_EQ(first->GetState(),
                  step.State == EncoderTypes::esConnected && step.FirstEnabled ? ecsConnected : ecsDisconnected);
    }
    EXPECT_TRUE(bed.LogTexts(SendalonTypes::lcError).contains(u"ENCODER CONNECTION 3 ON: there is no connection 3"_s));
    EXPECT_TRUE(WaitFor([&] { return encoder->GetListeners() == 7; }, 5000)) << encoder->GetListeners();

    // The command language reaches the encoder from the remote controller.
    bed.instance()->GetRemoteController()->ExecuteCommand(u"ENCODER CONNECT"_s);
    EXPECT_TRUE(WaitFor([&] { return encoder->GetState() == EncoderTypes::esConnected; }, 5000));
    encoder->Disconnect();
}

TEST(StreamingMixer, ALocalOutputPlaysItsBusOnTheChosenDeviceAndAnUnknownOneIsRefused)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    Ref<TLocalAudioEncoderConnection> local = Create<TLocalAudioEncoderConnection>(bed.instance());
    local->SetPlaybackDevice(u"unplugged-card"_s);
    encoder->GetConnections()->Add(local.get());
    encoder->Connect(true);
    EXPECT_EQ(local->GetState(), ecsDisconnected);
    EXPECT_TRUE(bed.LogTexts(SendalonTypes::lcError).join(u'\n').contains(u"Unknown playback device: unplugged-card"_s));
    encoder->Disconnect();

    // The silent output's device stands in for a sound card: the signal moves there, audible,
    // and back to the silent mixer when switched off, as often as asked.
    local->SetPlaybackDevice(NOAUDIO_DEVICE_ID);
    for (int round = 0; round < 2; ++round) {
        encoder->Connect(true);
        ASSERT_EQ(local->GetState(), ecsConnected) << bed.AllLogTexts().join(u'\n').toStdString();
        ASSERT_TRUE(local->GetDownmix());
        EXPECT_TRUE(local->GetPlaybackMixer()->GetHandle()->hasChannel(local->GetDownmix().get()));
        EXPECT_FLOAT_EQ(local->GetDownmix()->attribute(sendalon::audio::ChannelAttribute::Volume), 1.0f);
        encoder->Disconnect();
        EXPECT_EQ(local->GetState(), ecsDisconnected);
        EXPECT_EQ(local->GetPlaybackMixer()->GetHandle(), bed.module()->GetNoAudioMixer()->GetHandle());
        EXPECT_TRUE(bed.module()->GetNoAudioMixer()->GetHandle()->hasChannel(local->GetDownmix().get()));
    }
}

namespace {
// A sound-card input as its logical devices see it: a tone.
class TToneInput final : public TInterfacedObject, public virtual IRecordDeviceAccess {
public:
    explicit TToneInput(TAudioChannel iChannel) : fChannel(std::move(iChannel)) {}
    TAudioChannel AcquireRecordDevice() override { return fChannel; }
    void ReleaseRecordDevice() override {}

private:
    TAudioChannel fChannel;
};
}  // namespace

TEST(StreamingMixer, TheMicrophoneComesFromTheDeviceItsRoutingNodeIsAssignedTo)
{
    TStreamingBed bed;
    IRecordAudioRouting* routing = bed.instance()->GetRecordRouting();
    ASSERT_TRUE(routing);
    // The program's encoder module declares the microphone's node and makes the encoder that
    // follows it.
    TAudioRoutingNode node;
    ASSERT_TRUE(routing->TryGetNode(u"Encoder_Mic"_s, node));
    EXPECT_EQ(node.DefaultDeviceID, NOAUDIO_DEVICE_ID);
    Ref<TBassStreamingEncoder> encoder(dynamic_cast<TBassStreamingEncoder*>(bed.encoderModule()->GetEncoder().get()));
    ASSERT_TRUE(encoder);
    auto tone = MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 300, 0.4f);
    Ref<IRecordDevice> card = Create<TBassRecordDevice>(bed.instance(), Ref<IRecordDeviceAccess>(new TToneInput(tone)), 0, 2, 1, false,
                                                        u"Test"_s, u"TESTMIC"_s, u"Test microphone"_s, QString(), 0);
    bed.instance()->GetRecordDevices()->Add(card.get());
    TPeakMeter master(encoder->GetMixerChannel(EncoderTypes::emMaster));
    EXPECT_NEAR(PeakAfter(bed, master, 300, 300), 0.0f, 0.001f);

    routing->SetSingleAssignment(u"Encoder_Mic"_s, u"TESTMIC"_s);
    // The encoder takes the device when the routing tells it; the input stays closed until
    // switched on.
    bed.Advance(300);
    EXPECT_TRUE(WaitFor([&] {
        bed.Advance(100);
        return encoder->GetInputLevelInfo(EncoderTypes::eiMic) != nullptr;
    }, 5000));
    EXPECT_NEAR(PeakAfter(bed, master, 300, 300), 0.0f, 0.001f);
    encoder->SetInputEnabled(EncoderTypes::eiMic, true);
    EXPECT_NEAR(PeakAfter(bed, master, 300, 300), 0.4f, 0.02f);
    encoder->SetInputEnabled(EncoderTypes::eiMic, false);
    EXPECT_NEAR(PeakAfter(bed, master, 300, 300), 0.0f, 0.001f);
    // Back to no device: no input.
    routing->SetSingleAssignment(u"Encoder_Mic"_s, NOAUDIO_DEVICE_ID);
    EXPECT_TRUE(WaitFor([&] { return encoder->GetInputLevelInfo(EncoderTypes::eiMic) == nullptr; }, 5000));
    encoder->SetInputEnabled(EncoderTypes::eiMic, true);
    EXPECT_NEAR(PeakAfter(bed, master, 300, 300), 0.0f, 0.001f);
}

// Every stage, bus, input and connection has a chain of its own that works on what passes
// there and nowhere else; the encoder's chains come from its configuration, a connection's
// from its own section, and both survive a rebuild of the connection's path.
TEST(StreamingMixer, EachStageBusInputAndConnectionRunsItsOwnDSPChain)
{
    // Halve the master and quarter the second stereo mix, as a configuration run stored them.
    TStreamingBed bed({{u"encoder"_s, "[MasterDSPPlugin0]\nType=TestGain\nGain=0.5\n"
                                      "[StereoMix2BusDSPPlugin0]\nType=TestGain\nGain=0.5\n"
                                      "[StereoMix2BusDSPPlugin1]\nType=TestGain\nGain=0.5\n"}});
    RegisterTestGainPlugin(bed.instance());
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    ASSERT_EQ(encoder->GetMixerDSPPlugins(EncoderTypes::emMaster)->GetCount(), 1);
    ASSERT_EQ(encoder->GetBusDSPPlugins(EncoderTypes::ebStereoMix2)->GetCount(), 2);
    EXPECT_EQ(encoder->GetMixerDSPPlugins(EncoderTypes::emPlayerLine)->GetCount(), 0);
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.8f));
    encoder->GetInputChannel(EncoderTypes::eiPlayer3)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.8f));
    // Player 3 runs through a chain of its own: 0.8 + 0.8 * 0.25 = 1.0 before the master.
    encoder->GetInputDSPPlugins(EncoderTypes::eiPlayer3)->Add(TTestGainPlugin::Make(bed.instance(), 0.25).get());

    Ref<TAircheckEncoderConnection> connection = Create<TAircheckEncoderConnection>(bed.instance());
    connection->SetBus(EncoderTypes::ebStereoMix1);
    encoder->GetConnections()->Add(connection.get());
    connection->GetDSPPlugins()->Add(TTestGainPlugin::Make(bed.instance(), 0.2).get());
    ASSERT_TRUE(connection->GetDownmix());

    const TEncoderBusAudioSinks busses = encoder->GetBusAudioSinks();
    struct Case {
        const char* Where;
        TAudioChannel Channel;
        int Priority;
        float Peak;
    };
    const int after = TPeakMeter::AFTER_CHAIN;
    const Case cases[] = {
        {"pre-DSP master", encoder->GetMixerChannel(EncoderTypes::emMasterPreDSP), after, 1.0f},
        {"master, ahead of its chain", encoder->GetMixerChannel(EncoderTypes::emMaster), 100000, 1.0f},
        {"master", encoder->GetMixerChannel(EncoderTypes::emMaster), after, 0.5f},
        {"main bus", busses[0]->GetHandle(), after, 0.5f},
        {"stereo mix 2", busses[2]->GetHandle(), after, 0.125f},
        {"stereo mix 1", busses[1]->GetHandle(), after, 0.5f},
        {"the connection", connection->GetDownmix(), after, 0.1f},
    };
    std::vector<std::unique_ptr<TPeakMeter>> meters;
    for (const Case& c : cases)
        meters.push_back(std::make_unique<TPeakMeter>(c.Channel, c.Priority));
    bed.Advance(300);
    for (auto& meter : meters)
        meter->Reset();
    bed.Advance(300);
    for (std::size_t index = 0; index < std::size(cases); ++index)
        EXPECT_NEAR(meters[index]->Peak(), cases[index].Peak, 0.01f) << cases[index].Where;

    // The connection's chain is stored with it, and a copy made from that runs it too.
    Ref<IConfigValues> stored = connection->GetConfig();
    Ref<TAircheckEncoderConnection> copy = Create<TAircheckEncoderConnection>(bed.instance());
    copy->SetConfig(stored.get());
    ASSERT_EQ(copy->GetDSPPlugins()->GetCount(), 1);
    encoder->GetConnections()->Add(copy.get());
    ASSERT_TRUE(copy->GetDownmix());
    // Moving to another bus rebuilds the path; the chain goes along.
    copy->SetBus(EncoderTypes::ebMain);
    ASSERT_TRUE(copy->GetDownmix());
    TPeakMeter copied(copy->GetDownmix(), TPeakMeter::AFTER_CHAIN);
    EXPECT_NEAR(PeakAfter(bed, copied, 300, 300), 0.1f, 0.01f);
}

// A configuration run loads the same chains but leaves the signal as it is.
TEST(StreamingMixer, OutsideThePlayoutTheChainsStandStill)
{
    TStreamingBed bed({{u"encoder"_s, "[MasterDSPPlugin0]\nType=TestGain\nGain=0.5\n"}}, true, false);
    RegisterTestGainPlugin(bed.instance());
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    ASSERT_EQ(encoder->GetMixerDSPPlugins(EncoderTypes::emMaster)->GetCount(), 1);
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.8f));
    Ref<TAircheckEncoderConnection> connection = Create<TAircheckEncoderConnection>(bed.instance());
    encoder->GetConnections()->Add(connection.get());
    connection->GetDSPPlugins()->Add(TTestGainPlugin::Make(bed.instance(), 0.2).get());
    ASSERT_TRUE(connection->GetDownmix());
    TPeakMeter master(encoder->GetMixerChannel(EncoderTypes::emMaster), TPeakMeter::AFTER_CHAIN);
    TPeakMeter downmix(connection->GetDownmix(), TPeakMeter::AFTER_CHAIN);
    bed.Advance(300);
    master.Reset();
    downmix.Reset();
    bed.Advance(300);
    EXPECT_NEAR(master.Peak(), 0.8f, 0.01f);
    EXPECT_NEAR(downmix.Peak(), 0.8f, 0.01f);
}

// The total of all connections' listeners is published for the logic engine.
TEST(StreamingMixer, TheListenerTotalIsALogicParameter)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    Ref<ILogicEngine> engine = LogicEngineOf(bed.instance());
    ASSERT_TRUE(engine);
    const auto value = [&] {
        TParameterValue result;
        return engine->TryGetParameterValue(u"Encoder/Listeners"_s, result) ? result.IntegerValue : -1;
    };
    ASSERT_TRUE(WaitFor([&] { return value() == 0; }, 5000));
    bool declared = false;
    for (const TParameterInfo& info : engine->GetParameters())
        if (info.ID == u"Encoder/Listeners"_s) {
            declared = true;
            EXPECT_EQ(info.Access, paRead);
        }
    EXPECT_TRUE(declared);
    Ref<TAircheckEncoderConnection> first = Create<TAircheckEncoderConnection>(bed.instance());
    Ref<TAircheckEncoderConnection> second = Create<TAircheckEncoderConnection>(bed.instance());
    encoder->GetConnections()->Add(first.get());
    encoder->GetConnections()->Add(second.get());
    first->SetListenersOffset(3);
    second->SetListenersOffset(4);
    EXPECT_TRUE(WaitFor([&] { return value() == 7; }, 10000)) << value();
    encoder->GetConnections()->Delete(1);
    EXPECT_TRUE(WaitFor([&] { return value() == 3; }, 10000)) << value();
}

// A stored rate no mixer can run at (a hand-edited or damaged file) costs the station its
// stream: the encoder keeps to the system's rate instead, says so in the log, and streams.
TEST(StreamingMixer, AStoredSampleRateNoMixerRunsAtFallsBackToTheSystemRate)
{
    for (const QByteArray& stored : {QByteArray("0"), QByteArray("-44100"), QByteArray("5000000")}) {
        SCOPED_TRACE(stored.toStdString());
        TStreamingBed bed({{u"encoder"_s, "[General]\nSampleRate=" + stored + "\n"}});
        Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
        const int system = InstanceSystemSampleRate(bed.instance());
        EXPECT_EQ(encoder->GetSamplerate(), system);
        EXPECT_EQ(encoder->GetMixerChannel(EncoderTypes::emMaster)->format().sampleRate, system);
        EXPECT_TRUE(bed.LogTexts(SendalonTypes::lcError).join(u'\n').contains(
            u"Invalid encoder sample rate: %1"_s.arg(QString::fromLatin1(stored))))
            << bed.AllLogTexts().join(u'\n').toStdString();
        encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.5f));
        TPeakMeter master(encoder->GetMixerChannel(EncoderTypes::emMaster));
        EXPECT_NEAR(PeakAfter(bed, master, 200, 300), 0.5f, 0.02f);
    }
}
