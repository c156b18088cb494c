// The actions that reach outside the playlists, on instances the program's start-up makes:
// command texts reaching the live playout engine in order with their pause; downloads from the
// local HTTP, HTTPS and FTP fixture servers (directly and as a feed's first enclosure), what a
// failed or broken transfer leaves behind, and that no log line or error shows a password; the
// e-mail action through a recording mail module; the stored forms.
#include "app/factory/module_registry.h"
#include "app/http/http_client.h"
#include "app/remote/remote_controller.h"
#include "classes/system/station_clock.h"
#include "classes/threads/message_queue.h"
#include "classes/xml/sxml.h"
#include "tools/actions/action_list.h"
#include "tools/actions/outside_actions.h"
#include "tools/expand/service_seams.h"

#include "../app/http_fixture_require.h"
#include "../app/startup_instance.h"
#include "../classes/test_instance.h"  // WaitUntil
#include "../log_texts.h"
#include "../playout/playout_engine_bed.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;

namespace {

QByteArray ReadAll(const QString& iPath)
{
    QFile file(iPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteAll(const QString& iPath, const QByteArray& iBytes)
{
    QFile file(iPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(iBytes) == iBytes.size());
}

// An action read from its stored element, as a list file gives it.
Ref<IAction> ReadAction(IInstanceData* iInstance, const QString& iElement)
{
    Ref<TActionList> list = Create<TActionList>(iInstance);
    list->LoadFromXML(
        CreateXMLDocFromXML(u"<ActionList>"_s + iElement + u"</ActionList>"_s)->GetDocumentElement().get());
    return list->GetActionCount() == 1 ? list->GetItem(0) : Ref<IAction>();
}

QString ErrorOf(IAction& iAction, int iTimeOffset = 0)
{
    try {
        iAction.Execute(0, iTimeOffset);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Execute command

// Every MSG_EXECUTE with the time it arrived.
class TExecuteRecorder {
public:
    explicit TExecuteRecorder(IInstanceData* iInstance) : fQueue(iInstance, u"ExecuteRecorder"_s, false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            if (iMessage.MessageType != MSG_EXECUTE)
                return;
            std::lock_guard lock(fMutex);
            fSeen.push_back({iMessage.Data.value(0).toString(), std::chrono::steady_clock::now()});
        });
        fQueue.SubscribeToMessage(MSG_EXECUTE);
    }
    struct TSeen {
        QString Command;
        std::chrono::steady_clock::time_point At;
    };
    std::vector<TSeen> Seen()
    {
        std::lock_guard lock(fMutex);
        return fSeen;
    }

private:
    std::mutex fMutex;
    std::vector<TSeen> fSeen;
    // Last: it stops delivering before what it fills goes.
    TThreadMessageQueue fQueue;
};

TEST(ExecuteCommandAction, PostsTheCommandsInOrderAndWaitsOutTheSleepInItsThread)
{
    playouttest::TEngineBed bed("[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n");
    Ref<IPlayoutEngine> engine = bed.Start();
    Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
    control->Add(bed.control().Item(u"A"_s, 30, 0.1f).get());
    control->Add(bed.control().Item(u"B"_s, 30, 0.1f).get());
    // Assist mode: the players take the first items, and PLAYLIST 1 NEXT starts the first once
    // it is loaded (a player still loading is not started: on a loaded machine the command
    // could come before the load had ended).
    ASSERT_TRUE(WaitUntil([&] {
        bed.control().Pull(480);
        return control->GetPlayer(0)->GetState() == psLoaded;
    }));
    TExecuteRecorder recorder(bed.instance());

    Ref<IAction> action = ReadAction(
        bed.instance(), u"<Action Class=\"ExecuteCommand\"><Command>PLAYLIST 1 NEXT;SLEEP 50;PLAYLIST 1 STOP</Command></Action>"_s);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->GetCaption(), u"Execute command (PLAYLIST 1 NEXT;SLEEP 50;PLAYLIST 1 STOP)"_s);
    // An action list's worker is a thread of its own: the pause is waited out there.
    std::chrono::steady_clock::time_point began;
    std::chrono::steady_clock::time_point returned;
    std::thread worker([&] {
        began = std::chrono::steady_clock::now();
        action->Execute(0, 0);
        returned = std::chrono::steady_clock::now();
    });
    worker.join();
    EXPECT_GE(returned - began, std::chrono::milliseconds(50));

    ASSERT_TRUE(WaitUntil([&] { return recorder.Seen().size() >= 2; }));
    const std::vector<TExecuteRecorder::TSeen> seen = recorder.Seen();
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].Command, u"PLAYLIST 1 NEXT"_s);
    EXPECT_EQ(seen[1].Command, u"PLAYLIST 1 STOP"_s);
    // The second command went out only after the pause (it cannot arrive before it was sent).
    EXPECT_GE(seen[1].At - began, std::chrono::milliseconds(50));

