// The DHD console remote made by the program's module, against a console of the test's own: a
// loopback TCP server that speaks the console's 16-byte packets, written here byte by byte from
// the packet layout (length, 0x00, the ID's four bytes, the data, zeros to 16). No real console
// exists here; this simulator is the peer. The remote drives a playlist's players and the
// cartwall on the offline engine from the console's logics, and the players' states come back
// as channel switching, state logics and labels; packets split across reads, several in one
// read and a broken one among them; the console dropping the connection, after which the remote
// connects again and repeats the initial state; an RM3200D, whose missing operations are skipped
// while the rest of a reaction goes on; and the settings through the configuration section. On
// the program's own playout made by start-up (the remote from remote.ini), the DHD actions of an
// event and of a cart reach the console, and a cart player's states come back as its logics.
#include "console_peer.h"
#include "../pty_pair.h"

#include "../playout/cartwall_test_bed.h"
#include "../playout/program_render_bed.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "playout/control/playback_control.h"
#include "remote/dhd/dhd_actions.h"
#include "remote/dhd/dhd_remote.h"
#include "tools/actions/action_list.h"
#include "classes/system/station_clock.h"
#include "classes/xml/sxml.h"
#include "playout/engine/playout_engine.h"
#include "playout/events/event_list_item.h"

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;
using namespace playouttest;
using namespace remotetest;

namespace {

// One playlist of two players, the cartwall of 4 x 2 players.
constexpr const char* kStationIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n"
                                    "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n";

// A message as the console sees it on the wire.
struct TWire {
    std::uint32_t ID = 0;
    QByteArray Data;
    bool operator==(const TWire&) const = default;
};

std::ostream& operator<<(std::ostream& ioStream, const TWire& iWire)
{
    return ioStream << std::hex << iWire.ID << " [" << iWire.Data.toHex(' ').toStdString() << "]" << std::dec;
}

QByteArray Bytes(std::initializer_list<int> iBytes)
{
    QByteArray result;
    for (int b : iBytes)
        result.append(char(b));
    return result;
}

// The 16 bytes of one packet.
QByteArray Packet(std::uint32_t iID, const QByteArray& iData)
{
    QByteArray packet = Bytes({int(iData.size()), 0x00, int(iID >> 24), int((iID >> 16) & 0xFF), int((iID >> 8) & 0xFF),
                               int(iID & 0xFF)});
    packet += iData;
    packet.append(16 - packet.size(), char(0));
    return packet;
}

QByteArray LogicPacket(int iLogic, bool iOn)
{
    return Packet(0x110E0000, Bytes({iLogic >> 8, iLogic & 0xFF, iOn ? 1 : 0}));
}

TWire Logic(int iLogic, bool iOn) { return {0x110E0000, Bytes({iLogic >> 8, iLogic & 0xFF, iOn ? 1 : 0})}; }
TWire LogicRequest(int iLogic) { return {0x110E0000, Bytes({iLogic >> 8, iLogic & 0xFF})}; }
TWire FaderOn(int iAddress, bool iOn) { return {0x11020000, Bytes({iAddress >> 8, iAddress & 0xFF, iOn ? 1 : 0})}; }

// The console: the loopback peer, with what the remote sends read per connection as messages of
// the packet layout (a packet not yet whole is left out).
class TDHDConsole : public TLoopbackConsolePeer {
public:
    // The messages of connection iConnection (from 1).
    std::vector<TWire> Received(int iConnection)
    {
        const QByteArray bytes = ReceivedBytes(iConnection);
        std::vector<TWire> received;
        for (qsizetype at = 0; at + 16 <= bytes.size(); at += 16) {
            const auto byte = [&](qsizetype i) { return std::uint32_t(std::uint8_t(bytes[at + i])); };
            const int length = std::min<int>(int(byte(0)), 10);
            received.push_back({(byte(2) << 24) | (byte(3) << 16) | (byte(4) << 8) | byte(5), bytes.mid(at + 6, length)});
        }
        return received;
    }
    bool Has(int iConnection, const TWire& iWire)
    {
        const std::vector<TWire> received = Received(iConnection);
        return std::find(received.begin(), received.end(), iWire) != received.end();
    }
    bool WaitFor(int iConnection, const TWire& iWire)
    {
        return WaitUntil([&] { return Has(iConnection, iWire); }, std::chrono::seconds(30));
    }
    // Where iWire first stands among connection iConnection's messages, -1 when it is not there.
    int IndexOf(int iConnection, const TWire& iWire)
    {
        const std::vector<TWire> received = Received(iConnection);
        const auto found = std::find(received.begin(), received.end(), iWire);
        return found == received.end() ? -1 : int(found - received.begin());
    }
};

// As the remote list makes a remote of a stored section's class ID.
Ref<TDHDRemote> MakeRemote(IInstanceData* iInstance, const QString& iClassID = u"DHD"_s)
{
    Ref<IInterface> made = FindFactoryClassByID(iInstance, FactoryOf(iInstance)->GetClasses(IID_IRemote), iClassID);
    return Ref<TDHDRemote>(dynamic_cast<TDHDRemote*>(made.get()));
}

// The marker logic: its command runs after everything the console sent before it.
constexpr int kMarkerLogic = 100;
const QString kMarker = u"DHD MARKER"_s;

// Player 1-1 on fader-start logic 12 and PFL logic 13, channel 5, state logics 20 (idle), 21
// (ready) and 22 (active), with labels; player 1-2 on logic 14, which voice tracking's player A
// shares; cart player 1 fires on a pulse of logic 30, cart player 2 follows logic 31; on air
// follows logic 7 inverted; a channel of the console's list on logics 0x101 and 0x102.
TDHDRemoteConfigData BaseConfig()
{
    TDHDRemoteConfigData data;
    TDHDPlayerConfig& player = data.PlayerConfig[0][0];
    player.StartLogic = 12;
    player.PFLLogic = 13;
    player.FaderChannel = 5;
    player.StateLogic = {20, 21, 22};
    player.Options.Set(dpoChannelLabel, true);
    data.PlayerConfig[0][1].StartLogic = 14;
    data.VTConfig[vtcPlayerA].StartLogic = 14;
    data.CartPlayerConfig[1].StartLogic = 30;
    data.CartPlayerConfig[2].StartLogic = 31;
    data.CartPlayerConfig[2].StartLogicType = ltTally;
    data.GlobalStateConfig[SendalonTypes::gsOnAir].Logic = 7;
    data.GlobalStateConfig[SendalonTypes::gsOnAir].Options.Set(gsoInvert, true);
    data.LogicCommands[kMarkerLogic][1] = kMarker;
    data.LogicCommands[40][0] = u"LOGIC 40 RELEASED"_s;
    return data;
}

class DHDRemoteTest : public ::testing::Test {
protected:
    DHDRemoteTest() : fBed(kStationIni), fProbe(Instance()) {}
    ~DHDRemoteTest() override
    {
        if (HasFailure())
            if (auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog()))
                for (const TSystemLogEntry& entry : log->GetEntries(0))
                    std::cerr << "log: " << entry.LogMessage.toStdString() << "\n";
        if (fRemote)
            fRemote->SetActive(false);
        fRemote.reset();
        fControl.reset();
    }

