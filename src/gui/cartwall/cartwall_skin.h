#pragma once
// The colours, dimensions and fonts the cartwall window, its page view and its cart buttons are
// drawn with. The window owns one, fills it with the defaults and loads its skin section into it
// on every skin change; the page view and the buttons only read it. Colours stay colour
// configurations until painted, so one skin serves the light and the dark look. GUI thread.
#include "classes/enums/enum_types.h"
#include "gui/paint/progress_bar.h"
#include "gui/skins/colour_config.h"

#include <array>

class IConfigValues;

inline constexpr int kCartwallColorCount = 4;
inline constexpr int kCartwallModeCount = 4;
inline constexpr int kCartwallCategoryCount = 7;
inline constexpr int kCartwallDimensionCount = 2;
inline constexpr int kCartwallFontCount = 3;

class TCartwallSkin {
public:
    TCartwallSkin() { LoadDefaults(); }

    std::array<TColorConfig, kCartwallColorCount> Colors;
    std::array<std::array<TColorConfig, kCartwallCategoryCount>, kCartwallModeCount> PlayerColors;
    std::array<int, kCartwallDimensionCount> Dimensions {};
    std::array<TFontConfig, kCartwallFontCount> Fonts;
    TProgressBarSkin ProgressBarSkin;

    void LoadDefaults();
    // Overrides from a skin section; a missing or empty key keeps what is there. A category's
    // colour without mode (ActivePlayerColor) applies to all four modes, the mode's own
    // (PFLActivePlayerColor) then wins for that mode.
    void LoadSkin(IConfigValues* iValues);

    const TColorConfig& Color(TCartwallColor iColor) const { return Colors[std::size_t(iColor)]; }
    const TColorConfig& PlayerColor(TCartwallOnAirMode iMode, TCartwallPlayerStateCategory iCategory) const
    {
        return PlayerColors[std::size_t(iMode)][std::size_t(iCategory)];
    }
    int Dimension(TCartwallDimension iDimension) const { return Dimensions[std::size_t(iDimension)]; }
    const TFontConfig& Font(TCartwallFont iFont) const { return Fonts[std::size_t(iFont)]; }
};
