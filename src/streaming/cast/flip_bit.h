#pragma once
// The copyright-bit marker: on a remote trigger, exactly one coming MPEG audio frame of the
// encoded stream goes out with its copyright bit set; every other frame has it cleared. The
// parser walks frame headers and skips payloads by length, so blocks may end anywhere.
#include <atomic>
#include <cstddef>
#include <cstdint>

class TFlipBitMarker {
public:
    // Marks the next frame. Any thread.
    void Trigger() noexcept { fPending.fetch_add(1, std::memory_order_acq_rel); }
    // Edits one block of the stream in place. One thread at a time (the encoder's reader).
    void Process(char* ioData, std::size_t iSize) noexcept;
    // Bytes of a frame with this header, 0 when it is no valid MPEG audio frame header.
    static int FrameLength(std::uint32_t iHeader) noexcept;

private:
    std::atomic<int> fPending{0};
    std::int64_t fSkip = 0;
    int fHeaderBytes = 0;
    std::uint8_t fHeader[4] = {};
};
