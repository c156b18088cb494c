/*
 * Moves one mixer between a playback device and a muted place in the no-audio output, so that the
 * sinks and the level meter made on it carry on through a loss. The first acquisition builds the
 * mixer and starts the device; CloseMixer undoes both at the last release. A loss runs from the
 * watch through HandleLost and DeviceLost to Park; the watch or the retry returns through
 * DeviceAvailable to Unpark, which goes back to Park when the start fails. Each move detaches the
 * mixer from one side before attaching it to the other.
 */
#include "audio/physical/engine_physical_output.h"

#include "audio/output/bass_mixer.h"
#include "audio/output/bass_playback_device.h"
#include "audio/physical/physical_device_retry.h"
#include "audio/source/bass_level_info.h"
#include "classes/model/instance_data.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/devices/device_notices.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/engine_output.h"
#include "platform/audio/engine/mixer.h"

#include <algorithm>
#include <chrono>

using namespace Qt::Literals::StringLiterals;

namespace {

// 48000 / 100 = 480 frames; a rate below 100 would divide to 0, so at least 1 is given.
int PeriodFrames(const TEnginePhysicalOutputSettings& iSettings)
{
    if (iSettings.PeriodFrames > 0)
        return iSettings.PeriodFrames;
    return std::max(iSettings.SampleRate / 100, 1);
}

}  // namespace

TEnginePhysicalOutput::TEnginePhysicalOutput(IInstanceData* iInstance, TEnginePhysicalOutputSettings iSettings,
                                             Ref<IAudioSinkProvider> iNoAudio)
    : TUpdateObject(iInstance),
      fSettings(std::move(iSettings)),
      fNoAudio(std::move(iNoAudio)),
      fRetry(std::make_unique<TPhysicalDeviceRetry>(u"OutputRetry"_s, [this] { DeviceAvailable(); }))
{ }

TEnginePhysicalOutput::~TEnginePhysicalOutput()
{
    // Neither the notice thread nor the retry thread may be waiting for the lock once the
    // object goes; both are ended before it is taken.
    fWatch.reset();
    fRetry->Stop();
    CloseMixer();
}

void TEnginePhysicalOutput::SetNoAudioSinkProvider(Ref<IAudioSinkProvider> iNoAudio)
{
    TUpdateScope scope(*this);
    fNoAudio = std::move(iNoAudio);
}

void TEnginePhysicalOutput::SetDeviceFactory(TDeviceFactory iFactory)
{
    TUpdateScope scope(*this);
    fDeviceFactory = std::move(iFactory);
}

Ref<IAudioSink> TEnginePhysicalOutput::Open()
{
    TUpdateScope scope(*this);
    // fAudioSink is null until an acquisition has made it, so the locker is built in its own
    // statement before the field is read; inside the Create call C++ would leave the order of the
    // two arguments open.
    Ref<IInterface> locker(new TPlaybackDeviceAccessLocker(Ref<IPlaybackDeviceAccess>(this)));
    return Create<TBassSlaveMixer>(Instance(), fAudioSink, locker);
}

TMixerChannel TEnginePhysicalOutput::AcquirePlaybackDevice()
{
    TUpdateScope scope(*this);
    if (fUseCount == 0) {
        using namespace sendalon::audio;
        Engine& engine = GetBassAudioModule(Instance())->GetEngine();
        TMixerChannel mixer;
        // A standard exception and a null result both end in the RaiseBassError below, before any
        // member is set, so nothing needs undoing.
        try {
            mixer = engine.createMixer(StreamFormat {fSettings.SampleRate, fSettings.Channels},
                                       MixerOptions {.endsWithSources = false});
        } catch (const std::exception&) { }
        if (!mixer)
            sendalon::audio::RaiseBassError(u"createMixer"_s);
        fMixerChannel = mixer;
        try {
            fAudioSink = Create<TBassMixer>(Instance(), fMixerChannel, 1);
            StartDevice();
        } catch (...) {
            // StartDevice leaves fDevice and fOutput untouched when it throws, so only the sink
            // and the mixer are undone here.
            fAudioSink = nullptr;
            fMixerChannel.reset();
            throw;
        }
        fState = TState::Playing;
        EnsureWatch();
        // The hook finds fState at Playing, but on a first start the new holder is not counted yet
        // and fUseCount is still 0.
        DoDeviceStarted();
    }
    ++fUseCount;
    return fMixerChannel;
}

