// The SAS console remotes made by the studio's start-up from their remote.ini sections, against a
// console of the test's own: a loopback TCP server or the far end of a socat pseudo-terminal pair
// (pinned as a serial port's device), which frames and checks the bytes as the protocol lays
// them out (STX, LEN, code and data, the check byte; ACK or NAK for each frame). No real console
// exists here; this simulator is the peer.
//
// The console's fader states, PFL keys, GPI inputs and level reports give the players', the
// cartwall's and voice tracking's commands; the players' PFL and the cartwall's on-air mode come
// back as frames; the actions send theirs. A frame with a wrong check is answered with NAK and
// costs only itself; a fader without a source switches no cartwall when none is configured.
// The TCP remote starts each connection with the reset, the source selections and the
// keep-alive, asks again every ten seconds, reconnects when the console restarts, waits five
// seconds between failed attempts, and sends the reset when it is switched off while connected,
// also while the console floods it and actions send (the thread checker runs this file).
// A background script's event procedures hear the console; scripts find the remote and call it.
#include "remote_test_support.h"
#include "console_peer.h"
#include "../pty_pair.h"
#include "../script/script_test_support.h"
#include "../playout/playout_test_wav.h"
#include "../playout/program_render_bed.h"

#include "app/instance/dispatcher_clock.h"
#include "app/remote/remote_controller.h"
#include "classes/threads/message_bus.h"
#include "classes/xml/sxml.h"
#include "playout/cartwall/cartwall_intf.h"
#include "playout/engine/playout_engine.h"
#include "playout/engine/playout_module.h"
#include "remote/sas/sas_actions.h"
#include "remote/sas/sas_remote.h"
#include "remote/vt/vt_module.h"
#include "tools/actions/action_list.h"

#include <QtCore/QTemporaryDir>

#include <atomic>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using namespace remotetest;

namespace {

// One playlist of two players, the cartwall of 4 x 2 players.
constexpr const char* kStationIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n"
                                    "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n";

const QString kMarker = u"SAS MARKER"_s;

QByteArray Bytes(std::initializer_list<int> iBytes)
{
    QByteArray result;
    for (int b : iBytes)
        result.append(char(b));
    return result;
}

// A frame as the console sends it: STX, LEN, the code (two bytes above 255), the data, and the
// byte that brings the body's sum to 0 modulo 256.
QByteArray Frame(int iCode, const QByteArray& iData = {})
{
    QByteArray body;
    if (iCode > 0xFF)
        body.append(char(iCode >> 8));
    body.append(char(iCode & 0xFF));
    body += iData;
    int sum = 0;
    for (char c : body)
        sum += std::uint8_t(c);
    return Bytes({0x02, int(body.size())}) + body + Bytes({(256 - sum % 256) % 256});
}

QByteArray Status(int iFader, int iStatus) { return Frame(4, Bytes({iFader, iStatus})); }
QByteArray PFL(int iFader, bool iOn) { return Frame(iOn ? 22 : 23, Bytes({iFader})); }
QByteArray GPI(int iNumber, int iState) { return Frame(34, Bytes({iNumber, iState})); }
QByteArray Selected(const QByteArray& iName, int iFader)
{
    return Frame(8, iName.leftJustified(8, ' ') + Bytes({iFader}));
}
// GPI 64 on: its command, the marker, runs after everything the console sent before it.
QByteArray Marker() { return GPI(63, 1); }

// What one side read: frames, and the single answer bytes between them.
struct TWire {
    int Code = 0;      // 0 for an answer byte
    QByteArray Data;   // the answer byte itself for an answer
    bool operator==(const TWire&) const = default;
};

std::ostream& operator<<(std::ostream& ioStream, const TWire& iWire)
{
    if (iWire.Code == 0)
        return ioStream << (iWire.Data == Bytes({0x06}) ? "ACK" : iWire.Data == Bytes({0x15}) ? "NAK" : "?");
    return ioStream << iWire.Code << " [" << iWire.Data.toHex(' ').toStdString() << "]";
}

TWire F(int iCode, const QByteArray& iData = {}) { return {iCode, iData}; }
TWire Select(const QByteArray& iName) { return F(7, iName.leftJustified(8, ' ')); }
const TWire kACK{0, Bytes({0x06})};
const TWire kNAK{0, Bytes({0x15})};

// Reads the bytes one way: frames whose check fails and bytes that are neither a frame's start nor
// an answer show as code -1; a frame not yet whole is left out.
std::vector<TWire> Parse(const QByteArray& iBytes)
{
    std::vector<TWire> result;
    qsizetype at = 0;
    while (at < iBytes.size()) {
        const std::uint8_t b = std::uint8_t(iBytes[at]);
        if (b == 0x06 || b == 0x15) {
            result.push_back({0, iBytes.mid(at, 1)});
            ++at;
            continue;
        }
        if (b != 0x02) {
            result.push_back({-1, iBytes.mid(at, 1)});
            ++at;
            continue;
        }
        if (at + 2 > iBytes.size())
            break;
        const int length = std::uint8_t(iBytes[at + 1]);
        if (at + length + 3 > iBytes.size())
            break;
        const QByteArray body = iBytes.mid(at + 2, length);
        int sum = std::uint8_t(iBytes[at + 2 + length]);
        for (char c : body)
            sum += std::uint8_t(c);
        if (sum % 256 != 0 || length == 0) {
            result.push_back({-1, iBytes.mid(at, length + 3)});
        } else if ((std::uint8_t(body[0]) & 0x80) && length > 1) {
            result.push_back({std::uint8_t(body[0]) * 256 + std::uint8_t(body[1]), body.mid(2)});
        } else {
            result.push_back({std::uint8_t(body[0]), body.mid(1)});
        }
        at += length + 3;
    }
    return result;
}

std::vector<TWire> FramesOf(const std::vector<TWire>& iWires)
{
    std::vector<TWire> frames;
    for (const TWire& wire : iWires)
        if (wire.Code != 0)
            frames.push_back(wire);
    return frames;
}

// The console on loopback TCP.
class TSASConsole : public TLoopbackConsolePeer {
public:
    std::vector<TWire> Received(int iConnection) { return Parse(ReceivedBytes(iConnection)); }
    std::vector<TWire> Frames(int iConnection) { return FramesOf(Received(iConnection)); }
    // Connection iConnection's wires from iFrom on, once there are iCount of them (all there are
    // when they do not come).
    std::vector<TWire> Next(int iConnection, std::size_t iFrom, std::size_t iCount)
    {
        WaitUntil([&] { return Received(iConnection).size() >= iFrom + iCount; }, std::chrono::seconds(30));
        const std::vector<TWire> all = Received(iConnection);
        return {all.begin() + std::ptrdiff_t(std::min(iFrom, all.size())), all.end()};
    }
};

// The sorted sources of the section below and the faders the console puts them on.
const std::vector<std::pair<QByteArray, int>> kFaders{{"CART", 1}, {"CD 1", 2}, {"MIC", 3},
                                                      {"PC 2", 4}, {"PHONE", 6}, {"VT A", 5}};

// Player 1-1 on "CD 1" with both options, player 1-2 on "PC 2" with neither; the cartwall on
// "CART" with all four options, voice tracking's player A on "VT A" and its microphone on "MIC",
// "PHONE" for actions; GPI 1 runs a command each way, GPI 64 on the marker.
QByteArray SectionKeys()
{
    return "Player_0_0_SourceName=CD 1\nPlayer_0_1_SourceName=PC 2\nPlayer_0_1_PFL=off\nPlayer_0_1_UsePause=off\n"
           "CartwallOptions=All\nCartwallSource=CART\nVTPlayerASource=VT A\nVTMicSource=MIC\nOtherSource0=PHONE\n"
           "GPI_1_On=GPI ONE ON\nGPI_1_Off=GPI ONE OFF\nGPI_64_On="
        + kMarker.toLatin1() + "\n";
}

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

void DumpLog(IInstanceData* iInstance)
{
    if (auto* log = dynamic_cast<ISystemLogEx*>(iInstance->GetSystemLog()))
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            std::cerr << "log: " << entry.LogMessage.toStdString() << "\n";
}

// ---------------------------------------------------------------------------------------------
// The TCP remote

class SASRemoteTest : public ::testing::Test {
protected:
    ~SASRemoteTest() override
    {
        if (HasFailure() && fBed)
            DumpLog(Instance());
        fProbe.reset();
        fCartwall.reset();
        fRemote.reset();
        fBed.reset();
    }

