// What each kind of hour template item produces when an hour is generated, and what the item's
// own settings then do to that (opener and closer, variables, region filler, container, timing,
// float protection). Every placed item goes through InsertItem, which records its use in the
// hour, so later picks of the run keep their separations from it.
#include "scheduler/generator/playlist_generator.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "audio/containers/ad_container_playlist_item.h"
#include "audio/mux/container_playlist_item.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/progress.h"
#include "classes/texts/byte_set.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "db/types/playlist_version_info.h"
#include "dbclient/templates/db_music_template.h"
#include "dbclient/templates/db_template_item.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "scheduler/advertising/ad_scheduler.h"
#include "scheduler/advertising/ad_template_item.h"
#include "scheduler/blocks/music_blocks.h"
#include "scheduler/generator/generator_playlist.h"
#include "scheduler/history/usage_history.h"
#include "scheduler/settings/folder_data.h"

#include <QtCore/QCryptographicHash>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;
using namespace DBTypes;
using namespace SendalonTypes;

// Named: the unity build puts this unit beside the generator's, whose helpers share names.
namespace template_item_generation {

// A fill stops after this many rounds, whatever it reached: a folder that only fails, or items
// without length, would otherwise never fill anything.
constexpr int kFillLimit = 240;

// The number goes in after translation, so a translated text may put its %d where its grammar
// needs it; each %d in the text gets the same number.
QString Translated(std::string_view iFormat, int iNumber)
{
    return TranslateText(iFormat).replace(u"%d"_s, QString::number(iNumber));
}

// The count is held to 0..255 because region numbers are narrowed to a byte when the template item
// is asked for its sub-playlist. An instance that is no TInstanceData counts as having no regions,
// which leaves a region container without content.
int InstanceRegionCount(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return instance ? std::clamp(int(instance->GetActiveRegionCount()), 0, 255) : 0;
}

// The lists are copied through their serializable side. If either list does not offer it, the
// target keeps its actions and nothing is reported.
void CopyActions(IActionList* iSource, IActionList* iTarget)
{
    Ref<ISerializable> source = QueryRef<ISerializable>(iSource);
    Ref<ISerializable> target = QueryRef<ISerializable>(iTarget);
    if (source && target)
        target->AssignCopy(source.get());
}

// What a container made in place of a region container keeps of it.
void CopyItemFrame(IPlaylistItem* iSource, IPlaylistItem* iTarget)
{
    iTarget->SetArtist(iSource->GetArtist());
    iTarget->SetTitle(iSource->GetTitle());
    iTarget->SetItemType(iSource->GetItemType());
    iTarget->GetAttributes()->Assign(iSource->GetAttributes().get());
    iTarget->SetOptions(iSource->GetOptions());
    CopyActions(iSource->GetStartActions().get(), iTarget->GetStartActions().get());
    CopyActions(iSource->GetStopActions().get(), iTarget->GetStopActions().get());
}

// Keeps the link between a rebuilt container and the ad block it came from, and stores the mapping
// it was rebuilt with. The slot is taken as it stands in the source, so any shift to another hour
// has to be done on the source first.
void CopyAdOrigin(IAdContainer* iSource, IAdContainer* iTarget, const QString& iRegionMapping)
{
    iTarget->SetAdDatabase(iSource->GetAdDatabase());
    iTarget->SetAdStation(iSource->GetAdStation());
    iTarget->SetAdSlot(iSource->GetAdSlot());
    iTarget->SetAdBlock(iSource->GetAdBlock());
    iTarget->SetRegionMapping(iRegionMapping);
}

// Copies of the region's entries into iTarget; region 0 (the common programme) has none.
void CopyRegionContent(IRegionContainerPlaylistItem* iSource, int iRegion, IPlaylist* iTarget)
{
    // An unmapped, out of range or empty region leaves iTarget as it is, so a collapse to a region
    // without content gives an empty container.
    if (iRegion < 1 || iRegion > 255 || !iSource->HasContent(iRegion))
        return;
    Ref<IPlaylist> content = iSource->GetContent(iRegion);
    for (int i = 0; i < content->GetCount(); ++i)
        iTarget->Add(QueryRef<IPlaylistItem>(content->GetItem(i)->Clone()).get());
}

// The region container at a position of a sub-playlist rebuilt for the template item's region
// mapping: collapsed to one region's content (entry 0 set) or with its regions remapped.
Ref<IPlaylistItem> RemapRegionContainer(IFactory* iFactory, IRegionContainerPlaylistItem* iOld, const TByteMap& iMap,
                                        const QString& iRegionMapping)
{
    // Null for a plain region container. The ad variant is chosen from it in both branches, so
    // that an ad container stays one after the rebuild.
    auto* oldAd = dynamic_cast<IAdContainer*>(iOld);
    Ref<IPlaylistItem> result;
    // Entry 0 wins over all others: with iMap[0] = 3 the result is a plain container holding
    // copies of region 3's entries, and entries 1 to 255 are not looked at.
    if (iMap[0] != 0) {
        Ref<IContainerPlaylistItem> container;
        if (oldAd) {
            Ref<IAdContainerPlaylistItem> ad = iFactory->CreateAdContainerPlaylistItem();
            CopyAdOrigin(oldAd, ad.get(), iRegionMapping);
            container = ad;
        } else {
            container = iFactory->CreateContainerPlaylistItem();
        }
        CopyRegionContent(iOld, iMap[0], container->GetPlaylist().get());
        result = container;
    } else {
        Ref<IRegionContainerPlaylistItem> container;
        if (oldAd) {
            Ref<IAdRegionContainerPlaylistItem> ad = iFactory->CreateAdRegionContainerPlaylistItem();
            CopyAdOrigin(oldAd, ad.get(), iRegionMapping);
            container = ad;
        } else {
            container = iFactory->CreateRegionContainerPlaylistItem();
        }
        // The index is the new region and the value the old one: iMap[2] = 5 puts copies of old
        // region 5 into new region 2. Several new regions may name the same old one, each getting
        // its own clones. The check comes before GetContent(r), so that no content is asked for in
        // regions that receive nothing.
        for (int r = 1; r <= 255; ++r)
            if (iMap[std::size_t(r)] != 0 && iOld->HasContent(iMap[std::size_t(r)]))
                CopyRegionContent(iOld, iMap[std::size_t(r)], container->GetContent(r).get());
        result = container;
    }
    CopyItemFrame(iOld, result.get());
    return result;
}

}  // namespace template_item_generation

