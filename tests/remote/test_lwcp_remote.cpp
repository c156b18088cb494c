// The VX phone-system remote made by the program's start-up from remote.ini, against VX phone
// systems of the test's own on loopback TCP (vx_simulator.h): no real phone system exists here,
// the simulators are the peers. The remote logs in and selects its studio, takes, holds, drops
// and dials lines, and turns the phone system's line events into MSG_VX_LINEEVENT; lines it
// cannot read are logged and the connection stays; a lost connection logs in again. A background
// script from part "scripting" hears the line events and parsed messages through the LWCP
// module's plug-in and takes a line through the remote it is handed; scripts find the VX remotes
// by position. Switched off and on while a script's thread writes and the phone system reports,
// every line stays whole and the remote logs in again (the thread checker runs it).
#include "vx_simulator.h"

#include "../app/startup_instance.h"
#include "../script/script_test_support.h"

#include "classes/model/observable.h"
#include "classes/texts/value_text.h"
#include "remote/base/remote_action.h"
#include "remote/lwcp/lwcp_remote.h"

#include <QtCore/QTemporaryDir>

using namespace Qt::Literals::StringLiterals;
using namespace remotetest;

namespace {

// The LWCP messages the remotes publish, as text, with the object that sent them.
class TLWCPRecorder {
public:
    explicit TLWCPRecorder(IInstanceData* iInstance) : fQueue(iInstance, u"LWCPRecorder"_s, false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) { Record(iMessage); });
        for (TMessageType type : {MSG_LWCP_SEND, MSG_LWCP_RECEIVE, MSG_LWCP_COMMAND, MSG_VX_LINEEVENT})
            fQueue.SubscribeToMessage(type);
    }
    // "kind text" of every message iSender published, in order.
    QStringList Of(TObjectID iSender, const QString& iKind)
    {
        std::lock_guard lock(fMutex);
        QStringList result;
        for (const auto& [sender, text] : fRecords)
            if (sender == iSender && text.startsWith(iKind + u' '))
                result << text.mid(iKind.size() + 1);
        return result;
    }
    bool Wait(TObjectID iSender, const QString& iKind, const QString& iText)
    {
        return WaitUntil([&] { return Of(iSender, iKind).contains(iText); }, std::chrono::seconds(30));
    }

private:
    void Record(const TMessageRec& iMessage)
    {
        QString text;
        const TVariantArray& d = iMessage.Data;
        switch (iMessage.MessageType) {
        case MSG_LWCP_SEND: text = u"send "_s + d.value(0).toString(); break;
        case MSG_LWCP_RECEIVE: text = u"receive "_s + d.value(0).toString(); break;
        case MSG_LWCP_COMMAND: {
            const auto properties = dynamic_cast<IPersistentObject*>(d.value(2).value<Ref<IInterface>>().get());
            text = u"command %1 %2 %3"_s.arg(d.value(0).toString(), d.value(1).toString(),
                                              properties ? properties->AsJSon(false, false) : u"<none>"_s);
            break;
        }
        case MSG_VX_LINEEVENT: {
            QStringList values;
            for (const QVariant& v : d)
                values << v.toString();
            text = u"line "_s + values.join(u'|');
            break;
        }
        default: return;
        }
        std::lock_guard lock(fMutex);
        fRecords.emplace_back(iMessage.Sender, text);
    }

    std::mutex fMutex;
    std::vector<std::pair<TObjectID, QString>> fRecords;
    TThreadMessageQueue fQueue;
};

// The background script: every line event and every parsed message written to the system log,
// and a line that alerts taken through the remote that reported it.
const QByteArray kBackgroundScript = R"(procedure ONVXLINEEVENT(iRemote: IVXLWCPRemote; iLine, iHybrid: integer;
  iComment, iState, iCallState: string; iTime, iCause: integer; iBusy: boolean; iRemoteName, iCallerID, iDirection: string);
var
  lBusy, lFrom: string;
