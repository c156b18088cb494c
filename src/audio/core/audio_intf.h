#pragma once
// The interfaces of the audio model: sinks (mixers that sources play into), level meters,
// logical playback and record devices and the roles of the physical devices under them, the
// device lists, the DSP plug-ins and their chains, and the audio module's engine.
//
// Channels are the engine's (platform/audio): where the model names a channel it holds a
// shared pointer to it, so a channel lives as long as any model object still refers to it and
// never outlives the engine that made it (the audio module keeps the engine until the end).
#include "classes/configobj/config_object.h"
#include "classes/configobj/config_object_list.h"
#include "classes/enums/enum_types.h"
#include "classes/lists/base_list.h"
#include "classes/model/update_object.h"
#include "platform/audio/engine/audio_toolbox.h"  // TLevelArray, TFloatArray, EBassAudio
#include "playlist/playlist/audio_source_intf.h"

#include <QtCore/QString>

#include <cstdint>
#include <memory>

namespace sendalon::audio {
class Channel;
class Engine;
class Mixer;
}  // namespace sendalon::audio

class IFileData;
class IProgressIndicator;
class IStrings;
class IWritableFileData;

using sendalon::audio::EBassAudio;
using sendalon::audio::TFloatArray;
using sendalon::audio::TLevelArray;
using SendalonTypes::TAudioDeviceType;
using SendalonTypes::TDSPPluginCapabilities;
using SendalonTypes::TDSPPluginCapability;
using SendalonTypes::TPlaybackDeviceCapabilities;
using SendalonTypes::TPlaybackDeviceCapability;
using SendalonTypes::TSampleFormat;

using TAudioChannel = std::shared_ptr<sendalon::audio::Channel>;
using TMixerChannel = std::shared_ptr<sendalon::audio::Mixer>;

// ---------------------------------------------------------------------------------------------
// The audio module as the model classes need it

class IAudioSink;
class IAudioSinkProvider;
class IPlaybackDevice;

class IBassAudioModule : public virtual IInterface {
public:
    // The engine every channel of the instance is made by. Lives until the module is gone.
    virtual sendalon::audio::Engine& GetEngine() = 0;
    // The options of part "bass" (tempo and pitch, remote files cached, ...). Any thread.
    virtual BassTypes::TBassOptions GetOptions() = 0;
    // Creation flags for a file stream of iItem (null: no item in particular). Any thread.
    virtual std::uint32_t GetCreateFlags(IPlaylistItem* iItem) = 0;

    // What the module read from section "General" of part "bass": the pre-buffer a recording
    // starts with (ms) and the level below which silence detection sees silence (dB). Any
    // thread. A module that only provides the engine (a test stand-in) keeps these defaults.
    virtual int GetDefaultRecordingPrebufferLength() { return 0; }
    virtual int GetSilenceDetectionThreshold() { return -30; }
    // The output without a sound card, its shared sink and its logical device; none from a
    // module that has no such output.
    virtual Ref<IAudioSinkProvider> GetNoAudioSinkProvider() { return {}; }
    virtual Ref<IAudioSink> GetNoAudioMixer() { return {}; }
    virtual Ref<IPlaybackDevice> GetNoPlaybackDevice() { return {}; }
    // The period and buffer the sound-card outputs and inputs are to be opened with, ms (section
    // "General", "UpdatePeriod" and "DeviceBuffer"); a buffer of 0 leaves it to the backend.
    virtual int GetDevicePeriodMs() { return 10; }
    virtual int GetDeviceBufferMs() { return 0; }
    // What internet streams are opened with, ms (section "General", "NetworkConnectionTimeout",
    // "NetworkReadTimeout", "NetworkBuffer"); 0 when not set.
    virtual int GetNetworkConnectTimeoutMs() { return 0; }
    virtual int GetNetworkReadTimeoutMs() { return 0; }
    virtual int GetNetworkBufferMs() { return 0; }
};

// Creation flags of a file stream (GetCreateFlags): scan the whole file when it is opened, so
// positions in files of variable bit rate are exact; read the file on a worker thread.
inline constexpr std::uint32_t STREAM_CREATE_PRESCAN = 0x20000;
inline constexpr std::uint32_t STREAM_CREATE_ASYNCFILE = 0x40000000;

