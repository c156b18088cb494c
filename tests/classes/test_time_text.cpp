// Points in time and durations as values and texts. These run under the C locale and under
// de_DE.UTF-8 with the same tables: nothing written here may depend on the locale.
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// A TDateTime counts days, so one millisecond is 1 / (24 * 3600 * 1000) of it. The rounding check
// below uses it to build a value 0.4 ms before midnight.
constexpr double kMs = 1.0 / 86400000.0;

// Builds a bare time of day, without a date part, for the tables below. It checks with EXPECT
// because an ASSERT can't be used in a function that returns a value, so after a failed encode the
// test goes on with whatever the value then holds.
TDateTime Time(int iHour, int iMinute, int iSecond, int iMillisecond = 0)
{
    TDateTime value = 0;
    EXPECT_TRUE(TryEncodeTime(iHour, iMinute, iSecond, iMillisecond, value));
    return value;
}

}  // namespace

TEST(TimeText, EncodingAndDecoding)
{
    // Day zero is 1899-12-30. Whole days and halves are exact in a double, so EXPECT_EQ is fine
    // here: 1900-01-01 is two days after the base and 12 hours are 0.5, which makes 2.5.
    EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDateTime(2024, 3, 5), 45356.0);
    EXPECT_EQ(EncodeDateTime(1900, 1, 1, 12), 2.5);
    // Before the base date the whole part is negative and the time still counts forward.
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6), -1.25);
    TDateTimeParts parts;
    // The sign belongs to the day only. -1.25 splits into day -1, which is 1899-12-29, and 0.25 *
    // 24 = 6 hours after its midnight. Read as a plain number line it would be 18:00 on the 28th.
    ASSERT_TRUE(TryDecodeDateTime(-1.25, parts));
    EXPECT_EQ(QDate(parts.Year, parts.Month, parts.Day), QDate(1899, 12, 29));
    EXPECT_EQ(parts.Hour, 6);

    // Every field survives the trip through the double, milliseconds included.
    const TDateTimeParts samples[] = {
        {2024, 3, 5, 7, 8, 9, 45}, {1, 1, 1, 0, 0, 0, 0}, {9999, 12, 31, 23, 59, 59, 999},
        {1899, 12, 30, 23, 59, 59, 999}, {1850, 6, 15, 13, 14, 15, 161}, {2000, 2, 29, 12, 0, 0, 1},
    };
    // The samples include both ends of the accepted years, 1 and 9999, a date before day zero with
    // an uneven time, a leap day and the last millisecond of a day, where a rounding error would
    // spill into the next date.
    for (const TDateTimeParts& sample : samples) {
        SCOPED_TRACE(testing::Message() << sample.Year << '-' << sample.Month << '-' << sample.Day);
        TDateTime value = 0;
        ASSERT_TRUE(TryEncodeDateTime(sample, value));
        TDateTimeParts back;
        ASSERT_TRUE(TryDecodeDateTime(value, back));
        // std::tie compares all seven fields at once, so an error that moves a millisecond into
        // the next second or day can't pass unseen. The trace above names the date that failed.
        EXPECT_EQ(std::tie(back.Year, back.Month, back.Day, back.Hour, back.Minute, back.Second, back.Millisecond),
                  std::tie(sample.Year, sample.Month, sample.Day, sample.Hour, sample.Minute, sample.Second,
                           sample.Millisecond));
    }

    // A value a hair before midnight is midnight of the next day, not 23:59:59.1000.
    ASSERT_TRUE(TryDecodeDateTime(EncodeDateTime(2024, 3, 5) + 1.0 - 0.4 * kMs, parts));
    // Decoding goes to the nearest millisecond. 0.4 ms before midnight rounds up to the full
    // 86400000 ms of the day, and that has to carry into day 6 with hour 0 instead of leaving an
    // overfull field.
    EXPECT_EQ(std::tie(parts.Day, parts.Hour, parts.Millisecond), std::make_tuple(6, 0, 0));

    // Each row breaks a single field by one step past its limit: 29 February in a year without
    // one, year 0, year 10000, month 13, hour 24, minute 60, second 60, millisecond 1000.
    const TDateTimeParts invalid[] = {{2023, 2, 29}, {0, 1, 1}, {10000, 1, 1}, {2024, 13, 1},
                                      {2024, 1, 1, 24}, {2024, 1, 1, 0, 60}, {2024, 1, 1, 0, 0, 60},
                                      {2024, 1, 1, 0, 0, 0, 1000}};
    for (const TDateTimeParts& bad : invalid) {
        // 123 is there to be kept: a failed encode must leave the caller's variable as it was.
        TDateTime value = 123;
        EXPECT_FALSE(TryEncodeDateTime(bad, value));
        EXPECT_EQ(value, 123);
    }
    // The form without Try reports the same impossible date by throwing, since it has no other way
    // to signal it.
    EXPECT_THROW(EncodeDateTime(2023, 2, 29), EConvertError);
    // Besides NaN and infinity these are day counts outside the years 1 to 9999. 3e6 days are
    // about 8200 years after 1899, so past 9999; -1e7 days lie some 27000 years back; 1e300 fits
    // no integer day count at all.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             1e300, -1e7, 3e6})
        EXPECT_FALSE(TryDecodeDateTime(bad, parts)) << bad;
}

