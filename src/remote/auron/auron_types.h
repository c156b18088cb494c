#pragma once
// The settings of the AURON console remote: which console module each player and the cartwall
// sit on, which AMU control buttons fire the cart players and how their LEDs show the carts'
// states, and the commands every console button runs when pressed and released. The record
// converts itself to and from the remote's configuration section; the button mapping and the
// turn from a console parameter change into command texts are plain functions, so the remote
// (and its tests) share one reading of them.
#include "app/instance/instance.h"  // TPlayoutConfig
#include "classes/enums/enum_types.h"
#include "remote/console/console_types.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <cstdint>

class IConfigValues;

// Console modules 1..40.
inline constexpr int AURON_MODULE_COUNT = 40;
inline constexpr int AURON_MODULE_BUTTON_COUNT = 4;
// AMU control buttons per column (A1..A8, B1..B8), and CRM and studio buttons per column.
inline constexpr int AURON_CONTROL_BUTTON_COUNT = 8;
inline constexpr int AURON_MONITOR_BUTTON_COUNT = 4;

struct TAuronPlayerConfig {
    // The console module the player sits on (1..40), 0 for none.
    std::int32_t Channel = 0;
    AuronTypes::TAuronPlayerOptions Options{AuronTypes::apoPFL, AuronTypes::apoUsePause};

    bool operator==(const TAuronPlayerConfig&) const = default;
};

struct TAuronColorConfig {
    AuronTypes::TAuronColor Color = AuronTypes::aucNone;
    bool Blink = false;
    AuronTypes::TAuronColor BlinkColor = AuronTypes::aucNone;
    AuronTypes::TAuronBlinkSpeed BlinkSpeed = AuronTypes::aubsNormal;

    bool operator==(const TAuronColorConfig&) const = default;
};

// One LED setting per cart player state.
using TAuronLEDConfigArray = std::array<TAuronColorConfig, EnumValueCount<TPlayerState>>;
// Commands by [button - 1][pressed]: index 1 runs on pressing, 0 on releasing; empty runs nothing.
template <std::size_t N>
using TAuronButtonCommands = std::array<std::array<QString, 2>, N>;
// By [module - 1].
using TAuronChannelButtonCommands = std::array<TAuronButtonCommands<AURON_MODULE_BUTTON_COUNT>, AURON_MODULE_COUNT>;
// By column (TAuronAMUButtonColumn).
using TAuronControlButtonCommands = std::array<TAuronButtonCommands<AURON_CONTROL_BUTTON_COUNT>, 2>;
using TAuronMonitorButtonCommands = std::array<TAuronButtonCommands<AURON_MONITOR_BUTTON_COUNT>, 2>;

struct TAuronRemoteConfigData {
    TPlayerConfigArray<TAuronPlayerConfig> PlayerConfig{};
    // The console module of the cartwall (1..40), 0 for none.
    std::int32_t CartwallChannel = 0;
    AuronTypes::TAuronCartwallButtons CartwallButtons = AuronTypes::acbNone;
    TAuronLEDConfigArray CartwallLEDConfig = DefaultLEDConfig();
    TAuronChannelButtonCommands ChannelButtonCommands{};
    TAuronControlButtonCommands ControlButtonCommands{};
    TAuronMonitorButtonCommands CRMButtonCommands{};
    TAuronMonitorButtonCommands StudioButtonCommands{};

    bool operator==(const TAuronRemoteConfigData&) const = default;

    // Loaded and playing carts green and red, a failed one red blinking fast, a flashing end red
    // blinking; every other state dark.
    static TAuronLEDConfigArray DefaultLEDConfig();

    // The keys of the remote's section (after the inherited ones). Per-player keys only for the
    // playlists and players iPlayout has; the others keep their values when read.
    void GetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout) const;
    void SetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout);
};

// The cart player (from 1) an AMU control button fires under iLayout; 0 for none.
int AuronButtonToCartPlayer(AuronTypes::TAuronCartwallButtons iLayout, AuronTypes::TAuronControlButton iButton);
// The AMU control button that shows cart player iCartPlayer (from 1) under iLayout; false for none.
bool AuronCartPlayerToButton(AuronTypes::TAuronCartwallButtons iLayout, int iCartPlayer,
                             AuronTypes::TAuronControlButton& oButton);

// The console's identifier paths the remote relies on.
QString AuronModulePrefix(int iModule);                          // "auron/modules/module_%d/"
QString AuronControlButtonPrefix(AuronTypes::TAuronControlButton iButton);  // "auron/amu/control/%s/"
// Whether the walk goes into the node at iIdentifierPath: the nodes on the way to the module,
// AMU control, CRM and studio button trees and everything below them.
bool AuronEnumeratesNode(const QString& iIdentifierPath);

// The commands a changed console parameter at iPath with the value iOn runs, in order: the
// players' module and PFL switches, the cartwall's module switch and PFL, a cart fired by an AMU
// control button, then the one configured button command. Only the players iPlayout has count.
QStringList AuronCommandsForParameter(const TAuronRemoteConfigData& iConfig, const TPlayoutConfig& iPlayout,
                                      const QString& iPath, bool iOn);

// The LED values of an AMU control button for one setting: "mode" (0 steady, else the blink
// speed's ordinal plus 1), "color_on" and "color_off" (the colours' ordinals).
struct TAuronLEDValues {
    std::int64_t Mode = 0;
    std::int64_t ColorOn = 0;
    std::int64_t ColorOff = 0;
};
TAuronLEDValues AuronLEDValues(const TAuronColorConfig& iConfig);
