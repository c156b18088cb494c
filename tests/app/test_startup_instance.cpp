// The instance the program makes: every module, routing node and class a station relies on is
// there when the instance comes from the program's own start-up path, not only when a test
// adds it by hand.
#include "startup_instance.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "audio/routing/audio_routing.h"
#include "webserver/rest/rest_plugin.h"

#include <gtest/gtest.h>

#include <set>

using namespace Qt::StringLiterals;
using startuptest::TStartupInstance;

namespace {

QStringList NodeIDs(IAudioRouting* iRouting)
{
    QStringList ids;
    if (iRouting)
        for (const TAudioRoutingNode& node : iRouting->GetNodes())
            ids << node.NodeID;
    return ids;
}

QStringList ClassIDs(IFactory* iFactory, const QUuid& iGUID)
{
    QStringList ids;
    for (const Ref<IFactoryClass>& factoryClass : iFactory->GetClasses(iGUID))
        ids << factoryClass->GetClassID();
    return ids;
}

QStringList ModuleIDs(TInstanceData* iInstance)
{
    QStringList ids;
    IModuleList* modules = iInstance->GetModules();
    for (int i = 0; modules && i < modules->GetCount(); ++i)
        ids << modules->GetItem(i)->GetObjectClassID();
    return ids;
}

}  // namespace

TEST(StartupInstance, HasEveryModuleNodeAndClassTheProgramRegisters)
{
    TStartupInstance run;
    TInstanceData* instance = run.instance();
    ASSERT_NE(instance, nullptr);

    // The modules in their fixed order, the core first.
    EXPECT_EQ(ModuleIDs(instance),
              (QStringList {u"Core"_s, u"BassAudio"_s, u"SilenceDetector"_s, u"Encoder"_s, u"LayoutSkin"_s, u"Playout"_s,
                            u"Cartwall"_s}));

    const QStringList playback = NodeIDs(instance->GetPlaybackRouting());
    const QStringList record = NodeIDs(instance->GetRecordRouting());
    const QStringList items = ClassIDs(instance->GetFactory(), IID_IPlaylistItem);
    const QStringList remotes = ClassIDs(instance->GetFactory(), IID_IRemote);
    const QStringList restPlugins = ClassIDs(instance->GetFactory(), IID_IRESTPlugin);
    struct TCase {
        const char* What;
        const QStringList* Where;
        QStringList Expected;
    };
    QStringList liveFeeds;
    for (int n = 1; n <= 16; ++n)
        liveFeeds << u"LiveFeed_Input%1"_s.arg(n);
    const TCase cases[] = {
        {"default playback nodes", &playback, {u"Default"_s, u"DefaultPFL"_s}},
        // One playlist with two players by default.
        {"player nodes", &playback, {u"Player0_0"_s, u"Player0_1"_s, u"Player0_0_PFL"_s, u"Player0_1_PFL"_s}},
        {"encoder output node", &playback, {u"Encoder"_s}},
        {"default record node", &record, {u"Default"_s}},
        {"live feed inputs", &record, liveFeeds},
        {"encoder inputs", &record, {u"Encoder_Mic"_s, u"Encoder_Line"_s, u"Encoder_Aux"_s}},
        {"item kinds",
         &items,
         {u"File"_s, u"Dummy"_s, u"Error"_s, u"Break"_s, u"Command"_s, u"Container"_s, u"AdContainer"_s,
          u"AdRegionContainer"_s, u"HookContainer"_s, u"AutoHookContainer"_s, u"AutoHookContainerMarker"_s,
          u"Silence"_s, u"InfiniteSilence"_s, u"Stream"_s, u"InfiniteStream"_s, u"LiveFeed"_s, u"InfiniteLiveFeed"_s,
          u"EmbeddedPlaylist"_s, u"MultiTrackContainer"_s, u"NewsContainer"_s, u"AutoFileContainer"_s,
          u"RegionContainer"_s, u"CartwallPage"_s}},
        {"network remotes", &remotes, {u"TCPServer"_s, u"TCPClient"_s, u"UDPServer"_s, u"REST"_s}},
        {"REST plug-ins", &restPlugins, {u"GeneralRead"_s, u"ExecuteCommand"_s, u"PlaylistRead"_s, u"Encoder"_s}},
    };
    for (const TCase& c : cases)
        for (const QString& id : c.Expected)
            EXPECT_TRUE(c.Where->contains(id)) << c.What << ": " << id.toStdString() << " missing from "
                                               << c.Where->join(u' ').toStdString();
    // The live feed inputs are exactly the sixteen, under "Live Feed" with priority 10.
    EXPECT_EQ(record.filter(u"LiveFeed_"_s), liveFeeds);
    TAudioRoutingNode node;
    ASSERT_TRUE(instance->GetRecordRouting()->TryGetNode(u"LiveFeed_Input16"_s, node));
    EXPECT_EQ(node.ReadablePath, u"Live Feed\\Live Feed Input 16"_s);
    EXPECT_EQ(node.Priority, 10);
    EXPECT_EQ(node.DefaultDeviceID, u"NOAUDIO"_s);
    EXPECT_TRUE(node.DefaultNodeID.isEmpty());
}

// Without the encoder module the encoder's REST plug-in is not offered either: the REST remote
// makes every offered plug-in, and one without its module would fail it as a whole.
TEST(StartupInstance, TheEncoderRESTPlugInComesWithItsModule)
{
    startuptest::TStartupOptions options;
    options.LeaveOut = {u"TEncoderModule"_s};
    TStartupInstance run(options);
    EXPECT_FALSE(ModuleIDs(run.instance()).contains(u"Encoder"_s));
    const QStringList restPlugins = ClassIDs(run.instance()->GetFactory(), IID_IRESTPlugin);
    EXPECT_FALSE(restPlugins.contains(u"Encoder"_s)) << restPlugins.join(u' ').toStdString();
    EXPECT_TRUE(restPlugins.contains(u"GeneralRead"_s)) << restPlugins.join(u' ').toStdString();
}
