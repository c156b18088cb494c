// Hour-template assignment: the calendar conditions of a date checked against Python's datetime
// as oracle (fixtures/assignment_calendar.inc, made by fixtures/assignment_calendar.py: ISO
// weeks and weekdays from isocalendar, week cycles by floor division and modulo), the lookup in
// local time with the clocks changing (Europe/Berlin), the precedence of the conditions with
// seasons over the turn of the year, and the stored form both ways with entries that are
// skipped.
#include "../app/startup_instance.h"
#include "../log_texts.h"

#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/texts/value_text.h"
#include "classes/xml/strings.h"
#include "dbclient/access/db_tools.h"
#include "dbclient/templates/template_assignment.h"

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

#include <ctime>
#include <random>

using namespace Qt::StringLiterals;
using namespace DBTypes;
using startuptest::TStartupInstance;

namespace {

// Local time is that of a zone whose clocks change: a day of 23 or 25 hours must change nothing.
const bool kBerlinTime = [] {
    qputenv("TZ", "Europe/Berlin");
    tzset();
    return true;
}();

struct TCalendarRow {
    const char* Reference;
    const char* Date;
    int Weekday;
    int Week;
    const char* Conditions;
};

const TCalendarRow kCalendar[] = {
#include "fixtures/assignment_calendar.inc"
};

QDate Day(const char* iISO)
{
    return QDate::fromString(QString::fromLatin1(iISO), Qt::ISODate);
}

QString Keys(const TDBTemplateAssignmentConditions& iConditions)
{
    QStringList keys;
    for (int c = 0; c < kAssignmentConditionCount; ++c)
        if (iConditions.Contains(TDBTemplateAssignmentCondition(c)))
            keys << TEnum<TDBTemplateAssignmentCondition>::ToKey(TDBTemplateAssignmentCondition(c));
    return keys.join(u',');
}

TDBTemplateAssignmentCondition Condition(const QString& iKey)
{
    TDBTemplateAssignmentCondition result = tacDefault;
    if (!TEnum<TDBTemplateAssignmentCondition>::TryFromKey(iKey, result, true))
        throw std::runtime_error("no condition " + iKey.toStdString());
    return result;
}

// Seasons as a station stores them: 2 the winter (1 December to 31 January, every year), 5 the
// holidays (20 December to 6 January, every year), 7 one summer (not yearly).
TDBSeasonConfigArray Seasons()
{
    Ref<IStrings> values(new TStringsAdapter());
    values->AddValue(u"SeasonConfig2"_s,
                     uR"({"Name": "Winter", "Periods": [{"FirstDay": "2000-12-01", "LastDay": "2001-01-31", "Yearly": true}]})"_s);
    values->AddValue(u"SeasonConfig5"_s,
                     uR"({"Name": "Holidays", "Periods": [{"FirstDay": "2000-12-20", "LastDay": "2001-01-06", "Yearly": true}]})"_s);
    values->AddValue(u"SeasonConfig7"_s,
                     uR"({"Name": "Summer", "Periods": [{"FirstDay": "2026-06-01", "LastDay": "2026-08-31"}]})"_s);
    return LoadSeasonConfigs(values.get());
}

TEST(DBAssignment, TheZoneOfTheseTestsChangesItsClocks)
{
    // The fixture the daylight-saving cases rely on: Sunday 29 March 2026 has 23 hours here,
    // Sunday 25 October 25.
    ASSERT_TRUE(kBerlinTime);
    const auto length = [](QDate iDay) { return QDateTime(iDay, QTime(0, 0)).secsTo(QDateTime(iDay.addDays(1), QTime(0, 0))); };
    ASSERT_EQ(length(QDate(2026, 3, 29)), 23 * 3600);
    ASSERT_EQ(length(QDate(2026, 10, 25)), 25 * 3600);
}

TEST(DBAssignment, CalendarConditionsAgreeWithPythonsCalendar)
{
    // One template per weekday and hour in the default cells, and week k of 6 everywhere: the
    // lookup of a local date-time gives the weekday and the 6-week cycle of its own date.
    TAssignmentArray table;
    for (int day = 1; day <= 7; ++day)
        for (int hour = 0; hour < 24; ++hour) {
            table.Cell(tacDefault, day, hour) = u"%1/%2"_s.arg(day).arg(hour);
        }
    TAssignmentArray cycle6 = table;
    for (int k = 0; k < 6; ++k)
        for (int day = 1; day <= 7; ++day)
            for (int hour = 0; hour < 24; ++hour)
                cycle6.Cell(TDBTemplateAssignmentCondition(int(tacWeek1of6) + k), day, hour) = u"Week%1of6"_s.arg(k + 1);
    const TDBSeasonConfigArray noSeasons;

    ASSERT_GT(std::size(kCalendar), 500u);
    for (const TCalendarRow& row : kCalendar) {
        const QDate reference = Day(row.Reference);
        const QDate date = Day(row.Date);
        const QString where = QString::fromLatin1(row.Reference) + u" "_s + QString::fromLatin1(row.Date);
        ASSERT_TRUE(date.isValid()) << row.Date;
        EXPECT_EQ(Keys(GetAssignmentConditions(reference, date)), QString::fromLatin1(row.Conditions)) << where.toStdString();
        EXPECT_EQ(date.weekNumber(), row.Week) << where.toStdString();
        const QString sixWeeks = QString::fromLatin1(row.Conditions).section(u',', -1);
        for (int hour : {0, 1, 12, 23}) {
            const QDateTime slot(date, QTime(hour, 0));
            EXPECT_EQ(GetAssignedTemplate(table, noSeasons, false, reference, slot), u"%1/%2"_s.arg(row.Weekday).arg(hour))
                << where.toStdString() << " " << hour;
            EXPECT_EQ(GetAssignedTemplate(cycle6, noSeasons, true, reference, slot), sixWeeks) << where.toStdString() << " " << hour;
        }
    }

    // Every hour of both days the clocks change: the weekday stays Sunday and each hour a
    // date-time names finds its own cell, the hour the clocks skip in spring too.
    for (const QDate sunday : {QDate(2026, 3, 29), QDate(2026, 10, 25)}) {
        for (int hour = 0; hour < 24; ++hour) {
            const QDateTime slot(sunday, QTime(hour, 0));
            ASSERT_EQ(slot.date(), sunday);
            EXPECT_EQ(GetAssignedTemplate(table, noSeasons, false, QDate(2026, 1, 5), slot), u"7/%1"_s.arg(slot.time().hour()))
                << sunday.toString(Qt::ISODate).toStdString() << " " << hour;
        }
        // The first hour after the change is in the Sunday's week of every cycle, the first hour
        // of Monday in the next.
        const QDate reference(2026, 1, 5);
        EXPECT_EQ(Keys(GetAssignmentConditions(reference, sunday)).section(u',', 3),
                  Keys(GetAssignmentConditions(reference, sunday.addDays(-6))).section(u',', 3));
        EXPECT_NE(GetAssignedTemplate(cycle6, noSeasons, false, reference, QDateTime(sunday, QTime(23, 0))),
                  GetAssignedTemplate(cycle6, noSeasons, false, reference, QDateTime(sunday.addDays(1), QTime(0, 0))));
    }

    // Every day holds exactly one week of each cycle, before the reference as after it.
    const QDate reference(2026, 1, 5);
    for (int offset = -800; offset <= 800; ++offset) {
        const TDBTemplateAssignmentConditions conditions = GetAssignmentConditions(reference, reference.addDays(offset));
        for (TDBTemplateAssignmentConditionGroup group : {tacgWeekCycle2, tacgWeekCycle3, tacgWeekCycle4, tacgWeekCycle5, tacgWeekCycle6}) {
            int held = 0;
            for (int c = 0; c < kAssignmentConditionCount; ++c)
                held += AssignmentConditionGroup(TDBTemplateAssignmentCondition(c)) == group
                        && conditions.Contains(TDBTemplateAssignmentCondition(c));
            ASSERT_EQ(held, 1) << offset << " " << int(group);
        }
    }
    EXPECT_TRUE(GetAssignmentConditions(reference, QDate()).IsEmpty());
}

TEST(DBAssignment, TheStrongestConditionWithACellDecides)
{
    const TDBSeasonConfigArray seasons = Seasons();
    // Reference Monday 5 January 2026. The dates (all Mondays, 07:00 looked up):
    //   2026-01-12: ISO week 3 (odd), 2nd Monday, cycle week 2 of 2, 2 of 3, 2 of 4, 2 of 5, 2 of 6; no season
    //   2026-02-16: ISO week 8 (even), 3rd Monday, cycle week 7 (1 of 2, 1 of 3, 3 of 4, 2 of 5, 1 of 6)
    //   2025-12-22: before the reference (week -2: 1 of 2, 2 of 3, 3 of 4, 4 of 5, 5 of 6), ISO week 52,
    //               4th Monday, seasons 2 and 5
    //   2027-01-04: ISO week 1 (odd), 1st Monday, seasons 2 and 5 (the holidays run over New Year)
    //   2026-12-07: season 2 only; 2026-07-06: season 7 (summer, not yearly); 2027-07-05: none
    struct TCase {
        const char* Date;
        QStringList Cells;  // conditions whose Monday 07:00 cell holds the condition's key
        bool Special;
        const char* Expected;
    };
    const QStringList all = TEnum<TDBTemplateAssignmentCondition>::KeysToStringList();
    const TCase cases[] = {
        {"2026-01-12", {}, true, ""},
        {"2026-01-12", {u"Default"_s}, true, "Default"},
        {"2026-01-12", all, false, "Week2of6"},
        {"2026-01-12", all, true, "Special"},
        {"2026-01-12", {u"Default"_s, u"Week2of2"_s, u"Week1of2"_s}, false, "Week2of2"},
        {"2026-01-19", {u"Default"_s, u"Week2of2"_s}, false, "Default"},  // week 3: 1 of 2
        {"2026-01-12", {u"Week2of2"_s, u"Week2of4"_s, u"Week2of3"_s}, false, "Week2of4"},
        {"2026-01-12", {u"Weekday2"_s, u"Week2of2"_s, u"OddWeekNumber"_s}, false, "Week2of2"},
        {"2026-01-12", {u"Weekday2"_s, u"OddWeekNumber"_s, u"EvenWeekNumber"_s, u"Default"_s}, false, "Weekday2"},
        {"2026-01-12", {u"Weekday3"_s, u"EvenWeekNumber"_s, u"Default"_s}, false, "Default"},
        {"2026-02-16", {u"Weekday3"_s, u"Week1of6"_s}, false, "Week1of6"},
        {"2026-02-16", {u"Weekday3"_s, u"Week2of6"_s, u"EvenWeekNumber"_s}, false, "Weekday3"},
        {"2026-02-16", {u"OddWeekNumber"_s, u"EvenWeekNumber"_s, u"Season2"_s}, false, "EvenWeekNumber"},
        {"2026-02-16", {u"Special"_s, u"Default"_s}, false, "Default"},  // special only when asked
        {"2025-12-22", {u"Week3of4"_s, u"Week4of4"_s, u"Week1of2"_s}, false, "Week3of4"},
        {"2025-12-22", {u"Week5of6"_s, u"Week4of5"_s}, false, "Week5of6"},
        {"2025-12-22", {u"Season2"_s, u"Season5"_s, u"Default"_s}, false, "Season5"},
        {"2025-12-22", {u"Season2"_s, u"Default"_s}, false, "Season2"},
        {"2025-12-22", {u"Season2"_s, u"Season5"_s, u"EvenWeekNumber"_s}, false, "EvenWeekNumber"},
        {"2027-01-04", {u"Season1"_s, u"Season5"_s, u"Default"_s}, false, "Season5"},
        {"2027-01-04", {u"Season5"_s, u"OddWeekNumber"_s}, false, "OddWeekNumber"},
        {"2027-01-04", {u"Season5"_s, u"Weekday2"_s}, false, "Season5"},
        {"2026-12-07", {u"Season5"_s, u"Season2"_s, u"Default"_s}, false, "Season2"},
        {"2026-07-06", {u"Season7"_s, u"Season2"_s, u"Default"_s}, false, "Season7"},
        {"2027-07-05", {u"Season7"_s, u"Season2"_s, u"Default"_s}, false, "Default"},
    };
    const QDate reference(2026, 1, 5);
    for (const TCase& c : cases) {
        TAssignmentArray table;
        for (const QString& key : c.Cells)
            table.Cell(Condition(key), 1, 7) = key;
        const QDate date = Day(c.Date);
        ASSERT_EQ(date.dayOfWeek(), 1) << c.Date;
        const QString where = QString::fromLatin1(c.Date) + u" "_s + c.Cells.join(u',');
        EXPECT_EQ(GetAssignedTemplate(table, seasons, c.Special, reference, QDateTime(date, QTime(7, 30))),
                  QString::fromLatin1(c.Expected))
            << where.toStdString();
        // Another hour and another weekday have no cells.
        EXPECT_EQ(GetAssignedTemplate(table, seasons, c.Special, reference, QDateTime(date, QTime(8, 0))), QString());
        EXPECT_EQ(GetAssignedTemplate(table, seasons, c.Special, reference, QDateTime(date.addDays(1), QTime(7, 0))), QString());
    }

    // The yearly periods hold in any year; the summer only in its own.
    const struct {
        const char* Date;
        std::vector<int> Active;
    } active[] = {
        {"2026-12-15", {2}}, {"2031-01-15", {2}}, {"2026-02-15", {}}, {"2026-12-31", {2, 5}},
        {"2027-01-06", {2, 5}}, {"2027-01-07", {2}}, {"2026-08-31", {7}}, {"2027-08-31", {}},
    };
    for (const auto& a : active)
        EXPECT_EQ(GetActiveSeasons(seasons, Day(a.Date)), a.Active) << a.Date;

    // The editors show a season by its name when it has one.
    const std::pair<TDBTemplateAssignmentCondition, QString> captions[] = {
        {tacSeason2, u"Winter"_s}, {tacSeason5, u"Holidays"_s}, {tacSeason3, u"Season 3"_s},
        {tacWeekday2, u"2nd in month"_s}, {tacWeek3of6, u"Week 3 of 6"_s}, {tacSpecial, u"Special"_s},
    };
    for (const auto& [condition, caption] : captions)
        EXPECT_EQ(AssignmentConditionCaption(condition, seasons), caption) << int(condition);
}

TEST(DBAssignment, StoredFormBothWaysAndEntriesThatAreSkipped)
{
    // A table with cells set all over it, saved and loaded again, is the same table.
    TAssignmentArray table;
    std::mt19937 random(42);
    for (int n = 0; n < 900; ++n)
        table.Cell(TDBTemplateAssignmentCondition(random() % kAssignmentConditionCount), 1 + int(random() % 7), int(random() % 24))
            = QString::number(random() % 1000 + 1);
    Ref<IPersistentArray> saved = SaveTemplateAssignment(table);
    TAssignmentArray loaded;
    loaded.Cell(tacSpecial, 3, 3) = u"left over"_s;
    LoadTemplateAssignment(saved.get(), loaded, nullptr);
    EXPECT_TRUE(loaded == table);
    EXPECT_FALSE(loaded.IsEmpty());
    LoadTemplateAssignment(nullptr, loaded, nullptr);
    EXPECT_TRUE(loaded.IsEmpty());

    // The written order: conditions, then weekdays, then hours; empty cells left out.
    TAssignmentArray small;
    small.Cell(tacSpecial, 1, 0) = u"9"_s;
    small.Cell(tacDefault, 7, 23) = u"3"_s;
    small.Cell(tacDefault, 2, 5) = u"2"_s;
    small.Cell(tacWeek2of2, 1, 6) = u"4"_s;
    EXPECT_EQ(SaveTemplateAssignment(small)->AsJSon(false, false),
              JSONToPersistentStorage(uR"([{"Condition": "Default", "Day": 2, "Hour": 5, "Template": "2"},
                                           {"Condition": "Default", "Day": 7, "Hour": 23, "Template": "3"},
                                           {"Condition": "Week2of2", "Day": 1, "Hour": 6, "Template": "4"},
                                           {"Condition": "Special", "Day": 1, "Hour": 0, "Template": "9"}])"_s)
                  ->AsJSon(false, false));
    EXPECT_EQ(SaveTemplateAssignment(TAssignmentArray())->GetCount(), 0);

