#pragma once
// One outgoing TCP connection kept alive by its own connect thread: once switched on it
// connects, checks the connection every second, reconnects at once after a loss and every
// 5000 ms after a failed attempt, and reports every step through its events and log lines.
// The asynchronous kinds add, while connected, a read thread and a write thread with a queue
// that Write fills without ever blocking on the network.
//
// Events run on the client's threads (state, log, connect, disconnect and exception on the
// connect thread; receive and data on the read thread): owners hand work on or lock their data.
// SetActive(false) waits for the connection to end, so it must not be called from these events.
#include "remote/tcp/socket_io.h"
#include "classes/threads/simple_thread.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

enum class TTCPConnectionState { csDisabled, csConnecting, csConnected, csError };
enum class TTCPLogLevel { llInfo, llWarning, llError };

class TBaseSimpleTCPClient;
using TTCPNotifyEvent = std::function<void(TBaseSimpleTCPClient* iSender)>;
using TTCPLogEvent = std::function<void(TBaseSimpleTCPClient* iSender, TTCPLogLevel iLevel, const QString& iText)>;
using TTCPExceptionEvent = std::function<void(TBaseSimpleTCPClient* iSender, const std::exception& iError)>;
using TTCPDataEvent = std::function<void(TBaseSimpleTCPClient* iSender, const QByteArray& iData)>;

class TBaseSimpleTCPClient {
public:
    TBaseSimpleTCPClient();
    virtual ~TBaseSimpleTCPClient();
    TBaseSimpleTCPClient(const TBaseSimpleTCPClient&) = delete;
    TBaseSimpleTCPClient& operator=(const TBaseSimpleTCPClient&) = delete;

    bool GetActive() const { return fActive.load(); }
    // On: the connect thread starts connecting and returns at once. Off: disconnects and waits
    // until the connect thread is back in csDisabled.
    void SetActive(bool iValue);
    TTCPConnectionState GetState() const { return fState.load(); }

    // Taken at each connection attempt. Any thread.
    void SetHost(const QString& iValue);
    QString GetHost() const;
    void SetPort(int iValue) { fPort = iValue; }
    int GetPort() const { return fPort; }
    void SetConnectTimeout(int iValue) { fConnectTimeout = iValue; }
    int GetConnectTimeout() const { return fConnectTimeout; }
    // Milliseconds a read of the owner may wait; 0: no limit.
    void SetReadTimeout(int iValue) { fReadTimeout = iValue; }
    int GetReadTimeout() const { return fReadTimeout; }
    void SetThreadNamePostfix(const QString& iValue);
    QString GetThreadNamePostfix() const;

    // What owners read from and write to.
    TTcpConnection& Connection() { return fConnection; }

    // Set before the client is switched on.
    TTCPNotifyEvent OnStateChange;
    TTCPNotifyEvent OnNewConnection;
    TTCPNotifyEvent OnDisconnect;
    TTCPLogEvent OnLog;
    TTCPExceptionEvent OnHandleException;

protected:
    // Descendants stop their own threads in their destructor first, then call this.
    void StopConnectThread();

    virtual void DoAfterConnect();
    virtual void DoAfterDisconnect();

    void Log(TTCPLogLevel iLevel, const QString& iText);
    void SetState(TTCPConnectionState iState);
    void HandleException(const std::exception& iError);

    QString ThreadName(const QString& iBase) const;

private:
    void ConnectLoop();
    // One connection from the attempt to its end; false when the client was switched off.
    void ConnectAndSupervise();

    std::atomic<bool> fActive{false};
    std::atomic<TTCPConnectionState> fState{TTCPConnectionState::csDisabled};
    mutable std::mutex fSettingsMutex;
    QString fHost;
    QString fThreadNamePostfix;
    std::atomic<int> fPort{0};
    std::atomic<int> fConnectTimeout{10000};
    std::atomic<int> fReadTimeout{0};
    TTcpConnection fConnection;
    std::atomic<bool> fCancelConnect{false};
    std::unique_ptr<TSimpleThread> fConnectThread;
};

// Adds the read and write threads of a live connection and the write queue.
class TBaseSimpleAsyncTCPClient : public TBaseSimpleTCPClient {
public:
    TBaseSimpleAsyncTCPClient() = default;
    ~TBaseSimpleAsyncTCPClient() override;

    // Queues the bytes for the write thread; never blocks on the network. Bytes written while
    // no connection exists go out right after the next one is made; bytes still queued when a
    // connection ends are dropped.
    void Write(const QByteArray& iData);
    // Waits at most iTimeoutMs until the write thread has handed everything queued so far to
    // the connection; true when it has, or when there is no connection to wait for. For a
    // farewell written just before switching off, which would drop what is still queued.
    bool WaitWritten(int iTimeoutMs);

protected:
    void DoAfterConnect() override;
    void DoAfterDisconnect() override;
    // The body of the read thread.
    virtual void ReadLoop() = 0;
    bool ReadTerminated() const;

private:
    void WriteLoop();

    std::unique_ptr<TSimpleThread> fReadThread;
    std::unique_ptr<TSimpleThread> fWriteThread;
    std::mutex fWriteBufferMutex;
    QByteArray fWriteBuffer;
    // The write thread holds bytes it took from the buffer and has not yet written.
    bool fWriting = false;
    std::condition_variable fWritten;
};

// The owner reads from the connection itself, in OnReceive, on the read thread.
class TSimpleAsyncTCPClient : public TBaseSimpleAsyncTCPClient {
public:
    ~TSimpleAsyncTCPClient() override;
    TTCPNotifyEvent OnReceive;

protected:
    void ReadLoop() override;
};

// The client reads and hands over whatever arrived; OnNoData after a quiet second.
class TSimpleBufferedAsyncTCPClient : public TBaseSimpleAsyncTCPClient {
public:
    ~TSimpleBufferedAsyncTCPClient() override;
    TTCPDataEvent OnData;
    TTCPNotifyEvent OnNoData;

protected:
    void ReadLoop() override;
};
