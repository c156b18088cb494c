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