    // The station with the console's remote (iKeys after its address) and the further files of
    // its configuration folder.
    void Start(const QByteArray& iKeys = SectionKeys(), std::map<QString, QByteArray> files = {})
    {
        files[u"remote.ini"_s] = "[Remote0]\nType=IPSAS\nEnabled=on\nHost=127.0.0.1\nPort="
            + QByteArray::number(fConsole.Port) + "\n" + iKeys;
        fBed = std::make_unique<TProgramRenderBed>(kStationIni, files);
        fProbe = std::make_unique<TExecuteProbe>(Instance());
        ASSERT_EQ(Instance()->GetRemoteController()->GetCount(), 1);
        fRemote = Ref<TIPSASRemote>(dynamic_cast<TIPSASRemote*>(Instance()->GetRemoteController()->GetRemote(0).get()));
        ASSERT_TRUE(fRemote) << "the SAS module makes the remote of the section";
        ASSERT_TRUE(fConsole.WaitConnections(1)) << "the studio's start switches the remote on";
        IModuleList* modules = Instance()->GetModules();
        for (int i = 0; modules && i < modules->GetCount() && !fCartwall; ++i)
            if (auto playout = QueryRef<IPlayoutModule>(modules->GetItem(i).get()))
                if (Ref<IPlayoutEngine> engine = playout->GetEngine())
                    fCartwall = engine->GetCartwallControl();
    }

    // The console answers the remote's selections of connection iConnection: each source on its
    // fader; then waits until the remote knows them all.
    void Assign(int iConnection = 1)
    {
        WaitUntil([&] { return fConsole.Frames(iConnection).size() >= kFaders.size() + 2; }, std::chrono::seconds(30));
        QByteArray replies;
        for (const auto& [name, fader] : kFaders)
            replies += Selected(name, fader);
        fConsole.Send(replies);
        ASSERT_TRUE(WaitUntil([&] { return fRemote->GetFader(u"PHONE"_s) == 6; }, std::chrono::seconds(30)));
    }

    TInstanceData* Instance() const { return fBed->instance(); }

    QStringList CommandsUntilMarker()
    {
        fConsole.Send(Marker());
        return fProbe->TakeUntil(kMarker);
    }

