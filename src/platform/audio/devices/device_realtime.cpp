/*
 * Sets up the calling audio thread and shields C library threads from exceptions thrown by the
 * engine's callbacks, turning them into a false result.
 */
#include "platform/audio/devices/device_realtime.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace sendalon::audio {

void PrepareAudioThread() noexcept
{
    // One flag per thread, because the floating-point control register belongs to the thread too.
    thread_local bool prepared = false;
    if (prepared)
        return;
    prepared = true;
#if defined(__SSE__)
    // Flush-to-zero (bit 15) and denormals-are-zero (bit 6).
    _mm_setcsr(_mm_getcsr() | 0x8040);
#elif defined(__aarch64__)
    unsigned long fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    // Bit 24 is the flush-to-zero bit of FPCR; the other bits are kept.
    asm volatile("msr fpcr, %0" : : "r"(fpcr | (1UL << 24)));
#endif
}

void NameCurrentThread(const char* iName) noexcept
{
    char name[16];
    // Linux refuses names longer than 15 characters plus the terminator, so a longer one is cut
    // here.
    std::strncpy(name, iName, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    pthread_setname_np(pthread_self(), name);
}

bool RaiseToRealtimePriority(int iPriority) noexcept
{
    sched_param param{};
    param.sched_priority = iPriority;
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

bool RunsAtRealtimePriority() noexcept
{
    int policy = SCHED_OTHER;
    sched_param param{};
    return pthread_getschedparam(pthread_self(), &policy, &param) == 0 && (policy == SCHED_FIFO || policy == SCHED_RR);
}

bool RenderInto(const RenderCallback& iRender, float* oBuffer, int iFrames, int iChannels) noexcept
{
    try {
        iRender(oBuffer, iFrames);
        return true;
    } catch (...) {
        // The callback may have thrown halfway, so the whole buffer is cleared: 480 frames of 2
        // channels are 960 floats.
        std::memset(oBuffer, 0, sizeof(float) * std::size_t(iFrames) * std::size_t(iChannels));
        return false;
    }
}

bool CaptureFrom(const CaptureCallback& iCapture, const float* iBuffer, int iFrames) noexcept
{
    try {
        iCapture(iBuffer, iFrames);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace sendalon::audio
