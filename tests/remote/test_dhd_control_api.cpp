// The DHD Control API remote made by the program's start-up from its remote.ini section, on the
// program's playout rendered offline, against a console of the test's own: a python3-websockets
// server (test_dhd_control_api_console.py) that answers auth, subscribe, get, set and rpc
// requests from a node tree and sends the update, get and event messages the test writes. No
// real console exists here; this one is the peer.
//
// Signing in, subscribing and reading the faders' sources; the console's fader starts, PFL keys,
// levels, logics and button-list presses turning into commands, a channel assignment following
// its source to another fader; one malformed value among good ones skipped alone; players'
// states going back as set requests, the connection dropped and made again; the cartwall's
// button list; the console flooding values while the settings change (the thread checker runs
// this test); a script's requests.
#include "remote_test_support.h"
#include "test_dhd_control_api_console.h"

#include "../playout/playout_test_wav.h"
#include "../playout/program_render_bed.h"
#include "../script/script_test_support.h"

#include "app/remote/remote_controller.h"
#include "playout/engine/playout_engine.h"
#include "playout/cartwall/cartwall_intf.h"
#include "app/factory/factory.h"
#include "playout/control/playback_control.h"
#include "remote/dhd/dhd_control_api_remote.h"

#include <QtCore/QRegularExpression>

#include <chrono>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;
using namespace remotetest;
using controlapitest::TControlAPIConsole;

namespace {

// The Control API remote's announcements as subscribers hear them: "connected", "disconnected",
// "logic N on|off", "channel S on|off".
class TAnnouncements {
public:
    explicit TAnnouncements(IInstanceData* iInstance) : fQueue(iInstance, u"ControlAPIProbe"_s, false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            const auto value = [&](int i) { return iMessage.Data.value(i); };
            const auto onOff = [&](int i) { return value(i).toBool() ? u"on"_s : u"off"_s; };
            QString line;
            switch (iMessage.MessageType) {
            case MSG_DHDCONTROLAPI_CONNECTED:
                line = u"connected"_s;
                break;
            case MSG_DHDCONTROLAPI_DISCONNECTED:
                line = u"disconnected"_s;
                break;
            case MSG_DHDCONTROLAPI_LOGIC:
                line = u"logic %1 %2"_s.arg(value(0).toInt()).arg(onOff(1));
                break;
            case MSG_DHDCONTROLAPI_CHANNEL_ON:
                line = u"channel %1 %2"_s.arg(value(0).toInt()).arg(onOff(1));
                break;
            default:
                return;
            }
            std::lock_guard lock(fMutex);
            fLines << line;
        });
        for (TMessageType type : {MSG_DHDCONTROLAPI_CONNECTED, MSG_DHDCONTROLAPI_DISCONNECTED, MSG_DHDCONTROLAPI_LOGIC,
                                  MSG_DHDCONTROLAPI_CHANNEL_ON})
            fQueue.SubscribeToMessage(type);
    }
    QStringList Lines()
    {
        std::lock_guard lock(fMutex);
        return fLines;
    }

private:
    std::mutex fMutex;
    QStringList fLines;
    TThreadMessageQueue fQueue;
};

// One playlist of two players, the cartwall of 4 x 2 players.
constexpr const char* kStationIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n"
                                    "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n";

const QString kMarker = u"CONTROL API MARKER"_s;
const QString kToken = u"s3cret t\u00f6ken"_s;

// The console's tree: the first mixer's four faders carry sources 1, 2, 3 and 7; logic 5 is on.
const QString kTree =
    uR"({"audio":{"mixers":{"0":{"faders":{"0":{"sourceid":1},"1":{"sourceid":2},"2":{"sourceid":3},"3":{"sourceid":7}}}}},)"
    uR"("control":{"logics":{"5":{"value":true}}}})"_s;

// Four faders of mixer 1. Player 1-1 on source 7 with state logics 20, 21 and 22; player 1-2 on
// fixed fader 2, which voice tracking's player A shares, stopping without pause and labelled;
// the cartwall on fader 3 with button list 2; cart player 1 fires on a pulse of logic 30, cart
// player 2 follows logic 31; the console is master of on air through logic 5.
QByteArray RemoteSection(int iPort, const QString& iToken, const QByteArray& iMore = {})
{
    return "[Remote0]\nType=DHDControlAPI\nEnabled=on\nURL=http://127.0.0.1:" + QByteArray::number(iPort)
        + "\nToken=" + iToken.toUtf8()
        + "\nFaderCount1=4\n"
          "Player_0_0_Mixer=1\nPlayer_0_0_FaderChannel=7\nPlayer_0_0_IdleLogic=20\nPlayer_0_0_ReadyLogic=21\n"
          "Player_0_0_ActiveLogic=22\n"
          "Player_0_1_Mixer=1\nPlayer_0_1_Fader=2\nPlayer_0_1_UsePause=off\nPlayer_0_1_ChannelLabel=on\n"
          "VT_PlayerA_Mixer=1\nVT_PlayerA_Fader=2\n"
          "CartwallMixer=1\nCartwallFader=3\nCartwallButtonList=2\n"
          "CartPlayer_1_StartLogic=30\nCartPlayer_2_StartLogic=31\nCartPlayer_2_StartLogicType=Tally\n"
          "State_OnAir_Logic=5\nState_OnAir_ConsoleIsMaster=on\n"
          "LogicOff40=LOGIC 40 RELEASED\nLogicOn41=LOGIC 41 PRESSED\nLogicOn100="
        + kMarker.toUtf8() + "\n" + iMore;
}

