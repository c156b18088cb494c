// The now-playing outputs on an instance made by the program's own start-up, configured as a
// station configures them (part "logging"): items in the playout engine's first playlist, the
// first one reported on air through the instance's logger, the outputs writing an XML file,
// rows of a database table and requests to web servers of the test's own.
#include "../app/startup_instance.h"
#include "../time_zone_guard.h"
#include "../app/http_fixture.h"
#include "recording_web_server.h"
#include "../db/db_test_support.h"
#include "../log_texts.h"
#include "../streaming/icecast_test_server.h"

#include "app/factory/factory.h"
#include "app/http/http_client.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "classes/json/document_tree.h"
#include "classes/texts/time_text.h"
#include "classes/xml/sxml.h"
#include "logging/nowplaying/http_log_interface.h"
#include "logging/nowplaying/sending_log_interface.h"
#include "logging/nowplaying/web_service_log_interface.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"
#include "sql/core/sql_interface.h"
#include "platform/audio/engine/mixer.h"
#include "streaming/mixer/streaming_encoder.h"
#include "streaming/record/aircheck_connection.h"
#include "playout/engine/playout_module.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLocale>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace Qt::StringLiterals;
using startuptest::TStartupInstance;

namespace {

bool WaitFor(const std::function<bool()>& iCondition, int iTimeoutMs = 30000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!iCondition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool RunFFmpeg(const QStringList& iArguments)
{
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, QStringList{u"-v"_s, u"error"_s, u"-y"_s} + iArguments);
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// A short MP3 with artist and title tags, and the picture iCover as its front cover when given;
// empty when ffmpeg could not make it.
QString MakeMp3(const QString& iPath, const QString& iArtist, const QString& iTitle, const QString& iCover = {})
{
    QDir().mkpath(QFileInfo(iPath).absolutePath());
    QStringList arguments{u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=1"_s};
    if (!iCover.isEmpty())
        arguments << u"-i"_s << iCover << u"-map"_s << u"0:a"_s << u"-map"_s << u"1:v"_s << u"-c:v"_s << u"copy"_s
                  << u"-metadata:s:v"_s << u"comment=Cover (front)"_s;
    arguments << u"-id3v2_version"_s << u"3"_s << u"-metadata"_s << u"artist="_s + iArtist << u"-metadata"_s
              << u"title="_s + iTitle << u"-c:a"_s << u"libmp3lame"_s << u"-b:a"_s << u"64k"_s << iPath;
    return RunFFmpeg(arguments) ? iPath : QString();
}

struct TSong {
    QString Artist;
    QString Title;
};

// Tags with markup characters, quotes, a percent sign and text beyond Latin-1.
const TSong kSongs[] = {
    {u"Ann & O'Brien"_s, u"100% \"Grün\" <Licht>"_s},
    {u"Ben 東京"_s, u"Second; DROP TABLE np--"_s},
    {u"Cy"_s, u"Third Rail"_s},
};

// The songs, made once for all tests (before any instance starts its threads); the last one
// carries a cover picture.
class TSongFiles {
public:
    static const TSongFiles& Get()
    {
        static TSongFiles files;
        return files;
    }
    static const QStringList& Files() { return Get().fFiles; }
    // The cover's JPEG bytes.
    static QByteArray Cover()
    {
        QFile file(Get().fCover);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    TSongFiles()
    {
        fCover = fDir.filePath(u"cover.jpg"_s);
        if (!RunFFmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=red:s=16x16"_s, u"-frames:v"_s, u"1"_s, fCover}))
            fCover.clear();
        for (const TSong& song : kSongs)
            fFiles << MakeMp3(fDir.filePath(song.Title.left(3) + u".mp3"_s), song.Artist, song.Title,
                              &song == &kSongs[2] ? fCover : QString());
        if (fCover.isEmpty())
            fFiles.last().clear();
    }
    QTemporaryDir fDir;
    QStringList fFiles;
    QString fCover;
};

// One "[LogInterfaceN]" section per entry: the class ID and the keys.
QByteArray LoggingIni(const std::vector<std::pair<QString, QStringList>>& iInterfaces)
{
    QByteArray ini;
    for (int i = 0; i < int(iInterfaces.size()); ++i) {
        ini += u"[LogInterface%1]\nType=%2\nEnabled=on\nOptions=-\n"_s.arg(i).arg(iInterfaces[i].first).toUtf8();
        for (const QString& line : iInterfaces[i].second)
            ini += line.toUtf8() + '\n';
    }
    return ini;
}

// A station with these outputs, playout started and the songs in the first playlist.
class TStation {
public:
    explicit TStation(const QByteArray& iLogging, const QByteArray& iIni = {})
    {
        startuptest::TStartupOptions options;
        options.ConfigFiles = {{u"logging.ini"_s, iLogging}};
        if (!iIni.isEmpty())
            options.ConfigFiles[u"Sendalon.ini"_s] = iIni;
        fRun = std::make_unique<TStartupInstance>(options);
        Ref<IPlayoutEngine> engine = fRun->StartPlayout();
        if (!engine)
            throw std::runtime_error("no engine");
        Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
        IFactory* factory = instance()->GetFactory();
        for (const QString& name : TSongFiles::Files()) {
            fItems.push_back(QueryRef<IPlaylistItem>(factory->CreateFilePlaylistItem(name, factory->GetDefaultImportTasks()).get()));
            control->Add(fItems.back().get());
        }
        // What comes next on air is known once the control has laid out its playlist.
        if (!WaitFor([&] { return control->GetNextItems()->GetCount() >= 3; }))
            throw std::runtime_error("the playlist did not lay out");
    }

    TInstanceData* instance() const { return fRun->instance(); }
    IPlaylistItem* Item(int iIndex) const { return fItems[iIndex].get(); }
    QString Root() const { return fRun->Root(); }

    // Song iIndex goes on air; the ticket is its play (dropping it stops it).
    Ref<ILoggingTicket> Start(int iIndex)
    {
        Ref<ILogger> logger = QueryRef<ILogger>(instance()->GetLogger());
        return logger->StartLogEx(fItems[iIndex].get(), 0, true, false);
    }

private:
    std::unique_ptr<TStartupInstance> fRun;
    std::vector<Ref<IPlaylistItem>> fItems;
};

class NowPlayingLogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const QString& file : TSongFiles::Files())
            if (file.isEmpty())
                GTEST_SKIP() << "ffmpeg could not make the songs";
    }
};

using nowplayingtest::SplitMultipart;
using nowplayingtest::TPart;
using nowplayingtest::TRecordingServer;

QString FormValue(const QByteArray& iForm, const QString& iName)
{
    return QUrlQuery(QString::fromLatin1(iForm).replace(u'+', u' ')).queryItemValue(iName, QUrl::FullyDecoded);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// XML log

TEST_F(NowPlayingLogs, TheXMLLogWritesTheTemplateExpandedForTheItemAndTheNextOneBelowTheRootFolder)
{
    const QString xmlTemplate =
        u"<nowplaying station=\"Sendalon FM\"><item kind=\"current\" artist=\"%a\"><title>%b</title>"
        "<next artist=\"%+a\">%+b</next><shout>%^b</shout></item><!-- %a stays --><mixed>Text %a<sub>%b</sub></mixed>"
        "<empty/></nowplaying>"_s;
    const QByteArray logging = LoggingIni({
        {u"XML"_s, {u"Filename=np/now.xml"_s, u"XMLTemplate="_s + xmlTemplate}},
        // A folder the output does not make, and a template that is no XML: both reported.
        {u"XML"_s, {u"Filename=missing/now.xml"_s, u"XMLTemplate="_s + xmlTemplate}},
        {u"XML"_s, {u"Filename=np/broken.xml"_s, u"XMLTemplate=<open>%a"_s}},
        // The line log beside it, its name also taken against the root folder.
        {u"File"_s, {u"Filename=lines/%Y.txt"_s, u"UTF8Encoding=on"_s, u"Format=%a | %b | next %+a: %+b"_s}},
    });
    TStation station(logging);
    ASSERT_TRUE(QDir().mkpath(station.Root() + u"np"_s));
    Ref<ILoggingTicket> ticket = station.Start(0);

    const QString name = station.Root() + u"np/now.xml"_s;
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(name).size() > 0; }))
        << "nothing written below the root folder\n" << SystemLogTexts(station.instance()).join(u'\n').toStdString();
    Ref<ISXMLDocument> doc = CreateXMLDocFromFile(name);
    Ref<ISXMLNode> root = doc->GetDocumentElement();
    ASSERT_TRUE(root);
    struct TCase {
        const char* Path;
        const char* Attribute;  // empty: the element's text
        QString Expected;
    };
    const TCase cases[] = {
        {"/nowplaying", "station", u"Sendalon FM"_s},
        {"/nowplaying/item", "kind", u"current"_s},
        {"/nowplaying/item", "artist", u"Ann & O'Brien"_s},
        {"/nowplaying/item/title", "", u"100% \"Grün\" <Licht>"_s},
        {"/nowplaying/item/next", "artist", u"Ben 東京"_s},
        {"/nowplaying/item/next", "", u"Second; DROP TABLE np--"_s},
        {"/nowplaying/item/shout", "", u"100% \"GRÜN\" <LICHT>"_s},
        {"/nowplaying/mixed/sub", "", u"100% \"Grün\" <Licht>"_s},
        {"/nowplaying/empty", "", u""_s},
    };
    for (const TCase& c : cases) {
        Ref<ISXMLNode> node = root->SelectNode(QString::fromLatin1(c.Path));
        ASSERT_TRUE(node) << c.Path;
        const QString value = *c.Attribute ? node->GetAttribute(QString::fromLatin1(c.Attribute)) : node->GetNodeText();
        EXPECT_EQ(value.toStdString(), c.Expected.toStdString()) << c.Path << " " << c.Attribute;
    }
    // Mixed content keeps its own text as it stands; comments are not templates.
    const QString text = QString::fromUtf8([&] {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }());
    EXPECT_TRUE(text.contains(u"<!-- %a stays -->"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Text %a"_s)) << text.toStdString();

    QFile lines(station.Root() + u"lines/"_s + QString::number(QDate::currentDate().year()) + u".txt"_s);
    ASSERT_TRUE(WaitFor([&] { return lines.size() > 0; })) << lines.fileName().toStdString();
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(lines.readAll()).toStdString(),
              "Ann & O'Brien | 100% \"Grün\" <Licht> | next Ben 東京: Second; DROP TABLE np--\r\n");

    ASSERT_TRUE(WaitFor([&] {
        const QString all = SystemLogTexts(station.instance()).join(u'\n');
        return all.contains(u"missing/now.xml"_s) && all.contains(u"Error parsing XML template"_s);
    })) << SystemLogTexts(station.instance()).join(u'\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(station.Root() + u"missing"_s)) << "the XML log makes no folders";
    EXPECT_FALSE(QFileInfo::exists(station.Root() + u"np/broken.xml"_s));

    // The outputs go on with the next event after a failure.
    ticket = nullptr;
    Ref<ILoggingTicket> second = station.Start(1);
    EXPECT_TRUE(WaitFor([&] { return CreateXMLDocFromFile(name)->GetDocumentElement()->GetChildNodeText(u"item/title"_s, {}) == kSongs[1].Title; }));
}

// Every rewrite puts a whole document in place: a reader (or a crash) never meets half of one.
TEST_F(NowPlayingLogs, AReaderNeverSeesAHalfWrittenXMLFileWhileTheLogRewritesIt)
{
    QString big = u"<np>"_s;
    for (int i = 0; i < 20000; ++i)
        big += u"<t n=\"%a\">%b</t>"_s;
    big += u"</np>"_s;
    TStation station(LoggingIni({{u"XML"_s, {u"Filename=now.xml"_s, u"XMLTemplate="_s + big}}}));
    const QString name = station.Root() + u"now.xml"_s;
    Ref<ILoggingTicket> ticket = station.Start(0);
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(name).size() > 0; }));
    const qint64 whole = QFileInfo(name).size();
    // The second song's document differs in length from the first one's.
    ticket = station.Start(1);
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(name).size() != whole; }));
    const qint64 other = QFileInfo(name).size();

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, broken{0};
    std::set<qint64> sizes;  // of every read; the reader's own until it is joined
    std::thread reader([&] {
        while (!stop.load()) {
            QFile file(name);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray content = file.readAll();
            ++reads;
            sizes.insert(content.size());
            if (!content.trimmed().endsWith("</np>"))
                ++broken;
        }
    });
    // Thirty rewrites at least, and on until the reader has read during them as often: on a loaded
    // machine the reader's thread may get few turns in the first thirty.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; round < 30 || (reads.load() <= 30 && std::chrono::steady_clock::now() < deadline); ++round) {
        ticket = station.Start(round % 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ticket = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 30);
    EXPECT_EQ(broken.load(), 0) << "of " << reads.load() << " reads";
    // Every read is one of the two documents whole.
    for (const qint64 size : sizes) {
        EXPECT_TRUE(size == whole || size == other) << size << " bytes, not " << whole << " or " << other;
    }
}

