// The DHD REST output on an instance made by the program's start-up (headless, so the album art
// comes from the tags through the metadata handler), configured in part "logging" as a station
// configures it, against a recording web server of the test's own standing in for the console:
// the label requests and the picture upload as the console receives them.
#include "../app/startup_instance.h"
#include "../app/http_fixture.h"
#include "../log_texts.h"
#include "../logging/recording_web_server.h"

#include "app/factory/factory.h"
#include "app/syslog/log_interfaces.h"
#include "classes/config/config_values.h"
#include "classes/json/document_tree.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"
#include "remote/dhd/dhd_rest_log.h"

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

using namespace Qt::StringLiterals;
using startuptest::TStartupInstance;
using nowplayingtest::TRecordingServer;

namespace {

// A PNG of the given size, one colour.
QByteArray PngOfSize(int iWidth, int iHeight)
{
    QImage image(iWidth, iHeight, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

struct TSong {
    QString Artist;
    QString Title;
    QSize Cover;  // empty: no cover in the tags
};

// Blanks, "&", "=", "%", "+" and letters beyond ASCII in the texts.
const TSong kSongs[] = {
    {u"Ann & Bob"_s, u"Grüße = 100% + mehr"_s, {}},
    {u"Wide"_s, u"Landscape"_s, {1000, 600}},
    {u"Small"_s, u"Square"_s, {300, 300}},
};

// The songs as MP3 files with their tags and covers, made once with ffmpeg; empty names when it
// could not make them.
class TSongFiles {
public:
    static const QStringList& Files()
    {
        static TSongFiles files;
        return files.fFiles;
    }

private:
    TSongFiles()
    {
        for (const TSong& song : kSongs) {
            const QString name = fDir.filePath(song.Artist.left(4).trimmed() + u".mp3"_s);
            QStringList arguments{u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=1"_s};
            if (!song.Cover.isEmpty()) {
                const QString cover = fDir.filePath(song.Artist + u".png"_s);
                QFile file(cover);
                if (!file.open(QIODevice::WriteOnly) || file.write(PngOfSize(song.Cover.width(), song.Cover.height())) <= 0)
                    return;
                file.close();
                arguments << u"-i"_s << cover << u"-map"_s << u"0:a"_s << u"-map"_s << u"1:v"_s << u"-c:v"_s << u"copy"_s
                          << u"-metadata:s:v"_s << u"comment=Cover (front)"_s;
            }
            arguments << u"-id3v2_version"_s << u"3"_s << u"-metadata"_s << u"artist="_s + song.Artist << u"-metadata"_s
                      << u"title="_s + song.Title << u"-c:a"_s << u"libmp3lame"_s << u"-b:a"_s << u"64k"_s << name;
            QProcess ffmpeg;
            ffmpeg.start(u"ffmpeg"_s, arguments);
            fFiles << (ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 ? name : QString());
        }
    }
    QTemporaryDir fDir;
    QStringList fFiles;
};

// A station with one DHD REST output (the keys after the section's head), playout started on
// the offline engine and the songs in the first playlist.
class TStation {
public:
    // iMoreOutputs: further sections of part "logging" after the DHD output's; iMainIni: the
    // station's "Sendalon.ini", when it needs one.
    explicit TStation(const QStringList& iKeys, const QByteArray& iMoreOutputs = {}, const QByteArray& iMainIni = {})
    {
        startuptest::TStartupOptions options;
        options.AudioModule = startuptest::OfflineAudioModule();
        QByteArray ini = "[LogInterface0]\nType=DHDREST\nEnabled=on\nOptions=-\n";
        for (const QString& line : iKeys)
            ini += line.toUtf8() + '\n';
        options.ConfigFiles = {{u"logging.ini"_s, ini + iMoreOutputs}};
        if (!iMainIni.isEmpty())
            options.ConfigFiles[u"Sendalon.ini"_s] = iMainIni;
        fRun = std::make_unique<TStartupInstance>(options);
        Ref<IPlaybackControl> control = fRun->StartPlayout()->GetPlaybackControl(0);
        IFactory* factory = fRun->instance()->GetFactory();
        for (const QString& name : TSongFiles::Files()) {
            fItems.push_back(QueryRef<IPlaylistItem>(factory->CreateFilePlaylistItem(name, factory->GetDefaultImportTasks()).get()));
            control->Add(fItems.back().get());
        }
    }

    TInstanceData* instance() const { return fRun->instance(); }
    QString Root() const { return fRun->Root(); }
    std::string Log() const { return SystemLogTexts(instance()).join(u'\n').toStdString(); }

    // The output the start-up made from the configuration.
    Ref<IDHDRESTLogInterface> Output() const
    {
        Ref<ILoggerService> logger = QueryRef<ILoggerService>(instance()->GetLogger());
        Ref<ILogInterfaceList> list = logger ? logger->GetLogInterfaces() : nullptr;
        return list && list->GetCount() == 1 ? QueryRef<IDHDRESTLogInterface>(list->GetLogInterface(0).get()) : nullptr;
    }

    // Song iIndex goes on air; the ticket is its play.
    Ref<ILoggingTicket> Start(int iIndex)
    {
        Ref<ILogger> logger = QueryRef<ILogger>(instance()->GetLogger());
        return logger->StartLogEx(fItems[std::size_t(iIndex)].get(), 0, true, false);
    }

private:
    std::unique_ptr<TStartupInstance> fRun;
    std::vector<Ref<IPlaylistItem>> fItems;
};

class DHDRESTLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const QString& file : TSongFiles::Files())
            if (file.isEmpty())
                GTEST_SKIP() << "ffmpeg could not make the songs";
        if (!fServer.Started())
            GTEST_SKIP() << fServer.Error().toStdString();
    }
    QStringList ConsoleKeys() const
    {
        return {u"Host=127.0.0.1"_s, u"Port="_s + QString::number(fServer.Port()), u"Token=k&y =ü%+/"_s};
    }
    // The requests so far whose path (without query) is iPath.
    QList<TRecordingServer::TRequest> RequestsTo(const QString& iPath) const
    {
        QList<TRecordingServer::TRequest> result;
        for (const auto& request : fServer.Requests())
            if (request.Path.section(u'?', 0, 0) == iPath)
                result << request;
        return result;
    }

    TRecordingServer fServer;
};

const QString kToken = u"k&y =ü%+/"_s;

// The value of a query parameter as the console decodes it (percent-encoding only: a "+" is a
// plus sign).
QString QueryValueOf(const QString& iPathAndQuery, const QString& iName)
{
    return QUrlQuery(iPathAndQuery.section(u'?', 1)).queryItemValue(iName, QUrl::FullyDecoded);
}

}  // namespace

