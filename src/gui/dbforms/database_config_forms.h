#pragma once
// The configuration dialogs of the instance's databases, which the databases page's "Configure"
// opens. TBaseDatabaseConfigForm fits every database: tabs with the "Advanced" page holding the
// custom caption ("CustomCaption"); a database kind adds its own pages in front.
//
// TScriptDatabaseConfigForm fits the script database ("Script"): the "Settings" page with the
// script's file name ("Filename") and "..." choosing it through the program's file dialog. The
// dialog knows the script database by its class ID and edits it through its persistent fields
// only. GUI thread only.
#include "gui/config/dialog_base.h"
#include "gui/files/playlist_dialogs.h"

class IFactory;
class QLineEdit;
class QPushButton;
class QTabWidget;

class TBaseDatabaseConfigForm : public TBaseConfigForm {
    SENDALON_CLASS(TBaseDatabaseConfigForm, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseDatabaseConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                            TSkinManager* iSkinManager = nullptr);

    QTabWidget* Tabs() const { return fTabs; }
    QLineEdit* CustomCaption() const { return fCustomCaption; }

private:
    QTabWidget* fTabs;
    QLineEdit* fCustomCaption;
};

class TScriptDatabaseConfigForm : public TBaseDatabaseConfigForm {
    SENDALON_CLASS(TScriptDatabaseConfigForm, TBaseDatabaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TScriptDatabaseConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                              TSkinManager* iSkinManager = nullptr);

    QLineEdit* Filename() const { return fFilename; }
    QPushButton* SelectButton() const { return fSelect; }

    // "...": the file dialog "Select File" over script files, opened at the edited name; the
    // chosen file goes into the edit, Cancel leaves it as it was.
    void SelectClick();
    // Who answers the file dialog (ShowFileDialog unless a test answers).
    void SetFileDialogAsker(TFileDialogAsker iAsk) { fAsk = std::move(iAsk); }

private:
    QLineEdit* fFilename;
    QPushButton* fSelect;
    TFileDialogAsker fAsk;
};

// Registers the dialogs among the factory's configuration forms.
void RegisterDatabaseConfigForms(IFactory* iFactory);
