#pragma once
// The Axel Tech Oxygen consoles: the settings of the Oxygen remote (the console channel each
// player and the cartwall sit on, and the free commands of each channel), and the console's line
// protocol as plain functions: the subscription lines of the channels in use, the reading of a
// parameter report, the channel's new state, and the commands one change of state runs. The
// remote and its tests share this one reading.
#include "app/instance/instance.h"  // TPlayoutConfig
#include "classes/enums/enum_types.h"
#include "remote/console/console_types.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <cstdint>
#include <optional>

class IConfigValues;

// Console channels 1..16.
inline constexpr int OXYGEN_CHANNEL_COUNT = 16;
// A channel is open only above this gain (and when it is on).
inline constexpr float OXYGEN_OPEN_GAIN = -50.0f;

struct TOxygenPlayerConfig {
    // The console channel (1..16), 0 for none.
    std::int32_t Channel = 0;
    AxelTechTypes::TOxygenPlayerOptions Options{AxelTechTypes::opoPFL, AxelTechTypes::opoUsePause};

    bool operator==(const TOxygenPlayerConfig&) const = default;
};

// By [channel - 1][command].
using TOxygenChannelCommands =
    std::array<std::array<QString, EnumValueCount<AxelTechTypes::TOxygenChannelCommand>>, OXYGEN_CHANNEL_COUNT>;

struct TOxygenRemoteConfigData {
    TPlayerConfigArray<TOxygenPlayerConfig> PlayerConfig{};
    // The cartwall's console channel (1..16), 0 for none.
    std::int32_t CartwallChannel = 0;
    TOxygenChannelCommands ChannelCommands{};

    bool operator==(const TOxygenRemoteConfigData&) const = default;

    // The keys of the remote's section (after the inherited ones). Per-player keys only for the
    // playlists and players iPlayout has; the others keep their values when read.
    void GetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout) const;
    void SetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout);
};

// What the console last reported of one channel.
struct TOxygenChannelState {
    bool IsOn = false;
    bool IsPFL = false;
    float Gain = 0.0f;

    bool operator==(const TOxygenChannelState&) const = default;
    // On, and the gain above -50.
    bool IsOpen() const { return IsOn && Gain > OXYGEN_OPEN_GAIN; }
};

// One line "CH <channel> <parameter>=<value>" from the console.
struct TOxygenReport {
    int Channel = 0;
    QString Parameter;
    QString Value;

    bool operator==(const TOxygenReport&) const = default;
};

// "CH %d ON +", "CH %d GAIN +", "CH %d PFL +" for a channel 1..16; nothing for any other.
QStringList OxygenSubscriptionLines(int iChannel);
// What a new connection subscribes, in order: each player's channel (playlists and players of
// iPlayout), the cartwall's, then every channel with a command. A channel used several times is
// subscribed as often.
QStringList OxygenSubscriptions(const TOxygenRemoteConfigData& iConfig, const TPlayoutConfig& iPlayout);

// The report in a line (anchored at its start, case-sensitive); nothing for a line that is none
// or names a channel outside 1..16.
std::optional<TOxygenReport> OxygenParseReport(const QString& iLine);
// The channel's state after the report: ON and PFL are on only for "1", GAIN a number with "."
// or "," (no number keeps the old gain). Nothing for a parameter the remote does not follow.
std::optional<TOxygenChannelState> OxygenApplyReport(const TOxygenChannelState& iOld, const TOxygenReport& iReport);

// The commands the change of iChannel from iOld to iNew runs, in order: the channel's own
// commands (on/off, fader start, PFL), then each player on the channel (playlists and players of
// iPlayout, counted from 1 in the commands), then the cartwall's on-air and PFL switching. Empty
// channel commands are left out.
QStringList OxygenCommandsForChange(const TOxygenRemoteConfigData& iConfig, const TPlayoutConfig& iPlayout,
                                    int iChannel, const TOxygenChannelState& iOld, const TOxygenChannelState& iNew);
