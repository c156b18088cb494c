// The read-ahead of a real-time engine where a decoder is slow to answer: decoders that wait
// (a stalled download, a file still being written) beside a channel that plays, and jumps to a
// prepared target (a loop's start, a cue-mode position) on a decoder whose seeks are slow.
// The channel that plays is pulled at the pace of real time, as a device would; a pull that
// gets fewer frames than it asked for is a dropout on air.
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/tempo.h"
#include "test_engine_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace sendalon::audio;
using namespace sendalon::audio::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;

// Delivers iFrames of a ramp, then waits in its read until aborted: a download that stalled.
class StallingDecoder final : public Decoder {
public:
    explicit StallingDecoder(std::int64_t iFrames) : fInner(kRate, 2, 10 * kRate), fAvailable(iFrames) {}
    StreamFormat format() const override { return fInner.format(); }
    std::int64_t lengthFrames() const override { return fInner.lengthFrames(); }
    std::int64_t read(float* oFrames, std::int64_t iMaxFrames) override
    {
        if (fPos < fAvailable) {
            const std::int64_t got = fInner.read(oFrames, std::min(iMaxFrames, fAvailable - fPos));
            fPos += got;
            return got;
        }
        std::unique_lock lock(fMutex);
        fWaiting = true;
        fChanged.notify_all();
        fChanged.wait(lock, [&] { return fAborted; });
        return 0;
    }
    bool seekable() const override { return true; }
    bool seek(std::int64_t iFrame) override
    {
        fPos = iFrame;
        return fInner.seek(iFrame);
    }
    QMap<QString, QString> tags() const override { return {}; }
    void setMetadataHandler(std::function<void(const QString&)>) override {}
    void abort() override
    {
        std::lock_guard lock(fMutex);
        fAborted = true;
        fChanged.notify_all();
    }
    bool waitsNow()
    {
        std::lock_guard lock(fMutex);
        return fWaiting;
    }

private:
    RampDecoder fInner;
    const std::int64_t fAvailable;
    std::int64_t fPos = 0;
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fWaiting = false;
    bool fAborted = false;
};

// A ramp whose every seek takes iSeekMs: a decoder that has to search its file.
class SlowSeekDecoder final : public Decoder {
public:
    SlowSeekDecoder(std::int64_t iFrames, int iSeekMs) : fInner(kRate, 2, iFrames), fSeekMs(iSeekMs) {}
    StreamFormat format() const override { return fInner.format(); }
    std::int64_t lengthFrames() const override { return fInner.lengthFrames(); }
    std::int64_t read(float* oFrames, std::int64_t iMaxFrames) override { return fInner.read(oFrames, iMaxFrames); }
    bool seekable() const override { return true; }
    bool seek(std::int64_t iFrame) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(fSeekMs));
        return fInner.seek(iFrame);
    }
    QMap<QString, QString> tags() const override { return {}; }
    void setMetadataHandler(std::function<void(const QString&)>) override {}
    void abort() override {}

private:
    RampDecoder fInner;
    const int fSeekMs;
};

