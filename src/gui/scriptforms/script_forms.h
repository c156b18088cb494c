#pragma once
// The windows of scripting: the "Background Scripts" page of the control panel, the dialog of
// one background script and the run-script action's dialog.
//
// The page edits the scripting module's own list of background scripts in place, so a script
// added, removed, switched on or off or configured there is loaded or unloaded by the running
// module at once; saving writes the list to configuration part "scripting" as the sections
// "NotificationScript0", "NotificationScript1"... (the sections there before erased). Without a
// scripting module the page shows no list.
//
// A new background script first asks for its file (an existing script file); cancelling that
// question adds nothing. The dialog shows the file name with "..." and the script's options.
//
// The run-script action's dialog is the file action's, its "..." opening where the action's file
// is taken from when it runs: a relative name within the configured directory of running
// scripts. GUI thread only.
#include "gui/actionforms/file_action_forms.h"
#include "gui/config/dialog_base.h"
#include "gui/config/list_page.h"

class IFactory;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

class TNotificationScriptsConfigPageForm : public TConfigObjectListConfigPageForm {
    SENDALON_CLASS(TNotificationScriptsConfigPageForm, TConfigObjectListConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TNotificationScriptsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                       TSkinManager* iSkinManager = nullptr);

    void SaveSettings() override;
};

class TNotificationScriptConfigForm : public TBaseConfigForm {
    SENDALON_CLASS(TNotificationScriptConfigForm, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TNotificationScriptConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                  TSkinManager* iSkinManager = nullptr);

    // A new script: asks for its file, which becomes the script's file name; false (nothing
    // added) when the operator cancels.
    static bool PreConfigureObject(IInstanceData* iInstance, IInterface* iObject, void* iData);

    QTabWidget* Tabs() const { return fTabs; }
    QLineEdit* Filename() const { return fFilename; }
    QPushButton* SelectButton() const { return fSelect; }
    QListWidget* Options() const { return fOptions; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    void SelectClick();

    QTabWidget* fTabs;
    QLineEdit* fFilename;
    QPushButton* fSelect;
    QListWidget* fOptions;
};

class TRunScriptActionConfigForm : public TBaseFileActionConfigForm {
    SENDALON_CLASS(TRunScriptActionConfigForm, TBaseFileActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TRunScriptActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                               TSkinManager* iSkinManager = nullptr);

protected:
    // Opens at the file the action runs (a relative name within the configured directory of
    // running scripts), or in that directory when no file is set yet.
    void BrowseClick() override;
};

// Asks for one existing script file, the dialog opened at iStart (a file there is selected); the
// chosen name, empty when the operator cancelled.
QString AskScriptFile(QWidget* iParent, const QString& iStart);

// Registers the page and the two dialogs (at start-up).
void RegisterScriptingConfigForms(IFactory* iFactory);
