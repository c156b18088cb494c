#pragma once
// The streaming encoder: the one mixer every outgoing stream, aircheck file and local monitor
// takes its signal from. Four player inputs and a high-priority input (fed by players through
// the encoder's virtual playback devices) and the microphone, line and aux inputs (record
// devices of the routing nodes "Encoder_Mic", "Encoder_Line", "Encoder_Aux") are mixed
// through a fixed chain:
//
//   player inputs, aux, line ─> PlayerLine ─> PlayerLineMic ─> MasterPreDSP ─> Master
//                          mic ──────────────────┘   high priority ──┘
//
// The master feeds five busses (Main with every region, four stereo mixes) which the
// connections take; the silent no-audio output clocks the chain, so it runs whether or not
// any connection or sound card listens. The encoder ducks the players while the microphone is
// open, fades everything but the high-priority input out while that plays, measures how long
// the master has been silent, sums the listeners of its connections, and switches all
// connections on and off together ("connect", "disconnect"). It runs the ENCODER commands.
//
// Configuration part "encoder": section "General" ("SampleRate", "ChannelCount", "DuckLevel",
// "DuckSpeed", "HighPriorityFadeDuration", "SilenceLevel", "RegionCount"), section "Options"
// (one on/off key per option), multi-section "Connection" (the connections), and the DSP
// chains: multi-sections mixer key + "DSPPlugin", bus key + "BusDSPPlugin", input key +
// "InputDSPPlugin" (each run only when the instance plays out).
#include "streaming/connection/encoder_connection_list.h"

#include <array>
#include <atomic>
#include <functional>

using EncoderTypes::TEncoderInput;
using EncoderTypes::TEncoderMixer;
using EncoderTypes::TEncoderOption;
using EncoderTypes::TEncoderOptions;
using EncoderTypes::TEncoderState;

inline constexpr QUuid IID_IBassStreamingEncoder{0x4B7E2A90, 0x1C3D, 0x4E5F, 0x8A, 0x6B, 0x7C, 0x8D, 0x9E, 0x0F, 0x1A, 0x2B};

inline constexpr int ENCODER_INPUT_COUNT = 8;
inline constexpr int ENCODER_MIXER_COUNT = 4;

// Change bits of the encoder.
inline constexpr std::uint32_t ctEncoderSetting = 0x1;
inline constexpr std::uint32_t ctEncoderLocalOutput = 0x2;
inline constexpr std::uint32_t ctEncoderRecordInputs = 0x4;
inline constexpr std::uint32_t ctEncoderConnections = 0x10;
inline constexpr std::uint32_t ctEncoderState = 0x20;

