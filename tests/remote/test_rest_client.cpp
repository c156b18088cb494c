// The REST client, the REST action, the RPC command and the REST now-playing output, against
// real servers on loopback: a
// second instance of the program in a process of its own (this test binary, started with the
// disabled peer test below) whose REST remote serves the core routes with playout on the offline
// engine; the HTTP fixture's echo route, which shows what a request carried; and
// "python3 -m http.server". The first instance is this process's, made by the program's start-up.
#include "child_process.h"
#include "remote_test_support.h"

#include "../app/http_fixture.h"
#include "../app/startup_instance.h"
#include "../message_recorder.h"
#include "../playout/playout_engine_bed.h"

#include "app/auth/user_store.h"
#include "sql/core/sql_interface.h"
#include "app/factory/factory.h"
#include "app/http/http_client.h"
#include "app/remote/remote_controller.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/json_reader.h"
#include "classes/xml/strings.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "remote/rest/rest_actions.h"
#include "remote/rest/rest_client.h"
#include "remote/rest/rest_log_interface.h"
#include "remote/rest/rest_module.h"
#include "remote/rest/rest_remote.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

// The peer and python run as children beside the client's threads; after the spawn the child
// only runs exec.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() { return "die_after_fork=0"; }

using namespace Qt::Literals::StringLiterals;
using namespace remotetest;

