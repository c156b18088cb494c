// A serial line to the command it makes, queued for the remote controller: the serial remote of
// an instance made as the program makes it (the port's thread, the remote on the "Default"
// dispatch thread) against a bare reader that polls and reads the device end of a second socat
// pseudo-terminal pair of the same kind, in the same run. Each iteration writes one
// "BENCH <n>" line, ended by a carriage return, to the far end of both pairs, each write stamped;
// ours is stamped when the remote's MSG_REMOTE_COMMAND (what the remote controller's list takes
// from the remote) reaches an observer of the remote, the bare reader's when it has read the
// line's carriage return.
// Counters: p50_ms, p99_ms (ours), bare_p50_ms, bare_p99_ms, added_p99_ms (ours minus bare).
// Needs socat.
#include "../tests/app/startup_instance.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/threads/message_queue.h"
#include "remote/serial/serial_remote.h"

#include <benchmark/benchmark.h>

#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Qt::Literals::StringLiterals;

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kLines = 1000;

std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch()).count();
}

// Stamps per line (by sequence); 0 while not yet.
struct TStamps {
    std::array<std::atomic<std::int64_t>, kLines> WrittenOurs{};
    std::array<std::atomic<std::int64_t>, kLines> WrittenBare{};
    std::array<std::atomic<std::int64_t>, kLines> Ours{};
    std::array<std::atomic<std::int64_t>, kLines> Bare{};
};

// socat's pty pair: Device() the end a port or the bare reader opens, Far() the end written to.
class TPtyPair {
public:
    explicit TPtyPair(const QString& iName)
    {
        fDevice = fDir.filePath(iName + u"_device"_s);
        const QString far = fDir.filePath(iName + u"_far"_s);
        const QByteArray a = (u"pty,raw,echo=0,link="_s + fDevice).toLocal8Bit();
        const QByteArray b = (u"pty,raw,echo=0,link="_s + far).toLocal8Bit();
        char* argv[] = {const_cast<char*>("socat"), const_cast<char*>(a.constData()), const_cast<char*>(b.constData()), nullptr};
        if (posix_spawnp(&fPid, "socat", nullptr, nullptr, argv, environ) != 0)
            fPid = -1;
        for (int i = 0; i < 200 && fPid > 0 && !(QFileInfo::exists(fDevice) && QFileInfo::exists(far)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fFar = ::open(far.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    }
    ~TPtyPair()
    {
        if (fFar >= 0)
            ::close(fFar);
        if (fPid > 0) {
            ::kill(fPid, SIGTERM);
            ::waitpid(fPid, nullptr, 0);
        }
    }
    bool IsUp() const { return fFar >= 0; }
    QString Device() const { return fDevice; }
    void Write(const QByteArray& iLine) { [[maybe_unused]] const ssize_t n = ::write(fFar, iLine.constData(), std::size_t(iLine.size())); }

private:
    QTemporaryDir fDir;
    QString fDevice;
    pid_t fPid = -1;
    int fFar = -1;
};

double PercentileMs(std::vector<double> iValues, double iFraction)
{
    if (iValues.empty())
        return 0;
    std::sort(iValues.begin(), iValues.end());
    return iValues[std::min(iValues.size() - 1, std::size_t(iFraction * double(iValues.size() - 1) + 0.5))];
}

int SequenceOf(const QByteArray& iLine)
{
    const QList<QByteArray> words = iLine.trimmed().split(' ');
    return words.size() == 2 && words[0] == "BENCH" ? words[1].toInt() : -1;
}

void BM_SerialLineToQueuedCommand(benchmark::State& ioState)
{
    TPtyPair ours(u"ours"_s);
    TPtyPair bare(u"bare"_s);
    if (!ours.IsUp() || !bare.IsUp()) {
        ioState.SkipWithError("socat made no pty pair");
        return;
    }
    auto stamps = std::make_unique<TStamps>();
    TStamps* s = stamps.get();

    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.ConfigFiles[u"serial.ini"_s] = "[COM1]\nDevice=" + ours.Device().toLocal8Bit() + "\nBaudRate=115200\n";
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
            s->Ours[std::size_t(sequence)].store(Now());
    });
    observer.BeginObserve(dynamic_cast<TUpdateObject*>(remote.get()));
    run->GetRemoteController()->Add(remote.get());
    remote->SetActive(true);
    if (!remote->GetActive()) {
        ioState.SkipWithError("the serial remote did not switch on");
        return;
    }

    // The peer: poll and read on the device end of the twin pair, lines split at CR.
    const int bareDevice = ::open(bare.Device().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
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

    int sequence = 0;
    for (auto _ : ioState) {
        if (sequence >= kLines) {
            ioState.SkipWithError("more iterations than stamps");
            break;
        }
        const QByteArray line = "BENCH " + QByteArray::number(sequence) + "\r";
        s->WrittenBare[std::size_t(sequence)].store(Now());
        bare.Write(line);
        s->WrittenOurs[std::size_t(sequence)].store(Now());
        ours.Write(line);
        const auto deadline = TClock::now() + std::chrono::seconds(2);
        while ((!s->Ours[std::size_t(sequence)].load() || !s->Bare[std::size_t(sequence)].load()) && TClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        ++sequence;
    }
    stop = true;
    reader.join();
    ::close(bareDevice);
    remote->SetActive(false);
    observer.EndObserve(dynamic_cast<TUpdateObject*>(remote.get()));

    std::vector<double> oursMs;
    std::vector<double> bareMs;
    int lost = 0;
    for (int i = 0; i < sequence; ++i) {
        const std::int64_t arrivedOurs = s->Ours[std::size_t(i)].load();
        const std::int64_t arrivedBare = s->Bare[std::size_t(i)].load();
        if (!arrivedOurs || !arrivedBare) {
            ++lost;
            continue;
        }
        oursMs.push_back(double(arrivedOurs - s->WrittenOurs[std::size_t(i)].load()) / 1e6);
        bareMs.push_back(double(arrivedBare - s->WrittenBare[std::size_t(i)].load()) / 1e6);
    }
    ioState.counters["p50_ms"] = PercentileMs(oursMs, 0.5);
    ioState.counters["p99_ms"] = PercentileMs(oursMs, 0.99);
    ioState.counters["bare_p50_ms"] = PercentileMs(bareMs, 0.5);
    ioState.counters["bare_p99_ms"] = PercentileMs(bareMs, 0.99);
    ioState.counters["added_p99_ms"] = PercentileMs(oursMs, 0.99) - PercentileMs(bareMs, 0.99);
    ioState.counters["lost"] = lost;
}

}  // namespace

BENCHMARK(BM_SerialLineToQueuedCommand)->Iterations(kLines)->Unit(benchmark::kMillisecond)->UseRealTime();
