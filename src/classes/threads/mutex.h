#pragma once
// The recursive mutex every model object owns (or shares with its owner).
#include "classes/model/interface.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class IMutex : public virtual IInterface {
public:
    // Waits without limit until the calling thread owns the mutex.
    virtual void Lock() = 0;
    // Waits at most iTimeout milliseconds; INFINITE_TIMEOUT waits without limit.
    virtual bool LockWithTimeout(std::uint32_t iTimeout) = 0;
    virtual bool TryLock() = 0;
    // Releases one level of ownership.
    virtual void Unlock() = 0;
};

inline constexpr std::uint32_t INFINITE_TIMEOUT = 0xFFFFFFFFu;

// A new recursive mutex.
Ref<IMutex> NewMutex();

// The recursive mutex behind IMutex. The owning thread may lock again without blocking and
// unlocks once per lock; other threads wait. Any thread.
//
// An Unlock by a thread that does not own the mutex is a programming error that would corrupt
// the lock for everyone else; it is reported to the debug output and otherwise ignored.
class TMutex : public TInterfacedObject, public IMutex {
public:
    TMutex() = default;

    void Lock() override;
    bool LockWithTimeout(std::uint32_t iTimeout) override;
    bool TryLock() override;
    void Unlock() override;

    // Whether the calling thread owns the mutex. Any thread.
    bool IsOwnedByCurrentThread() const noexcept;

protected:
    ~TMutex() override = default;

private:
    // A monitor of our own rather than a timed recursive mutex: its timed wait goes through the
    // condition variable, which every tool we test with understands.
    std::mutex fGuard;
    std::condition_variable fReleased;
    std::atomic<std::thread::id> fOwner{};  // written under fGuard
    int fDepth = 0;                         // guarded by fGuard
    int fWaiters = 0;                       // guarded by fGuard
};
