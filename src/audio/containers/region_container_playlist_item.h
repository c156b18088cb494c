#pragma once
// Region containers: one content playlist per output region (1..255; region 0 is the common
// programme and never holds content), a filler item and a fill method. Played, every active
// output region plays the content mapped to it, all together, and shorter regions are padded
// with silence or fillers so that every region reaches the same mix point.
//
// The content playlists share the item's lock and are observed by it: adding, deleting or
// moving entries, or a change of one entry, is a content change that rebuilds the durations.
//
// Stored forms: children "AutoFill" (default "Silence"), "RegionContent" (attribute "Region",
// one per region with entries) and "Filler" (a playlist holding the filler), the last two left
// out with the filter pidContainerContent; in JSON the members "Content" (by region number) and
// "Filler", always written.
#include "audio/mux/aggregated_playlist_item.h"
#include "playlist/playlist/playlist.h"

#include <array>

// A region's content: times its entries from the start of the container.
class TRegionContentPlaylist : public TPlaylist {
    SENDALON_CLASS(TRegionContentPlaylist, TPlaylist)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TRegionContentPlaylist(IInstanceData* iInstance);

protected:
    ~TRegionContentPlaylist() override;
    TDateTime GetTimingBaseTime() override;
};

class IRegionContainerPlaylistItem : public virtual IAggregatedPlaylistItem {
public:
    // Region 1..255, else ERangeError.
    virtual bool HasContent(int iRegion) = 0;
    // The region's content playlist, made on first use.
    virtual Ref<IPlaylist> GetContent(int iRegion) = 0;
    virtual SendalonTypes::TAutoFillMethod GetAutoFillMethod() = 0;
    virtual void SetAutoFillMethod(SendalonTypes::TAutoFillMethod iValue) = 0;
    virtual Ref<IPlaylistItem> GetFiller() = 0;
    virtual void SetFiller(const Ref<IPlaylistItem>& iValue) = 0;
};

class TRegionContainerPlaylistItem : public TAggregatedPlaylistItem, public virtual IRegionContainerPlaylistItem {
    SENDALON_CLASS(TRegionContainerPlaylistItem, TAggregatedPlaylistItem)
public:
    // Class ID "RegionContainer", description "Region Container", category picContainer.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TRegionContainerPlaylistItem>& f);
    explicit TRegionContainerPlaylistItem(IInstanceData* iInstance);

    bool HasContent(int iRegion) override;
    Ref<IPlaylist> GetContent(int iRegion) override;
    SendalonTypes::TAutoFillMethod GetAutoFillMethod() override;
    void SetAutoFillMethod(SendalonTypes::TAutoFillMethod iValue) override;
    Ref<IPlaylistItem> GetFiller() override;
    void SetFiller(const Ref<IPlaylistItem>& iValue) override;
    TSetOfByte GetRegions(std::uint8_t iDefault) override;

    // Whether a build met an active region mapped to no content region (logged once per item).
    bool ReportedUnmappedRegion();

protected:
    ~TRegionContainerPlaylistItem() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void SetMutex(Ref<IMutex> iValue) override;

    void HandleMessage(const TMessageRec& iMessage) override;
    void IncUpdateState() override;
    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;
    QString DoErrorCheck() override;
    void DoTraverse(const TItemCallback& iBeforeCallback, const TItemCallback& iAfterCallback,
                    const TSetOfByte& iRegions) override;
    Ref<IMultiPlaylist> DoGetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount) override;
    bool DoIsContentEmpty(bool iMapped) override;

    // Caller holds the update lock.
    Ref<IPlaylist> DoGetContent(int iRegion);
    void ClearContent(int iRegion);
    bool RegionHasEntries(int iRegion);

    std::array<Ref<IPlaylist>, 256> fContent;  // [0] stays null
    SendalonTypes::TAutoFillMethod fAutoFillMethod = SendalonTypes::afmSilence;
    Ref<IPlaylistItem> fFiller;
    bool fReportedUnmappedRegion = false;
};

// The change bits of the fill method and the filler: no content change, the durations stay.
inline constexpr std::uint32_t cdPIRegionFill = 0x80000;
