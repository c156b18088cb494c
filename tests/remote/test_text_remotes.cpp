// The text remotes on a started instance with a live playback control on the offline engine:
// the TCP server's AUTH exchange and command prefix (also from netcat), malformed input that
// gets its answer or its log entry while the server goes on, UDP datagrams whose pauses hold up
// nobody else, and the TCP client remote that keeps its connection up across a peer restart.
#include "remote_test_support.h"

#include "../playout/playout_content_bed.h"

#include "app/remote/remote_controller.h"
#include "remote/tcp/text_remotes.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using namespace remotetest;

namespace {

// Reads lines from a connection until one arrives or the connection ends.
QString NextLine(TTcpConnection& iConnection)
{
    try {
        return iConnection.ReadLine(30000);
    } catch (const ESocketError& e) {
        return u"<"_s + e.Message() + u">"_s;
    }
}

class TextRemoteTest : public ::testing::Test {
protected:
    TextRemoteTest() : fProbe(fBed.Instance()) {}
    ~TextRemoteTest() override
    {
        for (Ref<TBaseRemote>& remote : fRemotes)
            remote->SetActive(false);
        fRemotes.clear();
        fControl.reset();
    }

    // A remote of class T in the instance's remote list, configured by iSetup, then switched on.
    template <class T, class F>
    Ref<T> Start(F iSetup)
    {
        Ref<T> remote = Create<T>(fBed.Instance());
        iSetup(*remote);
        fBed.Instance()->GetRemoteController()->Add(remote.get());
        remote->SetActive(true);
        fRemotes.push_back(Ref<TBaseRemote>(remote.get()));
        return remote;
    }

    // Playlist 1 with A and B loaded in its players, automation on, nothing playing.
    void StartPlayback()
    {
        fControl = Create<TPlaybackControl>(fBed.Instance(), 0);
        for (const char* title : {"A", "B"})
            fControl->Add(fBed.Bed.Item(QString::fromLatin1(title), 5, 0.1f).get());
        ASSERT_TRUE(WaitUntil(
            [&] {
                auto player = [&](int p) { return fControl->GetPlayer(p); };
                return player(0)->GetState() == psLoaded && player(1)->GetState() == psLoaded;
            },
            std::chrono::seconds(30)));
        fControl->SetAutomation(true);
        ASSERT_FALSE(fControl->GetAutomationPlaying());
    }

    void RunAuthenticatedNext(const std::function<QByteArray(int iPort, const QByteArray&)>& iSend);

