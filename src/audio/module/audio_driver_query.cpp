/*
 * Answers questions about audio drivers in one form for ALSA, PulseAudio and JACK: which devices
 * there are, their level meters, whether they are in use, and how much time their callbacks take.
 * The listings prefer the managers of the instance's audio module. Without a manager they ask the
 * device layer or the driver list directly and number the devices as the manager would. Level and
 * in-use queries have no such second source and answer null or false. The JACK listing also needs
 * the server's state, which a caller can pass in to save a query.
 */
#include "audio/module/audio_driver_query.h"

#include "audio/module/bass_audio_module.h"
#include "classes/model/instance_data.h"
#include "classes/xml/strings.h"
#include "platform/audio/decode/decoder_factory.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/devices/jack_device.h"
#include "platform/audio/engine/callback_load.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using sendalon::audio::DeviceBackend;

namespace {

const QString kBassPart = u"bass"_s;

// The load meter runs over all families by number, so NoAudio needs a backend too and is counted
// as the silent one.
DeviceBackend BackendOf(TAudioDriverFamily iFamily)
{
    switch (iFamily) {
    case TAudioDriverFamily::ALSA:
        return DeviceBackend::Alsa;
    case TAudioDriverFamily::PulseAudio:
        return DeviceBackend::Pulse;
    case TAudioDriverFamily::JACK:
        return DeviceBackend::Jack;
    case TAudioDriverFamily::NoAudio:
        break;
    }
    return DeviceBackend::Silent;
}

// The pointer is borrowed, since the local Ref ends on return: callers use it at once and keep
// only the Ref of the manager they fetch through it. A module of another class gives null, like a
// missing one.
TBassAudioModule* AudioModule(IInstanceData* iInstance)
{
    if (!iInstance)
        return nullptr;
    Ref<IBassAudioModule> module = GetBassAudioModule(iInstance);
    return dynamic_cast<TBassAudioModule*>(module.get());
}

// A null result, from a missing module or from the module itself, is what sends ListAlsa to the
// engine's own list.
Ref<TBassNativeAudioManager> NativeManager(IInstanceData* iInstance)
{
    TBassAudioModule* module = AudioModule(iInstance);
    return module ? module->GetNativeAudioManager() : nullptr;
}

// The WASAPI manager is the one that serves the PulseAudio family.
Ref<TBassWASAPIManager> PulseManager(IInstanceData* iInstance)
{
    TBassAudioModule* module = AudioModule(iInstance);
    return module ? module->GetWASAPIManager() : nullptr;
}

// The ASIO manager serves the JACK family, with one device per driver holding both directions.
Ref<TBassASIOManager> JackManager(IInstanceData* iInstance)
{
    TBassAudioModule* module = AudioModule(iInstance);
    return module ? module->GetASIOManager() : nullptr;
}

// ALSA without a manager: the numbers the manager would give, from the list it keeps in part
// "bass", the devices it has not seen yet after the known ones in ALSA's order. Nothing is
// stored: that stays the manager's when the program runs.
QList<TAudioDriverDevice> ListAlsaFromEngine(IInstanceData* iInstance, bool iInput)
{
    // Stays empty without a configuration or a stored section; the devices are then numbered
    // purely in ALSA's order.
    QStringList known;
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    if (config)
        if (Ref<IStrings> items
            = config->ReadSectionItems(kBassPart, iInput ? u"NativeRecordDevices"_s : u"NativePlaybackDevices"_s))
            for (int i = 0; i < items->GetCount(); ++i)
                known << items->GetItem(i);
    QList<TAudioDriverDevice> result;
    for (const sendalon::audio::DeviceInfo& info : sendalon::audio::ListDevices(DeviceBackend::Alsa)) {
        if (info.isInput != iInput)
            continue;
        // The position in the stored list is the number, so a known device that is absent now
        // leaves a gap instead of shifting the others. With A and B stored and ALSA listing C,
        // then A, C is appended at place 2 and A keeps place 0.
        qsizetype place = known.indexOf(info.id);
        if (place < 0) {
            place = known.size();
            known << info.id;
        }
        TAudioDriverDevice device;
        device.Family = TAudioDriverFamily::ALSA;
        device.Input = iInput;
        // Playback numbers start at 1 and record numbers at 0: places 2 and 0 become 3 and 1 for
        // outputs, 2 and 0 for inputs.
        device.Index = int(place) + (iInput ? 0 : 1);
        device.EngineID = info.id;
        device.Name = info.name;
        device.Channels = info.maxChannels;
        device.IsDefault = info.isDefault;
        device.Enabled = false;
        result << device;
    }
    // The loop ran in ALSA's order, which can differ from the stored one, as when C at 3 was met
    // before A at 1.
    std::sort(result.begin(), result.end(),
              [](const TAudioDriverDevice& a, const TAudioDriverDevice& b) { return a.Index < b.Index; });
    return result;
}

// Takes the devices the manager holds for one direction, or the engine's list when there is no
// manager. Both ways end in the same step that derives the section, so it depends only on
// direction and index.
QList<TAudioDriverDevice> ListAlsa(IInstanceData* iInstance, bool iInput)
{
    QList<TAudioDriverDevice> result;
    if (Ref<TBassNativeAudioManager> manager = NativeManager(iInstance)) {
        const std::vector<int> indices
            = iInput ? manager->GetRecordDeviceIndices() : manager->GetPlaybackDeviceIndices();
        for (int index : indices) {
            TAudioDriverDevice device;
            device.Family = TAudioDriverFamily::ALSA;
            device.Input = iInput;
            device.Index = index;
            if (iInput) {
                Ref<TBassNativePhysicalRecordDevice> record = manager->GetRecordDevice(index);
                if (!record)
                    continue;
                device.EngineID = record->GetSettings().DeviceID;
                device.Name = record->GetDeviceName();
                device.Channels = record->GetChannels();
                device.SampleRate = record->GetSampleRate();
            } else {
                Ref<TBassNativePhysicalPlaybackDevice> playback = manager->GetPlaybackDevice(index);
                if (!playback)
                    continue;
                device.EngineID = playback->GetSettings().DeviceID;
                device.Name = playback->GetDeviceName();
                device.Channels = playback->GetSpeakers();
                device.SampleRate = playback->GetSampleRate();
            }
            result << device;
        }
    } else {
        result = ListAlsaFromEngine(iInstance, iInput);
    }
    // Index 3 gives "Device 3" for playback and "Record Device 3" for recording, so the index has
    // to agree with the manager's for the section to be the right one.
    for (TAudioDriverDevice& device : result)
        device.Section = (iInput ? u"Record Device %1"_s : u"Device %1"_s).arg(device.Index);
    return result;
}

QList<TAudioDriverDevice> ListPulse(IInstanceData* iInstance, bool iInput)
{
    QList<TAudioDriverDevice> result;
    // Playback and record devices share a base class that supplies the common values; what differs
    // by direction or comes from the manager is passed in.
    auto add = [&](int iIndex, TBaseBassWASAPIPhysicalDevice& iDevice, bool iLoopback, bool iEnabled, bool iDefault) {
        TAudioDriverDevice device;
        device.Family = TAudioDriverFamily::PulseAudio;
        device.Input = iInput;
        device.Index = iIndex;
        device.EndpointID = iDevice.GetDeviceID();
        // The manager's devices carry the bare endpoint ID, so the engine's prefix is put in front
        // here. Without a manager the engine's ID is taken whole and the endpoint ID comes from
        // the conversion.
        device.EngineID = u"pulse:"_s + device.EndpointID;
        device.Name = iDevice.GetDeviceName();
        device.Section = iDevice.GetConfigSection();
        device.Channels = iDevice.GetSharedChannels();
        device.SampleRate = iDevice.GetSharedSampleRate();
        device.Enabled = iEnabled;
        device.Loopback = iLoopback;
        device.IsDefault = iDefault;
        result << device;
    };
    if (Ref<TBassWASAPIManager> manager = PulseManager(iInstance)) {
        const int defaultIndex = manager->GetDefaultDevice(iInput ? adtRecording : adtPlayback);
        // The indices cover outputs and inputs in one table. The lookup for the wanted direction
        // filters them: an index for which it gives null is skipped, and the rest keep their table
        // index.
        for (int index : manager->GetDeviceIndices()) {
            if (iInput) {
                if (Ref<TBassWASAPIPhysicalRecordDevice> record = manager->GetRecordDevice(index))
                    add(index, *record, record->IsLoopback(), manager->IsEnabled(index), index == defaultIndex);
            } else if (Ref<TBassWASAPIPhysicalPlaybackDevice> playback = manager->GetPlaybackDevice(index)) {
                add(index, *playback, false, manager->IsEnabled(index), index == defaultIndex);
            }
        }
        return result;
    }
    // No manager: the server's list as the manager would take it, numbered in its order: one
    // table, the outputs first, then the inputs.
    const QList<sendalon::audio::DeviceInfo> devices = sendalon::audio::ListDevices(DeviceBackend::Pulse);
    const int rate = InstanceSystemSampleRate(iInstance);
    // Inputs start after all outputs: with 3 outputs and 2 inputs the inputs get 3 and 4, whatever
    // order the server lists them in.
    int index = iInput ? int(std::count_if(devices.begin(), devices.end(),
                                           [](const sendalon::audio::DeviceInfo& iInfo) { return !iInfo.isInput; }))
                       : 0;
    for (const sendalon::audio::DeviceInfo& info : devices) {
        if (info.isInput != iInput)
            continue;
        QString loopbackOf;
        // A monitor source records what a sink plays, so the sink's name is looked up for it. The
        // name stays empty for other devices and when no listed sink has the matching ID.
        if (info.isInput && IsMonitorSourceID(info.id))
            for (const sendalon::audio::DeviceInfo& sink : devices)
                if (!sink.isInput && sink.id == MonitoredSinkID(info.id))
                    loopbackOf = sink.name;
        const TWASAPIEndpointInfo endpoint = WASAPIEndpointFromDevice(info, rate, loopbackOf);
        TAudioDriverDevice device;
        device.Family = TAudioDriverFamily::PulseAudio;
        device.Input = iInput;
        // Counted after the direction test, so skipped devices use up no number.
        device.Index = index++;
        device.EndpointID = endpoint.ID;
        device.EngineID = info.id;
        device.Name = endpoint.Name;
        // The section is keyed by endpoint ID, not by index as for ALSA, so renumbering does not
        // move a device to another section.
        device.Section = (iInput ? u"WASAPI Record Device %1"_s : u"WASAPI Playback Device %1"_s).arg(endpoint.ID);
        device.Channels = endpoint.MixChans;
        device.SampleRate = endpoint.MixFreq;
        device.Loopback = (endpoint.Flags & TWASAPIEndpointInfo::LOOPBACK) != 0;
        device.IsDefault = info.isDefault;
        result << device;
    }
    return result;
}

// A driver's channels by the server's physical ports they start connected to, where the server
// of the driver answers; the driver's own names otherwise.
QStringList JackChannelNames(const QStringList& iDriverNames, int iCount, const QStringList& iPorts)
{
    // The choice is made channel by channel, so a short list is filled up from the next source.
    // For 4 channels, ports {a, b} and driver names {x, y, z} the result is a, b, z, "Channel 4".
    QStringList names;
    for (int channel = 0; channel < iCount; ++channel) {
        if (channel < iPorts.size())
            names << iPorts[channel];
        else if (channel < iDriverNames.size())
            names << iDriverNames[channel];
        else
            names << u"Channel %1"_s.arg(channel + 1);
    }
    return names;
}

// iServer: the server as already asked; asked here when not given and there are drivers.
QList<TAudioDriverDevice> ListJack(IInstanceData* iInstance, const TJackServerState* iServer)
{
    // Each driver is paired with its index in the manager, so an entry skipped for a null device
    // does not renumber those after it.
    QList<std::pair<int, TBassASIODriverInfo>> drivers;
    Ref<TBassASIOManager> manager = JackManager(iInstance);
    if (manager) {
        for (int index = 0; index < manager->GetDeviceCount(); ++index)
            if (Ref<TBassASIOPhysicalDevice> device = manager->GetDevice(index))
                drivers.append({index, device->GetDriverInfo()});
    } else {
        const QList<TBassASIODriverInfo> listed = ListASIODrivers();
        for (int index = 0; index < listed.size(); ++index)
            drivers.append({index, listed[index]});
    }
    // One query serves all drivers. With no drivers it is not made at all, and the default state
    // stands in for it.
    const TJackServerState server
        = iServer ? *iServer : drivers.isEmpty() ? TJackServerState() : QueryJackServerState();
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    QList<TAudioDriverDevice> result;
    for (const auto& [index, driver] : drivers) {
        TAudioDriverDevice device;
        device.Family = TAudioDriverFamily::JACK;
        device.Index = index;
        device.EngineID = driver.DriverName;
        device.Name = driver.Name;
        device.Section = u"ASIO Device %1"_s.arg(index);
        device.Channels = driver.Outputs;
        // The state describes a single server, so its ports and rate apply only to the driver
        // whose name matches: server "default" belongs to "jack:default". Other drivers keep their
        // own channel names and report rate 0.
        const bool ours = server.Running && driver.DriverName == u"jack:"_s + server.Server;
        device.ChannelNames
            = JackChannelNames(driver.OutputChannelNames, driver.Outputs, ours ? server.PlaybackPorts : QStringList());
        device.InputChannelNames
            = JackChannelNames(driver.InputChannelNames, driver.Inputs, ours ? server.CapturePorts : QStringList());
        device.SampleRate = ours ? server.SampleRate : 0;
        // The manager knows what it enabled; without it the driver's own section decides, where a
        // missing "IgnoreDevice" counts as on and so leaves the device disabled.
        if (manager)
            device.Enabled = manager->IsDeviceEnabled(index);
        else
            device.Enabled = !(config && config->ReadOnOff(kBassPart, device.Section, u"IgnoreDevice"_s, true));
        device.IsDefault = index == 0;
        result << device;
    }
    return result;
}

}  // namespace