namespace {

constexpr const char* kPeerDir = "SENDALON_REST_PEER_DIR";
constexpr const char* kPeerPort = "SENDALON_REST_PEER_PORT";

using childprocess::ReadAll;
using childprocess::Reap;
using childprocess::Spawn;

bool Connectable(int iPort)
{
    TFileHandle socket(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(iPort));
    return ::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

// The second instance: this binary running the peer test, its REST remote on a loopback port,
// its events in a file, one line each: "READY", "EXECUTE <command>" for every command its remote
// controller ran, "PLAYER <state>" for every state of playlist 1's first player, and for what its
// logger announced "LOGSTART <title>|<region>|<id>" and "LOGSTOP <title>|<region>|<id>|<duration>".
class TSecondInstance {
public:
    TSecondInstance()
    {
        fPort = FreeLoopbackPort();
        fPid = Spawn({QCoreApplication::applicationFilePath(), u"--gtest_also_run_disabled_tests"_s,
                      u"--gtest_filter=RESTPeer.DISABLED_SecondInstance"_s},
                     fDir.filePath(u"child.log"_s),
                     {QString::fromLatin1(kPeerDir) + u'=' + fDir.path(),
                      QString::fromLatin1(kPeerPort) + u'=' + QString::number(fPort)});
        fReady = fPid > 0 && WaitForLine(u"READY"_s, 120);
    }
    ~TSecondInstance()
    {
        QFile stop(fDir.filePath(u"stop"_s));
        stop.open(QIODevice::WriteOnly);
        stop.close();
        Reap(fPid, 60);
    }

    bool Ready() const { return fReady; }
    int Port() const { return fPort; }
    QString URL(const QString& iCredentials = {}) const
    {
        return u"http://"_s + (iCredentials.isEmpty() ? QString() : iCredentials + u'@') + u"127.0.0.1:"_s +
               QString::number(fPort);
    }
    QStringList Lines() const { return QString::fromUtf8(ReadAll(fDir.filePath(u"events.txt"_s))).split(u'\n', Qt::SkipEmptyParts); }
    bool WaitForLine(const QString& iLine, int iSeconds = 30) const
    {
        return WaitUntil([&] { return Lines().contains(iLine); }, std::chrono::seconds(iSeconds));
    }
    QString ChildLog() const { return QString::fromUtf8(ReadAll(fDir.filePath(u"child.log"_s))).right(4000); }

private:
    QTemporaryDir fDir;
    int fPort = 0;
    pid_t fPid = -1;
    bool fReady = false;
};

// "python3 -m http.server" on a loopback port over a folder of its own, its request log in a file.
class TPythonHTTPServer {
public:
    TPythonHTTPServer()
    {
        fPort = FreeLoopbackPort();
        fPid = Spawn({u"python3"_s, u"-u"_s, u"-m"_s, u"http.server"_s, u"--bind"_s, u"127.0.0.1"_s, u"--directory"_s,
                      fDir.path(), QString::number(fPort)},
                     fDir.filePath(u"server.log"_s));
        fStarted = fPid > 0 && WaitUntil([&] { return Connectable(fPort); }, std::chrono::seconds(30));
    }
    ~TPythonHTTPServer()
    {
        if (fPid > 0)
            ::kill(fPid, SIGTERM);
        Reap(fPid, 10);
    }
    bool Started() const { return fStarted; }
    QString URL() const { return u"http://127.0.0.1:%1"_s.arg(fPort); }
    void Write(const QString& iName, const QByteArray& iContent)
    {
        QFile file(fDir.filePath(iName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(iContent);
    }
    QString Log() const { return QString::fromUtf8(ReadAll(fDir.filePath(u"server.log"_s))); }

private:
    QTemporaryDir fDir;
    int fPort = 0;
    pid_t fPid = -1;
    bool fStarted = false;
};

Ref<IStrings> Lines(const QStringList& iLines)
{
    Ref<IStrings> list(new TStringsAdapter());
    for (const QString& line : iLines)
        list->Add(line);
    return list;
}

QString Text(const Ref<IPersistentStorage>& iNode)
{
    return iNode ? iNode->AsJSon(false, false) : u"<none>"_s;
}

// The request the echo route saw.
struct TEchoed {
    QString Method, Path, Body;
    QMap<QString, QStringList> Headers;  // by lower-case name
};

TEchoed Echoed(const Ref<IPersistentStorage>& iReply)
{
    TEchoed echoed;
    Ref<IPersistentObject> root = iReply->AsObject();
    echoed.Method = root->FindString(u"method"_s, {});
    echoed.Path = root->FindString(u"path"_s, {});
    echoed.Body = root->FindString(u"body"_s, {});
    Ref<IPersistentArray> headers;
    if (root->FindArray(u"headers"_s, headers))
        for (int i = 0; i < headers->GetCount(); ++i) {
            Ref<IPersistentArray> pair = headers->GetItem(i)->AsArray();
            echoed.Headers[pair->GetItem(0)->AsString()->GetValue().toLower()] << pair->GetItem(1)->AsString()->GetValue();
        }
    return echoed;
}

void AddRESTUser(ISQLConnection* iDB, TSimpleAuthManager& iStore, const QString& iName, const QString& iPassword,
                 const QString& iPermissions)
{
    const QString salt = TSimpleAuthManager::NewPasswordSalt();
    auto insert = iDB->PrepareInsertStatement(u"id"_s, u"INSERT INTO auth_users (name, pw_salt, pw_hash) VALUES (:n, :s, :h)"_s);
    insert->SetStringByName(u"n"_s, iName);
    insert->SetStringByName(u"s"_s, salt);
    insert->SetStringByName(u"h"_s, TSimpleAuthManager::PasswordDigest(salt, iPassword));
    const std::int64_t id = insert->ExecuteInsert();
    auto grant = iDB->PrepareStatement(u"INSERT INTO auth_user_scopes (user_id, scope_id, permissions) VALUES (:u, :s, :p)"_s);
    grant->SetIntByName(u"u"_s, id);
    grant->SetIntByName(u"s"_s, iStore.GetScopeID());
    grant->SetStringByName(u"p"_s, iPermissions);
    grant->ExecuteUpdatePrepared();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The second instance (run only as a child of the tests below)

TEST(RESTPeer, DISABLED_SecondInstance)
{
    const QString dir = qEnvironmentVariable(kPeerDir);
    const int port = qEnvironmentVariableIntValue(kPeerPort);
    ASSERT_FALSE(dir.isEmpty());
    ASSERT_GT(port, 0);
    QFile events(dir + u"/events.txt"_s);
    ASSERT_TRUE(events.open(QIODevice::WriteOnly | QIODevice::Append));
    const auto write = [&](const QString& iLine) {
        events.write(iLine.toUtf8() + '\n');
        events.flush();
    };

    playouttest::TEngineBed bed("[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n", {u"TEncoderModule"_s});
    TExecuteProbe probe(bed.instance());
    {
        Ref<ISQLConnection> db = bed.instance()->GetAuthDatabaseConnection();
        TSimpleAuthManager store(db, cRESTRemoteScope, MakeRef<TRESTPermissions>());
        AddRESTUser(db.get(), store, u"alice"_s, u"secret"_s, u"GeneralRead,ExecuteCommand"_s);
        AddRESTUser(db.get(), store, u"studio"_s, u"l0gSecret"_s, u"ItemLogger"_s);
    }
    Ref<ILogger> logger = QueryRef<ILogger>(bed.instance()->GetLogger());
    ASSERT_TRUE(logger);
    testsupport::TMessageRecorder logged(bed.instance(), u"TLoggerObserver"_s);
    logger->AddObserver(logged.Handle());
    const auto loggedLine = [](const TMessageRec& iMessage) {
        const Ref<IPlaylistItem> item = iMessage.Data.value(0).value<Ref<IPlaylistItem>>();
        QString line = (item ? item->GetTitle() : QString()) + u'|' + QString::number(iMessage.Data.value(1).toInt()) +
                       u'|' + iMessage.Data.value(3).toString();
        if (iMessage.MessageType == MSG_ITEM_STOP)
            line += u'|' + QString::number(iMessage.Data.value(4).toDouble(), 'f', 3);
        return (iMessage.MessageType == MSG_ITEM_STOP ? u"LOGSTOP "_s : u"LOGSTART "_s) + line;
    };
    Ref<IPlayoutEngine> engine = bed.Start();
    ASSERT_TRUE(engine);
    Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
    for (const char* title : {"A", "B"})
        control->Add(bed.control().Item(QString::fromLatin1(title), 5, 0.1f).get());
    ASSERT_TRUE(WaitUntil([&] { return control->GetPlayer(0)->GetState() == psLoaded; }, std::chrono::seconds(30)));

    Ref<TRESTRemote> rest = Create<TRESTRemote>(bed.instance());
    rest->SetPort(port);
    rest->SetListenAddress(u"127.0.0.1"_s);
    bed.instance()->GetRemoteController()->Add(rest.get());
    rest->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return rest->BoundPort() == port; }, std::chrono::seconds(30)));
    write(u"READY"_s);

    int reported = 0;
    std::size_t starts = 0, stops = 0;
    std::optional<TPlayerState> state;
    while (!QFile::exists(dir + u"/stop"_s)) {
        const QStringList commands = probe.Commands();
        for (; reported < commands.size(); ++reported)
            write(u"EXECUTE "_s + commands.at(reported));
        for (const auto& [type, count] : {std::pair{MSG_ITEM_START, &starts}, std::pair{MSG_ITEM_STOP, &stops}}) {
            const std::vector<TMessageRec> messages = logged.Of(type);
            for (; *count < messages.size(); ++*count)
                write(loggedLine(messages[*count]));
        }
        const TPlayerState now = control->GetPlayer(0)->GetState();
        if (state != now)
            write(u"PLAYER "_s + TEnum<TPlayerState>::ToKey(*(state = now)));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    rest->SetActive(false);
    logger->RemoveObserver(logged.Handle());
}

// ---------------------------------------------------------------------------------------------

class RESTClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sPeer = new TSecondInstance(); }
    static void TearDownTestSuite()
    {
        delete sPeer;
        sPeer = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(sPeer->Ready()) << sPeer->ChildLog().toStdString(); }

    static TSecondInstance* sPeer;
};

TSecondInstance* RESTClientTest::sPeer = nullptr;

// What each kind of request carries, as the echo route saw it: the query and form encoding
// (a blank percent-encoded, a line without "=" as written), the empty form of a POST without
// parameters, the JSON bodies, and Basic versus bearer credentials.
TEST_F(RESTClientTest, EachRequestCarriesItsMethodEncodingBodyAndCredentials)
{
    THTTPTestServer echo;
    ASSERT_TRUE(echo.Started()) << echo.Error().toStdString();
    const QString base = echo.URL(QString());
    Ref<IPersistentObject> upload = CreatePersistentObject();
    upload->SetString(u"title"_s, u"Caf\u00e9 \"Noir\""_s)->SetNumber(u"n"_s, 2);
    const QByteArray uploadJSON = "{\"title\":\"Caf\\u00E9 \\\"Noir\\\"\",\"n\":2.0}";

    Ref<IRESTClient> anonymous(new TRESTClient(nullptr, base, {}, {}));
    Ref<IRESTClient> basic(new TRESTClient(nullptr, base, u"studio a"_s, u"p@ss:w/rd"_s));
    Ref<IRESTClient> bearer = CreateRESTClientWithToken(nullptr, base, u"tok?>en/+="_s);
    const QString form = u"application/x-www-form-urlencoded"_s;
    struct TCase {
        const char* What;
        std::function<Ref<IPersistentStorage>()> Call;
        QString Method, Path, Body, ContentType, Authorization;
    };
    const TCase cases[] = {
        {"GET: a name and a value with a blank, then a bare word",
         [&] { return anonymous->Get(u"/echo"_s, Lines({u"name=a b"_s, u"bare"_s}).get()); }, u"GET"_s,
         u"/echo?name=a%20b&bare"_s, {}, {}, {}},
        {"GET: UTF-8, reserved and unreserved characters",
         [&] { return anonymous->Get(u"/echo"_s, Lines({u"t\u00fcr=1+1&2/3=x"_s, u"u=!'()*-._~"_s}).get()); },
         u"GET"_s, u"/echo?t%C3%BCr=1%2B1%262%2F3%3Dx&u=!'()*-._~"_s, {}, {}, {}},
        {"GET without parameters", [&] { return anonymous->Get(u"/echo"_s, nullptr); }, u"GET"_s, u"/echo"_s, {}, {}, {}},
        {"DELETE with a parameter", [&] { return anonymous->Delete(u"/echo"_s, Lines({u"id=7"_s}).get()); },
         u"DELETE"_s, u"/echo?id=7"_s, {}, {}, {}},
        {"POST without parameters: an empty form", [&] { return anonymous->Post(u"/echo"_s, nullptr); }, u"POST"_s,
         u"/echo"_s, {}, form, {}},
        {"POST of a form", [&] { return anonymous->Post(u"/echo"_s, Lines({u"command=PLAYER 1-1 START"_s, u"x=\u00e9"_s}).get()); },
         u"POST"_s, u"/echo"_s, u"command=PLAYER%201-1%20START&x=%C3%A9"_s, form, {}},
        {"PUT of a form", [&] { return anonymous->Put(u"/echo"_s, Lines({u"a=1"_s, u"flag"_s}).get()); }, u"PUT"_s,
         u"/echo"_s, u"a=1&flag"_s, form, {}},
        {"POST of JSON", [&] { return anonymous->PostJSON(u"/echo"_s, upload.get()); }, u"POST"_s, u"/echo"_s,
         QString::fromLatin1(uploadJSON), u"application/json"_s, {}},
        {"PUT of JSON", [&] { return anonymous->PutJSON(u"/echo"_s, upload.get()); }, u"PUT"_s, u"/echo"_s,
         QString::fromLatin1(uploadJSON), u"application/json"_s, {}},
        {"user and password: Basic", [&] { return basic->Get(u"/echo"_s, nullptr); }, u"GET"_s, u"/echo"_s, {}, {},
         u"Basic "_s + QString::fromLatin1(QByteArray("studio a:p@ss:w/rd").toBase64())},
        {"token: bearer, no Basic", [&] { return bearer->Post(u"/echo"_s, nullptr); }, u"POST"_s, u"/echo"_s, {}, form,
         u"Bearer tok?>en/+="_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Ref<IPersistentStorage> reply;
        ASSERT_NO_THROW(reply = c.Call());
        ASSERT_TRUE(reply && reply->GetType() == ptObject) << Text(reply).toStdString();
        const TEchoed echoed = Echoed(reply);
        EXPECT_EQ(echoed.Method, c.Method);
        EXPECT_EQ(echoed.Path, c.Path);
        EXPECT_EQ(echoed.Body, c.Body);
        EXPECT_EQ(echoed.Headers.value(u"content-type"_s), c.ContentType.isEmpty() ? QStringList() : QStringList{c.ContentType});
        if (c.Method == u"POST"_s || c.Method == u"PUT"_s)
            EXPECT_EQ(echoed.Headers.value(u"content-length"_s), QStringList{QString::number(c.Body.toUtf8().size())});
        EXPECT_EQ(echoed.Headers.value(u"authorization"_s),
                  c.Authorization.isEmpty() ? QStringList() : QStringList{c.Authorization});
        EXPECT_TRUE(echoed.Headers.value(u"user-agent"_s).value(0).startsWith(u"Mozilla/5.0 (compatible; Sendalon/"_s));
    }
}

// A client that keeps its connection sends each kind of request over the one connection (the echo
// route names the client's port), one that does not opens one per request.
TEST_F(RESTClientTest, AClientThatKeepsItsConnectionSendsEveryRequestOverOne)
{
    THTTPTestServer echo;
    ASSERT_TRUE(echo.Started()) << echo.Error().toStdString();
    Ref<IPersistentObject> upload = CreatePersistentObject();
    upload->SetString(u"a"_s, u"b"_s);
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        auto client = MakeRef<TRESTClient>(nullptr, echo.URL(QString()), QString(), QString());
        client->SetKeepConnection(keep);
        const Ref<IPersistentStorage> replies[] = {
            client->Get(u"/echo"_s, Lines({u"n=1"_s}).get()), client->Post(u"/echo"_s, Lines({u"n=2"_s}).get()),
            client->PutJSON(u"/echo"_s, upload.get()), client->Delete(u"/echo"_s, nullptr),
            client->Get(u"/echo"_s, nullptr)};
        QStringList methods;
        QSet<std::int64_t> peers;
        for (const Ref<IPersistentStorage>& reply : replies) {
            methods << Echoed(reply).Method;
            peers.insert(reply->AsObject()->FindInteger(u"peer"_s, -1));
        }
        EXPECT_EQ(methods, (QStringList{u"GET"_s, u"POST"_s, u"PUT"_s, u"DELETE"_s, u"GET"_s}));
        EXPECT_EQ(peers.size(), keep ? 1 : 5);
        EXPECT_FALSE(peers.contains(-1));
    }
}

// "python3 -m http.server": a JSON file is a document, the same text as plain text is the null
// node, the request line shows the query as sent, and an error status reaches the caller.
TEST_F(RESTClientTest, OnlyAJSONReplyIsADocumentAndAnErrorStatusRaises)
{
    TPythonHTTPServer python;
    ASSERT_TRUE(python.Started()) << python.Log().toStdString();
    const QByteArray json = "{\"station\": \"Sendalon FM\", \"on\": [1, 2]}";
    python.Write(u"doc.json"_s, json);
    python.Write(u"doc.txt"_s, json);
    python.Write(u"empty.txt"_s, "");
    Ref<IRESTClient> client(new TRESTClient(nullptr, python.URL(), {}, {}));

    Ref<IPersistentStorage> document = client->Get(u"/doc.json"_s, Lines({u"name=a b"_s, u"bare"_s}).get());
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->Equals(JSONToPersistentStorage(QString::fromUtf8(json)))) << Text(document).toStdString();
    EXPECT_TRUE(WaitUntil([&] { return python.Log().contains(u"\"GET /doc.json?name=a%20b&bare HTTP/1.1\" 200"_s); }))
        << python.Log().toStdString();
    for (const char* name : {"/doc.txt", "/empty.txt"}) {
        Ref<IPersistentStorage> plain = client->Get(QString::fromLatin1(name), nullptr);
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->GetType(), ptNull) << name << ": " << Text(plain).toStdString();
    }
    // The server answers POST with 501 and a missing file with 404.
    try {
        client->Post(u"/doc.json"_s, nullptr);
        ADD_FAILURE() << "a POST the server refuses gave a document";
    } catch (const EHTTPProtocolError& e) {
        EXPECT_EQ(e.StatusCode(), 501);
    }
    try {
        client->Get(u"/missing.json"_s, nullptr);
        ADD_FAILURE() << "a missing file gave a document";
    } catch (const EHTTPProtocolError& e) {
        EXPECT_EQ(e.StatusCode(), 404);
    }
}

