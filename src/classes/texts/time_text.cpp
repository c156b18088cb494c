/*
 * Converts between day-number date-times, their parts, ISO texts, durations in seconds and the
 * texts users see. A TDateTime counts days from 1899-12-30, with the time of day as its fraction.
 * Calendar readers fill TDateTimeParts and leave range checks to the TryEncode functions; the
 * formatters decode into the same parts first, so both directions share one range, the years 1 to
 * 9999. Pattern formatting splits the pattern into tokens, then writes them out one by one with
 * the locale current at the call.
 */
#include "classes/texts/time_text.h"

#include "classes/enums/enum_types.h"
#include "classes/texts/value_text.h"

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QTime>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
// Both limits are day numbers counted from 1899-12-30, which is day 0; earlier dates are negative.
constexpr std::int64_t kFirstDay = -693593;  // 0001-01-01
constexpr std::int64_t kLastDay = 2958465;   // 9999-12-31
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The Julian day of day 0. Subtracting it turns QDate's count into the whole part of a TDateTime:
// 1900-01-01 gives 2.
std::int64_t BaseJulianDay()
{
    static const std::int64_t base = QDate(1899, 12, 30).toJulianDay();
    return base;
}

// ASCII digits only. QChar's own digit test accepts other scripts too, and subtracting "0" from
// those would give nonsense values.
bool IsDigit(QChar iChar) noexcept
{
    return iChar.unicode() >= u'0' && iChar.unicode() <= u'9';
}

// Reads a run of ASCII digits at iPos (at least one); advances iPos past it.
bool ReadDigits(QStringView iText, qsizetype& ioPos, QStringView& oDigits)
{
    // Without a digit the position stays where it was and the result is false.
    const qsizetype start = ioPos;
    while (ioPos < iText.size() && IsDigit(iText[ioPos]))
        ++ioPos;
    oDigits = iText.sliced(start, ioPos - start);
    return ioPos > start;
}

// Reads exactly iCount ASCII digits at iPos.
bool ReadFixedDigits(QStringView iText, qsizetype& ioPos, int iCount, int& oValue)
{
    // The length is tested up front, so the loop can index without a bound check.
    if (ioPos + iCount > iText.size())
        return false;
    int value = 0;
    for (int i = 0; i < iCount; ++i) {
        const QChar c = iText[ioPos + i];
        if (!IsDigit(c))
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    // Position and value change only once all the digits have been read; a failed read leaves both
    // untouched.
    ioPos += iCount;
    oValue = value;
    return true;
}

bool Expect(QStringView iText, qsizetype& ioPos, char16_t iChar)
{
    // Moves on only when the character matches, so a caller can use it to probe for an optional
    // part.
    if (ioPos < iText.size() && iText[ioPos] == iChar) {
        ++ioPos;
        return true;
    }
    return false;
}

// The value of a digit run, or -1 when it exceeds iLimit.
std::int64_t DigitsValue(QStringView iDigits, std::int64_t iLimit)
{
    // An empty run gives 0, and leading zeros do not count against the limit.
    std::int64_t value = 0;
    for (const QChar c : iDigits) {
        value = value * 10 + (c.unicode() - u'0');
        // Tested after each digit, so with a limit such as kInt32Max a long run is refused long
        // before 64 bits are full.
        if (value > iLimit)
            return -1;
    }
    return value;
}

QString Pad(std::int64_t iValue, int iWidth)
{
    return IntToStrZeroPad(iWidth, iValue);
}

}  // namespace

// ---- values ----------------------------------------------------------------------------

bool TryEncodeDate(int iYear, int iMonth, int iDay, TDateTime& oValue)
{
    // QDate also accepts years below 1 and above 9999, so they are refused here; it takes care of
    // month lengths and leap years itself, refusing 1900-02-29.
    if (iYear < 1 || iYear > 9999)
        return false;
    const QDate date(iYear, iMonth, iDay);
    if (!date.isValid())
        return false;
    oValue = double(date.toJulianDay() - BaseJulianDay());
    return true;
}

bool TryEncodeTime(int iHour, int iMinute, int iSecond, int iMillisecond, TDateTime& oValue)
{
    if (iHour < 0 || iHour > 23 || iMinute < 0 || iMinute > 59 || iSecond < 0 || iSecond > 59 ||
        iMillisecond < 0 || iMillisecond > 999)
        return false;
    // Summed in whole milliseconds and divided once, so 06:00 is 21600000 / 86400000 = 0.25. The
    // largest time, 23:59:59.999, stays below 1.
    const std::int64_t ms = ((std::int64_t(iHour) * 60 + iMinute) * 60 + iSecond) * 1000 + iMillisecond;
    oValue = double(ms) / double(kMsPerDay);
    return true;
}

bool TryEncodeDateTime(const TDateTimeParts& iParts, TDateTime& oValue)
{
    TDateTime date = 0;
    TDateTime time = 0;
    if (!TryEncodeDate(iParts.Year, iParts.Month, iParts.Day, date) ||
        !TryEncodeTime(iParts.Hour, iParts.Minute, iParts.Second, iParts.Millisecond, time))
        return false;
    // The fraction counts forward from midnight even where the day is negative, so it is moved
    // away from zero: 06:00 on day -1 is -1.25, not -0.75. TryDecodeDateTime undoes exactly this.
    oValue = date >= 0 ? date + time : date - time;
    return true;
}

TDateTime EncodeDateTime(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond, int iMillisecond)
{
    TDateTime value = 0;
    if (!TryEncodeDateTime({iYear, iMonth, iDay, iHour, iMinute, iSecond, iMillisecond}, value))
        throw EConvertError(u"Invalid date or time: %1-%2-%3 %4:%5:%6.%7"_s.arg(iYear)
                                .arg(iMonth)
                                .arg(iDay)
                                .arg(iHour)
                                .arg(iMinute)
                                .arg(iSecond)
                                .arg(iMillisecond));
    return value;
}

