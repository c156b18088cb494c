#pragma once
// The folders one scheduler run picks from: each folder's items as loaded from the library for
// the run's station and reference slot, with the scheduling fields of every item (its folders,
// dates, last use and restrictions), the settings in force for the folder, its opener and
// closer, and the two orders the picks walk: Items (least recently used first; ties in random
// order) and SortedItems (the advanced rotation's order). Everything lives for the run; nothing
// is kept across runs. Each item exists once per run however many loaded folders hold it.
//
// The run's folder tree is read once when the object is made. The database is reached only
// through the access client, in the caller's thread.
#include "classes/model/interface.h"
#include "classes/system/date_time.h"
#include "dbclient/access/db_tools.h"
#include "scheduler/settings/scheduler_settings.h"

#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class IPlaylistItem;
class IProgressIndicator;
class IStrings;
class TDBAccess;
class TDBItemCache;
class TSchedulerLog;
class TFolderCacheEntry;

// 9999-12-31 23:59:59.999: no end.
extern const TDateTime kSchedulerMaxDateTime;

// The values of an alternative-artist or alternative-title attribute: the text split at ";" and
// at CR LF, empty parts dropped, each part trimmed (a part of blanks stays, empty).
QStringList SplitAlternativeValues(const QString& iText);

// Allowed hours of a week: row 0 is Monday, the column the hour; true = allowed.
class TWeekdayHourFilter {
public:
    TWeekdayHourFilter() { fAllowed.fill(true); }
    // 24 characters per weekday from Monday, hour 0 first; "1" allows, any other character
    // forbids; hours past the end of the text stay allowed.
    static TWeekdayHourFilter FromText(const QString& iText);
    // iWeekday 0 = Monday .. 6 = Sunday.
    bool IsAllowed(int iWeekday, int iHour) const { return fAllowed[std::size_t(iWeekday * 24 + iHour)]; }
    // Where IsAllowed looks, for a prefetch.
    const void* AddressOf(int iWeekday, int iHour) const { return &fAllowed[std::size_t(iWeekday * 24 + iHour)]; }
    // The weekday and hour of a point in time.
    bool IsAllowedAt(TDateTime iSlot) const;

private:
    std::array<bool, 7 * 24> fAllowed;
};

// A numbering of names or values that items keep (a usage history's, an item picker's): never
// 0, and no two in one process alike, so an item can tell whose numbers it holds.
inline std::uint64_t NewItemNumbering()
{
    static std::atomic<std::uint64_t> last {0};
    return ++last;
}

// One library item of the run, shared by every folder entry that holds it.
class TItemCacheEntry {
public:
    QString ID;  // the item's database ID
    // As built from its document; never changed (picks hand out copies).
    Ref<IPlaylistItem> Item;
    // What a smart pick reads of every item it weighs comes first, in as few cache lines as can
    // be: the numbers of its soft filter attributes' values in the item picker
    // numbering SoftAttributeValuesOf, by the picker's attribute number (-1: not read yet; attributes
    // past the first few in MoreSoftAttributeValues), its last use and its date restrictions.
    static constexpr int kInlineSoftAttributes = 4;
    std::uint64_t SoftAttributeValuesOf = 0;
    std::array<int, kInlineSoftAttributes> SoftAttributeValues {};
    TDateTime LastUse = 0;  // the last slot it was scheduled in; 0 = never
    TDateTime RestrictionNotBefore = 0;  // 0: none
    TDateTime RestrictionNotAfter = kSchedulerMaxDateTime;
    // The numbers of its artist identity's names and of its title keys in the usage history's
    // numbering KeysOf, made on first use (another history makes them again).
    std::uint64_t KeysOf = 0;
    bool HasArtistKeys = false, HasTitleKeys = false;
    std::vector<int> ArtistKeys, TitleKeys;
    std::vector<int> MoreSoftAttributeValues;
    // The item's artist identity, made on first use by the usage history (of numbering KeysOf,
    // like the keys: another history makes it again by its own separators and groups).
    bool HasArtistGroups = false;
    QStringList ArtistGroups;
    QStringList Folders;  // IDs of every folder the item is filed in
    TDateTime Created = 0, Updated = 0;
    TDateTime LastPlayed = 0;  // kept, not consulted
    TWeekdayHourFilter RestrictionHours;
    // Every loaded folder entry whose Items hold this entry, once each.
    std::vector<TFolderCacheEntry*> InFolders;
    QStringList AlternativeArtists, AlternativeTitles;

