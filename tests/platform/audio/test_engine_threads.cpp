// The engine across threads: read-ahead workers feeding a pulling thread, removals that must
// hold while a pull runs, mixers changed under a running pull, split readers on two threads
// that never play a silence of their own, mixer lookups that never wait for a writer, the
// read sections behind them, and queued syncs delivered by the engine's event thread.
//
// Tests "under load" keep every core busy with spinning threads; what they check is the audio
// itself (every frame there, exactly once, no short read), never how fast anything ran.
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/engine_rcu.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/split.h"
#include "test_engine_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sched.h>
#include <condition_variable>
#include <thread>

using namespace sendalon::audio;
using namespace sendalon::audio::testing;

namespace {

// Pulls a channel on its own thread until told to stop, checking every frame it gets.
class Puller {
public:
    Puller(Channel& iChannel, std::function<void(const float*, std::int64_t)> iCheck = {})
        : fThread([&iChannel, this, check = std::move(iCheck)] {
              std::vector<float> buffer(std::size_t(256) * std::size_t(iChannel.format().channels));
              while (!fStop.load()) {
                  const std::int64_t got = iChannel.read(buffer.data(), 256);
                  if (check && got > 0)
                      check(buffer.data(), got);
                  fPulls.fetch_add(1);
                  if (got == 0)
                      std::this_thread::yield();
              }
          })
    {
    }
    ~Puller() { stop(); }
    void stop()
    {
        fStop.store(true);
        if (fThread.joinable())
            fThread.join();
    }
    // Waits until the thread has pulled iCount more times.
    void waitPulls(int iCount)
    {
        const int target = fPulls.load() + iCount;
        while (fPulls.load() < target && !fStop.load())
            std::this_thread::yield();
    }

private:
    std::atomic<bool> fStop{false};
    std::atomic<int> fPulls{0};
    std::thread fThread;
};

// As many spinning threads as the process may use cores, for the lifetime of the object.
class BusyLoad {
public:
    BusyLoad()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        unsigned cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? unsigned(CPU_COUNT(&allowed)) : 0;
        if (cores == 0)
            cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            fThreads.emplace_back([this] {
                std::uint64_t spin = 0;
                while (!fStop.load(std::memory_order_relaxed))
                    spin = spin * 6364136223846793005ull + 1;
                fSink.fetch_add(spin, std::memory_order_relaxed);
            });
    }
    ~BusyLoad()
    {
        fStop.store(true);
        for (std::thread& thread : fThreads)
            thread.join();
    }

private:
    std::atomic<bool> fStop{false};
    std::atomic<std::uint64_t> fSink{0};
    std::vector<std::thread> fThreads;
};

}  // namespace

TEST(EngineThreads, ReadAheadDeliversEveryFrameInOrder)
{
    EngineOptions options;
    options.blockFrames = 512;
    options.readAheadMs = 100;
    Engine engine(options);
    auto channel = engine.createDecodeChannel(std::make_unique<RampDecoder>(48000, 2, 200000));
    std::int64_t expected = 0;
    std::atomic<bool> wrong{false};
    {
        Puller puller(*channel, [&](const float* frames, std::int64_t count) {
            for (std::int64_t f = 0; f < count; ++f, ++expected)
                if (frames[2 * f] != RampSample(expected, 0) || frames[2 * f + 1] != RampSample(expected, 1))
                    wrong.store(true);
        });
        while (!channel->ended())
            std::this_thread::yield();
    }
    EXPECT_FALSE(wrong.load());
    EXPECT_EQ(expected, 200000);
}

