// The tempo channel at an item's end and across pitch moves: the tone lasts to the frame the
// channel ends at, and moving the pitch neither clicks nor drops or repeats frames nor reads
// material made for one pitch at another.
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/tempo.h"
#include "test_engine_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace sendalon::audio;
using namespace sendalon::audio::testing;

namespace {

constexpr int kTempoRate = 48000;
constexpr double kTone = 440.0;
constexpr float kLevel = 0.5f;

EngineOptions TempoOffline()
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    return options;
}

// A tempo channel over iFrames frames of a steady mono tone.
std::shared_ptr<TempoChannel> ToneUnderTempo(Engine& iEngine, std::int64_t iFrames)
{
    auto cursor = std::make_shared<std::int64_t>(0);
    auto source = iEngine.createCallbackChannel({kTempoRate, 1}, [cursor, iFrames](float* out, std::int64_t n) {
        const std::int64_t count = std::min(n, iFrames - *cursor);
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = kLevel * float(std::sin(2 * M_PI * kTone * double(*cursor + i) / kTempoRate));
        *cursor += count;
        return count;
    });
    return iEngine.createTempoChannel(source);
}

void Append(std::vector<float>& ioOut, const std::vector<float>& iMore)
{
    ioOut.insert(ioOut.end(), iMore.begin(), iMore.end());
}

// The phase of a tone of iOmega radians per frame at frame iAt, fitted over [iFrom, iTo).
double PhaseAt(const std::vector<float>& iOut, std::int64_t iFrom, std::int64_t iTo, double iOmega, std::int64_t iAt)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::int64_t i = iFrom; i < iTo; ++i) {
        const double s = std::sin(iOmega * double(i - iAt)), c = std::cos(iOmega * double(i - iAt));
        const double y = iOut[std::size_t(i)];
        ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
    }
    // y = a sin + b cos, least squares; then y = A sin(w (i - at) + phase).
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    return std::atan2(b, a);
}

double Wrapped(double iAngle) { return std::remainder(iAngle, 2 * M_PI); }

double LargestStep(const std::vector<float>& iOut, std::int64_t iFrom, std::int64_t iTo)
{
    double largest = 0;
    for (std::int64_t i = iFrom + 1; i < iTo; ++i)
        largest = std::max(largest, double(std::abs(iOut[std::size_t(i)] - iOut[std::size_t(i - 1)])));
    return largest;
}

}  // namespace

// Played to the end, the tone lasts to the last frame the channel delivers before it ends:
// slowing down (or raising the pitch, which makes the stretcher slow down) used to end the
// material up to 18 ms early and play silence to the end, and the next item would have started
// after a hole. The tolerance is 8 frames: near a zero crossing the tone itself stays under the
// threshold for up to about 3 frames at the lowest pitch in the table.
TEST(EngineTempo, ToneLastsToTheFrameTheChannelEndsAt)
{
    Engine engine(TempoOffline());
    struct Case {
        float tempo;
        float pitch;
        std::int64_t frames;
        // A second setting from frame 40000 on, or none when both are NaN.
        float tempoLater = NAN;
        float pitchLater = NAN;
    };
    const Case cases[] = {
        {0, 0, 96000},       {-20, 0, 96000},         {-20, 0, 100003},       {-45, 0, 77777},
        {30, 0, 96000},      {0, 3, 96000},           {0, 3, 100003},         {0, 12, 96000},
        {0, 12, 100003},     {0, -12, 96000},         {25, 7, 96000},         {-30, -5, 100003},
        {10, 2, 96000},      {0, 0, 96000, -30, 0},   {20, 0, 96000, -20, 0}, {0, 0, 96000, 0, 5},
        {0, 7, 96000, 0, 0}, {10, 3, 96000, -25, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tempo " << c.tempo << " pitch " << c.pitch << " frames " << c.frames
                                          << " then " << c.tempoLater << "/" << c.pitchLater);
        auto tempo = ToneUnderTempo(engine, c.frames);
        tempo->setAttribute(ChannelAttribute::Tempo, c.tempo);
        tempo->setAttribute(ChannelAttribute::Pitch, c.pitch);
        const bool changes = !std::isnan(c.tempoLater);
        std::vector<float> out = Render(*tempo, changes ? 40000 : 4 * c.frames, 441);
        if (changes) {
            tempo->setAttribute(ChannelAttribute::Tempo, c.tempoLater);
            tempo->setAttribute(ChannelAttribute::Pitch, c.pitchLater);
            Append(out, Render(*tempo, 4 * c.frames, 441));
        } else {
            // The length the tempo gives, to the frame.
            EXPECT_NEAR(double(out.size()), double(c.frames) / (1.0 + c.tempo / 100.0), 1.0);
        }
        ASSERT_TRUE(tempo->ended());
        EXPECT_NEAR(double(tempo->position()), double(c.frames), double(c.frames) * 0.01);
        const auto audible
            = std::find_if(out.rbegin(), out.rend(), [](float iSample) { return std::abs(iSample) > 0.05f; });
        EXPECT_LE(audible - out.rbegin(), 8) << "the tone ends that many frames before the channel does";
        // No hole before the end either: every stretch of 200 frames in the last 100 ms has the tone.
        ASSERT_GT(out.size(), 5000u);
        for (std::size_t from = out.size() - 4800; from + 200 <= out.size(); from += 200) {
            const auto loudest
                = std::max_element(out.begin() + std::ptrdiff_t(from), out.begin() + std::ptrdiff_t(from + 200),
                                   [](float a, float b) { return std::abs(a) < std::abs(b); });
            ASSERT_GT(std::abs(*loudest), 0.3f) << "a hole " << out.size() - from << " frames before the end";
        }
    }
}

