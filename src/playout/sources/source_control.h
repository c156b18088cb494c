#pragma once
// Source controls: each drives one audio source of one playlist item on one output. It keeps
// the playing state, hands the item's sound settings and cue data to the source together with
// two markers of its own (the end-of-file warning and the next-item preroll), starts, pauses,
// stops, fades and loops the source, plays the last seconds of an item (End Mon), ends it at
// the Cue Out marker, fades at the Fade Out marker, and turns the source's messages into its
// own for its owner.
//
//   TOnAirSourceControl    on air: players, prebuffered items, carts; sets the station clock
//                          when an item with a fixed time asks for it
//   TPFLSourceControl      pre-listening of a player's item; counts in the instance's PFL count
//   TExtPFLSourceControl   pre-listening outside the players; counts in both PFL counts
//
// Thread rules: a control has its own lock (not its owner's); every operation takes it. The
// source's messages arrive on the shared "Default" dispatcher and are handled one at a time
// inside the lock; the owner learns the results only from the control's messages.
#include "audio/core/audio_intf.h"
#include "classes/model/update_object.h"
#include "classes/system/date_time.h"
#include "playlist/cue/cue_data.h"
#include "playlist/playlist/audio_source_intf.h"

#include <QtCore/QVariant>

#include <cstdint>
#include <initializer_list>
#include <vector>

class IPlaylistItem;

using SendalonTypes::TCuePositionType;

enum TSourceControlState : int { scsStopped, scsPlaying, scsPaused, scsFading, scsEOF };

enum TSourceControlOption : int {
    scoAutoFadeOut,      // fade out when the Fade Out marker is passed
    scoAutoCueOut,       // end the item at the Cue Out marker
    scoAutoRewind,       // at the end stop and rewind instead of staying at the end
    scoLoop,             // loop between the loop markers and at the end (source: asoLoop)
    scoLogging,          // the item is logged (source: asoLogging)
    scoWorkActionLists,  // the item's actions run (source: asoWorkActionLists)
};

class TSourceControlOptions {
public:
    constexpr TSourceControlOptions() noexcept = default;
    constexpr TSourceControlOptions(std::initializer_list<TSourceControlOption> iOptions) noexcept
    {
        for (TSourceControlOption option : iOptions)
            Include(option);
    }
    constexpr bool Contains(TSourceControlOption iOption) const noexcept { return (fBits & Bit(iOption)) != 0; }
    constexpr TSourceControlOptions& Include(TSourceControlOption iOption) noexcept
    {
        fBits |= Bit(iOption);
        return *this;
    }
    constexpr TSourceControlOptions& Exclude(TSourceControlOption iOption) noexcept
    {
        fBits &= std::uint8_t(~Bit(iOption));
        return *this;
    }
    constexpr TSourceControlOptions& Set(TSourceControlOption iOption, bool iOn) noexcept
    {
        return iOn ? Include(iOption) : Exclude(iOption);
    }
    friend constexpr bool operator==(TSourceControlOptions, TSourceControlOptions) noexcept = default;

private:
    static constexpr std::uint8_t Bit(TSourceControlOption iOption) noexcept { return std::uint8_t(1u << int(iOption)); }
    std::uint8_t fBits = 0;
};

class ISourceControl : public virtual IUpdateObject {
public:
    virtual Ref<IPlaylistItem> GetItem() = 0;
    virtual Ref<IAudioSource> GetSource() = 0;
    // The control itself; its levels are the source's, or none.
    virtual Ref<ILevelInfo> GetLevelInfo() = 0;
    virtual bool IsCueable() = 0;
    virtual bool IsPlaying() = 0;
    // Seconds; 0 for an item that is not cueable.
    virtual double GetDuration() = 0;
    virtual double GetPosition() = 0;
    virtual void SetPosition(double iValue) = 0;
    virtual TSourceControlState GetState() = 0;
    virtual TSourceControlOptions GetOptions() = 0;
    virtual void SetOptions(const TSourceControlOptions& iValue) = 0;
    // Of the last start: the station time, the source position (s), the tick count (ms).
    virtual TDateTime GetStartTime() = 0;
    virtual double GetStartPosition() = 0;
    virtual std::int64_t GetStartTickCount() = 0;
    // dB.
    virtual float GetVolume() = 0;
    virtual void SetVolume(float iValue) = 0;
    // Seconds before the end; 0: no warning. Setting it moves the markers.
    virtual double GetEOFWarning() = 0;
    virtual void SetEOFWarning(double iValue) = 0;
    // Seconds; 0 leaves the fade to the item and the instance.
    virtual double GetFadeDuration() = 0;
    virtual void SetFadeDuration(double iValue) = 0;
    // Seconds, stored for the owner.
    virtual double GetPreroll() = 0;
    virtual void SetPreroll(double iValue) = 0;
    // Seconds before the end at which the next item is to start; 0: no marker. Takes effect
    // when the markers are next placed (a change of the item or of the EOF warning).
    virtual double GetNextItemPreroll() = 0;
    virtual void SetNextItemPreroll(double iValue) = 0;
    // Seconds since the last Play.
    virtual double GetPlaybackDuration() = 0;
    virtual bool IsAfterStartNext() = 0;
    virtual bool IsAfterEOFWarning() = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    // Stops and rewinds, in every state.
    virtual void Stop() = 0;
    virtual void FadeOut() = 0;
    // Plays the last iDuration seconds; a negative value takes the instance's End Mon duration.
    virtual void EndMon(double iDuration) = 0;
};

