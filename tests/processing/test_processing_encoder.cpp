/*
 * Tests the file encoder at two levels: as text, by comparing the settings and the command lines
 * built from them, and for real, by encoding generated tones with installed command-line encoders
 * and measuring the results with ffprobe. In a typical test, settings and an in-memory WAV go into
 * the encoder, which may complete the file name passed to it, and that returned name is then
 * probed or read back. Other tests make the encoder process fail, stall or get killed and check
 * what is left on disk. Two states outlive a single call: the timeouts set on the fixture's
 * encoder, and the PATH of the whole process, which one test replaces and puts back.
 */
#include "processing_test_support.h"

#include "app/filedata/file_data.h"
#include "audio/wav/virtual_wav_file.h"
#include "classes/config/config_values.h"
#include "processing/encoder/file_encoder.h"

#include "../file_size_limit.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <csignal>
#include <optional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace processingtest;
using namespace SendalonTypes;

namespace {

// The duration of what ffprobe decodes from a file, seconds: the samples of its frames, which
// leaves out an encoder's delay and padding where the file says how long they are; -1 when it
// cannot read the file.
double ProbeDuration(const QString& iFile)
{
    // Runs ffprobe once for one entry of the first audio stream and returns its non-empty output
    // lines. A program that does not start, one that takes over 60 seconds and a non-zero exit
    // code all end in the same empty list.
    auto probe = [&](const QString& iEntries) -> QStringList {
        QProcess process;
        process.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-select_streams"_s, u"a:0"_s, u"-show_entries"_s, iEntries,
                                     u"-of"_s, u"csv=p=0"_s, iFile});
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            return {};
        return QString::fromLatin1(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    };
    // A line may carry empty fields after the value ("48000,").
    auto number = [](const QString& iLine) { return iLine.section(u',', 0, 0).trimmed().toDouble(); };
    const QStringList rate = probe(u"stream=sample_rate"_s);
    const QStringList frames = probe(u"frame=nb_samples"_s);
    // Text that is not a number converts to 0, so an unusable rate is refused here too, before it
    // becomes a divisor.
    if (rate.isEmpty() || frames.isEmpty() || number(rate.first()) <= 0)
        return -1;
    // Each line is one decoded frame. For example, 47 frames of 1024 samples add up to 48128,
    // which at 48000 Hz gives about 1.003 seconds.
    double samples = 0;
    for (const QString& line : frames)
        samples += number(line);
    return samples / number(rate.first());
}

// The lookup goes through PATH as it is at the time of the call, so the answer can change within
// one run.
bool HaveTool(const char* iName) { return !QStandardPaths::findExecutable(QString::fromLatin1(iName)).isEmpty(); }

// Google Test builds a new fixture for each test, so changed timeouts and written files do not
// carry over to the next one. The temporary folder is removed with the fixture.
class ProcessingEncoder : public ::testing::Test {
protected:
    ProcessingEncoder() { encoder = Create<TBassFileEncoder>(instance.get()); }

    // The bitrate is not set here and stays at the default of 128. Each call gives a new object,
    // so a test may change it further without affecting others.
    Ref<TBassFileEncoderSettings> Settings(TEncoderFileFormat iFormat, TEncoderStereoMode iMode = esmStereo,
                                           const QString& iOptions = {})
    {
        Ref<TBassFileEncoderSettings> settings = Create<TBassFileEncoderSettings>(instance.get());
        settings->SetAudioFormat(iFormat);
        settings->SetMode(iMode);
        settings->SetEncoderOptions(iOptions);
        return settings;
    }

    // A float WAV of a tone, iFrames frames.
    Ref<IFileData> Tone(std::int64_t iFrames, int iChannels = 2, int iRate = kRate)
    {
        Ref<TMemoryFileData> samples = Create<TMemoryFileData>(instance.get());
        // Channel 0 carries 440 Hz and channel 1 carries 550 Hz, so the two sides differ. The peak
        // of 0.4 stays well inside the range of -1 to 1, so nothing clips when the samples are
        // converted to integers.
        const std::vector<float> frames = Generate(iFrames, iChannels, [&](std::int64_t f, int c) {
            return 0.4f * float(std::sin(2 * M_PI * (440.0 + 110 * c) * double(f) / iRate));
        });
        samples->Append(frames.data(), int(frames.size() * sizeof(float)));
        return Ref<IFileData>(Create<TVirtualWAVFile>(instance.get(), iRate, iChannels, sfFloat, samples.get()).get());
    }

