#include "platform/audio/engine/callback_load.h"

#include <atomic>
#include <ctime>

namespace sendalon::audio {

namespace {
constexpr int kBackendCount = 4;
std::atomic<std::int64_t> gBusy[kBackendCount] = {};

int Slot(DeviceBackend iBackend) noexcept
{
    const int slot = int(iBackend);
    return slot >= 0 && slot < kBackendCount ? slot : 0;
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
    gBusy[Slot(fBackend)].fetch_add(CallbackLoadClockNanoseconds() - fStart, std::memory_order_relaxed);
}

std::int64_t CallbackBusyNanoseconds(DeviceBackend iBackend) noexcept
{
    return gBusy[Slot(iBackend)].load(std::memory_order_relaxed);
}

}  // namespace sendalon::audio
