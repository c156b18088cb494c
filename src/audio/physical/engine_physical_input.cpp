#include "audio/physical/engine_physical_input.h"

#include "audio/physical/physical_device_retry.h"
#include "audio/source/bass_level_info.h"
#include "classes/model/instance_data.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/devices/device_notices.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/devices/silent_device.h"
#include "platform/audio/engine/callback_load.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/split.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Room of the push channel: the master split drains every block as it is pushed, so this only
// has to hold what a slow client has not read yet.
constexpr int kPushCapacitySeconds = 2;
// The stand-in delivers as a card would: a 10 ms period at a time, catching up 40 ms at most.
constexpr int kStandInPeriodMs = 10;
constexpr int kStandInStepMs = 40;

}  // namespace

TEnginePhysicalInput::TEnginePhysicalInput(IInstanceData* iInstance, TEnginePhysicalInputSettings iSettings)
    : TUpdateObject(iInstance),
      fSettings(std::move(iSettings)),
      fRetry(std::make_unique<TPhysicalDeviceRetry>(u"InputRetry"_s, [this] { DeviceAvailable(); }))
{ }

TEnginePhysicalInput::~TEnginePhysicalInput()
{
    // Both call in from their own threads and take the lock, so they end first and without it;
    // Stop then runs without the scope its other callers hold, as only the device's callback is
    // left.
    fWatch.reset();
    fRetry->Stop();
    Stop();
}

void TEnginePhysicalInput::SetDeviceFactory(TDeviceFactory iFactory)
{
    TUpdateScope scope(*this);
    fDeviceFactory = std::move(iFactory);
}

void TEnginePhysicalInput::SetStandInFactory(TDeviceFactory iFactory)
{
    TUpdateScope scope(*this);
    fStandInFactory = std::move(iFactory);
}

TAudioChannel TEnginePhysicalInput::AcquireRecordDevice()
{
    TUpdateScope scope(*this);
    if (fUseCount == 0) {
        try {
            fDevice = StartDevice(fDeviceFactory, false);
        } catch (...) {
            const QString error = CurrentExceptionText();
            // StartDevice can throw after it made the channel pair, for instance from start().
            // Stop clears the pair, or the next acquisition would pass for a restart bound to its
            // format.
            Stop();
            throw EBassAudio(u"Open input %1: %2"_s.arg(DeviceText(), error));
        }
        fState = TState::Recording;
        EnsureWatch();
    }
    ++fUseCount;
    return fChannelPair.RecordChannel;
}

void TEnginePhysicalInput::ReleaseRecordDevice()
{
    TUpdateScope scope(*this);
    if (fUseCount <= 0)
        throw Exception(u"Assertion failed: input %1 released more often than acquired"_s.arg(DeviceText()));
    // With two users the first release takes the count from 2 to 1 and returns; the second reaches
    // 0 and stops the input, parked or not.
    if (--fUseCount > 0)
        return;
    Stop();
}

Ref<ILevelInfo> TEnginePhysicalInput::GetLevelInfo()
{
    TUpdateScope scope(*this);
    if (!fLevelInfo && fUseCount > 0 && fChannelPair.RecordChannel)
        fLevelInfo = Create<TBassLevelInfo>(Instance(), fChannelPair.RecordChannel, LEVEL_METER_PRIORITY);
    return fLevelInfo;
}

void TEnginePhysicalInput::DeviceLost(const QString& iReason)
{
    TUpdateScope scope(*this);
    if (fState != TState::Recording)
        return;
    StopDevice();
    fState = TState::Parked;
    fRestartFailureTold = false;
    Instance()->GetSystemLog()->Log(lcError,
                                    u"Input %1 disappeared, recording silence: %2"_s.arg(DeviceText(), iReason));
    StartStandIn();
    fRetry->Arm(fSettings.RetryIntervalMs);
}

