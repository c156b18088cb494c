// Mixers rendered offline: start delays and lengths, envelopes, matrices, pausing, ending,
// letting channels go, sample-rate conversion, and playing a mixer on a device.
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/engine_output.h"
#include "platform/audio/engine/mixer.h"
#include "test_engine_support.h"

#include <gtest/gtest.h>

#include <cmath>

#include <soxr.h>

using namespace sendalon::audio;
using namespace sendalon::audio::testing;

namespace {

// Every test here builds its engine from these options and then pulls the audio itself, so
// positions and sample values can be checked frame by frame.
EngineOptions MixerOffline()
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    return options;
}

// With the default Constant kind a mono source reads 1.0 on each frame until it ends after
// iFrames, so the mixed sample is the gain itself and a 0.0 means that no source is playing there.
std::shared_ptr<DecodeChannel> Source(Engine& iEngine, std::int64_t iFrames, int iChannels = 1,
                                      RampKind iKind = RampKind::Constant, int iRate = 48000)
{
    return iEngine.createDecodeChannel(std::make_unique<RampDecoder>(iRate, iChannels, iFrames, iKind));
}

}  // namespace

// Source frame 0 must land on mix frame 1000, and a length of 500 makes source frame 499 on mix
// frame 1499 the last one heard. The output is interleaved stereo, so frame f, channel c is sample
// 2 * f + c.
TEST(MixerTiming, StartDelayAndLengthPlaceTheChannelOnItsFrames)
{
    Engine engine(MixerOffline());
    auto mixer = engine.createMixer({48000, 2}, {});
    auto channel = Source(engine, 48000, 2, RampKind::Ramp);
    std::vector<SyncEvent> ends;
    // A queued sync is delivered by dispatchEvents(), not during the pull, so the list is checked
    // only after that call.
    channel->setSync({SyncKind::End, 0, SyncDelivery::Queued, false}, [&](const SyncEvent& e) { ends.push_back(e); });
    MixerChannelOptions options;
    options.startDelay = 1000;
    options.length = 500;
    ASSERT_TRUE(mixer->addChannel(channel, options));

    // Neither 1000 nor 1500 is a multiple of 256, so both the start and the end of the channel
    // fall inside a pull and cannot be right merely by landing on a block boundary.
    const std::vector<float> out = Render(*mixer, 3000, 256);
    ASSERT_EQ(out.size(), 6000u);
    EXPECT_EQ(out[2 * 999], 0.0f);
    EXPECT_EQ(out[2 * 999 + 1], 0.0f);
    EXPECT_EQ(out[2 * 1000], RampSample(0, 0));
    EXPECT_EQ(out[2 * 1000 + 1], RampSample(0, 1));
    EXPECT_EQ(out[2 * 1499], RampSample(499, 0));
    EXPECT_EQ(out[2 * 1500 + 1], 0.0f);
    EXPECT_EQ(mixer->channelPosition(channel.get()), 500);
    engine.dispatchEvents();
    ASSERT_EQ(ends.size(), 1u) << "reaching the length in the mix is the channel's end there";
    // The event's mix frame is the one after the last frame played: 1000 of delay plus 500 of
    // length.
    EXPECT_EQ(ends[0].mixFrame, 1500);
}