    TContentBed fBed;
    TExecuteProbe fProbe;
    Ref<TPlaybackControl> fControl;
    std::vector<Ref<TBaseRemote>> fRemotes;
};

// The AUTH exchange and one command from a client, against the live playback control: the
// command before the password and the wrong password are answered and not run; the one after
// it starts the automation. iSend hands the bytes to the server and returns all it answered.
void TextRemoteTest::RunAuthenticatedNext(const std::function<QByteArray(int iPort, const QByteArray&)>& iSend)
{
    StartPlayback();
    const int port = FreeLoopbackPort();
    Start<TTCPServerRemote>([&](TTCPServerRemote& r) {
        r.SetPort(port);
        r.SetBindIP(u"127.0.0.1"_s);
        r.SetPassword(u"s3cret"_s);
    });
    const QByteArray answer =
        iSend(port, "AUTOMATION 1 NEXT\r\nAUTH wrong\r\nAUTH s3cret\r\nAUTOMATION 1 NEXT\r\n");
    EXPECT_EQ(answer, QByteArray("AUTH REQUIRED\r\nAUTH REQUIRED\r\nAUTH OK\r\n"));

    EXPECT_TRUE(WaitUntil([&] { return fControl->GetAutomationPlaying(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(WaitUntil([&] { return StateOf(*fControl, 0) == pisPlaying; }, std::chrono::seconds(30)));
    // The probe hears the command on a thread of its own: wait for it, then check it came once
    // and alone (the command sent before the password would have come first).
    EXPECT_TRUE(fProbe.WaitFor(u"AUTOMATION 1 NEXT"_s));
    EXPECT_EQ(fProbe.Commands(), QStringList{u"AUTOMATION 1 NEXT"_s});
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"TCP/IP Server: Connect from 127.0.0.1"_s));
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"TCP/IP Server: Disconnect from 127.0.0.1"_s));
}

TEST_F(TextRemoteTest, NetcatAuthenticatesAndMovesTheAutomationOn)
{
#if defined(__SANITIZE_THREAD__)
    // The thread checker cannot follow a child started from a program with threads; the socket
    // client test below makes the same exchange under it.
    GTEST_SKIP() << "netcat runs as a child process, which the thread checker does not allow";
#endif
    const QString nc = QStandardPaths::findExecutable(u"nc"_s);
    if (nc.isEmpty())
        GTEST_SKIP() << "netcat (nc, package netcat-openbsd) is not installed";
    RunAuthenticatedNext([&](int iPort, const QByteArray& iData) {
        QProcess netcat;
        // -N: shut the sending side down at the end of the input, then read until the server
        // closes; -w: a safety limit should the server never close.
        netcat.start(nc, {u"-N"_s, u"-w"_s, u"20"_s, u"127.0.0.1"_s, QString::number(iPort)});
        if (!netcat.waitForStarted(30000))
            return QByteArray("<netcat did not start>");
        netcat.write(iData);
        netcat.closeWriteChannel();
        if (!netcat.waitForFinished(60000))
            return QByteArray("<netcat did not end>");
        return netcat.readAllStandardOutput();
    });
}

TEST_F(TextRemoteTest, ASocketClientAuthenticatesAndMovesTheAutomationOn)
{
    RunAuthenticatedNext([&](int iPort, const QByteArray& iData) {
        TTcpConnection client;
        client.Connect(u"127.0.0.1"_s, iPort, 10000);
        client.Write(iData);
        QByteArray answer;
        for (int i = 0; i < 3; ++i)
            answer += NextLine(client).toLatin1() + "\r\n";
        client.Disconnect();
        return answer;
    });
}

TEST_F(TextRemoteTest, TheServerAnswersMalformedInputAndGoesOnServing)
{
    const int port = FreeLoopbackPort();
    Ref<TTCPServerRemote> server = Start<TTCPServerRemote>([&](TTCPServerRemote& r) {
        r.SetPort(port);
        r.SetBindIP(u" 127.0.0.1 ; 127.0.0.2 "_s);  // blanks around the separator
        r.SetPassword(u"pw"_s);
        r.SetCommandPrefix(u"SND"_s);
    });

    TTcpConnection client;
    client.Connect(u"127.0.0.1"_s, port, 10000);
    const QByteArray tooLong(20000, 'X');
    const struct {
        QByteArray Sent;
        const char* Answer;  // null: none
    } beforeAuth[] = {
        {"PLAY 1\r\n", "AUTH REQUIRED"},
        {"auth pw\n", "AUTH REQUIRED"},
        {"AUTH pw \n", "AUTH REQUIRED"},
        {QByteArray("\x00\xff\xfe\x01garbage\r\n", 13), "AUTH REQUIRED"},
        {tooLong + "\n", nullptr},  // dropped whole, logged
        {"AUTH pw\n", "AUTH OK"},
    };
    for (const auto& row : beforeAuth) {
        client.Write(row.Sent);
        if (row.Answer) {
            EXPECT_EQ(NextLine(client), QString::fromLatin1(row.Answer)) << row.Sent.left(40).toStdString();
        }
    }
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"longer than 16384 characters ignored"_s));

    // Authenticated: only lines with the prefix and one blank run, without them.
    client.Write("SND PLAY 1\n"
                 "snd LOWER\n"
                 "SND\n"
                 "SNDX NOBLANK\n"
                 "OTHER\n"
                 "\n"
                 "SND TWO\r\n"
                 + QByteArray("SND ") + tooLong + "\n"
                 + QByteArray("SND \xc3\xa4T\n")  // bytes above 127 read as "?"
                 + "SND END\n");
    EXPECT_EQ(fProbe.TakeUntil(u"END"_s), (QStringList{u"PLAY 1"_s, u"TWO"_s, u"??T"_s}));
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"longer than 16384 characters ignored"_s, 2));

    // The connection still serves, and lines written to all clients arrive in 7-bit ASCII.
    server->WriteLine(u"Gr\u00fc\u00dfe"_s);
    EXPECT_EQ(NextLine(client), u"Gr??e"_s);
    client.Write("SND AGAIN\n");
    EXPECT_TRUE(fProbe.WaitFor(u"AGAIN"_s));

    // A second client starts unauthenticated, on the second binding.
    TTcpConnection second;
    second.Connect(u"127.0.0.2"_s, port, 10000);
    second.Write("SND PLAY 2\n");
    EXPECT_EQ(NextLine(second), u"AUTH REQUIRED"_s);
}

TEST_F(TextRemoteTest, AServerThatCannotListenReportsItAndStaysOff)
{
    const int port = FreeLoopbackPort();
    Start<TTCPServerRemote>([&](TTCPServerRemote& r) {
        r.SetPort(port);
        r.SetBindIP(u"127.0.0.1"_s);
    });
    Ref<TTCPServerRemote> second = Start<TTCPServerRemote>([&](TTCPServerRemote& r) {
        r.SetPort(port);
        r.SetBindIP(u"127.0.0.1"_s);
    });
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"Cannot listen on 127.0.0.1:%1"_s.arg(port)));
    EXPECT_FALSE(second->GetActive());
}

