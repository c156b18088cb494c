#pragma once
// The look of every waveform view: 19 colours, 4 fonts, 4 line widths and the nominal level that
// is drawn as full height. Colours stay TColorConfig values until painting, so a skin line may
// name a light/dark pair, a palette entry or a style colour; the renderer resolves them through
// the skin manager for the mode in force.
#include "classes/enums/enum_types.h"
#include "classes/texts/font_text.h"
#include "gui/skins/colour_config.h"

#include <QtGui/QFont>

#include <array>
#include <functional>

class IConfigValues;

inline constexpr int WaveformColorCount = int(wcWaveformDivider) + 1;
inline constexpr int WaveformFontCount = int(wfPadding) + 1;
inline constexpr int WaveformDimensionCount = int(wdFadeLineWidth) + 1;

class TWaveformSkin {
public:
    std::array<TColorConfig, WaveformColorCount> Colors;
    std::array<TFont, WaveformFontCount> Fonts;
    std::array<int, WaveformDimensionCount> Dimensions {};
    float NominalLevel = 0;
    // Fired after the defaults or skin values were loaded; the owning view re-renders.
    std::function<void()> OnChange;

    TWaveformSkin();

    const TColorConfig& Color(TWaveformColor iColor) const { return Colors[std::size_t(iColor)]; }
    const TFont& Font(TWaveformFont iFont) const { return Fonts[std::size_t(iFont)]; }
    int Dimension(TWaveformDimension iDimension) const { return Dimensions[std::size_t(iDimension)]; }
    // The font as Qt draws it (name, point size, styles; the colour stays in the record).
    QFont QtFont(TWaveformFont iFont) const;

    void LoadDefaults();
    // Overlays one skin section: iPrefix + key + "Color" for the colours ("NormalColor"),
    // iPrefix + key + "FontName"/"FontSize"/"FontStyle"/"FontColor" for the fonts, iPrefix + key for the widths,
    // "NominalLevel" always without the prefix. Absent or empty values keep what is there, so sections loaded one after
    // the other layer.
    void LoadSkin(IConfigValues* iValues, const QString& iPrefix);

private:
    void Changed();
};
