// The DHD console remote under a flood of console logics: a console of the benchmark's own on
// loopback TCP sends 10,000 logic messages a second for 10 seconds, to the remote of an instance
// made as the program makes it and, byte for byte the same, to a bare POSIX socket reader on a
// second connection that only frames the 16-byte packets. Ours is stamped when the remote's
// MSG_REMOTE_COMMAND (what the remote controller's list takes) reaches an observer of the
// remote, the bare reader's when it has framed the packet; both from the moment the console
// wrote it. Counters: p50_ms, p99_ms, bare_p50_ms, bare_p99_ms, and max_in_flight (logics sent
// whose command had not arrived yet, sampled at every send: the depth of everything queued
// between the socket and the controller).
// Second case: five DHD remotes with full logic maps loaded from their sections, against reading
// the same sections' values through the configuration store alone.
#include "../tests/app/startup_instance.h"
#include "bench_loopback.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "classes/threads/message_queue.h"
#include "remote/dhd/dhd_remote.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <netinet/in.h>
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

constexpr int kAddresses = 4000;  // logics 1..4000, reused round robin
constexpr int kPerSecond = 10000;
constexpr int kSeconds = 10;

QByteArray LogicPacket(int iLogic)
{
    QByteArray packet(16, char(0));
    packet[0] = 3;
    packet[2] = 0x11;
    packet[3] = 0x0E;
    packet[6] = char(iLogic >> 8);
    packet[7] = char(iLogic & 0xFF);
    packet[8] = 1;
    return packet;
}

// Stamps by sequence: every logic yields one command, in order, so the n-th command and the n-th
// framed packet belong to the n-th packet sent.
struct TStamps {
    std::vector<std::atomic<std::int64_t>> Sent = std::vector<std::atomic<std::int64_t>>(kPerSecond * kSeconds);
    int BareCount = 0;  // the bare reader's thread only
    std::mutex Mutex;
    std::vector<double> Ours, Bare;
    std::atomic<int> Arrived{0};
};

Ref<TDHDRemote> MakeRemote(IInstanceData* iInstance)
{
    Ref<IInterface> made = FindFactoryClassByID(iInstance, FactoryOf(iInstance)->GetClasses(IID_IRemote), u"DHD"_s);
    return Ref<TDHDRemote>(dynamic_cast<TDHDRemote*>(made.get()));
}

