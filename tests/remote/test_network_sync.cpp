// Network sync between instances of the program, each a process of its own (this test binary
// running the disabled peer test below, an instance made by the program's start-up) inside a
// network namespace of the test's own: two namespaces joined by a veth pair, the limited
// broadcast never reaching the machine's own network. A third instance shares the first one's
// namespace, as a second run on the same computer. The test drives the peers through a command
// file each and reads what they saw from an event file each; tcpdump inside a namespace shows
// the datagrams as they travel, and socat sends datagrams of the test's own.
//
// Creating namespaces needs root; where that fails the tests are skipped, and fail when the
// environment variable CI is set.
#include "child_process.h"
#include "remote_test_support.h"

#include "../app/startup_instance.h"
#include "../message_recorder.h"
#include "../netsync_instance_guard.h"

#include "app/remote/queue_wrappers.h"
#include "app/remote/remote_controller.h"
#include "classes/json/json_reader.h"
#include "classes/json/json_writer.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "remote/netsync/network_sync_module.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QUdpSocket>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

// The peers run as children beside the test's threads; after the spawn the child only runs exec.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() { return "die_after_fork=0"; }

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using netsynctest::TNetworkSyncUse;

namespace {

constexpr const char* kPeerDir = "SENDALON_NETSYNC_PEER_DIR";
// Namespaces of these tests are named with this prefix, the test's process ID and a counter.
const QString kNamespacePrefix = netsynctest::kTestNamespacePrefix;
const QString kInterface = u"nsync0"_s;

using childprocess::ReadAll;
using childprocess::Reap;
using childprocess::Spawn;

void Append(const QString& iFile, const QByteArray& iLine)
{
    QFile file(iFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(iLine + '\n');
}

// Runs a command to its end; its exit code, -1 when it did not start or run out of time.
int Run(const QStringList& iArgs, QString* oOutput = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(iArgs.first(), iArgs.mid(1));
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (oOutput)
        *oOutput = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Two network namespaces of the test's own joined by a veth pair named kInterface on both
// sides, 10.239.0.1/24 and 10.239.0.2/24, each with its loopback up and its default route on
// the pair (a limited broadcast needs a route). Deleted with the object, and namespaces that a
// killed run of these tests left behind are deleted before new ones are made.
class TNamespacePair {
public:
    TNamespacePair()
    {
        RemoveLeftOvers();
        static std::atomic<int> counter{0};
        const QString base = kNamespacePrefix + QString::number(::getpid()) + u'-' + QString::number(++counter);
        fNames = {base + u"-a"_s, base + u"-b"_s};
        for (const QString& name : fNames) {
            if (Run({u"ip"_s, u"netns"_s, u"add"_s, name}, &fError) != 0)
                return;
            fMade << name;
        }
        const QStringList steps[] = {
            {u"ip"_s, u"link"_s, u"add"_s, kInterface, u"netns"_s, fNames[0], u"type"_s, u"veth"_s, u"peer"_s, u"name"_s,
             kInterface, u"netns"_s, fNames[1]},
            {u"ip"_s, u"-n"_s, fNames[0], u"addr"_s, u"add"_s, u"10.239.0.1/24"_s, u"dev"_s, kInterface},
            {u"ip"_s, u"-n"_s, fNames[1], u"addr"_s, u"add"_s, u"10.239.0.2/24"_s, u"dev"_s, kInterface},
        };
        for (const QStringList& step : steps)
            if (Run(step, &fError) != 0)
                return;
        for (const QString& name : fNames)
            for (const QStringList& step :
                 {QStringList{u"ip"_s, u"-n"_s, name, u"link"_s, u"set"_s, u"lo"_s, u"up"_s},
                  QStringList{u"ip"_s, u"-n"_s, name, u"link"_s, u"set"_s, kInterface, u"up"_s},
                  QStringList{u"ip"_s, u"-n"_s, name, u"route"_s, u"add"_s, u"default"_s, u"dev"_s, kInterface}})
                if (Run(step, &fError) != 0)
                    return;
        fReady = true;
    }
    ~TNamespacePair()
    {
        for (const QString& name : fMade)
            Run({u"ip"_s, u"netns"_s, u"del"_s, name});
    }
    TNamespacePair(const TNamespacePair&) = delete;
    TNamespacePair& operator=(const TNamespacePair&) = delete;

    bool Ready() const { return fReady; }
    QString Error() const { return fError; }
    QString A() const { return fNames[0]; }
    QString B() const { return fNames[1]; }

private:
    static void RemoveLeftOvers()
    {
        QString list;
        if (Run({u"ip"_s, u"netns"_s, u"list"_s}, &list) != 0)
            return;
        static const QRegularExpression ours(u"^"_s + QRegularExpression::escape(kNamespacePrefix) + u"(\\d+)-"_s);
        for (const QString& line : list.split(u'\n', Qt::SkipEmptyParts)) {
            const QString name = line.section(u' ', 0, 0);
            const QRegularExpressionMatch match = ours.match(name);
            if (match.hasMatch() && ::kill(match.captured(1).toInt(), 0) != 0 && errno == ESRCH)
                Run({u"ip"_s, u"netns"_s, u"del"_s, name});
        }
    }

    QStringList fNames;
    QStringList fMade;
    QString fError;
    bool fReady = false;
};

// The peer's configuration part "NetworkSync".
struct TPeerConfig {
    QString ClientID;
    int GroupID = 1;
    QString DefaultClientID;
    bool OnAirSync = true;
    QStringList Incoming;
    QString BindIP = {};

    QByteArray Ini() const
    {
        QByteArray ini = "[UDP]\nEnabled=on\nBindIP=" + BindIP.toUtf8() + "\n[OnAirSync]\nEnabled=" + QByteArray(OnAirSync ? "on" : "off") +
                         "\nClientID=" + ClientID.toUtf8() + "\nGroupID=" + QByteArray::number(GroupID) +
                         "\nDefaultClientID=" + DefaultClientID.toUtf8() + "\n[Commands]\nOutgoingPrefix=NETWORK\n";
        for (int i = 0; i < Incoming.size(); ++i)
            ini += "IncomingPrefix" + QByteArray::number(i) + '=' + Incoming[i].toUtf8() + '\n';
        return ini;
    }
};

// One instance in a namespace: this binary running the peer test under "ip netns exec". Its
// events, one line each: "SENDER <id>", "READY", "ONAIR <0|1> <source>", "NETMSG <type>|<sender>|
// <data>" for every network message its instance announced, "EXEC <command>" for every command
// its remote controller ran, "DONE <n>" when its n-th command line has been handled.
class TPeer {
public:
    TPeer(const QString& iNamespace, const TPeerConfig& iConfig)
    {
        QFile ini(fDir.filePath(u"NetworkSync.ini"_s));
        if (!ini.open(QIODevice::WriteOnly) || ini.write(iConfig.Ini()) < 0)
            return;
        ini.close();
        fPid = Spawn({u"ip"_s, u"netns"_s, u"exec"_s, iNamespace, QCoreApplication::applicationFilePath(),
                      u"--gtest_also_run_disabled_tests"_s, u"--gtest_filter=NetworkSyncPeer.DISABLED_Instance"_s},
                     fDir.filePath(u"child.log"_s), {QString::fromLatin1(kPeerDir) + u'=' + fDir.path()});
    }
    ~TPeer()
    {
        Append(fDir.filePath(u"stop"_s), {});
        if (!fEnded)
            Reap(fPid, 60);
        // What went wrong inside the peer, to its end (the sanitizers' reports included).
        const QString log = QString::fromUtf8(ReadAll(fDir.filePath(u"child.log"_s)));
        if (fPid > 0 && (log.contains(u"[  FAILED  ]"_s) || log.contains(u"Sanitizer"_s) || !log.contains(u"[  PASSED  ] 1 test"_s)))
            ADD_FAILURE() << "the peer failed:\n" << log.right(6000).toStdString();
    }
    // False as soon as the peer has ended without getting ready.
    bool WaitReady()
    {
        return fPid > 0 && WaitUntil([&] {
            if (!fEnded && ::waitpid(fPid, nullptr, WNOHANG) == fPid)
                fEnded = true;
            return fEnded || Lines().contains(u"READY"_s);
        }, std::chrono::seconds(120)) && !fEnded;
    }

    QStringList Lines() const
    {
        return QString::fromUtf8(ReadAll(fDir.filePath(u"events.txt"_s))).split(u'\n', Qt::SkipEmptyParts);
    }
    // The lines that begin with iKind and a blank, without that head.
    QStringList Of(const QString& iKind) const
    {
        QStringList result;
        for (const QString& line : Lines())
            if (line.startsWith(iKind + u' '))
                result << line.mid(iKind.size() + 1);
        return result;
    }
    bool WaitForLine(const QString& iLine, int iSeconds = 20) const
    {
        return WaitUntil([&] { return Lines().contains(iLine); }, std::chrono::seconds(iSeconds));
    }
    QString Sender() const { return Of(u"SENDER"_s).value(0); }
    // The network messages of iType, as "<sender>|<data>".
    QStringList Messages(const QString& iType) const
    {
        QStringList result;
        for (const QString& message : Of(u"NETMSG"_s))
            if (message.section(u'|', 0, 0) == iType)
                result << message.section(u'|', 1);
        return result;
    }
    // Hands the peer one command line and waits until it has been handled: "EXEC <text>" runs a
    // command text through the remote controller, "SEND <type> <json>" sends a network message,
    // "GROUP <n>" sets the ON AIR group.
    void Command(const QString& iLine)
    {
        Append(fDir.filePath(u"commands.txt"_s), iLine.toUtf8());
        ++fCommands;
        EXPECT_TRUE(WaitForLine(u"DONE %1"_s.arg(fCommands))) << iLine.toStdString() << "\n" << Log().toStdString();
    }
    bool OnAir() const
    {
        const QStringList changes = Of(u"ONAIR"_s);
        return !changes.isEmpty() && changes.last().startsWith(u'1');
    }
    QString Log() const { return QString::fromUtf8(ReadAll(fDir.filePath(u"child.log"_s))).right(3000); }

private:
    QTemporaryDir fDir;
    pid_t fPid = -1;
    bool fEnded = false;
    int fCommands = 0;
};

// tcpdump on kInterface of a namespace, writing the UDP datagrams to port 9393 to a file.
class TCapture {
public:
    explicit TCapture(const QString& iNamespace)
    {
        fPid = Spawn({u"ip"_s, u"netns"_s, u"exec"_s, iNamespace, u"tcpdump"_s, u"-i"_s, kInterface, u"-n"_s, u"-U"_s,
                      u"-w"_s, fDir.filePath(u"capture.pcap"_s), u"udp"_s, u"port"_s, u"9393"_s},
                     fDir.filePath(u"tcpdump.log"_s));
        fListening = fPid > 0 && WaitUntil([&] { return ReadAll(fDir.filePath(u"tcpdump.log"_s)).contains("listening on"); },
                                           std::chrono::seconds(20));
    }
    ~TCapture() { Stop(); }
    bool Listening() const { return fListening; }
    void Stop()
    {
        if (fPid > 0)
            ::kill(fPid, SIGTERM);
        Reap(std::exchange(fPid, -1), 10);
    }

    struct TDatagram {
        QString Source, Destination;
        int DestinationPort = 0;
        QByteArray Payload;
    };
    // The IPv4 UDP datagrams of the capture (an Ethernet link).
    std::vector<TDatagram> Datagrams() const
    {
        std::vector<TDatagram> result;
        const QByteArray file = ReadAll(fDir.filePath(u"capture.pcap"_s));
        const auto u16 = [](const char* p) { return (std::uint8_t(p[0]) << 8) | std::uint8_t(p[1]); };
        const auto le32 = [](const char* p) {
            return std::uint32_t(std::uint8_t(p[0])) | std::uint32_t(std::uint8_t(p[1])) << 8 |
                   std::uint32_t(std::uint8_t(p[2])) << 16 | std::uint32_t(std::uint8_t(p[3])) << 24;
        };
        const auto address = [](const char* p) {
            return u"%1.%2.%3.%4"_s.arg(std::uint8_t(p[0])).arg(std::uint8_t(p[1])).arg(std::uint8_t(p[2])).arg(std::uint8_t(p[3]));
        };
        for (qsizetype at = 24; at + 16 <= file.size();) {
            const qsizetype length = le32(file.constData() + at + 8);
            const char* frame = file.constData() + at + 16;
            at += 16 + length;
            if (at > file.size() || length < 14 + 20 + 8 || u16(frame + 12) != 0x0800)
                continue;
            const char* ip = frame + 14;
            const int headerLength = (ip[0] & 0x0F) * 4;
            if (ip[9] != 17 || length < 14 + headerLength + 8)
                continue;
            const char* udp = ip + headerLength;
            TDatagram datagram{address(ip + 12), address(ip + 16), u16(udp + 2),
                               QByteArray(udp + 8, u16(udp + 4) - 8)};
            result.push_back(datagram);
        }
        return result;
    }

private:
    QTemporaryDir fDir;
    pid_t fPid = -1;
    bool fListening = false;
};

// One datagram of the test's own from a namespace, by socat, as a peer would broadcast it.
bool BroadcastFrom(const QString& iNamespace, const QByteArray& iPayload)
{
    QProcess socat;
    socat.start(u"ip"_s, {u"netns"_s, u"exec"_s, iNamespace, u"socat"_s, u"-u"_s, u"STDIN"_s,
                          u"UDP-DATAGRAM:255.255.255.255:9393,broadcast"_s});
    if (!socat.waitForStarted(10000))
        return false;
    socat.write(iPayload);
    socat.closeWriteChannel();
    return socat.waitForFinished(10000) && socat.exitCode() == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The peer (run only as a child of the tests below, inside a namespace)

TEST(NetworkSyncPeer, DISABLED_Instance)
{
    const QString dir = qEnvironmentVariable(kPeerDir);
    ASSERT_FALSE(dir.isEmpty());
    QFile events(dir + u"/events.txt"_s);
    ASSERT_TRUE(events.open(QIODevice::WriteOnly | QIODevice::Append));
    const auto write = [&](const QString& iLine) {
        events.write(iLine.toUtf8() + '\n');
        events.flush();
    };

    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.ConfigFiles[u"NetworkSync.ini"_s] = ReadAll(dir + u"/NetworkSync.ini"_s);
    options.NetworkSync = TNetworkSyncUse::nsuUDPOnInOwnNamespace;
    startuptest::TStartupInstance run(options);
    Ref<TNetworkSyncModule> sync = run.Module<TNetworkSyncModule>();
    ASSERT_TRUE(sync);
    remotetest::TExecuteProbe probe(run.get());
    testsupport::TMessageRecorder recorder(run.get(), u"NetworkSyncPeer"_s);
    run->GetObserveAdapter()->AddObserver(recorder.Handle());
    write(u"SENDER "_s + TNetworkSyncModule::SenderID());
    ASSERT_TRUE(WaitUntil([&] { return sync->IsListening(); }, 30s));
    write(u"READY"_s);

    int handled = 0;
    std::size_t onAir = 0, messages = 0;
    int executed = 0;
    // Ends with the test, also when the test process was killed and wrote no stop file.
    const pid_t parent = ::getppid();
    while (!QFile::exists(dir + u"/stop"_s) && ::getppid() == parent) {
        const std::vector<TMessageRec> changes = recorder.Of(MSG_INSTANCE_ONAIRCHANGE);
        for (; onAir < changes.size(); ++onAir)
            write(u"ONAIR %1 %2"_s.arg(changes[onAir].Data.value(0).toBool() ? 1 : 0).arg(changes[onAir].Data.value(1).toString()));
        const std::vector<TMessageRec> received = recorder.Of(MSG_NETWORKMSG);
        for (; messages < received.size(); ++messages) {
            const TMessageRec& message = received[messages];
            Ref<IPersistentStorage> data = QueryRef<IPersistentStorage>(message.ExtData);
            write(u"NETMSG %1|%2|%3"_s.arg(message.Data.value(0).toString(), message.Data.value(1).toString(),
                                           data ? PersistentStorageToJSON(*data, false, true) : u"-"_s));
        }
        const QStringList commands = probe.Commands();
        for (; executed < commands.size(); ++executed)
            write(u"EXEC "_s + commands.at(executed));
        const QStringList lines = QString::fromUtf8(ReadAll(dir + u"/commands.txt"_s)).split(u'\n');
        // The last piece is what follows the last line end: not a whole line yet.
        for (; handled < lines.size() - 1; ++handled) {
            const QString line = lines.at(handled);
            if (line.startsWith(u"EXEC "_s)) {
                run->GetRemoteController()->ExecuteCommand(line.mid(5));
            } else if (line.startsWith(u"SEND "_s)) {
                const QString rest = line.mid(5);
                const QString json = rest.section(u' ', 1);
                Ref<IPersistentStorage> data = json.isEmpty() ? Ref<IPersistentStorage>() : JSONToPersistentStorage(json);
                run->SendNetworkMessage(rest.section(u' ', 0, 0), data.get());
            } else if (line.startsWith(u"GROUP "_s)) {
                sync->SetOnAirSyncGroupID(line.mid(6).toInt());
            } else if (line.startsWith(u"UDP "_s)) {
                sync->SetUDPEnabled(line.mid(4) == u"on"_s);
                // Handed to the socket's thread: there when it listens again, or no longer.
                EXPECT_TRUE(WaitUntil([&] { return sync->IsListening() == (line.mid(4) == u"on"_s); }, 10s));
            }
            write(u"DONE %1"_s.arg(handled + 1));
        }
        std::this_thread::sleep_for(5ms);
    }
    run->GetObserveAdapter()->RemoveObserver(recorder.Handle());
}

// ---------------------------------------------------------------------------------------------

class NetworkSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fNamespaces = std::make_unique<TNamespacePair>();
        if (!fNamespaces->Ready()) {
            const std::string error = fNamespaces->Error().toStdString();
            fNamespaces.reset();
            if (!qEnvironmentVariableIsEmpty("CI"))
                FAIL() << "cannot make the network namespaces: " << error;
            GTEST_SKIP() << "cannot make network namespaces here (needs root): " << error;
        }
    }
    void TearDown() override
    {
        fPeers.clear();
        fNamespaces.reset();
    }
    // A started peer in namespace A or B.
    TPeer& Start(bool iInA, const TPeerConfig& iConfig)
    {
        fPeers.push_back(std::make_unique<TPeer>(iInA ? fNamespaces->A() : fNamespaces->B(), iConfig));
        TPeer& peer = *fPeers.back();
        EXPECT_TRUE(peer.WaitReady()) << peer.Log().toStdString();
        return peer;
    }

    std::unique_ptr<TNamespacePair> fNamespaces;
    std::vector<std::unique_ptr<TPeer>> fPeers;
};

// Network messages go both ways with the sender's ID; the sender has its own once, as local
// (empty sender), though its broadcast comes back to it: a second instance in its namespace
// receives it with the first one's ID. On the wire the datagram goes to the limited broadcast
// address at 9393, its members in the order "Type", "Sender", "Data", in 7-bit text.
TEST_F(NetworkSyncTest, NetworkMessagesReachTheOtherInstancesButNotTheSender)
{
    TPeer& a = Start(true, {u"A"_s, 1, {}, true, {}});
    TPeer& a2 = Start(true, {u"A2"_s, 1, {}, false, {}});
    TPeer& b = Start(false, {u"B"_s, 1, {}, true, {}});
    ASSERT_FALSE(HasFailure());
    const QString senderA = a.Sender(), senderB = b.Sender();
    ASSERT_EQ(senderA.size(), 38) << senderA.toStdString();
    ASSERT_NE(senderA, senderB);
    ASSERT_NE(senderA, a2.Sender());

    TCapture capture(fNamespaces->B());
    ASSERT_TRUE(capture.Listening());
    a.Command(u"SEND Chat {\"Text\":\"caf\\u00e9\",\"N\":3}"_s);
    b.Command(u"SEND Reply {}"_s);
    a.Command(u"SEND Empty"_s);
    ASSERT_TRUE(WaitUntil([&] { return b.Messages(u"Empty"_s).size() == 1 && a.Messages(u"Reply"_s).size() == 1; }, 10s));
    ASSERT_TRUE(WaitUntil([&] { return a2.Messages(u"Reply"_s).size() == 1 && a2.Messages(u"Empty"_s).size() == 1; }, 10s));
    // Whatever else might come back has had the time to.
    std::this_thread::sleep_for(1s);

    const QString chat = u"{\"Text\":\"caf\\u00E9\",\"N\":3.0}"_s;
    struct TCase {
        const char* Name;
        TPeer& Peer;
        QString Type;
        QStringList Expected;  // "<sender>|<data>"
    } cases[] = {
        {"sender's own, local only", a, u"Chat"_s, {u"|"_s + chat}},
        {"the other namespace", b, u"Chat"_s, {senderA + u'|' + chat}},
        {"second run beside the sender", a2, u"Chat"_s, {senderA + u'|' + chat}},
        {"back the other way", a, u"Reply"_s, {senderB + u"|{}"_s}},
        {"replier's own", b, u"Reply"_s, {u"|{}"_s}},
        {"no data given", b, u"Empty"_s, {senderA + u"|{}"_s}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.Peer.Messages(c.Type), c.Expected) << c.Name;

    capture.Stop();
    QStringList payloads;
    for (const TCapture::TDatagram& datagram : capture.Datagrams()) {
        EXPECT_EQ(datagram.Destination, u"255.255.255.255"_s);
        EXPECT_EQ(datagram.DestinationPort, 9393);
        payloads << QString::fromLatin1(datagram.Payload);
    }
    EXPECT_TRUE(payloads.contains(u"{\"Type\":\"Chat\",\"Sender\":\"%1\",\"Data\":%2}"_s.arg(senderA, chat)))
        << payloads.join(u'\n').toStdString();
    EXPECT_TRUE(payloads.contains(u"{\"Type\":\"Reply\",\"Sender\":\"%1\",\"Data\":{}}"_s.arg(senderB)))
        << payloads.join(u'\n').toStdString();
    EXPECT_TRUE(payloads.contains(u"{\"Type\":\"Empty\",\"Sender\":\"%1\",\"Data\":{}}"_s.arg(senderA)))
        << payloads.join(u'\n').toStdString();
}

// Within a group at most one instance is on air: one going on air sends the others of its group
// off air (source "NETWORKSYNC"), not those of another group; one put off air by its operator
// asks its default client on air. An instance sent off air by a peer asks nobody, though it has
// a default client too, so the two never ask each other back and forth.
TEST_F(NetworkSyncTest, OnAirIsExclusiveWithinAGroupWithoutRequestsBackAndForth)
{
    TPeer& a = Start(true, {u"A"_s, 1, u"B"_s, true, {}});
    TPeer& other = Start(true, {u"C"_s, 2, {}, true, {}});
    TPeer& b = Start(false, {u"B"_s, 1, u"A"_s, true, {}});
    ASSERT_FALSE(HasFailure());

    b.Command(u"EXEC ON AIR"_s);
    other.Command(u"EXEC ON AIR"_s);
    ASSERT_TRUE(WaitUntil([&] { return a.Messages(u"ONAIR_STATUS"_s).size() == 2 && b.Messages(u"ONAIR_STATUS"_s).size() == 1; }, 10s));
    EXPECT_TRUE(b.OnAir()) << "an instance of another group sent it off air";
    a.Command(u"EXEC ON AIR"_s);
    ASSERT_TRUE(b.WaitForLine(u"ONAIR 0 NETWORKSYNC"_s)) << b.Lines().join(u'\n').toStdString();
    a.Command(u"EXEC OFF AIR"_s);
    ASSERT_TRUE(WaitUntil([&] { return b.OnAir(); }, 10s)) << b.Lines().join(u'\n').toStdString();
    // Whatever else might follow has had the time to.
    std::this_thread::sleep_for(1500ms);

    const QString senderA = a.Sender(), senderB = b.Sender();
    struct TCase {
        const char* Name;
        QStringList Actual, Expected;
    } cases[] = {
        {"A's changes", a.Of(u"ONAIR"_s), {u"1 "_s, u"0 "_s}},
        {"B's changes", b.Of(u"ONAIR"_s), {u"1 "_s, u"0 NETWORKSYNC"_s, u"1 "_s}},
        {"the other group's instance stays on", other.Of(u"ONAIR"_s), {u"1 "_s}},
        {"B's announcements", a.Messages(u"ONAIR_STATUS"_s).filter(senderB),
         {senderB + u"|{\"Group\":1.0,\"Client\":\"B\"}"_s, senderB + u"|{\"Group\":1.0,\"Client\":\"B\"}"_s}},
        {"A's announcements", b.Messages(u"ONAIR_STATUS"_s).filter(senderA), {senderA + u"|{\"Group\":1.0,\"Client\":\"A\"}"_s}},
        {"A asks for B once", b.Messages(u"ONAIR_REQUEST"_s), {senderA + u"|{\"Group\":1.0,\"Client\":\"B\"}"_s}},
        {"B never asks", a.Messages(u"ONAIR_REQUEST"_s), {}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.Actual, c.Expected) << c.Name;
}

// A command run here that begins with the outgoing prefix and a blank goes out without it; a
// receiver runs what follows one of its incoming prefixes and a blank. Both prefixes are
// case-sensitive. A received command that begins with the receiver's outgoing prefix goes on
// from the receiver.
TEST_F(NetworkSyncTest, PrefixedCommandsAreForwardedAndRunUnderTheirIncomingPrefix)
{
    TPeer& a = Start(true, {u"A"_s, 1, {}, true, {u"STUDIOA"_s}});
    TPeer& b = Start(false, {u"B"_s, 1, {}, true, {u"STUDIOB"_s, u"ALL"_s}});
    ASSERT_FALSE(HasFailure());
    for (const QString& command :
         {u"NETWORK STUDIOB SYSTEMLOG one"_s, u"network STUDIOB SYSTEMLOG two"_s, u"NETWORK studiob SYSTEMLOG three"_s,
          u"NETWORK ALL SYSTEMLOG four"_s, u"NETWORKSTUDIOB SYSTEMLOG five"_s, u"NETWORK STUDIOX SYSTEMLOG six"_s,
          u"NETWORK"_s, u"NETWORK STUDIOB NETWORK STUDIOA SYSTEMLOG back"_s})
        a.Command(u"EXEC "_s + command);
    ASSERT_TRUE(a.WaitForLine(u"EXEC SYSTEMLOG back"_s)) << a.Lines().join(u'\n').toStdString();
    std::this_thread::sleep_for(1s);

    const QString senderA = a.Sender(), senderB = b.Sender();
    const auto sent = [&](const char* iCommand) { return senderA + u"|{\"Command\":\""_s + QString::fromLatin1(iCommand) + u"\"}"_s; };
    struct TCase {
        const char* Name;
        QStringList Actual, Expected;
    } cases[] = {
        {"forwarded by A", b.Messages(u"EXECUTE"_s),
         {sent("STUDIOB SYSTEMLOG one"), sent("studiob SYSTEMLOG three"), sent("ALL SYSTEMLOG four"),
          sent("STUDIOX SYSTEMLOG six"), sent("STUDIOB NETWORK STUDIOA SYSTEMLOG back")}},
        {"run by B", b.Of(u"EXEC"_s), {u"SYSTEMLOG one"_s, u"SYSTEMLOG four"_s, u"NETWORK STUDIOA SYSTEMLOG back"_s}},
        {"forwarded on by B", a.Messages(u"EXECUTE"_s), {senderB + u"|{\"Command\":\"STUDIOA SYSTEMLOG back\"}"_s}},
        {"run by A after its own", a.Of(u"EXEC"_s).filter(QRegularExpression(u"^SYSTEMLOG"_s)), {u"SYSTEMLOG back"_s}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.Actual, c.Expected) << c.Name;
}

// A received command runs from the remote controller's queue, not on the thread that receives:
// a SLEEP in it holds up only the commands that came after it from the network, while the
// instance goes on hearing its peers, ON AIR changes included.
TEST_F(NetworkSyncTest, ASleepReceivedFromThePeersDoesNotStopTheReception)
{
    TPeer& a = Start(true, {u"A"_s, 1, {}, true, {}});
    TPeer& b = Start(false, {u"B"_s, 1, {}, true, {u"STUDIOB"_s}});
    ASSERT_FALSE(HasFailure());
    b.Command(u"EXEC ON AIR"_s);
    ASSERT_TRUE(WaitUntil([&] { return a.Messages(u"ONAIR_STATUS"_s).size() == 1; }, 10s));

    a.Command(u"EXEC NETWORK STUDIOB SLEEP 8000"_s);
    a.Command(u"EXEC NETWORK STUDIOB SYSTEMLOG after the pause"_s);
    const auto start = std::chrono::steady_clock::now();
    a.Command(u"SEND Ping {}"_s);
    a.Command(u"EXEC ON AIR"_s);
    EXPECT_TRUE(WaitUntil([&] { return b.Messages(u"Ping"_s).size() == 1 && b.Lines().contains(u"ONAIR 0 NETWORKSYNC"_s); }, 4s))
        << b.Lines().join(u'\n').toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(b.Of(u"EXEC"_s).contains(u"SYSTEMLOG after the pause"_s)) << "ran before the pause was over";
    EXPECT_TRUE(b.WaitForLine(u"EXEC SYSTEMLOG after the pause"_s, 20)) << b.Lines().join(u'\n').toStdString();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 7s);
}

// The socket follows the settings while the instance runs: with UDP off the instance neither
// hears nor sends, on again it does both. An instance bound to its address on the pair (or to
// that and loopback) hears the broadcasts arriving there, though they are not addressed to that
// address; one bound to loopback alone neither hears nor reaches the pair.
TEST_F(NetworkSyncTest, TheSocketFollowsTheUDPSettings)
{
    TPeer& a = Start(true, {u"A"_s, 1, {}, true, {}});
    TPeer& b = Start(false, {u"B"_s, 1, {}, true, {}, u"10.239.0.2"_s});
    TPeer& b2 = Start(false, {u"B2"_s, 1, {}, true, {}, u"127.0.0.1; 10.239.0.2"_s});
    TPeer& local = Start(false, {u"L"_s, 1, {}, true, {}, u"127.0.0.1"_s});
    ASSERT_FALSE(HasFailure());
    a.Command(u"SEND First {}"_s);
    ASSERT_TRUE(WaitUntil([&] { return b.Messages(u"First"_s).size() == 1 && b2.Messages(u"First"_s).size() == 1; }, 10s))
        << b.Lines().join(u'\n').toStdString() << b2.Lines().join(u'\n').toStdString();
    b.Command(u"SEND FromB {}"_s);
    ASSERT_TRUE(WaitUntil([&] { return a.Messages(u"FromB"_s).size() == 1; }, 10s));

    b.Command(u"UDP off"_s);
    a.Command(u"SEND WhileOff {}"_s);
    b.Command(u"SEND UnheardFromB {}"_s);
    b.Command(u"UDP on"_s);
    a.Command(u"SEND AfterOn {}"_s);
    b.Command(u"SEND HeardFromB {}"_s);
    ASSERT_TRUE(WaitUntil([&] { return b.Messages(u"AfterOn"_s).size() == 1 && a.Messages(u"HeardFromB"_s).size() == 1; }, 10s))
        << b.Lines().join(u'\n').toStdString();
    EXPECT_EQ(b.Messages(u"WhileOff"_s), QStringList());
    EXPECT_EQ(a.Messages(u"UnheardFromB"_s), QStringList());
    EXPECT_EQ(b.Messages(u"UnheardFromB"_s), QStringList{u"|{}"_s}) << "the local observers have it all the same";

    // Bound to loopback only: nothing from the pair comes in, nothing goes out on it.
    local.Command(u"SEND FromLoopback {}"_s);
    a.Command(u"SEND Last {}"_s);
    ASSERT_TRUE(WaitUntil([&] { return b.Messages(u"Last"_s).size() == 1; }, 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(local.Messages(u"First"_s), QStringList());
    EXPECT_EQ(local.Messages(u"Last"_s), QStringList());
    EXPECT_EQ(a.Messages(u"FromLoopback"_s), QStringList());
}

// Datagrams of the test's own, as any machine on the network could send them, against what the
// receiver does with them; a marker after each shows it has been handled.
TEST_F(NetworkSyncTest, ReceivedDatagramsTable)
{
    TPeer& b = Start(false, {u"B"_s, 0, {}, true, {u"STUDIOB"_s}});
    ASSERT_FALSE(HasFailure());
    const QByteArray own = b.Sender().toLatin1();
    struct TCase {
        const char* Name;
        bool OnAirBefore;
        QByteArray Datagram;
        bool OnAirAfter;
        QString Executed;  // the command B runs, if any
    } cases[] = {
        {"status without a group counts as group 0", true, R"({"Type":"ONAIR_STATUS","Sender":"x","Data":{"Client":"Z"}})", false, {}},
        {"status of another group", true, R"({"Type":"ONAIR_STATUS","Sender":"x","Data":{"Group":1,"Client":"Z"}})", true, {}},
        {"status with the receiver's own sender", true, R"({"Type":"ONAIR_STATUS","Sender":")" + own + R"(","Data":{}})", true, {}},
        {"request for the client in other letters", false, R"({"Type":"ONAIR_REQUEST","Sender":"x","Data":{"Group":0,"Client":"b"}})", false, {}},
        {"request for another client", false, R"({"Type":"ONAIR_REQUEST","Sender":"x","Data":{"Client":"C"}})", false, {}},
        {"request for the client, group missing", false, R"({"Type":"ONAIR_REQUEST","Sender":"x","Data":{"Client":"B"}})", true, {}},
        {"status as 7-bit escapes", true, R"({"Type":"ONAIR_\u0053TATUS","Sender":"x","Data":{}})", false, {}},
        {"type in other letters", true, R"({"Type":"onair_status","Sender":"x","Data":{}})", true, {}},
        {"not JSON", true, "ONAIR_STATUS", true, {}},
        {"an array", true, R"([{"Type":"ONAIR_STATUS"}])", true, {}},
        {"cut short", true, R"({"Type":"ONAIR_STATUS","Sender":"x","Da)", true, {}},
        {"data not an object", true, R"({"Type":"ONAIR_STATUS","Sender":"x","Data":7})", false, {}},
        {"command under the prefix", false, R"({"Type":"EXECUTE","Sender":"x","Data":{"Command":"STUDIOB SYSTEMLOG x1"}})", false, u"SYSTEMLOG x1"_s},
        {"command under the prefix in other letters", false, R"({"Type":"EXECUTE","Sender":"x","Data":{"Command":"StudioB SYSTEMLOG x2"}})", false, {}},
        {"command without the blank", false, R"({"Type":"EXECUTE","Sender":"x","Data":{"Command":"STUDIOBSYSTEMLOG x3"}})", false, {}},
    };
    int marker = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (b.OnAir() != c.OnAirBefore)
            b.Command(c.OnAirBefore ? u"EXEC ON AIR"_s : u"EXEC OFF AIR"_s);
        ASSERT_TRUE(WaitUntil([&] { return b.OnAir() == c.OnAirBefore; }, 10s));
        const qsizetype executed = b.Of(u"EXEC"_s).size();
        ASSERT_TRUE(BroadcastFrom(fNamespaces->A(), c.Datagram));
        ++marker;
        ASSERT_TRUE(BroadcastFrom(fNamespaces->A(), R"({"Type":"Marker","Sender":"x","Data":{"N":)" + QByteArray::number(marker) + "}}"));
        ASSERT_TRUE(WaitUntil([&] { return b.Messages(u"Marker"_s).size() == marker; }, 10s)) << b.Lines().join(u'\n').toStdString();
        // The change of state, like the command, is made before the marker is looked at.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(b.OnAir(), c.OnAirAfter);
        const QStringList now = b.Of(u"EXEC"_s).mid(executed).filter(QRegularExpression(u"^SYSTEMLOG"_s));
        EXPECT_EQ(now, c.Executed.isEmpty() ? QStringList() : QStringList{c.Executed});
    }
}

// ---------------------------------------------------------------------------------------------
// On the machine's own network: the module made by start-up with its UDP off, and the guards of
// the other tests

TEST(NetworkSyncSettings, ConfigurationIsReadAndUDPStaysOff)
{
    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.NetworkSync = TNetworkSyncUse::nsuUDPOff;
    options.ConfigFiles[u"NetworkSync.ini"_s] =
        "[UDP]\nEnabled=off\nPort=9400\nBindIP=10.1.1.1; 10.1.1.2\n[OnAirSync]\nEnabled=on\nGroupID=4\nDefaultClientID=Studio 2\n"
        "[Commands]\nOutgoingPrefix=TOALL\nIncomingPrefix0=ONE\nIncomingPrefix1=TWO\nIncomingPrefix3=FOUR\n";
    startuptest::TStartupInstance run(options);
    Ref<TNetworkSyncModule> sync = run.Module<TNetworkSyncModule>();
    ASSERT_TRUE(sync);
    EXPECT_EQ(run->GetNetworkSyncModule(), static_cast<INetworkSyncModule*>(sync.get()));
    // In its place in the module order.
    QStringList ids;
    for (int i = 0; i < run->GetModules()->GetCount(); ++i)
        ids << run->GetModules()->GetItem(i)->GetObjectClassID();
    EXPECT_EQ(ids.mid(ids.indexOf(u"EmberPlusProvider"_s)), (QStringList{u"EmberPlusProvider"_s, u"LWCP"_s, u"NetworkSync"_s, u"AxelTech"_s, u"Mail"_s}));
    EXPECT_FALSE(sync->GetUDPEnabled());
    EXPECT_FALSE(sync->IsListening());
    EXPECT_EQ(sync->GetUDPPort(), 9400);
    EXPECT_EQ(TNetworkSyncModule::SplitBindAddresses(sync->GetUDPBindIP()), (QStringList{u"10.1.1.1"_s, u"10.1.1.2"_s}));
    EXPECT_TRUE(sync->GetOnAirSyncEnabled());
    EXPECT_EQ(sync->GetOnAirSyncGroupID(), 4);
    EXPECT_EQ(sync->GetOnAirSyncDefaultClientID(), u"Studio 2"_s);
    // No client ID configured: the computer's name.
    EXPECT_FALSE(sync->GetOnAirSyncClientID().isEmpty());
    EXPECT_EQ(sync->GetEffectiveOnAirClientID(), sync->GetOnAirSyncClientID());
    EXPECT_EQ(sync->GetCommandPrefixOutgoing(), u"TOALL"_s);
    Ref<IStrings> incoming = sync->GetCommandPrefixIncoming();
    ASSERT_EQ(incoming->GetCount(), 2) << "reading stops at the first missing number";
    EXPECT_EQ(incoming->GetItem(1), u"TWO"_s);

    // A port beyond 65535 is refused and the one before stays.
    EXPECT_THROW(sync->SetUDPPort(65536), ERangeError);
    EXPECT_EQ(sync->GetUDPPort(), 9400);
    // Sending while UDP is off: nothing, and no failure; the local observers still have it.
    EXPECT_NO_THROW(run->SendNetworkMessage(u"Chat"_s, nullptr));
    EXPECT_FALSE(sync->IsListening());
}

TEST(NetworkSyncSettings, BindListsSplitAtCommasAndSemicolons)
{
    const struct {
        QString List;
        QStringList Addresses;
    } cases[] = {
        {{}, {}},
        {u"10.0.0.1"_s, {u"10.0.0.1"_s}},
        {u"10.0.0.1, 10.0.0.2"_s, {u"10.0.0.1"_s, u"10.0.0.2"_s}},
        {u"10.0.0.1;10.0.0.2"_s, {u"10.0.0.1"_s, u"10.0.0.2"_s}},
        {u" 10.0.0.1 ;\t10.0.0.2 , 10.0.0.3 "_s, {u"10.0.0.1"_s, u"10.0.0.2"_s, u"10.0.0.3"_s}},
        {u"10.0.0.1,,10.0.0.2"_s, {u"10.0.0.1"_s, u"10.0.0.2"_s}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TNetworkSyncModule::SplitBindAddresses(c.List), c.Addresses) << c.List.toStdString();
}

// The start-up of the tests refuses an instance whose network sync could broadcast from the
// machine's own namespace; its default leaves the module out. The UDP sockets of these cases
// are bound to loopback, so nothing could leave the machine even so.
TEST(NetworkSyncSettings, TestStartUpKeepsTheModuleOffTheMachinesNetwork)
{
    {
        startuptest::TStartupInstance run(startuptest::OfflineStartup());
        EXPECT_EQ(run->GetNetworkSyncModule(), nullptr);
    }
    const struct {
        const char* Name;
        TNetworkSyncUse Use;
        QByteArray Ini;
    } refused[] = {
        {"UDP on where it is to be off", TNetworkSyncUse::nsuUDPOff, "[UDP]\nBindIP=127.0.0.1\nPort=0\n"},
        {"UDP on outside a namespace of the tests", TNetworkSyncUse::nsuUDPOnInOwnNamespace, "[UDP]\nEnabled=on\nBindIP=127.0.0.1\nPort=0\n"},
    };
    for (const auto& c : refused) {
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.NetworkSync = c.Use;
        options.ConfigFiles[u"NetworkSync.ini"_s] = c.Ini;
        EXPECT_THROW(startuptest::TStartupInstance run(options), std::runtime_error) << c.Name;
    }
}

// The check of the studio runs: a UDP socket of this process on a port is seen, one on another
// port is not.
TEST(NetworkSyncSettings, ProcessPortCheckSeesABoundSocket)
{
    QUdpSocket socket;
    ASSERT_TRUE(socket.bind(QHostAddress::LocalHost, 0));
    const int port = socket.localPort();
    EXPECT_TRUE(netsynctest::ProcessHoldsUDPPort(QCoreApplication::applicationPid(), port));
    EXPECT_FALSE(netsynctest::ProcessHoldsUDPPort(QCoreApplication::applicationPid(), port == 65535 ? 65534 : port + 1));
    socket.close();
    EXPECT_FALSE(netsynctest::ProcessHoldsUDPPort(QCoreApplication::applicationPid(), port));
}
