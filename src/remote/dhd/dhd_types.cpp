#include "remote/dhd/dhd_types.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;
using SendalonTypes::TRemoteGlobalState;

namespace {

// A stored number inside iMin..iMax as it stands; anything else as "not assigned".
std::int32_t DHDInRange(std::int32_t iValue, int iMin, int iMax, std::int32_t iNone = 0)
{
    return iValue >= iMin && iValue <= iMax ? iValue : iNone;
}

std::int32_t ReadDHDLogic(IConfigValues* iConfig, const QString& iKey, std::int32_t iDefault)
{
    return DHDInRange(iConfig->ReadInteger(iKey, iDefault), MIN_DHD_LOGIC + 1, MAX_DHD_LOGIC);
}
std::int32_t ReadDHDFader(IConfigValues* iConfig, const QString& iKey)
{
    return DHDInRange(iConfig->ReadInteger(iKey, 0), MIN_DHD_FADER, MAX_DHD_FADER);
}
std::int32_t ReadDHDChannel(IConfigValues* iConfig, const QString& iKey)
{
    return DHDInRange(iConfig->ReadInteger(iKey, 0), MIN_DHD_CHANNEL, MAX_DHD_CHANNEL);
}
std::int32_t ReadDHDMixer(IConfigValues* iConfig, const QString& iKey, std::int32_t iDefault)
{
    return DHDInRange(iConfig->ReadInteger(iKey, iDefault), MIN_DHD_MIXER, MAX_DHD_MIXER);
}

// One on/off key per element of the set, named by the element's key.
template <typename E>
void WriteDHDOptions(IConfigValues* iConfig, const TSet<E>& iOptions)
{
    for (int e = 0; e < EnumValueCount<E>; ++e)
        iConfig->WriteOnOff(TEnum<E>::ToKey(E(e)), iOptions.Contains(E(e)));
}
template <typename E>
TSet<E> ReadDHDOptions(IConfigValues* iConfig, const TSet<E>& iDefault)
{
    TSet<E> result;
    for (int e = 0; e < EnumValueCount<E>; ++e)
        result.Set(E(e), iConfig->ReadOnOff(TEnum<E>::ToKey(E(e)), iDefault.Contains(E(e))));
    return result;
}

// "IdleLogic", "ReadyLogic", "ActiveLogic".
QString StateLogicKey(int iState) { return TEnum<TDHDPlayerState>::ToKey(TDHDPlayerState(iState)) + u"Logic"_s; }

void WriteStateLogics(IConfigValues* iConfig, const TDHDPlayerStateLogicArray& iLogics)
{
    for (int state = 0; state < int(iLogics.size()); ++state)
        iConfig->WriteInteger(StateLogicKey(state), iLogics[std::size_t(state)]);
}
void ReadStateLogics(IConfigValues* iConfig, TDHDPlayerStateLogicArray& oLogics)
{
    for (int state = 0; state < int(oLogics.size()); ++state)
        oLogics[std::size_t(state)] = ReadDHDLogic(iConfig, StateLogicKey(state), 0);
}

// The start logic type is stored by its key, compared exactly; anything else is a pulse.
TDHDLogicType ReadLogicType(IConfigValues* iConfig, const QString& iKey)
{
    return TEnum<TDHDLogicType>::FromKey(iConfig->ReadString(iKey, QString()), ltPulse, true);
}

// Commands for numbers 0..N-1 under iOnPrefix + n and iOffPrefix + n, only the non-empty ones.
template <std::size_t N>
void WriteCommandKeys(IConfigValues* iConfig, const QString& iOnPrefix, const QString& iOffPrefix,
                      const std::array<std::array<QString, 2>, N>& iCommands)
{
    for (std::size_t n = 0; n < N; ++n) {
        if (!iCommands[n][1].isEmpty())
            iConfig->WriteString(iOnPrefix + QString::number(n), iCommands[n][1]);
        if (!iCommands[n][0].isEmpty())
            iConfig->WriteString(iOffPrefix + QString::number(n), iCommands[n][0]);
    }
}

// Every command key read, a missing one giving the empty command. The section is walked once
// (it may hold thousands of lines) rather than asked for each of the keys; as with a lookup by
// name, the first line of a name counts and names compare without case.
template <std::size_t N>
void ReadCommandKeys(IConfigValues* iConfig, const QString& iOnPrefix, const QString& iOffPrefix,
                     std::array<std::array<QString, 2>, N>& oCommands)
{
    std::array<std::array<bool, 2>, N> seen{};
    for (auto& entry : oCommands)
        entry = {};
    const int count = iConfig->GetCount();
    for (int line = 0; line < count; ++line) {
        const QString name = iConfig->GetName(line);
        int on = -1;
        QStringView number;
        // "Off" before "On": both begin with "O".
        if (name.startsWith(iOffPrefix, Qt::CaseInsensitive)) {
            on = 0;
            number = QStringView(name).mid(iOffPrefix.size());
        } else if (name.startsWith(iOnPrefix, Qt::CaseInsensitive)) {
            on = 1;
            number = QStringView(name).mid(iOnPrefix.size());
        } else
            continue;
        bool ok = false;
        const uint n = number.toUInt(&ok);
        // Only the names a lookup of iOnPrefix + n would find: the number as written out.
        if (!ok || n >= N || number != QString::number(n))
            continue;
        if (seen[n][std::size_t(on)])
            continue;
        seen[n][std::size_t(on)] = true;
        oCommands[n][std::size_t(on)] = iConfig->GetValueFromIndex(line);
    }
}

Ref<IConfigValues> NewValues() { return Ref<IConfigValues>(new TConfigStringList()); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The serial/TCP console remote

Ref<IConfigValues> TDHDPlayerConfig::GetConfig() const
{
    Ref<IConfigValues> config = NewValues();
    config->WriteInteger(u"StartLogic"_s, StartLogic);
    config->WriteInteger(u"PFLLogic"_s, PFLLogic);
    config->WriteInteger(u"FaderChannel"_s, FaderChannel);
    config->WriteInteger(u"Fader"_s, Fader);
    WriteDHDOptions(config.get(), Options);
    WriteStateLogics(config.get(), StateLogic);
    return config;
}

void TDHDPlayerConfig::SetConfig(IConfigValues* iConfig)
{
    StartLogic = ReadDHDLogic(iConfig, u"StartLogic"_s, 0);
    PFLLogic = ReadDHDLogic(iConfig, u"PFLLogic"_s, 0);
    FaderChannel = ReadDHDChannel(iConfig, u"FaderChannel"_s);
    Fader = ReadDHDFader(iConfig, u"Fader"_s);
    Options = ReadDHDOptions(iConfig, TDHDPlayerOptions{dpoPFL, dpoUsePause});
    ReadStateLogics(iConfig, StateLogic);
}

Ref<IConfigValues> TDHDCartwallConfig::GetConfig() const
{
    Ref<IConfigValues> config = NewValues();
    config->WriteInteger(u"StartLogic"_s, StartLogic);
    config->WriteInteger(u"PFLLogic"_s, PFLLogic);
    config->WriteInteger(u"FaderChannel"_s, FaderChannel);
    config->WriteInteger(u"Fader"_s, Fader);
    WriteDHDOptions(config.get(), Options);
    return config;
}

void TDHDCartwallConfig::SetConfig(IConfigValues* iConfig)
{
    StartLogic = ReadDHDLogic(iConfig, u"StartLogic"_s, StartLogic);
    PFLLogic = ReadDHDLogic(iConfig, u"PFLLogic"_s, PFLLogic);
    FaderChannel = ReadDHDChannel(iConfig, u"FaderChannel"_s);
    Fader = ReadDHDFader(iConfig, u"Fader"_s);
    Options = ReadDHDOptions(iConfig, TDHDCartwallOptions{});
}

Ref<IConfigValues> TDHDCartPlayerConfig::GetConfig() const
{
    Ref<IConfigValues> config = NewValues();
    config->WriteInteger(u"StartLogic"_s, StartLogic);
    config->WriteString(u"StartLogicType"_s, TEnum<TDHDLogicType>::ToKey(StartLogicType));
    WriteStateLogics(config.get(), StateLogic);
    return config;
}

void TDHDCartPlayerConfig::SetConfig(IConfigValues* iConfig)
{
    StartLogic = ReadDHDLogic(iConfig, u"StartLogic"_s, 0);
    StartLogicType = ReadLogicType(iConfig, u"StartLogicType"_s);
    ReadStateLogics(iConfig, StateLogic);
}

Ref<IConfigValues> TDHDVTConfig::GetConfig() const
{
    Ref<IConfigValues> config = NewValues();
    config->WriteInteger(u"StartLogic"_s, StartLogic);
    config->WriteInteger(u"FaderChannel"_s, FaderChannel);
    config->WriteInteger(u"Fader"_s, Fader);
    return config;
}

void TDHDVTConfig::SetConfig(IConfigValues* iConfig)
{
    StartLogic = ReadDHDLogic(iConfig, u"StartLogic"_s, StartLogic);
    FaderChannel = ReadDHDChannel(iConfig, u"FaderChannel"_s);
    Fader = ReadDHDFader(iConfig, u"Fader"_s);
}

Ref<IConfigValues> TDHDGlobalStateConfig::GetConfig() const
{
    Ref<IConfigValues> config = NewValues();
    config->WriteInteger(u"Logic"_s, Logic);
    config->WriteInteger(u"OutLogic"_s, OutLogic);
    WriteDHDOptions(config.get(), Options);
    return config;
}

void TDHDGlobalStateConfig::SetConfig(IConfigValues* iConfig)
{
    Logic = ReadDHDLogic(iConfig, u"Logic"_s, 0);
    OutLogic = ReadDHDLogic(iConfig, u"OutLogic"_s, 0);
    Options = ReadDHDOptions(iConfig, TDHDGlobalStateOptions{});
}

namespace {

QString VTPrefix(int iChannel) { return u"VT_%1_"_s.arg(TEnum<TDHDVTChannel>::ToKey(TDHDVTChannel(iChannel))); }
QString StatePrefix(int iState)
{
    return u"State_%1_"_s.arg(TEnum<TRemoteGlobalState>::ToKey(TRemoteGlobalState(iState)));
}

// The parts every remote record stores alike, in storing order: players, cartwall, cart
// players, voice-tracking channels.
template <typename R>
void WriteConsoleParts(const R& iRecord, IConfigValues* iConfig, const TPlayoutConfig& iPlayout)
{
    ForEachConsolePlayer(iPlayout, [&](int iPlaylist, int iPlayer) {
        iConfig->WriteValues(ConsolePlayerPrefix(iPlaylist, iPlayer),
                             iRecord.PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)].GetConfig().get());
    });
    iConfig->WriteValues(u"Cartwall"_s, iRecord.CartwallConfig.GetConfig().get());
    ForEachConsoleCartPlayer(iPlayout, [&](int iCartPlayer) {
        iConfig->WriteValues(ConsoleCartPlayerPrefix(iCartPlayer), iRecord.CartPlayerConfig[iCartPlayer].GetConfig().get());
    });
    for (int channel = 0; channel < int(iRecord.VTConfig.size()); ++channel)
        iConfig->WriteValues(VTPrefix(channel), iRecord.VTConfig[std::size_t(channel)].GetConfig().get());
}

template <typename R>
void ReadConsoleParts(R& oRecord, IConfigValues* iConfig, const TPlayoutConfig& iPlayout)
{
    ForEachConsolePlayer(iPlayout, [&](int iPlaylist, int iPlayer) {
        oRecord.PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)].SetConfig(
            iConfig->ReadValues(ConsolePlayerPrefix(iPlaylist, iPlayer)).get());
    });
    oRecord.CartwallConfig.SetConfig(iConfig->ReadValues(u"Cartwall"_s).get());
    ForEachConsoleCartPlayer(iPlayout, [&](int iCartPlayer) {
        oRecord.CartPlayerConfig[iCartPlayer].SetConfig(iConfig->ReadValues(ConsoleCartPlayerPrefix(iCartPlayer)).get());
    });
    for (int channel = 0; channel < int(oRecord.VTConfig.size()); ++channel)
        oRecord.VTConfig[std::size_t(channel)].SetConfig(iConfig->ReadValues(VTPrefix(channel)).get());
}

