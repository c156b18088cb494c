#pragma once
// An audio source over one engine channel that its subclass creates (file, stream and
// multi-item sources): volume plus amplification as a gain effect, fade-out as a slide of the
// channel's volume attribute, a level meter after every effect, and the channel's syncs (end,
// end of a fade, markers, cue data markers) turned into the source's messages.
//
// Thread rules: the sync callbacks run on the engine's event-dispatching thread and only post
// a message to the source's own queue (through the callback info, never a pointer into the
// source); every reaction runs on that queue under the source's lock. Nothing here runs on the
// pulling thread but the gain effect and the meter, which neither allocate nor lock.
//
// Destruction: the queue stops first, then the cue data lets its syncs go, the channel leaves
// the sink it plays in, the source's own syncs and effects are removed and the callback info is
// disconnected; a sync that fires meanwhile posts nothing or into a queue that is gone.
#include "audio/source/base_audio_source.h"
#include "audio/source/bass_callback_info.h"
#include "platform/audio/engine/audio_toolbox.h"
#include "platform/audio/engine/sync.h"

#include <memory>

namespace sendalon::audio {
class Engine;
class GainEffect;
struct HandoverPoint;
}  // namespace sendalon::audio

// Where a running item hands over to the one armed after it: at the end of its material
// (ItemPosition -1), or at a point of its item time in seconds: its start-next point, where it
// plays on under the next item (which comes in with the frame after the point's), or its
// cue-out point, where it falls silent (the point's frame is the first not heard, and the next
// item's first frame goes with it).
struct TItemHandoverPoint {
    double ItemPosition = -1;
    bool Stops = false;
    bool operator==(const TItemHandoverPoint&) const = default;
};

// A source with an engine channel.
class IBassAudioSource : public virtual IAudioSource {
public:
    virtual TAudioChannel GetChannel() = 0;
    // The mixer and channel the source plays in now, when its end is the end of that channel's
    // material (not while it loops or previews); false otherwise.
    virtual bool GetPlayingChannel(TMixerChannel& oMixer, TAudioChannel& oChannel) = 0;
    // The channel position at the source's item time iItemPosition (seconds), as its markers
    // go off there; -1 when it has none (not cueable, before the channel's start).
    virtual std::int64_t ChannelFrameOf(double iItemPosition) = 0;
    // Gapless change: the source waits paused in its sink and the engine starts it at the very
    // frame iPrevious's channel ends or reaches iPoint (silenced there when iPoint stops it),
    // before that has travelled up to whoever starts the next item. Start takes the armed start
    // over (it plays on from where the engine started it, or starts now). Asked again while
    // armed after the same source, it follows a new point unless the engine started it already.
    // False when either source cannot take part; the source is then as before.
    virtual bool ArmStartAfter(IBassAudioSource* iPrevious, const TItemHandoverPoint& iPoint) = 0;
    // Takes an armed start back: out of the sink, at the position it was armed at. True when the
    // engine had started it already (what it played is gone from the air).
    virtual bool DisarmStart() = 0;
    virtual bool IsArmed() = 0;
    // Asks the source to fall silent at its cue-out's very frame (where its cue-out marker goes
    // off), for an owner that ends the item there: without it, what follows the cue-out sounds
    // until the owner's stop on the marker reaches the source (a block or more later). The source
    // itself gives the cue-out no meaning: unasked, it plays on to the file's end. Read on
    // unheard until its owner stops or moves it; a move past the cue-out plays on. Not while it
    // loops back at the cue-out, nor in cue mode. A source that cannot cut ignores it.
    virtual void SetCutAtCueOut(bool iCut) = 0;
    // Waits up to iMilliseconds until the channel's read-ahead holds what a start needs (full, or
    // up to the stream's end), so that a start at an exact frame (an armed one) does not begin
    // with a stall. Not under any lock the engine or the players wait for. True when it does (a
    // source without a read-ahead at once).
    virtual bool WaitDecodedAhead(int iMilliseconds) = 0;
};

class TBaseBassAudioSource : public TBaseAudioSource, public virtual IBassAudioSource, public virtual ILevelInfo {
    SENDALON_CLASS(TBaseBassAudioSource, TBaseAudioSource)
public:
    // Cue data that keeps a sync per marker on the channel (TBassCueData).
    static Ref<ICueData> MakeBassCueData(IInstanceData* iInstance);

    // EModuleError "Module not found" when the instance has no audio module. The subclass then
    // creates fChannel and calls InitChannel.
    TBaseBassAudioSource(IInstanceData* iInstance, IPlaylistItem* iItem,
                         TCueDataMaker iCueDataMaker = &MakePlainCueData);

