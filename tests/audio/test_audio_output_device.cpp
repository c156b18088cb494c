// The logical playback device over a physical output that the test renders offline: its
// layout, opening on first use and closing on last release, failures of the output, and the
// samples its channel range puts on the output's channels.
#include "../platform/audio/test_engine_support.h"
#include "audio_test_card.h"
#include "app/factory/factory.h"
#include "audio/dsp/bass_dsp_plugin_list.h"
#include "audio/output/bass_mixer.h"
#include "audio/output/bass_playback_device.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "classes/persist/field_table.h"
#include "platform/audio/engine/mixer.h"
#include "test_audio_output_support.h"

#include <gtest/gtest.h>

#include <thread>

using namespace sendalon::audio;
using sendalon::audio::ProcessContext;
using sendalon::audio::Processor;
using namespace Qt::Literals::StringLiterals;
using sendalon::audio::testing::RampDecoder;
using sendalon::audio::testing::RampSample;
using sendalon::audio::testing::RealtimeAllocations;

namespace {

// The mixer of an output that can be muted.
class TMutableMixer final : public TBassMixer {
    SENDALON_CLASS(TMutableMixer, TBassMixer)
public:
    TMutableMixer(IInstanceData* iInstance, TMixerChannel iChannel, const bool& iMuted)
        : TBassMixer(iInstance, std::move(iChannel), 1), fMuted(iMuted)
    { }
    bool IsMuted() override { return fMuted; }

private:
    // Bound to the output's own field instead of a copy, so a test that flips fMuted changes the
    // answer of the next IsMuted call; the output has to be alive at that call.
    const bool& fMuted;
};

// A physical output as a sound card's would be: a mixer of the engine that the test renders,
// opened through a counted sink, able to fail and to be muted.
class TTestOutput final : public TInterfacedObject, public virtual IAudioSinkProvider {
public:
    TTestOutput(IInstanceData* iInstance, Engine& iEngine, int iChannels)
        : fInstance(iInstance),
          fMixer(iEngine.createMixer(StreamFormat {44100, iChannels}, MixerOptions {})),
          fSink(Create<TMutableMixer>(iInstance, fMixer, fMuted))
    { }

    // Each call wraps the one shared fSink in a new slave with a counting locker of its own, so a
    // test can hold opens against releases without looking into the device.
    Ref<IAudioSink> Open() override
    {
        // Counted before the failure check, so a refused open raises fOpens but has no release to
        // match. After one failure and one success that was let go, fOpens is 2 and fReleases 1.
        ++fOpens;
        if (fFailures > 0) {
            --fFailures;
            throw EBassAudio(u"Init: the card is gone"_s);
        }
        return Create<TBassSlaveMixer>(fInstance, Ref<IAudioSink>(fSink.get()),
                                       Ref<IInterface>(new audiotest::TCountingLocker(fReleases)));
    }
    bool IsMuted() override { return fMuted; }

    // Frames of the output's mixer, pulled as a device would.
    std::vector<float> Render(int iFrames) { return audiotest::PullMixer(fMixer, iFrames); }