    TSASConsole fConsole;
    std::unique_ptr<TProgramRenderBed> fBed;
    std::unique_ptr<TExecuteProbe> fProbe;
    Ref<TIPSASRemote> fRemote;
    Ref<ICartwallControl> fCartwall;
};

// The connection starts with the reset, a selection of every configured source in sorted order
// and the keep-alive; the console's source reports (blanks around the name, fader 0 refused) make
// the remote ask for the faders' levels and gains; every frame is acknowledged; the status query
// is answered.
TEST_F(SASRemoteTest, TheDialogueStartsWithResetSelectionsAndKeepAlive)
{
    Start();
    std::vector<TWire> initial{F(114)};
    for (const auto& [name, fader] : kFaders)
        initial.push_back(Select(name));
    initial.push_back(F(1));
    ASSERT_TRUE(WaitUntil([&] { return fConsole.Frames(1).size() >= initial.size(); }, std::chrono::seconds(30)));
    EXPECT_EQ(fConsole.Frames(1), initial);
    EXPECT_EQ(fRemote->GetAllSources(),
              (QStringList{u"CART"_s, u"CD 1"_s, u"MIC"_s, u"PC 2"_s, u"PHONE"_s, u"VT A"_s}));

    const std::size_t at = fConsole.Received(1).size();
    fConsole.Send(Frame(8, QByteArray(" CD 1\t  ") + Bytes({2})) + Frame(8, QByteArray("NOWHERE ") + Bytes({0}))
                  + Frame(1));
    const std::vector<TWire> replies{kACK, F(30, Bytes({2})), F(43, Bytes({2})), kACK, kACK, F(2, "w")};
    EXPECT_EQ(fConsole.Next(1, at, replies.size()), replies);
    EXPECT_EQ(fRemote->GetFader(u"CD 1"_s), 2);
    EXPECT_EQ(fRemote->GetFader(u"NOWHERE"_s), 0);
    EXPECT_TRUE(WaitForLog(Instance(), u"SAS: Error selecting \"NOWHERE\""_s));

    // A source the console has not reported: the operation says so and sends nothing.
    try {
        fRemote->SetPrelisten1On(u"NOWHERE"_s);
        ADD_FAILURE() << "no exception";
    } catch (const ESASError& e) {
        EXPECT_EQ(e.Message(), u"SAS: Unknown source: \"NOWHERE\""_s);
    }
    EXPECT_EQ(fConsole.Connections(), 1);
}

// The console's reports and what the remote runs for them: a table of frames sent in one write
// each (several frames in one write where they stand together) and the commands they give.
TEST_F(SASRemoteTest, TheConsolesReportsGiveTheirCommands)
{
    Start();
    Assign();
    QByteArray wrongCheck = GPI(0, 1);
    wrongCheck[wrongCheck.size() - 1] = char(wrongCheck.back() ^ 0x10);
    struct TCase {
        const char* What;
        QByteArray Writes;
        QStringList Commands;
        std::vector<TWire> Answers;  // besides the marker's ACK; empty: one ACK per frame
    };
    const TCase cases[] = {
        {"CD 1 opens: player 1-1 starts", Status(2, 2), {u"PLAYER 1-1 START"_s}},
        {"opened again: nothing", Status(2, 2), {}},
        {"CD 1 closes: PAUSE/STOP with the option", Status(2, 1), {u"PLAYER 1-1 PAUSE/STOP"_s}},
        {"PC 2 opens and closes: STOP without it", Status(4, 2) + Status(4, 0),
         {u"PLAYER 1-2 START"_s, u"PLAYER 1-2 STOP"_s}},
        {"the cartwall fader on every report", Status(1, 2) + Status(1, 2) + Status(1, 3),
         {u"CARTWALL MODE ON AIR"_s, u"CARTWALL MODE ON AIR"_s, u"CARTWALL MODE OFF AIR IF ON AIR"_s}},
        {"voice tracking's player and microphone", Status(5, 2) + Status(5, 0) + Status(3, 2) + Status(3, 1),
         {u"VT PLAYER A START"_s, u"VT PLAYER A STOP"_s, u"VT RECORD START"_s, u"VT RECORD STOP"_s}},
        {"PFL keys of a player with the option and of the cartwall",
         PFL(2, true) + PFL(2, false) + PFL(1, true) + PFL(1, false),
         {u"PLAYER 1-1 PFL ON"_s, u"PLAYER 1-1 PFL OFF"_s, u"CARTWALL MODE PFL IF OFF AIR"_s,
          u"CARTWALL MODE OFF AIR IF PFL"_s}},
        {"no PFL for a player without the option", PFL(4, true), {}},
        {"GPI 1 on and off", GPI(0, 1) + GPI(0, 0), {u"GPI ONE ON"_s, u"GPI ONE OFF"_s}},
        {"ignored: GPI 65, fader 0, status 0xFF, wrong lengths",
         GPI(64, 1) + Status(0, 2) + Status(2, 0xFF) + Frame(4, Bytes({2})) + Frame(34, Bytes({0, 1, 0})), {}},
        {"VT A's levels: the sum, once per change", Frame(31, Bytes({5, 0xF6})) + Frame(31, Bytes({5, 0xF6}))
                                                       + Frame(50, Bytes({5, 0xFE})),
         {u"VT PLAYER A VOLUME -10"_s, u"VT PLAYER A VOLUME -12"_s}},
        // The wrong frame is refused and costs only itself: the frame behind it in the same write
        // is read.
        {"a frame with a wrong check, then a sound one", wrongCheck + Status(2, 2), {u"PLAYER 1-1 START"_s},
         {kNAK, kACK}},
        {"noise and answer bytes before a frame", Bytes({0x41, 0x06, 0x15}) + Status(2, 0),
         {u"PLAYER 1-1 PAUSE/STOP"_s}},
        {"a frame split over two writes", Status(4, 2).left(3), {}, {{}}},
        {"its rest", Status(4, 2).mid(3), {u"PLAYER 1-2 START"_s}, {kACK}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::size_t at = fConsole.Received(1).size();
        fConsole.Send(c.Writes);
        if (c.Answers.size() == 1 && c.Answers[0] == TWire{})
            continue;  // half a frame: nothing to wait for
        EXPECT_EQ(CommandsUntilMarker(), c.Commands);
        std::vector<TWire> answers = c.Answers;
        if (answers.empty()) {
            const std::vector<TWire> sent = Parse(c.Writes);
            answers.assign(std::size_t(std::count_if(sent.begin(), sent.end(), [](const TWire& w) { return w.Code > 0; })),
                           kACK);
        }
        answers.push_back(kACK);  // the marker's
        // The remote's own frames (level queries) may stand between the answers.
        std::vector<TWire> got;
        for (const TWire& wire : fConsole.Next(1, at, answers.size()))
            if (wire.Code == 0)
                got.push_back(wire);
        EXPECT_EQ(got, answers);
    }
    EXPECT_EQ(LogCount(Instance(), u"SAS: Frame with a wrong check"_s), 1);
    EXPECT_EQ(fConsole.Connections(), 1);
}

// With no cartwall source configured, a fader without a source is no cartwall fader: its status
// and PFL reports switch nothing, while a configured player's fader still works.
TEST_F(SASRemoteTest, AFaderWithoutASourceSwitchesNoCartwall)
{
    Start("Player_0_0_SourceName=CD 1\nGPI_64_On=" + kMarker.toLatin1() + "\n");
    WaitUntil([&] { return fConsole.Frames(1).size() >= 3; }, std::chrono::seconds(30));
    fConsole.Send(Selected("CD 1", 2));
    ASSERT_TRUE(WaitUntil([&] { return fRemote->GetFader(u"CD 1"_s) == 2; }, std::chrono::seconds(30)));
    fConsole.Send(Status(7, 2) + Status(7, 0) + PFL(7, true) + PFL(7, false) + Status(2, 2));
    EXPECT_EQ(CommandsUntilMarker(), QStringList{u"PLAYER 1-1 START"_s});
}

// A source the console reports on a second fader moves there; the first fader keeps the name
// until the console deselects it, and that deselection takes nothing from the source's new
// fader (removing the source by the old fader's name would lose it: "Unknown source").
TEST_F(SASRemoteTest, ASourceMovesToAnotherFader)
{
    Start();
    Assign();
    fConsole.Send(Selected("CD 1", 9));
    ASSERT_TRUE(WaitUntil([&] { return fRemote->GetFader(u"CD 1"_s) == 9; }, std::chrono::seconds(30)));
    // The old fader still acts on the source until it is deselected.
    EXPECT_EQ(CommandsUntilMarker(), QStringList{});
    fConsole.Send(Status(2, 2));
    EXPECT_EQ(CommandsUntilMarker(), QStringList{u"PLAYER 1-1 START"_s});
    fConsole.Send(Frame(10, Bytes({2})) + Status(2, 0) + Status(9, 2));
    EXPECT_EQ(CommandsUntilMarker(), QStringList{u"PLAYER 1-1 START"_s}) << "fader 2 has no source any more";
    EXPECT_EQ(fRemote->GetFader(u"CD 1"_s), 9);
    EXPECT_TRUE(fRemote->GetFaderInfo(2).SourceName.isEmpty());
    // Deselecting the source's own fader takes it away.
    fConsole.Send(Frame(10, Bytes({9})));
    ASSERT_TRUE(WaitUntil([&] { return fRemote->GetFader(u"CD 1"_s) == 0; }, std::chrono::seconds(30)));
    const std::size_t at = fConsole.Frames(1).size();
    Ref<IAction> action = ReadAction(Instance(), u"<Action Class=\"SASSetPFLOn\"><SourceName>CD 1</SourceName></Action>"_s);
    EXPECT_EQ(ErrorOf(*action), u"SAS: Unknown source: \"CD 1\""_s);
    EXPECT_EQ(CommandsUntilMarker(), QStringList{});
    for (std::size_t i = at; i < fConsole.Frames(1).size(); ++i)
        EXPECT_EQ(fConsole.Frames(1)[i], F(1)) << "nothing but keep-alives";
}

// The players' PFL and the cartwall's on-air mode on the program's engine come back as frames
// for their faders: fader level and channel on and off with the cartwall options, PFL on and off.
TEST_F(SASRemoteTest, PlayoutStatesGoToTheConsole)
{
    Start();
    Assign();
    ASSERT_TRUE(fCartwall) << "the engine's cartwall";
    fBed->control().Add(fBed->File(u"a.wav"_s, ConstantWav(5 * kRate, 0.1f), u"A"_s).get());
    TPlayerControl& first = fBed->Player(0);
    ASSERT_TRUE(WaitUntil([&] { return first.GetState() == psLoaded; }, std::chrono::seconds(30)));

    struct TStep {
        const char* Command;
        std::function<bool()> Done;
        std::vector<TWire> Sent;
    };
    const TStep steps[] = {
        {"PLAYER 1-1 PFL ON", [&] { return first.GetPFL(); }, {F(22, Bytes({2}))}},
        {"PLAYER 1-1 PFL OFF", [&] { return !first.GetPFL(); }, {F(23, Bytes({2}))}},
        {"CARTWALL MODE ON AIR", [&] { return fCartwall->GetOnAirMode() == oamOnAir; },
         {F(14, Bytes({1, 0, 0})), F(32770, Bytes({1, 1}))}},
        {"CARTWALL MODE PFL", [&] { return fCartwall->GetOnAirMode() == oamPFL; },
         {F(14, Bytes({1, 0xA6, 0})), F(32770, Bytes({1, 0})), F(22, Bytes({1}))}},
        {"CARTWALL MODE OFF AIR", [&] { return fCartwall->GetOnAirMode() == oamOffAir; }, {F(23, Bytes({1}))}},
    };
    // Only the frames after the level queries the assignment caused.
    ASSERT_TRUE(WaitUntil([&] { return fConsole.Frames(1).size() >= 3 * kFaders.size() + 2; }, std::chrono::seconds(30)));
    // The station's cartwall starts on air: off air first, which closes the fader and the channel.
    ASSERT_EQ(fCartwall->GetOnAirMode(), oamOnAir);
    const std::size_t before = fConsole.Frames(1).size();
    Instance()->GetRemoteController()->ExecuteCommand(u"CARTWALL MODE OFF AIR"_s);
    ASSERT_TRUE(WaitUntil([&] { return fConsole.Frames(1).size() >= before + 2; }, std::chrono::seconds(30)));
    const std::vector<TWire> offAir = fConsole.Frames(1);
    EXPECT_EQ(std::vector<TWire>(offAir.begin() + std::ptrdiff_t(before), offAir.end()),
              (std::vector<TWire>{F(14, Bytes({1, 0xA6, 0})), F(32770, Bytes({1, 0}))}));
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Command);
        const std::size_t at = fConsole.Frames(1).size();
        Instance()->GetRemoteController()->ExecuteCommand(QString::fromLatin1(step.Command));
        ASSERT_TRUE(WaitUntil(step.Done, std::chrono::seconds(30)));
        ASSERT_TRUE(WaitUntil([&] { return fConsole.Frames(1).size() >= at + step.Sent.size(); },
                              std::chrono::seconds(30)));
        const std::vector<TWire> frames = fConsole.Frames(1);
        EXPECT_EQ(std::vector<TWire>(frames.begin() + std::ptrdiff_t(at), frames.end()), step.Sent);
    }

