#include "platform/audio/engine/callback_load.h"

#include <atomic>
#include <ctime>

namespace sendalon::audio {

namespace {
constexpr int kBackendCount = int(DeviceBackend::Jack) + 1;  // JACK is the last backend

// One cache line per backend: the device threads of different families add at the same time
// without taking the line from each other.
struct alignas(64) BusyCount {
    std::atomic<std::int64_t> nanoseconds {0};
};
BusyCount gBusy[kBackendCount];

std::atomic<std::int64_t>& Busy(DeviceBackend iBackend) noexcept
{
    const int slot = int(iBackend);
    return gBusy[slot >= 0 && slot < kBackendCount ? slot : 0].nanoseconds;
}
}  // namespace

std::int64_t CallbackLoadClockNanoseconds() noexcept
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

CallbackLoadScope::CallbackLoadScope(DeviceBackend iBackend) noexcept
    : fBackend(iBackend), fStart(CallbackLoadClockNanoseconds())
{ }

CallbackLoadScope::~CallbackLoadScope()
{
    Busy(fBackend).fetch_add(CallbackLoadClockNanoseconds() - fStart, std::memory_order_relaxed);
}

std::int64_t CallbackBusyNanoseconds(DeviceBackend iBackend) noexcept
{
    return Busy(iBackend).load(std::memory_order_relaxed);
}

}  // namespace sendalon::audio
