#pragma once
// The contract of a REST plug-in: the request, reply and WebSocket-event records, the plug-in
// interface, and the base class with its declarative route table (method, path pattern,
// description, handler). The REST remote offers every request to its plug-ins in the server's
// phases; routes of the table answer authenticated requests only.
#include "classes/json/document_tree.h"
#include "classes/model/interface.h"
#include "classes/xml/sxml.h"
#include "webserver/http/rest_server.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <cstdint>
#include <functional>
#include <vector>

class IFactory;
class IInstanceData;
class IRESTRemote;  // the REST remote that owns the plug-ins

// The interface under which modules register their plug-in classes with the factory; the REST
// remote makes one plug-in of every such class, in the factory's order.
inline constexpr QUuid IID_IRESTPlugin{0x4D92A6E1, 0x07BC, 0x4F35, 0x9A, 0x1E, 0x6C, 0x3B, 0xD8, 0x52, 0x0F, 0x97};

struct TRESTRequest {
    QString Method;
    QString Document;
    QStringList Parameters;  // "name=value"
    Ref<IPersistentStorage> UploadDocument;  // the parsed JSON body, or null
    // The object ID of the remote serving the request (0 when none): the source its command
    // texts run as, so that a pause in them holds up that remote only.
    qint64 Source = 0;
};

// The value of the first "name=value" entry of iParameters named iName (a form body's entries
// come before the query's); false when there is none. An empty value is a value.
bool FindRESTParameter(const QStringList& iParameters, const QString& iName, QString& oValue);

struct TRawRESTRequest {
    QString Method;
    QString Document;
    QStringList Parameters;
};

using TRawRESTResponse = TSimpleRESTRawResponse;

struct TRESTWSConnectionInfo {
    std::uint32_t ID = 0;  // the identity of the WebSocket connection
    QString IP;
    int Port = 0;
    int UserID = 0;  // of the authenticated user of the upgrade request; 0 when none
    QString UserName;
};

struct TRESTWSNewConnectionEvent {
    IRESTRemote* Remote = nullptr;
    QString Document;
    TRESTWSConnectionInfo ConnectionInfo;
};
using TRESTWSConnectionClosedEvent = TRESTWSNewConnectionEvent;
struct TRESTWSTextDataEvent {
    IRESTRemote* Remote = nullptr;
    QString Document;
    TRESTWSConnectionInfo ConnectionInfo;
    QString Data;
};

class IRESTPlugin : public virtual IInterface {
public:
    // The name under which permissions grant this plug-in.
    virtual QString GetObjectClassID() = 0;
    // A non-null Response answers the request.
    virtual void HandleRequestUnauthenticated(const TRESTRequest& iRequest, Ref<IPersistentStorage>& oResponse) = 0;
    // Setting Handled, Upgrade or SendFile answers the request.
    virtual void HandleRequestRawUnauthenticated(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse) = 0;
    virtual void HandleRequest(const TRESTRequest& iRequest, Ref<IPersistentStorage>& oResponse) = 0;
    virtual void HandleRequestRaw(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse) = 0;
    virtual void WSNewConnection(const TRESTWSNewConnectionEvent& iEvent) = 0;
    virtual void WSConnectionClosed(const TRESTWSConnectionClosedEvent& iEvent) = 0;
    virtual void WSTextData(const TRESTWSTextDataEvent& iEvent) = 0;
};

// A route's handler: the request and the match groups (entry 0 the whole path, then the
// groups in order); the result is the reply (null: this plug-in does not answer).
using TEndpointHandler = std::function<Ref<IPersistentStorage>(const TRESTRequest&, const QStringList& iGroups)>;

struct TEndpointInfo {
    QString Method;
    QString DocumentPattern;  // a regular expression matched against the whole path
    QString Description;
    TEndpointHandler Handler;
    QRegularExpression Expression;  // the anchored, compiled pattern
};

class TBaseRESTPlugin : public TInterfacedObject, public IRESTPlugin {
public:
    explicit TBaseRESTPlugin(QString iClassID, QString iDescription = QString());

    QString GetObjectClassID() override { return fClassID; }
    const QString& GetObjectClassDescription() const { return fDescription; }

    void HandleRequestUnauthenticated(const TRESTRequest&, Ref<IPersistentStorage>&) override {}
    void HandleRequestRawUnauthenticated(const TRawRESTRequest&, TRawRESTResponse&) override {}
    // Runs the route table: the first route whose method equals the request's (letter case
    // counts) and whose pattern matches the whole path answers, whatever its handler returns.
    void HandleRequest(const TRESTRequest& iRequest, Ref<IPersistentStorage>& oResponse) override;
    void HandleRequestRaw(const TRawRESTRequest&, TRawRESTResponse&) override {}
    void WSNewConnection(const TRESTWSNewConnectionEvent&) override {}
    void WSConnectionClosed(const TRESTWSConnectionClosedEvent&) override {}
    void WSTextData(const TRESTWSTextDataEvent&) override {}

    // The routes in declaration order (for listings of the interface).
    const std::vector<TEndpointInfo>& GetEndpoints() const { return fEndpoints; }

    // Fills a raw reply with a text: status 200, the content type, the body; the charset stays
    // as the caller left it.
    static void SetTextResponse(TRawRESTResponse& oResponse, const QString& iData, const QString& iContentType);
    // Fills a raw reply with an XML text: status 200, "application/xml", charset "UTF-8".
    static void SetXMLResponse(TRawRESTResponse& oResponse, const QString& iXML);
    // The same with the indented text of an XML document.
    static void SetXMLResponse(TRawRESTResponse& oResponse, ISXMLDocument* iDocument);

protected:
    // Declares a route. Exception when the pattern is not a valid regular expression.
    void AddEndpoint(const QString& iMethod, const QString& iDocumentPattern, const QString& iDescription,
                     TEndpointHandler iHandler);

private:
    QString fClassID;
    QString fDescription;
    std::vector<TEndpointInfo> fEndpoints;
};

// Makes a plug-in class known to the factory for IID_IRESTPlugin: its class ID (the name used in
// permissions), description and a maker of new plug-ins.
using TRESTPluginMaker = std::function<Ref<IRESTPlugin>(IInstanceData* iInstance)>;
void RegisterRESTPluginClass(IFactory* iFactory, const QString& iClassID, const QString& iDescription,
                             TRESTPluginMaker iMaker, std::int32_t iPriority = 0);
