// Hand-overs rendered offline: a source waiting paused in one mixer starts at the very frame a
// source of another mixer ends or reaches a point of its own (silenced there, or playing on),
// whichever of the two mixers the pull reaches first, and never when the ending source is
// stopped, paused or let go before its end or point.
//
// The device is a stereo mixer that takes the first mixer's output on its left channel and the
// second's on its right, so where each source plays can be read frame by frame.
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/tempo.h"
#include "test_engine_support.h"

#include <gtest/gtest.h>

using namespace sendalon::audio;
using namespace sendalon::audio::testing;

namespace {

constexpr int kRate = 48000;
constexpr std::int64_t kBlock = 480;

struct Bench {
    Engine engine {[] {
        EngineOptions options;
        options.mode = EngineMode::Offline;
        return options;
    }()};
    std::shared_ptr<Mixer> device = engine.createMixer({kRate, 2}, {});
    std::shared_ptr<Mixer> left = engine.createMixer({kRate, 1}, {});
    std::shared_ptr<Mixer> right = engine.createMixer({kRate, 1}, {});

    // iLeftFirst: the device pulls the left mixer before the right one.
    explicit Bench(bool iLeftFirst)
    {
        MixerChannelOptions toLeft;
        toLeft.matrix = {1.0f, 0.0f};
        MixerChannelOptions toRight;
        toRight.matrix = {0.0f, 1.0f};
        if (iLeftFirst) {
            EXPECT_TRUE(device->addChannel(left, toLeft));
            EXPECT_TRUE(device->addChannel(right, toRight));
        } else {
            EXPECT_TRUE(device->addChannel(right, toRight));
            EXPECT_TRUE(device->addChannel(left, toLeft));
        }
    }
    ~Bench()
    {
        device.reset();
        left.reset();
        right.reset();
    }

    std::shared_ptr<Channel> Ramp(std::int64_t iFrames, std::int64_t iFailAt = -1)
    {
        return engine.createDecodeChannel(std::make_unique<RampDecoder>(kRate, 1, iFrames, RampKind::Ramp, iFailAt));
    }
    std::shared_ptr<Channel> Ones(std::int64_t iFrames)
    {
        return engine.createDecodeChannel(std::make_unique<RampDecoder>(kRate, 1, iFrames, RampKind::Constant));
    }
    // The next source waits paused on the right for the end of iEnding on the left.
    void Arm(const std::shared_ptr<Channel>& iEnding, const std::shared_ptr<Channel>& iStarting,
             const MixerChannelOptions& iEndingOptions = {}, HandoverPoint iPoint = {})
    {
        ASSERT_TRUE(left->addChannel(iEnding, iEndingOptions));
        MixerChannelOptions paused;
        paused.paused = true;
        ASSERT_TRUE(right->addChannel(iStarting, paused));
        ASSERT_TRUE(left->setHandover(iEnding.get(), right, iStarting.get(), iPoint));
    }
};

// The first frame from iFrom on whose right channel is not silent; -1 when none.
std::int64_t FirstSound(const std::vector<float>& iOut, int iChannel, std::int64_t iFrom = 0)
{
    for (std::size_t f = std::size_t(iFrom); 2 * f + 1 < iOut.size(); ++f)
        if (iOut[2 * f + std::size_t(iChannel)] != 0.0f)
            return std::int64_t(f);
    return -1;
}

}  // namespace

// How the ending source ends, where in a device block, and which mixer the device pulls
// first: the next source's first frame is the frame after the last one of the ending source,
// every frame before is the ending source's own, and nothing plays twice.
TEST(MixerHandover, TheNextSourceStartsAtTheFrameTheEndingOneEnds)
{
    enum class End { Material, DecodeError, LengthInMix };
    struct Case {
        const char* name;
        End end;
        std::int64_t endFrame;  // where the ending source ends, in device frames
    };
    const Case cases[] = {
        {"material, inside a block", End::Material, 10 * kBlock + 137},
        {"material, on a block's edge", End::Material, 12 * kBlock},
        {"material, one frame into a block", End::Material, 7 * kBlock + 1},
        {"a decoding error, inside a block", End::DecodeError, 9 * kBlock + 301},
        {"its length in the mix, inside a block", End::LengthInMix, 11 * kBlock + 55},
    };
    for (const bool leftFirst : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (leftFirst ? ", ending mixer pulled first" : ", starting mixer pulled first"));
            Bench bench(leftFirst);
            std::shared_ptr<Channel> ending;
            MixerChannelOptions options;
            switch (c.end) {
            case End::Material:
                ending = bench.Ramp(c.endFrame);
                break;
            case End::DecodeError:
                ending = bench.Ramp(c.endFrame + 50000, c.endFrame);
                break;
            case End::LengthInMix:
                ending = bench.Ramp(c.endFrame + 50000);
                options.length = c.endFrame;
                break;
            }
            const auto next = bench.Ones(3000);
            bench.Arm(ending, next, options);

            const std::vector<float> out = Render(*bench.device, c.endFrame + 4000, kBlock);
            ASSERT_EQ(std::int64_t(out.size()), 2 * (c.endFrame + 4000));
            std::int64_t wrong = 0;
            for (std::int64_t f = 0; f < c.endFrame; ++f)
                wrong += out[std::size_t(2 * f)] != RampSample(f, 0) || out[std::size_t(2 * f + 1)] != 0.0f;
            EXPECT_EQ(wrong, 0) << "frames before the end that are not the ending source's alone";
            EXPECT_EQ(FirstSound(out, 1), c.endFrame) << "the next source's first frame";
            std::int64_t after = 0;
            for (std::int64_t f = c.endFrame; f < c.endFrame + 3000; ++f)
                after += out[std::size_t(2 * f)] != 0.0f || out[std::size_t(2 * f + 1)] != 1.0f;
            EXPECT_EQ(after, 0) << "frames after the end that are not the next source's alone";
            EXPECT_EQ(bench.right->lateStarts(), 0u);
            EXPECT_FALSE(bench.right->channelPaused(next.get()));
        }
}

