// The audio toolbox: error texts, matrices, channel groups, range mixers, the level and
// silence DSPs, split preroll and the push of recorded data.
#include "platform/audio/engine/audio_toolbox.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/split.h"
#include "test_engine_support.h"
#include "../../test_support.h"

#include <gtest/gtest.h>

#include <bit>

using namespace sendalon::audio;
using namespace sendalon::audio::testing;

namespace {

EngineOptions ToolboxOffline()
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    return options;
}

const float c1 = std::bit_cast<float>(0x3ED413CDu);
const float c2 = std::bit_cast<float>(0x3F15F61Au);
const float c5 = std::bit_cast<float>(0x3F5413CDu);

}  // namespace

TEST(ToolboxErrors, TextsAndChecks)
{
    EXPECT_EQ(BassErrorText(2), QStringLiteral("can't open the file (BASS error 2)"));
    EXPECT_EQ(BassErrorText(38), QStringLiteral("the channel is/isn't a \"decoding channel\" (BASS error 38)"));
    EXPECT_EQ(BassErrorText(-1), QStringLiteral("unknown error (BASS error -1)"));
    EXPECT_EQ(BassErrorText(99), QStringLiteral("BASS error 99"));

    Engine engine(ToolboxOffline());
    auto channel = engine.createDecodeChannel(std::make_unique<RampDecoder>(48000, 2, 100));
    ASSERT_FALSE(channel->setPosition(5000));  // beyond the end: the engine's code for it
    try {
        BassCheck(QStringLiteral("BASS_ChannelSetPosition"), false);
        FAIL() << "no exception";
    } catch (const EBassAudio& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("BASS_ChannelSetPosition: invalid position (BASS error 7)"));
    }
    EXPECT_NO_THROW(BassCheck(QStringLiteral("x"), true));

    EXPECT_EQ(ChannelMask(1), 1u);
    EXPECT_EQ(ChannelMask(8), 128u);
    EXPECT_THROW(ChannelMask(0), std::out_of_range);
}

TEST(ToolboxMatrix, StandardBlocksAsFlatMatrices)
{
    struct Case {
        int source;
        int target;
        std::vector<float> expected;  // output-major
    };
    const std::vector<Case> cases = {
        {2, 2, {1, 0, 0, 1}},
        {2, 1, {0.5f, 0.5f}},
        {3, 1, {c1, c1, c2}},
        {1, 3, {1, 1, 1}},
        {1, 5, {1, 0, 0, 0, 0}},  // only the common layouts spread a mono source
        {2, 4, {1, 0, 0, 1, 1, 0, 0, 1}},
        {2, 6, {1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1}},
        {2, 3, {1, 0, 0, 1, 0, 0}},
        {3, 2, {c5, 0, c2, 0, c5, c2}},
        {6, 2, {c2, 0, c1, c2, c1, 0, 0, c2, c1, c2, 0, c1}},
        {9, 2, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {4, 3, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        TFloatArray matrix(c.expected.size() + 3, 7.0f);
        BuildMixMatrix(c.source, c.target, 1, matrix);
        EXPECT_EQ(matrix[0], 0.0f);
        EXPECT_EQ(TFloatArray(matrix.begin() + 1, matrix.end() - 2), c.expected) << c.source << " into " << c.target;
    }
    TFloatArray small(3);
    EXPECT_THROW(BuildMixMatrix(2, 2, 0, small), std::out_of_range);

    // SetMixpoints spreads mono to every target, and leaves cells outside the block alone.
    TBassMatrix matrix(3, 6);
    matrix.Matrix[0][2] = 0.25f;
    matrix.SetMixpoints(1, 5, 0, 1);
    const TFloatArray flat = matrix.ToFloatArray();
    EXPECT_EQ(flat, (TFloatArray{0, 0, 0.25f, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}));
    EXPECT_THROW(matrix.SetMixpoints(2, 2, 2, 0), std::out_of_range);
}

TEST(ToolboxMatrix, SinkMatrixByRegion)
{
    struct Case {
        SinkLayout sink;
        int source;
        int region;
        bool placed;
        SinkJoin join;
        std::vector<int> ones;  // flat indices holding 1.0
    };
    const std::vector<Case> cases = {
        {{4, 2}, 2, 0, true, SinkJoin::Plain, {}},
        {{4, 2}, 2, 1, true, SinkJoin::Matrix, {4, 7}},
        {{2, 1}, 6, 0, true, SinkJoin::Downmix, {}},
        {{2, 1}, 1, 0, true, SinkJoin::Matrix, {0, 1}},
        {{6, 3}, 2, 2, true, SinkJoin::Matrix, {8, 11}},
        {{4, 2}, 2, 2, false, SinkJoin::Matrix, {}},  // no such region: the join stays as it was
        {{4, 0}, 2, 0, false, SinkJoin::Matrix, {}},
    };
    for (const Case& c : cases) {
        TFloatArray matrix(1, 5.0f);
        SinkJoin join = SinkJoin::Matrix;
        EXPECT_EQ(BuildSinkMatrix(c.sink, c.source, c.region, matrix, join), c.placed);
        EXPECT_EQ(join, c.join) << "region " << c.region;
        ASSERT_EQ(matrix.size(), std::size_t(c.sink.channelCount * c.source));
        for (std::size_t i = 0; i < matrix.size(); ++i) {
            const bool one = std::find(c.ones.begin(), c.ones.end(), int(i)) != c.ones.end();
            EXPECT_EQ(matrix[i], one ? 1.0f : 0.0f) << "index " << i;
        }
    }
}

TEST(ToolboxChannelGroups, ParsesAndReportsFaults)
{
    QList<QList<int>> groups;
    ParseChannelGroups(QStringLiteral("1, 2 ; 3,4"), groups);
    EXPECT_EQ(groups, (QList<QList<int>>{{0, 1}, {2, 3}}));
    ParseChannelGroups(QStringLiteral("7"), groups);
    EXPECT_EQ(groups, (QList<QList<int>>{{6}}));
    ParseChannelGroups(QStringLiteral("-"), groups);
    EXPECT_TRUE(groups.isEmpty());
    for (const QString& text : {QStringLiteral("1,x"), QStringLiteral("1;2,"), QStringLiteral("")}) {
        try {
            ParseChannelGroups(text, groups);
            FAIL() << "accepted " << text.toStdString();
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error parsing channel group configuration \"%1\": ").arg(text)))
                << e.Message().toStdString();
        }
    }
}

