#pragma once
// The one progress bar painter of the playout GUI: how far an item has played between its cue-in
// and its display end, the outro in its own colour and, as an option, the run-up to the item's
// ramp points in the upper half or over the whole bar. Player panels, the progress panel, the
// playlist grid's rows and the voice-track players all draw with it.
#include "classes/enums/enum_types.h"
#include "gui/skins/colour_config.h"

#include <QtCore/QRect>

#include <array>

class QPainter;
class TSkinManager;

// One colour per TProgressBarColor, by default the skin palette's progress bar colours.
struct TProgressBarSkin {
    std::array<TColorConfig, 10> Colors;

    static TProgressBarSkin CreateDefault();
    // The defaults, then iPrefix + key + "Color" of each colour ("ProgressBarOutroColor"); an
    // empty or absent text keeps the default.
    void LoadSkin(IConfigValues* iValues, const QString& iPrefix);
};

// What the painter reads of an item and the source that plays it, in seconds. Playable is false
// when there is no item, the item or its source is not cueable, or there is no source: the bar
// is then drawn idle.
struct TProgressData {
    bool Playable = false;
    double Position = 0;
    double CueIn = 0;
    // The effective display end.
    double DisplayEnd = 0;
    // The outro cue point as stored (0: unset).
    double Outro = 0;
    // The ramp cue points 1 to 3 as stored (0: unset).
    std::array<double, 3> Ramps {0, 0, 0};
};

// Draws the bar into iRect (left/top inclusive, as QRect). Nothing is drawn for an empty
// rectangle. Every division has a positive divisor whatever the cue points say.
void PaintProgressBar(const TProgressData& iData, TProgressBarOptions iOptions, const TSkinManager* iSkinManager,
                      const TProgressBarSkin& iSkin, const QRect& iRect, QPainter& iPainter);
