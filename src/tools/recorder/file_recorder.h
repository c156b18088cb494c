#pragma once
// The file recorder: recordings of the eight file-recorder inputs into files, each a task made
// from a task configuration. A task starts recording when it is made (or is made failed), ends
// when stopped, when its duration is reached or when its encoder ends, writes a cue sheet of
// the items that started while it recorded, and afterwards copies the file to a second name
// (deleting the original when asked). The file-recorder module keeps the tasks of the running
// program and offers the inputs to the record routing; a hidden companion module offers the
// start and stop actions.
//
// The chain of one task (TBassFileEncoderHandler): a reader of the input's record device plays
// into a mixer of the engine in the device's format, which the audio module's no-audio output
// pulls in real time; the file encoder taps that mixer.
//
// Thread rules: a task's messages (item starts for the cue sheet, the end of its encoder) are
// handled on the shared "Default" dispatcher, under the task's lock. Stop runs on its caller's
// thread, never under the task's lock, and holds that lock only while it changes the task's
// state; the copy of the finished file runs outside it, so readers of the task (the list view)
// never wait for a copy. The end of the encoder is not stopped on the dispatcher but on a thread
// of the task's own, as any caller's stop. Cue-sheet lines are written on the dispatcher; when
// the original is deleted after its copy, the cue sheet moves beside the copy and names it.
#include "app/factory/module_registry.h"
#include "audio/core/audio_intf.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_types.h"
#include "classes/lists/observable_list.h"
#include "classes/persist/serializable.h"
#include "processing/encoder/file_encoder.h"
#include "tools/actions/action.h"

#include <QtCore/QUuid>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class IBassRecordDevice;
class IPlaylistItem;
class TSimpleThread;

// The number of file-recorder inputs ("FileRecorder_Input1" ...).
inline constexpr int kFileRecorderInputs = 8;

// ---------------------------------------------------------------------------------------------
// The recording chain of one task

inline constexpr QUuid IID_IBassFileEncoderHandler {0x3E9B7C24, 0x51D0, 0x4A8F, 0xB6, 0x13, 0x2C, 0x7E, 0x90, 0xA4, 0x5D, 0x61};

class IBassFileEncoderHandler : public virtual IUpdateObject {
public:
    // The file written, with the extension the encoder set-up appended.
    virtual QString GetFilename() = 0;
    // Seconds of input taken into the file so far (all of it once stopped).
    virtual double GetDuration() = 0;
    virtual Ref<ILevelInfo> GetLevelInfo() = 0;
};

class TBassFileEncoderHandler : public TUpdateObject, public virtual IBassFileEncoderHandler {
    SENDALON_CLASS(TBassFileEncoderHandler, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c);
    // Builds and starts the chain; iLimit seconds (0: none). Creates the file's folder. Raises
    // on failure, having released what it built.
    TBassFileEncoderHandler(IInstanceData* iInstance, IBassRecordDevice* iDevice, const QString& iFilename,
                            IFileEncoderSettings* iEncoderSettings, double iLimit, bool iPaused);

    QString GetFilename() override;
    double GetDuration() override;
    Ref<ILevelInfo> GetLevelInfo() override;
    // From now on observers get MSG_ENCODER_DIED once the encoder has ended by itself (its
    // limit reached, or it failed); called once they observe, so an early end reaches them.
    void StartWatch();
    // Ends the encoder (which finishes the file) and takes the chain apart; the first failure
    // of the encoder, empty when none. Also done when the handler goes.
    QString Stop();

protected:
    ~TBassFileEncoderHandler() override;

private:
    void ReleaseChain() noexcept;

    QString fFilename;
    Ref<IBassRecordDevice> fDevice;
    Ref<ILevelInfo> fLevelInfo;
    Ref<IStreamData> fStreamData;
    TAudioChannel fClientStream;
    TMixerChannel fMixerChannel;
    TMixerChannel fNoAudioMixer;
    Ref<TBassFileEncoder> fEncoder;
    TEncoderHandle fEncoderHandle;
    int fSampleRate = 0;
    std::int64_t fFinalFrames = 0;  // once stopped
    // The watch for the encoder's own end.
    std::thread fWatch;
    std::mutex fWatchMutex;
    std::condition_variable fWatchWake;
    bool fWatchStop = false;
};