TEST(ToolboxChannelGroups, PartialGroupsStay)
{
    QList<QList<int>> groups;
    EXPECT_THROW(ParseChannelGroups(QStringLiteral("1;2,x"), groups), Exception);
    EXPECT_EQ(groups, (QList<QList<int>>{{0}, {1}}));
}

TEST(ToolboxRangeMixer, FeedsItsChannelRangeOfTheParent)
{
    Engine engine(ToolboxOffline());
    auto parent = engine.createMixer({48000, 4}, {});
    auto range = CreateChannelRangeMixer(*parent, 2, 2);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->format().channels, 2);
    ASSERT_TRUE(range->addChannel(engine.createDecodeChannel(std::make_unique<RampDecoder>(48000, 2, 1000))));
    const std::vector<float> out = Render(*parent, 100);
    EXPECT_EQ(out[4 * 10 + 0], 0.0f);
    EXPECT_EQ(out[4 * 10 + 1], 0.0f);
    EXPECT_EQ(out[4 * 10 + 2], RampSample(10, 0));
    EXPECT_EQ(out[4 * 10 + 3], RampSample(10, 1));
    EXPECT_THROW(CreateChannelRangeMixer(*parent, 3, 2), std::out_of_range);
    EXPECT_THROW(CreateChannelRangeMixer(*parent, 0, 0), std::out_of_range);
}

TEST(ToolboxLevels, PeaksArePublishedEveryTenMilliseconds)
{
    Engine engine(ToolboxOffline());
    auto channel = engine.createCallbackChannel({48000, 2}, [](float* out, std::int64_t n) {
        for (std::int64_t f = 0; f < n; ++f) {
            out[2 * f] = (f % 2) ? -0.5f : 0.1f;
            out[2 * f + 1] = -0.25f;
        }
        return n;
    });
    TBassLevelData levels;
    SetLevelMeterDSP(*channel, levels, -999);
    EXPECT_EQ(levels.WindowSize, 480);
    Render(*channel, 479, 479);
    EXPECT_EQ(GetLevels(levels), (TLevelArray{0.0f, 0.0f}));
    Render(*channel, 1, 1);
    EXPECT_EQ(GetLevels(levels), (TLevelArray{0.5f, 0.25f}));
    RemoveLevelMeterDSP(*channel, levels);
    EXPECT_FALSE(levels.DSP);
}

