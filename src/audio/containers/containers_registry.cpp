/*
 * Makes the item classes of this group known to a factory. Each class gets one adapter, which is
 * registered under three interface IDs, so the same class can be found as a playlist item, as an
 * addable item and as a database-addable item.
 */
#include "audio/containers/containers_registry.h"

#include "app/factory/factory.h"
#include "app/factory/module_registry.h"  // IID_IAddablePlaylistItem, IID_IDBAddablePlaylistItem
#include "audio/containers/ad_container_playlist_item.h"
#include "audio/containers/auto_file_container_playlist_item.h"
#include "audio/containers/cartwall_page_playlist_item.h"
#include "audio/containers/multi_track_container_playlist_item.h"
#include "audio/containers/news_container_playlist_item.h"
#include "classes/model/instance_object.h"

void RegisterContainersClasses(IFactory* iFactory)
{
    if (!iFactory)
        return;
    // A new container class has to be listed here to be registered; the loop treats all entries
    // alike. A null factory registers nothing.
    const TClassInfo* classes[] = {
        &TRegionContainerPlaylistItem::ClassInfo(),     &TAdContainerPlaylistItem::ClassInfo(),
        &TAdRegionContainerPlaylistItem::ClassInfo(),   &TNewsContainerPlaylistItem::ClassInfo(),
        &TMultiTrackContainerPlaylistItem::ClassInfo(), &TAutoFileContainerPlaylistItem::ClassInfo(),
        &TCartwallPagePlaylistItem::ClassInfo(),
    };
    for (const TClassInfo* info : classes) {
        Ref<IFactoryClass> adapter = CreateAdapter(*info);
        iFactory->RegisterClass(IID_IPlaylistItem, adapter.get(), 0);
        iFactory->RegisterClass(IID_IAddablePlaylistItem, adapter.get(), 0);
        iFactory->RegisterClass(IID_IDBAddablePlaylistItem, adapter.get(), 0);
    }
}