// The playout takes the ending source out of its mixer as soon as its end is reported, which
// can be before the next pull: an end that came with the pull that played the last frame (also
// one exactly on the block's edge, whose channel delivered the whole block) has started the
// next source already, and the removal takes nothing back.
TEST(MixerHandover, TheEndingSourceTakenOutAfterItsLastFrameStillStartsTheNext)
{
    for (const bool leftFirst : {true, false})
        for (const std::int64_t endFrame : {12 * kBlock, 10 * kBlock + 137}) {
            SCOPED_TRACE(std::to_string(endFrame) + (leftFirst ? ", ending mixer pulled first" : ", starting mixer pulled first"));
            Bench bench(leftFirst);
            const auto ending = bench.Ramp(endFrame);
            const auto next = bench.Ones(3000);
            bench.Arm(ending, next);
            const std::int64_t lastPull = (endFrame + kBlock - 1) / kBlock * kBlock;
            std::vector<float> out = Render(*bench.device, lastPull, kBlock);
            ASSERT_TRUE(ending->ended());
            ASSERT_TRUE(bench.left->removeChannel(ending.get()));
            const std::vector<float> rest = Render(*bench.device, 4000, kBlock);
            out.insert(out.end(), rest.begin(), rest.end());
            EXPECT_EQ(FirstSound(out, 1), endFrame) << "the next source's first frame";
            EXPECT_EQ(bench.right->lateStarts(), 0u);
        }
}

// An end inside the very first pull after the hand-over is set cannot be known a pull ahead: it
// is exact when the ending mixer comes first in the pull, else the next source starts with the
// next pull, and the late start is counted.
TEST(MixerHandover, AnEndInTheFirstPullStartsTheNextSourceWithThatPullOrTheNext)
{
    constexpr std::int64_t kEnd = 200;
    for (const bool leftFirst : {true, false}) {
        SCOPED_TRACE(leftFirst ? "ending mixer pulled first" : "starting mixer pulled first");
        Bench bench(leftFirst);
        const auto ending = bench.Ramp(kEnd);
        const auto next = bench.Ones(3000);
        bench.Arm(ending, next);
        const std::vector<float> out = Render(*bench.device, 4 * kBlock, kBlock);
        EXPECT_EQ(FirstSound(out, 1), leftFirst ? kEnd : kBlock);
        EXPECT_EQ(bench.right->lateStarts(), leftFirst ? 0u : 1u);
        EXPECT_EQ(bench.right->lateStartFrames(), leftFirst ? 0 : kBlock - kEnd);
    }
}

// Through a tempo channel (as items with a tempo play), at normal and changed speed: the next
// source starts at the frame the end sync reports for the ending one.
TEST(MixerHandover, ATempoChannelHandsOverAtTheFrameItEnds)
{
    for (const float tempo : {0.0f, 12.5f, -20.0f})
        for (const bool leftFirst : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "tempo " << tempo << (leftFirst ? ", ending mixer first" : ", starting mixer first"));
            Bench bench(leftFirst);
            auto stretched = bench.engine.createTempoChannel(bench.Ones(20000));
            stretched->setAttribute(ChannelAttribute::Tempo, tempo);
            std::int64_t endFrame = -1;
            stretched->setSync({SyncKind::End, 0, SyncDelivery::Queued, false},
                               [&](const SyncEvent& iEvent) { endFrame = iEvent.mixFrame; });
            const auto next = bench.Ones(3000);
            bench.Arm(stretched, next);
            const std::vector<float> out = Render(*bench.device, 40000, kBlock);
            bench.engine.dispatchEvents();
            ASSERT_GT(endFrame, 0);
            EXPECT_EQ(FirstSound(out, 1), endFrame);
            EXPECT_EQ(bench.right->lateStarts(), 0u);
        }
}

