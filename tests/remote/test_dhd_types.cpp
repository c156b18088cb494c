// The DHD configuration records: the keys they write for a small station compared with keys
// written by hand, sections written by hand read into the records, the defaults of a section
// without keys, entries the station does not have left alone, stored numbers outside their
// ranges read as "not assigned", a full section with look-alike keys read exactly as the
// store reads each part and command key, and a full command map written over a section that
// holds some of its keys leaving what writing each key by name leaves.
#include "remote/dhd/dhd_types.h"

#include "classes/config/config_values.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;
using SendalonTypes::gsOnAir;
using SendalonTypes::gsPFL;
using SendalonTypes::gsVTActive;

namespace {

// Two playlists of 3 and 2 players, 2 cart players.
TPlayoutConfig SmallStation()
{
    // Playlists count from 0 and cart players from 1, so this station has players 0-0 to 0-2, 1-0
    // and 1-1, and cart players 1 and 2. The key lists written out in the tests depend on these
    // counts.
    TPlayoutConfig playout;
    playout.PlaybackControlCount = 2;
    playout.PlayerCount[0] = 3;
    playout.PlayerCount[1] = 2;
    playout.CartPlayerCount = 2;
    return playout;
}

Ref<IConfigValues> Section(std::initializer_list<std::pair<QString, QString>> iLines)
{
    // The order of the pairs matters where a test repeats a name, because the reader takes the
    // first line of that name.
    Ref<IConfigValues> section(new TConfigStringList());
    for (const auto& [key, value] : iLines)
        section->Add(key + u"="_s + value);  // as lines of a file: a repeated name stays repeated
    return section;
}

QStringList Names(IConfigValues* iSection)
{
    // Names come in stored order with repeats kept, so comparing against this list checks the
    // writing order as well as which keys exist.
    QStringList names;
    for (int i = 0; i < iSection->GetCount(); ++i)
        names << iSection->GetName(i);
    return names;
}

// The records are large (thousands of command texts): on the heap.
template <typename R>
std::unique_ptr<R> New()
{
    // make_unique value-initialises the record, so each one starts from its members' defaults;
    // tests that compare two partly filled records rely on that.
    return std::make_unique<R>();
}

}  // namespace

