#include "webserver/http/rest_server.h"
#include "webserver/http/thread_poster.h"

#include "classes/json/json_reader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QEventLoop>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <atomic>
#include <cctype>
#include <deque>
#include <future>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QByteArray ReasonFor(int iStatus)
{
    switch (iStatus) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return iStatus < 400 ? "OK" : "Error";
    }
}

// The reason phrase sent for a status: the handler's own text when it is a plain line of
// visible ASCII (an error message, as "Missing command"), else the usual text. Messages can
// quote request values, and a line break in one would end the status line and let the
// client write headers of its own into the answer.
QByteArray SafeReason(const QByteArray& iReason, int iStatus)
{
    if (iReason.isEmpty() || iReason.size() > 200)
        return ReasonFor(iStatus);
    for (char c : iReason)
        if ((c < 32 && c != '\t') || c >= 127)
            return ReasonFor(iStatus);
    return iReason;
}

// A header value without line breaks or other control characters (each becomes a blank).
QByteArray SafeHeaderValue(QByteArray iValue)
{
    for (char& c : iValue)
        if ((c >= 0 && c < 32 && c != '\t') || c == 127)
            c = ' ';
    return iValue;
}

bool IsToken(const QByteArray& iText)
{
    if (iText.isEmpty())
        return false;
    for (char c : iText)
        if (c <= 32 || c >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c))
            return false;
    return true;
}

QByteArray MediaType(const QByteArray& iContentType)
{
    const qsizetype semicolon = iContentType.indexOf(';');
    return (semicolon < 0 ? iContentType : iContentType.left(semicolon)).trimmed().toLower();
}

QString PercentDecodeParameter(QByteArray iPiece)
{
    iPiece.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(iPiece));
}

}  // namespace

