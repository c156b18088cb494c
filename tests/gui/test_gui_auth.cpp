// The user-management windows over a real user store: users and groups created, edited and
// deleted by clicking through the windows, the questions answered as a user answers them, what a
// reopened window shows of the stored state, the tokens tab, the permission editor hook, and
// screenshots of the three windows (next to the binary) for a look.
#include "../app/test_user_store.h"
#include "modal_script.h"

#include "gui/auth/simple_auth_forms.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>
#include <QtTest/QTest>

#include <deque>
#include <functional>

using namespace Qt::StringLiterals;
using guitest::TModalScript;

namespace {

// Presses OK as a user would, so the dialog's own checks and questions run inside click(). A
// message box opened on the way blocks this call, so the script that answers it must be armed
// beforehand. A failed ASSERT leaves only this helper; the calling test runs on.
void ClickOK(QWidget* iDialog)
{
    auto* buttons = iDialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    buttons->button(QDialogButtonBox::Ok)->click();
}

// Looks for a top-level row whose name in column 0 matches exactly, and gives nullptr when there
// is none. The item belongs to the tree, so the tests look a row up again after the list changed
// instead of keeping the pointer.
QTreeWidgetItem* Row(QTreeWidget* iList, const QString& iName)
{
    const QList<QTreeWidgetItem*> rows = iList->findItems(iName, Qt::MatchExactly, 0);
    return rows.isEmpty() ? nullptr : rows.front();
}

// Collects the texts in display order, so comparing the result with a list checks the sorting as
// well as the content.
QStringList Column(QTreeWidget* iList, int iColumn)
{
    QStringList texts;
    for (int i = 0; i < iList->topLevelItemCount(); ++i)
        texts << iList->topLevelItem(i)->text(iColumn);
    return texts;
}

// Pending events are handled between show and grab, so that the layout has settled in the picture.
// The image overwrites that of an earlier run and is compared with nothing: only a failed save
// fails the test.
void Shoot(QWidget* iWindow, const QString& iName)
{
    iWindow->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(
        iWindow->grab().save(QCoreApplication::applicationDirPath() + u"/test_gui_auth_"_s + iName + u".png"_s));
}

// A store that reserves a login name for its own administrator, as the music database's does.
class TReservingStore : public TSimpleAuthManager {
public:
    using TSimpleAuthManager::TSimpleAuthManager;
    // The base class's rules apply first, then "admin" is refused in whatever case it is written;
    // the dialog test below uses "Admin" to prove that.
    bool ValidateUsername(const QString& iUser) override
    {
        return TSimpleAuthManager::ValidateUsername(iUser) && iUser.compare(u"admin"_s, Qt::CaseInsensitive) != 0;
    }
};

// Reads the stored state by direct SQL, past the windows and mostly past the store, so a window
// that merely displays the expected value cannot satisfy a check.
class AuthFormsTest : public UserStoreTest {
protected:
    // Gives salt and hash as stored, or two empty strings when the user has no row. Comparing the
    // pair before and after an edit shows whether the password was written again, without knowing
    // how the hash is made.
    std::pair<QString, QString> SaltAndHash(std::int32_t iUserID)
    {
        auto statement = fDB->PrepareStatement(u"SELECT pw_salt, pw_hash FROM auth_users WHERE id=:id"_s);
        statement->SetIntByName(u"id"_s, iUserID);
        // Result columns count from 1, so 1 is the salt and 2 the hash.
        Ref<ISQLResultSet> row = statement->ExecuteQueryPrepared();
        return row->Next() ? std::make_pair(row->GetString(1), row->GetString(2))
                           : std::make_pair(QString(), QString());
    }
    QString Scalar(const QString& iSQL, std::int64_t iID)
    {
        auto statement = fDB->PrepareStatement(iSQL);
        statement->SetIntByName(u"id"_s, iID);
        Ref<ISQLResultSet> row = statement->ExecuteQueryPrepared();
        return row->Next() ? (row->IsNull(1) ? u"<null>"_s : row->GetString(1)) : u"<none>"_s;
    }
    std::int64_t Count(const QString& iSQL, std::int64_t iID) { return Scalar(iSQL, iID).toLongLong(); }
    // Asks the store itself, so it covers name, password and access to the service in one answer;
    // the reason for a refusal is not told apart.
    bool SignsIn(const QString& iUser, const QString& iPassword)
    {
        TAuthInfo info;
        return fStore->AuthUserEx(iUser, iPassword, info);
    }
};

}  // namespace

