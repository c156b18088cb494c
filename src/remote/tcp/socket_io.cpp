/*
 * Runs a TCP connection on sockets that are waited on with poll, so that a time-out, a cancel flag
 * or a Disconnect from another thread can end the wait. Connect resolves the host and tries its
 * addresses in turn; Fill then moves received bytes into fInput, from which ReadLine and
 * ReadAvailable take them. fMutex guards the descriptor, and the use count taken in Acquire holds
 * Close back until running reads and writes are over. The remaining functions open listening
 * sockets, split bind lists, name peers, send without waiting and wake poll loops through an
 * eventfd.
 */
#include "remote/tcp/socket_io.h"

#include <QtCore/QRegularExpression>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString ErrnoText(int iError)
{
    return QString::fromLocal8Bit(std::strerror(iError));
}

void SetNonBlocking(int iFd, bool iOn)
{
    const int flags = ::fcntl(iFd, F_GETFL, 0);
    ::fcntl(iFd, F_SETFL, iOn ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// One attempt on one resolved address; the descriptor, or -1 with oError set.
int ConnectOne(const addrinfo& iAddress, int iTimeoutMs, const std::atomic<bool>* iCancel, int& oError)
{
    const int fd = ::socket(iAddress.ai_family, iAddress.ai_socktype | SOCK_CLOEXEC, iAddress.ai_protocol);
    if (fd < 0) {
        oError = errno;
        return -1;
    }
    // Non-blocking, so that connect returns at once with EINPROGRESS and the loop below decides
    // how long to wait. On success the descriptor goes back to blocking mode.
    SetNonBlocking(fd, true);
    if (::connect(fd, iAddress.ai_addr, iAddress.ai_addrlen) == 0) {
        SetNonBlocking(fd, false);
        return fd;
    }
    if (errno != EINPROGRESS) {
        // Saved before close, which may overwrite errno.
        oError = errno;
        ::close(fd);
        return -1;
    }
    // Short slices so that switching the client off does not wait for the whole time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (true) {
        if (iCancel && iCancel->load()) {
            oError = ECANCELED;
            ::close(fd);
            return -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            oError = ETIMEDOUT;
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        // With 10000 ms left this waits 50 ms, with 20 ms left only 20. A cancel is thus noticed
        // within about 50 ms; an empty slice or EINTR just goes round again.
        const int r = ::poll(&p, 1, int(std::min<long long>(left.count(), 50)));
        if (r < 0 && errno != EINTR) {
            oError = errno;
            ::close(fd);
            return -1;
        }
        if (r > 0) {
            // poll reports a failed attempt as ready too; only SO_ERROR tells success (0) from,
            // say, a refused connection.
            int error = 0;
            socklen_t length = sizeof(error);
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                oError = error;
                ::close(fd);
                return -1;
            }
            SetNonBlocking(fd, false);
            return fd;
        }
    }
}

}  // namespace

// A negative number means no descriptor. The old one is closed before the new one is stored, so
// never pass the number already held.
void TFileHandle::Reset(int iFd) noexcept
{
    if (fFd >= 0)
        ::close(fFd);
    fFd = iFd;
}

TWakeHandle::TWakeHandle() : fHandle(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (!fHandle.IsValid())
        throw ESocketError(u"Cannot create a wake-up handle: %1"_s.arg(ErrnoText(errno)));
}

// Adds 1 to the eventfd counter, which makes the descriptor readable. Three calls before a Drain
// leave the counter at 3 and count as one wake-up, so the woken thread must look for all pending
// work, not for one item per wake.
void TWakeHandle::Wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fHandle.Get(), &one, sizeof(one));
}

// One read returns the whole counter and sets it to 0; on 0 it returns at once, since the
// descriptor is non-blocking. Until this is called, poll keeps reporting the handle as ready.
// Drain before looking for work, or a Wake arriving in between is lost.
void TWakeHandle::Drain()
{
    std::uint64_t value = 0;
    [[maybe_unused]] const auto read = ::read(fHandle.Get(), &value, sizeof(value));
}

// ---------------------------------------------------------------------------------------------
// TTcpConnection

void TTcpConnection::Connect(const QString& iHost, int iPort, int iTimeoutMs, const std::atomic<bool>* iCancel)
{
    // Ends the previous connection first, so a failed attempt leaves the object unconnected.
    Close();
    if (iPort < 0 || iPort > 65535)
        throw ESocketError(u"Port %1 out of range"_s.arg(iPort));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host = (iHost.isEmpty() ? u"127.0.0.1"_s : iHost).toUtf8();
    const QByteArray port = QByteArray::number(iPort);
    if (const int r = ::getaddrinfo(host.constData(), port.constData(), &hints, &found); r != 0)
        throw ESocketError(u"Host %1 not found: %2"_s.arg(iHost, QString::fromLocal8Bit(::gai_strerror(r))));
    int error = 0;
    int fd = -1;
    // Each address gets the full time-out: two silent ones at 10000 ms take up to 20 s. If all
    // fail, the error of the last one is reported.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next)
        fd = ConnectOne(*a, iTimeoutMs, iCancel, error);
    ::freeaddrinfo(found);
    if (fd < 0)
        throw ESocketError(error == ETIMEDOUT ? u"Connect timed out"_s : ErrnoText(error));
    // Small writes go out at once instead of waiting for the acknowledgement of earlier ones.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // The descriptor is published only now that it is connected. Left-over input and a pending
    // skip belong to the old connection. The reading methods use both without this lock, so no
    // reader may run during Connect.
    std::lock_guard lock(fMutex);
    fFd = fd;
    fInput.clear();
    fSkipToLineEnd = false;
    fDisconnected = false;
}

