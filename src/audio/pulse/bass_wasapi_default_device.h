#pragma once
// The outputs and inputs that follow the sound server's default sink and source. Each has a
// mixer of its own at the system sample rate, stereo, that its logical devices use; the mixer
// plays into (or records from) whichever endpoint is the default, and moves when the default
// changes, so a client keeps its sink while the sound goes elsewhere.
//
// The default output's mixer is always pulled in real time: by the default endpoint while the
// device is in use and there is a default, otherwise by the no-audio output. The default
// input's mixer runs, while in use, on the no-audio output through a split of its own and
// takes the default source's recording in; without a default source it records silence.
//
// Lock order: a logical device's lock, then this device's, then the endpoint device's.
#include "audio/pulse/bass_wasapi_physical_device.h"

class TBassWASAPIDefaultPlaybackDevice : public TUpdateObject,
                                         public virtual IAudioSinkProvider,
                                         public virtual IPlaybackDeviceAccess {
    SENDALON_CLASS(TBassWASAPIDefaultPlaybackDevice, TUpdateObject)
public:
    // iNoAudio: what pulls the mixer while no endpoint does (null: the audio module's no-audio
    // output). EBassAudio when the mixer cannot be made.
    explicit TBassWASAPIDefaultPlaybackDevice(IInstanceData* iInstance, Ref<IAudioSinkProvider> iNoAudio = nullptr);

    // IAudioSinkProvider: a new sink over the default mixer that keeps the device in use.
    Ref<IAudioSink> Open() override;
    bool IsMuted() override { return false; }

    // IPlaybackDeviceAccess. Reaching the endpoint never fails here: a failure is logged and
    // the mixer runs on the no-audio output.
    TMixerChannel AcquirePlaybackDevice() override;
    void ReleasePlaybackDevice() override;

    // The endpoint that is the default now (null: none). Logs, never raises.
    void SetTargetDevice(const Ref<TBassWASAPIPhysicalPlaybackDevice>& iDevice);

    // Any thread.
    Ref<TBassWASAPIPhysicalPlaybackDevice> GetTargetDevice();
    // The endpoint the mixer plays into now (null while on the no-audio output).
    Ref<TBassWASAPIPhysicalPlaybackDevice> GetConnectedDevice();
    TMixerChannel GetMixerChannel() const { return fMixerChannel; }
    int GetUseCount();

protected:
    ~TBassWASAPIDefaultPlaybackDevice() override;

private:
    void Reconnect();  // under the lock
    void Detach();
    void AttachToNoAudio();

    const TMixerChannel fMixerChannel;
    const Ref<IAudioSink> fAudioSink;
    // Under the lock.
    Ref<IAudioSink> fNoAudioSink;
    int fUseCount = 0;
    Ref<TBassWASAPIPhysicalPlaybackDevice> fCurrentDevice;
    Ref<TBassWASAPIPhysicalPlaybackDevice> fConnectedDevice;
    Ref<IAudioSink> fCurrentDeviceMixer;
    TMixerChannel fHeldBy;  // the mixer that pulls the default mixer now
};

class TBassWASAPIDefaultRecordDevice : public TUpdateObject, public virtual IRecordDeviceAccess {
    SENDALON_CLASS(TBassWASAPIDefaultRecordDevice, TUpdateObject)
public:
    explicit TBassWASAPIDefaultRecordDevice(IInstanceData* iInstance, Ref<IAudioSinkProvider> iNoAudio = nullptr);

    // IRecordDeviceAccess: the default record mixer. EBassAudio when the mixer cannot be made
    // (nothing is counted then); a default source that cannot be opened is logged and the
    // mixer records silence.
    TAudioChannel AcquireRecordDevice() override;
    void ReleaseRecordDevice() override;

    // Logs, never raises.
    void SetTargetDevice(const Ref<TBassWASAPIPhysicalRecordDevice>& iDevice);

    // Any thread.
    Ref<TBassWASAPIPhysicalRecordDevice> GetTargetDevice();
    bool IsConnected();
    int GetUseCount();

protected:
    ~TBassWASAPIDefaultRecordDevice() override;

private:
    // Under the lock.
    void ConnectTarget();
    void DisconnectTarget();
    void CloseMixer();

    Ref<IAudioSinkProvider> fNoAudio;
    int fUseCount = 0;
    TMixerChannel fMixerChannel;
    TAudioChannel fSplitChannel;
    TAudioChannel fRecordChannel;
    Ref<IAudioSink> fNoAudioMixer;
    bool fDeviceStarted = false;
    Ref<TBassWASAPIPhysicalRecordDevice> fCurrentDevice;
};