// One GET per label with a template, in label order, up to label 500; the token and the
// expanded texts percent-encoded as UTF-8 and read back unchanged; all of an event's labels over
// one connection. Album art off: no upload.
TEST_F(DHDRESTLog, EachLabelWithATemplateIsOneEncodedRequestOverOneConnection)
{
    TStation station(ConsoleKeys() + QStringList{u"GlobalLabel3=%a"_s, u"GlobalLabel7=%b"_s, u"GlobalLabel500=%a - %b"_s,
                                                 u"GlobalLabel501=beyond the last label"_s, u"GlobalLabel0=before the first"_s});
    Ref<IDHDRESTLogInterface> output = station.Output();
    ASSERT_TRUE(output) << "the start-up made no DHD REST output of the section: " << station.Log();
    const TDHDRESTLogInterfaceGlobalLabelConfig labels = output->GetGlobalLabelConfig();
    EXPECT_EQ(std::count_if(labels.begin(), labels.end(), [](const QString& iText) { return !iText.isEmpty(); }), 3);

    Ref<ILoggingTicket> ticket = station.Start(0);
    ASSERT_TRUE(WaitUntil([&] { return RequestsTo(u"/action/setgloballabel"_s).size() >= 3; }, std::chrono::seconds(30))) << station.Log();
    const QList<TRecordingServer::TRequest> requests = RequestsTo(u"/action/setgloballabel"_s);
    ASSERT_EQ(requests.size(), 3);
    const struct {
        int ObjectID;
        QString Name;
    } expected[] = {{3, kSongs[0].Artist}, {7, kSongs[0].Title}, {500, kSongs[0].Artist + u" - "_s + kSongs[0].Title}};
    std::set<int> connections;
    for (int i = 0; i < 3; ++i) {
        const QString& path = requests[i].Path;
        EXPECT_EQ(requests[i].Method, u"GET"_s);
        EXPECT_TRUE(path.section(u'?', 1).startsWith(u"Token="_s)) << path.toStdString();
        // Nothing of the texts reaches the query unencoded.
        for (const char* raw : {" ", "ü", "+", "&y", "%+"})
            EXPECT_FALSE(path.contains(QString::fromUtf8(raw))) << raw << " in " << path.toStdString();
        EXPECT_EQ(QueryValueOf(path, u"Token"_s).toStdString(), kToken.toStdString());
        EXPECT_EQ(QueryValueOf(path, u"ObjectID"_s).toInt(), expected[i].ObjectID);
        EXPECT_EQ(QueryValueOf(path, u"Name"_s).toStdString(), expected[i].Name.toStdString());
        connections.insert(requests[i].Peer);
    }
    EXPECT_EQ(connections.size(), 1u) << "the labels of one event went over " << connections.size() << " connections";
    EXPECT_TRUE(RequestsTo(u"/action/updatepic"_s).isEmpty());
}

