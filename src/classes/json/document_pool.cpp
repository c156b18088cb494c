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
struct TFreeList {
    std::vector<void*> fBlocks;

    bool Empty() const noexcept { return fBlocks.empty(); }
    std::size_t Count() const noexcept { return fBlocks.size(); }
    void* Pop(std::size_t iBlockSize) noexcept
    {
        void* block = fBlocks.back();
        fBlocks.pop_back();
        // Blocks come back in no useful order, so the one after this is rarely cached: it is
        // fetched now, while the caller fills this one and works on until it needs the next.
        if (!fBlocks.empty()) {
            const char* next = static_cast<const char*>(fBlocks.back());
            for (std::size_t offset = 0; offset < iBlockSize; offset += 64)
                __builtin_prefetch(next + offset, 1);
        }
        return block;
    }
    // False when there is no memory to note the block.
    bool Push(void* iBlock) noexcept
    {
        try {
            fBlocks.push_back(iBlock);
            return true;
        } catch (...) {
            return false;
        }
    }
};

// The batches all threads share. Never destroyed: blocks may be freed during process exit after
// every static object is gone.
class TSharedReserve {
public:
    // Replaces the empty oList with one batch; false when there is none.
    bool Take(std::size_t iClass, TFreeList& oList) noexcept
    {
        std::lock_guard lock(fMutex);
        std::vector<TFreeList>& batches = fBatches[iClass];
        if (batches.empty())
            return false;
        oList.fBlocks.swap(batches.back().fBlocks);
        batches.pop_back();
        return true;
    }
    // Takes the whole of ioList, which is left empty.
    void Give(std::size_t iClass, TFreeList& ioList) noexcept
    {
        if (ioList.Empty())
            return;
        std::lock_guard lock(fMutex);
        try {
            fBatches[iClass].emplace_back();
        } catch (...) {
            return;  // no memory to note the batch: the thread keeps it
        }
        fBatches[iClass].back().fBlocks.swap(ioList.fBlocks);
    }
    void GiveOne(std::size_t iClass, void* iBlock) noexcept
    {
        TFreeList single;
        if (single.Push(iBlock))
            Give(iClass, single);
        // Else the block is lost to the pool: nothing can be noted without memory.
    }

private:
    std::mutex fMutex;
    std::array<std::vector<TFreeList>, CLASS_COUNT> fBatches;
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
        for (std::size_t c = 0; c < CLASS_COUNT; ++c)
            Reserve().Give(c, fLists[c]);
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
        if (list.Count() >= THREAD_LIMIT)
            Reserve().Give(iClass, list);
        if (!list.Push(iBlock))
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

    std::array<TFreeList, CLASS_COUNT> fLists;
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
