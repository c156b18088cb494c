// Scripts reach the generic network remotes through the "TCPRemote" module's script plug-ins, on
// an instance made by the program's start-up: the remotes come from remote.ini (a TCP server
// remote, a TCP client remote, a JSON server remote, a second TCP client remote and a JSON client
// remote, each client connected to a peer of the test's own on loopback), the background scripts
// from part "scripting", a TCP now-playing output from part "logging". Scripts find the remotes
// by position among their kind, send through them and send one-off TCP, UDP and JSON messages;
// the JSON remotes' documents reach the background scripts' event procedures.
#include "console_peer.h"
#include "remote_test_support.h"

#include "../app/startup_instance.h"
#include "../script/script_test_support.h"

#include "app/syslog/log_interfaces.h"
#include "playlist/logs/now_playing_logger.h"
#include "remote/netlog/network_log_interfaces.h"
#include "remote/tcp/json_remotes.h"
#include "script/host/object_binding.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <poll.h>

using namespace Qt::Literals::StringLiterals;
using namespace remotetest;

namespace {

// The bytes of a literal, 0x00 among them.
template <std::size_t N>
QByteArray Bytes(const char (&iText)[N])
{
    return QByteArray(iText, qsizetype(N - 1));
}

// A UDP socket on a free loopback port; the next datagram it receives.
class TUDPListener {
public:
    TUDPListener() : fSocket(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(fSocket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
            && ::getsockname(fSocket.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            Port = ntohs(address.sin_port);
    }
    // Empty when none came within 10 s.
    QByteArray Next()
    {
        pollfd p{fSocket.Get(), POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return {};
        char buffer[65536];
        const ssize_t got = ::recv(fSocket.Get(), buffer, sizeof(buffer), 0);
        return got < 0 ? QByteArray() : QByteArray(buffer, qsizetype(got));
    }
    int Port = 0;

private:
    TFileHandle fSocket;
};

// Reads until iCount bytes are in or the connection ends or 30 s have passed; what arrived.
QByteArray ReadBytes(TTcpConnection& iConnection, qsizetype iCount)
{
    QByteArray data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    try {
        while (data.size() < iCount && std::chrono::steady_clock::now() < deadline)
            data += iConnection.ReadAvailable(200);
    } catch (const ESocketError&) {
    }
    return data;
}

// The background script: every event of the JSON remotes written to the system log; a server's
// document sent back to its client and to the server's other clients, an object also sent on as
// a one-off message; a client remote's document sent back to its server, an object twice.
const char* const kEventScript = R"(procedure ONLOAD;
begin
  SystemLog('events script loaded');
end;

procedure ONJSONSERVERREMOTECLIENTCONNECT(Remote: IJSONServerRemote; Client: cardinal);
begin
  SystemLog('json connect ' + IntToStr(Client));
end;

procedure ONJSONSERVERREMOTECLIENTDISCONNECT(Remote: IJSONServerRemote; Client: cardinal);
begin
  SystemLog('json disconnect ' + IntToStr(Client));
end;

procedure ONJSONSERVERREMOTECLIENTDATA(Remote: IJSONServerRemote; Client: cardinal; Data: IPersistentStorage);
begin
  SystemLog('json data ' + IntToStr(Client));
  Remote.SendTo(Client, Data);
  JSONServerRemote(0).BroadcastExcept(Client, Data);
end;

procedure ONJSONSERVERREMOTECLIENTDATAOBJECT(Remote: IJSONServerRemote; Client: cardinal; Data: IPersistentObject);
begin
  SystemLog('json object ' + IntToStr(Client));
  JSONSendString('127.0.0.1', %1, Data);
end;

procedure ONJSONCLIENTREMOTEDATA(Remote: IJSONClientRemote; Data: IPersistentStorage);
begin
  SystemLog('json client data');
  JSONClientRemote(0).Send(Data);
end;

procedure ONJSONCLIENTREMOTEDATAOBJECT(Remote: IJSONClientRemote; Data: IPersistentObject);
begin
  SystemLog('json client object');
  Remote.Send(Data);
end;
)";

// A second background script that knows only objects sent to the server.
const char* const kObjectOnlyScript = R"(procedure ONLOAD;
begin
  SystemLog('objects script loaded');
end;

procedure ONJSONSERVERREMOTECLIENTDATAOBJECT(Remote: IJSONServerRemote; Client: cardinal; Data: IPersistentObject);
begin
  SystemLog('only object ' + IntToStr(Client));
end;
)";

// Gives scripts the station's TCP now-playing output, as its two interfaces.
class TNetworkOutputPlugin : public TInterfacedObject, public script::IScriptPlugin {
public:
    explicit TNetworkOutputPlugin(TInstanceData* iInstance) : fInstance(iInstance) {}
    void OnCreate(script::IScript&) override {}
    void OnCompile(script::IScript& iScript) override
    {
        TInstanceData* instance = fInstance;
        iScript.AddFunction(u"function TestNetworkOutput: INetworkLogInterface;"_s,
                            [instance] { return QueryRef<INetworkLogInterface>(Output(instance)); });
        iScript.AddFunction(u"function TestTCPOutput: ITCPLogInterface;"_s,
                            [instance] { return QueryRef<ITCPLogInterface>(Output(instance)); });
    }
    void Finalize() override {}
    static Ref<ILogInterface> Output(TInstanceData* iInstance)
    {
        Ref<ILoggerService> logger = QueryRef<ILoggerService>(iInstance->GetLogger());
        Ref<ILogInterfaceList> list = logger ? logger->GetLogInterfaces() : nullptr;
        return list && list->GetCount() > 0 ? list->GetLogInterface(0) : nullptr;
    }

private:
    TInstanceData* fInstance;
};

class TCPScriptTest : public ::testing::Test {
protected:
    TCPScriptTest()
    {
        fServerPort = FreeLoopbackPort();
        fJSONPort = FreeLoopbackPort();
        const QString events = fDir.filePath(u"events.qvs"_s);
        const QString objects = fDir.filePath(u"objects.qvs"_s);
        startuptest::TStartupInstance::WriteFile(events, QString::fromUtf8(kEventScript).arg(fOneOff.Port).toUtf8());
        startuptest::TStartupInstance::WriteFile(objects, kObjectOnlyScript);
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        // The TCP server first: the first TCP client remote is second in the list.
        options.ConfigFiles[u"remote.ini"_s] =
            "[Remote0]\nType=TCPServer\nEnabled=on\nBindIP=127.0.0.1\nPort=" + QByteArray::number(fServerPort) + "\n"
            "[Remote1]\nType=TCPClient\nEnabled=on\nHost=127.0.0.1\nPort=" + QByteArray::number(fFirst.Port) + "\n"
            "[Remote2]\nType=JSONServer\nEnabled=on\nBindIP=127.0.0.1\nPort=" + QByteArray::number(fJSONPort) + "\n"
            "[Remote3]\nType=TCPClient\nEnabled=on\nHost=127.0.0.1\nPort=" + QByteArray::number(fSecond.Port) + "\n"
            "[Remote4]\nType=JSONClient\nEnabled=on\nHost=127.0.0.1\nPort=" + QByteArray::number(fJSONPeer.Port) + "\n"
            "[Remote5]\nType=UDPServer\nEnabled=off\nPort=" + QByteArray::number(FreeLoopbackPort(SOCK_DGRAM)) + "\n";
        options.ConfigFiles[u"scripting.ini"_s] =
            "[NotificationScript0]\nType=NotificationScript\nEnabled=on\nFilename=" + events.toUtf8() + "\nAutoReload=off\n"
            "[NotificationScript1]\nType=NotificationScript\nEnabled=on\nFilename=" + objects.toUtf8() + "\nAutoReload=off\n";
        // Switched off: it only has to be there for scripts to reach.
        options.ConfigFiles[u"logging.ini"_s] =
            "[LogInterface0]\nType=TCP\nEnabled=off\nOptions=-\nHost=192.0.2.1\nPort=5000\nTemplate=%a - %b\n";
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        fRun->StartPlayout();
        // The background scripts start with the instance; each says when it has loaded, so no
        // document comes before a script could take it.
        (*fRun)->Startup();
        fScriptsLoaded = WaitForLog(u"events script loaded"_s) && WaitForLog(u"objects script loaded"_s);
    }
    ~TCPScriptTest() override
    {
        if (HasFailure())
            std::cerr << LogText();
        fRun.reset();
    }

