// The virtual mixer over logical devices of cards that the test renders offline: each region
// plays into its routed device, a routing change moves it, a missing or failing device falls
// back, and counts and regions stay consistent while routing changes race with sources.
#include "test_audio_module_bed.h"
#include "audio_test_card.h"

#include "audio/module/bass_virtual_mixer.h"
#include "audio/output/bass_playback_device.h"
#include "audio/routing/audio_routing.h"
#include "classes/lists/base_list.h"
#include "platform/audio/engine/audio_toolbox.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using namespace sendalon::audio;
using namespace Qt::Literals::StringLiterals;
using moduletest::TModuleBed;

namespace {

// A sound card as its logical devices see it: a mixer the test renders, opened through counted
// sinks, able to fail.
class TTestCard final : public TInterfacedObject, public virtual IAudioSinkProvider {
public:
    TTestCard(IInstanceData* iInstance, Engine& iEngine, int iChannels, int iRate)
        : fInstance(iInstance),
          fMixer(iEngine.createMixer(StreamFormat {iRate, iChannels}, MixerOptions {})),
          fSink(Create<TBassMixer>(iInstance, fMixer, 1))
    { }

    Ref<IAudioSink> Open() override
    {
        if (fFailing)
            throw EBassAudio(u"Init: the card is gone"_s);
        return Create<TBassSlaveMixer>(fInstance, Ref<IAudioSink>(fSink.get()),
                                       Ref<IInterface>(new audiotest::TCountingLocker(fReleases)));
    }
    bool IsMuted() override { return fMuted; }

    std::vector<float> Render(int iFrames) { return audiotest::PullMixer(fMixer, iFrames); }

