#pragma once
// The control panel's pages over the lists the running instance owns: the database connections
// ("Databases"), the remote controls ("Remote Control"), the user-defined action commands
// ("Actions\Commands") and the ten standard action lists ("Actions").
//
// The first three edit the instance's own lists in place, so an addition, a removal or a
// configured entry changes the running system at once. Databases are written to part
// "database" as the sections "Database0", "Database1"..., remotes to part "remote" as "Remote0",
// "Remote1"... (the sections there before erased); the action commands are written to
// "ActionCommands.json" of the configuration folder when the panel applies. The standard action
// lists are copies read from their files when the page opens and reach the running system only
// through the files the page writes when the panel applies (see ApplySettings for which).
//
// "Test" on the databases page connects a copy of the focused database's settings on a worker
// under a progress window, so a server that does not answer never freezes the windows of the
// running studio (the driver's connect time-out bounds the wait), and the running database
// itself is neither connected nor switched off by the test. GUI thread only.
#include "gui/config/list_page.h"

#include <QtCore/QList>

#include <functional>

class IActionList;
class IFactory;
class QComboBox;
class TEditActionListForm;

class TDatabasesConfigPageForm : public TConfigObjectListConfigPageForm {
    SENDALON_CLASS(TDatabasesConfigPageForm, TConfigObjectListConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TDatabasesConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                             TSkinManager* iSkinManager = nullptr);

    void SaveSettings() override;
    void UpdateActions() override;

    // Connects a copy of the focused database and tells the operator how it went: "Database
    // connection OK!", or the connection's error. Nothing without a focused entry.
    void TestClick();
    QAction* TestAction() const { return fAcTest; }

private:
    QAction* fAcTest = nullptr;
};

class TRemotesConfigPageForm : public TConfigObjectListConfigPageForm {
    SENDALON_CLASS(TRemotesConfigPageForm, TConfigObjectListConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TRemotesConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                           TSkinManager* iSkinManager = nullptr);

    void SaveSettings() override;
};

class TActionCommandsConfigPageForm : public TBaseListConfigPageForm {
    SENDALON_CLASS(TActionCommandsConfigPageForm, TBaseListConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TActionCommandsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                  TSkinManager* iSkinManager = nullptr);

    // Writes the commands to the configuration folder's "ActionCommands.json".
    void ApplySettings() override;

protected:
    // The one kind of command there is.
    void LoadAddClasses() override;
};

class TStandardActionsConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TStandardActionsConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TStandardActionsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                   TSkinManager* iSkinManager = nullptr);
    ~TStandardActionsConfigPageForm() override;

    // Writes each list to its own file: every list changed here and every list without a file
    // yet. A list left as it was read keeps its file, so a file that could not be read (shown
    // as an empty list) is not overwritten with nothing.
    void ApplySettings() override;

    QComboBox* ListSelector() const { return fSelector; }
    TEditActionListForm* Editor() const { return fEditor; }
    // The list of the kind at iIndex in the selector's order (null outside).
    Ref<IActionList> List(int iIndex) const;

private:
    void ShowList(int iIndex);

    QComboBox* fSelector;
    TEditActionListForm* fEditor;
    QList<Ref<IActionList>> fLists;
    // Each list's stored form as it was read, to tell which ones changed.
    QStringList fReadForms;
};

// Registers the four pages with the factory, as the program's start-up does, and the remotes'
// dialogs that the remotes page opens.
void RegisterListConfigPages(IFactory* iFactory);