QString AudioDriverFamilyName(TAudioDriverFamily iFamily)
{
    switch (iFamily) {
    case TAudioDriverFamily::NoAudio:
        return u"No audio"_s;
    case TAudioDriverFamily::ALSA:
        return u"ALSA"_s;
    case TAudioDriverFamily::PulseAudio:
        return u"PulseAudio"_s;
    case TAudioDriverFamily::JACK:
        return u"JACK"_s;
    }
    return {};
}

QList<TAudioLibraryVersion> GetAudioLibraryVersions()
{
    return {
        {u"FFmpeg"_s, sendalon::audio::FFmpegLibraryVersion()},
        {u"ALSA"_s, sendalon::audio::DeviceBackendLibraryVersion(DeviceBackend::Alsa)},
        {u"PulseAudio"_s, sendalon::audio::DeviceBackendLibraryVersion(DeviceBackend::Pulse)},
        {u"JACK"_s, sendalon::audio::DeviceBackendLibraryVersion(DeviceBackend::Jack)},
    };
}

// At least 1 ms is enforced, so Sample never divides by zero. The cast comes before the
// multiplication because 3000 ms is already 3,000,000,000 ns, too much for a 32-bit int. The
// starting counters are read here so that the first window leaves out time spent before the meter
// existed.
TAudioCPULoadMeter::TAudioCPULoadMeter(int iWindowMs) : fWindowNs(std::int64_t(std::max(iWindowMs, 1)) * 1000000)
{
    fLastClock = sendalon::audio::CallbackLoadClockNanoseconds();
    for (int family = 0; family < AUDIO_DRIVER_FAMILY_COUNT; ++family)
        fLastBusy[std::size_t(family)]
            = sendalon::audio::CallbackBusyNanoseconds(BackendOf(TAudioDriverFamily(family)));
}

