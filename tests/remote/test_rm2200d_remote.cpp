// The RM2200D remote made by the program's start-up from its remote.ini section, against a
// console of the test's own: a loopback TCP server that speaks the console's packets, written
// here from the packet layout (0xFD, the length, the bytes; the length and every byte of 240 or
// more as 0xF8 and value - 240). No real console exists here; this simulator is the peer. Fader
// reports start and pre-listen the players, the cartwall and voice tracking on that fader, by
// fixed fader or by the source assigned to it; buttons run their commands and fire cart players;
// packets split across reads, several in one read and broken ones among them; the console
// dropping the connection; the settings changed while packets arrive (the thread checker runs
// this test).
#include "console_peer.h"
#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "remote/dhd/rm2200d_remote.h"

#include <QtCore/QRegularExpression>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;
using namespace remotetest;

namespace {

QByteArray Bytes(std::initializer_list<int> iBytes)
{
    QByteArray result;
    for (int b : iBytes)
        result.append(char(b));
    return result;
}

QByteArray FromHex(const char* iHex) { return QByteArray::fromHex(QByteArray(iHex)); }

// ---------------------------------------------------------------------------------------------
// Framing

TEST(RM2200DFraming, PacketsAreEscapedOnTheWire)
{
    const struct {
        const char* Packet;
        const char* Wire;
    } rows[] = {
        {"01F5", "FD0201F805"},  // a byte of 240 or more goes escaped
        {"CB03002A", "FD04CB03002A"},  // a fader assignment: nothing to escape
        {"EF", "FD01EF"},  // 239 is itself
        {"F0F8FDFF", "FD04F800F808F80DF80F"},  // the escape and start bytes too
        {"", "FD00"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(RM2200DEncodePacket(FromHex(row.Packet)).toHex().toUpper(), QByteArray(row.Wire)) << row.Packet;

    // A length of 240 is escaped like any byte.
    EXPECT_EQ(RM2200DEncodePacket(QByteArray(240, char(1))).left(3), Bytes({0xFD, 0xF8, 0x00}));
    EXPECT_THROW(RM2200DEncodePacket(QByteArray(256, char(1))), Exception);
}

// What a reader makes of a stream: "+" and the packet's hex, or "!" and the raw bytes dropped.
QStringList Read(TRM2200DPacketReader& ioReader, const QByteArray& iBytes)
{
    QStringList out;
    for (const TRM2200DReceived& r : ioReader.Feed(iBytes))
        out << (r.Ok ? u"+"_s + QString::fromLatin1(r.Packet.toHex()) : u"!"_s + QString::fromLatin1(r.Raw.toHex()));
    return out;
}

TEST(RM2200DFraming, TheReaderTakesEveryPacketAndDropsOnlyBrokenOnes)
{
    const struct {
        const char* Stream;
        QStringList Expected;
    } rows[] = {
        {"FD0201F805", {u"+01f5"_s}},
        {"FD04CB03002A"
         "FD06C90340000000",
         {u"+cb03002a"_s, u"+c90340000000"_s}},
        {"FD01F80F", {u"+ff"_s}},  // F8 0F is 255
        {"FD00"
         "FD0147",
         {u"+"_s, u"+47"_s}},  // a length of 0 is an empty packet
        {"0102FD0147", {u"!0102"_s, u"+47"_s}},  // bytes outside a packet
        {"FD0201F810"
         "FD0147",
         {u"!fd0201f810"_s, u"+47"_s}},  // an escape of 16 or more
        {"FD044700"
         "FD0147",
         {u"!fd044700"_s, u"+47"_s}},  // cut short by the next packet
        {"FD03F8FD0147", {u"!fd03f8"_s, u"+47"_s}},  // cut short inside an escape
        {"FD02EE"
         "F3"
         "01"
         "FD0147",
         {u"!fd02eef3"_s, u"!01"_s, u"+47"_s}},  // an unescaped byte above 239
    };
    for (const auto& row : rows) {
        const QByteArray stream = FromHex(row.Stream);
        TRM2200DPacketReader whole;
        EXPECT_EQ(Read(whole, stream), row.Expected) << row.Stream;
        // Cut into single bytes, the packets come out the same (stray bytes are reported per
        // read, so only the packets are compared then).
        TRM2200DPacketReader single;
        QStringList pieces;
        for (char c : stream)
            pieces += Read(single, QByteArray(1, c));
        QStringList packets = row.Expected.filter(QRegularExpression(u"^\\+"_s));
        EXPECT_EQ(pieces.filter(QRegularExpression(u"^\\+"_s)), packets) << row.Stream;
        // Cut at every place into two reads, the result is the whole's.
        for (qsizetype cut = 1; cut < stream.size(); ++cut) {
            TRM2200DPacketReader two;
            QStringList got = Read(two, stream.left(cut));
            got += Read(two, stream.mid(cut));
            EXPECT_EQ(got.filter(QRegularExpression(u"^\\+"_s)), packets) << row.Stream << " cut at " << cut;
        }
    }
    // A long packet: its length escaped too.
    TRM2200DPacketReader reader;
    const QByteArray longPacket(241, char(0xF7));
    EXPECT_EQ(Read(reader, RM2200DEncodePacket(longPacket)),
              QStringList {u"+"_s + QString::fromLatin1(longPacket.toHex())});
    // Clearing drops a packet begun.
    EXPECT_TRUE(Read(reader, FromHex("FD0447")).isEmpty());
    reader.Clear();
    EXPECT_EQ(Read(reader, FromHex("0005")), QStringList {u"!0005"_s});
}

// ---------------------------------------------------------------------------------------------
// The console

using TRM2200DConsole = TLoopbackConsolePeer;

// The console's packets, framed by the test itself.
QByteArray Frame(const QByteArray& iPacket)
{
    QByteArray wire = Bytes({0xFD});
    for (char c : QByteArray(1, char(iPacket.size())) + iPacket) {
        if (std::uint8_t(c) >= 0xF0)
            wire += Bytes({0xF8, std::uint8_t(c) - 0xF0});
        else
            wire.append(c);
    }
    return wire;
}
QByteArray Assign(int iFader, int iAudioID) { return Frame(Bytes({203, iFader, iAudioID >> 8, iAudioID & 0xFF})); }
QByteArray Status(int iFader, int iStatus) { return Frame(Bytes({201, iFader, iStatus >> 8, iStatus & 0xFF, 0, 0})); }
QByteArray Button(int iButton, bool iPressed) { return Frame(Bytes({71, 0, iButton, iPressed ? 1 : 0})); }

constexpr int kStart = 0x4000;
constexpr int kPFL = 0x1000;
const QString kMarker = u"RM2200D MARKER"_s;

// One playlist of three players, the cartwall of 4 x 2 players.
constexpr const char* kStationIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=3\nPrebufferCount=0\n"
                                    "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n";

// Player 1-1 on fixed fader 3; player 1-2 on source 42, without PAUSE/STOP; player 1-3 on source
// 7, which voice tracking's player A shares; the cartwall on fader 5; voice tracking's player B
// on fader 6; button 5 runs commands and fires cart player 1 (pulse) and 2 (tally); button 165
// pressed is the marker.
QByteArray RemoteSection(int iPort)
{
    return "[Remote0]\nType=RM2200D\nEnabled=on\nHost=127.0.0.1\nPort=" + QByteArray::number(iPort)
        + "\nPlayer_0_0_Fader=3\nPlayer_0_1_AudioID=42\nPlayer_0_1_UsePause=off\nPlayer_0_2_AudioID=7\n"
          "CartwallFader=5\nVT_PlayerA_AudioID=7\nVT_PlayerB_Fader=6\n"
          "CartPlayer_1_StartButton=5\nCartPlayer_2_StartButton=5\nCartPlayer_2_StartButtonType=Tally\n"
          "ButtonOn5=BUTTON 5 PRESSED\nButtonOff5=BUTTON 5 RELEASED\nButtonOn165="
        + kMarker.toUtf8() + "\n";
}

class RM2200DRemoteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startuptest::TStartupOptions options = startuptest::OfflineStartup(kStationIni);
        options.ConfigFiles[u"remote.ini"_s] = RemoteSection(fConsole.Port);
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        fProbe = std::make_unique<TExecuteProbe>(fRun->instance());
        // The studio's start switches the remotes on with playout.
        fRun->StartPlayout();
        IRemoteController* controller = fRun->instance()->GetRemoteController();
        ASSERT_EQ(controller->GetCount(), 1);
        fRemote = QueryRef<IRM2200DRemote>(controller->GetRemote(0));
        ASSERT_TRUE(fRemote) << "the program's module makes the remote of the section's class RM2200D";
        ASSERT_TRUE(fConsole.WaitConnections(1));
    }
    void TearDown() override
    {
        if (HasFailure())
            if (auto* log = dynamic_cast<ISystemLogEx*>(fRun->instance()->GetSystemLog()))
                for (const TSystemLogEntry& entry : log->GetEntries(0))
                    std::cerr << "log: " << entry.LogMessage.toStdString() << "\n";
        fRemote.reset();
        fProbe.reset();
        fRun.reset();
    }

    // What the remote ran for iBytes: the marker button follows them.
    QStringList CommandsFor(const QByteArray& iBytes)
    {
        fConsole.Send(iBytes + Button(165, true));
        return fProbe->TakeUntilSettled(fRun->instance()->GetRemoteController(), kMarker);
    }
    int Log(const QString& iText) { return LogCount(fRun->instance(), iText); }

    TRM2200DConsole fConsole;
    std::unique_ptr<startuptest::TStartupInstance> fRun;
    std::unique_ptr<TExecuteProbe> fProbe;
    Ref<IRM2200DRemote> fRemote;
};

TEST_F(RM2200DRemoteTest, FadersAndButtonsRunTheirCommands)
{
    const struct {
        const char* What;
        QByteArray Bytes;
        QStringList Commands;
    } steps[] = {
        {"source 42 on fader 3, then the fader starts: the fixed and the assigned player",
         Assign(3, 42) + Status(3, kStart),
         {u"PLAYER 1-1 START"_s, u"PLAYER 1-2 START"_s}},
        {"the same start bit again", Status(3, kStart), {}},
        {"only the PFL bit changes", Status(3, kStart | kPFL), {u"PLAYER 1-1 PFL ON"_s, u"PLAYER 1-2 PFL ON"_s}},
        {"both bits go off; player 1-2 has no PAUSE/STOP",
         Status(3, 0),
         {u"PLAYER 1-1 PAUSE/STOP"_s, u"PLAYER 1-1 PFL OFF"_s, u"PLAYER 1-2 STOP"_s, u"PLAYER 1-2 PFL OFF"_s}},
        {"fader 3 gets another source and 42 goes to fader 4: fader 3 is only player 1-1's now",
         Assign(3, 100) + Assign(4, 42) + Status(3, kStart) + Status(4, kStart),
         {u"PLAYER 1-1 START"_s, u"PLAYER 1-2 START"_s}},
        // No voice track runs: the voice-tracking module runs the NOVT commands, after the rest.
        {"the source voice tracking shares: NOVT, and the voice-tracking player",
         Assign(2, 7) + Status(2, kStart) + Status(2, 0),
         {u"NOVT PLAYER 1-3 START"_s, u"VT PLAYER A START"_s, u"NOVT PLAYER 1-3 PAUSE/STOP"_s, u"VT PLAYER A STOP"_s,
          u"PLAYER 1-3 START"_s, u"PLAYER 1-3 PAUSE/STOP"_s}},
        {"the cartwall's fader",
         Status(5, kStart) + Status(5, kStart | kPFL) + Status(5, 0),
         {u"CARTWALL MODE ON AIR"_s, u"CARTWALL MODE PFL IF OFF AIR"_s, u"CARTWALL MODE OFF AIR IF ON AIR"_s,
          u"CARTWALL MODE OFF AIR IF PFL"_s}},
        {"voice tracking's fader: start only",
         Status(6, kStart) + Status(6, kStart | kPFL) + Status(6, 0),
         {u"VT PLAYER B START"_s, u"VT PLAYER B STOP"_s}},
        {"faders outside 1..16 and short packets",
         Status(0, kStart) + Status(17, kStart) + Frame(Bytes({201, 3, 0x40})) + Frame(Bytes({203, 3, 0})),
         {}},
        {"button 5 pressed and released",
         Button(5, true) + Button(5, false),
         {u"BUTTON 5 PRESSED"_s, u"CARTWALL 1 CLICK"_s, u"CARTWALL 2 START"_s, u"BUTTON 5 RELEASED"_s,
          u"CARTWALL 2 STOP"_s}},
        {"buttons 0 and 166, and a button packet of the wrong length",
         Button(0, true) + Button(166, true) + Frame(Bytes({71, 0, 5, 1, 0})),
         {}},
    };
    for (const auto& step : steps)
        EXPECT_EQ(CommandsFor(step.Bytes), step.Commands) << step.What;
    EXPECT_EQ(fConsole.Connections(), 1);
}

TEST_F(RM2200DRemoteTest, PacketsAreReadHoweverTheyArriveAndBrokenOnesAreLogged)
{
    const QByteArray press = Button(5, true);
    // Several packets in one read, a broken escape among them, the last one cut...
    fConsole.Send(Button(5, false) + Bytes({0xFD, 0x04, 0x47, 0xF8, 0x20}) + Bytes({0x33}) + press.left(3));
    // ...and its rest with the next ones, after a packet cut short by the next one's start.
    fConsole.Send(press.mid(3) + Bytes({0xFD, 0x04, 0x47}) + Status(5, kStart));
    EXPECT_EQ(CommandsFor({}),
              (QStringList {u"BUTTON 5 RELEASED"_s, u"CARTWALL 2 STOP"_s, u"BUTTON 5 PRESSED"_s, u"CARTWALL 1 CLICK"_s,
                            u"CARTWALL 2 START"_s, u"CARTWALL MODE ON AIR"_s}));
    EXPECT_EQ(Log(u"Malformed escape F8 20: FD 04 47 F8 20"_s), 1);
    EXPECT_EQ(Log(u"1 byte(s) outside a packet dropped: 33"_s), 1);
    EXPECT_EQ(Log(u"Unescaped byte FD inside a packet: FD 04 47"_s), 1);
    EXPECT_EQ(fConsole.Connections(), 1) << "the connection stays";
}

TEST_F(RM2200DRemoteTest, SentPacketsAreFramedAndReceivedOnesAnnounced)
{
    // What the remote announces of the packets it sends and receives.
    TThreadMessageQueue queue(fRun->instance(), u"RM2200DProbe"_s, false, tpNormal);
    std::mutex mutex;
    QStringList seen;
    queue.SetOnMessage([&](const TMessageRec& iMessage) {
        std::lock_guard lock(mutex);
        const QString bytes = QString::fromLatin1(iMessage.Data.value(0).toByteArray().toHex());
        seen << (iMessage.MessageType == MSG_RM2200D_SEND ? u"send "_s : u"receive "_s) + bytes;
    });
    queue.SubscribeToMessage(MSG_RM2200D_SEND);
    queue.SubscribeToMessage(MSG_RM2200D_RECEIVE);

    fRemote->SendPacket(Bytes({0x01, 0xF5}));
    ASSERT_TRUE(WaitUntil([&] { return fConsole.ReceivedBytes(1).size() >= 5; }, std::chrono::seconds(30)));
    EXPECT_EQ(fConsole.ReceivedBytes(1), Bytes({0xFD, 0x02, 0x01, 0xF8, 0x05}));
    // An empty packet is announced by nobody.
    EXPECT_EQ(CommandsFor(Frame({}) + Frame(Bytes({0x01, 0xFF}))), QStringList {});
    auto announced = [&] {
        std::lock_guard lock(mutex);
        return seen;
    };
    EXPECT_TRUE(WaitUntil([&] { return announced().size() >= 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(announced(), (QStringList {u"send 01f5"_s, u"receive 01ff"_s, u"receive 4700a501"_s}));
}

TEST_F(RM2200DRemoteTest, AfterTheConsoleDropsTheConnectionTheRemoteConnectsAgain)
{
    EXPECT_EQ(CommandsFor(Assign(3, 42)), QStringList {});
    // The loss cuts a packet; the new connection's first bytes are no rest of it (else they
    // would make a start of fader 3).
    fConsole.Send(Bytes({0xFD, 0x06, 0xC9}));
    fConsole.Drop();
    ASSERT_TRUE(fConsole.WaitConnections(2)) << "the remote connects again by itself";
    // The faders' sources stay as the console set them.
    EXPECT_EQ(CommandsFor(Bytes({0x03, 0x40, 0x00, 0x00, 0x00}) + Status(3, kPFL)),
              (QStringList {u"PLAYER 1-1 PFL ON"_s, u"PLAYER 1-2 PFL ON"_s}));
    EXPECT_EQ(Log(u"outside a packet dropped: 03 40 00 00 00"_s), 1);
}

TEST_F(RM2200DRemoteTest, SettingsChangeWhilePacketsArrive)
{
    // The settings are replaced from this thread while the console's reports are handled on the
    // remote's: the thread checker sees every read of them under the remote's lock.
    TRM2200DRemoteConfigData data = fRemote->GetConfigData();
    std::thread console([&] {
        for (int i = 0; i < 400; ++i)
            fConsole.Send(Status(3, (i & 1) ? kStart : 0));
    });
    for (int i = 0; i < 200; ++i) {
        data.PlayerConfig[0][0].Fader = (i & 1) ? 3 : 4;
        fRemote->SetConfigData(data);
    }
    console.join();
    data.PlayerConfig[0][0].Fader = 9;
    fRemote->SetConfigData(data);
    // Whatever ran meanwhile was player 1-1's; then fader 3 drives nothing any more.
    const QStringList during = CommandsFor({});
    EXPECT_TRUE(during.filter(QRegularExpression(u"^PLAYER 1-1 (START|PAUSE/STOP)$"_s)) == during)
        << during.join(u", ").toStdString();
    EXPECT_EQ(CommandsFor(Status(3, 0) + Status(3, kStart)), QStringList {});
    EXPECT_EQ(fConsole.Connections(), 1);
}

// ---------------------------------------------------------------------------------------------
// The settings

TEST(RM2200DRemote, SettingsTravelThroughTheSection)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup(kStationIni));
    Ref<IInterface> made
        = FindFactoryClassByID(run.instance(), FactoryOf(run.instance())->GetClasses(IID_IRemote), u"RM2200D"_s);
    Ref<TRM2200DRemote> remote(dynamic_cast<TRM2200DRemote*>(made.get()));
    ASSERT_TRUE(remote) << "the DHD module registers the remote under the class ID RM2200D";
    EXPECT_EQ(remote->GetObjectClassDescription(), u"DHD RM2200D"_s);
    EXPECT_TRUE(TBaseRemote::GetRemoteClassConfig(TRM2200DRemote::ClassInfo()).ObservePlayout);
    EXPECT_EQ(remote->GetPort(), 2200);
    // Nothing is on a source before the settings say so.
    const TRM2200DRemoteConfigData fresh = remote->GetConfigData();
    EXPECT_EQ(fresh.CartwallConfig.AudioID, -1);
    for (const TRM2200DVTConfig& vt : fresh.VTConfig)
        EXPECT_EQ(vt.AudioID, -1);
    EXPECT_EQ(fresh.PlayerConfig[0][0].AudioID, -1);

    TRM2200DRemoteConfigData data = fresh;
    data.PlayerConfig[0][2].Fader = 4;
    data.PlayerConfig[0][2].Options.Set(rmpoPFL, false);
    data.CartPlayerConfig[8].StartButton = 165;
    data.CartPlayerConfig[8].StartLogicType = ltTally;
    data.ButtonCommands[165][0] = u"LAST BUTTON UP"_s;
    remote->SetConfigData(data);
    remote->SetHost(u"console.studio"_s);
    Ref<IConfigValues> section = remote->GetConfig();
    const struct {
        const char* Key;
        const char* Value;  // null: not in the section
    } keys[] = {
        {"Host", "console.studio"},
        {"Port", "2200"},
        {"Player_0_2_Fader", "4"},
        {"Player_0_2_PFL", "off"},
        {"Player_0_0_AudioID", "-1"},
        {"Player_1_0_Fader", nullptr},
        {"CartwallAudioID", "-1"},
        {"VT_Mic_AudioID", "-1"},
        {"CartPlayer_8_StartButton", "165"},
        {"CartPlayer_8_StartButtonType", "Tally"},
        {"CartPlayer_9_StartButton", nullptr},
        {"ButtonOff165", "LAST BUTTON UP"},
        {"ButtonOn165", nullptr},
    };
    for (const auto& k : keys) {
        const QString key = QString::fromLatin1(k.Key);
        if (!k.Value) {
            EXPECT_LT(section->IndexOfName(key), 0) << k.Key;
            continue;
        }
        ASSERT_GE(section->IndexOfName(key), 0) << k.Key;
        EXPECT_EQ(section->GetValue(key), QString::fromLatin1(k.Value)) << k.Key;
    }

    Ref<IInterface> other
        = FindFactoryClassByID(run.instance(), FactoryOf(run.instance())->GetClasses(IID_IRemote), u"RM2200D"_s);
    Ref<TRM2200DRemote> copy(dynamic_cast<TRM2200DRemote*>(other.get()));
    ASSERT_TRUE(copy);
    copy->SetConfig(section.get());
    EXPECT_TRUE(copy->GetConfigData() == data);
    EXPECT_EQ(copy->GetHost(), u"console.studio"_s);
}

}  // namespace
