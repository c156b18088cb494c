// The server on loopback, driven by curl, openssl, a raw-socket WebSocket client and raw
// requests: a test plug-in's routes over plain HTTP and TLS, the token grant, bearer and basic
// access, refusals, file replies, WebSocket broadcasts, malformed requests and the access log.
#include "webserver/http/auth_rest_server.h"
#include "webserver/rest/rest_plugin.h"
#include "../app/test_user_store.h"
#include "../net_test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

// The tests start curl, openssl and python3 beside the server's thread; after such a fork the
// child only runs exec, so the sanitizer's refusal to go on after it does not apply.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace {

// Length of the "/bulk" answer's text; the JSON form adds two quotes. PipelineWithoutReading
// divides by it to work out how many requests outgrow the socket buffers, so the handler and that
// sum must share it.
constexpr int cBulkAnswerChars = 32 * 1024;

// Routes of every kind the server offers a plug-in.
class TTestPlugin : public TBaseRESTPlugin {
public:
    // The handlers registered here sit behind the login. iFileRoot is the folder "/files/" serves
    // from.
    explicit TTestPlugin(QString iFileRoot) : TBaseRESTPlugin(QStringLiteral("TestPlugin")), fFileRoot(std::move(iFileRoot))
    {
        AddEndpoint(QStringLiteral("GET"), QStringLiteral("/status/onair"), QStringLiteral("on air"),
                    [](const TRESTRequest&, const QStringList&) -> Ref<IPersistentStorage> { return CreatePersistentBoolean(true); });
        // g[1] is what the parentheses matched: "/runtimedata/one/two" answers "one/two".
        AddEndpoint(QStringLiteral("GET"), QStringLiteral("/runtimedata/(.+)"), QString(),
                    [](const TRESTRequest&, const QStringList& g) -> Ref<IPersistentStorage> { return CreatePersistentString(g[1]); });
        // Sends back what the server made of a request: the parsed body, or a JSON null when no
        // document was parsed, and the decoded parameters joined by '|', so that their order can
        // be checked as well.
        AddEndpoint(QStringLiteral("POST"), QStringLiteral("/echo"), QString(), [](const TRESTRequest& r, const QStringList&) -> Ref<IPersistentStorage> {
            Ref<IPersistentObject> answer = CreatePersistentObject();
            answer->SetValue(QStringLiteral("body"), r.UploadDocument ? r.UploadDocument : Ref<IPersistentStorage>(CreatePersistentNull()));
            answer->SetString(QStringLiteral("parameters"), r.Parameters.join(u'|'));
            return answer;
        });
        // An ERESTException carries its own status: the client gets 400 with this message, and
        // nothing goes to the error log.
        AddEndpoint(QStringLiteral("GET"), QStringLiteral("/fail"), QString(), [](const TRESTRequest&, const QStringList&) -> Ref<IPersistentStorage> {
            throw ERESTException(400, QStringLiteral("Missing command"));
        });
        // An error whose message quotes a request value, as many do.
        AddEndpoint(QStringLiteral("GET"), QStringLiteral("/quote"), QString(), [](const TRESTRequest& r, const QStringList&) -> Ref<IPersistentStorage> {
            // The parameter arrives percent-decoded, so "%0d%0a" in the query is a real line break
            // in the exception's message.
            QString value;
            FindRESTParameter(r.Parameters, QStringLiteral("v"), value);
            throw ERESTException(400, QStringLiteral("Unknown value: ") + value);
        });
        // Not an ERESTException, so it stands for an unexpected failure: the client gets 500 and
        // the message goes to the error log.
        AddEndpoint(QStringLiteral("GET"), QStringLiteral("/crash"), QString(), [](const TRESTRequest&, const QStringList&) -> Ref<IPersistentStorage> {
            throw std::runtime_error("handler broke");
        });
    }
    // A response left null means "not answered here". The request then goes on to the login check,
    // which is why "/status/onair" without credentials ends in 401 and "/public" does not.
    void HandleRequestUnauthenticated(const TRESTRequest& iRequest, Ref<IPersistentStorage>& oResponse) override
    {
        if (iRequest.Method == QLatin1String("GET") && iRequest.Document == QLatin1String("/public"))
            oResponse = CreatePersistentString(QStringLiteral("hello"));
        else if (iRequest.Method == QLatin1String("GET") && iRequest.Document == QLatin1String("/bulk"))
            oResponse = CreatePersistentString(QString(cBulkAnswerChars, u'b'));
    }
    // "/slow" holds its thread until the test lets it go.
    void HandleRequestRawUnauthenticated(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse) override
    {
        if (iRequest.Document != QLatin1String("/slow"))
            return;
        // wait_for gives the lock up while it waits, so the test can take it to set SlowReleased.
        // SlowStarted is set under the same lock before the notification, so the test cannot miss
        // it. After 60 seconds the handler answers anyway, and a failed test does not leave the
        // server's thread stuck.
        std::unique_lock lock(Lock);
        SlowStarted = true;
        Changed.notify_all();
        Changed.wait_for(lock, std::chrono::seconds(60), [this] { return SlowReleased; });
        SetTextResponse(oResponse, QStringLiteral("slow"), QStringLiteral("text/plain"));
    }
    // Both flags are guarded by Lock: the handler sets the first, the test the second, and each
    // side announces its change through Changed.
    bool SlowStarted = false;
    bool SlowReleased = false;

    // Reached only after login and the permission check in Wire. For documents other than these
    // two kinds the response stays untouched.
    void HandleRequestRaw(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse) override
    {
        if (iRequest.Document == QLatin1String("/ws")) {
            oResponse.Upgrade = true;
        } else if (iRequest.Document.startsWith(QLatin1String("/files/"))) {
            // "/files/" is seven characters long, so "/files/sub/page.html" is looked up as
            // "sub/page.html". An empty result covers a path outside the root as well as one that
            // is no file, and both become the same 404.
            const QString file = TSimpleRESTServer::ResolveFileInRoot(fFileRoot, iRequest.Document.mid(7));
            if (file.isEmpty())
                throw ERESTException(404, QStringLiteral("Not found"), QStringLiteral("No such file"));
            oResponse.SendFile = true;
            oResponse.Filename = file;
        }
    }
    // Called from the server's side while the test waits on Changed. The entry joins endpoint and
    // text, as in "/ws from client", so one comparison checks both.
    void WSTextData(const TRESTWSTextDataEvent& iEvent) override
    {
        std::lock_guard lock(Lock);
        WSTexts << iEvent.Document + u' ' + iEvent.Data;
        Changed.notify_all();
    }

    // Guards WSTexts and the two flags of "/slow"; take it before reading any of them while the
    // server is active.
    std::mutex Lock;
    std::condition_variable Changed;
    QStringList WSTexts;

private:
    QString fFileRoot;
};

using TCurlResult = TCurlReply;

// Fixture with a user store, a folder of files, a plug-in and a server wired to it. SetUp leaves
// the server inactive: a test first sets limits, thread count or certificates on fServer and then
// calls Start, which binds the ports that Url and Raw read back. The server calls into the plug-in
// and the logs from its own threads, so shared state is read under a lock.
class WebServerTest : public UserStoreTest {
protected:
    void SetUp() override
    {
        UserStoreTest::SetUp();
        // Alice's permission is the class ID of the test plug-in. Bob's names another one, so he
        // can log in but does not reach the plug-in.
        AddUserWithAccess(QStringLiteral("alice"), QStringLiteral("secret"), QStringLiteral("TestPlugin"));
        AddUserWithAccess(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("OtherPlugin"));
        ASSERT_TRUE(QDir(fDir.path()).mkpath(QStringLiteral("www/sub")));
        WriteFile(QStringLiteral("www/sub/page.html"), "<p>page</p>");
        WriteFile(QStringLiteral("secret.txt"), "outside the root");
        // The link lies inside the root and its target outside, so a check of the path's text
        // alone would let it through; the real location has to be looked at.
        QFile::link(fDir.filePath(QStringLiteral("secret.txt")), fDir.filePath(QStringLiteral("www/link.txt")));
        fPlugin = MakeRef<TTestPlugin>(fDir.filePath(QStringLiteral("www")));
        Wire(fServer);
    }
    // The server must stop here, before the members go. It is declared first and so destroyed
    // last, after the plug-in, the logs and their lock, which its callbacks still use while it is
    // active.
    void TearDown() override
    {
        fServer.SetActive(false);
    }

