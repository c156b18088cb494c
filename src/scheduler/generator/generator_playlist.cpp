#include "scheduler/generator/generator_playlist.h"

#include "dbclient/templates/db_template_item.h"

// ---------------------------------------------------------------------------------------------
// The metadata of a work list's position

void TDBPlaylistGeneratorPlaylistItemMetadata::DeclareClass(TClassDecl& c)
{
    c.ID("DBPlaylistGeneratorPlaylistItemMetadata");
}

TDBPlaylistGeneratorPlaylistItemMetadata::TDBPlaylistGeneratorPlaylistItemMetadata(IInstanceData* iInstance,
                                                                                   TSerializableList* iOwner)
    : TPlaylistItemMetadata(iInstance, iOwner)
{ }

TDBPlaylistGeneratorPlaylistItemMetadata::~TDBPlaylistGeneratorPlaylistItemMetadata() = default;

bool TDBPlaylistGeneratorPlaylistItemMetadata::GetResetTiming() { return ReadField(fResetTiming); }

void TDBPlaylistGeneratorPlaylistItemMetadata::SetResetTiming(bool iValue) { WriteField(fResetTiming, iValue, cdMDGeneral); }

void TDBPlaylistGeneratorPlaylistItemMetadata::DoAssign(ISerializable* iSource, bool iCopy)
{
    TPlaylistItemMetadata::DoAssign(iSource, iCopy);
    if (auto* source = dynamic_cast<IDBPlaylistGeneratorPlaylistItemMetadata*>(iSource))
        fResetTiming = source->GetResetTiming();
}

// ---------------------------------------------------------------------------------------------
// The work list

void TDBPlaylistGeneratorPlaylist::DeclareClass(TClassDecl& c) { c.ID("DBPlaylistGeneratorPlaylist"); }

// Owns no items: a run moves items between sub-playlists, work lists and the hour all the time.
// An owning list would hand each item its own lock, so an item that moved on would still be
// read under the old list's lock by that list's pending timing pass on the dispatcher while the
// new list, holding the item's new lock, waits for the old list's (Append with metadata).
TDBPlaylistGeneratorPlaylist::TDBPlaylistGeneratorPlaylist(IInstanceData* iInstance) : TPlaylist(iInstance, false) { }

TDBPlaylistGeneratorPlaylist::~TDBPlaylistGeneratorPlaylist() = default;

Ref<IInterface> TDBPlaylistGeneratorPlaylist::CreateItemMetadata(IInterface*)
{
    return NewItemMetadata<TDBPlaylistGeneratorPlaylistItemMetadata>();
}

Ref<IDBPlaylistGeneratorPlaylistItemMetadata> TDBPlaylistGeneratorPlaylist::GetSchedulerMetadata(int iIndex)
{
    return QueryRef<IDBPlaylistGeneratorPlaylistItemMetadata>(GetMetadata(iIndex));
}

// ---------------------------------------------------------------------------------------------
// Placeholders

THandleLaterPlaylistItem::THandleLaterPlaylistItem(IInstanceData* iInstance, IDBTemplateItem* iTemplateItem)
    : TDummyPlaylistItem(iInstance), fTemplateItem(iTemplateItem)
{ }

THandleLaterPlaylistItem::~THandleLaterPlaylistItem() = default;

Ref<IDBTemplateItem> THandleLaterPlaylistItem::GetTemplateItem() { return ReadField(fTemplateItem); }

void THandleLaterPlaylistItem::DoAssign(ISerializable* iSource, bool iCopy)
{
    TDummyPlaylistItem::DoAssign(iSource, iCopy);
    if (auto* source = dynamic_cast<IHandleLaterPlaylistItem*>(iSource))
        fTemplateItem = source->GetTemplateItem();
}

TAutoRemovePlaylistItem::TAutoRemovePlaylistItem(IInstanceData* iInstance) : TDummyPlaylistItem(iInstance) { }

TAutoRemovePlaylistItem::~TAutoRemovePlaylistItem() = default;