// The instance's audio module; EModuleError "Module not found" when it has none.
Ref<IBassAudioModule> GetBassAudioModule(IInstanceData* iInstance);
// The rate the instance's mixers and devices run at unless told otherwise: its configured
// system rate, 48000 when it has none.
int SystemSampleRate(IInstanceData* iInstance);

// ---------------------------------------------------------------------------------------------
// Meters and sinks

// ILevelInfo, the meter, is declared with the source contract (playlist/playlist/audio_source_intf.h).

// The mixing target a source plays into.
class IAudioSink : public virtual IObservable {
public:
    virtual int GetChannelCount() = 0;
    virtual int GetSamplerate() = 0;
    virtual int GetRegionCount() = 0;
    virtual int GetChannelsPerRegion() = 0;
    // The mixer that sources join.
    virtual TMixerChannel GetHandle() = 0;
    virtual bool IsMuted() = 0;
    // MSG_MIXER_ACTIVE to the observers when the count leaves 0, MSG_MIXER_INACTIVE when it
    // returns to 0.
    virtual void IncActiveSourceCount(int iIncrement) = 0;
    virtual void DecActiveSourceCount(int iIncrement) = 0;
};

// ---------------------------------------------------------------------------------------------
// DSP plug-ins and chains

class IDSPPlugin : public virtual IConfigObject {
public:
    virtual TDSPPluginCapabilities GetCapabilities() = 0;
    // Processes iChannel at DSP priority iPriority while active and enabled; a null channel
    // detaches.
    virtual void Attach(const TAudioChannel& iChannel, int iPriority) = 0;
    virtual void Detach() = 0;
    // A new meter before (after) the plug-in, measuring while the caller holds it; null while
    // detached.
    virtual Ref<ILevelInfo> GetLevelBefore() = 0;
    virtual Ref<ILevelInfo> GetLevelAfter() = 0;
};

class IStreamDSPPlugin : public virtual IDSPPlugin {};

class IFileDSPPlugin : public virtual IDSPPlugin {
public:
    // Reads all of iChannel (a decoding stream of the whole file) to gather what it needs.
    virtual void Preprocess(const TAudioChannel& iChannel, IProgressIndicator* iProgressIndicator) = 0;
};

class IDSPPluginList : public virtual IConfigObjectList {
public:
    virtual void Attach(const TAudioChannel& iChannel) = 0;
    virtual void Detach() = 0;
    virtual Ref<ILevelInfo> GetLevelBefore() = 0;
    virtual Ref<ILevelInfo> GetLevelAfter() = 0;
    // The plug-in at iIndex; EArgumentOutOfRangeException outside the list.
    virtual Ref<IDSPPlugin> GetDSPPlugin(int iIndex) = 0;
};

class IStreamDSPPluginList : public virtual IDSPPluginList {
public:
    virtual Ref<IStreamDSPPlugin> GetStreamDSPPlugin(int iIndex) = 0;
};

class IFileDSPPluginList : public virtual IDSPPluginList {
public:
    virtual Ref<IFileDSPPlugin> GetFileDSPPlugin(int iIndex) = 0;
    // The file run through the enabled plug-ins; iFile itself when none is enabled.
    virtual Ref<IFileData> ProcessFile(IFileData* iFile, IProgressIndicator* iProgressIndicator) = 0;
};

// ---------------------------------------------------------------------------------------------
// Devices

// Sort-order bands of the device kinds in pickers (lower first).
inline constexpr int DEVICE_SORTORDER_DEFAULT = 0;
inline constexpr int DEVICE_SORTORDER_WASAPI = 1000;
inline constexpr int DEVICE_SORTORDER_WASAPI_LOOPBACK = 1001;
inline constexpr int DEVICE_SORTORDER_NATIVE = 2000;
inline constexpr int DEVICE_SORTORDER_ASIO = 3000;
inline constexpr int DEVICE_SORTORDER_ENCODER = 10000;
inline constexpr int DEVICE_SORTORDER_ENCODER_MIXER = 11000;
inline constexpr int DEVICE_SORTORDER_NOAUDIO = 99999;

// The ID and class of the devices that play and record without a sound card.
inline const QString NOAUDIO_DEVICE_ID = QStringLiteral("NOAUDIO");

class IAudioDevice : public virtual IUpdateObject {
public:
    // Fixed at creation; no lock.
    virtual QString GetDeviceClass() = 0;
    virtual QString GetID() = 0;
    virtual QString GetDisplayName() = 0;
    virtual QString GetSummary() = 0;
    virtual int GetSortOrder() = 0;
    virtual Ref<IStreamDSPPluginList> GetDSPPlugins() = 0;
};

