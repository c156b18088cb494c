// Internet streams shared per URL, the stream source and the stream and live feed items: the
// tests' own ICY server (Latin-1 titles, a connection that ends or breaks inside a metadata
// block, a station that comes back), a real Icecast server fed by ffmpeg, generator streams
// rendered offline for delay, fade-in, pause, time-outs and silence detection, and live feeds
// over the no-audio input through the record routing.
#include "audio_test_support.h"
#include "../app/startup_instance.h"
#include "../classes/test_instance.h"  // WaitUntil
#include "../message_recorder.h"
#include "../platform/audio/fixtures.h"
#include "../platform/audio/test_engine_support.h"
#include "../platform/audio/test_stream_server.h"
#include "../test_support.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"  // the log entries' persistent parts
#include "audio/input/audio_device_list.h"
#include "audio/module/bass_audio_module.h"
#include "audio/output/bass_mixer.h"
#include "audio/routing/audio_routing.h"
#include "audio/core/base_audio_device.h"
#include "audio/silence/generator_stream_data.h"
#include "audio/silence/silence_audio.h"
#include "audio/stream/bass_stream_audio_source.h"
#include "audio/stream/stream_data.h"
#include "audio/stream/stream_items.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "platform/audio/engine/mixer.h"
#include "playlist/factory/playlist_factory.h"  // MakeInstanceLogger
#include "playlist/logs/now_playing_logger.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace sendalon::audio;
using sendalon::audio::testing::ChildProcess;
using sendalon::audio::testing::FixtureDir;
using sendalon::audio::testing::FixtureFormat;
using sendalon::audio::testing::FixtureSpec;
using sendalon::audio::testing::HttpGet;
using sendalon::audio::testing::IcyStream;
using sendalon::audio::testing::Render;
using sendalon::audio::testing::TestHttpServer;

namespace {

using Clock = std::chrono::steady_clock;

// Collects what reaches its queue.
class TRecorder final : public testsupport::TMessageRecorder {
public:
    explicit TRecorder(IInstanceData* iInstance) : TMessageRecorder(iInstance, u"TStreamObserver"_s) {}
    QStringList Titles()
    {
        QStringList titles;
        for (const TMessageRec& message : Of(MSG_STREAMDATA_SONGTITLE))
            titles << message.Data.value(0).toString();
        return titles;
    }
};

class TTestSink final : public TBassMixer {
    SENDALON_CLASS(TTestSink, TBassMixer)
public:
    using TBassMixer::TBassMixer;

protected:
    ~TTestSink() override = default;
};

float Peak(const std::vector<float>& iSamples, std::size_t iFrom, std::size_t iTo)
{
    float peak = 0;
    for (std::size_t i = iFrom; i < std::min(iTo, iSamples.size()); ++i)
        peak = std::max(peak, std::abs(iSamples[i]));
    return peak;
}

QByteArray Mp3Bytes(double iSeconds)
{
    FixtureDir dir;
    FixtureSpec spec;
    spec.frames = std::int64_t(iSeconds * spec.sampleRate);
    QFile file(dir.write(spec, FixtureFormat::Mp3Cbr));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Short times, so a loss and a reconnect take well under a second.
THTTPStreamSettings FastSettings()
{
    THTTPStreamSettings settings;
    settings.ConnectTimeoutMs = 3000;
    settings.ReadTimeoutMs = 3000;
    settings.ReconnectIntervalMs = 100;
    return settings;
}

// One connection at a time: answers as an ICY server with the bytes given, then closes,
// whatever they hold (a metadata block cut in the middle, say).
class TRawIcyServer {
public:
    // iStall: connections are kept open and never answered until the server goes.
    explicit TRawIcyServer(QByteArray iResponse, bool iStall = false) : fResponse(std::move(iResponse)), fStall(iStall)
    {
        fSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        int yes = 1;
        ::setsockopt(fSocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fSocket, 8) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length);
        fPort = ntohs(address.sin_port);
        fThread = std::thread([this] { Serve(); });
    }
    ~TRawIcyServer()
    {
        fStop = true;
        ::shutdown(fSocket, SHUT_RDWR);
        ::close(fSocket);
        fThread.join();
        for (int client : fStalled)
            ::close(client);
    }
    QString url() const { return u"http://127.0.0.1:%1/live"_s.arg(fPort); }
    int connections() const { return fConnections.load(); }

private:
    void Serve()
    {
        while (!fStop) {
            const int client = ::accept(fSocket, nullptr, nullptr);
            if (client < 0)
                return;
            ++fConnections;
            // The request, up to its blank line.
            QByteArray request;
            char buffer[1024];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, int(got));
            }
            if (fStall) {
                fStalled.push_back(client);
                continue;
            }
            std::size_t sent = 0;
            while (sent < std::size_t(fResponse.size())) {
                const ssize_t put = ::send(client, fResponse.constData() + sent, fResponse.size() - sent, MSG_NOSIGNAL);
                if (put <= 0)
                    break;
                sent += std::size_t(put);
            }
            ::close(client);
        }
    }

    QByteArray fResponse;
    const bool fStall;
    std::vector<int> fStalled;  // the serving thread's, closed after it ended
    int fSocket = -1;
    int fPort = 0;
    std::atomic<bool> fStop {false};
    std::atomic<int> fConnections {0};
    std::thread fThread;
};

// A metadata block as an ICY server sends it: a length byte (in 16-byte units), the text
// padded with zeros.
QByteArray MetaBlock(const QByteArray& iText)
{
    const int units = int((iText.size() + 15) / 16);
    QByteArray block(1, char(units));
    block += iText;
    block += QByteArray(units * 16 - iText.size(), '\0');
    return block;
}

class StreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TInstanceData::SetLoggerMaker(MakeInstanceLogger); }
    static void TearDownTestSuite() { TInstanceData::SetLoggerMaker({}); }

    StreamTest() : fInstance({}, audiotest::OfflineEngineOptions()) { RegisterStreamClasses(fInstance->GetFactory()); }

    Ref<TTestSink> MakeSink()
    {
        auto mixer = fInstance.engine().createMixer(StreamFormat {48000, 2}, MixerOptions {});
        return Create<TTestSink>(fInstance.get(), mixer, 1);
    }
    Ref<TBassStreamAudioSource> MakeSource(const QString& iURL, int iTimeout, double iDelay, double iFadeIn,
                                           double iSilence)
    {
        Ref<IStreamData> data = CreateStreamData(fInstance.get(), iURL, 48000, FastSettings());
        fItem = Create<TInfiniteStreamPlaylistItem>(fInstance.get());
        return Create<TBassStreamAudioSource>(fInstance.get(), fItem.get(), data.get(), iTimeout, iDelay, iFadeIn,
                                              iSilence);
    }
    // A station that sends a second of sound and then stalls: its end is a lost connection.
    static std::unique_ptr<TestHttpServer> StallingStation()
    {
        auto server = std::make_unique<TestHttpServer>();
        IcyStream stream;
        stream.audio = Mp3Bytes(1);
        stream.stallAtEnd = true;
        server->serveStream("/radio", stream);
        return server;
    }
    Ref<TInfiniteStreamPlaylistItem> StreamItem(const QString& iURL, const QString& iTitle, int iTimeout)
    {
        Ref<TInfiniteStreamPlaylistItem> made = Create<TInfiniteStreamPlaylistItem>(fInstance.get());
        made->SetURL(iURL);
        made->SetTitle(iTitle);
        made->SetTimeout(iTimeout);
        return made;
    }
    void Post(TBassStreamAudioSource* iSource, TObjectID iSender, TMessageType iType, const TVariantArray& iData)
    {
        ASSERT_TRUE(fInstance->GetMessageDispatcher()->PostMessage(iSource->GetMessageHandle(), iSender, iType, iData,
                                                                   nullptr));
    }

    audiotest::TAudioTestInstance fInstance;
    Ref<TInfiniteStreamPlaylistItem> fItem;
};

// ---------------------------------------------------------------------------------------------
// The tests' ICY server

TEST_F(StreamTest, Latin1TitlesArriveAndTheStationComesBackAfterItsConnectionEnds)
{
    const QByteArray mp3 = Mp3Bytes(3);
    ASSERT_FALSE(mp3.isEmpty());
    TestHttpServer server;
    IcyStream stream;
    stream.audio = mp3;
    stream.titles = {{0, QByteArray("Caf\xe9 \xc0 la carte - Na\xefve")}};
    server.serveStream("/radio", stream);

    TRecorder recorder(fInstance.get());
    Ref<IBassHTTPStreamData> data = GetBassHTTPStreamData(fInstance.get(), server.url("/radio"), FastSettings());
    data->AddObserver(recorder.Handle());
    TAudioChannel client = data->CreateClientStream();
    ASSERT_TRUE(client);
    // Whether the connection is still open here is a race (the server sends the file faster than
    // it plays and closes, and a loaded machine may take all of it before this line): that the
    // station is active is checked below, between two losses.
    EXPECT_TRUE(data->HasDynamicTitle());
    EXPECT_EQ(data->GetDescription(), server.url("/radio"));

    // Latin-1 (cp1252) bytes are read as such. (The title may come with the opening, before the
    // recorder observes, or as a message after it.)
    EXPECT_TRUE(
        WaitUntil([&] { return data->GetDynamicTitle() == u"Café À la carte - Naïve"_s; }, std::chrono::seconds(20)));
    for (const QString& title : recorder.Titles())
        EXPECT_EQ(title, u"Café À la carte - Naïve"_s);

    // The server sends the file (faster than it plays) and closes: the loss is reported at once
    // with 0 ms, and the next attempt finds the station again, with its title back in place of
    // the outage reason. Each connection ends again soon, so the state is looked at until a
    // moment between two losses.
    ASSERT_TRUE(recorder.WaitFor(MSG_STREAMDATA_CONNECTIONLOST));
    EXPECT_EQ(recorder.Of(MSG_STREAMDATA_CONNECTIONLOST).front().Data.value(0).toLongLong(), 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return server.requests().size() >= 2 && data->IsActive()
                && data->GetDynamicTitle() == u"Café À la carte - Naïve"_s;
        },
        std::chrono::seconds(20)));

    // The client made before the loss plays the new connection without doing anything: its
    // mixer now holds the station's sine again.
    bool heard = WaitUntil(
        [&] {
            std::vector<float> audio = Render(*client, 4800);
            return Peak(audio, 0, audio.size()) > 0.1f;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(heard);
    data->FreeClientStream(client);
    data->RemoveObserver(recorder.Handle());
}

TEST_F(StreamTest, ConnectionBrokenInsideAMetadataBlockIsALossNotATitle)
{
    const QByteArray mp3 = Mp3Bytes(2);
    ASSERT_GT(mp3.size(), 2 * 8192);
    QByteArray response = "ICY 200 OK\r\nicy-metaint: 8192\r\ncontent-type: audio/mpeg\r\nicy-name: Cut\r\n\r\n";
    response += mp3.left(8192);
    response += MetaBlock("StreamTitle='Complete';");
    response += mp3.mid(8192, 8192);
    // The block announces 32 bytes and the connection ends after 14 of them.
    response += char(2);
    response += "StreamTitle='";
    TRawIcyServer server(response);

    TRecorder recorder(fInstance.get());
    Ref<IBassHTTPStreamData> data = GetBassHTTPStreamData(fInstance.get(), server.url(), FastSettings());
    data->AddObserver(recorder.Handle());
    ASSERT_TRUE(recorder.WaitFor(MSG_STREAMDATA_CONNECTIONLOST));
    // Attempts go on: each finds the same cut stream and loses it again.
    ASSERT_TRUE(WaitUntil([&] { return server.connections() >= 3; }, std::chrono::seconds(20)));
    for (const QString& title : recorder.Titles())
        EXPECT_EQ(title, u"Complete"_s);
    data->RemoveObserver(recorder.Handle());
}

TEST_F(StreamTest, AStationThatIsGoneIsRetriedAndReportsHowLongItHasBeenLost)
{
    const QByteArray mp3 = Mp3Bytes(1);
    auto server = std::make_unique<TestHttpServer>();
    IcyStream stream;
    stream.audio = mp3;
    server->serveStream("/radio", stream);
    const QString url = server->url("/radio");

    TRecorder recorder(fInstance.get());
    Ref<IBassHTTPStreamData> data = GetBassHTTPStreamData(fInstance.get(), url, FastSettings());
    data->AddObserver(recorder.Handle());
    server.reset();  // the station goes away for good

    ASSERT_TRUE(recorder.WaitFor(MSG_STREAMDATA_CONNECTIONLOST, 3));
    const std::vector<TMessageRec> lost = recorder.Of(MSG_STREAMDATA_CONNECTIONLOST);
    EXPECT_EQ(lost[0].Data.value(0).toLongLong(), 0);
    EXPECT_GT(lost[2].Data.value(0).toLongLong(), lost[1].Data.value(0).toLongLong());
    EXPECT_FALSE(data->IsActive());
    // The dynamic title tells why: the failed attempt's reason.
    EXPECT_TRUE(data->GetDynamicTitle().startsWith(u"OpenUrlDecoder: "_s)) << data->GetDynamicTitle().toStdString();
    // A new source is refused while the station is away.
    try {
        CreateNetworkStreamAudioSource(fInstance.get(), nullptr, url, 0, 0, 10, 0, FastSettings());
        ADD_FAILURE() << "a source of a lost stream was made";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Stream not available"_s);
    }
    data->RemoveObserver(recorder.Handle());
}

// Two items play one station, which goes away for good. Every system log line about the
// connection names the address and both items, and the end of the started one after its
// reconnect window is logged once with its title and the address. The lines used to name the
// address alone, so a station log could not tell which item went off air, and the end itself
// was not logged.
TEST_F(StreamTest, LostConnectionLinesNameTheItemsBesideTheAddress)
{
    auto server = StallingStation();
    const QString url = server->url("/radio");
    // Opened first with short reconnect times; the items' sources share this connection.
    Ref<IStreamData> data = CreateStreamData(fInstance.get(), url, 48000, FastSettings());
    Ref<TInfiniteStreamPlaylistItem> relay = StreamItem(url, u"Morning Relay"_s, 1);
    Ref<TInfiniteStreamPlaylistItem> backup = StreamItem(url, u"Backup Relay"_s, 0);
    Ref<IAudioSource> played = relay->BuildSource(SendalonTypes::apOnAir);
    Ref<IAudioSource> waiting = backup->BuildSource(SendalonTypes::apOnAir);
    TRecorder recorder(fInstance.get());
    played->AddObserver(recorder.Handle());
    played->Start();

    server.reset();
    ASSERT_TRUE(recorder.WaitFor(MSG_AUDIOSOURCE_EOF, 1, 30)) << "the window of 1 s did not end the source";
    // Read while both items still hang on the connection: a retry after they let go rightly
    // names no item.
    auto* log = dynamic_cast<ISystemLogEx*>(fInstance->GetSystemLog());
    ASSERT_NE(log, nullptr);
    QStringList lines;
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        if (entry.LogMessage.contains(url))
            lines << entry.LogMessage;
    played->RemoveObserver(recorder.Handle());
    played.reset();
    waiting.reset();
    data.reset();
    SCOPED_TRACE(lines.join(u'\n').toStdString());
    int lost = 0, retried = 0, ended = 0;
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_TRUE(line.contains(u"\"Morning Relay\""_s));
        if (line.contains(u" ends: "_s)) {
            ++ended;
            EXPECT_FALSE(line.contains(u"Backup Relay"_s)) << "the end is the started item's alone";
            continue;
        }
        EXPECT_TRUE(line.contains(u"\"Backup Relay\""_s));
        lost += line.startsWith(u"Stream connection to "_s) ? 1 : 0;
        retried += line.startsWith(u"Unable to reconnect to "_s) ? 1 : 0;
    }
    EXPECT_EQ(lost, 1);
    EXPECT_GE(retried, 1);
    EXPECT_EQ(ended, 1);
}