bool TryDecodeDateTime(TDateTime iValue, TDateTimeParts& oParts)
{
    // Must come first: converting NaN or an infinity to an integer below would be undefined.
    if (!std::isfinite(iValue))
        return false;
    const double whole = std::trunc(iValue);
    // One day wider than the real range at each end, because rounding may still move the day on.
    // It also keeps the conversion to an integer within bounds; the exact test follows the carry.
    if (whole < double(kFirstDay - 1) || whole > double(kLastDay + 1))
        return false;
    std::int64_t day = std::int64_t(whole);
    // Truncation goes towards zero and the sign of the fraction is dropped, so -1.25 is day -1 at
    // 06:00. Rounding to the nearest millisecond removes the noise of the floating-point fraction.
    std::int64_t ms = std::llround(std::fabs(iValue - whole) * double(kMsPerDay));
    // The time of day always counts forward from midnight, so a rounding carry is one day on.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        ++day;
    }
    // Needed after the carry: a time within half a millisecond of midnight at the end of
    // 9999-12-31 has become a day outside the range.
    if (day < kFirstDay || day > kLastDay)
        return false;
    const QDate date = QDate::fromJulianDay(BaseJulianDay() + day);
    oParts.Year = date.year();
    oParts.Month = date.month();
    oParts.Day = date.day();
    // 45296789 ms split this way is 12 hours, 34 minutes, 56 seconds and 789 milliseconds.
    oParts.Hour = int(ms / 3600000);
    oParts.Minute = int(ms / 60000 % 60);
    oParts.Second = int(ms / 1000 % 60);
    oParts.Millisecond = int(ms % 1000);
    return true;
}

QDateTime DateTimeToQDateTime(TDateTime iValue)
{
    TDateTimeParts parts;
    if (!TryDecodeDateTime(iValue, parts))
        return QDateTime();
    // A TDateTime carries no time zone; it is taken as local time.
    return QDateTime(QDate(parts.Year, parts.Month, parts.Day),
                     QTime(parts.Hour, parts.Minute, parts.Second, parts.Millisecond), Qt::LocalTime);
}

TDateTime QDateTimeToDateTime(const QDateTime& iValue)
{
    // 0 stands for no date here. The ISO writers turn it into an empty text when iEmptyIfZero is
    // set.
    if (!iValue.isValid())
        return 0;
    // Brought to local time before it is split, so a UTC value does not store its UTC clock
    // reading.
    const QDateTime local = iValue.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    TDateTime value = 0;
    if (!TryEncodeDateTime({date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(),
                            time.msec()},
                           value))
        return 0;
    return value;
}

// ---- ISO texts -------------------------------------------------------------------------

QString DateTimeToISOString(bool iEmptyIfZero, bool iWithMilliseconds, TDateTime iValue)
{
    TDateTimeParts p;
    // Without iEmptyIfZero the value 0 is an ordinary date and gives "1899-12-30T00:00:00". A
    // value outside the range gives the empty text with either setting.
    if ((iEmptyIfZero && iValue == 0) || !TryDecodeDateTime(iValue, p))
        return QString();
    QString text = Pad(p.Year, 4) + u'-' + Pad(p.Month, 2) + u'-' + Pad(p.Day, 2) + u'T' + Pad(p.Hour, 2) + u':' +
                   Pad(p.Minute, 2) + u':' + Pad(p.Second, 2);
    // When left out, the milliseconds are cut and not rounded: 12:00:59.999 is written with second
    // 59.
    if (iWithMilliseconds)
        text += u'.' + Pad(p.Millisecond, 3);
    return text;
}

QString DateToISOString(bool iEmptyIfZero, TDateTime iValue)
{
    TDateTimeParts p;
    if ((iEmptyIfZero && iValue == 0) || !TryDecodeDateTime(iValue, p))
        return QString();
    return Pad(p.Year, 4) + u'-' + Pad(p.Month, 2) + u'-' + Pad(p.Day, 2);
}

QString TimeToISOString(bool iEmptyIfZero, TDateTime iValue)
{
    TDateTimeParts p;
    // The test is on the whole value, not on its time of day. Midnight of a later day gives
    // "00:00:00", while a bare midnight, which is 0, gives the empty text if iEmptyIfZero is set.
    if ((iEmptyIfZero && iValue == 0) || !TryDecodeDateTime(iValue, p))
        return QString();
    return Pad(p.Hour, 2) + u':' + Pad(p.Minute, 2) + u':' + Pad(p.Second, 2);
}

namespace {

bool ReadISODate(QStringView iText, qsizetype& ioPos, TDateTimeParts& oParts)
{
    // Checks the shape alone; month 13 passes here and is refused by TryEncodeDate. The chain
    // stops at the first mismatch and may leave the parts half filled, so they count only when the
    // result is true.
    return ReadFixedDigits(iText, ioPos, 4, oParts.Year) && Expect(iText, ioPos, u'-') &&
           ReadFixedDigits(iText, ioPos, 2, oParts.Month) && Expect(iText, ioPos, u'-') &&
           ReadFixedDigits(iText, ioPos, 2, oParts.Day);
}

bool ReadISOTime(QStringView iText, qsizetype& ioPos, TDateTimeParts& oParts)
{
    return ReadFixedDigits(iText, ioPos, 2, oParts.Hour) && Expect(iText, ioPos, u':') &&
           ReadFixedDigits(iText, ioPos, 2, oParts.Minute) && Expect(iText, ioPos, u':') &&
           ReadFixedDigits(iText, ioPos, 2, oParts.Second);
}

}  // namespace

bool TryISOStringToDateTime(const QString& iText, TDateTime& oValue)
{
    TDateTimeParts parts;
    qsizetype pos = 0;
    // The separator must be a capital "T"; a blank in its place is refused.
    if (!ReadISODate(iText, pos, parts) || !Expect(iText, pos, u'T') || !ReadISOTime(iText, pos, parts))
        return false;
    parts.Millisecond = 0;
    // A point needs exactly three digits after it, so ".5" is refused and a fourth digit fails the
    // end test below.
    if (Expect(iText, pos, u'.') && !ReadFixedDigits(iText, pos, 3, parts.Millisecond))
        return false;
    // Anything left over makes the text invalid, a zone suffix such as "Z" included.
    if (pos != iText.size())
        return false;
    return TryEncodeDateTime(parts, oValue);
}

