#include "audio/output/bass_no_audio_device.h"

#include "app/instance/instance.h"
#include "audio/output/bass_mixer.h"
#include "classes/enums/enum_conv.h"
#include "platform/audio/devices/silent_device.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/engine_output.h"
#include "platform/audio/engine/mixer.h"

#include <algorithm>

namespace {

const QString kBassPart = QStringLiteral("bass");
const QString kNoAudioSection = QStringLiteral("NoAudio");

// What the device timing amounts to: a sound card pulls its mixer one period at a time and
// holds a few periods ahead.
constexpr int kDevicePeriodMs = 10;
constexpr int kDeviceBufferPeriods = 4;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBassNoAudioSinkProvider

TBassNoAudioSinkProvider::TBassNoAudioSinkProvider(IInstanceData* iInstance,
                                                   std::shared_ptr<const sendalon::audio::DeviceClock> iClock,
                                                   bool iOwnThread)
    : TInstanceObject(iInstance), fClockSource(bnacsGetTickCount64)
{
    using namespace sendalon::audio;
    IConfiguration* config = iInstance->GetConfig();
    fClockSource = TEnum<TBassNoAudioClockSource>::FromKey(
        config->ReadString(kBassPart, kNoAudioSection, QStringLiteral("ClockSource"), {}), bnacsGetTickCount64, true);
    fBufferSize = config->ReadInteger(kBassPart, kNoAudioSection, QStringLiteral("BufferSize"), 500);
    fUpdateInterval = config->ReadInteger(kBassPart, kNoAudioSection, QStringLiteral("UpdateInterval"), 100);
    fBassDevice = config->ReadInteger(kBassPart, kNoAudioSection, QStringLiteral("BassDevice"), 0);

    // The device clock stands for the timing of an output device that plays nothing. There is
    // no such device to borrow here (and "BassDevice" names none: it is kept only to be
    // reported), so the silent device is paced the way a sound card would pull: period by
    // period on its own thread at the steady clock, at most its buffer at once. The tick-count
    // settings, which shape the steps of a clock that is only looked at now and then, do not
    // apply to it.
    if (fClockSource == bnacsBassDevice0) {
        fStepLimit = kDevicePeriodMs * kDeviceBufferPeriods;
        fStepInterval = kDevicePeriodMs;
    } else {
        fStepLimit = std::max(fBufferSize, 1);
        fStepInterval = std::max(fUpdateInterval, 1);
    }

    const int sampleRate = SystemSampleRate(iInstance);
    Engine& engine = GetBassAudioModule(iInstance)->GetEngine();
    try {
        fMixerChannel = engine.createMixer(StreamFormat {sampleRate, 2}, MixerOptions {.endsWithSources = false});
    } catch (const std::exception&) { }
    if (!fMixerChannel)
        RaiseBassError(QStringLiteral("createMixer"));

    SilentDeviceOptions options;
    options.maxStepMs = fStepLimit;
    options.updateIntervalMs = fStepInterval;
    options.ownThread = iOwnThread;
    fDevice = std::make_unique<SilentOutputDevice>(std::move(iClock), options);
    DeviceConfig device;
    device.sampleRate = sampleRate;
    device.channels = 2;
    device.periodFrames = std::max(sampleRate * kDevicePeriodMs / 1000, 1);
    fOutput = std::make_unique<DeviceOutput>(fMixerChannel, *fDevice, device);
    fAudioSink = Create<TBassMixer>(iInstance, fMixerChannel, 1);
    fOutput->start();
}

TBassNoAudioSinkProvider::~TBassNoAudioSinkProvider()
{
    if (fOutput)
        fOutput->stop();
    fOutput.reset();
    fDevice.reset();
    fAudioSink = nullptr;
    fMixerChannel.reset();
}

Ref<IAudioSink> TBassNoAudioSinkProvider::Open() { return fAudioSink; }

std::int64_t TBassNoAudioSinkProvider::Pump() { return fDevice->pump(); }

std::int64_t TBassNoAudioSinkProvider::GetFramesPulled() const { return fDevice->framesPlayed(); }

// ---------------------------------------------------------------------------------------------
// TBassNoRecordDeviceAccess

TBassNoRecordDeviceAccess::TBassNoRecordDeviceAccess(IInstanceData* iInstance, int iSampleRate)
    : TUpdateObject(iInstance)
{
    using namespace sendalon::audio;
    const int channels = 2;
    fChannel = GetBassAudioModule(iInstance)->GetEngine().createCallbackChannel(
        StreamFormat {iSampleRate, channels}, [channels](float* oFrames, std::int64_t iFrames) {
            std::fill_n(oFrames, iFrames * channels, 0.0f);
            return iFrames;
        });
}
