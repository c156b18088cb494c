/*
 * Turns Boolean parameter values reported by the console into player commands. Settings live in
 * fConfigData; whenever they are set, PublishSnapshot copies them with the playout layout, and
 * ParameterReceived works from that copy alone. For each assigned player it compares the reported
 * flag with the last one stored, and a change of the combined state yields command texts. These
 * are collected under fSnapshotMutex and executed after it is released.
 */
#include "remote/emberplus/lawo_ember_plus_consumer_remote.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"

using namespace Qt::Literals::StringLiterals;
using namespace EmberPlusTypes;

// ---------------------------------------------------------------------------------------------
// Configuration records

void TLawoEmberPlusConsumerPlayerConfig::GetConfig(IConfigValues* iConfig, const QString& iPrefix) const
{
    iConfig->WriteString(iPrefix + u"SourceName"_s, SourceName);
    for (TLawoEmberPlusConsumerPlayerOption option : {poPFL, poUsePause})
        iConfig->WriteOnOff(iPrefix + TEnum<TLawoEmberPlusConsumerPlayerOption>::ToKey(option), Options.Contains(option));
}

void TLawoEmberPlusConsumerPlayerConfig::SetConfig(IConfigValues* iConfig, const QString& iPrefix)
{
    SourceName = iConfig->ReadString(iPrefix + u"SourceName"_s, QString());
    // A missing key reads as on, which matches the default of Options, so a configuration without
    // these entries keeps both options set.
    for (TLawoEmberPlusConsumerPlayerOption option : {poPFL, poUsePause})
        Options.Set(option, iConfig->ReadOnOff(iPrefix + TEnum<TLawoEmberPlusConsumerPlayerOption>::ToKey(option), true));
}

void TLawoEmberPlusConsumerRemoteConfigData::GetConfig(const TPlayoutConfig& iPlayoutConfig, IConfigValues* iConfig) const
{
    iConfig->WriteString(u"ProductID"_s, ProductID);
    ForEachConsolePlayer(iPlayoutConfig, [&](int p, int q) {
        PlayerConfig[std::size_t(p)][std::size_t(q)].GetConfig(iConfig, ConsolePlayerPrefix(p, q));
    });
}

void TLawoEmberPlusConsumerRemoteConfigData::SetConfig(const TPlayoutConfig& iPlayoutConfig, IConfigValues* iConfig)
{
    ProductID = iConfig->ReadString(u"ProductID"_s, QString());
    // Only players of the given playout configuration are read; array entries outside it keep what
    // they held.
    ForEachConsolePlayer(iPlayoutConfig, [&](int p, int q) {
        PlayerConfig[std::size_t(p)][std::size_t(q)].SetConfig(iConfig, ConsolePlayerPrefix(p, q));
    });
}

// ---------------------------------------------------------------------------------------------
// TLawoEmberPlusConsumerRemote

void TLawoEmberPlusConsumerRemote::DeclareClass(TClassDecl& c)
{
    c.ID("Lawo EmberPlusConsumer").Description("Ember+ Consumer (Lawo)");
}

TLawoEmberPlusConsumerRemote::TLawoEmberPlusConsumerRemote(IInstanceData* iInstance)
    : TBaseEmberPlusConsumerRemote(iInstance)
{
    // Gives the snapshot the layout the base constructor left. Its ProductID is still empty, so
    // ParameterReceived matches nothing until settings are published.
    fSnapshotPlayout = fPlayoutConfig;
}

TLawoEmberPlusConsumerRemote::~TLawoEmberPlusConsumerRemote() = default;

// Copies settings and layout under one lock, so the receive thread cannot pair new assignments
// with an old layout. Whatever changes fConfigData has to call this afterwards, or
// ParameterReceived goes on with the previous assignment.
void TLawoEmberPlusConsumerRemote::PublishSnapshot()
{
    std::lock_guard lock(fSnapshotMutex);
    fSnapshot = fConfigData;
    fSnapshotPlayout = fPlayoutConfig;
}

TLawoEmberPlusConsumerRemoteConfigData TLawoEmberPlusConsumerRemote::GetConfigData()
{
    TReadScope read(*this);
    return fConfigData;
}

