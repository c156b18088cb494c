#pragma once
// The base of the remotes that talk to a USB HID board: switching on opens the device (by its
// path when one is set, else by vendor ID, product ID and serial number) and starts a read
// thread that hands every input report to DataReceived.
//
// A board pulled out while the remote runs: the read error goes to the system log once, and
// while the remote stays on the thread tries to open the device again every
// HID_REOPEN_INTERVAL_MS; a board plugged back in works again without switching the remote off
// and on (DeviceReopened tells the concrete remote, which may restore its outputs).
//
// Threads: DataReceived and DeviceReopened run in the read thread, which never takes the
// object's lock (switching off holds it while it waits for the thread).
#include "remote/base/base_remote.h"
#include "remote/hid/simple_hid.h"

#include <QtCore/QByteArray>

#include <memory>
#include <mutex>

class TSimpleThread;

inline constexpr int HID_REOPEN_INTERVAL_MS = 2000;
// The read thread's wait for one report: stopping waits at most this long for the read in
// progress, and a silent device costs ten empty reads a second.
inline constexpr int HID_READ_SLICE_MS = 100;

inline constexpr QUuid IID_IHIDRemote {0x6B0E2D94, 0x31A7, 0x4F5C, 0x9B, 0x02, 0x7E, 0xD4, 0x18, 0xA3, 0xC6, 0x55};

class IHIDRemote : public virtual IRemote {
public:
    virtual int GetVendorID() = 0;
    virtual void SetVendorID(int iValue) = 0;
    virtual int GetProductID() = 0;
    virtual void SetProductID(int iValue) = 0;
    // Empty: any board with the IDs.
    virtual QString GetSerial() = 0;
    virtual void SetSerial(const QString& iValue) = 0;
    // When set it wins over the IDs.
    virtual QString GetPath() = 0;
    virtual void SetPath(const QString& iValue) = 0;
};

class TBaseHIDRemote : public TBaseRemote, public virtual IHIDRemote {
    SENDALON_CLASS(TBaseHIDRemote, TBaseRemote)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseHIDRemote>& f);
    explicit TBaseHIDRemote(IInstanceData* iInstance);

    // A running remote opens the device anew.
    int GetVendorID() override { return ReadField(fVendorID); }
    void SetVendorID(int iValue) override
    {
        WriteField(fVendorID, std::int32_t(iValue), fDefaultChangedDetails | CHANGE_RESTART);
    }
    int GetProductID() override { return ReadField(fProductID); }
    void SetProductID(int iValue) override
    {
        WriteField(fProductID, std::int32_t(iValue), fDefaultChangedDetails | CHANGE_RESTART);
    }
    QString GetSerial() override { return ReadField(fSerial); }
    void SetSerial(const QString& iValue) override
    {
        WriteField(fSerial, iValue, fDefaultChangedDetails | CHANGE_RESTART);
    }
    QString GetPath() override { return ReadField(fPath); }
    void SetPath(const QString& iValue) override { WriteField(fPath, iValue, fDefaultChangedDetails | CHANGE_RESTART); }

protected:
    ~TBaseHIDRemote() override;

    // Raises EHIDError when the device cannot be opened, ERangeError for an ID beyond 16 bits.
    void DoTurnOn() override;
    void DoTurnOff() override;

    // Every non-empty input report, in the read thread.
    virtual void DataReceived(const QByteArray& iData);
    // The device was opened again after it had been lost, in the read thread.
    virtual void DeviceReopened();
    // Writes one output report to the open device; false (nothing written) while the device is
    // lost. Any thread.
    bool WriteReport(std::uint8_t iReportID, const QByteArray& iData);

    std::int32_t fVendorID = 0;
    std::int32_t fProductID = 0;
    QString fSerial;
    QString fPath;

private:
    struct TDeviceTarget {
        QString Path;
        std::uint16_t VendorID = 0;
        std::uint16_t ProductID = 0;
        QString Serial;
    };
    static std::shared_ptr<THIDDevice> OpenDevice(const TDeviceTarget& iTarget);
    void ReadLoop(const TDeviceTarget& iTarget, const QString& iCaption);
    void Log(TLogCategory iCategory, const QString& iText);
    std::shared_ptr<THIDDevice> Device();

    // The open device; null while it is lost or the remote is off.
    std::mutex fDeviceMutex;
    std::shared_ptr<THIDDevice> fDevice;
    std::unique_ptr<TSimpleThread> fReadThread;
};
