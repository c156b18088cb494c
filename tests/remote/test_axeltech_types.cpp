// The Axel Tech Oxygen records and line protocol: the remote's section keys for a small station
// against keys written by hand, a section written by hand read back (with the defaults of missing
// keys), entries the station does not have left alone; the subscription lines of the channels in
// use; report lines as a table of what is read of them; and channel-state changes as a table of
// reports with the commands they give, the open rule at -50 and the cartwall's switching among
// them.
#include "remote/axeltech/axeltech_types.h"

#include "classes/config/config_values.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace AxelTechTypes;

namespace {

// Two playlists of 3 and 2 players.
TPlayoutConfig SmallStation()
{
    TPlayoutConfig playout;
    playout.PlaybackControlCount = 2;
    playout.PlayerCount[0] = 3;
    playout.PlayerCount[1] = 2;
    return playout;
}

Ref<IConfigValues> Section(std::initializer_list<std::pair<QString, QString>> iLines)
{
    Ref<IConfigValues> section(new TConfigStringList());
    for (const auto& [key, value] : iLines)
        section->Add(key + u"="_s + value);
    return section;
}

QStringList Lines(IConfigValues* iSection)
{
    QStringList lines;
    for (int i = 0; i < iSection->GetCount(); ++i)
        lines << iSection->GetName(i) + u"="_s + iSection->GetValueFromIndex(i);
    return lines;
}

}  // namespace

TEST(OxygenRecordTest, TheSectionHoldsThePlayersTheCartwallAndTheCommandsThatAreSet)
{
    auto data = std::make_unique<TOxygenRemoteConfigData>();
    data->PlayerConfig[0][1] = TOxygenPlayerConfig{3, {opoUsePause}};
    data->PlayerConfig[1][0].Channel = 16;
    data->PlayerConfig[5][0].Channel = 7;  // a playlist the station does not have
    data->PlayerConfig[0][3].Channel = 8;  // a player beyond the playlist's
    data->CartwallChannel = 12;
    data->ChannelCommands[2][occFaderstartOn] = u"LOG FADER 3"_s;
    data->ChannelCommands[15][occPFLOff] = u"PFL 16 OFF"_s;

    Ref<IConfigValues> section(new TConfigStringList());
    data->GetConfig(section.get(), SmallStation());
    const QStringList expected{
        u"Player_0_0_Channel=0"_s,  u"Player_0_0_PFL=on"_s,  u"Player_0_0_UsePause=on"_s,
        u"Player_0_1_Channel=3"_s,  u"Player_0_1_PFL=off"_s, u"Player_0_1_UsePause=on"_s,
        u"Player_0_2_Channel=0"_s,  u"Player_0_2_PFL=on"_s,  u"Player_0_2_UsePause=on"_s,
        u"Player_1_0_Channel=16"_s, u"Player_1_0_PFL=on"_s,  u"Player_1_0_UsePause=on"_s,
        u"Player_1_1_Channel=0"_s,  u"Player_1_1_PFL=on"_s,  u"Player_1_1_UsePause=on"_s,
        u"Cartwall_Channel=12"_s,   u"ChannelCommand_3_FaderstartOn=LOG FADER 3"_s,
        u"ChannelCommand_16_PFLOff=PFL 16 OFF"_s,
    };
    EXPECT_EQ(Lines(section.get()), expected);

    // Read back into a fresh record, the entries of the station come back; the others keep the
    // record's own values.
    auto copy = std::make_unique<TOxygenRemoteConfigData>();
    copy->PlayerConfig[5][0].Channel = 9;
    copy->SetConfig(section.get(), SmallStation());
    data->PlayerConfig[5][0].Channel = 9;
    data->PlayerConfig[0][3].Channel = 0;
    EXPECT_TRUE(*copy == *data);
}

