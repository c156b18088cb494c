#include "audio/physical/engine_physical_input.h"

#include "audio/source/bass_level_info.h"
#include "classes/model/instance_data.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/split.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Room of the push channel: the master split drains every block as it is pushed, so this only
// has to hold what a slow client has not read yet.
constexpr int kPushCapacitySeconds = 2;

}  // namespace

TEnginePhysicalInput::TEnginePhysicalInput(IInstanceData* iInstance, TEnginePhysicalInputSettings iSettings)
    : TUpdateObject(iInstance), fSettings(std::move(iSettings))
{ }

TEnginePhysicalInput::~TEnginePhysicalInput() { Stop(); }

void TEnginePhysicalInput::SetDeviceFactory(TDeviceFactory iFactory)
{
    TUpdateScope scope(*this);
    fDeviceFactory = std::move(iFactory);
}

TAudioChannel TEnginePhysicalInput::AcquireRecordDevice()
{
    TUpdateScope scope(*this);
    if (fUseCount == 0) {
        using namespace sendalon::audio;
        Engine& engine = GetBassAudioModule(Instance())->GetEngine();
        try {
            fDevice = fDeviceFactory ? fDeviceFactory() : CreateInputDevice(fSettings.Backend);
            if (!fDevice)
                throw DeviceError(u"no device"_s);
            DeviceConfig config;
            config.id = fSettings.DeviceID;
            config.sampleRate = fSettings.SampleRate;
            config.channels = fSettings.Channels;
            config.periodFrames
                = fSettings.PeriodFrames > 0 ? fSettings.PeriodFrames : std::max(fSettings.SampleRate / 100, 1);
            config.bufferFrames = fSettings.BufferFrames;
            // Nothing is captured before start(): the channels are made for the format the
            // device granted and are in place before the first block.
            fDevice->open(config, [this](const float* iBuffer, int iFrames) {
                if (const auto& channel = fChannelPair.RecordChannel)
                    PushRecordedData(fChannelPair, iBuffer,
                                     std::uint32_t(iFrames) * std::uint32_t(channel->format().channels)
                                         * sizeof(float));
            });
            const DeviceConfig granted = fDevice->config();
            const StreamFormat format {granted.sampleRate, granted.channels};
            fChannelPair.RecordChannel
                = engine.createPushChannel(format, std::int64_t(granted.sampleRate) * kPushCapacitySeconds);
            fChannelPair.SplitChannel = engine.createSplitChannel(fChannelPair.RecordChannel);
            PrepareRecordChannelPair(
                fChannelPair, std::int64_t(granted.periodFrames) * granted.channels * std::int64_t(sizeof(float)));
            if (granted.sampleRate != fSettings.SampleRate || granted.channels != fSettings.Channels)
                Instance()->GetSystemLog()->Log(
                    lcWarning,
                    u"Input %1 using different parameters (%2/%3) than expected (%4/%5)"_s.arg(DeviceText())
                        .arg(granted.sampleRate)
                        .arg(granted.channels)
                        .arg(fSettings.SampleRate)
                        .arg(fSettings.Channels));
            fDevice->start();
        } catch (...) {
            const QString error = CurrentExceptionText();
            Stop();
            throw EBassAudio(u"Open input %1: %2"_s.arg(DeviceText(), error));
        }
    }
    ++fUseCount;
    return fChannelPair.RecordChannel;
}

void TEnginePhysicalInput::ReleaseRecordDevice()
{
    TUpdateScope scope(*this);
    if (fUseCount <= 0)
        throw Exception(u"Assertion failed: input %1 released more often than acquired"_s.arg(DeviceText()));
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

void TEnginePhysicalInput::Stop()
{
    // The capture callback is done once stop() returns; only then do the channels go.
    if (fDevice) {
        try {
            fDevice->stop();
        } catch (...) { }
        fDevice.reset();
    }
    fLevelInfo = nullptr;
    fChannelPair.SplitChannel.reset();
    fChannelPair.RecordChannel.reset();
    fChannelPair.Scratch.clear();
}

QString TEnginePhysicalInput::DeviceText() const
{
    const QString id = fSettings.DeviceID.isEmpty() ? u"default"_s : fSettings.DeviceID;
    return fSettings.DeviceName.isEmpty() ? id : u"%1 (%2)"_s.arg(fSettings.DeviceName, id);
}
