// The WebSocket remote bases, through a small remote of the test's own, against a
// python3-websockets peer on loopback (ws_peer.py): a document in three text frames arrives once,
// text that is no JSON is logged and dropped, documents go out as compact JSON; a peer that
// closes at once is reconnected after the one-second pause, not in a busy loop; an unreachable
// URL gives one error per 5 s attempt on the test's own clock; switching off during a pause
// ends the connect thread at once.
#include "remote_test_support.h"

#include "../app/startup_instance.h"

#include "classes/json/document_tree.h"
#include "classes/threads/mutex.h"  // INFINITE_TIMEOUT
#include "classes/json/json_reader.h"
#include "classes/json/json_writer.h"
#include "remote/websocket/websocket_remote.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslConfiguration>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace Qt::Literals::StringLiterals;
using namespace remotetest;

namespace {

// Records its hooks in order: "connected", "disconnected", "json <compact text>".
class TRecordingWSRemote : public TBaseJSONWebSocketRemote {
    SENDALON_CLASS(TRecordingWSRemote, TBaseJSONWebSocketRemote)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("RecordingWebSocket"); }
    using TBaseJSONWebSocketRemote::TBaseJSONWebSocketRemote;

    QString fURL;

    // Milliseconds between the client's keep-alive pings, from the next connection on.
    void SetHeartBeat(int iMilliseconds) { Client().SetHeartBeatInterval(iMilliseconds); }

    void Record(const QString& iEvent)
    {
        std::lock_guard lock(fMutex);
        fEvents << iEvent;
    }
    QStringList Events()
    {
        std::lock_guard lock(fMutex);
        return fEvents;
    }

protected:
    ~TRecordingWSRemote() override = default;
    QString GetURL() override { return fURL; }
    void DoConnected() override { Record(u"connected"_s); }
    void DoDisconnected() override { Record(u"disconnected"_s); }
    void DoJSONMessage(IPersistentStorage& iValue) override
    {
        Record(u"json "_s + PersistentStorageToJSON(iValue, false, false));
    }

private:
    std::mutex fMutex;
    QStringList fEvents;
};

