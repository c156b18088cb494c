#pragma once
// A count of running background jobs that their owner can wait to reach zero: a player's build
// threads, the cart players' loads.
#include <chrono>
#include <condition_variable>
#include <mutex>

class TRunningCount {
public:
    void Enter()
    {
        std::lock_guard lock(fMutex);
        ++fRunning;
    }
    // Notified under the lock: a waiter that sees the count reach 0 may free the count at once,
    // and cannot get past the lock while the leaving thread still uses the condition variable.
    void Leave()
    {
        std::lock_guard lock(fMutex);
        --fRunning;
        fDone.notify_all();
    }
    // Whether none is left within iTimeout.
    bool WaitForAll(std::chrono::milliseconds iTimeout)
    {
        std::unique_lock lock(fMutex);
        return fDone.wait_for(lock, iTimeout, [this] { return fRunning == 0; });
    }

private:
    std::mutex fMutex;
    std::condition_variable fDone;
    int fRunning = 0;
};
