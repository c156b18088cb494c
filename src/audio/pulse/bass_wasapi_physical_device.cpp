/*
 * Turns an endpoint of the sound server into an engine device with its own settings, and keeps its
 * users supplied while the endpoint comes and goes. The base class reads the settings once on
 * construction, and EndpointSettings turns them into what the engine's output or input needs.
 * Notices enter through WASAPINotify and reach the virtual enable and disable handlers, which the
 * playback device passes to its engine base. The record device handles them itself: recording runs
 * through a feed channel into its mixer, which the no-audio output pulls in real time. The use
 * count decides when that chain is built and torn down, under the object's update scope.
 */
#include "audio/pulse/bass_wasapi_physical_device.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "audio/source/bass_level_info.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/split.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kBassPart = u"bass"_s;

// The period and buffer of section "General" ("UpdatePeriod", "DeviceBuffer"; a buffer of 0 is
// not set); the engine's defaults when the instance has no audio module.
std::pair<int, int> GeneralDeviceTiming(IInstanceData* iInstance)
{
    // Without the module both values are 0, which the constructor reads as "not set": the buffer
    // becomes 50 ms and the period stays 0.
    try {
        Ref<IBassAudioModule> module = GetBassAudioModule(iInstance);
        return {module->GetDevicePeriodMs(), module->GetDeviceBufferMs()};
    } catch (...) {
        return {0, 0};
    }
}
const QString kMonitorSuffix = u".monitor"_s;
const QString kPulsePrefix = u"pulse:"_s;

}  // namespace

QString TWASAPIEndpointInfo::EngineID() const { return kPulsePrefix + ID; }

bool IsMonitorSourceID(const QString& iEngineID)
{
    // The size must exceed both parts together, so a name has to stand between them:
    // "pulse:x.monitor" passes, "pulse:.monitor" does not.
    return iEngineID.startsWith(kPulsePrefix) && iEngineID.endsWith(kMonitorSuffix)
        && iEngineID.size() > kPulsePrefix.size() + kMonitorSuffix.size();
}

QString MonitoredSinkID(const QString& iEngineID)
{
    // Only the suffix goes and the prefix stays, so the result compares directly with a sink's
    // engine ID: "pulse:x.monitor" gives "pulse:x". Anything but a monitor gives an empty string.
    return IsMonitorSourceID(iEngineID) ? iEngineID.chopped(kMonitorSuffix.size()) : QString();
}

TWASAPIEndpointInfo WASAPIEndpointFromDevice(const sendalon::audio::DeviceInfo& iDevice, int iSampleRate,
                                             const QString& iLoopbackOf)
{
    TWASAPIEndpointInfo info;
    // The ID is kept without the prefix because EngineID() puts it back and the configuration
    // section is named after the bare server name.
    info.ID = iDevice.id.startsWith(kPulsePrefix) ? iDevice.id.mid(kPulsePrefix.size()) : iDevice.id;
    info.Flags = TWASAPIEndpointInfo::ENABLED;
    if (iDevice.isDefault)
        info.Flags |= TWASAPIEndpointInfo::DEFAULT;
    // The loopback flag is set on inputs only, so an output whose name happens to end in
    // ".monitor" stays a plain output.
    if (iDevice.isInput) {
        info.Flags |= TWASAPIEndpointInfo::INPUT;
        if (IsMonitorSourceID(iDevice.id))
            info.Flags |= TWASAPIEndpointInfo::LOOPBACK;
    }
    // A loopback is named after the output it listens to, when that one is known.
    info.Name = (info.Flags & TWASAPIEndpointInfo::LOOPBACK) && !iLoopbackOf.isEmpty() ? iLoopbackOf : iDevice.name;
    // An endpoint without a description still gets a readable name, its ID.
    if (info.Name.isEmpty())
        info.Name = info.ID;
    info.MixFreq = iSampleRate > 0 ? iSampleRate : 48000;
    // At least one channel, even when the device list reports 0.
    info.MixChans = std::max(iDevice.maxChannels, 1);
    return info;
}