TEST(EngineThreads, RemovalHoldsWhileAPullRuns)
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    Engine engine(options);
    auto channel = engine.createCallbackChannel({48000, 2}, [](float* out, std::int64_t n) {
        std::fill_n(out, 2 * n, 0.5f);
        return n;
    });
    std::atomic<int> lateCalls{0};
    Puller puller(*channel);
    for (int round = 0; round < 200; ++round) {
        auto removed = std::make_shared<std::atomic<bool>>(false);
        auto dsp = channel->addDsp([removed, &lateCalls](float*, int, const ProcessContext&, float*) {
            if (removed->load())
                lateCalls.fetch_add(1);
        }, round % 3);
        const SyncId sync = channel->setSync({SyncKind::Position, 0, SyncDelivery::Mixtime, false},
                                             [removed, &lateCalls](const SyncEvent&) {
                                                 if (removed->load())
                                                     lateCalls.fetch_add(1);
                                             });
        puller.waitPulls(2);
        ASSERT_TRUE(channel->removeProcessor(dsp.get()));
        ASSERT_TRUE(channel->removeSync(sync));
        removed->store(true);
        channel->setAttribute(ChannelAttribute::Volume, float(round % 2));
    }
    puller.waitPulls(4);
    EXPECT_EQ(lateCalls.load(), 0);
}

TEST(EngineThreads, MixerChangesUnderARunningPull)
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    Engine engine(options);
    auto mixer = engine.createMixer({48000, 2}, {});
    Puller puller(*mixer);
    for (int round = 0; round < 100; ++round) {
        auto channel = engine.createDecodeChannel(std::make_unique<RampDecoder>(48000, 2, 1000000));
        MixerChannelOptions join;
        join.matrix = {1, 0, 0, 1};
        ASSERT_TRUE(mixer->addChannel(channel, join));
        mixer->setChannelEnvelope(channel.get(), {{0, 0.0f}, {1000, 1.0f}});
        mixer->setChannelPaused(channel.get(), round % 2 == 0);
        puller.waitPulls(1);
        ASSERT_TRUE(mixer->removeChannel(channel.get()));
        const std::int64_t after = channel->position();
        puller.waitPulls(2);
        EXPECT_EQ(channel->position(), after) << "read after its removal";
    }
}

// A source's cut and a converted source's pause set from a control thread while a device
// thread pulls the mixer: the cut silences the source once its position is past it (it reads on),
// and what the paused source's converter took ahead of the air is told without its playing on.
TEST(EngineThreads, ACutAndAPauseSetWhileAnotherThreadPulls)
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    Engine engine(options);
    auto mixer = engine.createMixer({48000, 1}, {});
    auto cut = engine.createDecodeChannel(std::make_unique<RampDecoder>(48000, 1, 2000000, RampKind::Constant));
    auto converted = engine.createDecodeChannel(std::make_unique<RampDecoder>(44100, 1, 2000000, RampKind::Constant));
    std::atomic<int> told{0};
    ASSERT_NE(converted->setSync({SyncKind::Position, 2000, SyncDelivery::Queued, false},
                                 [&](const SyncEvent&) { told.fetch_add(1); }),
              0u);
    MixerChannelOptions paused;
    paused.paused = true;
    ASSERT_TRUE(mixer->addChannel(cut));
    ASSERT_TRUE(mixer->addChannel(converted, paused));
    std::atomic<bool> cutPassed{false};
    std::atomic<std::int64_t> heardAfterCut{0};
    Puller puller(*mixer, [&](const float* frames, std::int64_t count) {
        if (cutPassed.load())
            for (std::int64_t f = 0; f < count; ++f)
                heardAfterCut.fetch_add(frames[f] != 0.0f ? 1 : 0);
    });
    const std::int64_t cutAt = cut->position() + 48000;
    ASSERT_TRUE(mixer->setChannelCut(cut.get(), cutAt));
    while (cut->position() < cutAt + 1024)
        std::this_thread::yield();
    cutPassed.store(true);
    puller.waitPulls(20);
    EXPECT_EQ(heardAfterCut.load(), 0) << "heard after its cut";
    EXPECT_GT(cut->position(), cutAt + 1024) << "read on";

    ASSERT_TRUE(mixer->setChannelPaused(converted.get(), false));
    while (converted->position() < 2000)  // taken by the converter, maybe not heard yet
        std::this_thread::yield();
    ASSERT_TRUE(mixer->setChannelPaused(converted.get(), true));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (told.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        engine.dispatchEvents();
        std::this_thread::yield();
    }
    puller.waitPulls(4);
    engine.dispatchEvents();
    EXPECT_EQ(told.load(), 1) << "told once, paused";
}

