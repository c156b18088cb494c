#include "remote/dhd/dhd_types.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/xml/strings_list.h"  // LineName, LineValue

#include <QtCore/QSet>

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;
using SendalonTypes::TRemoteGlobalState;

TDHDPlayerState DHDPlayerStateOf(SendalonTypes::TPlayerState iState)
{
    switch (iState) {
    case SendalonTypes::psPlaying:
    case SendalonTypes::psFading:
        return psActive;
    case SendalonTypes::psLoaded:
    case SendalonTypes::psPaused:
    case SendalonTypes::psStopped:
        return psReady;
    default:
        return psIdle;
    }
}

TDHDPlayerState DHDCartPlayerStateOf(SendalonTypes::TPlayerState iState, bool iOffAir)
{
    if (iOffAir || iState == SendalonTypes::psLoaded)
        return psIdle;
    return DHDPlayerStateOf(iState);
}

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

bool PrintableAscii(const QString& iText)
{
    return std::all_of(iText.cbegin(), iText.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

// Commands for numbers 0..N-1 under iOnPrefix + n and iOffPrefix + n, only the non-empty ones.
// A full map is thousands of keys, and writing one by name looks it up in the whole section
// (which grows with every key): a key the section surely lacks is appended with the others in
// one change instead, which leaves the same lines in the same order. A name that may match
// without regard to case is written by name as before; names beyond printable ASCII compare
// through the locale, so with one of those in the section every key is.
template <std::size_t N>
void WriteCommandKeys(IConfigValues* iConfig, const QString& iOnPrefix, const QString& iOffPrefix,
                      const std::array<std::array<QString, 2>, N>& iCommands)
{
    QSet<QString> held;
    bool byName = false;
    for (const QString& line : iConfig->ToStringArray()) {
        const QString name = LineName(line);
        if (!PrintableAscii(name))
            byName = true;
        held.insert(name.toLower());
    }
    QStringList appended;
    const auto write = [&](const QString& iKey, const QString& iCommand) {
        if (byName || held.contains(iKey.toLower()))
            iConfig->WriteString(iKey, iCommand);
        else
            appended.append(iKey + u'=' + iCommand);
    };
    for (std::size_t n = 0; n < N; ++n) {
        if (!iCommands[n][1].isEmpty())
            write(iOnPrefix + QString::number(n), iCommands[n][1]);
        if (!iCommands[n][0].isEmpty())
            write(iOffPrefix + QString::number(n), iCommands[n][0]);
    }
    iConfig->AddStringArray(appended);
}

// Every command key read from the section's lines, a missing one giving the empty command. As
// with a lookup by name, the first line of a name counts and names compare without case.
template <std::size_t N>
void ReadCommandKeys(const QStringList& iLines, const QString& iOnPrefix, const QString& iOffPrefix,
                     std::array<std::array<QString, 2>, N>& oCommands)
{
    std::array<std::array<bool, 2>, N> seen{};
    for (auto& entry : oCommands)
        entry = {};
    for (const QString& line : iLines) {
        // The name as LineName gives it, without a copy per line: most lines are commands.
        const qsizetype equals = line.indexOf(u'=');
        const QStringView name = equals < 0 ? QStringView() : QStringView(line).left(equals);
        int on = -1;
        QStringView number;
        // "Off" before "On": both begin with "O".
        if (name.startsWith(iOffPrefix, Qt::CaseInsensitive)) {
            on = 0;
            number = name.mid(iOffPrefix.size());
        } else if (name.startsWith(iOnPrefix, Qt::CaseInsensitive)) {
            on = 1;
            number = name.mid(iOnPrefix.size());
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
        oCommands[n][std::size_t(on)] = LineValue(line);
    }
}

// The record's parts, each read from the lines behind its key prefix. A full section holds
// thousands of lines, most of them logic commands, and a record has about ninety parts: asking
// the store for each part walks the whole section once per part. Here the section is walked
// once and every line handed to the parts whose prefix it starts with. Each part gets exactly
// what the store's ReadValues gives for its prefix: every line that starts with it (exact
// case; a line may belong to several parts), in section order, the prefix cut off.
class TPartReaders {
public:
    using TReader = std::function<void(IConfigValues*)>;

    void Add(QString iPrefix, TReader iReader) { fParts.push_back({std::move(iPrefix), std::move(iReader), {}}); }

    // Splits iLines (a section's lines, taken in one read) and runs the readers in the order
    // they were added.
    void Run(const QStringList& iLines)
    {
        // Prefix text -> parts with that prefix; the views point into fParts' strings, which
        // stay put from here on.
        std::unordered_map<std::u16string_view, std::vector<std::size_t>> byPrefix;
        std::vector<qsizetype> lengths;
        std::vector<char16_t> firstChars;
        bool emptyPrefix = false;
        for (std::size_t p = 0; p < fParts.size(); ++p) {
            const QString& prefix = fParts[p].Prefix;
            byPrefix[View(prefix)].push_back(p);
            lengths.push_back(prefix.size());
            if (prefix.isEmpty())
                emptyPrefix = true;
            else
                firstChars.push_back(prefix.at(0).unicode());
        }
        std::sort(lengths.begin(), lengths.end());
        lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
        std::sort(firstChars.begin(), firstChars.end());
        firstChars.erase(std::unique(firstChars.begin(), firstChars.end()), firstChars.end());

        for (const QString& line : iLines) {
            // Most lines begin with no part's first letter: one look rather than a hash per length.
            if (!emptyPrefix
                && (line.isEmpty() || !std::binary_search(firstChars.begin(), firstChars.end(), line.at(0).unicode())))
                continue;
            for (const qsizetype length : lengths) {
                if (length > line.size())
                    break;
                const auto found = byPrefix.find(View(QStringView(line).left(length)));
                if (found == byPrefix.end())
                    continue;
                for (const std::size_t p : found->second)
                    fParts[p].Lines.append(line.mid(length));
            }
        }

        for (TPart& part : fParts) {
            Ref<TConfigStringList> values = MakeRef<TConfigStringList>();
            values->AddStringArray(part.Lines);
            part.Reader(values.get());
        }
    }

private:
    struct TPart {
        QString Prefix;
        TReader Reader;
        QStringList Lines;
    };

    static std::u16string_view View(QStringView iText)
    {
        return {reinterpret_cast<const char16_t*>(iText.utf16()), std::size_t(iText.size())};
    }

    std::vector<TPart> fParts;
};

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
void AddConsoleParts(TPartReaders& ioReaders, R& oRecord, const TPlayoutConfig& iPlayout)
{
    ForEachConsolePlayer(iPlayout, [&](int iPlaylist, int iPlayer) {
        auto& player = oRecord.PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)];
        ioReaders.Add(ConsolePlayerPrefix(iPlaylist, iPlayer),
                      [&player](IConfigValues* iPart) { player.SetConfig(iPart); });
    });
    ioReaders.Add(u"Cartwall"_s, [&oRecord](IConfigValues* iPart) { oRecord.CartwallConfig.SetConfig(iPart); });
    ForEachConsoleCartPlayer(iPlayout, [&](int iCartPlayer) {
        auto& cartPlayer = oRecord.CartPlayerConfig[iCartPlayer];
        ioReaders.Add(ConsoleCartPlayerPrefix(iCartPlayer),
                      [&cartPlayer](IConfigValues* iPart) { cartPlayer.SetConfig(iPart); });
    });
    for (int channel = 0; channel < int(oRecord.VTConfig.size()); ++channel) {
        auto& vt = oRecord.VTConfig[std::size_t(channel)];
        ioReaders.Add(VTPrefix(channel), [&vt](IConfigValues* iPart) { vt.SetConfig(iPart); });
    }
}

template <typename A>
void WriteGlobalStates(const A& iStates, IConfigValues* iConfig)
{
    for (int state = 0; state < int(iStates.size()); ++state)
        iConfig->WriteValues(StatePrefix(state), iStates[std::size_t(state)].GetConfig().get());
}
template <typename A>
void AddGlobalStates(TPartReaders& ioReaders, A& oStates)
{
    for (int index = 0; index < int(oStates.size()); ++index) {
        auto& state = oStates[std::size_t(index)];
        ioReaders.Add(StatePrefix(index), [&state](IConfigValues* iPart) { state.SetConfig(iPart); });
    }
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
    // One read of the section's lines for the parts and the commands alike.
    const QStringList lines = iConfig->ToStringArray();
    TPartReaders parts;
    AddConsoleParts(parts, *this, iPlayout);
    AddGlobalStates(parts, GlobalStateConfig);
    parts.Run(lines);
    ReadCommandKeys(lines, u"LogicOn"_s, u"LogicOff"_s, LogicCommands);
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
    const QStringList lines = iConfig->ToStringArray();
    TPartReaders parts;
    AddConsoleParts(parts, *this, iPlayout);
    AddGlobalStates(parts, GlobalStateConfig);
    parts.Run(lines);
    ReadCommandKeys(lines, u"LogicOn"_s, u"LogicOff"_s, LogicCommands);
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
    const QStringList lines = iConfig->ToStringArray();
    TPartReaders parts;
    AddConsoleParts(parts, *this, iPlayout);
    parts.Run(lines);
    ReadCommandKeys(lines, u"ButtonOn"_s, u"ButtonOff"_s, ButtonCommands);
}
