#pragma once
// How files reach a playlist and a playlist reaches files: loading and saving through the
// importer and exporter classes registered for an extension (or named by class ID), and
// inserting audio files, folders and playlist files at a position.
//
// The playlist area lies below the formats, so these are operations on any IPlaylist rather
// than members of the playlist; the program installs LoadPlaylistFromFileEx as the file item
// area's loader of embedded playlists (RegisterPlaylistFileClasses, playlistio/formats).
//
// Inserting reads and analyses every file (tags, side files, loudness) on the caller's thread
// without holding the target playlist: the items are made in a playlist of their own, and only
// putting them in place takes the target's lock, in one step, so observers see one change and
// the on-air playlist never waits for a disk or a network share.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"

#include <QtCore/QString>

class IFactory;
class IFactoryClass;
class IInstanceData;
class IItemLookup;
class IPlaylist;
class IProgressIndicator;
class IStrings;

// Replaces iPlaylist's content by the file's, in one change. "Unknown file extension: %s" when no
// importer takes the extension; any failure leaves iPlaylist as it was.
void LoadPlaylistFromFileEx(IPlaylist* iPlaylist, const QString& iFilename, IItemLookup* iLookup,
                            IProgressIndicator* iProgressIndicator);
void LoadPlaylistFromFile(IPlaylist* iPlaylist, const QString& iFilename);
// A new playlist from the factory loaded from the file.
Ref<IPlaylist> CreatePlaylistFromFile(IInstanceData* iInstance, const QString& iFilename, IItemLookup* iLookup);

// Writes iPlaylist's items with the exporter whose class ID is iFilter, or, for an empty filter,
// the first one registered for the file's extension. The items are read in one step under the
// playlist's read lock (or, for an exporter that cannot, taken into a list of their own first);
// the file is written without the lock. Every failure arrives as
// "Error saving playlist: %s" around its own message; the file on disk is then as it was.
void SavePlaylistToFileWithFilter(IPlaylist* iPlaylist, const QString& iFilename, const QString& iFilter);
void SavePlaylistToFile(IPlaylist* iPlaylist, const QString& iFilename);

// The items of one name at iIndex: a playlist file unpacked (its items with their metadata) when
// iTasks asks for it, else the factory's item for the file. Returns the number of items.
int InsertFile(IPlaylist* iPlaylist, int iIndex, const QString& iFilename, const SendalonTypes::TFileImportTasks& iTasks);
// The audio files directly in iDirectory (not in subfolders, no ".qmd" side files), sorted by
// name without regard to case. Returns the number of files.
int InsertDirectory(IPlaylist* iPlaylist, int iIndex, const QString& iDirectory,
                    const SendalonTypes::TFileImportTasks& iTasks);
// Names of files, folders (searched with their subfolders for audio files) and URLs. Returns the
// number of names after the folders were expanded. A failure of the factory for one name inserts
// nothing and reaches the caller. iIndex past the end (or -1) appends.
int InsertFiles(IPlaylist* iPlaylist, int iIndex, IStrings* iFiles, const SendalonTypes::TFileImportTasks& iTasks);
int InsertFilesEx(IPlaylist* iPlaylist, int iIndex, IStrings* iFiles, const SendalonTypes::TFileImportTasks& iTasks,
                  IProgressIndicator* iProgressIndicator);
