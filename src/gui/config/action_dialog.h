#pragma once
// The dialog of the settings every action shares: a custom title, the action options, a clock
// adjustment while the action runs, the playlist it affects and a retry rule. It edits any action
// (IAction) whose class has no more specific dialog; the dialogs of the action kinds derive from
// it and add tabs of their own to Tabs().
//
// A stored playlist number beyond the station's playlists is kept as it is unless the operator
// picks another entry, and the list shows it as a missing playlist. GUI thread only.
#include "gui/config/dialog_base.h"

#include <cstdint>

class QComboBox;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QTabWidget;
class QTimeEdit;
class IAction;
class IFactory;

class TBaseActionConfigForm : public TBaseConfigForm {
    SENDALON_CLASS(TBaseActionConfigForm, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c);

    TBaseActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                          TSkinManager* iSkinManager = nullptr);

    QTabWidget* Tabs() const { return fTabs; }
    QListWidget* OptionsList() const { return fOptions; }
    QTimeEdit* TimeOffset() const { return fTimeOffset; }
    QRadioButton* Forward() const { return fForward; }
    QRadioButton* Backward() const { return fBackward; }
    QComboBox* Playlist() const { return fPlaylist; }
    QLineEdit* Title() const { return fTitle; }
    QLineEdit* RetryCount() const { return fRetryCount; }
    QLineEdit* RetryDelay() const { return fRetryDelay; }

protected:
    void DoLoad() override;
    void DoSave() override;
    // The edited action; null when the object is none.
    IAction* Action() const;

private:
    QTabWidget* fTabs;
    QListWidget* fOptions;
    QTimeEdit* fTimeOffset;
    QRadioButton* fForward;
    QRadioButton* fBackward;
    QComboBox* fPlaylist;
    QLineEdit* fTitle;
    QLineEdit* fRetryCount;
    QLineEdit* fRetryDelay;
};

// The priority TBaseActionConfigForm is registered at: below the default (0), so the factory lists
// it after every dialog registered at the default priority, whenever that is. A dialog of an action
// kind scores higher and wins anyway; one that scores the same (a dialog for any action) wins too,
// as the first of equal scores in the factory's order, even when it is registered later.
constexpr std::int32_t kBaseActionConfigFormPriority = -1;

// Registers TBaseActionConfigForm as the object dialog of any action (at start-up).
void RegisterActionConfigDialog(IFactory* iFactory);