TEST(EngineThreads, SplitReadersOnTwoThreadsGetTheSameAudio)
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    options.splitBufferMs = 1000;
    Engine engine(options);
    auto source = engine.createDecodeChannel(std::make_unique<RampDecoder>(48000, 2, 300000));
    auto a = engine.createSplitChannel(source);
    auto b = engine.createSplitChannel(source);
    std::atomic<bool> wrong{false};
    std::atomic<bool> done{false};
    // Each reader keeps within a quarter of the buffer of the other, as two devices on one clock
    // do; a reader a whole buffer behind would lose frames (and count them).
    auto check = [&](std::atomic<std::int64_t>& expected, const std::atomic<std::int64_t>& other) {
        return [&](const float* frames, std::int64_t count) {
            std::int64_t at = expected.load();
            for (std::int64_t f = 0; f < count; ++f, ++at)
                if (frames[2 * f] != RampSample(at, 0))
                    wrong.store(true);
            expected.store(at);
            while (at - other.load() > 12000 && !done.load())
                std::this_thread::yield();
        };
    };
    std::atomic<std::int64_t> expectedA{0}, expectedB{0};
    {
        Puller pa(*a, check(expectedA, expectedB));
        Puller pb(*b, check(expectedB, expectedA));
        while (!a->ended() || !b->ended())
            std::this_thread::yield();
        done.store(true);
    }
    // Every frame arrived, in order, to both readers: a reader that lost frames would have
    // broken the ramp. (A pull that met the other reader inside the shared buffer's lock and
    // came back empty is counted as an underrun but loses nothing; offline rendering decodes
    // inside that lock, so on a slow machine that happens.)
    EXPECT_FALSE(wrong.load());
    EXPECT_EQ(expectedA.load(), 300000);
    EXPECT_EQ(expectedB.load(), 300000);
}

// Two devices on their own threads (a sound card and an encoder, with different periods and
// one of them taking the channels crossed) read one source through split streams while every
// core is busy. Neither may ever get a short read the source did not cause: such a read is
// silence on air. The readers keep within a small distance of each other, as devices on one
// clock do. The source never runs dry, but now and then the reader that pulls it is held up
// inside the pull (as a preempted thread is) until the other device has gone as far ahead as
// its clock lets it; the other must play on from what is buffered, never from our own silence.
TEST(EngineThreads, SplitReadersUnderLoadNeverGetASilenceTheSourceDidNotHave)
{
    constexpr std::int64_t kFrames = 48000 * 5;
    constexpr std::int64_t kDrift = 1024;  // how far one device may run ahead of the other
    struct Reader {
        std::int64_t block;
        std::vector<int> map;
        SplitChannel* split = nullptr;  // owned below, released before the engine
        std::atomic<std::int64_t> delivered{0};
        std::atomic<int> shortReads{0};
        std::atomic<int> wrongFrames{0};
    };
    Reader readers[2];
    readers[0].block = 256;
    readers[1].block = 441;
    readers[1].map = {1, 0};
    static thread_local int tReader = -1;

    EngineOptions options;
    options.mode = EngineMode::Offline;
    Engine engine(options);
    std::int64_t produced = 0;  // the source runs on whichever reader's thread pulls it
    int calls = 0;
    int heldUp = 0;
    auto source = engine.createCallbackChannel({48000, 2}, [&](float* out, std::int64_t n) {
        if (++calls % 8 == 0 && tReader >= 0) {
            const Reader& self = readers[tReader];
            const Reader& other = readers[1 - tReader];
            const std::int64_t limit = self.delivered.load() + kDrift;
            while (other.delivered.load() < std::min(limit, kFrames) && other.shortReads.load() == 0)
                std::this_thread::yield();
            ++heldUp;
        }
        n = std::min(n, kFrames - produced);
        for (std::int64_t f = 0; f < n; ++f) {
            out[2 * f] = RampSample(produced + f, 0);
            out[2 * f + 1] = RampSample(produced + f, 1);
        }
        produced += n;
        return n;
    });
    std::vector<std::shared_ptr<SplitChannel>> splits;
    for (Reader& reader : readers) {
        splits.push_back(engine.createSplitChannel(source, reader.map));
        reader.split = splits.back().get();
        ASSERT_TRUE(reader.split);
    }

    BusyLoad load;
    auto run = [&readers](int iIndex) {
        tReader = iIndex;
        Reader& self = readers[iIndex];
        const Reader& other = readers[1 - iIndex];
        std::vector<float> buffer(std::size_t(self.block) * 2);
        const bool crossed = !self.map.empty();
        while (self.delivered.load() < kFrames && other.shortReads.load() == 0) {
            const std::int64_t at = self.delivered.load();
            while (at - other.delivered.load() > kDrift && other.delivered.load() < kFrames)
                std::this_thread::yield();
            const std::int64_t want = std::min(self.block, kFrames - at);
            const std::int64_t got = self.split->read(buffer.data(), want);
            if (got < want)
                self.shortReads.fetch_add(1);
            for (std::int64_t f = 0; f < got; ++f)
                if (buffer[std::size_t(2 * f)] != RampSample(at + f, crossed ? 1 : 0) ||
                    buffer[std::size_t(2 * f + 1)] != RampSample(at + f, crossed ? 0 : 1))
                    self.wrongFrames.fetch_add(1);
            self.delivered.store(at + got);
            if (got < want)
                break;  // a failure already; the other reader's hold-up lets go on it
        }
    };
    {
        // Both devices start at once: either may find the other inside the source's first pull.
        std::thread card(run, 0);
        std::thread encoder(run, 1);
        card.join();
        encoder.join();
    }
    EXPECT_GT(heldUp, 10) << "the source was hardly ever held up: the test shows nothing";
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.block);
        EXPECT_EQ(reader.shortReads.load(), 0) << "a reader played silence the source did not contain";
        EXPECT_EQ(reader.wrongFrames.load(), 0);
        EXPECT_EQ(reader.delivered.load(), kFrames);
        EXPECT_EQ(reader.split->underruns(), 0u);
    }
    float tail[2 * 16];
    EXPECT_EQ(readers[0].split->read(tail, 16), 0);
    EXPECT_TRUE(readers[0].split->ended());
}