class IPlaybackDevice : public virtual IAudioDevice {
public:
    virtual TPlaybackDeviceCapabilities GetCapabilities() = 0;
    virtual int GetChannelCount() = 0;
    virtual int GetRegionCount() = 0;
    // Keeps the device open while referenced.
    virtual Ref<IInterface> GetLocker() = 0;
    // A new sink to play into; the device stays open while it is referenced.
    virtual Ref<IAudioSink> Open() = 0;
    virtual bool IsMuted() = 0;
};

// A physical output as its logical devices see it.
class IAudioSinkProvider : public virtual IInterface {
public:
    // A sink over the output's mixer; the output stays open while it is referenced.
    virtual Ref<IAudioSink> Open() = 0;
    virtual bool IsMuted() = 0;
};

// Counted use of an output: opens on the first acquisition, closes on the last release.
class IPlaybackDeviceAccess : public virtual IInterface {
public:
    virtual TMixerChannel AcquirePlaybackDevice() = 0;
    virtual void ReleasePlaybackDevice() = 0;
};

// A physical input as its logical devices see it: counted use; the channel it returns is what
// the logical inputs split their client streams from.
class IRecordDeviceAccess : public virtual IInterface {
public:
    virtual TAudioChannel AcquireRecordDevice() = 0;
    virtual void ReleaseRecordDevice() = 0;
};

class IFileDataRecorder : public virtual IInterface {
public:
    virtual int GetSamplerate() = 0;
    virtual int GetChannelCount() = 0;
    virtual TSampleFormat GetSampleFormat() = 0;
    virtual std::int64_t GetBytesWritten() = 0;
    // Seconds.
    virtual double GetDuration() = 0;
};

class IRecordDevice : public virtual IAudioDevice {
public:
    // Counted use of the device. Not "Release": that name is the reference count's
    // (IInterface::Release), and an overload of it would be called by every Ref's destructor.
    virtual void AcquireDevice() = 0;
    virtual void ReleaseDevice() = 0;
    // "Device is not open" while not in use.
    virtual int GetSamplerate() = 0;
    virtual int GetChannelCount() = 0;
    virtual TSampleFormat GetSampleFormat() = 0;
    virtual Ref<ILevelInfo> GetLevelInfo() = 0;
    // Records into iFileData from now until the recorder is released.
    virtual Ref<IFileDataRecorder> RecordToFileData(IWritableFileData* iFileData) = 0;
};

class IBassRecordDevice : public virtual IRecordDevice {
public:
    // A reader of the device's channel range; holds one use of the device until freed.
    virtual TAudioChannel CreateClientStream() = 0;
    // Ignores a stream the device did not hand out.
    virtual void FreeClientStream(const TAudioChannel& iStream) = 0;
};

// ---------------------------------------------------------------------------------------------
// Device lists

struct TAudioDeviceLookupResult {
    bool Found = false;
    bool Fuzzy = false;  // found only through the device history, by display name
    QString Device;
    QString DeviceCaption;
};

class IAudioDeviceList : public virtual IBaseList {
public:
    virtual int IndexOfID(const QString& iID) = 0;
    virtual bool TryFindByID(const QString& iID, Ref<IAudioDevice>& oDevice) = 0;
    virtual bool TryFindByDisplayName(const QString& iDisplayName, Ref<IAudioDevice>& oDevice) = 0;
    virtual Ref<IAudioDevice> FindByID(const QString& iID) = 0;
    virtual Ref<IAudioDevice> FindByDisplayName(const QString& iDisplayName) = 0;
    virtual TAudioDeviceLookupResult Lookup(const QString& iID) = 0;
    virtual Ref<IAudioDevice> GetAudioDevice(int iIndex) = 0;
    virtual bool Equals(IAudioDeviceList* iValue) = 0;
    virtual void DeleteByDeviceClass(const QString& iClass) = 0;
    virtual Ref<IAudioDevice> GetDefaultDevice() = 0;
    virtual Ref<IAudioDevice> GetNoAudioDevice() = 0;
    // A copy of the history read at construction (ID=display name lines).
    virtual Ref<IStrings> GetHistory() = 0;
    virtual void SaveHistory() = 0;
};