// Sets up one user and one group with access to the service under test, and one of each known only
// to another service in the same database. All four must be listed, the latter two in grey
// italics.
TEST_F(AuthFormsTest, TheListShowsBothKindsOfEntryAndGreysThoseWithoutAccess)
{
    AddUserWithAccess(u"ann"_s, u"pw"_s, u"play,status"_s);
    const std::int32_t bob = AddUser(u"bob"_s, u"pw"_s);
    // Bob's permissions for another service are no business of this list.
    TSimpleAuthManager other(fDB, u"OtherService"_s, MakeRef<TNameSetPermissions>(std::set<QString> {u"x"_s}));
    Grant(bob, u"a,b,c,d"_s, other.GetScopeID());
    AddGroup(u"editors"_s, u"edit"_s);
    AddGroup(u"night"_s, u"edit"_s, other.GetScopeID());

    TSimpleAuthConfigForm form(nullptr, *fStore);
    EXPECT_EQ(form.windowTitle(), u"User Management"_s);
    for (QTreeWidget* list : {form.UserList(), form.GroupList()}) {
        ASSERT_EQ(list->columnCount(), 3);
        EXPECT_EQ(list->headerItem()->text(0), u"Name"_s);
        EXPECT_EQ(list->headerItem()->text(1), u"Description"_s);
        EXPECT_EQ(list->headerItem()->text(2), u"Permissions"_s);
    }
    // Ann's "play,status" makes 2. Bob's four names belong to the other scope, so a 4 in his row
    // would mean that the list counted across services.
    EXPECT_EQ(Column(form.UserList(), 0), (QStringList {u"ann"_s, u"bob"_s}));
    EXPECT_EQ(Column(form.UserList(), 2), (QStringList {u"2 permissions"_s, u"1 permissions"_s}));
    EXPECT_EQ(Column(form.GroupList(), 0), (QStringList {u"editors"_s, u"night"_s}));

    struct Case {
        QTreeWidget* List;
        QString Name;
        bool HasAccess;
    };
    const Case cases[] = {{form.UserList(), u"ann"_s, true},
                          {form.UserList(), u"bob"_s, false},
                          {form.GroupList(), u"editors"_s, true},
                          {form.GroupList(), u"night"_s, false}};
    // The expected colours come from the list's own palette instead of fixed values, so the test
    // holds under whatever style the machine uses.
    const QColor normal = form.UserList()->palette().color(QPalette::Active, QPalette::Text);
    const QColor grey = form.UserList()->palette().color(QPalette::Disabled, QPalette::Text);
    for (const Case& c : cases) {
        QTreeWidgetItem* row = Row(c.List, c.Name);
        ASSERT_NE(row, nullptr) << c.Name.toStdString();
        // Font and brush are set per column in a QTreeWidgetItem, so a row greyed in its first
        // column only would slip through without this loop.
        for (int column = 0; column < 3; ++column) {
            EXPECT_EQ(row->font(column).italic(), !c.HasAccess) << c.Name.toStdString();
            if (c.HasAccess) {
                // NoBrush means the item carries no colour of its own and follows the palette,
                // which also keeps it readable when selected.
                EXPECT_EQ(row->foreground(column).style(), Qt::NoBrush) << c.Name.toStdString();
            } else {
                EXPECT_EQ(row->foreground(column).color(), grey) << c.Name.toStdString();
                // Guards the check above: in a palette where disabled and normal text look alike,
                // matching the grey would prove nothing.
                EXPECT_NE(row->foreground(column).color(), normal) << c.Name.toStdString();
            }
        }
    }

    // Edit and Delete follow the focus of their own list.
    EXPECT_FALSE(form.EditUserButton()->isEnabled());
    EXPECT_FALSE(form.DeleteUserButton()->isEnabled());
    // Focusing a user must wake the two user buttons and leave the two group buttons alone,
    // although both lists share the window.
    form.UserList()->setCurrentItem(Row(form.UserList(), u"bob"_s));
    EXPECT_TRUE(form.EditUserButton()->isEnabled());
    EXPECT_TRUE(form.DeleteUserButton()->isEnabled());
    EXPECT_FALSE(form.EditGroupButton()->isEnabled());
    EXPECT_FALSE(form.DeleteGroupButton()->isEnabled());

    // Reload shows what changed meanwhile and keeps the focused entry.
    AddUser(u"aaron"_s, u"pw"_s);
    // The user was added straight to the store, so the window learns of him only through this
    // click.
    form.ReloadUsersButton()->click();
    EXPECT_EQ(Column(form.UserList(), 0), (QStringList {u"aaron"_s, u"ann"_s, u"bob"_s}));
    // With aaron sorted in front, bob moves from row 1 to row 2. Restoring the focus by row number
    // would land on ann, so the entry has to be found again by its identity.
    ASSERT_NE(form.UserList()->currentItem(), nullptr);
    EXPECT_EQ(form.UserList()->currentItem()->text(0), u"bob"_s);
    EXPECT_TRUE(form.UserList()->currentItem()->isSelected());

    form.resize(560, 420);
    Shoot(&form, u"list"_s);
}

