// Scripts reach the REST server and client through the "REST" module's script plug-ins, on an
// instance made by the program's start-up: a switched-off TCP server remote, a REST remote and a
// switched-off REST remote from remote.ini, two background scripts from scripting.ini (one answering REST
// requests, hearing commands and the WebSocket traffic, one hearing new WebSocket connections
// only), users in the instance's own store. Scripts run by a host of the instance call REST
// services (the HTTP fixture's echo route, "python3 -m http.server" and the instance's own REST
// remote) with query, form and JSON bodies, Basic credentials and bearer tokens, and command the
// instance through RESTExecuteCommand; curl checks the statuses that handlers give with
// _RESTError; a WebSocket client of the test's own (a raw-socket Python client) talks to a
// background script.
#include "child_process.h"

#include "../app/http_fixture.h"
#include "../app/startup_instance.h"
#include "../app/test_user_store.h"
#include "../log_texts.h"
#include "../net_test_support.h"
#include "../script/script_test_support.h"

#include "app/remote/remote_controller.h"
#include "remote/rest/rest_actions.h"
#include "remote/rest/rest_client.h"
#include "remote/rest/rest_log_interface.h"
#include "remote/rest/rest_remote.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include <signal.h>
#include <sys/wait.h>

#include <thread>

// curl runs as a child beside the server's threads; after the fork the child only runs exec.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() { return "die_after_fork=0"; }

using namespace Qt::StringLiterals;
using startuptest::TStartupInstance;

namespace {

// Answers REST requests (JSON handlers without sign-in, the signed-in JSON and raw handlers),
// hears commands, and follows the WebSocket connections of "/ws/chat": each text is logged with
// the connection's details, answered with "echo <text>", and "wait" first holds the script.
const QByteArray kServerScript = R"(function Describe(const Document: string; const Info: TRESTWSConnectionInfo): string;
begin
  Result := IntToStr(Info.ID) + ' ' + Info.IP + ' ' + IntToStr(Info.Port) + ' ' + IntToStr(Info.UserID) + ' '
    + Info.UserName + ' ' + Document;
end;

procedure ONLOAD;
begin
  SystemLog('server script loaded');
end;

procedure ONEXECUTECOMMAND(iCommand: string);
begin
  SystemLog('heard ' + iCommand);
end;

procedure ONRESTREQUESTUNAUTHENTICATED(const Request: TRESTRequest; var Response: IPersistentStorage);
var
  Answer: IPersistentObject;
begin
  if Request.Document = '/echo' then
  begin
    Answer := CreatePersistentObject;
    Answer.SetString('method', Request.Method);
    Answer.SetString('show', Request.Parameters.GetValue('show'));
    if Request.UploadDocument <> nil then
      Answer.SetString('upload', Request.UploadDocument.AsJSon(False, False));
    Response := Answer;
  end
  else if Request.Document = '/forbidden/json' then
    _RESTError(403, 'Not for you', 'Ask the studio')
  else if Request.Document = '/forbidden/plain' then
    _RESTError(403, 'Not for you either', '')
  else if Request.Document = '/forbidden/again' then
  begin
    try
      _RESTError(409, 'Busy', 'Try later');
    except
      SystemLog('passing the error on');
      raise;
    end;
  end
  else if Request.Document = '/forbidden/caught' then
  begin
    try
      _RESTError(403, 'Caught', 'never sent');
    except
      Response := CreatePersistentObject.SetString('caught', 'yes');
    end;
  end
  else if Request.Document = '/forbidden/code' then
    _RESTError(StrToInt(Request.Parameters.GetValue('code')), 'Odd', 'odd code');
end;

procedure ONRESTREQUEST(const Request: TRESTRequest; var Response: IPersistentStorage);
begin
  if Request.Document = '/signed/in' then
    Response := CreatePersistentObject.SetString('signed', 'in');
end;

procedure ONRESTREQUESTRAW(const Request: TRawRESTRequest; var Response: TRawRESTResponse);
begin
  if Request.Document = '/ws/chat' then
    Response.Upgrade := True
  else if Request.Document = '/forbidden/raw' then
    _RESTError(451, 'Unavailable', 'Not here');
end;

procedure ONWEBSOCKETSERVERNEWCONNECTION(const Event: TRESTWSNewConnectionEvent);
begin
  SystemLog('ws open ' + Describe(Event.Document, Event.ConnectionInfo));
end;

procedure ONWEBSOCKETSERVERTEXTDATA(const Event: TRESTWSTextDataEvent);
begin
  if Event.Data = 'wait' then
  begin
    SystemLog('ws waiting');
    Sleep(3000);
  end;
  if Event.Remote = nil then
    SystemLog('ws text ' + Describe(Event.Document, Event.ConnectionInfo) + ' ' + Event.Data + ' without remote')
  else
  begin
    SystemLog('ws text ' + Describe(Event.Document, Event.ConnectionInfo) + ' ' + Event.Data);
    Event.Remote.WSSendText(Event.Document, Event.ConnectionInfo.ID, 'echo ' + Event.Data);
  end;
end;

procedure ONWEBSOCKETSERVERCONNECTIONCLOSED(const Event: TRESTWSConnectionClosedEvent);
begin
  SystemLog('ws closed ' + IntToStr(Event.ConnectionInfo.ID));
end;
)";

