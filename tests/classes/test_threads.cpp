// Mutex, simple thread, timer, fire-and-forget thread and the asynchronous queue.
#include "classes/threads/async_queue.h"
#include "classes/threads/async_thread.h"
#include "classes/system/exception.h"
#include "classes/threads/mutex.h"
#include "classes/threads/simple_thread.h"

#include "test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using TClock = std::chrono::steady_clock;

// Runs iProc on another thread and returns its result.
template <class F>
auto OnOtherThread(F iProc)
{
    // Forces a new thread, because a mutex that its owner may lock again cannot be probed from the
    // owner's thread. get() blocks until the call has ended and passes on its exception.
    return std::async(std::launch::async, iProc).get();
}

// ---------------------------------------------------------------------------------------------
// TMutex

TEST(MutexTest, OwnerLocksRecursivelyAndOthersWaitUntilTheLastUnlock)
{
    Ref<IMutex> mutex = NewMutex();
    mutex->Lock();
    // Both calls succeed at once and each counts as a lock of its own, so with the Lock above
    // three unlocks are due.
    ASSERT_TRUE(mutex->TryLock());  // the owner again, without blocking
    ASSERT_TRUE(mutex->LockWithTimeout(0));

    // Probes from another thread and undoes a successful lock there, so the probe leaves the mutex
    // as it found it.
    auto otherCanLock = [&] {
        return OnOtherThread([&] {
            if (!mutex->TryLock())
                return false;
            mutex->Unlock();
            return true;
        });
    };
    // The lock count goes 3, 2, 1, 0, and the probe may succeed only at 0.
    mutex->Unlock();
    EXPECT_FALSE(otherCanLock());
    mutex->Unlock();
    EXPECT_FALSE(otherCanLock());
    mutex->Unlock();
    EXPECT_TRUE(otherCanLock());
}

TEST(MutexTest, LockWithTimeoutGivesUpOrSucceedsWhenTheHolderLetsGo)
{
    Ref<IMutex> mutex = NewMutex();
    // The two promises fix the order: the test goes on only once the holder has the mutex, and the
    // holder keeps it until told to let go.
    std::promise<void> locked, release;
    std::thread holder([&] {
        mutex->Lock();
        locked.set_value();
        release.get_future().wait();
        mutex->Unlock();
    });
    locked.get_future().wait();

    EXPECT_FALSE(mutex->TryLock());
    const auto start = TClock::now();
    EXPECT_FALSE(mutex->LockWithTimeout(30));
    // Asks for 25 ms after a wait of 30 to leave room for timer rounding.
    EXPECT_GE(TClock::now() - start, 25ms);

    // A waiter with time to spare gets the mutex as soon as the holder lets go.
    auto waiter = std::async(std::launch::async, [&] {
        const bool got = mutex->LockWithTimeout(INFINITE_TIMEOUT);
        if (got)
            mutex->Unlock();
        return got;
    });
    // The waiter may be blocked by now or may not have started its wait yet; it must get the mutex
    // either way.
    release.set_value();
    EXPECT_TRUE(waiter.get());
    holder.join();
}

TEST(MutexTest, UnlockByAThreadThatDoesNotOwnItIsReportedAndIgnored)
{
    TDebugOutputCapture debug;
    Ref<IMutex> mutex = NewMutex();
    mutex->Lock();
    // The probe follows the foreign unlock on the same thread: had that unlock released the mutex,
    // TryLock would succeed here.
    const bool otherGotIt = OnOtherThread([&] {
        mutex->Unlock();  // not its mutex
        const bool got = mutex->TryLock();
        if (got)
            mutex->Unlock();
        return got;
    });
    EXPECT_FALSE(otherGotIt);
    EXPECT_TRUE(debug.Contains(QStringLiteral("does not own")));
    // One unlock by the owner must be enough, which shows that the foreign call did not change the
    // lock count.
    mutex->Unlock();
    EXPECT_TRUE(OnOtherThread([&] {
        const bool got = mutex->TryLock();
        if (got)
            mutex->Unlock();
        return got;
    }));
}

// ---------------------------------------------------------------------------------------------
// TSimpleThread

