// The "RPC" command between two instances, against curl posting the same command to "/execute"
// in the same run. Both instances are made as the program makes them: the first in this process,
// the second in a child process (this binary again, with SENDALON_BENCH_RPC_PEER set) whose REST
// remote listens on loopback for a user with the command permission.
//
// Ours, per sample: "RPC http://user:password@127.0.0.1:PORT PFL JUMP <n>" given to the first
// instance's remote controller, as a remote or script gives it, until its HTTP exchange with the
// second instance has ended. The RPC command answers nobody, so the end is seen through the
// command that follows it in the same line: "RPC <marker> MARK" to a listener of the benchmark's
// own, which the command's thread only reaches once the first request has its reply. Ours thus
// also holds the making of the second request and its connect (a little more, never less).
// Curl, per sample: one curl process posting exactly the form our client sends
// ("command=PFL+JUMP+<n>", Basic credentials, a new connection) to the same "/execute"; its
// own time_total (its process start is left out). "PFL JUMP" is a command the second instance
// knows and that acts on nothing without an open cue editor; every sample checks that it reached
// the second instance's command executor (its MSG_EXECUTE).
// Samples: 1,000 of each, in ten alternating rounds of 100.
// Counters: ours_p50_ms, ours_p99_ms, curl_p50_ms, curl_p99_ms, ratio (ours over curl at p99;
// target at most 1.5), and arrive_p50_ms/arrive_p99_ms: from the command given to the first
// instance to the second instance's command executor having it (one way, no reply);
// end_p50_ms/end_p99_ms: the end command alone, 200 times, from the controller to the listener's
// accept (the most ours holds beyond the exchange itself).
#include "../tests/app/startup_instance.h"
#include "bench_rest.h"

#include "app/remote/remote_controller.h"
#include "classes/threads/message_queue.h"
#include "remote/rest/rest_remote.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr const char* kPeerVariable = "SENDALON_BENCH_RPC_PEER";
constexpr int kRounds = 10;
constexpr int kPerRound = 100;
const QString kUser = u"alice"_s;
const QString kPassword = u"s3cret"_s;

// Nanoseconds of the monotonic clock, which is the same for every process of the machine.
std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Percentile(std::vector<double> iValues, double iFraction)
{
    if (iValues.empty())
        return -1;
    std::sort(iValues.begin(), iValues.end());
    return iValues[std::min(iValues.size() - 1, std::size_t(iFraction * double(iValues.size())))];
}

// The second instance: prints "PORT <n>" once its REST remote listens, then "EXEC <ns> <text>"
// for every command its controller gives out; ends when its standard input closes.
int RunPeer()
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    TInstanceData* instance = run.instance();
    bench::AddRESTUser(instance, kUser, kPassword, u"ExecuteCommand"_s);
    TThreadMessageQueue observer(instance, u"RPCBenchObserver"_s, false, tpNormal);
    observer.SetOnMessage([](const TMessageRec& iMessage) {
        if (iMessage.MessageType != MSG_EXECUTE)
            return;
        const std::int64_t now = Now();
        const QByteArray line = "EXEC " + QByteArray::number(qint64(now)) + ' ' + iMessage.Data.value(0).toString().toUtf8() + '\n';
        // One write per line: the lines of the observer's thread never interleave.
        [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.constData(), std::size_t(line.size()));
    });
    observer.SubscribeToMessage(MSG_EXECUTE);
    Ref<TRESTRemote> remote = Create<TRESTRemote>(instance);
    remote->SetPort(0);
    remote->SetListenAddress(u"127.0.0.1"_s);
    instance->GetRemoteController()->Add(remote.get());
    remote->SetActive(true);
    const QByteArray ready = "PORT " + QByteArray::number(remote->BoundPort()) + '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, ready.constData(), std::size_t(ready.size()));
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    remote->SetActive(false);
    return 0;
}

