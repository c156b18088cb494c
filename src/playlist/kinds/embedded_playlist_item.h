#pragma once
// The embedded playlist item: a whole playlist as one entry of another. It plays nothing
// itself; its duration follows the effective duration of the playlist it holds, its error check
// collects the errors of the items inside, and walks over it reach those items. A playback
// control may unpack it into copies of its items.
//
// The item and its playlist share one lock. The item observes the playlist, so its duration
// follows a change of the playlist on the item's queue, not inside that change.
#include "playlist/item/playlist_item.h"
#include "playlist/kinds/container_like_intf.h"

class IEmbeddedPlaylistPlaylistItem : public virtual IContainerLikePlaylistItem {};

class TEmbeddedPlaylistPlaylistItem : public TPlaylistItem, public virtual IEmbeddedPlaylistPlaylistItem {
    SENDALON_CLASS(TEmbeddedPlaylistPlaylistItem, TPlaylistItem)
public:
    // Class ID "EmbeddedPlaylist", description "Embedded Playlist"; stored field "Playlist"
    // (left out when the playlist is empty).
    static void DeclareClass(TClassDecl& c);
    // A change of the embedded playlist is reported as cdPIContent.
    static constexpr std::uint32_t pidEmbeddedPlaylist = 0x200000;

    explicit TEmbeddedPlaylistPlaylistItem(IInstanceData* iInstance);

    Ref<IPlaylist> GetPlaylist() override;

protected:
    ~TEmbeddedPlaylistPlaylistItem() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    void IncUpdateState() override;
    QString DoErrorCheck() override;
    void DoTraverse(const TItemCallback& iBeforeCallback, const TItemCallback& iAfterCallback,
                    const TSetOfByte& iRegions) override;
    // The playlist goes wherever the item's lock goes.
    void SetMutex(Ref<IMutex> iValue) override;
    // The playlist is stored under "Playlist" and loaded into the same object, so the shared
    // lock and the observation stay in place; a document without it empties the playlist.
    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;

private:
    Ref<IPlaylist> fPlaylist;
};
