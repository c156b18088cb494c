// The Axel Tech Oxygen remote made by the program's start-up from its remote.ini section, on the
// program's playout rendered offline, against an Oxygen console of the test's own on loopback TCP
// (oxygen_simulator.h; no real console exists here, the simulator is the peer). A new connection
// subscribes the channels in use; the console's channel states (on, gain with the open rule at
// -50, PFL) drive the players and the cartwall, whose on-air mode really changes; the playout's
// own changes send nothing back; after the console restarts the remote connects and subscribes
// again, and only what changed meanwhile runs; settings replaced while reports flood and the
// remote switched off while they do (the thread checker runs it).
#include "oxygen_simulator.h"

#include "../playout/playout_test_wav.h"
#include "../playout/program_render_bed.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "playout/cartwall/cartwall_intf.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"
#include "remote/axeltech/oxygen_remote.h"

#include <functional>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace remotetest;
using SendalonTypes::TPlayerState;

namespace {

// One playlist of two players, the cartwall of 4 x 2 players.
constexpr const char* kStationIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n"
                                    "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n";

// Player 1-1 on channel 3 (PFL and PAUSE/STOP, as a section without the option keys has them),
// player 1-2 on channel 4 without either; the cartwall on channel 5; channel 3's fader start runs
// a command of its own, and channel 16 switched on runs the marker.
constexpr const char* kRemoteKeys = "Player_0_0_Channel=3\nPlayer_0_1_Channel=4\nPlayer_0_1_PFL=off\n"
                                    "Player_0_1_UsePause=off\nCartwall_Channel=5\n"
                                    "ChannelCommand_3_FaderstartOn=FADER 3 OPEN\n"
                                    "ChannelCommand_16_ChannelOn=OXYGEN MARKER\n";
const QString kMarker = u"OXYGEN MARKER"_s;

QStringList Subscribed(std::initializer_list<int> iChannels)
{
    QStringList lines;
    for (int channel : iChannels)
        for (const char* parameter : {"ON", "GAIN", "PFL"})
            lines << u"CH %1 %2 +"_s.arg(channel).arg(QString::fromLatin1(parameter));
    return lines;
}

// Players 1-1 and 1-2, the cartwall, then the channels with commands (3 again, and 16).
const QStringList kSubscriptions = Subscribed({3, 4, 5, 3, 16});

class OxygenRemoteTest : public ::testing::Test {
protected:
    ~OxygenRemoteTest() override
    {
        if (HasFailure() && fBed)
            if (auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog()))
                for (const TSystemLogEntry& entry : log->GetEntries(0))
                    std::cerr << "log: " << entry.LogMessage.toStdString() << "\n";
        fRemote.reset();
        fCartwall.reset();
        fProbe.reset();
        fBed.reset();
    }

    // The station with the remote's section, started as the studio starts it (which switches the
    // remotes on); the console takes the remote's connection.
    void Start(const QByteArray& iKeys = kRemoteKeys)
    {
        const QByteArray section = "[Remote0]\nType=AxelTechOxygen\nEnabled=on\nHost=127.0.0.1\nPort="
                                   + QByteArray::number(fConsole.Port) + "\n" + iKeys;
        fBed = std::make_unique<playouttest::TProgramRenderBed>(kStationIni,
                                                                std::map<QString, QByteArray>{{u"remote.ini"_s, section}});
        fProbe = std::make_unique<TExecuteProbe>(Instance());
        IRemoteController* controller = Instance()->GetRemoteController();
        ASSERT_EQ(controller->GetCount(), 1);
        fRemote = QueryRef<IOxygenRemote>(controller->GetRemote(0));
        ASSERT_TRUE(fRemote) << "the program's module makes the remote of the section's class AxelTechOxygen";
        ASSERT_TRUE(fConsole.WaitConnections(1)) << "the studio's start switches the remote on";
        IModuleList* modules = Instance()->GetModules();
        for (int i = 0; modules && i < modules->GetCount() && !fCartwall; ++i)
            if (auto playout = QueryRef<IPlayoutModule>(modules->GetItem(i).get()))
                if (Ref<IPlayoutEngine> engine = playout->GetEngine())
                    fCartwall = engine->GetCartwallControl();
        ASSERT_TRUE(fCartwall) << "the engine's cartwall";
    }

