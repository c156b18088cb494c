/*
 * Records audio inputs to encoded files, with an optional cue sheet, a copy at the end and removal
 * of the original. A start action hands its configuration to a new task, which clones it, expands
 * the file names and creates a handler for the audio chain: device stream, mixer, encoder, pulled
 * by the silent output. Item starts from the now-playing logger become cue sheet tracks. A stop by
 * ID or input, the module's shutdown and an encoder that ends by itself all lead to the task's
 * Stop, which finishes and copies the file outside the task's lock.
 */
#include "tools/recorder/file_recorder.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/instance/logger_observer.h"
#include "audio/routing/audio_routing.h"
#include "audio/stream/stream_data.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/system/system_info.h"
#include "classes/texts/cue_text.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlistio/formats/cue_sheet_writer.h"
#include "tools/expand/expand_variables.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

using namespace SendalonTypes;
using namespace Qt::Literals::StringLiterals;

namespace {

// The pattern is translated before the arguments go in, so the lookup key stays a fixed text
// whatever the file is called. Untranslated, "Started recording into %s" with a.mp3 gives "File
// Recorder: Started recording into a.mp3".
QString RecorderText(const char* iFormat, const QStringList& iArgs)
{
    return TranslateText("File Recorder") + u": "_s + FormatPercentS(TranslateText(iFormat), iArgs);
}

// Appends iLines to a cue sheet, UTF-8 with CR LF; the file is complete on disk after each
// call. False with the reason in oError.
bool AppendCueLines(const QString& iName, const QStringList& iLines, bool iCreate, QString& oError)
{
    QFile file(iName);
    QByteArray text;
    for (const QString& line : iLines)
        text += line.toUtf8() + "\r\n";
    // Creating empties a sheet left by an earlier recording of the same name; appending keeps the
    // lines already there.
    const QIODevice::OpenMode mode = iCreate ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::WriteOnly | QIODevice::Append;
    // A short write and a failed flush count as failures like a failed open. Without the flush, a
    // full disk might show only when the file closes, where the result is no longer looked at.
    if (!file.open(mode) || file.write(text) != text.size() || !file.flush()) {
        oError = file.errorString();
        return false;
    }
    return true;
}

// Writes the cue sheet iFrom at iTo with its FILE line naming iAudio, then removes iFrom. False
// with the reason in oError, iFrom left as it was.
bool MoveCueSheet(const QString& iFrom, const QString& iTo, const QString& iAudio, QString& oError)
{
    QFile source(iFrom);
    if (!source.open(QIODevice::ReadOnly)) {
        oError = source.errorString();
        return false;
    }
    QStringList lines = QString::fromUtf8(source.readAll()).split(u"\r\n"_s);
    source.close();
    // The text ends in CR LF, so the split leaves an empty last entry: "A\r\nB\r\n" gives "A", "B"
    // and "". It is dropped because AppendCueLines ends each line itself and would add a blank
    // one.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Only the first FILE line is replaced; a sheet begun by BeginCueSheet has one, at its top.
    // The track lines are carried over unchanged, since their times hold for the copy too.
    for (QString& line : lines)
        if (line.startsWith(u"FILE "_s)) {
            line = CueSheetFileLine(iAudio);
            break;
        }
    if (!AppendCueLines(iTo, lines, true, oError))
        return false;
    // Removed only once the new sheet is written in full, so a failure on the way leaves the old
    // one in place.
    QFile::remove(iFrom);
    return true;
}

}  // namespace

// The line holds the bare file name without its folder, so sheet and audio file can be moved
// together. The type is the upper-case extension, except that WAV becomes WAVE: "D:/rec/show.wav"
// gives the name show.wav and the type WAVE, "show.mp3" the type MP3.
QString CueSheetFileLine(const QString& iFilename)
{
    const QFileInfo file(iFilename);
    QString type = file.suffix().toUpper();
    if (type == u"WAV"_s)
        type = u"WAVE"_s;
    return u"FILE "_s + CueSheetQuoted(file.fileName()) + u" "_s + type;
}

// One track as a block of lines, in the order a cue sheet expects: the TRACK line first, then what
// belongs to it. iSeconds is the item's start counted from the beginning of the audio file.
QStringList CueSheetTrackLines(int iNumber, const QString& iTitle, const QString& iArtist, TPlaylistItemType iType,
                               double iSeconds)
{
    // Built by concatenation: a title is never read as a pattern ("%4" stays "%4").
    QStringList lines;
    // Padded to at least two digits: 7 becomes "07", while 100 stays "100".
    lines << u"  TRACK "_s + QString::number(iNumber).rightJustified(2, u'0') + u" AUDIO"_s;
    lines << u"    TITLE "_s + CueSheetQuoted(iTitle);
    lines << u"    PERFORMER "_s + CueSheetQuoted(iArtist);
    // The item type travels in a REM line, which other cue sheet readers take as a comment. An
    // unknown type gets no such line.
    if (iType != pitUnknown)
        lines << u"    REM SENDALON_ITEMTYPE "_s + CueSheetQuoted(TEnum<TPlaylistItemType>::ToKey(iType));
    lines << u"    INDEX 01 "_s + CueSheetIndexTime(iSeconds);
    return lines;
}

