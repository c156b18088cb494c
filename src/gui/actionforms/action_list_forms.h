#pragma once
// Editing action lists: the list editor (a list page over the actions of one list: add one of
// the registered kinds, edit it in its own dialog, remove, reorder by dragging, rename in place,
// load and save ".qva" files) and the dialogs that hold one: the action-list action, the
// user-defined action command, and the cue markers (the base marker and the actions marker).
//
// Every dialog that holds a list edits a working copy made of clones of the object's actions and
// writes copies back only when the operator confirms (OK, Apply). So Cancel leaves every action of
// the object as it was, even one whose own dialog was confirmed inside the editor, and a list that
// runs meanwhile (a command a remote triggers, a marker the playout passes) never sees half an
// edit.
//
// The cue marker's time holds any position, 24 hours and beyond: hours without an upper bound,
// minutes, seconds, and milliseconds beside them. A position the operator leaves as shown is
// kept exactly as stored, finer than a millisecond included (markers read from cue sheets lie on
// 1/75 s). GUI thread only.
#include "gui/config/action_dialog.h"
#include "gui/config/list_page.h"

class IActionList;
class QGroupBox;
class QSpinBox;

// The actions of one list in one column "Action": each action's title, or its caption while it
// has none. Typing into a row sets the title; an empty text clears it, so the caption shows again.
class TActionListTreeView : public TSerializableListTreeView {
public:
    TActionListTreeView(IInstanceData* iInstance, QWidget* iParent = nullptr);
    // The shown list as an action list (null without one).
    Ref<IActionList> GetActionList() const;
};

class TEditActionListForm : public TBaseListConfigPageForm {
    SENDALON_CLASS(TEditActionListForm, TBaseListConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);

    TEditActionListForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance, TSkinManager* iSkinManager = nullptr);

    // Shows iList (null: none); the editor changes it in place.
    void SetActionList(IActionList* iList);
    Ref<IActionList> GetActionList();

    // "Load": the operator's file replaces the shown list's actions. "Save": the shown list
    // written to the operator's file. A file that cannot be read or written is reported and
    // changes nothing.
    void LoadClick();
    void SaveClick();
    QAction* LoadAction() const { return fAcLoad; }
    QAction* SaveAction() const { return fAcSave; }

    void UpdateActions() override;

protected:
    // The base's addition, then the tree brought up to the list.
    void AddItem(const Ref<IInterface>& iItem) override;

private:
    // The file to load (iSave false) or save; empty: cancelled. The prompts' FileName when set.
    QString AskActionListFile(bool iSave);

    QAction* fAcLoad = nullptr;
    QAction* fAcSave = nullptr;
};

// A list editor in iParent's layout, on a new empty list of the factory's action-list class
// (IID_IActionList). The working list is the editor's GetActionList.
TEditActionListForm* CreateEmbeddedActionListEditor(QWidget* iParent, IInstanceData* iInstance);

// iTarget becomes clones of iSource's actions (either null: nothing).
void CopyActionList(IActionList* iTarget, IActionList* iSource);
// The editor's working list becomes clones of iSource's actions, and its tree shows them at once.
void LoadActionListEditor(TEditActionListForm* iEditor, IActionList* iSource);

// The action that runs another list: a tab "Action List" editing a copy of it.
class TActionListActionConfigForm : public TBaseActionConfigForm {
    SENDALON_CLASS(TActionListActionConfigForm, TBaseActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TActionListActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                TSkinManager* iSkinManager = nullptr);
    TEditActionListForm* Editor() const { return fEditor; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    TEditActionListForm* fEditor;
};

// A user-defined action command: its text and its actions.
class TActionCommandConfigForm : public TBaseConfigForm {
    SENDALON_CLASS(TActionCommandConfigForm, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TActionCommandConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                             TSkinManager* iSkinManager = nullptr);
    QLineEdit* Command() const { return fCommand; }
    TEditActionListForm* Editor() const { return fEditor; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    QLineEdit* fCommand;
    TEditActionListForm* fEditor;
};

// Any cue marker: its position.
class TBaseCueDataItemConfigForm : public TBaseConfigForm {
    SENDALON_CLASS(TBaseCueDataItemConfigForm, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseCueDataItemConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                               TSkinManager* iSkinManager = nullptr);
    QTabWidget* Tabs() const { return fTabs; }
    // "h:mm:ss", hours from 0 without an upper bound.
    QLineEdit* Time() const { return fTime; }
    // 0 to 999, always shown with three digits.
    QSpinBox* Milliseconds() const { return fMilliseconds; }

protected:
    void DoLoad() override;
    void DoSave() override;
    void Validate(QString& oError, QWidget*& oControl) override;

private:
    // The shown position in whole milliseconds; false when the time text is no time.
    bool ShownMilliseconds(qint64& oValue) const;

    QTabWidget* fTabs;
    QLineEdit* fTime;
    QSpinBox* fMilliseconds;
    // What the controls showed after loading: left as shown, the stored position stays.
    qint64 fLoadedMilliseconds = 0;
};

// The actions marker: the position, and a tab "Actions" editing a copy of its list.
class TActionsCueDataItemConfigForm : public TBaseCueDataItemConfigForm {
    SENDALON_CLASS(TActionsCueDataItemConfigForm, TBaseCueDataItemConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TActionsCueDataItemConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                  TSkinManager* iSkinManager = nullptr);
    TEditActionListForm* Editor() const { return fEditor; }

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    TEditActionListForm* fEditor;
};

// A position in seconds as "h:mm:ss" and milliseconds (rounded to the nearest millisecond), and
// back; ParseCueTime is false for a text that is not "h:mm:ss" with minutes and seconds below 60.
QString FormatCueTime(qint64 iMilliseconds);
bool ParseCueTime(const QString& iText, qint64& oSeconds);

// Registers the list-holding dialogs and the cue-marker dialogs (at start-up).
void RegisterActionListConfigDialogs(IFactory* iFactory);
