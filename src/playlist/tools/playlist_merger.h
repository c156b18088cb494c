#pragma once
// Three-way merge of a playlist: the base (the version two users started from), ours (the local
// edit) and theirs (the version stored meanwhile). Diff lines the three up into rows by entry
// identity over a longest common subsequence and classifies every row per component (the entry
// itself, its playback state); a change made on one side only is taken, the same change made on
// both sides is taken once, and different changes made on both sides are conflicts that need a
// resolution before TryMerge builds the merged playlist.
//
// The merger copies the playlists it is given and works on the copies only; one thread at a
// time.
#include "classes/enums/enum_types.h"  // TMergeSide, TConflictResolution
#include "classes/model/interface.h"

#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class IInstanceData;
class IPlaylist;
class IPlaylistItem;
class IPlaylistItemMetadata;

// The sides (msBase, msOurs, msTheirs) and the resolutions (crUnknown "Select...", crOurs "Keep
// local change", crTheirs "Keep remote change", crBoth "Keep both items") are the catalogue's.
inline constexpr int MergeSideCount = 3;
// The entry itself (present or not, and its content), and its playback state in the playlist.
enum TItemComponent : int { icItem, icState };
inline constexpr int ItemComponentCount = 2;

// Row state of one side against another.
inline constexpr std::uint8_t dsSame = 0;  // neither has the entry, or both with equal content
inline constexpr std::uint8_t dsOnlyThis = 1;  // only this side has it
inline constexpr std::uint8_t dsOnlyOther = 2;  // only the other side has it
inline constexpr std::uint8_t dsContentDiffers = 3;

// An entry of a playlist: the item and its per-position data.
struct TItemID {
    Ref<IPlaylistItem> Item;
    Ref<IPlaylistItemMetadata> Metadata;
    // The same entry: equal unique IDs (an empty ID matches nothing), or equal summaries (a file
    // item's file name, a stream's address, else the class description with the title).
    bool SameEntry(const TItemID& iOther) const;
};

struct TDiffSideInfo {
    Ref<IPlaylistItem> Item;  // null when this side lacks the entry
    Ref<IPlaylistItemMetadata> Metadata;
    // [other side][component]
    std::array<std::array<bool, ItemComponentCount>, MergeSideCount> Changed {};
    std::array<std::uint8_t, MergeSideCount> DiffState {};
};

struct TDiffItem {
    TItemID ID;  // of the first side the entry was found on (base, ours, theirs)
    std::array<TDiffSideInfo, MergeSideCount> SideInfo;
    std::array<bool, ItemComponentCount> Conflict {};
    std::array<TConflictResolution, ItemComponentCount> Resolution {crUnknown, crUnknown};
    std::array<TMergeSide, ItemComponentCount> PreferSide {msBase, msBase};
};

class TPlaylistMerger {
public:
    // iSides: 2 or 3 (Exception otherwise). Diff and TryMerge need all three sides set.
    TPlaylistMerger(IInstanceData* iInstance, int iSides);
    ~TPlaylistMerger();
    TPlaylistMerger(const TPlaylistMerger&) = delete;
    TPlaylistMerger& operator=(const TPlaylistMerger&) = delete;

    int Sides() const { return fSides; }
    // A copy of iValue is compared from then on.
    void SetPlaylist(TMergeSide iSide, IPlaylist* iValue);
    // Rebuilds the rows from the three sides (every resolution is dropped). Exception when a
    // side is not set.
    void Diff();
    // Sets the resolution of iComponent in every row with a conflict there.
    void AutoResolve(TItemComponent iComponent, TConflictResolution iResolution);
    // The merged playlist, when every conflict has a resolution that can be carried out (an item
    // conflict not crUnknown, a state conflict crOurs or crTheirs); else false and no playlist.
    bool TryMerge(Ref<IPlaylist>& oResult);

    std::vector<TDiffItem>& Items() { return fItems; }

private:
    struct TSideData {
        Ref<IPlaylist> Playlist;
        int StartIndex = 0;
        int EndIndex = -1;
    };

    // Appends the merged entries; false at the first conflict without a usable resolution.
    bool Fill(IPlaylist& ioMerged);

    IInstanceData* fInstance;
    int fSides;
    std::array<TSideData, MergeSideCount> fSideData;
    std::vector<TDiffItem> fItems;
};