// ---------------------------------------------------------------------------------------------
// Database log

class NowPlayingDatabaseLog : public NowPlayingLogs, public ::testing::WithParamInterface<TSQLSystem> {
protected:
    void SetUp() override
    {
        NowPlayingLogs::SetUp();
        if (IsSkipped())
            return;
        SENDALON_REQUIRE_TEST_DATABASE(fDatabase, GetParam());
        fDatabase->Open()->ExecuteDirect(
            u"CREATE TABLE np_history (artist VARCHAR(200), title VARCHAR(200), next_title VARCHAR(200), again VARCHAR(200), fixed VARCHAR(20))"_s);
    }
    std::unique_ptr<TTestDatabase> fDatabase;
};

TEST_P(NowPlayingDatabaseLog, EveryVariableArrivesAsABoundValueWithQuotesPercentSignsAndScriptIntact)
{
    // One variable twice, a literal beside them, the next item's title.
    const QString statement = u"INSERT INTO np_history (artist, title, next_title, again, fixed) "
                              "VALUES (%a, %b, %+b, %a, 'fixed')"_s;
    TStation station(LoggingIni({{u"Database"_s, {u"URL="_s + fDatabase->ConnectionString(), u"Statement="_s + statement}}}),
                     "[Options]\nDebugMode=on\n");
    Ref<ILoggingTicket> ticket = station.Start(0);
    Ref<ISQLConnection> connection = fDatabase->Open();
    Ref<ISQLResultSet> rows;
    ASSERT_TRUE(WaitFor([&] {
        rows = connection->PrepareStatement(u"SELECT artist, title, next_title, again, fixed FROM np_history"_s)->ExecuteQueryPrepared();
        return rows && rows->Next();
    })) << SystemLogTexts(station.instance()).join(u'\n').toStdString();
    EXPECT_EQ(rows->GetString(0 + 1).toStdString(), kSongs[0].Artist.toStdString());
    EXPECT_EQ(rows->GetString(1 + 1).toStdString(), kSongs[0].Title.toStdString());
    EXPECT_EQ(rows->GetString(2 + 1).toStdString(), kSongs[1].Title.toStdString());
    EXPECT_EQ(rows->GetString(3 + 1).toStdString(), kSongs[0].Artist.toStdString());
    EXPECT_EQ(rows->GetString(4 + 1).toStdString(), "fixed");
    EXPECT_FALSE(rows->Next()) << "one row per event";

    // The debug line names the database, never its password.
    const QStringList log = SystemLogTexts(station.instance());
    EXPECT_TRUE(log.join(u'\n').contains(u"Database log: url="_s)) << log.join(u'\n').toStdString();
    const QString password = DBTestEnv(GetParam() == TSQLSystem::PostgreSQL ? "SENDALON_TEST_PG_PASSWORD" : "SENDALON_TEST_MARIADB_PASSWORD");
    if (GetParam() != TSQLSystem::SQLite && !password.isEmpty())
        for (const QString& line : log)
            EXPECT_FALSE(line.contains(password)) << line.toStdString();
}

