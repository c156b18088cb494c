/*
 * Hands out the songs of an hour's music blocks, one for each successful pick. StartHour only
 * notes the slot and the template ID; the first pick after it loads the template and resets the
 * blocks, so it must come before the hour's picks. External and hybrid blocks draw from a playlist
 * that is imported once and consumed from its front. The others, and a hybrid block whose import
 * raised, choose an unused entry and mark it used. Picking only fills oPick; InsertItem puts an
 * item into a playlist and updates the usage history.
 */
#include "scheduler/blocks/music_blocks.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/progress.h"
#include "classes/threads/simple_thread.h"
#include "dbclient/access/item_cache.h"
#include "dbclient/templates/db_music_template.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlist/search/playlist_import_settings.h"
#include "scheduler/blocks/block_import.h"
#include "scheduler/history/usage_history.h"
#include "scheduler/pick/item_pick.h"
#include "scheduler/settings/folder_data.h"
#include "scheduler/settings/scheduler_log.h"
#include "scheduler/settings/scheduler_settings.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace DBTypes;

// ---------------------------------------------------------------------------------------------
// The state of one block

void TMusicTemplateBlockInfo::ResetUsedItems()
{
    UsedItems.assign(std::size_t(Items ? Items->GetCount() : 0), false);
}

int TMusicTemplateBlockInfo::UsedItemCount() const { return int(std::count(UsedItems.begin(), UsedItems.end(), true)); }

// Without entries both sides are 0, so such a block counts as used up and the index getters, which
// raise when nothing is unused, are not reached.
bool TMusicTemplateBlockInfo::IsUsedUp() const { return UsedItemCount() == int(UsedItems.size()); }

int TMusicTemplateBlockInfo::GetNextUnused() const
{
    const auto unused = std::find(UsedItems.begin(), UsedItems.end(), false);
    if (unused == UsedItems.end())
        throw Exception(u"No unused item"_s);
    return int(unused - UsedItems.begin());
}

int TMusicTemplateBlockInfo::GetRandomUnused(TSchedulerRandom& iRandom) const
{
    const int unused = int(UsedItems.size()) - UsedItemCount();
    if (unused <= 0)
        throw Exception(u"No unused item"_s);
    // Counts down over unused entries only, as the test stops at a used one before the decrement.
    // With entries 0 and 2 of four used, a draw of 1 passes index 1 and returns index 3.
    int remaining = iRandom.Next(unused);
    for (std::size_t i = 0; i < UsedItems.size(); ++i)
        if (!UsedItems[i] && remaining-- == 0)
            return int(i);
    throw Exception(u"No unused item"_s);
}

// ---------------------------------------------------------------------------------------------
// The blocks of a run

TMusicBlocks::TMusicBlocks(const TMusicBlockRun& iRun) : fRun(iRun) { }

// Defined here because the header only forward-declares IMusicBlockImport, and destroying the
// cached imports needs the complete type.
TMusicBlocks::~TMusicBlocks() = default;

void TMusicBlocks::StartHour(TDateTime iSlot, const QString& iMusicTemplateID)
{
    fSlot = iSlot;
    fCurrentMusicTemplateID = iMusicTemplateID;
    // The null template is what makes EnsureMusicTemplate set up the blocks again; until then
    // fBlocks still holds the previous hour's state.
    fCurrentMusicTemplate = {};
}

const TMusicTemplateBlockInfo& TMusicBlocks::BlockInfo(int iBlock) const
{
    if (iBlock < 1 || iBlock > kBlockCount)
        throw Exception(u"Invalid block number: %1"_s.arg(iBlock));
    return fBlocks[std::size_t(iBlock - 1)];
}

Ref<IDBMusicTemplate> TMusicBlocks::LoadMusicTemplate(const QString& iID)
{
    auto cached = fMusicTemplates.find(iID);
    if (cached != fMusicTemplates.end())
        return cached->second;
    Ref<IPersistentStorage> document = fRun.Access->ProcessRequest(u"GET"_s, u"/templates/music/items/%1"_s.arg(iID));
    Ref<IDBMusicTemplate> result
        = QueryRef<IDBMusicTemplate>(FactoryOf(fRun.Instance)->CreateObject(IID_IDBMusicTemplate, 0));
    if (!result)
        throw Exception(u"The factory made no music template"_s);
    result->Load(document.get());
    result->SetID(iID);
    // Cached only after a complete load, so a failed request or load is tried again at the next
    // call.
    fMusicTemplates.emplace(iID, result);
    return result;
}