// An update of one fader of the first mixer (zero-based), its leaves as JSON members.
QString FaderUpdate(int iFader, const QString& iLeaves)
{
    return uR"({"method":"update","payload":{"audio":{"mixers":{"0":{"faders":{"%1":{%2}}}}}}})"_s.arg(iFader).arg(iLeaves);
}
QString LogicUpdate(const QString& iLogics)
{
    return uR"({"method":"update","payload":{"control":{"logics":{%1}}}})"_s.arg(iLogics);
}

// The requests of signing in: the subscriptions, the four faders' sources read, the master
// state's logic read, the button list registered.
QStringList SignInRequests()
{
    QStringList requests{uR"({"method":"subscribe","path":"/control/logics"})"_s};
    for (int fader = 0; fader < 4; ++fader) {
        const QString base = u"/audio/mixers/0/faders/%1"_s.arg(fader);
        for (const char* leaf : {"/_faderstart", "/pfl1", "/fader", "/sourceid"})
            requests << uR"({"method":"subscribe","path":"%1%2"})"_s.arg(base, QString::fromLatin1(leaf));
        requests << uR"({"method":"get","path":"%1/sourceid"})"_s.arg(base);
    }
    requests << uR"({"method":"get","path":"/control/logics/5/value"})"_s
             << uR"({"method":"rpc","payload":{"method":"registerextlist","params":{"list":2.0}}})"_s;
    return requests;
}

// The button list of the eight cart players as the console gets it with nothing loaded.
QString EmptyButtonList()
{
    QStringList entries;
    for (int n = 1; n <= 8; ++n)
        entries << uR"({"label":"%1"})"_s.arg(n);
    return uR"({"method":"rpc","payload":{"method":"setextlist","params":{"list":2.0,"entries":[%1]}}})"_s.arg(entries.join(u','));
}

QString SetRequest(const QString& iPath, const QString& iPayload)
{
    return uR"({"method":"set","path":"%1","payload":%2})"_s.arg(iPath, iPayload);
}

class ControlAPIRemoteTest : public ::testing::Test {
protected:
    ~ControlAPIRemoteTest() override
    {
        if (HasFailure() && fBed)
            if (auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog()))
                for (const TSystemLogEntry& entry : log->GetEntries(0))
                    std::cerr << "log: " << entry.LogMessage.toStdString() << "\n";
        fRemote.reset();
        fAnnouncements.reset();
        fProbe.reset();
        fBed.reset();
    }

    // The station with the remote's section, started as the studio starts it (which switches
    // the remotes on); the console answers the remote's connection.
    void Start(TControlAPIConsole& iConsole, const QString& iToken = kToken)
    {
        ASSERT_GT(iConsole.Port(), 0) << "the console's server did not start";
        fBed = std::make_unique<playouttest::TProgramRenderBed>(
            kStationIni,
            std::map<QString, QByteArray>{{u"remote.ini"_s, RemoteSection(iConsole.Port(), iToken, fMoreSettings)}});
        fProbe = std::make_unique<TExecuteProbe>(Instance());
        fAnnouncements = std::make_unique<TAnnouncements>(Instance());
        IRemoteController* controller = Instance()->GetRemoteController();
        ASSERT_EQ(controller->GetCount(), 1);
        fRemote = QueryRef<IDHDControlAPIRemote>(controller->GetRemote(0));
        ASSERT_TRUE(fRemote) << "the program's module makes the remote of the section's class DHDControlAPI";
        ASSERT_EQ(iConsole.WaitForLine(u"CONNECT"_s), u"CONNECT /api/ws"_s);
    }
    // Signed in with the right token: every request of signing in, then the button list, made.
    void SignIn(TControlAPIConsole& iConsole)
    {
        Start(iConsole);
        ASSERT_EQ(iConsole.Received(1), QStringList{uR"({"method":"auth","token":"%1"})"_s.arg(kToken)});
        ASSERT_EQ(iConsole.Received(int(SignInRequests().size())), SignInRequests());
        ASSERT_EQ(iConsole.Received(1), QStringList{EmptyButtonList()});
        // The master state's logic read back (after the sources): the console's on air.
        ASSERT_TRUE(fProbe->WaitFor(u"ON AIR"_s));
        fProbe->TakeUntil(u"ON AIR"_s);
        // The station on air now, shown on the console's logic as any change of the state is.
        const QString onAir = SetRequest(u"/control/logics/5/value"_s, u"true"_s);
        ASSERT_EQ(iConsole.ReceivedUntil({onAir}).last(), onAir);
    }

    // Two items into the playlist, which loads them into its two players.
    void LoadPlayers()
    {
        IPlaybackControl& control = fBed->control();
        // Items whose audio is in memory: nothing of the file cache is needed here.
        for (const char* title : {"Morning Show Intro", "Jingle"}) {
            Ref<playouttest::TMemoryItem> item = Create<playouttest::TMemoryItem>(Instance());
            item->Bytes = playouttest::ConstantWav(5 * playouttest::kRate, 0.1f);
            item->SetTitle(QString::fromLatin1(title));
            control.Add(item.get());
        }
        ASSERT_TRUE(WaitUntil([&] { return State(0) == SendalonTypes::psLoaded && State(1) == SendalonTypes::psLoaded; },
                              std::chrono::seconds(30)));
    }
    TPlayerState State(int iPlayer) { return fBed->control().GetPlayer(iPlayer)->GetState(); }

    TInstanceData* Instance() const { return fBed->instance(); }

    // What the remote ran for iMessage: the marker logic follows it.
    QStringList CommandsFor(TControlAPIConsole& iConsole, const QString& iMessage)
    {
        iConsole.Send(iMessage);
        iConsole.Send(LogicUpdate(uR"("100":{"value":true})"_s));
        return fProbe->TakeUntilSettled(Instance()->GetRemoteController(), kMarker);
    }

    // Keys added to the remote's section before the start.
    QByteArray fMoreSettings;
    std::unique_ptr<playouttest::TProgramRenderBed> fBed;
    std::unique_ptr<TExecuteProbe> fProbe;
    std::unique_ptr<TAnnouncements> fAnnouncements;
    Ref<IDHDControlAPIRemote> fRemote;
};

