#pragma once
// What the playlist's clipboard needs of the areas above it. A copy puts, besides the
// playlist's own XML and JSON, the local files of its file items on the clipboard as a file
// drop (for file managers and editors) and their export names as "FileNameMapW"; a paste of a
// file drop inserts the dropped files as the import would. The export names come from the
// variable language and the insertion from the playlist file operations, both above this area,
// so the program installs them (RegisterPlaylistFileClasses installs the insertion).
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>

class IInstanceData;
class IPlaylist;
class IPlaylistItem;
class IProgressIndicator;

// The export name of a file item's file; iIndex counts the exported files from 1. Without a
// namer the file's own name is used.
using TPlaylistExportNamer = std::function<QString(IInstanceData* iInstance, IPlaylistItem* iItem, std::int32_t iIndex)>;
void SetPlaylistExportNamer(TPlaylistExportNamer iNamer);

// Puts the dropped names into iPlaylist (empty) with the default import tasks. Without an
// inserter a file drop does not paste.
using TPlaylistFileDropInserter
    = std::function<void(IPlaylist* iPlaylist, const QStringList& iFiles, IProgressIndicator* iProgressIndicator)>;
void SetPlaylistFileDropInserter(TPlaylistFileDropInserter iInserter);