bool TryISOStringToDate(const QString& iText, TDateTime& oValue)
{
    TDateTimeParts parts;
    qsizetype pos = 0;
    if (!ReadISODate(iText, pos, parts) || pos != iText.size())
        return false;
    return TryEncodeDate(parts.Year, parts.Month, parts.Day, oValue);
}

bool TryISOStringToTime(const QString& iText, TDateTime& oValue)
{
    TDateTimeParts parts;
    qsizetype pos = 0;
    if (!ReadISOTime(iText, pos, parts) || pos != iText.size())
        return false;
    // Times are read to the second; a fraction has already failed the end test.
    return TryEncodeTime(parts.Hour, parts.Minute, parts.Second, 0, oValue);
}

TDateTime ISOStringToDateTimeDef(const QString& iText, TDateTime iDefault)
{
    TDateTime value = 0;
    return TryISOStringToDateTime(iText, value) ? value : iDefault;
}

TDateTime ISOStringToDateDef(const QString& iText, TDateTime iDefault)
{
    TDateTime value = 0;
    return TryISOStringToDate(iText, value) ? value : iDefault;
}

TDateTime ISOStringToTimeDef(const QString& iText, TDateTime iDefault)
{
    TDateTime value = 0;
    return TryISOStringToTime(iText, value) ? value : iDefault;
}

// ---- durations -------------------------------------------------------------------------

TDateTime SecondsToDateTime(double iSeconds)
{
    // Multiplies by the same reciprocal that DateTimeToSeconds divides by. Change both together,
    // or values drift when converted back and forth.
    return iSeconds * (1.0 / SECONDS_PER_DAY);
}

double DateTimeToSeconds(TDateTime iValue)
{
    return iValue / (1.0 / SECONDS_PER_DAY);
}

QString FloatToStr3Dot(double iSeconds)
{
    return DoubleToStrDot(3, iSeconds);
}

double ParseFractionDigits(QStringView iDigits)
{
    // Digits count by position: a missing one is zero and those past the third are cut, so "5"
    // gives 0.5, "1239" gives 0.123 and an empty run 0.
    int thousandths = 0;
    for (int i = 0; i < 3; ++i) {
        thousandths *= 10;
        if (i < iDigits.size() && IsDigit(iDigits[i]))
            thousandths += iDigits[i].unicode() - u'0';
    }
    return thousandths / 1000.0;
}

double TimeStrToSecondsDef(IInstanceData* /*iInstance*/, const QString& iText, double iDefault)
{
    // Tries three readings in turn: a clock text, a long whole number, then a plain number.
    // "1:02:03.500" gives 3723.5, "20000000" gives 2 and "90" gives 90.
    const QStringView text(iText);
    // "[h:]m:ss[.zzz]"
    {
        QStringView first;
        QStringView second;
        QStringView third;
        qsizetype pos = 0;
        // clock turns false at the first part that does not fit, and the text then goes on to the
        // readings below instead of failing here.
        bool clock = ReadDigits(text, pos, first) && Expect(text, pos, u':') && ReadDigits(text, pos, second);
        if (clock && Expect(text, pos, u':'))
            clock = ReadDigits(text, pos, third);
        QStringView millis;
        if (clock && Expect(text, pos, u'.'))
            clock = ReadDigits(text, pos, millis) && millis.size() == 3;
        if (clock && pos == text.size()) {
            // A null third view means there was no second colon, so the first run is minutes and
            // not hours. ReadDigits sets the view when it runs, which is what makes the null test
            // work.
            const QStringView hours = third.isNull() ? QStringView() : first;
            const QStringView minutes = third.isNull() ? first : second;
            const QStringView seconds = third.isNull() ? second : third;
            // From here the text has the shape of a clock, so a bad field gives the default at
            // once: "1:5" is not tried as a plain number. Values above 59 are accepted, so "1:75"
            // is 135 seconds.
            if (seconds.size() != 2)
                return iDefault;
            // Each field is held to 31 bits, so the sum below fits in 64 bits; the sum then has to
            // fit in 31 bits itself.
            const std::int64_t h = hours.isEmpty() ? 0 : DigitsValue(hours, kInt32Max);
            const std::int64_t m = DigitsValue(minutes, kInt32Max);
            const std::int64_t s = DigitsValue(seconds, kInt32Max);
            if (h < 0 || m < 0 || s < 0)
                return iDefault;
            const std::int64_t total = h * 3600 + m * 60 + s;
            if (total > kInt32Max)
                return iDefault;
            const double ms = millis.isEmpty() ? 0.0 : double(DigitsValue(millis, 999));
            return double(total) + ms / 1000.0;
        }
    }
    // A whole number above 10000 counts units of 100 ns.
    {
        QStringView digits;
        qsizetype pos = 0;
        if (ReadDigits(text, pos, digits) && pos == text.size()) {
            const std::int64_t ticks = DigitsValue(digits, std::numeric_limits<std::int64_t>::max() / 10);
            if (ticks < 0)
                return iDefault;
            // The border decides the unit: "10000" falls through and is ten thousand seconds,
            // while "10001" is 0.0010001 seconds.
            if (ticks > 10000)
                return double(ticks) / 10000000.0;
        }
    }
    return double(StrToExtendedAnySepDef(iText, iDefault));
}

