// Streaming to real servers: an Icecast server of the test's own (so that the test can kill it
// and start it again on the same port) takes MP3 by PUT, Ogg Vorbis by the older SOURCE
// method and MP3 from the Shoutcast version 1 protocol on its compatible mount; ffprobe reads
// every mount; the status page shows each new title; listeners are counted; the connection
// comes back by itself after the server was killed. The built-in server serves ten curl
// listeners at once and refuses the one above its limit.
#include "icecast_test_server.h"
#include "streaming_test_bed.h"

#include "../test_support.h"

#include "platform/audio/engine/mixer.h"
#include "streaming/cast/internal_server.h"
#include "streaming/cast/net_support.h"
#include "streaming/cast/server_connection.h"
#include "streaming/cast/source_client.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace streamtest;

namespace {

// An encoder of the bed whose player input sounds a steady 440 Hz tone.
Ref<TBassStreamingEncoder> ToneEncoder(TStreamingBed& iBed)
{
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(iBed.instance());
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(iBed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.3f));
    return encoder;
}

}  // namespace

TEST(StreamingIcecast, StreamsMP3AndOggReconnectsAfterTheServerDiedAndFollowsTheTitles)
{
    if (!TIcecast::Available())
        GTEST_SKIP() << "icecast2 is not installed";
    TIcecast icecast;
    ASSERT_TRUE(icecast.Start());
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = ToneEncoder(bed);

    Ref<TIcecastEncoderConnection> mp3 = MakeServerConnection<TIcecastEncoderConnection>(bed.instance(), icecast.Port(), icecast.Password());
    mp3->SetField(u"Mount"_s, u"live.mp3"_s);
    mp3->SetField(u"NotPlayingLogFormat"_s, u"Sendalon - back soon"_s);
    mp3->SetField(u"NotPlayingDelay"_s, 0);
    Ref<TIcecastEncoderConnection> ogg = MakeServerConnection<TIcecastEncoderConnection>(bed.instance(), icecast.Port(), icecast.Password());
    ogg->SetField(u"Mount"_s, u"/live.ogg"_s);
    ogg->SetField(u"SourceMethod"_s, u"SOURCE"_s);
    ogg->SetAudioFormat(EncoderTypes::sfOggVorbis);
    ogg->SetCountListeners(false);
    Ref<TShoutcastEncoderConnection> shoutcast = MakeServerConnection<TShoutcastEncoderConnection>(bed.instance(), icecast.ShoutcastPort(), icecast.Password());
    shoutcast->SetCountListeners(false);
    for (IEncoderConnection* connection : std::initializer_list<IEncoderConnection*>{mp3.get(), ogg.get(), shoutcast.get()})
        encoder->GetConnections()->Add(connection);

    bed.StartRealTime();
    encoder->Connect(true);
    auto allConnected = [&] {
        return mp3->GetState() == ecsConnected && ogg->GetState() == ecsConnected && shoutcast->GetState() == ecsConnected;
    };
    ASSERT_TRUE(WaitFor(allConnected, 30000)) << bed.AllLogTexts().join(u'\n').toStdString();
    EXPECT_EQ(ProbeCodec(icecast.Url(u"/live.mp3"_s)), u"mp3"_s);
    EXPECT_EQ(ProbeCodec(icecast.Url(u"/live.ogg"_s)), u"vorbis"_s);
    EXPECT_EQ(ProbeCodec(icecast.Url(u"/sc.mp3"_s)), u"mp3"_s);

    // Titles in Latin-1 for MP3 reach the status page as the text they were.
    auto first = bed.StartItem(u"Artist A"_s, u"Café Ünïcode"_s);
    EXPECT_TRUE(WaitFor([&] { return icecast.Title(u"/live.mp3"_s) == u"Artist A - Café Ünïcode"_s; }, 15000))
        << icecast.Title(u"/live.mp3"_s).toStdString();
    auto second = bed.StartItem(u"Artist B"_s, u"Second"_s);
    first = nullptr;
    EXPECT_TRUE(WaitFor([&] { return icecast.Title(u"/live.mp3"_s) == u"Artist B - Second"_s; }, 15000))
        << icecast.Title(u"/live.mp3"_s).toStdString();

    // A listener is counted from the server's statistics.
    QProcess listener;
    listener.start(u"curl"_s, {u"-s"_s, u"-m"_s, u"8"_s, u"-o"_s, u"/dev/null"_s, icecast.Url(u"/live.mp3"_s)});
    EXPECT_TRUE(WaitFor([&] { return mp3->GetListeners() == 1; }, 15000)) << bed.AllLogTexts().join(u'\n').toStdString();
    listener.waitForFinished(15000);

    // The server dies; the connections notice, and come back when it is there again.
    icecast.Kill();
    EXPECT_TRUE(WaitFor([&] { return mp3->GetState() == ecsConnecting; }, 20000));
    EXPECT_TRUE(WaitFor([&] { return bed.LogTexts(SendalonTypes::lcError).join(u'\n').contains(u"Lost encoder connection"_s); }, 5000));
    ASSERT_TRUE(icecast.Start());
    ASSERT_TRUE(WaitFor(allConnected, 30000)) << bed.AllLogTexts().join(u'\n').toStdString();
    EXPECT_EQ(ProbeCodec(icecast.Url(u"/live.mp3"_s)), u"mp3"_s);
    // The last title goes to the new server as well.
    EXPECT_TRUE(WaitFor([&] { return icecast.Title(u"/live.mp3"_s) == u"Artist B - Second"_s; }, 15000))
        << icecast.Title(u"/live.mp3"_s).toStdString();

    // Once nothing plays any more, the not-playing title goes out.
    second = nullptr;
    EXPECT_TRUE(WaitFor([&] { return icecast.Title(u"/live.mp3"_s) == u"Sendalon - back soon"_s; }, 15000))
        << icecast.Title(u"/live.mp3"_s).toStdString();

    encoder->Disconnect();
    bed.StopRealTime();
    EXPECT_EQ(mp3->GetState(), ecsDisconnected);
    EXPECT_EQ(mp3->GetListeners(), 0);
    EXPECT_EQ(mp3->GetDroppedFrames(), 0);
    const QString everything = bed.AllLogTexts().join(u'\n');
    EXPECT_TRUE(everything.contains(u"Encoder established connection to 127.0.0.1:%1/live.mp3"_s.arg(icecast.Port())));
    EXPECT_FALSE(everything.contains(icecast.Password()));
}

