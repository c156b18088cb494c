// The configuration tests run once in the C locale and once under de_DE.UTF-8, where the
// decimal separator is ",". This makes the requested locale take effect for the whole binary
// and proves in each run that it did.
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QLocale>

#include <clocale>
#include <cstdlib>

namespace {

class TConfigLocaleEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::setlocale(LC_ALL, "");
        QLocale::setDefault(QLocale::system());
    }
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new TConfigLocaleEnvironment);

}  // namespace

TEST(ConfigLocale, TheRequestedLocaleIsInEffect)
{
    const char* expected = std::getenv("SENDALON_TEST_DECIMAL_POINT");
    if (!expected)
        GTEST_SKIP() << "SENDALON_TEST_DECIMAL_POINT is not set; run through ctest to check the locale";
    EXPECT_EQ(QLocale().decimalPoint(), QString::fromUtf8(expected));
    EXPECT_STREQ(std::localeconv()->decimal_point, expected);
}