// ---------------------------------------------------------------------------------------------
// Task configuration

inline constexpr QUuid IID_IFileRecorderTaskConfig {0x8F4A2D17, 0x6C3B, 0x4E95, 0xA0, 0x7D, 0x13, 0xB8, 0x5E, 0x2F, 0x9C, 0x40};

class IFileRecorderTaskConfig : public virtual ISerializable {
public:
    virtual std::int32_t GetInputNumber() = 0;
    virtual void SetInputNumber(std::int32_t iValue) = 0;
    virtual QString GetFilename() = 0;
    virtual void SetFilename(const QString& iValue) = 0;
    virtual QString GetRecordingID() = 0;
    virtual void SetRecordingID(const QString& iValue) = 0;
    virtual std::int32_t GetDuration() = 0;
    virtual void SetDuration(std::int32_t iValue) = 0;
    virtual bool GetEncoderSettingsOverride() = 0;
    virtual void SetEncoderSettingsOverride(bool iValue) = 0;
    // No setter: callers change the object itself.
    virtual Ref<IBassFileEncoderSettings> GetEncoderSettings() = 0;
    virtual QString GetCopyFilename() = 0;
    virtual void SetCopyFilename(const QString& iValue) = 0;
    virtual bool GetDeleteOriginalFile() = 0;
    virtual void SetDeleteOriginalFile(bool iValue) = 0;
    virtual bool GetCueSheetEnabled() = 0;
    virtual void SetCueSheetEnabled(bool iValue) = 0;
    virtual SendalonTypes::TPlaylistItemTypes GetCueSheetItemTypes() = 0;
    virtual void SetCueSheetItemTypes(const SendalonTypes::TPlaylistItemTypes& iValue) = 0;
};

class TFileRecorderTaskConfig : public TSerializableObject, public virtual IFileRecorderTaskConfig {
    SENDALON_CLASS(TFileRecorderTaskConfig, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TFileRecorderTaskConfig>& f);
    explicit TFileRecorderTaskConfig(IInstanceData* iInstance);

    std::int32_t GetInputNumber() override;
    void SetInputNumber(std::int32_t iValue) override;
    QString GetFilename() override;
    void SetFilename(const QString& iValue) override;
    QString GetRecordingID() override;
    void SetRecordingID(const QString& iValue) override;
    std::int32_t GetDuration() override;
    void SetDuration(std::int32_t iValue) override;
    bool GetEncoderSettingsOverride() override;
    void SetEncoderSettingsOverride(bool iValue) override;
    Ref<IBassFileEncoderSettings> GetEncoderSettings() override;
    QString GetCopyFilename() override;
    void SetCopyFilename(const QString& iValue) override;
    bool GetDeleteOriginalFile() override;
    void SetDeleteOriginalFile(bool iValue) override;
    bool GetCueSheetEnabled() override;
    void SetCueSheetEnabled(bool iValue) override;
    SendalonTypes::TPlaylistItemTypes GetCueSheetItemTypes() override;
    void SetCueSheetItemTypes(const SendalonTypes::TPlaylistItemTypes& iValue) override;

protected:
    ~TFileRecorderTaskConfig() override;

private:
    std::int32_t fInputNumber = 1;
    QString fFilename;
    QString fRecordingID;
    std::int32_t fDuration = 0;
    bool fEncoderSettingsOverride = false;
    Ref<IBassFileEncoderSettings> fEncoderSettings;
    QString fCopyFilename;
    bool fDeleteOriginalFile = false;
    bool fCueSheetEnabled = false;
    SendalonTypes::TPlaylistItemTypes fCueSheetItemTypes;
};

// ---------------------------------------------------------------------------------------------
// Tasks

enum class TFileRecorderTaskState { tsRecording, tsFinished, tsError };