TEST(SimpleThreadTest, WaitForEventKeepsOneSignalAndReturnsAtOnceWhenTerminated)
{
    // Created stopped and never started. The waits below run on the test thread, so only the event
    // itself is tested.
    TSimpleThread thread(true, {}, QStringLiteral("Waiter"));

    // A signal given while nobody waits is kept; several count as one.
    thread.SignalEvent();
    thread.SignalEvent();
    auto start = TClock::now();
    thread.WaitForEvent(10000);
    // Far below the 10 seconds allowed, so an early return can only come from the stored signal.
    EXPECT_LT(TClock::now() - start, 5s);
    start = TClock::now();
    thread.WaitForEvent(30);  // the second signal was not kept
    EXPECT_GE(TClock::now() - start, 25ms);

    // A signal from another thread ends a wait in progress.
    std::atomic<bool> waiting{false};
    std::thread signaller([&] {
        while (!waiting)
            std::this_thread::yield();
        // Gives the test thread time to enter its wait. Should the signal still come first, it is
        // kept and the wait ends anyway.
        std::this_thread::sleep_for(5ms);
        thread.SignalEvent();
    });
    start = TClock::now();
    waiting = true;
    thread.WaitForEvent(INFINITE_TIMEOUT);
    EXPECT_LT(TClock::now() - start, 5s);
    signaller.join();

    thread.Terminate();
    start = TClock::now();
    // No signal is pending here, so only the terminated state can end this endless wait.
    thread.WaitForEvent(INFINITE_TIMEOUT);
    EXPECT_LT(TClock::now() - start, 5s);
}

TEST(SimpleThreadTest, RunsItsProcedureOnItsOwnThreadOnlyOnceStartedAndStopsWhenDestroyed)
{
    std::atomic<int> rounds{0};
    std::atomic<bool> started{false};
    // Not atomic: the procedure writes it once, and the test reads it only after reset() has
    // joined the thread.
    std::thread::id procThread;
    auto thread = std::make_unique<TSimpleThread>(true, [&] {
        procThread = std::this_thread::get_id();
        started = true;
        // The static calls find the thread object they run on, so the procedure needs no pointer
        // to it. Termination also wakes the wait, and the loop then ends at this check.
        while (!TSimpleThread::CurrentTerminated()) {
            TSimpleThread::WaitForCurrentEvent(INFINITE_TIMEOUT);
            ++rounds;
        }
    }, QStringLiteral("Looper"));
    // A thread not yet started reports the default id, which belongs to no running thread.
    EXPECT_EQ(thread->ThreadID(), std::thread::id());
    EXPECT_FALSE(started);

    thread->Start();
    thread->Start();  // a second start does nothing
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    thread->SignalEvent();
    ASSERT_TRUE(WaitUntil([&] { return rounds >= 1; }));

    // Read now, because the object is gone by the time the ids are compared.
    const std::thread::id id = thread->ThreadID();
    thread.reset();  // must wake the endless wait and join
    EXPECT_EQ(procThread, id);
    EXPECT_NE(id, std::this_thread::get_id());
}

TEST(SimpleThreadTest, LongNamesStayTellableApartForTheSystem)
{
    // "DispatchThread " is already 15 characters long, so simply cutting the first three names at
    // the system's limit would make them all the same.
    const QStringList names = {QStringLiteral("DispatchThread Default"), QStringLiteral("DispatchThread Audio"),
                               QStringLiteral("DispatchThread Logging"), QStringLiteral("DelayThread")};
    std::set<std::string> osNames;
    for (const QString& name : names) {
        // Declared before the thread, so it is destroyed after it, and the procedure never writes
        // to a dead promise.
        std::promise<std::string> osName;
        TSimpleThread thread(false, [&] {
            char buffer[32] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            osName.set_value(buffer);
        }, name);
        const std::string got = osName.get_future().get();
        // Linux allows 16 bytes for a thread name, the closing zero included.
        EXPECT_LE(got.size(), 15u);
        EXPECT_EQ(thread.ThreadName(), name);  // the object keeps the full name
        osNames.insert(got);
    }
    EXPECT_EQ(osNames.size(), std::size_t(names.size()));
    // With 11 characters this name fits and must arrive unchanged.
    EXPECT_TRUE(osNames.count("DelayThread"));
}