using namespace template_item_generation;

// ---------------------------------------------------------------------------------------------
// Placing items

void TDBPlaylistGenerator::InsertItem(IPlaylist* iPlaylist, int iIndex, IPlaylistItem* iItem)
{
    // A null item is skipped here, so callers can pass on an absent opener or closer, or an item
    // that could not be created, without a check of their own.
    if (!iItem)
        return;
    iPlaylist->Insert(iIndex, iItem);
    fHistory->UpdateItemStatistics(iItem, fCurrentSlot, fDBAccess->GetDatabaseUniqueID(), fFolders.get());
}

void TDBPlaylistGenerator::AddItem(IPlaylist* iPlaylist, IPlaylistItem* iItem)
{
    InsertItem(iPlaylist, iPlaylist->GetCount(), iItem);
}

void TDBPlaylistGenerator::AddPlaylist(IPlaylist* iPlaylist, IPlaylist* iSource)
{
    // A null source adds nothing, so callers need not check what they were given.
    if (!iSource)
        return;
    // A snapshot: the source may be a list the items leave.
    std::vector<Ref<IPlaylistItem>> items;
    items.reserve(std::size_t(iSource->GetCount()));
    for (int i = 0; i < iSource->GetCount(); ++i)
        items.push_back(iSource->GetItem(i));
    for (const Ref<IPlaylistItem>& item : items)
        AddItem(iPlaylist, item.get());
}

// For items that are used without being placed in the list, such as a region filler: their use is
// recorded here because they never pass InsertItem. An item that does get placed should come
// straight from fItemCache instead, or its use would be recorded twice.
Ref<IPlaylistItem> TDBPlaylistGenerator::CreateItemByID(const QString& iID)
{
    Ref<IPlaylistItem> item = fItemCache.CreatePlaylistItem(iID);
    if (item)
        fHistory->UpdateItemStatistics(item.get(), fCurrentSlot, fDBAccess->GetDatabaseUniqueID(), fFolders.get());
    return item;
}

// The order of the calls is the order on air: opener, item, closer. An absent one is dropped by
// InsertItem, and the others close up.
void TDBPlaylistGenerator::AddPick(IPlaylist* iPlaylist, const TItemPickResult& iPick)
{
    AddItem(iPlaylist, iPick.Opener.get());
    AddItem(iPlaylist, iPick.Item.get());
    AddItem(iPlaylist, iPick.Closer.get());
}

