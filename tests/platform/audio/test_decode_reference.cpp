// Decoding matches FFmpeg's own decode of the same file (the ffmpeg tool's), sample for
// sample over the whole file, start and end trimming included, on music-like material whose
// sharp attacks make the lossy encoders switch block sizes.
#include "fixtures.h"
#include "test_decode_support.h"
#include "../../test_support.h"

#include "platform/audio/decode/decoder_factory.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>

#include <ostream>
#include <map>

namespace sendalon::audio::testing {
namespace {

// Tool arguments from plain text.
QStringList Words(std::initializer_list<const char*> iWords)
{
    QStringList result;
    for (const char* word : iWords)
        result += QString::fromLatin1(word);
    return result;
}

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
    {"ogg_vorbis", FixtureFormat::OggVorbis, {}},
    {"opus", FixtureFormat::Opus, {}},
    {"mp3_cbr", FixtureFormat::Mp3Cbr, {}},
    {"mp3_vbr", FixtureFormat::Mp3Vbr, {}},
    {"mp2", FixtureFormat::Mp2, Words({"-c:a", "mp2float"})},
    {"mp2_in_wav", FixtureFormat::Mp2Wav, Words({"-c:a", "mp2float"})},
    {"aac_m4a", FixtureFormat::AacM4a, {}, true},
    {"aac_adts", FixtureFormat::AacAdts, {}},
    {"aac_3gp", FixtureFormat::Aac3gp, {}, true},
    {"wma", FixtureFormat::Wma, {}},
    {"ac3", FixtureFormat::Ac3, Words({"-cons_noisegen", "1"})},
    {"eac3", FixtureFormat::Eac3, Words({"-cons_noisegen", "1"})},
    {"opus_in_webm", FixtureFormat::WebmOpus, {}},
    {"vorbis_in_matroska", FixtureFormat::MkaVorbis, {}},
    {"flac", FixtureFormat::Flac16, {}},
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

// Files as other encoders and muxers write them, over the range of what stations receive:
// Vorbis at every quality, low and high rates, mono, long files of many pages and pages so
// long that packets continue on the next one (its block sizes and page lengths vary with all
// of these); other codecs in Ogg; MP3 without a delay tag and with tags at both ends.
struct EncoderCase {
    const char* name;
    int sampleRate;
    int channels;
    double seconds;
    const char* tool;
    // The tool's arguments; "IN" and "OUT" stand for the source WAV and the file made.
    QStringList arguments;
    const char* extension;
    // The encoder records its delay and padding: the decode has the source's exact length.
    bool gapless = true;
    // Largest difference after a seek against the decode from the start: zero but for Speex,
    // whose decoder state (pitch and filter memories) only converges.
    float seekTolerance = 0;
    // The tool's decode ends elsewhere: it reads no end trimming from MP4, and it starts a
    // Vorbis stream that ends on its first page a short block late and trims its end by as
    // much (or not at all, when its guess of the last packet's length goes negative). There
    // the audio must be the tool's where both have it.
    bool toolEndsElsewhere = false;
};

void PrintTo(const EncoderCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.name;
}

QStringList FfmpegEncode(std::initializer_list<const char*> iOptions)
{
    return Words({"-hide_banner", "-loglevel", "error", "-nostdin", "-i", "IN"}) + Words(iOptions) + Words({"OUT"});
}

const EncoderCase kEncoderCases[] = {
    {"vorbis_q_minus1_mono_22k", 22050, 1, 4.3, "oggenc", Words({"-Q", "-q", "-1", "IN", "-o", "OUT"}), "ogg"},
    {"vorbis_q0_8k_mono", 8000, 1, 6.1, "oggenc", Words({"-Q", "-q", "0", "IN", "-o", "OUT"}), "ogg"},
    {"vorbis_q4_48k", 48000, 2, 2.7, "oggenc", Words({"-Q", "-q", "4", "IN", "-o", "OUT"}), "ogg"},
    {"vorbis_q10_44k", 44100, 2, 3.2, "oggenc", Words({"-Q", "-q", "10", "IN", "-o", "OUT"}), "ogg"},
    {"vorbis_q6_32k_long", 32000, 2, 25.05, "oggenc", Words({"-Q", "-q", "6", "IN", "-o", "OUT"}), "ogg"},
    // One page of audio, and less than one codec frame.
    {"vorbis_one_page", 44100, 2, 0.05, "oggenc", Words({"-Q", "-q", "4", "IN", "-o", "OUT"}), "ogg", true, 0, true},
    {"vorbis_tiny", 44100, 2, 0.003, "oggenc", Words({"-Q", "-q", "4", "IN", "-o", "OUT"}), "ogg", true, 0, true},
    {"opus_tiny", 48000, 1, 0.004, "opusenc", Words({"--quiet", "IN", "OUT"}), "opus"},
    {"vorbis_ffmpeg_long_pages", 44100, 2, 7.3, "ffmpeg",
     FfmpegEncode({"-c:a", "libvorbis", "-q:a", "10", "-page_duration", "10000000"}), "ogg"},
    {"vorbis_ffmpeg_mono", 44100, 1, 5.2, "ffmpeg", FfmpegEncode({"-c:a", "libvorbis", "-q:a", "2"}), "ogg"},
    {"opus_ffmpeg_ogg", 48000, 2, 4.1, "ffmpeg", FfmpegEncode({"-c:a", "libopus", "-b:a", "64k"}), "opus"},
    {"flac_in_ogg", 44100, 2, 3.3, "ffmpeg", FfmpegEncode({"-c:a", "flac", "-f", "ogg"}), "oga"},
    {"speex_in_ogg", 16000, 1, 3.3, "ffmpeg", FfmpegEncode({"-c:a", "libspeex", "-f", "ogg"}), "spx", false, 1e-5f},
    {"mp3_without_delay_tag", 44100, 2, 3.1, "lame", Words({"--quiet", "-t", "-b", "160", "IN", "OUT"}), "mp3", false},
    {"mp3_tags_at_both_ends", 44100, 2, 3.1, "lame",
     Words({"--quiet", "--add-id3v2", "--tt", "Title", "-V", "4", "IN", "OUT"}), "mp3"},
    {"mp3_shine", 44100, 2, 3.1, "ffmpeg", FfmpegEncode({"-c:a", "libshine", "-b:a", "128k"}), "mp3", false},
    {"mp3_ffmpeg_lame_mono", 22050, 1, 3.1, "ffmpeg", FfmpegEncode({"-c:a", "libmp3lame", "-q:a", "5"}), "mp3"},
    {"alac_in_m4a", 44100, 2, 2.9, "ffmpeg", FfmpegEncode({"-c:a", "alac", "-f", "ipod"}), "m4a"},
    // Without perceptual noise substitution, as in the fixtures: FFmpeg's decoder draws that
    // noise from a generator no seek can reproduce.
    {"aac_in_mov", 48000, 2, 2.9, "ffmpeg", FfmpegEncode({"-c:a", "aac", "-aac_pns", "0", "-f", "mov"}), "mov", true, 0, true},
};

class DecodeEncoderReference : public ::testing::TestWithParam<EncoderCase> {
protected:
    FixtureDir fDir;
};

TEST_P(DecodeEncoderReference, MatchesFfmpegSampleForSample)
{
    const EncoderCase& c = GetParam();
    FixtureSpec spec = MusicLikeSpec(FixtureFormat::OggVorbis);
    spec.sampleRate = c.sampleRate;
    spec.channels = c.channels;
    spec.frames = std::int64_t(c.seconds * c.sampleRate);
    const QString source = fDir.write(spec, FixtureFormat::Wav16, QStringLiteral("source.wav"));
    const QString file = fDir.path() + QStringLiteral("/encoded.") + QString::fromLatin1(c.extension);
    QStringList arguments = c.arguments;
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^IN$")), source);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), file);
    QByteArray output;
    ASSERT_EQ(RunTool(QString::fromLatin1(c.tool), arguments, &output), 0) << output.toStdString();
    std::vector<float> reference = DecodeWithFfmpegTool(file);

    DecoderPtr decoder = OpenFileDecoder(file);
    ASSERT_EQ(decoder->format().channels, c.channels);
    std::vector<float> decoded = ReadAll(*decoder, 4096);
    if (c.gapless) {
        EXPECT_EQ(decoder->lengthFrames(), spec.frames) << "encoder delay or padding not honoured";
    }
    EXPECT_EQ(std::int64_t(decoded.size()) / c.channels, decoder->lengthFrames());
    std::vector<float> compared = decoded;
    if (c.toolEndsElsewhere) {
        const std::size_t common = std::min(reference.size(), compared.size());
        reference.resize(common);
        compared.resize(common);
    }
    const std::int64_t first = FirstDifference(reference, compared, c.channels);
    EXPECT_EQ(first, -1) << "differs from FFmpeg's decode from frame " << first << " on";

    // Seeks land where the decode from the start has the same frames.
    const std::int64_t length = decoder->lengthFrames();
    for (const double at : {0.37, 0.81, 0.05, 0.5}) {
        const std::int64_t target = std::int64_t(at * double(length));
        SCOPED_TRACE(::testing::Message() << "seek to " << target);
        ASSERT_TRUE(decoder->seek(target));
        const std::int64_t wanted = std::min<std::int64_t>(4000, length - target);
        const std::vector<float> got = ReadFrames(*decoder, wanted);
        ASSERT_EQ(std::int64_t(got.size()) / c.channels, wanted);
        EXPECT_LE(MaxAbsDifference(got.data(), decoded.data() + target * c.channels, wanted, c.channels), c.seekTolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, DecodeEncoderReference, ::testing::ValuesIn(kEncoderCases),
                         [](const ::testing::TestParamInfo<EncoderCase>& iInfo) { return std::string(iInfo.param.name); });

}  // namespace
}  // namespace sendalon::audio::testing
