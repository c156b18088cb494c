/*
 * Registers the two advertising container kinds and gives new objects their starting state. The
 * shared set-up is a template over the base item class, and each kind's AfterConstruction calls it
 * once the base class has finished its own construction step.
 */
#include "audio/containers/ad_container_playlist_item.h"

#include "classes/enums/enum_conv.h"

using namespace SendalonTypes;

template <class B>
void TAdContainerFields<B>::SetUpAdvertising()
{
    // Nobody else holds the object yet: no lock, no change message.
    this->fTitle = TranslateText("Advertising");
    this->fItemType = pitAdvertising;
    this->fOptions.Include(pioFailsafeContainerPlayback);
}

// The body of SetUpAdvertising is visible in this file alone, so both bases it is used with are
// instantiated here. A kind built on another base needs a line of its own.
template class TAdContainerFields<TContainerPlaylistItem>;
template class TAdContainerFields<TRegionContainerPlaylistItem>;

void TAdContainerPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("AdContainer").Description("Advertising Container").Add(PersistentFields<TAdContainerPlaylistItem>());
}

TAdContainerPlaylistItem::TAdContainerPlaylistItem(IInstanceData* iInstance)
    : TAdContainerFields<TContainerPlaylistItem>(iInstance)
{ }

TAdContainerPlaylistItem::~TAdContainerPlaylistItem() = default;

void TAdContainerPlaylistItem::AfterConstruction()
{
    // The base step comes first, so the advertising title, type and option have the last word.
    TAdContainerFields<TContainerPlaylistItem>::AfterConstruction();
    SetUpAdvertising();
}

void TAdRegionContainerPlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("AdRegionContainer")
        .Description("Advertising Region Container")
        .Add(PersistentFields<TAdRegionContainerPlaylistItem>());
}

TAdRegionContainerPlaylistItem::TAdRegionContainerPlaylistItem(IInstanceData* iInstance)
    : TAdContainerFields<TRegionContainerPlaylistItem>(iInstance)
{ }

TAdRegionContainerPlaylistItem::~TAdRegionContainerPlaylistItem() = default;

void TAdRegionContainerPlaylistItem::AfterConstruction()
{
    TAdContainerFields<TRegionContainerPlaylistItem>::AfterConstruction();
    SetUpAdvertising();
}
