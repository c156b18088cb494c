#pragma once
// The remotes of WheatNet-IP equipment, both TCP clients of the device: a mixer runs a
// configured command when the ON or CUE switch of one of its inputs (1..64) changes, a BLADE
// when one of its software logic points (SLIOs, 1..192) changes level; the BLADE also keeps each
// SLIO's last known level, announces changes and query replies (MSG_WHEATNETBLADE_SLIOEVENT,
// MSG_WHEATNETBLADE_SLIOSTATE: [SLIO number, level on]) and lets scripts subscribe, query and set
// SLIOs. Neither follows the playout: nothing is sent when players change.
//
// Threads. The client's hooks run on its threads and never take the remote's lock (switching
// off holds it while it waits for them): the read thread only reads lines and posts them to the
// remote's queue, the connect thread writes the subscriptions of a new connection from the
// settings' own copy and posts that the connection is new. Lines are handled on the queue in the
// order they came, stamped with the turn-on they belong to; their commands are handed on with
// ExecuteCommand, so a SLEEP among them pauses only this remote's later commands in the remote
// controller, never the reading. Everything the remotes send goes through the client's write
// thread, one piece after the other.
//
// Every 30 seconds, on or off, the remote's queue sends "<SYS?MODEL>" while a connection stands,
// to keep it alive; the reply is not read.
#include "app/factory/module_registry.h"
#include "remote/tcp/network_client_remote.h"
#include "remote/wheatstone/wheatstone_types.h"

#include <QtCore/QUuid>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

inline constexpr QUuid IID_IWheatNetMixerRemote{0x9FA4206E, 0xD34C, 0x4F4D, 0xB9, 0x9F, 0x30, 0x69, 0x95, 0xD7, 0x05, 0x04};
inline constexpr QUuid IID_IWheatNetBladeRemote{0xA649F304, 0x04C2, 0x4054, 0xBB, 0x7B, 0x20, 0xEB, 0xD7, 0x84, 0x67, 0x7E};

class IWheatNetMixerRemote : public virtual ITCPRemote {
public:
    // A copy under the read lock.
    virtual TWheatNetMixerRemoteConfigData GetConfigData() = 0;
    // Takes the record over and marks the remote changed (bit 1) when it differs.
    virtual void SetConfigData(const TWheatNetMixerRemoteConfigData& iValue) = 0;
};

class IWheatNetBladeRemote : public virtual ITCPRemote {
public:
    virtual TWheatNetBladeRemoteConfigData GetConfigData() = 0;
    virtual void SetConfigData(const TWheatNetBladeRemoteConfigData& iValue) = 0;
    // "<SLIOSUB:n|LVL:1>" without a line end.
    virtual void SubscribeSLIO(int iIndex) = 0;
    // "<SLIO:n?LVL>" without a line end.
    virtual void QuerySLIO(int iIndex) = 0;
    // The last known level of SLIO iIndex (1..192); ERangeError outside.
    virtual bool GetSLIOState(int iIndex) = 0;
    // The line "<SLIO:n|LVL:1>" or "<SLIO:n|LVL:0>", for any number.
    virtual void SetSLIO(int iIndex, bool iState) = 0;
};

// What both remotes share: the keep-alive, reading lines onto the queue, and sending through
// the write thread.
class TBaseWheatNetRemote : public TBaseAsyncSimpleTCPClientRemote {
    SENDALON_CLASS(TBaseWheatNetRemote, TBaseAsyncSimpleTCPClientRemote)
public:
    static constexpr int KEEPALIVE_INTERVAL_MS = 30000;

    explicit TBaseWheatNetRemote(IInstanceData* iInstance);

    // Queued for the client's write thread while a connection stands; ESocketError without one.
    // Any thread.
    void SendString(const QByteArray& iData) override;
    // Whether the client holds a live connection. Any thread.
    bool IsConnected() const;
    // The keep-alive turns taken so far, whether they sent or not. Any thread.
    int KeepAliveTurns() const { return fKeepAliveTurns.load(); }

protected:
    ~TBaseWheatNetRemote() override;