    // Entries that are skipped: keys this system does not know (the letter case counts), a
    // missing key, weekdays and hours out of range; a later entry for a cell wins.
    TStartupInstance run;
    ISystemLog* log = run.instance()->GetSystemLog();
    ASSERT_TRUE(log);
    Ref<IPersistentArray> stored = JSONToPersistentStorage(uR"([
        {"Condition": "Default", "Day": 1, "Hour": 7, "Template": "10"},
        {"Condition": "season3", "Day": 1, "Hour": 7, "Template": "11"},
        {"Condition": "Season3", "Day": 1, "Hour": 7, "Template": "12"},
        {"Condition": "Holiday", "Day": 2, "Hour": 7, "Template": "13"},
        {"Day": 3, "Hour": 7, "Template": "14"},
        {"Condition": "Default", "Day": 0, "Hour": 7, "Template": "15"},
        {"Condition": "Default", "Day": 8, "Hour": 7, "Template": "16"},
        {"Condition": "Default", "Day": 1, "Hour": 24, "Template": "17"},
        {"Condition": "Default", "Day": 1, "Template": "18"},
        {"Condition": "Weekday5", "Day": 7, "Hour": 0, "Template": "19"},
        {"Condition": "Weekday5", "Day": 7, "Hour": 0, "Template": "20"},
        {"Condition": "Odd", "Day": 1, "Hour": 7, "Template": "21"},
        "Default"
    ])"_s)->AsArray();
    TAssignmentArray read;
    LoadTemplateAssignment(stored.get(), read, log);
    TAssignmentArray expected;
    expected.Cell(tacDefault, 1, 7) = u"10"_s;
    expected.Cell(tacSeason3, 1, 7) = u"12"_s;
    expected.Cell(tacWeekday5, 7, 0) = u"20"_s;
    EXPECT_TRUE(read == expected) << SaveTemplateAssignment(read)->AsJSon(false, false).toStdString();
    EXPECT_EQ(SystemLogTexts(run.instance(), lcWarning).filter(u"Template assignment:"_s), (QStringList{
                                                             u"Template assignment: unknown condition \"season3\", entry skipped"_s,
                                                             u"Template assignment: unknown condition \"Holiday\", entry skipped"_s,
                                                             u"Template assignment: unknown condition \"\", entry skipped"_s,
                                                             u"Template assignment: unknown condition \"Odd\", entry skipped"_s,
                                                             u"Template assignment: entry 13 is no object, skipped"_s,
                                                         }));

    // A weekday or hour beyond a 32-bit number is refused.
    Ref<IPersistentArray> huge = JSONToPersistentStorage(uR"([{"Condition": "Default", "Day": 4294967297, "Hour": 1, "Template": "1"}])"_s)->AsArray();
    EXPECT_THROW(LoadTemplateAssignment(huge.get(), read, nullptr), ERangeError);
}

}  // namespace
