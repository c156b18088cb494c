#include "classes/json/document_pool.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr std::size_t GRANULE = 16;
constexpr std::size_t CLASS_COUNT = MAX_POOLED_SIZE / GRANULE;
// Free blocks a thread keeps of one size; when it has that many it hands them all to the shared
// reserve as one batch. Lists move between threads whole, never block by block: walking a list
// touches every block in it, one cache miss each.
constexpr std::size_t THREAD_LIMIT = 4096;
// New memory is cut from chunks of this size, one chunk for each block size, so that blocks of
// one size lie together and a tree made in one go lies in order.
constexpr std::size_t CHUNK_SIZE = 64 * 1024;

// The free blocks of one size, as an array of their addresses. An array rather than a chain
// through the blocks themselves: taking the next block then reads the array, which streams
// through the cache, instead of the last block's link, which is usually a cache miss of its own.
// The array has a fixed room of THREAD_LIMIT addresses and moves between a thread and the shared
// reserve as one pointer: a batch never grows, shrinks or is copied.
struct TFreeList {
    void** fBlocks = nullptr;
    std::size_t fCount = 0;

    bool Empty() const noexcept { return fCount == 0; }
    bool Full() const noexcept { return fCount == THREAD_LIMIT; }
    void* Pop(std::size_t iBlockSize) noexcept
    {
        void* block = fBlocks[--fCount];
        // Blocks come back in no useful order, so the ones after this are rarely cached: one a
        // few places ahead is fetched now, so that it has arrived when its turn comes, and the
        // addresses further down the array with it.
        if (fCount >= PREFETCH_AHEAD) {
            const char* ahead = static_cast<const char*>(fBlocks[fCount - PREFETCH_AHEAD]);
            for (std::size_t offset = 0; offset < iBlockSize; offset += 64)
                __builtin_prefetch(ahead + offset, 1);
            if (fCount >= 2 * PREFETCH_AHEAD + 8)
                __builtin_prefetch(&fBlocks[fCount - 2 * PREFETCH_AHEAD - 8]);
        } else if (fCount > 0) {
            __builtin_prefetch(fBlocks[fCount - 1], 1);
        }
        return block;
    }
    static constexpr std::size_t PREFETCH_AHEAD = 4;
};

// An array with room for a batch; null when there is no memory for one.
void** NewBatchArray() noexcept
{
    return new (std::nothrow) void*[THREAD_LIMIT];
}

// The batches all threads share, and the empty arrays that batches leave behind when they are
// taken. Never destroyed: blocks may be freed during process exit after every static object is
// gone.
class TSharedReserve {
public:
    // Replaces the empty oList with one batch; false when there is none. The list's empty array
    // is kept for the next thread that gives a batch.
    bool Take(std::size_t iClass, TFreeList& oList) noexcept
    {
        std::lock_guard lock(fMutex);
        std::vector<TFreeList>& batches = fBatches[iClass];
        TFreeList& strays = fStrays[iClass];
        if (batches.empty() && strays.Empty())
            return false;
        if (oList.fBlocks)
            KeepSpare(oList.fBlocks);
        if (!batches.empty()) {
            oList = batches.back();
            batches.pop_back();
        } else {
            oList = strays;
            strays = TFreeList{};
        }
        return true;
    }
    // Takes the whole of ioList, which is left empty, with an empty array when one is at hand
    // and iWantSpare. When there is no memory to note the batch, ioList keeps it.
    void Give(std::size_t iClass, TFreeList& ioList, bool iWantSpare = true) noexcept
    {
        if (ioList.Empty())
            return;
        std::lock_guard lock(fMutex);
        try {
            fBatches[iClass].push_back(ioList);
        } catch (...) {
            return;  // no memory to note the batch: the thread keeps it
        }
        ioList = TFreeList{};
        if (iWantSpare && !fSpares.empty()) {
            ioList.fBlocks = fSpares.back();
            fSpares.pop_back();
        }
    }
    // One block from a thread without a cache of its own (one that is exiting): blocks like it
    // are collected into a batch of their own here.
    void GiveOne(std::size_t iClass, void* iBlock) noexcept
    {
        std::lock_guard lock(fMutex);
        TFreeList& strays = fStrays[iClass];
        if (strays.Full()) {
            try {
                fBatches[iClass].push_back(strays);
                strays = TFreeList{};
            } catch (...) {
                return;  // the block is lost to the pool: nothing can be noted without memory
            }
        }
        if (!strays.fBlocks) {
            if (!fSpares.empty()) {
                strays.fBlocks = fSpares.back();
                fSpares.pop_back();
            } else if (!(strays.fBlocks = NewBatchArray())) {
                return;  // lost, as above
            }
        }
        strays.fBlocks[strays.fCount++] = iBlock;
    }

private:
    void KeepSpare(void** iBlocks) noexcept
    {
        try {
            fSpares.push_back(iBlocks);
        } catch (...) {
            delete[] iBlocks;
        }
    }

