// The TCP client library against local peers: refused attempts, queued writes that wait for
// the connection, reads on the read thread, the loss of the peer and the switch-off.
#include "remote_test_support.h"

#include "remote/tcp/server_sockets.h"
#include "remote/tcp/simple_tcp_client.h"

using namespace Qt::Literals::StringLiterals;
using namespace remotetest;

namespace {

// What a client reported, in order.
class TClientLog {
public:
    void Attach(TBaseSimpleTCPClient& iClient)
    {
        iClient.OnLog = [this](TBaseSimpleTCPClient*, TTCPLogLevel iLevel, const QString& iText) {
            Add((iLevel == TTCPLogLevel::llError ? u"E "_s : u"I "_s) + iText);
        };
        iClient.OnStateChange = [this](TBaseSimpleTCPClient* iSender) { Add(u"S %1"_s.arg(int(iSender->GetState()))); };
        iClient.OnNewConnection = [this](TBaseSimpleTCPClient*) { Add(u"connected"_s); };
        iClient.OnDisconnect = [this](TBaseSimpleTCPClient*) { Add(u"disconnected"_s); };
    }
    void Add(const QString& iText)
    {
        // Callbacks add from the client's threads while the test reads, so both sides take the
        // mutex.
        std::lock_guard lock(fMutex);
        fEntries.push_back(iText);
    }
    // Hands out a copy made under the lock, so a caller can index it while further entries come
    // in.
    QStringList Entries()
    {
        std::lock_guard lock(fMutex);
        return QStringList(fEntries.begin(), fEntries.end());
    }
    bool WaitFor(const QString& iText, int iCount = 1)
    {
        // Counts entries equal to the whole text since the log began, not since this call. An
        // event that has already happened once therefore needs iCount 2 to wait for its
        // repetition.
        return WaitUntil([&] { return Entries().count(iText) >= iCount; }, std::chrono::seconds(30));
    }

private:
    std::mutex fMutex;
    std::vector<QString> fEntries;
};

// Lines a peer received.
struct TLinePeer {
    explicit TLinePeer(int iPort) : Port(iPort)
    {
        Server.OnExecute = [this](TTcpServerContext& c) {
            QString line;
            bool tooLong = false;
            // One call may find several complete lines, so it takes them until none is left.
            while (c.TakeLine(line, tooLong))
                Log.Add(line);
        };
    }
    void Start() { Server.Start({u"127.0.0.1"_s}, Port, u"Peer"_s); }
    int Port;
    TClientLog Log;
    // Declared after Log and so destroyed before it: the handler above writes into Log.
    TTcpServerSocket Server;
};

// The state numbers as text, to compare with the "S" entries of TClientLog.
const QString kConnecting = QString::number(int(TTCPConnectionState::csConnecting));
const QString kConnected = QString::number(int(TTCPConnectionState::csConnected));
const QString kError = QString::number(int(TTCPConnectionState::csError));
const QString kDisabled = QString::number(int(TTCPConnectionState::csDisabled));

TEST(BindListTest, SplitsAtCommasAndSemicolonsWithTheBlanksAround)
{
    const struct {
        const char* Text;
        QStringList Addresses;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"10.0.0.1", {u"10.0.0.1"_s}},
        {"10.0.0.1, 10.0.0.2", {u"10.0.0.1"_s, u"10.0.0.2"_s}},
        {"10.0.0.1 ;10.0.0.2\t,\t::1", {u"10.0.0.1"_s, u"10.0.0.2"_s, u"::1"_s}},
        {" 10.0.0.1 ,", {u"10.0.0.1"_s}},
        {",;", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitBindAddresses(QString::fromUtf8(c.Text)), c.Addresses) << c.Text;
}

TEST(SimpleTCPClientTest, ARefusedAttemptIsLoggedAndRetriedUntilSwitchedOff)
{
    const int port = FreeLoopbackPort();
    TSimpleAsyncTCPClient client;
    client.OnReceive = [](TBaseSimpleTCPClient* iSender) { iSender->Connection().ReadLine(); };
    TClientLog log;
    log.Attach(client);
    client.SetHost(u"127.0.0.1"_s);
    client.SetPort(port);
    client.SetActive(true);
    // The error state is set before its text is logged, so the entries are read only after the
    // switch-off. That has to come before a second attempt, which would add entries to the five
    // expected.
    ASSERT_TRUE(WaitUntil([&] { return client.GetState() == TTCPConnectionState::csError; }, std::chrono::seconds(30)));
    client.SetActive(false);
    EXPECT_EQ(client.GetState(), TTCPConnectionState::csDisabled);
    const QStringList entries = log.Entries();
    ASSERT_EQ(entries.size(), 5) << entries.join(u" | "_s).toStdString();
    EXPECT_EQ(entries[0], u"S "_s + kConnecting);
    EXPECT_EQ(entries[1], u"I Connecting to 127.0.0.1:%1"_s.arg(port));
    EXPECT_EQ(entries[2], u"S "_s + kError);
    EXPECT_TRUE(entries[3].startsWith(u"E Unable to connect: "_s)) << entries[3].toStdString();
    EXPECT_EQ(entries[4], u"S "_s + kDisabled);
}

TEST(SimpleTCPClientTest, QueuedWritesWaitForTheConnectionAndALostPeerIsReconnected)
{
    const int port = FreeLoopbackPort();
    TLinePeer peer(port);
    peer.Start();

    TSimpleAsyncTCPClient client;
    TClientLog received;
    client.OnReceive = [&](TBaseSimpleTCPClient* iSender) {
        // Takes one line per call and drops its ending: the single write "HELLO\r\nWORLD\n" below
        // becomes two entries, HELLO and WORLD.
        const QString line = iSender->Connection().ReadLine();
        received.Add(line);
    };
    TClientLog log;
    log.Attach(client);
    client.Write("EARLY\r\n");  // no connection yet: waits for the next one
    client.SetHost(u"127.0.0.1"_s);
    client.SetPort(port);
    client.SetActive(true);
    ASSERT_TRUE(peer.Log.WaitFor(u"EARLY"_s));
    EXPECT_TRUE(log.WaitFor(u"I Connection to 127.0.0.1:%1 established"_s.arg(port)));
    EXPECT_EQ(client.GetState(), TTCPConnectionState::csConnected);

    peer.Server.WriteToAll("HELLO\r\nWORLD\n");
    // WORLD is sent last, so once it is there the whole list can be compared.
    EXPECT_TRUE(received.WaitFor(u"WORLD"_s));
    EXPECT_EQ(received.Entries(), (QStringList{u"HELLO"_s, u"WORLD"_s}));
    client.Write("LATER\n");
    EXPECT_TRUE(peer.Log.WaitFor(u"LATER"_s));

    // The peer closes: the client notices within a second, reports it and connects again.
    peer.Server.Stop();
    EXPECT_TRUE(log.WaitFor(u"disconnected"_s));
    EXPECT_TRUE(log.WaitFor(u"E Connection lost"_s));
    // Started again on the same port, and only after the loss was logged.
    peer.Start();
    // The first "connected" is from the start of the test; a count of 1 would return at once.
    EXPECT_TRUE(log.WaitFor(u"connected"_s, 2));
    client.Write("AGAIN\n");
    EXPECT_TRUE(peer.Log.WaitFor(u"AGAIN"_s));

    // Switched off while connected: closed before SetActive returns.
    client.SetActive(false);
    EXPECT_EQ(client.GetState(), TTCPConnectionState::csDisabled);
    const QStringList entries = log.Entries();
    ASSERT_GE(entries.size(), 3);
    // Only the last three entries are fixed, as the number of failed attempts while the peer was
    // down varies. The size check above keeps the start index from going negative.
    EXPECT_EQ(entries.mid(entries.size() - 3), (QStringList{u"disconnected"_s, u"E Connection closed"_s, u"S "_s + kDisabled}));
}

TEST(SimpleTCPClientTest, WhatWasWrittenBeforeSwitchingOffArrivesWhenTheOwnerWaitsForIt)
{
    const int port = FreeLoopbackPort();
    TLinePeer peer(port);
    peer.Start();
    TClientLog log;  // outlives the client, whose threads write into it
    TSimpleAsyncTCPClient client;
    client.OnReceive = [](TBaseSimpleTCPClient* iSender) { iSender->Connection().ReadLine(); };
    log.Attach(client);
    EXPECT_TRUE(client.WaitWritten(0)) << "no connection: nothing to wait for";
    client.SetHost(u"127.0.0.1"_s);
    client.SetPort(port);
    client.SetActive(true);
    ASSERT_TRUE(log.WaitFor(u"connected"_s));

    // A farewell of many writes, then at once the switch-off, which drops what is still queued.
    constexpr int kLines = 2000;
    // The last line, number 1999, has 115 bytes with its line feed; all 2000 together come to
    // 228890 bytes.
    for (int i = 0; i < kLines; ++i)
        client.Write(u"FAREWELL %1 %2\n"_s.arg(i).arg(QString(100, u'x')).toLatin1());
    EXPECT_TRUE(client.WaitWritten(10000));
    client.SetActive(false);
    // Written does not mean read by the peer, so this waits for the last line, number 1999. Lines
    // arrive in order, so the count after it shows whether one was lost or doubled.
    EXPECT_TRUE(peer.Log.WaitFor(u"FAREWELL %1 %2"_s.arg(kLines - 1).arg(QString(100, u'x'))));
    EXPECT_EQ(peer.Log.Entries().size(), kLines);
}

TEST(SimpleTCPClientTest, TheBufferedClientHandsOverWhatArrivedAndReportsQuietSeconds)
{
    const int port = FreeLoopbackPort();
    TLinePeer peer(port);
    peer.Start();
    TSimpleBufferedAsyncTCPClient client;
    std::mutex mutex;
    QByteArray data;
    std::atomic<int> quiet{0};
    client.OnData = [&](TBaseSimpleTCPClient*, const QByteArray& iData) {
        // The callback runs outside the test's thread, so data is shared under the mutex.
        std::lock_guard lock(mutex);
        data += iData;
    };
    client.OnNoData = [&](TBaseSimpleTCPClient*) { quiet.fetch_add(1); };
    client.SetHost(u"127.0.0.1"_s);
    client.SetPort(port);
    client.SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return client.GetState() == TTCPConnectionState::csConnected; }, std::chrono::seconds(30)));
    // The client can be connected before the server counts the connection, and WriteToAll would
    // then reach nobody.
    ASSERT_TRUE(WaitUntil([&] { return peer.Server.ConnectionCount() == 1; }, std::chrono::seconds(30)));
    // The size is given because the data starts with a zero byte, where a plain C string would
    // end: two escaped bytes and three letters make 5.
    peer.Server.WriteToAll(QByteArray("\x00\x01raw", 5));
    // The bytes may arrive in several pieces, so the collected data is compared, not a single
    // call's.
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return data == QByteArray("\x00\x01raw", 5);
    }, std::chrono::seconds(30)));
    // Nothing more is sent, so a quiet second must come; how many are counted depends on timing.
    EXPECT_TRUE(WaitUntil([&] { return quiet.load() >= 1; }, std::chrono::seconds(30)));
    client.SetActive(false);
}

}  // namespace