// Paused, moved or taken out of its mixer near its end or point, or with its hand-over taken
// back, the ending source never starts the next one: that is the owner's decision again. A stop
// of its channel takes the start back with the next pull of its mixer, so it is stopped a pull
// ahead.
TEST(MixerHandover, NoEndNoStart)
{
    enum class Action { StopChannel, PauseInMixer, RemoveEndingSource, RemoveHandover, RemoveStartingSource, MoveBack };
    constexpr std::int64_t kEnd = 20 * kBlock + 100;
    const HandoverPoint points[] = {{}, {kEnd - 2000, true}, {kEnd - 2000, false}};
    for (const HandoverPoint& point : points)
    for (const Action action : {Action::StopChannel, Action::PauseInMixer, Action::RemoveEndingSource,
                                Action::RemoveHandover, Action::RemoveStartingSource, Action::MoveBack})
        for (const bool leftFirst : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "point " << point.frame << (point.stopsEnding ? " (cut)" : "") << ", action "
                                              << int(action) << (leftFirst ? ", ending mixer first" : ", starting mixer first"));
            Bench bench(leftFirst);
            const std::int64_t handoverFrame = point.frame >= 0 ? point.frame : kEnd;
            const auto ending = bench.Ramp(kEnd);
            const auto next = bench.Ones(3000);
            bench.Arm(ending, next, {}, point);
            // 30 frames before the end or point the start is already set for its frame.
            std::vector<float> out = Render(*bench.device, handoverFrame - 30 - (action == Action::StopChannel ? kBlock : 0),
                                            10 * kBlock);
            switch (action) {
            case Action::StopChannel:
                ending->stop();
                break;
            case Action::RemoveEndingSource:
                ASSERT_TRUE(bench.left->removeChannel(ending.get()));
                break;
            case Action::PauseInMixer:
                ASSERT_TRUE(bench.left->setChannelPaused(ending.get(), true));
                break;
            case Action::RemoveHandover:
                ASSERT_TRUE(bench.left->setHandover(ending.get(), nullptr, nullptr));
                break;
            case Action::RemoveStartingSource:
                ASSERT_TRUE(bench.right->removeChannel(next.get()));
                break;
            case Action::MoveBack:
                ASSERT_TRUE(bench.left->setChannelPosition(ending.get(), 0));
                break;
            }
            const std::vector<float> rest = Render(*bench.device, 6000, kBlock);
            EXPECT_EQ(FirstSound(rest, 1), -1) << "the next source started without the end";
            if (action != Action::RemoveStartingSource) {
                EXPECT_TRUE(bench.right->channelPaused(next.get()));
                EXPECT_EQ(next->position(), 0);
            }
            if (action == Action::MoveBack) {
                // Played from the start again, its real end or point hands over after all.
                const std::vector<float> more = Render(*bench.device, kEnd, kBlock);
                EXPECT_EQ(FirstSound(more, 1), handoverFrame - 6000) << "the next source starts at the end of the replay";
            }
        }
}

// A hand-over at a point of the ending source's own (a cue-out, where it falls silent, or a
// start-next point, where it plays on under the next), inside a block, on a block's edge, one
// frame into one and within the first pull, whichever mixer the device pulls first: the next
// source's first frame goes with the point's frame, the ending source is heard up to it (and on
// after it when it is no cut), and its owner taking it out afterwards takes nothing back.
TEST(MixerHandover, TheNextSourceStartsAtAPointOfTheEndingOne)
{
    constexpr std::int64_t kLength = 30 * kBlock;
    struct Case {
        const char* name;
        std::int64_t point;
    };
    const Case cases[] = {
        {"inside a block", 10 * kBlock + 137},
        {"on a block's edge", 12 * kBlock},
        {"one frame into a block", 7 * kBlock + 1},
        {"two pulls in", 2 * kBlock + 5},
    };
    for (const bool cut : {true, false})
        for (const bool leftFirst : {true, false})
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (cut ? ", cut" : ", overlap")
                             + (leftFirst ? ", ending mixer pulled first" : ", starting mixer pulled first"));
                Bench bench(leftFirst);
                const auto ending = bench.Ramp(kLength);
                const auto next = bench.Ones(3000);
                bench.Arm(ending, next, {}, {c.point, cut});

                std::vector<float> out = Render(*bench.device, c.point + 2 * kBlock, kBlock);
                // As the playout stops the item once its marker came: the start stands.
                if (cut) {
                    ASSERT_TRUE(bench.left->removeChannel(ending.get()));
                }
                const std::vector<float> rest = Render(*bench.device, 3000, kBlock);
                out.insert(out.end(), rest.begin(), rest.end());

                std::int64_t wrong = 0;
                for (std::int64_t f = 0; f < c.point; ++f)
                    wrong += out[std::size_t(2 * f)] != RampSample(f, 0) || out[std::size_t(2 * f + 1)] != 0.0f;
                EXPECT_EQ(wrong, 0) << "frames before the point that are not the ending source's alone";
                EXPECT_EQ(FirstSound(out, 1), c.point) << "the next source's first frame";
                std::int64_t after = 0;
                for (std::int64_t f = c.point; f < c.point + 3000; ++f)
                    after += out[std::size_t(2 * f)] != (cut ? 0.0f : RampSample(f, 0)) || out[std::size_t(2 * f + 1)] != 1.0f;
                EXPECT_EQ(after, 0) << (cut ? "frames after the cut that are not the next source's alone"
                                            : "frames after the point that are not both sources");
                EXPECT_EQ(bench.right->lateStarts(), 0u);
            }
}

