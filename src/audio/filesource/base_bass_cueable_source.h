#pragma once
// A channel source that follows its item's cue positions: one sync per cue position that
// reports it as a marker (and loops the item when asked to), the fade-in from the cue-in to
// the fade-in point and the item's volume envelope as envelope effects on the channel, tempo
// and pitch from the item, cue mode (the tenth of a second after a position, over and over,
// for the operator to find a spot), and the watch over a local file that is still being
// written. File sources and the multi-item source derive from it.
//
// Thread rules: the marker syncs are queued and only post to the source's queue through the
// callback info; the syncs that move the channel (loop-out, cue-out and end of a loop, the cue
// mode loop) run at the exact frame on the pulling thread and touch only atomics and the
// channel (and, at the end of the channel, the mixer that pulls it), never the source or a
// lock. Everything else runs under the source's lock.
#include "audio/source/base_bass_audio_source.h"
#include "audio/source/bass_cue_data.h"
#include "playlist/cue/cue_data.h"

#include <array>
#include <atomic>
#include <memory>

namespace sendalon::audio {
class Channel;
class DecodeChannel;
class EnvelopeEffect;
class Mixer;
}  // namespace sendalon::audio

// The decoding channel under a source's channel (the channel itself, or the source of its
// tempo channel); null for a channel that does not decode (a mixer).
sendalon::audio::DecodeChannel* DecodingChannelOf(sendalon::audio::Channel* iChannel);

using SendalonTypes::TCuePositionType;

class TBaseBassCueableSource : public TBaseBassAudioSource {
    SENDALON_CLASS(TBaseBassCueableSource, TBaseBassAudioSource)
public:
    // How long the cue-mode preview is before it starts again.
    static constexpr double CueModeLoopLength = 0.1;

    TBaseBassCueableSource(IInstanceData* iInstance, IPlaylistItem* iItem,
                           TCueDataMaker iCueDataMaker = &MakeBassCueData);

    TAudioSourceCapabilities GetCapabilities() override;
    // The listener hears the first tenth of a second after iPosition over and over; the
    // position reads iPosition while it lasts.
    void CueModeOn(double iPosition) override;
    // Ends the repetition; the channel plays on until the caller stops or pauses the source.
    void CueModeOff() override;
    // Item time at channel position 0 (a multi-item source plays items one after another on
    // one channel). The cue positions are re-armed.
    void SetCueOffset(double iValue);
    double GetCueOffset();
    // Where the item's markers go off: item time less the cue offset, in channel frames.
    std::int64_t ChannelFrameOf(double iItemPosition) override;

protected:
    ~TBaseBassCueableSource() override;

    void BeforeDestruction() override;
    // The inherited set-up, the channel's loop end, the file watch.
    void InitChannel() override;
    // Marker syncs, loop state, fade-in, tempo and pitch from the item.
    void ItemChanged() override;
    void DoSetOptions(const TAudioSourceOptions& iValue) override;
    void DoSetVolumeEnvelope(IEnvelope* iEnvelope) override;
    void DoSetTempo(float iValue) override;
    void DoSetPitch(float iValue) override;
    double DoGetDuration() override;
    double DoGetPosition() override;
    void DoSetPosition(double iValue) override;
    // The growing-file watch and the file data's change notice.
    void HandleMessage(const TMessageRec& iMessage) override;

    // The mixer that pulls the channel now, for the loop at the channel's end to wake the
    // channel there; null while it plays nowhere. Under the lock.
    void SetLoopMixer(const TMixerChannel& iMixer);

    // Under the lock: the channel frame of the cue-out marker (where it goes off), -1 when none.
    std::int64_t CueOutFrame() const;
    // Under the lock, after what decides how the cue-out acts changed: the marker's place, the
    // loop, cue mode. None by default.
    virtual void CueOutChanged() {}

    // Local file to watch for growth; empty for none. Set before InitChannel.
    QString fFileSizeFilename;
    bool fFileSizeChecked = false;
    std::int64_t fFileSize = 0;
    bool fContentChangeNotified = false;

    bool fCueMode = false;
    std::int64_t fCueModePosition = 0;  // frames
    sendalon::audio::SyncId fCueModeSync = 0;
    std::shared_ptr<sendalon::audio::EnvelopeEffect> fVolumeEnvelopeFX;
    std::shared_ptr<sendalon::audio::EnvelopeEffect> fFadeInEnvelopeFX;
    TCuePositions fLastCuePositions {};
    double fCueOffset = 0;
    double fLastCueOffset = 0;

private:
    // What the syncs that move the channel share with the source: plain atomics and the
    // channel, never the source.
    struct TLoopState {
        sendalon::audio::Channel* Channel = nullptr;
        std::atomic<sendalon::audio::Mixer*> Mixer {nullptr};
        std::atomic<std::int64_t> CueModePosition {0};
    };
    struct TMarkerSync {
        TCuePositionType PositionType {};
        sendalon::audio::SyncId Sync = 0;  // queued: reports the marker
        sendalon::audio::SyncId LoopSync = 0;  // mixtime: loop-out and cue-out jump back
        double Position = 0;
    };

    void ArmMarker(TMarkerSync& ioEntry, double iPosition);
    void RemoveMarker(TMarkerSync& ioEntry) noexcept;
    void RemoveCueModeSync() noexcept;
    void ApplyFadeIn(const TCuePositions& iPositions);
    void RemoveEffects() noexcept;
    std::int64_t ToFrames(double iSeconds) const;
    void PostFileSizeCheck();
    // Keeps the material where the next jump goes (the cue-mode position, else the loop's
    // start while the source loops) decoded in the decoding channel, so the jump plays from
    // memory. Under the lock.
    void PrepareJumpTarget();

    std::array<TMarkerSync, CuePositionCount> fMarkerSyncInfo {};
    std::shared_ptr<TLoopState> fLoopState;
    bool fCuePositionsKnown = false;
};
