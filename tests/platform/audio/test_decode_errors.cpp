// Broken, truncated and damaged files, and bytes from a ByteReader: a clear DecoderError or a
// consistent decode, never a crash.
#include "fixtures.h"
#include "test_decode_support.h"
#include "../../test_support.h"

#include "platform/audio/decode/decoder_factory.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

namespace sendalon::audio::testing {
namespace {

QByteArray ReadFileBytes(const QString& iPath)
{
    QFile file(iPath);
    if (!file.open(QIODevice::ReadOnly))
        throw FixtureError("cannot read " + iPath.toStdString());
    return file.readAll();
}

QByteArray Garbage(int iSize, std::uint32_t iSeed)
{
    QByteArray bytes(iSize, '\0');
    std::uint32_t state = iSeed;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return bytes;
}

class DecodeErrors : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sDir = new FixtureDir;
        FixtureSpec spec;
        spec.signal = FixtureSignal::Sweep;
        spec.frames = 44100 * 2;
        for (FixtureFormat format : {FixtureFormat::Mp3Vbr, FixtureFormat::Flac16, FixtureFormat::OggVorbis,
                                     FixtureFormat::Wav16, FixtureFormat::AacM4a, FixtureFormat::Opus})
            sFiles[format] = sDir->write(spec, format);
    }
    static void TearDownTestSuite()
    {
        delete sDir;
        sDir = nullptr;
        sFiles.clear();
    }

    // A file made of the first iFraction of a fixture, or of its bytes with a stretch
    // overwritten.
    static QString Cut(FixtureFormat iFormat, double iFraction)
    {
        const QByteArray bytes = ReadFileBytes(sFiles.at(iFormat));
        return sDir->writeBytes(QStringLiteral("cut%1-%2.%3").arg(int(iFormat)).arg(iFraction).arg(FixtureExtension(iFormat)),
                                bytes.left(qsizetype(bytes.size() * iFraction)));
    }
    static QString Damage(FixtureFormat iFormat)
    {
        QByteArray bytes = ReadFileBytes(sFiles.at(iFormat));
        const qsizetype middle = bytes.size() / 2;
        bytes.replace(middle, 3000, Garbage(3000, 7));
        return sDir->writeBytes(QStringLiteral("damaged%1.%2").arg(int(iFormat)).arg(FixtureExtension(iFormat)), bytes);
    }

    static inline FixtureDir* sDir = nullptr;
    static inline std::map<FixtureFormat, QString> sFiles;
};