// Knows new connections only: texts pass it by.
const QByteArray kQuietScript = R"(procedure ONLOAD;
begin
  SystemLog('quiet script loaded');
end;

procedure ONWEBSOCKETSERVERNEWCONNECTION(const Event: TRESTWSNewConnectionEvent);
begin
  SystemLog('quiet open ' + IntToStr(Event.ConnectionInfo.ID));
end;
)";

// A WebSocket client on a raw socket: prints "PORT <its own port>", upgrades iPath with Basic
// credentials, prints the status line, sends each further argument as one masked text frame,
// then prints "TEXT <payload>" for every text frame until the server closes, and "END".
const char* const kWSClient = R"(import base64, os, socket, struct, sys
port, path, auth, texts = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
sock = socket.create_connection(("127.0.0.1", port), timeout=60)
print("PORT", sock.getsockname()[1], flush=True)
key = base64.b64encode(os.urandom(16)).decode()
sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\nAuthorization: Basic {auth}\r\n\r\n").encode())
buf = b""
while b"\r\n\r\n" not in buf:
    chunk = sock.recv(4096)
    if not chunk:
        print("END", flush=True)
        sys.exit(1)
    buf += chunk
head, buf = buf.split(b"\r\n\r\n", 1)
print(head.split(b"\r\n")[0].decode(), flush=True)
def send(opcode, payload):
    mask = os.urandom(4)
    sock.sendall(bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
def read_exact(n):
    global buf
    while len(buf) < n:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError()
        buf += chunk
    data, buf = buf[:n], buf[n:]
    return data
for text in texts:
    send(1, text.encode())
try:
    while True:
        b0, b1 = read_exact(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", read_exact(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", read_exact(8))[0]
        payload = read_exact(n)
        if b0 & 0x0F == 1:
            print("TEXT", payload.decode(), flush=True)
        elif b0 & 0x0F == 8:
            send(8, payload[:2])
            break
except (EOFError, OSError):
    pass
print("END", flush=True)
)";

using childprocess::ReadAll;
using childprocess::Reap;
using childprocess::Spawn;

// A child process of the test with its output in a file of its own.
class TLoggedChild {
public:
    explicit TLoggedChild(const QStringList& iArgs) : fPid(Spawn(iArgs, fDir.filePath(u"out.txt"_s))) {}
    ~TLoggedChild()
    {
        if (fPid > 0)
            ::kill(fPid, SIGTERM);
        Reap(fPid, 10);
    }
    bool Started() const { return fPid > 0; }
    QStringList Lines() const
    {
        return QString::fromUtf8(ReadAll(fDir.filePath(u"out.txt"_s))).split(u'\n', Qt::SkipEmptyParts);
    }
    bool WaitForLine(const QString& iLine) const
    {
        return WaitUntil([&] { return Lines().contains(iLine); }, std::chrono::seconds(30));
    }
    // Ended by itself within iSeconds.
    bool Ended(int iSeconds)
    {
        int status = 0;
        const bool ended = WaitUntil([&] { return ::waitpid(fPid, &status, WNOHANG) == fPid; }, std::chrono::seconds(iSeconds));
        if (ended)
            fPid = -1;
        return ended;
    }
    const QTemporaryDir& Dir() const { return fDir; }

private:
    QTemporaryDir fDir;
    pid_t fPid = -1;
};

