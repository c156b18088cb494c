// The XML log killed in the middle of its writing: a child process (this test binary again,
// started with posix_spawn, running only the writer below) puts one song after the other on air
// through the program's own start-up and its XML output, and is killed with SIGKILL at random
// moments. After every kill the file has to be one whole document, one of the versions the
// output writes, never a cut one.
#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "classes/xml/sxml.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

extern char** environ;

using namespace Qt::StringLiterals;

namespace {

// What the child is given: the folder of the XML file, and the songs, one name a line.
constexpr const char* kDirVariable = "SENDALON_KILL_WRITER_DIR";
constexpr const char* kSongsVariable = "SENDALON_KILL_WRITER_SONGS";
// Elements in the document: large enough that one write takes a while.
constexpr int kElements = 20000;

const QString kTitles[] = {u"First <one> & \"quoted\""_s, u"Second Grün 東京"_s, u"Third"_s};

QString MakeMp3(const QString& iPath, const QString& iTitle)
{
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=1"_s,
                               u"-id3v2_version"_s, u"3"_s, u"-metadata"_s, u"artist=Kill Test"_s, u"-metadata"_s,
                               u"title="_s + iTitle, u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"64k"_s, iPath});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 ? iPath : QString();
}

QString XMLTemplate()
{
    QString text = u"<np>"_s;
    for (int i = 0; i < kElements; ++i)
        text += u"<t n=\"%a\">%b</t>"_s;
    return text + u"<end/></np>"_s;
}

// The title the document holds when it is one whole version: every element there, all of one
// song; empty otherwise, with the reason in oWhy.
QString WholeVersionTitle(const QString& iFile, std::string& oWhy)
{
    Ref<ISXMLDocument> doc;
    try {
        doc = CreateXMLDocFromFile(iFile);
    } catch (const Exception& e) {
        oWhy = "does not parse: " + e.Message().toStdString();
        return {};
    }
    Ref<ISXMLNode> root = doc ? doc->GetDocumentElement() : Ref<ISXMLNode>();
    if (!root || root->GetNodeName() != u"np"_s || !root->SelectNode(u"/np/end"_s)) {
        oWhy = "no whole root element";
        return {};
    }
    Ref<ISXMLNodeList> items = root->SelectNodes(u"/np/t"_s);
    if (!items || items->GetCount() != kElements) {
        oWhy = "elements: " + std::to_string(items ? items->GetCount() : 0);
        return {};
    }
    const QString title = items->GetItem(0)->GetNodeText();
    for (int i = 0; i < kElements; ++i) {
        Ref<ISXMLNode> item = items->GetItem(i);
        if (item->GetNodeText() != title || item->GetAttribute(u"n"_s) != u"Kill Test"_s) {
            oWhy = "element " + std::to_string(i) + " of another version";
            return {};
        }
    }
    if (std::find(std::begin(kTitles), std::end(kTitles), title) == std::end(kTitles)) {
        oWhy = "unknown title " + title.toStdString();
        return {};
    }
    return title;
}

QByteArray ReadAll(const QString& iFile)
{
    QFile file(iFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The inode of the file, 0 when there is none: every whole write renames a new one into place.
ino_t Inode(const QString& iFile)
{
    struct stat info {};
    return ::stat(QFile::encodeName(iFile).constData(), &info) == 0 ? info.st_ino : 0;
}

// Whether the process has a file of iDir open for writing other than its log: the kill then lands
// in the middle of a write (the save file's temporary file, named or not).
bool WritingIn(pid_t iPid, const QString& iDir)
{
    const QString fds = u"/proc/%1/fd"_s.arg(iPid);
    for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds + u'/' + fd);
        if (target.startsWith(iDir + u'/') && !target.endsWith(u".log"_s) && !target.endsWith(u".mp3"_s))
            return true;
    }
    return false;
}

