#pragma once
// The hand-over from the mix to a connection's encoder: a processor hung into the connection's
// downmix turns each block into 16-bit little-endian PCM (or keeps it as 32-bit float, for a
// file or encoder that takes float) and puts it into a bounded ring, and
// the connection's own thread takes it out. The mix never waits for an encoder: when the ring
// is full (an encoder that stopped reading, a network that stalled) the block is dropped and
// counted, and the connection reports the loss from its own thread.
#include "platform/audio/engine/dsp.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

// Single producer (the pulling thread), single consumer.
class TPcmRing {
public:
    explicit TPcmRing(std::size_t iCapacityBytes);

    // All or nothing; false when the bytes do not fit. Producer only; never blocks or allocates.
    bool Push(const char* iData, std::size_t iSize) noexcept;
    // Up to iMax bytes; 0 when empty. Consumer only.
    std::size_t Pop(char* oData, std::size_t iMax) noexcept;
    std::size_t Used() const noexcept;
    std::size_t Capacity() const noexcept { return fData.size(); }
    // Consumer only: forgets what is queued.
    void Clear() noexcept;

private:
    std::vector<char> fData;
    std::atomic<std::uint64_t> fHead{0};  // bytes written so far
    std::atomic<std::uint64_t> fTail{0};  // bytes read so far
};

class TPcmTap final : public sendalon::audio::Processor {
public:
    // iBufferMs: how much audio the ring holds before blocks are dropped. iFloat32: the samples
    // stay 32-bit float (little-endian, as the mix has them) instead of 16-bit integers.
    TPcmTap(int iSampleRate, int iChannels, int iBufferMs, bool iFloat32 = false);

    void prepare(int iSampleRate, int iChannels, int iMaxFrames) override;
    void process(float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext) noexcept override;

    // Consumer side.
    TPcmRing& Ring() noexcept { return fRing; }
    // Waits up to iTimeout for data; returns the bytes read (0 on time-out).
    std::size_t Read(char* oData, std::size_t iMax, std::chrono::milliseconds iTimeout);
    int SampleRate() const noexcept { return fSampleRate; }
    int Channels() const noexcept { return fChannels; }
    bool Float32() const noexcept { return fFloat32; }
    int BytesPerSample() const noexcept { return fFloat32 ? 4 : 2; }
    int FrameBytes() const noexcept { return fChannels * BytesPerSample(); }
    std::int64_t BytesPerSecond() const noexcept { return std::int64_t(fSampleRate) * FrameBytes(); }

    // Frames handed on and frames dropped since the tap was made. Any thread.
    std::int64_t FramesPassed() const noexcept { return fPassed.load(std::memory_order_relaxed); }
    std::int64_t FramesDropped() const noexcept { return fDropped.load(std::memory_order_relaxed); }
    // Drops everything while off (a connection between encoders). Any thread.
    void SetOpen(bool iOpen) noexcept { fOpen.store(iOpen, std::memory_order_release); }

private:
    const int fSampleRate;
    const int fChannels;
    const bool fFloat32;
    TPcmRing fRing;
    std::vector<std::int16_t> fScratch;
    std::atomic<bool> fOpen{true};
    std::atomic<std::int64_t> fPassed{0};
    std::atomic<std::int64_t> fDropped{0};
};

// Reports dropped audio at most once per interval: "Connection %s: dropped %d ms of audio, the
// encoder or the network does not keep up". Used on the consumer's thread.
class TDropReporter {
public:
    // The new dropped milliseconds since the last report, when one is due; else -1.
    std::int64_t Due(const TPcmTap& iTap, std::chrono::steady_clock::time_point iNow);

private:
    std::int64_t fReportedFrames = 0;
    std::chrono::steady_clock::time_point fLast{};
};
