#pragma once
// The bases of remotes that connect out to a network peer: host and port, then line writing
// over TCP, then a TCP client (simple_tcp_client.h) switched with the remote, its events bound
// to hooks and its log lines written to the system log as "caption: text", and last the two
// ways of receiving: reading lines oneself on the read thread, or getting whatever arrived.
//
// The client's events run on its threads, never on the remote's queue, and while the remote is
// switched off under its own lock the switch waits for those threads: hooks must not take the
// remote's lock. What they need of the settings is copied when the remote is switched on.
#include "remote/base/base_remote.h"
#include "remote/tcp/simple_tcp_client.h"

#include <memory>
#include <mutex>

inline constexpr QUuid IID_INetworkClientRemote{0x8C1E5A2F, 0x40D7, 0x4B63, 0x9E, 0x12, 0x6A, 0x33, 0xF0, 0x7B, 0xC4, 0x58};
inline constexpr QUuid IID_ITCPRemote{0x2D94B7E1, 0x5F08, 0x4A3C, 0xB1, 0x6E, 0x0D, 0x47, 0x8A, 0x21, 0xE5, 0x9C};

// The system-log category of a TCP client's log line.
TLogCategory LogCategoryOf(TTCPLogLevel iLevel);

class INetworkClientRemote : public virtual IRemote {
public:
    virtual QString GetHost() = 0;
    virtual void SetHost(const QString& iValue) = 0;
    virtual int GetPort() = 0;
    virtual void SetPort(int iValue) = 0;
};

class ITCPRemote : public virtual INetworkClientRemote {
public:
    // Raw bytes to the peer.
    virtual void SendString(const QByteArray& iData) = 0;
    // The line in UTF-8 followed by CR LF.
    virtual void WriteLine(const QString& iLine) = 0;
};

class TBaseNetworkClientRemote : public TBaseRemote, public virtual INetworkClientRemote {
    SENDALON_CLASS(TBaseNetworkClientRemote, TBaseRemote)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseNetworkClientRemote>& f);
    explicit TBaseNetworkClientRemote(IInstanceData* iInstance);

    QString GetHost() override { return ReadField(fHost); }
    void SetHost(const QString& iValue) override { WriteFieldDefault(fHost, iValue); }
    int GetPort() override { return ReadField(fPort); }
    void SetPort(int iValue) override { WriteFieldDefault(fPort, std::int32_t(iValue)); }

protected:
    ~TBaseNetworkClientRemote() override;

    QString fHost;
    std::int32_t fPort = 12577;
};

class TBaseTCPRemote : public TBaseNetworkClientRemote, public virtual ITCPRemote {
    SENDALON_CLASS(TBaseTCPRemote, TBaseNetworkClientRemote)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseTCPRemote>& f);
    explicit TBaseTCPRemote(IInstanceData* iInstance);

    void WriteLine(const QString& iLine) override;

protected:
    ~TBaseTCPRemote() override;

    std::int32_t fReadTimeout = 0;
};

class TBaseSimpleTCPClientRemote : public TBaseTCPRemote {
    SENDALON_CLASS(TBaseSimpleTCPClientRemote, TBaseTCPRemote)
public:
    explicit TBaseSimpleTCPClientRemote(IInstanceData* iInstance);

    // Straight to the connection on the caller's thread; ESocketError without one (nothing is
    // queued).
    void SendString(const QByteArray& iData) override;

    TBaseSimpleTCPClient* TCPClient() const { return fTCPClient.get(); }

protected:
    ~TBaseSimpleTCPClientRemote() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;

    void DoTurnOn() override;
    void DoTurnOff() override;

    virtual std::unique_ptr<TBaseSimpleTCPClient> CreateTCPClient() = 0;
    virtual void DoNewConnection() {}
    virtual void DoDisconnect() {}
    virtual void DoStateChange() {}
    virtual void DoLog(TTCPLogLevel iLevel, const QString& iText);
    virtual void DoHandleException(const std::exception& iError);

    QString LogCaption() const;

    std::unique_ptr<TBaseSimpleTCPClient> fTCPClient;

private:
    mutable std::mutex fLogCaptionMutex;
    QString fLogCaption;
};

// Reads itself: DoReceive runs again and again on the read thread while connected.
class TBaseAsyncSimpleTCPClientRemote : public TBaseSimpleTCPClientRemote {
    SENDALON_CLASS(TBaseAsyncSimpleTCPClientRemote, TBaseSimpleTCPClientRemote)
public:
    using TBaseSimpleTCPClientRemote::TBaseSimpleTCPClientRemote;

protected:
    ~TBaseAsyncSimpleTCPClientRemote() override = default;
    std::unique_ptr<TBaseSimpleTCPClient> CreateTCPClient() override;
    virtual void DoReceive() {}
    TSimpleAsyncTCPClient* AsyncClient() const { return static_cast<TSimpleAsyncTCPClient*>(fTCPClient.get()); }
};

// Gets whatever arrived (DoData), or DoNoData after a quiet second.
class TBaseBufferedAsyncSimpleTCPClientRemote : public TBaseSimpleTCPClientRemote {
    SENDALON_CLASS(TBaseBufferedAsyncSimpleTCPClientRemote, TBaseSimpleTCPClientRemote)
public:
    using TBaseSimpleTCPClientRemote::TBaseSimpleTCPClientRemote;

protected:
    ~TBaseBufferedAsyncSimpleTCPClientRemote() override = default;
    std::unique_ptr<TBaseSimpleTCPClient> CreateTCPClient() override;
    virtual void DoData(const QByteArray&) {}
    virtual void DoNoData() {}
};
