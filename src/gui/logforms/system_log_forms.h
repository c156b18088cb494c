#pragma once
// The dialogs of the system-log outputs: the filter every output has (categories and the two
// regular expressions), the daily file's folder and name format, and the e-mail's recipient,
// subject and body. A pattern that is no regular expression is refused when saving, on the
// "Filter" page, so it never reaches the output. The journal output has the filter only.
// GUI thread only.
#include "gui/logforms/log_forms_common.h"

class IFactory;
class QListWidget;

class TBaseSystemLogInterfaceConfigForm : public TLogOutputConfigForm {
    SENDALON_CLASS(TBaseSystemLogInterfaceConfigForm, TLogOutputConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseSystemLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                      TSkinManager* iSkinManager = nullptr);

    QListWidget* Categories() const { return fCategories; }
    QLineEdit* MustMatch() const { return fMustMatch; }
    QLineEdit* MustNotMatch() const { return fMustNotMatch; }

protected:
    void DoLoad() override;
    void DoSave() override;
    void Validate(QString& oError, QWidget*& oControl) override;

private:
    QListWidget* fCategories;
    QLineEdit* fMustMatch;
    QLineEdit* fMustNotMatch;
};

class TFileSystemLogInterfaceConfigForm : public TBaseSystemLogInterfaceConfigForm {
    SENDALON_CLASS(TFileSystemLogInterfaceConfigForm, TBaseSystemLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TFileSystemLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                      TSkinManager* iSkinManager = nullptr);
    QLineEdit* OutputFolder() const { return fOutputFolder; }
    QPushButton* Browse() const { return fBrowse; }
    QLineEdit* FilenameFormat() const { return fFilenameFormat; }

private:
    QLineEdit* fOutputFolder;
    QPushButton* fBrowse;
    QLineEdit* fFilenameFormat;
};

class TEmailSystemLogInterfaceConfigForm : public TBaseSystemLogInterfaceConfigForm {
    SENDALON_CLASS(TEmailSystemLogInterfaceConfigForm, TBaseSystemLogInterfaceConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TEmailSystemLogInterfaceConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                       TSkinManager* iSkinManager = nullptr);
    QLineEdit* Recipient() const { return fRecipient; }
    QLineEdit* Subject() const { return fSubject; }
    QPlainTextEdit* Body() const { return fBody; }

private:
    QLineEdit* fRecipient;
    QLineEdit* fSubject;
    QPlainTextEdit* fBody;
};

// Registers the three dialogs (at start-up).
void RegisterSystemLogOutputConfigForms(IFactory* iFactory);
