#pragma once
// The multi-playlist: the entries of an aggregate laid out on one timeline. Every entry carries
// the offset (seconds) at which the entry's audio position 0 lies, the region it plays in and
// the nesting level it came from. Containers build one from their content and hand it to the
// multi-item source, which plays the whole timeline as one stream.
//
// Layout rule (AddPlaylist): entries follow each other at their mix points, exactly as the same
// items would follow each other in a playlist; nested aggregates are expanded into their own
// entries one level deeper.
//
// Thread rules: one recursive mutex guards the entry list; the items are read under their own
// locks. The list holds its items (references), it never owns or moves them onto its lock.
#include "classes/model/interface.h"
#include "classes/model/instance_data.h"
#include "classes/texts/byte_set.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QString>

#include <cstdint>
#include <mutex>
#include <vector>

class IPlaylist;

// Where an entry lies on the timeline (the stored keys are "Level", "Region", "Expanded",
// "Offset").
struct TMultiPlaylistEntry {
    Ref<IPlaylistItem> Item;
    double Offset = 0;  // seconds: the timeline position of the item's audio position 0
    int Region = 0;  // 0..255; a wider value is refused where regions are used
    int Level = 0;
    bool Expanded = false;
};

class IMultiPlaylist : public virtual IInterface {
public:
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    virtual int GetCount() = 0;
    // EArgumentOutOfRangeException-like std::out_of_range for a bad index.
    virtual Ref<IPlaylistItem> GetItem(int iIndex) = 0;
    virtual TMultiPlaylistEntry GetEntry(int iIndex) = 0;
    // -1 when absent (compared by identity).
    virtual int IndexOf(IPlaylistItem* iItem) = 0;
    // The largest offset + fade end over the entries.
    virtual double GetDuration() = 0;
    // The largest offset + effective playback end over the entries.
    virtual double GetEffectiveDuration() = 0;
    // Same entries (same item objects), new list.
    virtual Ref<IMultiPlaylist> Clone() = 0;
    virtual void Assign(IMultiPlaylist* iOther) = 0;
    // The regions of all entries. std::out_of_range for an entry whose region lies outside
    // 0..255.
    virtual TSetOfByte GetRegions() = 0;
    // Nothing when iBlacklist holds iItem. With iExpand an aggregated item is replaced by its
    // own multi-playlist (built without a blacklist), added with AddMultiPlaylist at iLevel + 1
    // in iRegion; every other item is appended.
    virtual void AddItem(IPlaylistItem* iItem, double iOffset, bool iExpand, int iRegion, int iLevel,
                         IPlaylist* iBlacklist)
        = 0;
    // The layout rule above; error items, blacklisted and non-cueable entries are skipped.
    virtual void AddPlaylist(IPlaylist* iList, double iOffset, bool iExpand, int iRegion, int iLevel,
                             double iExtraOffset, IPlaylist* iBlacklist)
        = 0;
    // iList's entries shifted by iOffset, every one in iRegion at iLevel (what iList stored for
    // them is not used). Exception "Item '%s' is not cueable." at the first entry that is not;
    // the entries before it stay.
    virtual void AddMultiPlaylist(IMultiPlaylist* iList, double iOffset, bool iExpand, int iRegion, int iLevel,
                                  IPlaylist* iBlacklist)
        = 0;
    virtual void Clear() = 0;
};

class TMultiPlaylist final : public TInterfacedObject, public virtual IMultiPlaylist {
public:
    explicit TMultiPlaylist(IInstanceData* iInstance);

    void BeginRead() override { fMutex.lock(); }
    void EndRead() override { fMutex.unlock(); }
    int GetCount() override;
    Ref<IPlaylistItem> GetItem(int iIndex) override;
    TMultiPlaylistEntry GetEntry(int iIndex) override;
    int IndexOf(IPlaylistItem* iItem) override;
    double GetDuration() override;
    double GetEffectiveDuration() override;
    Ref<IMultiPlaylist> Clone() override;
    void Assign(IMultiPlaylist* iOther) override;
    TSetOfByte GetRegions() override;
    void AddItem(IPlaylistItem* iItem, double iOffset, bool iExpand, int iRegion, int iLevel,
                 IPlaylist* iBlacklist) override;
    void AddMultiPlaylist(IMultiPlaylist* iList, double iOffset, bool iExpand, int iRegion, int iLevel,
                          IPlaylist* iBlacklist) override;
    void AddPlaylist(IPlaylist* iList, double iOffset, bool iExpand, int iRegion, int iLevel, double iExtraOffset,
                     IPlaylist* iBlacklist) override;
    void Clear() override;

    IInstanceData* Instance() const noexcept { return fInstance; }

private:
    ~TMultiPlaylist() override = default;
    void Append(TMultiPlaylistEntry iEntry);
    void DoAddItem(IPlaylistItem* iItem, double iOffset, bool iExpand, int iRegion, int iLevel);

    IInstanceData* const fInstance;
    std::recursive_mutex fMutex;
    std::vector<TMultiPlaylistEntry> fEntries;
};

Ref<IMultiPlaylist> CreateMultiPlaylist(IInstanceData* iInstance);

// Error marker items take no place on a timeline.
bool IsErrorItem(IPlaylistItem* iItem);
