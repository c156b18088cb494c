#pragma once
// PulseAudio outputs and inputs (PipeWire's Pulse server serves them too), on the asynchronous
// API: each open device has its own connection whose main loop thread calls the engine. IDs are
// "pulse:" + the sink or source name ("pulse:alsa_output.pci-0000_00_1f.3.analog-stereo",
// "pulse:<sink>.monitor" records what a sink plays), which the server keeps across restarts and
// re-plugging. A device opened with the ID "" follows the server's default as it changes; one
// opened by name stays on it, and reports a loss when it disappears instead of playing on
// whatever the server would move it to.
#include "platform/audio/devices/device.h"

#include <QtCore/QList>

#include <memory>

namespace sendalon::audio {

class PulseStream;

class PulseOutputDevice final : public OutputDevice {
public:
    PulseOutputDevice();
    ~PulseOutputDevice() override;

    // Owner thread. open() throws DeviceError with the server's reason.
    void open(const DeviceConfig& iConfig, RenderCallback iRender) override;
    void start() override;
    void stop() override;
    // Any thread.
    DeviceConfig config() const override;
    std::int64_t framesPlayed() const override;
    std::int64_t underruns() const override;
    QString failure() const override;
    bool realtime() const override;

    // The ID of the sink the stream plays on now ("pulse:<name>"), "" while closed. Any thread
    // except the render callback's.
    QString currentDeviceId() const;

private:
    std::unique_ptr<PulseStream> fStream;
};

class PulseInputDevice final : public InputDevice {
public:
    PulseInputDevice();
    ~PulseInputDevice() override;

    void open(const DeviceConfig& iConfig, CaptureCallback iCapture) override;
    void start() override;
    void stop() override;
    DeviceConfig config() const override;
    std::int64_t framesCaptured() const override;
    QString failure() const override;
    bool realtime() const override;

    // The ID of the source the stream records now.
    QString currentDeviceId() const;

private:
    std::unique_ptr<PulseStream> fStream;
};

// The server's sinks (outputs) and sources (inputs, monitors included). Throws DeviceError when
// the server cannot be reached. Any thread.
QList<DeviceInfo> ListPulseDevices();

}  // namespace sendalon::audio
