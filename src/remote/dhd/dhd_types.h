#pragma once
// The settings every DHD remote, the DHD actions, forms and script bindings share: the named
// ranges of the consoles, the channel records, and one configuration record per remote class
// (the serial/TCP console remote, the Control API remote and the RM2200D remote) with their
// sub-records for a player, the cartwall, a cart player, a voice-tracking channel and a global
// state. Each record converts itself to and from configuration values; the keys are what
// stands in the remotes' sections, so they never change.
//
// A stored number outside its range (a logic above 4095, a fader above 96, a channel above
// 250, a mixer above 4, a button above 165) reads as "not assigned": the remotes index their
// lookup tables with these numbers, and a hand-edited section must not reach outside them.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"  // Ref
#include "remote/console/console_types.h"

#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <vector>

class IConfigValues;

inline constexpr int MIN_DHD_LOGIC = 0;
inline constexpr int MAX_DHD_LOGIC = 4095;
inline constexpr int MAX_RM2200D_BUTTON = 165;
inline constexpr int MIN_DHD_GLOBALLABEL = 1;
inline constexpr int MAX_DHD_GLOBALLABEL = 500;
inline constexpr int MIN_DHD_OBJECTID = 1;
inline constexpr int MAX_DHD_OBJECTID = 70;
inline constexpr int MIN_DHD_MIXER = 1;
inline constexpr int MAX_DHD_MIXER = 4;
inline constexpr int MIN_DHD_CHANNEL = 1;
inline constexpr int MAX_DHD_CHANNEL = 250;
inline constexpr int MIN_DHD_FADER = 1;
inline constexpr int MAX_DHD_FADER = 96;
inline constexpr int RM2200D_CMD_CTRL_BUTTON = 71;
inline constexpr int RM2200D_CMD_PARAM_FADERSTATUS = 201;
inline constexpr int RM2200D_CMD_PARAM_FADERASSIGN = 203;

// ---------------------------------------------------------------------------------------------
// Channels

struct TDHDChannelInfo {
    std::int32_t Number = 0;  // the console's channel number
    QString Name;
    std::uint16_t FaderStartLogic = 0;  // the logic reporting the channel's fader start
    std::uint16_t PFLLogic = 0;         // the logic reporting its PFL
    std::uint32_t InputAudioID = 0;

    bool operator==(const TDHDChannelInfo&) const = default;
};
using TDHDChannelInfoArray = std::vector<TDHDChannelInfo>;

struct TDHDChannelState {
    bool IsOn = false;
    bool PFL = false;
    float Level = 0;  // dB

    bool operator==(const TDHDChannelState&) const = default;
};

// Global labels of the console's HTTP interface by [label - MIN_DHD_GLOBALLABEL].
using TDHDRESTLogInterfaceGlobalLabelConfig = std::array<QString, MAX_DHD_GLOBALLABEL - MIN_DHD_GLOBALLABEL + 1>;

// The console's view of a player's state.
DHDTypes::TDHDPlayerState DHDPlayerStateOf(SendalonTypes::TPlayerState iState);
// The same of a cart player of the cartwall's active page: a loaded one is idle, and every one is
// while the cartwall is off air.
DHDTypes::TDHDPlayerState DHDCartPlayerStateOf(SendalonTypes::TPlayerState iState, bool iOffAir);

// One logic per player state; 0 (or less) for none.
using TDHDPlayerStateLogicArray = std::array<std::int32_t, EnumValueCount<DHDTypes::TDHDPlayerState>>;
// The command for a logic turning off ([logic][0]) and on ([logic][1]); empty runs nothing.
using TDHDLogicCommandArray = std::array<std::array<QString, 2>, MAX_DHD_LOGIC + 1>;
// The same by RM2200D button 0..165.
using TRM2200DButtonCommandArray = std::array<std::array<QString, 2>, MAX_RM2200D_BUTTON + 1>;

// ---------------------------------------------------------------------------------------------
// The serial/TCP console remote
//
// Logic numbers are 1..4095 with 0 for none; FaderChannel and Fader count from 1 with 0 for none.

