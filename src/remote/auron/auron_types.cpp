/*
 * Keeps the mapping between the console and the playout: it stores the mapping as named config
 * values and translates in both directions. From the console, AuronCommandsForParameter compares a
 * parameter's path with the configured channels and button patterns and returns command texts.
 * Towards the console, AuronCartPlayerToButton, AuronControlButtonPrefix and AuronLEDValues give
 * the button, its path and its light. GetConfig and SetConfig build the same key names separately,
 * so a name changed in one must be changed in the other. The functions keep no changing state of
 * their own; the mapping and the playout are handed in.
 */
#include "remote/auron/auron_types.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"

#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace AuronTypes;

namespace {

// The states whose LED settings are stored (and offered); the others keep their initial values.
constexpr TPlayerState kStoredLEDStates[] = {psEmpty, psLoading, psPlaying, psFading, psError, psPaused, psStopped};

// The last word of a button's key. It is part of the stored format: with another word, commands
// stored earlier would no longer be found.
QString PressKey(bool iPressed) { return iPressed ? u"on"_s : u"off"_s; }

// The column is the index into the command arrays, 0 or 1 at the callers, and its enum key becomes
// part of the stored name.
QString ColumnKey(int iColumn) { return TEnum<TAuronAMUButtonColumn>::ToKey(TAuronAMUButtonColumn(iColumn)); }

// Writes just the commands that are set; ReadButtonCommands asks for an empty text as the default,
// so a key left out reads back as no command. Buttons count from 1 in the key and from 0 in the
// array: the press of button 3 is entry [2][1] and its key ends in "3_on".
template <std::size_t N>
void WriteButtonCommands(IConfigValues* iConfig, const QString& iName, int iColumn,
                         const TAuronButtonCommands<N>& iCommands)
{
    for (int button = 1; button <= int(N); ++button)
        for (bool pressed : {true, false}) {
            const QString& command = iCommands[std::size_t(button - 1)][pressed ? 1 : 0];
            if (!command.isEmpty())
                iConfig->WriteString(u"%1_%2%3_%4"_s.arg(iName, ColumnKey(iColumn)).arg(button).arg(PressKey(pressed)),
                                     command);
        }
}

// Replaces the whole column. A button without a stored key ends up with no command instead of
// keeping the one it had.
template <std::size_t N>
void ReadButtonCommands(IConfigValues* iConfig, const QString& iName, int iColumn, TAuronButtonCommands<N>& oCommands)
{
    for (int button = 1; button <= int(N); ++button)
        for (bool pressed : {true, false})
            oCommands[std::size_t(button - 1)][pressed ? 1 : 0] = iConfig->ReadString(
                u"%1_%2%3_%4"_s.arg(iName, ColumnKey(iColumn)).arg(button).arg(PressKey(pressed)), QString());
}

// Matches iText against iPattern, where "#" stands for one or more digits and "@" for "a" or
// "b"; the numbers and letters in order, or nothing when the text does not match. A number of
// more than nine digits is out of every range the remote knows and does not match.
std::optional<std::vector<QString>> MatchPath(QStringView iText, QStringView iPattern)
{
    // The text "auron/amu/control/b_12/state" against "auron/amu/control/@_#/state" gives "b" and
    // "12".
    std::vector<QString> captures;
    qsizetype at = 0;
    for (const QChar p : iPattern) {
        if (p == u'#') {
            const qsizetype start = at;
            // isDigit also accepts the digits of other scripts; the limit of 128 leaves 0 to 9.
            // The loop takes as many digits as it finds and gives none back, so a pattern must not
            // have a digit directly after "#".
            while (at < iText.size() && iText[at].isDigit() && iText[at].unicode() < 128)
                ++at;
            // Nine digits make at most 999999999, which fits an int, so the callers can use toInt
            // without a check for overflow.
            if (at == start || at - start > 9)
                return std::nullopt;
            captures.push_back(iText.mid(start, at - start).toString());
        } else if (p == u'@') {
            // The letter has to be small: "A_1" does not match.
            if (at >= iText.size() || (iText[at] != u'a' && iText[at] != u'b'))
                return std::nullopt;
            captures.push_back(iText.mid(at, 1).toString());
            ++at;
        } else {
            if (at >= iText.size() || iText[at] != p)
                return std::nullopt;
            ++at;
        }
    }
    // The pattern must use up the whole text, so a path that goes on after "state" is no match.
    if (at != iText.size())
        return std::nullopt;
    return captures;
}

// The configured command of a column button: iCaptures = column letter, button number.
template <std::size_t N>
QString ColumnButtonCommand(const std::array<TAuronButtonCommands<N>, 2>& iCommands,
                            const std::vector<QString>& iCaptures, bool iOn)
{
    // The captures must come from a pattern with "@" before "#". MatchPath lets just "a" and "b"
    // through, so whatever is not "a" is column B.
    const int column = iCaptures[0] == u"a"_s ? int(abcA) : int(abcB);
    const int button = iCaptures[1].toInt();
    // The number comes from the console and N differs with the array passed in, so it is checked
    // before it becomes an index. Outside 1 to N the result is empty, which the caller takes as no
    // command.
    if (button < 1 || button > int(N))
        return {};
    return iCommands[std::size_t(column)][std::size_t(button - 1)][iOn ? 1 : 0];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The record

TAuronLEDConfigArray TAuronRemoteConfigData::DefaultLEDConfig()
{
    // The array is indexed by the player state's enum value. States without a line below, such as
    // psEmpty and psLoading, keep the value-initialised entry.
    TAuronLEDConfigArray config{};
    auto set = [&](TPlayerState iState, TAuronColor iColor, bool iBlink, TAuronBlinkSpeed iSpeed) {
        // The blink colour is aucNone for each state set here, so a blinking state such as psError
        // alternates between its colour and aucNone.
        config[std::size_t(iState)] = TAuronColorConfig{iColor, iBlink, aucNone, iSpeed};
    };
    set(psLoaded, aucGreen, false, aubsNormal);
    set(psPlaying, aucRed, false, aubsNormal);
    set(psFading, aucRed, false, aubsNormal);
    set(psEOF, aucGreen, false, aubsNormal);
    set(psError, aucRed, true, aubsFast);
    set(psPaused, aucGreen, false, aubsNormal);
    set(psStopped, aucGreen, false, aubsNormal);
    set(psFlashEOF, aucRed, true, aubsNormal);
    return config;
}

// Writes what SetConfig reads, with the same playout deciding which players take part. Players the
// playout does not have are left out, so their entries do not reach the config.
void TAuronRemoteConfigData::GetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout) const
{
    for (int playlist = 0; playlist < CONSOLE_PLAYLIST_COUNT; ++playlist)
        for (int player = 0; player < CONSOLE_PLAYER_COUNT; ++player) {
            if (!ConsolePlayerInPlayout(iPlayout, playlist, player))
                continue;
            const TAuronPlayerConfig& entry = PlayerConfig[std::size_t(playlist)][std::size_t(player)];
            const QString prefix = ConsolePlayerPrefix(playlist, player);
            iConfig->WriteInteger(prefix + u"Channel"_s, entry.Channel);
            iConfig->WriteOnOff(prefix + u"PFL"_s, entry.Options.Contains(apoPFL));
            iConfig->WriteOnOff(prefix + u"UsePause"_s, entry.Options.Contains(apoUsePause));
        }
    iConfig->WriteInteger(u"CartwallChannel"_s, CartwallChannel);
    iConfig->WriteString(u"CartwallButtons"_s, TEnum<TAuronCartwallButtons>::ToKey(CartwallButtons));
    // The keys are put together from the state's enum key, so renaming a state's key would cut it
    // off from its stored light settings.
    for (TPlayerState state : kStoredLEDStates) {
        const TAuronColorConfig& led = CartwallLEDConfig[std::size_t(state)];
        const QString prefix = u"Cartwall"_s + TEnum<TPlayerState>::ToKey(state);
        iConfig->WriteString(prefix + u"Color"_s, TEnum<TAuronColor>::ToKey(led.Color));
        iConfig->WriteOnOff(prefix + u"Blink"_s, led.Blink);
        iConfig->WriteString(prefix + u"BlinkSpeed"_s, TEnum<TAuronBlinkSpeed>::ToKey(led.BlinkSpeed));
        iConfig->WriteString(prefix + u"BlinkColor"_s, TEnum<TAuronColor>::ToKey(led.BlinkColor));
    }
    // The module buttons go out whether set or not, as stored sections have always had them.
    for (int module = 1; module <= AURON_MODULE_COUNT; ++module)
        for (int button = 1; button <= AURON_MODULE_BUTTON_COUNT; ++button)
            for (bool pressed : {true, false})
                iConfig->WriteString(u"Channel_%1_Button_%2_%3"_s.arg(module).arg(button).arg(PressKey(pressed)),
                                     ChannelButtonCommands[std::size_t(module - 1)][std::size_t(button - 1)]
                                                          [pressed ? 1 : 0]);
    // Unlike the module buttons above, these go out only when a command is set.
    for (int column = 0; column < 2; ++column) {
        WriteButtonCommands(iConfig, u"ControlButton"_s, column, ControlButtonCommands[std::size_t(column)]);
        WriteButtonCommands(iConfig, u"CRMButton"_s, column, CRMButtonCommands[std::size_t(column)]);
        WriteButtonCommands(iConfig, u"StudioButton"_s, column, StudioButtonCommands[std::size_t(column)]);
    }
}

// Changes the record in place, value by value. TAuronRemote::DoSetConfig therefore calls it on a
// copy and swaps that in when it is complete, so that the client's threads do not meet a half-read
// mapping.
void TAuronRemoteConfigData::SetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout)
{
    for (int playlist = 0; playlist < CONSOLE_PLAYLIST_COUNT; ++playlist)
        for (int player = 0; player < CONSOLE_PLAYER_COUNT; ++player) {
            // The entry of a player the playout does not have is skipped, not cleared: it keeps
            // what the record held before.
            if (!ConsolePlayerInPlayout(iPlayout, playlist, player))
                continue;
            TAuronPlayerConfig& entry = PlayerConfig[std::size_t(playlist)][std::size_t(player)];
            const QString prefix = ConsolePlayerPrefix(playlist, player);
            entry.Channel = iConfig->ReadInteger(prefix + u"Channel"_s, 0);
            // The options are built up from nothing, so one that is now off does not linger. Where
            // a key is missing, both count as on.
            entry.Options = {};
            if (iConfig->ReadOnOff(prefix + u"PFL"_s, true))
                entry.Options.Include(apoPFL);
            if (iConfig->ReadOnOff(prefix + u"UsePause"_s, true))
                entry.Options.Include(apoUsePause);
        }
    CartwallChannel = iConfig->ReadInteger(u"CartwallChannel"_s, 0);
    // The fallback is acbNone, a layout for which neither of the layout functions below knows a
    // button.
    CartwallButtons = TEnum<TAuronCartwallButtons>::FromKey(iConfig->ReadString(u"CartwallButtons"_s, QString()),
                                                            acbNone, false);
    // The fallbacks come from the defaults and not from the record's present values, so the lights
    // read from a section do not depend on what was set before.
    const TAuronLEDConfigArray defaults = DefaultLEDConfig();
    for (TPlayerState state : kStoredLEDStates) {
        TAuronColorConfig& led = CartwallLEDConfig[std::size_t(state)];
        const TAuronColorConfig& initial = defaults[std::size_t(state)];
        const QString prefix = u"Cartwall"_s + TEnum<TPlayerState>::ToKey(state);
        led.Color = TEnum<TAuronColor>::FromKey(iConfig->ReadString(prefix + u"Color"_s, QString()), initial.Color,
                                                false);
        led.Blink = iConfig->ReadOnOff(prefix + u"Blink"_s, initial.Blink);
        led.BlinkSpeed = TEnum<TAuronBlinkSpeed>::FromKey(iConfig->ReadString(prefix + u"BlinkSpeed"_s, QString()),
                                                          initial.BlinkSpeed, false);
        led.BlinkColor = TEnum<TAuronColor>::FromKey(iConfig->ReadString(prefix + u"BlinkColor"_s, QString()),
                                                     initial.BlinkColor, false);
    }
    for (int module = 1; module <= AURON_MODULE_COUNT; ++module)
        for (int button = 1; button <= AURON_MODULE_BUTTON_COUNT; ++button)
            for (bool pressed : {true, false})
                ChannelButtonCommands[std::size_t(module - 1)][std::size_t(button - 1)][pressed ? 1 : 0]
                    = iConfig->ReadString(u"Channel_%1_Button_%2_%3"_s.arg(module).arg(button).arg(PressKey(pressed)),
                                          QString());
    for (int column = 0; column < 2; ++column) {
        ReadButtonCommands(iConfig, u"ControlButton"_s, column, ControlButtonCommands[std::size_t(column)]);
        ReadButtonCommands(iConfig, u"CRMButton"_s, column, CRMButtonCommands[std::size_t(column)]);
        ReadButtonCommands(iConfig, u"StudioButton"_s, column, StudioButtonCommands[std::size_t(column)]);
    }
}

