#pragma once
// How file names and addresses become items: the factory's CreateFilePlaylistItem... and
// CreatePlaylistItemFromFile... members (declared in app/factory/factory.h) are defined here,
// with the audio and analysis members of the factory, and the program registers the file item,
// the metadata handler, the analysers and the automatic cue engine with every instance's
// factory through RegisterFileItemClasses.
//
// A playlist file becomes an embedded playlist item loaded by the playlist file loader, which
// lives above this area: the program installs it with SetPlaylistFileLoader. Without one, a
// playlist file fails to import with "No playlist file loader is installed".
#include "classes/model/interface.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

class IFactory;
class IInstanceData;
class IItemLookup;
class IPlaylist;

// Loads iFilename into iPlaylist (which is empty); iLookup may be null. Throws on failure.
using TPlaylistFileLoader = std::function<void(IPlaylist* iPlaylist, const QString& iFilename, IItemLookup* iLookup)>;
void SetPlaylistFileLoader(TPlaylistFileLoader iLoader);
// Loads through the installed loader; EFactoryError "No playlist file loader is installed"
// without one.
void LoadPlaylistFile(IPlaylist* iPlaylist, const QString& iFilename, IItemLookup* iLookup);

// The file item (as an item), the metadata handler, the peak and loudness analysers and the
// automatic cue engine. Installed with the core module by the program (AddCoreClassProvider);
// also installs the automatic file container's maker of file items.
void RegisterFileItemClasses(IFactory* iFactory);

// The numbers of a "Title [a-b-c-d]" cue bracket at the end of a name, in tenths of a second;
// false when the name has no such bracket or a number does not fit (the name then stays the
// title as it is).
struct TCueBracket {
    QString Title;
    std::int32_t CueIn = 0;
    std::int32_t Ramp1 = 0;
    std::int32_t EndOffset = 0;
    std::int32_t EndKind = 0;
};
bool ParseCueBracket(const QString& iTitle, TCueBracket& oBracket);

// While one lives on a thread, the files made there find their side cue sheets (".cue" and
// ".csv" beside the audio file) in one listing of each folder, read once a folder has been
// asked about often, instead of two questions to the file system per file. An import holds one
// for its length: a side file written during the import may be missed, the next import sees
// it. Scopes nest; the outermost one holds the listings.
class TSideFileScope {
public:
    TSideFileScope();
    ~TSideFileScope();
    TSideFileScope(const TSideFileScope&) = delete;
    TSideFileScope& operator=(const TSideFileScope&) = delete;

    struct TListings;

private:
    std::unique_ptr<TListings> fListings;
};
