/*
 * Sends one e-mail per event through the program's configured mail settings. PrepareSend expands
 * the subject and body while the event is current, and the queued job passes the finished texts to
 * SendConfiguredEmail on the output's worker.
 */
#include "logging/smtp/email_log_interface.h"

#include "app/factory/factory.h"
#include "classes/model/instance_object.h"  // CreateAdapter
#include "classes/persist/field_table.h"
#include "classes/system/exception.h"
#include "tools/itemops/item_tools.h"  // SendConfiguredEmail

using namespace Qt::StringLiterals;

void TEmailLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("Email").Description("E-Mail").Add(PersistentFields<TEmailLogInterface>());
}

void TEmailLogInterface::DeclareFields(TFieldDecl<TEmailLogInterface>& f)
{
    using C = TEmailLogInterface;
    f.String(&C::fRecipient, "Recipient", "").Change(ctSettings);
    f.String(&C::fSubject, "Subject", "").Change(ctSettings);
    f.String(&C::fBody, "Body", "").Change(ctSettings);
}

TEmailLogInterface::TEmailLogInterface(IInstanceData* iInstance) : TSendingLogInterface(iInstance) {}

TEmailLogInterface::~TEmailLogInterface() = default;

void TEmailLogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    IInstanceData* instance = Instance();
    // The recipient is taken literally; variables are expanded in the subject and body only.
    const QString recipient = fRecipient;
    const QString subject = ExpandLoggingVars(fSubject, iEvent);
    const QString body = ExpandLoggingVars(fBody, iEvent);
    // An empty recipient is passed on as it is; the substitute wording appears only in the failure
    // line. The job keeps the instance as a plain pointer, so the instance must outlive the queued
    // jobs.
    Send(TLogSendJob{u"E-mail to %s failed: %s"_s, recipient.isEmpty() ? u"the default recipient"_s : recipient,
                     [instance, recipient, subject, body](const std::shared_ptr<std::atomic<bool>>&) {
                         SendConfiguredEmail(instance, recipient, subject, body);
                     }});
}

void RegisterMailClasses(IFactory* iFactory)
{
    // Must run before the factory is asked for an e-mail output.
    iFactory->RegisterClass(IID_ILogInterface, CreateAdapter(TEmailLogInterface::ClassInfo()).get(), 0);
}
