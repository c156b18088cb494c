// The JSON remotes made by the program's start-up from remote.ini. The server against clients
// made with socat, Python and a socket of our own: a table of byte streams against the messages
// it posts; a client over the document limit dropped while another goes on; sending to one
// client, to all and to all but one, and to the handle of a connection that has closed. The
// client remote against a peer of our own: documents in, documents out, a peer over the limit
// dropped and connected to again.
#include "remote_test_support.h"
#include "console_peer.h"

#include "../app/startup_instance.h"

#include "classes/json/json_reader.h"
#include "classes/json/json_writer.h"
#include "remote/tcp/json_remotes.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace remotetest;

namespace {

// One message of the JSON remotes as the probe saw it.
struct TJSONEvent {
    quint32 Client = 0;
    QString Text;  // "connect", "disconnect", "data <JSON>" (server), "client <JSON>" (client)
    IInterface* Remote = nullptr;
};

// The documents as plain compact JSON: characters as they are, so a test sees what was decoded.
QString Plain(const Ref<IPersistentStorage>& iData)
{
    return iData ? PersistentStorageToJSON(*iData, false, false) : u"<none>"_s;
}

// Records every message of the JSON remotes, in the order they arrive.
class TJSONProbe {
public:
    explicit TJSONProbe(IInstanceData* iInstance) : fQueue(iInstance, u"JSONProbe"_s, false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) { Record(iMessage); });
        for (TMessageType type : {MSG_JSONSERVER_CLIENTCONNECT, MSG_JSONSERVER_CLIENTDISCONNECT, MSG_JSONSERVER_CLIENTDATA,
                                  MSG_JSONCLIENT_DATA})
            fQueue.SubscribeToMessage(type);
    }
    std::vector<TJSONEvent> Events()
    {
        std::lock_guard lock(fMutex);
        return fEvents;
    }
    int Count() { return int(Events().size()); }
    // The events from position iFrom on, once one of them is iText (nothing after 30 s).
    std::vector<TJSONEvent> WaitFrom(int iFrom, const QString& iText)
    {
        std::vector<TJSONEvent> result;
        WaitUntil(
            [&] {
                const std::vector<TJSONEvent> all = Events();
                result.assign(all.begin() + std::min<qsizetype>(iFrom, all.size()), all.end());
                return std::any_of(result.begin(), result.end(), [&](const TJSONEvent& e) { return e.Text == iText; });
            },
            std::chrono::seconds(30));
        return result;
    }

private:
    void Record(const TMessageRec& iMessage)
    {
        TJSONEvent event;
        if (auto* server = dynamic_cast<IDataWrapper<TJSONServerRemoteEvent>*>(iMessage.ExtData.get())) {
            const TJSONServerRemoteEvent data = server->GetData();
            event.Client = data.Client;
            event.Remote = data.Remote.get();
            // The handle is the first data value too.
            if (iMessage.Data.value(0).toUInt() != data.Client)
                event.Text = u"<handle differs>"_s;
            else if (iMessage.MessageType == MSG_JSONSERVER_CLIENTCONNECT)
                event.Text = u"connect"_s;
            else if (iMessage.MessageType == MSG_JSONSERVER_CLIENTDISCONNECT)
                event.Text = u"disconnect"_s;
            else
                event.Text = u"data "_s + Plain(data.Data);
        } else if (auto* client = dynamic_cast<IDataWrapper<TJSONClientRemoteEvent>*>(iMessage.ExtData.get())) {
            event.Remote = client->GetData().Remote.get();
            event.Text = u"client "_s + Plain(client->GetData().Data);
        } else {
            event.Text = u"<no payload>"_s;
        }
        std::lock_guard lock(fMutex);
        fEvents.push_back(event);
    }

    std::mutex fMutex;
    std::vector<TJSONEvent> fEvents;
    TThreadMessageQueue fQueue;
};

// A client's way of sending its segments and then closing.
using TSender = std::function<QString(int iPort, const std::vector<QByteArray>& iSegments)>;

