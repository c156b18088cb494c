// The SAS configuration records against sections written by hand (the keys a small station's
// remote writes, in order; sections read back with their defaults, gaps and entries the station
// does not have), and the byte protocol against the frames worked out by hand: the check byte,
// two-byte codes, frames split or joined across deliveries, and the wrong frame after which the
// reader must find the next one instead of stalling.
#include "remote/sas/sas_protocol.h"
#include "remote/sas/sas_types.h"

#include "classes/config/config_values.h"
#include "classes/texts/value_text.h"  // ERangeError

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace SASTypes;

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
        lines << iSection->GetItem(i);
    return lines;
}

QByteArray Bytes(std::initializer_list<int> iBytes)
{
    QByteArray result;
    for (int b : iBytes)
        result.append(char(b));
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

TEST(SASTypesTest, RecordWritesTheKeysOfASmallStationInOrder)
{
    auto data = std::make_unique<TSASRemoteConfigData>();
    data->PlayerConfig[0][0].SourceName = u"CD 1"_s;
    data->PlayerConfig[0][0].Options = {spoUsePause};
    // Player 1-2 has no source: it still writes its keys.
    data->PlayerConfig[1][0].SourceName = u"PC 3"_s;
    data->PlayerConfig[1][1].SourceName = u"GHOST"_s;  // beyond the second playlist's one player
    data->PlayerConfig[4][0].SourceName = u"GHOST"_s;  // a playlist the station does not have
    data->CartwallOptions = {scoFaderOn, scoChannelOff};
    data->GPICommands[0][1] = u"PLAYER 1-1 START"_s;
    data->GPICommands[63][0] = u"CARTWALL MODE OFF AIR"_s;
    data->Sources[csCartwall] = u"CART"_s;
    data->Sources[csVTMic] = u"MIC 1"_s;
    data->OtherSources = {u"PHONE"_s, u"TEL 2"_s, u"STUDIO"_s};

    Ref<IConfigValues> section(new TConfigStringList());
    data->GetConfig(section.get(), SmallStation());
    EXPECT_EQ(Lines(section.get()),
              (QStringList{u"Player_0_0_SourceName=CD 1"_s, u"Player_0_0_PFL=off"_s, u"Player_0_0_UsePause=on"_s,
                           u"Player_0_1_SourceName="_s, u"Player_0_1_PFL=on"_s, u"Player_0_1_UsePause=on"_s,
                           u"Player_1_0_SourceName=PC 3"_s, u"Player_1_0_PFL=on"_s, u"Player_1_0_UsePause=on"_s,
                           u"CartwallOptions=FaderOn,ChannelOff"_s, u"GPI_1_On=PLAYER 1-1 START"_s,
                           u"GPI_64_Off=CARTWALL MODE OFF AIR"_s, u"CartwallSource=CART"_s, u"VTMicSource=MIC 1"_s,
                           u"OtherSource0=PHONE"_s, u"OtherSource1=TEL 2"_s, u"OtherSource2=STUDIO"_s}));

    // What was written reads back as it was, for the entries the station has.
    auto read = std::make_unique<TSASRemoteConfigData>();
    read->SetConfig(section.get(), SmallStation());
    data->PlayerConfig[1][1] = {};
    data->PlayerConfig[4][0] = {};
    EXPECT_EQ(*read, *data);
}

TEST(SASTypesTest, SectionsWrittenByHandRead)
{
    struct TCase {
        const char* Name;
        Ref<IConfigValues> Section;
        std::function<void(const TSASRemoteConfigData&)> Check;
    };
    const std::vector<TCase> cases{
        {"no keys: every existing player has both options, nothing else is set", Section({}),
         [](const TSASRemoteConfigData& d) {
             EXPECT_EQ(d.PlayerConfig[0][1].Options, (TSASPlayerOptions{spoPFL, spoUsePause}));
             EXPECT_EQ(d.PlayerConfig[1][0].Options, (TSASPlayerOptions{spoPFL, spoUsePause}));
             EXPECT_TRUE(d.PlayerConfig[0][1].SourceName.isEmpty());
             EXPECT_EQ(d.CartwallOptions, TSASCartwallOptions{});
             EXPECT_TRUE(d.OtherSources.isEmpty());
             EXPECT_TRUE(d.GPICommand(1, true).isEmpty());
         }},
        {"All names every cartwall option; one option off stays off",
         Section({{u"CartwallOptions"_s, u"All"_s}, {u"Player_0_1_PFL"_s, u"off"_s}, {u"Player_0_1_SourceName"_s, u"MIC"_s}}),
         [](const TSASRemoteConfigData& d) {
             EXPECT_EQ(d.CartwallOptions, TSASCartwallOptions::All());
             EXPECT_EQ(d.PlayerConfig[0][1].Options, TSASPlayerOptions{spoUsePause});
             EXPECT_EQ(d.PlayerConfig[0][1].SourceName, u"MIC"_s);
         }},
        {"a dash is the empty set; GPIs and sources by their keys",
         Section({{u"CartwallOptions"_s, u"-"_s}, {u"GPI_2_Off"_s, u"AUTOMATION 1 OFF"_s},
                  {u"GPI_64_On"_s, u"PLAYER 2-1 STOP"_s}, {u"GPI_65_On"_s, u"NEVER"_s}, {u"VTPlayerBSource"_s, u"VT B"_s}}),
         [](const TSASRemoteConfigData& d) {
             EXPECT_EQ(d.CartwallOptions, TSASCartwallOptions{});
             EXPECT_EQ(d.GPICommand(2, false), u"AUTOMATION 1 OFF"_s);
             EXPECT_TRUE(d.GPICommand(2, true).isEmpty());
             EXPECT_EQ(d.GPICommand(64, true), u"PLAYER 2-1 STOP"_s);
             EXPECT_TRUE(d.GPICommand(65, true).isEmpty());
             EXPECT_EQ(d.Source(csVTPlayerB), u"VT B"_s);
             EXPECT_TRUE(d.Source(csCartwall).isEmpty());
         }},
        {"other sources are read up to the first missing number",
         Section({{u"OtherSource0"_s, u"A"_s}, {u"OtherSource1"_s, u"B"_s}, {u"OtherSource3"_s, u"LOST"_s}}),
         [](const TSASRemoteConfigData& d) { EXPECT_EQ(d.OtherSources, (QStringList{u"A"_s, u"B"_s})); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto data = std::make_unique<TSASRemoteConfigData>();
        // Entries the station does not have keep what they had.
        data->PlayerConfig[1][1].SourceName = u"KEEP"_s;
        data->PlayerConfig[2][0].Options = {};
        data->SetConfig(c.Section.get(), SmallStation());
        c.Check(*data);
        EXPECT_EQ(data->PlayerConfig[1][1].SourceName, u"KEEP"_s);
        EXPECT_EQ(data->PlayerConfig[2][0].Options, TSASPlayerOptions{});
    }
}

// ---------------------------------------------------------------------------------------------
// Protocol

TEST(SASProtocolTest, FramesAsWorkedOut)
{
    struct TCase {
        std::uint16_t Code;
        QByteArray Data;
        QByteArray Frame;
    };
    const std::vector<TCase> cases{
        // Fader 5 to -10 dB with fade byte 2: body sum 0x10B, check 0xF5.
        {SAS_SET_FADER_LEVEL, Bytes({0x05, 0xF6, 0x00, 0x02}), Bytes({0x02, 0x05, 0x0E, 0x05, 0xF6, 0x00, 0x02, 0xF5})},
        // A two-byte code: both code bytes in the body and in LEN.
        {SAS_EXT_SET_CHANNEL_ON, Bytes({0x07, 0x01}), Bytes({0x02, 0x04, 0x80, 0x02, 0x07, 0x01, 0x76})},
        {SAS_RESET, {}, Bytes({0x02, 0x01, 0x72, 0x8E})},
        {SAS_GET_DEVSTATUS, {}, Bytes({0x02, 0x01, 0x01, 0xFF})},
        {SAS_DEVSTATUS, "w", Bytes({0x02, 0x02, 0x02, 0x77, 0x87})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Code);
        EXPECT_EQ(SASHexBytes(SASEncodeFrame(c.Code, c.Data)), SASHexBytes(c.Frame));
        // And the reader takes each back as it was sent, answering ACK.
        TSASFrameReader reader;
        const std::vector<TSASReceived> received = reader.Feed(c.Frame);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_TRUE(received[0].Ok);
        EXPECT_EQ(received[0].Answer, SAS_ACK);
        EXPECT_EQ(received[0].Frame, (TSASFrame{c.Code, c.Data}));
        EXPECT_EQ(reader.Pending(), 0);
    }
    EXPECT_THROW(SASEncodeFrame(SAS_SET_DISPLAY, QByteArray(255, 'x')), ERangeError);
    EXPECT_EQ(SASEncodeFrame(SAS_SET_DISPLAY, QByteArray(254, 'x')).size(), 258);
}

TEST(SASProtocolTest, ReaderSplitsJoinsAndSkips)
{
    const QByteArray status = SASEncodeFrame(SAS_FADERSTATUS, Bytes({3, 2}));
    const QByteArray gpi = SASEncodeFrame(SAS_GPI_EVENT, Bytes({0, 1}));
    TSASFrameReader reader;
    // Noise, ACK and NAK bytes before an STX are skipped; a frame split over two deliveries is
    // taken when its last byte arrives.
    EXPECT_TRUE(reader.Feed(Bytes({0x06, 0x15, 0x41}) + status.left(3)).empty());
    std::vector<TSASReceived> received = reader.Feed(status.mid(3));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Frame, (TSASFrame{SAS_FADERSTATUS, Bytes({3, 2})}));
    // Two frames in one delivery: both, each with its ACK.
    received = reader.Feed(gpi + status);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].Frame.Code, SAS_GPI_EVENT);
    EXPECT_EQ(received[1].Frame.Code, SAS_FADERSTATUS);
    EXPECT_EQ(received[0].Answer, SAS_ACK);
    EXPECT_EQ(received[1].Answer, SAS_ACK);
    // A first code byte with bit 7 set and no data keeps its one-byte code.
    received = reader.Feed(SASEncodeFrame(0x81, {}));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Frame, (TSASFrame{0x81, {}}));
    received = reader.Feed(Bytes({0x02, 0x03, 0x80, 0x02, 0x07, 0x77}));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Frame, (TSASFrame{SAS_EXT_SET_CHANNEL_ON, Bytes({0x07})}));
}

