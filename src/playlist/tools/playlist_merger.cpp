/*
 * Merges three versions of a playlist in two passes. SetPlaylist keeps a clone per side, Diff
 * turns the clones into fItems, one row per lined-up entry with its change flags, and TryMerge
 * walks the rows in order and appends the chosen entries to a new playlist. Resolutions live in
 * the rows, so they are set between Diff and TryMerge, and after another SetPlaylist the rows are
 * stale until Diff runs again.
 */
#include "playlist/tools/playlist_merger.h"

#include "app/factory/factory.h"
#include "classes/lists/lcs.h"
#include "classes/system/exception.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// What identifies an entry, read once per entry: the comparisons of the subsequence and of the
// walk run many times over the same entries.
struct TEntryKey {
    QString UniqueID;
    QString Summary;
    bool operator==(const TEntryKey&) const = default;
};

// Matching is not transitive: (1, a) and (1, b) match by ID, (1, b) and (2, b) by summary, yet (1,
// a) and (2, b) do not match.
bool SameKey(const TEntryKey& iA, const TEntryKey& iB)
{
    return (!iA.UniqueID.isEmpty() && iA.UniqueID == iB.UniqueID) || iA.Summary == iB.Summary;
}

TEntryKey KeyOf(const TItemID& iID)
{
    TEntryKey key;
    if (iID.Metadata)
        key.UniqueID = iID.Metadata->GetUniqueID();
    // Without an item no summary can match another one.
    key.Summary = iID.Item ? iID.Item->GetSummary() : u"\u0001"_s + QString::number(quintptr(iID.Metadata.get()));
    return key;
}

}  // namespace

bool TItemID::SameEntry(const TItemID& iOther) const { return SameKey(KeyOf(*this), KeyOf(iOther)); }

TPlaylistMerger::TPlaylistMerger(IInstanceData* iInstance, int iSides) : fInstance(iInstance), fSides(iSides)
{
    if (iSides != 2 && iSides != 3)
        throw Exception(u"A playlist merger compares 2 or 3 versions, not %1"_s.arg(iSides));
}

TPlaylistMerger::~TPlaylistMerger() = default;

void TPlaylistMerger::SetPlaylist(TMergeSide iSide, IPlaylist* iValue)
{
    TSideData& side = fSideData.at(std::size_t(iSide));
    side.Playlist = iValue ? QueryRef<IPlaylist>(iValue->Clone().get()) : Ref<IPlaylist>();
    side.StartIndex = 0;
    // Both bounds are inclusive, so an empty playlist gives 0 to -1 and the loop in Diff reads
    // nothing.
    side.EndIndex = side.Playlist ? side.Playlist->GetCount() - 1 : -1;
}

void TPlaylistMerger::Diff()
{
    static const char* const sideNames[] = {"base", "local", "remote"};
    for (int side = 0; side < MergeSideCount; ++side)
        if (!fSideData[std::size_t(side)].Playlist)
            throw Exception(
                u"Cannot compare the playlists: the %1 version is missing"_s.arg(QString::fromUtf8(sideNames[side])));

    fItems.clear();
    // Runs parallel to fItems: rowKeys[n] is the key of row n, so both must grow at the same
    // index.
    std::vector<TEntryKey> rowKeys;
    const auto entries = [this](TMergeSide iSide) {
        const TSideData& data = fSideData[std::size_t(iSide)];
        std::vector<TItemID> result;
        for (int i = data.StartIndex; i <= data.EndIndex; ++i)
            result.push_back(TItemID {data.Playlist->GetItem(i), data.Playlist->GetMetadata(i)});
        return result;
    };

    for (const TItemID& id : entries(msBase)) {
        TDiffItem row;
        row.ID = id;
        row.SideInfo[msBase].Item = id.Item;
        row.SideInfo[msBase].Metadata = id.Metadata;
        fItems.push_back(std::move(row));
        rowKeys.push_back(KeyOf(id));
    }

    // Ours goes first and its new entries become rows, so theirs is lined up against base plus
    // ours and an entry added on both sides can share one row. A moved entry shows up as two rows,
    // one where this side lacks it and one where it is new.
    for (TMergeSide side : {msOurs, msTheirs}) {
        const std::vector<TItemID> ids = entries(side);
        std::vector<TEntryKey> a;
        a.reserve(ids.size());
        for (const TItemID& id : ids)
            a.push_back(KeyOf(id));
        const std::vector<TEntryKey> common = TLCS<TEntryKey>::LongestCommonSubsequenceArray(a, rowKeys, SameKey);
        std::size_t j = 0;
        std::size_t k = 0;
        const auto seekCommon = [&] {
            while (j < fItems.size() && !SameKey(rowKeys[j], common[k]))
                ++j;
        };
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (k < common.size() && SameKey(a[i], common[k])) {
                seekCommon();
                if (j < fItems.size()) {
                    fItems[j].SideInfo[side].Item = ids[i].Item;
                    fItems[j].SideInfo[side].Metadata = ids[i].Metadata;
                }
                ++k;
                ++j;
            } else {
                // Moving up to the next common row puts a new entry behind the rows this side
                // lacks: base A B C and ours A X C give A B X C. After the last common entry j
                // stays put, so base A B and ours A X give A X B.
                if (k < common.size())
                    seekCommon();
                // j can stand past the end after a search without a match and the increment above;
                // inserting there would be undefined behaviour.
                j = std::min(j, fItems.size());
                TDiffItem row;
                row.ID = ids[i];
                row.SideInfo[side].Item = ids[i].Item;
                row.SideInfo[side].Metadata = ids[i].Metadata;
                fItems.insert(fItems.begin() + std::ptrdiff_t(j), std::move(row));
                rowKeys.insert(rowKeys.begin() + std::ptrdiff_t(j), a[i]);
                ++j;
            }
        }
    }

    for (TDiffItem& row : fItems) {
        // The content of each side once per row.
        std::array<std::optional<QString>, MergeSideCount> hashes;
        const auto hashOf = [&](int iSide) -> const QString& {
            if (!hashes[std::size_t(iSide)])
                hashes[std::size_t(iSide)] = row.SideInfo[std::size_t(iSide)].Item->GetHash(0);
            return *hashes[std::size_t(iSide)];
        };
        for (int self = 0; self < MergeSideCount; ++self) {
            TDiffSideInfo& info = row.SideInfo[std::size_t(self)];
            for (int other = 0; other < MergeSideCount; ++other) {
                if (other == self)
                    continue;
                const TDiffSideInfo& that = row.SideInfo[std::size_t(other)];
                std::uint8_t state = dsSame;
                if (info.Item && !that.Item)
                    state = dsOnlyThis;
                else if (!info.Item && that.Item)
                    state = dsOnlyOther;
                else if (info.Item && that.Item && hashOf(self) != hashOf(other))
                    state = dsContentDiffers;
                info.DiffState[std::size_t(other)] = state;
                info.Changed[std::size_t(other)][icItem] = state != dsSame;
                // A state counts as changed only where both sides have item and metadata, so
                // adding or removing an entry is an item change alone.
                info.Changed[std::size_t(other)][icState] = info.Item && that.Item && info.Metadata && that.Metadata
                    && info.Metadata->GetState() != that.Metadata->GetState();
            }
        }
        // Each component is settled on its own. If ours deletes an entry and theirs edits its
        // content, both differ from base and from each other: a conflict. If theirs left it alone,
        // ours is preferred and the entry goes. A conflicting component keeps PreferSide at
        // msBase, and Fill reads Resolution instead.
        for (TItemComponent c : {icItem, icState}) {
            const bool ours = row.SideInfo[msOurs].Changed[msBase][c];
            const bool theirs = row.SideInfo[msTheirs].Changed[msBase][c];
            const bool differ = row.SideInfo[msOurs].Changed[msTheirs][c];
            if (ours && theirs && differ)
                row.Conflict[c] = true;
            else if (ours)
                row.PreferSide[c] = msOurs;  // also when both made the same change
            else if (theirs)
                row.PreferSide[c] = msTheirs;
            else
                row.PreferSide[c] = msBase;
        }
    }
}

