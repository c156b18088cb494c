/*
 * Translates between three forms of the WheatNet-IP settings and traffic: keys in a configuration
 * section, arrays of command texts, and the bracketed text lines of the equipment. A received line
 * is parsed into a number plus a switch or level, and the Command lookup of the matching record
 * turns these into the text to run. The subscription lists come from the same lookup, so an input
 * or SLIO without a command is left out of them. Numbers are 1-based everywhere outside the
 * arrays. The constant patterns are the sole data kept between calls.
 */
#include "remote/wheatstone/wheatstone_types.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"

#include <QtCore/QRegularExpression>

using namespace Qt::Literals::StringLiterals;
using namespace WheatstoneTypes;

namespace {

// Both GetConfig and SetConfig build their keys here, so a changed format would leave stored
// commands unread.
QString InputKey(int iInput, TWheatstoneInputCommand iCommand)
{
    return u"Input%1%2"_s.arg(iInput).arg(TEnum<TWheatstoneInputCommand>::ToKey(iCommand));
}

// SLIO 12 going off gives "SLIO12Off".
QString SLIOKey(int iSLIO, bool iOn) { return u"SLIO%1%2"_s.arg(iSLIO).arg(iOn ? u"On"_s : u"Off"_s); }

// A number of the line as the equipment wrote it; 0 when it does not fit (no such input or SLIO).
int Number(const QString& iText)
{
    // The patterns accept digit runs of any length, so toInt can overflow; 0 then fails the
    // callers' lower bound of 1.
    bool ok = false;
    const int value = iText.toInt(&ok);
    return ok ? value : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Mixer

void TWheatNetMixerRemoteConfigData::GetConfig(IConfigValues* iConfig) const
{
    for (int input = 1; input <= WHEATSTONE_MIXER_MAX_INPUT; ++input)
        for (int command = 0; command < WHEATSTONE_INPUT_COMMAND_COUNT; ++command) {
            const QString& text = InputCommands[std::size_t(input - 1)][std::size_t(command)];
            if (!text.isEmpty())
                iConfig->WriteString(InputKey(input, TWheatstoneInputCommand(command)), text);
        }
}

void TWheatNetMixerRemoteConfigData::SetConfig(IConfigValues* iConfig)
{
    // Every entry is assigned, so a command whose key is absent is cleared rather than kept from
    // the earlier settings.
    for (int input = 1; input <= WHEATSTONE_MIXER_MAX_INPUT; ++input)
        for (int command = 0; command < WHEATSTONE_INPUT_COMMAND_COUNT; ++command)
            InputCommands[std::size_t(input - 1)][std::size_t(command)]
                = iConfig->ReadString(InputKey(input, TWheatstoneInputCommand(command)), QString());
}

QString TWheatNetMixerRemoteConfigData::Command(int iInput, TWheatstoneInputCommand iCommand) const
{
    // The enumeration value is checked as well, because both values index fixed arrays without a
    // bounds check.
    if (iInput < 1 || iInput > WHEATSTONE_MIXER_MAX_INPUT || int(iCommand) < 0
        || int(iCommand) >= WHEATSTONE_INPUT_COMMAND_COUNT)
        return {};
    return InputCommands[std::size_t(iInput - 1)][std::size_t(iCommand)];
}

// Leaves oEvent untouched when it returns false. "<INPUT_EVENT:5|CUE:0>" gives input 5 with
// icCueOff.
bool WheatNetParseInputEvent(const QString& iLine, TWheatNetInputEvent& oEvent)
{
    static const QRegularExpression pattern(u"^<INPUT_EVENT:(\\d+)\\|(\\S+):(\\d)>$"_s);
    const QRegularExpressionMatch match = pattern.match(iLine);
    if (!match.hasMatch())
        return false;
    const int input = Number(match.captured(1));
    const QString name = match.captured(2);
    const int value = Number(match.captured(3));
    // A value digit of 2 to 9 rejects the line, unlike the BLADE's level digit, which then counts
    // as off.
    if (input < 1 || input > WHEATSTONE_MIXER_MAX_INPUT || (value != 0 && value != 1))
        return false;
    if (name == u"ON"_s)
        oEvent.Command = value == 1 ? icChannelOn : icChannelOff;
    else if (name == u"CUE"_s)
        oEvent.Command = value == 1 ? icCueOn : icCueOff;
    else
        return false;
    oEvent.Input = input;
    return true;
}

QStringList WheatNetMixerSubscriptions(const TWheatNetMixerRemoteConfigData& iConfig)
{
    QStringList lines;
    for (int input = 1; input <= WHEATSTONE_MIXER_MAX_INPUT; ++input) {
        // One subscription serves both directions of a switch, so either command is enough: an
        // input 3 with just a CueOff command yields "<INPUTSUBSCRIBE:3|CUE:1>".
        if (!iConfig.Command(input, icChannelOn).isEmpty() || !iConfig.Command(input, icChannelOff).isEmpty())
            lines << u"<INPUTSUBSCRIBE:%1|ON:1>"_s.arg(input);
        if (!iConfig.Command(input, icCueOn).isEmpty() || !iConfig.Command(input, icCueOff).isEmpty())
            lines << u"<INPUTSUBSCRIBE:%1|CUE:1>"_s.arg(input);
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------
// BLADE

void TWheatNetBladeRemoteConfigData::GetConfig(IConfigValues* iConfig) const
{
    for (int slio = 1; slio <= WHEATSTONE_BLADE_MAX_SLIO; ++slio)
        for (bool on : {true, false}) {
            const QString& text = SLIOCommands[std::size_t(slio - 1)][on ? 1 : 0];
            if (!text.isEmpty())
                iConfig->WriteString(SLIOKey(slio, on), text);
        }
}

void TWheatNetBladeRemoteConfigData::SetConfig(IConfigValues* iConfig)
{
    for (int slio = 1; slio <= WHEATSTONE_BLADE_MAX_SLIO; ++slio)
        for (bool on : {true, false})
            SLIOCommands[std::size_t(slio - 1)][on ? 1 : 0] = iConfig->ReadString(SLIOKey(slio, on), QString());
}

QString TWheatNetBladeRemoteConfigData::Command(int iSLIO, bool iOn) const
{
    if (iSLIO < 1 || iSLIO > WHEATSTONE_BLADE_MAX_SLIO)
        return {};
    return SLIOCommands[std::size_t(iSLIO - 1)][iOn ? 1 : 0];
}

// Writes oReport only once the line and its SLIO number are accepted. "<SLIOEVENT:7|LVL:1>" gives
// skEvent, SLIO 7, on.
bool WheatNetParseSLIOReport(const QString& iLine, TWheatNetSLIOReport& oReport)
{
    // The colon straight after the word keeps the two patterns apart, so no line matches both.
    static const QRegularExpression event(u"^<SLIOEVENT:(\\d+)\\|LVL:(\\d)>$"_s);
    static const QRegularExpression state(u"^<SLIO:(\\d+)\\|LVL:(\\d)>$"_s);
    QRegularExpressionMatch match = event.match(iLine);
    TWheatNetSLIOReport::TKind kind = TWheatNetSLIOReport::skEvent;
    if (!match.hasMatch()) {
        match = state.match(iLine);
        kind = TWheatNetSLIOReport::skState;
    }
    if (!match.hasMatch())
        return false;
    const int slio = Number(match.captured(1));
    if (slio < 1 || slio > WHEATSTONE_BLADE_MAX_SLIO)
        return false;
    oReport.Kind = kind;
    oReport.SLIO = slio;
    oReport.On = Number(match.captured(2)) == 1;
    return true;
}

QList<int> WheatNetBladeSubscribedSLIOs(const TWheatNetBladeRemoteConfigData& iConfig)
{
    QList<int> slios;
    for (int slio = 1; slio <= WHEATSTONE_BLADE_MAX_SLIO; ++slio)
        if (!iConfig.Command(slio, true).isEmpty() || !iConfig.Command(slio, false).isEmpty())
            slios << slio;
    return slios;
}

QByteArray WheatNetSubscribeSLIOText(int iSLIO) { return "<SLIOSUB:" + QByteArray::number(iSLIO) + "|LVL:1>"; }

QByteArray WheatNetQuerySLIOText(int iSLIO) { return "<SLIO:" + QByteArray::number(iSLIO) + "?LVL>"; }

// Has the same form as a query's reply, so WheatNetParseSLIOReport would read this line as
// skState. The number is not range-checked here.
QString WheatNetSetSLIOLine(int iSLIO, bool iOn) { return u"<SLIO:%1|LVL:%2>"_s.arg(iSLIO).arg(iOn ? 1 : 0); }