// ---------------------------------------------------------------------------------------------
// TBaseBassWASAPIPhysicalDevice

TBaseBassWASAPIPhysicalDevice::TBaseBassWASAPIPhysicalDevice(IInstanceData* iInstance, int iDeviceIndex,
                                                             const TWASAPIEndpointInfo& iInfo, bool iInput)
    : fConfigSection((iInput ? u"WASAPI Record Device %1"_s : u"WASAPI Playback Device %1"_s).arg(iInfo.ID)),
      fDeviceIndex(iDeviceIndex),
      fDeviceID(iInfo.ID)
{
    IConfiguration* config = iInstance->GetConfig();
    fMode = TEnum<TWASAPIMode>::FromKey(config->ReadString(kBassPart, fConfigSection, u"Mode"_s, {}), wmShared, true);
    // The endpoint's own rate and channel count are only the defaults here. They are stored as
    // read; EndpointSettings and AcquireRecordDevice raise values below 1.
    fSampleRate = config->ReadInteger(kBassPart, fConfigSection, u"SampleRate"_s, iInfo.MixFreq);
    fChannels = config->ReadInteger(kBassPart, fConfigSection, u"Channels"_s, iInfo.MixChans);
    // The endpoint's own values first, then the station's of section "General".
    const auto [generalPeriod, generalBuffer] = GeneralDeviceTiming(iInstance);
    // Three steps: the endpoint's own key, then the value of section "General", then 50 ms. With
    // 80 in "General" and no key of its own, the endpoint gets 80.
    fBufferSize = config->ReadInteger(kBassPart, fConfigSection, u"BufferSize"_s, generalBuffer > 0 ? generalBuffer : 50);
    fUpdatePeriod = config->ReadInteger(kBassPart, fConfigSection, u"UpdatePeriod"_s, generalPeriod);
    // Each option is its own on/off key, named by the enum's key text, so a new enum value is read
    // here without further code.
    for (int i = 0; i < EnumValueCount<TWASAPIOption>; ++i) {
        const auto option = TEnum<TWASAPIOption>::FromOrd(i);
        if (config->ReadOnOff(kBassPart, fConfigSection, TEnum<TWASAPIOption>::ToKey(option), false))
            fOptions.Include(option);
    }
    // Fills the name and the shared format, which the derived constructors already need when they
    // build their engine settings.
    UpdateWASAPIInfo(iInfo);
}

QString TBaseBassWASAPIPhysicalDevice::GetDeviceName()
{
    std::lock_guard lock(fInfoMutex);
    return fDeviceName;
}

int TBaseBassWASAPIPhysicalDevice::GetSharedSampleRate()
{
    std::lock_guard lock(fInfoMutex);
    return fSharedSampleRate;
}

int TBaseBassWASAPIPhysicalDevice::GetSharedChannels()
{
    std::lock_guard lock(fInfoMutex);
    return fSharedChannels;
}

int TBaseBassWASAPIPhysicalDevice::GetEffectiveSampleRate()
{
    // The mode and the configured rate are fixed after construction and need no lock; the shared
    // rate can change with UpdateWASAPIInfo and is read through its locking getter.
    return fMode == wmExclusive ? fSampleRate : GetSharedSampleRate();
}

int TBaseBassWASAPIPhysicalDevice::GetEffectiveChannels()
{
    return fMode == wmExclusive ? fChannels : GetSharedChannels();
}

void TBaseBassWASAPIPhysicalDevice::UpdateWASAPIInfo(const TWASAPIEndpointInfo& iInfo)
{
    // One lock covers all three values, because the notification thread may write them while other
    // threads read.
    std::lock_guard lock(fInfoMutex);
    fDeviceName = (iInfo.Flags & TWASAPIEndpointInfo::LOOPBACK) ? u"Loopback: "_s + iInfo.Name : iInfo.Name;
    fSharedSampleRate = iInfo.MixFreq;
    fSharedChannels = iInfo.MixChans;
}

