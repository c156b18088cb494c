/*
 * Lets an administrator manage the users, groups and tokens behind a TSimpleAuthManager. The list
 * form shows both kinds of entry and opens a user or group dialog for the ID of the current row,
 * with 0 meaning a new entry. Such a dialog loads one record, shows it in widgets and on OK hands
 * an edited copy to its own TSimpleAuthAdmin; once it closes as accepted, the list is loaded
 * again. The handler for editing permissions is passed down from the list form to each dialog it
 * opens.
 */
#include "gui/auth/simple_auth_forms.h"

#include "classes/texts/time_text.h"
#include "gui/dialogs/dialogs.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <set>

using namespace Qt::StringLiterals;

namespace {

// Every question of these windows is Yes/No with No preselected.
bool Ask(const QString& iQuestion) { return ConfirmYesNo(iQuestion, false); }

// Runs iAction; a failure reaches the user as an error message. False when it failed.
template <typename F>
bool Guarded(F&& iAction)
{
    // A throw skips the rest of the action, so callers put steps that must happen together inside
    // one action and use the result to decide whether to go on. Only exceptions derived from
    // std::exception are caught.
    try {
        iAction();
        return true;
    } catch (const std::exception& e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
    }
    return false;
}

// An invalid time becomes an empty cell instead of a formatted date.
QString TokenTime(const QDateTime& iTime)
{
    // The store keeps UTC; the list shows the station's local time.
    return iTime.isValid() ? FormatDateTimeEx(u"ddddd tt"_s, false, QDateTimeToDateTime(iTime)) : QString();
}

// QDialog::accept is virtual, so the OK button reaches the accept of the user or group dialog,
// which saves before it closes.
QDialogButtonBox* OKCancel(QDialog* iDialog)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, iDialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, iDialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, iDialog, &QDialog::reject);
    return buttons;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The user dialog

