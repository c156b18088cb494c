#include "fileitems/import/url_probe.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <curl/curl.h>

#include <mutex>

namespace {

struct THead {
    int Status = 0;
    bool Complete = false;  // the head of a final (not redirecting) response has ended
    std::int64_t Length = -1;
    QByteArray ContentType;
    QByteArray StationName;
    bool Icy = false;  // an "ICY" status line or any "icy-" header
};

std::size_t HeadLine(char* iData, std::size_t iSize, std::size_t iCount, void* iHead)
{
    auto* head = static_cast<THead*>(iHead);
    const std::size_t n = iSize * iCount;
    const QByteArray line = QByteArray(iData, qsizetype(n)).trimmed();
    if (line.isEmpty()) {
        // The head of one response ends. A redirect is followed by the library; any other
        // status is final, and stopping here keeps the body (endless or not) unread.
        if (head->Status >= 300 && head->Status < 400)
            return n;
        head->Complete = true;
        return 0;
    }
    if (line.startsWith("HTTP/") || line.startsWith("ICY ")) {
        // A new response: only the last one counts.
        *head = THead();
        const QList<QByteArray> parts = line.split(' ');
        head->Status = parts.size() > 1 ? parts[1].toInt() : 0;
        head->Icy = line.startsWith("ICY ");
        return n;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return n;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        bool ok = false;
        const qlonglong length = value.toLongLong(&ok);
        head->Length = ok && length >= 0 ? length : -1;
    } else if (name == "content-type") {
        head->ContentType = value;
    } else if (name.startsWith("icy-")) {
        head->Icy = true;
        if (name == "icy-name")
            head->StationName = value;
    }
    return n;
}

// A body that arrives without a head (cannot happen with a response the library accepts) ends
// the look too.
std::size_t NoBody(char*, std::size_t, std::size_t, void*) { return 0; }

void EnsureInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

TUrlProbe ProbeUrl(const QString& iUrl, int iDeadlineMs)
{
    EnsureInitialized();
    TUrlProbe result;
    CURL* handle = curl_easy_init();
    if (!handle) {
        result.Error = QStringLiteral("No HTTP client");
        return result;
    }
    const QByteArray url = iUrl.toUtf8();
    THead head;
    char errorBuffer[CURL_ERROR_SIZE + 1] = {};
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Sendalon");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(iDeadlineMs));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(iDeadlineMs));
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HeadLine);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &NoBody);
    const CURLcode code = curl_easy_perform(handle);
    curl_easy_cleanup(handle);

    result.Status = head.Status;
    result.Length = head.Length;
    result.ContentType = QString::fromLatin1(head.ContentType);
    result.StationName = QString::fromUtf8(head.StationName);
    if (!head.Complete) {
        // Stopping at the head's end is reported as a write error; anything else means the
        // head never came whole.
        result.Content = TUrlContent::Unreachable;
        result.Error = errorBuffer[0] ? QString::fromUtf8(errorBuffer) : QString::fromUtf8(curl_easy_strerror(code));
        return result;
    }
    if (head.Status < 200 || head.Status > 299) {
        result.Content = TUrlContent::Refused;
        result.Error = QStringLiteral("HTTP status %1").arg(head.Status);
        return result;
    }
    // A station may state a length it will never reach; its "icy-" headers say what it is.
    result.Content = head.Icy || head.Length < 0 ? TUrlContent::Live : TUrlContent::Finite;
    return result;
}