TEST(SimpleThreadTest, AThreadDestroyedByItsOwnProcedureEndsWithoutWaitingForItself)
{
    struct TShared {
        std::mutex fMutex;  // Start must have returned before the procedure may end its thread
        std::unique_ptr<TSimpleThread> fThread;
        std::atomic<bool> fDone{false};
    };
    auto shared = std::make_shared<TShared>();
    {
        std::lock_guard lock(shared->fMutex);
        // The procedure holds its own reference to the shared state, which in turn owns the
        // thread. That keeps the state alive while the thread runs.
        shared->fThread = std::make_unique<TSimpleThread>(true, [shared] {
            std::lock_guard lock(shared->fMutex);
            // Runs the destructor on the very thread it would normally join, so it has to let go
            // instead of waiting. The next line still uses the captured pointer, so the procedure
            // must outlive the thread object.
            shared->fThread.reset();
            shared->fDone = true;
        }, QStringLiteral("SelfEnding"));
        shared->fThread->Start();
    }
    EXPECT_TRUE(WaitUntil([&] { return shared->fDone.load(); }));
}

TEST(SimpleThreadTest, AProcedureThatThrowsIsReported)
{
    TDebugOutputCapture debug;
    {
        // Started at once. Leaving the block waits for the thread, so the report is complete
        // before the checks below.
        TSimpleThread thread(false, [] { throw Exception(QStringLiteral("worker broke")); }, QStringLiteral("Thrower"));
    }
    EXPECT_TRUE(debug.Contains(QStringLiteral("Thrower")));
    EXPECT_TRUE(debug.Contains(QStringLiteral("worker broke")));
}

// ---------------------------------------------------------------------------------------------
// TSimpleTimer

TEST(SimpleTimerTest, CallsAtOnceThenAfterEachIntervalWithoutOverlap)
{
    // A long interval: the first call must come right at the start, and destruction must not
    // sit out the interval.
    {
        std::atomic<int> calls{0};
        auto timer = std::make_unique<TSimpleTimer>(60000, [&] { ++calls; }, QStringLiteral("SlowTimer"));
        ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
        const auto start = TClock::now();
        timer.reset();
        EXPECT_LT(TClock::now() - start, 5s);
        EXPECT_EQ(calls, 1);
    }
    // A short one: calls follow each other, never overlapping even when a call is slow, and
    // stop with the timer.
    std::atomic<int> calls{0}, inside{0}, overlaps{0};
    // Filled without a lock. That relies on calls never overlapping, and the test reads it only
    // after the timer has stopped.
    std::set<std::thread::id> threads;
    auto timer = std::make_unique<TSimpleTimer>(1, [&] {
        // fetch_add returns the value before the addition, so anything but 0 means that another
        // call is still inside.
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        threads.insert(std::this_thread::get_id());
        // Twice the interval, so the next call falls due while this one is still running.
        std::this_thread::sleep_for(2ms);
        ++calls;
        inside.fetch_sub(1);
    }, QStringLiteral("FastTimer"));
    ASSERT_TRUE(WaitUntil([&] { return calls >= 5; }));
    timer.reset();
    // Taken after the timer has been destroyed. The sleep below covers about ten intervals in
    // which a late call would show up.
    const int final = calls;
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(threads.size(), 1u);
    // The procedure must not run on the thread that created the timer.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(calls, final);
}

TEST(SimpleTimerTest, AThrowingProcedureIsReportedAndTheTimerGoesOn)
{
    TDebugOutputCapture debug;
    std::atomic<int> calls{0};
    TSimpleTimer timer(1, [&] {
        if (++calls == 1)
            throw std::runtime_error("first tick failed");
    }, QStringLiteral("FlakyTimer"));
    // The third call proves that the timer survived the exception. As calls follow one another,
    // the report of the first is already written by then.
    ASSERT_TRUE(WaitUntil([&] { return calls >= 3; }));
    EXPECT_TRUE(debug.Contains(QStringLiteral("first tick failed")));
    EXPECT_TRUE(debug.Contains(QStringLiteral("FlakyTimer")));
}

TEST(SimpleTimerTest, ATimerStoppedFromItsOwnProcedureMakesNoFurtherCall)
{
    // Shared with the timer thread, which outlives the timer object here.
    struct TShared {
        std::mutex fMutex;  // the constructor must have stored the timer first
        std::unique_ptr<TSimpleTimer> fTimer;
        std::atomic<int> fCalls{0};
        std::atomic<bool> fStopped{false};
    };
    auto shared = std::make_shared<TShared>();
    {
        std::lock_guard lock(shared->fMutex);
        // The timer may fire before make_unique has returned. The second call therefore waits for
        // the mutex, held until fTimer is set; otherwise it could reset a pointer that is still
        // empty and be overtaken by the assignment.
        shared->fTimer = std::make_unique<TSimpleTimer>(1, [shared] {
            if (++shared->fCalls == 2) {
                std::lock_guard lock(shared->fMutex);
                shared->fTimer.reset();
                shared->fStopped = true;
            }
        }, QStringLiteral("SelfStopping"));
    }
    ASSERT_TRUE(WaitUntil([&] { return shared->fStopped.load(); }));
    std::this_thread::sleep_for(10ms);
    // The call that destroyed the timer must be the last, although several intervals have passed
    // since.
    EXPECT_EQ(shared->fCalls, 2);
}

