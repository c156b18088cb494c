#pragma once
// JACK outputs and inputs: a client of the JACK server with one port per channel ("out_1",
// "out_2", ... or "in_1", ...). The server's process thread calls the engine and the samples are
// spread over the ports or gathered from them. The device ID is "jack:<server name>"; "" means
// the server of the backend settings, then JACK_DEFAULT_SERVER, then "default". The server fixes
// the rate and the period: config() reports them and callers follow it. On start() the ports are
// connected to the physical ports of the server, when it has any.
#include "platform/audio/devices/device.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <memory>

namespace sendalon::audio {

class JackClient;

class JackOutputDevice final : public OutputDevice {
public:
    JackOutputDevice();
    ~JackOutputDevice() override;

    // Owner thread. open() throws DeviceError with JACK's reason.
    void open(const DeviceConfig& iConfig, RenderCallback iRender) override;
    void start() override;
    void stop() override;
    // Any thread.
    DeviceConfig config() const override;
    std::int64_t framesPlayed() const override;
    std::int64_t underruns() const override;
    QString failure() const override;
    bool realtime() const override;

    // The full names ("client:out_1", ...) of the device's ports, in channel order. Owner thread.
    QStringList portNames() const;
    // Connects two ports of the server by their full names, for routing beyond the physical
    // ports. Throws DeviceError. Owner thread, while open.
    void connectPorts(const QString& iSource, const QString& iDestination);

private:
    std::unique_ptr<JackClient> fClient;
};

class JackInputDevice final : public InputDevice {
public:
    JackInputDevice();
    ~JackInputDevice() override;

    void open(const DeviceConfig& iConfig, CaptureCallback iCapture) override;
    void start() override;
    void stop() override;
    DeviceConfig config() const override;
    std::int64_t framesCaptured() const override;
    std::int64_t overruns() const override;
    QString failure() const override;
    bool realtime() const override;

    QStringList portNames() const;
    void connectPorts(const QString& iSource, const QString& iDestination);

private:
    std::unique_ptr<JackClient> fClient;
};

// The JACK server of the backend settings as one output and one input, with as many channels as
// it has physical ports (two at least). Throws DeviceError when no server answers. Any thread.
QList<DeviceInfo> ListJackDevices();

// What the JACK server of the backend settings runs at, and its physical ports by full name
// (playback: the ports our outputs feed; capture: the ports our inputs read).
struct JackServerState {
    QString server;
    int sampleRate = 0;
    int bufferFrames = 0;
    QStringList playbackPorts;
    QStringList capturePorts;
};
// Throws DeviceError when no server answers. Any thread.
JackServerState QueryJackServer();
// The version text of the JACK library the program runs with. Any thread.
QString JackLibraryVersion();

}  // namespace sendalon::audio
