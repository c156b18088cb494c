#pragma once
// A physical input on an engine input device, shared by every device family. While anyone uses
// it, the device records into a push channel, and each recorded block is drained at once
// through a master split of that channel, so the slave split streams of the logical inputs
// (the client streams) see every block as soon as it arrives. The first acquisition opens and
// starts the device, the last release stops and closes it.
//
// Families configure the device (backend, device ID, format, buffer) and add what is their own.
#include "audio/core/audio_intf.h"
#include "platform/audio/devices/device.h"
#include "platform/audio/engine/audio_toolbox.h"

#include <functional>
#include <memory>

struct TEnginePhysicalInputSettings {
    sendalon::audio::DeviceBackend Backend = sendalon::audio::DeviceBackend::Silent;
    // The engine's device ID; "" for the backend's default input.
    QString DeviceID;
    // How the device is named in errors and the system log.
    QString DeviceName;
    int SampleRate = 48000;
    int Channels = 2;
    // Frames per device period; 0 gives 10 ms at the sample rate.
    int PeriodFrames = 0;
    // Frames the device holds; 0 leaves it to the backend.
    int BufferFrames = 0;
};

class TEnginePhysicalInput : public TUpdateObject, public virtual IRecordDeviceAccess {
    SENDALON_CLASS(TEnginePhysicalInput, TUpdateObject)
public:
    using TDeviceFactory = std::function<std::unique_ptr<sendalon::audio::InputDevice>()>;

    // The DSP priority of the input's level meter.
    static constexpr int LEVEL_METER_PRIORITY = -999;

    TEnginePhysicalInput(IInstanceData* iInstance, TEnginePhysicalInputSettings iSettings);

    // Replaces the backend's device (a silent input with a test clock, say). Any thread; applies
    // from the next start.
    void SetDeviceFactory(TDeviceFactory iFactory);

    const TEnginePhysicalInputSettings& GetSettings() const noexcept { return fSettings; }

    // IRecordDeviceAccess. The first acquisition opens and starts the device and returns the push
    // channel it records into (at the format the device granted); a failure undoes what was made
    // and reaches the caller (EBassAudio) with nothing counted. Releasing more often than
    // acquiring is a programming error (asserted).
    TAudioChannel AcquireRecordDevice() override;
    void ReleaseRecordDevice() override;

    // The level meter of the recorded channel, made on the first request while recording and
    // kept until the input stops; null otherwise.
    Ref<ILevelInfo> GetLevelInfo();

    // Any thread.
    int GetUseCount();
    bool IsRecording();
    // Frames the device delivered since it started; 0 while idle.
    std::int64_t GetFramesCaptured();

protected:
    ~TEnginePhysicalInput() override;

private:
    void Stop();  // under the lock
    QString DeviceText() const;

    const TEnginePhysicalInputSettings fSettings;
    // Under the lock.
    TDeviceFactory fDeviceFactory;
    int fUseCount = 0;
    sendalon::audio::TRecordChannelPair fChannelPair;  // the capture callback reads it while recording
    Ref<ILevelInfo> fLevelInfo;
    std::unique_ptr<sendalon::audio::InputDevice> fDevice;
};
