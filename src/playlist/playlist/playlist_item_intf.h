#pragma once
// What the rest of the system sees of any playlist item: IPlaylistItem and IPlayablePlaylistItem,
// the change details an item posts with MSG_PLAYLISTITEM_CHANGE (cdPI...), the persistence
// filter bits of item fields (pid...), the capability set, the cue-position array and the walk
// callback. Light on purpose: include this, not playlist_item.h, where only the interface is used.
//
// Every getter reads under the item's read lock; every setter takes its update lock, assigns only
// a value that differs and ORs its change detail, so one change message goes out when the
// outermost update ends.
#include "classes/texts/byte_set.h"
#include "classes/texts/colour_text.h"
#include "classes/enums/enum_types.h"
#include "classes/persist/serializable.h"
#include "playlist/playlist/audio_source_intf.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <functional>

class IActionList;
class IAudioSource;
class ICueData;
class IEnvelope;
class IFilePlaylistItem;
class IPlaylistItem;
class IPlaylistItemMetadata;
class IStrings;

using SendalonTypes::TAudioPurpose;
using SendalonTypes::TCuePositionType;
using SendalonTypes::TCuePositionTypes;
using SendalonTypes::TPlaylistItemCategory;
using SendalonTypes::TPlaylistItemOption;
using SendalonTypes::TPlaylistItemOptions;
using SendalonTypes::TPlaylistItemType;
using SendalonTypes::TTiming;

// ---------------------------------------------------------------------------------------------
// Change details of items (the Data[0] mask of MSG_PLAYLISTITEM_CHANGE)

inline constexpr std::uint32_t cdPIDuration = 0x1;
inline constexpr std::uint32_t cdPIPositionValue = 0x2;
inline constexpr std::uint32_t cdPIPositionAlternatives = 0x4;
inline constexpr std::uint32_t cdPIItemData = 0x8;
inline constexpr std::uint32_t cdPIStartTimes = 0x10;
inline constexpr std::uint32_t cdPIUnknown = 0x20;
inline constexpr std::uint32_t cdPIBacktimingStatus = 0x40;
inline constexpr std::uint32_t cdPITempo = 0x80;
inline constexpr std::uint32_t cdPIPitch = 0x100;
inline constexpr std::uint32_t cdPILinked = 0x200;
inline constexpr std::uint32_t cdPIComment = 0x400;
inline constexpr std::uint32_t cdPIHistoryFlag = 0x800;
inline constexpr std::uint32_t cdPIColor = 0x1000;
inline constexpr std::uint32_t cdPIContent = 0x2000;
inline constexpr std::uint32_t cdPICueData = 0x4000;
inline constexpr std::uint32_t cdPIMetadata = 0x8000;
inline constexpr std::uint32_t cdPIIcon = 0x10000;
inline constexpr std::uint32_t cdPIVolumeEnvelope = 0x20000;
inline constexpr std::uint32_t cdPIItemType = 0x40000;
inline constexpr std::uint32_t cdPIOther = 0x80000;
inline constexpr std::uint32_t AllPlaylistItemChangedDetails = 0xFFFFFFFFu;
// The framework's owner bit; a reverted snapshot reports it.
inline constexpr std::uint32_t cdPIRevertSnapshot = 0x04000000;

// ---------------------------------------------------------------------------------------------
// Persistence filter bits: a save whose filter holds a field's bit leaves the field out.

