/*
 * Keeps an ordered list of audio devices of one type, with maps for finding a device by ID or
 * display name and a cache of lookup answers. The list's hooks do the bookkeeping: a check before
 * an insert, then an update of the maps, the cache and the default device after each insert or
 * delete. Names saved in the configuration let Lookup recognise a device that has come back under
 * another ID. The playback and recording lists only fix the device type and give typed access, and
 * SortedAudioDevices makes an ordered snapshot for a caller.
 */
#include "audio/input/audio_device_list.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/config/config_values.h"
#include "classes/system/system_info.h"  // CompareNatural
#include "classes/xml/strings.h"

#include <algorithm>

namespace {

const QString kHistoryCategory = QStringLiteral("devicehistory");

// Null for an item that is no audio device. DoBeforeInsert turns such items away, which is why the
// later hooks and searches use the result unchecked.
IAudioDevice* AsDevice(IInterface* iItem) { return dynamic_cast<IAudioDevice*>(iItem); }

// Playback and recording names are kept in separate sections, so an ID is only looked up among
// devices of its own type.
QString HistorySection(TAudioDeviceType iDeviceType) { return TEnum<TAudioDeviceType>::ToKey(iDeviceType); }

}  // namespace

// Both SaveHistory and Lookup build their keys here, so the key written is the key asked for:
// "a=b" is stored and found as "a_b".
QString DeviceHistoryKey(const QString& iID)
{
    QString key = iID;
    return key.replace(QLatin1Char('='), QLatin1Char('_'));
}

TAudioDeviceList::TAudioDeviceList(IInstanceData* iInstance, TAudioDeviceType iDeviceType)
    : TBaseList(iInstance), fDeviceType(iDeviceType), fHistory(Ref<IStrings>(new TStringsAdapter()))
{
    // Without an instance or a configuration the history stays empty, and Lookup then finds exact
    // IDs only. The names are read once, here; SaveHistory writes to the configuration and leaves
    // fHistory as it is.
    if (IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr) {
        if (Ref<IConfigValues> values = config->ReadSectionValues(kHistoryCategory, HistorySection(fDeviceType)))
            fHistory->Assign(values.get());
    }
}

TAudioDeviceList::~TAudioDeviceList() = default;

Ref<IBaseList> TAudioDeviceList::CreateEmpty()
{
    return Ref<IBaseList>(Create<TAudioDeviceList>(Instance(), fDeviceType).get());
}

// ---------------------------------------------------------------------------------------------
// The maps follow the list through its hooks

void TAudioDeviceList::DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TBaseList::DoBeforeInsert(iItem, iMetadata, iIndex);
    IAudioDevice* device = AsDevice(iItem);
    if (!device)
        throw EListError(QStringLiteral("Only audio devices can be added to a device list"));
    // Refused before the list changes: a device left in the list without its map entries
    // could be listed and picked but never found again by its ID.
    const QString id = device->GetID();
    if (fIDMap.contains(id))
        throw EListError(QStringLiteral("Duplicate audio device ID: %1").arg(id));
}

void TAudioDeviceList::DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TBaseList::DoAfterInsert(iItem, iMetadata, iIndex);
    IAudioDevice* device = AsDevice(iItem);
    const QString id = device->GetID();
    // Must come before UpdateDefaultDevice, which passes over this device when it looks for a
    // default.
    if (id == NOAUDIO_DEVICE_ID)
        fNoAudioDevice = Ref<IAudioDevice>(device);
    fIDMap.insert(id, device);
    // The device added last answers to a shared display name.
    fDisplayNameMap.insert(device->GetDisplayName(), device);
    // A cached miss or name match may be wrong now that another device is listed.
    fLookupCache.clear();
    UpdateDefaultDevice();
}

void TAudioDeviceList::DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TBaseList::DoAfterDelete(iItem, iMetadata, iIndex);
    IAudioDevice* device = AsDevice(iItem);
    const QString id = device->GetID();
    auto byID = fIDMap.find(id);
    // The entry is removed only if it leads to this very object, not merely to one with an equal
    // ID.
    if (byID != fIDMap.end() && byID.value() == device)
        fIDMap.erase(byID);
    // The name entry goes only when it leads to this device; when it does and another listed
    // device has the same name, the last of them answers to it from now on, as it would have
    // had the deleted device never been added.
    const QString name = device->GetDisplayName();
    // With A, B and C all named "USB" and added in that order, the name leads to C. Deleting B
    // changes nothing here; deleting C hands the name to B.
    auto byName = fDisplayNameMap.find(name);
    if (byName != fDisplayNameMap.end() && byName.value() == device) {
        fDisplayNameMap.erase(byName);
        for (int index = ItemCount() - 1; index >= 0; --index) {
            IAudioDevice* other = AsDevice(ItemAt(index));
            if (other && other->GetDisplayName() == name) {
                fDisplayNameMap.insert(name, other);
                break;
            }
        }
    }
    // Cleared before the default is worked out, or the fallback there would bring the deleted
    // device back as the default.
    if (fNoAudioDevice && static_cast<IInterface*>(fNoAudioDevice.get()) == iItem)
        fNoAudioDevice.reset();
    fLookupCache.clear();
    UpdateDefaultDevice();
}

