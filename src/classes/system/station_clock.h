#pragma once
#include "classes/system/date_time.h"  // TDateTime
// The station's wall clock. Every part that asks "what time is it on air" reads it here (the
// instance adds its time correction on top), so tests can set the time of day and the date,
// midnight and daylight-saving changes included, without waiting.
//
// Header-only: the instance interface calls it from an inline default, and every unit that
// sees that interface must link without pulling in a library for it.
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>

using TStationClockSource = std::function<TDateTime()>;

namespace station_clock_detail {

struct TState {
    std::mutex Mutex;
    std::shared_ptr<const TStationClockSource> Source;  // null: the system clock
};

inline TState& State() {
    static TState s;
    return s;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

inline TDateTime SystemNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    const long long days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                         static_cast<unsigned>(local.tm_mday)) -
                           DaysFromCivil(1899, 12, 30);
    const double dayFraction =
        (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + static_cast<double>(ms < 0 ? ms + 1000 : ms) / 1000.0) /
        86400.0;
    return static_cast<double>(days) + dayFraction;
}

}  // namespace station_clock_detail

// The local date-time now (days since 1899-12-30, the fraction the time of day).
inline TDateTime StationNow() {
    auto& state = station_clock_detail::State();
    std::shared_ptr<const TStationClockSource> source;
    {
        std::lock_guard<std::mutex> lock(state.Mutex);
        source = state.Source;
    }
    return source ? (*source)() : station_clock_detail::SystemNow();
}

// Replaces the source of StationNow for the whole process; an empty function restores the
// system clock. Any thread; a reader sees either the old or the new source.
inline void SetStationClockSource(TStationClockSource iSource) {
    std::shared_ptr<const TStationClockSource> next;
    if (iSource)
        next = std::make_shared<const TStationClockSource>(std::move(iSource));
    auto& state = station_clock_detail::State();
    std::lock_guard<std::mutex> lock(state.Mutex);
    state.Source = std::move(next);
}

// Sets a source for the lifetime of the object (tests).
class TStationClockOverride {
public:
    explicit TStationClockOverride(TStationClockSource iSource) { SetStationClockSource(std::move(iSource)); }
    ~TStationClockOverride() { SetStationClockSource({}); }
    TStationClockOverride(const TStationClockOverride&) = delete;
    TStationClockOverride& operator=(const TStationClockOverride&) = delete;
};