// The second instance's REST server: Basic credentials and a bearer token fetched from its token
// route both reach the routes, wrong ones are refused with 401, and a form POST to "/execute" runs
// the command there with its blanks.
TEST_F(RESTClientTest, OurRESTServerTakesBasicCredentialsAndTokensAndRunsAPostedCommand)
{
    const QString token = RequestRESTToken(nullptr, sPeer->URL() + u"/auth/token"_s, u"alice"_s, u"secret"_s);
    EXPECT_EQ(token.size(), 16) << token.toStdString();
    struct TCase {
        const char* What;
        Ref<IRESTClient> Client;
        int Status;  // 0: served
    };
    const TCase cases[] = {
        {"Basic", Ref<IRESTClient>(new TRESTClient(nullptr, sPeer->URL(), u"alice"_s, u"secret"_s)), 0},
        {"bearer token", CreateRESTClientWithToken(nullptr, sPeer->URL(), token), 0},
        {"wrong password", Ref<IRESTClient>(new TRESTClient(nullptr, sPeer->URL(), u"alice"_s, u"wrong"_s)), 401},
        {"wrong token", CreateRESTClientWithToken(nullptr, sPeer->URL(), u"0123456789abcdef"_s), 401},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        try {
            Ref<IPersistentStorage> onAir = c.Client->Get(u"/status/onair"_s, nullptr);
            EXPECT_EQ(c.Status, 0) << "served";
            ASSERT_TRUE(onAir);
            EXPECT_EQ(onAir->GetType(), ptBoolean) << Text(onAir).toStdString();
        } catch (const EHTTPProtocolError& e) {
            EXPECT_EQ(e.StatusCode(), c.Status) << e.Message().toStdString();
        }
    }
    Ref<IRESTClient> client = CreateRESTClientWithToken(nullptr, sPeer->URL(), token);
    Ref<IPersistentStorage> reply = client->Post(u"/execute"_s, Lines({u"command=ECHOTEST client  posted"_s}).get());
    EXPECT_EQ(Text(reply), u"\"ok\""_s);
    EXPECT_TRUE(sPeer->WaitForLine(u"EXECUTE ECHOTEST client  posted"_s)) << sPeer->Lines().join(u'\n').toStdString();
}

