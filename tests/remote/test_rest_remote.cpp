// The REST remote on a started instance with playout running on the offline engine, driven over
// loopback by curl, netcat, a raw-socket WebSocket client and raw requests: the TCP remote's
// command read back through the playlist route, every core route with and without login and
// permission, the file server, a playout event broadcast to a WebSocket client through the
// remote, and ten thousand malformed requests after which the server still serves.
#include "remote_test_support.h"

#include "../app/test_user_store.h"
#include "../playout/playout_engine_bed.h"

#include "app/remote/remote_controller.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/system_info.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/kinds/simple_items.h"
#include "remote/rest/core_rest_plugins.h"
#include "remote/rest/rest_remote.h"
#include "remote/tcp/text_remotes.h"
#include "streaming/cast/internal_server.h"
#include "tools/actions/action_list.h"
#include "../net_test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <random>
#include <thread>

// curl, netcat and python3 run as children beside the server's threads; after the fork the
// child only runs exec.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() { return "die_after_fork=0"; }

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using namespace remotetest;

namespace {

const QStringList cAllPlugins{u"GeneralRead"_s, u"ExecuteCommand"_s, u"PlaylistRead"_s, u"ItemLogger"_s, u"FileServer"_s,
                              u"Events"_s};

// A plug-in as a module would write one that tells WebSocket clients of player state changes:
// it hears the players on a queue of its own and broadcasts through the remote that told it of
// its first client.
class TEventsPlugin final : public TBaseRESTPlugin {
public:
    explicit TEventsPlugin(IInstanceData* iInstance)
        : TBaseRESTPlugin(u"Events"_s, u"Player events"_s), fQueue(iInstance, u"EventsPlugin"_s, false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            IRESTRemote* remote = nullptr;
            {
                std::lock_guard lock(Lock);
                remote = fRemote;
            }
            if (!remote || iMessage.MessageType != MSG_PLAYERCONTROL_STATECHANGE)
                return;
            Ref<IPersistentObject> event = CreatePersistentObject();
            event->SetString(u"event"_s, u"PlayerStateChange"_s);
            event->SetNumber(u"playlist"_s, iMessage.Data.value(1).toInt());
            event->SetNumber(u"player"_s, iMessage.Data.value(2).toInt());
            event->SetString(u"state"_s, TEnum<TPlayerState>::ToKey(TPlayerState(iMessage.Data.value(4).toInt())));
            remote->WSBroadcastJSON(u"/events"_s, event.get());
        });
        fQueue.SubscribeToMessage(MSG_PLAYERCONTROL_STATECHANGE);
        // An error that quotes what the client sent, as plug-ins (and scripts' plug-ins) write them.
        AddEndpoint(u"GET"_s, u"/events/quote"_s, u"Quote a value"_s, [](const TRESTRequest& iRequest, const QStringList&) -> Ref<IPersistentStorage> {
            QString value;
            FindRESTParameter(iRequest.Parameters, u"v"_s, value);
            throw ERESTException(400, u"Unknown value: "_s + value);
        });
    }
    void HandleRequestRaw(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse) override
    {
        if (iRequest.Method == u"GET"_s && iRequest.Document == u"/events"_s)
            oResponse.Upgrade = true;
    }
    void WSNewConnection(const TRESTWSNewConnectionEvent& iEvent) override
    {
        std::lock_guard lock(Lock);
        fRemote = iEvent.Remote;
        Connections << u"%1 %2 %3"_s.arg(iEvent.Document, iEvent.ConnectionInfo.UserName, iEvent.ConnectionInfo.IP);
    }
    // Answers the sender alone.
    void WSTextData(const TRESTWSTextDataEvent& iEvent) override
    {
        Ref<IPersistentObject> echo = CreatePersistentObject();
        echo->SetString(u"echo"_s, iEvent.Data);
        iEvent.Remote->WSSendJSON(iEvent.Document, iEvent.ConnectionInfo.ID, echo.get());
    }
    void WSConnectionClosed(const TRESTWSConnectionClosedEvent& iEvent) override
    {
        std::lock_guard lock(Lock);
        Connections << u"closed %1"_s.arg(iEvent.ConnectionInfo.ID);
    }

    std::mutex Lock;
    QStringList Connections;

private:
    IRESTRemote* fRemote = nullptr;
    TThreadMessageQueue fQueue;
};

// Records the WebSocket texts the remote tells its observers of.
class TWSTextProbe {
public:
    explicit TWSTextProbe(IInstanceData* iInstance) : fQueue(iInstance, u"WSTextProbe"_s, false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            auto* wrapper = dynamic_cast<IDataWrapper<TRESTWSTextDataEvent>*>(iMessage.ExtData.get());
            if (iMessage.MessageType != MSG_WEBSOCKETSERVER_TEXTDATA || !wrapper)
                return;
            const TRESTWSTextDataEvent event = wrapper->GetData();
            std::lock_guard lock(fMutex);
            fTexts << u"%1 %2 %3"_s.arg(event.Document, event.ConnectionInfo.UserName, event.Data);
        });
        fQueue.SubscribeToMessage(MSG_WEBSOCKETSERVER_TEXTDATA);
    }
    QStringList Texts()
    {
        std::lock_guard lock(fMutex);
        return fTexts;
    }

private:
    std::mutex fMutex;
    QStringList fTexts;
    TThreadMessageQueue fQueue;
};

using TCurlResult = TCurlReply;

class RESTRemoteTest : public UserStoreTest {
protected:
    RESTRemoteTest() : fProbe(fBed.instance()), fTextProbe(fBed.instance()) { }
    ~RESTRemoteTest() override
    {
        for (Ref<TBaseRemote>& remote : fRemotes)
            remote->SetActive(false);
        fRemotes.clear();
    }

    void SetUp() override
    {
        UserStoreTest::SetUp();
        // The playlist, action and core plug-in classes are the program's; the test adds its own
        // plug-in as a module would.
        IFactory* factory = fBed.instance()->GetFactory();
        RegisterRESTPluginClass(factory, u"Events"_s, u"Player events"_s, [this](IInstanceData* iInstance) {
            fEvents = MakeRef<TEventsPlugin>(iInstance);
            return Ref<IRESTPlugin>(fEvents.get());
        });
        // The users live in the instance's own store, where the remote looks for them.
        fDB = fBed.instance()->GetAuthDatabaseConnection();
        fStore = std::make_unique<TSimpleAuthManager>(fDB, cRESTRemoteScope, MakeRef<TRESTPermissions>());
        AddUserWithAccess(u"alice"_s, u"secret"_s, cAllPlugins.join(u','));
        AddUserWithAccess(u"bob"_s, u"pw"_s, u"ExecuteCommand"_s);

        ASSERT_TRUE(QDir(fDir.path()).mkpath(u"www/sub"_s));
        WriteFile(u"www/index.html"_s, "<p>home</p>");
        WriteFile(u"www/sub/page.html"_s, "<p>page</p>");
        WriteFile(u"secret.txt"_s, "outside the root");

        fEngine = fBed.Start();
        ASSERT_TRUE(fEngine);
        fControl = fEngine->GetPlaybackControl(0);
    }