// A source at 44.1 kHz into the 48 kHz mixers, as most station files play: it gives the mixer
// its input's length times the rate ratio, rounded to the nearest frame, and a point of its
// own comes at its frame so converted. The next source starts with the frame after its last
// converted one (or with the point's), whichever mixer is pulled first, also when the owner
// takes the ending source out right after the pull that played its end or cut: no frame of
// silence between them and none of both where only one belongs.
TEST(MixerHandover, ASourceAtAnotherRateHandsOverAtItsConvertedEndOrPoint)
{
    constexpr int kFileRate = 44100;
    struct Case {
        const char* name;
        std::int64_t length;     // the source's frames at its own rate
        HandoverPoint point;     // in the source's frames
        std::int64_t joinFrame;  // where the next source starts, in mixer frames
    };
    const Case cases[] = {
        {"end inside a block", 10000, {}, 10884},
        {"end on a block's edge", 5292, {}, 12 * kBlock},
        {"end one frame into a block", 3088, {}, 7 * kBlock + 1},
        {"cut inside a block", 20000, {4000, true}, 4354},
        {"cut on a block's edge", 20000, {5292, true}, 12 * kBlock},
        {"start-next point inside a block", 20000, {4000, false}, 4354},
    };
    for (const bool leftFirst : {true, false})
        for (const bool takeOut : {false, true})
            for (const Case& c : cases) {
                const bool playsOn = c.point.frame >= 0 && !c.point.stopsEnding;
                if (takeOut && playsOn)
                    continue;
                SCOPED_TRACE(std::string(c.name) + (leftFirst ? ", ending mixer pulled first" : ", starting mixer pulled first")
                             + (takeOut ? ", taken out after its last pull" : ""));
                Bench bench(leftFirst);
                const auto ending = bench.engine.createDecodeChannel(
                    std::make_unique<RampDecoder>(kFileRate, 1, c.length, RampKind::Constant));
                const auto next = bench.Ones(3000);
                bench.Arm(ending, next, {}, c.point);

                const std::int64_t lastPull = (c.joinFrame + kBlock) / kBlock * kBlock;
                std::vector<float> out = Render(*bench.device, lastPull, kBlock);
                if (takeOut) {
                    ASSERT_TRUE(bench.left->removeChannel(ending.get()));
                }
                const std::vector<float> rest = Render(*bench.device, 3000, kBlock);
                out.insert(out.end(), rest.begin(), rest.end());

                std::int64_t wrong = 0;
                for (std::int64_t f = 0; f < c.joinFrame; ++f)
                    wrong += out[std::size_t(2 * f)] == 0.0f || out[std::size_t(2 * f + 1)] != 0.0f;
                EXPECT_EQ(wrong, 0) << "frames before the join that are not the ending source's alone";
                EXPECT_EQ(FirstSound(out, 1), c.joinFrame) << "the next source's first frame";
                if (playsOn) {
                    EXPECT_NE(out[std::size_t(2 * (c.joinFrame + 100))], 0.0f) << "plays on under the next";
                } else {
                    EXPECT_EQ(FirstSound(out, 0, c.joinFrame), -1) << "the ending source after its end or cut";
                }
                std::int64_t after = 0;
                for (std::int64_t f = c.joinFrame; f < c.joinFrame + 3000; ++f)
                    after += out[std::size_t(2 * f + 1)] != 1.0f;
                EXPECT_EQ(after, 0) << "frames after the join without the next source";
                EXPECT_EQ(bench.right->lateStarts(), 0u);
            }
}

// A converter reads its source ahead of what it gives out, yet the source's end and its markers
// reach their owner with the pull in which they are heard, carrying the mixer frame they are heard
// at; an owner that takes the source out on them at once (as the playout does) takes nothing
// from the air: the start armed at that frame stands, and no frame is lost or silent.
TEST(MixerHandover, ASourceAtAnotherRateTellsItsEndAndPointAsHeard)
{
    constexpr int kFileRate = 44100;
    struct Case {
        const char* name;
        std::int64_t length;     // the source's frames at its own rate
        HandoverPoint point;     // in the source's frames
        std::int64_t joinFrame;  // where its end or point is heard, in mixer frames
    };
    const Case cases[] = {
        {"end inside a block", 10000, {}, 10884},
        {"end on a block's edge", 5292, {}, 12 * kBlock},
        {"end one frame into a block", 3088, {}, 7 * kBlock + 1},
        {"cut inside a block", 20000, {4000, true}, 4354},
        {"cut on a block's edge", 20000, {5292, true}, 12 * kBlock},
    };
    for (const bool leftFirst : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (leftFirst ? ", ending mixer pulled first" : ", starting mixer pulled first"));
            Bench bench(leftFirst);
            const auto ending = bench.engine.createDecodeChannel(
                std::make_unique<RampDecoder>(kFileRate, 1, c.length, RampKind::Constant));
            const auto next = bench.Ones(3000);
            bench.Arm(ending, next, {}, c.point);
            // The owner's view: the end, or the marker at the point, as the playout sets them.
            SyncSpec spec;
            spec.kind = c.point.frame >= 0 ? SyncKind::Position : SyncKind::End;
            spec.position = c.point.frame;
            std::int64_t told = -1;  // frames rendered when it came
            std::int64_t toldMixFrame = -1;
            std::int64_t rendered = 0;
            ASSERT_NE(ending->setSync(spec, [&](const SyncEvent& iEvent) {
                told = rendered;
                toldMixFrame = iEvent.mixFrame;
            }), 0u);

            std::vector<float> out;
            bool takenOut = false;
            while (rendered < c.joinFrame + 3000) {
                const std::vector<float> block = Render(*bench.device, kBlock, kBlock);
                out.insert(out.end(), block.begin(), block.end());
                rendered += kBlock;
                bench.engine.dispatchEvents();
                if (told >= 0 && !takenOut) {
                    ASSERT_TRUE(bench.left->removeChannel(ending.get()));
                    takenOut = true;
                }
            }
            // Heard in the block that gives the last frame before the end, or the point's own frame.
            const std::int64_t heardIn = c.point.frame >= 0 ? c.joinFrame / kBlock : (c.joinFrame - 1) / kBlock;
            EXPECT_EQ(told, (heardIn + 1) * kBlock) << "frames rendered when the owner was told";
            EXPECT_EQ(toldMixFrame, c.joinFrame);

            std::int64_t wrong = 0;
            for (std::int64_t f = 0; f < c.joinFrame; ++f)
                wrong += out[std::size_t(2 * f)] == 0.0f || out[std::size_t(2 * f + 1)] != 0.0f;
            EXPECT_EQ(wrong, 0) << "frames before the join that are not the ending source's alone";
            EXPECT_EQ(FirstSound(out, 0, c.joinFrame), -1) << "the ending source after its end or cut";
            std::int64_t after = 0;
            for (std::int64_t f = c.joinFrame; f < c.joinFrame + 3000; ++f)
                after += out[std::size_t(2 * f + 1)] != 1.0f;
            EXPECT_EQ(after, 0) << "frames after the join without the next source";
        }
}