    // iName is relative to the test's folder, and its directory must exist already. The file is
    // closed when the function returns, so the server or openssl can read the whole content
    // afterwards. A failed ASSERT leaves only this helper; the calling test goes on.
    void WriteFile(const QString& iName, const QByteArray& iContent)
    {
        QFile file(fDir.filePath(iName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(iContent);
    }

    // Stands in for the REST remote: every plug-in before authentication, the permitted ones
    // after it.
    void Wire(TSimpleAuthRESTServer& ioServer)
    {
        TSimpleAuthManager* store = fStore.get();
        // The aliasing constructor with an empty owner gives a pointer that counts no references
        // and deletes nothing. The store stays the fixture's, which must therefore outlive the
        // server's use of it.
        ioServer.fOnGetAuthManager = [store] { return std::shared_ptr<TSimpleAuthManager>(std::shared_ptr<void>(), store); };
        ioServer.fOnHandleJSONRequestUnauthenticated = [this](const TSimpleRESTJSONRequest& r, Ref<IPersistentStorage>& o) {
            fPlugin->HandleRequestUnauthenticated({r.Method, r.Document, r.Parameters, r.UploadDocument}, o);
        };
        ioServer.fOnHandleRawRequestUnauthenticated = [this](const TSimpleRESTRawRequest& r, TSimpleRESTRawResponse& o) {
            fPlugin->HandleRequestRawUnauthenticated({r.Method, r.Document, r.Parameters}, o);
        };
        // Without the permission the response stays null, and the server answers 404 just as for
        // an unknown path. Bob's request shows this.
        ioServer.fOnHandleJSONRequestAuthenticated = [this](const TSimpleRESTJSONRequest& r, Ref<IPersistentStorage>& o) {
            if (Permitted(r.Context))
                fPlugin->HandleRequest({r.Method, r.Document, r.Parameters, r.UploadDocument}, o);
        };
        ioServer.fOnHandleRawRequestAuthenticated = [this](const TSimpleRESTRawRequest& r, TSimpleRESTRawResponse& o) {
            if (Permitted(r.Context))
                fPlugin->HandleRequestRaw({r.Method, r.Document, r.Parameters}, o);
        };
        // Only the endpoint and the text are handed on; the plug-in gets no context and no
        // parameters.
        ioServer.fOnWSTextData = [this](const QString& d, TSimpleWSConnection*, const QString& t) {
            fPlugin->WSTextData({nullptr, d, {}, t});
        };
        // Runs on the server's threads, hence the lock. A test that holds fLogLock while it waits
        // for an answer would block the server here.
        ioServer.fOnLogRequest = [this](const QString& l) {
            std::lock_guard lock(fLogLock);
            fLog << l;
        };
        ioServer.fOnLogError = [this](const QString& l) {
            std::lock_guard lock(fLogLock);
            fErrors << l;
        };
    }
    // The cast yields null for an absent context or one of another type, and both count as not
    // permitted. The list is split at commas and compared entry by entry: "OtherPlugin,TestPlugin"
    // lets the plug-in in, while "TestPlugins" would not, as a plain text search would.
    bool Permitted(TBaseRESTContext* iContext)
    {
        auto* context = dynamic_cast<TSimpleAuthRESTContext*>(iContext);
        return context && context->AuthInfo.Permissions &&
               context->AuthInfo.Permissions->AsString().split(u',').contains(fPlugin->GetObjectClassID());
    }

    // One round of the pipelining test over plain HTTP or TLS. It expects the server inactive,
    // fLog empty and, for TLS, the certificates made, because it starts the server itself and
    // counts answers by the lines in fLog.
    void PipelineWithoutReading(bool iTLS);

    // Port 0 lets the system choose a free port, so test runs side by side do not collide;
    // BoundPort and BoundSSLPort tell which one it was. Whatever else a test changes on fServer is
    // set before this call.
    void Start(TSimpleRESTServerMode iMode = TSimpleRESTServerMode::smHTTP)
    {
        fServer.fServerMode = iMode;
        fServer.fPort = 0;
        fServer.fSSLPort = 0;
        fServer.fListenAddress = QStringLiteral("127.0.0.1");
        fServer.SetActive(true);
    }
    // Valid only after Start, since the port is not known earlier.
    QString Url(const QString& iPath) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(fServer.BoundPort()).arg(iPath);
    }

    TCurlResult Curl(const QStringList& iArgs) { return RunCurl(iArgs); }

    // Sends raw bytes on a new connection and reads until the server closes or 10 s pass.
    QByteArray Raw(const QByteArray& iBytes, bool* oClosed = nullptr)
    {
        // A plain socket sends requests curl would refuse to build, byte for byte as given.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(fServer.BoundPort()));
        if (!socket.waitForConnected(10000))
            return "NO CONNECTION";
        socket.write(iBytes);
        socket.waitForBytesWritten(10000);
        QByteArray answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The short waits let the loop look at the state and the deadline in turn. A connection
        // the server keeps open costs the full 10 seconds, which is why well-formed requests given
        // to Raw ask for "Connection: close".
        while (socket.state() == QAbstractSocket::ConnectedState && std::chrono::steady_clock::now() < deadline) {
            socket.waitForReadyRead(200);
            answer += socket.readAll();
        }
        // Bytes that came together with the close are still in the socket's buffer after the loop
        // has ended.
        answer += socket.readAll();
        // False means the deadline passed with the connection still open.
        if (oClosed)
            *oClosed = socket.state() != QAbstractSocket::ConnectedState;
        return answer;
    }

    // Returns the exit code and the output, with standard error mixed in because openssl reports
    // much of what the tests look for there. File names in iArgs are relative to the test's
    // folder. Closing the input after iInput gives openssl an end of file, so it cannot wait for
    // more.
    std::pair<int, QByteArray> OpenSSL(const QStringList& iArgs, const QByteArray& iInput = {})
    {
        QProcess process;
        process.setWorkingDirectory(fDir.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), iArgs);
        process.write(iInput);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        return std::make_pair(process.exitCode(), process.readAll());
    }
    // A test authority and a server certificate for localhost and 127.0.0.1 signed by it.
    void MakeCertificates()
    {
        auto run = [&](const QStringList& iArgs) { return OpenSSL(iArgs); };
        // Clients compare the host they connect to with these names, so both ways of addressing
        // the server in the tests are listed.
        WriteFile(QStringLiteral("san.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        // Three steps that build on each other: a self-signed authority, then a key and a signing
        // request for the server, then the server's certificate signed by the authority. "-nodes"
        // leaves the keys without a passphrase, so nothing stops to ask for one.
        ASSERT_EQ(run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Sendalon Test CA")}).first, 0);
        ASSERT_EQ(run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                       QStringLiteral("server.key"), QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}).first, 0);
        ASSERT_EQ(run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"), QStringLiteral("-CA"),
                       QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                       QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("san.ext")}).first, 0);
        // Picked up when the server is next activated, so this function runs before Start.
        fServer.fSSLCertificateFile = fDir.filePath(QStringLiteral("server.pem"));
        fServer.fSSLKeyFile = fDir.filePath(QStringLiteral("server.key"));
        fServer.fSSLRootCertificateFile = fDir.filePath(QStringLiteral("ca.pem"));
    }

    // Returns a copy made under the lock, so the caller can walk through it while the server goes
    // on adding lines.
    QStringList Log()
    {
        std::lock_guard lock(fLogLock);
        return fLog;
    }

    TSimpleAuthRESTServer fServer;
    Ref<TTestPlugin> fPlugin;
    // Guards fLog and fErrors, which the server's callbacks fill from its own threads.
    std::mutex fLogLock;
    QStringList fLog, fErrors;
};

// Only the encoded credentials, without the word "Basic", because the WebSocket client script
// takes them bare while the raw requests put the header text in front.
QByteArray Basic(const char* iUserPassword)
{
    return QByteArray(iUserPassword).toBase64();
}

}  // namespace

