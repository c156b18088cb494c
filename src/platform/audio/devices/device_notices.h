#pragma once
// Notices about devices appearing, disappearing, changing and failing, for the device managers
// that keep their lists current. PulseAudio reports its sinks and sources as they come and go
// and when its default changes; every backend reports a stream that it lost while playing.
#include "platform/audio/devices/device.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace sendalon::audio {

enum class DeviceNoticeKind {
    Added,           // a device appeared (plugged in, a sink loaded)
    Removed,         // a device went away
    Changed,         // its name or channel count changed
    DefaultChanged,  // the backend's default output (or input, by isInput) is now id
    Lost,            // an open stream of this process ended on its own; text tells why
};

struct DeviceNotice {
    DeviceNoticeKind kind = DeviceNoticeKind::Changed;
    DeviceBackend backend = DeviceBackend::Silent;
    QString id;          // the device's ID; for a lost server connection ""
    bool isInput = false;
    QString text;        // the device's name, or the reason of a loss
};

using DeviceNoticeHandler = std::function<void(const DeviceNotice& iNotice)>;

// A subscription. The handler runs on the watch's own delivery thread, one notice at a time, in
// the order the backend reported them. Destroying the watch (any thread, also from inside the
// handler) ends it: once the destructor returns, the handler is never called again.
class DeviceWatch {
public:
    virtual ~DeviceWatch() = default;
};

// Starts watching a backend. Throws DeviceError when the backend's notices cannot be had (no
// PulseAudio server); backends without device notices still deliver Lost. Any thread.
std::unique_ptr<DeviceWatch> WatchDevices(DeviceBackend iBackend, DeviceNoticeHandler iHandler);

// Hands a notice to every watch of its backend. Used by the backends; never call it on a
// real-time path (it locks and allocates). Any thread.
void PostDeviceNotice(const DeviceNotice& iNotice);

}  // namespace sendalon::audio
