/*
 * Reads, creates and clones for the container kinds; a null list or item gives an empty result,
 * not a failure.
 */
#include "audio/containers/containers_common.h"

#include "audio/containers/region_container_playlist_item.h"

namespace containers {

std::vector<Ref<IPlaylistItem>> ItemsOf(IPlaylist* iList)
{
    std::vector<Ref<IPlaylistItem>> result;
    if (!iList)
        return result;
    iList->BeginRead();
    try {
        const int count = iList->GetCount();
        for (int i = 0; i < count; ++i)
            result.push_back(iList->GetItem(i));
    } catch (...) {
        // GetItem or push_back may throw; the read lock must be released first, or the list would
        // stay locked.
        iList->EndRead();
        throw;
    }
    iList->EndRead();
    return result;
}

Ref<IPlaylist> NewPlaylist(IInstanceData* iInstance)
{
    return Ref<IPlaylist>(Create<TRegionContentPlaylist>(iInstance).get());
}

Ref<IPlaylistItem> CloneItem(IPlaylistItem* iItem)
{
    return iItem ? QueryRef<IPlaylistItem>(iItem->Clone()) : Ref<IPlaylistItem>();
}

}  // namespace containers
