/*
 * Keeps a table of template IDs by condition, weekday and hour, converts it to and from its stored
 * array, and picks the template for a given moment. The lookup first collects the conditions that
 * hold for the date, from the calendar, the active seasons and the caller's special flag, then
 * walks them from the highest enum value down until a cell is filled. The numeric order of the
 * conditions therefore carries meaning throughout: it is the table index, the order of saving and
 * the order of precedence.
 */
#include "dbclient/templates/template_assignment.h"

#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/model/instance_data.h"
#include "classes/texts/value_text.h"

#include <QtCore/QTime>

#include <cstdint>
#include <limits>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace DBTypes;

namespace {

const QString kAssignmentConditionMember = u"Condition"_s;
const QString kAssignmentDayMember = u"Day"_s;
const QString kAssignmentHourMember = u"Hour"_s;
const QString kAssignmentTemplateMember = u"Template"_s;

// Where week 1 of every cycle starts when the caller has no reference date: day 0 of the
// stored date-times.
const QDate kAssignmentZeroDate(1899, 12, 30);

// Indexed by the condition's numeric value, so the entries have to stand in the order of the enum.
constexpr TDBTemplateAssignmentConditionGroup kAssignmentConditionGroups[kAssignmentConditionCount] = {
    tacgDefault,                                                                                    // Default
    tacgSeasons, tacgSeasons, tacgSeasons, tacgSeasons, tacgSeasons, tacgSeasons, tacgSeasons, tacgSeasons,  // Season1..8
    tacgCalendarWeeks, tacgCalendarWeeks,                                                           // even, odd
    tacgWeekdays, tacgWeekdays, tacgWeekdays, tacgWeekdays, tacgWeekdays,                           // Weekday1..5
    tacgWeekCycle2, tacgWeekCycle2,
    tacgWeekCycle3, tacgWeekCycle3, tacgWeekCycle3,
    tacgWeekCycle4, tacgWeekCycle4, tacgWeekCycle4, tacgWeekCycle4,
    tacgWeekCycle5, tacgWeekCycle5, tacgWeekCycle5, tacgWeekCycle5, tacgWeekCycle5,
    tacgWeekCycle6, tacgWeekCycle6, tacgWeekCycle6, tacgWeekCycle6, tacgWeekCycle6, tacgWeekCycle6,
    tacgSpecial,
};
// Compares the counts only. Reordering the enum, or leaving an entry out of the table above, still
// compiles and files conditions under the wrong group.
static_assert(EnumValueCount<TDBTemplateAssignmentCondition> == kAssignmentConditionCount);

// The first condition of each week cycle, by its length (2 to 6 weeks).
constexpr TDBTemplateAssignmentCondition kAssignmentFirstWeekOfCycle[] = {tacWeek1of2, tacWeek1of3, tacWeek1of4, tacWeek1of5,
                                                                tacWeek1of6};

void WarnAssignment(ISystemLog* iLog, const QString& iText)
{
    if (!iLog)
        return;
    try {
        iLog->Log(lcWarning, iText);
    } catch (...) {
        // A log that refuses the line costs the line, never the load.
    }
}

// A stored weekday or hour: a number member, or iMissing.
int StoredAssignmentInt(IPersistentObject& iEntry, const QString& iName, int iMissing)
{
    // Read as 64 bits and checked before narrowing: 4294967297 cut to 32 bits could turn into 1
    // and land in Monday's cells.
    const std::int64_t value = iEntry.FindInteger(iName, iMissing);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw ERangeError(u"Template assignment: \"%1\" out of range: %2"_s.arg(iName).arg(value));
    return int(value);
}

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 / 7 gives 0 with a
// remainder, so the quotient is lowered to -1, while -14 / 7 has no remainder and stays -2. The
// divisor must be positive.
std::int64_t AssignmentFloorDiv(std::int64_t iValue, std::int64_t iDivisor)
{
    std::int64_t quotient = iValue / iDivisor;
    if (iValue % iDivisor != 0 && iValue < 0)
        --quotient;
    return quotient;
}

// The result lies in 0 to iDivisor - 1 for negative values too: -1 with divisor 4 gives -1 - (-1 *
// 4) = 3, the last week of a 4-week cycle.
std::int64_t AssignmentFloorMod(std::int64_t iValue, std::int64_t iDivisor)
{
    return iValue - AssignmentFloorDiv(iValue, iDivisor) * iDivisor;
}

}  // namespace

