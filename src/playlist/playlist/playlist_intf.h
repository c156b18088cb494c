#pragma once
#include "classes/system/date_time.h"  // TDateTime
// The playlist as the rest of the system sees it: a list of items, each with the metadata of its
// position, that re-times itself after every change.
#include "classes/lists/serializable_list.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

class IAutoMixRuleList;
class IPlaylistItem;
class IPlaylistItemMetadata;
class IProgressIndicator;
class IStrings;

inline constexpr QUuid IID_IPlaylist{0x3C4D2A71, 0x9E5B, 0x4F08, 0xA2, 0x6D, 0x51, 0x7B, 0x0E, 0x93, 0xC4, 0x2F};

// Whether and from where an item is playing, as a playlist asks its owner. The base playlist
// knows no players and reports all zeroes.
#pragma pack(push, 1)
struct TItemPlaybackInfo {
    bool IsPlaying = false;
    double Position = 0;       // seconds
    double StartPosition = 0;  // seconds
    TDateTime StartTime = 0;
};
#pragma pack(pop)

class IPlaylist : public virtual ISerializableList {
public:
    // EArgumentOutOfRangeException for a bad index.
    virtual Ref<IPlaylistItem> GetItem(int iIndex) = 0;
    virtual Ref<IPlaylistItemMetadata> GetMetadata(int iIndex) = 0;
    // Null when the item is not in the list.
    virtual Ref<IPlaylistItemMetadata> GetMetadataOfItem(IPlaylistItem* iItem) = 0;
    virtual TItemPlaybackInfo GetItemPlaybackInfo(int iIndex) = 0;
    // Leading positions played or skipped.
    virtual int GetHistoryCount() = 0;
    virtual double GetDuration() = 0;
    virtual double GetEffectiveDuration() = 0;
    virtual double GetActiveDuration() = 0;
    // Drops the positions a clock time has already passed.
    virtual void SkipToTime(TDateTime iTime) = 0;
    // Null for the last item and for an item not in the list.
    virtual Ref<IPlaylistItem> GetNext(IPlaylistItem* iItem) = 0;
    virtual TDateTime GetStartTime(int iIndex, int iType) = 0;
    virtual TDateTime GetBaseTime() = 0;
    virtual void SetBaseTime(TDateTime iValue) = 0;
    virtual TDateTime GetBacktimingBaseTime() = 0;
    virtual TDateTime GetEndTime() = 0;
    virtual int GetErrorCount() = 0;
    virtual int GetUnderrunCount() = 0;
    virtual int IndexOfUniqueID(const QString& iID) = 0;
    virtual QString GetTitle() = 0;
    virtual void SetTitle(const QString& iValue) = 0;
    // Whether an item's "$PLAYLISTSLOT" attribute names this slot.
    virtual bool ContainsSlot(TDateTime iSlot) = 0;
    virtual bool GetAutoAutoMix() = 0;
    virtual void SetAutoAutoMix(bool iValue) = 0;
    virtual int GetRemainingCount() = 0;
    // Seconds from now (or from the anchor) to the end; -1 when it cannot be calculated.
    virtual double GetRemainingDuration() = 0;
    // Runs the timing pass now.
    virtual void UpdateBacktiming() = 0;
    // Moves unfixed items until the fixed times are met as well as the list allows.
    virtual void BalanceFixTimes() = 0;
    virtual TDateTime GetNextFixedTime() = 0;
    virtual Ref<IPlaylistItem> GetNextFixedTimeItem() = 0;

    // AutoMix with the playlist's own rules (GetAutoMixRules).
    virtual void AutoMix() = 0;
    // Puts every item that is not AutoMix-locked back to its snapshot, then runs the rules
    // over each neighbouring pair of which neither item is locked. A null rule list only
    // reverts.
    virtual void AutoMixWithRules(IAutoMixRuleList* iRules) = 0;
    // Every item checks itself (its audio is opened without the playlist's lock); the positions
    // of the failing items get pisfError, the others lose it. iMessages (may be null) receives
    // "summary: message" per failure; iProgressIndicator may be null. The number of failures.
    virtual int ErrorCheck(IStrings* iMessages, IProgressIndicator* iProgressIndicator) = 0;
    // The item's message, empty when it passes; its position's pisfError follows it.
    virtual QString ErrorCheckItem(int iIndex) = 0;
    // Refreshes the dynamic items (all items with iAllItems) without the playlist's lock, then
    // reports the changed ones still in the list. Always false.
    virtual bool HandleDynamicContent(bool iAllItems) = 0;
};
