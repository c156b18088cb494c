#pragma once
// Where the playlist grid's album art comes from: the picture stored in an audio file's tags
// (ID3v2 of MP3 and AIFF, FLAC pictures, MP4 cover atoms), read through the metadata handler.
// Slow (it opens the file), so only the grid's album-art thread calls it.
#include "gui/grid/album_art_work.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

class IInstanceData;

// The file's first picture in the tag's own order; oMimeType may be empty (ID3v2 pictures). False
// for a file without one; a file that cannot be read throws.
bool ExtractAlbumArt(IInstanceData* iInstance, const QString& iFilename, QString& oMimeType, QByteArray& oData);

// ExtractAlbumArt bound to the instance, for TPlaybackGrid::SetAlbumArtExtractor. The instance
// outlives the grids.
TAlbumArtExtractor InstanceAlbumArtExtractor(IInstanceData* iInstance);