template <typename A>
void WriteGlobalStates(const A& iStates, IConfigValues* iConfig)
{
    for (int state = 0; state < int(iStates.size()); ++state)
        iConfig->WriteValues(StatePrefix(state), iStates[std::size_t(state)].GetConfig().get());
}
template <typename A>
void ReadGlobalStates(A& oStates, IConfigValues* iConfig)
{
    for (int state = 0; state < int(oStates.size()); ++state)
        oStates[std::size_t(state)].SetConfig(iConfig->ReadValues(StatePrefix(state)).get());
}

}  // namespace

void TDHDRemoteConfigData::GetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout) const
{
    WriteConsoleParts(*this, iConfig, iPlayout);
    WriteGlobalStates(GlobalStateConfig, iConfig);
    WriteCommandKeys(iConfig, u"LogicOn"_s, u"LogicOff"_s, LogicCommands);
}

void TDHDRemoteConfigData::SetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout)
{
    ReadConsoleParts(*this, iConfig, iPlayout);
    ReadGlobalStates(GlobalStateConfig, iConfig);
    ReadCommandKeys(iConfig, u"LogicOn"_s, u"LogicOff"_s, LogicCommands);
}

// ---------------------------------------------------------------------------------------------
// The Control API remote

Ref<IConfigValues> TDHDControlAPIPlayerConfig::GetConfig() const
{
    Ref<IConfigValues> config = NewValues();
    config->WriteInteger(u"Mixer"_s, Mixer);
    config->WriteInteger(u"FaderChannel"_s, FaderChannel);
    config->WriteInteger(u"Fader"_s, Fader);
    WriteDHDOptions(config.get(), Options);
    WriteStateLogics(config.get(), StateLogic);
    return config;
}