bool TTcpConnection::Connected()
{
    std::lock_guard lock(fMutex);
    if (fFd < 0 || fDisconnected)
        return false;
    // Zero time-out: only a look at the current state. POLLRDHUP also shows a peer that has closed
    // just its sending side, even while bytes it sent before are still unread.
    pollfd p{fFd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0)
        return errno == EINTR;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void TTcpConnection::Disconnect() noexcept
{
    // The flag makes Acquire refuse new users, and the shutdown wakes those already waiting. The
    // number stays open because they still hold it.
    std::lock_guard lock(fMutex);
    fDisconnected = true;
    if (fFd >= 0)
        ::shutdown(fFd, SHUT_RDWR);
}

void TTcpConnection::Close() noexcept
{
    // Must come before the wait: once the flag is set no user can be added, so the count can only
    // fall.
    Disconnect();
    // Blocked calls end on the shutdown; wait until they have let go of the number.
    while (fUsers.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(fMutex);
    if (fFd >= 0)
        ::close(fFd);
    fFd = -1;
}

// Check and count happen under one lock, so a thread is either counted before Disconnect sets the
// flag or refused after it. Every successful call needs one ReleaseUse, or Close waits forever.
int TTcpConnection::Acquire()
{
    std::lock_guard lock(fMutex);
    if (fFd < 0 || fDisconnected)
        return -1;
    fUsers.fetch_add(1);
    return fFd;
}

void TTcpConnection::ClearInputBuffer()
{
    fInput.clear();
    fSkipToLineEnd = false;
}

bool TTcpConnection::Fill(int iTimeoutMs)
{
    const int fd = Acquire();
    if (fd < 0)
        throw ESocketError(u"Not connected"_s);
    // Gives the use back on every way out, exceptions included.
    struct TRelease {
        TTcpConnection* Self;
        ~TRelease() { Self->ReleaseUse(); }
    } release{this};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(iTimeoutMs, 0));
    while (true) {
        if (fDisconnected)
            throw ESocketError(u"Connection closed"_s);
        // Even a read without limit wakes every 200 ms to check fDisconnected again.
        int slice = 200;
        if (iTimeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            slice = int(std::min<long long>(left, slice));
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, slice);
        if (r < 0 && errno != EINTR)
            throw ESocketError(ErrnoText(errno));
        if (r <= 0)
            continue;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // Zero bytes mean the end of the stream: the peer closed, or Disconnect shut the socket
        // down.
        if (n == 0)
            throw ESocketError(u"Connection closed gracefully"_s);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw ESocketError(ErrnoText(errno));
        }
        fInput.append(buffer, n);
        return true;
    }
}

// Works on fInput first and calls Fill only when no complete line is there, so lines already
// received are still returned after the connection ended. On a time-out the partial line stays in
// fInput for the next call.
QString TTcpConnection::ReadLine(int iTimeoutMs, int iMaxLength)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (true) {
        if (fSkipToLineEnd) {
            const qsizetype lf = fInput.indexOf('\n');
            if (lf >= 0) {
                fInput.remove(0, lf + 1);
                fSkipToLineEnd = false;
            } else {
                // No LF yet, so all of this still belongs to the overlong line; dropping it keeps
                // the buffer small.
                fInput.clear();
            }
        }
        if (!fSkipToLineEnd) {
            const qsizetype lf = fInput.indexOf('\n');
            // One byte more is allowed for a CR. With iMaxLength 5, "hello" CR LF has its LF at 6
            // and passes, while six letters and LF also get here but fail the size check below,
            // their line already removed.
            if (lf >= 0 && lf <= iMaxLength + 1) {
                QByteArray line = fInput.left(lf);
                fInput.remove(0, lf + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                if (line.size() <= iMaxLength) {
                    QString text(line.size(), Qt::Uninitialized);
                    for (qsizetype i = 0; i < line.size(); ++i)
                        text[i] = QLatin1Char(static_cast<unsigned char>(line[i]) > 127 ? '?' : line[i]);
                    return text;
                }
                throw ELineTooLong(u"Line too long"_s);
            }
            // Too long even if the last byte were a CR. The flag makes the next call drop
            // everything up to the LF, so reading resumes at a line start.
            if ((lf < 0 && fInput.size() > iMaxLength + 1) || lf > iMaxLength + 1) {
                fSkipToLineEnd = true;
                throw ELineTooLong(u"Line too long"_s);
            }
        }
        // -1 lets Fill wait without limit. Otherwise it gets only what is left of the deadline, so
        // bytes trickling in do not extend the wait.
        int timeout = -1;
        if (iTimeoutMs > 0) {
            timeout = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            if (timeout <= 0)
                return QString();
        }
        if (!Fill(timeout))
            return QString();
    }
}

