/*
 * Turns the sound server's endpoints into devices the application can list, and keeps them in step
 * with the server. The constructor makes the two default devices, starts the watch and lists what
 * is there; after that HandleNotice, on the watch's thread, adds, enables, disables and updates
 * entries and moves the defaults. fDevices maps an index to its entry, and fIndexOfKey maps
 * direction plus name to that index; entries stay until the destructor, so an index keeps its
 * meaning while an endpoint comes and goes. Notices change the table under the update lock, but
 * the affected device is told only after that lock is released.
 */
#include "audio/pulse/bass_wasapi_manager.h"

#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "audio/input/audio_device_list.h"
#include "audio/input/bass_record_device.h"
#include "audio/output/bass_playback_device.h"
#include "classes/enums/enum_conv.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/devices/device_notices.h"
#include "platform/audio/devices/device_registry.h"

using namespace Qt::Literals::StringLiterals;
using sendalon::audio::DeviceBackend;
using sendalon::audio::DeviceInfo;
using sendalon::audio::DeviceNotice;
using sendalon::audio::DeviceNoticeKind;

namespace {

// Null when the instance is not a TInstanceData or has no list; callers then go on without
// registering anything.
IPlaybackDeviceList* PlaybackList(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return instance ? instance->GetPlaybackDevices() : nullptr;
}

IRecordDeviceList* RecordList(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return instance ? instance->GetRecordDevices() : nullptr;
}

// Cuts the six characters of the prefix, so "pulse:abc" becomes "abc"; a name without the prefix
// comes back unchanged. AddEntry builds its key from the endpoint info's ID, so that ID has to be
// this same bare name, or lookups would miss the entry.
QString EndpointName(const QString& iEngineID)
{
    return iEngineID.startsWith(u"pulse:"_s) ? iEngineID.mid(6) : iEngineID;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBassWASAPIDeviceInfo

TBassWASAPIDeviceInfo::TBassWASAPIDeviceInfo(IInstanceData* iInstance, int iIndex, const TWASAPIEndpointInfo& iInfo,
                                             const Ref<IAudioSinkProvider>& iNoAudio)
    : Index(iIndex), DeviceID(iInfo.ID)
{
    IsLoopback = (iInfo.Flags & TWASAPIEndpointInfo::LOOPBACK) != 0;
    DeviceName = IsLoopback ? u"Loopback: "_s + iInfo.Name : iInfo.Name;
    // Just one of the two device pointers is filled, and DeviceType says which. PhysicalDevice and
    // the default updates rely on the other staying null.
    if (iInfo.Flags & TWASAPIEndpointInfo::INPUT) {
        DeviceType = adtRecording;
        RecordDevice = Create<TBassWASAPIPhysicalRecordDevice>(iInstance, iIndex, iInfo, iNoAudio);
    } else {
        DeviceType = adtPlayback;
        PlaybackDevice = Create<TBassWASAPIPhysicalPlaybackDevice>(iInstance, iIndex, iInfo, iNoAudio);
    }
    IsEnabled = (iInfo.Flags & TWASAPIEndpointInfo::ENABLED) != 0;
}

TBaseBassWASAPIPhysicalDevice* TBassWASAPIDeviceInfo::PhysicalDevice() const
{
    if (PlaybackDevice)
        return PlaybackDevice.get();
    return RecordDevice.get();
}

// ---------------------------------------------------------------------------------------------
// TBassWASAPIManager

TBassWASAPIManager::TBassWASAPIManager(IInstanceData* iInstance, Ref<IAudioSinkProvider> iNoAudio)
    : TUpdateObject(iInstance), fNoAudio(std::move(iNoAudio)), fSampleRate(SystemSampleRate(iInstance))
{
    TUpdateScope scope(*this);
    // Both default devices have to exist before Enumerate, which ends by giving them their
    // targets.
    fDefaultPlaybackDevice = Create<TBassWASAPIDefaultPlaybackDevice>(iInstance, fNoAudio);
    fDefaultRecordDevice = Create<TBassWASAPIDefaultRecordDevice>(iInstance, fNoAudio);
    const QString defaultName = TranslateText("System Default Device");
    if (IPlaybackDeviceList* list = PlaybackList(iInstance)) {
        // 0 and 2 are channel offset and count, as in CreateLogicalDevices: the whole of the
        // stereo default mixer.
        Ref<IPlaybackDevice> device = Create<TBassPlaybackDevice>(
            iInstance, Ref<IAudioSinkProvider>(fDefaultPlaybackDevice.get()), 0, 2, 1, WASAPI_DEVICE_CLASS,
            WASAPI_DEFAULT_DEVICE_ID, u"WASAPI: "_s + defaultName, defaultName, DEVICE_SORTORDER_DEFAULT);
        list->Add(device.get());
    }
    if (IRecordDeviceList* list = RecordList(iInstance)) {
        // Clients read what the mixer's own real-time split has pulled: as a free reader a
        // client would pull the never-ending mixer ahead of the clock and record silence that
        // no one made.
        Ref<IRecordDevice> device = Create<TBassRecordDevice>(
            iInstance, Ref<IRecordDeviceAccess>(fDefaultRecordDevice.get()), 0, 2, 1, true, WASAPI_DEVICE_CLASS,
            WASAPI_DEFAULT_DEVICE_ID, u"WASAPI: "_s + defaultName, defaultName, DEVICE_SORTORDER_DEFAULT);
        list->Add(device.get());
    }

    // The watch starts before the listing, so that no endpoint that appears in between is
    // missed; its notices wait for the lock held here and then find the table complete.
    try {
        // The callback captures this, so the watch has to end before the manager does; the
        // destructor resets it first.
        fWatch = sendalon::audio::WatchDevices(DeviceBackend::Pulse,
                                               [this](const DeviceNotice& iNotice) { HandleNotice(iNotice); });
        fWatching = true;
    } catch (...) {
        // A missing watch is not fatal: the endpoints present now are still listed below, and
        // fWatching is not set.
        Instance()->GetSystemLog()->Log(
            lcWarning,
            u"WASAPI devices are not followed (no hot-plug, no default changes): %1"_s.arg(CurrentExceptionText()));
    }
    Enumerate();
}

TBassWASAPIManager::~TBassWASAPIManager()
{
    // No notice may arrive while the table goes; the watch waits for one being handled.
    fWatch.reset();
    // Removes the default devices and the endpoints' logical devices alike, as all were registered
    // under this one class.
    if (IPlaybackDeviceList* list = PlaybackList(Instance()))
        list->DeleteByDeviceClass(WASAPI_DEVICE_CLASS);
    if (IRecordDeviceList* list = RecordList(Instance()))
        list->DeleteByDeviceClass(WASAPI_DEVICE_CLASS);
    // Nothing else reaches the table any more.
    fDefaultPlaybackDevice->SetTargetDevice(nullptr);
    // Clearing the targets makes the default devices let go of their endpoints before the entries
    // are destroyed.
    fDefaultRecordDevice->SetTargetDevice(nullptr);
    fDevices.clear();
}

void TBassWASAPIManager::Enumerate()
{
    QString error;
    const QList<DeviceInfo> devices = sendalon::audio::ListDevices(DeviceBackend::Pulse, &error);
    // An empty list without an error text is just a system with no endpoints and is not worth a
    // warning.
    if (devices.isEmpty() && !error.isEmpty())
        Instance()->GetSystemLog()->Log(lcWarning, u"No WASAPI devices: %1"_s.arg(error));
    // Outputs first, so that a monitor is named after its sink.
    for (const bool input : {false, true}) {
        for (const DeviceInfo& device : devices) {
            // A known endpoint is skipped, so listing again adds nothing twice. The direction is
            // part of the key, so an output and an input of the same name are both taken.
            if (device.isInput != input || fIndexOfKey.contains(Key(EndpointName(device.id), input)))
                continue;
            TBassWASAPIDeviceInfo* entry = AddEntry(EndpointOf(device));
            if (entry && device.isDefault)
                fDefaultDevice[entry->DeviceType] = entry->Index;
        }
    }
    // Logical devices come in a second pass, when every endpoint has its entry. The flag is set
    // even if CreateLogicalDevices logged a failure, so the entry is not registered again later.
    for (auto& [index, entry] : fDevices) {
        if (entry->IsEnabled && !entry->DevicesCreated) {
            CreateLogicalDevices(*entry);
            entry->DevicesCreated = true;
        }
    }
    UpdateDefaultPlaybackDevice();
    UpdateDefaultRecordDevice();
}

// For a monitor source, finds the entry of the sink it listens to and passes that device's name
// on. This works only if the sink is already in the table; otherwise loopbackOf stays empty.
TWASAPIEndpointInfo TBassWASAPIManager::EndpointOf(const DeviceInfo& iDevice)
{
    QString loopbackOf;
    if (iDevice.isInput && IsMonitorSourceID(iDevice.id)) {
        // The key is built with false because the monitored sink is an output, although the source
        // itself is an input.
        const auto sink = fIndexOfKey.constFind(Key(EndpointName(MonitoredSinkID(iDevice.id)), false));
        if (sink != fIndexOfKey.constEnd())
            if (TBaseBassWASAPIPhysicalDevice* device = fDevices.at(*sink)->PhysicalDevice())
                loopbackOf = device->GetDeviceName();
    }
    return WASAPIEndpointFromDevice(iDevice, fSampleRate, loopbackOf);
}

TBassWASAPIDeviceInfo* TBassWASAPIManager::AddEntry(const TWASAPIEndpointInfo& iInfo)
{
    const bool input = (iInfo.Flags & TWASAPIEndpointInfo::INPUT) != 0;
    try {
        // The index is used up even if the entry then fails: when 3 fails, the next endpoint gets
        // 4. Indices may therefore have gaps, but none is given twice.
        const int index = fNextIndex++;
        auto entry = std::make_unique<TBassWASAPIDeviceInfo>(Instance(), index, iInfo, fNoAudio);
        // Taken before the move below; it stays valid because the map owns the entry through a
        // pointer.
        TBassWASAPIDeviceInfo* result = entry.get();
        // The entry goes in before its key, so an index found in fIndexOfKey has an entry;
        // EndpointOf depends on that with at().
        fDevices[index] = std::move(entry);
        fIndexOfKey.insert(Key(iInfo.ID, input), index);
        return result;
    } catch (...) {
        // One endpoint that cannot be taken costs only that endpoint.
        Instance()->GetSystemLog()->Log(
            lcError, u"WASAPI device %1 cannot be used: %2"_s.arg(iInfo.Name, CurrentExceptionText()));
        return nullptr;
    }
}

// Registers the devices that users choose from. An output with 1 or 2 channels gives one device; a
// larger one gives a device over all channels and one for each stereo pair. An input gives a
// single device over all its channels. A failure is logged here, and devices added before it stay
// registered.
void TBassWASAPIManager::CreateLogicalDevices(TBassWASAPIDeviceInfo& iEntry)
{
    IInstanceData* instance = Instance();
    try {
        if (iEntry.PlaybackDevice) {
            IPlaybackDeviceList* list = PlaybackList(instance);
            TBassWASAPIPhysicalPlaybackDevice* physical = iEntry.PlaybackDevice.get();
            // The logical devices hold this reference, so they open their sinks through the
            // physical device.
            const Ref<IAudioSinkProvider> parent(physical);
            const int channels = physical->GetEffectiveChannels();
            const QString id = iEntry.DeviceID;
            const QString name = physical->GetDeviceName();
            const QString summary = physical->GetSummary();
            // Without a list the device is still made, but it is dropped at once when the lambda
            // returns.
            auto add = [&](int iOffset, int iCount, const QString& iID, const QString& iDisplayName) {
                Ref<IPlaybackDevice> device
                    = Create<TBassPlaybackDevice>(instance, parent, iOffset, iCount, 1, WASAPI_DEVICE_CLASS, iID,
                                                  iDisplayName, summary, DEVICE_SORTORDER_WASAPI);
                if (list)
                    list->Add(device.get());
            };
            if (channels >= 1 && channels <= 2)
                add(0, channels, u"WASAPI:%1"_s.arg(id), u"WASAPI: %1"_s.arg(name));
            else if (channels > 2) {
                add(0, channels, u"WASAPI:%1"_s.arg(id), u"WASAPI: %1 (multichannel)"_s.arg(name));
                // With 6 channels the offsets are 0, 2 and 4, named 1/2, 3/4 and 5/6. With 5
                // channels, 5 / 2 gives two pairs, and the fifth channel is reached only through
                // the multichannel device.
                for (int pair = 0; pair < channels / 2; ++pair)
                    add(2 * pair, 2, u"WASAPI:%1:%2/%3"_s.arg(id).arg(2 * pair + 1).arg(2 * pair + 2),
                        u"WASAPI: %1 (%2/%3)"_s.arg(name).arg(2 * pair + 1).arg(2 * pair + 2));
            }
        } else if (iEntry.RecordDevice) {
            TBassWASAPIPhysicalRecordDevice* physical = iEntry.RecordDevice.get();
            const int channels = physical->GetEffectiveChannels();
            // Without channels there is nothing to record; an output with none likewise falls
            // through both branches above.
            if (channels < 1)
                return;
            Ref<IRecordDevice> device = Create<TBassRecordDevice>(
                instance, Ref<IRecordDeviceAccess>(physical), 0, channels, 1, true, WASAPI_DEVICE_CLASS,
                u"WASAPI:%1"_s.arg(iEntry.DeviceID), u"WASAPI: %1"_s.arg(physical->GetDeviceName()),
                physical->GetSummary(), iEntry.IsLoopback ? DEVICE_SORTORDER_WASAPI_LOOPBACK : DEVICE_SORTORDER_WASAPI);
            if (IRecordDeviceList* list = RecordList(instance))
                list->Add(device.get());
        }
    } catch (...) {
        Instance()->GetSystemLog()->Log(
            lcError, u"WASAPI device %1 cannot be registered: %2"_s.arg(iEntry.DeviceName, CurrentExceptionText()));
    }
}

// An index without an entry, such as the -1 that HandleNotice stores for no default, gives a null
// target and so the no-audio output. SetTargetDevice ignores an unchanged target, so calling this
// once too often does no harm.
void TBassWASAPIManager::UpdateDefaultPlaybackDevice()
{
    const auto entry = fDevices.find(fDefaultDevice[adtPlayback]);
    fDefaultPlaybackDevice->SetTargetDevice(entry != fDevices.end() ? entry->second->PlaybackDevice : nullptr);
}

void TBassWASAPIManager::UpdateDefaultRecordDevice()
{
    const auto entry = fDevices.find(fDefaultDevice[adtRecording]);
    fDefaultRecordDevice->SetTargetDevice(entry != fDevices.end() ? entry->second->RecordDevice : nullptr);
}

// Works in two steps: under the lock it finds or makes the entry, changes the table and picks a
// code; after the lock it passes the code to the physical device.
void TBassWASAPIManager::HandleNotice(const DeviceNotice& iNotice)
{
    // Lost streams are the devices' own business (they watch their own streams); a lost
    // connection makes every stream of the server report its own loss.
    if (iNotice.kind == DeviceNoticeKind::Lost || iNotice.backend != DeviceBackend::Pulse) {
        if (iNotice.kind == DeviceNoticeKind::Lost && !iNotice.id.isEmpty())
            DebugLog(u"WASAPI: Device %1 failed: %2"_s.arg(iNotice.id, iNotice.text));
        // Both ways out count the notice after its work is done. With release order, a thread that
        // reads the new count with acquire also sees what the notice changed.
        fNoticesHandled.fetch_add(1, std::memory_order_release);
        return;
    }
    TBaseBassWASAPIPhysicalDevice* forwardTo = nullptr;
    // Stays -1 for notices that change only the table or the default; nothing is forwarded then.
    int code = -1;
    {
        TUpdateScope scope(*this);
        const QString name = EndpointName(iNotice.id);
        int index = name.isEmpty() ? -1 : fIndexOfKey.value(Key(name, iNotice.isInput), -1);
        // Remembered before an entry may be added below: it separates an old entry, whose details
        // may be out of date, from one just read from the server.
        const bool known = index >= 0;
        // A change of default can name an endpoint before its own notice has come, so it too may
        // make the entry. A removal or change of an unknown endpoint is ignored.
        if (!known && !name.isEmpty()
            && (iNotice.kind == DeviceNoticeKind::Added || iNotice.kind == DeviceNoticeKind::DefaultChanged)) {
            // A new endpoint: what the server says of it now.
            for (const DeviceInfo& device : sendalon::audio::ListDevices(DeviceBackend::Pulse)) {
                if (device.id == iNotice.id && device.isInput == iNotice.isInput) {
                    if (TBassWASAPIDeviceInfo* entry = AddEntry(EndpointOf(device))) {
                        index = entry->Index;
                        // Without this an endpoint listed as enabled would skip the block under
                        // Added, and its logical devices would not be created.
                        entry->IsEnabled = false;  // enabled below, with its logical devices
                    }
                    break;
                }
            }
        }
        const auto found = fDevices.find(index);
        // Null for an unknown endpoint or an empty name, where index is still -1.
        TBassWASAPIDeviceInfo* entry = found != fDevices.end() ? found->second.get() : nullptr;
        switch (iNotice.kind) {
        case DeviceNoticeKind::Added:
            if (!entry)
                break;
            DebugLog(u"WASAPI: Device %1 (%2) connected"_s.arg(index).arg(entry->DeviceName));
            // An endpoint already enabled, for instance one that the constructor listed while this
            // notice waited, needs no more than the code below.
            if (!entry->IsEnabled) {
                // An endpoint that comes back may have changed while it was away, so its details
                // are read again; one made just now already has them.
                if (known) {
                    for (const DeviceInfo& device : sendalon::audio::ListDevices(DeviceBackend::Pulse))
                        if (device.id == iNotice.id && device.isInput == iNotice.isInput)
                            entry->PhysicalDevice()->UpdateWASAPIInfo(EndpointOf(device));
                }
                entry->IsEnabled = true;
                // Logical devices outlive a removal, so a replugged endpoint finds its old ones
                // and gets no second set.
                if (!entry->DevicesCreated) {
                    CreateLogicalDevices(*entry);
                    entry->DevicesCreated = true;
                }
            }
            code = TBaseBassWASAPIPhysicalDevice::NOTIFY_ENABLED;
            break;
        case DeviceNoticeKind::Removed:
            if (!entry)
                break;
            DebugLog(u"WASAPI: Device %1 (%2) disconnected"_s.arg(index).arg(entry->DeviceName));
            // Only the mark changes: the entry, its index and its logical devices stay for the
            // endpoint's return.
            entry->IsEnabled = false;
            code = TBaseBassWASAPIPhysicalDevice::NOTIFY_DISABLED;
            break;
        case DeviceNoticeKind::Changed:
            // A disabled entry is not updated here, since its details are read again when it is
            // added back.
            if (entry && entry->IsEnabled) {
                for (const DeviceInfo& device : sendalon::audio::ListDevices(DeviceBackend::Pulse))
                    if (device.id == iNotice.id && device.isInput == iNotice.isInput)
                        entry->PhysicalDevice()->UpdateWASAPIInfo(EndpointOf(device));
            }
            break;
        case DeviceNoticeKind::DefaultChanged:
            // Both conditions matter: an endpoint unplugged earlier has DevicesCreated set and
            // stays disabled until its own Added notice.
            if (entry && !entry->IsEnabled && !entry->DevicesCreated) {
                // Made just now: the server has it, so it is there.
                entry->IsEnabled = true;
                CreateLogicalDevices(*entry);
                entry->DevicesCreated = true;
            }
            if (iNotice.isInput) {
                DebugLog(u"WASAPI: Device %1 (%2) is now the default input device"_s.arg(index).arg(
                    entry ? entry->DeviceName : QString()));
                // No entry means no default input; the target becomes null and the default mixer
                // records silence.
                fDefaultDevice[adtRecording] = entry ? index : -1;
                UpdateDefaultRecordDevice();
            } else {
                DebugLog(u"WASAPI: Device %1 (%2) is now the default output device"_s.arg(index).arg(
                    entry ? entry->DeviceName : QString()));
                fDefaultDevice[adtPlayback] = entry ? index : -1;
                UpdateDefaultPlaybackDevice();
            }
            break;
        default:
            break;
        }
        if (entry && code >= 0)
            forwardTo = entry->PhysicalDevice();
    }
    // The device takes its own lock; entries live as long as the manager, and the manager's
    // destructor ends this thread before the table goes.
    if (forwardTo)
        forwardTo->WASAPINotify(code);
    fNoticesHandled.fetch_add(1, std::memory_order_release);
}

// Only the lookup runs under the read lock. The pointer may be used after it because entries are
// not removed before the destructor. An unknown index gives null.
Ref<ILevelInfo> TBassWASAPIManager::GetLevelInfo(int iDeviceIndex)
{
    TBaseBassWASAPIPhysicalDevice* device = nullptr;
    {
        TReadScope scope(*this);
        const auto found = fDevices.find(iDeviceIndex);
        if (found == fDevices.end())
            return {};
        device = found->second->PhysicalDevice();
    }
    return device ? device->GetLevelInfo() : nullptr;
}

// Expects the bare endpoint name: it is not passed through EndpointName, so an ID that still has
// its prefix gives -1.
int TBassWASAPIManager::IndexOf(const QString& iDeviceID, bool iInput)
{
    TReadScope scope(*this);
    return fIndexOfKey.value(Key(iDeviceID, iInput), -1);
}

// Includes endpoints that are unplugged at the moment; IsEnabled tells them apart.
std::vector<int> TBassWASAPIManager::GetDeviceIndices()
{
    TReadScope scope(*this);
    std::vector<int> indices;
    indices.reserve(fDevices.size());
    for (const auto& [index, entry] : fDevices)
        indices.push_back(index);
    return indices;
}

int TBassWASAPIManager::GetDefaultDevice(TAudioDeviceType iDeviceType)
{
    TReadScope scope(*this);
    return fDefaultDevice[iDeviceType];
}

bool TBassWASAPIManager::IsEnabled(int iDeviceIndex)
{
    TReadScope scope(*this);
    const auto found = fDevices.find(iDeviceIndex);
    return found != fDevices.end() && found->second->IsEnabled;
}

// Null for an unknown index, and also for the index of an input, whose entry has no playback
// device.
Ref<TBassWASAPIPhysicalPlaybackDevice> TBassWASAPIManager::GetPlaybackDevice(int iDeviceIndex)
{
    TReadScope scope(*this);
    const auto found = fDevices.find(iDeviceIndex);
    return found != fDevices.end() ? found->second->PlaybackDevice : nullptr;
}

Ref<TBassWASAPIPhysicalRecordDevice> TBassWASAPIManager::GetRecordDevice(int iDeviceIndex)
{
    TReadScope scope(*this);
    const auto found = fDevices.find(iDeviceIndex);
    return found != fDevices.end() ? found->second->RecordDevice : nullptr;
}

// The text is dropped when the system log does not offer ISystemLogEx.
void TBassWASAPIManager::DebugLog(const QString& iText)
{
    if (auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog()))
        log->DebugLog(dlcWASAPI, iText);
}

// Gives "out:abc" or "in:abc", which keeps outputs and inputs of the same name apart in one map.
QString TBassWASAPIManager::Key(const QString& iDeviceID, bool iInput)
{
    return (iInput ? u"in:"_s : u"out:"_s) + iDeviceID;
}
