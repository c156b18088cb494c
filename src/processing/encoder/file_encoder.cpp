/*
 * Encodes audio to files, streams or callbacks, either by writing WAV itself or by piping samples
 * to a command-line encoder. BuildEncoderCommand turns settings into a command and flags;
 * TEncodeSession carries them out and takes audio through Feed, then needs Finish for a complete
 * result or Abort after an error. Encode and EncodeChannelToFile drive a session on the calling
 * thread, while SetupEncoder runs one on a writer thread that a tap on the channel supplies
 * through a ring. Whole files are written under a temporary name and renamed at the end.
 * MustTranscode tells whether encoding is needed at all.
 */
#include "processing/encoder/file_encoder.h"

#include "analysis/peaks/analysis_decoder.h"
#include "app/filedata/file_data.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/progress.h"
#include "classes/system/debug_output.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/dsp.h"
#include "platform/audio/engine/ring_buffer.h"
#include "processing/encoder/file_encoder_process.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryFile>
#include <QtCore/QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <cstdio>
#include <unistd.h>

using namespace SendalonTypes;
using namespace EncoderFlags;

namespace {

// A null pointer fails the cast just as a foreign settings class does, so callers get either a
// usable pointer or an exception.
IBassFileEncoderSettings* BassSettings(IFileEncoderSettings* iSettings)
{
    auto* settings = dynamic_cast<IBassFileEncoderSettings*>(iSettings);
    if (!settings)
        throw Exception(TranslateText("Invalid encoder settings class"));
    return settings;
}

// The result is pasted into the command line after -m and may hold more than one word, as "s -a"
// does. A source with one channel is encoded as mono whatever mode is set; anything but one or two
// channels is refused.
QString ModeLetters(TEncoderStereoMode iMode, int iChannels, bool iLame)
{
    if (iChannels == 1)
        return QStringLiteral("m");
    if (iChannels != 2)
        throw Exception(TranslateText(iLame ? "Invalid channel count %d for LAME" : "Invalid channel count %d for TwoLAME")
                            .replace(QStringLiteral("%d"), QString::number(iChannels)));
    switch (iMode) {
    // The source has two channels here; -a has the encoder mix them down to one.
    case esmMono: return QStringLiteral("s -a");
    case esmStereo: return QStringLiteral("j");
    case esmLRStereo: return QStringLiteral("s");
    // Only the LAME command gets the forced mid/side letter; the TwoLAME command uses plain stereo
    // for this mode.
    case esmMSStereo: return iLame ? QStringLiteral("f") : QStringLiteral("s");
    case esmDualMono: return QStringLiteral("d");
    }
    return QStringLiteral("j");
}

// Counts whatever follows the last dot, so "song.v2" has an extension and gets no other one added.
bool HasExtension(const QString& iFileName) { return !QFileInfo(iFileName).suffix().isEmpty(); }

// Follows the command line the way QProcess::splitCommand reads it: blanks separate words
// outside double quotes, a double quote opens or closes a group, three in a row stand for one
// double quote in the word.
class TCommandQuoteState {
public:
    void Feed(QChar iChar)
    {
        if (iChar == u'"') {
            // The third quote in a row completes a literal quote, which neither opens nor closes a
            // group. One or two quotes stay undecided until another character follows, hence the
            // counting.
            if (++fQuotes == 3)
                fQuotes = 0;
            return;
        }
        Settle();
    }
    // Whether a word that began here would stand inside a group.
    bool InGroup()
    {
        // This settles the pending quotes and so changes the state. It may be asked only where a
        // word starts, not between quotes that belong together.
        Settle();
        return fInGroup;
    }

private:
    void Settle()
    {
        // A single quote switches the group; two in a row open and close it again, which leaves
        // things as they were.
        if (fQuotes == 1)
            fInGroup = !fInGroup;
        fQuotes = 0;
    }
    int fQuotes = 0;
    bool fInGroup = false;
};

}  // namespace

// For a word such as a"b the result is "a"""b", which QProcess::splitCommand turns back into a"b.
QString QuoteCommandWord(const QString& iWord)
{
    QString inner = iWord;
    inner.replace(QStringLiteral("\""), QStringLiteral("\"\"\""));
    return u'"' + inner + u'"';
}

// For example, the template enc -r $SAMPLERATE - $FILENAME with rate 44100 and the name my
// song.mp3 becomes enc -r 44100 - "my song.mp3".
QString FillCustomCommand(const QString& iTemplate, const QString& iFileName, int iRate, int iChannels)
{
    // One pass over the template: what a file name brings ("$CHANNELS" in a name) is never
    // read as a placeholder. A name the template does not put in double quotes itself is
    // quoted, so a name with blanks stays one word; inside the template's own quotes only its
    // double quotes are written as the splitter wants them. "-" (standard output) stays bare.
    static const QString kFileName = QStringLiteral("$FILENAME");
    static const QString kRate = QStringLiteral("$SAMPLERATE");
    static const QString kChannels = QStringLiteral("$CHANNELS");
    QString line;
    TCommandQuoteState state;
    // Text is added to the line only through here, so the quote state always matches what has been
    // written so far.
    auto put = [&](const QString& iText) {
        for (const QChar c : iText)
            state.Feed(c);
        line += iText;
    };
    for (qsizetype i = 0; i < iTemplate.size();) {
        const QStringView rest = QStringView(iTemplate).sliced(i);
        if (rest.startsWith(kFileName)) {
            QString word;
            if (state.InGroup()) {
                word = iFileName;
                word.replace(QStringLiteral("\""), QStringLiteral("\"\"\""));
            } else {
                word = iFileName == QStringLiteral("-") ? iFileName : QuoteCommandWord(iFileName);
            }
            put(word);
            // Moves on by the length of the placeholder in the template, not by that of the text
            // put in its place.
            i += kFileName.size();
        } else if (rest.startsWith(kRate)) {
            put(QString::number(iRate));
            i += kRate.size();
        } else if (rest.startsWith(kChannels)) {
            put(QString::number(iChannels));
            i += kChannels.size();
        } else {
            put(QString(iTemplate[i]));
            ++i;
        }
    }
    return line;
}

