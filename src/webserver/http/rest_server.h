#pragma once
// The in-house HTTP/1.1 server every REST interface runs on: plain and TLS listeners served by
// one event loop on the server's own thread, keep-alive and pipelined requests, chunked and
// sized bodies, the request phases (unauthenticated, authentication, authenticated; each as a
// raw HTTP event, a JSON event and a raw-response event), JSON replies, file replies, WebSocket
// endpoints per document path, errors as status codes and one access-log line per request.
//
// Handlers run on the server's thread, one request at a time per connection; they must be
// thread-safe towards the rest of the program and should not block for long.
#include "classes/json/document_tree.h"
#include "classes/system/exception.h"
#include "webserver/websocket/ws_connection.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QIODevice;
class QThread;

enum class TSimpleRESTServerMode { smHTTP, smHTTPS, smBoth };

// An error that becomes an HTTP reply: the status, the reason phrase (the message) and the
// body (the content, or the message when there is none).
class ERESTException : public Exception {
public:
    ERESTException(int iCode, const QString& iErrorMessage, const QString& iContent = QString())
        : Exception(iErrorMessage), fCode(iCode), fContent(iContent.isEmpty() ? iErrorMessage : iContent)
    {
    }
    int Code() const { return fCode; }
    const QString& Content() const { return fContent; }

private:
    int fCode;
    QString fContent;
};

using THttpHeader = std::pair<QByteArray, QByteArray>;

// One request as received.
struct THttpRequest {
    QByteArray Method;       // as sent
    QByteArray Target;       // path with query, as sent
    QByteArray Version;      // "HTTP/1.1"
    QString Document;        // the path, percent-decoded
    QByteArray Query;        // after "?", undecoded
    QList<THttpHeader> Headers;
    QByteArray Body;
    QString PeerIP;
    std::uint16_t PeerPort = 0;

    // The first header of that name (any case); empty when there is none.
    QByteArray Header(const QByteArray& iName) const;
    QByteArray RequestLine() const { return Method + ' ' + Target + ' ' + Version; }
};

// The reply being built.
struct THttpResponse {
    int Status = 200;
    QByteArray Reason;      // empty: the usual text for the status
    QString ContentType;
    QString CharSet = QStringLiteral("UTF-8");
    QByteArray Body;
    QList<THttpHeader> Headers;
    QString FileName;       // answer with this file's content instead of Body
};

// The per-connection context handed to every phase. The auth server fills AuthInfo.
class TBaseRESTContext {
public:
    virtual ~TBaseRESTContext() = default;
    QString PeerIP;
    std::uint16_t PeerPort = 0;
    bool TLS = false;
};

struct TSimpleRESTJSONRequest {
    TBaseRESTContext* Context = nullptr;
    QString Method;
    QString Document;
    QStringList Parameters;  // "name=value", decoded
    Ref<IPersistentStorage> UploadDocument;  // the parsed JSON body, or null
};

struct TSimpleRESTRawRequest {
    TBaseRESTContext* Context = nullptr;
    QString Method;
    QString Document;
    QStringList Parameters;
};

struct TSimpleRESTRawResponse {
    int ResponseNo = 0;
    QString ContentType;
    QString CharSet;
    QString Data;
    bool Handled = false;
    bool Upgrade = false;   // turn the request into a WebSocket connection
    bool SendFile = false;  // answer with the file Filename
    QString Filename;
};

// Limits that keep one client from taking the server's memory.
struct THttpLimits {
    int MaxHeaderBytes = 32 * 1024;         // request line and headers together
    int MaxHeaderCount = 100;
    // The largest body of one request. What the routes take (a command, an action list, an
    // item to log) is a few kilobytes; a megabyte leaves room for long action lists.
    std::int64_t MaxBodyBytes = 1024 * 1024;
    // The largest body read from a client whose headers carry no valid login (a token grant's
    // form); a longer one is refused with 401 before any of it is read.
    std::int64_t MaxAnonymousBodyBytes = 16 * 1024;
    // All bodies being received at one time, over every connection; a request that would pass
    // it is answered 503 before its body is read.
    std::int64_t MaxTotalBodyBytes = 64 * 1024 * 1024;
    std::int64_t MaxWriteBacklog = 4 * 1024 * 1024;  // replies waiting for a slow reader
    int IdleTimeoutMs = 60000;              // a connection that completes no request head and
                                            // takes no reply within this is closed
    int MaxConnections = 1000;              // beyond this, new connections are refused
};