// A loopback HTTP listener that stamps each connection as it is accepted, reads the request and
// answers 200 "ok".
class TMarker {
public:
    TMarker()
    {
        fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fListener < 0 || ::bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(fListener, 16) != 0
            || ::getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        fPort = ntohs(address.sin_port);
        fThread = std::thread([this] { Run(); });
    }
    ~TMarker()
    {
        fStop = true;
        if (fThread.joinable())
            fThread.join();
        if (fListener >= 0)
            ::close(fListener);
    }
    int Port() const { return fPort; }
    // The stamp of the next connection after iCount ones; -1 when none came within 30 s.
    std::int64_t WaitForConnection(int iCount)
    {
        std::unique_lock lock(fMutex);
        if (!fChanged.wait_for(lock, std::chrono::seconds(30), [&] { return int(fStamps.size()) > iCount; }))
            return -1;
        return fStamps[std::size_t(iCount)];
    }
    int Count()
    {
        std::lock_guard lock(fMutex);
        return int(fStamps.size());
    }
    // Waits until the first iCount connections have had their answer (the next sample's command
    // then finds the command's thread about free).
    void WaitForAnswers(int iCount)
    {
        std::unique_lock lock(fMutex);
        fChanged.wait_for(lock, std::chrono::seconds(30), [&] { return fAnswered >= iCount; });
    }

private:
    void Run()
    {
        while (!fStop) {
            pollfd p{fListener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int connection = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
            const std::int64_t stamp = Now();
            if (connection < 0)
                continue;
            {
                std::lock_guard lock(fMutex);
                fStamps.push_back(stamp);
            }
            fChanged.notify_all();
            Answer(connection);
            ::close(connection);
            {
                std::lock_guard lock(fMutex);
                ++fAnswered;
            }
            fChanged.notify_all();
        }
    }
    // Reads the head and the announced body, then answers.
    static void Answer(int iConnection)
    {
        QByteArray request;
        char buffer[4096];
        for (;;) {
            const qsizetype head = request.indexOf("\r\n\r\n");
            if (head >= 0) {
                qsizetype length = 0;
                const QByteArray lower = request.left(head).toLower();
                if (const qsizetype at = lower.indexOf("content-length:"); at >= 0)
                    length = lower.mid(at + 15, lower.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                if (request.size() >= head + 4 + length)
                    break;
            }
            pollfd p{iConnection, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return;
            const ssize_t got = ::recv(iConnection, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, qsizetype(got));
        }
        static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::send(iConnection, reply, sizeof reply - 1, MSG_NOSIGNAL);
    }

    int fListener = -1;
    int fPort = 0;
    std::atomic<bool> fStop{false};
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::vector<std::int64_t> fStamps;
    int fAnswered = 0;
    std::thread fThread;
};

// The child's next "EXEC" line: its stamp and text; a stamp of -1 when none came within 30 s.
std::pair<std::int64_t, QString> NextExecuted(QProcess& ioPeer)
{
    for (;;) {
        while (!ioPeer.canReadLine())
            if (!ioPeer.waitForReadyRead(30000))
                return {-1, {}};
        const QByteArray line = ioPeer.readLine().trimmed();
        if (!line.startsWith("EXEC "))
            continue;
        const qsizetype space = line.indexOf(' ', 5);
        return {line.mid(5, space - 5).toLongLong(), QString::fromUtf8(line.mid(space + 1))};
    }
}

void BM_RPCRoundTripAgainstCurl(benchmark::State& ioState)
{
    if (QStandardPaths::findExecutable(u"curl"_s).isEmpty()) {
        ioState.SkipWithError("curl is not installed");
        return;
    }
    QProcess peer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kPeerVariable), u"1"_s);
    peer.setProcessEnvironment(environment);
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QCoreApplication::applicationFilePath(), {});
    int port = 0;
    while (port == 0 && (peer.canReadLine() || peer.waitForReadyRead(120000))) {
        const QByteArray line = peer.readLine().trimmed();
        if (line.startsWith("PORT "))
            port = line.mid(5).toInt();
    }
    if (port <= 0) {
        ioState.SkipWithError("the second instance does not listen");
        return;
    }

    startuptest::TStartupInstance first(startuptest::OfflineStartup());
    IRemoteController* controller = first->GetRemoteController();
    TMarker marker;
    const QString target = u"http://%1:%2@127.0.0.1:%3"_s.arg(kUser, kPassword).arg(port);
    const QString end = u"RPC http://127.0.0.1:%1 MARK"_s.arg(marker.Port());
    const QString executeURL = u"http://127.0.0.1:%1/execute"_s.arg(port);

