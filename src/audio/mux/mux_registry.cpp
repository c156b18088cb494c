/*
 * Registers four container item classes with the factory, each under the same three interface IDs;
 * without a factory it does nothing.
 */
#include "audio/mux/mux_registry.h"

#include "app/factory/factory.h"
#include "app/factory/module_registry.h"  // IID_IAddablePlaylistItem, IID_IDBAddablePlaylistItem
#include "audio/mux/container_playlist_item.h"
#include "classes/model/instance_object.h"

void RegisterMuxClasses(IFactory* iFactory)
{
    if (!iFactory)
        return;
    const TClassInfo* classes[] = {
        &TContainerPlaylistItem::ClassInfo(),
        &THookContainerPlaylistItem::ClassInfo(),
        &TAutoHookContainerPlaylistItem::ClassInfo(),
        &TAutoHookContainerMarkerPlaylistItem::ClassInfo(),
    };
    for (const TClassInfo* info : classes) {
        // One adapter per class serves all three registrations, so the four classes make twelve
        // registrations, each with 0 as the last argument.
        Ref<IFactoryClass> adapter = CreateAdapter(*info);
        iFactory->RegisterClass(IID_IPlaylistItem, adapter.get(), 0);
        iFactory->RegisterClass(IID_IAddablePlaylistItem, adapter.get(), 0);
        iFactory->RegisterClass(IID_IDBAddablePlaylistItem, adapter.get(), 0);
    }
}
