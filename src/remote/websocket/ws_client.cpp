/*
 * Makes and serves the client end of one WebSocket connection with local Qt event loops on the
 * owner's thread. Connect runs the first loop until the handshake is decided, keeps surplus bytes
 * in fReadBuffer and sets up the frame connection; RunWhileOpen then runs the second and feeds
 * that connection until Ended or an abort quits it. Other threads queue frames under fLock and
 * hand work over through fContext under fPostLock. An ending passes through Ended, which reports
 * it once, but the socket and its context stay until Close frees them.
 */
#include "remote/websocket/ws_client.h"
#include "webserver/http/thread_poster.h"

#include "webserver/websocket/ws_connection.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpSocket>

#include <deque>

using namespace Qt::Literals::StringLiterals;

namespace {

// The longest handshake answer taken; a peer that sends more is no WebSocket server.
constexpr qsizetype cMaxHandshakeSize = 16384;

// What is wrong with the server's handshake answer (its head without the blank line), empty
// when it accepts the upgrade for our key.
QString CheckHandshake(const QByteArray& iHead, const QByteArray& iAccept)
{
    // Splitting at the line feed leaves a carriage return on each line, which the trims below take
    // off.
    const QList<QByteArray> lines = iHead.split('\n');
    const QByteArray status = lines.value(0).trimmed();
    const QList<QByteArray> parts = status.split(' ');
    if (parts.size() < 2 || !parts[0].startsWith("HTTP/"))
        return u"No HTTP answer to the handshake"_s;
    if (parts[1] != "101")
        return u"Handshake refused: %1"_s.arg(QString::fromLatin1(status));
    bool upgrade = false;
    bool connection = false;
    QByteArray accept;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        // Header names are compared in lower case because HTTP ignores their case. Connection may
        // carry a list such as "keep-alive, Upgrade", so it is only searched for the word, while
        // Upgrade has to match as a whole.
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "upgrade")
            upgrade = value.toLower() == "websocket";
        else if (name == "connection")
            connection = value.toLower().contains("upgrade");
        else if (name == "sec-websocket-accept")
            accept = value;
    }
    if (!upgrade || !connection)
        return u"Handshake answer without the upgrade to WebSocket"_s;
    // Base64 distinguishes case, so this value is compared exactly; it ties the answer to the key
    // of this very request.
    if (accept != iAccept)
        return u"Handshake answer with a wrong Sec-WebSocket-Accept"_s;
    return {};
}

