#pragma once
// The dialogs of the remotes on USB devices: the joystick remote, the IO-Warrior remote (on the
// dialog base of the HID remotes) and the K8055 remote.
//
// Their command texts are edited in TRemoteCommandTree: a first column naming the button, pin or
// input, then one column per text. One click on a text cell starts editing it in a combo box that
// offers the instance's command list; typed texts are taken too. Saving ends an edit still open,
// so the text being typed is stored with the rest.
//
// A setting the dialog cannot show is kept, never replaced by what happens to be shown: a
// controller that is not attached stays the remote's controller (as an entry "... (not
// attached)"), the texts of buttons beyond the chosen controller's count and of pins the board
// lacks stay in the table, and an update interval stored above the dialog's range stays as it
// is. GUI thread only.
#include "gui/remoteforms/remote_config_forms.h"
#include "remote/hid/iowarrior_remote.h"
#include "remote/hid/k8055_remote.h"
#include "remote/joystick/joystick_remote.h"

#include <QtWidgets/QTreeWidget>

#include <vector>

class QPushButton;
class QSpinBox;

// The command texts of one remote, as rows. GUI thread only.
class TRemoteCommandTree : public QTreeWidget {
public:
    // iHeaders: the first column's caption, then one per text column; iWidths the columns' widths
    // (the last column takes the rest). iCommands fill the cell editor's list.
    TRemoteCommandTree(QWidget* iParent, const char* iName, const QStringList& iHeaders,
                       const std::vector<int>& iWidths, const QStringList& iCommands);
    // A row captioned iCaption with the texts iTexts, one per text column.
    QTreeWidgetItem* AddRow(const QString& iCaption, const QStringList& iTexts);
    QString Text(int iRow, int iTextColumn) const;
    // Stores the text of an open cell editor into its cell and closes it.
    void EndEdit();
};

// "Device": the board's vendor and product IDs (four hexadecimal digits; empty for 0), serial
// number and path, and "Select Device..." that lists the boards hidapi finds. Registered only
// through its descendants.
class TBaseHIDRemoteConfigForm : public TBaseRemoteConfigForm {
    SENDALON_CLASS(TBaseHIDRemoteConfigForm, TBaseRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseHIDRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                             TSkinManager* iSkinManager = nullptr);

    QLineEdit* VendorID() const { return fVendorID; }
    QLineEdit* ProductID() const { return fProductID; }
    QLineEdit* Serial() const { return fSerial; }
    QLineEdit* Path() const { return fPath; }
    QPushButton* SelectDeviceButton() const { return fSelectDevice; }
    // Lists the boards of the filters, "%.4x %.4x %s %s %s" (vendor, product, manufacturer,
    // product name, serial number), in the "Select Device" dialog; the chosen one's IDs, serial
    // number and path go into the boxes. A failed enumeration is shown and changes nothing.
    void SelectDevice();

    // The boxes' hexadecimal text as a number; 0 when empty or no number.
    static int HexValue(const QString& iText);

protected:
    void DoLoad() override;
    void DoSave() override;
    // The boards offered by "Select Device..." (0: any).
    virtual int VendorFilter() { return 0; }
    virtual int ProductFilter() { return 0; }
    // After a board was chosen in "Select Device...".
    virtual void AfterDeviceSelection() { }

private:
    QLineEdit* fVendorID;
    QLineEdit* fProductID;
    QLineEdit* fSerial;
    QLineEdit* fPath;
    QPushButton* fSelectDevice;
};

// "Commands": a row per pin 0 to 89 ("P<port>.<bit> (<pin + 1>)") with its "On" and "Off" texts;
// only the rows of the pins of the model the vendor and product boxes name are shown, refreshed
// as the boxes change.
class TIOWarriorRemoteConfigForm : public TBaseHIDRemoteConfigForm {
    SENDALON_CLASS(TIOWarriorRemoteConfigForm, TBaseHIDRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TIOWarriorRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                               TSkinManager* iSkinManager = nullptr);
    TRemoteCommandTree* Commands() const { return fCommands; }
    // The pins whose rows are shown.
    int VisibleRowCount() const;

protected:
    void DoLoad() override;
    void DoSave() override;
    int VendorFilter() override { return IOWARRIOR_VENDOR_ID; }
    void AfterDeviceSelection() override { UpdateVisibleRows(); }

private:
    void UpdateVisibleRows();
    TRemoteCommandTree* fCommands;
};

// "General": the controller ("(First available device)" or one of the attached ones) and a row
// per button of it with the texts run when it is pressed and released.
class TJoystickRemoteConfigForm : public TBaseRemoteConfigForm {
    SENDALON_CLASS(TJoystickRemoteConfigForm, TBaseRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TJoystickRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                              TSkinManager* iSkinManager = nullptr);
    QComboBox* Joystick() const { return fJoystick; }
    TRemoteCommandTree* Commands() const { return fCommands; }

    struct TJoystickInfo {
        QString GUID;
        QString Name;
        int ButtonCount = MAX_JOYSTICK_BUTTON;
    };

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    void JoystickChange();
    void CommandEdited(QTreeWidgetItem* iItem, int iColumn);

    std::vector<TJoystickInfo> fInfo;
    TJoystickRemoteConfigData fConfigData;
    QComboBox* fJoystick;
    TRemoteCommandTree* fCommands;
};

// "Device": address (0 to 3) and update interval (0 to 1000 ms in steps of 10); "Commands": the
// texts run when each input goes on and when it goes off.
class TK8055RemoteConfigForm : public TBaseRemoteConfigForm {
    SENDALON_CLASS(TK8055RemoteConfigForm, TBaseRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TK8055RemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                           TSkinManager* iSkinManager = nullptr);
    QSpinBox* DeviceAddress() const { return fDeviceAddress; }
    QSpinBox* UpdateInterval() const { return fUpdateInterval; }
    TRemoteCommandTree* PortOn() const { return fPortOn; }
    TRemoteCommandTree* PortOff() const { return fPortOff; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    QSpinBox* fDeviceAddress;
    QSpinBox* fUpdateInterval;
    TRemoteCommandTree* fPortOn;
    TRemoteCommandTree* fPortOff;
};

// The joystick, IO-Warrior and K8055 dialogs, for RegisterRemoteConfigForms.
void RegisterUSBRemoteConfigForms(IFactory* iFactory);
