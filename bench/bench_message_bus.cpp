// Messages through one shared dispatcher against Qt's queued invocation to an object living in
// a QThread: throughput with 1, 4 and 16 posting threads, and post-to-handle latency when idle.
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"

#include "../tests/classes/test_instance.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using bench::SpinUntil;
using bench::TQtReceiver;

constexpr int kMessagesPerRound = 100000;
constexpr int kLatencySamples = 2000;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sorts its own copy, so the caller's samples keep their order. There must be at least one sample,
// as the index is counted from size - 1.
void ReportPercentiles(benchmark::State& ioState, std::vector<std::int64_t> ioSamples)
{
    std::sort(ioSamples.begin(), ioSamples.end());
    // The rank is truncated and nanoseconds become microseconds: with 2000 samples, 0.50 gives
    // 999.5 and so index 999, 0.99 gives index 1979, and 1.0 the last.
    auto at = [&](double iQuantile) { return double(ioSamples[std::size_t(iQuantile * double(ioSamples.size() - 1))]) / 1000.0; };
    ioState.counters["p50_us"] = at(0.50);
    ioState.counters["p99_us"] = at(0.99);
    ioState.counters["max_us"] = at(1.0);
}

// ---------------------------------------------------------------------------------------------
// The bus: an instance dispatcher, one shared dispatcher, one queue per posting thread.

struct TBus {
    TBus() : instance(MakeRef<TTestInstance>()), shared(QStringLiteral("Bench"))
    {
        instance->SetMessageDispatcher(&dispatcher);
    }

    // Members go in reverse order: the shared dispatcher first, then the reference to the
    // instance, and last this dispatcher, whose address the instance was given.
    TMessageDispatcher dispatcher;
    Ref<TTestInstance> instance;
    TSharedMessageDispatcher shared;
};

void BM_BusThroughput(benchmark::State& ioState)
{
    const int posters = int(ioState.range(0));
    TBus bus;
    // Declared before the queues, whose handlers hold a reference to it, so it outlives them.
    std::atomic<long> handled{0};
    std::vector<std::unique_ptr<TSharedMessageQueue>> queues;
    for (int i = 0; i < posters; ++i) {
        queues.push_back(std::make_unique<TSharedMessageQueue>(bus.instance.get(), &bus.shared, QStringLiteral("TBench"), false));
        queues.back()->SetOnMessage([&](const TMessageRec&) { handled.fetch_add(1, std::memory_order_release); });
    }
    // The count of handled messages is not reset between rounds, so the target grows with it:
    // 100000 after the first, 200000 after the second.
    long target = 0;
    for (auto _ : ioState) {
        std::vector<std::thread> threads;
        for (int p = 0; p < posters; ++p)
            threads.emplace_back([&, p] {
                const TMessageHandle handle = queues[std::size_t(p)]->Handle();
                // The posters share one round by stride: of 4, thread 1 posts 1, 5, 9 and so on,
                // 25000 messages. The total stays 100000 at every poster count, which keeps the
                // rates comparable.
                for (int i = p; i < kMessagesPerRound; i += posters)
                    bus.dispatcher.PostMessage(handle, TMessageRec(p + 1, MSG_CHANGE, TVariantArray{i}));
            });
        for (auto& thread : threads)
            thread.join();
        target += kMessagesPerRound;
        // Joining only shows that everything was posted. Waiting for the handlers too puts the
        // draining of the queues into the measured time.
        SpinUntil(handled, target);
    }
    ioState.SetItemsProcessed(ioState.iterations() * kMessagesPerRound);
}

void BM_BusLatency(benchmark::State& ioState)
{
    TBus bus;
    std::atomic<long> handled{0};
    std::vector<std::int64_t> samples(kLatencySamples);
    TSharedMessageQueue queue(bus.instance.get(), &bus.shared, QStringLiteral("TBench"), false);
    queue.SetOnMessage([&](const TMessageRec& iMessage) {
        // The message carries its own sample index and send stamp. The sample is written before
        // the release increment, so a thread that reads the new count with acquire also sees the
        // sample.
        samples[std::size_t(iMessage.Data[0].toLongLong())] = NowNs() - iMessage.Data[1].toLongLong();
        handled.fetch_add(1, std::memory_order_release);
    });
    long target = 0;
    for (auto _ : ioState) {
        for (int i = 0; i < kLatencySamples; ++i) {
            bus.dispatcher.PostMessage(queue.Handle(), TMessageRec(1, MSG_CHANGE, TVariantArray{i, qint64(NowNs())}));
            // One message is under way at a time, so a sample holds no waiting behind earlier
            // messages.
            SpinUntil(handled, ++target);
            std::this_thread::sleep_for(std::chrono::microseconds(100));  // let the dispatch thread go idle
        }
    }
    ReportPercentiles(ioState, samples);
}

// ---------------------------------------------------------------------------------------------
// Qt: queued invocations of a functor on an object living in a QThread.

void BM_QtThroughput(benchmark::State& ioState)
{
    const int posters = int(ioState.range(0));
    // One receiver thread serves all posters, as the one shared dispatcher does on the bus side.
    auto receiver = std::make_unique<TQtReceiver>();
    std::atomic<long> handled{0};
    long target = 0;
    for (auto _ : ioState) {
        std::vector<std::thread> threads;
        for (int p = 0; p < posters; ++p)
            threads.emplace_back([&, p] {
                for (int i = p; i < kMessagesPerRound; i += posters) {
                    // The same payload the bus carries, so both sides copy alike.
                    QMetaObject::invokeMethod(&receiver->object, [&handled, data = TVariantArray{i}, sender = p + 1] {
                        // The functor has no other use for its captures; this keeps the compiler
                        // from dropping them.
                        benchmark::DoNotOptimize(data);
                        benchmark::DoNotOptimize(sender);
                        handled.fetch_add(1, std::memory_order_release);
                    }, Qt::QueuedConnection);
                }
            });
        for (auto& thread : threads)
            thread.join();
        target += kMessagesPerRound;
        SpinUntil(handled, target);
    }
    ioState.SetItemsProcessed(ioState.iterations() * kMessagesPerRound);
}

void BM_QtLatency(benchmark::State& ioState)
{
    auto receiver = std::make_unique<TQtReceiver>();
    std::atomic<long> handled{0};
    std::vector<std::int64_t> samples(kLatencySamples);
    long target = 0;
    for (auto _ : ioState) {
        for (int i = 0; i < kLatencySamples; ++i) {
            // Taken before the functor is built and queued, so that cost counts as latency.
            const std::int64_t sent = NowNs();
            QMetaObject::invokeMethod(&receiver->object, [&, i, sent] {
                samples[std::size_t(i)] = NowNs() - sent;
                handled.fetch_add(1, std::memory_order_release);
            }, Qt::QueuedConnection);
            SpinUntil(handled, ++target);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    ReportPercentiles(ioState, samples);
}

// Registered in pairs, the bus and Qt side by side at each poster count, so a change of load
// on the machine hits both alike; --benchmark_repetitions with
// --benchmark_enable_random_interleaving=true also mixes the repetitions (as scripts/bench
// --report runs it).
BENCHMARK(BM_BusThroughput)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// Real time is used because the handling runs on other threads, which the main thread's CPU time
// would miss.
BENCHMARK(BM_QtThroughput)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusThroughput)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtThroughput)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusThroughput)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtThroughput)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);
// A single iteration already fills all 2000 samples, and a second would overwrite them. The pauses
// alone take at least 0.2 s, so the result is in the percentile counters, not in the reported
// time.
BENCHMARK(BM_BusLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
