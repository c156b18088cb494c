/*
 * Computes when an event is due next from its number patterns, its expiration, its last execution
 * and the rules of the local time zone. A change ends in DoNotifyChange, which recomputes the next
 * execution and then marks the owning list as changed so that it chooses again. The computation
 * alternates two steps: NextPatternMatch finds the next wall clock time without regard to the
 * zone, and ClassifyLocalTime tells whether the clock skips or repeats that time, which may move
 * the result or send the search onwards. Times are local day numbers with a fraction, but
 * comparisons within the search use whole seconds so that rounding cannot shift a match.
 */
#include "playout/events/event_list_item.h"

#include "app/factory/factory.h"
#include "classes/persist/field_table.h"
#include "playlist/item/playlist_item.h"  // TItemActionList

#include <QtCore/QDate>
#include <QtCore/QDateTime>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------------------------------------
// Local times

namespace {

constexpr long long SecondsPerDay = 86400;
// 1970-01-01 as a TDateTime day number.
constexpr long long UnixEpochDay = 25569;

// One zone for the whole process that replaces the system's while it is set. The mutex is needed
// because events are recomputed on the execute thread as well as on the threads of their callers.
struct TZoneOverride {
    std::mutex Mutex;
    std::optional<QTimeZone> Zone;
};
TZoneOverride& ZoneOverride()
{
    static TZoneOverride state;
    return state;
}

// Whole seconds since 1899-12-30 of a local time; the milliseconds are dropped (a stored value
// a hair below the full second still counts as that second).
long long WholeSeconds(TDateTime iValue)
{
    // The small addition makes up for the rounding of day fractions: 21609.99999 seconds count as
    // 21610, while 21609.9 stays 21609.
    return static_cast<long long>(std::floor(iValue * double(SecondsPerDay) + 1e-4));
}
TDateTime FromSeconds(long long iSeconds) { return double(iSeconds) / double(SecondsPerDay); }

QDate DateOfDay(long long iDay) { return QDate(1899, 12, 30).addDays(iDay); }

// Rounds down for negative values too, where plain division rounds towards zero: second -1 belongs
// to day -1, not day 0, which keeps the second of the day within 0 to 86399.
long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

QTimeZone EventTimeZone()
{
    TZoneOverride& state = ZoneOverride();
    std::lock_guard lock(state.Mutex);
    // Returned as a copy, so the caller goes on with one zone even if the override ends meanwhile.
    return state.Zone ? *state.Zone : QTimeZone::systemTimeZone();
}

TEventTimeZoneOverride::TEventTimeZoneOverride(const QTimeZone& iZone)
{
    TZoneOverride& state = ZoneOverride();
    std::lock_guard lock(state.Mutex);
    state.Zone = iZone;
}

TEventTimeZoneOverride::~TEventTimeZoneOverride()
{
    TZoneOverride& state = ZoneOverride();
    std::lock_guard lock(state.Mutex);
    // Clears the override and does not bring back an earlier one, so two overrides must not
    // overlap.
    state.Zone.reset();
}

// Compares the wall clock time with both readings of each nearby offset change. Where the offset
// goes from 3600 to 7200 at 01:00 UTC, the clock jumps from 02:00 to 03:00 and 02:30 is skipped;
// where it goes from 7200 to 3600 at 01:00 UTC, the clock falls from 03:00 to 02:00 and 02:30 is
// repeated. Any other time returns the result as constructed.
TLocalTimeClass ClassifyLocalTime(const QTimeZone& iZone, TDateTime iLocal)
{
    TLocalTimeClass result;
    if (!iZone.isValid() || !iZone.hasTransitions())
        return result;
    // Local seconds since 1970 as if the wall clock were UTC; any real offset lies within a day.
    const long long local = WholeSeconds(iLocal) - UnixEpochDay * SecondsPerDay;
    // The window is wider than any offset because the local seconds are only treated as UTC here;
    // the change that matters may lie hours to either side.
    const QDateTime from = QDateTime::fromSecsSinceEpoch(local - 2 * SecondsPerDay, QTimeZone::utc());
    const QDateTime to = QDateTime::fromSecsSinceEpoch(local + 2 * SecondsPerDay, QTimeZone::utc());
    for (const QTimeZone::OffsetData& transition : iZone.transitions(from, to)) {
        const long long at = transition.atUtc.toSecsSinceEpoch();
        // The offset one second before the change is the one it replaces; the transition itself
        // only carries the new one.
        const long long before = iZone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(at - 1, QTimeZone::utc()));
        const long long after = transition.offsetFromUtc;
        // The wall clock reads at + before just ahead of the change and at + after from it on.
        const long long wallBefore = at + before;
        const long long wallAfter = at + after;
        // The start belongs to the range and the end does not: with a gap from 02:00 to 03:00,
        // 03:00:00 is an ordinary time. A transition that leaves the offset unchanged matches
        // neither this test nor the next.
        if (after > before && local >= wallBefore && local < wallAfter) {
            result.Kind = TLocalTimeClass::Skipped;
            result.RangeStart = FromSeconds(wallBefore + UnixEpochDay * SecondsPerDay);
            result.RangeEnd = FromSeconds(wallAfter + UnixEpochDay * SecondsPerDay);
            return result;
        }
        if (after < before && local >= wallAfter && local < wallBefore) {
            result.Kind = TLocalTimeClass::Repeated;
            result.RangeStart = FromSeconds(wallAfter + UnixEpochDay * SecondsPerDay);
            result.RangeEnd = FromSeconds(wallBefore + UnixEpochDay * SecondsPerDay);
            return result;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Patterns

namespace {

TSetOfByte RangeSet(int iFirst, int iLast)
{
    TSetOfByte set;
    for (int i = iFirst; i <= iLast; ++i)
        set.set(std::size_t(i));
    return set;
}

// -1 for an empty set, which must not reach the time arithmetic; NextPatternMatch turns empty sets
// away beforehand.
int First(const TSetOfByte& iSet)
{
    for (int i = 0; i < 256; ++i)
        if (iSet.test(std::size_t(i)))
            return i;
    return -1;
}
int Last(const TSetOfByte& iSet)
{
    for (int i = 255; i >= 0; --i)
        if (iSet.test(std::size_t(i)))
            return i;
    return -1;
}
// The smallest element at least iFrom; -1 when none.
int NextFrom(const TSetOfByte& iSet, int iFrom)
{
    for (int i = std::max(iFrom, 0); i < 256; ++i)
        if (iSet.test(std::size_t(i)))
            return i;
    return -1;
}

}  // namespace

TEventPatternSets ParseEventPatterns(const QString& iMonth, const QString& iDay, const QString& iWeekday,
                                     const QString& iHour, const QString& iMinute, const QString& iSecond)
{
    // ByteSetFromText treats a number above 255 as an invalid part (it never raises).
    TEventPatternSets sets;
    sets.Month = ByteSetFromText(iMonth, RangeSet(1, 12));
    sets.Day = ByteSetFromText(iDay, RangeSet(1, 31));
    // These numbers are compared with QDate::dayOfWeek, so 1 is Monday and 7 is Sunday.
    sets.Weekday = ByteSetFromText(iWeekday, RangeSet(1, 7));
    sets.Hour = ByteSetFromText(iHour, RangeSet(0, 23));
    sets.Minute = ByteSetFromText(iMinute, RangeSet(0, 59));
    sets.Second = ByteSetFromText(iSecond, RangeSet(0, 59));
    return sets;
}

// Returns the first match strictly later than the whole second of iFrom, or -1. It raises the
// smallest unit that can still grow while the larger ones stay, and sets the units below it to
// their first value. With Hour 10,12, Minute 0,30 and Second 0, a start at 10:15:30 gives
// 10:30:00, that gives 12:00:00, and 12:30:00 gives 10:00:00 on the next matching day.
TDateTime NextPatternMatch(const TEventPatternSets& iSets, std::int32_t iYear, TDateTime iFrom, TDateTime iToday)
{
    // A part without a single valid number can never match, and First would put -1 into the time
    // below.
    for (const TSetOfByte* set : {&iSets.Month, &iSets.Day, &iSets.Weekday, &iSets.Hour, &iSets.Minute, &iSets.Second})
        if (set->none())
            return -1;
    const long long from = WholeSeconds(iFrom);
    long long day = FloorDiv(from, SecondsPerDay);
    const long long secondOfDay = from - day * SecondsPerDay;
    int hour = int(secondOfDay / 3600);
    int minute = int(secondOfDay / 60 % 60);
    int second = int(secondOfDay % 60);

    // Day, month and weekday must all fit: Day 13 with Weekday 5 means only a Friday the 13th. A
    // year of 0 or less fits every year.
    const auto dateMatches = [&](long long iDay) {
        const QDate date = DateOfDay(iDay);
        return iSets.Day.test(std::size_t(date.day())) && iSets.Month.test(std::size_t(date.month()))
            && iSets.Weekday.test(std::size_t(date.dayOfWeek())) && (iYear <= 0 || date.year() == iYear);
    };
    const bool today = dateMatches(day);
    // A unit may only be raised while the larger ones already match. The unit itself need not:
    // minute 15 is not in 0,30, yet the second branch can move it on to 30.
    if (today && iSets.Hour.test(std::size_t(hour)) && iSets.Minute.test(std::size_t(minute))
        && Last(iSets.Second) > second) {
        second = NextFrom(iSets.Second, second + 1);
    } else if (today && iSets.Hour.test(std::size_t(hour)) && Last(iSets.Minute) > minute) {
        second = First(iSets.Second);
        minute = NextFrom(iSets.Minute, minute + 1);
    } else if (today && Last(iSets.Hour) > hour) {
        second = First(iSets.Second);
        minute = First(iSets.Minute);
        hour = NextFrom(iSets.Hour, hour + 1);
    } else {
        // The search ends 36525 days, a hundred years of 365.25 days, after today. This stops
        // dates that never come, such as 30 February or a past year. It counts from iToday, not
        // iFrom, so further rounds of ComputeNextExecution do not push the limit out.
        const long long limit = FloorDiv(WholeSeconds(iToday), SecondsPerDay) + 36525;
        do {
            // Starts with the following day, since the branches above have shown that the current
            // one has no later match.
            ++day;
            if (day > limit)
                return -1;
        } while (!dateMatches(day));
        second = First(iSets.Second);
        minute = First(iSets.Minute);
        hour = First(iSets.Hour);
    }
    return FromSeconds(day * SecondsPerDay + hour * 3600LL + minute * 60LL + second);
}

// ---------------------------------------------------------------------------------------------
// The event

void TEventListItem::DeclareClass(TClassDecl& c)
{
    c.ID("Event")
        .Description("Event")
        .Add<PersistentXMLNodeNameAttribute>(u"Event"_s)
        .Add<PersistencyUseClassNameAttribute>(false)
        .Queue(mqtNone)
        .ChangeMessage(MSG_NONE)
        .Add(PersistentFields<TEventListItem>());
}

void TEventListItem::DeclareFields(TFieldDecl<TEventListItem>& f)
{
    // Together the defaults mean midnight of every day in any year. Fields at their default are
    // left out of the file, so changing a default here changes the meaning of stored events.
    f.Integer(&TEventListItem::fYear, "Year", 0).Change(ctSchedule);
    f.String(&TEventListItem::fMonth, "Month", "1-12").Change(ctSchedule);
    f.String(&TEventListItem::fDay, "Day", "1-31").Change(ctSchedule);
    f.String(&TEventListItem::fWeekDay, "Weekday", "1-7").Change(ctSchedule);
    f.String(&TEventListItem::fHour, "Hour", "0").Change(ctSchedule);
    f.String(&TEventListItem::fMinute, "Minute", "0").Change(ctSchedule);
    f.String(&TEventListItem::fSecond, "Second", "0").Change(ctSchedule);
    f.String(&TEventListItem::fDescription, "Description", "").Change(ctOther);
    f.DateTime(&TEventListItem::fLastExecution, "LastExecution", 0).Change(ctSchedule);
    // 0 means that the event does not expire; the computation only looks at values above 0.
    f.DateTime(&TEventListItem::fExpiration, "Expiration", 0).Change(ctSchedule);
    f.Boolean(&TEventListItem::fRunInAutomation, "RunInAutomation", true).Change(ctOther);
    f.Boolean(&TEventListItem::fRunInAssist, "RunInAssist", false).Change(ctOther);
    f.Boolean(&TEventListItem::fRunOnAir, "RunOnAir", true).Change(ctOther);
    f.Boolean(&TEventListItem::fRunOffAir, "RunOffAir", true).Change(ctOther);
    f.Integer(&TEventListItem::fPlaylist, "Playlist", 0).Change(ctOther);
    f.Serializable(&TEventListItem::fActions, "ActionList", true).Change(ctOther);
    f.OnOff(&TEventListItem::fEnabled, "Enabled", true).XMLAttribute().Change(ctSchedule);
    f.OnOff(&TEventListItem::fNoLogging, "NoLogging", false).Change(ctOther);
}

TEventListItem::TEventListItem(IInstanceData* iInstance) : TSerializableObject(iInstance)
{
    // The action list comes from the factory (the playback-control subsystem registers its own);
    // without one the item keeps what it reads through the item base's holder.
    Ref<IActionList> list;
    if (IFactory* factory = iInstance ? FactoryOf(iInstance) : nullptr)
        list = QueryRef<IActionList>(factory->TryCreateObject(IID_IActionList, 0).get());
    if (!list)
        list = Ref<IActionList>(Create<TItemActionList>(iInstance).get());
    fActions = QueryRef<ISerializable>(list.get());
    // A list from the factory that cannot be stored is replaced here, so the field is filled in
    // either case.
    if (!fActions)
        fActions = Create<TItemActionList>(iInstance);
}

TEventListItem::~TEventListItem() = default;

void TEventListItem::AfterConstruction()
{
    TSerializableObject::AfterConstruction();
    // A new event knows when it is due before anyone looks: a next execution of 0 would make it
    // due at once.
    ForceChange();
}

void TEventListItem::SetMutex(Ref<IMutex> iValue)
{
    TSerializableObject::SetMutex(iValue);
    // Passed on after the base class has taken the mutex, so that ObjectMutex returns the new one
    // and the actions lock together with their event.
    if (auto* actions = dynamic_cast<TUpdateObject*>(fActions.get()))
        actions->SetSharedLock(ObjectMutex());
}

void TEventListItem::DoNotifyChange()
{
    // Runs at the end of an update, so several fields changed within one scope cost one
    // computation. It has to precede the call to the owner, because the list reads the new next
    // execution when it chooses.
    if (fChanged != 0)
        Recompute();
    TSerializableObject::DoNotifyChange();
    // The list chooses its next event at the end of its own update. The owner link is read
    // without counting: a list that is going away clears it before it lets go of its events.
    if (fChanged != 0)
        if (auto* owner = dynamic_cast<IUpdateObject*>(fOwner))
            owner->ForceChange();
}

void TEventListItem::Recompute()
{
    IInstanceData* instance = Instance();
    // The same clock that ExecuteDue compares with; two different clocks would shift the run by
    // the difference between them.
    fNextExecution = ComputeNextExecution(instance ? instance->FakeNow() : StationNow());
}

// Returns the next local time at which the event is due, or -1 when it is disabled, expired or
// without a further match. Each round takes one pattern match and either returns it, moved to the
// end of a gap if need be, or goes on searching from a later point.
TDateTime TEventListItem::ComputeNextExecution(TDateTime iNow)
{
    IInstanceData* instance = Instance();
    const bool noTimeSwitch = instance && instance->HasOption(SendalonTypes::goNoEventsDuringTimeSwitch);
    const TEventPatternSets sets = ParseEventPatterns(fMonth, fDay, fWeekDay, fHour, fMinute, fSecond);
    // The expiration itself is already too late: an event expiring at 12:00:00 does not run at
    // 12:00:00.
    if (!fEnabled || (fExpiration > 0 && iNow >= fExpiration))
        return -1;
    const QTimeZone zone = EventTimeZone();
    // Moves forward from round to round, while iNow stays fixed as the base of the search limit.
    TDateTime from = iNow;
    // A round that passes over a repeated hour leaves it behind, so few rounds are needed.
    for (int round = 0; round < 1000; ++round) {
        TDateTime next = NextPatternMatch(sets, fYear, from, iNow);
        if (next < 0)
            return -1;
        const TLocalTimeClass kind = ClassifyLocalTime(zone, next);
        // With Hour 2, Minute 0,30 and a gap from 02:00 to 03:00, the match 02:00 becomes 03:00.
        // Once the clock reads 03:00 the search starts from there, so 02:30 is not met any more
        // that day.
        if (kind.Kind == TLocalTimeClass::Skipped) {
            // The time never shows on the clock: run at the change. Later times of the same gap
            // map to the same moment, so the event runs once for the whole gap.
            next = kind.RangeEnd;
        } else if (kind.Kind == TLocalTimeClass::Repeated) {
            // The clock shows this time twice. It runs in the first pass; a recomputation during
            // the second pass must not take it again.
            const bool alreadyRun
                = fLastExecution >= next - 0.5 / double(SecondsPerDay) && fLastExecution < kind.RangeEnd;
            if (noTimeSwitch) {
                // One second before the end, because the search looks strictly after its start:
                // for a range from 02:00 to 03:00 it resumes at 02:59:59, and an event at 03:00:00
                // is still found.
                from = kind.RangeEnd - 1.0 / double(SecondsPerDay);
                continue;
            }
            // Say 02:30 ran in the first pass and the event is computed again at 02:10 of the
            // second. The match is 02:30 once more, the last execution lies at or after it and
            // before 03:00, so the search goes on behind it and finds the next day. The half
            // second of tolerance accepts a last execution slightly below the full second.
            if (alreadyRun) {
                // The later of the two, so that every round advances and all times up to the last
                // execution are passed over together.
                from = std::max(next, fLastExecution);
                continue;
            }
        }
        // An event that expires before its next time is not due any more.
        if (fExpiration > 0 && next >= fExpiration)
            return -1;
        return next;
    }
    // Reached only when every round ended in a repeated range; the event then counts as not due.
    return -1;
}

// Accessors

std::int32_t TEventListItem::GetYear() { return ReadField(fYear); }
// Each schedule setter is an update of its own. A caller changing several parts should put one
// update scope around them, or the event is recomputed and the list chooses again after every
// call, with half-set patterns in between.
void TEventListItem::SetYear(std::int32_t iValue) { WriteField(fYear, iValue, ctSchedule); }
QString TEventListItem::GetMonth() { return ReadField(fMonth); }
void TEventListItem::SetMonth(const QString& iValue) { WriteField(fMonth, iValue, ctSchedule); }
QString TEventListItem::GetDay() { return ReadField(fDay); }
void TEventListItem::SetDay(const QString& iValue) { WriteField(fDay, iValue, ctSchedule); }
QString TEventListItem::GetWeekday() { return ReadField(fWeekDay); }
void TEventListItem::SetWeekday(const QString& iValue) { WriteField(fWeekDay, iValue, ctSchedule); }
QString TEventListItem::GetHour() { return ReadField(fHour); }
void TEventListItem::SetHour(const QString& iValue) { WriteField(fHour, iValue, ctSchedule); }
QString TEventListItem::GetMinute() { return ReadField(fMinute); }
void TEventListItem::SetMinute(const QString& iValue) { WriteField(fMinute, iValue, ctSchedule); }
QString TEventListItem::GetSecond() { return ReadField(fSecond); }
void TEventListItem::SetSecond(const QString& iValue) { WriteField(fSecond, iValue, ctSchedule); }
TDateTime TEventListItem::GetExpiration() { return ReadField(fExpiration); }
void TEventListItem::SetExpiration(TDateTime iValue) { WriteField(fExpiration, iValue, ctSchedule); }
TDateTime TEventListItem::GetLastExecution() { return ReadField(fLastExecution); }
void TEventListItem::SetLastExecution(TDateTime iValue)
{
    // Setting the same time again still recomputes: the clock moved on since.
    TUpdateScope update(*this);
    // Written before the forced change and in the same update, so the computation at its end
    // already sees the new value when it checks for a repeated hour.
    WriteField(fLastExecution, iValue, ctSchedule);
    ForceChange();
}
Ref<IActionList> TEventListItem::GetActions() { return QueryRef<IActionList>(ReadField(fActions).get()); }
QString TEventListItem::GetDescription() { return ReadField(fDescription); }
void TEventListItem::SetDescription(const QString& iValue) { WriteField(fDescription, iValue, ctOther); }
// Has no setter and is not among the declared fields: it is derived from the schedule and the
// clock and is not stored.
TDateTime TEventListItem::GetNextExecution() { return ReadField(fNextExecution); }
// The run conditions, the playlist and the logging flag play no part in ComputeNextExecution. An
// event whose conditions are not met still comes due, is announced and gets a new last execution.
bool TEventListItem::GetRunInAutomation() { return ReadField(fRunInAutomation); }
void TEventListItem::SetRunInAutomation(bool iValue) { WriteField(fRunInAutomation, iValue, ctOther); }
bool TEventListItem::GetRunInAssist() { return ReadField(fRunInAssist); }
void TEventListItem::SetRunInAssist(bool iValue) { WriteField(fRunInAssist, iValue, ctOther); }
bool TEventListItem::GetRunOnAir() { return ReadField(fRunOnAir); }
void TEventListItem::SetRunOnAir(bool iValue) { WriteField(fRunOnAir, iValue, ctOther); }
bool TEventListItem::GetRunOffAir() { return ReadField(fRunOffAir); }
void TEventListItem::SetRunOffAir(bool iValue) { WriteField(fRunOffAir, iValue, ctOther); }
std::int32_t TEventListItem::GetPlaylist() { return ReadField(fPlaylist); }
void TEventListItem::SetPlaylist(std::int32_t iValue) { WriteField(fPlaylist, iValue, ctOther); }
bool TEventListItem::GetEnabled() { return ReadField(fEnabled); }
// Switching off gives a next execution of -1, so the list passes the event over. Switching on
// computes from the current clock, so times missed meanwhile are not made up for.
void TEventListItem::SetEnabled(bool iValue) { WriteField(fEnabled, iValue, ctSchedule); }
bool TEventListItem::GetNoLogging() { return ReadField(fNoLogging); }
void TEventListItem::SetNoLogging(bool iValue) { WriteField(fNoLogging, iValue, ctOther); }
