#pragma once
// What the engine's physical outputs and inputs share: the settings a family gives them, how
// they name their device, and how they hear of its loss and return from the backend.
#include "platform/audio/devices/device.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

class IInstanceData;

namespace sendalon::audio {
class DeviceWatch;
}  // namespace sendalon::audio

struct TEnginePhysicalDeviceSettings {
    sendalon::audio::DeviceBackend Backend = sendalon::audio::DeviceBackend::Silent;
    // The engine's device ID ("alsa:hw:CARD=PCH,DEV=0"); "" for the backend's default device.
    QString DeviceID;
    // How the device is named in errors and the system log.
    QString DeviceName;
    int SampleRate = 48000;
    int Channels = 2;
    // Frames per device period; 0 gives 10 ms at the sample rate.
    int PeriodFrames = 0;
    // Frames the device holds (ahead, for an output); 0 leaves it to the backend.
    int BufferFrames = 0;
    // Pause between attempts to use the device again after it was lost; 0: no attempts of the
    // device's own (backend notices and DeviceAvailable still restart it).
    int RetryIntervalMs = 2000;
};

// "<name> (<id>)", or the ID alone ("default" for the backend's default device).
QString EnginePhysicalDeviceText(const TEnginePhysicalDeviceSettings& iSettings);

// Watches the backend's notices of the device of iSettings on its side (input or output).
// iLost gets the backend's text of a loss, iAvailable runs when the device may be back; both
// on the watch's thread. The backend's default device goes by the name of whatever device it
// is at the time, so one without a device ID takes every notice of its side as possibly its
// own. When the backend cannot be watched, that is logged as a warning with iWho ("Input
// <device>") and the result is null: the device still learns of a loss when its family tells
// it, and comes back through the retries.
std::unique_ptr<sendalon::audio::DeviceWatch>
WatchEnginePhysicalDevice(IInstanceData* iInstance, const TEnginePhysicalDeviceSettings& iSettings, bool iInput,
                          const QString& iWho, std::function<void(const QString& iReason)> iLost,
                          std::function<void()> iAvailable);
