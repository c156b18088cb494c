#pragma once
// The playlist grid's configuration and its tie to the playlist it shows.
//
// The station's settings live in part "gui", section "Playlist<n>" (n from 0) and "General";
// what the operator chooses from the grid's option menus while the studio runs is kept in part
// "preferences", section "Playlist<n>", and wins over the station's setting at the next start, so
// a choice made on air survives a restart without rewriting the station's own configuration.
#include "classes/enums/enum_types.h"
#include "gui/grid/playback_grid.h"

#include <array>

class IConfiguration;
class IInstanceData;
class IPlaybackControl;

struct TGridConfig {
    TPlaylistGUIOptions Options {plgoSaveConfirmation, plgoRampOverlay,      plgoTruncateTime,  plgoScrollIntoView,
                                 plgoColorRibbon,      plgoItemColorsRibbon, plgoBreakDuration, plgoAutoRecycle};
    TProgressBarOptions ProgressBar {pboEnabled, pboRamp, pboSplit};
    TGridFormats Formats;
    // A variable pattern whose expansion goes before each item's comment; "\n" pairs already made
    // line breaks. Empty: none.
    QString AutoCommentFormat;
    TGridItemTypeColors ItemTypeColors;
};

// Reads what the grid of playlist iPlaylistIndex shows and how. Without a configuration: the
// defaults.
TGridConfig ReadGridConfig(IConfiguration* iConfig, int iPlaylistIndex);

// Keeps the operator's option choices for the next start (part "preferences").
void WriteGridOptionChoices(IConfiguration* iConfig, int iPlaylistIndex, TPlaylistGUIOptions iOptions,
                            TProgressBarOptions iProgressBar);

// Gives the grid its configuration (and keeps later option changes as the operator's choices),
// and lets its keys and link icons act on the playlist: Space and Escape on the automation, a
// click on a link icon on the item's link. GUI thread; iControl outlives the grid.
void ConnectGridToPlaylist(TPlaybackGrid* iGrid, IInstanceData* iInstance, IPlaybackControl* iControl);
