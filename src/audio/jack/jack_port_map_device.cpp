/*
 * Routes a stream of a few channels through a JACK client that has a port for every channel of the
 * server. Opening checks the port map, opens the inner client at full width and sizes a scratch
 * buffer for one period. Once started, the client's callbacks scatter the scratch over the ports
 * or gather the ports into it, frame by frame. The output and input classes mirror each other and
 * publish the port names through a shared holder.
 */
#include "audio/jack/jack_port_map_device.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace sendalon::audio;

namespace {

// The copy loops index their buffers with these ports unchecked, so the range test here is what
// keeps them in bounds. With 4 ports and 2 channels, {2, 0} passes, while {4, 0} fails as port 5
// of 4, since the messages count from one.
void CheckMap(int iPortCount, const std::vector<int>& iChannelPorts, const DeviceConfig& iConfig)
{
    if (iChannelPorts.empty() || iConfig.channels != int(iChannelPorts.size()))
        throw DeviceError(u"JACK port groups: %1 channels asked for, %2 ports mapped"_s.arg(iConfig.channels)
                              .arg(iChannelPorts.size()));
    // A negative count would convert to a huge size. Clamped to 0 it gives an empty vector that is
    // never indexed, as the range test refuses each port first.
    std::vector<bool> used(std::size_t(std::max(iPortCount, 0)), false);
    for (int port : iChannelPorts) {
        if (port < 0 || port >= iPortCount)
            throw DeviceError(u"JACK port groups: there is no port %1 of %2"_s.arg(port + 1).arg(iPortCount));
        if (used[std::size_t(port)])
            throw DeviceError(u"JACK port groups: port %1 is mapped twice"_s.arg(port + 1));
        used[std::size_t(port)] = true;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TJackPortMapOutputDevice

TJackPortMapOutputDevice::TJackPortMapOutputDevice(int iPortCount, std::vector<int> iChannelPorts,
                                                   std::shared_ptr<TJackPortNames> iNames)
    : fPortCount(iPortCount), fChannelPorts(std::move(iChannelPorts)), fNames(std::move(iNames))
{ }

TJackPortMapOutputDevice::~TJackPortMapOutputDevice()
{
    // The client closes with fJack, after which its process thread is gone.
    fJack.stop();
    if (fNames)
        fNames->Set({});
}

void TJackPortMapOutputDevice::open(const DeviceConfig& iConfig, RenderCallback iRender)
{
    CheckMap(fPortCount, fChannelPorts, iConfig);
    fRender = std::move(iRender);
    DeviceConfig ports = iConfig;
    ports.channels = fPortCount;
    // The process thread starts only with start(), after the scratch below is sized.
    fJack.open(ports, [this](float* oBuffer, int iFrames) { Render(oBuffer, iFrames); });
    // Rate and period are read back as the server set them, but the caller must see the stream's
    // channel count, not the port count.
    fConfig = fJack.config();
    fConfig.channels = int(fChannelPorts.size());
    fScratch.assign(std::size_t(fConfig.periodFrames) * fChannelPorts.size(), 0.0f);
    if (fNames)
        fNames->Set(fJack.portNames());
}

void TJackPortMapOutputDevice::start() { fJack.start(); }

void TJackPortMapOutputDevice::stop() { fJack.stop(); }

void TJackPortMapOutputDevice::Render(float* oBuffer, int iFrames) noexcept
{
    const std::size_t channels = fChannelPorts.size();
    const std::size_t ports = std::size_t(fPortCount);
    fRender(fScratch.data(), iFrames);
    std::fill(oBuffer, oBuffer + std::size_t(iFrames) * ports, 0.0f);
    // With 4 ports and map {2, 0}, frame 1 reads scratch[2] and [3] and writes buffer[6] and [4].
    for (std::size_t f = 0; f < std::size_t(iFrames); ++f)
        for (std::size_t k = 0; k < channels; ++k)
            oBuffer[f * ports + std::size_t(fChannelPorts[k])] = fScratch[f * channels + k];
}

// ---------------------------------------------------------------------------------------------
// TJackPortMapInputDevice

TJackPortMapInputDevice::TJackPortMapInputDevice(int iPortCount, std::vector<int> iChannelPorts,
                                                 std::shared_ptr<TJackPortNames> iNames)
    : fPortCount(iPortCount), fChannelPorts(std::move(iChannelPorts)), fNames(std::move(iNames))
{ }

TJackPortMapInputDevice::~TJackPortMapInputDevice()
{
    // fCapture and fScratch are declared after fJack and so destroyed before it; the client is
    // therefore stopped here, not left to its own destructor.
    fJack.stop();
    if (fNames)
        fNames->Set({});
}

void TJackPortMapInputDevice::open(const DeviceConfig& iConfig, CaptureCallback iCapture)
{
    CheckMap(fPortCount, fChannelPorts, iConfig);
    fCapture = std::move(iCapture);
    DeviceConfig ports = iConfig;
    ports.channels = fPortCount;
    fJack.open(ports, [this](const float* iBuffer, int iFrames) { Capture(iBuffer, iFrames); });
    fConfig = fJack.config();
    fConfig.channels = int(fChannelPorts.size());
    fScratch.assign(std::size_t(fConfig.periodFrames) * fChannelPorts.size(), 0.0f);
    if (fNames)
        fNames->Set(fJack.portNames());
}

void TJackPortMapInputDevice::start() { fJack.start(); }

void TJackPortMapInputDevice::stop() { fJack.stop(); }

void TJackPortMapInputDevice::Capture(const float* iBuffer, int iFrames) noexcept
{
    const std::size_t channels = fChannelPorts.size();
    const std::size_t ports = std::size_t(fPortCount);
    for (std::size_t f = 0; f < std::size_t(iFrames); ++f)
        for (std::size_t k = 0; k < channels; ++k)
            fScratch[f * channels + k] = iBuffer[f * ports + std::size_t(fChannelPorts[k])];
    fCapture(fScratch.data(), iFrames);
}
