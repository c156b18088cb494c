// The encoder's REST routes on the real web server, driven by curl: a real encoder on the
// offline engine with built-in server connections (state, listeners, silence, captions,
// switches, unknown connections), a real Icecast server (its listener count and the stream
// title sent through the route), and access decided by the user store as the administration
// changes it: users, groups, tokens and the service's access.
#include "icecast_test_server.h"
#include "streaming_test_bed.h"
#include "../app/test_user_store.h"

#include "platform/audio/engine/mixer.h"
#include "streaming/cast/internal_server.h"
#include "streaming/cast/server_connection.h"
#include "streaming/connection/encoder_connection_list.h"
#include "streaming/module/encoder_module.h"
#include "streaming/rest/encoder_rest_plugin.h"
#include "webserver/http/auth_rest_server.h"
#include "../net_test_support.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>

using namespace Qt::Literals::StringLiterals;
using namespace streamtest;

namespace {

struct TReply {
    int Status = 0;
    QByteArray Body;
    // The body read as one JSON value (numbers are written with a fraction: 5.0); undefined
    // when it is no JSON.
    QJsonValue Json() const
    {
        const QJsonDocument document = QJsonDocument::fromJson("[" + Body + "]");
        return document.isArray() && document.array().size() == 1 ? document.array().at(0) : QJsonValue(QJsonValue::Undefined);
    }
};

QJsonValue ParseJson(const QByteArray& iText)
{
    return TReply{200, iText}.Json();
}

// The member names of a JSON text in the order they are written.
QStringList MemberOrder(const QByteArray& iText)
{
    static const QRegularExpression member(uR"re("(\w+)"\s*:)re"_s);
    QStringList names;
    for (auto it = member.globalMatch(QString::fromUtf8(iText)); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

// A REST server in front of the encoder's plug-in, standing in for the REST remote: the
// plug-in answers users whose permissions name it.
class EncoderRESTTest : public UserAdminTestBase {
protected:
    void TearDown() override
    {
        fServer.SetActive(false);
        if (fEncoder)
            fEncoder->Disconnect();
        if (fBed)
            fBed->StopRealTime();
    }

    // The bed and an encoder whose player input sounds a 440 Hz tone at iLevel, with its
    // silence timed on the test's own millisecond clock.
    void MakeEncoder(float iLevel = 0.3f)
    {
        fBed = std::make_unique<TStreamingBed>();
        fEncoder = Create<TBassStreamingEncoder>(fBed->instance(), [this] { return fTicks.load(); });
        fEncoder->GetInputChannel(EncoderTypes::eiPlayer)
            ->addChannel(MakeTone(fBed->module()->GetEngine(), fEncoder->GetSamplerate(), 440, iLevel));
    }

    void StartServer()
    {
        fPlugin = MakeRef<TEncoderRESTPlugin>(fEncoder);
        TSimpleAuthManager* store = fStore.get();
        fServer.fOnGetAuthManager = [store] { return std::shared_ptr<TSimpleAuthManager>(std::shared_ptr<void>(), store); };
        fServer.fOnHandleJSONRequestAuthenticated = [this](const TSimpleRESTJSONRequest& r, Ref<IPersistentStorage>& o) {
            auto* context = dynamic_cast<TSimpleAuthRESTContext*>(r.Context);
            if (context && context->AuthInfo.Permissions
                && context->AuthInfo.Permissions->AsString().split(u',').contains(fPlugin->GetObjectClassID()))
                fPlugin->HandleRequest({r.Method, r.Document, r.Parameters, r.UploadDocument}, o);
        };
        fServer.fServerMode = TSimpleRESTServerMode::smHTTP;
        fServer.fPort = 0;
        fServer.fListenAddress = u"127.0.0.1"_s;
        fServer.SetActive(true);
    }

    TReply Curl(QStringList iArgs, const QString& iPath)
    {
        const TCurlReply reply = RunCurl(iArgs + QStringList{u"http://127.0.0.1:%1%2"_s.arg(fServer.BoundPort()).arg(iPath)});
        return {reply.Status, reply.Body};
    }
    // GET as the encoder's operator.
    TReply Get(const QString& iPath) { return Curl({u"-u"_s, u"ops:pw"_s}, iPath); }

    std::unique_ptr<TStreamingBed> fBed;
    std::atomic<std::int64_t> fTicks{1000};
    Ref<TBassStreamingEncoder> fEncoder;
    Ref<TEncoderRESTPlugin> fPlugin;
    TSimpleAuthRESTServer fServer;
};

}  // namespace

TEST_F(EncoderRESTTest, StatusOfTheEncoderAndItsConnections)
{
    MakeEncoder();
    Ref<TInternalServerEncoderConnection> studio = Create<TInternalServerEncoderConnection>(fBed->instance());
    studio->SetPort(FreeLoopbackPort());
    studio->SetCustomCaption(u"Studio \"A\""_s);
    Ref<TInternalServerEncoderConnection> backup = Create<TInternalServerEncoderConnection>(fBed->instance());
    backup->SetPort(FreeLoopbackPort());
    backup->SetCustomCaption(u"Backup"_s);
    backup->SetEnabled(false);
    fEncoder->GetConnections()->Add(studio.get());
    fEncoder->GetConnections()->Add(backup.get());
    CreateUser(u"ops"_s, u"pw"_s, u"Encoder"_s);
    StartServer();

    // Silence on the test's clock, offline: a master above the threshold answers 0; once the
    // threshold is above the tone, the time since the last loud block counts, in whole seconds.
    fBed->Advance(500);
    EXPECT_EQ(Get(u"/encoder/silence"_s).Json(), QJsonValue(0));
    fEncoder->SetSilenceLevel(-6);
    fBed->Advance(500);
    fTicks += 3700;
    const TReply silence = Get(u"/encoder/silence"_s);
    EXPECT_EQ(silence.Status, 200);
    EXPECT_EQ(silence.Json(), QJsonValue(3)) << silence.Body.constData() << ", the encoder says " << fEncoder->GetSilenceDuration();

    EXPECT_EQ(Get(u"/encoder/connected"_s).Json(), QJsonValue(false));
    fBed->StartRealTime();
    fEncoder->Connect(true);
    ASSERT_TRUE(WaitFor([&] { return studio->GetState() == ecsConnected; }, 30000)) << fBed->AllLogTexts().join(u'\n').toStdString();
    // The built-in server's listeners as the connection reports them, plus its configured
    // offset; the encoder's total follows the connections.
    studio->SetListenersOffset(3);
    backup->SetListenersOffset(2);
    ASSERT_TRUE(WaitFor([&] { return fEncoder->GetListeners() == 5; }, 10000)) << fEncoder->GetListeners();

    const TReply summary = Get(u"/encoder/summary"_s);
    ASSERT_EQ(summary.Status, 200) << summary.Body.constData();
    EXPECT_EQ(summary.Json(), ParseJson(R"({"Connections":[{"Name":"Studio \"A\"","Enabled":true,"Connected":true,"Listeners":3},)"
                                        R"({"Name":"Backup","Enabled":false,"Connected":false,"Listeners":2}],"Connected":true,"Listeners":5})"))
        << summary.Body.constData();
    // Members in their documented order.
    const QStringList connection{u"Name"_s, u"Enabled"_s, u"Connected"_s, u"Listeners"_s};
    EXPECT_EQ(MemberOrder(summary.Body), (QStringList{u"Connections"_s} + connection + connection + QStringList{u"Connected"_s, u"Listeners"_s}));