QByteArray TTcpConnection::ReadAvailable(int iTimeoutMs)
{
    if (fInput.isEmpty())
        Fill(iTimeoutMs);
    QByteArray result;
    result.swap(fInput);
    return result;
}

void TTcpConnection::Write(const QByteArray& iData) { Write(iData, -1); }

void TTcpConnection::Write(const QByteArray& iData, int iTimeoutMs)
{
    const int fd = Acquire();
    if (fd < 0)
        throw ESocketError(u"Not connected"_s);
    struct TRelease {
        TTcpConnection* Self;
        ~TRelease() { Self->ReleaseUse(); }
    } release{this};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    qsizetype done = 0;
    while (done < iData.size()) {
        // MSG_DONTWAIT turns a full send buffer into EAGAIN, so that the deadline can apply;
        // MSG_NOSIGNAL gives an error instead of SIGPIPE. If 4000 of 10000 bytes are taken, the
        // next round sends the other 6000. After an exception part of the data may already be out.
        const ssize_t n = ::send(fd, iData.constData() + done, std::size_t(iData.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            done += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw ESocketError(ErrnoText(errno));
        // The peer's window is full: wait for room, but not beyond the deadline.
        int wait = -1;
        if (iTimeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                throw ESocketError(u"Send timed out"_s);
            wait = int(left.count());
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, wait) < 0 && errno != EINTR)
            throw ESocketError(ErrnoText(errno));
    }
}

// ---------------------------------------------------------------------------------------------
// Servers

TFileHandle OpenListeningSocket(const QString& iAddress, int iPort, int iType)
{
    if (iPort < 0 || iPort > 65535)
        throw ESocketError(u"Port %1 out of range"_s.arg(iPort));
    addrinfo hints{};
    hints.ai_family = iAddress.isEmpty() ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = iType;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray host = iAddress.toUtf8();
    const QByteArray port = QByteArray::number(iPort);
    const QString where = u"%1:%2"_s.arg(iAddress.isEmpty() ? u"*"_s : iAddress).arg(iPort);
    if (const int r = ::getaddrinfo(iAddress.isEmpty() ? nullptr : host.constData(), port.constData(), &hints, &found);
        r != 0)
        throw ESocketError(u"Cannot listen on %1: %2"_s.arg(where, QString::fromLocal8Bit(::gai_strerror(r))));
    // Only the first address found is used.
    TFileHandle handle(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol));
    int error = errno;
    if (handle.IsValid()) {
        const int one = 1;
        const int zero = 0;
        ::setsockopt(handle.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (found->ai_family == AF_INET6)  // the wildcard serves IPv4 as well
            ::setsockopt(handle.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
        // Datagram sockets are ready after bind; only stream sockets listen.
        if (::bind(handle.Get(), found->ai_addr, found->ai_addrlen) != 0
            || (iType == SOCK_STREAM && ::listen(handle.Get(), SOMAXCONN) != 0)) {
            // Kept before Reset, whose close may change errno.
            error = errno;
            handle.Reset();
        }
    }
    ::freeaddrinfo(found);
    if (!handle.IsValid())
        throw ESocketError(u"Cannot listen on %1: %2"_s.arg(where, ErrnoText(error)));
    return handle;
}

QStringList SplitBindAddresses(const QString& iText)
{
    static const QRegularExpression separator(u"\\s*(,|;)\\s*"_s);
    // Blanks at either end are no part of an address either.
    const QString text = iText.trimmed();
    if (text.isEmpty())
        return {};
    QStringList result;
    // "a ; b,,c" gives a, b and c: the separator takes the blanks around it, and the empty part
    // between the two commas is dropped.
    for (const QString& part : text.split(separator))
        if (!part.isEmpty())
            result.append(part);
    return result;
}

QString PeerAddress(int iFd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(iFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QString();
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof(text));
    else {
        const auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        // An IPv4 client of an IPv6 wildcard socket shows up as a mapped address; its last four
        // bytes, from index 12, are the IPv4 address, printed in the usual dotted form.
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
            ::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof(text));
        else
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
    }
    return QString::fromLatin1(text);
}

// 0 means no room at the moment, so the caller keeps the data and tries again once the socket is
// writable. A smaller count than iSize is normal too; the rest must be sent later.
long SendNonBlocking(int iFd, const char* iData, std::size_t iSize)
{
    while (true) {
        const ssize_t n = ::send(iFd, iData, iSize, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return long(n);
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}