TEST(TimeText, QDateTimeBridge)
{
    // A July date, so that the zone's summer offset applies: 12:30 local is the 10:30 UTC used
    // further down.
    const TDateTime value = EncodeDateTime(2024, 7, 1, 12, 30, 15, 250);
    const QDateTime local = DateTimeToQDateTime(value);
    EXPECT_EQ(local.date(), QDate(2024, 7, 1));
    EXPECT_EQ(local.time(), QTime(12, 30, 15, 250));
    EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
    EXPECT_DOUBLE_EQ(QDateTimeToDateTime(local), value);
    // A UTC time comes back as the local time it is (the test zone is two hours ahead in July).
    EXPECT_DOUBLE_EQ(QDateTimeToDateTime(QDateTime(QDate(2024, 7, 1), QTime(10, 30, 15, 250), Qt::UTC)), value);
    // The two directions treat "no time" differently. NaN becomes an invalid QDateTime, but an
    // invalid QDateTime becomes 0.0, which is also the valid moment 1899-12-30 00:00, so NaN
    // doesn't survive a round trip.
    EXPECT_FALSE(DateTimeToQDateTime(std::numeric_limits<double>::quiet_NaN()).isValid());
    EXPECT_EQ(QDateTimeToDateTime(QDateTime()), 0.0);
}

TEST(TimeText, ISOTextsWritten)
{
    // 45 ms and the one-digit month, day, hour, minute and second show that each field is padded:
    // .045, not .45.
    const TDateTime value = EncodeDateTime(2024, 3, 5, 7, 8, 9, 45);
    struct TCase {
        QString Actual;
        QString Expected;
    };
    // The first flag turns the value 0 into an empty text; with it off, 0 is written as the base
    // date or as midnight. The second flag of the date-time form adds three digits of
    // milliseconds. NaN gives an empty text even with the first flag off. Without milliseconds the
    // fraction is cut, not rounded: 23:59:59.999 stays 23:59:59.
    const TCase cases[] = {
        {DateTimeToISOString(false, false, value), u"2024-03-05T07:08:09"_s},
        {DateTimeToISOString(false, true, value), u"2024-03-05T07:08:09.045"_s},
        {DateTimeToISOString(true, true, EncodeDateTime(2024, 3, 5)), u"2024-03-05T00:00:00.000"_s},
        {DateTimeToISOString(true, false, 0), u""_s},
        {DateTimeToISOString(false, false, 0), u"1899-12-30T00:00:00"_s},
        {DateTimeToISOString(false, false, -1.25), u"1899-12-29T06:00:00"_s},
        {DateTimeToISOString(false, false, EncodeDateTime(1, 1, 1)), u"0001-01-01T00:00:00"_s},
        {DateTimeToISOString(false, false, std::numeric_limits<double>::quiet_NaN()), u""_s},
        {DateToISOString(false, value), u"2024-03-05"_s},
        {DateToISOString(true, 0), u""_s},
        {DateToISOString(false, 0), u"1899-12-30"_s},
        {TimeToISOString(false, value), u"07:08:09"_s},
        {TimeToISOString(true, 0), u""_s},
        {TimeToISOString(false, 0), u"00:00:00"_s},
        {TimeToISOString(false, Time(23, 59, 59, 999)), u"23:59:59"_s},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.Actual, c.Expected);
}

