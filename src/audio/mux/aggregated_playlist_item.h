#pragma once
// The base of every item that gathers other items (a sub-playlist, per-region contents, the
// files of a folder) and plays them as one item through one multi-item source. A kind only says
// how its children lie on a multi-playlist (DoGetMultiPlaylist); this class turns that into the
// item's duration, its effective duration, an automatic start-next point and, when played, the
// source.
//
// Content-change bit: cdPIContent (0x2000) in the item's change bits means the content changed;
// the kinds raise it (directly or deferred from a message of their sub-playlist) and the
// closing update rebuilds the cached multi-playlist and the durations.
//
// Locking: every operation takes the item's recursive lock. BuildSource walks the sub-items and
// opens their sources before it takes the update lock, and holds it only to build the
// multi-playlist.
#include "audio/mux/multi_playlist.h"
#include "playlist/cue/cueable_playlist_item.h"

#include <QtCore/QUuid>

class IPlaylist;

// Raised when a container has nothing to play.
SENDALON_EXCEPTION(EContainerIsEmpty, Exception);

inline constexpr const char* kContainerIsEmpty = "Container is empty.";

class IAggregatedPlaylistItem : public virtual IPlaylistItem {
public:
    // A new multi-playlist of the content; iBlacklist (may be null) lists items to leave out.
    // ioErrorCount grows by the sub-items that failed their error check (the caller starts it).
    virtual Ref<IMultiPlaylist> GetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount) = 0;
    // The cached multi-playlist itself (built on first use, rebuilt on content changes).
    virtual Ref<IMultiPlaylist> GetCachedMultiPlaylist() = 0;
    virtual bool IsContentEmpty() = 0;
};

class TAggregatedPlaylistItem : public TCueablePlaylistItem, public virtual IAggregatedPlaylistItem {
    SENDALON_CLASS(TAggregatedPlaylistItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TAggregatedPlaylistItem(IInstanceData* iInstance);

    Ref<IMultiPlaylist> GetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount) override;
    Ref<IMultiPlaylist> GetCachedMultiPlaylist() override;
    bool IsContentEmpty() override;
    // Opens every cueable sub-item (a failing one is left out with a warning when failsafe,
    // else its error leaves), lays out what opened and plays it through a multi-item source.
    // EContainerIsEmpty when nothing is left; a source with asoWarning when sub-items failed
    // their error check.
    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override;

    double GetEffectiveDuration();

protected:
    ~TAggregatedPlaylistItem() override;

    // Each kind's layout; the caller holds the read lock.
    virtual Ref<IMultiPlaylist> DoGetMultiPlaylist(IPlaylist* iBlacklist, int& ioErrorCount) = 0;
    // Whether the content is empty; iMapped: as it would play under the region mapping.
    virtual bool DoIsContentEmpty(bool iMapped);

    bool DoIsEmpty() override;
    // After the inherited step: on a content change, the cache and durations are rebuilt.
    void IncUpdateState() override;
    // A start-next that resolves to 0 takes the effective duration when fAutoStartNext.
    void DoGetEffectiveCuePositions(const TCuePositionTypes& iIgnoreCuePositions, TCuePositions& oPositions) override;

    bool fAutoStartNext = false;
    double fEffectiveDuration = 0;
    Ref<IMultiPlaylist> fCachedMultiPlaylist;
};
