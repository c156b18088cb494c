#pragma once
// The hidapi calls the HID layer makes, as one table of functions with hidapi's own signatures.
// The program uses hidapi (hidraw backend) itself; a test puts a table of its own in place before
// it starts an instance, so that boards can be plugged, pulled and read without hardware.
#include <hidapi/hidapi.h>

struct THIDApi {
    int (*Init)();
    hid_device_info* (*Enumerate)(unsigned short iVendorID, unsigned short iProductID);
    void (*FreeEnumeration)(hid_device_info* iDevices);
    hid_device* (*Open)(unsigned short iVendorID, unsigned short iProductID, const wchar_t* iSerial);
    hid_device* (*OpenPath)(const char* iPath);
    void (*Close)(hid_device* iDevice);
    int (*SetNonBlocking)(hid_device* iDevice, int iNonBlock);
    int (*ReadTimeout)(hid_device* iDevice, unsigned char* iData, size_t iLength, int iMilliseconds);
    int (*Write)(hid_device* iDevice, const unsigned char* iData, size_t iLength);
    // The last error of iDevice, or of the last open or enumeration for null.
    const wchar_t* (*Error)(hid_device* iDevice);
};

// The table in use: hidapi unless a test installed another. Any thread.
const THIDApi& HIDApi();
// hidapi's own table.
const THIDApi& SystemHIDApi();
// Puts iApi in place (null: hidapi again). Only while no device is open: the table must outlive
// every device opened through it.
void SetHIDApi(const THIDApi* iApi);