// A cut source is read on unheard (its markers still go off for its owner) and ends without
// starting anything again; moved, it is heard again from where it went.
TEST(MixerHandover, ACutSourceIsReadOnUnheardUntilMoved)
{
    for (const bool leftFirst : {true, false}) {
        SCOPED_TRACE(leftFirst ? "ending mixer pulled first" : "starting mixer pulled first");
        Bench bench(leftFirst);
        constexpr std::int64_t kPoint = 5 * kBlock + 77;
        constexpr std::int64_t kLength = 12 * kBlock;
        const auto ending = bench.Ramp(kLength);
        const auto next = bench.Ones(30000);
        bench.Arm(ending, next, {}, {kPoint, true});
        const std::vector<float> out = Render(*bench.device, kLength + 2 * kBlock, kBlock);
        EXPECT_TRUE(ending->ended()) << "read on to its end";
        EXPECT_EQ(FirstSound(out, 0, kPoint), -1) << "nothing of it after the cut";
        EXPECT_EQ(next->position(), kLength + 2 * kBlock - kPoint) << "started once, at the cut";

        ASSERT_TRUE(bench.left->setChannelPosition(ending.get(), 1000));
        const std::vector<float> again = Render(*bench.device, kBlock, kBlock);
        std::int64_t wrong = 0;
        for (std::int64_t f = 0; f < kBlock; ++f)
            wrong += again[std::size_t(2 * f)] != RampSample(1000 + f, 0);
        EXPECT_EQ(wrong, 0) << "heard again from where it was moved";
    }
}

// Where the point cannot go with its frame the end hands over instead: a point the source has
// passed already when the hand-over is set, and a point after the end.
TEST(MixerHandover, APointThatCannotBeReachedLeavesTheHandoverToTheEnd)
{
    enum class Kind { Passed, AfterTheEnd };
    constexpr std::int64_t kLength = 10 * kBlock + 211;
    for (const Kind kind : {Kind::Passed, Kind::AfterTheEnd})
        for (const bool cut : {true, false})
            for (const bool leftFirst : {true, false}) {
                SCOPED_TRACE(::testing::Message() << "kind " << int(kind) << (cut ? ", cut" : ", overlap")
                                                  << (leftFirst ? ", ending mixer first" : ", starting mixer first"));
                Bench bench(leftFirst);
                std::shared_ptr<Channel> ending = bench.Ramp(kLength);
                std::int64_t endFrame = -1;
                ending->setSync({SyncKind::End, 0, SyncDelivery::Queued, false},
                                [&](const SyncEvent& iEvent) { endFrame = iEvent.mixFrame; });
                const auto next = bench.Ones(3000);
                std::int64_t pointFrame = 3 * kBlock + 20;
                if (kind == Kind::AfterTheEnd)
                    pointFrame = kLength + 500;
                std::vector<float> out;
                if (kind == Kind::Passed) {
                    ASSERT_TRUE(bench.left->addChannel(ending));
                    MixerChannelOptions paused;
                    paused.paused = true;
                    ASSERT_TRUE(bench.right->addChannel(next, paused));
                    out = Render(*bench.device, 4 * kBlock, kBlock);
                    ASSERT_TRUE(bench.left->setHandover(ending.get(), bench.right, next.get(), {pointFrame, cut}));
                } else {
                    bench.Arm(ending, next, {}, {pointFrame, cut});
                }
                const std::vector<float> rest = Render(*bench.device, kLength + 3000, kBlock);
                out.insert(out.end(), rest.begin(), rest.end());
                bench.engine.dispatchEvents();
                ASSERT_GT(endFrame, 0);
                EXPECT_EQ(FirstSound(out, 1), endFrame) << "the next source's first frame";
                // Still heard after its point: no cut went off.
                const std::int64_t probe = (kind == Kind::Passed ? 4 * kBlock : std::min(pointFrame, endFrame - 200)) + 100;
                const std::int64_t heard = FirstSound(out, 0, probe);
                EXPECT_GE(heard, probe);
                EXPECT_LT(heard, endFrame);
            }
}

