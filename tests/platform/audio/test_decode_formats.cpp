// Every audio file extension the program registers decodes to the signal it was made from.
#include "fixtures.h"
#include "test_decode_support.h"
#include "../../test_support.h"

#include "platform/audio/decode/decoder_factory.h"
#include "platform/audio/decode/frame_index.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

#include <map>

namespace sendalon::audio::testing {
namespace {

struct FormatCase {
    const char* extension;
    FixtureFormat format;
    // The encoder records its delay and padding, so the decoded audio lines up with the
    // original at lag 0 and has its exact length.
    bool gapless;
    double minSnrDb;  // lossy formats, at the lag where they line up
};

const FormatCase kFormatCases[] = {
    {"mp3", FixtureFormat::Mp3Vbr, true, 20},
    {"mpa", FixtureFormat::Mp3Cbr, true, 20},
    {"mus", FixtureFormat::Mp2, false, 20},
    {"00", FixtureFormat::Mp3Cbr, true, 20},
    {"01", FixtureFormat::Mp3Vbr, true, 20},
    {"02", FixtureFormat::Mp2, false, 20},
    {"03", FixtureFormat::Mp3Cbr, true, 20},
    {"mp2", FixtureFormat::Mp2, false, 20},
    {"ogg", FixtureFormat::OggVorbis, true, 15},
    {"wav", FixtureFormat::Wav16, true, 0},
    {"aif", FixtureFormat::Aiff16, true, 0},
    {"aiff", FixtureFormat::Aiff16, true, 0},
    {"m4a", FixtureFormat::AacM4a, true, 20},
    {"m4b", FixtureFormat::AacM4a, true, 20},
    {"aac", FixtureFormat::AacAdts, false, 20},
    {"3gp", FixtureFormat::Aac3gp, true, 20},
    {"wma", FixtureFormat::Wma, false, 12},
    {"flac", FixtureFormat::Flac16, true, 0},
    {"opus", FixtureFormat::Opus, true, 10},
};

FixtureSpec SpecFor(FixtureFormat iFormat)
{
    FixtureSpec spec;
    spec.signal = FixtureSignal::Sweep;
    spec.frequency = 220;
    spec.amplitude = 0.5;
    spec.sampleRate = iFormat == FixtureFormat::Opus ? 48000 : 44100;
    spec.frames = spec.sampleRate * 3 / 2 + 77;  // not a whole number of codec frames
    return spec;
}

// One fixture per format for the whole suite; the extensions that share a format get copies.
class DecodeFormats : public ::testing::TestWithParam<FormatCase> {
protected:
    static void SetUpTestSuite()
    {
        sDir = new FixtureDir;
        std::vector<FixtureFormat> formats;
        for (const FormatCase& c : kFormatCases) {
            if (c.format != FixtureFormat::Opus && std::find(formats.begin(), formats.end(), c.format) == formats.end())
                formats.push_back(c.format);
        }
        sMade = sDir->writeAll(SpecFor(FixtureFormat::Wav16), formats);
        sMade[FixtureFormat::Opus] = sDir->write(SpecFor(FixtureFormat::Opus), FixtureFormat::Opus);
    }
    static void TearDownTestSuite()
    {
        delete sDir;
        sDir = nullptr;
        sMade.clear();
    }

    static QString FixtureFor(const FormatCase& iCase)
    {
        const auto it = sMade.find(iCase.format);
        if (it == sMade.end())
            throw FixtureError("no fixture made");
        const QString copy = sDir->path() + QStringLiteral("/as-") + QString::fromLatin1(iCase.extension) +
                             QLatin1Char('.') + QString::fromLatin1(iCase.extension);
        if (!QFile::exists(copy) && !QFile::copy(it->second, copy))
            throw FixtureError("cannot copy the fixture");
        return copy;
    }

    static inline FixtureDir* sDir = nullptr;
    static inline std::map<FixtureFormat, QString> sMade;
};

TEST_P(DecodeFormats, DecodesToTheGeneratedSignal)
{
    const FormatCase& c = GetParam();
    ASSERT_TRUE(FixtureToolAvailable(c.format)) << FixtureTool(c.format).toStdString() << " is missing";
    const FixtureSpec spec = SpecFor(c.format);
    const QString file = FixtureFor(c);

    DecoderPtr decoder = OpenFileDecoder(file);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->format().sampleRate, FixtureDecodedRate(c.format, spec));
    ASSERT_EQ(decoder->format().channels, spec.channels);
    EXPECT_TRUE(decoder->seekable());

    const std::vector<float> decoded = ReadAll(*decoder, 1000);
    const std::int64_t frames = std::int64_t(decoded.size()) / spec.channels;
    // The length promised up front is exactly what reading delivers, for every format.
    EXPECT_EQ(frames, decoder->lengthFrames());
    if (c.gapless) {
        EXPECT_EQ(decoder->lengthFrames(), spec.frames) << "encoder delay or padding not honoured";
    } else {
        EXPECT_NEAR(double(frames), double(spec.frames), 0.05 * spec.frames);
    }