    void WriteFile(const QString& iName, const QByteArray& iContent)
    {
        QFile file(fDir.filePath(iName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(iContent);
    }

    template <class T, class F>
    Ref<T> Start(F iSetup)
    {
        Ref<T> remote = Create<T>(fBed.instance());
        iSetup(*remote);
        fBed.instance()->GetRemoteController()->Add(remote.get());
        remote->SetActive(true);
        fRemotes.push_back(Ref<TBaseRemote>(remote.get()));
        return remote;
    }
    Ref<TRESTRemote> StartREST()
    {
        return fREST = Start<TRESTRemote>([&](TRESTRemote& r) {
                   r.SetPort(0);
                   r.SetListenAddress(u"127.0.0.1"_s);
                   r.SetFileServer(true, false, u"/files"_s, fDir.filePath(u"www"_s));
               });
    }

    // Playlist 1 with A and B loaded in its players, automation on, nothing playing.
    void LoadPlaylist()
    {
        for (const char* title : {"A", "B"})
            fControl->Add(fBed.control().Item(QString::fromLatin1(title), 5, 0.1f).get());
        ASSERT_TRUE(WaitUntil(
            [&] { return fControl->GetPlayer(0)->GetState() == psLoaded && fControl->GetPlayer(1)->GetState() == psLoaded; },
            std::chrono::seconds(30)));
        fControl->SetAutomation(true);
        ASSERT_FALSE(fControl->GetAutomationPlaying());
    }

    QString Url(const QString& iPath) const { return u"http://127.0.0.1:%1%2"_s.arg(fREST->BoundPort()).arg(iPath); }

    TCurlResult Curl(const QStringList& iArgs) { return RunCurl(QStringList{u"--path-as-is"_s} + iArgs); }
    // As a user ("" for nobody), with the method and curl's data arguments.
    TCurlResult Request(const QString& iUser, const QString& iMethod, const QString& iPath, const QStringList& iData = {})
    {
        QStringList args{u"-X"_s, iMethod};
        if (!iUser.isEmpty())
            args << u"-u"_s << iUser;
        return Curl(args + iData + QStringList{Url(iPath)});
    }

protected:
    // Without the encoder module: the core routes and the test's own plug-in are all it serves.
    TEngineBed fBed{"[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n", {u"TEncoderModule"_s}};
    TExecuteProbe fProbe;
    TWSTextProbe fTextProbe;
    Ref<IPlayoutEngine> fEngine;
    Ref<IPlaybackControl> fControl;
    Ref<TRESTRemote> fREST;
    Ref<TEventsPlugin> fEvents;
    std::vector<Ref<TBaseRemote>> fRemotes;
};

QJsonObject JsonObject(const QByteArray& iBody)
{
    return QJsonDocument::fromJson(iBody).object();
}

}  // namespace

TEST_F(RESTRemoteTest, ACommandFromNetcatIsReadBackThroughThePlaylistAndStatusRoutes)
{
    const QString nc = QStandardPaths::findExecutable(u"nc"_s);
    if (nc.isEmpty())
        GTEST_SKIP() << "netcat (nc, package netcat-openbsd) is not installed";
    LoadPlaylist();
    Ref<TControlTestItem> skipped = fBed.control().Item(u"C"_s, 5, 0.1f);
    fControl->Add(skipped.get());
    fControl->SetItemState(skipped.get(), pisSkipped);
    const int port = FreeLoopbackPort();
    Start<TTCPServerRemote>([&](TTCPServerRemote& r) {
        r.SetPort(port);
        r.SetBindIP(u"127.0.0.1"_s);
        r.SetPassword(u"s3cret"_s);
    });
    StartREST();

    // Before the command: automation on, nothing playing.
    const QJsonObject before = JsonObject(Request(u"alice:secret"_s, u"GET"_s, u"/playlist/0/content"_s).Body);
    EXPECT_TRUE(before.value(u"Automation"_s).toBool());
    EXPECT_NE(before.value(u"Items"_s).toArray().at(0).toObject().value(u"State"_s).toString(), u"playing"_s);

    QProcess netcat;
    netcat.start(nc, {u"-N"_s, u"-w"_s, u"20"_s, u"127.0.0.1"_s, QString::number(port)});
    ASSERT_TRUE(netcat.waitForStarted(30000));
    netcat.write("AUTH s3cret\r\nAUTOMATION 1 NEXT\r\n");
    netcat.closeWriteChannel();
    ASSERT_TRUE(netcat.waitForFinished(60000));
    EXPECT_EQ(netcat.readAllStandardOutput(), QByteArray("AUTH OK\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return StateOf(*fControl, 0) == pisPlaying; }, std::chrono::seconds(30)));

    const TCurlResult content = Request(u"alice:secret"_s, u"GET"_s, u"/playlist/0/content"_s);
    ASSERT_EQ(content.Status, 200) << content.Body.constData();
    const QJsonObject list = JsonObject(content.Body);
    EXPECT_TRUE(list.value(u"Automation"_s).toBool());
    const QJsonArray items = list.value(u"Items"_s).toArray();
    ASSERT_EQ(items.size(), 3) << content.Body.constData();
    // On the air: its player and positions; the station clock stands at noon.
    const QJsonObject first = items.at(0).toObject();
    EXPECT_EQ(first.value(u"State"_s).toString(), u"playing"_s) << content.Body.constData();
    EXPECT_EQ(first.value(u"Player"_s).toInt(-1), 0);
    EXPECT_EQ(first.value(u"PlaybackPosition"_s).toString(), u"0.000"_s);
    EXPECT_EQ(first.value(u"PlaybackEnd"_s).toString(), u"5.000"_s);
    EXPECT_EQ(first.value(u"DisplayEnd"_s).toString(), u"5.000"_s);
    EXPECT_EQ(first.value(u"Time"_s).toString(), u"12:00:00"_s);
    // Waiting on no player: its calculated start, but no player and no positions.
    const QJsonObject second = items.at(1).toObject();
    EXPECT_EQ(second.value(u"State"_s).toString(), u"none"_s);
    EXPECT_EQ(second.value(u"Time"_s).toString(), u"12:00:05"_s);
    EXPECT_FALSE(second.contains(u"Player"_s) || second.contains(u"PlaybackPosition"_s)) << content.Body.constData();
    // Skipped: no start time at all.
    const QJsonObject third = items.at(2).toObject();
    EXPECT_EQ(third.value(u"State"_s).toString(), u"skipped"_s);
    EXPECT_TRUE(third.contains(u"Time"_s) && third.value(u"Time"_s).toString().isEmpty());

    const TCurlResult xml = Request(u"alice:secret"_s, u"GET"_s, u"/playlist/0/content.xml"_s);
    ASSERT_EQ(xml.Status, 200);
    EXPECT_TRUE(xml.Headers.contains("Content-Type: application/xml; charset=UTF-8")) << xml.Headers.constData();
    EXPECT_TRUE(xml.Headers.contains("Server: Sendalon/" + GetProgramVersionString(true, false).toUtf8() + "\r\n"))
        << xml.Headers.constData();
    EXPECT_TRUE(xml.Body.contains("<Playlist Version=\"")) << xml.Body.left(300).constData();
    EXPECT_TRUE(xml.Body.contains("Automation=\"true\""));
    EXPECT_TRUE(xml.Body.contains("State=\"playing\"")) << xml.Body.constData();
    EXPECT_EQ(Request(u"alice:secret"_s, u"GET"_s, u"/status/onair"_s).Body.trimmed(),
              fBed.instance()->GetOnAir() ? QByteArray("true") : QByteArray("false"));
}

// Every core route: with the permission, without login, and for a user whose permissions name
// only the command plug-in (the other plug-ins never see his requests).
TEST_F(RESTRemoteTest, EveryCoreRouteAnswersByLoginAndPermission)
{
    LoadPlaylist();
    fBed.instance()->SetRuntimeData(u"station"_s, u"Sendalon FM"_s);
    StartREST();
    // In the order of their modules: the scripting module's plug-in ("Scripting": requests
    // answered by background scripts), then the REST module's core ones, then the test's own.
    EXPECT_EQ(fREST->GetPluginIDs(), (QStringList{u"Scripting"_s, u"GeneralRead"_s, u"ExecuteCommand"_s, u"PlaylistRead"_s,
                                                  u"ItemLogger"_s, u"Events"_s, u"FileServer"_s}));

    const QString listJSON = [&] {
        Ref<IInterface> list = fBed.instance()->GetFactory()->CreateObject(IID_IActionList, 0);
        return QueryRef<ISerializable>(list.get())->Save(0)->AsJSon(false, false);
    }();
    const QString item = [&] {
        Ref<IPlaylistItem> dummy(fBed.instance()->GetFactory()->CreateDummyPlaylistItem().get());
        dummy->SetTitle(u"Injected"_s);
        return u"{\"item\":%1,\"id\":\"u1\",\"region\":1,\"duration\":42}"_s.arg(dummy->Save(0)->AsJSon(false, false));
    }();
    const struct {
        const char* Method;
        const char* Path;
        QStringList Data;
        int Status;        // for alice
        const char* Body;  // what alice's answer contains
        bool ForBob;       // bob may use it too
    } cases[] = {
        {"GET", "/status/onair", {}, 200, "false", false},
        {"GET", "/runtimedata/station", {}, 200, "\"Sendalon FM\"", false},
        {"GET", "/logic/State/On%20Air", {}, 200, "false", false},
        {"GET", "/logic/No/Such/State", {}, 404, "", false},
        {"GET", "/bugreport", {}, 200, "Requested over the REST interface", false},
        {"POST", "/execute", {u"-d"_s, u"command=REST BODY"_s}, 200, "\"ok\"", true},
        {"GET", "/execute?command=REST%20QUERY", {}, 200, "\"ok\"", true},
        {"POST", "/execute?command=REST%20QUERY%20SECOND", {u"-d"_s, u"command=REST BODY FIRST"_s}, 200, "\"ok\"", true},
        {"POST", "/execute", {}, 400, "Missing command", true},
        {"POST", "/actions", {u"-H"_s, u"Content-Type: application/json"_s, u"-d"_s, listJSON}, 200, "\"ok\"", true},
        {"POST", "/actions", {}, 400, "Missing upload document", true},
        {"POST", "/actions", {u"-H"_s, u"Content-Type: application/json"_s, u"-d"_s, u"[1,2]"_s}, 400, "", true},
        {"GET", "/playlist/0/content", {}, 200, "\"Items\"", false},
        {"GET", "/playlist/0/contentXxml", {}, 200, "<Playlist ", false},
        {"GET", "/playlist/3/content", {}, 500, "", false},
        {"GET", "/playlist/99999999999/content", {}, 500, "", false},
        {"POST", "/log/start", {u"-H"_s, u"Content-Type: application/json"_s, u"-d"_s, item}, 200, "\"OK\"", false},
        {"POST", "/log/stop", {u"-H"_s, u"Content-Type: application/json"_s, u"-d"_s, item}, 200, "\"OK\"", false},
        {"POST", "/log/start", {u"-H"_s, u"Content-Type: application/json"_s, u"-d"_s, QString(item).replace(u"\"region\":1"_s, u"\"region\":256"_s)},
         400, "out of range", false},
        {"POST", "/log/start", {u"-H"_s, u"Content-Type: application/json"_s, u"-d"_s, QString(item).replace(u"\"id\":\"u1\""_s, u"\"id\":\"\""_s)},
         400, "Missing ID", false},
        {"POST", "/log/start", {u"-H"_s, u"Content-Type: application/json"_s, u"-d"_s, u"{\"id\":\"u2\"}"_s}, 400, "Missing item", false},
        {"GET", "/files/", {}, 200, "<p>home</p>", false},
        {"GET", "/files/sub/page.html", {}, 200, "<p>page</p>", false},
        {"GET", "/files/../secret.txt", {}, 404, "", false},
        {"GET", "/files/sub/../../secret.txt", {}, 404, "", false},
        {"GET", "/sub/page.html", {}, 404, "", false},
    };
    for (const auto& c : cases) {
        const QString method = QString::fromLatin1(c.Method);
        const QString path = QString::fromLatin1(c.Path);
        SCOPED_TRACE((method + u' ' + path).toStdString());
        const TCurlResult alice = Request(u"alice:secret"_s, method, path, c.Data);
        EXPECT_EQ(alice.Status, c.Status) << alice.Body.left(300).constData();
        EXPECT_TRUE(alice.Body.contains(c.Body)) << alice.Body.left(300).constData();
        const TCurlResult nobody = Request(QString(), method, path, c.Data);
        EXPECT_EQ(nobody.Status, 401);
        EXPECT_TRUE(nobody.Headers.contains("WWW-Authenticate: Basic realm=\"RESTRemote\"")) << nobody.Headers.constData();
        const TCurlResult bob = Request(u"bob:pw"_s, method, path, c.Data);
        EXPECT_EQ(bob.Status, c.ForBob ? c.Status : 404) << bob.Body.left(300).constData();
        EXPECT_EQ(Request(u"alice:wrong"_s, method, path, c.Data).Status, 401);
    }

    // The commands reached the controller, the form body's before the query's.
    EXPECT_TRUE(fProbe.WaitFor(u"REST BODY FIRST"_s));
    const QStringList commands = fProbe.Commands();
    EXPECT_EQ(commands.count(u"REST BODY"_s), 2);  // alice's and bob's
    EXPECT_EQ(commands.count(u"REST QUERY"_s), 2);
    EXPECT_EQ(commands.count(u"REST BODY FIRST"_s), 2);
    EXPECT_EQ(commands.count(u"REST QUERY SECOND"_s), 0);
    // The logger heard one start and one stop with its length; the refused ones left nothing.
    EXPECT_TRUE(WaitForLog(fBed.instance(), u"Start: Dummy (Injected)"_s));
    EXPECT_TRUE(WaitForLog(fBed.instance(), u"Stop: Dummy (Injected) (42 seconds)"_s));
    EXPECT_EQ(LogCount(fBed.instance(), u"Start: Dummy (Injected)"_s), 1);
}

// A pause sent over REST holds up the REST remote's own later texts only: the playlist's command
// item runs when automation reaches it, and the pause is cut to the longest one allowed.
TEST_F(RESTRemoteTest, ARestSleepDoesNotHoldUpThePlaylistsCommandItems)
{
    Ref<TCommandPlaylistItem> command = Create<TCommandPlaylistItem>(fBed.instance());
    command->SetCommand(u"FROM THE PLAYLIST"_s);
    fControl->Add(fBed.control().Item(u"A"_s, 1, 0.1f).get());
    fControl->Add(fBed.control().Item(u"B"_s, 1, 0.1f).get());
    fControl->Add(command.get());
    fControl->Add(fBed.control().Item(u"C"_s, 5, 0.1f).get());
    ASSERT_TRUE(WaitUntil([&] { return fControl->GetPlayer(0)->GetState() == psLoaded; }, std::chrono::seconds(30)));
    fControl->SetAutomation(true);
    StartREST();

    const TCurlResult sleep = Request(u"alice:secret"_s, u"POST"_s, u"/execute"_s,
                                      {u"-d"_s, u"command=SLEEP 2000000000;AFTER THE REST PAUSE"_s});
    ASSERT_EQ(sleep.Status, 200) << sleep.Body.constData();
    EXPECT_TRUE(WaitForLog(fBed.instance(), u"SLEEP 2000000000 shortened to the longest pause of 3600000 ms"_s));
    // Automation starts from the direct callers' source, which the REST pause does not hold.
    fBed.instance()->GetRemoteController()->ExecuteCommand(u"AUTOMATION 1 NEXT"_s);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(*fControl, 0) == pisPlaying; }, std::chrono::seconds(30)));
    // The station's audio is pulled a tenth of a second at a time: A ends, the command item runs.
    EXPECT_TRUE(WaitUntil(
        [&] {
            fBed.control().Pull(int(kRate / 10));
            return fProbe.Commands().contains(u"FROM THE PLAYLIST"_s);
        },
        std::chrono::seconds(60)))
        << fProbe.Commands().join(u" | ").toStdString();
    EXPECT_EQ(StateOf(*fControl, 2), pisPlayed);
    // The played item shows when it really started (the station clock stood at noon); the
    // command item, never on a player, shows no time.
    ASSERT_TRUE(WaitUntil(
        [&] {
            fBed.control().Pull(int(kRate / 10));
            return StateOf(*fControl, 0) == pisPlayed;
        },
        std::chrono::seconds(30)))
        << "state " << int(StateOf(*fControl, 0)) << ", " << fControl->GetCount() << " items, first "
        << fControl->GetItem(0)->GetTitle().toStdString();
    const QJsonArray items = JsonObject(Request(u"alice:secret"_s, u"GET"_s, u"/playlist/0/content"_s).Body).value(u"Items"_s).toArray();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items.at(0).toObject().value(u"State"_s).toString(), u"played"_s);
    EXPECT_EQ(items.at(0).toObject().value(u"Time"_s).toString(), u"12:00:00"_s);
    EXPECT_EQ(items.at(2).toObject().value(u"State"_s).toString(), u"played"_s);
    EXPECT_EQ(items.at(2).toObject().value(u"Time"_s).toString(), QString());
    // The REST remote's own texts still wait behind its pause.
    const TCurlResult later = Request(u"alice:secret"_s, u"POST"_s, u"/execute"_s, {u"-d"_s, u"command=REST LATER"_s});
    EXPECT_EQ(later.Status, 200);
    EXPECT_FALSE(fProbe.Commands().contains(u"AFTER THE REST PAUSE"_s));
    EXPECT_FALSE(fProbe.Commands().contains(u"REST LATER"_s));
}

