/*
 * Converts the remote's settings to configuration keys and back, and turns the console's text
 * lines into commands, keeping no channel state of its own. A received line goes through
 * OxygenParseReport; OxygenApplyReport makes a new channel state from the old one and the report,
 * and OxygenCommandsForChange compares the two states and returns the commands to run. The caller
 * must keep the state between lines and pass the previous one, because commands arise from
 * differences and not from the reported values themselves.
 */
#include "remote/axeltech/axeltech_types.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/texts/value_text.h"  // StrToSingleAnySepDef

#include <QtCore/QRegularExpression>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace AxelTechTypes;

namespace {

constexpr int kCommandCount = EnumValueCount<TOxygenChannelCommand>;

bool IsChannel(int iChannel) { return iChannel >= 1 && iChannel <= OXYGEN_CHANNEL_COUNT; }

// The command part is the enum's key text, not its number, so stored settings depend on those
// names: channel 3 gives "ChannelCommand_3_" followed by the key. Writing and reading both build
// their keys here, which keeps them matching.
QString CommandKey(int iChannel, int iCommand)
{
    return u"ChannelCommand_%1_%2"_s.arg(iChannel).arg(TEnum<TOxygenChannelCommand>::ToKey(TOxygenChannelCommand(iCommand)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The record

void TOxygenRemoteConfigData::GetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout) const
{
    ForEachConsolePlayer(iPlayout, [&](int iPlaylist, int iPlayer) {
        const TOxygenPlayerConfig& entry = PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)];
        const QString prefix = ConsolePlayerPrefix(iPlaylist, iPlayer);
        iConfig->WriteInteger(prefix + u"Channel"_s, entry.Channel);
        iConfig->WriteOnOff(prefix + TEnum<TOxygenPlayerOption>::ToKey(opoPFL), entry.Options.Contains(opoPFL));
        iConfig->WriteOnOff(prefix + TEnum<TOxygenPlayerOption>::ToKey(opoUsePause),
                            entry.Options.Contains(opoUsePause));
    });
    iConfig->WriteInteger(u"Cartwall_Channel"_s, CartwallChannel);
    for (int channel = 1; channel <= OXYGEN_CHANNEL_COUNT; ++channel)
        for (int command = 0; command < kCommandCount; ++command) {
            const QString& text = ChannelCommands[std::size_t(channel - 1)][std::size_t(command)];
            // Empty commands get no key; SetConfig reads a missing key as an empty text, so
            // nothing is lost.
            if (!text.isEmpty())
                iConfig->WriteString(CommandKey(channel, command), text);
        }
}

void TOxygenRemoteConfigData::SetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout)
{
    ForEachConsolePlayer(iPlayout, [&](int iPlaylist, int iPlayer) {
        TOxygenPlayerConfig& entry = PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)];
        const QString prefix = ConsolePlayerPrefix(iPlaylist, iPlayer);
        // The number is taken as read, without a range check. One outside 1..16 yields no
        // subscription lines and matches no channel in OxygenCommandsForChange, so it acts like 0.
        entry.Channel = iConfig->ReadInteger(prefix + u"Channel"_s, 0);
        // Emptied first because the loop only adds; otherwise an option stored as off would
        // survive from the previous settings. A missing key counts as on, like the defaults of
        // TOxygenPlayerConfig.
        entry.Options = {};
        for (TOxygenPlayerOption option : {opoPFL, opoUsePause})
            if (iConfig->ReadOnOff(prefix + TEnum<TOxygenPlayerOption>::ToKey(option), true))
                entry.Options.Include(option);
    });
    CartwallChannel = iConfig->ReadInteger(u"Cartwall_Channel"_s, 0);
    for (int channel = 1; channel <= OXYGEN_CHANNEL_COUNT; ++channel)
        for (int command = 0; command < kCommandCount; ++command)
            ChannelCommands[std::size_t(channel - 1)][std::size_t(command)]
                = iConfig->ReadString(CommandKey(channel, command), QString());
}

// ---------------------------------------------------------------------------------------------
// The protocol

QStringList OxygenSubscriptionLines(int iChannel)
{
    if (!IsChannel(iChannel))
        return {};
    return {u"CH %1 ON +"_s.arg(iChannel), u"CH %1 GAIN +"_s.arg(iChannel), u"CH %1 PFL +"_s.arg(iChannel)};
}

QStringList OxygenSubscriptions(const TOxygenRemoteConfigData& iConfig, const TPlayoutConfig& iPlayout)
{
    QStringList lines;
    ForEachConsolePlayer(iPlayout, [&](int iPlaylist, int iPlayer) {
        lines << OxygenSubscriptionLines(iConfig.PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)].Channel);
    });
    lines << OxygenSubscriptionLines(iConfig.CartwallChannel);
    for (int channel = 1; channel <= OXYGEN_CHANNEL_COUNT; ++channel) {
        const auto& commands = iConfig.ChannelCommands[std::size_t(channel - 1)];
        // One non-empty command is enough to subscribe all three parameters, whichever of them
        // that command depends on.
        if (std::any_of(commands.begin(), commands.end(), [](const QString& iText) { return !iText.isEmpty(); }))
            lines << OxygenSubscriptionLines(channel);
    }
    return lines;
}