// A round trip: a record is written for the small station, its complete key list and some values
// are checked, and the section is then read into a second record. Because the list is compared
// whole, a key that is added, dropped or moved in GetConfig fails here.
TEST(DHDTypesTest, ConsoleRecordWritesThePartsKeysInOrder)
{
    auto data = New<TDHDRemoteConfigData>();
    // The option set replaces the default pair of dpoPFL and dpoUsePause. Player 0-1 therefore
    // writes PFL as off, while player 0-0, left at its defaults, still writes UsePause as on.
    data->PlayerConfig[0][1] = TDHDPlayerConfig{12, 13, 7, 3, {21, 22, 23}, {dpoChannelLabel}};
    data->PlayerConfig[5][0].StartLogic = 99;  // a playlist the station does not have
    data->CartwallConfig = TDHDCartwallConfig{31, 32, 8, 4, {dcoMotorFaderControl}};
    // The index is the cart player's number, so 2 is the station's last one and slot 0 has no
    // keys.
    data->CartPlayerConfig[2] = TDHDCartPlayerConfig{41, ltTally, {42, 43, 44}};
    data->CartPlayerConfig[3].StartLogic = 98;  // a cart player beyond the station's
    data->VTConfig[vtcMic] = TDHDVTConfig{51, 9, 5};
    data->GlobalStateConfig[gsPFL] = TDHDGlobalStateConfig{61, 62, {gsoConsoleIsMaster}};
    // The second index is the state the command belongs to, 1 for on and 0 for off: [4095][1] is
    // written as LogicOn4095 and [7][0] as LogicOff7. 4095 is also the highest logic, so the end
    // of the map is covered.
    data->LogicCommands[4095][1] = u"PLAYER 1-2 START"_s;
    data->LogicCommands[7][0] = u"CARTWALL 1 STOP"_s;

    Ref<IConfigValues> section(new TConfigStringList());
    // GetConfig writes the record into the section and SetConfig reads the section into the
    // record. Both take the playout configuration, which decides the players and cart players they
    // visit.
    data->GetConfig(section.get(), SmallStation());
    const QStringList names = Names(section.get());

    // One player's keys, in writing order.
    const QStringList playerKeys{u"StartLogic"_s, u"PFLLogic"_s, u"FaderChannel"_s, u"Fader"_s, u"PFL"_s,
                                 u"UsePause"_s, u"PausedChannelOn"_s, u"DisableChannelOnOff"_s,
                                 u"MotorFaderControl"_s, u"ChannelLabel"_s, u"IdleLogic"_s, u"ReadyLogic"_s,
                                 u"ActiveLogic"_s};
    // The expected list is 5 players x 13 keys = 65, then 6 for the cartwall, 2 x 5 for cart
    // players, 3 x 3 for the VT channels, 5 x 4 for the states and 2 commands: 112 names. Entries
    // still at their defaults are written too.
    QStringList expected;
    for (const char* prefix : {"Player_0_0_", "Player_0_1_", "Player_0_2_", "Player_1_0_", "Player_1_1_"})
        for (const QString& key : playerKeys)
            expected << QString::fromLatin1(prefix) + key;
    // The cartwall's prefix has no underscore before the key, unlike the other parts.
    expected << u"CartwallStartLogic"_s << u"CartwallPFLLogic"_s << u"CartwallFaderChannel"_s << u"CartwallFader"_s
             << u"CartwallDisableChannelOnOff"_s << u"CartwallMotorFaderControl"_s;
    for (const char* prefix : {"CartPlayer_1_", "CartPlayer_2_"})
        for (const char* key : {"StartLogic", "StartLogicType", "IdleLogic", "ReadyLogic", "ActiveLogic"})
            expected << QString::fromLatin1(prefix) + QString::fromLatin1(key);
    for (const char* prefix : {"VT_PlayerA_", "VT_PlayerB_", "VT_Mic_"})
        for (const char* key : {"StartLogic", "FaderChannel", "Fader"})
            expected << QString::fromLatin1(prefix) + QString::fromLatin1(key);
    for (const char* prefix : {"State_OnAir_", "State_PFL_", "State_ExtPFL_", "State_Automation1_", "State_VTActive_"})
        for (const char* key : {"Logic", "OutLogic", "ConsoleIsMaster", "Invert"})
            expected << QString::fromLatin1(prefix) + QString::fromLatin1(key);
    // Commands differ from the parts: an empty one gets no key, so just the two filled slots
    // appear. They follow the logic number, 7 before 4095, not the order in which the test set
    // them.
    expected << u"LogicOff7"_s << u"LogicOn4095"_s;
    EXPECT_EQ(names, expected);

    const std::pair<const char*, const char*> values[] = {
        {"Player_0_1_StartLogic", "12"}, {"Player_0_1_Fader", "3"},       {"Player_0_1_PFL", "off"},
        {"Player_0_1_ChannelLabel", "on"}, {"Player_0_1_ActiveLogic", "23"}, {"Player_0_0_UsePause", "on"},
        {"CartwallMotorFaderControl", "on"}, {"CartPlayer_2_StartLogicType", "Tally"},
        {"CartPlayer_1_StartLogicType", "Pulse"}, {"VT_Mic_Fader", "5"}, {"State_PFL_ConsoleIsMaster", "on"},
        {"State_PFL_OutLogic", "62"}, {"LogicOn4095", "PLAYER 1-2 START"}, {"LogicOff7", "CARTWALL 1 STOP"},
    };
    // The fallback text is none of the expected values, so an absent key shows up as a failure
    // instead of passing for a stored value.
    for (const auto& [key, value] : values)
        EXPECT_EQ(section->ReadString(QString::fromLatin1(key), u"(missing)"_s), QString::fromLatin1(value)) << key;

    // Read back, the station's entries come back; the others keep what the reader had.
    auto copy = New<TDHDRemoteConfigData>();
    // 77 and 76 sit in entries outside the station. They must survive the read, which shows that
    // SetConfig neither clears nor fills what the playout configuration does not cover.
    copy->PlayerConfig[5][0].StartLogic = 77;
    copy->CartPlayerConfig[3].StartLogic = 76;
    copy->SetConfig(section.get(), SmallStation());
    // The 99 and 98 set at the start were never written to the section. The source takes the
    // reader's 77 and 76 here so that the two whole records can be compared; without this the
    // comparison would fail on entries that are rightly left alone.
    data->PlayerConfig[5][0].StartLogic = 77;
    data->CartPlayerConfig[3].StartLogic = 76;
    EXPECT_TRUE(*copy == *data);
}