// Serves the single random item and every round of a random fill. Item type and attributes narrow
// the request only if the template item is of the random kind; otherwise folder, recursion and
// slot alone decide.
TItemPickResult TDBPlaylistGenerator::PickForTemplateItem(IBaseFolderDBTemplateItem* iTemplateItem, IProgressIndicator* iPI)
{
    TItemPickRequest request;
    request.Folder = iTemplateItem->GetFolder();
    request.Recursive = iTemplateItem->GetRecursive();
    if (auto* random = dynamic_cast<IBaseRandomDBTemplateItem*>(iTemplateItem)) {
        request.ItemType = random->GetItemType();
        request.Attributes = random->GetAttributes()->ToStringArray();
    }
    request.Slot = fCurrentSlot;
    if (request.Folder.isEmpty()) {
        // A stored item may name no folder: it fails like a pick that finds nothing.
        TItemPickResult result;
        result.Item = CreateErrorItem(TranslateText("The template item names no folder."));
        return result;
    }
    return fPicker->PickFromFolder(request, iPI);
}

TDBAdvertisingScheduler& TDBPlaylistGenerator::AdScheduler()
{
    // Made on first use and then kept, so all advertising items handled by this generator share
    // one scheduler. Its log callback captures this generator, so the scheduler must not log after
    // the generator is gone.
    if (!fAdScheduler) {
        fAdScheduler = new TDBAdvertisingScheduler(fInstance, fDBAccess.get(), fStation);
        fAdScheduler->OnLog = [this](TDBAdvertisingScheduler&, const QString& iText) { AdSchedulerLog(iText); };
    }
    return *fAdScheduler;
}

// ---------------------------------------------------------------------------------------------
// The kinds

