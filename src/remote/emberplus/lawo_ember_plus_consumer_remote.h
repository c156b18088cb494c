#pragma once
// The Ember+ consumer remote for Lawo radio consoles: the generic remote (tree walk, rules,
// scripts, messages) plus players assigned to console sources by name. Three Boolean
// parameters of a source are watched, "<product>/Sources/<source>/States/Fader Result Start",
// ".../DSP/Input/Channel On" and ".../States/PFL1 active": the fader open with the channel on
// starts the player, its end pauses or stops it, and PFL follows the PFL key when the player asks
// for it. Player states are not sent back to the console.
//
// The sources' last states start all off and are kept across connections and switching, so the
// values the console reports while its tree is walked count as changes (an open fader at
// connection time starts its player).
#include "remote/emberplus/ember_plus_consumer_remote.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_types.h"
#include "remote/console/console_types.h"

#include <array>

inline constexpr QUuid IID_ILawoEmberPlusConsumerRemote{0x61A4A93D, 0x1C3B, 0x435E, 0xB0, 0x03, 0x7E, 0x06, 0x6C, 0xB9, 0xB6, 0x7E};

using EmberPlusTypes::TLawoEmberPlusConsumerPlayerOption;
using EmberPlusTypes::TLawoEmberPlusConsumerPlayerOptions;

struct TLawoEmberPlusConsumerPlayerConfig {
    // The console's source identifier; empty: the player is not assigned.
    QString SourceName;
    TLawoEmberPlusConsumerPlayerOptions Options = TLawoEmberPlusConsumerPlayerOptions::All();

    // "SourceName", "PFL", "UsePause" behind the caller's prefix.
    void GetConfig(IConfigValues* iConfig, const QString& iPrefix) const;
    void SetConfig(IConfigValues* iConfig, const QString& iPrefix);
    bool operator==(const TLawoEmberPlusConsumerPlayerConfig&) const = default;
};

struct TLawoEmberPlusConsumerRemoteConfigData {
    // The identifier of the console's root node ("Ruby", ...).
    QString ProductID;
    TPlayerConfigArray<TLawoEmberPlusConsumerPlayerConfig> PlayerConfig{};

    // "ProductID", then "Player_%d_%d_" per player of the playout configuration.
    void GetConfig(const TPlayoutConfig& iPlayoutConfig, IConfigValues* iConfig) const;
    void SetConfig(const TPlayoutConfig& iPlayoutConfig, IConfigValues* iConfig);
    bool operator==(const TLawoEmberPlusConsumerRemoteConfigData&) const = default;
};

class ILawoEmberPlusConsumerRemote : public virtual IBaseEmberPlusConsumerRemote {
public:
    virtual TLawoEmberPlusConsumerRemoteConfigData GetConfigData() = 0;
    // Taken over (and marked changed) only when it differs.
    virtual void SetConfigData(const TLawoEmberPlusConsumerRemoteConfigData& iValue) = 0;
};

class TLawoEmberPlusConsumerRemote : public TBaseEmberPlusConsumerRemote, public virtual ILawoEmberPlusConsumerRemote {
    SENDALON_CLASS(TLawoEmberPlusConsumerRemote, TBaseEmberPlusConsumerRemote)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TLawoEmberPlusConsumerRemote(IInstanceData* iInstance);

    TLawoEmberPlusConsumerRemoteConfigData GetConfigData() override;
    void SetConfigData(const TLawoEmberPlusConsumerRemoteConfigData& iValue) override;

    struct TSourceState {
        bool FaderOn = false;
        bool ChannelOn = false;
        bool PFLOn = false;
    };

protected:
    ~TLawoEmberPlusConsumerRemote() override;

    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void ParameterReceived(TEmberPlusConsumer& iSender, TGlowTreeParameter* iParameter, uint32_t iFields,
                           bool iIsNew) override;

    TLawoEmberPlusConsumerRemoteConfigData fConfigData;

private:
    // What the receive thread reads: the settings as last set (never the remote's lock).
    void PublishSnapshot();

    std::mutex fSnapshotMutex;
    TLawoEmberPlusConsumerRemoteConfigData fSnapshot;
    TPlayoutConfig fSnapshotPlayout;
    // Guarded by fSnapshotMutex too; written by the receive thread only.
    TPlayerConfigArray<TSourceState> fPlayerSourceState{};
};
