#pragma once
// The now-playing output that mails every reported event: subject and body are templates of the
// variable language, the recipient (empty: the configured default recipient) gets them through
// the program's mail sender.
//
// The texts are expanded on the "Logging" dispatcher, where the items that follow are at hand;
// the mail itself goes out on the output's own ordered worker, so a slow or hanging mail server
// holds up only this output. A failed mail is written to the system log.
#include "logging/nowplaying/sending_log_interface.h"

class IFactory;

class TEmailLogInterface : public TSendingLogInterface {
    SENDALON_CLASS(TEmailLogInterface, TSendingLogInterface)
public:
    // Class ID "Email", description "E-Mail"; fields "Recipient", "Subject" and "Body".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TEmailLogInterface>& f);

    explicit TEmailLogInterface(IInstanceData* iInstance);

    QString GetRecipient() { return ReadField(fRecipient); }
    void SetRecipient(const QString& iValue) { WriteField(fRecipient, iValue, ctSettings); }
    QString GetSubject() { return ReadField(fSubject); }
    void SetSubject(const QString& iValue) { WriteField(fSubject, iValue, ctSettings); }
    QString GetBody() { return ReadField(fBody); }
    void SetBody(const QString& iValue) { WriteField(fBody, iValue, ctSettings); }

protected:
    ~TEmailLogInterface() override;
    // Expands subject and body and queues the mail.
    void PrepareSend(const TInternalLoggingEvent& iEvent) override;

    QString fRecipient;
    QString fSubject;
    QString fBody;
};

// Registers the e-mail now-playing output with the factory.
void RegisterMailClasses(IFactory* iFactory);
