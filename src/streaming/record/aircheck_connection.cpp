#include "streaming/record/aircheck_connection.h"

#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "classes/config/config_values.h"
#include "classes/persist/field_table.h"
#include "classes/system/system_info.h"
#include "classes/texts/cue_text.h"
#include "classes/texts/time_text.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/engine/mixer.h"
#include "playlist/item/variable_language.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "streaming/connection/encoder_playback_device.h"
#include "streaming/connection/encoder_process.h"
#include "streaming/connection/pcm_tap.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QtEndian>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
constexpr int CHANNELS = 2;

// The header of a WAV file of stereo PCM: 16-bit integers, or 32-bit float as the "WAV32"
// formats name (format tag 3, with the "fact" chunk such a file carries). RF64 keeps the sizes in
// a "ds64" chunk as 64-bit numbers, so a file may pass 4 GB (an unsplit 48 kHz stereo aircheck
// does after about six hours); plain RIFF clamps them below 4 GB.
QByteArray WaveHeader(int iRate, bool iFloat32, std::uint64_t iDataBytes, bool iRF64)
{
    const int bits = iFloat32 ? 32 : 16;
    const int frameBytes = CHANNELS * bits / 8;
    const int fmtSize = iFloat32 ? 18 : 16;
    const int headerSize = 12 + (iRF64 ? 36 : 0) + 8 + fmtSize + (iFloat32 ? 12 : 0) + 8;
    const std::uint64_t riffSize = std::uint64_t(headerSize - 8) + iDataBytes;
    const std::uint64_t frames = iDataBytes / std::uint64_t(frameBytes);
    auto clamp32 = [](std::uint64_t iValue, std::uint64_t iMax) { return std::uint32_t(std::min(iValue, iMax)); };
    QByteArray header(headerSize, '\0');
    int at = 0;
    auto put = [&](const char* iText) {
        std::memcpy(header.data() + at, iText, 4);
        at += 4;
    };
    auto put64 = [&](std::uint64_t iValue) {
        qToLittleEndian(iValue, header.data() + at);
        at += 8;
    };
    auto put32 = [&](std::uint32_t iValue) {
        qToLittleEndian(iValue, header.data() + at);
        at += 4;
    };
    auto put16 = [&](std::uint16_t iValue) {
        qToLittleEndian(iValue, header.data() + at);
        at += 2;
    };
    put(iRF64 ? "RF64" : "RIFF");
    put32(iRF64 ? 0xFFFFFFFFu : clamp32(riffSize, 0xFFFFFFFFull));
    put("WAVE");
    if (iRF64) {
        put("ds64");
        put32(28);
        put64(riffSize);  // the file less its first eight bytes
        put64(iDataBytes);
        put64(frames);
        put32(0);  // no table
    }
    put("fmt ");
    put32(std::uint32_t(fmtSize));
    put16(iFloat32 ? 3 : 1);
    put16(CHANNELS);
    put32(std::uint32_t(iRate));
    put32(std::uint32_t(iRate * frameBytes));
    put16(std::uint16_t(frameBytes));
    put16(std::uint16_t(bits));
    if (iFloat32) {
        put16(0);  // no extension
        put("fact");
        put32(4);
        put32(iRF64 ? 0xFFFFFFFFu : clamp32(frames, 0xFFFFFFFFull));
    }
    put("data");
    put32(iRF64 ? 0xFFFFFFFFu : clamp32(iDataBytes, 0xFFFFFFF0ull));
    return header;
}

bool IsFloat32(TEncoderFileFormat iFormat)
{
    return iFormat == SendalonTypes::effWAV32 || iFormat == SendalonTypes::effWAV32RF64 || iFormat == SendalonTypes::effCustom32;
}

bool IsRF64(TEncoderFileFormat iFormat)
{
    return iFormat == SendalonTypes::effWAV16RF64 || iFormat == SendalonTypes::effWAV32RF64;
}

