/*
 * Gives clock threads their time and their wait between passes, either from the steady clock or
 * from a number moved by hand. The manual clock works as a handshake under one mutex: Advance
 * moves the time and wakes the threads, each thread makes its pass and counts itself as waiting,
 * and Settle blocks until that count reaches the registered threads. A thread has to register
 * first, or Settle can return without it.
 */
#include "audio/silence/silence_clock.h"

#include <algorithm>

std::int64_t TSteadySilenceClock::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TSteadySilenceClock::WaitForNextPass(std::int64_t, const std::atomic<bool>& iStop)
{
    std::unique_lock lock(fMutex);
    fWake.wait_for(lock, std::chrono::milliseconds(fIntervalMs), [&] { return iStop.load(); });
}

void TSteadySilenceClock::Interrupt()
{
    // Taking the mutex orders the stop flag before a waiter's check of it.
    std::lock_guard lock(fMutex);
    fWake.notify_all();
}

std::shared_ptr<TSilenceClock> TSteadySilenceClock::Shared()
{
    static const std::shared_ptr<TSilenceClock> clock = std::make_shared<TSteadySilenceClock>();
    return clock;
}

std::int64_t TManualSilenceClock::NowMs()
{
    std::lock_guard lock(fMutex);
    return fNow;
}

void TManualSilenceClock::RegisterThread()
{
    std::lock_guard lock(fMutex);
    ++fThreads;
}

void TManualSilenceClock::UnregisterThread()
{
    std::lock_guard lock(fMutex);
    --fThreads;
    fSettled.notify_all();
}

void TManualSilenceClock::WaitForNextPass(std::int64_t iPassTime, const std::atomic<bool>& iStop)
{
    std::unique_lock lock(fMutex);
    // A pass that read the time before the last Advance runs again at once.
    if (iStop.load() || iPassTime != fNow)
        return;
    // The generation, not the time, ends the wait: Advance(0) leaves fNow as it was but must still
    // release one more pass.
    const std::uint64_t generation = fGeneration;
    ++fWaiting;
    fSettled.notify_all();
    fTimeMoved.wait(lock, [&] { return iStop.load() || fGeneration != generation; });
    if (fGeneration == generation)
        --fWaiting;  // left for the stop; Advance has not cleared the count
}

void TManualSilenceClock::Interrupt()
{
    std::lock_guard lock(fMutex);
    fTimeMoved.notify_all();
}

void TManualSilenceClock::Advance(std::int64_t iMs)
{
    std::lock_guard lock(fMutex);
    fNow += iMs;
    ++fGeneration;
    // Cleared here and not by the woken threads, so a Settle that follows at once cannot count
    // waits left from the old time.
    fWaiting = 0;
    fTimeMoved.notify_all();
}

bool TManualSilenceClock::Settle(std::chrono::milliseconds iTimeout)
{
    std::unique_lock lock(fMutex);
    return fSettled.wait_for(lock, iTimeout, [&] { return fWaiting >= fThreads; });
}

bool TManualSilenceClock::Run(std::int64_t iMs, std::int64_t iStepMs)
{
    while (iMs > 0) {
        // Run(12, 5) advances by 5, 5 and 2. A step size below 1 counts as 1, so iMs shrinks on
        // each turn.
        const std::int64_t step = std::min(iMs, std::max<std::int64_t>(iStepMs, 1));
        Advance(step);
        if (!Settle())
            return false;
        iMs -= step;
    }
    return true;
}
