#pragma once
// The dummy item: a placeholder with a title and a duration the operator may edit. It carries no
// audio; automation marks it played and goes on. Files turned into placeholders, the music
// scheduler's own placeholders and unpacked embedded playlists build on it.
#include "playlist/item/playlist_item.h"

class IDummyPlaylistItem : public virtual IPlaylistItem {};

class TDummyPlaylistItem : public TPlaylistItem, public virtual IDummyPlaylistItem {
    SENDALON_CLASS(TDummyPlaylistItem, TPlaylistItem)
public:
    // Class ID "Dummy", description "Dummy", category picDummy.
    static void DeclareClass(TClassDecl& c);

    explicit TDummyPlaylistItem(IInstanceData* iInstance);

    // Only picEditDuration.
    TPlaylistItemCapabilities GetCapabilities() override;

protected:
    ~TDummyPlaylistItem() override;

    // A new dummy is of type pitDummy; a loaded one takes the stored type (or the declared
    // default when the document has none).
    void AfterConstruction() override;
};
