// The allocation guard of the engine tests: every allocation made while the calling thread is
// inside a pull is counted, so a test can prove the pull never allocates. It catches every
// form of operator new and, where the C allocator can be replaced, malloc and its relatives
// too: Qt containers and C libraries (resamplers, decoders) call those directly.
//
// A sanitizer brings its own malloc and owns the symbol; there only the operator new forms are
// counted, and the guard's own test says so in its output.
#include "platform/audio/engine/engine.h"
#include "test_engine_support.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_MEMORY__)
#define SENDALON_GUARD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define SENDALON_GUARD_SANITIZED 1
#endif
#endif
#if !defined(SENDALON_GUARD_SANITIZED) && defined(__GLIBC__)
#define SENDALON_GUARD_MALLOC 1
#endif

#ifdef SENDALON_GUARD_MALLOC
// glibc's own allocator under its second name, so the replacements below can reach it.
extern "C" {
void* __libc_malloc(std::size_t iSize);
void* __libc_calloc(std::size_t iCount, std::size_t iSize);
void* __libc_realloc(void* iPointer, std::size_t iSize);
void* __libc_memalign(std::size_t iAlign, std::size_t iSize);
void* __libc_valloc(std::size_t iSize);
void* __libc_pvalloc(std::size_t iSize);
}
#endif

namespace {
std::atomic<std::uint64_t> gRealtimeAllocations{0};

inline void Count() noexcept
{
    if (sendalon::audio::InRealtimePath())
        gRealtimeAllocations.fetch_add(1, std::memory_order_relaxed);
}

// The allocator beneath the guard: operator new counts once and does not go through the
// counting malloc again.
void* RawMalloc(std::size_t iSize) noexcept
{
#ifdef SENDALON_GUARD_MALLOC
    return __libc_malloc(iSize);
#else
    return std::malloc(iSize);
#endif
}

void* RawAligned(std::size_t iAlign, std::size_t iSize) noexcept
{
#ifdef SENDALON_GUARD_MALLOC
    return __libc_memalign(iAlign, iSize);
#else
    void* p = nullptr;
    return posix_memalign(&p, iAlign < sizeof(void*) ? sizeof(void*) : iAlign, iSize) == 0 ? p : nullptr;
#endif
}

void* Allocate(std::size_t iSize, bool iThrow)
{
    Count();
    if (void* p = RawMalloc(iSize ? iSize : 1))
        return p;
    if (iThrow)
        throw std::bad_alloc();
    return nullptr;
}

void* AllocateAligned(std::size_t iSize, std::align_val_t iAlign, bool iThrow)
{
    Count();
    const std::size_t align = std::size_t(iAlign);
    if (void* p = RawAligned(align, iSize ? iSize : align))
        return p;
    if (iThrow)
        throw std::bad_alloc();
    return nullptr;
}
}  // namespace

std::uint64_t sendalon::audio::testing::RealtimeAllocations() { return gRealtimeAllocations.load(); }

bool sendalon::audio::testing::GuardCountsMalloc()
{
#ifdef SENDALON_GUARD_MALLOC
    return true;
#else
    return false;
#endif
}

void* operator new(std::size_t iSize) { return Allocate(iSize, true); }
void* operator new[](std::size_t iSize) { return Allocate(iSize, true); }
void* operator new(std::size_t iSize, const std::nothrow_t&) noexcept { return Allocate(iSize, false); }
void* operator new[](std::size_t iSize, const std::nothrow_t&) noexcept { return Allocate(iSize, false); }
void* operator new(std::size_t iSize, std::align_val_t iAlign) { return AllocateAligned(iSize, iAlign, true); }
void* operator new[](std::size_t iSize, std::align_val_t iAlign) { return AllocateAligned(iSize, iAlign, true); }
void* operator new(std::size_t iSize, std::align_val_t iAlign, const std::nothrow_t&) noexcept
{
    return AllocateAligned(iSize, iAlign, false);
}
void* operator new[](std::size_t iSize, std::align_val_t iAlign, const std::nothrow_t&) noexcept
{
    return AllocateAligned(iSize, iAlign, false);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#ifdef SENDALON_GUARD_MALLOC
// The C allocator's entry points, counted and passed to glibc's. free stays glibc's own: every
// block below comes from the same heap.
extern "C" {
void* malloc(std::size_t iSize) noexcept
{
    Count();
    return __libc_malloc(iSize);
}
void* calloc(std::size_t iCount, std::size_t iSize) noexcept
{
    Count();
    return __libc_calloc(iCount, iSize);
}
void* realloc(void* iPointer, std::size_t iSize) noexcept
{
    Count();
    return __libc_realloc(iPointer, iSize);
}
void* memalign(std::size_t iAlign, std::size_t iSize) noexcept
{
    Count();
    return __libc_memalign(iAlign, iSize);
}
void* aligned_alloc(std::size_t iAlign, std::size_t iSize) noexcept
{
    Count();
    return __libc_memalign(iAlign, iSize);
}
int posix_memalign(void** oPointer, std::size_t iAlign, std::size_t iSize) noexcept
{
    Count();
    if (iAlign < sizeof(void*) || (iAlign & (iAlign - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(iAlign, iSize);
    if (!p)
        return ENOMEM;
    *oPointer = p;
    return 0;
}
void* valloc(std::size_t iSize) noexcept
{
    Count();
    return __libc_valloc(iSize);
}
void* pvalloc(std::size_t iSize) noexcept
{
    Count();
    return __libc_pvalloc(iSize);
}
}
#endif
