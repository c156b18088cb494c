// Hours of the music database in a playback control: later edits of a stored hour are pulled
// into the part of that hour the station has not played yet, without touching what is on air
// or done.
//
// Each item of a loaded hour names its hour (the slot) in the attribute "$PLAYLISTSLOT". The
// control keeps the version of each slot's stored playlist it last saw; a sync asks the database
// for the versions of all hours in the list, reads the hours that changed, and merges each into
// the slot's unplayed part. The items name their hour but not the sub-playlist it came from: the
// caller names the one the list follows (the sync action its own, as the loading actions fetch
// theirs), and every hour of the list is read from it. Database requests run without the
// control's lock; the merges run inside one update of the control, so the update cycle waits
// until they are done.
//
// A slot's new version is recorded only once that slot has been merged, or had nothing left that
// a merge could change. Recording it when it was read would mark an edit as seen that never
// arrived whenever a later slot failed to load, the merge failed, or the item on air was not in
// the new version; the next sync would then pass the slot by for good.
#include "playout/control/playback_control.h"

#include "app/instance/database_intf.h"
#include "app/syslog/system_log.h"
#include "classes/enums/enum_conv.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "db/types/playlist_version_info.h"
#include "playlist/playlist/hour_playlists_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QDateTime>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString kSlotAttribute = u"$PLAYLISTSLOT"_s;
// Set by the loading actions on an item they add to an hour (the fixed-time dummy, at the hour's
// head): the stored hour never holds it, so the merge does not look for it in a new version.
const QString kAddedAttribute = u"$PLAYLISTSLOTADDED"_s;

// The slot an item names; false for an item without one or with a text that is no ISO
// date-time (such an item belongs to no hour).
bool SlotOfItem(IPlaylistItem* iItem, TDateTime& oSlot)
{
    Ref<IStrings> attributes = iItem->GetAttributes();
    if (!attributes)
        return false;
    const QString text = attributes->GetValue(kSlotAttribute);
    return !text.isEmpty() && TryISOStringToDateTime(text, oSlot);
}

bool AddedByLoader(IPlaylistItem* iItem)
{
    Ref<IStrings> attributes = iItem->GetAttributes();
    return attributes && !attributes->GetValue(kAddedAttribute).isEmpty();
}

struct TWorkSlotInfo {
    TDateTime Slot = 0;
    Ref<IPlaylist> Playlist;
    Ref<IPlaylistVersionInfo> VersionInfo;
};

QString SlotClock(TDateTime iSlot) { return FormatDateTimeEx(u"hh:nn:ss"_s, true, iSlot); }

// The items of a stored hour name their hour as those the loading actions put into the list do:
// an item without a slot gets the hour's. Otherwise an item the editor left alone would not equal
// its loaded copy, and what the merge inserts would belong to no hour.
void MarkHourItems(IPlaylist& iHour, TDateTime iSlot)
{
    const qint64 ms = qint64(std::llround((iSlot - std::floor(iSlot)) * 86400000.0)) % 1000;
    const QString text = DateTimeToISOString(false, ms != 0, iSlot);
    TUpdateScope update(*iHour.GetImplementor());
    for (int i = 0; i < iHour.GetCount(); ++i) {
        Ref<IStrings> attributes = iHour.GetItem(i)->GetAttributes();
        if (attributes && attributes->GetValue(kSlotAttribute).isEmpty())
            attributes->SetValue(kSlotAttribute, text);
    }
}

}  // namespace

void TPlaybackControl::SetLastKnownDatabasePlaylistVersion(TDateTime iSlot, const QString& iVersion)
{
    TUpdateScope update(*this);
    if (iVersion.isEmpty())
        fLastKnownDatabasePlaylistVersion.erase(iSlot);
    else
        fLastKnownDatabasePlaylistVersion[iSlot] = iVersion;
}

