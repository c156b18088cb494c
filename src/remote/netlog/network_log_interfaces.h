#pragma once
// The network now-playing outputs: each logged event's template, expanded with the logging
// variables, goes to a peer as plain bytes: over its own TCP connection, which is closed after
// the text (peers read until the close), or as one UDP datagram. No terminator is added; a
// template spanning several lines keeps its CR LF between them.
//
// The text is expanded on the "Logging" dispatcher while the event is fresh and sent from the
// output's own worker, one event after the other: a newer title never overtakes an older one,
// and a peer that does not answer holds up only this output, at most the connect and the send
// time-out per event. A failed event leaves one error line in the system log and is not retried;
// the next event tries again from scratch.
#include "logging/nowplaying/sending_log_interface.h"

#include <QtCore/QUuid>

inline constexpr QUuid IID_INetworkLogInterface{0x2736E581, 0x1CC5, 0x4ECE, 0x85, 0xCF, 0xD0, 0x21, 0xE8, 0xA6, 0x58, 0xB7};
inline constexpr QUuid IID_ITCPLogInterface{0xADE49060, 0x7390, 0x4565, 0x96, 0x99, 0xC7, 0x33, 0xBD, 0xD0, 0x6B, 0xC7};
inline constexpr QUuid IID_IUDPLogInterface{0x20215C76, 0x5F09, 0x4F50, 0xAE, 0xE7, 0x31, 0x75, 0x58, 0x90, 0xA6, 0x24};

class INetworkLogInterface : public virtual ILogInterface {
public:
    virtual QString GetHost() = 0;
    virtual void SetHost(const QString& iValue) = 0;
    virtual std::int32_t GetPort() = 0;
    virtual void SetPort(std::int32_t iValue) = 0;
    virtual QString GetTemplate() = 0;
    virtual void SetTemplate(const QString& iValue) = 0;
};

class ITCPLogInterface : public virtual INetworkLogInterface { };
class IUDPLogInterface : public virtual INetworkLogInterface { };

class TBaseNetworkLogInterface : public TSendingLogInterface, public virtual INetworkLogInterface {
    SENDALON_CLASS(TBaseNetworkLogInterface, TSendingLogInterface)
public:
    // How long one event may wait for the peer to accept the connection, and then for the
    // peer to take the bytes.
    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    static constexpr int SEND_TIMEOUT_MS = 5000;

    // Fields "Host", "Port" (0), "Template", "UTF8Encoding" (on; off: the base's "TextEncoding").
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseNetworkLogInterface>& f);

    explicit TBaseNetworkLogInterface(IInstanceData* iInstance);

    QString GetHost() override;
    void SetHost(const QString& iValue) override;
    std::int32_t GetPort() override;
    void SetPort(std::int32_t iValue) override;
    QString GetTemplate() override;
    void SetTemplate(const QString& iValue) override;

protected:
    ~TBaseNetworkLogInterface() override = default;
    // "Description (host:port)", e.g. "UDP (10.0.0.5:5000)".
    QString DoGetCaption() override;
    void PrepareSend(const TInternalLoggingEvent& iEvent) final;

    // Sends the bytes to iHost:iPort on the output's worker; raises with the reason on failure.
    // iCancel turns true when the output goes: a connect still waiting then ends. A plain
    // function, not a member: a job may still run while the output is being destroyed.
    using TSendData = void (*)(const QString& iHost, int iPort, const QByteArray& iData, const std::atomic<bool>* iCancel);
    virtual TSendData Transport() const = 0;

    QString fHost;
    std::int32_t fPort = 0;
    QString fTemplate;
    bool fUTF8Encoding = true;
};

class TTCPLogInterface : public TBaseNetworkLogInterface, public virtual ITCPLogInterface {
    SENDALON_CLASS(TTCPLogInterface, TBaseNetworkLogInterface)
public:
    // Class ID "TCP", description "TCP".
    static void DeclareClass(TClassDecl& c);
    using TBaseNetworkLogInterface::TBaseNetworkLogInterface;

    // Connect, write everything, close.
    static void SendData(const QString& iHost, int iPort, const QByteArray& iData, const std::atomic<bool>* iCancel);

protected:
    TSendData Transport() const override { return &SendData; }
};

class TUDPLogInterface : public TBaseNetworkLogInterface, public virtual IUDPLogInterface {
    SENDALON_CLASS(TUDPLogInterface, TBaseNetworkLogInterface)
public:
    // Class ID "UDP", description "UDP".
    static void DeclareClass(TClassDecl& c);
    using TBaseNetworkLogInterface::TBaseNetworkLogInterface;

    // One datagram.
    static void SendData(const QString& iHost, int iPort, const QByteArray& iData, const std::atomic<bool>* iCancel);

protected:
    TSendData Transport() const override { return &SendData; }
};

class IFactory;
// Both outputs as log interface classes of the factory; start-up adds it as a class provider,
// so an instance makes them from the "logging" configuration.
void RegisterNetworkLogClasses(IFactory* iFactory);