TEST_F(WebServerTest, AuthenticationAndRoutesOverCurl)
{
    Start();
    // Before authentication: the plug-in's public answer.
    auto open = Curl({Url(QStringLiteral("/public"))});
    EXPECT_EQ(open.Status, 200);
    EXPECT_EQ(open.Body, QByteArray("\"hello\""));

    // The same server that answered "/public" asks for a login here, because the plug-in left this
    // path unanswered before authentication.
    auto anonymous = Curl({Url(QStringLiteral("/status/onair"))});
    EXPECT_EQ(anonymous.Status, 401);
    EXPECT_TRUE(anonymous.Headers.contains("WWW-Authenticate: Basic realm=\"RESTRemote\"")) << anonymous.Headers.constData();
    EXPECT_EQ(Curl({QStringLiteral("-u"), QStringLiteral("alice:wrong"), Url(QStringLiteral("/status/onair"))}).Status, 401);

    auto basic = Curl({QStringLiteral("-u"), QStringLiteral("alice:secret"), Url(QStringLiteral("/status/onair"))});
    EXPECT_EQ(basic.Status, 200);
    EXPECT_EQ(basic.Body.trimmed(), QByteArray("true"));
    EXPECT_TRUE(basic.Headers.contains("Content-Type: application/json; charset=UTF-8")) << basic.Headers.constData();

    // Bob is a valid user, but the plug-in is not his: it never sees the request.
    EXPECT_EQ(Curl({QStringLiteral("-u"), QStringLiteral("bob:pw"), Url(QStringLiteral("/status/onair"))}).Status, 404);

    // Token grant, then bearer access.
    auto grant = Curl({QStringLiteral("-d"), QStringLiteral("grant_type=password&username=alice&password=secret"),
                       Url(QStringLiteral("/auth/token"))});
    ASSERT_EQ(grant.Status, 200) << grant.Body.constData();
    const QJsonObject token = QJsonDocument::fromJson(grant.Body).object();
    EXPECT_EQ(token.value(QStringLiteral("token_type")).toString(), QStringLiteral("bearer"));
    // The token is opaque to the client; the test checks its length and then uses it as it came.
    const QString accessToken = token.value(QStringLiteral("access_token")).toString();
    ASSERT_EQ(accessToken.size(), 16);
    auto bearer = Curl({QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + accessToken,
                        Url(QStringLiteral("/runtimedata/one/two"))});
    EXPECT_EQ(bearer.Status, 200);
    EXPECT_EQ(bearer.Body, QByteArray("\"one/two\""));
    EXPECT_EQ(Curl({QStringLiteral("-H"), QStringLiteral("Authorization: Bearer nonsense"), Url(QStringLiteral("/status/onair"))}).Status, 401);

    // A refused password grant is refused, not asked for basic credentials.
    auto refused = Curl({QStringLiteral("-d"), QStringLiteral("grant_type=password&username=alice&password=nope"),
                         Url(QStringLiteral("/auth/token"))});
    EXPECT_EQ(refused.Status, 403);
    EXPECT_EQ(refused.Body, QByteArray("Access denied"));

    // Errors of handlers.
    auto fail = Curl({QStringLiteral("-u"), QStringLiteral("alice:secret"), Url(QStringLiteral("/fail"))});
    EXPECT_EQ(fail.Status, 400);
    // The message of an ERESTException serves twice, as the reason text of the status line and as
    // the body.
    EXPECT_TRUE(fail.Headers.startsWith("HTTP/1.1 400 Missing command\r\n")) << fail.Headers.constData();
    EXPECT_EQ(fail.Body, QByteArray("Missing command"));
    auto crash = Curl({QStringLiteral("-u"), QStringLiteral("alice:secret"), Url(QStringLiteral("/crash"))});
    EXPECT_EQ(crash.Status, 500);
    EXPECT_EQ(crash.Body, QByteArray("handler broke"));
    auto missing = Curl({QStringLiteral("-u"), QStringLiteral("alice:secret"), Url(QStringLiteral("/nothing"))});
    EXPECT_EQ(missing.Status, 404);
    EXPECT_EQ(missing.Body, QByteArray("The requested resource was not found"));

    // Taken after the last request on purpose: the server's log callbacks need the same lock.
    std::lock_guard lock(fLogLock);
    // Of the refused and failed requests above, only the unexpected exception is an error of the
    // server. The 400, 401, 403 and 404 answers appear in the access log alone.
    EXPECT_EQ(fErrors, QStringList{QStringLiteral("handler broke")});
    ASSERT_FALSE(fLog.isEmpty());
    // The first line belongs to "/public", the first request of the test. The agent is compared
    // only up to "curl/", so the installed version does not matter.
    EXPECT_TRUE(fLog.first().startsWith(QStringLiteral("127.0.0.1 - \"-\" [")));
    EXPECT_TRUE(fLog.first().contains(QStringLiteral("\"GET /public HTTP/1.1\" 200 - \"-\" \"curl/"))) << fLog.first().toStdString();
}

// A message that quotes a request value never becomes a header: with a line break or another
// control character in it the status line carries the usual reason text instead.
TEST_F(WebServerTest, ErrorMessagesCannotInjectHeaders)
{
    Start();
    // A printable message goes into the status line as it is. The other rows try the line break as
    // a pair, each half of it alone, and a control character that breaks no line; all of them must
    // fall back to the usual reason.
    const struct {
        const char* Query;
        const char* StatusLine;
    } cases[] = {
        {"v=plain", "HTTP/1.1 400 Unknown value: plain\r\n"},
        {"v=x%0d%0aSet-Cookie:%20stolen=1", "HTTP/1.1 400 Bad Request\r\n"},
        {"v=x%0aSet-Cookie:%20stolen=1", "HTTP/1.1 400 Bad Request\r\n"},
        {"v=x%0dSet-Cookie:%20stolen=1", "HTTP/1.1 400 Bad Request\r\n"},
        {"v=bell%07", "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Query);
        const QByteArray answer = Raw("GET /quote?" + QByteArray(c.Query) + " HTTP/1.1\r\nAuthorization: Basic " + Basic("alice:secret") +
                                      "\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(answer.startsWith(c.StatusLine)) << answer.constData();
        // Only the head is searched, since the body may quote the value without harm to the
        // headers.
        const QByteArray head = answer.left(answer.indexOf("\r\n\r\n"));
        EXPECT_FALSE(head.contains("Set-Cookie")) << head.constData();
    }
}

// Failed logins from one address: after the free ones that address waits (answered 429 even
// with the right password, logged once per wait), requests without login go on, and once the
// wait is over the right password works again.
TEST_F(WebServerTest, FailedLoginsMakeTheAddressWaitWithoutLockingItOut)
{
    // The throttle reads this instead of the real clock, so the test passes a minute in no time.
    // It is atomic because the server's thread reads it while the test moves it.
    std::atomic<std::int64_t> nowMs{0};
    // Two failures are free and the wait that follows lasts 60000 ms. With the clock at 0 the
    // third failure starts a wait that ends at 60000.
    fServer.fThrottle.Configure({2, std::chrono::milliseconds(60000), std::chrono::milliseconds(120000), 100},
                                [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load())); });
    QStringList warnings;
    std::mutex warningLock;
    fServer.fOnLogWarning = [&](const QString& iText) {
        std::lock_guard lock(warningLock);
        warnings << iText;
    };
    Start();
    // The fifth row repeats the wrong password during the wait: it gets 429 and not 401, so the
    // password is not looked at. The last row shows that a request without a login is not held
    // back.
    const struct {
        const char* Login;  // null: none
        const char* Path;
        int Status;
    } steps[] = {
        {"alice:wrong", "/status/onair", 401},
        {"alice:wrong", "/status/onair", 401},
        {"alice:wrong", "/status/onair", 401},   // the third starts the wait
        {"alice:secret", "/status/onair", 429},  // unchecked while it lasts
        {"alice:wrong", "/status/onair", 429},
        {nullptr, "/public", 200},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.Login ? step.Login : "-") + " " + step.Path);
        QStringList args;
        if (step.Login)
            args << QStringLiteral("-u") << QString::fromLatin1(step.Login);
        const TCurlResult answer = Curl(args + QStringList{Url(QString::fromLatin1(step.Path))});
        EXPECT_EQ(answer.Status, step.Status) << answer.Headers.constData();
        // Exactly 60 seconds each time, because the clock stands still between the requests.
        if (step.Status == 429)
            EXPECT_TRUE(answer.Headers.contains("Retry-After: 60\r\n")) << answer.Headers.constData();
    }
    {
        std::lock_guard lock(warningLock);
        // One warning for the whole wait, although two more logins were refused during it.
        EXPECT_EQ(warnings, QStringList{QStringLiteral("Repeated failed logins from 127.0.0.1: its next login is checked in 60000 ms")});
    }
    // Moves the clock to the very millisecond at which the wait ends; from then on a login is
    // checked again.
    nowMs += 60000;
    EXPECT_EQ(Curl({QStringLiteral("-u"), QStringLiteral("alice:secret"), Url(QStringLiteral("/status/onair"))}).Status, 200);
    // The success ended the streak: the next mistake is a free one again.
    EXPECT_EQ(Curl({QStringLiteral("-u"), QStringLiteral("alice:wrong"), Url(QStringLiteral("/status/onair"))}).Status, 401);
}