void TLawoEmberPlusConsumerRemote::SetConfigData(const TLawoEmberPlusConsumerRemoteConfigData& iValue)
{
    {
        TUpdateScope update(*this);
        WriteFieldDefault(fConfigData, iValue);
    }
    // A running remote takes the new assignment at once, restarted or not.
    PublishSnapshot();
}

Ref<IConfigValues> TLawoEmberPlusConsumerRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseEmberPlusConsumerRemote::DoGetConfig();
    fConfigData.GetConfig(fPlayoutConfig, config.get());
    return config;
}

void TLawoEmberPlusConsumerRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseEmberPlusConsumerRemote::DoSetConfig(iConfig);
    // Uses fPlayoutConfig as it stands after the base has read its part, so the base call has to
    // stay first.
    fConfigData.SetConfig(fPlayoutConfig, iConfig);
    PublishSnapshot();
}

void TLawoEmberPlusConsumerRemote::ParameterReceived(TEmberPlusConsumer& iSender, TGlowTreeParameter* iParameter,
                                                     uint32_t iFields, bool iIsNew)
{
    TBaseEmberPlusConsumerRemote::ParameterReceived(iSender, iParameter, iFields, iIsNew);
    // The base has handled the parameter by now. Updates that carry no value, such as a changed
    // description, cannot move a source state and end here.
    if (!iParameter || !(iFields & GlowFieldFlag_Value))
        return;
    const QString& path = iParameter->IdentifierPath();
    const TGlowTreeValue& value = iParameter->Value();

    QStringList commands;
    {
        std::lock_guard lock(fSnapshotMutex);
        if (fSnapshot.ProductID.isEmpty())
            return;
        // The trailing slash makes the prefix end at a whole node name: with ProductID "Ruby", a
        // path under "Ruby2/Sources/" does not match.
        const QString product = fSnapshot.ProductID + u"/Sources/"_s;
        if (!path.startsWith(product))
            return;
        ForEachConsolePlayer(fSnapshotPlayout, [&](int p, int q) {
            const TLawoEmberPlusConsumerPlayerConfig& config = fSnapshot.PlayerConfig[std::size_t(p)][std::size_t(q)];
            if (config.SourceName.isEmpty())
                return;
            // The state is kept per player, not per source, so two players assigned to the same
            // source each see the change and each get their command.
            TSourceState& stored = fPlayerSourceState[std::size_t(p)][std::size_t(q)];
            const TSourceState old = stored;
            TSourceState now = old;
            const QString source = product + config.SourceName;
            const struct {
                QString Path;
                bool TSourceState::*Flag;
            } watched[] = {
                {source + u"/States/Fader Result Start"_s, &TSourceState::FaderOn},
                {source + u"/DSP/Input/Channel On"_s, &TSourceState::ChannelOn},
                {source + u"/States/PFL1 active"_s, &TSourceState::PFLOn},
            };
            bool changed = false;
            // A path equals at most one of the three, so one call changes at most one flag per
            // player. A repeated value changes none and produces no command.
            for (const auto& w : watched) {
                if (path == w.Path && value.ParameterType == GlowParameterType_Boolean
                    && value.BooleanValue != now.*w.Flag) {
                    now.*w.Flag = value.BooleanValue;
                    changed = true;
                    break;
                }
            }
            if (!changed)
                return;
            stored = now;
            const QString player = u"PLAYER %1-%2 "_s.arg(p + 1).arg(q + 1);
            const bool wasOpen = old.FaderOn && old.ChannelOn;
            const bool isOpen = now.FaderOn && now.ChannelOn;
            // Only the combination counts. Fader on with the channel off gives no command; when
            // the channel then goes on, player indexes 0 and 1 yield "PLAYER 1-2 START". Whichever
            // flag drops first ends it, and the second one dropping adds nothing.
            if (wasOpen != isOpen)
                commands << player
                                + (isOpen ? u"START"_s
                                          : config.Options.Contains(poUsePause) ? u"PAUSE/STOP"_s : u"STOP"_s);
            if (config.Options.Contains(poPFL) && old.PFLOn != now.PFLOn)
                commands << player + (now.PFLOn ? u"PFL ON"_s : u"PFL OFF"_s);
        });
    }
    // Posted: the remote controller runs them in this order, later, on its own thread.
    for (const QString& command : commands)
        ExecuteCommand(command);
}
