#include "test_stream_server.h"

#include <QtCore/QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sendalon::audio::testing {

namespace {

struct Route {
    bool stream = false;
    QByteArray contentType;
    QByteArray body;
    IcyStream icy;
    qsizetype stallAfter = -1;  // a stalled download: only this many bytes of the body are sent
};

bool WaitFor(int iFd, short iEvents, const std::atomic<bool>& iStopping)
{
    while (!iStopping.load()) {
        pollfd entry{iFd, iEvents, 0};
        const int ready = ::poll(&entry, 1, 50);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

bool SendAll(int iFd, const QByteArray& iData, const std::atomic<bool>& iStopping)
{
    qsizetype sent = 0;
    while (sent < iData.size()) {
        if (!WaitFor(iFd, POLLOUT, iStopping))
            return false;
        const ssize_t count = ::send(iFd, iData.constData() + sent, std::size_t(iData.size() - sent), MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        sent += count;
    }
    return true;
}

QByteArray MetadataBlock(const QByteArray& iTitle)
{
    QByteArray text = "StreamTitle='" + iTitle + "';StreamUrl='';";
    const int blocks = int((text.size() + 15) / 16);
    text.append(QByteArray(blocks * 16 - text.size(), '\0'));
    return char(blocks) + text;
}

}  // namespace

struct TestHttpServer::Impl {
    int listenFd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
    mutable std::mutex mutex;
    // A connection's thread, and whether it has finished: finished ones are joined and their
    // sockets closed as new ones come, so a long test does not pile up threads and sockets.
    struct Connection {
        std::thread thread;
        int fd = -1;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> connections;
    std::map<QByteArray, Route> routes;
    bool stall = false;
    std::vector<RecordedRequest> requests;

    void acceptLoop()
    {
        while (WaitFor(listenFd, POLLIN, stopping)) {
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::vector<Connection> finished;
            {
                std::lock_guard lock(mutex);
                for (auto it = connections.begin(); it != connections.end();)
                    if (it->done->load()) {
                        finished.push_back(std::move(*it));
                        it = connections.erase(it);
                    } else {
                        ++it;
                    }
                auto done = std::make_shared<std::atomic<bool>>(false);
                connections.push_back({std::thread([this, fd, done] {
                                           handleAndFinish(fd);
                                           done->store(true);
                                       }),
                                       fd, done});
            }
            for (Connection& connection : finished) {
                connection.thread.join();
                ::close(connection.fd);
            }
        }
    }

    void waitForStop(int iFd)
    {
        // Holds the connection open and silent until the end of the test or until the client
        // goes; what the client sends is read and dropped.
        char buffer[4096];
        while (!stopping.load()) {
            pollfd entry {iFd, short(POLLIN | POLLRDHUP), 0};
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            if (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))
                return;
            const ssize_t count = ::recv(iFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
                return;
        }
    }

    void handle(int iFd)
    {
        bool stallAll;
        {
            std::lock_guard lock(mutex);
            stallAll = stall;
        }
        if (stallAll) {
            waitForStop(iFd);
            return;
        }
        QByteArray head;
        char buffer[4096];
        while (!head.contains("\r\n\r\n") && head.size() < 65536) {
            if (!WaitFor(iFd, POLLIN, stopping))
                return;
            const ssize_t count = ::recv(iFd, buffer, sizeof buffer, 0);
            if (count <= 0)
                return;
            head.append(buffer, count);
        }
        const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        RecordedRequest request;
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        Route route;
        bool found = false;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            const QByteArray path = request.path.left(request.path.indexOf('?') >= 0 ? request.path.indexOf('?') : request.path.size());
            const auto it = routes.find(path);
            if (it != routes.end()) {
                route = it->second;
                found = true;
            }
        }
        if (!found) {
            SendAll(iFd, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", stopping);
            return;
        }
        if (!route.stream && route.stallAfter >= 0) {
            SendAll(iFd,
                    "HTTP/1.1 200 OK\r\nContent-Type: " + route.contentType + "\r\nContent-Length: " +
                        QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n\r\n" +
                        route.body.left(route.stallAfter),
                    stopping);
            waitForStop(iFd);
            return;
        }
        if (!route.stream) {
            serveFile(iFd, route, request.headers["range"]);
            return;
        }
        serveStream(iFd, route.icy, request.headers["icy-metadata"] == "1");
    }

    // A file, whole or from the byte a "Range: bytes=N-[M]" asks for.
    void serveFile(int iFd, const Route& iRoute, const QByteArray& iRange)
    {
        const qsizetype size = iRoute.body.size();
        qsizetype first = 0, last = size - 1;
        QByteArray status = "200 OK";
        QByteArray extra;
        if (iRange.startsWith("bytes=")) {
            const QList<QByteArray> bounds = iRange.mid(6).split('-');
            first = bounds.value(0).toLongLong();
            if (!bounds.value(1).isEmpty())
                last = std::min<qsizetype>(last, bounds.value(1).toLongLong());
            if (first > last || first >= size) {
                SendAll(iFd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", stopping);
                return;
            }
            status = "206 Partial Content";
            extra = "Content-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
                    QByteArray::number(size) + "\r\n";
        }
        SendAll(iFd,
                "HTTP/1.1 " + status + "\r\nContent-Type: " + iRoute.contentType + "\r\nAccept-Ranges: bytes\r\n" + extra +
                    "Content-Length: " + QByteArray::number(last - first + 1) + "\r\nConnection: close\r\n\r\n" +
                    iRoute.body.mid(first, last - first + 1),
                stopping);
    }

    void serveStream(int iFd, const IcyStream& iStream, bool iWithMetadata)
    {
        QByteArray header = iStream.statusLine + "\r\nContent-Type: audio/mpeg\r\nicy-name: " + iStream.name + "\r\nicy-genre: Test\r\n";
        if (iWithMetadata)
            header += "icy-metaint: " + QByteArray::number(iStream.metaint) + "\r\n";
        header += "\r\n";
        if (!SendAll(iFd, header, stopping))
            return;
        if (!iWithMetadata) {
            if (!SendAll(iFd, iStream.audio, stopping))
                return;
        } else {
            QByteArray lastTitle;
            bool first = true;
            for (qsizetype offset = 0; offset < iStream.audio.size(); offset += iStream.metaint) {
                const QByteArray chunk = iStream.audio.mid(offset, iStream.metaint);
                if (!SendAll(iFd, chunk, stopping))
                    return;
                if (chunk.size() < iStream.metaint)
                    break;
                QByteArray title;
                bool hasTitle = false;
                for (const auto& [from, text] : iStream.titles) {
                    if (from <= offset + chunk.size()) {
                        title = text;
                        hasTitle = true;
                    }
                }
                const bool changed = hasTitle && (first || title != lastTitle);
                if (!SendAll(iFd, changed ? MetadataBlock(title) : QByteArray(1, '\0'), stopping))
                    return;
                if (changed) {
                    lastTitle = title;
                    first = false;
                }
            }
        }
        if (iStream.stallAtEnd)
            waitForStop(iFd);
    }

    void handleAndFinish(int iFd)
    {
        handle(iFd);
        // The end of the answer: the client sees the connection close.
        ::shutdown(iFd, SHUT_RDWR);
    }
};

TestHttpServer::TestHttpServer() : fImpl(std::make_unique<Impl>())
{
    fImpl->listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fImpl->listenFd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fImpl->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(fImpl->listenFd, 16) < 0 ||
        ::getsockname(fImpl->listenFd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        ::close(fImpl->listenFd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    fImpl->port = ntohs(address.sin_port);
    fImpl->acceptThread = std::thread([this] { fImpl->acceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    fImpl->stopping = true;
    fImpl->acceptThread.join();
    std::vector<Impl::Connection> connections;
    {
        std::lock_guard lock(fImpl->mutex);
        for (const Impl::Connection& connection : fImpl->connections)
            ::shutdown(connection.fd, SHUT_RDWR);
        connections = std::move(fImpl->connections);
    }
    for (Impl::Connection& connection : connections) {
        connection.thread.join();
        ::close(connection.fd);
    }
    ::close(fImpl->listenFd);
}

int TestHttpServer::port() const
{
    return fImpl->port;
}

QString TestHttpServer::url(const QByteArray& iPath) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(fImpl->port).arg(QString::fromUtf8(iPath));
}

void TestHttpServer::serveFile(const QByteArray& iPath, const QByteArray& iContentType, const QByteArray& iBody)
{
    std::lock_guard lock(fImpl->mutex);
    Route route;
    route.contentType = iContentType;
    route.body = iBody;
    fImpl->routes[iPath] = route;
}

void TestHttpServer::serveStalledFile(const QByteArray& iPath, const QByteArray& iContentType, const QByteArray& iBody,
                                      qsizetype iSentBytes)
{
    std::lock_guard lock(fImpl->mutex);
    Route route;
    route.contentType = iContentType;
    route.body = iBody;
    route.stallAfter = iSentBytes;
    fImpl->routes[iPath] = route;
}

void TestHttpServer::serveStream(const QByteArray& iPath, const IcyStream& iStream)
{
    std::lock_guard lock(fImpl->mutex);
    Route route;
    route.stream = true;
    route.icy = iStream;
    fImpl->routes[iPath] = route;
}

void TestHttpServer::stallEverything()
{
    std::lock_guard lock(fImpl->mutex);
    fImpl->stall = true;
}

std::vector<RecordedRequest> TestHttpServer::requests() const
{
    std::lock_guard lock(fImpl->mutex);
    return fImpl->requests;
}

int HttpGet(int iPort, const QByteArray& iPathAndQuery, const QByteArray& iUser, const QByteArray& iPassword, QByteArray* oBody)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(iPort));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        ::close(fd);
        return -1;
    }
    QByteArray request = "GET " + iPathAndQuery + " HTTP/1.0\r\nHost: 127.0.0.1:" + QByteArray::number(iPort) +
                         "\r\nUser-Agent: sendalon-tests\r\n";
    if (!iUser.isEmpty())
        request += "Authorization: Basic " + (iUser + ':' + iPassword).toBase64() + "\r\n";
    request += "\r\n";
    std::atomic<bool> never{false};
    QByteArray response;
    if (SendAll(fd, request, never)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            response.append(buffer, count);
        }
    }
    ::close(fd);
    const qsizetype end = response.indexOf("\r\n\r\n");
    if (oBody)
        *oBody = end >= 0 ? response.mid(end + 4) : QByteArray();
    const QList<QByteArray> status = response.left(response.indexOf("\r\n")).split(' ');
    bool ok = false;
    const int code = status.value(1).toInt(&ok);
    return ok ? code : -1;
}

}  // namespace sendalon::audio::testing
