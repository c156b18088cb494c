#pragma once
// The silent devices: an output whose mixer is consumed at the pace of a clock instead of a
// sound card, and an input that records endless silence at that pace. Sources playing into the
// output advance in real time without any audio hardware.
#include "platform/audio/devices/device.h"

#include <QtCore/QList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace sendalon::audio {

// A monotonic time source. Any thread.
class DeviceClock {
public:
    virtual ~DeviceClock() = default;
    // Nanoseconds since an arbitrary origin; only differences matter.
    virtual std::int64_t nowNs() const = 0;
};

// The machine's steady clock.
class SteadyDeviceClock final : public DeviceClock {
public:
    std::int64_t nowNs() const override;
};

// Time that moves only when told to, for tests and offline runs. Any thread.
class ManualDeviceClock final : public DeviceClock {
public:
    std::int64_t nowNs() const override;
    void advance(std::chrono::nanoseconds iStep);

private:
    std::atomic<std::int64_t> fNow{0};
};

class SilentPacer;

struct SilentDeviceOptions {
    int maxStepMs = 500;         // audio pulled at most in one step, also when catching up
    int updateIntervalMs = 100;  // pause of the pull thread between steps
    // Off: no thread is started and nothing is pulled until the owner calls pump().
    bool ownThread = true;
};

// Output consumed by the clock. The render callback runs on the thread "SilentPull" (or on the
// thread that calls pump()).
class SilentOutputDevice final : public OutputDevice {
public:
    // A null clock means the steady clock. Owner thread.
    explicit SilentOutputDevice(std::shared_ptr<const DeviceClock> iClock = nullptr,
                                SilentDeviceOptions iOptions = {});
    ~SilentOutputDevice() override;

    // Owner thread.
    void open(const DeviceConfig& iConfig, RenderCallback iRender) override;
    void start() override;
    void stop() override;
    // Any thread.
    DeviceConfig config() const override;
    std::int64_t framesPlayed() const override;
    std::int64_t underruns() const override;

    // Pulls the frames the clock has advanced since start() and not yet pulled, at most
    // maxStepMs of them; returns how many. Nothing while stopped. The pull thread, or the
    // owner's thread when ownThread is off.
    std::int64_t pump();

private:
    std::unique_ptr<SilentPacer> fPacer;
};

// Input that records silence at the clock's pace; the capture callback runs like the output's
// render callback.
class SilentInputDevice final : public InputDevice {
public:
    explicit SilentInputDevice(std::shared_ptr<const DeviceClock> iClock = nullptr,
                               SilentDeviceOptions iOptions = {});
    ~SilentInputDevice() override;

    void open(const DeviceConfig& iConfig, CaptureCallback iCapture) override;
    void start() override;
    void stop() override;
    DeviceConfig config() const override;
    std::int64_t framesCaptured() const override;

    // As SilentOutputDevice::pump.
    std::int64_t pump();

private:
    std::unique_ptr<SilentPacer> fPacer;
};

// The silent output and the silent input, both with the ID "silent". Any thread.
QList<DeviceInfo> ListSilentDevices();

}  // namespace sendalon::audio