// Some fields get a value before the read, because a missing key does not mean the same for each
// field: some keep what the record had, others fall back to their default.
TEST(DHDTypesTest, HandWrittenSectionAndDefaults)
{
    const Ref<IConfigValues> section = Section({
        {u"Player_1_0_StartLogic"_s, u"100"_s},
        {u"Player_1_0_UsePause"_s, u"off"_s},
        {u"Player_1_0_MotorFaderControl"_s, u"on"_s},
        {u"Player_1_0_ReadyLogic"_s, u"$10"_s},
        {u"CartwallFaderChannel"_s, u"250"_s},
        {u"CartPlayer_1_StartLogicType"_s, u"Tally"_s},
        {u"CartPlayer_2_StartLogicType"_s, u"tally"_s},
        {u"State_OnAir_Logic"_s, u"17"_s},
        {u"State_OnAir_Invert"_s, u"on"_s},
        {u"State_VTActive_OutLogic"_s, u"18"_s},
        {u"LogicOn12"_s, u"PLAYER 1-1 START"_s},
        {u"LogicOff12"_s, u"PLAYER 1-1 STOP"_s},
        {u"LogicOn12"_s, u"a second line of that name"_s},
        {u"LogicOn0012"_s, u"not logic 12"_s},
        {u"LogicOn1x"_s, u"not a logic"_s},
    });
    // The same record carries the preset values into the read, so what is checked below is the
    // result of SetConfig on a record already in use, not on a fresh one.
    auto data = New<TDHDRemoteConfigData>();
    // What a missing cartwall and VT start logic keep, and what a missing cartwall fader clears.
    data->CartwallConfig.StartLogic = 5;
    data->CartwallConfig.Fader = 6;
    data->VTConfig[vtcPlayerB].StartLogic = 7;
    // Logic 13 has no key in the section, so this text has to be gone afterwards: reading replaces
    // the command map and does not merge into it.
    data->LogicCommands[13][1] = u"stale"_s;
    data->SetConfig(section.get(), SmallStation());

    const TDHDPlayerConfig& player = data->PlayerConfig[1][0];
    EXPECT_EQ(player.StartLogic, 100);
    // A leading dollar sign marks a hexadecimal number, so the stored $10 reads as 16.
    EXPECT_EQ(player.StateLogic[psReady], 16);
    // Options are decided key by key: PFL has no key and stays at its default of on, UsePause is
    // stored as off, and MotorFaderControl is stored as on.
    EXPECT_EQ(player.Options, (TDHDPlayerOptions{dpoPFL, dpoMotorFaderControl}));
    // A player without keys: zero numbers, the automatic PFL switch and PAUSE/STOP.
    EXPECT_TRUE(data->PlayerConfig[0][2] == TDHDPlayerConfig{});
    EXPECT_EQ(data->PlayerConfig[0][2].Options, (TDHDPlayerOptions{dpoPFL, dpoUsePause}));

    EXPECT_EQ(data->CartwallConfig.StartLogic, 5);
    EXPECT_EQ(data->CartwallConfig.Fader, 0);
    EXPECT_EQ(data->CartwallConfig.FaderChannel, 250);
    EXPECT_EQ(data->VTConfig[vtcPlayerB].StartLogic, 7);
    EXPECT_EQ(data->CartPlayerConfig[1].StartLogicType, ltTally);
    // The value's case counts here: "tally" is not "Tally", so cart player 2 gets the default,
    // ltPulse, while cart player 1 above gets ltTally.
    EXPECT_EQ(data->CartPlayerConfig[2].StartLogicType, ltPulse);
    EXPECT_EQ(data->GlobalStateConfig[gsOnAir].Logic, 17);
    EXPECT_EQ(data->GlobalStateConfig[gsOnAir].Options, TDHDGlobalStateOptions{gsoInvert});
    EXPECT_EQ(data->GlobalStateConfig[gsVTActive].OutLogic, 18);

    // The first line of a name counts; names that only look like a logic key do not.
    EXPECT_EQ(data->LogicCommands[12][1], u"PLAYER 1-1 START"_s);
    EXPECT_EQ(data->LogicCommands[12][0], u"PLAYER 1-1 STOP"_s);
    EXPECT_TRUE(data->LogicCommands[13][1].isEmpty());
    // Counting across the whole map catches a command stored in a wrong slot. The total of 2 shows
    // that LogicOn0012 and LogicOn1x landed nowhere, neither at 12 nor at 1.
    int commands = 0;
    for (const auto& logic : data->LogicCommands)
        commands += int(!logic[0].isEmpty()) + int(!logic[1].isEmpty());
    EXPECT_EQ(commands, 2);
}