double DurationStrToSeconds(const QString& iText)
{
    const QStringView text(iText);
    QStringView fields[3];
    int count = 0;
    qsizetype pos = 0;
    while (true) {
        // The count is tested before the array is indexed, so a fourth field ends here. So do an
        // empty text and a trailing colon, which leave no digits to read.
        if (count == 3 || !ReadDigits(text, pos, fields[count]))
            return 0;
        ++count;
        if (!Expect(text, pos, u':'))
            break;
    }
    QStringView fraction;
    if (Expect(text, pos, u'.') && !ReadDigits(text, pos, fraction))
        return 0;
    // A malformed text gives 0, the same as a duration of nothing; a well-formed one that is too
    // large throws instead.
    if (pos != text.size())
        return 0;
    std::int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const std::int64_t value = DigitsValue(fields[i], kInt32Max);
        if (value < 0)
            throw EConvertError(u"'%1' is not a valid integer value"_s.arg(fields[i]));
        // Each further field moves the earlier ones up by 60: "1:02:03" runs through 1 and 62 to
        // 3723, and a single field is seconds. Fields may exceed 59, so "90:00" is 5400.
        total = total * 60 + value;
        // Tested in each round, which keeps the next multiplication by 60 far from overflow.
        if (total > kInt32Max)
            throw EIntOverflow(u"Duration out of range: %1"_s.arg(iText));
    }
    return double(total) + (fraction.isEmpty() ? 0.0 : ParseFractionDigits(fraction));
}

// ---- the date-time pattern language ---------------------------------------------------

