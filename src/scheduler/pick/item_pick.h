#pragma once
// The pick of one item from a library folder for one hour slot: every song, fill and transition
// a scheduler run places comes from here. The folder's selection mode decides how: random,
// rotation (the least recently used) and advanced rotation (the folder's own order, on from the
// position it stopped at) take an item without any check; smart selection weighs every item
// against the hard filters (type, artist, duration, restrictions, attribute values), the soft
// attribute filters, the item, artist and title separations and a random variance. The pick
// also yields the opener and closer of the item or of its folder.
//
// A failing pick never raises: it hands back an error item with the reason, and no opener or
// closer. Every decision goes to the run's log. The pick records no use: the caller does that
// when it places the item (TUsageHistory::UpdateItemStatistics). It changes only the advanced
// rotation's position, the soft filters' history and the random sequence.
//
// Works in the caller's thread, on the run's folder data, history, log and random source.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "classes/system/date_time.h"
#include "scheduler/pick/soft_filters.h"

#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <cstdint>
#include <utility>
#include <vector>

class IInstanceData;
class IPlaylistItem;
class IProgressIndicator;
class TDBItemCache;
class TFolderCacheEntry;
class TItemCacheEntry;
class TSchedulerFolders;
class TSchedulerLog;
class TSchedulerRandom;
class TUsageHistory;
struct TDBSchedulerSettings;

// What one pick asks for. Only smart selection looks past Folder and Recursive.
struct TItemPickRequest {
    QString Folder;  // must not be empty
    bool Recursive = false;
    SendalonTypes::TPlaylistItemType ItemType = SendalonTypes::pitUnknown;  // pitUnknown: any
    // "name=value" lines, all of which must hold. The value may start with "!" (the test
    // inverted), then with "~" (a regular expression found anywhere; else the exact text), and
    // its variables are expanded at the slot's time.
    QStringList Attributes;
    TSoftAttributeFilters SoftAttributes;
    QString Artist;  // with ForceArtist the item's artist must be exactly this
    bool ForceArtist = false;
    double MinDuration = 0, MaxDuration = 0;  // seconds of effective playback; 0: no bound
    TDateTime Slot = 0;  // 0: no restriction check
};

struct TItemPickResult {
    Ref<IPlaylistItem> Item;  // a copy, or an error item
    Ref<IPlaylistItem> Opener, Closer;  // copies, or null
    bool Picked = false;
};

class TItemPicker {
public:
    // iInstance makes error items and expands variables; iItemCache hands out openers and
    // closers. All are the run's and outlive the picker.
    TItemPicker(IInstanceData* iInstance, TSchedulerFolders& iFolders, TUsageHistory& iHistory, TSchedulerLog& iLog,
                TSchedulerRandom& iRandom, TDBItemCache& iItemCache);

    TItemPickResult PickFromFolder(const TItemPickRequest& iRequest, IProgressIndicator* iProgress = nullptr);
    // The folder's newest item (by its creation) with the folder's opener and closer; it
    // consults no use and no filter and writes no pick lines.
    TItemPickResult PickMostRecentFromFolder(const QString& iFolder, bool iRecursive,
                                             IProgressIndicator* iProgress = nullptr);

    // Lives for the run, across its hours.
    TSoftAttributeFilterHistory& SoftAttributeFilterHistory() { return fSoftAttributeFilterHistory; }
    // How many items the last smart pick examined, over all its searches (0 for other modes).
    int LastExamined() const { return fLastExamined; }

private:
    TItemCacheEntry* SelectSmart(TFolderCacheEntry& iFolder, const TItemPickRequest& iRequest);
    std::vector<TSoftAttributeFilterInfo> ChooseSoftFilterValues(const TSoftAttributeFilters& iFilters);
    bool HardAttributesMatch(TItemCacheEntry& iEntry, const TItemPickRequest& iRequest);
    // Adds the separation penalties of the entry to ioTotal; the track's own part in oTrack.
    void SeparationPenalties(TItemCacheEntry& iEntry, const TDBSchedulerSettings& iSettings, TDateTime iSlot,
                             int& oTrack, int& ioTotal);
    void AddOpenersAndClosers(TItemCacheEntry& iEntry, TFolderCacheEntry& iFolder, const TItemPickRequest& iRequest,
                              TItemPickResult& ioResult);
    QString FolderCaption(const QString& iID) const;
    // The number of the entry's value of the soft filters' attribute iAttribute (named iName),
    // read once per run and item.
    int SoftAttributeValue(TItemCacheEntry& iEntry, int iAttribute, const QString& iName);
    int SoftAttributeNumber(const QString& iName);
    // Whether no penalty of an item can overflow in this pick and none is negative, so that an
    // item whose soft penalty alone exceeds the smallest total cannot matter.
    bool PenaltiesBounded(const TDBSchedulerSettings& iSettings,
                          const std::vector<TSoftAttributeFilterInfo>& iInfos) const;

    IInstanceData* fInstance;
    TSchedulerFolders& fFolders;
    TUsageHistory& fHistory;
    TSchedulerLog& fLog;
    TSchedulerRandom& fRandom;
    TDBItemCache& fItemCache;
    TSoftAttributeFilterHistory fSoftAttributeFilterHistory;
    bool fHeard = true;
    int fLastExamined = 0;
    // The soft filters' attributes of the run's items, read once per run and item (the run's items
    // never change: picks hand out copies; reading an attribute by name searches the item's list)
    // and compared by number: every attribute and every value of one attribute is numbered.
    struct TSoftAttribute {
        QHash<QString, int> Numbers;
        std::vector<QString> Values;
        int Number(const QString& iValue);
    };
    QHash<QString, int> fSoftAttributeNumbers;
    std::vector<TSoftAttribute> fSoftAttributes;
    const std::uint64_t fNumbering;  // what items' soft attribute values belong to
};
