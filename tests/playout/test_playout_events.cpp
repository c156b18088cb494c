// Scheduled events on the program's start-up instance with the station clock set by the test:
// patterns and the next execution, the list's choice and announcement, both daylight-saving
// changes of a real zone, the ".qve" file, and the execute thread itself.
#include "classes/texts/time_text.h"
#include "classes/threads/message_types.h"
#include "playout/events/event_list.h"

#include "../message_recorder.h"
#include "../app/startup_instance.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimeZone>

#include <atomic>
#include <thread>
#include <map>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return EncodeDateTime(y, mo, d, h, mi, s); }
// Times are compared as text down to the second, because TDateTime is a floating-point count of
// days and equal times may differ in the last digits. Negative values, which stand for no time,
// are shown as -1.
QString Text(TDateTime iValue) { return iValue < 0 ? u"-1"_s : DateTimeToISOString(false, false, iValue); }

// The station clock as the test sets it.
class TestClock {
public:
    // From here until the object is destroyed, the station clock returns whatever Set stored last;
    // it does not move by itself.
    explicit TestClock(TDateTime iStart) : fNow(iStart), fOverride([this] { return fNow.load(); }) { }
    void Set(TDateTime iValue) { fNow = iValue; }
    TDateTime Now() const { return fNow; }

private:
    // Must be declared before fOverride, whose function reads it: members are built in this order
    // and destroyed in reverse. It is atomic because the execute thread may read it during a Set.
    std::atomic<TDateTime> fNow;
    TStationClockOverride fOverride;
};

// The defaults mean midnight on any day, so a case names just the fields in which it differs:
// {.Hour = "6"} is 06:00:00 daily.
struct Patterns {
    const char* Month = "1-12";
    const char* Day = "1-31";
    const char* Weekday = "1-7";
    const char* Hour = "0";
    const char* Minute = "0";
    const char* Second = "0";
};

class EventsTest : public ::testing::Test {
protected:
    Ref<TEventListItem> Event(const Patterns& iPatterns, const char* iDescription = "")
    {
        Ref<TEventListItem> event = Create<TEventListItem>(fInstance.get());
        // Groups the setters into one update. It closes on return, so the caller gets an event
        // whose next execution already follows from the full set of patterns.
        TUpdateScope update(*event);
        event->SetMonth(QString::fromUtf8(iPatterns.Month));
        event->SetDay(QString::fromUtf8(iPatterns.Day));
        event->SetWeekday(QString::fromUtf8(iPatterns.Weekday));
        event->SetHour(QString::fromUtf8(iPatterns.Hour));
        event->SetMinute(QString::fromUtf8(iPatterns.Minute));
        event->SetSecond(QString::fromUtf8(iPatterns.Second));
        event->SetDescription(QString::fromUtf8(iDescription));
        return event;
    }

    startuptest::TStartupInstance fInstance {startuptest::OfflineStartup()};
};

// ---------------------------------------------------------------------------------------------
// Patterns and the next execution

TEST(EventPatterns, ReadsNumbersAndRangesAndDropsWhatIsInvalid)
{
    // A valid range needs a start below its end, hence nothing for 5-5 or 10-3. The limits differ
    // in kind: 40 is merely cut back to the last hour, while 300 makes its whole part invalid, so
    // 22-40 gives 22 and 23 but 0-300 gives nothing.
    struct Case {
        const char* Text;
        std::vector<int> Hours;
    } cases[] = {
        {"0", {0}},
        {"6-9,17", {6, 7, 8, 9, 17}},
        {" 1 , 3 - 4 ", {1, 3, 4}},
        {"1,x,5", {5}},
        {"5-5", {}},
        {"10-3", {}},
        {"300", {}},  // above 255: an invalid part, not an error
        {"2,300,4", {4}},  // drops what came before, like any invalid part
        {"0-300", {}},
        {"22-40", {22, 23}},  // limited to the field's range
        {"", {}},
    };
    for (const Case& c : cases) {
        TEventPatternSets sets;
        ASSERT_NO_THROW(sets
                        = ParseEventPatterns(u"1-12"_s, u"1-31"_s, u"1-7"_s, QString::fromUtf8(c.Text), u"0"_s, u"0"_s))
            << c.Text;
        std::vector<int> hours;
        // Goes over 256 bits and not just 24, so that an hour beyond the field's range would be
        // seen: 22-40 left uncut would show 24 to 40 as well.
        for (int i = 0; i < 256; ++i)
            if (sets.Hour.test(std::size_t(i)))
                hours.push_back(i);
        EXPECT_EQ(hours, c.Hours) << c.Text;
    }
}