// =============================================================================================
// TBassFileEncoderHandler

void TBassFileEncoderHandler::DeclareClass(TClassDecl& c) { c.ID("BassFileEncoderHandler"); }

// Builds the chain from the device towards the encoder and connects it to the silent output last,
// so no audio flows through a half-built chain. Each failed step throws. The destructor does not
// run for an object whose constructor threw, so the catch block itself gives back whatever was
// already set up.
TBassFileEncoderHandler::TBassFileEncoderHandler(IInstanceData* iInstance, IBassRecordDevice* iDevice,
                                                 const QString& iFilename, IFileEncoderSettings* iEncoderSettings,
                                                 double iLimit, bool iPaused)
    : TUpdateObject(iInstance), fFilename(iFilename), fDevice(iDevice)
{
    QDir().mkpath(QFileInfo(fFilename).absolutePath());
    try {
        if (!iDevice)
            throw Exception(u"No record device"_s);
        Ref<IBassAudioModule> module = GetBassAudioModule(iInstance);
        Ref<IAudioSink> noAudio = module ? module->GetNoAudioMixer() : Ref<IAudioSink>();
        if (!noAudio || !noAudio->GetHandle())
            throw Exception(u"BASS_Mixer_StreamAddChannel: no silent output"_s);
        fNoAudioMixer = noAudio->GetHandle();
        // The stream data holds the device open while the chain lives.
        fStreamData = Ref<IStreamData>(Create<TBassRecordStreamData>(iInstance, iDevice).get());
        fLevelInfo = iDevice->GetLevelInfo();
        fSampleRate = iDevice->GetSamplerate();
        const int channels = iDevice->GetChannelCount();
        // The mixer takes the device's own rate and channel count. The same rate later turns the
        // encoder's frame count into seconds in GetDuration.
        fMixerChannel = module->GetEngine().createMixer(sendalon::audio::StreamFormat {fSampleRate, channels}, {});
        if (!fMixerChannel)
            throw Exception(u"BASS_Mixer_StreamCreate: %1"_s.arg(sendalon::audio::BassErrorText(int(sendalon::audio::LastError()))));
        fClientStream = fStreamData->CreateClientStream();
        if (!fClientStream || !fMixerChannel->addChannel(fClientStream))
            throw Exception(u"BASS_Mixer_StreamAddChannel: %1"_s.arg(sendalon::audio::BassErrorText(int(sendalon::audio::LastError()))));
        fEncoder = Create<TBassFileEncoder>(iInstance);
        fEncoderHandle = fEncoder->SetupEncoder(iEncoderSettings, fMixerChannel, fFilename, iLimit, iPaused, {});
        // Complete: from now on the silent output pulls it in real time.
        if (!fNoAudioMixer->addChannel(fMixerChannel))
            throw Exception(u"BASS_Mixer_StreamAddChannel: %1"_s.arg(sendalon::audio::BassErrorText(int(sendalon::audio::LastError()))));
    } catch (...) {
        ReleaseChain();
        throw;
    }
}

TBassFileEncoderHandler::~TBassFileEncoderHandler() { Stop(); }

// Starts the thread that looks for an encoder ending by itself. It is separate from the
// constructor so that the owner can add its observer first. A second call, or one after Stop, does
// nothing.
void TBassFileEncoderHandler::StartWatch()
{
    std::lock_guard lock(fWatchMutex);
    if (fWatch.joinable() || fWatchStop)
        return;
    // The encoder ends by itself at its limit or when it fails; its observers learn of it.
    fWatch = std::thread([this] {
        std::unique_lock lock(fWatchMutex);
        while (!fWatchStop) {
            // The wait gives up fWatchMutex while it sleeps, so Stop can set its flag. The encoder
            // is checked about every 20 ms, and Stop's wake-up ends the wait early.
            fWatchWake.wait_for(lock, std::chrono::milliseconds(20));
            if (!fWatchStop && fEncoderHandle && !fEncoderHandle->IsRunning()) {
                // The mutex is released before observers are told, because one that calls Stop in
                // response needs it. The thread ends after this one message, so an encoder's end
                // is reported at most once.
                lock.unlock();
                NotifyObservers(MSG_ENCODER_DIED, TVariantArray(), Ref<IInterface>());
                return;
            }
        }
    });
}