class TSimpleRESTServer {
public:
    using THandleRequestEvent = std::function<void(TBaseRESTContext&, const THttpRequest&, THttpResponse&, bool& oHandled)>;
    using THandleJSONRequestEvent = std::function<void(const TSimpleRESTJSONRequest&, Ref<IPersistentStorage>& oResponse)>;
    using THandleRawRequestEvent = std::function<void(const TSimpleRESTRawRequest&, TSimpleRESTRawResponse& oResponse)>;
    using TWSConnectionEvent = std::function<void(const QString& iDocument, TSimpleWSConnection*)>;
    using TWSTextDataEvent = std::function<void(const QString& iDocument, TSimpleWSConnection*, const QString&)>;
    using TWSBinaryDataEvent = std::function<void(const QString& iDocument, TSimpleWSConnection*, const QByteArray&)>;

    TSimpleRESTServer();
    virtual ~TSimpleRESTServer();
    TSimpleRESTServer(const TSimpleRESTServer&) = delete;
    TSimpleRESTServer& operator=(const TSimpleRESTServer&) = delete;

    // Opens the listeners of the mode (Exception naming the port when one cannot be opened,
    // with nothing left listening) or closes them with every connection and endpoint.
    void SetActive(bool iActive);
    bool GetActive() const { return fActive; }

    TSimpleRESTServerMode fServerMode = TSimpleRESTServerMode::smHTTP;
    int fPort = 9300;     // 0: any free port (see BoundPort)
    int fSSLPort = 9301;
    QString fSSLCertificateFile, fSSLKeyFile, fSSLRootCertificateFile;
    QString fListenAddress;  // empty: all local addresses
    QString fServerSoftware = QStringLiteral("Sendalon");  // the "Server" header of every answer
    // Threads serving connections, each with its own event loop; a connection stays on the
    // thread it was dealt to, and its handlers run there. One more thread only accepts.
    int fThreadCount = 4;
    THttpLimits fLimits;

    // The ports actually listened on while active (0 when not listening).
    int BoundPort() const { return fBoundPort; }
    int BoundSSLPort() const { return fBoundSSLPort; }

    void WSBroadcastText(const QString& iDocument, const QString& iData);
    void WSBroadcastExceptText(const QString& iDocument, TSimpleWSConnection* iConnection, const QString& iData);
    // Exception "Unknown WebSocket endpoint: <path>" when the path has no endpoint.
    void WSSendText(const QString& iDocument, TSimpleWSConnection* iConnection, const QString& iData);
    void WSCloseConnection(const QString& iDocument, TSimpleWSConnection* iConnection);
    // The endpoint of a path (Exception "Unknown WebSocket endpoint: <path>"). Valid only until
    // the server is switched off: send through the operations above, which hold the lock.
    TSimpleWSServer* GetWSServer(const QString& iDocument);

    std::function<void(const QString&)> fOnLogRequest;
    std::function<void(const QString&)> fOnLogError;
    THandleRequestEvent fOnHandleRequestUnauthenticated, fOnHandleRequestAuthenticated;
    THandleJSONRequestEvent fOnHandleJSONRequestUnauthenticated, fOnHandleJSONRequestAuthenticated;
    THandleRawRequestEvent fOnHandleRawRequestUnauthenticated, fOnHandleRawRequestAuthenticated;
    TWSConnectionEvent fOnWSNewConnection, fOnWSConnectionClosed;
    TWSTextDataEvent fOnWSTextData;
    TWSBinaryDataEvent fOnWSBinaryData;