// A program spawned rather than forked (the sanitizer build allows no fork of a process with
// threads), its standard output on a pipe, its standard error shared with the test's. Killed and
// reaped at the end.
class TSpawned {
public:
    TSpawned(const QString& iProgram, const QStringList& iArguments)
    {
        QList<QByteArray> arguments{QFile::encodeName(iProgram)};
        for (const QString& argument : iArguments)
            arguments << argument.toUtf8();
        std::vector<char*> argv;
        for (QByteArray& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        if (posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            fPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        fOutput = pipe[0];
    }
    ~TSpawned()
    {
        if (fPid > 0) {
            ::kill(fPid, SIGKILL);
            ::waitpid(fPid, nullptr, 0);
        }
        if (fOutput >= 0)
            ::close(fOutput);
    }
    TSpawned(const TSpawned&) = delete;
    TSpawned& operator=(const TSpawned&) = delete;

    // Appends what arrives within iTimeoutMs; false when nothing came or the output has ended.
    bool Read(QByteArray& ioData, int iTimeoutMs)
    {
        pollfd poller{fOutput, POLLIN, 0};
        if (fOutput < 0 || ::poll(&poller, 1, iTimeoutMs) <= 0)
            return false;
        char buffer[4096];
        const ssize_t count = ::read(fOutput, buffer, sizeof(buffer));
        if (count <= 0)
            return false;
        ioData.append(buffer, qsizetype(count));
        return true;
    }
    // Runs to the end (at most iSeconds, then killed): the exit code with what it printed, -1
    // when it did not start or end.
    int Finish(QByteArray& oOutput, int iSeconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
        while (fPid > 0 && std::chrono::steady_clock::now() < deadline) {
            Read(oOutput, 100);
            int status = 0;
            if (::waitpid(fPid, &status, WNOHANG) == fPid) {
                fPid = -1;
                while (Read(oOutput, 0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }

private:
    pid_t fPid = -1;
    int fOutput = -1;
};

// ws_peer.py in a process of its own; the lines it prints.
class TWSPeer {
public:
    // iArguments after the script: "--tls CERT KEY" for wss, "--keepalive SECONDS".
    explicit TWSPeer(const QStringList& iArguments = {})
        : fProcess(QFileInfo::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s
                                                            : QStandardPaths::findExecutable(u"python3"_s),
                   QStringList{QString::fromUtf8(SENDALON_WS_PEER)} + iArguments)
    {
        const QString ready = WaitForLine(u"READY "_s);
        fPort = ready.mid(6).toInt();
    }
    int Port() const { return fPort; }
    QString URL(const QString& iPath, const QString& iScheme = u"ws"_s) const
    {
        return u"%1://127.0.0.1:%2%3"_s.arg(iScheme).arg(fPort).arg(iPath);
    }

    // The first line not yet taken that starts with iPrefix; empty after 30 s without one.
    QString WaitForLine(const QString& iPrefix)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            for (qsizetype i = 0; i < fLines.size(); ++i)
                if (fLines[i].startsWith(iPrefix))
                    return fLines.takeAt(i);
            if (std::chrono::steady_clock::now() > deadline)
                return {};
            ReadLines(200);
        }
    }
    // Every line not yet taken that came so far: waits until the peer has been quiet for 300 ms,
    // at most 5 s.
    QStringList Lines()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline && ReadLines(300)) {
        }
        return fLines;
    }

private:
    // False when nothing came within iTimeoutMs.
    bool ReadLines(int iTimeoutMs)
    {
        if (!fProcess.Read(fPending, iTimeoutMs))
            return false;
        for (qsizetype end = fPending.indexOf('\n'); end >= 0; end = fPending.indexOf('\n')) {
            fLines << QString::fromUtf8(fPending.left(end)).trimmed();
            fPending.remove(0, end + 1);
        }
        return true;
    }

    TSpawned fProcess;
    QByteArray fPending;
    QStringList fLines;
    int fPort = 0;
};

// The test's own clock for the connect loop's pauses: each pause is recorded with the clock's
// time and advances it; from the pause numbered iHoldFrom on, the thread stays in it until
// it is switched off.
class TPauseClock {
public:
    explicit TPauseClock(int iHoldFrom) : fHoldFrom(iHoldFrom) {}
    TBaseWebSocketRemote::TPause Pause(TRecordingWSRemote* iRemote)
    {
        return [this, iRemote](std::uint32_t iMilliseconds) {
            // The remote's record first: once Pauses shows a pause, Events holds it too.
            iRemote->Record(u"pause %1"_s.arg(iMilliseconds));
            int number = 0;
            {
                std::lock_guard lock(fMutex);
                fPauses.push_back(iMilliseconds);
                fNow += iMilliseconds;
                number = int(fPauses.size());
            }
            if (number >= fHoldFrom)
                while (!TSimpleThread::CurrentTerminated())
                    TSimpleThread::WaitForCurrentEvent(INFINITE_TIMEOUT);
        };
    }
    std::vector<std::uint32_t> Pauses()
    {
        std::lock_guard lock(fMutex);
        return fPauses;
    }
    std::int64_t Now()
    {
        std::lock_guard lock(fMutex);
        return fNow;
    }

private:
    const int fHoldFrom;
    std::mutex fMutex;
    std::vector<std::uint32_t> fPauses;
    std::int64_t fNow = 0;
};

// The system log's entries that contain iText.
QStringList LogLines(IInstanceData* iInstance, const QString& iText)
{
    QStringList lines;
    if (auto* log = dynamic_cast<ISystemLogEx*>(iInstance->GetSystemLog()))
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            if (entry.LogMessage.contains(iText))
                lines << entry.LogMessage;
    return lines;
}

class WebSocketRemoteTest : public ::testing::Test {
protected:
    ~WebSocketRemoteTest() override
    {
        if (fRemote)
            fRemote->SetActive(false);
        fRemote.reset();
    }

    IInstanceData* Instance() const { return fRun.get(); }

    Ref<TRecordingWSRemote> Make(const QString& iURL, TBaseWebSocketRemote::TPause iPause = {})
    {
        fRemote = Create<TRecordingWSRemote>(fRun.get());
        fRemote->fURL = iURL;
        fRemote->SetPause(std::move(iPause));
        return fRemote;
    }

    startuptest::TStartupInstance fRun{startuptest::OfflineStartup()};
    Ref<TRecordingWSRemote> fRemote;
};

TEST_F(WebSocketRemoteTest, JoinsFragmentedDocumentsDropsInvalidTextAndSendsCompactJSON)
{
    TWSPeer peer;
    ASSERT_GT(peer.Port(), 0);
    Ref<TRecordingWSRemote> remote = Make(peer.URL(u"/json"_s));
    EXPECT_FALSE(remote->SendJSON(*JSONToPersistentStorage(u"{}"_s)));  // nothing open yet
    remote->SetActive(true);
    ASSERT_EQ(peer.WaitForLine(u"CONNECT"_s), u"CONNECT /json"_s);
    ASSERT_TRUE(WaitUntil([&] { return remote->Events().contains(u"json {\"c\":2.0}"_s); }, std::chrono::seconds(30)))
        << remote->Events().join(u" | "_s).toStdString();

    // The three frames made one document, delivered once; the text between is no document.
    EXPECT_EQ(remote->Events(), (QStringList{u"connected"_s, u"json {\"a\":1.0,\"b\":\"\u00e9\"}"_s, u"json {\"c\":2.0}"_s}));
    EXPECT_EQ(LogCount(Instance(), u"Invalid JSON message dropped"_s), 1);
    EXPECT_EQ(LogCount(Instance(), u"Connected"_s), 1);

    // Out: compact, "é" as it is, "/" without a backslash.
    ASSERT_TRUE(remote->IsConnected());
    ASSERT_TRUE(remote->SendJSON(*JSONToPersistentStorage(u"{\"x\": \"\u00e9/\", \"n\": [1, true]}"_s)));
    EXPECT_EQ(peer.WaitForLine(u"RECV"_s), u"RECV {\"x\":\"\u00e9/\",\"n\":[1.0,true]}"_s);

    remote->SetActive(false);
    EXPECT_FALSE(remote->IsConnected());
    EXPECT_FALSE(remote->SendJSON(*JSONToPersistentStorage(u"{}"_s)));
    EXPECT_EQ(remote->Events().last(), u"disconnected"_s);
}

// Before, a lost connection was followed by the next attempt at once: against this peer the
// remote connected again and again without rest.
TEST_F(WebSocketRemoteTest, PeerThatClosesIsReconnectedAfterTheOneSecondPause)
{
    TWSPeer peer;
    ASSERT_GT(peer.Port(), 0);
    TPauseClock clock(2);
    Ref<TRecordingWSRemote> remote = Make(peer.URL(u"/close"_s));
    remote->SetPause(clock.Pause(remote.get()));
    remote->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return clock.Pauses().size() == 2; }, std::chrono::seconds(30)))
        << remote->Events().join(u" | "_s).toStdString();

    EXPECT_EQ(remote->Events(), (QStringList{u"connected"_s, u"disconnected"_s, u"pause 1000"_s, u"connected"_s,
                                             u"disconnected"_s, u"pause 1000"_s}));
    EXPECT_EQ(peer.WaitForLine(u"CONNECT"_s), u"CONNECT /close"_s);
    EXPECT_EQ(peer.WaitForLine(u"CONNECT"_s), u"CONNECT /close"_s);
    // The peer's orderly close is a normal closure; each loss is logged once.
    EXPECT_EQ(LogCount(Instance(), u"WebSocket: Disconnected, error code 0"_s), 2);
    EXPECT_EQ(LogCount(Instance(), u"Connecting to "_s + peer.URL(u"/close"_s)), 2);
    // Held in the second pause: no third attempt.
    EXPECT_EQ(peer.Lines().filter(u"CONNECT"_s).size(), 0);
    remote->SetActive(false);

    // The base's own pause on the real clock: about one attempt a second, where the loop without
    // a pause made hundreds.
    Ref<TRecordingWSRemote> timed = Make(peer.URL(u"/close"_s));
    const auto start = std::chrono::steady_clock::now();
    timed->SetActive(true);
    ASSERT_EQ(peer.WaitForLine(u"CONNECT"_s), u"CONNECT /close"_s);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(2500));
    timed->SetActive(false);
    const qsizetype attempts = 1 + peer.Lines().filter(u"CONNECT"_s).size();
    EXPECT_GE(attempts, 2);
    EXPECT_LE(attempts, 4);
}

