#pragma once
// The contract between the engine and the device backends.
#include "classes/system/exception.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace sendalon::audio {

// Opening or driving a device failed. The message names the backend and the device.
SENDALON_EXCEPTION(DeviceError, Exception);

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
    // Frames the device may hold ahead of the speaker; 0 asks for the backend's default: four
    // periods, and for a PulseAudio output at least DeviceBackendSettings::pulseLatencyMs.
    // Backends whose server fixes the buffer (JACK) report what they got.
    int bufferFrames = 0;
};

// Fills oBuffer with iFrames interleaved float frames. Runs on the device's real-time thread:
// it must not allocate, block, take a contended lock or do I/O.
using RenderCallback = std::function<void(float* oBuffer, int iFrames)>;
// Receives iFrames interleaved float frames from an input. Same real-time rules.
using CaptureCallback = std::function<void(const float* iBuffer, int iFrames)>;
// For both callbacks a frame holds config().channels samples, and iFrames is never more than
// config().periodFrames. The configuration granted may differ from the one asked for (rate,
// channels, period), so callers size their buffers after open() from config().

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

    // Times the device ran dry (or the callback failed) and played silence. Any thread.
    virtual std::int64_t underruns() const { return 0; }
    // Why the stream ended on its own (device unplugged, server gone); empty while it runs or
    // after the caller stopped it. Any thread.
    virtual QString failure() const { return {}; }
    // Whether the thread that calls the render callback runs at real-time priority: false
    // before start() and where the system (or, for JACK, the server) refused it. Any thread.
    virtual bool realtime() const { return false; }
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual void open(const DeviceConfig& iConfig, CaptureCallback iCapture) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual DeviceConfig config() const = 0;

    // Frames delivered to the capture callback so far. Any thread.
    virtual std::int64_t framesCaptured() const { return 0; }
    // Times the device overflowed and recorded audio was lost. Any thread.
    virtual std::int64_t overruns() const { return 0; }
    // As OutputDevice::failure. Any thread.
    virtual QString failure() const { return {}; }
    // As OutputDevice::realtime, for the thread that calls the capture callback. Any thread.
    virtual bool realtime() const { return false; }
};

}  // namespace sendalon::audio
