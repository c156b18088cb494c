// The text tests run once in the C locale and once under de_DE.UTF-8 (decimal comma, German
// names). The values written for files must come out the same in both runs; the display
// tokens must follow the locale. This file makes the locale take effect for the whole binary
// and proves in each run that it did.
#include "classes/enums/enum_types.h"
#include "classes/texts/time_text.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QLocale>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

// A fixed zone with daylight saving (central Europe), written as a rule so it needs no zone
// database: "epoch" tests convert local time to UTC through it.
constexpr char kTestTimeZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

class TTextLocaleEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("TZ", kTestTimeZone, 1);
        tzset();
        std::setlocale(LC_ALL, "");
        QLocale::setDefault(QLocale::system());
    }
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new TTextLocaleEnvironment);

}  // namespace

TEST(TextLocale, TheRequestedLocaleIsInEffect)
{
    const char* expected = std::getenv("SENDALON_TEST_DECIMAL_POINT");
    if (!expected)
        GTEST_SKIP() << "SENDALON_TEST_DECIMAL_POINT is not set; run through ctest to check the locale";
    EXPECT_EQ(QLocale().decimalPoint(), QString::fromUtf8(expected));
    EXPECT_STREQ(std::localeconv()->decimal_point, expected);
}

TEST(TextLocale, DisplayTokensFollowTheLocale)
{
    const TDateTime value = EncodeDateTime(2024, 3, 5, 14, 7, 9);
    const QLocale locale;
    if (locale.language() == QLocale::German) {
        EXPECT_EQ(FormatDateTimeEx(u"dddd, d. mmmm yyyy"_s, false, value), u"Dienstag, 5. März 2024"_s);
        EXPECT_EQ(FormatDateTimeEx(u"dd/mm/yyyy"_s, false, value), u"05.03.2024"_s);
    } else if (locale.language() == QLocale::C || locale.language() == QLocale::English) {
        EXPECT_EQ(FormatDateTimeEx(u"dddd, d mmmm yyyy"_s, false, value), u"Tuesday, 5 March 2024"_s);
        EXPECT_EQ(FormatDateTimeEx(u"dd/mm/yyyy"_s, false, value), u"05/03/2024"_s);
    } else {
        GTEST_SKIP() << "no expectations for the locale " << locale.name().toStdString();
    }
    // Whatever the locale, a time of day in a pattern keeps ":" and the 24-hour clock.
    EXPECT_EQ(FormatDateTimeEx(u"hh:nn:ss"_s, false, value), u"14:07:09"_s);
}

TEST(TextLocale, AttributeValuesForDisplay)
{
    const QLocale locale;
    QString date;
    QString dateTime;
    QString typedDate;
    if (locale.language() == QLocale::German) {
        date = u"05.03.24"_s;
        dateTime = u"05.03.24 07:08:09"_s;
        typedDate = u"05.03.2024"_s;
    } else if (locale.language() == QLocale::C) {
        date = u"5 Mar 2024"_s;
        dateTime = u"5 Mar 2024 07:08:09"_s;
        typedDate = u"5 Mar 2024"_s;
    } else {
        GTEST_SKIP() << "no expectations for the locale " << locale.name().toStdString();
    }
    EXPECT_EQ(FormatAttributeValue(akDate, u"2024-03-05"_s), date);
    EXPECT_EQ(FormatAttributeValue(akDate, typedDate), date) << "the locale's own form is read too";
    EXPECT_EQ(FormatAttributeValue(akDateTime, u"2024-03-05T07:08:09"_s), dateTime);
    // Unreadable texts, the zero date-time and other kinds stay as they are.
    EXPECT_EQ(FormatAttributeValue(akDate, u"soon"_s), u"soon"_s);
    EXPECT_EQ(FormatAttributeValue(akDateTime, u"2024-03-05"_s), u"2024-03-05"_s);
    EXPECT_EQ(FormatAttributeValue(akDateTime, u"1899-12-30T00:00:00"_s), u"1899-12-30T00:00:00"_s);
    EXPECT_EQ(FormatAttributeValue(akSingleLine, u"2024-03-05"_s), u"2024-03-05"_s);
    EXPECT_EQ(FormatAttributeValue(akTime, u"07:08:09"_s), u"07:08:09"_s);
}

namespace {

// Makes iName the default locale for one test and puts the previous one back.
class TScopedDefaultLocale {
public:
    explicit TScopedDefaultLocale(const QString& iName) { QLocale::setDefault(QLocale(iName)); }
    ~TScopedDefaultLocale() { QLocale::setDefault(fPrevious); }
    TScopedDefaultLocale(const TScopedDefaultLocale&) = delete;
    TScopedDefaultLocale& operator=(const TScopedDefaultLocale&) = delete;

private:
    QLocale fPrevious;
};

}  // namespace

TEST(TextLocale, DayAndMonthNamesStandingAloneTakeTheirOwnForm)
{
    // A Tuesday in January. A month name stands alone without a day number beside it, a day
    // name without any other part of the date; times of day do not count.
    const TDateTime value = EncodeDateTime(2024, 1, 2, 14, 7, 9);
    struct TCase {
        const char* Locale;
        const char* Pattern;
        const char* Expected;
    };
    const TCase cases[] = {
        {"fi_FI", "dddd", "tiistai"},
        {"fi_FI", "dddd hh:nn", "tiistai 14:07"},
        {"fi_FI", "dddd d. mmmm", "tiistaina 2. tammikuuta"},
        {"fi_FI", "mmmm", "tammikuu"},
        {"fi_FI", "mmmm yyyy", "tammikuu 2024"},
        {"fi_FI", "d. mmmm yyyy", "2. tammikuuta 2024"},
        {"fi_FI", "mmm yyyy", "tammi 2024"},
        {"fi_FI", "d. mmm", "2. tammik."},
        {"fi_FI", "\"d\" mmmm", "d tammikuu"},
        {"pl_PL", "mmmm yyyy", "styczeń 2024"},
        {"pl_PL", "d mmmm yyyy", "2 stycznia 2024"},
        {"pl_PL", "dddd", "wtorek"},
        {"ru_RU", "mmmm yyyy", "январь 2024"},
        {"ru_RU", "d mmmm", "2 января"},
        {"ru_RU", "dddd, d mmmm yyyy", "вторник, 2 января 2024"},
        {"cs_CZ", "mmmm", "leden"},
        {"cs_CZ", "d. mmmm", "2. ledna"},
        {"de_DE", "ddd", "Di"},
        {"de_DE", "ddd, d. mmm", "Di., 2. Jan."},
        {"en_US", "dddd", "Tuesday"},
        {"en_US", "mmmm yyyy", "January 2024"},
        {"en_US", "dddd, d mmmm yyyy", "Tuesday, 2 January 2024"},
        {"en_US", "ddd mmm", "Tue Jan"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Locale) + " " + c.Pattern);
        TScopedDefaultLocale locale(QString::fromUtf8(c.Locale));
        EXPECT_EQ(FormatDateTimeEx(QString::fromUtf8(c.Pattern), false, value), QString::fromUtf8(c.Expected));
    }
}