bool IsWav(TEncoderFileFormat iFormat)
{
    return iFormat == SendalonTypes::effWAV16 || iFormat == SendalonTypes::effWAV16RF64 || iFormat == SendalonTypes::effWAV32
           || iFormat == SendalonTypes::effWAV32RF64;
}
}  // namespace

// One audio file being written, with its cue sheet.
struct TAircheckEncoderConnection::TFile {
    QString Path;
    QString CueSheet;  // empty: none
    int Tracks = 0;
    std::int64_t StartFrame = 0;
    std::int64_t Frames = 0;
    bool Wav = false;
    bool RF64 = false;
    std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
    QFile Output;
    std::mutex OutputMutex;
    std::unique_ptr<TStreamEncoderProcess> Process;
};

QByteArray TAircheckEncoderConnection::WavFileHeader(int iSampleRate, std::uint64_t iDataBytes, bool iRF64, bool iFloat32)
{
    return WaveHeader(iSampleRate, iFloat32, iDataBytes, iRF64);
}

void TAircheckEncoderConnection::DeclareClass(TClassDecl& c)
{
    c.ID("Aircheck").Description("Record to file").Add(PersistentFields<TAircheckEncoderConnection>());
}

void TAircheckEncoderConnection::DeclareFields(TFieldDecl<TAircheckEncoderConnection>& f)
{
    using C = TAircheckEncoderConnection;
    f.String(&C::fDirectory, "Directory", "");
    f.String(&C::fFilenameFormat, "FilenameFormat", "");
    f.Integer(&C::fSplitDuration, "SplitDuration", 0);
    f.OnOff(&C::fCueSheetEnabled, "CueSheetEnabled", false);
    f.EnumSetList(&C::fCueSheetItemTypes, "CueSheetItemTypes", "All");
}

TAircheckEncoderConnection::TAircheckEncoderConnection(IInstanceData* iInstance)
    : TBaseEncoderConnection(iInstance), fClock([] { return std::int64_t(GetTickCount64()); })
{
    fForcedChannelCount = CHANNELS;
    fEncoderSettings = Create<TBassFileEncoderSettings>(iInstance);
    fEncoderSettings->SetSharedLock(ObjectMutex());
}

namespace {
const QString DEFAULT_FILENAME_FORMAT = QStringLiteral("Aircheck-%Y-%M-%D-%h-%m-%s");

QString DefaultDirectory(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return QDir(instance ? instance->GetRootFolder() : QDir::currentPath()).filePath(QStringLiteral("Aircheck"));
}
}  // namespace

void TAircheckEncoderConnection::AfterConstruction()
{
    TBaseEncoderConnection::AfterConstruction();
    // What a new connection starts with; a stored one without these keys keeps them empty and
    // falls back to the same when it records.
    TUpdateScope update(*this);
    fDirectory = DefaultDirectory(Instance());
    fFilenameFormat = DEFAULT_FILENAME_FORMAT;
}

TAircheckEncoderConnection::~TAircheckEncoderConnection() = default;

Ref<IConfigValues> TAircheckEncoderConnection::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseEncoderConnection::DoGetConfig();
    // The format keys go where stored sections have always had them: after the cue-sheet keys.
    // A file has no MIME type; stored sections never carried an empty one.
    Ref<IConfigValues> format = fEncoderSettings->GetEmbeddedConfig();
    int at = config->IndexOfName(QStringLiteral("CueSheetItemTypes"));
    at = at < 0 ? config->GetCount() : at + 1;
    for (int i = 0; i < format->GetCount(); ++i) {
        if (format->GetName(i) == QStringLiteral("MimeType") && format->GetValueFromIndex(i).isEmpty())
            continue;
        config->Insert(at++, format->GetItem(i));
    }
    return config;
}

void TAircheckEncoderConnection::DoSetConfig(IConfigValues* iConfig)
{
    TBaseEncoderConnection::DoSetConfig(iConfig);
    fEncoderSettings->SetConfig(iConfig);
}

