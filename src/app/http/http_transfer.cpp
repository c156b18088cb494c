/*
 * Sends one HTTP request per call of Run and blocks until it has ended, on a libcurl handle made
 * for that call. Run turns its settings into options, Perform installs the receiving callbacks and
 * starts the library, and the library then calls back on the same thread. Header lines reach
 * HeaderLine before any of the body, so the status is known when WriteCallback hands over the
 * first block. Callbacks share the session: they restart its idle clock, set a flag for why they
 * stopped, and store exceptions that must not pass through C code. After the library returns,
 * Perform turns these into an exception or a message.
 */
#include "app/http/http_transfer.h"

#include "app/http/http_client.h"  // ENetworkError

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// The steady clock ignores changes of the system time, so setting the clock can neither trigger
// nor delay a read timeout. Only differences between two values mean anything.
std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Larger receive blocks than the library's 16 KiB default: a 200 MB download then costs
// fewer callbacks, and a player waiting for bytes still wakes many times a second.
constexpr long RECEIVE_BUFFER_SIZE = 256 * 1024;
// The library's own default, for the small replies of a kept connection.
constexpr long SMALL_RECEIVE_BUFFER_SIZE = 16 * 1024;
// Enough of an error page to show what the server said; more is dropped.
constexpr qsizetype MAX_ERROR_CONTENT = 1024 * 1024;

// The request list of header lines, freed with the transfer.
class TCurlHeaderList {
public:
    // The library keeps a pointer to the list instead of copying it, so this object must live
    // until the transfer has ended.
    ~TCurlHeaderList() { curl_slist_free_all(fList); }
    void Add(const QByteArray& iLine)
    {
        curl_slist* list = curl_slist_append(fList, iLine.constData());
        // A failed append returns null and leaves the old list as it was. fList is replaced only
        // after this check, so the destructor still frees the earlier lines.
        if (!list)
            throw ENetworkError(u"Out of memory for request headers"_s);
        fList = list;
    }
    curl_slist* List() const { return fList; }

private:
    curl_slist* fList = nullptr;
};

// The read position in a request body, for the two upload callbacks. The pointers are borrowed
// from Run and must stay valid while Perform runs.
struct TUpload {
    const QByteArray* Body = nullptr;
    qsizetype Position = 0;
    TCurlSession* Session = nullptr;
    const std::function<void(std::int64_t)>* OnSend = nullptr;
};

// Copies the next piece of the body and returns its size; 0 tells the library the body is
// complete. With 100000 bytes and a buffer of 65536, the calls return 65536, 34464 and 0.
std::size_t UploadRead(char* oBuffer, std::size_t iSize, std::size_t iCount, void* iUpload)
{
    auto* upload = static_cast<TUpload*>(iUpload);
    const qsizetype left = upload->Body->size() - upload->Position;
    const auto n = static_cast<qsizetype>(std::min<std::size_t>(std::size_t(left), iSize * iCount));
    if (n <= 0)
        return 0;
    std::memcpy(oBuffer, upload->Body->constData() + upload->Position, std::size_t(n));
    upload->Position += n;
    upload->Session->Touch();
    try {
        // Tests the pointer and then the function itself, since calling an empty std::function
        // throws. OnSend hears of bytes given to the library, which may not have left the machine
        // yet.
        if (upload->OnSend && *upload->OnSend)
            (*upload->OnSend)(n);
    } catch (...) {
        upload->Session->CaptureException();
        return CURL_READFUNC_ABORT;
    }
    return std::size_t(n);
}

// Lets the library send the body again from an earlier point, for example when a reused connection
// turns out to be closed. An offset equal to the size is valid: the next read returns 0. Bytes
// read again are reported to OnSend again, so its total can exceed the body size.
int UploadSeek(void* iUpload, curl_off_t iOffset, int iOrigin)
{
    auto* upload = static_cast<TUpload*>(iUpload);
    if (iOrigin != SEEK_SET || iOffset < 0 || iOffset > upload->Body->size())
        return CURL_SEEKFUNC_CANTSEEK;
    upload->Position = qsizetype(iOffset);
    return CURL_SEEKFUNC_OK;
}

struct THeaderState {
    THTTPResponseInfo* Response;
    TCurlSession* Session;
};

