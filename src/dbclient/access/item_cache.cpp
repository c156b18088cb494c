/*
 * Looks an ID up in the map, loads it from the database on a miss and hands out a clone;
 * CreatePlaylistItem takes the same path but drops the success flag.
 */
#include "dbclient/access/item_cache.h"

bool TDBItemCache::CreatePlaylistItemEx(const QString& iID, Ref<IPlaylistItem>& oItem)
{
    oItem.reset();
    bool result = true;
    if (auto found = fCache.find(iID); found != fCache.end()) {
        oItem = found->second;
    } else {
        try {
            oItem = fDatabase->CreatePlaylistItem(iID, false);
            fCache[iID] = oItem;
        } catch (const Exception& e) {
            if (!OnInvalidItem)
                throw;
            // Not cached: the next request asks the database again.
            OnInvalidItem(*this, iID, e.Message(), oItem);
            result = false;
        }
    }
    // Cloned so that a caller's changes to its item cannot reach the cached one.
    if (oItem)
        oItem = QueryRef<IPlaylistItem>(oItem->Clone());
    return result;
}

Ref<IPlaylistItem> TDBItemCache::CreatePlaylistItem(const QString& iID)
{
    Ref<IPlaylistItem> item;
    CreatePlaylistItemEx(iID, item);
    return item;
}