TEST(OxygenRecordTest, ASectionWrittenByHandIsRead)
{
    Ref<IConfigValues> section = Section({{u"Player_0_2_Channel"_s, u"5"_s},
                                          {u"Player_0_2_UsePause"_s, u"off"_s},
                                          {u"Player_1_1_PFL"_s, u"off"_s},
                                          {u"Cartwall_Channel"_s, u"2"_s},
                                          {u"CartwallChannel"_s, u"9"_s},  // another family's key
                                          {u"ChannelCommand_1_ChannelOn"_s, u"MIC 1 ON"_s},
                                          {u"ChannelCommand_16_ChannelOff"_s, u"MIC 16 OFF"_s},
                                          {u"ChannelCommand_17_ChannelOn"_s, u"NONE"_s}});
    auto data = std::make_unique<TOxygenRemoteConfigData>();
    data->ChannelCommands[4][occPFLOn] = u"GONE"_s;  // missing keys read as empty
    data->SetConfig(section.get(), SmallStation());

    auto expected = std::make_unique<TOxygenRemoteConfigData>();
    expected->PlayerConfig[0][2] = TOxygenPlayerConfig{5, {opoPFL}};
    expected->PlayerConfig[1][1] = TOxygenPlayerConfig{0, {opoUsePause}};
    expected->CartwallChannel = 2;
    expected->ChannelCommands[0][occChannelOn] = u"MIC 1 ON"_s;
    expected->ChannelCommands[15][occChannelOff] = u"MIC 16 OFF"_s;
    EXPECT_TRUE(*data == *expected);
}

TEST(OxygenProtocolTest, ANewConnectionSubscribesThePlayersTheCartwallAndTheChannelsWithCommands)
{
    auto data = std::make_unique<TOxygenRemoteConfigData>();
    data->PlayerConfig[1][1].Channel = 4;
    data->PlayerConfig[0][0].Channel = 2;
    data->PlayerConfig[0][2].Channel = 2;    // the same channel again
    data->PlayerConfig[0][1].Channel = 17;   // no channel of the console
    data->PlayerConfig[4][0].Channel = 9;    // a playlist the station does not have
    data->CartwallChannel = 1;
    data->ChannelCommands[9][occPFLOff] = u"X"_s;
    data->ChannelCommands[3][occChannelOn] = u"Y"_s;
    auto sub = [](int iChannel) {
        return QStringList{u"CH %1 ON +"_s.arg(iChannel), u"CH %1 GAIN +"_s.arg(iChannel),
                           u"CH %1 PFL +"_s.arg(iChannel)};
    };
    EXPECT_EQ(OxygenSubscriptions(*data, SmallStation()), sub(2) + sub(2) + sub(4) + sub(1) + sub(4) + sub(10));
    for (int channel : {0, -1, 17})
        EXPECT_TRUE(OxygenSubscriptionLines(channel).isEmpty()) << channel;
    EXPECT_TRUE(OxygenSubscriptions(TOxygenRemoteConfigData(), SmallStation()).isEmpty());
}