begin
  if iBusy then lBusy := 'busy' else lBusy := 'free';
  if iRemote = nil then lFrom := 'nil' else lFrom := 'remote';
  SystemLog('vx line ' + IntToStr(iLine) + ' hybrid ' + IntToStr(iHybrid) + ' comment ' + iComment + ' state ' + iState + ' '
    + iCallState + ' time ' + IntToStr(iTime) + ' cause ' + IntToStr(iCause) + ' ' + lBusy + ' remote ' + iRemoteName
    + ' caller ' + iCallerID + ' ' + iDirection + ' from ' + lFrom);
  if iState = 'ALERTING' then
    iRemote.TakeCall(iLine);
end;

procedure ONLWCPCOMMAND(iRemote: IBaseLWCPRemote; iVerb, iObject: string; iProperties: IPersistentObject);
begin
  if iRemote <> nil then
    SystemLog('lwcp command ' + iVerb + ' ' + iObject + ' state ' + iProperties.FindString('state', '-'));
end;
)";

const QString kMainLogin = uR"(user="op", password="pa\"ss")"_s;
const QString kNoLogin = uR"(user="", password="")"_s;

class VXRemoteTest : public ::testing::Test {
protected:
    VXRemoteTest()
    {
        fLower.SetRefusal(u"logged=true"_s);
        fError.SetRefusal(uR"($status=ERR, $msg="Unknown user")"_s);
        const auto section = [](int iIndex, TVXSimulator& iSim, const QByteArray& iRest) {
            return "[Remote" + QByteArray::number(iIndex) + "]\nType=VXLWCP\nEnabled=on\nHost=127.0.0.1\nPort="
                   + QByteArray::number(iSim.Port()) + "\n" + iRest;
        };
        const QString script = fDir.filePath(u"vx.qvs"_s);
        startuptest::TStartupInstance::WriteFile(script, kBackgroundScript);
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"scripting.ini"_s] =
            "[NotificationScript0]\nType=NotificationScript\nEnabled=on\nFilename=" + script.toUtf8() + "\nAutoReload=off\n";
        // The password in its stored form; it holds a double quote.
        options.ConfigFiles[u"remote.ini"_s] =
            "[Remote0]\nType=TCPClient\nEnabled=off\nHost=127.0.0.1\n"
            + section(1, fMain, "User=op\nPassword=" + EncodeBase64Value(u"pa\"ss"_s).toUtf8() + "\nStudio=12\n")
            + section(2, fByName, "Studio=Studio \"A\" 2\n") + section(3, fEmpty, "")
            + section(4, fLower, "User=x\nStudio=1\n") + section(5, fError, "User=y\nStudio=1\n");
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        fRecorder = std::make_unique<TLWCPRecorder>(Instance());
        // The remote list is switched on with the studio's start.
        fRun->StartPlayout();
        Instance()->Startup();
        EXPECT_TRUE(WaitForLog(Instance(), u"Loaded background script "_s + script)) << LogText();
    }
    ~VXRemoteTest() override
    {
        fRecorder.reset();
        fRun.reset();
    }

    TInstanceData* Instance() { return fRun->instance(); }
    Ref<IVXLWCPRemote> Remote(int iIndex) { return FindRemoteByPosition<IVXLWCPRemote>(Instance(), iIndex); }
    TObjectID IDOf(int iIndex) { return dynamic_cast<IObservable*>(Remote(iIndex).get())->GetObjectID(); }
    std::string LogText()
    {
        std::string text;
        auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog());
        for (const TSystemLogEntry& entry : log ? log->GetEntries(0) : std::vector<TSystemLogEntry>{})
            text += entry.LogMessage.toStdString() + "\n";
        return text;
    }

    // A script run by a host of the instance; its output, or the error it raised.
    std::pair<QString, QString> Run(const QString& iText)
    {
        QString out;
        script::TScriptHostOptions options = script::test::OutputHost(&out);
        options.instance = Instance();
        script::TSendalonScript host(options);
        host.SetScript(iText, u"vx.qvs"_s);
        try {
            host.Compile();
            host.Execute();
        } catch (const script::EScriptError& e) {
            return {out, e.Text};
        }
        return {out, QString()};
    }

    QTemporaryDir fDir;
    TVXSimulator fMain{kMainLogin};
    TVXSimulator fByName{kNoLogin};
    TVXSimulator fEmpty{kNoLogin};
    TVXSimulator fLower{u"nobody"_s};
    TVXSimulator fError{u"nobody"_s};
    std::unique_ptr<startuptest::TStartupInstance> fRun;
    std::unique_ptr<TLWCPRecorder> fRecorder;
};

}  // namespace

