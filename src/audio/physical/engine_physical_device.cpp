/*
 * Gives a physical device a readable text for messages, and turns the engine's device notices into
 * two callbacks, one for a lost device and one for a device that may be usable again. The same
 * watch serves inputs and outputs.
 */
#include "audio/physical/engine_physical_device.h"

#include "classes/model/instance_data.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "platform/audio/devices/device_notices.h"

using namespace Qt::Literals::StringLiterals;

QString EnginePhysicalDeviceText(const TEnginePhysicalDeviceSettings& iSettings)
{
    const QString id = iSettings.DeviceID.isEmpty() ? u"default"_s : iSettings.DeviceID;
    return iSettings.DeviceName.isEmpty() ? id : u"%1 (%2)"_s.arg(iSettings.DeviceName, id);
}

std::unique_ptr<sendalon::audio::DeviceWatch>
WatchEnginePhysicalDevice(IInstanceData* iInstance, const TEnginePhysicalDeviceSettings& iSettings, bool iInput,
                          const QString& iWho, std::function<void(const QString& iReason)> iLost,
                          std::function<void()> iAvailable)
{
    using sendalon::audio::DeviceNotice;
    using sendalon::audio::DeviceNoticeKind;
    // The handler owns copies of the ID and direction because it is handed to the watch and
    // outlives this call. Both callbacks are called unchecked, so neither may be empty.
    auto handle = [input = iInput, id = iSettings.DeviceID, lost = std::move(iLost),
                   available = std::move(iAvailable)](const DeviceNotice& iNotice) {
        if (iNotice.isInput != input)
            return;
        // Without a device ID, notices about every device of this direction pass.
        if (!id.isEmpty() && iNotice.id != id)
            return;
        switch (iNotice.kind) {
        case DeviceNoticeKind::Lost:
            lost(iNotice.text);
            break;
        case DeviceNoticeKind::Added:
        case DeviceNoticeKind::Changed:
        case DeviceNoticeKind::DefaultChanged:
            available();
            break;
        default:
            break;
        }
    };
    try {
        return sendalon::audio::WatchDevices(iSettings.Backend, std::move(handle));
    } catch (...) {
        // Failing to watch is only a warning: the caller gets null and has to manage without
        // notices.
        iInstance->GetSystemLog()->Log(lcWarning, u"%1 gets no device notices: %2"_s.arg(iWho, CurrentExceptionText()));
        return nullptr;
    }
}
