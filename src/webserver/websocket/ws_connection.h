#pragma once
// The server side of RFC 6455 on a connection the HTTP server has already accepted: the frame
// reader and writer of one connection, and the endpoint that holds the open connections of one
// document path. Both live on the HTTP server's thread; SendPacket, SendTo, Broadcast and
// Disconnect may be called from any thread and never wait for the network.
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>

struct TSimpleWSPacket {
    std::uint8_t Opcode = 0;  // 0 continuation, 1 text, 2 binary, 8 close, 9 ping, 10 pong
    QByteArray Payload;

    static TSimpleWSPacket Create(std::uint8_t iOpcode) { return {iOpcode, {}}; }
    void Clear() { Payload.clear(); }
    static TSimpleWSPacket NewText(const QString& iText) { return {1, iText.toUtf8()}; }
    static TSimpleWSPacket NewPong(const QByteArray& iPayload) { return {10, iPayload}; }
};

// One frame as it goes on the wire: FIN set, never fragmented; masked with iMask when given.
QByteArray EncodeWSFrame(const TSimpleWSPacket& iPacket, const std::uint8_t* iMask = nullptr);

// The "Sec-WebSocket-Accept" value for a client's key.
QByteArray WSAcceptValue(const QByteArray& iKey);

class TSimpleWSServer;

// What the connection needs of the socket under it. Write and Pending are called on the
// server's thread only; RequestFlush and RequestClose from any thread (they post to it).
struct TWSTransport {
    std::function<void(const QByteArray&)> Write;
    std::function<std::int64_t()> Pending;  // bytes written but not yet taken by the peer
    std::function<void()> RequestFlush;
    std::function<void()> RequestClose;
};

class TSimpleWSConnection {
public:
    // Control frames and read chunks are at most this large.
    static constexpr int cRXBufferSize = 8192;
    // The largest message delivered; a longer one is read and dropped.
    static constexpr std::int64_t cMaxPayloadSize = 1048576;
    // Bytes queued for a peer that does not read: beyond this the connection is closed rather
    // than letting a slow reader grow the server's memory.
    static constexpr std::int64_t cMaxWriteBacklog = 8 * 1048576;

    enum class TReadResult { Open, Closed, Violation };

    TSimpleWSConnection(TWSTransport iTransport, void* iData, QString iIP, std::uint16_t iPort,
                        bool iMasking = false);
    TSimpleWSConnection(const TSimpleWSConnection&) = delete;
    TSimpleWSConnection& operator=(const TSimpleWSConnection&) = delete;

    void* Data() const { return fData; }
    const QString& IP() const { return fIP; }
    std::uint16_t Port() const { return fPort; }

    // Queues a copy of the packet; any thread.
    void SendPacket(const TSimpleWSPacket& iPacket);
    // Closes the TCP connection; any thread.
    void Disconnect();

    // Server thread: consumes what it can of the received bytes (the rest stays in ioBuffer).
    // Closed after a close frame (the close answer is written, queued packets are dropped);
    // Violation when the peer broke the protocol (the caller drops the connection).
    TReadResult Feed(QByteArray& ioBuffer);
    // Server thread: writes pending pong, then queued packets, while the socket keeps up.
    void Flush();
    QString ViolationText() const { return fViolation; }

    std::function<void(TSimpleWSConnection*, const TSimpleWSPacket&)> OnPacketReceived;
    std::function<void(TSimpleWSConnection*, const QString&)> OnTextDataReceived;
    std::function<void(TSimpleWSConnection*, const QByteArray&)> OnBinaryDataReceived;

private:
    void DispatchPacket(const TSimpleWSPacket& iPacket);
    void WriteFrame(const TSimpleWSPacket& iPacket);
    bool Violation(const QString& iText);

    TWSTransport fTransport;
    void* fData;
    QString fIP;
    std::uint16_t fPort;
    bool fMasking;

    // Guards the queue, its size, the pong fields and the closed mark.
    std::mutex fQueueLock;
    std::deque<TSimpleWSPacket> fWriteQueue;
    std::int64_t fQueuedBytes = 0;
    bool fPendingPong = false;
    QByteArray fPendingPongPayload;
    bool fClosed = false;

    // Reader state (server thread).
    bool fInFrame = false;
    bool fFrameFin = false;
    std::uint8_t fFrameOpcode = 0;
    std::uint64_t fFrameRemaining = 0;
    std::uint64_t fFrameOffset = 0;
    std::uint8_t fMask[4] = {0, 0, 0, 0};
    bool fMasked = false;
    bool fMessageOpen = false;
    bool fOverflow = false;
    TSimpleWSPacket fMessage;
    QString fViolation;
};

// One endpoint: the handshake and the set of its open connections.
class TSimpleWSServer {
public:
    TSimpleWSServer() = default;
    ~TSimpleWSServer();
    TSimpleWSServer(const TSimpleWSServer&) = delete;
    TSimpleWSServer& operator=(const TSimpleWSServer&) = delete;

    struct THandshake {
        int Status = 0;
        QByteArray Reason;
        QByteArray Body;
        QList<std::pair<QByteArray, QByteArray>> Headers;
        bool Accepted = false;
    };
    // Checks the handshake headers of an upgrade request and computes the answer.
    static THandshake Handshake(const QByteArray& iVersion, const QByteArray& iKey);

    // A connection whose 101 answer has gone out: routes its events here and enters it in
    // the set. Remove reports it closed, takes it out and frees it.
    void Add(TSimpleWSConnection* iConnection);
    void Remove(TSimpleWSConnection* iConnection);

    void SendTo(TSimpleWSConnection* iConnection, const TSimpleWSPacket& iPacket);
    void Broadcast(const TSimpleWSPacket& iPacket, TSimpleWSConnection* iExceptTo = nullptr);
    void DisconnectAll();
    // Disconnects the connection when it is still one of this endpoint's.
    void Disconnect(TSimpleWSConnection* iConnection);
    bool Contains(TSimpleWSConnection* iConnection);
    int Count();

    std::function<void(TSimpleWSServer*, TSimpleWSConnection*)> OnNewConnection;
    std::function<void(TSimpleWSServer*, TSimpleWSConnection*)> OnConnectionClosed;
    std::function<void(TSimpleWSServer*, TSimpleWSConnection*, const TSimpleWSPacket&)> OnPacketReceived;
    std::function<void(TSimpleWSServer*, TSimpleWSConnection*, const QString&)> OnTextDataReceived;
    std::function<void(TSimpleWSServer*, TSimpleWSConnection*, const QByteArray&)> OnBinaryDataReceived;

private:
    std::mutex fLock;
    std::set<TSimpleWSConnection*> fConnections;
};