TEST_F(VXRemoteTest, LogsInSelectsItsStudioAndControlsTheLines)
{
    // The log-in with the quote of the password escaped, then the studio of digits by number.
    ASSERT_TRUE(fMain.WaitLine(u"select studio id=12"_s)) << LogText();
    EXPECT_EQ(fMain.LinesOf(1).mid(0, 2), (QStringList{u"login cc "_s + kMainLogin, u"select studio id=12"_s}));
    EXPECT_TRUE(WaitForLog(Instance(), u"Telos VX LWCP: logged in"_s));
    const TObjectID id = IDOf(0);
    EXPECT_TRUE(fRecorder->Wait(id, u"send"_s, u"login cc "_s + kMainLogin));
    EXPECT_TRUE(fRecorder->Wait(id, u"receive"_s, u"ack cc logged=TRUE"_s));
    EXPECT_TRUE(fRecorder->Wait(id, u"command"_s, uR"(ack cc {"logged":"TRUE"})"_s));

    // Each call-control operation, the line the phone system gets, and the line event its
    // answer becomes: line, hybrid, comment, state, call state, time, cause, busy, remote,
    // caller ID, direction.
    const Ref<IVXLWCPRemote> remote = Remote(0);
    struct TCase {
        std::function<void()> Call;
        QString Sent;
        QString Event;
    };
    const TCase cases[] = {
        {[&] { remote->TakeCall(3); }, u"take studio.line#3"_s, u"3|2|line 3|PROGRAM|CONNECTED|1|0|true||+15550100|IN"_s},
        {[&] { remote->HoldCall(3, true); }, u"hold studio.line#3 ready=TRUE"_s,
         u"3|2|line 3|READY|CONNECTED|2|0|true||+15550100|IN"_s},
        {[&] { remote->HoldCall(0, false); }, u"hold studio.line ready=FALSE"_s,
         u"0|1|line 0|HOLD|CONNECTED|1|0|true||+15550100|IN"_s},
        {[&] { remote->DropCall(3); }, u"drop studio.line#3"_s, u"3|2|line 3|IDLE|IDLE|3|0|false||+15550100|IN"_s},
        {[&] { remote->CallNumber(0, u"0 \"9\" 555"_s); }, uR"(call studio.line number="0 \"9\" 555")"_s,
         u"0|1|line 0|DIALING|CONNECTED|2|0|true||+15550100|IN"_s},
        {[&] { remote->CallNumber(12, u"5550123"_s); }, uR"(call studio.line#12 number="5550123")"_s,
         u"12|1|line 12|DIALING|CONNECTED|1|0|true||+15550100|IN"_s},
    };
    for (const TCase& c : cases) {
        c.Call();
        EXPECT_TRUE(fMain.WaitLine(c.Sent)) << c.Sent.toStdString();
        EXPECT_TRUE(fRecorder->Wait(id, u"line"_s, c.Event)) << c.Sent.toStdString() << "\n"
                                                              << fRecorder->Of(id, u"line"_s).join(u'\n').toStdString();
        EXPECT_TRUE(fRecorder->Wait(id, u"send"_s, c.Sent));
    }
    EXPECT_EQ(fRecorder->Of(id, u"line"_s).size(), qsizetype(std::size(cases)));
    EXPECT_EQ(fMain.Peer().Connections(), 1);
}