// Walks the whole way of a new user: button, modal dialog, OK, list, store. The password is taken
// over from the dialog's proposal, so the sign-in at the end proves that what was shown is what
// was stored.
TEST_F(AuthFormsTest, ANewUserIsCreatedThroughTheListWithTheProposedPassword)
{
    TSimpleAuthConfigForm form(nullptr, *fStore);
    form.show();
    QString proposed;
    TModalScript script;
    // This step runs while the button's click below is still waiting in the modal dialog. It may
    // capture the test's locals by reference because they outlive that click.
    script.Then(u"Create User"_s, [&](QWidget* iWindow) {
        auto* dialog = dynamic_cast<TSimpleAuthConfigUserForm*>(iWindow);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->AccessBox()->isChecked());
        // Tab 1 holds the tokens. A user who is not stored yet has no ID to issue them for, so the
        // tab stays hidden until he is edited later.
        EXPECT_FALSE(dialog->Tabs()->isTabVisible(1));
        // The proposal is legible so that it can be passed on, while the repeat field stays masked
        // but already holds the same text.
        EXPECT_EQ(dialog->PasswordEdit()->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(dialog->RepeatPasswordEdit()->echoMode(), QLineEdit::Password);
        // Copied out here, inside the dialog's lifetime, for the sign-in after it has closed.
        proposed = dialog->PasswordEdit()->text();
        EXPECT_EQ(proposed.size(), 16);
        EXPECT_EQ(dialog->RepeatPasswordEdit()->text(), proposed);
        // The dialog's own focus child: whether the window is already active is the display's
        // matter, and on a loaded machine it may not be yet.
        EXPECT_EQ(dialog->focusWidget(), dialog->NameEdit());
        // The keys go straight to the name field, so typing does not depend on the window being
        // active.
        QTest::keyClicks(dialog->NameEdit(), u"carl"_s);
        dialog->DescriptionEdit()->setText(u"Night shift"_s);
        ClickOK(dialog);
    });
    // Returns only after the dialog has closed; the script must therefore be complete on the next
    // line.
    form.NewUserButton()->click();
    EXPECT_TRUE(script.Done());

    // The list was reloaded after OK and has put its focus on the new entry, which the user did
    // not select himself.
    ASSERT_NE(form.UserList()->currentItem(), nullptr);
    EXPECT_EQ(form.UserList()->currentItem()->text(0), u"carl"_s);
    EXPECT_EQ(form.UserList()->currentItem()->text(1), u"Night shift"_s);
    EXPECT_TRUE(SignsIn(u"carl"_s, proposed));
}

// Runs each refusal in a fresh dialog, then one accepted entry. The refusals must leave the user
// table empty, so the final count of 1 belongs to the last dialog alone.
TEST_F(AuthFormsTest, TheUserDialogRefusesBadInputWithItsMessageAndStaysOpen)
{
    // Works on the fixture's database but with the stricter name rule, which shows that the dialog
    // asks the store and has no rule of its own for reserved names.
    TReservingStore store(fDB, u"Database"_s, MakeRef<TNameSetPermissions>());
    struct Case {
        QString Name;
        QString Password;
        QString Repeat;
        QString Message;
    };
    // Each case breaks a single rule and satisfies the others. "secret" against "Secret" differs
    // only in case, so the comparison has to be exact; the empty password is repeated as empty, so
    // that a mismatch cannot be the reason given.
    const Case cases[] = {
        {u""_s, u"secret"_s, u"secret"_s, u"Login name must not be empty."_s},
        {u"Admin"_s, u"secret"_s, u"secret"_s, u"The login name is invalid."_s},
        {u"dora"_s, u""_s, u""_s, u"Password must not be empty."_s},
        {u"dora"_s, u"secret"_s, u"Secret"_s, u"Passwords do not match."_s},
    };
    for (const Case& c : cases) {
        // The ID 0 stands for a user still to be created. Name and both password fields are
        // overwritten below, including the proposal the dialog starts with.
        TSimpleAuthConfigUserForm dialog(nullptr, 0, store);
        dialog.show();
        dialog.NameEdit()->setText(c.Name);
        dialog.PasswordEdit()->setText(c.Password);
        dialog.RepeatPasswordEdit()->setText(c.Repeat);
        TModalScript script;
        script.Answer(u"Error"_s, QMessageBox::Ok);
        ClickOK(&dialog);
        EXPECT_TRUE(script.Done()) << c.Message.toStdString();
        // Comparing the whole list also proves that there was just one message, not a chain of
        // them.
        EXPECT_EQ(script.fMessages, QStringList {c.Message});
        EXPECT_TRUE(dialog.isVisible()) << c.Message.toStdString();
        // 0 is the value of QDialog::Rejected as well as that of a dialog not yet finished, so
        // only together with the visibility above does it say that the dialog is still open.
        EXPECT_EQ(dialog.result(), 0);
        EXPECT_EQ(CountRows(u"auth_users"_s), 0) << c.Message.toStdString();
    }

    // Corrected, the same dialog stores the user.
    TSimpleAuthConfigUserForm dialog(nullptr, 0, store);
    dialog.show();
    // Only the name is entered. The proposed password already stands in both fields, which is
    // enough for OK to pass.
    dialog.NameEdit()->setText(u"dora"_s);
    ClickOK(&dialog);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(CountRows(u"auth_users"_s), 1);
}

// An existing user's dialog starts with an empty, masked password. Generating fills both fields
// and makes the first legible; the first keystroke typed into it masks it again.
TEST_F(AuthFormsTest, GenerateRandomShowsThePasswordUntilItIsTypedOver)
{
    const std::int32_t id = AddUserWithAccess(u"ann"_s, u"old"_s, u"status"_s);
    TSimpleAuthConfigUserForm dialog(nullptr, id, *fStore);
    dialog.show();
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.PasswordEdit()->text().isEmpty());

    dialog.GenerateButton()->click();
    const QString first = dialog.PasswordEdit()->text();
    EXPECT_EQ(first.size(), 16);
    // Both fields are filled together, so a generated password passes the match check on OK
    // without being retyped.
    EXPECT_EQ(dialog.RepeatPasswordEdit()->text(), first);
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Normal);
    for (QChar c : first)
        EXPECT_TRUE(TSimpleAuthManager::TokenAlphabet().contains(c));
    // A second click has to draw a new password rather than repeat the one in the field.
    dialog.GenerateButton()->click();
    EXPECT_NE(dialog.PasswordEdit()->text(), first);

    dialog.PasswordEdit()->selectAll();
    dialog.PasswordEdit()->setFocus();
    // End drops the selection made above and puts the cursor behind the text. The X is then
    // appended instead of replacing everything, which gives 16 + 1 = 17 characters below.
    QTest::keyClick(dialog.PasswordEdit(), Qt::Key_End);
    QTest::keyClick(dialog.PasswordEdit(), Qt::Key_X);
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    // Changing the echo mode in the middle of typing must not disturb the edit: with a new
    // selection or a moved cursor the next keystroke would overwrite or split the password.
    EXPECT_FALSE(dialog.PasswordEdit()->hasSelectedText());
    EXPECT_EQ(dialog.PasswordEdit()->cursorPosition(), dialog.PasswordEdit()->text().size());
    EXPECT_EQ(dialog.PasswordEdit()->text().size(), 17);
}

