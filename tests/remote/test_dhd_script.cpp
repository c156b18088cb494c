// Scripts reach the DHD remotes through the DHD module's script plug-ins, on an instance made by
// the program's start-up: the remotes come from remote.ini (a text remote first, then two DHD
// console remotes, each connected to a console of the test's own on loopback, and an RM2200D
// remote), the background scripts from part "scripting". No real console exists here: the
// loopback peer, sending 16-byte packets written from the packet layout, is the console. No
// Control API remote exists in the program yet either: its four messages are broadcast by the
// test as such a remote would post them, to show what a script is called with.
#include "console_peer.h"

#include "../app/startup_instance.h"
#include "../script/script_test_support.h"

#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "classes/threads/message_bus.h"
#include "remote/dhd/dhd_remote.h"
#include "remote/dhd/rm2200d_remote.h"

#include <QtCore/QTemporaryDir>

using namespace Qt::Literals::StringLiterals;
using namespace remotetest;

namespace {

QByteArray Bytes(std::initializer_list<int> iBytes)
{
    QByteArray result;
    for (int b : iBytes)
        result.append(char(b));
    return result;
}

// One packet on the wire: length, 0x00, the ID's four bytes, the data, zeros to 16.
QByteArray Packet(std::uint32_t iID, const QByteArray& iData)
{
    QByteArray packet = Bytes({int(iData.size()), 0x00, int(iID >> 24), int((iID >> 16) & 0xFF), int((iID >> 8) & 0xFF),
                               int(iID & 0xFF)});
    packet += iData;
    packet.append(16 - packet.size(), char(0));
    return packet;
}

constexpr std::uint32_t kLogicID = 0x110E0000;

QByteArray LogicPacket(int iLogic, bool iOn) { return Packet(kLogicID, Bytes({iLogic >> 8, iLogic & 0xFF, iOn ? 1 : 0})); }

// The background script: each console logic and packet written to the system log with the
// remote it came from, and a logic answered on the next logic through that remote.
const QByteArray kBackgroundScript = R"(function OnOff(iValue: boolean): string;
begin
  if iValue then Result := 'on' else Result := 'off';
end;

procedure ONDHDLOGIC(iRemote: IDHDRemote; iLogic: integer; iValue: boolean);
begin
  SystemLog('script logic ' + IntToStr(iLogic) + ' ' + OnOff(iValue) + ' from ' + IntToStr(iRemote.GetTCPPort));
  iRemote.SetLogic(iLogic + 1, iValue);
end;

procedure ONDHDCOMMAND(iRemote: IDHDRemote; iID, iLength: integer; iData0, iData1, iData2, iData3, iData4, iData5, iData6, iData7: byte);
begin
  SystemLog('script command ' + IntToStr(iID) + ' ' + IntToStr(iLength) + ' [' + IntToStr(iData0) + ' ' + IntToStr(iData1) + ' '
    + IntToStr(iData2) + ' ' + IntToStr(iData3) + ' ' + IntToStr(iData4) + ' ' + IntToStr(iData5) + ' ' + IntToStr(iData6) + ' '
    + IntToStr(iData7) + '] from ' + IntToStr(iRemote.GetTCPPort));
end;
)";

// The second background script has no ONDHDLOGIC (nor ONDHDCOMMAND): the Control API's events
// reach it all the same, each with the remote that sent it (nil without one).
const QByteArray kControlAPIScript = R"(function Sender(iRemote: IDHDControlAPIRemote): string;
begin
  if iRemote = nil then Result := 'nil' else Result := 'remote';
end;

procedure ONDHDCONTROLAPICONNECTED(iRemote: IDHDControlAPIRemote);
begin
  SystemLog('api connected ' + Sender(iRemote));
end;

procedure ONDHDCONTROLAPIDISCONNECTED(iRemote: IDHDControlAPIRemote);
begin
  SystemLog('api disconnected ' + Sender(iRemote));
end;

procedure ONDHDCONTROLAPILOGIC(iRemote: IDHDControlAPIRemote; iLogic: integer; iValue: boolean);
begin
  if iValue then SystemLog('api logic ' + IntToStr(iLogic) + ' on ' + Sender(iRemote))
  else SystemLog('api logic ' + IntToStr(iLogic) + ' off ' + Sender(iRemote));
