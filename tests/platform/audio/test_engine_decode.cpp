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

namespace {

// Renders the files mixed offline to their end, as a long mix is made: every file faded in and
// out under its envelope, every second one sliding in while the one before slides out, and a
// jump back in the first file part way through.
std::vector<float> RenderMix(const QStringList& iFiles, int iDecodeThreads, int* oWorkers = nullptr)
{
    EngineOptions options;
    options.mode = EngineMode::Offline;
    options.offlineDecodeThreads = iDecodeThreads;
    options.readAheadMs = 100;  // few blocks, so the workers wait on the render time and again
    options.blockFrames = 1024;
    Engine engine(options);
    MixerOptions ending;
    ending.endsWithSources = true;
    auto mixer = engine.createMixer({44100, 2}, ending);
    std::vector<std::shared_ptr<DecodeChannel>> channels;
    for (int i = 0; i < iFiles.size(); ++i) {
        auto channel = engine.createDecodeChannel(OpenFileDecoder(iFiles[i]));
        const std::int64_t length = channel->lengthFrames();
        EXPECT_TRUE(mixer->addChannel(channel));
        mixer->setChannelEnvelope(channel.get(), {{0, 0.0f}, {2000, 1.0f}, {length - 2000, 1.0f}, {length, 0.0f}});
        channel->setAttribute(ChannelAttribute::Volume, i % 2 ? 0.0f : 1.0f);
        channel->slideAttribute(ChannelAttribute::Volume, i % 2 ? 1.0f : 0.0f, 300);
        channels.push_back(channel);
    }
    std::vector<float> out = Render(*mixer, 30011, 1000);
    EXPECT_TRUE(mixer->setChannelPosition(channels[0].get(), 777));
    const std::vector<float> rest = Render(*mixer, 10 * 44100, 1000);
    out.insert(out.end(), rest.begin(), rest.end());
    if (oWorkers)
        *oWorkers = engine.readAheadWorkers();
    return out;
}

}  // namespace

// Workers decoding the channels ahead must not change a single sample of an offline mix, nor
// its length: the same files, envelopes, slides and jump give the same frames as the pull
// decoding everything itself.
TEST(EngineDecoded, ChannelsDecodedAheadByWorkersMixAsDecodedByThePull)
{
    FixtureDir dir;
    QStringList files;
    const struct {
        FixtureFormat format;
        double frequency;
        std::int64_t frames;
    } kFiles[] = {
        {FixtureFormat::Mp3Vbr, 330.0, 66150},
        {FixtureFormat::Mp3Cbr, 550.0, 97020},
        {FixtureFormat::Wav16, 770.0, 35280},
        {FixtureFormat::Mp3Vbr, 990.0, 52000},
    };
    try {
        for (const auto& file : kFiles) {
            FixtureSpec spec;
            spec.frequency = file.frequency;
            spec.frames = file.frames;
            files << dir.write(spec, file.format);
        }
    } catch (const FixtureError& e) {
        GTEST_SKIP() << "no MP3 encoder: " << e.what();
    }
    const std::vector<float> alone = RenderMix(files, 0);
    // The longest file after the jump back in the first one, which is shorter.
    ASSERT_EQ(alone.size(), std::size_t(2 * 97020));
    float peak = 0;
    for (float sample : alone)
        peak = std::max(peak, std::abs(sample));
    ASSERT_GT(peak, 0.1f);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << threads << " decoding threads");
        for (int run = 0; run < 3; ++run) {
            int workers = 0;
            const std::vector<float> ahead = RenderMix(files, threads, &workers);
            EXPECT_GE(workers, threads);
            ASSERT_EQ(ahead.size(), alone.size());
            const auto differ = std::mismatch(ahead.begin(), ahead.end(), alone.begin());
            EXPECT_TRUE(differ.first == ahead.end())
                << "the frames differ from frame " << (differ.first - ahead.begin()) / 2;
        }
    }
}