    const struct {
        const char* Path;
        int Status;
        QByteArray Body;
    } cases[] = {
        {"/encoder/connected", 200, "true"},
        {"/encoder/listeners", 200, "5"},
        {"/encoder/connection/0/summary", 200, R"({"Name":"Studio \"A\"","Enabled":true,"Connected":true,"Listeners":3})"},
        {"/encoder/connection/0/name", 200, R"("Studio \"A\"")"},
        {"/encoder/connection/0/enabled", 200, "true"},
        {"/encoder/connection/0/connected", 200, "true"},
        {"/encoder/connection/0/listeners", 200, "3"},
        {"/encoder/connection/1/name", 200, R"("Backup")"},
        {"/encoder/connection/1/enabled", 200, "false"},
        {"/encoder/connection/1/connected", 200, "false"},
        {"/encoder/connection/1/listeners", 200, "2"},
        // Past the list, past any integer, or no number: the client asked for nothing there.
        {"/encoder/connection/2/name", 404, "No encoder connection 2"},
        {"/encoder/connection/99999999999/summary", 404, "No encoder connection 99999999999"},
        {"/encoder/connection/-1/name", 404, "The requested resource was not found"},
        {"/encoder/connection/0/name/more", 404, "The requested resource was not found"},
        {"/encoder/summaryx", 404, "The requested resource was not found"},
    };
    for (const auto& c : cases) {
        const TReply reply = Get(QString::fromLatin1(c.Path));
        EXPECT_EQ(reply.Status, c.Status) << c.Path;
        if (c.Status == 200)
            EXPECT_EQ(reply.Json(), ParseJson(c.Body)) << c.Path << ": " << reply.Body.constData();
        else
            EXPECT_EQ(reply.Body, c.Body) << c.Path;
    }
    // Routes are read-only: another method finds nothing.
    EXPECT_EQ(Curl({u"-u"_s, u"ops:pw"_s, u"-X"_s, u"POST"_s}, u"/encoder/connected"_s).Status, 404);

    // A connection switched off by command reads back at once.
    fEncoder->ExecuteCommand(u"ENCODER CONNECTION 1 OFF"_s);
    EXPECT_TRUE(WaitFor([&] { return !studio->GetEnabled(); }, 10000));
    EXPECT_EQ(Get(u"/encoder/connection/0/enabled"_s).Json(), QJsonValue(false));
    fEncoder->Disconnect();
    EXPECT_EQ(Get(u"/encoder/connected"_s).Json(), QJsonValue(false));
    EXPECT_EQ(Get(u"/encoder/connection/0/connected"_s).Json(), QJsonValue(false));
}

