/*
 * Runs the random, debug-output, counter and bug-report helpers from several threads at once and
 * checks what they guarantee there. Tests with worker threads start them, join them, and read
 * plain results on the test thread only after the join, which makes those reads well defined.
 * Until then the workers share atomics, write to a slot of their own, or go through the helper
 * under test. The debug hook and the report folder are set through global functions, so those
 * tests set them again before they end; otherwise later tests would inherit them.
 */
#include "classes/system/bug_report.h"
#include "classes/system/debug_output.h"
#include "classes/system/random.h"
#include "classes/system/system_info.h"

#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <set>
#include <thread>
#include <vector>

TEST(ThreadRandom, EveryThreadDrawsItsOwnSequence)
{
    constexpr int kThreads = 4;
    constexpr int kDraws = 16;
    // Sized before any thread starts, so each thread appends to its own inner vector and the outer
    // one never reallocates under them.
    std::vector<std::vector<std::uint64_t>> sequences(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&sequences, t] {
            for (int i = 0; i < kDraws; ++i)
                sequences[t].push_back(ThreadRandomEngine()());
        });
    for (auto& thread : threads)
        thread.join();
    std::vector<std::uint64_t> mine;
    for (int i = 0; i < kDraws; ++i)
        mine.push_back(ThreadRandomEngine()());

    // Joins the others only after all threads have ended, since growing the outer vector moves the
    // inner ones.
    sequences.push_back(mine);
    // Sixteen 64-bit draws repeat between well-seeded generators with vanishing odds; a shared
    // or clock-seeded generator repeats them (or interleaves one sequence) every time.
    std::set<std::uint64_t> all;
    for (const auto& sequence : sequences)
        all.insert(sequence.begin(), sequence.end());
    // Four workers and the test thread with 16 draws each make 80 values; one repeated value would
    // shrink the set below that.
    EXPECT_EQ(all.size(), std::size_t((kThreads + 1) * kDraws));
}

TEST(ThreadRandom, AThreadsGeneratorIsNeverReseeded)
{
    TRandomEngine& engine = ThreadRandomEngine();
    // The copy freezes the state before the helper draws. One step of the copy must then match one
    // draw by the helper, so reseeding, or a helper that used another generator, would leave the
    // two unequal.
    TRandomEngine copy = engine;
    ThreadRandomEngine();          // looking it up again
    RandomInRange(0, 10);          // and drawing through the helper
    copy();
    EXPECT_EQ(&engine, &ThreadRandomEngine());
    EXPECT_EQ(engine, copy);  // the helper drew the next value of the same sequence
}

TEST(ThreadRandom, DrawsStayInRangeAndCoverIt)
{
    // One counter for each value from -3 to 3, found by adding 3: -3 counts in slot 0 and 3 in
    // slot 6. With 2000 draws about 285 fall on each value.
    std::vector<int> seen(7, 0);
    for (int i = 0; i < 2000; ++i) {
        const std::int64_t value = RandomInRange(-3, 3);
        ASSERT_GE(value, -3);
        ASSERT_LE(value, 3);
        ++seen[std::size_t(value + 3)];
    }
    for (int count : seen)
        EXPECT_GT(count, 0);
    EXPECT_EQ(RandomInRange(5, 5), 5);
    EXPECT_THROW(RandomInRange(2, 1), std::invalid_argument);
    EXPECT_NO_THROW(RandomInRange(INT64_MIN, INT64_MAX));  // the full range is valid
}

TEST(ThreadRandom, ConcurrentDrawingNeedsNoLock)
{
    std::vector<std::thread> threads;
    std::atomic<std::int64_t> sum{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&sum] {
            std::int64_t local = 0;
            for (int i = 0; i < 5000; ++i)
                local += RandomInRange(0, 1);
            sum += local;
        });
    for (auto& thread : threads)
        thread.join();
    // The 4 * 5000 draws of 0 or 1 add up to at most 20000. The strict bounds reject a generator
    // stuck at either end.
    EXPECT_GT(sum.load(), 0);
    EXPECT_LT(sum.load(), 20000);
}

TEST(Counters, AreAtomicAcrossThreads)
{
    int plain = 0;
    std::atomic<int> atomic{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // Four threads adding 10000 each must give exactly 40000 on an ordinary int; a
                // lost update would leave less.
                InterlockedInc(plain);
                InterlockedInc(atomic);
                InterlockedDec(atomic);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(plain, 40000);
    EXPECT_EQ(atomic.load(), 0);
}

TEST(DebugOutputThreads, AReplacedHookIsNeverCalledAgain)
{
    // Writers keep reporting while the hook changes hands; once SetDebugOutputSink has
    // returned, the old hook must not run, or a caller could free what it captured.
    std::atomic<bool> stop{false};
    std::atomic<int> firstCalls{0};
    std::atomic<int> secondCalls{0};
    std::atomic<bool> firstRetired{false};
    std::atomic<int> lateCalls{0};
    const TDebugOutputSink before = SetDebugOutputSink([&](const QString&) {
        ++firstCalls;
        // firstRetired turns true only after the replacing call has returned, so a call that sees
        // it set has come too late.
        if (firstRetired)
            ++lateCalls;
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&stop, t] {
            while (!stop)
                DebugOutputFmt(QStringLiteral("writer %d"), t);
        });
    // The swap must happen while the writers are busy, hence the wait for a steady flow of calls.
    while (firstCalls < 100)
        std::this_thread::yield();
    SetDebugOutputSink([&secondCalls](const QString&) { ++secondCalls; });
    firstRetired = true;
    while (secondCalls < 100)
        std::this_thread::yield();
    stop = true;
    for (auto& writer : writers)
        writer.join();
    // The second hook refers to a local counter, so it must be gone before the test returns.
    SetDebugOutputSink(before);
    EXPECT_EQ(lateCalls.load(), 0);
}

TEST(BugReportThreads, ThreadsReportingAtOnceEachGetTheirOwnFile)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    SetBugReportFolder(root.path());
    constexpr int kThreads = 3;
    std::vector<TBugReportResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&results, t] { results[t] = SaveBugReport(QStringLiteral("thread %1").arg(t)); });
    for (auto& thread : threads)
        thread.join();
    SetBugReportFolder(QString());

    std::set<QString> names;
    for (const TBugReportResult& result : results) {
        EXPECT_TRUE(result.fSaved) << result.fError.toStdString();
        names.insert(result.fFileName);
    }
    // Equal names would collapse in the set. The file count below also shows that no report
    // overwrote another or left an extra file.
    EXPECT_EQ(names.size(), std::size_t(kThreads));
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files).size(), kThreads);
}