// Takes the chain apart from the output side: first the silent output stops pulling, then the
// client stream leaves the mixer and goes back to the stream data, which must still exist at that
// point. The null checks cover a constructor that failed halfway, and the resets make a second
// call harmless.
void TBassFileEncoderHandler::ReleaseChain() noexcept
{
    if (fNoAudioMixer && fMixerChannel)
        fNoAudioMixer->removeChannel(fMixerChannel.get());
    if (fMixerChannel && fClientStream)
        fMixerChannel->removeChannel(fClientStream.get());
    if (fStreamData && fClientStream)
        fStreamData->FreeClientStream(fClientStream);
    fClientStream.reset();
    fStreamData.reset();
    fMixerChannel.reset();
}

// Ends the watch, then the encoder, then the chain, and returns the encoder's error text, empty if
// there is none. The destructor calls it again after an explicit stop; that call finds no encoder
// handle and returns an empty text.
QString TBassFileEncoderHandler::Stop()
{
    {
        std::lock_guard lock(fWatchMutex);
        fWatchStop = true;
    }
    fWatchWake.notify_all();
    // The watch thread reads fEncoderHandle without the object's lock, so it has to be gone before
    // the handle is moved away below. A thread cannot join itself, hence the check for a call that
    // arrives on the watch thread.
    if (fWatch.joinable() && fWatch.get_id() != std::this_thread::get_id())
        fWatch.join();
    QString error;
    TEncoderHandle handle;
    {
        TUpdateScope update(*this);
        // Moved out under the lock but stopped outside it, so GetFilename and GetDuration do not
        // wait while the encoder finishes the file.
        handle = std::move(fEncoderHandle);
    }
    if (handle) {
        error = handle->Stop();
        WriteField(fFinalFrames, handle->GetFramesTaken(), 0);
    }
    ReleaseChain();
    return error;
}

QString TBassFileEncoderHandler::GetFilename() { return ReadField(fFilename); }

// Length of the recorded audio in seconds, from the live encoder while there is one and from the
// count saved by Stop afterwards. 441000 frames at 44100 Hz give 10.0; a sample rate of 0 gives 0
// instead of a division by zero.
double TBassFileEncoderHandler::GetDuration()
{
    TEncoderHandle handle;
    std::int64_t frames = 0;
    {
        TReadScope read(*this);
        handle = fEncoderHandle;
        frames = fFinalFrames;
    }
    if (handle)
        frames = handle->GetFramesTaken();
    return fSampleRate > 0 ? double(frames) / fSampleRate : 0.0;
}

Ref<ILevelInfo> TBassFileEncoderHandler::GetLevelInfo() { return fLevelInfo; }

// =============================================================================================
// TFileRecorderTaskConfig

void TFileRecorderTaskConfig::DeclareClass(TClassDecl& c)
{
    c.ID("FileRecorderTaskConfig").Description("Recording Task").Add(PersistentFields<TFileRecorderTaskConfig>());
}

// The quoted names are the keys under which the fields are stored, so renaming one cuts it off
// from configurations already saved. The default "All" for the item types has to agree with the
// value the constructor sets.
void TFileRecorderTaskConfig::DeclareFields(TFieldDecl<TFileRecorderTaskConfig>& f)
{
    f.Integer(&TFileRecorderTaskConfig::fInputNumber, "InputNumber", 1);
    f.String(&TFileRecorderTaskConfig::fFilename, "Filename", "");
    f.String(&TFileRecorderTaskConfig::fRecordingID, "RecordingID", "");
    f.Integer(&TFileRecorderTaskConfig::fDuration, "Duration", 0);
    f.Boolean(&TFileRecorderTaskConfig::fEncoderSettingsOverride, "EncoderSettingsOverride", false);
    f.BaseConfigObject(&TFileRecorderTaskConfig::fEncoderSettings, "EncoderSettings");
    f.String(&TFileRecorderTaskConfig::fCopyFilename, "CopyFilename", "");
    f.OnOff(&TFileRecorderTaskConfig::fDeleteOriginalFile, "DeleteOriginalFile", false);
    f.OnOff(&TFileRecorderTaskConfig::fCueSheetEnabled, "CueSheetEnabled", false);
    f.EnumSetList(&TFileRecorderTaskConfig::fCueSheetItemTypes, "CueSheetItemTypes", "All");
}

TFileRecorderTaskConfig::TFileRecorderTaskConfig(IInstanceData* iInstance)
    : TSerializableObject(iInstance),
      // The station's default file format; the audio module keeps none of its own yet, so the
      // encoder's defaults stand for it.
      fEncoderSettings(Create<TBassFileEncoderSettings>(iInstance).get()),
      fCueSheetItemTypes(TPlaylistItemTypes::All())
{
    // The nested settings use this object's mutex, so one lock covers the configuration and its
    // encoder settings.
    fEncoderSettings->SetSharedLock(ObjectMutex());
}

