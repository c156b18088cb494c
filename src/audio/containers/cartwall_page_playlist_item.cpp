/*
 * Implements a playlist item whose only state of its own is a file name, declared as a persistent
 * field with an empty default and reached through the field accessors.
 */
#include "audio/containers/cartwall_page_playlist_item.h"

using namespace SendalonTypes;

void TCartwallPagePlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("CartwallPage").Description("Cartwall Page").Add(PersistentFields<TCartwallPagePlaylistItem>());
}

void TCartwallPagePlaylistItem::DeclareFields(TFieldDecl<TCartwallPagePlaylistItem>& f)
{
    f.String(&TCartwallPagePlaylistItem::fFilename, "Filename", "");
}

TCartwallPagePlaylistItem::TCartwallPagePlaylistItem(IInstanceData* iInstance) : TPlaylistItem(iInstance) { }

TCartwallPagePlaylistItem::~TCartwallPagePlaylistItem() = default;

void TCartwallPagePlaylistItem::AfterConstruction()
{
    // The item type is set after the inherited step so that this class's value is the one that
    // stands.
    TPlaylistItem::AfterConstruction();
    fItemType = pitCartwallPage;
}

QString TCartwallPagePlaylistItem::GetFilename() { return ReadField(fFilename); }

void TCartwallPagePlaylistItem::SetFilename(const QString& iValue) { WriteFieldDefault(fFilename, iValue); }