inline constexpr QUuid IID_IFileRecorderTask {0x1D6E9F30, 0x2A47, 0x4B8C, 0x95, 0x0E, 0x7B, 0x31, 0xC6, 0x48, 0xD2, 0x5A};

class IFileRecorderTask : public virtual IUpdateObject {
public:
    virtual TFileRecorderTaskState GetState() = 0;
    virtual Ref<IFileRecorderTaskConfig> GetConfig() = 0;
    virtual TDateTime GetStartTime() = 0;
    // The file written: the expanded name, with the extension the encoder appended.
    virtual QString GetFilename() = 0;
    virtual double GetActualDuration() = 0;
    virtual Ref<ILevelInfo> GetLevelInfo() = 0;
    virtual void Stop() = 0;
};

class TFileRecorderTask : public TUpdateObject, public virtual IFileRecorderTask, public virtual ILevelInfo {
    SENDALON_CLASS(TFileRecorderTask, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c);
    // Starts recording; never raises for a recording that cannot start (the task is then in
    // tsError, with its line in the system log).
    TFileRecorderTask(IInstanceData* iInstance, IFileRecorderTaskConfig* iConfig);

    TFileRecorderTaskState GetState() override;
    Ref<IFileRecorderTaskConfig> GetConfig() override;
    TDateTime GetStartTime() override;
    QString GetFilename() override;
    double GetActualDuration() override;
    Ref<ILevelInfo> GetLevelInfo() override;
    void Stop() override;
    // ILevelInfo
    void GetLevels(std::vector<float>& oLevels) override;

    // The cue sheet of the recording; empty when none is written.
    QString GetCueSheetFilename();

protected:
    ~TFileRecorderTask() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;

private:
    void Start();
    void BeginCueSheet();
    void AddCueSheetTrack(IPlaylistItem* iItem);
    void Log(SendalonTypes::TLogCategory iCategory, const QString& iText);

    Ref<IFileRecorderTaskConfig> fConfig;
    TFileRecorderTaskState fState = TFileRecorderTaskState::tsError;
    TDateTime fStartTime = 0;
    QString fFilename;
    QString fCopyFilename;
    Ref<TBassFileEncoderHandler> fHandler;
    double fFinalDuration = 0;
    QString fCueSheetFilename;
    int fCueSheetTrackCounter = 0;
    bool fObservingLogger = false;
    // Stops the task once its encoder has ended by itself.
    std::unique_ptr<TSimpleThread> fEndWorker;
    // Only one caller carries out a stop; the others wait until it is done. Never taken under
    // the task's lock.
    std::mutex fStopMutex;
};

inline constexpr QUuid IID_IFileRecorderTaskList {0x6A2C8B51, 0x3F9E, 0x4D07, 0x8C, 0x64, 0xE1, 0x0B, 0x57, 0x92, 0xAF, 0x3D};

class IFileRecorderTaskList : public virtual IObservableList {
public:
    virtual Ref<IFileRecorderTask> GetItem(int iIndex) = 0;
    // Removes every task that is not recording.
    virtual void DeleteInactiveItems() = 0;
    virtual void StopByRecordingID(const QString& iID) = 0;
    // Stops the recording tasks whose RecordingID is iID (exactly; empty: any) on input
    // iInputNumber (0: any).
    virtual void StopByRecordingIDAndInputNumber(const QString& iID, int iInputNumber) = 0;
};

class TFileRecorderTaskList : public TObservableList, public virtual IFileRecorderTaskList {
    SENDALON_CLASS(TFileRecorderTaskList, TObservableList)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TFileRecorderTaskList(IInstanceData* iInstance);

    Ref<IFileRecorderTask> GetItem(int iIndex) override;
    void DeleteInactiveItems() override;
    void StopByRecordingID(const QString& iID) override;
    void StopByRecordingIDAndInputNumber(const QString& iID, int iInputNumber) override;

protected:
    ~TFileRecorderTaskList() override;
};

// ---------------------------------------------------------------------------------------------
// Modules and actions