class IBassStreamingEncoder : public virtual IUpdateObject {
public:
    virtual int GetSamplerate() = 0;
    // The rate the graph is built at; a new rate counts from the next build (the next start).
    virtual void SetSamplerate(int iValue) = 0;
    virtual int GetDuckLevel() = 0;
    virtual void SetDuckLevel(int iValue) = 0;
    virtual int GetDuckSpeed() = 0;
    virtual void SetDuckSpeed(int iValue) = 0;
    virtual int GetSilenceLevel() = 0;
    virtual void SetSilenceLevel(int iValue) = 0;
    virtual int GetHighPriorityFadeDuration() = 0;
    virtual void SetHighPriorityFadeDuration(int iValue) = 0;
    virtual bool GetInputEnabled(TEncoderInput iInput) = 0;
    virtual void SetInputEnabled(TEncoderInput iInput, bool iValue) = 0;
    virtual bool GetLocalOutputEnabled() = 0;
    virtual void SetLocalOutputEnabled(bool iValue) = 0;
    virtual TEncoderOptions GetOptions() = 0;
    virtual void SetOptions(const TEncoderOptions& iValue) = 0;
    virtual TEncoderState GetState() = 0;
    virtual void Connect(bool iAsync) = 0;
    virtual void Disconnect() = 0;
    virtual Ref<IEncoderConnectionList> GetConnections() = 0;
    virtual int GetChannelCount() = 0;
    virtual int GetEffectiveRegionCount() = 0;
    virtual int GetRegionCount() = 0;
    virtual Ref<IAudioSink> GetMixerAudioSink(TEncoderMixer iMixer) = 0;
    // New meters of a mixer stage or an input's mixer; they measure while held.
    virtual Ref<ILevelInfo> GetMixerLevelInfo(TEncoderMixer iMixer) = 0;
    virtual Ref<ILevelInfo> GetInputLevelInfo(TEncoderInput iInput) = 0;
    // The DSP chains of a mixer stage, a bus and an input (a record input's chain works on its
    // device's signal while the input has one).
    virtual Ref<IDSPPluginList> GetMixerDSPPlugins(TEncoderMixer iMixer) = 0;
    virtual Ref<IDSPPluginList> GetBusDSPPlugins(TEncoderBus iBus) = 0;
    virtual Ref<IDSPPluginList> GetInputDSPPlugins(TEncoderInput iInput) = 0;
    virtual Ref<IAudioSinkProvider> GetInputAudioSinkProvider(TEncoderInput iInput) = 0;
    // The sink a player plays into; none for the record inputs.
    virtual Ref<IAudioSink> GetInputMixer(TEncoderInput iInput) = 0;
    virtual bool IsInputMuted(TEncoderInput iInput) = 0;
    virtual Ref<IRecordDeviceAccess> GetRecordDeviceAccess(TEncoderMixer iMixer) = 0;
    virtual int GetListeners() = 0;
    // Seconds since the master last rose above the silence level.
    virtual double GetSilenceDuration() = 0;
    // Runs one ENCODER command; false when the text is none of them.
    virtual bool ExecuteCommand(const QString& iCommand) = 0;
};

class TBassStreamingEncoder : public TUpdateObject, public virtual IBassStreamingEncoder {
    SENDALON_CLASS(TBassStreamingEncoder, TUpdateObject)
public:
    using TTickSource = std::function<std::int64_t()>;

    static void DeclareClass(TClassDecl& c);
    // iTicks replaces the millisecond tick count of the silence measurement (tests).
    explicit TBassStreamingEncoder(IInstanceData* iInstance, TTickSource iTicks = {});

    int GetSamplerate() override { return ReadField(fSamplerate); }
    void SetSamplerate(int iValue) override;
    int GetDuckLevel() override { return ReadField(fDuckLevel); }
    void SetDuckLevel(int iValue) override;
    int GetDuckSpeed() override { return ReadField(fDuckSpeed); }
    void SetDuckSpeed(int iValue) override { WriteField(fDuckSpeed, iValue, ctEncoderSetting); }
    int GetSilenceLevel() override { return ReadField(fSilenceLevel); }
    void SetSilenceLevel(int iValue) override;
    int GetHighPriorityFadeDuration() override { return ReadField(fHighPriorityFadeDuration); }
    void SetHighPriorityFadeDuration(int iValue) override { WriteField(fHighPriorityFadeDuration, iValue, ctEncoderSetting); }
    bool GetInputEnabled(TEncoderInput iInput) override;
    void SetInputEnabled(TEncoderInput iInput, bool iValue) override;
    bool GetLocalOutputEnabled() override { return ReadField(fLocalOutputEnabled); }
    void SetLocalOutputEnabled(bool iValue) override;
    TEncoderOptions GetOptions() override { return ReadField(fOptions); }
    void SetOptions(const TEncoderOptions& iValue) override;
    TEncoderState GetState() override { return ReadField(fState); }
    void Connect(bool iAsync) override;
    void Disconnect() override;
    Ref<IEncoderConnectionList> GetConnections() override { return fConnections; }
    int GetChannelCount() override { return fChannelCount; }
    int GetEffectiveRegionCount() override { return fEffectiveRegionCount; }
    int GetRegionCount() override { return fRegionCount; }
    Ref<IAudioSink> GetMixerAudioSink(TEncoderMixer iMixer) override;
    Ref<ILevelInfo> GetMixerLevelInfo(TEncoderMixer iMixer) override;
    Ref<ILevelInfo> GetInputLevelInfo(TEncoderInput iInput) override;
    Ref<IDSPPluginList> GetMixerDSPPlugins(TEncoderMixer iMixer) override;
    Ref<IDSPPluginList> GetBusDSPPlugins(TEncoderBus iBus) override;
    Ref<IDSPPluginList> GetInputDSPPlugins(TEncoderInput iInput) override;
    Ref<IAudioSinkProvider> GetInputAudioSinkProvider(TEncoderInput iInput) override;
    Ref<IAudioSink> GetInputMixer(TEncoderInput iInput) override;
    bool IsInputMuted(TEncoderInput iInput) override;
    Ref<IRecordDeviceAccess> GetRecordDeviceAccess(TEncoderMixer iMixer) override;
    int GetListeners() override { return ReadField(fCurrentListeners); }
    double GetSilenceDuration() override;
    bool ExecuteCommand(const QString& iCommand) override;