TEST_F(RESTRemoteTest, AFileServerWithoutLoginAndOneWithoutRootAndAnUnknownUserStore)
{
    StartREST();
    // Unauthenticated: anyone gets the files, and nothing outside the root.
    fREST->SetFileServer(true, true, u"/files"_s, fDir.filePath(u"www"_s));
    ASSERT_TRUE(fREST->GetActive());
    EXPECT_EQ(Request(QString(), u"GET"_s, u"/files/sub/page.html"_s).Body, QByteArray("<p>page</p>"));
    EXPECT_EQ(Request(QString(), u"GET"_s, u"/files/../secret.txt"_s).Status, 401);
    EXPECT_EQ(Request(u"alice:secret"_s, u"GET"_s, u"/files/../secret.txt"_s).Status, 404);
    // Enabled without a root: no file server at all.
    fREST->SetFileServer(true, true, u"/files"_s, QString());
    EXPECT_FALSE(fREST->GetPluginIDs().contains(cFileServerPluginID));
    EXPECT_EQ(Request(QString(), u"GET"_s, u"/files/sub/page.html"_s).Status, 401);
    // A user store in a database nobody configured: every request says so.
    fREST->SetAuthDatabase(u"NoSuchDB"_s);
    const TCurlResult unknown = Request(u"alice:secret"_s, u"GET"_s, u"/status/onair"_s);
    EXPECT_EQ(unknown.Status, 500);
    EXPECT_EQ(unknown.Body, QByteArray("Error creating authentication manager: Unknown database: NoSuchDB"));
}