TEST(SimpleTimerTest, RefusesIntervalsThatWouldSpin)
{
    // Zero is refused along with negative values; the exception comes from the constructor, so no
    // timer exists afterwards.
    for (int interval : {0, -1, -1000})
        EXPECT_THROW(TSimpleTimer(interval, [] {}, QStringLiteral("Bad")), Exception) << interval;
}

// ---------------------------------------------------------------------------------------------
// TAsyncThread

TEST(AsyncThreadTest, RunsTheProcedureOnceOnAThreadOfItsOwnAndReportsItsException)
{
    TDebugOutputCapture debug;
    // Shared ownership, because nothing here can join the thread: the procedure keeps the promise
    // alive for as long as it needs it. A second run would fail, as a promise takes only one
    // value.
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    auto future = ran->get_future();
    TAsyncThread::Run([ran] { ran->set_value(std::this_thread::get_id()); }, QStringLiteral("OneShot"));
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());

    TAsyncThread::Run([] { throw std::runtime_error("async failure"); }, QStringLiteral("AsyncThrower"));
    // There is no object to wait on, so the test polls until the report turns up.
    EXPECT_TRUE(WaitUntil([&] { return debug.Contains(QStringLiteral("async failure")); }));
}

// ---------------------------------------------------------------------------------------------
// TAsyncQueue

struct TItem {
    // Together the two fields identify an item: which producer queued it, and its place in that
    // producer's own order.
    int Producer = 0;
    int Seq = 0;
};

TEST(AsyncQueueTest, ProcessesItemsOneAtATimeInEnqueueOrderOnItsWorker)
{
    TAsyncQueue<TItem> queue(true, QStringLiteral("OrderQueue"));
    std::mutex seenMutex;
    std::vector<TItem> seen;
    std::set<std::thread::id> threads;
    std::atomic<int> inside{0}, overlaps{0};
    // Set before Start, so the first item already finds its handler.
    queue.SetOnProcessItem([&](TAsyncQueue<TItem>* iSender, const TItem& iItem, bool& oProcessed) {
        EXPECT_EQ(iSender, &queue);
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        {
            std::lock_guard lock(seenMutex);
            seen.push_back(iItem);
            threads.insert(std::this_thread::get_id());
        }
        inside.fetch_sub(1);
        // The flag arrives as true, so a handler that never touches it accepts the item.
        EXPECT_TRUE(oProcessed);
    });
    queue.Start();

    constexpr int kProducers = 4, kItems = 500;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kItems; ++i)
                queue.Enqueue(TItem{p, i});
        });
    for (auto& producer : producers)
        producer.join();
    // Enqueue does not wait for processing, so joining the producers says nothing about the
    // worker. The count is read under the lock because the handler may still be appending.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(seenMutex);
        return seen.size() == std::size_t(kProducers * kItems);
    }));

    std::lock_guard lock(seenMutex);
    // Items of different producers may mix freely, but each producer's own must arrive as 0, 1, 2
    // and so on. next holds the number expected from each producer.
    std::vector<int> next(kProducers, 0);
    for (const TItem& item : seen)
        ASSERT_EQ(item.Seq, next[item.Producer]++) << "producer " << item.Producer;
    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(threads.size(), 1u);
    // The handler must have run on the queue's own worker thread, whose id is still valid because
    // the queue is alive.
    EXPECT_EQ(*threads.begin(), queue.ProcessThread().ThreadID());
}

