#pragma once
// A native sound-card output: one ALSA playback device, played through the engine's ALSA
// backend, with the logical devices that the rest of the system uses over it (the whole card,
// or each stereo pair of a multichannel card).
//
// Settings: configuration part "bass", section "Device <index>": "Samplerate" (Hz; absent or 0:
// the system sample rate), "MixerBufferSize" (ms the device holds ahead, 100) and one on/off key
// per option (default: SampleFloat only).
#include "audio/physical/engine_physical_output.h"

#include <QtCore/QStringList>

// The name under which native devices are shown.
inline const QString BASS_NATIVE_AUDIO_NAME = QStringLiteral("ALSA");
// The class and the ID prefix of the native logical devices.
inline const QString BASS_NATIVE_DEVICE_CLASS = QStringLiteral("BASS");

class TBassNativePhysicalPlaybackDevice : public TEnginePhysicalOutput {
    SENDALON_CLASS(TBassNativePhysicalPlaybackDevice, TEnginePhysicalOutput)
public:
    // The engine's period in ms; a buffer must hold more than one period.
    static constexpr int DEVICE_PERIOD_MS = 10;
    static constexpr int DEFAULT_MIXER_BUFFER_SIZE = 100;

    // iDevice is the ALSA output as the engine lists it; its channel count is the card's. The
    // settings are read here; the card is opened only while a logical device is in use.
    TBassNativePhysicalPlaybackDevice(IInstanceData* iInstance, int iDeviceIndex,
                                      const sendalon::audio::DeviceInfo& iDevice,
                                      Ref<IAudioSinkProvider> iNoAudio = nullptr);

    // Makes the logical devices over this output and adds them to the instance's playback
    // device list. A failure is logged ("Initializing audio device %d failed: %s") and leaves
    // the devices made before it; nothing is raised.
    void RegisterLogicalDevices();

    // The first acquisition warns when the buffer had to shorten the period.
    TMixerChannel AcquirePlaybackDevice() override;

    int GetDeviceIndex() const noexcept { return fDeviceIndex; }
    QString GetDeviceName() const { return fDeviceName; }
    int GetSpeakers() const noexcept { return GetSettings().Channels; }
    int GetSampleRate() const noexcept { return GetSettings().SampleRate; }
    int GetMixerBufferSize() const noexcept { return fMixerBufferSize; }
    // The period the device runs with, in ms (shortened for a small buffer).
    int GetUpdatePeriod() const noexcept { return fUpdatePeriod; }
    TBassNativePlaybackDeviceOptions GetOptions() const noexcept { return fOptions; }
    // "<name>, SampleRate=<Hz>, MixerBufferSize=<ms>, Options=<set text>".
    QString GetSummary() const;
    // The IDs of what RegisterLogicalDevices made, in order. The logical devices hold this
    // output, not the other way round: the instance's list owns them.
    QStringList GetLogicalDeviceIDs();

protected:
    ~TBassNativePhysicalPlaybackDevice() override = default;

private:
    struct TConfig;
    TBassNativePhysicalPlaybackDevice(IInstanceData* iInstance, int iDeviceIndex,
                                      const sendalon::audio::DeviceInfo& iDevice, Ref<IAudioSinkProvider> iNoAudio,
                                      const TConfig& iConfig);

    const int fDeviceIndex;
    const QString fDeviceName;
    const int fMixerBufferSize;
    const int fUpdatePeriod;
    const int fWantedPeriod;
    const TBassNativePlaybackDeviceOptions fOptions;
    QStringList fLogicalDeviceIDs;  // under the lock
};
