#pragma once
// A counting semaphore whose waiters sleep in the kernel at once. The standard library's
// semaphore (and atomic wait) spin first, calling sched_yield, and a waiter that loses a wake-up
// to another thread polls with growing sleeps until its deadline instead of going back to sleep;
// on a loaded two-core station machine that takes CPU from the decoders and encoders and delays
// the next wake-up by up to half the time already waited. Linux only (futex).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>

namespace sendalon {

class FutexSemaphore {
public:
    // Whom a release wakes: as many sleepers as it adds tokens, or every sleeper. Waking all costs
    // the losers a trip into the kernel and back to sleep, but on a machine short of cores the
    // sleeper that is scheduled first takes the token, instead of the one the kernel picked
    // waiting for its core.
    enum class Wake : std::uint8_t { AsManyAsReleased, All };

    explicit FutexSemaphore(std::uint32_t iInitial = 0, Wake iWake = Wake::AsManyAsReleased) noexcept
        : fCount(iInitial), fWakeAll(iWake == Wake::All)
    {
    }
    FutexSemaphore(const FutexSemaphore&) = delete;
    FutexSemaphore& operator=(const FutexSemaphore&) = delete;

    // Any thread, the audio pull included: one atomic add, and a futex wake only while a thread
    // sleeps here. Never blocks, never allocates.
    void release(std::uint32_t iCount = 1) noexcept
    {
        if (iCount == 0)
            return;
        // Both orders are sequentially consistent: a waiter announces itself and then looks at
        // the count, the releaser adds to the count and then looks for waiters, so at least one
        // of the two sees the other (no wake-up is lost between the look and the sleep; the
        // futex itself re-checks the count in the kernel).
        fCount.fetch_add(iCount, std::memory_order_seq_cst);
        if (fWaiters.load(std::memory_order_seq_cst) != 0)
            Futex(FUTEX_WAKE_PRIVATE, fWakeAll || iCount > std::uint32_t(INT_MAX) ? INT_MAX : int(iCount), nullptr);
    }

    bool tryAcquire() noexcept
    {
        // Sequentially consistent so that, in wait, it is ordered after the waiter's announcement.
        std::uint32_t count = fCount.load(std::memory_order_seq_cst);
        while (count != 0) {
            if (fCount.compare_exchange_weak(count, count - 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        }
        return false;
    }

    // False when iTimeout passed without a token.
    template <class Rep, class Period>
    bool tryAcquireFor(std::chrono::duration<Rep, Period> iTimeout) noexcept
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::ceil<std::chrono::steady_clock::duration>(iTimeout);
        return wait(deadline);
    }

    // For tests and diagnostics only: a snapshot that may be stale at once.
    std::uint32_t available() const noexcept { return fCount.load(std::memory_order_relaxed); }

private:
    bool wait(std::chrono::steady_clock::time_point iDeadline) noexcept
    {
        if (tryAcquire())
            return true;
        fWaiters.fetch_add(1, std::memory_order_seq_cst);
        bool got = false;
        for (;;) {
            if (tryAcquire()) {
                got = true;
                break;
            }
            // FUTEX_WAIT takes a relative time on the monotonic clock, as steady_clock is.
            const auto left = iDeadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            const timespec relative{std::time_t(ns / 1000000000), long(ns % 1000000000)};
            // Sleeps only while the count is still 0; EAGAIN (it changed), EINTR, a time-out and a
            // wake-up all lead back to the look above.
            Futex(FUTEX_WAIT_PRIVATE, 0, &relative);
        }
        fWaiters.fetch_sub(1, std::memory_order_relaxed);
        return got;
    }

    long Futex(int iOp, int iValue, const timespec* iTimeout) noexcept
    {
        const int saved = errno;  // the wait's EAGAIN/ETIMEDOUT/EINTR are expected, not news
        const long result = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&fCount), iOp, iValue, iTimeout,
                                    nullptr, 0);
        errno = saved;
        return result;
    }

    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex is a plain 32-bit word");
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

    std::atomic<std::uint32_t> fCount;
    std::atomic<std::uint32_t> fWaiters{0};
    const bool fWakeAll;
};

}  // namespace sendalon
