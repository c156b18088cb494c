#pragma once
// Aircheck: the mix of the connection's bus and regions recorded into audio files, one after
// another, split every SplitDuration minutes of audio, each with a cue sheet of the items that
// started on air while it was written.
//
// A writer thread of the connection takes the PCM from the tap and feeds the current file's
// encoder; it splits at the exact frame, so consecutive files add up to the recorded time with
// nothing lost or doubled. Cue times come from a clock (the system's millisecond tick count
// unless one is injected), counted from the moment recording started, and each track goes into
// the file that holds that moment of audio.
//
// A file whose encoder ends or whose disk write fails is closed and the next one begins (the
// failed stretch of audio goes into it); one that cannot begin is tried again after a pause
// growing from one second to a minute, with the state "connecting" until a file takes audio
// again (a file that opens but cannot take its first audio, as on a full disk, does not count as
// recording). RF64 formats
// write RF64 files, which may pass 4 GB; the 32-bit formats write the mix's float samples.
#include "processing/encoder/file_encoder_settings.h"
#include "streaming/connection/encoder_connection.h"

#include <QtCore/QFile>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TStreamEncoderProcess;

inline constexpr QUuid IID_IAircheckEncoderConnection{0x2BFE73B9, 0x316D, 0x4180, 0x93, 0x21, 0xE7, 0x19, 0x76, 0x17, 0x2C, 0x8B};

class IAircheckEncoderConnection : public virtual IEncoderConnection {
public:
    virtual QString GetDirectory() = 0;
    virtual void SetDirectory(const QString& iValue) = 0;
    virtual QString GetFilenameFormat() = 0;
    virtual void SetFilenameFormat(const QString& iValue) = 0;
    virtual int GetSplitDuration() = 0;
    virtual void SetSplitDuration(int iValue) = 0;
    // The format of the files: shares the connection's lock; its keys are stored in the
    // connection's own section.
    virtual Ref<IBassFileEncoderSettings> GetEncoderSettings() = 0;
    virtual bool GetCueSheetEnabled() = 0;
    virtual void SetCueSheetEnabled(bool iValue) = 0;
    virtual TPlaylistItemTypes GetCueSheetItemTypes() = 0;
    virtual void SetCueSheetItemTypes(const TPlaylistItemTypes& iValue) = 0;
};

class TAircheckEncoderConnection : public TBaseEncoderConnection, public virtual IAircheckEncoderConnection {
    SENDALON_CLASS(TAircheckEncoderConnection, TBaseEncoderConnection)
public:
    using TClock = std::function<std::int64_t()>;

    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TAircheckEncoderConnection>& f);
    explicit TAircheckEncoderConnection(IInstanceData* iInstance);

    QString GetDirectory() override { return ReadField(fDirectory); }
    void SetDirectory(const QString& iValue) override { WriteField(fDirectory, iValue, cdECConnectionDetails); }
    QString GetFilenameFormat() override { return ReadField(fFilenameFormat); }
    void SetFilenameFormat(const QString& iValue) override { WriteField(fFilenameFormat, iValue, cdECConnectionDetails); }
    int GetSplitDuration() override { return ReadField(fSplitDuration); }
    void SetSplitDuration(int iValue) override { WriteField(fSplitDuration, std::int32_t(iValue), cdECGeneral); }
    Ref<IBassFileEncoderSettings> GetEncoderSettings() override { return fEncoderSettings; }
    bool GetCueSheetEnabled() override { return ReadField(fCueSheetEnabled); }
    void SetCueSheetEnabled(bool iValue) override { WriteField(fCueSheetEnabled, iValue, cdECGeneral); }
    TPlaylistItemTypes GetCueSheetItemTypes() override { return ReadField(fCueSheetItemTypes); }
    void SetCueSheetItemTypes(const TPlaylistItemTypes& iValue) override { WriteField(fCueSheetItemTypes, iValue, cdECGeneral); }

    // Replaces the tick count that cue times are measured with (milliseconds). Before DoConnect.
    void SetClock(TClock iClock);
    // The audio files begun so far (full paths), oldest first. Any thread.
    QStringList GetFiles();
    // Frames written into files so far. Any thread.
    std::int64_t GetFramesWritten() const noexcept { return fFramesWritten.load(); }
    // Waits until every frame the tap holds went into the files; false after iTimeoutMs.
    bool WaitIdle(int iTimeoutMs);
    // Item starts the connection took for its cue sheets since it was made. Any thread.
    int GetCuesSeen() const noexcept { return fCuesSeen.load(); }
    // The file extension of the format, without dot ("bin" for a custom format without one).
    QString GetEffectiveExtension();
    // The encoder's command line for a file of iSampleRate; empty for WAV (written directly).
    QString GetFileEncoderCommandLine(int iSampleRate);
    // The header of a stereo WAV file with iDataBytes of audio, 16-bit integer or (iFloat32)
    // 32-bit float samples: RIFF (sizes clamped below 4 GB) or RF64 (64-bit sizes).
    static QByteArray WavFileHeader(int iSampleRate, std::uint64_t iDataBytes, bool iRF64, bool iFloat32 = false);