// The statement speaks the variable language of every other output: "^" upper-cases a value
// and a run of "+" looks that many items ahead, past the last one to an empty value.
TEST_P(NowPlayingDatabaseLog, UpperCaseAndItemsAheadBindAsInEveryOtherTemplate)
{
    const QString statement = u"INSERT INTO np_history (artist, title, next_title, again, fixed) "
                              "VALUES (%^a, %b, %+^b, %++b, %+++b)"_s;
    TStation station(LoggingIni({{u"Database"_s, {u"URL="_s + fDatabase->ConnectionString(), u"Statement="_s + statement}}}));
    Ref<ILoggingTicket> ticket = station.Start(0);
    Ref<ISQLConnection> connection = fDatabase->Open();
    Ref<ISQLResultSet> rows;
    ASSERT_TRUE(WaitFor([&] {
        rows = connection->PrepareStatement(u"SELECT artist, title, next_title, again, fixed FROM np_history"_s)->ExecuteQueryPrepared();
        return rows && rows->Next();
    })) << SystemLogTexts(station.instance()).join(u'\n').toStdString();
    EXPECT_EQ(rows->GetString(1).toStdString(), QLocale().toUpper(kSongs[0].Artist).toStdString());
    EXPECT_EQ(rows->GetString(2).toStdString(), kSongs[0].Title.toStdString());
    EXPECT_EQ(rows->GetString(3).toStdString(), QLocale().toUpper(kSongs[1].Title).toStdString());
    EXPECT_EQ(rows->GetString(4).toStdString(), kSongs[2].Title.toStdString());
    EXPECT_EQ(rows->GetString(5).toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Systems, NowPlayingDatabaseLog, kLiveDBSystems, DBTestParamName);

// ---------------------------------------------------------------------------------------------
// HTTP logs and title updates

TEST_F(NowPlayingLogs, HTTPGetPostAndMultipartCarryTheParametersAsTheirTemplatesGiveThem)
{
    TRecordingServer server;
    if (!server.Started())
        GTEST_SKIP() << server.Error().toStdString();
    const QStringList params{u"Param0=artist"_s, u"Value0=%a"_s, u"Param1=title"_s, u"Value1=%b"_s,
                             u"Param2=next"_s, u"Value2=%+a - %+b"_s, u"Param3=cover"_s, u"Value3=%ALBUMART"_s};
    TStation station(LoggingIni({
        {u"HTTPGET"_s, QStringList{u"BaseURL="_s + server.Url(u"/get?old=1"_s)} + params},
        {u"HTTPPOST"_s, QStringList{u"BaseURL="_s + server.Url(u"/post"_s), u"User=np"_s, u"Password=s3cret"_s} + params},
        {u"HTTPPOSTMultipart"_s, QStringList{u"BaseURL="_s + server.Url(u"/multi"_s)} + params},
    }));
    Ref<ILoggingTicket> ticket = station.Start(0);
    ASSERT_TRUE(WaitFor([&] { return server.Requests().size() >= 3; })) << SystemLogTexts(station.instance()).join(u'\n').toStdString();

    QMap<QString, TRecordingServer::TRequest> byPath;
    for (const auto& request : server.Requests())
        byPath[request.Path.section(u'?', 0, 0)] = request;
    ASSERT_EQ(byPath.size(), 3);

    // GET: the query built from the parameters replaces the address's own.
    const auto get = byPath[u"/get"_s];
    EXPECT_EQ(get.Method, u"GET"_s);
    const QByteArray query = get.Path.section(u'?', 1).toLatin1();
    EXPECT_FALSE(query.contains("old=")) << query.toStdString();
    const auto post = byPath[u"/post"_s];
    EXPECT_EQ(post.Method, u"POST"_s);
    EXPECT_TRUE(post.Headers[u"content-type"_s].startsWith(u"application/x-www-form-urlencoded"_s));
    EXPECT_EQ(post.Headers[u"authorization"_s], u"Basic "_s + QString::fromLatin1(QByteArray("np:s3cret").toBase64()));
    struct TField {
        const char* Name;
        QString Expected;
    };
    const TField fields[] = {
        {"artist", kSongs[0].Artist},
        {"title", kSongs[0].Title},
        {"next", kSongs[1].Artist + u" - "_s + kSongs[1].Title},
        // GET and POST expand "%ALBUMART" like any template: "%A" is no variable, the rest stays.
        {"cover", u"LBUMART"_s},
    };
    for (const TField& field : fields) {
        EXPECT_EQ(FormValue(query, QString::fromLatin1(field.Name)).toStdString(), field.Expected.toStdString()) << "GET " << field.Name;
        EXPECT_EQ(FormValue(post.Body, QString::fromLatin1(field.Name)).toStdString(), field.Expected.toStdString()) << "POST " << field.Name;
    }

    // Multipart: one text part per parameter, in UTF-8, binary; no picture source in a headless
    // station, so no cover field.
    const auto multi = byPath[u"/multi"_s];
    EXPECT_EQ(multi.Method, u"POST"_s);
    const QString type = multi.Headers[u"content-type"_s];
    ASSERT_TRUE(type.startsWith(u"multipart/form-data; boundary="_s)) << type.toStdString();
    const QByteArray boundary = "--" + type.section(u"boundary="_s, 1).toLatin1();
    const QList<TPart> parts = SplitMultipart(multi.Body, boundary);
    ASSERT_EQ(parts.size(), 3) << multi.Body.toStdString();
    const TField textFields[] = {fields[0], fields[1], fields[2]};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(parts[i].Head.contains("name=\"" + QByteArray(textFields[i].Name) + "\"")) << parts[i].Head.toStdString();
        EXPECT_TRUE(parts[i].Head.contains("charset=UTF-8")) << parts[i].Head.toStdString();
        EXPECT_TRUE(parts[i].Head.contains("Content-Transfer-Encoding: binary")) << parts[i].Head.toStdString();
        EXPECT_EQ(QString::fromUtf8(parts[i].Body).toStdString(), textFields[i].Expected.toStdString()) << textFields[i].Name;
    }

    // A song with a cover: the studio's start-up gives the output the album art, sent as a file
    // field in place of "%ALBUMART".
    ticket = nullptr;
    Ref<ILoggingTicket> withCover = station.Start(2);
    QList<TPart> coverParts;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& request : server.Requests())
            if (request.Path == u"/multi"_s && request.Body.contains(QByteArray("Third Rail")))
                coverParts = SplitMultipart(request.Body, "--" + request.Headers[u"content-type"_s].section(u"boundary="_s, 1).toLatin1());
        return !coverParts.isEmpty();
    })) << SystemLogTexts(station.instance()).join(u'\n').toStdString();
    ASSERT_EQ(coverParts.size(), 4);
    const QByteArray head = coverParts[3].Head;
    EXPECT_TRUE(head.contains("name=\"cover\"; filename=\"albumart.jpg\"")) << head.toStdString();
    EXPECT_TRUE(head.contains("Content-Type: image/jpeg")) << head.toStdString();
    EXPECT_TRUE(head.contains("Content-Transfer-Encoding: binary")) << head.toStdString();
    EXPECT_FALSE(TSongFiles::Cover().isEmpty());
    EXPECT_EQ(coverParts[3].Body, TSongFiles::Cover());
}

