#pragma once
// The endpoints of the sound server (PulseAudio or PipeWire through its PulseAudio interface):
// every sink becomes a TBassWASAPIPhysicalPlaybackDevice, every source a
// TBassWASAPIPhysicalRecordDevice, a sink's monitor source being the "loopback" input of that
// sink. Both play and record through the engine's PulseAudio devices on the shared physical
// output and input; what they add is the endpoint's data and its settings in part "bass":
//
//   section "WASAPI Playback Device <name>" / "WASAPI Record Device <name>" (<name> is the
//   server's sink or source name):
//     Mode          "Shared" (default; any other text too) or "Exclusive": in exclusive mode
//                   the stream asks the server for SampleRate and Channels, in shared mode it
//                   takes the endpoint's own format
//     SampleRate    Hz (the endpoint's rate)
//     Channels      (the endpoint's channel count)
//     BufferSize    ms the server holds ahead (50; never less than the backend's minimum
//                   latency, below which a server schedules its clients too late on a busy
//                   machine)
//     UpdatePeriod  ms per device period (0: the engine's 10 ms)
//     EventDrivenBuffering, RawMode  on/off (off): kept and shown in the summary; the server
//                   has no such switches
//
// The manager (TBassWASAPIManager) owns them and forwards the endpoint notifications.
#include "audio/physical/engine_physical_input.h"
#include "audio/physical/engine_physical_output.h"

#include <mutex>

namespace sendalon::audio {
struct DeviceInfo;
}

// What the manager knows of an endpoint.
struct TWASAPIEndpointInfo {
    // Flags, as the endpoint notifications of the family know them.
    static constexpr unsigned ENABLED = 1;
    static constexpr unsigned DEFAULT = 2;
    static constexpr unsigned LOOPBACK = 8;
    static constexpr unsigned INPUT = 16;

    QString Name;  // what an operator reads (the server's description)
    QString ID;  // the server's sink or source name
    unsigned Flags = 0;
    int MixFreq = 48000;  // the endpoint's own format
    int MixChans = 2;

    // The engine's ID of the endpoint ("pulse:<name>").
    QString EngineID() const;
};

// An endpoint of the server's device list. A source is a loopback when it is the monitor of a
// sink; iLoopbackOf is then that sink's description ("" when unknown). The rate is the one the
// endpoint is used at: the server converts.
TWASAPIEndpointInfo WASAPIEndpointFromDevice(const sendalon::audio::DeviceInfo& iDevice, int iSampleRate,
                                             const QString& iLoopbackOf = {});
// Whether an engine ID names the monitor source of a sink, and which sink ("pulse:x.monitor").
bool IsMonitorSourceID(const QString& iEngineID);
QString MonitoredSinkID(const QString& iEngineID);

// The settings and the endpoint data every endpoint device has. Not an object of its own: the
// devices are physical outputs and inputs and carry this beside.
class TBaseBassWASAPIPhysicalDevice {
public:
    // Notification codes of the endpoint, as the manager forwards them.
    static constexpr int NOTIFY_ENABLED = 0;
    static constexpr int NOTIFY_DISABLED = 1;
    static constexpr int NOTIFY_DEFAULT_OUTPUT = 2;
    static constexpr int NOTIFY_DEFAULT_INPUT = 3;
    static constexpr int NOTIFY_FAILED = 0x100;

    virtual ~TBaseBassWASAPIPhysicalDevice() = default;

    // Any thread.
    int GetDeviceIndex() const noexcept { return fDeviceIndex; }
    QString GetDeviceID() const { return fDeviceID; }
    QString GetDeviceName();
    TWASAPIMode GetMode() const noexcept { return fMode; }
    int GetSampleRate() const noexcept { return fSampleRate; }
    int GetChannels() const noexcept { return fChannels; }
    int GetBufferSize() const noexcept { return fBufferSize; }
    int GetUpdatePeriod() const noexcept { return fUpdatePeriod; }
    TWASAPIOptions GetOptions() const noexcept { return fOptions; }
    int GetSharedSampleRate();
    int GetSharedChannels();
    int GetEffectiveSampleRate();
    int GetEffectiveChannels();

    // New endpoint data (the endpoint came back). The name and the shared format change; an
    // open device keeps the format it runs at until it is opened again.
    void UpdateWASAPIInfo(const TWASAPIEndpointInfo& iInfo);
    // "<name>, Mode=<key>, SampleRate=<n>, Channels=<n>, BufferSize=<n>, Options=<set>".
    QString GetSummary();
    // A notification code of the endpoint: enabled restarts a device in use, disabled and
    // failed stop it; the others change nothing here. Never raises.
    void WASAPINotify(int iNotify);

    virtual QString GetConfigSection() = 0;
    virtual Ref<ILevelInfo> GetLevelInfo() = 0;

protected:
    TBaseBassWASAPIPhysicalDevice(IInstanceData* iInstance, int iDeviceIndex, const TWASAPIEndpointInfo& iInfo,
                                  bool iInput);

    virtual void DoDeviceEnabled() { }
    virtual void DoDeviceDisabled(const QString& iReason) { Q_UNUSED(iReason); }

    // The settings of the engine device the endpoint is used through.
    int BufferMs() const;

    const QString fConfigSection;

private:
    const int fDeviceIndex;
    const QString fDeviceID;
    TWASAPIMode fMode = wmShared;
    int fSampleRate = 0;
    int fChannels = 0;
    int fBufferSize = 50;
    int fUpdatePeriod = 0;
    TWASAPIOptions fOptions;
    std::mutex fInfoMutex;
    // Under fInfoMutex.
    QString fDeviceName;
    int fSharedSampleRate = 0;
    int fSharedChannels = 0;
};

