#pragma once
// The dialogs of the command, download, e-mail, serial-port and mixer actions: the shared action
// settings of the base with a tab of the action's own in front. The text fields are bound to the
// action's fields (LinkToField); the download type and the mixer's lines are read and written by
// the dialogs themselves.
//
// The mixer dialog lists what the sound-card mixer control offers: the mixers by name, the
// destinations of the chosen mixer, and "(All channels)" followed by the lines of the chosen
// destination. A stored device, destination or source beyond what this machine offers is kept as
// it is unless the operator picks another entry (a list file may come from another machine). GUI
// thread only.
#include "gui/config/action_dialog.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

class TExecuteCommandActionConfigForm : public TBaseActionConfigForm {
    SENDALON_CLASS(TExecuteCommandActionConfigForm, TBaseActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TExecuteCommandActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                    TSkinManager* iSkinManager = nullptr);
    // Editable: the instance's known commands, or any text.
    QComboBox* Command() const { return fCommand; }

private:
    QComboBox* fCommand;
};

class TComPortActionConfigForm : public TBaseActionConfigForm {
    SENDALON_CLASS(TComPortActionConfigForm, TBaseActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TComPortActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                             TSkinManager* iSkinManager = nullptr);
    // Editable: the serial-port manager's names, or any name.
    QComboBox* Port() const { return fPort; }
    QLineEdit* Data() const { return fData; }

private:
    QComboBox* fPort;
    QLineEdit* fData;
};

class TDownloadFileActionConfigForm : public TBaseActionConfigForm {
    SENDALON_CLASS(TDownloadFileActionConfigForm, TBaseActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TDownloadFileActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                  TSkinManager* iSkinManager = nullptr);
    QLineEdit* URL() const { return fURL; }
    QLineEdit* User() const { return fUser; }
    QLineEdit* Password() const { return fPassword; }
    QLineEdit* LocalFilename() const { return fLocalFilename; }
    // The captions of the download types, in their order.
    QComboBox* Type() const { return fType; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    QLineEdit* fURL;
    QLineEdit* fUser;
    QLineEdit* fPassword;
    QLineEdit* fLocalFilename;
    QComboBox* fType;
};

class TSendEmailActionConfigForm : public TBaseActionConfigForm {
    SENDALON_CLASS(TSendEmailActionConfigForm, TBaseActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TSendEmailActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                               TSkinManager* iSkinManager = nullptr);
    QLineEdit* Recipient() const { return fRecipient; }
    QLineEdit* Subject() const { return fSubject; }
    QPlainTextEdit* Body() const { return fBody; }

private:
    QLineEdit* fRecipient;
    QLineEdit* fSubject;
    QPlainTextEdit* fBody;
};

class TMixerActionConfigForm : public TBaseActionConfigForm {
    SENDALON_CLASS(TMixerActionConfigForm, TBaseActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TMixerActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                           TSkinManager* iSkinManager = nullptr);
    QComboBox* Device() const { return fDevice; }
    QComboBox* Destination() const { return fDestination; }
    QComboBox* Source() const { return fSource; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    // The destinations of the chosen mixer, then its sources; the first of each chosen.
    void FillDestinations();
    void FillSources();
    // Chooses the entry standing for iValue (each entry's data); a value no entry stands for
    // gets an entry of its own, shown as missing.
    static void Choose(QComboBox* iBox, int iValue);

    QComboBox* fDevice;
    QComboBox* fDestination;
    QComboBox* fSource;
    bool fFilling = false;
};

// Registers the five dialogs for their action interfaces (at start-up, beside the base).
void RegisterOutsideActionConfigDialogs(IFactory* iFactory);
