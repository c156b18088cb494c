#pragma once
// The advertising scheduler: the content of one advertising block of one hour for one station.
// A block fed by the campaigns gets the spots of every campaign booked there, in a stable
// order (position, then priority, then a digest of the slot and the item, so equal spots are
// shuffled per slot and the same every time the slot is made again), reminders after all main
// spots, framed by the block's opener, closer and inliners, and split by region when a booked
// campaign asks for only some of the block's regions. A block fed by an import source takes the
// playlist that source exported, through the block import the program installs; until one is
// installed, such a block is an error item saying no import is installed. The block is
// then packed into an advertising container that remembers its origin (database, station,
// slot, block), as the station's configuration says.
//
// The playlist generator owns one scheduler for its run, the advertising tools one per
// database and station; the campaign editor uses the class operations LoadCampaignData and
// ScheduleBlock. A scheduler loads the campaigns once, at its first block from the campaigns,
// and keeps them for its life; it is used by one thread at a time and starts none.
#include "scheduler/advertising/ad_campaigns.h"
#include "scheduler/advertising/ad_config.h"

#include <QtCore/QString>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class IInstanceData;
class IMusicBlockImport;
class IPlaylist;
class IPlaylistItem;
class TDBAccess;
class TDBItemCache;

// One spot of a block: the item to play and the campaign that booked it (not owned).
struct TAdScheduleResultItem {
    QString ID;
    const TDBCampaign* Campaign = nullptr;
};
using TAdScheduleResultItems = std::vector<TAdScheduleResultItem>;

// The spots of a block. Not regionalised: element 0 holds the block for every region. Else
// element n holds region n's (1..region count) and element 0 stays empty.
struct TAdScheduleResult {
    bool IsRegionalized = false;
    std::array<TAdScheduleResultItems, 256> Items;

    // Element iRegion when regionalised (ERangeError outside 0..255), else element 0.
    const TAdScheduleResultItems& GetItemsForRegion(int iRegion) const;
};

class TDBAdvertisingScheduler {
public:
    // A log line of the scheduler (the generator writes them into its scheduler log).
    using TLogEvent = std::function<void(TDBAdvertisingScheduler& iSender, const QString& iMessage)>;

    // Reads the station's "AdvertisingConfig" through iDatabase (an unreadable one gives the
    // default configuration). iDatabase must outlive the scheduler's use.
    TDBAdvertisingScheduler(IInstanceData* iInstance, TDBAccess* iDatabase, const QString& iStation);
    ~TDBAdvertisingScheduler();
    TDBAdvertisingScheduler(const TDBAdvertisingScheduler&) = delete;
    TDBAdvertisingScheduler& operator=(const TDBAdvertisingScheduler&) = delete;

    // Every campaign (GET "/campaigns" for the station) into ioCampaigns, in the reply's order,
    // and the spots, reminders and the imaging of the campaign blocks of iAdConfig into oItemMap
    // by ID, in one request. Both are cleared first. A campaign that does not load raises; those
    // before it stay in the list.
    static void LoadCampaignData(IInstanceData* iInstance, TDBAccess* iDatabase, const QString& iStation,
                                 const TDBAdvertisingConfig& iAdConfig, TDBCampaignList& ioCampaigns,
                                 std::map<QString, Ref<IPlaylistItem>>& oItemMap);
    // The spots of block iBlock of the hour slot iSlot from the campaigns, in their order;
    // memory only. A block fed by an import source gives the empty result.
    static TAdScheduleResult ScheduleBlock(const TAdBlockInfo& iBlockInfo, const QString& iStation,
                                           const TDBCampaignList& iCampaigns, TDateTime iSlot, int iBlock);
    // The spot comparer's tie-break: the MD5 (lower-case hex) of the slot as a general number
    // with "." as decimal separator under every locale, a blank and the item ID.
    static QString SpotDigest(TDateTime iSlot, const QString& iItem);

    // A new playlist holding block iBlock of the hour slot iSlot (the start of the hour): one
    // advertising container, or the block's items when it is not packed. Raises "Advertising
    // block %d is not defined" for a block outside 1..count, and what loading the campaigns
    // raises; items that do not load and failed imports become error items ("Error: %s" is
    // logged for an item).
    Ref<IPlaylist> GetAdBlock(TDateTime iSlot, int iBlock);

    const TDBAdvertisingConfig& AdConfig() const { return *fAdConfig; }
    const QString& Station() const { return fStation; }
    // Empty until the first block from the campaigns was made.
    const TDBCampaignList& Campaigns() const { return fCampaigns; }

    TLogEvent OnLog;

private:
    IMusicBlockImport& GetImportManager(int iIndex);
    void Log(const QString& iText);
    // A new playlist of fresh copies of the items.
    Ref<IPlaylist> BuildPlaylist(const TAdScheduleResultItems& iItems);
    // Inliners between the spots, the opener before, the closer after; nothing for no spots.
    void AddImaging(const TAdBlockInfo& iBlock, IPlaylist* iPlaylist);
    // A fresh copy of a database item: from the prefetched items, else the item cache (an item
    // that does not load gives an error item).
    Ref<IPlaylistItem> FreshItem(const QString& iID);
    // An import source's playlist for the block and region, framed; one error item on failure.
    Ref<IPlaylist> ImportedPlaylist(const TAdBlockInfo& iBlock, TDateTime iSlot, int iRegion);

    IInstanceData* fInstance;
    Ref<TDBAccess> fDatabase;
    QString fStation;
    std::map<QString, Ref<IPlaylistItem>> fItemMap;
    std::unique_ptr<TDBItemCache> fItemCache;
    std::array<std::unique_ptr<IMusicBlockImport>, TDBAdvertisingConfig::kImportSourceCount> fImportManagers;
    std::unique_ptr<TDBAdvertisingConfig> fAdConfig;
    TDBCampaignList fCampaigns;
    bool fCampaignDataLoaded = false;
};
