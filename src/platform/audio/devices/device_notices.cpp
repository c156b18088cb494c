/*
 * Carries device notices from the thread that reports them to a subscriber's handler, which runs
 * on a delivery thread of its own. WatchDevices() builds a BackendWatch whose queue enters itself
 * in a process-wide hub. PostDeviceNotice() picks the queues of the notice's backend there, while
 * a PulseAudio watch also gets notices straight from its monitor. Posting locks the hub first and
 * the queue's state second, and neither lock is held while a handler runs.
 */
#include "platform/audio/devices/device_notices.h"

#include "platform/audio/devices/device_notice_queue.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/devices/pulse_monitor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace sendalon::audio {

// Owned jointly by the queue and its thread: when a handler destroys its own watch, the mutex and
// the running handler have to outlive the queue.
struct DeviceNoticeQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<DeviceNotice> notices;
    DeviceNoticeHandler handler;
    bool stopped = false;
    std::thread thread;
};

namespace {

// Every live queue, so that a device of any backend can report its loss to the watchers.
struct NoticeHub {
    std::mutex mutex;
    // Plain pointers; they stay valid because a queue removes itself under the same mutex that
    // PostDeviceNotice() holds while walking the list.
    std::vector<DeviceNoticeQueue*> queues;
};

NoticeHub& Hub()
{
    static NoticeHub hub;
    return hub;
}

void DeliveryLoop(const std::shared_ptr<DeviceNoticeQueue::State>& iState)
{
    std::unique_lock lock(iState->mutex);
    for (;;) {
        iState->wake.wait(lock, [&] { return iState->stopped || !iState->notices.empty(); });
        // Stopping wins over notices still waiting: they are dropped, not delivered.
        if (iState->stopped)
            return;
        DeviceNotice notice = std::move(iState->notices.front());
        iState->notices.pop_front();
        // Unlocked for the call, so post() does not wait for a slow handler, and a handler that
        // destroys its watch can take this mutex.
        lock.unlock();
        try {
            iState->handler(notice);
        } catch (const std::exception& e) {
            LogDeviceMessage(DeviceLogLevel::Error,
                             QStringLiteral("Device notice handler failed: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            LogDeviceMessage(DeviceLogLevel::Error, QStringLiteral("Device notice handler failed"));
        }
        lock.lock();
    }
}

}  // namespace

DeviceNoticeQueue::DeviceNoticeQueue(DeviceBackend iBackend, DeviceNoticeHandler iHandler)
    : fBackend(iBackend), fState(std::make_shared<State>())
{
    fState->handler = std::move(iHandler);
    fState->thread = std::thread([state = fState] { DeliveryLoop(state); });
    NoticeHub& hub = Hub();
    std::lock_guard lock(hub.mutex);
    // Registered last, when the handler and the thread are already in place.
    hub.queues.push_back(this);
}

DeviceNoticeQueue::~DeviceNoticeQueue()
{
    {
        // Leaving the hub comes first, so no PostDeviceNotice() can still hold this pointer
        // afterwards.
        NoticeHub& hub = Hub();
        std::lock_guard lock(hub.mutex);
        std::erase(hub.queues, this);
    }
    {
        std::lock_guard lock(fState->mutex);
        fState->stopped = true;
        fState->notices.clear();
    }
    fState->wake.notify_all();
    if (fState->thread.get_id() == std::this_thread::get_id())
        fState->thread.detach();  // the handler destroys its own watch: the loop ends after it returns
    else
        fState->thread.join();
}

void DeviceNoticeQueue::post(const DeviceNotice& iNotice)
{
    {
        std::lock_guard lock(fState->mutex);
        if (fState->stopped)
            return;
        fState->notices.push_back(iNotice);
    }
    fState->wake.notify_one();
}

void PostDeviceNotice(const DeviceNotice& iNotice)
{
    NoticeHub& hub = Hub();
    std::lock_guard lock(hub.mutex);
    for (DeviceNoticeQueue* queue : hub.queues) {
        if (queue->backend() == iNotice.backend)
            queue->post(iNotice);
    }
}

namespace {

class BackendWatch final : public DeviceWatch {
public:
    BackendWatch(DeviceBackend iBackend, DeviceNoticeHandler iHandler)
        : fQueue(std::make_unique<DeviceNoticeQueue>(iBackend, std::move(iHandler)))
    {
        if (iBackend == DeviceBackend::Pulse) {
            DeviceNoticeQueue* queue = fQueue.get();
            // The bare pointer is enough because the destructor ends the monitor before the queue.
            fPulse = StartPulseMonitor([queue](const DeviceNotice& iNotice) { queue->post(iNotice); });
        }
    }

    ~BackendWatch() override
    {
        // The server connection goes first, so no callback posts into a queue being torn down.
        fPulse.reset();
        fQueue.reset();
    }

private:
    std::unique_ptr<DeviceNoticeQueue> fQueue;
    std::unique_ptr<PulseMonitor> fPulse;
};

}  // namespace

std::unique_ptr<DeviceWatch> WatchDevices(DeviceBackend iBackend, DeviceNoticeHandler iHandler)
{
    if (!iHandler)
        throw DeviceError(QStringLiteral("A device watch needs a handler"));
    return std::make_unique<BackendWatch>(iBackend, std::move(iHandler));
}

}  // namespace sendalon::audio