    // Two items into the playlist, which loads them into its two players.
    void LoadPlayers()
    {
        for (const char* title : {"Morning Show Intro", "Jingle"}) {
            Ref<playouttest::TMemoryItem> item = Create<playouttest::TMemoryItem>(Instance());
            item->Bytes = playouttest::ConstantWav(30 * playouttest::kRate, 0.1f);
            item->SetTitle(QString::fromLatin1(title));
            fBed->control().Add(item.get());
        }
        ASSERT_TRUE(WaitUntil([&] { return State(0) == SendalonTypes::psLoaded && State(1) == SendalonTypes::psLoaded; },
                              std::chrono::seconds(30)));
    }
    TPlayerState State(int iPlayer) { return fBed->control().GetPlayer(iPlayer)->GetState(); }

    TInstanceData* Instance() const { return fBed->instance(); }

    // What the remote ran before the marker channel came on (it goes off again afterwards).
    QStringList CommandsUntilMarker(TOxygenSimulator& iConsole)
    {
        iConsole.Set(16, u"ON"_s, u"1"_s);
        const QStringList commands = fProbe->TakeUntil(kMarker);
        iConsole.Set(16, u"ON"_s, u"0"_s);
        return commands;
    }

    TOxygenSimulator fConsole;
    std::unique_ptr<playouttest::TProgramRenderBed> fBed;
    std::unique_ptr<TExecuteProbe> fProbe;
    Ref<IOxygenRemote> fRemote;
    Ref<ICartwallControl> fCartwall;
};

TEST_F(OxygenRemoteTest, ChannelStatesDriveThePlayersAndTheCartwall)
{
    Start();
    EXPECT_EQ(fRemote->GetPort(), fConsole.Port);
    EXPECT_EQ(fRemote->GetConfigData().CartwallChannel, 5);
    ASSERT_TRUE(fConsole.WaitReceived(1, int(kSubscriptions.size())));
    EXPECT_EQ(fConsole.Received(1), kSubscriptions);
    // The console answered each subscription with the value it holds (off, 0, off): no change.
    EXPECT_EQ(CommandsUntilMarker(fConsole), QStringList{});

    LoadPlayers();
    Instance()->GetRemoteController()->ExecuteCommand(u"CARTWALL MODE OFF AIR"_s);
    ASSERT_TRUE(WaitUntil([&] { return fCartwall->GetOnAirMode() == oamOffAir; }, std::chrono::seconds(30)));
    fProbe->TakeUntil(u"CARTWALL MODE OFF AIR"_s);

    auto player = [&](int iPlayer, TPlayerState iState) { return [=, this] { return State(iPlayer) == iState; }; };
    auto pfl = [&](bool iOn) { return [=, this] { return fBed->Player(0).GetPFL() == iOn; }; };
    auto cartwall = [&](TCartwallOnAirMode iMode) { return [=, this] { return fCartwall->GetOnAirMode() == iMode; }; };
    struct TRow {
        int Channel;
        const char* Parameter;
        const char* Value;
        QStringList Commands;
        std::function<bool()> Then;
    };
    const TRow rows[] = {
        // Channel 3 on at gain 0: open. Player 1-1 starts; the channel's own command runs first.
        {3, "ON", "1", {u"FADER 3 OPEN"_s, u"PLAYER 1-1 START"_s}, player(0, SendalonTypes::psPlaying)},
        // The gain closes the channel while it stays on, and opens it again; -50 is closed.
        {3, "GAIN", "-60", {u"PLAYER 1-1 PAUSE/STOP"_s}, player(0, SendalonTypes::psPaused)},
        {3, "GAIN", "-50", {}, player(0, SendalonTypes::psPaused)},
        // The PFL key of the paused player's channel.
        {3, "PFL", "1", {u"PLAYER 1-1 PFL ON"_s}, pfl(true)},
        {3, "PFL", "0", {u"PLAYER 1-1 PFL OFF"_s}, pfl(false)},
        {3, "GAIN", "-49.5", {u"FADER 3 OPEN"_s, u"PLAYER 1-1 START"_s}, player(0, SendalonTypes::psPlaying)},
        {3, "ON", "0", {u"PLAYER 1-1 PAUSE/STOP"_s}, player(0, SendalonTypes::psPaused)},
        // Player 1-2 takes neither PFL nor PAUSE/STOP.
        {4, "ON", "1", {u"PLAYER 1-2 START"_s}, player(1, SendalonTypes::psPlaying)},
        {4, "PFL", "1", {}, [&] { return !fBed->Player(1).GetPFL(); }},
        {4, "ON", "0", {u"PLAYER 1-2 STOP"_s}, [&] { return State(1) != SendalonTypes::psPlaying; }},
        // The cartwall's channel: open puts the cartwall on air, closed takes it off air, its PFL
        // key puts it on PFL and back.
        {5, "ON", "1", {u"CARTWALL MODE ON AIR"_s}, cartwall(oamOnAir)},
        {5, "GAIN", "-70,5", {u"CARTWALL MODE OFF AIR IF ON AIR"_s}, cartwall(oamOffAir)},
        {5, "PFL", "1", {u"CARTWALL MODE PFL IF OFF AIR"_s}, cartwall(oamPFL)},
        {5, "PFL", "0", {u"CARTWALL MODE OFF AIR IF PFL"_s}, cartwall(oamOffAir)},
        {5, "GAIN", "0", {u"CARTWALL MODE ON AIR"_s}, cartwall(oamOnAir)},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(u"CH %1 %2=%3"_s.arg(row.Channel).arg(QString::fromLatin1(row.Parameter), QString::fromLatin1(row.Value))
                         .toStdString());
        fConsole.Set(row.Channel, QString::fromLatin1(row.Parameter), QString::fromLatin1(row.Value));
        EXPECT_EQ(CommandsUntilMarker(fConsole), row.Commands);
        EXPECT_TRUE(WaitUntil(row.Then, std::chrono::seconds(30)));
    }

    // Lines that are no report of a followed parameter run nothing, and the connection goes on.
    fConsole.SendRaw("CH 17 ON=1\r\nCH 0 ON=1\r\nch 4 ON=1\r\nCH 4 MUTE=1\r\ngarbage\r\n\r\n");
    EXPECT_EQ(CommandsUntilMarker(fConsole), QStringList{});

    // Nothing of the playout's changes went back to the console: only the subscriptions.
    EXPECT_EQ(fConsole.Received(1), kSubscriptions);
    EXPECT_EQ(fConsole.Connections(), 1);
}