    TInstanceData* Instance() { return fRun->instance(); }
    QStringList LogEntries()
    {
        QStringList texts;
        auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog());
        for (const TSystemLogEntry& entry : log ? log->GetEntries(0) : std::vector<TSystemLogEntry>{})
            texts << entry.LogMessage;
        return texts;
    }
    std::string LogText() { return (u"log: "_s + LogEntries().join(u"\nlog: "_s) + u"\n"_s).toStdString(); }
    int LogCount(const QString& iText) { return int(LogEntries().count(iText)); }
    bool WaitForLog(const QString& iText, int iCount = 1)
    {
        return WaitUntil([&] { return LogCount(iText) >= iCount; }, std::chrono::seconds(30));
    }

    // A script run by a host of the instance, as every script gets one; its output, or the error
    // it raised.
    std::pair<QString, QString> Run(const QString& iText)
    {
        QString out;
        script::TScriptHostOptions options = script::test::OutputHost(&out);
        options.instance = Instance();
        options.plugins.push_back([instance = Instance()] { return Ref<script::IScriptPlugin>(new TNetworkOutputPlugin(instance)); });
        script::TSendalonScript host(options);
        host.SetScript(iText, u"network.qvs"_s);
        try {
            host.Compile();
            host.Execute();
        } catch (const script::EScriptError& e) {
            return {out, e.Text};
        }
        return {out, QString()};
    }

