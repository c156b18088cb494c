/*
 * Reports play events to another instance as JSON posts. PrepareSend does at once all the work
 * that depends on the event or the settings: it fixes the address from GetURL and EventPath and
 * the body from EventDocument, then gives SendHTTP a function that performs the post. That
 * function carries its own copies, so a later change of the settings or the event does not alter a
 * report already handed over.
 */
#include "remote/rest/rest_log_interface.h"

#include "app/http/http_client.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_writer.h"
#include "classes/persist/field_table.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "remote/rest/rest_actions.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

void TRESTLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("REST").Description("REST").Add(PersistentFields<TRESTLogInterface>());
}

void TRESTLogInterface::DeclareFields(TFieldDecl<TRESTLogInterface>& f)
{
    using C = TRESTLogInterface;
    f.String(&C::fHost, "Host", "").Change(ctSettings);
    f.Integer(&C::fPort, "Port", 9300).Change(ctSettings);
    f.OnOff(&C::fUseSSL, "UseSSL", false).Change(ctSettings);
    f.String(&C::fPath, "Path", "").Change(ctSettings);
    f.String(&C::fUser, "User", "").Change(ctSettings);
    f.Password(&C::fPassword, "Password", "").Change(ctSettings);
    f.String(&C::fToken, "Token", "").Change(ctSettings);
}

TRESTLogInterface::TRESTLogInterface(IInstanceData* iInstance) : TSendingLogInterface(iInstance) { }

TRESTLogInterface::~TRESTLogInterface() = default;

QString TRESTLogInterface::GetURL()
{
    return RESTServerURL(ReadField(fHost), ReadField(fPort), ReadField(fUseSSL), ReadField(fPath), ReadField(fUser),
                         ReadField(fPassword), ReadField(fToken));
}

QString TRESTLogInterface::DoGetCaption() { return u"%1 (%2:%3)"_s.arg(GetObjectClassDescription(), fHost).arg(fPort); }

QByteArray TRESTLogInterface::EventDocument(const TLoggingEvent& iEvent)
{
    Ref<IPersistentObject> document = CreatePersistentObject();
    // The key "item" is left out altogether when the event has no item or saving it yields
    // nothing.
    if (Ref<IPersistentStorage> item = iEvent.Item ? iEvent.Item->Save(0) : nullptr)
        document->Add(u"item"_s, item);
    document->SetNumber(u"region"_s, iEvent.Region);
    document->SetString(u"id"_s, iEvent.UniqueID);
    if (iEvent.Scope == SendalonTypes::lsoOnStop)
        document->SetNumber(u"duration"_s, iEvent.ActualDuration);
    return PersistentStorageToJSONUtf8(*document, true);
}

QString TRESTLogInterface::EventPath(const TLoggingEvent& iEvent)
{
    // Only start and stop have a route of their own; the default branch also catches scopes added
    // later, which then go to the base URL.
    switch (iEvent.Scope) {
    case SendalonTypes::lsoOnStart:
        return u"/log/start"_s;
    case SendalonTypes::lsoOnStop:
        return u"/log/stop"_s;
    default:
        return {};
    }
}

void TRESTLogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    // The item is saved here, while the event is fresh; the settings of this moment apply to it.
    const QString url = GetURL() + EventPath(iEvent.Event);
    const QByteArray body = EventDocument(iEvent.Event);
    SendHTTP(url, [url, body](TIdHTTPEx& ioClient) {
        const int read = ioClient.ReadTimeout();
        // The read time-out caps the connect time-out: 2000 gives 2000, 30000 gives 5000. A value
        // of 0 or less would win the minimum, so it is set aside and 5000 applies.
        ioClient.SetConnectTimeout(read > 0 ? std::min(read, CONNECT_TIMEOUT_MS) : CONNECT_TIMEOUT_MS);
        ioClient.SetContentType(u"application/json"_s);
        ioClient.Post(url, body);
    });
}