// The limits are tried from both sides where it matters: 4096 against 4095 for a logic, 97 against
// 96 for a fader, 5 against 4 for a mixer, 166 against 165 for a button. A value beyond the limit
// becomes 0 and is not clamped to the nearest valid number.
TEST(DHDTypesTest, NumbersOutsideTheirRangesReadAsNotAssigned)
{
    // LogicOn4096 is one past the map's last index, 4095, so the number in a command key has to be
    // checked before it is used as an index.
    const Ref<IConfigValues> section = Section({
        {u"Player_0_0_StartLogic"_s, u"4096"_s},
        {u"Player_0_0_PFLLogic"_s, u"-3"_s},
        {u"Player_0_0_FaderChannel"_s, u"251"_s},
        {u"Player_0_0_Fader"_s, u"97"_s},
        {u"Player_0_0_ActiveLogic"_s, u"70000"_s},
        {u"Player_0_1_StartLogic"_s, u"4095"_s},
        {u"Player_0_1_Fader"_s, u"96"_s},
        {u"CartwallStartLogic"_s, u"5000"_s},
        {u"CartPlayer_2_StartLogic"_s, u"99999"_s},
        {u"VT_Mic_Fader"_s, u"0"_s},
        {u"State_PFL_OutLogic"_s, u"4096"_s},
        {u"LogicOn4096"_s, u"beyond the last logic"_s},
    });
    auto data = New<TDHDRemoteConfigData>();
    // The preset 8 separates two cases: a missing cartwall start logic keeps the old value, but
    // one that is present and out of range, as 5000 is, sets it to 0.
    data->CartwallConfig.StartLogic = 8;
    data->SetConfig(section.get(), SmallStation());
    EXPECT_EQ(data->PlayerConfig[0][0].StartLogic, 0);
    EXPECT_EQ(data->PlayerConfig[0][0].PFLLogic, 0);
    EXPECT_EQ(data->PlayerConfig[0][0].FaderChannel, 0);
    EXPECT_EQ(data->PlayerConfig[0][0].Fader, 0);
    EXPECT_EQ(data->PlayerConfig[0][0].StateLogic[psActive], 0);
    EXPECT_EQ(data->PlayerConfig[0][1].StartLogic, 4095);
    EXPECT_EQ(data->PlayerConfig[0][1].Fader, 96);
    EXPECT_EQ(data->CartwallConfig.StartLogic, 0);
    EXPECT_EQ(data->CartPlayerConfig[2].StartLogic, 0);
    EXPECT_EQ(data->GlobalStateConfig[gsPFL].OutLogic, 0);

    auto api = New<TDHDControlAPIRemoteConfigData>();
    // The Ref returned by Section is a temporary that lives until the whole statement ends, so the
    // raw pointer is valid during SetConfig and not after it.
    api->SetConfig(Section({{u"Player_0_0_Mixer"_s, u"5"_s}, {u"Player_0_1_Mixer"_s, u"4"_s},
                            {u"FaderCount2"_s, u"97"_s}, {u"FaderCount3"_s, u"96"_s}})
                       .get(),
                   SmallStation());
    EXPECT_EQ(api->PlayerConfig[0][0].Mixer, 0);
    EXPECT_EQ(api->PlayerConfig[0][1].Mixer, 4);
    // FaderCount keys count from 1 and the array from 0: FaderCount2 with 97 gives 0 at index 1,
    // and FaderCount3 with 96 is kept at index 2.
    EXPECT_EQ(api->FaderCount, (std::array<std::int32_t, 4>{0, 0, 96, 0}));

    auto rm = New<TRM2200DRemoteConfigData>();
    rm->SetConfig(Section({{u"CartPlayer_1_StartButton"_s, u"166"_s}, {u"CartPlayer_2_StartButton"_s, u"165"_s}}).get(),
                  SmallStation());
    // A StartButton of 0 stands for no button assigned, although 0 is a usable index in
    // ButtonCommands.
    EXPECT_EQ(rm->CartPlayerConfig[1].StartButton, 0);
    EXPECT_EQ(rm->CartPlayerConfig[2].StartButton, 165);
}

