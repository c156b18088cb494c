#pragma once
// The MIDI remote's dialog: the input device, a monitor of what that device sends, and the
// command list, edited on a working copy that reaches the remote only on OK. A double-click on a
// monitored short message opens the dialog of a new command pre-filled with its status and data
// bytes; OK there appends the command and marks the message with a check mark.
//
// The monitor needs the device open. While the remote runs it already holds it, so the dialog
// shows the monitor on and greyed with the device picker, and acquires nothing; otherwise
// switching the monitor on acquires the picked device for the dialog, and switching it off or
// closing the dialog gives it back. The MIDI module's messages reach the dialog through its
// message queue on the GUI thread; a system-exclusive message is shown but cannot become a
// command. GUI thread only.
#include "gui/config/list_page.h"
#include "gui/config/list_tree.h"
#include "gui/remoteforms/remote_config_forms.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QByteArray>

#include <cstdint>
#include <functional>
#include <vector>

class IMidiCommandList;
class IMidiModule;
class IMidiRemote;
class QLabel;
class QTreeView;

// One monitored message.
struct TMidiMessage {
    std::uint8_t Status = 0;
    std::uint8_t Data1 = 0;
    std::uint8_t Data2 = 0;
    bool SysEx = false;
    QByteArray SysExData;
    // A command was made from it.
    bool WasAdded = false;
};

// A byte as "%d (%.2X)": "144 (90)".
QString MidiByteText(int iValue);

// The commands with their check box for Enabled: "St/Ch", "D1", "?", "D2" (empty for "*") and
// "Command".
class TMidiCommandListTreeView : public TConfigObjectListTreeView {
public:
    TMidiCommandListTreeView(IInstanceData* iInstance, QWidget* iParent = nullptr);

protected:
    void SetupHeader() override;
};

// The list page of the commands: add, remove and configure as every list page does.
class TEditMidiCommandsForm : public TConfigObjectListConfigPageForm {
    SENDALON_CLASS(TEditMidiCommandsForm, TConfigObjectListConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    using TConfigObjectListConfigPageForm::TConfigObjectListConfigPageForm;
};

// One command: status 0 to 239 (no system messages), data bytes 0 to 127, the condition and the
// command text. The second data byte is greyed for the condition "*".
class TMidiCommandConfigForm : public TBaseConfigForm {
    SENDALON_CLASS(TMidiCommandConfigForm, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TMidiCommandConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                           TSkinManager* iSkinManager = nullptr);

    QComboBox* Status() const { return fStatus; }
    QComboBox* Data1() const { return fData1; }
    QComboBox* Data2Condition() const { return fData2Condition; }
    QComboBox* Data2() const { return fData2; }
    QComboBox* Command() const { return fCommand; }

protected:
    void DoLoad() override;

private:
    void Data2ConditionChange();

    QComboBox* fStatus;
    QComboBox* fData1;
    QComboBox* fData2Condition;
    QComboBox* fData2;
    QComboBox* fCommand;
};

template <class TMessage>
class TRemoteMonitorModel;
using TMidiMonitorModel = TRemoteMonitorModel<TMidiMessage>;

class TMidiRemoteConfigForm : public TBaseRemoteConfigForm {
    SENDALON_CLASS(TMidiRemoteConfigForm, TBaseRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    // "Module not found" without the MIDI module.
    TMidiRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                          TSkinManager* iSkinManager = nullptr);
    ~TMidiRemoteConfigForm() override;

    QComboBox* Device() const { return fDevice; }
    QCheckBox* MonitorEnable() const { return fMonitorEnable; }
    QTreeView* Monitor() const { return fMonitor; }
    TEditMidiCommandsForm* CommandsPage() const { return fCommandsEditForm; }
    // The commands the dialog edits (the remote's own only after OK).
    IMidiCommandList* WorkingCommands() const { return fClonedCommands.get(); }
    const std::vector<TMidiMessage>& MonitorMessages() const { return fMonitorMessages; }
    // Whether the dialog itself holds the device for the monitor.
    bool DeviceAcquired() const { return fDeviceAcquired; }

    // A command learned from the monitored message at iRow, as a double-click on it does.
    void LearnMessage(int iRow);
    // How refusals and failures reach the operator (a message box by default).
    void SetMessageDisplay(std::function<void(const QString&)> iShow) { fShowMessage = std::move(iShow); }

protected:
    void DoLoad() override;
    void DoSave() override;
    void DoProcessMessage(const TMessageRec& iMessage) override;

private:
    void DeviceChange();
    void MonitorEnableClick();
    // Gives back a device the dialog holds.
    void ReleaseDevice();
    void AddMonitorMessage(TMidiMessage iMessage);
    void ShowMessage(const QString& iText);

    Ref<IMidiModule> fModule;
    bool fActiveAndEnabled = false;
    bool fDeviceAcquired = false;
    // The device the dialog holds (-1: none); the picker may not be trusted for it.
    int fAcquiredDevice = -1;
    Ref<IMidiCommandList> fClonedCommands;
    TEditMidiCommandsForm* fCommandsEditForm;
    std::vector<TMidiMessage> fMonitorMessages;
    TMidiMonitorModel* fMonitorModel;
    QComboBox* fDevice;
    QCheckBox* fMonitorEnable;
    QTreeView* fMonitor;
    std::function<void(const QString&)> fShowMessage;
};

// Makes the MIDI remote's and the MIDI command's dialogs known to the factory.
void RegisterMidiRemoteConfigForms(IFactory* iFactory);
