// The cartwall module and the engine that owns the cartwall: the cart players' routing nodes
// (numbered on-air and PFL nodes, the voice-tracking nodes only beside a voice-tracking module,
// the same nodes after a second declaration), the CARTWALL command list and its place in the
// instance's vocabulary, and the engine making its controller only when the module runs and the
// cartwall is enabled; commands from the remote controller then reach it.
#include "playout_engine_bed.h"
#include "blocked_item.h"

#include "classes/model/logic_engine_intf.h"
#include "playout/cartwall/cartwall_control.h"
#include "playout/cartwall/cartwall_module.h"
#include "playout/cartwall/cartwall_page_control.h"
#include "playout/carts/cart_player_control.h"

#include "../classes/test_instance.h"  // WaitUntil

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/xml/strings.h"
#include "playlist/playlist/playlist_intf.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;
using namespace playouttest;

namespace {

QStringList CartwallNodes(TInstanceData* iInstance)
{
    static const QRegularExpression own(u"^Cartwall(_\\d+)?_(OnAir|PFL|VT)$"_s);
    QStringList rows;
    for (const TAudioRoutingNode& node : iInstance->GetPlaybackRouting()->GetNodes())
        if (own.match(node.NodeID).hasMatch())
            rows << u"%1 < %2 : %3 (%4)"_s.arg(node.NodeID, node.DefaultNodeID, node.ReadablePath).arg(node.Priority);
    return rows;
}

}  // namespace

TEST(CartwallModule, DeclaresTheNodesOfEveryPlayerNumber)
{
    QStringList expected{u"Cartwall_OnAir < Default : Cartwall\\ON AIR device (2)"_s,
                         u"Cartwall_PFL < DefaultPFL : Cartwall\\PFL device (2)"_s};
    for (int n = 1; n <= 8; ++n)
        expected << u"Cartwall_%1_OnAir < Cartwall_OnAir : Cartwall\\Player %1\\ON AIR device (2)"_s.arg(n)
                 << u"Cartwall_%1_PFL < Cartwall_PFL : Cartwall\\Player %1\\PFL device (2)"_s.arg(n);
    expected << u"Cartwall_0_OnAir < Cartwall_OnAir : Cartwall\\Player without number\\ON AIR device (2)"_s
             << u"Cartwall_0_PFL < Cartwall_PFL : Cartwall\\Player without number\\PFL device (2)"_s;
    {
        // A station without the voice-tracking module.
        TEngineBed bed("[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n", {u"TVTModule"_s});
        Ref<TCartwallModule> module = bed.ProgramModule<TCartwallModule>();
        EXPECT_EQ(CartwallNodes(bed.instance()), expected);
        module->RecreateDeviceConfig(8);
        EXPECT_EQ(CartwallNodes(bed.instance()), expected) << "declared again: each node once";
    }

    // Beside the program's voice-tracking module the cartwall also gets its voice-tracking nodes.
    TEngineBed bed("[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n");
    EXPECT_EQ(CartwallNodes(bed.instance()).mid(0, 2 + 16 + 2), expected);
    bed.ProgramModule<TCartwallModule>()->RecreateDeviceConfig(2);
    const QStringList withVT = CartwallNodes(bed.instance());
    ASSERT_EQ(withVT.size(), 2 + 4 + 2 + 4);
    EXPECT_EQ(withVT.mid(8), (QStringList{u"Cartwall_VT < Default : Voice Tracking\\Cartwall (8)"_s,
                                          u"Cartwall_1_VT < Cartwall_VT : Voice Tracking\\Cartwall\\Player 1 (8)"_s,
                                          u"Cartwall_2_VT < Cartwall_VT : Voice Tracking\\Cartwall\\Player 2 (8)"_s,
                                          u"Cartwall_0_VT < Cartwall_VT : Voice Tracking\\Cartwall\\Player without number (8)"_s}));
}

TEST(CartwallModule, ListsTheCartwallCommandsForTheCartPlayers)
{
    const QStringList texts = CartwallCommandTexts(2);
    ASSERT_EQ(texts.size(), 20 + 30 + 3 + 2 * 19);
    EXPECT_EQ(texts.first(), u"CARTWALL MODE ON AIR"_s);
    EXPECT_EQ(texts.at(19), u"CARTWALL SHOW/HIDE"_s);
    EXPECT_EQ(texts.at(20), u"CARTWALL ALL CLICK"_s);
    EXPECT_EQ(texts.at(21), u"CARTWALL SELECTED CLICK"_s);
    EXPECT_EQ(texts.at(49), u"CARTWALL SELECTED SELECT/DESELECT"_s);
    EXPECT_EQ(texts.at(52), u"CARTWALL SELECTED EXTRAPFL ON/OFF"_s);
    EXPECT_EQ(texts.at(53), u"CARTWALL 1 CLICK"_s);
    EXPECT_EQ(texts.at(68), u"CARTWALL 1 VOLUME"_s);
    EXPECT_EQ(texts.last(), u"CARTWALL 2 EXTRAPFL ON/OFF"_s);
    QStringList unique = texts;
    EXPECT_EQ(unique.removeDuplicates(), 0);

    // The instance's vocabulary holds them for its configured cart players.
    TEngineBed bed("[Cartwall]\nPlayerCountX=2\nPlayerCountY=1\n");
    Ref<IStrings> vocabulary = bed.instance()->GetCommandList();
    QStringList all;
    for (int i = 0; i < vocabulary->GetCount(); ++i)
        all << vocabulary->GetItem(i);
    for (const QString& text : texts)
        EXPECT_TRUE(all.contains(text)) << text.toStdString();
    EXPECT_FALSE(all.contains(u"CARTWALL 3 START"_s));
}

