#pragma once
// The transfer engine under the HTTP and FTP clients: one libcurl easy handle per transfer,
// the read timeout measured from the last byte that moved, cancellation, TLS policy, and
// exceptions of callbacks carried across the library and raised on the caller's thread.
// Internal to the clients; other units use http_client.h and ftp_client.h.
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

typedef void CURL;
typedef void CURLSH;
struct THTTPFormPart;

// Once per process, before the first transfer. Any thread.
void EnsureCurlInitialized();

// One transfer on one easy handle. Owner thread only.
class TCurlSession {
public:
    TCurlSession();
    ~TCurlSession();

    TCurlSession(const TCurlSession&) = delete;
    TCurlSession& operator=(const TCurlSession&) = delete;

    CURL* Handle() const { return fHandle; }

    // ms without a byte moving before the transfer fails; 0 or less: none.
    int ReadTimeout = 0;
    // Bytes the library receives at a time; 0: the large blocks that suit downloads.
    long ReceiveBufferSize = 0;
    // True asks the transfer to end at its next step. Thread-safe callables only.
    std::function<bool()> AbortCheck;
    // Body bytes as they arrive; false stops the transfer. May throw: the exception ends the
    // transfer and Perform raises it.
    std::function<bool(const char* iData, std::int64_t iCount)> OnData;

    // Runs the transfer with the callbacks above installed. On failure returns the library's
    // code and fills oMessage (the read timeout and a cancellation say so in words); an
    // exception of a callback is raised instead.
    int Perform(QString& oMessage);

    // Counts as movement for the read timeout (header lines, uploaded blocks).
    void Touch();
    // Stores the exception being handled, to be raised by Perform; returns the value that
    // makes the library stop.
    void CaptureException();

private:
    static std::size_t WriteCallback(char* iData, std::size_t iSize, std::size_t iCount, void* iSession);
    static int ProgressCallback(void* iSession, std::int64_t, std::int64_t iDownloaded, std::int64_t,
                                std::int64_t iUploaded);

    CURL* fHandle;
    std::int64_t fLastActivity = 0;  // steady clock, ms
    // The byte counts of the last progress report: a multipart upload has no read callback of
    // ours, so its progress is the only sign that bytes are still leaving.
    std::int64_t fDownloaded = 0;
    std::int64_t fUploaded = 0;
    bool fTimedOut = false;
    bool fAborted = false;
    bool fStoppedByReceiver = false;
    std::exception_ptr fException;
    char fErrorBuffer[256 + 1] = {};
};

struct THTTPTransferSettings {
    int ReadTimeout = 0;
    int ConnectTimeout = 0;
    QByteArray UserAgent;
    bool VerifyPeer = true;
    QString CAFile;
    std::function<bool()> AbortCheck;
    QByteArray BasicUser;  // non-empty: Basic authentication with the first request
    QByteArray BasicPassword;
    std::vector<QByteArray> Headers;  // "Name: value"
    // Set for a POST: the body is this multipart form instead of the given bytes.
    const std::vector<THTTPFormPart>* Multipart = nullptr;
    // Set: the connection is taken from this pool and left in it afterwards, open, for the next
    // request to the same server.
    CURLSH* ConnectionPool = nullptr;
};

struct THTTPResponseInfo {
    int StatusCode = 0;
    QString StatusText;
    std::int64_t ContentLength = -1;
    std::vector<std::pair<QByteArray, QByteArray>> Headers;  // of the final response
    QByteArray ErrorContent;                                  // the body of an error status
    QString EffectiveURL;

    // The last header named iName, compared without regard to case.
    QByteArray Header(const QByteArray& iName) const;
};

class THTTPTransfer {
public:
    // Body bytes of a success response; false stops the transfer.
    std::function<bool(const char* iData, std::int64_t iCount)> OnReceive;
    // Bytes of the request body handed to the connection.
    std::function<void(std::int64_t iCount)> OnSend;

    // iURL without user information. Raises ENetworkError for transport failures; fills
    // oResponse (an error status is the caller's to judge).
    void Run(const QString& iMethod, const QByteArray& iURL, const QByteArray* iBody,
             const THTTPTransferSettings& iSettings, THTTPResponseInfo& oResponse);
};