void TDBPlaylistGenerator::GenerateTemplateItem(IDBTemplateItem* iTemplateItem, IProgressIndicator* iPI,
                                                Ref<TDBPlaylistGeneratorPlaylist>& oPlaylist, double iTargetDuration)
{
    Ref<IProgressIndicator> progress(iPI);
    EnsureProgressIndicator(progress);
    // The list is handed out before anything is generated. If a branch throws, the caller's
    // reference already points to the new list with whatever was placed up to then.
    oPlaylist = Create<TDBPlaylistGeneratorPlaylist>(fInstance);
    TDBPlaylistGeneratorPlaylist* list = oPlaylist.get();
    IFactory* factory = FactoryOf(fInstance);
    // The class id alone picks the branch, and the branches use their dynamic_cast results without
    // a null check. An id must therefore belong to an object that implements the interface its
    // branch casts to.
    const QString kind = iTemplateItem->GetObjectClassID();

    if (kind == u"Random"_s) {
        AddPick(list, PickForTemplateItem(dynamic_cast<IBaseFolderDBTemplateItem*>(iTemplateItem), progress.get()));
    } else if (kind == u"MostRecent"_s) {
        auto* folder = dynamic_cast<IBaseFolderDBTemplateItem*>(iTemplateItem);
        // This kind calls the picker directly and not through PickForTemplateItem, so it needs its
        // own check for a missing folder.
        if (folder->GetFolder().isEmpty())
            AddItem(list, CreateErrorItem(TranslateText("The template item names no folder.")).get());
        else
            AddPick(list, fPicker->PickMostRecentFromFolder(folder->GetFolder(), folder->GetRecursive(), progress.get()));
    } else if (kind == u"Specific"_s) {
        AddItem(list, fItemCache.CreatePlaylistItem(dynamic_cast<ISpecificDBTemplateItem*>(iTemplateItem)->GetItem()).get());
    } else if (kind == u"External"_s) {
        Ref<IPlaylist> items = dynamic_cast<IExternalDBTemplateItem*>(iTemplateItem)->GetItems();
        // The template item keeps its own list; the hour gets clones, so later changes to the
        // placed items do not reach the template.
        if (items)
            AddPlaylist(list, QueryRef<IPlaylist>(items->Clone()).get());
    } else if (kind == u"SubPlaylistContainer"_s) {
        auto* item = dynamic_cast<ISubPlaylistContainerDBTemplateItem*>(iTemplateItem);
        // This is the cached list itself and not a copy, which is why the container takes copies
        // and why clearing it below is seen by later items with the same key.
        Ref<IPlaylist> source = LoadSubPlaylist(item);
        Ref<IContainerPlaylistItem> container = factory->CreateContainerPlaylistItem();
        container->GetPlaylist()->AssignCopy(source.get());
        // The item's own title comes first, then the sub-playlist's name if the number is a valid
        // index into the names. Otherwise the container keeps the title it was created with.
        const int number = item->GetSubPlaylist();
        if (!item->GetTitle().isEmpty())
            container->SetTitle(item->GetTitle());
        else if (number >= 0 && number < fSubPlaylists.size())
            container->SetTitle(fSubPlaylists[number]);
        container->SetArtist(item->GetArtist());
        if (item->GetItemType() != pitUnknown)
            container->SetItemType(item->GetItemType());
        // Taken whole: later items of the hour with the same key find it empty unless they reset.
        source->Clear();
        AddItem(list, container.get());
    } else if (kind == u"NextFromSubPlaylist"_s) {
        auto* item = dynamic_cast<ISubPlaylistDBTemplateItem*>(iTemplateItem);
        Ref<IPlaylist> source = LoadSubPlaylist(item);
        // An empty list, or one that earlier items have used up, is an error for this kind, while
        // the two other sub-playlist kinds simply deliver nothing.
        if (source->GetCount() == 0)
            throw Exception(Translated("Sub-playlist %d is empty.", item->GetSubPlaylist()));
        // Taking the first entry out of the cached list is what moves the series on: with A, B, C
        // stored, three items with the same key get A, B and C, and a fourth throws. An item with
        // reset loads the list again and starts at A. The local reference keeps the entry alive
        // while it changes lists.
        Ref<IPlaylistItem> next = source->GetItem(0);
        AddItem(list, next.get());
        source->Delete(0);
    } else if (kind == u"AllFromSubPlaylist"_s) {
        // Copies: the sub-playlist keeps its items for later items of the hour with the same key,
        // and one item object is never placed twice in an hour (a list holds an item once).
        Ref<IPlaylist> source = LoadSubPlaylist(dynamic_cast<ISubPlaylistDBTemplateItem*>(iTemplateItem));
        AddPlaylist(list, QueryRef<IPlaylist>(source->Clone()).get());
    } else if (kind == u"Include"_s) {
        // Runs the generator again for the other template. The target passed down is this item's
        // own duration, not iTargetDuration.
        Ref<IPlaylist> included = GenerateFromTemplate(dynamic_cast<IIncludeDBTemplateItem*>(iTemplateItem)->GetTemplateID(),
                                                       QString(), progress.get(), iTemplateItem->GetDuration());
        AddPlaylist(list, included.get());
    } else if (kind == u"RegionContainer"_s) {
        GenerateRegionContainer(dynamic_cast<IRegionContainerDBTemplateItem*>(iTemplateItem), list);
    } else if (kind == u"Dummy"_s || kind == u"StartOfHour"_s || kind == u"EndOfHour"_s) {
        auto* item = dynamic_cast<IBaseDummyDBTemplateItem*>(iTemplateItem);
        Ref<IDummyPlaylistItem> dummy = factory->CreateDummyPlaylistItem();
        dummy->SetTitle(item->GetItemTitle());
        dummy->SetArtist(item->GetItemArtist());
        dummy->SetItemType(item->GetItemType());
        dummy->SetColor(item->GetItemColor());
        dummy->SetDuration(iTemplateItem->GetDuration());
        // Start and end markers also carry the hour they belong to; a plain dummy does not.
        if (kind != u"Dummy"_s)
            dummy->GetAttributes()->SetValue(u"$PLAYLISTSLOT"_s, DateTimeToISOString(false, false, fCurrentSlot));
        AddItem(list, dummy.get());
    } else if (kind == u"MusicOneSong"_s) {
        // The music template has to be loaded before the first pick. The same holds for the block
        // and fill kinds, which also read its transition rules at the end.
        fBlocks->EnsureMusicTemplate();
        TMusicBlockPick pick;
        // A failed pick places nothing and raises no error here.
        if (fBlocks->PickFromMusicBlock(dynamic_cast<IMusicDBTemplateItem*>(iTemplateItem)->GetBlock(),
                                        TMusicBlockCaller::OneSong(), progress.get(), pick))
            AddPick(list, {pick.Item, pick.Opener, pick.Closer, true});
    } else if (kind == u"MusicBlock"_s) {
        fBlocks->EnsureMusicTemplate();
        const int block = dynamic_cast<IMusicDBTemplateItem*>(iTemplateItem)->GetBlock();
        Ref<IProgressIndicatorAccess> steps = progress->StartProgress();
        // The block decides its own length: the loop has no target and no round limit and ends
        // only when PickFromMusicBlock returns false. Transitions are added after that, once all
        // neighbours are known.
        for (;;) {
            Ref<IProgressIndicator> step =
                steps->CreateProgressIndicator(Translated("Get song from music block %d", block), false, acAlways);
            TMusicBlockPick pick;
            if (!fBlocks->PickFromMusicBlock(block, TMusicBlockCaller::Block(), step.get(), pick))
                break;
            AddPick(list, {pick.Item, pick.Opener, pick.Closer, true});
        }
        fBlocks->AddTransitions(list, fBlocks->MusicTemplate()->GetTransitionRules().get(), progress.get());
    } else if (kind == u"Advertising"_s) {
        Ref<IPlaylist> block =
            AdScheduler().GetAdBlock(fCurrentSlot, dynamic_cast<IAdvertisingDBTemplateItem*>(iTemplateItem)->GetBlock());
        AddPlaylist(list, block.get());
    } else if (kind == u"RandomFill"_s) {
        GenerateRandomFill(dynamic_cast<IRandomFillDBTemplateItem*>(iTemplateItem), progress.get(), list, iTargetDuration);
    } else if (kind == u"MusicFill"_s) {
        GenerateMusicFill(dynamic_cast<IMusicFillDBTemplateItem*>(iTemplateItem), progress.get(), list, iTargetDuration);
    } else {
        throw Exception(u"Invalid template item type: %1"_s.arg(kind));
    }
}