end;

procedure ONDHDCONTROLAPICHANNELON(iRemote: IDHDControlAPIRemote; iSourceID: integer; iOn: boolean);
begin
  if iOn then SystemLog('api channel ' + IntToStr(iSourceID) + ' on ' + Sender(iRemote))
  else SystemLog('api channel ' + IntToStr(iSourceID) + ' off ' + Sender(iRemote));
end;
)";

class DHDScriptTest : public ::testing::Test {
protected:
    DHDScriptTest()
    {
        const QString script = fDir.filePath(u"dhd.qvs"_s);
        startuptest::TStartupInstance::WriteFile(script, kBackgroundScript);
        const QString controlAPIScript = fDir.filePath(u"controlapi.qvs"_s);
        startuptest::TStartupInstance::WriteFile(controlAPIScript, kControlAPIScript);
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"remote.ini"_s] =
            "[Remote0]\nType=TCPClient\nEnabled=off\nHost=127.0.0.1\n"
            "[Remote1]\nType=DHD\nEnabled=on\nHostname=127.0.0.1\nTCPPort=" + QByteArray::number(fConsoles[0].Port) + "\n"
            "[Remote2]\nType=RM2200D\nEnabled=off\nHost=127.0.0.1\n"
            "[Remote3]\nType=DHD\nEnabled=on\nHostname=127.0.0.1\nTCPPort=" + QByteArray::number(fConsoles[1].Port) + "\n";
        options.ConfigFiles[u"scripting.ini"_s] = "[NotificationScript0]\nType=NotificationScript\nEnabled=on\nFilename="
                                                  + script.toUtf8() + "\nAutoReload=off\n"
                                                  "[NotificationScript1]\nType=NotificationScript\nEnabled=on\nFilename="
                                                  + controlAPIScript.toUtf8() + "\nAutoReload=off\n";
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        // The studio's start: the remotes with playout, the background scripts at start-up.
        fRun->StartPlayout();
        Instance()->Startup();
        for (const QString& file : {script, controlAPIScript})
            EXPECT_TRUE(WaitForLog(Instance(), u"Loaded background script "_s + file)) << LogText();
    }
    ~DHDScriptTest() override { fRun.reset(); }

    TInstanceData* Instance() { return fRun->instance(); }
    // The system log, for a failure's message.
    std::string LogText()
    {
        std::string text;
        auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog());
        for (const TSystemLogEntry& entry : log ? log->GetEntries(0) : std::vector<TSystemLogEntry>{})
            text += entry.LogMessage.toStdString() + "\n";
        return text;
    }

    // A script run by a host of the instance, as every script gets one; its output, or the error
    // it raised.
    std::pair<QString, QString> Run(const QString& iText)
    {
        QString out;
        script::TScriptHostOptions options = script::test::OutputHost(&out);
        options.instance = Instance();
        script::TSendalonScript host(options);
        host.SetScript(iText, u"dhd.qvs"_s);
        try {
            host.Compile();
            host.Execute();
        } catch (const script::EScriptError& e) {
            return {out, e.Text};
        }
        return {out, QString()};
    }

    QTemporaryDir fDir;
    TLoopbackConsolePeer fConsoles[2];
    std::unique_ptr<startuptest::TStartupInstance> fRun;
};

}  // namespace

