#include "app/http/http_client.h"

#include "classes/persist/progress.h"
#include "classes/xml/strings.h"
#include "http_fixture_require.h"

#include "../test_support.h"
#include "../net_test_support.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// One server for the whole binary: starting Python per test would cost more than the tests.
THTTPTestServer* gServer = nullptr;

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!gServer)
            gServer = new THTTPTestServer(false);
    }
    static void TearDownTestSuite()
    {
        delete gServer;
        gServer = nullptr;
    }
    void SetUp() override { RequireStarted(*gServer, "HTTP"); }
    static QString URL(const QString& iPath) { return gServer->URL(iPath); }
    // The same URL with user information in front of the host.
    static QString URLWithUser(const QString& iUserInfo, const QString& iPath)
    {
        return u"http://"_s + iUserInfo + u"@127.0.0.1:"_s + QString::number(gServer->Port()) + iPath;
    }
};

struct TEcho {
    QString Method;
    QString Path;
    std::vector<std::pair<QString, QString>> Headers;
    QByteArray Body;

    // Every value of headers named exactly iName (the server keeps the case it received).
    QStringList Values(const QString& iName) const
    {
        QStringList values;
        for (const auto& [name, value] : Headers)
            if (name == iName)
                values << value;
        return values;
    }
    QStringList ValuesAnyCase(const QString& iName) const
    {
        QStringList values;
        for (const auto& [name, value] : Headers)
            if (name.compare(iName, Qt::CaseInsensitive) == 0)
                values << value;
        return values;
    }
};

TEcho ParseEcho(const QString& iText)
{
    const QJsonObject object = QJsonDocument::fromJson(iText.toUtf8()).object();
    TEcho echo;
    echo.Method = object.value(u"method"_s).toString();
    echo.Path = object.value(u"path"_s).toString();
    for (const QJsonValue& pair : object.value(u"headers"_s).toArray())
        echo.Headers.emplace_back(pair.toArray().at(0).toString(), pair.toArray().at(1).toString());
    echo.Body = object.value(u"body"_s).toString().toLatin1();
    return echo;
}

Ref<IStrings> Lines(const QStringList& iLines)
{
    Ref<IStrings> list(new TStringsAdapter());
    for (const QString& line : iLines)
        list->Add(line);
    return list;
}


}  // namespace

// ---------------------------------------------------------------------------------------------

