#pragma once
// The generic text remotes: a TCP server that accepts clients (with an optional password
// exchange, "AUTH <password>" answered "AUTH OK" or "AUTH REQUIRED", and an optional command
// prefix), a TCP client that executes what its peer sends, and a UDP server that executes each
// datagram. None answers a command.
//
// Every text goes to the remote controller as coming from its remote, so a SLEEP in it delays
// only the rest of that remote's texts and never a thread that serves anyone else (the socket
// loops included).
#include "remote/tcp/network_client_remote.h"
#include "app/auth/login_throttle.h"
#include "remote/tcp/server_sockets.h"

inline constexpr QUuid IID_IBaseTCPServerRemote{0x51A7E3C9, 0x2B40, 0x4D18, 0x8F, 0x6A, 0x93, 0x0C, 0x5E, 0x27, 0xB1, 0xD4};
inline constexpr QUuid IID_ITCPServerRemote{0xC63F2084, 0x7E19, 0x45AB, 0x9D, 0x50, 0x1B, 0x8E, 0x44, 0xA6, 0x0F, 0x73};
inline constexpr QUuid IID_ITCPClientRemote{0x7B0D95E4, 0x3A6C, 0x4E21, 0xA8, 0x3F, 0xC2, 0x59, 0x10, 0x6D, 0x8E, 0x05};
inline constexpr QUuid IID_IUDPServerRemote{0x0E4C8B17, 0x9D25, 0x4F6A, 0xB3, 0x78, 0x56, 0xE1, 0x2A, 0x9F, 0x40, 0xCB};

class IBaseTCPServerRemote : public virtual IRemote {};

class ITCPServerRemote : public virtual IBaseTCPServerRemote {
public:
    // To every connected client, authenticated or not.
    virtual void SendString(const QByteArray& iData) = 0;
    // The line and CR LF in 7-bit ASCII (other characters as "?").
    virtual void WriteLine(const QString& iLine) = 0;
};

class ITCPClientRemote : public virtual ITCPRemote {};
class IUDPServerRemote : public virtual IRemote {};

class TBaseTCPServerRemote : public TBaseRemote, public virtual IBaseTCPServerRemote {
    SENDALON_CLASS(TBaseTCPServerRemote, TBaseRemote)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseTCPServerRemote>& f);
    explicit TBaseTCPServerRemote(IInstanceData* iInstance);

    int GetPort() { return ReadField(fPort); }
    void SetPort(int iValue) { WriteFieldDefault(fPort, std::int32_t(iValue)); }
    QString GetBindIP() { return ReadField(fBindIP); }
    void SetBindIP(const QString& iValue) { WriteFieldDefault(fBindIP, iValue); }

protected:
    ~TBaseTCPServerRemote() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void DoTurnOn() override;
    void DoTurnOff() override;

    // The addresses to listen on at switch-on (none: every local address); the bind list here.
    virtual QStringList ListenAddresses();
    // On the server's thread; they must not take the remote's lock (see server_sockets.h).
    virtual void DoConnect(TTcpServerContext&) {}
    virtual void DoDisconnect(TTcpServerContext&) {}
    virtual void DoExecute(TTcpServerContext&) {}

    std::int32_t fPort = 0;
    QString fBindIP;
    TTcpServerSocket fServer;
};

class TTCPServerRemote : public TBaseTCPServerRemote, public virtual ITCPServerRemote {
    SENDALON_CLASS(TTCPServerRemote, TBaseTCPServerRemote)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TTCPServerRemote>& f);
    explicit TTCPServerRemote(IInstanceData* iInstance);

    QString GetPassword() { return ReadField(fPassword); }
    void SetPassword(const QString& iValue) { WriteFieldDefault(fPassword, iValue); }
    QString GetCommandPrefix() { return ReadField(fCommandPrefix); }
    void SetCommandPrefix(const QString& iValue) { WriteFieldDefault(fCommandPrefix, iValue); }

    void SendString(const QByteArray& iData) override;
    void WriteLine(const QString& iLine) override;

protected:
    ~TTCPServerRemote() override;
    void DoTurnOn() override;
    void DoConnect(TTcpServerContext& iContext) override;
    void DoDisconnect(TTcpServerContext& iContext) override;
    void DoExecute(TTcpServerContext& iContext) override;
    // Without a password: 127.0.0.1 unless addresses are configured (logged either way).
    QStringList ListenAddresses() override;

    QString fPassword;
    QString fCommandPrefix;

private:
    void HandleLine(TTcpServerContext& iContext, const QString& iLine);
    void LogEntry(TLogCategory iCategory, const QString& iText);

    // What new connections take, copied when the server starts (settings changes restart it).
    std::mutex fSnapshotMutex;
    QString fSnapshotPassword;
    QString fSnapshotCommandPrefix;
    // Failed "AUTH" lines slowed per client address.
    TLoginThrottle fThrottle;
};

class TTCPClientRemote : public TBaseAsyncSimpleTCPClientRemote, public virtual ITCPClientRemote {
    SENDALON_CLASS(TTCPClientRemote, TBaseAsyncSimpleTCPClientRemote)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TTCPClientRemote>& f);
    explicit TTCPClientRemote(IInstanceData* iInstance);

    QString GetPassword() { return ReadField(fPassword); }
    void SetPassword(const QString& iValue) { WriteFieldDefault(fPassword, iValue); }
    QString GetCommandPrefix() { return ReadField(fCommandPrefix); }
    void SetCommandPrefix(const QString& iValue) { WriteFieldDefault(fCommandPrefix, iValue); }
    bool GetDummyMode() { return ReadField(fDummyMode); }
    void SetDummyMode(bool iValue) { WriteFieldDefault(fDummyMode, iValue); }

protected:
    ~TTCPClientRemote() override;
    void DoTurnOn() override;
    void DoNewConnection() override;
    void DoReceive() override;

    QString fPassword;
    QString fCommandPrefix;
    bool fDummyMode = false;

private:
    std::mutex fSnapshotMutex;
    QString fSnapshotPassword;
    QString fSnapshotCommandPrefix;
    bool fSnapshotDummyMode = false;
    int fSnapshotReadTimeout = 0;
};

class TBaseUDPServerRemote : public TBaseRemote, public virtual IUDPServerRemote {
    SENDALON_CLASS(TBaseUDPServerRemote, TBaseRemote)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseUDPServerRemote>& f);
    explicit TBaseUDPServerRemote(IInstanceData* iInstance);

    int GetPort() { return ReadField(fPort); }
    void SetPort(int iValue) { WriteFieldDefault(fPort, std::int32_t(iValue)); }
    QString GetBindIP() { return ReadField(fBindIP); }
    void SetBindIP(const QString& iValue) { WriteFieldDefault(fBindIP, iValue); }

protected:
    ~TBaseUDPServerRemote() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void DoTurnOn() override;
    void DoTurnOff() override;
    // On the listener thread.
    virtual void DoUDPRead(const QByteArray& iData) = 0;

    std::int32_t fPort = 9303;
    QString fBindIP;
    TUdpServerSocket fServer;
};

class TUDPServerRemote : public TBaseUDPServerRemote {
    SENDALON_CLASS(TUDPServerRemote, TBaseUDPServerRemote)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseUDPServerRemote::TBaseUDPServerRemote;

protected:
    ~TUDPServerRemote() override = default;
    void DoUDPRead(const QByteArray& iData) override;
};
