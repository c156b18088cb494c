#pragma once
// A native sound-card input: one ALSA capture device recorded through the engine's ALSA backend,
// with one logical input over all its channels in the instance's record device list.
//
// Settings: configuration part "bass", section "Record Device <index>": "Samplerate" (Hz; absent
// or 0: the system sample rate), "Channels" (2, or the card's channels when it has fewer) and
// "SampleFloat" (on: the card delivers float when it can; off: 16-bit integers).
#include "audio/physical/bass_native_physical_playback_device.h"
#include "audio/physical/engine_physical_input.h"

class TBassNativePhysicalRecordDevice : public TEnginePhysicalInput {
    SENDALON_CLASS(TBassNativePhysicalRecordDevice, TEnginePhysicalInput)
public:
    TBassNativePhysicalRecordDevice(IInstanceData* iInstance, int iDevice, const sendalon::audio::DeviceInfo& iInfo);

    // Makes the logical input and adds it to the instance's record device list; raises what
    // that raises (the manager logs it).
    void RegisterLogicalDevices();

    int GetDevice() const noexcept { return fDevice; }
    QString GetDeviceName() const { return GetSettings().DeviceName; }
    int GetSampleRate() const noexcept { return GetSettings().SampleRate; }
    int GetChannels() const noexcept { return GetSettings().Channels; }
    TBassNativeRecordDeviceOptions GetOptions() const noexcept { return fOptions; }
    // The samples the card delivers (the engine's channels carry float either way).
    TSampleFormat GetSampleFormat() const noexcept { return fSampleFormat; }
    // "<name>, Options=<set text>".
    QString GetSummary() const;
    QString GetLogicalDeviceID() const;

protected:
    ~TBassNativePhysicalRecordDevice() override = default;

private:
    struct TConfig;
    TBassNativePhysicalRecordDevice(IInstanceData* iInstance, int iDevice, const TConfig& iConfig);

    const int fDevice;
    const TBassNativeRecordDeviceOptions fOptions;
    const TSampleFormat fSampleFormat;
};