// Fills each region from the stored version of the sub-playlist the template item names for it,
// read for the current hour and this generator's station. Neither the sub-playlist cache nor its
// hour offset and region mapping play a part here.
void TDBPlaylistGenerator::GenerateRegionContainer(IRegionContainerDBTemplateItem* iTemplateItem, IPlaylist* iPlaylist)
{
    Ref<IRegionContainerPlaylistItem> container = FactoryOf(fInstance)->CreateRegionContainerPlaylistItem();
    const QDateTime slot = DateTimeToQDateTime(fCurrentSlot);
    const int regions = InstanceRegionCount(fInstance);
    for (int r = 1; r <= regions; ++r) {
        // 0 names no sub-playlist: number 0 is the hour itself, whose stored content must not
        // come back into the hour being made.
        const int number = iTemplateItem->GetSubPlaylist(std::uint8_t(r));
        if (number == 0)
            continue;
        Ref<IPlaylistVersionInfo> version;
        Ref<IPlaylist> stored = fDBAccess->GetPlaylist(slot, fStation, number, version);
        container->GetContent(r)->Assign(stored.get());
    }
    if (!iTemplateItem->GetTitle().isEmpty())
        container->SetTitle(iTemplateItem->GetTitle());
    container->SetArtist(iTemplateItem->GetArtist());
    // An unknown type means the template item does not set one, so the container keeps the type it
    // was created with.
    if (iTemplateItem->GetItemType() != pitUnknown)
        container->SetItemType(iTemplateItem->GetItemType());
    container->SetAutoFillMethod(iTemplateItem->GetAutoFillMethod());
    const QString filler = iTemplateItem->GetFiller();
    // A filler set through the item's general settings in PostprocessSelection replaces this one.
    // This one is created without recording a use.
    if (!filler.isEmpty())
        container->SetFiller(fItemCache.CreatePlaylistItem(filler));
    AddItem(iPlaylist, container.get());
}

// ---------------------------------------------------------------------------------------------
// Fills

void TDBPlaylistGenerator::GenerateRandomFill(IRandomFillDBTemplateItem* iTemplateItem, IProgressIndicator* iPI,
                                              TDBPlaylistGeneratorPlaylist* iPlaylist, double iTargetDuration)
{
    Ref<IProgressIndicatorAccess> steps = iPI->StartProgress();
    const QString caption =
        FormatPercentS(TranslateText("Pick item from folder %s"), {fFolders->FolderName(iTemplateItem->GetFolder())});
    int rounds = 0;
    // The length is checked before each pick, not after, so the last item may run past the target
    // and stays whole: with a target of 600 and 590 reached, one more item is picked whatever its
    // length. A list whose end time is -1 also ends the fill.
    while (iTargetDuration > iPlaylist->GetEffectiveDuration() && iPlaylist->GetEndTime() != -1) {
        // The limit leaves a visible error item behind the items already placed, which are kept.
        if (rounds == kFillLimit) {
            AddItem(iPlaylist, CreateErrorItem(u"Fill limit reached, giving up"_s).get());
            break;
        }
        ++rounds;
        Ref<IProgressIndicator> step = steps->CreateProgressIndicator(caption, false, acAlways);
        AddPick(iPlaylist, PickForTemplateItem(iTemplateItem, step.get()));
    }
}

