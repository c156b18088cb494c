#pragma once
// Items with a playlist of their own (containers, embedded playlists): code that walks into
// sub-playlists treats them alike through this interface.
#include "playlist/playlist/playlist_item_intf.h"

class IPlaylist;

class IContainerLikePlaylistItem : public virtual IPlaylistItem {
public:
    // The item's playlist, the same object for the item's whole life; the content is edited
    // through it.
    virtual Ref<IPlaylist> GetPlaylist() = 0;
};
