// Internet streams from a server on loopback: ICY titles, playlists, timeouts, abort, TLS.
#include "fixtures.h"
#include "test_decode_support.h"
#include "test_stream_server.h"
#include "../../test_support.h"

#include "platform/audio/decode/decoder_factory.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace sendalon::audio::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t MillisecondsSince(Clock::time_point iStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - iStart).count();
}

class StreamHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sDir = new FixtureDir;
        FixtureSpec spec;
        spec.signal = FixtureSignal::Sweep;
        spec.frames = 44100 * 3 / 2;
        QFile file(sDir->write(spec, FixtureFormat::Mp3Cbr));
        if (file.open(QIODevice::ReadOnly))
            sMp3 = file.readAll();
    }
    static void TearDownTestSuite()
    {
        delete sDir;
        sDir = nullptr;
    }

    IcyStream radio(bool iStallAtEnd = false) const
    {
        IcyStream stream;
        stream.audio = sMp3;
        stream.metaint = 2048;
        stream.stallAtEnd = iStallAtEnd;
        return stream;
    }

    static UrlOptions Options(int iConnectMs = 5000, int iReadMs = 10000)
    {
        UrlOptions options;
        options.userAgent = QStringLiteral("SendalonTest/1.0");
        options.connectTimeoutMs = iConnectMs;
        options.readTimeoutMs = iReadMs;
        return options;
    }

    TestHttpServer fServer;
    static inline FixtureDir* sDir = nullptr;
    static inline QByteArray sMp3;
};

// Titles are announced as their metadata blocks arrive; the one that came while the stream
// was being opened goes out with the first read.
TEST_F(StreamHttp, IcyTitlesArriveInOrderAndTheAudioIsClean)
{
    IcyStream stream = radio();
    stream.audio = sMp3.repeated(8);  // long enough that opening reads only its start
    stream.titles = {{0, "First Song"}, {120000, "Zweites Lied \xE2\x80\x93 \xC3\xBC"}, {170000, "Caf\xE9 Live"}};
    fServer.serveStream("/live", stream);

    DecoderPtr decoder = OpenUrlDecoder(fServer.url("/live"), Options());
    EXPECT_EQ(decoder->lengthFrames(), -1);
    EXPECT_FALSE(decoder->seekable());
    std::vector<QString> titles;
    const std::thread::id reader = std::this_thread::get_id();
    decoder->setMetadataHandler([&](const QString& iTitle) {
        EXPECT_EQ(std::this_thread::get_id(), reader) << "the handler runs on the reading thread";
        titles.push_back(iTitle);
    });
    const std::vector<float> got = ReadAll(*decoder);

    EXPECT_EQ(titles, (std::vector<QString>{QStringLiteral("First Song"), QStringLiteral("Zweites Lied – ü"),
                                            QStringLiteral("Café Live")}));
    EXPECT_EQ(decoder->tags().value(QStringLiteral("title")), QStringLiteral("Café Live"));
    EXPECT_EQ(decoder->tags().value(QStringLiteral("icy-name")), QStringLiteral("Test Radio"));

    // The metadata blocks were taken out of the audio: the same bytes without them, read as
    // a stream, decode to exactly the same samples.
    DecoderPtr plain = OpenReaderDecoder(std::make_unique<MemoryReader>(stream.audio, false), QStringLiteral("plain.mp3"));
    EXPECT_TRUE(ReadAll(*plain) == got) << "the audio differs from the stream's bytes";

    const std::vector<RecordedRequest> requests = fServer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.at("icy-metadata"), "1");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "SendalonTest/1.0");
}

