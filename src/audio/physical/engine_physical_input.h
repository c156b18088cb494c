#pragma once
// A physical input on an engine input device, shared by every device family. While anyone uses
// it, the device records into a push channel, and each recorded block is drained at once
// through a master split of that channel, so the slave split streams of the logical inputs
// (the client streams) see every block as soon as it arrives. The first acquisition opens and
// starts the device, the last release stops and closes it.
//
// When the device stops on its own while recording (unplugged, driver or server failure), a
// stand-in records silence into the same channel at the pace of a clock, so the clients go on
// reading in time; the input then tries the device again (when the backend announces it back,
// when the family says so, and every RetryIntervalMs) and records from it again when it comes
// back with the same format.
//
// Families configure the device (backend, device ID, format, buffer) and add what is their own.
#include "audio/core/audio_intf.h"
#include "audio/physical/engine_physical_device.h"
#include "platform/audio/devices/device.h"
#include "platform/audio/engine/audio_toolbox.h"

#include <functional>
#include <memory>

namespace sendalon::audio {
class DeviceWatch;
}  // namespace sendalon::audio

class TPhysicalDeviceRetry;

using TEnginePhysicalInputSettings = TEnginePhysicalDeviceSettings;

class TEnginePhysicalInput : public TUpdateObject, public virtual IRecordDeviceAccess {
    SENDALON_CLASS(TEnginePhysicalInput, TUpdateObject)
public:
    using TDeviceFactory = std::function<std::unique_ptr<sendalon::audio::InputDevice>()>;

    enum class TState {
        Idle,  // nobody uses the input
        Recording,  // the device records
        Parked,  // the device is gone; the stand-in records silence
    };

    // The DSP priority of the input's level meter.
    static constexpr int LEVEL_METER_PRIORITY = -999;

    TEnginePhysicalInput(IInstanceData* iInstance, TEnginePhysicalInputSettings iSettings);

    // Replace the backend's device (a silent input with a test clock, say) and the stand-in
    // (by default the engine's silent input on the steady clock). Any thread; they apply from
    // the next start.
    void SetDeviceFactory(TDeviceFactory iFactory);
    void SetStandInFactory(TDeviceFactory iFactory);

    const TEnginePhysicalInputSettings& GetSettings() const noexcept { return fSettings; }

    // IRecordDeviceAccess. The first acquisition opens and starts the device and returns the push
    // channel it records into (at the format the device granted); a failure undoes what was made
    // and reaches the caller (EBassAudio) with nothing counted. Releasing more often than
    // acquiring is a programming error (asserted).
    TAudioChannel AcquireRecordDevice() override;
    void ReleaseRecordDevice() override;

    // The level meter of the recorded channel, made on the first request while in use and kept
    // until the input stops; null otherwise.
    Ref<ILevelInfo> GetLevelInfo();

    // The device stopped on its own: record silence in its place. Does nothing unless recording.
    // Any thread except the device's own.
    void DeviceLost(const QString& iReason);
    // The device may be usable again: when parked, record from it again. True when recording
    // from the device afterwards. A failure is logged, never raised, and the stand-in goes on.
    bool DeviceAvailable();

    // Any thread.
    TState GetState();
    int GetUseCount();
    bool IsRecording();
    // Frames the device (or its stand-in) delivered since it started; 0 while idle.
    std::int64_t GetFramesCaptured();

protected:
    // The device notices, the retries and the device stop before anything else goes.
    ~TEnginePhysicalInput() override;

private:
    // Under the lock. OpenDevice opens and starts a device into the channel pair (whose format
    // it must grant once the pair exists) and throws when it cannot.
    std::unique_ptr<sendalon::audio::InputDevice> StartDevice(const TDeviceFactory& iFactory, bool iStandIn);
    void StopDevice();
    void StartStandIn();
    void Stop();
    void EnsureWatch();
    // A loss the backend announced; one about an earlier opening is passed over.
    void HandleLost(const QString& iReason);
    QString DeviceText() const;

    const TEnginePhysicalInputSettings fSettings;
    // Under the lock.
    TDeviceFactory fDeviceFactory;
    TDeviceFactory fStandInFactory;
    int fUseCount = 0;
    TState fState = TState::Idle;
    bool fRestartFailureTold = false;
    sendalon::audio::TRecordChannelPair fChannelPair;  // the capture callback reads it while recording
    Ref<ILevelInfo> fLevelInfo;
    std::unique_ptr<sendalon::audio::InputDevice> fDevice;  // the device or its stand-in
    // As for outputs: both end only in the destructor, outside the lock.
    std::unique_ptr<sendalon::audio::DeviceWatch> fWatch;
    std::unique_ptr<TPhysicalDeviceRetry> fRetry;
};
