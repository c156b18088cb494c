#pragma once
// The audio module: owns the instance's audio engine, reads the settings of configuration part
// "bass", registers the audio file extensions with the factory and puts the outputs and inputs
// without a sound card into the instance's device lists. Every model class finds the engine
// through GetBassAudioModule.
//
// Section "General" of part "bass" holds integers. A value that is empty is not set; a value
// that is no non-negative decimal integer is logged and ignored, and the module starts anyway.
// Of its keys our engine gives meaning to:
//   UpdateThreads     the engine's read-ahead workers (not set: the engine's default)
//   UpdatePeriod      the period to open sound-card outputs and inputs with, ms (10 when not
//                     set), offered to the sound-card families as GetDevicePeriodMs: the
//                     ALSA outputs and PulseAudio endpoints take it unless their own section
//                     sets one (an ALSA period never exceeds half its buffer)
//   DeviceBuffer      how much a sound-card output holds ahead of the speaker, ms (not set:
//                     the backend's own default), offered as GetDeviceBufferMs: the default of
//                     the ALSA outputs' "MixerBufferSize" and the PulseAudio endpoints'
//                     "BufferSize" (never below the backend's minimum latency)
//                     Neither reaches JACK devices, whose server sets period and buffer; the
//                     module says so once in the log when either is set and JACK devices exist.
//   NetworkConnectionTimeout, NetworkReadTimeout
//                     how long an internet stream may take to answer its opening and each
//                     read, ms (not set: 5000 and 10000), offered as GetNetworkConnectTimeoutMs
//                     and GetNetworkReadTimeoutMs
//   NetworkBuffer     how much of a stream a player's feed holds before the download drops
//                     frames for it, ms (not set: 1000), offered as GetNetworkBufferMs
// The others (NetworkPreBuffer, AsyncFileBuffer, DeviceUpdatePeriod) are kept and readable
// (GetGeneralValue), but change nothing in the engine: it decodes ahead by time, not by buffer
// sizes, and its devices are paced by their own clocks.
// DefaultRecordingPrebufferLength (0) and SilenceDetectionThreshold (-30 dB) are read as the
// module's values.
//
// Add-ons: the engine decodes through FFmpeg, whose formats are built in, so there is no
// folder of decoder libraries to load and no extensions come from one.
#include "audio/core/audio_intf.h"

#include "app/factory/module_registry.h"
#include "audio/jack/bass_asio_manager.h"
#include "audio/physical/bass_native_audio_manager.h"
#include "audio/pulse/bass_wasapi_manager.h"
#include "platform/audio/engine/engine.h"

#include <QtCore/QStringList>

#include <array>
#include <memory>
#include <mutex>
#include <optional>

namespace sendalon::audio {
class DeviceClock;
}

class IConfiguration;
class IPlaybackDevice;
class IRecordDevice;

// The "General" keys in the order the module applies them.
enum class TBassGeneralKey {
    NetworkBuffer,
    NetworkPreBuffer,
    NetworkConnectionTimeout,
    NetworkReadTimeout,
    UpdatePeriod,
    UpdateThreads,
    AsyncFileBuffer,
    DeviceBuffer,
    DeviceUpdatePeriod,
};
inline constexpr int BASS_GENERAL_KEY_COUNT = 9;
QString BassGeneralKeyName(TBassGeneralKey iKey);

// The instance's system sample rate (the rate of every mixer the model makes), for code that
// does not see the instance's full declaration.
int InstanceSystemSampleRate(IInstanceData* iInstance);

// The device period used when "UpdatePeriod" is not set, ms.
inline constexpr int DEFAULT_DEVICE_PERIOD_MS = 10;

// How the module makes its engine and its no-audio output. The program uses the defaults; tests
// render offline and move the no-audio output's clock themselves.
struct TBassAudioModuleSetup {
    sendalon::audio::EngineOptions EngineOptions = DefaultEngineOptions();
    // Replaces the no-audio output's steady clock; with NoAudioOwnThread off nothing pulls the
    // no-audio mixer until its provider's Pump is called.
    std::shared_ptr<const sendalon::audio::DeviceClock> NoAudioClock;
    bool NoAudioOwnThread = true;
    // Whether the instance lists the sound server's and the cards' devices (PulseAudio, ALSA,
    // JACK) when its configuration has the audio part. An instance rendered offline plays to no
    // device and may go without them: listing ALSA's devices alone loads its plug-ins one by one,
    // and asking the sound servers costs round trips.
    bool DeviceFamilies = true;

