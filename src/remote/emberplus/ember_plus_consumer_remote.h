#pragma once
// The Ember+ consumer remote: connects to an Ember+ provider (a console or any Ember+ device)
// over TCP, walks its tree with the consumer engine on every new connection, turns parameter
// changes into command texts by the user's rules, and lets scripts read and write parameters by
// identifier path. It tells its observers of new tree elements (MSG_EMBERPLUS_TREECHANGED) and
// of parameter values (MSG_EMBERPLUS_PARAMETERCHANGED: identifier path, value text).
//
// Threads: received bytes, silences and with them the rules run on the TCP client's receive
// thread inside the consumer's lock; they never take the remote's lock (switching off holds it
// and waits for that thread), so the settings they need are copied at switch-on, and the rules
// live in a list with a lock of its own. The commands are posted through ExecuteCommand and run
// by the remote controller later: a SLEEP in one never stalls the consumer.
#include "platform/emberplus/consumer/ember_plus_consumer.h"
#include "remote/emberplus/ember_plus_command.h"
#include "remote/tcp/network_client_remote.h"

#include <atomic>
#include <memory>
#include <mutex>

inline constexpr QUuid IID_IBaseEmberPlusConsumerRemote{0x86425598, 0x1780, 0x4818, 0xA3, 0xD8, 0x31, 0x9A, 0x9D, 0x5D, 0x0B, 0xB2};
inline constexpr QUuid IID_IEmberPlusConsumerRemote{0x5FFD4248, 0xCAB7, 0x4C59, 0x95, 0x81, 0x55, 0x16, 0x72, 0xF5, 0x66, 0x04};

class IBaseEmberPlusConsumerRemote : public virtual ITCPRemote {
public:
    virtual Ref<IEmberPlusCommandList> GetCommands() = 0;
    // The value text of the parameter at the path (one leading "/" ignored); empty for a node,
    // an unknown path, or while the remote is off.
    virtual QString GetParameterValue(const QString& iIDPath) = 0;
    // Converted to the parameter's type and sent. "Not connected" while the remote is off;
    // "Unknown identifier path: %s", "Not a parameter: %s" and conversion errors otherwise.
    virtual void SetParameterValue(const QString& iIDPath, const QString& iValue) = 0;
};

class IEmberPlusConsumerRemote : public virtual IBaseEmberPlusConsumerRemote {};

class TBaseEmberPlusConsumerRemote : public TBaseBufferedAsyncSimpleTCPClientRemote,
                                     public virtual IBaseEmberPlusConsumerRemote {
    SENDALON_CLASS(TBaseEmberPlusConsumerRemote, TBaseBufferedAsyncSimpleTCPClientRemote)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseEmberPlusConsumerRemote>& f);
    explicit TBaseEmberPlusConsumerRemote(IInstanceData* iInstance);

    Ref<IEmberPlusCommandList> GetCommands() override { return fCommands; }
    QString GetParameterValue(const QString& iIDPath) override;
    void SetParameterValue(const QString& iIDPath, const QString& iValue) override;

    int GetKeepaliveInterval() { return ReadField(fKeepaliveInterval); }
    void SetKeepaliveInterval(int iValue) { WriteFieldDefault(fKeepaliveInterval, std::int32_t(iValue)); }
    bool GetAnsiParameterStrings() { return ReadField(fAnsiParameterStrings); }
    void SetAnsiParameterStrings(bool iValue) { WriteFieldDefault(fAnsiParameterStrings, iValue); }

    // The engine while the remote is on (tests put their clock in); null while it is off.
    std::shared_ptr<TEmberPlusConsumer> Consumer();

protected:
    ~TBaseEmberPlusConsumerRemote() override;

    // The base's keys, then the rules as the sub-section "Command" (Command0_Type, ...).
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void DoTurnOn() override;
    void DoTurnOff() override;
    void DoNewConnection() override;
    void DoData(const QByteArray& iData) override;
    void DoNoData() override;
    // A parameter announced by the device, on the receive thread inside the consumer's lock.
    // Here: first announcements (the tree being learned) do nothing; a later value is told to
    // the observers and, while the remote works, run through the rules.
    virtual void ParameterReceived(TEmberPlusConsumer& iSender, TGlowTreeParameter* iParameter, uint32_t iFields,
                                   bool iIsNew);
    // Whether the remote was enabled and active at its last switch (no lock).
    bool Working() const { return fWorking.load(); }
    void LogError(const QString& iText);

    Ref<IEmberPlusCommandList> fCommands;
    std::int32_t fKeepaliveInterval = 0;
    bool fAnsiParameterStrings = false;

private:
    std::mutex fConsumerMutex;
    std::shared_ptr<TEmberPlusConsumer> fConsumer;
    std::atomic<bool> fWorking{false};
};

class TEmberPlusConsumerRemote : public TBaseEmberPlusConsumerRemote, public virtual IEmberPlusConsumerRemote {
    SENDALON_CLASS(TEmberPlusConsumerRemote, TBaseEmberPlusConsumerRemote)
public:
    static void DeclareClass(TClassDecl& c);
    using TBaseEmberPlusConsumerRemote::TBaseEmberPlusConsumerRemote;

protected:
    ~TEmberPlusConsumerRemote() override = default;
};

// The text encoding of "AnsiParameterStrings": the ANSI code page of the system's files
// (Windows-1252, which Latin-1 stands for in the converter) or UTF-8.
QStringConverter::Encoding EmberPlusStringEncoding(bool iAnsi);