TEST(TimeText, ISOTextsRead)
{
    struct TCase {
        QString Text;
        bool Ok;
        TDateTime Value;
    };
    // The reader takes one fixed shape: padded fields, a T, and either no fraction or exactly
    // three digits. A space for the T, a zone suffix, missing seconds, hour 24 and year 0 are
    // refused. The last row starts with an Arabic-Indic two, which Unicode counts as a digit, so a
    // check by character class alone would let it in.
    const TCase dateTimes[] = {
        {u"2024-02-29T23:59:59.999"_s, true, EncodeDateTime(2024, 2, 29, 23, 59, 59, 999)},
        {u"2024-03-05T07:08:09"_s, true, EncodeDateTime(2024, 3, 5, 7, 8, 9)},
        {u"1899-12-29T06:00:00"_s, true, -1.25},
        {u"2023-02-29T00:00:00"_s, false, 0},
        {u"2024-03-05 07:08:09"_s, false, 0},
        {u"2024-03-05T07:08:09.04"_s, false, 0},
        {u"2024-03-05T07:08:09.0450"_s, false, 0},
        {u"2024-03-05T07:08:09Z"_s, false, 0},
        {u"2024-03-05T07:08:09+01:00"_s, false, 0},
        {u"2024-03-05T24:00:00"_s, false, 0},
        {u"2024-3-05T07:08:09"_s, false, 0},
        {u"0000-01-01T00:00:00"_s, false, 0},
        {u"2024-03-05T07:08"_s, false, 0},
        {u""_s, false, 0},
        {u"\u0662024-03-05T07:08:09"_s, false, 0},
    };
    for (const TCase& c : dateTimes) {
        SCOPED_TRACE(c.Text.toStdString());
        // 77 must still be there after a refused text. The Def form below reads the same text and
        // must give its own fallback, 5.5, in just those cases.
        TDateTime value = 77;
        EXPECT_EQ(TryISOStringToDateTime(c.Text, value), c.Ok);
        EXPECT_DOUBLE_EQ(value, c.Ok ? c.Value : 77);
        EXPECT_DOUBLE_EQ(ISOStringToDateTimeDef(c.Text, 5.5), c.Ok ? c.Value : 5.5);
    }

    // 45356 is the number that encoding 2024-03-05 gives. A text with a time part is refused, even
    // at midnight, rather than cut down to its date.
    const TCase dates[] = {
        {u"2024-03-05"_s, true, 45356},
        {u"2024-02-30"_s, false, 0},
        {u"2024-03-05T00:00:00"_s, false, 0},
        {u"24-03-05"_s, false, 0},
    };
    for (const TCase& c : dates) {
        SCOPED_TRACE(c.Text.toStdString());
        TDateTime value = 77;
        EXPECT_EQ(TryISOStringToDate(c.Text, value), c.Ok);
        EXPECT_DOUBLE_EQ(ISOStringToDateDef(c.Text, 5.5), c.Ok ? c.Value : 5.5);
    }

    // Unlike the date-time reader, this one refuses milliseconds.
    const TCase times[] = {
        {u"07:08:09"_s, true, Time(7, 8, 9)},
        {u"23:59:59"_s, true, Time(23, 59, 59)},
        {u"24:00:00"_s, false, 0},
        {u"07:60:00"_s, false, 0},
        {u"7:08:09"_s, false, 0},
        {u"07:08:09.500"_s, false, 0},
        {u"07:08"_s, false, 0},
    };
    for (const TCase& c : times) {
        SCOPED_TRACE(c.Text.toStdString());
        TDateTime value = 77;
        EXPECT_EQ(TryISOStringToTime(c.Text, value), c.Ok);
        EXPECT_DOUBLE_EQ(ISOStringToTimeDef(c.Text, 5.5), c.Ok ? c.Value : 5.5);
    }
}