void TAircheckEncoderConnection::BeforeDestruction()
{
    TBaseEncoderConnection::BeforeDestruction();
    TUpdateScope update(*this);
    DoDisconnect();
}

void TAircheckEncoderConnection::SetClock(TClock iClock)
{
    TUpdateScope update(*this);
    fClock = std::move(iClock);
}

QStringList TAircheckEncoderConnection::GetFiles()
{
    std::lock_guard lock(fFilesMutex);
    return fFiles;
}

QString TAircheckEncoderConnection::GetEffectiveExtension()
{
    // A custom command line has no extension of its own; the file still needs one.
    const QString extension = fEncoderSettings->GetEffectiveExtension();
    return extension.isEmpty() ? QStringLiteral("bin") : extension;
}

QString TAircheckEncoderConnection::GetFileEncoderCommandLine(int iSampleRate)
{
    TReadScope read(*this);
    const TEncoderFileFormat audioFormat = fEncoderSettings->GetAudioFormat();
    const TEncoderStereoMode mode = fEncoderSettings->GetMode();
    const QString options = fEncoderSettings->GetEncoderOptions();
    const QString rate = QString::number(iSampleRate);
    const QString bitrate = QString::number(fEncoderSettings->GetBitrate());
    switch (audioFormat) {
    case SendalonTypes::effMP3: {
        const char* lameMode = mode == SendalonTypes::esmMono       ? "m -a"
                               : mode == SendalonTypes::esmLRStereo ? "s"
                               : mode == SendalonTypes::esmDualMono ? "d"
                                                                    : "j";
        return QStringLiteral("lame -m %1 -r -s %2 -b %3 %4 - -").arg(QLatin1String(lameMode), rate, bitrate, options);
    }
    case SendalonTypes::effMP2:
        return QStringLiteral("twolame -r -s %1 -N 2 -b %2 %3 - -").arg(rate, bitrate, options);
    case SendalonTypes::effOgg:
        return QStringLiteral("oggenc -r -R %1 -b %2 %3 %4 -")
            .arg(rate, bitrate, mode == SendalonTypes::esmMono ? QStringLiteral("--downmix") : QString(), options);
    case SendalonTypes::effOpus:
        return QStringLiteral("opusenc --raw --raw-bits 16 --raw-rate %1 --raw-chan 2 --bitrate %2 %3 - -").arg(rate, bitrate, options);
    case SendalonTypes::effFLAC:
        return QStringLiteral("flac --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=%1 %2 -c -")
            .arg(rate, options);
    case SendalonTypes::effCustom:
    case SendalonTypes::effCustom32:
        return QString(options)
            .replace(QStringLiteral("$SAMPLERATE"), rate)
            .replace(QStringLiteral("$CHANNELS"), QString::number(CHANNELS));
    default:
        return QString();
    }
}

void TAircheckEncoderConnection::DoConnect()
{
    TMixerChannel downmix = GetDownmix();
    if (!downmix)
        throw Exception(QStringLiteral("Aircheck: the connection has no bus to record"));
    fRate = downmix->format().sampleRate;
    {
        TReadScope read(*this);
        // The 32-bit formats get the mix's float samples: a WAV32 file, or a custom encoder
        // that reads float.
        fFloat32 = IsFloat32(fEncoderSettings->GetAudioFormat());
    }
    fFrameBytes = CHANNELS * (fFloat32 ? 4 : 2);
    fLimitFrames = std::int64_t(std::max(0, int(fSplitDuration))) * 60 * fRate;
    fConnectTick = fClock();
    fConnectTime = Instance()->FakeNow();
    fFramesWritten.store(0);
    fRetryDelay = std::chrono::milliseconds(0);
    fRetryAt = {};
    fReportedRecording = true;
    {
        std::lock_guard lock(fCueMutex);
        fCues.clear();
    }
    // A bounded hand-over of 10 s: a disk that stalls longer costs audio, never the mix.
    fStreamTap = std::make_shared<TPcmTap>(fRate, CHANNELS, 10000, fFloat32);
    StartFile(0);
    SetTap(fStreamTap);
    fStopWriter.store(false);
    fWriter = std::thread([this] { WriterLoop(); });
    SetState(ecsConnected);
}

