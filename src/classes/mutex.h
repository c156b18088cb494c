#pragma once
// The recursive mutex every model object owns (or shares with its owner).
#include "classes/interface.h"

#include <cstdint>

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