// Lays the cells out by condition, then weekday, then hour, and is the one place where the bounds
// are checked. Condition 1, day 2, hour 5 gives (1 * 7 + 1) * 24 + 5 = 197; the last cell,
// condition 36, day 7, hour 23, gives 6215 in an array of 6216.
std::size_t TAssignmentArray::Index(TDBTemplateAssignmentCondition iCondition, int iDay, int iHour)
{
    const int condition = int(iCondition);
    if (condition < 0 || condition >= kAssignmentConditionCount)
        throw ERangeError(u"Template assignment: no condition %1"_s.arg(condition));
    if (iDay < 1 || iDay > kAssignmentDayCount)
        throw ERangeError(u"Template assignment: no weekday %1"_s.arg(iDay));
    if (iHour < 0 || iHour >= kAssignmentHourCount)
        throw ERangeError(u"Template assignment: no hour %1"_s.arg(iHour));
    return std::size_t((condition * kAssignmentDayCount + iDay - 1) * kAssignmentHourCount + iHour);
}

QString& TAssignmentArray::Cell(TDBTemplateAssignmentCondition iCondition, int iDay, int iHour)
{
    return fCells[Index(iCondition, iDay, iHour)];
}

const QString& TAssignmentArray::Cell(TDBTemplateAssignmentCondition iCondition, int iDay, int iHour) const
{
    return fCells[Index(iCondition, iDay, iHour)];
}

void TAssignmentArray::Clear()
{
    for (QString& cell : fCells)
        cell.clear();
}

bool TAssignmentArray::IsEmpty() const
{
    for (const QString& cell : fCells)
        if (!cell.isEmpty())
            return false;
    return true;
}

TDBTemplateAssignmentConditionGroup AssignmentConditionGroup(TDBTemplateAssignmentCondition iCondition)
{
    const int condition = int(iCondition);
    if (condition < 0 || condition >= kAssignmentConditionCount)
        throw ERangeError(u"Template assignment: no condition %1"_s.arg(condition));
    return kAssignmentConditionGroups[condition];
}

QString AssignmentConditionCaption(TDBTemplateAssignmentCondition iCondition, const TDBSeasonConfigArray& iSeasons)
{
    // The group lookup also rejects values outside the enum, so the subtraction below runs for the
    // eight seasons alone and yields 0 to 7.
    if (AssignmentConditionGroup(iCondition) == tacgSeasons) {
        const QString& name = iSeasons[std::size_t(int(iCondition) - int(tacSeason1))].Name;
        if (!name.isEmpty())
            return name;
    }
    return TEnum<TDBTemplateAssignmentCondition>::ToCaption(iCondition);
}

void LoadTemplateAssignment(IPersistentArray* iDocument, TAssignmentArray& ioTable, ISystemLog* iLog)
{
    // Cleared before the null test, so that a null document empties the table instead of leaving
    // the old assignment. If an entry throws later, the table holds the entries read up to then.
    ioTable.Clear();
    if (!iDocument)
        return;
    const int count = iDocument->GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<IPersistentStorage> node = iDocument->GetItem(i);
        if (!node || node->GetType() != ptObject) {
            WarnAssignment(iLog, u"Template assignment: entry %1 is no object, skipped"_s.arg(i + 1));
            continue;
        }
        Ref<IPersistentObject> entry = node->AsObject();
        const QString key = entry->FindString(kAssignmentConditionMember, QString());
        TDBTemplateAssignmentCondition condition = tacDefault;
        if (!TEnum<TDBTemplateAssignmentCondition>::TryFromKey(key, condition, true)) {
            WarnAssignment(iLog, u"Template assignment: unknown condition \"%1\", entry skipped"_s.arg(key));
            continue;
        }
        const int day = StoredAssignmentInt(*entry, kAssignmentDayMember, 0);
        const int hour = StoredAssignmentInt(*entry, kAssignmentHourMember, -1);
        // Has to come before Cell, which would throw for such values and abort the whole load
        // instead of dropping one entry.
        if (day < 1 || day > kAssignmentDayCount || hour < 0 || hour >= kAssignmentHourCount)
            continue;
        // A later entry with a missing or empty template also wins: it clears what an earlier
        // entry put into the cell.
        ioTable.Cell(condition, day, hour) = entry->FindString(kAssignmentTemplateMember, QString());
    }
}