TEST_F(EventsTest, NextExecutionFollowsThePatterns)
{
    TEventTimeZoneOverride zone(QTimeZone::utc());
    // Now is the clock reading from which the search starts, and its own second is left out: at
    // 17:00:00 the pattern for 17:00 and 17:30 gives 17:30. A year of 0 sets no limit. Weekday 1
    // is Monday, so from Friday 14 May 2027 the pattern 1-5 at 08:00 leads to Monday the 17th once
    // Friday's time has passed.
    struct Case {
        const char* Name;
        Patterns P;
        std::int32_t Year;
        TDateTime Now;
        // Expected is -1 when no time can follow: the year is over, the date does not exist, as
        // with 31 February, or one of the pattern sets is empty.
        TDateTime Expected;
    } cases[] = {
        {"defaults at midnight", {}, 0, At(2027, 5, 12), At(2027, 5, 13)},
        {"defaults during the day", {}, 0, At(2027, 5, 12, 13, 5, 7), At(2027, 5, 13)},
        {"next half hour", {.Hour = "6-9,17", .Minute = "0,30"}, 0, At(2027, 5, 12, 7, 10), At(2027, 5, 12, 7, 30)},
        {"next hour of the set", {.Hour = "6-9,17", .Minute = "0,30"}, 0, At(2027, 5, 12, 9, 30), At(2027, 5, 12, 17)},
        {"current second is not taken",
         {.Hour = "6-9,17", .Minute = "0,30"},
         0,
         At(2027, 5, 12, 17),
         At(2027, 5, 12, 17, 30)},
        {"next day", {.Hour = "6-9,17", .Minute = "0,30"}, 0, At(2027, 5, 12, 17, 30), At(2027, 5, 13, 6)},
        {"milliseconds ignored",
         {.Hour = "6-9,17", .Minute = "0,30"},
         0,
         At(2027, 5, 12, 17, 30) + 0.9 / 86400,
         At(2027, 5, 13, 6)},
        {"seconds",
         {.Hour = "0-23", .Minute = "0-59", .Second = "0,15,30,45"},
         0,
         At(2027, 5, 12, 23, 59, 50),
         At(2027, 5, 13)},
        {"friday to monday", {.Weekday = "1-5", .Hour = "8"}, 0, At(2027, 5, 14, 9), At(2027, 5, 17, 8)},
        {"first of the month", {.Day = "1", .Second = "30"}, 0, At(2027, 12, 31, 23), At(2028, 1, 1, 0, 0, 30)},
        {"leap day", {.Month = "2", .Day = "29"}, 0, At(2027, 3, 1), At(2028, 2, 29)},
        {"year", {}, 2029, At(2027, 5, 12), At(2029, 1, 1)},
        {"year passed", {}, 2026, At(2027, 5, 12), -1},
        {"never matches", {.Month = "2", .Day = "31"}, 0, At(2027, 5, 12), -1},
        {"empty hour", {.Hour = "5-5"}, 0, At(2027, 5, 12), -1},
        {"number above 255", {.Minute = "300"}, 0, At(2027, 5, 12), -1},
    };
    for (const Case& c : cases) {
        // Set up before the event is made, because the event works out its next execution from the
        // clock when it is changed.
        TestClock clock(c.Now);
        Ref<TEventListItem> event;
        // Invalid patterns such as 300 must leave the event without a next time and not throw out
        // of the setters.
        ASSERT_NO_THROW({
            event = Event(c.P);
            event->SetYear(c.Year);
        }) << c.Name;
        EXPECT_EQ(Text(event->GetNextExecution()), Text(c.Expected)) << c.Name;
    }
}

TEST_F(EventsTest, DisabledAndExpiredEventsAreNotDue)
{
    TEventTimeZoneOverride zone(QTimeZone::utc());
    TestClock clock(At(2027, 5, 12, 10));
    Ref<TEventListItem> event = Event({.Hour = "12"});
    EXPECT_EQ(Text(event->GetNextExecution()), Text(At(2027, 5, 12, 12)));

    // An expiry that has passed leaves the event without a next execution, although 12:00 is still
    // ahead of the clock's 10:00.
    event->SetExpiration(At(2027, 5, 12, 9));  // in the past
    EXPECT_EQ(event->GetNextExecution(), -1);
    event->SetExpiration(0);  // never expires
    EXPECT_EQ(Text(event->GetNextExecution()), Text(At(2027, 5, 12, 12)));
    // Expiring before the next time: it must not run once more after its expiry.
    event->SetExpiration(At(2027, 5, 12, 11));
    EXPECT_EQ(event->GetNextExecution(), -1);
    // Lies after the next time, so 12:00 on the 12th stands; the expiry matters only once the next
    // time would fall beyond it.
    event->SetExpiration(At(2027, 5, 14));
    EXPECT_EQ(Text(event->GetNextExecution()), Text(At(2027, 5, 12, 12)));

    event->SetEnabled(false);
    EXPECT_EQ(event->GetNextExecution(), -1);
    // Enabling works the time out again, so nothing has to be edited to bring the event back.
    event->SetEnabled(true);
    EXPECT_EQ(Text(event->GetNextExecution()), Text(At(2027, 5, 12, 12)));
}