TSimpleAuthConfigUserForm::TSimpleAuthConfigUserForm(QWidget* iOwner, std::int32_t iID, TSimpleAuthManager& iManager)
    : QDialog(iOwner), fAdmin(std::make_unique<TSimpleAuthAdmin>(iManager))
{
    // Left unguarded on purpose of flow: a failed load leaves the constructor as an exception,
    // which RunDialog reports, and no half-filled dialog appears.
    fUser = iID == 0 ? fAdmin->NewUser() : fAdmin->LoadUser(iID);

    setWindowTitle(iID == 0 ? u"Create User"_s : u"Edit User"_s);
    auto* layout = new QVBoxLayout(this);
    fTabs = new QTabWidget(this);
    layout->addWidget(fTabs);

    auto* general = new QWidget(fTabs);
    auto* form = new QFormLayout(general);
    fName = new QLineEdit(fUser.Name, general);
    fDescription = new QLineEdit(fUser.Description, general);
    // Both password fields start empty for an existing user; only a new user gets a proposed
    // password, further down.
    fPassword = new QLineEdit(general);
    fPassword->setEchoMode(QLineEdit::Password);
    fRepeatPassword = new QLineEdit(general);
    fRepeatPassword->setEchoMode(QLineEdit::Password);
    fGenerate = new QPushButton(u"Generate random"_s, general);
    fAccess = new QCheckBox(u"Allow user to access this service"_s, general);
    fAccess->setChecked(fUser.HasScope);
    fEditPermissions = new QPushButton(u"Edit Permissions..."_s, general);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(fPassword, 1);
    passwordRow->addWidget(fGenerate);
    auto* accessRow = new QHBoxLayout;
    accessRow->addWidget(fAccess, 1);
    accessRow->addWidget(fEditPermissions);
    form->addRow(u"Login name:"_s, fName);
    form->addRow(u"Description:"_s, fDescription);
    form->addRow(u"New password:"_s, passwordRow);
    form->addRow(u"Repeat password:"_s, fRepeatPassword);
    form->addRow(accessRow);
    fTabs->addTab(general, u"User"_s);

    auto* tokens = new QWidget(fTabs);
    auto* tokenLayout = new QVBoxLayout(tokens);
    fTokenList = new QTreeWidget(tokens);
    fTokenList->setHeaderLabels({u"Token"_s, u"Created"_s, u"Expires"_s});
    fTokenList->setRootIsDecorated(false);
    fTokenList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fTokenList->setContextMenuPolicy(Qt::CustomContextMenu);
    fTokenMenu = new QMenu(fTokenList);
    fCopyToken = fTokenMenu->addAction(u"Copy"_s);
    fAddToken = new QPushButton(u"Add"_s, tokens);
    fDeleteToken = new QPushButton(u"Delete"_s, tokens);
    auto* tokenButtons = new QHBoxLayout;
    tokenButtons->addWidget(fAddToken);
    tokenButtons->addWidget(fDeleteToken);
    tokenButtons->addStretch(1);
    tokenLayout->addWidget(fTokenList, 1);
    tokenLayout->addLayout(tokenButtons);
    // The index is kept because the tab is hidden again below for a new user.
    const int tokenTab = fTabs->addTab(tokens, u"Tokens"_s);

    layout->addWidget(OKCancel(this));

    connect(fGenerate, &QPushButton::clicked, this, [this] { GenerateRandom(); });
    // The textEdited signal comes from typing only, not from setText, so a password filled in by
    // GenerateRandom does not mask itself at once.
    connect(fPassword, &QLineEdit::textEdited, this, [this] { PasswordEdited(); });
    connect(fAccess, &QCheckBox::toggled, this, [this] { UpdatePermissionButton(); });
    connect(fEditPermissions, &QPushButton::clicked, this, [this] { EditPermissions(); });
    connect(fAddToken, &QPushButton::clicked, this, [this] { AddToken(); });
    connect(fDeleteToken, &QPushButton::clicked, this, [this] { DeleteTokens(); });
    connect(fCopyToken, &QAction::triggered, this, [this] { CopyToken(); });
    connect(fTokenList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateTokenActions(); });
    // The actions are refreshed before the menu opens, so Copy matches the current selection. The
    // position arrives in viewport coordinates and is mapped from there.
    connect(fTokenList, &QWidget::customContextMenuRequested, this, [this](const QPoint& iAt) {
        UpdateTokenActions();
        fTokenMenu->popup(fTokenList->viewport()->mapToGlobal(iAt));
    });

    if (iID == 0) {
        // The proposed password is shown, as if "Generate random" had been pressed.
        fPassword->setText(fUser.Password);
        fRepeatPassword->setText(fUser.RepeatPassword);
        fPassword->setEchoMode(QLineEdit::Normal);
        fPasswordShown = true;
        // A new user has no ID yet to which tokens could belong, so the tab appears only when the
        // saved user is opened again.
        fTabs->setTabVisible(tokenTab, false);
    } else {
        LoadTokens();
    }
    // The access box was set before its signal was connected, so the first state of the buttons
    // has to be worked out here.
    UpdatePermissionButton();
    UpdateTokenActions();
    resize(460, 320);
}

TSimpleAuthConfigUserForm::~TSimpleAuthConfigUserForm() = default;

// Refreshes the button as well, since the handler is normally set after the constructor has
// already disabled it; an empty handler disables it again.
void TSimpleAuthConfigUserForm::SetOnEditPermissions(TEditPermissionsEvent iEvent)
{
    fOnEditPermissions = std::move(iEvent);
    UpdatePermissionButton();
}

void TSimpleAuthConfigUserForm::showEvent(QShowEvent* iEvent)
{
    QDialog::showEvent(iEvent);
    UpdatePermissionButton();
    if (fUser.ID == 0) {
        fTabs->setCurrentIndex(0);
        fName->setFocus();
    }
}

// Fills both fields with the same text so that they agree, and makes the first readable so that
// the password can be passed on. The flag arms PasswordEdited to mask it at the first keystroke.
void TSimpleAuthConfigUserForm::GenerateRandom()
{
    const QString password = TSimpleAuthAdmin::GeneratePassword();
    fPassword->setText(password);
    fRepeatPassword->setText(password);
    fPassword->setEchoMode(QLineEdit::Normal);
    fPasswordShown = true;
}