TEST_F(StreamTest, TheLostLineNamesTheItemLetGoAsSoonAsTheLossShowed)
{
    // The playout gives way to the next item, and lets the stream's item go, the moment it sees
    // the connection lost: the warning, written later on the connection's own thread, must still
    // name the item that was on air.
    auto server = StallingStation();
    const QString url = server->url("/radio");
    Ref<IStreamData> data = CreateStreamData(fInstance.get(), url, 48000, FastSettings());
    Ref<TInfiniteStreamPlaylistItem> relay = StreamItem(url, u"Morning Relay"_s, 1);
    Ref<IAudioSource> played = relay->BuildSource(SendalonTypes::apOnAir);
    played->Start();
    ASSERT_TRUE(WaitUntil([&] { return data->IsActive(); }));

    server.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (data->IsActive() && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_FALSE(data->IsActive()) << "the loss never showed";
    played.reset();

    auto* log = dynamic_cast<ISystemLogEx*>(fInstance->GetSystemLog());
    ASSERT_NE(log, nullptr);
    QString lost;
    ASSERT_TRUE(WaitUntil([&] {
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            if (entry.LogMessage.startsWith(u"Stream connection to "_s) && entry.LogMessage.contains(url))
                lost = entry.LogMessage;
        return !lost.isEmpty();
    }));
    EXPECT_TRUE(lost.contains(u"(item \"Morning Relay\")"_s)) << lost.toStdString();
}

TEST_F(StreamTest, OneConnectionPerURLAndALookupNeverRevivesADyingObject)
{
    const QByteArray mp3 = Mp3Bytes(20);
    TestHttpServer server;
    IcyStream stream;
    stream.audio = mp3;
    stream.stallAtEnd = true;
    server.serveStream("/radio", stream);
    const QString url = server.url("/radio");
    const int before = HTTPStreamDataCount();

    {
        // Two sources, one object, one request; freeing one leaves the other's client.
        Ref<IAudioSource> first
            = CreateNetworkStreamAudioSource(fInstance.get(), nullptr, url, 0, 0, 10, 0, FastSettings());
        Ref<IAudioSource> second
            = CreateNetworkStreamAudioSource(fInstance.get(), nullptr, url, 0, 0, 10, 0, FastSettings());
        auto* a = dynamic_cast<TBassStreamAudioSource*>(first.get());
        auto* b = dynamic_cast<TBassStreamAudioSource*>(second.get());
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->GetStreamData().get(), b->GetStreamData().get());
        EXPECT_NE(a->GetChannel().get(), b->GetChannel().get());
        Ref<TBassHTTPStreamData> data
            = Ref<TBassHTTPStreamData>(dynamic_cast<TBassHTTPStreamData*>(a->GetStreamData().get()));
        EXPECT_EQ(data->GetClientCount(), 2);
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(HTTPStreamDataCount(), before + 1);
        second.reset();
        EXPECT_EQ(data->GetClientCount(), 1);
    }
    EXPECT_EQ(HTTPStreamDataCount(), before);

    // Threads that take and drop the URL's object all the time: whoever finds it in the list
    // gets a living object, never one whose last reference is going (the sanitizer and the
    // object's own checks would see that).
    std::atomic<int> failures {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i)
                try {
                    Ref<IBassHTTPStreamData> data = GetBassHTTPStreamData(fInstance.get(), url, FastSettings());
                    if (data->GetURL() != url)
                        ++failures;
                } catch (...) {
                    ++failures;
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(HTTPStreamDataCount(), before);
}

TEST_F(StreamTest, AStationThatDoesNotAnswerHoldsUpOnlyThoseWhoWantIt)
{
    // A station whose server takes the connection and never answers; the read time-out is far
    // beyond the test, so only the server's going ends the attempt.
    auto dead = std::make_unique<TRawIcyServer>(QByteArray(), true);
    const QString deadUrl = dead->url();
    THTTPStreamSettings patient = FastSettings();
    patient.ReadTimeoutMs = 120000;

    struct TAttempt {
        std::atomic<bool> Done {false};
        QString Error;
        std::thread Thread;
    };
    const auto attempt = [&](TAttempt& oAttempt) {
        oAttempt.Thread = std::thread([&, this] {
            try {
                GetBassHTTPStreamData(fInstance.get(), deadUrl, patient);
            } catch (const Exception& e) {
                oAttempt.Error = e.Message();
            }
            oAttempt.Done = true;
        });
    };
    TAttempt first;
    TAttempt second;
    const auto finish = [&] {
        dead.reset();
        for (TAttempt* a : {&first, &second})
            if (a->Thread.joinable())
                a->Thread.join();
    };

    attempt(first);
    if (!WaitUntil([&] { return dead->connections() >= 1; }, std::chrono::seconds(20))) {
        finish();
        FAIL() << "the first attempt never connected";
    }
    // A second caller for the same station waits for that attempt instead of opening its own.
    attempt(second);
    if (!WaitUntil([] { return HTTPStreamDataWaiting() >= 1; }, std::chrono::seconds(20))) {
        finish();
        FAIL() << "the second caller did not wait for the first attempt";
    }

    // Meanwhile another station is built, played and torn down, on another thread so that a
    // build stuck behind the dead station fails the test instead of hanging it.
    const QByteArray mp3 = Mp3Bytes(5);
    TestHttpServer live;
    IcyStream stream;
    stream.audio = mp3;
    stream.stallAtEnd = true;
    live.serveStream("/radio", stream);
    const int before = HTTPStreamDataCount();
    std::atomic<bool> liveDone {false};
    std::atomic<bool> liveWorked {false};
    std::thread other([&] {
        try {
            Ref<IAudioSource> source = CreateNetworkStreamAudioSource(fInstance.get(), nullptr, live.url("/radio"), 0, 0,
                                                                      10, 0, FastSettings());
            auto* played = dynamic_cast<TBassStreamAudioSource*>(source.get());
            liveWorked = played && played->GetStreamData()->IsActive() && HTTPStreamDataCount() == before + 1;
            source.reset();
            liveWorked = liveWorked && HTTPStreamDataCount() == before;
        } catch (...) { }
        liveDone = true;
    });
    const bool otherDone = WaitUntil([&] { return liveDone.load(); }, std::chrono::seconds(30));
    const bool deadStillConnecting = !first.Done && !second.Done;
    const int deadConnections = dead->connections();
    finish();
    other.join();
    EXPECT_TRUE(otherDone) << "another station's build or teardown waited for the dead one";
    EXPECT_TRUE(liveWorked.load());
    EXPECT_TRUE(deadStillConnecting);
    EXPECT_EQ(deadConnections, 1);

    // The server's going ends the one attempt; both callers learn its failure.
    EXPECT_TRUE(first.Error.startsWith(u"OpenUrlDecoder: "_s)) << first.Error.toStdString();
    EXPECT_EQ(second.Error, first.Error);
    EXPECT_EQ(HTTPStreamDataWaiting(), 0);
    EXPECT_EQ(HTTPStreamDataCount(), before);
}

// ---------------------------------------------------------------------------------------------
// The source, over generators rendered offline

TEST_F(StreamTest, TimeoutDecidesWhenALostConnectionEndsTheSource)
{
    struct TCase {
        const char* Name;
        int Timeout;
        std::vector<qint64> Lost;  // milliseconds of each loss message
        int Ends;  // ends caused by them
    };
    const TCase cases[] = {
        {"-1 ends at the first loss, once", -1, {0, 1000, 2000}, 1},
        {"10 s: not before 10000 ms", 10, {0, 5000, 9999}, 0},
        {"10 s: at 10000 ms", 10, {0, 5000, 10000, 11000}, 1},
        {"0 never ends for a loss", 0, {0, 100000, 1000000}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<TBassStreamAudioSource> source = MakeSource(u"sine:1000"_s, c.Timeout, 0, 0, 0);
        TRecorder recorder(fInstance.get());
        source->AddObserver(recorder.Handle());
        source->Start();
        const TObjectID data = source->GetStreamData()->GetObjectID();
        for (qint64 ms : c.Lost)
            Post(source.get(), data, MSG_STREAMDATA_CONNECTIONLOST, {ms});
        // The channel's own end, as a marker that every message before it was handled.
        Post(source.get(), 0, MSG_BASS_EOF, {});
        ASSERT_TRUE(recorder.WaitFor(MSG_AUDIOSOURCE_EOF, std::size_t(c.Ends + 1)));
        EXPECT_EQ(recorder.Of(MSG_AUDIOSOURCE_EOF).size(), std::size_t(c.Ends + 1));

        // A loss from anyone but the stream data means nothing; a new start arms the timeout
        // again.
        source->Start();
        Post(source.get(), data + 1, MSG_STREAMDATA_CONNECTIONLOST, {qint64(1000000)});
        Post(source.get(), data, MSG_STREAMDATA_CONNECTIONLOST, {qint64(1000000)});
        Post(source.get(), 0, MSG_BASS_EOF, {});
        const std::size_t more = c.Timeout == 0 ? 1 : 2;
        ASSERT_TRUE(recorder.WaitFor(MSG_AUDIOSOURCE_EOF, std::size_t(c.Ends + 1) + more));
        EXPECT_EQ(recorder.Of(MSG_AUDIOSOURCE_EOF).size(), std::size_t(c.Ends + 1) + more);
        source->RemoveObserver(recorder.Handle());
    }
}

TEST_F(StreamTest, TitlesTheStreamAnnouncesGoToTheRunningLogEntry)
{
    Ref<ILogger> logger = QueryRef<ILogger>(fInstance->GetLogger());
    ASSERT_TRUE(logger) << "the instance has a now-playing logger";
    TRecorder log(fInstance.get());
    logger->AddObserver(log.Handle());
    Ref<TBassStreamAudioSource> source = MakeSource(u"sine:1000"_s, 10, 0, 0, 0);
    source->SetOptions({SendalonTypes::asoLogging});
    source->Start();
    ASSERT_TRUE(log.WaitFor(MSG_ITEM_START));
    Post(source.get(), source->GetStreamData()->GetObjectID(), MSG_STREAMDATA_SONGTITLE, {u"Artist - Song"_s});
    ASSERT_TRUE(log.WaitFor(MSG_ITEM_CURRENTTITLE));
    const TMessageRec current = log.Of(MSG_ITEM_CURRENTTITLE).front();
    EXPECT_EQ(current.Data.value(2).toString(), u"Artist - Song"_s);
    EXPECT_EQ(current.Data.value(0).value<Ref<IPlaylistItem>>().get(), static_cast<IPlaylistItem*>(fItem.get()));
    source->Stop();
    ASSERT_TRUE(log.WaitFor(MSG_ITEM_STOP));
    logger->RemoveObserver(log.Handle());
}

TEST_F(StreamTest, DelayFadeInAndPauseShapeWhatTheSinkHears)
{
    Ref<TTestSink> sink = MakeSink();
    TMixerChannel mixer = sink->GetHandle();

    // Half a second late; no fade.
    Ref<TBassStreamAudioSource> delayed = MakeSource(u"sine:1000"_s, 10, 0.5, 0, 0);
    delayed->Attach(sink.get());
    EXPECT_EQ(sink->GetActiveSourceCount(), 0);
    delayed->Start();
    EXPECT_EQ(sink->GetActiveSourceCount(), 1);
    std::vector<float> audio = Render(*mixer, 48000);
    EXPECT_LT(Peak(audio, 0, 2 * 23900), 1e-4f);
    EXPECT_GT(Peak(audio, 2 * 24100, audio.size()), 0.5f);

    // Pause mutes at once and no longer counts; the channel stays in the mixer.
    delayed->Pause();
    EXPECT_EQ(sink->GetActiveSourceCount(), 0);
    audio = Render(*mixer, 4800);
    EXPECT_LT(Peak(audio, 0, audio.size()), 1e-4f);
    EXPECT_TRUE(mixer->hasChannel(delayed->GetChannel().get()));
    delayed->Detach();
    EXPECT_FALSE(mixer->hasChannel(delayed->GetChannel().get()));

    // A fade-in of one second rises from silence to full level.
    Ref<TBassStreamAudioSource> faded = MakeSource(u"sine:1000"_s, 10, 0, 1, 0);
    faded->Attach(sink.get());
    faded->Start();
    audio = Render(*mixer, 48000 + 4800);
    const float early = Peak(audio, 0, 2 * 2400);
    const float middle = Peak(audio, 2 * 22800, 2 * 25200);
    const float late = Peak(audio, 2 * 48000, audio.size());
    EXPECT_LT(early, 0.1f);
    EXPECT_GT(middle, 0.3f);
    EXPECT_LT(middle, 0.7f);
    EXPECT_GT(late, 0.9f);
    faded->Stop();
    faded->Detach();
}

TEST_F(StreamTest, StartedWithoutASinkItCountsOnTheSinkAttachedLater)
{
    Ref<TTestSink> sink = MakeSink();
    Ref<TBassStreamAudioSource> source = MakeSource(u"sine:1000"_s, 10, 0, 0, 0);
    source->Start();
    EXPECT_TRUE(source->GetIsPlaying());
    EXPECT_TRUE(source->IsActive());
    source->Attach(sink.get());
    EXPECT_EQ(sink->GetActiveSourceCount(), 1);
    std::vector<float> audio = Render(*sink->GetHandle(), 4800);
    EXPECT_GT(Peak(audio, 0, audio.size()), 0.5f);
    source->Detach();
    EXPECT_EQ(sink->GetActiveSourceCount(), 0);
    source->Stop();
    EXPECT_FALSE(source->IsActive());
}

TEST_F(StreamTest, SilenceDetectionEndsASilentStreamAndSparesALoudOne)
{
    // The detector uses the module's threshold (-30 dB here): a stream at -200 dB is silence,
    // one at -20 dB is not.
    struct TCase {
        const char* URL;
        bool Ends;
    };
    for (const TCase& c : {TCase {"sine:1000,-200", true}, TCase {"sine:1000,-20", false}}) {
        SCOPED_TRACE(c.URL);
        Ref<TTestSink> sink = MakeSink();
        Ref<TBassStreamAudioSource> source = MakeSource(QString::fromLatin1(c.URL), 10, 0, 0, 1.0);
        TRecorder recorder(fInstance.get());
        source->AddObserver(recorder.Handle());
        source->Attach(sink.get());
        source->Start();
        Render(*sink->GetHandle(), 48000 * 3 / 2);
        fInstance.engine().dispatchEvents();
        Post(source.get(), 0, MSG_BASS_EOF, {});
        ASSERT_TRUE(recorder.WaitFor(MSG_AUDIOSOURCE_EOF, c.Ends ? 2 : 1));
        EXPECT_EQ(recorder.Of(MSG_AUDIOSOURCE_EOF).size(), c.Ends ? 2u : 1u);
        source->RemoveObserver(recorder.Handle());
        source->Detach();
    }
}

// ---------------------------------------------------------------------------------------------
// Items

TEST_F(StreamTest, StreamItemsStoredFormsDefaultsAndChecks)
{
    IFactory* factory = fInstance->GetFactory();
    struct TCase {
        const char* XML;
        const char* ClassID;
        QString URL;
        int Timeout, FadeIn, Silence;
    };
    const TCase cases[] = {
        {"<PlaylistItem Class=\"Stream\"><Timeout>-1</Timeout><URL>http://radio.example/live</URL>"
         "<FadeIn>3</FadeIn><SilenceDetection>20</SilenceDetection><Duration>60</Duration></PlaylistItem>",
         "Stream", u"http://radio.example/live"_s, -1, 3, 20},
        {"<PlaylistItem Class=\"InfiniteStream\"><URL>http://radio.example/x</URL><Timeout>0</Timeout></PlaylistItem>",
         "InfiniteStream", u"http://radio.example/x"_s, 0, 0, 0},
        {"<PlaylistItem Class=\"Stream\"/>", "Stream", QString(), 10, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.XML);
        Ref<IPlaylistItem> item = factory->CreatePlaylistItemFromXMLString(QString::fromUtf8(c.XML));
        Ref<IStreamPlaylistItem> stream = QueryRef<IStreamPlaylistItem>(item);
        ASSERT_TRUE(stream);
        EXPECT_EQ(item->GetObjectClassID(), QString::fromLatin1(c.ClassID));
        EXPECT_EQ(stream->GetURL(), c.URL);
        EXPECT_EQ(stream->GetTimeout(), c.Timeout);
        EXPECT_EQ(stream->GetFadeIn(), c.FadeIn);
        EXPECT_EQ(stream->GetSilenceDetection(), c.Silence);
    }

    // Saved: the finite kind writes its timeout first, the infinite kind its URL first, and
    // defaults are left out.
    Ref<TStreamPlaylistItem> finite = Create<TStreamPlaylistItem>(fInstance.get());
    finite->SetURL(u"http://a/b"_s);
    finite->SetTimeout(5);
    const QString finiteXML = finite->SaveAsXML(CreateXMLDoc().get(), 0)->GetXML(false);
    EXPECT_LT(finiteXML.indexOf(u"<Timeout>5</Timeout>"_s), finiteXML.indexOf(u"<URL>http://a/b</URL>"_s));
    EXPECT_GE(finiteXML.indexOf(u"<Timeout>5</Timeout>"_s), 0);
    EXPECT_EQ(finiteXML.indexOf(u"FadeIn"_s), -1);
    Ref<TInfiniteStreamPlaylistItem> infinite = Create<TInfiniteStreamPlaylistItem>(fInstance.get());
    infinite->SetURL(u"http://a/b"_s);
    infinite->SetTimeout(5);
    const QString infiniteXML = infinite->SaveAsXML(CreateXMLDoc().get(), 0)->GetXML(false);
    EXPECT_GT(infiniteXML.indexOf(u"<Timeout>5</Timeout>"_s), infiniteXML.indexOf(u"<URL>http://a/b</URL>"_s));
    EXPECT_GE(infiniteXML.indexOf(u"<URL>http://a/b</URL>"_s), 0);

    // New items: titles, capabilities, checks, summary.
    Ref<TStreamPlaylistItem> fresh = Create<TStreamPlaylistItem>(fInstance.get());
    EXPECT_EQ(fresh->GetTitle(), u"Stream"_s);
    EXPECT_EQ(fresh->GetItemType(), SendalonTypes::pitStream);
    EXPECT_EQ(factory->CreatePlaylistItemFromXMLString(finiteXML)->GetItemType(), SendalonTypes::pitStream);
    EXPECT_TRUE(fresh->GetCapabilities().Contains(SendalonTypes::picEditDuration));
    EXPECT_TRUE(fresh->GetCapabilities().Contains(SendalonTypes::picCueable));
    Ref<IStrings> problems = fresh->ConsistencyCheck();
    ASSERT_EQ(problems->GetCount(), 2);
    EXPECT_EQ(problems->GetItem(0), u"URL must not be empty."_s);
    EXPECT_EQ(problems->GetItem(1), u"Duration should be greater than 0 seconds."_s);
    fresh->SetURL(u"http://x/y"_s);
    fresh->SetTitle(u"Anything"_s);
    EXPECT_EQ(fresh->GetSummary(), u"http://x/y"_s);
    Ref<TInfiniteStreamPlaylistItem> freshInfinite = Create<TInfiniteStreamPlaylistItem>(fInstance.get());
    EXPECT_EQ(freshInfinite->GetTitle(), u"Stream (infinite)"_s);
    EXPECT_FALSE(freshInfinite->GetCapabilities().Contains(SendalonTypes::picCueable));
    problems = freshInfinite->ConsistencyCheck();
    ASSERT_EQ(problems->GetCount(), 1);
    EXPECT_EQ(problems->GetItem(0), u"URL must not be empty."_s);
}

TEST_F(StreamTest, FiniteStreamItemPlaysThroughATimedSlaveAndInfiniteOneDirectly)
{
    Ref<TStreamPlaylistItem> finite = Create<TStreamPlaylistItem>(fInstance.get());
    finite->SetURL(u"sine:440"_s);
    finite->SetDuration(60);
    finite->SetFadeIn(2);
    Ref<IAudioSource> source = finite->BuildSource(SendalonTypes::apOnAir);
    auto* slave = dynamic_cast<TSlaveAudioSource*>(source.get());
    ASSERT_TRUE(slave);
    EXPECT_DOUBLE_EQ(source->GetDuration(), 60);
    EXPECT_TRUE(dynamic_cast<TBassStreamAudioSource*>(slave->GetSlave().get()));

    Ref<TInfiniteStreamPlaylistItem> infinite = Create<TInfiniteStreamPlaylistItem>(fInstance.get());
    infinite->SetURL(u"sine:440"_s);
    source = infinite->BuildSource(SendalonTypes::apOnAir);
    EXPECT_TRUE(dynamic_cast<TBassStreamAudioSource*>(source.get()));
}

TEST_F(StreamTest, BuildingASourceWaitsForTheNetworkWithoutTheItemsLock)
{
    // A server that takes the connection and never answers: opening waits for it.
    auto server = std::make_unique<TRawIcyServer>(QByteArray(), true);
    Ref<TInfiniteStreamPlaylistItem> item = Create<TInfiniteStreamPlaylistItem>(fInstance.get());
    item->SetURL(server->url());
    std::atomic<bool> built {false};
    std::thread builder([&] {
        try {
            item->BuildSource(SendalonTypes::apOnAir);
        } catch (...) { }
        built = true;
    });
    if (!WaitUntil([&] { return server->connections() >= 1; }, std::chrono::seconds(10))) {
        server.reset();
        builder.join();
        FAIL() << "the build never connected";
    }
    // An edit of the item goes through while the build still waits.
    item->SetTitle(u"Edited meanwhile"_s);
    EXPECT_FALSE(built.load());
    EXPECT_EQ(item->GetTitle(), u"Edited meanwhile"_s);
    server.reset();  // the connection closes and the build fails
    builder.join();
    EXPECT_TRUE(built.load());
}

// ---------------------------------------------------------------------------------------------
// Live feeds over the record routing

// An instance as the program makes it, its audio module rendering offline (no sound cards:
// only the no-audio output and input), with the live feed nodes the program declares.
class TLiveFeedBed {
public:
    TInstanceData* instance() const { return fRun.instance(); }
    Ref<IBassAudioModule> module() const { return GetBassAudioModule(fRun.instance()); }

private:
    startuptest::TStartupInstance fRun {startuptest::OfflineStartup()};
};

// A sound card's line input (the offline instance lists no cards) that plays a 1 kHz tone,
// counting its uses.
class TToneInput final : public TBaseAudioDevice, public virtual IBassRecordDevice {
    SENDALON_CLASS(TToneInput, TBaseAudioDevice)
public:
    explicit TToneInput(IInstanceData* iInstance)
        : TBaseAudioDevice(iInstance, u"CARD"_s, u"TONE:1"_s, u"Tone line"_s, u"Tone line"_s, DEVICE_SORTORDER_NATIVE),
          fGenerator(CreateGeneratorStreamData(iInstance, u"sine:1000"_s, 48000))
    { }
    Ref<IStreamDSPPluginList> GetDSPPlugins() override { return nullptr; }
    void AcquireDevice() override { ++Uses; }
    void ReleaseDevice() override { --Uses; }
    int GetSamplerate() override { return 48000; }
    int GetChannelCount() override { return 1; }
    TSampleFormat GetSampleFormat() override { return {}; }
    Ref<ILevelInfo> GetLevelInfo() override { return nullptr; }
    Ref<IFileDataRecorder> RecordToFileData(IWritableFileData*) override { return nullptr; }
    TAudioChannel CreateClientStream() override { return fGenerator->CreateClientStream(); }
    void FreeClientStream(const TAudioChannel& iStream) override { fGenerator->FreeClientStream(iStream); }

    std::atomic<int> Uses {0};

protected:
    ~TToneInput() override = default;

private:
    Ref<IGeneratorStreamData> fGenerator;
};

TEST(StreamLiveFeed, AnAssignedInputIsHeardWithTheItemsDelay)
{
    TLiveFeedBed bed;
    Ref<TToneInput> line = Create<TToneInput>(bed.instance());
    bed.instance()->GetRecordDevices()->Add(static_cast<IRecordDevice*>(line.get()));
    bed.instance()->GetRecordRouting()->SetSingleAssignment(u"LiveFeed_Input5"_s, u"TONE:1"_s);

    Ref<TInfiniteLiveFeedPlaylistItem> item = Create<TInfiniteLiveFeedPlaylistItem>(bed.instance());
    item->SetRecordDeviceIndex(5);
    item->SetDelay(0.25);
    auto mixer = bed.module()->GetEngine().createMixer(StreamFormat {48000, 2}, MixerOptions {});
    Ref<TTestSink> sink = Create<TTestSink>(bed.instance(), mixer, 1);
    Ref<IAudioSource> source = item->BuildSource(SendalonTypes::apOnAir);
    source->Attach(sink.get());
    EXPECT_EQ(line->Uses.load(), 1);
    source->Start();
    // A quarter of a second of silence, then the line.
    std::vector<float> audio = Render(*mixer, 24000);
    EXPECT_LT(Peak(audio, 0, 2 * 11900), 1e-4f);
    EXPECT_GT(Peak(audio, 2 * 12100, audio.size()), 0.5f);
    source->Stop();
    source->Detach();
    source.reset();
    EXPECT_EQ(line->Uses.load(), 0);
    bed.instance()->GetRecordDevices()->Remove(static_cast<IRecordDevice*>(line.get()));
}

TEST(StreamLiveFeed, InputsResolveThroughTheRecordRoutingAndPlayTheNoAudioInput)
{
    TLiveFeedBed bed;
    IFactory* factory = bed.instance()->GetFactory();

    // Stored forms: the delay under "RecordDelay".
    Ref<IPlaylistItem> stored = factory->CreatePlaylistItemFromXMLString(
        u"<PlaylistItem Class=\"InfiniteLiveFeed\"><RecordDeviceIndex>3</RecordDeviceIndex>"
        "<RecordDelay>0.25</RecordDelay><FadeIn>1</FadeIn></PlaylistItem>"_s);
    Ref<ILiveFeedPlaylistItem> feed = QueryRef<ILiveFeedPlaylistItem>(stored);
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->GetRecordDeviceIndex(), 3);
    EXPECT_DOUBLE_EQ(feed->GetDelay(), 0.25);
    EXPECT_EQ(feed->GetFadeIn(), 1);

    // Input 3 has no assignment: the no-audio input, which the source plays into a sink.
    Ref<IAudioSource> source = stored->BuildSource(SendalonTypes::apOnAir);
    auto* stream = dynamic_cast<TBassStreamAudioSource*>(source.get());
    ASSERT_TRUE(stream);
    Ref<IRecordDevice> none = QueryRef<IRecordDevice>(bed.instance()->GetRecordDevices()->FindByID(NOAUDIO_DEVICE_ID));
    ASSERT_TRUE(none);
    EXPECT_EQ(stream->GetStreamData()->GetDescription(), none->GetDisplayName());
    EXPECT_FALSE(stream->GetCapabilities().Contains(SendalonTypes::ascDynamicTitle));
    Ref<IAudioSink> sink = bed.module()->GetNoAudioMixer();
    ASSERT_TRUE(sink);
    source->Attach(sink.get());
    source->Start();
    EXPECT_TRUE(stream->IsActive());
    source->Stop();
    source->Detach();
    source.reset();

    // Finite: the timed slave around the input source.
    Ref<TFiniteLiveFeedPlaylistItem> finite = Create<TFiniteLiveFeedPlaylistItem>(bed.instance());
    EXPECT_EQ(finite->GetTitle(), u"Live Feed"_s);
    EXPECT_EQ(finite->GetItemType(), SendalonTypes::pitUnknown);
    Ref<IStrings> problems = finite->ConsistencyCheck();
    ASSERT_EQ(problems->GetCount(), 1);
    EXPECT_EQ(problems->GetItem(0), u"Duration should be greater than 0 seconds."_s);
    finite->SetDuration(30);
    source = finite->BuildSource(SendalonTypes::apOnAir);
    EXPECT_TRUE(dynamic_cast<TSlaveAudioSource*>(source.get()));
    source.reset();

    // Inputs without a node.
    for (int index : {0, 17}) {
        SCOPED_TRACE(index);
        finite->SetRecordDeviceIndex(index);
        try {
            finite->BuildSource(SendalonTypes::apOnAir);
            ADD_FAILURE() << "input " << index << " was built";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(u"LiveFeed_Input%1"_s.arg(index))) << e.Message().toStdString();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A real Icecast server

class StreamIcecast : public StreamTest {
protected:
    void SetUp() override
    {
        fBase = qEnvironmentVariable("SENDALON_TEST_ICECAST_URL");
        if (fBase.isEmpty()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "SENDALON_TEST_ICECAST_URL is not set: scripts/services/icecast.sh did not start Icecast"
                       << ServiceStartFailures();
            GTEST_SKIP() << "no Icecast server (SENDALON_TEST_ICECAST_URL); scripts/test starts one";
        }
        fPort = QUrl(fBase).port();
        fAdminUser = qEnvironmentVariable("SENDALON_TEST_ICECAST_ADMIN_USER").toUtf8();
        fAdminPassword = qEnvironmentVariable("SENDALON_TEST_ICECAST_ADMIN_PASSWORD").toUtf8();
        static int counter = 0;
        fMount = u"/sendalon-stream-%1-%2.mp3"_s.arg(QCoreApplication::applicationPid()).arg(++counter).toUtf8();
        startSource();
    }

    void startSource()
    {
        const QString target
            = u"icecast://source:%1@127.0.0.1:%2%3"_s.arg(qEnvironmentVariable("SENDALON_TEST_ICECAST_SOURCE_PASSWORD"),
                                                          QString::number(fPort), QString::fromUtf8(fMount));
        fSource = std::make_unique<ChildProcess>(
            u"ffmpeg"_s, QStringList {u"-hide_banner"_s,  u"-loglevel"_s,  u"error"_s,
                                      u"-nostdin"_s,      u"-re"_s,        u"-f"_s,
                                      u"lavfi"_s,         u"-i"_s,         u"sine=frequency=440:sample_rate=44100"_s,
                                      u"-ac"_s,           u"2"_s,          u"-c:a"_s,
                                      u"libmp3lame"_s,    u"-b:a"_s,       u"128k"_s,
                                      u"-content_type"_s, u"audio/mpeg"_s, u"-f"_s,
                                      u"mp3"_s,           target});
        ASSERT_TRUE(WaitUntil([&] { return mountListeners() >= 0; }, std::chrono::seconds(10)))
            << "the source never appeared: " << fSource->readAll(100).toStdString();
    }

    // The listeners of the mount; -1 while it is not mounted.
    int mountListeners()
    {
        QByteArray body;
        if (HttpGet(fPort, "/admin/listmounts", fAdminUser, fAdminPassword, &body) != 200)
            return -1;
        const QString text = QString::fromUtf8(body);
        const int at = text.indexOf(QString::fromUtf8(fMount));
        if (at < 0)
            return -1;
        const QRegularExpressionMatch match
            = QRegularExpression(u"<listeners>(\\d+)</listeners>"_s, QRegularExpression::CaseInsensitiveOption)
                  .match(text, at);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }

    void setTitle(const QString& iTitle)
    {
        const QByteArray query = "/admin/metadata?mount=" + QUrl::toPercentEncoding(QString::fromUtf8(fMount))
            + "&mode=updinfo&charset=UTF-8&song=" + QUrl::toPercentEncoding(iTitle);
        ASSERT_EQ(HttpGet(fPort, query, fAdminUser, fAdminPassword), 200);
    }

    QString url() const { return fBase + QString::fromUtf8(fMount); }

    QString fBase;
    int fPort = 0;
    QByteArray fAdminUser, fAdminPassword, fMount;
    std::unique_ptr<ChildProcess> fSource;
};

TEST_F(StreamIcecast, StationPlaysItsTitlesArriveAndALostSourceIsReconnected)
{
    setTitle(u"First Title"_s);
    Ref<TInfiniteStreamPlaylistItem> item = Create<TInfiniteStreamPlaylistItem>(fInstance.get());
    item->SetURL(url());
    item->SetTimeout(0);
    Ref<IAudioSource> source = item->BuildSource(SendalonTypes::apOnAir);
    auto* stream = dynamic_cast<TBassStreamAudioSource*>(source.get());
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->GetCapabilities().Contains(SendalonTypes::ascDynamicTitle));
    Ref<IStreamData> data = stream->GetStreamData();
    TRecorder recorder(fInstance.get());
    data->AddObserver(recorder.Handle());
    Ref<TTestSink> sink = MakeSink();
    source->Attach(sink.get());
    source->Start();

    // The station's sine reaches the sink (the download runs at the station's pace; the test
    // pulls what has arrived).
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::vector<float> audio = Render(*sink->GetHandle(), 4800);
            return Peak(audio, 0, audio.size()) > 0.05f;
        },
        std::chrono::seconds(15)));
    ASSERT_TRUE(WaitUntil([&] { return source->GetDynamicTitle() == u"First Title"_s; }, std::chrono::seconds(15)));

    setTitle(u"Zweiter Titel - Grüße"_s);
    ASSERT_TRUE(
        WaitUntil([&] { return recorder.Titles().contains(u"Zweiter Titel - Grüße"_s); }, std::chrono::seconds(20)));
    EXPECT_EQ(source->GetDynamicTitle(), u"Zweiter Titel - Grüße"_s);

    // The encoder dies: the loss comes at once, the attempts fail while the mount is gone and
    // report the time lost; the encoder's return is found without the source doing anything.
    fSource->kill();
    ASSERT_TRUE(recorder.WaitFor(MSG_STREAMDATA_CONNECTIONLOST, 1, 30));
    EXPECT_EQ(recorder.Of(MSG_STREAMDATA_CONNECTIONLOST).front().Data.value(0).toLongLong(), 0);
    ASSERT_TRUE(recorder.WaitFor(MSG_STREAMDATA_CONNECTIONLOST, 2, 30));
    EXPECT_GT(recorder.Of(MSG_STREAMDATA_CONNECTIONLOST)[1].Data.value(0).toLongLong(), 0);
    EXPECT_FALSE(data->IsActive());
    EXPECT_TRUE(source->GetIsPlaying());  // timeout 0: a loss never ends it
    startSource();
    ASSERT_TRUE(WaitUntil([&] { return data->IsActive(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::vector<float> audio = Render(*sink->GetHandle(), 4800);
            return Peak(audio, 0, audio.size()) > 0.05f;
        },
        std::chrono::seconds(15)));
    source->Stop();
    source->Detach();
    data->RemoveObserver(recorder.Handle());
}

