/*
 * Converts the SAS remote's settings record to and from key/value configuration. Writing and
 * reading walk the same players, GPIs and sources and build their keys through the same helpers,
 * so a change to a key must serve both directions. Each player's settings form a nested set of
 * values under a prefix, while the rest lies flat in the section. Empty GPI commands and sources
 * are not written and read back as empty.
 */
#include "remote/sas/sas_types.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"

using namespace Qt::Literals::StringLiterals;
using namespace SASTypes;

namespace {

// "CartwallSource", "VTPlayerASource", "VTPlayerBSource", "VTMicSource".
QString SourceKey(int iSource) { return TEnum<TSASConfigurableSource>::ToKey(TSASConfigurableSource(iSource)) + u"Source"_s; }

Ref<IConfigValues> NewValues() { return Ref<IConfigValues>(new TConfigStringList()); }

// GPI 5 turning on gives "GPI_5_On", turning off "GPI_5_Off".
QString GPIKey(int iGPI, bool iOn) { return u"GPI_%1_%2"_s.arg(iGPI).arg(iOn ? u"On"_s : u"Off"_s); }

}  // namespace

Ref<IConfigValues> TSASPlayerConfig::GetConfig() const
{
    Ref<IConfigValues> config = NewValues();
    config->WriteString(u"SourceName"_s, SourceName);
    for (int e = 0; e < EnumValueCount<TSASPlayerOption>; ++e)
        config->WriteOnOff(TEnum<TSASPlayerOption>::ToKey(TSASPlayerOption(e)), Options.Contains(TSASPlayerOption(e)));
    return config;
}

void TSASPlayerConfig::SetConfig(IConfigValues* iConfig)
{
    SourceName = iConfig->ReadString(u"SourceName"_s, QString());
    // Collected apart and assigned whole, so nothing of the earlier options survives a read.
    TSASPlayerOptions options;
    for (int e = 0; e < EnumValueCount<TSASPlayerOption>; ++e)
        options.Set(TSASPlayerOption(e), iConfig->ReadOnOff(TEnum<TSASPlayerOption>::ToKey(TSASPlayerOption(e)), true));
    Options = options;
}

QString TSASRemoteConfigData::GPICommand(int iGPI, bool iOn) const
{
    // Checked before the subtraction below: 0 would otherwise wrap to a huge unsigned index.
    if (iGPI < 1 || iGPI > SAS_MAX_GPI)
        return {};
    // GPI 5 turning on is read from [4][1].
    return GPICommands[std::size_t(iGPI - 1)][iOn ? 1 : 0];
}

void TSASRemoteConfigData::GetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout) const
{
    ForEachConsolePlayer(iPlayout, [&](int iPlaylist, int iPlayer) {
        iConfig->WriteValues(ConsolePlayerPrefix(iPlaylist, iPlayer),
                             PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)].GetConfig().get());
    });
    iConfig->WriteString(u"CartwallOptions"_s, TEnumSet<TSASCartwallOptions>::ToString(CartwallOptions));
    for (int gpi = 1; gpi <= SAS_MAX_GPI; ++gpi)
        for (bool on : {true, false})
            if (const QString command = GPICommand(gpi, on); !command.isEmpty())
                iConfig->WriteString(GPIKey(gpi, on), command);
    // The index is the enum's ordinal, which SourceKey turns into the key's name; the array and
    // the enum must keep the same order.
    for (int source = 0; source < int(Sources.size()); ++source)
        if (!Sources[std::size_t(source)].isEmpty())
            iConfig->WriteString(SourceKey(source), Sources[std::size_t(source)]);
    iConfig->WriteStringArray(u"OtherSource"_s, OtherSources);
}

void TSASRemoteConfigData::SetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout)
{
    // Only the playout's players are visited, so the record's entries for others stay as they
    // were.
    ForEachConsolePlayer(iPlayout, [&](int iPlaylist, int iPlayer) {
        Ref<IConfigValues> player = iConfig->ReadValues(ConsolePlayerPrefix(iPlaylist, iPlayer));
        PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)].SetConfig(player.get());
    });
    CartwallOptions =
        TEnumSet<TSASCartwallOptions>::FromString(iConfig->ReadString(u"CartwallOptions"_s, QString()), {}, false);
    // Every GPI is read in both states, so a key that is absent clears the command held before.
    for (int gpi = 1; gpi <= SAS_MAX_GPI; ++gpi)
        for (bool on : {true, false})
            GPICommands[std::size_t(gpi - 1)][on ? 1 : 0] = iConfig->ReadString(GPIKey(gpi, on), QString());
    for (int source = 0; source < int(Sources.size()); ++source)
        Sources[std::size_t(source)] = iConfig->ReadString(SourceKey(source), QString());
    OtherSources = iConfig->ReadStringArray(u"OtherSource"_s);
}
