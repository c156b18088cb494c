#pragma once
// The bases of remotes that keep a WebSocket connection to a device or service open. The first
// owns the client (ws_client.h) and a connect thread that connects, serves the connection while
// it is open and connects again: 5000 ms after a failed attempt, 1000 ms after a lost connection
// (a peer that accepts and closes at once costs one attempt a second, not a busy loop). The
// second joins the fragments of text messages and hands each complete JSON document to a hook.
//
// Threads: the connect loop, the connection hooks (DoConnected, DoDisconnected) and the client's
// events (DoAfterDisconnect, DoMessage and so DoJSONMessage) all run on the connect thread,
// never on the remote's queue. Switching the remote off happens under its own lock and waits for
// that thread: hooks must not take the remote's lock. What the loop needs of the settings (the
// caption and the URL) is copied when the remote is switched on; a change of them restarts it.
#include "remote/base/base_remote.h"
#include "remote/websocket/ws_client.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class IPersistentStorage;
class TSimpleThread;

inline constexpr QUuid IID_IWebSocketRemote{0x5B7C2E91, 0x3A46, 0x4D8F, 0x9C, 0x21, 0x7E, 0x05, 0xB3, 0x6A, 0xD4, 0x18};

// A remote on a WebSocket connection; no operations of its own.
class IWebSocketRemote : public virtual IRemote {
};

class TBaseWebSocketRemote : public TBaseRemote, public virtual IWebSocketRemote {
    SENDALON_CLASS(TBaseWebSocketRemote, TBaseRemote)
public:
    // Milliseconds before the next attempt after a failed one, and after a lost connection.
    static constexpr std::uint32_t cRetryPause = 5000;
    static constexpr std::uint32_t cReconnectPause = 1000;

    // How the connect thread pauses for the given milliseconds; it must return at once when the
    // thread is told to end (TSimpleThread::CurrentTerminated).
    using TPause = std::function<void(std::uint32_t iMilliseconds)>;

    explicit TBaseWebSocketRemote(IInstanceData* iInstance);

    // The compact JSON text of the value (non-ASCII characters as they are) as one text message.
    // False when no connection is open: nothing is queued for a later one. Any thread.
    bool SendJSON(const IPersistentStorage& iValue);
    bool IsConnected() const;

    // Replaces the pauses of the connect loop (tests count them on a clock of their own); empty
    // restores Pause. Taken at each pause.
    void SetPause(TPause iPause);
    // The pause of the connect thread: waits on the thread's event until the time has passed,
    // returning at once when the thread is told to end.
    static void Pause(std::uint32_t iMilliseconds);

protected:
    ~TBaseWebSocketRemote() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void DoTurnOn() override;
    void DoTurnOff() override;

    // The WebSocket URL (ws:// or wss://) to connect to; read when the remote is switched on.
    virtual QString GetURL() = 0;
    // After a connection has ended: logs "WebSocket: Disconnected, error code N" with the
    // ordinal of the client's close status (0 for a normal closure).
    virtual void DoAfterDisconnect();
    // One data message as the client delivers it.
    virtual void DoMessage(const QByteArray& iData, TWSMessageType iType, bool iEndOfMessage);
    virtual void DoConnected() {}
    virtual void DoDisconnected() {}

    // "caption: text" to the system log. Any thread.
    void LogLine(TLogCategory iCategory, const QString& iText);
    QString LogCaption();
    TWebSocketClient& Client() { return *fClient; }

private:
    void ConnectLoop();
    void DoPause(std::uint32_t iMilliseconds);

    std::unique_ptr<TWebSocketClient> fClient;
    std::unique_ptr<TSimpleThread> fConnectThread;
    // Guards the copies below for the connect thread.
    std::mutex fSettingsLock;
    QString fCaption;
    QString fURL;
    TPause fPause;
};

class TBaseJSONWebSocketRemote : public TBaseWebSocketRemote {
    SENDALON_CLASS(TBaseJSONWebSocketRemote, TBaseWebSocketRemote)
public:
    using TBaseWebSocketRemote::TBaseWebSocketRemote;

protected:
    ~TBaseJSONWebSocketRemote() override = default;
    // Text only: joins the fragments and parses the message as UTF-8 JSON once it is complete.
    // Text that is no JSON is logged and dropped; the next message starts afresh.
    void DoMessage(const QByteArray& iData, TWSMessageType iType, bool iEndOfMessage) override;
    // One complete document; what it throws is dropped.
    virtual void DoJSONMessage(IPersistentStorage& iValue);

private:
    // The bytes of the message so far (connect thread). Joined as bytes and decoded once: a
    // fragment may end inside a UTF-8 sequence.
    QByteArray fBuffer;
};