// The command word, the URL and the command of an RPC text.
TEST(RESTModule, TheRPCCommandIsRPCInCapitalsAURLAndTheRestOfTheText)
{
    struct TCase {
        const char* Text;
        std::optional<std::pair<QString, QString>> Expected;
    };
    const TCase cases[] = {
        {"RPC http://h:9300 PLAYER 1-1 START", std::pair{u"http://h:9300"_s, u"PLAYER 1-1 START"_s}},
        {"RPC  http://u:p@h:1/api \t PLAYER  1-1   START ", std::pair{u"http://u:p@h:1/api"_s, u"PLAYER  1-1   START "_s}},
        {"RPC http://h:1 ", std::pair{u"http://h:1"_s, QString()}},
        {"RPC http://h:1", std::nullopt},
        {"rpc http://h:1 PLAYER 1-1 START", std::nullopt},
        {"Rpc http://h:1 PLAYER 1-1 START", std::nullopt},
        {"RPCX http://h:1 PLAYER 1-1 START", std::nullopt},
        {" RPC http://h:1 PLAYER 1-1 START", std::nullopt},
        {"PLAYER 1-1 START", std::nullopt},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TRESTModule::MatchRPCCommand(QString::fromLatin1(c.Text)), c.Expected) << c.Text;
}