TEST_F(DecodeErrors, UnreadableFilesGiveAClearErrorNamingTheFile)
{
    struct Case {
        QString file;
        bool empty;  // the error says so; a broken file must not pass for an empty one
    };
    const Case cases[] = {
        {sDir->path() + QStringLiteral("/does-not-exist.mp3"), false},
        {sDir->path(), false},
        {sDir->writeBytes(QStringLiteral("empty.mp3"), QByteArray()), true},
        {sDir->writeBytes(QStringLiteral("text.mp3"), QByteArray("This is a text file, not audio.\n").repeated(40)), false},
        {sDir->writeBytes(QStringLiteral("random.flac"), Garbage(8192, 3)), false},
        {sDir->writeBytes(QStringLiteral("header-only.wav"), MakeWav(std::vector<float>(), 44100, 2, false)), true},
        {Cut(FixtureFormat::Mp3Vbr, 0.002), false},
        {Cut(FixtureFormat::OggVorbis, 0.01), false},
        {Cut(FixtureFormat::Flac16, 0.0005), false},
        // MP4 keeps its index at the end: without it there is nothing to play.
        {Cut(FixtureFormat::AacM4a, 0.5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        try {
            DecoderPtr decoder = OpenFileDecoder(c.file);
            ADD_FAILURE() << "opened, length " << decoder->lengthFrames();
        } catch (const DecoderError& error) {
            EXPECT_TRUE(error.Message().contains(c.file)) << error.Message().toStdString();
            EXPECT_EQ(error.Message().contains(QStringLiteral("is empty")), c.empty) << error.Message().toStdString();
        }
    }
    EXPECT_THROW(OpenFileDecoder(QString()), DecoderError);
}

// A file overwritten with other data that still passes for its format: the demuxer finds a
// frame or two at its start and nothing after. Such a file would "play" for a few
// milliseconds and end; it is refused with an error instead, from a file and from a reader.
// Tags ahead of the audio (a large picture) do not count against a short file.
TEST_F(DecodeErrors, OtherDataUnderAnAudioNameIsRefused)
{
    // Bytes in which no frame header can start (no 0xFF byte).
    QByteArray noFrames = Garbage(3 * 1024 * 1024, 11);
    noFrames.replace('\xFF', '\x7F');
    const QByteArray mp3 = ReadFileBytes(sFiles.at(FixtureFormat::Mp3Vbr));

    // A short MP3 behind an ID3v2 tag holding a 1 MiB private frame.
    FixtureSpec shortSpec;
    shortSpec.frames = 4410;
    const QByteArray shortMp3 = ReadFileBytes(sDir->write(shortSpec, FixtureFormat::Mp3Cbr, QStringLiteral("short")));
    QByteArray privData = QByteArray("owner", 6) + Garbage(1024 * 1024, 5);
    // Four bytes, big-endian, of iBits bits each.
    const auto bytes4 = [](quint32 iValue, int iBits) {
        QByteArray out;
        for (int shift = 3 * iBits; shift >= 0; shift -= iBits)
            out.append(char((iValue >> shift) & ((1u << iBits) - 1)));
        return out;
    };
    const QByteArray frame = "PRIV" + bytes4(quint32(privData.size()), 8) + QByteArray(2, '\0') + privData;
    const QByteArray tag = QByteArray("ID3\x03\x00\x00", 6) + bytes4(quint32(frame.size()), 7) + frame;

    struct Case {
        const char* name;
        QByteArray bytes;
        bool refused;
    };
    const Case cases[] = {
        {"overwritten.mp3", mp3.left(1200) + noFrames, true},
        {"tagged.mp3", tag + shortMp3, false},
        {"whole.mp3", mp3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const QString file = sDir->writeBytes(name, c.bytes);
        for (bool fromReader : {false, true}) {
            SCOPED_TRACE(fromReader ? "from a reader" : "from the file");
            try {
                DecoderPtr decoder = fromReader ? OpenReaderDecoder(std::make_unique<MemoryReader>(c.bytes), name)
                                                : OpenFileDecoder(file);
                EXPECT_FALSE(c.refused) << "opened, length " << decoder->lengthFrames();
                EXPECT_EQ(std::int64_t(ReadAll(*decoder).size()) / decoder->format().channels, decoder->lengthFrames());
            } catch (const DecoderError& error) {
                EXPECT_TRUE(c.refused) << error.Message().toStdString();
                EXPECT_TRUE(error.Message().contains(QStringLiteral("is damaged or not an audio file")))
                    << error.Message().toStdString();
                EXPECT_TRUE(error.Message().contains(u'"' + (fromReader ? name : file) + u'"'))
                    << error.Message().toStdString();
            }
        }
    }
}

// A file of no bytes, and files whose container is complete but holds no audio frames (what
// an encoder writes when its input was empty): the error says that the file is empty, not
// merely that it cannot be read.
TEST_F(DecodeErrors, EmptyFilesSayTheyAreEmpty)
{
    FixtureSpec nothing;
    nothing.frames = 0;
    std::vector<QString> files = {
        sDir->writeBytes(QStringLiteral("zero.mp3"), QByteArray()),
        sDir->writeBytes(QStringLiteral("zero.ogg"), QByteArray()),
        sDir->writeBytes(QStringLiteral("zero.wav"), QByteArray()),
    };
    for (FixtureFormat format : {FixtureFormat::Wav16, FixtureFormat::WavFloat, FixtureFormat::Aiff16,
                                 FixtureFormat::Mp3Cbr, FixtureFormat::Mp3Vbr, FixtureFormat::OggVorbis, FixtureFormat::Opus, FixtureFormat::AacM4a,
                                 FixtureFormat::AacAdts, FixtureFormat::Mp2})
        files.push_back(sDir->write(nothing, format, QStringLiteral("nothing%1").arg(int(format))));
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        try {
            DecoderPtr decoder = OpenFileDecoder(file);
            ADD_FAILURE() << "opened, length " << decoder->lengthFrames();
        } catch (const DecoderError& error) {
            EXPECT_TRUE(error.Message().contains(file)) << error.Message().toStdString();
            EXPECT_TRUE(error.Message().contains(QStringLiteral("is empty"))) << error.Message().toStdString();
        }
    }
    // Bytes from a reader as well: none, and an MP3 encoder's output for empty input.
    QFile emptyMp3(sDir->write(nothing, FixtureFormat::Mp3Vbr, QStringLiteral("nothing-read.mp3")));
    ASSERT_TRUE(emptyMp3.open(QIODevice::ReadOnly));
    for (const QByteArray& bytes : {QByteArray(), emptyMp3.readAll()}) {
        try {
            OpenReaderDecoder(std::make_unique<MemoryReader>(bytes), QStringLiteral("nothing.mp3"));
            ADD_FAILURE() << "opened";
        } catch (const DecoderError& error) {
            EXPECT_TRUE(error.Message().contains(QStringLiteral("\"nothing.mp3\"")) && error.Message().contains(QStringLiteral("is empty")))
                << error.Message().toStdString();
        }
    }
}

// A file cut off inside its audio (an upload that stopped, a recording that crashed) plays
// what it has: its length is what is really there, whatever its header claims, and reading
// delivers exactly that.
TEST_F(DecodeErrors, TruncatedFilesPlayWhatTheyHave)
{
    for (FixtureFormat format : {FixtureFormat::Mp3Vbr, FixtureFormat::Flac16, FixtureFormat::Wav16}) {
        const QString file = Cut(format, 0.6);
        SCOPED_TRACE(file.toStdString());
        const std::int64_t full = OpenFileDecoder(sFiles.at(format))->lengthFrames();
        DecoderPtr decoder = OpenFileDecoder(file);
        const std::int64_t length = decoder->lengthFrames();
        EXPECT_LT(length, full);
        EXPECT_GT(length, full * 4 / 10);
        EXPECT_EQ(std::int64_t(ReadAll(*decoder).size()) / decoder->format().channels, length);
        // Seeking near the cut end works as well.
        ASSERT_TRUE(decoder->seek(length - 100));
        EXPECT_EQ(std::int64_t(ReadAll(*decoder).size()) / decoder->format().channels, 100);
    }
}

// FFmpeg's Ogg demuxer reads the last page when it opens a file and gives up when that page
// is cut: such a file cannot be opened, and the error says why.
TEST_F(DecodeErrors, TruncatedOggIsReportedAsTruncated)
{
    for (FixtureFormat format : {FixtureFormat::OggVorbis, FixtureFormat::Opus}) {
        const QString file = Cut(format, 0.6);
        try {
            DecoderPtr decoder = OpenFileDecoder(file);
            // Should a later FFmpeg open it, it must still be consistent.
            EXPECT_EQ(std::int64_t(ReadAll(*decoder).size()) / decoder->format().channels, decoder->lengthFrames());
        } catch (const DecoderError& error) {
            EXPECT_TRUE(error.Message().contains(file));
            EXPECT_TRUE(error.Message().contains(QStringLiteral("truncated"))) << error.Message().toStdString();
        }
    }
}

// Garbage in the middle: the decoder skips it and keeps its timeline consistent. What the
// garbage replaced is lost, so the file gets shorter by that much.
TEST_F(DecodeErrors, DamagedFilesDecodeToTheirEnd)
{
    for (FixtureFormat format : {FixtureFormat::Mp3Vbr, FixtureFormat::Flac16, FixtureFormat::AacM4a, FixtureFormat::Wav16}) {
        const QString file = Damage(format);
        SCOPED_TRACE(file.toStdString());
        const std::int64_t full = OpenFileDecoder(sFiles.at(format))->lengthFrames();
        DecoderPtr decoder = OpenFileDecoder(file);
        std::vector<float> samples;
        ASSERT_NO_THROW(samples = ReadAll(*decoder));
        EXPECT_EQ(std::int64_t(samples.size()) / decoder->format().channels, decoder->lengthFrames());
        EXPECT_LE(decoder->lengthFrames(), full);
        EXPECT_GT(decoder->lengthFrames(), full * 3 / 4);
    }
}

// Each timeline kind, and MP4, which is opened a second time to read its media's duration.
TEST_F(DecodeErrors, ReaderGivesTheSameAudioAsTheFile)
{
    for (FixtureFormat format : {FixtureFormat::Mp3Vbr, FixtureFormat::OggVorbis, FixtureFormat::AacM4a, FixtureFormat::Opus}) {
        const QString file = sFiles.at(format);
        SCOPED_TRACE(file.toStdString());
        DecoderPtr fromFile = OpenFileDecoder(file);
        const std::vector<float> expected = ReadAll(*fromFile);
        const int channels = fromFile->format().channels;

        DecoderPtr fromReader = OpenReaderDecoder(std::make_unique<MemoryReader>(ReadFileBytes(file)),
                                                  QStringLiteral("memory.") + FixtureExtension(format));
        EXPECT_EQ(fromReader->lengthFrames(), fromFile->lengthFrames());
        EXPECT_TRUE(fromReader->seekable());
        EXPECT_EQ(ReadAll(*fromReader), expected);
        ASSERT_TRUE(fromReader->seek(30000));
        const std::vector<float> tail = ReadAll(*fromReader);
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.begin() + 30000 * channels, expected.end()));
    }
}