TEST_F(VXRemoteTest, LineEventsAsThePhoneSystemSendsThem)
{
    ASSERT_TRUE(fMain.WaitLine(u"select studio id=12"_s)) << LogText();
    const TObjectID id = IDOf(0);
    // Each line from the phone system and the line event it gives (none: empty); a marker event
    // after each shows that nothing else came.
    struct TCase {
        QString Line;
        QString Event;
    };
    const TCase cases[] = {
        {u"event studio.line state=RINGING"_s, u"0|0||RINGING||0|0|false|||"_s},
        {u"event studio.line#3 busy=TRUE, hybrid=2, time=15"_s, u"3|2||||15|0|true|||"_s},
        {u"event studio.line#4 busy=true"_s, u"4|0||||0|0|false|||"_s},
        {u"event studio.line#5 busy=\"TRUE\", remote=\"Studio B\", direction=OUT"_s, u"5|0||||0|0|true|Studio B||OUT"_s},
        // A number as caller ID reads as its digits; a negative cause is a number (mended).
        {u"event studio.line#6 caller_id=5550199, cause=-3"_s, u"6|0||||0|-3|false||5550199|"_s},
        // A comment ending in a backslash keeps it, and the properties after it (mended).
        {uR"(event studio.line#7 comment="C:\", state=IDLE)"_s, uR"(7|0|C:\|IDLE||0|0|false|||)"_s},
        // Only the line objects are line events.
        {u"event studio.lines state=IDLE"_s, QString()},
        {u"event studio.line#x state=IDLE"_s, QString()},
        {u"event studio state=IDLE"_s, QString()},
        {u"ack studio.line#3 state=IDLE"_s, QString()},
        {u"Event studio.line#3 state=IDLE"_s, QString()},
        // A verb and an object alone are no message; with a space after them, one without
        // properties.
        {u"event studio.line"_s, QString()},
        {u"event studio.line "_s, u"0|0||||0|0|false|||"_s},
        // Lines that do not parse: logged, and the connection stays.
        {u"event studio.line#8 state=IDLE\tbusy=TRUE"_s, QString()},
        {u"event studio.line#8 comment=\"open"_s, QString()},
        {u"event studio.line#8 time=99999999999"_s, QString()},
        // An error answer to anything is logged with its message.
        {uR"(ack studio.line#3 $status=ERR, $msg="No such line")"_s, QString()},
    };
    int marker = 0;
    for (const TCase& c : cases) {
        const QStringList before = fRecorder->Of(id, u"line"_s);
        fMain.SendLine(c.Line);
        const QString end = u"end %1"_s.arg(++marker);
        fMain.SendLine(u"event studio.line#99 comment=\"%1\""_s.arg(end));
        const QString endEvent = u"99|0|%1|||0|0|false|||"_s.arg(end);
        ASSERT_TRUE(fRecorder->Wait(id, u"line"_s, endEvent)) << c.Line.toStdString();
        const QStringList added = fRecorder->Of(id, u"line"_s).mid(before.size());
        const QStringList expected = c.Event.isEmpty() ? QStringList{endEvent} : QStringList{c.Event, endEvent};
        EXPECT_EQ(added.join(u'\n').toStdString(), expected.join(u'\n').toStdString()) << c.Line.toStdString();
    }
    EXPECT_EQ(LogCount(Instance(), u"LWCP: Unexpected input: event studio.line"_s), 1) << LogText();
    EXPECT_EQ(LogCount(Instance(), u"LWCP: Parse error: Syntax error (1)"_s), 1);
    EXPECT_EQ(LogCount(Instance(), u"LWCP: Parse error: Unterminated string"_s), 1);
    EXPECT_EQ(LogCount(Instance(), u"LWCP: Parse error: '99999999999' is not a valid integer value"_s), 1);
    EXPECT_EQ(LogCount(Instance(), u"Telos VX LWCP: No such line"_s), 1);
    // Every line was published as received, the unreadable ones too; the connection stayed.
    EXPECT_TRUE(fRecorder->Wait(id, u"receive"_s, u"event studio.line#8 comment=\"open"_s));
    EXPECT_TRUE(fRecorder->Wait(id, u"command"_s, uR"(event studio.line#6 {"caller_id":5550199.0,"cause":-3.0})"_s));
    EXPECT_EQ(fMain.Peer().Connections(), 1);
}

