// The command vocabulary of a playout configuration. The keys come from the enumeration
// catalogue, so a renamed or added option reaches the vocabulary without touching this list.
#include "app/instance/command_vocabulary.h"

#include "app/instance/instance.h"  // TPlayoutConfig
#include "classes/files/command_text.h"
#include "classes/enums/enum_conv.h"
#include "classes/xml/strings.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QStringList PlayerCommandTexts()
{
    QStringList texts;
    for (int ordinal = 0; ordinal < EnumValueCount<TPlayerCommand>; ++ordinal) {
        const auto command = TEnum<TPlayerCommand>::FromOrd(ordinal);
        // pcNone is no command; PAUSE/PAUSE/STOP is the console remotes' own text, known by its form below, not offered.
        if (command == pcNone || command == pcPausePauseStop)
            continue;
        texts << PlayerCommandToText(command);
    }
    return texts;
}

QStringList CuePositionKeys()
{
    QStringList keys;
    for (int ordinal = 0; ordinal < EnumValueCount<TCuePositionType>; ++ordinal)
        keys << CuePositionTypeToUpperKey(TEnum<TCuePositionType>::FromOrd(ordinal));
    return keys;
}

void AddOnOffToggle(QStringList& ioTexts, const QString& iPrefix)
{
    ioTexts << iPrefix + u" ON"_s << iPrefix + u" OFF"_s << iPrefix + u" ON/OFF"_s;
}

}  // namespace

Ref<IStrings> BuildCommandVocabulary(const TPlayoutConfig& iConfig, const QStringList& iModuleCommands,
                                     const QStringList& iActionCommands)
{
    const int playlists = std::clamp(iConfig.PlaybackControlCount, 0, MAX_PLAYBACK_CONTROLS);
    auto players = [&](int iPlaylist) { return std::max(0, iConfig.PlayerCount[std::size_t(iPlaylist - 1)]); };
    const QStringList playerCommands = PlayerCommandTexts();
    const QStringList playerOptions = TEnum<TPlayerControlOption>::KeysToStringList();
    const QStringList cuePositions = CuePositionKeys();
    QStringList playlistOptions = TEnum<TPlaybackControlOption>::KeysToStringList();
    // Automation is switched by the AUTOMATION commands, not as a playlist option.
    playlistOptions.removeAll(TEnum<TPlaybackControlOption>::ToKey(plcoAllowAutomation));

    QStringList texts;
    for (int p = 1; p <= playlists; ++p) {
        for (int n = 1; n <= players(p); ++n) {
            const QString player = u"PLAYER %1-%2"_s.arg(p).arg(n);
            for (const QString& command : playerCommands)
                texts << player + u' ' + command;
            texts << player + u" VOLUME"_s;
            for (const QString& option : playerOptions)
                AddOnOffToggle(texts, player + u" OPTION "_s + option);
        }
    }
    texts << u"ALL PLAYERS START"_s << u"ALL PLAYERS STOP"_s;
    for (int p = 1; p <= playlists; ++p) {
        const QString automation = u"AUTOMATION %1 "_s.arg(p);
        for (const char* word : {"ON", "OFF", "ON/OFF", "PLAY", "NEXT", "FORCENEXT", "STOP", "BREAK"})
            texts << automation + QLatin1String(word);
    }
    texts << u"PFL PLAY"_s << u"PFL PAUSE"_s << u"PFL PLAY/PAUSE"_s << u"PFL 0"_s << u"PFL END MON"_s;
    for (const QString& position : cuePositions)
        for (const char* word : {"PLUS", "MINUS", "SET", "TEST", "DELETE"})
            texts << u"PFL "_s + position + u' ' + QLatin1String(word);
    texts << u"EXTRAPFL SAVE"_s << u"EXTRAPFL SAVE DATABASE"_s << u"EXTRAPFL SAVE TAG"_s << u"EXTRAPFL SAVE QMD"_s
          << u"EXTRAPFL CLOSE"_s;
    for (int p = 1; p <= playlists; ++p) {
        const QString playlist = u"PLAYLIST %1 "_s.arg(p);
        for (const char* word : {"NEXT", "CURSOR UP", "CURSOR DOWN", "CURSOR CURRENT", "CURSOR CLEAR", "MOVE UP",
                                 "MOVE DOWN", "MOVE NEXT", "EXTRAPFL ON", "EXTRAPFL OFF", "EXTRAPFL ON/OFF", "EDIT",
                                 "DELETE", "CHECK"})
            texts << playlist + QLatin1String(word);
        for (int i = 1; i <= players(p); ++i)
            for (int j = i + 1; j <= players(p); ++j)
                texts << playlist + u"SWAP %1 %2"_s.arg(i).arg(j);
        for (const char* word : {"RECYCLE", "RECYCLE ALL", "MARKASPLAYED", "SKIPTOHERE", "RECYCLEFROMHERE",
                                 "MIXEDITOR SELECTION", "MIXEDITOR PREVIOUS", "MIXEDITOR NEXT"})
            texts << playlist + QLatin1String(word);
        for (const QString& option : playlistOptions)
            AddOnOffToggle(texts, playlist + u"OPTION "_s + option);
    }
    texts << u"ON AIR"_s << u"OFF AIR"_s << u"ON/OFF AIR"_s;
    texts << iModuleCommands << iActionCommands;

    Ref<IStrings> result(new TStringsAdapter());
    result->AddStringArray(texts);
    result->SortNatural();
    return result;
}