TEST_F(EncoderRESTTest, ListenersAndTheStreamTitleOnARealIcecastServer)
{
    if (!TIcecast::Available())
        GTEST_SKIP() << "icecast2 is not installed";
    TIcecast icecast;
    ASSERT_TRUE(icecast.Start());
    MakeEncoder();
    Ref<TIcecastEncoderConnection> mp3 = MakeServerConnection<TIcecastEncoderConnection>(fBed->instance(), icecast.Port(), icecast.Password());
    mp3->SetField(u"Mount"_s, u"rest.mp3"_s);
    fEncoder->GetConnections()->Add(mp3.get());
    CreateUser(u"ops"_s, u"pw"_s, u"Encoder"_s);
    StartServer();

    fBed->StartRealTime();
    fEncoder->Connect(true);
    ASSERT_TRUE(WaitFor([&] { return mp3->GetState() == ecsConnected; }, 30000)) << fBed->AllLogTexts().join(u'\n').toStdString();
    EXPECT_EQ(Get(u"/encoder/connection/0/connected"_s).Json(), QJsonValue(true));

    QProcess listener;
    listener.start(u"curl"_s, {u"-s"_s, u"-m"_s, u"20"_s, u"-o"_s, u"/dev/null"_s, icecast.Url(u"/rest.mp3"_s)});
    EXPECT_TRUE(WaitFor([&] { return Get(u"/encoder/connection/0/listeners"_s).Json() == QJsonValue(1); }, 20000))
        << Get(u"/encoder/connection/0/listeners"_s).Body.constData();
    EXPECT_TRUE(WaitFor([&] { return Get(u"/encoder/listeners"_s).Json() == QJsonValue(1); }, 10000));
    listener.kill();
    listener.waitForFinished(10000);

    // The title goes out now with "immediately" 1.
    const TReply sent = Curl({u"-u"_s, u"ops:pw"_s, u"--data-urlencode"_s, u"title=Café & Co"_s, u"-d"_s, u"immediately=1"_s},
                             u"/encoder/streamtitle"_s);
    EXPECT_EQ(sent.Status, 200);
    EXPECT_EQ(sent.Json(), QJsonValue(u"ok"_s));
    EXPECT_EQ(mp3->GetMetadata(), u"Café & Co"_s);
    EXPECT_TRUE(WaitFor([&] { return icecast.Title(u"/rest.mp3"_s) == u"Café & Co"_s; }, 15000)) << icecast.Title(u"/rest.mp3"_s).toStdString();

    // Only "1" means at once: with "true" the connection's title delay applies, and the title
    // waits for it.
    mp3->SetTitleUpdateDelay(600);
    for (const QString& immediately : {u"true"_s, u"yes"_s, u""_s}) {
        const TReply delayed = Curl({u"-u"_s, u"ops:pw"_s, u"-d"_s, u"title=Later&immediately="_s + immediately}, u"/encoder/streamtitle"_s);
        EXPECT_EQ(delayed.Status, 200) << immediately.toStdString();
        EXPECT_EQ(mp3->GetMetadata(), u"Café & Co"_s) << immediately.toStdString();
    }
    EXPECT_EQ(Curl({u"-u"_s, u"ops:pw"_s, u"-d"_s, u"title=Now&immediately=1"_s}, u"/encoder/streamtitle"_s).Status, 200);
    EXPECT_EQ(mp3->GetMetadata(), u"Now"_s);

    // Without a title nothing is sent: the stream keeps its title.
    const TReply missing = Curl({u"-u"_s, u"ops:pw"_s, u"-d"_s, u"immediately=1"_s}, u"/encoder/streamtitle"_s);
    EXPECT_EQ(missing.Status, 400);
    EXPECT_EQ(mp3->GetMetadata(), u"Now"_s);
    // The route takes POST only.
    EXPECT_EQ(Get(u"/encoder/streamtitle?title=x&immediately=1"_s).Status, 404);
    EXPECT_EQ(mp3->GetMetadata(), u"Now"_s);
}

