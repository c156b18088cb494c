/*
 * Defines the placeholder item: it takes its behaviour from TPlaylistItem and changes the class
 * declaration, the initial type and the capabilities.
 */
#include "playlist/item/dummy_playlist_item.h"

void TDummyPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("Dummy").Description("Dummy").Add<ItemCategoryAttribute>(SendalonTypes::picDummy);
}

TDummyPlaylistItem::TDummyPlaylistItem(IInstanceData* iInstance) : TPlaylistItem(iInstance) {}

TDummyPlaylistItem::~TDummyPlaylistItem() = default;

void TDummyPlaylistItem::AfterConstruction()
{
    // The base step runs first and sets the title to the class description.
    TPlaylistItem::AfterConstruction();
    // Nobody else holds the object yet: no lock, no change message.
    fItemType = SendalonTypes::pitDummy;
}

TPlaylistItemCapabilities TDummyPlaylistItem::GetCapabilities() { return {picEditDuration}; }