    TInstanceData* Instance() const { return fBed.instance(); }

    void SetUp() override
    {
        for (int p = 0; p < 2; ++p)
            fBed.Bed.RoutePlayer(0, p);
        fControl = Create<TPlaybackControl>(Instance(), 0);
        ASSERT_TRUE(fBed.Control->SetOnAirModeEx(oamOffAir, true));
    }

    void Start(const TDHDRemoteConfigData& iData, const std::function<void(TDHDRemote&)>& iBefore = {})
    {
        fRemote = MakeRemote(Instance());
        ASSERT_TRUE(fRemote) << "the program's module registers the remote under the class ID DHD";
        fRemote->SetConfigData(iData);
        fRemote->SetHostname(u"127.0.0.1"_s);
        fRemote->SetTCPPort(fConsole.Port);
        fRemote->GetToolboxFaderChannels()->SetValue(u"0x0012"_s, u"Mic 1;0x0101;0x0102;0x0034"_s);
        if (iBefore)
            iBefore(*fRemote);
        Instance()->GetRemoteController()->Add(fRemote.get());
        fRemote->SetActive(true);
        ASSERT_TRUE(fConsole.WaitConnections(1));
    }

    // Two items into the playlist, which loads them into its players.
    void Load()
    {
        for (const char* title : {"Morning Show Intro", "B"})
            fControl->Add(fBed.Bed.Item(ConstantWav(5 * kRate, 0.1f), QString::fromLatin1(title)).get());
        ASSERT_TRUE(WaitUntil([&] { return PlayerState(0) == psLoaded && PlayerState(1) == psLoaded; },
                              std::chrono::seconds(30)));
    }

    TPlayerState PlayerState(int iPlayer) { return fControl->GetPlayer(iPlayer)->GetState(); }

    // What the remote ran before the marker logic, sent after the rest.
    QStringList CommandsUntilMarker()
    {
        fConsole.Send(LogicPacket(kMarkerLogic, true));
        return fProbe.TakeUntilSettled(Instance()->GetRemoteController(), kMarker);
    }

    TCartwallBed fBed;
    TExecuteProbe fProbe;
    TDHDConsole fConsole;
    Ref<TPlaybackControl> fControl;
    Ref<TDHDRemote> fRemote;
};

TEST_F(DHDRemoteTest, AFaderStartDrivesThePlayerAndItsStatesComeBack)
{
    Start(BaseConfig());
    Load();
    // Loaded: the ready logic goes on after the idle one went off, and the channel shows the
    // title in four pieces of four characters.
    ASSERT_TRUE(fConsole.WaitFor(1, Logic(21, true)));
    EXPECT_LT(fConsole.IndexOf(1, Logic(20, false)), fConsole.IndexOf(1, Logic(21, true)));
    const std::uint32_t display = 0x11140000;
    for (auto [segment, text] : {std::pair{0, "Morn"}, {1, "ing "}, {2, "Show"}, {3, " Int"}})
        EXPECT_TRUE(fConsole.WaitFor(1, {display, Bytes({0x00, 0x05, segment, 0x00}) + QByteArray(text)})) << text;

    // The fader opens: the player starts, the channel (4096 + 5) switches on, the active logic
    // replaces the ready one.
    fConsole.Send(LogicPacket(12, true));
    ASSERT_TRUE(WaitUntil([&] { return PlayerState(0) == psPlaying; }, std::chrono::seconds(30)));
    ASSERT_TRUE(fConsole.WaitFor(1, FaderOn(4101, true)));
    ASSERT_TRUE(fConsole.WaitFor(1, Logic(22, true)));
    EXPECT_TRUE(fConsole.Has(1, Logic(21, false)));

    // The fader closes: with PAUSE/STOP the player pauses, the channel goes off, ready again.
    fConsole.Send(LogicPacket(12, false));
    ASSERT_TRUE(WaitUntil([&] { return PlayerState(0) == psPaused; }, std::chrono::seconds(30)));
    ASSERT_TRUE(fConsole.WaitFor(1, FaderOn(4101, false)));
    ASSERT_TRUE(fConsole.WaitFor(1, Logic(22, false)));

    // The PFL key.
    fConsole.Send(LogicPacket(13, true));
    EXPECT_EQ(CommandsUntilMarker(),
              (QStringList{u"PLAYER 1-1 START"_s, u"PLAYER 1-1 PAUSE/PAUSE/STOP"_s, u"PLAYER 1-1 PFL ON"_s}));
    EXPECT_EQ(fConsole.Connections(), 1);
}

