// How the audio engine's background threads wait: the wake-up latency of the futex semaphore
// against the standard library's counting semaphore in the same run, and what a real-time engine
// playing one or two channels costs in CPU and sched_yield calls while its threads wait.
//
// BM_WakeLatency/<kind>/<waiters>: <waiters> threads wait in a timed acquire of 20 ms (as the
// read-ahead workers do) while this thread posts one token at a time after a gap of 1 to 3 ms,
// so the waiters are asleep when it comes. Counters: median_us and p99_us from the post to the
// acquire's return in the thread that took it, yields the sched_yield calls made meanwhile (all
// threads of the process), waiter_cpu_ms the waiters' CPU time over the run. kind 0 is
// std::counting_semaphore, 1 the futex semaphore waking one sleeper per token, 2 the futex
// semaphore waking every sleeper (as the standard one does).
//
// BM_EnginePlaying/<channels>: a real-time engine (two read-ahead workers, the watch, the event
// thread) with <channels> decoding channels pulled by this thread in 10 ms blocks at the pace of
// real time for 3 s, as a device would. Counters per second of playing: yields_per_s and
// engine_cpu_ms_per_s (the process's CPU time less the pulling thread's). Compare the build
// before and after a change to the engine's waits; there is no peer in the same run because
// the engine has one kind of wait.
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/futex_semaphore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <semaphore>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Every sched_yield of this process comes through here (the executable's definition is found
// before the C library's), so a case can count the yields of the waits it measures.
namespace {
std::atomic<std::uint64_t> gYields{0};
}
extern "C" int sched_yield() noexcept
{
    gYields.fetch_add(1, std::memory_order_relaxed);
    return int(syscall(SYS_sched_yield));
}

using namespace sendalon::audio;
using namespace std::chrono_literals;

namespace {

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct StdSemaphore {
    std::counting_semaphore<1 << 20> sem{0};
    void release() { sem.release(); }
    bool acquireFor(std::chrono::milliseconds iTimeout) { return sem.try_acquire_for(iTimeout); }
};

struct OwnSemaphore {
    sendalon::FutexSemaphore sem{0};
    void release() { sem.release(); }
    bool acquireFor(std::chrono::milliseconds iTimeout) { return sem.tryAcquireFor(iTimeout); }
};

struct OwnSemaphoreWakingAll {
    sendalon::FutexSemaphore sem{0, sendalon::FutexSemaphore::Wake::All};
    void release() { sem.release(); }
    bool acquireFor(std::chrono::milliseconds iTimeout) { return sem.tryAcquireFor(iTimeout); }
};

template <class Sem>
void RunWakeLatency(benchmark::State& state)
{
    const int waiters = int(state.range(1));
    constexpr int kPosts = 400;
    for (auto _ : state) {
        Sem sem;
        std::atomic<bool> stop{false};
        std::atomic<std::int64_t> postedAt{0};
        std::atomic<int> taken{0};
        std::vector<double> latencies(kPosts, 0.0);
        std::vector<double> cpu(std::size_t(waiters), 0.0);
        std::vector<std::thread> threads;
        for (int w = 0; w < waiters; ++w) {
            threads.emplace_back([&, w] {
                while (!stop.load()) {
                    if (!sem.acquireFor(20ms))
                        continue;
                    const std::int64_t now = NowNs();
                    const int index = taken.load();
                    if (index < kPosts)
                        latencies[std::size_t(index)] = double(now - postedAt.load()) / 1e3;
                    taken.fetch_add(1);
                }
                cpu[std::size_t(w)] = ThreadCpuMs();
            });
        }
        std::this_thread::sleep_for(30ms);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> gap(1000, 3000);
        const std::uint64_t yieldsBefore = gYields.load();
        for (int i = 0; i < kPosts; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
            while (taken.load() < i)  // the one before is still on its way
                std::this_thread::sleep_for(100us);
            postedAt.store(NowNs());
            sem.release();
        }
        while (taken.load() < kPosts)
            std::this_thread::sleep_for(100us);
        const std::uint64_t yields = gYields.load() - yieldsBefore;
        stop.store(true);
        for (int w = 0; w < waiters + 1; ++w)
            sem.release();
        for (auto& thread : threads)
            thread.join();
        std::sort(latencies.begin(), latencies.end());
        state.counters["median_us"] = latencies[kPosts / 2];
        state.counters["p99_us"] = latencies[kPosts * 99 / 100];
        state.counters["max_us"] = latencies.back();
        state.counters["yields"] = double(yields);
        double cpuMs = 0;
        for (double c : cpu)
            cpuMs += c;
        state.counters["waiter_cpu_ms"] = cpuMs;
    }
}

void BM_WakeLatency(benchmark::State& state)
{
    if (state.range(0) == 0)
        RunWakeLatency<StdSemaphore>(state);
    else if (state.range(0) == 1)
        RunWakeLatency<OwnSemaphore>(state);
    else
        RunWakeLatency<OwnSemaphoreWakingAll>(state);
}
BENCHMARK(BM_WakeLatency)
    ->ArgsProduct({{0, 1, 2}, {1, 2, 4}})
    ->ArgNames({"kind", "waiters"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A tone, cheap to make: the engine's waits are measured, not a decoder.
class ToneDecoder final : public Decoder {
public:
    explicit ToneDecoder(std::int64_t iFrames) : fFrames(iFrames) {}
    StreamFormat format() const override { return {48000, 2}; }
    std::int64_t lengthFrames() const override { return fFrames; }
    std::int64_t read(float* oFrames, std::int64_t iMaxFrames) override
    {
        const std::int64_t n = std::min(iMaxFrames, fFrames - fPos);
        for (std::int64_t f = 0; f < n; ++f) {
            const float v = 0.25f * std::sin(float(fPos + f) * 0.0576f);
            oFrames[2 * f] = v;
            oFrames[2 * f + 1] = v;
        }
        fPos += n;
        return n;
    }
    bool seekable() const override { return true; }
    bool seek(std::int64_t iFrame) override
    {
        fPos = iFrame;
        return true;
    }
    QMap<QString, QString> tags() const override { return {}; }
    void setMetadataHandler(std::function<void(const QString&)>) override {}
    void abort() override {}

private:
    const std::int64_t fFrames;
    std::int64_t fPos = 0;
};

void BM_EnginePlaying(benchmark::State& state)
{
    const int channels = int(state.range(0));
    constexpr int kSeconds = 3;
    for (auto _ : state) {
        EngineOptions options;
        options.mode = EngineMode::Realtime;
        options.eventThread = true;
        Engine engine(options);
        std::vector<std::shared_ptr<DecodeChannel>> playing;
        for (int c = 0; c < channels; ++c) {
            playing.push_back(engine.createDecodeChannel(std::make_unique<ToneDecoder>(48000 * (kSeconds + 5))));
            playing.back()->waitReady(2000);
        }
        std::vector<float> buffer(480 * 2);
        const double cpuBefore = ProcessCpuMs();
        const double ownBefore = ThreadCpuMs();
        const std::uint64_t yieldsBefore = gYields.load();
        int shortPulls = 0;
        auto next = std::chrono::steady_clock::now();
        for (int block = 0; block < kSeconds * 100; ++block) {
            for (auto& channel : playing)
                shortPulls += channel->read(buffer.data(), 480) < 480 ? 1 : 0;
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
        const double engineCpu = (ProcessCpuMs() - cpuBefore) - (ThreadCpuMs() - ownBefore);
        state.counters["yields_per_s"] = double(gYields.load() - yieldsBefore) / kSeconds;
        state.counters["engine_cpu_ms_per_s"] = engineCpu / kSeconds;
        state.counters["short_pulls"] = shortPulls;
    }
}
BENCHMARK(BM_EnginePlaying)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