TEST(OxygenProtocolTest, ReportLinesAreReadAnchoredAndOnlyForChannelsOneToSixteen)
{
    struct TCase {
        const char* Line;
        std::optional<TOxygenReport> Report;
    };
    const TCase cases[] = {
        {"CH 3 ON=1", TOxygenReport{3, u"ON"_s, u"1"_s}},
        {"CH 16 GAIN=-12.5", TOxygenReport{16, u"GAIN"_s, u"-12.5"_s}},
        {"CH 1 PFL=0 trailing", TOxygenReport{1, u"PFL"_s, u"0 trailing"_s}},
        {"CH 01 ON=1", TOxygenReport{1, u"ON"_s, u"1"_s}},
        {"CH 2 LEVEL=3", TOxygenReport{2, u"LEVEL"_s, u"3"_s}},  // read; the state step ignores it
        {"CH 0 ON=1", std::nullopt},
        {"CH 17 ON=1", std::nullopt},
        {"CH 99999999999999999999 ON=1", std::nullopt},
        {"ch 3 ON=1", std::nullopt},
        {" CH 3 ON=1", std::nullopt},
        {"CH 3 ON=", std::nullopt},
        {"CH 3 ON 1", std::nullopt},
        {"CH x ON=1", std::nullopt},
        {"", std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        const std::optional<TOxygenReport> report = OxygenParseReport(QString::fromLatin1(c.Line));
        ASSERT_EQ(report.has_value(), c.Report.has_value());
        if (report) {
            EXPECT_TRUE(*report == *c.Report) << report->Channel << " " << report->Parameter.toStdString() << "="
                                              << report->Value.toStdString();
        }
    }
}

// Player 1-1 on channel 3 with both options, player 1-2 on channel 3 with none, player 2-1 on
// channel 4 with PFL only; the cartwall on channel 5; channel 3 runs all six commands of its own.
// Each row is one report on top of the state the rows before left.
TEST(OxygenProtocolTest, ChannelChangesGiveTheirCommands)
{
    auto data = std::make_unique<TOxygenRemoteConfigData>();
    data->PlayerConfig[0][0] = TOxygenPlayerConfig{3, {opoPFL, opoUsePause}};
    data->PlayerConfig[0][1] = TOxygenPlayerConfig{3, {}};
    data->PlayerConfig[1][0] = TOxygenPlayerConfig{4, {opoPFL}};
    data->CartwallChannel = 5;
    for (int command = 0; command < EnumValueCount<TOxygenChannelCommand>; ++command)
        data->ChannelCommands[2][std::size_t(command)] = u"CH3 %1"_s.arg(command);
    const TPlayoutConfig station = SmallStation();

    struct TRow {
        const char* Line;
        QStringList Commands;
    };
    const QString on = u"CH3 0"_s, off = u"CH3 1"_s, fsOn = u"CH3 2"_s, fsOff = u"CH3 3"_s, pflOn = u"CH3 4"_s,
                  pflOff = u"CH3 5"_s;
    const TRow rows[] = {
        // Switched on at gain 0: open.
        {"CH 3 ON=1", {on, fsOn, u"PLAYER 1-1 START"_s, u"PLAYER 1-2 START"_s}},
        {"CH 3 ON=1", {}},  // the same again
        // The gain closes the channel without switching it off, and opens it again.
        {"CH 3 GAIN=-60", {fsOff, u"PLAYER 1-1 PAUSE/STOP"_s, u"PLAYER 1-2 STOP"_s}},
        {"CH 3 GAIN=-10", {fsOn, u"PLAYER 1-1 START"_s, u"PLAYER 1-2 START"_s}},
        // -50 itself is closed; just above it is open; a comma works as the separator.
        {"CH 3 GAIN=-50", {fsOff, u"PLAYER 1-1 PAUSE/STOP"_s, u"PLAYER 1-2 STOP"_s}},
        {"CH 3 GAIN=-49,9", {fsOn, u"PLAYER 1-1 START"_s, u"PLAYER 1-2 START"_s}},
        {"CH 3 GAIN=loud", {}},  // no number: the gain stays
        {"CH 3 GAIN=-50.0", {fsOff, u"PLAYER 1-1 PAUSE/STOP"_s, u"PLAYER 1-2 STOP"_s}},
        // Switched off while closed: only the channel's off command.
        {"CH 3 ON=0", {off}},
        {"CH 3 GAIN=0", {}},
        // Values other than "1" are off.
        {"CH 3 ON=yes", {}},
        {"CH 3 ON=1", {on, fsOn, u"PLAYER 1-1 START"_s, u"PLAYER 1-2 START"_s}},
        {"CH 3 ON=true", {off, fsOff, u"PLAYER 1-1 PAUSE/STOP"_s, u"PLAYER 1-2 STOP"_s}},
        // PFL: only the player with the option follows it.
        {"CH 3 PFL=1", {pflOn, u"PLAYER 1-1 PFL ON"_s}},
        {"CH 3 PFL=1", {}},
        {"CH 3 PFL=2", {pflOff, u"PLAYER 1-1 PFL OFF"_s}},
        // Channel 4: no commands of its own; its player stops (no pause option) and takes PFL.
        {"CH 4 ON=1", {u"PLAYER 2-1 START"_s}},
        {"CH 4 PFL=1", {u"PLAYER 2-1 PFL ON"_s}},
        {"CH 4 ON=0", {u"PLAYER 2-1 STOP"_s}},
        // The cartwall's channel switches the on-air mode with the cartwall's own commands.
        {"CH 5 ON=1", {u"CARTWALL MODE ON AIR"_s}},
        {"CH 5 PFL=1", {u"CARTWALL MODE PFL IF OFF AIR"_s}},
        {"CH 5 GAIN=-80", {u"CARTWALL MODE OFF AIR IF ON AIR"_s}},
        {"CH 5 PFL=0", {u"CARTWALL MODE OFF AIR IF PFL"_s}},
        // A channel nothing uses, and parameters the remote does not follow.
        {"CH 6 ON=1", {}},
        {"CH 3 MUTE=1", {}},
    };
    std::array<TOxygenChannelState, OXYGEN_CHANNEL_COUNT> states{};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Line);
        const std::optional<TOxygenReport> report = OxygenParseReport(QString::fromLatin1(row.Line));
        ASSERT_TRUE(report);
        TOxygenChannelState& state = states[std::size_t(report->Channel - 1)];
        const std::optional<TOxygenChannelState> next = OxygenApplyReport(state, *report);
        QStringList commands;
        if (next) {
            commands = OxygenCommandsForChange(*data, station, report->Channel, state, *next);
            state = *next;
        }
        EXPECT_EQ(commands, row.Commands);
    }
    EXPECT_TRUE(OxygenCommandsForChange(*data, station, 0, {}, {true, true, 0.0f}).isEmpty());
}
