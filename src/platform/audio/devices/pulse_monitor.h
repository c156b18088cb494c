#pragma once
// Follows a PulseAudio server's sinks, sources and defaults, and reports each change as a device
// notice: the hot-plug side of the PulseAudio backend.
#include "platform/audio/devices/device_notices.h"

#include <functional>
#include <memory>

namespace sendalon::audio {

class PulseMonitor {
public:
    virtual ~PulseMonitor() = default;
};

// Connects, learns the current devices and from then on calls iPost for every device added,
// removed or changed, every change of a default, and the loss of the connection. iPost runs on
// the connection's main loop thread with its lock held: it must only queue the notice.
// Throws DeviceError when the server cannot be reached. Owner thread; destroy there too.
std::unique_ptr<PulseMonitor> StartPulseMonitor(std::function<void(const DeviceNotice&)> iPost);

}  // namespace sendalon::audio