// Picks songs until the target is reached, but places them by their position in the block rather
// than in the order picked. Each song takes three places in the list, so the place of the k-th
// song can be computed as base + 3 * k. The spare places are removed before transitions are added.
void TDBPlaylistGenerator::GenerateMusicFill(IMusicFillDBTemplateItem* iTemplateItem, IProgressIndicator* iPI,
                                             TDBPlaylistGeneratorPlaylist* iPlaylist, double iTargetDuration)
{
    fBlocks->EnsureMusicTemplate();
    const int block = iTemplateItem->GetBlock();
    Ref<IProgressIndicatorAccess> steps = iPI->StartProgress();
    // The block index of the song in each slot of three (opener, song, closer) from base on.
    std::vector<int> positions;
    int base = 0;
    int rounds = 0;
    while (iTargetDuration > iPlaylist->GetEffectiveDuration() && iPlaylist->GetEndTime() != -1) {
        if (rounds == kFillLimit) {
            AddItem(iPlaylist, CreateErrorItem(u"Fill limit reached, giving up"_s).get());
            break;
        }
        ++rounds;
        // Worked out anew each round, so the picker is told how much is still open after the songs
        // placed so far.
        const double remaining = iTargetDuration - iPlaylist->GetEffectiveDuration();
        Ref<IProgressIndicator> step =
            steps->CreateProgressIndicator(Translated("Get song from music block %d", block), false, acAlways);
        TMusicBlockPick pick;
        // A block with nothing more to give ends the fill short of its target; the clean-up and
        // the transitions below still run.
        if (!fBlocks->PickFromMusicBlock(block, TMusicBlockCaller::Fill(remaining), step.get(), pick))
            break;
        if (pick.Restarted) {
            // A new round of the block goes after everything of the last one.
            base = iPlaylist->GetCount();
            positions.clear();
        }
        const int count = int(positions.size());
        int k = count;
        if (pick.RandomPlacement) {
            // One draw over count + 1 gaps, so the song can also land before the first or after
            // the last one of this round. The min keeps k within the positions vector.
            k = std::min(count, fRandom.Next(count + 1));
        } else {
            // The song goes before the first one with a higher block index, and behind those with
            // an equal one. With positions 2, 5, 7 and a pick of index 6, k is 2; if no index is
            // higher, k is the count and the song goes last.
            const auto later = std::find_if(positions.begin(), positions.end(), [&](int iIndex) { return iIndex > pick.Index; });
            k = int(later - positions.begin());
        }
        // Has to be updated in step with the list below, since entry k here stands for the three
        // places from base + 3 * k on.
        positions.insert(positions.begin() + k, pick.Index);
        // Empty frames keep every song three places from the next; they go before the fill ends
        // and are no items of the hour, so they are not recorded as used.
        const int at = base + 3 * k;
        if (pick.Opener)
            InsertItem(iPlaylist, at, pick.Opener.get());
        else
            iPlaylist->Insert(at, Create<TAutoRemovePlaylistItem>(fInstance).get());
        InsertItem(iPlaylist, at + 1, pick.Item.get());
        if (pick.Closer)
            InsertItem(iPlaylist, at + 2, pick.Closer.get());
        else
            iPlaylist->Insert(at + 2, Create<TAutoRemovePlaylistItem>(fInstance).get());
    }
    // Runs from the end so that a deletion does not shift the places still to be visited. It must
    // come after the last pick, because the placing above counts on the empty frames, and before
    // AddTransitions, which would otherwise find frames between the songs.
    for (int i = iPlaylist->GetCount() - 1; i >= 0; --i)
        if (QueryRef<IAutoRemovePlaylistItem>(iPlaylist->GetItem(i)))
            iPlaylist->Delete(i);
    fBlocks->AddTransitions(iPlaylist, fBlocks->MusicTemplate()->GetTransitionRules().get(), iPI);
}

// ---------------------------------------------------------------------------------------------
// Sub-playlists