    // The bus sinks the connections take, for tests and the module.
    TEncoderBusAudioSinks GetBusAudioSinks() { return fBusSinks; }
    // The engine mixer of an input or a mixer stage.
    TMixerChannel GetInputChannel(TEncoderInput iInput);
    TMixerChannel GetMixerChannel(TEncoderMixer iMixer);
    // The local output's reader (null while there is none).
    TAudioChannel GetPlaybackChannel() { return ReadField(fPlaybackChannel); }

    // The ENCODER commands in the order the module lists them.
    static QStringList CommandList();

protected:
    ~TBassStreamingEncoder() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    void IncUpdateState() override;

private:
    struct TStage {
        TMixerChannel Channel;
        TAudioChannel PullChannel;
        Ref<IAudioSink> AudioSink;
        Ref<IRecordDeviceAccess> RecordDeviceAccess;
        Ref<IDSPPluginList> DSPPlugins;
    };
    struct TInput {
        bool Enabled = false;
        TMixerChannel Channel;
        Ref<IAudioSink> AudioSink;
        Ref<IAudioSinkProvider> Provider;
        // Record inputs: the device and the reader of it playing into the target mixer.
        Ref<IRecordDevice> LastDevice;
        TAudioChannel RecordStream;
        TMixerChannel RecordTarget;
        Ref<IDSPPluginList> DSPPlugins;
    };
    // A chain sharing the encoder's lock, loaded from its multi-section of part "encoder".
    Ref<IDSPPluginList> MakeDSPChain(const QString& iSection);
    TMixerChannel InputTarget(TEncoderInput iInput);
    void BuildGraph();
    void UpdateRecordInputs();
    void UpdatePlaybackChannel(bool iForce);
    void UpdateListenerCount();
    void SetPlayerVolumes(float iLevel, int iSlideMs);
    void LogText(SendalonTypes::TLogCategory iCategory, const QString& iText);

    TTickSource fTicks;
    int fSamplerate = 48000;
    int fChannelCount = 2;
    int fRegionCount = 0;
    int fEffectiveRegionCount = 1;
    int fDuckLevel = -12;
    int fDuckSpeed = 200;
    int fSilenceLevel = -12;
    int fHighPriorityFadeDuration = 200;
    std::array<TStage, ENCODER_MIXER_COUNT> fMixers;
    std::array<TStage, ENCODER_BUS_COUNT> fBusses;
    std::array<TInput, ENCODER_INPUT_COUNT> fInputs;
    TEncoderBusAudioSinks fBusSinks;
    TMixerChannel fNoAudioMixer;
    Ref<IAudioSink> fPlaybackMixer;
    TAudioChannel fPlaybackChannel;
    TEncoderOptions fLastPlaybackOptions;
    bool fLocalOutputEnabled = true;
    TEncoderState fState = EncoderTypes::esDisconnected;
    TEncoderOptions fOptions;
    bool fLineIsHighPriority = false;
    bool fPlayerLineMicMuted = false;
    Ref<IEncoderConnectionList> fConnections;
    int fCurrentListeners = 0;
    // The silence meter: written on the pulling thread, read anywhere.
    std::shared_ptr<std::atomic<float>> fSilenceThreshold;
    std::shared_ptr<std::atomic<std::int64_t>> fLastOverTick;
};