TEST_F(HttpClientTest, BodiesOfEveryFramingArriveByteExact)
{
    constexpr int SIZE = 300007;
    const QByteArray expected = FixturePattern(0, SIZE);
    struct TCase {
        QString Path;
        std::int64_t AnnouncedLength;
        bool Chunked;
    };
    const std::vector<TCase> cases{
        {u"/data?size=%1"_s.arg(SIZE), SIZE, false},
        {u"/chunked?size=%1&chunk=7001"_s.arg(SIZE), -1, true},
        {u"/nolength?size=%1"_s.arg(SIZE), -1, false},
        {u"/slow?size=%1&chunk=50000&pause_ms=2"_s.arg(SIZE), SIZE, false},
        {u"/slow?size=%1&chunk=50000&pause_ms=2&chunked=1"_s.arg(SIZE), -1, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        TIdHTTPEx client(nullptr, true, 5000);
        const QByteArray body = client.Get(URL(c.Path));
        EXPECT_EQ(body.size(), SIZE);
        EXPECT_TRUE(body == expected);
        EXPECT_EQ(client.ResponseCode(), 200);
        EXPECT_EQ(client.ResponseContentLength(), c.AnnouncedLength);
        EXPECT_EQ(client.ResponseTransferEncoding().contains(u"chunked"_s), c.Chunked);
    }
}

TEST_F(HttpClientTest, BodyCutOffBeforeItsEndIsAnErrorNotAShortSuccess)
{
    for (const QString& path : {u"/broken?size=200000&cut=70000"_s, u"/broken?size=200000&cut=70000&chunked=1"_s}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(TIdHTTPEx::GetSync(nullptr, URL(path)), ENetworkError);
    }
}

TEST_F(HttpClientTest, GetFileSyncWritesTheBodyAndLeavesNothingOnFailure)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(u"download.bin"_s);
    {
        QFile stale(target);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray(500000, 'x'));  // longer than the download: must be replaced, not overwritten in part
    }
    TIdHTTPEx::GetFileSync(nullptr, URL(u"/chunked?size=123457&chunk=4000"_s), target);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == FixturePattern(0, 123457));
    file.close();

    EXPECT_THROW(TIdHTTPEx::GetFileSync(nullptr, URL(u"/broken?size=200000&cut=100000"_s), target), ENetworkError);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_THROW(TIdHTTPEx::GetFileSync(nullptr, URL(u"/status?code=404"_s), target), EHTTPError);
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTheLimit)
{
    TIdHTTPEx client(nullptr, true, 5000);
    const QByteArray body = client.Get(URL(u"/redirect?n=3&to=%2Fdata%3Fsize%3D777"_s));
    EXPECT_TRUE(body == FixturePattern(0, 777));
    EXPECT_TRUE(client.EffectiveURL().endsWith(u"/data?size=777"_s)) << client.EffectiveURL().toStdString();

    EXPECT_THROW(client.Get(URL(u"/redirect?n=%1&to=%2Fdata"_s.arg(TIdHTTPEx::MAX_REDIRECTS + 2))), ENetworkError);
    // A server cannot send the client off to read local files or other protocols.
    EXPECT_THROW(client.Get(URL(u"/redirect?n=1&to=file%3A%2F%2F%2Fetc%2Fpasswd"_s)), ENetworkError);
}

TEST_F(HttpClientTest, ErrorStatusRaisesWithTheServersTextAndNeverReachesTheReceiver)
{
    TIdHTTPEx client(nullptr, true, 5000);
    bool received = false;
    try {
        client.Get(URL(u"/status?code=404"_s), [&](const char*, std::int64_t) {
            received = true;
            return true;
        });
        FAIL() << "no exception";
    } catch (const EHTTPProtocolError& e) {
        EXPECT_EQ(e.StatusCode(), 404);
        EXPECT_EQ(e.ErrorContent(), QByteArray("status 404 page"));
        EXPECT_TRUE(e.Message().contains(u"404"_s));
    }
    EXPECT_FALSE(received);
}

TEST_F(HttpClientTest, BasicCredentialsFromTheURLGoWithTheFirstRequest)
{
    // The password holds characters that must be percent-encoded in a URL; the server sees them
    // decoded. The echo proves the header went with the first request (no challenge there).
    const QString path = u"/echo"_s;
    const TEcho echo = ParseEcho(TIdHTTPEx::GetSync(nullptr, URLWithUser(u"dj:p%40ss%3Aw%2Frd%C3%A9"_s, path)));
    EXPECT_EQ(echo.Values(u"Authorization"_s),
              QStringList{u"Basic "_s + QString::fromLatin1(QByteArray("dj:p@ss:w/rd\xC3\xA9").toBase64())});
    EXPECT_EQ(echo.Path, path);

    const TEcho anonymous = ParseEcho(TIdHTTPEx::GetSync(nullptr, URL(path)));
    EXPECT_TRUE(anonymous.ValuesAnyCase(u"Authorization"_s).isEmpty());

    // The same against a path that insists on the credentials.
    EXPECT_EQ(TIdHTTPEx::GetSync(nullptr, URLWithUser(u"dj:pw"_s, u"/basic?user=dj&password=pw"_s)), u"welcome"_s);
    EXPECT_THROW(TIdHTTPEx::GetSync(nullptr, URL(u"/basic?user=dj&password=pw"_s)), EHTTPError);
}