// Whatever a station's status line looks like, a success opens the same stream: the older
// stations' "ICY 200 OK" counts like an HTTP success.
TEST_F(StreamHttp, EveryKindOfSuccessStatusLineOpensTheStream)
{
    const QByteArray lines[] = {"HTTP/1.0 200 OK", "HTTP/1.1 200 OK", "ICY 200 OK"};
    DecoderPtr plain = OpenReaderDecoder(std::make_unique<MemoryReader>(sMp3, false), QStringLiteral("plain.mp3"));
    const std::vector<float> expected = ReadAll(*plain);
    ASSERT_FALSE(expected.empty());
    for (const QByteArray& line : lines) {
        SCOPED_TRACE(line.toStdString());
        IcyStream stream = radio();
        stream.statusLine = line;
        const QByteArray path = "/" + line.left(line.indexOf(' ')).replace('/', '-');
        fServer.serveStream(path, stream);
        try {
            DecoderPtr decoder = OpenUrlDecoder(fServer.url(path), Options());
            EXPECT_EQ(decoder->tags().value(QStringLiteral("icy-name")), QStringLiteral("Test Radio"));
            EXPECT_TRUE(ReadAll(*decoder) == expected) << "the audio differs from the stream's bytes";
        } catch (const DecoderError& error) {
            ADD_FAILURE() << "not opened: " << error.Message().toStdString();
        }
    }
}

TEST_F(StreamHttp, UserAgentDefaultsToTheProgram)
{
    fServer.serveStream("/live", radio());
    UrlOptions options;
    DecoderPtr decoder = OpenUrlDecoder(fServer.url("/live"), options);
    ASSERT_FALSE(fServer.requests().empty());
    EXPECT_TRUE(fServer.requests()[0].headers.at("user-agent").startsWith("Sendalon/"));
}

TEST_F(StreamHttp, PlaylistsAreFollowedToTheirFirstStream)
{
    fServer.serveStream("/live", radio());
    const QByteArray live = fServer.url("/live").toUtf8();
    fServer.serveFile("/station.pls", "audio/x-scpls",
                      "[playlist]\nNumberOfEntries=2\nFile2=http://127.0.0.1:1/unused\nFile1=" + live + "\nLength1=-1\n");
    fServer.serveFile("/station.m3u", "audio/x-mpegurl", "#EXTM3U\n#EXTINF:-1,Test Radio\n" + live + "\n");
    fServer.serveFile("/listen", "audio/x-scpls", "[playlist]\nFile1=/live\n");  // known by its type, relative entry
    fServer.serveFile("/outer.pls", "audio/x-scpls", "[playlist]\nFile1=/inner.m3u\n");
    fServer.serveFile("/inner.m3u", "text/plain", "/live\n");

    struct Case {
        QByteArray path;
        std::vector<QByteArray> fetched;
    };
    const Case cases[] = {
        {"/station.pls", {"/station.pls", "/live"}},
        {"/station.m3u", {"/station.m3u", "/live"}},
        {"/listen", {"/listen", "/live"}},
        {"/outer.pls", {"/outer.pls", "/inner.m3u", "/live"}},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        DecoderPtr decoder = OpenUrlDecoder(fServer.url(c.path), Options());
        EXPECT_EQ(ReadFrames(*decoder, 4096).size(), 4096u * 2);
        const std::vector<RecordedRequest> requests = fServer.requests();
        std::vector<QByteArray> fetched;
        for (std::size_t i = seen; i < requests.size(); ++i)
            fetched.push_back(requests[i].path);
        seen = requests.size();
        EXPECT_EQ(fetched, c.fetched);
    }
}

// A file on a web server (not a stream) gets its exact length and seeks by byte ranges.
TEST_F(StreamHttp, RemoteFileHasALengthAndSeeks)
{
    fServer.serveFile("/songs/song.mp3", "audio/mpeg", sMp3);
    DecoderPtr local = OpenReaderDecoder(std::make_unique<MemoryReader>(sMp3), QStringLiteral("song.mp3"));
    const std::vector<float> expected = ReadAll(*local);

    DecoderPtr remote = OpenUrlDecoder(fServer.url("/songs/song.mp3"), Options());
    EXPECT_EQ(remote->lengthFrames(), local->lengthFrames());
    ASSERT_TRUE(remote->seekable());
    const std::int64_t target = remote->lengthFrames() / 2 + 11;
    ASSERT_TRUE(remote->seek(target));
    const std::vector<float> tail = ReadAll(*remote);
    ASSERT_EQ(tail.size(), expected.size() - std::size_t(target) * 2);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.begin() + target * 2));
}

