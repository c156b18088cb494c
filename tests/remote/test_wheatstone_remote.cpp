// The WheatNet-IP mixer and BLADE remotes made by the program's start-up from their remote.ini
// sections, against equipment of the test's own on loopback TCP (wheatnet_simulator.h, written
// from the line protocol; no real device exists here). Channel and CUE events of the mixer and
// SLIO events of the BLADE run their commands through the remote controller of the program's
// playout rendered offline, seen as the controller runs them; the subscriptions each sends
// after a connection; the BLADE's stored levels, its announcements and its requests; a SLEEP
// among a mixer's commands holds up neither the reading nor the next event; the device dropping
// the connection; switching off while lines arrive (the thread checker runs this test).
#include "wheatnet_simulator.h"
#include "../app/startup_instance.h"
#include "../script/script_test_support.h"

#include "app/factory/factory.h"
#include "app/instance/dispatcher_clock.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "classes/threads/message_bus.h"
#include "remote/wheatstone/wheatstone_remote.h"

using namespace Qt::Literals::StringLiterals;
using namespace remotetest;

namespace {

constexpr const char* kStationIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n"
                                    "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n";

const QString kMixerMarker = u"WHEATNET MIXER MARKER"_s;
const QString kBladeMarker = u"WHEATNET BLADE MARKER"_s;
const QString kMixerMarkerLine = u"<INPUT_EVENT:64|ON:1>"_s;
const QString kBladeMarkerLine = u"<SLIOEVENT:192|LVL:1>"_s;

// Input 3 switches player 1-2, input 12's CUE player 1-1's PFL, input 5 has a CUE Off command
// only, input 7 pauses the mixer's commands for a minute, input 64 is the marker. SLIO 5 starts
// and stops player 1-1, SLIO 7 fires cart player 1 when it goes on, SLIO 192 is the marker.
QByteArray RemoteSections(int iMixerPort, int iBladePort)
{
    return "[Remote0]\nType=WheatNetMixer\nEnabled=on\nHost=127.0.0.1\nPort=" + QByteArray::number(iMixerPort)
        + "\nInput3ChannelOn=PLAYER 1-2 START\nInput3ChannelOff=PLAYER 1-2 STOP\n"
          "Input5CueOff=CARTWALL MODE OFF AIR IF PFL\nInput7ChannelOn=SLEEP 60000\n"
          "Input12CueOn=PLAYER 1-1 PFL ON\nInput12CueOff=PLAYER 1-1 PFL OFF\nInput64ChannelOn="
        + kMixerMarker.toUtf8()
        + "\n[Remote1]\nType=WheatNetBlade\nEnabled=on\nHost=127.0.0.1\nPort=" + QByteArray::number(iBladePort)
        + "\nSLIO5On=PLAYER 1-1 START\nSLIO5Off=PLAYER 1-1 STOP\nSLIO7On=CARTWALL 1 START\nSLIO192On="
        + kBladeMarker.toUtf8() + "\n";
}

// What the BLADE announces: "event 5 on", "state 30 off"; the marker SLIO left out.
class TSLIOAnnouncements {
public:
    explicit TSLIOAnnouncements(IInstanceData* iInstance) : fQueue(iInstance, u"SLIOProbe"_s, false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            const int slio = iMessage.Data.value(0).toInt();
            if (slio == 192)
                return;
            std::lock_guard lock(fMutex);
            fSeen << u"%1 %2 %3"_s.arg(iMessage.MessageType == MSG_WHEATNETBLADE_SLIOEVENT ? u"event"_s : u"state"_s)
                         .arg(slio)
                         .arg(iMessage.Data.value(1).toBool() ? u"on"_s : u"off"_s);
        });
        fQueue.SubscribeToMessage(MSG_WHEATNETBLADE_SLIOEVENT);
        fQueue.SubscribeToMessage(MSG_WHEATNETBLADE_SLIOSTATE);
    }
    QStringList Take()
    {
        std::lock_guard lock(fMutex);
        return std::exchange(fSeen, {});
    }

private:
    std::mutex fMutex;
    QStringList fSeen;
    TThreadMessageQueue fQueue;
};

template <typename I>
Ref<I> FindRemote(TInstanceData* iInstance)
{
    IRemoteController* controller = iInstance->GetRemoteController();
    for (int i = 0; i < controller->GetCount(); ++i)
        if (Ref<I> remote = QueryRef<I>(controller->GetRemote(i)))
            return remote;
    return {};
}

class WheatNetRemoteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The device's SLIO 5 is on before the remote connects.
        fBlade.SetLevel(5, true);
        startuptest::TStartupOptions options = startuptest::OfflineStartup(kStationIni);
        options.ConfigFiles[u"remote.ini"_s] = RemoteSections(fMixer.Port, fBlade.Port);
        AddConfig(options);
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        fProbe = std::make_unique<TExecuteProbe>(fRun->instance());
        fAnnounced = std::make_unique<TSLIOAnnouncements>(fRun->instance());
        // The studio's start switches the remotes on with playout.
        fRun->StartPlayout();
        AfterPlayoutStarted();
        ASSERT_EQ(fRun->instance()->GetRemoteController()->GetCount(), 2);
        fMixerRemote = FindRemote<IWheatNetMixerRemote>(fRun->instance());
        fBladeRemote = FindRemote<IWheatNetBladeRemote>(fRun->instance());
        ASSERT_TRUE(fMixerRemote) << "the program's Wheatstone module makes the section's WheatNetMixer";
        ASSERT_TRUE(fBladeRemote) << "the program's Wheatstone module makes the section's WheatNetBlade";
        ASSERT_TRUE(fMixer.WaitConnections(1));
        ASSERT_TRUE(fBlade.WaitConnections(1));
        // The marker SLIO's first report after the connection (its level, on subscribing) only
        // records; from then on its events run the marker.
        ASSERT_TRUE(fBlade.WaitRequest(1, u"<SLIOSUB:192|LVL:1>"_s));
    }
    void TearDown() override
    {
        if (HasFailure())
            if (auto* log = dynamic_cast<ISystemLogEx*>(fRun->instance()->GetSystemLog()))
                for (const TSystemLogEntry& entry : log->GetEntries(0))
                    std::cerr << "log: " << entry.LogMessage.toStdString() << "\n";
        fMixerRemote.reset();
        fBladeRemote.reset();
        fAnnounced.reset();
        fProbe.reset();
        fRun.reset();
    }

    virtual void AddConfig(startuptest::TStartupOptions&) {}
    virtual void AfterPlayoutStarted() {}

    // What the mixer ran for iLines: the marker input follows them.
    QStringList MixerCommandsFor(const QStringList& iLines)
    {
        fMixer.SendLines(iLines + QStringList{kMixerMarkerLine});
        return fProbe->TakeUntil(kMixerMarker);
    }
    // What the BLADE ran for what iAct made the device send: the marker SLIO follows.
    QStringList BladeCommandsAfter(const std::function<void()>& iAct)
    {
        iAct();
        fBlade.SendLines({kBladeMarkerLine});
        return fProbe->TakeUntil(kBladeMarker);
    }

    TWheatNetSimulator fMixer;
    TWheatNetSimulator fBlade;
    std::unique_ptr<startuptest::TStartupInstance> fRun;
    std::unique_ptr<TExecuteProbe> fProbe;
    std::unique_ptr<TSLIOAnnouncements> fAnnounced;
    Ref<IWheatNetMixerRemote> fMixerRemote;
    Ref<IWheatNetBladeRemote> fBladeRemote;
};