// Edits the same user in successive dialogs, each built anew from the store. An empty password
// field means "leave it", so the first edit changes name and description only and the second the
// password only.
TEST_F(AuthFormsTest, EditingAUserKeepsThePasswordUnlessANewOneIsEnteredAndReopeningShowsTheStoredState)
{
    const std::int32_t id = AddUserWithAccess(u"ann"_s, u"old"_s, u"status"_s);
    // Taken before the first dialog, as the reference for both edits.
    const auto before = SaltAndHash(id);
    {
        TSimpleAuthConfigUserForm dialog(nullptr, id, *fStore);
        EXPECT_EQ(dialog.windowTitle(), u"Edit User"_s);
        EXPECT_EQ(dialog.NameEdit()->text(), u"ann"_s);
        EXPECT_TRUE(dialog.AccessBox()->isChecked());
        EXPECT_TRUE(dialog.Tabs()->isTabVisible(1));
        dialog.show();
        dialog.NameEdit()->setText(u"anne"_s);
        dialog.DescriptionEdit()->setText(u"Breakfast"_s);
        ClickOK(&dialog);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // An unchanged pair proves that the password was not hashed again; the sign-in that follows
    // joins the new name with the old password.
    EXPECT_EQ(SaltAndHash(id), before);
    EXPECT_TRUE(SignsIn(u"anne"_s, u"old"_s));
    {
        TSimpleAuthConfigUserForm dialog(nullptr, id, *fStore);
        EXPECT_EQ(dialog.NameEdit()->text(), u"anne"_s);
        EXPECT_EQ(dialog.DescriptionEdit()->text(), u"Breakfast"_s);
        // The password never comes back out of the store, so the field is empty although one is
        // set.
        EXPECT_TRUE(dialog.PasswordEdit()->text().isEmpty());
        dialog.show();
        dialog.PasswordEdit()->setText(u"new one"_s);
        dialog.RepeatPasswordEdit()->setText(u"new one"_s);
        ClickOK(&dialog);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // The salt alone is compared: a new password gets a new salt, not just a new hash under the
    // old one.
    EXPECT_NE(SaltAndHash(id).first, before.first);
    EXPECT_FALSE(SignsIn(u"anne"_s, u"old"_s));
    EXPECT_TRUE(SignsIn(u"anne"_s, u"new one"_s));

    // A user deleted behind the window's back cannot be opened.
    Execute(u"DELETE FROM auth_user_scopes WHERE user_id=:id"_s, {{u"id"_s, id}});
    Execute(u"DELETE FROM auth_users WHERE id=:id"_s, {{u"id"_s, id}});
    // The constructor itself throws, so no half-filled window comes into being. The line after it
    // is reached only if the user was opened after all, and then it fails the test.
    try {
        TSimpleAuthConfigUserForm dialog(nullptr, id, *fStore);
        ADD_FAILURE() << "a vanished user opened";
    } catch (const ESimpleAuthAdminError& e) {
        EXPECT_EQ(e.Message(), u"Invalid user"_s);
    }
}

// Gives one user access to two services and a token in each. No must leave the dialog open and the
// token valid; Yes ends the access and the token of this service only.
TEST_F(AuthFormsTest, RevokingAUsersAccessAsksAndNoKeepsTheDialogOpenWithNothingChanged)
{
    const std::int32_t id = AddUserWithAccess(u"ann"_s, u"pw"_s, u"status"_s);
    // Both managers work on the same user table, so one login and password serves for both, while
    // grants and tokens belong to the scope.
    TSimpleAuthManager other(fDB, u"OtherService"_s, MakeRef<TNameSetPermissions>());
    Grant(id, u"x"_s, other.GetScopeID());
    QString token, refresh, otherToken;
    fStore->RequestToken(u"ann"_s, u"pw"_s, token, refresh);
    // Overwrites the refresh token of the first request, which nothing here uses.
    other.RequestToken(u"ann"_s, u"pw"_s, otherToken, refresh);

    TSimpleAuthConfigUserForm dialog(nullptr, id, *fStore);
    dialog.show();
    // A click, not setChecked, so the box goes through the same path as under a user's hand. It
    // only marks the wish; nothing is stored before OK.
    dialog.AccessBox()->click();
    EXPECT_FALSE(dialog.AccessBox()->isChecked());

    TModalScript no;
    no.Answer(u"Confirmation"_s, QMessageBox::No);
    ClickOK(&dialog);
    ASSERT_TRUE(no.Done());
    EXPECT_EQ(no.fMessages,
              QStringList {u"Are you sure that you want to revoke the permission to use this service? "
                           u"This will delete all active tokens and require the user to re-login later."_s});
    EXPECT_TRUE(dialog.isVisible());
    TAuthInfo info;
    // Access was not revoked in passing: the token issued at the beginning still works after No.
    EXPECT_TRUE(fStore->AuthToken(token, info));

    TModalScript yes;
    yes.Answer(u"Confirmation"_s, QMessageBox::Yes);
    // The same dialog is confirmed a second time. Its box is still unticked, so the question comes
    // up again and can now be answered differently.
    ClickOK(&dialog);
    ASSERT_TRUE(yes.Done());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Token and sign-in are checked separately, since removing the grant alone would stop new
    // logins while tokens already handed out lived on.
    EXPECT_FALSE(fStore->AuthToken(token, info));
    EXPECT_FALSE(SignsIn(u"ann"_s, u"pw"_s));
    // The other service still knows him.
    EXPECT_TRUE(other.AuthToken(otherToken, info));

    TSimpleAuthConfigUserForm reopened(nullptr, id, *fStore);
    EXPECT_FALSE(reopened.AccessBox()->isChecked());
}

// The tokens tab writes to the store immediately and does not wait for OK. The test therefore asks
// the store after each step, and at the end cancels the dialog to show that the changes stay.
TEST_F(AuthFormsTest, TokensAreAddedCopiedAndDeletedAtOnce)
{
    const std::int32_t id = AddUserWithAccess(u"ann"_s, u"pw"_s, u"status"_s);
    TSimpleAuthConfigUserForm dialog(nullptr, id, *fStore);
    dialog.show();
    QTreeWidget* tokens = dialog.TokenList();
    EXPECT_EQ(tokens->headerItem()->text(0), u"Token"_s);
    EXPECT_EQ(tokens->headerItem()->text(1), u"Created"_s);
    EXPECT_EQ(tokens->headerItem()->text(2), u"Expires"_s);
    EXPECT_EQ(tokens->topLevelItemCount(), 0);
    EXPECT_FALSE(dialog.DeleteTokenButton()->isEnabled());

    // Three tokens allow the outer two to be deleted while the middle one stays, which shows that
    // the selection decides and not the position.
    for (int i = 0; i < 3; ++i)
        dialog.AddTokenButton()->click();
    ASSERT_EQ(tokens->topLevelItemCount(), 3);
    TAuthInfo info;
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem* row = tokens->topLevelItem(i);
        EXPECT_EQ(row->text(0).size(), 16);
        // A new token carries its creation time but no expiry, so the third column is blank.
        EXPECT_FALSE(row->text(1).isEmpty());
        EXPECT_TRUE(row->text(2).isEmpty());
        // Issued at once, before any OK.
        EXPECT_TRUE(fStore->AuthToken(row->text(0), info)) << row->text(0).toStdString();
    }

    // Copy wants exactly one token.
    tokens->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(dialog.CopyTokenAction()->isEnabled());
    EXPECT_TRUE(dialog.DeleteTokenButton()->isEnabled());
    dialog.CopyTokenAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), tokens->topLevelItem(0)->text(0));
    // setSelected adds to the selection, so rows 0 and 2 are now both chosen: too many to copy,
    // still fine to delete.
    tokens->topLevelItem(2)->setSelected(true);
    EXPECT_FALSE(dialog.CopyTokenAction()->isEnabled());

    // The texts are saved before the deletion, because the rows they are read from will be gone
    // afterwards.
    const QString kept = tokens->topLevelItem(1)->text(0);
    const QStringList deleted {tokens->topLevelItem(0)->text(0), tokens->topLevelItem(2)->text(0)};
    TModalScript no;
    no.Answer(u"Confirmation"_s, QMessageBox::No);
    // The selection has to survive the No, since the second click below relies on the same two
    // rows.
    dialog.DeleteTokenButton()->click();
    ASSERT_TRUE(no.Done());
    EXPECT_EQ(no.fMessages,
              QStringList {u"Delete selected tokens? This will lock out all clients using any of these tokens."_s});
    EXPECT_EQ(tokens->topLevelItemCount(), 3);

    TModalScript yes;
    yes.Answer(u"Confirmation"_s, QMessageBox::Yes);
    dialog.DeleteTokenButton()->click();
    ASSERT_TRUE(yes.Done());
    EXPECT_EQ(Column(tokens, 0), QStringList {kept});
    // With the chosen rows gone nothing is selected, so the button falls back to disabled.
    EXPECT_FALSE(dialog.DeleteTokenButton()->isEnabled());
    for (const QString& token : deleted)
        EXPECT_FALSE(fStore->AuthToken(token, info));
    EXPECT_TRUE(fStore->AuthToken(kept, info));

    // Cancel does not take back what the tab did.
    dialog.reject();
    TSimpleAuthConfigUserForm reopened(nullptr, id, *fStore);
    EXPECT_EQ(Column(reopened.TokenList(), 0), QStringList {kept});

    // The rejected dialog is shown again only for the screenshots. The token added here is written
    // at once too, which is why it comes after the reopened dialog was checked.
    dialog.show();
    dialog.AddTokenButton()->click();
    dialog.TokenList()->topLevelItem(0)->setSelected(true);
    dialog.resize(520, 320);
    dialog.Tabs()->setCurrentIndex(1);
    Shoot(&dialog, u"user_tokens"_s);
    dialog.Tabs()->setCurrentIndex(0);
    Shoot(&dialog, u"user"_s);
}

