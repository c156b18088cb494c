// A seek lands on the exact frame: what follows it equals a decode from the start at that
// frame, forwards and backwards, for every timeline kind.
#include "fixtures.h"
#include "test_decode_support.h"
#include "../../test_support.h"

#include "platform/audio/decode/decoder_factory.h"
#include "platform/audio/decode/frame_index.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

namespace sendalon::audio::testing {
namespace {

struct SeekCase {
    const char* name;
    FixtureFormat format;
    // How the decoder knows positions in this format: where the container's timestamps are
    // exact it uses them, a raw stream it numbers itself, and only what neither allows it
    // counts by decoding from the start.
    TimelineKind kind;
    // Largest difference allowed against the decode from the start. Zero for the lossless
    // formats and for codecs whose state is fully rebuilt by the preroll; a little for Opus,
    // whose decoder carries energy from frame to frame and only converges.
    float tolerance = 0;
};

const SeekCase kSeekCases[] = {
    {"wav", FixtureFormat::Wav16, TimelineKind::ContainerTimestamps},
    {"wav_float", FixtureFormat::WavFloat, TimelineKind::ContainerTimestamps},
    {"aiff", FixtureFormat::Aiff16, TimelineKind::ContainerTimestamps},
    {"flac", FixtureFormat::Flac16, TimelineKind::ContainerTimestamps},
    {"mp3_cbr", FixtureFormat::Mp3Cbr, TimelineKind::PacketLabels},
    {"mp3_vbr", FixtureFormat::Mp3Vbr, TimelineKind::PacketLabels},
    {"mp2", FixtureFormat::Mp2, TimelineKind::PacketLabels},
    {"mp2_in_wav", FixtureFormat::Mp2Wav, TimelineKind::PacketLabels},
    {"aac_adts", FixtureFormat::AacAdts, TimelineKind::PacketLabels},
    {"ogg", FixtureFormat::OggVorbis, TimelineKind::ContainerTimestamps},
    {"m4a", FixtureFormat::AacM4a, TimelineKind::ContainerTimestamps},
    {"opus", FixtureFormat::Opus, TimelineKind::ContainerTimestamps, 0.02f},
    {"wma", FixtureFormat::Wma, TimelineKind::DecodeCount},
};

FixtureSpec SeekSpec(FixtureFormat iFormat)
{
    FixtureSpec spec;
    spec.signal = FixtureSignal::Noise;  // every frame differs from its neighbours
    spec.amplitude = 0.25;
    spec.sampleRate = iFormat == FixtureFormat::Opus ? 48000 : 44100;
    spec.frames = spec.sampleRate * 5 / 2;
    return spec;
}

class DecodeSeek : public FormatFixtureSuite<SeekCase> {
protected:
    static void SetUpTestSuite() { MakeFixtures(kSeekCases, &SeekSpec); }
};

// Seeks to each target and compares what follows with the decode from the start.
void CheckSeeks(const SeekCase& c, const QString& file, const std::vector<std::int64_t>& iExtraTargets)
{
    DecoderPtr reference = OpenFileDecoder(file);
    FrameIndexKey key;
    ASSERT_TRUE(MakeFrameIndexKey(file, key));
    const std::shared_ptr<const FrameIndex> index = FrameIndexCache::Instance().find(key);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->kind, c.kind);
    const std::vector<float> whole = ReadAll(*reference);
    const int channels = reference->format().channels;
    const std::int64_t length = reference->lengthFrames();
    ASSERT_EQ(std::int64_t(whole.size()) / channels, length);

    DecoderPtr decoder = OpenFileDecoder(file);
    ASSERT_TRUE(decoder->seekable());
    // Forwards and backwards, near both ends, inside the first codec frame, and a frame
    // after a codec frame boundary.
    std::vector<std::int64_t> targets = {length / 2, 1, 1153, length - 1, 37, length / 3, length * 3 / 4,
                                         length - 5000, 44100 + 1, 0, length / 2 + 7};
    for (const std::int64_t extra : iExtraTargets)
        targets.push_back(std::min(extra, length - 1));
    for (const std::int64_t target : targets) {
        SCOPED_TRACE(::testing::Message() << "seek to " << target << " of " << length);
        ASSERT_TRUE(decoder->seek(target));
        const std::int64_t wanted = std::min<std::int64_t>(3000, length - target);
        const std::vector<float> got = ReadFrames(*decoder, wanted);
        ASSERT_EQ(std::int64_t(got.size()) / channels, wanted);
        const float difference = MaxAbsDifference(got.data(), whole.data() + target * channels, wanted, channels);
        EXPECT_LE(difference, c.tolerance);
        if (c.tolerance > 0) {
            // Close is not enough: the audio must also not be shifted.
            EXPECT_EQ(BestLag(whole.data() + target * channels, wanted, got.data(), wanted, channels, 0, 200), 0);
        }
    }