TEST_F(WheatNetRemoteTest, TheMixerSubscribesItsInputsAndRunsTheirCommands)
{
    // Only the switches with commands, ascending, as CR LF lines.
    const QStringList subscriptions{u"<INPUTSUBSCRIBE:3|ON:1>"_s, u"<INPUTSUBSCRIBE:5|CUE:1>"_s,
                                    u"<INPUTSUBSCRIBE:7|ON:1>"_s, u"<INPUTSUBSCRIBE:12|CUE:1>"_s,
                                    u"<INPUTSUBSCRIBE:64|ON:1>"_s};
    ASSERT_TRUE(fMixer.WaitRequests(1, int(subscriptions.size())));
    EXPECT_EQ(fMixer.Requests(1), subscriptions);
    EXPECT_EQ(fMixer.Bytes(1), (subscriptions.join(u"\r\n"_s) + u"\r\n"_s).toLatin1());

    const struct {
        const char* What;
        QStringList Lines;
        QStringList Commands;
    } steps[] = {
        {"CUE of input 12 on and off", {u"<INPUT_EVENT:12|CUE:1>"_s, u"<INPUT_EVENT:12|CUE:0>"_s},
         {u"PLAYER 1-1 PFL ON"_s, u"PLAYER 1-1 PFL OFF"_s}},
        {"a CUE value other than 0 and 1", {u"<INPUT_EVENT:12|CUE:2>"_s}, {}},
        {"input 3's channel on and off", {u"<INPUT_EVENT:3|ON:1>"_s, u"<INPUT_EVENT:3|ON:0>"_s},
         {u"PLAYER 1-2 START"_s, u"PLAYER 1-2 STOP"_s}},
        {"input 5 has only a CUE Off command", {u"<INPUT_EVENT:5|CUE:1>"_s, u"<INPUT_EVENT:5|CUE:0>"_s},
         {u"CARTWALL MODE OFF AIR IF PFL"_s}},
        {"inputs 0 and 65, another switch, an input without commands",
         {u"<INPUT_EVENT:0|ON:1>"_s, u"<INPUT_EVENT:65|ON:1>"_s, u"<INPUT_EVENT:12|FADER:1>"_s,
          u"<INPUT_EVENT:9|ON:1>"_s},
         {}},
        {"the keep-alive's reply and lines of no event",
         {u"<SYS|MODEL:SIMULATOR>"_s, u"INPUT_EVENT:12|CUE:1"_s, u"<INPUT_EVENT:12|CUE:1> trailing"_s, u""_s},
         {}},
    };
    for (const auto& step : steps)
        EXPECT_EQ(MixerCommandsFor(step.Lines), step.Commands) << step.What;

    // A line cut across writes is read whole.
    fMixer.SendRaw("<INPUT_EVE");
    fMixer.SendRaw("NT:12|CUE:1>\r");
    fMixer.SendRaw("\n");
    EXPECT_EQ(MixerCommandsFor({}), QStringList{u"PLAYER 1-1 PFL ON"_s});
    EXPECT_EQ(fMixer.Connections(), 1);
}

TEST_F(WheatNetRemoteTest, ASleepAmongTheMixersCommandsHoldsUpNeitherTheReadingNorTheNextEvent)
{
    // The remote's commands as it hands them on, before the remote controller runs them.
    TThreadMessageQueue handed(fRun->instance(), u"HandedOn"_s, false, tpNormal);
    std::mutex mutex;
    QStringList posted;
    handed.SetOnMessage([&](const TMessageRec& iMessage) {
        if (iMessage.MessageType != MSG_REMOTE_COMMAND)
            return;
        std::lock_guard lock(mutex);
        posted << iMessage.Data.value(0).toString();
    });
    auto* observable = dynamic_cast<IObservable*>(fMixerRemote.get());
    ASSERT_TRUE(observable);
    observable->AddObserver(handed.Handle());
    auto postedNow = [&] {
        std::lock_guard lock(mutex);
        return posted;
    };

    // Input 7 pauses the mixer's commands for a minute; the CUE of input 12 comes right after.
    fMixer.SendLines({u"<INPUT_EVENT:7|ON:1>"_s});
    ASSERT_TRUE(WaitUntil([&] { return postedNow().contains(u"SLEEP 60000"_s); }, std::chrono::seconds(30)));
    fMixer.SendLines({u"<INPUT_EVENT:12|CUE:1>"_s});
    // Read and handed on at once, while the pause still runs: the pause is the remote
    // controller's, which holds this remote's later commands back, not the remote's reading.
    ASSERT_TRUE(WaitUntil([&] { return postedNow().contains(u"PLAYER 1-1 PFL ON"_s); }, std::chrono::seconds(30)))
        << "the next event was not read while the SLEEP ran";
    EXPECT_EQ(postedNow(), (QStringList{u"SLEEP 60000"_s, u"PLAYER 1-1 PFL ON"_s}));
    EXPECT_FALSE(fProbe->Commands().contains(u"PLAYER 1-1 PFL ON"_s)) << "it runs once the pause is over";
    // The BLADE's commands are a source of their own: they do not wait for the mixer's pause.
    EXPECT_EQ(BladeCommandsAfter([&] { fBlade.SetLevel(7, true); }), QStringList{u"CARTWALL 1 START"_s});
    observable->RemoveObserver(handed.Handle());
    EXPECT_EQ(fMixer.Connections(), 1);
}

