/*
 * Turns the mail settings and one message into a filled SMTP client and sends it at once on the
 * calling thread, so an error of the client reaches the caller as an exception.
 */
#include "logging/smtp/mail_module.h"

#include "classes/model/instance_data.h"  // IConfiguration
#include "logging/smtp/smtp_client.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

void TMailModule::DeclareClass(TClassDecl& c)
{
    c.ID("Mail").Description("E-Mail").Add<HiddenModuleAttribute>();
}

void FillMailClient(TSSLEmail& oMail, const TMailSettings& iSettings, const QString& iRecipient,
                    const QString& iSubject, const QString& iBody)
{
    oMail.FedSMTPServer = iSettings.Host;
    oMail.FedSMTPPort = iSettings.Port;
    oMail.FedUserName = iSettings.User;
    oMail.FedPassword = iSettings.Password;
    oMail.FedSSLConnection = iSettings.SSL;
    oMail.FedRequireTLS = iSettings.RequireTLS;
    oMail.FedSenderEmail = iSettings.Sender;
    oMail.FedToEmail = iRecipient;
    oMail.FedSubject = iSubject;
    // CR LF stands first in the pattern so that the pair counts as one break: "a\r\nb" gives two
    // lines, not three.
    oMail.FedBody = iBody.split(QRegularExpression(u"\r\n|\r|\n"_s));
}

void TMailModule::SendMail(const TMailSettings& iSettings, const QString& iRecipient, const QString& iSubject,
                           const QString& iBody)
{
    TSSLEmail mail;
    FillMailClient(mail, iSettings, iRecipient, iSubject, iBody);
    // Without an instance or a configuration FedVerifyPeer keeps its declared true, the same value
    // a missing key gives.
    if (IInstanceData* instance = ModuleInstance())
        if (IConfiguration* config = instance->GetConfig())
            mail.FedVerifyPeer = config->ReadOnOff(u"Sendalon"_s, u"SMTP"_s, u"VerifyCertificate"_s, true);
    mail.SendEmail();
}
