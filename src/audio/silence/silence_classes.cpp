/*
 * Builds one class adapter for each of the two silence item classes and registers that adapter
 * under three interface IDs, so both classes are listed as playlist items and as addable ones.
 */
#include "audio/silence/silence_classes.h"

#include "app/factory/factory.h"
#include "app/factory/module_registry.h"  // IID_IAddablePlaylistItem, IID_IDBAddablePlaylistItem
#include "audio/silence/infinite_silence_playlist_item.h"
#include "audio/silence/silence_playlist_item.h"
#include "classes/model/instance_object.h"

void RegisterSilenceClasses(IFactory* iFactory)
{
    // A null factory makes the call do nothing.
    if (!iFactory)
        return;
    for (const TClassInfo* info : {&TSilencePlaylistItem::ClassInfo(), &TInfiniteSilencePlaylistItem::ClassInfo()}) {
        Ref<IFactoryClass> adapter = CreateAdapter(*info);
        iFactory->RegisterClass(IID_IPlaylistItem, adapter.get(), 0);
        iFactory->RegisterClass(IID_IAddablePlaylistItem, adapter.get(), 0);
        iFactory->RegisterClass(IID_IDBAddablePlaylistItem, adapter.get(), 0);
    }
}