TEST_F(DHDScriptTest, ConsoleEventsReachTheBackgroundScriptWithTheirRemote)
{
    ASSERT_TRUE(fConsoles[0].WaitConnections(1));
    ASSERT_TRUE(fConsoles[1].WaitConnections(1));

    // A logic from the second console: the script is told by the second remote, and its answer
    // leaves through that remote to that console only.
    fConsoles[1].Send(LogicPacket(40, true));
    const QString port1 = QString::number(fConsoles[1].Port);
    EXPECT_TRUE(WaitForLog(Instance(), u"script logic 40 on from "_s + port1)) << LogText();
    // Three bytes of payload: the length says 3, the five bytes after them are zeros.
    EXPECT_TRUE(WaitForLog(Instance(), u"script command %1 3 [0 40 1 0 0 0 0 0] from %2"_s.arg(kLogicID).arg(port1)));
    const QByteArray answer = LogicPacket(41, true);
    EXPECT_TRUE(WaitUntil([&] { return fConsoles[1].ReceivedBytes(1).contains(answer); }, std::chrono::seconds(30)))
        << "the script's SetLogic reaches the console through the remote it was handed";

    // The first console's logic off, with a logic number above 255.
    fConsoles[0].Send(LogicPacket(300, false));
    const QString port0 = QString::number(fConsoles[0].Port);
    EXPECT_TRUE(WaitForLog(Instance(), u"script logic 300 off from "_s + port0));
    EXPECT_TRUE(WaitUntil([&] { return fConsoles[0].ReceivedBytes(1).contains(LogicPacket(301, false)); }, std::chrono::seconds(30)));
    EXPECT_FALSE(fConsoles[0].ReceivedBytes(1).contains(answer));
    EXPECT_EQ(LogCount(Instance(), u"script logic 40"_s), 1);

    // A packet with the full eight bytes: every byte as it came, the length 8.
    fConsoles[0].Send(Packet(0x00234567, Bytes({1, 2, 0x7F, 0x80, 0xFE, 0xFF, 0, 9})));
    EXPECT_TRUE(WaitForLog(Instance(), u"script command %1 8 [1 2 127 128 254 255 0 9] from %2"_s.arg(0x00234567).arg(port0)));
    EXPECT_EQ(LogCount(Instance(), u"api "_s), 0) << "the console's events are not the Control API's";
}

TEST_F(DHDScriptTest, ControlAPIEventsReachAScriptWithoutTheConsoleProcedures)
{
    ASSERT_TRUE(fConsoles[0].WaitConnections(1));
    // Each message as the Control API remote posts it: its data, then the line the second
    // script writes for it.
    struct TCase {
        TMessageType Type;
        TVariantArray Data;
        QString Line;
    };
    const std::vector<TCase> cases = {
        {MSG_DHDCONTROLAPI_CONNECTED, {}, u"api connected nil"_s},
        {MSG_DHDCONTROLAPI_LOGIC, {QVariant(12), QVariant(true)}, u"api logic 12 on nil"_s},
        {MSG_DHDCONTROLAPI_LOGIC, {QVariant(4095), QVariant(false)}, u"api logic 4095 off nil"_s},
        {MSG_DHDCONTROLAPI_CHANNEL_ON, {QVariant(70001), QVariant(true)}, u"api channel 70001 on nil"_s},
        {MSG_DHDCONTROLAPI_DISCONNECTED, {}, u"api disconnected nil"_s},
    };
    IMessageDispatcher* dispatcher = Instance()->GetMessageDispatcher();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line.toStdString());
        dispatcher->BroadcastMessage(TMessageRec(0, c.Type, c.Data, {}));
        EXPECT_TRUE(WaitForLog(Instance(), c.Line)) << LogText();
    }
    // One call per message: the first script, which has none of these procedures, adds nothing.
    EXPECT_EQ(LogCount(Instance(), u"api "_s), int(cases.size()));

    // And a console's logic still reaches only the first script.
    fConsoles[0].Send(LogicPacket(7, true));
    EXPECT_TRUE(WaitForLog(Instance(), u"script logic 7 on from %1"_s.arg(fConsoles[0].Port)));
    EXPECT_EQ(LogCount(Instance(), u"api "_s), int(cases.size()));
}