    TAudioChannel GetChannel() override;
    // None by default: a source that can hand over says so.
    bool GetPlayingChannel(TMixerChannel& oMixer, TAudioChannel& oChannel) override;
    std::int64_t ChannelFrameOf(double iItemPosition) override;
    bool ArmStartAfter(IBassAudioSource* iPrevious, const TItemHandoverPoint& iPoint) override;
    bool DisarmStart() override;
    bool IsArmed() override;
    // None by default: a source that can cut says so.
    void SetCutAtCueOut(bool iCut) override;
    bool WaitDecodedAhead(int iMilliseconds) override;
    // A new play forgets a fade that ended before it: its end no longer stops anything.
    void Start() override;
    // The source itself: zeros while not playing, the channel's peaks while playing.
    Ref<ILevelInfo> GetLevelInfo() override;
    void GetLevels(std::vector<float>& oLevels) override;

protected:
    ~TBaseBassAudioSource() override;

    void BeforeDestruction() override;
    // MSG_BASS_EOF, _ENDOFFADE, _MARKERSYNC and _CUESYNC from the syncs.
    void HandleMessage(const TMessageRec& iMessage) override;
    // A slide of the volume attribute to silence; its end posts MSG_BASS_ENDOFFADE.
    void DoFadeOut(double iDuration) override;
    void DoSetVolume(float iValue) override;
    void DoSetAmplification(float iValue) override;

    // Sets the channel up: end sync, gain effect, meter, the cue data's channel, the item's
    // state (ItemChanged). EBassAudio with the engine's error text when there is no channel,
    // "setSync: error %s" when the end sync is refused.
    virtual void InitChannel();
    // Ends a fade at once: stops a playing channel, restores its volume attribute, DoEndOfFade.
    virtual void EndOfFadeCallback();
    // Volume plus amplification onto the gain effect.
    void ApplyGain();

    // How a source joins a sink: the subclasses call these from their hooks.
    // From DoAttach: the matrix and way of joining region iRegion of the attached sink.
    void PrepareSinkJoin(int iRegion);
    // From DoStart: plays the channel in the attached sink's mixer (added paused with its
    // matrix, then unpaused) and counts one active source there. iResetVolume sets the volume
    // attribute to 1 first (undoing an earlier fade). iPaused leaves it in the mixer paused (an
    // armed start). Nothing when plugged in already or not attached; EBassAudio when the mixer
    // refuses the channel or the sink lacks the region.
    void PlugIntoSink(bool iResetVolume = true, bool iPaused = false);
    // The mixer the channel is in now; null when not plugged in.
    const TMixerChannel& PluggedMixer() const noexcept { return fPluggedMixer; }
    // The hand-over of an armed start: iMixer's channel iEnding starts this source's channel in
    // its mixer when it ends or reaches iPoint. False when iMixer refuses it (iEnding left it
    // meanwhile).
    bool SetHandoverFrom(const TMixerChannel& iMixer, const TAudioChannel& iEnding,
                         const sendalon::audio::HandoverPoint& iPoint);
    // Lets go of that hand-over, if it still names this source (UnplugFromSink does too).
    void ClearHandover() noexcept;
    // The channel whose end starts this source; null without a hand-over.
    const TAudioChannel& HandoverChannel() const noexcept { return fHandoverChannel; }
    // From DoPause, DoStop, DoDetach and the end of a fade: out of the mixer, one active
    // source less. Nothing when not plugged in.
    void UnplugFromSink();
    bool IsPluggedIn() const noexcept { return fPluggedSink != nullptr; }

    sendalon::audio::Engine& AudioEngine() const;

    TAudioChannel fChannel;
    Ref<IBassAudioModule> fModule;
    Ref<ILevelInfo> fLevelInfo;
    TLevelArray fNotPlayingLevels;
    sendalon::audio::SyncId fEOFSync = 0;
    sendalon::audio::SyncId fEOFLoopSync = 0;
    sendalon::audio::SyncId fEndOfFadeOutSync = 0;
    const TBassCallbackInfoRef fCallbackInfo;
    float fAppliedAmplification = 0;
    float fAppliedVolume = 0;
    std::shared_ptr<sendalon::audio::GainEffect> fAmplificationFX;

private:
    void RemoveChannelParts() noexcept;

    TFloatArray fMatrix;
    sendalon::audio::SinkJoin fSinkJoin = sendalon::audio::SinkJoin::Plain;
    bool fJoinPrepared = false;
    Ref<IAudioSink> fPluggedSink;
    TMixerChannel fPluggedMixer;
    TMixerChannel fHandoverMixer;
    TAudioChannel fHandoverChannel;
};