TEST(ToolboxSilence, AlarmAfterTheDurationAndOkAtTheFirstLoudSample)
{
    Engine engine(ToolboxOffline());
    // Loud for 1000 frames, silent (below -40 dB) for 6 s, then loud again.
    const std::int64_t loudUntil = 1000, silentUntil = 1000 + 6 * 44100;
    std::int64_t frame = 0;
    auto channel = engine.createCallbackChannel({44100, 2}, [&](float* out, std::int64_t n) {
        for (std::int64_t f = 0; f < n; ++f, ++frame) {
            const float v = (frame < loudUntil || frame >= silentUntil) ? 0.5f : 0.009f;
            out[2 * f] = out[2 * f + 1] = v;
        }
        return n;
    });
    TSilenceDetectorState state;
    state.ThresholdLevel = -40;
    state.AlarmDuration = 5;
    state.AlarmMessageHandle = 42;
    state.AlarmParameter = QStringLiteral("studio");
    struct Posted {
        std::int64_t queue;
        int message;
        QVariant parameter;
        std::int64_t position;
    };
    std::vector<Posted> posted;
    SetSilenceDetectionDSP([&](std::int64_t q, int m, const QVariant& p) { posted.push_back({q, m, p, state.Position}); },
                           *channel, state, 0);
    EXPECT_EQ(state.BytesPerSecond, 352800);
    EXPECT_EQ(state.AlarmDurationBytes, 1764000);

    // Up to one sample before the alarm: nothing.
    const std::int64_t alarmSample = loudUntil * 2 - 1 + 1764000 / 4;  // the last loud sample, then 5 s of bytes
    const std::int64_t alarmFrame = alarmSample / 2;
    Render(*channel, alarmFrame, 4410);
    engine.dispatchEvents();
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(state.IsSilence);
    Render(*channel, 1, 1);
    EXPECT_TRUE(state.IsSilence);
    engine.dispatchEvents();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].queue, 42);
    EXPECT_EQ(posted[0].message, MSG_SILENCE_ALARM);
    EXPECT_EQ(posted[0].parameter, QVariant(QStringLiteral("studio")));

    Render(*channel, silentUntil - alarmFrame - 1, 4410);
    EXPECT_TRUE(state.IsSilence);
    Render(*channel, 1, 1);
    EXPECT_FALSE(state.IsSilence);
    engine.dispatchEvents();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].message, MSG_SILENCE_OK);

    RemoveSilenceDetectionDSP(*channel, state);
    state.IsSilence = false;
    Render(*channel, 44100 * 7, 44100);
    engine.dispatchEvents();
    EXPECT_EQ(posted.size(), 2u);
}

TEST(ToolboxSplit, PrerollStartsTheReaderThatFarBack)
{
    Engine engine(ToolboxOffline());
    auto source = engine.createDecodeChannel(std::make_unique<RampDecoder>(48000, 2, 480000));
    auto device = engine.createSplitChannel(source);  // what the device's mixer pulls
    auto client = engine.createSplitChannel(source);
    int slept = 0;
    // Each millisecond of waiting, the "device" pulls a millisecond of audio.
    PrerollSplitStream(*client, 100, [&](int ms) {
        ++slept;
        Render(*device, 48 * ms, 48);
    });
    EXPECT_EQ(slept, 101);
    std::vector<float> out = Render(*client, 10);
    EXPECT_EQ(out[0], RampSample(4848 - 4800, 0));

    // A source that delivers nothing: the wait gives up after four times the preroll.
    auto silent = engine.createPushChannel({48000, 2}, 100);
    auto silentClient = engine.createSplitChannel(silent);
    int waited = 0;
    PrerollSplitStream(*silentClient, 20, [&](int) { ++waited; });
    EXPECT_EQ(waited, 79);
    PrerollSplitStream(*silentClient, 0, [&](int) { ++waited; });
    EXPECT_EQ(waited, 79);
}

TEST(ToolboxRecord, PushedDataReachesTheSplitWithoutAllocating)
{
    Engine engine(ToolboxOffline());
    TRecordChannelPair pair;
    pair.RecordChannel = engine.createPushChannel({48000, 2}, 48000);
    pair.SplitChannel = engine.createSplitChannel(pair.RecordChannel);
    auto listener = engine.createSplitChannel(pair.RecordChannel, {}, true);
    PrepareRecordChannelPair(pair, 480 * 8);
    std::vector<float> period(960);
    for (std::size_t i = 0; i < period.size(); ++i)
        period[i] = float(i);
    {
        RealtimeScope captureThread;
        const std::uint64_t before = RealtimeAllocations();
        PushRecordedData(pair, period.data(), std::uint32_t(period.size() * sizeof(float)));
        PushRecordedData(pair, period.data(), 0);
        EXPECT_EQ(RealtimeAllocations(), before);
    }
    EXPECT_EQ(pair.RecordChannel->queued(), 0) << "drained";
    EXPECT_EQ(listener->available(), 480);
    std::vector<float> heard = Render(*listener, 480);
    EXPECT_EQ(heard, period);
}

TEST(ToolboxFileProcs, FailuresMapToTheirFallbacks)
{
    std::int64_t position = 0;
    BassStreamFileProcs good({[&](void*, std::int64_t n) { return n; },
                              [&](std::int64_t p) { return position = std::min<std::int64_t>(p, 100); },
                              [] { return std::int64_t(100); }});
    char buffer[8];
    EXPECT_EQ(good.read(buffer, 8), 8);
    EXPECT_TRUE(good.seek(50));
    EXPECT_FALSE(good.seek(150)) << "landed elsewhere";
    EXPECT_EQ(good.size(), 100);
    auto fail = [](auto...) -> std::int64_t { throw std::runtime_error("gone"); };
    BassStreamFileProcs bad({fail, fail, fail});
    EXPECT_EQ(bad.read(buffer, 8), -1);
    EXPECT_FALSE(bad.seek(0));
    EXPECT_EQ(bad.size(), 0);
}