TEST_F(WheatNetRemoteTest, TheBladeRunsCommandsFromTheSecondEventOnAndKeepsTheLevels)
{
    // Its SLIOs with commands, without line ends.
    EXPECT_EQ(fBlade.Requests(1),
              (QStringList{u"<SLIOSUB:5|LVL:1>"_s, u"<SLIOSUB:7|LVL:1>"_s, u"<SLIOSUB:192|LVL:1>"_s}));
    EXPECT_EQ(fBlade.Bytes(1), QByteArray("<SLIOSUB:5|LVL:1><SLIOSUB:7|LVL:1><SLIOSUB:192|LVL:1>"));
    // The levels the device reported on subscribing are recorded; nothing ran, nothing was
    // announced.
    EXPECT_EQ(BladeCommandsAfter([] {}), QStringList{});
    EXPECT_TRUE(fBladeRemote->GetSLIOState(5));
    EXPECT_FALSE(fBladeRemote->GetSLIOState(7));
    EXPECT_EQ(fAnnounced->Take(), QStringList{});

    const struct {
        const char* What;
        std::function<void()> Act;
        QStringList Commands;
        QStringList Announced;
    } steps[] = {
        {"SLIO 5 goes off", [&] { fBlade.SetLevel(5, false); }, {u"PLAYER 1-1 STOP"_s}, {u"event 5 off"_s}},
        {"SLIO 5 goes on", [&] { fBlade.SetLevel(5, true); }, {u"PLAYER 1-1 START"_s}, {u"event 5 on"_s}},
        {"a level digit other than 1 is off", [&] { fBlade.SendLines({u"<SLIOEVENT:5|LVL:7>"_s}); },
         {u"PLAYER 1-1 STOP"_s}, {u"event 5 off"_s}},
        {"SLIO 7 has an On command only",
         [&] {
             fBlade.SetLevel(7, true);
             fBlade.SetLevel(7, false);
         },
         {u"CARTWALL 1 START"_s}, {u"event 7 on"_s, u"event 7 off"_s}},
        {"a query's reply sets the level and runs nothing",
         [&] {
             fBlade.SetLevel(5, true);  // SLIO 5 is subscribed: its event runs START
             fBladeRemote->QuerySLIO(5);
             // Answered once it arrives (the remote's bytes go through its write thread).
             ASSERT_TRUE(fBlade.WaitRequest(1, u"<SLIO:5?LVL>"_s));
             fBlade.SendLines({u"<SLIO:30|LVL:1>"_s});
         },
         {u"PLAYER 1-1 START"_s}, {u"event 5 on"_s, u"state 5 on"_s, u"state 30 on"_s}},
        {"an SLIO without commands: its first event records, the next is announced",
         [&] { fBlade.SendLines({u"<SLIOEVENT:40|LVL:1>"_s, u"<SLIOEVENT:40|LVL:0>"_s}); }, {}, {u"event 40 off"_s}},
        {"SLIOs outside 1..192 and lines of no report",
         [&] {
             fBlade.SendLines({u"<SLIOEVENT:0|LVL:1>"_s, u"<SLIOEVENT:193|LVL:1>"_s, u"<SLIO:193|LVL:1>"_s,
                               u"<SLIOEVENT:5|LVL:>"_s, u"<SYS|MODEL:SIMULATOR>"_s});
         },
         {}, {}},
        {"setting a level on the device, which reports it as a change",
         [&] {
             fBladeRemote->SetSLIO(7, true);
             ASSERT_TRUE(fBlade.WaitRequest(1, u"<SLIO:7|LVL:1>"_s));
         },
         {u"CARTWALL 1 START"_s}, {u"event 7 on"_s}},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(BladeCommandsAfter(step.Act), step.Commands) << step.What;
        // The announcements go out before the marker's command.
        EXPECT_EQ(fAnnounced->Take(), step.Announced) << step.What;
    }
    EXPECT_TRUE(fBladeRemote->GetSLIOState(30));
    EXPECT_FALSE(fBladeRemote->GetSLIOState(40));
    EXPECT_TRUE(fBlade.Level(7));
    EXPECT_THROW(fBladeRemote->GetSLIOState(0), ERangeError);
    EXPECT_THROW(fBladeRemote->GetSLIOState(193), ERangeError);

    // What scripts send, as the device receives it: requests without line ends, a level set as
    // a line.
    const qsizetype before = fBlade.Bytes(1).size();
    fBladeRemote->SubscribeSLIO(41);
    fBladeRemote->SetSLIO(300, false);
    ASSERT_TRUE(fBlade.WaitRequest(1, u"<SLIO:300|LVL:0>"_s));
    EXPECT_EQ(fBlade.Bytes(1).mid(before), QByteArray("<SLIOSUB:41|LVL:1><SLIO:300|LVL:0>\r\n"));
    EXPECT_EQ(fBlade.Connections(), 1);
}