TEST_F(EventsTest, ANewEventIsNotDueAtOnce)
{
    TEventTimeZoneOverride zone(QTimeZone::utc());
    TestClock clock(At(2027, 5, 12, 10, 30));
    // Created and added without any change of its own.
    Ref<TEventListItem> event = Create<TEventListItem>(fInstance.get());
    // No setter has been called, so this shows that the next time is there from creation on: at
    // 10:30 the default midnight lies on the following day.
    EXPECT_EQ(Text(event->GetNextExecution()), Text(At(2027, 5, 13)));
    Ref<TEventList> list = Create<TEventList>(fInstance.get(), true, false);
    list->Add(event.get());
    EXPECT_EQ(Text(list->GetNextExecution()), Text(At(2027, 5, 13)));
    // A null reference means that nothing was due.
    EXPECT_FALSE(list->ExecuteDue());
}

// ---------------------------------------------------------------------------------------------
// The list

TEST_F(EventsTest, TheListAnnouncesTheEarliestEventsInOrder)
{
    TEventTimeZoneOverride zone(QTimeZone::utc());
    TestClock clock(At(2027, 5, 12, 5));
    Ref<TEventList> list = Create<TEventList>(fInstance.get(), true, false);
    // An empty list reports -1 and no item, and running it does nothing; asking for an item by
    // index is the one call here that throws.
    EXPECT_EQ(list->GetNextExecution(), -1);
    EXPECT_FALSE(list->GetNextItem());
    EXPECT_FALSE(list->ExecuteDue());
    EXPECT_THROW(list->GetItem(0), EArgumentOutOfRangeException);

    testsupport::TMessageRecorder recorder(fInstance.get(), u"EventRecorder"_s);
    list->AddObserver(recorder.Handle());
    // Added before the two earlier events, so the choice cannot rest on position alone. Those two
    // share 06:00, and between them the one added first wins.
    Ref<TEventListItem> late = Event({.Hour = "7"}, "late");
    Ref<TEventListItem> first = Event({.Hour = "6"}, "first");
    Ref<TEventListItem> second = Event({.Hour = "6"}, "second");
    {
        // The three additions count as one update, and the choice is checked after the scope has
        // closed.
        TUpdateScope update(*list);
        list->Add(late.get());
        list->Add(first.get());
        list->Add(second.get());
    }
    EXPECT_EQ(list->GetNextItem().get(), static_cast<IEventListItem*>(first.get()));
    EXPECT_EQ(Text(list->GetNextExecution()), Text(At(2027, 5, 12, 6)));

    clock.Set(At(2027, 5, 12, 5, 59, 59));
    // One second too early. The next reading is 0.2 seconds past six and is enough: an event is
    // due from its second onwards, not just on it.
    EXPECT_FALSE(list->ExecuteDue());
    clock.Set(At(2027, 5, 12, 6, 0, 0) + 0.2 / 86400);
    // One call announces one event, so two events of the same time take two calls, and a third
    // finds nothing.
    EXPECT_EQ(list->ExecuteDue().get(), static_cast<IEventListItem*>(first.get()));
    EXPECT_EQ(list->ExecuteDue().get(), static_cast<IEventListItem*>(second.get()));
    EXPECT_FALSE(list->ExecuteDue());
    EXPECT_EQ(Text(first->GetLastExecution()), Text(At(2027, 5, 12, 6)));
    // Announcing moves the event on to its next match, a day later, and this is what keeps the
    // second call from taking it again.
    EXPECT_EQ(Text(first->GetNextExecution()), Text(At(2027, 5, 13, 6)));
    EXPECT_EQ(list->GetNextItem().get(), static_cast<IEventListItem*>(late.get()));

    // Messages reach the recorder on their own time, so the test waits for both before counting.
    // The count of exactly two then shows that the calls which returned nothing sent nothing.
    ASSERT_TRUE(recorder.WaitFor(MSG_EVENTLIST_EVENT, 2));
    const std::vector<TMessageRec> messages = recorder.Of(MSG_EVENTLIST_EVENT);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].Data.at(0).toLongLong(), qint64(first->GetObjectID()));
    // False because the event came up by schedule: its run conditions are to be respected.
    EXPECT_EQ(messages[0].Data.at(1).toBool(), false);
    EXPECT_EQ(messages[1].Data.at(0).toLongLong(), qint64(second->GetObjectID()));

    // Disabling the next event, or editing it, makes the list choose again.
    late->SetEnabled(false);
    EXPECT_EQ(list->GetNextItem().get(), static_cast<IEventListItem*>(first.get()));
    EXPECT_EQ(Text(list->GetNextExecution()), Text(At(2027, 5, 13, 6)));
    // At six o'clock, hour 8 is still ahead on the same day, so this event overtakes the one
    // waiting for tomorrow.
    second->SetHour(u"8"_s);
    EXPECT_EQ(list->GetNextItem().get(), static_cast<IEventListItem*>(second.get()));
    // The recorder is destroyed before the list, so its handle has to be taken out first.
    list->RemoveObserver(recorder.Handle());
}

