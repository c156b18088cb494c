#include "audio/physical/bass_native_physical_playback_device.h"

#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "audio/output/bass_playback_device.h"
#include "classes/enums/enum_conv.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/devices/alsa_device.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kBassPart = u"bass"_s;

// The period and buffer of section "General" ("UpdatePeriod", "DeviceBuffer"; a buffer of 0 is
// not set); the engine's defaults when the instance has no audio module.
std::pair<int, int> GeneralDeviceTiming(IInstanceData* iInstance)
{
    try {
        Ref<IBassAudioModule> module = GetBassAudioModule(iInstance);
        return {module->GetDevicePeriodMs(), module->GetDeviceBufferMs()};
    } catch (...) {
        return {TBassNativePhysicalPlaybackDevice::DEVICE_PERIOD_MS, 0};
    }
}

}  // namespace

struct TBassNativePhysicalPlaybackDevice::TConfig {
    TEnginePhysicalOutputSettings Settings;
    int MixerBufferSize = DEFAULT_MIXER_BUFFER_SIZE;
    int UpdatePeriod = DEVICE_PERIOD_MS;
    // The period section "General" asks for; UpdatePeriod is shorter when the buffer is.
    int WantedPeriod = DEVICE_PERIOD_MS;
    TBassNativePlaybackDeviceOptions Options;

    TConfig(IInstanceData* iInstance, int iDeviceIndex, const sendalon::audio::DeviceInfo& iDevice)
    {
        IConfiguration* config = iInstance->GetConfig();
        const QString section = u"Device %1"_s.arg(iDeviceIndex);
        const int systemRate = SystemSampleRate(iInstance);
        int sampleRate = config->ReadInteger(kBassPart, section, u"Samplerate"_s, systemRate);
        // 0 asks for the system rate; a negative rate could make no mixer either.
        if (sampleRate <= 0)
            sampleRate = systemRate;
        // The device's own buffer first, then the station's "DeviceBuffer", then ours.
        const auto [generalPeriod, generalBuffer] = GeneralDeviceTiming(iInstance);
        MixerBufferSize = config->ReadInteger(kBassPart, section, u"MixerBufferSize"_s,
                                              generalBuffer > 0 ? generalBuffer : DEFAULT_MIXER_BUFFER_SIZE);
        // A buffer of no length (or a negative one, which read as unsigned was a huge one) gives
        // no playable device: the default stands in.
        if (MixerBufferSize <= 0)
            MixerBufferSize = DEFAULT_MIXER_BUFFER_SIZE;
        // The buffer must hold more than one period; a short buffer shortens the period to half
        // of it, never to nothing.
        WantedPeriod = std::max(generalPeriod, 1);
        UpdatePeriod = MixerBufferSize > WantedPeriod ? WantedPeriod : std::max(MixerBufferSize / 2, 1);
        const TBassNativePlaybackDeviceOptions defaults {bnpdoSampleFloat};
        for (int ordinal = 0; ordinal < TBassNativePlaybackDeviceOptions::Count; ++ordinal) {
            const auto option = TEnum<TBassNativePlaybackDeviceOption>::FromOrd(ordinal);
            if (config->ReadOnOff(kBassPart, section, TEnum<TBassNativePlaybackDeviceOption>::ToKey(option),
                                  defaults.Contains(option)))
                Options.Include(option);
        }
        Settings.Backend = sendalon::audio::DeviceBackend::Alsa;
        Settings.DeviceID = iDevice.id;
        Settings.DeviceName = iDevice.name;
        Settings.SampleRate = sampleRate;
        Settings.Channels = iDevice.maxChannels;
        Settings.PeriodFrames = std::max(int(std::int64_t(sampleRate) * UpdatePeriod / 1000), 1);
        Settings.BufferFrames = std::max(int(std::int64_t(sampleRate) * MixerBufferSize / 1000), Settings.PeriodFrames);
    }
};

TBassNativePhysicalPlaybackDevice::TBassNativePhysicalPlaybackDevice(IInstanceData* iInstance, int iDeviceIndex,
                                                                     const sendalon::audio::DeviceInfo& iDevice,
                                                                     Ref<IAudioSinkProvider> iNoAudio)
    : TBassNativePhysicalPlaybackDevice(iInstance, iDeviceIndex, iDevice, std::move(iNoAudio),
                                        TConfig(iInstance, iDeviceIndex, iDevice))
{ }