protected:
    ~TAircheckEncoderConnection() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void DoConnect() override;
    void DoDisconnect() override;
    TPlaylistItemTypes GetLogItemTypes() override { return fCueSheetItemTypes; }
    void DoItemStart(const TLoggingEventAndStats& iEvent) override;
    void HandleMessage(const TMessageRec& iMessage) override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;

    QString fDirectory;
    QString fFilenameFormat;
    std::int32_t fSplitDuration = 0;
    bool fCueSheetEnabled = false;
    TPlaylistItemTypes fCueSheetItemTypes = TPlaylistItemTypes::All();
    Ref<IBassFileEncoderSettings> fEncoderSettings;

private:
    struct TFile;
    struct TCue {
        std::int64_t Frame = 0;
        QString Title;
        QString Artist;
    };
    // Writer thread, or the thread that switches on (first file).
    void StartFile(std::int64_t iStartFrame);
    void FinishFile();
    void WriterLoop();
    void WriteCue(const TCue& iCue);
    // Into the current file; false with the reason when the encoder or the disk failed.
    bool WriteAudio(const char* iData, std::size_t iSize, QString& oFault);
    // After a failed write: closes the file and begins the next at iFrame, or schedules it.
    void FileFailed(std::int64_t iFrame, const QString& iFault);
    void TryStartFile(std::int64_t iFrame);
    void ScheduleRetry();
    // The state as the writer thread sees it, set on the connection's queue.
    void PostState(TEncoderConnectionState iState);

    TClock fClock;
    std::int64_t fConnectTick = 0;
    TDateTime fConnectTime = 0;
    int fRate = 0;
    // 32-bit float samples (the WAV32 formats and a custom float encoder) or 16-bit integers;
    // bytes per stereo frame. Set on switching on, before the writer starts.
    bool fFloat32 = false;
    int fFrameBytes = 4;
    std::int64_t fLimitFrames = 0;
    std::shared_ptr<TPcmTap> fStreamTap;
    std::unique_ptr<TFile> fFile;
    std::thread fWriter;
    std::atomic<bool> fStopWriter{false};
    std::atomic<bool> fWriterBusy{false};
    std::atomic<std::int64_t> fFramesWritten{0};
    std::mutex fCueMutex;
    std::deque<TCue> fCues;
    std::mutex fFilesMutex;
    QStringList fFiles;
    // Writer thread: when the next file is tried after a failure, and the growing pause.
    std::chrono::steady_clock::time_point fRetryAt;
    std::chrono::milliseconds fRetryDelay{0};
    // Writer thread: whether the state last reported says recording. After a failure it says so
    // again only once a new file has taken audio, not when the file merely opened.
    bool fReportedRecording = false;
    std::atomic<int> fCuesSeen{0};
};

// Plays the mix of the connection's bus and regions on one more local playback device.
inline constexpr QUuid IID_ILocalAudioEncoderConnection{0x2E0F1F35, 0x2359, 0x46E7, 0xA2, 0x8E, 0xD2, 0x61, 0xC2, 0x8E, 0xDD, 0x2F};

class ILocalAudioEncoderConnection : public virtual IEncoderConnection {
public:
    virtual QString GetPlaybackDevice() = 0;
    virtual void SetPlaybackDevice(const QString& iValue) = 0;
};

class TLocalAudioEncoderConnection : public TBaseEncoderConnection, public virtual ILocalAudioEncoderConnection {
    SENDALON_CLASS(TLocalAudioEncoderConnection, TBaseEncoderConnection)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TLocalAudioEncoderConnection>& f);
    explicit TLocalAudioEncoderConnection(IInstanceData* iInstance);

    QString GetPlaybackDevice() override { return ReadField(fPlaybackDevice); }
    void SetPlaybackDevice(const QString& iValue) override { WriteField(fPlaybackDevice, iValue, cdECGeneral); }

protected:
    ~TLocalAudioEncoderConnection() override = default;
    void DoConnect() override;
    void DoDisconnect() override;

    QString fPlaybackDevice;
};
