#pragma once
// The remote of the AURON broadcast console, which publishes its controls as an Ember+ tree over
// TCP (port 9000 by default). The remote is a consumer of that tree: it walks only the module,
// AMU control, CRM and studio button trees, and turns changes of their parameters into command
// texts (module switches start and stop players or put the cartwall on air, PFL keys switch PFL,
// AMU control buttons fire cart players, every button runs its configured commands). In the
// other direction it sets the colour and blink mode of the AMU control buttons that play carts,
// following the cart players' states.
//
// Threads: the console's bytes arrive on the TCP client's read thread and go into the consumer
// engine there; every command is posted through ExecuteCommand, so nothing waits on the receive
// thread while the consumer holds its lock (a SLEEP in a command stalls only this remote's later
// commands, in the remote controller). The cart LEDs are written on the remote's queue. The
// client's hooks never take the remote's lock: they read the consumer and the settings through
// locks of their own.
#include "app/factory/module_registry.h"
#include "platform/emberplus/consumer/ember_plus_consumer.h"
#include "remote/auron/auron_types.h"
#include "remote/tcp/network_client_remote.h"

#include <memory>
#include <mutex>

inline constexpr QUuid IID_IAuronRemote{0x3DEC648D, 0x3A08, 0x462E, 0x9A, 0xAA, 0x97, 0xA9, 0x49, 0xA7, 0xC9, 0xED};

class IAuronRemote : public virtual IRemote {
public:
    // A copy of the settings, taken under the read lock.
    virtual TAuronRemoteConfigData GetConfigData() = 0;
    // Takes the settings over and marks the remote changed (bit 1) when they differ.
    virtual void SetConfigData(const TAuronRemoteConfigData& iValue) = 0;
};

class TAuronRemote : public TBaseBufferedAsyncSimpleTCPClientRemote, public virtual IAuronRemote {
    SENDALON_CLASS(TAuronRemote, TBaseBufferedAsyncSimpleTCPClientRemote)
public:
    // The consumer's keep-alive interval; the read time-out follows five seconds later.
    static constexpr int KEEPALIVE_SECONDS = 30;

    // "Auron", category "D&R", "D&R AURON"; observes the playout.
    static void DeclareClass(TClassDecl& c);
    explicit TAuronRemote(IInstanceData* iInstance);

    TAuronRemoteConfigData GetConfigData() override;
    void SetConfigData(const TAuronRemoteConfigData& iValue) override;

    // The clock the consumer counts silences on, from the next turn-on or connection; tests
    // put their own in. Any thread.
    void SetTickSource(TEmberTickSource iTicks);

protected:
    ~TAuronRemote() override;

    // The console mapping is stored in the remote's own section.
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void DoTurnOn() override;
    void DoTurnOff() override;
    void CartPlayerStateChanged(int iPlayer, TPlayerState iOldState, TPlayerState iNewState) override;

    // On the client's threads.
    void DoNewConnection() override;
    void DoData(const QByteArray& iData) override;
    void DoNoData() override;

    // The consumer's handler: on the read thread, inside the consumer's lock.
    virtual void ParameterReceived(TEmberPlusConsumer& iSender, TGlowTreeParameter* iParameter, std::uint32_t iFields,
                                   bool iIsNew);

private:
    std::shared_ptr<TEmberPlusConsumer> Consumer();
    std::shared_ptr<const TAuronRemoteConfigData> Settings();
    void LogError(const QString& iText);

    // The settings as one shared record, replaced whole: the client's threads read it through
    // fSettingsMutex, never the remote's lock.
    std::shared_ptr<const TAuronRemoteConfigData> fConfigData;
    std::mutex fSettingsMutex;

    // Present while the remote is on: made before the client starts, freed after it stopped.
    std::shared_ptr<TEmberPlusConsumer> fConsumer;
    TEmberTickSource fTicks;
    std::mutex fConsumerMutex;
};

// Registers the remote with the factory.
class TAuronModule : public TModule {
    SENDALON_CLASS(TAuronModule, TModule)
public:
    // "Auron", "D&R AURON remote control".
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TAuronModule() override = default;
};