Ref<IPlaylist> TDBPlaylistGenerator::LoadSubPlaylist(ISubPlaylistDBTemplateItem* iTemplateItem)
{
    // Returns the list shared by all items with the same station, number, hour offset and mapping.
    // Callers may take entries out of it, and that is how consumption carries over from one item
    // to the next.
    const int number = iTemplateItem->GetSubPlaylist();
    const int offset = iTemplateItem->GetHourOffset();
    const QString mapping = iTemplateItem->GetRegionMapping();
    // The four settings are joined and hashed to a key of fixed form; number 3 with offset -1, no
    // station and no mapping gives "###3###-1###" before hashing. A setting that changes what is
    // loaded has to be part of this text, or different lists would share one entry.
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(
            (iTemplateItem->GetStation() + u"###"_s + QString::number(number) + u"###"_s + QString::number(offset)
             + u"###"_s + mapping)
                .toUtf8(),
            QCryptographicHash::Md5)
            .toHex());
    // With reset the cache is not read but is still written at the end, so the fresh list replaces
    // the used one for later items too.
    if (!iTemplateItem->GetReset())
        if (auto cached = fSubPlaylistCache.find(key); cached != fSubPlaylistCache.end())
            return cached->second;

    const QString station = iTemplateItem->GetStation().isEmpty() ? fStation : iTemplateItem->GetStation();
    // Times count in days, so one hour is 1/24: an offset of -1 reads the hour before the current
    // one.
    const TDateTime slot = fCurrentSlot + offset / 24.0;
    Ref<IPlaylistVersionInfo> version;
    Ref<IPlaylist> playlist = fDBAccess->GetPlaylist(DateTimeToQDateTime(slot), station, number, version);

    IFactory* factory = FactoryOf(fInstance);
    // Each BeginUpdate needs its EndUpdate, so the handler below closes the update before it
    // passes the exception on. The cache entry is written only after success, so a half changed
    // list is never cached.
    playlist->BeginUpdate();
    try {
        if (offset != 0) {
            // The items keep their place in their own hour, now this one.
            const TDateTime shift = offset / 24.0;
            for (int i = 0; i < playlist->GetCount(); ++i) {
                Ref<IPlaylistItem> item = playlist->GetItem(i);
                const TTiming timing = item->GetTiming();
                // Only hard and soft timing use the fixed time here. For offset -1 the shift is
                // -1/24, so an item fixed at 13:05 in the hour 13:00 moves to 14:05 in the hour
                // 14:00. The sum can pass midnight, hence TimeOfDay.
                if (timing == timHard || timing == timSoft)
                    item->SetFixTime(TimeOfDay(item->GetFixTime() - shift));
                if (auto* ad = dynamic_cast<IAdContainer*>(item.get()))
                    ad->SetAdSlot(ad->GetAdSlot() - shift);
            }
        }
        // Must follow the shift above: a rebuilt ad container copies its slot from the old one and
        // has to get the slot already moved.
        if (!mapping.isEmpty()) {
            TByteMap map {};
            StrToByteMap(mapping, map);
            for (int i = 0; i < playlist->GetCount(); ++i) {
                Ref<IRegionContainerPlaylistItem> old = QueryRef<IRegionContainerPlaylistItem>(playlist->GetItem(i));
                if (!old)
                    continue;
                Ref<IPlaylistItem> replacement = RemapRegionContainer(factory, old.get(), map, mapping);
                // One out, one in at the same place: the count and the places of the other items
                // stay as they were, so the loop can go on with i + 1.
                playlist->Delete(i);
                playlist->Insert(i, replacement.get());
            }
        }
    } catch (...) {
        playlist->EndUpdate();
        throw;
    }
    playlist->EndUpdate();
    fSubPlaylistCache[key] = playlist;
    return playlist;
}

// ---------------------------------------------------------------------------------------------
// The template item's own settings

