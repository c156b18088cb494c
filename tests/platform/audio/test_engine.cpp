// Channels rendered offline: syncs at exact frames, slides, processors, tempo, decoding
// channels, push and split streams, and the promise that a pull never allocates.
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/dsp.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/split.h"
#include "platform/audio/engine/tempo.h"
#include "test_engine_support.h"
#include "../../test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <new>

using namespace sendalon::audio;
using namespace sendalon::audio::testing;

namespace {

// Offline the test thread does the work itself: it pulls the audio and hands out the queued events
// by calling dispatchEvents(). That fixes the point at which a handler runs.
EngineOptions Offline()
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    return options;
}

// Makes a channel whose samples are known in advance. A Ramp sample is RampSample(frame, channel),
// which tells where in the source it came from; a Constant one is 1, so the output shows the
// volume or the processing directly.
std::shared_ptr<DecodeChannel> Ramp(Engine& iEngine, std::int64_t iFrames, int iRate = 48000, int iChannels = 2,
                                    RampKind iKind = RampKind::Ramp)
{
    return iEngine.createDecodeChannel(std::make_unique<RampDecoder>(iRate, iChannels, iFrames, iKind));
}

// The samples are interleaved: frame 300 of a stereo render starts at index 600, and the channel
// is added to that. The index isn't checked, so the render must be long enough.
float At(const std::vector<float>& iFrames, int iChannels, std::int64_t iFrame, int iChannel = 0)
{
    return iFrames[std::size_t(iFrame) * std::size_t(iChannels) + std::size_t(iChannel)];
}

}  // namespace

TEST(EngineSyncs, PositionSyncAtOneSecondFiresAtThatFrameInTheMix)
{
    Engine engine(Offline());
    auto mixer = engine.createMixer({48000, 2}, {});
    auto channel = Ramp(engine, 96000, 48000, 2, RampKind::Constant);
    // The channel joins the mix 300 frames late, so the sync's mix frame differs from its position.
    MixerChannelOptions options;
    options.startDelay = 300;
    ASSERT_TRUE(mixer->addChannel(channel, options));

    std::vector<SyncEvent> queued;
    const std::int64_t oneSecond = channel->secondsToFrames(1.000);
    ASSERT_NE(channel->setSync({SyncKind::Position, oneSecond, SyncDelivery::Queued, false},
                               [&](const SyncEvent& e) { queued.push_back(e); }),
              0u);
    // A mixtime sync silences the channel from its frame on: proof that it ran exactly there.
    std::int64_t mixtimeFrame = -1;
    ASSERT_NE(channel->setSync({SyncKind::Position, oneSecond, SyncDelivery::Mixtime, false},
                               [&](const SyncEvent& e) {
                                   mixtimeFrame = e.mixFrame;
                                   // The volume is set from inside the pull. For it to act from
                                   // this very frame, the block has to be rendered in two parts,
                                   // up to the sync and from it on.
                                   channel->setAttribute(ChannelAttribute::Volume, 0.0f);
                               }),
              0u);

    // Blocks of 441 frames never end on the sync's frame.
    const std::vector<float> out = Render(*mixer, 60000, 441);
    EXPECT_EQ(queued.size(), 0u) << "queued syncs wait for the dispatching thread";
    EXPECT_EQ(engine.dispatchEvents(), 1);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].position, 48000);
    EXPECT_EQ(queued[0].mixFrame, 48300);
    EXPECT_EQ(queued[0].channel, channel->id());
    EXPECT_EQ(mixtimeFrame, 48300);
    EXPECT_EQ(At(out, 2, 299), 0.0f);
    EXPECT_EQ(At(out, 2, 300), 1.0f);
    EXPECT_EQ(At(out, 2, 48299), 1.0f);
    EXPECT_EQ(At(out, 2, 48300), 0.0f);
}

TEST(EngineSyncs, OneShotAndRepeatingSyncsAfterASeekBack)
{
    Engine engine(Offline());
    auto channel = Ramp(engine, 20000);
    int repeating = 0, oneShot = 0;
    // Both syncs are passed in the first render. After the seek the second render runs from 500 to
    // 2499 and crosses 1000 again, where the sync set with a last field of true has already ended
    // with its first call.
    channel->setSync({SyncKind::Position, 1000, SyncDelivery::Mixtime, false}, [&](const SyncEvent&) { ++repeating; });
    channel->setSync({SyncKind::Position, 1000, SyncDelivery::Mixtime, true}, [&](const SyncEvent&) { ++oneShot; });
    Render(*channel, 2000);
    ASSERT_TRUE(channel->setPosition(500));
    Render(*channel, 2000);
    EXPECT_EQ(repeating, 2);
    EXPECT_EQ(oneShot, 1);
}

