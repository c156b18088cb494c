#pragma once
// Physical inputs for the record device tests. A physical input hands its logical inputs a push
// channel that its capture side fills; it drains a split of its own as it pushes, so that slave
// client streams see every block as soon as it is delivered (TRecordChannelPair).
//
// TTestRecordInput is fed by the test, frame by frame, so no test waits for a clock;
// TPulseMonitorInput records a PulseAudio source (a sink's monitor) through the engine's input
// device, as the physical inputs of the program will.
#include "audio/core/audio_intf.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/engine/audio_toolbox.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/split.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace audiotest {

// Counted use of a channel pair: made on the first acquisition, dropped on the last release.
class TPushRecordInput : public TInterfacedObject, public IRecordDeviceAccess {
public:
    TPushRecordInput(sendalon::audio::Engine& iEngine, sendalon::audio::StreamFormat iFormat)
        : fEngine(iEngine), fFormat(iFormat)
    { }

    TAudioChannel AcquireRecordDevice() override
    {
        std::lock_guard lock(fMutex);
        if (fUses == 0) {
            if (fFailNextStart.exchange(false))
                throw sendalon::audio::DeviceError(QStringLiteral("input refused to start"));
            // Ten seconds of room: a test may deliver a long recording before anyone reads it.
            fPair.RecordChannel = fEngine.createPushChannel(fFormat, std::int64_t(fFormat.sampleRate) * 10);
            fPair.SplitChannel = fEngine.createSplitChannel(fPair.RecordChannel);
            sendalon::audio::PrepareRecordChannelPair(fPair,
                                                      std::int64_t(fFormat.sampleRate) / 10 * fFormat.channels * 4);
            try {
                Start();
            } catch (...) {
                fPair = {};
                throw;
            }
            ++fStarts;
        }
        ++fUses;
        return fPair.RecordChannel;
    }

    void ReleaseRecordDevice() override
    {
        std::lock_guard lock(fMutex);
        if (fUses <= 0)
            throw std::logic_error("released more often than acquired");
        if (--fUses > 0)
            return;
        Stop();
        fPair.SplitChannel.reset();
        fPair.RecordChannel.reset();
        ++fStops;
    }

    int uses() const
    {
        std::lock_guard lock(fMutex);
        return fUses;
    }
    int starts() const { return fStarts; }
    int stops() const { return fStops; }
    bool running() const { return uses() > 0; }
    const sendalon::audio::StreamFormat& format() const { return fFormat; }
    // The channel handed to the logical inputs while the input runs.
    TAudioChannel channel() const
    {
        std::lock_guard lock(fMutex);
        return fPair.RecordChannel;
    }
    void failNextStart() { fFailNextStart = true; }

protected:
    ~TPushRecordInput() override = default;
    // Capture side: hands one block to the logical inputs.
    void Deliver(const float* iFrames, std::int64_t iCount) noexcept
    {
        sendalon::audio::PushRecordedData(fPair, iFrames, std::uint32_t(iCount * fFormat.channels * 4));
    }
    virtual void Start() { }
    virtual void Stop() { }

    sendalon::audio::Engine& fEngine;
    const sendalon::audio::StreamFormat fFormat;
    sendalon::audio::TRecordChannelPair fPair;
    mutable std::mutex fMutex;
    int fUses = 0;
    std::atomic<int> fStarts {0};
    std::atomic<int> fStops {0};
    std::atomic<bool> fFailNextStart {false};
};

// Delivers what the test hands it, on the test's thread.
class TTestRecordInput final : public TPushRecordInput {
public:
    using TPushRecordInput::TPushRecordInput;

    // Delivers iFrames (interleaved, iFrames.size() / channels frames) when the input runs.
    void deliver(const std::vector<float>& iFrames)
    {
        std::lock_guard lock(fMutex);
        if (fUses > 0)
            Deliver(iFrames.data(), std::int64_t(iFrames.size()) / fFormat.channels);
    }
    // iFrames frames, every sample of channel c at iValues[c].
    void deliverConstant(const std::vector<float>& iValues, std::int64_t iFrames)
    {
        std::vector<float> block;
        block.reserve(std::size_t(iFrames) * iValues.size());
        for (std::int64_t f = 0; f < iFrames; ++f)
            block.insert(block.end(), iValues.begin(), iValues.end());
        deliver(block);
    }
};

// Records a PulseAudio source (ID "pulse:<name>") while in use.
class TPulseMonitorInput final : public TPushRecordInput {
public:
    TPulseMonitorInput(sendalon::audio::Engine& iEngine, QString iSourceId, int iRate)
        : TPushRecordInput(iEngine, sendalon::audio::StreamFormat {iRate, 2}), fSourceId(std::move(iSourceId))
    { }
    ~TPulseMonitorInput() override { Stop(); }

protected:
    void Start() override
    {
        fDevice = sendalon::audio::CreateInputDevice(sendalon::audio::DeviceBackend::Pulse);
        sendalon::audio::DeviceConfig config;
        config.id = fSourceId;
        config.sampleRate = fFormat.sampleRate;
        config.channels = fFormat.channels;
        // The capture callback runs on the server connection's thread; it only pushes.
        fDevice->open(config, [this](const float* iBuffer, int iFrames) { Deliver(iBuffer, iFrames); });
        const sendalon::audio::DeviceConfig granted = fDevice->config();
        if (granted.channels != fFormat.channels || granted.sampleRate != fFormat.sampleRate) {
            fDevice.reset();
            throw sendalon::audio::DeviceError(QStringLiteral("the server did not grant the format asked for"));
        }
        fDevice->start();
    }
    void Stop() override
    {
        if (fDevice) {
            fDevice->stop();
            fDevice.reset();
        }
    }

private:
    const QString fSourceId;
    std::unique_ptr<sendalon::audio::InputDevice> fDevice;
};

}  // namespace audiotest