TEST(SASProtocolTest, WrongFrameIsAnsweredWithNAKAndInputGoesOn)
{
    const QByteArray good = SASEncodeFrame(SAS_FADERSTATUS, Bytes({3, 2}));
    QByteArray broken = SASEncodeFrame(SAS_GPI_EVENT, Bytes({0, 1}));
    broken[broken.size() - 1] = char(broken.back() + 1);
    struct TCase {
        const char* Name;
        QByteArray Input;
    };
    const std::vector<TCase> cases{
        {"a frame with a wrong check, then a good one", broken + good},
        // A stray STX whose LEN would swallow the good frame behind it.
        {"a stray STX claiming the next frame", Bytes({0x02, 0x09}) + good},
        {"an empty body", Bytes({0x02, 0x00, 0x00}) + good},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSASFrameReader reader;
        std::vector<TSASReceived> received = reader.Feed(c.Input);
        // The good frame may wait for bytes a wrong LEN claims; more input releases it.
        if (received.empty() || !received.back().Ok) {
            const std::vector<TSASReceived> more = reader.Feed(good);
            received.insert(received.end(), more.begin(), more.end());
        }
        ASSERT_GE(received.size(), 2u);
        EXPECT_FALSE(received[0].Ok);
        EXPECT_EQ(received[0].Answer, SAS_NAK);
        const auto ok = std::find_if(received.begin(), received.end(), [](const TSASReceived& r) { return r.Ok; });
        ASSERT_NE(ok, received.end()) << "the input stalls behind the wrong frame";
        EXPECT_EQ(ok->Frame, (TSASFrame{SAS_FADERSTATUS, Bytes({3, 2})}));
        EXPECT_EQ(ok->Answer, SAS_ACK);
    }

    // The wrong frame's data hold 0x02 bytes, one of them with a LEN far beyond the input: one
    // NAK for the wrong frame, and the sound frame behind it is read at once.
    QByteArray strays = SASEncodeFrame(SAS_FADERSTATUS, Bytes({2, 2}));
    strays[strays.size() - 1] = char(strays.back() + 1);
    TSASFrameReader reader;
    const std::vector<TSASReceived> received = reader.Feed(strays + good);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].Answer, SAS_NAK);
    EXPECT_EQ(received[0].Raw, strays);
    EXPECT_TRUE(received[1].Ok);
    EXPECT_EQ(received[1].Frame, (TSASFrame{SAS_FADERSTATUS, Bytes({3, 2})}));
    EXPECT_EQ(reader.Pending(), 0);
    // A wrong frame later on is answered again.
    EXPECT_EQ(reader.Feed(broken).size(), 1u);
}
