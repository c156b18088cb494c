/*
 * Merges the engine's JACK devices into drivers, makes a physical device for each and forwards
 * calls by index to it. The position in the driver list identifies a device throughout, so one
 * that fails to be made leaves a null slot instead of shifting the others. When the manager goes,
 * the logical devices leave the instance's lists before the physical ones are released.
 */
#include "audio/jack/bass_asio_manager.h"

#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "classes/enums/enum_conv.h"
#include "classes/lists/base_list.h"
#include "classes/system/debug_output.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/devices/device_registry.h"

using namespace Qt::Literals::StringLiterals;

// Inputs and outputs arrive as separate entries and are joined by ID: an input entry with 2
// channels and an output entry with 4 under one ID become one driver with Inputs 2 and Outputs 4.
// The display name is that of the first entry found.
QList<TBassASIODriverInfo> ListASIODrivers(QString* oError)
{
    using namespace sendalon::audio;
    QString error;
    const QList<DeviceInfo> devices = ListDevices(DeviceBackend::Jack, &error);
    if (oError)
        *oError = error;
    QList<TBassASIODriverInfo> drivers;
    for (const DeviceInfo& device : devices) {
        auto it = std::find_if(drivers.begin(), drivers.end(),
                               [&](const TBassASIODriverInfo& iDriver) { return iDriver.DriverName == device.id; });
        if (it == drivers.end()) {
            TBassASIODriverInfo driver;
            driver.Name = device.name;
            driver.DriverName = device.id;
            drivers.append(driver);
            // Appending may move the elements, so the iterator is taken anew.
            it = std::prev(drivers.end());
        }
        // A channel is the client's port of that number, which starts connected to the
        // server's physical port of the same number.
        QStringList names;
        // Port names count from 1: two input channels give "in_1" and "in_2".
        for (int channel = 1; channel <= device.maxChannels; ++channel)
            names << (device.isInput ? u"in_%1"_s : u"out_%1"_s).arg(channel);
        if (device.isInput) {
            it->Inputs = device.maxChannels;
            it->InputChannelNames = names;
        } else {
            it->Outputs = device.maxChannels;
            it->OutputChannelNames = names;
        }
    }
    return drivers;
}

TBassASIOManager::TBassASIOManager(IInstanceData* iInstance) : TUpdateObject(iInstance)
{
    QString error;
    const QList<TBassASIODriverInfo> drivers = ListASIODrivers(&error);
    // An empty list without a reason is not reported.
    if (drivers.isEmpty() && !error.isEmpty())
        DebugOutput(u"No ASIO devices: %1"_s.arg(error));
    CreateDevices(drivers);
}

TBassASIOManager::TBassASIOManager(IInstanceData* iInstance, const QList<TBassASIODriverInfo>& iDrivers)
    : TUpdateObject(iInstance)
{
    CreateDevices(iDrivers);
}

TBassASIOManager::~TBassASIOManager()
{
    // With an instance of another type there are no typed lists to clean, and only the devices are
    // released.
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance())) {
        if (IPlaybackDeviceList* list = instance->GetPlaybackDevices())
            list->DeleteByDeviceClass(TBassASIOPhysicalDevice::DEVICE_CLASS);
        if (IRecordDeviceList* list = instance->GetRecordDevices())
            list->DeleteByDeviceClass(TBassASIOPhysicalDevice::DEVICE_CLASS);
    }
    fDevices.clear();
}

void TBassASIOManager::CreateDevices(const QList<TBassASIODriverInfo>& iDrivers)
{
    for (int index = 0; index < iDrivers.size(); ++index) {
        Ref<TBassASIOPhysicalDevice> device;
        try {
            device = Create<TBassASIOPhysicalDevice>(Instance(), index, iDrivers[index]);
        } catch (...) {
            Instance()->GetSystemLog()->Log(
                lcError, TranslateText("Error initializing ASIO device %1: %2").arg(index).arg(CurrentExceptionText()));
        }
        // Outside the try block, so a failed device still takes its place. If driver 0 fails,
        // driver 1 stays at index 1, the number its configuration section and its logical device
        // IDs are built from.
        fDevices.push_back(device);
    }
}

// Tells a wrong index from a device that could not be made by the exception type. The negative
// test precedes the cast, which would turn -1 into a huge number.
Ref<TBassASIOPhysicalDevice> TBassASIOManager::DeviceAt(int iIndex)
{
    if (iIndex < 0 || std::size_t(iIndex) >= fDevices.size())
        throw EArgumentOutOfRangeException(
            u"ASIO device index %1 out of range (0 .. %2)"_s.arg(iIndex).arg(int(fDevices.size()) - 1));
    if (!fDevices[std::size_t(iIndex)])
        throw EBassAudio(u"ASIO device %1 could not be made"_s.arg(iIndex));
    return fDevices[std::size_t(iIndex)];
}

// An ignored device exists and gives false; a null slot raises EBassAudio instead.
bool TBassASIOManager::IsDeviceEnabled(int iIndex) { return !DeviceAt(iIndex)->IsIgnored(); }

void TBassASIOManager::InitDevice(int iIndex) { DeviceAt(iIndex)->InitDevice(); }

void TBassASIOManager::FreeDevice(int iIndex) { DeviceAt(iIndex)->FreeDevice(); }

Ref<ILevelInfo> TBassASIOManager::GetPlaybackLevelInfo(int iIndex)
{
    // Does not go through DeviceAt: a negative index or a null slot gives null here, not an
    // exception.
    if (iIndex < 0 || std::size_t(iIndex) >= fDevices.size() || !fDevices[std::size_t(iIndex)])
        return nullptr;
    return fDevices[std::size_t(iIndex)]->GetPlaybackLevelInfo();
}

Ref<ILevelInfo> TBassASIOManager::GetRecordLevelInfo(int iIndex)
{
    if (iIndex < 0 || std::size_t(iIndex) >= fDevices.size() || !fDevices[std::size_t(iIndex)])
        return nullptr;
    return fDevices[std::size_t(iIndex)]->GetRecordLevelInfo();
}

// Includes the null slots, so GetDevice can still throw for an index below this count.
int TBassASIOManager::GetDeviceCount() { return int(fDevices.size()); }

Ref<TBassASIOPhysicalDevice> TBassASIOManager::GetDevice(int iIndex) { return DeviceAt(iIndex); }
