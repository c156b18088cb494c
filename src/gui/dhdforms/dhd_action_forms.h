#pragma once
// The dialogs of the DHD actions, the logic picker and the tree-cell editor with a "..." button
// that the DHD remote dialogs share.
//
// Each action dialog stands on the remote action dialog base, offering the DHD remotes by their
// position. A channel action (Set PFL, Set Fader On/Off) takes the value and either a fader
// channel number or a fixed fader number (0 shown as an empty edit); one with neither is refused
// when saved, as it would switch console address 4096 (channel 0) that nobody chose. The Set
// Logic dialog holds the address to 0..4095: an address stored beyond (by a script) is shown and
// saved as 4095.
//
// The logic picker ("Select Logic") lists the console's 4096 logics with the descriptions of the
// Toolbox logic map ("0x00A3=Mic 1 on" describes logic 163); the filter shows the rows whose
// number and description contain every word typed. GUI thread only.
#include "gui/remoteforms/remote_action_form.h"

#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

#include <vector>

class IFactory;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTreeWidget;

// An edit with a "..." button at its right edge, 21 pixels high: the editor of tree and table
// cells that offer a picker, and of the dialogs' fields that do. The button calls ButtonClick.
class TInputAndButtonEditLink : public QWidget {
public:
    explicit TInputAndButtonEditLink(QWidget* iParent);
    QLineEdit* Edit() const { return fEdit; }
    QPushButton* Button() const { return fButton; }

protected:
    // Does nothing here: each kind of link picks its own way.
    virtual void ButtonClick() { }

private:
    QLineEdit* fEdit;
    QPushButton* fButton;
};

// "Select Logic": one row per logic 0..4095 with its description.
class TDHDSelectLogicForm : public QDialog {
public:
    explicit TDHDSelectLogicForm(QWidget* iParent = nullptr);
    // The descriptions of logics 1..4095 from name=value lines; names are "0x" and a hexadecimal
    // number (only its lowest 16 bits count). Other lines and numbers outside 1..4095 change
    // nothing; logic 0 is always "(None)".
    void SetDescriptions(const QStringList& iLines);
    QString Description(int iLogic) const { return fDescriptions[std::size_t(iLogic)]; }
    // Selects, focuses and centres row iLogic; ERangeError outside 0..4095.
    void SetValue(int iLogic);
    // The first selected row's logic; 0 when none is selected.
    int GetValue() const;
    void SetFilter(const QString& iText);
    // The logics of the rows shown, in order.
    std::vector<int> VisibleLogics() const;

    QTreeWidget* List() const { return fList; }
    QLineEdit* FilterEdit() const { return fFilter; }
    QPushButton* OkButton() const { return fOk; }

private:
    void ApplyFilter();
    void UpdateOk();

    std::vector<QString> fDescriptions;
    QTreeWidget* fList;
    QLineEdit* fFilter;
    QPushButton* fOk;
};

// Opens the picker over iDescriptions starting at iLogic (clamped to 0..4095); true with the
// chosen logic in oLogic on OK.
bool SelectDHDLogic(QWidget* iParent, const QStringList& iDescriptions, int iLogic, int& oLogic);

// The dialog of the action that switches all PFL off, and the base of the others: the remote is
// one of the DHD remotes.
class TBaseDHDActionConfigForm : public TBaseRemoteActionConfigForm {
    SENDALON_CLASS(TBaseDHDActionConfigForm, TBaseRemoteActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseDHDActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                             TSkinManager* iSkinManager = nullptr);

protected:
    // The action's own "General" page, in front of the shared ones, with its group "Settings";
    // made on first use.
    QWidget* SettingsGroup();

private:
    QWidget* fSettings = nullptr;
};

// Set Fader On/Off, and the base of Set PFL: "Value:" On/Off, the fader channel number or the
// fixed fader number.
class TBaseDHDChannelValueActionConfigForm : public TBaseDHDActionConfigForm {
    SENDALON_CLASS(TBaseDHDChannelValueActionConfigForm, TBaseDHDActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseDHDChannelValueActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                         IInstanceData* iInstance, TSkinManager* iSkinManager = nullptr);
    QRadioButton* ValueOn() const { return fOn; }
    QRadioButton* ValueOff() const { return fOff; }
    QLineEdit* FaderChannel() const { return fFaderChannel; }
    QLineEdit* Fader() const { return fFader; }

protected:
    void DoLoad() override;
    void DoSave() override;
    // Neither a channel nor a fader: refused, the channel edit blamed.
    void Validate(QString& oError, QWidget*& oControl) override;

private:
    QRadioButton* fOn;
    QRadioButton* fOff;
    QLineEdit* fFaderChannel;
    QLineEdit* fFader;
};

class TDHDSetPFLActionConfigForm : public TBaseDHDChannelValueActionConfigForm {
    SENDALON_CLASS(TDHDSetPFLActionConfigForm, TBaseDHDChannelValueActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TDHDSetPFLActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                               TSkinManager* iSkinManager = nullptr);
    QCheckBox* AutoMute() const { return fAutoMute; }

private:
    QCheckBox* fAutoMute;
};

class TDHDSetLogicActionConfigForm : public TBaseDHDActionConfigForm {
    SENDALON_CLASS(TDHDSetLogicActionConfigForm, TBaseDHDActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TDHDSetLogicActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                 TSkinManager* iSkinManager = nullptr);
    QSpinBox* Address() const { return fAddress; }
    QRadioButton* ValueOn() const { return fOn; }
    QRadioButton* ValueOff() const { return fOff; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    QSpinBox* fAddress;
    QRadioButton* fOn;
    QRadioButton* fOff;
};

// The four action dialogs and the DHD and RM2200D remotes' dialogs, for the configuration GUI's providers.
void RegisterDHDConfigForms(IFactory* iFactory);
