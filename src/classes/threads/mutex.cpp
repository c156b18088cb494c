#include "classes/threads/mutex.h"

#include "classes/system/debug_output.h"

#include <chrono>

Ref<IMutex> NewMutex()
{
    return Ref<IMutex>(new TMutex());
}

void TMutex::Lock()
{
    LockWithTimeout(INFINITE_TIMEOUT);
}

bool TMutex::LockWithTimeout(std::uint32_t iTimeout)
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock guard(fGuard);
    if (fOwner.load(std::memory_order_relaxed) == me) {
        ++fDepth;
        return true;
    }
    auto free = [this] { return fOwner.load(std::memory_order_relaxed) == std::thread::id(); };
    if (!free()) {
        ++fWaiters;
        bool got = true;
        if (iTimeout == INFINITE_TIMEOUT)
            fReleased.wait(guard, free);
        else
            got = fReleased.wait_for(guard, std::chrono::milliseconds(iTimeout), free);
        --fWaiters;
        if (!got)
            return false;
    }
    fOwner.store(me, std::memory_order_relaxed);
    fDepth = 1;
    return true;
}

bool TMutex::TryLock()
{
    return LockWithTimeout(0);
}

void TMutex::Unlock()
{
    std::unique_lock guard(fGuard);
    if (fOwner.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
        guard.unlock();
        DebugOutput(QStringLiteral("TMutex: Unlock by a thread that does not own the mutex ignored"));
        return;
    }
    if (--fDepth > 0)
        return;
    fOwner.store(std::thread::id(), std::memory_order_relaxed);
    const bool wake = fWaiters > 0;
    guard.unlock();
    if (wake)
        fReleased.notify_one();
}

bool TMutex::IsOwnedByCurrentThread() const noexcept
{
    return fOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}