TEST_F(StreamIcecast, TwoItemsOfOneURLShareOneConnection)
{
    Ref<TInfiniteStreamPlaylistItem> first = Create<TInfiniteStreamPlaylistItem>(fInstance.get());
    first->SetURL(url());
    Ref<TStreamPlaylistItem> second = Create<TStreamPlaylistItem>(fInstance.get());
    second->SetURL(url());
    second->SetDuration(30);
    Ref<IAudioSource> a = first->BuildSource(SendalonTypes::apOnAir);
    Ref<IAudioSource> b = second->BuildSource(SendalonTypes::apOnAir);
    auto* streamA = dynamic_cast<TBassStreamAudioSource*>(a.get());
    auto* slaveB = dynamic_cast<TSlaveAudioSource*>(b.get());
    ASSERT_TRUE(streamA && slaveB);
    auto* streamB = dynamic_cast<TBassStreamAudioSource*>(slaveB->GetSlave().get());
    ASSERT_TRUE(streamB);
    EXPECT_EQ(streamA->GetStreamData().get(), streamB->GetStreamData().get());
    // Icecast counts one listener for both.
    EXPECT_TRUE(WaitUntil([&] { return mountListeners() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(mountListeners(), 1);
    a.reset();
    b.reset();
    EXPECT_TRUE(WaitUntil([&] { return mountListeners() == 0; }, std::chrono::seconds(10)));
}

}  // namespace
