/*
 * Forms the common front of the four backends: it lists and creates their devices, maps IDs to
 * backends and checks configurations before one is opened. Settings and the log handler sit in one
 * mutex-guarded state that may be used from different threads. The listing functions turn a
 * backend's exception into an empty list, a logged warning and an optional error text, whereas the
 * create functions and CheckDeviceConfig() throw DeviceError.
 */
#include "platform/audio/devices/device_registry.h"

#include "platform/audio/devices/alsa_device.h"
#include "platform/audio/devices/jack_device.h"
#include "platform/audio/devices/pulse_device.h"
#include "platform/audio/devices/silent_device.h"

#include <QtCore/QDebug>

#include <mutex>

namespace sendalon::audio {

namespace {

// The mutex guards both other members; they are reached through State(), whose static is built on
// first use and so is ready even for calls made during static initialisation.
struct RegistryState {
    std::mutex mutex;
    DeviceBackendSettings settings;
    DeviceLogHandler logHandler;
};

RegistryState& State()
{
    static RegistryState state;
    return state;
}

// The limits any backend could honour; beyond them a value is a configuration mistake.
constexpr int kMaxSampleRate = 768000;
// A channel count of 64 passes, 65 is refused.
constexpr int kMaxChannels = 64;
constexpr int kMaxPeriodFrames = 65536;

}  // namespace

void SetDeviceBackendSettings(const DeviceBackendSettings& iSettings)
{
    std::lock_guard lock(State().mutex);
    State().settings = iSettings;
}

DeviceBackendSettings GetDeviceBackendSettings()
{
    std::lock_guard lock(State().mutex);
    // The copy is made before the lock is released, so a caller gets one consistent set of
    // settings even if another thread replaces them.
    return State().settings;
}

void SetDeviceLogHandler(DeviceLogHandler iHandler)
{
    std::lock_guard lock(State().mutex);
    State().logHandler = std::move(iHandler);
}

void LogDeviceMessage(DeviceLogLevel iLevel, const QString& iText)
{
    // The handler is copied and then called without the lock, so it may log again or install
    // another handler without deadlock. A handler just replaced can therefore still be running on
    // another thread.
    DeviceLogHandler handler;
    {
        std::lock_guard lock(State().mutex);
        handler = State().logHandler;
    }
    if (handler) {
        handler(iLevel, iText);
        return;
    }
    switch (iLevel) {
    // noquote() keeps Qt from wrapping the text in quotes and escaping the device names inside it.
    case DeviceLogLevel::Info: qInfo().noquote() << iText; break;
    case DeviceLogLevel::Warning: qWarning().noquote() << iText; break;
    case DeviceLogLevel::Error: qCritical().noquote() << iText; break;
    }
}

void CheckDeviceConfig(const DeviceConfig& iConfig, const QString& iWhat)
{
    // Only the first problem found is reported. A bufferFrames of 0 passes, since it asks for the
    // backend's default.
    QString problem;
    if (iConfig.sampleRate <= 0 || iConfig.sampleRate > kMaxSampleRate)
        problem = QStringLiteral("sample rate %1 Hz is out of range").arg(iConfig.sampleRate);
    else if (iConfig.channels <= 0 || iConfig.channels > kMaxChannels)
        problem = QStringLiteral("%1 channels is out of range (1 to %2)").arg(iConfig.channels).arg(kMaxChannels);
    else if (iConfig.periodFrames <= 0 || iConfig.periodFrames > kMaxPeriodFrames)
        problem = QStringLiteral("period of %1 frames is out of range").arg(iConfig.periodFrames);
    else if (iConfig.bufferFrames < 0)
        problem = QStringLiteral("buffer of %1 frames is out of range").arg(iConfig.bufferFrames);
    // Both texts go into one arg() call, so a percent sign followed by a digit in the device's
    // name is not taken for a placeholder.
    if (!problem.isEmpty())
        throw DeviceError(QStringLiteral("Cannot open %1: %2").arg(iWhat, problem));
}

QString DeviceBackendName(DeviceBackend iBackend)
{
    switch (iBackend) {
    case DeviceBackend::Silent: return QStringLiteral("Silent");
    case DeviceBackend::Alsa: return QStringLiteral("ALSA");
    case DeviceBackend::Pulse: return QStringLiteral("PulseAudio");
    case DeviceBackend::Jack: return QStringLiteral("JACK");
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn when a new backend is not handled.
    return QStringLiteral("Unknown");
}

std::optional<DeviceBackend> DeviceBackendOfId(const QString& iId)
{
    // The silent device has no part after a colon, so its ID must match exactly; the others match
    // by prefix, and case counts.
    if (iId == QLatin1String("silent"))
        return DeviceBackend::Silent;
    if (iId.startsWith(QLatin1String("alsa:")))
        return DeviceBackend::Alsa;
    if (iId.startsWith(QLatin1String("pulse:")))
        return DeviceBackend::Pulse;
    if (iId.startsWith(QLatin1String("jack:")))
        return DeviceBackend::Jack;
    return std::nullopt;
}

QList<DeviceInfo> ListDevices(DeviceBackend iBackend, QString* oError)
{
    QString error;
    QList<DeviceInfo> devices;
    // The backends' list functions may throw, for instance ListJackDevices() when no server
    // answers. Catching it here is what lets ListAllDevices() carry on with the next backend.
    try {
        switch (iBackend) {
        case DeviceBackend::Silent: devices = ListSilentDevices(); break;
        case DeviceBackend::Alsa: devices = ListAlsaDevices(); break;
        case DeviceBackend::Pulse: devices = ListPulseDevices(); break;
        case DeviceBackend::Jack: devices = ListJackDevices(); break;
        }
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown failure");
    }
    if (!error.isEmpty()) {
        devices.clear();
        LogDeviceMessage(DeviceLogLevel::Warning,
                         QStringLiteral("No %1 devices: %2").arg(DeviceBackendName(iBackend), error));
    }
    // Also written on success, as an empty string, so a caller's old text does not linger.
    if (oError)
        *oError = error;
    return devices;
}

QList<DeviceInfo> ListAllDevices()
{
    QList<DeviceInfo> devices;
    // This order is the order of the combined list, with the silent device at its end.
    for (DeviceBackend backend : {DeviceBackend::Pulse, DeviceBackend::Alsa, DeviceBackend::Jack, DeviceBackend::Silent})
        devices += ListDevices(backend);
    return devices;
}

std::unique_ptr<OutputDevice> CreateOutputDevice(DeviceBackend iBackend)
{
    switch (iBackend) {
    case DeviceBackend::Silent: return std::make_unique<SilentOutputDevice>();
    case DeviceBackend::Alsa: return std::make_unique<AlsaOutputDevice>();
    case DeviceBackend::Pulse: return std::make_unique<PulseOutputDevice>();
    case DeviceBackend::Jack: return std::make_unique<JackOutputDevice>();
    }
    // Reached only by a value outside the enumeration, so a caller gets an exception instead of a
    // null pointer.
    throw DeviceError(QStringLiteral("Unknown device backend"));
}

std::unique_ptr<InputDevice> CreateInputDevice(DeviceBackend iBackend)
{
    switch (iBackend) {
    case DeviceBackend::Silent: return std::make_unique<SilentInputDevice>();
    case DeviceBackend::Alsa: return std::make_unique<AlsaInputDevice>();
    case DeviceBackend::Pulse: return std::make_unique<PulseInputDevice>();
    case DeviceBackend::Jack: return std::make_unique<JackInputDevice>();
    }
    throw DeviceError(QStringLiteral("Unknown device backend"));
}

std::unique_ptr<OutputDevice> CreateOutputDevice(const DeviceInfo& iDevice)
{
    return CreateOutputDevice(iDevice.backend);
}

std::unique_ptr<InputDevice> CreateInputDevice(const DeviceInfo& iDevice)
{
    return CreateInputDevice(iDevice.backend);
}

}  // namespace sendalon::audio