TEST_F(OxygenRemoteTest, AfterTheConsoleRestartsTheRemoteSubscribesAgainAndRunsOnlyWhatChanged)
{
    Start();
    ASSERT_TRUE(fConsole.WaitReceived(1, int(kSubscriptions.size())));
    fConsole.Set(3, u"ON"_s, u"1"_s);
    EXPECT_EQ(CommandsUntilMarker(fConsole), (QStringList{u"FADER 3 OPEN"_s, u"PLAYER 1-1 START"_s}));

    // The console goes away; while it is off, channel 4 is switched on at the desk.
    fConsole.Stop();
    ASSERT_TRUE(WaitForLog(Instance(), u"Connection lost"_s));
    fConsole.Set(4, u"ON"_s, u"1"_s);
    ASSERT_TRUE(fConsole.Restart());
    ASSERT_TRUE(fConsole.WaitConnections(2, 60)) << "the remote connects again by itself";
    ASSERT_TRUE(fConsole.WaitReceived(2, int(kSubscriptions.size())));
    EXPECT_EQ(fConsole.Received(2), kSubscriptions);
    // Channel 3 is as it was (nothing runs for it); channel 4's change runs.
    EXPECT_EQ(CommandsUntilMarker(fConsole), QStringList{u"PLAYER 1-2 START"_s});

    // The new connection carries on.
    fConsole.Set(3, u"GAIN"_s, u"-90"_s);
    EXPECT_EQ(CommandsUntilMarker(fConsole), QStringList{u"PLAYER 1-1 PAUSE/STOP"_s});
}