TFileRecorderTaskConfig::~TFileRecorderTaskConfig() = default;

std::int32_t TFileRecorderTaskConfig::GetInputNumber() { return ReadField(fInputNumber); }
void TFileRecorderTaskConfig::SetInputNumber(std::int32_t iValue) { WriteFieldDefault(fInputNumber, iValue); }
QString TFileRecorderTaskConfig::GetFilename() { return ReadField(fFilename); }
void TFileRecorderTaskConfig::SetFilename(const QString& iValue) { WriteFieldDefault(fFilename, iValue); }
QString TFileRecorderTaskConfig::GetRecordingID() { return ReadField(fRecordingID); }
void TFileRecorderTaskConfig::SetRecordingID(const QString& iValue) { WriteFieldDefault(fRecordingID, iValue); }
std::int32_t TFileRecorderTaskConfig::GetDuration() { return ReadField(fDuration); }
void TFileRecorderTaskConfig::SetDuration(std::int32_t iValue) { WriteFieldDefault(fDuration, iValue); }
bool TFileRecorderTaskConfig::GetEncoderSettingsOverride() { return ReadField(fEncoderSettingsOverride); }
void TFileRecorderTaskConfig::SetEncoderSettingsOverride(bool iValue) { WriteFieldDefault(fEncoderSettingsOverride, iValue); }
// Hands out the settings object itself, not a copy: changes made through it change this
// configuration.
Ref<IBassFileEncoderSettings> TFileRecorderTaskConfig::GetEncoderSettings() { return fEncoderSettings; }
QString TFileRecorderTaskConfig::GetCopyFilename() { return ReadField(fCopyFilename); }
void TFileRecorderTaskConfig::SetCopyFilename(const QString& iValue) { WriteFieldDefault(fCopyFilename, iValue); }
bool TFileRecorderTaskConfig::GetDeleteOriginalFile() { return ReadField(fDeleteOriginalFile); }
void TFileRecorderTaskConfig::SetDeleteOriginalFile(bool iValue) { WriteFieldDefault(fDeleteOriginalFile, iValue); }
bool TFileRecorderTaskConfig::GetCueSheetEnabled() { return ReadField(fCueSheetEnabled); }
void TFileRecorderTaskConfig::SetCueSheetEnabled(bool iValue) { WriteFieldDefault(fCueSheetEnabled, iValue); }
TPlaylistItemTypes TFileRecorderTaskConfig::GetCueSheetItemTypes() { return ReadField(fCueSheetItemTypes); }
void TFileRecorderTaskConfig::SetCueSheetItemTypes(const TPlaylistItemTypes& iValue)
{
    WriteFieldDefault(fCueSheetItemTypes, iValue);
}

// =============================================================================================
// TFileRecorderTask

void TFileRecorderTask::DeclareClass(TClassDecl& c)
{
    c.ID("FileRecorderTask").Queue(mqtDefault).ChangeMessage(MSG_FILERECORDERTASK_CHANGE);
}

TFileRecorderTask::TFileRecorderTask(IInstanceData* iInstance, IFileRecorderTaskConfig* iConfig)
    : TUpdateObject(iInstance)
{
    // The task's own copy: later changes to the caller's configuration do not reach it.
    fConfig = QueryRef<IFileRecorderTaskConfig>(iConfig->Clone().get());
    // The copy shares the task's lock, as the task reads its configuration while holding that
    // lock.
    if (auto* shared = dynamic_cast<IUpdateObject*>(fConfig.get()))
        shared->SetSharedLock(ObjectMutex());
}

TFileRecorderTask::~TFileRecorderTask() = default;

// Recording begins before the logger is observed, so the state and the cue sheet are already
// settled when the first item start arrives. A start that failed leaves the task in tsError.
void TFileRecorderTask::AfterConstruction()
{
    TUpdateObject::AfterConstruction();
    Start();
    ObserveNowPlayingLogger(Instance(), GetMessageHandle(), true, fObservingLogger);
}

// The logger is let go first, so no new tracks arrive during the teardown. Both the end worker and
// the handler are moved out under the lock and finished outside it, because the worker runs Stop,
// which needs that lock itself.
void TFileRecorderTask::BeforeDestruction()
{
    ObserveNowPlayingLogger(Instance(), GetMessageHandle(), false, fObservingLogger);
    // A recording that ended by itself is finished and copied before the task goes.
    std::unique_ptr<TSimpleThread> endWorker;
    {
        TUpdateScope update(*this);
        endWorker = std::move(fEndWorker);
    }
    endWorker.reset();
    Ref<TBassFileEncoderHandler> handler;
    {
        TUpdateScope update(*this);
        handler = std::move(fHandler);
    }
    if (handler) {
        handler->RemoveObserver(GetMessageHandle());
        handler->Stop();
    }
    TUpdateObject::BeforeDestruction();
}