TEST_F(WebServerTest, JSONBodiesParametersAndChunkedUploads)
{
    Start();
    const QString auth = QStringLiteral("alice:secret");
    // The charset after the media type must not keep the body from being read as JSON. In the
    // query '+' becomes a space and "%43" a 'C', so "a+b%43" arrives as "a bC".
    auto json = Curl({QStringLiteral("-u"), auth, QStringLiteral("-H"), QStringLiteral("Content-Type: application/json; charset=utf-8"),
                      QStringLiteral("--data-binary"), QStringLiteral("{\"a\":[1,2]}"), Url(QStringLiteral("/echo?x=a+b%43"))});
    ASSERT_EQ(json.Status, 200) << json.Body.constData();
    QJsonObject echoed = QJsonDocument::fromJson(json.Body).object();
    EXPECT_EQ(echoed.value(QStringLiteral("body")).toObject().value(QStringLiteral("a")).toArray().size(), 2);
    EXPECT_EQ(echoed.value(QStringLiteral("parameters")).toString(), QStringLiteral("x=a bC"));

    // Form body first, then the query.
    auto form = Curl({QStringLiteral("-u"), auth, QStringLiteral("-d"), QStringLiteral("f=1"), Url(QStringLiteral("/echo?q=2"))});
    EXPECT_EQ(QJsonDocument::fromJson(form.Body).object().value(QStringLiteral("parameters")).toString(), QStringLiteral("f=1|q=2"));
    // The same kind of text under another content type is neither parsed as JSON nor taken for
    // form parameters: the body echoes as null and the query alone remains.
    auto text = Curl({QStringLiteral("-u"), auth, QStringLiteral("-H"), QStringLiteral("Content-Type: text/plain"),
                      QStringLiteral("--data-binary"), QStringLiteral("{\"a\":1}"), Url(QStringLiteral("/echo?q=2"))});
    echoed = QJsonDocument::fromJson(text.Body).object();
    EXPECT_TRUE(echoed.value(QStringLiteral("body")).isNull());
    EXPECT_EQ(echoed.value(QStringLiteral("parameters")).toString(), QStringLiteral("q=2"));

    // A chunked upload of 300 kB arrives whole.
    const QString big = fDir.filePath(QStringLiteral("big.json"));
    // A JSON object with one string of 300000 characters, so that the echo's length shows whether
    // a piece was lost or doubled on the way.
    WriteFile(QStringLiteral("big.json"), "{\"s\":\"" + QByteArray(300000, 'z') + "\"}");
    // Setting this header makes curl send the file in chunks instead of declaring its length; '@'
    // makes it read the body from the file.
    auto chunked = Curl({QStringLiteral("-u"), auth, QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                         QStringLiteral("-H"), QStringLiteral("Transfer-Encoding: chunked"), QStringLiteral("--data-binary"),
                         QStringLiteral("@") + big, Url(QStringLiteral("/echo"))});
    ASSERT_EQ(chunked.Status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(chunked.Body).object().value(QStringLiteral("body")).toObject().value(QStringLiteral("s")).toString().size(), 300000);

    // Keep-alive: several requests on one connection (curl reuses it for URLs given together).
    auto several = Curl({QStringLiteral("-u"), auth, Url(QStringLiteral("/status/onair")), Url(QStringLiteral("/runtimedata/x")),
                         QStringLiteral("-v")});
    // The second URL has no -o of its own: its body goes to standard output between the codes.
    EXPECT_EQ(several.Out, QByteArray("200\"x\"200"));
    EXPECT_EQ(several.Headers.count("HTTP/1.1 200"), 2);
    // Two 200 answers alone would also come over two connections. Curl's verbose text is what
    // shows that the second request used the first one's.
    EXPECT_TRUE(several.Err.contains("Re-using existing connection")) << several.Err.constData();
}

TEST_F(WebServerTest, FileRepliesStayInsideTheirRoot)
{
    Start();
    const QString auth = QStringLiteral("alice:secret");
    auto page = Curl({QStringLiteral("-u"), auth, Url(QStringLiteral("/files/sub/page.html"))});
    EXPECT_EQ(page.Status, 200);
    EXPECT_EQ(page.Body, QByteArray("<p>page</p>"));
    EXPECT_TRUE(page.Headers.contains("Content-Type: text/html")) << page.Headers.constData();
    // Ways out of the root, plain, percent-encoded, from a subfolder and through the link, then a
    // directory and a name that does not exist. All get the same 404, so the answer does not tell
    // whether something lies outside.
    const char* const refused[] = {"/files/../secret.txt", "/files/%2e%2e/secret.txt", "/files/sub/../../secret.txt",
                                   "/files/link.txt", "/files/sub", "/files/none.html"};
    for (const char* path : refused) {
        // Without this option curl would shorten the ".." parts itself, and the server would never
        // see them.
        auto answer = Curl({QStringLiteral("--path-as-is"), QStringLiteral("-u"), auth, Url(QString::fromLatin1(path))});
        EXPECT_EQ(answer.Status, 404) << path;
        EXPECT_FALSE(answer.Body.contains("outside the root")) << path;
    }
    // Called directly, with a leading slash and a "." step: the result is the canonical path, with
    // neither left in it.
    EXPECT_EQ(TSimpleRESTServer::ResolveFileInRoot(fDir.filePath(QStringLiteral("www")), QStringLiteral("/sub/./page.html")),
              QFileInfo(fDir.filePath(QStringLiteral("www/sub/page.html"))).canonicalFilePath());
}