bool Connectable(int iPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(iPort));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

QJsonObject JSONObject(const QString& iText) { return QJsonDocument::fromJson(iText.trimmed().toUtf8()).object(); }

// The value of header iName in the echo route's list of [name, value] pairs.
QString EchoHeader(const QJsonObject& iEcho, const QString& iName)
{
    for (const QJsonValue& pair : iEcho.value(u"headers"_s).toArray())
        if (pair.toArray().at(0).toString().compare(iName, Qt::CaseInsensitive) == 0)
            return pair.toArray().at(1).toString();
    return {};
}

class RESTScriptTest : public UserStoreTest {
protected:
    void SetUp() override
    {
        UserStoreTest::SetUp();
        fPort = FreeLoopbackPort();
        const QString server = fDir.filePath(u"server.qvs"_s);
        const QString quiet = fDir.filePath(u"quiet.qvs"_s);
        TStartupInstance::WriteFile(server, kServerScript);
        TStartupInstance::WriteFile(quiet, kQuietScript);
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        // A remote of another kind first: the REST remote is the list's second.
        options.ConfigFiles[u"remote.ini"_s] =
            "[Remote0]\nType=TCPServer\nEnabled=off\nBindIP=127.0.0.1\nPort=" + QByteArray::number(FreeLoopbackPort()) + "\n"
            "[Remote1]\nType=REST\nEnabled=on\nPort=" + QByteArray::number(fPort) + "\n"
            "[Remote2]\nType=REST\nEnabled=off\nPort=" + QByteArray::number(FreeLoopbackPort()) + "\n";
        options.ConfigFiles[u"scripting.ini"_s] =
            "[NotificationScript0]\nType=NotificationScript\nEnabled=on\nFilename=" + server.toUtf8() + "\nAutoReload=off\n"
            "[NotificationScript1]\nType=NotificationScript\nEnabled=on\nFilename=" + quiet.toUtf8() + "\nAutoReload=off\n";
        fRun = std::make_unique<TStartupInstance>(options);
        fRun->StartPlayout();
        (*fRun)->Startup();
        ASSERT_TRUE(WaitForLog(u"server script loaded"_s));
        ASSERT_TRUE(WaitForLog(u"quiet script loaded"_s));
        // The users live in the instance's own store, where the remote looks for them.
        fDB = (*fRun)->GetAuthDatabaseConnection();
        fStore = std::make_unique<TSimpleAuthManager>(fDB, cRESTRemoteScope, MakeRef<TRESTPermissions>());
        fAlice = AddUserWithAccess(u"alice"_s, u"secret"_s, u"Scripting,ExecuteCommand"_s);
        AddUserWithAccess(u"bob"_s, u"pw"_s, u"GeneralRead"_s);
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "log: " << LogEntries().join(u"\nlog: "_s).toStdString() << "\n";
        fRun.reset();
        UserStoreTest::TearDown();
    }

    TInstanceData* Instance() { return fRun->instance(); }
    QStringList LogEntries() { return SystemLogTexts(Instance()); }
    bool WaitForLog(const QString& iText)
    {
        return WaitUntil([&] { return LogEntries().contains(iText); }, std::chrono::seconds(30));
    }
    QString RESTURL(const QString& iCredentials = {}) const
    {
        return u"http://"_s + (iCredentials.isEmpty() ? QString() : iCredentials + u'@') + u"127.0.0.1:"_s + QString::number(fPort);
    }

    // A script run by a host of the instance, as every script gets one; its output and the
    // error it raised. $REST stands for the REST remote's URL.
    std::pair<QString, QString> Run(QString iText)
    {
        QString out;
        script::TScriptHostOptions options = script::test::OutputHost(&out);
        options.instance = Instance();
        script::TSendalonScript host(options);
        host.SetScript(iText.replace(u"$REST"_s, RESTURL()), u"rest.qvs"_s);
        try {
            host.Compile();
            host.Execute();
        } catch (const script::EScriptError& e) {
            return {out, e.Text};
        }
        return {out, QString()};
    }