TEST(CartwallModule, TheEngineOwnsAControllerOnlyWithTheModuleAndTheCartwallEnabled)
{
    {
        TEngineBed bed({}, {u"TCartwallModule"_s});
        Ref<IPlayoutEngine> engine = bed.Start();
        EXPECT_FALSE(engine->GetCartwallControl()) << "no cartwall module";
    }
    {
        TEngineBed bed("[Cartwall]\nEnabled=off\n");
        Ref<IPlayoutEngine> engine = bed.Start();
        EXPECT_FALSE(engine->GetCartwallControl()) << "switched off";
    }
    TEngineBed bed("[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n");
    IPlaybackAudioRouting* routing = bed.instance()->GetPlaybackRouting();
    routing->SetSingleAssignment(u"Cartwall_OnAir"_s, u"TEST:AIR"_s);
    routing->SetSingleAssignment(u"Cartwall_PFL"_s, u"TEST:PFL"_s);
    Ref<IPlayoutEngine> engine = bed.Start();
    Ref<ICartwallControl> control = engine->GetCartwallControl();
    ASSERT_TRUE(control);
    EXPECT_EQ(control->GetPlayerCount(), 8);
    ASSERT_EQ(control->GetPages()->GetCount(), 1);

    // A cart on the engine's cartwall loads on the module's nodes (no voice-tracking module, so
    // no voice-tracking node) and plays on air.
    Ref<IPlaylist> items = FactoryOf(bed.instance())->CreatePlaylist();
    items->Add(bed.control().Bed.Item(ConstantWav(2 * kRate, 0.25f), u"Jingle"_s).get());
    control->AddPlaylistItems(items.get());
    Ref<ICartPlayerControl> player = control->GetActivePage()->GetPlayerControl(0);
    ASSERT_TRUE(player);
    ASSERT_TRUE(WaitUntil([&] { return player->GetState() != psLoading; }, std::chrono::seconds(60)));
    ASSERT_EQ(player->GetState(), psStopped) << player->GetErrorMessage().toStdString();

    // Commands from the remote controller reach the controller on its own queue.
    IRemoteController* remote = bed.instance()->GetRemoteController();
    ASSERT_TRUE(remote);
    remote->ExecuteCommand(u"CARTWALL 1 START"_s);
    ASSERT_TRUE(WaitUntil([&] { return player->GetState() == psPlaying; }, std::chrono::seconds(30)));
    std::vector<float> frames;
    bed.control().Pull(kRate / 5 + 480, &frames);
    EXPECT_NEAR(frames[frames.size() - 2], 0.25f, 1e-4f);
    remote->ExecuteCommand(u"CARTWALL MODE PFL"_s);
    ASSERT_TRUE(WaitUntil([&] { return control->GetOnAirMode() == oamPFL; }, std::chrono::seconds(30)));
    ASSERT_TRUE(WaitUntil([&] { return player->GetState() == psStopped; }, std::chrono::seconds(30)));

    // Playout ends: the controller goes with the engine, its carts silent.
    bed.Module->FinalizePlayout();
    EXPECT_FALSE(bed.Module->GetEngine());
}

// A cart still loading when playout ends: the end waits for the load to let go of what it built,
// so the instance may go right after (a load posting to its queues later crashed the studio).
TEST(CartwallModule, PlayoutEndsOnlyAfterTheCartLoadsStillRunning)
{
    TEngineBed bed("[Cartwall]\nPlayerCountX=2\nPlayerCountY=1\n");
    Ref<IPlayoutEngine> engine = bed.Start();
    Ref<ICartwallControl> control = engine->GetCartwallControl();
    ASSERT_TRUE(control);
    Ref<TBlockedItem> item = Create<TBlockedItem>(bed.instance());
    item->Bytes = ConstantWav(kRate, 0.25f);
    item->SetTitle(u"Blocked"_s);
    Ref<IPlaylist> items = FactoryOf(bed.instance())->CreatePlaylist();
    items->Add(item.get());
    control->AddPlaylistItems(items.get());
    items = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return item->Entered.load(); }, std::chrono::seconds(60)));
    control = nullptr;
    engine = nullptr;

    auto ended = std::async(std::launch::async, [&] { bed.Module->FinalizePlayout(); });
    // Still held by the load: playout's end waits for it.
    EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    item->Unblock.set_value();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(WaitForCartPlayerLoads(std::chrono::milliseconds(0))) << "a load outlived playout's end";
    EXPECT_FALSE(bed.Module->GetEngine());
}