// Command lines given to the first instance's remote controller, as any remote or script gives
// them. The second instance's player starts; the lower-case word is no command; refused
// credentials give one logged error that names the URL without user and password, and the
// later commands of the line still run, an RPC among them.
TEST_F(RESTClientTest, RPCCommandsOfTheFirstInstanceReachTheSecondOne)
{
    startuptest::TStartupInstance first(startuptest::OfflineStartup());
    TExecuteProbe probe(first.instance());
    IRemoteController* controller = first.instance()->GetRemoteController();
    ASSERT_TRUE(controller);
    const QString good = sPeer->URL(u"alice:secret"_s);
    const QString bad = sPeer->URL(u"alice:n0tTheP4ss"_s);
    const QString refused = u"Error executing REST command to %1: HTTP 401"_s.arg(sPeer->URL(u"***"_s));

    ASSERT_TRUE(sPeer->WaitForLine(u"PLAYER Loaded"_s));
    controller->ExecuteCommand(u"RPC "_s + good + u" PLAYER 1-1 START"_s);
    EXPECT_TRUE(sPeer->WaitForLine(u"PLAYER Playing"_s)) << sPeer->Lines().join(u'\n').toStdString();
    EXPECT_TRUE(sPeer->WaitForLine(u"EXECUTE PLAYER 1-1 START"_s));

    controller->ExecuteCommand(u"rpc "_s + good + u" ECHOTEST small letters"_s);
    controller->ExecuteCommand(u"RPC "_s + bad + u" ECHOTEST refused;ECHOTEST local after;RPC "_s + good +
                               u" ECHOTEST  remote   after"_s);
    // The RPC commands run in order: once the last one arrived, the earlier ones had their turn.
    EXPECT_TRUE(sPeer->WaitForLine(u"EXECUTE ECHOTEST  remote   after"_s)) << sPeer->Lines().join(u'\n').toStdString();
    EXPECT_TRUE(probe.WaitFor(u"ECHOTEST local after"_s));
    EXPECT_TRUE(WaitForLog(first.instance(), refused));
    const QStringList peer = sPeer->Lines();
    EXPECT_FALSE(peer.contains(u"EXECUTE ECHOTEST small letters"_s));
    EXPECT_FALSE(peer.contains(u"EXECUTE ECHOTEST refused"_s));
    EXPECT_EQ(LogCount(first.instance(), u"Error executing REST command"_s), 1);
    EXPECT_EQ(LogCount(first.instance(), u"n0tTheP4ss"_s), 0);
    EXPECT_EQ(LogCount(first.instance(), u"alice"_s), 0) << [&] {
        std::string text;
        for (const TSystemLogEntry& entry : dynamic_cast<ISystemLogEx*>(first.instance()->GetSystemLog())->GetEntries(0))
            text += std::to_string(int(entry.LogLevel)) + " " + entry.LogMessage.toStdString() + "\n";
        return text;
    }();
}