void TEnginePhysicalOutput::ReleasePlaybackDevice()
{
    TUpdateScope scope(*this);
    if (fUseCount <= 0)
        throw Exception(u"Assertion failed: output %1 released more often than acquired"_s.arg(DeviceText()));
    if (--fUseCount > 0)
        return;
    CloseMixer();
}

Ref<ILevelInfo> TEnginePhysicalOutput::GetLevelInfo()
{
    TUpdateScope scope(*this);
    if (!fLevelInfo && fMixerChannel)
        fLevelInfo = Create<TBassLevelInfo>(Instance(), fMixerChannel, LEVEL_METER_PRIORITY);
    return fLevelInfo;
}

void TEnginePhysicalOutput::DeviceLost(const QString& iReason)
{
    TUpdateScope scope(*this);
    if (fState != TState::Playing)
        return;
    Park();
    // Cleared here and not in Park, because Unpark also calls Park after a failed attempt and
    // would then log each failure.
    fRestartFailureTold = false;
    Instance()->GetSystemLog()->Log(lcError,
                                    u"Output %1 disappeared, audio is disabled: %2"_s.arg(DeviceText(), iReason));
}

bool TEnginePhysicalOutput::DeviceAvailable()
{
    TUpdateScope scope(*this);
    if (fState == TState::Parked)
        Unpark();
    return fState == TState::Playing;
}

TEnginePhysicalOutput::TState TEnginePhysicalOutput::GetState() { return ReadField(fState); }

int TEnginePhysicalOutput::GetUseCount() { return ReadField(fUseCount); }

TMixerChannel TEnginePhysicalOutput::GetMixerChannel() { return ReadField(fMixerChannel); }

TEnginePhysicalOutput::TUnderruns TEnginePhysicalOutput::GetUnderruns()
{
    TReadScope scope(*this);
    TUnderruns counts;
    if (fOutput)
        counts.Engine = fOutput->underruns();
    if (fDevice)
        counts.Device = fDevice->underruns();
    return counts;
}

sendalon::audio::DeviceConfig TEnginePhysicalOutput::GetDeviceConfig()
{
    TReadScope scope(*this);
    if (fOutput)
        return fOutput->granted();
    sendalon::audio::DeviceConfig none;
    none.sampleRate = 0;
    none.channels = 0;
    none.periodFrames = 0;
    return none;
}

// ---------------------------------------------------------------------------------------------

void TEnginePhysicalOutput::StartDevice()
{
    using namespace sendalon::audio;
    // The order matters: a throw destroys locals in reverse, so the output goes before the device
    // it refers to. The members are assigned only at the end, after everything has succeeded.
    std::unique_ptr<OutputDevice> device;
    std::unique_ptr<DeviceOutput> output;
    try {
        device = fDeviceFactory ? fDeviceFactory() : CreateOutputDevice(fSettings.Backend);
        if (!device)
            throw DeviceError(u"no device"_s);
        DeviceConfig config;
        config.id = fSettings.DeviceID;
        config.sampleRate = fSettings.SampleRate;
        config.channels = fSettings.Channels;
        config.periodFrames = PeriodFrames(fSettings);
        config.bufferFrames = fSettings.BufferFrames;
        output = std::make_unique<DeviceOutput>(fMixerChannel, *device, config, fSettings.Backend);
        output->start();
    } catch (const Exception& e) {
        throw EBassAudio(u"Open output %1: %2"_s.arg(DeviceText(), e.Message()));
    } catch (const std::exception& e) {
        throw EBassAudio(u"Open output %1: %2"_s.arg(DeviceText(), QString::fromUtf8(e.what())));
    }
    const DeviceConfig granted = output->granted();
    // Unlike an input, an output accepts another format even after a loss: a device granting
    // 44100/2 where 48000/2 was asked only causes the warning, and the mixer keeps its own format.
    if (granted.sampleRate != fSettings.SampleRate || granted.channels != fSettings.Channels)
        Instance()->GetSystemLog()->Log(
            lcWarning,
            u"Output %1 using different parameters (%2/%3) than expected (%4/%5)"_s.arg(DeviceText())
                .arg(granted.sampleRate)
                .arg(granted.channels)
                .arg(fSettings.SampleRate)
                .arg(fSettings.Channels));
    fDevice = std::move(device);
    fOutput = std::move(output);
}

void TEnginePhysicalOutput::StopDevice()
{
    // The render callback is done when the output's destructor returns; the device goes after.
    fOutput.reset();
    fDevice.reset();
}