    QTemporaryDir fDir;
    int fPort = 0;
    std::int32_t fAlice = 0;
    std::unique_ptr<TStartupInstance> fRun;
};

// The lines "show=Morning Show" and "host=Ann" in p (scripts get a list from preg_match).
const QString kParameters = uR"(var c: IRESTClient; p: IStrings; b: boolean;
begin
  b := preg_match('x', 'x', p);
  p.SetText('show=Morning Show'#13#10'host=Ann');
)"_s;

}  // namespace

// The interfaces keep the program's identities, so scripts cast between them; RESTRemote counts
// REST remotes only; the plug-in interface and the records are there to be named.
TEST_F(RESTScriptTest, DeclarationsAndRemoteLookUp)
{
    const struct {
        const char* Name;
        QUuid IID;
    } identities[] = {
        {"IRESTClient", IID_IRESTClient},   {"IRESTRemote", IID_IRESTRemote},
        {"IRESTPlugin", IID_IRESTPlugin},   {"IRESTAction", IID_IRESTAction},
        {"IRESTExecuteCommandAction", IID_IRESTExecuteCommandAction},
        {"IRESTLogInterface", IID_IRESTLogInterface},
    };
    for (const auto& row : identities) {
        SCOPED_TRACE(row.Name);
        const auto [out, error] = Run(u"begin WriteLn(IID_%1); end."_s.arg(QString::fromLatin1(row.Name)));
        EXPECT_EQ(error, QString());
        EXPECT_EQ(out.trimmed(), row.IID.toString(QUuid::WithBraces).toUpper());
    }

    // The list's second remote is REST remote 0, its third REST remote 1 (switched off, so a
    // change of its user store restarts nothing); there is no REST remote 2. A remote found as
    // IRESTRemote is an IRemote and back.
    Ref<IRESTRemote> second = QueryRef<IRESTRemote>(Instance()->GetRemoteController()->GetRemote(2));
    ASSERT_TRUE(second);
    second->SetAuthDatabase(u"Studio DB"_s);
    auto [out, error] = Run(uR"(var r: IRemote;
begin
  r := RESTRemote(1);
  WriteLn((r as IRESTRemote).GetAuthDatabase);
  RESTRemote(1).SetAuthDatabase('Archive DB');
  if RESTRemote(0).GetEnabled then WriteLn('first enabled');
  if not RESTRemote(1).GetEnabled then WriteLn('second disabled');
end.)"_s);
    EXPECT_EQ(error, QString());
    EXPECT_EQ(out, u"Studio DB\nfirst enabled\nsecond disabled\n"_s);
    EXPECT_EQ(second->GetAuthDatabase(), u"Archive DB"_s);
    for (const char* index : {"2", "-1"}) {
        std::tie(out, error) = Run(u"begin if RESTRemote(%1).GetEnabled then WriteLn('x'); end."_s.arg(QString::fromLatin1(index)));
        EXPECT_TRUE(error.endsWith(u"Unable to locate remote: No such item"_s)) << error.toStdString();
        EXPECT_EQ(out, QString());
    }

    // Every method of the plug-in interface with its records, and the event records, compile.
    std::tie(out, error) = Run(uR"(procedure Ask(p: IRESTPlugin);
var
  q: TRESTRequest; rq: TRawRESTRequest; rs: TRawRESTResponse; d: IPersistentStorage;
  o: TRESTWSNewConnectionEvent; c: TRESTWSConnectionClosedEvent; t: TRESTWSTextDataEvent;
begin
  WriteLn(p.GetObjectClassID);
  p.HandleRequestUnauthenticated(q, d); p.HandleRequest(q, d);
  p.HandleRequestRawUnauthenticated(rq, rs); p.HandleRequestRaw(rq, rs);
  p.WSNewConnection(o); p.WSConnectionClosed(c); p.WSTextData(t);
  if rs.Handled or rs.Upgrade or rs.SendFile then WriteLn(rs.Filename + rs.CharSet);
  WriteLn(t.Remote.GetAuthDatabase + t.Data + o.ConnectionInfo.UserName);
end;
begin
  WriteLn('compiled');
end.)"_s);
    EXPECT_EQ(error, QString());
    EXPECT_EQ(out, u"compiled\n"_s);
}