TEST(MixerEnvelope, GainsAtAndBetweenItsPoints)
{
    Engine engine(MixerOffline());
    auto mixer = engine.createMixer({48000, 1}, {});
    auto channel = Source(engine, 48000);
    ASSERT_TRUE(mixer->addChannel(channel));
    // The nodes are handed over out of order on purpose; the gains below hold only if they are
    // taken by frame. Frame 1500 lies halfway from 1.0 at 1000 to 0.5 at 2000, hence 0.75, and
    // after the last node its gain holds.
    ASSERT_TRUE(mixer->setChannelEnvelope(channel.get(), {{2000, 0.5f}, {0, 0.0f}, {1000, 1.0f}}));
    const std::vector<float> out = Render(*mixer, 3000, 300);
    struct Point {
        std::int64_t frame;
        float gain;
    };
    for (const Point& p : {Point{0, 0.0f}, Point{500, 0.5f}, Point{1000, 1.0f}, Point{1500, 0.75f}, Point{2000, 0.5f},
                           Point{2999, 0.5f}})
        EXPECT_NEAR(out[std::size_t(p.frame)], p.gain, 1e-6f) << "frame " << p.frame;
    // The envelope's position runs on past its last node at 2000, counting the frames mixed.
    EXPECT_EQ(mixer->channelEnvelopePosition(channel.get()), 3000);

    // Moving the envelope's position: from here on the gain is the one at frame 1000.
    ASSERT_TRUE(mixer->setChannelEnvelopePosition(channel.get(), 1000));
    // Without the move the gain would still be the 0.5 held after the last node, so reading 1.0
    // proves that the new position took effect on the very next frame.
    EXPECT_NEAR(Render(*mixer, 1, 1)[0], 1.0f, 1e-6f);
    // An empty node list takes the envelope away, after which moving its position has to fail.
    ASSERT_TRUE(mixer->setChannelEnvelope(channel.get(), {}));
    EXPECT_FALSE(mixer->setChannelEnvelopePosition(channel.get(), 0)) << "no envelope to move";
}

// Flat stretches of an envelope are scaled as one run (unity not at all) and only slopes per
// frame: wherever a pull cuts the stretches, the samples are the same, a flat level is exact,
// and a step (two nodes on one frame) takes effect on its frame.
TEST(MixerEnvelope, StretchesAndSlopesWhereverAPullCutsThem)
{
    // Gain 0 holds before frame 100, rises to 1 at 400, stays there until the step down to 0.25 at
    // 900, holds until 1300 and falls to 0 at 1700. Of two nodes on one frame, the later in the
    // list gives that frame its gain.
    const std::vector<EnvelopeNode> nodes = {{100, 0.0f}, {400, 1.0f}, {900, 1.0f}, {900, 0.25f}, {1300, 0.25f}, {1700, 0.0f}};
    // A new engine, mixer and source for each pull size make every rendering start at source frame
    // 0 and envelope frame 0, so only the size of the pulls differs.
    const auto render = [&](std::int64_t iPull) {
        Engine engine(MixerOffline());
        auto mixer = engine.createMixer({48000, 2}, {});
        auto channel = Source(engine, 48000, 2, RampKind::Ramp);
        EXPECT_TRUE(mixer->addChannel(channel));
        EXPECT_TRUE(mixer->setChannelEnvelope(channel.get(), nodes));
        return Render(*mixer, 2000, iPull);
    };
    // Pulls of one frame serve as the reference, since no stretch can then be handled as a longer
    // run.
    const std::vector<float> frameByFrame = render(1);
    ASSERT_EQ(frameByFrame.size(), 4000u);
    // The comparison is exact, so a slope's gain must not depend on where a pull began, as a
    // running sum of steps could. Pulls of 399 make the second one start on frame 399, the last of
    // the rising slope, and 4096 covers all 2000 frames at once.
    for (const std::int64_t pull : {7, 256, 399, 4096})
        EXPECT_TRUE(render(pull) == frameByFrame) << "pulls of " << pull << " frames";

    const auto sample = [&](std::int64_t iFrame, int iChannel) { return frameByFrame[std::size_t(2 * iFrame + iChannel)]; };
    for (const std::int64_t frame : {0, 50, 100, 1700, 1999})
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(sample(frame, c), 0.0f) << "frame " << frame;
    for (const std::int64_t frame : {400, 650, 899})
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(sample(frame, c), RampSample(frame, c)) << "unity at frame " << frame;
    // Scaling by 0.25 changes only the exponent of a float, so exact equality is a fair demand
    // here, while the slopes below need a tolerance.
    for (const std::int64_t frame : {900, 1100, 1300})
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(sample(frame, c), RampSample(frame, c) * 0.25f) << "a quarter at frame " << frame;
    // Frame 101 is one step into a rise of 300 frames, hence 1/300. Frame 1500 is halfway down
    // from 0.25 at 1300 to 0 at 1700, hence 0.125.
    for (const auto& [frame, gain] : {std::pair<std::int64_t, float>{101, 1.0f / 300}, {250, 0.5f}, {399, 299.0f / 300},
                                      {1500, 0.125f}})
        EXPECT_NEAR(sample(frame, 1), RampSample(frame, 1) * gain, 1e-6f) << "slope at frame " << frame;
}

