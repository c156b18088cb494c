#pragma once
// What every audio source shares: the lock (which its cue data shares too), the transport
// flag, the options and what they switch on (now-playing log entries, start and stop actions),
// its own copy of the item's cue data, volume, amplification, tempo, pitch and prerolls, the
// reaction to cue data markers that playback passes, and the messages a source sends to the
// source control observing it. Concrete sources fill in the protected Do... hooks.
//
// Thread rules: every public operation takes the source's lock (update level for changes, read
// level for getters). The source's queue is served by the shared "Audio" dispatch thread and
// handles each message inside an update level. Messages a source produces under its lock
// (end of file, end of fade, markers, cue data markers) wait in a list and leave, in the order
// they arose, when the outermost update level closes; observers receive them on their own
// queues. Actions run on a worker (IActionList::ExecuteAsync), never on the caller's thread.
#include "audio/core/audio_intf.h"
#include "classes/model/update_object.h"
#include "playlist/logs/now_playing_logger.h"  // ILogger, ILoggingTicket
#include "playlist/playlist/audio_source_intf.h"

#include <cstdint>
#include <vector>

class ICueData;
class ICueDataItem;
class IEnvelope;
class IPlaylistItem;

// Makes the cue data object of a source; a source class picks the kind of cue data it keeps.
using TCueDataMaker = Ref<ICueData> (*)(IInstanceData* iInstance);

class TBaseAudioSource : public TUpdateObject, public virtual IAudioSource {
    SENDALON_CLASS(TBaseAudioSource, TUpdateObject)
public:
    // Queue on the shared "Audio" dispatcher; no change message of its own.
    static void DeclareClass(TClassDecl& c);

    // Plain cue data that shares the markers of the list it is synchronised with.
    static Ref<ICueData> MakePlainCueData(IInstanceData* iInstance);

    // iItem is kept for the source's life. The cue data made by iCueDataMaker shares the
    // source's lock.
    TBaseAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem, TCueDataMaker iCueDataMaker = &MakePlainCueData);

    // IAudioSource
    void Attach(IAudioSink* iSink) override;
    void Detach() override;
    Ref<IPlaylistItem> GetItem() override;
    std::uint8_t GetRegion() override;
    void SetRegion(std::uint8_t iValue) override;
    TAudioSourceCapabilities GetCapabilities() override;
    TAudioSourceOptions GetOptions() override;
    void SetOptions(const TAudioSourceOptions& iValue) override;
    float GetAmplification() override;
    void SetAmplification(float iValue) override;
    float GetVolume() override;
    void SetVolume(float iValue) override;
    double GetPreroll() override;
    void SetPreroll(double iValue) override;
    double GetNextItemPreroll() override;
    void SetNextItemPreroll(double iValue) override;
    bool GetIsPlaying() override;
    void Start() override;
    void Pause() override;
    void Stop() override;
    void FadeOut(double iDuration) override;
    void Reset() override;
    void ChangeDevice(IPlaybackDevice* iDevice) override;
    void SetCueData(ICueData* iValue) override;
    double GetDuration() override;
    double GetPosition() override;
    void SetPosition(double iValue) override;
    float GetPitch() override;
    void SetPitch(float iValue) override;
    float GetTempo() override;
    void SetTempo(float iValue) override;
    void SetVolumeEnvelope(IEnvelope* iValue) override;
    Ref<ILevelInfo> GetLevelInfo() override;
    QString GetDynamicTitle() override;
    bool IsCueable() override;
    bool IsGrowing() override;
    void CueModeOn(double iPosition) override;
    void CueModeOff() override;

    // The source's own cue data (shares the source's lock).
    Ref<ICueData> GetCueData() const { return fCueData; }
    // The sink attached now, or null. Under the lock.
    Ref<IAudioSink> GetAttachedSink();
    // Options as they act (set ones without the disabled ones).
    TAudioSourceOptions GetEffectiveOptions();

protected:
    ~TBaseAudioSource() override;

    // Observes the item and the cue data: their changes reach HandleMessage.
    void AfterConstruction() override;
    void BeforeDestruction() override;
    // Every message from the item calls ItemChanged.
    void HandleMessage(const TMessageRec& iMessage) override;
    // After the inherited notification: the queued messages, in order, to the observers.
    void DoNotifyChange() override;

    // Hooks, called under the update lock.
    virtual void DoAttach() { }
    virtual void DoDetach() { }
    virtual void DoStart() { }
    virtual void DoPause() { }
    virtual void DoStop() { }
    virtual void DoFadeOut(double iDuration) { }
    // Back to the item's cue-in for a cueable item.
    virtual void DoReset();
    virtual void ItemChanged() { }
    virtual void DoSetVolume(float iValue) { }
    virtual void DoSetAmplification(float iValue) { }
    virtual void DoSetTempo(float iValue) { }
    virtual void DoSetPitch(float iValue) { }
    virtual void DoSetPreroll(double iValue) { }
    virtual void DoSetNextItemPreroll(double iValue) { }
    virtual void DoSetOptions(const TAudioSourceOptions& iValue);
    // Exception "Source is not cueable" unless overridden.
    virtual double DoGetDuration();
    virtual double DoGetPosition();
    virtual void DoSetPosition(double iValue);
    // Exception "Source does not support dynamic titles." unless overridden.
    virtual QString DoGetDynamicTitle();
    virtual void DoSetVolumeEnvelope(IEnvelope* iEnvelope) { }
    // The audio ran out / a fade-out reached silence: playing ends (through DoStop) and
    // MSG_AUDIOSOURCE_EOF / _ENDOFFADE is queued, also when the source no longer played.
    virtual void DoEOF();
    virtual void DoEndOfFade();

    // Under the update lock: a message to the observers when the outermost level closes.
    void QueueMessage(TMessageType iMessageType, const TVariantArray& iData = {});
    // Under the update lock: playback passed iItem (null does nothing).
    void HandleCueDataItem(ICueDataItem* iItem);
    // Ends the log entry of the last track marker.
    void EndTrackMarkerLog();
    // The common end of playing: log entries end, stop actions run.
    void FinishPlayback();
    // The instance's now-playing logger; null when it has none.
    Ref<ILogger> Logger() const;
    // Runs iList on a worker; a failure to hand it over goes to the system log.
    void RunActionsAsync(const Ref<IActionList>& iList);

    // Fields, under the lock.
    Ref<IPlaylistItem> fItem;
    TAudioSourceOptions fOptions;
    TAudioSourceOptions fDisabledOptions;
    TAudioSourceOptions fEffectiveOptions;
    std::uint64_t fStartTime = 0;
    bool fIsGrowing = false;
    std::vector<TMessageRec> fPendingMessages;
    Ref<ICueData> fCueData;
    bool fIsPlaying = false;
    float fVolume = 0;
    float fAmplification = 0;
    float fTempo = 0;
    float fPitch = 0;
    double fPreroll = 0;
    double fNextItemPreroll = 0;
    std::uint8_t fRegion = 0;
    Ref<ILoggingTicket> fLoggingTicket;
    Ref<ILoggingTicket> fCurrentTrackMarkerLoggingTicket;
    Ref<IAudioSink> fAttachedSink;

private:
    // A stand-alone item for a track marker, made by the factory's file item class; null (with
    // an error in the system log) when there is none.
    Ref<IPlaylistItem> MakeTrackItem(ICueDataItem* iMarker);
    bool fObserving = false;
};