// Our own socket: each segment written on its own, a little apart, then the connection shut.
QString SendFromSocket(int iPort, const std::vector<QByteArray>& iSegments)
{
    try {
        TTcpConnection client;
        client.Connect(u"127.0.0.1"_s, iPort, 10000);
        for (const QByteArray& segment : iSegments) {
            client.Write(segment);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        client.Disconnect();
    } catch (const ESocketError& e) {
        return e.Message();
    }
    return {};
}

// A program run to its end with iInput on its standard input; what went wrong, or empty.
QString RunTool(const QString& iProgram, const QStringList& iArguments, const QByteArray& iInput = {})
{
    QProcess process;
    process.start(iProgram, iArguments);
    if (!process.waitForStarted(30000))
        return iProgram + u" did not start"_s;
    process.write(iInput);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return iProgram + u" did not end"_s;
    if (process.exitCode() != 0)
        return iProgram + u": "_s + QString::fromLocal8Bit(process.readAllStandardError());
    return {};
}

// Python: each segment sent on its own with TCP_NODELAY, a little apart, then closed.
QString SendFromPython(int iPort, const std::vector<QByteArray>& iSegments)
{
    QStringList arguments{u"-c"_s,
                          u"import socket, sys, time\n"
                          "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                          "s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)\n"
                          "for h in sys.argv[2:]:\n"
                          "    s.sendall(bytes.fromhex(h))\n"
                          "    time.sleep(0.05)\n"
                          "s.close()\n"_s,
                          QString::number(iPort)};
    for (const QByteArray& segment : iSegments)
        arguments << QString::fromLatin1(segment.toHex());
    return RunTool(u"python3"_s, arguments);
}

// socat: the whole stream from its standard input, then closed at the input's end.
QString SendFromSocat(int iPort, const std::vector<QByteArray>& iSegments)
{
    QByteArray all;
    for (const QByteArray& segment : iSegments)
        all += segment;
    return RunTool(u"socat"_s, {u"-u"_s, u"STDIN"_s, u"TCP:127.0.0.1:%1"_s.arg(iPort)}, all);
}

// Reads until iCount bytes are in or the connection ends; what arrived.
QByteArray ReadBytes(TTcpConnection& iConnection, qsizetype iCount)
{
    QByteArray data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    try {
        while (data.size() < iCount && std::chrono::steady_clock::now() < deadline)
            data += iConnection.ReadAvailable(1000);
    } catch (const ESocketError&) {
    }
    return data;
}

// Whether the peer closes the connection within 30 s; what it sent meanwhile is dropped.
bool ClosedByPeer(TTcpConnection& iConnection)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    try {
        while (std::chrono::steady_clock::now() < deadline)
            iConnection.ReadAvailable(1000);
    } catch (const ESocketError&) {
        return true;
    }
    return false;
}

// The bytes of a literal, 0x00 among them.
template <std::size_t N>
QByteArray B(const char (&iText)[N])
{
    return QByteArray(iText, qsizetype(N - 1));
}

Ref<IPersistentStorage> Parse(const QString& iJSON)
{
    return JSONToPersistentStorage(iJSON);
}

