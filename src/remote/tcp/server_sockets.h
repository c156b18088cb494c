#pragma once
// The listening halves of the text remotes, each one poll loop on a thread of its own: a TCP
// server with its connections (nothing it does waits on a client: writes that a client does
// not take wait in the connection's queue, and a client that lets more than a megabyte pile
// up there is dropped) and a UDP server that hands over each datagram.
//
// Handlers run on the loop's thread, one at a time, and must not wait for long: they hold up
// every connection of the server.
#include "remote/tcp/socket_io.h"
#include "classes/threads/simple_thread.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

// One client connection of the TCP server.
class TTcpServerContext {
public:
    QString PeerIP;
    // The owner's per-connection record.
    std::shared_ptr<void> Data;
    // Not yet trusted (a client that has still to log in): such connections are few and short
    // (see TTcpServerSocket's limits). The owner sets it in OnConnect and clears it. Loop
    // thread only.
    bool Pending = false;

    // Queues the bytes for the client. In the server's handlers, or inside RunLocked: the loop
    // sends from the same buffer under the server's lock.
    void Write(const QByteArray& iData);
    // Asks the loop to close the connection (OnDisconnect follows on the loop's thread); bytes
    // still queued are dropped. Where Write may be called.
    void Disconnect();
    // Takes the next complete line (LF removed, a CR before it too, bytes above 127 as "?").
    // False when no complete line is in. A line over iMaxLength characters is dropped up to
    // its LF, and oTooLong is set once for it.
    bool TakeLine(QString& oLine, bool& oTooLong, int iMaxLength = 16384);
    // Takes every byte received so far, for owners that read no lines. Loop thread only.
    QByteArray TakeInput();

private:
    friend class TTcpServerSocket;
    TFileHandle fSocket;
    QByteArray fInput;
    QByteArray fOutput;
    bool fSkipping = false;
    bool fClosing = false;
    bool fCloseRequested = false;
    std::function<void()> fWake;
    std::chrono::steady_clock::time_point fAccepted;
};

class TTcpServerSocket {
public:
    using THandler = std::function<void(TTcpServerContext& iContext)>;
    TTcpServerSocket() = default;
    ~TTcpServerSocket() { Stop(); }

    // Set before Start.
    THandler OnConnect;
    THandler OnDisconnect;
    // New bytes arrived for the context.
    THandler OnExecute;
    // What the owner should put in the system log (a refused client, a failing accept).
    std::function<void(const QString&)> OnLog;

    // Limits, set before Start. Beyond MaxConnections a new client is closed at once. Beyond
    // MaxPending pending clients the one pending longest is closed, so a crowd of idle
    // strangers cannot keep a legitimate client out; a client still pending after
    // PendingTimeout is closed too.
    int MaxConnections = 1024;
    int MaxPending = 64;
    std::chrono::milliseconds PendingTimeout{30000};

    // Listens on every address of iAddresses (none: every local address) at iPort and starts
    // the loop. ESocketError when a binding fails; nothing listens then.
    void Start(const QStringList& iAddresses, int iPort, const QString& iThreadName);
    // Closes every connection (OnDisconnect for each) and the listeners; waits for the loop.
    void Stop();
    // The bytes to every connected client. Any thread.
    void WriteToAll(const QByteArray& iData);
    // Runs iWork under the server's lock, as the loop runs its handlers: a context the owner
    // learnt in OnConnect is open until its OnDisconnect and may be written to and disconnected
    // there. Any thread (the lock is re-entrant: a handler may call it too).
    void RunLocked(const std::function<void()>& iWork);
    int ConnectionCount();

private:
    void Loop();
    void Close(std::list<TTcpServerContext>::iterator iContext);
    // Accepts what the listener holds; false when accepting failed for want of descriptors or
    // memory (the caller pauses the listeners instead of spinning on them).
    bool Accept(int iListener);
    // Closes pending clients over the limit or past their time; the time until the next one
    // is due (or -1).
    int EnforcePending();

    std::recursive_mutex fMutex;
    std::vector<TFileHandle> fListeners;
    std::list<TTcpServerContext> fContexts;
    std::unique_ptr<TWakeHandle> fWake;
    std::unique_ptr<TSimpleThread> fThread;
    // Listeners not polled until then, after an accept failed for want of resources.
    std::chrono::steady_clock::time_point fListenPause;
    std::chrono::milliseconds fPauseLength{0};
    bool fAcceptFailureLogged = false;  // a failure was logged and recovery not yet
    std::chrono::steady_clock::time_point fLastAcceptFailureLog;
};

class TUdpServerSocket {
public:
    // The datagram, at most 8192 bytes of it.
    using THandler = std::function<void(const QByteArray& iData)>;
    TUdpServerSocket() = default;
    ~TUdpServerSocket() { Stop(); }

    THandler OnRead;

    void Start(const QStringList& iAddresses, int iPort, const QString& iThreadName);
    void Stop();

private:
    void Loop();

    std::vector<TFileHandle> fSockets;
    std::unique_ptr<TWakeHandle> fWake;
    std::unique_ptr<TSimpleThread> fThread;
};