// The album art of the item on air, as the Part's cases give it: a cover larger than the
// picture size scaled to fit, a smaller one at its own size, both as PNG; without a cover the
// default file, or nothing without one. The upload follows the labels of its event.
TEST_F(DHDRESTLog, TheCoverIsUploadedAsAPngThatFitsTheConsolesPicture)
{
    QTemporaryDir dir;
    const QByteArray defaultPicture = PngOfSize(40, 20);
    {
        QFile file(dir.filePath(u"default.png"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(defaultPicture) > 0);
    }
    const struct {
        const char* Case;
        QString DefaultFile;
        int Song;
        QSize Sent;  // empty: nothing uploaded
        bool DefaultSent;
    } cases[] = {
        {"cover larger than 512", {}, 1, {512, 307}, false},
        {"cover smaller than 512", {}, 2, {300, 300}, false},
        {"no cover, no default", {}, 0, {}, false},
        {"no cover, a default file", dir.filePath(u"default.png"_s), 0, {40, 20}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TRecordingServer server;
        ASSERT_TRUE(server.Started()) << server.Error().toStdString();
        QStringList keys{u"Host=127.0.0.1"_s, u"Port="_s + QString::number(server.Port()), u"Token="_s + kToken,
                         u"GlobalLabel1=%b"_s, u"AlbumArtEnabled=on"_s, u"AlbumArtObject=4"_s};
        if (!c.DefaultFile.isEmpty())
            keys << u"AlbumArtDefaultFile="_s + c.DefaultFile;
        TStation station(keys);
        Ref<ILoggingTicket> ticket = station.Start(c.Song);
        // The event's requests come in order on one worker: its label, then its picture.
        ASSERT_TRUE(WaitUntil([&] { return !server.Requests().isEmpty(); }, std::chrono::seconds(30))) << station.Log();
        // A second event: once its label arrived, the first event's upload had its turn.
        ticket = nullptr;
        Ref<ILoggingTicket> next = station.Start(c.Song == 0 ? 2 : 0);
        ASSERT_TRUE(WaitUntil(
            [&] {
                int labels = 0;
                for (const auto& request : server.Requests())
                    labels += request.Path.startsWith(u"/action/setgloballabel?"_s);
                return labels >= 2;
            },
            std::chrono::seconds(30)))
            << station.Log();
        const QList<TRecordingServer::TRequest> requests = server.Requests();
        ASSERT_GE(requests.size(), 2);
        EXPECT_TRUE(requests[0].Path.startsWith(u"/action/setgloballabel?"_s));
        QList<TRecordingServer::TRequest> uploads;
        for (const auto& request : requests)
            if (request.Path == u"/action/updatepic"_s)
                uploads << request;
        if (c.Sent.isEmpty()) {
            EXPECT_EQ(requests[1].Path.section(u'?', 0, 0), u"/action/setgloballabel"_s);
            continue;
        }
        ASSERT_EQ(requests[1].Path, u"/action/updatepic"_s) << station.Log();
        const TRecordingServer::TRequest& upload = requests[1];
        EXPECT_EQ(upload.Method, u"POST"_s);
        const QString type = upload.Headers[u"content-type"_s];
        ASSERT_TRUE(type.startsWith(u"multipart/form-data; boundary="_s)) << type.toStdString();
        const QList<nowplayingtest::TPart> parts =
            nowplayingtest::SplitMultipart(upload.Body, "--" + type.section(u"boundary="_s, 1).toLatin1());
        ASSERT_EQ(parts.size(), 3);
        EXPECT_TRUE(parts[0].Head.contains("name=\"Token\"")) << parts[0].Head.toStdString();
        EXPECT_EQ(QString::fromUtf8(parts[0].Body).toStdString(), kToken.toStdString());
        EXPECT_TRUE(parts[1].Head.contains("name=\"ObjectID\"")) << parts[1].Head.toStdString();
        EXPECT_EQ(parts[1].Body, "4");
        const QByteArray fileName = c.DefaultSent ? "default.png" : "albumart.png";
        EXPECT_TRUE(parts[2].Head.contains("name=\"file\"; filename=\"" + fileName + "\"")) << parts[2].Head.toStdString();
        EXPECT_TRUE(parts[2].Head.contains("Content-Type: image/png")) << parts[2].Head.toStdString();
        EXPECT_TRUE(parts[2].Body.startsWith("\x89PNG\r\n\x1A\n"));
        const QImage sent = QImage::fromData(parts[2].Body, "PNG");
        EXPECT_EQ(sent.size(), c.Sent);
        if (c.DefaultSent)
            EXPECT_EQ(parts[2].Body, defaultPicture);
    }
}

// With "UseSSL" the console is asked over https on the configured port: against the plain
// recording server the request fails, and the failure names the address without the token.
TEST_F(DHDRESTLog, UseSSLAsksTheConsoleOverHttpsAndAFailureIsLoggedWithoutTheToken)
{
    TStation station(ConsoleKeys() + QStringList{u"UseSSL=on"_s, u"GlobalLabel1=%a"_s, u"GlobalLabel2=%b"_s});
    Ref<ILoggingTicket> ticket = station.Start(0);
    const QString address = u"https://127.0.0.1:%1/action/setgloballabel"_s.arg(fServer.Port());
    QString line;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const QString& text : SystemLogTexts(station.instance()))
                if (text.contains(address))
                    line = text;
            return !line.isEmpty();
        },
        std::chrono::seconds(30)))
        << station.Log();
    EXPECT_FALSE(line.contains(u"Token"_s)) << line.toStdString();
    EXPECT_FALSE(line.contains(u"k&y"_s)) << line.toStdString();
    // Nothing went to the console over plain http.
    EXPECT_TRUE(fServer.Requests().isEmpty());
}

