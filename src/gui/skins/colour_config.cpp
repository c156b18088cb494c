/*
 * Turns colour settings into text and back, compares them, and loads font settings. Parse tries
 * one notation after another, and the first that fits sets Mode and the member belonging to it.
 * ToString and SameAs switch on Mode and read that member alone, so the members of other modes
 * carry no meaning. FromString and TryFromString differ only in how they treat text that fits no
 * notation.
 */
#include "gui/skins/colour_config.h"

#include "classes/config/config_values.h"
#include "classes/config/predefined_colors.h"
#include "classes/enums/enum_conv.h"
#include "gui/skins/skin_palette.h"

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

bool IsHexColour(const QString& iText, TColor& oColor)
{
    // The "#" is demanded first so that names and plain numbers are left to the later steps of
    // Parse.
    return iText.startsWith(u'#') && TryStrToColorEx(iText, oColor);
}

// Blanks and control characters at both ends.
QString TrimPart(const QString& iText)
{
    int from = 0;
    int to = iText.size();
    // For text made up of blanks only, this loop runs up to the end, the next one does nothing and
    // the result is empty.
    while (from < to && iText.at(from).unicode() <= 0x20)
        ++from;
    while (to > from && iText.at(to - 1).unicode() <= 0x20)
        --to;
    return iText.mid(from, to - from);
}

// An integer as the platform writes it: decimal with an optional sign, or hexadecimal after "$".
bool TryPlatformInteger(const QString& iText, TColor& oValue)
{
    bool ok = false;
    if (iText.startsWith(u'$')) {
        const qulonglong value = iText.mid(1).toULongLong(&ok, 16);
        // "$FF" gives 255, while a lone "$" or a value beyond 32 bits is refused.
        if (!ok || value > 0xFFFFFFFFull)
            return false;
        oValue = TColor(std::uint32_t(value));
        return true;
    }
    // Reading in 64 bits lets the range test refuse a number too large for TColor instead of
    // cutting it down.
    const qlonglong value = iText.toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<TColor>::min() || value > std::numeric_limits<TColor>::max())
        return false;
    oValue = TColor(value);
    return true;
}

QString PrintFixed(TColor iColor)
{
    if (iColor == clNone)
        return QString();
    return ColorToHTML(iColor);
}

}  // namespace

TColorConfig::TColorConfig(const QString& iText) { FromString(iText); }

// The result is false only for empty text, which changes nothing.
bool TColorConfig::FromString(const QString& iColor) { return Parse(iColor, true); }

bool TColorConfig::TryFromString(const QString& iColor) { return Parse(iColor, false); }

TColorConfig TColorConfig::NewFromString(const QString& iString, const TColorConfig& iDefault)
{
    TColorConfig result = iDefault;
    if (!iString.isEmpty()) {
        // A non-empty text starts from a fresh object, so nothing of iDefault is mixed in. Text
        // that fits no notation therefore gives cmUnknown, not the default.
        result = TColorConfig();
        result.FromString(iString);
    }
    return result;
}

bool TColorConfig::Parse(const QString& iColor, bool iAllowUnknown)
{
    if (iColor.isEmpty())
        return false;
    TColor fixed = clNone;
    if (IsHexColour(iColor, fixed)) {
        Mode = cmFixed;
        FixedColor = fixed;
        return true;
    }
    // Exactly one comma makes a pair, light colour first, and blanks around either half are
    // dropped. If one half is no "#" colour, the whole text goes on to the name lookups.
    const QStringList parts = iColor.split(u',');
    if (parts.size() == 2) {
        TColor light = clNone;
        TColor dark = clNone;
        if (IsHexColour(TrimPart(parts[0]), light) && IsHexColour(TrimPart(parts[1]), dark)) {
            Mode = cmFixedPair;
            FixedColorPair = {light, dark};
            return true;
        }
    }
    // The order of the lookups decides for a name found in several lists: predefined, skin, style
    // colour, style font, then system colour.
    if (TEnum<TPredefinedColor>::TryFromKey(iColor, PredefinedColor, true)) {
        Mode = cmPredefinedColor;
        return true;
    }
    if (TEnum<TSkinColor>::TryFromKey(iColor, SkinColor, true)) {
        Mode = cmSkinColor;
        return true;
    }
    if (const int index = StyleColorNames().indexOf(iColor); index >= 0) {
        Mode = cmStyleColor;
        StyleColor.Index = index;
        return true;
    }
    if (const int index = StyleFontNames().indexOf(iColor); index >= 0) {
        Mode = cmStyleFont;
        StyleFont.Index = index;
        return true;
    }
    if (TEnum<TSystemColor>::TryFromKey(iColor, SystemColor, true)) {
        Mode = cmSystemColor;
        return true;
    }
    if (TryPlatformInteger(iColor, fixed)) {
        Mode = cmFixed;
        FixedColor = fixed;
        return true;
    }
    if (!iAllowUnknown)
        return false;
    // The text is kept as it came, so ToString gives it back unchanged and saving does not lose
    // it.
    Mode = cmUnknown;
    UnknownValue = iColor;
    return true;
}

QString TColorConfig::ToString() const
{
    switch (Mode) {
    case cmFixed:
        return PrintFixed(FixedColor);
    case cmFixedPair:
        // The comma between the halves is the one Parse splits at.
        return PrintFixed(FixedColorPair[0]) + u',' + PrintFixed(FixedColorPair[1]);
    case cmPredefinedColor:
        return TEnum<TPredefinedColor>::ToKey(PredefinedColor);
    case cmSkinColor:
        return TEnum<TSkinColor>::ToKey(SkinColor);
    case cmStyleColor:
        // value() gives an empty string for an index outside the list.
        return StyleColorNames().value(StyleColor.Index);
    case cmStyleFont:
        return StyleFontNames().value(StyleFont.Index);
    case cmSystemColor:
        return TEnum<TSystemColor>::ToKey(SystemColor);
    case cmUnknown:
        return UnknownValue;
    }
    return QString();
}

bool TColorConfig::SameAs(const TColorConfig& iOther) const
{
    // The comparison is by notation, not by the colour seen: a fixed colour never equals a named
    // one, even if both look alike.
    if (Mode != iOther.Mode)
        return false;
    switch (Mode) {
    case cmFixed:
        return FixedColor == iOther.FixedColor;
    case cmFixedPair:
        return FixedColorPair == iOther.FixedColorPair;
    case cmPredefinedColor:
        return PredefinedColor == iOther.PredefinedColor;
    case cmSkinColor:
        return SkinColor == iOther.SkinColor;
    case cmStyleColor:
        return StyleColor == iOther.StyleColor;
    case cmStyleFont:
        return StyleFont == iOther.StyleFont;
    case cmSystemColor:
        return SystemColor == iOther.SystemColor;
    case cmUnknown:
        return UnknownValue == iOther.UnknownValue;
    }
    return false;
}

void TFontConfig::Load(IConfigValues* iValues, const QString& iPrefix)
{
    if (!iValues)
        return;
    // The present members serve as defaults, so a missing value keeps what was set before the
    // call. With the prefix "Title" the name is read from "TitleFontName".
    Name = iValues->ReadString(iPrefix + u"FontName"_s, Name);
    Size = iValues->ReadInteger(iPrefix + u"FontSize"_s, Size);
    Style = StrToFontStyleDef(iValues->ReadString(iPrefix + u"FontStyle"_s, QString()), Style);
    // A missing colour reads as empty text, which FromString ignores, so Color also keeps its
    // former value.
    Color.FromString(iValues->ReadString(iPrefix + u"FontColor"_s, QString()));
}