// Creates a group with two of three users through the list, then swaps one member in an edit
// dialog, and checks each state in a dialog newly built from the store.
TEST_F(AuthFormsTest, GroupsAreCreatedWithTheirMembersAndReopenedAsStored)
{
    const std::int32_t ann = AddUser(u"ann"_s, u"pw"_s);
    const std::int32_t bob = AddUser(u"bob"_s, u"pw"_s);
    const std::int32_t carl = AddUser(u"carl"_s, u"pw"_s);
    // Only bob gets a description, so the member list has to show both forms: "bob (Weekend)", and
    // "ann ()" with empty brackets.
    Execute(u"UPDATE auth_users SET description='Weekend' WHERE id=:id"_s, {{u"id"_s, bob}});

    TSimpleAuthConfigForm form(nullptr, *fStore);
    form.show();
    TModalScript script;
    script.Then(u"Create Group"_s, [&](QWidget* iWindow) {
        auto* dialog = dynamic_cast<TSimpleAuthConfigGroupForm*>(iWindow);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->AccessBox()->isChecked());
        QListWidget* members = dialog->MemberList();
        ASSERT_EQ(members->count(), 3);
        EXPECT_EQ(members->item(0)->text(), u"ann ()"_s);
        EXPECT_EQ(members->item(1)->text(), u"bob (Weekend)"_s);
        // A new group starts with nobody ticked, so the members stored later are exactly the ones
        // ticked here.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(members->item(i)->checkState(), Qt::Unchecked);
        dialog->NameEdit()->setText(u"presenters"_s);
        members->item(0)->setCheckState(Qt::Checked);
        members->item(2)->setCheckState(Qt::Checked);
        ClickOK(dialog);
    });
    form.NewGroupButton()->click();
    ASSERT_TRUE(script.Done());
    ASSERT_NE(form.GroupList()->currentItem(), nullptr);
    EXPECT_EQ(form.GroupList()->currentItem()->text(0), u"presenters"_s);
    // The row carries the group's ID as user data. toInt gives 0 when there is none, which the
    // next check catches before the ID is used to open a dialog.
    const std::int32_t group = form.GroupList()->currentItem()->data(0, Qt::UserRole).toInt();
    ASSERT_GT(group, 0);

    // Returns the IDs of the ticked users in list order, so the expected lists below are ordered
    // by name: ann before carl, then bob before carl.
    const auto ticked = [](TSimpleAuthConfigGroupForm& iDialog) {
        QList<int> ids;
        for (int i = 0; i < iDialog.MemberList()->count(); ++i)
            if (iDialog.MemberList()->item(i)->checkState() == Qt::Checked)
                ids << iDialog.MemberList()->item(i)->data(Qt::UserRole).toInt();
        return ids;
    };
    {
        TSimpleAuthConfigGroupForm dialog(nullptr, group, *fStore);
        EXPECT_EQ(dialog.windowTitle(), u"Edit Group"_s);
        EXPECT_EQ(dialog.NameEdit()->text(), u"presenters"_s);
        EXPECT_EQ(ticked(dialog), (QList<int> {ann, carl}));
        // Saving replaces the whole member list with the ticked users.
        dialog.show();
        // Starting from ann and carl, ann is removed, bob added and carl left alone. The result,
        // bob and carl, covers all three cases in a single save.
        dialog.MemberList()->item(0)->setCheckState(Qt::Unchecked);
        dialog.MemberList()->item(1)->setCheckState(Qt::Checked);
        ClickOK(&dialog);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    TSimpleAuthConfigGroupForm reopened(nullptr, group, *fStore);
    EXPECT_EQ(ticked(reopened), (QList<int> {bob, carl}));
    reopened.resize(420, 320);
    Shoot(&reopened, u"group"_s);
}