TEST(EngineSyncs, MixtimeSyncLoopsSampleExactly)
{
    // A loop: at frame 3000 the channel jumps back to 1000, as a looping item does.
    Engine engine(Offline());
    auto channel = Ramp(engine, 10000);
    channel->setSync({SyncKind::Position, 3000, SyncDelivery::Mixtime, false},
                     [&](const SyncEvent&) { channel->setPosition(1000); });
    // With blocks of 512 the jump at 3000 comes 440 frames into the sixth block, since five blocks
    // are 2560. Output frames 3000 to 4999 then carry source frames 1000 to 2999, with no gap and
    // no repeated sample at the seam.
    const std::vector<float> out = Render(*channel, 5000, 512);
    ASSERT_EQ(out.size(), 10000u);
    EXPECT_EQ(At(out, 2, 2999), RampSample(2999, 0));
    EXPECT_EQ(At(out, 2, 3000), RampSample(1000, 0));
    EXPECT_EQ(At(out, 2, 4999), RampSample(2999, 0));
}

TEST(EngineSyncs, EndSyncAndEndedState)
{
    Engine engine(Offline());
    auto channel = Ramp(engine, 1000);
    std::vector<SyncEvent> ends;
    channel->setSync({SyncKind::End, 0, SyncDelivery::Queued, false}, [&](const SyncEvent& e) { ends.push_back(e); });
    EXPECT_EQ(Render(*channel, 5000).size(), 2000u);
    EXPECT_TRUE(channel->ended());
    EXPECT_EQ(channel->activity(), ChannelActivity::Ended);
    engine.dispatchEvents();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].position, 1000);
    // Moving back lets it play (and end) again.
    ASSERT_TRUE(channel->setPosition(900));
    EXPECT_EQ(Render(*channel, 5000).size(), 200u);
    engine.dispatchEvents();
    EXPECT_EQ(ends.size(), 2u);
}

TEST(EngineSyncs, MetadataSyncsCarryTheNewTitle)
{
    Engine engine(Offline());
    auto decoder = std::make_unique<RampDecoder>(48000, 2, 20000);
    decoder->announceTitleAt(5000);
    auto channel = engine.createDecodeChannel(std::move(decoder));
    QStringList titles;
    // The event is a mere signal; the handler asks the channel for the title. Because the sync is
    // queued, it reads what streamTitle() returns at dispatch time, after the whole render.
    channel->setSync({SyncKind::Metadata, 0, SyncDelivery::Queued, false},
                     [&](const SyncEvent& e) { titles << channel->streamTitle(); });
    Render(*channel, 20000);
    EXPECT_TRUE(titles.isEmpty()) << "delivered on the dispatching thread";
    engine.dispatchEvents();
    EXPECT_EQ(titles, QStringList{QStringLiteral("Artist - Title")});
}

TEST(EngineTransport, StoppedChannelsDeliverNothingUntilPlayed)
{
    Engine engine(Offline());
    auto channel = Ramp(engine, 20000);
    Render(*channel, 100);
    channel->stop();
    EXPECT_EQ(channel->activity(), ChannelActivity::Stopped);
    float out[2 * 10];
    EXPECT_EQ(channel->read(out, 10), 0);
    channel->play();
    EXPECT_EQ(channel->read(out, 10), 10);
    // stop() keeps the position: the 100 frames rendered before it were 0 to 99, so playing goes
    // on at frame 100. The read that returned 0 took nothing from the source.
    EXPECT_EQ(out[0], RampSample(100, 0));
    EXPECT_EQ(channel->activity(), ChannelActivity::Playing);
}

TEST(EngineSlides, VolumeSlideIsLinearAndItsSyncFiresAtItsEnd)
{
    Engine engine(Offline());
    auto mixer = engine.createMixer({48000, 1}, {});
    auto channel = Ramp(engine, 48000, 48000, 1, RampKind::Constant);
    ASSERT_TRUE(mixer->addChannel(channel));
    std::vector<SyncEvent> done;
    channel->setSync({SyncKind::SlideDone, 0, SyncDelivery::Queued, true}, [&](const SyncEvent& e) { done.push_back(e); });
    // 500 ms at 48000 Hz are 24000 frames, so the volume falls by 1/24000 per frame: about 0.5 at
    // frame 11999, a trace above zero at 23998, and exactly 0 at 24000, the frame the sync
    // reports.
    channel->slideAttribute(ChannelAttribute::Volume, 0.0f, 500);
    EXPECT_TRUE(channel->sliding(ChannelAttribute::Volume));

    const std::vector<float> out = Render(*mixer, 30000, 1000);
    engine.dispatchEvents();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].mixFrame, 24000);
    EXPECT_NEAR(At(out, 1, 11999), 0.5f, 1e-3f);
    EXPECT_GT(At(out, 1, 23998), 0.0f);
    EXPECT_EQ(At(out, 1, 24000), 0.0f);
    EXPECT_EQ(At(out, 1, 29999), 0.0f);
    EXPECT_FALSE(channel->sliding(ChannelAttribute::Volume));
    EXPECT_EQ(channel->attribute(ChannelAttribute::Volume), 0.0f);
}