// A source with a changed tempo (an item played faster or slower) hands over where its
// position, which advances at the tempo, reaches the point: at the very frame its position
// syncs at the point go off, which is where its owner learns of the point. Cut there, nothing of
// it is heard from that frame on; not cut, it plays on under the next. Faster and slower, the
// point inside a block; points after the end still go with the end.
TEST(MixerHandover, ATempoChannelHandsOverAtItsPoint)
{
    constexpr std::int64_t kLength = 10 * kBlock + 211;
    constexpr std::int64_t kPoint = 3 * kBlock + 23;
    for (const float tempo : {12.5f, -20.0f})
        for (const bool cut : {true, false})
            for (const bool leftFirst : {true, false}) {
                SCOPED_TRACE(::testing::Message() << "tempo " << tempo << (cut ? ", cut" : ", overlap")
                                                  << (leftFirst ? ", ending mixer first" : ", starting mixer first"));
                Bench bench(leftFirst);
                const auto ending = bench.engine.createTempoChannel(bench.Ones(kLength));
                ending->setAttribute(ChannelAttribute::Tempo, tempo);
                std::int64_t pointFrame = -1;
                std::int64_t endFrame = -1;
                ending->setSync({SyncKind::Position, kPoint, SyncDelivery::Queued, false},
                                [&](const SyncEvent& iEvent) { pointFrame = iEvent.mixFrame; });
                ending->setSync({SyncKind::End, 0, SyncDelivery::Queued, false},
                                [&](const SyncEvent& iEvent) { endFrame = iEvent.mixFrame; });
                const auto next = bench.Ones(30000);
                bench.Arm(ending, next, {}, {kPoint, cut});
                const std::vector<float> out = Render(*bench.device, 2 * kLength, kBlock);
                bench.engine.dispatchEvents();
                ASSERT_GT(pointFrame, 0);
                ASSERT_GT(endFrame, pointFrame);
                // The position reaches the point at the tempo's share of its frames.
                EXPECT_NEAR(double(pointFrame), double(kPoint) / (1.0 + tempo / 100.0), 1.0);
                EXPECT_EQ(FirstSound(out, 1), pointFrame) << "the next source's first frame";
                EXPECT_EQ(bench.right->lateStarts(), 0u);
                if (cut) {
                    EXPECT_NE(out[std::size_t(2 * (pointFrame - 1))], 0.0f) << "heard up to the point";
                    EXPECT_EQ(FirstSound(out, 0, pointFrame), -1) << "nothing of it from the point on";
                } else {
                    EXPECT_EQ(FirstSound(out, 0, pointFrame), pointFrame);
                    EXPECT_NE(out[std::size_t(2 * (endFrame - 1))], 0.0f) << "heard on to its end";
                }
                EXPECT_EQ(next->position(), 2 * kLength - pointFrame) << "started once";
            }
    // A point beyond the end: the end hands over.
    Bench bench(true);
    const auto ending = bench.engine.createTempoChannel(bench.Ones(kLength));
    ending->setAttribute(ChannelAttribute::Tempo, 12.5f);
    std::int64_t endFrame = -1;
    ending->setSync({SyncKind::End, 0, SyncDelivery::Queued, false},
                    [&](const SyncEvent& iEvent) { endFrame = iEvent.mixFrame; });
    const auto next = bench.Ones(30000);
    bench.Arm(ending, next, {}, {kLength + 500, true});
    const std::vector<float> out = Render(*bench.device, 2 * kLength, kBlock);
    bench.engine.dispatchEvents();
    ASSERT_GT(endFrame, 0);
    EXPECT_EQ(FirstSound(out, 1), endFrame);
}