    // The console's fader start drives the player itself.
    fConsole.Send(Status(2, 2));
    EXPECT_TRUE(WaitUntil([&] { return first.GetState() == psPlaying; }, std::chrono::seconds(30)));
    fConsole.Send(Status(2, 0));
    EXPECT_TRUE(WaitUntil([&] { return first.GetState() == psPaused; }, std::chrono::seconds(30)));
}

// Each action's frames as the console reads them; the fade time in units of 40 ms, a fade longer
// than the console's byte clamped to 255, GPI outputs 1..64 only; a level beyond a signed byte,
// a source on no fader and a second SAS remote that does not exist fail and send nothing.
TEST_F(SASRemoteTest, ActionsSendTheirFrames)
{
    Start();
    Assign();
    WaitUntil([&] { return fConsole.Frames(1).size() >= 3 * kFaders.size() + 2; }, std::chrono::seconds(30));
    struct TCase {
        QString Element;
        QString Error;
        std::vector<TWire> Sent;
    };
    const QString kSource = u"<SourceName>CD 1</SourceName>"_s;
    const TCase cases[] = {
        {u"<Action Class=\"SASSetFaderLevel\">"_s + kSource + u"<Level>-20</Level><FadeTime>2000</FadeTime></Action>"_s,
         {}, {F(14, Bytes({2, 0xEC, 0, 50})), F(30, Bytes({2}))}},
        {u"<Action Class=\"SASSetFaderLevel\">"_s + kSource + u"<Level>-10</Level><FadeTime>39</FadeTime></Action>"_s,
         {}, {F(14, Bytes({2, 0xF6, 0, 0})), F(30, Bytes({2}))}},
        // 20 s is 500 units: the longest fade the console takes, not 244 (500's low byte).
        {u"<Action Class=\"SASSetFaderLevel\">"_s + kSource + u"<Level>0</Level><FadeTime>20000</FadeTime></Action>"_s,
         {}, {F(14, Bytes({2, 0, 0, 255})), F(30, Bytes({2}))}},
        {u"<Action Class=\"SASSetFaderInputGain\">"_s + kSource + u"<Level>6</Level></Action>"_s,
         {}, {F(11, Bytes({2, 6})), F(43, Bytes({2}))}},
        {u"<Action Class=\"SASSetPFLOn\">"_s + kSource + u"</Action>"_s, {}, {F(22, Bytes({2}))}},
        {u"<Action Class=\"SASSetPFLOff\">"_s + kSource + u"</Action>"_s, {}, {F(23, Bytes({2}))}},
        {u"<Action Class=\"SASSetFaderStartOn\"><SourceName>PHONE</SourceName></Action>"_s, {}, {F(45, Bytes({6, 1}))}},
        {u"<Action Class=\"SASSetFaderStartOff\"><SourceName>PHONE</SourceName></Action>"_s, {}, {F(45, Bytes({6, 0}))}},
        {u"<Action Class=\"SASSetGPIOn\"/>"_s, {}, {F(33, Bytes({0, 1}))}},
        {u"<Action Class=\"SASSetGPIOff\"><Number>64</Number></Action>"_s, {}, {F(33, Bytes({63, 0}))}},
        // GPI 0 would go out as 255.
        {u"<Action Class=\"SASSetGPIOn\"><Number>0</Number></Action>"_s, u"SAS: GPI 0 is outside 1..64"_s, {}},
        {u"<Action Class=\"SASSetGPIOn\"><Number>65</Number></Action>"_s, u"SAS: GPI 65 is outside 1..64"_s, {}},
        {u"<Action Class=\"SASSetFaderInputGain\">"_s + kSource + u"<Level>128</Level></Action>"_s,
         u"SAS: Level 128 is outside -128..127"_s, {}},
        {u"<Action Class=\"SASSetFaderLevel\">"_s + kSource + u"<FadeTime>-40</FadeTime></Action>"_s,
         u"SAS: Fade time -40 is negative"_s, {}},
        {u"<Action Class=\"SASSetPFLOn\"><SourceName>NOWHERE</SourceName></Action>"_s,
         u"SAS: Unknown source: \"NOWHERE\""_s, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Element.toStdString());
        Ref<IAction> action = ReadAction(Instance(), c.Element);
        ASSERT_TRUE(action);
        const std::size_t at = fConsole.Frames(1).size();
        EXPECT_EQ(ErrorOf(*action), c.Error);
        // The probe: a status query through the remote comes right after the action's frames.
        fRemote->SendCommand(SAS_GET_DEVSTATUS, {});
        ASSERT_TRUE(WaitUntil([&] { return fConsole.Frames(1).size() >= at + c.Sent.size() + 1; },
                              std::chrono::seconds(30)));
        std::vector<TWire> frames = fConsole.Frames(1);
        frames.erase(frames.begin(), frames.begin() + std::ptrdiff_t(at));
        // Keep-alives may come between.
        std::vector<TWire> expected = c.Sent;
        expected.push_back(F(1));
        while (frames.size() > expected.size() && frames.front() == F(1))
            frames.erase(frames.begin());
        EXPECT_EQ(frames, expected);
    }

    // Every action addressing a second SAS remote, which the list does not hold.
    for (const char* id : {"SASSetFaderLevel", "SASSetFaderInputGain", "SASSetPFLOn", "SASSetPFLOff",
                           "SASSetFaderStartOn", "SASSetFaderStartOff", "SASSetGPIOn", "SASSetGPIOff"}) {
        SCOPED_TRACE(id);
        Ref<IAction> action = ReadAction(
            Instance(), u"<Action Class=\"%1\"><RemoteID>1</RemoteID>%2</Action>"_s.arg(QString::fromLatin1(id), kSource));
        ASSERT_TRUE(action);
        EXPECT_EQ(ErrorOf(*action), u"No such item"_s);
    }
}

