/*
 * Turns the GPO lines of a Livewire device into command texts, builds the GPI lines for the other
 * direction, and moves the remote's settings to and from its configuration section. A received
 * line enters through AxiaCommandsForLine, which has it parsed and then goes pin by pin, taking
 * the configured command first and the players on that port after it. Ports and pins count from 1
 * in the calls but from 0 in the arrays, and Event and SetEvent do that conversion. No lock is
 * taken here, so the caller must keep the records steady during a call.
 */
#include "remote/axia/axia_types.h"

#include "classes/config/config_values.h"

#include <QtCore/QRegularExpression>

using namespace Qt::Literals::StringLiterals;
using namespace AxiaTypes;

namespace {

// Guards the array indexes: outside the ranges Event gives an empty text and SetEvent drops the
// command.
bool InRange(int iPort, int iPin) { return iPort >= 1 && iPort <= AXIA_MAX_PORT && iPin >= 1 && iPin <= AXIA_MAX_PIN; }

QString EventKey(int iPort, int iPin, bool iHigh)
{
    // Port 12, pin 5 and high give "STOP12High". Saved sections hold these keys, so a change to
    // the pin or level names would leave stored commands unread.
    return AxiaEventTypeToText(iPin) + QString::number(iPort) + AxiaLevelToText(iHigh);
}

}  // namespace

QString AxiaEventTypeToText(int iPin, const QString& iDefault)
{
    switch (iPin) {
    case AXIA_PIN_ON: return u"ON"_s;
    case AXIA_PIN_OFF: return u"OFF"_s;
    case AXIA_PIN_PREV: return u"PREV"_s;
    case AXIA_PIN_START: return u"START"_s;
    case AXIA_PIN_STOP: return u"STOP"_s;
    default: return iDefault;
    }
}

QString AxiaLevelToText(bool iHigh) { return iHigh ? u"High"_s : u"Low"_s; }

// ---------------------------------------------------------------------------------------------
// TAxiaRemoteConfigData

QString TAxiaRemoteConfigData::Event(int iPort, int iPin, bool iHigh) const
{
    return InRange(iPort, iPin) ? Events[std::size_t(iPort - 1)][std::size_t(iPin - 1)][iHigh ? 1 : 0] : QString();
}

void TAxiaRemoteConfigData::SetEvent(int iPort, int iPin, bool iHigh, const QString& iCommand)
{
    if (InRange(iPort, iPin))
        Events[std::size_t(iPort - 1)][std::size_t(iPin - 1)][iHigh ? 1 : 0] = iCommand;
}

void TAxiaRemoteConfigData::GetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout) const
{
    ForEachConsolePlayer(iPlayout, [&](int iPlaylist, int iPlayer) {
        const TAxiaPlayerConfig& entry = PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)];
        const QString prefix = ConsolePlayerPrefix(iPlaylist, iPlayer);
        iConfig->WriteInteger(prefix + u"GPIO"_s, entry.GPIO);
        iConfig->WriteOnOff(prefix + u"PFL"_s, entry.Options.Contains(apoPFL));
        iConfig->WriteOnOff(prefix + u"UsePause"_s, entry.Options.Contains(apoUsePause));
    });
    for (int port = 1; port <= AXIA_MAX_PORT; ++port)
        for (int pin = 1; pin <= AXIA_MAX_PIN; ++pin)
            for (bool high : {false, true}) {
                // Only commands that are set get a key, out of 240 possible ones (24 ports, 5
                // pins, 2 levels). SetConfig reads a missing key as empty, so leaving it out loses
                // nothing.
                const QString command = Event(port, pin, high);
                if (!command.isEmpty())
                    iConfig->WriteString(EventKey(port, pin, high), command);
            }
}

void TAxiaRemoteConfigData::SetConfig(IConfigValues* iConfig, const TPlayoutConfig& iPlayout)
{
    ForEachConsolePlayer(iPlayout, [&](int iPlaylist, int iPlayer) {
        TAxiaPlayerConfig& entry = PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)];
        const QString prefix = ConsolePlayerPrefix(iPlaylist, iPlayer);
        entry.GPIO = iConfig->ReadInteger(prefix + u"GPIO"_s, 0);
        // Cleared first, so that an option switched off in the section does not survive from the
        // earlier settings.
        entry.Options = {};
        // A missing key counts as on, which agrees with the default options of TAxiaPlayerConfig.
        if (iConfig->ReadOnOff(prefix + u"PFL"_s, true))
            entry.Options.Include(apoPFL);
        if (iConfig->ReadOnOff(prefix + u"UsePause"_s, true))
            entry.Options.Include(apoUsePause);
    });
    for (int port = 1; port <= AXIA_MAX_PORT; ++port)
        for (int pin = 1; pin <= AXIA_MAX_PIN; ++pin)
            for (bool high : {false, true})
                SetEvent(port, pin, high, iConfig->ReadString(EventKey(port, pin, high), QString()));
}

