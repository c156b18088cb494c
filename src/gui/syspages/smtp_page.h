#pragma once
// The page "Miscellaneous\E-Mail": the one outgoing mail server every sender of the station uses
// (the e-mail outputs, the mail action, scripts), section "SMTP" of the main configuration, read
// by the senders each time they send. "Send test e-mail" saves this page, asks for a recipient
// and sends "Test from Sendalon" through the program's mail module; a failure shows the
// sender's error and leaves the saved settings in place. GUI thread only.
#include "gui/config/page_base.h"

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;

// What the test mail asks and tells the operator; each unset one is the standard dialog.
struct TSMTPPagePrompts {
    std::function<bool(const QString& iQuestion)> ConfirmYesNo;
    // True and the text in ioValue on OK.
    std::function<bool(const QString& iCaption, const QString& iPrompt, QString& ioValue)> InputQuery;
    std::function<void(const QString& iText)> Inform;
    std::function<void(const QString& iText)> ShowError;
};

class TSMTPConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TSMTPConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TSMTPConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                        TSkinManager* iSkinManager = nullptr);

    void SaveSettings() override;

    void SetPrompts(TSMTPPagePrompts iPrompts) { fPrompts = std::move(iPrompts); }
    void SendTestClick();

    QLineEdit* Host() const { return fHost; }
    QLineEdit* Port() const { return fPort; }
    QComboBox* Encryption() const { return fEncryption; }
    QLineEdit* User() const { return fUser; }
    QLineEdit* Password() const { return fPassword; }
    QLineEdit* SenderAddress() const { return fSender; }
    QLineEdit* DefaultRecipient() const { return fDefaultRecipient; }
    QPushButton* SendTest() const { return fSendTest; }
    // The recipient of the last test, empty before the first.
    QString TestRecipient() const { return fTestRecipient; }

private:
    QLineEdit* fHost;
    QLineEdit* fPort;
    QComboBox* fEncryption;
    QLineEdit* fUser;
    QLineEdit* fPassword;
    QLineEdit* fSender;
    QLineEdit* fDefaultRecipient;
    QPushButton* fSendTest;
    QString fTestRecipient;
    TSMTPPagePrompts fPrompts;
};