    // Copies the whole file into memory, so the result no longer depends on the file. If it cannot
    // be opened, the test is marked as failed but goes on with empty data.
    Ref<IFileData> FileData(const QString& iFile)
    {
        QFile file(iFile);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(iFile);
        const QByteArray bytes = file.readAll();
        Ref<TMemoryFileData> data = Create<TMemoryFileData>(instance.get());
        data->Append(bytes.constData(), int(bytes.size()));
        return Ref<IFileData>(data.get());
    }

    // Has to stay the first member: the encoder is created from it, and members are destroyed in
    // reverse order, so the encoder's reference goes before the instance does.
    TProgramInstance instance;
    Ref<TBassFileEncoder> encoder;
    QTemporaryDir folder;
};

// ---------------------------------------------------------------------------------------------
// Settings

TEST_F(ProcessingEncoder, SettingsStoreTheirKeysAndAnswerExtensionTypeAndSummary)
{
    Ref<TBassFileEncoderSettings> settings = Create<TBassFileEncoderSettings>(instance.get());
    Ref<IConfigValues> config = settings->GetConfig();
    // The fallbacks passed to these reads differ from the expected values, so a default that is
    // not stored under its key fails the check.
    EXPECT_EQ(config->ReadString(u"AudioFormat"_s, {}), u"MP3"_s);
    EXPECT_EQ(config->ReadInteger(u"Bitrate"_s, 0), 128);
    EXPECT_EQ(config->ReadString(u"Mode"_s, {}), u"Stereo"_s);
    EXPECT_EQ(settings->GetSummary(), u"MP3, 128 kbps, joint stereo"_s);

    struct Case {
        TEncoderFileFormat format;
        const char* extensionOverride;
        const char* extension;
        const char* mime;
        const char* summary;  // null: not checked
    };
    // An override changes the extension but not the MIME type: MP3 with "m4a" still answers
    // audio/mpeg. FLAC answers audio/ogg, in line with the --ogg on its command line. The custom
    // formats have no extension of their own.
    const Case cases[] = {
        {effMP3, "", "mp3", "audio/mpeg", nullptr},
        {effMP3, "m4a", "m4a", "audio/mpeg", nullptr},
        {effFLAC, "", "flac", "audio/ogg", "FLAC"},
        {effOpus, "", "opus", "audio/opus", "Opus, 128 kbps, joint stereo"},
        {effCustom, "", "", "application/octet-stream", "Custom"},
        {effCustom32, "", "", "application/octet-stream", "Custom (32-bit)"},
        {effWAV32RF64, "", "wav", "audio/x-wav", "WAV (linear PCM, 32-bit, RF64)"},
    };
    for (const Case& c : cases) {
        Ref<TBassFileEncoderSettings> s = Settings(c.format);
        s->SetFileExtension(QString::fromLatin1(c.extensionOverride));
        EXPECT_EQ(s->GetEffectiveExtension(), QString::fromLatin1(c.extension)) << int(c.format);
        EXPECT_EQ(s->GetEffectiveMimeType(), QString::fromLatin1(c.mime)) << int(c.format);
        // A null pointer would turn into an empty string and fail against any real summary, so
        // those rows skip the comparison.
        if (c.summary) {
            EXPECT_EQ(s->GetSummary(), QString::fromLatin1(c.summary)) << int(c.format);
        }
    }
    // Read back unchanged through the element.
    Ref<TBassFileEncoderSettings> copy = Create<TBassFileEncoderSettings>(instance.get());
    // Format and mode both differ from the defaults checked above, so a SetConfig that copied
    // nothing would be noticed.
    Ref<TBassFileEncoderSettings> original = Settings(effOgg, esmMSStereo, u"-q 4"_s);
    copy->SetConfig(original->GetConfig().get());
    EXPECT_EQ(copy->GetAudioFormat(), effOgg);
    EXPECT_EQ(copy->GetMode(), esmMSStereo);
    EXPECT_EQ(copy->GetEncoderOptions(), u"-q 4"_s);
    EXPECT_EQ(copy->GetEmbeddedConfig()->IndexOfName(u"Enabled"_s), -1);

    // Ogg was copied in above; this call has to replace it with 16-bit WAV.
    copy->PreferLinear();
    EXPECT_EQ(copy->GetAudioFormat(), effWAV16);
}