// Settings a server cannot run with leave the remote off, with the reason in the system log.
TEST_F(RESTRemoteTest, SettingsThatCannotWorkAreReportedAndTheRemoteStaysOff)
{
    StartREST();
    const int busy = fREST->BoundPort();
    const struct {
        const char* Mode;
        int Port;
        QString Error;
    } cases[] = {
        {"HTTP", busy, u"Cannot listen on port %1"_s.arg(busy)},
        {"Spdy", 0, u"Invalid server mode: Spdy"_s},
        {"Both", 70000, u"Port 70000 out of range"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Error.toStdString());
        Ref<TRESTRemote> second = Start<TRESTRemote>([&](TRESTRemote& r) {
            r.SetServerMode(QString::fromLatin1(c.Mode));
            r.SetPort(c.Port);
            r.SetListenAddress(u"127.0.0.1"_s);
        });
        EXPECT_TRUE(WaitForLog(fBed.instance(), c.Error));
        EXPECT_FALSE(second->GetActive());
        EXPECT_EQ(second->BoundPort(), 0);
    }
    // The first one serves on.
    EXPECT_EQ(Request(u"alice:secret"_s, u"GET"_s, u"/status/onair"_s).Status, 200);
}

// The plug-ins a user may use are his own and those of his groups together; a token grant gives
// a bearer the same.
TEST_F(RESTRemoteTest, GroupPermissionsAddToAUsersOwn)
{
    const std::int32_t carol = AddUserWithAccess(u"carol"_s, u"pw3"_s, u"PlaylistRead"_s);
    AddMember(AddGroup(u"studio"_s, u"GeneralRead, ItemLogger"_s), carol);
    AddMember(AddGroup(u"news"_s, u"GeneralRead"_s), carol);
    StartREST();
    const struct {
        const char* Path;
        int Status;
    } cases[] = {
        {"/playlist/0/content", 200},  // her own
        {"/status/onair", 200},        // the groups'
        {"/execute?command=X", 404},   // nobody's
    };
    const TCurlResult grant = Curl({u"-d"_s, u"grant_type=password&username=carol&password=pw3"_s, Url(u"/auth/token"_s)});
    ASSERT_EQ(grant.Status, 200) << grant.Body.constData();
    const QString token = JsonObject(grant.Body).value(u"access_token"_s).toString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(Request(u"carol:pw3"_s, u"GET"_s, QString::fromLatin1(c.Path)).Status, c.Status);
        EXPECT_EQ(Curl({u"-H"_s, u"Authorization: Bearer "_s + token, Url(QString::fromLatin1(c.Path))}).Status, c.Status);
    }
}

// The server keeps its connections to the user store between requests, but not the answers: a
// password changed, a user removed or a token revoked counts from the very next request, on
// whichever kept connection serves it, also when another program changed the file. Each login
// is first used by several requests at once, so that more than one kept connection has served
// it.
TEST_F(RESTRemoteTest, AChangedPasswordARemovedUserAndARevokedTokenCountAtOnce)
{
    const std::int32_t carol = AddUserWithAccess(u"carol"_s, u"old"_s, u"GeneralRead"_s);
    const std::int32_t dave = AddUserWithAccess(u"dave"_s, u"pw"_s, u"GeneralRead"_s);
    AddUserWithAccess(u"erin"_s, u"pw"_s, u"GeneralRead"_s);
    AddUserWithAccess(u"frank"_s, u"old"_s, u"GeneralRead"_s);
    StartREST();
    const TCurlResult grant = Curl({u"-d"_s, u"grant_type=password&username=erin&password=pw"_s, Url(u"/auth/token"_s)});
    ASSERT_EQ(grant.Status, 200) << grant.Body.constData();
    const QString erinToken = JsonObject(grant.Body).value(u"access_token"_s).toString();
    ASSERT_FALSE(erinToken.isEmpty());

    auto basic = [](const QString& iLogin) { return QStringList{u"-u"_s, iLogin}; };
    auto bearer = [](const QString& iToken) { return QStringList{u"-H"_s, u"Authorization: Bearer "_s + iToken}; };
    // The statuses of iCount requests sent at once with iLogin.
    auto atOnce = [&](const QStringList& iLogin, int iCount) {
        QStringList args = QStringList{u"-Z"_s, u"--parallel-max"_s, QString::number(iCount)} + iLogin +
                           QStringList{Url(u"/status/onair"_s)};
        for (int i = 1; i < iCount; ++i)
            args << u"-o"_s << u"/dev/null"_s << Url(u"/status/onair"_s);
        const TCurlResult reply = Curl(args);
        QList<int> statuses;
        for (qsizetype at = 0; at + 3 <= reply.Out.size(); at += 3)
            statuses << reply.Out.mid(at, 3).toInt();
        return statuses;
    };
    const QList<int> allServed(8, 200);
    // Fewer refusals than the failures a client address has free, so none waits.
    const QList<int> allRefused(4, 401);

    const struct {
        const char* Change;
        QStringList Before;  // served before the change, refused after it
        std::function<void()> Apply;
        QStringList After;   // served after it (empty: none)
    } cases[] = {
        {"password changed", basic(u"carol:old"_s),
         [&] {
             const QString salt = TSimpleAuthManager::NewPasswordSalt();
             auto update = fDB->PrepareStatement(u"UPDATE auth_users SET pw_salt=:s, pw_hash=:h WHERE id=:id"_s);
             update->SetStringByName(u"s"_s, salt);
             update->SetStringByName(u"h"_s, TSimpleAuthManager::PasswordDigest(salt, u"new"_s));
             update->SetIntByName(u"id"_s, carol);
             ASSERT_EQ(update->ExecuteUpdatePrepared(), 1);
         },
         basic(u"carol:new"_s)},
        {"user removed", basic(u"dave:pw"_s),
         [&] {
             Execute(u"DELETE FROM auth_user_scopes WHERE user_id=:id"_s, {{u"id"_s, dave}});
             Execute(u"DELETE FROM auth_users WHERE id=:id"_s, {{u"id"_s, dave}});
         },
         {}},
        {"token revoked", bearer(erinToken),
         [&] {
             auto remove = fDB->PrepareStatement(u"DELETE FROM auth_tokens WHERE token=:t"_s);
             remove->SetStringByName(u"t"_s, erinToken);
             ASSERT_EQ(remove->ExecuteUpdatePrepared(), 1);
         },
         basic(u"erin:pw"_s)},
        {"password changed by another program", basic(u"frank:old"_s),
         [&] {
             // Another process (the user administration of a second instance, a script) writes
             // the file through its own SQLite library and its own locks.
             const QString salt = TSimpleAuthManager::NewPasswordSalt();
             QProcess other;
             other.start(u"python3"_s,
                         {u"-c"_s,
                          u"import sqlite3, sys\n"
                          u"db = sqlite3.connect(sys.argv[1], timeout=60)\n"
                          u"n = db.execute('UPDATE auth_users SET pw_salt=?, pw_hash=? WHERE name=?', (sys.argv[2], sys.argv[3], 'frank')).rowcount\n"
                          u"db.commit()\n"
                          u"sys.exit(0 if n == 1 else 3)\n"_s,
                          fBed.instance()->GetConfigFolder() + u'/' + QLatin1String(cLocalAuthDBFileName), salt,
                          TSimpleAuthManager::PasswordDigest(salt, u"new"_s)});
             ASSERT_TRUE(other.waitForFinished(120000));
             ASSERT_EQ(other.exitStatus(), QProcess::NormalExit);
             ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().constData();
         },
         basic(u"frank:new"_s)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Change);
        ASSERT_EQ(atOnce(c.Before, 8), allServed);
        c.Apply();
        EXPECT_EQ(atOnce(c.Before, 4), allRefused);
        if (!c.After.isEmpty())
            EXPECT_EQ(atOnce(c.After, 8), allServed);
        else  // a good login ends the failure streak of this address for the next row
            EXPECT_EQ(Request(u"alice:secret"_s, u"GET"_s, u"/status/onair"_s).Status, 200);
    }
}

