/*
 * Asks for a password in a modal dialog and repeats until the text matches or the user cancels.
 * CheckPassword drives the whole exchange with one form on its own stack, while ShutdownPassword
 * only reads a stored password and opens no dialog.
 */
#include "gui/auth/password_check_form.h"

#include "classes/model/instance_data.h"
#include "classes/enums/enum_conv.h"
#include "gui/dialogs/dialogs.h"
#include "gui/skins/gui_log.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

TPasswordCheckForm::TPasswordCheckForm(QWidget* iParent) : QDialog(iParent)
{
    setWindowTitle(TranslateText("Password"));
    setObjectName(u"PasswordCheckForm"_s);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(TranslateText("Please enter the password:"), this));
    fPassword = new QLineEdit(this);
    fPassword->setObjectName(u"edPassword"_s);
    fPassword->setEchoMode(QLineEdit::Password);
    layout->addWidget(fPassword);
    fMessage = new QLabel(this);
    fMessage->setObjectName(u"lbMessage"_s);
    // Takes no room in the layout until the first wrong entry makes it visible.
    fMessage->setVisible(false);
    layout->addWidget(fMessage);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void TPasswordCheckForm::showEvent(QShowEvent* iEvent)
{
    QDialog::showEvent(iEvent);
    // Each round of exec shows the form again with the rejected text still in the field; selecting
    // it lets the next keystroke replace it.
    fPassword->selectAll();
    fPassword->setFocus();
}

bool TPasswordCheckForm::CheckPassword(const QString& iPassword, QWidget* iParent)
{
    if (iPassword.isEmpty())
        return true;
    if (!DialogsAreInteractive())
        return false;
    TPasswordCheckForm form(iParent);
    // One form serves all rounds, so the message set below is still there when exec shows it
    // again. The comparison is exact, including case and spaces.
    while (form.exec() == QDialog::Accepted) {
        if (form.fPassword->text() == iPassword)
            return true;
        form.fMessage->setText(TranslateText("Invalid password. Try again."));
        form.fMessage->setVisible(true);
    }
    return false;
}

QString TPasswordCheckForm::ShutdownPassword(IConfiguration* iConfig)
{
    if (!iConfig)
        return {};
    QString password;
    GuiGuarded("Shutdown password", [&] {
        password = iConfig->ReadPassword(u"passwords"_s, u"Passwords"_s, u"Shutdown"_s, QString());
    });
    return password;
}