TEST_F(DHDRemoteTest, PacketsAreReadHoweverTheyArriveAndABrokenOneCostsOnlyItself)
{
    Start(BaseConfig());
    const QByteArray tally = LogicPacket(31, true);
    QByteArray broken = LogicPacket(30, true);
    broken[0] = char(9);  // nine data bytes claimed: more than a packet holds
    // Several packets in one read, the broken one among them, the last one cut...
    fConsole.Send(LogicPacket(30, true) + broken + LogicPacket(30, false) + tally.left(5));
    // ...and its rest with the next ones; logics 0 and 4096 lie outside the console's range.
    fConsole.Send(tally.mid(5) + LogicPacket(0, true) + Packet(0x110E0000, Bytes({0x10, 0x00, 1})) + LogicPacket(14, true)
                  + LogicPacket(7, true) + LogicPacket(40, true) + LogicPacket(40, false) + LogicPacket(0x101, true));
    EXPECT_EQ(CommandsUntilMarker(), (QStringList{u"CARTWALL 1 CLICK"_s, u"CARTWALL 2 START"_s,
                                                  u"NOVT PLAYER 1-2 START"_s, u"VT PLAYER A START"_s,
                                                  u"OFF AIR"_s, u"LOGIC 40 RELEASED"_s,
                                                  // run by the voice-tracking module: no recorder is open
                                                  u"PLAYER 1-2 START"_s}));
    EXPECT_EQ(LogCount(Instance(), u"DHD: Data length 9 above 8"_s), 1);

    // The channel of the console's list follows its fader-start logic.
    TDHDChannelState state;
    ASSERT_TRUE(fRemote->TryGetChannelState(18, state));
    EXPECT_TRUE(state.IsOn);
    EXPECT_FALSE(state.PFL);
    EXPECT_FALSE(fRemote->TryGetChannelState(19, state));

    // The same connection still works after the broken packet.
    fConsole.Send(LogicPacket(31, false));
    EXPECT_EQ(CommandsUntilMarker(), QStringList{u"CARTWALL 2 STOP"_s});
    EXPECT_EQ(fConsole.Connections(), 1);

    // Without the channel list the next turn-on keeps no channel.
    fRemote->GetToolboxFaderChannels()->Clear();
    fRemote->SetActive(false);
    fRemote->SetActive(true);
    EXPECT_FALSE(fRemote->TryGetChannelState(18, state));
}

TEST_F(DHDRemoteTest, AfterTheConsoleDropsTheConnectionTheRemoteConnectsAgainAndRepeatsTheInitialState)
{
    TDHDRemoteConfigData data = BaseConfig();
    // On air is shown on logic 7 (inverted: off air sets it on); automation 1 is the console's to
    // say, so its logic 8 is asked for, never set.
    data.GlobalStateConfig[SendalonTypes::gsAutomation1].Logic = 8;
    data.GlobalStateConfig[SendalonTypes::gsAutomation1].Options.Set(gsoConsoleIsMaster, true);
    Start(data, [](TDHDRemote& iRemote) { iRemote.SetLevelNotification(lnChannel); });
    // Then the player's state logics as they stand (idle: 20 on, ready and active off), so that a
    // console coming back learns them again.
    const std::vector<TWire> initial{Logic(7, true),   LogicRequest(8),  {0x11030000, Bytes({0x02})},
                                     Logic(20, true),  Logic(21, false), Logic(22, false)};
    ASSERT_TRUE(WaitUntil([&] { return fConsole.Received(1).size() >= initial.size(); }, std::chrono::seconds(30)));
    EXPECT_EQ(fConsole.Received(1), initial);

    fConsole.Drop();
    ASSERT_TRUE(fConsole.WaitConnections(2)) << "the remote connects again by itself";
    ASSERT_TRUE(WaitUntil([&] { return fConsole.Received(2).size() >= initial.size(); }, std::chrono::seconds(30)));
    EXPECT_EQ(fConsole.Received(2), initial);

    // The new connection drives the playout.
    fConsole.Send(LogicPacket(31, true));
    EXPECT_EQ(CommandsUntilMarker(), QStringList{u"CARTWALL 2 START"_s});

    // Switched off, the remote takes back the logic it set, not the console's own.
    const std::size_t before = fConsole.Received(2).size();
    fRemote->SetActive(false);
    ASSERT_TRUE(WaitUntil([&] { return fConsole.Received(2).size() > before; }, std::chrono::seconds(30)));
    EXPECT_TRUE(fConsole.Has(2, Logic(7, false)));
    for (const TWire& wire : fConsole.Received(2))
        EXPECT_FALSE(wire.ID == 0x110E0000 && wire.Data.size() == 3 && wire.Data.left(2) == Bytes({0, 8})) << wire;
}

TEST_F(DHDRemoteTest, AnRM3200DSkipsWhatItCannotDoAndDoesTheRest)
{
    TDHDRemoteConfigData data = BaseConfig();
    data.PlayerConfig[0][0].Options.Set(dpoMotorFaderControl, true);
    data.GlobalStateConfig[SendalonTypes::gsOnAir].Options.Set(gsoConsoleIsMaster, true);
    data.GlobalStateConfig[SendalonTypes::gsAutomation1].Logic = 8;
    Start(data, [](TDHDRemote& iRemote) { iRemote.SetConsoleType(ctRM3200D); });
    // The logic request is no RM3200D message: skipped with a warning, the next state still set
    // (short IDs on this console).
    ASSERT_TRUE(fConsole.WaitFor(1, {0x010E, Bytes({0x00, 0x08, 0x00})}));
    EXPECT_EQ(LogCount(Instance(), u"DHD: Logic request skipped: Unsupported command"_s), 1);

    // The console's logic in its short form starts and pauses the player. Closing the channel
    // would also close the motor fader, which this console cannot move: the channel still
    // switches off.
    Load();
    fConsole.Send(Packet(0x010E, Bytes({0x00, 12, 0x01})));
    ASSERT_TRUE(WaitUntil([&] { return PlayerState(0) == psPlaying; }, std::chrono::seconds(30)));
    ASSERT_TRUE(fConsole.WaitFor(1, {0x0102, Bytes({0x10, 0x05, 0x01})}));
    EXPECT_EQ(LogCount(Instance(), u"DHD: Fader level skipped"_s), 0) << "the console's own fader is open";
    fConsole.Send(Packet(0x010E, Bytes({0x00, 12, 0x00})));
    ASSERT_TRUE(WaitUntil([&] { return PlayerState(0) == psPaused; }, std::chrono::seconds(30)));
    ASSERT_TRUE(fConsole.WaitFor(1, {0x0102, Bytes({0x10, 0x05, 0x00})}));
    EXPECT_TRUE(WaitForLog(Instance(), u"DHD: Fader level skipped: Unsupported command"_s));
    // The reaction went on past the skipped step: the player's state logics follow.
    EXPECT_TRUE(fConsole.WaitFor(1, {0x010E, Bytes({0x00, 21, 0x01})}));
    EXPECT_EQ(fConsole.Connections(), 1);
}