void TPlaybackControl::SyncDatabasePlaylists(IDatabase* iDatabase, int iSubPlaylist)
{
    auto database = QueryRef<IHourPlaylistDatabase>(iDatabase);
    if (!database)
        throw Exception(TranslateText("Invalid database type"));
    Ref<IHourPlaylistReader> reader = database->OpenHourPlaylistReader(iSubPlaylist);

    // The hours in the order the list holds them, each with the version last seen of it.
    std::vector<std::pair<TDateTime, QString>> hours;
    {
        TReadScope read(*this);
        for (int i = 0; i < ItemCount(); ++i) {
            TDateTime slot = 0;
            if (!SlotOfItem(DoGetPlaylistItem(i), slot))
                continue;
            if (std::any_of(hours.begin(), hours.end(), [&](const auto& iEntry) { return iEntry.first == slot; }))
                continue;
            auto known = fLastKnownDatabasePlaylistVersion.find(slot);
            hours.emplace_back(slot, known != fLastKnownDatabasePlaylistVersion.end() ? known->second : QString());
        }
    }

    // The database's versions, and the hours that changed, without the control's lock.
    std::vector<TWorkSlotInfo> work;
    for (const auto& [slot, known] : hours) {
        const QDateTime at = DateTimeToQDateTime(slot);
        const QString version = reader->GetHourVersionInfo(at)->GetVersion();
        // Version "1" is an hour as the scheduler first stored it: nobody edited it since.
        if (version == u"1"_s || version == known) {
            SetLastKnownDatabasePlaylistVersion(slot, version);
            continue;
        }
        // The long time format: the slot's hour is what tells the operator which hour moved.
        Log(lcInfo, FormatPercentS(TranslateText("Updating playlist for %s from version %s to version %s"),
                                   {FormatDateTimeEx(u"tt"_s, true, slot), known, version}));
        TWorkSlotInfo info;
        info.Slot = slot;
        info.Playlist = reader->GetHourPlaylist(at, info.VersionInfo);
        MarkHourItems(*info.Playlist, slot);
        work.push_back(std::move(info));
    }

    {
        TUpdateScope update(*this);
        for (auto entry = fLastKnownDatabasePlaylistVersion.begin(); entry != fLastKnownDatabasePlaylistVersion.end();) {
            bool carried = false;
            for (int i = 0; i < ItemCount() && !carried; ++i) {
                TDateTime slot = 0;
                carried = SlotOfItem(DoGetPlaylistItem(i), slot) && slot == entry->first;
            }
            entry = carried ? std::next(entry) : fLastKnownDatabasePlaylistVersion.erase(entry);
        }
    }

    std::sort(work.begin(), work.end(), [](const TWorkSlotInfo& a, const TWorkSlotInfo& b) { return a.Slot < b.Slot; });
    TUpdateScope update(*this);
    for (const TWorkSlotInfo& info : work)
        if (MergeDatabaseSlot(info.Slot, info.Playlist.get()))
            SetLastKnownDatabasePlaylistVersion(info.Slot, info.VersionInfo ? info.VersionInfo->GetVersion() : QString());
}