// Answers far larger than what the system takes at once, to a client that reads nothing at
// first and then reads slowly: a file and a long JSON answer, pipelined on one kept-alive
// connection with a small answer after them, each arrives whole and in order, and the connection
// closes after the last as it asked.
TEST_F(WebServerTest, LargeAnswersReachASlowReaderWholeAndInOrder)
{
    // Ten bytes per entry, a tag and the entry's number, such as "f000000012" for entry 12. As no
    // two entries are alike, a block that is lost, repeated or moved changes the content, which a
    // constant filling would hide.
    auto pattern = [](int iCount, char iTag) {
        QByteArray bytes;
        for (int i = 0; i < iCount; ++i)
            bytes += iTag + QByteArray::number(i).rightJustified(9, '0');
        return bytes;
    };
    const QByteArray file = pattern(600 * 1024, 'f');  // 6 MiB
    WriteFile(QStringLiteral("www/big.bin"), file);
    const QByteArray text = pattern(60 * 1024, 'j');   // 600 KiB in one JSON answer
    // Over TLS the socket tells of bytes written while an answer is still being handed to it:
    // the next answer must not slip in between a file's head and its body.
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        // The second round starts the same server in another mode, so it has to be inactive before
        // its settings change.
        fServer.SetActive(false);
        if (tls) {
            // An ASSERT inside the helper returns only from the helper; this wrapper ends the test
            // as well, instead of starting TLS without its files.
            ASSERT_NO_FATAL_FAILURE(MakeCertificates());
        }
        Start(tls ? TSimpleRESTServerMode::smBoth : TSimpleRESTServerMode::smHTTP);

        const QByteArray login = "Authorization: Basic " + QByteArray("alice:secret").toBase64() + "\r\n";
        const QByteArray json = '"' + text + '"';
        // Three requests in one write. Only the last asks to close, so the first two answers must
        // leave the connection open. The JSON body is one string, 614400 characters and two
        // quotes, hence a declared length of 614402.
        const QByteArray requests = "GET /files/big.bin HTTP/1.1\r\nHost: x\r\n" + login + "\r\n" +
                                    "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + login +
                                    "Content-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json +
                                    "GET /public HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        // A QSslSocket that is never told to encrypt works as a plain socket, so both rounds share
        // the code. The small receive buffer is asked for before connecting, and the read limit
        // keeps Qt from taking more out of the system, so the server's answers back up quickly.
        QSslSocket socket;
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        socket.setReadBufferSize(4096);
        if (tls) {
            // The system does not know the test's authority. Whether the certificate verifies is
            // checked in the TLS test with curl.
            socket.setPeerVerifyMode(QSslSocket::VerifyNone);
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(fServer.BoundSSLPort()));
            ASSERT_TRUE(socket.waitForEncrypted(30000)) << socket.errorString().toStdString();
        } else {
            socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(fServer.BoundPort()));
            ASSERT_TRUE(socket.waitForConnected(10000));
        }
        socket.write(requests);
        // At most five seconds, and it may end with bytes left over, since a server that cannot
        // send may stop reading. The loop below sends what remains.
        for (int i = 0; i < 50 && socket.bytesToWrite() > 0; ++i)
            socket.waitForBytesWritten(100);
        // Time in which nothing is read, so the server runs into the full buffers before the
        // client starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        // Zero lifts the limit, and the client begins to take what has piled up.
        socket.setReadBufferSize(0);
        QByteArray received;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (socket.state() == QAbstractSocket::ConnectedState && std::chrono::steady_clock::now() < deadline) {
            // The requests must keep going out while answers come in; otherwise the last request
            // might never reach the server and its answer would not come.
            if (socket.bytesToWrite() > 0)
                socket.waitForBytesWritten(10);
            socket.waitForReadyRead(100);
            received += socket.read(256 * 1024);  // a piece at a time
        }
        received += socket.readAll();
        EXPECT_NE(socket.state(), QAbstractSocket::ConnectedState) << "closed after the last answer";

        // The answers one after the other: status, headers, a body of the length they give.
        QList<std::pair<QByteArray, QByteArray>> answers;
        // Walks the stream by the lengths the answers declare. A single byte too many or too few
        // puts the next head in the wrong place and shows up there.
        for (qsizetype at = 0; at < received.size();) {
            const qsizetype end = received.indexOf("\r\n\r\n", at);
            ASSERT_GE(end, 0) << "an answer's head is cut off";
            const QByteArray head = received.mid(at, end - at);
            const qsizetype field = head.indexOf("Content-Length: ");
            ASSERT_GE(field, 0) << head.constData();
            // 16 is the length of "Content-Length: "; the number runs to the end of that header
            // line.
            const qsizetype length = head.mid(field + 16, head.indexOf("\r\n", field) - field - 16).toLongLong();
            ASSERT_LE(end + 4 + length, received.size()) << "an answer's body is cut off";
            answers.append({head, received.mid(end + 4, length)});
            // Four bytes for the blank line after the head, then the body: a 100-byte head with
            // the seven bytes of "hello" in quotes puts the next answer 111 bytes further on.
            at = end + 4 + length;
        }
        ASSERT_EQ(answers.size(), 3);
        EXPECT_TRUE(answers[0].first.startsWith("HTTP/1.1 200")) << answers[0].first.constData();
        // Compared as a truth value, so that a difference does not print megabytes.
        EXPECT_TRUE(answers[0].second == file) << "the file arrived changed";
        EXPECT_TRUE(answers[1].first.startsWith("HTTP/1.1 200")) << answers[1].first.constData();
        const QJsonObject echoed = QJsonDocument::fromJson(answers[1].second).object();
        EXPECT_TRUE(echoed.value(QStringLiteral("body")).toString().toLatin1() == text) << "the JSON answer arrived changed";
        EXPECT_EQ(answers[2].second, QByteArray("\"hello\""));
    }
}

