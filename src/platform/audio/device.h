#pragma once
// The contract between the engine and the device backends.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace sendalon::audio {

enum class DeviceBackend { Silent, Alsa, Pulse, Jack };

struct DeviceInfo {
    QString id;            // stable across restarts and re-plugging: "pulse:<sink name>", "alsa:hw:CARD=..,DEV=0", ...
    QString name;          // what an operator reads
    DeviceBackend backend = DeviceBackend::Silent;
    int maxChannels = 2;
    bool isDefault = false;
    bool isInput = false;
};

struct DeviceConfig {
    QString id;            // a DeviceInfo::id, or "" for the backend's default device
    int sampleRate = 48000;
    int channels = 2;
    int periodFrames = 480;  // 10 ms at 48 kHz
};

// Fills oBuffer with iFrames interleaved float frames. Runs on the device's real-time thread:
// it must not allocate, block, take a contended lock or do I/O.
using RenderCallback = std::function<void(float* oBuffer, int iFrames)>;
// Receives iFrames interleaved float frames from an input. Same real-time rules.
using CaptureCallback = std::function<void(const float* iBuffer, int iFrames)>;

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    // Opens the device; the callback is installed before the first period. Throws on failure.
    virtual void open(const DeviceConfig& iConfig, RenderCallback iRender) = 0;
    virtual void start() = 0;
    // Stops the stream; when it returns the callback is never called again.
    virtual void stop() = 0;
    virtual DeviceConfig config() const = 0;  // the configuration actually granted
    virtual std::int64_t framesPlayed() const = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual void open(const DeviceConfig& iConfig, CaptureCallback iCapture) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual DeviceConfig config() const = 0;
};

}  // namespace sendalon::audio
