#pragma once
// Encoder connections: every output of the streaming encoder (a streaming server, the
// built-in server, an aircheck file, a local sound card) is a configuration object that takes
// the signal of one encoder bus, narrows it to its regions and its own channel count and rate,
// runs it through its own DSP chain, and hands it to what the connection kind does with it.
//
// The signal path of a connection: a reader (split) of the bus mixer, played through a region
// matrix into the connection's own mixer (the "downmix"), which plays, muted, into the silent
// no-playback output so that the clock pulls it. The connection's DSP chain (stored as the
// sub-section "DSPPlugin", run only when the instance plays out) works on the downmix. A kind
// that encodes hangs a PCM tap into the downmix below the chain (SetTap); tap and chain
// survive rebuilds of the path.
//
// The base follows the now-playing logger: an included item starting in one of the
// connection's regions reaches DoItemStart, a title change DoCurrentTitle, and when nothing
// included has played for NotPlayingDelay seconds, DoNotPlaying.
#include "audio/core/audio_intf.h"
#include "classes/texts/byte_set.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QUuid>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

struct TLoggingEventAndStats;
class TPcmTap;

using EncoderTypes::TEncoderBus;
using SendalonTypes::TPlaylistItemType;
using SendalonTypes::TPlaylistItemTypes;

// The state of one connection. Not stored, so it lives here rather than in the catalogue.
enum TEncoderConnectionState : int { ecsConnected, ecsConnecting, ecsDisconnected, ecsError };

inline constexpr QUuid IID_IEncoderConnection{0x6E0C3D41, 0x9B2A, 0x4F57, 0x8C, 0x11, 0x52, 0x3A, 0x7D, 0x90, 0xE4, 0x21};

// One sink per bus, in bus order Main, StereoMix1 .. StereoMix4.
inline constexpr int ENCODER_BUS_COUNT = 5;
using TEncoderBusAudioSinks = std::array<Ref<IAudioSink>, ENCODER_BUS_COUNT>;

// Change details of connections.
inline constexpr std::uint32_t cdECGeneral = 0x1000;
inline constexpr std::uint32_t cdECState = 0x2000;
inline constexpr std::uint32_t cdECConnectionDetails = 0x4004;
inline constexpr std::uint32_t cdECMetadata = 0x8004;
inline constexpr std::uint32_t cdECListeners = 0x10000;
inline constexpr std::uint32_t cdECBusAudioSink = 0x20000;

class IEncoderConnection : public virtual IConfigObject {
public:
    virtual TEncoderBusAudioSinks GetBusAudioSinks() = 0;
    virtual void SetBusAudioSinks(const TEncoderBusAudioSinks& iValue) = 0;
    virtual QString GetCustomCaption() = 0;
    virtual void SetCustomCaption(const QString& iValue) = 0;
    virtual TSetOfByte GetRegions() = 0;
    virtual void SetRegions(const TSetOfByte& iValue) = 0;
    virtual int GetSamplerate() = 0;
    virtual void SetSamplerate(int iValue) = 0;
    virtual TEncoderBus GetBus() = 0;
    virtual void SetBus(TEncoderBus iValue) = 0;
    virtual Ref<IDSPPluginList> GetDSPPlugins() = 0;
    virtual TEncoderConnectionState GetState() = 0;
    virtual bool HasListeners() = 0;
    // The measured count plus the offset.
    virtual int GetListeners() = 0;
    virtual int GetListenersOffset() = 0;
    virtual void SetListenersOffset(int iValue) = 0;
    virtual void SetStreamTitle(const QString& iTitle, bool iImmediately) = 0;
};

class TBaseEncoderConnection : public TConfigObject, public virtual IEncoderConnection {
    SENDALON_CLASS(TBaseEncoderConnection, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseEncoderConnection>& f);

    explicit TBaseEncoderConnection(IInstanceData* iInstance);

    QString GetCaption() override;
    TEncoderBusAudioSinks GetBusAudioSinks() override;
    void SetBusAudioSinks(const TEncoderBusAudioSinks& iValue) override;
    QString GetCustomCaption() override;
    void SetCustomCaption(const QString& iValue) override;
    TSetOfByte GetRegions() override;
    void SetRegions(const TSetOfByte& iValue) override;
    int GetSamplerate() override;
    void SetSamplerate(int iValue) override;
    TEncoderBus GetBus() override;
    void SetBus(TEncoderBus iValue) override;
    Ref<IDSPPluginList> GetDSPPlugins() override { return fDSPPlugins; }
    TEncoderConnectionState GetState() override;
    bool HasListeners() override { return false; }
    int GetListeners() override;
    int GetListenersOffset() override;
    void SetListenersOffset(int iValue) override;
    void SetStreamTitle(const QString&, bool) override {}

    // The connection's signal, for its kind and for tests; null while there is no bus.
    TMixerChannel GetDownmix();
    // The sink the downmix plays into.
    Ref<IAudioSink> GetPlaybackMixer();
    int GetEffectiveChannelCount();

protected:
    ~TBaseEncoderConnection() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;
    void DoTurnOn() override;
    void DoTurnOff() override;
    QString DoGetCaption() override;
    virtual QString GetDefaultCaption();
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void DoNotifyChange() override;
    void HandleMessage(const TMessageRec& iMessage) override;

    // What the connection kinds fill in.
    virtual void DoConnect() {}
    virtual void DoDisconnect() {}
    virtual TPlaylistItemTypes GetLogItemTypes() { return {}; }
    virtual void DoItemStart(const TLoggingEventAndStats&) {}
    virtual void DoCurrentTitle(const TLoggingEventAndStats&) {}
    virtual void DoNotPlaying(const TLoggingEventAndStats&) {}

    void SetState(TEncoderConnectionState iNewState);
    void SetListeners(int iValue);
    // Rebuilds the signal path from the current bus sink.
    void UpdateBusSource();
    // Hangs iTap into the downmix (now and after every rebuild); null takes it out.
    void SetTap(std::shared_ptr<TPcmTap> iTap);
    // Moves the downmix into another sink's mixer (the local output kind).
    void MoveDownmixTo(const Ref<IAudioSink>& iSink);
    void LogText(SendalonTypes::TLogCategory iCategory, const QString& iText);

    TEncoderConnectionState fState = ecsDisconnected;
    int fListeners = 0;
    int fListenersOffset = 0;
    QString fCustomCaption;
    Ref<IAudioSink> fPlaybackMixer;
    bool fMuteChannel = true;
    TEncoderBus fBus = EncoderTypes::ebMain;
    std::int32_t fSampleRate = 0;
    TEncoderBusAudioSinks fBusAudioSinks;
    Ref<IAudioSink> fCurrentBusAudioSink;
    TAudioChannel fSplitter;
    TMixerChannel fDownmix;
    int fForcedChannelCount = 0;
    int fEffectiveChannelCount = 0;
    TSetOfByte fRegions;
    bool fWasActive = false;
    std::int32_t fNotPlayingDelay = 10;
    std::int64_t fNotPlayingSeq = 0;

private:
    void RemovePath();
    void UpdateRegionMatrix();
    void ObserveLogger(bool iOn);

    std::shared_ptr<TPcmTap> fTap;
    Ref<IDSPPluginList> fDSPPlugins;
    bool fObservingLogger = false;
};