// Reading a song's cover opens and parses its audio file: that happens on the multipart output's
// own worker, so a slow read holds up no other output's report of the same item.
TEST_F(NowPlayingLogs, TheAlbumArtIsReadOnTheMultipartOutputsOwnWorker)
{
    TRecordingServer server;
    if (!server.Started())
        GTEST_SKIP() << server.Error().toStdString();
    std::atomic<bool> read{false};
    TStation station(LoggingIni({
        {u"HTTPPOSTMultipart"_s, {u"BaseURL="_s + server.Url(u"/multi"_s), u"Param0=cover"_s, u"Value0=%ALBUMART"_s}},
        {u"HTTPGET"_s, {u"BaseURL="_s + server.Url(u"/get"_s), u"Param0=title"_s, u"Value0=%b"_s}},
    }));
    // The start-up's source, made slow; put back before the station goes.
    const TNowPlayingAlbumArtSource startupSource = NowPlayingAlbumArtSource();
    ASSERT_TRUE(startupSource);
    struct TRestore {
        TNowPlayingAlbumArtSource Source;
        ~TRestore() { SetNowPlayingAlbumArtSource(Source); }
    } restore{startupSource};
    SetNowPlayingAlbumArtSource([&read, startupSource](IInstanceData* iInstance, const QString& iFilename,
                                                       QString& oMimeType, QByteArray& oData) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const bool found = startupSource(iInstance, iFilename, oMimeType, oData);
        read = true;
        return found;
    });
    Ref<ILoggingTicket> ticket = station.Start(2);
    const auto arrived = [&](const QString& iPath) {
        for (const auto& request : server.Requests())
            if (request.Path.section(u'?', 0, 0) == iPath)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor([&] { return arrived(u"/get"_s); })) << SystemLogTexts(station.instance()).join(u'\n').toStdString();
    EXPECT_FALSE(read.load()) << "the GET output waited for the cover of the multipart output";
    ASSERT_TRUE(WaitFor([&] { return arrived(u"/multi"_s); })) << SystemLogTexts(station.instance()).join(u'\n').toStdString();
    EXPECT_TRUE(read.load());
    for (const auto& request : server.Requests()) {
        if (request.Path == u"/multi"_s) {
            EXPECT_TRUE(request.Body.contains(TSongFiles::Cover()));
        }
    }
}

