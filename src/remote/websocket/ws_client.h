#pragma once
// The client end of one WebSocket connection (ws:// on a Qt TCP socket, wss:// over Qt's TLS),
// run by its owner's thread: Connect makes the connection and the opening handshake, and
// RunWhileOpen serves it (reads, answers pings, sends its own keep-alive pings and what other
// threads queued) until it ends. The frames are the web server's own RFC 6455 reader and writer
// (webserver/websocket), here masking what it sends as a client must.
//
// Connect, RunWhileOpen and Close run on the owner's thread only; the events fire there, from
// inside RunWhileOpen (or Close). IsOpen, SendText, SendBinary and Abort may be called from any
// thread; sends never wait for the network.
#include "classes/system/exception.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QTcpSocket;
class TSimpleWSConnection;
class TThreadPoster;

// A failed attempt to connect, with the reason.
SENDALON_EXCEPTION(EWebSocketError, Exception);

enum class TWSMessageType { mtText, mtBinary, mtClose };

// How the last connection ended, logged by its ordinal number. The peer's close code itself is
// not read: every orderly close counts as a normal closure.
enum class TWSCloseStatus {
    csNormalClosure,    // a close frame, or this side closed
    csProtocolError,    // the peer broke the framing; the connection was dropped
    csAbnormalClosure,  // the connection ended without a close frame (peer gone, socket error)
};

class TWebSocketClient {
public:
    TWebSocketClient();
    ~TWebSocketClient();
    TWebSocketClient(const TWebSocketClient&) = delete;
    TWebSocketClient& operator=(const TWebSocketClient&) = delete;

    // Milliseconds for the TCP (and TLS) connection and the handshake together.
    void SetConnectTimeout(int iValue) { fConnectTimeout = iValue; }
    // Milliseconds between keep-alive pings while open; 0: none.
    void SetHeartBeatInterval(int iValue) { fHeartBeatInterval = iValue; }

    // Owner's thread. Connects to a ws:// or wss:// URL; EWebSocketError with the reason when
    // the connection or the handshake fails, times out or is aborted. An open connection is
    // closed first.
    void Connect(const QString& iURL);
    // Owner's thread. Serves the open connection; returns when it has ended (OnAfterDisconnect
    // has fired) or Abort was called (it stays open then).
    void RunWhileOpen();
    // Owner's thread. Sends a close frame when open, drops the connection (OnAfterDisconnect
    // fires when it was open) and frees the socket. Never throws.
    void Close() noexcept;

    // Any thread. Ends a running Connect or RunWhileOpen at once, and every later one until
    // ClearAbort.
    void Abort();
    void ClearAbort() { fAborted = false; }

    // Any thread.
    bool IsOpen() const { return fOpen.load(); }
    // One message, queued for the owner's thread; false when no connection is open.
    bool SendText(const QString& iText);
    bool SendBinary(const QByteArray& iData);
    TWSCloseStatus GetCloseStatus() const { return fCloseStatus.load(); }

    // Owner's thread. A complete data message (the reader joins fragments; a message over its
    // limit is dropped), so iEndOfMessage is always true here.
    std::function<void(const QByteArray& iData, TWSMessageType iType, bool iEndOfMessage)> OnMessage;
    // Owner's thread, once per connection that was open, after it has ended.
    std::function<void()> OnAfterDisconnect;

private:
    bool Send(std::uint8_t iOpcode, const QByteArray& iPayload);
    // Runs iWork on the owner's thread when it next serves events; dropped once the socket is
    // gone. Any thread.
    void Post(std::function<void()> iWork);
    // Owner's thread: the connection has ended; fires OnAfterDisconnect once.
    void Ended(TWSCloseStatus iStatus);
    // Owner's thread: hands the received bytes to the frame reader.
    void ReadAvailable();
    void FreeSocket() noexcept;

    std::atomic<int> fConnectTimeout{10000};
    std::atomic<int> fHeartBeatInterval{30000};
    std::atomic<bool> fAborted{false};
    std::atomic<bool> fOpen{false};
    std::atomic<TWSCloseStatus> fCloseStatus{TWSCloseStatus::csNormalClosure};

    // Guards fConnection for the threads that send; taken before fPostLock.
    std::mutex fLock;
    // Guards fContext for the threads that post.
    std::mutex fPostLock;
    // Lives on the owner's thread while a socket exists: posted work and Abort reach it there.
    TThreadPoster* fContext = nullptr;
    // Quits the event loop that is running, if any (owner's thread sets it).
    std::function<void()> fQuit;
    std::unique_ptr<QTcpSocket> fSocket;
    std::unique_ptr<TSimpleWSConnection> fConnection;
    QByteArray fReadBuffer;
};
