// Streaming to real servers: an Icecast server of the test's own (so that the test can kill it
// and start it again on the same port) takes MP3 by PUT, Ogg Vorbis by the older SOURCE
// method and MP3 from the Shoutcast version 1 protocol on its compatible mount; ffprobe reads
// every mount; the status page shows each new title; listeners are counted; the connection
// comes back by itself after the server was killed. The built-in server serves ten curl
// listeners at once and refuses the one above its limit.
#include "streaming_test_bed.h"

#include "../test_support.h"

#include "platform/audio/engine/mixer.h"
#include "streaming/cast/internal_server.h"
#include "streaming/cast/net_support.h"
#include "streaming/cast/server_connection.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace streamtest;

namespace {

QString ProbeCodec(const QString& iUrl)
{
    QByteArray output;
    RunProgram(u"ffprobe"_s,
               {u"-v"_s, u"error"_s, u"-rw_timeout"_s, u"10000000"_s, u"-show_entries"_s, u"stream=codec_name"_s, u"-of"_s,
                u"default=nw=1:nk=1"_s, iUrl},
               &output, 30000);
    return QString::fromUtf8(output).trimmed();
}

// An Icecast server in a folder of its own, with a Shoutcast-compatible mount on a second port.
class TIcecast {
public:
    TIcecast()
    {
        QDir(fDir.path()).mkpath(u"log"_s);
        ChoosePorts();
    }
    ~TIcecast() { Kill(); }

    static bool Available() { return !QStandardPaths::findExecutable(u"icecast2"_s).isEmpty(); }
    // Starts the server and waits until it answers. Other tests on the machine pick free ports
    // too: when one of them took a port before our server bound it, our server exits, and on
    // its first start it moves to new ports (a restart must keep its port). The status page
    // names our server by its location, so another server on the port is never taken for it.
    bool Start()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            fProcess = std::make_unique<QProcess>();
            fProcess->setProcessChannelMode(QProcess::MergedChannels);
            fProcess->start(u"icecast2"_s, {u"-c"_s, fDir.filePath(u"icecast.xml"_s)});
            if (!fProcess->waitForStarted(5000))
                return false;
            const bool answers = WaitFor([&] {
                if (fProcess->state() != QProcess::Running)
                    return true;
                try {
                    const THttpReply reply = HttpGet(u"127.0.0.1"_s, fPort, "/status-json.xsl", {}, {}, 1000);
                    return reply.Status == 200
                           && QJsonDocument::fromJson(reply.Body).object().value(u"icestats"_s).toObject().value(u"location"_s).toString() == fLocation;
                } catch (...) {
                    return false;
                }
            }, 15000);
            if (answers && fProcess->state() == QProcess::Running) {
                fStarted = true;
                return true;
            }
            Kill();
            if (fStarted)
                return false;
            ChoosePorts();
        }
        return false;
    }

private:
    void ChoosePorts()
    {
        fPort = FreePort();
        // The compatible mount takes its source on the port above its own.
        for (int attempt = 0; attempt < 50; ++attempt) {
            fShoutcastPort = FreePort();
            if (fShoutcastPort != fPort && fShoutcastPort + 1 != fPort && fShoutcastPort < 65000)
                break;
        }
        fPassword = u"src-%1"_s.arg(QString::number(qulonglong(::getpid()) * 7919u + qulonglong(fPort), 16));
        fLocation = u"sendalon-test-%1-%2"_s.arg(::getpid()).arg(fPort);
        QString owner;
        if (::getuid() == 0) {
            owner = u"<changeowner><user>nobody</user><group>nogroup</group></changeowner>"_s;
            QFile::setPermissions(fDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                                   | QFileDevice::ExeOther);
            RunProgram(u"chown"_s, {u"nobody:nogroup"_s, fDir.filePath(u"log"_s)});
        }
        QFile config(fDir.filePath(u"icecast.xml"_s));
        config.open(QIODevice::WriteOnly);
        config.write(u"<icecast><location>%6</location><admin>nobody@localhost</admin>"
                     "<limits><clients>50</clients><sources>10</sources><queue-size>524288</queue-size>"
                     "<client-timeout>30</client-timeout><header-timeout>15</header-timeout><source-timeout>5</source-timeout>"
                     "<burst-on-connect>1</burst-on-connect><burst-size>65535</burst-size></limits>"
                     "<authentication><source-password>%1</source-password><admin-user>admin</admin-user>"
                     "<admin-password>admin-%1</admin-password></authentication>"
                     "<hostname>127.0.0.1</hostname>"
                     "<listen-socket><port>%2</port><bind-address>127.0.0.1</bind-address></listen-socket>"
                     "<listen-socket><port>%3</port><bind-address>127.0.0.1</bind-address><shoutcast-mount>/sc.mp3</shoutcast-mount></listen-socket>"
                     "<fileserve>1</fileserve><paths><basedir>/usr/share/icecast2</basedir><logdir>%4</logdir>"
                     "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
                     "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>"
                     "<security><chroot>0</chroot>%5</security></icecast>"_s.arg(fPassword)
                         .arg(fPort)
                         .arg(fShoutcastPort)
                         .arg(fDir.filePath(u"log"_s), owner, fLocation)
                         .toUtf8());
        config.close();
    }

