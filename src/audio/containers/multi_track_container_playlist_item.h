#pragma once
// The multi-track container: its parts lie directly on a multi-playlist, each at its own
// offset, level and region as arranged in a mix editor, and it plays exactly that arrangement.
//
// The multi-playlist sends no change messages of its own: whoever edits the arrangement through
// GetPlaylist calls ContentChanged afterwards, and the durations follow.
//
// Stored form: "Items" (left out when empty) holding one PlaylistItem per part with its
// placement written into the part's element: "Level", "Region" (0), "Expanded" (off),
// "Offset" (seconds, 0); in JSON "Items" is an object whose "Items" array holds the parts with
// the same members.
#include "audio/mux/aggregated_playlist_item.h"

class IMultiTrackContainerPlaylistItem : public virtual IAggregatedPlaylistItem {
public:
    virtual Ref<IMultiPlaylist> GetPlaylist() = 0;
    // The arrangement was edited: rebuild the durations.
    virtual void ContentChanged() = 0;
};

class TMultiTrackContainerPlaylistItem : public TAggregatedPlaylistItem,
                                         public virtual IMultiTrackContainerPlaylistItem {
    SENDALON_CLASS(TMultiTrackContainerPlaylistItem, TAggregatedPlaylistItem)
public:
    // Class ID "MultiTrackContainer", description "Multi-Track Container", category picContainer.
    static void DeclareClass(TClassDecl& c);
    explicit TMultiTrackContainerPlaylistItem(IInstanceData* iInstance);

    Ref<IMultiPlaylist> GetPlaylist() override;
    void ContentChanged() override;

protected:
    ~TMultiTrackContainerPlaylistItem() override;
    void AfterConstruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;
    void DoTraverse(const TItemCallback& iBeforeCallback, const TItemCallback& iAfterCallback,
                    const TSetOfByte& iRegions) override;
    // The own arrangement as it is; nothing is left out.
    Ref<IMultiPlaylist> DoGetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount) override;
    bool DoIsContentEmpty(bool iMapped) override;

    Ref<IMultiPlaylist> fPlaylist;
};