    bool fMuted = false;
    IInstanceData* fInstance;
    TMixerChannel fMixer;
    // Has to stay declared after fMixer: members are initialised in order of declaration, and the
    // constructor builds this one from fMixer.
    Ref<TBassMixer> fSink;
    int fOpens = 0;
    int fReleases = 0;
    int fFailures = 0;

protected:
    ~TTestOutput() override = default;
};

// x * Gain + Offset on every channel: the order in which two of them ran shows in the result.
class TAffineProcessor final : public Processor {
public:
    TAffineProcessor(float iGain, float iOffset) : fGain(iGain), fOffset(iOffset) { }
    void process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept override
    {
        // The buffer is interleaved, so frames times channels covers each sample once; the work is
        // done in place and allocates nothing.
        for (int i = 0; i < iFrames * iContext.channels; ++i)
            ioFrames[i] = ioFrames[i] * fGain + fOffset;
    }

private:
    const float fGain;
    const float fOffset;
};

class TTestAffinePlugin final : public TBaseBassDSPPlugin, public virtual IStreamDSPPlugin {
    SENDALON_CLASS(TTestAffinePlugin, TBaseBassDSPPlugin)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TestAffine").Description("Test affine").Add(PersistentFields<TTestAffinePlugin>());
    }
    static void DeclareFields(TFieldDecl<TTestAffinePlugin>& f)
    {
        // The first plug-in of the chain test sets Gain alone and the second Offset alone, so the
        // values left out must come to 1 and 0, which change nothing.
        f.Float(&TTestAffinePlugin::fGain, "Gain", 1);
        f.Float(&TTestAffinePlugin::fOffset, "Offset", 0);
    }
    explicit TTestAffinePlugin(IInstanceData* iInstance) : TBaseBassDSPPlugin(iInstance) { }

protected:
    ~TTestAffinePlugin() override = default;
    void DoAttachWorkerStream() override
    {
        // Made anew at each attach from the settings of that moment. The processor's own copies
        // are const, so a later change of fGain or fOffset is not heard until the next attach.
        fProcessor = std::make_shared<TAffineProcessor>(float(fGain), float(fOffset));
        AddWorkerProcessor(fProcessor);
    }
    void DoDetachWorkerStream() override
    {
        // The raw pointer tells which processor to take out, so the removal has to come before the
        // reset that clears it.
        RemoveWorkerProcessor(fProcessor.get());
        fProcessor.reset();
    }

private:
    double fGain = 1;
    double fOffset = 0;
    std::shared_ptr<Processor> fProcessor;
};

struct TCard {
    audiotest::TAudioTestInstance instance;
    Ref<TTestOutput> output;

    explicit TCard(int iChannels) : output(new TTestOutput(instance.get(), instance.engine(), iChannels)) { }

    // iOffset counts the card's channels from 0 and iCount is the width of the range. Several
    // devices can be made over the one output.
    Ref<TBassPlaybackDevice> Device(int iOffset, int iCount, int iRegions, const QString& iID = u"TEST:1"_s)
    {
        return Create<TBassPlaybackDevice>(instance.get(), Ref<IAudioSinkProvider>(output.get()), iOffset, iCount,
                                           iRegions, u"TEST"_s, iID, u"Test card"_s, u"Test card, channels"_s,
                                           DEVICE_SORTORDER_NATIVE);
    }
    // Sources of the card's mixer: the range mixers of the open devices.
    std::size_t Ranges() { return output->fMixer->channels().size(); }
};

}  // namespace

TEST(AudioOutputDevice, RegionsDivideTheRangeEvenly)
{
    struct Case {
        int channels;
        int regions;
        bool valid;
        bool multiRegion;
    };
    // A valid layout has at least one region and no channel left over: 4 channels in 2 regions
    // give 2 each, while 4 in 3 would leave 1.
    const Case cases[] = {
        {4, 2, true, true}, {2, 1, true, false}, {6, 3, true, true}, {4, 3, false, false}, {4, 0, false, false},
    };
    TCard card(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels, " << c.regions << " regions");
        if (!c.valid) {
            EXPECT_THROW(card.Device(0, c.channels, c.regions), EAudioLayoutError);
            continue;
        }
        Ref<TBassPlaybackDevice> device = card.Device(0, c.channels, c.regions);
        EXPECT_EQ(device->GetCapabilities().Contains(TPlaybackDeviceCapability::pdcMultiRegion), c.multiRegion);
        EXPECT_EQ(device->GetChannelCount(), c.channels);
        EXPECT_EQ(device->GetRegionCount(), c.regions);
        Ref<IAudioSink> sink = device->Open();
        EXPECT_EQ(sink->GetChannelCount(), c.channels);
        EXPECT_EQ(sink->GetRegionCount(), c.regions);
        EXPECT_EQ(sink->GetChannelsPerRegion(), c.channels / c.regions);
        EXPECT_EQ(sink->GetSamplerate(), 44100);
    }
    // Each valid pass drops its sink at the end of the loop body, so no open is left without its
    // release here.
    EXPECT_EQ(card.output->fOpens, card.output->fReleases);
}