    // The end: nothing more to read; past it, no seek.
    ASSERT_TRUE(decoder->seek(length));
    float frame[16];
    EXPECT_EQ(decoder->read(frame, 1), 0);
    EXPECT_FALSE(decoder->seek(length + 1));
    EXPECT_FALSE(decoder->seek(-1));
    // And reading on after a seek runs to the exact end.
    ASSERT_TRUE(decoder->seek(length - 10000));
    EXPECT_EQ(std::int64_t(ReadAll(*decoder).size()) / channels, 10000);
}

TEST_P(DecodeSeek, LandsOnTheExactFrame)
{
    CheckSeeks(GetParam(), sFiles.at(GetParam().format), {});
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeSeek, ::testing::ValuesIn(kSeekCases),
                         [](const ::testing::TestParamInfo<SeekCase>& iInfo) { return std::string(iInfo.param.name); });

// The same on music-like material, where the lossy encoders switch block sizes at every
// attack (Vorbis: frames of 128 samples among ones of 1024, whose container times are exact
// only at page starts). Many targets, so that seeks land before, inside and after attacks.
const SeekCase kMusicSeekCases[] = {
    {"ogg", FixtureFormat::OggVorbis, TimelineKind::ContainerTimestamps},
    {"opus", FixtureFormat::Opus, TimelineKind::ContainerTimestamps, 0.02f},
    {"mp3_vbr", FixtureFormat::Mp3Vbr, TimelineKind::PacketLabels},
    {"mp2", FixtureFormat::Mp2, TimelineKind::PacketLabels},
    {"aac_adts", FixtureFormat::AacAdts, TimelineKind::PacketLabels},
    {"m4a", FixtureFormat::AacM4a, TimelineKind::ContainerTimestamps},
    {"wma", FixtureFormat::Wma, TimelineKind::DecodeCount},
    {"ac3", FixtureFormat::Ac3, TimelineKind::PacketLabels},
    {"eac3", FixtureFormat::Eac3, TimelineKind::PacketLabels},
    {"opus_in_webm", FixtureFormat::WebmOpus, TimelineKind::DecodeCount},
};

class DecodeSeekMusic : public FormatFixtureSuite<SeekCase> {
protected:
    static void SetUpTestSuite() { MakeFixtures(kMusicSeekCases, &MusicLikeSpec, QStringLiteral("music")); }
};

TEST_P(DecodeSeekMusic, LandsOnTheExactFrame)
{
    std::vector<std::int64_t> targets;
    std::uint32_t state = 12345;
    for (int i = 0; i < 40; ++i) {
        state = state * 1664525u + 1013904223u;
        targets.push_back(std::int64_t(state >> 8) % (3 * 44100));
    }
    CheckSeeks(GetParam(), sFiles.at(GetParam().format), targets);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeSeekMusic, ::testing::ValuesIn(kMusicSeekCases),
                         [](const ::testing::TestParamInfo<SeekCase>& iInfo) { return std::string(iInfo.param.name); });

}  // namespace
}  // namespace sendalon::audio::testing

namespace sendalon::audio::testing {
namespace {

// Bytes from memory, counting what the decoder reads.
class CountingReader : public ByteReader {
public:
    explicit CountingReader(QByteArray iData, std::int64_t* oCount) : fData(std::move(iData)), fCount(oCount) {}
    std::int64_t read(void* oData, std::int64_t iSize) override
    {
        const std::int64_t count = std::min<std::int64_t>(iSize, fData.size() - fPosition);
        std::memcpy(oData, fData.constData() + fPosition, std::size_t(count));
        fPosition += count;
        *fCount += count;
        return count;
    }
    bool seek(std::int64_t iPosition) override
    {
        if (iPosition < 0 || iPosition > fData.size())
            return false;
        fPosition = iPosition;
        return true;
    }
    std::int64_t size() const override { return fData.size(); }

private:
    QByteArray fData;
    std::int64_t* fCount;
    std::int64_t fPosition = 0;
};

// A seek reads from near its target, not from the start of the file: a long file's end is
// reached without decoding what comes before it. (Ogg and MP4 seek by FFmpeg's own search,
// a bisection over the file and an index in memory.)
TEST(DecodeSeekCost, SeekReadsOnlyNearItsTarget)
{
    FixtureDir dir;
    FixtureSpec spec;
    spec.signal = FixtureSignal::Noise;  // files large enough that reading a quarter shows
    spec.amplitude = 0.1;
    spec.frames = 44100 * 20;
    for (FixtureFormat format : {FixtureFormat::Mp3Cbr, FixtureFormat::Flac16, FixtureFormat::Wav16}) {
        QFile file(dir.write(spec, format));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        std::int64_t count = 0;
        DecoderPtr decoder =
            OpenReaderDecoder(std::make_unique<CountingReader>(bytes, &count), QStringLiteral("long.") + FixtureExtension(format));
        for (const std::int64_t target : {spec.frames * 9 / 10, spec.frames / 10, spec.frames / 2}) {
            SCOPED_TRACE(::testing::Message() << FixtureExtension(format).toStdString() << " at " << target);
            count = 0;
            ASSERT_TRUE(decoder->seek(target));
            ASSERT_EQ(std::int64_t(ReadFrames(*decoder, 4096).size()), 4096 * spec.channels);
            EXPECT_LT(count, bytes.size() / 4);
        }
    }
}

}  // namespace
}  // namespace sendalon::audio::testing