// The settings replaced from another thread while the console floods reports, then the remote
// switched off while it still does: every report is handled on the remote's queue, the
// subscriptions of a connection come from one record, and switching off returns.
TEST_F(OxygenRemoteTest, SettingsChangeAndSwitchingOffWhileReportsFlood)
{
    Start();
    ASSERT_TRUE(fConsole.WaitReceived(1, int(kSubscriptions.size())));
    const TOxygenRemoteConfigData base = fRemote->GetConfigData();
    TOxygenRemoteConfigData moved = base;
    moved.PlayerConfig[0][0].Channel = 6;

    // Channels 3 to 6 in turn, each switched on and off, at gains from 0 down to -89.
    auto report = [&](int i) {
        fConsole.SendRaw(u"CH %1 ON=%2\r\nCH %1 GAIN=-%3\r\n"_s.arg(3 + i % 4).arg((i / 4) % 2).arg(i % 90).toUtf8());
    };
    std::thread flood([&] {
        for (int i = 0; i < 2000; ++i)
            report(i);
    });
    for (int round = 0; round < 200; ++round)
        fRemote->SetConfigData(round % 2 ? base : moved);
    flood.join();
    fRemote->SetConfigData(base);
    const QStringList commands = CommandsUntilMarker(fConsole);
    EXPECT_FALSE(commands.filter(u"PLAYER 1-1"_s).isEmpty()) << "player 1-1 followed channel 3 or 6";
    EXPECT_FALSE(commands.filter(u"CARTWALL MODE"_s).isEmpty()) << "the cartwall followed channel 5";

    // Switched off while the console still reports: it returns, and the connection ends.
    std::atomic<bool> flooding{true};
    std::thread more([&] {
        for (int i = 0; flooding; ++i) {
            report(i);
            if (i % 20 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fRemote->SetActive(false);
    flooding = false;
    more.join();
    EXPECT_EQ(fConsole.Connections(), 1);
    ASSERT_TRUE(WaitForLog(Instance(), u"Connection closed"_s));

    // Switched on again, it connects and subscribes anew.
    fRemote->SetActive(true);
    ASSERT_TRUE(fConsole.WaitConnections(2));
    ASSERT_TRUE(fConsole.WaitReceived(2, int(kSubscriptions.size())));
    EXPECT_EQ(fConsole.Received(2), kSubscriptions);
}

TEST(OxygenRemote, TheModuleMakesTheRemoteWithItsDefaults)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup(kStationIni));
    Ref<IInterface> made = FindFactoryClassByID(run.instance(), FactoryOf(run.instance())->GetClasses(IID_IRemote),
                                                u"AxelTechOxygen"_s);
    Ref<IOxygenRemote> remote = QueryRef<IOxygenRemote>(made);
    ASSERT_TRUE(remote) << "the AxelTech module registers the remote";
    auto* object = dynamic_cast<TOxygenRemote*>(remote.get());
    ASSERT_TRUE(object);
    EXPECT_EQ(object->GetObjectClassDescription(), u"Axel Tech Oxygen 1000/2000/3000"_s);
    EXPECT_EQ(remote->GetPort(), 93);
    EXPECT_EQ(remote->GetHost(), QString());
    EXPECT_FALSE(TBaseRemote::GetRemoteClassConfig(TOxygenRemote::ClassInfo()).ObservePlayout);

    // Settings in, section out, section into another remote: the same record.
    TOxygenRemoteConfigData data;
    data.PlayerConfig[0][1] = TOxygenPlayerConfig{7, {AxelTechTypes::opoPFL}};
    data.CartwallChannel = 2;
    data.ChannelCommands[8][AxelTechTypes::occPFLOn] = u"PFL 9"_s;
    remote->SetConfigData(data);
    Ref<IConfigValues> section = object->GetConfig();
    EXPECT_EQ(section->GetValue(u"Player_0_1_Channel"_s), u"7"_s);
    EXPECT_EQ(section->GetValue(u"ChannelCommand_9_PFLOn"_s), u"PFL 9"_s);
    Ref<IOxygenRemote> copy = QueryRef<IOxygenRemote>(
        FindFactoryClassByID(run.instance(), FactoryOf(run.instance())->GetClasses(IID_IRemote), u"AxelTechOxygen"_s));
    dynamic_cast<TOxygenRemote*>(copy.get())->SetConfig(section.get());
    EXPECT_TRUE(copy->GetConfigData() == data);
}

}  // namespace