inline constexpr std::uint32_t pidArtist = 0x1;
inline constexpr std::uint32_t pidTitle = 0x2;
inline constexpr std::uint32_t pidDuration = 0x4;
inline constexpr std::uint32_t pidItemType = 0x8;
inline constexpr std::uint32_t pidFilename = 0x10;
inline constexpr std::uint32_t pidAttributes = 0x20;
inline constexpr std::uint32_t pidInlineData = 0x40;
inline constexpr std::uint32_t pidDatabaseLink = 0x80;
inline constexpr std::uint32_t pidComment = 0x100;
inline constexpr std::uint32_t pidCueData = 0x200;
inline constexpr std::uint32_t pidCueMarkers = 0x400;
inline constexpr std::uint32_t pidFadeDuration = 0x800;
inline constexpr std::uint32_t pidAmplification = 0x1000;
inline constexpr std::uint32_t pidEndType = 0x2000;
inline constexpr std::uint32_t pidColor = 0x4000;
inline constexpr std::uint32_t pidIcon = 0x8000;
inline constexpr std::uint32_t pidPitch = 0x10000;
inline constexpr std::uint32_t pidTempo = 0x20000;
inline constexpr std::uint32_t pidExternalID = 0x40000;
inline constexpr std::uint32_t pidTiming = 0x80000;
inline constexpr std::uint32_t pidCustomizationFlag = 0x100000;
inline constexpr std::uint32_t pidContainerContent = 0x200000;
inline constexpr std::uint32_t pidMetadata = 0x400000;
inline constexpr std::uint32_t pidLevels = 0x800000;
inline constexpr std::uint32_t pidURL = 0x1000000;
inline constexpr std::uint32_t pidOptions = 0x2000000;
inline constexpr std::uint32_t pidSnapshot = 0x4000000;
inline constexpr std::uint32_t pidOther = 0x80000000u;
// Audio-file tags and side files: neither the file's own name nor its database link travel.
inline constexpr std::uint32_t pidTagsAndSideFiles = pidFilename | pidDatabaseLink;

// ---------------------------------------------------------------------------------------------
// Types of the item model that the enumeration catalogue does not hold (what an item kind can
// do, TPlaylistItemCapability, is the catalogue's)

// An item's colour when it has none of its own.
inline constexpr TColor clDefault = 0x1FFFFFFF;

// The 17 cue positions in seconds, indexed by TCuePositionType: 0 is not set, a negative value
// counts back from the end.
inline constexpr int CuePositionCount = 17;
using TCuePositions = std::array<double, CuePositionCount>;

// Receives each item of a walk. An empty function stands for no callback.
using TItemCallback = std::function<void(IPlaylistItem* iItem)>;

// The texts of the operations an item kind does not support.
inline constexpr const char* kItemNotPlayable = "Item is not playable";
inline constexpr const char* kItemNotCueable = "Item is not cueable";
inline constexpr const char* kItemNoAutoCue = "Item does not support auto cue";
inline constexpr const char* kItemMarkedErroneous = "Item marked as erroneous in options";

// The failures of items: the three texts above and save errors ("%s (%s)").
SENDALON_EXCEPTION(EPlaylistItemError, Exception);

// The kinds of items: the class, the class it builds on, the class ID under which the factory
// makes it and items are stored, and the description a new item of the kind takes as its title.
struct TPlaylistItemKind {
    const char* ClassName;
    const char* BaseClassName;
    const char* ClassID;
    const char* Description;
};

inline constexpr TPlaylistItemKind PlaylistItemKinds[] = {
    {"TFilePlaylistItem", "TCueablePlaylistItem", "File", "File"},
    {"TStreamPlaylistItem", "TCueablePlaylistItem", "Stream", "Stream"},
    {"TSilencePlaylistItem", "TCueablePlaylistItem", "Silence", "Silence"},
    {"TFiniteLiveFeedPlaylistItem", "TCueablePlaylistItem", "LiveFeed", "Live Feed"},
    {"TInfiniteStreamPlaylistItem", "TPlayablePlaylistItem", "InfiniteStream", "Stream (infinite)"},
    {"TInfiniteSilencePlaylistItem", "TPlayablePlaylistItem", "InfiniteSilence", "Silence (infinite)"},
    {"TInfiniteLiveFeedPlaylistItem", "TPlayablePlaylistItem", "InfiniteLiveFeed", "Live Feed (infinite)"},
    {"TContainerPlaylistItem", "TBaseContainerPlaylistItem", "Container", "Container"},
    {"THookContainerPlaylistItem", "TBaseContainerPlaylistItem", "HookContainer", "Hook Container"},
    {"TAutoHookContainerPlaylistItem", "THookContainerPlaylistItem", "AutoHookContainer", "Automatic Hook Container"},
    {"TAdContainerPlaylistItem", "TContainerPlaylistItem", "AdContainer", "Advertising Container"},
    {"TMultiTrackContainerPlaylistItem", "TAggregatedPlaylistItem", "MultiTrackContainer", "Multi-Track Container"},
    {"TNewsContainerPlaylistItem", "TAggregatedPlaylistItem", "NewsContainer", "News Container"},
    {"TRegionContainerPlaylistItem", "TAggregatedPlaylistItem", "RegionContainer", "Region Container"},
    {"TAdRegionContainerPlaylistItem", "TRegionContainerPlaylistItem", "AdRegionContainer",
     "Advertising Region Container"},
    {"TAutoFileContainerPlaylistItem", "TAggregatedPlaylistItem", "AutoFileContainer", "Automatic File Container"},
    {"TAutoHookContainerMarkerPlaylistItem", "TPlaylistItem", "AutoHookContainerMarker",
     "Automatic Hook Container Marker"},
    {"TEmbeddedPlaylistPlaylistItem", "TPlaylistItem", "EmbeddedPlaylist", "Embedded Playlist"},
    {"TCartwallPagePlaylistItem", "TPlaylistItem", "CartwallPage", "Cartwall Page"},
    {"TDummyPlaylistItem", "TPlaylistItem", "Dummy", "Dummy"},
    {"TErrorPlaylistItem", "TPlaylistItem", "Error", "Error"},
    {"TBreakPlaylistItem", "TPlaylistItem", "Break", "Automation Break Point"},
    {"TCommandPlaylistItem", "TPlaylistItem", "Command", "Command"},
};