void TDHDControlAPIPlayerConfig::SetConfig(IConfigValues* iConfig)
{
    Mixer = ReadDHDMixer(iConfig, u"Mixer"_s, 0);
    FaderChannel = ReadDHDChannel(iConfig, u"FaderChannel"_s);
    Fader = ReadDHDFader(iConfig, u"Fader"_s);
    Options = ReadDHDOptions(iConfig, TDHDPlayerOptions{dpoPFL, dpoUsePause});
    ReadStateLogics(iConfig, StateLogic);
}

Ref<IConfigValues> TDHDControlAPICartwallConfig::GetConfig() const
{
    Ref<IConfigValues> config = NewValues();
    config->WriteInteger(u"Mixer"_s, Mixer);
    config->WriteInteger(u"FaderChannel"_s, FaderChannel);
    config->WriteInteger(u"Fader"_s, Fader);
    config->WriteInteger(u"ButtonList"_s, ButtonList);
    WriteDHDOptions(config.get(), Options);
    return config;
}

void TDHDControlAPICartwallConfig::SetConfig(IConfigValues* iConfig)
{
    Mixer = ReadDHDMixer(iConfig, u"Mixer"_s, Mixer);
    FaderChannel = ReadDHDChannel(iConfig, u"FaderChannel"_s);
    Fader = ReadDHDFader(iConfig, u"Fader"_s);
    ButtonList = iConfig->ReadInteger(u"ButtonList"_s, 0);
    Options = ReadDHDOptions(iConfig, TDHDCartwallOptions{});
}