// The permission sets combine as lists of plug-in IDs, in order and without repeats.
TEST(RESTPermissions, CombineAsOrderedListsOfPluginIDs)
{
    auto set = [](const char* iText) {
        auto permissions = MakeRef<TRESTPermissions>();
        permissions->FromString(QString::fromLatin1(iText));
        return permissions;
    };
    const struct {
        const char* A;
        const char* B;
        const char* Union;
        const char* Intersection;
    } cases[] = {
        {"GeneralRead,ExecuteCommand", "ExecuteCommand,FileServer", "GeneralRead,ExecuteCommand,FileServer", "ExecuteCommand"},
        {" GeneralRead , GeneralRead,", "", "GeneralRead", ""},
        {"", "PlaylistRead", "PlaylistRead", ""},
        {"ItemLogger,PlaylistRead", "PlaylistRead,ItemLogger", "ItemLogger,PlaylistRead", "ItemLogger,PlaylistRead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.A) + " / " + c.B);
        auto a = set(c.A);
        auto b = set(c.B);
        EXPECT_EQ(a->Union(b.get())->AsString(), QString::fromLatin1(c.Union));
        EXPECT_EQ(a->Intersect(b.get())->AsString(), QString::fromLatin1(c.Intersection));
        EXPECT_EQ(a->Clone()->AsString(), a->AsString());
    }
    EXPECT_EQ(set("GeneralRead,FileServer")->GetSummary(), u"GeneralRead, FileServer"_s);
}

TEST_F(RESTRemoteTest, AWebSocketClientHearsAPlayerStateChangeThroughTheRemote)
{
    LoadPlaylist();
    StartREST();
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(u"python3"_s, {QStringLiteral(SENDALON_WS_CLIENT), u"127.0.0.1"_s, QString::number(fREST->BoundPort()),
                                u"/events"_s, QString::fromLatin1(QByteArray("alice:secret").toBase64()), u"2"_s, u"h\u00e9llo"_s});
    ASSERT_TRUE(client.waitForStarted(30000));
    QByteArray output;
    while (!output.contains("READY") && client.waitForReadyRead(30000))
        output += client.readAll();
    ASSERT_TRUE(output.contains("HTTP/1.1 101 Switching Protocols")) << output.constData();
    ASSERT_TRUE(fEvents);
    ASSERT_TRUE(WaitUntil([&] { return fTextProbe.Texts().contains(u"/events alice h\u00e9llo"_s); }, std::chrono::seconds(30)))
        << fTextProbe.Texts().join(u'|').toStdString();
    {
        std::lock_guard lock(fEvents->Lock);
        EXPECT_EQ(fEvents->Connections, QStringList{u"/events alice 127.0.0.1"_s});
    }
    EXPECT_THROW(fREST->WSSendJSON(u"/nowhere"_s, 1, CreatePersistentObject().get()), Exception);
    fREST->WSBroadcastJSON(u"/nowhere"_s, CreatePersistentObject().get());

    // The command comes over REST too; the player that starts is what the client hears of.
    EXPECT_EQ(Request(u"alice:secret"_s, u"POST"_s, u"/execute"_s, {u"-d"_s, u"command=AUTOMATION 1 NEXT"_s}).Status, 200);
    ASSERT_TRUE(client.waitForFinished(60000)) << output.constData();
    output += client.readAll();
    // The echo to the sender, its text escaped to 7 bits, then the broadcast.
    EXPECT_TRUE(output.contains("READY\nTEXT {\"echo\":\"h\\u00E9llo\"}\nTEXT {")) << output.constData();
    EXPECT_TRUE(output.contains("TEXT {\"event\":\"PlayerStateChange\",\"playlist\":0.0,\"player\":")) << output.constData();
    EXPECT_TRUE(output.contains("CLOSE 8 0")) << output.constData();
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::lock_guard lock(fEvents->Lock);
            return fEvents->Connections.size() == 2 && fEvents->Connections.last().startsWith(u"closed "_s);
        },
        std::chrono::seconds(30)));
}

