#pragma once
// The Ember+ provider remote: makes the program an Ember+ provider on a TCP port. At switch-on
// it publishes the parameters of the instance's logic engine as a Glow tree (an ID such as
// "State/On Air" is node "State" with parameter "On Air"), pushes every value the engine sets
// to the consumers that have browsed the parameter, and hands the values consumers write to
// the engine's owners as update requests, unless it is read-only. Parameters declared after
// switch-on are published at the next switch-on.
//
// Nobody logs in to an Ember+ provider, so without a configured bind address it listens on
// 127.0.0.1 only; a configured address opens it to whoever reaches that address.
//
// Threads: the server's one poll loop hands received bytes to the provider engine; it never
// waits and never takes the remote's lock. Silences are checked once a second by a ticker on
// the remote's queue, and the engine's set messages arrive there too; both run under the
// server's lock (RunLocked) before the engine's, the order the loop takes them in, and write
// to the connections with TTcpServerContext::Write.
#include "platform/emberplus/provider/ember_plus_provider.h"
#include "remote/tcp/text_remotes.h"

#include "classes/model/logic_engine_intf.h"

#include <QtCore/QSet>

#include <atomic>
#include <memory>
#include <mutex>

inline constexpr QUuid IID_IEmberPlusProviderRemote{0x354FA1F8, 0x8477, 0x4BC5, 0x85, 0xA9, 0x8C, 0xDF, 0x6A, 0x30, 0xA1, 0x5E};

class IEmberPlusProviderRemote : public virtual IRemote {};

// Logic-engine values to Glow and back, as the remote converts them.
TGlowTreeValue EmberValueFromLogic(const TParameterValue& iValue);
// iFactor divides integers (1: as they are); none reads as false, a trigger as true, octets as
// upper-case hexadecimal bytes separated by blanks.
TParameterValue LogicValueFromEmber(const TGlowTreeValue& iValue, int32_t iFactor);

class TEmberPlusProviderRemote : public TBaseTCPServerRemote, public virtual IEmberPlusProviderRemote {
    SENDALON_CLASS(TEmberPlusProviderRemote, TBaseTCPServerRemote)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TEmberPlusProviderRemote>& f);
    explicit TEmberPlusProviderRemote(IInstanceData* iInstance);

    bool GetReadOnly() { return ReadField(fReadOnly); }
    void SetReadOnly(bool iValue) { WriteFieldDefault(fReadOnly, iValue); }

    // The engine while the remote is on (tests put their clock in); null while it is off.
    std::shared_ptr<TEmberPlusProvider> Provider();

protected:
    ~TEmberPlusProviderRemote() override;

    // The configured addresses; none: 127.0.0.1 only.
    QStringList ListenAddresses() override;
    void DoTurnOn() override;
    void DoTurnOff() override;
    void DoConnect(TTcpServerContext& iContext) override;
    void DoDisconnect(TTcpServerContext& iContext) override;
    void DoExecute(TTcpServerContext& iContext) override;
    void HandleMessage(const TMessageRec& iMessage) override;
    void DoTicker(const QString& iName) override;

    bool fReadOnly = false;

private:
    void Publish(TEmberPlusProvider& ioProvider, ILogicEngine& iEngine);
    void ClientSendBytes(TEmberClientHandle iHandle, const QByteArray& iData);
    void ClientTimeout(TEmberClientHandle iHandle);
    void ParameterValueReceived(TGlowTreeParameter* iParameter, const TGlowTreeValue& iValue);
    void Log(TLogCategory iCategory, const QString& iText);

    std::mutex fProviderMutex;
    std::shared_ptr<TEmberPlusProvider> fProvider;
    // What the server's thread reads, set at switch-on before the server starts.
    Ref<ILogicEngine> fLogicEngine;
    std::atomic<bool> fWorkingReadOnly{false};
    QString fCaption;
    // Set messages of parameters not published, each logged once (the remote's queue only).
    QSet<QString> fUnpublishedLogged;
    // Left out at switch-on: write-only ones of a read-only remote, and IDs the tree cannot hold.
    QSet<QString> fNotPublished;
};