Ref<IConfigValues> TDHDControlAPIVTConfig::GetConfig() const
{
    Ref<IConfigValues> config = NewValues();
    config->WriteInteger(u"Mixer"_s, Mixer);
    config->WriteInteger(u"FaderChannel"_s, FaderChannel);
    config->WriteInteger(u"Fader"_s, Fader);
    return config;
}

void TDHDControlAPIVTConfig::SetConfig(IConfigValues* iConfig)
{
    Mixer = ReadDHDMixer(iConfig, u"Mixer"_s, Mixer);
    FaderChannel = ReadDHDChannel(iConfig, u"FaderChannel"_s);
    Fader = ReadDHDFader(iConfig, u"Fader"_s);
}

void TDHDControlAPIRemoteConfigData::GetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout) const
{
    iConfig->WriteString(u"URL"_s, URL);
    iConfig->WriteString(u"Token"_s, Token);
    for (int mixer = MIN_DHD_MIXER; mixer <= MAX_DHD_MIXER; ++mixer)
        iConfig->WriteInteger(u"FaderCount%1"_s.arg(mixer), FaderCount[std::size_t(mixer - MIN_DHD_MIXER)]);
    WriteConsoleParts(*this, iConfig, iPlayout);
    WriteGlobalStates(GlobalStateConfig, iConfig);
    WriteCommandKeys(iConfig, u"LogicOn"_s, u"LogicOff"_s, LogicCommands);
}