void TFileRecorderTask::Log(TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = Instance()->GetSystemLog())
        log->Log(iCategory, iText);
}

// Holds the task's lock throughout, so readers see the task either before the start or with its
// outcome. Both file names are expanded with the same start time and therefore agree on date and
// time parts.
void TFileRecorderTask::Start()
{
    TUpdateScope update(*this);
    fStartTime = Instance()->FakeNow();
    TExpandVariablesContext context;
    context.CurrentTime = fStartTime;
    fFilename = ExpandVarsWithContext(Instance(), context, fConfig->GetFilename());
    fCopyFilename = ExpandVarsWithContext(Instance(), context, fConfig->GetCopyFilename());
    try {
        Ref<IBassFileEncoderSettings> settings = fConfig->GetEncoderSettings();
        // Without the override the configured encoder settings are ignored and a fresh object with
        // the defaults is used.
        if (!fConfig->GetEncoderSettingsOverride())
            settings = Ref<IBassFileEncoderSettings>(Create<TBassFileEncoderSettings>(Instance()).get());
        auto* instance = dynamic_cast<TInstanceData*>(Instance());
        IRecordAudioRouting* routing = instance ? instance->GetRecordRouting() : nullptr;
        // Input 2 gives "FileRecorder_Input2". The name must match the nodes the module adds in
        // Initialize. Missing routing and a device of another kind both end in the exception
        // below.
        const QString node = u"FileRecorder_Input%1"_s.arg(fConfig->GetInputNumber());
        Ref<IRecordDevice> device = routing ? routing->GetRecordDevice(node) : Ref<IRecordDevice>();
        auto* bassDevice = dynamic_cast<IBassRecordDevice*>(device.get());
        if (!bassDevice)
            throw Exception(u"No record device for %1"_s.arg(node));
        fHandler = Create<TBassFileEncoderHandler>(Instance(), bassDevice, fFilename, settings.get(),
                                                   double(fConfig->GetDuration()), false);
        // The name as written: the encoder appends the format's extension to a name without one,
        // and the cue sheet, the copy and the log follow the file.
        fFilename = fHandler->GetFilename();
        // Observed before its watch starts: an encoder that ends at once is not missed.
        fHandler->AddObserver(GetMessageHandle());
        fHandler->StartWatch();
        Log(lcInfo, RecorderText("Started recording into %s", {fFilename}));
        if (fConfig->GetCueSheetEnabled())
            BeginCueSheet();
        fState = TFileRecorderTaskState::tsRecording;
    } catch (...) {
        // A failed start does not leave this method as an exception: the task stays, with state
        // tsError and the reason in the log. Dropping the handler closes an audio chain that was
        // already running.
        fHandler.reset();
        fState = TFileRecorderTaskState::tsError;
        Log(lcError, RecorderText("Error recording to %s: %s", {fFilename, CurrentExceptionText()}));
    }
}

// The sheet's name is the full audio name plus ".cue", so "show.mp3" gets "show.mp3.cue". If the
// first line cannot be written, the cleared name switches the tracks off while the recording goes
// on.
void TFileRecorderTask::BeginCueSheet()
{
    fCueSheetFilename = fFilename + u".cue"_s;
    fCueSheetTrackCounter = 0;
    QString error;
    if (!AppendCueLines(fCueSheetFilename, {CueSheetFileLine(fFilename)}, true, error)) {
        // Both texts go in with one arg call, so a "%2" inside the file name is not taken for a
        // placeholder.
        Log(lcError, u"Error writing cue sheet %1: %2"_s.arg(fCueSheetFilename, error));
        fCueSheetFilename.clear();
    }
}

// Writes one track for an item that starts during the recording. Items of a type not selected are
// left out before the counter moves, so they leave no gap in the numbering.
void TFileRecorderTask::AddCueSheetTrack(IPlaylistItem* iItem)
{
    QString name;
    double at = 0;
    int number = 0;
    {
        TUpdateScope update(*this);
        if (fState != TFileRecorderTaskState::tsRecording || fCueSheetFilename.isEmpty() || !fHandler
            || !fConfig->GetCueSheetItemTypes().Contains(iItem->GetItemType()))
            return;
        name = fCueSheetFilename;
        // Where the item starts in the file: the audio encoded so far.
        at = fHandler->GetDuration();
        // Number and position are taken under the same lock, so a later number does not get an
        // earlier time. If the write then fails, the number is used up and the next item is still
        // tried.
        number = ++fCueSheetTrackCounter;
    }
    QString error;
    if (!AppendCueLines(name, CueSheetTrackLines(number, iItem->GetTitle(), iItem->GetArtist(), iItem->GetItemType(), at),
                        false, error))
        Log(lcError, u"Error writing cue sheet %1: %2"_s.arg(name, error));
}

