#include "classes/config/predefined_colors.h"

#include "classes/enums/enum_conv.h"
#include "classes/enums/enum_types.h"

#include <array>

namespace {

// In the order of TPredefinedColor, as "#rrggbb" would name them.
constexpr std::array<TColor, 30> kPredefinedColors = {
    RGBToColor(0xff, 0x76, 0x75),  // LightRed
    RGBToColor(0xe7, 0x4c, 0x3c),  // Red
    RGBToColor(0xc0, 0x39, 0x2b),  // DarkRed
    RGBToColor(0xf9, 0x8f, 0x5f),  // LightOrange
    RGBToColor(0xe6, 0x7e, 0x22),  // Orange
    RGBToColor(0xd3, 0x54, 0x00),  // DarkOrange
    RGBToColor(0xf7, 0xec, 0x72),  // LightYellow
    RGBToColor(0xf1, 0xc4, 0x0f),  // Yellow
    RGBToColor(0xf3, 0x9c, 0x12),  // DarkYellow
    RGBToColor(0xa0, 0xe6, 0xa0),  // LightGreen
    RGBToColor(0x2e, 0xcc, 0x71),  // Green
    RGBToColor(0x27, 0xae, 0x60),  // DarkGreen
    RGBToColor(0xa0, 0xd6, 0xb2),  // LightCyan
    RGBToColor(0x1a, 0xbc, 0x9c),  // Cyan
    RGBToColor(0x16, 0xa0, 0x85),  // DarkCyan
    RGBToColor(0xa0, 0xb2, 0xd6),  // LightBlue
    RGBToColor(0x34, 0x98, 0xdb),  // Blue
    RGBToColor(0x29, 0x80, 0xb9),  // DarkBlue
    RGBToColor(0x9b, 0x59, 0xd6),  // LightPurple
    RGBToColor(0x9b, 0x59, 0xb6),  // Purple
    RGBToColor(0x8e, 0x44, 0xad),  // DarkPurple
    RGBToColor(0xff, 0xff, 0xff),  // White
    // Like every entry a plain RGB value with an empty top byte, so it equals the same colour
    // read from "#ecf0f1".
    RGBToColor(0xec, 0xf0, 0xf1),  // Gray1
    RGBToColor(0xbd, 0xc3, 0xc7),  // Gray2
    RGBToColor(0x95, 0xa5, 0xa6),  // Gray3
    RGBToColor(0x7f, 0x8c, 0x8d),  // Gray4
    RGBToColor(0x34, 0x49, 0x5e),  // Gray5
    RGBToColor(0x2c, 0x3e, 0x50),  // Gray6
    RGBToColor(0x18, 0x23, 0x2e),  // Gray7
    RGBToColor(0x00, 0x00, 0x00),  // Black
};

static_assert(EnumValueCount<TPredefinedColor> == int(kPredefinedColors.size()),
              "one colour value per predefined colour");

}  // namespace

TColor PredefinedColorToColor(TPredefinedColor iColor)
{
    const int ordinal = int(iColor);
    if (ordinal < 0 || ordinal >= int(kPredefinedColors.size()))
        return clNone;
    return kPredefinedColors[size_t(ordinal)];
}

bool TryPredefinedColorFromKey(const QString& iKey, TColor& oColor)
{
    TPredefinedColor color{};
    if (!TEnum<TPredefinedColor>::TryFromKey(iKey, color, true))
        return false;
    oColor = PredefinedColorToColor(color);
    return true;
}