// The client's requests as the HTTP fixture's echo route saw them: the method, the query or
// form body, a JSON body, and Basic credentials or the bearer token.
TEST_F(RESTScriptTest, ClientRequestsCarryBodiesAndCredentials)
{
    THTTPTestServer echo;
    ASSERT_TRUE(echo.Started()) << echo.Error().toStdString();
    const QString basic = u"Basic "_s + QString::fromLatin1(QByteArray("ann:pw").toBase64());
    const QString form = u"application/x-www-form-urlencoded"_s;
    const QString json = u"application/json"_s;
    const struct {
        const char* Client;  // 'T': the token "tok/=123"; 'C': ann with pw
        const char* Call;
        const char* Method;
        const char* Path;
        const char* Body;
        QString ContentType;  // empty: none sent
    } rows[] = {
        {"T", "Get('/echo', p)", "GET", "/echo?show=Morning%20Show&host=Ann", "", {}},
        {"C", "Get('/echo', nil)", "GET", "/echo", "", {}},
        {"C", "Delete('/echo', p)", "DELETE", "/echo?show=Morning%20Show&host=Ann", "", {}},
        {"C", "Post('/echo', p)", "POST", "/echo", "show=Morning%20Show&host=Ann", form},
        {"T", "Post('/echo', nil)", "POST", "/echo", "", form},
        {"C", "Put('/echo', p)", "PUT", "/echo", "show=Morning%20Show&host=Ann", form},
        {"T", "PostJSON('/echo', CreatePersistentObject.SetString('title', 'Caf' + #233))", "POST", "/echo",
         R"({"title":"Caf\u00E9"})", json},
        {"C", "PutJSON('/echo', JSONToPersistentStorage('[\"x\", true]'))", "PUT", "/echo", R"(["x",true])", json},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Call);
        const bool token = row.Client[0] == 'T';
        const QString create = token ? u"CreateRESTClientWithToken('%1', 'tok/=123')"_s.arg(echo.URL(QString()))
                                     : u"CreateRESTClientWithCredentials('%1', 'ann', 'pw')"_s.arg(echo.URL(QString()));
        const auto [out, error] = Run(kParameters + u"  c := "_s + create + u";\n  WriteLn(c."_s + QString::fromUtf8(row.Call)
                                      + u".AsJSon(False, False));\nend."_s);
        ASSERT_EQ(error, QString());
        const QJsonObject seen = JSONObject(out);
        EXPECT_EQ(seen.value(u"method"_s).toString(), QString::fromLatin1(row.Method)) << out.toStdString();
        EXPECT_EQ(seen.value(u"path"_s).toString(), QString::fromLatin1(row.Path));
        EXPECT_EQ(seen.value(u"body"_s).toString(), QString::fromLatin1(row.Body));
        EXPECT_EQ(EchoHeader(seen, u"Content-Type"_s).section(u';', 0, 0), row.ContentType);
        EXPECT_EQ(EchoHeader(seen, u"Authorization"_s), token ? u"Bearer tok/=123"_s : basic);
    }

    // "python3 -m http.server": a JSON file is a document, the same text as plain text the null
    // node; a refused request raises in the script with its status.
    QTemporaryDir files;
    for (const char* name : {"doc.json", "doc.txt"}) {
        QFile file(files.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"station": "Sendalon FM"})");
    }
    const int port = FreeLoopbackPort();
    TLoggedChild python({u"python3"_s, u"-m"_s, u"http.server"_s, u"--bind"_s, u"127.0.0.1"_s, u"--directory"_s, files.path(),
                   QString::number(port)});
    ASSERT_TRUE(python.Started());
    ASSERT_TRUE(WaitUntil([&] { return Connectable(port); }, std::chrono::seconds(30)));
    const QString client = u"CreateRESTClientWithCredentials('http://127.0.0.1:%1', '', '')"_s.arg(port);
    auto [out, error] = Run(u"begin WriteLn(%1.Get('/doc.json', nil).AsJSon(False, False)); WriteLn(%1.Get('/doc.txt', nil).AsJSon(False, False)); end."_s.arg(client));
    EXPECT_EQ(error, QString());
    EXPECT_EQ(out, u"{\"station\":\"Sendalon FM\"}\nnull\n"_s);
    std::tie(out, error) = Run(u"begin WriteLn(%1.Get('/missing.json', nil).AsJSon(False, False)); WriteLn('went on'); end."_s.arg(client));
    EXPECT_TRUE(error.contains(u"404"_s)) << error.toStdString();
    EXPECT_EQ(out, QString());
}