void TDHDControlAPIRemoteConfigData::SetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout)
{
    URL = iConfig->ReadString(u"URL"_s, QString());
    Token = iConfig->ReadString(u"Token"_s, QString());
    for (int mixer = MIN_DHD_MIXER; mixer <= MAX_DHD_MIXER; ++mixer) {
        std::int32_t& count = FaderCount[std::size_t(mixer - MIN_DHD_MIXER)];
        count = DHDInRange(iConfig->ReadInteger(u"FaderCount%1"_s.arg(mixer), count), 0, MAX_DHD_FADER);
    }
    ReadConsoleParts(*this, iConfig, iPlayout);
    ReadGlobalStates(GlobalStateConfig, iConfig);
    ReadCommandKeys(iConfig, u"LogicOn"_s, u"LogicOff"_s, LogicCommands);
}

// ---------------------------------------------------------------------------------------------
// The RM2200D remote

Ref<IConfigValues> TRM2200DPlayerConfig::GetConfig() const
{
    Ref<IConfigValues> config = NewValues();
    config->WriteInteger(u"AudioID"_s, AudioID);
    config->WriteInteger(u"Fader"_s, Fader);
    WriteDHDOptions(config.get(), Options);
    return config;
}

void TRM2200DPlayerConfig::SetConfig(IConfigValues* iConfig)
{
    AudioID = iConfig->ReadInteger(u"AudioID"_s, -1);
    Fader = iConfig->ReadInteger(u"Fader"_s, 0);
    Options = ReadDHDOptions(iConfig, TRM2200DPlayerOptions{rmpoPFL, rmpoUsePause});
}

Ref<IConfigValues> TRM2200DCartwallConfig::GetConfig() const
{
    Ref<IConfigValues> config = NewValues();
    config->WriteInteger(u"AudioID"_s, AudioID);
    config->WriteInteger(u"Fader"_s, Fader);
    return config;
}

void TRM2200DCartwallConfig::SetConfig(IConfigValues* iConfig)
{
    AudioID = iConfig->ReadInteger(u"AudioID"_s, -1);
    Fader = iConfig->ReadInteger(u"Fader"_s, 0);
}

Ref<IConfigValues> TRM2200DCartPlayerConfig::GetConfig() const
{
    Ref<IConfigValues> config = NewValues();
    config->WriteInteger(u"StartButton"_s, StartButton);
    config->WriteString(u"StartButtonType"_s, TEnum<TDHDLogicType>::ToKey(StartLogicType));
    return config;
}

void TRM2200DCartPlayerConfig::SetConfig(IConfigValues* iConfig)
{
    StartButton = DHDInRange(iConfig->ReadInteger(u"StartButton"_s, 0), 0, MAX_RM2200D_BUTTON);
    StartLogicType = ReadLogicType(iConfig, u"StartButtonType"_s);
}

Ref<IConfigValues> TRM2200DVTConfig::GetConfig() const
{
    Ref<IConfigValues> config = NewValues();
    config->WriteInteger(u"AudioID"_s, AudioID);
    config->WriteInteger(u"Fader"_s, Fader);
    return config;
}

void TRM2200DVTConfig::SetConfig(IConfigValues* iConfig)
{
    AudioID = iConfig->ReadInteger(u"AudioID"_s, -1);
    Fader = iConfig->ReadInteger(u"Fader"_s, 0);
}

void TRM2200DRemoteConfigData::GetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout) const
{
    WriteConsoleParts(*this, iConfig, iPlayout);
    WriteCommandKeys(iConfig, u"ButtonOn"_s, u"ButtonOff"_s, ButtonCommands);
}

void TRM2200DRemoteConfigData::SetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout)
{
    ReadConsoleParts(*this, iConfig, iPlayout);
    ReadCommandKeys(iConfig, u"ButtonOn"_s, u"ButtonOff"_s, ButtonCommands);
}