// The stream's name and directory entries go to the server with the source: by Icecast's PUT
// and by the Shoutcast version 1 login alike; a custom encoder's stream carries the configured
// content type. A new genre while the stream runs reaches the server by a restart.
TEST(StreamingIcecast, TheStreamsNameAndDirectoryEntriesReachTheServer)
{
    if (!TIcecast::Available())
        GTEST_SKIP() << "icecast2 is not installed";
    TIcecast icecast;
    ASSERT_TRUE(icecast.Start());
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = ToneEncoder(bed);

    const auto describe = [](IBassEncEncoderConnection* iConnection, const QString& iName) {
        iConnection->SetTitle(iName);
        iConnection->SetGenre(u"Jazz"_s);
        iConnection->SetURL(u"http://radio.example/"_s);
        iConnection->SetDescription(u"Night programme"_s);
        iConnection->SetAIM(u"aim-name"_s);
        iConnection->SetIRC(u"#radio"_s);
        iConnection->SetICQ(u"12345"_s);
        iConnection->SetCountListeners(false);
    };
    Ref<TIcecastEncoderConnection> icecastPut = MakeServerConnection<TIcecastEncoderConnection>(bed.instance(), icecast.Port(), icecast.Password());
    icecastPut->SetField(u"Mount"_s, u"/meta.mp3"_s);
    describe(icecastPut.get(), u"Sendalon by PUT"_s);
    Ref<TShoutcastEncoderConnection> shoutcast = MakeServerConnection<TShoutcastEncoderConnection>(bed.instance(), icecast.ShoutcastPort(), icecast.Password());
    describe(shoutcast.get(), u"Sendalon by ICY"_s);
    // A custom encoder line: the server learns the format from the configured type only.
    Ref<TIcecastEncoderConnection> custom = MakeServerConnection<TIcecastEncoderConnection>(bed.instance(), icecast.Port(), icecast.Password());
    custom->SetField(u"Mount"_s, u"/custom"_s);
    custom->SetAudioFormat(EncoderTypes::sfCustom);
    custom->SetEncoderOptions(u"lame -r -s %1 -b 64 - -"_s.arg(encoder->GetSamplerate()));
    custom->SetMimeType(u"audio/mpeg"_s);
    custom->SetCountListeners(false);
    // Without a configured type the stream still goes out, as plain bytes.
    Ref<TIcecastEncoderConnection> untyped = MakeServerConnection<TIcecastEncoderConnection>(bed.instance(), icecast.Port(), icecast.Password());
    untyped->SetField(u"Mount"_s, u"/untyped"_s);
    untyped->SetAudioFormat(EncoderTypes::sfCustom);
    untyped->SetEncoderOptions(custom->GetEncoderOptions());
    untyped->SetCountListeners(false);
    for (IEncoderConnection* connection :
         std::initializer_list<IEncoderConnection*>{icecastPut.get(), shoutcast.get(), custom.get(), untyped.get()})
        encoder->GetConnections()->Add(connection);

    bed.StartRealTime();
    encoder->Connect(true);
    auto shown = [&](const QString& iMount, const QString& iKey, const QString& iValue) {
        return WaitFor([&] { return icecast.Source(iMount).value(iKey).toString() == iValue; }, 30000);
    };
    const auto dump = [&](const QString& iMount) {
        return (QJsonDocument(icecast.Source(iMount)).toJson() + bed.AllLogTexts().join(u'\n').toUtf8()).toStdString();
    };
    for (const auto& [mount, name] : {std::pair{u"/meta.mp3"_s, u"Sendalon by PUT"_s}, std::pair{u"/sc.mp3"_s, u"Sendalon by ICY"_s}}) {
        SCOPED_TRACE(mount.toStdString());
        ASSERT_TRUE(shown(mount, u"server_name"_s, name)) << dump(mount);
        EXPECT_EQ(icecast.Source(mount).value(u"genre"_s).toString(), u"Jazz"_s) << dump(mount);
        EXPECT_EQ(icecast.Source(mount).value(u"server_url"_s).toString(), u"http://radio.example/"_s) << dump(mount);
        EXPECT_EQ(icecast.Source(mount).value(u"server_type"_s).toString(), u"audio/mpeg"_s) << dump(mount);
    }
    // Icecast shows a description only for sources that send one.
    EXPECT_EQ(icecast.Source(u"/meta.mp3"_s).value(u"server_description"_s).toString(), u"Night programme"_s) << dump(u"/meta.mp3"_s);
    ASSERT_TRUE(shown(u"/custom"_s, u"server_type"_s, u"audio/mpeg"_s)) << dump(u"/custom"_s);
    EXPECT_EQ(ProbeCodec(icecast.Url(u"/custom"_s)), u"mp3"_s);
    EXPECT_TRUE(shown(u"/untyped"_s, u"server_type"_s, u"application/octet-stream"_s)) << dump(u"/untyped"_s);

    icecastPut->SetGenre(u"Talk"_s);
    EXPECT_TRUE(shown(u"/meta.mp3"_s, u"genre"_s, u"Talk"_s)) << dump(u"/meta.mp3"_s);
    EXPECT_TRUE(WaitFor([&] { return icecastPut->GetState() == ecsConnected; }, 30000));

    encoder->Disconnect();
    bed.StopRealTime();
}