TEST(DHDTypesTest, ControlAPIAndRM2200DRecords)
{
    TPlayoutConfig onePlayer;
    onePlayer.PlaybackControlCount = 1;
    onePlayer.PlayerCount[0] = 1;
    onePlayer.CartPlayerCount = 1;

    auto api = New<TDHDControlAPIRemoteConfigData>();
    api->URL = u"ws://console.local/api/ws"_s;
    api->Token = u"secret"_s;
    api->FaderCount = {16, 8, 0, 0};
    api->PlayerConfig[0][0] = TDHDControlAPIPlayerConfig{2, 14, 3, {1, 2, 3}, {dpoPFL}};
    // The fourth number is the one written as CartwallButtonList, which the check on that key
    // below relies on.
    api->CartwallConfig = TDHDControlAPICartwallConfig{1, 0, 6, 3, {dcoDisableChannelOnOff}};
    api->VTConfig[vtcPlayerA] = TDHDControlAPIVTConfig{1, 2, 0};
    api->LogicCommands[1][1] = u"AUTOMATION 1 ON"_s;
    Ref<IConfigValues> section(new TConfigStringList());
    api->GetConfig(section.get(), onePlayer);
    // The first nine names cover the two connection keys, the four fader counts and the start of
    // the first player, which is enough to fix the order of the record's own keys ahead of the
    // parts.
    EXPECT_EQ(Names(section.get()).mid(0, 9),
              (QStringList{u"URL"_s, u"Token"_s, u"FaderCount1"_s, u"FaderCount2"_s, u"FaderCount3"_s,
                           u"FaderCount4"_s, u"Player_0_0_Mixer"_s, u"Player_0_0_FaderChannel"_s,
                           u"Player_0_0_Fader"_s}));
    EXPECT_EQ(section->ReadString(u"CartwallButtonList"_s, {}), u"3"_s);
    EXPECT_EQ(section->ReadString(u"VT_PlayerA_Mixer"_s, {}), u"1"_s);
    auto apiCopy = New<TDHDControlAPIRemoteConfigData>();
    apiCopy->SetConfig(section.get(), onePlayer);
    EXPECT_TRUE(*apiCopy == *api);

    // A missing cartwall, VT mixer and fader count keep their values.
    auto kept = New<TDHDControlAPIRemoteConfigData>();
    kept->CartwallConfig.Mixer = 3;
    kept->VTConfig[vtcMic].Mixer = 2;
    // A fader count without a key keeps its value, here 12, whereas one that is out of range is
    // reset to 0.
    kept->FaderCount[3] = 12;
    kept->SetConfig(Section({}).get(), onePlayer);
    EXPECT_EQ(kept->CartwallConfig.Mixer, 3);
    EXPECT_EQ(kept->VTConfig[vtcMic].Mixer, 2);
    EXPECT_EQ(kept->FaderCount[3], 12);
    EXPECT_EQ(kept->PlayerConfig[0][0].Options, (TDHDPlayerOptions{dpoPFL, dpoUsePause}));

    auto rm = New<TRM2200DRemoteConfigData>();
    // AudioID starts at -1, while the logic, fader and mixer numbers start at 0. Code that tests
    // for an unset number has to tell the two apart.
    EXPECT_EQ(rm->PlayerConfig[0][0].AudioID, -1);
    EXPECT_EQ(rm->CartwallConfig.AudioID, -1);
    rm->PlayerConfig[0][0] = TRM2200DPlayerConfig{7, 2, {rmpoUsePause}};
    rm->CartPlayerConfig[1] = TRM2200DCartPlayerConfig{165, ltTally};
    rm->VTConfig[vtcPlayerB] = TRM2200DVTConfig{9, 4};
    // Button 0 and button 165 are the two ends of the command map, and both have to survive the
    // round trip.
    rm->ButtonCommands[0][0] = u"PFL OFF"_s;
    rm->ButtonCommands[165][1] = u"PFL ON"_s;
    Ref<IConfigValues> rmSection(new TConfigStringList());
    rm->GetConfig(rmSection.get(), onePlayer);
    // With one player and one cart player the complete list is 16 names. It has no State_ keys,
    // and a VT channel has no StartLogic, unlike in the DHD console record.
    EXPECT_EQ(Names(rmSection.get()),
              (QStringList{u"Player_0_0_AudioID"_s, u"Player_0_0_Fader"_s, u"Player_0_0_PFL"_s,
                           u"Player_0_0_UsePause"_s, u"CartwallAudioID"_s, u"CartwallFader"_s,
                           u"CartPlayer_1_StartButton"_s, u"CartPlayer_1_StartButtonType"_s, u"VT_PlayerA_AudioID"_s,
                           u"VT_PlayerA_Fader"_s, u"VT_PlayerB_AudioID"_s, u"VT_PlayerB_Fader"_s,
                           u"VT_Mic_AudioID"_s, u"VT_Mic_Fader"_s, u"ButtonOff0"_s, u"ButtonOn165"_s}));
    auto rmCopy = New<TRM2200DRemoteConfigData>();
    rmCopy->SetConfig(rmSection.get(), onePlayer);
    EXPECT_TRUE(*rmCopy == *rm);

    // Without keys: AudioID -1 everywhere (the VT channels too), both options.
    auto rmEmpty = New<TRM2200DRemoteConfigData>();
    rmEmpty->SetConfig(Section({}).get(), onePlayer);
    EXPECT_EQ(rmEmpty->PlayerConfig[0][0], TRM2200DPlayerConfig{});
    EXPECT_EQ(rmEmpty->VTConfig[vtcMic].AudioID, -1);
    EXPECT_EQ(rmEmpty->CartPlayerConfig[1].StartLogicType, ltPulse);
}

namespace {

// The order has to follow the VT channel enumeration, because the helper below pairs the prefix at
// an index with the record's element at the same index.
const char* const kVTPrefixes[] = {"VT_PlayerA_", "VT_PlayerB_", "VT_Mic_"};
// The same pairing by index holds for the global states, so a new state needs its prefix at the
// matching position.
const char* const kStatePrefixes[] = {"State_OnAir_", "State_PFL_", "State_ExtPFL_", "State_Automation1_",
                                      "State_VTActive_"};

// The reference: each part given what the store's ReadValues returns for its prefix.
template <typename R>
void ReadPartsThroughTheStore(R& oRecord, IConfigValues* iSection, const TPlayoutConfig& iPlayout)
{
    // Just the station's own players are visited, so in the reference record too the entries
    // beyond the station keep their defaults. A part's SetConfig is told no prefix, so it has to
    // find its keys in the result of ReadValues with the prefix already removed.
    ForEachConsolePlayer(iPlayout, [&](int iPlaylist, int iPlayer) {
        oRecord.PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)].SetConfig(
            iSection->ReadValues(ConsolePlayerPrefix(iPlaylist, iPlayer)).get());
    });
    oRecord.CartwallConfig.SetConfig(iSection->ReadValues(u"Cartwall"_s).get());
    ForEachConsoleCartPlayer(iPlayout, [&](int iCart) {
        oRecord.CartPlayerConfig[iCart].SetConfig(iSection->ReadValues(ConsoleCartPlayerPrefix(iCart)).get());
    });
    // Guards the indexing below when a VT channel is added without its prefix. ASSERT_EQ returns
    // from this helper alone, not from the calling test, and needs the helper to return void.
    ASSERT_EQ(std::size(kVTPrefixes), oRecord.VTConfig.size());
    for (std::size_t vt = 0; vt < oRecord.VTConfig.size(); ++vt)
        oRecord.VTConfig[vt].SetConfig(iSection->ReadValues(QString::fromLatin1(kVTPrefixes[vt])).get());
}

