#pragma once
// The dialog of both hotkey remotes ("Hotkey Configuration"), for any remote with
// IBaseHotkeyRemote: the local one and the system-wide one.
//
// "Hotkeys" lists the remote's table in order, the combination's text ("Ctrl+Shift+F5") beside
// its command text; one click on a command cell edits it in a combo box offering the instance's
// commands, any typed text taken too. "Delete" removes the current row. Below, "Add Hotkey" has
// the key field, in which the operator presses the combination, and "Add": it appends a row for
// the combination with an empty command and opens that command for editing; a combination the
// table already holds selects its row instead of adding a second one.
//
// Each row keeps the code it was loaded or added with, so OK stores exactly that (codes the text
// cannot tell apart, or keys the key table has no name for, come back unchanged); OK hands the
// rows in order to SetShortcuts, which switches a running remote off and on with the new table.
// Cancel changes nothing. GUI thread only.
#include "gui/remoteforms/remote_config_forms.h"

#include <QtWidgets/QLineEdit>

class QPushButton;
class TRemoteCommandTree;

// The key field: takes the combination the operator presses, every key included (Tab, Esc,
// Backspace, Enter are keys like the others), shown as its text. While a modifier is held alone,
// the modifiers show ("Ctrl+Shift+"); a key the key table does not know leaves the field as it
// was. The field sees a press before the studio's local hotkeys do, so a combination a running
// remote already holds is entered here rather than run. GUI thread only.
class THotkeyEdit : public QLineEdit {
public:
    explicit THotkeyEdit(QWidget* iParent);
    ~THotkeyEdit() override;

    // The stored code of the combination (hotkey_keys.h); 0 for none.
    int Code() const { return fCode; }
    void SetCode(int iCode);

protected:
    bool event(QEvent* iEvent) override;
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override;
    void focusInEvent(QFocusEvent* iEvent) override;
    void keyPressEvent(QKeyEvent* iEvent) override;
    void keyReleaseEvent(QKeyEvent* iEvent) override;

private:
    // Ahead of every application filter installed before it.
    void TakeKeysFirst();
    void ShowCode();

    int fCode = 0;
};

class TBaseHotkeyRemoteConfigForm : public TBaseRemoteConfigForm {
    SENDALON_CLASS(TBaseHotkeyRemoteConfigForm, TBaseRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBaseHotkeyRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                                TSkinManager* iSkinManager = nullptr);

    TRemoteCommandTree* Keys() const { return fKeys; }
    THotkeyEdit* Hotkey() const { return fHotkey; }
    QPushButton* AddButton() const { return fAdd; }
    QPushButton* DeleteButton() const { return fDelete; }
    // The code a row was loaded or added with.
    int RowCode(int iRow) const;

    // "Add": the key field's combination as a new row, or its existing row selected; with no
    // combination in the field, "Select a key first." is shown.
    void AddHotkey();
    // "Delete": the current row.
    void DeleteHotkey();

protected:
    void DoLoad() override;
    void DoSave() override;

private:
    // Makes iRow current with its command cell open for editing.
    void EditCommand(int iRow);

    TRemoteCommandTree* fKeys;
    THotkeyEdit* fHotkey;
    QPushButton* fAdd;
    QPushButton* fDelete;
};

// For RegisterRemoteConfigForms.
void RegisterHotkeyRemoteConfigForms(IFactory* iFactory);