// A second source for a mount that is taken is refused by the server; the log says what the
// server answered, not that the password was wrong, and the first stream goes on.
TEST(StreamingIcecast, ABusyMountIsNotReportedAsARefusedLogin)
{
    if (!TIcecast::Available())
        GTEST_SKIP() << "icecast2 is not installed";
    TIcecast icecast;
    ASSERT_TRUE(icecast.Start());
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = ToneEncoder(bed);
    Ref<TIcecastEncoderConnection> first = MakeServerConnection<TIcecastEncoderConnection>(bed.instance(), icecast.Port(), icecast.Password());
    first->SetField(u"Mount"_s, u"/live.mp3"_s);
    first->SetCountListeners(false);
    encoder->GetConnections()->Add(first.get());
    bed.StartRealTime();
    encoder->Connect(true);
    ASSERT_TRUE(WaitFor([&] { return first->GetState() == ecsConnected; }, 30000)) << bed.AllLogTexts().join(u'\n').toStdString();

    Ref<TIcecastEncoderConnection> second = MakeServerConnection<TIcecastEncoderConnection>(bed.instance(), icecast.Port(), icecast.Password());
    second->SetField(u"Mount"_s, u"/live.mp3"_s);
    second->SetCountListeners(false);
    encoder->GetConnections()->Add(second.get());
    const QString refused = u"Error connecting to streaming server 127.0.0.1:%1/live.mp3: the server answered HTTP/1."_s.arg(icecast.Port());
    EXPECT_TRUE(WaitFor([&] { return bed.LogTexts(SendalonTypes::lcError).join(u'\n').contains(refused); }, 30000))
        << bed.AllLogTexts().join(u'\n').toStdString();
    EXPECT_FALSE(bed.AllLogTexts().join(u'\n').contains(u"login refused"_s));
    EXPECT_EQ(second->GetState(), ecsConnecting);
    EXPECT_EQ(first->GetState(), ecsConnected);

    encoder->Disconnect();
    bed.StopRealTime();
}