    // The playlist's own handler took the first command: A plays.
    EXPECT_TRUE(WaitUntil([&] {
        bed.control().Pull(480);
        Ref<IPlayerControl> player = control->GetPlayer(0);
        return player->GetState() == psPlaying && player->GetItem()->GetTitle() == u"A"_s;
    }));
}

TEST(ExecuteCommandAction, ExpandsItsVariablesWithTheRunsOffset)
{
    playouttest::TEngineBed bed("[General]\nPlaylistCount=1\n");
    TExecuteRecorder recorder(bed.instance());
    // The bed's clock stands at noon; an hour of the action and ten minutes of the run.
    Ref<IAction> action = ReadAction(bed.instance(),
                                     u"<Action Class=\"ExecuteCommand\"><TimeOffset>3600</TimeOffset><Options><Option "
                                     "Name=\"UseVariables\" Value=\"on\"/></Options><Command>NEWS %T{hh:nn}</Command></Action>"_s);
    ASSERT_TRUE(action);
    std::thread([&] { action->Execute(0, 600); }).join();
    ASSERT_TRUE(WaitUntil([&] { return !recorder.Seen().empty(); }));
    EXPECT_EQ(recorder.Seen().front().Command, u"NEWS 13:10"_s);
}

// ---------------------------------------------------------------------------------------------
// Download

class DownloadActionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fFtpRoot = new QTemporaryDir();
        QDir(fFtpRoot->path()).mkpath(u"news"_s);
        QFile file(QDir(fFtpRoot->path()).filePath(u"news/bulletin.mp3"_s));
        if (file.open(QIODevice::WriteOnly))
            file.write(FixturePattern(0, kFtpSize));
        fHttp = new THTTPTestServer();
        fHttps = new THTTPTestServer(true);
        fFtp = new TFTPTestServer(fFtpRoot->path());
    }
    static void TearDownTestSuite()
    {
        delete fHttp;
        delete fHttps;
        delete fFtp;
        delete fFtpRoot;
        fHttp = fHttps = nullptr;
        fFtp = nullptr;
        fFtpRoot = nullptr;
    }

    DownloadActionTest()
        : fInstance(OfflineStartup(u"[Options]\nTempDir=%1\n"_s.arg(fTemp.path()).toUtf8()))
    { }

    void SetUp() override
    {
        RequireStarted(*fHttp, "HTTP");
        RequireStarted(*fHttps, "HTTPS");
        RequireStarted(*fFtp, "FTP");
        SetDefaultHTTPCAFile(fHttps->CAFile());
    }
    void TearDown() override { SetDefaultHTTPCAFile(QString()); }

    QString Local(const QString& iName) const { return QDir(fFiles.path()).filePath(iName); }

    // A download action as stored: the element's text values are escaped here.
    Ref<IAction> Download(const QString& iURL, const QString& iLocal, const QString& iType = u"Direct"_s,
                          const QString& iUser = {}, const QString& iPassword = {})
    {
        Ref<IAction> action = ReadAction(fInstance.get(), u"<Action Class=\"DownloadFile\"/>"_s);
        Ref<IDownloadFileAction> download = QueryRef<IDownloadFileAction>(action);
        if (!download)
            return {};
        download->SetDownloadType(iType == u"Atom"_s ? DownloadFileAction::dtAtom : DownloadFileAction::dtDirect);
        download->SetURL(iURL);
        download->SetLocalFilename(iLocal);
        download->SetUser(iUser);
        download->SetPassword(iPassword);
        return action;
    }

    // A feed served by the fixture, with one enclosure per address.
    static QString Feed(const QString& iXML)
    {
        QUrlQuery query;
        query.addQueryItem(u"charset"_s, u"utf-8"_s);
        query.addQueryItem(u"text"_s, QString(iXML).replace(u"+"_s, u"%2B"_s));
        return fHttp->URL(u"/charset?"_s + query.toString(QUrl::FullyEncoded));
    }
    static QString Items(const QStringList& iEnclosures)
    {
        QString items;
        for (const QString& url : iEnclosures)
            items += u"<item><title>x</title><enclosure url=\"%1\" length=\"1\" type=\"audio/mpeg\"/></item>"_s.arg(
                QString(url).replace(u"&"_s, u"&amp;"_s));
        return u"<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>News</title>"_s + items
             + u"</channel></rss>"_s;
    }

    // What the instance's temporary folder holds.
    QStringList TempFiles() const { return QDir(fTemp.path()).entryList(QDir::Files | QDir::Hidden); }
    // What the destination folder holds besides the named files.
    QStringList StrayFiles(const QStringList& iKnown) const
    {
        QStringList files = QDir(fFiles.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& known : iKnown)
            files.removeAll(known);
        return files;
    }
    QStringList Log() { return SystemLogTexts(fInstance.get()); }

    static constexpr std::int64_t kFtpSize = 777777;
    static THTTPTestServer* fHttp;
    static THTTPTestServer* fHttps;
    static TFTPTestServer* fFtp;
    static QTemporaryDir* fFtpRoot;

    QTemporaryDir fTemp;
    QTemporaryDir fFiles;
    TStartupInstance fInstance;
};

