// The Axia Livewire GPIO family's tables: the commands each line of the device gives for a small
// station (pins, levels, options, ports and players, and the lines that give nothing), the GPI
// lines the Set GPI action writes for stored states, and the remote's settings through its
// configuration section: the keys for a small station, a section read back, the defaults of a
// section without keys and players the station does not have left alone.
#include "remote/axia/axia_remote.h"

#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace AxiaTypes;

namespace {

// Two playlists of 2 and 1 players.
TPlayoutConfig SmallStation()
{
    TPlayoutConfig playout;
    playout.PlaybackControlCount = 2;
    playout.PlayerCount[0] = 2;
    playout.PlayerCount[1] = 1;
    return playout;
}

// Player 1-1 on port 3 with both options, player 1-2 on port 3 with neither, player 2-1 on port
// 7, a player of a third playlist (which the station does not have) on port 3; commands on a few
// pins of port 3 and on port 24.
TAxiaRemoteConfigData TableConfig()
{
    TAxiaRemoteConfigData config;
    config.PlayerConfig[0][0].GPIO = 3;
    config.PlayerConfig[0][1] = TAxiaPlayerConfig{3, {}};
    config.PlayerConfig[1][0].GPIO = 7;
    config.PlayerConfig[2][0].GPIO = 3;
    config.SetEvent(3, AXIA_PIN_ON, false, u"ON3 LOW"_s);
    config.SetEvent(3, AXIA_PIN_ON, true, u"ON3 HIGH"_s);
    config.SetEvent(3, AXIA_PIN_PREV, false, u"PREV3 LOW"_s);
    config.SetEvent(3, AXIA_PIN_PREV, true, u"PREV3 HIGH"_s);
    config.SetEvent(3, AXIA_PIN_START, false, u"START3 LOW"_s);
    config.SetEvent(3, AXIA_PIN_STOP, true, u"STOP3 HIGH"_s);
    config.SetEvent(24, AXIA_PIN_STOP, false, u"STOP24 LOW"_s);
    return config;
}

std::unique_ptr<TAxiaRemoteConfigData> New(const TAxiaRemoteConfigData& iData = {})
{
    return std::make_unique<TAxiaRemoteConfigData>(iData);
}

}  // namespace

