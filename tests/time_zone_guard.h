#pragma once
// Sets the process's time zone (TZ) for one test and puts the old one back, so that local times
// can be checked in a zone whose clocks change.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class TTimeZoneGuard {
public:
    explicit TTimeZoneGuard(const char* iZone)
    {
        if (const char* old = std::getenv("TZ"))
            fOld = old;
        Set(iZone);
    }
    ~TTimeZoneGuard()
    {
        if (fOld)
            setenv("TZ", fOld->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TTimeZoneGuard(const TTimeZoneGuard&) = delete;
    TTimeZoneGuard& operator=(const TTimeZoneGuard&) = delete;

    // Another zone while the guard lives.
    void Set(const char* iZone)
    {
        setenv("TZ", iZone, 1);
        tzset();
    }

private:
    std::optional<std::string> fOld;
};
