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
    // Taken again by its owner (an item on its list's lock, under the list's update): no other
    // thread can change the owner while it holds the lock, and the depth is touched only by the
    // owner, so neither needs the guard. A thread never reads its own id here after it let go,
    // since the release stored the empty id after it.
    if (fOwner.load(std::memory_order_relaxed) == me) {
        ++fDepth;
        return true;
    }
    std::unique_lock guard(fGuard);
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
    const std::thread::id me = std::this_thread::get_id();
    // An inner release by the owner only counts down (see LockWithTimeout); the last one takes
    // the guard to hand the lock over.
    if (fOwner.load(std::memory_order_relaxed) == me && fDepth > 1) {
        --fDepth;
        return;
    }
    std::unique_lock guard(fGuard);
    if (fOwner.load(std::memory_order_relaxed) != me) {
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
