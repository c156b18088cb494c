#pragma once
// The logical playback device: a range of consecutive channels of a physical output, divided
// into regions of equal width, with its own DSP chain over everything played into it. It opens
// the physical output only while somebody uses it: a client holds a locker (GetLocker) or a
// sink (Open); the first acquisition opens, the last release closes.
//
// Lock order: this device's lock, then the physical output's (inside its Open); the DSP chain
// shares this device's lock.
#include "audio/core/base_audio_device.h"

class TBassPlaybackDevice : public TBaseAudioDevice,
                            public virtual IPlaybackDevice,
                            public virtual IPlaybackDeviceAccess {
    SENDALON_CLASS(TBassPlaybackDevice, TBaseAudioDevice)
public:
    // iChannelCount must be a multiple of iRegionCount (EAudioLayoutError otherwise). The DSP
    // chain is read from the sections "Playback_<ID>_DSPPlugin<n>" of configuration part
    // "bass". EModuleError when the instance has no audio module.
    TBassPlaybackDevice(IInstanceData* iInstance, Ref<IAudioSinkProvider> iParentDevice, int iChannelOffset,
                        int iChannelCount, int iRegionCount, QString iDeviceClass, QString iID, QString iDisplayName,
                        QString iSummary, int iSortOrder);

    // IAudioDevice
    Ref<IStreamDSPPluginList> GetDSPPlugins() override { return fDSPPlugins; }

    // IPlaybackDevice; the layout getters take no lock.
    TPlaybackDeviceCapabilities GetCapabilities() override;
    int GetChannelCount() override { return fChannelCount; }
    int GetRegionCount() override { return fRegionCount; }
    int GetChannelOffset() const noexcept { return fChannelOffset; }
    Ref<IInterface> GetLocker() override;
    // A new sink over the device's one range mixer each time.
    Ref<IAudioSink> Open() override;
    bool IsMuted() override;

    // IPlaybackDeviceAccess. A failure to open the physical output or to make the range mixer
    // passes to the caller and leaves the device closed, so the next acquisition starts over.
    TMixerChannel AcquirePlaybackDevice() override;
    void ReleasePlaybackDevice() override;

    // Any thread.
    bool IsOpen();
    int GetUseCount();

protected:
    ~TBassPlaybackDevice() override;

private:
    const Ref<IAudioSinkProvider> fParentDevice;
    const int fChannelOffset;
    const int fChannelCount;
    const int fRegionCount;
    // While open, under the lock.
    Ref<IAudioSink> fParentMixer;
    TMixerChannel fMixerChannel;
    Ref<IAudioSink> fAudioSink;
    int fMixerUseCount = 0;
    Ref<IBassAudioModule> fModule;
    Ref<IStreamDSPPluginList> fDSPPlugins;
};

// Keeps a playback device acquired while it is referenced: acquires once when made (a failed
// acquisition passes to the caller) and releases once when it goes.
class TPlaybackDeviceAccessLocker final : public TInterfacedObject {
public:
    explicit TPlaybackDeviceAccessLocker(Ref<IPlaybackDeviceAccess> iDevice);

protected:
    ~TPlaybackDeviceAccessLocker() override;

private:
    bool fSuccess = false;
    Ref<IPlaybackDeviceAccess> fDevice;
};
