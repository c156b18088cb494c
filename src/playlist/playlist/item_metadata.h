#pragma once
#include "classes/system/date_time.h"  // TDateTime
// What an item has only because it stands at one position of one playlist: its unique ID, its
// state (played, skipped, playing), flags, and what the timing pass and the playback control
// compute for it at run time (status flags, start times, calculated durations).
//
// The object shares its list's lock. The stored part (ID, state, flags) is written into the
// element of the item at that position. Status flags and calculated durations are compared at
// the end of each outermost update: a change there is reported once as cdMDStatus, however
// often the values moved inside the update.
#include "classes/enums/enum_types.h"
#include "classes/persist/field_table.h"
#include "classes/lists/list_metadata.h"

class IPlaylistItem;

#include <array>
#include <cstdint>

// The status flags, start-time and calculated-duration kinds of a position are the
// catalogue's (TPlaylistItemStatusFlag(s), TStartTimeType, TCalculatedDurationType): who sets
// which is the playlist's and the playback control's business; the metadata only stores them.
inline constexpr int StartTimeTypeCount = EnumValueCount<TStartTimeType>;
using TStartTimeArray = std::array<TDateTime, StartTimeTypeCount>;

inline constexpr int CalculatedDurationTypeCount = EnumValueCount<TCalculatedDurationType>;
using TCalculatedDurationsArray = std::array<double, CalculatedDurationTypeCount>;

// Change details of the metadata.
inline constexpr std::uint32_t cdMDGeneral = 1;
inline constexpr std::uint32_t cdMDBacktiming = 2;
inline constexpr std::uint32_t cdMDState = 4;
inline constexpr std::uint32_t cdMDLink = 8;
inline constexpr std::uint32_t cdMDFlags = 16;
inline constexpr std::uint32_t cdMDTiming = 32;
inline constexpr std::uint32_t cdMDStatus = 64;
inline constexpr std::uint32_t cdMDOffset = 128;

// The persistence filter bit of the stored metadata fields.
inline constexpr std::uint32_t pidMetadataFilter = 0x400000;

class IPersistentPlaylistItemMetadata : public virtual ISerializableListMetadata {
public:
    virtual QString GetUniqueID() = 0;
    virtual void SetUniqueID(const QString& iValue) = 0;
    virtual TPlaylistItemState GetState() = 0;
    virtual void SetState(TPlaylistItemState iValue) = 0;
    virtual TPlaylistItemFlags GetFlags() = 0;
    virtual void SetFlags(const TPlaylistItemFlags& iValue) = 0;
};

class IPlaylistItemMetadata : public virtual IPersistentPlaylistItemMetadata {
public:
    virtual TPlaylistItemStatusFlags GetStatusFlags() = 0;
    virtual void SetStatusFlags(TPlaylistItemStatusFlags iValue) = 0;
    virtual TDateTime GetStartTime(TStartTimeType iType) = 0;
    virtual void SetStartTime(TStartTimeType iType, TDateTime iValue) = 0;
    virtual double GetCalculatedDuration(TCalculatedDurationType iType) = 0;
    virtual void SetCalculatedDuration(TCalculatedDurationType iType, double iValue) = 0;
};

class TPersistentPlaylistItemMetadata : public TSerializableListMetadata, public virtual IPersistentPlaylistItemMetadata {
    SENDALON_CLASS(TPersistentPlaylistItemMetadata, TSerializableListMetadata)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TPersistentPlaylistItemMetadata>& f);

    explicit TPersistentPlaylistItemMetadata(IInstanceData* iInstance, TSerializableList* iOwner = nullptr);

    QString GetUniqueID() override;
    void SetUniqueID(const QString& iValue) override;
    TPlaylistItemState GetState() override;
    void SetState(TPlaylistItemState iValue) override;
    TPlaylistItemFlags GetFlags() override;
    void SetFlags(const TPlaylistItemFlags& iValue) override;

protected:
    ~TPersistentPlaylistItemMetadata() override;

    // Guarded by the (list's) lock. The playlist reads these directly while it holds the lock.
    QString fUniqueID;
    TPlaylistItemState fState = pisNormal;
    TPlaylistItemFlags fFlags;

    friend class TPlaylist;
    friend class TPlaylistTiming;
};

// The figures of an item the timing pass reads, taken from the item when it changed. Kept in the
// metadata so they move with the position; the playlist alone reads and writes them, under its
// lock.
struct TTimingItemData {
    TTiming Timing = timNormal;
    TDateTime FixTime = 0;        // time of day
    std::int32_t FixTimeFrame = 0;  // seconds
    bool HourlyFixTime = false;
    bool PreventFloat = false;
    bool Playable = false;
    bool Cueable = false;
    bool IsBreak = false;
    bool IsError = false;
    double Duration = 0;           // GetDuration
    double EffectiveDuration = 0;  // effective playback duration
    double AudibleDuration = 0;
    double PlaybackEnd = 0;        // effective playback end
    double Padding = 0;
    double Anchor = 0;             // effective anchor position (cueable items)
};

class TPlaylistItemMetadata : public TPersistentPlaylistItemMetadata, public virtual IPlaylistItemMetadata {
    SENDALON_CLASS(TPlaylistItemMetadata, TPersistentPlaylistItemMetadata)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TPlaylistItemMetadata(IInstanceData* iInstance, TSerializableList* iOwner = nullptr);

    TPlaylistItemStatusFlags GetStatusFlags() override;
    void SetStatusFlags(TPlaylistItemStatusFlags iValue) override;
    TDateTime GetStartTime(TStartTimeType iType) override;
    void SetStartTime(TStartTimeType iType, TDateTime iValue) override;
    double GetCalculatedDuration(TCalculatedDurationType iType) override;
    void SetCalculatedDuration(TCalculatedDurationType iType, double iValue) override;

    // The owning playlist's cache of the item's figures; only with the lock held.
    const TTimingItemData& TimingData() const noexcept { return fTimingData; }
    void SetTimingData(const TTimingItemData& iValue) noexcept
    {
        fTimingData = iValue;
        fTimingDataValid = true;
    }
    // Out of date only through the playlist, which then knows to read it again.
    bool TimingDataValid() const noexcept { return fTimingDataValid; }
    // Reports a change of the status or calculated durations made by the timing pass.
    void NotifyTimingChange();

protected:
    ~TPlaylistItemMetadata() override;

    void DoBeginUpdate() override;
    void DoEndUpdate() override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;

    // What the timing pass reads and writes, kept together: a pass over a long list is bound
    // by how many cache lines each position costs.
    TPlaylistItemStatusFlags fStatusFlags;
    TStartTimeArray fStartTimes{-1, -1, -1, -1, -1};
    TCalculatedDurationsArray fCalculatedDurations{0, 0, 0, 0};
    // The playlist's cache of the item's timing figures; Valid false: read them again.
    TTimingItemData fTimingData;
    bool fTimingDataValid = false;
    IPlaylistItem* fListItem = nullptr;  // the item at this position; weak, set by the playlist

    TPlaylistItemStatusFlags fLastStatusFlags;
    TCalculatedDurationsArray fLastCalculatedDurations{0, 0, 0, 0};

    friend class TPlaylist;
    friend class TPlaylistTiming;
};
