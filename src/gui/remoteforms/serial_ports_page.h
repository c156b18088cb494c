#pragma once
// "Miscellaneous\Serial Ports": the line settings of every port the serial port manager lists,
// one tab per name ("COM1"...), with the device the name stands for on this machine shown beside
// it. Only the configuration program edits the page (the ports read their settings when they
// are next opened, and the names are given out once per run).
//
// It writes part "serial", section = the port's name: "BaudRate", "ByteSize", "Parity",
// "StopBits" ("1", "1.5" or "2"), "RxBuffer", "TxBuffer"; and "ShowAllPorts" in section
// "Options". The port's other keys (the handshake lines) are left as they are.
//
// Pinning: "Pinned device" is the port's "Device" key, which ties the name to a device path (a
// /dev/serial/by-id link survives re-plugging where /dev/ttyUSB0 does not); "Pin" fills in the
// device the name stands for now. An emptied pin is written empty, which lets the name go back
// to the devices found at start-up. A pin takes effect at the next start.
//
// What is typed: a baud rate that is no number above 0 is taken as 9600, a buffer size that is
// no number of 0 or more as 10240, each at once into the shown port's record. GUI thread only.
#include "gui/config/page_base.h"

#include <QtCore/QList>
#include <QtCore/QString>

class IFactory;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;

class TSerialPortsConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TSerialPortsConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TSerialPortsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                               TSkinManager* iSkinManager = nullptr);

    void SaveSettings() override;

    // One port's settings as the page holds them.
    struct TComPortConfig {
        QString Port;
        QString Device;  // what the name stands for now; empty for none
        QString Pinned;  // the "Device" key
        int BaudRate = 9600;
        int ByteSize = 8;
        QChar Parity = u'N';
        double StopBits = 1;
        int RxBuffer = 4096;
        int TxBuffer = 4096;
    };
    const QList<TComPortConfig>& Ports() const { return fPorts; }

    // Hidden with no ports.
    QTabBar* PortTabs() const { return fTabs; }
    QWidget* PortPanel() const { return fPortPanel; }
    QLabel* DeviceLabel() const { return fDevice; }
    QLineEdit* PinnedDevice() const { return fPinned; }
    QPushButton* PinButton() const { return fPin; }
    QComboBox* BaudRate() const { return fBaudRate; }
    QComboBox* ByteSize() const { return fByteSize; }
    QComboBox* Parity() const { return fParity; }
    QComboBox* StopBits() const { return fStopBits; }
    QLineEdit* RxBuffer() const { return fRxBuffer; }
    QLineEdit* TxBuffer() const { return fTxBuffer; }
    QCheckBox* ShowAllPorts() const { return fShowAllPorts; }

private:
    void ShowPort();
    TComPortConfig* Shown();

    QList<TComPortConfig> fPorts;
    QList<QString> fStoredPins;
    QTabBar* fTabs;
    QWidget* fPortPanel;
    QLabel* fDevice;
    QLineEdit* fPinned;
    QPushButton* fPin;
    QComboBox* fBaudRate;
    QComboBox* fByteSize;
    QComboBox* fParity;
    QComboBox* fStopBits;
    QLineEdit* fRxBuffer;
    QLineEdit* fTxBuffer;
    QCheckBox* fShowAllPorts;
    bool fShowing = false;
};

// Registers the page with the factory.
void RegisterSerialPortsConfigPage(IFactory* iFactory);