struct TDHDPlayerConfig {
    std::int32_t StartLogic = 0;
    std::int32_t PFLLogic = 0;
    std::int32_t FaderChannel = 0;
    std::int32_t Fader = 0;
    TDHDPlayerStateLogicArray StateLogic{};
    DHDTypes::TDHDPlayerOptions Options{DHDTypes::dpoPFL, DHDTypes::dpoUsePause};

    bool operator==(const TDHDPlayerConfig&) const = default;
    Ref<IConfigValues> GetConfig() const;
    void SetConfig(IConfigValues* iConfig);
};

struct TDHDCartwallConfig {
    std::int32_t StartLogic = 0;
    std::int32_t PFLLogic = 0;
    std::int32_t FaderChannel = 0;
    std::int32_t Fader = 0;
    DHDTypes::TDHDCartwallOptions Options{};

    bool operator==(const TDHDCartwallConfig&) const = default;
    Ref<IConfigValues> GetConfig() const;
    // A missing start or PFL logic keeps the value it has.
    void SetConfig(IConfigValues* iConfig);
};

struct TDHDCartPlayerConfig {
    std::int32_t StartLogic = 0;
    DHDTypes::TDHDLogicType StartLogicType = DHDTypes::ltPulse;
    TDHDPlayerStateLogicArray StateLogic{};

    bool operator==(const TDHDCartPlayerConfig&) const = default;
    Ref<IConfigValues> GetConfig() const;
    void SetConfig(IConfigValues* iConfig);
};

struct TDHDVTConfig {
    std::int32_t StartLogic = 0;
    std::int32_t FaderChannel = 0;
    std::int32_t Fader = 0;

    bool operator==(const TDHDVTConfig&) const = default;
    Ref<IConfigValues> GetConfig() const;
    // A missing start logic keeps the value it has.
    void SetConfig(IConfigValues* iConfig);
};

struct TDHDGlobalStateConfig {
    std::int32_t Logic = 0;     // the console logic that switches the state
    std::int32_t OutLogic = 0;  // the logic the state is shown on
    DHDTypes::TDHDGlobalStateOptions Options{};

    bool operator==(const TDHDGlobalStateConfig&) const = default;
    Ref<IConfigValues> GetConfig() const;
    void SetConfig(IConfigValues* iConfig);
};

using TDHDVTConfigArray = std::array<TDHDVTConfig, EnumValueCount<DHDTypes::TDHDVTChannel>>;
using TDHDGlobalStateConfigArray = std::array<TDHDGlobalStateConfig, EnumValueCount<SendalonTypes::TRemoteGlobalState>>;

struct TDHDRemoteConfigData {
    TPlayerConfigArray<TDHDPlayerConfig> PlayerConfig{};
    TDHDCartwallConfig CartwallConfig{};
    TCartPlayerConfigArray<TDHDCartPlayerConfig> CartPlayerConfig{};
    TDHDVTConfigArray VTConfig{};
    TDHDGlobalStateConfigArray GlobalStateConfig{};
    TDHDLogicCommandArray LogicCommands{};

    bool operator==(const TDHDRemoteConfigData&) const = default;
    // The keys of the remote's section (after the inherited ones). Player and cart-player
    // entries only for those iPlayout holds; the others keep their values when read.
    void GetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout) const;
    void SetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout);
};

// ---------------------------------------------------------------------------------------------
// The Control API remote

struct TDHDControlAPIPlayerConfig {
    std::int32_t Mixer = 0;  // 1..4, 0 for none
    std::int32_t FaderChannel = 0;
    std::int32_t Fader = 0;
    TDHDPlayerStateLogicArray StateLogic{};
    DHDTypes::TDHDPlayerOptions Options{DHDTypes::dpoPFL, DHDTypes::dpoUsePause};

    bool operator==(const TDHDControlAPIPlayerConfig&) const = default;
    Ref<IConfigValues> GetConfig() const;
    void SetConfig(IConfigValues* iConfig);
};

struct TDHDControlAPICartwallConfig {
    std::int32_t Mixer = 0;
    std::int32_t FaderChannel = 0;
    std::int32_t Fader = 0;
    std::int32_t ButtonList = 0;
    DHDTypes::TDHDCartwallOptions Options{};

