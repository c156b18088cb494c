#pragma once
// A physical output on an engine output device, shared by every device family: one
// never-ending mixer of the device's channels that the logical devices over the output play
// into (their range mixers join it), played on the device while anyone holds the output.
// The first acquisition makes the mixer and opens the device, the last release closes both.
//
// When the device stops on its own while playing (unplugged, driver or server failure), the
// mixer goes on at the pace of the no-audio output without sound, so sources keep their timing;
// the output then tries the device again (when the backend announces it back, when the family
// says so, and every RetryIntervalMs) and plays on it again with the same mixer and sinks.
//
// Families configure the device (backend, device ID, format, buffer) and add what is their own.
//
// Lock order: a logical device's lock, then this object's. Notices of the device's backend and
// the retries run on threads of this object, which take only this object's lock.
#include "audio/core/audio_intf.h"
#include "audio/physical/engine_physical_device.h"
#include "platform/audio/devices/device.h"

#include <functional>
#include <memory>

namespace sendalon::audio {
class DeviceOutput;
class DeviceWatch;
}  // namespace sendalon::audio

class TPhysicalDeviceRetry;

using TEnginePhysicalOutputSettings = TEnginePhysicalDeviceSettings;

class TEnginePhysicalOutput : public TUpdateObject,
                              public virtual IAudioSinkProvider,
                              public virtual IPlaybackDeviceAccess {
    SENDALON_CLASS(TEnginePhysicalOutput, TUpdateObject)
public:
    // Makes the engine's device of the output; called on every (re)start.
    using TDeviceFactory = std::function<std::unique_ptr<sendalon::audio::OutputDevice>()>;

    enum class TState {
        Closed,  // nobody holds the output: no mixer, no device
        Playing,  // the mixer plays on the device
        Parked,  // the device is gone; the mixer runs on the no-audio output
    };

    // The DSP priority of the output's level meter.
    static constexpr int LEVEL_METER_PRIORITY = -999;

    // iNoAudio is what the mixer runs on while the device is gone; without one the audio
    // module's no-audio output is asked for when needed, and when the module has none either
    // the mixer stands still until the device is back.
    TEnginePhysicalOutput(IInstanceData* iInstance, TEnginePhysicalOutputSettings iSettings,
                          Ref<IAudioSinkProvider> iNoAudio = nullptr);

    // Any thread; they apply from the next start of the device.
    void SetNoAudioSinkProvider(Ref<IAudioSinkProvider> iNoAudio);
    // Replaces the backend's device (a silent device with a test clock, say).
    void SetDeviceFactory(TDeviceFactory iFactory);

    const TEnginePhysicalOutputSettings& GetSettings() const noexcept { return fSettings; }

    // IAudioSinkProvider: a new slave sink of the output's mixer that keeps the output acquired
    // while it lives.
    Ref<IAudioSink> Open() override;
    bool IsMuted() override { return false; }

    // IPlaybackDeviceAccess. The first acquisition makes the mixer and starts the device; when
    // that fails, everything made is undone and the error (EBassAudio) reaches the caller with
    // nothing counted. Releasing more often than acquiring is a programming error (asserted).
    TMixerChannel AcquirePlaybackDevice() override;
    void ReleasePlaybackDevice() override;

    // The level meter of the mixer, made on the first request while open and kept until the
    // output closes; null while closed and never asked for.
    Ref<ILevelInfo> GetLevelInfo();

    // The device stopped on its own: park the mixer on the no-audio output. Does nothing unless
    // playing. Any thread except the device's own.
    void DeviceLost(const QString& iReason);
    // The device may be usable again: when parked, play on it again. True when playing on the
    // device afterwards. A failure is logged, never raised, and the mixer stays parked.
    bool DeviceAvailable();

    // Any thread.
    TState GetState();
    int GetUseCount();
    TMixerChannel GetMixerChannel();
    // The granted configuration of the running device; empty ID and rate 0 while not playing.
    sendalon::audio::DeviceConfig GetDeviceConfig();
    // The underruns of the device now playing, counted since it started: blocks the engine's
    // output had nothing ready for, and those the device itself reported (a sound server that
    // ran dry). Zeros while not playing.
    struct TUnderruns {
        std::uint64_t Engine = 0;
        std::int64_t Device = 0;
    };
    TUnderruns GetUnderruns();

protected:
    // The device notices, the retries and the device stop before anything else goes.
    ~TEnginePhysicalOutput() override;

    // Under the lock, after the device started (first time and after a loss) / after it was
    // parked; for the families.
    virtual void DoDeviceStarted() { }
    virtual void DoDeviceParked() { }

private:
    // Under the lock. StartDevice throws EBassAudio and leaves no device behind.
    void StartDevice();
    void StopDevice();
    void Park();
    void Unpark();
    void CloseMixer();
    void EnsureWatch();
    // A loss the backend announced; one about an earlier opening is passed over.
    void HandleLost(const QString& iReason);
    QString DeviceText() const;

    const TEnginePhysicalOutputSettings fSettings;
    // Under the lock.
    TDeviceFactory fDeviceFactory;
    Ref<IAudioSinkProvider> fNoAudio;
    int fUseCount = 0;
    TMixerChannel fMixerChannel;
    Ref<IAudioSink> fAudioSink;
    Ref<ILevelInfo> fLevelInfo;
    TState fState = TState::Closed;
    Ref<IAudioSink> fParkedOn;  // the no-audio sink the mixer runs on while parked
    bool fRestartFailureTold = false;
    std::unique_ptr<sendalon::audio::OutputDevice> fDevice;
    std::unique_ptr<sendalon::audio::DeviceOutput> fOutput;
    // Notices are watched from the first acquisition on and retries run from the first loss on;
    // both end only in the destructor, outside the lock (ending them waits for a handler or an
    // attempt that may be waiting for the lock).
    std::unique_ptr<sendalon::audio::DeviceWatch> fWatch;
    std::unique_ptr<TPhysicalDeviceRetry> fRetry;
};