const std::vector<TCommandForm>& CommandForms()
{
    // Numbers of playlists, players and positions are decimal; <file> is a file name or address
    // as the station's files are named, <id> a database ID.
    static const std::vector<TCommandForm> forms{
        {u"PLAYLIST <n> LOAD <file>"_s, u"PLAYLIST \\d+ LOAD\\s+.+"_s, u"Replaces the playlist's content by the file."_s},
        {u"PLAYLIST <n> INSERT <file>"_s, u"PLAYLIST \\d+ INSERT\\s+.+"_s, u"Inserts the file's items after the next item."_s},
        {u"PLAYLIST <n> APPEND <file>"_s, u"PLAYLIST \\d+ APPEND\\s+.+"_s, u"Appends the file's items."_s},
        {u"PLAYLIST <n> ADDFILE <file>"_s, u"PLAYLIST \\d+ ADDFILE\\s+.+"_s, u"Adds one item made from the file at the end."_s},
        {u"PLAYLIST <n> INSERTFILE <file>"_s, u"PLAYLIST \\d+ INSERTFILE\\s+.+"_s, u"Inserts one item made from the file after the next item."_s},
        {u"PLAYLIST <n> ADDID <id>"_s, u"PLAYLIST \\d+ ADDID\\s+.+"_s, u"Adds the first database's item of that ID at the end."_s},
        {u"PLAYLIST <n> INSERTID <id>"_s, u"PLAYLIST \\d+ INSERTID\\s+.+"_s, u"Inserts the first database's item of that ID after the next item."_s},
        {u"PLAYLIST <n> INSERTIDAT <position> <id>"_s, u"PLAYLIST \\d+ INSERTIDAT\\s+\\d+\\s+.+"_s, u"Inserts the first database's item of that ID at the list position (from 0)."_s},
        {u"PLAYLIST <n> SWAP <player> <player>"_s, u"PLAYLIST \\d+ SWAP\\s+\\d+\\s+\\d+"_s, u"Swaps the items of two players (from 1)."_s},
        {u"PLAYLIST <n> OPTION <option> ON|OFF|ON/OFF"_s, u"PLAYLIST \\d+ OPTION\\s+\\S+\\s+(ON|OFF|ON/OFF)"_s,
         u"Switches an option of the playlist; an option no command may switch is refused with a warning."_s},
        {u"PLAYLIST <n> AUTOMIX"_s, u"PLAYLIST \\d+ AUTOMIX"_s, u"Runs one AutoMix pass over the playlist."_s},
        {u"PLAYLIST <n> CLEAR"_s, u"PLAYLIST \\d+ CLEAR"_s, u"Empties the playlist."_s},
        {u"PLAYLIST <n> SAVEAS <file>"_s, u"PLAYLIST \\d+ SAVEAS\\s+.+"_s, u"Saves the playlist's content to the file."_s},
        {u"PLAYLIST <n> TIMING <timing>"_s, u"PLAYLIST \\d+ TIMING\\s+\\S+"_s, u"Sets the timing of the selected items."_s},
        {u"PLAYLIST <n> <grid command>"_s,
         u"PLAYLIST \\d+ (COPY|CUT|PASTE|LOAD|INSERT|APPEND|SAVE|LINK|UNLINK|EXPAND|COLLAPSE|EXPAND ALL|COLLAPSE ALL|CLEAROVERLAY|HOOKSTOCARTWALL)"_s,
         u"Acts on the playlist window: the clipboard, the file dialogs, linking, expanding rows, the overlay, hooks to the cartwall."_s},
        {u"PLAYER <n>-<m> VOLUME <value>"_s, u"PLAYER \\d+-\\d+ VOLUME\\s+.+"_s, u"Sets the player's volume: a percentage, a step, decibels or a fader position."_s},
        {u"PLAYER <n>-<m> GUIOPTION <option> ON|OFF|ON/OFF"_s, u"PLAYER \\d+-\\d+ GUIOPTION\\s+.+\\s+(ON|OFF|ON/OFF)"_s, u"Switches an option of the player's panel."_s},
        {u"PLAYER <n>-<m> PAUSE/PAUSE/STOP"_s, u"PLAYER \\d+-\\d+ PAUSE/PAUSE/STOP"_s,
         u"Pauses a playing player, leaves a paused one and stops it otherwise: what the console remotes send when a fader closes."_s},
        {u"PLAYER <n>-<m> LOAD"_s, u"PLAYER \\d+-\\d+ LOAD"_s, u"Loads the playlist window's selected item into the player."_s},
        {u"ENCODER <command>"_s, u"ENCODER\\s+.+"_s, u"Commands of the streaming encoder (connections, inputs, local output)."_s},
        {u"FLIPBIT TRIGGER"_s, u"FLIPBIT TRIGGER"_s, u"Marks the stream for the encoder's connections."_s},
        {u"CARTWALL <command>"_s, u"CARTWALL\\s+.+"_s, u"Commands of the cartwall: carts, pages, presets, the window."_s},
        {u"LAYOUT <command> <object> ..."_s, u"LAYOUT\\s+.+"_s, u"Moves, sizes, shows or hides objects of the free layout; loads a layout preset."_s},
        {u"MIXEDITOR <command>"_s, u"MIXEDITOR\\s+.+"_s, u"Commands of the open mix editor (zoom, play, pause, previous, next, undo, redo, close, cancel)."_s},
        {u"BROWSER SHOW|HIDE|SHOW/HIDE"_s, u"BROWSER (SHOW|HIDE|SHOW/HIDE)"_s, u"Shows or hides the browser panel."_s},
        {u"SKIN RELOAD"_s, u"SKIN RELOAD"_s, u"Reads the skin again."_s},
        {u"DARKMODE ON|OFF|ON/OFF"_s, u"DARKMODE (ON|OFF|ON/OFF)"_s, u"Switches the dark colour mode."_s},
        {u"PFL JUMP <n>"_s, u"PFL JUMP -?\\d+"_s, u"Moves the pre-listen position of the open cue editor."_s},
        {u"SHOWMESSAGE <text>"_s, u"SHOWMESSAGE .*"_s, u"Shows the text in a message box of the studio."_s},
        {u"RPC <url> <command>"_s, u"RPC\\s+\\S+\\s+.*"_s,
         u"Sends the command to another instance's REST server at the URL (http://user:password@host:port, its /execute route)."_s},
        {u"SYSTEMLOG <text>"_s, u"SYSTEMLOG\\s+.*"_s, u"Writes the text to the system log."_s},
        {u"RUNACTIONLIST <file>"_s, u"RUNACTIONLIST\\s+.+"_s, u"Runs the action list file."_s},
        {u"FREEZETIMEOUT <seconds>"_s, u"FREEZETIMEOUT\\s+\\d+"_s, u"Sets the seconds after which the program counts as hung."_s},
        {u"SLEEP <milliseconds>"_s, u"SLEEP [0-9]+"_s, u"Pauses the rest of the command text of its source."_s},
        {u"BUGREPORT"_s, u"BUGREPORT"_s, u"Writes a bug report."_s},
    };
    return forms;
}

bool IsKnownCommand(const QSet<QString>& iVocabulary, const QString& iCommand)
{
    if (iVocabulary.contains(iCommand))
        return true;
    // A value after a command of the vocabulary: the longest head first is not needed, any
    // head followed by a blank will do.
    for (qsizetype blank = iCommand.indexOf(u' '); blank > 0; blank = iCommand.indexOf(u' ', blank + 1))
        if (iVocabulary.contains(iCommand.left(blank)))
            return true;
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> result;
        for (const TCommandForm& form : CommandForms())
            result.emplace_back(QRegularExpression::anchoredPattern(form.Pattern));
        return result;
    }();
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const QRegularExpression& iPattern) { return iPattern.match(iCommand).hasMatch(); });
}