TEST(AxiaCommands, EachLineGivesItsCommandsInPinAndPlayerOrder)
{
    struct TCase {
        const char* Line;
        QStringList Commands;
    };
    const TCase cases[] = {
        // PREV low: its command, then PFL on for the player with the option only.
        {"GPO 3 hhLhh", {u"PREV3 LOW"_s, u"PLAYER 1-1 PFL ON"_s}},
        {"GPO 3 hhHhh", {u"PREV3 HIGH"_s, u"PLAYER 1-1 PFL OFF"_s}},
        // START low starts both players on the port, in order; high starts nothing.
        {"GPO 3 hhhLh", {u"START3 LOW"_s, u"PLAYER 1-1 START"_s, u"PLAYER 1-2 START"_s}},
        {"GPO 3 hhhHh", {}},
        // STOP low: PAUSE/STOP with the option, STOP without.
        {"GPO 3 hhhhL", {u"PLAYER 1-1 PAUSE/STOP"_s, u"PLAYER 1-2 STOP"_s}},
        {"GPO 3 hhhhH", {u"STOP3 HIGH"_s}},
        // Every pin low, in pin order; every pin high: the high commands and PFL off, no start or stop.
        {"GPO 3 LLLLL",
         {u"ON3 LOW"_s, u"PREV3 LOW"_s, u"PLAYER 1-1 PFL ON"_s, u"START3 LOW"_s, u"PLAYER 1-1 START"_s,
          u"PLAYER 1-2 START"_s, u"PLAYER 1-1 PAUSE/STOP"_s, u"PLAYER 1-2 STOP"_s}},
        {"GPO 3 HHHHH", {u"ON3 HIGH"_s, u"PREV3 HIGH"_s, u"PLAYER 1-1 PFL OFF"_s, u"STOP3 HIGH"_s}},
        // The second playlist's player; the last port.
        {"GPO 7 hhhLh", {u"PLAYER 2-1 START"_s}},
        {"GPO 24 hhhhL", {u"STOP24 LOW"_s}},
        // Lower-case letters report nothing.
        {"GPO 3 lllll", {}},
        {"GPO 3 hhhhh", {}},
        // White space of any kind and length; leading zeros; what follows the fifth letter.
        {"GPO\t3   hhhLh", {u"START3 LOW"_s, u"PLAYER 1-1 START"_s, u"PLAYER 1-2 START"_s}},
        {"GPO 003 hhhLh", {u"START3 LOW"_s, u"PLAYER 1-1 START"_s, u"PLAYER 1-2 START"_s}},
        {"GPO 3 hhhhLL", {u"PLAYER 1-1 PAUSE/STOP"_s, u"PLAYER 1-2 STOP"_s}},
        {"GPO 3 hhLhh trailing words", {u"PREV3 LOW"_s, u"PLAYER 1-1 PFL ON"_s}},
        // Ports outside 1..24, one too long for an integer.
        {"GPO 0 LLLLL", {}},
        {"GPO 25 LLLLL", {}},
        {"GPO 99999999999 LLLLL", {}},
        {"GPO -3 LLLLL", {}},
        // Not a GPO report: four letters, a fifth that is no level letter, other case, no space,
        // something before it, another kind of line, nothing.
        {"GPO 3 LLLL", {}},
        {"GPO 3 LLLLx", {}},
        {"gpo 3 LLLLL", {}},
        {"GPO3 LLLLL", {}},
        {" GPO 3 LLLLL", {}},
        {"GPI 3 LLLLL", {}},
        {"", {}},
    };
    const TAxiaRemoteConfigData config = TableConfig();
    for (const TCase& c : cases)
        EXPECT_EQ(AxiaCommandsForLine(config, SmallStation(), QString::fromLatin1(c.Line)), c.Commands) << c.Line;

    // A player whose port is 0 never reacts, whatever port 0 might mean.
    TAxiaRemoteConfigData unassigned;
    unassigned.PlayerConfig[0][0].GPIO = 0;
    EXPECT_TRUE(AxiaCommandsForLine(unassigned, SmallStation(), u"GPO 0 LLLLL"_s).isEmpty());
}

TEST(AxiaCommands, PinsAndLevelsHaveTheirNames)
{
    const QStringList names{u"ON"_s, u"OFF"_s, u"PREV"_s, u"START"_s, u"STOP"_s};
    for (int pin = 1; pin <= AXIA_MAX_PIN; ++pin)
        EXPECT_EQ(AxiaEventTypeToText(pin), names[pin - 1]);
    EXPECT_EQ(AxiaEventTypeToText(0, u"kept"_s), u"kept"_s);
    EXPECT_EQ(AxiaEventTypeToText(6, u"kept"_s), u"kept"_s);
    EXPECT_EQ(AxiaLevelToText(false), u"Low"_s);
    EXPECT_EQ(AxiaLevelToText(true), u"High"_s);
}

TEST(AxiaCommands, GPILinesCarryFiveLettersOfHighLowOrLeave)
{
    struct TCase {
        int Port;
        const char* State;
        const char* Line;
    };
    const TCase cases[] = {
        {3, "xxLxx", "GPI 3 xxLxx"},
        {1, "xxxxx", "GPI 1 xxxxx"},
        {3, "HL", "GPI 3 HLxxx"},         // padded
        {3, "", "GPI 3 xxxxx"},
        {3, "LLLLLHH", "GPI 3 LLLLL"},    // the first five
        {3, "hHlL?", "GPI 3 xHxLx"},      // lower case and anything else leave the pin
        {3, "H L\tH", "GPI 3 HxLxH"},
        {128, "HHHHH", "GPI 128 HHHHH"},  // ports above 24 as they are
    };
    for (const TCase& c : cases)
        EXPECT_EQ(AxiaGPILine(c.Port, QString::fromLatin1(c.State)), QString::fromLatin1(c.Line)) << c.State;
}