// A source's own cut (an item's cue-out with nothing armed after it) silences it at the very
// frame at which its position reaches the cut, where its position sync there goes off, without
// any hand-over: plainly, with a changed tempo faster and slower, and through a converter; the
// cut inside a block and on a block's edge, the air pulled block by block. It is read on unheard
// (its owner still learns of its markers), and a move brings it back. A cut it has passed
// already, and one removed before it came, silence nothing.
TEST(MixerHandover, ASourceFallsSilentAtItsOwnCut)
{
    constexpr std::int64_t kLength = 12 * kBlock + 211;
    enum class Kind { Plain, Faster, Slower, Converted };
    struct Case {
        const char* name;
        Kind kind;
        std::int64_t cut;         // in the source's frames
        std::int64_t firstQuiet;  // the mixer frame it falls silent at; -1: from its position sync
    };
    const Case cases[] = {
        {"plain, inside a block", Kind::Plain, 5 * kBlock + 77, 5 * kBlock + 77},
        {"plain, on a block's edge", Kind::Plain, 6 * kBlock, 6 * kBlock},
        {"plain, one frame into a block", Kind::Plain, 6 * kBlock + 1, 6 * kBlock + 1},
        {"tempo +12.5 %", Kind::Faster, 5 * kBlock + 77, -1},
        {"tempo -20 %", Kind::Slower, 5 * kBlock + 77, -1},
        {"44.1 kHz, inside a block", Kind::Converted, 4000, 4354},
        {"44.1 kHz, on a block's edge", Kind::Converted, 5292, 12 * kBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(true);
        std::shared_ptr<Channel> source;
        if (c.kind == Kind::Converted) {
            source = bench.engine.createDecodeChannel(std::make_unique<RampDecoder>(44100, 1, kLength, RampKind::Constant));
        } else if (c.kind == Kind::Plain) {
            source = bench.Ones(kLength);
        } else {
            source = bench.engine.createTempoChannel(bench.Ones(kLength));
            source->setAttribute(ChannelAttribute::Tempo, c.kind == Kind::Faster ? 12.5f : -20.0f);
        }
        std::int64_t marker = -1;  // the mixer frame its owner's marker at the cut reports
        ASSERT_NE(source->setSync({SyncKind::Position, c.cut, SyncDelivery::Queued, false},
                                  [&](const SyncEvent& iEvent) { marker = iEvent.mixFrame; }),
                  0u);
        ASSERT_TRUE(bench.left->addChannel(source));
        ASSERT_TRUE(bench.left->setChannelCut(source.get(), c.cut));
        std::vector<float> out;
        while (std::int64_t(out.size() / 2) < 2 * kLength) {
            const std::vector<float> block = Render(*bench.device, kBlock, kBlock);
            out.insert(out.end(), block.begin(), block.end());
            bench.engine.dispatchEvents();
        }
        ASSERT_GT(marker, 0) << "the marker at the cut went off";
        const std::int64_t firstQuiet = c.firstQuiet >= 0 ? c.firstQuiet : marker;
        EXPECT_EQ(marker, firstQuiet) << "the marker goes with the first frame not heard";
        if (c.kind == Kind::Faster || c.kind == Kind::Slower) {
            EXPECT_NEAR(double(marker), double(c.cut) / (c.kind == Kind::Faster ? 1.125 : 0.8), 1.0);
        }
        std::int64_t silentBefore = 0;
        for (std::int64_t f = 0; f < firstQuiet; ++f)
            silentBefore += out[std::size_t(2 * f)] == 0.0f;
        EXPECT_EQ(silentBefore, 0) << "frames before the cut not heard";
        EXPECT_EQ(FirstSound(out, 0, firstQuiet), -1) << "sound of it from the cut on";
        EXPECT_TRUE(source->ended()) << "read on, unheard, to its end";

        // Moved back before the cut, it is heard again from there up to the cut.
        ASSERT_TRUE(bench.left->setChannelPosition(source.get(), 0));
        const std::vector<float> again = Render(*bench.device, 2 * kLength, kBlock);
        EXPECT_EQ(FirstSound(again, 0), 0) << "heard again once moved";
        EXPECT_NE(again[std::size_t(2 * (firstQuiet - 1))], 0.0f);
        EXPECT_EQ(FirstSound(again, 0, firstQuiet), -1) << "and silenced at the cut again";
    }

    // A cut it has passed already, and one taken away before it came: it plays on to its end.
    for (const bool passed : {true, false}) {
        SCOPED_TRACE(passed ? "passed already" : "removed");
        Bench bench(true);
        const auto source = bench.Ones(kLength);
        ASSERT_TRUE(bench.left->addChannel(source));
        std::vector<float> out = Render(*bench.device, 4 * kBlock, kBlock);
        ASSERT_TRUE(bench.left->setChannelCut(source.get(), passed ? 2 * kBlock : 8 * kBlock));
        if (!passed) {
            ASSERT_TRUE(bench.left->setChannelCut(source.get(), -1));
        }
        const std::vector<float> rest = Render(*bench.device, kLength, kBlock);
        out.insert(out.end(), rest.begin(), rest.end());
        std::int64_t quiet = 0;
        for (std::int64_t f = 0; f < kLength; ++f)
            quiet += out[std::size_t(2 * f)] == 0.0f;
        EXPECT_EQ(quiet, 0) << "frames of it not heard";
        EXPECT_EQ(FirstSound(out, 0, kLength), -1);
    }
    Bench bench(true);
    EXPECT_FALSE(bench.left->setChannelCut(bench.Ones(100).get(), 10)) << "a channel that is not in the mixer";
}

// A source at another rate that its mixer pauses: what its converter took ahead of what was
// heard is not heard while it is paused, so the events that went off there (a marker, its end)
// are told with the first pull that finds it paused, marked with the frame it fell silent at,
// as a source read plainly told them when read; they are not told again when it plays on, and
// it then plays on from where it stood, to its end.
TEST(MixerHandover, APausedSourceAtAnotherRateTellsWhatItsConverterHeld)
{
    constexpr int kFileRate = 44100;
    constexpr std::int64_t kPausedAt = 2 * kBlock;
    struct Case {
        const char* name;
        std::int64_t length;  // in the file's frames: its end within the converter's first read
        SyncKind kind;
        std::int64_t at;      // a marker's frame
        std::int64_t onAir;   // the frames it gives at the mixer's rate
    };
    const Case cases[] = {
        {"a marker", 20000, SyncKind::Position, 2000, 21769},
        {"its end", 3000, SyncKind::End, 0, 3265},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(true);
        const auto source = bench.engine.createDecodeChannel(
            std::make_unique<RampDecoder>(kFileRate, 1, c.length, RampKind::Constant));
        int told = 0;
        std::int64_t toldAt = -2;
        ASSERT_NE(source->setSync({c.kind, c.at, SyncDelivery::Queued, false},
                                  [&](const SyncEvent& iEvent) {
                                      ++told;
                                      toldAt = iEvent.mixFrame;
                                  }),
                  0u);
        ASSERT_TRUE(bench.left->addChannel(source));
        std::vector<float> out = Render(*bench.device, kPausedAt, kBlock);
        bench.engine.dispatchEvents();
        ASSERT_EQ(told, 0) << "taken by the converter, not heard yet";

        ASSERT_TRUE(bench.left->setChannelPaused(source.get(), true));
        std::vector<float> paused = Render(*bench.device, 3 * kBlock, kBlock);
        bench.engine.dispatchEvents();
        EXPECT_EQ(told, 1) << "told while it stands paused";
        EXPECT_EQ(toldAt, kPausedAt) << "at the frame it fell silent";
        EXPECT_EQ(FirstSound(paused, 0), -1) << "paused";

        ASSERT_TRUE(bench.left->setChannelPaused(source.get(), false));
        const std::vector<float> rest = Render(*bench.device, c.onAir, kBlock);
        bench.engine.dispatchEvents();
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_EQ(told, 1) << "not told again when it plays on";
        std::int64_t heard = 0;
        for (std::size_t f = 0; 2 * f < out.size(); ++f)
            heard += out[2 * f] != 0.0f;
        EXPECT_EQ(heard, c.onAir) << "all of it heard, the pause taking nothing away";
    }
}

// A start set by hand cancels a pending one, and a start is never set for a source that
// already plays.
TEST(MixerHandover, StartingByHandWins)
{
    for (const bool leftFirst : {true, false}) {
        Bench bench(leftFirst);
        constexpr std::int64_t kEnd = 10 * kBlock + 200;
        const auto ending = bench.Ramp(kEnd);
        const auto next = bench.Ones(30000);
        bench.Arm(ending, next);
        Render(*bench.device, 4 * kBlock, kBlock);
        ASSERT_TRUE(bench.right->setChannelPaused(next.get(), false));
        const std::vector<float> out = Render(*bench.device, 10 * kBlock, kBlock);
        EXPECT_EQ(FirstSound(out, 1), 0) << "started by hand at once";
        EXPECT_EQ(next->position(), 10 * kBlock) << "the end did not start it again";
        EXPECT_EQ(bench.right->lateStarts(), 0u);
    }
}

// A push stream knows its end only once its producer says no more data comes: until then its
// queue may grow, so it tells no end however much is queued; from then on it tells what is
// left in the queue, frame for frame as it is read, down to 0 at its end.
TEST(PushChannelEnd, KnownOnceTheProducerSaysEndOfData)
{
    Bench bench(true);
    const auto push = bench.engine.createPushChannel({kRate, 2}, 10000);
    EXPECT_EQ(push->framesToEnd(), -1) << "empty, with more to come";
    std::vector<float> frames(2 * 3000);
    for (std::size_t f = 0; f < 3000; ++f) {
        frames[2 * f] = RampSample(std::int64_t(f), 0);
        frames[2 * f + 1] = RampSample(std::int64_t(f), 1);
    }
    ASSERT_EQ(push->putData(frames.data(), 3000), 3000);
    EXPECT_EQ(push->framesToEnd(), -1) << "3000 frames queued, with more to come";
    Render(*push, 1000, 480);
    EXPECT_EQ(push->framesToEnd(), -1);

    push->endOfData();
    EXPECT_EQ(push->framesToEnd(), 2000);
    const std::vector<float> read = Render(*push, 1555, 480);
    ASSERT_EQ(read.size(), 2u * 1555u);
    EXPECT_EQ(read.front(), RampSample(1000, 0)) << "read on where it was";
    EXPECT_EQ(push->framesToEnd(), 445);
    EXPECT_FALSE(push->ended());
    const std::vector<float> rest = Render(*push, 1000, 480);
    EXPECT_EQ(rest.size(), 2u * 445u) << "delivers what it told, no more";
    EXPECT_EQ(push->framesToEnd(), 0);
    EXPECT_TRUE(push->ended());
}

// A push stream (as a live stream's feed) ending on the left hands over to the next source on
// the right. Its end is known once the producer says end of data: said before it plays or at
// least two pulls ahead, the next source starts at the very frame after its last one whichever
// mixer the device pulls first; said with less than a pull left, or after the feed ran dry,
// the end comes inside a pull, so it is exact when the ending mixer is pulled first and
// otherwise starts with the next pull and counts as late. A feed that ran dry and waits for
// more is no end: the next source waits too.
TEST(MixerHandover, APushStreamHandsOverOnceItsProducerSaysEndOfData)
{
    enum class Said { BeforePlaying, PullsAhead, InsideLastPull, AfterRunningDry };
    struct Case {
        const char* name;
        Said said;
        std::int64_t material;  // frames the producer puts
    };
    const Case cases[] = {
        {"said before it plays", Said::BeforePlaying, 10 * kBlock + 137},
        {"said before it plays, on a block's edge", Said::BeforePlaying, 12 * kBlock},
        {"said three pulls ahead", Said::PullsAhead, 10 * kBlock + 200},
        {"said with 137 frames left", Said::InsideLastPull, 10 * kBlock + 137},
        {"said after the feed ran dry", Said::AfterRunningDry, 10 * kBlock + 137},
    };
    for (const bool leftFirst : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name)
                         + (leftFirst ? ", ending mixer pulled first" : ", starting mixer pulled first"));
            Bench bench(leftFirst);
            const auto push = bench.engine.createPushChannel({kRate, 1}, 100000);
            std::vector<float> material(std::size_t(c.material));
            for (std::int64_t f = 0; f < c.material; ++f)
                material[std::size_t(f)] = RampSample(f, 0);
            ASSERT_EQ(push->putData(material.data(), c.material), c.material);
            if (c.said == Said::BeforePlaying)
                push->endOfData();
            const auto next = bench.Ones(3000);
            bench.Arm(push, next);

            // Where the producer says it, in device frames; the rest is rendered after.
            std::int64_t sayAt = 0;
            switch (c.said) {
            case Said::BeforePlaying:
                break;
            case Said::PullsAhead:
                sayAt = c.material - 3 * kBlock - 200;
                break;
            case Said::InsideLastPull:
                sayAt = c.material - 137;
                break;
            case Said::AfterRunningDry:
                sayAt = c.material + 4 * kBlock - 137;  // dry from the material's end on
                break;
            }
            std::vector<float> out = Render(*bench.device, sayAt, kBlock);
            if (c.said != Said::BeforePlaying) {
                EXPECT_EQ(FirstSound(out, 1), -1) << "the next source started before the end was said";
                push->endOfData();
            }
            const std::vector<float> rest
                = Render(*bench.device, std::max<std::int64_t>(c.material - sayAt, 0) + 2 * kBlock + 3000, kBlock);
            out.insert(out.end(), rest.begin(), rest.end());

            const bool endInsidePull = c.said == Said::InsideLastPull || c.said == Said::AfterRunningDry;
            const std::int64_t endFrame = c.said == Said::AfterRunningDry ? sayAt : c.material;
            const std::int64_t expected = endInsidePull && !leftFirst ? (endFrame / kBlock + 1) * kBlock : endFrame;
            std::int64_t wrong = 0;
            for (std::int64_t f = 0; f < c.material; ++f)
                wrong += out[std::size_t(2 * f)] != RampSample(f, 0) || out[std::size_t(2 * f + 1)] != 0.0f;
            EXPECT_EQ(wrong, 0) << "frames of the material that are not the push stream's alone";
            EXPECT_EQ(FirstSound(out, 1), expected) << "the next source's first frame";
            std::int64_t after = 0;
            for (std::int64_t f = expected; f < expected + 3000; ++f)
                after += out[std::size_t(2 * f)] != 0.0f || out[std::size_t(2 * f + 1)] != 1.0f;
            EXPECT_EQ(after, 0) << "frames after the start that are not the next source's alone";
            EXPECT_EQ(bench.right->lateStarts(), endInsidePull && !leftFirst ? 1u : 0u);
        }
}