    // Starts the keep-alive chain.
    void AfterConstruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    void DoTurnOn() override;

    // On the client's threads: they post, and write from the settings' own copy; nothing else.
    void DoNewConnection() override;
    void DoReceive() override;

    // On the connect thread, for a new connection: what the device is asked to report.
    virtual void WriteSubscriptions() {}
    // On the queue, under the remote's lock, while it works: the connection is new, in order
    // with the lines read on it.
    virtual void ConnectionMade() {}
    // On the queue, under the remote's lock, while it works: one line the device sent.
    virtual void LineReceived(const QString& iLine) = 0;

    // To the write thread, whether or not a connection stands (for the connect thread, which
    // writes before the connection counts as made).
    void QueueBytes(const QByteArray& iData);

private:
    void PostToSelf(int iKind, const QString& iLine = {});

    // Counts turn-ons; what the hooks post carries it, so nothing of an earlier turn-on is
    // handled after the next one.
    std::atomic<int> fSession{0};
    std::atomic<int> fKeepAliveTurns{0};
};

class TWheatNetMixerRemote : public TBaseWheatNetRemote, public virtual IWheatNetMixerRemote {
    SENDALON_CLASS(TWheatNetMixerRemote, TBaseWheatNetRemote)
public:
    // "WheatNetMixer", category "Wheatstone", "WheatNet-IP Mixer", port 55777.
    static void DeclareClass(TClassDecl& c);
    explicit TWheatNetMixerRemote(IInstanceData* iInstance);

    TWheatNetMixerRemoteConfigData GetConfigData() override;
    void SetConfigData(const TWheatNetMixerRemoteConfigData& iValue) override;

protected:
    ~TWheatNetMixerRemote() override;

    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void WriteSubscriptions() override;
    void LineReceived(const QString& iLine) override;

private:
    std::shared_ptr<const TWheatNetMixerRemoteConfigData> Settings();

    // Replaced whole; the connect thread reads it through fSettingsMutex, never the remote's lock.
    std::shared_ptr<const TWheatNetMixerRemoteConfigData> fConfigData;
    std::mutex fSettingsMutex;
};

class TWheatNetBladeRemote : public TBaseWheatNetRemote, public virtual IWheatNetBladeRemote {
    SENDALON_CLASS(TWheatNetBladeRemote, TBaseWheatNetRemote)
public:
    // "WheatNetBlade", category "Wheatstone", "WheatNet-IP BLADE", port 55776.
    static void DeclareClass(TClassDecl& c);
    explicit TWheatNetBladeRemote(IInstanceData* iInstance);

    TWheatNetBladeRemoteConfigData GetConfigData() override;
    void SetConfigData(const TWheatNetBladeRemoteConfigData& iValue) override;
    void SubscribeSLIO(int iIndex) override;
    void QuerySLIO(int iIndex) override;
    bool GetSLIOState(int iIndex) override;
    void SetSLIO(int iIndex, bool iState) override;

protected:
    ~TWheatNetBladeRemote() override;

    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void WriteSubscriptions() override;
    // Every SLIO's next event after a connection only records its level.
    void ConnectionMade() override;
    void LineReceived(const QString& iLine) override;

private:
    std::shared_ptr<const TWheatNetBladeRemoteConfigData> Settings();

    std::shared_ptr<const TWheatNetBladeRemoteConfigData> fConfigData;
    std::mutex fSettingsMutex;

    // By SLIO 1..192 (entry 0 unused), under the remote's lock: an event has arrived since the
    // last connection; the last known level (kept across connections).
    std::array<bool, WHEATSTONE_BLADE_MAX_SLIO + 1> fSLIOEventReceived{};
    std::array<bool, WHEATSTONE_BLADE_MAX_SLIO + 1> fSLIOState{};
};

// Registers both remotes and the family's two script plug-ins (in remote/scripting) with the
// factory.
class TWheatstoneModule : public TModule {
    SENDALON_CLASS(TWheatstoneModule, TModule)
public:
    // "Wheatstone", "Wheatstone WheatNet-IP remote control".
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TWheatstoneModule() override = default;
};