// Turns the growth of each family's busy counter into a percentage of the time passed: 25 ms more
// busy time over 500 ms gives 5.0. Calls before the window is full change nothing, so frequent
// polling keeps the last result instead of measuring tiny spans.
void TAudioCPULoadMeter::Sample()
{
    const std::int64_t now = sendalon::audio::CallbackLoadClockNanoseconds();
    const std::int64_t elapsed = now - fLastClock;
    if (elapsed < fWindowNs)
        return;
    for (int family = 0; family < AUDIO_DRIVER_FAMILY_COUNT; ++family) {
        const std::int64_t busy = sendalon::audio::CallbackBusyNanoseconds(BackendOf(TAudioDriverFamily(family)));
        fLoads[std::size_t(family)] = double(busy - fLastBusy[std::size_t(family)]) * 100.0 / double(elapsed);
        fLastBusy[std::size_t(family)] = busy;
    }
    // One clock serves all families, so it moves only after every load and counter has been
    // renewed; otherwise the next busy and elapsed times would cover different spans.
    fLastClock = now;
}

// Reading drives the sampling, so no timer is needed. After a long pause the value is the average
// since the last completed sample, not just over one window.
double TAudioCPULoadMeter::GetLoad(TAudioDriverFamily iFamily)
{
    Sample();
    return fLoads[std::size_t(iFamily)];
}