// The console restarts: the remote connects again and starts the dialogue anew (the faders it
// knew are forgotten with the lost connection); the new connection drives the playout. Switched
// off, the remote sends the reset before it lets go of the connection; actions then fail.
TEST_F(SASRemoteTest, AfterTheConsoleRestartsTheRemoteConnectsAgain)
{
    Start();
    Assign();
    fConsole.Drop();
    ASSERT_TRUE(fConsole.WaitConnections(2)) << "the remote connects again by itself";
    EXPECT_TRUE(WaitUntil([&] { return fRemote->GetFader(u"CD 1"_s) == 0; }, std::chrono::seconds(30)));
    std::vector<TWire> initial{F(114)};
    for (const auto& [name, fader] : kFaders)
        initial.push_back(Select(name));
    initial.push_back(F(1));
    ASSERT_TRUE(WaitUntil([&] { return fConsole.Frames(2).size() >= initial.size(); }, std::chrono::seconds(30)));
    const std::vector<TWire> second = fConsole.Frames(2);
    EXPECT_EQ(std::vector<TWire>(second.begin(), second.begin() + std::ptrdiff_t(initial.size())), initial);
    Assign(2);
    EXPECT_EQ(CommandsUntilMarker(), QStringList{});
    fConsole.Send(Status(2, 2));
    EXPECT_EQ(CommandsUntilMarker(), QStringList{u"PLAYER 1-1 START"_s});

    fRemote->SetActive(false);
    EXPECT_FALSE(fRemote->IsConnected());
    ASSERT_TRUE(WaitUntil([&] { return !fConsole.Frames(2).empty() && fConsole.Frames(2).back() == F(114); },
                          std::chrono::seconds(30)))
        << "the reset is the last frame";
    Ref<IAction> action = ReadAction(Instance(), u"<Action Class=\"SASSetGPIOn\"/>"_s);
    EXPECT_EQ(ErrorOf(*action), u"SAS: Not connected"_s);
    EXPECT_EQ(fConsole.Connections(), 2);
}

