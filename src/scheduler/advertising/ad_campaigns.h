#pragma once
// A campaign says when one spot (a database item) goes on air: in which blocks of which hours
// on which weekdays, or on which calendar dates, for which stations and regions, within which
// validity period, at which position and priority in the block, and with which reminder spot.
//
// The campaign document (GET "/campaigns" answers an array of them with "Item", PUT
// "/items/<id>/campaigns" takes one without): "Description", "Position" ("Anywhere",
// "Beginning", "End"), "Priority", "Reminder" (when set), "NotBefore"/"NotAfter"
// ("yyyy-mm-ddThh:nn:ss", when set), "Enabled", "Stations" (texts), "Regions" (1..255,
// ascending) and "Entries": objects {"Weekday", "Hour", "Block"}. A weekly booking has the
// weekday 1..7 (Monday first); a date booking puts the day number of its date (days since
// 1899-12-30, 45292 is 2024-01-01) in "Weekday". Reading drops hours outside 0..23, blocks
// outside 1..128 and regions outside 1..255; a number beyond 32 bits raises ERangeError.
//
// Each user owns its objects; no locking.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "classes/system/date_time.h"
#include "classes/texts/byte_set.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class IPersistentObject;
class TDBAccess;

// A booking on one calendar date.
struct TDBCampaignExtEntry {
    TDateTime Day = 0;  // a whole day number
    int Hour = 0;       // 0..23
    int Block = 1;      // 1..128

    bool operator==(const TDBCampaignExtEntry&) const = default;
};
using TDBCampaignExtEntries = std::vector<TDBCampaignExtEntry>;

// The date bookings by day, hour and block, for the scheduler's look-up.
class TDBExtEntriesDict {
public:
    // Clears everything, then books each entry.
    void SetEntries(const TDBCampaignExtEntries& iEntries);
    // One element per booked block, by day, hour and block.
    TDBCampaignExtEntries GetEntries() const;
    bool HasEntry(TDateTime iDay, int iHour, int iBlock) const;
    // True books the block; false removes it (its day and hour stay, maybe empty).
    void SetEntry(TDateTime iDay, int iHour, int iBlock, bool iValue);
    void Clear() { fDays.clear(); }

private:
    // Day (compared exactly), hour, booked blocks.
    std::map<TDateTime, std::map<int, std::map<int, bool>>> fDays;
};

class TDBCampaign {
public:
    static constexpr int kMaxBlock = 128;

    // iDatabase is not kept (the campaign's items are plain IDs).
    explicit TDBCampaign(TDBAccess* iDatabase = nullptr);

    // Copies everything, "Item" included, through the document.
    void Assign(const TDBCampaign& iOther);
    // The campaign document; "Item" only with iWithItem.
    Ref<IPersistentObject> Save(bool iWithItem) const;
    // Replaces every field; see the header's comment for what is dropped and what raises.
    void Load(IPersistentObject* iValue);

    // The weekly booking; false without error for a weekday outside 1..7, an hour outside
    // 0..23 or a block outside 1..128.
    bool HasEntry(int iWeekday, int iHour, int iBlock) const;
    bool GetEntry(int iWeekday, int iHour, int iBlock) const { return HasEntry(iWeekday, iHour, iBlock); }
    // ERangeError outside those ranges.
    void SetEntry(int iWeekday, int iHour, int iBlock, bool iValue);
    // A date booking of the day (a whole day number), hour and block.
    bool HasExtEntry(TDateTime iDay, int iHour, int iBlock) const { return fExtEntriesCache.HasEntry(iDay, iHour, iBlock); }
    const TDBCampaignExtEntries& GetExtEntries() const { return fExtEntries; }
    // Stores the bookings in their order and rebuilds the look-up.
    void SetExtEntries(const TDBCampaignExtEntries& iValue);
    // Whether the station list names iStation, in any letter case.
    bool HasStation(const QString& iStation) const;

    QString Item;
    QString Description;
    DBCampaign::TDBCampaignPosition Position = DBCampaign::cpAnywhere;
    std::int32_t Priority = 0;  // lower numbers first among equal positions
    QString Reminder;           // item ID of a reminder spot after all main spots; empty: none
    TDateTime NotBefore = 0;    // 0: no start
    TDateTime NotAfter = 0;     // exclusive; 0: no end
    bool Enabled = true;
    QStringList Stations;
    TSetOfByte Regions;         // 1..255

private:
    static std::size_t EntryIndex(int iWeekday, int iHour, int iBlock);

    std::bitset<7 * 24 * kMaxBlock> fEntries;
    TDBCampaignExtEntries fExtEntries;
    TDBExtEntriesDict fExtEntriesCache;
};

// The campaigns of a station, owned by the list, in the order they were read.
using TDBCampaignList = std::vector<std::unique_ptr<TDBCampaign>>;