    std::mutex fMutex;
    std::array<std::vector<TFreeList>, CLASS_COUNT> fBatches;
    std::array<TFreeList, CLASS_COUNT> fStrays{};  // a batch being filled by GiveOne
    std::vector<void**> fSpares;
};

TSharedReserve& Reserve()
{
    static TSharedReserve* reserve = new TSharedReserve;
    return *reserve;
}

class TThreadCache {
public:
    ~TThreadCache()
    {
        fAlive = false;
        for (std::size_t c = 0; c < CLASS_COUNT; ++c) {
            Reserve().Give(c, fLists[c], false);
            delete[] fLists[c].fBlocks;  // an empty array, or a batch the reserve could not note
        }
        // The rest of unfinished chunks is not worth tracking; it stays unused.
    }

    void* Allocate(std::size_t iClass)
    {
        TFreeList& list = fLists[iClass];
        if (list.Empty() && !Reserve().Take(iClass, list))
            return Carve(iClass);
        return list.Pop((iClass + 1) * GRANULE);
    }

    void Free(std::size_t iClass, void* iBlock) noexcept
    {
        TFreeList& list = fLists[iClass];
        if (list.Full())
            Reserve().Give(iClass, list);
        if (!list.fBlocks)
            list.fBlocks = NewBatchArray();
        if (list.fBlocks && !list.Full())
            list.fBlocks[list.fCount++] = iBlock;
        else
            Reserve().GiveOne(iClass, iBlock);
    }

    // False once this thread's cache is gone (blocks freed by later exit-time destructors).
    static bool Alive() noexcept { return fAlive; }

private:
    void* Carve(std::size_t iClass)
    {
        const std::size_t size = (iClass + 1) * GRANULE;
        char*& position = fChunkPos[iClass];
        char*& end = fChunkEnd[iClass];
        if (std::size_t(end - position) < size) {
            position = static_cast<char*>(::operator new(CHUNK_SIZE));
            end = position + CHUNK_SIZE;
        }
        void* block = position;
        position += size;
        return block;
    }

    std::array<TFreeList, CLASS_COUNT> fLists{};
    std::array<char*, CLASS_COUNT> fChunkPos{};
    std::array<char*, CLASS_COUNT> fChunkEnd{};
    static thread_local bool fAlive;
};

thread_local bool TThreadCache::fAlive = true;

TThreadCache& ThreadCache()
{
    thread_local TThreadCache cache;
    return cache;
}

std::size_t ClassOf(std::size_t iSize) noexcept
{
    return (iSize + GRANULE - 1) / GRANULE - 1;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer every block comes from the heap, so that it can see use after
// free and overruns in node memory, which a pool would hide.
constexpr bool POOLED = false;
#else
constexpr bool POOLED = true;
#endif

void* AllocateNodeMemory(std::size_t iSize)
{
    if (!POOLED || iSize == 0 || iSize > MAX_POOLED_SIZE)
        return ::operator new(iSize);
    const std::size_t sizeClass = ClassOf(iSize);
    if (!TThreadCache::Alive())  // during this thread's exit: a block the pool can take back later
        return ::operator new((sizeClass + 1) * GRANULE);
    return ThreadCache().Allocate(sizeClass);
}

void FreeNodeMemory(void* iBlock, std::size_t iSize) noexcept
{
    if (!iBlock)
        return;
    if (!POOLED || iSize == 0 || iSize > MAX_POOLED_SIZE) {
        ::operator delete(iBlock);
        return;
    }
    if (TThreadCache::Alive())
        ThreadCache().Free(ClassOf(iSize), iBlock);
    else
        Reserve().GiveOne(ClassOf(iSize), iBlock);
}