bool TEnginePhysicalInput::DeviceAvailable()
{
    TUpdateScope scope(*this);
    // The watch and the retry may both report the return; the later one finds Recording and
    // answers true without touching the device.
    if (fState != TState::Parked)
        return fState == TState::Recording;
    StopDevice();
    try {
        fDevice = StartDevice(fDeviceFactory, false);
    } catch (...) {
        const QString error = CurrentExceptionText();
        StartStandIn();
        fRetry->Arm(fSettings.RetryIntervalMs);
        // Periodic attempts would fill the log: only the first failure after each loss is told.
        if (!fRestartFailureTold) {
            fRestartFailureTold = true;
            Instance()->GetSystemLog()->Log(lcError,
                                            u"Input %1 reappeared, but restart failed: %2"_s.arg(DeviceText(), error));
        }
        return false;
    }
    fRetry->Disarm();
    fState = TState::Recording;
    Instance()->GetSystemLog()->Log(lcInfo, u"Input %1 reappeared"_s.arg(DeviceText()));
    return true;
}

TEnginePhysicalInput::TState TEnginePhysicalInput::GetState() { return ReadField(fState); }

int TEnginePhysicalInput::GetUseCount() { return ReadField(fUseCount); }

bool TEnginePhysicalInput::IsRecording()
{
    TReadScope scope(*this);
    return fUseCount > 0;
}