// The two markers a source control places in the cue data it hands its source.
class TEOFWarningCueDataItem : public TBaseCueDataItem, public virtual IEOFWarningCueDataItem {
    SENDALON_CLASS(TEOFWarningCueDataItem, TBaseCueDataItem)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseCueDataItem::TBaseCueDataItem;

protected:
    ~TEOFWarningCueDataItem() override = default;
};

class TNextItemPrerollCueDataItem : public TBaseCueDataItem, public virtual INextItemPrerollCueDataItem {
    SENDALON_CLASS(TNextItemPrerollCueDataItem, TBaseCueDataItem)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseCueDataItem::TBaseCueDataItem;

protected:
    ~TNextItemPrerollCueDataItem() override = default;
};

class TBaseSourceControl : public TUpdateObject, public virtual ISourceControl, public virtual ILevelInfo {
    SENDALON_CLASS(TBaseSourceControl, TUpdateObject)
public:
    // Queue on the shared "Default" dispatcher; MSG_SOURCECONTROL_CHANGE with the change bits.
    static void DeclareClass(TClassDecl& c);

    // Attaches iSource to iSink; for a cueable item rewinds it and tells the item the source's
    // length.
    TBaseSourceControl(IInstanceData* iInstance, Ref<IAudioSource> iSource, Ref<IAudioSink> iSink);

    Ref<IPlaylistItem> GetItem() override;
    Ref<IAudioSource> GetSource() override;
    Ref<ILevelInfo> GetLevelInfo() override;
    bool IsCueable() override { return fIsCueable; }
    bool IsPlaying() override;
    double GetDuration() override { return fDuration; }
    double GetPosition() override;
    void SetPosition(double iValue) override;
    TSourceControlState GetState() override;
    TSourceControlOptions GetOptions() override;
    void SetOptions(const TSourceControlOptions& iValue) override;
    TDateTime GetStartTime() override;
    double GetStartPosition() override;
    std::int64_t GetStartTickCount() override;
    float GetVolume() override;
    void SetVolume(float iValue) override;
    double GetEOFWarning() override;
    void SetEOFWarning(double iValue) override;
    double GetFadeDuration() override;
    void SetFadeDuration(double iValue) override;
    double GetPreroll() override;
    void SetPreroll(double iValue) override;
    double GetNextItemPreroll() override;
    void SetNextItemPreroll(double iValue) override;
    double GetPlaybackDuration() override;
    bool IsAfterStartNext() override;
    bool IsAfterEOFWarning() override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    void FadeOut() override;
    void EndMon(double iDuration) override;

    // ILevelInfo
    void GetLevels(std::vector<float>& oLevels) override;

    // Where the EOF-warning and next-item preroll markers stand now (s). Under the read lock.
    double GetEOFWarningPosition();
    double GetNextItemPrerollPosition();

protected:
    ~TBaseSourceControl() override;

    // DoInitialize, the first cue data, then observes the item and the source.
    void AfterConstruction() override;
    // DoStopped when still playing, then lets go of the item and the source.
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;

    // The kinds' hooks, under the update lock.
    virtual void DoInitialize() {}
    virtual void DoStarted() {}
    virtual void DoStopped() {}
    virtual void DoCuePosition(TCuePositionType iType);

