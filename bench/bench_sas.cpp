// The SAS TCP remote under a flood of GPI events: a console of the benchmark's own on loopback
// TCP sends 2,000 frames a second for 10 seconds (SAS_GPI_EVENT over GPIs 1..64, on in one round
// and off in the next, each with a command), to the remote of an instance made as the program
// makes it and, byte for byte the same, to a bare POSIX socket reader on a second connection
// that only frames them (STX, LEN, body, check). Ours is stamped when the remote's
// MSG_REMOTE_COMMAND (what the remote controller's list takes) reaches an observer of the
// remote, the bare reader's when it has framed the frame; both from the moment the console
// wrote it. Counters: p50_ms, p99_ms, bare_p50_ms, bare_p99_ms, and max_in_flight (frames sent
// whose command had not arrived yet, sampled at every send: the depth of everything queued
// between the socket and the controller).
#include "../tests/app/startup_instance.h"
#include "bench_loopback.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/threads/message_queue.h"
#include "remote/sas/sas_remote.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

using bench::Connect;
using bench::Listen;
using bench::Now;
using bench::Percentile;
using bench::SendAll;

using TClock = std::chrono::steady_clock;

constexpr int kPerSecond = 2000;
constexpr int kSeconds = 10;

// Stamps by sequence: every event yields one command, in order, so the n-th command and the n-th
// framed frame belong to the n-th frame sent.
struct TStamps {
    std::vector<std::atomic<std::int64_t>> Sent = std::vector<std::atomic<std::int64_t>>(kPerSecond * kSeconds);
    int BareCount = 0;  // the bare reader's thread only
    std::mutex Mutex;
    std::vector<double> Ours, Bare;
    std::atomic<int> Arrived{0};
};

QByteArray EventFrame(int iSequence)
{
    // GPIs 1..64 round robin, switched on in one round and off in the next.
    const int gpi = iSequence % SAS_MAX_GPI;
    const int on = (iSequence / SAS_MAX_GPI) % 2 == 0 ? 1 : 0;
    return SASEncodeFrame(SAS_GPI_EVENT, QByteArray() + char(gpi) + char(on));
}

void BM_SASFloodToQueuedCommand(benchmark::State& ioState)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    int port = 0;
    const int listener = Listen(port);
    if (listener < 0) {
        ioState.SkipWithError("no loopback port");
        return;
    }
    TStamps stamps;
    auto data = std::make_unique<TSASRemoteConfigData>();
    // A command the controller runs at once without a word to the system log.
    for (auto& commands : data->GPICommands)
        commands = {u"SLEEP 0"_s, u"SLEEP 0"_s};
    Ref<IInterface> made
        = FindFactoryClassByID(run.instance(), FactoryOf(run.instance())->GetClasses(IID_IRemote), u"IPSAS"_s);
    Ref<TIPSASRemote> remote(dynamic_cast<TIPSASRemote*>(made.get()));
    if (!remote) {
        ioState.SkipWithError("no IPSAS class");
        return;
    }
    remote->SetConfigData(*data);
    remote->SetHost(u"127.0.0.1"_s);
    remote->SetPort(port);

    TThreadMessageQueue observer(run.instance(), u"SASBenchObserver"_s, false, tpNormal);
    observer.SetOnMessage([&stamps](const TMessageRec& iMessage) {
        if (iMessage.MessageType != MSG_REMOTE_COMMAND)
            return;
        const int sequence = stamps.Arrived.load();
        if (sequence >= int(stamps.Sent.size()))
            return;
        const double ms = double(Now() - stamps.Sent[std::size_t(sequence)].load()) / 1e6;
        std::lock_guard lock(stamps.Mutex);
        stamps.Ours.push_back(ms);
        ++stamps.Arrived;
    });
    observer.BeginObserve(remote.get());
    run->GetRemoteController()->Add(remote.get());
    remote->SetActive(true);
    const int ours = ::accept(listener, nullptr, nullptr);
    const int noDelay = std::getenv("SAS_BENCH_NODELAY") ? 1 : 0;
    ::setsockopt(ours, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

    // The bare reader's connection, read on a thread of its own.
    const int bareClient = Connect(port);
    const int bareServer = ::accept(listener, nullptr, nullptr);
    std::atomic<bool> stop{false};
    std::thread bare([&] {
        QByteArray pending;
        while (!stop) {
            pollfd p{bareClient, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[65536];
            const ssize_t got = ::recv(bareClient, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            const std::int64_t now = Now();
            pending.append(buffer, qsizetype(got));
            std::vector<double> found;
            for (;;) {
                const qsizetype stx = pending.indexOf(char(0x02));
                if (stx < 0) {
                    pending.clear();
                    break;
                }
                pending.remove(0, stx);
                if (pending.size() < 2 || pending.size() < std::uint8_t(pending[1]) + 3)
                    break;
                const int length = std::uint8_t(pending[1]);
                std::uint8_t sum = 0;
                for (int i = 0; i <= length; ++i)
                    sum = std::uint8_t(sum + std::uint8_t(pending[2 + i]));
                if (sum == 0 && stamps.BareCount < int(stamps.Sent.size()))
                    found.push_back(double(now - stamps.Sent[std::size_t(stamps.BareCount++)].load()) / 1e6);
                pending.remove(0, sum == 0 ? length + 3 : 1);
            }
            std::lock_guard lock(stamps.Mutex);
            stamps.Bare.insert(stamps.Bare.end(), found.begin(), found.end());
        }
    });

    // The remote's answers (ACKs, the dialogue's frames) are read and dropped, as a console would.
    std::thread drain([&] {
        while (!stop) {
            pollfd p{ours, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[65536];
            if (::recv(ours, buffer, sizeof buffer, 0) <= 0)
                break;
        }
    });

    int maxInFlight = 0;
    for (auto _ : ioState) {
        const auto start = TClock::now();
        const int total = kPerSecond * kSeconds;
        for (int n = 0; n < total; ++n) {
            // Paced: frame n leaves at start + n / rate.
            std::this_thread::sleep_until(start + std::chrono::microseconds(std::int64_t(n) * 1000000 / kPerSecond));
            const QByteArray frame = EventFrame(n);
            stamps.Sent[std::size_t(n)].store(Now());
            SendAll(ours, frame);
            SendAll(bareServer, frame);
            maxInFlight = std::max(maxInFlight, n + 1 - stamps.Arrived.load());
        }
        const auto deadline = TClock::now() + std::chrono::seconds(30);
        while (stamps.Arrived.load() < total && TClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    bare.join();
    remote->SetActive(false);
    drain.join();
    observer.EndObserve(remote.get());
    ::close(bareClient);
    ::close(bareServer);
    ::close(ours);
    ::close(listener);

    std::lock_guard lock(stamps.Mutex);
    ioState.counters["p50_ms"] = Percentile(stamps.Ours, 0.5);
    ioState.counters["p99_ms"] = Percentile(stamps.Ours, 0.99);
    ioState.counters["bare_p50_ms"] = Percentile(stamps.Bare, 0.5);
    ioState.counters["bare_p99_ms"] = Percentile(stamps.Bare, 0.99);
    ioState.counters["max_in_flight"] = maxInFlight;
    ioState.counters["commands"] = double(stamps.Ours.size());
}
BENCHMARK(BM_SASFloodToQueuedCommand)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
