#include "playlistio/formats/address_probe.h"

#include "app/http/http_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kParallelLooks = 8;

TAddressProbe Look(const QString& iUrl, TClock::time_point iDeadline)
{
    TAddressProbe result;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(iDeadline - TClock::now()).count();
    if (left <= 0) {
        result.Error = QStringLiteral("no time left");
        return result;
    }
    // The configured HTTP time-out does not apply: the look has its own, shorter bound.
    TIdHTTPEx client(nullptr, true, int(left));
    client.SetConnectTimeout(int(left));
    client.SetAbortCheck([iDeadline] { return TClock::now() >= iDeadline; });
    // The first bytes of the body end the look: the head is then whole, and an endless body
    // stays unread.
    bool bodyBegun = false;
    try {
        client.Get(iUrl, [&](const char*, std::int64_t) {
            bodyBegun = true;
            return false;
        });
    } catch (const EHTTPProtocolError& e) {
        result.Content = TAddressContent::Refused;
        result.Status = e.StatusCode();
        result.Error = e.Message();
        return result;
    } catch (const Exception& e) {
        result.Error = e.Message();
    } catch (const std::exception& e) {
        result.Error = QString::fromUtf8(e.what());
    }
    result.Status = client.ResponseCode();
    result.Length = client.ResponseContentLength();
    result.ContentType = QString::fromLatin1(client.ResponseHeader("Content-Type"));
    result.StationName = QString::fromUtf8(client.ResponseHeader("icy-name"));
    // A success whose body has not begun within the deadline may still have sent its whole
    // head (a station that is silent for a moment); without a status there was no head at all.
    if (!bodyBegun && (result.Status < 200 || result.Status > 299)) {
        result.Content = result.Status > 299 ? TAddressContent::Refused : TAddressContent::Unreachable;
        return result;
    }
    result.Error.clear();
    // A station may state a length it never reaches; its "icy-" headers say what it is.
    const bool station = !client.ResponseHeader("icy-name").isEmpty() || !client.ResponseHeader("icy-br").isEmpty()
                         || !client.ResponseHeader("icy-metaint").isEmpty()
                         || !client.ResponseHeader("icy-genre").isEmpty();
    // Text without a length is a page or a list, not a stream.
    const bool text = result.ContentType.startsWith(QStringLiteral("text/"), Qt::CaseInsensitive);
    result.Content = station || (result.Length < 0 && !text) ? TAddressContent::Live : TAddressContent::Finite;
    return result;
}

}  // namespace

std::map<QString, TAddressProbe> ProbeAddresses(const QStringList& iUrls, int iDeadlineMs)
{
    std::map<QString, TAddressProbe> results;
    QStringList urls;
    for (const QString& url : iUrls)
        if (!urls.contains(url))
            urls << url;
    if (urls.isEmpty())
        return results;
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(std::max(0, iDeadlineMs));
    std::vector<TAddressProbe> found(std::size_t(urls.size()));
    std::atomic<qsizetype> next {0};
    const auto work = [&] {
        for (qsizetype i = next++; i < urls.size(); i = next++)
            found[std::size_t(i)] = Look(urls[i], deadline);
    };
    std::vector<std::thread> threads;
    const int count = int(std::min<qsizetype>(urls.size(), kParallelLooks));
    for (int t = 0; t < count; ++t)
        threads.emplace_back(work);
    for (std::thread& thread : threads)
        thread.join();
    for (qsizetype i = 0; i < urls.size(); ++i)
        results[urls[i]] = found[std::size_t(i)];
    return results;
}