TEST_F(WheatNetRemoteTest, AfterTheDeviceDropsTheConnectionTheBladeSubscribesAgainAndStartsOver)
{
    EXPECT_EQ(BladeCommandsAfter([&] { fBlade.SendLines({u"<SLIO:30|LVL:1>"_s}); }), QStringList{});
    // SLIO 5 goes off while the connection is down: nobody hears of it.
    fBlade.Drop({{5, false}});
    ASSERT_TRUE(fBlade.WaitConnections(2)) << "the remote connects again by itself";
    ASSERT_TRUE(fBlade.WaitRequest(2, u"<SLIOSUB:192|LVL:1>"_s));
    EXPECT_EQ(fBlade.Requests(2),
              (QStringList{u"<SLIOSUB:5|LVL:1>"_s, u"<SLIOSUB:7|LVL:1>"_s, u"<SLIOSUB:192|LVL:1>"_s}));
    // The levels reported on subscribing only record again; what no report changed stays.
    EXPECT_EQ(BladeCommandsAfter([] {}), QStringList{});
    EXPECT_FALSE(fBladeRemote->GetSLIOState(5));
    EXPECT_TRUE(fBladeRemote->GetSLIOState(30));
    fAnnounced->Take();
    EXPECT_EQ(BladeCommandsAfter([&] { fBlade.SetLevel(5, true); }), QStringList{u"PLAYER 1-1 START"_s});
    EXPECT_EQ(fAnnounced->Take(), QStringList{u"event 5 on"_s});
    // The mixer kept its connection.
    EXPECT_EQ(MixerCommandsFor({u"<INPUT_EVENT:3|ON:1>"_s}), QStringList{u"PLAYER 1-2 START"_s});
    EXPECT_EQ(fMixer.Connections(), 1);
}

TEST_F(WheatNetRemoteTest, SwitchingOffWhileLinesArriveEndsCleanlyAndTheNextTurnOnWorks)
{
    // The device floods events while the remotes are switched off and on and their settings
    // change from this thread: nothing deadlocks, and the thread checker sees every shared
    // value guarded.
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        for (int i = 0; !stop && i < 20000; ++i) {
            fBlade.SendLines({u"<SLIOEVENT:40|LVL:%1>"_s.arg(i & 1)});
            fMixer.SendLines({u"<INPUT_EVENT:9|ON:%1>"_s.arg(i & 1)});
        }
    });
    TWheatNetBladeRemoteConfigData blade = fBladeRemote->GetConfigData();
    TWheatNetMixerRemoteConfigData mixer = fMixerRemote->GetConfigData();
    for (int round = 1; round <= 5; ++round) {
        blade.SLIOCommands[99][round & 1] = u"ROUND %1"_s.arg(round);
        fBladeRemote->SetConfigData(blade);
        mixer.InputCommands[99 % 64][round & 1] = u"ROUND %1"_s.arg(round);
        fMixerRemote->SetConfigData(mixer);
        fBladeRemote->SetActive(false);
        fMixerRemote->SetActive(false);
        fBladeRemote->SetActive(true);
        fMixerRemote->SetActive(true);
        // Each turn-on makes its connection before the next round switches it off.
        ASSERT_TRUE(fBlade.WaitConnections(round + 1));
        ASSERT_TRUE(fMixer.WaitConnections(round + 1));
    }
    stop = true;
    flood.join();
    ASSERT_TRUE(fBlade.WaitRequest(6, u"<SLIOSUB:192|LVL:1>"_s));
    // Nothing of the flood ran a command (SLIO 40 and input 9 have none).
    EXPECT_EQ(BladeCommandsAfter([] {}), QStringList{});
    EXPECT_EQ(MixerCommandsFor({}), QStringList{});
    EXPECT_EQ(BladeCommandsAfter([&] { fBlade.SetLevel(7, true); }), QStringList{u"CARTWALL 1 START"_s});
}

// ---------------------------------------------------------------------------------------------
// Scripts

// The background script: every SLIO event and query reply written to the system log, and SLIO 7
// going on answered through the remote it was handed, with SLIO 9 set to SLIO 7's stored level.
const QByteArray kBackgroundScript = R"(procedure OnWheatNetBladeSLIOEvent(iRemote: IWheatNetBladeRemote; iSLIO: integer; iOn: boolean);
var
  lLevel, lFrom: string;
begin
  if iSLIO = 192 then exit;
  if iOn then lLevel := 'on' else lLevel := 'off';
  if iRemote = nil then lFrom := 'nil' else lFrom := 'remote';
  SystemLog('wheatnet slio event ' + IntToStr(iSLIO) + ' ' + lLevel + ' from ' + lFrom);
  if (iSLIO = 7) and iOn then
    iRemote.SetSLIO(9, iRemote.GetSLIOState(7));