// A datagram's pause holds up that remote's later datagrams only: another remote's command runs
// at once, and so does a direct caller on this (the main) thread.
TEST_F(TextRemoteTest, UdpDatagramsRunAndTheirPausesHoldUpNobodyElse)
{
    const int udpPort = FreeLoopbackPort(SOCK_DGRAM);
    Start<TUDPServerRemote>([&](TUDPServerRemote& r) {
        r.SetPort(udpPort);
        r.SetBindIP(u"127.0.0.1"_s);
    });
    const int tcpPort = FreeLoopbackPort();
    Start<TTCPServerRemote>([&](TTCPServerRemote& r) {
        r.SetPort(tcpPort);
        r.SetBindIP(u"127.0.0.1"_s);
    });

    SendDatagram(udpPort, "A; B");
    SendDatagram(udpPort, "");
    SendDatagram(udpPort, QByteArray("\xff\xfe\x00", 3));  // no valid text: runs nothing usable
    SendDatagram(udpPort, "U1;SLEEP 600000;U2");
    ASSERT_TRUE(fProbe.WaitFor(u"U1"_s));
    SendDatagram(udpPort, "U3");

    TTcpConnection client;
    client.Connect(u"127.0.0.1"_s, tcpPort, 10000);
    client.Write("T1\n");
    ASSERT_TRUE(fProbe.WaitFor(u"T1"_s));
    fBed.Instance()->GetRemoteController()->ExecuteCommand(u"DIRECT"_s);
    ASSERT_TRUE(fProbe.WaitFor(u"DIRECT"_s));

    QStringList seen = fProbe.Commands();
    seen.removeIf([](const QString& c) { return c != u"A"_s && c != u"B"_s && !c.startsWith(u'U') && !c.startsWith(u'T') && c != u"DIRECT"_s; });
    EXPECT_EQ(seen, (QStringList{u"A"_s, u"B"_s, u"U1"_s, u"T1"_s, u"DIRECT"_s}));
    // Switching the paused remote off does not wait for its pause.
    for (Ref<TBaseRemote>& remote : fRemotes)
        remote->SetActive(false);
    EXPECT_FALSE(fProbe.Commands().contains(u"U3"_s));
}

// A peer that serves the TCP client remote: records what arrives, can say something, and is
// stopped and started again on the same port.
class TPeer {
public:
    explicit TPeer(int iPort) : fPort(iPort)
    {
        fServer.OnExecute = [this](TTcpServerContext& c) {
            QString line;
            bool tooLong = false;
            while (c.TakeLine(line, tooLong)) {
                std::lock_guard lock(fMutex);
                fLines.push_back(line);
            }
        };
        fServer.OnConnect = [this](TTcpServerContext&) { ++fConnects; };
    }
    void Start() { fServer.Start({u"127.0.0.1"_s}, fPort, u"Peer"_s); }
    void Stop() { fServer.Stop(); }
    void Say(const QByteArray& iData) { fServer.WriteToAll(iData); }
    int Connects() const { return fConnects.load(); }
    int ConnectionCount() { return fServer.ConnectionCount(); }
    int Count(const QString& iLine)
    {
        std::lock_guard lock(fMutex);
        return int(std::count(fLines.begin(), fLines.end(), iLine));
    }

private:
    int fPort;
    std::atomic<int> fConnects{0};
    std::mutex fMutex;
    std::vector<QString> fLines;
    TTcpServerSocket fServer;
};