void TMusicBlocks::EnsureMusicTemplate()
{
    if (fCurrentMusicTemplate)
        return;
    if (fCurrentMusicTemplateID.isEmpty())
        throw Exception(TranslateText("No music template was specified"));
    Ref<IDBMusicTemplate> musicTemplate = LoadMusicTemplate(fCurrentMusicTemplateID);
    for (int i = 1; i <= kBlockCount; ++i) {
        TMusicTemplateBlockInfo& block = fBlocks[std::size_t(i - 1)];
        block.Items = musicTemplate->GetBlockConfig(i);
        block.BlockSource = block.Items->GetSource();
        block.BlockMode = block.Items->GetMode();
        block.ResetUsedItems();
    }
    fImportedPlaylists.clear();
    // Set last, so an exception while the blocks are read leaves the template null and the next
    // call repeats the whole setup.
    fCurrentMusicTemplate = musicTemplate;
}

IMusicBlockImport& TMusicBlocks::GetImportManager(IDBMusicTemplate& iTemplate)
{
    auto cached = fImportManagerCache.find(iTemplate.GetID());
    if (cached != fImportManagerCache.end())
        return *cached->second;
    // Asked for only on a cache miss. Failures are not cached, so a maker installed later in the
    // run is still found.
    const TMusicBlockImportFactory factory = MusicBlockImportFactory();
    if (!factory)
        throw Exception(TranslateText("No playlist import is installed for external music blocks"));
    Ref<IPlaylistImportSettings> settings = iTemplate.GetImportSettings();
    std::unique_ptr<IMusicBlockImport> manager = factory(fRun.Instance, settings.get(), fRun.Access);
    if (!manager)
        throw Exception(TranslateText("No playlist import is installed for external music blocks"));
    return *fImportManagerCache.emplace(iTemplate.GetID(), std::move(manager)).first->second;
}

void TMusicBlocks::RaiseNoItemsLeft(int iBlock)
{
    QString text = TranslateText("Music template \"%s\", block %d, has no items left.");
    text = FormatPercentS(text, {fCurrentMusicTemplate->GetName()});
    text.replace(u"%d"_s, QString::number(iBlock));
    throw Exception(text);
}

bool TMusicBlocks::PickFromMusicBlock(int iBlock, const TMusicBlockCaller& iCaller, IProgressIndicator* iProgress,
                                      TMusicBlockPick& oPick)
{
    oPick = {};
    Ref<IProgressIndicator> progress(iProgress);
    EnsureProgressIndicator(progress);
    Ref<IProgressIndicatorAccess> steps = progress->StartProgress();
    if (iBlock < 1 || iBlock > kBlockCount)
        throw Exception(u"Invalid block number: %1"_s.arg(iBlock));
    EnsureMusicTemplate();

    const TDBMusicSource source = fBlocks[std::size_t(iBlock - 1)].BlockSource;
    if (source == msExternal || source == msHybrid) {
        try {
            // An import that has run out returns false and ends a hybrid block too, without
            // turning to its entries. Under a strict caller PickImported raises instead, and the
            // handler below then lets a hybrid block use its entries.
            if (!PickImported(iBlock, iCaller, oPick))
                return false;
            steps->SetResult(oPick.Item->GetTitle());
            return true;
        } catch (...) {
            // A hybrid block schedules from its entries whenever its import fails; an external
            // block has nothing else to give.
            if (source != msHybrid)
                throw;
            // Drops whatever the failed import had already put into the pick.
            oPick = {};
            fRun.Log.Log(CurrentExceptionText());
            fRun.Log.Log(u"Fallback to internal scheduling"_s);
        }
    }
    return PickInternal(iBlock, iCaller, *steps, oPick);
}

bool TMusicBlocks::PickImported(int iBlock, const TMusicBlockCaller& iCaller, TMusicBlockPick& oPick)
{
    auto imported = fImportedPlaylists.find(iBlock);
    if (imported == fImportedPlaylists.end()) {
        Ref<IPlaylist> playlist = GetImportManager(*fCurrentMusicTemplate).GetPlaylist(fSlot, iBlock, 0);
        // An empty playlist is kept as well, so an hour without songs is not imported again for
        // each pick. If GetPlaylist raises, nothing is stored and the next pick tries again.
        imported = fImportedPlaylists.emplace(iBlock, playlist).first;
    }
    IPlaylist* playlist = imported->second.get();
    if (playlist && playlist->GetCount() > 0) {
        // A copy of its own: the imported playlist keeps the rest of the hour's songs.
        oPick.Item = QueryRef<IPlaylistItem>(playlist->GetItem(0)->Clone());
        playlist->Delete(0);
        oPick.Index = -1;
        return true;
    }
    if (iCaller.Strict)
        RaiseNoItemsLeft(iBlock);
    return false;
}

