#pragma once
// The one HTTP client every request of the program goes through (downloads while playing,
// now-playing reports, REST calls, the database-server client). It fixes what all requests
// share: the read timeout from the configuration ("HTTPTimeout"), TLS 1.2 or later verified
// against the system's CA store, redirects, the user agent, and credentials written into the
// URL (Basic authentication, or a bearer token under the user name "___BEARER___").
//
// A client object serves one request at a time and belongs to one thread; the static
// operations make a client per call and may be called from any thread. Requests block the
// calling thread: call them from worker threads, never from the main or an audio thread.
#include "classes/system/exception.h"
#include "classes/files/http_check.h"  // EHTTPError

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringConverter>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class IInstanceData;
class IStrings;
class IProgressIndicator;

// A transfer that failed below HTTP: name resolution, connection, TLS handshake or
// certificate, read timeout, a body cut off before its announced end, a cancelled request.
SENDALON_EXCEPTION(ENetworkError, Exception);

// An error status; carries the body the server sent with it (it is never handed to the body
// receiver, so an error page never becomes file content).
class EHTTPProtocolError : public EHTTPError {
public:
    EHTTPProtocolError(int iStatusCode, const QString& iStatusText, QByteArray iErrorContent);
    const QByteArray& ErrorContent() const noexcept { return fErrorContent; }

private:
    QByteArray fErrorContent;
};

// The URL with its user information (user name, password, bearer token) and the values of the
// query's credential parameters ("pass", "password", "partnerKey", in any letter case) replaced
// by "***", for logs, error texts and thread names. Anything that is no URL comes back unchanged.
QString RedactURL(const QString& iURL);

// One field of a multipart form (PostMultipart). A field with a file name is a file field.
struct THTTPFormPart {
    QString Name;
    QByteArray Data;
    QString ContentType;       // empty: text/plain for a text field, the library's guess for a file
    QString Charset;           // added to the content type when set
    QString FileName;          // empty: a text field
    QString TransferEncoding;  // "binary", "8bit", "base64"...; empty: none declared
};

// The direction of a transfer step.
enum TWorkMode { wmRead, wmWrite };

class TIdHTTPEx {
public:
    static constexpr int DEFAULT_READ_TIMEOUT = 10000;
    // Redirects followed before a request fails.
    static constexpr int MAX_REDIRECTS = 15;

    // iReadTimeout (ms; 0 or less: none) is replaced by the configured "HTTPTimeout" of part
    // "Sendalon", section "Options", when an instance is given. With iSetUserAgent every request
    // sends the program's user agent.
    TIdHTTPEx(IInstanceData* iInstance, bool iSetUserAgent, int iReadTimeout);
    virtual ~TIdHTTPEx();

    TIdHTTPEx(const TIdHTTPEx&) = delete;
    TIdHTTPEx& operator=(const TIdHTTPEx&) = delete;

    // Settings, for the requests that follow. Owner thread.
    int ReadTimeout() const;
    void SetReadTimeout(int iMilliseconds);
    // Limit for establishing the connection; the read timeout unless set.
    void SetConnectTimeout(int iMilliseconds);
    QString UserAgent() const;
    QString ContentType() const;
    void SetContentType(const QString& iValue);
    QString Accept() const;
    void SetAccept(const QString& iValue);
    // Extra request headers, sent in the order added.
    void AddCustomHeader(const QString& iName, const QString& iValue);
    void ClearCustomHeaders();
    // Certificate checks are on by default; switching them off affects this client only and is
    // meant for stations that talk to a device with a self-made certificate on their own LAN.
    bool VerifyPeer() const;
    void SetVerifyPeer(bool iValue);
    // A PEM file of certificate authorities trusted instead of the system's store; empty: the
    // system's store.
    void SetCAFile(const QString& iFileName);

    // Asks a running request to end at its next step; the request then fails with
    // ENetworkError. Evaluated on the request's thread; the check itself must be thread-safe.
    void SetAbortCheck(std::function<bool()> iCheck);
    // Keeps the connection open after a request, so that the next request of this client to the
    // same server goes over it (a series of small requests to one device); off by default, when
    // every request opens and closes its own. The kept connection closes with the client or when
    // this is switched off. Owner thread.
    void SetKeepConnection(bool iValue);

    // The response of the last request. Owner thread.
    int ResponseCode() const;
    QString ResponseText() const;
    // The announced length; -1 when the response announced none.
    std::int64_t ResponseContentLength() const;
    // The Transfer-Encoding value ("chunked"), empty when none.
    QString ResponseTransferEncoding() const;
    // The value of the last response header named iName (any case); empty when absent.
    QByteArray ResponseHeader(const QByteArray& iName) const;
    // The URL the response came from, after redirects, without user information.
    QString EffectiveURL() const;

    // Receives the body of a success response block by block, as it arrives; false stops the
    // transfer (the request then fails with ENetworkError).
    using TBodySink = std::function<bool(const char* iData, std::int64_t iCount)>;