TEST_F(HttpClientTest, BearerTokenFromTheURLBecomesAnAuthorizationHeader)
{
    const QByteArray token = "abc.DEF-123_xyz/+=";
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(token.toBase64())));
    const TEcho echo =
        ParseEcho(TIdHTTPEx::GetSync(nullptr, URLWithUser(u"___BEARER___:"_s + encoded, u"/echo?x=1"_s)));
    EXPECT_EQ(echo.Values(u"Authorization"_s), QStringList{u"Bearer "_s + QString::fromLatin1(token)});
    EXPECT_EQ(echo.Path, u"/echo?x=1"_s);

    EXPECT_EQ(TIdHTTPEx::GetSync(nullptr, URLWithUser(u"___BEARER___:"_s + encoded,
                                                       u"/bearer?token="_s + QString::fromLatin1(QUrl::toPercentEncoding(
                                                                                 QString::fromLatin1(token))))),
              u"token accepted"_s);

    // A token that would smuggle a second header line is refused before anything is sent.
    const QString injected = QString::fromLatin1(QByteArray("t\r\nX-Evil: 1").toBase64());
    EXPECT_THROW(TIdHTTPEx::GetSync(nullptr, URLWithUser(u"___BEARER___:"_s + injected, u"/echo"_s)), ENetworkError);
}

TEST_F(HttpClientTest, CustomHeadersAndUserAgent)
{
    const Ref<IStrings> headers =
        Lines({u"Accept=application/json"_s, u"X-Key=1"_s, u"accept=text/x-own"_s});
    const TEcho echo = ParseEcho(TIdHTTPEx::GetSync(nullptr, URL(u"/echo"_s), headers.get()));
    EXPECT_EQ(echo.Values(u"Accept"_s), QStringList{u"application/json"_s});
    EXPECT_EQ(echo.Values(u"X-Key"_s), QStringList{u"1"_s});
    EXPECT_EQ(echo.Values(u"accept"_s), QStringList{u"text/x-own"_s});
    EXPECT_EQ(echo.Values(u"User-Agent"_s), QStringList{GetHTTPUserAgent()});

    // The program's client sends the agent on every request it makes.
    std::unique_ptr<TIdHTTPEx> client = CreateHTTPClient();
    EXPECT_EQ(client->UserAgent(), GetHTTPUserAgent());
    EXPECT_EQ(client->ReadTimeout(), TIdHTTPEx::DEFAULT_READ_TIMEOUT);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ParseEcho(client->DecodeResponse(client->Get(URL(u"/echo"_s)))).Values(u"User-Agent"_s),
                  QStringList{GetHTTPUserAgent()});

    TIdHTTPEx bare(nullptr, false, 5000);
    const TEcho noAgent = ParseEcho(bare.DecodeResponse(bare.Get(URL(u"/echo"_s))));
    EXPECT_TRUE(noAgent.Values(u"User-Agent"_s).isEmpty());
}

