// The D-MAX remote made by the program's start-up from its remote.ini section, on the port COM7
// whose device is one end of a socat pseudo-terminal pair; at the other end the test is the
// console, writing frames built here from the message layout (STX, type, payload, ETX) and reading
// what the remote sends. No real console exists here; this simulator is the peer. The console's
// routing, volumes and GO, PFL, NEXT and OPT keys run the configured commands on the program's own
// playout rendered offline; the players' states go back to the console as GO lamps and PFL
// through a background script; scripts find the remote and call it; the remote switched off and
// on; the console flooding while a script sets lamps and settings change (the thread checker
// runs this test).
#include "remote_test_support.h"
#include "../pty_pair.h"
#include "../script/script_test_support.h"

#include "../playout/program_render_bed.h"

#include "app/remote/remote_controller.h"
#include "remote/dmax/dmax_remote.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using namespace remotetest;

namespace {

QByteArray Bytes(std::initializer_list<int> iBytes)
{
    QByteArray result;
    for (int b : iBytes)
        result.append(char(b));
    return result;
}

QString Hex(const QByteArray& iBytes) { return QString::fromLatin1(iBytes.toHex(' ').toUpper()); }

// The console's frames, from the layout.
QByteArray Frame(int iType, const QByteArray& iPayload) { return Bytes({0x02, iType}) + iPayload + Bytes({0x03}); }
QByteArray Route(int iFader, int iChannel) { return Frame('M', Bytes({iFader, iChannel})); }
QByteArray Volume(int iFader, int iFirst, int iSecond)
{
    return Frame(0x01, Bytes({0x00, iFader, iFirst >> 8, iFirst & 0xFF, iSecond >> 8, iSecond & 0xFF}));
}
QByteArray Volume(int iFader, int iValue) { return Volume(iFader, iValue, iValue); }
QByteArray Mask(int iType, int iMask, int iFirst = 0x01)
{
    return Frame(iType, Bytes({iFirst, iMask >> 8, iMask & 0xFF, iMask >> 8, iMask & 0xFF}));
}
QByteArray Go(int iMask) { return Mask('K', iMask); }
QByteArray PFL(int iMask) { return Mask('3', iMask); }
QByteArray Next(int iMask) { return Mask('I', iMask); }
QByteArray OPT(int iMask) { return Mask('_', iMask); }

// What the remote sends at turn-on: for each fader the name query, then the level query.
QByteArray TurnOnQueries()
{
    QByteArray bytes;
    for (int fader = 1; fader <= 12; ++fader)
        bytes += Bytes({0x02, 'N', fader, 0x03}) + Bytes({0x02, 0x02, 0x00, fader, 0x03});
    return bytes;
}

// One playlist of two players.
constexpr const char* kStationIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n";

const QString kMarker = u"DMAX MARKER"_s;

// Channel 5 drives player 1-1 (GO, PFL), channel 6 starts player 1-2; NEXT and OPT keys run texts
// of their own; channel 5's volume is reported; fader 12 carries channel 32, whose volume
// command is the marker. A serial remote first and a second D-MAX remote (off) around it.
QByteArray RemoteIni()
{
    return "[Remote0]\nType=Serial\nEnabled=off\nPort=COM9\n"
           "[Remote1]\nType=DMAX\nEnabled=on\nPort=COM7\n"
           "FaderOn5=PLAYER 1-1 START\nFaderOff5=PLAYER 1-1 STOP\nPFLOn5=PLAYER 1-1 PFL ON\nPFLOff5=PLAYER 1-1 PFL OFF\n"
           "NextOn5=CHANNEL 5 NEXT ON\nNextOff5=CHANNEL 5 NEXT OFF\nFaderOn6=PLAYER 1-2 START\n"
           "OPTOn1=OPT 1 ON\nOPTOff1=OPT 1 OFF\nVolume5=LEVEL $VALUE $DB\nVolume32="
        + kMarker.toUtf8()
        + "\n"
          "[Remote2]\nType=DMAX\nEnabled=off\nPort=COM8\n";
}

// The background script: the players' states back to the console, player n on fader n.
const QByteArray kBackgroundScript = R"(procedure OnPlayerStart(iPlaylist, iPlayer: integer; iItem: IPlaylistItem);
begin
  DMAXRemote(0).SetGoStatus(iPlayer + 1, True);
end;

procedure OnPlayerStop(iPlaylist, iPlayer: integer; iDuration: double; iItem: IPlaylistItem);
begin
  DMAXRemote(0).SetGoStatus(iPlayer + 1, False);
end;

procedure OnPlayerPFLOn(iPlaylist, iPlayer, iPFLCount: integer);
begin
  DMAXRemote(0).SetPFL(iPlayer + 1);
end;

procedure OnPlayerPFLOff(iPlaylist, iPlayer, iPFLCount: integer);
begin
  DMAXRemote(0).SetPFL(0);
end;
)";

class DMAXRemoteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TPtyPair::Available()) << "socat is not installed (scripts/deps/remote.txt)";
        ASSERT_TRUE(fConsole.IsUp()) << "socat made no pty pair";
        const QString script = fDir.filePath(u"dmax.qvs"_s);
        startuptest::TStartupInstance::WriteFile(script, kBackgroundScript);
        std::map<QString, QByteArray> files;
        files[u"serial.ini"_s] = "[COM7]\nDevice=" + fConsole.Device().toLocal8Bit() + "\nBaudRate=38400\n";
        files[u"remote.ini"_s] = RemoteIni();
        files[u"scripting.ini"_s] = "[NotificationScript0]\nType=NotificationScript\nEnabled=on\nFilename="
                                    + script.toUtf8() + "\nAutoReload=off\n";
        // The studio's start: the remotes with playout, the background scripts at start-up.
        fBed = std::make_unique<TProgramRenderBed>(kStationIni, files);
        fProbe = std::make_unique<TExecuteProbe>(Instance());
        Instance()->Startup();
        ASSERT_TRUE(WaitForLog(Instance(), u"Loaded background script "_s + script)) << LogText();
        fRemote = QueryRef<IDMAXRemote>(Instance()->GetRemoteController()->GetRemote(1));
        ASSERT_TRUE(fRemote) << "the program's module makes the remote of the section's class DMAX";
        ASSERT_EQ(Hex(fConsole.Read(TurnOnQueries().size())), Hex(TurnOnQueries())) << "every fader asked at turn-on";
        // The console's routing: channel 5 on fader 1, 6 on fader 2, the marker's 32 on fader 12.
        ASSERT_EQ(CommandsFor(Route(1, 5) + Route(2, 6) + Route(12, 32)), QStringList{});
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << LogText();
        fRemote.reset();
        fProbe.reset();
        fBed.reset();
    }

    TInstanceData* Instance() const { return fBed->instance(); }
    std::string LogText()
    {
        std::string text;
        auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog());
        for (const TSystemLogEntry& entry : log ? log->GetEntries(0) : std::vector<TSystemLogEntry>{})
            text += "log: " + entry.LogMessage.toStdString() + "\n";
        return text;
    }

    // Writes each piece apart (a pause between, so that each arrives as data of its own), then
    // the marker: what the remote ran before it.
    QStringList CommandsFor(const std::vector<QByteArray>& iPieces)
    {
        for (const QByteArray& piece : iPieces) {
            fConsole.Write(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        fConsole.Write(Volume(12, 1));
        return fProbe->TakeUntil(kMarker);
    }
    QStringList CommandsFor(const QByteArray& iBytes) { return CommandsFor(std::vector<QByteArray>{iBytes}); }

    // A script run by a host of the instance; its output, or the error it raised.
    std::pair<QString, QString> Run(const QString& iText)
    {
        QString out;
        script::TScriptHostOptions options = script::test::OutputHost(&out);
        options.instance = Instance();
        script::TSendalonScript host(options);
        host.SetScript(iText, u"test.qvs"_s);
        try {
            host.Compile();
            host.Execute();
        } catch (const script::EScriptError& e) {
            return {out, e.Text};
        }
        return {out, QString()};
    }

    TPlayerState State(int iPlayer) const { return fBed->Player(iPlayer).GetState(); }

    QTemporaryDir fDir;
    TPtyPair fConsole;
    std::unique_ptr<TProgramRenderBed> fBed;
    std::unique_ptr<TExecuteProbe> fProbe;
    Ref<IDMAXRemote> fRemote;
};

TEST_F(DMAXRemoteTest, TheConsolesReportsRunTheirCommands)
{
    const struct {
        const char* What;
        std::vector<QByteArray> Pieces;
        QStringList Commands;
    } steps[] = {
        {"GO of fader 1 while it is closed", {Go(0x0001)}, {}},
        {"opening fader 1 starts channel 5; its volume is reported",
         {Volume(1, 12288)},
         {u"PLAYER 1-1 START"_s, u"LEVEL 12288 0.00"_s}},
        {"the same volume again: only the report", {Volume(1, 12288)}, {u"LEVEL 12288 0.00"_s}},
        {"closing it stops channel 5", {Volume(1, 0)}, {u"PLAYER 1-1 STOP"_s, u"LEVEL 0 -200.00"_s}},
        {"opened again, the second value the larger", {Volume(1, 0x1000, 6144)}, {u"PLAYER 1-1 START"_s, u"LEVEL 6144 -6.02"_s}},
        {"GO off", {Go(0)}, {u"PLAYER 1-1 STOP"_s}},
        {"fader 2 opened without GO, then GO twice, then off (channel 6 has no stop command)",
         {Volume(2, 100), Go(0x0002), Go(0x0002), Go(0)},
         {u"PLAYER 1-2 START"_s}},
        {"PFL whose first byte is not 01, then PFL on and off",
         {PFL(0x0001).replace(2, 1, Bytes({0x02})), PFL(0x0001), PFL(0)},
         {u"PLAYER 1-1 PFL ON"_s, u"PLAYER 1-1 PFL OFF"_s}},
        {"NEXT on and off", {Next(0x0001), Next(0)}, {u"CHANNEL 5 NEXT ON"_s, u"CHANNEL 5 NEXT OFF"_s}},
        {"OPT key 1, by its number whatever the routing", {OPT(0x0001), OPT(0)}, {u"OPT 1 ON"_s, u"OPT 1 OFF"_s}},
        {"fader 1 routed to channel 6 starts channel 6; back on 5 it stops channel 5",
         {Route(1, 6), Go(0x0001), Route(1, 5), Go(0)},
         {u"PLAYER 1-2 START"_s, u"PLAYER 1-1 STOP"_s}},
        {"routing of faders the console lacks changes nothing", {Route(13, 6), Route(0, 6), Go(0x0001), Go(0)},
         {u"PLAYER 1-1 START"_s, u"PLAYER 1-1 STOP"_s}},
        {"noise, an unknown type, '?' and '!' frames, and a GO frame split in three",
         {Bytes({0x41, 0x42}) + Frame(0x78, Bytes({0x77})) + Frame('?', Bytes({0x01})) + Frame('!', Bytes({0x03, 0x10})),
          Go(0x0001).left(3), Go(0x0001).mid(3, 2), Go(0x0001).mid(5)},
         {u"PLAYER 1-1 START"_s}},
        {"two frames in one write", {Go(0) + Go(0x0001)}, {u"PLAYER 1-1 STOP"_s, u"PLAYER 1-1 START"_s}},
    };
    for (const auto& step : steps)
        EXPECT_EQ(CommandsFor(step.Pieces), step.Commands) << step.What;
    EXPECT_EQ(fRemote->GetChannelOfFader(1), 5);
    EXPECT_EQ(fRemote->GetFaderOfChannel(6), 2);
    EXPECT_EQ(fRemote->GetFaderOfChannel(7), 0);
    EXPECT_EQ(LogCount(Instance(), u"D.MAX: 2 byte(s) outside a frame dropped"_s), 1) << "the noise, logged";
}

// The console starts and pre-listens player 1-1 on the offline engine; the player's states come
// back to the console through the background script as GO lamps and PFL, bytes as the console
// reads them.
TEST_F(DMAXRemoteTest, AFaderDrivesThePlayerAndItsStatesGoBackToTheConsole)
{
    for (const char* title : {"A", "B"})
        fBed->control().Add(fBed->File(QString::fromLatin1(title) + u".wav"_s, ConstantWav(5 * kRate, 0.1f),
                                       QString::fromLatin1(title)).get());
    ASSERT_TRUE(WaitUntil([&] { return State(0) == psLoaded && State(1) == psLoaded; }, std::chrono::seconds(30)));

    // Pre-listened while loaded: fader 1's PFL alone, then none.
    fConsole.Write(PFL(0x0001));
    ASSERT_TRUE(WaitUntil([&] { return fBed->Player(0).GetPFL(); }, std::chrono::seconds(30)));
    const QByteArray pflOne = Bytes({0x02, 0x33, 0x01, 0x00, 0x01, 0x00, 0x01, 0x03});
    EXPECT_EQ(Hex(fConsole.Read(pflOne.size())), Hex(pflOne));
    fConsole.Write(PFL(0));
    const QByteArray pflOff = Bytes({0x02, 0x33, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03});
    EXPECT_EQ(Hex(fConsole.Read(pflOff.size())), Hex(pflOff));
    EXPECT_FALSE(fBed->Player(0).GetPFL());

    // The fader opens with GO on: the player plays, fader 1's GO lamp goes on.
    fConsole.Write(Volume(1, 12288) + Go(0x0001));
    ASSERT_TRUE(WaitUntil([&] { return State(0) == psPlaying; }, std::chrono::seconds(30)));
    const QByteArray goOne = Bytes({0x02, 0x4B, 0x01, 0x00, 0x01, 0x00, 0x01, 0x03});
    EXPECT_EQ(Hex(fConsole.Read(goOne.size())), Hex(goOne));
    EXPECT_EQ(State(1), psLoaded) << "player 1-2 stays";

    // The fader closes: the player stops, the lamp goes off.
    fConsole.Write(Volume(1, 0));
    ASSERT_TRUE(WaitUntil([&] { return State(0) != psPlaying; }, std::chrono::seconds(30)));
    const QByteArray goOff = Bytes({0x02, 0x4B, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03});
    EXPECT_EQ(Hex(fConsole.Read(goOff.size())), Hex(goOff));
    EXPECT_EQ(Hex(fConsole.Surplus()), QString()) << "nothing else";
    EXPECT_EQ(fProbe->TakeUntil(u"LEVEL 0 -200.00"_s),
              (QStringList{u"PLAYER 1-1 PFL ON"_s, u"PLAYER 1-1 PFL OFF"_s, u"LEVEL 12288 0.00"_s, u"PLAYER 1-1 START"_s,
                           u"PLAYER 1-1 STOP"_s}));
}

TEST_F(DMAXRemoteTest, ScriptsFindTheRemoteAndCallIt)
{
    struct TCase {
        QString Call;      // statements writing lines
        QString Output;
        QString ErrorEnd;  // of the error raised
        QByteArray Sent;   // what the console receives
    };
    const std::vector<TCase> cases = {
        // The serial remote first in the list is no D-MAX remote.
        {u"WriteLn(DMAXRemote(0).GetPort + ' ' + DMAXRemote(1).GetPort)"_s, u"COM7 COM8\n"_s, {}, {}},
        {u"DMAXRemote(2).SetPFL(1)"_s, {}, u"Unable to locate remote: No such item"_s, {}},
        {u"DMAXRemote(-1).SetPFL(1)"_s, {}, u"Unable to locate remote: No such item"_s, {}},
        {u"WriteLn(IntToStr(DMAXRemote(0).GetChannelOfFader(1)) + ' ' + IntToStr(DMAXRemote(0).GetFaderOfChannel(32)) + ' '"
         " + IntToStr(DMAXRemote(0).GetFaderOfChannel(9)))"_s,
         u"5 12 0\n"_s, {}, {}},
        {u"DMAXRemote(0).GetChannelOfFader(13)"_s, {}, u"D.MAX fader 13 out of range (1..12)"_s, {}},
        // The lamp of fader 3 alone, the worked frame; then fader 12 with it.
        {u"DMAXRemote(0).SetGoStatus(3, True)"_s, {}, {}, Bytes({0x02, 0x4B, 0x01, 0x00, 0x04, 0x00, 0x04, 0x03})},
        {u"DMAXRemote(0).SetGoStatus(12, True)"_s, {}, {}, Bytes({0x02, 0x4B, 0x01, 0x08, 0x04, 0x08, 0x04, 0x03})},
        {u"DMAXRemote(0).SetGoStatus(3, False); DMAXRemote(0).SetGoStatus(12, False)"_s, {}, {},
         Bytes({0x02, 0x4B, 0x01, 0x08, 0x00, 0x08, 0x00, 0x03}) + Bytes({0x02, 0x4B, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03})},
        {u"DMAXRemote(0).SetGoStatus(0, True)"_s, {}, u"D.MAX fader 0 out of range (1..12)"_s, {}},
        {u"DMAXRemote(0).SetPFL(9); DMAXRemote(0).SetPFL(13); DMAXRemote(0).SetPFL(0)"_s, {}, {},
         Bytes({0x02, 0x33, 0x01, 0x01, 0x00, 0x01, 0x00, 0x03}) + Bytes({0x02, 0x33, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03})},
        // A byte wraps as a Pascal assignment does: 257 is fader 1.
        {u"WriteLn(IntToStr(DMAXRemote(0).GetChannelOfFader(257)))"_s, u"5\n"_s, {}, {}},
        {u"DMAXRemote(0).SetCommand(dkNext, 6, True, 'SIX NEXT'); WriteLn(DMAXRemote(0).GetCommand(dkNext, 6, True) + '|'"
         " + DMAXRemote(0).GetCommand(dkFader, 5, True) + '|' + DMAXRemote(0).GetVolumeCommand(5))"_s,
         u"SIX NEXT|PLAYER 1-1 START|LEVEL $VALUE $DB\n"_s, {}, {}},
        {u"DMAXRemote(0).SetVolumeCommand(6, 'SIX $VALUE'); WriteLn(DMAXRemote(0).GetVolumeCommand(6))"_s, u"SIX $VALUE\n"_s, {}, {}},
        {u"WriteLn(IntToStr(DMAX_INPUT_MIN) + ' ' + IntToStr(DMAX_INPUT_MAX) + ' ' + IntToStr(Ord(dkFader)) + ' '"
         " + IntToStr(Ord(dkOPT)))"_s,
         u"1 32 0 3\n"_s, {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Call.toStdString());
        const auto [out, error] = Run(u"begin "_s + c.Call + u"; end."_s);
        EXPECT_EQ(out, c.Output);
        if (c.ErrorEnd.isEmpty())
            EXPECT_EQ(error, QString());
        else
            EXPECT_TRUE(error.endsWith(c.ErrorEnd)) << error.toStdString();
        EXPECT_EQ(Hex(fConsole.Read(c.Sent.size())), Hex(c.Sent));
    }
    EXPECT_EQ(Hex(fConsole.Surplus()), QString()) << "nothing else";

    // The commands the script set run from the console's keys.
    EXPECT_EQ(CommandsFor({Route(3, 6), Next(0x0004), Volume(3, 7)}), (QStringList{u"SIX NEXT"_s, u"SIX 7"_s}));

    // The types and the interface's parents.
    EXPECT_EQ(Run(uR"(var k: TDMAXKey; s: TDMAXKeys; r: IDMAXRemote; p: IBaseComPortRemote; x: IRemote;
begin
  k := dkPFL; s := [dkFader, dkOPT];
  r := DMAXRemote(0); p := r; x := p;
  if (dkOPT in s) and not (k in s) and (x <> nil) then WriteLn(p.GetPort);
end.)"_s),
              std::make_pair(u"COM7\n"_s, QString()));
}

// Switched off and on, the remote asks every fader again and keeps the routing it learnt; a
// frame cut by switching off is not continued by the next bytes.
TEST_F(DMAXRemoteTest, SwitchedOffAndOnTheRemoteAsksAgainAndKeepsTheRouting)
{
    // Fader 1 open, so that a GO read from the cut frame would start channel 5; the marker and
    // the frame's start in one write: once the marker ran, the start was read.
    fConsole.Write(Volume(1, 12288) + Volume(12, 1) + Go(0x0001).left(4));
    ASSERT_EQ(fProbe->TakeUntil(kMarker), QStringList{u"LEVEL 12288 0.00"_s});
    IRemote* remote = Instance()->GetRemoteController()->GetRemote(1).get();
    remote->SetActive(false);
    EXPECT_EQ(Run(u"begin DMAXRemote(0).SetPFL(1); end."_s), std::make_pair(QString(), QString()));
    EXPECT_EQ(Hex(fConsole.Surplus()), QString()) << "off, the remote sends nothing";
    remote->SetActive(true);
    EXPECT_EQ(Hex(fConsole.Read(TurnOnQueries().size())), Hex(TurnOnQueries()));
    EXPECT_EQ(fRemote->GetChannelOfFader(1), 5);
    // The rest of the cut frame and a sound one: only the sound one counts.
    EXPECT_EQ(CommandsFor(Go(0x0001).mid(4) + PFL(0x0001)), QStringList{u"PLAYER 1-1 PFL ON"_s});
}

// The console floods GO and volume reports of fader 3 (channel 7) while a script thread sets lamps
// and this thread changes channel 7's commands: every reading of the picture and the tables is
// under the remote's lock.
TEST_F(DMAXRemoteTest, TheConsoleFloodsWhileScriptsCallIn)
{
    ASSERT_EQ(CommandsFor(Route(3, 7)), QStringList{});
    // Set before the flood, so that its starts and stops run something whenever they are read.
    fRemote->SetCommand(DMAXTypes::dkFader, 7, true, u"SEVEN A"_s);
    fRemote->SetCommand(DMAXTypes::dkFader, 7, false, u"SEVEN OFF"_s);
    std::thread console([&] {
        for (int i = 0; i < 300; ++i)
            fConsole.Write(Go((i & 1) ? 0x0004 : 0) + Volume(3, (i & 2) ? 12288 : 0));
    });
    std::thread lamps([&] {
        for (int i = 0; i < 200; ++i)
            fRemote->SetGoStatus(std::uint8_t(4 + i % 9), (i & 1) != 0);
    });
    for (int i = 0; i < 200; ++i) {
        fRemote->SetCommand(DMAXTypes::dkFader, 7, true, (i & 1) ? u"SEVEN A"_s : u"SEVEN B"_s);
        fRemote->SetCommand(DMAXTypes::dkFader, 7, false, u"SEVEN OFF"_s);
        EXPECT_EQ(fRemote->GetChannelOfFader(3), 7);
    }
    lamps.join();
    console.join();
    const QStringList ran = CommandsFor(QByteArray());
    EXPECT_FALSE(ran.isEmpty());
    EXPECT_EQ(ran.filter(QRegularExpression(u"^SEVEN (A|B|OFF)$"_s)), ran) << ran.join(u", "_s).toStdString();
    // The console read every lamp frame, and nothing else.
    EXPECT_EQ(fConsole.Read(200 * 8).size(), 200 * 8);
    EXPECT_EQ(Hex(fConsole.Surplus()), QString());
}

}  // namespace
