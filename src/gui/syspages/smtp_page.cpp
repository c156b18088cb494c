/*
 * Shows the settings of one mail server as a form and sends a test message with them. The
 * constructor builds the controls and fills them from section "SMTP"; SaveSettings writes the same
 * keys back, so a key added to one belongs in the other. SendTestClick confirms, saves, asks for a
 * recipient and then sends, in that order, because the send works from the stored configuration
 * and not from the controls. The send runs on a worker thread while a nested event loop keeps the
 * GUI thread serving events, so the page may be gone when it ends.
 */
#include "gui/syspages/smtp_page.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"  // IConfiguration
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "gui/dialogs/dialogs.h"
#include "tools/itemops/item_tools.h"

#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <memory>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kSMTPPart = u"Sendalon"_s;
const QString kSMTPSection = u"SMTP"_s;
constexpr int kDefaultSMTPPort = 25;

QLineEdit* SMTPEdit(QWidget* iParent, const char* iName)
{
    auto* edit = new QLineEdit(iParent);
    edit->setObjectName(QString::fromLatin1(iName));
    return edit;
}

}  // namespace

void TSMTPConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TSMTPConfigPageForm")
        .Description("E-Mail")
        .Add<ConfigPathAttribute>(u"Miscellaneous\\E-Mail"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TSMTPConfigPageForm::TSMTPConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                         TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"SMTPConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    auto* server = new QGroupBox(TranslateText("Outgoing Mail Server (SMTP)"), MainPanel());
    server->setObjectName(u"gbServer"_s);
    auto* form = new QFormLayout(server);
    fHost = SMTPEdit(server, "edHost");
    fPort = SMTPEdit(server, "edPort");
    // Wide enough for seven digits in the current font, two more than the highest port, 65535,
    // needs.
    fPort->setMaximumWidth(fPort->fontMetrics().horizontalAdvance(u"0000000"_s) + 12);
    fEncryption = new QComboBox(server);
    fEncryption->setObjectName(u"cbEncryption"_s);
    fUser = SMTPEdit(server, "edUser");
    fPassword = SMTPEdit(server, "edPassword");
    fPassword->setEchoMode(QLineEdit::Password);
    fSender = SMTPEdit(server, "edSenderAddress");
    fDefaultRecipient = SMTPEdit(server, "edDefaultRecipient");
    form->addRow(TranslateText("Host:"), fHost);
    form->addRow(TranslateText("Port:"), fPort);
    form->addRow(TranslateText("Encryption:"), fEncryption);
    form->addRow(TranslateText("User:"), fUser);
    form->addRow(TranslateText("Password:"), fPassword);
    form->addRow(TranslateText("Sender address:"), fSender);
    form->addRow(TranslateText("Default recipient:"), fDefaultRecipient);
    layout->addWidget(server);
    auto* buttons = new QHBoxLayout;
    fSendTest = new QPushButton(TranslateText("Send test e-mail"), MainPanel());
    fSendTest->setObjectName(u"btnSendTest"_s);
    buttons->addWidget(fSendTest);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);

    // Listed in the enumeration's order, so the entry's index is its ordinal.
    fEncryption->addItems(TEnumSet<TSMTPEncryptions>::CaptionsToStringList());
    // Without an instance or a configuration the text fields stay empty and the encryption box
    // stays on its first entry.
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (config) {
        fHost->setText(config->ReadString(kSMTPPart, kSMTPSection, u"Host"_s, {}));
        fPort->setText(QString::number(config->ReadInteger(kSMTPPart, kSMTPSection, u"Port"_s, kDefaultSMTPPort)));
        fEncryption->setCurrentIndex(int(TEnum<TSMTPEncryption>::FromKey(
            config->ReadString(kSMTPPart, kSMTPSection, u"Encryption"_s, {}), encNone, true)));
        fUser->setText(config->ReadString(kSMTPPart, kSMTPSection, u"User"_s, {}));
        fPassword->setText(config->ReadPassword(kSMTPPart, kSMTPSection, u"Password"_s, {}));
        // The fallback address goes in as ordinary text, so the next save writes it out like a
        // typed one.
        fSender->setText(config->ReadString(kSMTPPart, kSMTPSection, u"SenderAddress"_s, DefaultMailSenderAddress()));
        fDefaultRecipient->setText(config->ReadString(kSMTPPart, kSMTPSection, u"DefaultRecipient"_s, {}));
    }
    connect(fSendTest, &QPushButton::clicked, this, &TSMTPConfigPageForm::SendTestClick);
}