// Unlike the user dialog, this one closes on No as well, and the name and member changes made in
// it are dropped. On Yes they are stored together with the loss of access.
TEST_F(AuthFormsTest, RevokingAGroupsAccessAnsweredNoClosesTheDialogWithoutAnyChange)
{
    const std::int32_t ann = AddUser(u"ann"_s, u"pw"_s);
    const std::int32_t group = AddGroup(u"editors"_s, u"edit"_s);
    AddMember(group, ann);
    // Counts rows in the tables directly, since after Yes the group has no access left that could
    // be asked for.
    const auto memberCount
        = [&] { return Count(u"SELECT COUNT(*) FROM auth_group_members WHERE group_id=:id"_s, group); };
    const auto scopeRows = [&] { return Count(u"SELECT COUNT(*) FROM auth_group_scopes WHERE group_id=:id"_s, group); };

    struct Case {
        QMessageBox::StandardButton Answer;
        QString Name;
        std::int64_t ScopeRows;
        std::int64_t Members;
    };
    // The order matters, as both cases work on the same group: No must leave it with its name, its
    // scope row and its member, so that Yes still has an access to revoke.
    const Case cases[] = {{QMessageBox::No, u"editors"_s, 1, 1}, {QMessageBox::Yes, u"renamed"_s, 0, 0}};
    for (const Case& c : cases) {
        TSimpleAuthConfigGroupForm dialog(nullptr, group, *fStore);
        dialog.show();
        dialog.NameEdit()->setText(u"renamed"_s);
        // Ann is the only user, so row 0 is hers. Unticking her turns the member count into a
        // second witness besides the name.
        dialog.MemberList()->item(0)->setCheckState(Qt::Unchecked);
        dialog.AccessBox()->click();
        TModalScript script;
        script.Answer(u"Confirmation"_s, c.Answer);
        ClickOK(&dialog);
        ASSERT_TRUE(script.Done());
        EXPECT_EQ(script.fMessages,
                  QStringList {u"Are you sure that you want to revoke the permission to use this service?"_s});
        // Accepted in both cases, so the result does not tell whether anything was saved; the
        // three checks that follow do.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(Scalar(u"SELECT name FROM auth_groups WHERE id=:id"_s, group), c.Name);
        EXPECT_EQ(scopeRows(), c.ScopeRows);
        EXPECT_EQ(memberCount(), c.Members);
    }
}

