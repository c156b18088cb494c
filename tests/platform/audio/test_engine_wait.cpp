// How the engine's background threads wait: the futex semaphore they sleep on (counting, timed
// waits, many posters and waiters at once with no wake-up lost), and a real-time engine whose
// workers, watch and event thread wait without calling sched_yield while channels play.
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/futex_semaphore.h"
#include "test_engine_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

using namespace sendalon;
using namespace sendalon::audio;
using namespace sendalon::audio::testing;
using namespace std::chrono_literals;

#ifndef __SANITIZE_THREAD__
// Every sched_yield of this process comes through here (the executable's definition is found
// before the C library's), so a test can count them. Not under ThreadSanitizer, whose runtime
// may have its own.
namespace {
std::atomic<std::uint64_t> gYields{0};
}
extern "C" int sched_yield() noexcept
{
    gYields.fetch_add(1, std::memory_order_relaxed);
    return int(syscall(SYS_sched_yield));
}
#endif

namespace {

// Waits (generously) until iDone; false when it never came.
bool WaitFor(const std::function<bool()>& iDone, std::chrono::seconds iTimeout = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + iTimeout;
    while (!iDone()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Takes a token as an untimed acquire would, for all the tests can tell: its wait is far longer
// than the tests wait for a wake-up, and ends early only once the test gave up (so a thread that
// lost its wake-up can still be joined and the failure reported). False when it gave up.
bool Take(FutexSemaphore& iSem, const std::atomic<bool>& iGiveUp)
{
    while (!iSem.tryAcquireFor(60s)) {
        if (iGiveUp.load())
            return false;
    }
    return true;
}

TEST(FutexSemaphore, CountsWhatIsReleasedAndTakenOnOneThread)
{
    struct Case {
        std::uint32_t initial;
        std::vector<std::uint32_t> releases;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0, {}, 0},
        {2, {}, 2},
        {0, {1}, 1},
        {0, {3, 0, 2}, 5},
        {1, {1, 1}, 3},
    };
    for (const Case& c : cases) {
        FutexSemaphore sem(c.initial);
        for (std::uint32_t n : c.releases)
            sem.release(n);
        EXPECT_EQ(sem.available(), c.expected);
        for (std::uint32_t i = 0; i < c.expected; ++i)
            EXPECT_TRUE(sem.tryAcquireFor(0ms)) << "token " << i << " of " << c.expected;
        EXPECT_FALSE(sem.tryAcquire()) << "no token is left after " << c.expected;
        EXPECT_EQ(sem.available(), 0u);
    }
}

TEST(FutexSemaphore, TimedWaitWithoutTokenReturnsFalseNoEarlierThanItsTimeout)
{
    FutexSemaphore sem;
    for (auto timeout : {1ms, 15ms, 60ms}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(sem.tryAcquireFor(timeout));
        EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
    }
    // A token that comes while it waits ends the wait with true.
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        sem.release();
    });
    EXPECT_TRUE(sem.tryAcquireFor(60s));
    poster.join();
    EXPECT_EQ(sem.available(), 0u);
}

TEST(FutexSemaphore, ReleaseOfManyLetsAsManySleepersGo)
{
    constexpr int kWaiters = 4;
    for (auto wake : {FutexSemaphore::Wake::AsManyAsReleased, FutexSemaphore::Wake::All}) {
        SCOPED_TRACE(wake == FutexSemaphore::Wake::All ? "waking all" : "waking as many as released");
        FutexSemaphore sem(0, wake);
        std::atomic<int> woken{0};
        std::atomic<bool> giveUp{false};
        std::vector<std::thread> waiters;
        for (int i = 0; i < kWaiters; ++i)
            waiters.emplace_back([&] {
                if (Take(sem, giveUp))
                    woken.fetch_add(1);
            });
        // The waiters may or may not be asleep yet; both must end the same way.
        std::this_thread::sleep_for(20ms);
        sem.release(kWaiters - 1);
        EXPECT_TRUE(WaitFor([&] { return woken.load() == kWaiters - 1; }));
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(woken.load(), kWaiters - 1) << "a waiter went on without a token";
        sem.release();
        EXPECT_TRUE(WaitFor([&] { return woken.load() == kWaiters; }));
        giveUp.store(true);
        for (auto& thread : waiters)
            thread.join();
    }
}