TEST_F(WebSocketRemoteTest, UnreachableURLGivesOneErrorPerFiveSecondsOnTheTestClock)
{
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const QString url = u"ws://127.0.0.1:%1/"_s.arg(port);
    TPauseClock clock(3);
    Ref<TRecordingWSRemote> remote = Make(url);
    remote->SetPause(clock.Pause(remote.get()));
    remote->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return clock.Pauses().size() == 3; }, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitForLog(Instance(), u"Error connecting to server"_s, 3));

    EXPECT_EQ(clock.Pauses(), (std::vector<std::uint32_t>{5000, 5000, 5000}));
    EXPECT_EQ(clock.Now(), 15000);
    // Three attempts in 15 s of the clock, each one error entry naming the URL and the reason.
    EXPECT_EQ(LogCount(Instance(), u"Error connecting to server"_s), 3);
    EXPECT_EQ(LogCount(Instance(), u"Error connecting to server "_s + url + u": Connection refused"_s), 3);
    EXPECT_EQ(LogCount(Instance(), u"Connecting to "_s + url), 3);
    EXPECT_EQ(remote->Events(), (QStringList{u"pause 5000"_s, u"pause 5000"_s, u"pause 5000"_s}));
}

TEST_F(WebSocketRemoteTest, SwitchingOffDuringThePauseEndsTheThreadAtOnce)
{
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    // The base's own pause, made ten minutes long: only the switch can end it in time.
    std::atomic<int> pausing{0};
    Ref<TRecordingWSRemote> remote = Make(u"ws://127.0.0.1:%1/"_s.arg(port), [&](std::uint32_t iMilliseconds) {
        EXPECT_EQ(iMilliseconds, TBaseWebSocketRemote::cRetryPause);
        pausing.fetch_add(1);
        TBaseWebSocketRemote::Pause(600000);
    });
    remote->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return pausing.load() == 1; }, std::chrono::seconds(30)));

    const auto start = std::chrono::steady_clock::now();
    remote->SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(pausing.load(), 1);
    EXPECT_EQ(LogCount(Instance(), u"Error connecting to server"_s), 1);

    // A URL that is no WebSocket URL is an error of the attempt, not of the switch.
    remote->fURL = u"http://127.0.0.1:%1/"_s.arg(port);
    remote->SetActive(true);
    ASSERT_TRUE(WaitForLog(Instance(), u"Not a WebSocket URL: http://"_s));
    remote->SetActive(false);
}