void TAudioDeviceList::DoAfterMove(IInterface* iItem, IInterface* iMetadata, int iNewIndex, int iOldIndex)
{
    TBaseList::DoAfterMove(iItem, iMetadata, iNewIndex, iOldIndex);
    UpdateDefaultDevice();
}

void TAudioDeviceList::IncUpdateState()
{
    TBaseList::IncUpdateState();
    // Orders changed without a hook (a shuffle) come through here.
    UpdateDefaultDevice();
}

// The default is the first listed device that is not the no-audio device. In the order no-audio,
// X, Y it is X; once X is deleted it is Y, and with Y gone too it is the no-audio device. An empty
// list has a null default.
void TAudioDeviceList::UpdateDefaultDevice()
{
    IInterface* noAudio = fNoAudioDevice.get();
    for (int index = 0; index < ItemCount(); ++index) {
        IInterface* item = ItemAt(index);
        if (item != noAudio) {
            fDefaultDevice = Ref<IAudioDevice>(AsDevice(item));
            return;
        }
    }
    fDefaultDevice = fNoAudioDevice;
}

// ---------------------------------------------------------------------------------------------

int TAudioDeviceList::IndexOfID(const QString& iID)
{
    // A walk through the list, because the maps lead to devices and not to their positions.
    TReadScope read(*this);
    for (int index = 0; index < ItemCount(); ++index) {
        if (AsDevice(ItemAt(index))->GetID() == iID)
            return index;
    }
    return -1;
}

bool TAudioDeviceList::TryFindByID(const QString& iID, Ref<IAudioDevice>& oDevice)
{
    TReadScope read(*this);
    IAudioDevice* device = fIDMap.value(iID, nullptr);
    if (!device)
        return false;
    // The map holds a plain pointer, so the reference is taken while the read lock still keeps the
    // device listed. On a miss oDevice is left untouched.
    oDevice = Ref<IAudioDevice>(device);
    return true;
}

bool TAudioDeviceList::TryFindByDisplayName(const QString& iDisplayName, Ref<IAudioDevice>& oDevice)
{
    TReadScope read(*this);
    IAudioDevice* device = fDisplayNameMap.value(iDisplayName, nullptr);
    if (!device)
        return false;
    oDevice = Ref<IAudioDevice>(device);
    return true;
}

Ref<IAudioDevice> TAudioDeviceList::FindByID(const QString& iID)
{
    Ref<IAudioDevice> device;
    TryFindByID(iID, device);
    return device;
}

Ref<IAudioDevice> TAudioDeviceList::FindByDisplayName(const QString& iDisplayName)
{
    Ref<IAudioDevice> device;
    TryFindByDisplayName(iDisplayName, device);
    return device;
}

// An exact ID wins. Otherwise the name saved for that ID is sought among the present devices: if
// "id1" was saved as "Desk" and "Desk" is now listed as "id2", the answer is Found and Fuzzy with
// Device "id2".
TAudioDeviceLookupResult TAudioDeviceList::Lookup(const QString& iID)
{
    // The update lock only guards the cache; nothing is changed that observers would be told.
    TUpdateScope update(*this);
    auto cached = fLookupCache.constFind(iID);
    if (cached != fLookupCache.constEnd())
        return cached.value();
    TAudioDeviceLookupResult result;
    if (IAudioDevice* device = fIDMap.value(iID, nullptr)) {
        result.Found = true;
        result.Device = iID;
        result.DeviceCaption = device->GetDisplayName();
    } else {
        const QString oldName = fHistory->GetValue(DeviceHistoryKey(iID));
        // An ID without a saved name must not match a device whose display name happens to be
        // empty.
        if (IAudioDevice* byName = oldName.isEmpty() ? nullptr : fDisplayNameMap.value(oldName, nullptr)) {
            result.Found = true;
            result.Fuzzy = true;
            result.Device = byName->GetID();
            result.DeviceCaption = byName->GetDisplayName();
        }
    }
    // Misses are cached as well, which holds only because every insert and delete empties the
    // cache.
    fLookupCache.insert(iID, result);
    return result;
}

Ref<IAudioDevice> TAudioDeviceList::GetAudioDevice(int iIndex) { return QueryRef<IAudioDevice>(GetListItem(iIndex)); }

// Equal means the same device objects in the same order; two objects with equal IDs still differ.
bool TAudioDeviceList::Equals(IAudioDeviceList* iValue)
{
    if (!iValue)
        return false;
    if (static_cast<IInterface*>(iValue) == static_cast<IInterface*>(static_cast<IAudioDeviceList*>(this)))
        return true;
    // The other list's items first, under its own lock only, then compared under ours.
    const QList<Ref<IInterface>> others = iValue->ToArray();
    TReadScope read(*this);
    if (others.size() != ItemCount())
        return false;
    for (int index = 0; index < ItemCount(); ++index) {
        if (others[index].get() != ItemAt(index))
            return false;
    }
    return true;
}