end;

procedure OnWheatNetBladeSLIOState(iRemote: IWheatNetBladeRemote; iSLIO: integer; iOn: boolean);
var
  lLevel: string;
begin
  if iOn then lLevel := 'on' else lLevel := 'off';
  SystemLog('wheatnet slio state ' + IntToStr(iSLIO) + ' ' + lLevel);
end;
)";

class WheatNetScriptTest : public WheatNetRemoteTest {
protected:
    void AddConfig(startuptest::TStartupOptions& ioOptions) override
    {
        const QString script = fDir.filePath(u"blade.qvs"_s);
        startuptest::TStartupInstance::WriteFile(script, kBackgroundScript);
        ioOptions.ConfigFiles[u"scripting.ini"_s] =
            "[NotificationScript0]\nType=NotificationScript\nEnabled=on\nFilename=" + script.toUtf8() + "\nAutoReload=off\n";
    }
    // The instance's start-up message starts the background scripts.
    void AfterPlayoutStarted() override { fRun->instance()->Startup(); }
    // A script run by a host of the instance: its output, or the error it raised.
    std::pair<QString, QString> Run(const QString& iText)
    {
        QString out;
        script::TScriptHostOptions options = script::test::OutputHost(&out);
        options.instance = fRun->instance();
        script::TSendalonScript host(options);
        host.SetScript(iText, u"wheatnet.qvs"_s);
        try {
            host.Compile();
            host.Execute();
        } catch (const script::EScriptError& e) {
            return {out, e.Text};
        }
        return {out, QString()};
    }
    bool WaitLog(const QString& iText) { return WaitForLog(fRun->instance(), iText); }

    QTemporaryDir fDir;
};

TEST_F(WheatNetScriptTest, ABackgroundScriptHearsTheBladesEventsAndAnswersThroughItsRemote)
{
    ASSERT_TRUE(WaitLog(u"Loaded background script "_s + fDir.filePath(u"blade.qvs"_s)));
    // The reports on subscribing are no events: the script hears nothing of them.
    EXPECT_EQ(BladeCommandsAfter([&] { fBlade.SetLevel(5, false); }), QStringList{u"PLAYER 1-1 STOP"_s});
    EXPECT_TRUE(WaitLog(u"wheatnet slio event 5 off from remote"_s));
    // SLIO 7 goes on: the script sets SLIO 9 to SLIO 7's level through the remote it was handed.
    fBlade.SetLevel(7, true);
    EXPECT_TRUE(WaitLog(u"wheatnet slio event 7 on from remote"_s));
    EXPECT_TRUE(fBlade.WaitRequest(1, u"<SLIO:9|LVL:1>"_s));
    EXPECT_TRUE(fBlade.Level(9));
    // A query's reply.
    fBlade.SendLines({u"<SLIO:30|LVL:1>"_s});
    EXPECT_TRUE(WaitLog(u"wheatnet slio state 30 on"_s));
    EXPECT_EQ(LogCount(fRun->instance(), u"wheatnet slio event 192"_s), 0);
    EXPECT_EQ(LogCount(fRun->instance(), u"wheatnet slio event 5 on"_s), 0) << "the report on subscribing";
}

