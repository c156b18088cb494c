#pragma once
// The cueable item: a playable item with a timeline of its own. It keeps 17 cue positions (where
// playback starts, where the next item starts, where the fade-out begins and ends, where it stops,
// hooks, loops, ramps, an anchor for fixed times), a list of markers, a volume envelope, tempo and
// pitch, and a snapshot of positions and envelope for AutoMix. From these it derives what the
// timing pass, the players and the views read: where playback effectively ends, how long it
// effectively lasts, what the operator is shown, where the fade-out ends, how long it is audible.
//
// A stored position P: 0 is not set; P > 0 counts from the start of the audio; P < 0 counts back
// from the end (the effective value is the duration plus P). Stored values stay as they were set
// (rounded to the millisecond); the effective and sanitised forms clean them on every call.
//
// Locking: the item, its markers and both envelopes use one lock, the item's current one (its
// playlist's once it is in one), so a reader of any of them excludes writers of all of them.
// Every figure is computed under the read lock from one consistent set of positions.
#include "playlist/item/playable_playlist_item.h"

#include <QtCore/QUuid>

class ICueData;
class IEnvelope;
class IMutex;
class TCueablePlaylistItem;

inline constexpr QUuid IID_ICueablePlaylistItem{0x6E1F3B52, 0xA7D0, 0x4C84, 0x93, 0x2B, 0x58, 0xE6, 0x0F, 0x1A, 0xC4, 0x7D};


// iPositions cleaned against an item of iDuration seconds: values below 0 or beyond the duration,
// values (other than the cue-in) before the cue-in and, when a cue-out is set, values after it
// become 0.
TCuePositions SanitizeCuePositions(const TCuePositions& iPositions, double iDuration);

// Where the fade-out of an item ends (seconds from the start of its audio): an explicit fade end
// after the fade-out start; with goFadeOutToCueOut the cue-out; else the fade-out start plus
// iFadeDuration (the instance's default when 0). Never beyond the cue-out or the duration.
// Without a fade-out: the cue-out when set, else the duration. iPositions are effective ones.
double CalcFadeEnd(IInstanceData* iInstance, const TCuePositions& iPositions, double iFadeDuration, double iDuration);

class ICueablePlaylistItem : public virtual IPlayablePlaylistItem {
public:
    // A new copy of the volume envelope, for a player to apply.
    virtual Ref<IEnvelope> GetEffectiveVolumeEnvelope() = 0;
};

class TCueablePlaylistItem : public TPlayablePlaylistItem, public virtual ICueablePlaylistItem {
    SENDALON_CLASS(TCueablePlaylistItem, TPlayablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TCueablePlaylistItem>& f);

    explicit TCueablePlaylistItem(IInstanceData* iInstance);

    TPlaylistItemCapabilities GetCapabilities() override;

    double GetCuePosition(TCuePositionType iType) override;
    // A difference of a millisecond or less is no change; stored rounded to the millisecond.
    void SetCuePosition(TCuePositionType iType, double iValue) override;
    double GetSnapshotCuePosition(TCuePositionType iType) override;
    double GetEffectiveCuePosition(TCuePositionType iType) override;
    TCuePositions GetEffectiveCuePositions() override;

    double GetTempo() override;
    void SetTempo(double iValue) override;
    double GetPitch() override;
    void SetPitch(double iValue) override;

    // The item's own objects, not copies: editors change them in place.
    Ref<ICueData> GetCueData() override;
    Ref<IEnvelope> GetVolumeEnvelope() override;
    Ref<IEnvelope> GetSnapshotVolumeEnvelope() override;
    Ref<IEnvelope> GetEffectiveVolumeEnvelope() override;

    // Where the next item takes over: the start-next point, else the fade-out start, never after
    // the cue-out or the duration. Positions in iIgnoreCuePositions count as not set.
    double GetEffectivePlaybackEndEx(const TCuePositionTypes& iIgnoreCuePositions) override;
    // From the cue-in, or from a later preroll point, to the effective end.
    double GetEffectivePlaybackDurationEx(const TCuePositionTypes& iIgnoreCuePositions) override;
    // The end shown to the operator: the cue-out or the duration, and, as the global options
    // say, the start-next point or the fade-out start.
    double GetEffectiveDisplayEnd() override;
    double GetEffectiveDisplayDuration() override;
    // How long the item plays before its counted start (cue-in to preroll point).
    double GetEffectivePreroll() override;
    double GetFadeEnd() override;
    double GetAudibleDuration() override;

    // The markers changed: one item change with cdPICueData.
    void CueDataChange();

protected:
    ~TCueablePlaylistItem() override;

    void BeforeDestruction() override;

    // The effective positions: the stored ones, those in iIgnoreCuePositions as 0, negative ones
    // counted from the end. The caller holds the read lock.
    virtual void DoGetEffectiveCuePositions(const TCuePositionTypes& iIgnoreCuePositions, TCuePositions& oPositions);

    void DoCreateSnapshot() override;
    void DoDeleteSnapshot() override;
    void DoRevertSnapshot() override;

    // "Markers" and "SnapshotMarkers" besides the declared fields; the older forms are read too.
    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;

    double fTempo = 0;
    double fPitch = 0;
    Ref<ICueData> fCueData;
    Ref<IEnvelope> fVolumeEnvelope;
    Ref<IEnvelope> fSnapshotVolumeEnvelope;
    TCuePositions fCuePosition{};
    TCuePositions fSnapshotCuePosition{};

private:
    class TPartMutex;

    // The envelope's synchronous change callback: one item change with cdPIVolumeEnvelope.
    void VolumeEnvelopeChanged();
    // Duration and effective positions, the read lock held.
    double EffectivePlaybackEnd(const TCuePositionTypes& iIgnoreCuePositions);
    double EffectiveDisplayEnd();

    Ref<IMutex> fPartMutex;  // locks whatever mutex the item uses at the moment
};