void TFileRecorderTask::HandleMessage(const TMessageRec& iMessage)
{
    TUpdateObject::HandleMessage(iMessage);
    // A message without data, or with something other than a playlist item, is ignored.
    if (iMessage.MessageType == MSG_ITEM_START && !iMessage.Data.isEmpty()) {
        if (const Ref<IPlaylistItem> item = iMessage.Data[0].value<Ref<IPlaylistItem>>())
            AddCueSheetTrack(item.get());
    } else if (iMessage.MessageType == MSG_ENCODER_DIED) {
        // Handlers run under the task's lock on the shared dispatcher: finishing and copying
        // the file happen on a thread of the task's own, holding no lock, as any caller's stop.
        if (!fEndWorker)
            fEndWorker = std::make_unique<TSimpleThread>(false, [this] { Stop(); }, u"FileRecorderEnd"_s);
    }
}

TFileRecorderTaskState TFileRecorderTask::GetState() { return ReadField(fState); }
Ref<IFileRecorderTaskConfig> TFileRecorderTask::GetConfig() { return fConfig; }
TDateTime TFileRecorderTask::GetStartTime() { return ReadField(fStartTime); }
QString TFileRecorderTask::GetFilename() { return ReadField(fFilename); }
QString TFileRecorderTask::GetCueSheetFilename() { return ReadField(fCueSheetFilename); }

// Live length while recording; after that, the value Stop saved before it let the handler go.
double TFileRecorderTask::GetActualDuration()
{
    TReadScope read(*this);
    return fState == TFileRecorderTaskState::tsRecording && fHandler ? fHandler->GetDuration() : fFinalDuration;
}

// The task itself serves as the level source, so a caller can keep it beyond the end of the
// recording; GetLevels then returns an empty list.
Ref<ILevelInfo> TFileRecorderTask::GetLevelInfo() { return Ref<ILevelInfo>(static_cast<ILevelInfo*>(this)); }

// The level source is fetched under the lock and asked outside it. The list is cleared first, so
// nothing from an earlier call remains when no recording runs.
void TFileRecorderTask::GetLevels(std::vector<float>& oLevels)
{
    oLevels.clear();
    Ref<ILevelInfo> levels;
    {
        TReadScope read(*this);
        if (fState == TFileRecorderTaskState::tsRecording && fHandler)
            levels = fHandler->GetLevelInfo();
    }
    if (levels)
        levels->GetLevels(oLevels);
}

// Ends the recording, then copies the file and removes the original if so configured. A second
// caller waits at fStopMutex until the first is done, copy included, then finds the state changed
// and returns. A task that failed to start returns at once too.
void TFileRecorderTask::Stop()
{
    // Taken before the task's lock and never under it: no stop comes from a message handler.
    std::lock_guard stopping(fStopMutex);
    Ref<TBassFileEncoderHandler> handler;
    {
        TReadScope read(*this);
        if (fState != TFileRecorderTaskState::tsRecording)
            return;
        handler = fHandler;
    }
    // Finishing the file may take the encoder a while; readers of the task do not wait for it.
    handler->RemoveObserver(GetMessageHandle());
    // The observer is already removed here, so an end caused by this stop is not handled as an
    // encoder that died.
    const QString encoderError = handler->Stop();
    QString filename, copyFilename, cueSheet;
    bool deleteOriginal = false;
    {
        TUpdateScope update(*this);
        // Read after the handler's Stop, which saves the final frame count, and before the handler
        // is released.
        fFinalDuration = handler->GetDuration();
        fHandler.reset();
        fState = TFileRecorderTaskState::tsFinished;
        filename = fFilename;
        copyFilename = fCopyFilename;
        cueSheet = fCueSheetFilename;
        deleteOriginal = fConfig->GetDeleteOriginalFile();
        // Marks everything as changed, since the fields above are assigned directly and not
        // through WriteField.
        fChanged |= 0xFFFFFFFFu;
    }
    if (!encoderError.isEmpty())
        Log(lcError, RecorderText("Error recording to %s: %s", {filename, encoderError}));
    Log(lcInfo, RecorderText("Stopped recording into %s", {filename}));
    if (copyFilename.isEmpty())
        return;
    try {
        QDir().mkpath(QFileInfo(copyFilename).absolutePath());
        CopyFileChecked(filename, copyFilename, true);
        Log(lcInfo, RecorderText("Copied %s to %s", {filename, copyFilename}));
        // A kept original also keeps its cue sheet: the sheet stays beside it and still names it.
        if (!deleteOriginal)
            return;
        // The cue sheet goes with the recording it describes: beside the copy, naming it.
        if (!cueSheet.isEmpty()) {
            const QString copySheet = copyFilename + u".cue"_s;
            QString error;
            if (!MoveCueSheet(cueSheet, copySheet, copyFilename, error)) {
                Log(lcError, u"Error writing cue sheet %1: %2"_s.arg(copySheet, error));
                return;  // the original stays, and the sheet that names it
            }
            // GetCueSheetFilename has to name the moved sheet from now on, because the old one is
            // gone.
            WriteField(fCueSheetFilename, copySheet, 0);
        }
        // Deletion comes last, after both the copy and the sheet have succeeded; a failed copy
        // jumps to the catch block and the original stays. If deleting fails, the copy is still
        // good, so this is only a warning.
        if (!QFile::remove(filename))
            Log(lcWarning, RecorderText("Could not delete %s after copying it to %s", {filename, copyFilename}));
    } catch (...) {
        Log(lcError, RecorderText("Error copying %s to %s: %s", {filename, copyFilename, CurrentExceptionText()}));
    }
}

