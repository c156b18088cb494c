#pragma once
// The settings of the WheatNet-IP remotes and the lines they exchange with the equipment: a
// mixer runs a command when the ON or CUE switch of one of its inputs changes, a BLADE when one
// of its software logic points (SLIOs) changes level. The records convert themselves to and from
// the remote's configuration section; the lines are built and read by plain functions, so the
// remotes and their tests share one reading of them.
#include "classes/enums/enum_types.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>

class IConfigValues;

// Mixer inputs 1..64, BLADE SLIOs 1..192.
inline constexpr int WHEATSTONE_MIXER_MAX_INPUT = 64;
inline constexpr int WHEATSTONE_BLADE_MAX_SLIO = 192;

inline constexpr int WHEATSTONE_INPUT_COMMAND_COUNT = EnumValueCount<WheatstoneTypes::TWheatstoneInputCommand>;

// By [input - 1][command]; empty runs nothing.
using TWheatstoneInputCommandConfig =
    std::array<std::array<QString, WHEATSTONE_INPUT_COMMAND_COUNT>, WHEATSTONE_MIXER_MAX_INPUT>;
// By [SLIO - 1][level on]: index 1 runs when the level goes on, 0 when it goes off.
using TWheatNetSLIOCommands = std::array<std::array<QString, 2>, WHEATSTONE_BLADE_MAX_SLIO>;

struct TWheatNetMixerRemoteConfigData {
    TWheatstoneInputCommandConfig InputCommands{};

    bool operator==(const TWheatNetMixerRemoteConfigData&) const = default;

    // "Input%d%s" (input, command key), written only when not empty, inputs ascending and the
    // commands in their enumeration's order; a key not in the section reads as empty.
    void GetConfig(IConfigValues* iConfig) const;
    void SetConfig(IConfigValues* iConfig);
    // The command of iInput (1..64) for iCommand; empty outside the range.
    QString Command(int iInput, WheatstoneTypes::TWheatstoneInputCommand iCommand) const;
};

struct TWheatNetBladeRemoteConfigData {
    TWheatNetSLIOCommands SLIOCommands{};

    bool operator==(const TWheatNetBladeRemoteConfigData&) const = default;

    // "SLIO%dOn", then "SLIO%dOff" of the same SLIO, each only when not empty.
    void GetConfig(IConfigValues* iConfig) const;
    void SetConfig(IConfigValues* iConfig);
    // The command of iSLIO (1..192) for the level going on or off; empty outside the range.
    QString Command(int iSLIO, bool iOn) const;
};

// What a mixer's line reports: the switch of an input that changed, as the command it runs.
struct TWheatNetInputEvent {
    int Input = 0;
    WheatstoneTypes::TWheatstoneInputCommand Command = WheatstoneTypes::icChannelOn;
};
// "<INPUT_EVENT:n|ON:v>" or "<INPUT_EVENT:n|CUE:v>" with n in 1..64 and v 0 or 1; false for
// every other line (other switches, values, inputs, or no event at all).
bool WheatNetParseInputEvent(const QString& iLine, TWheatNetInputEvent& oEvent);

// What a BLADE's line reports about one SLIO.
struct TWheatNetSLIOReport {
    enum TKind { skEvent, skState };
    TKind Kind = skEvent;
    int SLIO = 0;
    // The level digit is 1; any other digit is off.
    bool On = false;
};
// "<SLIOEVENT:n|LVL:d>" (a change) or "<SLIO:n|LVL:d>" (a query's reply) with n in 1..192;
// false for every other line.
bool WheatNetParseSLIOReport(const QString& iLine, TWheatNetSLIOReport& oReport);

// The mixer's subscriptions after a connection, in the order they go out: per input ascending,
// "<INPUTSUBSCRIBE:n|ON:1>" when its ChannelOn or ChannelOff command is set, then
// "<INPUTSUBSCRIBE:n|CUE:1>" when its CueOn or CueOff command is set.
QStringList WheatNetMixerSubscriptions(const TWheatNetMixerRemoteConfigData& iConfig);
// The SLIOs a BLADE subscribes after a connection: those with an On or Off command, ascending.
QList<int> WheatNetBladeSubscribedSLIOs(const TWheatNetBladeRemoteConfigData& iConfig);

// The BLADE's requests. Subscribing and querying go without a line end, setting as a line.
QByteArray WheatNetSubscribeSLIOText(int iSLIO);  // "<SLIOSUB:n|LVL:1>"
QByteArray WheatNetQuerySLIOText(int iSLIO);      // "<SLIO:n?LVL>"
QString WheatNetSetSLIOLine(int iSLIO, bool iOn);  // "<SLIO:n|LVL:1>" or "<SLIO:n|LVL:0>"
// The keep-alive both remotes send every 30 seconds while connected.
inline const QString WHEATNET_KEEPALIVE_LINE = QStringLiteral("<SYS?MODEL>");