// A slow server: the reports of one output still arrive one after the other in the order the
// items started, and the other outputs do not wait for it.
TEST_F(NowPlayingLogs, ASlowServerGetsTheReportsInOrderAndHoldsUpNoOtherOutput)
{
    TRecordingServer slow(700);
    TRecordingServer quick;
    if (!slow.Started() || !quick.Started())
        GTEST_SKIP() << slow.Error().toStdString() << quick.Error().toStdString();
    TStation station(LoggingIni({
        {u"HTTPPOST"_s, {u"BaseURL="_s + slow.Url(u"/np"_s), u"Param0=title"_s, u"Value0=%b"_s}},
        {u"HTTPGET"_s, {u"BaseURL="_s + quick.Url(u"/np"_s), u"Param0=title"_s, u"Value0=%b"_s}},
    }));
    const int kEvents = 8;
    QStringList expected;
    for (int i = 0; i < kEvents; ++i) {
        Ref<ILoggingTicket> ticket = station.Start(i % 3);
        expected << kSongs[i % 3].Title;
    }
    // Every quick report is in long before the slow server has answered half of its own.
    ASSERT_TRUE(WaitFor([&] { return quick.Requests().size() >= kEvents; }, 20000));
    EXPECT_LT(slow.Requests().size(), kEvents / 2) << "the quick output waited for the slow one";
    ASSERT_TRUE(WaitFor([&] { return slow.Requests().size() >= kEvents; }, 30000));
    QStringList slowTitles, quickTitles;
    for (const auto& request : slow.Requests())
        slowTitles << FormValue(request.Body, u"title"_s);
    for (const auto& request : quick.Requests())
        quickTitles << FormValue(request.Path.section(u'?', 1).toLatin1(), u"title"_s);
    EXPECT_EQ(slowTitles, expected);
    EXPECT_EQ(quickTitles, expected);
}

// Credentials never reach a log line: the user information of an address, a password or partner
// key in its query, a connection string's password.
TEST(NowPlayingRedaction, AddressesAndConnectionStringsLoseTheirCredentials)
{
    struct TCase {
        QString Target;
        QString Expected;
    };
    const TCase cases[] = {
        {u"http://user:pw@host:8000/admin.cgi?mode=updinfo&pass=hush&song=A"_s, u"http://***@host:8000/admin.cgi?mode=updinfo&pass=***&song=A"_s},
        {u"https://h/p?login=me&password=hush&type=import"_s, u"https://h/p?login=me&password=***&type=import"_s},
        {u"http://h/Playing.ashx?partnerId=1&PartnerKey=k3y&id=s"_s, u"http://h/Playing.ashx?partnerId=1&PartnerKey=***&id=s"_s},
        {u"http://h/np?passage=keep&compass=keep"_s, u"http://h/np?passage=keep&compass=keep"_s},
        {u"http://h/np#pass=frag"_s, u"http://h/np#pass=frag"_s},
        {u"DriverID=PG;Server=db;User_Name=np;Password=hush"_s, u"DriverID=PG;Server=db;User_Name=np;Password=***"_s},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RedactLogTarget(c.Target).toStdString(), c.Expected.toStdString()) << c.Target.toStdString();
}

TEST_F(NowPlayingLogs, FailedRequestsAreLoggedWithoutPasswordsAndTheOutputGoesOn)
{
    TRecordingServer server;
    if (!server.Started())
        GTEST_SKIP() << server.Error().toStdString();
    // A port nobody listens on: take one the system gave and let it go again.
    QString closed;
    {
        TRecordingServer gone;
        closed = gone.Url(QString());
    }
    TStation station(LoggingIni({
        {u"HTTPGET"_s, {u"BaseURL="_s + closed + u"/np"_s, u"User=np"_s, u"Password=UserSecret1"_s, u"Param0=password"_s,
                        u"Value0=QuerySecret2"_s}},
        {u"Shoutcast"_s, {u"URL="_s + closed, u"Password=AdminSecret3"_s, u"LogFormat=%a - %b"_s}},
        {u"HTTPPOSTMultipart"_s, {u"BaseURL="_s + closed + u"/m"_s, u"User=np"_s, u"Password=UserSecret4"_s, u"Param0=a"_s, u"Value0=%a"_s}},
        {u"Shoutcast"_s, {u"URL="_s + server.Url(QString()), u"Password=AdminSecret5"_s, u"LogFormat=%a - %b"_s}},
    }));
    Ref<ILoggingTicket> first = station.Start(0);
    ASSERT_TRUE(WaitFor([&] { return SystemLogTexts(station.instance(), lcError).size() >= 3; }))
        << SystemLogTexts(station.instance()).join(u'\n').toStdString();
    first = nullptr;
    Ref<ILoggingTicket> second = station.Start(1);
    ASSERT_TRUE(WaitFor([&] { return SystemLogTexts(station.instance(), lcError).size() >= 6; }));
    const QStringList errors = SystemLogTexts(station.instance(), lcError);
    for (const QString& line : SystemLogTexts(station.instance()))
        for (const char* secret : {"UserSecret1", "QuerySecret2", "AdminSecret3", "UserSecret4", "AdminSecret5"})
            EXPECT_FALSE(line.contains(QLatin1String(secret))) << line.toStdString();
    EXPECT_TRUE(errors.join(u'\n').contains(u"HTTP call to "_s)) << errors.join(u'\n').toStdString();

    // The Shoutcast title update: the password and the title in the query of admin.cgi, in the
    // 8-bit code page; no basic authentication.
    ASSERT_TRUE(WaitFor([&] { return server.Requests().size() >= 2; }));
    const auto request = server.Requests().at(0);
    EXPECT_EQ(request.Method, u"GET"_s);
    EXPECT_EQ(request.Path.section(u'?', 0, 0), u"/admin.cgi"_s);
    EXPECT_FALSE(request.Headers.contains(u"authorization"_s));
    const QByteArray query = request.Path.section(u'?', 1).toLatin1();
    EXPECT_TRUE(query.startsWith("mode=updinfo&pass=AdminSecret5&song=")) << query.toStdString();
    EXPECT_EQ(QString::fromLatin1(QByteArray::fromPercentEncoding(QString::fromLatin1(query).section(u'=', 3).toLatin1())).toStdString(),
              (kSongs[0].Artist + u" - "_s + kSongs[0].Title).toStdString());
}