bool TPlaybackControl::MergeDatabaseSlot(TDateTime iSlot, IPlaylist* iNewVersion)
{
    int firstWithThisSlot = -1, lastWithThisSlot = -1, lastPreviousWithOtherSlot = -1, firstNextWithOtherSlot = -1;
    const int count = ItemCount();
    for (int i = 0; i < count; ++i) {
        TDateTime slot = 0;
        if (!SlotOfItem(DoGetPlaylistItem(i), slot))
            continue;
        if (slot == iSlot) {
            if (firstWithThisSlot < 0)
                firstWithThisSlot = i;
            lastWithThisSlot = i;
        } else if (firstWithThisSlot < 0) {
            lastPreviousWithOtherSlot = i;
        } else if (firstNextWithOtherSlot < 0) {
            firstNextWithOtherSlot = i;
        }
    }
    auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog());
    auto debug = [&](const QString& iText) {
        if (log)
            log->DebugLog(dlcPlaylistSync, iText);
    };
    debug(u"%1: firstWithThisSlot: %2, lastWithThisSlot: %3, lastPreviousWithOtherSlot: %4, firstNextWithOtherSlot: %5"_s
              .arg(SlotClock(iSlot))
              .arg(firstWithThisSlot)
              .arg(lastWithThisSlot)
              .arg(lastPreviousWithOtherSlot)
              .arg(firstNextWithOtherSlot));
    // The hour left the list meanwhile: nothing to merge, and nothing to remember of it.
    if (lastWithThisSlot < 0)
        return false;

    // The hour's part of the list ends with its last item, or before another hour that comes in
    // between. Items of no hour after its last item are not the hour's: an operator's items
    // added after the last hour stay, as do those between two hours.
    const int firstIdx = firstWithThisSlot;
    const int lastIdx = firstNextWithOtherSlot >= 0 ? std::min(lastWithThisSlot, firstNextWithOtherSlot - 1) : lastWithThisSlot;
    // The last position that stays as it is: the first item after the hour's history, or the
    // item on air, or the hour's first item.
    int commonIdx = lastIdx + 1;
    for (;;) {
        const TPlaylistItemState state = StateAt(commonIdx - 1);
        if (state == pisPlayed || state == pisSkipped)
            break;
        --commonIdx;
        if (commonIdx <= firstIdx)
            break;
        const int player = GetPlayerOfItem(DoGetPlaylistItem(commonIdx));
        if (player >= 0 && Player(player)->GetState() == psPlaying)
            break;
    }
    debug(u"%1: firstIdx: %2, lastIdx: %3, commonIdx: %4"_s.arg(SlotClock(iSlot)).arg(firstIdx).arg(lastIdx).arg(commonIdx));
    // Every item of the hour played or skipped: there is nothing left to change.
    if (commonIdx > lastIdx)
        return true;

    // An hour deleted or emptied in the database holds no item to merge at, and never will until
    // it is stored again (under a new version): what was loaded of it stays, and it counts as
    // seen, or every later sync would read it again.
    {
        TReadScope read(*iNewVersion->GetImplementor());
        if (iNewVersion->GetCount() == 0) {
            debug(u"Common item not found in new version: %1"_s.arg(DoGetPlaylistItem(commonIdx)->GetTitle()));
            return true;
        }
    }

    // The item the new version is matched at: the one at commonIdx, or, when the loading added
    // that one (the fixed-time dummy, not started or on air), the nearest of the hour's items
    // before it that the stored hour holds. With none such, the whole new version follows it:
    // otherwise an hour loaded with a dummy would follow no edit until its dummy had played.
    int anchor = commonIdx;
    while (anchor >= firstIdx && AddedByLoader(DoGetPlaylistItem(anchor)))
        --anchor;
    int common = -1;
    if (anchor >= firstIdx) {
        const QString commonID = MetadataAt(anchor)->GetUniqueID();
        bool found = false;
        {
            TReadScope read(*iNewVersion->GetImplementor());
            for (int j = 0; j < iNewVersion->GetCount() && !found; ++j)
                if (iNewVersion->GetMetadata(j)->GetUniqueID() == commonID) {
                    common = j;
                    found = true;
                }
        }
        if (!found) {
            debug(u"Common item not found in new version: %1"_s.arg(DoGetPlaylistItem(anchor)->GetTitle()));
            return false;
        }
    }

    Ref<IBaseList> tail = iNewVersion->Slice(common + 1, iNewVersion->GetCount() - 1);
    // Items the new version dropped go for good: the database holds the hour as it now is.
    const bool former = fDontAddToRecycleBin;
    fDontAddToRecycleBin = true;
    bool merged = true;
    try {
        if (commonIdx < lastIdx)
            merged = SyncPart(commonIdx + 1, lastIdx, dynamic_cast<ISerializableList*>(tail.get()));
        else if (tail->GetCount() > 0)
            // Nothing of the hour after the common item yet: the new items follow it.
            InsertList(commonIdx + 1, tail.get(), true);
    } catch (...) {
        fDontAddToRecycleBin = former;
        throw;
    }
    fDontAddToRecycleBin = former;
    return merged;
}