// An HTTP live-streaming playlist is not a list of stations: its segments are played in turn.
TEST_F(StreamHttp, SegmentedStreamIsPlayedThrough)
{
    FixtureSpec spec;
    spec.frames = 44100 * 3;
    const QString wav = sDir->write(spec, FixtureFormat::Wav16, QStringLiteral("segments-source"));
    const QString folder = sDir->path() + QStringLiteral("/hls");
    ASSERT_TRUE(QDir().mkpath(folder));
    QByteArray output;
    ASSERT_EQ(RunTool(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                 QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-i"), wav,
                                                 QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("hls"),
                                                 QStringLiteral("-hls_time"), QStringLiteral("1"), QStringLiteral("-hls_playlist_type"),
                                                 QStringLiteral("vod"), folder + QStringLiteral("/index.m3u8")},
                      &output),
              0)
        << output.toStdString();
    int segments = 0;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const bool playlist = name.endsWith(QLatin1String(".m3u8"));
        fServer.serveFile("/hls/" + name.toUtf8(), playlist ? "application/vnd.apple.mpegurl" : "video/mp2t", file.readAll());
        segments += playlist ? 0 : 1;
    }
    ASSERT_GE(segments, 3);

    DecoderPtr decoder = OpenUrlDecoder(fServer.url("/hls/index.m3u8"), Options());
    const std::vector<float> got = ReadAll(*decoder);
    EXPECT_NEAR(double(got.size()) / 2, double(spec.frames), 0.05 * spec.frames);
    std::set<QByteArray> fetched;
    for (const RecordedRequest& request : fServer.requests())
        fetched.insert(request.path);
    EXPECT_EQ(int(fetched.size()), segments + 1) << "every segment once, and the playlist";
}

TEST_F(StreamHttp, BadStreamsGiveClearErrors)
{
    fServer.serveFile("/empty.pls", "audio/x-scpls", "[playlist]\nNumberOfEntries=0\n");
    fServer.serveFile("/local.m3u", "audio/x-mpegurl", "file:///etc/passwd\n");
    fServer.serveFile("/loop.pls", "audio/x-scpls", "[playlist]\nFile1=/loop.pls\n");
    fServer.serveFile("/text", "text/plain", QByteArray("This is not audio at all.\n").repeated(200));
    struct Case {
        QString url;
        QString says;
    };
    const Case cases[] = {
        {fServer.url("/empty.pls"), QStringLiteral("names no http or https stream")},
        {fServer.url("/local.m3u"), QStringLiteral("names no http or https stream")},
        {fServer.url("/loop.pls"), QStringLiteral("nest deeper")},
        {fServer.url("/missing"), QStringLiteral("404")},
        {fServer.url("/text"), QStringLiteral("/text")},
        {QStringLiteral("ftp://127.0.0.1/x"), QStringLiteral("only http and https")},
        {QStringLiteral("file:///etc/passwd"), QStringLiteral("only http and https")},
        // Nothing listens on port 1.
        {QStringLiteral("http://127.0.0.1:1/live"), QStringLiteral("127.0.0.1:1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        try {
            OpenUrlDecoder(c.url, Options());
            ADD_FAILURE() << "opened";
        } catch (const DecoderError& error) {
            EXPECT_TRUE(error.Message().contains(c.says)) << error.Message().toStdString();
        }
    }
}

TEST_F(StreamHttp, PasswordsNeverAppearInErrors)
{
    const QString url = QStringLiteral("http://user:s3cret@127.0.0.1:%1/missing").arg(fServer.port());
    try {
        OpenUrlDecoder(url, Options());
        ADD_FAILURE() << "opened";
    } catch (const DecoderError& error) {
        EXPECT_FALSE(error.Message().contains(QStringLiteral("s3cret"))) << error.Message().toStdString();
        EXPECT_TRUE(error.Message().contains(QStringLiteral("127.0.0.1"))) << error.Message().toStdString();
    }
}

TEST_F(StreamHttp, ServerThatNeverAnswersTimesOut)
{
    fServer.stallEverything();
    const Clock::time_point start = Clock::now();
    try {
        OpenUrlDecoder(fServer.url("/live"), Options(300, 300));
        ADD_FAILURE() << "opened";
    } catch (const DecoderError& error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("300 ms"))) << error.Message().toStdString();
    }
    EXPECT_LT(MillisecondsSince(start), 3000);
}