namespace {

enum class TTokenKind {
    Literal,
    Epoch,
    TotalSeconds,
    TotalHours,
    Tenths,
    Hundredths,
    DateAndTime,
    Day,
    Month,
    Minute,
    Year,
    Hour,
    Second,
    Millisecond,
    Time,
    AmPm,
    DateSeparator,
    TimeSeparator,
};

// One piece of a pattern, decoupled from its spelling so that FormatTokens need not look at
// letters again.
struct TToken {
    TTokenKind Kind;
    // The number of letters after cutting to the longest form, which picks the form: a day with 2
    // is the padded number, with 3 the short name, with 5 the short date. 0 for kinds that have a
    // single form.
    int Count = 0;
    QString Text;  // a literal's text, or the am/pm form as written
};

// Counts upper and lower case alike, so "Yyyy" is one run of four.
qsizetype RunLength(QStringView iPattern, qsizetype iPos, char16_t iLower)
{
    qsizetype end = iPos;
    while (end < iPattern.size() && iPattern[end].toLower() == QChar(iLower))
        ++end;
    return end - iPos;
}

// Joins neighbouring literals, so plain characters, which arrive one at a time, end up in a single
// token.
void AddLiteral(std::vector<TToken>& ioTokens, QStringView iText)
{
    if (!ioTokens.empty() && ioTokens.back().Kind == TTokenKind::Literal)
        ioTokens.back().Text += iText;
    else
        ioTokens.push_back({TTokenKind::Literal, 0, iText.toString()});
}

// The first loop cuts the pattern into tokens, trying the special words before the letter runs; a
// second pass then settles whether "m" is a month or a minute, which depends on the token before
// it.
std::vector<TToken> Tokenize(QStringView iPattern)
{
    std::vector<TToken> tokens;
    qsizetype i = 0;
    const qsizetype n = iPattern.size();
    // Also advances i. Branches that store a token without this helper have to move i themselves,
    // or the loop would not end.
    auto add = [&](TTokenKind iKind, int iCount, qsizetype iLength) {
        tokens.push_back({iKind, iCount, QString()});
        i += iLength;
    };
    while (i < n) {
        const QStringView rest = iPattern.sliced(i);
        const QChar c = iPattern[i];
        // These words have to come before the letter runs, where "sss" would be read as "ss" and
        // "s". They are matched in lower case only: "SSS" does become two second tokens.
        if (rest.startsWith(u"epoch"))
            add(TTokenKind::Epoch, 0, 5);
        else if (rest.startsWith(u"sss"))
            add(TTokenKind::TotalSeconds, 0, 3);
        else if (rest.startsWith(u"hhh"))
            add(TTokenKind::TotalHours, 0, 3);
        else if (c == u'u')
            add(TTokenKind::Tenths, 0, 1);
        else if (c == u'v')
            add(TTokenKind::Hundredths, 0, 1);
        else if (c == u'\'' || c == u'"') {
            // A quote is closed by the same character, so "o'clock" in double quotes keeps its
            // apostrophe. Without a closing quote the rest of the pattern is literal.
            const qsizetype close = iPattern.indexOf(c, i + 1);
            const qsizetype end = close < 0 ? n : close;
            AddLiteral(tokens, iPattern.sliced(i + 1, end - i - 1));
            i = close < 0 ? n : close + 1;
        } else if (c == u'/') {
            add(TTokenKind::DateSeparator, 0, 1);
        } else if (c == u':') {
            add(TTokenKind::TimeSeparator, 0, 1);
        } else {
            const char16_t lower = c.toLower().unicode();
            const qsizetype run = RunLength(iPattern, i, lower);
            switch (lower) {
            case u'c':
                add(TTokenKind::DateAndTime, 0, 1);
                break;
            case u'd':
                // A run longer than the longest form is cut, and its rest starts a new token:
                // seven "d" are the long date followed by the day number.
                add(TTokenKind::Day, int(std::min<qsizetype>(run, 6)), std::min<qsizetype>(run, 6));
                break;
            case u'm':
                add(TTokenKind::Month, int(std::min<qsizetype>(run, 4)), std::min<qsizetype>(run, 4));
                break;
            case u'y':
                // Takes the whole run whatever its length; three letters or more give the
                // four-digit year.
                add(TTokenKind::Year, run <= 2 ? 2 : 4, run);
                break;
            case u'h':
                add(TTokenKind::Hour, int(std::min<qsizetype>(run, 2)), std::min<qsizetype>(run, 2));
                break;
            case u'n':
                add(TTokenKind::Minute, int(std::min<qsizetype>(run, 2)), std::min<qsizetype>(run, 2));
                break;
            case u's':
                add(TTokenKind::Second, int(std::min<qsizetype>(run, 2)), std::min<qsizetype>(run, 2));
                break;
            case u'z':
                add(TTokenKind::Millisecond, run >= 3 ? 3 : 1, run >= 3 ? 3 : 1);
                break;
            case u't':
                add(TTokenKind::Time, int(std::min<qsizetype>(run, 2)), std::min<qsizetype>(run, 2));
                break;
            case u'a':
                if (rest.startsWith(u"am/pm", Qt::CaseInsensitive)) {
                    // Kept as written, because AmPmText reads both the form, from the length, and
                    // the case, from the first letter.
                    tokens.push_back({TTokenKind::AmPm, 0, rest.first(5).toString()});
                    i += 5;
                } else if (rest.startsWith(u"a/p", Qt::CaseInsensitive)) {
                    tokens.push_back({TTokenKind::AmPm, 0, rest.first(3).toString()});
                    i += 3;
                } else if (rest.startsWith(u"ampm", Qt::CaseInsensitive)) {
                    tokens.push_back({TTokenKind::AmPm, 0, rest.first(4).toString()});
                    i += 4;
                } else {
                    AddLiteral(tokens, rest.first(1));
                    ++i;
                }
                break;
            default:
                // Characters without a meaning, such as blanks and points, stand for themselves.
                AddLiteral(tokens, rest.first(1));
                ++i;
                break;
            }
        }
    }
    // "m" and "mm" right after an hour are minutes.
    TTokenKind last = TTokenKind::Literal;
    // Literals and separators are passed over, so "hh:mm" and "h 'h' mm" both give minutes. In
    // "hh:mm mm" the second is a month, since a minute now precedes it. "mm:ss" has no hour in
    // front and keeps the month; "nn:ss" is the way to write minutes there.
    for (TToken& token : tokens) {
        if (token.Kind == TTokenKind::Literal || token.Kind == TTokenKind::TimeSeparator ||
            token.Kind == TTokenKind::DateSeparator)
            continue;
        if (token.Kind == TTokenKind::Month && token.Count <= 2 &&
            (last == TTokenKind::Hour || last == TTokenKind::TotalHours))
            token.Kind = TTokenKind::Minute;
        last = token.Kind;
    }
    return tokens;
}

QChar LocaleDateSeparator(const QLocale& iLocale)
{
    // The first character that is neither letter, blank nor quote is taken: "dd.MM.yyyy" gives
    // ".".
    const QString format = iLocale.dateFormat(QLocale::ShortFormat);
    // Formats that spell the month out ("d MMM yyyy") have no separator to offer.
    for (const QChar c : format) {
        if (!c.isLetter() && !c.isSpace() && c != u'\'')
            return c;
    }
    return u'/';
}

// The locale's long time without the time-zone name Qt puts into it.
QString LocaleLongTime(const QLocale& iLocale, const QTime& iTime)
{
    QString format = iLocale.timeFormat(QLocale::LongFormat);
    QString cleaned;
    bool quoted = false;
    for (const QChar c : format) {
        // Quoting is tracked so that a "t" inside a quoted word survives.
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        cleaned += c;
    }
    // Trimmed because dropping a "t" at the end leaves the blank before it.
    return iLocale.toString(iTime, cleaned.trimmed());
}

QString AmPmText(const QString& iForm, const QLocale& iLocale, bool iPm)
{
    // The length tells the forms apart: 4 is "ampm", 3 is "a/p" and 5 is "am/pm". For the latter
    // two the case of the first letter decides for the whole marker.
    if (iForm.size() == 4)  // "ampm": the locale's own markers
        return iPm ? iLocale.pmText() : iLocale.amText();
    const bool upper = iForm[0].isUpper();
    if (iForm.size() == 3)  // "a/p"
        return upper ? QString(iPm ? u'P' : u'A') : QString(iPm ? u'p' : u'a');
    return upper ? (iPm ? u"PM"_s : u"AM"_s) : (iPm ? u"pm"_s : u"am"_s);
}

QString FormatTokens(const std::vector<TToken>& iTokens, TDateTime iValue, const TDateTimeParts& iParts)
{
    const QLocale locale;
    const QDate date(iParts.Year, iParts.Month, iParts.Day);
    const QTime time(iParts.Hour, iParts.Minute, iParts.Second, iParts.Millisecond);
    // Taken from the value and not from the parts, so that totals run past one day: 1.5 gives 36
    // hours where the parts say 12.
    const std::int64_t totalMs = std::llround(iValue * double(kMsPerDay));
    bool twelveHour = false;
    // Languages with cases name a day or month differently inside a date ("tiistaina",
    // "stycznia") than on its own ("tiistai", "styczeń"). A month name stands alone without a
    // day number beside it; a day name without any other part of the date.
    bool dayNumber = false;
    bool otherDatePart = false;
    // A pass of its own before any output, because what matters may come later in the pattern: in
    // "h:nn am/pm" the hour is written before the marker is reached.
    for (const TToken& token : iTokens) {
        twelveHour |= token.Kind == TTokenKind::AmPm;
        const bool isDayName = token.Kind == TTokenKind::Day && (token.Count == 3 || token.Count == 4);
        dayNumber |= token.Kind == TTokenKind::Day && token.Count <= 2;
        otherDatePart |= (token.Kind == TTokenKind::Day && !isDayName) || token.Kind == TTokenKind::Month ||
                         token.Kind == TTokenKind::Year || token.Kind == TTokenKind::DateAndTime;
    }
    // "dddd" by itself takes the standalone name and "dddd d" the other one; "mmmm yyyy" counts as
    // a standalone month, since a year is no day number.
    const bool dayNameAlone = !otherDatePart;
    const bool monthNameAlone = !dayNumber;

    QString out;
    for (const TToken& token : iTokens) {
        switch (token.Kind) {
        case TTokenKind::Literal:
            out += token.Text;
            break;
        case TTokenKind::Epoch:
            // The value is read as local time, so the number depends on the time zone of the
            // machine.
            out += QString::number(DateTimeToQDateTime(iValue).toSecsSinceEpoch());
            break;
        case TTokenKind::TotalSeconds:
            // Division cuts towards zero, so -1500 ms gives -1.
            out += QString::number(totalMs / 1000);
            break;
        case TTokenKind::TotalHours:
            // The sign is written apart from the padding, so -5400000 ms gives "-01". Less than a
            // whole hour below zero gives "00" without a sign.
            out += totalMs <= -3600000 ? u'-' + Pad(-totalMs / 3600000, 2) : Pad(totalMs / 3600000, 2);
            break;
        case TTokenKind::Tenths:
            // Cut, not rounded: 987 ms gives "9" here and "98" as hundredths, so the digits agree
            // with the milliseconds if a pattern shows both.
            out += QString::number(iParts.Millisecond / 100);
            break;
        case TTokenKind::Hundredths:
            out += Pad(iParts.Millisecond / 10, 2);
            break;
        case TTokenKind::DateAndTime:
            out += locale.toString(date, QLocale::ShortFormat);
            // The time is left off at exact midnight, so a plain date shows no zeros.
            if (iParts.Hour || iParts.Minute || iParts.Second || iParts.Millisecond)
                out += u' ' + LocaleLongTime(locale, time);
            break;
        case TTokenKind::Day:
            switch (token.Count) {
            case 1: out += QString::number(iParts.Day); break;
            case 2: out += Pad(iParts.Day, 2); break;
            case 3:
            case 4: {
                const QLocale::FormatType form = token.Count == 3 ? QLocale::ShortFormat : QLocale::LongFormat;
                out += dayNameAlone ? locale.standaloneDayName(date.dayOfWeek(), form)
                                    : locale.dayName(date.dayOfWeek(), form);
                break;
            }
            case 5: out += locale.toString(date, QLocale::ShortFormat); break;
            default: out += locale.toString(date, QLocale::LongFormat); break;
            }
            break;
        case TTokenKind::Month:
            switch (token.Count) {
            case 1: out += QString::number(iParts.Month); break;
            case 2: out += Pad(iParts.Month, 2); break;
            default: {
                const QLocale::FormatType form = token.Count == 3 ? QLocale::ShortFormat : QLocale::LongFormat;
                out += monthNameAlone ? locale.standaloneMonthName(iParts.Month, form)
                                      : locale.monthName(iParts.Month, form);
                break;
            }
            }
            break;
        case TTokenKind::Minute:
            out += token.Count == 1 ? QString::number(iParts.Minute) : Pad(iParts.Minute, 2);
            break;
        case TTokenKind::Year:
            out += token.Count == 2 ? Pad(iParts.Year % 100, 2) : Pad(iParts.Year, 4);
            break;
        case TTokenKind::Hour: {
            int hour = iParts.Hour;
            if (twelveHour) {
                // Hours 0 and 12 both show as 12, and 13 as 1; the marker tells them apart.
                hour %= 12;
                if (hour == 0)
                    hour = 12;
            }
            out += token.Count == 1 ? QString::number(hour) : Pad(hour, 2);
            break;
        }
        case TTokenKind::Second:
            out += token.Count == 1 ? QString::number(iParts.Second) : Pad(iParts.Second, 2);
            break;
        case TTokenKind::Millisecond:
            out += token.Count == 1 ? QString::number(iParts.Millisecond) : Pad(iParts.Millisecond, 3);
            break;
        case TTokenKind::Time:
            out += token.Count == 1 ? locale.toString(time, QLocale::ShortFormat) : LocaleLongTime(locale, time);
            break;
        case TTokenKind::AmPm:
            out += AmPmText(token.Text, locale, iParts.Hour >= 12);
            break;
        case TTokenKind::DateSeparator:
            // "/" follows the locale, while ":" is written as it stands.
            out += LocaleDateSeparator(locale);
            break;
        case TTokenKind::TimeSeparator:
            out += u':';
            break;
        }
    }
    return out;
}

}  // namespace

