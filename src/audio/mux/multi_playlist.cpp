/*
 * Keeps a flat, mutex-guarded timeline of items and works out their offsets from playlists. The
 * Add methods end in DoAddItem, which appends one entry or replaces an aggregate by its own
 * timeline, going back through AddMultiPlaylist. An offset is where an item's own time 0 falls, so
 * it can be negative. Source lists are copied out first, so their read sections are closed before
 * nested containers are expanded.
 */
#include "audio/mux/multi_playlist.h"

#include "audio/mux/aggregated_playlist_item.h"
#include "playlist/playlist/playlist.h"

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

// Recognised by class ID. Null, or an item without IUpdateObject, is no error item.
bool IsErrorItem(IPlaylistItem* iItem)
{
    auto* object = dynamic_cast<IUpdateObject*>(iItem);
    return object && object->GetObjectClassID() == u"Error"_s;
}

namespace {

// A copy of the list's entries, taken under its lock.
std::vector<TMultiPlaylistEntry> EntriesOf(IMultiPlaylist* iList)
{
    std::vector<TMultiPlaylistEntry> entries;
    if (!iList)
        return entries;
    iList->BeginRead();
    try {
        const int count = iList->GetCount();
        entries.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i)
            entries.push_back(iList->GetEntry(i));
    } catch (...) {
        iList->EndRead();
        throw;
    }
    iList->EndRead();
    return entries;
}

}  // namespace

Ref<IMultiPlaylist> CreateMultiPlaylist(IInstanceData* iInstance)
{
    return Ref<IMultiPlaylist>(new TMultiPlaylist(iInstance));
}

TMultiPlaylist::TMultiPlaylist(IInstanceData* iInstance) : fInstance(iInstance) { }

int TMultiPlaylist::GetCount()
{
    std::lock_guard lock(fMutex);
    return int(fEntries.size());
}

TMultiPlaylistEntry TMultiPlaylist::GetEntry(int iIndex)
{
    std::lock_guard lock(fMutex);
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (iIndex < 0 || std::size_t(iIndex) >= fEntries.size())
        throw std::out_of_range("multi-playlist index out of range");
    return fEntries[std::size_t(iIndex)];
}

Ref<IPlaylistItem> TMultiPlaylist::GetItem(int iIndex) { return GetEntry(iIndex).Item; }

int TMultiPlaylist::IndexOf(IPlaylistItem* iItem)
{
    std::lock_guard lock(fMutex);
    for (std::size_t i = 0; i < fEntries.size(); ++i)
        if (fEntries[i].Item.get() == iItem)
            return int(i);
    return -1;
}

// Takes the latest end, not that of the last entry, because entries may overlap: one at 0 ending
// at 50 outlasts a later one at 26 with fade end 20, which ends at 46. An empty list gives 0.
double TMultiPlaylist::GetDuration()
{
    std::lock_guard lock(fMutex);
    double result = 0;
    for (const TMultiPlaylistEntry& entry : fEntries)
        result = std::max(result, entry.Offset + entry.Item->GetFadeEnd());
    return result;
}

double TMultiPlaylist::GetEffectiveDuration()
{
    std::lock_guard lock(fMutex);
    double result = 0;
    for (const TMultiPlaylistEntry& entry : fEntries)
        result = std::max(result, entry.Offset + entry.Item->GetEffectivePlaybackEnd());
    return result;
}

Ref<IMultiPlaylist> TMultiPlaylist::Clone()
{
    Ref<TMultiPlaylist> copy(new TMultiPlaylist(fInstance));
    copy->Assign(this);
    return Ref<IMultiPlaylist>(copy.get());
}

// The other list is copied before this mutex is taken, so two lists assigned to each other do not
// wait on each other's locks. Null empties this list. Items are shared, not cloned, and so Clone
// shares them too.
void TMultiPlaylist::Assign(IMultiPlaylist* iOther)
{
    if (iOther == this)
        return;
    std::vector<TMultiPlaylistEntry> entries = EntriesOf(iOther);
    std::lock_guard lock(fMutex);
    fEntries = std::move(entries);
}

void TMultiPlaylist::Clear()
{
    std::lock_guard lock(fMutex);
    fEntries.clear();
}

void TMultiPlaylist::Append(TMultiPlaylistEntry iEntry)
{
    std::lock_guard lock(fMutex);
    fEntries.push_back(std::move(iEntry));
}

