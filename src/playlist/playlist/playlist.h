#pragma once
// The playlist: items with the metadata of their positions, re-timed after every change.
//
// Every change of the list, of an item in it or of a position's state ends in the outermost
// update, which runs the timing pass on the changing thread with the lock held and then posts
// one MSG_PLAYLIST_CHANGE. The pass reads figures that the playlist copied from each item when
// that item last changed, so a one-item edit costs one item's getters plus one sweep of plain
// data, and the on-air playlist never waits on an item's lock-taking getters for the others.
//
// Thread rules: one recursive mutex (the list's) guards the playlist, the metadata and the items
// it owns. Do... operations expect the caller to hold it.
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QHash>

#include <memory>
#include <vector>

class TPlaylistTiming;
struct TTimingResult;

class TPlaylist : public TSerializableList, public virtual IPlaylist {
    SENDALON_CLASS(TPlaylist, TSerializableList)
public:
    // Change details of the playlist's own.
    static constexpr std::uint32_t cdPLContents = 0x1;      // insert, delete, move
    static constexpr std::uint32_t cdPLTiming = 0x8;        // the timing pass ran
    static constexpr std::uint32_t cdPLAutoAutoMix = 0x400;

    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TPlaylist>& f);

    explicit TPlaylist(IInstanceData* iInstance, bool iOwnsObjects = true);

    // IPlaylist
    Ref<IPlaylistItem> GetItem(int iIndex) override;
    Ref<IPlaylistItemMetadata> GetMetadata(int iIndex) override;
    Ref<IPlaylistItemMetadata> GetMetadataOfItem(IPlaylistItem* iItem) override;
    TItemPlaybackInfo GetItemPlaybackInfo(int iIndex) override;
    int GetHistoryCount() override;
    double GetDuration() override;
    double GetEffectiveDuration() override;
    double GetActiveDuration() override;
    void SkipToTime(TDateTime iTime) override;
    Ref<IPlaylistItem> GetNext(IPlaylistItem* iItem) override;
    TDateTime GetStartTime(int iIndex, int iType) override;
    TDateTime GetBaseTime() override;
    void SetBaseTime(TDateTime iValue) override;
    TDateTime GetBacktimingBaseTime() override;
    TDateTime GetEndTime() override;
    int GetErrorCount() override;
    int GetUnderrunCount() override;
    int IndexOfUniqueID(const QString& iID) override;
    QString GetTitle() override;
    void SetTitle(const QString& iValue) override;
    bool ContainsSlot(TDateTime iSlot) override;
    bool GetAutoAutoMix() override;
    void SetAutoAutoMix(bool iValue) override;
    int GetRemainingCount() override;
    double GetRemainingDuration() override;
    void UpdateBacktiming() override;
    void BalanceFixTimes() override;
    TDateTime GetNextFixedTime() override;
    Ref<IPlaylistItem> GetNextFixedTimeItem() override;
    // AutoMix, the error check and dynamic content (playlist_maintenance.cpp).
    void AutoMix() override;
    void AutoMixWithRules(IAutoMixRuleList* iRules) override;
    int ErrorCheck(IStrings* iMessages, IProgressIndicator* iProgressIndicator) override;
    QString ErrorCheckItem(int iIndex) override;
    bool HandleDynamicContent(bool iAllItems) override;

    // Every item's regions together.
    TSetOfByte GetRegions(std::uint8_t iDefault);
    // Each item's own walk, in order, under the read lock.
    void Traverse(const TItemCallback& iCallback);
    void TraverseEx(const TItemCallback& iBeforeCallback, const TItemCallback& iAfterCallback, const TSetOfByte& iRegions);
    // Positions anywhere in the list that were played or skipped.
    int GetTotalHistoryCount();
    Ref<IPlaylistItemMetadata> GetPlaylistItemMetadata(int iIndex);
    // The caller holds the lock; the index is not checked.
    IPlaylistItem* DoGetPlaylistItem(int iIndex) const;
    TPlaylistItemMetadata* DoGetPlaylistItemMetadata(int iIndex) const;