// Deletes a user with a token and a group membership, then the group, and checks that the rows
// depending on them go too.
TEST_F(AuthFormsTest, DeletingFromTheListAsksAndRemovesTheEntry)
{
    const std::int32_t ann = AddUserWithAccess(u"ann"_s, u"pw"_s, u"status"_s);
    AddUserWithAccess(u"bob"_s, u"pw"_s, u"status"_s);
    const std::int32_t group = AddGroup(u"editors"_s, u"edit"_s);
    AddMember(group, ann);
    QString token, refresh;
    fStore->RequestToken(u"ann"_s, u"pw"_s, token, refresh);

    TSimpleAuthConfigForm form(nullptr, *fStore);
    form.show();
    form.UserList()->setCurrentItem(Row(form.UserList(), u"ann"_s));
    {
        TModalScript no;
        no.Answer(u"Confirmation"_s, QMessageBox::No);
        // A No leaves the focus on ann, so the next click on Delete concerns her again.
        form.DeleteUserButton()->click();
        ASSERT_TRUE(no.Done());
        EXPECT_EQ(no.fMessages, QStringList {u"Are you sure that you want to delete this user?"_s});
        EXPECT_EQ(Column(form.UserList(), 0), (QStringList {u"ann"_s, u"bob"_s}));
    }
    {
        TModalScript yes;
        yes.Answer(u"Confirmation"_s, QMessageBox::Yes);
        form.DeleteUserButton()->click();
        ASSERT_TRUE(yes.Done());
    }
    EXPECT_EQ(Column(form.UserList(), 0), QStringList {u"bob"_s});
    // The focus went with the deleted row and does not pass to bob, so a further click cannot hit
    // him by accident.
    EXPECT_FALSE(form.EditUserButton()->isEnabled());
    TAuthInfo info;
    EXPECT_FALSE(fStore->AuthToken(token, info));
    // The group still exists at this point; only the membership of the deleted user has gone.
    EXPECT_EQ(CountRows(u"auth_group_members"_s), 0);

    form.GroupList()->setCurrentItem(Row(form.GroupList(), u"editors"_s));
    TModalScript yes;
    yes.Answer(u"Confirmation"_s, QMessageBox::Yes);
    form.DeleteGroupButton()->click();
    ASSERT_TRUE(yes.Done());
    EXPECT_EQ(yes.fMessages, QStringList {u"Are you sure that you want to delete this group?"_s});
    EXPECT_EQ(form.GroupList()->topLevelItemCount(), 0);
    EXPECT_EQ(CountRows(u"auth_groups"_s), 0);
    // The scope row has to go with the group, or it would remain as a grant to an ID that no
    // longer exists.
    EXPECT_EQ(CountRows(u"auth_group_scopes"_s), 0);
}

// Installs one editor in the list window and reaches it through both dialogs. The editor only
// changes the dialog's set; the SQL checks at the end show what OK made of it.
TEST_F(AuthFormsTest, ThePermissionEditorIsCalledFromBothDialogsAndItsResultStoredOnOK)
{
    const std::int32_t ann = AddUserWithAccess(u"ann"_s, u"pw"_s, u"status"_s);
    const std::int32_t group = AddGroup(u"editors"_s, u"edit"_s);

    int calls = 0;
    QObject* sender = nullptr;
    QString seen;
    // The set arrives as a reference to the Ref, so the editor can change it in place or, as here,
    // put another one in its place. The dialog must go on with whatever stands there afterwards.
    const TEditPermissionsEvent editor = [&](QObject* iSender, Ref<ISimpleAuthPermissions>& ioPermissions) {
        ++calls;
        sender = iSender;
        seen = ioPermissions->AsString();
        // The editor may hand back a set of its own.
        Ref<ISimpleAuthPermissions> replaced = ioPermissions->Clone();
        // Adds to the text already held: "status" becomes "status,play". The store is later
        // expected to hold "play,status", since the names are written in sorted order.
        replaced->FromString(seen + u",play"_s);
        ioPermissions = replaced;
    };

    TSimpleAuthConfigForm form(nullptr, *fStore);
    form.SetOnEditPermissions(editor);
    form.show();
    form.UserList()->setCurrentItem(Row(form.UserList(), u"ann"_s));
    form.GroupList()->setCurrentItem(Row(form.GroupList(), u"editors"_s));
    struct Case {
        QString Title;
        QPushButton* Open;
        QString Before;
    };
    const Case cases[]
        = {{u"Edit User"_s, form.EditUserButton(), u"status"_s}, {u"Edit Group"_s, form.EditGroupButton(), u"edit"_s}};
    for (const Case& c : cases) {
        calls = 0;
        TModalScript script;
        script.Then(c.Title, [&](QWidget* iWindow) {
            // Found by type and caption instead of through the class's accessors, so one script
            // serves both kinds of dialog.
            auto* box = iWindow->findChild<QCheckBox*>();
            QPushButton* button = nullptr;
            for (QPushButton* b : iWindow->findChildren<QPushButton*>())
                if (b->text() == u"Edit Permissions..."_s)
                    button = b;
            ASSERT_NE(box, nullptr);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->isEnabled());
            // Without access there are no permissions to edit, so the button follows the box. The
            // second click ticks it again; otherwise OK would ask whether to revoke the access and
            // the script has no answer for that.
            box->click();
            EXPECT_FALSE(button->isEnabled());
            box->click();
            button->click();
            // The editor is given the open dialog as sender, not the list window on which it was
            // installed, so it can place its own window above the right parent.
            EXPECT_EQ(sender, iWindow);
            ClickOK(iWindow);
        });
        c.Open->click();
        ASSERT_TRUE(script.Done()) << c.Title.toStdString();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen, c.Before);
    }
    EXPECT_EQ(Scalar(u"SELECT permissions FROM auth_user_scopes WHERE user_id=:id"_s, ann), u"play,status"_s);
    EXPECT_EQ(Scalar(u"SELECT permissions FROM auth_group_scopes WHERE group_id=:id"_s, group), u"edit,play"_s);
    // The list has refreshed itself after the dialog: ann went from one name to two.
    EXPECT_EQ(Row(form.UserList(), u"ann"_s)->text(2), u"2 permissions"_s);

    // Without an editor the button stays disabled.
    TSimpleAuthConfigUserForm plain(nullptr, ann, *fStore);
    plain.show();
    EXPECT_FALSE(plain.EditPermissionsButton()->isEnabled());
    TSimpleAuthConfigGroupForm plainGroup(nullptr, group, *fStore);
    plainGroup.show();
    EXPECT_FALSE(plainGroup.EditPermissionsButton()->isEnabled());
}