TEST_F(EventsTest, AClockMovedBackRunsTheEventsOfThatHourAgainOnlyAfterARecomputation)
{
    TEventTimeZoneOverride zone(QTimeZone::utc());
    TestClock clock(At(2027, 5, 12, 10, 59));
    Ref<TEventList> list = Create<TEventList>(fInstance.get(), true, false);
    Ref<TEventListItem> event = Event({.Hour = "0-23", .Minute = "30"});
    list->Add(event.get());
    clock.Set(At(2027, 5, 12, 11, 30));
    EXPECT_TRUE(list->ExecuteDue());
    EXPECT_EQ(Text(list->GetNextExecution()), Text(At(2027, 5, 12, 12, 30)));
    clock.Set(At(2027, 5, 12, 11, 10));
    // The recomputation works from the new reading of 11:10, for which 11:30 lies ahead again,
    // although the event has already run at that time today. In a zone without clock changes
    // nothing holds it back.
    list->RecomputeAll();
    EXPECT_EQ(Text(list->GetNextExecution()), Text(At(2027, 5, 12, 11, 30)));
}

// ---------------------------------------------------------------------------------------------
// A clock stepped through days

// Steps the wall clock through iReadings (each a run of wall times) and announces whatever is
// due at every step; returns the times each event was announced at. iStep: seconds between two
// readings; the announced times are written "hh:nn:ss", or with
// iWithDate in full.
using TFired = std::map<QString, std::vector<QString>>;
// The announcements of one event; none when it never ran.
std::vector<QString> Of(const TFired& iFired, const QString& iName)
{
    // Uses find because the map is const and an event that never ran has no entry; the result is
    // then an empty vector that can be compared like any other.
    const auto found = iFired.find(iName);
    return found == iFired.end() ? std::vector<QString>() : found->second;
}

std::map<QString, std::vector<QString>> RunThrough(TestClock& ioClock, TEventList& ioList,
                                                   const std::vector<std::pair<TDateTime, TDateTime>>& iReadings,
                                                   const std::function<void(TDateTime)>& iAtStep = {}, int iStep = 1,
                                                   bool iWithDate = false)
{
    std::map<QString, std::vector<QString>> fired;
    for (const auto& [from, to] : iReadings) {
        // Rounded, as a difference of floating-point days is seldom a whole number of seconds.
        // From 00:00:00 to 01:59:59 gives 7199, and with both ends included the loop makes 7200
        // readings.
        const long long seconds = llround((to - from) * 86400);
        for (long long s = 0; s <= seconds; s += iStep) {
            // Computed from the start of the run each time and not by adding to the last reading,
            // so rounding errors do not build up over thousands of steps.
            const TDateTime now = from + double(s) / 86400;
            ioClock.Set(now);
            // Called after the clock is set and before anything is announced, so a recomputation
            // made here already affects what is due at this reading.
            if (iAtStep)
                iAtStep(now);
            // Repeated because ExecuteDue hands out one event per call. The limit of ten keeps the
            // test from hanging should an event stay due for ever.
            for (int guard = 0; guard < 10; ++guard) {
                Ref<IEventListItem> item = ioList.ExecuteDue();
                if (!item)
                    break;
                // Position 11 is just past the date and the T, so 2027-05-31T06:00:00 is kept as
                // 06:00:00.
                fired[item->GetDescription()].push_back(iWithDate ? Text(now) : Text(now).mid(11));
            }
        }
    }
    return fired;
}

TEST_F(EventsTest, DailyWeeklyAndDatePatternsFireAtTheirTimesThroughAWeek)
{
    TEventTimeZoneOverride zone(QTimeZone::utc());
    // Monday 31 May 2027 to Sunday 6 June 2027, minute by minute.
    TestClock clock(At(2027, 5, 30, 23, 59));
    Ref<TEventList> list = Create<TEventList>(fInstance.get(), true, false);
    {
        TUpdateScope update(*list);
        list->Add(Event({.Hour = "6"}, "daily").get());
        list->Add(Event({.Weekday = "1-5", .Hour = "8", .Minute = "0,30"}, "weekdays").get());
        list->Add(Event({.Weekday = "6,7", .Hour = "10", .Minute = "15"}, "weekend").get());
        list->Add(Event({.Day = "1,15", .Hour = "0", .Minute = "5"}, "first and fifteenth").get());
        list->Add(Event({.Month = "7", .Hour = "12"}, "july only").get());
    }
    // Steps of 60 seconds are enough because the patterns here have second 0; a time between two
    // readings would be recorded at the later one.
    const auto fired = RunThrough(clock, *list, {{At(2027, 5, 31), At(2027, 6, 6, 23, 59)}}, {}, 60, true);
    using V = std::vector<QString>;
    EXPECT_EQ(Of(fired, u"daily"_s).size(), 7u);
    EXPECT_EQ(Of(fired, u"daily"_s).front(), u"2027-05-31T06:00:00"_s);
    // Five weekdays with two times each. The last is Friday 4 June at 08:30.
    EXPECT_EQ(Of(fired, u"weekdays"_s).size(), 10u);
    EXPECT_EQ(Of(fired, u"weekdays"_s).back(), u"2027-06-04T08:30:00"_s);
    EXPECT_EQ(Of(fired, u"weekend"_s), (V {u"2027-06-05T10:15:00"_s, u"2027-06-06T10:15:00"_s}));
    // Of the two days in the pattern, only 1 June falls within this week.
    EXPECT_EQ(Of(fired, u"first and fifteenth"_s), V {u"2027-06-01T00:05:00"_s});
    EXPECT_EQ(fired.count(u"july only"_s), 0u);
    // Item 4 is the July event, the last one added; it never ran but knows its first time.
    EXPECT_EQ(Text(list->GetItem(4)->GetNextExecution()), Text(At(2027, 7, 1, 12)));
}