// =============================================================================================
// TFileRecorderTaskList

void TFileRecorderTaskList::DeclareClass(TClassDecl& c)
{
    // Ties the list to its tasks: the change message received here is the one TFileRecorderTask
    // declares as its own, and it is passed on to the list's observers as an item change.
    c.ID("FileRecorderTaskList")
        .ChangeMessage(MSG_FILERECORDERTASKLIST_CHANGE)
        .Add<ReceivedItemChangeMessageAttribute>(MSG_FILERECORDERTASK_CHANGE)
        .Add<ForwardedItemChangeMessageAttribute>(MSG_FILERECORDERTASKLIST_ITEMCHANGE);
}

TFileRecorderTaskList::TFileRecorderTaskList(IInstanceData* iInstance) : TObservableList(iInstance) { }
TFileRecorderTaskList::~TFileRecorderTaskList() = default;

Ref<IFileRecorderTask> TFileRecorderTaskList::GetItem(int iIndex)
{
    return QueryRef<IFileRecorderTask>(GetListItem(iIndex).get());
}

// The index moves on only past a task that is kept, because Delete shifts the next one into its
// place. With recording, finished, error: index 0 stays, then index 1 is deleted twice and one
// task is left.
void TFileRecorderTaskList::DeleteInactiveItems()
{
    TUpdateScope update(*this);
    for (int i = 0; i < GetCount();) {
        Ref<IFileRecorderTask> task = GetItem(i);
        if (task && task->GetState() == TFileRecorderTaskState::tsRecording)
            ++i;
        else
            Delete(i);
    }
}

// Input number 0 stands for any input.
void TFileRecorderTaskList::StopByRecordingID(const QString& iID) { StopByRecordingIDAndInputNumber(iID, 0); }

// An empty ID matches every recording and input 0 every input; given both, a task must match both.
// "news" with 2 stops only recordings with that ID on input 2, while "" with 0 stops them all.
// Tasks added after the list was read are not touched, and stopped ones remain in the list as
// finished.
void TFileRecorderTaskList::StopByRecordingIDAndInputNumber(const QString& iID, int iInputNumber)
{
    // Stopped outside the list's lock: a stop finishes a file and may copy it.
    std::vector<Ref<IFileRecorderTask>> tasks;
    {
        TReadScope read(*this);
        for (int i = 0; i < GetCount(); ++i)
            if (Ref<IFileRecorderTask> task = GetItem(i))
                tasks.push_back(task);
    }
    for (const Ref<IFileRecorderTask>& task : tasks) {
        const Ref<IFileRecorderTaskConfig> config = task->GetConfig();
        if (!iID.isEmpty() && config->GetRecordingID() != iID)
            continue;
        if (iInputNumber != 0 && config->GetInputNumber() != iInputNumber)
            continue;
        task->Stop();
    }
}

// =============================================================================================
// Modules

void TFileRecorderModule::DeclareClass(TClassDecl& c) { c.ID("FileRecorder").Description("File Recorder"); }

// The task list is created before the routing is checked, so the module has one even without audio
// routing; recordings then end in tsError.
void TFileRecorderModule::Initialize()
{
    TModule::Initialize();
    fTasks = Create<TFileRecorderTaskList>(Instance());
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    IRecordAudioRouting* routing = instance ? instance->GetRecordRouting() : nullptr;
    if (!routing)
        return;
    // The number replaces "%d" after translation, so a single translated text serves all inputs.
    const QString group = TranslateText("File Recorder");
    for (int n = 1; n <= kFileRecorderInputs; ++n)
        routing->AddNode(u"FileRecorder_Input%1"_s.arg(n), QString(), NOAUDIO_DEVICE_ID,
                         group + u'\\' + TranslateText("File Recorder Input %d").replace(u"%d"_s, QString::number(n)),
                         6, QStringList());
}

