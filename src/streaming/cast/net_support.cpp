/*
 * Carries TCP traffic with time limits and provides the small text encodings that HTTP requests
 * need. TTcpStream holds one socket plus fPending, the bytes received beyond the end of a head:
 * ReadHead fills it, and Read hands those bytes out before it turns to the socket again. HttpGet
 * runs a whole exchange through one stream: Connect, WriteAll, ReadHead, then the body until the
 * peer closes. Connect and ReadHead throw ENetError on failure, while WriteAll and Read report it
 * by their return value.
 */
#include "streaming/cast/net_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
QString Reason() { return QString::fromLocal8Bit(std::strerror(errno)); }
}  // namespace

// Tries the addresses of the host in turn. The time limit holds for each attempt, not for the
// whole: three silent addresses at 5000 ms take 15 seconds, with the name lookup on top.
void TTcpStream::Connect(const QString& iHost, int iPort, int iTimeoutMs)
{
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host = StripScheme(iHost).toUtf8();
    const QByteArray port = QByteArray::number(iPort);
    if (const int error = ::getaddrinfo(host.constData(), port.constData(), &hints, &found); error != 0)
        throw ENetError(QStringLiteral("%1:%2: %3").arg(QString::fromUtf8(host)).arg(iPort).arg(QString::fromLocal8Bit(gai_strerror(error))));
    QString lastError = QStringLiteral("no address");
    for (addrinfo* address = found; address; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
        if (fd < 0)
            continue;
        int result = ::connect(fd, address->ai_addr, address->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            result = ::poll(&waiting, 1, iTimeoutMs) == 1 ? 0 : -1;
            if (result != 0)
                errno = ETIMEDOUT;
            // A failed connect makes the socket writable as well, so SO_ERROR has to tell the
            // outcome. It goes into errno, where Reason() picks it up.
            int soError = 0;
            socklen_t length = sizeof(soError);
            if (result == 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError != 0) {
                errno = soError;
                result = -1;
            }
        }
        if (result == 0) {
            // Back to blocking: from here on the socket timeouts limit each send and receive.
            int flags = 0;
            ::ioctl(fd, FIONBIO, &flags);
            fSocket = fd;
            break;
        }
        lastError = Reason();
        ::close(fd);
    }
    ::freeaddrinfo(found);
    if (fSocket < 0)
        throw ENetError(QStringLiteral("%1:%2: %3").arg(QString::fromUtf8(host)).arg(iPort).arg(lastError));
    const int one = 1;
    ::setsockopt(fSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    SetTimeouts(iTimeoutMs, iTimeoutMs);
}

void TTcpStream::SetTimeouts(int iSendMs, int iReceiveMs)
{
    if (fSocket < 0)
        return;
    // 1500 ms becomes 1 second and 500000 microseconds. To the socket, zero means no limit.
    timeval send{iSendMs / 1000, (iSendMs % 1000) * 1000};
    timeval receive{iReceiveMs / 1000, (iReceiveMs % 1000) * 1000};
    ::setsockopt(fSocket, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof(send));
    ::setsockopt(fSocket, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof(receive));
}

// Goes on after a partial send until everything is out, so false can mean that part of the data
// was sent. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which
// by default ends the process.
bool TTcpStream::WriteAll(const char* iData, std::size_t iSize)
{
    while (iSize > 0) {
        if (fSocket < 0)
            return false;
        const ssize_t sent = ::send(fSocket, iData, iSize, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        iData += sent;
        iSize -= std::size_t(sent);
    }
    return true;
}

long TTcpStream::Read(char* oData, std::size_t iSize)
{
    // Returns the leftover bytes alone, perhaps fewer than asked for, rather than wait on the
    // socket for more.
    if (!fPending.isEmpty()) {
        const std::size_t size = std::min<std::size_t>(iSize, std::size_t(fPending.size()));
        std::memcpy(oData, fPending.constData(), size);
        fPending.remove(0, qsizetype(size));
        return long(size);
    }
    for (;;) {
        if (fSocket < 0)
            return -1;
        const ssize_t got = ::recv(fSocket, oData, iSize, 0);
        if (got < 0 && errno == EINTR)
            continue;
        return long(got);
    }
}

// Returns the head with its empty line. If 300 bytes have come and the empty line ends at byte
// 120, those 120 are returned and the other 180 go to fPending. The limit is checked only while no
// end has been found.
QByteArray TTcpStream::ReadHead(std::size_t iLimit)
{
    QByteArray data = TakePending();
    char buffer[2048];
    for (;;) {
        qsizetype end = data.indexOf("\r\n\r\n");
        qsizetype skip = 4;
        if (end < 0) {
            end = data.indexOf("\n\n");
            skip = 2;
        }
        if (end >= 0) {
            fPending = data.mid(end + skip);
            return data.left(end + skip);
        }
        if (std::size_t(data.size()) > iLimit)
            throw ENetError(QStringLiteral("header too long"));
        const long got = Read(buffer, sizeof(buffer));
        if (got == 0) {
            // A peer that answers and closes without the empty line still gave its head.
            if (!data.isEmpty())
                return data;
            throw ENetError(QStringLiteral("connection closed"));
        }
        if (got < 0)
            throw ENetError(errno == EAGAIN || errno == EWOULDBLOCK ? QStringLiteral("no answer in time") : Reason());
        data.append(buffer, got);
    }
}

QByteArray TTcpStream::TakePending() { return std::exchange(fPending, QByteArray()); }

void TTcpStream::Close()
{
    if (fSocket >= 0) {
        ::close(fSocket);
        fSocket = -1;
    }
}

// Unlike Close this keeps the descriptor, and it makes a send or receive blocked in another thread
// return; TStreamServer::Stop counts on that.
void TTcpStream::Shutdown()
{
    if (fSocket >= 0)
        ::shutdown(fSocket, SHUT_RDWR);
}

THttpReply HttpGet(const QString& iHost, int iPort, const QByteArray& iTarget, const QString& iUser,
                   const QString& iPassword, int iTimeoutMs)
{
    TTcpStream stream;
    stream.Connect(iHost, iPort, iTimeoutMs);
    QByteArray request = "GET " + iTarget + " HTTP/1.0\r\nHost: " + StripScheme(iHost).toUtf8() + ":" + QByteArray::number(iPort)
                         + "\r\nUser-Agent: Sendalon\r\n";
    if (!iUser.isEmpty())
        request += "Authorization: " + BasicAuthorization(iUser, iPassword) + "\r\n";
    request += "Connection: close\r\n\r\n";
    const QString where = QStringLiteral("%1:%2").arg(StripScheme(iHost)).arg(iPort);
    if (!stream.WriteAll(request))
        throw ENetError(QStringLiteral("%1: cannot send the request").arg(where));
    THttpReply reply;
    try {
        reply.Head = stream.ReadHead();
    } catch (const ENetError& error) {
        throw ENetError(QStringLiteral("%1: %2").arg(where, error.Message()));
    }
    // The status is the second word of the first line: "HTTP/1.0 200 OK" gives 200, and a word
    // that is no number gives 0.
    const QList<QByteArray> statusLine = reply.Head.left(reply.Head.indexOf('\n')).trimmed().split(' ');
    reply.Status = statusLine.size() > 1 ? statusLine[1].toInt() : 0;
    reply.Body = stream.TakePending();
    char buffer[4096];
    for (;;) {
        const long got = stream.Read(buffer, sizeof(buffer));
        // A read error or timeout ends the body just as a close does, so a reply can be cut short
        // without an exception.
        if (got <= 0)
            break;
        reply.Body.append(buffer, got);
        if (reply.Body.size() > 4 * 1024 * 1024)
            break;
    }
    return reply;
}

QByteArray PercentEncodeToBytes(const QByteArray& iBytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray result;
    for (const char ch : iBytes) {
        // Unsigned, because a negative char would index outside hex: 0xE9 gives "%E9" from hex[14]
        // and hex[9].
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-'
            || byte == '.' || byte == '_' || byte == '~') {
            result += char(byte);
        } else {
            result += '%';
            result += hex[byte >> 4];
            result += hex[byte & 15];
        }
    }
    return result;
}

QByteArray EncodeCharset(const QString& iText, bool iLatin1)
{
    if (!iLatin1)
        return iText.toUtf8();
    QByteArray result;
    result.reserve(iText.size());
    // Latin-1 is the first 256 code points. A character beyond 16 bits is two QChars and so gives
    // two question marks.
    for (const QChar ch : iText)
        result += ch.unicode() < 256 ? char(ch.unicode()) : '?';
    return result;
}

QByteArray BasicAuthorization(const QString& iUser, const QString& iPassword)
{
    return "Basic " + (iUser + QLatin1Char(':') + iPassword).toUtf8().toBase64();
}

QString StripScheme(const QString& iHost)
{
    // The lower-case copy serves the comparison only; the host is returned as it was written.
    const QString lower = iHost.toLower();
    if (lower.startsWith(QStringLiteral("http://")))
        return iHost.mid(7);
    if (lower.startsWith(QStringLiteral("https://")))
        return iHost.mid(8);
    return iHost;
}
