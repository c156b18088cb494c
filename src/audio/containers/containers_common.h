#pragma once
// Small helpers the container kinds of this group share.
#include "classes/model/interface.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <vector>

class IInstanceData;
class IPlaylist;

namespace containers {

// The entries of iList, read under its lock (empty for null).
std::vector<Ref<IPlaylistItem>> ItemsOf(IPlaylist* iList);
// A fresh playlist that does not own its items and times its entries from 0.
Ref<IPlaylist> NewPlaylist(IInstanceData* iInstance);
// A copy of iItem (null for null).
Ref<IPlaylistItem> CloneItem(IPlaylistItem* iItem);

}  // namespace containers