// A reader's first block must not hang on another reader's pull under way: at the start nothing
// is buffered, and a reader never waits, so the lead has to be there when it joins. Here the
// other reader's pull is held inside the source until the joining reader's first read has
// returned; that read must be whole, and start where the joining reader joined.
TEST(EngineThreads, AReaderJoiningWhileAnotherPullsTheSourceGetsAWholeFirstBlock)
{
    struct Case {
        const char* what;
        int playedAlone;        // blocks the first reader plays before the second is made
        std::int64_t firstFrame;  // where the second reader starts
    };
    const Case cases[] = {
        {"both made before any pull", 0, 0},
        {"made while the first plays alone", 5, 5 * 256},
    };
    static thread_local bool tHeldReader = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineOptions options;
        options.mode = EngineMode::Offline;
        Engine engine(options);
        std::atomic<bool> held{false};
        std::atomic<bool> joinedRead{false};
        std::int64_t produced = 0;  // only ever touched by the one that holds the writing role
        auto source = engine.createCallbackChannel({48000, 2}, [&](float* out, std::int64_t n) {
            if (tHeldReader && !held.load()) {
                held.store(true);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!joinedRead.load() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            }
            for (std::int64_t f = 0; f < n; ++f) {
                out[2 * f] = RampSample(produced + f, 0);
                out[2 * f + 1] = RampSample(produced + f, 1);
            }
            produced += n;
            return n;
        });
        auto first = engine.createSplitChannel(source);
        ASSERT_TRUE(first);
        float block[2 * 441];
        for (int i = 0; i < c.playedAlone; ++i)
            ASSERT_EQ(first->read(block, 256), 256);
        auto second = engine.createSplitChannel(source);
        ASSERT_TRUE(second);
        std::thread device([&] {
            tHeldReader = true;
            float own[2 * 256];
            first->read(own, 256);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!held.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(held.load()) << "the first reader never pulled the source";
        const std::int64_t got = second->read(block, 441);
        joinedRead.store(true);
        device.join();
        EXPECT_EQ(got, 441) << "the joining reader's first block came up short";
        if (got > 0) {
            EXPECT_EQ(block[0], RampSample(c.firstFrame, 0));
        }
        EXPECT_EQ(second->underruns(), 0u);
    }
}

// A mixtime loop jumps at its frame however busy the control threads are with the channel:
// the jump asked for in the callback must never wait for a lock nor be put off to a later
// block. Another thread keeps changing the channel's volume (to the same value, so the audio
// stays a plain ramp) all the while.
TEST(EngineThreads, AMixtimeLoopJumpsAtItsFrameWhileControlThreadsChangeTheChannel)
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    Engine engine(options);
    auto channel = engine.createDecodeChannel(std::make_unique<RampDecoder>(48000, 2, 1000000));
    constexpr std::int64_t kLoopIn = 1000;
    constexpr std::int64_t kLoopOut = 3000;
    ASSERT_NE(channel->setSync({SyncKind::Position, kLoopOut, SyncDelivery::Mixtime, false},
                               [&](const SyncEvent&) { channel->setPosition(kLoopIn); }),
              0u);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> changes{0};
    std::thread control([&] {
        while (!stop.load()) {
            channel->setAttribute(ChannelAttribute::Volume, 1.0f);
            changes.fetch_add(1);
        }
    });
    while (changes.load() == 0)
        std::this_thread::yield();
    constexpr std::int64_t kFrames = 400000;
    std::vector<float> out(2 * 441);
    std::int64_t at = 0;  // position in the loop's own sequence
    int wrong = 0;
    for (std::int64_t done = 0; done < kFrames;) {
        const std::int64_t got = channel->read(out.data(), 441);
        ASSERT_EQ(got, 441);
        for (std::int64_t f = 0; f < got; ++f, ++at) {
            const std::int64_t expected = at < kLoopOut ? at : kLoopIn + (at - kLoopOut) % (kLoopOut - kLoopIn);
            if (out[std::size_t(2 * f)] != RampSample(expected, 0) && ++wrong < 4)
                ADD_FAILURE() << "frame " << at << " is not source frame " << expected;
        }
        done += got;
    }
    stop.store(true);
    control.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(changes.load(), 100u) << "the control thread hardly ran: the test shows nothing";
}

