// A serial line to the command it makes, queued for the remote controller: the serial remote of
// an instance made as the program makes it (the port's thread, the remote on the "Default"
// dispatch thread) against socat echoing the same lines back over the same pseudo-terminal pair,
// in the same run. Ours and the echo take the pair's device end in turn, in blocks of lines:
// while the remote's port is open each "PFL JUMP <n>" line, ended by a carriage return, is written
// to the far end and stamped when the remote's MSG_REMOTE_COMMAND (what the remote controller's
// list takes from the remote) reaches an observer of the remote; then the port is closed, a
// second socat echoes whatever arrives on the device end (its PIPE address), and each line is
// stamped when its echo is back at the far end: one hop out and one back.
// A bare poll-and-read reader on the device end of a twin pair, fed the same lines at the same
// moments as ours, gives the one-hop floor beside it.
// Counters: p50_ms, p99_ms (ours), echo_p50_ms, echo_p99_ms, added_p99_ms (ours minus the echo),
// bare_p50_ms, bare_p99_ms, bare_added_p99_ms (ours minus the bare reader), announced_p50_ms and
// announced_p99_ms (the port's own data message on a queue of its own: one dispatch), lost.
// Needs socat.
#include "../tests/app/startup_instance.h"
#include "../tests/pty_pair.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/threads/message_queue.h"
#include "remote/serial/serial_remote.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kLines = 2000;
// Lines per turn of ours or the echo on the shared pair.
constexpr int kBlock = 100;

std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch()).count();
}

// Stamps per line (by sequence); 0 while not yet. A line is either ours (with the bare reader's
// twin) or the echo's, by its block.
struct TStamps {
    std::array<std::atomic<std::int64_t>, kLines> Written{};
    std::array<std::atomic<std::int64_t>, kLines> WrittenBare{};
    std::array<std::atomic<std::int64_t>, kLines> Arrived{};
    std::array<std::atomic<std::int64_t>, kLines> Bare{};
    // The port's MSG_COMPORT_DATA on a queue of its own: the port's thread and one dispatch.
    std::array<std::atomic<std::int64_t>, kLines> Announced{};
};

bool IsEchoBlock(int iSequence)
{
    return (iSequence / kBlock) % 2 == 1;
}

double PercentileMs(std::vector<double> iValues, double iFraction)
{
    if (iValues.empty())
        return 0;
    std::sort(iValues.begin(), iValues.end());
    return iValues[std::min(iValues.size() - 1, std::size_t(iFraction * double(iValues.size() - 1) + 0.5))];
}

// Each line is a command the controller knows and that acts on nothing here (no cue editor is
// open), carrying the line's sequence. An unknown text would measure the controller's rereading
// of its vocabulary, which it does once for every new unknown text.
constexpr char kCommand[] = "PFL JUMP ";

int SequenceOf(const QByteArray& iLine)
{
    const QByteArray line = iLine.trimmed();
    bool ok = false;
    const int sequence = line.startsWith(kCommand) ? line.mid(qsizetype(sizeof kCommand) - 1).toInt(&ok) : -1;
    return ok ? sequence : -1;
}

QByteArray Line(int iSequence)
{
    return kCommand + QByteArray::number(iSequence) + "\r";
}

// socat echoing everything that arrives on a device back to it, for as long as it lives.
class TEcho {
public:
    explicit TEcho(const QString& iDevice)
    {
        const QByteArray socat = QFile::encodeName(QStandardPaths::findExecutable(u"socat"_s));
        const QByteArray device = QFile::encodeName(iDevice) + ",raw,echo=0";
        char* argv[] = {const_cast<char*>(socat.constData()), const_cast<char*>(device.constData()),
                        const_cast<char*>("PIPE"), nullptr};
        if (socat.isEmpty() || posix_spawn(&fPid, socat.constData(), nullptr, nullptr, argv, environ) != 0)
            fPid = -1;
    }
    ~TEcho()
    {
        if (fPid > 0) {
            ::kill(fPid, SIGTERM);
            ::waitpid(fPid, nullptr, 0);
        }
    }
    TEcho(const TEcho&) = delete;
    TEcho& operator=(const TEcho&) = delete;
    bool IsRunning() const { return fPid > 0; }

private:
    pid_t fPid = -1;
};