// ---------------------------------------------------------------------------------------------
// Without a playout bed

TEST(DHDRemote, TheLastOfTheCartPlayersFiresToo)
{
    startuptest::TStartupInstance run(
        startuptest::OfflineStartup("[General]\nPlaylistCount=1\n[Cartwall]\nPlayerCountX=32\nPlayerCountY=32\n"));
    TExecuteProbe probe(run.instance());
    TDHDConsole console;
    Ref<TDHDRemote> remote = MakeRemote(run.instance());
    ASSERT_TRUE(remote);
    TDHDRemoteConfigData data;
    data.CartPlayerConfig[1023].StartLogic = 50;
    data.CartPlayerConfig[1024].StartLogic = 51;
    data.LogicCommands[kMarkerLogic][1] = kMarker;
    remote->SetConfigData(data);
    remote->SetHostname(u"127.0.0.1"_s);
    remote->SetTCPPort(console.Port);
    run.instance()->GetRemoteController()->Add(remote.get());
    remote->SetActive(true);
    ASSERT_TRUE(console.WaitConnections(1));
    console.Send(LogicPacket(50, true) + LogicPacket(51, true) + LogicPacket(kMarkerLogic, true));
    EXPECT_EQ(probe.TakeUntil(kMarker), (QStringList{u"CARTWALL 1023 CLICK"_s, u"CARTWALL 1024 CLICK"_s}));
    remote->SetActive(false);
}

TEST(DHDRemote, TheChannelListIsReadFromTheToolboxMap)
{
    Ref<IConfigValues> map(new TConfigStringList());
    map->SetValue(u"0x0012"_s, u"Mic 1;0x0101;0x0102;0x0034"_s);
    map->SetValue(u"0x00FA"_s, u"Host;Guest;0x0201;0x0202;0x12345"_s);  // ";" in the name, ID cut to 16 bits
    map->SetValue(u"0x0000"_s, u"Zero;0x1;0x2;0x3"_s);                   // no channel 0
    map->SetValue(u"0x0013"_s, u"Short;0x1;0x2"_s);                      // too few parts
    map->SetValue(u"0xZZ"_s, u"Bad;0x1;0x2;0x3"_s);                      // unreadable number
    map->SetValue(u"0x0014"_s, u"Odd;0xQQ;0x0105;0x0001"_s);             // unreadable logic reads 0
    const TDHDChannelInfoArray channels = DHDParseChannelList(map.get());
    const TDHDChannelInfoArray expected{{18, u"Mic 1"_s, 257, 258, 52},
                                        {250, u"Host;Guest"_s, 0x201, 0x202, 0x2345},
                                        {20, u"Odd"_s, 0, 0x105, 1}};
    EXPECT_EQ(channels, expected);
}

TEST(DHDRemote, SettingsTravelThroughTheSection)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup(kStationIni));
    Ref<TDHDRemote> remote = MakeRemote(run.instance());
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->GetObjectClassDescription(), u"DHD ECP (Series 52, RM4200D, RM3200D)"_s);
    EXPECT_TRUE(TBaseRemote::GetRemoteClassConfig(TDHDRemote::ClassInfo()).ObservePlayout);
    EXPECT_EQ(remote->GetTCPPort(), 2008);
    EXPECT_EQ(remote->GetConsoleType(), ctFirmware7);
    EXPECT_EQ(remote->GetCommunicationMode(), cmTCP);

    remote->SetConfigData(BaseConfig());
    remote->SetConsoleType(ctFirmware5);
    remote->SetHostname(u"console.studio"_s);
    remote->GetToolboxLogicIDs()->SetValue(u"0x0101"_s, u"Mic 1 On"_s);
    Ref<IConfigValues> console(new TConfigStringList());
    console->SetValue(u"Type"_s, u"ignored"_s);
    console->SetValue(u"Faders"_s, u"8"_s);
    remote->SetConsoleConfig(console.get());
    Ref<IConfigValues> section = remote->GetConfig();
    struct TKey {
        const char* Key;
        const char* Value;  // null: not in the section
    };
    const TKey keys[] = {
        {"ConsoleType", "Firmware5"},     {"Hostname", "console.studio"},       {"TCPPort", "2008"},
        {"ConsoleFaders", "8"},           {"Player_0_0_StartLogic", "12"},      {"Player_1_0_StartLogic", nullptr},
        {"LogicOn100", "DHD MARKER"},     {"LogicOff40", "LOGIC 40 RELEASED"},
    };
    for (const TKey& k : keys) {
        const QString key = QString::fromLatin1(k.Key);
        if (!k.Value) {
            EXPECT_LT(section->IndexOfName(key), 0) << k.Key;
            continue;
        }
        ASSERT_GE(section->IndexOfName(key), 0) << k.Key;
        EXPECT_EQ(section->GetValue(key), QString::fromLatin1(k.Value)) << k.Key;
    }

    // A remote stored under the older class ID loads as this class, with the same settings.
    Ref<TDHDRemote> copy = MakeRemote(run.instance(), u"RM4200D"_s);
    ASSERT_TRUE(copy) << "RM4200D sections load as the DHD remote";
    copy->SetConfig(section.get());
    EXPECT_TRUE(copy->GetConfigData() == BaseConfig());
    EXPECT_EQ(copy->GetConsoleType(), ctFirmware5);
    EXPECT_EQ(copy->GetToolboxLogicIDs()->GetValue(u"0x0101"_s), u"Mic 1 On"_s);
    EXPECT_EQ(copy->GetConsoleConfig()->GetValue(u"Faders"_s), u"8"_s);

    // A section without the console type (or with one this program does not know) keeps the type.
    for (const char* stored : {"", "Firmware72"}) {
        Ref<IConfigValues> other(new TConfigStringList());
        other->Assign(section.get());
        other->DeleteKey(u"ConsoleType"_s);
        if (*stored)
            other->SetValue(u"ConsoleType"_s, QString::fromLatin1(stored));
        copy->SetConsoleType(ctRM3200D);
        copy->SetConfig(other.get());
        EXPECT_EQ(copy->GetConsoleType(), ctRM3200D) << stored;
    }
}

