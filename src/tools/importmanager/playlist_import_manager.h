#pragma once
// The playlist of one block (or hour) of one date from an outside scheduling system, as one set
// of playlist import settings says: the music scheduler, the advertising scheduler and the
// foreign databases make a manager and ask it for block after block.
//
// From files, the file name is the settings' source folder and template expanded for the block,
// the region and the slot (ExpandImportFilenameTemplate); the importer of the settings' file
// format is made once per file name (exact, letter case counts) and kept, so a file holding a
// whole day is read and cut into hours and blocks once and the following blocks come from its
// kept parts. What one file holds decides what is asked of it: a day file the slot's hour and
// the block, an hour file the block, a block file all of it. Every request gets a playlist of its
// own (a copy of a kept part), which the caller may empty.
//
// With an external source the importer of that class ID is made once, given the settings'
// external configuration, and asked for every block.
//
// Errors are not caught: an unknown format ("Unknown class: %s"), a missing file, a region above
// 255, a failed split reach the caller; an importer that failed stays in the cache.
//
// A manager serves one thread at a time and takes no locks.
#include "classes/model/interface.h"
#include "classes/system/date_time.h"

#include <QtCore/QHash>
#include <QtCore/QString>

class IExtPlaylistImporter;
class IInstanceData;
class IItemLookup;
class IPlaylist;
class IPlaylistFileImporter;
class IPlaylistImportSettings;

class TPlaylistImportManager {
public:
    // Works on a copy of iSettings: later changes to the caller's object do not reach it.
    TPlaylistImportManager(IInstanceData* iInstance, IPlaylistImportSettings* iSettings, IItemLookup* iItemLookup);
    ~TPlaylistImportManager();
    TPlaylistImportManager(const TPlaylistImportManager&) = delete;
    TPlaylistImportManager& operator=(const TPlaylistImportManager&) = delete;

    // Block from 1, region 0..255, slot the date and hour being scheduled.
    void GetPlaylist(int iBlock, int iRegion, Ref<IPlaylist>& oPlaylist, TDateTime iSlot);
    // The file the settings name for the block, region and slot.
    QString FilenameFor(int iBlock, int iRegion, TDateTime iSlot);

private:
    Ref<IPlaylistFileImporter> FileImporter(const QString& iFilename);

    IInstanceData* fInstance;
    Ref<IPlaylistImportSettings> fSettings;
    IItemLookup* fItemLookup;  // the creator's, alive as long as the manager
    QHash<QString, Ref<IPlaylistFileImporter>> fImporterCache;
    QHash<QString, Ref<IExtPlaylistImporter>> fExtImporterCache;
};