bool TMusicBlocks::PickInternal(int iBlock, const TMusicBlockCaller& iCaller, IProgressIndicatorAccess& iSteps,
                                TMusicBlockPick& oPick)
{
    TMusicTemplateBlockInfo& block = fBlocks[std::size_t(iBlock - 1)];
    if (!iCaller.FillMode && block.BlockMode == mbmRandom)
        throw Exception(u"Mode \"Random\" and \"Music block\" are not compatible. Use \"Fill with music\" instead."_s);
    // Only the repeating modes and the random mode start over: three entries in mbmExactRepeat
    // give 0, 1, 2 and then 0 again with Restarted set. The other modes end after one pass.
    if (block.IsUsedUp() && iCaller.FillMode
        && (block.BlockMode == mbmRandom || block.BlockMode == mbmExactRepeat
            || block.BlockMode == mbmOrderRandomRepeat)) {
        oPick.Restarted = true;
        block.ResetUsedItems();
    }
    // Tested again after the reset, because a block without entries is still used up then.
    if (block.IsUsedUp()) {
        if (iCaller.Strict)
            RaiseNoItemsLeft(iBlock);
        return false;
    }

    int index = 0;
    switch (block.BlockMode) {
    case mbmRandom:
        index = block.GetRandomUnused(fRun.Random);
        oPick.RandomPlacement = true;
        break;
    case mbmExact:
    case mbmExactRepeat:
        index = block.GetNextUnused();
        break;
    case mbmOrderRandom:
    case mbmOrderRandomRepeat:
        index = iCaller.RandomOrder ? block.GetRandomUnused(fRun.Random) : block.GetNextUnused();
        break;
    }
    oPick.Index = index;

    Ref<IDBMusicBlockConfigItem> entry = block.Items->GetItem(index);
    // With 180 seconds left, an entry with NoOverrun passes 180 to the picker and any other passes
    // 0, no limit. Only folder picks are held to it; a specific item is taken whatever its length.
    const double maxDuration = entry->GetNoOverrun() ? iCaller.MaxDuration : 0;
    bool produced = false;
    if (entry->GetMode() == imSpecificItem) {
        oPick.Item = fRun.ItemCache.CreatePlaylistItem(entry->GetItem());
        produced = true;
    } else if (entry->GetFolder().isEmpty()) {
        // A stored entry may name no folder; it fails like a folder pick that finds nothing.
        oPick.Item = Ref<IPlaylistItem>(
            TErrorPlaylistItem::CreateWithMessage(fRun.Instance, TranslateText("The entry names no folder.")).get());
    } else {
        Ref<IProgressIndicator> step = iSteps.CreateProgressIndicator(
            FormatPercentS(TranslateText("Pick item from folder %s"), {fRun.Folders.FolderName(entry->GetFolder())}),
            false, acAlways);
        TItemPickRequest request;
        request.Folder = entry->GetFolder();
        request.Recursive = entry->GetRecursive();
        request.ItemType = entry->GetItemType();
        request.Attributes = entry->GetAttributes()->ToStringArray();
        request.SoftAttributes = entry->GetSoftAttributeFilters();
        request.MaxDuration = maxDuration;
        request.Slot = fSlot;
        TItemPickResult pick = fRun.Picker.PickFromFolder(request, step.get());
        oPick.Item = pick.Item;
        oPick.Opener = pick.Opener;
        oPick.Closer = pick.Closer;
        // A failed folder pick leaves this false, so the entry's own opener and closer are not
        // added around it.
        produced = pick.Picked;
    }
    // The entry's opener and closer replace those of the folder pick, each only when the entry
    // names one.
    if (produced) {
        const QString opener = entry->GetOpener();
        if (!opener.isEmpty())
            oPick.Opener = fRun.ItemCache.CreatePlaylistItem(opener);
        const QString closer = entry->GetCloser();
        if (!closer.isEmpty())
            oPick.Closer = fRun.ItemCache.CreatePlaylistItem(closer);
    }
    // Marked even when the pick failed, so a caller looping over the block moves on to the next
    // entry instead of meeting the same failure again. An exception before this line leaves the
    // entry unused.
    block.UsedItems[std::size_t(index)] = true;
    return true;
}

void TMusicBlocks::InsertItem(IPlaylist* iPlaylist, int iIndex, IPlaylistItem* iItem)
{
    if (!iItem)
        return;
    iPlaylist->Insert(iIndex, iItem);
    // Recorded under the hour's slot, not the item's exact time in the playlist, so StartHour must
    // have set the slot first.
    fRun.History.UpdateItemStatistics(iItem, fSlot, fRun.Access->GetDatabaseUniqueID(), &fRun.Folders);
}