TEST(EngineSlides, SetCancelsASlide)
{
    Engine engine(Offline());
    auto channel = Ramp(engine, 48000, 48000, 1, RampKind::Constant);
    int slideDone = 0;
    channel->setSync({SyncKind::SlideDone, 0, SyncDelivery::Mixtime, false}, [&](const SyncEvent&) { ++slideDone; });
    channel->slideAttribute(ChannelAttribute::Volume, 0.0f, 1000);
    Render(*channel, 4800);
    // A tenth of the slide has played when the volume is set. The set takes the slide's place, so
    // no SlideDone follows although the next render runs on to where the slide would have ended.
    channel->setAttribute(ChannelAttribute::Volume, 0.25f);
    const std::vector<float> out = Render(*channel, 48000);
    EXPECT_EQ(slideDone, 0);
    EXPECT_EQ(out.back(), 0.25f);
}

TEST(EngineRemoval, RemovedSyncAndDspAreNeverCalled)
{
    Engine engine(Offline());
    auto channel = Ramp(engine, 48000);
    int syncCalls = 0, dspCalls = 0, kept = 0;
    const SyncId sync = channel->setSync({SyncKind::Position, 100, SyncDelivery::Mixtime, false},
                                         [&](const SyncEvent&) { ++syncCalls; });
    const SyncId queued = channel->setSync({SyncKind::Position, 100, SyncDelivery::Queued, false},
                                           [&](const SyncEvent&) { ++syncCalls; });
    auto dsp = channel->addDsp([&](float*, int, const ProcessContext&, float*) { ++dspCalls; }, 0);
    auto other = channel->addDsp([&](float*, int, const ProcessContext&, float*) { ++kept; }, 0);
    ASSERT_TRUE(dsp && other);
    Render(*channel, 200);
    EXPECT_EQ(syncCalls, 1);  // the mixtime one; the queued one waits
    ASSERT_TRUE(channel->removeSync(sync));
    // This sync raised its event in the render above, and the event is still in the queue.
    // Removing the sync has to stop that event from being delivered as well.
    ASSERT_TRUE(channel->removeSync(queued));
    ASSERT_TRUE(channel->removeProcessor(dsp.get()));
    const int dspBefore = dspCalls;
    ASSERT_TRUE(channel->setPosition(0));
    Render(*channel, 2000);
    engine.dispatchEvents();  // the queued event raised before the removal is dropped too
    EXPECT_EQ(syncCalls, 1);
    EXPECT_EQ(dspCalls, dspBefore);
    EXPECT_GT(kept, dspBefore);
    EXPECT_FALSE(channel->removeSync(sync));
}

TEST(EngineRemoval, SyncRemovingItselfFromItsMixtimeCallback)
{
    Engine engine(Offline());
    auto channel = Ramp(engine, 48000);
    int calls = 0;
    SyncId self = 0;
    // The callback reads self by reference when it fires, during Render(), so the returned id has
    // been assigned by then. The channel has to bear its sync list changing while it is calling
    // from it.
    self = channel->setSync({SyncKind::Position, 10, SyncDelivery::Mixtime, false}, [&](const SyncEvent&) {
        ++calls;
        channel->removeSync(self);
    });
    Render(*channel, 100);
    channel->setPosition(0);
    Render(*channel, 100);
    EXPECT_EQ(calls, 1);
}

TEST(EngineProcessors, RunInPriorityOrderOnTheChannelPosition)
{
    Engine engine(Offline());
    auto channel = Ramp(engine, 48000, 48000, 1, RampKind::Constant);
    std::vector<int> order;
    std::int64_t lastPosition = -1;
    // The two procedures don't commute, so the result tells their order: tripling first gives 4,
    // adding first would give (1 + 1) * 3 = 6. The one added second has the higher priority, which
    // shows that the order of adding doesn't decide.
    channel->addDsp([&](float* io, int n, const ProcessContext&, float*) { order.push_back(1); for (int i = 0; i < n; ++i) io[i] += 1.0f; }, -5);
    channel->addDsp([&](float* io, int n, const ProcessContext& c, float*) { order.push_back(2); lastPosition = c.position; for (int i = 0; i < n; ++i) io[i] *= 3.0f; }, 10);
    const std::vector<float> out = Render(*channel, 1000, 250);
    // Higher priority first: (1 * 3) + 1.
    EXPECT_EQ(out[0], 4.0f);
    EXPECT_EQ(order.front(), 2);
    EXPECT_EQ(order[1], 1);
    // A procedure gets the position at which its block starts: the four blocks of 250 begin at 0,
    // 250, 500 and 750.
    EXPECT_EQ(lastPosition, 750);
}