// Without options, channels are matched by index: surplus mixer channels stay silent and surplus
// source channels are dropped. With downmix, stereo into mono gives the mean, (1 + 0.5) / 2 =
// 0.75, and mono is copied to both sides.
TEST(MixerLayout, PlainMatrixAndDownmixJoins)
{
    Engine engine(MixerOffline());
    struct Case {
        int sourceChannels;
        int mixerChannels;
        MixerChannelOptions options;
        std::vector<float> expected;  // the first mixed frame
    };
    // Source channel c carries 1 / (c + 1).
    MixerChannelOptions downmix;
    downmix.downmix = true;
    MixerChannelOptions matrix;
    // The matrix has one row per mixer channel and one column per source channel. For a source of
    // {1, 0.5} the rows {0, 1}, {1, 0} and {0.5, 0.5} give 0.5, 1 and 0.75.
    matrix.matrix = {0, 1, 1, 0, 0.5f, 0.5f};  // swap, and a mono sum on the third channel
    const std::vector<Case> cases = {
        {2, 2, {}, {1.0f, 0.5f}},
        {2, 4, {}, {1.0f, 0.5f, 0.0f, 0.0f}},
        {4, 2, {}, {1.0f, 0.5f}},
        {2, 1, downmix, {0.75f}},
        {1, 2, downmix, {1.0f, 1.0f}},
        {2, 3, matrix, {0.5f, 1.0f, 0.75f}},
    };
    for (const Case& c : cases) {
        auto mixer = engine.createMixer({48000, c.mixerChannels}, {});
        // The capture copies the whole case into the callback, which therefore does not depend on
        // the loop variable. It fills every frame asked for, so this source does not end.
        auto source = engine.createCallbackChannel({48000, c.sourceChannels}, [=](float* out, std::int64_t n) {
            for (std::int64_t f = 0; f < n; ++f)
                for (int ch = 0; ch < c.sourceChannels; ++ch)
                    out[f * c.sourceChannels + ch] = 1.0f / float(ch + 1);
            return n;
        });
        ASSERT_TRUE(mixer->addChannel(source, c.options));
        const std::vector<float> out = Render(*mixer, 4, 4);
        for (int ch = 0; ch < c.mixerChannels; ++ch)
            EXPECT_NEAR(out[std::size_t(ch)], c.expected[std::size_t(ch)], 1e-6f)
                << c.sourceChannels << " into " << c.mixerChannels << ", channel " << ch;
    }
    auto mixer = engine.createMixer({48000, 2}, {});
    MixerChannelOptions wrong;
    // Stereo into stereo needs 2 * 2 = 4 gains; a matrix of three must be refused rather than
    // filled up.
    wrong.matrix = {1, 0, 0};
    EXPECT_FALSE(mixer->addChannel(Source(engine, 10, 2), wrong));
    EXPECT_EQ(LastError(), ErrorCode::IllegalParam);
}