void TAircheckEncoderConnection::DoDisconnect()
{
    fStopWriter.store(true);
    if (fWriter.joinable())
        fWriter.join();
    if (fStreamTap)
        SetTap(nullptr);
    fStreamTap.reset();
    FinishFile();
}

bool TAircheckEncoderConnection::WaitIdle(int iTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;) {
        std::shared_ptr<TPcmTap> tap;
        {
            TReadScope read(*this);
            tap = fStreamTap;
        }
        if (!tap || (tap->Ring().Used() == 0 && !fWriterBusy.load()))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void TAircheckEncoderConnection::StartFile(std::int64_t iStartFrame)
{
    QString directory;
    QString format;
    bool cueSheet = false;
    TEncoderFileFormat audioFormat;
    {
        TReadScope read(*this);
        directory = fDirectory.isEmpty() ? DefaultDirectory(Instance()) : fDirectory;
        format = fFilenameFormat.isEmpty() ? DEFAULT_FILENAME_FORMAT : fFilenameFormat;
        cueSheet = fCueSheetEnabled;
        audioFormat = fEncoderSettings->GetAudioFormat();
    }
    // The file's name tells when its audio began: the start of recording plus the audio before it.
    // The whole variable language applies (the instance's name, the week, a time pattern); no
    // item is on hand, so item variables are empty.
    const TDateTime when = fConnectTime + double(iStartFrame) / std::max(1, fRate) / SECONDS_PER_DAY;
    QString name = ExpandTemplateAt(Instance(), when, nullptr, format);
    QString path = QDir(directory).filePath(name.replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + GetEffectiveExtension();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw Exception(QStringLiteral("Aircheck: cannot create the folder %1").arg(QFileInfo(path).absolutePath()));

    auto file = std::make_unique<TFile>();
    file->Path = path;
    file->StartFrame = iStartFrame;
    file->Wav = IsWav(audioFormat);
    file->RF64 = IsRF64(audioFormat);
    file->Output.setFileName(path);
    // Unbuffered: every write's result is the disk's answer, so a full disk is seen on the write
    // that met it and closing the file never hides audio in a buffer that can no longer be written.
    if (!file->Output.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw Exception(QStringLiteral("Aircheck: cannot write %1: %2").arg(path, file->Output.errorString()));
    if (file->Wav) {
        const QByteArray header = WaveHeader(fRate, fFloat32, 0, file->RF64);
        if (file->Output.write(header) != header.size())
            throw Exception(QStringLiteral("Aircheck: cannot write %1: %2").arg(path, file->Output.errorString()));
    } else {
        TFile* target = file.get();
        file->Process = std::make_unique<TStreamEncoderProcess>(
            GetFileEncoderCommandLine(fRate),
            [target](const char* iData, std::size_t iSize) {
                std::lock_guard lock(target->OutputMutex);
                return target->Output.write(iData, qint64(iSize)) == qint64(iSize);
            },
            nullptr);
    }
    LogText(SendalonTypes::lcInfo, QStringLiteral("Encoding into %1").arg(path));
    if (cueSheet) {
        file->CueSheet = path + QStringLiteral(".cue");
        QFile sheet(file->CueSheet);
        QString type = QFileInfo(path).suffix().toUpper();
        if (type == QStringLiteral("WAV"))
            type = QStringLiteral("WAVE");
        if (!sheet.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || sheet.write(QStringLiteral("FILE %1 %2\r\n").arg(CueSheetQuoted(QFileInfo(path).fileName()), type).toUtf8()) < 0) {
            LogText(SendalonTypes::lcError, QStringLiteral("Error writing cue sheet %1: %2").arg(file->CueSheet, sheet.errorString()));
            file->CueSheet.clear();
        }
    }
    {
        std::lock_guard lock(fFilesMutex);
        fFiles << path;
    }
    fFile = std::move(file);
}

void TAircheckEncoderConnection::FinishFile()
{
    if (!fFile)
        return;
    if (fFile->Process) {
        fFile->Process->CloseInput();
        fFile->Process->WaitFinished(30000);
        fFile->Process->Stop();
    }
    std::lock_guard lock(fFile->OutputMutex);
    if (fFile->Wav) {
        // A write that failed half-way (a full disk) may have left part of its stretch: the
        // file holds exactly the frames counted, which the next file continues from.
        const QByteArray header = WaveHeader(fRate, fFloat32, std::uint64_t(fFile->Frames) * std::uint64_t(fFrameBytes), fFile->RF64);
        const bool sized = fFile->Output.resize(qint64(header.size()) + fFile->Frames * fFrameBytes);
        if (!sized || !fFile->Output.seek(0) || fFile->Output.write(header) != header.size())
            LogText(SendalonTypes::lcError,
                    QStringLiteral("Aircheck: cannot finish %1 (%2); its header may not give its length").arg(fFile->Path, fFile->Output.errorString()));
    }
    fFile->Output.close();
    fFile.reset();
}

bool TAircheckEncoderConnection::WriteAudio(const char* iData, std::size_t iSize, QString& oFault)
{
    if (fFile->Wav) {
        std::lock_guard lock(fFile->OutputMutex);
        if (fFile->Output.write(iData, qint64(iSize)) == qint64(iSize))
            return true;
        oFault = fFile->Output.errorString();
        return false;
    }
    if (fFile->Process->Write(iData, iSize))
        return true;
    oFault = QStringLiteral("the encoder ended");
    return false;
}

void TAircheckEncoderConnection::FileFailed(std::int64_t iFrame, const QString& iFault)
{
    // The station's legal record: a failing file never ends the recording. The file is closed
    // as far as it got and the next one begins at once; an encoder that dies right after its
    // start, or a file that cannot be made, is tried again after a growing pause instead, so a
    // broken encoder or disk does not make a tight loop.
    // Young: less than a second of audio went into the file.
    const bool young = fFile->Frames < fRate;
    const bool encoder = fFile->Process != nullptr;
    const QString path = fFile->Path;
    try {
        FinishFile();
    } catch (...) {
        fFile.reset();
    }
    fFile.reset();
    if (young) {
        // Once per streak of failures; the pauses that follow are logged each.
        if (fRetryDelay.count() == 0)
            LogText(SendalonTypes::lcError, encoder ? QStringLiteral("Aircheck: Encoder process died")
                                                    : QStringLiteral("Aircheck: cannot record into %1 (%2)").arg(path, iFault));
        ScheduleRetry();
        return;
    }
    LogText(SendalonTypes::lcError, QStringLiteral("Aircheck: writing %1 failed (%2); recording goes on in a new file").arg(path, iFault));
    TryStartFile(iFrame);
}

void TAircheckEncoderConnection::TryStartFile(std::int64_t iFrame)
{
    try {
        StartFile(iFrame);
    } catch (...) {
        fFile.reset();
        LogText(SendalonTypes::lcError, CurrentExceptionText());
        ScheduleRetry();
    }
}

void TAircheckEncoderConnection::ScheduleRetry()
{
    fRetryDelay = std::clamp(fRetryDelay * 2, std::chrono::milliseconds(1000), std::chrono::milliseconds(60000));
    fRetryAt = std::chrono::steady_clock::now() + fRetryDelay;
    LogText(SendalonTypes::lcWarning,
            QStringLiteral("Aircheck: not recording; the next file is tried in %1 s").arg(fRetryDelay.count() / 1000));
    if (fReportedRecording)
        PostState(ecsConnecting);
    fReportedRecording = false;
}

void TAircheckEncoderConnection::PostState(TEncoderConnectionState iState)
{
    // Not set here: switching off holds the connection's lock while it waits for this thread.
    // The connection's own queue sets it.
    PostDataMessageDelayed(GetMessageHandle(), 0, MSG_ENCODERCONNECTION_STATECHANGE,
                           TVariantArray{QVariant(int(iState)), QVariant(QStringLiteral("aircheck"))}, nullptr);
}

void TAircheckEncoderConnection::HandleMessage(const TMessageRec& iMessage)
{
    if (iMessage.MessageType == MSG_ENCODERCONNECTION_STATECHANGE && iMessage.Sender == GetObjectID() &&
        iMessage.Data.size() == 2 && iMessage.Data.at(1).toString() == QLatin1String("aircheck")) {
        // Only while recording: a switch-off meanwhile has the last word.
        TUpdateScope update(*this);
        if (fStreamTap && (fState == ecsConnected || fState == ecsConnecting))
            SetState(TEncoderConnectionState(iMessage.Data.at(0).toInt()));
        return;
    }
    TBaseEncoderConnection::HandleMessage(iMessage);
}

void TAircheckEncoderConnection::WriteCue(const TCue& iCue)
{
    if (!fFile || fFile->CueSheet.isEmpty())
        return;
    const std::int64_t frames = std::max<std::int64_t>(0, iCue.Frame - fFile->StartFrame);
    const std::int64_t ms = frames * 1000 / std::max(1, fRate);
    ++fFile->Tracks;
    // Titles and performers quoted as every cue sheet of ours is (a double quote inside would
    // end the value, a line break start another command), in UTF-8 like the sheet's file line.
    // The numbers are filled in first and the values joined on afterwards: a value is never
    // read as a pattern, so a title holding "%4" stays as it is.
    const QString index = QStringLiteral("%1:%2:%3")
                              .arg(ms / 60000, 2, 10, QLatin1Char('0'))
                              .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                              .arg(ms % 1000 * 75 / 1000, 2, 10, QLatin1Char('0'));
    const QString text = QStringLiteral("  TRACK %1 AUDIO\r\n").arg(fFile->Tracks, 2, 10, QLatin1Char('0'))
        + QStringLiteral("    TITLE ") + CueSheetQuoted(iCue.Title) + QStringLiteral("\r\n    PERFORMER ")
        + CueSheetQuoted(iCue.Artist) + QStringLiteral("\r\n    INDEX 01 ") + index + QStringLiteral("\r\n");
    QFile sheet(fFile->CueSheet);
    if (!sheet.open(QIODevice::WriteOnly | QIODevice::Append) || sheet.write(text.toUtf8()) < 0)
        LogText(SendalonTypes::lcError, QStringLiteral("Error writing cue sheet %1: %2").arg(fFile->CueSheet, sheet.errorString()));
}

void TAircheckEncoderConnection::WriterLoop()
{
    std::vector<char> buffer(65536);
    std::int64_t total = 0;
    while (!fStopWriter.load()) {
        fWriterBusy.store(true);
        std::size_t got = fStreamTap->Read(buffer.data(), buffer.size(), std::chrono::milliseconds(0));
        if (got == 0) {
            fWriterBusy.store(false);
            got = fStreamTap->Read(buffer.data(), buffer.size(), std::chrono::milliseconds(50));
            fWriterBusy.store(true);
        }
        std::size_t offset = 0;
        // Not recording after a failure: the next file, once its pause is over.
        if (!fFile && got > 0 && std::chrono::steady_clock::now() >= fRetryAt)
            TryStartFile(total);
        while (offset < got) {
            std::int64_t frames = std::int64_t(got - offset) / fFrameBytes;
            if (fLimitFrames > 0 && fFile)
                frames = std::min(frames, fLimitFrames - fFile->Frames);
            // Tracks that start within this stretch of audio belong to the current file (while
            // no file is open they wait for the next one).
            const std::int64_t end = total + frames;
            while (fFile) {
                TCue cue;
                {
                    std::lock_guard lock(fCueMutex);
                    if (fCues.empty() || fCues.front().Frame >= end)
                        break;
                    cue = fCues.front();
                    fCues.pop_front();
                }
                WriteCue(cue);
            }
            const char* data = buffer.data() + offset;
            const std::size_t bytes = std::size_t(frames) * std::size_t(fFrameBytes);
            QString fault;
            if (fFile && !WriteAudio(data, bytes, fault)) {
                FileFailed(total, fault);
                // The stretch that failed goes into the new file: only what the failing encoder
                // or disk had taken is lost.
                if (fFile && !WriteAudio(data, bytes, fault))
                    FileFailed(total, fault);
            }
            if (fFile) {
                fFile->Frames += frames;
                if (!fReportedRecording && frames > 0) {
                    PostState(ecsConnected);
                    fReportedRecording = true;
                }
                // A file that keeps going ends a streak of failures.
                if (fRetryDelay.count() > 0 && std::chrono::steady_clock::now() - fFile->Started > std::chrono::seconds(10))
                    fRetryDelay = std::chrono::milliseconds(0);
            }
            total = end;
            fFramesWritten.store(total);
            offset += std::size_t(frames) * std::size_t(fFrameBytes);
            if (fLimitFrames > 0 && fFile && fFile->Frames >= fLimitFrames) {
                try {
                    FinishFile();
                } catch (...) {
                    fFile.reset();
                    LogText(SendalonTypes::lcError, CurrentExceptionText());
                }
                TryStartFile(total);
            }
        }
        fWriterBusy.store(false);
    }
}

void TAircheckEncoderConnection::DoItemStart(const TLoggingEventAndStats& iEvent)
{
    if (!fCueSheetEnabled || fState != ecsConnected || !iEvent.Event.Item)
        return;
    TCue cue;
    cue.Frame = (fClock() - fConnectTick) * fRate / 1000;
    cue.Title = iEvent.Event.Item->GetTitle();
    cue.Artist = iEvent.Event.Item->GetArtist();
    {
        std::lock_guard lock(fCueMutex);
        fCues.push_back(cue);
    }
    fCuesSeen.fetch_add(1);
}

// ---------------------------------------------------------------------------------------------

void TLocalAudioEncoderConnection::DeclareClass(TClassDecl& c)
{
    c.ID("LocalAudio").Description("Additional local audio output").Add(PersistentFields<TLocalAudioEncoderConnection>());
}

void TLocalAudioEncoderConnection::DeclareFields(TFieldDecl<TLocalAudioEncoderConnection>& f)
{
    f.String(&TLocalAudioEncoderConnection::fPlaybackDevice, "PlaybackDevice", "");
}

TLocalAudioEncoderConnection::TLocalAudioEncoderConnection(IInstanceData* iInstance) : TBaseEncoderConnection(iInstance)
{
    fMuteChannel = false;
}

void TLocalAudioEncoderConnection::DoConnect()
{
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    IPlaybackDeviceList* devices = instance ? instance->GetPlaybackDevices() : nullptr;
    auto* list = dynamic_cast<IAudioDeviceList*>(devices);
    Ref<IAudioDevice> device;
    if (!list || !list->TryFindByID(fPlaybackDevice, device) || !QueryRef<IPlaybackDevice>(device))
        throw Exception(QStringLiteral("Unknown playback device: %1").arg(fPlaybackDevice));
    // The mix played into one of the encoder's own inputs would circle through the mixers for
    // ever.
    if (QueryRef<IBassEncoderPlaybackDevice>(device))
        throw Exception(QStringLiteral("Playback device %1 feeds the encoder and cannot play its output").arg(fPlaybackDevice));
    Ref<IAudioSink> sink = QueryRef<IPlaybackDevice>(device)->Open();
    MoveDownmixTo(sink);
    SetState(ecsConnected);
}

void TLocalAudioEncoderConnection::DoDisconnect()
{
    MoveDownmixTo(GetBassAudioModule(Instance())->GetNoAudioMixer());
}