void TDBPlaylistGenerator::PostprocessSelection(TDBPlaylistGeneratorPlaylist* iPlaylist, IDBTemplateItem* iTemplateItem)
{
    // An empty selection stays empty: it gets no opener, closer or container, and the GetItem(0)
    // further down can rely on an item being there. The steps build on each other, so their order
    // matters.
    if (!iPlaylist || iPlaylist->GetCount() == 0)
        return;
    const TDBTemplateItemOptions options = iTemplateItem->GetOptions();

    const QString opener = iTemplateItem->GetOpener();
    // "0" means no item, just as an empty text does. Opener and closer go in first so that all
    // later settings cover them as well.
    if (!opener.isEmpty() && opener != u"0"_s)
        InsertItem(iPlaylist, 0, fItemCache.CreatePlaylistItem(opener).get());
    const QString closer = iTemplateItem->GetCloser();
    if (!closer.isEmpty() && closer != u"0"_s)
        AddItem(iPlaylist, fItemCache.CreatePlaylistItem(closer).get());

    // Runs while the items still stand singly in the list, with the hour being made as the time to
    // expand for. Region fillers are set later and are not expanded here.
    if (options.Contains(tioExpandLogVariables))
        for (int i = 0; i < iPlaylist->GetCount(); ++i) {
            Ref<IPlaylistItem> item = iPlaylist->GetItem(i);
            bool changed = false;
            item->ExpandVariables(fCurrentSlot, changed);
            if (changed)
                item->SetCustomized(true);
        }

    Ref<IPlaylistItem> filler;
    const QString fillerItem = iTemplateItem->GetRegionContainerFillerItem();
    const QString fillerFolder = iTemplateItem->GetRegionContainerFillerFolder();
    // A named item takes precedence over a folder. From a folder pick only the item itself is
    // used; its opener and closer are dropped.
    if (!fillerItem.isEmpty()) {
        filler = CreateItemByID(fillerItem);
    } else if (!fillerFolder.isEmpty()) {
        TItemPickRequest request;
        request.Folder = fillerFolder;
        request.Slot = fCurrentSlot;
        filler = fPicker->PickFromFolder(request).Item;
    }
    if (filler) {
        // Region containers anywhere in the selection, also inside containers.
        std::vector<Ref<IRegionContainerPlaylistItem>> regionContainers;
        for (int i = 0; i < iPlaylist->GetCount(); ++i)
            iPlaylist->GetItem(i)->Traverse(
                [&](IPlaylistItem* iItem) {
                    if (auto* container = dynamic_cast<IRegionContainerPlaylistItem*>(iItem))
                        regionContainers.emplace_back(container);
                },
                true);
        // The containers are gathered first and changed afterwards, so the walk does not run over
        // lists that are being altered. Each gets its own clone of the filler. A fade-in method is
        // kept; any other becomes fade-out, so that the filler is put to use.
        for (const Ref<IRegionContainerPlaylistItem>& container : regionContainers) {
            container->SetFiller(QueryRef<IPlaylistItem>(filler->Clone()));
            if (container->GetAutoFillMethod() != afmFillerFadeIn)
                container->SetAutoFillMethod(afmFillerFadeOut);
            container->SetCustomized(true);
        }
    }

    // The count includes opener and closer, so a single song with an opener already makes two and
    // is wrapped. The container goes in by plain Add, because the items in it were recorded when
    // they were placed.
    if (options.Contains(tioContainerAlways) || (options.Contains(tioContainerIfMany) && iPlaylist->GetCount() >= 2)) {
        Ref<IContainerPlaylistItem> container = FactoryOf(fInstance)->CreateContainerPlaylistItem();
        container->GetPlaylist()->AssignCopy(iPlaylist);
        iPlaylist->Clear();
        iPlaylist->Add(container.get());
    }

    // Set after wrapping, because timing and metadata belong to places in the final list: a
    // wrapped selection is timed through its container.
    const TTiming timing = iTemplateItem->GetTiming();
    const bool resetTiming = options.Contains(tioResetTiming);
    // Only the first item is pinned to the clock. The template's time counts from the start of the
    // hour: 0:30 in the 14:00 slot gives 14:30, with the date removed. A time frame of 0 leaves
    // the item's own frame alone.
    if (timing == timHard || timing == timSoft) {
        Ref<IPlaylistItem> first = iPlaylist->GetItem(0);
        first->SetTiming(timing);
        first->SetFixTime(TimeOfDay(iTemplateItem->GetFixTime() + fCurrentSlot));
        if (iTemplateItem->GetFixTimeFrame() > 0) {
            first->SetFixTimeFrame(iTemplateItem->GetFixTimeFrame());
            first->SetCustomized(true);
        }
        iPlaylist->GetSchedulerMetadata(0)->SetResetTiming(resetTiming);
    } else if (timing == timBacktimed || timing == timFixed || timing == timExcluded) {
        for (int i = 0; i < iPlaylist->GetCount(); ++i) {
            iPlaylist->GetItem(i)->SetTiming(timing);
            iPlaylist->GetSchedulerMetadata(i)->SetResetTiming(resetTiming);
        }
    }

    // Adds the flag to the options an item already has. Only the top level is visited, so for a
    // wrapped selection the container gets it and not the items inside.
    if (options.Contains(tioPreventFloat))
        for (int i = 0; i < iPlaylist->GetCount(); ++i) {
            Ref<IPlaylistItem> item = iPlaylist->GetItem(i);
            TPlaylistItemOptions itemOptions = item->GetOptions();
            itemOptions.Include(pioPreventFloat);
            item->SetOptions(itemOptions);
            item->SetCustomized(true);
        }
}