// While the channel is paused the mixer still delivers its 1000 frames, as silence, but the source
// is not read, so resuming starts at source frame 0 and skips nothing.
TEST(MixerTransport, PausedChannelsHoldTheirPlace)
{
    Engine engine(MixerOffline());
    auto mixer = engine.createMixer({48000, 2}, {});
    auto channel = Source(engine, 48000, 2, RampKind::Ramp);
    MixerChannelOptions options;
    options.paused = true;
    ASSERT_TRUE(mixer->addChannel(channel, options));
    EXPECT_TRUE(mixer->channelPaused(channel.get()));
    std::vector<float> out = Render(*mixer, 1000);
    EXPECT_EQ(out[2 * 999], 0.0f);
    EXPECT_EQ(channel->position(), 0);
    ASSERT_TRUE(mixer->setChannelPaused(channel.get(), false));
    out = Render(*mixer, 1000);
    EXPECT_EQ(out[0], RampSample(0, 0));
    ASSERT_TRUE(mixer->setChannelPosition(channel.get(), 20000));
    out = Render(*mixer, 10);
    EXPECT_EQ(out[0], RampSample(20000, 0));
    ASSERT_TRUE(mixer->removeChannel(channel.get()));
    EXPECT_FALSE(mixer->hasChannel(channel.get()));
    out = Render(*mixer, 10);
    EXPECT_EQ(out[0], 0.0f);
    // The seek to 20000 and the 10 frames rendered after it give 20010; the 10 frames pulled after
    // the removal must not add to that.
    EXPECT_EQ(channel->position(), 20010) << "a removed channel is not read";
    // Free again, it may join another mixer.
    auto other = engine.createMixer({48000, 2}, {});
    EXPECT_TRUE(other->addChannel(channel));
    // A channel belongs to one mixer at a time, so the first mixer must refuse it while the other
    // has it.
    EXPECT_FALSE(mixer->addChannel(channel));
}

// The sources cover frames 0 to 699 and 1000 to 1233. The ending mixer must get across the silent
// gap between them, because a source still waiting for its start delay counts as not finished, and
// then stop after 1234 frames.
TEST(MixerEnd, EndsWithItsLastSourceOrPlaysOnInSilence)
{
    Engine engine(MixerOffline());
    MixerOptions ending;
    ending.endsWithSources = true;
    auto finite = engine.createMixer({48000, 1}, ending);
    auto endless = engine.createMixer({48000, 1}, {});
    std::vector<SyncEvent> ends;
    finite->setSync({SyncKind::End, 0, SyncDelivery::Queued, false}, [&](const SyncEvent& e) { ends.push_back(e); });
    // Each mixer gets sources of its own, since a channel cannot be in two mixers.
    for (auto& mixer : {finite, endless}) {
        ASSERT_TRUE(mixer->addChannel(Source(engine, 700)));
        MixerChannelOptions later;
        later.startDelay = 1000;
        ASSERT_TRUE(mixer->addChannel(Source(engine, 234), later));
    }
    // Render asks for 5000 frames but returns only those delivered, so the size of the result
    // shows where the mixer ended.
    EXPECT_EQ(Render(*finite, 5000, 512).size(), 1234u);
    EXPECT_TRUE(finite->ended());
    const std::vector<float> out = Render(*endless, 5000, 512);
    EXPECT_EQ(out.size(), 5000u);
    EXPECT_EQ(out[800], 0.0f);
    EXPECT_EQ(out[1233], 1.0f);
    EXPECT_EQ(out[4999], 0.0f);
    EXPECT_FALSE(endless->ended());
    engine.dispatchEvents();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].position, 1234);
    EXPECT_EQ(endless->activeChannelCount(), 0);
}

TEST(MixerEnd, AutoFreeLetsTheChannelGo)
{
    Engine engine(MixerOffline());
    auto mixer = engine.createMixer({48000, 1}, {});
    auto channel = Source(engine, 100);
    std::weak_ptr<Channel> watch = channel;
    MixerChannelOptions options;
    options.autoFree = true;
    // Moving the pointer in leaves the test with only the weak one, so the channel can expire as
    // soon as the mixer lets it go.
    ASSERT_TRUE(mixer->addChannel(std::move(channel), options));
    Render(*mixer, 1000);
    EXPECT_EQ(mixer->channels().size(), 1u) << "let go on the dispatching thread, never in the pull";
    engine.dispatchEvents();
    EXPECT_TRUE(mixer->channels().empty());
    EXPECT_TRUE(watch.expired());
}