TEST_F(EncoderRESTTest, AccessFollowsTheAdministrationAtOnce)
{
    MakeEncoder();
    const std::int32_t ops = CreateUser(u"ops"_s, u"pw"_s, u"Encoder"_s);
    CreateUser(u"guest"_s, u"gpw"_s, u"status"_s);
    StartServer();
    const auto status = [&](const QString& iUser) { return Curl({u"-u"_s, iUser}, u"/encoder/connected"_s).Status; };

    EXPECT_EQ(status(u"ops:pw"_s), 200);
    EXPECT_EQ(status(u"ops:wrong"_s), 401);
    // A user of the service without the encoder's permission: the plug-in never sees him.
    EXPECT_EQ(status(u"guest:gpw"_s), 404);

    // Put into a group that grants the encoder, he gets in; taken out again, he does not.
    TSimpleAuthGroup crew = fAdmin->NewGroup();
    crew.Name = u"encoder crew"_s;
    crew.Permissions->FromString(u"Encoder"_s);
    for (TSimpleAuthMember& member : crew.Members)
        member.Member = member.Caption.startsWith(u"guest"_s);
    ASSERT_EQ(fAdmin->SaveGroup(crew, {}), TSimpleAuthSaveResult::Saved);
    EXPECT_EQ(status(u"guest:gpw"_s), 200);
    crew = fAdmin->LoadGroup(crew.ID);
    crew.HasScope = false;
    ASSERT_EQ(fAdmin->SaveGroup(crew, [](const QString&) { return true; }), TSimpleAuthSaveResult::Saved);
    EXPECT_EQ(status(u"guest:gpw"_s), 404);

    // Tokens: one from the grant and one issued by the administration both work; revoking one
    // refuses it at the next request while the other goes on.
    const TReply grant = Curl({u"-d"_s, u"grant_type=password&username=ops&password=pw"_s}, u"/auth/token"_s);
    ASSERT_EQ(grant.Status, 200) << grant.Body.constData();
    const QString granted = QJsonDocument::fromJson(grant.Body).object().value(u"access_token"_s).toString();
    const QString issued = fAdmin->AddToken(ops);
    const auto bearer = [&](const QString& iToken) {
        return Curl({u"-H"_s, u"Authorization: Bearer "_s + iToken}, u"/encoder/connected"_s).Status;
    };
    EXPECT_EQ(bearer(granted), 200);
    EXPECT_EQ(bearer(issued), 200);
    std::vector<std::int32_t> revoke;
    for (const TSimpleAuthToken& token : fAdmin->LoadTokens(ops))
        if (token.Token == granted)
            revoke.push_back(token.ID);
    ASSERT_EQ(revoke.size(), 1u);
    fAdmin->DeleteTokens(revoke);
    EXPECT_EQ(bearer(granted), 401);
    EXPECT_EQ(bearer(issued), 200);

    // Renamed, he signs in under the new name only.
    TSimpleAuthUser user = fAdmin->LoadUser(ops);
    user.Name = u"operator"_s;
    QString message;
    ASSERT_EQ(fAdmin->SaveUser(user, {}, message), TSimpleAuthSaveResult::Saved);
    EXPECT_EQ(status(u"ops:pw"_s), 401);
    EXPECT_EQ(status(u"operator:pw"_s), 200);

    // The service taken away: his password and his remaining token are refused, and a token
    // grant is denied.
    user = fAdmin->LoadUser(ops);
    user.HasScope = false;
    ASSERT_EQ(fAdmin->SaveUser(user, [](const QString&) { return true; }, message), TSimpleAuthSaveResult::Saved);
    EXPECT_EQ(status(u"operator:pw"_s), 401);
    EXPECT_EQ(bearer(issued), 401);
    const TReply denied = Curl({u"-d"_s, u"grant_type=password&username=operator&password=pw"_s}, u"/auth/token"_s);
    EXPECT_EQ(denied.Status, 403);
    EXPECT_EQ(denied.Body, "Access denied");

    // Deleted, then created again under the same name: the old password is gone.
    fAdmin->DeleteUser(ops);
    EXPECT_EQ(status(u"operator:pw"_s), 401);
    CreateUser(u"operator"_s, u"new"_s, u"Encoder"_s);
    EXPECT_EQ(status(u"operator:pw"_s), 401);
    EXPECT_EQ(status(u"operator:new"_s), 200);
}