THTTPTestServer* DownloadActionTest::fHttp = nullptr;
THTTPTestServer* DownloadActionTest::fHttps = nullptr;
TFTPTestServer* DownloadActionTest::fFtp = nullptr;
QTemporaryDir* DownloadActionTest::fFtpRoot = nullptr;

TEST_F(DownloadActionTest, FetchesOverHttpHttpsAndFtpAndFromTheFirstItemOfAFeed)
{
    const int ftpPort = fFtp->Port();
    const QString httpsUpper = fHttps->URL(u"/data?size=250000"_s).replace(u"https://"_s, u"HTTPS://"_s);
    struct TCase {
        QString Name;
        QString URL;
        QString Type;
        QString User;
        QString Password;
        QByteArray Expected;
        QString FtpLogin;  // the login the FTP server saw, when it is an FTP case
    };
    const TCase cases[] = {
        {u"http"_s, fHttp->URL(u"/data?size=300000"_s), u"Direct"_s, {}, {}, FixturePattern(0, 300000), {}},
        {u"https, scheme in capitals"_s, httpsUpper, u"Direct"_s, {}, {}, FixturePattern(0, 250000), {}},
        {u"chunked"_s, fHttp->URL(u"/chunked?size=200000&chunk=7000"_s), u"Direct"_s, {}, {}, FixturePattern(0, 200000), {}},
        {u"http, user and password of the action"_s, fHttp->URL(u"/basic?user=station&password=p%40ss"_s), u"Direct"_s,
         u"station"_s, u"p@ss"_s, "welcome", {}},
        {u"ftp, port in the address, user and password of the action"_s,
         u"ftp://127.0.0.1:%1/news/bulletin.mp3"_s.arg(ftpPort), u"Direct"_s, QString::fromLatin1(TFTPTestServer::USER),
         QString::fromLatin1(TFTPTestServer::PASSWORD), FixturePattern(0, kFtpSize), u"station\tsecret"_s},
        {u"ftp, user and password in the address"_s,
         u"FTP://station:secret@127.0.0.1:%1/news/bulletin.mp3"_s.arg(ftpPort), u"Direct"_s, {}, {},
         FixturePattern(0, kFtpSize), u"station\tsecret"_s},
        {u"feed with several items: the first in document order"_s,
         Feed(Items({fHttp->URL(u"/data?size=1000"_s), fHttp->URL(u"/data?size=2000"_s),
                     fHttp->URL(u"/data?size=3000"_s)})),
         u"Atom"_s, {}, {}, FixturePattern(0, 1000), {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString local = Local(u"bulletin.mp3"_s);
        WriteAll(local, "the bulletin of the hour before");
        // A player that opened the old bulletin goes on reading the old one whole.
        QFile reader(local);
        ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
        const int loginsBefore = int(fFtp->Logins().size());

        Ref<IAction> action = Download(c.URL, local, c.Type, c.User, c.Password);
        ASSERT_TRUE(action);
        EXPECT_EQ(ErrorOf(*action), QString());
        const QByteArray got = ReadAll(local);
        EXPECT_EQ(got.size(), c.Expected.size());
        EXPECT_TRUE(got == c.Expected);
        EXPECT_EQ(reader.readAll(), QByteArray("the bulletin of the hour before"));
        if (!c.FtpLogin.isEmpty()) {
            const QStringList logins = fFtp->Logins();
            ASSERT_GT(logins.size(), loginsBefore);
            EXPECT_EQ(logins.last(), c.FtpLogin);
        }
        EXPECT_EQ(TempFiles(), QStringList());
        EXPECT_EQ(StrayFiles({u"bulletin.mp3"_s}), QStringList());
    }
    const QStringList info = SystemLogTexts(fInstance.get(), SendalonTypes::lcInfo);
    EXPECT_EQ(info.filter(u"Download of "_s).size(), std::size(cases));
    EXPECT_EQ(info.filter(u"Current item is: %1"_s.arg(fHttp->URL(u"/data?size=1000"_s))).size(), 1);
}

TEST_F(DownloadActionTest, ANewFileInAFolderOnAnotherFileSystemIsWrittenBesideItAndRenamed)
{
    struct stat temp {};
    struct stat shm {};
    if (::stat(QFile::encodeName(fTemp.path()).constData(), &temp) != 0
        || ::stat("/dev/shm", &shm) != 0 || temp.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    QTemporaryDir other(u"/dev/shm/outside-actions-XXXXXX"_s);
    ASSERT_TRUE(other.isValid());
    const QString local = QDir(other.path()).filePath(u"bulletin.mp3"_s);
    WriteAll(local, "old");
    ::chmod(QFile::encodeName(local).constData(), 0640);
    QFile reader(local);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    Ref<IAction> action = Download(fHttp->URL(u"/data?size=2500000"_s), local);
    EXPECT_EQ(ErrorOf(*action), QString());
    EXPECT_TRUE(ReadAll(local) == FixturePattern(0, 2500000));
    EXPECT_EQ(reader.readAll(), QByteArray("old"));
    EXPECT_EQ(QDir(other.path()).entryList(QDir::Files | QDir::Hidden), QStringList {u"bulletin.mp3"_s});
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(local).constData(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0640U);
    EXPECT_EQ(TempFiles(), QStringList());
}

TEST_F(DownloadActionTest, AFailedDownloadLeavesTheLocalFileAndNoTemporaryFileAndSaysWhy)
{
    const QString secretFeed
        = Feed(u"<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY place SYSTEM \"file:///etc/hostname\">]>"
               "<rss><channel><item><enclosure url=\"&place;\"/></item></channel></rss>"_s);
    const QString emptyFeed = Feed(u"<rss version=\"2.0\"><channel><title>quiet</title><item/></channel></rss>"_s);
    struct TCase {
        QString Name;
        QString URL;
        QString Type;
        QString Local;  // "-": no local file name
        QString Error;  // the start of the error text
    };
    const TCase cases[] = {
        {u"transfer broken off halfway"_s, fHttp->URL(u"/broken?size=400000&cut=200000"_s), u"Direct"_s, {}, {}},
        {u"chunked transfer broken off"_s, fHttp->URL(u"/broken?size=400000&cut=200000&chunked=1"_s), u"Direct"_s, {}, {}},
        {u"error status"_s, fHttp->URL(u"/status?code=404"_s), u"Direct"_s, {}, {}},
        {u"unsupported protocol"_s, u"gopher://127.0.0.1/bulletin"_s, u"Direct"_s, {}, u"Protocol not supported: gopher"_s},
        {u"unsupported protocol, in capitals as written"_s, u"SFTP://127.0.0.1/bulletin"_s, u"Direct"_s, {},
         u"Protocol not supported: SFTP"_s},
        {u"feed over FTP"_s, u"ftp://127.0.0.1:%1/news/bulletin.mp3"_s.arg(fFtp->Port()), u"Atom"_s, {},
         u"Unsupported format and protocol"_s},
        {u"missing FTP file"_s, u"ftp://127.0.0.1:%1/news/none.mp3"_s.arg(fFtp->Port()), u"Direct"_s, {}, {}},
        {u"feed without enclosure"_s, emptyFeed, u"Atom"_s, {}, u"No items found"_s},
        {u"feed that is no XML"_s, fHttp->URL(u"/data?size=100"_s), u"Atom"_s, {}, u"The feed "_s},
        // The feed's own entity is never read: the address made of it is refused.
        {u"feed with an external entity"_s, secretFeed, u"Atom"_s, {}, u"The feed "_s},
        {u"no local file name"_s, fHttp->URL(u"/data?size=100"_s), u"Direct"_s, u"-"_s,
         u"No local filename was specified."_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString local = Local(u"bulletin.mp3"_s);
        WriteAll(local, "the bulletin of the hour before");
        Ref<IAction> action = Download(c.URL, c.Local == u"-"_s ? QString() : local, c.Type);
        ASSERT_TRUE(action);
        const QString error = ErrorOf(*action);
        EXPECT_FALSE(error.isEmpty());
        if (!c.Error.isEmpty()) {
            EXPECT_TRUE(error.startsWith(c.Error)) << error.toStdString();
        }
        EXPECT_EQ(ReadAll(local), QByteArray("the bulletin of the hour before"));
        EXPECT_EQ(TempFiles(), QStringList());
        EXPECT_EQ(StrayFiles({u"bulletin.mp3"_s}), QStringList());
    }
    EXPECT_EQ(SystemLogTexts(fInstance.get(), SendalonTypes::lcInfo).filter(u"Download of "_s), QStringList());
}

TEST_F(DownloadActionTest, NoLogLineNorErrorShowsTheUserInformation)
{
    const QString password = u"Pw-4711-never-shown"_s;
    const QString inURL = u"Url-0815-never-shown"_s;
    const auto withUser = [&](QString iURL) { return iURL.replace(u"://"_s, u"://station:%1@"_s.arg(inURL)); };
    // A feed's address holds the feed itself in its query: its enclosures carry a secret of
    // their own, checked in the lines that do not show the feed's address.
    const QString inFeed = u"Enc-4242-never-shown"_s;
    const auto enclosure = [&](QString iURL) { return iURL.replace(u"://"_s, u"://station:%1@"_s.arg(inFeed)); };
    // The server of these addresses takes no password at all, or one that none of them sends.
    const QString httpWithCredentials = withUser(fHttp->URL(u"/data?size=1000"_s));
    const QString refused = withUser(fHttp->URL(u"/basic?user=station&password=other"_s));
    struct TCase {
        QString Name;
        QString URL;
        QString Type;
        QString User;
        QString Password;
        bool Succeeds;
    };
    const TCase cases[] = {
        {u"http, password of the action"_s, fHttp->URL(u"/data?size=1000"_s), u"Direct"_s, u"station"_s, password, true},
        {u"http, password in the address replaced by the action's"_s, httpWithCredentials, u"Direct"_s, u"station"_s,
         password, true},
        {u"http, password in the address, refused"_s, refused, u"Direct"_s, {}, {}, false},
        {u"http, broken off"_s, withUser(fHttp->URL(u"/broken?size=4000&cut=2000"_s)),
         u"Direct"_s, u"station"_s, password, false},
        {u"feed: the enclosure carries a password"_s,
         Feed(Items({enclosure(fHttp->URL(u"/data?size=10"_s))})), u"Atom"_s,
         u"station"_s, password, true},
        {u"feed: the enclosure's server fails"_s,
         Feed(Items({enclosure(fHttp->URL(u"/status?code=500"_s))})),
         u"Atom"_s, u"station"_s, password, false},
        {u"ftp, wrong password of the action"_s, u"ftp://127.0.0.1:%1/news/bulletin.mp3"_s.arg(fFtp->Port()),
         u"Direct"_s, u"station"_s, password, false},
        {u"ftp, password in the address"_s,
         u"ftp://station:%1@127.0.0.1:%2/news/bulletin.mp3"_s.arg(inURL).arg(fFtp->Port()), u"Direct"_s, {}, {},
         false},
        {u"unsupported protocol"_s, withUser(u"gopher://127.0.0.1/x"_s), u"Direct"_s, u"station"_s, password,
         false},
    };
    QStringList errors;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        Ref<IAction> action = Download(c.URL, Local(u"file.bin"_s), c.Type, c.User, c.Password);
        ASSERT_TRUE(action);
        EXPECT_FALSE(action->GetCaption().contains(inURL));
        // Through a list, as events and triggers run it: its failure is logged there.
        Ref<TActionList> list = Create<TActionList>(fInstance.get());
        list->Add(action.get());
        list->Execute(0, 0);
        const QString error = ErrorOf(*action);
        EXPECT_EQ(error.isEmpty(), c.Succeeds) << error.toStdString();
        errors << error;
    }
    const QStringList log = Log();
    EXPECT_GE(log.filter(u"Downloading "_s).size(), std::size(cases) - 1);
    EXPECT_EQ(log.filter(u"Current item is: "_s).size(), 4);  // two feeds, each run twice
    for (const QString& text : log + errors) {
        EXPECT_FALSE(text.contains(password)) << text.toStdString();
        EXPECT_FALSE(text.contains(inURL)) << text.toStdString();
        if (!text.contains(u"/charset?"_s)) {
            EXPECT_FALSE(text.contains(inFeed)) << text.toStdString();
        }
    }
}

TEST_F(DownloadActionTest, AnFtpAddressWithoutPortGoesToPort21)
{
    // Nothing listens on port 21 here: the client's error names the port it tried.
    const QString error = ErrorOf(*Download(u"ftp://127.0.0.1/news/bulletin.mp3"_s, Local(u"x"_s)));
    EXPECT_TRUE(error.contains(u"port 21"_s)) << error.toStdString();
    EXPECT_EQ(TempFiles(), QStringList());
}

// ---------------------------------------------------------------------------------------------
// E-mail

struct TSentMail {
    QString Recipient;
    QString Subject;
    QString Body;
    TMailSettings Settings;
};

// Stands in for the program's mail module: it keeps what it is asked to send.
class TRecordingMailModule final : public TModule, public virtual IMailModule {
    SENDALON_CLASS(TRecordingMailModule, TModule)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("RecordingMail").Description("Mail (recording stand-in)"); }
    using TModule::TModule;

    void SendMail(const TMailSettings& iSettings, const QString& iRecipient, const QString& iSubject,
                  const QString& iBody) override
    {
        std::lock_guard lock(fMutex);
        fSent.push_back({iRecipient, iSubject, iBody, iSettings});
    }
    std::vector<TSentMail> Sent()
    {
        std::lock_guard lock(fMutex);
        return fSent;
    }

protected:
    ~TRecordingMailModule() override = default;

private:
    std::mutex fMutex;
    std::vector<TSentMail> fSent;
};

TEST(SendEmailAction, ExpandsSubjectAndBodyOnTheStationClockAndFallsBackToTheDefaultRecipient)
{
    // Noon on the station clock.
    TStationClockOverride clock([] { return TDateTime(46000.5); });
    TStartupOptions options = OfflineStartup(
        "[SMTP]\nHost=mail.station.example\nPort=587\nSenderAddress=playout@station.example\n"
        "DefaultRecipient=desk@station.example\n");
    // The recorder stands in for the program's mail module, which would be found first.
    options.LeaveOut = {u"TMailModule"_s};
    options.ExtraModules.push_back(&TRecordingMailModule::ClassInfo());
    TStartupInstance instance(options);
    Ref<TRecordingMailModule> mail(dynamic_cast<TRecordingMailModule*>(FindMailModule(instance.get()).get()));
    ASSERT_TRUE(mail);

    const QString variables = u"<Options><Option Name=\"UseVariables\" Value=\"on\"/></Options>"_s;
    struct TCase {
        QString Element;
        int RunOffset;
        TSentMail Expected;
    };
    const TCase cases[] = {
        // Neither the action's hour nor the run's ten minutes move the clock of the mail.
        {u"<Action Class=\"SendEmail\"><TimeOffset>3600</TimeOffset>"_s + variables
             + u"<Subject>News at %T{hh:nn}</Subject><Body>Sent %T{hh}h</Body></Action>"_s,
         600,
         {u"desk@station.example"_s, u"News at 12:00"_s, u"Sent 12h"_s, {}}},
        // Without variables the texts go as they stand; the recipient is never expanded.
        {u"<Action Class=\"SendEmail\"><Recipient>ops-%T{hh}@station.example</Recipient>"
         "<Subject>News at %T{hh:nn}</Subject><Body>as is</Body></Action>"_s,
         0,
         {u"ops-%T{hh}@station.example"_s, u"News at %T{hh:nn}"_s, u"as is"_s, {}}},
        {u"<Action Class=\"SendEmail\"><Recipient>ops-%T{hh}@station.example</Recipient>"_s + variables
             + u"<Subject>%T{hh}</Subject></Action>"_s,
         0,
         {u"ops-%T{hh}@station.example"_s, u"12"_s, QString(), {}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Element.toStdString());
        Ref<IAction> action = ReadAction(instance.get(), c.Element);
        ASSERT_TRUE(action);
        EXPECT_EQ(action->GetCaption(), u"Send e-mail"_s);
        const std::size_t before = mail->Sent().size();
        EXPECT_EQ(ErrorOf(*action, c.RunOffset), QString());
        const std::vector<TSentMail> sent = mail->Sent();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().Recipient, c.Expected.Recipient);
        EXPECT_EQ(sent.back().Subject, c.Expected.Subject);
        EXPECT_EQ(sent.back().Body, c.Expected.Body);
        EXPECT_EQ(sent.back().Settings.Host, u"mail.station.example"_s);
        EXPECT_EQ(sent.back().Settings.Port, 587);
        EXPECT_EQ(sent.back().Settings.Sender, u"playout@station.example"_s);
    }
}

TEST(SendEmailAction, WithoutAMailModuleTheRunFailsAndTheListSaysSo)
{
    TStartupOptions options = OfflineStartup();
    options.LeaveOut = {u"TMailModule"_s};
    TStartupInstance instance(options);
    Ref<IAction> action = ReadAction(instance.get(), u"<Action Class=\"SendEmail\"><Subject>x</Subject></Action>"_s);
    ASSERT_TRUE(action);
    EXPECT_FALSE(ErrorOf(*action).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Stored forms

TEST(OutsideActions, StoredFormsReadBackAndCaptions)
{
    TStartupInstance instance(OfflineStartup());
    struct TCase {
        QString Element;
        QString Caption;
        QStringList Stored;     // texts the written form holds
        QStringList NotStored;  // texts it must not hold
    };
    const TCase cases[] = {
        {u"<Action Class=\"ExecuteCommand\"><Command>AUTOMATION 1 NEXT</Command></Action>"_s,
         u"Execute command (AUTOMATION 1 NEXT)"_s,
         {u"<Command>AUTOMATION 1 NEXT</Command>"_s},
         {}},
        // The type is written even at its first value; the password only in its stored form.
        {u"<Action Class=\"DownloadFile\"/>"_s, u"Download file: "_s, {u"<Type>Direct</Type>"_s}, {}},
        {u"<Action Class=\"DownloadFile\"><Type>Atom</Type><URL>https://u:pw@feeds.example/news.xml</URL>"
         "<LocalFilename>/srv/news.mp3</LocalFilename><User>station</User><Password>Plain-Secret</Password></Action>"_s,
         u"Download file: https://***@feeds.example/news.xml"_s,
         {u"<Type>Atom</Type>"_s, u"<LocalFilename>/srv/news.mp3</LocalFilename>"_s, u"<User>station</User>"_s, u"base64:"_s},
         {u"Plain-Secret"_s}},
        {u"<Action Class=\"SendEmail\"><Recipient>a@b.example</Recipient><Subject>S</Subject><Body>B</Body></Action>"_s,
         u"Send e-mail"_s,
         {u"<Recipient>a@b.example</Recipient>"_s, u"<Subject>S</Subject>"_s, u"<Body>B</Body>"_s},
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Element.toStdString());
        Ref<IAction> action = ReadAction(instance.get(), c.Element);
        ASSERT_TRUE(action);
        EXPECT_EQ(action->GetCaption(), c.Caption);
        Ref<TActionList> list = Create<TActionList>(instance.get());
        list->Add(action.get());
        const QString written = list->GetXML(false);
        for (const QString& text : c.Stored)
            EXPECT_TRUE(written.contains(text)) << written.toStdString();
        for (const QString& text : c.NotStored)
            EXPECT_FALSE(written.contains(text)) << written.toStdString();
        // Read again, it is the same action.
        Ref<TActionList> again = Create<TActionList>(instance.get());
        again->LoadFromXML(CreateXMLDocFromXML(written)->GetDocumentElement().get());
        ASSERT_EQ(again->GetActionCount(), 1);
        EXPECT_EQ(again->GetXML(false), written);
    }
    Ref<IDownloadFileAction> download = QueryRef<IDownloadFileAction>(ReadAction(
        instance.get(), u"<Action Class=\"DownloadFile\"><Type>Atom</Type><Password>Plain-Secret</Password></Action>"_s));
    ASSERT_TRUE(download);
    EXPECT_EQ(download->GetPassword(), u"Plain-Secret"_s);
    EXPECT_EQ(download->GetDownloadType(), DownloadFileAction::dtAtom);
}

}  // namespace