TEST_F(HttpClientTest, PutAndPostBodies)
{
    // Form PUT: no content type, or an HTML one, goes out as a form; another type is kept.
    struct TCase {
        QString ContentType;
        QString Expected;
    };
    for (const TCase& c : {TCase{QString(), u"application/x-www-form-urlencoded"_s},
                           TCase{u"text/html"_s, u"application/x-www-form-urlencoded"_s},
                           TCase{u"application/json"_s, u"application/json"_s}}) {
        SCOPED_TRACE(c.ContentType.toStdString());
        TIdHTTPEx client(nullptr, true, 5000);
        client.SetContentType(c.ContentType);
        const Ref<IStrings> form = Lines({u"a=1"_s, u"b=x y&z"_s, u"c=\u00e9"_s});
        const TEcho echo = ParseEcho(client.Put(URL(u"/echo"_s), form.get()));
        EXPECT_EQ(echo.Method, u"PUT"_s);
        EXPECT_EQ(echo.Values(u"Content-Type"_s), QStringList{c.Expected});
        EXPECT_EQ(echo.Body, QByteArray("a=1&b=x+y%26z&c=%C3%A9"));
    }
    {
        TIdHTTPEx client(nullptr, true, 5000);
        const TEcho echo = ParseEcho(client.Put(URL(u"/echo"_s), static_cast<IStrings*>(nullptr)));
        EXPECT_EQ(echo.Body, QByteArray());
        EXPECT_EQ(echo.Values(u"Content-Length"_s), QStringList{u"0"_s});
    }

    // Raw bodies travel byte for byte, zero bytes and all.
    const QByteArray raw("\x00\x01\xFFtext\x00", 8);
    TEcho echo = ParseEcho(TIdHTTPEx::PutRawSync(nullptr, URL(u"/echo"_s), raw, u"application/octet-stream"_s,
                                                 Lines({u"X-Put=yes"_s}).get()));
    EXPECT_EQ(echo.Method, u"PUT"_s);
    EXPECT_EQ(echo.Body, raw);
    EXPECT_EQ(echo.Values(u"Content-Type"_s), QStringList{u"application/octet-stream"_s});
    EXPECT_EQ(echo.Values(u"X-Put"_s), QStringList{u"yes"_s});

    echo = ParseEcho(TIdHTTPEx::PostRawSync(nullptr, URL(u"/echo"_s), raw, u"audio/x-test"_s));
    EXPECT_EQ(echo.Method, u"POST"_s);
    EXPECT_EQ(echo.Body, raw);
    EXPECT_EQ(echo.Values(u"Content-Type"_s), QStringList{u"audio/x-test"_s});

    echo = ParseEcho(TIdHTTPEx::PostSync(nullptr, URL(u"/echo"_s), Lines({u"title=A & B"_s, u"n=\u00fc"_s}).get(),
                                         QStringConverter::Latin1));
    EXPECT_EQ(echo.Body, QByteArray("title=A+%26+B&n=%FC"));
    EXPECT_EQ(echo.Values(u"Content-Type"_s), QStringList{u"application/x-www-form-urlencoded"_s});
}

TEST_F(HttpClientTest, ResponsesAreDecodedWithTheCharsetTheyName)
{
    EXPECT_EQ(TIdHTTPEx::GetSync(nullptr, URL(u"/charset?charset=iso-8859-1&text=%C3%A9t%C3%A9"_s)), u"\u00e9t\u00e9"_s);
    EXPECT_EQ(TIdHTTPEx::GetSync(nullptr, URL(u"/charset?charset=utf-8&text=%E2%82%AC"_s)), u"\u20ac"_s);
}

TEST_F(HttpClientTest, ReadTimeoutComesFromTheConfigurationAndEndsAStalledTransfer)
{
    Ref<THTTPTestInstance> instance(new THTTPTestInstance());
    EXPECT_EQ(TIdHTTPEx(instance.get(), true, 1234).ReadTimeout(), 1234);  // not configured: the default given
    instance->Config().SetInteger(u"Sendalon"_s, u"Options"_s, u"HTTPTimeout"_s, 30000);
    EXPECT_EQ(TIdHTTPEx(instance.get(), true, 1234).ReadTimeout(), 30000);
    EXPECT_EQ(TIdHTTPEx(nullptr, true, 1234).ReadTimeout(), 1234);

    TIdHTTPEx client(nullptr, true, 300);
    const auto start = std::chrono::steady_clock::now();
    try {
        client.Get(URL(u"/stall?size=100000"_s));
        FAIL() << "a stalled transfer succeeded";
    } catch (const ENetworkError& e) {
        EXPECT_TRUE(e.Message().contains(u"timed out"_s)) << e.Message().toStdString();
    }
    // Generous: the point is that it ends at all, long before the server would give up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HttpClientTest, AbortCheckEndsARunningTransfer)
{
    TIdHTTPEx client(nullptr, true, 5000);
    int blocks = 0;
    client.SetAbortCheck([&] { return blocks > 0; });
    EXPECT_THROW(client.Get(URL(u"/slow?size=2000000&chunk=16384&pause_ms=5"_s),
                            [&](const char*, std::int64_t) {
                                ++blocks;
                                return true;
                            }),
                 ENetworkError);
    EXPECT_LT(blocks, 5);
}

// A client told to keep its connection sends a series of requests (a multipart upload among
// them) over one connection; without it every request opens its own.
TEST_F(HttpClientTest, AKeptConnectionCarriesASeriesOfRequests)
{
    const auto peerOf = [](const QByteArray& iReply) {
        return QJsonDocument::fromJson(iReply).object().value(u"peer"_s).toInt();
    };
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        TIdHTTPEx client(nullptr, true, 10000);
        client.SetKeepConnection(keep);
        std::set<int> peers;
        for (int i = 0; i < 3; ++i)
            peers.insert(peerOf(client.Get(URL(u"/echo?n=%1"_s.arg(i)))));
        peers.insert(peerOf(client.PostMultipart(URL(u"/echo"_s), {{u"ObjectID"_s, "1", {}, {}, {}, {}}})));
        EXPECT_FALSE(peers.count(0)) << "the fixture gave no client port";
        EXPECT_EQ(peers.size(), keep ? 1u : 4u);
    }
}