// Processors change places in one version of the channel's plan: what a pull runs is the old
// order or the new one. Moves that name a processor the channel does not have change nothing.
TEST(EngineProcessors, MoveChangesTheOrderInOneStep)
{
    Engine engine(Offline());
    auto channel = Ramp(engine, 48000, 48000, 1, RampKind::Constant);
    auto add = channel->addDsp([](float* io, int n, const ProcessContext&, float*) { for (int i = 0; i < n; ++i) io[i] += 1.0f; }, 0);
    auto triple = channel->addDsp([](float* io, int n, const ProcessContext&, float*) { for (int i = 0; i < n; ++i) io[i] *= 3.0f; }, -3);
    auto halve = channel->addDsp([](float* io, int n, const ProcessContext&, float*) { for (int i = 0; i < n; ++i) io[i] *= 0.5f; }, -6);
    ASSERT_TRUE(add && triple && halve);
    auto other = Ramp(engine, 100);
    auto foreign = other->addDsp([](float*, int, const ProcessContext&, float*) {}, 0);
    ASSERT_TRUE(foreign);
    struct Case {
        const char* what;
        std::vector<Channel::ProcessorMove> moves;
        bool accepted;
        ErrorCode error;
        float expected;  // of an input of 1
    };
    // The cases build on each other, since the channel keeps the order that the last accepted move
    // left. The two refused moves must still give the 2.5 of the case before them. Had one of them
    // moved add ahead before failing, the result would be (1 + 1) * 0.5 * 3 = 3.
    const Case cases[] = {
        {"as added", {}, true, ErrorCode::Ok, (1 + 1) * 3 * 0.5f},
        {"halve first, add last", {{halve.get(), 0}, {add.get(), -6}, {triple.get(), -3}}, true, ErrorCode::Ok,
         (1 * 0.5f * 3) + 1},
        {"a processor of another channel", {{add.get(), 5}, {foreign.get(), 9}}, false, ErrorCode::Handle,
         (1 * 0.5f * 3) + 1},
        {"the same processor twice", {{add.get(), 5}, {add.get(), 9}}, false, ErrorCode::IllegalParam,
         (1 * 0.5f * 3) + 1},
        {"equal priorities keep the order given", {{triple.get(), 1}, {add.get(), 1}}, true, ErrorCode::Ok,
         (1 * 3 + 1) * 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.moves.empty()) {
            SetLastError(ErrorCode::Ok);
            EXPECT_EQ(channel->moveProcessors(c.moves), c.accepted);
            EXPECT_EQ(LastError(), c.error);
        }
        // In the last case halve still has priority 0 from the second one, so it runs after the
        // two at priority 1: (1 * 3 + 1) * 0.5 = 2.
        EXPECT_EQ(Render(*channel, 10, 10)[5], c.expected);
    }
}

TEST(EngineProcessors, GainEnvelopeAndDelayEffects)
{
    Engine engine(Offline());
    auto channel = Ramp(engine, 48000, 1000, 1, RampKind::Constant);
    auto envelope = std::make_shared<EnvelopeEffect>();
    envelope->setNodes({{0.0, 0.0f}, {1.0, 1.0f}});
    auto gain = std::make_shared<GainEffect>();
    gain->setGain(0.5f);
    auto delay = std::make_shared<DelayEffect>(0.01);  // 10 frames at 1 kHz
    // The order is envelope, delay, gain. With the delay after the envelope, a frame comes out
    // with the envelope value of ten frames earlier; the other way round, frame 100 would carry
    // 0.100 instead of 0.090.
    ASSERT_TRUE(channel->addProcessor(envelope, 3));
    ASSERT_TRUE(channel->addProcessor(delay, 2));
    ASSERT_TRUE(channel->addProcessor(gain, 1));
    Render(*channel, 100);  // the gain ramps to 0.5 in the first block only
    const std::vector<float> out = Render(*channel, 1500, 100);
    // Frame 100 + f carries the envelope of frame 90 + f, halved.
    EXPECT_NEAR(out[0], 0.5f * 0.090f, 1e-6f);
    EXPECT_NEAR(out[400], 0.5f * 0.490f, 1e-6f);
    // Frame 1500 carries frame 1490, which lies past the last node at 1.0 s, or frame 1000. The
    // envelope holds its last value there, 1, and the gain halves it.
    EXPECT_NEAR(out[1400], 0.5f, 1e-6f);
}