// Called once for each header line, with data that is not null-terminated. Returning anything but
// the full size would make the library fail the transfer.
std::size_t HeaderLine(char* iData, std::size_t iSize, std::size_t iCount, void* iState)
{
    auto* state = static_cast<THeaderState*>(iState);
    const std::size_t n = iSize * iCount;
    state->Session->Touch();
    const QByteArray line = QByteArray(iData, qsizetype(n)).trimmed();
    THTTPResponseInfo& response = *state->Response;
    // Older stations answer "ICY 200 OK" where others say "HTTP/1.0 200 OK".
    if (line.startsWith("HTTP/") || line.startsWith("ICY ")) {
        // A new response begins (a redirect or an interim status): only the last one counts.
        response.Headers.clear();
        // Cleared with the headers, so the length of a redirect's page is not taken for that of
        // the final body.
        response.ContentLength = -1;
        const QList<QByteArray> parts = line.split(' ');
        response.StatusCode = parts.size() > 1 ? parts[1].toInt() : 0;
        // The reason is all that follows the second space: "HTTP/1.1 404 Not Found" gives 404 and
        // "Not Found". "HTTP/2 200" has no second space, so its text stays empty.
        const qsizetype reason = line.indexOf(' ', line.indexOf(' ') + 1);
        response.StatusText = reason > 0 ? QString::fromLatin1(line.mid(reason + 1)) : QString();
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        // Splits at the first colon only, so a value such as a URL keeps its own. The blank line
        // that ends the headers has no colon and is skipped.
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        response.Headers.emplace_back(name, value);
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qlonglong length = value.toLongLong(&ok);
            // A length that is negative or no number becomes -1, the same as no length given.
            response.ContentLength = ok && length >= 0 ? length : -1;
        }
    }
    return n;
}

}  // namespace

void EnsureCurlInitialized()
{
    static std::once_flag once;
    // If the initialisation throws, the flag stays unset and the next caller tries again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw ENetworkError(u"The transfer library could not be initialised"_s);
    });
}

// ---------------------------------------------------------------------------------------------

TCurlSession::TCurlSession()
{
    EnsureCurlInitialized();
    fHandle = curl_easy_init();
    if (!fHandle)
        throw ENetworkError(u"Cannot create a network transfer"_s);
}

TCurlSession::~TCurlSession() { curl_easy_cleanup(fHandle); }

void TCurlSession::Touch() { fLastActivity = NowMs(); }

// Call it only inside a catch block, where there is a current exception. The first one is kept, as
// a later one may merely follow from it.
void TCurlSession::CaptureException()
{
    if (!fException)
        fException = std::current_exception();
}

// Returning fewer bytes than were offered makes the library fail the transfer. The flag or the
// stored exception set beforehand tells Perform the real reason.
std::size_t TCurlSession::WriteCallback(char* iData, std::size_t iSize, std::size_t iCount, void* iSession)
{
    auto* session = static_cast<TCurlSession*>(iSession);
    const std::size_t n = iSize * iCount;
    session->Touch();
    try {
        if (session->AbortCheck && session->AbortCheck()) {
            session->fAborted = true;
            return 0;
        }
        if (session->OnData && !session->OnData(iData, std::int64_t(n))) {
            session->fStoppedByReceiver = true;
            return 0;
        }
    } catch (...) {
        session->CaptureException();
        return 0;
    }
    return n;
}

// The library calls this about once a second even when nothing moves, which is what lets a silent
// server time out and a cancellation take effect without data. A non-zero result ends the
// transfer.
int TCurlSession::ProgressCallback(void* iSession, std::int64_t, std::int64_t iDownloaded, std::int64_t,
                                   std::int64_t iUploaded)
{
    auto* session = static_cast<TCurlSession*>(iSession);
    // Compares for any difference, not for growth, so a count that starts over also counts as
    // movement.
    if (iDownloaded != session->fDownloaded || iUploaded != session->fUploaded) {
        session->fDownloaded = iDownloaded;
        session->fUploaded = iUploaded;
        session->Touch();
    }
    try {
        if (session->AbortCheck && session->AbortCheck()) {
            session->fAborted = true;
            return 1;
        }
    } catch (...) {
        session->CaptureException();
        return 1;
    }
    // With a timeout of 5000 and the last movement at 1000, the transfer goes on at 6000 and ends
    // at the first call from 6001 on. Time spent connecting counts too, as the clock starts before
    // the library does.
    if (session->ReadTimeout > 0 && NowMs() - session->fLastActivity > session->ReadTimeout) {
        session->fTimedOut = true;
        return 1;
    }
    return 0;
}