// ---------------------------------------------------------------------------------------------
// Buttons, paths and commands

int AuronButtonToCartPlayer(TAuronCartwallButtons iLayout, TAuronControlButton iButton)
{
    // The enum runs through column a first and then column b. With eight buttons in a column,
    // ordinal 10 is in column b and n is 10 - 8 + 1 = 3.
    const int ordinal = int(iButton);
    const bool isA = ordinal < AURON_CONTROL_BUTTON_COUNT;
    const int n = (isA ? ordinal : ordinal - AURON_CONTROL_BUTTON_COUNT) + 1;  // 1..8
    switch (iLayout) {
    case acbAButtons:
        // 0 means that the button plays no cart; AuronCommandsForParameter tests for it.
        return isA ? n : 0;
    case acbBButtons:
        return isA ? 0 : n;
    case acbAandBButtonsVertical:
        // Column b carries on where column a ends: b_3 plays cart 3 + 8 = 11.
        return isA ? n : n + AURON_CONTROL_BUTTON_COUNT;
    case acbAandBButtonsHorizontal:
        // The carts alternate between the columns row by row: a_2 plays cart 2 * 2 - 1 = 3 and b_2
        // plays cart 4.
        return isA ? 2 * n - 1 : 2 * n;
    default:
        return 0;
    }
}

