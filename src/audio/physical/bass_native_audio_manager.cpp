/*
 * Keeps an instance's physical ALSA outputs and inputs in two maps by device number and hands
 * calls for a number on to the device behind it. The constructor splits the device list by
 * direction, has each half numbered from the lists saved in the configuration, then builds and
 * registers the devices under the lock. Later calls hold that lock just long enough to look up a
 * reference. Finalize empties both maps and removes the logical devices from the instance's lists;
 * the destructor runs it too.
 */
#include "audio/physical/bass_native_audio_manager.h"

#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "classes/lists/base_list.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/strings.h"
#include "platform/audio/devices/device_registry.h"

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kBassPart = u"bass"_s;
const QString kPlaybackNumbers = u"NativePlaybackDevices"_s;
const QString kRecordNumbers = u"NativeRecordDevices"_s;

}  // namespace

TBassNativeAudioManager::TBassNativeAudioManager(IInstanceData* iInstance, Ref<IAudioSinkProvider> iNoAudio,
                                                 std::optional<QList<sendalon::audio::DeviceInfo>> iDevices)
    : TUpdateObject(iInstance)
{
    using sendalon::audio::DeviceInfo;
    ISystemLog* log = iInstance->GetSystemLog();
    QList<DeviceInfo> devices;
    // A list that is passed in is used even when it is empty, which gives a manager without
    // devices; ALSA is asked only when no list was passed.
    if (iDevices) {
        devices = *iDevices;
    } else {
        QString error;
        devices = sendalon::audio::ListDevices(sendalon::audio::DeviceBackend::Alsa, &error);
        if (!error.isEmpty())
            log->Log(lcError, u"Native audio devices cannot be listed: %1"_s.arg(error));
    }
    QList<DeviceInfo> outputs;
    QList<DeviceInfo> inputs;
    for (const DeviceInfo& device : devices)
        (device.isInput ? inputs : outputs) << device;

    TUpdateScope scope(*this);
    // Numbering comes before the ignore check below, so an ignored output still takes its place in
    // the saved list and the others keep their numbers.
    const std::vector<int> outputNumbers = AssignIndices(outputs, kPlaybackNumbers, 1);
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        const int index = outputNumbers[std::size_t(i)];
        try {
            if (iInstance->GetConfig()->ReadOnOff(u"devices"_s, u"IgnoreDevice"_s,
                                                  u"%1:%2"_s.arg(BASS_NATIVE_DEVICE_CLASS).arg(index), false))
                continue;
            // Two entries with the same ID get the same number from AssignIndices. The first keeps
            // it; the second is turned away here and ends up in the log.
            if (fPlaybackDevices.contains(index))
                throw Exception(u"the device %1 is listed twice"_s.arg(outputs[i].id));
            Ref<TBassNativePhysicalPlaybackDevice> device
                = Create<TBassNativePhysicalPlaybackDevice>(iInstance, index, outputs[i], iNoAudio);
            // The output can be stored first because its RegisterLogicalDevices logs its own
            // failures and raises nothing; it stays reachable by number even when a logical device
            // is missing.
            fPlaybackDevices[index] = device;
            device->RegisterLogicalDevices();
        } catch (...) {
            log->Log(lcError,
                     u"Error initializing native audio device %1: %2"_s.arg(index).arg(CurrentExceptionText()));
        }
    }
    // Inputs are guarded one by one as well: a single card that cannot be set up must not
    // leave the instance without every input after it (or without its audio module).
    const std::vector<int> inputNumbers = AssignIndices(inputs, kRecordNumbers, 0);
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const int index = inputNumbers[std::size_t(i)];
        try {
            if (fRecordDevices.contains(index))
                throw Exception(u"the device %1 is listed twice"_s.arg(inputs[i].id));
            Ref<TBassNativePhysicalRecordDevice> device
                = Create<TBassNativePhysicalRecordDevice>(iInstance, index, inputs[i]);
            // Unlike for outputs, registration raises on failure, so it comes before the map
            // entry: an input that could not be registered is never found by number.
            device->RegisterLogicalDevices();
            fRecordDevices[index] = device;
        } catch (...) {
            log->Log(lcError,
                     u"Error initializing native record device %1: %2"_s.arg(index).arg(CurrentExceptionText()));
        }
    }
}

TBassNativeAudioManager::~TBassNativeAudioManager() { Finalize(); }