namespace {

// A name beside iTarget, in its folder and with its extension (custom command lines and the
// encoders choose the format by it), that no file has when the encoder starts: some encoders
// refuse, or ask on their input, before they overwrite a file.
QString TemporaryNameBeside(const QString& iTarget)
{
    const QFileInfo target(iTarget);
    const QString suffix = target.suffix();
    // For /music/song.mp3 this gives a name like /music/.song.Ab12Cd.mp3. Being in the same folder
    // keeps it on the same file system, without which the final rename would fail.
    QTemporaryFile reserve(target.absolutePath() + QStringLiteral("/.") + target.completeBaseName()
                           + QStringLiteral(".XXXXXX") + (suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix));
    reserve.setAutoRemove(false);
    if (!reserve.open())
        throw Exception(FormatPercentS(TranslateText("Error starting encoder for %s: %s"),
                                       {iTarget, reserve.errorString()}));
    const QString name = reserve.fileName();
    reserve.close();
    // Opening created an empty file to find a free name; it is removed so that the encoder starts
    // without one.
    QFile::remove(name);
    return name;
}

// The finished file in place of the target: its data on the disk first, the old file's
// permissions kept, then one rename, so the target is always either the old file or the new.
void PutInPlace(const QString& iTemporary, const QString& iTarget)
{
    const auto fail = [&](const QString& iReason) {
        throw Exception(FormatPercentS(TranslateText("Error starting encoder for %s: %s"), {iTarget, iReason}));
    };
    // Done before the rename, so the target does not appear with other permissions for a moment.
    if (QFileInfo::exists(iTarget))
        QFile::setPermissions(iTemporary, QFile::permissions(iTarget));
    {
        QFile written(iTemporary);
        if (!written.open(QIODevice::ReadWrite))
            fail(written.errorString());
        // The rename could otherwise reach the disk before the data, and a crash in between would
        // leave the target's name on an incomplete file.
        if (::fsync(written.handle()) != 0)
            fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // rename replaces an existing target in one step, where QFile::rename refuses to overwrite.
    if (::rename(QFile::encodeName(iTemporary).constData(), QFile::encodeName(iTarget).constData()) != 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

// Returns the command line together with flags on how the session must deliver the samples. In the
// encoder commands the options and file name are filled in by the last arg call, so a "%1" inside
// them is not replaced by a later value. For the WAV formats no program is run, and CommandLine
// holds the bare path instead.
TEncoderCommand BuildEncoderCommand(TEncoderFileFormat iFormat, int iBitrate, TEncoderStereoMode iMode,
                                    const QString& iOptions, const QString& iFileName, int iRate, int iChannels)
{
    const bool toStdout = iFileName == QStringLiteral("-");
    const QString out = toStdout ? iFileName : QStringLiteral("\"%1\"").arg(iFileName);
    TEncoderCommand result;
    switch (iFormat) {
    case effMP3: {
        // LAME expects kHz with a point. 44100 becomes "44.1", or "44,1" in a locale with a
        // decimal comma, which the next line puts right.
        QString khz = QLocale().toString(double(iRate) / 1000.0, 'g', 10);
        khz.replace(khz.indexOf(QLocale().decimalPoint()), QLocale().decimalPoint().size(), QStringLiteral("."));
        result.CommandLine = QStringLiteral("lame -m %1 -r --bitwidth 16 -s %2 -b %3 %4 - %5")
                                 .arg(ModeLetters(iMode, iChannels, true), khz)
                                 .arg(iBitrate)
                                 .arg(iOptions, out);
        result.Flags = NoHeader | Convert16;
        break;
    }
    case effMP2:
        result.CommandLine = QStringLiteral("twolame -r --samplesize 16 -s %1 -N %2 -m %3 -b %4 %5 - %6")
                                 .arg(iRate)
                                 .arg(iChannels)
                                 .arg(ModeLetters(iMode, iChannels, false))
                                 .arg(iBitrate)
                                 .arg(iOptions, out);
        result.Flags = NoHeader | Convert16;
        break;
    case effOgg:
        result.CommandLine = QStringLiteral("%1 -r -C %2 -R %3 -b %4 %5 -o %6 -")
                                 .arg(iMode == esmMono ? QStringLiteral("oggenc --downmix") : QStringLiteral("oggenc"))
                                 .arg(iChannels)
                                 .arg(iRate)
                                 .arg(iBitrate)
                                 .arg(iOptions, out);
        result.Flags = NoHeader | Convert16;
        break;
    case effOpus:
        result.CommandLine = QStringLiteral("opusenc --raw --raw-bits 16 --raw-rate %1 --raw-chan %2 --bitrate %3 %4 %5 - %6")
                                 .arg(iRate)
                                 .arg(iChannels)
                                 .arg(iBitrate)
                                 .arg(iMode == esmMono ? QStringLiteral("--downmix-mono") : QString(), iOptions, out);
        result.Flags = NoHeader | Convert16;
        break;
    case effFLAC:
        // --ogg puts the FLAC data into an Ogg container; SniffCodec has a result of its own for
        // that form.
        result.CommandLine = QStringLiteral("flac --force-raw-format --endian=little --sign=signed --channels=%1 --bps=16 "
                                            "--sample-rate=%2 %3 --ogg  -o %4 -")
                                 .arg(iChannels)
                                 .arg(iRate)
                                 .arg(iOptions, out);
        result.Flags = NoHeader | Convert16;
        break;
    case effWAV16:
    case effWAV16RF64:
    case effWAV32:
    case effWAV32RF64:
        // An empty path tells TEncodeSession to send the WAV data to the output callback instead
        // of a file.
        result.CommandLine = toStdout ? QString() : iFileName;
        result.Flags = WritePCM | (iFormat == effWAV16RF64 || iFormat == effWAV32RF64 ? RF64 : 0)
                       | (iFormat == effWAV16 || iFormat == effWAV16RF64 ? Convert16 : 0);
        break;
    case effCustom:
    case effCustom32: {
        // The options text itself is the template here. Bitrate and stereo mode have no
        // placeholder and do not reach a custom command.
        result.CommandLine = FillCustomCommand(iOptions, iFileName, iRate, iChannels);
        result.Flags = NoHeader | (iFormat == effCustom ? Convert16 : 0);
        break;
    }
    default:
        throw Exception(TranslateText("Unhandled format"));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// TEncodeSession

TEncodeSession::TEncodeSession(IFileEncoderSettings* iSettings, int iRate, int iChannels, QString& ioFileName,
                               std::int64_t iExpectedFrames, TFileEncoderCallback iOutput)
    : fOutput(std::move(iOutput)), fChannels(iChannels)
{
    IBassFileEncoderSettings* settings = BassSettings(iSettings);
    TEncoderFileFormat format;
    int bitrate;
    TEncoderStereoMode mode;
    QString options, extension;
    {
        // All settings are copied under one read scope, so they belong together even if another
        // thread is changing them.
        TReadScope read(*dynamic_cast<TUpdateObject*>(settings));
        format = settings->GetAudioFormat();
        bitrate = settings->GetBitrate();
        mode = settings->GetMode();
        options = settings->GetEncoderOptions();
        extension = settings->GetEffectiveExtension();
    }
    // The caller's string is changed, so it learns the final name. "-" stands for standard output
    // and must stay as it is.
    if (ioFileName != QStringLiteral("-") && !HasExtension(ioFileName) && !extension.isEmpty())
        ioFileName += QStringLiteral(".") + extension;
    if (iRate <= 0 || iChannels <= 0)
        throw Exception(FormatPercentS(TranslateText("Error determining stream samplerate for %s"), {ioFileName}));
    fCommand = BuildEncoderCommand(format, bitrate, mode, options, ioFileName, iRate, iChannels);
    fConvert16 = (fCommand.Flags & Convert16) != 0;
    // The rate of the samples fed in, not of the encoded result: 44100 Hz stereo is 352800 as
    // float and 176400 as 16-bit.
    fBytesPerSecond = iRate * iChannels * 4 / (fConvert16 ? 2 : 1);

    if (fCommand.Flags & WritePCM) {
        fWav = std::make_unique<TWavWriter>(iRate, iChannels, !fConvert16, (fCommand.Flags & RF64) != 0);
        if (fCommand.CommandLine.isEmpty()) {
            // Streamed output cannot be corrected afterwards, so the header carries the expected
            // size from the start, or -1 when the length is unknown.
            const std::int64_t bytes = iExpectedFrames >= 0 ? iExpectedFrames * fWav->BytesPerFrame() : -1;
            const QByteArray header = fWav->Header(bytes);
            if (fOutput)
                fOutput(header.constData(), int(header.size()));
        } else {
            fWavFile = std::make_unique<QFile>(fCommand.CommandLine);
            if (!fWavFile->open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw Exception(FormatPercentS(TranslateText("Error starting encoder for %s: %s"),
                                               {ioFileName, fWavFile->errorString()}));
            // A placeholder that Finish overwrites. Header must return the same length for -1 and
            // for the real size, or the first samples would be damaged.
            fWavFile->write(fWav->Header(-1));
        }
        return;
    }
    // Splits into program and arguments without a shell, so shell syntax such as pipes or
    // variables has no effect in a custom command.
    const QStringList arguments = QProcess::splitCommand(fCommand.CommandLine);
    fProcess = std::make_unique<TEncoderProcess>();
    if (!fProcess->Start(arguments, fOutput)) {
        const int error = fProcess->ErrorNumber();
        // The program itself was not found, so the message names it. value(0) gives an empty
        // string for an empty command, where indexing would fail.
        if (error == ENOENT)
            throw Exception(FormatPercentS(TranslateText("Error starting encoder process %s: %s"),
                                           {fCommand.CommandLine,
                                            FormatPercentS(TranslateText("%s missing?"), {arguments.value(0)})}));
        throw Exception(FormatPercentS(TranslateText("Error starting encoder for %s: %s"),
                                       {ioFileName, QString::fromLocal8Bit(std::strerror(error))}));
    }
}

TEncodeSession::~TEncodeSession() = default;

// Takes interleaved frames; iCount counts frames, not samples. The WAV branch converts through
// fWav, the other one hands raw samples to the encoder process, each write limited by
// fWriteTimeoutMs.
void TEncodeSession::Feed(const float* iFrames, std::int64_t iCount)
{
    if (iCount <= 0)
        return;
    if (fWav) {
        const QByteArray samples = fWav->Samples(iFrames, iCount);
        // Counts bytes after conversion, which is the data size Finish puts into the header.
        fWavBytes += samples.size();
        if (fWavFile) {
            if (fWavFile->write(samples) != samples.size())
                throw Exception(QStringLiteral("%1: %2").arg(fWavFile->fileName(), fWavFile->errorString()));
        } else if (fOutput) {
            fOutput(samples.constData(), int(samples.size()));
        }
        return;
    }
    const std::int64_t samples = iCount * fChannels;
    if (fConvert16) {
        fScratch.resize(std::size_t(samples) * 2);
        for (std::int64_t i = 0; i < samples; ++i) {
            // The clamp keeps louder samples from wrapping around in 16 bits: 1.5 is stored as
            // 32767 and -1.0 as -32767.
            const float s = std::clamp(iFrames[i], -1.0f, 1.0f);
            qToLittleEndian(std::int16_t(std::lrint(s * 32767.0f)), fScratch.data() + i * 2);
        }
        fProcess->Write(fScratch.data(), samples * 2, fWriteTimeoutMs);
    } else {
        fProcess->Write(iFrames, samples * 4, fWriteTimeoutMs);
    }
}

// Must be called once after the last Feed. Without it a WAV file keeps its placeholder header, and
// an encoder process is not told to complete its output.
void TEncodeSession::Finish()
{
    if (fWavFile) {
        // The real sizes, now that they are known.
        const QByteArray header = fWav->Header(fWavBytes);
        if (!fWavFile->seek(0) || fWavFile->write(header) != header.size() || !fWavFile->flush())
            throw Exception(QStringLiteral("%1: %2").arg(fWavFile->fileName(), fWavFile->errorString()));
        fWavFile->close();
    }
    if (fProcess)
        fProcess->Finish(fFinishTimeoutMs);
}

// Leaves whatever has been written behind; removing a half-written file is up to the caller.
void TEncodeSession::Abort()
{
    if (fProcess)
        fProcess->Kill();
    if (fWavFile)
        fWavFile->close();
}

// ---------------------------------------------------------------------------------------------
// Live encoders

struct TLiveEncoder::TState {
    // Used by the writer thread alone once that has started, so it needs no lock.
    std::unique_ptr<TEncodeSession> Session;
    // Filled by the tap and emptied by the writer. It allows for one thread on each side, so
    // nothing else may read or write it.
    std::unique_ptr<sendalon::audio::SpscRing<float>> Ring;
    std::shared_ptr<sendalon::audio::Processor> Tap;
    // Keeps the channel alive until Stop has taken the tap off it.
    TAudioChannel Channel;
    int Channels = 0;
    std::int64_t LimitFrames = 0;  // 0: none
    std::atomic<bool> Paused {false};
    std::atomic<bool> Stopping {false};
    // Set by the writer as its last act, so IsRunning turns false only after the encoder has been
    // finished or has failed.
    std::atomic<bool> Ended {false};
    std::atomic<std::int64_t> FramesTaken {0};  // by the tap
    // Frames that found no room in the ring and are missing from the result.
    std::atomic<std::int64_t> Dropped {0};
    std::atomic<std::int64_t> BytesDone {0};
    // In the unit of the session's bytes per second: 2 when the encoder is fed 16-bit samples.
    int BytesPerSample = 4;
    // Guards Error and serves the wait on Wake; the tap does not take it.
    std::mutex Mutex;
    std::condition_variable Wake;
    QString Error;
    std::thread Writer;
};

namespace {

// Sits on the channel behind everything else and copies what passes into the ring.
class TEncoderTap final : public sendalon::audio::Processor {
public:
    // Holds a plain pointer, so the state has to outlive the tap's time on the channel. Stop
    // removes the tap first for that reason.
    explicit TEncoderTap(TLiveEncoder::TState* iState) : fState(iState) { }
    void process(float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext) noexcept override;

private:
    TLiveEncoder::TState* fState;
};

}  // namespace

// Runs where the channel is processed, so it does no more than copy into the ring and count. The
// samples themselves pass unchanged.
void TEncoderTap::process(float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext) noexcept
{
    TLiveEncoder::TState& state = *fState;
    // Paused audio is left out altogether: it neither reaches the encoder nor counts towards the
    // limit. Another channel count would put the samples in the ring out of step with the frames.
    if (state.Paused.load(std::memory_order_relaxed) || state.Stopping.load(std::memory_order_relaxed)
        || iContext.channels != state.Channels)
        return;
    std::int64_t frames = iFrames;
    const std::int64_t taken = state.FramesTaken.load(std::memory_order_relaxed);
    // Takes just the part of the block that still fits. With a limit of 120000 frames and 119900
    // taken, a block of 480 gives 100.
    if (state.LimitFrames > 0)
        frames = std::min<std::int64_t>(frames, state.LimitFrames - taken);
    if (frames <= 0)
        return;
    const std::size_t samples = std::size_t(frames) * std::size_t(state.Channels);
    const std::size_t written = state.Ring->write(ioFrames, samples - samples % std::size_t(state.Channels));
    if (written < samples)
        state.Dropped.fetch_add(std::int64_t(samples - written) / state.Channels, std::memory_order_relaxed);
    // A plain store is enough because the tap alone writes this counter. Dropped frames count as
    // taken too, so the limit measures the time passed and not the audio encoded.
    state.FramesTaken.store(taken + frames, std::memory_order_relaxed);
}

TLiveEncoder::TLiveEncoder(std::shared_ptr<TState> iState) : fState(std::move(iState)) { }

TLiveEncoder::~TLiveEncoder() { Stop(); }

void TLiveEncoder::SetPaused(bool iValue) { fState->Paused.store(iValue); }
std::int64_t TLiveEncoder::GetBytesDone() const { return fState->BytesDone.load(); }
std::int64_t TLiveEncoder::GetDroppedFrames() const { return fState->Dropped.load(); }
std::int64_t TLiveEncoder::GetFramesTaken() const { return fState->FramesTaken.load(); }

bool TLiveEncoder::IsRunning() const { return !fState->Ended.load(); }

QString TLiveEncoder::GetError() const
{
    std::lock_guard lock(fState->Mutex);
    return fState->Error;
}

// Waits until the writer has encoded what is left in the ring and finished the encoder, then
// returns the first error or an empty string. Calling it again is harmless, as each step tests
// whether it is still to be done; the destructor relies on that.
QString TLiveEncoder::Stop()
{
    TState& state = *fState;
    // The tap goes first so that no new audio arrives while the writer empties the ring.
    if (state.Channel && state.Tap) {
        state.Channel->removeProcessor(state.Tap.get());
        state.Tap.reset();
    }
    state.Stopping.store(true);
    // Sent without the mutex, so the writer may miss it; its wait ends after 10 ms anyway.
    state.Wake.notify_all();
    if (state.Writer.joinable())
        state.Writer.join();
    state.Channel.reset();
    return GetError();
}

TEncoderHandle TBassFileEncoder::SetupEncoder(IFileEncoderSettings* iSettings, const TAudioChannel& iChannel,
                                              QString& ioFileName, double iLimit, bool iPaused,
                                              TFileEncoderCallback iOutput)
{
    // Called for its check alone: wrong settings are reported before anything else happens.
    BassSettings(iSettings);
    if (!iChannel)
        throw Exception(FormatPercentS(TranslateText("Error determining stream samplerate for %s"), {ioFileName}));
    const sendalon::audio::StreamFormat format = iChannel->format();
    auto state = std::make_shared<TLiveEncoder::TState>();
    // The length of a live channel is not known, hence -1.
    state->Session = std::make_unique<TEncodeSession>(iSettings, format.sampleRate, format.channels, ioFileName, -1,
                                                      std::move(iOutput));
    WriteField(fBytesPerSecond, state->Session->BytesPerSecond(), 0);
    state->Session->SetTimeouts(ReadField(fWriteTimeoutMs), ReadField(fFinishTimeoutMs));
    state->Channels = format.channels;
    // Worked back from the session's rate: 192000 bytes per second at 48 kHz stereo give 2 bytes
    // per sample.
    state->BytesPerSample
        = int(state->Session->BytesPerSecond() / (std::int64_t(format.sampleRate) * std::int64_t(format.channels)));
    // Seconds into whole frames, rounded down: 2.5 s at 48 kHz are 120000.
    state->LimitFrames = iLimit > 0 ? std::int64_t(std::trunc(iLimit * format.sampleRate)) : 0;
    state->Paused.store(iPaused);
    // Ten seconds of room: the writer falls behind only when the encoder stalls.
    state->Ring = std::make_unique<sendalon::audio::SpscRing<float>>(std::size_t(format.sampleRate) * 10
                                                                     * std::size_t(format.channels));
    // The thread gets a plain pointer, not a share of the state. A share held by the writer could
    // become the last one, and the state would then destroy its own running thread. In return Stop
    // must join the writer before the state goes.
    TLiveEncoder::TState* raw = state.get();
    state->Writer = std::thread([raw] {
        std::vector<float> block(std::size_t(raw->Channels) * 4096);
        auto fail = [&](const QString& iError) {
            std::lock_guard lock(raw->Mutex);
            // Keeps the first error, since later ones tend to follow from it.
            if (raw->Error.isEmpty())
                raw->Error = iError;
        };
        bool failed = false;
        for (;;) {
            // The ring is read even after a failure, and the audio is thrown away. The thread
            // therefore lives on until Stop or the limit, with the error already visible through
            // GetError.
            const std::size_t got = raw->Ring->read(block.data(), block.size());
            if (got > 0 && !failed) {
                try {
                    raw->Session->Feed(block.data(), std::int64_t(got) / raw->Channels);
                    raw->BytesDone.fetch_add(std::int64_t(got) * raw->BytesPerSample);
                } catch (...) {
                    // The exception has to end here; one that left the thread function would
                    // terminate the program.
                    failed = true;
                    fail(CurrentExceptionText());
                    raw->Session->Abort();
                }
                continue;
            }
            const bool limitReached
                = raw->LimitFrames > 0 && raw->FramesTaken.load() >= raw->LimitFrames && raw->Ring->readable() == 0;
            // Leaves only with an empty ring, so audio taken before Stop still gets encoded.
            if ((raw->Stopping.load() || limitReached) && raw->Ring->readable() == 0)
                break;
            std::unique_lock lock(raw->Mutex);
            // The tap does not signal new audio, so the writer looks again every 10 ms. The ring
            // holds a thousand times as much.
            raw->Wake.wait_for(lock, std::chrono::milliseconds(10));
        }
        // After a failure the session has already been aborted and must not be finished.
        if (!failed) {
            try {
                raw->Session->Finish();
            } catch (...) {
                fail(CurrentExceptionText());
            }
        }
        raw->Ended.store(true);
    });
    state->Channel = iChannel;
    state->Tap = std::make_shared<TEncoderTap>(raw);
    // Behind every DSP plug-in and meter of the channel.
    if (!iChannel->addProcessor(state->Tap, -100000)) {
        // The writer is already running and a std::thread must not be destroyed while joinable, so
        // it is stopped before the error is thrown.
        TLiveEncoder handle(state);
        handle.Stop();
        throw Exception(FormatPercentS(TranslateText("Error starting encoder for %s: %s"),
                                       {ioFileName, QStringLiteral("the channel refused the encoder")}));
    }
    return TEncoderHandle(new TLiveEncoder(state));
}

// ---------------------------------------------------------------------------------------------
// TBassFileEncoder

void TBassFileEncoder::DeclareClass(TClassDecl& c) { c.ID("FileEncoder").Description("File encoder"); }

TBassFileEncoder::TBassFileEncoder(IInstanceData* iInstance) : TUpdateObject(iInstance) { }
TBassFileEncoder::~TBassFileEncoder() = default;

std::int32_t TBassFileEncoder::GetBytesPerSecond() { return ReadField(fBytesPerSecond); }

void TBassFileEncoder::SetTimeouts(int iWriteMs, int iFinishMs)
{
    // Sessions copy both values when they are set up, so a change affects later encodes and not
    // those under way. At least 1 ms is kept.
    TUpdateScope update(*this);
    fWriteTimeoutMs = std::max(iWriteMs, 1);
    fFinishTimeoutMs = std::max(iFinishMs, 1);
}

// Decodes the whole file and feeds it to one session on the calling thread. ioTarget may come back
// with an extension added; for "-" the encoded data goes to iOutput.
void TBassFileEncoder::Encode(IFileEncoderSettings* iSettings, IFileData* iData, QString& ioTarget,
                              const TFileEncoderCallback& iOutput, IProgressIndicator* iProgressIndicator)
{
    BassSettings(iSettings);
    Ref<IProgressIndicator> progress(iProgressIndicator);
    EnsureProgressIndicator(progress);
    std::unique_ptr<TAnalysisDecoder> decoder;
    try {
        decoder = std::make_unique<TAnalysisDecoder>(iData);
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("BASS_StreamCreateFileUser: %1").arg(QString::fromUtf8(e.what())));
    }
    const std::int64_t length = decoder->lengthFrames();
    // A length of zero or less counts as unknown, so a WAV header is not written for an empty file
    // by mistake.
    TEncodeSession session(iSettings, decoder->sampleRate(), decoder->channels(), ioTarget, length > 0 ? length : -1,
                           iOutput);
    WriteField(fBytesPerSecond, session.BytesPerSecond(), 0);
    session.SetTimeouts(ReadField(fWriteTimeoutMs), ReadField(fFinishTimeoutMs));
    const int channels = decoder->channels();
    // Progress is measured in bytes of decoded float samples, whatever the output format, and
    // bytes below is counted in the same unit.
    Ref<ISimpleProgressIndicatorAccess> access
        = progress->StartSimpleProgress(std::max<std::int64_t>(length, 0) * channels * 4, rmPercent);
    // Blocks of 128 KB: 16384 frames for stereo, 32768 for mono.
    const std::int64_t blockFrames = 0x20000 / (4 * channels);
    std::vector<float> block(std::size_t(blockFrames * channels));
    std::int64_t bytes = 0;
    try {
        for (;;) {
            const std::int64_t frames = decoder->decoder().read(block.data(), blockFrames);
            if (frames <= 0)
                break;
            session.Feed(block.data(), frames);
            bytes += frames * channels * 4;
            if (access)
                access->SetPosition(bytes);
        }
        session.Finish();
    } catch (...) {
        // Stops the encoder process or closes the WAV file before the error goes on to the caller.
        session.Abort();
        throw;
    }
}

// Both receivers are optional and get the same blocks, the stream first. The lambda refers to the
// parameters by reference, which holds because Encode has ended its session before it returns.
void TBassFileEncoder::EncodeFileDataToStreamWithCallback(IFileEncoderSettings* iSettings, IFileData* iData,
                                                          IWritableStream* iStream,
                                                          const TFileEncoderCallback& iCallback,
                                                          IProgressIndicator* iProgressIndicator)
{
    QString target = QStringLiteral("-");
    Encode(
        iSettings, iData, target,
        [&](const char* iBlock, int iLength) {
            if (iStream)
                iStream->Write(iBlock, iLength);
            if (iCallback)
                iCallback(iBlock, iLength);
        },
        iProgressIndicator);
}

void TBassFileEncoder::EncodeFileDataToStream(IFileEncoderSettings* iSettings, IFileData* iData,
                                              IWritableStream* iStream, IProgressIndicator* iProgressIndicator)
{
    EncodeFileDataToStreamWithCallback(iSettings, iData, iStream, {}, iProgressIndicator);
}

void TBassFileEncoder::EncodeFileData(IFileEncoderSettings* iSettings, IFileData* iData, QString& oFilename,
                                      IProgressIndicator* iProgressIndicator)
{
    const QString extension = BassSettings(iSettings)->GetEffectiveExtension();
    // The extension is added before the temporary name is made, so both names carry it and the
    // encoder sees the right one.
    if (!HasExtension(oFilename) && !extension.isEmpty())
        oFilename += QStringLiteral(".") + extension;
    // The encoder writes the file itself: it can go back to its start and complete its header
    // (the encoder delay and padding of an MP3, the length of a FLAC stream), which output
    // through a pipe cannot. It writes a temporary file that replaces the target only when the
    // encode has succeeded: a file that was there stays whole until then, and a half-written
    // file never passes for a complete one.
    QString temporary = TemporaryNameBeside(oFilename);
    try {
        Encode(iSettings, iData, temporary, {}, iProgressIndicator);
        // Finish may succeed although nothing was written under this name, for instance when a
        // custom command leaves out $FILENAME.
        if (!QFileInfo::exists(temporary))
            throw Exception(FormatPercentS(TranslateText("Error starting encoder for %s: %s"),
                                           {oFilename, QStringLiteral("the encoder wrote no file")}));
        PutInPlace(temporary, oFilename);
    } catch (...) {
        // Covers every failure after the name was chosen, including one in PutInPlace; the old
        // target is then still there.
        QFile::remove(temporary);
        throw;
    }
}

// Pulls audio from the channel until it ends. iBeforeBlock runs before each read with the frames
// encoded so far, and may see the same number again while the channel delivers nothing. An
// exception from it cancels the encode and removes the temporary file.
void TBassFileEncoder::EncodeChannelToFile(IFileEncoderSettings* iSettings, const TAudioChannel& iChannel,
                                           QString& ioFileName,
                                           const std::function<void(std::int64_t iFramesDone)>& iBeforeBlock,
                                           int iStallMs)
{
    const QString extension = BassSettings(iSettings)->GetEffectiveExtension();
    if (!HasExtension(ioFileName) && !extension.isEmpty())
        ioFileName += QStringLiteral(".") + extension;
    if (!iChannel)
        throw Exception(FormatPercentS(TranslateText("Error determining stream samplerate for %s"), {ioFileName}));
    const sendalon::audio::StreamFormat format = iChannel->format();
    // Written beside the target and put in place at the end, as whole files are: a rendering
    // that fails or is cancelled half-way never leaves a file that passes for a complete one.
    QString temporary = TemporaryNameBeside(ioFileName);
    try {
        {
            // Lives in a block of its own, so the session and its file are gone before the result
            // is checked and renamed.
            TEncodeSession session(iSettings, format.sampleRate, format.channels, temporary, -1, {});
            WriteField(fBytesPerSecond, session.BytesPerSecond(), 0);
            session.SetTimeouts(ReadField(fWriteTimeoutMs), ReadField(fFinishTimeoutMs));
            // A third of a second: shorter than the read-ahead a real-time engine keeps.
            const std::int64_t blockFrames = 16384;
            std::vector<float> block(std::size_t(blockFrames * format.channels));
            std::int64_t done = 0;
            try {
                auto lastAudio = std::chrono::steady_clock::now();
                for (;;) {
                    if (iBeforeBlock)
                        iBeforeBlock(done);
                    const std::int64_t frames = iChannel->read(block.data(), blockFrames);
                    if (frames > 0) {
                        session.Feed(block.data(), frames);
                        done += frames;
                        lastAudio = std::chrono::steady_clock::now();
                        continue;
                    }
                    // Asked only after a read that gave nothing, so audio still waiting in a
                    // channel that has ended is not lost.
                    if (iChannel->ended())
                        break;
                    // The time since the last audio counts, not the whole duration, so a long
                    // rendering is fine as long as it keeps delivering. The steady clock is not
                    // disturbed when the system time is set.
                    if (std::chrono::steady_clock::now() - lastAudio > std::chrono::milliseconds(iStallMs))
                        throw Exception(FormatPercentS(TranslateText("Error encoding %s: %s"),
                                                       {ioFileName, QStringLiteral("no audio came for %1 s").arg(iStallMs / 1000)}));
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                session.Finish();
            } catch (...) {
                session.Abort();
                throw;
            }
        }
        if (!QFileInfo::exists(temporary))
            throw Exception(FormatPercentS(TranslateText("Error starting encoder for %s: %s"),
                                           {ioFileName, QStringLiteral("the encoder wrote no file")}));
        PutInPlace(temporary, ioFileName);
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
}

// Recognises the codec from the first 512 bytes without decoding, and returns 0 when it finds none
// it knows. MustTranscode compares with the same numbers, so the two have to be changed together.
std::uint32_t TBassFileEncoder::SniffCodec(IFileData* iData)
{
    char head[512] {};
    const int got = iData ? iData->Read(0, head, int(sizeof(head))) : 0;
    if (got < 12)
        return 0;
    const QByteArray bytes(head, got);
    if (bytes.startsWith("RIFF") || bytes.startsWith("RF64")) {
        const int fmt = bytes.indexOf("fmt ");
        // The format tag follows the 4-byte chunk name and the 4-byte size, so it ends 10 bytes
        // after the start of the chunk. With "fmt " at 12 it lies at 20 and 21.
        if (fmt < 0 || fmt + 10 > got)
            return 0;
        std::uint16_t tag = qFromLittleEndian<std::uint16_t>(head + fmt + 8);
        if (tag == 0xFFFE && fmt + 8 + 26 <= got)  // extensible: the sub-format's first word
            tag = qFromLittleEndian<std::uint16_t>(head + fmt + 8 + 24);
        return tag == 3 ? 0x50003 : tag == 1 ? 0x50001 : 0;
    }
    if (bytes.startsWith("fLaC"))
        return 0x10900;
    if (bytes.startsWith("OggS")) {
        if (bytes.contains("\x01vorbis"))
            return 0x10002;
        if (bytes.contains("OpusHead"))
            return 0x11200;
        // The literal is split because F is a hex digit and would otherwise be read as part of the
        // escape.
        if (bytes.contains("\x7F" "FLAC"))
            return 0x10900 | 0x1000;
        return 0;
    }
    int offset = 0;
    if (bytes.startsWith("ID3") && got >= 10) {
        // Skip the tag: its size is a 28-bit number of 7-bit bytes.
        const std::uint32_t size = (std::uint32_t(head[6] & 0x7F) << 21) | (std::uint32_t(head[7] & 0x7F) << 14)
                                   | (std::uint32_t(head[8] & 0x7F) << 7) | std::uint32_t(head[9] & 0x7F);
        char frame[4] {};
        // The size does not include the tag's own 10-byte header. Size bytes 0, 0, 2, 1 make 2 *
        // 128 + 1 = 257, so the audio starts at 267, usually well past the bytes already read.
        if (iData->Read(10 + std::int64_t(size), frame, 4) < 4)
            return 0;
        const auto b1 = std::uint8_t(frame[0]), b2 = std::uint8_t(frame[1]);
        if (b1 != 0xFF || (b2 & 0xE0) != 0xE0)
            return 0;
        // The layer is coded in reverse: 1 is Layer III and 2 is Layer II. A second byte of 0xFB
        // gives 1, and 0xFD gives 2.
        const int layer = (b2 >> 1) & 3;
        return layer == 1 ? 0x10005 : layer == 2 ? 0x10004 : 0;
    }
    // Without a tag, the first pair of bytes with eleven set bits decides, even when its layer
    // then yields 0.
    for (; offset + 1 < got; ++offset) {
        const auto b1 = std::uint8_t(head[offset]), b2 = std::uint8_t(head[offset + 1]);
        if (b1 == 0xFF && (b2 & 0xE0) == 0xE0) {
            const int layer = (b2 >> 1) & 3;
            return layer == 1 ? 0x10005 : layer == 2 ? 0x10004 : 0;
        }
    }
    return 0;
}

// Goes from the cheap answers to the costly ones: the condition, the format, the channel count,
// then the codec. Bitrate and sample rate are not compared, so a file of the right codec and
// channel count is passed on as it is.
bool TBassFileEncoder::MustTranscode(IFileEncoderSettings* iSettings, IFileData* iData, TTranscodeCondition iCondition)
{
    if (iCondition == tcNever)
        return false;
    if (iCondition == tcAlways)
        return true;
    IBassFileEncoderSettings* settings = BassSettings(iSettings);
    const TEncoderFileFormat format = settings->GetAudioFormat();
    // What a custom command produces is not known here, so no file can be taken as matching.
    if (format == effCustom || format == effCustom32)
        return true;
    int channels = 0;
    try {
        TAnalysisDecoder decoder(iData);
        channels = decoder.channels();
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("BASS_StreamCreateFileUser: %1").arg(QString::fromUtf8(e.what())));
    }
    const bool mono = settings->GetMode() == esmMono;
    // Any mode other than mono asks for exactly two channels, so a mono file is encoded again for
    // a stereo setting.
    if (mono ? channels != 1 : channels != 2)
        return true;
    const std::uint32_t codec = SniffCodec(iData);
    switch (format) {
    case effMP3: return codec != 0x10005;
    case effMP2: return codec != 0x10004;
    case effOgg: return codec != 0x10002;
    case effOpus: return codec != 0x11200;
    // The mask accepts both forms SniffCodec reports: 0x10900 and the Ogg one, 0x11900, each leave
    // 0x10900. The Opus value 0x11200 leaves 0x10000 and does not match.
    case effFLAC: return (codec & 0x10900) != 0x10900;
    case effWAV16:
    case effWAV16RF64: return codec != 0x50001;
    case effWAV32:
    case effWAV32RF64: return codec != 0x50003;
    default: return true;
    }
}