    // Under the update lock.
    void SetState(TSourceControlState iState);
    void RebuildCueData();
    void StartFade(bool iAutomatic);
    void LoopBack();
    // The item's end: the message, then stopped (auto-rewind) or at the end.
    // iReached: where the material ran out, at its natural end; -1 otherwise (a fade's end, the
    // cue-out point) or when not cueable. Passed on in the EOF report.
    void EndOfItem(bool iPauseSource, double iReached = -1);
    // Whether the item's length must follow this control's source while it plays (the
    // on-air controls; a PFL may listen to another version of the file).
    virtual bool OwnsItemTiming() const { return false; }
    // While the source plays, the item's duration is the source's: a later look at the file
    // (replaced on disk, the dynamic-content refresh, another build) must not move the
    // countdown and the later start times away from the audio that is on air.
    void KeepItemDurationOfSource();

    // Fixed at creation.
    const Ref<IAudioSource> fSource;
    const Ref<IPlaylistItem> fItem;
    const bool fIsCueable;
    double fDuration = 0;

    // Under the lock.
    TSourceControlState fState = scsStopped;
    TSourceControlOptions fOptions;

private:
    bool SourceLoopsItself();
    // To the Cue In, unless the source stands there already.
    void RewindSource();
    // Asks the source to fall silent at its cue-out while the automatic cue-out is on.
    void ApplyCutAtCueOut();

    TObjectID fItemID = 0;
    TObjectID fSourceID = 0;
    double fEOFWarning = 0;
    double fEOFWarningPosition = 0;
    Ref<TEOFWarningCueDataItem> fEOFWarningCueDataItem;
    Ref<TNextItemPrerollCueDataItem> fNextItemPrerollCueDataItem;
    TDateTime fStartTime = 0;
    double fStartPosition = 0;
    std::int64_t fStartTickCount = 0;
    float fVolume = 0;
    bool fAfterStartNext = false;
    double fFadeDuration = 0;
    double fPreroll = 0;
    double fNextItemPreroll = 0;
    bool fObserving = false;
};

// Builds iItem's on-air source and waits, at most a second, until it has decoded as far ahead as
// the engine reads ahead: a source is ready to play only then. Started before its first blocks
// are decoded, it would begin with the engine running dry (a late start; a hole when it follows
// another item), and an item played faster through the stretcher needs several blocks before
// its first sound. The bound keeps a slow download or share from holding its caller: such a
// source is ready as it is, and its start waits for data as any start does.
Ref<IAudioSource> BuildReadyOnAirSource(IPlaylistItem* iItem);

class TOnAirSourceControl : public TBaseSourceControl {
    SENDALON_CLASS(TOnAirSourceControl, TBaseSourceControl)
public:
    using TBaseSourceControl::TBaseSourceControl;

protected:
    ~TOnAirSourceControl() override = default;
    // Cue Out ends the item; the item's actions run.
    void DoInitialize() override;
    // An item with a fixed time that asks for it sets the station clock to that time.
    void DoStarted() override;
    // Every marker is also reported as MSG_ONAIRSOURCECONTROL_MARKER [item, type].
    void DoCuePosition(TCuePositionType iType) override;
    bool OwnsItemTiming() const override { return true; }
};

class TPFLSourceControl : public TBaseSourceControl {
    SENDALON_CLASS(TPFLSourceControl, TBaseSourceControl)
public:
    using TBaseSourceControl::TBaseSourceControl;

protected:
    ~TPFLSourceControl() override = default;
    // Cue Out ends the item; the end rewinds.
    void DoInitialize() override;
    // MSG_PFLSOURCECONTROL_START / _STOP [item, the instance's new PFL count].
    void DoStarted() override;
    void DoStopped() override;
};

class TExtPFLSourceControl : public TPFLSourceControl {
    SENDALON_CLASS(TExtPFLSourceControl, TPFLSourceControl)
public:
    using TPFLSourceControl::TPFLSourceControl;

protected:
    ~TExtPFLSourceControl() override = default;
    // After the PFL message: MSG_EXTPFLSOURCECONTROL_START / _STOP [item, external count].
    void DoStarted() override;
    void DoStopped() override;
};

// The correction (days) that makes the station clock read iFixTime (a time of day, as a
// fraction of a day) at the uncorrected time iNow: the difference of the two times of day,
// wrapped into half a day either side, so an item due at 23:59:58 that starts at 00:00:01
// sets the clock back three seconds, not forward by almost a day.
double ClockCorrectionFor(TDateTime iFixTime, TDateTime iNow);

// The item a message of a player or source control carries in its data (null when none).
Ref<IPlaylistItem> ItemOfVariant(const QVariant& iValue);
QVariant ItemVariant(IPlaylistItem* iItem);