TEST(TimeText, DurationTextsWithFallbacks)
{
    struct TCase {
        QString Text;
        double Expected;
    };
    // No row has -1 as a real result, so a fallback can't be mistaken for a parsed value.
    const double def = -1;
    // With colons the fields are hours, minutes and seconds, and the leading one may exceed 59:
    // 90:00 is 90 * 60 = 5400. A plain number is seconds up to 10000; above that it counts units
    // of 1e-7 s, so 10001 gives 0.0010001 and 20000000 gives 2. The total must fit 32 bits: 596523
    // * 3600 + 14 * 60 + 7 = 2147483647 is the last one accepted.
    const TCase cases[] = {
        {u"1:02:03.500"_s, 3723.5},
        {u"2:03"_s, 123},
        {u"90:00"_s, 5400},
        {u"0:00:00.001"_s, 0.001},
        {u"45"_s, 45},
        {u"2.5"_s, 2.5},
        {u"2,5"_s, 2.5},
        {u"-5"_s, -5},
        {u"10000"_s, 10000},
        {u"10001"_s, 0.0010001},
        {u"20000000"_s, 2},
        {u""_s, def},
        {u"abc"_s, def},
        {u"1:2:3"_s, def},                  // seconds have two digits
        {u"1:02:03.5"_s, def},              // milliseconds have three
        {u"1:02:03:04"_s, def},
        {u"2147483647:00"_s, def},          // the total leaves the 32-bit range
        {u"596524:00:00"_s, def},
        {u"2147483648:00:00"_s, def},       // hours beyond the 32-bit range
        {u"99999999999999999999"_s, def},   // beyond 64 bits
        {u"596523:14:07"_s, 2147483647},    // just inside
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        // The tolerance lies well under 1e-7 s, the smallest step in the table, so being off by
        // one unit in a large plain number would still show.
        EXPECT_NEAR(TimeStrToSecondsDef(nullptr, c.Text, def), c.Expected, 1e-9);
    }
}