// Against the instance's own REST remote: form and JSON bodies reach a script's handler, a
// token signed in for by a script opens the signed-in handlers as alice's password does, and
// refused credentials raise.
TEST_F(RESTScriptTest, ScriptsCallTheRESTServerWithFormsJSONAndTokens)
{
    const struct {
        const char* Call;
        const char* Reply;  // the JSON object answered
    } rows[] = {
        {"CreateRESTClientWithCredentials('$REST', '', '').Get('/echo', p)", R"({"method": "GET", "show": "Morning Show"})"},
        {"CreateRESTClientWithCredentials('$REST', '', '').Post('/echo', p)", R"({"method": "POST", "show": "Morning Show"})"},
        {"CreateRESTClientWithCredentials('$REST', '', '').PostJSON('/echo', JSONToPersistentStorage('{\"a\": \"b\"}'))",
         R"({"method": "POST", "show": "", "upload": "{\"a\":\"b\"}"})"},
        {"CreateRESTClientWithCredentials('$REST', 'alice', 'secret').Get('/signed/in', nil)", R"({"signed": "in"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Call);
        const auto [out, error] = Run(kParameters + u"  WriteLn("_s + QString::fromUtf8(row.Call) + u".AsJSon(False, False));\nend."_s);
        EXPECT_EQ(error, QString());
        EXPECT_EQ(JSONObject(out), QJsonDocument::fromJson(row.Reply).object()) << out.toStdString();
    }

    // The token from the token endpoint, then the signed-in route with it as bearer token.
    auto [out, error] = Run(uR"(var p: IStrings; b: boolean; t: string;
begin
  b := preg_match('x', 'x', p);
  p.SetText('grant_type=password'#13#10'username=alice'#13#10'password=secret');
  t := CreateRESTClientWithCredentials('$REST', '', '').Post('/auth/token', p).AsObject.FindString('access_token', '');
  if t <> '' then WriteLn('token');
  WriteLn(CreateRESTClientWithToken('$REST', t).Get('/signed/in', nil).AsJSon(False, False));
end.)"_s);
    EXPECT_EQ(error, QString());
    EXPECT_EQ(out, u"token\n{\"signed\":\"in\"}\n"_s);

    const struct {
        const char* Client;
        const char* Status;
    } refused[] = {
        {"CreateRESTClientWithToken('$REST', 'not-a-token')", "401"},
        {"CreateRESTClientWithCredentials('$REST', 'alice', 'wrong')", "401"},
        {"CreateRESTClientWithCredentials('$REST', 'bob', 'pw')", "404"},  // without the permission
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.Client);
        std::tie(out, error) = Run(u"begin WriteLn(%1.Get('/signed/in', nil).AsJSon(False, False)); end."_s.arg(QString::fromUtf8(row.Client)));
        EXPECT_TRUE(error.contains(QString::fromLatin1(row.Status))) << error.toStdString();
        EXPECT_EQ(out, QString());
    }
}

// RESTExecuteCommand runs the command on the instance its URL names (here this one, heard by
// the background script); refused credentials raise without the password in the text, and
// nothing runs.
TEST_F(RESTScriptTest, RESTExecuteCommandCommandsAnInstance)
{
    auto [out, error] = Run(u"begin RESTExecuteCommand('%1', 'HELLO FROM A SCRIPT'); WriteLn('sent'); end."_s.arg(RESTURL(u"alice:secret"_s)));
    EXPECT_EQ(error, QString());
    EXPECT_EQ(out, u"sent\n"_s);
    EXPECT_TRUE(WaitForLog(u"heard HELLO FROM A SCRIPT"_s));

    std::tie(out, error) = Run(u"begin RESTExecuteCommand('%1', 'NOT FOR YOU'); WriteLn('went on'); end."_s.arg(RESTURL(u"alice:s3cr3tWrong"_s)));
    EXPECT_TRUE(error.contains(u"401"_s)) << error.toStdString();
    EXPECT_FALSE(error.contains(u"s3cr3tWrong"_s)) << error.toStdString();
    EXPECT_EQ(out, QString());
    // A later command is heard, the refused one never was.
    std::tie(out, error) = Run(u"begin RESTExecuteCommand('%1', 'AFTER'); end."_s.arg(RESTURL(u"alice:secret"_s)));
    EXPECT_EQ(error, QString());
    EXPECT_TRUE(WaitForLog(u"heard AFTER"_s));
    EXPECT_FALSE(LogEntries().contains(u"heard NOT FOR YOU"_s));
}

// A handler's _RESTError answers with its status, the message as reason and the content as body
// (the message when the content is empty), also raised again after a script caught it; a caught
// one answers nothing, and a code that is no error status fails the handler instead (500).
TEST_F(RESTScriptTest, RESTErrorAnswersWithItsStatus)
{
    const struct {
        const char* Path;
        const char* User;  // null: none
        int Status;
        const char* Reason;  // in the status line; null: not checked
        const char* Body;    // the whole body; null: only contained text checked
        const char* Contains = nullptr;
    } rows[] = {
        {"/forbidden/json", nullptr, 403, "Not for you", "Ask the studio"},
        {"/forbidden/plain", nullptr, 403, "Not for you either", "Not for you either"},
        {"/forbidden/again", nullptr, 409, "Busy", "Try later"},
        {"/forbidden/caught", nullptr, 200, nullptr, nullptr, R"("caught": "yes")"},
        {"/forbidden/raw", "alice:secret", 451, "Unavailable", "Not here"},
        {"/forbidden/code?code=599", nullptr, 599, "Odd", "odd code"},
        {"/forbidden/code?code=0", nullptr, 500, nullptr, nullptr, "Invalid HTTP error status: 0"},
        {"/forbidden/code?code=204", nullptr, 500, nullptr, nullptr, "Invalid HTTP error status: 204"},
        {"/forbidden/code?code=101", nullptr, 500, nullptr, nullptr, "Invalid HTTP error status: 101"},
        {"/forbidden/code?code=1000", nullptr, 500, nullptr, nullptr, "Invalid HTTP error status: 1000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Path);
        QStringList args;
        if (row.User)
            args << u"-u"_s << QString::fromLatin1(row.User);
        const TCurlReply reply = RunCurl(args << u"http://127.0.0.1:%1%2"_s.arg(fPort).arg(QString::fromLatin1(row.Path)));
        EXPECT_EQ(reply.Status, row.Status) << reply.Headers.toStdString() << reply.Body.toStdString();
        if (row.Reason) {
            EXPECT_TRUE(reply.Headers.startsWith("HTTP/1.1 " + QByteArray::number(row.Status) + ' ' + row.Reason + "\r\n"))
                << reply.Headers.toStdString();
        }
        if (row.Body) {
            EXPECT_EQ(reply.Body, QByteArray(row.Body));
        }
        if (row.Contains) {
            EXPECT_TRUE(reply.Body.contains(row.Contains)) << reply.Body.toStdString();
        }
    }
    EXPECT_TRUE(LogEntries().contains(u"passing the error on"_s));
}

// A WebSocket client signed in as alice: the background script hears the connection, its text
// with the connection's ID, address, port and user, and the close; it answers through the event's
// remote, a script sends through RESTRemote(0) to the connection and closes it. The quiet script
// hears the connection only.
TEST_F(RESTScriptTest, WebSocketTrafficReachesBackgroundScripts)
{
    QTemporaryDir dir;
    const QString client = dir.filePath(u"ws_client.py"_s);
    TStartupInstance::WriteFile(client, kWSClient);
    TLoggedChild ws({u"python3"_s, client, QString::number(fPort), u"/ws/chat"_s, QString::fromLatin1(QByteArray("alice:secret").toBase64()),
               u"hello \u00e9"_s});
    ASSERT_TRUE(ws.Started());
    ASSERT_TRUE(ws.WaitForLine(u"HTTP/1.1 101 Switching Protocols"_s)) << ws.Lines().join(u'\n').toStdString();
    const QStringList portLines = ws.Lines().filter(QRegularExpression(u"^PORT \\d+$"_s));
    ASSERT_EQ(portLines.size(), 1);
    const QString port = portLines.front().mid(5);

    static const QRegularExpression open(u"^ws open (\\d+) (.*)$"_s);
    QStringList opened;
    ASSERT_TRUE(WaitUntil([&] { return !(opened = LogEntries().filter(open)).isEmpty(); }, std::chrono::seconds(30)));
    ASSERT_EQ(opened.size(), 1);
    const QString id = open.match(opened.front()).captured(1);
    ASSERT_NE(id.toUInt(), 0u);
    const QString details = u"%1 127.0.0.1 %2 %3 alice /ws/chat"_s.arg(id, port).arg(fAlice);
    EXPECT_EQ(opened.front(), u"ws open "_s + details);
    EXPECT_TRUE(WaitForLog(u"ws text "_s + details + u" hello \u00e9"_s));
    EXPECT_TRUE(ws.WaitForLine(u"TEXT echo hello \u00e9"_s)) << ws.Lines().join(u'\n').toStdString();
    EXPECT_TRUE(WaitForLog(u"quiet open "_s + id));

    // Through the remote the list holds: a broadcast, a document to the one connection, then the
    // close, which the client answers and the script hears.
    auto [out, error] = Run(uR"(begin
  RESTRemote(0).WSBroadcastText('/ws/chat', 'to all');
  RESTRemote(0).WSSendJSON('/ws/chat', %1, CreatePersistentObject.SetString('k', 'v'));
end.)"_s.arg(id));
    EXPECT_EQ(error, QString());
    EXPECT_TRUE(ws.WaitForLine(u"TEXT {\"k\":\"v\"}"_s)) << ws.Lines().join(u'\n').toStdString();
    std::tie(out, error) = Run(u"begin RESTRemote(0).WSCloseConnection('/ws/chat', %1); end."_s.arg(id));
    EXPECT_EQ(error, QString());
    EXPECT_TRUE(ws.WaitForLine(u"END"_s)) << ws.Lines().join(u'\n').toStdString();
    EXPECT_TRUE(ws.Ended(30));
    const QStringList texts = ws.Lines().filter(QRegularExpression(u"^TEXT "_s));
    EXPECT_EQ(texts, (QStringList{u"TEXT echo hello \u00e9"_s, u"TEXT to all"_s, u"TEXT {\"k\":\"v\"}"_s}));
    EXPECT_TRUE(WaitForLog(u"ws closed "_s + id));
    // The quiet script has no text procedure: nothing of the text reached it, and no second
    // procedure of the server script ran for it.
    EXPECT_EQ(LogEntries().filter(u"hello"_s).size(), 1);
}

// An event the script takes after its remote left the list: Event.Remote is nil instead of a
// remote that may be gone, and the script goes on.
TEST_F(RESTScriptTest, AnEventOfARemoteThatLeftTheListHasNoRemote)
{
    QTemporaryDir dir;
    const QString client = dir.filePath(u"ws_client.py"_s);
    TStartupInstance::WriteFile(client, kWSClient);
    TLoggedChild ws({u"python3"_s, client, QString::number(fPort), u"/ws/chat"_s, QString::fromLatin1(QByteArray("alice:secret").toBase64()),
               u"wait"_s, u"after"_s});
    ASSERT_TRUE(ws.Started());
    ASSERT_TRUE(ws.WaitForLine(u"HTTP/1.1 101 Switching Protocols"_s)) << ws.Lines().join(u'\n').toStdString();
    // The script holds in the first text; the second has reached the server meanwhile.
    ASSERT_TRUE(WaitForLog(u"ws waiting"_s));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    IRemoteController* controller = Instance()->GetRemoteController();
    ASSERT_TRUE(controller->Delete(1));
    ASSERT_EQ(controller->GetCount(), 2);

    static const QRegularExpression after(u"^ws text \\d+ 127\\.0\\.0\\.1 \\d+ \\d+ alice /ws/chat after without remote$"_s);
    EXPECT_TRUE(WaitUntil([&] { return !LogEntries().filter(after).isEmpty(); }, std::chrono::seconds(30)));
    static const QRegularExpression waited(u"^ws text \\d+ 127\\.0\\.0\\.1 \\d+ \\d+ alice /ws/chat wait"_s);
    EXPECT_EQ(LogEntries().filter(waited).size(), 1);
    EXPECT_TRUE(ws.WaitForLine(u"END"_s));
}