TEST_F(WheatNetScriptTest, ScriptsFindTheRemotesByPositionAndSeeTheFamilysTypes)
{
    // The levels reported on subscribing are stored by now.
    ASSERT_EQ(BladeCommandsAfter([] {}), QStringList{});
    const struct {
        QString Call;
        QString Out;
        QString Error;  // a part of it
    } calls[] = {
        {u"WriteLn(IntToStr(WHEATSTONE_MIXER_MAX_INPUT) + ' ' + IntToStr(WHEATSTONE_BLADE_MAX_SLIO))"_s, u"64 192\n"_s, {}},
        {u"WriteLn(IntToStr(Ord(icCueOff)))"_s, u"3\n"_s, {}},
        {u"if WheatNetBladeRemote(0).GetSLIOState(5) then WriteLn('on') else WriteLn('off')"_s, u"on\n"_s, {}},
        {u"if WheatNetMixerRemote(0).GetEnabled then WriteLn('on') else WriteLn('off')"_s, u"on\n"_s, {}},
        {u"WheatNetBladeRemote(0).GetSLIOState(193)"_s, {}, u"out of range"_s},
        {u"WheatNetBladeRemote(1).SetSLIO(1, true)"_s, {}, u"Unable to locate remote: No such item"_s},
        {u"WheatNetMixerRemote(1).WriteLine('x')"_s, {}, u"Unable to locate remote: No such item"_s},
    };
    for (const auto& c : calls) {
        const auto [out, error] = Run(u"begin "_s + c.Call + u"; end."_s);
        EXPECT_EQ(out, c.Out) << c.Call.toStdString();
        if (c.Error.isEmpty())
            EXPECT_TRUE(error.isEmpty()) << c.Call.toStdString() << ": " << error.toStdString();
        else
            EXPECT_TRUE(error.contains(c.Error)) << c.Call.toStdString() << ": " << error.toStdString();
    }
    // The requests reach the devices as the remotes send them.
    const auto [out, error] = Run(u"begin WheatNetBladeRemote(0).QuerySLIO(12); WheatNetBladeRemote(0).SetSLIO(11, true); "
                                  u"WheatNetMixerRemote(0).WriteLine('<INPUTSUBSCRIBE:9|ON:1>'); end."_s);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(fBlade.WaitRequest(1, u"<SLIO:11|LVL:1>"_s));
    EXPECT_TRUE(fBlade.Bytes(1).endsWith("<SLIO:12?LVL><SLIO:11|LVL:1>\r\n"));
    EXPECT_TRUE(fMixer.WaitRequest(1, u"<INPUTSUBSCRIBE:9|ON:1>"_s));
    EXPECT_TRUE(WaitLog(u"wheatnet slio state 12 off"_s)) << "the query's reply";
}

// ---------------------------------------------------------------------------------------------
// The classes and their settings

TEST(WheatNetRemote, TheModuleMakesBothRemotesWithTheirPortsAndSections)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup(kStationIni));
    const struct {
        const char* ClassID;
        const char* Description;
        int Port;
    } rows[] = {{"WheatNetMixer", "WheatNet-IP Mixer", 55777}, {"WheatNetBlade", "WheatNet-IP BLADE", 55776}};
    const QList<Ref<IFactoryClass>> classes = FactoryOf(run.instance())->GetClasses(IID_IRemote);
    for (const auto& row : rows) {
        const QString id = QString::fromLatin1(row.ClassID);
        const auto found = std::find_if(classes.begin(), classes.end(),
                                        [&](const Ref<IFactoryClass>& iClass) { return iClass->GetClassID() == id; });
        ASSERT_NE(found, classes.end()) << row.ClassID;
        EXPECT_EQ((*found)->GetClassCategory(), u"Wheatstone"_s);
        Ref<IInterface> made = FindFactoryClassByID(run.instance(), classes, id);
        auto* remote = dynamic_cast<TBaseWheatNetRemote*>(made.get());
        ASSERT_TRUE(remote) << row.ClassID;
        EXPECT_EQ(remote->GetObjectClassDescription(), QString::fromLatin1(row.Description));
        EXPECT_FALSE(TBaseRemote::GetRemoteClassConfig(remote->GetClassInfo()).ObservePlayout);
        EXPECT_EQ(remote->GetPort(), row.Port);
        EXPECT_EQ(remote->GetHost(), QString());
        EXPECT_THROW(remote->SendString("<SYS?MODEL>"), ESocketError) << "not connected";
    }

    Ref<IInterface> made
        = FindFactoryClassByID(run.instance(), FactoryOf(run.instance())->GetClasses(IID_IRemote), u"WheatNetMixer"_s);
    Ref<IWheatNetMixerRemote> mixer = QueryRef<IWheatNetMixerRemote>(made);
    ASSERT_TRUE(mixer);
    auto data = std::make_unique<TWheatNetMixerRemoteConfigData>();
    data->InputCommands[11][WheatstoneTypes::icCueOff] = u"PLAYER 1-1 PFL OFF"_s;
    mixer->SetConfigData(*data);
    mixer->SetHost(u"mixer.studio"_s);
    Ref<IConfigValues> section = mixer->GetConfig();
    EXPECT_EQ(section->ReadString(u"Host"_s, {}), u"mixer.studio"_s);
    EXPECT_EQ(section->ReadInteger(u"Port"_s, 0), 55777);
    EXPECT_EQ(section->ReadString(u"Input12CueOff"_s, {}), u"PLAYER 1-1 PFL OFF"_s);
    EXPECT_LT(section->IndexOfName(u"Input12CueOn"_s), 0);

    Ref<IInterface> other
        = FindFactoryClassByID(run.instance(), FactoryOf(run.instance())->GetClasses(IID_IRemote), u"WheatNetMixer"_s);
    Ref<IWheatNetMixerRemote> copy = QueryRef<IWheatNetMixerRemote>(other);
    ASSERT_TRUE(copy);
    copy->SetConfig(section.get());
    EXPECT_TRUE(copy->GetConfigData() == *data);
    EXPECT_EQ(copy->GetHost(), u"mixer.studio"_s);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// The keep-alive, on a dispatcher clock the test moves