    // GET. Errors: ENetworkError, EHTTPProtocolError for an error status.
    void Get(const QString& iURL, const TBodySink& iSink);
    QByteArray Get(const QString& iURL);
    // DELETE, without a body; the response body is returned.
    QByteArray Delete(const QString& iURL);
    // POST of the name=value lines of iForm as an HTML form (nullptr: empty form).
    QByteArray Post(const QString& iURL, IStrings* iForm, QStringConverter::Encoding iEncoding = QStringConverter::Utf8);
    // POST of raw bytes with the request's content type.
    QByteArray Post(const QString& iURL, const QByteArray& iData);
    // POST of a multipart/form-data form, its fields in order; the response body is returned.
    QByteArray PostMultipart(const QString& iURL, const std::vector<THTTPFormPart>& iParts);
    // PUT of the form-encoded lines of iSource (nullptr: no body). A content type that is empty
    // or an HTML type becomes "application/x-www-form-urlencoded".
    void Put(const QString& iURL, IStrings* iSource, const TBodySink& iSink,
             QStringConverter::Encoding iEncoding = QStringConverter::Utf8);
    QString Put(const QString& iURL, IStrings* iSource, QStringConverter::Encoding iEncoding = QStringConverter::Utf8);
    // PUT of raw bytes; the response decoded with the character set it names.
    QString Put(const QString& iURL, const QByteArray& iData);
    // The last response's body decoded by the character set its Content-Type names (UTF-8 when
    // it names none).
    QString DecodeResponse(const QByteArray& iBody) const;

    // One-call operations: each makes a client with the user agent and the configured timeout
    // (default 10 000 ms) and runs one request. Any thread.
    //
    // Custom headers: a line named exactly "Accept" sets the Accept value; every other
    // name=value line is added as a header.
    static QString GetSync(IInstanceData* iInstance, const QString& iURL, IStrings* iCustomHeaders = nullptr);
    // The target file is created anew before the request and deleted again on any error.
    static void GetFileSync(IInstanceData* iInstance, const QString& iURL, const QString& iTargetFilename);
    static QString PostSync(IInstanceData* iInstance, const QString& iURL, IStrings* iBody,
                            QStringConverter::Encoding iEncoding = QStringConverter::Utf8);
    static QString PostRawSync(IInstanceData* iInstance, const QString& iURL, const QByteArray& iData,
                               const QString& iContentType);
    static QString PutRawSync(IInstanceData* iInstance, const QString& iURL, const QByteArray& iData,
                              const QString& iContentType, IStrings* iCustomHeaders = nullptr);
    // Fire and forget, on a thread of their own named "HTTP GET <URL>" / "HTTP POST <URL>"
    // (user information redacted), after iSleep ms when positive. Failures go to the
    // instance's system log as errors: "HTTP call to <URL> failed: <message>".
    static void GetAsync(IInstanceData* iInstance, const QString& iURL, int iSleep);
    static void PostAsync(IInstanceData* iInstance, const QString& iURL, IStrings* iBody,
                          QStringConverter::Encoding iEncoding, int iSleep);
    static void PostRawAsync(IInstanceData* iInstance, const QString& iURL, const QByteArray& iData,
                             const QString& iContentType, int iSleep);

protected:
    // Transfer steps: the first step of a direction, and every step with its byte count. Called
    // on the request's thread; an exception cancels the request and reaches its caller.
    virtual void DoWorkBegin(TWorkMode iMode) {}
    virtual void DoWork(TWorkMode iMode, std::int64_t iCount) {}
    // Length of the request body being sent; -1 when there is none.
    std::int64_t RequestContentLength() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> fImpl;
};

// The certificate authorities a new client trusts until it is given its own (SetCAFile): a PEM
// file, or empty for the system's store (the default). Process-wide, any thread. A station leaves
// it empty; tests that reach a local server certified by a CA of their own set it for their run.
void SetDefaultHTTPCAFile(const QString& iFileName);

// A new client of the program: its user agent, and the read timeout configured for iInstance
// ("HTTPTimeout"; 10 000 ms without an instance or setting).
std::unique_ptr<TIdHTTPEx> CreateHTTPClient(IInstanceData* iInstance = nullptr);

// Reports transfer progress to indicators, one per direction; a missing indicator is replaced
// by one that shows nothing. Totals come from the response's announced length (reading; a
// chunked response has none) and the request body (writing).
class TIdHTTPExWithProgress : public TIdHTTPEx {
public:
    TIdHTTPExWithProgress(IInstanceData* iInstance, IProgressIndicator* iReadProgressIndicator,
                          IProgressIndicator* iWriteProgressIndicator, bool iSetUserAgent, int iReadTimeout);
    ~TIdHTTPExWithProgress() override;

    // -1 before the first step of the direction's transfer, -2 for a chunked response.
    std::int64_t Total(TWorkMode iMode) const;
    std::int64_t Done(TWorkMode iMode) const;

protected:
    void DoWorkBegin(TWorkMode iMode) override;
    void DoWork(TWorkMode iMode, std::int64_t iCount) override;

private:
    struct TProgressInfo;
    std::unique_ptr<TProgressInfo[]> fProgressInfo;
};