// iInput does not matter for JACK, where one record carries the channel names of both directions.
// NoAudio has nothing to list.
QList<TAudioDriverDevice> ListAudioDriverDevices(IInstanceData* iInstance, TAudioDriverFamily iFamily, bool iInput)
{
    switch (iFamily) {
    case TAudioDriverFamily::ALSA:
        return ListAlsa(iInstance, iInput);
    case TAudioDriverFamily::PulseAudio:
        return ListPulse(iInstance, iInput);
    case TAudioDriverFamily::JACK:
        return ListJack(iInstance, nullptr);
    case TAudioDriverFamily::NoAudio:
        break;
    }
    return {};
}

// The given state is used as it is, even when it says the server is not running, so no second
// query is made.
QList<TAudioDriverDevice> ListJackDrivers(IInstanceData* iInstance, const TJackServerState& iServer)
{
    return ListJack(iInstance, &iServer);
}

// The index must come from the listing of the same family. ALSA and JACK also need the direction,
// as they keep separate meters for each; PulseAudio's single table makes the index enough.
Ref<ILevelInfo> GetAudioDriverLevelInfo(IInstanceData* iInstance, TAudioDriverFamily iFamily, int iIndex, bool iInput)
{
    switch (iFamily) {
    case TAudioDriverFamily::ALSA:
        if (Ref<TBassNativeAudioManager> manager = NativeManager(iInstance))
            return iInput ? manager->GetRecordLevelInfo(iIndex) : manager->GetPlaybackLevelInfo(iIndex);
        break;
    case TAudioDriverFamily::PulseAudio:
        if (Ref<TBassWASAPIManager> manager = PulseManager(iInstance))
            return manager->GetLevelInfo(iIndex);
        break;
    case TAudioDriverFamily::JACK:
        if (Ref<TBassASIOManager> manager = JackManager(iInstance))
            return iInput ? manager->GetRecordLevelInfo(iIndex) : manager->GetPlaybackLevelInfo(iIndex);
        break;
    case TAudioDriverFamily::NoAudio:
        break;
    }
    return nullptr;
}

