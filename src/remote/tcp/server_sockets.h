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

    // Queues the bytes for the client. Any thread.
    void Write(const QByteArray& iData);
    // Takes the next complete line (LF removed, a CR before it too, bytes above 127 as "?").
    // False when no complete line is in. A line over iMaxLength characters is dropped up to
    // its LF, and oTooLong is set once for it.
    bool TakeLine(QString& oLine, bool& oTooLong, int iMaxLength = 16384);

private:
    friend class TTcpServerSocket;
    TFileHandle fSocket;
    QByteArray fInput;
    QByteArray fOutput;
    bool fSkipping = false;
    bool fClosing = false;
    std::function<void()> fWake;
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

    // Listens on every address of iAddresses (none: every local address) at iPort and starts
    // the loop. ESocketError when a binding fails; nothing listens then.
    void Start(const QStringList& iAddresses, int iPort, const QString& iThreadName);
    // Closes every connection (OnDisconnect for each) and the listeners; waits for the loop.
    void Stop();
    // The bytes to every connected client. Any thread.
    void WriteToAll(const QByteArray& iData);
    int ConnectionCount();

private:
    void Loop();
    void Close(std::list<TTcpServerContext>::iterator iContext);

    std::recursive_mutex fMutex;
    std::vector<TFileHandle> fListeners;
    std::list<TTcpServerContext> fContexts;
    std::unique_ptr<TWakeHandle> fWake;
    std::unique_ptr<TSimpleThread> fThread;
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