public:
    void Kill()
    {
        if (!fProcess)
            return;
        fProcess->kill();
        fProcess->waitForFinished(5000);
        fProcess.reset();
    }
    // The mount's title on the status page; empty while the mount is not there.
    QString Title(const QString& iMount)
    {
        try {
            const THttpReply reply = HttpGet(u"127.0.0.1"_s, fPort, "/status-json.xsl", {}, {}, 2000);
            const QJsonValue sources = QJsonDocument::fromJson(reply.Body).object().value(u"icestats"_s).toObject().value(u"source"_s);
            QJsonArray list = sources.isArray() ? sources.toArray() : QJsonArray{sources};
            for (const QJsonValue& source : list)
                if (source.toObject().value(u"listenurl"_s).toString().endsWith(iMount))
                    return source.toObject().value(u"title"_s).toString(u"(none)"_s);
        } catch (...) {
        }
        return {};
    }
    int Port() const { return fPort; }
    int ShoutcastPort() const { return fShoutcastPort; }
    QString Password() const { return fPassword; }
    QString Url(const QString& iMount) const { return u"http://127.0.0.1:%1%2"_s.arg(fPort).arg(iMount); }

private:
    QTemporaryDir fDir;
    int fPort = 0;
    int fShoutcastPort = 0;
    QString fPassword;
    QString fLocation;
    bool fStarted = false;
    std::unique_ptr<QProcess> fProcess;
};

template <class T>
Ref<T> MakeServerConnection(TStreamingBed& iBed, int iPort, const QString& iPassword)
{
    Ref<T> connection = Create<T>(iBed.instance());
    connection->SetHostname(u"127.0.0.1"_s);
    connection->SetPort(iPort);
    connection->SetField(u"Password"_s, iPassword);
    connection->SetField(u"ConnectDelay"_s, 1);
    connection->SetField(u"ReconnectDelay"_s, 1);
    connection->SetField(u"FetchListenersInterval"_s, 1);
    connection->SetField(u"Title"_s, u"Sendalon test"_s);
    return connection;
}

}  // namespace

TEST(StreamingIcecast, StreamsMP3AndOggReconnectsAfterTheServerDiedAndFollowsTheTitles)
{
    if (!TIcecast::Available())
        GTEST_SKIP() << "icecast2 is not installed";
    TIcecast icecast;
    ASSERT_TRUE(icecast.Start());
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.3f));

    Ref<TIcecastEncoderConnection> mp3 = MakeServerConnection<TIcecastEncoderConnection>(bed, icecast.Port(), icecast.Password());
    mp3->SetField(u"Mount"_s, u"live.mp3"_s);
    mp3->SetField(u"NotPlayingLogFormat"_s, u"Sendalon - back soon"_s);
    mp3->SetField(u"NotPlayingDelay"_s, 0);
    Ref<TIcecastEncoderConnection> ogg = MakeServerConnection<TIcecastEncoderConnection>(bed, icecast.Port(), icecast.Password());
    ogg->SetField(u"Mount"_s, u"/live.ogg"_s);
    ogg->SetField(u"SourceMethod"_s, u"SOURCE"_s);
    ogg->SetAudioFormat(EncoderTypes::sfOggVorbis);
    ogg->SetCountListeners(false);
    Ref<TShoutcastEncoderConnection> shoutcast = MakeServerConnection<TShoutcastEncoderConnection>(bed, icecast.ShoutcastPort(), icecast.Password());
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