    const std::vector<float> generated = GenerateSamples(spec);
    if (FixtureIsLossless(c.format)) {
        ASSERT_EQ(decoded.size(), generated.size());
        EXPECT_EQ(decoded, QuantizeTo16(generated)) << "lossless decoding is not bit-exact";
        return;
    }

    for (int channel = 0; channel < spec.channels; ++channel) {
        const std::int64_t lag = BestLag(generated.data(), spec.frames, decoded.data(), frames, spec.channels, channel, 3000);
        if (c.gapless) {
            EXPECT_EQ(lag, 0) << "channel " << channel << " is shifted";
        }
        EXPECT_GT(Correlation(generated.data(), spec.frames, decoded.data(), frames, spec.channels, channel, lag), 0.98)
            << "channel " << channel << " at lag " << lag;
        if (channel == 0) {
            // Away from the edges, where codecs fade in and out.
            const std::int64_t margin = spec.sampleRate / 10;
            const std::int64_t first = margin + std::max<std::int64_t>(0, -lag);
            const std::int64_t length = std::min(spec.frames, frames - lag) - first - margin;
            ASSERT_GT(length, spec.frames / 2) << "at lag " << lag;
            const double snr = SnrDb(generated.data() + first * spec.channels,
                                     decoded.data() + (first + lag) * spec.channels, length, spec.channels);
            EXPECT_GT(snr, c.minSnrDb) << "at lag " << lag;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Extensions, DecodeFormats, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& iInfo) {
                             return std::string("ext_") + iInfo.param.extension;
                         });

class DecodeFiles : public ::testing::Test {
protected:
    FixtureDir fDir;
};

// A VBR file without a trustworthy duration in its container: noise makes the bit rate swing
// from frame to frame, so any estimate from the bit rate is visibly off.
TEST_F(DecodeFiles, VbrMp3LengthIsTheOriginalSampleCount)
{
    for (const std::int64_t frames : {std::int64_t(1), std::int64_t(1151), std::int64_t(44100 * 2 + 333)}) {
        FixtureSpec spec;
        spec.signal = FixtureSignal::Noise;
        spec.amplitude = 0.3;
        spec.frames = frames;
        const QString file = fDir.write(spec, FixtureFormat::Mp3Vbr);
        DecoderPtr decoder = OpenFileDecoder(file);
        EXPECT_EQ(decoder->lengthFrames(), frames);
        EXPECT_EQ(std::int64_t(ReadAll(*decoder).size()) / spec.channels, frames);
    }
}

// Two Ogg files one after the other make one chained file (as recordings of Ogg streams are):
// its timestamps start again in the middle, yet its length is that of both.
TEST_F(DecodeFiles, ChainedOggPlaysAllItsParts)
{
    FixtureSpec spec;
    spec.frames = 44100;
    QFile first(fDir.write(spec, FixtureFormat::OggVorbis));
    spec.signal = FixtureSignal::Sweep;
    spec.frames = 30000;
    QFile second(fDir.write(spec, FixtureFormat::OggVorbis));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    const QString chained = fDir.writeBytes(QStringLiteral("chained.ogg"), first.readAll() + second.readAll());

    DecoderPtr decoder = OpenFileDecoder(chained);
    const std::int64_t frames = std::int64_t(ReadAll(*decoder).size()) / 2;
    EXPECT_EQ(frames, decoder->lengthFrames());
    EXPECT_NEAR(double(frames), 74100.0, 2048.0);
}

// MP4: the length is the media's duration less the encoder's priming, whatever the edit list
// says within its time scale's rounding (FFmpeg writes it in milliseconds), yet an edit list
// that ends the audio clearly earlier (encoders that keep their padding in the media and
// state the end in samples) cuts it there.
TEST_F(DecodeFiles, Mp4EndsWhereItsMediaOrItsEditListEnds)
{
    FixtureSpec spec;
    spec.signal = FixtureSignal::Transients;
    spec.frames = 44100 * 2 + 333;
    const QString file = fDir.write(spec, FixtureFormat::AacM4a, QStringLiteral("media.m4a"));
    DecoderPtr whole = OpenFileDecoder(file);
    EXPECT_EQ(whole->lengthFrames(), spec.frames);
    const std::vector<float> expected = ReadAll(*whole);

    // The same file with the movie's time scale in samples and an edit that ends 700 frames
    // early.
    QFile original(file);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    QByteArray bytes = original.readAll();
    auto putBe32 = [&](qsizetype iAt, std::uint32_t iValue) {
        for (int i = 0; i < 4; ++i)
            bytes[iAt + i] = char((iValue >> (24 - 8 * i)) & 0xFF);
    };
    const qsizetype mvhd = bytes.indexOf("mvhd");
    const qsizetype elst = bytes.indexOf("elst");
    ASSERT_GT(mvhd, 0);
    ASSERT_GT(elst, 0);
    ASSERT_EQ(bytes[mvhd + 4], char(0)) << "a version 0 movie header";
    ASSERT_EQ(bytes[elst + 4], char(0)) << "a version 0 edit list";
    constexpr std::int64_t kCut = 700;
    putBe32(mvhd + 4 + 12, 44100);                             // time scale
    putBe32(mvhd + 4 + 16, std::uint32_t(spec.frames - kCut)); // duration
    putBe32(elst + 4 + 8, std::uint32_t(spec.frames - kCut));  // segment duration
    const QString cut = fDir.writeBytes(QStringLiteral("cut.m4a"), bytes);

    DecoderPtr decoder = OpenFileDecoder(cut);
    EXPECT_EQ(decoder->lengthFrames(), spec.frames - kCut);
    const std::vector<float> got = ReadAll(*decoder);
    ASSERT_EQ(std::int64_t(got.size()) / spec.channels, spec.frames - kCut);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << "not the same audio up to the cut";
}

TEST_F(DecodeFiles, MultichannelKeepsItsChannelOrder)
{
    FixtureSpec spec;
    spec.channels = 6;
    spec.frames = 4800;
    const std::vector<float> expected = QuantizeTo16(GenerateSamples(spec));
    for (FixtureFormat format : {FixtureFormat::Wav16, FixtureFormat::Flac16}) {
        DecoderPtr decoder = OpenFileDecoder(fDir.write(spec, format));
        ASSERT_EQ(decoder->format().channels, 6);
        EXPECT_EQ(ReadAll(*decoder), expected) << FixtureExtension(format).toStdString();
    }
}

TEST_F(DecodeFiles, FloatWavIsBitExact)
{
    FixtureSpec spec;
    spec.signal = FixtureSignal::Noise;
    spec.frames = 10000;
    DecoderPtr decoder = OpenFileDecoder(fDir.write(spec, FixtureFormat::WavFloat));
    EXPECT_EQ(ReadAll(*decoder, 333), GenerateSamples(spec));
}

TEST_F(DecodeFiles, TagsComeWithLowerCaseKeys)
{
    FixtureSpec spec;
    spec.frames = 4410;
    const QString wav = fDir.write(spec, FixtureFormat::Wav16, QStringLiteral("tagsource"));
    const QString mp3 = fDir.path() + QStringLiteral("/tagged.mp3");
    const QString flac = fDir.path() + QStringLiteral("/tagged.flac");
    ASSERT_EQ(RunTool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("--tt"), QStringLiteral("Morning Song"),
                                               QStringLiteral("--ta"), QStringLiteral("Ünïcode Artist"), wav, mp3}),
              0);
    ASSERT_EQ(RunTool(QStringLiteral("flac"), {QStringLiteral("-s"), QStringLiteral("-T"), QStringLiteral("TITLE=Evening Song"),
                                               QStringLiteral("-T"), QStringLiteral("Album=Daily"), wav, QStringLiteral("-o"), flac}),
              0);