// ---------------------------------------------------------------------------------------------
// The actions

Ref<IAction> ReadAction(IInstanceData* iInstance, const QString& iElement)
{
    Ref<TActionList> list = Create<TActionList>(iInstance);
    list->LoadFromXML(
        CreateXMLDocFromXML(u"<ActionList>"_s + iElement + u"</ActionList>"_s)->GetDocumentElement().get());
    return list->GetActionCount() == 1 ? list->GetItem(0) : Ref<IAction>();
}

QString ErrorOf(IAction& iAction)
{
    try {
        iAction.Execute(0, 0);
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

TEST(DHDActions, ChannelActionsAddressAFaderOrAChannelAndEarlierListsStillLoad)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup(kStationIni));
    struct TCase {
        const char* Element;
        int Address;  // -1: refused
    };
    const TCase cases[] = {
        {"<Action Class=\"DHDSetPFL\"><Fader>3</Fader><FaderChannel>12</FaderChannel></Action>", 2},
        {"<Action Class=\"DHDSetPFL\"><FaderChannel>12</FaderChannel></Action>", 4108},
        {"<Action Class=\"DHDSetFaderOn\"><Fader>1</Fader></Action>", 0},
        // An earlier version named the fixed fader "Channel".
        {"<Action Class=\"RM4200DSetFaderOn\"><Channel>5</Channel></Action>", 4},
        {"<Action Class=\"DHDSetFaderOn\"><Channel>x</Channel><FaderChannel>2</FaderChannel></Action>", 4098},
        // Neither a fader nor a channel: no address 4096 for channel 0.
        {"<Action Class=\"DHDSetFaderOn\"/>", -1},
        {"<Action Class=\"DHDSetPFL\"><FaderChannel>70000</FaderChannel></Action>", -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Element);
        Ref<IAction> action = ReadAction(run.instance(), QString::fromLatin1(c.Element));
        auto* channel = dynamic_cast<TBaseDHDChannelValueAction*>(action.get());
        ASSERT_TRUE(channel);
        if (c.Address >= 0) {
            EXPECT_EQ(channel->ConsoleAddress(), c.Address);
        } else {
            EXPECT_THROW(channel->ConsoleAddress(), Exception);
        }
    }
    Ref<IAction> logic = ReadAction(run.instance(), u"<Action Class=\"RM4200DSetLogic\"><Address>7</Address></Action>"_s);
    ASSERT_TRUE(dynamic_cast<IDHDSetLogicAction*>(logic.get()));
    EXPECT_EQ(dynamic_cast<IDHDSetLogicAction*>(logic.get())->GetAddress(), 7);
    EXPECT_EQ(logic->GetCaption(), u"Set Logic"_s);
    EXPECT_EQ(dynamic_cast<IRemoteAction*>(logic.get())->GetRemoteID(), 0);
}

// Two DHD remotes with a remote of another kind between them: an action's RemoteID counts only
// the DHD remotes. The actions come from a stored action list and run as an event runs them.
TEST(DHDActions, ActionsReachTheirRemoteByItsPositionAmongTheDHDRemotes)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup(kStationIni));
    IRemoteController* remotes = run.instance()->GetRemoteController();
    TDHDConsole first, second;
    std::vector<Ref<TDHDRemote>> made;
    auto start = [&](TDHDConsole& iConsole) {
        Ref<TDHDRemote> remote = MakeRemote(run.instance());
        remote->SetHostname(u"127.0.0.1"_s);
        remote->SetTCPPort(iConsole.Port);
        remotes->Add(remote.get());
        remote->SetActive(true);
        made.push_back(remote);
    };
    start(first);
    Ref<IInterface> other = FindFactoryClassByID(run.instance(), FactoryOf(run.instance())->GetClasses(IID_IRemote),
                                                 u"TCPClient"_s);
    remotes->Add(QueryRef<IConfigObject>(other).get());
    start(second);
    ASSERT_TRUE(first.WaitConnections(1));
    ASSERT_TRUE(second.WaitConnections(1));

    Ref<TActionList> list = Create<TActionList>(run.instance());
    list->LoadFromXML(CreateXMLDocFromXML(
                          u"<ActionList>"
                          "<Action Class=\"DHDSetLogic\"><Address>300</Address><Value>on</Value></Action>"
                          "<Action Class=\"DHDSetPFL\"><RemoteID>1</RemoteID><FaderChannel>12</FaderChannel>"
                          "<Value>on</Value><AutoMute>true</AutoMute></Action>"
                          "<Action Class=\"DHDSetFaderOn\"><RemoteID>1</RemoteID><Fader>3</Fader><Value>on</Value></Action>"
                          "<Action Class=\"DHDSetAllPFLOff\"/>"
                          "</ActionList>"_s)
                          ->GetDocumentElement()
                          .get());
    ASSERT_EQ(list->GetActionCount(), 4);
    list->Execute(0, 0);
    ASSERT_TRUE(first.WaitFor(1, Logic(300, true)));
    ASSERT_TRUE(first.WaitFor(1, {0x11160000, {}}));
    ASSERT_TRUE(second.WaitFor(1, {0x11160000, Bytes({0x10, 0x0C, 0x01, 0x01})}));
    ASSERT_TRUE(second.WaitFor(1, FaderOn(2, true)));
    EXPECT_EQ(first.Received(1).size(), 2u) << "the first remote got only its own two actions";
    EXPECT_EQ(second.Received(1).size(), 2u);

    // A third DHD remote does not exist; nor does a channel action without fader and channel
    // send anything.
    Ref<IAction> third = ReadAction(run.instance(), u"<Action Class=\"DHDSetAllPFLOff\"><RemoteID>2</RemoteID></Action>"_s);
    EXPECT_EQ(ErrorOf(*third), u"No such item"_s);
    Ref<IAction> nowhere = ReadAction(run.instance(), u"<Action Class=\"DHDSetFaderOn\"><Value>on</Value></Action>"_s);
    EXPECT_EQ(ErrorOf(*nowhere), u"DHD: Neither a fader nor a channel is set"_s);
    Ref<IAction> wide = ReadAction(run.instance(), u"<Action Class=\"DHDSetLogic\"><Address>65536</Address></Action>"_s);
    EXPECT_EQ(ErrorOf(*wide), u"DHD: Address 65536 out of range"_s);
    // A probe through the first console: everything before it has been handled.
    Ref<IAction> probe = ReadAction(run.instance(), u"<Action Class=\"DHDSetLogic\"><Address>301</Address></Action>"_s);
    probe->Execute(0, 0);
    ASSERT_TRUE(first.WaitFor(1, Logic(301, false)));
    EXPECT_EQ(first.Received(1).size(), 3u);
    EXPECT_EQ(second.Received(1).size(), 2u);
    for (const Ref<TDHDRemote>& remote : made)
        remote->SetActive(false);
}