TEST_F(VXRemoteTest, StudioByNameAndRefusedLogIns)
{
    // A studio name is selected by its quoted name, an empty one by the empty name.
    EXPECT_TRUE(fByName.WaitLine(uR"(select studio name="Studio \"A\" 2")"_s)) << LogText();
    EXPECT_TRUE(fEmpty.WaitLine(uR"(select studio name="")"_s)) << LogText();
    EXPECT_EQ(fByName.LinesOf(1).first(), u"login cc "_s + kNoLogin);

    // "true" in lower case is no log-in; an error answer is logged with its message and is
    // neither a log-in nor a failed one.
    EXPECT_TRUE(fLower.WaitLine(uR"(login cc user="x", password="")"_s));
    EXPECT_TRUE(fError.WaitLine(uR"(login cc user="y", password="")"_s));
    EXPECT_TRUE(WaitForLog(Instance(), u"Telos VX LWCP: login failed"_s)) << LogText();
    EXPECT_TRUE(WaitForLog(Instance(), u"Telos VX LWCP: Unknown user"_s)) << LogText();
    // Both answers were handled (the recorder saw them), and neither selected a studio.
    EXPECT_TRUE(fRecorder->Wait(IDOf(3), u"command"_s, uR"(ack cc {"logged":"true"})"_s));
    EXPECT_TRUE(fRecorder->Wait(IDOf(4), u"command"_s, uR"(ack cc {"$status":"ERR","$msg":"Unknown user"})"_s));
    EXPECT_EQ(fLower.Lines().size(), 1) << fLower.Lines().join(u'\n').toStdString();
    EXPECT_EQ(fError.Lines().size(), 1) << fError.Lines().join(u'\n').toStdString();
    EXPECT_EQ(LogCount(Instance(), u"Telos VX LWCP: login failed"_s), 1);
    // The three others logged in.
    EXPECT_TRUE(WaitForLog(Instance(), u"Telos VX LWCP: logged in"_s, 3));
}

TEST_F(VXRemoteTest, AfterALostConnectionItLogsInAgain)
{
    ASSERT_TRUE(fMain.WaitLine(u"select studio id=12"_s)) << LogText();
    fMain.Peer().Drop();
    ASSERT_TRUE(fMain.Peer().WaitConnections(2)) << LogText();
    EXPECT_TRUE(fMain.WaitLine(u"select studio id=12"_s, 2)) << LogText();
    EXPECT_EQ(fMain.LinesOf(2), (QStringList{u"login cc "_s + kMainLogin, u"select studio id=12"_s}));
    // The new connection carries the line events again.
    Remote(0)->TakeCall(1);
    EXPECT_TRUE(fRecorder->Wait(IDOf(0), u"line"_s, u"1|2|line 1|PROGRAM|CONNECTED|1|0|true||+15550100|IN"_s));
}

TEST_F(VXRemoteTest, LineEventsReachTheBackgroundScriptWhichTakesTheLine)
{
    ASSERT_TRUE(fMain.WaitLine(u"select studio id=12"_s)) << LogText();
    // An alerting line with every property: the script hears each value, then takes the line
    // through the remote it was handed, and hears the phone system's answer.
    fMain.SendLine(uR"(event studio.line#2 hybrid=1, comment="Caller \"Jo\"", state=ALERTING, callstate=RINGING, time=0, )"
                   uR"(cause=-1, busy=TRUE, remote="Desk", caller_id="+15550142", direction=IN)"_s);
    EXPECT_TRUE(WaitForLog(Instance(), u"vx line 2 hybrid 1 comment Caller \"Jo\" state ALERTING RINGING time 0 cause -1 busy "
                                       u"remote Desk caller +15550142 IN from remote"_s))
        << LogText();
    EXPECT_TRUE(fMain.WaitLine(u"take studio.line#2"_s)) << LogText();
    EXPECT_TRUE(WaitForLog(Instance(), u"vx line 2 hybrid 1 comment line 2 state PROGRAM CONNECTED time 1 cause 0 busy remote  "
                                       u"caller +15550100 IN from remote"_s))
        << LogText();
    // The parsed messages reach it as well, with their properties.
    EXPECT_TRUE(WaitForLog(Instance(), u"lwcp command event studio.line#2 state PROGRAM"_s)) << LogText();
    EXPECT_TRUE(WaitForLog(Instance(), u"lwcp command ack cc state -"_s)) << LogText();
}

