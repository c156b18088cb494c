/*
 * Converts the number a console sends for a fader into a level in dB. FaderTextToLevel takes the
 * number and an optional range from the text, then either scales it to a position for
 * FaderPositionToDB or looks it up in a table. Digits that do not fit an integer raise an
 * exception instead of returning false.
 */
#include "playout/fader/fader_law.h"

#include "classes/texts/regex.h"
#include "classes/texts/value_text.h"

#include <algorithm>
#include <array>

namespace {

// dB for each 7-bit fader value of the RODECaster consoles; 84 to 94 are all unity.
constexpr std::array<float, 128> kRodecasterTable = {
    -200.0f, -200.0f, -200.0f, -57.2f, -56.2f, -55.3f, -54.3f, -53.4f,  // 0
    -52.4f,  -51.5f,  -50.6f,  -49.6f, -48.7f, -47.4f, -45.6f, -43.7f,  // 8
    -41.8f,  -39.9f,  -38.0f,  -36.1f, -34.2f, -32.3f, -30.4f, -28.5f,  // 16
    -26.7f,  -24.8f,  -23.7f,  -23.3f, -22.8f, -22.4f, -21.8f, -21.4f,  // 24
    -20.9f,  -20.4f,  -19.9f,  -19.5f, -19.0f, -18.6f, -18.1f, -17.6f,  // 32
    -17.1f,  -16.6f,  -16.2f,  -15.7f, -15.0f, -14.7f, -14.3f, -13.8f,  // 40
    -13.3f,  -12.9f,  -12.4f,  -11.9f, -11.4f, -11.0f, -10.5f, -10.0f,  // 48
    -9.5f,   -9.1f,   -8.6f,   -8.1f,  -7.7f,  -7.2f,  -6.7f,  -6.2f,   // 56
    -5.9f,   -5.7f,   -5.4f,   -5.2f,  -4.9f,  -4.7f,  -4.5f,  -4.2f,   // 64
    -4.0f,   -3.8f,   -3.5f,   -3.3f,  -3.1f,  -2.7f,  -2.3f,  -1.9f,   // 72
    -1.5f,   -1.1f,   -0.7f,   -0.3f,  0.0f,   0.0f,   0.0f,   0.0f,    // 80
    0.0f,    0.0f,    0.0f,    0.0f,   0.0f,   0.0f,   0.0f,   0.2f,    // 88
    0.4f,    0.6f,    0.8f,    1.0f,   1.2f,   1.4f,   1.5f,   1.7f,    // 96
    1.8f,    1.9f,    2.0f,    2.1f,   2.2f,   2.4f,   2.5f,   2.6f,    // 104
    2.7f,    2.8f,    3.0f,    3.2f,   3.4f,   3.6f,   3.9f,   4.1f,    // 112
    4.3f,    4.6f,    4.8f,    5.0f,   5.3f,   5.5f,   5.8f,   6.0f,    // 120
};

}  // namespace

std::int32_t DigitsToInt32(const QString& iDigits)
{
    bool ok = false;
    const std::int32_t value = iDigits.toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(iDigits));
    return value;
}

// Position 0 is set to SILENCE_DB directly and does not go through the curve. The result is true
// for every position.
bool FaderPositionToDB(float& oLevel, float iPosition, float iOffset)
{
    if (iPosition == 0.0f)
        oLevel = SILENCE_DB;
    else
        oLevel = FaderCurvePositionToDB(iOffset, iPosition);
    return true;
}

bool FaderTextToLevel(const QString& iKind, const QString& iText, float& oLevel)
{
    TRegExValues values;
    // The range needs both its numbers: in "64 0 127" they are groups 3 and 4, while in "64 5" the
    // 5 falls into the last group and is ignored.
    if (!RegExMatch(iText, QStringLiteral("(\\d+)(\\s+(\\d+)\\s+(\\d+))?(\\s+(\\d+))?$"), values))
        return false;
    const std::int32_t value = DigitsToInt32(values.GetString(1));
    if (iKind == QLatin1String("DEFAULT") || iKind == QLatin1String("DHD")) {
        const QString minText = values.GetString(3);
        const QString maxText = values.GetString(4);
        const std::int32_t min = minText.isEmpty() ? 0 : DigitsToInt32(minText);
        const std::int32_t max = maxText.isEmpty() ? 100 : DigitsToInt32(maxText);
        if (min >= max || max == 0)
            return false;
        // For "64 32 96" this gives 32 / 64 = 0.5. Double holds each 32-bit integer exactly, so
        // rounding to float comes only after the subtraction. A value outside the range gives a
        // position below 0 or above 1.
        const float position = float(double(value) - double(min)) / float(double(max) - double(min));
        return FaderPositionToDB(oLevel, position, 0.0f);
    }
    if (iKind == QLatin1String("RODECASTER")) {
        // The clamp keeps the index inside the 128 entries: 200 reads entry 127, which is 6.0 dB.
        // A range in the text has no effect here.
        oLevel = kRodecasterTable[std::size_t(std::clamp(value, 0, 127))];
        return true;
    }
    return false;
}
