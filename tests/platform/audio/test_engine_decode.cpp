// The engine over the real decoders: files made at test time play through a mixer offline
// frame for frame as they were generated, and seek sample-exactly.
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/decode/decoder_factory.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "fixtures.h"
#include "test_engine_support.h"

#include <gtest/gtest.h>

using namespace sendalon::audio;
using namespace sendalon::audio::testing;

TEST(EngineDecoded, AFloatWavPlaysBitExactThroughAMixer)
{
    FixtureDir dir;
    FixtureSpec spec;
    spec.sampleRate = 48000;
    spec.frames = 48000;
    const QString file = dir.write(spec, FixtureFormat::WavFloat);
    const std::vector<float> expected = GenerateSamples(spec);

    EngineOptions options;
    options.mode = EngineMode::Offline;
    Engine engine(options);
    auto channel = engine.createDecodeChannel(OpenFileDecoder(file));
    EXPECT_EQ(channel->lengthFrames(), 48000);
    MixerOptions ending;
    ending.endsWithSources = true;
    auto mixer = engine.createMixer({48000, 2}, ending);
    MixerChannelOptions delayed;
    delayed.startDelay = 100;
    ASSERT_TRUE(mixer->addChannel(channel, delayed));
    const std::vector<float> out = Render(*mixer, 100000, 512);
    ASSERT_EQ(out.size(), std::size_t(2 * 48100));
    EXPECT_EQ(std::vector<float>(out.begin() + 200, out.end()), expected);

    ASSERT_TRUE(mixer->setChannelPosition(channel.get(), 12345));
    mixer->setPosition(0);
    const std::vector<float> again = Render(*mixer, 1000, 333);
    ASSERT_EQ(again.size(), 2000u);
    EXPECT_EQ(std::vector<float>(again.begin(), again.end()),
              std::vector<float>(expected.begin() + 2 * 12345, expected.begin() + 2 * 13345));
}

TEST(EngineDecoded, AnMp3KeepsItsExactLengthAtAnotherMixerRate)
{
    FixtureDir dir;
    FixtureSpec spec;  // 1 s at 44.1 kHz
    QString file;
    try {
        file = dir.write(spec, FixtureFormat::Mp3Vbr);
    } catch (const FixtureError& e) {
        GTEST_SKIP() << "no MP3 encoder: " << e.what();
    }
    EngineOptions options;
    options.mode = EngineMode::Offline;
    Engine engine(options);
    auto channel = engine.createDecodeChannel(OpenFileDecoder(file));
    EXPECT_EQ(channel->lengthFrames(), 44100);
    MixerOptions ending;
    ending.endsWithSources = true;
    auto mixer = engine.createMixer({48000, 2}, ending);
    ASSERT_TRUE(mixer->addChannel(channel));
    const std::vector<float> out = Render(*mixer, 100000, 480);
    EXPECT_NEAR(double(out.size() / 2), 48000.0, 48.0);
    EXPECT_EQ(channel->position(), 44100);
}