TEST(AudioOutputDevice, OpensOnFirstUseAndClosesOnLastRelease)
{
    TCard card(2);
    Ref<TBassPlaybackDevice> device = card.Device(0, 2, 1);
    EXPECT_EQ(device->GetID(), u"TEST:1"_s);
    EXPECT_EQ(device->GetDeviceClass(), u"TEST"_s);
    EXPECT_EQ(device->GetSortOrder(), DEVICE_SORTORDER_NATIVE);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(card.output->fOpens, 0);

    Ref<IAudioSink> first = device->Open();
    Ref<IAudioSink> second = device->Open();
    // Each client gets a sink object of its own, yet both hand out the same range mixer, and the
    // card was opened once for the two.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->GetHandle(), second->GetHandle());
    EXPECT_EQ(card.output->fOpens, 1);
    EXPECT_EQ(device->GetUseCount(), 2);
    EXPECT_EQ(card.Ranges(), 1u);
    // The range mixer is itself a source in the card's mixer, which is how its samples reach the
    // card; closing has to take it out again, or Ranges would stay at 1.
    EXPECT_TRUE(card.output->fMixer->hasChannel(first->GetHandle().get()));

    first = nullptr;
    EXPECT_TRUE(device->IsOpen());
    EXPECT_EQ(card.output->fReleases, 0);
    second = nullptr;
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(card.Ranges(), 0u);
    EXPECT_EQ(card.output->fReleases, 1);

    // A locker alone keeps the device open as well.
    Ref<IInterface> locker = device->GetLocker();
    EXPECT_TRUE(device->IsOpen());
    EXPECT_EQ(card.output->fOpens, 2);
    EXPECT_EQ(card.Ranges(), 1u);
    locker = nullptr;
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(card.Ranges(), 0u);
    EXPECT_EQ(card.output->fReleases, 2);
}

TEST(AudioOutputDevice, AFailedOpenLeavesTheDeviceClosedAndTheNextOneStartsOver)
{
    TCard card(6);
    Ref<TBassPlaybackDevice> device = card.Device(2, 2, 1);
    card.output->fFailures = 1;
    EXPECT_THROW(device->Open(), EBassAudio);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(device->GetUseCount(), 0);
    EXPECT_EQ(card.Ranges(), 0u);

    Ref<IAudioSink> sink = device->Open();
    // The refused attempt counts here too, while fReleases below reaches 1, since the refused one
    // made no locker.
    EXPECT_EQ(card.output->fOpens, 2);
    EXPECT_TRUE(device->IsOpen());
    EXPECT_EQ(device->GetUseCount(), 1);
    sink = nullptr;
    EXPECT_EQ(card.output->fReleases, 1);

    // A range the card does not have: the card is opened, refuses the range mixer and is
    // released again at once; every attempt starts over.
    Ref<TBassPlaybackDevice> outside = card.Device(4, 4, 2, u"TEST:5/8"_s);
    // Offset 4 with 4 channels asks for channels 4 to 7, and the card ends at 5. The layout itself
    // divides evenly, 4 by 2, so making the device succeeds and the range fails at opening. Coming
    // in with 2 opens and 1 release, the first attempt ends at 3 and 2, the second at 4 and 3.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_THROW(outside->GetLocker(), EBassAudio);
        EXPECT_FALSE(outside->IsOpen());
        EXPECT_EQ(card.output->fOpens, 2 + attempt);
        EXPECT_EQ(card.output->fReleases, 1 + attempt);
        EXPECT_EQ(card.Ranges(), 0u);
    }
}

TEST(AudioOutputDevice, MutedFollowsThePhysicalOutput)
{
    TCard card(2);
    Ref<TBassPlaybackDevice> device = card.Device(0, 2, 1);
    // Opened before the state changes, so the loop shows that a sink already handed out follows
    // the output; going back to true covers both directions.
    Ref<IAudioSink> sink = device->Open();
    for (bool muted : {true, false, true}) {
        card.output->fMuted = muted;
        EXPECT_EQ(device->IsMuted(), muted);
        EXPECT_EQ(sink->IsMuted(), muted);
    }
}