protected:
    ~TPlaylist() override;

    // What the playing state of a position is; nothing is playing in a plain playlist.
    virtual void DoGetItemPlaybackInfo(int iIndex, TItemPlaybackInfo& oInfo);
    // The timing pass; the lock is held.
    virtual void DoCalculateTiming(TDateTime iBaseTime);
    // tfHardFixedWait, tfSoftFixedWait, tfRecordRemaining.
    virtual int GetTimingFlags();
    virtual TDateTime GetTimingBaseTime();
    virtual bool IsExcludedFromTiming(IPlaylistItem* iItem);
    virtual bool DoGetAutoAutoMix();
    // The rules AutoMix runs: a copy of the instance's list (null when it has none).
    virtual Ref<IAutoMixRuleList> GetAutoMixRules();
    // Whether AutoMix leaves the item at iIndex as it is (neither reverted nor mixed); the lock
    // is held. Here: the item is AutoMix-locked.
    virtual bool IsKeptByAutoMix(int iIndex);
    // A refreshed dynamic item at iIndex; the lock is held. Nothing here.
    virtual void DoDynamicContentChanged(int iIndex);

    void IncUpdateState() override;
    void DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void ReserveItems(int iCount) override;
    Ref<IInterface> CreateItemMetadata(IInterface* iItem) override;
    void QueueItemChange(TObjectID iObjectID, std::uint32_t iDetails) override;
    void QueueItemMetadataChange(TObjectID iItemID, std::uint32_t iDetails, bool iBroadcast) override;
    void DoItemLoaded(ISerializable* iItem, ISerializableListMetadata* iMetadata) override;
    // An item element named other than "PlaylistItem" names its class; former class names of
    // older files are translated (playlist/item/item_class_names.h).
    QString GetClassNameFromXML(ISXMLNode* iNode) override;
    void TranslateClassName(QString& ioClassName) override;
    // Besides the object forms, the local files of the file items as a file drop and their
    // export names as "FileNameMapW"; a file drop pastes as the imported files
    // (playlist_clipboard.cpp).
    void DoCopyToClipboard() override;
    bool DoPasteFromClipboard(IProgressIndicator* iProgressIndicator) override;
public:
    bool CanPasteFromClipboard() override;
protected:

    // A unique ID for the position when it has none or shares one with another position.
    void EnsureUniqueID(TPlaylistItemMetadata& ioMetadata);
    // Reads every item's figures again at the next pass.
    void InvalidateAllTimingData();
    // Reads this position's figures again at the next pass.
    void InvalidateTimingData(TPlaylistItemMetadata& ioMetadata);

private:
    class THost;
    friend class THost;

    // The metadata of every position with current figures; the lock is held.
    const std::vector<TPlaylistItemMetadata*>& TimingRows();
    static void ReadTimingData(TPlaylistItemMetadata& ioMetadata);
    // Untimed and not yet played: balancing may move it.
    static bool IsFloatable(const TPlaylistItemMetadata& iMetadata);
    void ApplyResult(const TTimingResult& iResult);

    QString fTitle;
    TDateTime fBaseTime = 0;
    double fDuration = 0;
    double fActiveDuration = 0;
    double fEffectiveDuration = 0;
    TDateTime fBacktimingBaseTime = 0;
    TDateTime fEndTime = 0;
    int fRemainingCount = 0;
    double fRemainingDuration = 0;
    TDateTime fNextFixedTime = -1;
    Ref<IPlaylistItem> fNextFixedTimeItem;
    int fErrorCount = 0;
    int fUnderrunCount = 0;
    bool fAutoAutoMix = false;

    std::unique_ptr<TPlaylistTiming> fTiming;
    std::vector<TPlaylistItemMetadata*> fRows;
    // Positions whose figures are out of date. A pass after a one-item edit reads that item and
    // leaves the other positions' objects alone. Only trusted while fScanAllRows is false: a
    // deleted position may still be listed here, and is then never looked at.
    std::vector<TPlaylistItemMetadata*> fStaleRows;
    bool fScanAllRows = true;
    std::vector<int> fChangedRows;
    QHash<TObjectID, TPlaylistItemMetadata*> fMetadataOfItem;  // item object ID -> its position's metadata
    QHash<QString, TPlaylistItemMetadata*> fUniqueIDs;        // checked against the metadata when used
};

// A playlist for work in progress (imports, pasting, mixing): no queue, no timing.
class TTemporaryPlaylist : public TPlaylist {
    SENDALON_CLASS(TTemporaryPlaylist, TPlaylist)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TTemporaryPlaylist(IInstanceData* iInstance, bool iOwnsObjects = true);

protected:
    ~TTemporaryPlaylist() override;
    void DoCalculateTiming(TDateTime iBaseTime) override;
};