TEST(StreamingInternalServer, ServesTenListenersAtOnceAndRefusesTheOneAboveItsLimit)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = ToneEncoder(bed);
    Ref<TInternalServerEncoderConnection> server = Create<TInternalServerEncoderConnection>(bed.instance());
    const int port = FreeLoopbackPort();
    server->SetPort(port);
    server->SetField(u"MaxListeners"_s, 10);
    encoder->GetConnections()->Add(server.get());
    bed.StartRealTime();
    encoder->Connect(true);
    ASSERT_EQ(server->GetState(), ecsConnected) << bed.AllLogTexts().join(u'\n').toStdString();

    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> listeners;
    for (int index = 0; index < 10; ++index) {
        auto curl = std::make_unique<QProcess>();
        curl->start(u"curl"_s, {u"-s"_s, u"-m"_s, u"6"_s, u"-o"_s, dir.filePath(u"l%1.mp3"_s.arg(index)), u"http://127.0.0.1:%1/"_s.arg(port)});
        listeners.push_back(std::move(curl));
    }
    ASSERT_TRUE(WaitFor([&] { return server->GetServedListeners() == 10; }, 10000)) << server->GetServedListeners();
    QByteArray status;
    RunProgram(u"curl"_s, {u"-s"_s, u"-m"_s, u"5"_s, u"-o"_s, u"/dev/null"_s, u"-w"_s, u"%{http_code}"_s, u"http://127.0.0.1:%1/"_s.arg(port)}, &status);
    EXPECT_EQ(status, "503");
    for (auto& curl : listeners)
        curl->waitForFinished(20000);
    for (int index = 0; index < 10; ++index) {
        const QString path = dir.filePath(u"l%1.mp3"_s.arg(index));
        // Several seconds at 128 kbit/s each.
        EXPECT_GT(QFileInfo(path).size(), 40000) << index;
        QByteArray codec;
        RunProgram(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"stream=codec_name"_s, u"-of"_s, u"default=nw=1:nk=1"_s, path}, &codec);
        EXPECT_EQ(codec.trimmed(), "mp3") << index;
    }
    EXPECT_TRUE(WaitFor([&] { return server->GetServedListeners() == 0; }, 5000));
    // Turning off and on again while the port is free serves again; a taken port is an error.
    encoder->Disconnect();
    bed.StopRealTime();
    EXPECT_EQ(server->GetState(), ecsDisconnected);
    TStreamServer::TOptions options;
    options.Port = port;
    TStreamServer blocker(options);
    blocker.Start();
    encoder->Connect(true);
    EXPECT_EQ(server->GetState(), ecsError);
    EXPECT_TRUE(bed.LogTexts(SendalonTypes::lcError).join(u'\n').contains(u"Cannot serve on port %1"_s.arg(port)));
    encoder->Disconnect();
}