    // A client of the JSON server, once the background script has been told of it: its handle.
    quint32 ConnectToJSONServer(TTcpConnection& iConnection)
    {
        static const QRegularExpression connect(u"^json connect (\\d+)$"_s);
        const QStringList before = LogEntries().filter(connect);
        // The server listens once it is switched on, which start-up does before this.
        const bool connected = WaitUntil(
            [&] {
                try {
                    iConnection.Connect(u"127.0.0.1"_s, fJSONPort, 1000);
                    return true;
                } catch (const ESocketError&) {
                    return false;
                }
            },
            std::chrono::seconds(30));
        if (!connected)
            return 0;
        QStringList after;
        WaitUntil([&] { return (after = LogEntries().filter(connect)).size() > before.size(); }, std::chrono::seconds(30));
        return after.size() > before.size() ? connect.match(after.back()).captured(1).toUInt() : 0;
    }

    QTemporaryDir fDir;
    TLoopbackConsolePeer fFirst;     // the first TCP client remote's peer
    TLoopbackConsolePeer fSecond;    // the second's
    TLoopbackConsolePeer fJSONPeer;  // the JSON client remote's server
    TLoopbackConsolePeer fOneOff;    // where one-off TCP messages go
    int fServerPort = 0;
    int fJSONPort = 0;
    bool fScriptsLoaded = false;
    std::unique_ptr<startuptest::TStartupInstance> fRun;
};

}  // namespace

TEST_F(TCPScriptTest, FunctionsFindTheRemotesByPositionAmongTheirKind)
{
    ASSERT_TRUE(fFirst.WaitConnections(1));
    ASSERT_TRUE(fSecond.WaitConnections(1));

    // Position 0 among the TCP clients is the list's second remote; what each is told reaches
    // its own peer only, through the TCP remote's two send methods.
    auto [out, error] = Run(u"begin TCPClientRemote(0).WriteLine('to the first'); TCPClientRemote(1).SendString('to the second'); end."_s);
    EXPECT_EQ(error, QString());
    EXPECT_TRUE(WaitUntil([&] { return fFirst.ReceivedBytes(1) == "to the first\r\n"; }, std::chrono::seconds(30)))
        << fFirst.ReceivedBytes(1).toStdString();
    EXPECT_TRUE(WaitUntil([&] { return fSecond.ReceivedBytes(1) == "to the second"; }, std::chrono::seconds(30)))
        << fSecond.ReceivedBytes(1).toStdString();

    // Every kind of the list answers at position 0 and refuses one past its last; the JSON
    // client is a TCP remote but no TCP client remote, so there is no third.
    const struct {
        const char* Call;
        QString Output;
        QString ErrorEnd;
    } rows[] = {
        {"if TCPServerRemote(0).GetEnabled then WriteLn('server on')", u"server on\n"_s, {}},
        {"if JSONServerRemote(0).GetEnabled then WriteLn('json server on')", u"json server on\n"_s, {}},
        {"if JSONClientRemote(0).GetEnabled then WriteLn('json client on')", u"json client on\n"_s, {}},
        {"TCPClientRemote(2).WriteLine('x')", {}, u"Unable to locate remote: No such item"_s},
        {"TCPClientRemote(-1).WriteLine('x')", {}, u"Unable to locate remote: No such item"_s},
        {"TCPServerRemote(1).WriteLine('x')", {}, u"Unable to locate remote: No such item"_s},
        {"if JSONServerRemote(1).GetEnabled then WriteLn('x')", {}, u"Unable to locate remote: No such item"_s},
        {"if JSONClientRemote(1).GetEnabled then WriteLn('x')", {}, u"Unable to locate remote: No such item"_s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Call);
        std::tie(out, error) = Run(u"begin "_s + QString::fromUtf8(row.Call) + u"; end."_s);
        EXPECT_EQ(out, row.Output);
        if (row.ErrorEnd.isEmpty())
            EXPECT_EQ(error, QString());
        else
            EXPECT_TRUE(error.endsWith(row.ErrorEnd)) << error.toStdString();
    }
    // Nothing of the refused calls reached a peer.
    EXPECT_EQ(fFirst.ReceivedBytes(1), "to the first\r\n");
    EXPECT_EQ(fSecond.ReceivedBytes(1), "to the second");
}