// The reverse of AuronButtonToCartPlayer; a layout changed in one has to be changed in the other,
// or the light would show on a button that fires another cart. On false oButton is left untouched,
// so the result must be tested first.
bool AuronCartPlayerToButton(TAuronCartwallButtons iLayout, int iCartPlayer, TAuronControlButton& oButton)
{
    // Both helpers take the button's number from 1 and turn it into the enum's count from 0: a(1)
    // is ordinal 0 and, with eight buttons in a column, b(3) is ordinal 10.
    auto a = [](int n) { return TAuronControlButton(n - 1); };
    auto b = [](int n) { return TAuronControlButton(AURON_CONTROL_BUTTON_COUNT + n - 1); };
    constexpr int kColumn = AURON_CONTROL_BUTTON_COUNT;
    switch (iLayout) {
    case acbAButtons:
        if (iCartPlayer < 1 || iCartPlayer > kColumn)
            return false;
        oButton = a(iCartPlayer);
        return true;
    case acbBButtons:
        if (iCartPlayer < 1 || iCartPlayer > kColumn)
            return false;
        oButton = b(iCartPlayer);
        return true;
    case acbAandBButtonsVertical:
        if (iCartPlayer < 1 || iCartPlayer > 2 * kColumn)
            return false;
        // Cart 11 is past the eight of column a and becomes b(11 - 8), the third button of column
        // b.
        oButton = iCartPlayer <= kColumn ? a(iCartPlayer) : b(iCartPlayer - kColumn);
        return true;
    case acbAandBButtonsHorizontal:
        if (iCartPlayer < 1 || iCartPlayer > 2 * kColumn)
            return false;
        // Odd carts are in column a and even ones in column b: cart 3 gives a((3 + 1) / 2) = a(2),
        // cart 4 gives b(4 / 2) = b(2).
        oButton = iCartPlayer % 2 == 1 ? a((iCartPlayer + 1) / 2) : b(iCartPlayer / 2);
        return true;
    default:
        return false;
    }
}