    // Real time, queued syncs delivered on the engine's own event thread.
    static sendalon::audio::EngineOptions DefaultEngineOptions();
};

// The setup of the module that start-up makes by its class (the program's module list): the
// defaults, unless a test that renders the program's own engine offline sets another before the
// instance is made (and sets nothing again afterwards). Main thread.
void SetProgramAudioModuleSetup(std::optional<TBassAudioModuleSetup> iSetup);

class TBassAudioModule : public TModule, public virtual IBassAudioModule {
    SENDALON_CLASS(TBassAudioModule, TModule)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TBassAudioModule(IInstanceData* iInstance);
    TBassAudioModule(IInstanceData* iInstance, TBassAudioModuleSetup iSetup);

    // IModule. Initialize runs on the main thread at start-up, Finalize at shutdown.
    void Initialize() override;
    void Finalize() override;

    // IBassAudioModule; the getters and setters take the object's lock and may be called from
    // any thread.
    // EBassAudio "Audio engine not initialised" before the first Initialize. The engine then
    // stays until the module is gone, since channels may outlive Finalize.
    sendalon::audio::Engine& GetEngine() override;
    BassTypes::TBassOptions GetOptions() override;
    void SetOptions(const BassTypes::TBassOptions& iValue);
    int GetDefaultRecordingPrebufferLength() override;
    void SetDefaultRecordingPrebufferLength(int iValue);
    int GetSilenceDetectionThreshold() override;
    void SetSilenceDetectionThreshold(int iValue);
    // STREAM_CREATE_PRESCAN for boStreamPrescan or an item with pioVBR; STREAM_CREATE_ASYNCFILE
    // for boAsyncFileReading.
    std::uint32_t GetCreateFlags(IPlaylistItem* iItem) override;
    Ref<IAudioSinkProvider> GetNoAudioSinkProvider() override;
    // The no-audio output's one shared sink; none outside Initialize .. Finalize.
    Ref<IAudioSink> GetNoAudioMixer() override;
    Ref<IPlaybackDevice> GetNoPlaybackDevice() override;
    Ref<IRecordDevice> GetNoRecordDevice();

    // The managers of the sound-card families, made when the instance's configuration parts
    // hold the audio part; none when not made or when making them failed.
    Ref<TBassWASAPIManager> GetWASAPIManager();
    Ref<TBassNativeAudioManager> GetNativeAudioManager();
    Ref<TBassASIOManager> GetASIOManager();

    // A "General" value as applied: nothing when it was not set or was refused.
    std::optional<int> GetGeneralValue(TBassGeneralKey iKey);
    // Replaces a "General" value while the program runs (the configuration page's Apply);
    // nothing, or a negative value, unsets it. What the module hands out when something opens
    // (time-outs, the network buffer, the device period and buffer) changes for what opens
    // afterwards; the read-ahead workers stay as the engine was made.
    void SetGeneralValue(TBassGeneralKey iKey, std::optional<int> iValue);
    // The period and buffer to open the sound-card outputs and inputs with, ms; a buffer of 0
    // leaves it to the backend.
    int GetDevicePeriodMs() override;
    int GetDeviceBufferMs() override;
    int GetNetworkConnectTimeoutMs() override;
    int GetNetworkReadTimeoutMs() override;
    int GetNetworkBufferMs() override;

protected:
    ~TBassAudioModule() override;

private:
    void ReadGeneralValues(IConfiguration* iConfig);
    void CreateEngine();
    void RegisterAudioFileExtensions();
    void CreateNoAudioDevices();
    void CreateDeviceManagers();
    void LogText(SendalonTypes::TLogCategory iCategory, const QString& iText);

    TBassAudioModuleSetup fSetup;
    std::unique_ptr<sendalon::audio::Engine> fEngine;
    // Under the object's lock.
    BassTypes::TBassOptions fOptions;
    int fDefaultRecordingPrebufferLength = 0;
    int fSilenceDetectionThreshold = -30;
    std::array<std::optional<int>, BASS_GENERAL_KEY_COUNT> fGeneralValues;
    Ref<TBassWASAPIManager> fWASAPIManager;
    Ref<TBassNativeAudioManager> fNativeAudioManager;
    Ref<TBassASIOManager> fASIOManager;
    Ref<IAudioSinkProvider> fNoAudioSinkProvider;
    Ref<IPlaybackDevice> fNoPlaybackDevice;
    Ref<IRecordDeviceAccess> fNoRecordPhysicalDevice;
    Ref<IRecordDevice> fNoRecordDevice;
};
