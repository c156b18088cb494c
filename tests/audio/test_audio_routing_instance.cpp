// The instance makes its routings with the installed maker, after its device lists: default
// nodes registered, the stored assignment read, resolution through the instance's own lists.
#include "audio_test_support.h"

#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "audio/routing/audio_routing.h"
#include "test_audio_routing_bed.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct MakerScope {
    MakerScope()
    {
        TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList);
        TInstanceData::SetAudioRoutingMaker(MakeAudioRouting);
    }
    ~MakerScope()
    {
        TInstanceData::SetAudioRoutingMaker({});
        TInstanceData::SetAudioDeviceListMaker({});
    }
};

}  // namespace

TEST(AudioRoutingInstance, TheInstanceRoutesThroughItsOwnListsWithTheStoredAssignment)
{
    MakerScope makers;
    audiotest::TAudioTestInstance instance(
        {}, audiotest::OfflineEngineOptions(),
        {{u"devices"_s, "[Playback]\nDefaultPFL=CARD:2\n[Recording]\nDefault=MIC:1\n"}});
    IPlaybackAudioRouting* playback = instance->GetPlaybackRouting();
    IRecordAudioRouting* record = instance->GetRecordRouting();
    ASSERT_NE(playback, nullptr);
    ASSERT_NE(record, nullptr);

    TAudioRoutingNode node;
    EXPECT_TRUE(playback->TryGetNode(u"Default"_s, node));
    EXPECT_TRUE(playback->TryGetNode(u"DefaultPFL"_s, node));
    EXPECT_TRUE(record->TryGetNode(u"Default"_s, node));

    // The lists are the instance's: devices added there are what the routings resolve to.
    Ref<routingtest::TTestPlaybackDevice> first
        = Create<routingtest::TTestPlaybackDevice>(instance.get(), u"TEST"_s, u"CARD:1"_s, u"Card one"_s);
    Ref<routingtest::TTestPlaybackDevice> second
        = Create<routingtest::TTestPlaybackDevice>(instance.get(), u"TEST"_s, u"CARD:2"_s, u"Card two"_s);
    instance->GetPlaybackDevices()->Add(static_cast<IPlaybackDevice*>(first.get()));
    instance->GetPlaybackDevices()->Add(static_cast<IPlaybackDevice*>(second.get()));
    Ref<routingtest::TTestRecordDevice> mic
        = Create<routingtest::TTestRecordDevice>(instance.get(), u"TEST"_s, u"MIC:1"_s, u"Microphone"_s);
    instance->GetRecordDevices()->Add(static_cast<IRecordDevice*>(mic.get()));

    // The default output is the list's first device; the stored lines route pre-listening and
    // recording.
    EXPECT_EQ(playback->GetPlaybackDevice(u"Default"_s).get(), static_cast<IPlaybackDevice*>(first.get()));
    EXPECT_EQ(playback->GetPlaybackDevice(u"DefaultPFL"_s).get(), static_cast<IPlaybackDevice*>(second.get()));
    EXPECT_EQ(record->GetRecordDevice(u"Default"_s).get(), static_cast<IRecordDevice*>(mic.get()));
}

TEST(AudioRoutingInstance, WithoutMakerThereIsNoRouting)
{
    audiotest::TAudioTestInstance instance;
    EXPECT_EQ(instance->GetPlaybackRouting(), nullptr);
    EXPECT_EQ(instance->GetRecordRouting(), nullptr);
}