TEST_F(TCPScriptTest, TheTCPServerRemoteWritesToItsClients)
{
    TTcpConnection client;
    ASSERT_TRUE(WaitUntil(
        [&] {
            try {
                client.Connect(u"127.0.0.1"_s, fServerPort, 1000);
                return true;
            } catch (const ESocketError&) {
                return false;
            }
        },
        std::chrono::seconds(30)));
    // The server writes to the clients it has accepted: until it has taken this one, a line
    // reaches nobody, so the script says it again.
    QByteArray received;
    for (int attempt = 0; attempt < 60 && !received.contains("to the clients\r\n"); ++attempt) {
        EXPECT_EQ(Run(u"begin TCPServerRemote(0).WriteLine('to the clients'); TCPServerRemote(0).SendString('raw'); end."_s).second,
                  QString());
        try {
            received += client.ReadAvailable(500);
            received += client.ReadAvailable(100);
        } catch (const ESocketError& e) {
            FAIL() << "the server closed the connection: " << e.Message().toStdString();
        }
    }
    EXPECT_TRUE(received.contains("to the clients\r\nraw")) << received.toStdString();
}

TEST_F(TCPScriptTest, OneOffMessagesReachTheirPeerAndFailuresRaise)
{
    TUDPListener udp;
    ASSERT_NE(udp.Port, 0);
    const int closedPort = FreeLoopbackPort();

    // Each TCP message on a connection of its own, its bytes as they are, nothing after them.
    // (The peer serves one connection at a time: the second waits until the first has arrived.)
    auto [out, error] = Run(u"begin TCPSendString('127.0.0.1', %1, 'line one'#13#10'line two'); end."_s.arg(fOneOff.Port));
    EXPECT_EQ(error, QString());
    EXPECT_TRUE(WaitUntil([&] { return fOneOff.ReceivedBytes(1) == "line one\r\nline two"; }, std::chrono::seconds(30)))
        << fOneOff.ReceivedBytes(1).toStdString();
    std::tie(out, error) = Run(u"begin TCPSendString('127.0.0.1', %1, 'again'); end."_s.arg(fOneOff.Port));
    EXPECT_EQ(error, QString());
    EXPECT_TRUE(WaitUntil([&] { return fOneOff.ReceivedBytes(2) == "again"; }, std::chrono::seconds(30)));
    EXPECT_EQ(fOneOff.ReceivedBytes(1), "line one\r\nline two");

    // One datagram, whole.
    std::tie(out, error) = Run(u"begin UDPSendString('127.0.0.1', %1, 'one datagram'); end."_s.arg(udp.Port));
    EXPECT_EQ(error, QString());
    EXPECT_EQ(udp.Next(), "one datagram");

    // Failures reach the script; the statements after them do not run.
    const struct {
        QString Call;
        QString ErrorPart;
    } failures[] = {
        {u"TCPSendString('127.0.0.1', %1, 'x')"_s.arg(closedPort), u"Connection refused"_s},
        {u"JSONSendString('127.0.0.1', %1, nil)"_s.arg(fOneOff.Port), u"No JSON document to send"_s},
    };
    for (const auto& row : failures) {
        SCOPED_TRACE(row.Call.toStdString());
        std::tie(out, error) = Run(u"begin "_s + row.Call + u"; WriteLn('went on'); end."_s);
        EXPECT_TRUE(error.contains(row.ErrorPart)) << error.toStdString();
        EXPECT_EQ(out, QString());
    }
    EXPECT_EQ(fOneOff.Connections(), 2) << "the failed sends reached the peer";
}