class TBassWASAPIPhysicalPlaybackDevice : public TBaseBassWASAPIPhysicalDevice, public TEnginePhysicalOutput {
    SENDALON_CLASS(TBassWASAPIPhysicalPlaybackDevice, TEnginePhysicalOutput)
public:
    // iNoAudio: what the mixer runs on while the endpoint is gone (null: the audio module's).
    TBassWASAPIPhysicalPlaybackDevice(IInstanceData* iInstance, int iDeviceIndex, const TWASAPIEndpointInfo& iInfo,
                                      Ref<IAudioSinkProvider> iNoAudio = nullptr);

    QString GetConfigSection() override { return fConfigSection; }
    Ref<ILevelInfo> GetLevelInfo() override { return TEnginePhysicalOutput::GetLevelInfo(); }

protected:
    ~TBassWASAPIPhysicalPlaybackDevice() override = default;

    void DoDeviceEnabled() override;
    void DoDeviceDisabled(const QString& iReason) override;
};

// An input keeps a record mixer of its own while anyone uses it: the endpoint's recording
// feeds the mixer, the mixer runs in real time on the no-audio output (through a split of its
// own, at zero gain), and the logical inputs read it through slave splits. When the endpoint
// goes, the mixer goes on with silence and the clients' streams stay; when it comes back, its
// new recording feeds the same mixer.
class TBassWASAPIPhysicalRecordDevice : public TBaseBassWASAPIPhysicalDevice,
                                        public TUpdateObject,
                                        public virtual IRecordDeviceAccess {
    SENDALON_CLASS(TBassWASAPIPhysicalRecordDevice, TUpdateObject)
public:
    // iNoAudio: what pulls the record mixer (null: the audio module's no-audio output).
    TBassWASAPIPhysicalRecordDevice(IInstanceData* iInstance, int iDeviceIndex, const TWASAPIEndpointInfo& iInfo,
                                    Ref<IAudioSinkProvider> iNoAudio = nullptr);

    QString GetConfigSection() override { return fConfigSection; }
    // The level meter of the record mixer, made on the first request while in use.
    Ref<ILevelInfo> GetLevelInfo() override;
    bool IsLoopback() const noexcept { return fLoopback; }

    // IRecordDeviceAccess: the record mixer. The first acquisition makes it and starts the
    // endpoint; a failure of either undoes everything and reaches the caller (EBassAudio).
    TAudioChannel AcquireRecordDevice() override;
    void ReleaseRecordDevice() override;

    // Any thread.
    int GetUseCount();
    bool IsRecording();
    // Whether the endpoint feeds the mixer now.
    bool IsEndpointStarted();
    // The engine input of the endpoint (for its settings and counters).
    TEnginePhysicalInput& GetEndpoint() const { return *fEndpoint; }

protected:
    ~TBassWASAPIPhysicalRecordDevice() override;

    void DoDeviceEnabled() override;
    void DoDeviceDisabled(const QString& iReason) override;

private:
    // Under the lock.
    void StartEndpoint();
    void StopEndpoint();
    void CloseDevice();

    const bool fLoopback;
    const Ref<TEnginePhysicalInput> fEndpoint;
    Ref<IAudioSinkProvider> fNoAudio;
    int fUseCount = 0;
    TMixerChannel fMixerChannel;
    TAudioChannel fSplitChannel;  // the mixer's own reader on the no-audio output
    TAudioChannel fFeedChannel;  // the endpoint's recording into the mixer
    Ref<IAudioSink> fNoAudioMixer;
    Ref<ILevelInfo> fLevelInfo;
    bool fDeviceStarted = false;
};

namespace sendalon::audio {
class Engine;
}

// The endpoint records at its own clock, its reader pulls at another: read directly, each pull
// that comes a little before the endpoint's next block would find too little and cut a gap
// into the recording. This reads iRecorded (through a slave split, so it never pulls it ahead
// of the recording) with a lead of WASAPI_RECORD_LEAD_MS: a pull that finds less plays silence
// until the lead is built up again, and a lead grown by WASAPI_RECORD_DRIFT_MS (the clocks
// drift apart) is cut back. The channel never ends.
inline constexpr int WASAPI_RECORD_LEAD_MS = 100;
inline constexpr int WASAPI_RECORD_DRIFT_MS = 1000;
TAudioChannel MakeWASAPIRecordFeed(sendalon::audio::Engine& iEngine, const TAudioChannel& iRecorded);

// What the endpoints' and the default device's mixers share about the no-audio output that
// keeps them running in real time. OpenWASAPINoAudio: a sink of iNoAudio, or else the audio
// module's no-audio mixer; null when there is none. AddWASAPISilently: iChannel into iTarget at
// gain 0, since only the no-audio output's time is wanted, not the sound; false when the mixer
// refuses it. DetachWASAPINoAudio: iSplit out of the no-audio mixer, and both let go.
Ref<IAudioSink> OpenWASAPINoAudio(IInstanceData* iInstance, const Ref<IAudioSinkProvider>& iNoAudio);
bool AddWASAPISilently(const TMixerChannel& iTarget, const TAudioChannel& iChannel);
void DetachWASAPINoAudio(Ref<IAudioSink>& ioNoAudio, TAudioChannel& ioSplit);