TEST_F(VXRemoteTest, ScriptsFindTheVXRemotesByPosition)
{
    ASSERT_TRUE(fMain.WaitLine(u"select studio id=12"_s)) << LogText();
    // The first VX remote (the text remote before it does not count) controls its lines.
    auto [out, error] = Run(u"begin VXLWCPRemote(0).HoldCall(5, true); VXLWCPRemote(1).SelectStudio('Studio 7'); end."_s);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(fMain.WaitLine(u"hold studio.line#5 ready=TRUE"_s));
    EXPECT_TRUE(fByName.WaitLine(u"select studio name=\"Studio 7\""_s));
    // Five VX remotes are configured: a sixth is none.
    std::tie(out, error) = Run(u"begin VXLWCPRemote(5).DropCall(1); end."_s);
    EXPECT_TRUE(error.contains(u"No such remote (5)."_s)) << error.toStdString();
}

TEST_F(VXRemoteTest, SwitchedOffAndOnWhileLinesFlowEveryLineStaysWhole)
{
    ASSERT_TRUE(fMain.WaitLine(u"select studio id=12"_s)) << LogText();
    const Ref<IVXLWCPRemote> remote = Remote(0);
    auto* config = dynamic_cast<IConfigObject*>(remote.get());
    ASSERT_NE(config, nullptr);

    // A script's thread holds lines while the phone system reports line events and the remote
    // is switched off and on: lines from that thread and the remote's own log-ins and studio
    // selections never mix, and switching off never waits on them for good.
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread caller([&] {
        for (int n = 0; !stop; ++n) {
            try {
                remote->HoldCall(n % 4, n % 2 == 0);
                ++sent;
            } catch (const Exception&) {
                // Switched off or not yet connected again: nothing to write to.
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 2; round <= 4; ++round) {
        for (int i = 0; i < 50; ++i)
            fMain.SendLine(u"event studio.line#%1 state=IDLE, time=%2"_s.arg(i % 4).arg(i));
        config->SetActive(false);
        config->SetActive(true);
        EXPECT_TRUE(fMain.Peer().WaitConnections(round)) << LogText();
        EXPECT_TRUE(fMain.WaitLine(u"select studio id=12"_s, round)) << LogText();
    }
    const int before = sent;
    EXPECT_TRUE(WaitUntil([&] { return sent > before + 20; }, std::chrono::seconds(30)));
    stop = true;
    caller.join();

    static const QRegularExpression whole(
        uR"(^(login cc user="op", password="pa\\"ss"|select studio id=12|hold studio\.line(#[123])? ready=(TRUE|FALSE))$)"_s);
    const QStringList lines = fMain.Lines();
    EXPECT_GT(lines.size(), 20);
    for (const QString& line : lines)
        EXPECT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
    // The last connection still carries the events.
    remote->TakeCall(2);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const QStringList events = fRecorder->Of(IDOf(0), u"line"_s);
            return std::any_of(events.begin(), events.end(),
                               [](const QString& e) { return e.startsWith(u"2|1|line 2|PROGRAM|CONNECTED|"_s); });
        },
        std::chrono::seconds(30)));
}
