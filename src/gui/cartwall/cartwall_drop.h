#pragma once
// What a drop onto the cartwall brings: the playlist item a cart's drag carries, or local files
// (made into items with the factory's default import tasks). GUI thread.
class IInstanceData;
class IPlaylist;
class QMimeData;

template <class T>
class Ref;

// Null when the drop carries nothing the cartwall takes. Items that cannot be made are logged
// and left out.
Ref<IPlaylist> PlaylistFromDrop(IInstanceData* iInstance, const QMimeData* iData);
// Whether the drop may carry something for the cartwall (before its data is read).
bool DropOffersItems(const QMimeData* iData);
