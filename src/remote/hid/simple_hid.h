#pragma once
// A thin layer over hidapi: enumerate HID devices, open one by its IDs or its path, read input
// reports with a time-out and write output reports. Every hidapi failure raises EHIDError with
// hidapi's own text.
#include "classes/system/exception.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <mutex>
#include <vector>

struct hid_device_info;
typedef struct hid_device_ hid_device;

SENDALON_EXCEPTION(EHIDError, Exception);

struct THIDDeviceInfo {
    QString Path;
    std::uint16_t VendorID = 0;
    std::uint16_t ProductID = 0;
    QString SerialNumber;
    std::uint16_t ReleaseNumber = 0;
    QString ManufacturerString;
    QString ProductString;
    std::uint16_t UsagePage = 0;
    std::uint16_t Usage = 0;
    int InterfaceNumber = 0;

    // One entry of hidapi's enumeration (its path is 8-bit, its other texts wide strings; a
    // missing text is empty).
    static THIDDeviceInfo FromHIDAPIDeviceInfo(const hid_device_info& iInfo);
    bool operator==(const THIDDeviceInfo&) const = default;
};

// The devices with these IDs (0 = any), in hidapi's order.
std::vector<THIDDeviceInfo> EnumerateHIDDevices(std::uint16_t iVendorID, std::uint16_t iProductID);

class THIDDevice {
public:
    // The first device with these IDs and, unless empty, this serial number; "hid_open: %s".
    THIDDevice(std::uint16_t iVendorID, std::uint16_t iProductID, const QString& iSerial);
    // "hid_open_path: %s".
    explicit THIDDevice(const QString& iPath);
    ~THIDDevice();

    THIDDevice(const THIDDevice&) = delete;
    THIDDevice& operator=(const THIDDevice&) = delete;

    void SetNonBlockingRead(bool iValue);
    // One input report, empty after iTimeout milliseconds without one; "hid_read_timeout: %s"
    // when the device fails (pulled out). One reading thread at a time.
    QByteArray Read(int iTimeout);
    // Writes iData as it is (its first byte is the report ID); any thread, one write at a time.
    // How many bytes hidapi took is not checked.
    void Write(const QByteArray& iData);
    // The report ID followed by iData.
    void WriteReport(std::uint8_t iReportID, const QByteArray& iData);

private:
    hid_device* fDevice = nullptr;
    int fBufferSize = 2048;
    std::mutex fWriteLock;
};
