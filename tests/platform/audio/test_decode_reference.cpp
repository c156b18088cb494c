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
    // How the program decodes where the tool would by default decode otherwise: MPEG audio
    // in floating point, never rounded to 16 bits; (E-)AC-3 with noise that a seek can
    // reproduce.
    QStringList decoding;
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
    {"mp2", FixtureFormat::Mp2, {"-c:a", "mp2float"}},
    {"mp2_in_wav", FixtureFormat::Mp2Wav, {"-c:a", "mp2float"}},
    {"aac_m4a", FixtureFormat::AacM4a, {}, true},
    {"aac_adts", FixtureFormat::AacAdts},
    {"aac_3gp", FixtureFormat::Aac3gp, {}, true},
    {"wma", FixtureFormat::Wma},
    {"ac3", FixtureFormat::Ac3, {"-cons_noisegen", "1"}},
    {"eac3", FixtureFormat::Eac3, {"-cons_noisegen", "1"}},
    {"opus_in_webm", FixtureFormat::WebmOpus},
    {"vorbis_in_matroska", FixtureFormat::MkaVorbis},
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
    std::vector<float> reference = DecodeWithFfmpegTool(file, c.decoding);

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

// Vorbis over the range of what stations receive: every quality, low and high rates, mono,
// and long files of many pages. Its block sizes and page lengths vary with all of these.
struct VorbisCase {
    const char* name;
    int sampleRate;
    int channels;
    const char* quality;
    double seconds;
    // FFmpeg's own muxer instead of oggenc, with pages this long: long pages run out of
    // segments, and packets then continue on the next page.
    int ffmpegPageMs = 0;
};

void PrintTo(const VorbisCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.name;
}

const VorbisCase kVorbisCases[] = {
    {"q_minus1_mono_22k", 22050, 1, "-1", 4.3},
    {"q0_8k_mono", 8000, 1, "0", 6.1},
    {"q4_48k", 48000, 2, "4", 2.7},
    {"q10_44k", 44100, 2, "10", 3.2},
    {"q6_32k_long", 32000, 2, "6", 25.05},
    {"ffmpeg_muxer_q10_long_pages", 44100, 2, "10", 7.3, 10000},
    {"ffmpeg_muxer_q2_mono", 44100, 1, "2", 5.2, 1000},
};

class DecodeVorbisReference : public ::testing::TestWithParam<VorbisCase> {
protected:
    FixtureDir fDir;
};

TEST_P(DecodeVorbisReference, MatchesFfmpegSampleForSample)
{
    const VorbisCase& c = GetParam();
    FixtureSpec spec = MusicLikeSpec(FixtureFormat::OggVorbis);
    spec.sampleRate = c.sampleRate;
    spec.channels = c.channels;
    spec.frames = std::int64_t(c.seconds * c.sampleRate);
    const QString source = fDir.write(spec, FixtureFormat::Wav16, QStringLiteral("source.wav"));
    const QString file = fDir.path() + QStringLiteral("/vorbis.ogg");
    const QStringList arguments =
        c.ffmpegPageMs > 0
            ? QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                          QStringLiteral("-i"), source, QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"),
                          QString::fromLatin1(c.quality), QStringLiteral("-page_duration"), QString::number(c.ffmpegPageMs * 1000),
                          file}
            : QStringList{QStringLiteral("-Q"), QStringLiteral("-q"), QString::fromLatin1(c.quality), source, QStringLiteral("-o"), file};
    QByteArray output;
    ASSERT_EQ(RunTool(c.ffmpegPageMs > 0 ? QStringLiteral("ffmpeg") : QStringLiteral("oggenc"), arguments, &output), 0)
        << output.toStdString();
    const std::vector<float> reference = DecodeWithFfmpegTool(file);

    DecoderPtr decoder = OpenFileDecoder(file);
    ASSERT_EQ(decoder->format().channels, c.channels);
    const std::vector<float> decoded = ReadAll(*decoder, 4096);
    EXPECT_EQ(decoder->lengthFrames(), spec.frames) << "encoder delay or padding not honoured";
    EXPECT_EQ(std::int64_t(decoded.size()) / c.channels, decoder->lengthFrames());
    const std::int64_t first = FirstDifference(reference, decoded, c.channels);
    EXPECT_EQ(first, -1) << "differs from FFmpeg's decode from frame " << first << " on";

    // Seeks land where the decode from the start has the same frames.
    for (const double at : {0.37, 0.81, 0.05, 0.5}) {
        const std::int64_t target = std::int64_t(at * double(spec.frames));
        SCOPED_TRACE(::testing::Message() << "seek to " << target);
        ASSERT_TRUE(decoder->seek(target));
        const std::int64_t wanted = std::min<std::int64_t>(4000, spec.frames - target);
        const std::vector<float> got = ReadFrames(*decoder, wanted);
        ASSERT_EQ(std::int64_t(got.size()) / c.channels, wanted);
        EXPECT_EQ(MaxAbsDifference(got.data(), decoded.data() + target * c.channels, wanted, c.channels), 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, DecodeVorbisReference, ::testing::ValuesIn(kVorbisCases),
                         [](const ::testing::TestParamInfo<VorbisCase>& iInfo) { return std::string(iInfo.param.name); });

}  // namespace
}  // namespace sendalon::audio::testing