// The labels are stored as "GlobalLabel<n>" only where set, and a section read back gives the
// same templates; a change through the interface is taken only when it differs.
TEST_F(DHDRESTLog, TheLabelsAreStoredOnlyWhereSetAndReadBack)
{
    TStation station(ConsoleKeys());
    Ref<IDHDRESTLogInterface> output = station.Output();
    ASSERT_TRUE(output) << station.Log();
    TDHDRESTLogInterfaceGlobalLabelConfig labels;
    labels[0] = u"%a"_s;
    labels[499] = u"%b = %a"_s;
    output->SetGlobalLabelConfig(labels);
    Ref<IConfigValues> config = output->GetConfig();
    QStringList keys;
    for (int i = 0; i < config->GetCount(); ++i)
        if (config->GetName(i).startsWith(u"GlobalLabel"_s))
            keys << config->GetName(i);
    EXPECT_EQ(keys, (QStringList{u"GlobalLabel1"_s, u"GlobalLabel500"_s}));
    EXPECT_EQ(config->ReadString(u"GlobalLabel500"_s, {}), u"%b = %a"_s);
    EXPECT_EQ(config->ReadString(u"Port"_s, {}), QString::number(fServer.Port()));

    TDHDRESTLogInterfaceGlobalLabelConfig other;
    other[1] = u"left over"_s;
    output->SetGlobalLabelConfig(other);
    output->SetConfig(config.get());
    EXPECT_EQ(output->GetGlobalLabelConfig(), labels);
}

