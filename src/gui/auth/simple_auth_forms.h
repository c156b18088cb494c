#pragma once
// The windows that administer the users, groups and tokens of one service's user store: the list
// of users and groups ("User Management"), the user dialog ("Edit User"/"Create User") with the
// user's tokens, and the group dialog ("Edit Group"/"Create Group") with its members.
//
// Every read and write goes through TSimpleAuthAdmin (app/auth/user_admin.h); each window has an
// administration, and so a connection, of its own. User and group changes count on OK; token
// changes and deletions from the list count at once. Questions and messages use the standard
// message boxes (gui/dialogs/dialogs.h), so a headless run answers them by default (No).
//
// The service that opens the windows knows its permission vocabulary; it hands in the editor of
// a permission set, which the windows only call. Without one, "Edit Permissions..." stays
// disabled and the permissions are kept as loaded.
//
// GUI thread. The store belongs to the opener and outlives the windows.
#include "app/auth/user_admin.h"

#include <QtWidgets/QDialog>

#include <cstdint>
#include <functional>
#include <memory>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

// Edits a permission set in place or replaces it; iSender is the dialog asking.
using TEditPermissionsEvent = std::function<void(QObject* iSender, Ref<ISimpleAuthPermissions>& ioPermissions)>;

class TSimpleAuthConfigUserForm : public QDialog {
public:
    // iID 0 creates a new user. ESimpleAuthAdminError "Invalid user" when iID names no user;
    // database errors propagate.
    TSimpleAuthConfigUserForm(QWidget* iOwner, std::int32_t iID, TSimpleAuthManager& iManager);
    ~TSimpleAuthConfigUserForm() override;

    void SetOnEditPermissions(TEditPermissionsEvent iEvent);

    // The checks, the question before access is revoked, and the write; the dialog closes only
    // when the user was stored.
    void accept() override;

    // The stored ID after OK (0 before a new user was stored).
    std::int32_t UserID() const { return fUser.ID; }
    const Ref<ISimpleAuthPermissions>& Permissions() const { return fUser.Permissions; }

    QLineEdit* NameEdit() const { return fName; }
    QLineEdit* DescriptionEdit() const { return fDescription; }
    QLineEdit* PasswordEdit() const { return fPassword; }
    QLineEdit* RepeatPasswordEdit() const { return fRepeatPassword; }
    QPushButton* GenerateButton() const { return fGenerate; }
    QCheckBox* AccessBox() const { return fAccess; }
    QPushButton* EditPermissionsButton() const { return fEditPermissions; }
    QTabWidget* Tabs() const { return fTabs; }
    QTreeWidget* TokenList() const { return fTokenList; }
    QPushButton* AddTokenButton() const { return fAddToken; }
    QPushButton* DeleteTokenButton() const { return fDeleteToken; }
    // The token list's popup menu and its "Copy".
    QMenu* TokenMenu() const { return fTokenMenu; }
    QAction* CopyTokenAction() const { return fCopyToken; }

protected:
    void showEvent(QShowEvent* iEvent) override;

private:
    void GenerateRandom();
    void PasswordEdited();
    void UpdatePermissionButton();
    void EditPermissions();
    void LoadTokens();
    void AddToken();
    void DeleteTokens();
    void CopyToken();
    void UpdateTokenActions();

    std::unique_ptr<TSimpleAuthAdmin> fAdmin;
    TSimpleAuthUser fUser;
    TEditPermissionsEvent fOnEditPermissions;
    // The first password edit shows its text in clear until it is next changed.
    bool fPasswordShown = false;

    QTabWidget* fTabs = nullptr;
    QLineEdit* fName = nullptr;
    QLineEdit* fDescription = nullptr;
    QLineEdit* fPassword = nullptr;
    QLineEdit* fRepeatPassword = nullptr;
    QPushButton* fGenerate = nullptr;
    QCheckBox* fAccess = nullptr;
    QPushButton* fEditPermissions = nullptr;
    QTreeWidget* fTokenList = nullptr;
    QPushButton* fAddToken = nullptr;
    QPushButton* fDeleteToken = nullptr;
    QMenu* fTokenMenu = nullptr;
    QAction* fCopyToken = nullptr;
};