    const QMap<QString, QString> mp3Tags = OpenFileDecoder(mp3)->tags();
    EXPECT_EQ(mp3Tags.value(QStringLiteral("title")), QStringLiteral("Morning Song"));
    EXPECT_EQ(mp3Tags.value(QStringLiteral("artist")), QStringLiteral("Ünïcode Artist"));

    const QMap<QString, QString> flacTags = OpenFileDecoder(flac)->tags();
    EXPECT_EQ(flacTags.value(QStringLiteral("title")), QStringLiteral("Evening Song"));
    EXPECT_EQ(flacTags.value(QStringLiteral("album")), QStringLiteral("Daily"));
    for (const QString& key : flacTags.keys())
        EXPECT_EQ(key, key.toLower());
}

TEST_F(DecodeFiles, AFileIsScannedOnceAndRescannedWhenItChanges)
{
    FixtureSpec spec;
    spec.frames = 30000;
    const QString file = fDir.write(spec, FixtureFormat::Mp3Cbr, QStringLiteral("changing"));
    FrameIndexKey key;
    ASSERT_TRUE(MakeFrameIndexKey(file, key));

    EXPECT_EQ(OpenFileDecoder(file)->lengthFrames(), 30000);
    const std::shared_ptr<const FrameIndex> index = FrameIndexCache::Instance().find(key);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->kind, TimelineKind::PacketLabels);
    EXPECT_EQ(OpenFileDecoder(file)->lengthFrames(), 30000);
    EXPECT_EQ(FrameIndexCache::Instance().find(key), index) << "a second open scanned again";

    // The same path with other content: the old scan must not be used.
    spec.frames = 50000;
    const QString longer = fDir.write(spec, FixtureFormat::Mp3Cbr, QStringLiteral("longer"));
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::rename(longer, file));
    EXPECT_EQ(OpenFileDecoder(file)->lengthFrames(), 50000);
}

}  // namespace
}  // namespace sendalon::audio::testing
