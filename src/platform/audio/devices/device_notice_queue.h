#pragma once
// The delivery side of a device watch: a queue of notices and the thread that hands them to the
// subscriber, so that backends report from their own threads without ever running user code
// there (a PulseAudio callback holds the server connection's lock).
#include "platform/audio/devices/device_notices.h"

#include <memory>

namespace sendalon::audio {

class DeviceNoticeQueue {
public:
    // Starts the delivery thread. Owner thread.
    DeviceNoticeQueue(DeviceBackend iBackend, DeviceNoticeHandler iHandler);
    // Stops delivery; safe from inside the handler (the running call then finishes, no other
    // starts). Owner thread or the delivery thread.
    ~DeviceNoticeQueue();
    DeviceNoticeQueue(const DeviceNoticeQueue&) = delete;
    DeviceNoticeQueue& operator=(const DeviceNoticeQueue&) = delete;

    DeviceBackend backend() const { return fBackend; }
    // Queues a notice for delivery. Any thread except a real-time one.
    void post(const DeviceNotice& iNotice);

    struct State;  // shared with the delivery thread, which may outlive the queue

private:
    DeviceBackend fBackend;
    std::shared_ptr<State> fState;
};

}  // namespace sendalon::audio