TEST(StreamingInternalServer, ServesTenListenersAtOnceAndRefusesTheOneAboveItsLimit)
{
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.3f));
    Ref<TInternalServerEncoderConnection> server = Create<TInternalServerEncoderConnection>(bed.instance());
    const int port = FreePort();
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

// Station time streamed to Icecast as fast as the encoder takes it: every frame of the mix
// reaches the encoder (no drop, no loss of the connection), and the encoder's CPU per stream
// is measured. Minutes from SENDALON_STREAM_SOAK_MINUTES (skipped without it); the format MP3,
// or Ogg Vorbis with SENDALON_STREAM_SOAK_FORMAT=ogg.
TEST(StreamingSoak, StationTimeGoesToIcecastWithoutAGap)
{
    const int minutes = qEnvironmentVariableIntValue("SENDALON_STREAM_SOAK_MINUTES");
    if (minutes <= 0)
        GTEST_SKIP() << "set SENDALON_STREAM_SOAK_MINUTES to run the soak";
    if (!TIcecast::Available())
        GTEST_SKIP() << "icecast2 is not installed";
    TIcecast icecast;
    ASSERT_TRUE(icecast.Start());
    TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    encoder->GetInputChannel(EncoderTypes::eiPlayer)->addChannel(MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.3f));
    Ref<TIcecastEncoderConnection> mp3 = MakeServerConnection<TIcecastEncoderConnection>(bed, icecast.Port(), icecast.Password());
    const bool ogg = qEnvironmentVariable("SENDALON_STREAM_SOAK_FORMAT") == u"ogg"_s;
    mp3->SetField(u"Mount"_s, ogg ? u"soak.ogg"_s : u"soak.mp3"_s);
    if (ogg)
        mp3->SetAudioFormat(EncoderTypes::sfOggVorbis);
    mp3->SetCountListeners(false);
    encoder->GetConnections()->Add(mp3.get());
    encoder->Connect(true);
    ASSERT_TRUE(WaitFor([&] { return mp3->GetState() == ecsConnected; }, 20000)) << bed.AllLogTexts().join(u'\n').toStdString();

    const int rate = encoder->GetSamplerate();
    const auto wallStart = std::chrono::steady_clock::now();
    std::int64_t sent = 0;
    for (int second = 0; second < minutes * 60; ++second) {
        // The test holds the clock back while the encoder is more than a second behind.
        ASSERT_TRUE(WaitFor([&] { return mp3->GetQueuedBytes() < rate * 4; }, 30000));
        bed.Advance(1000);
        sent += 1000;
        if (second % 600 == 0) {
            ASSERT_EQ(mp3->GetState(), ecsConnected);
        }
    }
    ASSERT_TRUE(WaitFor([&] { return mp3->GetQueuedBytes() == 0; }, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = mp3->GetEncoderCpuSeconds();
    const std::int64_t framesIn = mp3->GetEncoderBytesIn() / 4;
    const std::int64_t bytesSent = mp3->GetBytesSent();
    encoder->Disconnect();

    EXPECT_EQ(mp3->GetDroppedFrames(), 0);
    EXPECT_FALSE(bed.AllLogTexts().join(u'\n').contains(u"Lost encoder connection"_s));
    // Every frame of station time reached the encoder (what the pull ran ahead aside).
    EXPECT_NEAR(double(framesIn) / rate, sent / 1000.0, 0.5);
    // 128 kbit/s for the whole time (Ogg Vorbis keeps only near it).
    EXPECT_NEAR(double(bytesSent), sent / 1000.0 * 16000.0, sent / 1000.0 * 16000.0 * (ogg ? 0.15 : 0.02));
    std::printf("[soak] %s: %d min of station time in %.1f s wall, %.1f s encoder CPU (%.2f%% of one core per real-time "
                "stream), %lld bytes sent\n",
                ogg ? "Ogg Vorbis 128 kbit/s" : "MP3 128 kbit/s", minutes, wall, cpu, 100.0 * cpu / (sent / 1000.0), static_cast<long long>(bytesSent));
}