QByteArray THttpRequest::Header(const QByteArray& iName) const
{
    for (const auto& [name, value] : Headers)
        if (name.compare(iName, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// One client connection: reads requests, answers them in order, switches to WebSocket.
class THttpConnection : public QObject {
public:
    THttpConnection(TSimpleRESTServer& iServer, TThreadPoster& iPoster, QTcpSocket* iSocket, bool iTLS,
                    std::function<void(THttpConnection*)> iOnGone)
        : fServer(iServer), fPoster(iPoster), fSocket(iSocket), fOnGone(std::move(iOnGone))
    {
        fSocket->setParent(this);
        // Qt's own buffer would otherwise take everything the peer sends; ours is capped.
        fSocket->setReadBufferSize(64 * 1024);
        fContext = fServer.CreateContext();
        fContext->PeerIP = fSocket->peerAddress().toString();
        if (fContext->PeerIP.startsWith(QLatin1String("::ffff:")))
            fContext->PeerIP = fContext->PeerIP.mid(7);
        fContext->PeerPort = fSocket->peerPort();
        fContext->TLS = iTLS;
        fIdle.setSingleShot(true);
        fIdle.setInterval(fServer.fLimits.IdleTimeoutMs);
        connect(&fIdle, &QTimer::timeout, this, [this] {
            if (!fWS)
                Drop();
        });
        connect(fSocket, &QTcpSocket::readyRead, this, &THttpConnection::OnReadyRead);
        connect(fSocket, &QTcpSocket::bytesWritten, this, &THttpConnection::OnBytesWritten);
        connect(fSocket, &QTcpSocket::disconnected, this, &THttpConnection::Drop);
        if (iTLS) {
            fTLSSocket = static_cast<QSslSocket*>(fSocket);
            // What the peer has taken shows here; bytesWritten only says what was encrypted.
            connect(fTLSSocket, &QSslSocket::encryptedBytesWritten, this, &THttpConnection::OnBytesWritten);
        }
        fIdle.start();
        if (fSocket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &THttpConnection::OnReadyRead, Qt::QueuedConnection);
    }

    ~THttpConnection() override
    {
        ReleaseBody();
        if (fWS) {
            fWSServer->Remove(fWS);
            fWS = nullptr;
        }
    }

    // Closes the connection and lets the worker free it (once).
    void Drop()
    {
        if (fGone)
            return;
        fGone = true;
        fIdle.stop();
        disconnect(fSocket, nullptr, this, nullptr);
        // The connection's place is given back before the peer can see it closed: a client that
        // reconnects at once must not be refused for the connection it has just lost. (The
        // connection itself is freed later, from the event loop.)
        auto onGone = fOnGone;
        onGone(this);
        // Inside a flush the TLS socket still works on its session: closing it there frees the
        // session under the socket's own feet. The flush closes it when it returns.
        if (fFlushing)
            fAbortAfterFlush = true;
        else
            fSocket->abort();
    }

private:
    // Bytes waiting for the peer: on a TLS connection the encrypted ones count too, since
    // the plain buffer empties as soon as its bytes are encrypted.
    std::int64_t Backlog() const
    {
        return std::int64_t(fSocket->bytesToWrite()) + (fTLSSocket ? std::int64_t(fTLSSocket->encryptedBytesToWrite()) : 0);
    }

    enum class TState { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Sending, WebSocket, Closing };

    void OnReadyRead()
    {
        if (fGone)
            return;
        if (Reentered(&THttpConnection::OnReadyRead))
            return;
        // Read only what our caps allow; the rest waits in the kernel (the peer is slowed down).
        const qsizetype room = fState == TState::WebSocket ? 256 * 1024 : fServer.fLimits.MaxHeaderBytes + 64 * 1024;
        if (fBuffer.size() < room)
            fBuffer.append(TSimpleRESTServer::ReadAvailable(*fSocket, room - fBuffer.size()));
        // A head dribbled in byte by byte does not keep the connection alive: it must be
        // complete within the idle time.
        if (fState != TState::Head)
            fIdle.start();
        Process();
    }

    void OnBytesWritten()
    {
        if (fGone)
            return;
        if (Reentered(&THttpConnection::OnBytesWritten))
            return;
        fIdle.start();
        if (fState == TState::Sending)
            ContinueFile();
        else if (fState == TState::WebSocket && fWS)
            fWS->Flush();
        else if (fState == TState::Closing && Backlog() == 0)
            Drop();
        if (!fGone && fState == TState::Head)
            Process();
    }

    void Process()
    {
        while (!fGone) {
            switch (fState) {
            case TState::WebSocket: {
                const auto result = fWS->Feed(fBuffer);
                if (result == TSimpleWSConnection::TReadResult::Open) {
                    if (fSocket->bytesAvailable() > 0 && fBuffer.size() < 256 * 1024) {
                        fBuffer.append(TSimpleRESTServer::ReadAvailable(*fSocket, 256 * 1024 - fBuffer.size()));
                        continue;
                    }
                    return;
                }
                if (result == TSimpleWSConnection::TReadResult::Violation) {
                    // The upgrade request ends as a failed one.
                    if (fServer.fOnLogRequest)
                        fServer.fOnLogRequest(TSimpleRESTServer::AccessLogLine(fRequest, 500, QDateTime::currentDateTime()));
                    if (fServer.fOnLogError)
                        fServer.fOnLogError(QStringLiteral("WebSocket protocol violation: ") + fWS->ViolationText());
                }
                fState = TState::Closing;
                PushOut();
                CloseWhenSent();
                return;
            }
            case TState::Sending:
            case TState::Closing:
                return;
            case TState::Head:
                // A reader that does not take its replies gets no more of them.
                if (Backlog() > fServer.fLimits.MaxWriteBacklog)
                    return;
                if (!ParseHead())
                    return;
                break;
            case TState::Body:
                if (fBuffer.size() < fBodyRemaining) {
                    if (!ReadMore())
                        return;
                    continue;
                }
                fRequest.Body = fBuffer.left(qsizetype(fBodyRemaining));
                fBuffer.remove(0, qsizetype(fBodyRemaining));
                Dispatch();
                break;
            case TState::ChunkSize:
            case TState::Trailer: {
                const qsizetype eol = fBuffer.indexOf("\r\n");
                if (eol < 0) {
                    if (fBuffer.size() > 1024)
                        return Fail(400, "Bad chunk length");
                    if (!ReadMore())
                        return;
                    continue;
                }
                QByteArray line = fBuffer.left(eol);
                fBuffer.remove(0, eol + 2);
                if (fState == TState::Trailer) {
                    fTrailerBytes += line.size() + 2;
                    if (fTrailerBytes > fServer.fLimits.MaxHeaderBytes)
                        return Fail(431, "Trailer too large");
                    if (line.isEmpty())
                        Dispatch();
                    break;
                }
                const qsizetype semicolon = line.indexOf(';');
                if (semicolon >= 0)
                    line.truncate(semicolon);
                line = line.trimmed();
                bool ok = !line.isEmpty() && line.size() <= 15;
                for (char c : line)
                    ok = ok && std::isxdigit(static_cast<unsigned char>(c));
                const std::int64_t size = ok ? line.toLongLong(&ok, 16) : -1;
                if (!ok || size < 0)
                    return Fail(400, "Bad chunk length");
                if (std::int64_t(fRequest.Body.size()) + size > fBodyLimit)
                    return fBodyLimit < fServer.fLimits.MaxBodyBytes ? Fail(401, "Authentication required")
                                                                      : Fail(413, "Request body too large");
                if (!Reserve(size))
                    return Fail(503, "Server busy");
                fBodyRemaining = size;
                fState = size == 0 ? TState::Trailer : TState::ChunkData;
                break;
            }
            case TState::ChunkData: {
                const qsizetype take = qsizetype(std::min<std::int64_t>(fBodyRemaining, fBuffer.size()));
                fRequest.Body.append(fBuffer.left(take));
                fBuffer.remove(0, take);
                fBodyRemaining -= take;
                if (fBodyRemaining > 0) {
                    if (!ReadMore())
                        return;
                    continue;
                }
                fState = TState::ChunkEnd;
                break;
            }
            case TState::ChunkEnd:
                if (fBuffer.size() < 2) {
                    if (!ReadMore())
                        return;
                    continue;
                }
                if (!fBuffer.startsWith("\r\n"))
                    return Fail(400, "Bad chunk length");
                fBuffer.remove(0, 2);
                fState = TState::ChunkSize;
                break;
            }
        }
    }

    // Takes more of what the socket holds; false when there is nothing more now.
    bool ReadMore()
    {
        const std::int64_t want = std::max<std::int64_t>(fBodyRemaining - fBuffer.size(), 4096);
        const QByteArray more = TSimpleRESTServer::ReadAvailable(*fSocket, std::min<std::int64_t>(want, 1024 * 1024));
        if (more.isEmpty())
            return false;
        fBuffer.append(more);
        return true;
    }

    bool ParseHead()
    {
        // Blank lines before a request are tolerated (RFC 9112, 2.2).
        while (fBuffer.startsWith("\r\n"))
            fBuffer.remove(0, 2);
        fRequest = THttpRequest();
        fRequest.PeerIP = fContext->PeerIP;
        fRequest.PeerPort = fContext->PeerPort;
        const qsizetype end = fBuffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (fBuffer.size() > fServer.fLimits.MaxHeaderBytes) {
                Fail(431, "Request header too large");
                return false;
            }
            if (fSocket->bytesAvailable() > 0) {
                fBuffer.append(TSimpleRESTServer::ReadAvailable(*fSocket, fServer.fLimits.MaxHeaderBytes + 4 - fBuffer.size()));
                return true;
            }
            return false;
        }
        if (end > fServer.fLimits.MaxHeaderBytes) {
            Fail(431, "Request header too large");
            return false;
        }
        const QList<QByteArray> lines = fBuffer.left(end).split('\n');
        fBuffer.remove(0, end + 4);
        QByteArray requestLine = lines.first();
        if (requestLine.endsWith('\r'))
            requestLine.chop(1);
        const QList<QByteArray> parts = requestLine.split(' ');
        if (parts.size() != 3 || !IsToken(parts[0]) || parts[1].isEmpty() || !parts[2].startsWith("HTTP/")) {
            Fail(400, "Bad request line");
            return false;
        }
        fRequest.Method = parts[0];
        fRequest.Target = parts[1];
        fRequest.Version = parts[2];
        if (fRequest.Version != "HTTP/1.1" && fRequest.Version != "HTTP/1.0") {
            Fail(505, "HTTP version not supported");
            return false;
        }
        if (lines.size() - 1 > fServer.fLimits.MaxHeaderCount) {
            Fail(431, "Too many header fields");
            return false;
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || !IsToken(line.left(colon))) {
                Fail(400, "Bad header field");
                return false;
            }
            fRequest.Headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        // Only the origin form is served; the path is decoded once, the query kept as sent.
        if (!fRequest.Target.startsWith('/')) {
            Fail(400, "Bad request target");
            return false;
        }
        const qsizetype question = fRequest.Target.indexOf('?');
        const QByteArray path = question < 0 ? fRequest.Target : fRequest.Target.left(question);
        fRequest.Query = question < 0 ? QByteArray() : fRequest.Target.mid(question + 1);
        fRequest.Document = QString::fromUtf8(QByteArray::fromPercentEncoding(path));

        const QByteArray transferEncoding = fRequest.Header("Transfer-Encoding").trimmed().toLower();
        const QByteArray contentLength = fRequest.Header("Content-Length").trimmed();
        if (!transferEncoding.isEmpty() && !contentLength.isEmpty()) {
            Fail(400, "Both Content-Length and Transfer-Encoding");
            return false;
        }
        if (!transferEncoding.isEmpty()) {
            if (transferEncoding != "chunked") {
                Fail(501, "Transfer encoding not supported");
                return false;
            }
            // No length given: the login decides before a byte of the body is taken.
            fBodyLimit = fServer.MayReadLargeBody(*fContext, fRequest) ? fServer.fLimits.MaxBodyBytes
                                                                       : std::min(fServer.fLimits.MaxBodyBytes, fServer.fLimits.MaxAnonymousBodyBytes);
            ExpectContinue();
            fState = TState::ChunkSize;
            fTrailerBytes = 0;
            return true;
        }
        if (!contentLength.isEmpty()) {
            bool ok = true;
            for (char c : contentLength)
                ok = ok && c >= '0' && c <= '9';
            const std::int64_t length = ok && contentLength.size() <= 18 ? contentLength.toLongLong(&ok) : -1;
            if (!ok || length < 0) {
                Fail(400, "Bad Content-Length");
                return false;
            }
            if (length > fServer.fLimits.MaxBodyBytes) {
                Fail(413, "Request body too large");
                return false;
            }
            // Credentials are checked before the body is read or "100 Continue" invites it:
            // an anonymous peer cannot make the server hold large bodies.
            if (length > fServer.fLimits.MaxAnonymousBodyBytes && !fServer.MayReadLargeBody(*fContext, fRequest)) {
                Fail(401, "Authentication required");
                return false;
            }
            if (length > 0 && !Reserve(length)) {
                Fail(503, "Server busy");
                return false;
            }
            if (length > 0) {
                ExpectContinue();
                fBodyRemaining = length;
                fState = TState::Body;
                return true;
            }
        }
        Dispatch();
        return true;
    }

    // Books body bytes against the server's total; what this connection booked is given back
    // when its request has been handled, or when it goes.
    bool Reserve(std::int64_t iBytes)
    {
        if (!fServer.ReserveBodyBytes(iBytes))
            return false;
        fReserved += iBytes;
        return true;
    }
    void ReleaseBody()
    {
        if (fReserved > 0)
            fServer.ReleaseBodyBytes(fReserved);
        fReserved = 0;
    }

    void ExpectContinue()
    {
        if (fRequest.Header("Expect").toLower() == "100-continue" && fRequest.Version == "HTTP/1.1")
            Send("HTTP/1.1 100 Continue\r\n\r\n");
    }

    bool KeepAlive() const
    {
        const QByteArray connection = fRequest.Header("Connection").toLower();
        if (fRequest.Version == "HTTP/1.0")
            return connection.contains("keep-alive");
        return !connection.contains("close");
    }

    // A request the server cannot read: answered, logged, and the connection closed, since
    // where the next request would begin is unknown.
    void Fail(int iStatus, const QByteArray& iText)
    {
        THttpResponse response;
        response.Status = iStatus;
        response.ContentType = QStringLiteral("text/plain");
        response.Body = iText;
        if (fServer.fOnLogRequest)
            fServer.fOnLogRequest(TSimpleRESTServer::AccessLogLine(fRequest, iStatus, QDateTime::currentDateTime()));
        Send(Head(response, response.Body.size(), false) + response.Body);
        fState = TState::Closing;
        CloseWhenSent();
    }

    // Hands bytes to the peer. On a plain connection with nothing queued in Qt's buffer they
    // go straight to the system in one call: no copy into the buffer and no write notifier
    // switched on and off (each switch wakes the thread's event loop, two wake-ups per answer).
    // What the system does not take now (its send buffer is full) waits in Qt's buffer, which
    // the event loop sends as the peer reads and which the backlog cap measures. A TLS
    // connection encrypts through Qt's socket.
    void Send(QByteArrayView iData)
    {
        if (iData.isEmpty())
            return;
        // Qt copies what it keeps: the caller's bytes (a file chunk's reused buffer) may change
        // once this returns.
        if (fTLSSocket || fSocket->bytesToWrite() > 0) {
            fSocket->write(iData.data(), iData.size());
            PushOut();
            return;
        }
        const int descriptor = int(fSocket->socketDescriptor());
        qsizetype sent = 0;
        while (sent < iData.size()) {
            const ssize_t result = ::send(descriptor, iData.data() + sent, std::size_t(iData.size() - sent),
                                          MSG_DONTWAIT | MSG_NOSIGNAL);
            if (result > 0)
                sent += qsizetype(result);
            else if (result < 0 && errno == EINTR)
                continue;
            else
                break;  // full, or failed: Qt's socket meets a failure at its own write and closes
        }
        if (sent < iData.size())
            fSocket->write(iData.data() + sent, iData.size() - sent);
    }

    // Hands what waits in Qt's buffer to the system now. A client that shuts its sending side
    // right after its request (as "nc -N" does) would otherwise lose the answer: once Qt reads
    // the end of the stream it drops the socket with whatever still waits in its own buffer.
    // The system takes no more than the socket's send buffer, so a peer that does not read
    // still meets the backlog cap with the rest.
    void PushOut()
    {
        if (fFlushing || !(fTLSSocket || fSocket->bytesToWrite() > 0))
            return;
        fFlushing = true;
        fSocket->flush();
        fFlushing = false;
        if (fAbortAfterFlush) {
            fAbortAfterFlush = false;
            fSocket->abort();
        }
    }

    // A flush tells of bytes written and read before it returns (a TLS socket does). Handling
    // them there would start the next answer in the middle of this one (a file's head, then
    // another answer, then the file) and could close the socket under the flush; they are
    // handled from the event loop once the flush is over.
    bool Reentered(void (THttpConnection::*iHandler)())
    {
        if (!fFlushing)
            return false;
        QMetaObject::invokeMethod(this, iHandler, Qt::QueuedConnection);
        return true;
    }

    void CloseWhenSent()
    {
        if (Backlog() == 0)
            Drop();
        else
            QTimer::singleShot(5000, this, [this] { Drop(); });
    }

    // The status line and headers of an answer, with the blank line that ends them.
    QByteArray Head(const THttpResponse& iResponse, std::int64_t iLength, bool iKeepAlive) const
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(iResponse.Status) + ' ' +
                          SafeReason(iResponse.Reason, iResponse.Status) + "\r\n";
        head += "Server: " + SafeHeaderValue(fServer.fServerSoftware.toUtf8()) + "\r\n";
        if (!iResponse.ContentType.isEmpty()) {
            QByteArray type = iResponse.ContentType.toUtf8();
            if (!iResponse.CharSet.isEmpty() && !iResponse.ContentType.contains(QLatin1String("charset=")))
                type += "; charset=" + iResponse.CharSet.toUtf8();
            head += "Content-Type: " + SafeHeaderValue(type) + "\r\n";
        }
        bool hasConnection = false;
        for (const auto& [name, value] : iResponse.Headers) {
            if (!IsToken(name))
                continue;
            head += name + ": " + SafeHeaderValue(value) + "\r\n";
            hasConnection = hasConnection || name.compare("Connection", Qt::CaseInsensitive) == 0;
        }
        if (iLength >= 0)
            head += "Content-Length: " + QByteArray::number(iLength) + "\r\n";
        if (!hasConnection)
            head += iKeepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        head += "\r\n";
        return head;
    }

    void Dispatch()
    {
        fState = TState::Head;
        fIdle.start();
        THttpResponse response;
        TSimpleRESTServer::TRequestState state{*fContext, fRequest, response, {}};
        fServer.HandleRequest(state);
        fRequest.Body = QByteArray();
        fBodyLimit = fServer.fLimits.MaxBodyBytes;
        ReleaseBody();
        const bool keepAlive = KeepAlive();
        const bool head = fRequest.Method == "HEAD";
        if (state.UpgradeTo && response.Status == 101) {
            // Held in Qt's buffer until the connection is in its endpoint.
            fSocket->write(Head(response, -1, true));
            StartWebSocket(state.UpgradeTo);
            // Only now: a client that sees the answer finds the connection in its endpoint.
            if (!fGone)
                PushOut();
            return;
        }
        if (!response.FileName.isEmpty()) {
            auto file = std::make_unique<QFile>(response.FileName);
            if (file->open(QIODevice::ReadOnly)) {
                Send(Head(response, file->size(), keepAlive));
                if (!head) {
                    fFile = std::move(file);
                    fFileKeepAlive = keepAlive;
                    fState = TState::Sending;
                    ContinueFile();
                    return;
                }
            } else {
                response.Status = 404;
                response.Reason.clear();
                response.ContentType = QStringLiteral("text/plain");
                response.Body = "The requested resource was not found";
                Send(Head(response, response.Body.size(), keepAlive) + response.Body);
            }
        } else {
            // Head and body in one piece: one call to the system, one packet for a small answer.
            Send(head ? Head(response, response.Body.size(), keepAlive)
                      : Head(response, response.Body.size(), keepAlive) + response.Body);
        }
        if (!keepAlive) {
            fState = TState::Closing;
            CloseWhenSent();
        }
    }

    void ContinueFile()
    {
        // One buffer for the whole file, of exactly its size: a new array per chunk from
        // QFile::read(n) would be grown to twice that, a block the program maps from the system
        // and unmaps again for every chunk.
        constexpr qsizetype cChunk = 64 * 1024;
        while (!fGone && fFile && Backlog() < 256 * 1024) {
            if (fFileChunk.size() != cChunk)
                fFileChunk = QByteArray(cChunk, Qt::Uninitialized);
            const qint64 got = fFile->read(fFileChunk.data(), cChunk);
            if (got <= 0) {
                fFile.reset();
                fFileChunk = QByteArray();
                if (!fFileKeepAlive) {
                    fState = TState::Closing;
                    CloseWhenSent();
                } else {
                    fState = TState::Head;
                    QMetaObject::invokeMethod(this, [this] { Process(); }, Qt::QueuedConnection);
                }
                return;
            }
            Send(QByteArrayView(fFileChunk.constData(), qsizetype(got)));
        }
    }

    void StartWebSocket(TSimpleWSServer* iEndpoint)
    {
        fState = TState::WebSocket;
        fIdle.stop();
        QPointer<THttpConnection> self(this);
        TWSTransport transport;
        transport.Write = [this](const QByteArray& iData) { fSocket->write(iData); };
        transport.Pending = [this] { return Backlog(); };
        // Called by senders while the connection is in its endpoint, hence while the poster
        // (which outlives every connection) exists.
        TThreadPoster* poster = &fPoster;
        transport.RequestFlush = [self, poster] {
            poster->Post([self] {
                if (self && self->fWS)
                    self->fWS->Flush();
            });
        };
        transport.RequestClose = [self, poster] {
            poster->Post([self] {
                if (self)
                    self->Drop();
            });
        };
        fWSServer = iEndpoint;
        fWS = new TSimpleWSConnection(std::move(transport), fContext.get(), fContext->PeerIP, fContext->PeerPort);
        iEndpoint->Add(fWS);
        if (!fBuffer.isEmpty())
            Process();
    }

    TSimpleRESTServer& fServer;
    TThreadPoster& fPoster;
    QTcpSocket* fSocket;
    QSslSocket* fTLSSocket = nullptr;
    std::function<void(THttpConnection*)> fOnGone;
    std::unique_ptr<TBaseRESTContext> fContext;
    QTimer fIdle;
    QByteArray fBuffer;
    TState fState = TState::Head;
    THttpRequest fRequest;
    std::int64_t fBodyRemaining = 0;
    std::int64_t fBodyLimit = fServer.fLimits.MaxBodyBytes;  // of the request being read
    std::int64_t fReserved = 0;                              // booked against the server's total
    int fTrailerBytes = 0;
    std::unique_ptr<QFile> fFile;
    QByteArray fFileChunk;  // the buffer a file is read through while it is sent
    bool fFileKeepAlive = true;
    TSimpleWSConnection* fWS = nullptr;
    TSimpleWSServer* fWSServer = nullptr;
    bool fGone = false;
    bool fFlushing = false;        // inside the socket's flush
    bool fAbortAfterFlush = false; // dropped during it: the socket is closed once it returns
};

namespace {

// A listener that hands out bare socket descriptors, so that a connection can be served on
// another thread than the one that accepted it.
class TDescriptorListener : public QTcpServer {
public:
    std::function<void(qintptr)> OnIncoming;

protected:
    void incomingConnection(qintptr iDescriptor) override { OnIncoming(iDescriptor); }
};

QSslConfiguration TLSConfiguration(const TSimpleRESTServer& iServer, QString& oError)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // SSL 3 and TLS 1.0 and 1.1 have known attacks; nothing older than TLS 1.2 is offered.
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(iServer.fSSLCertificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        oError = QStringLiteral("Cannot read the TLS certificate \"%1\"").arg(iServer.fSSLCertificateFile);
        return config;
    }
    QFile keyFile(iServer.fSSLKeyFile);
    QSslKey key;
    if (keyFile.open(QIODevice::ReadOnly)) {
        const QByteArray pem = keyFile.readAll();
        key = QSslKey(pem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    }
    if (key.isNull()) {
        oError = QStringLiteral("Cannot read the TLS key \"%1\"").arg(iServer.fSSLKeyFile);
        return config;
    }
    config.setLocalCertificate(chain.first());
    config.setPrivateKey(key);
    const QString root = iServer.fSSLRootCertificateFile.isEmpty() ? iServer.fSSLCertificateFile : iServer.fSSLRootCertificateFile;
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(root, QSsl::Pem);
    config.setLocalCertificateChain(chain + authorities.mid(root == iServer.fSSLCertificateFile ? chain.size() : 0));
    config.setCaCertificates(authorities);
    return config;
}

}  // namespace

// One serving thread's state: its connections and the hand-over of work to it. The first
// worker also holds the listeners and deals the accepted connections out to all workers.
class THttpServerWorker : public QObject {
public:
    THttpServerWorker(TSimpleRESTServer& iServer, QSslConfiguration iTLS, std::atomic<int>& ioConnectionCount)
        : fServer(iServer), fTLSConfig(std::move(iTLS)), fConnectionCount(ioConnectionCount)
    {
    }

    QString Listen(const std::vector<THttpServerWorker*>& iWorkers, int& oPort, int& oSSLPort)
    {
        fWorkers = iWorkers;
        const QHostAddress address = fServer.fListenAddress.isEmpty() ? QHostAddress(QHostAddress::Any)
                                                                      : QHostAddress(fServer.fListenAddress);
        const bool plain = fServer.fServerMode != TSimpleRESTServerMode::smHTTPS;
        const bool tls = fServer.fServerMode != TSimpleRESTServerMode::smHTTP;
        if (plain) {
            fPlain = new TDescriptorListener;
            fPlain->setParent(this);
            fPlain->OnIncoming = [this](qintptr d) { Deal(d, false); };
            if (!fPlain->listen(address, quint16(fServer.fPort)))
                return QStringLiteral("Cannot listen on port %1: %2").arg(fServer.fPort).arg(fPlain->errorString());
            oPort = fPlain->serverPort();
        }
        if (tls) {
            fTLS = new TDescriptorListener;
            fTLS->setParent(this);
            fTLS->OnIncoming = [this](qintptr d) { Deal(d, true); };
            if (!fTLS->listen(address, quint16(fServer.fSSLPort)))
                return QStringLiteral("Cannot listen on port %1: %2").arg(fServer.fSSLPort).arg(fTLS->errorString());
            oSSLPort = fTLS->serverPort();
        }
        return {};
    }

    TThreadPoster& Poster() { return fPoster; }

    void Stop()
    {
        delete fPlain;
        delete fTLS;
        fPlain = nullptr;
        fTLS = nullptr;
        fStopping = true;
        // Connections dealt to this thread that it has not taken yet are closed by Adopt.
        fPoster.RunPending();
        const auto connections = fConnections;
        for (THttpConnection* connection : connections)
            connection->Drop();
        qDeleteAll(fDoomed);
        fDoomed.clear();
        // Connections that ended before and wait for the loop to free them go now, while the
        // server and its endpoints still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    // On the listening thread: the next serving worker in turn takes the connection. The
    // listening thread serves none itself: a handler that blocks there would stop every new
    // connection from coming in.
    void Deal(qintptr iDescriptor, bool iTLS)
    {
        const std::size_t serving = fWorkers.size() - 1;
        THttpServerWorker* worker = fWorkers[1 + fNext++ % serving];
        worker->fPoster.Post([worker, iDescriptor, iTLS] { worker->Adopt(iDescriptor, iTLS); });
    }

    void Adopt(qintptr iDescriptor, bool iTLS)
    {
        if (fStopping || fConnectionCount.load() >= fServer.fLimits.MaxConnections) {
            ::close(int(iDescriptor));
            return;
        }
        QTcpSocket* socket = nullptr;
        if (iTLS) {
            auto* tls = new QSslSocket;
            tls->setSslConfiguration(fTLSConfig);
            socket = tls;
        } else {
            socket = new QTcpSocket;
        }
        if (!socket->setSocketDescriptor(iDescriptor)) {
            ::close(int(iDescriptor));
            delete socket;
            return;
        }
        if (iTLS)
            static_cast<QSslSocket*>(socket)->startServerEncryption();
        ++fConnectionCount;
        auto* connection = new THttpConnection(fServer, fPoster, socket, iTLS, [this](THttpConnection* c) {
            fConnections.remove(c);
            --fConnectionCount;
            // Freed from the event loop: the connection may be inside one of its own handlers.
            if (fStopping)
                fDoomed.append(c);
            else
                c->deleteLater();
        });
        fConnections.insert(connection);
    }

    TSimpleRESTServer& fServer;
    QSslConfiguration fTLSConfig;
    std::atomic<int>& fConnectionCount;
    TThreadPoster fPoster;
    TDescriptorListener* fPlain = nullptr;
    TDescriptorListener* fTLS = nullptr;
    std::vector<THttpServerWorker*> fWorkers;
    std::size_t fNext = 0;
    QSet<THttpConnection*> fConnections;
    QList<THttpConnection*> fDoomed;
    bool fStopping = false;
};

TSimpleRESTServer::TSimpleRESTServer() = default;

TSimpleRESTServer::~TSimpleRESTServer()
{
    SetActive(false);
}

void TSimpleRESTServer::SetActive(bool iActive)
{
    if (iActive == fActive)
        return;
    if (iActive) {
        QSslConfiguration tls;
        if (fServerMode != TSimpleRESTServerMode::smHTTP) {
            QString error;
            tls = TLSConfiguration(*this, error);
            if (!error.isEmpty())
                throw Exception(error);
        }
        fConnectionCount = 0;
        // Each thread makes, runs and stops its own worker; starting and joining the threads
        // and the workers' posters are the only hand-overs. The first thread only listens; the
        // serving threads come after it.
        struct TStarted {
            THttpServerWorker* Worker = nullptr;
            QString Error;
            int Port = 0;
            int SSLPort = 0;
        };
        const int count = std::max(1, fThreadCount) + 1;
        std::vector<THttpServerWorker*> workers(std::size_t(count), nullptr);
        for (int index = count - 1; index >= 0; --index) {
            std::promise<TStarted> started;
            auto result = started.get_future();
            const bool listens = index == 0;
            QThread* thread = QThread::create([this, tls, listens, workers, &started] {
                THttpServerWorker worker(*this, tls, fConnectionCount);
                TStarted state;
                state.Worker = &worker;
                if (listens) {
                    std::vector<THttpServerWorker*> all = workers;
                    all[0] = &worker;
                    state.Error = worker.Listen(all, state.Port, state.SSLPort);
                }
                const bool ok = state.Error.isEmpty();
                started.set_value(state);
                if (ok) {
                    QEventLoop loop;
                    loop.exec();
                }
                worker.Stop();
            });
            thread->setObjectName(QStringLiteral("HTTP server %1").arg(index));
            thread->start();
            const TStarted state = result.get();
            workers[std::size_t(index)] = state.Worker;
            // The listening thread goes first when stopping: nothing is dealt out after it.
            fThreads.insert(fThreads.begin(), thread);
            fActive = true;
            if (!state.Error.isEmpty()) {
                SetActive(false);
                throw Exception(state.Error);
            }
            fBoundPort = state.Port;
            fBoundSSLPort = state.SSLPort;
        }
        return;
    }
    for (QThread* thread : fThreads) {
        thread->quit();
        thread->wait();
        delete thread;
    }
    fThreads.clear();
    fActive = false;
    fBoundPort = fBoundSSLPort = 0;
    std::lock_guard lock(fWSLock);
    fWSServersMap.clear();
    fWSServers.clear();
}

QString TSimpleRESTServer::ResolveFileInRoot(const QString& iRoot, const QString& iRelativePath)
{
    const QString root = QFileInfo(iRoot).canonicalFilePath();
    if (root.isEmpty() || iRelativePath.contains(QChar(0)))
        return {};
    // Every link and ".." resolved: what is left must lie below the root.
    const QFileInfo target(QDir(root).filePath(QDir::cleanPath(QStringLiteral("./") + iRelativePath)));
    const QString resolved = target.canonicalFilePath();
    if (resolved.isEmpty() || !QFileInfo(resolved).isFile())
        return {};
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    return resolved.startsWith(prefix) ? resolved : QString();
}

QStringList TSimpleRESTServer::DecodeParameters(const THttpRequest& iRequest)
{
    QByteArray raw;
    if (MediaType(iRequest.Header("Content-Type")) == "application/x-www-form-urlencoded")
        raw = iRequest.Body;
    if (!iRequest.Query.isEmpty())
        raw = raw.isEmpty() ? iRequest.Query : raw + '&' + iRequest.Query;
    QStringList result;
    for (const QByteArray& piece : raw.split('&'))
        if (!piece.isEmpty())
            result.append(PercentDecodeParameter(piece));
    return result;
}

QByteArray TSimpleRESTServer::ReadAvailable(QIODevice& iDevice, std::int64_t iLimit)
{
    const std::int64_t take = std::min<std::int64_t>(iLimit, iDevice.bytesAvailable());
    if (take <= 0)
        return {};
    return iDevice.read(take);
}

QString TSimpleRESTServer::AccessLogLine(const THttpRequest& iRequest, int iStatus, const QDateTime& iLocalTime)
{
    static const char* const cMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int offset = iLocalTime.offsetFromUtc() / 60;
    const int absolute = std::abs(offset);
    const QDate date = iLocalTime.date();
    const QTime time = iLocalTime.time();
    const QByteArray agent = iRequest.Header("User-Agent");
    return QString::asprintf("%s - \"%s\" [%.2d/%s/%d:%.2d:%.2d:%.2d %s%.2d%.2d] \"%s\" %d - \"-\" \"%s\"",
                             iRequest.PeerIP.toUtf8().constData(), "-", date.day(), cMonths[date.month() - 1], date.year(),
                             time.hour(), time.minute(), time.second(), offset < 0 ? "-" : "+", absolute / 60, absolute % 60,
                             iRequest.RequestLine().constData(), iStatus, agent.constData());
}

bool TSimpleRESTServer::ReserveBodyBytes(std::int64_t iBytes)
{
    std::int64_t inUse = fBodyBytes.load();
    do {
        if (inUse + iBytes > fLimits.MaxTotalBodyBytes)
            return false;
    } while (!fBodyBytes.compare_exchange_weak(inUse, inUse + iBytes));
    return true;
}

void TSimpleRESTServer::HandleRequest(TRequestState& ioState)
{
    THttpResponse& response = ioState.Response;
    response.CharSet = QStringLiteral("UTF-8");
    try {
        ioState.Parameters = DecodeParameters(ioState.Request);
        DoHandleRequestUnauthenticated(ioState);
        if (!ioState.Handled)
            DoHandleJSONRequest(ioState, [this](const TSimpleRESTJSONRequest& r, Ref<IPersistentStorage>& o) { DoJSONRequestUnauthenticated(r, o); });
        if (!ioState.Handled)
            DoHandleRawRequest(ioState, [this](const TSimpleRESTRawRequest& r, TSimpleRESTRawResponse& o) { DoRawRequestUnauthenticated(r, o); });
        if (!ioState.Handled)
            DoAuthenticate(ioState);
        if (!ioState.Handled)
            DoHandleRequestAuthenticated(ioState);
        if (!ioState.Handled)
            DoHandleJSONRequest(ioState, [this](const TSimpleRESTJSONRequest& r, Ref<IPersistentStorage>& o) { DoJSONRequestAuthenticated(r, o); });
        if (!ioState.Handled)
            DoHandleRawRequest(ioState, [this](const TSimpleRESTRawRequest& r, TSimpleRESTRawResponse& o) { DoRawRequestAuthenticated(r, o); });
        if (!ioState.Handled)
            throw ERESTException(404, QStringLiteral("Not found"), QStringLiteral("The requested resource was not found"));
    } catch (const ERESTException& e) {
        response = THttpResponse();
        response.Status = e.Code();
        response.Reason = e.Message().toUtf8();
        response.ContentType = QStringLiteral("text/html");
        response.Body = e.Content().toUtf8();
        ioState.UpgradeTo = nullptr;
    } catch (const EJSONParseError& e) {
        // A body that is not JSON is the client's fault, not the server's.
        response = THttpResponse();
        response.Status = 400;
        response.ContentType = QStringLiteral("text/plain");
        response.Body = e.Message().toUtf8();
        ioState.UpgradeTo = nullptr;
    } catch (const std::exception& e) {
        response = THttpResponse();
        response.Status = 500;
        response.ContentType = QStringLiteral("text/plain");
        response.Body = QByteArray(e.what());
        ioState.UpgradeTo = nullptr;
    }
    if (fOnLogRequest)
        fOnLogRequest(AccessLogLine(ioState.Request, response.Status, QDateTime::currentDateTime()));
    if (response.Status == 500 && fOnLogError)
        fOnLogError(QString::fromUtf8(response.Body));
}

void TSimpleRESTServer::DoHandleRequestUnauthenticated(TRequestState& ioState)
{
    if (fOnHandleRequestUnauthenticated)
        fOnHandleRequestUnauthenticated(ioState.Context, ioState.Request, ioState.Response, ioState.Handled);
}

void TSimpleRESTServer::DoHandleRequestAuthenticated(TRequestState& ioState)
{
    if (fOnHandleRequestAuthenticated)
        fOnHandleRequestAuthenticated(ioState.Context, ioState.Request, ioState.Response, ioState.Handled);
}

void TSimpleRESTServer::DoHandleJSONRequest(TRequestState& ioState, const THandleJSONRequestEvent& iHandler)
{
    TSimpleRESTJSONRequest request;
    request.Context = &ioState.Context;
    request.Method = QString::fromLatin1(ioState.Request.Method);
    request.Document = ioState.Request.Document;
    request.Parameters = ioState.Parameters;
    if (MediaType(ioState.Request.Header("Content-Type")) == "application/json")
        request.UploadDocument = JSONUtf8ToPersistentStorage(ioState.Request.Body);
    Ref<IPersistentStorage> reply;
    iHandler(request, reply);
    if (!reply)
        return;
    ioState.Response.Status = 200;
    ioState.Response.ContentType = QStringLiteral("application/json");
    ioState.Response.Body = reply->AsJSon(true, true).toUtf8();
    ioState.Handled = true;
}

void TSimpleRESTServer::DoHandleRawRequest(TRequestState& ioState, const THandleRawRequestEvent& iHandler)
{
    TSimpleRESTRawRequest request;
    request.Context = &ioState.Context;
    request.Method = QString::fromLatin1(ioState.Request.Method);
    request.Document = ioState.Request.Document;
    request.Parameters = ioState.Parameters;
    TSimpleRESTRawResponse raw;
    iHandler(request, raw);
    THttpResponse& response = ioState.Response;
    if (raw.Upgrade) {
        TSimpleWSServer* endpoint = FindOrCreateWSServer(ioState.Request.Document);
        const auto answer = TSimpleWSServer::Handshake(ioState.Request.Header("Sec-WebSocket-Version"),
                                                       ioState.Request.Header("Sec-WebSocket-Key"));
        response.Status = answer.Status;
        response.Reason = answer.Reason;
        response.Headers = answer.Headers;
        response.Body = answer.Body;
        if (!answer.Body.isEmpty())
            response.ContentType = QStringLiteral("text/plain");
        response.CharSet.clear();
        ioState.UpgradeTo = endpoint;
        ioState.Handled = true;
    } else if (raw.SendFile) {
        response.Status = 200;
        response.FileName = raw.Filename;
        response.ContentType = QMimeDatabase().mimeTypeForFile(raw.Filename, QMimeDatabase::MatchExtension).name();
        response.CharSet = QStringLiteral("UTF-8");
        ioState.Handled = true;
    } else if (raw.Handled) {
        response.Status = raw.ResponseNo;
        response.ContentType = raw.ContentType;
        response.Body = raw.Data.toUtf8();
        response.CharSet = raw.CharSet;
        ioState.Handled = true;
    }
}

void TSimpleRESTServer::DoJSONRequestUnauthenticated(const TSimpleRESTJSONRequest& iRequest, Ref<IPersistentStorage>& oResponse)
{
    if (fOnHandleJSONRequestUnauthenticated)
        fOnHandleJSONRequestUnauthenticated(iRequest, oResponse);
}

void TSimpleRESTServer::DoRawRequestUnauthenticated(const TSimpleRESTRawRequest& iRequest, TSimpleRESTRawResponse& oResponse)
{
    if (fOnHandleRawRequestUnauthenticated)
        fOnHandleRawRequestUnauthenticated(iRequest, oResponse);
}

void TSimpleRESTServer::DoJSONRequestAuthenticated(const TSimpleRESTJSONRequest& iRequest, Ref<IPersistentStorage>& oResponse)
{
    if (fOnHandleJSONRequestAuthenticated)
        fOnHandleJSONRequestAuthenticated(iRequest, oResponse);
}

void TSimpleRESTServer::DoRawRequestAuthenticated(const TSimpleRESTRawRequest& iRequest, TSimpleRESTRawResponse& oResponse)
{
    if (fOnHandleRawRequestAuthenticated)
        fOnHandleRawRequestAuthenticated(iRequest, oResponse);
}

TSimpleWSServer* TSimpleRESTServer::FindOrCreateWSServer(const QString& iDocument)
{
    std::lock_guard lock(fWSLock);
    auto found = fWSServers.find(iDocument);
    if (found != fWSServers.end())
        return found->second.get();
    auto endpoint = std::make_unique<TSimpleWSServer>();
    TSimpleWSServer* raw = endpoint.get();
    endpoint->OnNewConnection = [this](TSimpleWSServer* s, TSimpleWSConnection* c) {
        const QString document = WSDocumentOf(s);
        if (!document.isNull() && fOnWSNewConnection)
            fOnWSNewConnection(document, c);
    };
    endpoint->OnConnectionClosed = [this](TSimpleWSServer* s, TSimpleWSConnection* c) {
        const QString document = WSDocumentOf(s);
        if (!document.isNull() && fOnWSConnectionClosed)
            fOnWSConnectionClosed(document, c);
    };
    endpoint->OnTextDataReceived = [this](TSimpleWSServer* s, TSimpleWSConnection* c, const QString& t) {
        const QString document = WSDocumentOf(s);
        if (!document.isNull() && fOnWSTextData)
            fOnWSTextData(document, c, t);
    };
    endpoint->OnBinaryDataReceived = [this](TSimpleWSServer* s, TSimpleWSConnection* c, const QByteArray& d) {
        const QString document = WSDocumentOf(s);
        if (!document.isNull() && fOnWSBinaryData)
            fOnWSBinaryData(document, c, d);
    };
    fWSServersMap[raw] = iDocument;
    fWSServers[iDocument] = std::move(endpoint);
    return raw;
}

QString TSimpleRESTServer::WSDocumentOf(TSimpleWSServer* iServer)
{
    std::lock_guard lock(fWSLock);
    auto found = fWSServersMap.find(iServer);
    return found == fWSServersMap.end() ? QString() : found->second;
}

TSimpleWSServer* TSimpleRESTServer::GetWSServer(const QString& iDocument)
{
    std::lock_guard lock(fWSLock);
    auto found = fWSServers.find(iDocument);
    if (found == fWSServers.end())
        throw Exception(QStringLiteral("Unknown WebSocket endpoint: ") + iDocument);
    return found->second.get();
}

void TSimpleRESTServer::WSBroadcastText(const QString& iDocument, const QString& iData)
{
    std::lock_guard lock(fWSLock);
    auto found = fWSServers.find(iDocument);
    if (found != fWSServers.end())
        found->second->Broadcast(TSimpleWSPacket::NewText(iData));
}

void TSimpleRESTServer::WSBroadcastExceptText(const QString& iDocument, TSimpleWSConnection* iConnection, const QString& iData)
{
    std::lock_guard lock(fWSLock);
    auto found = fWSServers.find(iDocument);
    if (found != fWSServers.end())
        found->second->Broadcast(TSimpleWSPacket::NewText(iData), iConnection);
}

void TSimpleRESTServer::WSSendText(const QString& iDocument, TSimpleWSConnection* iConnection, const QString& iData)
{
    // Under the lock, as the broadcasts: switching off frees the endpoints, and a script or
    // timer thread may be sending at that moment.
    std::lock_guard lock(fWSLock);
    auto found = fWSServers.find(iDocument);
    if (found == fWSServers.end())
        throw Exception(QStringLiteral("Unknown WebSocket endpoint: ") + iDocument);
    found->second->SendTo(iConnection, TSimpleWSPacket::NewText(iData));
}

void TSimpleRESTServer::WSCloseConnection(const QString& iDocument, TSimpleWSConnection* iConnection)
{
    std::lock_guard lock(fWSLock);
    auto found = fWSServers.find(iDocument);
    if (found != fWSServers.end())
        found->second->Disconnect(iConnection);
}