// The tempo sets the rendered length alone, and the pitch moves the tone by its semitones
// whatever the tempo and keeps its level: a stage that read at the wrong speed, lost or doubled
// material, or filtered the tone away shows here.
TEST(EngineTempo, TempoSetsTheLengthAndPitchTheToneAtItsLevel)
{
    Engine engine(Offline());
    const std::int64_t frames = 96000;
    struct Case {
        float tempo;
        float pitch;
    };
    for (const Case& c : {Case{10.0f, 0.0f}, Case{-20.0f, 0.0f}, Case{0.0f, 12.0f}, Case{0.0f, -12.0f}, Case{0.0f, 3.0f},
                          Case{25.0f, 7.0f}, Case{-30.0f, -5.0f}, Case{0.0f, 0.0f}}) {
        SCOPED_TRACE(::testing::Message() << "tempo " << c.tempo << " pitch " << c.pitch);
        // The callback refers to cursor, so it is declared ahead of the channels and outlives
        // them. Once it reaches 96000 the count becomes 0, and the source is at its end.
        std::int64_t cursor = 0;
        auto source = engine.createCallbackChannel({48000, 1}, [&](float* out, std::int64_t n) {
            const std::int64_t count = std::min(n, frames - cursor);
            for (std::int64_t i = 0; i < count; ++i)
                out[i] = 0.5f * float(std::sin(2 * M_PI * 440.0 * double(cursor + i) / 48000.0));
            cursor += count;
            return count;
        });
        auto tempo = engine.createTempoChannel(source);
        tempo->setAttribute(ChannelAttribute::Tempo, c.tempo);
        tempo->setAttribute(ChannelAttribute::Pitch, c.pitch);
        // Four times the source's length is just a ceiling that lets the channel run to its end;
        // the longest case, tempo -30, gives about 137143 frames.
        const std::vector<float> out = Render(*tempo, 4 * frames, 1024);
        // The tempo is a change in percent: 25 divides the length by 1.25, giving 76800 frames,
        // and -20 divides it by 0.8, giving 120000. The pitch has no part in this, because it must
        // not change the length.
        const double length = double(frames) / (1.0 + c.tempo / 100.0);
        EXPECT_NEAR(double(out.size()), length, length * 0.01);
        // Positions stay in the source's frames.
        EXPECT_NEAR(double(tempo->position()), double(frames), double(frames) * 0.01);
        EXPECT_TRUE(tempo->ended());
        ASSERT_GT(out.size(), 40000u);
        // The middle half: rising zero crossings give the frequency, the mean square the level.
        const std::size_t from = out.size() / 4, to = out.size() * 3 / 4;
        int crossings = 0;
        double power = 0;
        for (std::size_t i = from; i < to; ++i) {
            crossings += out[i - 1] < 0 && out[i] >= 0 ? 1 : 0;
            power += double(out[i]) * out[i];
        }
        const double hertz = crossings * 48000.0 / double(to - from);
        // Twelve semitones double the frequency: pitch 12 gives 880 Hz, -12 gives 220 Hz and 7
        // about 659 Hz. The window is 0.8 s or longer, so counting one crossing more or less stays
        // within the 1 % allowed.
        const double expected = 440.0 * std::exp2(double(c.pitch) / 12.0);
        EXPECT_NEAR(hertz, expected, expected * 0.01);
        EXPECT_NEAR(std::sqrt(power / double(to - from)), 0.5 / std::sqrt(2.0), 0.05);
    }
}

// A pitch moved while it plays and brought back: the material already taken or made for the
// moved pitch still plays, and is counted at the speed it is read at, so the tone lasts to the
// end of the render instead of the end being made up with silence.
TEST(EngineTempo, PitchBroughtBackWhilePlayingLosesNoMaterial)
{
    Engine engine(Offline());
    const std::int64_t frames = 96000;
    for (const float pitch : {3.0f, -3.0f, 7.0f, 12.0f, -12.0f}) {
        SCOPED_TRACE(::testing::Message() << "pitch " << pitch);
        std::int64_t cursor = 0;
        auto source = engine.createCallbackChannel({48000, 1}, [&](float* out, std::int64_t n) {
            const std::int64_t count = std::min(n, frames - cursor);
            for (std::int64_t i = 0; i < count; ++i)
                out[i] = 0.5f * float(std::sin(2 * M_PI * 440.0 * double(cursor + i) / 48000.0));
            cursor += count;
            return count;
        });
        auto tempo = engine.createTempoChannel(source);
        std::vector<float> out = Render(*tempo, 20000, 441);
        tempo->setAttribute(ChannelAttribute::Pitch, pitch);
        const std::vector<float> moved = Render(*tempo, 30000, 441);
        tempo->setAttribute(ChannelAttribute::Pitch, 0.0f);
        // This render runs to the end of the source. The three parts are then joined and must add
        // up to the source's 96000 frames within 2 %, which is 1920.
        const std::vector<float> back = Render(*tempo, 4 * frames, 441);
        out.insert(out.end(), moved.begin(), moved.end());
        out.insert(out.end(), back.begin(), back.end());
        EXPECT_TRUE(tempo->ended());
        // What the stretcher had made before a move plays at the new pitch, a little shorter or
        // longer.
        EXPECT_NEAR(double(out.size()), double(frames), double(frames) * 0.02);
        // The search runs backwards for the last sample above 0.05. In a 440 Hz tone of amplitude
        // 0.5 the quieter samples lie around the zero crossings, just a few frames at a time, so a
        // distance of 100 or more means that silence was added.
        const auto audible = std::find_if(out.rbegin(), out.rend(), [](float iSample) { return std::abs(iSample) > 0.05f; });
        const std::int64_t silentEnd = audible - out.rbegin();
        EXPECT_LT(silentEnd, 100) << "the tone ends that many frames before the render";
    }
}