// The keep-alive is a delayed message on the remote's queue: on a dispatcher clock the test
// moves, it goes out once per ten seconds of that clock while connected, and the chain of a lost
// connection ends there: the next connection starts its own.
TEST(SASRemoteKeepAlive, GoesOutEveryTenSecondsOfTheDispatcherClock)
{
    TSASConsole console;
    std::map<QString, QByteArray> files;
    files[u"remote.ini"_s] = "[Remote0]\nType=IPSAS\nEnabled=on\nHost=127.0.0.1\nPort="
        + QByteArray::number(console.Port) + "\nOtherSource0=PHONE\nGPI_64_On=" + kMarker.toLatin1() + "\n";
    std::atomic<std::int64_t> now{1000000};
    SetInstanceDispatcherClock([&] { return now.load(); });
    std::unique_ptr<TProgramRenderBed> bed;
    try {
        bed = std::make_unique<TProgramRenderBed>(kStationIni, files);
    } catch (...) {
        SetInstanceDispatcherClock({});
        throw;
    }
    SetInstanceDispatcherClock({});
    TExecuteProbe probe(bed->instance());
    IMessageDispatcher* dispatcher = bed->instance()->GetMessageDispatcher();
    // The clock moves on; a post that falls due at once wakes the delay thread to look at it.
    auto advance = [&](int iMs) {
        now += iMs;
        dispatcher->PostMessageDelayed(2147483646, -1, TMessageRec());
    };
    auto keepAlives = [&](int iConnection) {
        const std::vector<TWire> frames = console.Frames(iConnection);
        return int(std::count(frames.begin(), frames.end(), F(1)));
    };
    // Everything the remote did before the marker's command ran, its queue included.
    auto settle = [&] {
        console.Send(Marker());
        return probe.TakeUntil(kMarker);
    };

    ASSERT_TRUE(console.WaitConnections(1));
    ASSERT_TRUE(WaitUntil([&] { return keepAlives(1) == 1; }, std::chrono::seconds(30))) << "the first at once";
    for (int n = 2; n <= 4; ++n) {
        advance(9000);
        EXPECT_EQ(settle(), QStringList{});
        EXPECT_EQ(keepAlives(1), n - 1) << "not before ten seconds";
        advance(1000);
        ASSERT_TRUE(WaitUntil([&] { return keepAlives(1) == n; }, std::chrono::seconds(30))) << n;
    }
    EXPECT_EQ(FramesOf(console.Received(1)),
              (std::vector<TWire>{F(114), Select("PHONE"), F(1), F(1), F(1), F(1)}));

    // A new connection: its own dialogue and chain; the old chain goes no further.
    console.Drop();
    ASSERT_TRUE(console.WaitConnections(2));
    ASSERT_TRUE(WaitUntil([&] { return keepAlives(2) == 1; }, std::chrono::seconds(30)));
    advance(10000);
    ASSERT_TRUE(WaitUntil([&] { return keepAlives(2) == 2; }, std::chrono::seconds(30)));
    advance(5000);
    EXPECT_EQ(settle(), QStringList{});
    EXPECT_EQ(keepAlives(2), 2) << "one chain only";
    bed->instance()->GetRemoteController()->GetRemote(0)->SetActive(false);
}

// While a voice-tracking recorder is open, the levels of the VT players' faders are asked every
// 100 ms of the dispatcher clock (level and manual level); their sum sets the VT player's volume
// when it changes. Once the recorder closes, the asking stops.
TEST(SASRemoteVoiceTracking, LevelsAreAskedWhileARecorderIsOpen)
{
    TSASConsole console;
    std::map<QString, QByteArray> files;
    files[u"remote.ini"_s] = "[Remote0]\nType=IPSAS\nEnabled=on\nHost=127.0.0.1\nPort="
        + QByteArray::number(console.Port) + "\nVTPlayerASource=VT A\nGPI_64_On=" + kMarker.toLatin1() + "\n";
    std::atomic<std::int64_t> now{1000000};
    SetInstanceDispatcherClock([&] { return now.load(); });
    std::unique_ptr<TProgramRenderBed> bed;
    try {
        bed = std::make_unique<TProgramRenderBed>(kStationIni, files);
    } catch (...) {
        SetInstanceDispatcherClock({});
        throw;
    }
    SetInstanceDispatcherClock({});
    TExecuteProbe probe(bed->instance());
    IMessageDispatcher* dispatcher = bed->instance()->GetMessageDispatcher();
    auto advance = [&](int iMs) {
        now += iMs;
        dispatcher->PostMessageDelayed(2147483646, -1, TMessageRec());
    };
    Ref<TVTModule> vt;
    IModuleList* modules = bed->instance()->GetModules();
    for (int i = 0; modules && i < modules->GetCount() && !vt; ++i)
        vt = Ref<TVTModule>(dynamic_cast<TVTModule*>(modules->GetItem(i).get()));
    ASSERT_TRUE(vt) << "the program's voice-tracking module";
    Ref<IRemote> remote = bed->instance()->GetRemoteController()->GetRemote(0);
    auto* sas = dynamic_cast<ISASRemote*>(remote.get());
    ASSERT_TRUE(sas);

    ASSERT_TRUE(console.WaitConnections(1));
    ASSERT_TRUE(WaitUntil([&] { return console.Frames(1).size() >= 3; }, std::chrono::seconds(30)));
    console.Send(Selected("VT A", 3));
    ASSERT_TRUE(WaitUntil([&] { return sas->GetFader(u"VT A"_s) == 3; }, std::chrono::seconds(30)));
    // The queries of the selection: level and gain.
    ASSERT_TRUE(WaitUntil([&] { return console.Frames(1).size() >= 5; }, std::chrono::seconds(30)));
    const auto queries = [&](std::size_t iFrom) {
        int count = 0;
        const std::vector<TWire> frames = console.Frames(1);
        for (std::size_t i = iFrom; i < frames.size(); ++i)
            if (frames[i] == F(30, Bytes({3})) || frames[i] == F(49, Bytes({3})))
                ++count;
        return count;
    };
    const std::size_t at = console.Frames(1).size();
    vt->VTStarted();
    ASSERT_TRUE(WaitUntil([&] { return queries(at) >= 2; }, std::chrono::seconds(30))) << "asked at once";
    for (int round = 2; round <= 4; ++round) {
        advance(100);
        ASSERT_TRUE(WaitUntil([&] { return queries(at) >= 2 * round; }, std::chrono::seconds(30))) << round;
    }
    // The sum of level and manual level, once per change.
    console.Send(Frame(31, Bytes({3, 0xF6})) + Frame(50, Bytes({3, 0})) + Frame(31, Bytes({3, 0xF6}))
                 + Frame(50, Bytes({3, 0xFC})));
    console.Send(Marker());
    EXPECT_EQ(probe.TakeUntil(kMarker), (QStringList{u"VT PLAYER A VOLUME -10"_s, u"VT PLAYER A VOLUME -14"_s}));

    vt->VTStopped();
    ASSERT_TRUE(WaitUntil([&] { return !dynamic_cast<TBaseRemote*>(remote.get())->GetGlobalState(SendalonTypes::gsVTActive); },
                          std::chrono::seconds(30)));
    // The poll already due may still go out; after it, nothing more.
    advance(100);
    console.Send(Marker());
    probe.TakeUntil(kMarker);
    const int stopped = queries(at);
    for (int round = 0; round < 3; ++round) {
        advance(100);
        console.Send(Marker());
        EXPECT_EQ(probe.TakeUntil(kMarker), QStringList{});
    }
    EXPECT_EQ(queries(at), stopped) << "no more queries once voice tracking is off";
    remote->SetActive(false);
}