    std::vector<double> ours, curl, arrive, ending;
    QString failure;
    int sample = 0;
    for (auto _ : ioState) {
        for (int round = 0; round < kRounds && failure.isEmpty(); ++round) {
            for (int i = 0; i < kPerRound && failure.isEmpty(); ++i, ++sample) {
                const QString command = u"PFL JUMP %1"_s.arg(sample);
                const int marks = marker.Count();
                const std::int64_t start = Now();
                controller->ExecuteCommand(u"RPC "_s + target + u' ' + command + u';' + end);
                const std::int64_t replied = marker.WaitForConnection(marks);
                const auto [reached, text] = NextExecuted(peer);
                marker.WaitForAnswers(marks + 1);
                if (replied < 0 || reached < 0 || text != command)
                    failure = u"RPC sample %1: %2"_s.arg(sample).arg(text.isEmpty() ? u"no command"_s : text);
                ours.push_back(double(replied - start) / 1e6);
                arrive.push_back(double(reached - start) / 1e6);
            }
            for (int i = 0; i < kPerRound && failure.isEmpty(); ++i, ++sample) {
                const QString command = u"PFL JUMP %1"_s.arg(sample);
                QProcess process;
                process.start(u"curl"_s, {u"-s"_s, u"-o"_s, u"/dev/null"_s, u"-w"_s, u"%{http_code} %{time_total}"_s,
                                          u"-u"_s, kUser + u':' + kPassword, u"-d"_s,
                                          u"command="_s + QString(command).replace(u' ', u'+'), executeURL});
                if (!process.waitForFinished(30000) || process.exitCode() != 0) {
                    failure = u"curl failed"_s;
                    break;
                }
                const QList<QByteArray> result = process.readAllStandardOutput().split(' ');
                const auto [reached, text] = NextExecuted(peer);
                if (result.size() != 2 || result[0] != "200" || reached < 0 || text != command) {
                    failure = u"curl sample %1: %2"_s.arg(sample).arg(text.isEmpty() ? u"no command"_s : text);
                    break;
                }
                curl.push_back(result[1].toDouble() * 1000);
            }
        }
        // What ours holds beyond the exchange, at most: the end command alone (the controller,
        // the command's thread, making a request and connecting).
        for (int i = 0; i < kPerRound * 2 && failure.isEmpty(); ++i) {
            const int marks = marker.Count();
            const std::int64_t start = Now();
            controller->ExecuteCommand(end);
            const std::int64_t connected = marker.WaitForConnection(marks);
            marker.WaitForAnswers(marks + 1);
            if (connected < 0)
                failure = u"the end command alone did not connect"_s;
            ending.push_back(double(connected - start) / 1e6);
        }
    }
    peer.closeWriteChannel();
    if (!peer.waitForFinished(60000))
        peer.kill();
    if (!failure.isEmpty()) {
        ioState.SkipWithError(failure.toStdString().c_str());
        return;
    }
    ioState.counters["ours_p50_ms"] = Percentile(ours, 0.5);
    ioState.counters["ours_p99_ms"] = Percentile(ours, 0.99);
    ioState.counters["curl_p50_ms"] = Percentile(curl, 0.5);
    ioState.counters["curl_p99_ms"] = Percentile(curl, 0.99);
    ioState.counters["ratio"] = Percentile(ours, 0.99) / Percentile(curl, 0.99);
    ioState.counters["arrive_p50_ms"] = Percentile(arrive, 0.5);
    ioState.counters["arrive_p99_ms"] = Percentile(arrive, 0.99);
    ioState.counters["end_p50_ms"] = Percentile(ending, 0.5);
    ioState.counters["end_p99_ms"] = Percentile(ending, 0.99);
    ioState.counters["samples"] = double(ours.size());
}
BENCHMARK(BM_RPCRoundTripAgainstCurl)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// Its own main: the same binary is also the second instance.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kPeerVariable))
        return RunPeer();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