namespace {

// Whether a TCP connection to iAddress:iPort is taken.
bool Accepts(const char* iAddress, int iPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(iPort));
    ::inet_pton(AF_INET, iAddress, &address.sin_addr);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

// The server's "Local IP" (Hostname) is where it listens: set to 127.0.0.1 it serves there and
// nowhere else on the machine (127.0.0.2 is this machine too, but another address); set to an
// address this machine does not have (a documentation address: only bound, never contacted) the
// connection fails with the address in the log while the other goes on serving.
TEST(StreamingInternalServer, ListensOnItsLocalAddressOnly)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = ToneEncoder(bed);
    const int port = FreeLoopbackPort();
    const int otherPort = FreeLoopbackPort();
    Ref<TInternalServerEncoderConnection> local = Create<TInternalServerEncoderConnection>(bed.instance());
    local->SetHostname(u"127.0.0.1"_s);
    local->SetPort(port);
    Ref<TInternalServerEncoderConnection> foreign = Create<TInternalServerEncoderConnection>(bed.instance());
    foreign->SetHostname(u"192.0.2.1"_s);
    foreign->SetPort(otherPort);
    encoder->GetConnections()->Add(local.get());
    encoder->GetConnections()->Add(foreign.get());
    bed.StartRealTime();
    encoder->Connect(true);
    ASSERT_EQ(local->GetState(), ecsConnected) << bed.AllLogTexts().join(u'\n').toStdString();
    EXPECT_EQ(foreign->GetState(), ecsError);
    EXPECT_TRUE(bed.LogTexts(SendalonTypes::lcError).join(u'\n').contains(u"Cannot serve on port %1 of 192.0.2.1: "_s.arg(otherPort)))
        << bed.AllLogTexts().join(u'\n').toStdString();
    EXPECT_FALSE(Accepts("127.0.0.2", port));
    EXPECT_FALSE(Accepts("127.0.0.1", otherPort));

    QTemporaryDir dir;
    const QString path = dir.filePath(u"local.mp3"_s);
    RunProgram(u"curl"_s, {u"-s"_s, u"-m"_s, u"3"_s, u"-o"_s, path, u"http://127.0.0.1:%1/"_s.arg(port)});
    EXPECT_GT(QFileInfo(path).size(), 16000);
    encoder->Disconnect();
    bed.StopRealTime();
}

