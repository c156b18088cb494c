/*
 * Keeps what a drag inside the program carries: its items, source object and level function.
 */
#include "gui/players/playlist_drag.h"

#include "playlist/playlist/playlist_intf.h"

TPlaylistDragData::TPlaylistDragData(Ref<IPlaylist> iItems, const QObject* iSource, std::function<int(IBaseList*)> iLevel)
    : fItems(std::move(iItems)), fSource(iSource), fLevel(std::move(iLevel))
{ }

TPlaylistDragData::~TPlaylistDragData() = default;