    void AddInFolder(TFolderCacheEntry* iFolder);
    // Whether the item is filed in that folder (IDs compare exactly).
    bool IsContainedInFolder(const QString& iFolder) const { return Folders.contains(iFolder); }
};

// One loaded folder, by ID and recursion.
class TFolderCacheEntry {
public:
    QString ID;
    bool Recursive = false;
    std::vector<TItemCacheEntry*> Items;
    std::vector<TItemCacheEntry*> SortedItems;
    TItemCacheEntry* MostRecentItem = nullptr;  // latest Created; none when no item has one
    Ref<IPlaylistItem> Opener, Closer;
    TDBSchedulerSettings SchedulerSettings;
    DBTypes::TDBAdvancedRotationSortOrder AdvancedRotationSortOrder = DBTypes::soID;
    QString AdvancedRotationSortOrderAttribute;
    int AdvancedRotationNextIndex = 0;
    int OriginalAdvancedRotationNextIndex = 0;

    // Moves the entry to the end of Items (it was just used); nothing when it is not there.
    void MoveToEnd(TItemCacheEntry* iItem);
};

// The order of the advanced rotation: true when iA sorts before iB. Texts compare naturally
// (digit runs by value, letters without case); an item that is not a file sorts before a file
// by the two file-name orders, and two such items are equal.
bool AdvancedRotationLess(DBTypes::TDBAdvancedRotationSortOrder iOrder, const QString& iAttribute, TItemCacheEntry* iA,
                          TItemCacheEntry* iB);

class TSchedulerRandom;

class TSchedulerFolders {
public:
    // Reads the folder tree. iItemCache hands out openers and closers (its handler of items that
    // cannot be loaded decides what stands in for them); iRandom orders equally used items.
    TSchedulerFolders(TDBAccess* iAccess, const QString& iStation, TDateTime iReferenceSlot, const TSchedulerRunConfig& iConfig,
                      TSchedulerLog& iLog, TSchedulerRandom& iRandom, TDBItemCache& iItemCache);
    ~TSchedulerFolders();

    // The entry of the folder, loaded on first use; never null. Failures of the database pass
    // on. iProgress may be null.
    TFolderCacheEntry* LoadFolder(const QString& iFolder, bool iRecursive, IProgressIndicator* iProgress);
    // The folder's configuration for the station, read once per run.
    Ref<IStrings> GetFolderConfig(const QString& iFolder);
    // Writes the changed advanced-rotation positions back, once per run; later calls do nothing.
    void FlushStatistics();

    // The run's entry of a library item, or null.
    TItemCacheEntry* FindItem(const QString& iID) const;
    // Records that the item was scheduled in iSlot: its last use, and its place at the end of
    // every loaded folder that holds it. Nothing for an item the run has not loaded.
    void MarkUsed(const QString& iID, TDateTime iSlot);
    // The folder's display name ("?" when the tree does not know it).
    QString FolderName(const QString& iID) const;
    TDBFolderTreeNode* FolderTree() const { return fFolderTree.get(); }
    const TSchedulerRunConfig& Config() const { return fConfig; }
    TDateTime ReferenceSlot() const { return fReferenceSlot; }
    QString Station() const { return fStation; }
    TDBAccess* Access() const { return fAccess; }

private:
    TDBAccess* fAccess;
    QString fStation;
    TDateTime fReferenceSlot;
    TSchedulerRunConfig fConfig;
    TSchedulerLog& fLog;
    TSchedulerRandom& fRandom;
    TDBItemCache& fItemCache;
    std::unique_ptr<TDBFolderTreeNode> fFolderTree;
    std::array<std::map<QString, std::unique_ptr<TFolderCacheEntry>>, 2> fFolderCache;  // by recursion
    QHash<QString, TItemCacheEntry*> fItemIndex;
    std::vector<std::unique_ptr<TItemCacheEntry>> fItems;
    std::map<QString, Ref<IStrings>> fFolderConfigCache;
    bool fStatisticsFlushed = false;
};