// A pitch moved while a steady tone plays: into the pitch stage, out of it, and across the
// unmoved pitch. What the stretcher had already made when the pitch moved was made for the old
// pitch, so it plays exactly as if nothing had moved (frame for frame the same as a channel
// whose pitch stays); the new pitch is heard from one frame on, once that material is out, a
// few milliseconds after the move. It used to be read at the new pitch at once, so for up to
// 50 ms it played faster or slower than the tempo. Around the switch no step between two
// samples is larger than the tone's own largest step (at the higher of the two pitches, plus a
// margin for the filter and the interpolation), and the tone goes on at the phase it had: a
// frame skipped or repeated shows as a phase jump of a frame. The stage used to start its
// filter from silence (a dip towards zero) and to skip the 15 frames its filter held on leaving.
TEST(EngineTempo, PitchMovesTakeEffectAtOneFrameAfterTheMaterialMadeBeforeThem)
{
    Engine engine(TempoOffline());
    struct Case {
        float tempo;
        float from;
        float to;
    };
    for (const Case& c : {Case {0, 0, 3}, Case {0, 0, 7}, Case {0, 0, -5}, Case {0, 3, 0}, Case {0, 7, 0},
                          Case {0, 12, 0}, Case {0, -5, 0}, Case {0, 3, -2.5f}, Case {10, 0, 4}, Case {10, 4, 0},
                          Case {-30, 5, -3}}) {
        SCOPED_TRACE(::testing::Message() << "tempo " << c.tempo << " pitch " << c.from << " to " << c.to);
        const auto make = [&] {
            auto tempo = ToneUnderTempo(engine, 10 * kTempoRate);
            tempo->setAttribute(ChannelAttribute::Tempo, c.tempo);
            tempo->setAttribute(ChannelAttribute::Pitch, c.from);
            return tempo;
        };
        auto tempo = make();
        auto unmoved = make();
        std::vector<float> out = Render(*tempo, 30000, 441);
        const std::vector<float> reference = Render(*unmoved, 60000, 441);
        const auto moveAt = std::int64_t(out.size());
        tempo->setAttribute(ChannelAttribute::Pitch, c.to);
        Append(out, Render(*tempo, 30000, 441));
        ASSERT_EQ(out.size(), 60000u);

        // The first frame that is not the unmoved channel's (the filter reaches a little into
        // the material on both sides of the switch, which touches the frames before it by far
        // less than this), and the last one read as before: the move is heard from the one after.
        std::int64_t moved = moveAt;
        while (moved < 60000 && std::abs(out[std::size_t(moved)] - reference[std::size_t(moved)]) < 1e-5f)
            ++moved;
        const std::int64_t last = moved - 1;
        EXPECT_GT(moved, moveAt + 100) << "the material made before the move was read at the new pitch";
        EXPECT_LE(moved - moveAt, 3000) << "the move took longer than the material made before it";
        ASSERT_LT(moved + 8000, 60000);
        // From there on the new pitch: no stretch of frames that differ by a hair first.
        float apart = 0;
        for (std::int64_t f = moved; f < moved + 8; ++f)
            apart = std::max(apart, std::abs(out[std::size_t(f)] - reference[std::size_t(f)]));
        EXPECT_GT(apart, 1e-3f) << "the move came in gradually";
        const double before = 2 * M_PI * kTone / kTempoRate * std::exp2(c.from / 12.0);
        const double after = 2 * M_PI * kTone / kTempoRate * std::exp2(c.to / 12.0);
        // The tone's own largest steps, well away from the switch.
        const double ownStep
            = std::max(LargestStep(out, moved - 8000, moved - 2000), LargestStep(out, moved + 2000, moved + 8000));
        EXPECT_NEAR(ownStep, 2 * kLevel * std::sin(std::max(before, after) / 2), 0.002);
        EXPECT_LE(LargestStep(out, moved - 500, moved + 500), ownStep * 1.05 + 0.001);

        // The phase the tone had before the switch, carried on to its first frame, against the
        // phase found after it (beyond the frames where leaving steers onto a whole frame of
        // the stretcher's output, which moves it by up to half a frame).
        const double expected = PhaseAt(out, last - 600, last, before, last);
        const double found = PhaseAt(out, last + 40, last + 640, after, last);
        // A frame of the stretcher carries the source tone's phase step, whatever the pitch.
        const double offFrames = Wrapped(found - expected) / (2 * M_PI * kTone / kTempoRate);
        EXPECT_LE(std::abs(offFrames), 0.6) << "the tone is that many frames off after the move";
    }
}

