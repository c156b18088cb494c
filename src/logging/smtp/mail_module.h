#pragma once
// The program's mail sender: a hidden module that SendConfiguredEmail finds among the
// instance's modules, sending each mail with the SMTP client on the caller's thread.
//
// The server's certificate is verified unless the station switches it off in section "SMTP"
// of the main configuration ("VerifyCertificate=off").
#include "app/factory/module_registry.h"
#include "tools/expand/service_seams.h"

class TSSLEmail;

class TMailModule : public TModule, public virtual IMailModule {
    SENDALON_CLASS(TMailModule, TModule)
public:
    // Class ID "Mail", hidden.
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

    // Raises the client's error.
    void SendMail(const TMailSettings& iSettings, const QString& iRecipient, const QString& iSubject,
                  const QString& iBody) override;

protected:
    ~TMailModule() override = default;
};

// The client as SendMail fills it: server, port, user and password; TLS from the first byte
// for SSL, by STARTTLS with RequireTLS as well; the sender, the recipients and the body split
// into lines.
void FillMailClient(TSSLEmail& oMail, const TMailSettings& iSettings, const QString& iRecipient,
                    const QString& iSubject, const QString& iBody);