    // Resolves a document path below a root folder: the file it names when that exists, is a
    // regular file and lies inside the root once every "..", "." and symbolic link is
    // resolved; empty otherwise.
    static QString ResolveFileInRoot(const QString& iRoot, const QString& iRelativePath);
    // The decoded parameters of a request: the form body first (for a urlencoded body), then
    // the query; "+" is a space.
    static QStringList DecodeParameters(const THttpRequest& iRequest);
    // The access-log line of a request and its status, stamped with iLocalTime.
    static QString AccessLogLine(const THttpRequest& iRequest, int iStatus, const QDateTime& iLocalTime);
    // What iDevice holds now, at most iLimit bytes, in a buffer the size of what was taken.
    // QIODevice::read(n) makes a buffer of n bytes (rounded up to the next growth step) however
    // little has arrived; a connection reading up to its cap for every small request would make
    // and free a block of 128 KiB per request, which the program's fixed threshold for mapping
    // large blocks turns into a mapping and an unmapping (a flush of every core's address
    // cache) per request.
    static QByteArray ReadAvailable(QIODevice& iDevice, std::int64_t iLimit);

    // The per-request state the phases share.
    struct TRequestState {
        TBaseRESTContext& Context;
        const THttpRequest& Request;
        THttpResponse& Response;
        QStringList Parameters;
        bool Handled = false;
        TSimpleWSServer* UpgradeTo = nullptr;  // set when the raw phase upgraded the request
    };
    // Runs every phase for one request and writes the access log; never throws.
    void HandleRequest(TRequestState& ioState);
    virtual std::unique_ptr<TBaseRESTContext> CreateContext() { return std::make_unique<TBaseRESTContext>(); }
    // Whether the headers of a request allow a body beyond MaxAnonymousBodyBytes: asked before
    // any of the body is read (and before "100 Continue"). Every request may here; the
    // authenticating server asks for a valid login.
    virtual bool MayReadLargeBody(TBaseRESTContext& iContext, const THttpRequest& iRequest) { return true; }
    // Books iBytes of body against MaxTotalBodyBytes; false (nothing booked) when they do not fit.
    bool ReserveBodyBytes(std::int64_t iBytes);
    void ReleaseBodyBytes(std::int64_t iBytes) { fBodyBytes -= iBytes; }
    // The body bytes booked now.
    std::int64_t BodyBytesInUse() const { return fBodyBytes.load(); }

protected:
    virtual void DoHandleRequestUnauthenticated(TRequestState& ioState);
    virtual void DoAuthenticate(TRequestState& ioState) {}
    virtual void DoHandleRequestAuthenticated(TRequestState& ioState);
    virtual void DoHandleJSONRequest(TRequestState& ioState, const THandleJSONRequestEvent& iHandler);
    virtual void DoHandleRawRequest(TRequestState& ioState, const THandleRawRequestEvent& iHandler);
    virtual void DoJSONRequestUnauthenticated(const TSimpleRESTJSONRequest& iRequest, Ref<IPersistentStorage>& oResponse);
    virtual void DoRawRequestUnauthenticated(const TSimpleRESTRawRequest& iRequest, TSimpleRESTRawResponse& oResponse);
    virtual void DoJSONRequestAuthenticated(const TSimpleRESTJSONRequest& iRequest, Ref<IPersistentStorage>& oResponse);
    virtual void DoRawRequestAuthenticated(const TSimpleRESTRawRequest& iRequest, TSimpleRESTRawResponse& oResponse);

private:
    TSimpleWSServer* FindOrCreateWSServer(const QString& iDocument);
    QString WSDocumentOf(TSimpleWSServer* iServer);

    bool fActive = false;
    int fBoundPort = 0;
    int fBoundSSLPort = 0;
    std::vector<QThread*> fThreads;
    std::atomic<int> fConnectionCount{0};
    std::atomic<std::int64_t> fBodyBytes{0};
    std::mutex fWSLock;
    std::map<QString, std::unique_ptr<TSimpleWSServer>> fWSServers;
    std::map<TSimpleWSServer*, QString> fWSServersMap;
};