TEST_F(WebServerTest, MalformedRequestsAreAnsweredAndServingGoesOn)
{
    // One MiB. The chunk length 200000 in the table is hexadecimal, that is 2 MiB, so that row
    // must be refused on the length line alone, before any data.
    fServer.fLimits.MaxBodyBytes = 1 << 20;
    Start();
    const QByteArray auth = "Authorization: Basic " + Basic("alice:secret") + "\r\n";
    // Most rows do not ask for the connection to be closed, and it must close all the same,
    // because after a broken request nobody can tell where the next one begins. The endless header
    // never reaches its blank line, so its refusal cannot wait for a whole head.
    const struct { const char* Name; QByteArray Request; const char* Answer; } cases[] = {
        {"bad request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400"},
        {"request line with four words", "GET / x HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"unknown version", "GET / HTTP/2.5\r\n\r\n", "HTTP/1.1 505"},
        {"header without colon", "GET /public HTTP/1.1\r\nHost x\r\n\r\n", "HTTP/1.1 400"},
        {"oversized header", "GET /public HTTP/1.1\r\nX-Big: " + QByteArray(40000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
        {"endless header", "GET /public HTTP/1.1\r\nX-Big: " + QByteArray(200000, 'a'), "HTTP/1.1 431"},
        {"bad chunk length", "POST /echo HTTP/1.1\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\nZZ\r\nxx\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"chunk without its end", "POST /echo HTTP/1.1\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n2\r\nxxyy\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"oversized chunked body", "POST /echo HTTP/1.1\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n200000\r\n", "HTTP/1.1 413"},
        {"oversized declared body", "POST /echo HTTP/1.1\r\n" + auth + "Content-Length: 99999999999\r\n\r\n", "HTTP/1.1 413"},
        {"bad content length", "POST /echo HTTP/1.1\r\n" + auth + "Content-Length: 12x\r\n\r\n", "HTTP/1.1 400"},
        {"length and chunked", "POST /echo HTTP/1.1\r\n" + auth + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 400"},
        {"bad JSON", "POST /echo HTTP/1.1\r\n" + auth + "Content-Type: application/json\r\nContent-Length: 4\r\nConnection: close\r\n\r\n{bad",
         "HTTP/1.1 400"},
        {"websocket without key", "GET /ws HTTP/1.1\r\n" + auth + "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 400"},
        {"websocket of version 8", "GET /ws HTTP/1.1\r\n" + auth + "Upgrade: websocket\r\nSec-WebSocket-Version: 8\r\nSec-WebSocket-Key: a2V5\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 426"},
        {"bad WebSocket frame",
         "GET /ws HTTP/1.1\r\n" + auth + "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
             "\x09\x80\x01\x02\x03\x04",
         "HTTP/1.1 101"},
    };
    for (const auto& c : cases) {
        {
            // Emptied for each row, so that the last access line belongs to this row's request and
            // the errors left after the loop are those of the final row.
            std::lock_guard lock(fLogLock);
            fLog.clear();
            fErrors.clear();
        }
        bool closed = false;
        const QByteArray answer = Raw(c.Request, &closed);
        // Only the beginning is printed on a failure, since an answer can be long.
        EXPECT_TRUE(answer.startsWith(c.Answer)) << c.Name << ": " << answer.left(200).constData();
        EXPECT_TRUE(closed) << c.Name;
        // Every refused request is in the access log with its status.
        const QStringList log = Log();
        // "HTTP/1.1 " takes nine characters, so the next three are the status: "HTTP/1.1 431"
        // gives "431".
        const QByteArray status = QByteArray(c.Answer).mid(9, 3);
        // The row with the bad frame is accepted with 101 first and broken off later, so its line
        // in the log carries 500. The quote and spaces around the number keep it from matching
        // digits elsewhere in the line.
        EXPECT_TRUE(!log.isEmpty() && log.last().contains(QLatin1String("\" ") + QString::fromLatin1(status == "101" ? "500" : status) + u' '))
            << c.Name << ": " << log.join(u'\n').toStdString();
        // A new connection must be served normally after each refusal. Its own log line does no
        // harm, as the next row starts with empty logs.
        auto after = Curl({Url(QStringLiteral("/public"))});
        EXPECT_EQ(after.Status, 200) << "after " << c.Name;
    }
    std::lock_guard lock(fLogLock);
    // The frame error of the final row is the one entry since the last clearing; refused requests
    // before the upgrade are not errors of the server.
    EXPECT_EQ(fErrors.size(), 1);
    EXPECT_TRUE(!fErrors.isEmpty() && fErrors.last().startsWith(QLatin1String("WebSocket protocol violation: control frame without FIN")));
}

TEST_F(WebServerTest, PipeliningClientThatDoesNotReadIsNotServedAhead)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        // Stopped before the log is cleared, so that no late line of the round before can enter
        // the new count.
        fServer.SetActive(false);
        if (tls) {
            ASSERT_NO_FATAL_FAILURE(MakeCertificates());
        }
        {
            std::lock_guard lock(fLogLock);
            fLog.clear();
        }
        PipelineWithoutReading(tls);
    }
}

void WebServerTest::PipelineWithoutReading(bool iTLS)
{
    // Half the size of one "/bulk" answer, so a single answer the system does not take already
    // exceeds it.
    constexpr std::int64_t cBacklog = 16 * 1024;
    fServer.fLimits.MaxWriteBacklog = cBacklog;
    Start(iTLS ? TSimpleRESTServerMode::smBoth : TSimpleRESTServerMode::smHTTP);
    // The kernel takes answers into its socket buffers before the server's own backlog grows, and
    // how much it takes depends on the machine. Ask for twice what the largest buffers could hold,
    // so answering them all means the server served ahead of its reader.
    auto largestBuffer = [](const char* iPath) -> std::int64_t {
        QFile file(QString::fromLatin1(iPath));
        if (!file.open(QIODevice::ReadOnly))
            return 64 * 1024 * 1024;
        const auto fields = QString::fromLatin1(file.readAll()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        return fields.size() == 3 ? std::max<std::int64_t>(fields[2].toLongLong(), 1) : 64 * 1024 * 1024;
    };
    const std::int64_t buffered = largestBuffer("/proc/sys/net/ipv4/tcp_wmem") + largestBuffer("/proc/sys/net/ipv4/tcp_rmem") + cBacklog;
    // With a largest send buffer of 4 MiB and a receive buffer of 6 MiB, buffered is 10502144
    // bytes; twice that divided by 32768 gives 641, and 50 more make 691 requests.
    const int cRequests = int(2 * buffered / cBulkAnswerChars) + 50;
    QByteArray requests;
    for (int i = 0; i < cRequests; ++i)
        requests += "GET /bulk HTTP/1.1\r\nHost: x\r\n\r\n";
    QSslSocket socket;
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    socket.setReadBufferSize(4096);
    if (iTLS) {
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(fServer.BoundSSLPort()));
        ASSERT_TRUE(socket.waitForEncrypted(30000)) << socket.errorString().toStdString();
    } else {
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(fServer.BoundPort()));
        ASSERT_TRUE(socket.waitForConnected(10000));
    }
    // Only queues the requests in the socket; they go out in the loops below while it waits.
    socket.write(requests);
    // Let the server go as far as it will: until its count of answers stands still for half a second.
    int answeredWhileStalled = -1;
    // Counts the rounds in a row in which the number of log lines did not change; five rounds of
    // about 100 ms make the half second.
    int still = 0;
    for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         still < 5 && answeredWhileStalled < cRequests && std::chrono::steady_clock::now() < giveUp;) {
        // Under TLS, bytes already encrypted are counted apart from those still waiting for
        // encryption, so both must be empty before the requests are out. With nothing to write the
        // wait would return at once and the loop would spin, hence the sleep instead.
        if (socket.bytesToWrite() > 0 || (iTLS && socket.encryptedBytesToWrite() > 0))
            socket.waitForBytesWritten(100);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // One access line per answered request, so the log's length shows the server's progress
        // without reading a byte from the socket, which would let it go on.
        const int now = int(Log().size());
        // The count starts at -1, so the first round never passes for standing still, even with no
        // answer yet.
        still = now == answeredWhileStalled ? still + 1 : 0;
        answeredWhileStalled = now;
    }
    // The server answers only as far as the client takes its answers.
    EXPECT_GT(answeredWhileStalled, 0) << "the requests reached the server";
    // Had the server answered every request by now, it would have gathered the answers in its own
    // memory, as the system's buffers cannot hold them all.
    EXPECT_LT(answeredWhileStalled, cRequests);
    // Another client is served meanwhile.
    EXPECT_EQ(Curl({Url(QStringLiteral("/public"))}).Status, 200);

    // From here on the client reads without a limit, and the server must pick up where it stopped.
    socket.setReadBufferSize(0);
    QByteArray answers;
    // The end of a "/bulk" answer: a closing quote after a run of 'b'. The opening quote follows
    // the head and so cannot match.
    const QByteArray bulkEnd = QByteArray(64, 'b') + '"';
    int answered = 0;
    // Some 75 MB come back; a slow machine takes minutes for them. Give up only when nothing at
    // all arrives for a long while or the connection is gone, not after a fixed total time.
    auto lastProgress = std::chrono::steady_clock::now();
    while (answered < cRequests && std::chrono::steady_clock::now() - lastProgress < std::chrono::seconds(60)) {
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(10);
        // A short wait, so that the unsent requests get their turn in each round.
        socket.waitForReadyRead(100);
        const QByteArray piece = socket.readAll();
        // Data still buffered after a close is counted first; only an empty read on a closed
        // connection ends the loop.
        if (!piece.isEmpty())
            lastProgress = std::chrono::steady_clock::now();
        else if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        answers += piece;
        // Count whole answers as they come and keep only the unfinished one.
        for (qsizetype end = answers.indexOf(bulkEnd); end >= 0; end = answers.indexOf(bulkEnd)) {
            // What remains always begins where the previous answer ended, so a whole answer must
            // start with its status line. One that is out of step is removed but not counted, and
            // the total falls short.
            answered += answers.startsWith("HTTP/1.1 200 OK") ? 1 : 0;
            answers.remove(0, end + bulkEnd.size());
        }
    }
    EXPECT_EQ(answered, cRequests);
    // None of the requests asked for a close, so having been held back must not cost the client
    // its connection.
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState) << "the server kept the connection";
    // Besides this client's requests, the log holds the one of the client served meanwhile.
    EXPECT_EQ(Log().size(), cRequests + 1) << "every request was answered once";
}

TEST_F(WebServerTest, SlowHeadsAndTooManyConnectionsAreCut)
{
    // One second to complete a head and two connections at once, small enough to reach both limits
    // quickly.
    fServer.fLimits.IdleTimeoutMs = 1000;
    fServer.fLimits.MaxConnections = 2;
    Start();
    // A head sent a byte at a time must still be complete within the idle time.
    QTcpSocket slow;
    slow.connectToHost(QStringLiteral("127.0.0.1"), quint16(fServer.BoundPort()));
    ASSERT_TRUE(slow.waitForConnected(10000));
    slow.write("GET /public HTTP/1.1\r\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (slow.state() == QAbstractSocket::ConnectedState && std::chrono::steady_clock::now() < deadline) {
        // A byte about every 250 ms, well inside the idle time. If each byte started the time
        // anew, the connection would last until the deadline and the check after the loop would
        // fail.
        slow.write("X");
        slow.waitForBytesWritten(1000);
        slow.waitForDisconnected(250);
    }
    EXPECT_NE(slow.state(), QAbstractSocket::ConnectedState);

    QTcpSocket first, second, third;
    for (QTcpSocket* socket : {&first, &second}) {
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(fServer.BoundPort()));
        ASSERT_TRUE(socket->waitForConnected(10000));
        // Answered: the server holds the connection.
        socket->write("GET /public HTTP/1.1\r\n\r\n");
        // A connection made is not yet one the server has taken up. The answer proves it has, so
        // the third below really is one too many.
        ASSERT_TRUE(socket->waitForReadyRead(10000));
        socket->readAll();
    }
    third.connectToHost(QStringLiteral("127.0.0.1"), quint16(fServer.BoundPort()));
    third.waitForConnected(10000);
    third.write("GET /public HTTP/1.1\r\n\r\n");
    // The state is looked at first because waiting for a disconnect that has already happened
    // reports failure.
    EXPECT_TRUE(third.state() != QAbstractSocket::ConnectedState || third.waitForDisconnected(10000));
    EXPECT_TRUE(third.readAll().isEmpty());
    first.disconnectFromHost();
    second.disconnectFromHost();
    int status = 0;
    // The server learns of the two disconnects a little later, so the new client is tried again
    // for some seconds until a place is free.
    for (int i = 0; i < 50 && status != 200; ++i) {
        status = Curl({Url(QStringLiteral("/public"))}).Status;
        if (status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 200);
}

