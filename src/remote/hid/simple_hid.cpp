/*
 * Wraps hidapi's C calls, reached through the function table that HIDApi() returns, in Qt types
 * and C++ ownership. Enumeration turns hidapi's linked list into a vector of independent copies,
 * and the path of such a copy can be given to the path constructor. A THIDDevice owns its handle
 * from a successful open to its destructor, and reads and writes both go through that handle; a
 * failed open or read becomes an EHIDError.
 */
#include "remote/hid/simple_hid.h"

#include "remote/hid/hid_api.h"

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The null test must come first: without a length, fromWCharArray scans for the terminating zero.
QString Wide(const wchar_t* iText) { return iText ? QString::fromWCharArray(iText) : QString(); }

}  // namespace

THIDDeviceInfo THIDDeviceInfo::FromHIDAPIDeviceInfo(const hid_device_info& iInfo)
{
    THIDDeviceInfo info;
    info.Path = iInfo.path ? QString::fromLocal8Bit(iInfo.path) : QString();
    info.VendorID = iInfo.vendor_id;
    info.ProductID = iInfo.product_id;
    info.SerialNumber = Wide(iInfo.serial_number);
    info.ReleaseNumber = iInfo.release_number;
    info.ManufacturerString = Wide(iInfo.manufacturer_string);
    info.ProductString = Wide(iInfo.product_string);
    info.UsagePage = iInfo.usage_page;
    info.Usage = iInfo.usage;
    info.InterfaceNumber = iInfo.interface_number;
    return info;
}

std::vector<THIDDeviceInfo> EnumerateHIDDevices(std::uint16_t iVendorID, std::uint16_t iProductID)
{
    const THIDApi& api = HIDApi();
    api.Init();
    // Freed also when a conversion throws.
    std::unique_ptr<hid_device_info, void (*)(hid_device_info*)> chain(api.Enumerate(iVendorID, iProductID),
                                                                       api.FreeEnumeration);
    std::vector<THIDDeviceInfo> result;
    for (const hid_device_info* entry = chain.get(); entry; entry = entry->next)
        result.push_back(THIDDeviceInfo::FromHIDAPIDeviceInfo(*entry));
    return result;
}

THIDDevice::THIDDevice(std::uint16_t iVendorID, std::uint16_t iProductID, const QString& iSerial)
{
    const THIDApi& api = HIDApi();
    api.Init();
    // Kept in a local so that the pointer passed to Open stays valid during the call.
    const std::wstring serial = iSerial.toStdWString();
    fDevice = api.Open(iVendorID, iProductID, iSerial.isEmpty() ? nullptr : serial.c_str());
    if (!fDevice)
        throw EHIDError(u"hid_open: %1"_s.arg(Wide(api.Error(nullptr))));
}

THIDDevice::THIDDevice(const QString& iPath)
{
    const THIDApi& api = HIDApi();
    api.Init();
    fDevice = api.OpenPath(iPath.toLocal8Bit().constData());
    if (!fDevice)
        throw EHIDError(u"hid_open_path: %1"_s.arg(Wide(api.Error(nullptr))));
}

// Both constructors throw on a null handle, and a constructor that throws runs no destructor, so
// fDevice is set here.
THIDDevice::~THIDDevice() { HIDApi().Close(fDevice); }

void THIDDevice::SetNonBlockingRead(bool iValue) { HIDApi().SetNonBlocking(fDevice, iValue ? 1 : 0); }

QByteArray THIDDevice::Read(int iTimeout)
{
    // Left uninitialised because the truncate below drops what was not filled: an 8-byte report
    // leaves 8 of the 2048 bytes, a time-out (0) none.
    QByteArray buffer(fBufferSize, Qt::Uninitialized);
    const int read = HIDApi().ReadTimeout(fDevice, reinterpret_cast<unsigned char*>(buffer.data()),
                                          std::size_t(buffer.size()), iTimeout);
    if (read < 0)
        throw EHIDError(u"hid_read_timeout: %1"_s.arg(Wide(HIDApi().Error(fDevice))));
    buffer.truncate(read);
    return buffer;
}

void THIDDevice::Write(const QByteArray& iData)
{
    std::lock_guard lock(fWriteLock);
    HIDApi().Write(fDevice, reinterpret_cast<const unsigned char*>(iData.constData()), std::size_t(iData.size()));
}

void THIDDevice::WriteReport(std::uint8_t iReportID, const QByteArray& iData)
{
    Write(QByteArray(1, char(iReportID)) + iData);
}