// A download still arriving: no size yet, so no length and no seeking, but all the audio.
// Without the size FFmpeg cannot trust an MP3's LAME tag for the end padding, so up to a frame
// of it may remain.
TEST_F(DecodeErrors, ReaderOfUnknownSizeStreamsWithoutLength)
{
    for (FixtureFormat format : {FixtureFormat::Mp3Vbr, FixtureFormat::Flac16}) {
        const QString file = sFiles.at(format);
        DecoderPtr fromFile = OpenFileDecoder(file);
        const std::vector<float> expected = ReadAll(*fromFile);
        DecoderPtr decoder = OpenReaderDecoder(std::make_unique<MemoryReader>(ReadFileBytes(file), false),
                                               QStringLiteral("arriving.") + FixtureExtension(format));
        EXPECT_EQ(decoder->lengthFrames(), -1);
        EXPECT_FALSE(decoder->seekable());
        EXPECT_FALSE(decoder->seek(1000));
        const std::vector<float> got = ReadAll(*decoder);
        ASSERT_GE(got.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin())) << "the audio is shifted or altered";
        const std::size_t padding = format == FixtureFormat::Mp3Vbr ? 1152 * 2 : 0;
        EXPECT_LE(got.size() - expected.size(), padding);
    }
}

TEST_F(DecodeErrors, ReaderFailureIsADecoderError)
{
    const QByteArray bytes = ReadFileBytes(sFiles.at(FixtureFormat::Flac16));
    // Known size: the failure shows while the file is measured.
    EXPECT_THROW(OpenReaderDecoder(std::make_unique<MemoryReader>(bytes, true, bytes.size() / 2), QStringLiteral("failing.flac")),
                 DecoderError);
    // Unknown size: it shows when reading reaches it.
    DecoderPtr decoder =
        OpenReaderDecoder(std::make_unique<MemoryReader>(bytes, false, bytes.size() / 2), QStringLiteral("failing.flac"));
    try {
        ReadAll(*decoder);
        ADD_FAILURE() << "the read error was not reported";
    } catch (const DecoderError& error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("failing.flac"))) << error.Message().toStdString();
    }
    EXPECT_THROW(OpenReaderDecoder(nullptr, QStringLiteral("none.mp3")), DecoderError);
}

TEST_F(DecodeErrors, AbortedDecoderStopsReading)
{
    DecoderPtr decoder = OpenFileDecoder(sFiles.at(FixtureFormat::OggVorbis));
    std::vector<float> buffer(2048);
    ASSERT_GT(decoder->read(buffer.data(), 1024), 0);
    decoder->abort();
    EXPECT_THROW(decoder->read(buffer.data(), 1024), DecoderError);
}

}  // namespace
}  // namespace sendalon::audio::testing
