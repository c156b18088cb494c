// The TCP and UDP now-playing outputs on an instance made by the program's start-up, configured in
// part "logging" as a station configures them, the items in the offline engine's first playlist
// and reported on air through the instance's logger; socat listens on loopback as the peer. What
// the peers receive: the template's lines as bytes, one connection or one datagram per event, in
// the order of the events; what the system log holds when the peer cannot be reached or stalls.
#include "../app/startup_instance.h"
#include "../classes/test_instance.h"  // WaitUntil
#include "../log_texts.h"
#include "../platform/audio/fixtures.h"

#include "app/factory/factory.h"
#include "classes/json/document_tree.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "app/syslog/log_interfaces.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"
#include "remote/netlog/network_log_interfaces.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QUdpSocket>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace Qt::StringLiterals;
using startuptest::TStartupInstance;
using sendalon::audio::testing::FixtureDir;
using sendalon::audio::testing::FixtureFormat;
using sendalon::audio::testing::FixtureSpec;

namespace {

QByteArray ReadAll(const QString& iPath)
{
    QFile file(iPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A socat listener on a free loopback port, its diagnostics in a file of its folder; started
// once socat says it listens.
class TSocatPeer {
public:
    TSocatPeer(bool iTcp)
    {
        if (iTcp) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            fPort = probe.serverPort();
        } else {
            QUdpSocket probe;
            probe.bind(QHostAddress::LocalHost, 0);
            fPort = probe.localPort();
        }
        // TCP: every connection's bytes in a file named after the peer's port, there only once
        // the peer has closed; socat's log gives the order of the connections. UDP: the
        // datagrams one after the other in one file; the log gives each one's size.
        const QString dir = fDir.path();
        const QStringList arguments = iTcp
            ? QStringList{u"-d"_s, u"-d"_s, u"TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork"_s.arg(fPort),
                          u"SYSTEM:cat > '%1'/part-$SOCAT_PEERPORT && mv '%1'/part-$SOCAT_PEERPORT '%1'/conn-$SOCAT_PEERPORT"_s.arg(dir)}
            : QStringList{u"-d"_s, u"-d"_s, u"-u"_s, u"UDP-RECV:%1,bind=127.0.0.1,reuseaddr"_s.arg(fPort),
                          u"OPEN:%1/datagrams,creat,append"_s.arg(dir)};
        fProcess.setStandardErrorFile(fDir.filePath(u"socat.log"_s));
        fProcess.start(u"socat"_s, arguments);
        const QString ready = iTcp ? u"listening on"_s : u"starting data transfer loop"_s;
        fStarted = fProcess.waitForStarted(10000) && WaitUntil([&] { return Log().contains(ready); }, std::chrono::seconds(10));
    }
    ~TSocatPeer()
    {
        fProcess.terminate();
        if (!fProcess.waitForFinished(10000))
            fProcess.kill();
        fProcess.waitForFinished(10000);
    }

    bool Started() const { return fStarted; }
    int Port() const { return fPort; }
    QString Log() const { return QString::fromUtf8(ReadAll(fDir.filePath(u"socat.log"_s))); }

    // The bytes of each closed connection, in the order socat accepted them.
    QList<QByteArray> Connections() const
    {
        static const QRegularExpression ACCEPTED(u"accepting connection from AF=\\d+ [^ ]*:(\\d+) "_s);
        QList<QByteArray> result;
        for (auto it = ACCEPTED.globalMatch(Log()); it.hasNext();) {
            const QString file = fDir.filePath(u"conn-"_s + it.next().captured(1));
            if (!QFile::exists(file))
                break;
            result << ReadAll(file);
        }
        return result;
    }
    // The datagrams received so far, in their order.
    QList<QByteArray> Datagrams() const
    {
        static const QRegularExpression RECEIVED(u"received packet with (\\d+) bytes"_s);
        const QByteArray all = ReadAll(fDir.filePath(u"datagrams"_s));
        QList<QByteArray> result;
        qsizetype at = 0;
        for (auto it = RECEIVED.globalMatch(Log()); it.hasNext();) {
            const qsizetype size = it.next().captured(1).toLongLong();
            if (at + size > all.size())
                break;
            result << all.mid(at, size);
            at += size;
        }
        return result;
    }

private:
    QTemporaryDir fDir;
    QProcess fProcess;
    int fPort = 0;
    bool fStarted = false;
};

struct TSong {
    QString Artist;
    QString Title;
};

// Letters beyond ASCII: in Windows-1252 ("ü", "é") and beyond it ("東京").
const TSong kSongs[] = {
    {u"Ann & Bob"_s, u"Grüße"_s},
    {u"Ben 東京"_s, u"Second"_s},
    {u"Cy"_s, u"Café 100%"_s},
};

// A station with one output of class iType (the keys after the section's head), playout
// started on the offline engine and the songs in the first playlist.
class TStation {
public:
    TStation(const QString& iType, const QStringList& iKeys)
    {
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        QByteArray ini = u"[LogInterface0]\nType=%1\nEnabled=on\nOptions=-\n"_s.arg(iType).toUtf8();
        for (const QString& line : iKeys)
            ini += line.toUtf8() + '\n';
        options.ConfigFiles[u"logging.ini"_s] = ini;
        fRun = std::make_unique<TStartupInstance>(options);
        Ref<IPlaybackControl> control = fRun->StartPlayout()->GetPlaybackControl(0);
        IFactory* factory = instance()->GetFactory();
        for (const TSong& song : kSongs) {
            const QString file = fAudio.write(FixtureSpec{}, FixtureFormat::Wav16);
            Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(factory->CreateFilePlaylistItem(file, factory->GetDefaultImportTasks()).get());
            item->SetArtist(song.Artist);
            item->SetTitle(song.Title);
            control->Add(item.get());
            fItems.push_back(item);
        }
    }

    TInstanceData* instance() const { return fRun->instance(); }
    std::string Log() const { return SystemLogTexts(instance()).join(u'\n').toStdString(); }
    QStringList Errors() const { return SystemLogTexts(instance(), SendalonTypes::lcError); }

    // The output the start-up made from the configuration.
    Ref<INetworkLogInterface> Output() const
    {
        Ref<ILoggerService> logger = QueryRef<ILoggerService>(instance()->GetLogger());
        Ref<ILogInterfaceList> list = logger ? logger->GetLogInterfaces() : nullptr;
        return list && list->GetCount() == 1 ? QueryRef<INetworkLogInterface>(list->GetLogInterface(0).get()) : nullptr;
    }

    // Song iIndex goes on air.
    void Start(int iIndex)
    {
        Ref<ILogger> logger = QueryRef<ILogger>(instance()->GetLogger());
        fTickets.push_back(logger->StartLogEx(fItems[std::size_t(iIndex)].get(), 0, true, false));
    }

private:
    FixtureDir fAudio;
    std::unique_ptr<TStartupInstance> fRun;
    std::vector<Ref<IPlaylistItem>> fItems;
    std::vector<Ref<ILoggingTicket>> fTickets;
};

// One line in the configuration; the tests that need two set them through the output.
const QString kTemplate = u"Template=%a / %b"_s;
// Two lines, the second without a line break after it.
const QString kTwoLines = u"%a\r\n%b"_s;
QByteArray Expected(int iSong)
{
    return (kSongs[iSong].Artist + u"\r\n"_s + kSongs[iSong].Title).toUtf8();
}

}  // namespace

// The template's two lines, CR LF between them and nothing after the second, in UTF-8; twelve
// events fired at once reach the peer on twelve connections in the order of the events (the
// output sends one event after the other: a newer title never overtakes an older one).
TEST(NetworkLog, TheTCPPeerGetsEachEventOnItsOwnConnectionInEventOrder)
{
    TSocatPeer peer(true);
    ASSERT_TRUE(peer.Started()) << peer.Log().toStdString();
    TStation station(u"TCP"_s, {u"Host=127.0.0.1"_s, u"Port=%1"_s.arg(peer.Port()), kTemplate});
    Ref<INetworkLogInterface> output = station.Output();
    ASSERT_TRUE(output) << "the start-up made no TCP output of the section: " << station.Log();
    EXPECT_EQ(output->GetCaption(), u"TCP (127.0.0.1:%1)"_s.arg(peer.Port()));
    EXPECT_EQ(output->GetTemplate(), u"%a / %b"_s);
    output->SetTemplate(kTwoLines);

    const int kEvents = 12;
    QList<QByteArray> expected;
    for (int i = 0; i < kEvents; ++i) {
        station.Start(i % 3);
        expected << Expected(i % 3);
    }
    ASSERT_TRUE(WaitUntil([&] { return peer.Connections().size() >= kEvents; }, std::chrono::seconds(30)))
        << peer.Connections().size() << " connections\n" << peer.Log().toStdString() << station.Log();
    EXPECT_EQ(peer.Connections(), expected);
    EXPECT_TRUE(station.Errors().isEmpty()) << station.Log();
}

// One datagram per event, in order, each exactly the template's bytes. The encoding: UTF-8
// unless "UTF8Encoding" is off; then the output's "TextEncoding" decides, its default being the
// 8-bit code page (Windows-1252, "?" for what it lacks).
TEST(NetworkLog, TheUDPPeerGetsOneDatagramPerEventInTheChosenEncoding)
{
    const struct {
        QStringList Keys;
        QList<QByteArray> Expected;
    } cases[] = {
        {{}, {Expected(0), Expected(1), Expected(2)}},
        {{u"UTF8Encoding=off"_s},
         {QByteArray("Ann & Bob\r\nGr\xFC\xDF" "e"), QByteArray("Ben ??\r\nSecond"), QByteArray("Cy\r\nCaf\xE9 100%")}},
        {{u"UTF8Encoding=off"_s, u"TextEncoding=UTF8"_s}, {Expected(0), Expected(1), Expected(2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Keys.join(u' ').toStdString());
        TSocatPeer peer(false);
        ASSERT_TRUE(peer.Started()) << peer.Log().toStdString();
        TStation station(u"UDP"_s, QStringList{u"Host=localhost"_s, u"Port=%1"_s.arg(peer.Port()), kTemplate} + c.Keys);
        Ref<INetworkLogInterface> output = station.Output();
        ASSERT_TRUE(output) << station.Log();
        EXPECT_EQ(output->GetCaption(), u"UDP (localhost:%1)"_s.arg(peer.Port()));
        output->SetTemplate(kTwoLines);
        for (int i = 0; i < 3; ++i)
            station.Start(i);
        ASSERT_TRUE(WaitUntil([&] { return peer.Datagrams().size() >= 3; }, std::chrono::seconds(30))) << peer.Log().toStdString() << station.Log();
        EXPECT_EQ(peer.Datagrams(), c.Expected);
        EXPECT_TRUE(station.Errors().isEmpty()) << station.Log();
    }
}

// A peer that cannot be reached leaves one "Logging error" line per event, naming the output,
// and the output goes on trying with the next event: a refused connection, no host, port 0 and
// a port beyond 65535.
TEST(NetworkLog, EveryEventThatCannotBeSentLeavesOneErrorEntry)
{
    int closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    const struct {
        QString Type;
        QString Host;
        int Port;
    } cases[] = {
        {u"TCP"_s, u"127.0.0.1"_s, closedPort},
        {u"TCP"_s, u""_s, 5000},
        {u"UDP"_s, u""_s, 5000},
        {u"UDP"_s, u"127.0.0.1"_s, 0},
        {u"TCP"_s, u"127.0.0.1"_s, 70000},
        {u"UDP"_s, u"no-such-host.invalid"_s, 5000},
    };
    const int kEvents = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE((c.Type + u' ' + c.Host + u':' + QString::number(c.Port)).toStdString());
        TStation station(c.Type, {u"Host="_s + c.Host, u"Port=%1"_s.arg(c.Port), kTemplate});
        ASSERT_TRUE(station.Output()) << station.Log();
        for (int i = 0; i < kEvents; ++i)
            station.Start(i);
        const QString prefix = u"Logging error (%1 (%2:%3)): "_s.arg(c.Type, c.Host).arg(c.Port);
        const auto failures = [&] {
            return station.Errors().filter(QRegularExpression(u"^"_s + QRegularExpression::escape(prefix) + u".+"_s)).size();
        };
        ASSERT_TRUE(WaitUntil([&] { return failures() >= kEvents; }, std::chrono::seconds(30))) << station.Log();
        // Nothing more comes: no retries, no second line for one event.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(failures(), kEvents) << station.Log();
        EXPECT_EQ(station.Errors().size(), kEvents) << station.Log();
    }
}

// A peer that accepts but never reads: the event whose text it does not take fails after the
// send time-out with one error entry, and the next event, queued behind it, goes out on its own
// connection once the peer reads again. Nothing waits for ever on a stalled peer.
TEST(NetworkLog, AStalledPeerCostsOneEventTheSendTimeOutAndTheNextOneGoesOut)
{
    // A listening socket nobody accepts from yet: the kernel completes the connections and
    // buffers what fits.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closeListener{listener};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    // Far more than the peer's and our socket buffers take.
    const QString huge(64 * 1024 * 1024, u'x');
    TStation station(u"TCP"_s, {u"Host=127.0.0.1"_s, u"Port=%1"_s.arg(port), u"Template=%b"_s});
    Ref<INetworkLogInterface> output = station.Output();
    ASSERT_TRUE(output) << station.Log();
    output->SetTemplate(huge);
    station.Start(0);
    const QString prefix = u"Logging error (TCP (127.0.0.1:%1)): "_s.arg(port);
    ASSERT_TRUE(WaitUntil([&] { return !station.Errors().isEmpty(); }, std::chrono::seconds(60))) << station.Log();
    EXPECT_EQ(station.Errors(), QStringList{prefix + u"Send timed out"_s});

    output->SetTemplate(u"%a"_s);
    station.Start(1);
    // The stalled event's connection (cut off, if the kernel still hands it out) comes before
    // the next event's, which carries the whole text and nothing after it.
    QByteArray received;
    for (int i = 0; i < 3 && received != kSongs[1].Artist.toUtf8(); ++i) {
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30000), 1) << "no further connection; received: " << received.toStdString() << station.Log();
        const int connection = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(connection, 0);
        received.clear();
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(connection, buffer, sizeof(buffer), 0)) > 0)
            received.append(buffer, n);
        ::close(connection);
    }
    EXPECT_EQ(received, kSongs[1].Artist.toUtf8());
    EXPECT_EQ(station.Errors().size(), 1) << station.Log();
}

// A template of several lines as the configuration keeps it (its stored form) reaches the peer
// line for line, each line ended by CR LF.
TEST(NetworkLog, AMultiLineTemplateFromTheConfigurationKeepsItsLines)
{
    TSocatPeer peer(true);
    ASSERT_TRUE(peer.Started()) << peer.Log().toStdString();
    TStation station(u"TCP"_s, {u"Host=127.0.0.1"_s, u"Port=%1"_s.arg(peer.Port()), u"Template=**multiline**%a,%b"_s});
    Ref<INetworkLogInterface> output = station.Output();
    ASSERT_TRUE(output) << station.Log();
    EXPECT_EQ(output->GetTemplate(), u"%a\r\n%b\r\n"_s);
    station.Start(0);
    ASSERT_TRUE(WaitUntil([&] { return !peer.Connections().isEmpty(); }, std::chrono::seconds(30))) << station.Log();
    EXPECT_EQ(peer.Connections().value(0), Expected(0) + "\r\n");
}