// ---------------------------------------------------------------------------------------------
// Over a serial line: a socat pseudo-terminal pair, one end pinned as the port COM7's device, the
// test at the other end speaking the firmware 5/6/7 framing written from its description.

// Every byte below 0x20 as 0x0A and the byte + 0x20.
QByteArray Escaped(const QByteArray& iBytes)
{
    QByteArray result;
    for (char c : iBytes) {
        if (std::uint8_t(c) < 0x20)
            result += Bytes({0x0A, std::uint8_t(c) + 0x20});
        else
            result += c;
    }
    return result;
}

std::uint8_t Checksum(const QByteArray& iPayload)
{
    unsigned sum = 0;
    for (char c : iPayload)
        sum = (((sum + (std::uint8_t(c) ^ 0xAA)) % 256) * 2) % 256;
    return std::uint8_t(sum);
}

QByteArray LogicPayload(int iLogic, bool iOn)
{
    return Bytes({3, 0x11, 0x0E, 0x00, 0x00, iLogic >> 8, iLogic & 0xFF, iOn ? 1 : 0});
}

// 0x02, the escaped payload, the checksum as it is, 0x08.
QByteArray Frame(const QByteArray& iPayload)
{
    return Bytes({0x02}) + Escaped(iPayload) + Bytes({Checksum(iPayload), 0x08});
}

// The first logic message whose frame has the checksum iSum.
std::pair<int, bool> LogicWithChecksum(std::uint8_t iSum)
{
    for (int logic = 1; logic <= 4095; ++logic)
        for (bool on : {false, true})
            if (logic != 12 && Checksum(LogicPayload(logic, on)) == iSum)
                return {logic, on};
    return {0, false};
}

