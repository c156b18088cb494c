#pragma once
// Playing a channel (normally a mixer) on an output device, and the render step that any
// puller (a device callback, the clock of a silent device, an offline render) runs.
#include "platform/audio/devices/device.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace sendalon::audio {

class Channel;
class Resampler;

class DeviceOutput {
public:
    // Owner thread. Opens iDevice with iConfig and a render callback that pulls iSource; the
    // device's granted format decides the conversion (channels by the standard block, rate by
    // the converter). Throws what the device throws when it cannot open. The time rendering
    // takes counts as the load of iBackend (CallbackLoadScope).
    DeviceOutput(std::shared_ptr<Channel> iSource, OutputDevice& iDevice, const DeviceConfig& iConfig,
                 DeviceBackend iBackend = DeviceBackend::Silent);
    // Stops the device; afterwards the source is never pulled again.
    ~DeviceOutput();
    DeviceOutput(const DeviceOutput&) = delete;
    DeviceOutput& operator=(const DeviceOutput&) = delete;

    void start();  // owner thread
    void stop();   // owner thread; when it returns the callback is not running

    // Device thread: fills oBuffer with iFrames frames in the device's format; silence where
    // the source has nothing, never blocks.
    void render(float* oBuffer, int iFrames) noexcept;

    // Any thread.
    std::uint64_t underruns() const noexcept { return fUnderruns.load(std::memory_order_relaxed); }
    std::int64_t framesRendered() const noexcept { return fRendered.load(std::memory_order_relaxed); }
    DeviceConfig granted() const { return fGranted; }

private:
    std::shared_ptr<Channel> fSource;
    OutputDevice& fDevice;
    const DeviceBackend fBackend;
    DeviceConfig fGranted;
    std::atomic<int> fOutChannels{1};  // for the silence of a period that could not be rendered
    std::mutex fPullMutex;  // held by the owner while it tears down; the callback only try-locks
    std::unique_ptr<Resampler> fResampler;
    std::vector<float> fScratch;
    std::vector<float> fMatrix;  // device channels x source channels, empty when they match
    int fScratchFrames = 0;
    bool fDenormalsOff = false;
    bool fStarted = false;
    std::atomic<std::uint64_t> fUnderruns{0};
    std::atomic<std::int64_t> fRendered{0};
};

}  // namespace sendalon::audio
