#pragma once
// A JACK client with one port per channel of the server ("out_1" ... "out_<n>", "in_1" ...),
// of which the stream uses some in a chosen order: channel k of the stream is port
// iChannelPorts[k]. So an output plays only on the ports of its groups, in the order they
// were written ("3,1": the stream's first channel on port 3), and the other ports carry
// silence; an input gathers its groups' ports into one stream. Ports are connected to the
// server's physical ports of the same number when the client starts.
#include "platform/audio/devices/device.h"
#include "platform/audio/devices/jack_device.h"

#include <QtCore/QStringList>

#include <memory>
#include <mutex>
#include <vector>

// The full JACK names of a client's ports while it is open; empty otherwise. Any thread.
class TJackPortNames {
public:
    QStringList Get() const
    {
        std::lock_guard lock(fMutex);
        return fNames;
    }
    void Set(QStringList iNames)
    {
        std::lock_guard lock(fMutex);
        fNames = std::move(iNames);
    }

private:
    mutable std::mutex fMutex;
    QStringList fNames;
};

class TJackPortMapOutputDevice final : public sendalon::audio::OutputDevice {
public:
    // iChannelPorts: zero-based ports below iPortCount, none twice (DeviceError on open
    // otherwise). iNames, when given, receives the ports' names while the client is open.
    TJackPortMapOutputDevice(int iPortCount, std::vector<int> iChannelPorts,
                             std::shared_ptr<TJackPortNames> iNames = nullptr);
    ~TJackPortMapOutputDevice() override;

    // iConfig.channels must be the number of mapped channels; the server fixes rate and period.
    void open(const sendalon::audio::DeviceConfig& iConfig, sendalon::audio::RenderCallback iRender) override;
    void start() override;
    void stop() override;
    sendalon::audio::DeviceConfig config() const override { return fConfig; }
    std::int64_t framesPlayed() const override { return fJack.framesPlayed(); }
    std::int64_t underruns() const override { return fJack.underruns(); }
    QString failure() const override { return fJack.failure(); }
    bool realtime() const override { return fJack.realtime(); }

private:
    void Render(float* oBuffer, int iFrames) noexcept;

    const int fPortCount;
    const std::vector<int> fChannelPorts;
    const std::shared_ptr<TJackPortNames> fNames;
    sendalon::audio::JackOutputDevice fJack;
    sendalon::audio::RenderCallback fRender;
    sendalon::audio::DeviceConfig fConfig;
    std::vector<float> fScratch;  // one period of the stream, sized on open
};

class TJackPortMapInputDevice final : public sendalon::audio::InputDevice {
public:
    TJackPortMapInputDevice(int iPortCount, std::vector<int> iChannelPorts,
                            std::shared_ptr<TJackPortNames> iNames = nullptr);
    ~TJackPortMapInputDevice() override;

    void open(const sendalon::audio::DeviceConfig& iConfig, sendalon::audio::CaptureCallback iCapture) override;
    void start() override;
    void stop() override;
    sendalon::audio::DeviceConfig config() const override { return fConfig; }
    std::int64_t framesCaptured() const override { return fJack.framesCaptured(); }
    std::int64_t overruns() const override { return fJack.overruns(); }
    QString failure() const override { return fJack.failure(); }
    bool realtime() const override { return fJack.realtime(); }

private:
    void Capture(const float* iBuffer, int iFrames) noexcept;

    const int fPortCount;
    const std::vector<int> fChannelPorts;
    const std::shared_ptr<TJackPortNames> fNames;
    sendalon::audio::JackInputDevice fJack;
    sendalon::audio::CaptureCallback fCapture;
    sendalon::audio::DeviceConfig fConfig;
    std::vector<float> fScratch;
};