TEST_F(HttpClientTest, RedactURLHidesUserInformationOnly)
{
    struct TCase {
        QString In;
        QString Out;
    };
    for (const TCase& c : {
             TCase{u"http://user:secret@host:8000/a/b?c=d#e"_s, u"http://***@host:8000/a/b?c=d#e"_s},
             TCase{u"https://___BEARER___:dG9rZW4=@api.example/x"_s, u"https://***@api.example/x"_s},
             TCase{u"ftp://anonymous@ftp.example/file.mp3"_s, u"ftp://***@ftp.example/file.mp3"_s},
             TCase{u"http://u:p%40ss@host/path@odd"_s, u"http://***@host/path@odd"_s},
             TCase{u"http://host/mail?to=a@b"_s, u"http://host/mail?to=a@b"_s},
             TCase{u"C:\\Music\\a@b.mp3"_s, u"C:\\Music\\a@b.mp3"_s},
             TCase{QString(), QString()},
         }) {
        EXPECT_EQ(RedactURL(c.In), c.Out);
    }
}

TEST_F(HttpClientTest, FailedFireAndForgetCallsAreLoggedWithoutCredentials)
{
    Ref<THTTPTestInstance> instance(new THTTPTestInstance());
    const QString refused = u"http://dj:topsecret@127.0.0.1:%1/np"_s.arg(FreeLoopbackPort());
    TIdHTTPEx::GetAsync(instance.get(), refused, 0);
    TIdHTTPEx::PostRawAsync(instance.get(), URLWithUser(u"dj:topsecret"_s, u"/status?code=500"_s), "x",
                            u"text/plain"_s, 1);
    ASSERT_TRUE(WaitUntil([&] { return instance->Log().Count() >= 2; }));
    for (const TTestLogEntry& entry : instance->Log().Entries()) {
        EXPECT_EQ(entry.Category, lcError);
        EXPECT_TRUE(entry.Message.startsWith(u"HTTP call to http://***@127.0.0.1:"_s)) << entry.Message.toStdString();
        EXPECT_TRUE(entry.Message.contains(u" failed: "_s));
        EXPECT_FALSE(entry.Message.contains(u"topsecret"_s)) << entry.Message.toStdString();
    }
}