// ---------------------------------------------------------------------------------------------
// Web services

// Local wall-clock times to UTC in a zone with daylight saving time: the repeated hour counts as
// standard time, a time in the skipped hour moves on to the first valid moment (it used to be
// refused and the report lost).
TEST(NowPlayingWebServices, RadioplayerStartTimesTurnIntoUTCAcrossDaylightSavingAndMidnight)
{
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    struct TCase {
        const char* What;
        const char* Local;
        const char* UTC;
    };
    const TCase cases[] = {
        {"winter", "2026-01-15T12:00:00", "2026-01-15T11:00:00"},
        {"summer", "2026-07-15T12:00:00", "2026-07-15T10:00:00"},
        {"before the gap", "2026-03-29T01:59:59", "2026-03-29T00:59:59"},
        {"in the gap", "2026-03-29T02:30:00", "2026-03-29T01:00:00"},
        {"gap's first second", "2026-03-29T02:00:00", "2026-03-29T01:00:00"},
        {"after the gap", "2026-03-29T03:00:00", "2026-03-29T01:00:00"},
        {"repeated hour: standard time", "2026-10-25T02:30:00", "2026-10-25T01:30:00"},
        {"after the repeated hour", "2026-10-25T03:00:00", "2026-10-25T02:00:00"},
        {"new year's midnight", "2027-01-01T00:00:00", "2026-12-31T23:00:00"},
        {"last second of the year", "2026-12-31T23:59:59", "2026-12-31T22:59:59"},
    };
    for (const TCase& c : cases) {
        const QDateTime local = QDateTime::fromString(QString::fromLatin1(c.Local), Qt::ISODate);
        const QDateTime utc = LocalWallTimeToUTC(local.date(), local.time(), berlin);
        EXPECT_EQ(utc.timeSpec(), Qt::UTC) << c.What;
        EXPECT_EQ(utc.toString(u"yyyy-MM-ddTHH:mm:ss"_s).toStdString(), c.UTC) << c.What;
    }
}

