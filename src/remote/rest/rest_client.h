#pragma once
// A small client for JSON REST services: one object per base URL and credentials, one request
// per call, the reply as a document tree. It runs on the program's HTTP client (TIdHTTPEx), so
// the configured timeout, the user agent, redirects and TLS are those of every other request,
// and so is the bearer convention: the user name "___BEARER___" with the Base64 form of a token
// as password sends "Authorization: Bearer <token>"; any other user name goes as Basic
// authentication.
//
// Parameters are name=value lines. For GET and DELETE they become the query, for POST and PUT a
// form body ("application/x-www-form-urlencoded"): each line with "=" as its name and value
// percent-encoded from UTF-8 (every byte but A-Z a-z 0-9 ! ' ( ) * - . _ ~ as "%XX", a blank
// too), a line without "=" as it stands; joined by "&". The JSON operations send the document
// compact and escaped as "application/json".
//
// The reply is a document only when its content type is "application/json" (whatever the
// charset); any other reply gives the null node, whatever its body. Errors are not caught here:
// network failures and time-outs (ENetworkError), error statuses (EHTTPProtocolError) and a JSON
// reply that does not parse (EJSONParseError) reach the caller.
//
// Thread-safe: a client holds only its settings; each request makes its own HTTP client and
// blocks the calling thread for up to the timeout. A client told to keep its connection instead
// sends every request through one HTTP client that keeps the connection to the server open (a
// series of small requests to one service), one request at a time.
#include "classes/json/document_tree.h"
#include "classes/model/interface.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <memory>
#include <mutex>

class IInstanceData;
class IStrings;
class TIdHTTPEx;

inline constexpr QUuid IID_IRESTClient{0x1D3F439E, 0xC148, 0x4876, 0x9D, 0xC5, 0xD5, 0xF4, 0xF2, 0xE6, 0x2F, 0xE3};

class IRESTClient : public virtual IInterface {
public:
    virtual Ref<IPersistentStorage> Get(const QString& iDocument, IStrings* iParameters) = 0;
    virtual Ref<IPersistentStorage> Delete(const QString& iDocument, IStrings* iParameters) = 0;
    virtual Ref<IPersistentStorage> Post(const QString& iDocument, IStrings* iParameters) = 0;
    virtual Ref<IPersistentStorage> PostJSON(const QString& iDocument, IPersistentStorage* iUploadDocument) = 0;
    virtual Ref<IPersistentStorage> Put(const QString& iDocument, IStrings* iParameters) = 0;
    virtual Ref<IPersistentStorage> PutJSON(const QString& iDocument, IPersistentStorage* iUploadDocument) = 0;
};

class TRESTClient final : public TInterfacedObject, public IRESTClient {
public:
    // iURL: scheme, host, port and base path; each request goes to iURL followed by its
    // document. An empty iUser leaves the URL's own credentials, if any.
    TRESTClient(IInstanceData* iInstance, QString iURL, QString iUser, QString iPassword);
    ~TRESTClient() override;

    Ref<IPersistentStorage> Get(const QString& iDocument, IStrings* iParameters) override;
    Ref<IPersistentStorage> Delete(const QString& iDocument, IStrings* iParameters) override;
    Ref<IPersistentStorage> Post(const QString& iDocument, IStrings* iParameters) override;
    Ref<IPersistentStorage> PostJSON(const QString& iDocument, IPersistentStorage* iUploadDocument) override;
    Ref<IPersistentStorage> Put(const QString& iDocument, IStrings* iParameters) override;
    Ref<IPersistentStorage> PutJSON(const QString& iDocument, IPersistentStorage* iUploadDocument) override;

    // One request: "GET", "DELETE", "POST" or "PUT" (else Exception "Invalid method").
    Ref<IPersistentStorage> PerformRequest(const QString& iMethod, const QString& iDocument,
                                           IPersistentStorage* iUploadDocument, IStrings* iParameters);

    // The parameter lines as the query or form text described above; empty without a list.
    static QByteArray EncodeParameters(IStrings* iParameters);

    // Off by default. Switching it off closes the kept connection.
    void SetKeepConnection(bool iValue);

private:
    Ref<IPersistentStorage> Perform(TIdHTTPEx& ioClient, const QString& iMethod, const QString& iAddress,
                                    IPersistentStorage* iUploadDocument, const QByteArray& iParameters);

    IInstanceData* fInstance;
    const QString fURL;
    const QString fUser;
    const QString fPassword;
    std::mutex fKeptLock;
    std::unique_ptr<TIdHTTPEx> fKept;  // while the connection is kept
};

// A client for iURL that sends iToken as a bearer token.
Ref<IRESTClient> CreateRESTClientWithToken(IInstanceData* iInstance, const QString& iURL, const QString& iToken);
// The user name and password of the bearer convention for iToken.
inline const QString cRESTBearerUser = QStringLiteral("___BEARER___");
QString RESTBearerPassword(const QString& iToken);
