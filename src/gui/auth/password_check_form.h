#pragma once
// The password dialog in front of a guarded step of the studio (closing it with the shutdown
// password of part "passwords", section "Passwords", key "Shutdown"): one masked line, OK and
// Cancel. A wrong entry says "Invalid password. Try again." and asks again.
//
// GUI thread. Without a display (dialogs non-interactive) a set password counts as not given:
// nobody can type it, and the guarded step must not happen unasked.
#include <QtWidgets/QDialog>

class QLabel;
class QLineEdit;
class IConfiguration;

class TPasswordCheckForm : public QDialog {
public:
    explicit TPasswordCheckForm(QWidget* iParent = nullptr);

    QLineEdit* PasswordEdit() const { return fPassword; }
    QLabel* MessageLabel() const { return fMessage; }

    // True at once for an empty iPassword; otherwise shows the dialog until the typed text equals
    // it (true) or the user cancels (false).
    static bool CheckPassword(const QString& iPassword, QWidget* iParent = nullptr);
    // The shutdown password as stored (decoded); empty when none is set or the store cannot be
    // read.
    static QString ShutdownPassword(IConfiguration* iConfig);

protected:
    void showEvent(QShowEvent* iEvent) override;

private:
    QLineEdit* fPassword = nullptr;
    QLabel* fMessage = nullptr;
};
