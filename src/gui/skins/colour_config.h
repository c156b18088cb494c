#pragma once
// How a user-chosen colour is found, rather than only which colour it is: a fixed value, a
// light/dark pair, an entry of the predefined palette or of the skin's palette, a colour of the
// light or dark look (its style colours, style font colours and system colours), or the name of
// a custom colour of the skin. One line of text holds it in every INI file and skin section; the
// skin manager resolves it when painting, for the mode in force.
#include "classes/enums/enum_types.h"
#include "classes/texts/colour_text.h"
#include "classes/texts/font_text.h"

#include <QtCore/QString>

#include <array>

class IConfigValues;

enum TColorMode : int {
    cmFixed,
    cmFixedPair,
    cmPredefinedColor,
    cmSkinColor,
    cmStyleColor,
    cmStyleFont,
    cmSystemColor,
    cmUnknown
};

// Light first.
using TColorPair = std::array<TColor, 2>;

// A colour of the look's own vocabulary, by its full identifier ("scWindow",
// "sfButtonTextNormal"); the ordinal indexes StyleColorNames() / StyleFontNames().
struct TStyleColorRef {
    int Index = 0;
    friend bool operator==(TStyleColorRef, TStyleColorRef) = default;
};
struct TStyleFontRef {
    int Index = 0;
    friend bool operator==(TStyleFontRef, TStyleFontRef) = default;
};

// The full identifiers the look answers, in their fixed order.
const QStringList& StyleColorNames();
const QStringList& StyleFontNames();

struct TColorConfig {
    TColorMode Mode = cmFixed;
    TColor FixedColor = clNone;
    TColorPair FixedColorPair {clNone, clNone};
    TPredefinedColor PredefinedColor {};
    TSkinColor SkinColor {};
    TStyleColorRef StyleColor;
    TStyleFontRef StyleFont;
    TSystemColor SystemColor {};
    QString UnknownValue;

    TColorConfig() = default;
    TColorConfig(TColor iColor) : FixedColor(iColor) { }
    TColorConfig(TColorPair iPair) : Mode(cmFixedPair), FixedColorPair(iPair) { }
    TColorConfig(TPredefinedColor iColor) : Mode(cmPredefinedColor), PredefinedColor(iColor) { }
    TColorConfig(TSkinColor iColor) : Mode(cmSkinColor), SkinColor(iColor) { }
    TColorConfig(TStyleColorRef iColor) : Mode(cmStyleColor), StyleColor(iColor) { }
    TColorConfig(TStyleFontRef iColor) : Mode(cmStyleFont), StyleFont(iColor) { }
    TColorConfig(TSystemColor iColor) : Mode(cmSystemColor), SystemColor(iColor) { }
    // The text parsed; the empty text gives a fixed clNone.
    TColorConfig(const QString& iText);

    // False, the record untouched, only for the empty text; text of no known form becomes
    // cmUnknown (the name of a custom colour).
    bool FromString(const QString& iColor);
    // The same forms, but text of no known form is refused (false, record untouched).
    bool TryFromString(const QString& iColor);
    static TColorConfig NewFromString(const QString& iString, const TColorConfig& iDefault);
    QString ToString() const;

    // Same mode and same value of that mode.
    bool SameAs(const TColorConfig& iOther) const;

private:
    bool Parse(const QString& iColor, bool iAllowUnknown);
};

// A font as a skin or a configuration section describes it.
struct TFontConfig {
    QString Name;
    int Size = 0;
    TFontStyles Style;
    TColorConfig Color;

    // iPrefix + "FontName", "FontSize", "FontStyle", "FontColor"; an absent or empty value keeps
    // the field.
    void Load(IConfigValues* iValues, const QString& iPrefix);
};

// A named colour of the skin.
struct TCustomColor {
    QString Name;
    TColorConfig Value;
};