// Removing a sync never waits for a pull. On a pulling thread (here a mixtime callback of one
// channel removing a sync of another that a second device holds inside its pull) it returns at
// once; on a control thread it waits at most for a run of that very callback, never for the
// pull around it; and once it has returned the callback does not run again.
TEST(EngineThreads, RemovingASyncNeverWaitsForAPull)
{
    enum class From { AnotherDevicesCallback, ControlThread };
    struct Case {
        const char* what;
        From from;
    };
    const Case cases[] = {
        {"from a mixtime callback of another channel", From::AnotherDevicesCallback},
        {"from a control thread", From::ControlThread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineOptions options;
        options.mode = EngineMode::Offline;
        Engine engine(options);
        auto held = engine.createDecodeChannel(std::make_unique<RampDecoder>(48000, 2, 100000));
        std::atomic<bool> holding{false};
        std::atomic<bool> release{false};
        // The held device's pull stops inside a callback at frame 100 until released.
        ASSERT_NE(held->setSync({SyncKind::Position, 100, SyncDelivery::Mixtime, false},
                                [&](const SyncEvent&) {
                                    holding.store(true);
                                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                                    while (!release.load() && std::chrono::steady_clock::now() < deadline)
                                        std::this_thread::yield();
                                    holding.store(false);
                                }),
                  0u);
        std::atomic<int> lateCalls{0};
        const SyncId removed = held->setSync({SyncKind::Position, 50000, SyncDelivery::Mixtime, false},
                                             [&](const SyncEvent&) { lateCalls.fetch_add(1); });
        ASSERT_NE(removed, 0u);
        std::thread device([&] { Render(*held, 1000, 1000); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!holding.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(holding.load());

        std::atomic<bool> returned{false};
        std::atomic<bool> stillHeldOnReturn{false};
        auto removeIt = [&] {
            EXPECT_TRUE(held->removeSync(removed));
            stillHeldOnReturn.store(holding.load());
            returned.store(true);
        };
        if (c.from == From::AnotherDevicesCallback) {
            auto other = engine.createDecodeChannel(std::make_unique<RampDecoder>(48000, 2, 10000));
            ASSERT_NE(other->setSync({SyncKind::Position, 10, SyncDelivery::Mixtime, true},
                                     [&](const SyncEvent&) { removeIt(); }),
                      0u);
            Render(*other, 100);
        } else {
            removeIt();
        }
        release.store(true);
        device.join();
        EXPECT_TRUE(returned.load());
        EXPECT_TRUE(stillHeldOnReturn.load()) << "the removal waited for the pull of the held device";
        ASSERT_TRUE(held->setPosition(49990));
        Render(*held, 100);
        EXPECT_EQ(lateCalls.load(), 0);
    }
}

// From a control thread, a removal while the callback itself runs on the pulling thread returns
// only once that run is over, and the callback never runs again.
TEST(EngineThreads, RemovingASyncWhoseCallbackRunsWaitsForThatRun)
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    Engine engine(options);
    auto channel = engine.createDecodeChannel(std::make_unique<RampDecoder>(48000, 2, 100000));
    std::atomic<bool> running{false};
    std::atomic<bool> removing{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    const SyncId sync = channel->setSync({SyncKind::Position, 100, SyncDelivery::Mixtime, false},
                                         [&](const SyncEvent&) {
                                             calls.fetch_add(1);
                                             running.store(true);
                                             const auto deadline =
                                                 std::chrono::steady_clock::now() + std::chrono::seconds(20);
                                             while (!removing.load() && std::chrono::steady_clock::now() < deadline)
                                                 std::this_thread::yield();
                                             // Room for a removal that did not wait to return first.
                                             for (int i = 0; i < 2000; ++i)
                                                 std::this_thread::yield();
                                             finished.store(true);
                                         });
    ASSERT_NE(sync, 0u);
    std::thread device([&] { Render(*channel, 1000, 1000); });
    while (!running.load())
        std::this_thread::yield();
    removing.store(true);
    EXPECT_TRUE(channel->removeSync(sync));
    EXPECT_TRUE(finished.load()) << "the removal returned while its callback still ran";
    device.join();
    ASSERT_TRUE(channel->setPosition(0));
    Render(*channel, 1000);
    EXPECT_EQ(calls.load(), 1);
}

// Lookups that are documented for any thread must not wait for an owner thread that adds or
// removes a channel, because that writer waits for the running pull, and the pull may be
// waiting for the lookup's thread (another device, a callback). Here the pull of a mixer is
// held until a second thread has made its lookups, while the owner removes a channel: if a
// lookup waited for the removal, nothing could finish. The long deadline only keeps a broken
// build from hanging; the check is that the lookups were answered, and answered right.
TEST(EngineThreads, MixerLookupsNeverWaitForAWriterBlockedOnAPull)
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    Engine engine(options);
    auto mixer = engine.createMixer({48000, 2}, {});
    std::atomic<bool> holdPull{false};
    std::atomic<bool> pullHeld{false};
    std::atomic<bool> lookupsDone{false};
    std::atomic<bool> gaveUp{false};
    auto gate = engine.createCallbackChannel({48000, 2}, [&](float* out, std::int64_t n) {
        std::fill_n(out, 2 * n, 0.0f);
        if (holdPull.exchange(false)) {
            pullHeld.store(true);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!lookupsDone.load() && !gaveUp.load()) {
                if (std::chrono::steady_clock::now() > deadline)
                    gaveUp.store(true);
                std::this_thread::yield();
            }
        }
        return n;
    });
    auto looked = engine.createCallbackChannel({48000, 2}, [](float* out, std::int64_t n) {
        std::fill_n(out, 2 * n, 0.25f);
        return n;
    });
    ASSERT_TRUE(mixer->addChannel(gate));
    ASSERT_TRUE(mixer->addChannel(looked));

    BusyLoad load;
    Puller device(*mixer);
    std::atomic<int> wrongAnswers{0};
    for (int round = 0; round < 10 && !gaveUp.load(); ++round) {
        auto removed = engine.createCallbackChannel({48000, 2}, [](float* out, std::int64_t n) {
            std::fill_n(out, 2 * n, 0.5f);
            return n;
        });
        ASSERT_TRUE(mixer->addChannel(removed));
        pullHeld.store(false);
        lookupsDone.store(false);
        holdPull.store(true);
        while (!pullHeld.load())
            std::this_thread::yield();
        std::atomic<bool> removing{false};
        std::thread otherDevice([&] {
            while (!removing.load())
                std::this_thread::yield();
            // Lookups while the owner is inside removeChannel, waiting for the held pull.
            for (int i = 0; i < 5000 && !gaveUp.load(); ++i) {
                const bool paused = i % 2 == 0;
                if (!mixer->setChannelPaused(looked.get(), paused) || mixer->channelPaused(looked.get()) != paused)
                    wrongAnswers.fetch_add(1);
                if (mixer->channelPosition(looked.get()) < 0 || !mixer->hasChannel(looked.get()) ||
                    mixer->activeChannelCount() < 2)
                    wrongAnswers.fetch_add(1);
            }
            mixer->setChannelPaused(looked.get(), false);
            lookupsDone.store(true);
        });
        removing.store(true);
        EXPECT_TRUE(mixer->removeChannel(removed.get()));
        otherDevice.join();
        EXPECT_FALSE(mixer->hasChannel(removed.get()));
    }
    device.stop();
    EXPECT_FALSE(gaveUp.load()) << "a lookup waited for the writer that waited for the pull";
    EXPECT_EQ(wrongAnswers.load(), 0);
}

// The read sections under the mixer, channel and effect lists: any number of readers on their
// own threads, a writer publishing new versions as fast as it can. A reader must never see a
// version after it was freed (the payload says so, and the sanitizer builds would catch it).
TEST(EngineThreads, ReadSectionsNeverFreeAVersionAReaderHolds)
{
    struct Payload {
        explicit Payload(std::uint64_t iValue) : value(iValue), check(~iValue) {}
        ~Payload() { alive.store(0); }
        std::atomic<std::uint32_t> alive{0x600d};
        std::atomic<std::uint64_t> value;
        std::atomic<std::uint64_t> check;
    };
    ReadSection section;
    Published<Payload> current(std::make_unique<Payload>(0));
    std::atomic<bool> stop{false};
    std::atomic<int> broken{0};
    std::atomic<std::uint64_t> reads{0};

    BusyLoad load;
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            std::uint64_t last = 0;
            while (!stop.load()) {
                ReadSection::Scope scope(section);
                const Payload* payload = current.get();
                const std::uint64_t value = payload->value.load();
                if (value < last)
                    broken.fetch_add(1);
                last = value;
                // Hold it a while: a version freed meanwhile is poisoned or already reused.
                std::this_thread::yield();
                if (payload->alive.load() != 0x600d || payload->value.load() != value || payload->check.load() != ~value)
                    broken.fetch_add(1);
                reads.fetch_add(1);
            }
        });
    for (std::uint64_t version = 1; version <= 300; ++version) {
        current.publish(std::make_unique<Payload>(version), section);
        if (version % 50 == 0) {  // make sure the readers really run between publications
            const std::uint64_t seen = reads.load();
            while (reads.load() < seen + 3)
                std::this_thread::yield();
        }
    }
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(current.get()->value.load(), 300u);
}

