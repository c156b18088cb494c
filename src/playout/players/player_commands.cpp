/*
 * Turns command texts into player actions. DoExecuteCommand strips the player's command ID, then
 * tries the rest as a volume form, as an option switch and last as the exact text of a player
 * command. PlayerVolumeCommand works out a volume without touching the player, and its caller
 * stores the result with SetVolume. Options are changed through SetOptions, while player commands
 * go through ExecutePlayerCommand, which passes them to the owner. A text that fits no form is
 * dropped silently.
 */
#include "playout/players/player_commands.h"

#include "playout/fader/fader_law.h"
#include "playout/players/player_control.h"

#include "classes/enums/enum_conv.h"
#include "classes/files/command_text.h"
#include "classes/texts/regex.h"
#include "classes/texts/value_text.h"

#include <algorithm>

using namespace SendalonTypes;

namespace {

// Bounds from below only: a volume above 0 dB passes unchanged.
float Floored(float iDB) { return std::max(iDB, SILENCE_DB); }

bool Match(const QString& iText, const char* iPattern, TRegExValues& oValues)
{
    return RegExMatch(iText, QString::fromLatin1(iPattern), oValues);
}

}  // namespace

// The forms are tried in order and the first match decides. On false oVolume is left as it was, so
// a caller can preset it.
bool PlayerVolumeCommand(const QString& iCommand, float iVolume, float& oVolume)
{
    TRegExValues v;
    // The percentage is linear gain, not a fader position: "50%" is gain 0.5, which is then
    // converted to dB.
    if (Match(iCommand, "^VOLUME\\s+(\\d+)%$", v)) {
        oVolume = Floored(LinearToDB(float(DigitsToInt32(v.GetString(1))) / 100.0f));
        return true;
    }
    if (Match(iCommand, "^VOLUME\\s+\\+(\\d+)%$", v)) {
        // The step is added to the linear gain, not to the dB value: from 0 dB, which is gain 1,
        // "+10%" gives gain 1.1. No upper limit is applied.
        oVolume = Floored(LinearToDB(DBToLinear(iVolume) + float(DigitsToInt32(v.GetString(1))) / 100.0f));
        return true;
    }
    if (Match(iCommand, "^VOLUME\\s+\\-(\\d+)%$", v)) {
        // Lowered to nothing or below is silence, not the logarithm of a non-positive gain.
        const float gain = DBToLinear(iVolume) - float(DigitsToInt32(v.GetString(1))) / 100.0f;
        oVolume = gain > 0.0f ? Floored(LinearToDB(gain)) : SILENCE_DB;
        return true;
    }
    // The end anchors keep this apart from the percent forms: "-6" sets -6 dB, while "-6%" lowers
    // the gain by 0.06.
    if (Match(iCommand, "^VOLUME\\s+((\\-)?\\d+(\\.\\d+)?)$", v)) {
        oVolume = Floored(StrToSingleAnySep(v.GetString(1)));
        return true;
    }
    // Must stay ahead of the longer form below. There the unit is optional, so it would match
    // "1/2" too and take it as 50 percent gain instead of a point on the fader curve.
    if (Match(iCommand, "^VOLUME\\s+(\\d+)/(\\d+)$", v)) {
        const std::int32_t a = DigitsToInt32(v.GetString(1));
        const std::int32_t b = DigitsToInt32(v.GetString(2));
        if (b == 0)
            return false;
        oVolume = Floored(FaderCurvePositionToDB(0.0f, float(a) / float(b)));
        return true;
    }
    if (Match(iCommand, "^VOLUME\\s+(\\d+)/(\\d+)(/(%|dB)(/(\\-?\\d+)/(\\-?\\d+))?)?", v)) {
        const std::int32_t a = DigitsToInt32(v.GetString(1));
        const std::int32_t b = DigitsToInt32(v.GetString(2));
        if (b == 0)
            return false;
        const double fraction = double(a) / double(b);
        const QString minText = v.GetString(6);
        const QString maxText = v.GetString(7);
        if (v.GetString(4).toUpper() == QLatin1String("DB")) {
            // The fraction runs between the two bounds in dB: "1/2/dB" gives 0.5 * (0 + 60) - 60 =
            // -30 dB.
            const double min = minText.isEmpty() ? -60 : DigitsToInt32(minText);
            const double max = maxText.isEmpty() ? 0 : DigitsToInt32(maxText);
            oVolume = Floored(float(fraction * (max - min) + min));
        } else {
            // Here the bounds are percentages of linear gain: "1/2/%/20/80" gives 0.5 * 60 + 20 =
            // 50, so gain 0.5.
            const double min = minText.isEmpty() ? 0 : DigitsToInt32(minText);
            const double max = maxText.isEmpty() ? 100 : DigitsToInt32(maxText);
            oVolume = Floored(LinearToDB(float((fraction * (max - min) + min) / 100.0)));
        }
        return true;
    }
    if (Match(iCommand, "^VOLUME CURVE\\s+(\\S+)\\s+(.*)$", v)) {
        float level = 0.0f;
        if (!FaderTextToLevel(v.GetString(1), v.GetString(2), level))
            return false;
        oVolume = Floored(level);
        return true;
    }
    return false;
}

void TPlayerControl::DoExecuteCommand(const QString& iText)
{
    // The trailing space separates IDs of which one begins another: a text for "PLAYER 1-10" does
    // not start with "PLAYER 1-1 ".
    const QString prefix = fCommandID + QLatin1Char(' ');
    if (fCommandID.isEmpty() || !iText.startsWith(prefix))
        return;
    const QString command = iText.mid(prefix.size());
    if (command.startsWith(QLatin1String("VOLUME"))) {
        float volume = fVolume;
        if (PlayerVolumeCommand(command, fVolume, volume)) {
            SetVolume(volume);
            return;
        }
        // A VOLUME text that sets nothing (divisor 0, a refused fader text) is no command
        // either; only the exact command texts below are left to try, none of which begins so.
        TRegExValues v;
        if (RegExMatch(command, QStringLiteral("^VOLUME\\s+(\\d+)/(\\d+)"), v)
            || RegExMatch(command, QStringLiteral("^VOLUME CURVE\\s+(\\S+)\\s+(.*)$"), v))
            return;
    }
    TRegExValues option;
    if (RegExMatch(command, QStringLiteral("^OPTION\\s+(.*)\\s+(ON|OFF|ON/OFF)$"), option)) {
        const QString name = option.GetString(1).toUpper();
        const QString action = option.GetString(2);
        for (int ordinal = 0; ordinal < EnumValueCount<TPlayerControlOption>; ++ordinal) {
            const auto value = TPlayerControlOption(ordinal);
            // An option outside fRuntimeOptions cannot be switched by text and is passed over just
            // like an unknown name.
            if (!fRuntimeOptions.Contains(value) || TEnum<TPlayerControlOption>::ToKey(value).toUpper() != name)
                continue;
            // SetOptions replaces the whole set, so the change is made on a copy that keeps the
            // other options.
            TPlayerControlOptions options = fOptions;
            if (action == QLatin1String("ON"))
                options.Include(value);
            else if (action == QLatin1String("OFF"))
                options.Exclude(value);
            else
                options.Set(value, !options.Contains(value));
            SetOptions(options);
        }
        return;
    }
    for (int ordinal = 0; ordinal < EnumValueCount<TPlayerCommand>; ++ordinal) {
        if (command == PlayerCommandToText(TPlayerCommand(ordinal))) {
            ExecutePlayerCommand(TPlayerCommand(ordinal));
            return;
        }
    }
}
