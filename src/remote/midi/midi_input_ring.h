#pragma once
// The hand-off of received MIDI messages from the MIDI system's thread (JACK's process thread,
// which must never wait: a process cycle that overruns its period loses what that cycle
// carried) to the input thread of our own that announces them. One thread puts messages in,
// one takes them out; neither takes a lock, allocates or makes a system call.
//
// Messages are kept whole, each as its size (4 bytes) and its bytes, in a ring of bytes whose
// capacity is a power of two. A message that does not fit is refused whole, never written over
// older ones nor cut, and counted, so the taking side can say that messages were lost.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class TMidiInputRing {
public:
    // iCapacity in bytes, rounded up to a power of two (at least 16).
    explicit TMidiInputRing(std::size_t iCapacity)
    {
        std::size_t capacity = 16;
        while (capacity < iCapacity)
            capacity <<= 1;
        fBuffer.resize(capacity);
        fMask = capacity - 1;
    }
    TMidiInputRing(const TMidiInputRing&) = delete;
    TMidiInputRing& operator=(const TMidiInputRing&) = delete;

    std::size_t Capacity() const noexcept { return fBuffer.size(); }

    // The putting side: the whole message, or nothing and false when there is no room for it
    // now (the refusal is counted). An empty message is taken as nothing.
    bool Push(const unsigned char* iData, std::size_t iSize) noexcept
    {
        if (iSize == 0)
            return true;
        const std::size_t write = fWrite.load(std::memory_order_relaxed);
        const std::size_t read = fRead.load(std::memory_order_acquire);
        const std::size_t need = kHeader + iSize;
        if (iSize > UINT32_MAX || need > Capacity() - (write - read)) {
            fDropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        const std::uint32_t size = std::uint32_t(iSize);
        CopyIn(write, reinterpret_cast<const unsigned char*>(&size), kHeader);
        CopyIn(write + kHeader, iData, iSize);
        // Published only now: the taking side sees the size and the bytes together.
        fWrite.store(write + need, std::memory_order_release);
        return true;
    }

    // The taking side: the oldest message into oMessage; false when there is none.
    bool Pop(std::vector<unsigned char>& oMessage)
    {
        const std::size_t read = fRead.load(std::memory_order_relaxed);
        const std::size_t write = fWrite.load(std::memory_order_acquire);
        if (read == write)
            return false;
        std::uint32_t size = 0;
        CopyOut(read, reinterpret_cast<unsigned char*>(&size), kHeader);
        oMessage.resize(size);
        CopyOut(read + kHeader, oMessage.data(), size);
        // The room is given back once the bytes are out.
        fRead.store(read + kHeader + size, std::memory_order_release);
        return true;
    }

    // The taking side: how many messages were refused since the last call.
    std::size_t TakeDropped() noexcept { return fDropped.exchange(0, std::memory_order_relaxed); }

private:
    static constexpr std::size_t kHeader = sizeof(std::uint32_t);

    // iAt counts bytes since the start and wraps around the buffer.
    void CopyIn(std::size_t iAt, const unsigned char* iData, std::size_t iSize) noexcept
    {
        const std::size_t at = iAt & fMask;
        const std::size_t first = std::min(iSize, Capacity() - at);
        std::memcpy(fBuffer.data() + at, iData, first);
        std::memcpy(fBuffer.data(), iData + first, iSize - first);
    }
    void CopyOut(std::size_t iAt, unsigned char* oData, std::size_t iSize) const noexcept
    {
        const std::size_t at = iAt & fMask;
        const std::size_t first = std::min(iSize, Capacity() - at);
        std::memcpy(oData, fBuffer.data() + at, first);
        std::memcpy(oData + first, fBuffer.data(), iSize - first);
    }

    std::vector<unsigned char> fBuffer;
    std::size_t fMask = 0;
    // Bytes written and read since the start; they only grow (a 64-bit count does not wrap in
    // any run), and their difference is what the ring holds. Apart, so the two sides do not
    // share a cache line.
    alignas(64) std::atomic<std::size_t> fWrite{0};
    alignas(64) std::atomic<std::size_t> fRead{0};
    alignas(64) std::atomic<std::size_t> fDropped{0};
};
