#pragma once
#include "classes/system/date_time.h"  // TDateTime
// Points in time and durations as values and texts.
//
// A point in time (TDateTime) is a double: the whole part counts days since 1899-12-30, the
// fraction is the time of day (1/86400 per second). Before 1899-12-30 the whole part is
// negative and the fraction still counts forward from midnight, so -1.25 is 1899-12-29 06:00.
// Dates from 0001-01-01 to 9999-12-31 are valid. A duration is a double of seconds.
//
// Texts written for files, documents and configuration never depend on the user's locale:
// ISO date-times, "hh:mm:ss" times and numbers with ".". Only the display tokens of the
// date-time patterns (names of days and months, "ddddd", "t", "c", "/") follow the locale.
//
// Nothing here keeps state; every function may be called from any thread.
#include <QtCore/QString>

#include <cstdint>

class QDateTime;
class IInstanceData;

namespace SendalonTypes {
enum TAttributeKind : int;  // the kinds of standard attributes (classes/enum_types.h)
}
using SendalonTypes::TAttributeKind;

inline constexpr double SECONDS_PER_DAY = 86400.0;

// The fields of a point in time, milliseconds rounded.
struct TDateTimeParts {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

// False for a date or time that does not exist (2023-02-29, 24:00:00) or a year outside
// 1..9999; oValue is then left alone.
bool TryEncodeDate(int iYear, int iMonth, int iDay, TDateTime& oValue);
bool TryEncodeTime(int iHour, int iMinute, int iSecond, int iMillisecond, TDateTime& oValue);
bool TryEncodeDateTime(const TDateTimeParts& iParts, TDateTime& oValue);
// EConvertError for a date or time that does not exist.
TDateTime EncodeDateTime(int iYear, int iMonth, int iDay, int iHour = 0, int iMinute = 0, int iSecond = 0,
                         int iMillisecond = 0);
// Rounds to whole milliseconds (23:59:59.9996 is the next day's midnight). False for NaN,
// infinities and values outside the valid dates.
bool TryDecodeDateTime(TDateTime iValue, TDateTimeParts& oParts);

// The point in time as a local QDateTime; an invalid QDateTime outside the valid dates.
QDateTime DateTimeToQDateTime(TDateTime iValue);
// The local date and time of the QDateTime; 0 for an invalid one.
TDateTime QDateTimeToDateTime(const QDateTime& iValue);

// ISO 8601 texts without time zone: "yyyy-mm-ddThh:nn:ss" with ".zzz" when asked for (also
// for 0 milliseconds), "yyyy-mm-dd" and "hh:nn:ss". With iEmptyIfZero a value of exactly 0
// gives the empty text; a value that is no valid date-time always does.
QString DateTimeToISOString(bool iEmptyIfZero, bool iWithMilliseconds, TDateTime iValue);
QString DateToISOString(bool iEmptyIfZero, TDateTime iValue);
QString TimeToISOString(bool iEmptyIfZero, TDateTime iValue);
// Exactly those forms (milliseconds optional, exactly three digits); false for any other text
// and for dates and times that do not exist.
bool TryISOStringToDateTime(const QString& iText, TDateTime& oValue);
bool TryISOStringToDate(const QString& iText, TDateTime& oValue);
bool TryISOStringToTime(const QString& iText, TDateTime& oValue);
TDateTime ISOStringToDateTimeDef(const QString& iText, TDateTime iDefault);
TDateTime ISOStringToDateDef(const QString& iText, TDateTime iDefault);
TDateTime ISOStringToTimeDef(const QString& iText, TDateTime iDefault);

// Seconds as days and back, so a duration can be formatted with a date-time pattern.
TDateTime SecondsToDateTime(double iSeconds);
double DateTimeToSeconds(TDateTime iValue);
// "%.3f" with "." under every locale: the form of seconds in configuration and documents.
QString FloatToStr3Dot(double iSeconds);

// A duration text as seconds:
// - "[h:]m:ss[.zzz]": minutes not limited to 59, seconds exactly two digits, milliseconds
//   exactly three;
// - a whole number above 10000 counts units of 100 ns (20000000 is 2 seconds);
// - else a decimal number of seconds with "." or ",".
// iDefault for anything else, also for hours, minutes or a total beyond the 32-bit range.
// iInstance is accepted for the callers' convenience and not consulted.
double TimeStrToSecondsDef(IInstanceData* iInstance, const QString& iText, double iDefault);
// "s[.f]", "m:s[.f]" or "h:m:s[.f]" with any number of digits per field; the fraction counts
// its first three digits (".5" is 0.5, ".1234" is 0.123). 0 for any other text. EConvertError
// for a field beyond the 32-bit range, EIntOverflow for a total beyond it.
double DurationStrToSeconds(const QString& iText);
// The first three digits of a fraction, padded with "0" on the right, as seconds.
double ParseFractionDigits(QStringView iDigits);

// The date-time pattern language: d dd ddd dddd ddddd dddddd, m mm mmm mmmm (m and mm right
// after an hour are minutes), yy yyyy, h hh, n nn, s ss, z zzz, t tt, c, am/pm a/p ampm, "/"
// (the locale's date separator), ":" (always ":"), text in single or double quotes, every
// other character as it stands; letters of these tokens in any case. Added in front, case-
// sensitive: "epoch" (Unix time, the value taken as local time), "sss" (whole seconds of the
// value), "hhh" (whole hours, at least two digits), "u" (tenths of the second) and "v"
// (hundredths). Tokens inside quotes are text. A day name ("ddd", "dddd") without any other
// part of the date in the pattern, and a month name ("mmm", "mmmm") without a day number, take
// the locale's stand-alone form (Finnish "tiistai", not "tiistaina" as inside a date).
// With iRoundToSeconds and a pattern without "u", "v" and "z" the value is first rounded to
// whole seconds. A value that is no valid date-time gives the empty text.
QString FormatDateTimeEx(const QString& iPattern, bool iRoundToSeconds, TDateTime iValue);
// A duration in seconds through FormatDateTimeEx. With iSuppressZeros leading zeros are
// dropped: without a "!" in the pattern one "0" at a time while a digit follows it ("hh:nn:ss"
// of 65 gives "0:01:05"); with one, leading "0", ":" and "." while the text is longer than the
// pattern after the "!" ("hh:!nn:ss" of 65 gives "01:05"). Every "!" is removed.
QString FormatSecondsEx(const QString& iPattern, bool iSuppressZeros, bool iRoundToSeconds, double iSeconds);
QString FormatSeconds(const QString& iPattern, bool iSuppressZeros, double iSeconds);
// "hh:mm:ss" of the seconds rounded to whole seconds (halves to even), hours not wrapped at
// 24; a negative duration gets a "-" in front.
QString SecondsToHMS(double iSeconds);
// A pattern that ends in "+N" or "-N" shows the time N seconds later or earlier.
QString FormatTimeWithOffset(const QString& iPattern, TDateTime iValue);

// Whole hours: the hour of the value (minutes, seconds and milliseconds dropped), and the
// nearest hour (halves to even). EConvertError for a value that is no valid date-time.
TDateTime TruncToHour(TDateTime iValue);
TDateTime RoundToHour(TDateTime iValue);

// A signed time of day: "hh:mm:ss" of the absolute value with "-" in front when negative.
QString SignedTimeToStr(TDateTime iValue);
// Reads "[-]h:mm[:ss[.zzz]]" with ":" or the locale's time separator and an optional AM/PM
// marker; the negated iDefault for a "-" followed by something unreadable, iDefault for any
// other unreadable text.
TDateTime StrToSignedTimeDef(const QString& iText, TDateTime iDefault);

// The date of the latest day on or before iValue whose ISO weekday (Monday 1 ... Sunday 7) is
// iFirstDay. ERangeError for iFirstDay outside 1..7, EConvertError for an invalid value.
TDateTime StartOfWeekFrom(int iFirstDay, TDateTime iValue);
// ISO 8601 week number, 1..53. EConvertError for an invalid value.
int ISOWeekNumberOf(TDateTime iValue);

// The display text of a stored attribute value: a date (ISO "yyyy-mm-dd", or a date in the
// locale's short or long form) as "ddddd"; a date-time (ISO, not 0) as "ddddd tt"; every other
// kind and every unreadable text unchanged.
QString FormatAttributeValue(TAttributeKind iKind, const QString& iText);