// An RPC to a server that never answers waits for the HTTP timeout (10 s); closing the instance
// meanwhile ends the request instead of waiting it out.
TEST(RESTModule, ClosingTheInstanceEndsAnRPCStillWaiting)
{
    // Connections are taken into the backlog and never answered.
    TFileHandle silent(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(silent.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(silent.Get(), 8), 0);
    ASSERT_EQ(::getsockname(silent.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    auto first = std::make_unique<startuptest::TStartupInstance>(startuptest::OfflineStartup());
    first->instance()->GetRemoteController()->ExecuteCommand(u"RPC http://127.0.0.1:%1 PLAYER 1-1 START"_s.arg(port));
    // The request is sent and waits for its answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto start = std::chrono::steady_clock::now();
    first.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The action's URL from its settings: scheme, port, path, and a token before user and password,
// percent-encoded so that any password or token reads back whole.
TEST(RESTAction, TheURLOfItsSettingsCarriesTheTokenBeforeUserAndPassword)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    struct TCase {
        const char* What;
        QString Host;
        int Port;
        bool SSL;
        QString Path, User, Password, Token;
        QString Expected;
        QString ExpectedUser, ExpectedPassword;  // decoded from the URL
    };
    const QString token = u"a??>b/c"_s;  // its Base64 form has "/" and "+"
    const TCase cases[] = {
        {"defaults but the host", u"studio2"_s, 9300, false, {}, {}, {}, {}, u"http://studio2:9300"_s, {}, {}},
        {"SSL, port 9301, empty path", u"10.0.0.2"_s, 9301, true, {}, {}, {}, {}, u"https://10.0.0.2:9301"_s, {}, {}},
        {"path", u"h"_s, 8080, false, u"/api/v1"_s, {}, {}, {}, u"http://h:8080/api/v1"_s, {}, {}},
        {"user and password", u"h"_s, 9300, false, {}, u"op"_s, u"p@ss:w/rd"_s, {},
         u"http://op:p%40ss:w%2Frd@h:9300"_s, u"op"_s, u"p@ss:w/rd"_s},
        {"token wins over user and password", u"h"_s, 9300, false, {}, u"op"_s, u"pw"_s, token,
         u"http://___BEARER___:YT8%2FPmIvYw==@h:9300"_s, u"___BEARER___"_s, u"YT8/PmIvYw=="_s},
    };
    EXPECT_EQ(QString::fromLatin1(token.toUtf8().toBase64()), u"YT8/PmIvYw=="_s);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Ref<IRESTExecuteCommandAction> action = QueryRef<IRESTExecuteCommandAction>(
            run.instance()->GetFactory()->CreateObjectByClassID(IID_IAction, u"RESTExecuteCommand"_s).get());
        ASSERT_TRUE(action);
        EXPECT_EQ(action->GetPort(), 9300);
        action->SetHost(c.Host);
        action->SetPort(c.Port);
        action->SetUseSSL(c.SSL);
        action->SetPath(c.Path);
        action->SetUser(c.User);
        action->SetPassword(c.Password);
        action->SetToken(c.Token);
        const QString url = action->GetURL();
        EXPECT_EQ(url, c.Expected);
        const QUrl parsed(url + u"/execute"_s);
        EXPECT_EQ(parsed.userName(QUrl::FullyDecoded), c.ExpectedUser);
        EXPECT_EQ(parsed.password(QUrl::FullyDecoded), c.ExpectedPassword);
        EXPECT_EQ(parsed.path(), c.Path + u"/execute"_s);
    }
}

// The action made by the first instance's factory, with a token from the second instance's token
// route and a user name that the token overrides, runs its command there; a revoked or unknown
// token fails the action with 401.
TEST_F(RESTClientTest, TheRESTActionWithATokenRunsItsCommandOnTheSecondInstance)
{
    startuptest::TStartupInstance first(startuptest::OfflineStartup());
    const QString token = RequestRESTToken(first.instance(), sPeer->URL() + u"/auth/token"_s, u"alice"_s, u"secret"_s);
    Ref<IRESTExecuteCommandAction> action = QueryRef<IRESTExecuteCommandAction>(
        first.instance()->GetFactory()->CreateObjectByClassID(IID_IAction, u"RESTExecuteCommand"_s).get());
    ASSERT_TRUE(action);
    action->SetHost(u"127.0.0.1"_s);
    action->SetPort(sPeer->Port());
    action->SetUser(u"nobody"_s);
    action->SetPassword(u"nothing"_s);
    action->SetToken(token);
    action->SetCommand(u"ECHOTEST by action"_s);
    EXPECT_EQ(action->GetCaption(), u"Execute command via REST (ECHOTEST by action)"_s);
    ASSERT_NO_THROW(action->Execute(-1, 0));
    EXPECT_TRUE(sPeer->WaitForLine(u"EXECUTE ECHOTEST by action"_s)) << sPeer->Lines().join(u'\n').toStdString();

    action->SetToken(u"0123456789abcdef"_s);
    action->SetCommand(u"ECHOTEST unknown token"_s);
    try {
        action->Execute(-1, 0);
        ADD_FAILURE() << "an unknown token was taken";
    } catch (const EHTTPProtocolError& e) {
        EXPECT_EQ(e.StatusCode(), 401);
    }
}

// ---------------------------------------------------------------------------------------------
// The REST now-playing output

namespace {

// A first instance whose only now-playing output is the REST output, made by start-up from its
// "logging" part with the keys given (after type, scope and options), reporting starts and stops;
// playout runs on the offline engine.
class TLoggingStation {
public:
    explicit TLoggingStation(const QStringList& iKeys)
    {
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        QByteArray ini = "[LogInterface0]\nType=REST\nEnabled=on\nOptions=-\nScope=OnStart,OnStop\n";
        for (const QString& key : iKeys)
            ini += key.toUtf8() + '\n';
        options.ConfigFiles[u"logging.ini"_s] = ini;
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        // The outputs report once playout runs.
        fRun->StartPlayout();
    }

    TInstanceData* instance() const { return fRun->instance(); }
    Ref<TRESTLogInterface> Output() const
    {
        Ref<ILoggerService> logger = QueryRef<ILoggerService>(instance()->GetLogger());
        Ref<ILogInterfaceList> list = logger ? logger->GetLogInterfaces() : nullptr;
        return Ref<TRESTLogInterface>(list && list->GetCount() == 1 ? dynamic_cast<TRESTLogInterface*>(list->GetLogInterface(0).get()) : nullptr);
    }
    // An item of that title goes on air in the common region; releasing the ticket stops it.
    Ref<ILoggingTicket> Play(const QString& iTitle) const
    {
        Ref<IPlaylistItem> item(instance()->GetFactory()->CreateDummyPlaylistItem().get());
        item->SetTitle(iTitle);
        return QueryRef<ILogger>(instance()->GetLogger())->StartLogEx(item.get(), 0, true, false);
    }
    QString Log() const
    {
        QStringList lines;
        for (const TSystemLogEntry& entry : dynamic_cast<ISystemLogEx*>(instance()->GetSystemLog())->GetEntries(0))
            lines << QString::number(int(entry.LogLevel)) + u' ' + entry.LogMessage;
        return lines.join(u'\n');
    }

private:
    std::unique_ptr<startuptest::TStartupInstance> fRun;
};

}  // namespace

// The posted document and its path for each kind of event: members in the order item, region,
// id, then the duration for a stop only; the item in its stored form, which the receiving
// factory makes back into an item.
TEST(RESTLogInterface, EachEventPostsItsItemRegionIDAndForAStopTheDuration)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    Ref<IPlaylistItem> item(run.instance()->GetFactory()->CreateDummyPlaylistItem().get());
    item->SetTitle(u"Doc \"quoted\" é"_s);
    const struct {
        SendalonTypes::TLoggingScopeOption Scope;
        const char* Path;
        QStringList Members;
    } cases[] = {
        {SendalonTypes::lsoOnStart, "/log/start", {u"item"_s, u"region"_s, u"id"_s}},
        {SendalonTypes::lsoOnStop, "/log/stop", {u"item"_s, u"region"_s, u"id"_s, u"duration"_s}},
        {SendalonTypes::lsoCurrentTitle, "", {u"item"_s, u"region"_s, u"id"_s}},
        {SendalonTypes::lsoNotPlaying, "", {u"item"_s, u"region"_s, u"id"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Scope));
        TLoggingEvent event;
        event.Scope = c.Scope;
        event.Item = item;
        event.Region = 7;
        event.UniqueID = u"play-1"_s;
        event.ActualDuration = 83.25;
        EXPECT_EQ(TRESTLogInterface::EventPath(event), QString::fromLatin1(c.Path));
        const QByteArray json = TRESTLogInterface::EventDocument(event);
        Ref<IPersistentObject> root = QueryRef<IPersistentObject>(JSONUtf8ToPersistentStorage(json).get());
        ASSERT_TRUE(root) << json.toStdString();
        EXPECT_EQ(root->GetNamesArray(), c.Members);
        EXPECT_EQ(root->FindInteger(u"region"_s, -1), 7);
        EXPECT_EQ(root->FindString(u"id"_s, {}), u"play-1"_s);
        EXPECT_EQ(root->FindNumber(u"duration"_s, -1), c.Scope == SendalonTypes::lsoOnStop ? 83.25 : -1);
        Ref<IPersistentObject> stored;
        ASSERT_TRUE(root->FindObject(u"item"_s, stored));
        Ref<IPlaylistItem> back(run.instance()->GetFactory()->CreatePlaylistItemFromPersistentObject(stored.get()).get());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetTitle(), item->GetTitle());
    }
}

