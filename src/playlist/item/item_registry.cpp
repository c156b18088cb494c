/*
 * Makes the item classes of one table known to a factory. A row becomes one adapter, registered as
 * an item and, when marked addable, under the two addable interfaces as well.
 */
#include "playlist/item/item_registry.h"

#include "app/factory/factory.h"
#include "app/factory/module_registry.h"  // IID_IAddablePlaylistItem, IID_IDBAddablePlaylistItem
#include "classes/model/instance_object.h"
#include "playlist/item/dummy_playlist_item.h"

void RegisterItemClasses(IFactory* iFactory)
{
    struct TItemClass {
        const TClassInfo& Class;
        bool Addable;
    };
    const TItemClass classes[] = {
        {TDummyPlaylistItem::ClassInfo(), true},
    };
    for (const TItemClass& item : classes) {
        // The same adapter serves the three registrations, so they stand for one class object.
        Ref<IFactoryClass> adapter = CreateAdapter(item.Class);
        iFactory->RegisterClass(IID_IPlaylistItem, adapter.get(), 0);
        if (item.Addable) {
            iFactory->RegisterClass(IID_IAddablePlaylistItem, adapter.get(), 0);
            iFactory->RegisterClass(IID_IDBAddablePlaylistItem, adapter.get(), 0);
        }
    }
}