// Pulls iChannel in blocks of 10 ms at the pace of real time for iFrames frames and hands every
// block to iCheck; returns the pulls that came back short.
int PlayInRealTime(Channel& iChannel, std::int64_t iFrames, const std::function<void(const float*, std::int64_t)>& iCheck)
{
    constexpr std::int64_t kBlock = kRate / 100;
    std::vector<float> buffer(std::size_t(kBlock) * 2);
    int shortPulls = 0;
    auto next = std::chrono::steady_clock::now();
    for (std::int64_t done = 0; done < iFrames; done += kBlock) {
        const std::int64_t got = iChannel.read(buffer.data(), kBlock);
        if (got < kBlock)
            ++shortPulls;
        iCheck(buffer.data(), got);
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
    return shortPulls;
}

bool WaitUntil(const std::function<bool()>& iCondition, std::chrono::milliseconds iTimeout)
{
    const auto deadline = std::chrono::steady_clock::now() + iTimeout;
    while (!iCondition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

// Three decoders wait in their reads for longer than the playing channel's read-ahead lasts,
// on an engine of two workers: the playing channel still gets every frame in time, and once
// the waiting channels are gone the engine is back to its two workers.
TEST(EngineReadAhead, DecodersThatWaitHoldNoWorkerThePlayingChannelNeeds)
{
    EngineOptions options;
    options.readAheadMs = 400;
    options.readAheadThreads = 2;
    Engine engine(options);

    std::vector<StallingDecoder*> stalls;
    std::vector<std::shared_ptr<DecodeChannel>> stalled;
    for (int i = 0; i < 3; ++i) {
        auto decoder = std::make_unique<StallingDecoder>(kRate / 10);
        stalls.push_back(decoder.get());
        stalled.push_back(engine.createDecodeChannel(std::move(decoder)));
    }
    // Two of them hold both workers at least.
    ASSERT_TRUE(WaitUntil([&] { return int(stalls[0]->waitsNow()) + stalls[1]->waitsNow() + stalls[2]->waitsNow() >= 2; },
                          20s))
        << "the stalled channels never reached their stall";

    auto playing = engine.createDecodeChannel(std::make_unique<RampDecoder>(kRate, 2, 60 * kRate));
    ASSERT_TRUE(playing->waitReady(20000));
    ASSERT_TRUE(WaitUntil([&] { return playing->bufferedFrames() >= kRate / 4; }, 20s));
    std::int64_t expected = 0;
    int wrong = 0;
    const int shortPulls = PlayInRealTime(*playing, 3 * kRate, [&](const float* iFrames, std::int64_t iCount) {
        for (std::int64_t f = 0; f < iCount; ++f, ++expected)
            if (iFrames[2 * f] != RampSample(expected, 0) && ++wrong < 4)
                ADD_FAILURE() << "frame " << expected << " is wrong";
    });
    std::fprintf(stderr, "read-ahead workers while three decoders wait: %d\n", engine.readAheadWorkers());
    EXPECT_EQ(shortPulls, 0);
    EXPECT_EQ(playing->underruns(), 0u);
    EXPECT_EQ(wrong, 0);
    for (StallingDecoder* stall : stalls)
        EXPECT_TRUE(stall->waitsNow());

    stalled.clear();  // aborts their waits
    EXPECT_TRUE(WaitUntil([&] { return engine.readAheadWorkers() == 2; }, 30s))
        << engine.readAheadWorkers() << " workers stay after the waits ended";
}

// Jumps to a prepared target play at once from memory although every seek of the decoder takes
// longer than a device waits: a loop of a second, a cue-mode repeat shorter than the prepared
// part, and the same offline, where every frame is checked against the loop's own sequence.
TEST(EngineReadAhead, AJumpToAPreparedTargetPlaysFromMemory)
{
    struct Case {
        const char* name;
        std::int64_t loopIn;
        std::int64_t loopOut;
        EngineMode mode;
    };
    const Case cases[] = {
        {"loop of a second", kRate / 2, 3 * kRate / 2, EngineMode::Realtime},
        {"cue-mode repeat", kRate, kRate + kRate / 10, EngineMode::Realtime},
        {"loop offline", kRate / 2, 3 * kRate / 2, EngineMode::Offline},
        {"repeat offline", kRate, kRate + kRate / 10, EngineMode::Offline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineOptions options;
        options.mode = c.mode;
        options.readAheadMs = 500;
        options.preparedSeekMs = 500;
        Engine engine(options);
        auto channel = engine.createDecodeChannel(std::make_unique<SlowSeekDecoder>(60 * kRate, 150));
        channel->prepareSeekTarget(c.loopIn);
        ASSERT_TRUE(channel->waitSeekTargetReady(20000));
        ASSERT_NE(channel->setSync({SyncKind::Position, c.loopOut, SyncDelivery::Mixtime, false},
                                   [&](const SyncEvent&) { channel->setPosition(c.loopIn); }),
                  0u);
        ASSERT_TRUE(channel->waitReady(20000));
        ASSERT_TRUE(WaitUntil([&] { return c.mode == EngineMode::Offline || channel->bufferedFrames() >= kRate / 4; }, 20s));

        const std::int64_t frames = 3 * kRate;
        std::int64_t at = 0;
        int wrong = 0;
        auto check = [&](const float* iFrames, std::int64_t iCount) {
            for (std::int64_t f = 0; f < iCount; ++f, ++at) {
                const std::int64_t expected =
                    at < c.loopOut ? at : c.loopIn + (at - c.loopOut) % (c.loopOut - c.loopIn);
                if (iFrames[2 * f] != RampSample(expected, 0) && ++wrong < 4)
                    ADD_FAILURE() << "frame " << at << " is not source frame " << expected;
            }
        };
        int shortPulls = 0;
        if (c.mode == EngineMode::Realtime) {
            shortPulls = PlayInRealTime(*channel, frames, check);
        } else {
            const std::vector<float> out = Render(*channel, frames, 441);
            shortPulls = std::int64_t(out.size()) / 2 == frames ? 0 : 1;
            check(out.data(), std::int64_t(out.size()) / 2);
        }
        const std::int64_t jumps = (frames - 1 - c.loopOut) / (c.loopOut - c.loopIn) + 1;
        EXPECT_EQ(shortPulls, 0);
        EXPECT_EQ(channel->underruns(), 0u);
        EXPECT_EQ(wrong, 0);
        EXPECT_GE(channel->preparedSeeks(), std::uint64_t(jumps));
    }
}

// A prepared part that holds the end of the stream ends the channel there; a move elsewhere
// reads from the read-ahead as before, and a target that is dropped is no longer used.
TEST(EngineReadAhead, PreparedTargetsAtTheEndAndDroppedOnes)
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    options.preparedSeekMs = 500;  // 24000 frames
    Engine engine(options);
    constexpr std::int64_t kLength = 100000;
    auto channel = engine.createDecodeChannel(std::make_unique<RampDecoder>(kRate, 2, kLength));
    channel->prepareSeekTarget(90000);
    (void)Render(*channel, 4800);  // the offline pull prepares as it decodes
    ASSERT_TRUE(channel->seekTargetReady());

    struct Move {
        std::int64_t to;
        std::int64_t frames;  // what plays from there to the end
        std::uint64_t prepared;  // moves played from memory so far
    };
    for (const Move& move : {Move{90000, 10000, 1}, Move{50000, 50000, 1}, Move{90000, 10000, 2}}) {
        SCOPED_TRACE(move.to);
        ASSERT_TRUE(channel->setPosition(move.to));
        const std::vector<float> out = Render(*channel, kLength);
        ASSERT_EQ(std::int64_t(out.size()) / 2, move.frames);
        EXPECT_TRUE(channel->ended());
        EXPECT_EQ(out[0], RampSample(move.to, 0));
        EXPECT_EQ(out[out.size() - 2], RampSample(kLength - 1, 0));
        EXPECT_EQ(channel->preparedSeeks(), move.prepared);
        EXPECT_TRUE(channel->decodeError().isEmpty()) << channel->decodeError().toStdString();
    }
    channel->prepareSeekTarget(-1);
    EXPECT_FALSE(channel->seekTargetReady());
    ASSERT_TRUE(channel->setPosition(90000));
    EXPECT_EQ(std::int64_t(Render(*channel, kLength).size()) / 2, 10000);
    EXPECT_EQ(channel->preparedSeeks(), 2u);
}

// What a prebuffered source waits for before it counts as ready to start at an exact frame: the
// whole read-ahead decoded, or the stream up to its end; a stalled decoder leaves it at its bound
// with what there is; through a tempo channel it is its source's read-ahead; offline (where the
// pull decodes what it needs) there is nothing to wait for.
TEST(EngineReadAhead, AWaitForTheDecodedAheadEndsFullAtTheStreamsEndOrAtItsBound)
{
    constexpr int kReadAheadMs = 400;
    const std::int64_t readAhead = std::int64_t(kReadAheadMs) * kRate / 1000;
    struct Case {
        const char* name;
        std::int64_t frames;     // of the stream; -1: a decoder that stalls after a tenth of a second
        bool tempo;
        EngineMode mode;
        bool ready;              // what the wait answers
        std::int64_t buffered;   // at least this much decoded ahead after it
    };
    const Case cases[] = {
        {"a long file", 60 * kRate, false, EngineMode::Realtime, true, readAhead},
        {"a file shorter than the read-ahead", kRate / 5, false, EngineMode::Realtime, true, kRate / 5},
        {"a long file through a tempo channel", 60 * kRate, true, EngineMode::Realtime, true, readAhead},
        {"a download that stalled", -1, false, EngineMode::Realtime, false, kRate / 10 - 2048},
        {"offline", 60 * kRate, false, EngineMode::Offline, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineOptions options;
        options.mode = c.mode;
        options.readAheadMs = kReadAheadMs;
        Engine engine(options);
        DecoderPtr decoder;
        StallingDecoder* stall = nullptr;
        if (c.frames < 0) {
            auto stalling = std::make_unique<StallingDecoder>(kRate / 10);
            stall = stalling.get();
            decoder = std::move(stalling);
        } else {
            decoder = std::make_unique<RampDecoder>(kRate, 2, c.frames);
        }
        std::shared_ptr<DecodeChannel> channel = engine.createDecodeChannel(std::move(decoder));
        std::shared_ptr<Channel> played = channel;
        if (c.tempo)
            played = engine.createTempoChannel(channel);
        if (stall) {
            ASSERT_TRUE(WaitUntil([&] { return stall->waitsNow(); }, 20s)) << "never read up to its stall";
        }
        // Long enough for any machine to decode 400 ms; the stalled one must come back at its bound.
        EXPECT_EQ(played->waitDecodedAhead(c.ready ? 20000 : 300), c.ready);
        EXPECT_GE(channel->bufferedFrames(), c.buffered);
    }
}