TEST_F(TextRemoteTest, TheClientRemoteAuthenticatesRunsWhatItHearsAndReconnectsAfterThePeerRestarts)
{
    const int port = FreeLoopbackPort();
    TPeer peer(port);
    peer.Start();
    Ref<TTCPClientRemote> remote = Start<TTCPClientRemote>([&](TTCPClientRemote& r) {
        r.SetHost(u"127.0.0.1"_s);
        r.SetPort(port);
        r.SetPassword(u"pw"_s);
        r.SetCommandPrefix(u"GO"_s);
    });
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(u"AUTH pw"_s) == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(remote->TCPClient()->GetState(), TTCPConnectionState::csConnected);

    // Answers are lines like any other; an overlong line is dropped and the connection goes on.
    peer.Say("AUTH OK\r\nGO PLAY 7\r\nNOT FOR US\nGO " + QByteArray(20000, 'X') + "\nGO FIRST\n");
    EXPECT_EQ(fProbe.TakeUntil(u"FIRST"_s), QStringList{u"PLAY 7"_s});
    EXPECT_EQ(LogCount(fBed.Instance(), u"TCP Client: Line longer than 16384 characters ignored"_s), 1);

    // The peer goes away and comes back on the same port: the client finds the loss, retries,
    // and authenticates again on the new connection.
    peer.Stop();
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"TCP Client: Connection lost"_s));
    peer.Start();
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(u"AUTH pw"_s) == 2; }, std::chrono::seconds(30)));
    ASSERT_TRUE(WaitUntil([&] { return peer.ConnectionCount() == 1; }, std::chrono::seconds(30)));
    peer.Say("GO SECOND\n");
    EXPECT_TRUE(fProbe.WaitFor(u"SECOND"_s));
    EXPECT_EQ(peer.Connects(), 2);

    // Lines the script side writes reach the peer as UTF-8.
    remote->WriteLine(u"Gr\u00fc\u00dfe"_s);
    EXPECT_TRUE(WaitUntil([&] { return peer.Count(u"Gr????e"_s) == 1; }, std::chrono::seconds(30)));

    remote->SetActive(false);
    EXPECT_EQ(remote->TCPClient()->GetState(), TTCPConnectionState::csDisabled);
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"TCP Client: Connection closed"_s));
    EXPECT_THROW(remote->SendString("late\n"), ESocketError);
}

TEST_F(TextRemoteTest, AClientRemoteInDummyModeSaysNothingAndRunsNothing)
{
    const int port = FreeLoopbackPort();
    TPeer peer(port);
    peer.Start();
    Ref<TTCPClientRemote> dummy = Start<TTCPClientRemote>([&](TTCPClientRemote& r) {
        r.SetHost(u"127.0.0.1"_s);
        r.SetPort(port);
        r.SetPassword(u"pw"_s);
        r.SetDummyMode(true);
    });
    // The same peer's second client, in normal mode, shows when the line has gone out.
    Start<TTCPClientRemote>([&](TTCPClientRemote& r) {
        r.SetHost(u"127.0.0.1"_s);
        r.SetPort(port);
    });
    ASSERT_TRUE(WaitUntil([&] { return peer.ConnectionCount() == 2; }, std::chrono::seconds(30)));
    peer.Say("HEARD\n");
    ASSERT_TRUE(fProbe.WaitFor(u"HEARD"_s));
    dummy->SetActive(false);  // its read thread has ended: whatever it read, it handled
    EXPECT_EQ(fProbe.Commands().count(u"HEARD"_s), 1);
    EXPECT_EQ(peer.Count(u"AUTH pw"_s), 0);
}

}  // namespace

namespace {

// A new address on a running client remote restarts it: the old connection is closed and the
// new peer is reached.
TEST_F(TextRemoteTest, ANewAddressRestartsARunningClientRemote)
{
    const int first = FreeLoopbackPort();
    TPeer one(first);
    one.Start();
    Ref<TTCPClientRemote> remote = Start<TTCPClientRemote>([&](TTCPClientRemote& r) {
        r.SetHost(u"127.0.0.1"_s);
        r.SetPort(first);
    });
    ASSERT_TRUE(WaitUntil([&] { return one.ConnectionCount() == 1; }, std::chrono::seconds(30)));

    const int second = FreeLoopbackPort();
    TPeer two(second);
    two.Start();
    remote->SetPort(second);
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"TCP Client: Connection closed"_s));
    EXPECT_TRUE(WaitUntil([&] { return two.ConnectionCount() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(WaitUntil([&] { return one.ConnectionCount() == 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"TCP Client: Connecting to 127.0.0.1:%1"_s.arg(second)));
}

}  // namespace

namespace {

// A changed setting restarts the server: its connections close, and a new one takes the new
// password.
TEST_F(TextRemoteTest, AChangedPasswordClosesTheConnectionsAndAppliesToTheNextOnes)
{
    const int port = FreeLoopbackPort();
    Ref<TTCPServerRemote> server = Start<TTCPServerRemote>([&](TTCPServerRemote& r) {
        r.SetPort(port);
        r.SetBindIP(u"127.0.0.1"_s);
        r.SetPassword(u"old"_s);
    });
    TTcpConnection client;
    client.Connect(u"127.0.0.1"_s, port, 10000);
    client.Write("AUTH old\n");
    ASSERT_EQ(NextLine(client), u"AUTH OK"_s);

    server->SetPassword(u"new"_s);
    EXPECT_EQ(NextLine(client), u"<Connection closed gracefully>"_s);

    TTcpConnection next;
    next.Connect(u"127.0.0.1"_s, port, 10000);
    next.Write("AUTH old\nAUTH new\n");
    EXPECT_EQ(NextLine(next), u"AUTH REQUIRED"_s);
    EXPECT_EQ(NextLine(next), u"AUTH OK"_s);
}

}  // namespace
