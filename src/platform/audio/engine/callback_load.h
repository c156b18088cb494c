#pragma once
// The time the device callbacks of each backend spend in the engine, summed over the process.
// A reader that samples it twice knows which share of one processor a sound-card family took
// in between: the load the configuration pages show per family.
#include "platform/audio/devices/device.h"

#include <cstdint>

namespace sendalon::audio {

// Counts the time from its making to its end against iBackend. Real-time safe: two reads of the
// monotonic clock and one relaxed addition.
class CallbackLoadScope {
public:
    explicit CallbackLoadScope(DeviceBackend iBackend) noexcept;
    ~CallbackLoadScope();
    CallbackLoadScope(const CallbackLoadScope&) = delete;
    CallbackLoadScope& operator=(const CallbackLoadScope&) = delete;

private:
    const DeviceBackend fBackend;
    const std::int64_t fStart;
};

// Nanoseconds the callbacks of iBackend took so far. Any thread.
std::int64_t CallbackBusyNanoseconds(DeviceBackend iBackend) noexcept;
// The monotonic clock the scopes use, ns. Any thread.
std::int64_t CallbackLoadClockNanoseconds() noexcept;

}  // namespace sendalon::audio
