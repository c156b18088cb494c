#pragma once
// Lock-free queues between the audio threads and everything else. Both are sized once, on a
// non-real-time thread; pushing and popping never allocate, block or take a lock.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace sendalon::audio {

// One producer thread, one consumer thread, trivially copyable elements.
template <class T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // Owner thread, before either side runs.
    explicit SpscRing(std::size_t iCapacity) : fCapacity(iCapacity + 1), fData(new T[iCapacity + 1]) {}
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    std::size_t capacity() const noexcept { return fCapacity - 1; }

    // Elements the consumer can read now. Either side.
    std::size_t readable() const noexcept
    {
        const std::size_t w = fWrite.load(std::memory_order_acquire);
        const std::size_t r = fRead.load(std::memory_order_acquire);
        return w >= r ? w - r : w + fCapacity - r;
    }
    // Room the producer can fill now. Either side.
    std::size_t writable() const noexcept { return capacity() - readable(); }

    // Producer thread. Writes as many of iCount elements as fit; returns how many.
    std::size_t write(const T* iData, std::size_t iCount) noexcept
    {
        const std::size_t w = fWrite.load(std::memory_order_relaxed);
        const std::size_t r = fRead.load(std::memory_order_acquire);
        const std::size_t room = (r > w ? r - w : r + fCapacity - w) - 1;
        const std::size_t n = iCount < room ? iCount : room;
        const std::size_t first = n < fCapacity - w ? n : fCapacity - w;
        std::copy_n(iData, first, fData.get() + w);
        std::copy_n(iData + first, n - first, fData.get());
        fWrite.store((w + n) % fCapacity, std::memory_order_release);
        return n;
    }

    // Consumer thread. Reads up to iCount elements; returns how many. oData may be null to
    // drop them.
    std::size_t read(T* oData, std::size_t iCount) noexcept
    {
        const std::size_t r = fRead.load(std::memory_order_relaxed);
        const std::size_t w = fWrite.load(std::memory_order_acquire);
        const std::size_t avail = w >= r ? w - r : w + fCapacity - r;
        const std::size_t n = iCount < avail ? iCount : avail;
        if (oData) {
            const std::size_t first = n < fCapacity - r ? n : fCapacity - r;
            std::copy_n(fData.get() + r, first, oData);
            std::copy_n(fData.get(), n - first, oData + first);
        }
        fRead.store((r + n) % fCapacity, std::memory_order_release);
        return n;
    }

private:
    const std::size_t fCapacity;
    std::unique_ptr<T[]> fData;
    alignas(64) std::atomic<std::size_t> fWrite{0};
    alignas(64) std::atomic<std::size_t> fRead{0};
};

// Any number of producers and consumers; a bounded queue of cells with sequence numbers, so
// a push from one audio thread never waits for another. Full queues refuse the element.
template <class T>
class MpmcQueue {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // Owner thread. The capacity is rounded up to a power of two.
    explicit MpmcQueue(std::size_t iCapacity)
    {
        std::size_t size = 2;
        while (size < iCapacity)
            size <<= 1;
        fMask = size - 1;
        fCells.reset(new Cell[size]);
        for (std::size_t i = 0; i < size; ++i)
            fCells[i].sequence.store(i, std::memory_order_relaxed);
    }
    MpmcQueue(const MpmcQueue&) = delete;
    MpmcQueue& operator=(const MpmcQueue&) = delete;

    // Any thread; false when the queue is full.
    bool push(const T& iValue) noexcept
    {
        std::size_t pos = fEnqueue.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = fCells[pos & fMask];
            const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
            const std::intptr_t diff = std::intptr_t(seq) - std::intptr_t(pos);
            if (diff == 0) {
                if (fEnqueue.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.value = iValue;
                    cell.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = fEnqueue.load(std::memory_order_relaxed);
            }
        }
    }

    // Any thread; false when the queue is empty.
    bool pop(T& oValue) noexcept
    {
        std::size_t pos = fDequeue.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = fCells[pos & fMask];
            const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
            const std::intptr_t diff = std::intptr_t(seq) - std::intptr_t(pos + 1);
            if (diff == 0) {
                if (fDequeue.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    oValue = cell.value;
                    cell.sequence.store(pos + fMask + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = fDequeue.load(std::memory_order_relaxed);
            }
        }
    }

private:
    struct Cell {
        std::atomic<std::size_t> sequence;
        T value;
    };
    std::unique_ptr<Cell[]> fCells;
    std::size_t fMask = 0;
    alignas(64) std::atomic<std::size_t> fEnqueue{0};
    alignas(64) std::atomic<std::size_t> fDequeue{0};
};

}  // namespace sendalon::audio