TEST(MixerRate, SourcesAtAnotherRateAreConverted)
{
    Engine engine(MixerOffline());
    auto mixer = engine.createMixer({48000, 1}, MixerOptions{true});
    std::int64_t phase = 0;
    auto source = engine.createCallbackChannel({44100, 1}, [&](float* out, std::int64_t n) {
        // The source holds one second, 44100 frames. The callback returns fewer frames than asked
        // for at the end, and then 0, which is how it tells that the source is over.
        const std::int64_t count = std::min<std::int64_t>(n, 44100 - phase);
        for (std::int64_t i = 0; i < count; ++i, ++phase)
            out[i] = 0.5f * float(std::sin(2 * M_PI * 1000.0 * double(phase) / 44100.0));
        return count;
    });
    ASSERT_TRUE(mixer->addChannel(source));
    const std::vector<float> out = Render(*mixer, 96000, 480);
    // One second in must be one second out: twice that is requested, so the mixer has to end with
    // its source, and the length may be off by 48 frames, or 1 ms.
    EXPECT_NEAR(double(out.size()), 48000.0, 48.0);
    // Still a 1 kHz tone of the same level: compare with the ideal at 48 kHz, away from the ends.
    double error = 0, power = 0;
    const std::int64_t lag = 0;
    for (std::size_t i = 4800; i < 43200; ++i) {
        const double ideal = 0.5 * std::sin(2 * M_PI * 1000.0 * double(i - lag) / 48000.0);
        power += ideal * ideal;
        double best = 1e9;
        // The converter's delay is a few frames; take the best alignment near zero.
        for (int shift = -40; shift <= 40; ++shift) {
            const double d = out[i] - 0.5 * std::sin(2 * M_PI * 1000.0 * double(int(i) - shift) / 48000.0);
            best = std::min(best, d * d);
        }
        error += best;
    }
    // This is a ratio of squared values, so 1e-4 allows an error of about 1 percent of the tone's
    // amplitude.
    EXPECT_LT(error / power, 1e-4);
}

// A converted source plays what the converter makes of it from a fresh start, on the same
// frames: from the beginning and again after a seek, without allocating. The converter is never
// cleared while pulling (clearing allocates), so its fresh start is made another way: after
// silence. A frame too many or too few shows at once in these tones; only the first frames of
// the hard onset may differ a little from a fresh converter's.
TEST(MixerRate, ConversionMatchesAFreshConverterAtTheStartAndAfterASeek)
{
    constexpr int kIn = 44100;
    constexpr int kOut = 48000;
    constexpr std::int64_t kSeekTo = 30000;
    // Converts one second of the tones, starting at source frame iFrom, in a single call. 9600
    // output frames stand for only 8820 input frames, so the converter has real input beyond the
    // last compared frame instead of the end of the data.
    auto reference = [](std::int64_t iFrom, std::int64_t iOutFrames) {
        std::vector<float> input(std::size_t(kIn) * 2);
        for (std::size_t f = 0; f < std::size_t(kIn); ++f)
            for (int c = 0; c < 2; ++c)
                input[f * 2 + std::size_t(c)] = ToneSample(iFrom + std::int64_t(f), c, kIn);
        std::vector<float> output(std::size_t(iOutFrames) * 2);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        size_t done = 0;
        // soxr counts lengths in frames per channel, not in samples, so both buffers hold twice
        // the lengths passed and the frames reported as done are doubled for the resize.
        soxr_oneshot(kIn, kOut, 2, input.data(), size_t(kIn), nullptr, output.data(), size_t(iOutFrames), &done,
                     &io, &quality, nullptr);
        output.resize(done * 2);
        return output;
    };
    // An ASSERT that fails in here leaves only this lambda, not the test; it keeps the loop from
    // reading past the shorter buffer.
    auto compare = [](const std::vector<float>& iGot, const std::vector<float>& iWant, std::size_t iFrames) {
        ASSERT_GE(iGot.size(), iFrames * 2);
        ASSERT_GE(iWant.size(), iFrames * 2);
        constexpr std::size_t kOnset = 8;
        double onset = 0, worst = 0;
        // The condition selects which of the two maxima is updated: the first 8 frames, 16
        // samples, go to the onset with its wide tolerance, all later ones to the strict limit.
        for (std::size_t i = 0; i < iFrames * 2; ++i)
            (i < kOnset * 2 ? onset : worst) = std::max(i < kOnset * 2 ? onset : worst, double(std::abs(iGot[i] - iWant[i])));
        EXPECT_LT(onset, 0.05) << "largest difference in the onset";
        EXPECT_LT(worst, 1e-4) << "largest difference after the onset";
    };

    Engine engine(MixerOffline());
    auto mixer = engine.createMixer({kOut, 2}, {});
    // Ten seconds of source keep its end out of reach: the seek to 30000 plus about 8820 frames
    // read stays far below 441000.
    auto source = Source(engine, 10 * kIn, 2, RampKind::Tones, kIn);
    ASSERT_TRUE(mixer->addChannel(source));
    // Read after the channel has joined, so what setting up the conversion allocates is not
    // counted. The reference allocates between the two readings, so the check relies on a counter
    // that leaves out allocations made outside the pulls.
    const std::uint64_t before = RealtimeAllocations();
    compare(Render(*mixer, 9600, 480), reference(0, 9600), 9600);
    // The position is in frames of the source's own rate, the same unit as the reference's iFrom.
    // The next frame pulled must already be the converted frame 30000, with nothing left over from
    // before the seek.
    ASSERT_TRUE(mixer->setChannelPosition(source.get(), kSeekTo));
    compare(Render(*mixer, 9600, 480), reference(kSeekTo, 9600), 9600);
    EXPECT_EQ(RealtimeAllocations() - before, 0u) << "the converter allocated while pulling";
}