TEST_F(ProcessingEncoder, CommandLinesFollowFormatModeAndChannels)
{
    struct Case {
        TEncoderFileFormat format;
        TEncoderStereoMode mode;
        int rate, channels;
        const char* options;
        const char* file;
        const char* line;
        std::uint32_t flags;
    };
    const QString khz441 = u"44"_s + u"."_s + u"1"_s;
    // The channel count outranks the mode: mid/side stereo with one channel gives lame "-m m".
    // Mono from two channels becomes "-m s -a", a downmix done by lame itself. lame takes the rate
    // in kHz without trailing zeros (44100 becomes 44.1, 48000 becomes 48), while the other
    // encoders here take Hz. WAV starts no program, so its line is just the file name, or empty
    // when the target is "-".
    const Case cases[] = {
        {effMP3, esmStereo, 44100, 2, "", "-", "lame -m j -r --bitwidth 16 -s 44.1 -b 128  - -", 5},
        {effMP3, esmMSStereo, 48000, 1, "", "-", "lame -m m -r --bitwidth 16 -s 48 -b 128  - -", 5},
        {effMP3, esmMono, 48000, 2, "-q 2", "/x/show.mp3", "lame -m s -a -r --bitwidth 16 -s 48 -b 128 -q 2 - \"/x/show.mp3\"", 5},
        {effMP2, esmMSStereo, 48000, 2, "", "-", "twolame -r --samplesize 16 -s 48000 -N 2 -m s -b 128  - -", 5},
        {effOgg, esmMono, 48000, 2, "", "-", "oggenc --downmix -r -C 2 -R 48000 -b 128  -o - -", 5},
        {effOpus, esmStereo, 48000, 2, "", "-", "opusenc --raw --raw-bits 16 --raw-rate 48000 --raw-chan 2 --bitrate 128   - -", 5},
        {effFLAC, esmStereo, 44100, 2, "", "-",
         "flac --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100  --ogg  -o - -", 5},
        {effWAV16, esmStereo, 48000, 2, "", "-", "", 0x44},
        {effWAV32RF64, esmStereo, 48000, 2, "", "/x/a.wav", "/x/a.wav", 0xC0},
        {effCustom, esmStereo, 48000, 2, "enc -r $SAMPLERATE -c $CHANNELS $FILENAME", "-", "enc -r 48000 -c 2 -", 5},
        {effCustom32, esmStereo, 48000, 2, "enc $FILENAME", "-", "enc -", 1},
    };
    for (const Case& c : cases) {
        // The bitrate is 128 in every row, and the formats without a bitrate simply leave it out
        // of their line.
        const TEncoderCommand command = BuildEncoderCommand(c.format, 128, c.mode, QString::fromLatin1(c.options),
                                                            QString::fromLatin1(c.file), c.rate, c.channels);
        EXPECT_EQ(command.CommandLine, QString::fromLatin1(c.line));
        EXPECT_EQ(command.Flags, c.flags) << c.line;
    }
    (void)khz441;
    struct Refused {
        TEncoderFileFormat format;
        int channels;
        const char* text;
    };
    // lame and twolame are refused more than two channels before any process is started. The value
    // 99 stands outside the known formats and must raise an error instead of giving an empty
    // command.
    for (const Refused& r : {Refused {effMP3, 6, "Invalid channel count 6 for LAME"},
                             Refused {effMP2, 3, "Invalid channel count 3 for TwoLAME"},
                             Refused {TEncoderFileFormat(99), 2, "Unhandled format"}}) {
        // The failure line is reached only if nothing was thrown. The message is compared in full,
        // so a change of its wording breaks this test.
        try {
            BuildEncoderCommand(r.format, 128, esmStereo, {}, u"-"_s, 48000, r.channels);
            ADD_FAILURE() << r.text;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(r.text));
        }
    }
}