// The stops run to their end here, copying included, before the list is released and the base
// module finalizes. Shutdown can therefore take as long as those copies.
void TFileRecorderModule::Finalize()
{
    // A recording still running at shutdown is finished like any other: its file complete,
    // copied and logged.
    if (fTasks)
        fTasks->StopByRecordingIDAndInputNumber(QString(), 0);
    fTasks.reset();
    TModule::Finalize();
}

Ref<IFileRecorderTaskList> TFileRecorderModule::GetTasks() { return Ref<IFileRecorderTaskList>(fTasks.get()); }

// An instance without a module list leads to an exception, not to a null result.
Ref<IFileRecorderModule> GetFileRecorderModule(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    auto* modules = instance ? dynamic_cast<TModuleList*>(instance->GetModules()) : nullptr;
    if (!modules)
        throw EModuleError(u"Module not found"_s);
    return modules->Find<IFileRecorderModule>(true);
}

// Each action class has to be listed here to be offered as an IAction.
void TFileRecorderActionsModule::DeclareClass(TClassDecl& c)
{
    c.ID("FileRecorderActions")
        .Add<HiddenModuleAttribute>()
        .Add<ProvidesClassAttribute>(IID_IAction, TFileRecorderStartAction::ClassInfo(), 0)
        .Add<ProvidesClassAttribute>(IID_IAction, TFileRecorderStopAction::ClassInfo(), 0);
}

// =============================================================================================
// Actions

void TFileRecorderStartAction::DeclareClass(TClassDecl& c)
{
    c.ID("FileRecorderStart").Category("File Recorder").Description("Start recording").Add(PersistentFields<TFileRecorderStartAction>());
}

void TFileRecorderStartAction::DeclareFields(TFieldDecl<TFileRecorderStartAction>& f)
{
    f.Serializable(&TFileRecorderStartAction::fTaskConfig, "TaskConfig");
}

TFileRecorderStartAction::TFileRecorderStartAction(IInstanceData* iInstance)
    : TBaseAction(iInstance), fTaskConfig(Create<TFileRecorderTaskConfig>(iInstance).get())
{
    if (auto* shared = dynamic_cast<IUpdateObject*>(fTaskConfig.get()))
        shared->SetSharedLock(ObjectMutex());
}

TFileRecorderStartAction::~TFileRecorderStartAction() = default;

Ref<IFileRecorderTaskConfig> TFileRecorderStartAction::GetTaskConfig() { return fTaskConfig; }

// Shows the file name as configured, with its variables not yet expanded, since they get their
// values only when a task starts.
QString TFileRecorderStartAction::GetCaption()
{
    return u"%1 (%2)"_s.arg(GetClassCaption(), fTaskConfig->GetFilename());
}

// The module is looked up first, so a missing one throws before any recording begins. Creating the
// task starts it, and the task works on its own clone, so the action can be run again or edited
// meanwhile. A task that could not start is added too and shows its error state in the list.
void TFileRecorderStartAction::DoExecute(int, int)
{
    Ref<IFileRecorderModule> module = GetFileRecorderModule(Instance());
    Ref<TFileRecorderTask> task = Create<TFileRecorderTask>(Instance(), fTaskConfig.get());
    module->GetTasks()->Add(static_cast<IFileRecorderTask*>(task.get()));
}

void TFileRecorderStopAction::DeclareClass(TClassDecl& c)
{
    c.ID("FileRecorderStop").Category("File Recorder").Description("Stop recording").Add(PersistentFields<TFileRecorderStopAction>());
}

// With both defaults, an empty ID and input 0, the action stops every running recording.
void TFileRecorderStopAction::DeclareFields(TFieldDecl<TFileRecorderStopAction>& f)
{
    f.String(&TFileRecorderStopAction::fRecordingID, "RecordingID", "");
    f.Integer(&TFileRecorderStopAction::fInputNumber, "InputNumber", 0);
}

TFileRecorderStopAction::~TFileRecorderStopAction() = default;

QString TFileRecorderStopAction::GetRecordingID() { return ReadField(fRecordingID); }
void TFileRecorderStopAction::SetRecordingID(const QString& iValue) { WriteFieldDefault(fRecordingID, iValue); }
std::int32_t TFileRecorderStopAction::GetInputNumber() { return ReadField(fInputNumber); }
void TFileRecorderStopAction::SetInputNumber(std::int32_t iValue) { WriteFieldDefault(fInputNumber, iValue); }

// Runs the stops on the calling thread and returns only when the matching files are finished and
// copied.
void TFileRecorderStopAction::DoExecute(int, int)
{
    GetFileRecorderModule(Instance())->GetTasks()->StopByRecordingIDAndInputNumber(GetRecordingID(), GetInputNumber());
}
