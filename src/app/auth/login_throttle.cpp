/*
 * Keeps a streak of failed logins per address and works out how long that address must wait. A
 * server asks WaitFor before checking a login and reports the outcome to Failed or Succeeded.
 * Changes to the map happen under fLock and are followed by Counted, which keeps the lock-free
 * shortcuts in WaitFor and Succeeded usable.
 */
#include "app/auth/login_throttle.h"

#include <algorithm>
#include <vector>

TLoginThrottle::TLoginThrottle(TSettings iSettings, TClock iClock) : fSettings(iSettings), fClock(std::move(iClock)) {}

void TLoginThrottle::Configure(TSettings iSettings, TClock iClock)
{
    std::lock_guard lock(fLock);
    fSettings = iSettings;
    fClock = std::move(iClock);
    fEntries.clear();
    Counted();
}

std::chrono::steady_clock::time_point TLoginThrottle::Now() const
{
    return fClock ? fClock() : std::chrono::steady_clock::now();
}

std::chrono::milliseconds TLoginThrottle::WaitFor(const QString& iAddress)
{
    if (fCount.load(std::memory_order_acquire) == 0)
        return std::chrono::milliseconds(0);
    std::lock_guard lock(fLock);
    const auto now = Now();
    auto found = fEntries.find(iAddress);
    if (found == fEntries.end() || found->second.Until <= now)
        return std::chrono::milliseconds(0);
    // Rounded up, because a remainder of 0.4 ms cut down to zero would mean "check it now".
    return std::chrono::ceil<std::chrono::milliseconds>(found->second.Until - now);
}

std::chrono::milliseconds TLoginThrottle::Failed(const QString& iAddress)
{
    std::lock_guard lock(fLock);
    const auto now = Now();
    // Only a new address can make the map grow, so a known one never triggers the pruning.
    if (fEntries.size() >= fSettings.MaxAddresses && !fEntries.count(iAddress))
        Prune(now);
    TEntry& entry = fEntries[iAddress];
    Counted();
    entry.Last = now;
    ++entry.Failures;
    const int beyond = entry.Failures - fSettings.FreeFailures;
    if (beyond <= 0)
        return std::chrono::milliseconds(0);
    // FirstWait * 2^(beyond - 1), without overflowing the shift.
    const int doublings = std::min(beyond - 1, 30);
    // With the default settings the sixth failure waits 1 s, the seventh 2 s and the tenth 16 s;
    // the eleventh would give 32 s and is held at 30 s.
    const auto wait = std::min<std::chrono::milliseconds>(fSettings.FirstWait * (std::int64_t(1) << doublings), fSettings.LongestWait);
    entry.Until = now + wait;
    return wait;
}

void TLoginThrottle::Succeeded(const QString& iAddress)
{
    if (fCount.load(std::memory_order_acquire) == 0)
        return;
    std::lock_guard lock(fLock);
    fEntries.erase(iAddress);
    Counted();
}

void TLoginThrottle::Prune(std::chrono::steady_clock::time_point iNow)
{
    // An address quiet for twice the longest wait starts afresh anyway.
    const auto stale = iNow - 2 * fSettings.LongestWait;
    // An entry goes only when it is both stale and no longer waiting.
    for (auto it = fEntries.begin(); it != fEntries.end();)
        it = it->second.Last < stale && it->second.Until <= iNow ? fEntries.erase(it) : std::next(it);
    // Still full (a flood of addresses): the oldest half goes, so memory stays bounded.
    if (fEntries.size() >= fSettings.MaxAddresses) {
        std::vector<std::pair<std::chrono::steady_clock::time_point, QString>> byAge;
        for (const auto& [address, entry] : fEntries)
            byAge.emplace_back(entry.Last, address);
        std::sort(byAge.begin(), byAge.end());
        for (std::size_t i = 0; i < byAge.size() / 2; ++i)
            fEntries.erase(byAge[i].second);
    }
    Counted();
}
