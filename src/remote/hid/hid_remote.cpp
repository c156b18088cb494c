/*
 * Keeps one HID device open for a running remote and feeds its reports to a virtual hook. DoTurnOn
 * copies the settings into a target, opens the device and starts ReadLoop, which reads in short
 * slices, drops the device on an error and opens it again from the same target. The loop and the
 * writers share fDevice under fDeviceMutex, held only to copy or replace the pointer and not
 * during a read or write. DoTurnOff ends the thread first and then lets go of the device.
 */
#include "remote/hid/hid_remote.h"

#include "app/syslog/system_log.h"
#include "classes/persist/field_table.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "classes/threads/simple_thread.h"

using namespace Qt::Literals::StringLiterals;

void TBaseHIDRemote::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TBaseHIDRemote>()); }

void TBaseHIDRemote::DeclareFields(TFieldDecl<TBaseHIDRemote>& f)
{
    f.Integer(&TBaseHIDRemote::fVendorID, "VendorID", 0);
    f.Integer(&TBaseHIDRemote::fProductID, "ProductID", 0);
    f.String(&TBaseHIDRemote::fSerial, "Serial", "");
    f.String(&TBaseHIDRemote::fPath, "Path", "");
}

TBaseHIDRemote::TBaseHIDRemote(IInstanceData* iInstance) : TBaseRemote(iInstance) { }

TBaseHIDRemote::~TBaseHIDRemote() = default;

std::shared_ptr<THIDDevice> TBaseHIDRemote::OpenDevice(const TDeviceTarget& iTarget)
{
    auto device = iTarget.Path.isEmpty()
        ? std::make_shared<THIDDevice>(iTarget.VendorID, iTarget.ProductID, iTarget.Serial)
        : std::make_shared<THIDDevice>(iTarget.Path);
    // Every read passes its own time-out, so the mode changes nothing there; it is kept for
    // devices opened by others through the same layer.
    device->SetNonBlockingRead(true);
    return device;
}

void TBaseHIDRemote::DoTurnOn()
{
    TBaseRemote::DoTurnOn();
    TDeviceTarget target;
    target.Path = fPath;
    if (target.Path.isEmpty()) {
        // Checked before the casts, which would otherwise wrap: 0x10000 would become ID 0. With a
        // path set the IDs take no part in opening, so they are not checked here.
        if (fVendorID < 0 || fVendorID > 0xFFFF || fProductID < 0 || fProductID > 0xFFFF)
            throw ERangeError(u"Range check error"_s);
        target.VendorID = std::uint16_t(fVendorID);
        target.ProductID = std::uint16_t(fProductID);
        target.Serial = fSerial;
    }
    // The first open runs in the caller's thread, so a failure reaches the caller as an exception
    // and no read thread is started.
    std::shared_ptr<THIDDevice> device = OpenDevice(target);
    {
        std::lock_guard lock(fDeviceMutex);
        fDevice = std::move(device);
    }
    const QString caption = DoGetCaption();
    fReadThread = std::make_unique<TSimpleThread>(
        false, [this, target, caption] { ReadLoop(target, caption); }, u"HID ReadThread "_s + caption);
}

void TBaseHIDRemote::DoTurnOff()
{
    TBaseRemote::DoTurnOff();
    // The thread ends before the device closes, so no read runs on a closed handle.
    fReadThread.reset();
    std::lock_guard lock(fDeviceMutex);
    fDevice.reset();
}

std::shared_ptr<THIDDevice> TBaseHIDRemote::Device()
{
    std::lock_guard lock(fDeviceMutex);
    // The copy keeps the device alive for its user even if ReadLoop drops fDevice in the meantime.
    return fDevice;
}

void TBaseHIDRemote::Log(TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
        log->Log(iCategory, iText);
}

void TBaseHIDRemote::ReadLoop(const TDeviceTarget& iTarget, const QString& iCaption)
{
    while (!TSimpleThread::CurrentTerminated()) {
        std::shared_ptr<THIDDevice> device = Device();
        if (!device) {
            try {
                device = OpenDevice(iTarget);
            } catch (const EHIDError&) {
                // Still away: its loss is in the log already.
                TSimpleThread::WaitForCurrentEvent(HID_REOPEN_INTERVAL_MS);
                continue;
            }
            {
                std::lock_guard lock(fDeviceMutex);
                fDevice = device;
            }
            Log(lcInfo, u"%1: device opened again"_s.arg(iCaption));
            DeviceReopened();
        }
        QByteArray data;
        try {
            data = device->Read(HID_READ_SLICE_MS);
        } catch (const EHIDError& e) {
            Log(lcError, u"%1: %2"_s.arg(iCaption, e.Message()));
            {
                std::lock_guard lock(fDeviceMutex);
                fDevice.reset();
            }
            // The local reference goes before the wait; otherwise the failed handle would stay
            // open for the whole interval.
            device.reset();
            TSimpleThread::WaitForCurrentEvent(HID_REOPEN_INTERVAL_MS);
            continue;
        }
        // Empty means that the slice passed without a report; the loop then just checks for
        // termination again.
        if (!data.isEmpty())
            DataReceived(data);
    }
}

void TBaseHIDRemote::DataReceived(const QByteArray&) { }

void TBaseHIDRemote::DeviceReopened() { }

bool TBaseHIDRemote::WriteReport(std::uint8_t iReportID, const QByteArray& iData)
{
    std::shared_ptr<THIDDevice> device = Device();
    if (!device)
        return false;
    device->WriteReport(iReportID, iData);
    return true;
}