TEST(TimeText, StrictDurationTexts)
{
    struct TCase {
        QString Text;
        double Expected;
    };
    // This reader accepts one-digit fields and fractions of other lengths, of which it keeps three
    // decimals: 7.1234 gives 7.123. A malformed text gives 0, the same as a true zero, so a caller
    // can't tell them apart. That covers a sign, a trailing space, a point without digits on
    // either side and a fraction before the last field.
    const TCase cases[] = {
        {u"1:2:3.4"_s, 3723.4}, {u"7"_s, 7},          {u"1:30"_s, 90},       {u"7.5"_s, 7.5},
        {u"7.05"_s, 7.05},      {u"7.1234"_s, 7.123}, {u"0:0:0.999"_s, 0.999}, {u"1:2:3:4"_s, 0},
        {u""_s, 0},             {u"a"_s, 0},          {u".5"_s, 0},          {u"1."_s, 0},
        {u"1.5:30"_s, 0},       {u"-1"_s, 0},         {u"1:2:3 "_s, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        EXPECT_NEAR(DurationStrToSeconds(c.Text), c.Expected, 1e-9);
    }
    // Overflow is an error here, not 0, and its kind depends on where it happens. A field that
    // doesn't fit 32 bits throws EConvertError; fields that fit but add up to too much, as 596524
    // * 3600 = 2147486400, throw EIntOverflow.
    EXPECT_THROW(DurationStrToSeconds(u"2147483648"_s), EConvertError);
    EXPECT_THROW(DurationStrToSeconds(u"1:99999999999"_s), EConvertError);
    EXPECT_THROW(DurationStrToSeconds(u"596524:0:0"_s), EIntOverflow);
    EXPECT_DOUBLE_EQ(DurationStrToSeconds(u"596523:14:7"_s), 2147483647.0);

    // The digits are read by position, so a leading zero counts: "5" is 0.5 but "05" is 0.05. No
    // digits at all is a fraction of zero.
    EXPECT_DOUBLE_EQ(ParseFractionDigits(u"5"), 0.5);
    EXPECT_DOUBLE_EQ(ParseFractionDigits(u"05"), 0.05);
    EXPECT_DOUBLE_EQ(ParseFractionDigits(u"1234"), 0.123);
    EXPECT_DOUBLE_EQ(ParseFractionDigits(u""), 0.0);
}

TEST(TimeText, DatePatterns)
{
    const TDateTime value = EncodeDateTime(2024, 3, 5, 14, 7, 9, 456);
    struct TCase {
        QString Pattern;
        bool Round;
        TDateTime Value;
        QString Expected;
    };
    // In these patterns u is the tenths and v the hundredths, both cut: 456 ms show as 4 and 45.
    // hhh and sss are totals that run past a day or a minute, so 30 / 24 days give 30 hours.
    // Rounding applies only when the pattern shows no fraction: 59.6 s become 00:01:00 under
    // hh:nn:ss but stay 59.6 under ss.u.
    const TCase cases[] = {
        {u"yyyy-mm-dd hh:nn:ss.zzz"_s, false, value, u"2024-03-05 14:07:09.456"_s},
        {u"yy m d h n s z"_s, false, value, u"24 3 5 14 7 9 456"_s},
        {u"YYYY-MM-DD HH:NN:SS"_s, false, value, u"2024-03-05 14:07:09"_s},
        {u"hh:mm"_s, false, value, u"14:07"_s},                  // "mm" after an hour is minutes
        {u"hh:nn am/pm"_s, false, value, u"02:07 pm"_s},
        {u"h:nn AM/PM"_s, false, EncodeDateTime(2024, 3, 5, 0, 5), u"12:05 AM"_s},
        {u"h a/p"_s, false, value, u"2 p"_s},
        {u"hh:nn:ss.u"_s, false, value, u"14:07:09.4"_s},
        {u"hh:nn:ss.v"_s, false, value, u"14:07:09.45"_s},
        {u"'u v' u"_s, false, value, u"u v 4"_s},                // quoted text stays text
        {u"\"hh:nn\" hh"_s, false, value, u"hh:nn 14"_s},
        {u"'unterminated hh"_s, false, value, u"unterminated hh"_s},
        {u"sss"_s, false, 1.0 / 24.0, u"3600"_s},
        {u"hhh:nn"_s, false, 30.0 / 24.0, u"30:00"_s},
        {u"hhh:nn:ss"_s, false, SecondsToDateTime(7 * 3600 + 5), u"07:00:05"_s},
        {u"sss 'sss'"_s, false, SecondsToDateTime(59.999), u"59 sss"_s},
        {u"hh:nn:ss"_s, true, Time(0, 0, 59, 600), u"00:01:00"_s},
        {u"hh:nn:ss"_s, false, Time(0, 0, 59, 600), u"00:00:59"_s},
        {u"hh:nn:ss.zzz"_s, true, Time(0, 0, 59, 600), u"00:00:59.600"_s},   // shows the fraction: not rounded
        {u"ss.u"_s, true, Time(0, 0, 59, 600), u"59.6"_s},
        {u"'Now:' hh"_s, true, Time(13, 59, 59, 700), u"Now: 14"_s},
        {u"hh:nn"_s, false, std::numeric_limits<double>::quiet_NaN(), u""_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Pattern.toStdString());
        EXPECT_EQ(FormatDateTimeEx(c.Pattern, c.Round, c.Value), c.Expected);
    }
}

TEST(TimeText, EpochIsUnixTimeOfTheLocalTime)
{
    // The test zone is central European time: UTC+2 in summer, UTC+1 in winter.
    EXPECT_EQ(FormatDateTimeEx(u"epoch"_s, false, EncodeDateTime(2024, 7, 1, 12)), u"1719828000"_s);
    // Noon in January is 11:00 UTC, while noon in July above is 10:00 UTC. The offset therefore
    // has to come from the formatted date, not from the day the test runs.
    EXPECT_EQ(FormatDateTimeEx(u"epoch"_s, false, EncodeDateTime(2024, 1, 15, 12)), u"1705316400"_s);
    EXPECT_EQ(FormatDateTimeEx(u"'epoch' epoch"_s, false, EncodeDateTime(2024, 1, 15, 12)),
              u"epoch 1705316400"_s);
}

TEST(TimeText, DurationPatterns)
{
    struct TCase {
        QString Pattern;
        bool Suppress;
        bool Round;
        double Seconds;
        QString Expected;
    };
    // Suppress strips leading zeros, and "!" marks the field where the stripping stops. 65 s under
    // hh:!nn:ss lose the empty hours and keep the padded minutes, 01:05; 3725 s have an hour to
    // show and give 1:02:05. With Suppress off the mark changes nothing.
    const TCase cases[] = {
        {u"hh:nn:ss"_s, false, false, 65, u"00:01:05"_s},
        {u"hh:nn:ss"_s, true, false, 65, u"0:01:05"_s},
        {u"hh:!nn:ss"_s, true, false, 65, u"01:05"_s},
        {u"hh:!nn:ss"_s, false, false, 65, u"00:01:05"_s},
        {u"hh:!nn:ss"_s, true, false, 3725, u"1:02:05"_s},
        {u"hh:!nn:ss"_s, true, false, 0, u"00:00"_s},
        {u"hh:!n!n:ss"_s, true, false, 65, u"01:05"_s},
        {u"nn:ss"_s, true, false, 5, u"0:05"_s},
        {u"!ss"_s, true, false, 5, u"05"_s},
        {u"s"_s, true, false, 0, u"0"_s},
        {u"hh:nn:ss.zzz"_s, true, false, 0.25, u"0:00:00.250"_s},
        {u"hh:nn:ss"_s, false, true, 59.6, u"00:01:00"_s},
        {u"hh:nn:ss"_s, false, false, 59.6, u"00:00:59"_s},
        {u"hhh:nn:ss"_s, false, false, 90000, u"25:00:00"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Pattern.toStdString());
        EXPECT_EQ(FormatSecondsEx(c.Pattern, c.Suppress, c.Round, c.Seconds), c.Expected);
        // FormatSeconds has no rounding flag, so it can only be held to the rows that don't round.
        if (!c.Round) {
            EXPECT_EQ(FormatSeconds(c.Pattern, c.Suppress, c.Seconds), c.Expected);
        }
    }
}

TEST(TimeText, SecondsToHMS)
{
    // The value goes to the nearest second before it is split, so 3599.5 becomes 3600 and carries
    // through to 01:00:00. -0.4 rounds to zero and loses its sign. Hours aren't wrapped at 24 or
    // held to two digits, and NaN is shown as zero.
    const std::pair<double, QString> cases[] = {
        {3661, u"01:01:01"_s}, {90000, u"25:00:00"_s}, {59.6, u"00:01:00"_s},  {59.4, u"00:00:59"_s},
        {3599.5, u"01:00:00"_s}, {0, u"00:00:00"_s},   {-5, u"-00:00:05"_s},   {-0.4, u"00:00:00"_s},
        {360000, u"100:00:00"_s}, {std::numeric_limits<double>::quiet_NaN(), u"00:00:00"_s},
    };
    for (const auto& [seconds, expected] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(SecondsToHMS(seconds), expected);
    }
}

TEST(TimeText, TimeWithOffset)
{
    const TDateTime noon = EncodeDateTime(2024, 3, 5, 12);
    // A sign and digits at the very end are seconds added to the time before formatting: 43200 is
    // 12 hours, which moves noon to the next day's midnight. A sign without digits, or one
    // followed by more pattern, is plain text.
    const std::pair<QString, QString> cases[] = {
        {u"hh:nn:ss+30"_s, u"12:00:30"_s},
        {u"hh:nn:ss-90"_s, u"11:58:30"_s},
        {u"hh:nn:ss"_s, u"12:00:00"_s},
        {u"yyyy-mm-dd hh:nn+43200"_s, u"2024-03-06 00:00"_s},
        {u"hh:nn:ss+"_s, u"12:00:00+"_s},
        {u"hh+ss"_s, u"12+00"_s},
        {u"hh:nn+99999999999999999999"_s, u"12:00+99999999999999999999"_s},   // unreadable: left as text
    };
    for (const auto& [pattern, expected] : cases) {
        SCOPED_TRACE(pattern.toStdString());
        EXPECT_EQ(FormatTimeWithOffset(pattern, noon), expected);
    }
}

TEST(TimeText, WholeHours)
{
    // The hour is cut, not rounded, and the comparison is exact: the result must be the very
    // double that encoding the whole hour gives.
    EXPECT_EQ(TruncToHour(EncodeDateTime(2024, 3, 5, 7, 59, 59, 999)), EncodeDateTime(2024, 3, 5, 7));
    EXPECT_EQ(TruncToHour(EncodeDateTime(2024, 3, 5, 7)), EncodeDateTime(2024, 3, 5, 7));
    // -1.75 is day -1 at 0.75 * 24 = 18:00, already a whole hour, so it must come back unchanged.
    EXPECT_EQ(TruncToHour(-1.75), EncodeDateTime(1899, 12, 29, 18));
    EXPECT_THROW(TruncToHour(std::numeric_limits<double>::quiet_NaN()), EConvertError);

    EXPECT_DOUBLE_EQ(RoundToHour(EncodeDateTime(2024, 3, 5, 7, 29, 59)), EncodeDateTime(2024, 3, 5, 7));
    EXPECT_DOUBLE_EQ(RoundToHour(EncodeDateTime(2024, 3, 5, 7, 30, 1)), EncodeDateTime(2024, 3, 5, 8));
    // Exact halves go to the even hour.
    EXPECT_DOUBLE_EQ(RoundToHour(EncodeDateTime(2024, 3, 5, 7, 30)), EncodeDateTime(2024, 3, 5, 8));
    // Together with 7:30 above this tells the rule from plain half-up: 7.5 goes to 8 under both,
    // but 4.5 goes to 4 only when halves go to the even hour.
    EXPECT_DOUBLE_EQ(RoundToHour(EncodeDateTime(2024, 3, 5, 4, 30)), EncodeDateTime(2024, 3, 5, 4));
}

TEST(TimeText, SignedTimes)
{
    // These are signed lengths, not dates: the minus covers the whole value, so -1/48 of a day is
    // minus 30 minutes.
    const std::pair<TDateTime, QString> written[] = {
        {-1.0 / 48.0, u"-00:30:00"_s}, {1.0 / 48.0, u"00:30:00"_s}, {Time(13, 5, 7), u"13:05:07"_s},
        {0, u"00:00:00"_s},            {-Time(23, 59, 59), u"-23:59:59"_s},
    };
    for (const auto& [value, text] : written) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(SignedTimeToStr(value), text);
        // The fallback 0.5 equals none of the written values, so a text that failed to read back
        // would be noticed.
        EXPECT_NEAR(StrToSignedTimeDef(text, 0.5), value, 1e-9) << "what is written reads back";
    }

    const double def = 0.25;
    // The sign is taken off first and applied to whatever follows, the fallback included: "-xyz"
    // gives -0.25. Outer spaces and am/pm are accepted, with 12:30 am as 00:30. A lone number,
    // three minute digits and 13 PM fall back.
    const std::pair<QString, TDateTime> read[] = {
        {u"-0:30:00"_s, -1.0 / 48.0},
        {u"0:30"_s, 1.0 / 48.0},
        {u"7:08:09.5"_s, Time(7, 8, 9, 500)},
        {u"1:05 PM"_s, Time(13, 5, 0)},
        {u"12:30 am"_s, Time(0, 30, 0)},
        {u" 13:05:07 "_s, Time(13, 5, 7)},
        {u"-xyz"_s, -def},
        {u"xyz"_s, def},
        {u""_s, def},
        {u"25:00:00"_s, def},
        {u"13:05 PM"_s, def},
        {u"12:345"_s, def},
        {u"12"_s, def},
    };
    for (const auto& [text, value] : read) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_NEAR(StrToSignedTimeDef(text, def), value, 1e-9);
    }
}