TEST_F(StreamHttp, StalledStreamTimesOut)
{
    fServer.serveStream("/live", radio(true));
    DecoderPtr decoder = OpenUrlDecoder(fServer.url("/live"), Options(5000, 400));
    const Clock::time_point start = Clock::now();
    try {
        ReadAll(*decoder);
        ADD_FAILURE() << "the stall went unnoticed";
    } catch (const DecoderError& error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("no data for 400 ms"))) << error.Message().toStdString();
    }
    EXPECT_LT(MillisecondsSince(start), 4000);
}

// A read blocked on a stream that went silent returns as soon as another thread aborts it,
// long before its own timeout.
TEST_F(StreamHttp, AbortEndsABlockedRead)
{
    fServer.serveStream("/live", radio(true));
    DecoderPtr decoder = OpenUrlDecoder(fServer.url("/live"), Options(5000, 60000));
    std::mutex mutex;
    Clock::time_point aborted{};
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::lock_guard lock(mutex);
        aborted = Clock::now();
        decoder->abort();
    });
    try {
        ReadAll(*decoder);
        ADD_FAILURE() << "the read did not end";
    } catch (const DecoderError& error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("aborted"))) << error.Message().toStdString();
    }
    aborter.join();
    std::lock_guard lock(mutex);
    EXPECT_LT(MillisecondsSince(aborted), 1000);
}

// TLS certificates are checked: a server whose certificate nobody vouches for is refused.
TEST_F(StreamHttp, UntrustedCertificateIsRefused)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (openssl.isEmpty() || python.isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "openssl and python3 are needed";
        GTEST_SKIP() << "openssl or python3 missing";
    }
    const QString cert = sDir->path() + QStringLiteral("/cert.pem");
    const QString key = sDir->path() + QStringLiteral("/key.pem");
    QByteArray output;
    ASSERT_EQ(RunTool(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-subj"),
                                QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-days"), QStringLiteral("1")},
                      &output),
              0)
        << output.toStdString();
    const QString script = QStringLiteral(
        "import http.server, ssl, sys\n"
        "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "context.load_cert_chain(sys.argv[1], sys.argv[2])\n"
        "server = http.server.HTTPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)\n"
        "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
        "print(server.server_address[1], flush=True)\n"
        "server.serve_forever()\n");
    ChildProcess server(python, {QStringLiteral("-c"), script, cert, key});
    // A loaded machine can take many seconds to start the interpreter and load its TLS module.
    const QByteArray line = server.readLine(60000);
    const int port = line.trimmed().toInt();
    ASSERT_GT(port, 0) << line.toStdString();

    try {
        OpenUrlDecoder(QStringLiteral("https://127.0.0.1:%1/cert.pem").arg(port), Options(3000, 3000));
        ADD_FAILURE() << "an untrusted server was accepted";
    } catch (const DecoderError& error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("certificate"), Qt::CaseInsensitive)) << error.Message().toStdString();
    }
}

}  // namespace
}  // namespace sendalon::audio::testing