// Returns one number per entry of iDevices in the same order, which the constructor relies on to
// pair them by position. With A and B saved, the list B, C gives places 1 and 2: outputs (iFirst
// 1) become 2 and 3, inputs (iFirst 0) become 1 and 2, and C is written as Item2.
std::vector<int> TBassNativeAudioManager::AssignIndices(const QList<sendalon::audio::DeviceInfo>& iDevices,
                                                        const QString& iSection, int iFirst)
{
    IConfiguration* config = Instance()->GetConfig();
    QStringList known;
    if (Ref<IStrings> items = config->ReadSectionItems(kBassPart, iSection))
        for (int i = 0; i < items->GetCount(); ++i)
            known << items->GetItem(i);
    std::vector<int> result;
    result.reserve(std::size_t(iDevices.size()));
    for (const sendalon::audio::DeviceInfo& device : iDevices) {
        qsizetype place = known.indexOf(device.id);
        if (place < 0) {
            place = known.size();
            // Added to the local list as well, so the next new ID gets the next place and a
            // repeated one is found instead of being written twice.
            known << device.id;
            config->WriteString(kBassPart, iSection, u"Item%1"_s.arg(place), device.id);
        }
        result.push_back(int(place) + iFirst);
    }
    return result;
}

void TBassNativeAudioManager::Finalize()
{
    std::map<int, Ref<TBassNativePhysicalPlaybackDevice>> playback;
    std::map<int, Ref<TBassNativePhysicalRecordDevice>> record;
    {
        // The maps are swapped out under the lock and dealt with outside it, so the list calls and
        // the release of these references at the end of the function do not run with the manager
        // locked.
        TUpdateScope scope(*this);
        playback.swap(fPlaybackDevices);
        record.swap(fRecordDevices);
    }
    // A second call, such as the destructor's after an explicit Finalize, stops here.
    if (playback.empty() && record.empty())
        return;
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance())) {
        if (IPlaybackDeviceList* list = instance->GetPlaybackDevices())
            list->DeleteByDeviceClass(BASS_NATIVE_DEVICE_CLASS);
        if (IRecordDeviceList* list = instance->GetRecordDevices())
            list->DeleteByDeviceClass(BASS_NATIVE_DEVICE_CLASS);
    }
}

Ref<TBassNativePhysicalPlaybackDevice> TBassNativeAudioManager::GetPlaybackDevice(int iIndex)
{
    TReadScope scope(*this);
    auto found = fPlaybackDevices.find(iIndex);
    return found == fPlaybackDevices.end() ? nullptr : found->second;
}

Ref<TBassNativePhysicalRecordDevice> TBassNativeAudioManager::GetRecordDevice(int iIndex)
{
    TReadScope scope(*this);
    auto found = fRecordDevices.find(iIndex);
    return found == fRecordDevices.end() ? nullptr : found->second;
}

std::vector<int> TBassNativeAudioManager::GetPlaybackDeviceIndices()
{
    TReadScope scope(*this);
    std::vector<int> result;
    for (const auto& [index, device] : fPlaybackDevices)
        result.push_back(index);
    return result;
}

std::vector<int> TBassNativeAudioManager::GetRecordDeviceIndices()
{
    TReadScope scope(*this);
    std::vector<int> result;
    for (const auto& [index, device] : fRecordDevices)
        result.push_back(index);
    return result;
}

// Throwing form of the lookup, for the Init and Free calls; the level meter calls use
// GetPlaybackDevice and return null instead.
Ref<TBassNativePhysicalPlaybackDevice> TBassNativeAudioManager::PlaybackDevice(int iIndex)
{
    Ref<TBassNativePhysicalPlaybackDevice> device = GetPlaybackDevice(iIndex);
    if (!device)
        throw EListError(u"Native audio device %1 not found"_s.arg(iIndex));
    return device;
}

Ref<TBassNativePhysicalRecordDevice> TBassNativeAudioManager::RecordDevice(int iIndex)
{
    Ref<TBassNativePhysicalRecordDevice> device = GetRecordDevice(iIndex);
    if (!device)
        throw EListError(u"Native record device %1 not found"_s.arg(iIndex));
    return device;
}

// The physical devices are called outside the manager's lock: opening a card takes time, and
// the manager is not what they need to be serialised with.
void TBassNativeAudioManager::InitPlaybackDevice(int iIndex) { PlaybackDevice(iIndex)->AcquirePlaybackDevice(); }

void TBassNativeAudioManager::FreePlaybackDevice(int iIndex) { PlaybackDevice(iIndex)->ReleasePlaybackDevice(); }

Ref<ILevelInfo> TBassNativeAudioManager::GetPlaybackLevelInfo(int iIndex)
{
    Ref<TBassNativePhysicalPlaybackDevice> device = GetPlaybackDevice(iIndex);
    return device ? device->GetLevelInfo() : nullptr;
}

void TBassNativeAudioManager::InitRecordDevice(int iIndex) { RecordDevice(iIndex)->AcquireRecordDevice(); }

void TBassNativeAudioManager::FreeRecordDevice(int iIndex) { RecordDevice(iIndex)->ReleaseRecordDevice(); }

Ref<ILevelInfo> TBassNativeAudioManager::GetRecordLevelInfo(int iIndex)
{
    Ref<TBassNativePhysicalRecordDevice> device = GetRecordDevice(iIndex);
    return device ? device->GetLevelInfo() : nullptr;
}
