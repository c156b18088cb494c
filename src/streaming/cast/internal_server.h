#pragma once
// The built-in streaming server: listeners connect over HTTP and receive the encoded stream of
// the connection directly, without an outside server. Each listener has a bounded buffer; one
// that does not keep up is let go rather than holding up the others or the encoder. New
// listeners get a short burst of the most recent data, so that a player starts at once. The
// number of listeners is limited (MaxListeners); those above it are answered "503". A thread is
// spent on a listener only once its whole request head has come (within ten seconds); until
// then it costs a socket, and only the 64 newest such clients are kept.
#include "streaming/connection/bassenc_connection.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class TStreamEncoderProcess;

class TStreamServer {
public:
    struct TOptions {
        int Port = 8000;
        // Empty: every local interface; else the one address (or name of this machine) to listen
        // on, the connection's "Local IP" (Hostname).
        QString Address;
        int MaxListeners = 500;
        std::size_t ListenerBufferBytes = 40000;
        std::size_t BurstBytes = 4000;
        QByteArray ContentType = "audio/mpeg";
    };

    explicit TStreamServer(TOptions iOptions);
    ~TStreamServer();
    TStreamServer(const TStreamServer&) = delete;
    TStreamServer& operator=(const TStreamServer&) = delete;

    // Listens; ENetError "Cannot serve on port %d: %s" ("... port %d of %s: %s" with an address,
    // for instance one that is not this machine's).
    void Start();
    void Stop();
    // New encoded data for every listener. The encoder's reader thread.
    void Distribute(const char* iData, std::size_t iSize);
    int ListenerCount() const noexcept { return fListenerCount.load(std::memory_order_relaxed); }
    // Listeners refused by the limit, and listeners let go because they fell behind.
    std::int64_t RefusedCount() const noexcept { return fRefused.load(std::memory_order_relaxed); }
    std::int64_t DroppedCount() const noexcept { return fDropped.load(std::memory_order_relaxed); }
    int Port() const noexcept { return fOptions.Port; }

private:
    struct TListener;
    // Accepts clients and collects their request heads (no thread per client until its head
    // is complete and a place is free).
    void AcceptLoop();
    // A client whose head has come: served on a thread of its own, or answered "503".
    void StartServing(int iSocket);
    void ServeListener(const std::shared_ptr<TListener>& iListener);
    void ReapFinished();

    const TOptions fOptions;
    int fSocket = -1;
    std::atomic<bool> fStop{false};
    std::thread fAcceptThread;
    std::mutex fMutex;  // listeners and burst
    std::list<std::shared_ptr<TListener>> fListeners;
    QByteArray fBurst;
    std::atomic<int> fListenerCount{0};
    std::atomic<std::int64_t> fRefused{0};
    std::atomic<std::int64_t> fDropped{0};
};

inline constexpr QUuid IID_IInternalServerEncoderConnection{0x3BAAB939, 0x511E, 0x4AF9, 0xAC, 0x07, 0x3A, 0x38, 0xDA, 0x30, 0x21, 0x5C};

class IInternalServerEncoderConnection : public virtual IBassEncEncoderConnection {};

class TInternalServerEncoderConnection : public TBaseBassEncEncoderConnection, public virtual IInternalServerEncoderConnection {
    SENDALON_CLASS(TInternalServerEncoderConnection, TBaseBassEncEncoderConnection)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TInternalServerEncoderConnection>& f);
    explicit TInternalServerEncoderConnection(IInstanceData* iInstance);

    // Listeners being served now (the connection's own listener count stays at its offset).
    int GetServedListeners();
    double GetEncoderCpuSeconds();

protected:
    ~TInternalServerEncoderConnection() override;
    void BeforeDestruction() override;
    void DoConnect() override;
    void DoDisconnect() override;

    std::int32_t fMaxListeners = 500;

private:
    void StopServing();

    std::unique_ptr<TStreamServer> fServer;
    std::unique_ptr<TStreamEncoderProcess> fProcess;
    std::shared_ptr<TPcmTap> fStreamTap;
};