TEST_F(HttpClientTest, AsyncCallWaitsItsSleepFirst)
{
    // The request lands after the sleep: before it, a closed port has nothing to refuse.
    Ref<THTTPTestInstance> instance(new THTTPTestInstance());
    const auto start = std::chrono::steady_clock::now();
    TIdHTTPEx::GetAsync(instance.get(), u"http://127.0.0.1:%1/"_s.arg(FreeLoopbackPort()), 150);
    ASSERT_TRUE(WaitUntil([&] { return instance->Log().Count() >= 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

namespace {

// Records what a transfer reports.
class TRecordingIndicator final : public TInterfacedObject, public IProgressIndicator,
                                  public ISimpleProgressIndicatorAccess {
public:
    std::vector<std::int64_t> Starts;
    std::vector<std::int64_t> Positions;

    Ref<IProgressIndicatorAccess> StartProgress() override { return {}; }
    Ref<IProgressIndicatorAccess> StartProgressWithCount(std::int64_t, TProgressRateMode) override { return {}; }
    Ref<IProgressIndicatorAccess> StartProgressWithItems(IStrings*) override { return {}; }
    Ref<ISimpleProgressIndicatorAccess> StartSimpleProgress(std::int64_t iMax, TProgressRateMode iMode) override
    {
        EXPECT_EQ(iMode, rmNumber);
        Starts.push_back(iMax);
        return Ref<ISimpleProgressIndicatorAccess>(this);
    }
    void SetError(const QString&) override {}
    TAbortRetryIgnore QueryAbortRetryIgnore(const QString&) override { return ariAbort; }
    void SetResult(const QString&) override {}
    void SetCurrentItem(const QString&) override {}
    void SetPosition(std::int64_t iValue) override { Positions.push_back(iValue); }
    void StepIt() override {}
};

}  // namespace

TEST_F(HttpClientTest, ProgressFollowsBothDirections)
{
    Ref<TRecordingIndicator> reading(new TRecordingIndicator());
    Ref<TRecordingIndicator> writing(new TRecordingIndicator());
    {
        TIdHTTPExWithProgress client(nullptr, reading.get(), writing.get(), true, 5000);
        EXPECT_EQ(client.Total(wmRead), -1);
        client.Get(URL(u"/data?size=600000"_s));
        EXPECT_EQ(reading->Starts, std::vector<std::int64_t>{600000});
        ASSERT_FALSE(reading->Positions.empty());
        EXPECT_TRUE(std::is_sorted(reading->Positions.begin(), reading->Positions.end()));
        EXPECT_EQ(reading->Positions.back(), 600000);

        const QByteArray upload(300000, 'u');
        client.SetContentType(u"application/octet-stream"_s);
        client.Post(URL(u"/echo"_s), upload);
        EXPECT_EQ(writing->Starts, std::vector<std::int64_t>{300000});
        ASSERT_FALSE(writing->Positions.empty());
        EXPECT_EQ(writing->Positions.back(), 300000);
    }
    {
        // A chunked response has no total: no progress is started.
        Ref<TRecordingIndicator> chunked(new TRecordingIndicator());
        TIdHTTPExWithProgress client(nullptr, chunked.get(), nullptr, true, 5000);
        client.Get(URL(u"/chunked?size=100000"_s));
        EXPECT_EQ(client.Total(wmRead), -2);
        EXPECT_TRUE(chunked->Starts.empty());
        EXPECT_TRUE(chunked->Positions.empty());
    }
}

TEST_F(HttpClientTest, InvalidAddressesFailClearly)
{
    EXPECT_THROW(TIdHTTPEx::GetSync(nullptr, u"not a url"_s), ENetworkError);
    EXPECT_THROW(TIdHTTPEx::GetSync(nullptr, u"file:///etc/passwd"_s), ENetworkError);
    EXPECT_THROW(TIdHTTPEx::GetSync(nullptr, u"http://127.0.0.1:%1/"_s.arg(FreeLoopbackPort())), ENetworkError);
    TIdHTTPEx client(nullptr, true, 5000);
    client.AddCustomHeader(u"X-Bad"_s, u"a\r\nInjected: 1"_s);
    EXPECT_THROW(client.Get(URL(u"/echo"_s)), ENetworkError);
}

// ---------------------------------------------------------------------------------------------

class HttpsClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fServer = new THTTPTestServer(true); }
    static void TearDownTestSuite()
    {
        delete fServer;
        fServer = nullptr;
    }
    void SetUp() override { RequireStarted(*fServer, "HTTPS"); }
    static THTTPTestServer* fServer;
};

THTTPTestServer* HttpsClientTest::fServer = nullptr;

// A server that takes the body a few kilobytes at a time: a multipart upload that keeps moving
// lasts several times the read time-out and still succeeds, since the bytes leaving count as
// movement just as bytes arriving do.
TEST_F(HttpClientTest, AMultipartUploadThatKeepsMovingOutlastsTheReadTimeout)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // A small receive window, so the upload cannot vanish into the kernel's buffers at once.
    const int window = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    // The client sees its upload move only while the kernel takes more of it, and the kernel keeps
    // up to its largest send buffer of it: the file is larger than that and what the slow phase
    // reads, so the client is still handing bytes over while the server reads slowly.
    qsizetype sendBufferMax = 4 << 20;
    if (QFile wmem(u"/proc/sys/net/ipv4/tcp_wmem"_s); wmem.open(QIODevice::ReadOnly))
        if (const QList<QByteArray> fields = wmem.readAll().simplified().split(' '); fields.size() == 3)
            sendBufferMax = std::max<qsizetype>(sendBufferMax, fields[2].toLongLong());
    const QByteArray file = FixturePattern(0, sendBufferMax + (4 << 20));
    const int timeout = 500;
    const auto slowUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * timeout);
    std::int64_t received = 0;  // the body bytes the server read
    std::thread server([&] {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            return;
        QByteArray request;
        qsizetype headerEnd = -1;
        std::int64_t contentLength = -1;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            request.append(buffer, n);
            if (headerEnd < 0 && (headerEnd = request.indexOf("\r\n\r\n")) >= 0) {
                for (const QByteArray& line : request.left(headerEnd).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        contentLength = line.mid(15).trimmed().toLongLong();
            }
            if (headerEnd >= 0 && contentLength >= 0 && request.size() - headerEnd - 4 >= contentLength)
                break;
            // Slow for three time-outs, then at full speed: the rest, much of it already in the
            // kernel's buffers where the client no longer sees it move, comes in at once.
            if (std::chrono::steady_clock::now() < slowUntil)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        received = headerEnd < 0 ? 0 : request.size() - headerEnd - 4;
        static const char REPLY[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::send(connection, REPLY, sizeof(REPLY) - 1, MSG_NOSIGNAL);
        ::close(connection);
    });

    TIdHTTPEx client(nullptr, true, timeout);
    const auto start = std::chrono::steady_clock::now();
    QByteArray answer;
    try {
        answer = client.PostMultipart(u"http://127.0.0.1:%1/upload"_s.arg(port),
                                      {THTTPFormPart{u"file"_s, file, u"application/octet-stream"_s, {}, u"a.bin"_s,
                                                     u"binary"_s}});
    } catch (const ENetworkError& e) {
        ADD_FAILURE() << e.Message().toStdString();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    server.join();
    ::close(listener);
    EXPECT_EQ(answer, QByteArray("ok"));
    EXPECT_GT(received, file.size());
    // The case only shows something when the upload took longer than the time-out.
    EXPECT_GT(elapsed, std::chrono::milliseconds(2 * timeout));
}

TEST_F(HttpsClientTest, CertificateIsCheckedUnlessThisConnectionOptsOut)
{
    const QString url = fServer->URL(u"/data?size=5000"_s);

    TIdHTTPEx strict(nullptr, true, 5000);
    EXPECT_TRUE(strict.VerifyPeer());
    EXPECT_THROW(strict.Get(url), ENetworkError);  // the fixture CA is in no system store
    EXPECT_THROW(TIdHTTPEx::GetSync(nullptr, url), ENetworkError);

    TIdHTTPEx trusting(nullptr, true, 5000);
    trusting.SetCAFile(fServer->CAFile());
    EXPECT_TRUE(trusting.Get(url) == FixturePattern(0, 5000));

    TIdHTTPEx optedOut(nullptr, true, 5000);
    optedOut.SetVerifyPeer(false);
    EXPECT_TRUE(optedOut.Get(url) == FixturePattern(0, 5000));
    // The opt-out stays with that one client.
    EXPECT_TRUE(TIdHTTPEx(nullptr, true, 5000).VerifyPeer());
}