// The writer in the child: started only by the test below (the name keeps it out of a normal run).
pid_t SpawnWriter(const QString& iDir, const QStringList& iSongs)
{
    std::vector<QByteArray> strings{QFile::encodeName(QCoreApplication::applicationFilePath()),
                                    "--gtest_also_run_disabled_tests",
                                    "--gtest_filter=NowPlayingKill.DISABLED_WriterChild"};
    std::vector<QByteArray> environment;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    environment.push_back(QByteArray(kDirVariable) + '=' + QFile::encodeName(iDir));
    environment.push_back(QByteArray(kSongsVariable) + '=' + iSongs.join(u'\n').toUtf8());
    std::vector<char*> argv, envp;
    for (QByteArray& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (QByteArray& s : environment)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    const QByteArray logName = QFile::encodeName(iDir + u"/child.log"_s);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logName.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

}  // namespace

// The child: songs on air one after the other without end, the XML log rewriting its file for
// each, until the parent kills it.
TEST(NowPlayingKill, DISABLED_WriterChild)
{
    const QString dir = qEnvironmentVariable(kDirVariable);
    const QStringList songs = qEnvironmentVariable(kSongsVariable).split(u'\n');
    ASSERT_FALSE(dir.isEmpty());
    startuptest::TStartupOptions options;
    options.ConfigFiles = {{u"logging.ini"_s, u"[LogInterface0]\nType=XML\nEnabled=on\nOptions=-\nFilename=%1/now.xml\nXMLTemplate=%2\n"_s
                                                  .arg(dir, XMLTemplate())
                                                  .toUtf8()}};
    startuptest::TStartupInstance run(options);
    Ref<IPlayoutEngine> engine = run.StartPlayout();
    ASSERT_TRUE(engine);
    IFactory* factory = run.instance()->GetFactory();
    std::vector<Ref<IPlaylistItem>> items;
    for (const QString& name : songs)
        items.push_back(QueryRef<IPlaylistItem>(factory->CreateFilePlaylistItem(name, factory->GetDefaultImportTasks()).get()));
    Ref<ILogger> logger = QueryRef<ILogger>(run.instance()->GetLogger());
    Ref<ILoggingTicket> ticket;
    for (int i = 0;; ++i) {
        ticket = logger->StartLogEx(items[i % items.size()].get(), 0, true, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(NowPlayingKill, KillingTheProgramDuringAnXMLWriteLeavesThePreviousFileWhole)
{
    QTemporaryDir dir;
    QStringList songs;
    for (const QString& title : kTitles)
        songs << MakeMp3(dir.filePath(QString::number(songs.size()) + u".mp3"_s), title);
    if (songs.contains(QString()))
        GTEST_SKIP() << "ffmpeg could not make the songs";
    const QString file = dir.filePath(u"now.xml"_s);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> moment(0, 400);
    std::map<QString, QByteArray> versions;  // the whole versions met, by title
    const int kKills = 10;
    int midWrite = 0;  // kills that landed in the middle of a write
    for (int round = 0; round < kKills; ++round) {
        const ino_t before = Inode(file);
        const pid_t child = SpawnWriter(dir.path(), songs);
        ASSERT_GT(child, 0) << "cannot start the writer";
        // The child has written at least once when a new file has taken the place of the old.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool wrote = false;
        while (!(wrote = Inode(file) != before && Inode(file) != 0) && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child)
                FAIL() << "the writer ended on its own\n" << ReadAll(dir.filePath(u"child.log"_s)).toStdString();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (wrote)
            std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        // Every other round waits from there for the writer to be in the middle of a write: a
        // write takes a small share of the writer's time, so random moments alone seldom meet one.
        // The writer is stopped first, so what it has open is what it has open at the kill; a
        // write that ended between the look and the stop lets it go on to the next one.
        const bool aim = wrote && round % 2 == 1;
        const auto catchBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            while (aim && !WritingIn(child, dir.path()) && std::chrono::steady_clock::now() < catchBy) { }
            ::kill(child, SIGSTOP);
            if (!aim || WritingIn(child, dir.path()) || std::chrono::steady_clock::now() >= catchBy)
                break;
            ::kill(child, SIGCONT);
        }
        midWrite += WritingIn(child, dir.path()) ? 1 : 0;
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(wrote) << "round " << round << ": nothing written\n" << ReadAll(dir.filePath(u"child.log"_s)).toStdString();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;

        std::string why;
        const QString title = WholeVersionTitle(file, why);
        ASSERT_FALSE(title.isEmpty()) << "round " << round << ": the file after the kill " << why;
        // One version of a song is always the same bytes: nothing of another write mixed in.
        const QByteArray content = ReadAll(file);
        auto [known, added] = versions.emplace(title, content);
        EXPECT_TRUE(added || known->second == content) << "round " << round << ": " << title.toStdString();
        QFile::remove(dir.filePath(u"child.log"_s));
    }
    // A test whose kills all fell between writes would show nothing.
    EXPECT_GE(midWrite, kKills / 2) << "of " << kKills << " kills";
    std::cout << "kills in the middle of a write: " << midWrite << " of " << kKills << "\n";
}
