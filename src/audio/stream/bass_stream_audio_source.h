#pragma once
// The audio source over one client stream of a stream data object (an internet stream, a
// record input): a start delay, a fade-in at each start, an end once a lost connection stays
// away longer than the timeout or once the stream stays silent, and the stream's titles.
//
// The channel always sits in a mixer that is pulled: the attached sink's, or without one the
// audio module's no-audio mixer when the module has one. Pause and stop only mute it, so a live
// stream runs on and the next start fades in from the live position.
//
// Thread rules: those of every source (audio_source base). The stream data's messages reach
// the source's queue because the queue observes the stream data. While the source plays, a
// loss of the connection is passed on to its observers (MSG_STREAMDATA_CONNECTIONLOST, sent by
// the source, with how long it has been lost in ms), so whoever plays it can give way to what
// follows rather than wait out the reconnects. Its item's title goes with its client stream, so
// the stream data's log lines about the connection name it, and an end for a lost connection
// is logged with the item and the address.
#include "audio/source/base_bass_audio_source.h"
#include "audio/stream/stream_data.h"
#include "playlist/cue/cue_data.h"  // the cue data the base holds

#include <cstdint>
#include <memory>

class IRecordDevice;

class TBassStreamAudioSource : public TBaseBassAudioSource {
    SENDALON_CLASS(TBassStreamAudioSource, TBaseBassAudioSource)
public:
    // iTimeout in seconds: -1 ends the source at the first loss, 0 never for a loss, N once the
    // connection has been lost for N seconds. iDelay, iFadeIn, iSilenceDetection in seconds
    // (0: none).
    TBassStreamAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, IStreamData* iStreamData, int iTimeout,
                           double iDelay, double iFadeIn, double iSilenceDetection);

    TAudioSourceCapabilities GetCapabilities() override;
    Ref<IStreamData> GetStreamData() const { return fStreamData; }
    // Started and counted as active on its sink.
    bool IsActive();
    // Started, and the stream's connection is down now (it may still come back within the
    // timeout). Any thread.
    bool IsConnectionLost();

protected:
    ~TBassStreamAudioSource() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    void DoAttach() override;
    void DoDetach() override;
    // Started without a sink the source fades in on whatever mixer holds its channel and is
    // counted on the sink that is attached later.
    void DoStart() override;
    void DoPause() override;
    void DoStop() override;
    QString DoGetDynamicTitle() override;
    // How long it has played, as a file source's position says: the seconds of the stream
    // delivered while started, pauses and stops left out. A stream cannot be positioned, but
    // whoever times what follows it needs to know where it stands.
    double DoGetPosition() override;

private:
    // The item's title, empty without an item.
    QString ItemTitle();
    void Mute();
    void JoinMixer(const TMixerChannel& iMixer, bool iWithMatrix);
    void LeaveMixer();
    void InstallSilenceDetector();
    void RemoveSilenceDetector();

    Ref<IStreamData> fStreamData;
    int fTimeout;
    double fDelay;
    double fFadeIn;
    double fSilenceDetection;
    bool fIsActive = false;
    bool fTimeoutSent = false;
    bool fObservingData = false;
    std::unique_ptr<sendalon::audio::TSilenceDetectorState> fSilenceDetectorState;
    std::uint32_t fSilenceSeq = 0;
    std::shared_ptr<sendalon::audio::Processor> fDelayFX;
    Ref<IAudioSink> fNoAudioSink;
    TMixerChannel fJoinedMixer;
    bool fCounted = false;  // one active source counted on the attached sink
    // The played time, under the lock: frames delivered in earlier starts, and the channel's
    // position at the current start (-1 while not started). The channel runs on muted between
    // starts.
    std::int64_t fPlayedFrames = 0;
    std::int64_t fStartFrame = -1;
};

// Whether iSource plays a stream whose connection is lost now: a stream source, or the timed
// wrapper of a finite stream item around one. Any thread.
bool IsStreamConnectionLost(IAudioSource* iSource);

// A source over the stream of iURL: "Stream not available" when the shared stream data is not
// connected now. Opening a URL nobody plays yet waits for the network, as long as iSettings or,
// without them, the instance's network settings allow (InstanceHTTPStreamSettings).
Ref<IAudioSource> CreateNetworkStreamAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, const QString& iURL,
                                                 double iDelay, double iFadeIn, int iTimeout, double iSilenceDetection,
                                                 const std::optional<THTTPStreamSettings>& iSettings = std::nullopt);
// A source over the input of iDevice: "The record device is not compatible with this output
// device" when it is no engine record device.
Ref<IAudioSource> CreateRecordDeviceAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, IRecordDevice* iDevice,
                                                double iDelay, double iFadeIn, int iTimeout, double iSilenceDetection);