QString FormatDateTimeEx(const QString& iPattern, bool iRoundToSeconds, TDateTime iValue)
{
    const std::vector<TToken> tokens = Tokenize(iPattern);
    if (iRoundToSeconds) {
        // A pattern that shows parts of a second is exempt, as rounding would turn those digits
        // into zeros.
        const bool showsFraction = std::any_of(tokens.begin(), tokens.end(), [](const TToken& iToken) {
            return iToken.Kind == TTokenKind::Tenths || iToken.Kind == TTokenKind::Hundredths ||
                   iToken.Kind == TTokenKind::Millisecond;
        });
        if (!showsFraction && std::isfinite(iValue))
            iValue = std::nearbyint(iValue * SECONDS_PER_DAY) / SECONDS_PER_DAY;
    }
    TDateTimeParts parts;
    if (!TryDecodeDateTime(iValue, parts))
        return QString();
    return FormatTokens(tokens, iValue, parts);
}

QString FormatSecondsEx(const QString& iPattern, bool iSuppressZeros, bool iRoundToSeconds, double iSeconds)
{
    QString pattern = iPattern;
    qsizetype keep = 0;
    const qsizetype mark = pattern.indexOf(u'!');
    if (mark >= 0) {
        // The number of characters behind the first "!", further marks not counted. It is measured
        // on the pattern but applied to the finished text, so it fits where each letter gives one
        // character. "hh:n!n:ss" keeps the last four, and 65 seconds go from "00:01:05" to "1:05".
        keep = pattern.size() - mark - 1 - pattern.mid(mark + 1).count(u'!');
        pattern.remove(u'!');
    }
    QString text = FormatDateTimeEx(pattern, iRoundToSeconds, SecondsToDateTime(iSeconds));
    if (iSuppressZeros) {
        while (true) {
            if (keep == 0) {
                // Without a mark, or with nothing behind it, only zeros in front of another digit
                // go: "00:05" becomes "0:05" and its last leading zero stays.
                if (text.size() >= 2 && text[0] == u'0' && IsDigit(text[1])) {
                    text.remove(0, 1);
                    continue;
                }
            } else if (text.size() > keep && (text[0] == u'0' || text[0] == u':' || text[0] == u'.')) {
                text.remove(0, 1);
                continue;
            }
            break;
        }
    }
    return text;
}

