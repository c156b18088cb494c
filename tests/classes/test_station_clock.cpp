#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sets TZ for the lifetime of the object, so the system clock's local time can be checked in a
// zone with daylight-saving changes.
class TZoneGuard {
public:
    explicit TZoneGuard(const char* iZone) {
        if (const char* old = std::getenv("TZ"))
            fOld = old, fHadOld = true;
        setenv("TZ", iZone, 1);
        tzset();
    }
    ~TZoneGuard() {
        if (fHadOld)
            setenv("TZ", fOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string fOld;
    bool fHadOld = false;
};

constexpr double kOneSecond = 1.0 / 86400.0;

}  // namespace

// The header computes local time without Qt; it must agree with the Qt conversion the rest of
// the system uses, in zones east and west of UTC and one with half-hour offsets.
TEST(StationClock, SystemClockAgreesWithLocalTimeConversion) {
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Adelaide"}) {
        SCOPED_TRACE(zone);
        TZoneGuard guard(zone);
        const TDateTime before = QDateTimeToDateTime(QDateTime::currentDateTime());
        const TDateTime now = StationNow();
        const TDateTime after = QDateTimeToDateTime(QDateTime::currentDateTime());
        EXPECT_GE(now, before - kOneSecond);
        EXPECT_LE(now, after + kOneSecond);
    }
}

TEST(StationClock, OverrideReplacesAndRestoresTheSource) {
    TDateTime fixed = 0;
    ASSERT_TRUE(TryEncodeDateTime({2026, 3, 29, 1, 59, 59, 500}, fixed));
    {
        TStationClockOverride clock([&] { return fixed; });
        EXPECT_DOUBLE_EQ(StationNow(), fixed);
        fixed += kOneSecond;  // the source is asked on every call, so a test can step it
        EXPECT_DOUBLE_EQ(StationNow(), fixed);
    }
    EXPECT_GT(StationNow(), fixed);  // back on the system clock (this test runs after 2026-03-29)
}

TEST(StationClock, SourceCanBeReplacedWhileOtherThreadsRead) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<long> reads{0};
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const TDateTime t = StationNow();
                EXPECT_TRUE(t == 1.0 || t == 2.0 || t > 40000.0) << t;
                ++reads;
            }
        });
    for (int i = 0; i < 200; ++i) {
        SetStationClockSource([] { return 1.0; });
        SetStationClockSource([] { return 2.0; });
        SetStationClockSource({});
    }
    while (reads.load() < 1000)
        std::this_thread::yield();
    stop = true;
    for (auto& t : readers)
        t.join();
}