// Separate from the parts above because the RM2200D record is read without global states; the test
// calls this for the other two record kinds.
template <typename R>
void ReadStatesThroughTheStore(R& oRecord, IConfigValues* iSection)
{
    ASSERT_EQ(std::size(kStatePrefixes), oRecord.GlobalStateConfig.size());
    for (std::size_t state = 0; state < oRecord.GlobalStateConfig.size(); ++state)
        oRecord.GlobalStateConfig[state].SetConfig(
            iSection->ReadValues(QString::fromLatin1(kStatePrefixes[state])).get());
}

// Command n as the store's lookup by name finds iOnPrefix + n and iOffPrefix + n.
template <std::size_t N>
void ReadCommandsThroughTheStore(std::array<std::array<QString, 2>, N>& oCommands, IConfigValues* iSection,
                                 const QString& iOnPrefix, const QString& iOffPrefix)
{
    // The pair is built with off first and on second, to match the map's second index. For logic 5
    // that means LogicOff5 goes to [5][0] and LogicOn5 to [5][1], each falling back to an empty
    // text.
    for (std::size_t n = 0; n < N; ++n)
        oCommands[n] = {iSection->ReadString(iOffPrefix + QString::number(n), QString()),
                        iSection->ReadString(iOnPrefix + QString::number(n), QString())};
}

}  // namespace

