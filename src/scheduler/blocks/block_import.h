#pragma once
// Where the external and hybrid music blocks get their songs: the playlists another scheduling
// system exported for each hour and music block, read with the import settings a music template
// carries. Importing such playlists lies above the scheduler, so the program installs the maker
// of that import here, as it installs the playlist generator's maker for the access client.
// Without one, an external block fails with "No playlist import is installed for external music
// blocks" and a hybrid block schedules from its own entries.
#include "classes/model/interface.h"
#include "classes/system/date_time.h"

#include <functional>
#include <memory>

class IInstanceData;
class IPlaylist;
class IPlaylistImportSettings;
class TDBAccess;

// The import of one music template's settings for one scheduler run.
class IMusicBlockImport {
public:
    virtual ~IMusicBlockImport() = default;
    // The playlist exported for the hour slot, the music block (1 to 16) and the region (0: the
    // scheduler's own). A failed import raises; an hour without songs is an empty playlist.
    virtual Ref<IPlaylist> GetPlaylist(TDateTime iSlot, int iBlock, int iRegion) = 0;
};

// Makes the import for a music template's settings; iItemLookup is the run's library, through
// which imported entries become the library's items. May raise (settings naming no importer).
using TMusicBlockImportFactory = std::function<std::unique_ptr<IMusicBlockImport>(
    IInstanceData* iInstance, IPlaylistImportSettings* iSettings, TDBAccess* iItemLookup)>;
// Any thread; a run takes the maker installed when it first needs one.
void SetMusicBlockImportFactory(TMusicBlockImportFactory iFactory);
// The installed maker; an empty function when none is.
TMusicBlockImportFactory MusicBlockImportFactory();