TBassNativePhysicalPlaybackDevice::TBassNativePhysicalPlaybackDevice(IInstanceData* iInstance, int iDeviceIndex,
                                                                     const sendalon::audio::DeviceInfo& iDevice,
                                                                     Ref<IAudioSinkProvider> iNoAudio,
                                                                     const TConfig& iConfig)
    : TEnginePhysicalOutput(iInstance, iConfig.Settings, std::move(iNoAudio)),
      fDeviceIndex(iDeviceIndex),
      fDeviceName(iDevice.name),
      fMixerBufferSize(iConfig.MixerBufferSize),
      fUpdatePeriod(iConfig.UpdatePeriod),
      fWantedPeriod(iConfig.WantedPeriod),
      fOptions(iConfig.Options)
{
    // The device mixer is always float; the option decides what the card is fed: float when it
    // takes it (else the best integer format), or 16-bit integers only.
    const bool sampleFloat = fOptions.Contains(bnpdoSampleFloat);
    SetDeviceFactory([sampleFloat]() -> std::unique_ptr<sendalon::audio::OutputDevice> {
        auto device = std::make_unique<sendalon::audio::AlsaOutputDevice>();
        if (!sampleFloat)
            device->setSampleFormats({sendalon::audio::AlsaSampleFormat::Int16});
        return device;
    });
}

QString TBassNativePhysicalPlaybackDevice::GetSummary() const
{
    return u"%1, SampleRate=%2, MixerBufferSize=%3, Options=%4"_s.arg(fDeviceName)
        .arg(GetSettings().SampleRate)
        .arg(fMixerBufferSize)
        .arg(TEnumSet<TBassNativePlaybackDeviceOptions>::ToString(fOptions));
}

QStringList TBassNativePhysicalPlaybackDevice::GetLogicalDeviceIDs()
{
    TReadScope scope(*this);
    return fLogicalDeviceIDs;
}

TMixerChannel TBassNativePhysicalPlaybackDevice::AcquirePlaybackDevice()
{
    TUpdateScope scope(*this);
    if (GetUseCount() == 0 && fUpdatePeriod < fWantedPeriod)
        Instance()->GetSystemLog()->Log(
            lcWarning,
            u"Update period (%1) is too large for buffer size (%2) for device (%3) - decreasing"_s.arg(fWantedPeriod)
                .arg(fMixerBufferSize)
                .arg(fDeviceIndex));
    return TEnginePhysicalOutput::AcquirePlaybackDevice();
}

void TBassNativePhysicalPlaybackDevice::RegisterLogicalDevices()
{
    // Not under this output's lock: the list and the logical devices are locked while they are
    // made and added, and a logical device's lock comes before its output's.
    try {
        auto* instance = dynamic_cast<TInstanceData*>(Instance());
        IPlaybackDeviceList* list = instance ? instance->GetPlaybackDevices() : nullptr;
        if (!list)
            throw Exception(u"the instance has no playback device list"_s);
        const QString summary = GetSummary();
        const int speakers = GetSettings().Channels;
        auto add = [&](int iOffset, int iChannels, const QString& iID, const QString& iDisplayName) {
            Ref<TBassPlaybackDevice> device = Create<TBassPlaybackDevice>(
                Instance(), Ref<IAudioSinkProvider>(this), iOffset, iChannels, 1, BASS_NATIVE_DEVICE_CLASS, iID,
                iDisplayName, summary, DEVICE_SORTORDER_NATIVE);
            list->Add(device.get());
            TUpdateScope scope(*this);
            fLogicalDeviceIDs << iID;
        };
        const QString id = u"%1:%2"_s.arg(BASS_NATIVE_DEVICE_CLASS).arg(fDeviceIndex);
        if (speakers <= 2) {
            add(0, speakers, id, u"%1: %2"_s.arg(BASS_NATIVE_AUDIO_NAME, fDeviceName));
        } else {
            // An odd last channel has no pair of its own; the multichannel device reaches it.
            for (int k = 0; k < speakers / 2; ++k)
                add(2 * k, 2, u"%1:%2/%3"_s.arg(id).arg(2 * k + 1).arg(2 * k + 2),
                    u"%1: %2 (%3/%4)"_s.arg(BASS_NATIVE_AUDIO_NAME, fDeviceName).arg(2 * k + 1).arg(2 * k + 2));
            if (fOptions.Contains(bnpdoEnableMultichannelDevice))
                add(0, speakers, id, u"%1: %2 (multichannel)"_s.arg(BASS_NATIVE_AUDIO_NAME, fDeviceName));
        }
    } catch (...) {
        Instance()->GetSystemLog()->Log(
            lcError, u"Initializing audio device %1 failed: %2"_s.arg(fDeviceIndex).arg(CurrentExceptionText()));
    }
}