// Each record is read twice from one section, once by its own SetConfig over the whole section and
// once key by key through the store, and the two must agree. The fixed values at the end catch the
// case where both readings are wrong in the same way.
TEST(DHDTypesTest, FullSectionWithLookAlikeKeysReadsAsTheStoreReadsEachPart)
{
    const TPlayoutConfig station = SmallStation();
    // Every entry of the station filled in, by all three record kinds, into one section.
    auto dhd = New<TDHDRemoteConfigData>();
    auto api = New<TDHDControlAPIRemoteConfigData>();
    auto rm = New<TRM2200DRemoteConfigData>();
    ForEachConsolePlayer(station, [&](int iPlaylist, int iPlayer) {
        // Gives each player its own number, 0 to 2 in the first playlist and 9 and 10 in the
        // second, so values read into the wrong player cannot match by chance.
        const int n = iPlaylist * 9 + iPlayer;
        dhd->PlayerConfig[iPlaylist][iPlayer] =
            TDHDPlayerConfig{1 + n, 100 + n, 10 + n, 20 + n, {200 + n, 300 + n, 0}, {dpoChannelLabel}};
        api->PlayerConfig[iPlaylist][iPlayer] =
            TDHDControlAPIPlayerConfig{2, 30 + n, 40 + n, {400 + n, 0, 500 + n}, {dpoUsePause}};
        rm->PlayerConfig[iPlaylist][iPlayer] = TRM2200DPlayerConfig{60 + n, 70 + n, {rmpoPFL}};
    });
    dhd->CartwallConfig = TDHDCartwallConfig{31, 32, 8, 4, {dcoMotorFaderControl}};
    ForEachConsoleCartPlayer(station, [&](int iCart) {
        dhd->CartPlayerConfig[iCart] = TDHDCartPlayerConfig{600 + iCart, ltTally, {700 + iCart, 0, 800 + iCart}};
        rm->CartPlayerConfig[iCart] = TRM2200DCartPlayerConfig{100 + iCart, ltTally};
    });
    dhd->VTConfig[vtcMic] = TDHDVTConfig{51, 9, 5};
    dhd->GlobalStateConfig[gsPFL] = TDHDGlobalStateConfig{61, 62, {gsoConsoleIsMaster}};
    // Fills logics 1, 8, 15 and so on up to 4089, both states each, which makes 1170 command
    // lines. Logics 1 and 8 are reused by the look-alike lines below; logic 5 is left empty, so
    // the lower-case logicon5 is its one source.
    for (std::size_t logic = 1; logic < dhd->LogicCommands.size(); logic += 7)
        dhd->LogicCommands[logic] = {u"OFF %1"_s.arg(logic), u"ON %1"_s.arg(logic)};
    rm->ButtonCommands[3] = {u"B OFF"_s, u"B ON"_s};

    Ref<IConfigValues> section(new TConfigStringList());
    // The console record last: its values stand where the kinds share a key.
    api->GetConfig(section.get(), station);
    rm->GetConfig(section.get(), station);
    // Player_0_0_Fader shows the effect of the order: it is written as 40, then 70, and ends as
    // 20. Moving this call up would break the fixed values checked for shared keys.
    dhd->GetConfig(section.get(), station);

    // Lines a hand or another program may have left: ahead of the records' own lines (the first
    // line of a name counts) and after them.
    const char* const ahead[] = {
        "player_0_0_StartLogic=901",   // the prefix in other case: not the player's
        "Player_0_0_pfllogic=902",     // the key in other case: the player's
        "Player_0_01_StartLogic=903",  // neither player 0-0 nor 0-1
        "Player_1_1_=904",             // nothing after the prefix
        "CartwallFADER=7",             // the cartwall's fader
        "CARTWALLStartLogic=905",
        "CartPlayer_10_StartLogic=906",  // not cart player 1
        "CartPlayer_2_startlogictype=Pulse",
        "VT_Mic_fader=12",
        "VT_MIC_StartLogic=907",
        "State_OnAir_logic=908",
        "State_onair_OutLogic=909",
        "logicon5=lower-case name",
        "LogicOn08=a leading zero",
        "buttonoff3=lower-case button",
    };
    // Inserting at the running index keeps the lines in the order listed and pushes the records'
    // own lines down behind them.
    for (int line = 0; line < int(std::size(ahead)); ++line)
        section->Insert(line, QString::fromLatin1(ahead[line]));
    // The first four names are already in the section, so these later lines must lose to the
    // earlier ones. The last is the bare cartwall prefix with no key after it.
    for (const char* line : {"Player_0_1_StartLogic=910", "CartPlayer_1_StartLogic=911", "LogicOn1=second line",
                             "State_PFL_Logic=912", "Cartwall=913"})
        section->Add(QString::fromLatin1(line));
    ASSERT_GT(section->GetCount(), 200);

    auto dhdRead = New<TDHDRemoteConfigData>();
    auto dhdStore = New<TDHDRemoteConfigData>();
    dhdRead->SetConfig(section.get(), station);
    ReadPartsThroughTheStore(*dhdStore, section.get(), station);
    ReadStatesThroughTheStore(*dhdStore, section.get());
    ReadCommandsThroughTheStore(dhdStore->LogicCommands, section.get(), u"LogicOn"_s, u"LogicOff"_s);
    EXPECT_TRUE(*dhdRead == *dhdStore);

    auto apiRead = New<TDHDControlAPIRemoteConfigData>();
    auto apiStore = New<TDHDControlAPIRemoteConfigData>();
    apiRead->SetConfig(section.get(), station);
    ReadPartsThroughTheStore(*apiStore, section.get(), station);
    ReadStatesThroughTheStore(*apiStore, section.get());
    apiStore->LogicCommands = dhdStore->LogicCommands;  // the same keys
    // Compared part by part because the helpers fill no URL, Token or FaderCount in the reference
    // record.
    EXPECT_EQ(apiRead->PlayerConfig, apiStore->PlayerConfig);
    EXPECT_EQ(apiRead->CartwallConfig, apiStore->CartwallConfig);
    EXPECT_EQ(apiRead->VTConfig, apiStore->VTConfig);
    EXPECT_EQ(apiRead->GlobalStateConfig, apiStore->GlobalStateConfig);
    EXPECT_TRUE(apiRead->LogicCommands == apiStore->LogicCommands);

    auto rmRead = New<TRM2200DRemoteConfigData>();
    auto rmStore = New<TRM2200DRemoteConfigData>();
    rmRead->SetConfig(section.get(), station);
    ReadPartsThroughTheStore(*rmStore, section.get(), station);
    ReadCommandsThroughTheStore(rmStore->ButtonCommands, section.get(), u"ButtonOn"_s, u"ButtonOff"_s);
    EXPECT_TRUE(*rmRead == *rmStore);

    // What the look-alike lines come to.
    EXPECT_EQ(dhdRead->PlayerConfig[0][0].StartLogic, 1);
    // For a part, the prefix must match in case but the key after it need not. The 902 line
    // therefore counts and, standing first, beats the written 100, while player_0_0_StartLogic
    // above is ignored.
    EXPECT_EQ(dhdRead->PlayerConfig[0][0].PFLLogic, 902);
    EXPECT_EQ(dhdRead->PlayerConfig[0][1].StartLogic, 2);
    EXPECT_EQ(dhdRead->CartwallConfig.Fader, 7);
    EXPECT_EQ(dhdRead->CartwallConfig.StartLogic, 31);
    // 600 + 1 as written: the prefix CartPlayer_1_ ends in an underscore, so CartPlayer_10_ does
    // not match it, and the 911 line comes too late.
    EXPECT_EQ(dhdRead->CartPlayerConfig[1].StartLogic, 601);
    EXPECT_EQ(dhdRead->CartPlayerConfig[2].StartLogicType, ltPulse);
    EXPECT_EQ(dhdRead->VTConfig[vtcMic].Fader, 12);
    EXPECT_EQ(dhdRead->VTConfig[vtcMic].StartLogic, 51);
    EXPECT_EQ(dhdRead->GlobalStateConfig[gsOnAir].Logic, 908);
    // The 909 line has its prefix in another case, so the written 0 stands.
    EXPECT_EQ(dhdRead->GlobalStateConfig[gsOnAir].OutLogic, 0);
    EXPECT_EQ(dhdRead->GlobalStateConfig[gsPFL].Logic, 61);
    // Command keys are looked up by full name without regard to case, so here even the LogicOn
    // part may be in lower case, unlike a part's prefix.
    EXPECT_EQ(dhdRead->LogicCommands[5][1], u"lower-case name"_s);
    // LogicOn08 is a different name from LogicOn8, so the text written by the record is the one
    // read.
    EXPECT_EQ(dhdRead->LogicCommands[8][1], u"ON 8"_s);
    EXPECT_EQ(dhdRead->LogicCommands[1][1], u"ON 1"_s);
    EXPECT_EQ(rmRead->ButtonCommands[3][0], u"lower-case button"_s);
    EXPECT_EQ(rmRead->CartPlayerConfig[1].StartButton, 101);
}