// ---------------------------------------------------------------------------------------------
// Daylight-saving changes in a real zone

class DaylightSavingTest : public EventsTest {
protected:
    // Checked in SetUp because a fatal failure there keeps the test body from running, so missing
    // zone data shows up as this message and not as wrong times.
    void SetUp() override { ASSERT_TRUE(fBerlin.isValid()) << "time zone data (tzdata) is missing"; }
    Ref<TEventList> ListOf(std::initializer_list<Ref<TEventListItem>> iEvents)
    {
        Ref<TEventList> list = Create<TEventList>(fInstance.get(), true, false);
        // Closes when the method returns, so the list comes back with its choice made from the
        // full set of events.
        TUpdateScope update(*list);
        for (const Ref<TEventListItem>& event : iEvents)
            list->Add(event.get());
        return list;
    }
    QTimeZone fBerlin {QByteArray("Europe/Berlin")};
};

TEST_F(DaylightSavingTest, TheSkippedHourRunsItsEventsOnceAtTheChange)
{
    TEventTimeZoneOverride zone(fBerlin);
    // 28 March 2027: the clock goes from 01:59:59 to 03:00:00.
    TestClock clock(At(2027, 3, 27, 23, 59));
    Ref<TEventList> list = ListOf({Event({.Hour = "2", .Minute = "30"}, "half past two"),
                                   Event({.Hour = "2", .Minute = "0,15,30,45"}, "quarters of two"),
                                   Event({.Hour = "1-4"}, "hourly"), Event({.Hour = "3"}, "three")});
    // Two runs with nothing between 01:59:59 and 03:00:00, just as a wall clock shows that night.
    // RunThrough itself knows nothing of the zone; the gap lies in the readings.
    const auto fired = RunThrough(clock, *list,
                                  {{At(2027, 3, 28, 0, 0, 0), At(2027, 3, 28, 1, 59, 59)},
                                   {At(2027, 3, 28, 3, 0, 0), At(2027, 3, 28, 4, 30, 0)}});
    using V = std::vector<QString>;
    EXPECT_EQ(Of(fired, u"half past two"_s), V {u"03:00:00"_s});
    // Four times fall into the missing hour, but they are made up for by a single run at the
    // change.
    EXPECT_EQ(Of(fired, u"quarters of two"_s), V {u"03:00:00"_s});
    // Hours 2 and 3 meet at 03:00:00 and count as one run, which leaves three entries for the four
    // hours of the pattern.
    EXPECT_EQ(Of(fired, u"hourly"_s), (V {u"01:00:00"_s, u"03:00:00"_s, u"04:00:00"_s}));
    EXPECT_EQ(Of(fired, u"three"_s), V {u"03:00:00"_s});
    // On the next day 02:30 exists again, and the event is back at its own time.
    EXPECT_EQ(Text(list->GetItem(0)->GetNextExecution()), Text(At(2027, 3, 29, 2, 30)));
}

TEST_F(DaylightSavingTest, TheRepeatedHourRunsItsEventsOnce)
{
    TEventTimeZoneOverride zone(fBerlin);
    // 31 October 2027: the clock goes from 02:59:59 summer time back to 02:00:00.
    const std::vector<std::pair<TDateTime, TDateTime>> readings
        = {{At(2027, 10, 31, 0, 0, 0), At(2027, 10, 31, 2, 59, 59)},
           {At(2027, 10, 31, 2, 0, 0), At(2027, 10, 31, 4, 0, 0)}};
    using V = std::vector<QString>;
    // A recomputation in the second pass (a time correction, an edit, a reload) is where a
    // time of that hour could be taken a second time.
    for (bool recompute : {false, true}) {
        TestClock clock(At(2027, 10, 30, 23, 59));
        Ref<TEventList> list = ListOf({Event({.Hour = "2", .Minute = "30"}, "half past two"),
                                       Event({.Hour = "2", .Minute = "0,15,30,45"}, "quarters of two"),
                                       Event({.Hour = "1-4"}, "hourly")});
        // Counts how often 02:00:00 has been read, as the wall time alone cannot tell the two
        // passes apart.
        int pass = 0;
        const auto fired = RunThrough(clock, *list, readings, [&](TDateTime iNow) {
            if (Text(iNow).endsWith(u"02:00:00"_s))
                ++pass;
            // At 02:10 of the second pass, 02:15, 02:30 and 02:45 lie ahead on the wall clock once
            // more. The recomputation must know that they belong to an hour already gone through.
            if (recompute && pass == 2 && Text(iNow).endsWith(u"02:10:00"_s))
                list->RecomputeAll();
        });
        SCOPED_TRACE(recompute ? "recomputed in the second pass" : "no recomputation");
        EXPECT_EQ(Of(fired, u"half past two"_s), V {u"02:30:00"_s});
        // Four entries in all; if the second pass ran its quarters too, there would be eight.
        EXPECT_EQ(Of(fired, u"quarters of two"_s), (V {u"02:00:00"_s, u"02:15:00"_s, u"02:30:00"_s, u"02:45:00"_s}));
        EXPECT_EQ(Of(fired, u"hourly"_s), (V {u"01:00:00"_s, u"02:00:00"_s, u"03:00:00"_s, u"04:00:00"_s}));
        // After the single run the event waits for the next day's 02:30, not for the one in the
        // second pass.
        EXPECT_EQ(Text(list->GetItem(0)->GetNextExecution()), Text(At(2027, 11, 1, 2, 30)));
    }
}