int TCurlSession::Perform(QString& oMessage)
{
    // Results of an earlier run are cleared, or an old flag could explain a new failure wrongly.
    fTimedOut = fAborted = fStoppedByReceiver = false;
    fDownloaded = fUploaded = 0;
    fException = nullptr;
    fErrorBuffer[0] = 0;
    // Keeps the library from using signals for its timeouts, which do not suit a process with
    // several threads.
    curl_easy_setopt(fHandle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(fHandle, CURLOPT_ERRORBUFFER, fErrorBuffer);
    curl_easy_setopt(fHandle, CURLOPT_WRITEFUNCTION, &TCurlSession::WriteCallback);
    curl_easy_setopt(fHandle, CURLOPT_WRITEDATA, this);
    // Progress calls are off by default; without this line the read timeout would never be
    // checked.
    curl_easy_setopt(fHandle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(fHandle, CURLOPT_XFERINFOFUNCTION, &TCurlSession::ProgressCallback);
    curl_easy_setopt(fHandle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(fHandle, CURLOPT_BUFFERSIZE, ReceiveBufferSize > 0 ? ReceiveBufferSize : RECEIVE_BUFFER_SIZE);
    // Starts the idle clock. Left at 0, it would make the first progress call see a huge gap and
    // report a timeout.
    Touch();
    const CURLcode code = curl_easy_perform(fHandle);
    // Looked at before the code, which would only say that a callback stopped the transfer. The
    // exchange empties the member, so the session does not hold on to the exception.
    if (fException)
        std::rethrow_exception(std::exchange(fException, nullptr));
    if (code == CURLE_OK)
        return 0;
    // Our own flags come before the library's text, which knows no more than that a callback
    // refused.
    if (fTimedOut)
        oMessage = u"Read timed out after %1 ms"_s.arg(ReadTimeout);
    else if (fAborted)
        oMessage = u"Transfer cancelled"_s;
    else if (fStoppedByReceiver)
        oMessage = u"Transfer stopped by its receiver"_s;
    else if (fErrorBuffer[0])
        oMessage = QString::fromUtf8(fErrorBuffer);
    else
        oMessage = QString::fromUtf8(curl_easy_strerror(code));
    return int(code);
}

// ---------------------------------------------------------------------------------------------

QByteArray THTTPResponseInfo::Header(const QByteArray& iName) const
{
    // Searches from the end, so the last of several equal names wins. A missing header and one
    // with an empty value both give an empty result.
    for (auto it = Headers.rbegin(); it != Headers.rend(); ++it)
        if (it->first.compare(iName, Qt::CaseInsensitive) == 0)
            return it->second;
    return {};
}

// Everything the library gets by pointer here (lists, upload, header state) is a local that lives
// until Perform has returned. Pass a fresh oResponse: a status line resets the status, headers and
// length, but ErrorContent is appended to.
void THTTPTransfer::Run(const QString& iMethod, const QByteArray& iURL, const QByteArray* iBody,
                        const THTTPTransferSettings& iSettings, THTTPResponseInfo& oResponse)
{
    // A multipart form outlives the handle that sends it.
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, &curl_mime_free);
    TCurlSession session;
    CURL* h = session.Handle();
    session.ReadTimeout = iSettings.ReadTimeout;
    session.AbortCheck = iSettings.AbortCheck;

    curl_easy_setopt(h, CURLOPT_URL, iURL.constData());
    if (iSettings.ConnectionPool) {
        curl_easy_setopt(h, CURLOPT_SHARE, iSettings.ConnectionPool);
        // A kept connection carries a series of small requests, each on a handle of its own: the
        // large receive block, above the allocator's threshold for mapping memory, was mapped
        // and unmapped with every request, and each unmapping stopped every thread of the
        // process for a flush of their address caches (a third of the time of a small GET).
        session.ReceiveBufferSize = SMALL_RECEIVE_BUFFER_SIZE;
    }
    // Both the given URL and every redirect are limited to these schemes, so a server cannot send
    // the client on to a local file.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(TIdHTTPEx::MAX_REDIRECTS));
    if (!iSettings.UserAgent.isEmpty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, iSettings.UserAgent.constData());
    if (iSettings.ConnectTimeout > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(iSettings.ConnectTimeout));

    // Never below TLS 1.2; the peer's certificate and name are checked unless this connection
    // was explicitly told otherwise.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, iSettings.VerifyPeer ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, iSettings.VerifyPeer ? 2L : 0L);
    const QByteArray caFile = iSettings.CAFile.toLocal8Bit();
    // A given file replaces the default authorities. The default folder is switched off as well,
    // or its certificates would still be accepted beside the file's.
    if (!caFile.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }

    if (!iSettings.BasicUser.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_USERNAME, iSettings.BasicUser.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, iSettings.BasicPassword.constData());
    }

    TCurlHeaderList headers;
    for (const QByteArray& line : iSettings.Headers)
        headers.Add(line);
    // Uploads go at once; waiting for "100 Continue" only costs a round trip here.
    headers.Add("Expect:");
    // A name with nothing after its colon, like the one just added, removes the library's own
    // header of that name.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.List());
    // Without this the library refuses such a station's first line as a response of no
    // protocol it speaks, and the station would look unreachable.
    TCurlHeaderList successAliases;
    successAliases.Add("ICY 200 OK");
    curl_easy_setopt(h, CURLOPT_HTTP200ALIASES, successAliases.List());

    // Stands in for a missing body, so the code below can ask for its size without a null check;
    // such a POST announces 0 bytes.
    static const QByteArray EMPTY;
    TUpload upload{iBody ? iBody : &EMPTY, 0, &session, &OnSend};
    if (iMethod == u"GET"_s)
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    else if (iMethod == u"POST"_s && iSettings.Multipart) {
        mime.reset(curl_mime_init(h));
        for (const THTTPFormPart& field : *iSettings.Multipart) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, field.Name.toUtf8().constData());
            curl_mime_data(part, field.Data.constData(), size_t(field.Data.size()));
            // A plain field with only the charset "utf-8" gets "text/plain; charset=utf-8";
            // without the default there would be no type to attach the charset to. When the type
            // stays empty, the choice is left to the library.
            QByteArray type = field.ContentType.toUtf8();
            if (type.isEmpty() && field.FileName.isEmpty() && !field.Charset.isEmpty())
                type = "text/plain";
            if (!field.Charset.isEmpty())
                type += "; charset=" + field.Charset.toUtf8();
            if (!type.isEmpty())
                curl_mime_type(part, type.constData());
            if (!field.FileName.isEmpty())
                curl_mime_filename(part, field.FileName.toUtf8().constData());
            // The library refuses an encoding name it does not know, and the throw comes before
            // anything is sent.
            if (!field.TransferEncoding.isEmpty() &&
                curl_mime_encoder(part, field.TransferEncoding.toLatin1().constData()) != CURLE_OK)
                throw ENetworkError(u"Unknown transfer encoding %1"_s.arg(field.TransferEncoding));
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else if (iMethod == u"POST"_s) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // With a size but no data pointer set, the library fetches the body through the read
        // callback, and the known size lets it announce the length.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(upload.Body->size()));
    } else if (iMethod == u"PUT"_s) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload.Body->size()));
    } else if (iMethod == u"DELETE"_s && !iBody) {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else
        throw ENetworkError(u"Unsupported HTTP method %1"_s.arg(iMethod));
    // True for PUT and for POST without a form. A form is read by the library itself, so OnSend
    // hears nothing of it.
    if (iMethod != u"GET"_s && iMethod != u"DELETE"_s && !mime) {
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &UploadRead);
        curl_easy_setopt(h, CURLOPT_READDATA, &upload);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &UploadSeek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &upload);
    }

    THeaderState headerState{&oResponse, &session};
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &headerState);

    session.OnData = [&](const char* iData, std::int64_t iCount) {
        if (oResponse.StatusCode < 200 || oResponse.StatusCode > 299) {
            // With 1048000 bytes kept, room is 576, so a block of 16384 adds 576 bytes and later
            // ones add none. The result is still true, so the transfer runs to its normal end.
            const qsizetype room = MAX_ERROR_CONTENT - oResponse.ErrorContent.size();
            if (room > 0)
                oResponse.ErrorContent.append(iData, qsizetype(std::min<std::int64_t>(room, iCount)));
            return true;
        }
        // Without a receiver the body is dropped. A receiver that returns false makes Run throw,
        // even when it stopped on purpose.
        return !OnReceive || OnReceive(iData, iCount);
    };

    QString message;
    // A callback's exception leaves Run here; oResponse then holds only what the callbacks had
    // filled in.
    const int code = session.Perform(message);
    long status = 0;
    // A status of 0 means that no response arrived and must not replace the parsed value.
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
        oResponse.StatusCode = int(status);
    char* effective = nullptr;
    // The text belongs to the handle and goes with it, so it is copied here.
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        oResponse.EffectiveURL = RedactURL(QString::fromUtf8(effective));
    // Thrown last, so a caller that catches the error still finds the status and final URL in
    // oResponse.
    if (code != 0)
        throw ENetworkError(message);
}