QByteArray RandomBytes(int iCount)
{
    QByteArray bytes(iCount, '\0');
    // The bound is exclusive, so each byte comes out as 0 to 255.
    for (char& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

}  // namespace

TWebSocketClient::TWebSocketClient() = default;

TWebSocketClient::~TWebSocketClient()
{
    // Fires OnAfterDisconnect if the connection is still open, so whatever the handler refers to
    // must outlive the client.
    Close();
}

void TWebSocketClient::Post(std::function<void()> iWork)
{
    // Held during the call as well, so that FreeSocket cannot delete the context in the middle of
    // it.
    std::lock_guard lock(fPostLock);
    if (fContext)
        fContext->Post(std::move(iWork));
}

void TWebSocketClient::Abort()
{
    fAborted = true;
    // fQuit has no lock, so it is read on the owner's thread alone. When no loop runs it is null,
    // and the flag set above ends the next one.
    Post([this] {
        if (fQuit)
            fQuit();
    });
}

void TWebSocketClient::Connect(const QString& iURL)
{
    // A connection that has ended still holds its socket, context and read buffer; without this,
    // old bytes could be taken for the new handshake answer.
    Close();
    const QUrl url(iURL);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"ws"_s && scheme != u"wss"_s) || url.host().isEmpty())
        throw EWebSocketError(u"Not a WebSocket URL: %1"_s.arg(iURL));
    const bool tls = scheme == u"wss"_s;
    const int port = url.port(tls ? 443 : 80);

    // Made before the socket: it gives this thread the event dispatcher the socket needs.
    QEventLoop loop;
    fSocket = tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    {
        std::lock_guard lock(fPostLock);
        fContext = new TThreadPoster;
    }
    QTcpSocket* socket = fSocket.get();

    // Sixteen random bytes give a key of 24 characters.
    const QByteArray key = RandomBytes(16).toBase64();
    const QByteArray accept = WSAcceptValue(key);
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // QUrl returns an IPv6 host without its brackets; they are needed again to tell its colons
    // from the one before the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    // port() is -1 when the URL names none: a ws URL for host "dev" then connects to port 80 but
    // sends just "Host: dev".
    if (url.port() > 0)
        host += ':' + QByteArray::number(url.port());
    const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: " + host
                               + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key
                               + "\r\nSec-WebSocket-Version: 13\r\n\r\n";

    bool done = false;
    QString failure;
    // The first outcome wins. A socket error is often followed by the disconnected signal, whose
    // general text must not replace the real reason; after a success, done blocks late failures in
    // the same way.
    auto fail = [&](const QString& iReason) {
        if (done)
            return;
        done = true;
        failure = iReason;
        loop.quit();
    };
    auto sendRequest = [&] { socket->write(request); };
    // On a TLS socket, connected comes before the encryption stands, so the request waits for
    // encrypted.
    if (tls)
        QObject::connect(static_cast<QSslSocket*>(socket), &QSslSocket::encrypted, fContext, sendRequest);
    else
        QObject::connect(socket, &QTcpSocket::connected, fContext, sendRequest);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, fContext, [&](QAbstractSocket::SocketError) {
        fail(socket->errorString());
    });
    QObject::connect(socket, &QAbstractSocket::disconnected, fContext,
                     [&] { fail(u"Connection closed during the handshake"_s); });
    QObject::connect(socket, &QIODevice::readyRead, fContext, [&] {
        if (done)
            return;
        // The answer may arrive in pieces, so they are gathered until the blank line shows up.
        fReadBuffer += socket->readAll();
        const qsizetype end = fReadBuffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (fReadBuffer.size() > cMaxHandshakeSize)
                fail(u"Handshake answer too long"_s);
            return;
        }
        const QString problem = CheckHandshake(fReadBuffer.left(end), accept);
        // What follows the head is the first frames.
        fReadBuffer.remove(0, end + 4);
        if (!problem.isEmpty()) {
            fail(problem);
            return;
        }
        done = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, fContext, [&] { fail(u"Timed out"_s); });
    fQuit = [&] { fail(u"Aborted"_s); };
    // After the context exists: an Abort from now on reaches the loop, an earlier one is seen here.
    if (fAborted)
        fail(u"Aborted"_s);
    if (!done) {
        // A setting of 0 or less becomes 1 ms, so it never means waiting without a limit.
        timer.start(std::max(1, fConnectTimeout.load()));
        if (tls)
            static_cast<QSslSocket*>(socket)->connectToHostEncrypted(url.host(), quint16(port));
        else
            socket->connectToHost(url.host(), quint16(port));
        // A failure may be reported from inside the connect call. Quitting a loop that does not
        // run yet has no effect, and with done set not even the timer would end it, so exec must
        // not start.
        if (!done)
            loop.exec();
    }
    // fQuit and the signal handlers refer to locals of this function, so both are detached before
    // it returns or throws.
    fQuit = nullptr;
    timer.stop();
    QObject::disconnect(socket, nullptr, fContext, nullptr);
    // A loop that ended while done is still false was quit from elsewhere and counts as aborted.
    if (!failure.isEmpty() || !done) {
        FreeSocket();
        throw EWebSocketError(failure.isEmpty() ? u"Aborted"_s : failure);
    }

    TWSTransport transport;
    // The plain pointer stays valid because FreeSocket drops the connection before the socket.
    transport.Write = [socket](const QByteArray& iData) { socket->write(iData); };
    transport.Pending = [socket] { return std::int64_t(socket->bytesToWrite()); };
    // The request can come from a sending thread, while the socket belongs to the owner's; the
    // flush is therefore posted there.
    transport.RequestFlush = [this] {
        Post([this] {
            if (fConnection)
                fConnection->Flush();
        });
    };
    transport.RequestClose = [this] {
        Post([this] {
            if (fSocket)
                fSocket->disconnectFromHost();
        });
    };
    auto connection = std::make_unique<TSimpleWSConnection>(std::move(transport), nullptr, url.host(),
                                                            std::uint16_t(port), true);
    connection->OnPacketReceived = [this](TSimpleWSConnection*, const TSimpleWSPacket& iPacket) {
        if (!OnMessage || (iPacket.Opcode != 1 && iPacket.Opcode != 2))
            return;
        try {
            OnMessage(iPacket.Payload, iPacket.Opcode == 1 ? TWSMessageType::mtText : TWSMessageType::mtBinary, true);
        } catch (...) {
            // The owner's handler keeps its own failures; the connection goes on.
        }
    };
    {
        // Send looks at fConnection from other threads under the same lock.
        std::lock_guard lock(fLock);
        fConnection = std::move(connection);
    }
    fCloseStatus = TWSCloseStatus::csNormalClosure;
    // Set last: until then Send refuses, so no thread meets a connection that is half set up.
    fOpen = true;
}

