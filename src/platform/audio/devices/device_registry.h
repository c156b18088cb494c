#pragma once
// Finding and creating devices of every backend. Enumeration never throws: a backend that
// cannot be asked (no server, no library support) gives an empty list and logs why, so one
// missing backend never keeps the others from being listed.
#include "platform/audio/devices/device.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace sendalon::audio {

// Where the backends connect and under which name the program shows itself to sound servers.
// Set once by the audio module before devices are opened; read whenever a device opens.
struct DeviceBackendSettings {
    QString clientName = QStringLiteral("Sendalon");
    QString pulseServer;           // "" for the user's own server (PULSE_SERVER or the default)
    QString jackServer;            // "" for JACK_DEFAULT_SERVER or "default"
    int connectTimeoutMs = 5000;   // a sound server that does not answer within this fails
    // What a PulseAudio output keeps queued at the server when its configuration leaves the
    // buffer to the backend. Servers schedule their clients late on a busy machine: with a few
    // tens of milliseconds any client runs dry now and then, and on air that is a gap.
    int pulseLatencyMs = 100;
};

// Any thread.
void SetDeviceBackendSettings(const DeviceBackendSettings& iSettings);
DeviceBackendSettings GetDeviceBackendSettings();

enum class DeviceLogLevel { Info, Warning, Error };
using DeviceLogHandler = std::function<void(DeviceLogLevel iLevel, const QString& iText)>;

// Where the backends report what they cannot throw (enumeration failures, a device lost in the
// middle of playing). Without a handler the texts go to Qt's message log. The handler is called
// on the thread that noticed the problem, never on a real-time path. Any thread.
void SetDeviceLogHandler(DeviceLogHandler iHandler);
void LogDeviceMessage(DeviceLogLevel iLevel, const QString& iText);

// Throws DeviceError naming iWhat ("ALSA output \"alsa:hw:0\"", say) when the configuration
// cannot be opened by any backend: no rate, no channels, no period. Any thread.
void CheckDeviceConfig(const DeviceConfig& iConfig, const QString& iWhat);

// "Silent", "ALSA", "PulseAudio", "JACK". Any thread.
QString DeviceBackendName(DeviceBackend iBackend);
// The version of the library a backend runs on, as the loaded library reports it ("1.2.14");
// empty for the silent backend. Asks no server. Any thread.
QString DeviceBackendLibraryVersion(DeviceBackend iBackend);
// The backend a device ID belongs to, by its prefix ("silent", "alsa:", "pulse:", "jack:").
// Any thread.
std::optional<DeviceBackend> DeviceBackendOfId(const QString& iId);

// The outputs and inputs of one backend (DeviceInfo::isInput tells them apart). On failure the
// list is empty, the reason is logged and, when oError is given, stored there. Any thread;
// may block up to the connect timeout.
QList<DeviceInfo> ListDevices(DeviceBackend iBackend, QString* oError = nullptr);
// Every backend in turn; a failing backend adds nothing and does not stop the others.
QList<DeviceInfo> ListAllDevices();

// A closed device of the backend; open() chooses the device by DeviceConfig::id. Any thread.
std::unique_ptr<OutputDevice> CreateOutputDevice(DeviceBackend iBackend);
std::unique_ptr<InputDevice> CreateInputDevice(DeviceBackend iBackend);
// The same by a device's description: its backend.
std::unique_ptr<OutputDevice> CreateOutputDevice(const DeviceInfo& iDevice);
std::unique_ptr<InputDevice> CreateInputDevice(const DeviceInfo& iDevice);

}  // namespace sendalon::audio
