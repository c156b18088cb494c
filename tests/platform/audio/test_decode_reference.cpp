// Decoding matches FFmpeg's own decode of the same file (the ffmpeg tool's), sample for
// sample over the whole file, start and end trimming included, on music-like material whose
// sharp attacks make the lossy encoders switch block sizes.
#include "fixtures.h"
#include "test_decode_support.h"
#include "../../test_support.h"

#include "platform/audio/decode/decoder_factory.h"

#include <gtest/gtest.h>

#include <ostream>
#include <map>

namespace sendalon::audio::testing {
namespace {

struct ReferenceCase {
    const char* name;
    FixtureFormat format;
    // The decoder the program uses where the tool would pick another: MPEG audio is decoded
    // in floating point, never rounded to 16 bits.
    const char* decoder = nullptr;
    // The tool reads no end trimming from MP4 and plays on into the encoder's padding. There
    // the length must be the original's (the media's duration less the encoder's priming), and
    // the audio the tool's up to that length.
    bool toolKeepsPadding = false;
};

void PrintTo(const ReferenceCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.name;
}

const ReferenceCase kReferenceCases[] = {
    {"ogg_vorbis", FixtureFormat::OggVorbis},
    {"opus", FixtureFormat::Opus},
    {"mp3_cbr", FixtureFormat::Mp3Cbr},
    {"mp3_vbr", FixtureFormat::Mp3Vbr},
    {"mp2", FixtureFormat::Mp2, "mp2float"},
    {"mp2_in_wav", FixtureFormat::Mp2Wav, "mp2float"},
    {"aac_m4a", FixtureFormat::AacM4a, nullptr, true},
    {"aac_adts", FixtureFormat::AacAdts},
    {"aac_3gp", FixtureFormat::Aac3gp, nullptr, true},
    {"wma", FixtureFormat::Wma},
    {"flac", FixtureFormat::Flac16},
};

// The first frame at which two decodes differ, -1 when they agree.
std::int64_t FirstDifference(const std::vector<float>& iA, const std::vector<float>& iB, int iChannels)
{
    const std::size_t common = std::min(iA.size(), iB.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (iA[i] != iB[i])
            return std::int64_t(i) / iChannels;
    }
    return iA.size() == iB.size() ? -1 : std::int64_t(common) / iChannels;
}

class DecodeReference : public FormatFixtureSuite<ReferenceCase> {
protected:
    static void SetUpTestSuite() { MakeFixtures(kReferenceCases, &MusicLikeSpec, QStringLiteral("transients")); }
};

TEST_P(DecodeReference, MatchesFfmpegSampleForSample)
{
    const ReferenceCase& c = GetParam();
    const QString file = sFiles.at(c.format);
    std::vector<float> reference = DecodeWithFfmpegTool(file, QString::fromLatin1(c.decoder));

    DecoderPtr decoder = OpenFileDecoder(file);
    const int channels = decoder->format().channels;
    ASSERT_EQ(channels, MusicLikeSpec(c.format).channels);
    if (c.toolKeepsPadding) {
        const std::int64_t original = MusicLikeSpec(c.format).frames;
        EXPECT_EQ(decoder->lengthFrames(), original) << "not the media's duration less the priming";
        ASSERT_GE(std::int64_t(reference.size()) / channels, original);
        reference.resize(std::size_t(original * channels));
    }
    // An odd read size, so that no read lines up with a codec frame.
    const std::vector<float> decoded = ReadAll(*decoder, 999);
    EXPECT_EQ(std::int64_t(decoded.size()) / channels, decoder->lengthFrames()) << "the promised length is not what reads give";
    EXPECT_EQ(std::int64_t(decoded.size()) / channels, std::int64_t(reference.size()) / channels)
        << "length differs from FFmpeg's decode";
    const std::int64_t first = FirstDifference(reference, decoded, channels);
    EXPECT_EQ(first, -1) << "differs from FFmpeg's decode from frame " << first << " on";
}

INSTANTIATE_TEST_SUITE_P(Transients, DecodeReference, ::testing::ValuesIn(kReferenceCases),
                         [](const ::testing::TestParamInfo<ReferenceCase>& iInfo) { return std::string(iInfo.param.name); });

}  // namespace
}  // namespace sendalon::audio::testing