TEST_F(DHDScriptTest, FunctionsFindTheRemotesByPositionAmongTheirKind)
{
    struct TCase {
        QString Call;      // a script statement writing a line
        QString Output;
        QString ErrorEnd;  // of the error raised, when there is no such remote
    };
    const QString port0 = QString::number(fConsoles[0].Port);
    const QString port1 = QString::number(fConsoles[1].Port);
    // The text remote first in the list is no DHD remote, nor is the RM2200D between the two.
    const std::vector<TCase> cases = {
        {u"WriteLn(IntToStr(DHDRemote(0).GetTCPPort))"_s, port0 + u"\n"_s, {}},
        {u"WriteLn(IntToStr(DHDRemote(1).GetTCPPort))"_s, port1 + u"\n"_s, {}},
        {u"if RM2200DRemote(0).GetEnabled then WriteLn('on') else WriteLn('off')"_s, u"off\n"_s, {}},
        {u"WriteLn(IntToStr(DHDRemote(2).GetTCPPort))"_s, {}, u"Unable to locate remote: No such item"_s},
        {u"WriteLn(IntToStr(DHDRemote(-1).GetTCPPort))"_s, {}, u"Unable to locate remote: No such item"_s},
        {u"RM2200DRemote(1).SendPacket('x')"_s, {}, u"Unable to locate remote: No such item"_s},
        {u"DHDControlAPIRemote(0).QueryNode('/')"_s, {}, u"Unable to locate remote: No such item"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Call.toStdString());
        const auto [out, error] = Run(u"begin "_s + c.Call + u"; end."_s);
        EXPECT_EQ(out, c.Output);
        if (c.ErrorEnd.isEmpty())
            EXPECT_EQ(error, QString());
        else
            EXPECT_TRUE(error.endsWith(c.ErrorEnd)) << error.toStdString();
    }
}

TEST_F(DHDScriptTest, ScriptsReadAndChangeTheRemote)
{
    ASSERT_TRUE(fConsoles[1].WaitConnections(1));
    Ref<IDHDRemote> second = QueryRef<IDHDRemote>(Instance()->GetRemoteController()->GetRemote(3));
    ASSERT_TRUE(second);

    // Packets to the console, and the channel map written into the remote's own Toolbox map and
    // read back parsed. The channel has no state yet: states are made when the remote starts.
    const auto [out, error] = Run(uR"(
var
  r: IDHDRemote;
  channels: TDHDChannelInfoArray;
  state: TDHDChannelState;
begin
  r := DHDRemote(1);
  r.SendPacketRaw($12345678, 2, 7, 9, 0, 0, 0, 0, 0, 0);
  r.SendPacket($01020304, 'AB');
  r.GetToolboxFaderChannels.SetValue('0x0012', 'Mic 1;0x0101;0x0102;0x0034');
  channels := r.GetChannels;
  WriteLn(IntToStr(Length(channels)) + ' ' + IntToStr(channels[0].Number) + ' ' + channels[0].Name + ' '
    + IntToStr(channels[0].FaderStartLogic) + ' ' + IntToStr(channels[0].PFLLogic) + ' ' + IntToStr(channels[0].InputAudioID));
  if r.TryGetChannelState(18, state) then WriteLn('state') else WriteLn('no state');
end.
)"_s);
    ASSERT_EQ(error, QString());
    EXPECT_EQ(out, u"1 18 Mic 1 257 258 52\nno state\n"_s);
    EXPECT_EQ(second->GetToolboxFaderChannels()->GetValue(u"0x0012"_s), u"Mic 1;0x0101;0x0102;0x0034"_s)
        << "the script wrote into the remote's own map";
    EXPECT_TRUE(WaitUntil(
        [&] {
            const QByteArray bytes = fConsoles[1].ReceivedBytes(1);
            return bytes.contains(Packet(0x12345678, Bytes({7, 9}))) && bytes.contains(Packet(0x01020304, "AB"));
        },
        std::chrono::seconds(30)))
        << "both packets on the second console's connection";

    // Restarted by the script, the remote keeps a state for the channel, which the console's
    // fader-start logic switches on; the script reads it through the out parameter.
    ASSERT_EQ(Run(u"begin DHDRemote(1).SetActive(false); DHDRemote(1).SetActive(true); end."_s), std::make_pair(QString(), QString()));
    ASSERT_TRUE(fConsoles[1].WaitConnections(2));
    fConsoles[1].Send(LogicPacket(0x0101, true));
    TDHDChannelState state;
    ASSERT_TRUE(WaitUntil([&] { return second->TryGetChannelState(18, state) && state.IsOn; }, std::chrono::seconds(30)));
    EXPECT_EQ(Run(uR"(
var state: TDHDChannelState;
begin
  state.PFL := true;
  state.Level := 5;
  if DHDRemote(1).TryGetChannelState(18, state) and state.IsOn and not state.PFL and (state.Level = 0) then WriteLn('on');
  if not DHDRemote(1).TryGetChannelState(19, state) then WriteLn('no 19');
end.
)"_s),
              std::make_pair(u"on\nno 19\n"_s, QString()));

    // Settings: the console window's values through the settings section, the console type and
    // the level reports through the family's enumerations.
    const auto [changedOut, changedError] = Run(uR"(
var
  r: IDHDRemote;
  config: IConfigValues;
begin
  r := DHDRemote(1);
  config := r.GetConsoleConfig;
  config.SetValue('Page', '2');
  r.SetConsoleConfig(config);
  WriteLn(r.GetConsoleConfig.GetValue('Page'));
  r.SetConsoleType(ctRM3200D);
  r.SetLevelNotification(lnFader);
  WriteLn(IntToStr(Ord(r.GetConsoleType)) + ' ' + IntToStr(Ord(r.GetCommunicationMode)) + ' ' + IntToStr(Ord(r.GetLevelNotification)));
end.
)"_s);
    ASSERT_EQ(changedError, QString());
    EXPECT_EQ(changedOut, u"2\n3 1 2\n"_s);
    EXPECT_EQ(second->GetConsoleConfig()->GetValue(u"Page"_s), u"2"_s);
    EXPECT_EQ(second->GetConsoleType(), DHDTypes::ctRM3200D);
    EXPECT_EQ(second->GetLevelNotification(), DHDTypes::lnFader);

    // What the RM3200D cannot do is the script's error; the first remote's settings stay as they were.
    const auto [refusedOut, refused] = Run(u"begin DHDRemote(1).SetFaderLevel(3, -100); end."_s);
    EXPECT_TRUE(refused.endsWith(u"Unsupported command"_s)) << refused.toStdString();
    Ref<IDHDRemote> first = QueryRef<IDHDRemote>(Instance()->GetRemoteController()->GetRemote(1));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetConsoleType(), DHDTypes::ctFirmware7);
    EXPECT_EQ(first->GetLevelNotification(), DHDTypes::lnNone);
}

