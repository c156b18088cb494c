#pragma once
// ALSA outputs and inputs. Each open device runs its own thread ("AlsaOutput", "AlsaInput")
// that moves one period at a time; the PCM is opened non-blocking and the thread sleeps in
// poll(), so stop() never waits on the hardware. IDs are "alsa:" + the PCM name from ALSA's
// device hints ("alsa:hw:CARD=PCH,DEV=0", "alsa:null"), which name cards by their ID and not
// their number, so they survive re-plugging and reboots; "" opens "default".
#include "platform/audio/devices/alsa_sample_format.h"
#include "platform/audio/devices/device.h"

#include <QtCore/QList>

#include <memory>
#include <vector>

namespace sendalon::audio {

class AlsaStream;

class AlsaOutputDevice final : public OutputDevice {
public:
    AlsaOutputDevice();
    ~AlsaOutputDevice() override;

    // The sample formats to try, best first, when the device cannot take the previous one;
    // by default float, then 32-, 24- and 16-bit integers. Owner thread, before open().
    void setSampleFormats(std::vector<AlsaSampleFormat> iFormats);
    // The format granted by open(). Any thread after open().
    AlsaSampleFormat sampleFormat() const;

    // Owner thread. open() throws DeviceError with ALSA's reason.
    void open(const DeviceConfig& iConfig, RenderCallback iRender) override;
    void start() override;
    void stop() override;
    // Any thread.
    DeviceConfig config() const override;
    std::int64_t framesPlayed() const override;
    std::int64_t underruns() const override;
    QString failure() const override;
    bool realtime() const override;

private:
    std::unique_ptr<AlsaStream> fStream;
};

class AlsaInputDevice final : public InputDevice {
public:
    AlsaInputDevice();
    ~AlsaInputDevice() override;

    void setSampleFormats(std::vector<AlsaSampleFormat> iFormats);
    AlsaSampleFormat sampleFormat() const;

    void open(const DeviceConfig& iConfig, CaptureCallback iCapture) override;
    void start() override;
    void stop() override;
    DeviceConfig config() const override;
    std::int64_t framesCaptured() const override;
    std::int64_t overruns() const override;
    QString failure() const override;
    bool realtime() const override;

private:
    std::unique_ptr<AlsaStream> fStream;
};

// The PCM devices ALSA's hints list, outputs and inputs. Throws DeviceError when ALSA cannot
// list them. Any thread.
QList<DeviceInfo> ListAlsaDevices();

}  // namespace sendalon::audio
