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

TDBPlaylistGeneratorPlaylist::TDBPlaylistGeneratorPlaylist(IInstanceData* iInstance) : TPlaylist(iInstance) { }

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
