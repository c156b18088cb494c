#pragma once
// Fonts as values: what the configuration stores of a font, without the GUI's font class.
#include "classes/texts/colour_text.h"

#include <QtCore/QString>

#include <cstdint>
#include <initializer_list>

enum TFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };

// A set of font styles, one bit per TFontStyle (bold is bit 0).
class TFontStyles {
public:
    constexpr TFontStyles() = default;
    constexpr TFontStyles(std::initializer_list<TFontStyle> iStyles)
    {
        for (const TFontStyle style : iStyles)
            fBits |= Bit(style);
    }
    static constexpr TFontStyles FromBits(std::uint8_t iBits)
    {
        TFontStyles styles;
        styles.fBits = iBits & 0x0F;
        return styles;
    }

    constexpr std::uint8_t Bits() const { return fBits; }
    constexpr bool Contains(TFontStyle iStyle) const { return (fBits & Bit(iStyle)) != 0; }
    constexpr bool IsEmpty() const { return fBits == 0; }
    constexpr void Include(TFontStyle iStyle) { fBits |= Bit(iStyle); }
    constexpr void Exclude(TFontStyle iStyle) { fBits &= std::uint8_t(~Bit(iStyle)); }
    friend constexpr bool operator==(TFontStyles, TFontStyles) = default;

private:
    static constexpr std::uint8_t Bit(TFontStyle iStyle) { return std::uint8_t(1u << iStyle); }
    std::uint8_t fBits = 0;
};

// A font as the configuration keeps it: name, size in points, styles and colour.
struct TFont {
    QString Name;
    int Size = 0;
    TFontStyles Style;
    TColor Color = 0;

    friend bool operator==(const TFont&, const TFont&) = default;
};

// "B", "I", "U" and "S" for bold, italic, underline and strike-out, in this order; the
// empty set gives the empty text.
QString FontStyleToStr(TFontStyles iStyle);
// The empty text gives iDefault; a whole number is the style bits (bits above strike-out are
// dropped); otherwise each of the upper-case letters "B", "I", "U", "S" anywhere in the text
// adds its style and every other character is ignored.
TFontStyles StrToFontStyleDef(const QString& iText, TFontStyles iDefault);