namespace {

// Deterministic mutations of well-formed requests: each result is broken in one or more of the
// ways a faulty or hostile client breaks requests.
class TMalformedCorpus {
public:
    explicit TMalformedCorpus(const QByteArray& iAuthorization) : fRandom(20261213)
    {
        const QByteArray auth = "Authorization: Basic " + iAuthorization + "\r\n";
        const QByteArray json = "{\"item\":{\"Class\":\"Dummy\",\"Title\":\"x\"},\"region\":1}";
        fTemplates = {
            "GET /status/onair HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n",
            "GET /playlist/0/content.xml?filter=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n",
            "GET /files/sub/page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "Connection: keep-alive\r\n\r\n",
            "POST /execute HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 8\r\n\r\ncommand=",
            "POST /log/start HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "Content-Type: application/json\r\nContent-Length: " +
                QByteArray::number(json.size()) + "\r\n\r\n" + json,
            "POST /actions HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n[1,2]\r\n0\r\n\r\n",
            "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
                "\x81\x85\x01\x02\x03\x04" + QByteArray("hello").replace('h', 'h' ^ 1).replace('e', 'e' ^ 2) + "\x88\x80\x01\x02\x03\x04",
            "GET /auth/token HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        };
    }

    QByteArray Next()
    {
        QByteArray request = fTemplates[Pick(fTemplates.size())];
        const int mutations = 1 + Pick(3);
        for (int i = 0; i < mutations; ++i)
            Mutate(request);
        return request;
    }

private:
    int Pick(std::size_t iCount) { return int(std::uniform_int_distribution<std::size_t>(0, iCount - 1)(fRandom)); }
    QByteArray Garbage(int iSize)
    {
        QByteArray bytes(iSize, Qt::Uninitialized);
        for (char& c : bytes)
            c = char(Pick(256));
        return bytes;
    }
    int Position(const QByteArray& iData) { return iData.isEmpty() ? 0 : Pick(std::size_t(iData.size()) + 1); }

    void Mutate(QByteArray& ioRequest)
    {
        const qsizetype headEnd = ioRequest.indexOf("\r\n\r\n");
        const qsizetype lineEnd = ioRequest.indexOf("\r\n");
        switch (Pick(12)) {
        case 0:  // truncated anywhere
            ioRequest.truncate(Position(ioRequest));
            break;
        case 1:  // garbled bytes
            for (int i = 0, n = 1 + Pick(8); i < n && !ioRequest.isEmpty(); ++i)
                ioRequest[Pick(std::size_t(ioRequest.size()))] = char(Pick(256));
            break;
        case 2:  // binary garbage put in
            ioRequest.insert(Position(ioRequest), Garbage(1 + Pick(64)));
            break;
        case 3:  // a request line of garbage or of the wrong shape
            if (lineEnd > 0)
                ioRequest.replace(0, lineEnd,
                                  Pick(2) ? Garbage(1 + Pick(40)) : QByteArray("GET  /status/onair  HTTP/1.1 extra"));
            break;
        case 4:  // a header without its colon, or with control characters
            if (lineEnd > 0)
                ioRequest.insert(lineEnd + 2, Pick(2) ? QByteArray("X-Broken header\r\n") : "X-Ctl: a\x01\x7f" + Garbage(4) + "\r\n");
            break;
        case 5:  // an oversized header, now and then
            if (lineEnd > 0)
                ioRequest.insert(lineEnd + 2, "X-Big: " + QByteArray(Pick(4) == 0 ? 40000 : 3000, 'a') + "\r\n");
            break;
        case 6:  // a chunked body with a bad chunk size
            if (headEnd > 0)
                ioRequest = ioRequest.left(headEnd) + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
                            (Pick(2) ? QByteArray("ZZ\r\nxx\r\n0\r\n\r\n") : QByteArray("FFFFFFFFFFFFFFFF\r\nxx\r\n"));
            break;
        case 7:  // a bad JSON body with a correct length
            if (headEnd > 0) {
                const QByteArray body = "{\"item\":" + Garbage(1 + Pick(20)) + "}";
                ioRequest = ioRequest.left(headEnd) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n" + body;
            }
            break;
        case 8:  // a declared body far beyond the limit, or a length that is no number
            if (headEnd > 0)
                ioRequest.insert(headEnd + 2, Pick(2) ? QByteArray("Content-Length: 99999999999\r\n")
                                                      : QByteArray("Content-Length: -5x\r\n"));
            break;
        case 9:  // a WebSocket upgrade that is broken, or a broken frame after a good one
            if (Pick(2))
                ioRequest = "GET /events HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: " +
                            QByteArray::number(Pick(20)) + "\r\nSec-WebSocket-Key: " + Garbage(Pick(30)).toBase64() + "\r\n\r\n";
            else
                ioRequest += Pick(2) ? QByteArray("\x09\x80\x01\x02\x03\x04") /* control frame without FIN */
                                     : "\x81\xff" + Garbage(8);           /* text frame of an absurd length */
            break;
        case 10:  // nothing but binary garbage
            ioRequest = Garbage(1 + Pick(2000));
            break;
        default:  // an unknown method or version
            if (lineEnd > 0)
                ioRequest.replace(0, ioRequest.indexOf(' ') > 0 ? ioRequest.indexOf(' ') : 0, Pick(2) ? "BREW" : "G\x00T");
            else
                ioRequest += " HTTP/9.9\r\n\r\n";
            break;
        }
    }

    std::mt19937 fRandom;
    std::vector<QByteArray> fTemplates;
};

// Sends the bytes on a new connection, says it is done, and reads until the server closes or
// iTimeoutMs pass. False when the server left the connection open that long. oAnswer: what
// came back.
bool SendAndDrain(int iPort, const QByteArray& iBytes, int iTimeoutMs, QByteArray& oAnswer)
{
    TFileHandle socket(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(iPort));
    if (::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return false;
    for (qsizetype sent = 0; sent < iBytes.size();) {
        const ssize_t n = ::send(socket.Get(), iBytes.constData() + sent, std::size_t(iBytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;  // the server refused the rest and closed: that is an answer too
        sent += n;
    }
    ::shutdown(socket.Get(), SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    char buffer[16384];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd poller{socket.Get(), POLLIN, 0};
        if (::poll(&poller, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(socket.Get(), buffer, sizeof(buffer), 0);
        if (n <= 0)
            return true;
        oAnswer.append(buffer, n);
    }
    return false;
}

QString OpenFiles()
{
    QStringList files;
    for (const QFileInfo& entry : QDir(u"/proc/self/fd"_s).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        files << entry.symLinkTarget();
    return files.join(u' ');
}

int CountEntries(const char* iFolder)
{
    return int(QDir(QString::fromLatin1(iFolder)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// The open files that are the user store's file (iStore) or not.
int CountOpenFiles(const QString& iStore, bool iStoreFiles)
{
    int count = 0;
    for (const QFileInfo& entry : QDir(u"/proc/self/fd"_s).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        count += (entry.symLinkTarget() == iStore) == iStoreFiles;
    return count;
}

}  // namespace

TEST_F(RESTRemoteTest, TenThousandMalformedRequestsLeaveTheServerServing)
{
    StartREST();
    const QByteArray authorization = QByteArray("alice:secret").toBase64();
    // Once served, the file replies keep the MIME database open; the count starts after that.
    ASSERT_EQ(Request(u"alice:secret"_s, u"GET"_s, u"/files/sub/page.html"_s).Status, 200);
    // A client that shuts its sending side right after the request still gets the answer (the
    // corpus's clients all do so).
    {
        QByteArray answer;
        EXPECT_TRUE(SendAndDrain(fREST->BoundPort(), "GET /status/onair HTTP/1.1\r\nAuthorization: Basic " + authorization + "\r\n\r\n",
                                 20000, answer));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n") && answer.endsWith("\r\n\r\nfalse")) << answer.constData();
    }
    const int threadsBefore = CountEntries("/proc/self/task");
    // The server keeps connections to the user store between requests, as many as requests ran
    // at once up to its limit of eight: those are counted apart.
    const QString store =
        QFileInfo(fBed.instance()->GetConfigFolder() + u'/' + QLatin1String(cLocalAuthDBFileName)).canonicalFilePath();
    ASSERT_FALSE(store.isEmpty());
    const int filesBefore = CountOpenFiles(store, false);

    // The corpus first, so the clients only send; one to four requests per connection, as a
    // pipelining client would send them.
    constexpr int cRequests = 10000;
    TMalformedCorpus corpus(authorization);
    std::vector<QByteArray> connections;
    for (int made = 0; made < cRequests;) {
        const int count = std::min(1 + int(connections.size() % 4), cRequests - made);
        QByteArray bytes;
        for (int i = 0; i < count; ++i)
            bytes += corpus.Next();
        connections.push_back(bytes);
        made += count;
    }

    const int port = fREST->BoundPort();
    std::atomic<std::size_t> next{0};
    std::atomic<int> leftOpen{0};
    std::mutex statusLock;
    std::map<int, int> statuses;  // of the answers' status lines
    std::vector<std::thread> clients;
    for (int t = 0; t < 16; ++t)
        clients.emplace_back([&] {
            std::map<int, int> seen;
            for (std::size_t i = next++; i < connections.size(); i = next++) {
                QByteArray answer;
                if (!SendAndDrain(port, connections[i], 20000, answer))
                    ++leftOpen;
                for (qsizetype at = answer.indexOf("HTTP/1.1 "); at >= 0; at = answer.indexOf("HTTP/1.1 ", at + 1))
                    ++seen[answer.mid(at + 9, 3).toInt()];
            }
            std::lock_guard lock(statusLock);
            for (const auto& [status, count] : seen)
                statuses[status] += count;
        });
    for (std::thread& client : clients)
        client.join();
    // Every connection ended, by an answer and a close or by the close of a half-done request.
    EXPECT_EQ(leftOpen.load(), 0);
    // The corpus reached every kind of refusal, and the upgrades and the routes behind the login.
    for (int status : {101, 200, 400, 401, 404, 413, 426, 431, 501, 505})
        EXPECT_GT(statuses[status], 0) << "no answer " << status;

    // Still serving, and nothing left behind: no connection, thread or file of the run.
    const TCurlResult after = Request(u"alice:secret"_s, u"GET"_s, u"/status/onair"_s);
    EXPECT_EQ(after.Status, 200);
    EXPECT_EQ(after.Body.trimmed(), QByteArray("false"));
    EXPECT_EQ(Request(u"alice:secret"_s, u"GET"_s, u"/files/sub/page.html"_s).Body, QByteArray("<p>page</p>"));
    EXPECT_TRUE(WaitUntil([&] { return CountOpenFiles(store, false) <= filesBefore; }, std::chrono::seconds(30)))
        << CountOpenFiles(store, false) << " files open, " << filesBefore << " before: " << OpenFiles().toStdString();
    // The test's own connection and the server's kept ones (a journal is never left open).
    EXPECT_LE(CountOpenFiles(store, true), 1 + 8) << OpenFiles().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/task") <= threadsBefore; }, std::chrono::seconds(30)))
        << CountEntries("/proc/self/task") << " threads, " << threadsBefore << " before";
}

namespace {

// The process's resident memory (kB) and thread count.
struct TUsage {
    long RssKB = 0;
    int Threads = 0;
};

TUsage Usage()
{
    TUsage usage;
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return usage;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            usage.RssKB = line.mid(6).trimmed().split(' ').value(0).toLong();
        else if (line.startsWith("Threads:"))
            usage.Threads = line.mid(8).trimmed().toInt();
    }
    return usage;
}

// Loopback connections that each sent iBytes and stay open; fewer when connecting fails.
std::vector<TFileHandle> OpenMany(int iPort, int iCount, const QByteArray& iBytes)
{
    std::vector<TFileHandle> sockets;
    for (int i = 0; i < iCount; ++i) {
        TFileHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(std::uint16_t(iPort));
        if (::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            continue;
        if (!iBytes.isEmpty())
            ::send(socket.Get(), iBytes.constData(), std::size_t(iBytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        sockets.push_back(std::move(socket));
    }
    return sockets;
}

// Sends iRequest on a new connection and reads until iDone says the answer suffices, the peer
// closes or iSeconds pass.
QByteArray Exchange(int iPort, const QByteArray& iRequest, const std::function<bool(const QByteArray&)>& iDone, int iSeconds = 20)
{
    std::vector<TFileHandle> sockets = OpenMany(iPort, 1, iRequest);
    if (sockets.empty())
        return "NO CONNECTION";
    QByteArray answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
    char buffer[16384];
    while (!iDone(answer) && std::chrono::steady_clock::now() < deadline) {
        pollfd poller{sockets[0].Get(), POLLIN, 0};
        if (::poll(&poller, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(sockets[0].Get(), buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        answer.append(buffer, n);
    }
    return answer;
}

// The stat files of the threads whose name starts with iName, opened now: read later they still
// answer when the process has no descriptor left to open them with.
std::vector<TFileHandle> OpenThreadStats(const QString& iName)
{
    std::vector<TFileHandle> stats;
    for (const QString& task : QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(u"/proc/self/task/%1/comm"_s.arg(task));
        if (!comm.open(QIODevice::ReadOnly) || !QString::fromUtf8(comm.readAll()).startsWith(iName))
            continue;
        const QByteArray path = u"/proc/self/task/%1/stat"_s.arg(task).toLocal8Bit();
        stats.emplace_back(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    }
    return stats;
}

// CPU time (ms) the threads behind iStats have used; -1 when one cannot be read.
long ThreadCpuMs(const std::vector<TFileHandle>& iStats)
{
    long ticks = 0;
    for (const TFileHandle& stat : iStats) {
        char buffer[1024];
        const ssize_t size = ::pread(stat.Get(), buffer, sizeof(buffer) - 1, 0);
        if (size <= 0)
            return -1;
        const QByteArray text(buffer, int(size));
        // Fields after the name in parentheses: utime and stime are the 12th and 13th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        ticks += fields.value(11).toLong() + fields.value(12).toLong();
    }
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

}  // namespace

// Attacks from the network on the REST server, the built-in streaming server and the TCP
// remote: after each the process holds no more than a stated amount of extra memory and
// threads, and a legitimate client of the attacked server is served.
TEST_F(RESTRemoteTest, AttacksLeaveMemoryAndThreadsBoundedAndTheServersServing)
{
    // The attackers live in this process too: their descriptors must not eat the servers' own.
    // A machine whose soft limit is 1024 would otherwise test the sum, not the servers.
    {
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 8192);
        if (limit.rlim_cur < wanted) {
            limit.rlim_cur = wanted;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        }
        ASSERT_GE(limit.rlim_cur, rlim_t(4096)) << "the attack table needs 4096 descriptors";
    }
    StartREST();
    const int tcpPort = FreeLoopbackPort();
    Ref<TTCPServerRemote> tcp = Start<TTCPServerRemote>([&](TTCPServerRemote& r) {
        r.SetPort(tcpPort);
        r.SetBindIP(u"127.0.0.1"_s);
        r.SetPassword(u"s3cret"_s);
    });
    ASSERT_TRUE(tcp->GetActive());
    TStreamServer::TOptions options;
    options.Port = FreeLoopbackPort();
    options.MaxListeners = 20;
    TStreamServer stream(options);
    stream.Start();
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        const QByteArray block(1000, 'S');
        while (feeding) {
            stream.Distribute(block.constData(), std::size_t(block.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    int legitimate = 0;
    const auto restServes = [&] { return Request(u"alice:secret"_s, u"GET"_s, u"/status/onair"_s).Status == 200; };
    const auto streamServes = [&] {
        const QByteArray answer = Exchange(options.Port, "GET / HTTP/1.0\r\n\r\n", [](const QByteArray& a) { return a.count('S') >= 5000; });
        return answer.startsWith("HTTP/1.0 200 OK") && answer.count('S') >= 5000;
    };
    const auto tcpServes = [&] {
        const QString command = u"LEGITIMATE %1"_s.arg(++legitimate);
        const QByteArray answer = Exchange(tcpPort, "AUTH s3cret\r\n" + command.toLatin1() + "\r\n",
                                           [](const QByteArray& a) { return a.contains("\r\n"); });
        return answer.startsWith("AUTH OK") && fProbe.WaitFor(command);
    };
    ASSERT_TRUE(restServes());
    ASSERT_TRUE(streamServes());
    ASSERT_TRUE(tcpServes());

    QByteArray body(64 * 1024, 'x');
    const struct {
        const char* Name;
        int Port;
        int Count;
        QByteArray Bytes;
        std::function<bool()> Serves;
        int MaxKept;  // attackers' connections the server may still hold after a second; -1: any
    } rows[] = {
        {"500 slow heads to the REST server", fREST->BoundPort(), 500, "GET /status/onair HTTP/1.1\r\nHost: x\r\nX-Slow: ", restServes, -1},
        // Heads still coming in are kept up to 64, the longest waiting let go first.
        {"500 slow heads to the streaming server", options.Port, 500, "GET / HTTP/1.0\r\nX-Slow: ", streamServes, 64},
        {"200 anonymous 16 MiB bodies", fREST->BoundPort(), 200,
         "POST /actions HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 16777216\r\nExpect: 100-continue\r\n\r\n" + body,
         restServes, -1},
        {"200 anonymous bodies within the body cap", fREST->BoundPort(), 200,
         "POST /actions HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\nExpect: 100-continue\r\n\r\n" + body,
         restServes, -1},
        // Clients that have not logged in are kept up to 64, the longest waiting let go first.
        {"1000 idle connections to the TCP remote", tcpPort, 1000, QByteArray(), tcpServes, 64},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TUsage before = Usage();
        std::vector<TFileHandle> attackers = OpenMany(row.Port, row.Count, row.Bytes);
        EXPECT_GT(int(attackers.size()), row.Count / 2);
        // Let the servers take in what was sent.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const TUsage during = Usage();
        // Stated bounds: 64 MB of memory and 8 threads over what the process had before.
        EXPECT_LT(during.RssKB - before.RssKB, 64 * 1024) << during.RssKB << " kB, before " << before.RssKB;
        EXPECT_LE(during.Threads - before.Threads, 8) << during.Threads << " threads, before " << before.Threads;
        EXPECT_TRUE(row.Serves());
        if (row.MaxKept >= 0) {
            // Closed by the server: readable with nothing more to read, or reset.
            int kept = 0;
            for (const TFileHandle& attacker : attackers) {
                char byte = 0;
                const ssize_t got = ::recv(attacker.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                kept += got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : 0;
            }
            EXPECT_LE(kept, row.MaxKept) << "of " << attackers.size();
        }
        attackers.clear();
    }
    // Header injection: an error message that quotes a request value becomes the reason phrase
    // only as a plain line. A value with a line break would end the status line and let the
    // client write headers into the answer; it gets the standard reason instead, and the attempts
    // cost no memory or threads.
    {
        SCOPED_TRACE("header injection");
        const TUsage before = Usage();
        const QByteArray login = "Authorization: Basic " + QByteArray("alice:secret").toBase64() + "\r\n";
        const auto quote = [&](const QByteArray& iValue) {
            return Exchange(fREST->BoundPort(), "GET /events/quote?v=" + iValue + " HTTP/1.1\r\nHost: x\r\n" + login + "Connection: close\r\n\r\n",
                            [](const QByteArray& a) { return a.contains("\r\n\r\n"); });
        };
        const QByteArray plain = quote("plain");
        EXPECT_TRUE(plain.startsWith("HTTP/1.1 400 Unknown value: plain\r\n")) << plain.constData();
        for (const QByteArray& value : {QByteArray("x%0d%0aSet-Cookie:%20stolen=1"), QByteArray("x%0aSet-Cookie:%20stolen=1"),
                                        QByteArray("x%0dSet-Cookie:%20stolen=1"), QByteArray("bell%07")}) {
            SCOPED_TRACE(value.constData());
            for (int i = 0; i < 50; ++i) {
                const QByteArray answer = quote(value);
                const QByteArray head = answer.left(answer.indexOf("\r\n\r\n"));
                ASSERT_TRUE(head.startsWith("HTTP/1.1 400 Bad Request\r\n")) << head.constData();
                ASSERT_FALSE(head.contains("Set-Cookie")) << head.constData();
            }
        }
        const TUsage after = Usage();
        EXPECT_LT(after.RssKB - before.RssKB, 64 * 1024) << after.RssKB << " kB, before " << before.RssKB;
        EXPECT_LE(after.Threads - before.Threads, 8) << after.Threads << " threads, before " << before.Threads;
        EXPECT_TRUE(restServes());
    }

    // The anonymous bodies were refused before they were read: no invitation to send them.
    for (const char* length : {"16777216", "1000000"}) {
        const QByteArray answer = Exchange(fREST->BoundPort(),
                                           "POST /actions HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray(length) +
                                               "\r\nExpect: 100-continue\r\n\r\n",
                                           [](const QByteArray& a) { return a.contains("\r\n\r\n"); });
        EXPECT_FALSE(answer.contains("100 Continue")) << answer.constData();
        EXPECT_TRUE(answer.startsWith(QByteArray(length) == "1000000" ? "HTTP/1.1 401" : "HTTP/1.1 413")) << answer.constData();
    }

    // Out of descriptors: the TCP remote backs off (its thread does not spin), says so once, and
    // accepts again when descriptors are free; the REST server and the streaming server, met by
    // the same storm, serve again too. The limit is the process's: restored at once.
    {
        SCOPED_TRACE("descriptor exhaustion");
        const TUsage before = Usage();
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // The attacks above leave the servers closing what they held; a descriptor they free
        // after the limit is lowered would let the server accept. Wait until the count holds
        // still for a second.
        {
            int last = -1;
            int still = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (still < 5 && std::chrono::steady_clock::now() < deadline) {
                const int count = CountEntries("/proc/self/fd");
                still = count == last ? still + 1 : 0;
                last = count;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
        const std::vector<TFileHandle> serverStats = OpenThreadStats(u"TCPServer"_s);
        ASSERT_FALSE(serverStats.empty());
        for (const TFileHandle& stat : serverStats)
            ASSERT_GE(stat.Get(), 0);
        std::vector<TFileHandle> waiting;
        {
            rlimit lowered = saved;
            lowered.rlim_cur = rlim_t(CountEntries("/proc/self/fd") + 60);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
            // Our client sockets first, then every descriptor left taken, then the clients
            // connect: the server has none left to accept them with.
            for (int i = 0; i < 20; ++i)
                waiting.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            std::vector<TFileHandle> filler;
            // Takes every free descriptor; called again while waiting, so one freed late by
            // anything else in the process is taken before the server can accept with it.
            const auto fill = [&filler] {
                for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
                    filler.emplace_back(fd);
            };
            fill();
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(std::uint16_t(tcpPort));
            // Most clients at the TCP remote, whose thread is watched; a few at each other server.
            for (std::size_t i = 0; i < waiting.size(); ++i) {
                address.sin_port = htons(std::uint16_t(i < 12 ? tcpPort : i < 16 ? fREST->BoundPort() : options.Port));
                ::connect(waiting[i].Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
            }
            const auto waitFilling = [&fill](std::chrono::milliseconds iFor) {
                const auto end = std::chrono::steady_clock::now() + iFor;
                while (std::chrono::steady_clock::now() < end) {
                    fill();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            };
            waitFilling(std::chrono::milliseconds(300));
            const long cpuBefore = ThreadCpuMs(serverStats);
            waitFilling(std::chrono::seconds(2));
            const long cpuAfter = ThreadCpuMs(serverStats);
            ASSERT_GE(cpuBefore, 0);
            ASSERT_GE(cpuAfter, 0);
            const long cpuUsed = cpuAfter - cpuBefore;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
            filler.clear();
            // A spinning loop would take the whole two seconds.
            EXPECT_LT(cpuUsed, 1000) << cpuUsed << " ms of CPU in two seconds";
        }
        EXPECT_EQ(LogCount(fBed.instance(), u"Cannot accept connections"_s), 1);
        waiting.clear();
        EXPECT_TRUE(tcpServes());
        EXPECT_TRUE(WaitForLog(fBed.instance(), u"Accepting connections again"_s));
        EXPECT_TRUE(restServes());
        EXPECT_TRUE(streamServes());
        const TUsage after = Usage();
        EXPECT_LT(after.RssKB - before.RssKB, 64 * 1024) << after.RssKB << " kB, before " << before.RssKB;
        EXPECT_LE(after.Threads - before.Threads, 8) << after.Threads << " threads, before " << before.Threads;
    }
    feeding = false;
    feeder.join();
    stream.Stop();
}

// Bodies being received share one budget across all connections (64 MiB, a megabyte per
// request at most): logged-in clients that each announce a megabyte and send it slowly fill it,
// the next body is refused with 503 before any of it is read, and once they go the budget is
// free again. The process's memory stays within the bound meanwhile.
TEST_F(RESTRemoteTest, BodiesBeingReceivedShareOneBudgetAcrossConnections)
{
    StartREST();
    const TUsage before = Usage();
    const QByteArray login = "Authorization: Basic " + QByteArray("alice:secret").toBase64() + "\r\n";
    const QByteArray announce = "POST /execute HTTP/1.1\r\nHost: x\r\n" + login +
                                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1048576\r\nExpect: 100-continue\r\n\r\n";
    std::vector<TFileHandle> holders = OpenMany(fREST->BoundPort(), 64, announce);
    ASSERT_EQ(holders.size(), 64u);
    // Each holder is invited to send its body once its megabyte is booked.
    for (const TFileHandle& holder : holders) {
        QByteArray invitation;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!invitation.contains("\r\n\r\n") && std::chrono::steady_clock::now() < deadline) {
            pollfd poller{holder.Get(), POLLIN, 0};
            char buffer[256];
            if (::poll(&poller, 1, 100) > 0) {
                const ssize_t got = ::recv(holder.Get(), buffer, sizeof(buffer), 0);
                if (got <= 0)
                    break;
                invitation.append(buffer, got);
            }
        }
        ASSERT_EQ(invitation, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
        ::send(holder.Get(), "command=", 8, MSG_NOSIGNAL);
    }
    const auto send = [&](const QByteArray& iCommand) {
        const QByteArray body = "command=" + iCommand;
        return Exchange(fREST->BoundPort(),
                        "POST /execute HTTP/1.1\r\nHost: x\r\n" + login + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                        [](const QByteArray& a) { return a.contains("\r\n\r\n"); });
    };
    const QByteArray refused = send("OVER%20BUDGET");
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 503 ")) << refused.constData();
    const TUsage during = Usage();
    EXPECT_LT(during.RssKB - before.RssKB, 64 * 1024) << during.RssKB << " kB, before " << before.RssKB;
    holders.clear();
    QByteArray accepted;
    EXPECT_TRUE(WaitUntil([&] { return (accepted = send("WITHIN%20BUDGET")).startsWith("HTTP/1.1 200 "); }, std::chrono::seconds(30)))
        << accepted.constData();
    EXPECT_TRUE(fProbe.WaitFor(u"WITHIN BUDGET"_s));
    EXPECT_FALSE(fProbe.Commands().contains(u"OVER BUDGET"_s));
}

// Wrong "AUTH" lines: after the free ones the address waits (even the right password is
// answered "AUTH REQUIRED" meanwhile, and the wait is logged), then the right one is accepted.
// A TCP remote without a password listens on loopback only unless told otherwise.
TEST_F(RESTRemoteTest, TheTcpRemoteSlowsGuessersAndListensOnLoopbackWithoutAPassword)
{
    const int port = FreeLoopbackPort();
    Start<TTCPServerRemote>([&](TTCPServerRemote& r) {
        r.SetPort(port);
        r.SetPassword(u"s3cret"_s);
    });
    QByteArray guesses;
    for (const char* guess : {"a", "b", "c", "d", "e", "f", "s3cret"})
        guesses += "AUTH " + QByteArray(guess) + "\r\n";
    const QByteArray answer = Exchange(port, guesses, [](const QByteArray& a) { return a.count("\r\n") >= 7; });
    EXPECT_EQ(answer, QByteArray("AUTH REQUIRED\r\n").repeated(7));
    EXPECT_TRUE(WaitForLog(fBed.instance(), u"Repeated failed logins from 127.0.0.1"_s));
    EXPECT_TRUE(WaitUntil([&] { return Exchange(port, "AUTH s3cret\r\n", [](const QByteArray& a) { return a.contains("\r\n"); }) == "AUTH OK\r\n"; },
                          std::chrono::seconds(30)));

    // Where each remote listens, from the system's table of listening sockets.
    const auto listensOn = [](int iPort) {
        QByteArrayList addresses;
        const QByteArray suffix = ':' + QByteArray::number(iPort, 16).toUpper().rightJustified(4, '0');
        for (const QString& name : {u"/proc/net/tcp"_s, u"/proc/net/tcp6"_s}) {
            QFile table(name);
            if (!table.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : table.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() > 3 && fields[1].endsWith(suffix) && fields[3] == "0A")
                    addresses << fields[1].left(fields[1].size() - suffix.size());
            }
        }
        return addresses.join(' ');
    };
    const int open = FreeLoopbackPort();
    Start<TTCPServerRemote>([&](TTCPServerRemote& r) { r.SetPort(open); });
    EXPECT_EQ(listensOn(open), QByteArray("0100007F"));  // 127.0.0.1
    EXPECT_TRUE(WaitForLog(fBed.instance(), u"No password set; listening on 127.0.0.1 only"_s));
    EXPECT_EQ(listensOn(port), QByteArray(32, '0')) << "with a password: every address, as configured";
}