TEST(EngineDecode, SeekIsSampleExactOfflineAndWithReadAhead)
{
    for (EngineMode mode : {EngineMode::Offline, EngineMode::Realtime}) {
        EngineOptions options;
        options.mode = mode;
        options.blockFrames = 1000;
        Engine engine(options);
        auto channel = Ramp(engine, 100000);
        EXPECT_EQ(channel->lengthFrames(), 100000);
        EXPECT_EQ(channel->tags().value(QStringLiteral("title")), QStringLiteral("Ramp"));
        ASSERT_TRUE(channel->setPosition(30001));
        EXPECT_EQ(channel->position(), 30001);
        ASSERT_TRUE(channel->waitReady(5000));
        std::vector<float> out;
        // The worker needs a moment for the new position; stalls deliver nothing, never wrong frames.
        for (int tries = 0; tries < 5000 && out.size() < 4000; ++tries) {
            // Asks for just the frames still missing, so the tries add up to 2000 frames, or 4000
            // samples. A render cut short by a stall returns what it got, possibly nothing, and
            // the next try goes on from there.
            std::vector<float> block = Render(*channel, 2000 - std::int64_t(out.size() / 2), 333);
            out.insert(out.end(), block.begin(), block.end());
            if (block.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(out.size(), 4000u);
        for (std::int64_t f = 0; f < 2000; ++f) {
            ASSERT_EQ(At(out, 2, f, 0), RampSample(30001 + f, 0)) << "frame " << f;
            ASSERT_EQ(At(out, 2, f, 1), RampSample(30001 + f, 1)) << "frame " << f;
        }
        EXPECT_EQ(channel->position(), 32001);
        EXPECT_FALSE(channel->setPosition(100001));
        EXPECT_EQ(LastError(), ErrorCode::Position);
    }
}

TEST(EngineDecode, ADecodingErrorEndsTheChannelWithItsMessage)
{
    Engine engine(Offline());
    // The last argument makes the decoder fail at frame 5000 of its 100000. The frames before the
    // damage are still delivered, and the failure shows as an ended channel with a message, not as
    // an exception from the pull.
    auto channel = engine.createDecodeChannel(std::make_unique<RampDecoder>(48000, 2, 100000, RampKind::Ramp, 5000));
    std::int64_t total = Render(*channel, 100000, 1024).size() / 2;
    EXPECT_EQ(total, 5000);
    EXPECT_TRUE(channel->ended());
    EXPECT_EQ(channel->decodeError(), QStringLiteral("damaged frame"));
    EXPECT_THROW(engine.createDecodeChannel(nullptr), std::invalid_argument);
}

TEST(EnginePush, StallsUntilDataAndEndsAfterTheLastFrame)
{
    Engine engine(Offline());
    // The buffer holds 1000 frames, so the second put of 600 finds room for 400 and says so; a
    // caller who needs the other 200 played has to offer them again.
    auto push = engine.createPushChannel({48000, 2}, 1000);
    float frames[2 * 600];
    for (int i = 0; i < 1200; ++i)
        frames[i] = float(i);
    EXPECT_EQ(push->putData(frames, 600), 600);
    EXPECT_EQ(push->putData(frames, 600), 400) << "only what fits";
    float out[2 * 2000];
    EXPECT_EQ(push->read(out, 2000), 1000);
    EXPECT_EQ(out[2 * 600], 0.0f);
    // An empty push channel is stalled, not ended, until endOfData() says that nothing more will
    // come. Even then the frames still in the buffer are read first.
    EXPECT_FALSE(push->ended());
    EXPECT_EQ(push->activity(), ChannelActivity::Stalled);
    push->putData(frames, 10);
    push->endOfData();
    EXPECT_EQ(push->read(out, 2000), 10);
    EXPECT_TRUE(push->ended());
}

TEST(EngineSplit, TwoReadersGetTheSameFrames)
{
    Engine engine(Offline());
    auto source = Ramp(engine, 30000);
    auto a = engine.createSplitChannel(source);
    auto b = engine.createSplitChannel(source);
    ASSERT_TRUE(a && b);
    // Different block sizes, interleaved pulls: each reader still gets every frame once.
    std::vector<float> outA, outB;
    // Reader a takes 700 frames per round and b 300. After 40 rounds a is at 28000 and b at 12000,
    // so 16000 frames have to be kept for the slower one, and the last render of b fetches them.
    for (int round = 0; round < 40; ++round) {
        auto blockA = Render(*a, 700, 700);
        auto blockB = Render(*b, 300, 300);
        outA.insert(outA.end(), blockA.begin(), blockA.end());
        outB.insert(outB.end(), blockB.begin(), blockB.end());
    }
    auto restB = Render(*b, 16000, 1000);
    outB.insert(outB.end(), restB.begin(), restB.end());
    ASSERT_EQ(outA.size(), 56000u);
    ASSERT_GE(outB.size(), outA.size());
    for (std::size_t i = 0; i < outA.size(); ++i)
        ASSERT_EQ(outA[i], outB[i]) << "sample " << i;
    for (std::int64_t f = 0; f < 28000; f += 997)
        ASSERT_EQ(At(outA, 2, f), RampSample(f, 0));
}

TEST(EngineSplit, ResetSlaveAndChannelMap)
{
    Engine engine(Offline());
    auto source = Ramp(engine, 48000);
    auto master = engine.createSplitChannel(source);
    // The map {1} picks the source's second channel, so this reader is mono. The last argument
    // makes it a slave, which lives on what the master has pulled.
    auto slave = engine.createSplitChannel(source, {1}, true);
    ASSERT_TRUE(master && slave);
    EXPECT_EQ(slave->format().channels, 1);
    float out[2 * 1000];
    EXPECT_EQ(slave->read(out, 100), 0) << "a slave never pulls the source";
    EXPECT_EQ(master->read(out, 1000), 1000);
    EXPECT_EQ(slave->available(), 1000);
    EXPECT_EQ(slave->read(out, 1000), 1000);
    EXPECT_EQ(out[0], RampSample(0, 1));
    EXPECT_EQ(master->sourceAvailable(), 1000);
    // Puts the reader 250 frames behind the live end. The source has been pulled up to 1000, so
    // reading goes on at frame 750.
    master->reset(250);
    EXPECT_EQ(master->available(), 250);
    EXPECT_EQ(master->read(out, 10), 10);
    EXPECT_EQ(out[0], RampSample(750, 0));
    // A reader made later starts at the live end.
    auto late = engine.createSplitChannel(source);
    EXPECT_EQ(late->available(), 0);
    EXPECT_EQ(engine.createSplitChannel(source, {2}), nullptr);
    EXPECT_EQ(LastError(), ErrorCode::IllegalParam);
    // A split source cannot also play in a mixer: two pullers would tear it apart.
    auto mixer = engine.createMixer({48000, 2}, {});
    EXPECT_FALSE(mixer->addChannel(source));
    EXPECT_EQ(LastError(), ErrorCode::Already);
}

TEST(EngineRealtimePath, RenderingAFullGraphDoesNotAllocate)
{
    Engine engine(Offline());
    auto mixer = engine.createMixer({48000, 2}, {});
    std::vector<std::shared_ptr<Channel>> keep;
    // The four channels take different paths: the last is mono and downmixed, and the start delays
    // are 0, 1000, 2000 and 3000 frames.
    for (int i = 0; i < 4; ++i) {
        auto channel = Ramp(engine, 96000, 48000, i == 3 ? 1 : 2);
        MixerChannelOptions options;
        options.startDelay = 1000 * i;
        options.downmix = i == 3;
        ASSERT_TRUE(mixer->addChannel(channel, options));
        mixer->setChannelEnvelope(channel.get(), {{0, 0.0f}, {4800, 1.0f}});
        channel->setSync({SyncKind::Position, 24000, SyncDelivery::Queued, false}, [](const SyncEvent&) {});
        channel->setSync({SyncKind::Position, 30000, SyncDelivery::Mixtime, false},
                         [](const SyncEvent&) {});
        channel->slideAttribute(ChannelAttribute::Volume, 0.5f, 200);
        keep.push_back(channel);
    }
    // The tempo channel plays to its end (the stretcher's tail pushed out), is moved back,
    // changes its tempo and ends again, all inside the guarded render.
    auto tempo = engine.createTempoChannel(Ramp(engine, 24000));
    tempo->setAttribute(ChannelAttribute::Tempo, 7.0f);
    ASSERT_TRUE(mixer->addChannel(tempo));
    auto envelope = std::make_shared<EnvelopeEffect>();
    envelope->setNodes({{0.0, 1.0f}, {2.0, 0.5f}});
    ASSERT_TRUE(keep[0]->addProcessor(envelope, 0));
    ASSERT_TRUE(keep[1]->addProcessor(std::make_shared<DelayEffect>(0.25), 0));
    // The scratch buffer is working room handed to the procedure, filled here with n * c.channels
    // samples; it spares the procedure an allocation of its own.
    ASSERT_TRUE(keep[2]->addDsp([](float* io, int n, const ProcessContext& c, float* scratch) {
        std::copy_n(io, n * c.channels, scratch);
    }, 0));
    auto split = engine.createSplitChannel(mixer);
    auto outer = engine.createMixer({44100, 2}, {});  // a resampled path too
    ASSERT_TRUE(outer->addChannel(split));

    // The count is taken after the setup, and what matters is its growth. The vectors that
    // Render() returns don't add to it, because the guard counts allocations made inside a pull.
    const std::uint64_t before = RealtimeAllocations();
    Render(*outer, 22050, 441);
    EXPECT_TRUE(tempo->ended()) << "the tempo channel did not reach its end: its tail was not proven";
    // From 12000 half the source is left, which lasts 15000 mixer frames at tempo -20. The four
    // renders that follow add up to 35280 frames, or 38400 mixer frames, so the channel reaches
    // its end a second time.
    ASSERT_TRUE(mixer->setChannelPosition(tempo.get(), 12000));
    tempo->setAttribute(ChannelAttribute::Tempo, -20.0f);
    Render(*outer, 4410, 441);
    // A pitch change while it plays, up, back to unchanged (the stage is left and bypassed) and
    // then down.
    tempo->setAttribute(ChannelAttribute::Pitch, 3.0f);
    Render(*outer, 4410, 441);
    tempo->setAttribute(ChannelAttribute::Pitch, 0.0f);
    Render(*outer, 4410, 441);
    tempo->setAttribute(ChannelAttribute::Pitch, -2.5f);
    Render(*outer, 22050, 441);
    EXPECT_TRUE(tempo->ended());
    EXPECT_EQ(RealtimeAllocations() - before, 0u);
    // The queued syncs at 24000 must have fired during the guarded renders. With nothing to
    // dispatch, the raising of queued events would not have been part of the measurement.
    EXPECT_GT(engine.dispatchEvents(), 0);

    // The guard itself: a procedure that allocates is caught.
    auto careless = Ramp(engine, 4800);
    careless->addDsp([](float*, int, const ProcessContext&, float*) { std::vector<float> waste(64); (void)waste; }, 0);
    const std::uint64_t beforeCareless = RealtimeAllocations();
    Render(*careless, 960);
    EXPECT_GT(RealtimeAllocations() - beforeCareless, 0u);
}

// The guard must see every way code in a pull can allocate, or a clean render proves nothing.
// Each form is called through a volatile pointer so the compiler cannot drop the pair.
TEST(EngineAllocationGuard, CountsEveryFormOfAllocationInsideAPull)
{
    struct Form {
        const char* name;
        bool viaMalloc;  // a C allocator entry point rather than an operator new form
        void (*allocateAndFree)();
    };
    // Static, because the table needs plain function pointers and a lambda that captures can't
    // become one. The volatile store makes each address visible outside its call, so the pairs
    // can't be removed as unused.
    static void* volatile sink = nullptr;
    // Memory is given back by the form that matches its allocation, since mixing them is
    // undefined, and aligned_alloc gets a size that is a multiple of its alignment. The QList
    // entry counts as a C one because Qt's containers get their memory from malloc.
    const Form forms[] = {
        {"new", false, [] { sink = ::operator new(24); ::operator delete(sink); }},
        {"new[]", false, [] { sink = ::operator new[](24); ::operator delete[](sink); }},
        {"nothrow new", false, [] { sink = ::operator new(24, std::nothrow); ::operator delete(sink, std::nothrow); }},
        {"nothrow new[]", false,
         [] { sink = ::operator new[](24, std::nothrow); ::operator delete[](sink, std::nothrow); }},
        {"aligned new", false,
         [] { sink = ::operator new(24, std::align_val_t(64)); ::operator delete(sink, std::align_val_t(64)); }},
        {"aligned nothrow new", false,
         [] {
             sink = ::operator new(24, std::align_val_t(64), std::nothrow);
             ::operator delete(sink, std::align_val_t(64), std::nothrow);
         }},
        {"aligned nothrow new[]", false,
         [] {
             sink = ::operator new[](24, std::align_val_t(64), std::nothrow);
             ::operator delete[](sink, std::align_val_t(64), std::nothrow);
         }},
        {"malloc", true, [] { sink = std::malloc(24); std::free(sink); }},
        {"calloc", true, [] { sink = std::calloc(3, 8); std::free(sink); }},
        {"realloc", true, [] { sink = std::realloc(nullptr, 24); std::free(sink); }},
        {"aligned_alloc", true, [] { sink = std::aligned_alloc(64, 64); std::free(sink); }},
        {"posix_memalign", true,
         [] {
             // posix_memalign() writes through a void**, which the address of the volatile sink is
             // not. If it fails, p is still null and free() does nothing.
             void* p = nullptr;
             if (posix_memalign(&p, 64, 24) == 0)
                 sink = p;
             std::free(p);
         }},
        {"QList append", true, [] { QList<int> list; list.append(1); sink = list.data(); }},
    };
    const bool countsMalloc = GuardCountsMalloc();
    if (!countsMalloc)
        std::cout << "[ NOTE     ] a sanitizer owns malloc in this build: the allocation guard counts only the "
                     "operator new forms\n";
    for (const Form& form : forms) {
        if (form.viaMalloc && !countsMalloc)
            continue;
        void (*volatile call)() = form.allocateAndFree;
        std::uint64_t inside = 0;
        {
            // Marks the thread as being inside a pull until the block ends. The growth is stored
            // in inside and checked after the block, so whatever the test framework allocates is
            // not part of the measurement.
            RealtimeScope pull;
            const std::uint64_t before = RealtimeAllocations();
            call();
            inside = RealtimeAllocations() - before;
        }
        EXPECT_GT(inside, 0u) << form.name << " inside a pull was not counted";
        // The same call without the scope must leave the count alone, or ordinary code around a
        // pull would be charged to the pull.
        const std::uint64_t before = RealtimeAllocations();
        call();
        EXPECT_EQ(RealtimeAllocations() - before, 0u) << form.name << " outside a pull was counted";
    }
}