// Each write apart from the next, so that each arrives on its own.
void WriteApart(TPtyPair& ioPty, const QByteArray& iBytes)
{
    ioPty.Write(iBytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

TEST(DHDRemoteSerial, FramesAreAnsweredAndReadHoweverTheyArrive)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsUp()) << "socat makes the terminal pair";
    startuptest::TStartupOptions options = startuptest::OfflineStartup(kStationIni);
    options.ConfigFiles[u"serial.ini"_s] = "[COM7]\nDevice=" + pty.Device().toLocal8Bit() + "\nBaudRate=38400\n";
    startuptest::TStartupInstance run(options);
    TExecuteProbe probe(run.instance());

    // Checksums 0x08 and 0x0A stand where the end byte and the escape byte do.
    const auto endLike = LogicWithChecksum(0x08);
    const auto escapeLike = LogicWithChecksum(0x0A);
    ASSERT_GT(endLike.first, 0);
    ASSERT_GT(escapeLike.first, 0);
    TDHDRemoteConfigData data;
    data.GlobalStateConfig[SendalonTypes::gsOnAir].Logic = 7;
    data.LogicCommands[12][1] = u"LOGIC 12 ON"_s;
    data.LogicCommands[12][0] = u"LOGIC 12 OFF"_s;
    data.LogicCommands[endLike.first][endLike.second ? 1 : 0] = u"CHECKSUM 08"_s;
    data.LogicCommands[escapeLike.first][escapeLike.second ? 1 : 0] = u"CHECKSUM 0A"_s;
    data.LogicCommands[kMarkerLogic][1] = kMarker;
    Ref<TDHDRemote> remote = MakeRemote(run.instance());
    ASSERT_TRUE(remote);
    remote->SetCommunicationMode(cmSerial);
    remote->SetSerialPort(u"COM7"_s);
    remote->SetConfigData(data);
    run.instance()->GetRemoteController()->Add(remote.get());
    remote->SetActive(true);

    // The initial state: on air (off) on logic 7, framed.
    const QByteArray initial = Frame(LogicPayload(7, false));
    EXPECT_EQ(pty.Read(initial.size()), initial);

    struct TCase {
        const char* What;
        std::vector<QByteArray> Writes;
        QByteArray Answers;
        QStringList Commands;
    };
    QByteArray wrongSum = Frame(LogicPayload(12, true));
    wrongSum[wrongSum.size() - 2] = char(std::uint8_t(wrongSum[wrongSum.size() - 2]) ^ 0x01);
    const QByteArray on = Frame(LogicPayload(12, true));
    const QByteArray off = Frame(LogicPayload(12, false));
    const TCase cases[] = {
        {"one frame", {on}, Bytes({0x06}), {u"LOGIC 12 ON"_s}},
        {"two frames in one write", {off + on}, Bytes({0x06, 0x06}), {u"LOGIC 12 OFF"_s, u"LOGIC 12 ON"_s}},
        {"a frame split in three", {off.left(3), off.mid(3, 4), off.mid(7)}, Bytes({0x06}), {u"LOGIC 12 OFF"_s}},
        {"noise before a frame", {Bytes({0x41, 0x08, 0x13}) + on}, Bytes({0x06}), {u"LOGIC 12 ON"_s}},
        {"a wrong checksum, then a sound frame", {wrongSum + off}, Bytes({0x05, 0x06}), {u"LOGIC 12 OFF"_s}},
        {"checksum 0x08", {Frame(LogicPayload(endLike.first, endLike.second))}, Bytes({0x06}), {u"CHECKSUM 08"_s}},
        {"checksum 0x0A", {Frame(LogicPayload(escapeLike.first, escapeLike.second))}, Bytes({0x06}), {u"CHECKSUM 0A"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        for (const QByteArray& write : c.Writes)
            WriteApart(pty, write);
        EXPECT_EQ(pty.Read(c.Answers.size()).toHex(' '), c.Answers.toHex(' '));
        WriteApart(pty, Frame(LogicPayload(kMarkerLogic, true)));
        EXPECT_EQ(pty.Read(1), Bytes({0x06}));
        EXPECT_EQ(probe.TakeUntil(kMarker), c.Commands);
    }
    EXPECT_EQ(LogCount(run.instance(), u"DHD Error: "_s), 1) << "the wrong checksum, logged once";
    // It came in one read with a sound frame: the line shows the refused frame's bytes alone.
    EXPECT_EQ(LogCount(run.instance(), u"Data: %1"_s.arg(DHDHexBytes(wrongSum))), 1);
    EXPECT_EQ(LogCount(run.instance(), DHDHexBytes(wrongSum + off)), 0);

    // The remote's sends go out framed too.
    remote->SetLogic(0x0102, true);
    const QByteArray sent = Frame(LogicPayload(0x0102, true));
    EXPECT_EQ(pty.Read(sent.size()), sent);
    remote->SetActive(false);
}

// ---------------------------------------------------------------------------------------------
// On the program's own playout: the remote from its remote.ini section, the event list from the
// station's events file and carts on the engine's cartwall, all made by the studio's start.

class DHDPlayoutTest : public ::testing::Test {
protected:
    ~DHDPlayoutTest() override
    {
        if (HasFailure() && fBed)
            if (auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog()))
                for (const TSystemLogEntry& entry : log->GetEntries(0))
                    std::cerr << "log: " << entry.LogMessage.toStdString() << "\n";
        fCartwall.reset();
        fBed.reset();
    }

    // The station with the console's remote (iRemoteKeys after its address) and the further
    // files of its configuration folder, started as the studio starts it.
    void Start(const QByteArray& iRemoteKeys, std::map<QString, QByteArray> iFiles = {})
    {
        iFiles[u"remote.ini"_s] = "[Remote0]\nType=DHD\nEnabled=on\nHostname=127.0.0.1\nTCPPort="
            + QByteArray::number(fConsole.Port) + "\n" + iRemoteKeys;
        fBed = std::make_unique<TProgramRenderBed>(kStationIni, iFiles);
        ASSERT_EQ(Instance()->GetRemoteController()->GetCount(), 1);
        ASSERT_TRUE(fConsole.WaitConnections(1)) << "the studio's start switches the remote on";
        IModuleList* modules = Instance()->GetModules();
        for (int i = 0; modules && i < modules->GetCount() && !fCartwall; ++i)
            if (auto playout = QueryRef<IPlayoutModule>(modules->GetItem(i).get()))
                if (Ref<IPlayoutEngine> engine = playout->GetEngine())
                    fCartwall = engine->GetCartwallControl();
        ASSERT_TRUE(fCartwall) << "the engine's cartwall";
    }

    TInstanceData* Instance() const { return fBed->instance(); }

    // A cart of five seconds on the first cell, loaded; iStartActions: an action list file for
    // its start, none when empty.
    Ref<ICartPlayerControl> AddCart(const QString& iStartActions = {})
    {
        Ref<IPlaylistItem> item = fBed->File(u"jingle.wav"_s, ConstantWav(5 * kRate, 0.2f), u"Jingle"_s);
        if (!iStartActions.isEmpty())
            item->GetStartActions()->LoadFromFile(iStartActions);
        Ref<IPlaylist> items = FactoryOf(Instance())->CreatePlaylist();
        items->Add(item.get());
        fCartwall->AddPlaylistItems(items.get());
        Ref<ICartPlayerControl> player = fCartwall->GetActivePage()->GetPlayerControl(0);
        if (!player || !WaitUntil([&] { return player->GetState() != psLoading; }, std::chrono::seconds(60))
            || player->GetState() != psStopped)
            return {};
        return player;
    }

    void Command(const QString& iCommand) { Instance()->GetRemoteController()->ExecuteCommand(iCommand); }

    // The messages of the connection from iFrom on, once there are iCount of them (all there are
    // when they do not come).
    std::vector<TWire> Next(std::size_t iFrom, std::size_t iCount)
    {
        WaitUntil([&] { return fConsole.Received(1).size() >= iFrom + iCount; }, std::chrono::seconds(30));
        const std::vector<TWire> all = fConsole.Received(1);
        return {all.begin() + std::ptrdiff_t(std::min(iFrom, all.size())), all.end()};
    }

    TDHDConsole fConsole;
    std::unique_ptr<TProgramRenderBed> fBed;
    Ref<ICartwallControl> fCartwall;
};

// An event of the station's event list and a cart's start actions switch a logic, a channel's
// PFL, a fixed fader and all PFL on the console: each action's message, in the list's order,
// once.
TEST_F(DHDPlayoutTest, TheActionsOfAnEventAndOfACartReachTheConsole)
{
    // The station's clock stands still before six until the test moves it.
    TEventTimeZoneOverride zone(QTimeZone::utc());
    std::atomic<TDateTime> now{EncodeDateTime(2027, 5, 12, 5, 59, 58)};
    TStationClockOverride clock([&] { return now.load(); });
    const QByteArray events =
        "<EventList><Event><Description>Console at six</Description><Hour>6</Hour><Minute>0</Minute>"
        "<Second>0</Second><RunInAssist>true</RunInAssist><ActionList>"
        "<Action Class=\"DHDSetLogic\"><Address>300</Address><Value>on</Value></Action>"
        "<Action Class=\"DHDSetPFL\"><FaderChannel>12</FaderChannel><Value>on</Value><AutoMute>true</AutoMute></Action>"
        "<Action Class=\"DHDSetFaderOn\"><Fader>3</Fader><Value>on</Value></Action>"
        "<Action Class=\"DHDSetAllPFLOff\"/>"
        "</ActionList></Event></EventList>";
    Start({}, {{u"events.qve"_s, events}});
    const QString cartActions = QDir(Instance()->GetRootFolder()).filePath(u"jingle-start.xml"_s);
    startuptest::TStartupInstance::WriteFile(
        cartActions,
        "<ActionList>"
        "<Action Class=\"DHDSetLogic\"><Address>301</Address><Value>on</Value></Action>"
        "<Action Class=\"DHDSetPFL\"><Fader>2</Fader><Value>on</Value></Action>"
        "<Action Class=\"DHDSetFaderOn\"><FaderChannel>5</FaderChannel><Value>off</Value></Action>"
        "</ActionList>");
    Ref<ICartPlayerControl> cart = AddCart(cartActions);
    ASSERT_TRUE(cart) << "the cart loads";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t before = fConsole.Received(1).size();
    EXPECT_EQ(before, 0u) << "nothing before the event is due";

    now = EncodeDateTime(2027, 5, 12, 6, 0, 0);
    const std::vector<TWire> event{Logic(300, true), {0x11160000, Bytes({0x10, 0x0C, 0x01, 0x01})}, FaderOn(2, true),
                                   {0x11160000, {}}};
    EXPECT_EQ(Next(before, event.size()), event);

    Command(u"CARTWALL 1 START"_s);
    ASSERT_TRUE(WaitUntil([&] { return cart->GetState() == psPlaying; }, std::chrono::seconds(30)));
    const std::vector<TWire> started{Logic(301, true), {0x11160000, Bytes({0x00, 0x01, 0x01, 0x00})},
                                     FaderOn(4101, false)};
    EXPECT_EQ(Next(before + event.size(), started.size()), started);
    // Once each: a probe through the remote comes right after them.
    Ref<TDHDRemote> remote(dynamic_cast<TDHDRemote*>(Instance()->GetRemoteController()->GetRemote(0).get()));
    ASSERT_TRUE(remote);
    remote->SetLogic(302, true);
    ASSERT_TRUE(fConsole.WaitFor(1, Logic(302, true)));
    EXPECT_EQ(fConsole.Received(1).size(), before + event.size() + started.size() + 1);
}

// Cart player 1's state on the console's logics 60 (idle), 61 (ready) and 62 (active), from a
// cart that loads, plays, pauses and stops, and the cartwall going off air and back: the logic of
// the new state on, the two others off, and nothing while the console's state stays the same;
// all three off when the remote is switched off.
TEST_F(DHDPlayoutTest, CartPlayerStatesGoBackAsLogics)
{
    Start("CartPlayer_1_IdleLogic=60\nCartPlayer_1_ReadyLogic=61\nCartPlayer_1_ActiveLogic=62\n");
    const auto state = [](bool iIdle, bool iReady, bool iActive) {
        return std::vector<TWire>{Logic(60, iIdle), Logic(61, iReady), Logic(62, iActive)};
    };
    // Each connection tells the console every state logic as it stands: an empty cart player is
    // idle.
    std::size_t at = 0;
    EXPECT_EQ(Next(at, 3), state(true, false, false)) << "the first connection's initial state";
    at += 3;

    Ref<ICartPlayerControl> cart = AddCart();
    ASSERT_TRUE(cart) << "the cart loads";
    EXPECT_EQ(Next(at, 3), state(false, true, false)) << "loaded: ready";
    at += 3;

    struct TStep {
        const char* Command;
        std::function<bool()> Done;
        std::vector<TWire> Sent;
    };
    const TStep steps[] = {
        {"CARTWALL 1 START", [&] { return cart->GetState() == psPlaying; }, state(false, false, true)},
        {"CARTWALL 1 PAUSE", [&] { return cart->GetState() == psPaused; }, state(false, true, false)},
        // Stopped is ready too: nothing goes to the console (the next step shows it).
        {"CARTWALL 1 STOP", [&] { return cart->GetState() == psStopped; }, {}},
        {"CARTWALL MODE OFF AIR", [&] { return fCartwall->GetOnAirMode() == oamOffAir; }, state(true, false, false)},
        {"CARTWALL MODE ON AIR", [&] { return fCartwall->GetOnAirMode() == oamOnAir; }, state(false, true, false)},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Command);
        Command(QString::fromLatin1(step.Command));
        ASSERT_TRUE(WaitUntil(step.Done, std::chrono::seconds(30)));
        if (step.Sent.empty())
            continue;
        EXPECT_EQ(Next(at, step.Sent.size()), step.Sent);
        at += step.Sent.size();
    }

    // A console that restarts hears the state again on the new connection (before, nothing: the
    // state had not changed since it was last sent).
    fConsole.Drop();
    ASSERT_TRUE(fConsole.WaitConnections(2)) << "the remote connects again by itself";
    EXPECT_TRUE(WaitUntil([&] { return fConsole.Received(2).size() >= 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(fConsole.Received(2), state(false, true, false)) << "a stopped cart, on air: ready";

    // Switched off, the remote takes its cart player logics back.
    Instance()->GetRemoteController()->GetRemote(0)->SetActive(false);
    EXPECT_TRUE(WaitUntil([&] { return fConsole.Received(2).size() >= 6; }, std::chrono::seconds(30)));
    const std::vector<TWire> second = fConsole.Received(2);
    EXPECT_EQ(std::vector<TWire>(second.begin() + 3, second.end()), state(false, false, false));
}

}  // namespace
