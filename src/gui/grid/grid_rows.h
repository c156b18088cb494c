#pragma once
// What the playlist grid shows, as plain values: one snapshot per playlist entry (read from the
// playlist under its read lock by the feed), and the narrow view of the playback control the grid
// follows (which item each player holds, its state, position and levels, which player is next).
// The grid never takes a lock of the model while painting: it paints its snapshots.
#include "classes/enums/enum_types.h"
#include "classes/system/date_time.h"
#include "gui/paint/progress_bar.h"
#include "gui/skins/colour_config.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <vector>

struct TGridRow {
    // The item's object ID: rows keep their state (expanded, selected, caches) across updates by
    // it.
    std::int64_t ItemID = 0;
    int PlaylistIndex = 0;
    QString Title;
    QString Artist;
    QString Comment;
    // A container's list of inner items, already joined.
    QString Content;
    QString EndType;
    // The values of the item attributes the attribute columns name, in column order.
    QStringList Attributes;
    TPlaylistItemType ItemType = pitUnknown;
    TPlaylistItemCategory ItemCategory = picOther;
    TColor Color = clNone;
    TTiming Timing = timNormal;
    // The item's options, whether it plays, and whether it holds an embedded playlist: what the
    // context menu shows and checks for it, without asking the item.
    TPlaylistItemOptions Options;
    bool Playable = false;
    bool Embedded = false;
    TPlaylistItemStatusFlags Status;
    bool Played = false;
    bool Skipped = false;
    bool Linked = false;
    // The calculated start time; negative when unknown.
    TDateTime StartTime = -1;
    double Padding = 0;
    double DisplayDuration = 0;
    // A positive value puts a gap row before the item.
    double UnderrunDuration = 0;
    // The texts of the dynamic columns (their mappings expanded for the item), in column order.
    QStringList Dynamic;
    // A break item, and the seconds since the break before it (negative: none before it).
    bool IsBreak = false;
    double SinceLastBreak = -1;
    // Cue points for the ramp countdown; only meaningful when Cueable.
    bool Cueable = false;
    double CueIn = 0;
    double DisplayEnd = 0;
    std::array<double, 3> Ramps {0, 0, 0};
    // The item's prebuffered source: none, ready, or ready with a warning of its source.
    enum TPrebuffer : std::uint8_t { pbNone, pbReady, pbWarning };
    TPrebuffer Prebuffer = pbNone;
    bool AutoMixLocked = false;
    bool AutoMixSnapshot = false;
    // The item's own icon picture (its icon data or file), read by the feed; empty: the item
    // type's icon.
    QByteArray IconBytes;
    // The audio file whose album art the Icon cell may show (file items without an icon file of
    // their own: the local cache copy when there is one); empty for other rows.
    QString AlbumArtFile;
};

struct TGridPlayerInfo {
    // The object ID of the item the player holds; 0 when empty.
    std::int64_t ItemID = 0;
    TPlayerState State = psEmpty;
    bool PFL = false;
    bool Next = false;
    QString Caption;
    TColorConfig Color;
    // Position and cue points of the on-air source; Playable false without a cueable source.
    TProgressData Progress;
    bool Growing = false;
    // Linear peaks of the on-air source, one per channel.
    std::vector<float> Levels;
    // Seconds before the display end at which the player warns of the end (0: never).
    double EOFWarning = 0;
};

// The playback control as the grid sees it. Called on the GUI thread every 50 ms; an
// implementation answers from state it already holds and never waits on audio, files or the
// network.
class IGridPlaybackState {
public:
    virtual ~IGridPlaybackState() = default;
    virtual int GetPlayerCount() const = 0;
    virtual TGridPlayerInfo GetPlayer(int iIndex) const = 0;
    virtual bool GetAutomation() const = 0;
};
