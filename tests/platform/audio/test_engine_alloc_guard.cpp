// The allocation guard of the engine tests: every allocation made while the calling thread is
// inside a pull is counted, so a test can prove the pull never allocates.
#include "platform/audio/engine/engine.h"
#include "test_engine_support.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> gRealtimeAllocations{0};

void* Allocate(std::size_t iSize)
{
    if (sendalon::audio::InRealtimePath())
        gRealtimeAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(iSize ? iSize : 1))
        return p;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t iSize, std::align_val_t iAlign)
{
    if (sendalon::audio::InRealtimePath())
        gRealtimeAllocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t align = std::size_t(iAlign);
    const std::size_t size = (iSize + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, size ? size : align))
        return p;
    throw std::bad_alloc();
}
}  // namespace

std::uint64_t sendalon::audio::testing::RealtimeAllocations() { return gRealtimeAllocations.load(); }

void* operator new(std::size_t iSize) { return Allocate(iSize); }
void* operator new[](std::size_t iSize) { return Allocate(iSize); }
void* operator new(std::size_t iSize, std::align_val_t iAlign) { return AllocateAligned(iSize, iAlign); }
void* operator new[](std::size_t iSize, std::align_val_t iAlign) { return AllocateAligned(iSize, iAlign); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
