// The command vocabulary of a playout configuration. The keys come from the enumeration
// catalogue, so a renamed or added option reaches the vocabulary without touching this list.
#include "app/instance/command_vocabulary.h"

#include "app/instance/instance.h"  // TPlayoutConfig
#include "classes/files/command_text.h"
#include "classes/enums/enum_conv.h"
#include "classes/xml/strings.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QStringList PlayerCommandTexts()
{
    QStringList texts;
    for (int ordinal = 0; ordinal < EnumValueCount<TPlayerCommand>; ++ordinal) {
        const auto command = TEnum<TPlayerCommand>::FromOrd(ordinal);
        // pcNone is no command, and the players take no PAUSE/PAUSE/STOP command text.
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