// The meaning differs by family: an ALSA device counts as in use when its manager holds one at
// that index, while PulseAudio and JACK ask for the enabled flag. JACK checks the range first, so
// a stale or negative index gives false.
bool IsAudioDriverDeviceInUse(IInstanceData* iInstance, TAudioDriverFamily iFamily, int iIndex, bool iInput)
{
    switch (iFamily) {
    case TAudioDriverFamily::ALSA:
        if (Ref<TBassNativeAudioManager> manager = NativeManager(iInstance))
            return iInput ? manager->GetRecordDevice(iIndex) != nullptr : manager->GetPlaybackDevice(iIndex) != nullptr;
        break;
    case TAudioDriverFamily::PulseAudio:
        if (Ref<TBassWASAPIManager> manager = PulseManager(iInstance))
            return manager->IsEnabled(iIndex);
        break;
    case TAudioDriverFamily::JACK:
        if (Ref<TBassASIOManager> manager = JackManager(iInstance))
            return iIndex >= 0 && iIndex < manager->GetDeviceCount() && manager->IsDeviceEnabled(iIndex);
        break;
    case TAudioDriverFamily::NoAudio:
        break;
    }
    return false;
}

// Turns the throwing query into a state that can be shown. Running is set only after the query has
// returned, so a failure leaves the other fields at their defaults and puts the reason in Error.
TJackServerState QueryJackServerState()
{
    TJackServerState state;
    try {
        const sendalon::audio::JackServerState server = sendalon::audio::QueryJackServer();
        state.Running = true;
        state.Server = server.server;
        state.SampleRate = server.sampleRate;
        state.BufferFrames = server.bufferFrames;
        state.PlaybackPorts = server.playbackPorts;
        state.CapturePorts = server.capturePorts;
    } catch (const std::exception& e) {
        state.Error = QString::fromUtf8(e.what());
    }
    return state;
}
