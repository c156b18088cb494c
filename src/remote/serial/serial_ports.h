#pragma once
// The instance's serial ports over Qt SerialPort: the names "COM%d" that configurations,
// scripts and the serial ports page use, each standing for one device of this machine, and one
// shared port object per name.
//
// Names and devices (read once, on the manager's first use):
// - A "Device" key in the section "COM<n>" of part "serial" pins that name to a device: a path
//   such as /dev/ttyUSB0, a /dev/serial/by-id link, or any other link to a terminal.
// - Every serial device Qt finds that no name pins gets the lowest free number from 1 on, the
//   devices taken in the sorted order of their stable paths (the /dev/serial/by-id link of the
//   device, else its /dev/serial/by-path link, else the device itself), so a machine's ports
//   keep their names from one start to the next however the kernel numbers them.
// - Listed are the names whose device exists (pinned or found), or, with "ShowAllPorts" in
//   section "Options", every name from COM1 to COM50; a name that stands for no device cannot
//   be opened.
//
// A port reads its line settings from its section ("BaudRate", "ByteSize", "Parity",
// "StopBits", "RxBuffer", "TxBuffer", "UseDTR", "UseRTS", "RequireDSR", "RequireCTS") when it is
// made and again whenever it is opened from closed, unless a user set them itself meanwhile.
// Once opened it stays open until the instance ends or somebody closes it: several users share
// it and none of the remotes closes it when it is switched off.
//
// Each port has a thread of its own on which Qt's serial port lives; it waits on the device and
// on a mailbox of work handed to it: writes go out there in the order they were handed over,
// opening, closing and settings run there while the caller waits, and what arrives is announced
// from there as MSG_COMPORT_DATA. A device that goes away is logged and its port closed.
#include "app/instance/instance.h"
#include "classes/model/update_object.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QThread;
class QSerialPort;

// A port that cannot be opened, or a name the manager does not know.
SENDALON_EXCEPTION(ESerialPortError, Exception);

inline constexpr int SERIAL_PORT_COUNT = 50;

// The numbers the devices get: every pinned number keeps its device; each found device that no
// number pins (compared as canonical paths) takes the lowest free number from 1 on, in the
// order of iFound (sorted stable paths). Found devices beyond SERIAL_PORT_COUNT names get none.
std::map<int, QString> MapSerialPorts(const std::map<int, QString>& iPinned, const QStringList& iFound);

// The stable paths of the serial devices of this machine, sorted.
QStringList FindSerialDevices();

// The line settings of one port.
struct TComPortSettings {
    int BaudRate = 9600;
    int ByteSize = 8;       // 7 or 8
    char Parity = 'N';      // 'N', 'E', 'O', 'M', 'S'
    bool TwoStopBits = false;
    int RxBuffer = 4096;
    int TxBuffer = 4096;
    bool UseDTR = false;
    bool UseRTS = false;
    bool RequireDSR = false;
    bool RequireCTS = false;
};

// The settings of section iPort of part "serial", with the defaults and bounds of the page.
TComPortSettings ReadComPortSettings(IConfiguration* iConfig, const QString& iPort);

class TComPortAdapter : public TUpdateObject, public virtual IComPort {
    SENDALON_CLASS(TComPortAdapter, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c);
    // iPort must match "^COM(\d+)" ("Invalid port: %s"); iDevice may be empty (no device).
    TComPortAdapter(IInstanceData* iInstance, const QString& iPort, const QString& iDevice);

    void SetParameters(int iBaudRate, int iByteSize, double iStopBits, char iParity) override;
    void SetRxBuffer(int iSize) override;
    void SetTxBuffer(int iSize) override;
    void Open() override;
    void Close() override;
    void SendStr(const QByteArray& iData) override;
    int GetPort() override { return fNumber; }
    void SetDTR(bool iValue) override;
    QString GetPortName() override { return fPort; }
    QString GetDevicePath() override { return fDevice; }
    bool IsOpen() override;

    TComPortSettings GetSettings();

protected:
    ~TComPortAdapter() override;
    void BeforeDestruction() override;

private:
    // Runs iWork on the port's thread and waits for it (at once when already there); false when
    // the thread has ended and iWork did not run.
    bool RunOnPortThread(const std::function<void()>& iWork);
    // Hands iWork to the port's thread and returns.
    void Post(std::function<void()> iWork);
    void Wake();
    // The port's thread: waits on the device and the mailbox.
    void PortLoop();
    // On the port's thread.
    void ApplySettings();
    void LoseDevice();
    // Announces what Qt holds read from the device; false when it holds nothing.
    bool AnnounceReceived();
    void Log(TLogCategory iCategory, const QString& iText);

    const QString fPort;
    const QString fDevice;
    int fNumber = 0;

    std::mutex fMutex;  // the settings and the flag below
    TComPortSettings fSettings;
    bool fSettingsSetByUser = false;

    // The work handed to the port's thread, in order; its lock is the hand-over.
    std::mutex fMailboxMutex;
    std::condition_variable fMailboxDone;
    std::deque<std::function<void()>> fMailbox;
    bool fStopping = false;
    bool fFinished = false;  // the port's thread has let go of everything
    int fWake = -1;  // eventfd the thread waits on beside the device

    // Made with the adapter, ended by BeforeDestruction.
    std::unique_ptr<QThread> fThread;
    // The port's thread only.
    std::unique_ptr<QSerialPort> fSerial;
};

class TSerialPortManager : public TInterfacedObject, public virtual ISerialPortManager {
public:
    explicit TSerialPortManager(IInstanceData* iInstance);

    Ref<IStrings> GetPortList() override;
    Ref<IComPort> GetPort(const QString& iName) override;
    QString GetDevicePath(const QString& iName) override;

protected:
    // Closes and frees every port.
    ~TSerialPortManager() override;

private:
    // Reads the names and devices on the first use; under fMutex.
    void Load();

    IInstanceData* fInstance;
    std::mutex fMutex;
    bool fLoaded = false;
    QStringList fPortList;
    std::map<int, QString> fDevices;
    std::map<QString, Ref<TComPortAdapter>> fPorts;
};

// The maker the program installs with TInstanceData::SetSerialPortManagerMaker.
Ref<ISerialPortManager> MakeSerialPortManager(TInstanceData* iInstance);
