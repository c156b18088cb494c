// The DateUtils unit: parts of a TDateTime, arithmetic in calendar units, spans between two
// times, and the starts and ends of days, months and years. Spans count whole units of the
// difference in milliseconds, so a value that came from adding an hour is a whole hour apart.
#include "script/host/standard_units.h"
#include "script/library/system_unit.h"
#include "script/engine/binding.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace script {

namespace {

// Held as a double so that dividing an int count of milliseconds by it gives a fraction; an
// integer constant would truncate every time of day to zero.
constexpr double kMsPerDay = 86400000.0;
// Day zero of the numeric scale. Encode and AddMs both count days from here, so the two must keep
// using the same date.
const QDate kEpoch(1899, 12, 30);

QDate DateOfValue(double v) { return FromScriptDateTime(v).date(); }
QTime TimeOfValue(double v) { return FromScriptDateTime(v).time(); }

// The sign of the day number decides which way the time of day is applied. 06:00 is 21600000 /
// 86400000 = 0.25, so 06:00 on 31 December 1899 (day 1) is 1.25, while 06:00 on 29 December 1899
// (day -1) is -1.25, not -0.75.
double Encode(const QDate& d, const QTime& t)
{
    const double days = double(kEpoch.daysTo(d));
    const double frac = t.msecsSinceStartOfDay() / kMsPerDay;
    return days >= 0 ? days + frac : days - frac;
}

QDate CheckedDate(int y, int m, int d)
{
    // QDate does not roll an impossible date over: 30 February gives an invalid date, which is
    // turned into a script exception here before any day count is taken from it.
    const QDate date(y, m, d);
    if (!date.isValid())
        throw TScriptRaise(u"EConvertError"_s, u"Invalid argument to date encode"_s);
    return date;
}

// Whole milliseconds between two values, rounded, so float noise does not lose a unit.
qint64 MsBetween(double a, double b)
{
    // The absolute value makes the order of the arguments irrelevant. Callers divide the result by
    // a unit in integer arithmetic, which drops the unfinished part: 90 minutes is 5400000 ms, so
    // HoursBetween gives 1.
    return std::llround(std::fabs(a - b) * kMsPerDay);
}

// Adding months keeps the day, or takes the month's last day when it is shorter.
double AddMonths(double v, int n)
{
    const QDateTime dt = FromScriptDateTime(v);
    // The clamped day is not remembered: 31 January 2023 plus one month is 28 February, and one
    // more month from there is 28 March, not 31 March. The time of day is carried over unchanged.
    return Encode(dt.date().addMonths(n), dt.time());
}

double AddMs(double v, qint64 ms)
{
    // Through whole milliseconds of the local calendar: days before 1899 count backwards.
    const QDateTime dt = FromScriptDateTime(v);
    const qint64 total = kEpoch.daysTo(dt.date()) * 86400000LL + dt.time().msecsSinceStartOfDay() + ms;
    // Division rounds down, not toward zero, so that the remainder passed to QTime stays within 0
    // to 86399999. For a total of -1 the day is -1 and the remainder 86399999, which is
    // 23:59:59.999 on the day before the epoch; plain division would give day 0 and a negative
    // time.
    const qint64 days = total >= 0 ? total / 86400000LL : -((-total + 86399999LL) / 86400000LL);
    return Encode(kEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(int(total - days * 86400000LL)));
}

// Holds no state: the bound functions work on their arguments alone, apart from the unit length
// that the loop below captures.
class TDateUtilsImport : public IScriptImport {
public:
    QString UnitName() const override { return u"DateUtils"_s; }
    void CompileImport(TRegistry& r) override
    {
        Bind(r, u"function YearOf(const AValue: TDateTime): Word;"_s, [](double v) { return DateOfValue(v).year(); });
        Bind(r, u"function MonthOf(const AValue: TDateTime): Word;"_s, [](double v) { return DateOfValue(v).month(); });
        Bind(r, u"function DayOf(const AValue: TDateTime): Word;"_s, [](double v) { return DateOfValue(v).day(); });
        Bind(r, u"function HourOf(const AValue: TDateTime): Word;"_s, [](double v) { return TimeOfValue(v).hour(); });
        Bind(r, u"function MinuteOf(const AValue: TDateTime): Word;"_s, [](double v) { return TimeOfValue(v).minute(); });
        Bind(r, u"function SecondOf(const AValue: TDateTime): Word;"_s, [](double v) { return TimeOfValue(v).second(); });
        Bind(r, u"function MilliSecondOf(const AValue: TDateTime): Word;"_s, [](double v) { return TimeOfValue(v).msec(); });
        Bind(r, u"function DateOf(const AValue: TDateTime): TDateTime;"_s, [](double v) { return Encode(DateOfValue(v), QTime(0, 0)); });
        // Built without Encode, so the result has no day part and no sign: it lies from 0 up to,
        // but not including, 1.
        Bind(r, u"function TimeOf(const AValue: TDateTime): TDateTime;"_s, [](double v) { return TimeOfValue(v).msecsSinceStartOfDay() / kMsPerDay; });
        // Qt numbers the days from Monday as 1 to Sunday as 7.
        Bind(r, u"function DayOfTheWeek(const AValue: TDateTime): Word;"_s, [](double v) { return DateOfValue(v).dayOfWeek(); });
        Bind(r, u"function DayOfTheYear(const AValue: TDateTime): Word;"_s, [](double v) { return DateOfValue(v).dayOfYear(); });
        // This is the ISO 8601 week, so the first days of January can belong to the last week of
        // the year before: 1 January 2021 is in week 53.
        Bind(r, u"function WeekOf(const AValue: TDateTime): Word;"_s, [](double v) { return DateOfValue(v).weekNumber(); });
        Bind(r, u"function DaysInMonth(const AValue: TDateTime): Word;"_s, [](double v) { return DateOfValue(v).daysInMonth(); });
        // Day 1 exists in every month, so the check fails only for a bad year or month, such as
        // month 13.
        Bind(r, u"function DaysInAMonth(const AYear, AMonth: Word): Word;"_s, [](int y, int m) { return CheckedDate(y, m, 1).daysInMonth(); });
        Bind(r, u"function DaysInYear(const AValue: TDateTime): Word;"_s, [](double v) { return DateOfValue(v).daysInYear(); });

        Bind(r, u"function EncodeDateTime(const AYear, AMonth, ADay, AHour, AMinute, ASecond, AMilliSecond: Word): TDateTime;"_s,
             [](int y, int mo, int d, int h, int mi, int s, int ms) {
                 const QTime t(h, mi, s, ms);
                 // The time is checked before the date, so when both are bad the script sees the
                 // time error. Hour 24 and second 60 are rejected.
                 if (!t.isValid())
                     throw TScriptRaise(u"EConvertError"_s, u"Invalid argument to time encode"_s);
                 return Encode(CheckedDate(y, mo, d), t);
             });
        Bind(r, u"procedure DecodeDateTime(const AValue: TDateTime; out AYear, AMonth, ADay, AHour, AMinute, ASecond, AMilliSecond: Word);"_s,
             [](double v, int& y, int& mo, int& d, int& h, int& mi, int& s, int& ms) {
                 const QDateTime dt = FromScriptDateTime(v);
                 y = dt.date().year();
                 mo = dt.date().month();
                 d = dt.date().day();
                 h = dt.time().hour();
                 mi = dt.time().minute();
                 s = dt.time().second();
                 ms = dt.time().msec();
             });

        // Only units of a fixed length belong in this table. Months and years vary in length and
        // go through AddMonths instead.
        struct TUnit { const char* name; qint64 ms; };
        for (const TUnit& u : {TUnit{"Week", 7 * 86400000LL}, TUnit{"Hour", 3600000}, TUnit{"Minute", 60000},
                               TUnit{"Second", 1000}, TUnit{"MilliSecond", 1}}) {
            const QString name = QString::fromLatin1(u.name);
            // Copied into a local so that the lambdas capture the number by value; they can be
            // called after the loop and its table are gone.
            const qint64 ms = u.ms;
            const QString count = name == u"Week"_s ? u"ANumberOfWeeks"_s : u"ANumberOf%1s"_s.arg(name);
            Bind(r, u"function Inc%1(const AValue: TDateTime; const %2: Int64): TDateTime;"_s.arg(name, count),
                 [ms](double v, qint64 n) { return AddMs(v, n * ms); });
            Bind(r, u"function Inc%1(const AValue: TDateTime): TDateTime;"_s.arg(name), [ms](double v) { return AddMs(v, ms); });
            Bind(r, u"function %1sBetween(const ANow, AThen: TDateTime): Int64;"_s.arg(name),
                 [ms](double a, double b) { return MsBetween(a, b) / ms; });
        }
        // Kept out of the loop because it is declared to return Integer, where the loop's spans
        // return Int64.
        Bind(r, u"function DaysBetween(const ANow, AThen: TDateTime): Integer;"_s,
             [](double a, double b) { return int(MsBetween(a, b) / 86400000LL); });
        Bind(r, u"function IncMonth(const AValue: TDateTime; NumberOfMonths: Integer): TDateTime;"_s, [](double v, int n) { return AddMonths(v, n); });
        Bind(r, u"function IncMonth(const AValue: TDateTime): TDateTime;"_s, [](double v) { return AddMonths(v, 1); });
        // A year is twelve months, so the month-end rule covers leap days too: 29 February 2024
        // plus one year is 28 February 2025.
        Bind(r, u"function IncYear(const AValue: TDateTime; const ANumberOfYears: Integer): TDateTime;"_s,
             [](double v, int n) { return AddMonths(v, n * 12); });
        Bind(r, u"function IncYear(const AValue: TDateTime): TDateTime;"_s, [](double v) { return AddMonths(v, 12); });

        Bind(r, u"function StartOfTheDay(const AValue: TDateTime): TDateTime;"_s, [](double v) { return Encode(DateOfValue(v), QTime(0, 0)); });
        // The end of a period is its last millisecond, the finest step QTime holds, so adding one
        // millisecond gives the start of the next period.
        Bind(r, u"function EndOfTheDay(const AValue: TDateTime): TDateTime;"_s,
             [](double v) { return Encode(DateOfValue(v), QTime(23, 59, 59, 999)); });
        Bind(r, u"function StartOfTheMonth(const AValue: TDateTime): TDateTime;"_s, [](double v) {
            const QDate d = DateOfValue(v);
            return Encode(QDate(d.year(), d.month(), 1), QTime(0, 0));
        });
        Bind(r, u"function EndOfTheMonth(const AValue: TDateTime): TDateTime;"_s, [](double v) {
            const QDate d = DateOfValue(v);
            // The last day comes from the month itself, so February ends on the 29th in a leap
            // year.
            return Encode(QDate(d.year(), d.month(), d.daysInMonth()), QTime(23, 59, 59, 999));
        });
        Bind(r, u"function StartOfTheYear(const AValue: TDateTime): TDateTime;"_s,
             [](double v) { return Encode(QDate(DateOfValue(v).year(), 1, 1), QTime(0, 0)); });
        Bind(r, u"function EndOfTheYear(const AValue: TDateTime): TDateTime;"_s,
             [](double v) { return Encode(QDate(DateOfValue(v).year(), 12, 31), QTime(23, 59, 59, 999)); });

        // Compares calendar dates, not elapsed time: 23:59 and 00:01 the next morning are
        // different days though two minutes apart.
        Bind(r, u"function IsSameDay(const AValue, ABasis: TDateTime): Boolean;"_s,
             [](double a, double b) { return DateOfValue(a) == DateOfValue(b); });
        Bind(r, u"function CompareDateTime(const A, B: TDateTime): Integer;"_s, [](double a, double b) {
            // Equality is tested first, so values whose difference rounds to zero milliseconds
            // count as equal rather than being ordered by float noise. SameDateTime uses the same
            // test, so the two agree.
            if (MsBetween(a, b) == 0)
                return 0;
            return a < b ? -1 : 1;
        });
        Bind(r, u"function SameDateTime(const A, B: TDateTime): Boolean;"_s, [](double a, double b) { return MsBetween(a, b) == 0; });
        // Unix time counts seconds of the same clock the value reads (no zone is applied).
        Bind(r, u"function DateTimeToUnix(const AValue: TDateTime): Int64;"_s,
             [](double v) { return qint64(std::floor((v - 25569.0) * 86400.0 + 0.5 / 1000.0)); });
        // 25569 is the day number of 1 January 1970, the same offset DateTimeToUnix subtracts; the
        // two must change together. For example, 86400 seconds becomes 86400000 ms, one day, and
        // gives 25570.
        Bind(r, u"function UnixToDateTime(const AValue: Int64): TDateTime;"_s, [](qint64 s) { return AddMs(25569.0, s * 1000); });
    }
};

} // namespace

// The class is local to this source, so the host can obtain the unit only here. Nothing is
// registered until CompileImport is called on the result.
std::shared_ptr<IScriptImport> MakeDateUtilsImport()
{
    return std::make_shared<TDateUtilsImport>();
}

} // namespace script