namespace {

// A console that takes connections and never answers: it listens on loopback and never accepts,
// so a client's connection completes and its request waits unread. The test takes a connection
// when it wants to see what was sent on it.
class TSilentConsole {
public:
    TSilentConsole()
    {
        fSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fSocket >= 0 && ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
            && ::listen(fSocket, 8) == 0 && ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            fPort = ntohs(address.sin_port);
    }
    ~TSilentConsole()
    {
        for (int connection : fTaken)
            ::close(connection);
        if (fSocket >= 0)
            ::close(fSocket);
    }
    TSilentConsole(const TSilentConsole&) = delete;
    TSilentConsole& operator=(const TSilentConsole&) = delete;

    int Port() const { return fPort; }
    // Takes the next waiting connection and reads what came on it until a blank line (the end of
    // a request's head) or until iWait passes; the connection stays open and unanswered. Empty
    // when no connection came.
    QByteArray TakeRequestHead(std::chrono::milliseconds iWait)
    {
        pollfd listener{fSocket, POLLIN, 0};
        if (::poll(&listener, 1, int(iWait.count())) <= 0)
            return {};
        const int connection = ::accept(fSocket, nullptr, nullptr);
        if (connection < 0)
            return {};
        fTaken.push_back(connection);
        QByteArray head;
        QElapsedTimer timer;
        timer.start();
        while (!head.contains("\r\n\r\n") && timer.elapsed() < iWait.count()) {
            pollfd in{connection, POLLIN, 0};
            if (::poll(&in, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            head.append(buffer, got);
        }
        return head;
    }

private:
    int fSocket = -1;
    int fPort = 0;
    std::vector<int> fTaken;
};

}  // namespace

// The labels go out from the output's own worker: a console that takes the request and never
// answers (the read time-out a minute away) holds up only the DHD output. The line log beside it
// on the shared "Logging" dispatcher writes this event and the next at once, and the station
// still ends promptly, the hanging request given up with the output.
TEST_F(DHDRESTLog, AConsoleThatNeverAnswersHoldsUpNoOtherOutput)
{
    TSilentConsole console;
    ASSERT_GT(console.Port(), 0);
    QTemporaryDir dir;
    const QString lineFile = dir.filePath(u"lines.txt"_s);
    auto station = std::make_unique<TStation>(
        QStringList{u"Host=127.0.0.1"_s, u"Port="_s + QString::number(console.Port()), u"Token="_s + kToken,
                    u"GlobalLabel1=%a"_s, u"GlobalLabel2=%b"_s},
        "[LogInterface1]\nType=File\nEnabled=on\nOptions=-\nFilename=" + lineFile.toUtf8() + "\nFormat=%a - %b\n",
        "[Options]\nHTTPTimeout=60000\n");
    const auto lines = [&] {
        QFile file(lineFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };

    Ref<ILoggingTicket> first = station->Start(0);
    // The first label's request reached the console, which leaves it unanswered.
    const QByteArray head = console.TakeRequestHead(std::chrono::seconds(30));
    ASSERT_TRUE(head.startsWith("GET /action/setgloballabel?Token="_ba)) << head.toStdString() << station->Log();

    QElapsedTimer timer;
    timer.start();
    Ref<ILoggingTicket> second = station->Start(1);
    const QString expected = kSongs[0].Artist + u" - "_s + kSongs[0].Title + u"\r\n"_s + kSongs[1].Artist + u" - "_s
        + kSongs[1].Title + u"\r\n"_s;
    ASSERT_TRUE(WaitUntil([&] { return lines() == expected; }, std::chrono::seconds(30)))
        << lines().toStdString() << station->Log();
    EXPECT_LT(timer.elapsed(), 5000) << "the line log waited for the console";
    // The console's request still hangs: nothing failed, no second label went out.
    EXPECT_TRUE(SystemLogTexts(station->instance()).filter(u"HTTP call to"_s).isEmpty()) << station->Log();
    EXPECT_TRUE(console.TakeRequestHead(std::chrono::milliseconds(200)).isEmpty());
    EXPECT_FALSE(head.contains("ObjectID=2"));

    timer.restart();
    first = nullptr;
    second = nullptr;
    station.reset();
    EXPECT_LT(timer.elapsed(), 15000) << "the station's end waited for the console's read time-out";
}
