#pragma once
// The time base of the sources that keep time without audio (silence and slave sources): a
// millisecond tick count and the wait of their clock threads between two passes. The program
// runs them on the steady clock; tests give them a manual clock, move its time and wait until
// every clock thread has made its pass at the new time, so nothing waits on the wall clock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class TSilenceClock {
public:
    virtual ~TSilenceClock() = default;

    // Milliseconds since an arbitrary origin; only differences matter. Any thread.
    virtual std::int64_t NowMs() = 0;
    // A clock thread starts and ends using the clock. Any thread.
    virtual void RegisterThread() { }
    virtual void UnregisterThread() { }
    // Between two passes of a clock thread whose last pass read iPassTime: returns when the
    // next pass is due, or soon after iStop is set and Interrupt called.
    virtual void WaitForNextPass(std::int64_t iPassTime, const std::atomic<bool>& iStop) = 0;
    // Wakes every waiting clock thread so that it sees its stop flag. Any thread.
    virtual void Interrupt() = 0;
};

// The system's steady clock; a pass every iIntervalMs milliseconds.
class TSteadySilenceClock final : public TSilenceClock {
public:
    explicit TSteadySilenceClock(int iIntervalMs = 5) : fIntervalMs(iIntervalMs) { }
    std::int64_t NowMs() override;
    void WaitForNextPass(std::int64_t iPassTime, const std::atomic<bool>& iStop) override;
    void Interrupt() override;

    // The clock the sources use when given none.
    static std::shared_ptr<TSilenceClock> Shared();

private:
    const int fIntervalMs;
    std::mutex fMutex;
    std::condition_variable fWake;
};

// Time that moves only when told to. A clock thread makes one pass per change of the time.
class TManualSilenceClock final : public TSilenceClock {
public:
    explicit TManualSilenceClock(std::int64_t iStartMs = 1000000) : fNow(iStartMs) { }

    std::int64_t NowMs() override;
    void RegisterThread() override;
    void UnregisterThread() override;
    void WaitForNextPass(std::int64_t iPassTime, const std::atomic<bool>& iStop) override;
    void Interrupt() override;

    // Moves the time on (0 asks for one more pass at the same time). Any thread.
    void Advance(std::int64_t iMs);
    // Waits until every registered clock thread has made a pass at the current time and waits
    // for the next; false after iTimeout. Any thread but a clock thread.
    bool Settle(std::chrono::milliseconds iTimeout = std::chrono::seconds(30));
    // Advance(iMs) in steps of at most iStepMs, settling after each.
    bool Run(std::int64_t iMs, std::int64_t iStepMs = 5);

private:
    std::mutex fMutex;
    std::condition_variable fTimeMoved;
    std::condition_variable fSettled;
    std::int64_t fNow;
    // Changes with every Advance: a pass made before it does not count as settled.
    std::uint64_t fGeneration = 0;
    int fThreads = 0;
    // Threads waiting after a pass at the current generation's time.
    int fWaiting = 0;
};