QString FormatSeconds(const QString& iPattern, bool iSuppressZeros, double iSeconds)
{
    return FormatSecondsEx(iPattern, iSuppressZeros, false, iSeconds);
}

QString SecondsToHMS(double iSeconds)
{
    // NaN and infinities are caught here, since they have no integer value to split.
    if (!std::isfinite(iSeconds))
        return u"00:00:00"_s;
    // Rounded before splitting, so 59.6 seconds is a whole minute and never ":60".
    const double rounded = std::nearbyint(std::fabs(iSeconds));
    // Capped before the conversion, because a double beyond the 64-bit range must not be
    // converted. Hours are not limited to two digits: 360000 seconds give "100:00:00".
    const auto total = std::int64_t(std::min(rounded, 1e15));
    const QString text = Pad(total / 3600, 2) + u':' + Pad(total / 60 % 60, 2) + u':' + Pad(total % 60, 2);
    // The sign depends on what is left after rounding, so -0.3 gives "00:00:00" and not a negative
    // zero.
    return iSeconds < 0 && total > 0 ? u'-' + text : text;
}

QString FormatTimeWithOffset(const QString& iPattern, TDateTime iValue)
{
    // Walks back over the digits at the end of the pattern. "hh:nn+3600" shows the time one hour
    // later; digits without a sign before them stay part of the pattern.
    qsizetype digitsStart = iPattern.size();
    while (digitsStart > 0 && IsDigit(iPattern[digitsStart - 1]))
        --digitsStart;
    if (digitsStart < iPattern.size() && digitsStart > 0 &&
        (iPattern[digitsStart - 1] == u'+' || iPattern[digitsStart - 1] == u'-')) {
        const std::int64_t seconds =
            DigitsValue(QStringView(iPattern).sliced(digitsStart), std::numeric_limits<std::int64_t>::max() / 10);
        // An offset too large for any date is left in the pattern, where it shows.
        if (seconds >= 0 && seconds < (kLastDay - kFirstDay) * 86400) {
            const double offset = double(seconds) / SECONDS_PER_DAY;
            iValue += iPattern[digitsStart - 1] == u'+' ? offset : -offset;
            // The sign and the digits are cut off before formatting, so they do not show up as
            // literals.
            return FormatDateTimeEx(iPattern.left(digitsStart - 1), false, iValue);
        }
    }
    return FormatDateTimeEx(iPattern, false, iValue);
}

// ---- hours, weeks, signed times -------------------------------------------------------

TDateTime TruncToHour(TDateTime iValue)
{
    TDateTimeParts parts;
    if (!TryDecodeDateTime(iValue, parts))
        throw EConvertError(u"Invalid date-time value: %1"_s.arg(iValue));
    // Works on the decoded parts, so milliseconds are rounded before the hour is cut: a value a
    // tenth of a millisecond short of 13:00 counts as 13:00. Cutting the number itself would fail
    // for days before 1899-12-30, whose fraction points away from zero.
    parts.Minute = parts.Second = parts.Millisecond = 0;
    TDateTime value = 0;
    // The result needs no test, since parts from a successful decode with zeros put in are within
    // range.
    TryEncodeDateTime(parts, value);
    return value;
}

TDateTime RoundToHour(TDateTime iValue)
{
    // An exact half goes to the even hour: 1.5 hours become 2, and 0.5 hours become 0. Unlike
    // TruncToHour there is no range check and nothing is thrown.
    return std::nearbyint(iValue * 24.0) / 24.0;
}

QString SignedTimeToStr(TDateTime iValue)
{
    TDateTimeParts p;
    // Decoded without its sign, because a negative value would be read as a date before
    // 1899-12-30. Whole days are dropped: -0.25 gives "-06:00:00" and 1.5 gives "12:00:00".
    if (!TryDecodeDateTime(std::fabs(iValue), p))
        return QString();
    const QString text = Pad(p.Hour, 2) + u':' + Pad(p.Minute, 2) + u':' + Pad(p.Second, 2);
    return iValue < 0 ? u'-' + text : text;
}

