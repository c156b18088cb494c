#pragma once
// The settings the SAS console remotes, their actions and script bindings share: which console
// source (an input named by up to eight characters) plays each player, the cartwall's options and
// source, the voice-tracking sources, further sources for actions and scripts, and the command
// texts run when the console reports a GPI input on or off. The record converts itself to and
// from the configuration values of the remote's section; the keys are what stands in the
// configuration files, so they never change.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"  // Ref
#include "remote/console/console_types.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>

class IConfigValues;

// GPIs are numbered 1..64 wherever they are named (commands, keys, actions, scripts).
inline constexpr int SAS_MAX_GPI = 64;
// The console names its sources by eight single-byte characters.
inline constexpr int SAS_SOURCE_NAME_LENGTH = 8;

struct TSASPlayerConfig {
    bool Enabled = false;  // neither stored nor read by the remote
    QString SourceName;    // empty: the player has no console source
    SASTypes::TSASPlayerOptions Options{SASTypes::spoPFL, SASTypes::spoUsePause};

    bool operator==(const TSASPlayerConfig& iOther) const
    {
        return SourceName == iOther.SourceName && Options == iOther.Options;
    }
    // "SourceName", "PFL", "UsePause".
    Ref<IConfigValues> GetConfig() const;
    // A missing option key reads as on.
    void SetConfig(IConfigValues* iConfig);
};

// The command for GPI g turning off ([g - 1][0]) and on ([g - 1][1]); empty runs nothing.
using TSASGPICommandArray = std::array<std::array<QString, 2>, SAS_MAX_GPI>;
// By TSASConfigurableSource: the cartwall's, VT player A's, VT player B's and the VT microphone's.
using TSASSourceArray = std::array<QString, EnumValueCount<SASTypes::TSASConfigurableSource>>;

struct TSASRemoteConfigData {
    TPlayerConfigArray<TSASPlayerConfig> PlayerConfig{};
    SASTypes::TSASCartwallOptions CartwallOptions{};
    TSASGPICommandArray GPICommands{};
    TSASSourceArray Sources{};
    QStringList OtherSources;

    bool operator==(const TSASRemoteConfigData&) const = default;

    // The command of GPI iGPI (1..64) for the state iOn; empty outside the range.
    QString GPICommand(int iGPI, bool iOn) const;
    QString Source(SASTypes::TSASConfigurableSource iSource) const { return Sources[std::size_t(iSource)]; }

    // The keys of the remote's section (after the inherited ones). Player entries only for the
    // players iPlayout holds; the others keep their values when read.
    void GetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout) const;
    void SetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout);
};