    IInstanceData* fInstance;
    TMixerChannel fMixer;
    Ref<TBassMixer> fSink;
    std::atomic<int> fReleases {0};
    std::atomic<bool> fFailing {false};
    std::atomic<bool> fMuted {false};

protected:
    ~TTestCard() override = default;
};

// Channel c of every frame is Level(c): which pair reached which card shows in the values.
float Level(int iChannel) { return 0.125f * float(iChannel + 1); }

// Every frame of iFrames equals iExpected (one value per card channel).
::testing::AssertionResult AllFramesAre(const std::vector<float>& iFrames, const std::vector<float>& iExpected)
{
    const std::size_t channels = iExpected.size();
    for (std::size_t i = 0; i < iFrames.size(); ++i) {
        if (std::fabs(iFrames[i] - iExpected[i % channels]) > 1e-6f)
            return ::testing::AssertionFailure() << "frame " << i / channels << ", channel " << i % channels << ": "
                                                 << iFrames[i] << " instead of " << iExpected[i % channels];
    }
    return ::testing::AssertionSuccess();
}

bool WaitFor(const std::function<bool()>& iCondition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!iCondition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct TVirtualMixerBed {
    explicit TVirtualMixerBed(const QStringList& iRegions = {}) : fRegions(iRegions) { }

    // The routing over the devices added so far. Made after them, so that no change message
    // of the device list is still on its way to the routing when a mixer starts observing it.
    void StartRouting()
    {
        TPlaybackRoutingSetup setup = bed.setup();
        setup.RegionNames = fRegions;
        routing = Create<TPlaybackAudioRouting>(bed.instance(), bed.playbackDevices(), setup);
        routing->RegisterDefaultNodes();
    }

    // A card of iChannels channels with one logical device over all of them in iRegions
    // regions, listed as iID.
    Ref<TTestCard> AddCard(const QString& iID, int iChannels = 2, int iRegions = 1)
    {
        Ref<TTestCard> card(new TTestCard(bed.instance(), bed.module()->GetEngine(), iChannels,
                                          InstanceSystemSampleRate(bed.instance())));
        Ref<TBassPlaybackDevice> device
            = Create<TBassPlaybackDevice>(bed.instance(), Ref<IAudioSinkProvider>(card.get()), 0, iChannels, iRegions,
                                          u"TEST"_s, iID, iID, QString(), DEVICE_SORTORDER_NATIVE);
        bed.playbackDevices()->Add(device.get());
        return card;
    }

    // A source of iChannels channels of constant levels, playing into the virtual mixer.
    TAudioChannel Play(TBassVirtualMixer& iMixer)
    {
        const int channels = iMixer.GetChannelCount();
        TAudioChannel source = bed.module()->GetEngine().createCallbackChannel(
            StreamFormat {iMixer.GetSamplerate(), channels}, [channels](float* oFrames, std::int64_t iFrames) {
                for (std::int64_t f = 0; f < iFrames; ++f)
                    for (int c = 0; c < channels; ++c)
                        oFrames[f * channels + c] = Level(c);
                return iFrames;
            });
        EXPECT_TRUE(iMixer.GetHandle()->addChannel(source));
        iMixer.IncActiveSourceCount(1);
        return source;
    }

    // Assigns iDeviceID to iNodeID and waits until the routing's change message has moved
    // region 0 of the mixer onto that device.
    void Route(TBassVirtualMixer& iMixer, const QString& iNodeID, const QString& iDeviceID)
    {
        routing->SetSingleAssignment(iNodeID, iDeviceID);
        ASSERT_TRUE(WaitFor([&] {
            Ref<IPlaybackDevice> device = iMixer.GetRegionDevice(0);
            return device && device->GetID() == iDeviceID;
        })) << "region 0 never reached "
            << iDeviceID.toStdString();
    }

    QStringList Errors() const { return bed.logTexts(SendalonTypes::lcError); }

    TModuleBed bed;
    Ref<TPlaybackAudioRouting> routing;
    QStringList fRegions;
};

const std::vector<float> kSilentPair {0.0f, 0.0f};

}  // namespace

TEST(AudioVirtualMixer, AnUnknownNodeIsRefused)
{
    TVirtualMixerBed vm;
    vm.StartRouting();
    EXPECT_THROW(
        Create<TBassVirtualMixer>(vm.bed.instance(), Ref<IPlaybackAudioRouting>(vm.routing.get()), u"Nobody"_s),
        EAudioRoutingError);
}

// A player node with two active regions: three stereo pairs, each played into its own card,
// and each card's output counts the sources playing through the virtual mixer.
TEST(AudioVirtualMixer, EachRegionPlaysIntoItsRoutedDevice)
{
    TVirtualMixerBed vm({u"North"_s, u"South"_s});
    Ref<TTestCard> a = vm.AddCard(u"CARD:A"_s);
    Ref<TTestCard> b = vm.AddCard(u"CARD:B"_s);
    Ref<TTestCard> c = vm.AddCard(u"CARD:C"_s);
    vm.StartRouting();
    vm.routing->AddNode(u"Player1"_s, DEFAULT_ROUTING_NODE, QString(), u"Players\\Player 1"_s, 10,
                        TPlaybackRoutingNodeClass::ncPlayback, {});
    vm.routing->SetSingleAssignment(u"Player1"_s, u"CARD:A"_s);
    vm.routing->SetSingleAssignment(RegionNodeID(u"Player1"_s, 1), u"CARD:B"_s);
    vm.routing->SetSingleAssignment(RegionNodeID(u"Player1"_s, 2), u"CARD:C"_s);

    Ref<TBassVirtualMixer> mixer
        = Create<TBassVirtualMixer>(vm.bed.instance(), Ref<IPlaybackAudioRouting>(vm.routing.get()), u"Player1"_s);
    EXPECT_EQ(mixer->GetRegionCount(), 3);
    EXPECT_EQ(mixer->GetChannelCount(), 6);
    EXPECT_EQ(mixer->GetChannelsPerRegion(), 2);
    EXPECT_FALSE(mixer->IsOnNoAudio());
    TAudioChannel source = vm.Play(*mixer);

    EXPECT_TRUE(AllFramesAre(a->Render(2000), {Level(0), Level(1)}));
    EXPECT_TRUE(AllFramesAre(b->Render(2000), {Level(2), Level(3)}));
    EXPECT_TRUE(AllFramesAre(c->Render(2000), {Level(4), Level(5)}));
    for (TTestCard* card : {a.get(), b.get(), c.get()})
        EXPECT_EQ(card->fSink->GetActiveSourceCount(), 1);

    mixer->DecActiveSourceCount(1);
    for (TTestCard* card : {a.get(), b.get(), c.get()})
        EXPECT_EQ(card->fSink->GetActiveSourceCount(), 0);
    EXPECT_TRUE(vm.Errors().isEmpty()) << vm.Errors().join(u" | "_s).toStdString();

    // Gone, it leaves nothing in the cards: each plays silence and its device is released.
    mixer->GetHandle()->removeChannel(source.get());
    mixer.reset();
    EXPECT_TRUE(AllFramesAre(a->Render(500), kSilentPair));
    EXPECT_EQ(a->fReleases, 1);
}

// A device wide enough for all regions takes the whole mixer on region 0, channel for
// channel, and the other regions stay unconnected.
TEST(AudioVirtualMixer, ADeviceWithAsManyRegionsTakesTheWholeMixer)
{
    TVirtualMixerBed vm({u"North"_s, u"South"_s});
    Ref<TTestCard> wide = vm.AddCard(u"CARD:WIDE"_s, 6, 3);
    Ref<TTestCard> b = vm.AddCard(u"CARD:B"_s);
    vm.StartRouting();
    vm.routing->AddNode(u"Player1"_s, DEFAULT_ROUTING_NODE, QString(), u"Players\\Player 1"_s, 10,
                        TPlaybackRoutingNodeClass::ncPlayback, {});
    vm.routing->SetSingleAssignment(u"Player1"_s, u"CARD:WIDE"_s);
    vm.routing->SetSingleAssignment(RegionNodeID(u"Player1"_s, 1), u"CARD:B"_s);

    Ref<TBassVirtualMixer> mixer
        = Create<TBassVirtualMixer>(vm.bed.instance(), Ref<IPlaybackAudioRouting>(vm.routing.get()), u"Player1"_s);
    vm.Play(*mixer);
    EXPECT_TRUE(AllFramesAre(wide->Render(2000), {Level(0), Level(1), Level(2), Level(3), Level(4), Level(5)}));
    EXPECT_TRUE(AllFramesAre(b->Render(2000), kSilentPair));
    EXPECT_FALSE(mixer->GetRegionDevice(1));
    EXPECT_EQ(b->fSink->GetActiveSourceCount(), 0);

    // A change that gives every region what it had does not reconnect: the same reader stays.
    const auto before = wide->fMixer->channels();
    vm.routing->AddNode(u"Other"_s, QString(), QString(), u"Other"_s, 10, TPlaybackRoutingNodeClass::ncOther, {});
    vm.routing->SetSingleAssignment(u"Other"_s, u"CARD:B"_s);
    mixer->UpdateDevices();
    EXPECT_EQ(wide->fMixer->channels(), before);
}

// A mono card cannot take the stereo mixer channel for channel: the pair reaches it through
// the standard downmix.
TEST(AudioVirtualMixer, AMonoDeviceGetsThePairDownmixed)
{
    TVirtualMixerBed vm;
    Ref<TTestCard> mono = vm.AddCard(u"CARD:MONO"_s, 1, 1);
    vm.StartRouting();
    vm.routing->AddNode(u"Monitor"_s, QString(), u"CARD:MONO"_s, u"Monitor"_s, 10, TPlaybackRoutingNodeClass::ncOther,
                        {});
    Ref<TBassVirtualMixer> mixer
        = Create<TBassVirtualMixer>(vm.bed.instance(), Ref<IPlaybackAudioRouting>(vm.routing.get()), u"Monitor"_s);
    vm.Play(*mixer);
    TBassMatrix downmix(2, 1);
    downmix.SetMixpoints(2, 1, 0, 0);
    const float expected = downmix.Matrix[0][0] * Level(0) + downmix.Matrix[0][1] * Level(1);
    EXPECT_GT(expected, 0.0f);
    EXPECT_TRUE(AllFramesAre(mono->Render(1000), {expected}));
    EXPECT_TRUE(vm.Errors().isEmpty()) << vm.Errors().join(u" | "_s).toStdString();
}

// A node without regions moves from card A to card B: A is silent and released, B plays, and
// the count of the playing source moves with it.
TEST(AudioVirtualMixer, ARoutingChangeMovesTheNodeToItsNewDevice)
{
    TVirtualMixerBed vm;
    Ref<TTestCard> a = vm.AddCard(u"CARD:A"_s);
    Ref<TTestCard> b = vm.AddCard(u"CARD:B"_s);
    vm.StartRouting();
    vm.routing->AddNode(u"Monitor"_s, QString(), u"CARD:A"_s, u"Monitor"_s, 10, TPlaybackRoutingNodeClass::ncOther, {});
    Ref<TBassVirtualMixer> mixer
        = Create<TBassVirtualMixer>(vm.bed.instance(), Ref<IPlaybackAudioRouting>(vm.routing.get()), u"Monitor"_s);
    EXPECT_EQ(mixer->GetRegionCount(), 1);
    vm.Play(*mixer);
    EXPECT_TRUE(AllFramesAre(a->Render(1000), {Level(0), Level(1)}));
    EXPECT_TRUE(AllFramesAre(b->Render(1000), kSilentPair));

    vm.Route(*mixer, u"Monitor"_s, u"CARD:B"_s);
    EXPECT_TRUE(AllFramesAre(b->Render(1000), {Level(0), Level(1)}));
    EXPECT_TRUE(AllFramesAre(a->Render(1000), kSilentPair));
    EXPECT_EQ(a->fSink->GetActiveSourceCount(), 0);
    EXPECT_EQ(b->fSink->GetActiveSourceCount(), 1);
    // The old sink goes after the exchange, outside the mixer's lock.
    EXPECT_TRUE(WaitFor([&] { return a->fReleases == 1; }));
}

// The assigned card leaves the device list: the routing falls back to the default device and
// the mixer follows without anyone touching the routing.
TEST(AudioVirtualMixer, AMissingDeviceFallsBackToTheDefaultDevice)
{
    TVirtualMixerBed vm;
    Ref<TTestCard> a = vm.AddCard(u"CARD:A"_s);
    Ref<TTestCard> b = vm.AddCard(u"CARD:B"_s);
    vm.StartRouting();
    vm.routing->AddNode(u"Player1"_s, DEFAULT_ROUTING_NODE, QString(), u"Player 1"_s, 10,
                        TPlaybackRoutingNodeClass::ncOther, {});
    vm.routing->SetSingleAssignment(u"Player1"_s, u"CARD:B"_s);
    Ref<TBassVirtualMixer> mixer
        = Create<TBassVirtualMixer>(vm.bed.instance(), Ref<IPlaybackAudioRouting>(vm.routing.get()), u"Player1"_s);
    vm.Play(*mixer);
    EXPECT_TRUE(AllFramesAre(b->Render(500), {Level(0), Level(1)}));

    vm.bed.playbackDevices()->Delete(vm.bed.playbackDevices()->IndexOfID(u"CARD:B"_s));
    ASSERT_TRUE(WaitFor([&] {
        Ref<IPlaybackDevice> device = mixer->GetRegionDevice(0);
        return device && device->GetID() == u"CARD:A"_s;
    }));
    EXPECT_TRUE(AllFramesAre(a->Render(500), {Level(0), Level(1)}));
    EXPECT_EQ(b->fSink->GetActiveSourceCount(), 0);
    EXPECT_EQ(a->fSink->GetActiveSourceCount(), 1);
}

// Every region's device fails to open: one error line per region, and the mixer is consumed,
// muted, by the no-audio output so its sources keep time. When the card is back, the next
// routing change connects the regions again.
TEST(AudioVirtualMixer, FailingDevicesAreLoggedAndTheNoAudioOutputTakesOver)
{
    TVirtualMixerBed vm({u"North"_s});
    Ref<TTestCard> bad = vm.AddCard(u"CARD:BAD"_s);
    bad->fFailing = true;
    vm.StartRouting();
    vm.routing->AddNode(u"Player1"_s, DEFAULT_ROUTING_NODE, QString(), u"Player 1"_s, 10,
                        TPlaybackRoutingNodeClass::ncPlayback, {});
    vm.routing->SetSingleAssignment(u"Player1"_s, u"CARD:BAD"_s);
    Ref<TBassVirtualMixer> mixer
        = Create<TBassVirtualMixer>(vm.bed.instance(), Ref<IPlaybackAudioRouting>(vm.routing.get()), u"Player1"_s);
    EXPECT_TRUE(mixer->IsOnNoAudio());
    EXPECT_FALSE(mixer->GetRegionDevice(0));
    const QStringList errors = vm.Errors().filter(u"Error setting device for Player1"_s);
    EXPECT_EQ(errors.size(), 2) << errors.join(u" | "_s).toStdString();
    EXPECT_EQ(errors.filter(u"region 0, to CARD:BAD: Init: the card is gone"_s).size(), 1);
    EXPECT_EQ(errors.filter(u"region 1, to CARD:BAD"_s).size(), 1);

    // The no-audio output pulls the mixer, silently.
    TAudioChannel source = vm.Play(*mixer);
    Ref<IAudioSink> noAudio = vm.bed.module()->GetNoAudioMixer();
    ASSERT_EQ(noAudio->GetHandle()->channels().size(), 1u);
    const std::int64_t before = source->position();
    std::vector<float> frames(960 * 2);
    {
        RealtimeScope pull;
        ASSERT_EQ(noAudio->GetHandle()->read(frames.data(), 960), 960);
    }
    EXPECT_TRUE(AllFramesAre(frames, kSilentPair));
    EXPECT_GT(source->position(), before);

    // Its regions kept no device, so the next update connects them although the routing still
    // gives them the same one.
    bad->fFailing = false;
    mixer->UpdateDevices();
    EXPECT_FALSE(mixer->IsOnNoAudio());
    EXPECT_TRUE(noAudio->GetHandle()->channels().empty());
    ASSERT_TRUE(mixer->GetRegionDevice(0));
    // Both regions now mix into the one stereo card.
    EXPECT_TRUE(AllFramesAre(bad->Render(500), {Level(0) + Level(2), Level(1) + Level(3)}));
}

// Routing changes on one thread while sources start and stop on another and a third asks
// IsMuted: every count given to a device is given back, and a region is never seen half
// exchanged.
TEST(AudioVirtualMixer, RoutingChangesRaceWithSourcesWithoutLosingCounts)
{
    TVirtualMixerBed vm;
    Ref<TTestCard> a = vm.AddCard(u"CARD:A"_s);
    Ref<TTestCard> b = vm.AddCard(u"CARD:B"_s);
    b->fMuted = true;
    vm.StartRouting();
    vm.routing->AddNode(u"Player1"_s, QString(), u"CARD:A"_s, u"Player 1"_s, 10, TPlaybackRoutingNodeClass::ncOther,
                        {});
    Ref<TBassVirtualMixer> mixer
        = Create<TBassVirtualMixer>(vm.bed.instance(), Ref<IPlaybackAudioRouting>(vm.routing.get()), u"Player1"_s);
    std::atomic<bool> stop {false};
    std::thread sources([&] {
        while (!stop) {
            mixer->IncActiveSourceCount(2);
            mixer->DecActiveSourceCount(1);
            mixer->DecActiveSourceCount(1);
        }
    });
    std::thread readers([&] {
        while (!stop) {
            const bool muted = mixer->IsMuted();
            Ref<IPlaybackDevice> device = mixer->GetRegionDevice(0);
            (void)muted;
            (void)device;
        }
    });
    for (int round = 0; round < 40; ++round)
        vm.Route(*mixer, u"Player1"_s, round % 2 == 0 ? u"CARD:B"_s : u"CARD:A"_s);
    stop = true;
    sources.join();
    readers.join();

    // The last change sent it back to A, with nothing playing.
    ASSERT_TRUE(mixer->GetRegionDevice(0));
    EXPECT_EQ(mixer->GetRegionDevice(0)->GetID(), u"CARD:A"_s);
    EXPECT_FALSE(mixer->IsMuted());
    EXPECT_EQ(mixer->GetActiveSourceCount(), 0);
    EXPECT_EQ(a->fSink->GetActiveSourceCount(), 0);
    EXPECT_EQ(b->fSink->GetActiveSourceCount(), 0);
    mixer->IncActiveSourceCount(3);
    EXPECT_EQ(a->fSink->GetActiveSourceCount(), 3);
    vm.Route(*mixer, u"Player1"_s, u"CARD:B"_s);
    EXPECT_TRUE(mixer->IsMuted());
    EXPECT_EQ(a->fSink->GetActiveSourceCount(), 0);
    EXPECT_EQ(b->fSink->GetActiveSourceCount(), 3);
    EXPECT_TRUE(vm.Errors().isEmpty()) << vm.Errors().join(u" | "_s).toStdString();
}

// A mixer that goes while routing changes are still on their way to it leaves nothing behind
// in the cards: no reader of it stays in their mixers and every device it opened is released.
TEST(AudioVirtualMixer, GoingWhileRoutingChangesAreOnTheirWayLeavesTheCardsClean)
{
    TVirtualMixerBed vm;
    Ref<TTestCard> a = vm.AddCard(u"CARD:A"_s);
    Ref<TTestCard> b = vm.AddCard(u"CARD:B"_s);
    vm.StartRouting();
    vm.routing->AddNode(u"Player1"_s, QString(), u"CARD:A"_s, u"Player 1"_s, 10, TPlaybackRoutingNodeClass::ncOther,
                        {});
    for (int round = 0; round < 50; ++round) {
        Ref<TBassVirtualMixer> mixer
            = Create<TBassVirtualMixer>(vm.bed.instance(), Ref<IPlaybackAudioRouting>(vm.routing.get()), u"Player1"_s);
        mixer->IncActiveSourceCount(1);
        vm.routing->SetSingleAssignment(u"Player1"_s, round % 2 == 0 ? u"CARD:B"_s : u"CARD:A"_s);
        mixer.reset();
    }
    EXPECT_TRUE(a->fMixer->channels().empty());
    EXPECT_TRUE(b->fMixer->channels().empty());
    EXPECT_EQ(a->fSink->GetActiveSourceCount(), 0);
    EXPECT_EQ(b->fSink->GetActiveSourceCount(), 0);
}