void TSimpleAuthConfigUserForm::PasswordEdited()
{
    if (!fPasswordShown)
        return;
    // Someone typing a password of his own must not have it shown.
    fPasswordShown = false;
    // Only the first field needs masking, as the repeat field is never shown in plain text. The
    // cursor goes to the end, so typing continues there even when the edit was made in the middle.
    fPassword->setEchoMode(QLineEdit::Password);
    fPassword->deselect();
    fPassword->setCursorPosition(int(fPassword->text().size()));
}

// The button needs both a ticked access box and a handler. Every place that changes one of the two
// calls this method.
void TSimpleAuthConfigUserForm::UpdatePermissionButton()
{
    fEditPermissions->setEnabled(fAccess->isChecked() && bool(fOnEditPermissions));
}

// Hands over the Permissions held in fUser, the same member that accept copies into the record it
// saves.
void TSimpleAuthConfigUserForm::EditPermissions()
{
    if (fOnEditPermissions)
        fOnEditPermissions(this, fUser.Permissions);
}

void TSimpleAuthConfigUserForm::LoadTokens()
{
    Guarded([this] {
        // Loaded before the list is cleared, so a failed load leaves the rows on show as they
        // were.
        const std::vector<TSimpleAuthToken> tokens = fAdmin->LoadTokens(fUser.ID);
        fTokenList->clear();
        for (const TSimpleAuthToken& token : tokens) {
            auto* row
                = new QTreeWidgetItem(fTokenList, {token.Token, TokenTime(token.Created), TokenTime(token.Expires)});
            // The ID travels with the row in column 0, where DeleteTokens reads it back; the
            // visible text of that column is the token itself, which CopyToken uses.
            row->setData(0, Qt::UserRole, token.ID);
        }
        for (int column = 0; column < fTokenList->columnCount(); ++column)
            fTokenList->resizeColumnToContents(column);
    });
    // Outside the guarded action, so the buttons fit the list whether or not the load worked.
    UpdateTokenActions();
}

// Adding and deleting tokens act through fAdmin at once. The OK path passes no token data, and
// Cancel makes no call to undo them.
void TSimpleAuthConfigUserForm::AddToken()
{
    if (Guarded([this] { fAdmin->AddToken(fUser.ID); }))
        LoadTokens();
}

void TSimpleAuthConfigUserForm::DeleteTokens()
{
    const QList<QTreeWidgetItem*> selected = fTokenList->selectedItems();
    // An empty selection returns before the question is asked.
    if (selected.isEmpty() || !Ask(TSimpleAuthAdmin::DeleteTokensQuestion()))
        return;
    // The IDs are collected first, because the rows that carry them are deleted after a successful
    // call.
    std::vector<std::int32_t> ids;
    for (QTreeWidgetItem* row : selected)
        ids.push_back(row->data(0, Qt::UserRole).toInt());
    if (!Guarded([&] { fAdmin->DeleteTokens(ids); })) {
        // Part of them may be gone: show what the store holds.
        LoadTokens();
        return;
    }
    // Deleting an item also takes it out of its tree, so no reload is needed. The selection is a
    // separate list, which stays usable while the tree shrinks.
    qDeleteAll(selected);
    UpdateTokenActions();
}

void TSimpleAuthConfigUserForm::CopyToken()
{
    const QList<QTreeWidgetItem*> selected = fTokenList->selectedItems();
    if (selected.size() == 1)
        QGuiApplication::clipboard()->setText(selected.front()->text(0));
}

// Delete works on any number of rows, Copy on exactly one: with three selected, Delete is enabled
// and Copy is not.
void TSimpleAuthConfigUserForm::UpdateTokenActions()
{
    const qsizetype selected = fTokenList->selectedItems().size();
    fDeleteToken->setEnabled(selected > 0);
    fCopyToken->setEnabled(selected == 1);
}

