#include "playlist/factory/playlist_factory.h"

#include "app/factory/factory.h"
#include "app/factory/module_registry.h"  // IID_IAddableCueDataItem
#include "classes/json/document_tree.h"
#include "classes/model/instance_data.h"
#include "classes/model/instance_object.h"
#include "classes/system/bug_report.h"
#include "classes/xml/sxml.h"
#include "playlist/cue/cue_data.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/item/item_class_names.h"
#include "playlist/item/item_registry.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/kinds/embedded_playlist_item.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/playlist.h"

using namespace Qt::StringLiterals;

void RegisterPlaylistClasses(IFactory* iFactory)
{
    if (!iFactory)
        return;
    RegisterItemClasses(iFactory);
    // The items without audio besides the dummy; the error item is not offered for adding.
    struct TKind {
        const TClassInfo& Class;
        bool Addable;
    };
    const TKind kinds[] = {
        {TErrorPlaylistItem::ClassInfo(), false},
        {TBreakPlaylistItem::ClassInfo(), true},
        {TCommandPlaylistItem::ClassInfo(), true},
        {TEmbeddedPlaylistPlaylistItem::ClassInfo(), true},
    };
    for (const TKind& kind : kinds) {
        Ref<IFactoryClass> adapter = CreateAdapter(kind.Class);
        iFactory->RegisterClass(IID_IPlaylistItem, adapter.get(), 0);
        if (kind.Addable) {
            iFactory->RegisterClass(IID_IAddablePlaylistItem, adapter.get(), 0);
            iFactory->RegisterClass(IID_IDBAddablePlaylistItem, adapter.get(), 0);
        }
    }
    Ref<IFactoryClass> track = CreateAdapter(TTrackCueDataItem::ClassInfo());
    iFactory->RegisterClass(IID_ICueDataItem, track.get(), 0);
    iFactory->RegisterClass(IID_IAddableCueDataItem, track.get(), 0);
}

// ---------------------------------------------------------------------------------------------
// The factory's members that speak of playlist classes

Ref<IPlaylist> IFactory::CreatePlaylist() { return Create<TPlaylist>(GetInstance(), false); }

Ref<IPlaylist> IFactory::CreateTemporaryPlaylist() { return Create<TTemporaryPlaylist>(GetInstance(), false); }

Ref<ILoggingTicketList> IFactory::CreateLoggingTicketList() { return Create<TLoggingTicketList>(GetInstance()); }

Ref<IDummyPlaylistItem> IFactory::CreateDummyPlaylistItem() { return Create<TDummyPlaylistItem>(GetInstance()); }

Ref<IErrorPlaylistItem> IFactory::CreateErrorPlaylistItem(const QString& iMessage)
{
    return TErrorPlaylistItem::CreateWithMessage(GetInstance(), iMessage);
}

Ref<IBreakPlaylistItem> IFactory::CreateBreakPlaylistItem() { return Create<TBreakPlaylistItem>(GetInstance()); }

Ref<ICommandPlaylistItem> IFactory::CreateCommandPlaylistItem() { return Create<TCommandPlaylistItem>(GetInstance()); }

Ref<IEmbeddedPlaylistPlaylistItem> IFactory::CreateEmbeddedPlaylistPlaylistItem()
{
    return Create<TEmbeddedPlaylistPlaylistItem>(GetInstance());
}

namespace {

// The first item class registered with iFactory that answers to iClassName, made with the
// factory's instance; EFactoryError iNotFoundFormat with the name when none does.
Ref<IPlaylistItem> CreateItemOfClass(IFactory* iFactory, const QString& iClassName, const QString& iNotFoundFormat)
{
    for (const Ref<IFactoryClass>& theClass : iFactory->GetClasses(IID_IPlaylistItem)) {
        if (!theClass->SupportsClassID(iClassName))
            continue;
        Ref<IInterface> object = theClass->CreateInstance(iFactory->GetInstance());
        if (Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(object))
            return item;
        // An object nobody counts would leak; counted ones go with the reference.
        if (auto* owned = dynamic_cast<TInstanceObject*>(object.get()); owned && !owned->IsRefCounted())
            owned->Free();
        throw EFactoryError(u"Class %1 is no playlist item"_s.arg(iClassName));
    }
    throw EFactoryError(iNotFoundFormat.arg(iClassName));
}

// The item a stored class name stands for (former names translated), filled by iLoad. An item
// made under a newer name learns the name it was stored under, in XML and JSON alike. With the
// debug option a failure is written as a bug report first, then passed on.
template <class F>
Ref<IPlaylistItem> CreateStoredItem(IFactory* iFactory, const QString& iStored, const QString& iNotFoundFormat,
                                    F&& iLoad)
{
    try {
        const QString name = TranslateLegacyItemClassName(iStored);
        Ref<IPlaylistItem> item = CreateItemOfClass(iFactory, name, iNotFoundFormat);
        iLoad(item.get());
        if (name != iStored)
            item->HandleTranslatedClassName(iStored);
        return item;
    } catch (const Exception& e) {
        IInstanceData* instance = iFactory->GetInstance();
        if (instance && instance->HasOption(goDebugMode))
            SaveBugReport(e.Message());
        throw;
    }
}

}  // namespace

Ref<IPlaylistItem> IFactory::CreatePlaylistItemFromXML(ISXMLNode* iNode)
{
    return CreateStoredItem(this, ItemClassNameFromXML(iNode), u"Unknown class: %1"_s, [&](IPlaylistItem* iItem) {
        if (!iNode)
            throw EFactoryError(u"Unknown class: %1"_s.arg(QString()));
        iItem->LoadFromXML(iNode);
    });
}

Ref<IPlaylistItem> IFactory::CreatePlaylistItemFromXMLString(const QString& iXML)
{
    Ref<ISXMLDocument> document = CreateXMLDocumentFromString(iXML);
    return CreatePlaylistItemFromXML(document ? document->GetDocumentElement().get() : nullptr);
}

Ref<IPlaylistItem> IFactory::CreatePlaylistItemFromPersistentObject(IPersistentObject* iValue)
{
    QString stored;
    if (iValue)
        if (Ref<IPersistentStorage> value = iValue->FindValue(u"Class"_s))
            if (Ref<IPersistentString> text = value->AsString())
                stored = text->GetValue();
    return CreateStoredItem(this, stored, u"Invalid playlist item class: %1"_s,
                            [&](IPlaylistItem* iItem) { iItem->Load(iValue); });
}
