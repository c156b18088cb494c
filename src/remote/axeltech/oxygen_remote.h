#pragma once
// The remote of the Axel Tech Oxygen 1000/2000/3000 mixing consoles, a TCP client (port 93 by
// default) of the console's line protocol. Each connection subscribes the ON, GAIN and PFL
// parameters of the channels the settings use; the console then reports each parameter as it
// changes ("CH 3 GAIN=-12.5"). The remote keeps the last report of channels 1..16 and turns each
// change into commands: the channel's own commands, fader start and stop and PFL of the players
// on the channel, and the cartwall's on-air and PFL switching. Nothing goes back to the console
// when the playout changes.
//
// Threads: the client's read thread only reads a line and posts it, stamped with the turn-on it
// belongs to, to the remote's queue; the state table is kept and every command is produced there,
// in the order the lines came, and posted through ExecuteCommand. The client's hooks never take
// the remote's lock: the subscriptions of a new connection come from a copy of the settings held
// under a lock of its own and go out through the client's write queue.
#include "app/factory/module_registry.h"
#include "remote/axeltech/axeltech_types.h"
#include "remote/tcp/network_client_remote.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

inline constexpr QUuid IID_IOxygenRemote{0xF8A9AB34, 0xFE22, 0x46AA, 0x92, 0x94, 0x27, 0xD9, 0x09, 0xF2, 0x9D, 0xE3};

class IOxygenRemote : public virtual ITCPRemote {
public:
    // A copy of the settings, taken under the read lock.
    virtual TOxygenRemoteConfigData GetConfigData() = 0;
    // Takes the settings over and marks the remote changed (bit 1) when they differ.
    virtual void SetConfigData(const TOxygenRemoteConfigData& iValue) = 0;
};

class TOxygenRemote : public TBaseAsyncSimpleTCPClientRemote, public virtual IOxygenRemote {
    SENDALON_CLASS(TOxygenRemote, TBaseAsyncSimpleTCPClientRemote)
public:
    // "AxelTechOxygen", category "Axel Tech", "Axel Tech Oxygen 1000/2000/3000"; port 93.
    static void DeclareClass(TClassDecl& c);
    explicit TOxygenRemote(IInstanceData* iInstance);

    TOxygenRemoteConfigData GetConfigData() override;
    void SetConfigData(const TOxygenRemoteConfigData& iValue) override;

    // The last reported state of channel iChannel (1..16); read on the remote's queue, or by
    // tests under the read lock once the queue is idle.
    TOxygenChannelState GetChannelState(int iChannel);

protected:
    ~TOxygenRemote() override;

    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void DoTurnOn() override;
    void HandleMessage(const TMessageRec& iMessage) override;

    // On the client's threads.
    void DoNewConnection() override;
    void DoReceive() override;

private:
    std::shared_ptr<const TOxygenRemoteConfigData> Settings();
    void HandleLine(const QString& iLine);

    // The settings as one shared record, replaced whole: the client's threads read it through
    // fSettingsMutex, never the remote's lock.
    std::shared_ptr<const TOxygenRemoteConfigData> fConfigData;
    std::mutex fSettingsMutex;

    // By [channel - 1]; touched on the remote's queue only (under the update lock). Kept for the
    // remote's life, across connections and turn-ons: a report repeating a known state runs
    // nothing.
    std::array<TOxygenChannelState, OXYGEN_CHANNEL_COUNT> fChannelState{};
    // Counts turn-ons; a line read before the last one is not handled after it.
    std::atomic<int> fSession{0};
};

// Registers the Oxygen remote with the factory.
class TAxelTechModule : public TModule {
    SENDALON_CLASS(TAxelTechModule, TModule)
public:
    // "AxelTech", "Axel Tech remote control".
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TAxelTechModule() override = default;
};
