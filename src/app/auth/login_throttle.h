#pragma once
// Slows down password guessing per client address. After a few failed logins in a row from one
// address, that address must wait before its next attempt is even checked; every further
// failure doubles the wait, up to a ceiling. Attempts during the wait are refused unchecked
// (a guess there cannot succeed, so a guesser learns nothing faster), and a success ends the
// streak. Other addresses are never affected, and the ceiling keeps a legitimate user who
// shares an address with a guesser from being locked out for longer than a short wait.
//
// Nothing here sleeps: servers that run many connections on one thread refuse at once instead.
// Any thread.
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class TLoginThrottle {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    struct TSettings {
        int FreeFailures = 5;                            // failures in a row before any wait
        std::chrono::milliseconds FirstWait{1000};       // after the first failure beyond them
        std::chrono::milliseconds LongestWait{30000};    // the ceiling of the doubling
        std::size_t MaxAddresses = 10000;                // addresses remembered at once
    };

    TLoginThrottle() : TLoginThrottle(TSettings{}) {}
    explicit TLoginThrottle(TSettings iSettings, TClock iClock = {});

    // New settings and clock; the addresses' streaks start afresh.
    void Configure(TSettings iSettings, TClock iClock = {});

    // How long iAddress must still wait before a login is checked (zero: check it now).
    std::chrono::milliseconds WaitFor(const QString& iAddress);
    // Records a failed login; returns the wait it starts (zero while failures are still free).
    std::chrono::milliseconds Failed(const QString& iAddress);
    // Ends the address's streak.
    void Succeeded(const QString& iAddress);

private:
    struct TEntry {
        int Failures = 0;
        std::chrono::steady_clock::time_point Until;
        std::chrono::steady_clock::time_point Last;
    };
    std::chrono::steady_clock::time_point Now() const;
    // Caller holds fLock: forgets the entries that have long stopped mattering.
    void Prune(std::chrono::steady_clock::time_point iNow);

    // Caller holds fLock: publishes the number of entries after a change.
    void Counted() { fCount.store(fEntries.size(), std::memory_order_release); }

    TSettings fSettings;
    TClock fClock;
    std::mutex fLock;
    std::map<QString, TEntry> fEntries;
    // The size of fEntries, readable without the lock: while no address has failed, every
    // request's look and every success pass without taking the lock the serving threads share.
    std::atomic<std::size_t> fCount{0};
};
