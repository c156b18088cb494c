#pragma once
// How a storage scan reads one folder of the disk. A scan that deletes the items of files it did
// not find must know a folder it could not read from an empty one, so a listing carries its
// failure, and so does an entry that could not be examined (a link whose target is gone, as an
// unmounted share leaves it).
#include <QtCore/QString>

#include <functional>
#include <vector>

struct TStorageFolderEntry {
    QString Name;
    // A directory, or a link to one.
    bool IsDirectory = false;
    // Not empty: what the entry is could not be found out (it is neither file nor folder).
    QString Error;
};
struct TStorageFolderListing {
    // Every entry but "." and "..", hidden ones too, ordered by name.
    std::vector<TStorageFolderEntry> Entries;
    // Not empty: the folder could not be listed, or not to its end (Entries holds what was read).
    QString Error;
};

// Lists the folder iPath (ending with "/") from the file system.
TStorageFolderListing ListStorageFolder(const QString& iPath);

// The lister every storage scan of the process uses; an empty function brings back
// ListStorageFolder. Tests stand in for the disk with it where the file system cannot be made to
// fail (a process run as root reads every folder whatever its permissions).
using TStorageFolderLister = std::function<TStorageFolderListing(const QString& iPath)>;
void SetStorageFolderLister(TStorageFolderLister iLister);