// The device with the ID of the third and fourth channel of a six-channel card plays a stereo
// source on exactly those channels, sample for sample, and the card learns that it plays.
TEST(AudioOutputDevice, AStereoPairFeedsExactlyItsChannelsOfTheCard)
{
    TCard card(6);
    outputtest::TMessageRecorder recorder(card.instance.get());
    recorder.BeginObserve(card.output->fSink.get());
    // Offset 2 counts from 0 and is the third channel, which the ID writes as 3.
    Ref<TBassPlaybackDevice> device = card.Device(2, 2, 1, u"BASS:1:3/4"_s);
    Ref<IAudioSink> sink = device->Open();

    auto source = card.instance.engine().createDecodeChannel(std::make_unique<RampDecoder>(44100, 2, 100000));
    ASSERT_TRUE(sink->GetHandle()->addChannel(source));
    // Told to the client's sink, passed on to the range mixer and from there to the card's mixer,
    // which is the one the recorder observes.
    sink->IncActiveSourceCount(1);
    EXPECT_EQ(card.output->fSink->GetActiveSourceCount(), 1);

    const std::uint64_t allocations = RealtimeAllocations();
    const int frames = 4410;
    const std::vector<float> out = card.output->Render(frames);
    EXPECT_EQ(RealtimeAllocations(), allocations) << "the pull allocated";
    int mismatches = 0;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < 6; ++c) {
            // The source's two channels land on channels 2 and 3, and the rest must be exactly 0.
            // Comparing floats for equality works because nothing on the way scales or resamples:
            // source and card both run at 44100.
            const float expected = c == 2 ? RampSample(f, 0) : c == 3 ? RampSample(f, 1) : 0.0f;
            // Interleaved index: frame 1, channel 2 is at 1 * 6 + 2 = 8. Every mismatch is
            // counted, but just the first 5 are printed, so that a shifted range does not flood
            // the log.
            if (out[std::size_t(f) * 6 + std::size_t(c)] != expected && ++mismatches <= 5)
                ADD_FAILURE() << "frame " << f << ", channel " << c << ": " << out[std::size_t(f) * 6 + std::size_t(c)]
                              << " instead of " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);

    sink->GetHandle()->removeChannel(source.get());
    sink->DecActiveSourceCount(1);
    // The events travel through a message queue, so they are taken after it has settled; the count
    // went 0, 1, 0, which gives one '+' and one '-'.
    ASSERT_TRUE(recorder.Settle());
    const TObjectID card_ = card.output->fSink->GetObjectID();
    EXPECT_EQ(recorder.TakeMixerEvents(), (std::vector<std::pair<char, TObjectID>> {{'+', card_}, {'-', card_}}));
}