// Writing a whole command map has to give the same section, line for line, as writing each command
// by name, including when some keys are already there in another case.
TEST(DHDTypesTest, CommandMapWrittenOverHeldKeysLeavesWhatWritingEachByNameLeaves)
{
    const TPlayoutConfig station = SmallStation();
    auto dhd = New<TDHDRemoteConfigData>();
    dhd->PlayerConfig[0][0].StartLogic = 3;
    // Takes every third logic up to 4095, with an off text for each and an on text for odd numbers
    // alone. Logic 3 thus has both, logic 6 just the off text, and logic 4 none, which is why the
    // held LogicOn4 line is expected to stay: an empty command removes nothing.
    for (std::size_t logic = 0; logic < dhd->LogicCommands.size(); logic += 3)
        dhd->LogicCommands[logic] = {u"OFF %1"_s.arg(logic), logic % 2 ? u"ON %1"_s.arg(logic) : QString()};
    auto rm = New<TRM2200DRemoteConfigData>();
    rm->ButtonCommands[5] = {u"B OFF"_s, u"B ON"_s};

    // What a section may hold before: command keys in other case, keys of commands now empty,
    // other keys; and the same with a name beyond ASCII among them.
    const QStringList held{u"URL=x"_s, u"logicon3=old"_s, u"LOGICOFF6=old"_s, u"LogicOn4=stays"_s,
                           u"Player_0_0_StartLogic=9"_s, u"BUTTONON5=old"_s, u"LogicOff4095=old"_s};
    for (const QStringList& before : {held, QStringList(held) << u"Lautst\u00e4rke=1"_s}) {
        Ref<IConfigValues> written(new TConfigStringList());
        written->AddStringArray(before);
        dhd->GetConfig(written.get(), station);
        rm->GetConfig(written.get(), station);

        // The reference: the parts written, then every command key by name, in the same order.
        Ref<IConfigValues> byName(new TConfigStringList());
        byName->AddStringArray(before);
        auto dhdParts = New<TDHDRemoteConfigData>();
        *dhdParts = *dhd;
        // With the commands emptied in the copy, GetConfig writes the parts alone, and the command
        // keys can then be added one at a time.
        dhdParts->LogicCommands = {};
        auto rmParts = New<TRM2200DRemoteConfigData>();
        *rmParts = *rm;
        rmParts->ButtonCommands = {};
        dhdParts->GetConfig(byName.get(), station);
        // On comes before off for each logic. New keys go to the end of the section, so swapping
        // the two or changing the loop order would give a different list from the one GetConfig
        // produces.
        for (std::size_t n = 0; n < dhd->LogicCommands.size(); ++n)
            for (const auto& [prefix, on] : {std::pair{u"LogicOn"_s, 1}, std::pair{u"LogicOff"_s, 0}})
                if (!dhd->LogicCommands[n][std::size_t(on)].isEmpty())
                    byName->WriteString(prefix + QString::number(n), dhd->LogicCommands[n][std::size_t(on)]);
        // The RM2200D parts follow the logic commands here because the second GetConfig call above
        // ran after the first one had written everything.
        rmParts->GetConfig(byName.get(), station);
        byName->WriteString(u"ButtonOn5"_s, u"B ON"_s);
        byName->WriteString(u"ButtonOff5"_s, u"B OFF"_s);

        // The comparison covers names, values and positions. The size printed on failure, 7 or 8,
        // tells which of the two starting sections was in use.
        EXPECT_EQ(written->ToStringArray(), byName->ToStringArray()) << before.size();
        // The held key of a command now present takes the new name and value in its place.
        EXPECT_EQ(written->ToStringArray().mid(1, 3),
                  (QStringList{u"LogicOn3=ON 3"_s, u"LogicOff6=OFF 6"_s, u"LogicOn4=stays"_s}));
    }
}
