/*
 * Carries PCM from the audio mix to a slower reader through a byte ring, without the mix waiting
 * for it. The mix side calls process, which pushes a block whole or counts its frames as dropped;
 * the reader calls Read, which polls the ring and takes whole frames. The sides meet in the ring's
 * head and tail counters, which need one pushing and one popping thread. The drop count is then
 * turned into spaced-out reports in milliseconds.
 */
#include "streaming/connection/pcm_tap.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

TPcmRing::TPcmRing(std::size_t iCapacityBytes) : fData(std::max<std::size_t>(iCapacityBytes, 16)) {}

// Head and tail are running byte totals, reduced modulo the capacity only for indexing, so head -
// tail is the fill level and a full ring differs from an empty one. With capacity 16, head 14 and
// 6 bytes to push, 2 go to the end, 4 to the start, and head becomes 20.
bool TPcmRing::Push(const char* iData, std::size_t iSize) noexcept
{
    const std::uint64_t head = fHead.load(std::memory_order_relaxed);
    const std::uint64_t tail = fTail.load(std::memory_order_acquire);
    if (fData.size() - (head - tail) < iSize)
        return false;
    const std::size_t start = std::size_t(head % fData.size());
    const std::size_t first = std::min(iSize, fData.size() - start);
    std::memcpy(fData.data() + start, iData, first);
    std::memcpy(fData.data(), iData + first, iSize - first);
    // Published after the copies, so a reader that sees the new head also sees its bytes.
    fHead.store(head + iSize, std::memory_order_release);
    return true;
}

std::size_t TPcmRing::Pop(char* oData, std::size_t iMax) noexcept
{
    const std::uint64_t tail = fTail.load(std::memory_order_relaxed);
    const std::uint64_t head = fHead.load(std::memory_order_acquire);
    const std::size_t size = std::min<std::size_t>(iMax, std::size_t(head - tail));
    const std::size_t start = std::size_t(tail % fData.size());
    const std::size_t first = std::min(size, fData.size() - start);
    std::memcpy(oData, fData.data() + start, first);
    std::memcpy(oData + first, fData.data(), size - first);
    fTail.store(tail + size, std::memory_order_release);
    return size;
}

std::size_t TPcmRing::Used() const noexcept
{
    return std::size_t(fHead.load(std::memory_order_acquire) - fTail.load(std::memory_order_acquire));
}

// Moves the tail, so it belongs to the reading side.
void TPcmRing::Clear() noexcept { fTail.store(fHead.load(std::memory_order_acquire), std::memory_order_release); }

TPcmTap::TPcmTap(int iSampleRate, int iChannels, int iBufferMs, bool iFloat32)
    : fSampleRate(iSampleRate),
      fChannels(iChannels),
      fFloat32(iFloat32),
      fRing(std::size_t(std::int64_t(iSampleRate) * iChannels * (iFloat32 ? 4 : 2) * iBufferMs / 1000))
{
}

void TPcmTap::prepare(int, int iChannels, int iMaxFrames)
{
    // Sized here so that process need not allocate.
    fScratch.assign(std::size_t(iMaxFrames) * std::max(iChannels, fChannels), 0);
}

void TPcmTap::process(float* ioFrames, int iFrames, const sendalon::audio::ProcessContext& iContext) noexcept
{
    if (iFrames <= 0)
        return;
    if (!fOpen.load(std::memory_order_acquire) || iContext.channels != fChannels
        || std::size_t(iFrames) * fChannels > fScratch.size()) {
        fDropped.fetch_add(iFrames, std::memory_order_relaxed);
        return;
    }
    const int samples = iFrames * fChannels;
    bool pushed = false;
    if (fFloat32) {
        // The mix's own samples, peaks above full scale included: a float file keeps them.
        static_assert(sizeof(float) == 4 && std::endian::native == std::endian::little);
        pushed = fRing.Push(reinterpret_cast<const char*>(ioFrames), std::size_t(samples) * 4);
    } else {
        for (int index = 0; index < samples; ++index) {
            // Clamped before scaling to stay within 16 bits: 1.5 gives 32767, -1.0 gives -32767.
            const float value = std::clamp(ioFrames[index], -1.0f, 1.0f) * 32767.0f;
            fScratch[std::size_t(index)] = std::int16_t(std::lrint(value));
        }
        pushed = fRing.Push(reinterpret_cast<const char*>(fScratch.data()), std::size_t(samples) * 2);
    }
    if (pushed)
        fPassed.fetch_add(iFrames, std::memory_order_relaxed);
    else
        fDropped.fetch_add(iFrames, std::memory_order_relaxed);
}

std::size_t TPcmTap::Read(char* oData, std::size_t iMax, std::chrono::milliseconds iTimeout)
{
    const auto deadline = std::chrono::steady_clock::now() + iTimeout;
    for (;;) {
        // Whole frames only, so a reader never splits a sample.
        const std::size_t frameBytes = std::size_t(FrameBytes());
        // With 4-byte frames, 4095 available bytes yield 4092; less than one frame counts as
        // nothing yet.
        const std::size_t want = std::min(iMax, fRing.Used()) / frameBytes * frameBytes;
        if (want > 0)
            return fRing.Pop(oData, want);
        if (std::chrono::steady_clock::now() >= deadline)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Returns the milliseconds lost since the last report, or -1 when none is due. The first loss is
// reported at once, later ones at least 10 seconds apart, adding up meanwhile. At 48000 Hz, 4800
// new dropped frames give 100.
std::int64_t TDropReporter::Due(const TPcmTap& iTap, std::chrono::steady_clock::time_point iNow)
{
    const std::int64_t dropped = iTap.FramesDropped();
    if (dropped < fReportedFrames)
        fReportedFrames = 0;  // a new tap since the last report
    if (dropped == fReportedFrames || (fLast != std::chrono::steady_clock::time_point{} && iNow - fLast < std::chrono::seconds(10)))
        return -1;
    const std::int64_t ms = (dropped - fReportedFrames) * 1000 / std::max(1, iTap.SampleRate());
    fReportedFrames = dropped;
    fLast = iNow;
    return ms;
}