// Overwrites choices already made in conflicting rows. crBoth suits icItem only; on a state
// conflict it makes TryMerge return false.
void TPlaylistMerger::AutoResolve(TItemComponent iComponent, TConflictResolution iResolution)
{
    for (TDiffItem& row : fItems)
        if (row.Conflict[iComponent])
            row.Resolution[iComponent] = iResolution;
}

bool TPlaylistMerger::TryMerge(Ref<IPlaylist>& oResult)
{
    oResult.reset();
    IFactory* factory = fInstance ? FactoryOf(fInstance) : nullptr;
    if (!factory)
        throw Exception(u"Cannot merge the playlists: no factory"_s);
    Ref<IPlaylist> merged = factory->CreatePlaylist();
    if (!Fill(*merged))
        return false;
    oResult = std::move(merged);
    return true;
}

// Can stop with entries already appended, so ioMerged is usable only after true; TryMerge drops it
// otherwise.
bool TPlaylistMerger::Fill(IPlaylist& ioMerged)
{
    // The listeners of the new playlist hear of the whole result at once.
    TUpdateScope update(ioMerged);
    for (const TDiffItem& row : fItems) {
        std::array<bool, MergeSideCount> taken {};
        if (!row.Conflict[icItem]) {
            taken[row.PreferSide[icItem]] = true;
        } else {
            switch (row.Resolution[icItem]) {
            case crOurs:
                taken[msOurs] = true;
                break;
            case crTheirs:
                taken[msTheirs] = true;
                break;
            case crBoth:
                taken[msOurs] = taken[msTheirs] = true;
                break;
            case crUnknown:
                return false;
            }
        }
        TMergeSide stateSide = row.PreferSide[icState];
        // A row has one state for whatever it adds, so crBoth cannot be carried out here and ends
        // the merge like crUnknown.
        if (row.Conflict[icState]) {
            if (row.Resolution[icState] == crOurs)
                stateSide = msOurs;
            else if (row.Resolution[icState] == crTheirs)
                stateSide = msTheirs;
            else
                return false;
        }
        const TDiffSideInfo& stateInfo = row.SideInfo[stateSide];
        for (int side = 0; side < MergeSideCount; ++side) {
            const TDiffSideInfo& info = row.SideInfo[std::size_t(side)];
            // A chosen side without the entry adds nothing, which is how a deletion is carried
            // out: where ours deleted the entry, crOurs drops it and crBoth adds only the version
            // of theirs.
            if (!taken[std::size_t(side)] || !info.Item)
                continue;
            // The stored version's per-position data, with the playback state of the side the
            // state is taken from.
            const TDiffSideInfo& theirs = row.SideInfo[msTheirs];
            const Ref<IPlaylistItemMetadata>& source = theirs.Item ? theirs.Metadata : info.Metadata;
            const int index = ioMerged.AddWithMetadata(info.Item.get(), source.get());
            // For an entry that base lacks, the state side is msBase, whose info is empty, so no
            // state is set here.
            if (stateInfo.Item && stateInfo.Metadata)
                if (Ref<IPlaylistItemMetadata> metadata = ioMerged.GetMetadata(index))
                    metadata->SetState(stateInfo.Metadata->GetState());
        }
    }
    return true;
}