// Keep-alive both ways: the client pings on its own and answers the peer's pings, so a peer that
// drops a client missing a pong within 300 ms keeps this one.
TEST_F(WebSocketRemoteTest, KeepAlivePingsGoOutAndThePeersPingsAreAnswered)
{
    TWSPeer peer({u"--keepalive"_s, u"0.3"_s});
    ASSERT_GT(peer.Port(), 0);
    Ref<TRecordingWSRemote> remote = Make(peer.URL(u"/json"_s));
    remote->SetHeartBeat(200);
    remote->SetActive(true);
    ASSERT_EQ(peer.WaitForLine(u"CONNECT"_s), u"CONNECT /json"_s);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(peer.WaitForLine(u"PING"_s), u"PING"_s) << i;
        EXPECT_EQ(peer.WaitForLine(u"PONG"_s), u"PONG"_s) << i;
    }
    EXPECT_TRUE(remote->IsConnected());
    EXPECT_EQ(LogCount(Instance(), u"Disconnected, error code"_s), 0);
    remote->SetActive(false);
    // One connection all along.
    EXPECT_EQ(remote->Events().filter(u"connected"_s), (QStringList{u"connected"_s, u"disconnected"_s}));
    EXPECT_EQ(peer.Lines().filter(u"CONNECT"_s).size(), 0);
}