// The file name stays one argument of a custom command line whatever it holds, whether the
// template leaves the placeholder bare or puts it in double quotes itself.
TEST_F(ProcessingEncoder, ACustomCommandLineKeepsTheFileNameOneArgument)
{
    struct Case {
        const char* options;
        QString file;
        QStringList arguments;  // as the encoder gets them
    };
    const QString blanks = u"/srv/my show/Morning Mix.m4a"_s;
    // Holds single and doubled quote characters, which must come through in the same number.
    const QString quotes = u"/srv/\"Best\" of \"\"Q\"\".m4a"_s;
    // Starts and ends with a quote and has a blank inside, so quoting that only looked at the
    // outer characters would take it for already quoted.
    const QString edges = u"\"/srv/a b\""_s;
    // The name itself contains placeholders. They must stay as they are, so the inserted name may
    // not be searched for placeholders again.
    const QString placeholders = u"/srv/$CHANNELS and $SAMPLERATE.m4a"_s;
    // The rows cover a bare placeholder, one already in quotes, one joined to other text inside
    // the quotes ("out=" and the name form a single argument), one used twice, and "-" for
    // standard output.
    const Case cases[] = {
        {"enc -r $SAMPLERATE -o $FILENAME", blanks, {u"enc"_s, u"-r"_s, u"48000"_s, u"-o"_s, blanks}},
        {"enc -o $FILENAME -c $CHANNELS", quotes, {u"enc"_s, u"-o"_s, quotes, u"-c"_s, u"2"_s}},
        {"enc $FILENAME", edges, {u"enc"_s, edges}},
        {"enc $FILENAME", u"\""_s, {u"enc"_s, u"\""_s}},
        {"enc $FILENAME", placeholders, {u"enc"_s, placeholders}},
        {"enc -o \"$FILENAME\" -x", blanks, {u"enc"_s, u"-o"_s, blanks, u"-x"_s}},
        {"enc -o \"$FILENAME\"", quotes, {u"enc"_s, u"-o"_s, quotes}},
        {"enc \"out=$FILENAME\"", blanks, {u"enc"_s, u"out="_s + blanks}},
        {"enc $FILENAME $FILENAME", u"a b"_s, {u"enc"_s, u"a b"_s, u"a b"_s}},
        {"enc -r $SAMPLERATE -c $CHANNELS $FILENAME", u"-"_s, {u"enc"_s, u"-r"_s, u"48000"_s, u"-c"_s, u"2"_s, u"-"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + (u" with "_s + c.file).toStdString());
        for (const TEncoderFileFormat format : {effCustom, effCustom32}) {
            const TEncoderCommand command
                = BuildEncoderCommand(format, 128, esmStereo, QString::fromLatin1(c.options), c.file, 48000, 2);
            // Splitting the line again checks the arguments and not the exact quoting, so the
            // quoting may change as long as Qt's splitting rules give the same list.
            EXPECT_EQ(QProcess::splitCommand(command.CommandLine), c.arguments) << qPrintable(command.CommandLine);
        }
    }
    // Through a real encoder into such a name.
    if (!HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    QString name = folder.filePath(u"Morning \"Mix\" 2.m4a"_s);
    // The temporary settings and tone live until the end of the whole call, which keeps the raw
    // pointers from get() valid while it runs.
    encoder->EncodeFileData(
        Settings(effCustom, esmStereo,
                 u"ffmpeg -y -hide_banner -loglevel error -f s16le -ar $SAMPLERATE -ac $CHANNELS -i pipe:0 -c:a aac -f ipod $FILENAME"_s)
            .get(),
        Tone(kRate).get(), name, nullptr);
    // One second of tone, give or take one AAC frame of 1024 samples.
    EXPECT_NEAR(ProbeDuration(name), 1.0, 1024.0 / kRate);
}

// ---------------------------------------------------------------------------------------------
// Encoding through the real encoders

TEST_F(ProcessingEncoder, EveryFormatGivesAFileOfTheRightDuration)
{
    struct Case {
        TEncoderFileFormat format;
        const char* options;
        const char* extension;  // override
        const char* tool;
        int frameSamples;  // one frame of the codec at 48 kHz
    };
    // The input format named in each ffmpeg line has to match what the format feeds: 16-bit
    // samples for effCustom, 32-bit floats for effCustom32. Reading one as the other would halve
    // or double the duration. The WAV rows need no tool and must be exact to one sample.
    const Case cases[] = {
        {effMP3, "", "", "lame", 1152},
        {effMP2, "", "", "twolame", 1152},
        {effOgg, "", "", "oggenc", 2048},
        {effOpus, "", "", "opusenc", 960},
        {effFLAC, "", "", "flac", 4608},
        {effWAV16, "", "", nullptr, 1},
        {effWAV16RF64, "", "", nullptr, 1},
        {effWAV32, "", "", nullptr, 1},
        {effWAV32RF64, "", "", nullptr, 1},
        {effCustom,
         "ffmpeg -y -hide_banner -loglevel error -f s16le -ar $SAMPLERATE -ac $CHANNELS -i pipe:0 -c:a aac -b:a 128k -f ipod $FILENAME",
         "m4a", "ffmpeg", 1024},
        {effCustom32, "ffmpeg -y -hide_banner -loglevel error -f f32le -ar $SAMPLERATE -ac $CHANNELS -i pipe:0 -c:a flac -f ogg $FILENAME",
         "oga", "ffmpeg", 4608},
    };
    // The total is odd while the codec frame sizes above are even, so the audio ends inside a
    // frame. The check allows for one frame, which for MP3 at 48 kHz is 1152 / 48000, or 24 ms.
    const std::int64_t frames = 2 * kRate + 12345;
    const double seconds = double(frames) / kRate;
    Ref<IFileData> input = Tone(frames);
    for (const Case& c : cases) {
        // A missing tool counts as a failure, not a skip, but the remaining formats are still
        // tried.
        if (c.tool && !HaveTool(c.tool)) {
            ADD_FAILURE() << c.tool << " is not installed (scripts/deps/processing.txt)";
            continue;
        }
        Ref<TBassFileEncoderSettings> settings = Settings(c.format, esmStereo, QString::fromLatin1(c.options));
        settings->SetFileExtension(QString::fromLatin1(c.extension));
        // The name has no extension; the encoder adds it to this variable. The format number keeps
        // the names apart, since all four WAV formats end in ".wav".
        QString name = folder.filePath(u"out%1"_s.arg(int(c.format)));
        encoder->EncodeFileData(settings.get(), input.get(), name, nullptr);
        EXPECT_TRUE(name.endsWith(u"."_s + settings->GetEffectiveExtension())) << qPrintable(name);
        const double duration = ProbeDuration(name);
        EXPECT_NEAR(duration, seconds, double(c.frameSamples) / kRate) << qPrintable(name);
    }
}

TEST_F(ProcessingEncoder, WavIntoAStreamCarriesItsHeaderAndTheBytesPerSecondFollowTheFormat)
{
    Ref<IFileData> input = Tone(4800);
    QByteArray written;
    encoder->EncodeFileDataToStreamWithCallback(Settings(effWAV16).get(), input.get(), nullptr,
                                                [&](const char* iData, int iLength) { written.append(iData, iLength); },
                                                nullptr);
    // 4800 stereo frames of 16 bits take 19200 bytes, plus a header of 44. This has to be an
    // ASSERT because the next checks read inside the buffer.
    ASSERT_EQ(written.size(), 44 + 4800 * 4);
    EXPECT_TRUE(written.startsWith("RIFF"));
    // Offset 40 of a plain 44-byte WAV header holds the size of the sample data. It must be right
    // from the start, since bytes already handed to the callback cannot be corrected afterwards.
    EXPECT_EQ(qFromLittleEndian<std::uint32_t>(written.constData() + 40), 4800u * 4);
    EXPECT_EQ(encoder->GetBytesPerSecond(), kRate * 2 * 2);
    // No stream and no callback are given: only the bytes per second, which follow the latest
    // encode, matter here. They double from 2 to 4 bytes per sample.
    encoder->EncodeFileDataToStreamWithCallback(Settings(effWAV32).get(), input.get(), nullptr, {}, nullptr);
    EXPECT_EQ(encoder->GetBytesPerSecond(), kRate * 2 * 4);
}

TEST_F(ProcessingEncoder, AMissingDyingOrHangingEncoderIsReportedAndLeavesNoFile)
{
    // Three seconds are far more than a pipe holds, so a process that does not read its input
    // leaves the writer waiting.
    Ref<IFileData> input = Tone(kRate * 3);
    struct Case {
        const char* what;
        TEncoderFileFormat format;
        const char* options;
        QStringList expected;  // all in the message
    };
    // The second command stops reading after 1000 bytes, so it ends while there is still input to
    // send. The third reads everything and fails only through its exit status, so success cannot
    // be judged from the writing alone. What a process prints to its error output must appear in
    // the message.
    const Case cases[] = {
        {"missing", effCustom, "sendalon-no-such-encoder -o $FILENAME",
         {u"Error starting encoder process sendalon-no-such-encoder -o "_s, u"sendalon-no-such-encoder missing?"_s}},
        {"dies", effCustom, "sh -c \"head -c 1000 >/dev/null; echo bad sample format >&2; exit 3\"",
         {u"bad sample format"_s}},
        {"fails at the end", effCustom, "sh -c \"cat >/dev/null; echo disk full >&2; exit 1\"",
         {u"disk full"_s, u"status 1"_s}},
        {"hangs", effCustom, "sleep 30", {u"took no input"_s}},
    };
    // 300 ms for both limits, so the hanging case ends long before its sleep of 30 seconds does.
    encoder->SetTimeouts(300, 300);
    for (const Case& c : cases) {
        QString name = folder.filePath(u"broken.bin"_s);
        try {
            encoder->EncodeFileData(Settings(c.format, esmStereo, QString::fromLatin1(c.options)).get(), input.get(), name,
                                    nullptr);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Exception& e) {
            for (const QString& part : c.expected)
                EXPECT_TRUE(e.Message().contains(part)) << c.what << ": " << qPrintable(e.Message());
        }
        EXPECT_FALSE(QFile::exists(name)) << c.what;
    }
    // lame missing from the path: the message names it.
    const QByteArray path = qgetenv("PATH");
    // The temporary folder holds no lame, so the start must fail even where lame is installed.
    // PATH belongs to the whole process and is put back below, because later tests find their
    // tools through it.
    qputenv("PATH", folder.path().toLocal8Bit());
    QString name = folder.filePath(u"show"_s);
    try {
        encoder->EncodeFileData(Settings(effMP3).get(), input.get(), name, nullptr);
        ADD_FAILURE() << "lame found";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(u"lame missing?"_s)) << qPrintable(e.Message());
    }
    qputenv("PATH", path);
    // Looks for the name with the extension added, which is where a leftover would be.
    EXPECT_FALSE(QFile::exists(folder.filePath(u"show.mp3"_s)));
}

// A file that is there stays whole until the new one is complete: an encode that fails (the
// encoder dies, or the disk fills: the file-size limit) leaves it as it was and nothing beside
// it; one that succeeds replaces it with the old file's permissions.
TEST_F(ProcessingEncoder, AnExistingTargetIsReplacedOnlyByACompleteFile)
{
    Ref<IFileData> input = Tone(kRate * 3);
    struct Case {
        const char* what;
        TEncoderFileFormat format;
        const char* options;
        qint64 limit;  // bytes a file may grow to; 0: none
        bool fails;
    };
    // The limits lie well below the full output: three seconds of MP3 at 128 kbps are about 48000
    // bytes against 8000. The third command writes 5000 bytes to the name it is given and then
    // fails, and the old text must still be in the target.
    const Case cases[] = {
        {"WAV written here, disk full", effWAV16, "", 20000, true},
        {"lame, disk full", effMP3, "", 8000, true},
        {"encoder dies half-way", effCustom, "sh -c \"head -c 5000 > $FILENAME; exit 4\"", 0, true},
        {"WAV written here", effWAV16, "", 0, false},
        {"lame", effMP3, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.format == effMP3 && !HaveTool("lame")) {
            ADD_FAILURE() << "lame is not installed";
            continue;
        }
        // A new folder for each case, so that the listing below shows only what this case left
        // behind.
        QTemporaryDir place;
        const QString extension = c.format == effMP3 ? u"mp3"_s : c.format == effWAV16 ? u"wav"_s : u"bin"_s;
        const QString target = place.filePath(u"show."_s + extension);
        {
            // The inner block closes the file, so the old text is on disk before the encoder comes
            // to it.
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("the show as it was");
        }
        // Mode 0604 is one a newly created file would hardly get by itself, so finding it
        // afterwards shows that it was taken from the old file.
        ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        QString name = target;
        QString error;
        {
            // The limit ends with this block, before the results are checked and ffprobe is run.
            // It stays empty in the cases without a limit.
            std::optional<TFileSizeLimit> limit;
            if (c.limit > 0)
                limit.emplace(rlim_t(c.limit));
            try {
                encoder->EncodeFileData(Settings(c.format, esmStereo, QString::fromLatin1(c.options)).get(), input.get(),
                                        name, nullptr);
            } catch (const Exception& e) {
                error = e.Message();
            }
        }
        // The target already has the right extension, so it must not get a second one.
        EXPECT_EQ(name, target);
        // Hidden files are listed too, so a temporary file left beside the target would show up
        // here.
        EXPECT_EQ(QDir(place.path()).entryList(QDir::Files | QDir::Hidden), QStringList {u"show."_s + extension});
        // Qt reports the rights of the owner and of the current user separately. The test owns the
        // file, so both sets are expected although only the owner's were set.
        EXPECT_EQ(QFileInfo(target).permissions() & 0x7777,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
                      | QFileDevice::ReadOther);
        QFile kept(target);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        if (c.fails) {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_EQ(kept.readAll(), QByteArray("the show as it was"));
        } else {
            EXPECT_EQ(error, QString());
            EXPECT_NEAR(ProbeDuration(target), 3.0, 1152.0 / kRate);
        }
    }
}

// An encode killed at any moment leaves the target as it was: the new file takes its place only
// once it is complete.
TEST_F(ProcessingEncoder, AnEncodeKilledAtAnyMomentLeavesTheOldTarget)
{
    if (!HaveTool("lame"))
        GTEST_SKIP() << "lame is not installed";
    // Twenty seconds of audio give the encoder enough work for the kills to have a chance of
    // landing in the middle of it.
    Ref<IFileData> input = Tone(kRate * 20);
    const QString target = folder.filePath(u"killed.mp3"_s);
    for (const int afterMs : {0, 5, 40, 150}) {
        SCOPED_TRACE(afterMs);
        {
            QFile old(target);
            // The old text is written again in each round, because an earlier encode may have
            // finished and replaced it.
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write("the show as it was");
        }
        // The child works on its own copy of the fixture and must leave through _exit. Returning
        // would run the remaining tests a second time and let its copy of the temporary folder
        // delete the files the parent still needs.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            QString name = target;
            try {
                encoder->EncodeFileData(Settings(effMP3).get(), input.get(), name, nullptr);
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        }
        if (afterMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        // SIGKILL cannot be caught, so the child gets no chance to clean up. If it has already
        // ended, its process id stays reserved until waitpid collects it, so the signal cannot hit
        // another process.
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        QFile kept(target);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        const QByteArray bytes = kept.readAll();
        // Both outcomes are allowed, since the timing depends on the machine. What must not be
        // found is a partly written target.
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(bytes, QByteArray("the show as it was"));
        } else {
            // It finished before the kill: then the new file is complete.
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_NEAR(ProbeDuration(target), 20.0, 1152.0 / kRate);
        }
    }
}

TEST_F(ProcessingEncoder, ALiveEncoderTakesWhatPassesTheChannelAndStopsAtItsLimit)
{
    struct Case {
        TEncoderFileFormat format;
        double limit;       // seconds, 0: none
        std::int64_t rendered;
        int tolerance;      // samples
    };
    // With no limit the file lasts as long as what was rendered. In the last row two seconds are
    // rendered but the limit of 1.5 decides.
    const Case cases[] = {{effWAV16, 0, kRate + 480, 1}, {effMP3, 0, kRate * 2, 1152}, {effWAV32, 1.5, kRate * 2, 1}};
    for (const Case& c : cases) {
        TAudioChannel channel = SignalChannel(
            instance.engine(), Generate(kRate * 3, 2, [](std::int64_t f, int) { return 0.3f * float(std::sin(0.03 * double(f))); }), 2);
        QString name = folder.filePath(u"live%1"_s.arg(int(c.format)));
        // The encoder must be attached before anything is rendered, since it takes what passes the
        // channel from then on.
        TEncoderHandle live = encoder->SetupEncoder(Settings(c.format).get(), channel, name, c.limit, false, {});
        EXPECT_TRUE(name.endsWith(u".wav"_s) || name.endsWith(u".mp3"_s));
        sendalon::audio::testing::Render(*channel, c.rendered);
        // Stop returns the error text, empty on success, and has to come before the file is
        // probed.
        EXPECT_EQ(live->Stop(), QString());
        const double expected = c.limit > 0 ? c.limit : double(c.rendered) / kRate;
        EXPECT_NEAR(ProbeDuration(name), expected, double(c.tolerance) / kRate) << qPrintable(name);
        // What the encoder was fed, in the unit of its bytes per second (16-bit samples count two bytes).
        EXPECT_NEAR(double(live->GetBytesDone()) / encoder->GetBytesPerSecond(), expected, 1.0 / kRate) << qPrintable(name);
        EXPECT_EQ(live->GetDroppedFrames(), 0);
    }
}

TEST_F(ProcessingEncoder, ALiveEncoderThatFailsKeepsWhatItWroteAndSaysWhy)
{
    // kRate * 2 * 4 values are four seconds of stereo at a constant level, as much as is rendered
    // below.
    TAudioChannel channel = SignalChannel(instance.engine(), std::vector<float>(std::size_t(kRate * 2 * 4), 0.25f), 2);
    QString name = folder.filePath(u"aircheck.raw"_s);
    encoder->SetTimeouts(2000, 2000);
    // Takes the first 4000 bytes into the file, then gives up.
    TEncoderHandle live = encoder->SetupEncoder(
        Settings(effCustom, esmStereo, u"sh -c \"head -c 4000 > $FILENAME; echo tape full >&2; exit 2\""_s).get(), channel,
        name, 0, false, {});
    sendalon::audio::testing::Render(*channel, kRate * 4);
    const QString error = live->Stop();
    EXPECT_TRUE(error.contains(u"tape full"_s)) << qPrintable(error);
    // 4000 bytes are 1000 stereo frames of 16 bits. Unlike a failed encode of a whole file, a live
    // recording that breaks off keeps what was already written.
    EXPECT_EQ(QFileInfo(name).size(), 4000);
}

TEST_F(ProcessingEncoder, OnlyDataOfAnotherFormatOrChannelCountMustBeTranscoded)
{
    if (!HaveTool("lame"))
        GTEST_SKIP() << "lame is not installed";
    QString stereo = folder.filePath(u"stereo"_s);
    QString mono = folder.filePath(u"mono"_s);
    encoder->EncodeFileData(Settings(effMP3).get(), Tone(kRate, 2).get(), stereo, nullptr);
    encoder->EncodeFileData(Settings(effMP3).get(), Tone(kRate, 1).get(), mono, nullptr);
    // Both names now carry the extension the encoder added, so these reads find the files.
    Ref<IFileData> stereoData = FileData(stereo);
    Ref<IFileData> monoData = FileData(mono);
    Ref<IFileData> wav = Tone(kRate, 2);
    Ref<TBassFileEncoderSettings> mp3 = Settings(effMP3);
    // Stereo settings accept the stereo MP3 but not the mono one, which fits only once the mode is
    // mono. The tone is a float WAV, so it passes for effWAV32 but not for effWAV16. tcNever and
    // tcAlways override the comparison in either direction, and a custom format requires
    // transcoding even for the stereo MP3.
    EXPECT_FALSE(encoder->MustTranscode(mp3.get(), stereoData.get(), tcOtherFormat));
    EXPECT_TRUE(encoder->MustTranscode(mp3.get(), monoData.get(), tcOtherFormat));
    EXPECT_FALSE(encoder->MustTranscode(Settings(effMP3, esmMono).get(), monoData.get(), tcOtherFormat));
    EXPECT_TRUE(encoder->MustTranscode(mp3.get(), wav.get(), tcOtherFormat));
    EXPECT_FALSE(encoder->MustTranscode(Settings(effWAV32).get(), wav.get(), tcOtherFormat));
    EXPECT_TRUE(encoder->MustTranscode(Settings(effWAV16).get(), wav.get(), tcOtherFormat));
    EXPECT_FALSE(encoder->MustTranscode(mp3.get(), wav.get(), tcNever));
    EXPECT_TRUE(encoder->MustTranscode(mp3.get(), stereoData.get(), tcAlways));
    EXPECT_TRUE(encoder->MustTranscode(Settings(effCustom).get(), stereoData.get(), tcOtherFormat));
}

}  // namespace