QString TBaseBassWASAPIPhysicalDevice::GetSummary()
{
    // The rate and channels shown are the configured ones; in shared mode the device runs at the
    // endpoint's format instead.
    return u"%1, Mode=%2, SampleRate=%3, Channels=%4, BufferSize=%5, Options=%6"_s.arg(GetDeviceName())
        .arg(TEnum<TWASAPIMode>::ToKey(fMode))
        .arg(fSampleRate)
        .arg(fChannels)
        .arg(fBufferSize)
        .arg(TEnumSet<TWASAPIOptions>::ToString(fOptions));
}

void TBaseBassWASAPIPhysicalDevice::WASAPINotify(int iNotify)
{
    try {
        switch (iNotify) {
        case NOTIFY_ENABLED:
            DoDeviceEnabled();
            break;
        case NOTIFY_DISABLED:
            DoDeviceDisabled(u"the endpoint was removed"_s);
            break;
        case NOTIFY_FAILED:
            DoDeviceDisabled(u"the endpoint failed"_s);
            break;
        // The codes for a new default output or input end here, as they do not change the state of
        // an endpoint.
        default:
            break;
        }
    } catch (...) {
        // The notification thread must go on with the next notice; the devices log their own
        // failures, so nothing is lost by dropping what escaped.
    }
}

int TBaseBassWASAPIPhysicalDevice::BufferMs() const
{
    // The larger value wins: with a backend minimum of 100 ms, a configured 50 gives 100 and a
    // configured 200 stays 200.
    return std::max(fBufferSize, sendalon::audio::GetDeviceBackendSettings().pulseLatencyMs);
}

