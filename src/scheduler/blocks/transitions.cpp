// Transition rules between the songs of a list: the first rule whose conditions the gap meets
// places its item (with opener and closer) before the later song.
#include "scheduler/blocks/music_blocks.h"

#include "classes/enums/enum_conv.h"
#include "classes/persist/progress.h"
#include "classes/xml/strings.h"
#include "dbclient/templates/db_transition_rule.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "scheduler/pick/item_pick.h"
#include "scheduler/settings/folder_data.h"

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// Songs in a row from iIndex on (iIndex included), counted up to iLimit.
int MusicItemsAhead(IPlaylist& iPlaylist, int iIndex, int iLimit)
{
    int count = 0;
    for (int i = iIndex; i < iPlaylist.GetCount() && count < iLimit; ++i) {
        if (iPlaylist.GetItem(i)->GetItemType() != pitMusic)
            break;
        ++count;
    }
    return count;
}

// A rule's condition on one song: no attribute name tests nothing; with a value the attribute
// must be exactly it, without one it must not be empty.
bool AttributeHolds(IPlaylistItem* iItem, const QString& iName, const QString& iValue)
{
    if (iName.isEmpty())
        return true;
    const QString value = iItem ? iItem->GetAttributes()->GetValue(iName) : QString();
    return iValue.isEmpty() ? !value.isEmpty() : value == iValue;
}

// The transition keeps out of the way of its neighbours' timing: excluded beside an excluded
// song, backtimed before a song that must start at its time, fixed beside a fixed song.
TTiming TransitionTiming(TTiming iPrevious, TTiming iCurrent)
{
    if (iPrevious == timExcluded || iCurrent == timExcluded)
        return timExcluded;
    if (iCurrent == timHard || iCurrent == timSoft || iCurrent == timBacktimed)
        return timBacktimed;
    if (iPrevious == timFixed || iCurrent == timFixed)
        return timFixed;
    return timNormal;
}

}  // namespace

void TMusicBlocks::AddTransitions(IPlaylist* iPlaylist, IDBTransitionRuleList* iRules, IProgressIndicator* iProgress)
{
    if (!iPlaylist || !iRules)
        return;
    Ref<IProgressIndicator> progress(iProgress);
    EnsureProgressIndicator(progress);
    Ref<IProgressIndicatorAccess> steps = progress->StartProgress();
    int musicRun = 0;
    Ref<IPlaylistItem> previous;
    for (int i = 0; i < iPlaylist->GetCount(); ++i) {
        Ref<IPlaylistItem> item = iPlaylist->GetItem(i);
        const TPlaylistItemType type = item->GetItemType();
        if (type == pitError)
            continue;
        if (type != pitMusic) {
            musicRun = 0;
            previous = {};
            continue;
        }
        bool inserted = false;
        for (int r = 0; musicRun > 0 && !inserted && r < iRules->GetCount(); ++r) {
            Ref<IDBTransitionRule> rule = iRules->GetItem(r);
            if (musicRun < rule->GetMusicItemCount() || rule->GetFolder().isEmpty())
                continue;
            const int ahead = rule->GetMinAheadCount();
            if (ahead > 0 && MusicItemsAhead(*iPlaylist, i, ahead) < ahead)
                continue;
            if (!AttributeHolds(previous.get(), rule->GetItem1AttributeName(), rule->GetItem1AttributeValue())
                || !AttributeHolds(item.get(), rule->GetItem2AttributeName(), rule->GetItem2AttributeValue()))
                continue;
            const TTiming timing = TransitionTiming(previous ? previous->GetTiming() : timNormal, item->GetTiming());

            TItemPickRequest request;
            request.Folder = rule->GetFolder();
            request.Recursive = rule->GetRecursive();
            request.Artist = item->GetArtist();
            request.ForceArtist = rule->GetMatchArtist();
            request.Slot = fSlot;
            TItemPickResult pick;
            {
                Ref<IProgressIndicator> step = steps->CreateProgressIndicator(
                    FormatPercentS(TranslateText("Pick item from folder %s"), {fRun.Folders.FolderName(request.Folder)}),
                    false, acAlways);
                pick = fRun.Picker.PickFromFolder(request, step.get());
            }
            if (!pick.Picked)
                continue;
            for (const Ref<IPlaylistItem>& part : {pick.Opener, pick.Item, pick.Closer}) {
                if (!part)
                    continue;
                Ref<IPlaylistItem> copy = QueryRef<IPlaylistItem>(part->Clone());
                copy->SetTiming(timing);
                InsertItem(iPlaylist, i++, copy.get());
            }
            inserted = true;
        }
        musicRun = inserted ? 1 : musicRun + 1;
        previous = item;
    }
}
