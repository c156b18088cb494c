#pragma once
// The page "Miscellaneous\Passwords": the local password of each user level and the level each
// protected task of the studio requires, in configuration part "passwords" (sections
// "UserTaskLevels", "LocalPasswords" and "General", key "DatabaseAuth"). The instance reads them
// when somebody logs in or opens a protected function. Selecting a row opens its editor at once;
// a password shows as one "*" per character. GUI thread only.
#include "classes/enums/enum_types.h"
#include "gui/config/page_base.h"

#include <array>

class QCheckBox;
class QTreeWidget;
class TSysPageRowDelegate;

class TPasswordsConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TPasswordsConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TPasswordsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                             TSkinManager* iSkinManager = nullptr);

    // Ends an edit in progress and writes every task level, both passwords and the database
    // account option.
    void ApplySettings() override;

    QTreeWidget* TaskTree() const { return fTasks; }
    QTreeWidget* PasswordTree() const { return fPasswords; }
    QCheckBox* DatabaseAuth() const { return fDatabaseAuth; }

    TUserTasklevel TaskLevel(TUserTask iTask) const { return fTaskLevels[iTask]; }
    QString Password(TUserLevel iLevel) const { return fPasswordTexts[iLevel]; }

private:
    void StartEditing(QTreeWidget* iTree);
    void ShowRows();

    std::array<TUserTasklevel, utDirectoryContextMenu + 1> fTaskLevels {};
    std::array<QString, ulAdmin + 1> fPasswordTexts;
    QTreeWidget* fTasks;
    QTreeWidget* fPasswords;
    TSysPageRowDelegate* fLevelEditor;
    TSysPageRowDelegate* fPasswordEditor;
    QCheckBox* fDatabaseAuth;
};