inline constexpr QUuid IID_IFileRecorderModule {0xC3E52401, 0xD6C0, 0x433F, 0x9D, 0x48, 0x28, 0x9C, 0x91, 0xE6, 0x5C, 0x78};

class IFileRecorderModule : public virtual IModule {
public:
    virtual Ref<IFileRecorderTaskList> GetTasks() = 0;
};

class TFileRecorderModule : public TModule, public virtual IFileRecorderModule {
    SENDALON_CLASS(TFileRecorderModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

    // Makes the task list and the eight inputs' record-routing nodes.
    void Initialize() override;
    // Stops every task still recording (its file finished, copied and logged like any stop),
    // then lets the list go.
    void Finalize() override;
    Ref<IFileRecorderTaskList> GetTasks() override;

protected:
    ~TFileRecorderModule() override = default;

private:
    Ref<TFileRecorderTaskList> fTasks;
};

// The instance's file-recorder module; EModuleError "Module not found" without one.
Ref<IFileRecorderModule> GetFileRecorderModule(IInstanceData* iInstance);

// Registers the actions; hidden.
class TFileRecorderActionsModule : public TModule {
    SENDALON_CLASS(TFileRecorderActionsModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TFileRecorderActionsModule() override = default;
};

inline constexpr QUuid IID_IFileRecorderStartAction {0x4B7D1E92, 0x8A05, 0x4C36, 0xB1, 0x2F, 0x60, 0xD9, 0x3E, 0x74, 0xA8, 0x1C};

class IFileRecorderStartAction : public virtual IAction {
public:
    virtual Ref<IFileRecorderTaskConfig> GetTaskConfig() = 0;
};

// "FileRecorderStart": each run starts a further task from its configuration.
class TFileRecorderStartAction : public TBaseAction, public virtual IFileRecorderStartAction {
    SENDALON_CLASS(TFileRecorderStartAction, TBaseAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TFileRecorderStartAction>& f);
    explicit TFileRecorderStartAction(IInstanceData* iInstance);

    Ref<IFileRecorderTaskConfig> GetTaskConfig() override;
    // "Start recording (<file name template>)".
    QString GetCaption() override;

protected:
    ~TFileRecorderStartAction() override;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;

private:
    Ref<IFileRecorderTaskConfig> fTaskConfig;
};

inline constexpr QUuid IID_IFileRecorderStopAction {0x9E3F6A08, 0x4D21, 0x47B5, 0x87, 0xC0, 0x2A, 0x6F, 0x1B, 0xE3, 0x95, 0x0D};

class IFileRecorderStopAction : public virtual IAction {
public:
    virtual QString GetRecordingID() = 0;
    virtual void SetRecordingID(const QString& iValue) = 0;
    virtual std::int32_t GetInputNumber() = 0;
    virtual void SetInputNumber(std::int32_t iValue) = 0;
};

// "FileRecorderStop": stops the recording tasks of its ID (empty: any) and input (0: any).
class TFileRecorderStopAction : public TBaseAction, public virtual IFileRecorderStopAction {
    SENDALON_CLASS(TFileRecorderStopAction, TBaseAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TFileRecorderStopAction>& f);
    using TBaseAction::TBaseAction;

    QString GetRecordingID() override;
    void SetRecordingID(const QString& iValue) override;
    std::int32_t GetInputNumber() override;
    void SetInputNumber(std::int32_t iValue) override;

protected:
    ~TFileRecorderStopAction() override;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;

private:
    QString fRecordingID;
    std::int32_t fInputNumber = 0;
};

// The lines of one cue-sheet track, as every recorder of ours writes them: values quoted so that
// they stay one value whatever they hold, the item type's key unless it is unknown, the INDEX at
// iSeconds into the file.
QStringList CueSheetTrackLines(int iNumber, const QString& iTitle, const QString& iArtist,
                               SendalonTypes::TPlaylistItemType iType, double iSeconds);
// The "FILE" line of a recording's cue sheet.
QString CueSheetFileLine(const QString& iFilename);