namespace {

// The product is formed in 64 bits, as 32 would overflow from about 44.7 seconds at 48000 Hz. 50
// ms at 48000 Hz give 2400 frames; 0 or less gives 0, which leaves the choice to the engine.
int FramesOfMs(int iMs, int iRate) { return iMs > 0 ? int(std::int64_t(iMs) * iRate / 1000) : 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBassWASAPIPhysicalPlaybackDevice

namespace {

// The engine's settings of an endpoint, for its playback and its record device alike.
TEnginePhysicalDeviceSettings EndpointSettings(TBaseBassWASAPIPhysicalDevice& iDevice, int iBufferMs,
                                               const TWASAPIEndpointInfo& iInfo)
{
    TEnginePhysicalDeviceSettings settings;
    settings.Backend = sendalon::audio::DeviceBackend::Pulse;
    settings.DeviceID = iInfo.EngineID();
    settings.DeviceName = iDevice.GetDeviceName();
    // Set before the period and the buffer, which are converted to frames with this rate.
    settings.SampleRate = std::max(iDevice.GetEffectiveSampleRate(), 1);
    settings.Channels = std::max(iDevice.GetEffectiveChannels(), 1);
    settings.PeriodFrames = FramesOfMs(iDevice.GetUpdatePeriod(), settings.SampleRate);
    settings.BufferFrames = FramesOfMs(iBufferMs, settings.SampleRate);
    return settings;
}

}  // namespace

// The settings base is declared first in the class and so is constructed first; EndpointSettings
// and BufferMs() rely on that when they read *this for the second base.
TBassWASAPIPhysicalPlaybackDevice::TBassWASAPIPhysicalPlaybackDevice(IInstanceData* iInstance, int iDeviceIndex,
                                                                     const TWASAPIEndpointInfo& iInfo,
                                                                     Ref<IAudioSinkProvider> iNoAudio)
    : TBaseBassWASAPIPhysicalDevice(iInstance, iDeviceIndex, iInfo, false),
      TEnginePhysicalOutput(iInstance, EndpointSettings(*this, BufferMs(), iInfo), std::move(iNoAudio))
{ }

void TBassWASAPIPhysicalPlaybackDevice::DoDeviceEnabled()
{
    // Only a device in use that lost its endpoint starts again; nobody's device stays closed.
    DeviceAvailable();
}

void TBassWASAPIPhysicalPlaybackDevice::DoDeviceDisabled(const QString& iReason) { DeviceLost(iReason); }

// ---------------------------------------------------------------------------------------------
// TBassWASAPIPhysicalRecordDevice

TBassWASAPIPhysicalRecordDevice::TBassWASAPIPhysicalRecordDevice(IInstanceData* iInstance, int iDeviceIndex,
                                                                 const TWASAPIEndpointInfo& iInfo,
                                                                 Ref<IAudioSinkProvider> iNoAudio)
    : TBaseBassWASAPIPhysicalDevice(iInstance, iDeviceIndex, iInfo, true),
      TUpdateObject(iInstance),
      fLoopback((iInfo.Flags & TWASAPIEndpointInfo::LOOPBACK) != 0),
      fEndpoint(Create<TEnginePhysicalInput>(iInstance, EndpointSettings(*this, BufferMs(), iInfo))),
      fNoAudio(std::move(iNoAudio))
{ }

// Also right for a device that was never opened: each step of CloseDevice copes with what is not
// there.
TBassWASAPIPhysicalRecordDevice::~TBassWASAPIPhysicalRecordDevice() { CloseDevice(); }

TAudioChannel TBassWASAPIPhysicalRecordDevice::AcquireRecordDevice()
{
    TUpdateScope scope(*this);
    // Only the first user builds the chain; later ones get the same mixer and just raise the
    // count.
    if (fUseCount == 0) {
        try {
            sendalon::audio::Engine& engine = GetBassAudioModule(Instance())->GetEngine();
            const sendalon::audio::StreamFormat format {std::max(GetEffectiveSampleRate(), 1),
                                                        std::max(GetEffectiveChannels(), 1)};
            try {
                // The mixer must not end with its sources, because the feed is taken out whenever
                // the endpoint goes while clients keep reading. A throw here leaves the channel
                // null, so both kinds of failure are reported by the check below.
                fMixerChannel = engine.createMixer(format, sendalon::audio::MixerOptions {.endsWithSources = false});
            } catch (const std::exception&) { }
            if (!fMixerChannel)
                sendalon::audio::RaiseBassError(u"createMixer"_s);
            // The no-audio output pulls this split rather than the mixer itself, which is handed
            // to the clients.
            fSplitChannel = engine.createSplitChannel(fMixerChannel);
            if (!fSplitChannel)
                sendalon::audio::RaiseBassError(u"createSplitChannel"_s);
            fNoAudioMixer = OpenWASAPINoAudio(Instance(), fNoAudio);
            const TMixerChannel noAudio = fNoAudioMixer ? fNoAudioMixer->GetHandle() : nullptr;
            if (!noAudio)
                throw EBassAudio(u"Input %1 cannot run without the no-audio output"_s.arg(GetDeviceName()));
            if (!AddWASAPISilently(noAudio, fSplitChannel))
                sendalon::audio::RaiseBassError(u"addChannel"_s);
            // Comes last, since it adds the feed to a mixer that must already exist.
            StartEndpoint();
        } catch (...) {
            // Undoes whatever part was built. The count is still 0, so the next acquisition starts
            // from scratch.
            CloseDevice();
            throw;
        }
    }
    ++fUseCount;
    return fMixerChannel;
}

void TBassWASAPIPhysicalRecordDevice::ReleaseRecordDevice()
{
    TUpdateScope scope(*this);
    // Checked before the decrement, so a surplus release leaves the count at 0 and does not
    // disturb later users.
    if (fUseCount <= 0)
        throw Exception(u"Assertion failed: input %1 released more often than acquired"_s.arg(GetDeviceName()));
    if (--fUseCount == 0)
        CloseDevice();
}

Ref<ILevelInfo> TBassWASAPIPhysicalRecordDevice::GetLevelInfo()
{
    TUpdateScope scope(*this);
    // Null while nobody uses the device. The meter is bound to the current mixer, so CloseDevice
    // drops it and the next use makes a new one.
    if (!fLevelInfo && fMixerChannel)
        fLevelInfo = Create<TBassLevelInfo>(Instance(), fMixerChannel, TEnginePhysicalInput::LEVEL_METER_PRIORITY);
    return fLevelInfo;
}

int TBassWASAPIPhysicalRecordDevice::GetUseCount() { return ReadField(fUseCount); }

bool TBassWASAPIPhysicalRecordDevice::IsRecording()
{
    TReadScope scope(*this);
    return fUseCount > 0;
}

bool TBassWASAPIPhysicalRecordDevice::IsEndpointStarted() { return ReadField(fDeviceStarted); }

void TBassWASAPIPhysicalRecordDevice::DoDeviceEnabled()
{
    TUpdateScope scope(*this);
    // Nothing to do for a device nobody uses or one whose endpoint already runs; a repeated notice
    // would otherwise acquire the endpoint twice.
    if (!fMixerChannel || fDeviceStarted)
        return;
    try {
        StartEndpoint();
        Instance()->GetSystemLog()->Log(lcInfo, TranslateText("WASAPI device %1 reappeared").arg(GetDeviceName()));
    } catch (...) {
        // The device stays open on silence and fDeviceStarted stays false, so the next enabled
        // notice tries again.
        Instance()->GetSystemLog()->Log(lcError,
                                        TranslateText("WASAPI device %1 reappeared, but restart failed: %2")
                                            .arg(GetDeviceName(), CurrentExceptionText()));
    }
}

void TBassWASAPIPhysicalRecordDevice::DoDeviceDisabled(const QString& iReason)
{
    Q_UNUSED(iReason);
    TUpdateScope scope(*this);
    // A second notice for the same loss stops here, so it is logged once.
    if (!fMixerChannel || !fDeviceStarted)
        return;
    // Only the feed goes. The mixer, its split and the use count stay, which keeps the clients'
    // channels valid.
    StopEndpoint();
    Instance()->GetSystemLog()->Log(
        lcError, TranslateText("WASAPI device %1 disappeared, audio is disabled").arg(GetDeviceName()));
}

void TBassWASAPIPhysicalRecordDevice::StartEndpoint()
{
    // Holds one use of the engine input, given back by StopEndpoint or, on failure, by the handler
    // below.
    const TAudioChannel recorded = fEndpoint->AcquireRecordDevice();
    try {
        fFeedChannel = MakeWASAPIRecordFeed(GetBassAudioModule(Instance())->GetEngine(), recorded);
        sendalon::audio::MixerChannelOptions options;
        // Set only when the channel counts differ, for example a mono recording into a stereo
        // mixer.
        options.downmix = fFeedChannel->format().channels != fMixerChannel->format().channels;
        if (!fMixerChannel->addChannel(fFeedChannel, options))
            sendalon::audio::RaiseBassError(u"addChannel"_s);
    } catch (...) {
        fFeedChannel.reset();
        fEndpoint->ReleaseRecordDevice();
        throw;
    }
    // Set only once the feed is in the mixer, so StopEndpoint finds something to remove whenever
    // the flag is true.
    fDeviceStarted = true;
}

void TBassWASAPIPhysicalRecordDevice::StopEndpoint()
{
    if (!fDeviceStarted)
        return;
    // The feed leaves the mixer before the recording behind it is released, so the mixer no longer
    // pulls from it.
    fMixerChannel->removeChannel(fFeedChannel.get());
    fFeedChannel.reset();
    fDeviceStarted = false;
    // The state is already reset, and a failing release must not keep CloseDevice, which the
    // destructor also runs, from finishing.
    try {
        fEndpoint->ReleaseRecordDevice();
    } catch (...) { }
}

void TBassWASAPIPhysicalRecordDevice::CloseDevice()
{
    // StopEndpoint needs the mixer to take the feed out, so the mixer is let go last.
    StopEndpoint();
    DetachWASAPINoAudio(fNoAudioMixer, fSplitChannel);
    fLevelInfo = nullptr;
    fMixerChannel.reset();
}

// ---------------------------------------------------------------------------------------------

Ref<IAudioSink> OpenWASAPINoAudio(IInstanceData* iInstance, const Ref<IAudioSinkProvider>& iNoAudio)
{
    // A failure becomes null here, and the caller decides what that means: AcquireRecordDevice
    // refuses to run without a sink.
    try {
        if (iNoAudio)
            return iNoAudio->Open();
        return GetBassAudioModule(iInstance)->GetNoAudioMixer();
    } catch (...) {
        return {};
    }
}

bool AddWASAPISilently(const TMixerChannel& iTarget, const TAudioChannel& iChannel)
{
    sendalon::audio::MixerChannelOptions options;
    // One gain per pair of target and source channel, all zero: stereo into stereo takes four.
    options.matrix.assign(std::size_t(iTarget->format().channels) * std::size_t(iChannel->format().channels), 0.0f);
    return iTarget->addChannel(iChannel, options);
}

void DetachWASAPINoAudio(Ref<IAudioSink>& ioNoAudio, TAudioChannel& ioSplit)
{
    // The split is removed only if the sink still has a mixer, but both references are cleared in
    // any case, so a second call does nothing.
    if (ioNoAudio && ioSplit)
        if (const TMixerChannel noAudio = ioNoAudio->GetHandle())
            noAudio->removeChannel(ioSplit.get());
    ioNoAudio = nullptr;
    ioSplit.reset();
}

TAudioChannel MakeWASAPIRecordFeed(sendalon::audio::Engine& iEngine, const TAudioChannel& iRecorded)
{
    std::shared_ptr<sendalon::audio::SplitChannel> split = iEngine.createSplitChannel(iRecorded, {}, true);
    if (!split)
        sendalon::audio::RaiseBassError(u"createSplitChannel"_s);
    const sendalon::audio::StreamFormat format = split->format();
    // At 48000 Hz the lead is 4800 frames; the lower bound of 1 keeps it from vanishing at tiny
    // rates.
    const std::int64_t lead = std::max<std::int64_t>(std::int64_t(format.sampleRate) * WASAPI_RECORD_LEAD_MS / 1000, 1);
    // Far beyond what the reader's bursts explain (it may take a few periods at once) and well
    // within what the split keeps.
    const std::int64_t cutAfter = std::int64_t(format.sampleRate) * WASAPI_RECORD_DRIFT_MS / 1000;
    // The lambda holds the split, which therefore lives as long as the channel's callback.
    // "primed" is kept from one pull to the next and tells whether the lead has been built up.
    auto channel = iEngine.createCallbackChannel(
        format, [split, lead, cutAfter, primed = false](float* oFrames, std::int64_t iFrames) mutable {
            const std::size_t channels = std::size_t(split->format().channels);
            std::int64_t got = 0;
            // Waits for the lead plus this pull, so the full lead remains after reading: a pull of
            // 480 frames at 48000 Hz starts at 5280 available and leaves 4800.
            if (!primed && split->available() >= lead + iFrames)
                primed = true;
            if (primed) {
                // With the same numbers the cut comes above 53280 available frames and goes back
                // to 5280, so this pull again leaves the normal lead.
                if (split->available() > lead + cutAfter + iFrames)
                    split->reset(lead + iFrames);
                got = split->read(oFrames, iFrames);
                // The reader has used up the lead. What was read is still played, and the
                // following pulls are silent until the lead is there again.
                if (got < iFrames)
                    primed = false;
            }
            // Offsets count samples, so frames are multiplied by channels. While not primed, got
            // is 0 and the whole block becomes silence.
            std::fill(oFrames + std::size_t(got) * channels, oFrames + std::size_t(iFrames) * channels, 0.0f);
            // Never fewer than asked: that would end the channel.
            return iFrames;
        });
    if (!channel)
        sendalon::audio::RaiseBassError(u"createCallbackChannel"_s);
    return channel;
}
