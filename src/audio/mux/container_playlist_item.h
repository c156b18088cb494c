#pragma once
// Containers over one sub-playlist: the plain container (its entries follow each other at their
// mix points, as they would in a playlist), the hook container (a teaser: opener, the hook of
// each entry with sweepers between, closer), the automatic hook container (whose entries the
// playback control hands over) and the marker that tells the playback control where those
// entries start.
//
// The sub-playlist shares the container's lock, so locking the container locks its content and
// the reverse; a change of the sub-playlist or of one of its items reaches the container as a
// message and becomes the content-changed bit, on which the durations are rebuilt.
//
// Stored forms: the usual "PlaylistItem" element with Class "Container", "HookContainer",
// "AutoHookContainer" or "AutoHookContainerMarker"; children "Playlist" (left out when empty or
// with the filter pidContainerContent), "InnerFadeDuration" (default 2), "Count" (automatic hook
// container, default 3).
#include "audio/mux/aggregated_playlist_item.h"
#include "playlist/kinds/container_like_intf.h"
#include "playlist/playlist/playlist.h"

#include <functional>

class IPlaylist;

// A container's sub-playlist: does not own its items, saves no per-item state, and times its
// entries from the start of the container.
class TContainerPlaylist : public TPlaylist {
    SENDALON_CLASS(TContainerPlaylist, TPlaylist)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TContainerPlaylist(IInstanceData* iInstance);

protected:
    ~TContainerPlaylist() override;
    TDateTime GetTimingBaseTime() override;
};

// A container over a sub-playlist: the sub-playlist (IContainerLikePlaylistItem) and the fade
// between its entries.
class IAggregatedContainerPlaylistItem : public virtual IAggregatedPlaylistItem,
                                         public virtual IContainerLikePlaylistItem {
public:
    virtual double GetInnerFadeDuration() = 0;
    virtual void SetInnerFadeDuration(double iValue) = 0;
};

class IContainerPlaylistItem : public virtual IAggregatedContainerPlaylistItem { };
class IHookContainerPlaylistItem : public virtual IAggregatedContainerPlaylistItem { };

class TBaseContainerPlaylistItem : public TAggregatedPlaylistItem, public virtual IAggregatedContainerPlaylistItem {
    SENDALON_CLASS(TBaseContainerPlaylistItem, TAggregatedPlaylistItem)
public:
    // Category picContainer.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseContainerPlaylistItem>& f);

    explicit TBaseContainerPlaylistItem(IInstanceData* iInstance);

    Ref<IPlaylist> GetPlaylist() override;
    double GetInnerFadeDuration() override;
    void SetInnerFadeDuration(double iValue) override;
    TSetOfByte GetRegions(std::uint8_t iDefault) override;

protected:
    ~TBaseContainerPlaylistItem() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;
    void SetMutex(Ref<IMutex> iValue) override;
    // A change of the sub-playlist or of its items is a content change.
    void HandleMessage(const TMessageRec& iMessage) override;
    // One line "summary: message" per failing entry.
    QString DoErrorCheck() override;
    void DoTraverse(const TItemCallback& iBeforeCallback, const TItemCallback& iAfterCallback,
                    const TSetOfByte& iRegions) override;
    bool DoIsContentEmpty(bool iMapped) override;

    Ref<IPlaylist> fPlaylist;
    double fInnerFadeDuration = 2.0;
};

class TContainerPlaylistItem : public TBaseContainerPlaylistItem, public virtual IContainerPlaylistItem {
    SENDALON_CLASS(TContainerPlaylistItem, TBaseContainerPlaylistItem)
public:
    // Class ID "Container", description "Container".
    static void DeclareClass(TClassDecl& c);
    explicit TContainerPlaylistItem(IInstanceData* iInstance);

protected:
    ~TContainerPlaylistItem() override;
    // The sub-playlist laid out back to back, level 0, region 0; its error count.
    Ref<IMultiPlaylist> DoGetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount) override;
};

