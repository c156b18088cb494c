// The engine across threads: read-ahead workers feeding a pulling thread, removals that must
// hold while a pull runs, mixers changed under a running pull, split readers on two threads,
// and queued syncs delivered by the engine's event thread.
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/split.h"
#include "test_engine_support.h"

#include <gtest/gtest.h>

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