// wss goes through Qt's TLS with its certificate checks: against a peer whose certificate nobody
// vouches for the attempt fails and the peer's handler never runs; once the certificate is
// trusted the same messages pass both ways.
TEST_F(WebSocketRemoteTest, SecureURLUsesTLSAndChecksTheCertificate)
{
    const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
    ASSERT_FALSE(openssl.isEmpty()) << "openssl is needed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cert = dir.filePath(u"cert.pem"_s);
    const QString key = dir.filePath(u"key.pem"_s);
    TSpawned tool(openssl, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s,
                            u"-nodes"_s, u"-keyout"_s, key, u"-out"_s, cert, u"-days"_s, u"1"_s, u"-subj"_s,
                            u"/CN=127.0.0.1"_s, u"-addext"_s, u"subjectAltName=IP:127.0.0.1"_s});
    QByteArray output;
    ASSERT_EQ(tool.Finish(output, 60), 0) << output.toStdString();

    TWSPeer peer({u"--tls"_s, cert, key});
    ASSERT_GT(peer.Port(), 0);
    const QString url = peer.URL(u"/json"_s, u"wss"_s);

    // Not trusted: one failed attempt, held in its pause.
    TPauseClock clock(1);
    Ref<TRecordingWSRemote> refused = Make(url);
    refused->SetPause(clock.Pause(refused.get()));
    refused->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return clock.Pauses().size() == 1; }, std::chrono::seconds(30)));
    const QStringList errors = LogLines(Instance(), u"Error connecting to server "_s + url + u": "_s);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(u"certificate"_s, Qt::CaseInsensitive)) << errors[0].toStdString();
    refused->SetActive(false);
    EXPECT_EQ(refused->Events(), QStringList{u"pause 5000"_s});
    EXPECT_TRUE(peer.Lines().filter(u"CONNECT"_s).isEmpty());

    // Trusted: the documents of the plain case, and one sent back.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    struct TRestore {
        QSslConfiguration fConfiguration;
        ~TRestore() { QSslConfiguration::setDefaultConfiguration(fConfiguration); }
    } restore{before};
    QSslConfiguration trusted = before;
    ASSERT_TRUE(trusted.addCaCertificates(cert));
    QSslConfiguration::setDefaultConfiguration(trusted);

    Ref<TRecordingWSRemote> remote = Make(url);
    remote->SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return remote->Events().contains(u"json {\"c\":2.0}"_s); }, std::chrono::seconds(30)))
        << remote->Events().join(u" | "_s).toStdString();
    EXPECT_EQ(remote->Events(), (QStringList{u"connected"_s, u"json {\"a\":1.0,\"b\":\"\u00e9\"}"_s, u"json {\"c\":2.0}"_s}));
    EXPECT_EQ(peer.WaitForLine(u"CONNECT"_s), u"CONNECT /json"_s);
    ASSERT_TRUE(remote->SendJSON(*JSONToPersistentStorage(u"{\"tls\": true}"_s)));
    EXPECT_EQ(peer.WaitForLine(u"RECV"_s), u"RECV {\"tls\":true}"_s);
    remote->SetActive(false);
}

}  // namespace
