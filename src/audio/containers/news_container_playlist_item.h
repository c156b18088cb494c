#pragma once
// The news container: a bulletin of news items (the content playlist) framed by five role
// items: an opener, a music bed running under the news and fading out exactly when the last
// news item ends, bumpers between the news items, bumpers between the entries of a container
// among the news, and a closer.
//
// The content playlist shares the item's lock and is observed by it: editing the news, or a
// change of one news item, is a content change that rebuilds the duration at once.
//
// Stored forms: "Content" (a playlist, left out when empty or with the filter pidOther) and
// "Items", holding one PlaylistItem per role item with the attribute "Role" ("Opener",
// "MusicBed", "Bumper", "ContainerContentBumper", "Closer"); in JSON "Items" is an array of
// objects {"Role", "Item"}.
#include "audio/mux/aggregated_playlist_item.h"

#include <array>

class INewsContainerPlaylistItem : public virtual IAggregatedPlaylistItem {
public:
    virtual Ref<IPlaylist> GetContent() = 0;
    virtual Ref<IPlaylistItem> GetItem(SendalonTypes::TNewsContainerItemRole iRole) = 0;
    virtual void SetItem(SendalonTypes::TNewsContainerItemRole iRole, const Ref<IPlaylistItem>& iItem) = 0;
};

class TNewsContainerPlaylistItem : public TAggregatedPlaylistItem, public virtual INewsContainerPlaylistItem {
    SENDALON_CLASS(TNewsContainerPlaylistItem, TAggregatedPlaylistItem)
public:
    // Class ID "NewsContainer", description "News Container", category picContainer.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TNewsContainerPlaylistItem>& f);
    explicit TNewsContainerPlaylistItem(IInstanceData* iInstance);

    Ref<IPlaylist> GetContent() override;
    Ref<IPlaylistItem> GetItem(SendalonTypes::TNewsContainerItemRole iRole) override;
    void SetItem(SendalonTypes::TNewsContainerItemRole iRole, const Ref<IPlaylistItem>& iItem) override;

    static constexpr int RoleCount = 5;

protected:
    ~TNewsContainerPlaylistItem() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void SetMutex(Ref<IMutex> iValue) override;
    // A change of the news or of one news item is a content change.
    void HandleMessage(const TMessageRec& iMessage) override;

    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    // Releases the role items; the news stay.
    void DoClear() override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;
    void DoTraverse(const TItemCallback& iBeforeCallback, const TItemCallback& iAfterCallback,
                    const TSetOfByte& iRegions) override;
    Ref<IMultiPlaylist> DoGetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount) override;
    bool DoIsContentEmpty(bool iMapped) override;

    Ref<IPlaylist> fContent;
    std::array<Ref<IPlaylistItem>, RoleCount> fItems;
};