TEST_F(DaylightSavingTest, WithTheOptionTheRepeatedHourRunsNothing)
{
    TEventTimeZoneOverride zone(fBerlin);
    // The options are fetched, extended by the one flag and set again, so the others keep their
    // values.
    TGlobalOptions options = fInstance->GetOptions();
    options.Include(SendalonTypes::goNoEventsDuringTimeSwitch);
    fInstance->SetOptions(options);
    TestClock clock(At(2027, 10, 31, 1, 0));
    Ref<TEventListItem> event = Event({.Hour = "2", .Minute = "30"});
    // The clock stands at 01:00, ahead of the repeated hour, and still 02:30 of that day is passed
    // over in favour of the next day.
    EXPECT_EQ(Text(event->GetNextExecution()), Text(At(2027, 11, 1, 2, 30)));
    // The skipped hour of spring is run at the change whatever the option says.
    clock.Set(At(2027, 3, 28, 1, 0));
    // Setting the test clock does not by itself make the event look at it again; ForceChange has
    // the next time worked out from the new reading.
    event->ForceChange();
    EXPECT_EQ(Text(event->GetNextExecution()), Text(At(2027, 3, 28, 3, 0)));
}

// ---------------------------------------------------------------------------------------------
// The file

QString Write(const QString& iPath, const QByteArray& iText)
{
    // Hands the path back so that a call can stand inside LoadFromFile; on failure the path is
    // empty. The file is closed on return, before the load opens it.
    QFile file(iPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(iText) != iText.size())
        return {};
    return iPath;
}
QByteArray Read(const QString& iPath)
{
    // A file that cannot be opened reads as empty, which the checks for contained text would then
    // report.
    QFile file(iPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(EventsTest, TheFileRoundTripsEveryFieldAndWritesNoDefaults)
{
    TEventTimeZoneOverride zone(QTimeZone::utc());
    TestClock clock(At(2027, 5, 12, 10));
    // Flags appear in several spellings on purpose: OFF, 0, TRUE, false, off and on. The unknown
    // field, the action of class Future and the element called Anything show what the reader does
    // with content it has no field for.
    const QByteArray stored = "<?xml version=\"1.0\"?>\n"
                              "<EventList>\n"
                              "  <Event Enabled=\"OFF\">\n"
                              "    <Year>2028</Year><Month>3,6</Month><Day>1-7</Day><Weekday>1-5</Weekday>\n"
                              "    <Hour>6</Hour><Minute>0,30</Minute><Second>15</Second>\n"
                              "    <Description>Morning news</Description>\n"
                              "    <LastExecution>2027-05-11T06:00:15.250</LastExecution>\n"
                              "    <Expiration>2029-01-01T00:00:00</Expiration>\n"
                              "    <RunInAutomation>0</RunInAutomation><RunInAssist>TRUE</RunInAssist>\n"
                              "    <RunOnAir>false</RunOnAir><RunOffAir>off</RunOffAir>\n"
                              "    <Playlist>1</Playlist>\n"
                              "    <Unknown>ignored</Unknown>\n"
                              "    <ActionList><Action Class=\"Future\"><Value>7</Value></Action></ActionList>\n"
                              "    <NoLogging>on</NoLogging>\n"
                              "  </Event>\n"
                              "  <Anything/>\n"
                              "</EventList>\n";
    const QString dir = QDir::cleanPath(fInstance.Root());
    Ref<TEventList> list = Create<TEventList>(fInstance.get(), true);
    list->LoadFromFile(Write(dir + u"/in.qve"_s, stored));
    // Two, because the element called Anything is taken as an event as well: within the list the
    // element's name does not matter, and without content it has the defaults throughout.
    ASSERT_EQ(list->GetCount(), 2);
    Ref<IEventListItem> full = list->GetItem(0);
    EXPECT_EQ(full->GetYear(), 2028);
    EXPECT_EQ(full->GetMonth(), u"3,6"_s);
    EXPECT_EQ(full->GetWeekday(), u"1-5"_s);
    EXPECT_EQ(full->GetSecond(), u"15"_s);
    EXPECT_EQ(full->GetDescription(), u"Morning news"_s);
    // The stored time has a fraction of .250, which the text form leaves out.
    EXPECT_EQ(Text(full->GetLastExecution()), u"2027-05-11T06:00:15"_s);
    EXPECT_EQ(Text(full->GetExpiration()), u"2029-01-01T00:00:00"_s);
    EXPECT_FALSE(full->GetRunInAutomation());
    EXPECT_TRUE(full->GetRunInAssist());
    EXPECT_FALSE(full->GetRunOnAir());
    EXPECT_FALSE(full->GetRunOffAir());
    EXPECT_EQ(full->GetPlaylist(), 1);
    EXPECT_FALSE(full->GetEnabled());
    EXPECT_TRUE(full->GetNoLogging());
    EXPECT_EQ(full->GetNextExecution(), -1);  // disabled
    Ref<IEventListItem> plain = list->GetItem(1);
    EXPECT_EQ(plain->GetHour(), u"0"_s);
    EXPECT_EQ(Text(plain->GetNextExecution()), Text(At(2027, 5, 13)));

    const QString saved = dir + u"/events.qve"_s;
    list->SaveToFile(saved);
    const QString text = QString::fromUtf8(Read(saved));
    // Written in lower case although it was read as OFF: the flag is stored as a value, not as the
    // text it came from.
    EXPECT_TRUE(text.contains(u"<Event Enabled=\"off\">"_s)) << text.toStdString();
    // The fraction is gone from the file too, so times are saved to the whole second.
    EXPECT_TRUE(text.contains(u"<LastExecution>2027-05-11T06:00:15</LastExecution>"_s)) << text.toStdString();
    // An action of this class passes through loading and saving with its class name intact, unlike
    // the unknown field, which is dropped.
    EXPECT_TRUE(text.contains(u"<Action Class=\"Future\">"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"<Event/>"_s)) << text.toStdString();  // all defaults: nothing written
    // Neither the unknown field nor the foreign element name comes back, an event carries no class
    // attribute, and an hour of 0 is left out as the default.
    for (const char* absent : {"<Unknown", "<Anything", "Class=\"Event\"", "<Hour>0<"})
        EXPECT_FALSE(text.contains(QString::fromUtf8(absent))) << absent;
    // The order of the elements is fixed: the action list stands between Playlist and NoLogging,
    // as in the file that was read.
    EXPECT_LT(text.indexOf(u"<Playlist>"_s), text.indexOf(u"<ActionList"_s)) << text.toStdString();
    EXPECT_LT(text.indexOf(u"<ActionList"_s), text.indexOf(u"<NoLogging>"_s));

    Ref<TEventList> again = Create<TEventList>(fInstance.get(), true);
    again->LoadFromFile(saved);
    ASSERT_EQ(again->GetCount(), 2);
    // Equal hashes show that what was left out on saving came back as the same default values.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(again->GetItem(i)->GetHash(0), list->GetItem(i)->GetHash(0)) << i;
    // A second save gives the same bytes, so loading and saving a file again does not alter it.
    again->SaveToFile(dir + u"/again.qve"_s);
    EXPECT_EQ(Read(dir + u"/again.qve"_s), Read(saved));
}

TEST_F(EventsTest, AFileWithEventListsInsideTakesTheLastAndOneWithoutChangesNothing)
{
    TEventTimeZoneOverride zone(QTimeZone::utc());
    TestClock clock(At(2027, 5, 12, 10));
    const QString dir = QDir::cleanPath(fInstance.Root());
    Ref<TEventList> list = Create<TEventList>(fInstance.get(), true);
    // The two lists are not merged: the hour 1 of the first is gone, and the events of the last
    // list remain.
    list->LoadFromFile(
        Write(dir + u"/two.qve"_s,
              "<Events><EventList><Event><Hour>1</Hour></Event></EventList>"
              "<EventList><Event><Hour>2</Hour></Event><Event><Hour>3</Hour></Event></EventList></Events>"));
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetItem(0)->GetHour(), u"2"_s);
    EXPECT_EQ(list->GetItem(1)->GetHour(), u"3"_s);

    // A well-formed file without an event list is no error. The load leaves the two events in
    // place and does not empty the list.
    list->LoadFromFile(Write(dir + u"/other.qve"_s, "<Something><Event/></Something>"));
    EXPECT_EQ(list->GetCount(), 2);
    // Here the damaged file throws, and the events from before are still there afterwards, so a
    // failed load must not clear the list first.
    EXPECT_ANY_THROW(list->LoadFromFile(Write(dir + u"/broken.qve"_s, "<EventList><Event>")));
    EXPECT_EQ(list->GetCount(), 2);
}

// ---------------------------------------------------------------------------------------------
// The execute thread

TEST_F(EventsTest, TheThreadAnnouncesADueEventOnceAndFollowsTheTimeCorrection)
{
    TEventTimeZoneOverride zone(QTimeZone::utc());
    // Ten seconds before the hour, so nothing is due while the observer and the event are being
    // added.
    TestClock clock(At(2027, 5, 12, 5, 59, 50));
    testsupport::TMessageRecorder recorder(fInstance.get(), u"EventRecorder"_s);
    Ref<TEventList> list = Create<TEventList>(fInstance.get(), true);
    list->AddObserver(recorder.Handle());
    Ref<TEventListItem> event = Event({.Hour = "0-23", .Minute = "0"});
    list->Add(event.get());
    EXPECT_EQ(Text(list->GetNextExecution()), Text(At(2027, 5, 12, 6)));

    // The clock never shows 06:00:00 itself; the thread has to take the event at the first reading
    // past its time.
    clock.Set(At(2027, 5, 12, 6, 0, 1));
    ASSERT_TRUE(recorder.WaitFor(MSG_EVENTLIST_EVENT, 1));
    // The message may arrive before the list has settled on its next time, so this is polled. The
    // limit of 06:30 lies between the old value of 06:00 and the new one of 07:00.
    ASSERT_TRUE(WaitUntil([&] { return list->GetNextExecution() > At(2027, 5, 12, 6, 30); }, std::chrono::seconds(30)));
    EXPECT_EQ(Text(list->GetNextExecution()), Text(At(2027, 5, 12, 7)));
    EXPECT_EQ(recorder.Of(MSG_EVENTLIST_EVENT).at(0).Data.at(0).toLongLong(), qint64(event->GetObjectID()));

    // Two hours back by the time correction: the list recomputes from the corrected clock.
    fInstance->SetTimeCorrection(-2.0 / 24);
    ASSERT_TRUE(WaitUntil([&] { return list->GetNextExecution() < At(2027, 5, 12, 6, 30); }, std::chrono::seconds(30)));
    EXPECT_EQ(Text(list->GetNextExecution()), Text(At(2027, 5, 12, 5)));
    list->RemoveObserver(recorder.Handle());
    // Still one, so the correction led to a new choice but not to another announcement.
    EXPECT_EQ(recorder.Count(MSG_EVENTLIST_EVENT), 1u);
}

TEST_F(EventsTest, EditorsAndTheThreadAgreeOnTheNextEvent)
{
    TEventTimeZoneOverride zone(QTimeZone::utc());
    TestClock clock(At(2027, 5, 12, 6));
    Ref<TEventList> list = Create<TEventList>(fInstance.get(), true);
    std::atomic<int> announced {0};
    // Starts at the number of editor threads; each takes one off when it is done, which tells the
    // stepper that it may stop.
    std::atomic<int> editing {2};
    // Editors change, add and remove events while the thread announces them and the clock runs
    // a minute ahead every round.
    std::vector<std::thread> editors;
    for (int e = 0; e < 2; ++e)
        editors.emplace_back([&, e] {
            for (int i = 0; i < 150; ++i) {
                // Odd rounds make an event due each minute, even rounds one due at half past, so
                // near and more distant times compete for the choice.
                Ref<TEventListItem> event = Event({.Hour = "0-23", .Minute = i % 2 ? "0-59" : "30"});
                list->Add(event.get());
                // Changed after it has been added, so the list has to choose again while the
                // thread may be reading it. The second varies from round to round: i = 9 and e = 1
                // give 64 % 60 = 4.
                event->SetSecond(QString::number((i * 7 + e) % 60));
                if (i % 3 == 0) {
                    // The count and the deletion share one scope, as the other editor works on the
                    // list at the same time. Each editor deletes in at most 50 of its 150 rounds,
                    // so at least 200 of the 300 events remain for the check at the end.
                    TUpdateScope update(*list);
                    if (list->GetCount() > 4)
                        list->Delete(0);
                }
            }
            --editing;
        });
    std::thread stepper([&] {
        // Runs for at least 600 minutes of clock time and then on until both editors have
        // finished, so no edit is made with the clock standing still.
        for (int i = 0; i < 600 || editing > 0; ++i) {
            // Reading and setting are two separate steps, which works because no other thread sets
            // this clock.
            clock.Set(clock.Now() + 1.0 / 1440);
            // The list's own thread announces as well, so this counts the stepper's share and not
            // the total; the check below therefore asks for more than none.
            if (list->ExecuteDue())
                ++announced;
        }
    });
    for (std::thread& editor : editors)
        editor.join();
    stepper.join();
    EXPECT_GT(announced.load(), 0);
    // What is still due at the last reading is announced now (the thread may take some too).
    for (int guard = 0; guard < 10000 && list->ExecuteDue(); ++guard) { }

    // The choice the list made is the earliest next execution of its events, the first of equal
    // ones; and nothing is due any more that the list does not know of.
    TReadScope read(*list);
    TDateTime earliest = -1;
    Ref<IEventListItem> first;
    for (int i = 0; i < list->GetCount(); ++i) {
        const TDateTime next = list->GetItem(i)->GetNextExecution();
        // One second of leeway allows for the current second and for rounding; anything older
        // would be an event that was passed over.
        EXPECT_GT(next, clock.Now() - 1.0 / 86400) << i;
        // The strict comparison keeps the first of several equal times, the same rule by which the
        // list picks its next item.
        if (next > -1 && (earliest == -1 || next < earliest)) {
            earliest = next;
            first = list->GetItem(i);
        }
    }
    EXPECT_EQ(list->GetNextExecution(), earliest);
    EXPECT_EQ(list->GetNextItem().get(), first.get());
}

}  // namespace
