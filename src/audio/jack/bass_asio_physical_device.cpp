/*
 * Turns one JACK server into logical devices according to its configuration section. The
 * constructor reads the settings, stops there for an ignored device, and otherwise handles outputs
 * and then inputs: it reads the channel groups, makes one physical part for all the enabled
 * channels of that side and registers a logical device per group. The enabled channels, in group
 * order, are the part's own channels, so a logical device's offset is a position in that order and
 * not a port number. A bad group is logged and skipped while the rest go on. InitDevice and
 * FreeDevice keep a separate count and do not start or stop the parts.
 */
#include "audio/jack/bass_asio_physical_device.h"

#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "audio/input/bass_record_device.h"
#include "audio/jack/jack_port_map_device.h"
#include "audio/output/bass_playback_device.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/debug_output.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/engine/audio_toolbox.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kBassPart = u"bass"_s;

// Channel 2 becomes "Channel 3" when the list is too short or its entry is empty. The index must
// not be negative, as only the upper end is tested.
QString ChannelName(const QStringList& iNames, int iChannel)
{
    return iChannel < iNames.size() && !iNames[iChannel].isEmpty() ? iNames[iChannel]
                                                                   : u"Channel %1"_s.arg(iChannel + 1);
}

// An odd last channel is left out: five channels give {0, 1} and {2, 3}, and a single channel
// gives no group.
QList<QList<int>> StereoPairs(int iChannels)
{
    QList<QList<int>> groups;
    for (int i = 0; i < iChannels / 2; ++i)
        groups.append({2 * i, 2 * i + 1});
    return groups;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The parts

TBassASIOPhysicalOutput::TBassASIOPhysicalOutput(IInstanceData* iInstance, TEnginePhysicalOutputSettings iSettings,
                                                 int iPortCount, std::vector<int> iChannelPorts)
    : TEnginePhysicalOutput(iInstance, std::move(iSettings)), fPortNames(std::make_shared<TJackPortNames>())
{
    // The factory captures values and not this object. It keeps its own map and passes it on at
    // each call, so it can be called more than once. The port names are shared with the device it
    // makes, which is how GetPortNames sees them. The port count is the server's full number,
    // while the map holds only the enabled channels.
    SetDeviceFactory([ports = iPortCount, map = std::move(iChannelPorts), names = fPortNames] {
        return std::make_unique<TJackPortMapOutputDevice>(ports, map, names);
    });
}

QStringList TBassASIOPhysicalOutput::GetPortNames() const { return fPortNames->Get(); }

TBassASIOPhysicalInput::TBassASIOPhysicalInput(IInstanceData* iInstance, TEnginePhysicalInputSettings iSettings,
                                               int iPortCount, std::vector<int> iChannelPorts)
    : TEnginePhysicalInput(iInstance, std::move(iSettings)), fPortNames(std::make_shared<TJackPortNames>())
{
    // Set up as for the output, with the input's ports and map.
    SetDeviceFactory([ports = iPortCount, map = std::move(iChannelPorts), names = fPortNames] {
        return std::make_unique<TJackPortMapInputDevice>(ports, map, names);
    });
}

QStringList TBassASIOPhysicalInput::GetPortNames() const { return fPortNames->Get(); }

// ---------------------------------------------------------------------------------------------
// TBassASIOPhysicalDevice

TBassASIOPhysicalDevice::TBassASIOPhysicalDevice(IInstanceData* iInstance, int iDeviceIndex,
                                                 TBassASIODriverInfo iDriver)
    : TUpdateObject(iInstance), fDeviceIndex(iDeviceIndex), fDriver(std::move(iDriver))
{
    IConfiguration* config = iInstance->GetConfig();
    // The section goes by position in the driver list, so the settings belong to the index and not
    // to the server's name.
    const QString section = u"ASIO Device %1"_s.arg(iDeviceIndex);
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    // 48000 applies when the instance is of another type or has no positive system rate.
    const int systemRate = instance && instance->GetSystemSampleRate() > 0 ? instance->GetSystemSampleRate() : 48000;
    fSampleRate = config->ReadInteger(kBassPart, section, u"Samplerate"_s, systemRate);
    fBufferSize = config->ReadInteger(kBassPart, section, u"BufferSize"_s, 0);
    // The default is on, so a device without a configuration entry is ignored until the user
    // enables it.
    if (config->ReadOnOff(kBassPart, section, u"IgnoreDevice"_s, true))
        fOptions.Include(badoIgnoreDevice);
    if (config->ReadOnOff(kBassPart, section, u"SampleFloat"_s, true))
        fOptions.Include(badoSampleFloat);
    if (config->ReadOnOff(kBassPart, section, u"SeparateThread"_s, false))
        fOptions.Include(badoSeparateThread);
    fOutputChannelGroups = config->ReadString(kBassPart, section, u"OutputChannelGroups"_s, {});
    fInputChannelGroups = config->ReadString(kBassPart, section, u"InputChannelGroups"_s, {});

    fDeviceName = fDriver.Name.isEmpty() ? u"?"_s : fDriver.Name;
    if (fOptions.Contains(badoIgnoreDevice)) {
        // Nothing of the server is touched for a device the user has not switched on.
        fDeviceName += u" "_s + TranslateText("(ignored)");
        // Both parts stay null and no logical device is listed, yet the object exists, so the
        // manager can still report the device as disabled.
        fIsIgnored = true;
        return;
    }
    DebugOutput(u"Trying physical ASIO device: %1, %2"_s.arg(fDeviceName, fDriver.DriverName));
    // A bad rate is logged and replaced, not fatal. This comes before the summary and the parts,
    // which both use the corrected value.
    if (fSampleRate <= 0) {
        LogError(u"Invalid sample rate %1"_s.arg(fSampleRate));
        fSampleRate = systemRate;
    }

    // Besides returning the accepted groups, the call fills the enabled channels, which decide
    // below whether the side gets a part at all.
    const QList<QList<int>> outputGroups
        = ReadGroups(fOutputChannelGroups, false, fDriver.Outputs, fEnabledOutputChannels);
    const QString summary = GetSummary();
    // Both parts run on the driver's server at its rate, each with the channels of its groups.
    auto partSettings = [&](const std::vector<int>& iEnabled) {
        TEnginePhysicalDeviceSettings settings;
        settings.Backend = sendalon::audio::DeviceBackend::Jack;
        settings.DeviceID = fDriver.DriverName;
        settings.DeviceName = fDeviceName;
        settings.SampleRate = fSampleRate;
        // The number of enabled channels, not of ports: groups {0, 1} and {4, 5} on an eight-port
        // server make a part of 4 channels.
        settings.Channels = int(iEnabled.size());
        // A negative configured size is passed on as 0, the same as no setting.
        settings.PeriodFrames = std::max(fBufferSize, 0);
        return settings;
    };
    if (!fEnabledOutputChannels.empty()) {
        // The part has to exist before its groups are registered, because each logical device is
        // given a reference to it.
        fOutput = Create<TBassASIOPhysicalOutput>(iInstance, partSettings(fEnabledOutputChannels), fDriver.Outputs,
                                                  fEnabledOutputChannels);
        RegisterOutputs(outputGroups, summary);
    }

    // Inputs have their own list of enabled channels, so the same channel number may be used on
    // both sides.
    const QList<QList<int>> inputGroups = ReadGroups(fInputChannelGroups, true, fDriver.Inputs, fEnabledInputChannels);
    if (!fEnabledInputChannels.empty()) {
        fInput = Create<TBassASIOPhysicalInput>(iInstance, partSettings(fEnabledInputChannels), fDriver.Inputs,
                                                fEnabledInputChannels);
        RegisterInputs(inputGroups, summary);
    }
}

// Logical devices hold their own references to the parts, so a part can outlive this object while
// a client still keeps such a device.
TBassASIOPhysicalDevice::~TBassASIOPhysicalDevice() = default;

QString TBassASIOPhysicalDevice::GetSummary() const
{
    return u"%1, SampleRate=%2, Channels=%3, BufferSize=%4, Options=%5"_s.arg(fDeviceName)
        .arg(fSampleRate)
        .arg(fDriver.Outputs)
        .arg(fBufferSize)
        .arg(TEnumSet<TBassASIODeviceOptions>::ToString(fOptions));
}

// Works in two passes: the text is first turned into groups, then each group is checked against
// the channels already taken. Blank text means the default stereo pairs, and a single "-" means no
// groups for this side. Channels are zero-based here and one-based in the messages.
QList<QList<int>> TBassASIOPhysicalDevice::ReadGroups(const QString& iText, bool iInput, int iChannels,
                                                      std::vector<int>& oEnabled)
{
    const QString side = iInput ? u"input"_s : u"output"_s;
    QList<QList<int>> written;
    if (iText.trimmed().isEmpty()) {
        written = StereoPairs(iChannels);
    } else if (iText.trimmed() != u"-"_s) {
        // Group by group, so that one that cannot be read costs only itself.
        for (const QString& text : iText.split(u';')) {
            QList<QList<int>> one;
            try {
                sendalon::audio::ParseChannelGroups(text, one);
            } catch (const Exception& e) {
                LogError(e.Message());
                // Only this piece of the text is lost; the groups read before and after it are
                // kept.
                continue;
            }
            written += one;
        }
    }

    QList<QList<int>> taken;
    for (const QList<int>& group : written) {
        QString fault;
        // A group is tried on a copy, so a refused one reserves nothing. With four channels and
        // the groups {0, 1}, {1, 2}, {2, 3}, the second fails on channel 1, and the third is still
        // accepted because channel 2 was never taken.
        std::vector<int> seen = oEnabled;
        for (int channel : group) {
            // The copy grows with the group, so a channel repeated within one group is caught as
            // well as one used by an earlier group.
            if (std::find(seen.begin(), seen.end(), channel) != seen.end()) {
                fault = u"Channel %1 is used twice in %2 configuration"_s.arg(channel + 1).arg(side);
                break;
            }
            if (channel < 0 || channel >= iChannels) {
                fault = u"Invalid channel %1 in %2 configuration"_s.arg(channel + 1).arg(side);
                break;
            }
            seen.push_back(channel);
        }
        // The loop above finds no fault in a group without channels, so this case needs its own
        // test.
        if (group.isEmpty())
            fault = u"Empty channel group in %1 configuration"_s.arg(side);
        if (!fault.isEmpty()) {
            LogError(fault);
            continue;
        }
        // Keeps the enabled channels equal to the accepted groups laid end to end. RegisterGroups
        // computes its offsets from that order, so sorting either list would connect devices to
        // the wrong channels.
        oEnabled = std::move(seen);
        taken.append(group);
    }
    return taken;
}

// Reports without throwing, so the callers decide whether to skip a group or carry on with a
// replacement value.
void TBassASIOPhysicalDevice::LogError(const QString& iMessage)
{
    const QString text = TranslateText("Error initializing ASIO device %1: %2").arg(fDeviceIndex).arg(iMessage);
    DebugOutput(text);
    Instance()->GetSystemLog()->Log(lcError, text);
}

void TBassASIOPhysicalDevice::RegisterGroups(const QList<QList<int>>& iGroups, const QStringList& iChannelNames,
                                             const TMakeGroupDevice& iMake)
{
    // Counts positions within the part. For groups {0, 1} and {4, 5} the offsets are 0 and 2,
    // although the second group sits on ports 4 and 5.
    int offset = 0;
    for (const QList<int>& group : iGroups) {
        QStringList numbers;
        QStringList names;
        for (int channel : group) {
            numbers << QString::number(channel + 1);
            names << ChannelName(iChannelNames, channel);
        }
        // Group {4, 5} of device 0 gets "ASIO:0:5/6". Regrouping the channels or a new device
        // index changes the ID, and settings stored under the old one no longer apply.
        const QString id = u"ASIO:%1:%2"_s.arg(fDeviceIndex).arg(numbers.join(u'/'));
        // Covers both making the device and adding it to the list, which throws for an ID it
        // already holds. The next group is still tried.
        try {
            iMake(offset, int(group.size()), id, u"ASIO: %1 (%2)"_s.arg(fDeviceName, names.join(u", "_s)));
        } catch (...) {
            LogError(u"%1: %2"_s.arg(id, CurrentExceptionText()));
        }
        // The mixer's channels stay where the groups put them, listed or not.
        offset += int(group.size());
    }
}

void TBassASIOPhysicalDevice::RegisterOutputs(const QList<QList<int>>& iGroups, const QString& iSummary)
{
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    IPlaybackDeviceList* list = instance ? instance->GetPlaybackDevices() : nullptr;
    RegisterGroups(
        iGroups, fDriver.OutputChannelNames, [&](int iOffset, int iCount, const QString& iID, const QString& iName) {
            // Each group forms a single region, whatever its width.
            Ref<IPlaybackDevice> device
                = Create<TBassPlaybackDevice>(Instance(), Ref<IAudioSinkProvider>(fOutput.get()), iOffset, iCount, 1,
                                              DEVICE_CLASS, iID, iName, iSummary, DEVICE_SORTORDER_ASIO);
            if (list)
                list->Add(device.get());
        });
}

void TBassASIOPhysicalDevice::RegisterInputs(const QList<QList<int>>& iGroups, const QString& iSummary)
{
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    IRecordDeviceList* list = instance ? instance->GetRecordDevices() : nullptr;
    RegisterGroups(
        iGroups, fDriver.InputChannelNames, [&](int iOffset, int iCount, const QString& iID, const QString& iName) {
            // The same layout as for outputs, but in slave mode: clients read only what the input
            // has already delivered. Accepted groups are never empty, so the channel count meets
            // the record device's own check.
            Ref<IRecordDevice> device
                = Create<TBassRecordDevice>(Instance(), Ref<IRecordDeviceAccess>(fInput.get()), iOffset, iCount, 1,
                                            true, DEVICE_CLASS, iID, iName, iSummary, DEVICE_SORTORDER_ASIO);
            if (list)
                list->Add(device.get());
        });
}

void TBassASIOPhysicalDevice::InitDevice()
{
    TUpdateScope scope(*this);
    // Only the first call asks the server; later ones just count. A failure throws before the
    // count rises, so the next call asks again.
    if (fInitCount == 0) {
        QString error;
        const QList<sendalon::audio::DeviceInfo> found
            = sendalon::audio::ListDevices(sendalon::audio::DeviceBackend::Jack, &error);
        // One entry with the server's ID is enough, whether it is an input or an output.
        const bool answers = std::any_of(found.begin(), found.end(), [&](const sendalon::audio::DeviceInfo& iInfo) {
            return iInfo.id == fDriver.DriverName;
        });
        if (!answers)
            throw EBassAudio(u"Init ASIO device %1 (%2): %3"_s.arg(fDeviceIndex)
                                 .arg(fDriver.DriverName, error.isEmpty() ? u"the server does not answer"_s : error));
    }
    ++fInitCount;
}

void TBassASIOPhysicalDevice::FreeDevice()
{
    TUpdateScope scope(*this);
    // One call too many throws instead of making the count negative, which would keep the next
    // InitDevice from asking the server.
    if (fInitCount <= 0)
        throw Exception(u"Assertion failed: ASIO device %1 freed more often than initialised"_s.arg(fDeviceIndex));
    --fInitCount;
}

int TBassASIOPhysicalDevice::GetInitCount() { return ReadField(fInitCount); }

// Null for an ignored device and for a device with no enabled output channels.
Ref<ILevelInfo> TBassASIOPhysicalDevice::GetPlaybackLevelInfo() { return fOutput ? fOutput->GetLevelInfo() : nullptr; }

// Null in the same way when there is no input part.
Ref<ILevelInfo> TBassASIOPhysicalDevice::GetRecordLevelInfo() { return fInput ? fInput->GetLevelInfo() : nullptr; }