// Ends in a slash so that the parameter's name can follow directly, as in
// "auron/modules/module_3/active".
QString AuronModulePrefix(int iModule) { return u"auron/modules/module_%1/"_s.arg(iModule); }

QString AuronControlButtonPrefix(TAuronControlButton iButton)
{
    // The button's enum key serves as its name in the console's tree as well, so renaming a key
    // would change the path that is addressed.
    return u"auron/amu/control/%1/"_s.arg(TEnum<TAuronControlButton>::ToKey(iButton));
}

// Decides which nodes the consumer walks. A node is wanted if it is one of the trees, lies on the
// way down to one or lies inside one: "auron/amu/crm" is accepted because it leads to the CRM
// buttons, "auron/amu/other" is refused.
bool AuronEnumeratesNode(const QString& iIdentifierPath)
{
    // Any path that AuronCommandsForParameter reacts to must lie in one of these trees; a new one
    // outside them needs an entry here too.
    static const QString kTrees[] = {u"auron/modules"_s, u"auron/amu/control"_s, u"auron/amu/crm/control"_s,
                                     u"auron/amu/studio/control"_s};
    // The empty path stands above the whole tree. It needs its own test because the comparison
    // below would look for a tree that starts with a slash and refuse it.
    if (iIdentifierPath.isEmpty())
        return true;
    for (const QString& tree : kTrees) {
        // Whole identifiers only: "auron/amu" leads to a tree, "auron/am" names no node of it.
        if (iIdentifierPath == tree || tree.startsWith(iIdentifierPath + u'/')
            || iIdentifierPath.startsWith(tree + u'/'))
            return true;
    }
    return false;
}

