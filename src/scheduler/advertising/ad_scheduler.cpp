/*
 * Builds the playlist of one advertising block for one hour slot of a station. GetAdBlock drives
 * the work: it takes the spots either from the booked campaigns or from an import source, adds
 * opener, inliners and closer, and packs the result into a container that remembers its origin
 * where the block calls for one. For campaign blocks, ScheduleBlock picks and orders the bookings
 * as item IDs, and BuildPlaylist turns those IDs into items. Campaigns and prefetched items are
 * loaded at the first campaign block and shared by the later ones, so one scheduler keeps working
 * on the data of that moment.
 */
#include "scheduler/advertising/ad_scheduler.h"

#include "app/factory/factory.h"
#include "classes/model/instance_data.h"
#include "audio/containers/ad_container_playlist_item.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_writer.h"
#include "classes/system/bug_report.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "classes/threads/simple_thread.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/item_cache.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlist/search/playlist_import_settings.h"
#include "scheduler/blocks/block_import.h"

#include <algorithm>
#include <cmath>
#include <set>

using namespace Qt::StringLiterals;
using namespace DBCampaign;

namespace {

// ISO weekday (Monday 1 ... Sunday 7) of a day number; day 0 (1899-12-30) was a Saturday.
int AdWeekdayOf(double iDay)
{
    // Rounding down rather than toward zero keeps times before day 0 on their own day.
    const long long day = static_cast<long long>(std::floor(iDay));
    // The second "+ 7) % 7" is for days before 1899-12-30, where % gives a negative remainder. Day
    // 0 gives 5 + 1 = 6, Saturday; day 2 gives 0 + 1 = 1, Monday; day -6 gives -1, then 6 + 1 = 7,
    // Sunday.
    return int(((day + 5) % 7 + 7) % 7) + 1;
}

// An ID the library could hold: the bulk request is asked only for those, so that one odd ID
// in the configuration cannot cost the whole prefetch (the item cache then reports it).
bool LooksLikeItemID(const QString& iID)
{
    bool ok = false;
    // Text such as "12a" fails the conversion, and "0" or a negative number fails the comparison.
    return iID.toInt(&ok) > 0 && ok;
}

// Whether Left goes before Right: position, then priority, then the slot's digest.
struct TSpotCandidate {
    // Not owned: it points into the campaign list, which must stay unchanged while candidates or
    // the result items made from them are in use.
    const TDBCampaign* Campaign;
    QString Digest;
};
bool SpotBefore(const TSpotCandidate& iLeft, const TSpotCandidate& iRight)
{
    const TDBCampaignPosition left = iLeft.Campaign->Position, right = iRight.Campaign->Position;
    // Only cpBeginning and cpEnd rank by position. Two other positions that differ fall through to
    // the priority, as equal ones do.
    if (left != right) {
        if (left == cpBeginning)
            return true;
        if (left == cpEnd)
            return false;
        if (right == cpBeginning)
            return false;
        if (right == cpEnd)
            return true;
    }
    // The lower number goes first.
    if (iLeft.Campaign->Priority != iRight.Campaign->Priority)
        return iLeft.Campaign->Priority < iRight.Campaign->Priority;
    // The digest depends on slot and item, so campaigns of equal rank can change places from hour
    // to hour, yet the same hour gives the same order each time it is made.
    return iLeft.Digest < iRight.Digest;
}

void FillSpots(const std::vector<TSpotCandidate>& iCandidates, TAdScheduleResultItems& oItems)
{
    for (const TSpotCandidate& candidate : iCandidates)
        oItems.push_back({candidate.Campaign->Item, candidate.Campaign});
    // Reminders follow after the last spot, in the order of their campaigns: A with reminder a, B
    // without one and C with reminder c give A, B, C, a, c.
    for (const TSpotCandidate& candidate : iCandidates)
        if (!candidate.Campaign->Reminder.isEmpty())
            oItems.push_back({candidate.Campaign->Reminder, candidate.Campaign});
}

Ref<IPlaylist> ErrorPlaylist(IInstanceData* iInstance, const QString& iMessage)
{
    Ref<IPlaylist> playlist = FactoryOf(iInstance)->CreatePlaylist();
    playlist->Add(TErrorPlaylistItem::CreateWithMessage(iInstance, iMessage).get());
    return playlist;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The result

const TAdScheduleResultItems& TAdScheduleResult::GetItemsForRegion(int iRegion) const
{
    // A plain result has one list for all regions, so the region number is not even checked here.
    if (!IsRegionalized)
        return Items[0];
    if (iRegion < 0 || iRegion > 255)
        throw ERangeError(u"Region %1 is out of range"_s.arg(iRegion));
    return Items[std::size_t(iRegion)];
}

// ---------------------------------------------------------------------------------------------
// The scheduler

TDBAdvertisingScheduler::TDBAdvertisingScheduler(IInstanceData* iInstance, TDBAccess* iDatabase, const QString& iStation)
    : fInstance(iInstance), fDatabase(iDatabase), fStation(iStation),
      fItemCache(std::make_unique<TDBItemCache>(iInstance, iDatabase))
{
    // Runs when the cache cannot deliver an item: the message is logged and an error item takes
    // the spot's place, so the problem shows in the playlist. The handler captures this, which
    // holds because the scheduler owns the cache.
    fItemCache->OnInvalidItem = [this](TDBItemCache&, const QString&, const QString& iMessage, Ref<IPlaylistItem>& ioItem) {
        Log(u"Error: "_s + iMessage);
        ioItem = Ref<IPlaylistItem>(TErrorPlaylistItem::CreateWithMessage(fInstance, iMessage).get());
    };
    // The configuration is read once, here; later changes to it need a new scheduler.
    fAdConfig = std::make_unique<TDBAdvertisingConfig>(
        iInstance, iDatabase->GetStationConfigValue(iStation, u"AdvertisingConfig"_s, QString()));
}

TDBAdvertisingScheduler::~TDBAdvertisingScheduler() = default;

void TDBAdvertisingScheduler::Log(const QString& iText)
{
    if (OnLog)
        OnLog(*this, iText);
}

void TDBAdvertisingScheduler::LoadCampaignData(IInstanceData* iInstance, TDBAccess* iDatabase, const QString& iStation,
                                               const TDBAdvertisingConfig& iAdConfig, TDBCampaignList& ioCampaigns,
                                               std::map<QString, Ref<IPlaylistItem>>& oItemMap)
{
    (void)iInstance;
    oItemMap.clear();
    ioCampaigns.clear();
    // A set, so an item booked by several campaigns or used as imaging in several blocks is
    // requested once.
    std::set<QString> ids;
    const auto addID = [&](const QString& iID) {
        if (!iID.isEmpty())
            ids.insert(iID);
    };

    Ref<IPersistentStorage> reply = iDatabase->ProcessRequestForStation(u"GET"_s, u"/campaigns"_s, iStation);
    Ref<IPersistentArray> documents = reply->AsArray();
    for (int i = 0; i < documents->GetCount(); ++i) {
        auto campaign = std::make_unique<TDBCampaign>(iDatabase);
        campaign->Load(documents->GetItem(i)->AsObject().get());
        addID(campaign->Item);
        addID(campaign->Reminder);
        ioCampaigns.push_back(std::move(campaign));
    }
    for (int block = 1; block <= iAdConfig.GetBlockCount(); ++block) {
        const TAdBlockInfo& info = iAdConfig.Blocks[std::size_t(block)];
        // Blocks with an import source are skipped: their imaging is not prefetched for them, and
        // FreshItem gets it from the item cache if no campaign or campaign block asked for the
        // same ID.
        if (info.Source != 0)
            continue;
        addID(info.Opener);
        addID(info.Closer);
        addID(info.Inliner);
    }

    QStringList wanted;
    for (const QString& id : ids)
        if (LooksLikeItemID(id))
            wanted << id;
    Ref<IPersistentArray> items = iDatabase->GetPlaylistItemDataMulti(wanted, false);
    for (int i = 0; i < items->GetCount(); ++i) {
        // An item that does not read is left out: the item cache then fetches it alone and makes
        // it an error item where it is booked, and every other spot still plays.
        try {
            Ref<IPersistentObject> document = items->GetItem(i)->AsObject();
            // Keyed by the ID in the document itself, so the reply may leave items out or come in
            // another order. The right side is evaluated first, so an item that fails to read
            // leaves no empty entry for FreshItem to clone.
            oItemMap[document->FindString(u"DatabaseID"_s, {})] = iDatabase->DeserializePlaylistItem(document.get());
        } catch (...) {
        }
    }
}

QString TDBAdvertisingScheduler::SpotDigest(TDateTime iSlot, const QString& iItem)
{
    // The slot is written with "." whatever the locale: the order of spots, and with it whether
    // a refresh finds a block changed, must be the same on every machine.
    return MD5OfStringHex(FormatGeneralNumber(iSlot, u"."_s) + u' ' + iItem);
}

TAdScheduleResult TDBAdvertisingScheduler::ScheduleBlock(const TAdBlockInfo& iBlockInfo, const QString& iStation,
                                                         const TDBCampaignList& iCampaigns, TDateTime iSlot, int iBlock)
{
    TAdScheduleResult result;
    TDateTimeParts parts;
    if (!TryDecodeDateTime(iSlot, parts))
        throw EConvertError(u"Invalid hour slot for advertising block %1"_s.arg(iBlock));
    const TDateTime day = std::floor(iSlot);
    const int weekday = AdWeekdayOf(day);
    const int hour = parts.Hour;

    TSetOfByte regions;
    // The regions this block has: a RegionCount of 3 sets bits 1 to 3, bit 0 stays unused. The
    // limit of 255 keeps the index inside the set.
    for (int n = 1; n <= std::min(iBlockInfo.RegionCount, 255); ++n)
        regions.set(std::size_t(n));

    // Imported blocks take no campaigns; their result stays empty and not regionalized.
    if (iBlockInfo.Source != 0)
        return result;

    std::vector<TSpotCandidate> candidates;
    for (const std::unique_ptr<TDBCampaign>& owned : iCampaigns) {
        const TDBCampaign& campaign = *owned;
        if (!campaign.Enabled || !campaign.HasStation(iStation))
            continue;
        // An entry for this very date counts whatever the campaign's period says. The weekly entry
        // counts only within the period, where 0 means no limit; the start is included and the end
        // is not, so a campaign whose NotAfter equals the slot no longer plays in it.
        const bool booked = campaign.HasExtEntry(day, hour, iBlock)
            || ((campaign.NotBefore == 0 || campaign.NotBefore <= iSlot) && (campaign.NotAfter == 0 || campaign.NotAfter > iSlot)
                && campaign.HasEntry(weekday, hour, iBlock));
        if (!booked)
            continue;
        candidates.push_back({&campaign, SpotDigest(iSlot, campaign.Item)});
        // The block becomes regional only if a campaign leaves out one of its regions. With
        // regions 1 to 3, a campaign for 1 and 2 makes it regional, while one for 1 to 4 covers
        // the block and does not. A block without regions stays plain.
        if (!result.IsRegionalized && campaign.Regions.any() && (campaign.Regions & regions) != regions)
            result.IsRegionalized = true;
    }
    // Stable, because two campaigns with the same item, position and priority also share the
    // digest; they keep the order of the campaign list.
    std::stable_sort(candidates.begin(), candidates.end(), SpotBefore);

    if (!result.IsRegionalized) {
        FillSpots(candidates, result.Items[0]);
        return result;
    }
    // Must come before the loop, since Items is indexed by region and ends at 255.
    if (iBlockInfo.RegionCount > 255)
        throw ERangeError(u"Advertising block %1 has more than 255 regions"_s.arg(iBlock));
    for (int n = 1; n <= iBlockInfo.RegionCount; ++n) {
        std::vector<TSpotCandidate> inRegion;
        // A campaign of no particular region plays in every region, as it does in a plain block:
        // a regional booking of another campaign must not take it off the air.
        for (const TSpotCandidate& candidate : candidates)
            if (candidate.Campaign->Regions.none() || candidate.Campaign->Regions.test(std::size_t(n)))
                inRegion.push_back(candidate);
        FillSpots(inRegion, result.Items[std::size_t(n)]);
    }
    return result;
}

Ref<IPlaylistItem> TDBAdvertisingScheduler::FreshItem(const QString& iID)
{
    // Each call hands out a clone, because the same spot or inliner can stand in several places
    // and regions, and the prefetched original has to stay unused for the next one.
    if (auto found = fItemMap.find(iID); found != fItemMap.end())
        return QueryRef<IPlaylistItem>(found->second->Clone());
    return fItemCache->CreatePlaylistItem(iID);
}

Ref<IPlaylist> TDBAdvertisingScheduler::BuildPlaylist(const TAdScheduleResultItems& iItems)
{
    Ref<IPlaylist> playlist = FactoryOf(fInstance)->CreatePlaylist();
    // An ID that yields no item is left out, and the rest of the block still plays.
    for (const TAdScheduleResultItem& item : iItems)
        if (Ref<IPlaylistItem> fresh = FreshItem(item.ID))
            playlist->Add(fresh.get());
    return playlist;
}

void TDBAdvertisingScheduler::AddImaging(const TAdBlockInfo& iBlock, IPlaylist* iPlaylist)
{
    // Counted before anything is inserted. A block without spots gets no opener or closer either,
    // so it stays empty.
    const int spots = iPlaylist->GetCount();
    if (spots == 0)
        return;
    // Each insertion moves the later spots by one, hence 2 * i - 1: for A, B, C the inliner goes
    // to 1 (A i B C) and then to 3 (A i B i C). This must run before the opener is added, which
    // would shift every position.
    if (!iBlock.Inliner.isEmpty())
        for (int i = 1; i < spots; ++i)
            if (Ref<IPlaylistItem> inliner = FreshItem(iBlock.Inliner))
                iPlaylist->Insert(2 * i - 1, inliner.get());
    if (!iBlock.Opener.isEmpty())
        if (Ref<IPlaylistItem> opener = FreshItem(iBlock.Opener))
            iPlaylist->Insert(0, opener.get());
    if (!iBlock.Closer.isEmpty())
        if (Ref<IPlaylistItem> closer = FreshItem(iBlock.Closer))
            iPlaylist->Add(closer.get());
}

IMusicBlockImport& TDBAdvertisingScheduler::GetImportManager(int iIndex)
{
    // Sources count from 1, as 0 in a block's Source stands for campaigns; the array below counts
    // from 0.
    if (iIndex < 1 || iIndex > TDBAdvertisingConfig::kImportSourceCount)
        throw Exception(u"Invalid advertising import source: %1"_s.arg(iIndex));
    std::unique_ptr<IMusicBlockImport>& manager = fImportManagers[std::size_t(iIndex - 1)];
    // Made at first use and kept for later blocks. If this fails the entry stays null, so the next
    // call tries again.
    if (!manager) {
        const TMusicBlockImportFactory factory = MusicBlockImportFactory();
        if (factory)
            manager = factory(fInstance, fAdConfig->ImportSource(iIndex).get(), fDatabase.get());
        // Reached both when no factory is installed and when the factory returns nothing.
        if (!manager)
            throw Exception(TranslateText("No playlist import is installed for advertising import sources"));
    }
    return *manager;
}

Ref<IPlaylist> TDBAdvertisingScheduler::ImportedPlaylist(const TAdBlockInfo& iBlock, TDateTime iSlot, int iRegion)
{
    // Any failure, including a missing import manager, becomes a playlist with one error item
    // instead of an exception. So one failing region does not cost the other regions their
    // content.
    try {
        Ref<IPlaylist> imported = GetImportManager(iBlock.Source).GetPlaylist(iSlot, iBlock.ImportBlockNumber, iRegion);
        // A copy: the import may keep its playlist, and the imaging goes into this one.
        Ref<IPlaylist> playlist = FactoryOf(fInstance)->CreatePlaylist();
        // Without an imported playlist this one stays empty, and AddImaging then adds nothing to
        // it.
        if (imported)
            playlist->AssignCopy(imported.get());
        AddImaging(iBlock, playlist.get());
        return playlist;
    } catch (...) {
        const QString message = CurrentExceptionText();
        if (fInstance && fInstance->HasOption(goDebugMode))
            SaveBugReport(message);
        return ErrorPlaylist(fInstance, message);
    }
}

Ref<IPlaylist> TDBAdvertisingScheduler::GetAdBlock(TDateTime iSlot, int iBlock)
{
    IFactory* factory = FactoryOf(fInstance);
    Ref<IPlaylist> result = factory->CreatePlaylist();
    // Blocks count from 1; the check also protects the index into Blocks below.
    if (iBlock < 1 || iBlock > fAdConfig->GetBlockCount())
        throw Exception(TranslateText("Advertising block %d is not defined").replace(u"%d"_s, QString::number(iBlock)));
    const TAdBlockInfo& block = fAdConfig->Blocks[std::size_t(iBlock)];

    const auto newRegionContainer = [&]() {
        if (block.RegionCount > 255)
            throw ERangeError(u"Advertising block %1 has more than 255 regions"_s.arg(iBlock));
        return QueryRef<IAdRegionContainerPlaylistItem>(factory->CreateObjectByClassID(IID_IPlaylistItem, u"AdRegionContainer"_s));
    };
    Ref<IPlaylist> blockPlaylist;
    Ref<IAdRegionContainerPlaylistItem> regionContainer;
    if (block.Source == 0) {
        if (!fCampaignDataLoaded) {
            LoadCampaignData(fInstance, fDatabase.get(), fStation, *fAdConfig, fCampaigns, fItemMap);
            // Set only after the load succeeded: if it raises, the flag stays false and the next
            // block loads again from the start.
            fCampaignDataLoaded = true;
        }
        // The result points into fCampaigns, which is not touched again while the spots are turned
        // into items.
        const TAdScheduleResult spots = ScheduleBlock(block, fStation, fCampaigns, iSlot, iBlock);
        if (!spots.IsRegionalized) {
            blockPlaylist = BuildPlaylist(spots.Items[0]);
            AddImaging(block, blockPlaylist.get());
        } else {
            regionContainer = newRegionContainer();
            for (int n = 1; n <= block.RegionCount; ++n) {
                Ref<IPlaylist> region = BuildPlaylist(spots.Items[std::size_t(n)]);
                // Imaging is added per region, as the number of spots differs between regions; a
                // region without spots stays empty.
                AddImaging(block, region.get());
                regionContainer->GetContent(n)->Assign(region.get());
            }
        }
    } else if (block.RegionCount > 0) {
        // Created before the loop, so that too many regions raise an error before anything is
        // imported.
        regionContainer = newRegionContainer();
        for (int n = 1; n <= block.RegionCount; ++n)
            regionContainer->GetContent(n)->Assign(ImportedPlaylist(block, iSlot, n).get());
    } else {
        blockPlaylist = ImportedPlaylist(block, iSlot, 0);
    }

    Ref<IPlaylistItem> container;
    // The origin is what TAdvertisingRefreshRun reads to make this block again, and what
    // InsertAdvertising compares to see that a playlist already holds it.
    const auto setOrigin = [&](IAdContainer* iContainer) {
        iContainer->SetAdDatabase(fDatabase->GetDatabaseUniqueID());
        iContainer->SetAdStation(fStation);
        iContainer->SetAdSlot(iSlot);
        iContainer->SetAdBlock(iBlock);
    };
    // Regional content needs its container even if AlwaysContainer is off, so this case is tested
    // first.
    if (regionContainer) {
        setOrigin(regionContainer.get());
        regionContainer->SetAutoFillMethod(block.ContainerAutoFillMethod);
        if (!block.ContainerFiller.isEmpty())
            regionContainer->SetFiller(FreshItem(block.ContainerFiller));
        container = Ref<IPlaylistItem>(regionContainer.get());
    } else if (block.AlwaysContainer) {
        Ref<IAdContainerPlaylistItem> plain
            = QueryRef<IAdContainerPlaylistItem>(factory->CreateObjectByClassID(IID_IPlaylistItem, u"AdContainer"_s));
        setOrigin(plain.get());
        plain->GetPlaylist()->AssignCopy(blockPlaylist.get());
        container = Ref<IPlaylistItem>(plain.get());
    }

    // Neither regional nor set to be a container: the spots are returned loose and without an
    // origin, so a refresh cannot find them later.
    if (!container) {
        result->Assign(blockPlaylist.get());
        return result;
    }
    // Without a title of its own the container takes the block's name from the configuration.
    container->SetTitle(block.ContainerTitle.isEmpty() ? fAdConfig->GetBlockName(iBlock, false) : block.ContainerTitle);
    container->SetArtist(block.ContainerArtist);
    container->SetItemType(block.ContainerItemType);
    container->SetColor(block.ContainerColor);
    // The container is the only item of the result; both the refresh and InsertAdvertising rely on
    // a count of exactly 1.
    result->Add(container.get());
    return result;
}
