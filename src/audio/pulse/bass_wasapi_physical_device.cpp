#include "audio/pulse/bass_wasapi_physical_device.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "platform/audio/devices/device_registry.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kBassPart = u"bass"_s;
const QString kMonitorSuffix = u".monitor"_s;
const QString kPulsePrefix = u"pulse:"_s;

}  // namespace

QString TWASAPIEndpointInfo::EngineID() const { return kPulsePrefix + ID; }

bool IsMonitorSourceID(const QString& iEngineID)
{
    return iEngineID.startsWith(kPulsePrefix) && iEngineID.endsWith(kMonitorSuffix)
        && iEngineID.size() > kPulsePrefix.size() + kMonitorSuffix.size();
}

QString MonitoredSinkID(const QString& iEngineID)
{
    return IsMonitorSourceID(iEngineID) ? iEngineID.chopped(kMonitorSuffix.size()) : QString();
}

TWASAPIEndpointInfo WASAPIEndpointFromDevice(const sendalon::audio::DeviceInfo& iDevice, int iSampleRate,
                                             const QString& iLoopbackOf)
{
    TWASAPIEndpointInfo info;
    info.ID = iDevice.id.startsWith(kPulsePrefix) ? iDevice.id.mid(kPulsePrefix.size()) : iDevice.id;
    info.Flags = TWASAPIEndpointInfo::ENABLED;
    if (iDevice.isDefault)
        info.Flags |= TWASAPIEndpointInfo::DEFAULT;
    if (iDevice.isInput) {
        info.Flags |= TWASAPIEndpointInfo::INPUT;
        if (IsMonitorSourceID(iDevice.id))
            info.Flags |= TWASAPIEndpointInfo::LOOPBACK;
    }
    // A loopback is named after the output it listens to, when that one is known.
    info.Name = (info.Flags & TWASAPIEndpointInfo::LOOPBACK) && !iLoopbackOf.isEmpty() ? iLoopbackOf : iDevice.name;
    if (info.Name.isEmpty())
        info.Name = info.ID;
    info.MixFreq = iSampleRate > 0 ? iSampleRate : 48000;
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
    fSampleRate = config->ReadInteger(kBassPart, fConfigSection, u"SampleRate"_s, iInfo.MixFreq);
    fChannels = config->ReadInteger(kBassPart, fConfigSection, u"Channels"_s, iInfo.MixChans);
    fBufferSize = config->ReadInteger(kBassPart, fConfigSection, u"BufferSize"_s, 50);
    fUpdatePeriod = config->ReadInteger(kBassPart, fConfigSection, u"UpdatePeriod"_s, 0);
    for (int i = 0; i < EnumValueCount<TWASAPIOption>; ++i) {
        const auto option = TEnum<TWASAPIOption>::FromOrd(i);
        if (config->ReadOnOff(kBassPart, fConfigSection, TEnum<TWASAPIOption>::ToKey(option), false))
            fOptions.Include(option);
    }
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
    return fMode == wmExclusive ? fSampleRate : GetSharedSampleRate();
}

int TBaseBassWASAPIPhysicalDevice::GetEffectiveChannels()
{
    return fMode == wmExclusive ? fChannels : GetSharedChannels();
}

void TBaseBassWASAPIPhysicalDevice::UpdateWASAPIInfo(const TWASAPIEndpointInfo& iInfo)
{
    std::lock_guard lock(fInfoMutex);
    fDeviceName = (iInfo.Flags & TWASAPIEndpointInfo::LOOPBACK) ? u"Loopback: "_s + iInfo.Name : iInfo.Name;
    fSharedSampleRate = iInfo.MixFreq;
    fSharedChannels = iInfo.MixChans;
}

QString TBaseBassWASAPIPhysicalDevice::GetSummary()
{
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
    return std::max(fBufferSize, sendalon::audio::GetDeviceBackendSettings().pulseLatencyMs);
}

namespace {

int FramesOfMs(int iMs, int iRate) { return iMs > 0 ? int(std::int64_t(iMs) * iRate / 1000) : 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBassWASAPIPhysicalPlaybackDevice

namespace {

TEnginePhysicalOutputSettings OutputSettings(TBaseBassWASAPIPhysicalDevice& iDevice, int iBufferMs,
                                             const TWASAPIEndpointInfo& iInfo)
{
    TEnginePhysicalOutputSettings settings;
    settings.Backend = sendalon::audio::DeviceBackend::Pulse;
    settings.DeviceID = iInfo.EngineID();
    settings.DeviceName = iDevice.GetDeviceName();
    settings.SampleRate = std::max(iDevice.GetEffectiveSampleRate(), 1);
    settings.Channels = std::max(iDevice.GetEffectiveChannels(), 1);
    settings.PeriodFrames = FramesOfMs(iDevice.GetUpdatePeriod(), settings.SampleRate);
    settings.BufferFrames = FramesOfMs(iBufferMs, settings.SampleRate);
    return settings;
}

TEnginePhysicalInputSettings InputSettings(TBaseBassWASAPIPhysicalDevice& iDevice, int iBufferMs,
                                           const TWASAPIEndpointInfo& iInfo)
{
    TEnginePhysicalInputSettings settings;
    settings.Backend = sendalon::audio::DeviceBackend::Pulse;
    settings.DeviceID = iInfo.EngineID();
    settings.DeviceName = iDevice.GetDeviceName();
    settings.SampleRate = std::max(iDevice.GetEffectiveSampleRate(), 1);
    settings.Channels = std::max(iDevice.GetEffectiveChannels(), 1);
    settings.PeriodFrames = FramesOfMs(iDevice.GetUpdatePeriod(), settings.SampleRate);
    settings.BufferFrames = FramesOfMs(iBufferMs, settings.SampleRate);
    return settings;
}

}  // namespace

TBassWASAPIPhysicalPlaybackDevice::TBassWASAPIPhysicalPlaybackDevice(IInstanceData* iInstance, int iDeviceIndex,
                                                                     const TWASAPIEndpointInfo& iInfo,
                                                                     Ref<IAudioSinkProvider> iNoAudio)
    : TBaseBassWASAPIPhysicalDevice(iInstance, iDeviceIndex, iInfo, false),
      TEnginePhysicalOutput(iInstance, OutputSettings(*this, BufferMs(), iInfo), std::move(iNoAudio))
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
                                                                 const TWASAPIEndpointInfo& iInfo)
    : TBaseBassWASAPIPhysicalDevice(iInstance, iDeviceIndex, iInfo, true),
      TEnginePhysicalInput(iInstance, InputSettings(*this, BufferMs(), iInfo)),
      fLoopback((iInfo.Flags & TWASAPIEndpointInfo::LOOPBACK) != 0)
{ }

void TBassWASAPIPhysicalRecordDevice::DoDeviceEnabled()
{
    // The shared input has no restart of its own yet: its users get sound again once they all
    // let go of it and it opens anew.
    if (IsRecording())
        Instance()->GetSystemLog()->Log(
            lcInfo,
            TranslateText("WASAPI device %1 reappeared, recording resumes when it is opened again")
                .arg(GetDeviceName()));
}

void TBassWASAPIPhysicalRecordDevice::DoDeviceDisabled(const QString& iReason)
{
    Q_UNUSED(iReason);
    if (IsRecording())
        Instance()->GetSystemLog()->Log(
            lcError, TranslateText("WASAPI device %1 disappeared, audio is disabled").arg(GetDeviceName()));
}