namespace {
// An output device that renders when the test says so.
class ManualDevice final : public OutputDevice {
public:
    // The granted format is fixed here and open() ignores what is asked of it, so a test can force
    // a format that differs from the mixer's.
    explicit ManualDevice(DeviceConfig iGranted) : fGranted(iGranted) {}
    void open(const DeviceConfig& iConfig, RenderCallback iRender) override { fRender = std::move(iRender); }
    void start() override { fRunning = true; }
    void stop() override { fRunning = false; }
    DeviceConfig config() const override { return fGranted; }
    std::int64_t framesPlayed() const override { return fPlayed; }
    std::vector<float> period()
    {
        // The buffer starts at 9, a value the mix does not produce, so samples nobody wrote can be
        // told from rendered silence, which is 0.
        std::vector<float> out(std::size_t(fGranted.periodFrames) * std::size_t(fGranted.channels), 9.0f);
        if (fRunning)
            fRender(out.data(), fGranted.periodFrames);
        fPlayed += fGranted.periodFrames;
        return out;
    }

private:
    DeviceConfig fGranted;
    // Set by open() and called by period() while running, so open() has to come before the first
    // period after start().
    RenderCallback fRender;
    bool fRunning = false;
    std::int64_t fPlayed = 0;
};
}  // namespace

TEST(MixerOutput, PlaysTheMixerInTheGrantedFormatWithoutAllocating)
{
    Engine engine(MixerOffline());
    auto mixer = engine.createMixer({48000, 1}, {});
    ASSERT_TRUE(mixer->addChannel(Source(engine, 700)));
    DeviceConfig granted;
    granted.channels = 2;  // the device insists on stereo
    granted.periodFrames = 480;
    ManualDevice device(granted);
    // The empty request leaves the format to the device. The output is declared after the device
    // it drives and is therefore destroyed before it.
    DeviceOutput output(mixer, device, DeviceConfig{});
    output.start();
    const std::uint64_t before = RealtimeAllocations();
    const std::vector<float> first = device.period();
    const std::vector<float> second = device.period();
    EXPECT_EQ(RealtimeAllocations(), before);
    EXPECT_EQ(first[0], 1.0f);
    EXPECT_EQ(first[1], 1.0f) << "mono reaches both channels";
    // The second period starts at mix frame 480, so its frame 219 is source frame 699, the last of
    // 700, and frame 220 is the first without a source.
    EXPECT_EQ(second[2 * 219], 1.0f);
    EXPECT_EQ(second[2 * 220], 0.0f) << "silence, not stale data, after the source";
    EXPECT_EQ(output.framesRendered(), 960);
    EXPECT_EQ(output.underruns(), 0u);
    output.stop();
    // Stopping the output must reach the device's stop(); period() then skips the callback and
    // returns its 9s untouched.
    EXPECT_EQ(device.period()[0], 9.0f) << "a stopped output is not rendered";
}