// ---------------------------------------------------------------------------------------------
// The lines

bool AxiaParseGPOReport(const QString& iLine, TAxiaGPOReport& oReport)
{
    // Anchored at the start only: what follows the fifth letter is the device's business.
    static const QRegularExpression pattern(u"^GPO\\s+(\\d+)\\s+([hHlL]{%1})"_s.arg(AXIA_MAX_PIN));
    // "GPO 3 hhLLh" gives port 3 and the levels "hhLLh"; "GPO 3 hhL" has too few letters, does not
    // match and leaves oReport as it was.
    const QRegularExpressionMatch match = pattern.match(iLine);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    // The digits can overflow an int. Port 0 lies below the valid range, so AxiaCommandsForLine
    // then drops the line.
    oReport.Port = match.captured(1).toInt(&ok);
    if (!ok)
        oReport.Port = 0;
    oReport.Levels = match.captured(2);
    return true;
}

QStringList AxiaCommandsForLine(const TAxiaRemoteConfigData& iConfig, const TPlayoutConfig& iPlayout,
                                const QString& iLine)
{
    QStringList commands;
    TAxiaGPOReport report;
    if (!AxiaParseGPOReport(iLine, report) || report.Port < 1 || report.Port > AXIA_MAX_PORT)
        return commands;
    for (int pin = 1; pin <= AXIA_MAX_PIN; ++pin) {
        // The pattern captured exactly AXIA_MAX_PIN letters, so the index stays inside the text.
        const QChar letter = report.Levels.at(pin - 1);
        // Only the upper-case letters report a level; the lower-case ones say nothing happened.
        if (letter != u'L' && letter != u'H')
            continue;
        const bool high = letter == u'H';
        const QString event = iConfig.Event(report.Port, pin, high);
        if (!event.isEmpty())
            commands << event;
        // With a first player of the first playlist on port 3, "GPO 3 hhLLh" gives "PLAYER 1-1 PFL
        // ON" for pin 3, then "PLAYER 1-1 START" for pin 4.
        ForEachConsolePlayer(iPlayout, [&](int iPlaylist, int iPlayer) {
            const TAxiaPlayerConfig& player = iConfig.PlayerConfig[std::size_t(iPlaylist)][std::size_t(iPlayer)];
            // Leaves only the lambda, and the next player follows. The port is at least 1 here, so
            // a player with GPIO 0 never matches.
            if (player.GPIO != report.Port)
                return;
            const QString prefix = u"PLAYER %1-%2 "_s.arg(iPlaylist + 1).arg(iPlayer + 1);
            // START and STOP act on low alone, so the pin's return to high gives no player
            // command; PREV uses both levels.
            if (pin == AXIA_PIN_START && !high)
                commands << prefix + u"START"_s;
            else if (pin == AXIA_PIN_STOP && !high)
                commands << prefix + (player.Options.Contains(apoUsePause) ? u"PAUSE/STOP"_s : u"STOP"_s);
            else if (pin == AXIA_PIN_PREV && player.Options.Contains(apoPFL))
                commands << prefix + (high ? u"PFL OFF"_s : u"PFL ON"_s);
        });
    }
    return commands;
}

QString AxiaGPIState(const QString& iState)
{
    QString state = iState.left(AXIA_MAX_PIN);
    while (state.size() < AXIA_MAX_PIN)
        state += u'x';
    // "LhHxHL" is first cut to "LhHxH" and then becomes "LxHxH"; "L" alone becomes "Lxxxx".
    for (QChar& c : state)
        if (c != u'H' && c != u'L')
            c = u'x';
    return state;
}

QString AxiaGPILine(int iPort, const QString& iState) { return u"GPI %1 %2"_s.arg(iPort).arg(AxiaGPIState(iState)); }