TEST_F(TCPScriptTest, JSONServerDocumentsReachTheEventProcedures)
{
    ASSERT_TRUE(fScriptsLoaded);
    TTcpConnection first;
    TTcpConnection second;
    const quint32 handle = ConnectToJSONServer(first);
    ASSERT_NE(handle, 0u);
    const quint32 other = ConnectToJSONServer(second);
    ASSERT_NE(other, 0u);
    ASSERT_NE(handle, other);

    // An array: the data procedure, which sends it back to its client and to the other client;
    // not the object procedures.
    const QByteArray array = Bytes("[\"a\",true,null]\0");
    first.Write(array);
    EXPECT_EQ(ReadBytes(first, array.size()), array);
    EXPECT_EQ(ReadBytes(second, array.size()), array);
    EXPECT_EQ(LogCount(u"json data %1"_s.arg(handle)), 1);

    // An object, "é" in it as UTF-8: the data procedure, then the object procedure of both
    // scripts. The documents go out escaped, to the clients and as a one-off message without
    // the 0x00 after it.
    first.Write(Bytes("{\"b\":\"\xc3\xa9\"}\0"));
    const QByteArray escaped = Bytes("{\"b\":\"\\u00E9\"}");
    EXPECT_EQ(ReadBytes(first, escaped.size() + 1), escaped + '\0');
    EXPECT_EQ(ReadBytes(second, escaped.size() + 1), escaped + '\0');
    EXPECT_TRUE(WaitForLog(u"json object %1"_s.arg(handle)));
    EXPECT_TRUE(WaitForLog(u"only object %1"_s.arg(handle)));
    EXPECT_TRUE(WaitUntil([&] { return fOneOff.ReceivedBytes(1) == escaped; }, std::chrono::seconds(30)))
        << fOneOff.ReceivedBytes(1).toStdString();
    // The array reached the data procedure only (each script's queue handled it before the
    // object); the object the data procedure first, then the object procedure.
    const QStringList log = LogEntries();
    const QStringList documents = log.filter(QRegularExpression(u"^json (data|object) "_s));
    EXPECT_EQ(documents, QStringList({u"json data %1"_s.arg(handle), u"json data %1"_s.arg(handle), u"json object %1"_s.arg(handle)}));
    EXPECT_EQ(log.filter(u"only object"_s), QStringList({u"only object %1"_s.arg(handle)}));

    // Closing: the disconnect procedure with the handle the connect procedure had.
    first.Disconnect();
    EXPECT_TRUE(WaitForLog(u"json disconnect %1"_s.arg(handle)));
    EXPECT_EQ(LogCount(u"json disconnect %1"_s.arg(other)), 0);
}

TEST_F(TCPScriptTest, JSONClientDocumentsReachTheEventProcedures)
{
    ASSERT_TRUE(fScriptsLoaded);
    ASSERT_TRUE(fJSONPeer.WaitConnections(1));
    fJSONPeer.Send(Bytes("[true]\0{\"k\":\"v\"}\0"));
    // Each document sent back by the data procedure, an object once more by the object one.
    const QByteArray expected = Bytes("[true]\0{\"k\":\"v\"}\0{\"k\":\"v\"}\0");
    EXPECT_TRUE(WaitUntil([&] { return fJSONPeer.ReceivedBytes(1) == expected; }, std::chrono::seconds(30)))
        << fJSONPeer.ReceivedBytes(1).toStdString();
    EXPECT_EQ(LogCount(u"json client data"_s), 2);
    EXPECT_EQ(LogCount(u"json client object"_s), 1);
}

TEST_F(TCPScriptTest, ScriptsReadAndChangeANetworkOutput)
{
    const auto [out, error] = Run(uR"(
var
  o: INetworkLogInterface;
  t: ITCPLogInterface;
begin
  o := TestNetworkOutput;
  WriteLn(o.GetHost + ' ' + IntToStr(o.GetPort) + ' ' + o.GetTemplate);
  t := TestTCPOutput;
  t.SetHost('127.0.0.2');
  t.SetPort(4242);
  t.SetTemplate('%t');
end.
)"_s);
    EXPECT_EQ(error, QString());
    EXPECT_EQ(out, u"192.0.2.1 5000 %a - %b\n"_s);
    Ref<INetworkLogInterface> output = QueryRef<INetworkLogInterface>(TNetworkOutputPlugin::Output(Instance()));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->GetHost(), u"127.0.0.2"_s);
    EXPECT_EQ(output->GetPort(), 4242);
    EXPECT_EQ(output->GetTemplate(), u"%t"_s);
}
