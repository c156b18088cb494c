/*
 * Builds one ALSA capture device from its configuration section and offers it to the instance as
 * one logical input. TConfig reads the settings before the base class is constructed, the private
 * constructor passes them on and installs the factory that makes the engine device, and
 * RegisterLogicalDevices, called by the manager once the object exists, adds the logical input to
 * the record device list.
 */
#include "audio/physical/bass_native_physical_record_device.h"

#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "audio/input/bass_record_device.h"
#include "classes/enums/enum_conv.h"
#include "platform/audio/devices/alsa_device.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kBassPart = u"bass"_s;

}  // namespace

struct TBassNativePhysicalRecordDevice::TConfig {
    TEnginePhysicalInputSettings Settings;
    TBassNativeRecordDeviceOptions Options;

    TConfig(IInstanceData* iInstance, int iDevice, const sendalon::audio::DeviceInfo& iInfo)
    {
        IConfiguration* config = iInstance->GetConfig();
        const QString section = u"Record Device %1"_s.arg(iDevice);
        const int systemRate = SystemSampleRate(iInstance);
        int sampleRate = config->ReadInteger(kBassPart, section, u"Samplerate"_s, systemRate);
        if (sampleRate <= 0)
            sampleRate = systemRate;
        // A mono card records one channel unless told otherwise: two would give a logical input
        // whose second channel the card never delivers.
        const int channels = config->ReadInteger(kBassPart, section, u"Channels"_s,
                                                 iInfo.maxChannels > 0 ? std::min(2, iInfo.maxChannels) : 2);
        // An option without a stored key takes its value from here, so only SampleFloat starts
        // switched on.
        const TBassNativeRecordDeviceOptions defaults {bnrdoSampleFloat};
        for (int ordinal = 0; ordinal < TBassNativeRecordDeviceOptions::Count; ++ordinal) {
            const auto option = TEnum<TBassNativeRecordDeviceOption>::FromOrd(ordinal);
            if (config->ReadOnOff(kBassPart, section, TEnum<TBassNativeRecordDeviceOption>::ToKey(option),
                                  defaults.Contains(option)))
                Options.Include(option);
        }
        Settings.Backend = sendalon::audio::DeviceBackend::Alsa;
        Settings.DeviceID = iInfo.id;
        Settings.DeviceName = iInfo.name;
        Settings.SampleRate = sampleRate;
        Settings.Channels = channels;
    }
};

// The temporary TConfig lives until the delegated constructor returns, so one reading of the
// settings serves the base class and the members alike.
TBassNativePhysicalRecordDevice::TBassNativePhysicalRecordDevice(IInstanceData* iInstance, int iDevice,
                                                                 const sendalon::audio::DeviceInfo& iInfo)
    : TBassNativePhysicalRecordDevice(iInstance, iDevice, TConfig(iInstance, iDevice, iInfo))
{ }

// fSampleFormat is worked out from fOptions, so fOptions must stay declared before it in the
// class.
TBassNativePhysicalRecordDevice::TBassNativePhysicalRecordDevice(IInstanceData* iInstance, int iDevice,
                                                                 const TConfig& iConfig)
    : TEnginePhysicalInput(iInstance, iConfig.Settings),
      fDevice(iDevice),
      fOptions(iConfig.Options),
      fSampleFormat(fOptions.Contains(bnrdoSampleFloat) ? TSampleFormat::sfFloat : TSampleFormat::sf16bit)
{
    const bool sampleFloat = fOptions.Contains(bnrdoSampleFloat);
    SetDeviceFactory([sampleFloat]() -> std::unique_ptr<sendalon::audio::InputDevice> {
        auto device = std::make_unique<sendalon::audio::AlsaInputDevice>();
        if (!sampleFloat)
            device->setSampleFormats({sendalon::audio::AlsaSampleFormat::Int16});
        return device;
    });
}

QString TBassNativePhysicalRecordDevice::GetSummary() const
{
    // Both texts go in with a single arg call, so a percent sign and digit in a card's name is not
    // taken for a placeholder.
    return u"%1, Options=%2"_s.arg(GetSettings().DeviceName,
                                   TEnumSet<TBassNativeRecordDeviceOptions>::ToString(fOptions));
}

QString TBassNativePhysicalRecordDevice::GetLogicalDeviceID() const
{
    return u"%1:%2"_s.arg(BASS_NATIVE_DEVICE_CLASS).arg(fDevice);
}

void TBassNativePhysicalRecordDevice::RegisterLogicalDevices()
{
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    IRecordDeviceList* list = instance ? instance->GetRecordDevices() : nullptr;
    if (!list)
        throw Exception(u"the instance has no record device list"_s);
    // Offset 0 with the full channel count makes one input over the whole card; it is not split
    // into stereo pairs as a multichannel output is.
    Ref<TBassRecordDevice> device = Create<TBassRecordDevice>(
        Instance(), Ref<IRecordDeviceAccess>(this), 0, GetSettings().Channels, 1, true, BASS_NATIVE_DEVICE_CLASS,
        GetLogicalDeviceID(), u"%1: %2"_s.arg(BASS_NATIVE_AUDIO_NAME, GetSettings().DeviceName), GetSummary(),
        DEVICE_SORTORDER_NATIVE);
    list->Add(device.get());
}