// The chain configured for the device runs on its range, first plug-in first, only while the
// device is open, and leaves the card's other channels alone.
TEST(AudioOutputDevice, ItsDSPChainFromTheConfigurationProcessesTheRangeInOrder)
{
    TCard card(6);
    FactoryOf(card.instance.get())
        ->RegisterClass(IID_IStreamDSPPlugin, CreateAdapter(TTestAffinePlugin::ClassInfo()).get(), 0);
    IConfiguration* config = card.instance->GetConfig();
    // The section name holds the device ID and the plug-in's place in the chain, counted from 0;
    // the ID in it has to match the one given to Device below.
    const QString prefix = u"Playback_BASS:1:3/4_DSPPlugin"_s;
    config->WriteString(u"bass"_s, prefix + u"0"_s, u"Type"_s, u"TestAffine"_s);
    config->WriteString(u"bass"_s, prefix + u"0"_s, u"Gain"_s, u"2"_s);
    config->WriteString(u"bass"_s, prefix + u"1"_s, u"Type"_s, u"TestAffine"_s);
    config->WriteString(u"bass"_s, prefix + u"1"_s, u"Offset"_s, u"0.25"_s);

    Ref<TBassPlaybackDevice> device = card.Device(2, 2, 1, u"BASS:1:3/4"_s);
    Ref<IStreamDSPPluginList> chain = device->GetDSPPlugins();
    ASSERT_EQ(chain->GetCount(), 2);
    auto* first = dynamic_cast<TBaseBassDSPPlugin*>(chain->GetDSPPlugin(0).get());
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->GetAttachedChannel());

    // The second round shows that the chain, once detached by closing, attaches again at the next
    // opening; the same plug-in object is checked in both.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first opening" : "opened again");
        Ref<IAudioSink> sink = device->Open();
        EXPECT_EQ(first->GetAttachedChannel(), TAudioChannel(sink->GetHandle()));
        auto source = card.instance.engine().createDecodeChannel(std::make_unique<RampDecoder>(44100, 2, 100000));
        ASSERT_TRUE(sink->GetHandle()->addChannel(source));
        const std::uint64_t allocations = RealtimeAllocations();
        const std::vector<float> out = card.output->Render(2205);
        EXPECT_EQ(RealtimeAllocations(), allocations) << "the pull allocated";
        int mismatches = 0;
        for (int f = 0; f < 2205; ++f) {
            for (int c = 0; c < 6; ++c) {
                // A sample of 0.5 becomes 0.5 * 2 + 0.25 = 1.25; in the wrong order it would be
                // (0.5 + 0.25) * 2 = 1.5. Silent channels expect 0: a chain running on the whole
                // card would lift them to 0.25.
                const float expected = c == 2 ? RampSample(f, 0) * 2.0f + 0.25f
                    : c == 3                  ? RampSample(f, 1) * 2.0f + 0.25f
                                              : 0.0f;
                if (out[std::size_t(f) * 6 + std::size_t(c)] != expected && ++mismatches <= 5)
                    ADD_FAILURE() << "frame " << f << ", channel " << c << ": "
                                  << out[std::size_t(f) * 6 + std::size_t(c)] << " instead of " << expected;
            }
        }
        EXPECT_EQ(mismatches, 0);
        sink->GetHandle()->removeChannel(source.get());
        sink = nullptr;
        EXPECT_FALSE(device->IsOpen());
        EXPECT_FALSE(first->GetAttachedChannel());
    }
}

// Clients open and drop sinks and lockers from their own threads: the device ends closed, the
// card was released as often as it was opened, and its count of active sources is back at 0.
TEST(AudioOutputDevice, ClientsOnSeveralThreadsOpenAndReleaseItSafely)
{
    TCard card(4);
    Ref<TBassPlaybackDevice> device = card.Device(0, 4, 2);
    std::vector<std::thread> clients;
    for (int client = 0; client < 3; ++client) {
        clients.emplace_back([device, client] {
            for (int i = 0; i < 200; ++i) {
                // Two clients play through sinks and the third holds bare lockers, so both ways of
                // opening race each other.
                if (client == 2) {
                    Ref<IInterface> locker = device->GetLocker();
                    continue;
                }
                Ref<IAudioSink> sink = device->Open();
                sink->IncActiveSourceCount(1);
                // 67 of a client's 200 sinks give their count back here; the other 133 leave it to
                // the sink's destruction.
                if (i % 3 == 0)
                    sink->DecActiveSourceCount(1);  // the rest goes back when the sink goes
            }
        });
    }
    for (auto& client : clients)
        client.join();
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(device->GetUseCount(), 0);
    EXPECT_EQ(card.Ranges(), 0u);
    // How often the card opens depends on how the threads overlap, from 1 to 600 times, so the
    // figure itself is left open and the releases are held against it.
    EXPECT_GE(card.output->fOpens, 1);
    EXPECT_EQ(card.output->fReleases, card.output->fOpens);
    EXPECT_EQ(card.output->fSink->GetActiveSourceCount(), 0);
}