TEST(WheatNetKeepAlive, GoesOutEveryThirtySecondsOfTheDispatcherClockAndOnlyOverALiveConnection)
{
    std::atomic<std::int64_t> now{1000000};
    SetInstanceDispatcherClock([&] { return now.load(); });
    std::unique_ptr<startuptest::TStartupInstance> run;
    try {
        run = std::make_unique<startuptest::TStartupInstance>(startuptest::OfflineStartup(kStationIni));
    } catch (...) {
        SetInstanceDispatcherClock({});
        throw;
    }
    SetInstanceDispatcherClock({});
    IMessageDispatcher* dispatcher = run->instance()->GetMessageDispatcher();
    // The clock moves on; a post that falls due at once wakes the delay thread to look at it.
    auto advance = [&](int iMs) {
        now += iMs;
        dispatcher->PostMessageDelayed(2147483646, -1, TMessageRec());
    };

    TWheatNetSimulator blade;
    Ref<IInterface> made
        = FindFactoryClassByID(run->instance(), FactoryOf(run->instance())->GetClasses(IID_IRemote), u"WheatNetBlade"_s);
    Ref<TBaseWheatNetRemote> remote(dynamic_cast<TBaseWheatNetRemote*>(made.get()));
    ASSERT_TRUE(remote);
    Ref<IWheatNetBladeRemote> bladeRemote = QueryRef<IWheatNetBladeRemote>(made);
    auto data = std::make_unique<TWheatNetBladeRemoteConfigData>();
    data->SLIOCommands[4][1] = u"PLAYER 1-1 START"_s;
    bladeRemote->SetConfigData(*data);
    remote->SetHost(u"127.0.0.1"_s);
    remote->SetPort(blade.Port);
    const QString keepAlive = u"<SYS?MODEL>"_s;
    const QString subscription = u"<SLIOSUB:5|LVL:1>"_s;
    auto keepAlives = [&](int iConnection) { return int(blade.Requests(iConnection).count(keepAlive)); };
    auto turns = [&](int iTurns) {
        return WaitUntil([&] { return remote->KeepAliveTurns() >= iTurns; }, std::chrono::seconds(60));
    };

    // The chain runs from the remote's making, switched off too.
    advance(30000);
    ASSERT_TRUE(turns(1));
    remote->SetActive(true);
    ASSERT_TRUE(blade.WaitConnections(1));
    ASSERT_TRUE(blade.WaitRequest(1, subscription));
    for (int n = 1; n <= 3; ++n) {
        advance(30000);
        ASSERT_TRUE(turns(n + 1));
        ASSERT_TRUE(WaitUntil([&] { return keepAlives(1) >= n; }, std::chrono::seconds(60))) << n;
    }
    EXPECT_EQ(remote->KeepAliveTurns(), 4);
    EXPECT_EQ(blade.Requests(1), (QStringList{subscription, keepAlive, keepAlive, keepAlive}));
    EXPECT_TRUE(blade.Bytes(1).endsWith("<SYS?MODEL>\r\n")) << "a line";

    // The device goes away: two turns pass without a connection, and nothing of them waits to
    // go out on the next one.
    blade.Pause();
    ASSERT_TRUE(WaitUntil([&] { return !remote->IsConnected(); }, std::chrono::seconds(60)));
    advance(30000);
    ASSERT_TRUE(turns(5));
    advance(30000);
    ASSERT_TRUE(turns(6));
    blade.Resume();
    ASSERT_TRUE(blade.WaitConnections(2)) << "the remote connects again by itself";
    ASSERT_TRUE(blade.WaitRequest(2, subscription));
    advance(30000);
    ASSERT_TRUE(turns(7));
    ASSERT_TRUE(WaitUntil([&] { return keepAlives(2) >= 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(blade.Requests(2), (QStringList{subscription, keepAlive}));
    EXPECT_EQ(keepAlives(1), 3);
    remote->SetActive(false);
}

}  // namespace