Ref<IPersistentArray> SaveTemplateAssignment(const TAssignmentArray& iTable)
{
    Ref<IPersistentArray> result = CreatePersistentArray();
    for (int c = 0; c < kAssignmentConditionCount; ++c) {
        const auto condition = TDBTemplateAssignmentCondition(c);
        const QString key = TEnum<TDBTemplateAssignmentCondition>::ToKey(condition);
        for (int day = 1; day <= kAssignmentDayCount; ++day)
            for (int hour = 0; hour < kAssignmentHourCount; ++hour) {
                const QString& cell = iTable.Cell(condition, day, hour);
                if (cell.isEmpty())
                    continue;
                Ref<IPersistentObject> entry = result->AddObject();
                entry->SetString(kAssignmentConditionMember, key);
                entry->SetNumber(kAssignmentDayMember, day);
                entry->SetNumber(kAssignmentHourMember, hour);
                entry->SetString(kAssignmentTemplateMember, cell);
            }
    }
    return result;
}

TDBTemplateAssignmentConditions GetAssignmentConditions(const QDate& iWeekReference, const QDate& iDate)
{
    TDBTemplateAssignmentConditions result;
    if (!iDate.isValid())
        return result;
    result.Include(tacDefault);
    result.Include(iDate.weekNumber() % 2 == 0 ? tacEvenWeekNumber : tacOddWeekNumber);
    // Day 7 gives 6 / 7 = 0, the first such weekday of the month, day 8 gives 1, and day 31 gives
    // 30 / 7 = 4, the fifth. Relies on the five weekday conditions being consecutive.
    result.Include(TDBTemplateAssignmentCondition(int(tacWeekday1) + (iDate.day() - 1) / 7));
    const QDate reference = iWeekReference.isValid() ? iWeekReference : kAssignmentZeroDate;
    // Weeks turn over on the weekday of the reference, not necessarily on Monday. The zero date is
    // a Saturday, so without a reference the cycle weeks run from Saturday to Friday.
    const std::int64_t weeks = AssignmentFloorDiv(reference.daysTo(iDate), 7);
    // A date 30 days after the reference is 4 whole weeks on: 4 mod 2 = 0 gives week 1 of 2, 4 mod
    // 3 = 1 gives week 2 of 3, and 4 mod 5 = 4 gives week 5 of 5. The weeks of a cycle must be
    // consecutive in the enum.
    for (int length = 2; length <= 6; ++length)
        result.Include(TDBTemplateAssignmentCondition(int(kAssignmentFirstWeekOfCycle[length - 2]) + int(AssignmentFloorMod(weeks, length))));
    return result;
}

std::vector<int> GetActiveSeasons(const TDBSeasonConfigArray& iSeasons, const QDate& iDate)
{
    std::vector<int> result;
    if (!iDate.isValid())
        return result;
    // The periods compare with the start of their own days in the same form, so the start of
    // iDate's day tests the day itself.
    const QDateTime day(iDate, QTime(0, 0));
    for (std::size_t n = 0; n < iSeasons.size(); ++n)
        if (iSeasons[n].ContainsDate(day))
            result.push_back(int(n) + 1);
    return result;
}

QString GetAssignedTemplate(const TAssignmentArray& iTable, const TDBSeasonConfigArray& iSeasons, bool iIncludeSpecial,
                            const QDate& iWeekReference, const QDateTime& iDateTime)
{
    // The wall-clock fields, not the instant: a date-time naming the hour the clocks skip is
    // invalid as an instant but still names its cell.
    const QDate date = iDateTime.date();
    const QTime time = iDateTime.time();
    if (!date.isValid() || !time.isValid())
        return {};
    // Qt counts Monday as 1 and Sunday as 7, the same numbering as the table, so the value needs
    // no conversion.
    const int weekday = date.dayOfWeek();
    const int hour = time.hour();
    TDBTemplateAssignmentConditions conditions = GetAssignmentConditions(iWeekReference, date);
    if (iIncludeSpecial)
        conditions.Include(tacSpecial);
    for (int season : GetActiveSeasons(iSeasons, date))
        conditions.Include(TDBTemplateAssignmentCondition(int(tacSeason1) + season - 1));
    // Counts down because a higher enum value means a stronger condition; moving an enumerator
    // changes which template is chosen. If week 2 of 2 holds but its cell for this hour is empty,
    // the walk goes on to the weaker conditions and reaches the default last.
    for (int c = kAssignmentConditionCount - 1; c >= 0; --c) {
        const auto condition = TDBTemplateAssignmentCondition(c);
        if (!conditions.Contains(condition))
            continue;
        const QString& cell = iTable.Cell(condition, weekday, hour);
        if (!cell.isEmpty())
            return cell;
    }
    return {};
}