TEST_F(WebServerTest, ABlockedHandlerHoldsOnlyItsOwnThread)
{
    // One thread to be blocked and one to go on serving.
    fServer.fThreadCount = 2;
    Start();
    QProcess slow;
    // Started as a process of its own, because Curl returns only when the answer is there, and
    // this one comes after the release. Its 90 seconds exceed the 60 the handler waits at most.
    slow.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("90"), Url(QStringLiteral("/slow"))});
    ASSERT_TRUE(slow.waitForStarted(30000));
    {
        // Waits until the handler really holds its thread; otherwise the next request might be
        // answered before anything is blocked, and the test would show nothing.
        std::unique_lock lock(fPlugin->Lock);
        ASSERT_TRUE(fPlugin->Changed.wait_for(lock, std::chrono::seconds(60), [this] { return fPlugin->SlowStarted; }));
    }
    // The next connection is dealt to the other thread and answered meanwhile.
    EXPECT_EQ(Curl({Url(QStringLiteral("/public"))}).Status, 200);
    {
        // The handler wakes under the same lock, so the flag is set before it looks.
        std::lock_guard lock(fPlugin->Lock);
        fPlugin->SlowReleased = true;
        fPlugin->Changed.notify_all();
    }
    ASSERT_TRUE(slow.waitForFinished(60000));
    EXPECT_EQ(slow.readAllStandardOutput(), QByteArray("slow"));
}

TEST_F(WebServerTest, WebSocketClientReceivesBroadcasts)
{
    Start();
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    // The script does the handshake with the given credentials, sends the last argument as a text
    // and prints what it receives.
    client.start(QStringLiteral("python3"), {QStringLiteral(SENDALON_WS_CLIENT), QStringLiteral("127.0.0.1"),
                                             QString::number(fServer.BoundPort()), QStringLiteral("/ws"),
                                             QString::fromLatin1(Basic("alice:secret")), QStringLiteral("2"), QStringLiteral("from client")});
    ASSERT_TRUE(client.waitForStarted(30000));
    QByteArray output;
    // Ends at the script's READY or when nothing comes for 30 seconds; the check below then shows
    // what was printed.
    while (!output.contains("READY") && client.waitForReadyRead(30000))
        output += client.readAll();
    ASSERT_TRUE(output.contains("HTTP/1.1 101 Switching Protocols")) << output.constData();
    {
        // The text travels through the server's thread to the plug-in, so it may arrive after
        // READY was printed.
        std::unique_lock lock(fPlugin->Lock);
        ASSERT_TRUE(fPlugin->Changed.wait_for(lock, std::chrono::seconds(30), [this] { return !fPlugin->WSTexts.isEmpty(); }));
        EXPECT_EQ(fPlugin->WSTexts, QStringList{QStringLiteral("/ws from client")});
    }
    ASSERT_EQ(fServer.GetWSServer(QStringLiteral("/ws"))->Count(), 1);
    fServer.WSBroadcastText(QStringLiteral("/ws"), QStringLiteral("first"));
    // A broadcast to an endpoint without connections does nothing, while a text sent to one
    // connection of such an endpoint throws, as checked below.
    fServer.WSBroadcastText(QStringLiteral("/nowhere"), QStringLiteral("ignored"));
    // More than 65535 bytes, so the frame needs the longest form of the WebSocket length field.
    fServer.WSBroadcastText(QStringLiteral("/ws"), QString(70000, u'l'));
    EXPECT_THROW(fServer.WSSendText(QStringLiteral("/nowhere"), nullptr, QStringLiteral("x")), Exception);
    ASSERT_TRUE(client.waitForFinished(60000));
    output += client.readAll();
    EXPECT_TRUE(output.contains("TEXT first\n")) << output.left(300).constData();
    EXPECT_TRUE(output.contains("TEXT " + QByteArray(70000, 'l') + "\n"));
    EXPECT_TRUE(output.contains("CLOSE 8 0")) << output.right(100).constData();
    EXPECT_EQ(client.exitCode(), 0);
    // The closed connection leaves its endpoint.
    for (int i = 0; i < 300 && fServer.GetWSServer(QStringLiteral("/ws"))->Count() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fServer.GetWSServer(QStringLiteral("/ws"))->Count(), 0);
}

TEST_F(WebServerTest, BroadcastsWhileClientsComeGoAndTheServerStops)
{
    Start();
    const QByteArray upgrade = "GET /ws HTTP/1.1\r\nAuthorization: Basic " + Basic("alice:secret") +
                               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // Returns a client whose upgrade is finished: it reads up to the blank line after the head, so
    // the connection is at its endpoint when the next step begins. Sockets can be neither copied
    // nor moved, hence the pointer.
    auto open = [&] {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(fServer.BoundPort()));
        socket->waitForConnected(10000);
        socket->write(upgrade);
        QByteArray head;
        while (!head.contains("\r\n\r\n") && socket->waitForReadyRead(10000))
            head += socket->readAll();
        EXPECT_TRUE(head.startsWith("HTTP/1.1 101")) << head.constData();
        return socket;
    };
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 8; ++i)
        clients.push_back(open());
    ASSERT_EQ(fServer.GetWSServer(QStringLiteral("/ws"))->Count(), 8);

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    // Sends without a pause from a thread of its own, so broadcasts meet connections that are
    // opening, breaking off and being shut down.
    std::thread broadcaster([&] {
        while (!stop) {
            fServer.WSBroadcastText(QStringLiteral("/ws"), QStringLiteral("tick"));
            ++sent;
            std::this_thread::yield();
        }
    });
    // A sender to one connection at the same time, as a script or timer would send: it must
    // never reach an endpoint the switch-off is freeing.
    std::atomic<int> unknown{0};
    std::thread sender([&] {
        while (!stop) {
            try {
                fServer.WSSendText(QStringLiteral("/ws"), nullptr, QStringLiteral("direct"));
            } catch (const Exception&) {
                // Expected once the endpoint is gone. It must be caught here, since an exception
                // that leaves a thread's function ends the whole program.
                ++unknown;
            }
            std::this_thread::yield();
        }
    });
    // Clients read a little, drop without a close frame, and new ones come.
    for (int round = 0; round < 20; ++round) {
        for (auto& client : clients) {
            // Reading in every round keeps the ticks from piling up at clients that stay.
            client->waitForReadyRead(20);
            client->readAll();
        }
        // abort drops the connection at once, without a WebSocket close. The 20 rounds go around
        // the 8 clients: all are replaced twice and the first four a third time.
        clients[std::size_t(round) % clients.size()]->abort();
        clients[std::size_t(round) % clients.size()] = open();
    }
    EXPECT_GT(sent.load(), 0);
    // Deactivated while broadcasts go on: every connection ends, the broadcasts find nothing.
    fServer.SetActive(false);
    stop = true;
    broadcaster.join();
    sender.join();
    // With the server off the endpoint no longer exists, so asking for it and sending to it both
    // throw.
    EXPECT_THROW(fServer.GetWSServer(QStringLiteral("/ws")), Exception);
    EXPECT_THROW(fServer.WSSendText(QStringLiteral("/ws"), nullptr, QStringLiteral("late")), Exception);
}

