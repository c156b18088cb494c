#pragma once
// Colour values and their text forms.
//
// A colour value holds red in its lowest byte, green in the next and blue in the third, as
// the stored configuration expects. clNone marks "no colour"; negative values name a colour
// of the user interface's palette (button face, window text...) that only the GUI can
// resolve to red, green and blue.
#include <QtCore/QString>

#include <cstdint>

using TColor = std::int32_t;

inline constexpr TColor clNone = 0x1FFFFFFF;

// The colour of red, green and blue bytes.
constexpr TColor RGBToColor(std::uint8_t iRed, std::uint8_t iGreen, std::uint8_t iBlue)
{
    return TColor(iRed) | TColor(iGreen) << 8 | TColor(iBlue) << 16;
}

// "#rrggbb" or the short "#rgb", hexadecimal digits of either case; each short digit stands
// for itself twice ("#abc" is "#aabbcc"). False for any other text.
bool TryStrToColorEx(const QString& iText, TColor& oColor);
// The empty text gives iDefault; else the "#" forms; else a whole number, decimal or
// hexadecimal after "$" ("$bbggrr", blue first) or "0x"; else iDefault.
TColor StrToColorDef(const QString& iText, TColor iDefault);
// "#RRGGBB", red first, upper-case digits; the empty text for clNone and for a palette
// colour nobody can resolve.
QString ColorToHTML(TColor iColor);

// The GUI installs the function that turns palette colours (negative values) into RGB colour
// values; it returns clNone for a palette entry it does not know. Any thread.
using TSystemColorResolver = TColor (*)(TColor iSystemColor);
void SetSystemColorResolver(TSystemColorResolver iResolver);
// The RGB colour value of a colour: palette colours resolved, clNone for an unresolvable one.
TColor ColorToRGB(TColor iColor);