TEST(AsyncQueueTest, ADeclinedItemIsOfferedAgainAndHoldsBackTheItemsBehindIt)
{
    // Retried by time (shortened from the second it waits in production)...
    {
        TAsyncQueue<int> queue(true, QStringLiteral("RetryQueue"));
        queue.SetRetryInterval(5);
        std::mutex seenMutex;
        std::vector<int> seen;
        // Item 1 is declined twice and accepted the third time. With 2 and 3 that makes five
        // offers, the number waited for below.
        int declines = 2;
        queue.SetOnProcessItem([&](TAsyncQueue<int>*, const int& iItem, bool& oProcessed) {
            std::lock_guard lock(seenMutex);
            seen.push_back(iItem);
            if (iItem == 1 && declines > 0) {
                --declines;
                oProcessed = false;
            }
        });
        queue.Enqueue(1);
        queue.Enqueue(2);
        queue.Enqueue(3);
        queue.Start();
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard lock(seenMutex);
            return seen.size() == 5;
        }));
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, 2, 3}));
    }
    // ...and at the next Enqueue, even when the retry interval is far off.
    {
        TAsyncQueue<int> queue(true, QStringLiteral("RetryOnEnqueue"));
        // Rules out a retry by time, so only the second Enqueue can bring item 10 back.
        queue.SetRetryInterval(INFINITE_TIMEOUT);
        std::atomic<int> offers{0};
        std::atomic<bool> accept{false};
        std::mutex seenMutex;
        std::vector<int> seen;
        queue.SetOnProcessItem([&](TAsyncQueue<int>*, const int& iItem, bool& oProcessed) {
            ++offers;
            oProcessed = accept.load();
            if (oProcessed) {
                std::lock_guard lock(seenMutex);
                seen.push_back(iItem);
            }
        });
        queue.Start();
        queue.Enqueue(10);
        ASSERT_TRUE(WaitUntil([&] { return offers >= 1; }));
        accept = true;
        // Wakes the worker for the item at the front, not just for the new one: 10 must be
        // accepted before 11 is offered.
        queue.Enqueue(11);
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard lock(seenMutex);
            return seen.size() == 2;
        }));
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(seen, (std::vector<int>{10, 11}));
    }
}

TEST(AsyncQueueTest, AThrowingItemIsReportedAndCountsAsProcessed)
{
    TDebugOutputCapture debug;
    TAsyncQueue<int> queue(true, QStringLiteral("ThrowQueue"));
    std::mutex seenMutex;
    std::vector<int> seen;
    // Leaves the flag alone, so what happens to item 2 depends only on how the queue treats the
    // exception.
    queue.SetOnProcessItem([&](TAsyncQueue<int>*, const int& iItem, bool&) {
        {
            std::lock_guard lock(seenMutex);
            seen.push_back(iItem);
        }
        if (iItem == 2)
            throw Exception(QStringLiteral("bad item"));
    });
    for (int i = 1; i <= 4; ++i)
        queue.Enqueue(i);
    queue.Start();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(seenMutex);
        return seen.size() >= 4;
    }));
    // Leaves time for an unwanted fifth offer, which would show up in the list below.
    std::this_thread::sleep_for(5ms);
    {
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    }
    EXPECT_TRUE(debug.Contains(QStringLiteral("bad item")));
    EXPECT_TRUE(debug.Contains(QStringLiteral("ThrowQueue")));
}

TEST(AsyncQueueTest, AnIdleWorkerWakesForEveryItemWithoutWaitingOutItsIdleTimeout)
{
    // Each round lets the worker go idle first, so every Enqueue races the worker's
    // check-then-wait; one lost wake-up would cost the ten-second idle wait and blow the bound.
    TAsyncQueue<int> queue(true, QStringLiteral("WakeQueue"));
    std::atomic<int> handled{0};
    queue.SetOnProcessItem([&](TAsyncQueue<int>*, const int&, bool&) { handled.fetch_add(1); });
    queue.Start();
    const auto start = TClock::now();
    for (int round = 1; round <= 200; ++round) {
        // Yielding in every other round shifts the timing, so Enqueue meets the worker at
        // different points on its way into the wait.
        if (round % 2 == 0)
            std::this_thread::yield();
        queue.Enqueue(round);
        // Waiting for exactly this round's count lets the queue run empty before the next item is
        // added.
        ASSERT_TRUE(WaitUntil([&] { return handled.load() == round; }, 5s)) << "round " << round;
    }
    // The bound for all 200 rounds lies below a single idle wait, so even one missed wake-up fails
    // the test.
    EXPECT_LT(TClock::now() - start, 9s);
}

