#pragma once
// The logical input: a range of consecutive channels of a physical input, divided into regions
// of equal width, listed in the instance's record device list. It starts its physical input
// while anyone uses it and hands every client a split stream of its channel range, so any
// number of clients (stream sources, encoders, recorders) read the same recording, each at its
// own pace. The level meter and the DSP chain work on the physical input's whole channel; the
// range applies to the client streams and to the levels reported.
//
// TBassFileDataRecorder is such a client: it copies a client stream, as raw interleaved float
// samples, into writable file data on a thread of its own, from its creation until it goes.
#include "audio/core/base_audio_device.h"
#include "platform/audio/engine/channel.h"

#include <atomic>
#include <memory>
#include <vector>

class TSimpleThread;

namespace sendalon::audio {
class SplitChannel;
}

class TBassRecordDevice : public TBaseAudioDevice, public virtual IBassRecordDevice, public virtual ILevelInfo {
    SENDALON_CLASS(TBassRecordDevice, TBaseAudioDevice)
public:
    // The DSP priority of the device's level meter on the physical input's channel.
    static constexpr int LEVEL_METER_PRIORITY = -999;

    // iChannelCount must be a multiple of iRegionCount (Exception otherwise). In slave mode the
    // client streams read only what the physical input has already delivered. The DSP chain is
    // loaded from "bass", sections "Recording_<ID>_DSPPlugin".
    TBassRecordDevice(IInstanceData* iInstance, Ref<IRecordDeviceAccess> iParentDevice, int iChannelOffset,
                      int iChannelCount, int iRegionCount, bool iSlaveMode, QString iDeviceClass, QString iID,
                      QString iDisplayName, QString iSummary, int iSortOrder);

    // IAudioDevice
    Ref<IStreamDSPPluginList> GetDSPPlugins() override;

    // IRecordDevice. AcquireDevice starts the physical input on first use; its failure propagates and
    // nothing is counted. A ReleaseDevice without an AcquireDevice is a programming error (asserted).
    void AcquireDevice() override;
    void ReleaseDevice() override;
    // Exception "Device is not open" while nobody uses the device.
    int GetSamplerate() override;
    int GetChannelCount() override { return fChannelCount; }
    TSampleFormat GetSampleFormat() override;
    // The device itself.
    Ref<ILevelInfo> GetLevelInfo() override;
    Ref<IFileDataRecorder> RecordToFileData(IWritableFileData* iFileData) override;

    // IBassRecordDevice. A client stream holds one use of the device until it is freed; a
    // failure after the use was taken gives the use back.
    TAudioChannel CreateClientStream() override;
    void FreeClientStream(const TAudioChannel& iStream) override;

    // ILevelInfo: the peaks of the device's channel range; empty while the device is not in use.
    void GetLevels(std::vector<float>& oLevels) override;

    int GetChannelOffset() const noexcept { return fChannelOffset; }
    int GetRegionCount() const noexcept { return fRegionCount; }
    bool IsSlaveMode() const noexcept { return fSlaveMode; }
    // Outstanding uses. Any thread.
    int GetUseCount();

protected:
    ~TBassRecordDevice() override;

private:
    const Ref<IRecordDeviceAccess> fParentDevice;
    const int fChannelOffset;
    const int fChannelCount;
    const int fRegionCount;
    const bool fSlaveMode;
    int fUseCount = 0;
    TAudioChannel fParentChannel;
    sendalon::audio::StreamFormat fParentFormat;
    Ref<ILevelInfo> fParentLevelInfo;
    Ref<IStreamDSPPluginList> fDSPPlugins;
    std::vector<std::shared_ptr<sendalon::audio::SplitChannel>> fClientStreams;
};

class TBassFileDataRecorder : public TUpdateObject, public virtual IFileDataRecorder {
    SENDALON_CLASS(TBassFileDataRecorder, TUpdateObject)
public:
    // How far back in the input's buffer the recording begins.
    static constexpr int PREROLL_MS = 20;
    // The most the recorder reads at once.
    static constexpr int CHUNK_MS = 20;
    // How long the thread waits for data when the stream has none, at most: it neither spins
    // nor lags behind the input by more than this.
    static constexpr std::uint32_t IDLE_WAIT_MS = 10;

    // Starts recording from a new client stream of iDevice; fails when the stream cannot be
    // made (the device's use is then given back).
    TBassFileDataRecorder(IInstanceData* iInstance, IBassRecordDevice* iDevice, IWritableFileData* iFileData);

    int GetSamplerate() override { return fFormat.sampleRate; }
    int GetChannelCount() override { return fFormat.channels; }
    TSampleFormat GetSampleFormat() override;
    // Any thread.
    std::int64_t GetBytesWritten() override { return fBytesWritten.load(std::memory_order_acquire); }
    double GetDuration() override;
    std::int64_t GetBytesPerSecond() const noexcept { return fBytesPerSecond; }
    // Reads of the stream the thread has made so far, for diagnostics: an idle recorder makes
    // one per IDLE_WAIT_MS at most. Any thread.
    std::int64_t GetPullRounds() const noexcept { return fPullRounds.load(std::memory_order_relaxed); }

protected:
    // Ends the thread (it wakes at once), then gives the client stream back to the device.
    ~TBassFileDataRecorder() override;

private:
    void PullThreadProc();

    Ref<IBassRecordDevice> fDevice;
    Ref<IWritableFileData> fFileData;
    TAudioChannel fStream;
    sendalon::audio::StreamFormat fFormat;
    std::int64_t fBytesPerSecond = 0;
    std::atomic<std::int64_t> fBytesWritten {0};
    std::atomic<std::int64_t> fPullRounds {0};
    std::unique_ptr<TSimpleThread> fPullThread;  // last: it goes first
};