// What the database refuses reaches the user as an error; the dialog stays open with his input
// and nothing of the change is written.
TEST_F(AuthFormsTest, ARefusedWriteIsShownAndTheDialogStaysOpenWithNothingWritten)
{
    const std::int32_t ann = AddUserWithAccess(u"ann"_s, u"pw"_s, u"status"_s);
    AddUserWithAccess(u"bob"_s, u"pw"_s, u"status"_s);
    const std::int32_t editors = AddGroup(u"editors"_s, u"edit"_s);
    AddGroup(u"night"_s, u"edit"_s);
    // Reference for the password, which the refused edit also tries to change.
    const auto before = SaltAndHash(ann);

    TSimpleAuthConfigUserForm user(nullptr, ann, *fStore);
    user.show();
    // The name is already taken by bob, and "night" below by the other group. The remaining fields
    // are valid, so the refusal comes from the write itself and not from the dialog's own checks.
    user.NameEdit()->setText(u"bob"_s);
    user.DescriptionEdit()->setText(u"changed"_s);
    // Description and password change along with the name, so a write that got through only in
    // part would show up in the checks below.
    user.PasswordEdit()->setText(u"new"_s);
    user.RepeatPasswordEdit()->setText(u"new"_s);
    TSimpleAuthConfigGroupForm group(nullptr, editors, *fStore);
    group.show();
    group.NameEdit()->setText(u"night"_s);
    group.DescriptionEdit()->setText(u"changed"_s);

    for (QDialog* dialog : {static_cast<QDialog*>(&user), static_cast<QDialog*>(&group)}) {
        TModalScript script;
        script.Answer(u"Error"_s, QMessageBox::Ok);
        ClickOK(dialog);
        ASSERT_TRUE(script.Done()) << dialog->windowTitle().toStdString();
        // The wording comes from the database, so the test only demands that there is one.
        // value(0) gives an empty string if no message was recorded, where an index would be out
        // of range.
        EXPECT_FALSE(script.fMessages.value(0).isEmpty());
        EXPECT_TRUE(dialog->isVisible()) << dialog->windowTitle().toStdString();
    }
    EXPECT_EQ(user.NameEdit()->text(), u"bob"_s);
    // The description was never set, so it must still be NULL; "changed" here would mean the row
    // was written before the name was refused.
    EXPECT_EQ(Scalar(u"SELECT description FROM auth_users WHERE id=:id"_s, ann), u"<null>"_s);
    EXPECT_EQ(SaltAndHash(ann), before);
    EXPECT_EQ(Scalar(u"SELECT name FROM auth_groups WHERE id=:id"_s, editors), u"editors"_s);

    // A user deleted behind the list's back: Edit says so and the list goes on.
    TSimpleAuthConfigForm form(nullptr, *fStore);
    form.show();
    // Selected before the deletion: the list keeps showing ann, because it is not reloaded when
    // the tables change underneath it.
    form.UserList()->setCurrentItem(Row(form.UserList(), u"ann"_s));
    Execute(u"DELETE FROM auth_user_scopes WHERE user_id=:id"_s, {{u"id"_s, ann}});
    Execute(u"DELETE FROM auth_users WHERE id=:id"_s, {{u"id"_s, ann}});
    TModalScript script;
    script.Answer(u"Error"_s, QMessageBox::Ok);
    // The dialog's constructor fails with "Invalid user", and the list turns that into a message
    // box instead of letting the exception leave the click handler.
    form.EditUserButton()->click();
    ASSERT_TRUE(script.Done());
    EXPECT_EQ(script.fMessages, QStringList {u"Invalid user"_s});
    EXPECT_TRUE(form.isVisible());
}