void TEnginePhysicalOutput::Park()
{
    StopDevice();
    fState = TState::Parked;
    // A provider from the module is not stored in fNoAudio, so it is asked for anew at each
    // parking; a module that throws counts as having none.
    Ref<IAudioSinkProvider> noAudio = fNoAudio;
    if (!noAudio) {
        try {
            noAudio = GetBassAudioModule(Instance())->GetNoAudioSinkProvider();
        } catch (...) { }
    }
    if (noAudio) {
        try {
            Ref<IAudioSink> sink = noAudio->Open();
            TMixerChannel target = sink ? sink->GetHandle() : nullptr;
            if (!target)
                throw EBassAudio(u"the no-audio output gave no mixer"_s);
            // Only the time of the no-audio output is wanted, not the sound: every gain is 0.
            sendalon::audio::MixerChannelOptions options;
            // One gain for each pair of target and source channel: a 6-channel mixer on a stereo
            // target needs 2 * 6 = 12 zeros.
            options.matrix.assign(
                std::size_t(target->format().channels) * std::size_t(fMixerChannel->format().channels), 0.0f);
            if (!target->addChannel(fMixerChannel, options))
                sendalon::audio::RaiseBassError(u"addChannel"_s);
            // Kept only once the mixer is attached, so a non-null fParkedOn tells Unpark and
            // CloseMixer that there is something to detach.
            fParkedOn = std::move(sink);
        } catch (...) {
            // Not raised: the output stays parked with fParkedOn null, and the retry below is
            // still armed.
            Instance()->GetSystemLog()->Log(
                lcError,
                u"Output %1 cannot run on the no-audio output, its sources stand still: %2"_s.arg(
                    DeviceText(), CurrentExceptionText()));
        }
    }
    // Also runs after each failed restart, as Unpark comes back through Park, so a family may see
    // several DoDeviceParked calls with no DoDeviceStarted between.
    DoDeviceParked();
    fRetry->Arm(fSettings.RetryIntervalMs);
}

void TEnginePhysicalOutput::Unpark()
{
    // The mixer leaves the no-audio output before the device starts, or both could pull from it at
    // once.
    if (fParkedOn) {
        if (TMixerChannel target = fParkedOn->GetHandle())
            target->removeChannel(fMixerChannel.get());
        fParkedOn = nullptr;
    }
    try {
        StartDevice();
    } catch (...) {
        const QString error = CurrentExceptionText();
        // Back onto the no-audio output; Park arms the next attempt.
        Park();
        // Periodic attempts would fill the log: only the first failure after each loss is told.
        if (!fRestartFailureTold) {
            fRestartFailureTold = true;
            Instance()->GetSystemLog()->Log(lcError,
                                            u"Output %1 reappeared, but restart failed: %2"_s.arg(DeviceText(), error));
        }
        return;
    }
    fRetry->Disarm();
    fState = TState::Playing;
    Instance()->GetSystemLog()->Log(lcInfo, u"Output %1 reappeared"_s.arg(DeviceText()));
    DoDeviceStarted();
}

void TEnginePhysicalOutput::CloseMixer()
{
    // Whatever runs the mixer, device or no-audio output, lets go of it first; the meter and the
    // sink built on it follow, and the mixer goes last.
    fRetry->Disarm();
    StopDevice();
    if (fParkedOn) {
        if (TMixerChannel target = fParkedOn->GetHandle())
            target->removeChannel(fMixerChannel.get());
        fParkedOn = nullptr;
    }
    fLevelInfo = nullptr;
    fAudioSink = nullptr;
    fMixerChannel.reset();
    fState = TState::Closed;
}

void TEnginePhysicalOutput::EnsureWatch()
{
    // Only a null result of an earlier try leads to another one, at the next opening from closed.
    if (fWatch)
        return;
    fWatch = WatchEnginePhysicalDevice(
        Instance(), fSettings, false, u"Output %1"_s.arg(DeviceText()),
        [this](const QString& iReason) { HandleLost(iReason); }, [this] { DeviceAvailable(); });
}

// While parked fDevice is null, so a notice passes the filter here and is stopped by the state
// check in DeviceLost.
void TEnginePhysicalOutput::HandleLost(const QString& iReason)
{
    TUpdateScope scope(*this);
    // A notice about the stream of an earlier opening (or, for the default output, of another
    // device) finds the running device without a failure and is no reason to stop it. The
    // silent device never fails on its own: its notices stand for a loss (tests, simulations)
    // and are taken as they come.
    if (fDevice && fSettings.Backend != sendalon::audio::DeviceBackend::Silent && fDevice->failure().isEmpty())
        return;
    DeviceLost(iReason);
}

QString TEnginePhysicalOutput::DeviceText() const { return EnginePhysicalDeviceText(fSettings); }