TEST(ControlAPIWebSocketURL, TheConsoleAddressBecomesItsWebSocketAddress)
{
    const struct {
        const char* Address;
        const char* Expected;
    } rows[] = {
        {"https://console:443/x", "wss://console:443/x/api/ws"},
        {"ws://10.0.0.5/", "ws://10.0.0.5/api/ws"},
        {"http://10.0.0.5", "ws://10.0.0.5/api/ws"},
        {"10.0.0.5:8080", "ws://10.0.0.5:8080/api/ws"},
        {"wss://user:pw@console/base/#top", "wss://user:pw@console/base/api/ws#top"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DHDControlAPIWebSocketURL(QString::fromLatin1(row.Address)), QString::fromLatin1(row.Expected))
            << row.Address;
}

TEST_F(ControlAPIRemoteTest, SignsInSubscribesReadsTheSourcesAndTheConsoleDrivesCommands)
{
    TControlAPIConsole console({u"--token"_s, kToken, u"--tree"_s, kTree});
    SignIn(console);
    EXPECT_TRUE(dynamic_cast<TDHDControlAPIRemote&>(*fRemote).IsAuthenticated());
    EXPECT_EQ(LogCount(Instance(), u"DHD Control API: Authenticated"_s), 1);

    const struct {
        const char* What;
        QString Message;
        QStringList Expected;
    } rows[] = {
        // Player 1-1 sits on fader 4, which carries its source 7.
        {"fader start by source", FaderUpdate(3, uR"("_faderstart":true)"_s), {u"PLAYER 1-1 START"_s}},
        {"fader closed: pause", FaderUpdate(3, uR"("_faderstart":false)"_s), {u"PLAYER 1-1 PAUSE/PAUSE/STOP"_s}},
        {"PFL", FaderUpdate(3, uR"("pfl1":true)"_s), {u"PLAYER 1-1 PFL ON"_s}},
        // Fader 2 is player 1-2's and voice tracking's player A's: the player only while no
        // voice track runs (none does, so the voice-tracking module runs it, last).
        {"shared fader start", FaderUpdate(1, uR"("_faderstart":true)"_s),
         {u"NOVT PLAYER 1-2 START"_s, u"VT PLAYER A START"_s, u"PLAYER 1-2 START"_s}},
        {"shared fader closed", FaderUpdate(1, uR"("_faderstart":false)"_s),
         {u"NOVT PLAYER 1-2 STOP"_s, u"VT PLAYER A STOP"_s, u"PLAYER 1-2 STOP"_s}},
        {"level", FaderUpdate(1, uR"("fader":-12.5)"_s), {u"VT PLAYER A VOLUME -12.5"_s}},
        {"cartwall fader", FaderUpdate(2, uR"("_faderstart":true,"pfl1":true)"_s),
         {u"CARTWALL MODE ON AIR"_s, u"CARTWALL MODE PFL IF OFF AIR"_s}},
        {"logics", LogicUpdate(uR"("30":{"value":true},"31":{"value":true},"40":{"value":false},"41":{"value":true})"_s),
         {u"CARTWALL 1 CLICK"_s, u"CARTWALL 2 START"_s, u"LOGIC 40 RELEASED"_s, u"LOGIC 41 PRESSED"_s}},
        {"tally off", LogicUpdate(uR"("31":{"value":false})"_s), {u"CARTWALL 2 STOP"_s}},
        {"pulse off runs nothing", LogicUpdate(uR"("30":{"value":false})"_s), {}},
        {"master state", LogicUpdate(uR"("5":{"value":false})"_s), {u"OFF AIR"_s}},
        {"get reply", uR"({"method":"get","path":"/control/logics/40/value","payload":false})"_s, {u"LOGIC 40 RELEASED"_s}},
        {"logic beyond 4095", LogicUpdate(uR"("4096":{"value":true})"_s), {}},
        // Button-list presses count entries from 0.
        {"button pressed", uR"({"method":"event","payload":{"type":"extlistnotified","params":{"list":2,"on":1,"entry":0}}})"_s,
         {u"CARTWALL 1 CLICK"_s}},
        {"button released", uR"({"method":"event","payload":{"type":"extlistnotified","params":{"list":2,"on":0,"entry":0}}})"_s, {}},
        {"another list", uR"({"method":"event","payload":{"type":"extlistnotified","params":{"list":3,"on":1,"entry":4}}})"_s, {}},
        {"error reply", uR"({"method":"update","success":false,"payload":{"control":{"logics":{"41":{"value":true}}}}})"_s, {}},
        // The console moves source 7 to fader 1: player 1-1 follows it, fader 4 no longer drives it.
        {"source moved", FaderUpdate(0, uR"("sourceid":7)"_s), {}},
        {"old fader", FaderUpdate(3, uR"("_faderstart":true)"_s), {}},
        {"new fader", FaderUpdate(0, uR"("_faderstart":true)"_s), {u"PLAYER 1-1 START"_s}},
        {"source outside 1..250", FaderUpdate(2, uR"("sourceid":251)"_s), {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CommandsFor(console, row.Message), row.Expected) << row.What;

    EXPECT_EQ(LogCount(Instance(), u"DHD Control API: Error: {\"method\":\"update\",\"success\":false"_s), 1);
    EXPECT_EQ(LogCount(Instance(), u"Invalid value"_s), 0);

    // Subscribers heard every logic value and every fader start with the source last
    // reported on that fader (2 on the shared one, 3 on the cartwall's; fader 4 keeps 7 after the
    // source moved to fader 1).
    const QStringList heard = fAnnouncements->Lines();
    EXPECT_EQ(heard.filter(u"channel"_s),
              (QStringList{u"channel 7 on"_s, u"channel 7 off"_s, u"channel 2 on"_s, u"channel 2 off"_s,
                           u"channel 3 on"_s, u"channel 7 on"_s, u"channel 7 on"_s}));
    for (const QString& logic : {u"logic 30 on"_s, u"logic 40 off"_s, u"logic 5 off"_s, u"logic 100 on"_s})
        EXPECT_TRUE(heard.contains(logic)) << logic.toStdString();
    EXPECT_FALSE(heard.contains(u"logic 4096 on"_s));
}

// Before, one value the remote could not read ended the handling of its whole message: the good
// values beside it were lost.
TEST_F(ControlAPIRemoteTest, AMalformedValueIsSkippedAloneAndLogged)
{
    TControlAPIConsole console({u"--token"_s, kToken, u"--tree"_s, kTree});
    SignIn(console);
    const struct {
        const char* What;
        QString Message;
        QStringList Expected;
        const char* Path;
    } rows[] = {
        {"text for a logic", LogicUpdate(uR"("40":{"value":"off"},"41":{"value":true})"_s), {u"LOGIC 41 PRESSED"_s},
         "/control/logics/40/value"},
        {"number for a fader start", FaderUpdate(3, uR"("_faderstart":1,"pfl1":true)"_s), {u"PLAYER 1-1 PFL ON"_s},
         "/audio/mixers/0/faders/3/_faderstart"},
        {"text for a source", uR"({"method":"update","payload":{"audio":{"mixers":{"0":{"faders":{"0":{"sourceid":"seven"},"3":{"_faderstart":true}}}}}}})"_s,
         {u"PLAYER 1-1 START"_s}, "/audio/mixers/0/faders/0/sourceid"},
        {"text for a level", FaderUpdate(1, uR"("fader":"loud","_faderstart":true)"_s),
         {u"NOVT PLAYER 1-2 START"_s, u"VT PLAYER A START"_s, u"PLAYER 1-2 START"_s}, "/audio/mixers/0/faders/1/fader"},
        {"in an array", uR"({"method":"get","path":"/control/logics","payload":[{"value":true},{"value":[true,"x"]}]})"_s, {},
         "/control/logics/1/value/1"},
    };
    int logged = 0;
    for (const auto& row : rows) {
        EXPECT_EQ(CommandsFor(console, row.Message), row.Expected) << row.What;
        EXPECT_EQ(LogCount(Instance(), u"Invalid value"_s), ++logged) << row.What;
        EXPECT_EQ(LogCount(Instance(), u" at "_s + QString::fromLatin1(row.Path) + u" skipped"_s), 1) << row.What;
    }
}

TEST_F(ControlAPIRemoteTest, WithoutTheRightTokenNothingIsSubscribed)
{
    const struct {
        const char* What;
        QString RemoteToken;
        QStringList ConsoleArguments;
        QString First;
        bool Subscribes;
    } rows[] = {
        {"wrong token", u"guess"_s, {u"--token"_s, kToken}, uR"({"method":"auth","token":"guess"})"_s, false},
        // Without a token the remote subscribes at once.
        {"no token", QString(), {}, SignInRequests().first(), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.What);
        TControlAPIConsole console(row.ConsoleArguments + QStringList{u"--tree"_s, kTree});
        Start(console, row.RemoteToken);
        ASSERT_EQ(console.Received(1), QStringList{row.First});
        if (row.Subscribes) {
            EXPECT_EQ(console.Received(int(SignInRequests().size()) - 1), SignInRequests().mid(1));
            EXPECT_TRUE(fProbe->WaitFor(u"ON AIR"_s));
        } else {
            ASSERT_TRUE(WaitForLog(Instance(), u"DHD Control API: Error: {\"method\":\"auth\",\"success\":false"_s));
            EXPECT_EQ(console.Lines(1000).filter(u"RECV"_s), QStringList{});
            EXPECT_FALSE(dynamic_cast<TDHDControlAPIRemote&>(*fRemote).IsAuthenticated());
            EXPECT_EQ(LogCount(Instance(), u"DHD Control API: Authenticated"_s), 0);
            EXPECT_FALSE(fAnnouncements->Lines().contains(u"connected"_s));
        }
        fRemote.reset();
        fAnnouncements.reset();
        fProbe.reset();
        fBed.reset();
    }
}

TEST_F(ControlAPIRemoteTest, PlayerStatesGoBackAsSetRequestsAndANewConnectionSignsInAgain)
{
    TControlAPIConsole console({u"--token"_s, kToken, u"--tree"_s, kTree});
    SignIn(console);
    LoadPlayers();

    // Loaded: player 1-1's ready logic replaces its idle one; player 1-2's fader shows the title.
    const QString idleOff = SetRequest(u"/control/logics/20/value"_s, u"false"_s);
    const QString readyOn = SetRequest(u"/control/logics/21/value"_s, u"true"_s);
    const QString label = SetRequest(u"/audio/mixers/0/faders/1/label"_s, u"\"Jingle\""_s);
    const QStringList loaded = console.ReceivedUntil({idleOff, readyOn, label});
    EXPECT_EQ(loaded.size(), 3) << loaded.join(u'\n').toStdString();
    EXPECT_LT(loaded.indexOf(idleOff), loaded.indexOf(readyOn));

    // The console's fader opens: the player starts, its channel switches on, active replaces ready.
    console.Send(FaderUpdate(3, uR"("_faderstart":true)"_s));
    ASSERT_TRUE(fProbe->WaitFor(u"PLAYER 1-1 START"_s));
    ASSERT_TRUE(WaitUntil([&] { return State(0) == SendalonTypes::psPlaying; }, std::chrono::seconds(30)));
    EXPECT_EQ(console.Received(3), (QStringList{SetRequest(u"/audio/mixers/0/faders/3/on"_s, u"true"_s),
                                                SetRequest(u"/control/logics/21/value"_s, u"false"_s),
                                                SetRequest(u"/control/logics/22/value"_s, u"true"_s)}));

    // It closes: the player pauses, the channel goes off, ready again.
    console.Send(FaderUpdate(3, uR"("_faderstart":false)"_s));
    ASSERT_TRUE(WaitUntil([&] { return State(0) == SendalonTypes::psPaused; }, std::chrono::seconds(30)));
    EXPECT_EQ(console.Received(3), (QStringList{SetRequest(u"/audio/mixers/0/faders/3/on"_s, u"false"_s),
                                                SetRequest(u"/control/logics/22/value"_s, u"false"_s),
                                                SetRequest(u"/control/logics/21/value"_s, u"true"_s)}));

    // PFL switched in the program goes to the console's key; switched at the console, it is not
    // sent back. Each step waits for the player and then for a console message behind the
    // player's announcement, so the remote has heard the player before the console's next word.
    auto pfl = [&] { return fBed->Player(0).GetPFL(); };
    Instance()->GetRemoteController()->ExecuteCommand(u"PLAYER 1-1 PFL ON"_s);
    EXPECT_EQ(console.Received(1), QStringList{SetRequest(u"/audio/mixers/0/faders/3/pfl1"_s, u"true"_s)});
    EXPECT_EQ(CommandsFor(console, FaderUpdate(2, uR"("sourceid":3)"_s)).last(), u"PLAYER 1-1 PFL ON"_s);
    for (const bool on : {false, true, false}) {
        EXPECT_EQ(CommandsFor(console, FaderUpdate(3, uR"("pfl1":%1)"_s.arg(on ? u"true"_s : u"false"_s))),
                  QStringList{on ? u"PLAYER 1-1 PFL ON"_s : u"PLAYER 1-1 PFL OFF"_s});
        ASSERT_TRUE(WaitUntil([&] { return pfl() == on; }, std::chrono::seconds(30)));
        EXPECT_EQ(CommandsFor(console, FaderUpdate(2, uR"("sourceid":3)"_s)), QStringList{});
    }
    EXPECT_EQ(console.Lines(500).filter(u"pfl1"_s), QStringList{});

    // The console drops the connection: the remote connects again, signs in and sends the button
    // list again, though it has not changed.
    console.Command(u"DROP"_s);
    ASSERT_TRUE(console.SkipPast(u"CLOSED"_s));
    ASSERT_EQ(console.WaitForLine(u"CONNECT"_s), u"CONNECT /api/ws"_s);
    EXPECT_EQ(console.Received(1), QStringList{uR"({"method":"auth","token":"%1"})"_s.arg(kToken)});
    EXPECT_EQ(console.Received(int(SignInRequests().size())), SignInRequests());
    EXPECT_EQ(console.Received(1), QStringList{EmptyButtonList()});
    EXPECT_TRUE(WaitForLog(Instance(), u"DHD Control API: Authenticated"_s, 2));
    // Subscribers heard the loss and the new sign-in (the first one may have come before they
    // listened), once each.
    auto connection = [&] {
        QStringList lines = fAnnouncements->Lines();
        lines.removeIf([](const QString& iLine) { return iLine != u"connected"_s && iLine != u"disconnected"_s; });
        return lines;
    };
    EXPECT_TRUE(WaitUntil([&] { return connection().endsWith(u"connected"_s) && connection().contains(u"disconnected"_s); },
                          std::chrono::seconds(30)));
    const QStringList heard = connection();
    EXPECT_EQ(heard.count(u"disconnected"_s), 1);
    EXPECT_EQ(heard.mid(heard.indexOf(u"disconnected"_s)), (QStringList{u"disconnected"_s, u"connected"_s}));
}

// With the playlist's automation on, the players' states still go to their logics but no channel
// is switched: the automation, not the console's operator, plays them.
TEST_F(ControlAPIRemoteTest, WithAutomationOnStatesGoBackButNoChannelIsSwitched)
{
    TControlAPIConsole console({u"--token"_s, kToken, u"--tree"_s, kTree});
    SignIn(console);
    LoadPlayers();
    const QString readyOn = SetRequest(u"/control/logics/21/value"_s, u"true"_s);
    const QString label = SetRequest(u"/audio/mixers/0/faders/1/label"_s, u"\"Jingle\""_s);
    console.ReceivedUntil({readyOn, label});

    IPlaybackControl& control = fBed->control();
    control.SetAutomation(true);
    ASSERT_TRUE(control.GetAutomation());
    control.AutomationPlay();
    ASSERT_TRUE(WaitUntil([&] { return State(0) == SendalonTypes::psPlaying; }, std::chrono::seconds(30)));
    const QString activeOn = SetRequest(u"/control/logics/22/value"_s, u"true"_s);
    const QStringList playing = console.ReceivedUntil({activeOn});
    ASSERT_TRUE(playing.contains(activeOn)) << playing.join(u'\n').toStdString();

    // The automation fades the player out; the offline engine's time runs as the air card is pulled.
    control.AutomationStop();
    ASSERT_TRUE(WaitUntil(
        [&] {
            fBed->Render(*fBed->Air, playouttest::kRate / 2);
            return State(0) != SendalonTypes::psPlaying && State(0) != SendalonTypes::psFading;
        },
        std::chrono::seconds(30)));
    const QString activeOff = SetRequest(u"/control/logics/22/value"_s, u"false"_s);
    const QStringList stopped = console.ReceivedUntil({activeOff});
    ASSERT_TRUE(stopped.contains(activeOff)) << stopped.join(u'\n').toStdString();

    const QStringList sent = playing + stopped + console.Lines(500);
    for (const QString& message : sent)
        EXPECT_FALSE(message.contains(u"/on\""_s)) << "a channel switched: " << message.toStdString();
}

// With motorised fader control, a player the program starts pulls its fader up before the channel
// goes on, and one that stops switches the channel off before the fader goes down; a player the
// console's fader started leaves the fader where the operator put it. An inverted global state
// shows on its logic the other way round.
TEST_F(ControlAPIRemoteTest, MotorFadersFollowThePlayerAndAnInvertedStateShowsTheOtherWay)
{
    fMoreSettings = "Player_0_0_MotorFaderControl=on\nState_PFL_Logic=6\nState_PFL_Invert=on\n";
    TControlAPIConsole console({u"--token"_s, kToken, u"--tree"_s, kTree});
    SignIn(console);
    LoadPlayers();
    const QString readyOn = SetRequest(u"/control/logics/21/value"_s, u"true"_s);
    console.ReceivedUntil({readyOn});
    IRemoteController* controller = Instance()->GetRemoteController();

    // PFL on anywhere: the inverted logic goes off; PFL off: on.
    const QString pflLogicOff = SetRequest(u"/control/logics/6/value"_s, u"false"_s);
    const QString pflLogicOn = SetRequest(u"/control/logics/6/value"_s, u"true"_s);
    controller->ExecuteCommand(u"PLAYER 1-1 PFL ON"_s);
    QStringList sent = console.ReceivedUntil({pflLogicOff});
    EXPECT_TRUE(sent.contains(pflLogicOff)) << sent.join(u'\n').toStdString();
    EXPECT_FALSE(sent.contains(pflLogicOn));
    controller->ExecuteCommand(u"PLAYER 1-1 PFL OFF"_s);
    sent = console.ReceivedUntil({pflLogicOn});
    EXPECT_TRUE(sent.contains(pflLogicOn)) << sent.join(u'\n').toStdString();
    EXPECT_FALSE(sent.contains(pflLogicOff));

    // Our JSON writer writes these numbers with a decimal point; any JSON reader reads them alike.
    const QString faderUp = SetRequest(u"/audio/mixers/0/faders/3/fader"_s, u"0.0"_s);
    const QString faderDown = SetRequest(u"/audio/mixers/0/faders/3/fader"_s, u"-160.0"_s);
    const QString channelOn = SetRequest(u"/audio/mixers/0/faders/3/on"_s, u"true"_s);
    const QString channelOff = SetRequest(u"/audio/mixers/0/faders/3/on"_s, u"false"_s);
    auto faderAndChannel = [](const QStringList& iSent) {
        QStringList result = iSent;
        result.removeIf([](const QString& iMessage) {
            return !iMessage.contains(u"/faders/3/fader\""_s) && !iMessage.contains(u"/faders/3/on\""_s);
        });
        return result;
    };

    // Started and stopped by the program: fader up, channel on; channel off, fader down.
    controller->ExecuteCommand(u"PLAYER 1-1 START"_s);
    ASSERT_TRUE(WaitUntil([&] { return State(0) == SendalonTypes::psPlaying; }, std::chrono::seconds(30)));
    EXPECT_EQ(faderAndChannel(console.ReceivedUntil({channelOn})), (QStringList{faderUp, channelOn}));
    controller->ExecuteCommand(u"PLAYER 1-1 PAUSE/STOP"_s);
    ASSERT_TRUE(WaitUntil([&] { return State(0) == SendalonTypes::psPaused; }, std::chrono::seconds(30)));
    EXPECT_EQ(faderAndChannel(console.ReceivedUntil({faderDown})), (QStringList{channelOff, faderDown}));

    // Started by the console's fader: the channel goes on, the fader is not moved; closed: the
    // channel goes off and the fader down.
    console.Send(FaderUpdate(3, uR"("_faderstart":true)"_s));
    ASSERT_TRUE(WaitUntil([&] { return State(0) == SendalonTypes::psPlaying; }, std::chrono::seconds(30)));
    EXPECT_EQ(faderAndChannel(console.ReceivedUntil({channelOn})), QStringList{channelOn});
    console.Send(FaderUpdate(3, uR"("_faderstart":false)"_s));
    ASSERT_TRUE(WaitUntil([&] { return State(0) == SendalonTypes::psPaused; }, std::chrono::seconds(30)));
    EXPECT_EQ(faderAndChannel(console.ReceivedUntil({faderDown})), (QStringList{channelOff, faderDown}));
}

// The cartwall's titles and states fill the console's button list, and its cart players' states
// go to their logics; an unchanged list is not sent again.
TEST_F(ControlAPIRemoteTest, TheCartwallFillsTheConsolesButtonList)
{
    TControlAPIConsole console({u"--token"_s, kToken, u"--tree"_s, kTree});
    SignIn(console);
    Ref<ICartwallControl> cartwall;
    IModuleList* modules = Instance()->GetModules();
    for (int i = 0; modules && i < modules->GetCount() && !cartwall; ++i)
        if (auto playout = QueryRef<IPlayoutModule>(modules->GetItem(i).get()))
            if (Ref<IPlayoutEngine> engine = playout->GetEngine())
                cartwall = engine->GetCartwallControl();
    ASSERT_TRUE(cartwall) << "the engine's cartwall";
    Ref<playouttest::TMemoryItem> item = Create<playouttest::TMemoryItem>(Instance());
    item->Bytes = playouttest::ConstantWav(5 * playouttest::kRate, 0.2f);
    item->SetTitle(u"Morning Jingle"_s);
    Ref<IPlaylist> items = FactoryOf(Instance())->CreatePlaylist();
    items->Add(item.get());
    cartwall->AddPlaylistItems(items.get());
    Ref<ICartPlayerControl> cart = cartwall->GetActivePage()->GetPlayerControl(0);
    ASSERT_TRUE(cart);

    // The first entry: its number and the title's first eight characters, green while ready,
    // red while playing; the other seven only their numbers.
    auto list = [](const QString& iFirst) {
        QStringList entries{iFirst};
        for (int n = 2; n <= 8; ++n)
            entries << uR"({"label":"%1"})"_s.arg(n);
        return uR"({"method":"rpc","payload":{"method":"setextlist","params":{"list":2.0,"entries":[%1]}}})"_s.arg(
            entries.join(u','));
    };
    const QString ready = list(uR"({"label":"1\\Morning ","background":true,"color":"2ecc71"})"_s);
    const QString playing = list(uR"({"label":"1\\Morning ","background":true,"color":"b40000"})"_s);
    ASSERT_TRUE(WaitUntil([&] { return cart->GetState() == SendalonTypes::psStopped; }, std::chrono::seconds(60)));
    QStringList sent = console.ReceivedUntil({ready});
    EXPECT_EQ(sent.filter(u"setextlist"_s).last(), ready) << sent.join(u'\n').toStdString();

    Instance()->GetRemoteController()->ExecuteCommand(u"CARTWALL 1 START"_s);
    ASSERT_TRUE(WaitUntil([&] { return cart->GetState() == SendalonTypes::psPlaying; }, std::chrono::seconds(30)));
    sent = console.ReceivedUntil({playing});
    EXPECT_EQ(sent.filter(u"setextlist"_s).last(), playing) << sent.join(u'\n').toStdString();

    // To pre-listening, which ends the cart's playing: green again. Back on air the list stays as
    // it is, and nothing more of it goes out.
    Instance()->GetRemoteController()->ExecuteCommand(u"CARTWALL MODE PFL"_s);
    ASSERT_TRUE(WaitUntil([&] { return cartwall->GetOnAirMode() == SendalonTypes::oamPFL; }, std::chrono::seconds(30)));
    sent = console.ReceivedUntil({ready});
    EXPECT_EQ(sent.filter(u"setextlist"_s), QStringList{ready}) << sent.join(u'\n').toStdString();
    Instance()->GetRemoteController()->ExecuteCommand(u"CARTWALL MODE ON AIR"_s);
    ASSERT_TRUE(WaitUntil([&] { return cartwall->GetOnAirMode() == SendalonTypes::oamOnAir; }, std::chrono::seconds(30)));
    EXPECT_EQ(console.Lines(500).filter(u"setextlist"_s), QStringList{});
}

// The state tables are the queue's alone: the console floods fader starts and source reports
// for a loaded player, whose state changes the remote follows on the same tables, while another
// thread reads the settings and sends requests of its own (the thread checker watches this test).
TEST_F(ControlAPIRemoteTest, TheConsoleFloodsWhileThePlayerFollowsAndEveryValueIsHandledInOrder)
{
    TControlAPIConsole console({u"--token"_s, kToken, u"--tree"_s, kTree});
    SignIn(console);
    LoadPlayers();
    constexpr int kCount = 300;
    std::atomic<bool> done{false};
    std::thread other([&] {
        while (!done.load()) {
            EXPECT_EQ(fRemote->GetConfigData().PlayerConfig[0][0].FaderChannel, 7);
            fRemote->QueryNode(u"/control/logics/7/value"_s);
            fRemote->SetNodeValueBoolean(u"/control/logics/8/value"_s, true);
        }
    });
    for (int i = 0; i < kCount; ++i)
        console.Send(FaderUpdate(3, uR"("sourceid":%1,"_faderstart":%2)"_s.arg(i % 2 ? 9 : 7).arg(i % 2 ? u"false"_s : u"true"_s)));
    console.Send(LogicUpdate(uR"("100":{"value":true})"_s));
    const QStringList commands = fProbe->TakeUntil(kMarker);
    done = true;
    other.join();

    // Source 7 keeps fader 4 as its last known one: every start and stop reached player 1-1.
    QStringList expected;
    for (int i = 0; i < kCount; ++i)
        expected << (i % 2 ? u"PLAYER 1-1 PAUSE/PAUSE/STOP"_s : u"PLAYER 1-1 START"_s);
    EXPECT_EQ(commands, expected);
    EXPECT_EQ(LogCount(Instance(), u"Invalid value"_s), 0);
    EXPECT_EQ(LogCount(Instance(), u"Disconnected"_s), 0);
}


// The settings change while the console floods logic values: each change reconnects the remote,
// and the values that arrive meanwhile are read against settings that another thread writes
// (the thread checker watches this test). Once the changes end, the remote signs in again.
TEST_F(ControlAPIRemoteTest, TheSettingsChangeWhileTheConsoleFloodsAndTheRemoteSignsInAgain)
{
    TControlAPIConsole console({u"--token"_s, kToken, u"--tree"_s, kTree});
    SignIn(console);
    constexpr int kChanges = 20;
    std::atomic<bool> done{false};
    std::thread settings([&] {
        for (int change = 1; change <= kChanges; ++change) {
            TDHDControlAPIRemoteConfigData data = fRemote->GetConfigData();
            data.LogicCommands[42][1] = u"LOGIC 42 PRESSED %1"_s.arg(change);
            data.CartPlayerConfig[3].StartLogic = change % 2 ? 41 : 0;
            fRemote->SetConfigData(data);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        done = true;
    });
    while (!done.load())
        console.Send(LogicUpdate(uR"("41":{"value":true},"42":{"value":true})"_s));
    settings.join();

    // The last change's connection signs in with the last settings.
    ASSERT_TRUE(WaitForLog(Instance(), u"DHD Control API: Authenticated"_s, 2));
    ASSERT_TRUE(WaitUntil([&] { return dynamic_cast<TDHDControlAPIRemote&>(*fRemote).IsAuthenticated(); },
                          std::chrono::seconds(30)));
    // (The console's answer to the master state's read may come among them.)
    const QStringList logics = CommandsFor(console, LogicUpdate(uR"("41":{"value":true},"42":{"value":true})"_s))
                                   .filter(QRegularExpression(u"^LOGIC "_s));
    EXPECT_EQ(logics.mid(logics.size() - 2), (QStringList{u"LOGIC 41 PRESSED"_s, u"LOGIC 42 PRESSED %1"_s.arg(kChanges)}));
    EXPECT_EQ(LogCount(Instance(), u"Invalid value"_s), 0);
}


// Scripts reach the remote through the DHD module's plug-in and send their own requests.
TEST_F(ControlAPIRemoteTest, AScriptFindsTheRemoteAndSendsItsRequests)
{
    TControlAPIConsole console({u"--token"_s, kToken, u"--tree"_s, kTree});
    SignIn(console);
    auto run = [&](const QString& iText) {
        QString out;
        script::TScriptHostOptions options = script::test::OutputHost(&out);
        options.instance = Instance();
        script::TSendalonScript host(options);
        host.SetScript(iText, u"controlapi.qvs"_s);
        try {
            host.Compile();
            host.Execute();
        } catch (const script::EScriptError& e) {
            return e.Text;
        }
        return QString();
    };
    EXPECT_EQ(run(uR"(
var r: IDHDControlAPIRemote;
begin
  r := DHDControlAPIRemote(0);
  r.QueryNode('/audio/mixers/0/faders/1/sourceid');
  r.SetNodeValueString('/audio/mixers/0/faders/1/label', 'News 7');
  r.SetNodeValueNumber('/audio/mixers/0/faders/1/fader', -6.5);
  r.SetNodeValueBoolean('/control/logics/9/value', true);
  r.SetNodeValue('/control/logics/10/value', JSONToPersistentStorage('false'));
end.
)"_s),
              QString());
    EXPECT_EQ(console.Received(5), (QStringList{uR"({"method":"get","path":"/audio/mixers/0/faders/1/sourceid"})"_s,
                                                SetRequest(u"/audio/mixers/0/faders/1/label"_s, u"\"News 7\""_s),
                                                SetRequest(u"/audio/mixers/0/faders/1/fader"_s, u"-6.5"_s),
                                                SetRequest(u"/control/logics/9/value"_s, u"true"_s),
                                                SetRequest(u"/control/logics/10/value"_s, u"false"_s)}));
    EXPECT_TRUE(run(u"begin DHDControlAPIRemote(1).QueryNode('/'); end."_s).endsWith(u"Unable to locate remote: No such item"_s));
}

}  // namespace