// A pitch slid up and back down in small pulls moves a little with nearly every pull, many
// times within the material the stretcher holds: each move waits for its own material and the
// tone stays smooth, at its level, and lasts to the length the tempo gives.
TEST(EngineTempo, APitchSlideInSmallPullsStaysSmoothAndKeepsTheLength)
{
    Engine engine(TempoOffline());
    for (const float tempo : {0.0f, 15.0f}) {
        SCOPED_TRACE(::testing::Message() << "tempo " << tempo);
        constexpr std::int64_t kFrames = 3 * kTempoRate;
        auto channel = ToneUnderTempo(engine, kFrames);
        channel->setAttribute(ChannelAttribute::Tempo, tempo);
        std::vector<float> out = Render(*channel, 20000, 128);
        channel->slideAttribute(ChannelAttribute::Pitch, 7.0f, 300);
        Append(out, Render(*channel, 20000, 128));
        channel->slideAttribute(ChannelAttribute::Pitch, 0.0f, 300);
        Append(out, Render(*channel, 4 * kFrames, 128));
        ASSERT_TRUE(channel->ended());
        EXPECT_NEAR(double(out.size()), double(kFrames) / (1.0 + tempo / 100.0), 2.0);
        // No step beyond the tone's own at the highest pitch it reached (with the same margin
        // as for a single move), and no dip: every 300 frames hold the tone at its level.
        const double highest = 2 * M_PI * kTone / kTempoRate * std::exp2(7.0 / 12.0);
        EXPECT_LE(LargestStep(out, 1000, std::int64_t(out.size()) - 1000),
                  2 * kLevel * std::sin(highest / 2) * 1.05 + 0.003);
        for (std::size_t from = 1000; from + 300 <= out.size() - 1000; from += 300) {
            float loudest = 0;
            for (std::size_t i = from; i < from + 300; ++i)
                loudest = std::max(loudest, std::abs(out[i]));
            ASSERT_GT(loudest, kLevel * 0.9f) << "a dip at frame " << from;
        }
    }
}