// Nothing listens on the port: the attempts fail, and each is followed by five seconds of rest,
// not by the next attempt at once.
TEST(SASRemoteTCP, FailedAttemptsFollowFiveSecondsApart)
{
    const int port = FreeLoopbackPort();
    std::map<QString, QByteArray> files;
    files[u"remote.ini"_s] =
        "[Remote0]\nType=IPSAS\nEnabled=on\nHost=127.0.0.1\nPort=" + QByteArray::number(port) + "\n";
    TProgramRenderBed bed(kStationIni, files);
    const QString failure = u"SAS: Unable to connect"_s;
    ASSERT_TRUE(WaitForLog(bed.instance(), failure, 1));
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitForLog(bed.instance(), failure, 2));
    const auto second = std::chrono::steady_clock::now();
    EXPECT_GE(second - first, std::chrono::milliseconds(4500));
    EXPECT_EQ(LogCount(bed.instance(), failure), 2);
    bed.instance()->GetRemoteController()->GetRemote(0)->SetActive(false);
}

// Switching off while connected, many times, while the console floods the remote with reports and
// an action thread sends: every connection ends with the reset, and nothing deadlocks.
TEST_F(SASRemoteTest, SwitchingOffWhileBusySendsTheResetAndNeverDeadlocks)
{
    Start();
    Assign();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        while (!stop) {
            fConsole.Send(Status(2, 2) + Status(2, 1) + PFL(4, true) + GPI(1, 1) + Frame(31, Bytes({5, 0xF0})));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread actions([&] {
        Ref<IAction> action = ReadAction(Instance(), u"<Action Class=\"SASSetGPIOn\"><Number>3</Number></Action>"_s);
        while (!stop && action) {
            ErrorOf(*action);  // "SAS: Not connected" while off is fine
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    struct TJoin {
        std::atomic<bool>& Stop;
        std::thread& A;
        std::thread& B;
        ~TJoin()
        {
            Stop = true;
            A.join();
            B.join();
        }
    } join{stop, flood, actions};
    const int rounds = 5;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(fConsole.WaitConnections(round));
        ASSERT_TRUE(WaitUntil([&] { return fRemote->IsConnected(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(WaitUntil([&] { return fConsole.Frames(round).size() >= kFaders.size() + 2; },
                              std::chrono::seconds(30)));
        fRemote->SetActive(false);
        EXPECT_TRUE(WaitUntil([&] { return !fConsole.Frames(round).empty() && fConsole.Frames(round).back() == F(114); },
                              std::chrono::seconds(30)))
            << "the reset ends the connection";
        fRemote->SetActive(true);
    }
    ASSERT_TRUE(fConsole.WaitConnections(rounds + 1));
}

// A background script's event procedures: a GPI going off and a PFL key answer through the
// remote they are handed, every console command reaches ONSASCOMMAND with its bytes; a script
// finds the SAS remote by position, calls it, and is refused a second one.
const QByteArray kBackgroundScript = R"(procedure OnSASGPIOff(iRemote: ISASRemote; iGPI: integer);
begin
  iRemote.SetFaderStart('PHONE', iGPI);
end;

procedure OnSASPFLOn(iRemote: ISASRemote; iSourceName: string);
begin
  SASRemote(0).SendCommand(SAS_SET_DISPLAY, iSourceName);
end;

procedure OnSASCommand(iRemote: ISASRemote; iCommand: integer; iData: string);
begin
  if iCommand = SAS_GPI_EVENT then
    iRemote.SendCommand(SAS_SET_BUTTONTEXT, iData);
end;
)";

TEST_F(SASRemoteTest, ScriptsHearTheConsoleAndCallTheRemote)
{
    QTemporaryDir dir;
    const QString script = dir.filePath(u"sas.qvs"_s);
    startuptest::TStartupInstance::WriteFile(script, kBackgroundScript);
    Start(SectionKeys(), {{u"scripting.ini"_s, "[NotificationScript0]\nType=NotificationScript\nEnabled=on\nFilename="
                                                   + script.toUtf8() + "\nAutoReload=off\n"}});
    // The background scripts come with the studio's start-up.
    Instance()->Startup();
    ASSERT_TRUE(WaitForLog(Instance(), u"Loaded background script "_s + script));
    Assign();
    ASSERT_TRUE(WaitUntil([&] { return fConsole.Frames(1).size() >= 3 * kFaders.size() + 2; }, std::chrono::seconds(30)));

    // The console's frames from iFrom on without the keep-alives, once there are iCount.
    const auto framesFrom = [&](std::size_t iFrom, std::size_t iCount) {
        std::vector<TWire> frames;
        WaitUntil([&] {
            const std::vector<TWire> all = fConsole.Frames(1);
            frames.clear();
            std::copy_if(all.begin() + std::ptrdiff_t(std::min(iFrom, all.size())), all.end(), std::back_inserter(frames),
                         [](const TWire& w) { return w != F(1); });
            return frames.size() >= iCount;
        }, std::chrono::seconds(30));
        return frames;
    };
    struct TCase {
        const char* What;
        QByteArray Sent;
        std::vector<TWire> Answer;  // the script's frames, in order
    };
    const TCase cases[] = {
        // GPI 5 off: its command with the event's bytes, then the fader-start lamp of PHONE with 5.
        {"a GPI going off", GPI(4, 0), {F(19, Bytes({4, 0})), F(45, Bytes({6, 5}))}},
        {"a GPI going on: only the command", GPI(7, 1), {F(19, Bytes({7, 1}))}},
        {"a PFL key: the source's name", PFL(2, true), {F(16, "CD 1")}},
        {"no procedure for PFL off", PFL(2, false), {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::size_t at = fConsole.Frames(1).size();
        fConsole.Send(c.Sent);
        // The marker is a GPI event too: the script's frame for it comes after the case's.
        CommandsUntilMarker();
        std::vector<TWire> expected = c.Answer;
        expected.push_back(F(19, Bytes({63, 1})));
        EXPECT_EQ(framesFrom(at, expected.size()), expected);
    }

    // A script of the instance's own.
    const auto run = [&](const QString& iText) {
        QString out;
        script::TScriptHostOptions options = script::test::OutputHost(&out);
        options.instance = Instance();
        script::TSendalonScript host(options);
        host.SetScript(u"begin\n"_s + iText + u"\nend.\n"_s, u"test.qvs"_s);
        try {
            host.Compile();
            host.Execute();
        } catch (const script::EScriptError& e) {
            return out + u"error: "_s + e.Text;
        }
        return out;
    };
    const std::size_t at = fConsole.Frames(1).size();
    EXPECT_EQ(run(u"WriteLn(IntToStr(SASRemote(0).GetFader('PHONE')) + ' ' + IntToStr(SAS_MAX_GPI) + ' '"
                  " + IntToStr(SAS_EXT_SET_CHANNEL_ON)); SASRemote(0).SetGPI(2, 1); SASRemote(0).SetFaderLevel('CD 1', -3, 600)"_s),
              u"6 64 32770\n"_s);
    EXPECT_EQ(framesFrom(at, 3), (std::vector<TWire>{F(33, Bytes({1, 1})), F(14, Bytes({2, 0xFD, 0, 255})), F(30, Bytes({2}))}));
    EXPECT_TRUE(run(u"SASRemote(1).SetGPI(1, 1)"_s).endsWith(u"No such remote (1)."_s)) << run(u"SASRemote(1).SetGPI(1, 1)"_s).toStdString();
    EXPECT_TRUE(run(u"SASRemote(0).SetGPI(0, 1)"_s).endsWith(u"SAS: GPI 0 is outside 1..64"_s));
    EXPECT_TRUE(run(u"SASRemote(0).SetPrelisten1On('NOWHERE')"_s).endsWith(u"SAS: Unknown source: \"NOWHERE\""_s));
}

// ---------------------------------------------------------------------------------------------
// The serial remote

void WriteApart(TPtyPair& ioPty, const QByteArray& iBytes)
{
    ioPty.Write(iBytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

// The remote of a remote.ini section on a serial port pinned to a pseudo-terminal: the dialogue
// starts at turn-on; frames are answered and handled however they arrive, a wrong one refused
// without blocking the next; turned off and on, it resets and selects again.
TEST(SASRemoteSerial, FramesAreAnsweredAndTheDialogueFollowsTheSwitch)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.IsUp()) << "socat makes the terminal pair";
    std::map<QString, QByteArray> files;
    files[u"serial.ini"_s] = "[COM7]\nDevice=" + pty.Device().toLocal8Bit() + "\nBaudRate=38400\n";
    files[u"remote.ini"_s] = "[Remote0]\nType=SerialSAS\nEnabled=on\nPort=COM7\nPlayer_0_0_SourceName=CD 1\n"
                             "GPI_64_On="
        + kMarker.toLatin1() + "\n";
    TProgramRenderBed bed(kStationIni, files);
    TExecuteProbe probe(bed.instance());
    Ref<IRemote> remote = bed.instance()->GetRemoteController()->GetRemote(0);
    auto* sas = dynamic_cast<ISerialSASRemote*>(remote.get());
    ASSERT_TRUE(sas) << "the SAS module makes the serial remote of the section";
    EXPECT_EQ(sas->GetPort(), u"COM7"_s);

    const QByteArray reset = Frame(114);
    const QByteArray select = Frame(7, "CD 1    ");
    EXPECT_EQ(pty.Read(reset.size() + select.size()).toHex(' '), (reset + select).toHex(' '));

    WriteApart(pty, Selected("CD 1", 2));
    const QByteArray assigned = Bytes({0x06}) + Frame(30, Bytes({2})) + Frame(43, Bytes({2}));
    EXPECT_EQ(pty.Read(assigned.size()).toHex(' '), assigned.toHex(' '));

    QByteArray wrongCheck = Status(2, 2);
    wrongCheck[wrongCheck.size() - 1] = char(wrongCheck.back() + 1);
    struct TCase {
        const char* What;
        std::vector<QByteArray> Writes;
        QByteArray Answers;
        QStringList Commands;
    };
    const TCase cases[] = {
        {"one frame", {Status(2, 2)}, Bytes({0x06}), {u"PLAYER 1-1 START"_s}},
        {"a frame split in two", {Status(2, 0).left(2), Status(2, 0).mid(2)}, Bytes({0x06}), {u"PLAYER 1-1 PAUSE/STOP"_s}},
        {"a wrong check, then a sound frame", {wrongCheck + Status(2, 2)}, Bytes({0x15, 0x06}), {u"PLAYER 1-1 START"_s}},
        {"a wrong check alone, the next write", {wrongCheck, Status(2, 0)}, Bytes({0x15, 0x06}),
         {u"PLAYER 1-1 PAUSE/STOP"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        for (const QByteArray& write : c.Writes)
            WriteApart(pty, write);
        EXPECT_EQ(pty.Read(c.Answers.size()).toHex(' '), c.Answers.toHex(' '));
        WriteApart(pty, Marker());
        EXPECT_EQ(pty.Read(1), Bytes({0x06}));
        EXPECT_EQ(probe.TakeUntil(kMarker), c.Commands);
    }

    // The remote's operations go out on the port.
    sas->SetFaderReady(u"CD 1"_s);
    EXPECT_EQ(pty.Read(Frame(21, Bytes({2})).size()).toHex(' '), Frame(21, Bytes({2})).toHex(' '));

    // Off: the reset; on again: the reset and the selection.
    remote->SetActive(false);
    EXPECT_EQ(pty.Read(reset.size()).toHex(' '), reset.toHex(' '));
    EXPECT_EQ(sas->GetFader(u"CD 1"_s), 0);
    remote->SetActive(true);
    EXPECT_EQ(pty.Read(reset.size() + select.size()).toHex(' '), (reset + select).toHex(' '));
    remote->SetActive(false);
}

}  // namespace