QStringList AuronCommandsForParameter(const TAuronRemoteConfigData& iConfig, const TPlayoutConfig& iPlayout,
                                      const QString& iPath, bool iOn)
{
    // One change can give several commands, and the remote runs them in list order: players,
    // cartwall mode, cart click, then the configured command.
    QStringList commands;
    // Players on their modules.
    for (int playlist = 0; playlist < CONSOLE_PLAYLIST_COUNT; ++playlist)
        for (int player = 0; player < CONSOLE_PLAYER_COUNT; ++player) {
            if (!ConsolePlayerInPlayout(iPlayout, playlist, player))
                continue;
            const TAuronPlayerConfig& entry = iConfig.PlayerConfig[std::size_t(playlist)][std::size_t(player)];
            // A channel of 0, the default when reading, means that the player is on no module.
            // Several players may share a channel; each then adds its own command.
            if (entry.Channel <= 0)
                continue;
            const QString prefix = AuronModulePrefix(entry.Channel);
            // Playlist and player count from 0 in the record and from 1 in the command: entry
            // [0][1] gives "PLAYER 1-2 START".
            const QString name = u"PLAYER %1-%2 "_s.arg(playlist + 1).arg(player + 1);
            if (iPath == prefix + u"active"_s)
                commands << name + (iOn ? u"START"_s : entry.Options.Contains(apoUsePause) ? u"PAUSE/STOP"_s : u"STOP"_s);
            else if (entry.Options.Contains(apoPFL) && iPath == prefix + u"routing/pfl"_s)
                commands << name + (iOn ? u"PFL ON"_s : u"PFL OFF"_s);
        }
    // The cartwall on its module.
    if (iConfig.CartwallChannel > 0) {
        // Checked apart from the players, so a module that the cartwall shares with a player gives
        // a command for both.
        const QString prefix = AuronModulePrefix(iConfig.CartwallChannel);
        if (iPath == prefix + u"active"_s)
            commands << (iOn ? u"CARTWALL MODE ON AIR"_s : u"CARTWALL MODE OFF AIR IF ON AIR"_s);
        else if (iPath == prefix + u"routing/pfl"_s)
            commands << (iOn ? u"CARTWALL MODE PFL IF OFF AIR"_s : u"CARTWALL MODE OFF AIR IF PFL"_s);
    }
    // A cart fired by an AMU control button.
    if (iOn) {
        // Only a press gets here, so letting go of the button does not click the cart a second
        // time. The number must be a single digit, which keeps "a_01" from being looked up as a
        // button; TryFromKey then refuses a name that is no control button.
        if (auto captured = MatchPath(iPath, u"auron/amu/control/@_#/state"); captured && (*captured)[1].size() == 1) {
            TAuronControlButton button = acb_a_1;
            if (TEnum<TAuronControlButton>::TryFromKey((*captured)[0] + u'_' + (*captured)[1], button, true))
                if (const int cart = AuronButtonToCartPlayer(iConfig.CartwallButtons, button); cart > 0)
                    commands << u"CARTWALL %1 CLICK"_s.arg(cart);
        }
    }
    // The configured command of the first button path that matches.
    QString configured;
    // The path "auron/modules/module_3/control/sw_2/state" reads entry [2][1]. A path that fits
    // this pattern with a number out of range gives no command and is not tried against the later
    // patterns.
    if (auto captured = MatchPath(iPath, u"auron/modules/module_#/control/sw_#/state")) {
        const int module = (*captured)[0].toInt();
        const int button = (*captured)[1].toInt();
        if (module >= 1 && module <= AURON_MODULE_COUNT && button >= 1 && button <= AURON_MODULE_BUTTON_COUNT)
            configured = iConfig.ChannelButtonCommands[std::size_t(module - 1)][std::size_t(button - 1)][iOn ? 1 : 0];
    } else if (auto captured = MatchPath(iPath, u"auron/amu/control/@_#/state")) {
        // The same path may have clicked a cart above; the configured command comes in addition to
        // that, not in its place.
        configured = ColumnButtonCommand(iConfig.ControlButtonCommands, *captured, iOn);
    } else if (auto captured = MatchPath(iPath, u"auron/amu/crm/control/@_#/state")) {
        configured = ColumnButtonCommand(iConfig.CRMButtonCommands, *captured, iOn);
    } else if (auto captured = MatchPath(iPath, u"auron/amu/studio/control/@_#/state")) {
        configured = ColumnButtonCommand(iConfig.StudioButtonCommands, *captured, iOn);
    }
    // An empty text means that nothing is configured, and it must not reach the remote as a
    // command.
    if (!configured.isEmpty())
        commands << configured;
    return commands;
}

TAuronLEDValues AuronLEDValues(const TAuronColorConfig& iConfig)
{
    TAuronLEDValues values;
    // Mode 0 is a light that does not blink. The blink modes begin at 1, so the speed with enum
    // value 0 is sent as mode 1.
    values.Mode = iConfig.Blink ? int(iConfig.BlinkSpeed) + 1 : 0;
    // The colours go to the console as their enum values, so the order of TAuronColor is part of
    // what the console is told and cannot be changed freely.
    values.ColorOn = int(iConfig.Color);
    values.ColorOff = int(iConfig.BlinkColor);
    return values;
}