void TSMTPConfigPageForm::SaveSettings()
{
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    bool isNumber = false;
    // Text that is no whole number is stored as the default port: " 587 " gives 587, while "abc"
    // or an empty field gives 25.
    const int port = fPort->text().trimmed().toInt(&isNumber);
    config->WriteString(kSMTPPart, kSMTPSection, u"Host"_s, fHost->text());
    config->WriteInteger(kSMTPPart, kSMTPSection, u"Port"_s, isNumber ? port : kDefaultSMTPPort);
    // A combo box without a selection has index -1, which is no ordinal; it is raised to 0, the
    // first entry.
    config->WriteString(kSMTPPart, kSMTPSection, u"Encryption"_s,
                        TEnum<TSMTPEncryption>::ToKey(TSMTPEncryption(std::max(0, fEncryption->currentIndex()))));
    config->WriteString(kSMTPPart, kSMTPSection, u"User"_s, fUser->text());
    config->WritePassword(kSMTPPart, kSMTPSection, u"Password"_s, fPassword->text());
    config->WriteString(kSMTPPart, kSMTPSection, u"SenderAddress"_s, fSender->text());
    config->WriteString(kSMTPPart, kSMTPSection, u"DefaultRecipient"_s, fDefaultRecipient->text());
}

void TSMTPConfigPageForm::SendTestClick()
{
    const auto confirm = fPrompts.ConfirmYesNo ? fPrompts.ConfirmYesNo
                                               : [](const QString& iQuestion) { return ConfirmYesNo(iQuestion, true); };
    if (!confirm(TranslateText("Configuration will be saved before sending the test e-mail. Continue?")))
        return;
    // Only this page: the sender reads what the page shows.
    SaveSettings();
    if (IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr)
        config->Flush();
    // The first test suggests the default recipient, later ones the address entered last. An
    // address confirmed as empty makes the next test suggest the default again.
    if (fTestRecipient.isEmpty())
        fTestRecipient = fDefaultRecipient->text();
    QString recipient = fTestRecipient;
    bool entered = false;
    // With neither a prompt set nor interactive dialogs, entered stays false and the test ends
    // here, with the settings already saved.
    if (fPrompts.InputQuery) {
        entered = fPrompts.InputQuery(TranslateText("Send test e-mail"), TranslateText("Recipient:"), recipient);
    } else if (DialogsAreInteractive()) {
        recipient = QInputDialog::getText(this, TranslateText("Send test e-mail"), TranslateText("Recipient:"),
                                          QLineEdit::Normal, recipient, &entered);
    }
    if (!entered)
        return;
    fTestRecipient = recipient;
    // Sent on a worker while the GUI thread goes on: in the running studio a mail server that
    // does not answer must not freeze the on-air windows until the connect time-out.
    struct TSendResult {
        QString Error;
        bool Failed = false;
    };
    auto result = std::make_shared<TSendResult>();
    QEventLoop waiting;
    // The nested loop below still delivers clicks, so the button is disabled to keep a second
    // click from starting another test inside this one.
    fSendTest->setEnabled(false);
    // The page can be deleted while the nested loop runs; this pointer then turns null.
    const QPointer<TSMTPConfigPageForm> alive(this);
    std::thread worker([result, &waiting, instance = Instance(), recipient] {
        // An exception leaving a thread's function would end the program, so each one is caught
        // here and carried over as text.
        try {
            // An empty recipient is the configured default recipient (the sender's rule).
            SendConfiguredEmail(instance, recipient, u"Test from Sendalon"_s, u"Test"_s);
        } catch (...) {
            result->Failed = true;
            result->Error = CurrentExceptionText();
        }
        // Queued, so that the call runs on the GUI thread inside the loop. A direct quit from a
        // worker that finishes before exec starts would be lost, and the loop would then wait
        // forever.
        QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection);
    });
    waiting.exec();
    // The worker refers to the local event loop, so it must have ended before this function
    // returns. Joining also makes its writes to the result visible here, which is why the result
    // needs no lock.
    worker.join();
    // From here on members are used, which is allowed only while the page still exists.
    if (!alive)
        return;
    fSendTest->setEnabled(true);
    if (result->Failed) {
        if (fPrompts.ShowError)
            fPrompts.ShowError(result->Error);
        else
            ShowErrorMessage(result->Error);
        return;
    }
    const QString done = TranslateText("Test e-mail sent successfully.");
    if (fPrompts.Inform)
        fPrompts.Inform(done);
    else
        ShowInformation(done);
}