// Posters and waiters hammer one semaphore in rounds that start with the waiters asleep: a lost
// wake-up leaves a waiter asleep with a token there, and the round does not end.
TEST(FutexSemaphore, NoWakeUpIsLostBetweenManyPostersAndWaiters)
{
    using Wake = FutexSemaphore::Wake;
    struct Case {
        int posters;
        int waiters;
        std::uint32_t perRelease;
        Wake wake;
    };
    const Case cases[] = {
        {1, 1, 1, Wake::AsManyAsReleased}, {1, 4, 1, Wake::AsManyAsReleased}, {3, 3, 1, Wake::AsManyAsReleased},
        {2, 5, 3, Wake::AsManyAsReleased}, {4, 2, 2, Wake::AsManyAsReleased}, {1, 4, 1, Wake::All},
        {3, 3, 2, Wake::All},
    };
    constexpr int kRounds = 60;
    constexpr std::uint32_t kReleasesPerPoster = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.posters << " posters, " << c.waiters << " waiters, " << c.perRelease
                                          << " per release" << (c.wake == Wake::All ? ", waking all" : ""));
        FutexSemaphore sem(0, c.wake);
        for (int round = 0; round < kRounds; ++round) {
            const int total = int(c.posters * kReleasesPerPoster * c.perRelease);
            std::atomic<int> claimed{0};
            std::atomic<int> taken{0};
            std::atomic<bool> giveUp{false};
            std::vector<std::thread> threads;
            for (int w = 0; w < c.waiters; ++w)
                threads.emplace_back([&] {
                    while (claimed.fetch_add(1) < total && Take(sem, giveUp))
                        taken.fetch_add(1);
                });
            for (int p = 0; p < c.posters; ++p)
                threads.emplace_back([&, p] {
                    for (std::uint32_t i = 0; i < kReleasesPerPoster; ++i) {
                        sem.release(c.perRelease);
                        if ((i + std::uint32_t(p)) % 8 == 0)
                            std::this_thread::sleep_for(50us);  // lets the waiters fall asleep again
                    }
                });
            const bool ended = WaitFor([&] { return taken.load() == total; });
            EXPECT_TRUE(ended) << "round " << round << ": " << taken.load() << " of " << total << " taken";
            giveUp.store(true);
            for (auto& thread : threads)
                thread.join();
            if (!ended)
                return;
            EXPECT_EQ(sem.available(), 0u) << "round " << round;
        }
    }
}

#ifndef __SANITIZE_THREAD__
// Two channels decoded ahead and pulled in 10 ms blocks at the pace of real time, as a device
// would, with the event thread on: the workers, the watch and the event thread wait often (after
// every block, and every 10 to 50 ms when there is nothing to do), and none of those waits may
// spin on sched_yield. Every frame still arrives in order.
TEST(EngineWait, BackgroundThreadsWaitWithoutYieldingWhileChannelsPlay)
{
    constexpr int kRate = 48000;
    constexpr std::int64_t kBlock = kRate / 100;
    constexpr std::int64_t kFrames = kRate;  // one second of playing
    EngineOptions options;
    options.mode = EngineMode::Realtime;
    options.eventThread = true;
    Engine engine(options);
    std::vector<std::shared_ptr<DecodeChannel>> channels;
    for (int c = 0; c < 2; ++c) {
        channels.push_back(engine.createDecodeChannel(std::make_unique<RampDecoder>(kRate, 2, 4 * kRate)));
        ASSERT_TRUE(channels.back()->waitReady(30000));
    }
    std::vector<float> buffer(std::size_t(kBlock) * 2);
    std::int64_t wrong = 0;
    std::vector<std::int64_t> delivered(channels.size(), 0);
    const std::uint64_t yieldsBefore = gYields.load();
    auto next = std::chrono::steady_clock::now();
    for (std::int64_t done = 0; done < kFrames; done += kBlock) {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const std::int64_t got = channels[c]->read(buffer.data(), kBlock);
            // A short pull on a loaded machine is not this test's business; the frames are.
            for (std::int64_t f = 0; f < got; ++f)
                wrong += buffer[std::size_t(f) * 2] == RampSample(delivered[c] + f, 0) ? 0 : 1;
            delivered[c] += got;
        }
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
    EXPECT_EQ(gYields.load() - yieldsBefore, 0u) << "the engine's threads spun on sched_yield while they waited";
    EXPECT_EQ(wrong, 0);
    for (std::int64_t frames : delivered)
        EXPECT_GT(frames, 0);
}
#endif

}  // namespace