void TSimpleAuthConfigUserForm::accept()
{
    // Starts from a copy of fUser, so that fields without a widget, such as the ID and the
    // permissions, go along unchanged. The form's own record stays as it was until the save
    // succeeds.
    TSimpleAuthUser user = fUser;
    user.Name = fName->text();
    user.Description = fDescription->text();
    user.Password = fPassword->text();
    user.RepeatPassword = fRepeatPassword->text();
    user.HasScope = fAccess->isChecked();
    TSimpleAuthSaveResult result = TSimpleAuthSaveResult::Declined;
    QString message;
    // After an exception the dialog stays open with the input intact, as it does below for a
    // refused or declined save.
    if (!Guarded([&] { result = fAdmin->SaveUser(user, &Ask, message); }))
        return;
    switch (result) {
    case TSimpleAuthSaveResult::Refused:
        ShowErrorMessage(message);
        return;
    case TSimpleAuthSaveResult::Declined:
        return;
    case TSimpleAuthSaveResult::Saved:
        // Must come before the base accept, which emits accepted: the handler in NewUser asks the
        // form for its user ID at that moment.
        fUser = user;
        QDialog::accept();
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// The group dialog

TSimpleAuthConfigGroupForm::TSimpleAuthConfigGroupForm(QWidget* iOwner, std::int32_t iID, TSimpleAuthManager& iManager)
    : QDialog(iOwner), fAdmin(std::make_unique<TSimpleAuthAdmin>(iManager))
{
    // As in the user dialog, a failed load leaves the constructor as an exception for RunDialog to
    // report.
    fGroup = iID == 0 ? fAdmin->NewGroup() : fAdmin->LoadGroup(iID);

    setWindowTitle(iID == 0 ? u"Create Group"_s : u"Edit Group"_s);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    fName = new QLineEdit(fGroup.Name, this);
    fDescription = new QLineEdit(fGroup.Description, this);
    fAccess = new QCheckBox(u"Allow group to access this service"_s, this);
    fAccess->setChecked(fGroup.HasScope);
    fEditPermissions = new QPushButton(u"Edit Permissions..."_s, this);
    auto* accessRow = new QHBoxLayout;
    accessRow->addWidget(fAccess, 1);
    accessRow->addWidget(fEditPermissions);
    form->addRow(u"Name:"_s, fName);
    form->addRow(u"Description:"_s, fDescription);
    form->addRow(accessRow);
    layout->addLayout(form);
    layout->addWidget(new QLabel(u"Members:"_s, this));
    fMembers = new QListWidget(this);
    // The list offers every entry of Members, not just those who belong to the group; the Member
    // flag decides the tick.
    for (const TSimpleAuthMember& member : fGroup.Members) {
        auto* entry = new QListWidgetItem(member.Caption, fMembers);
        entry->setData(Qt::UserRole, member.UserID);
        entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
        entry->setCheckState(member.Member ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(fMembers, 1);
    layout->addWidget(OKCancel(this));

    connect(fAccess, &QCheckBox::toggled, this, [this] { UpdatePermissionButton(); });
    connect(fEditPermissions, &QPushButton::clicked, this, [this] { EditPermissions(); });
    UpdatePermissionButton();
    resize(420, 360);
}

TSimpleAuthConfigGroupForm::~TSimpleAuthConfigGroupForm() = default;

void TSimpleAuthConfigGroupForm::SetOnEditPermissions(TEditPermissionsEvent iEvent)
{
    fOnEditPermissions = std::move(iEvent);
    UpdatePermissionButton();
}

void TSimpleAuthConfigGroupForm::showEvent(QShowEvent* iEvent)
{
    QDialog::showEvent(iEvent);
    UpdatePermissionButton();
    if (fGroup.ID == 0)
        fName->setFocus();
}

// Follows the same rule as in the user dialog: access ticked and a handler present.
void TSimpleAuthConfigGroupForm::UpdatePermissionButton()
{
    fEditPermissions->setEnabled(fAccess->isChecked() && bool(fOnEditPermissions));
}

void TSimpleAuthConfigGroupForm::EditPermissions()
{
    if (fOnEditPermissions)
        fOnEditPermissions(this, fGroup.Permissions);
}

void TSimpleAuthConfigGroupForm::accept()
{
    // Works on a copy, so fGroup keeps its loaded state if the save throws.
    TSimpleAuthGroup group = fGroup;
    group.Name = fName->text();
    group.Description = fDescription->text();
    group.HasScope = fAccess->isChecked();
    // Ticks are matched by user ID, not by position. With users 4, 7 and 9 listed and 4 and 9
    // ticked, the set is {4, 9}; the loop below then sets 4 and 9 to true and clears 7.
    std::set<std::int32_t> ticked;
    for (int i = 0; i < fMembers->count(); ++i)
        if (fMembers->item(i)->checkState() == Qt::Checked)
            ticked.insert(fMembers->item(i)->data(Qt::UserRole).toInt());
    for (TSimpleAuthMember& member : group.Members)
        member.Member = ticked.count(member.UserID) > 0;
    TSimpleAuthSaveResult result = TSimpleAuthSaveResult::Declined;
    if (!Guarded([&] { result = fAdmin->SaveGroup(group, &Ask); }))
        return;
    // The record is updated before accept emits its signal, because NewGroup reads the group ID in
    // that handler. Unlike the user dialog, this one closes after every save call that did not
    // throw.
    if (result == TSimpleAuthSaveResult::Saved)
        fGroup = group;
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
// The list of users and groups

namespace {

QTreeWidget* MakeEntryList(QWidget* iParent)
{
    auto* list = new QTreeWidget(iParent);
    list->setHeaderLabels({u"Name"_s, u"Description"_s, u"Permissions"_s});
    list->setRootIsDecorated(false);
    // One row at a time, because Edit and Delete act on the current row alone.
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setAllColumnsShowFocus(true);
    return list;
}

// Creates a titled box with a list and its four buttons, and returns the controls through the
// reference parameters so that the caller can store them in its members. Qt's parent chain owns
// them all, so the caller deletes none.
QWidget* MakeListBox(QWidget* iParent, const QString& iTitle, QTreeWidget*& oList, QPushButton*& oReload,
                     QPushButton*& oNew, QPushButton*& oEdit, QPushButton*& oDelete)
{
    auto* box = new QGroupBox(iTitle, iParent);
    auto* layout = new QVBoxLayout(box);
    oList = MakeEntryList(box);
    layout->addWidget(oList, 1);
    auto* buttons = new QHBoxLayout;
    oReload = new QPushButton(u"Reload"_s, box);
    oNew = new QPushButton(u"New"_s, box);
    oEdit = new QPushButton(u"Edit"_s, box);
    oDelete = new QPushButton(u"Delete"_s, box);
    for (QPushButton* button : {oReload, oNew, oEdit, oDelete})
        buttons->addWidget(button);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return box;
}

// Returns 0 when no row is current. Callers read that as nothing to act on, which fits because 0
// otherwise marks an entry not yet saved.
std::int32_t FocusedID(QTreeWidget* iList)
{
    QTreeWidgetItem* current = iList->currentItem();
    return current ? current->data(0, Qt::UserRole).toInt() : 0;
}

}  // namespace

TSimpleAuthConfigForm::TSimpleAuthConfigForm(QWidget* iOwner, TSimpleAuthManager& iManager)
    : QDialog(iOwner), fManager(iManager), fAdmin(std::make_unique<TSimpleAuthAdmin>(iManager))
{
    setWindowTitle(u"User Management"_s);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeListBox(this, u"Users"_s, fUsers, fReloadUsers, fNewUser, fEditUser, fDeleteUser), 1);
    layout->addWidget(MakeListBox(this, u"Groups"_s, fGroups, fReloadGroups, fNewGroup, fEditGroup, fDeleteGroup), 1);
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so its click arrives as rejected.
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(close);

    connect(fReloadUsers, &QPushButton::clicked, this, [this] { ReloadUsers(); });
    connect(fNewUser, &QPushButton::clicked, this, [this] { NewUser(); });
    connect(fEditUser, &QPushButton::clicked, this, [this] { EditUser(); });
    connect(fDeleteUser, &QPushButton::clicked, this, [this] { DeleteUser(); });
    connect(fUsers, &QTreeWidget::itemDoubleClicked, this, [this] { EditUser(); });
    connect(fReloadGroups, &QPushButton::clicked, this, [this] { ReloadGroups(); });
    connect(fNewGroup, &QPushButton::clicked, this, [this] { NewGroup(); });
    connect(fEditGroup, &QPushButton::clicked, this, [this] { EditGroup(); });
    connect(fDeleteGroup, &QPushButton::clicked, this, [this] { DeleteGroup(); });
    connect(fGroups, &QTreeWidget::itemDoubleClicked, this, [this] { EditGroup(); });
    // Connected before the lists are filled, so changes of the current row made by Fill reach the
    // buttons too.
    for (QTreeWidget* list : {fUsers, fGroups})
        connect(list, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });

    // These first loads are not wrapped in Guarded, unlike the reloads: an exception here goes to
    // whoever creates the form.
    Fill(fUsers, fAdmin->LoadUsers());
    Fill(fGroups, fAdmin->LoadGroups());
    UpdateButtons();
    resize(560, 520);
}

TSimpleAuthConfigForm::~TSimpleAuthConfigForm() = default;

void TSimpleAuthConfigForm::SetOnEditPermissions(TEditPermissionsEvent iEvent)
{
    // No button of this form depends on the handler; it takes effect in dialogs opened from now
    // on.
    fOnEditPermissions = std::move(iEvent);
}

void TSimpleAuthConfigForm::Fill(QTreeWidget* iList, const std::vector<TSimpleAuthEntry>& iEntries)
{
    // Read before the clear, which deletes the rows. The ID is kept rather than the row number,
    // since a reload may bring entries in other places.
    const std::int32_t focused = FocusedID(iList);
    iList->clear();
    QFont withoutAccess = iList->font();
    withoutAccess.setItalic(true);
    // The grey comes from the list's own palette, so it follows the active theme.
    const QColor grey = iList->palette().color(QPalette::Disabled, QPalette::Text);
    QTreeWidgetItem* refocus = nullptr;
    for (const TSimpleAuthEntry& entry : iEntries) {
        // An entry without a permissions object gets an empty cell.
        const QString summary = entry.Permissions ? entry.Permissions->GetSummary() : QString();
        auto* row = new QTreeWidgetItem(iList, {entry.Name, entry.Description, summary});
        row->setData(0, Qt::UserRole, entry.ID);
        if (!entry.HasScope)
            for (int column = 0; column < iList->columnCount(); ++column) {
                row->setFont(column, withoutAccess);
                row->setForeground(column, grey);
            }
        // If the entry with ID 12 was in row 3 and now comes third, row 2 is chosen again. If it
        // is gone, or nothing was focused before, refocus stays null and Fill chooses no row.
        if (focused != 0 && entry.ID == focused)
            refocus = row;
    }
    if (refocus) {
        iList->setCurrentItem(refocus);
        refocus->setSelected(true);
        iList->scrollToItem(refocus);
    }
    for (int column = 0; column < iList->columnCount(); ++column)
        iList->resizeColumnToContents(column);
    // Also covers the case without a row to refocus, where Edit and Delete have to be disabled.
    UpdateButtons();
}

// Tests the current item, as FocusedID does, so an enabled button has a row to act on.
void TSimpleAuthConfigForm::UpdateButtons()
{
    const bool user = fUsers->currentItem() != nullptr;
    const bool group = fGroups->currentItem() != nullptr;
    fEditUser->setEnabled(user);
    fDeleteUser->setEnabled(user);
    fEditGroup->setEnabled(group);
    fDeleteGroup->setEnabled(group);
}

void TSimpleAuthConfigForm::ReloadUsers()
{
    // The load is evaluated before Fill is entered, so a failure is reported while the old rows
    // stay in place.
    Guarded([this] { Fill(fUsers, fAdmin->LoadUsers()); });
}

void TSimpleAuthConfigForm::ReloadGroups()
{
    Guarded([this] { Fill(fGroups, fAdmin->LoadGroups()); });
}

// Builds a dialog, runs it and tells whether it was accepted. The unique_ptr deletes it on return,
// although it also has this form as its parent, so closed dialogs do not pile up as children.
bool TSimpleAuthConfigForm::RunDialog(const std::function<QDialog*()>& iOpen)
{
    std::unique_ptr<QDialog> dialog;
    // Building is guarded because the dialog constructors load their record and may throw; false
    // then looks to the caller like a cancelled dialog, and nothing is reloaded.
    if (!Guarded([&] { dialog.reset(iOpen()); }))
        return false;
    return dialog->exec() == QDialog::Accepted;
}

void TSimpleAuthConfigForm::EditUser()
{
    const std::int32_t id = FocusedID(fUsers);
    if (id != 0 && RunDialog([&] {
            auto* form = new TSimpleAuthConfigUserForm(this, id, fManager);
            // Set before RunDialog calls exec, so the permissions button is right from the first
            // show.
            form->SetOnEditPermissions(fOnEditPermissions);
            return form;
        }))
        ReloadUsers();
}

void TSimpleAuthConfigForm::NewUser()
{
    std::int32_t created = 0;
    if (RunDialog([&] {
            auto* form = new TSimpleAuthConfigUserForm(this, 0, fManager);
            form->SetOnEditPermissions(fOnEditPermissions);
            // The dialog no longer exists when RunDialog returns, so its ID is fetched during the
            // accepted signal. Capturing created by reference works because it outlives the
            // dialog.
            connect(form, &QDialog::accepted, this, [form, &created] { created = form->UserID(); });
            return form;
        })) {
        // The reload has to precede the search, as the new user has no row until then. Making that
        // row current also enables Edit and Delete for it.
        ReloadUsers();
        // The new user is the one to look at next.
        for (int i = 0; i < fUsers->topLevelItemCount(); ++i)
            if (fUsers->topLevelItem(i)->data(0, Qt::UserRole).toInt() == created)
                fUsers->setCurrentItem(fUsers->topLevelItem(i));
    }
}

void TSimpleAuthConfigForm::EditGroup()
{
    // An ID of 0 means no current group, and the condition then stops before a dialog is built;
    // otherwise 0 would open the dialog for a new group.
    const std::int32_t id = FocusedID(fGroups);
    if (id != 0 && RunDialog([&] {
            auto* form = new TSimpleAuthConfigGroupForm(this, id, fManager);
            form->SetOnEditPermissions(fOnEditPermissions);
            return form;
        }))
        ReloadGroups();
}

void TSimpleAuthConfigForm::NewGroup()
{
    std::int32_t created = 0;
    if (RunDialog([&] {
            auto* form = new TSimpleAuthConfigGroupForm(this, 0, fManager);
            form->SetOnEditPermissions(fOnEditPermissions);
            // Same path as in NewUser: the ID is taken while the dialog still exists and used
            // after the reload.
            connect(form, &QDialog::accepted, this, [form, &created] { created = form->GroupID(); });
            return form;
        })) {
        ReloadGroups();
        for (int i = 0; i < fGroups->topLevelItemCount(); ++i)
            if (fGroups->topLevelItem(i)->data(0, Qt::UserRole).toInt() == created)
                fGroups->setCurrentItem(fGroups->topLevelItem(i));
    }
}

void TSimpleAuthConfigForm::DeleteUser()
{
    const std::int32_t id = FocusedID(fUsers);
    // The order matters: without a current user the question is not asked.
    if (id == 0 || !Ask(TSimpleAuthAdmin::DeleteUserQuestion()))
        return;
    Guarded([&] { fAdmin->DeleteUser(id); });
    // Runs whether or not the deletion worked, so after an error the list again shows what the
    // store holds. Once the user is gone, Fill finds no row with the old ID.
    ReloadUsers();
}

void TSimpleAuthConfigForm::DeleteGroup()
{
    const std::int32_t id = FocusedID(fGroups);
    if (id == 0 || !Ask(TSimpleAuthAdmin::DeleteGroupQuestion()))
        return;
    Guarded([&] { fAdmin->DeleteGroup(id); });
    // Reloads after a failure too, as in DeleteUser. Only the group list is refreshed; the user
    // rows keep the state of their last load.
    ReloadGroups();
}