void BM_DHDLogicFloodToQueuedCommand(benchmark::State& ioState)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    int port = 0;
    const int listener = Listen(port);
    if (listener < 0) {
        ioState.SkipWithError("no loopback port");
        return;
    }
    TStamps stamps;
    TDHDRemoteConfigData data;
    // A command the controller runs at once without a word to the system log.
    for (int logic = 1; logic <= kAddresses; ++logic)
        data.LogicCommands[std::size_t(logic)][1] = u"SLEEP 0"_s;
    Ref<TDHDRemote> remote = MakeRemote(run.instance());
    remote->SetConfigData(data);
    remote->SetHostname(u"127.0.0.1"_s);
    remote->SetTCPPort(port);

    TThreadMessageQueue observer(run.instance(), u"DHDBenchObserver"_s, false, tpNormal);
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
            qsizetype at = 0;
            for (; at + 16 <= pending.size(); at += 16) {
                const int logic = (std::uint8_t(pending[at + 6]) << 8) | std::uint8_t(pending[at + 7]);
                if (std::uint8_t(pending[at]) <= 8 && logic >= 1 && logic <= kAddresses
                    && stamps.BareCount < int(stamps.Sent.size()))
                    found.push_back(double(now - stamps.Sent[std::size_t(stamps.BareCount++)].load()) / 1e6);
            }
            pending.remove(0, at);
            std::lock_guard lock(stamps.Mutex);
            stamps.Bare.insert(stamps.Bare.end(), found.begin(), found.end());
        }
    });

    int maxInFlight = 0;
    for (auto _ : ioState) {
        const auto start = TClock::now();
        const int total = kPerSecond * kSeconds;
        for (int n = 0; n < total; ++n) {
            // Paced: packet n leaves at start + n / rate.
            std::this_thread::sleep_until(start + std::chrono::microseconds(std::int64_t(n) * 1000000 / kPerSecond));
            const int logic = 1 + n % kAddresses;
            const QByteArray packet = LogicPacket(logic);
            stamps.Sent[std::size_t(n)].store(Now());
            SendAll(ours, packet);
            SendAll(bareServer, packet);
            maxInFlight = std::max(maxInFlight, n + 1 - stamps.Arrived.load());
        }
        const auto deadline = TClock::now() + std::chrono::seconds(30);
        while (stamps.Arrived.load() < total && TClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    bare.join();
    remote->SetActive(false);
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
BENCHMARK(BM_DHDLogicFloodToQueuedCommand)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Five sections with every player, cart player and logic command of a station of 4 playlists of
// 4 players and a cartwall of 64 players filled in.
Ref<IConfigValues> FullSection(IInstanceData* iInstance, const TPlayoutConfig& iPlayout)
{
    TDHDRemoteConfigData data;
    ForEachConsolePlayer(iPlayout, [&](int iPlaylist, int iPlayer) {
        TDHDPlayerConfig& player = data.PlayerConfig[iPlaylist][iPlayer];
        player.StartLogic = 1 + iPlaylist * 9 + iPlayer;
        player.PFLLogic = 400 + iPlaylist * 9 + iPlayer;
        player.FaderChannel = 1 + iPlayer;
        player.StateLogic = {800 + iPlayer, 900 + iPlayer, 1000 + iPlayer};
    });
    ForEachConsoleCartPlayer(iPlayout, [&](int iCart) {
        data.CartPlayerConfig[iCart].StartLogic = 1100 + iCart;
        data.CartPlayerConfig[iCart].StateLogic = {2200 + iCart, 3300 + iCart, 0};
    });
    for (int logic = 1; logic <= MAX_DHD_LOGIC; ++logic)
        data.LogicCommands[std::size_t(logic)] = {u"OFF %1"_s.arg(logic), u"ON %1"_s.arg(logic)};
    Ref<TDHDRemote> remote = MakeRemote(iInstance);
    remote->SetConfigData(data);
    return remote->GetConfig();
}

constexpr const char* kStation = "[General]\nPlaylistCount=4\n[Playlist0]\nPlayerCount=4\n[Playlist1]\nPlayerCount=4\n"
                                 "[Playlist2]\nPlayerCount=4\n[Playlist3]\nPlayerCount=4\n"
                                 "[Cartwall]\nPlayerCountX=8\nPlayerCountY=8\n";

void BM_DHDLoadFiveRemotes(benchmark::State& ioState)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup(kStation));
    const Ref<IConfigValues> section = FullSection(run.instance(), run.instance()->GetPlayoutConfig());
    for (auto _ : ioState)
        for (int i = 0; i < 5; ++i) {
            Ref<TDHDRemote> remote = MakeRemote(run.instance());
            remote->SetConfig(section.get());
            benchmark::DoNotOptimize(remote.get());
        }
    ioState.counters["keys"] = section->GetCount();
}
BENCHMARK(BM_DHDLoadFiveRemotes)->Unit(benchmark::kMillisecond);

// The peer: the same five sections copied and every line's name and value read in order through
// the store, the least any reader of them does.
void BM_DHDReadFiveSectionsThroughTheStore(benchmark::State& ioState)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup(kStation));
    const Ref<IConfigValues> section = FullSection(run.instance(), run.instance()->GetPlayoutConfig());
    for (auto _ : ioState)
        for (int i = 0; i < 5; ++i) {
            Ref<IConfigValues> copy(new TConfigStringList());
            copy->Assign(section.get());
            std::int64_t sum = 0;
            for (int line = 0; line < copy->GetCount(); ++line)
                sum += copy->GetName(line).size() + copy->GetValueFromIndex(line).size();
            benchmark::DoNotOptimize(sum);
        }
}
BENCHMARK(BM_DHDReadFiveSectionsThroughTheStore)->Unit(benchmark::kMillisecond);

}  // namespace