TEST_F(DHDScriptTest, ConstantsAndTypesAreThoseOfTheFamily)
{
    struct TCase {
        QString Body;  // with "var" declarations before "begin" when it has any
        QString Output;
    };
    const std::vector<TCase> cases = {
        {u"begin WriteLn(IntToStr(MIN_DHD_LOGIC) + ' ' + IntToStr(MAX_DHD_LOGIC) + ' ' + IntToStr(MAX_RM2200D_BUTTON)); end."_s,
         u"0 4095 165\n"_s},
        {u"begin WriteLn(IntToStr(MIN_DHD_GLOBALLABEL) + ' ' + IntToStr(MAX_DHD_GLOBALLABEL) + ' ' + IntToStr(MIN_DHD_OBJECTID) + ' '"
         " + IntToStr(MAX_DHD_OBJECTID)); end."_s,
         u"1 500 1 70\n"_s},
        {u"begin WriteLn(IntToStr(MIN_DHD_MIXER) + ' ' + IntToStr(MAX_DHD_MIXER) + ' ' + IntToStr(MIN_DHD_CHANNEL) + ' '"
         " + IntToStr(MAX_DHD_CHANNEL) + ' ' + IntToStr(MIN_DHD_FADER) + ' ' + IntToStr(MAX_DHD_FADER)); end."_s,
         u"1 4 1 250 1 96\n"_s},
        {u"begin WriteLn(IntToStr(RM2200D_CMD_CTRL_BUTTON) + ' ' + IntToStr(RM2200D_CMD_PARAM_FADERSTATUS) + ' '"
         " + IntToStr(RM2200D_CMD_PARAM_FADERASSIGN)); end."_s,
         u"71 201 203\n"_s},
        {u"begin WriteLn(IntToStr(DefaultDHDPlayerOptions) + ' ' + IntToStr(DefaultDHDCartwallOptions) + ' '"
         " + IntToStr(ConfigurableMasterStateLogics) + ' ' + IntToStr(DefaultDHDGlobalStateOptions) + ' '"
         " + IntToStr(DefaultRM2200DPlayerOptions)); end."_s,
         u"1 0 3 0 1\n"_s},
        // The last value of each enumeration, by its ordinal.
        {u"begin WriteLn(IntToStr(Ord(cmTCP)) + ' ' + IntToStr(Ord(ctRM3200D)) + ' ' + IntToStr(Ord(ctFirmware5)) + ' '"
         " + IntToStr(Ord(lnFader)) + ' ' + IntToStr(Ord(dpoChannelLabel)) + ' ' + IntToStr(Ord(dcoMotorFaderControl))); end."_s,
         u"1 3 2 2 5 1\n"_s},
        {u"begin WriteLn(IntToStr(Ord(psActive)) + ' ' + IntToStr(Ord(vtcMic)) + ' ' + IntToStr(Ord(ltTally)) + ' '"
         " + IntToStr(Ord(gsoInvert)) + ' ' + IntToStr(Ord(rmpoUsePause))); end."_s,
         u"2 2 1 1 1\n"_s},
        // Each set type holds its enumeration's values.
        {uR"(var a: TDHDConsoleTypes; b: TDHDLevelNotifications; c: TDHDPlayerOptions; d: TDHDCartwallOptions;
  e: TDHDVTChannels; f: TDHDLogicTypes; g: TDHDGlobalStateOptions; h: TRM2200DPlayerOptions;
begin
  a := [ctFirmware7, ctRM3200D]; b := [lnChannel]; c := [dpoPFL, dpoChannelLabel]; d := [dcoDisableChannelOnOff];
  e := [vtcPlayerB]; f := [ltPulse, ltTally]; g := [gsoConsoleIsMaster]; h := [rmpoUsePause];
  if (ctRM3200D in a) and not (ctFirmware6 in a) and (lnChannel in b) and (dpoChannelLabel in c) and not (dpoUsePause in c)
    and (dcoDisableChannelOnOff in d) and (vtcPlayerB in e) and (ltTally in f) and (gsoConsoleIsMaster in g)
    and (rmpoUsePause in h) then WriteLn('sets');
end.)"_s,
         u"sets\n"_s},
        // The records' fields with their widths, and the label table indexed by label number.
        {uR"(var c: TDHDChannelInfo; s: TDHDChannelState; l: TDHDRESTLogInterfaceGlobalLabelConfig; p: TDHDPlayerState;
  m: TCommunicationMode;
begin
  c.Number := 250; c.Name := 'Host'; c.FaderStartLogic := 65535; c.PFLLogic := 1; c.InputAudioID := 4000000000;
  s.IsOn := true; s.PFL := false; s.Level := -6.5;
  l[MIN_DHD_GLOBALLABEL] := 'first'; l[MAX_DHD_GLOBALLABEL] := 'last';
  p := psReady; m := cmSerial;
  WriteLn(IntToStr(c.Number) + ' ' + c.Name + ' ' + IntToStr(c.FaderStartLogic) + ' ' + IntToStr(c.InputAudioID));
  WriteLn(IntToStr(Low(l)) + ' ' + IntToStr(High(l)) + ' ' + l[1] + ' ' + l[500] + ' ' + IntToStr(Ord(p)) + ' ' + IntToStr(Ord(m)));
  if s.IsOn and (s.Level < -6) then WriteLn('state');
end.)"_s,
         u"250 Host 65535 4000000000\n1 500 first last 1 0\nstate\n"_s},
        // The interfaces with their parents: an action is a remote action, the RM2200D a TCP remote.
        {uR"(var a: IDHDSetPFLAction; v: IDHDChannelValueAction; ra: IRemoteAction; lg: IDHDSetLogicAction;
  rm: IRM2200DRemote; t: ITCPRemote; api: IDHDControlAPIRemote; w: IWebSocketRemote; rest: IDHDRESTLogInterface;
  o: IDHDSetFaderOnAction; all: IDHDSetAllPFLOffAction; act: IDHDAction;
begin
  v := a; act := v; ra := act; act := o; act := all; act := lg; t := rm; w := api;
  if (a = nil) and (rest = nil) then WriteLn('declared');
end.)"_s,
         u"declared\n"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Body.toStdString());
        EXPECT_EQ(Run(c.Body), std::make_pair(c.Output, QString()));
    }
}