TEST(AsyncQueueTest, DestructionHandsTheQueuedItemsToTheHandlerFirst)
{
    // Declared outside the block because the queue's destructor still calls the handler, which
    // uses all three.
    std::mutex seenMutex;
    std::vector<int> seen;
    std::atomic<bool> release{false};
    {
        TAsyncQueue<int> queue(true, QStringLiteral("DrainQueue"));
        queue.SetOnProcessItem([&](TAsyncQueue<int>*, const int& iItem, bool&) {
            // The first item holds the worker until every other item is queued behind it.
            if (iItem == 1)
                while (!release.load())
                    std::this_thread::sleep_for(1ms);
            std::lock_guard lock(seenMutex);
            seen.push_back(iItem);
        });
        queue.Start();
        for (int i = 1; i <= 50; ++i)
            queue.Enqueue(i);
        // Opened only after item 50 is queued, so destruction starts with most of the items still
        // waiting and has to deliver them in order.
        release = true;
    }
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[std::size_t(i)] = i + 1;
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen, expected);
}

TEST(AsyncQueueTest, ItemsWaitForAHandlerAndAStuckHandlerBoundsTheDrain)
{
    TDebugOutputCapture debug;
    // This worker starts at once and runs with a filled queue but no handler.
    auto queue = std::make_unique<TAsyncQueue<int>>(false, QStringLiteral("DropQueue"));
    // Sets how long destruction waits for the queue to empty before it asks the handler to stop.
    queue->SetDrainTimeout(50);
    for (int i = 1; i <= 5; ++i)
        queue->Enqueue(i);  // no handler yet: nothing may be lost

    std::mutex seenMutex;
    std::vector<int> seen;
    std::atomic<bool> inFirst{false};
    // Nothing is queued after this, so setting the handler must itself get the waiting items
    // moving.
    queue->SetOnProcessItem([&](TAsyncQueue<int>*, const int& iItem, bool&) {
        {
            std::lock_guard lock(seenMutex);
            seen.push_back(iItem);
        }
        if (iItem == 1) {
            inFirst = true;
            // Stuck until destruction gives up waiting and asks it to end.
            while (!TSimpleThread::CurrentTerminated())
                std::this_thread::sleep_for(1ms);
        }
    });
    // Destruction has to begin while item 1 is stuck, or the timing below would measure something
    // else.
    ASSERT_TRUE(WaitUntil([&] { return inFirst.load(); }));
    const auto start = TClock::now();
    queue.reset();  // waits out the drain bound, then for item 1, and drops 2..5
    // 10 ms of slack under the drain bound of 50; the upper limit shows that the stuck handler was
    // really asked to end.
    EXPECT_GE(TClock::now() - start, 40ms);
    EXPECT_LT(TClock::now() - start, 5s);
    {
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(seen, (std::vector<int>{1}));
    }
    // Five items queued less the one handed out leaves four to report.
    EXPECT_TRUE(debug.Contains(QStringLiteral("DropQueue: 4 unprocessed items dropped"))) << debug.Texts().join(QLatin1Char('|')).toStdString();
}

TEST(AsyncQueueTest, AQueueDestroyedByItsOwnHandlerStopsCleanly)
{
    // Shared with the worker, which outlives the queue object here.
    struct TShared {
        // Guards the queue pointer and the list, and keeps the handler out until the setup block
        // has ended.
        std::mutex fMutex;
        std::unique_ptr<TAsyncQueue<int>> fQueue;
        std::vector<int> fSeen;
        std::atomic<bool> fGone{false};
    };
    auto shared = std::make_shared<TShared>();
    {
        std::lock_guard lock(shared->fMutex);
        shared->fQueue = std::make_unique<TAsyncQueue<int>>(true, QStringLiteral("SelfQueue"));
        // Captures the shared state by value, so the worker can go on using it once the queue and
        // the test's own reference are gone.
        shared->fQueue->SetOnProcessItem([shared](TAsyncQueue<int>*, const int& iItem, bool&) {
            std::lock_guard lock(shared->fMutex);
            shared->fSeen.push_back(iItem);
            if (iItem == 2) {
                // Destroys the queue on its own worker, which can neither join itself nor wait for
                // the remaining items. The handler still uses its capture on the next line, so it
                // must survive this call.
                shared->fQueue.reset();
                shared->fGone = true;
            }
        });
        for (int i = 1; i <= 4; ++i)
            shared->fQueue->Enqueue(i);
        shared->fQueue->Start();
    }
    ASSERT_TRUE(WaitUntil([&] { return shared->fGone.load(); }));
    std::this_thread::sleep_for(5ms);
    std::lock_guard lock(shared->fMutex);
    // Items 3 and 4 were queued before the start but must not be offered once the handler has
    // destroyed the queue.
    EXPECT_EQ(shared->fSeen, (std::vector<int>{1, 2}));
}

}  // namespace