// The output's own start time: the event's wall-clock reading moved on by the delay, then given
// to the zone. A due time inside the hour skipped in spring is the moment the clocks went
// forward; one in the repeated autumn hour is standard time.
TEST(NowPlayingWebServices, TheRadioplayerStartTimeAddsTheDelayOnTheWallClock)
{
    TTimeZoneGuard zone("Europe/Berlin");
    struct TCase {
        const char* What;
        TDateTime Event;
        int Delay;
        const char* UTC;
    };
    const TCase cases[] = {
        {"due inside the spring gap", EncodeDateTime(2026, 3, 29, 1, 59, 50), 30, "2026-03-29T01:00:00"},
        {"due after the spring gap", EncodeDateTime(2026, 3, 29, 3, 0, 10), 30, "2026-03-29T01:00:40"},
        {"due in the repeated autumn hour", EncodeDateTime(2026, 10, 25, 1, 59, 50), 30, "2026-10-25T01:00:20"},
        {"no delay, winter", EncodeDateTime(2026, 1, 5, 12, 0, 0), 0, "2026-01-05T11:00:00"},
    };
    for (const TCase& c : cases) {
        const QDateTime start = RadioplayerStartTime(c.Event, c.Delay);
        EXPECT_EQ(start.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss"_s).toStdString(), c.UTC) << c.What;
    }
}

TEST_F(NowPlayingLogs, TheWebServicesGetTheirRequestsAsTheServicesDefineThem)
{
    TRecordingServer server;
    if (!server.Started())
        GTEST_SKIP() << server.Error().toStdString();
    // Both settings are the process's: put back when the test ends, however it ends.
    struct TRestoreServices {
        QString Address = TTuneInLogInterface::ServiceAddress();
        QString Scheme = WebServiceScheme();
        ~TRestoreServices()
        {
            TTuneInLogInterface::SetServiceAddress(Address);
            SetWebServiceScheme(Scheme);
        }
    } restoreServices;
    TTuneInLogInterface::SetServiceAddress(server.Url(u"/tunein"_s));
    SetWebServiceScheme(u"http"_s);
    const QString hostPort = u"127.0.0.1:%1"_s.arg(server.Port());
    TStation station(LoggingIni({
        {u"TuneIn"_s, {u"PartnerID=P1"_s, u"PartnerKey=TuneKey9"_s, u"StationID=s123"_s, u"Scope=OnStart"_s}},
        {u"Radioplayer"_s, {u"Host="_s + hostPort + u"/rp1"_s, u"User=rp"_s, u"Password=RpSecret"_s, u"StationID=900"_s,
                            u"Delay=30"_s, u"DescriptionFormat=next: %+a - %+b"_s}},
        {u"Radioplayer2"_s, {u"URL="_s + server.Url(u"/rp2?drop=1"_s), u"StationID=900"_s, u"StationUID=uid-7"_s}},
        {u"MediaBroadcastPAD"_s, {u"Host=127.0.0.1"_s, u"Port=%1"_s.arg(server.Port()), u"Login=dab"_s,
                                  u"Password=PadSecret"_s, u"DLSFormat=%a & %b = on air"_s}},
        {u"PanedaAPI"_s, {u"URL="_s + server.Url(u"/paneda"_s), u"Token=tok en+/="_s}},
    }));
    station.Item(0)->SetItemType(SendalonTypes::pitMusic);
    station.Item(1)->SetItemType(SendalonTypes::pitJingle);
    const QDateTime started = QDateTime::currentDateTimeUtc();
    Ref<ILoggingTicket> music = station.Start(0);
    ASSERT_TRUE(WaitFor([&] { return server.Requests().size() >= 4; })) << SystemLogTexts(station.instance()).join(u'\n').toStdString();
    Ref<ILoggingTicket> jingle = station.Start(1);
    // The Radioplayer V1 report is due 30 s later: it is posted then.
    QMap<QString, QList<TRecordingServer::TRequest>> byPath;
    ASSERT_TRUE(WaitFor([&] {
        byPath.clear();
        for (const auto& request : server.Requests())
            byPath[request.Path.section(u'?', 0, 0)] << request;
        return byPath[u"/tunein/Playing.ashx"_s].size() >= 2 && byPath.contains(u"/rp1/ingestor/metadata/v1/np/"_s);
    }, 60000)) << byPath.keys().join(u' ').toStdString();

    // TuneIn: the item's tags, no templates; a jingle is a commercial.
    const auto tunein = byPath[u"/tunein/Playing.ashx"_s];
    const QString first = tunein[0].Path.section(u'?', 1);
    EXPECT_TRUE(first.startsWith(u"partnerId=P1&partnerKey=TuneKey9&id=s123&title="_s)) << first.toStdString();
    EXPECT_EQ(QUrlQuery(first).queryItemValue(u"title"_s, QUrl::FullyDecoded), kSongs[0].Title);
    EXPECT_EQ(QUrlQuery(first).queryItemValue(u"artist"_s, QUrl::FullyDecoded), kSongs[0].Artist);
    EXPECT_TRUE(first.contains(u"&album=&"_s) || first.endsWith(u"&album="_s)) << first.toStdString();
    EXPECT_FALSE(first.contains(u"commercial"_s));
    EXPECT_TRUE(tunein[1].Path.endsWith(u"&commercial=true"_s)) << tunein[1].Path.toStdString();

    // Radioplayer V1: a form with basic authentication; the start time 30 s after the event, UTC.
    const auto rp1 = byPath[u"/rp1/ingestor/metadata/v1/np/"_s][0];
    EXPECT_EQ(rp1.Method, u"POST"_s);
    EXPECT_EQ(rp1.Headers[u"authorization"_s], u"Basic "_s + QString::fromLatin1(QByteArray("rp:RpSecret").toBase64()));
    const QStringList names = [&] {
        QStringList result;
        for (const QByteArray& pair : rp1.Body.split('&'))
            result << QString::fromLatin1(pair.left(pair.indexOf('=')));
        return result;
    }();
    EXPECT_EQ(names, (QStringList{u"rpId"_s, u"startTime"_s, u"duration"_s, u"title"_s, u"artist"_s, u"description"_s}));
    EXPECT_EQ(FormValue(rp1.Body, u"duration"_s), u"0"_s);
    // The form is UTF-8: a title beyond Latin-1 ("東京") arrives whole, "ü" as two bytes.
    EXPECT_EQ(FormValue(rp1.Body, u"title"_s).toStdString(), kSongs[0].Title.toStdString()) << rp1.Body.toStdString();
    EXPECT_EQ(FormValue(rp1.Body, u"artist"_s).toStdString(), kSongs[0].Artist.toStdString()) << rp1.Body.toStdString();
    EXPECT_TRUE(rp1.Body.contains("%C3%BC")) << rp1.Body.toStdString();
    EXPECT_EQ(FormValue(rp1.Body, u"description"_s).toStdString(),
              (u"next: "_s + kSongs[1].Artist + u" - "_s + kSongs[1].Title).toStdString());
    QDateTime startTime = QDateTime::fromString(FormValue(rp1.Body, u"startTime"_s), u"yyyy-MM-ddTHH:mm:ss"_s);
    startTime.setTimeSpec(Qt::UTC);
    ASSERT_TRUE(startTime.isValid()) << rp1.Body.toStdString();
    EXPECT_NEAR(double(started.secsTo(startTime)), 30.0, 5.0) << rp1.Body.toStdString();

    // Radioplayer V2: the station UID instead of the ID, the fields in the query of an empty POST.
    const auto rp2 = byPath[u"/rp2"_s][0];
    EXPECT_EQ(rp2.Method, u"POST"_s);
    EXPECT_TRUE(rp2.Body.isEmpty());
    const QString rp2Query = rp2.Path.section(u'?', 1);
    EXPECT_TRUE(rp2Query.startsWith(u"rpuid=uid-7&startTime="_s)) << rp2Query.toStdString();
    EXPECT_FALSE(rp2Query.contains(u"drop=1"_s));
    EXPECT_EQ(FormValue(rp2Query.toLatin1(), u"title"_s), kSongs[0].Title);

    // PAD: the DLS text with "&" and "=" percent-encoded.
    const auto pad = byPath[u"/"_s][0];
    const QString padQuery = pad.Path.section(u'?', 1);
    EXPECT_TRUE(padQuery.startsWith(u"login=dab&password=PadSecret&type=import&really=1&content="_s)) << padQuery.toStdString();
    const QByteArray content = padQuery.section(u"content="_s, 1).toLatin1();
    EXPECT_FALSE(content.contains('&') || content.contains('=')) << content.toStdString();
    EXPECT_EQ(QString::fromLatin1(QByteArray::fromPercentEncoding(content)).toStdString(),
              (kSongs[0].Artist + u" & "_s + kSongs[0].Title + u" = on air"_s).toStdString());

    // PANEDA: JSON with a bearer token exactly as configured.
    const auto paneda = byPath[u"/paneda"_s][0];
    EXPECT_EQ(paneda.Headers[u"authorization"_s], u"Bearer tok en+/="_s);
    EXPECT_EQ(paneda.Headers[u"content-type"_s], u"application/json"_s);
    EXPECT_EQ(paneda.Body.toStdString(),
              R"({
  "mimeType": "text/plain",
  "text": "Ann & O'Brien - 100% \"Grün\" <Licht>"
})");
}