    bool operator==(const TDHDControlAPICartwallConfig&) const = default;
    Ref<IConfigValues> GetConfig() const;
    // A missing mixer keeps the value it has.
    void SetConfig(IConfigValues* iConfig);
};

struct TDHDControlAPIVTConfig {
    std::int32_t Mixer = 0;
    std::int32_t FaderChannel = 0;
    std::int32_t Fader = 0;

    bool operator==(const TDHDControlAPIVTConfig&) const = default;
    Ref<IConfigValues> GetConfig() const;
    // A missing mixer keeps the value it has.
    void SetConfig(IConfigValues* iConfig);
};

using TDHDControlAPIVTConfigArray = std::array<TDHDControlAPIVTConfig, EnumValueCount<DHDTypes::TDHDVTChannel>>;
using TDHDControlAPIGlobalStateConfigArray = TDHDGlobalStateConfigArray;

struct TDHDControlAPIRemoteConfigData {
    QString URL;
    QString Token;
    // Faders per mixer, by [mixer - MIN_DHD_MIXER].
    std::array<std::int32_t, MAX_DHD_MIXER - MIN_DHD_MIXER + 1> FaderCount{};
    TPlayerConfigArray<TDHDControlAPIPlayerConfig> PlayerConfig{};
    TDHDControlAPICartwallConfig CartwallConfig{};
    TCartPlayerConfigArray<TDHDCartPlayerConfig> CartPlayerConfig{};
    TDHDControlAPIVTConfigArray VTConfig{};
    TDHDControlAPIGlobalStateConfigArray GlobalStateConfig{};
    TDHDLogicCommandArray LogicCommands{};

    bool operator==(const TDHDControlAPIRemoteConfigData&) const = default;
    void GetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout) const;
    void SetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout);
};

// ---------------------------------------------------------------------------------------------
// The RM2200D remote

struct TRM2200DPlayerConfig {
    std::int32_t AudioID = -1;
    std::int32_t Fader = 0;
    DHDTypes::TRM2200DPlayerOptions Options{DHDTypes::rmpoPFL, DHDTypes::rmpoUsePause};

    bool operator==(const TRM2200DPlayerConfig&) const = default;
    Ref<IConfigValues> GetConfig() const;
    void SetConfig(IConfigValues* iConfig);
};

struct TRM2200DCartwallConfig {
    std::int32_t AudioID = -1;
    std::int32_t Fader = 0;

    bool operator==(const TRM2200DCartwallConfig&) const = default;
    Ref<IConfigValues> GetConfig() const;
    void SetConfig(IConfigValues* iConfig);
};

struct TRM2200DCartPlayerConfig {
    std::int32_t StartButton = 0;  // 0..165
    DHDTypes::TDHDLogicType StartLogicType = DHDTypes::ltPulse;

    bool operator==(const TRM2200DCartPlayerConfig&) const = default;
    Ref<IConfigValues> GetConfig() const;
    void SetConfig(IConfigValues* iConfig);
};

struct TRM2200DVTConfig {
    std::int32_t AudioID = 0;
    std::int32_t Fader = 0;

    bool operator==(const TRM2200DVTConfig&) const = default;
    Ref<IConfigValues> GetConfig() const;
    void SetConfig(IConfigValues* iConfig);
};

using TRM2200DVTConfigArray = std::array<TRM2200DVTConfig, EnumValueCount<DHDTypes::TDHDVTChannel>>;

struct TRM2200DRemoteConfigData {
    TPlayerConfigArray<TRM2200DPlayerConfig> PlayerConfig{};
    TRM2200DCartwallConfig CartwallConfig{};
    TCartPlayerConfigArray<TRM2200DCartPlayerConfig> CartPlayerConfig{};
    TRM2200DVTConfigArray VTConfig{};
    TRM2200DButtonCommandArray ButtonCommands{};

    bool operator==(const TRM2200DRemoteConfigData&) const = default;
    void GetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout) const;
    void SetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout);
};
