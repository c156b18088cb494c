/*
 * Asks each backend's client library for its version at run time, so the answer describes the
 * loaded library; the silent backend has none and yields an empty string.
 */
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/devices/jack_device.h"

#include <alsa/asoundlib.h>
#include <pulse/version.h>

namespace sendalon::audio {

QString DeviceBackendLibraryVersion(DeviceBackend iBackend)
{
    switch (iBackend) {
    case DeviceBackend::Alsa:
        return QString::fromUtf8(snd_asoundlib_version());
    case DeviceBackend::Pulse:
        return QString::fromUtf8(pa_get_library_version());
    case DeviceBackend::Jack:
        return JackLibraryVersion();
    case DeviceBackend::Silent:
        break;
    }
    return {};
}

}  // namespace sendalon::audio