class JSONRemotesTest : public ::testing::Test {
protected:
    // An instance whose remote.ini is iRemoteIni, with its remotes switched on with playout, as
    // the studio's start switches them.
    void Start(const QByteArray& iRemoteIni)
    {
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"remote.ini"_s] = iRemoteIni;
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        fProbe = std::make_unique<TJSONProbe>(fRun->instance());
        fRun->StartPlayout();
    }
    // The JSON server of remote.ini's only section, listening on a free loopback port.
    Ref<IJSONServerRemote> StartServer()
    {
        fPort = FreeLoopbackPort();
        Start("[Remote0]\nType=JSONServer\nEnabled=on\nBindIP=127.0.0.1\nPort=" + QByteArray::number(fPort) + "\n");
        Ref<IJSONServerRemote> server = Remote<IJSONServerRemote>(0);
        // A client that connects at once is served: the server listens once switched on.
        if (server)
            WaitUntil(
                [&] {
                    TTcpConnection probe;
                    try {
                        probe.Connect(u"127.0.0.1"_s, fPort, 1000);
                    } catch (const ESocketError&) {
                        return false;
                    }
                    return true;
                },
                std::chrono::seconds(30));
        // That look left its connect and disconnect; later waits start after them.
        fProbe->WaitFrom(0, u"disconnect"_s);
        return server;
    }
    void TearDown() override
    {
        if (HasFailure() && fRun)
            if (auto* log = dynamic_cast<ISystemLogEx*>(fRun->instance()->GetSystemLog()))
                for (const TSystemLogEntry& entry : log->GetEntries(0))
                    std::cerr << "log: " << entry.LogMessage.toStdString() << "\n";
        fProbe.reset();
        fRun.reset();
    }

    template <class T>
    Ref<T> Remote(int iIndex)
    {
        IRemoteController* controller = fRun->instance()->GetRemoteController();
        if (iIndex >= controller->GetCount())
            return {};
        return QueryRef<T>(controller->GetRemote(iIndex));
    }
    // A connection of our own, once the server has posted its connect: its handle.
    quint32 Connect(TTcpConnection& iConnection)
    {
        const int from = fProbe->Count();
        iConnection.Connect(u"127.0.0.1"_s, fPort, 10000);
        const std::vector<TJSONEvent> events = fProbe->WaitFrom(from, u"connect"_s);
        return events.empty() ? 0 : events.back().Client;
    }
    // The next document from iClient, once it has arrived.
    QString NextData(int iFrom, quint32 iClient)
    {
        QString text;
        WaitUntil(
            [&] {
                const std::vector<TJSONEvent> events = fProbe->Events();
                for (std::size_t i = std::size_t(iFrom); i < events.size(); ++i)
                    if (events[i].Client == iClient && events[i].Text.startsWith(u"data "_s)) {
                        text = events[i].Text;
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(30));
        return text;
    }
    bool WaitForLog(const QString& iText, int iCount = 1) { return remotetest::WaitForLog(fRun->instance(), iText, iCount); }

    std::unique_ptr<startuptest::TStartupInstance> fRun;
    std::unique_ptr<TJSONProbe> fProbe;
    int fPort = 0;
};

TEST_F(JSONRemotesTest, ByteStreamsGiveTheirDocumentsInOrderFromEveryKindOfClient)
{
    Ref<IJSONServerRemote> server = StartServer();
    ASSERT_TRUE(server) << "the program's start-up makes the remote of the section's class JSONServer";

    const struct {
        const char* What;
        std::vector<QByteArray> Segments;
        QStringList Messages;  // between the connect and the disconnect
    } rows[] = {
        {"two documents in one segment", {B("{\"b\":1,\"a\":[true,null]}\0[2,\"x\"]\0")},
         {u"data {\"b\":1.0,\"a\":[true,null]}"_s, u"data [2.0,\"x\"]"_s}},
        {"one document over three segments", {"{\"na", "me\":\"spl", B("it\"}\0")}, {u"data {\"name\":\"split\"}"_s}},
        {"two 0x00 in a row give nothing for the empty part", {B("1\0\0\"s\"\0")}, {u"data 1.0"_s, u"data \"s\""_s}},
        {"a document, then the close without 0x00", {B("[1]\0"), "{\"last\":true}"},
         {u"data [1.0]"_s, u"data {\"last\":true}"_s}},
        {"text that is not JSON is dropped and the connection goes on",
         {B("not json\0{\"a\":\0{\"ok\":1}\0")}, {u"data {\"ok\":1.0}"_s}},
        {"e acute as its backslash-u escape", {B("\"\\u00e9\"\0")}, {u"data \"\u00e9\""_s}},
        {"e acute as UTF-8 is read as UTF-8", {B("\"\xc3\xa9\"\0")}, {u"data \"\u00e9\""_s}},
        {"a byte that is no UTF-8 reads as the replacement character", {B("\"\xe9\"\0"), B("2\0")},
         {u"data \"\ufffd\""_s, u"data 2.0"_s}},
    };

    std::vector<std::pair<QString, TSender>> senders{{u"socket"_s, SendFromSocket}};
#if !defined(__SANITIZE_THREAD__)
    // The thread checker cannot follow a child started from a program with threads; the socket
    // of our own sends the same streams under it.
    for (const char* tool : {"python3", "socat"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            ADD_FAILURE() << tool << " is not installed (scripts/deps)";
    senders.emplace_back(u"python3"_s, SendFromPython);
    senders.emplace_back(u"socat"_s, SendFromSocat);
#endif
    for (const auto& [name, send] : senders)
        for (const auto& row : rows) {
            SCOPED_TRACE(name.toStdString() + ": " + row.What);
            const int from = fProbe->Count();
            EXPECT_EQ(send(fPort, row.Segments), QString());
            const std::vector<TJSONEvent> events = fProbe->WaitFrom(from, u"disconnect"_s);
            QStringList texts;
            for (const TJSONEvent& event : events) {
                texts << event.Text;
                // One connection: one handle, and the remote is the one of the list.
                EXPECT_EQ(event.Client, events.front().Client);
                EXPECT_EQ(event.Remote, static_cast<IInterface*>(server.get()));
            }
            EXPECT_EQ(texts, QStringList{u"connect"_s} + row.Messages + QStringList{u"disconnect"_s});
        }
    // Each dropped text left its entry.
    EXPECT_TRUE(WaitForLog(u"JSON Server: Text from 127.0.0.1 is no JSON document and was dropped"_s,
                           2 * int(senders.size())));
}

TEST_F(JSONRemotesTest, AClientOverTheLimitIsDroppedWhileAnotherGoesOn)
{
    ASSERT_TRUE(StartServer());
    TTcpConnection good, greedy;
    const quint32 goodHandle = Connect(good);
    const quint32 greedyHandle = Connect(greedy);
    ASSERT_NE(goodHandle, 0u);
    ASSERT_NE(greedyHandle, goodHandle);

    // A document of exactly the limit is taken.
    int from = fProbe->Count();
    const QByteArray atLimit = '"' + QByteArray(JSON_REMOTE_MAX_DOCUMENT - 2, 'x') + '"';
    greedy.Write(atLimit + '\0');
    EXPECT_EQ(NextData(from, greedyHandle).size(), 5 + JSON_REMOTE_MAX_DOCUMENT);

    // One byte more without its 0x00: the server closes that connection, and only that one.
    from = fProbe->Count();
    try {
        greedy.Write('"' + QByteArray(JSON_REMOTE_MAX_DOCUMENT, 'x'));
    } catch (const ESocketError&) {
        // The server may close while the bytes are still on their way.
    }
    EXPECT_TRUE(ClosedByPeer(greedy));
    EXPECT_TRUE(WaitForLog(u"JSON Server: Document from 127.0.0.1 longer than 1048576 bytes; the connection is closed"_s));
    std::vector<TJSONEvent> events = fProbe->WaitFrom(from, u"disconnect"_s);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Client, greedyHandle);
    EXPECT_EQ(events.size(), 1u) << "what was left of the long document is no document";

    good.Write(B("{\"still\":\"here\"}\0"));
    EXPECT_EQ(NextData(from, goodHandle), u"data {\"still\":\"here\"}"_s);
}

TEST_F(JSONRemotesTest, DocumentsGoToTheClientsChosenAndNotToAClosedHandle)
{
    Ref<IJSONServerRemote> server = StartServer();
    ASSERT_TRUE(server);
    TTcpConnection a, b;
    const quint32 handleA = Connect(a);
    const quint32 handleB = Connect(b);
    ASSERT_NE(handleA, 0u);
    ASSERT_NE(handleB, 0u);

    // Compact, escaped, in the tree's member order, ended by 0x00.
    server->SendTo(handleA, Parse(u"{\"to\":\"A\",\"t\":\"\u00e9\",\"n\":[1,2.5]}"_s).get());
    const QByteArray toA = B("{\"to\":\"A\",\"t\":\"\\u00E9\",\"n\":[1.0,2.5]}\0");
    EXPECT_EQ(ReadBytes(a, toA.size()), toA);

    const QByteArray all = B("\"all\"\0"), notA = B("\"not A\"\0"), marker = B("\"marker\"\0");
    server->BroadcastExcept(handleA, Parse(u"\"not A\""_s).get());
    server->Broadcast(Parse(u"\"all\""_s).get());
    EXPECT_EQ(ReadBytes(b, notA.size() + all.size()), notA + all);
    EXPECT_EQ(ReadBytes(a, all.size()), all) << "what A was spared would have come first";

    // B goes; C comes with a handle of its own, and the old handle reaches nobody.
    int from = fProbe->Count();
    b.Disconnect();
    fProbe->WaitFrom(from, u"disconnect"_s);
    TTcpConnection c;
    const quint32 handleC = Connect(c);
    EXPECT_NE(handleC, handleB);
    EXPECT_NO_THROW(server->SendTo(handleB, Parse(u"\"to B\""_s).get()));
    server->Broadcast(Parse(u"\"marker\""_s).get());
    EXPECT_EQ(ReadBytes(a, marker.size()), marker);
    EXPECT_EQ(ReadBytes(c, marker.size()), marker);
    // Sending without a document is the caller's error.
    EXPECT_THROW(server->Broadcast(nullptr), Exception);
}

// A server taken out of the list while a client is connected with half a document closes the
// client: the half document is dropped, and the client's disconnect is the server's last event.
TEST_F(JSONRemotesTest, AServerDeletedWithAClientConnectedEndsWithItsDisconnect)
{
    const int port = FreeLoopbackPort(), other = FreeLoopbackPort();
    Start("[Remote0]\nType=JSONServer\nEnabled=on\nBindIP=127.0.0.1\nPort=" + QByteArray::number(port)
          + "\n[Remote1]\nType=JSONServer\nEnabled=on\nBindIP=127.0.0.1\nPort=" + QByteArray::number(other) + "\n");
    IRemoteController* controller = fRun->instance()->GetRemoteController();
    ASSERT_EQ(controller->GetCount(), 2);
    fPort = port;
    TTcpConnection client;
    const quint32 handle = Connect(client);
    ASSERT_NE(handle, 0u);
    int from = fProbe->Count();
    // The half document is in the server's buffer once the whole one before it has arrived.
    client.Write(B("1\0{\"half\":"));
    ASSERT_EQ(NextData(from, handle), u"data 1.0"_s);

    from = fProbe->Count();
    ASSERT_TRUE(controller->Delete(0));
    EXPECT_TRUE(ClosedByPeer(client));
    // What the deleted server posted came before the other server's connect.
    fPort = other;
    TTcpConnection marker;
    Connect(marker);
    std::vector<TJSONEvent> events = fProbe->WaitFrom(from, u"connect"_s);
    ASSERT_FALSE(events.empty());
    events.pop_back();
    QStringList texts;
    for (const TJSONEvent& event : events)
        texts << event.Text;
    EXPECT_EQ(texts, QStringList{u"disconnect"_s});
}

TEST_F(JSONRemotesTest, TheClientRemoteTakesAndSendsDocumentsAndDropsAPeerOverTheLimit)
{
    TLoopbackConsolePeer peer;
    Start("[Remote0]\nType=JSONClient\nEnabled=on\nHost=127.0.0.1\nPort=" + QByteArray::number(peer.Port) + "\n");
    Ref<IJSONClientRemote> client = Remote<IJSONClientRemote>(0);
    ASSERT_TRUE(client) << "the program's start-up makes the remote of the section's class JSONClient";
    ASSERT_TRUE(peer.WaitConnections(1));

    auto received = [&](int iFrom, const QString& iLast) {
        QStringList texts;
        for (const TJSONEvent& event : fProbe->WaitFrom(iFrom, iLast)) {
            texts << event.Text;
            EXPECT_EQ(event.Remote, static_cast<IInterface*>(client.get()));
        }
        return texts;
    };
    int from = fProbe->Count();
    peer.Send(B("{\"a\":1}\0[1,2]\0\0not json\0\"\\u00e9\"\0\"\xc3\xa9\"\0{\"sp"));
    peer.Send(B("lit\":true}\0"));
    EXPECT_EQ(received(from, u"client {\"split\":true}"_s),
              (QStringList{u"client {\"a\":1.0}"_s, u"client [1.0,2.0]"_s, u"client \"\u00e9\""_s, u"client \"\u00e9\""_s,
                           u"client {\"split\":true}"_s}));

    client->Send(Parse(u"{\"z\":1,\"a\":\"\u00e9\"}"_s).get());
    const QByteArray sent = B("{\"z\":1.0,\"a\":\"\\u00E9\"}\0");
    EXPECT_TRUE(WaitUntil([&] { return peer.ReceivedBytes(1) == sent; }, std::chrono::seconds(30))) << peer.ReceivedBytes(1).toStdString();

    // A peer over the limit is dropped and connected to again, which starts afresh.
    peer.Send(QByteArray(JSON_REMOTE_MAX_DOCUMENT + 1, 'x'));
    EXPECT_TRUE(peer.WaitConnections(2));
    EXPECT_TRUE(WaitForLog(u"Document from 127.0.0.1 longer than 1048576 bytes; the connection is closed"_s));
    from = fProbe->Count();
    peer.Send(B("{\"again\":1}\0"));
    // A last document the peer ends by closing instead of 0x00 still counts.
    peer.Send("{\"bye\":1}");
    peer.Drop();
    EXPECT_EQ(received(from, u"client {\"bye\":1.0}"_s), (QStringList{u"client {\"again\":1.0}"_s, u"client {\"bye\":1.0}"_s}));
}

}  // namespace
