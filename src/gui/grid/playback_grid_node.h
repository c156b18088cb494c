// The grid's per-row state: the row's data, its play state and its cached skin, layout, icon and
// album art. Private to the grid (playback_grid.cpp, playback_grid_paint.cpp, playback_grid_input.cpp).
#pragma once

#include "gui/grid/playback_grid.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

struct TPlaybackGrid::TNode {
    TGridRow Data;
    TPlaylistNodeType NodeType = ntItem;
    bool CacheValid = false;
    TPlayerState State = psEmpty;
    int InPlayer = -1;
    bool Expanded = false;
    bool CanExpand = false;
    bool Selected = false;
    bool SkinCacheValid = false;
    TNodeSkin SkinCache;
    bool LayoutCacheValid = false;
    int LayoutCacheLastWidth = -1;
    TNodeLayout LayoutCache;
    TPeakmeterState PeakmeterState;
    // The row's icon picture at IconCacheSize, grey or not; null when the bytes are no image.
    bool IconCacheValid = false;
    int IconCacheSize = 0;
    bool IconCacheGrey = false;
    QImage IconCache;
    // Album art: looked for once per row and file.
    bool AlbumArtProcessed = false;
    bool AlbumArtFound = false;
    QString AlbumArtMimeType;
    QByteArray AlbumArtData;
};