// The Icecast of the tests shows the title the output sets on a mount a source feeds.
TEST_F(NowPlayingLogs, TheIcecastStatusPageShowsTheTitleTheOutputSets)
{
    if (!streamtest::TIcecast::Available())
        GTEST_SKIP() << "icecast2 is not installed";
    streamtest::TIcecast icecast;
    ASSERT_TRUE(icecast.Start());
    // A source of the test's own on the mount: ffmpeg sending a tone in real time.
    QProcess source;
    source.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-re"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=120"_s,
                               u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"64k"_s, u"-content_type"_s, u"audio/mpeg"_s, u"-f"_s, u"mp3"_s,
                               u"icecast://source:%1@127.0.0.1:%2/np.mp3"_s.arg(icecast.Password()).arg(icecast.Port())});
    ASSERT_TRUE(source.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([&] { return !icecast.Title(u"/np.mp3"_s).isEmpty(); }, 20000)) << "the source did not come up";

    // The mount given without its slash; the admin credentials as basic authentication.
    TStation station(LoggingIni({{u"Icecast2"_s, {u"URL=127.0.0.1:%1"_s.arg(icecast.Port()), u"Mount=np.mp3"_s, u"User=admin"_s,
                                                   u"Password=admin-"_s + icecast.Password(), u"LogFormat=%a - %b / next: %+b"_s}}}));
    Ref<ILoggingTicket> ticket = station.Start(0);
    const QString expected = kSongs[0].Artist + u" - "_s + kSongs[0].Title + u" / next: "_s + kSongs[1].Title;
    EXPECT_TRUE(WaitFor([&] { return icecast.Title(u"/np.mp3"_s) == expected; }, 20000))
        << icecast.Title(u"/np.mp3"_s).toStdString() << "\n" << SystemLogTexts(station.instance()).join(u'\n').toStdString();
    ticket = nullptr;
    Ref<ILoggingTicket> next = station.Start(1);
    // The status page writes characters beyond ASCII as numeric references.
    const auto shown = [&] {
        QString title = icecast.Title(u"/np.mp3"_s);
        static const QRegularExpression REFERENCE(u"&#(\\d+);"_s);
        for (QRegularExpressionMatch m = REFERENCE.match(title); m.hasMatch(); m = REFERENCE.match(title))
            title.replace(m.capturedStart(), m.capturedLength(), QChar(char16_t(m.captured(1).toInt())));
        return title;
    };
    EXPECT_TRUE(WaitFor([&] { return shown() == kSongs[1].Artist + u" - "_s + kSongs[1].Title + u" / next: "_s + kSongs[2].Title; }, 20000))
        << shown().toStdString();
    source.kill();
    source.waitForFinished(5000);
}

// The variable language with the items that follow reaches the encoder connections' stream titles
// too: an Icecast connection whose LogFormat looks one item ahead shows the next item of the
// engine's first playlist on the server's status page.
TEST_F(NowPlayingLogs, AnEncoderConnectionsTitleNamesTheNextItemOfTheEnginesPlaylist)
{
    if (!streamtest::TIcecast::Available())
        GTEST_SKIP() << "icecast2 is not installed";
    streamtest::TIcecast icecast;
    ASSERT_TRUE(icecast.Start());
    streamtest::TStreamingBed bed;
    TInstanceData* instance = bed.instance();
    // Playout as the studio starts it, the songs in the engine's first playlist.
    Ref<IPlayoutModule> playout;
    for (int i = 0; instance->GetModules() && i < instance->GetModules()->GetCount() && !playout; ++i)
        playout = QueryRef<IPlayoutModule>(instance->GetModules()->GetItem(i).get());
    ASSERT_TRUE(playout);
    playout->InitializePlayout();
    Ref<IPlaybackControl> control = playout->GetEngine()->GetPlaybackControl(0);
    IFactory* factory = instance->GetFactory();
    std::vector<Ref<IPlaylistItem>> items;
    for (const QString& name : TSongFiles::Files()) {
        items.push_back(QueryRef<IPlaylistItem>(factory->CreateFilePlaylistItem(name, factory->GetDefaultImportTasks()).get()));
        control->Add(items.back().get());
    }
    ASSERT_TRUE(WaitFor([&] { return control->GetNextItems()->GetCount() >= 3; }));

    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(instance);
    encoder->GetInputChannel(EncoderTypes::eiPlayer)
        ->addChannel(streamtest::MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.3f));
    Ref<TIcecastEncoderConnection> mp3 =
        streamtest::MakeServerConnection<TIcecastEncoderConnection>(instance, icecast.Port(), icecast.Password());
    mp3->SetField(u"Mount"_s, u"next.mp3"_s);
    mp3->SetField(u"LogFormat"_s, u"%a - %b / next: %+b"_s);
    encoder->GetConnections()->Add(mp3.get());
    bed.StartRealTime();
    encoder->Connect(true);
    ASSERT_TRUE(WaitFor([&] { return mp3->GetState() == ecsConnected; }, 30000)) << bed.AllLogTexts().join(u'\n').toStdString();

    Ref<ILogger> logger = QueryRef<ILogger>(instance->GetLogger());
    Ref<ILoggingTicket> ticket = logger->StartLogEx(items[0].get(), 0, true, false);
    const QString expected = kSongs[0].Artist + u" - "_s + kSongs[0].Title + u" / next: "_s + kSongs[1].Title;
    EXPECT_TRUE(WaitFor([&] { return icecast.Title(u"/next.mp3"_s) == expected; }, 20000))
        << icecast.Title(u"/next.mp3"_s).toStdString();
    ticket = nullptr;
    encoder->Disconnect();
    bed.StopRealTime();
}

// Aircheck file names use the same language: the week number of the day the file starts.
TEST(NowPlayingAircheckNames, AnAircheckFileNameWithTheWeekExpands)
{
    streamtest::TStreamingBed bed;
    Ref<TBassStreamingEncoder> encoder = Create<TBassStreamingEncoder>(bed.instance());
    encoder->GetInputChannel(EncoderTypes::eiPlayer)
        ->addChannel(streamtest::MakeTone(bed.module()->GetEngine(), encoder->GetSamplerate(), 440, 0.5f));
    Ref<TAircheckEncoderConnection> aircheck = Create<TAircheckEncoderConnection>(bed.instance());
    aircheck->SetDirectory(bed.root() + u"/air"_s);
    aircheck->SetFilenameFormat(u"Week-%w-of-%Y"_s);
    aircheck->SetClock([&bed] { return bed.NowMs(); });
    encoder->GetConnections()->Add(aircheck.get());
    const QDate today = QDate::currentDate();
    encoder->Connect(true);
    ASSERT_EQ(aircheck->GetState(), ecsConnected);
    bed.Advance(2000);
    ASSERT_TRUE(aircheck->WaitIdle(10000));
    encoder->Disconnect();
    const QStringList files = aircheck->GetFiles();
    ASSERT_EQ(files.size(), 1);
    // A run across midnight may name the next day's week; either is the language's answer.
    QStringList expected;
    for (const QDate& day : {today, QDate::currentDate()})
        expected << u"Week-%1-of-%2"_s.arg(day.weekNumber()).arg(day.year());
    EXPECT_TRUE(expected.contains(QFileInfo(files[0]).completeBaseName())) << files[0].toStdString();
}
