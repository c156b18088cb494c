#pragma once
// What a drop onto the cartwall brings: the playlist item a cart's drag carries, or local files
// (made into items with the factory's default import tasks). A cart's drag is read at once; local
// files are read on the cartwall window's file worker (TCartwallForm::ReadDrop), since a file on
// a share that stopped answering must not stop the on-air studio.
#include <QtCore/QStringList>

class IInstanceData;
class IPlaylist;
class QMimeData;

template <class T>
class Ref;

// The items of a cart's drag inside the program (no file is read). Null when the drop carries
// none. GUI thread.
Ref<IPlaylist> PlaylistFromDrop(IInstanceData* iInstance, const QMimeData* iData);
// The local files a drop carries, for ReadDroppedFiles.
QStringList FilesOfDrop(const QMimeData* iData);
// Makes items of iFiles into ioItems, reading their tags: for a worker. A file that cannot be
// made into an item is logged and left out; the others come.
void ReadDroppedFiles(IInstanceData* iInstance, const QStringList& iFiles, IPlaylist* ioItems);
// Whether the drop may carry something for the cartwall (before its data is read).
bool DropOffersItems(const QMimeData* iData);