class TSimpleAuthConfigGroupForm : public QDialog {
public:
    // iID 0 creates a new group. ESimpleAuthAdminError "Invalid group" when iID names no group;
    // database errors propagate.
    TSimpleAuthConfigGroupForm(QWidget* iOwner, std::int32_t iID, TSimpleAuthManager& iManager);
    ~TSimpleAuthConfigGroupForm() override;

    void SetOnEditPermissions(TEditPermissionsEvent iEvent);

    // Writes the group and its members. Answering No to the question before access is revoked
    // writes nothing, and the dialog closes all the same.
    void accept() override;

    std::int32_t GroupID() const { return fGroup.ID; }
    const Ref<ISimpleAuthPermissions>& Permissions() const { return fGroup.Permissions; }

    QLineEdit* NameEdit() const { return fName; }
    QLineEdit* DescriptionEdit() const { return fDescription; }
    QCheckBox* AccessBox() const { return fAccess; }
    QPushButton* EditPermissionsButton() const { return fEditPermissions; }
    // One checkable entry per user, carrying the user ID as its Qt::UserRole data.
    QListWidget* MemberList() const { return fMembers; }

protected:
    void showEvent(QShowEvent* iEvent) override;

private:
    void UpdatePermissionButton();
    void EditPermissions();

    std::unique_ptr<TSimpleAuthAdmin> fAdmin;
    TSimpleAuthGroup fGroup;
    TEditPermissionsEvent fOnEditPermissions;

    QLineEdit* fName = nullptr;
    QLineEdit* fDescription = nullptr;
    QCheckBox* fAccess = nullptr;
    QPushButton* fEditPermissions = nullptr;
    QListWidget* fMembers = nullptr;
};

class TSimpleAuthConfigForm : public QDialog {
public:
    // Loads both lists; database errors propagate.
    TSimpleAuthConfigForm(QWidget* iOwner, TSimpleAuthManager& iManager);
    ~TSimpleAuthConfigForm() override;

    // Passed on to every user and group dialog opened from here.
    void SetOnEditPermissions(TEditPermissionsEvent iEvent);

    // Reload the lists; the focused entry stays focused when it is still there.
    void ReloadUsers();
    void ReloadGroups();
    // Open the dialog (modal) of the focused entry or of a new one; the list reloads on OK.
    void EditUser();
    void NewUser();
    void EditGroup();
    void NewGroup();
    // Delete the focused entry after the question.
    void DeleteUser();
    void DeleteGroup();

    // Columns "Name", "Description", "Permissions"; the entry's ID is the Qt::UserRole data of
    // the first column.
    QTreeWidget* UserList() const { return fUsers; }
    QTreeWidget* GroupList() const { return fGroups; }
    QPushButton* ReloadUsersButton() const { return fReloadUsers; }
    QPushButton* NewUserButton() const { return fNewUser; }
    QPushButton* EditUserButton() const { return fEditUser; }
    QPushButton* DeleteUserButton() const { return fDeleteUser; }
    QPushButton* ReloadGroupsButton() const { return fReloadGroups; }
    QPushButton* NewGroupButton() const { return fNewGroup; }
    QPushButton* EditGroupButton() const { return fEditGroup; }
    QPushButton* DeleteGroupButton() const { return fDeleteGroup; }

private:
    void Fill(QTreeWidget* iList, const std::vector<TSimpleAuthEntry>& iEntries);
    void UpdateButtons();
    // Runs iOpen's dialog modally; true when it closed with OK.
    bool RunDialog(const std::function<QDialog*()>& iOpen);

    TSimpleAuthManager& fManager;
    std::unique_ptr<TSimpleAuthAdmin> fAdmin;
    TEditPermissionsEvent fOnEditPermissions;

    QTreeWidget* fUsers = nullptr;
    QTreeWidget* fGroups = nullptr;
    QPushButton* fReloadUsers = nullptr;
    QPushButton* fNewUser = nullptr;
    QPushButton* fEditUser = nullptr;
    QPushButton* fDeleteUser = nullptr;
    QPushButton* fReloadGroups = nullptr;
    QPushButton* fNewGroup = nullptr;
    QPushButton* fEditGroup = nullptr;
    QPushButton* fDeleteGroup = nullptr;
};