// Whether the echo answers on iPair: a probe line written until its echo comes back (the echo
// may not have opened the device yet), then whatever else came back is dropped.
bool EchoAnswers(TPtyPair& iPair)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        iPair.Write("PROBE\r");
        const QByteArray reply = iPair.ReadUntil('\r');
        if (reply.endsWith("PROBE")) {
            iPair.Surplus(100);
            return true;
        }
    }
    return false;
}

void BM_SerialLineToQueuedCommand(benchmark::State& ioState)
{
    TPtyPair ours;
    TPtyPair bare;
    if (!ours.IsUp() || !bare.IsUp()) {
        ioState.SkipWithError("socat made no pty pair");
        return;
    }
    auto stamps = std::make_unique<TStamps>();
    TStamps* s = stamps.get();

    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.ConfigFiles[u"serial.ini"_s] = "[COM1]\nDevice=" + QFile::encodeName(ours.Device()) + "\nBaudRate=115200\n";
    startuptest::TStartupInstance run(options);
    Ref<IInterface> made = run->GetFactory()->CreateObjectByClassID(IID_IRemote, u"Serial"_s);
    Ref<IBaseComPortRemote> remote(dynamic_cast<IBaseComPortRemote*>(made.get()));
    if (!remote) {
        ioState.SkipWithError("the factory makes no serial remote");
        return;
    }
    remote->SetPort(u"COM1"_s);
    TThreadMessageQueue observer(run.instance(), u"SerialBenchObserver"_s, false, tpNormal);
    observer.SetOnMessage([s](const TMessageRec& iMessage) {
        if (iMessage.MessageType != MSG_REMOTE_COMMAND)
            return;
        const int sequence = SequenceOf(iMessage.Data.value(0).toString().toLatin1());
        if (sequence >= 0 && sequence < kLines)
            s->Arrived[std::size_t(sequence)].store(Now());
    });
    observer.BeginObserve(dynamic_cast<TUpdateObject*>(remote.get()));
    run->GetRemoteController()->Add(remote.get());
    remote->SetActive(true);
    if (!remote->GetActive()) {
        ioState.SkipWithError("the serial remote did not switch on");
        return;
    }
    // The manager keeps a port open after its remote goes off; the echo's turn needs it closed.
    Ref<IComPort> port = run->GetSerialPortManager()->GetPort(u"COM1"_s);
    TThreadMessageQueue portObserver(run.instance(), u"SerialBenchPortObserver"_s, false, tpNormal);
    portObserver.SetOnMessage([s](const TMessageRec& iMessage) {
        if (iMessage.MessageType != MSG_COMPORT_DATA)
            return;
        // Only lines whole in one piece of data are stamped; the others have no figure here.
        QList<QByteArray> lines = iMessage.Data.value(1).toByteArray().split('\r');
        lines.removeLast();
        for (const QByteArray& line : lines)
            if (const int sequence = SequenceOf(line); sequence >= 0 && sequence < kLines)
                s->Announced[std::size_t(sequence)].store(Now());
    });
    portObserver.BeginObserve(port.get());

    // The one-hop floor: poll and read on the device end of the twin pair, lines split at CR.
    const int bareDevice = ::open(QFile::encodeName(bare.Device()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        QByteArray pending;
        while (!stop.load()) {
            pollfd p{bareDevice, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(bareDevice, buffer, sizeof(buffer));
            if (n <= 0)
                continue;
            pending.append(buffer, n);
            qsizetype end;
            while ((end = pending.indexOf('\r')) >= 0) {
                const int sequence = SequenceOf(pending.left(end));
                pending.remove(0, end + 1);
                if (sequence >= 0 && sequence < kLines)
                    s->Bare[std::size_t(sequence)].store(Now());
            }
        }
    });

    std::unique_ptr<TEcho> echo;
    int sequence = 0;
    for (auto _ : ioState) {
        if (sequence >= kLines) {
            ioState.SkipWithError("more iterations than stamps");
            break;
        }
        const std::size_t at = std::size_t(sequence);
        const QByteArray line = Line(sequence);
        if (IsEchoBlock(sequence)) {
            if (!echo) {
                ioState.PauseTiming();
                remote->SetActive(false);
                port->Close();
                echo = std::make_unique<TEcho>(ours.Device());
                const bool answers = echo->IsRunning() && EchoAnswers(ours);
                ioState.ResumeTiming();
                if (!answers) {
                    ioState.SkipWithError("socat's echo did not answer on the device end");
                    break;
                }
            }
            s->Written[at].store(Now());
            ours.Write(line);
            const QByteArray reply = ours.ReadUntil('\r');
            if (SequenceOf(reply) == sequence)
                s->Arrived[at].store(Now());
        } else {
            if (echo) {
                ioState.PauseTiming();
                echo.reset();
                remote->SetActive(true);
                ioState.ResumeTiming();
                if (!remote->GetActive()) {
                    ioState.SkipWithError("the serial remote did not switch on again");
                    break;
                }
            }
            s->WrittenBare[at].store(Now());
            bare.Write(line);
            s->Written[at].store(Now());
            ours.Write(line);
            const auto deadline = TClock::now() + std::chrono::seconds(2);
            while ((!s->Arrived[at].load() || !s->Bare[at].load()) && TClock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ++sequence;
    }
    echo.reset();
    stop = true;
    reader.join();
    ::close(bareDevice);
    portObserver.EndObserve(port.get());
    remote->SetActive(false);
    observer.EndObserve(dynamic_cast<TUpdateObject*>(remote.get()));

    std::vector<double> oursMs;
    std::vector<double> echoMs;
    std::vector<double> bareMs;
    std::vector<double> announcedMs;
    int lost = 0;
    for (int i = 0; i < sequence; ++i) {
        const std::size_t at = std::size_t(i);
        const std::int64_t arrived = s->Arrived[at].load();
        if (IsEchoBlock(i)) {
            if (arrived)
                echoMs.push_back(double(arrived - s->Written[at].load()) / 1e6);
            else
                ++lost;
            continue;
        }
        const std::int64_t arrivedBare = s->Bare[at].load();
        if (!arrived || !arrivedBare) {
            ++lost;
            continue;
        }
        oursMs.push_back(double(arrived - s->Written[at].load()) / 1e6);
        if (const std::int64_t seen = s->Announced[at].load())
            announcedMs.push_back(double(seen - s->Written[at].load()) / 1e6);
        bareMs.push_back(double(arrivedBare - s->WrittenBare[at].load()) / 1e6);
    }
    const double p99 = PercentileMs(oursMs, 0.99);
    ioState.counters["p50_ms"] = PercentileMs(oursMs, 0.5);
    ioState.counters["p99_ms"] = p99;
    ioState.counters["echo_p50_ms"] = PercentileMs(echoMs, 0.5);
    ioState.counters["echo_p99_ms"] = PercentileMs(echoMs, 0.99);
    ioState.counters["added_p99_ms"] = p99 - PercentileMs(echoMs, 0.99);
    ioState.counters["bare_p50_ms"] = PercentileMs(bareMs, 0.5);
    ioState.counters["bare_p99_ms"] = PercentileMs(bareMs, 0.99);
    ioState.counters["bare_added_p99_ms"] = p99 - PercentileMs(bareMs, 0.99);
    ioState.counters["announced_p50_ms"] = PercentileMs(announcedMs, 0.5);
    ioState.counters["announced_p99_ms"] = PercentileMs(announcedMs, 0.99);
    ioState.counters["lost"] = lost;
}

}  // namespace

BENCHMARK(BM_SerialLineToQueuedCommand)->Iterations(kLines)->Unit(benchmark::kMillisecond)->UseRealTime();