// The kind stored under iClassID (compared exactly), or null.
inline const TPlaylistItemKind* FindPlaylistItemKind(const QString& iClassID)
{
    for (const TPlaylistItemKind& kind : PlaylistItemKinds)
        if (iClassID == QLatin1String(kind.ClassID))
            return &kind;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Neighbouring services the item base calls. IActionList is the instance's
// (app/instance/instance.h); IAudioSource is declared in audio_source_intf.h.

// ---------------------------------------------------------------------------------------------
// The item

class IPlaylistItem : public virtual ISerializable {
public:
    virtual QString GetTitle() = 0;
    virtual void SetTitle(const QString& iValue) = 0;
    virtual QString GetArtist() = 0;
    virtual void SetArtist(const QString& iValue) = 0;
    virtual QString GetComment() = 0;
    virtual void SetComment(const QString& iValue) = 0;
    virtual TPlaylistItemType GetItemType() = 0;
    virtual void SetItemType(TPlaylistItemType iValue) = 0;
    // Seconds. A change of a millisecond or less is no change; stored to the millisecond.
    virtual double GetDuration() = 0;
    virtual void SetDuration(double iValue) = 0;
    virtual double GetEffectivePlaybackDuration() = 0;
    virtual double GetEffectivePlaybackDurationEx(const TCuePositionTypes& iIgnoreCuePositions) = 0;
    virtual double GetEffectivePlaybackEnd() = 0;
    virtual double GetEffectivePlaybackEndEx(const TCuePositionTypes& iIgnoreCuePositions) = 0;
    virtual double GetEffectiveDisplayDuration() = 0;
    virtual double GetEffectiveDisplayEnd() = 0;
    virtual double GetEffectivePreroll() = 0;
    virtual double GetAudibleDuration() = 0;
    virtual QString GetEndType() = 0;
    virtual void SetEndType(const QString& iValue) = 0;
    virtual TColor GetColor() = 0;
    virtual void SetColor(TColor iValue) = 0;
    virtual QString GetDatabase() = 0;
    virtual void SetDatabase(const QString& iValue) = 0;
    virtual QString GetDatabaseID() = 0;
    virtual void SetDatabaseID(const QString& iValue) = 0;
    virtual QString GetExternalID() = 0;
    virtual void SetExternalID(const QString& iValue) = 0;
    // A live view of the attribute list (name=value lines), guarded by the item's own lock.
    // A change through it is an item change (cdPIItemData). Holds the item alive.
    virtual Ref<IStrings> GetAttributes() = 0;
    virtual TPlaylistItemCapabilities GetCapabilities() = 0;
    virtual TPlaylistItemOptions GetOptions() = 0;
    virtual void SetOptions(const TPlaylistItemOptions& iValue) = 0;
    virtual bool GetCustomized() = 0;
    virtual void SetCustomized(bool iValue) = 0;
    virtual TTiming GetTiming() = 0;
    virtual void SetTiming(TTiming iValue) = 0;
    // A time of day; only the fraction of a day counts.
    virtual TDateTime GetFixTime() = 0;
    virtual void SetFixTime(TDateTime iValue) = 0;
    virtual std::int32_t GetFixTimeFrame() = 0;
    virtual void SetFixTimeFrame(std::int32_t iValue) = 0;
    // The item's XML text without the fields whose filter bits are in iFilter.
    virtual QString GetFilteredXML(std::uint32_t iFilter) = 0;
    // Empty, or why the item cannot be played. A playable item proves its audio opens (and takes
    // the length it finds); no lock of the item is held while the audio is opened.
    virtual QString ErrorCheck() = 0;
    // A new list of problem lines, empty when there are none.
    virtual Ref<IStrings> ConsistencyCheck() = 0;
    virtual QString GetIconFilename() = 0;
    virtual void SetIconFilename(const QString& iValue) = 0;
    virtual QByteArray GetIconData() = 0;
    virtual void SetIconData(const QByteArray& iValue) = 0;
    // "Description (Title)"; kinds may say more.
    virtual QString GetSummary() = 0;
    virtual void CheckMaxAge() = 0;
    // The item and its sub-items, the read lock held for the whole walk.
    virtual void Traverse(const TItemCallback& iCallback, bool iIncludeCurrent) = 0;
    virtual void TraverseEx(const TItemCallback& iBeforeCallback, const TItemCallback& iAfterCallback,
                            const TSetOfByte& iRegions, bool iIncludeCurrent) = 0;
    // Only with pioExpandVariables; oChanged is set when something changed, never cleared.
    virtual void ExpandVariables(TDateTime iTime, bool& oChanged) = 0;
    virtual TPlaylistItemCategory GetItemCategory() = 0;
    virtual bool IsPlayable() = 0;
    virtual bool IsCueable() = 0;
    virtual bool IsFile() = 0;
    // The item as a file item, or null; valid while the caller holds the item.
    virtual IFilePlaylistItem* AsFile() = 0;
    virtual bool IsDynamicContent() = 0;
    // Re-reads the durations of the file items in the item; whether any changed.
    virtual bool UpdateDynamicContent() = 0;
    virtual TSetOfByte GetRegions(std::uint8_t iDefault) = 0;
    virtual Ref<IActionList> GetStartActions() = 0;
    virtual Ref<IActionList> GetStopActions() = 0;

    // Playable items (else "Item is not playable"; GetPadding and GetSnapshotPadding give 0).
    virtual double GetFadeDuration() = 0;
    virtual void SetFadeDuration(double iValue) = 0;
    virtual double GetAmplification() = 0;
    virtual void SetAmplification(double iValue) = 0;
    virtual double GetPadding() = 0;
    virtual void SetPadding(double iValue) = 0;
    virtual Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) = 0;

    // Cueable items (else "Item is not cueable").
    virtual double GetCuePosition(TCuePositionType iType) = 0;
    virtual void SetCuePosition(TCuePositionType iType, double iValue) = 0;
    virtual double GetEffectiveCuePosition(TCuePositionType iType) = 0;
    virtual TCuePositions GetEffectiveCuePositions() = 0;
    virtual Ref<ICueData> GetCueData() = 0;
    virtual double GetPitch() = 0;
    virtual void SetPitch(double iValue) = 0;
    virtual double GetTempo() = 0;
    virtual void SetTempo(double iValue) = 0;
    virtual double GetFadeEnd() = 0;
    virtual Ref<IEnvelope> GetVolumeEnvelope() = 0;
    // "Item does not support auto cue" unless the kind searches cue positions itself.
    virtual void AutoSearchPosition(TCuePositionType iType) = 0;
    virtual void AutoSearchPositions(const TCuePositionTypes& iTypes) = 0;

    // The mix values AutoMix may put back.
    virtual bool HasSnapshot() = 0;
    virtual void CreateSnapshot(bool iForce) = 0;
    virtual void DeleteSnapshot() = 0;
    virtual void RevertSnapshot() = 0;
    virtual double GetSnapshotCuePosition(TCuePositionType iType) = 0;
    virtual double GetSnapshotPadding() = 0;
    virtual Ref<IEnvelope> GetSnapshotVolumeEnvelope() = 0;
    virtual bool GetAutoMixLocked() = 0;
    virtual void SetAutoMixLocked(bool iValue) = 0;
};

// Every item that produces audio (fade, amplification and padding are its own).
class IPlayablePlaylistItem : public virtual IPlaylistItem {};