TEST(AxiaSettings, TheRecordTravelsThroughTheSection)
{
    // The keys for a small station: every player it has, the commands that are set, in order.
    const auto data = New(TableConfig());
    Ref<IConfigValues> section(new TConfigStringList());
    data->GetConfig(section.get(), SmallStation());
    QStringList lines;
    for (int i = 0; i < section->GetCount(); ++i)
        lines << section->GetName(i) + u"="_s + section->GetValueFromIndex(i);
    EXPECT_EQ(lines, (QStringList{
                         u"Player_0_0_GPIO=3"_s, u"Player_0_0_PFL=on"_s, u"Player_0_0_UsePause=on"_s,
                         u"Player_0_1_GPIO=3"_s, u"Player_0_1_PFL=off"_s, u"Player_0_1_UsePause=off"_s,
                         u"Player_1_0_GPIO=7"_s, u"Player_1_0_PFL=on"_s, u"Player_1_0_UsePause=on"_s,
                         u"ON3Low=ON3 LOW"_s, u"ON3High=ON3 HIGH"_s, u"PREV3Low=PREV3 LOW"_s,
                         u"PREV3High=PREV3 HIGH"_s, u"START3Low=START3 LOW"_s, u"STOP3High=STOP3 HIGH"_s,
                         u"STOP24Low=STOP24 LOW"_s,
                     }));

    // Read back over a record that differs everywhere: the station's entries and every command
    // come from the section; the player of the third playlist keeps its own value.
    auto read = New();
    read->PlayerConfig[2][0].GPIO = 11;
    read->SetEvent(5, AXIA_PIN_OFF, true, u"STALE"_s);
    read->SetConfig(section.get(), SmallStation());
    auto expected = New(TableConfig());
    expected->PlayerConfig[2][0].GPIO = 11;
    EXPECT_TRUE(*read == *expected);

    // A section without keys: no port, both options, no commands.
    Ref<IConfigValues> empty(new TConfigStringList());
    read->SetConfig(empty.get(), SmallStation());
    EXPECT_EQ(read->PlayerConfig[0][1], (TAxiaPlayerConfig{0, {apoPFL, apoUsePause}}));
    EXPECT_EQ(read->Event(3, AXIA_PIN_PREV, false), QString());
    EXPECT_EQ(read->PlayerConfig[2][0].GPIO, 11);
}

// The remote the program's module makes: its identity, its address defaults and its record in
// the section beside the address.
TEST(AxiaSettings, TheModulesRemoteStoresItsRecordBesideItsAddress)
{
    startuptest::TStartupInstance run(
        startuptest::OfflineStartup("[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=2\n[Playlist1]\nPlayerCount=1\n"));
    Ref<IInterface> made = FindFactoryClassByID(run.instance(), FactoryOf(run.instance())->GetClasses(IID_IRemote),
                                                u"AxiaTCPClient"_s);
    Ref<TAxiaRemote> remote(dynamic_cast<TAxiaRemote*>(made.get()));
    ASSERT_TRUE(remote) << "the Axia module registers the remote under AxiaTCPClient";
    EXPECT_EQ(remote->GetObjectClassDescription(), u"Axia GPIO TCP/IP Direct Interface (LWRP)"_s);
    EXPECT_EQ(remote->GetHost(), u"127.0.0.1"_s);
    EXPECT_EQ(remote->GetPort(), 93);

    remote->SetHost(u"gpio.studio"_s);
    remote->SetConfigData(TableConfig());
    Ref<IConfigValues> section = remote->GetConfig();
    EXPECT_EQ(section->GetValue(u"Host"_s), u"gpio.studio"_s);
    EXPECT_EQ(section->GetValue(u"Player_1_0_GPIO"_s), u"7"_s);
    EXPECT_EQ(section->GetValue(u"START3Low"_s), u"START3 LOW"_s);
    EXPECT_LT(section->IndexOfName(u"Player_2_0_GPIO"_s), 0) << "the station has no third playlist";

    Ref<IInterface> other = FindFactoryClassByID(run.instance(), FactoryOf(run.instance())->GetClasses(IID_IRemote),
                                                 u"AxiaTCPClient"_s);
    Ref<TAxiaRemote> copy(dynamic_cast<TAxiaRemote*>(other.get()));
    ASSERT_TRUE(copy);
    copy->SetConfig(section.get());
    EXPECT_EQ(copy->GetHost(), u"gpio.studio"_s);
    auto expected = New(TableConfig());
    expected->PlayerConfig[2][0].GPIO = 0;  // not the station's: not stored
    EXPECT_TRUE(copy->GetConfigData() == *expected);
}