namespace {

// Threads of this process now.
int ThreadCount()
{
    return int(QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A loopback client of iPort, connected, or -1.
int ConnectLoopback(int iPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(iPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// A request head dribbled in a byte at a time keeps nothing for long: the whole head must be in
// within the server's deadline (ten seconds), however steadily bytes come, and while it comes it
// holds no thread and no listener's place. A complete head is served at once, then and after.
TEST(StreamingInternalServer, ADribbledHeadIsCutAtItsDeadlineAndHoldsNoThread)
{
    TStreamServer::TOptions options;
    options.Port = FreeLoopbackPort();
    options.MaxListeners = 1;
    TStreamServer server(options);
    server.Start();
    const int threads = ThreadCount();
    const int slow = ConnectLoopback(options.Port);
    ASSERT_GE(slow, 0);
    ASSERT_EQ(::send(slow, "GET / HTTP/1.0\r\n", 16, MSG_NOSIGNAL), 16);
    // A byte every quarter second, far inside any idle time: only a deadline for the whole head
    // ends it. Without one it would go on for the minute the test allows.
    bool cut = false;
    QByteArray answer;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cut && std::chrono::steady_clock::now() < giveUp) {
        if (::send(slow, "X", 1, MSG_NOSIGNAL) != 1)
            cut = true;
        pollfd poller{slow, POLLIN, 0};
        if (::poll(&poller, 1, 250) > 0) {
            char buffer[256];
            const ssize_t got = ::recv(slow, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got > 0)
                answer.append(buffer, got);
            else
                cut = true;
        }
        EXPECT_EQ(server.ListenerCount(), 0);
        EXPECT_LE(ThreadCount(), threads);
    }
    ::close(slow);
    EXPECT_TRUE(cut) << "a head dribbled for a minute was never cut";
    EXPECT_TRUE(answer.isEmpty()) << answer.constData();

    // The one listener's place is free for a client that sends its head whole.
    const int good = ConnectLoopback(options.Port);
    ASSERT_GE(good, 0);
    ASSERT_EQ(::send(good, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 18);
    const QByteArray block(1000, 'S');
    QByteArray served;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (served.count('S') < 3000 && std::chrono::steady_clock::now() < deadline) {
        server.Distribute(block.constData(), std::size_t(block.size()));
        pollfd poller{good, POLLIN, 0};
        if (::poll(&poller, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t got = ::recv(good, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got <= 0)
                break;
            served.append(buffer, got);
        }
    }
    ::close(good);
    EXPECT_TRUE(served.startsWith("HTTP/1.0 200 OK\r\n")) << served.left(200).constData();
    EXPECT_GE(served.count('S'), 3000);
    server.Stop();
}

// A Shoutcast version 1 server takes the password as its first line: "user:password" when a
// user is set, the password alone otherwise, with the stream ID after ":#".
TEST(StreamingShoutcast, TheLoginLineCarriesTheUserWhenOneIsSet)
{
    const struct {
        const char* User;
        const char* StreamID;
        QByteArray Line;
    } cases[] = {
        {"", "", "pw"},
        {"dj", "", "dj:pw"},
        {"dj", "2", "dj:pw:#2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line.constData());
        // The server's source port is the one above the listeners'.
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        socklen_t length = sizeof(address);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        const int sourcePort = ntohs(address.sin_port);
        QByteArray received;
        std::thread server([&] {
            const int client = ::accept(listener, nullptr, nullptr);
            char byte = 0;
            while (client >= 0 && ::recv(client, &byte, 1, 0) == 1 && byte != '\n')
                received += byte;
            const QByteArray ok = "OK2\r\nicy-caps:11\r\n\r\n";
            ::send(client, ok.constData(), std::size_t(ok.size()), MSG_NOSIGNAL);
            char rest[4096];
            while (::recv(client, rest, sizeof(rest), 0) > 0) {
            }
            ::close(client);
        });
        TCastSettings settings;
        settings.Host = u"127.0.0.1"_s;
        settings.Port = sourcePort - 1;
        settings.User = QString::fromLatin1(c.User);
        settings.StreamID = QString::fromLatin1(c.StreamID);
        settings.Password = u"pw"_s;
        settings.ContentType = "audio/mpeg";
        settings.TimeoutMs = 10000;
        TCastClient client;
        EXPECT_NO_THROW(client.Connect(settings, TCastProtocol::ShoutcastV1, u"127.0.0.1"_s));
        client.Close();
        server.join();
        ::close(listener);
        EXPECT_EQ(received.trimmed(), c.Line);
    }
}
