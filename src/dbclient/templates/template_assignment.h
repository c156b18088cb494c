#pragma once
// Which hour, music or transition template applies to a date and hour. A station keeps one
// assignment table per kind of template and sub-playlist: for each of the 37 assignment
// conditions, each weekday and each hour of the day, a template ID or nothing. Several
// conditions hold for one day at once (a default day in an odd calendar week, the second Monday
// of its month, week 3 of a 4-week cycle, inside season 2); the strongest condition whose cell
// is set decides, in this order from strongest to weakest:
//   special (when the caller asks for it); the week cycles, longer cycles first (week 6 of 6
//   down to week 1 of 2); the n-th weekday of the month; odd week, even week; seasons 8 down to
//   1; default.
// An empty cell never blocks a weaker condition.
//
// Calendar facts are taken from dates alone: ISO weeks, weekdays and the week count from the
// reference date never look at a local date-time, so a day on which the clocks change is a day
// like any other.
//
// Stored form (the body of "/templates/<kind>/assignment/<sub-playlist>"): an array with one
// object per set cell, conditions in their order, then weekdays, then hours:
//   [{"Condition": "Default", "Day": 1, "Hour": 7, "Template": "12"},
//    {"Condition": "Week2of2", "Day": 1, "Hour": 7, "Template": "14"}]
// Everything here is a free function or a plain value; nothing keeps state.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "db/types/db_types.h"

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <array>
#include <cstddef>
#include <vector>

class IPersistentArray;
class ISystemLog;

inline constexpr int kAssignmentConditionCount = 37;
inline constexpr int kAssignmentDayCount = 7;
inline constexpr int kAssignmentHourCount = 24;

// Template IDs (as text; empty: none) by condition, weekday (1 = Monday .. 7 = Sunday) and hour
// (0 .. 23). A plain value: copies own their texts.
class TAssignmentArray {
public:
    // ERangeError for a weekday or hour outside its range.
    QString& Cell(DBTypes::TDBTemplateAssignmentCondition iCondition, int iDay, int iHour);
    const QString& Cell(DBTypes::TDBTemplateAssignmentCondition iCondition, int iDay, int iHour) const;
    void Clear();
    // No cell set.
    bool IsEmpty() const;
    bool operator==(const TAssignmentArray&) const = default;

private:
    static std::size_t Index(DBTypes::TDBTemplateAssignmentCondition iCondition, int iDay, int iHour);

    std::array<QString, std::size_t(kAssignmentConditionCount * kAssignmentDayCount * kAssignmentHourCount)> fCells;
};

// The group the editors file a condition under.
DBTypes::TDBTemplateAssignmentConditionGroup AssignmentConditionGroup(DBTypes::TDBTemplateAssignmentCondition iCondition);
// What the editors call a condition: a season by its name when it has one, any other condition
// (and a season without a name) by its translated caption.
QString AssignmentConditionCaption(DBTypes::TDBTemplateAssignmentCondition iCondition, const TDBSeasonConfigArray& iSeasons);

// Replaces ioTable's content by the stored form iDocument (null: an empty table). Entries are
// read in order, a later one for the same cell winning. An entry is skipped when its weekday or
// hour is out of range ("Day" missing counts as 0, "Hour" missing as -1), and, with a warning to
// iLog (may be null) naming the key, when its "Condition" is no condition key (keys compare
// exactly; a missing one is an empty key) or the entry is no object: a key this system does not
// know must not take over the default cell. ERangeError when "Day" or "Hour" does not fit a
// 32-bit integer.
void LoadTemplateAssignment(IPersistentArray* iDocument, TAssignmentArray& ioTable, ISystemLog* iLog);
// The stored form of iTable; nothing for empty cells.
Ref<IPersistentArray> SaveTemplateAssignment(const TAssignmentArray& iTable);

// The conditions the calendar sets for iDate: default, even or odd ISO week, the n-th weekday
// of the month (days 1-7 the first, ..., 29-31 the fifth), and one week of each cycle of 2 to 6
// weeks. Cycles are counted in whole weeks from iWeekReference (week 1 of every cycle starts
// there), with floor division, so a day before the reference is in exactly one week of each
// cycle and the cycles run on across the reference without a seam. An invalid reference counts
// from the zero date of stored date-times, 1899-12-30. Neither seasons nor special are set
// here. An invalid iDate: no condition.
DBTypes::TDBTemplateAssignmentConditions GetAssignmentConditions(const QDate& iWeekReference, const QDate& iDate);

// The numbers (1 to 8, ascending) of the seasons that contain iDate.
std::vector<int> GetActiveSeasons(const TDBSeasonConfigArray& iSeasons, const QDate& iDate);

// The template of the hour of iDateTime (the date and hour its fields show, whatever its time
// zone, also for the hour a local clock skips): the conditions of its date, its active seasons
// and, with iIncludeSpecial, special, walked from the strongest down; the first whose cell for
// that weekday and hour is set. Empty when none is, or iDateTime has no valid date and time.
QString GetAssignedTemplate(const TAssignmentArray& iTable, const TDBSeasonConfigArray& iSeasons, bool iIncludeSpecial,
                            const QDate& iWeekReference, const QDateTime& iDateTime);