std::int64_t TEnginePhysicalInput::GetFramesCaptured()
{
    TReadScope scope(*this);
    return fDevice && fUseCount > 0 ? fDevice->framesCaptured() : 0;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<sendalon::audio::InputDevice> TEnginePhysicalInput::StartDevice(const TDeviceFactory& iFactory,
                                                                                bool iStandIn)
{
    using namespace sendalon::audio;
    std::unique_ptr<InputDevice> device;
    if (iFactory)
        device = iFactory();
    else if (iStandIn)
        device = std::make_unique<SilentInputDevice>(
            nullptr, SilentDeviceOptions {.maxStepMs = kStandInStepMs, .updateIntervalMs = kStandInPeriodMs});
    else
        device = CreateInputDevice(fSettings.Backend);
    if (!device)
        throw DeviceError(u"no device"_s);

    // A device that comes back (or stands in) records into the channel the clients read: at its
    // format or not at all.
    const bool restart = fChannelPair.RecordChannel != nullptr;
    // A restart asks for the channel's format, not the configured one: if 48000 Hz was set but
    // 44100 granted at first, 44100 is requested after a loss.
    const StreamFormat wanted
        = restart ? fChannelPair.RecordChannel->format() : StreamFormat {fSettings.SampleRate, fSettings.Channels};
    DeviceConfig config;
    config.id = iStandIn ? QString() : fSettings.DeviceID;
    config.sampleRate = wanted.sampleRate;
    config.channels = wanted.channels;
    config.periodFrames = fSettings.PeriodFrames > 0 && !iStandIn
        ? fSettings.PeriodFrames
        : std::max(wanted.sampleRate * kStandInPeriodMs / 1000, 1);
    config.bufferFrames = iStandIn ? 0 : fSettings.BufferFrames;
    // Nothing is captured before start(): the channels are in place before the first block.
    device->open(config, [this, backend = iStandIn ? DeviceBackend::Silent : fSettings.Backend](const float* iBuffer,
                                                                                               int iFrames) {
        CallbackLoadScope load(backend);
        // The size is in bytes: 480 frames of 2 channels are 480 * 2 * 4 = 3840. The callback must
        // not take the object's lock, because StopDevice waits for it while its callers hold that
        // lock.
        if (const auto& channel = fChannelPair.RecordChannel)
            PushRecordedData(fChannelPair, iBuffer,
                             std::uint32_t(iFrames) * std::uint32_t(channel->format().channels) * sizeof(float));
    });
    const DeviceConfig granted = device->config();
    if (restart) {
        if (granted.sampleRate != wanted.sampleRate || granted.channels != wanted.channels)
            throw DeviceError(
                u"the device records %1 Hz, %2 channels now instead of %3 Hz, %4 channels"_s.arg(granted.sampleRate)
                    .arg(granted.channels)
                    .arg(wanted.sampleRate)
                    .arg(wanted.channels));
    } else {
        Engine& engine = GetBassAudioModule(Instance())->GetEngine();
        const StreamFormat format {granted.sampleRate, granted.channels};
        fChannelPair.RecordChannel
            = engine.createPushChannel(format, std::int64_t(granted.sampleRate) * kPushCapacitySeconds);
        fChannelPair.SplitChannel = engine.createSplitChannel(fChannelPair.RecordChannel);
        if (granted.sampleRate != fSettings.SampleRate || granted.channels != fSettings.Channels)
            Instance()->GetSystemLog()->Log(
                lcWarning,
                u"Input %1 using different parameters (%2/%3) than expected (%4/%5)"_s.arg(DeviceText())
                    .arg(granted.sampleRate)
                    .arg(granted.channels)
                    .arg(fSettings.SampleRate)
                    .arg(fSettings.Channels));
    }
    // Room to drain the largest block this device delivers; nothing is allocated while it runs.
    const std::int64_t blockBytes = std::int64_t(granted.periodFrames) * granted.channels * std::int64_t(sizeof(float));
    // For 480 frames of 2 channels blockBytes is 3840 and the limit 3840 * 2 / 4 + 1 = 1921
    // entries, two blocks and one over. A scratch of that size from an earlier device is kept.
    if (std::int64_t(fChannelPair.Scratch.size()) < blockBytes * 2 / std::int64_t(sizeof(float)) + 1)
        PrepareRecordChannelPair(fChannelPair, blockBytes);
    device->start();
    return device;
}

void TEnginePhysicalInput::StopDevice()
{
    // The capture callback is done once stop() returns.
    if (fDevice) {
        try {
            fDevice->stop();
        } catch (...) { }
        fDevice.reset();
    }
}

void TEnginePhysicalInput::StartStandIn()
{
    // On failure fDevice stays null and nothing feeds the channel, but the input remains parked
    // and the caller still arms the retry.
    try {
        fDevice = StartDevice(fStandInFactory, true);
    } catch (...) {
        Instance()->GetSystemLog()->Log(
            lcError, u"Input %1 cannot record silence in its place: %2"_s.arg(DeviceText(), CurrentExceptionText()));
    }
}

void TEnginePhysicalInput::Stop()
{
    // The device goes before the pair its callback writes into. Clearing RecordChannel also makes
    // the next StartDevice a first opening, at the configured format again.
    fRetry->Disarm();
    StopDevice();
    fLevelInfo = nullptr;
    fChannelPair.SplitChannel.reset();
    fChannelPair.RecordChannel.reset();
    fChannelPair.Scratch.clear();
    fState = TState::Idle;
}

void TEnginePhysicalInput::EnsureWatch()
{
    // The watch outlives releases, and its notices change nothing while idle. A failed one leaves
    // null, so the next opening from idle tries again.
    if (fWatch)
        return;
    fWatch = WatchEnginePhysicalDevice(
        Instance(), fSettings, true, u"Input %1"_s.arg(DeviceText()),
        [this](const QString& iReason) { HandleLost(iReason); }, [this] { DeviceAvailable(); });
}

// Only the backend's notices pass this filter; a direct DeviceLost call skips it. The scope spans
// the check and the parking, so no other update comes between them.
void TEnginePhysicalInput::HandleLost(const QString& iReason)
{
    TUpdateScope scope(*this);
    // A notice about an earlier opening finds the running device without a failure.
    if (fDevice && fState == TState::Recording && fSettings.Backend != sendalon::audio::DeviceBackend::Silent
        && fDevice->failure().isEmpty())
        return;
    DeviceLost(iReason);
}

QString TEnginePhysicalInput::DeviceText() const { return EnginePhysicalDeviceText(fSettings); }