// The hook of iItem as an item of its own, titled "[HOOK] <title>": a copy that plays from its
// hook-in to its hook-out (the cue-in and the default hook length of 10 s where they are not
// set). "The item %s is not cueable for this operation." for an item without cue positions.
// The hook defaults of the "Options" section: start and length in seconds, fades in seconds
// (stored in milliseconds).
struct THookDefaults {
    double Start = 60;
    double Duration = 10;
    double FadeIn = 0.5;
    double FadeOut = 1.0;
};
struct THookPositions {
    double CueIn = 0;
    double FadeIn = 0;  // 0: none
    double FadeOut = 0;
    double CueOut = 0;
};
// Where the hook of an item with these cue positions plays: its hook-in, hook-fade and hook-out
// where set, the defaults for what is not.
THookPositions CalcHookPositions(const TCuePositions& iPositions, double iDuration, const THookDefaults& iDefaults);
// A new item "[HOOK] <title>" that plays the hook section of a cueable item: a clone without
// database reference, cue data, volume envelope and item type, whose only cue positions are
// those of CalcHookPositions with the defaults of the configuration. Exception "The item %s is
// not cueable for this operation." for any other item.
Ref<IPlaylistItem> CreateHookItem(IInstanceData* iInstance, IPlaylistItem* iItem);

// Where a new hook container finds its opener, sweeper and closer: the instance's repository
// items. Start-up installs it (making an item from a file needs the file items, above this
// area); without it containers start without frame items.
using THookFrameSource = std::function<Ref<IPlaylistItem>(IInstanceData* iInstance, SendalonTypes::TRepositoryItem iItem)>;
void SetHookFrameSource(THookFrameSource iSource);

class THookContainerPlaylistItem : public TBaseContainerPlaylistItem, public virtual IHookContainerPlaylistItem {
    SENDALON_CLASS(THookContainerPlaylistItem, TBaseContainerPlaylistItem)
public:
    // Class ID "HookContainer", description "Hook Container".
    static void DeclareClass(TClassDecl& c);
    explicit THookContainerPlaylistItem(IInstanceData* iInstance);

    // The items framing the hooks (null: none). Taken from the hook frame source when the
    // container is made; they are neither stored with the container nor refreshed.
    void SetFrameItems(const Ref<IPlaylistItem>& iOpener, const Ref<IPlaylistItem>& iSweeper,
                       const Ref<IPlaylistItem>& iCloser);

protected:
    ~THookContainerPlaylistItem() override;
    void AfterConstruction() override;
    // Opener, the hook of each entry (sweepers between), closer; the comment lists the entries.
    Ref<IMultiPlaylist> DoGetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount) override;

    Ref<IPlaylistItem> fOpenerItem;
    Ref<IPlaylistItem> fSweeperItem;
    Ref<IPlaylistItem> fCloserItem;
};

class IAutoHookContainerPlaylistItem : public virtual IHookContainerPlaylistItem {
public:
    virtual int GetCount() = 0;
    virtual void SetCount(int iValue) = 0;
    // The items the playback control found for the container (the playlist's own objects); the
    // content becomes copies of them, and only when they differ from the last ones handed over.
    virtual void SetCurrentItems(IPlaylist* iItems) = 0;
};

class TAutoHookContainerPlaylistItem : public THookContainerPlaylistItem,
                                       public virtual IAutoHookContainerPlaylistItem {
    SENDALON_CLASS(TAutoHookContainerPlaylistItem, THookContainerPlaylistItem)
public:
    // Class ID "AutoHookContainer", description "Automatic Hook Container".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TAutoHookContainerPlaylistItem>& f);
    explicit TAutoHookContainerPlaylistItem(IInstanceData* iInstance);

    int GetCount() override;
    void SetCount(int iValue) override;
    void SetCurrentItems(IPlaylist* iItems) override;

protected:
    ~TAutoHookContainerPlaylistItem() override;
    void AfterConstruction() override;

    std::int32_t fCount = 3;
    Ref<IPlaylist> fCurrentItems;
};

class IAutoHookContainerMarkerPlaylistItem : public virtual IPlaylistItem { };

class TAutoHookContainerMarkerPlaylistItem : public TPlaylistItem, public virtual IAutoHookContainerMarkerPlaylistItem {
    SENDALON_CLASS(TAutoHookContainerMarkerPlaylistItem, TPlaylistItem)
public:
    // Class ID "AutoHookContainerMarker", description "Automatic Hook Container Marker".
    static void DeclareClass(TClassDecl& c);
    explicit TAutoHookContainerMarkerPlaylistItem(IInstanceData* iInstance);

protected:
    ~TAutoHookContainerMarkerPlaylistItem() override;
    void AfterConstruction() override;
};
