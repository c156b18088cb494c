#pragma once
// The remote of an Axia Livewire device's GPIO interface: a TCP client (port 93 by default) that
// logs in, subscribes to the device's GPO reports and turns each reported pin level into command
// texts (axia_types.h): the command configured for the port, pin and level, and start, stop and
// PFL of the players on that port. It does not follow the playout; GPI lines go to the device
// only when the Set GPI action (livewire_actions.h) or a script writes them through WriteLine.
//
// Threads. The TCP client's read thread reads the lines and posts each to the remote's own queue,
// stamped with the turn-on it belongs to; the queue's thread parses it under the remote's lock and
// posts the commands through ExecuteCommand. The client's hooks never take the remote's lock
// (switching off holds it while it waits for those threads). Writes go straight to the connection
// in the caller's thread, one at a time, so that the login and lines of actions running at once
// never interleave; a device that stops taking them fails the write after 5 s and loses the
// connection rather than holding the caller.
#include "app/factory/module_registry.h"
#include "remote/axia/axia_types.h"
#include "remote/tcp/network_client_remote.h"

#include <atomic>
#include <mutex>

inline constexpr QUuid IID_IAxiaRemote{0xC7E8D0F1, 0x677A, 0x4C27, 0x8B, 0x14, 0x1C, 0x4F, 0xFB, 0xD4, 0x15, 0x0D};
inline constexpr QUuid IID_IAxiaModule{0x21A523BF, 0x6921, 0x4DFC, 0x87, 0xAD, 0x14, 0xC8, 0xCB, 0xEA, 0x23, 0x51};

class IAxiaRemote : public virtual ITCPRemote {
public:
    // A copy of the settings, taken under the read lock.
    virtual TAxiaRemoteConfigData GetConfigData() = 0;
    // Takes the settings over and marks the remote changed (bit 1) when they differ.
    virtual void SetConfigData(const TAxiaRemoteConfigData& iValue) = 0;
};

class IAxiaModule : public virtual IModule {};

class TAxiaRemote : public TBaseAsyncSimpleTCPClientRemote, public virtual IAxiaRemote {
    SENDALON_CLASS(TAxiaRemote, TBaseAsyncSimpleTCPClientRemote)
public:
    // "AxiaTCPClient", category "Livewire", "Axia GPIO TCP/IP Direct Interface (LWRP)"; port 93,
    // host 127.0.0.1 for a new remote; a message thread of its own.
    static void DeclareClass(TClassDecl& c);
    explicit TAxiaRemote(IInstanceData* iInstance);

    TAxiaRemoteConfigData GetConfigData() override;
    void SetConfigData(const TAxiaRemoteConfigData& iValue) override;

    // Straight to the connection on the caller's thread, one writer at a time; ESocketError
    // "Not connected" without a connection, "Send timed out" when the device has not taken the
    // bytes within 5 s, which also ends the connection (the client connects again).
    void SendString(const QByteArray& iData) override;

    // Whether the TCP client holds a live connection. Any thread.
    bool IsConnected() const;

protected:
    ~TAxiaRemote() override;

    void AfterConstruction() override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void DoTurnOn() override;
    void HandleMessage(const TMessageRec& iMessage) override;

    // On the client's threads.
    void DoNewConnection() override;
    void DoReceive() override;

private:
    TAxiaRemoteConfigData fConfigData;

    std::mutex fWriteMutex;
    // Counts turn-ons; the lines the read thread posts carry it, so that nothing read before a
    // switch-off is acted on after the next switch-on.
    std::atomic<int> fSession{0};
    // The read time-out of the current turn-on, for the read thread.
    std::atomic<int> fLineTimeout{0};
};

// Registers the remote and the Set GPI action.
class TAxiaModule : public TModule, public virtual IAxiaModule {
    SENDALON_CLASS(TAxiaModule, TModule)
public:
    // "Axia", "Axia Livewire remote control".
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TAxiaModule() override = default;
};