TEST(EncoderRESTPlugin, WithoutAnEncoderEveryRouteAnswers503)
{
    TEncoderRESTPlugin plugin(nullptr);
    EXPECT_EQ(plugin.GetObjectClassID(), u"Encoder"_s);
    EXPECT_EQ(plugin.GetObjectClassDescription(), u"Encoder status"_s);
    ASSERT_EQ(plugin.GetEndpoints().size(), 10u);
    for (const TEndpointInfo& endpoint : plugin.GetEndpoints()) {
        QString path = endpoint.DocumentPattern;
        path.replace(u"(\\d+)"_s, u"0"_s);
        Ref<IPersistentStorage> reply;
        try {
            plugin.HandleRequest({endpoint.Method, path, {u"title=x"_s}, nullptr}, reply);
            ADD_FAILURE() << path.toStdString() << " answered";
        } catch (const ERESTException& e) {
            EXPECT_EQ(e.Code(), 503) << path.toStdString();
        }
    }
}

// The plug-in is made over the encoder of the instance's encoder module: the one encoder, or
// none once the module let it go, where the routes answer 503.
TEST(EncoderRESTPlugin, TakesTheEncoderModulesEncoder)
{
    const auto connected = [](IInterface* iPlugin) {
        auto* plugin = dynamic_cast<TEncoderRESTPlugin*>(iPlugin);
        if (!plugin)
            return QByteArray("no plug-in");
        Ref<IPersistentStorage> reply;
        try {
            plugin->HandleRequest({u"GET"_s, u"/encoder/connection/0/name"_s, {}, nullptr}, reply);
        } catch (const ERESTException& e) {
            return QByteArray::number(e.Code());
        }
        return reply ? reply->AsJSon(false, false).toUtf8() : QByteArray("no reply");
    };
    {
        TStreamingBed bed({{u"encoder"_s, "[General]\nRegionCount=1\n[Connection0]\nType=Icecast\nHostname=cast.example\nMount=live\nCustomCaption=Main\n"}},
                          true, true);
        ASSERT_TRUE(bed.encoderModule()->GetEncoder());
        EXPECT_EQ(connected(CreateEncoderRESTPlugin(bed.instance()).get()), QByteArray(R"("Main")"));
    }
    {
        // The module has let its encoder go (the station is shutting down).
        TStreamingBed bed;
        bed.encoderModule()->Finalize();
        ASSERT_FALSE(bed.encoderModule()->GetEncoder());
        EXPECT_EQ(connected(CreateEncoderRESTPlugin(bed.instance()).get()), QByteArray("503"));
    }
    {
        TStreamingBed bed({}, false);
        EXPECT_THROW(CreateEncoderRESTPlugin(bed.instance()), Exception);
    }
}
