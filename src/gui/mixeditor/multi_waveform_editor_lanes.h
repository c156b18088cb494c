// What the multi-track editor's drawing and its mouse handling share about a lane's cue points.
// Private to the editor (multi_waveform_editor.cpp, multi_waveform_editor_input.cpp).
#pragma once

#include "playlist/cue/cue_data.h"

#include <array>

namespace mixeditor_lanes {

// The three ramps of an item's volume envelope, in order.
inline const std::array<TCuePositionType, 3> kRamps {ptRamp1, ptRamp2, ptRamp3};

// A stored cue position as item time (a negative value counts back from the end).
inline double Absolute(double iStored, double iDuration) { return iStored < 0 ? iDuration + iStored : iStored; }

}  // namespace mixeditor_lanes