// The output made by start-up from the station's "logging" part: its URL from the settings (the
// same rules as the REST action's), and every settings key read.
TEST(RESTLogInterface, StartUpMakesItFromTheLoggingPartWithItsURL)
{
    TLoggingStation station({u"Host=studio-c"_s, u"Port=9400"_s, u"UseSSL=on"_s, u"Path=api"_s, u"User=op"_s,
                             u"Password=p@ss"_s});
    Ref<TRESTLogInterface> output = station.Output();
    ASSERT_TRUE(output) << station.Log().toStdString();
    EXPECT_TRUE(QueryRef<IRESTLogInterface>(static_cast<ILogInterface*>(output.get())));
    EXPECT_EQ(output->GetURL(), u"https://op:p%40ss@studio-c:9400/api"_s);

    TLoggingStation token({u"Host=h"_s, u"User=op"_s, u"Password=pw"_s, u"Token=a??>b/c"_s});
    ASSERT_TRUE(token.Output());
    EXPECT_EQ(token.Output()->GetURL(), u"http://___BEARER___:YT8%2FPmIvYw==@h:9300"_s);
}

// Items played on the first instance reach the second instance's logger through its item-logger
// routes: the start, then the stop of the same play with the seconds it lasted, signed in with a
// user and password or with a token (which wins over a user name and password that would fail).
TEST_F(RESTClientTest, TheRESTOutputReportsStartAndStopToTheSecondInstancesLogger)
{
    const QString port = u"Port="_s + QString::number(sPeer->Port());
    TLoggingStation forToken({});
    const QString token = RequestRESTToken(forToken.instance(), sPeer->URL() + u"/auth/token"_s, u"studio"_s, u"l0gSecret"_s);
    const struct {
        const char* What;
        QString Title;
        QStringList Keys;
    } cases[] = {
        {"user and password", u"Remote log basic"_s, {u"User=studio"_s, u"Password=l0gSecret"_s}},
        {"token", u"Remote log token"_s, {u"User=studio"_s, u"Password=wrong"_s, u"Token="_s + token}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TLoggingStation station(QStringList{u"Host=127.0.0.1"_s, port} + c.Keys);
        ASSERT_TRUE(station.Output()) << station.Log().toStdString();
        const auto played = std::chrono::steady_clock::now();
        Ref<ILoggingTicket> ticket = station.Play(c.Title);
        const QString id = ticket->GetUniqueID();
        ASSERT_FALSE(id.isEmpty());
        const QString start = u"LOGSTART %1|0|%2"_s.arg(c.Title, id);
        ASSERT_TRUE(sPeer->WaitForLine(start)) << sPeer->Lines().join(u'\n').toStdString() << "\n" << station.Log().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        ticket = nullptr;
        const double most = std::chrono::duration<double>(std::chrono::steady_clock::now() - played).count() + 0.1;
        const QString stopPrefix = u"LOGSTOP %1|0|%2|"_s.arg(c.Title, id);
        QString stop;
        EXPECT_TRUE(WaitUntil([&] {
            for (const QString& line : sPeer->Lines())
                if (line.startsWith(stopPrefix))
                    stop = line;
            return !stop.isEmpty();
        }, std::chrono::seconds(30))) << sPeer->Lines().join(u'\n').toStdString() << "\n" << station.Log().toStdString();
        // The duration the first instance measured, as it was posted: at least the wait, at most
        // the time from the start to the release.
        const double duration = stop.mid(stopPrefix.size()).toDouble();
        EXPECT_GE(duration, 1.2) << stop.toStdString();
        EXPECT_LE(duration, most) << stop.toStdString();
        // The start came first, once each.
        const QStringList lines = sPeer->Lines();
        EXPECT_EQ(lines.count(start), 1);
        EXPECT_LT(lines.indexOf(start), lines.indexOf(stop));
        EXPECT_EQ(LogCount(station.instance(), u"HTTP call to"_s), 0) << station.Log().toStdString();
    }
}

// A failed event leaves one error line naming the URL without its credentials, and the next event
// tries again: an instance that is not there, a refused password (401) and a user without the
// item-logger permission (404). Nothing of these plays reaches the second instance's logger.
TEST_F(RESTClientTest, EachFailedEventOfTheRESTOutputGivesOneErrorWithoutTheCredentials)
{
    const int closed = FreeLoopbackPort();
    ASSERT_GT(closed, 0);
    ASSERT_FALSE(Connectable(closed));
    const struct {
        const char* What;
        int Port;
        QString User, Password;
        const char* Reason;
    } cases[] = {
        {"no instance", closed, u"studio"_s, u"Unre4chable9"_s, ""},
        {"refused password", sPeer->Port(), u"studio"_s, u"Wr0ngSecret7"_s, "HTTP 401"},
        {"no item-logger permission", sPeer->Port(), u"alice"_s, u"secret"_s, "HTTP 404"},
    };
    int played = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TLoggingStation station({u"Host=127.0.0.1"_s, u"Port=%1"_s.arg(c.Port), u"User="_s + c.User,
                                 u"Password="_s + c.Password});
        ASSERT_TRUE(station.Output());
        const QString title = u"Refused log %1"_s.arg(++played);
        for (int i = 0; i < 2; ++i)
            station.Play(title);  // released at once: a start, then a stop
        const QString prefix = u"HTTP call to http://***@127.0.0.1:%1/log/"_s.arg(c.Port);
        EXPECT_TRUE(WaitForLog(station.instance(), prefix, 4)) << station.Log().toStdString();
        // Give a fifth line the time to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(LogCount(station.instance(), prefix + u"start failed: "_s + QString::fromLatin1(c.Reason)), 2) << station.Log().toStdString();
        EXPECT_EQ(LogCount(station.instance(), prefix + u"stop failed: "_s + QString::fromLatin1(c.Reason)), 2) << station.Log().toStdString();
        EXPECT_EQ(LogCount(station.instance(), u"HTTP call to"_s), 4);
        EXPECT_EQ(LogCount(station.instance(), c.Password), 0);
        EXPECT_EQ(LogCount(station.instance(), c.User + u':'), 0);
        for (const QString& line : sPeer->Lines())
            EXPECT_FALSE(line.contains(title)) << line.toStdString();
    }
}