TSetOfByte TMultiPlaylist::GetRegions()
{
    std::lock_guard lock(fMutex);
    TSetOfByte result;
    for (const TMultiPlaylistEntry& entry : fEntries) {
        // Append takes a region unchecked, so a value outside 0 to 255 shows up only here.
        if (entry.Region < 0 || entry.Region > 255)
            throw std::out_of_range("multi-playlist region out of range");
        result.set(std::size_t(entry.Region));
    }
    return result;
}

void TMultiPlaylist::AddItem(IPlaylistItem* iItem, double iOffset, bool iExpand, int iRegion, int iLevel,
                             IPlaylist* iBlacklist)
{
    if (!iItem || (iBlacklist && iBlacklist->Contains(iItem)))
        return;
    DoAddItem(iItem, iOffset, iExpand, iRegion, iLevel);
}

void TMultiPlaylist::DoAddItem(IPlaylistItem* iItem, double iOffset, bool iExpand, int iRegion, int iLevel)
{
    if (iExpand)
        if (auto* aggregate = dynamic_cast<IAggregatedPlaylistItem*>(iItem)) {
            int errors = 0;
            // Inner offsets count from the container: an inner entry at 26 in a container at 100
            // lands at 126. The null blacklist means that entries inside a container are not
            // tested against the caller's.
            const Ref<IMultiPlaylist> inner = aggregate->GetMultiPlaylist(nullptr, errors);
            // The container's content plays where the container was placed, in its region.
            AddMultiPlaylist(inner.get(), iOffset, true, iRegion, iLevel + 1, nullptr);
            return;
        }
    TMultiPlaylistEntry entry;
    entry.Item = Ref<IPlaylistItem>(iItem);
    entry.Offset = iOffset;
    entry.Region = iRegion;
    entry.Level = iLevel;
    entry.Expanded = iExpand;
    Append(std::move(entry));
}

void TMultiPlaylist::AddMultiPlaylist(IMultiPlaylist* iList, double iOffset, bool iExpand, int iRegion, int iLevel,
                                      IPlaylist*)
{
    if (!iList)
        return;
    // The entries first (the list may be this one); each is added after.
    for (const TMultiPlaylistEntry& entry : EntriesOf(iList)) {
        // Throws where AddPlaylist would skip; entries added before the failing one stay in the
        // list.
        if (!entry.Item->IsCueable())
            throw Exception(u"Item '%1' is not cueable."_s.arg(entry.Item->GetSummary()));
        DoAddItem(entry.Item.get(), entry.Offset + iOffset, iExpand, iRegion, iLevel);
    }
}

void TMultiPlaylist::AddPlaylist(IPlaylist* iList, double iOffset, bool iExpand, int iRegion, int iLevel,
                                 double iExtraOffset, IPlaylist* iBlacklist)
{
    if (!iList)
        return;
    // The items first, under the list's lock; their figures are read under their own locks.
    std::vector<Ref<IPlaylistItem>> items;
    iList->BeginRead();
    try {
        const int count = iList->GetCount();
        for (int i = 0; i < count; ++i)
            items.push_back(iList->GetItem(i));
    } catch (...) {
        iList->EndRead();
        throw;
    }
    iList->EndRead();

    double position = iOffset;
    bool first = true;
    for (const Ref<IPlaylistItem>& item : items) {
        // Skipped items take no time and leave first set, so the next playable item is still
        // placed by its cue-in.
        if (IsErrorItem(item.get()) || !item->IsCueable())
            continue;
        if (iBlacklist && iBlacklist->Contains(item.get()))
            continue;
        // The position marks where the preroll point of the next entry goes. Example from 0
        // without padding or extra offset: A with cue-in 2, preroll 1 and duration 30 gets offset
        // -2 and moves the position to 31. B with cue-in 1 and preroll 4 then starts at 27 and
        // gets offset 26.
        const double cueIn = item->GetEffectiveCuePosition(SendalonTypes::ptCueIn);
        const double preroll = item->GetEffectivePreroll();
        // The first entry's cue-in falls on the running position; a later one's preroll point.
        double start = first ? position : position - preroll;
        const double padding = item->GetPadding();
        if (padding > 0)
            start += padding;
        else {
            position += item->GetEffectivePlaybackDuration() + iExtraOffset;
            // The first entry was placed by its cue-in, so its preroll point lies this much later
            // than the position.
            if (first)
                position += preroll;
        }
        first = false;
        DoAddItem(item.get(), start - cueIn, iExpand, iRegion, iLevel);
    }
}