TEST_F(WebServerTest, TLSWithATestAuthorityAndOnlyModernVersions)
{
    ASSERT_NO_FATAL_FAILURE(MakeCertificates());
    auto run = [&](const QStringList& iArgs, const QByteArray& iInput = {}) { return OpenSSL(iArgs, iInput); };
    Start(TSimpleRESTServerMode::smBoth);
    ASSERT_NE(fServer.BoundSSLPort(), 0);
    const QString https = QStringLiteral("https://localhost:%1/status/onair").arg(fServer.BoundSSLPort());
    // Ties the name to the address the server listens on. The URL keeps "localhost", which the
    // certificate lists, and the test does not depend on how the machine resolves it.
    const QString resolve = QStringLiteral("localhost:%1:127.0.0.1").arg(fServer.BoundSSLPort());
    auto secure = Curl({QStringLiteral("--resolve"), resolve, QStringLiteral("--cacert"), fDir.filePath(QStringLiteral("ca.pem")),
                        QStringLiteral("-u"), QStringLiteral("alice:secret"), https});
    // Exit code 0 means that curl verified the certificate against the test's authority, the only
    // one it was given.
    EXPECT_EQ(secure.Exit, 0);
    EXPECT_EQ(secure.Status, 200);
    EXPECT_EQ(secure.Body.trimmed(), QByteArray("true"));
    // The plain port still serves plain HTTP; TLS is not spoken there.
    EXPECT_EQ(Curl({Url(QStringLiteral("/public"))}).Status, 200);

    const QString connect = QStringLiteral("127.0.0.1:%1").arg(fServer.BoundSSLPort());
    // The "Q" line tells s_client to end the connection after the handshake.
    auto tls12 = run({QStringLiteral("s_client"), QStringLiteral("-connect"), connect, QStringLiteral("-tls1_2")}, "Q\n");
    EXPECT_TRUE(tls12.second.contains("TLSv1.2")) << tls12.second.right(400).constData();
    // Old protocol versions are refused even to a client that lowers its own security level.
    for (const char* version : {"-tls1_1", "-tls1"}) {
        auto old = run({QStringLiteral("s_client"), QStringLiteral("-connect"), connect, QString::fromLatin1(version),
                        QStringLiteral("-cipher"), QStringLiteral("DEFAULT:@SECLEVEL=0")}, "Q\n");
        EXPECT_NE(old.first, 0) << version << old.second.right(400).constData();
        // s_client names the cipher after a handshake and prints "(NONE)" when there was none, so
        // either no such line or that word counts as refused.
        EXPECT_FALSE(old.second.contains("Cipher is ") && !old.second.contains("Cipher is (NONE)")) << version;
    }
    EXPECT_EQ(fServer.BoundPort() != 0, true);

    // HTTPS only: nothing listens on the plain port.
    fServer.SetActive(false);
    // Set directly and not through Start, which would be the shorter way only if the ports changed
    // too: they are still 0 from the first start, so the system picks a new one.
    fServer.fServerMode = TSimpleRESTServerMode::smHTTPS;
    fServer.SetActive(true);
    // A bound port of 0 means that this listener does not exist.
    EXPECT_EQ(fServer.BoundPort(), 0);
    EXPECT_NE(fServer.BoundSSLPort(), 0);
}

TEST(RESTServerText, AccessLogOffsetsAndParameters)
{
    THttpRequest request;
    request.PeerIP = QStringLiteral("10.0.0.5");
    request.Method = "GET";
    request.Target = "/a?b=1";
    request.Version = "HTTP/1.1";
    request.Headers.append(std::make_pair(QByteArray("User-Agent"), QByteArray("probe/1")));
    const QDate date(2026, 3, 7);
    const QTime time(4, 5, 6);
    // The zone is given in seconds east of UTC, so 3600 becomes "+0100". The dashes stand for
    // fields the request does not have.
    EXPECT_EQ(TSimpleRESTServer::AccessLogLine(request, 200, QDateTime(date, time, QTimeZone(3600))),
              QStringLiteral("10.0.0.5 - \"-\" [07/Mar/2026:04:05:06 +0100] \"GET /a?b=1 HTTP/1.1\" 200 - \"-\" \"probe/1\""));
    EXPECT_TRUE(TSimpleRESTServer::AccessLogLine(request, 404, QDateTime(date, time, QTimeZone(0))).contains(QStringLiteral(" +0000] ")));
    // Three and a half hours west is -12600 seconds. The sign belongs to the offset as a whole, so
    // the minutes must come out as 30 and not as a second negative number.
    EXPECT_TRUE(TSimpleRESTServer::AccessLogLine(request, 404, QDateTime(date, time, QTimeZone(-(3 * 3600 + 1800)))).contains(QStringLiteral(" -0330] ")));

    THttpRequest form;
    // "empty=" stays in the list with its sign and no value, and "%41" decodes to 'A'.
    form.Query = "q=a+b%41&empty=";
    form.Body = "f=%C3%A9";
    // Name and value are written in unusual case on purpose: both must be recognised regardless of
    // it.
    form.Headers.append(std::make_pair(QByteArray("content-type"), QByteArray("Application/X-WWW-Form-Urlencoded")));
    EXPECT_EQ(TSimpleRESTServer::DecodeParameters(form),
              (QStringList{QString::fromUtf8("f=\xc3\xa9"), QStringLiteral("q=a bA"), QStringLiteral("empty=")}));
    // Without the content type the body is no form, and only the query's parameters are left.
    form.Headers.clear();
    EXPECT_EQ(TSimpleRESTServer::DecodeParameters(form), (QStringList{QStringLiteral("q=a bA"), QStringLiteral("empty=")}));
}

// A connection's read takes what has arrived, up to its limit, into a buffer the size of what
// it took. Reading "up to the cap" made a block of the cap's size (about 128 KiB for a request
// head) for every small request; the program maps such blocks from the system and unmaps them
// when freed, which cost the authenticated REST path most of its time.
TEST(RESTServerReads, ABufferTheSizeOfWhatArrivedUpToTheLimit)
{
    struct TCase {
        const char* Name;
        qsizetype Sent;
        std::int64_t Limit;
    };
    // Rows below, above and at the edge of the limit. With 100 bytes sent and a limit of 10, ten
    // are taken and 90 stay in the socket; a limit of 0 takes nothing. The last row sends more
    // than both the socket's 64 KiB buffer and the 96 KiB limit.
    const TCase cases[] = {
        {"a small request head under the head cap", 93, 32 * 1024 + 64 * 1024},
        {"a body chunk under the body cap", 600, 1024 * 1024},
        {"more than the limit", 100, 10},
        {"a zero limit", 50, 0},
        {"more than Qt holds at once", 200 * 1024, 32 * 1024 + 64 * 1024},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A real pair of connected sockets, because the function reads from a socket's own buffer.
        QTcpServer listener;
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        ASSERT_TRUE(listener.waitForNewConnection(5000));
        std::unique_ptr<QTcpSocket> server(listener.nextPendingConnection());
        ASSERT_TRUE(server);
        // As the server's connections do.
        server->setReadBufferSize(64 * 1024);
        ASSERT_TRUE(client.waitForConnected(5000));
        const QByteArray sent(c.Sent, 'x');
        client.write(sent);
        ASSERT_TRUE(client.waitForBytesWritten(5000));
        // Everything small has arrived; of the large one, at least a part.
        const qsizetype wanted = std::min<qsizetype>(c.Sent, 64 * 1024);
        // Data can arrive in pieces, so one wait is not enough; the loop gives up after about five
        // seconds.
        for (int i = 0; i < 100 && server->bytesAvailable() < wanted; ++i)
            server->waitForReadyRead(50);
        // Noted before the call, as the checks compare what was taken and what was left with this
        // number.
        const std::int64_t available = server->bytesAvailable();
        ASSERT_GT(available, 0);

        const QByteArray taken = TSimpleRESTServer::ReadAvailable(*server, c.Limit);
        EXPECT_EQ(taken.size(), std::min<std::int64_t>(available, c.Limit));
        EXPECT_EQ(taken, sent.left(taken.size()));
        EXPECT_EQ(server->bytesAvailable(), available - taken.size());
        // No block near the limit for a few bytes: at most twice what was taken, or one buffer
        // chunk of the socket's.
        EXPECT_LE(taken.capacity(), std::max<qsizetype>(2 * taken.size(), 32 * 1024)) << "took " << taken.size();
    }
}