void TAudioDeviceList::DeleteByDeviceClass(const QString& iClass)
{
    TUpdateScope update(*this);
    // Backwards, so that a deletion shifts only positions already visited.
    for (int index = ItemCount() - 1; index >= 0; --index) {
        if (AsDevice(ItemAt(index))->GetDeviceClass() == iClass)
            Delete(index);
    }
    fLookupCache.clear();
}

Ref<IAudioDevice> TAudioDeviceList::GetDefaultDevice()
{
    TReadScope read(*this);
    return fDefaultDevice;
}

Ref<IAudioDevice> TAudioDeviceList::GetNoAudioDevice()
{
    TReadScope read(*this);
    return fNoAudioDevice;
}

Ref<IStrings> TAudioDeviceList::GetHistory()
{
    TReadScope read(*this);
    // A copy, so that a caller's changes cannot reach the names Lookup relies on.
    Ref<IStrings> copy(new TStringsAdapter());
    copy->Assign(fHistory.get());
    return copy;
}

// Writes only the devices listed now. Entries of absent devices are not touched, and those are the
// ones Lookup needs to recognise a changed ID.
void TAudioDeviceList::SaveHistory()
{
    std::vector<std::pair<QString, QString>> lines;
    {
        TReadScope read(*this);
        for (int index = 0; index < ItemCount(); ++index) {
            IAudioDevice* device = AsDevice(ItemAt(index));
            lines.emplace_back(DeviceHistoryKey(device->GetID()), device->GetDisplayName());
        }
    }
    // Written after the lock is let go: the store takes its own lock and may write the file.
    IConfiguration* config = Instance()->GetConfig();
    const QString section = HistorySection(fDeviceType);
    for (const auto& [key, name] : lines)
        config->WriteString(kHistoryCategory, section, key, name);
}

// ---------------------------------------------------------------------------------------------

TPlaybackDeviceList::TPlaybackDeviceList(IInstanceData* iInstance)
    : TAudioDeviceList(iInstance, TAudioDeviceType::adtPlayback)
{ }

Ref<IPlaybackDevice> TPlaybackDeviceList::GetPlaybackDevice(int iIndex)
{
    return QueryRef<IPlaybackDevice>(GetListItem(iIndex));
}

Ref<IPlaybackDevice> TPlaybackDeviceList::GetNoAudioPlaybackDevice()
{
    return QueryRef<IPlaybackDevice>(GetNoAudioDevice());
}

TRecordDeviceList::TRecordDeviceList(IInstanceData* iInstance)
    : TAudioDeviceList(iInstance, TAudioDeviceType::adtRecording)
{ }

Ref<IRecordDevice> TRecordDeviceList::GetRecordDevice(int iIndex)
{
    return QueryRef<IRecordDevice>(GetListItem(iIndex));
}

Ref<IRecordDevice> TRecordDeviceList::GetNoAudioRecordDevice() { return QueryRef<IRecordDevice>(GetNoAudioDevice()); }

Ref<IInterface> MakeAudioDeviceList(TInstanceData* iInstance, TAudioDeviceType iDeviceType)
{
    // Any type other than adtPlayback gives a recording list.
    if (iDeviceType == TAudioDeviceType::adtPlayback)
        return Ref<IInterface>(static_cast<IPlaybackDeviceList*>(Create<TPlaybackDeviceList>(iInstance).get()));
    return Ref<IInterface>(static_cast<IRecordDeviceList*>(Create<TRecordDeviceList>(iInstance).get()));
}

// A null list gives an empty result. Devices of a blocked class are left out.
std::vector<Ref<IAudioDevice>> SortedAudioDevices(IAudioDeviceList* iList, const QStringList& iBlockClasses)
{
    std::vector<Ref<IAudioDevice>> devices;
    if (!iList)
        return devices;
    {
        TReadScope read(*iList);
        for (int i = 0; i < iList->GetCount(); ++i) {
            Ref<IAudioDevice> device = iList->GetAudioDevice(i);
            if (device && !iBlockClasses.contains(device->GetDeviceClass()))
                devices.push_back(std::move(device));
        }
    }
    // Sorted after the read lock is released, on references the vector owns. A lower sort order
    // comes first, the name decides between equal ones, and devices equal in both keep their list
    // order.
    std::stable_sort(devices.begin(), devices.end(), [](const Ref<IAudioDevice>& iA, const Ref<IAudioDevice>& iB) {
        const int a = iA->GetSortOrder();
        const int b = iB->GetSortOrder();
        if (a != b)
            return a < b;
        return CompareNatural(iA->GetDisplayName(), iB->GetDisplayName()) < 0;
    });
    return devices;
}