TEST(TimeText, Weeks)
{
    // 10 March 2024 is a Sunday and 4 March the Monday of the same week. The first argument below
    // is the weekday a week starts on, 1 for Monday to 7 for Sunday.
    const TDateTime sunday = EncodeDateTime(2024, 3, 10, 15);
    const TDateTime monday = EncodeDateTime(2024, 3, 4, 10);
    EXPECT_EQ(StartOfWeekFrom(1, sunday), EncodeDateTime(2024, 3, 4));
    EXPECT_EQ(StartOfWeekFrom(1, monday), EncodeDateTime(2024, 3, 4));
    EXPECT_EQ(StartOfWeekFrom(7, sunday), EncodeDateTime(2024, 3, 10));
    EXPECT_EQ(StartOfWeekFrom(7, EncodeDateTime(2024, 3, 9, 23, 59)), EncodeDateTime(2024, 3, 3));
    // 1 March 2024 is a Friday, so a week from Saturday began six days earlier, across the leap
    // day, on 24 February.
    EXPECT_EQ(StartOfWeekFrom(6, EncodeDateTime(2024, 3, 1)), EncodeDateTime(2024, 2, 24));
    EXPECT_THROW(StartOfWeekFrom(0, sunday), ERangeError);
    EXPECT_THROW(StartOfWeekFrom(8, sunday), ERangeError);

    // An ISO week belongs to the year that holds its Thursday. 2021-01-03 closes the week of
    // Thursday 2020-12-31, hence 53; 2024-12-30 opens the week of Thursday 2025-01-02, hence 1.
    const std::pair<TDateTime, int> weeks[] = {
        {EncodeDateTime(2024, 1, 1), 1},  {EncodeDateTime(2021, 1, 3), 53}, {EncodeDateTime(2024, 12, 30), 1},
        {EncodeDateTime(2026, 12, 31), 53}, {EncodeDateTime(2024, 3, 5, 23), 10},
    };
    for (const auto& [value, week] : weeks)
        EXPECT_EQ(ISOWeekNumberOf(value), week) << DateToISOString(false, value).toStdString();
    EXPECT_THROW(ISOWeekNumberOf(1e300), EConvertError);
}

TEST(TimeText, SecondsAndDays)
{
    EXPECT_DOUBLE_EQ(SecondsToDateTime(86400), 1.0);
    EXPECT_DOUBLE_EQ(SecondsToDateTime(43200), 0.5);
    EXPECT_DOUBLE_EQ(DateTimeToSeconds(0.25), 21600);
    // Three decimals are written in any case, padded or rounded, with a point and no thousands
    // separator; a German locale would otherwise bring a comma.
    EXPECT_EQ(FloatToStr3Dot(1.5), u"1.500"_s);
    EXPECT_EQ(FloatToStr3Dot(-2.25), u"-2.250"_s);
    EXPECT_EQ(FloatToStr3Dot(12345.6789), u"12345.679"_s);
}