TEST(EngineThreads, EventThreadDeliversQueuedSyncs)
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    options.eventThread = true;
    Engine engine(options);
    auto channel = engine.createDecodeChannel(std::make_unique<RampDecoder>(48000, 2, 48000));
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SyncEvent> events;
    for (std::int64_t at : {100, 20000, 47999})
        channel->setSync({SyncKind::Position, at, SyncDelivery::Queued, false}, [&](const SyncEvent& e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
            arrived.notify_all();
        });
    Render(*channel, 48000);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() == 3; }));
    EXPECT_EQ(events[0].position, 100);
    EXPECT_EQ(events[1].position, 20000);
    EXPECT_EQ(events[2].position, 47999);
}

// An offline render whose channels workers decode ahead: the mixing thread and the workers
// share each channel's decoder and blocks, and the mix must be frame for frame the one the pull
// makes decoding alone, with a jump back in one channel while the workers run ahead of it.
TEST(EngineThreads, OfflineDecodingAheadOnWorkersMixesEveryFrameAsThePullAlone)
{
    const auto render = [](int iThreads) {
        EngineOptions options;
        options.mode = EngineMode::Offline;
        options.offlineDecodeThreads = iThreads;
        options.readAheadMs = 60;
        options.blockFrames = 256;
        Engine engine(options);
        MixerOptions ending;
        ending.endsWithSources = true;
        auto mixer = engine.createMixer({48000, 2}, ending);
        std::vector<std::shared_ptr<DecodeChannel>> channels;
        for (int i = 0; i < 6; ++i) {
            auto decoder = std::make_unique<RampDecoder>(48000, 2, 20000 + 3331 * i,
                                                         i % 2 ? RampKind::Tones : RampKind::Ramp);
            decoder->announceTitleAt(5000);  // the title comes on whichever thread decodes there
            channels.push_back(engine.createDecodeChannel(std::move(decoder)));
            channels.back()->setAttribute(ChannelAttribute::Volume, 0.1f * float(i + 1));
            EXPECT_TRUE(mixer->addChannel(channels.back()));
        }
        std::vector<float> out = Render(*mixer, 7001, 333);
        EXPECT_TRUE(mixer->setChannelPosition(channels[5].get(), 123));
        const std::vector<float> rest = Render(*mixer, 200000, 441);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    const std::vector<float> alone = render(0);
    ASSERT_EQ(alone.size(), std::size_t(2 * (7001 + 20000 + 3331 * 5 - 123)));
    for (int run = 0; run < 5; ++run) {
        const std::vector<float> ahead = render(4);
        ASSERT_EQ(ahead.size(), alone.size());
        const auto differ = std::mismatch(ahead.begin(), ahead.end(), alone.begin());
        ASSERT_TRUE(differ.first == ahead.end()) << "run " << run << ": from frame " << (differ.first - ahead.begin()) / 2;
    }
}

// How far the workers decode a channel ahead: what the options ask for, and where they leave it
// to the engine, seconds for an offline render whose channels workers decode (a render far
// faster than real time would use up a device's read-ahead before a busy machine schedules a
// worker) and a device's read-ahead otherwise. Nobody reads the channels: the workers stop at
// the depth, so the buffer must reach it and never pass it by more than its last blocks.
TEST(EngineThreads, WorkersDecodeAheadAsFarAsTheOptionsOrTheEngineSay)
{
    constexpr int kRate = 48000;
    constexpr int kBlock = 1024;
    const struct {
        const char* name;
        EngineMode mode;
        int decodeThreads;
        int readAheadMs;
        int expectedMs;
    } kCases[] = {
        {"offline with workers, the engine's depth", EngineMode::Offline, 2, 0, kOfflineReadAheadMs},
        {"offline with workers, a depth asked for", EngineMode::Offline, 2, 300, 300},
        {"realtime, the engine's depth", EngineMode::Realtime, 0, 0, kRealtimeReadAheadMs},
        {"realtime, a depth asked for", EngineMode::Realtime, 0, 700, 700},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EngineOptions options;
        options.mode = c.mode;
        options.offlineDecodeThreads = c.decodeThreads;
        options.readAheadMs = c.readAheadMs;
        options.blockFrames = kBlock;
        Engine engine(options);
        EXPECT_EQ(engine.options().readAheadMs, c.expectedMs);
        auto channel = engine.createDecodeChannel(std::make_unique<RampDecoder>(kRate, 2, 60 * kRate));
        const std::int64_t depth = std::int64_t(c.expectedMs) * kRate / 1000;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (channel->bufferedFrames() < depth - kBlock && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(channel->bufferedFrames(), depth - kBlock) << "the workers stopped short of the depth";
        // Time for a worker that would go on to do so.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_LE(channel->bufferedFrames(), depth + 2 * kBlock);
    }
}