void TWebSocketClient::ReadAvailable()
{
    if (!fSocket || !fConnection || !fOpen)
        return;
    fReadBuffer += fSocket->readAll();
    switch (fConnection->Feed(fReadBuffer)) {
    case TSimpleWSConnection::TReadResult::Open:
        return;
    case TSimpleWSConnection::TReadResult::Closed:
        // The reader has answered the close frame; the answer goes out before the FIN.
        Ended(TWSCloseStatus::csNormalClosure);
        // The disconnected signal this causes calls Ended with csAbnormalClosure, but fOpen is
        // false by then, so the normal status stays.
        if (fSocket)
            fSocket->disconnectFromHost();
        return;
    case TSimpleWSConnection::TReadResult::Violation:
        Ended(TWSCloseStatus::csProtocolError);
        // Unlike disconnectFromHost above, abort throws away what is still waiting to be written.
        if (fSocket)
            fSocket->abort();
        return;
    }
}

void TWebSocketClient::Ended(TWSCloseStatus iStatus)
{
    // A lost connection can raise both errorOccurred and disconnected; the exchange lets only the
    // first of them set the status and fire the event.
    if (!fOpen.exchange(false))
        return;
    fCloseStatus = iStatus;
    if (OnAfterDisconnect) {
        try {
            OnAfterDisconnect();
        } catch (...) {
        }
    }
    // Comes after the handler, so RunWhileOpen returns only once the event has been dealt with.
    if (fQuit)
        fQuit();
}

void TWebSocketClient::RunWhileOpen()
{
    if (!fSocket || !fOpen)
        return;
    QTcpSocket* socket = fSocket.get();
    QEventLoop loop;
    fQuit = [&loop] { loop.quit(); };
    QObject::connect(socket, &QIODevice::readyRead, fContext, [this] { ReadAvailable(); });
    QObject::connect(socket, &QAbstractSocket::disconnected, fContext,
                     [this] { Ended(TWSCloseStatus::csAbnormalClosure); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, fContext, [this](QAbstractSocket::SocketError) {
        Ended(TWSCloseStatus::csAbnormalClosure);
    });
    QTimer heartBeat;
    // The interval is read once here; a change takes effect with the next RunWhileOpen. Opcode 9
    // is a ping.
    if (fHeartBeatInterval > 0) {
        QObject::connect(&heartBeat, &QTimer::timeout, fContext, [this] { Send(9, {}); });
        heartBeat.start(fHeartBeatInterval.load());
    }
    // Frames that came with the handshake answer, or while nothing served the socket.
    ReadAvailable();
    // A disconnect from before the signals were hooked up is not signalled again, so the state is
    // asked for. Reading comes first, so that a close frame already received still counts as a
    // normal closure.
    if (fOpen && socket->state() != QAbstractSocket::ConnectedState)
        Ended(TWSCloseStatus::csAbnormalClosure);
    // Ended may have run above, when there was no running loop to quit; fOpen then keeps exec from
    // waiting for nothing. An Abort after this test still gets in as posted work.
    if (fOpen && !fAborted)
        loop.exec();
    // The function refers to the local loop, which is about to go.
    fQuit = nullptr;
    heartBeat.stop();
    QObject::disconnect(socket, nullptr, fContext, nullptr);
}

bool TWebSocketClient::Send(std::uint8_t iOpcode, const QByteArray& iPayload)
{
    // Keeps the connection alive while the packet is queued, since FreeSocket resets it under this
    // lock.
    std::lock_guard lock(fLock);
    if (!fOpen || !fConnection)
        return false;
    fConnection->SendPacket(TSimpleWSPacket{iOpcode, iPayload});
    return true;
}

bool TWebSocketClient::SendText(const QString& iText)
{
    return Send(1, iText.toUtf8());
}

bool TWebSocketClient::SendBinary(const QByteArray& iData)
{
    return Send(2, iData);
}

void TWebSocketClient::Close() noexcept
{
    if (!fSocket)
        return;
    try {
        if (fOpen && fConnection) {
            // What was queued, then the close frame; flush hands it all to the system without
            // waiting for the peer.
            fConnection->Flush();
            // RFC 6455 wants a fresh, unpredictable mask for each frame a client sends.
            std::uint8_t mask[4];
            for (auto& byte : mask)
                byte = std::uint8_t(QRandomGenerator::global()->bounded(256));
            // Goes straight to the socket, as no event loop will run afterwards to send queued
            // packets.
            fSocket->write(EncodeWSFrame(TSimpleWSPacket::Create(8), mask));
            fSocket->flush();
        }
        Ended(TWSCloseStatus::csNormalClosure);
    } catch (...) {
    }
    // Outside the try, so the socket is freed even if something above threw.
    FreeSocket();
}

void TWebSocketClient::FreeSocket() noexcept
{
    fOpen = false;
    {
        std::lock_guard lock(fLock);
        fConnection.reset();
    }
    {
        std::lock_guard lock(fPostLock);
        // Under the lock, Post finds either a living context or null, never a deleted one.
        delete fContext;
        fContext = nullptr;
    }
    if (fSocket) {
        QObject::disconnect(fSocket.get(), nullptr, nullptr, nullptr);
        fSocket->abort();
        fSocket.reset();
    }
    fReadBuffer.clear();
}