namespace {

QChar LocaleTimeSeparator(const QLocale& iLocale)
{
    // Takes the character right after the hour letters: "HH.mm" gives ".".
    const QString format = iLocale.timeFormat(QLocale::ShortFormat);
    bool afterHour = false;
    for (const QChar c : format) {
        if (c == u'h' || c == u'H')
            afterHour = true;
        else if (afterHour)
            return c;
    }
    return u':';
}

// "h:mm[:ss[.zzz]]" with ":" or the locale's separator and an optional AM/PM marker.
bool TryStrToTimeText(const QString& iText, TDateTime& oValue)
{
    const QLocale locale;
    QString text = iText.trimmed();
    int pm = -1;  // -1 no marker, 0 am, 1 pm
    // The locale's own markers are tried before the English ones, and the first that fits ends the
    // search through pm. A locale may have empty markers; they are skipped, as every text ends
    // with the empty text.
    const QString markers[][2] = {{locale.amText(), locale.pmText()}, {u"AM"_s, u"PM"_s}, {u"A"_s, u"P"_s}};
    for (const auto& pair : markers) {
        for (int i = 0; i < 2 && pm < 0; ++i) {
            // The text has to be longer than the marker, so a marker alone is not stripped to
            // nothing.
            if (!pair[i].isEmpty() && text.size() > pair[i].size() && text.endsWith(pair[i], Qt::CaseInsensitive)) {
                text.chop(pair[i].size());
                text = text.trimmed();
                pm = i;
            }
        }
    }
    const QChar separator = LocaleTimeSeparator(locale);
    auto isSeparator = [&](qsizetype iPos) {
        return iPos < text.size() && (text[iPos] == u':' || text[iPos] == separator);
    };
    // Made after the marker is off: the view points into text and would not follow a later change
    // to it.
    const QStringView view(text);
    qsizetype pos = 0;
    QStringView hours;
    QStringView minutes;
    QStringView seconds;
    QStringView fraction;
    // Hours alone are not a time; at least one separator and the minutes must follow.
    if (!ReadDigits(view, pos, hours) || !isSeparator(pos))
        return false;
    ++pos;
    if (!ReadDigits(view, pos, minutes) || minutes.size() > 2)
        return false;
    if (isSeparator(pos)) {
        ++pos;
        if (!ReadDigits(view, pos, seconds) || seconds.size() > 2)
            return false;
        // A fraction is looked for behind the seconds alone, after a point or a comma whatever the
        // locale.
        if (pos < text.size() && (text[pos] == u'.' || text[pos] == u',')) {
            ++pos;
            if (!ReadDigits(view, pos, fraction))
                return false;
        }
    }
    if (pos != text.size())
        return false;
    // The limit of 99 only keeps the number small; hours above 23 are refused by TryEncodeTime.
    std::int64_t hour = DigitsValue(hours, 99);
    if (hour < 0)
        return false;
    if (pm >= 0) {
        if (hour < 1 || hour > 12)
            return false;
        // 12 counts as 0 before the half day is added: 12 AM is 0, 12 PM is 12 and 1 PM is 13.
        // With a marker, hours outside 1 to 12 have already been refused.
        hour = hour % 12 + (pm == 1 ? 12 : 0);
    }
    // Rounded because a fraction such as 0.29, multiplied by 1000, may come out just below the
    // whole number. No fraction gives 0.
    const int millis = int(std::lround(ParseFractionDigits(fraction) * 1000));
    return TryEncodeTime(int(hour), int(DigitsValue(minutes, 99)), seconds.isEmpty() ? 0 : int(DigitsValue(seconds, 99)),
                         millis, oValue);
}

}  // namespace

TDateTime StrToSignedTimeDef(const QString& iText, TDateTime iDefault)
{
    TDateTime value = 0;
    // The minus is taken off here, since TryStrToTimeText accepts no sign. It has to be the very
    // first character; with a blank before it the text does not read.
    if (iText.startsWith(u'-'))
        return -(TryStrToTimeText(iText.mid(1), value) ? value : iDefault);
    return TryStrToTimeText(iText, value) ? value : iDefault;
}

// Days are numbered as in Qt, from 1 for Monday to 7 for Sunday. The result is midnight of the
// last such day on or before the value, which is the value's own date if it falls on that day.
TDateTime StartOfWeekFrom(int iFirstDay, TDateTime iValue)
{
    if (iFirstDay < 1 || iFirstDay > 7)
        throw ERangeError(u"First day of the week %1 is outside 1..7"_s.arg(iFirstDay));
    TDateTimeParts parts;
    if (!TryDecodeDateTime(iValue, parts))
        throw EConvertError(u"Invalid date-time value: %1"_s.arg(iValue));
    QDate date(parts.Year, parts.Month, parts.Day);
    // Adding 7 keeps the remainder from going negative. For a Wednesday with weeks starting on
    // Sunday it is (3 - 7 + 7) % 7 = 3 days back.
    date = date.addDays(-((date.dayOfWeek() - iFirstDay + 7) % 7));
    TDateTime value = 0;
    // Going back can leave the range: 0001-01-01 is a Monday, so a week starting on Sunday would
    // begin in year 0.
    if (!TryEncodeDate(date.year(), date.month(), date.day(), value))
        throw EConvertError(u"Invalid date-time value: %1"_s.arg(iValue));
    return value;
}

int ISOWeekNumberOf(TDateTime iValue)
{
    TDateTimeParts parts;
    if (!TryDecodeDateTime(iValue, parts))
        throw EConvertError(u"Invalid date-time value: %1"_s.arg(iValue));
    // ISO weeks may belong to the neighbouring year, so 2021-01-01 gives 53. The year is not
    // returned, so a caller must not pair the number with the date's own year.
    return QDate(parts.Year, parts.Month, parts.Day).weekNumber();
}

namespace {

// A date as stored (ISO) or as the user typed it in the locale's short or long form, also
// with four digits where the short form has two.
bool TryStrToDateText(const QString& iText, TDateTime& oValue)
{
    // The stored form goes first because it reads the same in each locale.
    if (TryISOStringToDate(iText, oValue))
        return true;
    const QLocale locale;
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    QString fullYearFormat = shortFormat;
    // Replaced only where the long year is absent, as "yyyy" would otherwise grow to eight
    // letters.
    if (!fullYearFormat.contains(u"yyyy"_s))
        fullYearFormat.replace(u"yy"_s, u"yyyy"_s);
    for (const QString& format : {shortFormat, fullYearFormat, locale.dateFormat(QLocale::LongFormat)}) {
        const QDate date = locale.toDate(iText.trimmed(), format);
        // A date the locale can read may still lie outside the years 1 to 9999; then the next
        // format is tried.
        if (date.isValid() && TryEncodeDate(date.year(), date.month(), date.day(), oValue))
            return true;
    }
    return false;
}

}  // namespace

// A text that cannot be read as its kind is returned unchanged, so the user sees what is stored
// and not an empty field.
QString FormatAttributeValue(TAttributeKind iKind, const QString& iText)
{
    TDateTime value = 0;
    switch (iKind) {
    case akDate:
        // "ddddd" is the locale's short date; the user's own spelling of a date is brought into
        // that form too.
        return TryStrToDateText(iText, value) ? FormatDateTimeEx(u"ddddd"_s, false, value) : iText;
    case akDateTime:
        // Date-times are accepted in the ISO form alone. The value 0 stays as its stored text and
        // is not shown as a day in 1899.
        return TryISOStringToDateTime(iText, value) && value != 0 ? FormatDateTimeEx(u"ddddd tt"_s, false, value)
                                                                   : iText;
    default:
        return iText;
    }
}