std::optional<TOxygenReport> OxygenParseReport(const QString& iLine)
{
    // At least one character must follow the equals sign: "CH 3 GAIN=-12.5" gives channel 3,
    // "GAIN" and "-12.5", while "CH 3 ON=" is no report. Being static, the expression is built
    // once, on first use.
    static const QRegularExpression pattern(u"^CH (\\d+) (\\S+)=(.+)"_s);
    const QRegularExpressionMatch match = pattern.match(iLine);
    if (!match.hasMatch())
        return std::nullopt;
    // A number too long for an integer names no channel either.
    bool ok = false;
    const int channel = match.captured(1).toInt(&ok);
    // Callers rely on this check to use the channel minus 1 as an array index.
    if (!ok || !IsChannel(channel))
        return std::nullopt;
    return TOxygenReport{channel, match.captured(2), match.captured(3)};
}

std::optional<TOxygenChannelState> OxygenApplyReport(const TOxygenChannelState& iOld, const TOxygenReport& iReport)
{
    // A report changes one field; the other two carry over from the old state.
    TOxygenChannelState state = iOld;
    if (iReport.Parameter == u"ON"_s)
        state.IsOn = iReport.Value == u"1"_s;
    else if (iReport.Parameter == u"GAIN"_s)
        state.Gain = StrToSingleAnySepDef(iReport.Value, iOld.Gain);
    else if (iReport.Parameter == u"PFL"_s)
        state.IsPFL = iReport.Value == u"1"_s;
    else
        return std::nullopt;
    return state;
}

QStringList OxygenCommandsForChange(const TOxygenRemoteConfigData& iConfig, const TPlayoutConfig& iPlayout,
                                    int iChannel, const TOxygenChannelState& iOld, const TOxygenChannelState& iNew)
{
    QStringList commands;
    if (!IsChannel(iChannel))
        return commands;
    // Opening depends on ON and GAIN together, so either report can cause it. With the channel on,
    // a gain going from -60 to -20 opens it, from -20 to -10 changes nothing, and exactly -50
    // counts as closed. Equal states set none of these four flags, so a repeated report runs no
    // command.
    const bool opened = iNew.IsOpen() && !iOld.IsOpen();
    const bool closed = iOld.IsOpen() && !iNew.IsOpen();
    const bool pflOn = iNew.IsPFL && !iOld.IsPFL;
    const bool pflOff = iOld.IsPFL && !iNew.IsPFL;

    const auto& own = iConfig.ChannelCommands[std::size_t(iChannel - 1)];
    auto runOwn = [&](TOxygenChannelCommand iCommand) {
        if (const QString& text = own[std::size_t(iCommand)]; !text.isEmpty())
            commands << text;
    };
    // This pair follows ON alone, while the fader start pair below also needs the gain. Switching
    // on at gain -10 runs both occChannelOn and occFaderstartOn; at -60 it runs only the first.
    if (iNew.IsOn && !iOld.IsOn)
        runOwn(occChannelOn);
    else if (iOld.IsOn && !iNew.IsOn)
        runOwn(occChannelOff);
    if (opened)
        runOwn(occFaderstartOn);
    else if (closed)
        runOwn(occFaderstartOff);
    if (pflOn)
        runOwn(occPFLOn);
    else if (pflOff)
        runOwn(occPFLOff);

    ForEachConsolePlayer(iPlayout, [&](int iPlaylist, int iPlayer) {
        const TOxygenPlayerConfig& entry = iConfig.PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)];
        // Skips this player only; the walk goes on, since several players may share the channel.
        if (entry.Channel != iChannel)
            return;
        const QString name = u"PLAYER %1-%2 "_s.arg(iPlaylist + 1).arg(iPlayer + 1);
        if (opened)
            commands << name + u"START"_s;
        else if (closed)
            commands << name + (entry.Options.Contains(opoUsePause) ? u"PAUSE/STOP"_s : u"STOP"_s);
        // Without opoPFL the player ignores the PFL switch, though the channel's own PFL commands
        // still run.
        if (entry.Options.Contains(opoPFL)) {
            if (pflOn)
                commands << name + u"PFL ON"_s;
            else if (pflOff)
                commands << name + u"PFL OFF"_s;
        }
    });

    // The cartwall's channel switches its on-air mode as every console remote does: open puts
    // it on air, closing takes it off air only from on air, and PFL goes on only from off air and
    // off only from PFL, so a cartwall the studio put elsewhere is left alone.
    if (iConfig.CartwallChannel == iChannel) {
        if (opened)
            commands << u"CARTWALL MODE ON AIR"_s;
        else if (closed)
            commands << u"CARTWALL MODE OFF AIR IF ON AIR"_s;
        if (pflOn)
            commands << u"CARTWALL MODE PFL IF OFF AIR"_s;
        else if (pflOff)
            commands << u"CARTWALL MODE OFF AIR IF PFL"_s;
    }
    return commands;
}
