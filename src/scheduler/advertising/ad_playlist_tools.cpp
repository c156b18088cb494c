#include "scheduler/advertising/ad_playlist_tools.h"

#include "app/instance/database_intf.h"
#include "app/instance/instance.h"
#include "audio/containers/ad_container_playlist_item.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/progress.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "classes/threads/message_rec.h"
#include "classes/xml/strings.h"
#include "dbclient/access/base_db_connection.h"
#include "dbclient/access/db_access.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_timing.h"
#include "scheduler/advertising/ad_scheduler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

constexpr int kRegionCount = 255;
// Times closer than this (in days, about a millisecond) count as the same time: start times are
// sums of durations and carry their rounding.
constexpr double kSameTimeTolerance = 1e-8;

QString FormatCounts(const char* iFormat, int iFirst, int iSecond)
{
    return QString::asprintf(TranslateText(iFormat).toUtf8().constData(), iFirst, iSecond);
}

// The configured database the container names, else the first library connection marked to
// serve advertising updates by default.
Ref<IDatabase> FindAdvertisingDatabase(IInstanceData* iInstance, const QString& iUniqueID)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    auto* list = instance ? dynamic_cast<IDatabaseList*>(instance->GetDatabases()) : nullptr;
    Ref<IDatabase> database;
    if (list) {
        database = list->FindByUniqueID(iUniqueID);
        if (!database) {
            TReadScope read(*list);
            for (int i = 0; i < list->GetCount() && !database; ++i) {
                Ref<IDatabase> candidate = list->GetDatabase(i);
                auto* connection = dynamic_cast<TBaseDBConnection*>(candidate.get());
                if (connection && connection->GetOptions().Contains(DBTypes::dboUpdateAdvertisingDefault))
                    database = candidate;
            }
        }
    }
    if (!database)
        throw Exception(FormatPercentS(TranslateText("Unknown database: %s"), {iUniqueID}));
    return database;
}

}  // namespace

// The scheduler of each database and station of one refresh run, with the access it reads
// through, so campaigns and items are loaded once per pair.
class TAdvertisingRefreshRun::TSchedulerPool {
public:
    explicit TSchedulerPool(IInstanceData* iInstance) : fInstance(iInstance) {}

    TDBAdvertisingScheduler& For(const QString& iDatabaseID, const QString& iStation, TBaseDBConnection& iConnection)
    {
        std::unique_ptr<TDBAdvertisingScheduler>& scheduler = fSchedulers[{iDatabaseID, iStation}];
        if (!scheduler) {
            Ref<TDBAccess> access = iConnection.CreateAccess(false);
            scheduler = std::make_unique<TDBAdvertisingScheduler>(fInstance, access.get(), iStation);
            fAccesses.push_back(access);
        }
        return *scheduler;
    }

private:
    IInstanceData* fInstance;
    // A pair, not the two texts run together: "ab" + "c" and "a" + "bc" are different origins.
    std::map<std::pair<QString, QString>, std::unique_ptr<TDBAdvertisingScheduler>> fSchedulers;
    std::vector<Ref<TDBAccess>> fAccesses;
};

namespace {

// Replaces the spots of a plain container when they differ; whether they did.
bool RefreshPlainContainer(IAdContainerPlaylistItem& iOld, IAdContainerPlaylistItem& iNew)
{
    Ref<IPlaylist> oldContent = iOld.GetPlaylist();
    Ref<IPlaylist> newContent = iNew.GetPlaylist();
    if (oldContent->Equals(newContent.get(), kAdContentComparisonFilter))
        return false;
    oldContent->Assign(newContent.get());
    return true;
}

bool RegionDiffers(IAdRegionContainerPlaylistItem& iOld, IAdRegionContainerPlaylistItem& iNew, int iRegion)
{
    const bool oldHas = iOld.HasContent(iRegion);
    if (oldHas != iNew.HasContent(iRegion))
        return true;
    return oldHas && !iOld.GetContent(iRegion)->Equals(iNew.GetContent(iRegion).get(), kAdContentComparisonFilter);
}

// Rewrites every region of a region container when one of them differs (regions the new block
// has no spots for are emptied); whether it did.
bool RefreshRegionContainer(IAdRegionContainerPlaylistItem& iOld, IAdRegionContainerPlaylistItem& iNew)
{
    bool differs = false;
    for (int region = 1; region <= kRegionCount && !differs; ++region)
        differs = RegionDiffers(iOld, iNew, region);
    if (!differs)
        return false;
    // One change of the container for all regions.
    TUpdateScope update(iOld);
    for (int region = 1; region <= kRegionCount; ++region) {
        if (iNew.HasContent(region))
            iOld.GetContent(region)->Assign(iNew.GetContent(region).get());
        else if (iOld.HasContent(region))
            iOld.GetContent(region)->Clear();
    }
    return true;
}

// Where the item at iIndex starts within the hour of iSlot. A playlist times its items around
// the station clock's day (or, without a base time, from its own top), so the time read from
// it is moved onto the slot's day; an item without a start counts as earlier than any block.
TDateTime StartWithinSlot(IPlaylist& iPlaylist, int iIndex, TDateTime iSlot)
{
    Ref<IPlaylistItemMetadata> metadata = iPlaylist.GetMetadata(iIndex);
    const TDateTime start = metadata->GetStartTime(sttCalculated);
    if (start == -1)
        return -1;
    if (metadata->GetStatusFlags().Contains(pisfRealtime))
        return NearestTimeOfDay(iSlot + 1.0 / 48, start);
    return iSlot + start;
}

}  // namespace

void UpdateAdvertisingInPlaylist(IInstanceData* iInstance, IPlaylist* iPlaylist, int& oInspected, int& oChanged,
                                 QStringList& oErrors, IProgressIndicator* iProgress)
{
    TAdvertisingRefreshRun(iInstance).Refresh(iPlaylist, oInspected, oChanged, oErrors, iProgress);
}

TAdvertisingRefreshRun::TAdvertisingRefreshRun(IInstanceData* iInstance)
    : fInstance(iInstance), fSchedulers(std::make_unique<TSchedulerPool>(iInstance))
{
}

TAdvertisingRefreshRun::~TAdvertisingRefreshRun() = default;

void TAdvertisingRefreshRun::Refresh(IPlaylist* iPlaylist, int& oInspected, int& oChanged, QStringList& oErrors)
{
    Refresh(iPlaylist, oInspected, oChanged, oErrors, nullptr);
}

void TAdvertisingRefreshRun::Refresh(IPlaylist* iPlaylist, int& oInspected, int& oChanged, QStringList& oErrors,
                                     IProgressIndicator* iProgress)
{
    oInspected = 0;
    oChanged = 0;
    oErrors.clear();

    std::vector<Ref<IPlaylistItem>> containers;
    {
        TReadScope read(*iPlaylist);
        for (int i = 0; i < iPlaylist->GetCount(); ++i) {
            Ref<IPlaylistItem> item = iPlaylist->GetItem(i);
            if (QueryRef<IAdContainer>(item))
                containers.push_back(item);
        }
    }

    Ref<IProgressIndicator> progress(iProgress);
    EnsureProgressIndicator(progress);
    Ref<IProgressIndicatorAccess> task = progress->StartProgressWithCount(std::int64_t(containers.size()), rmNormal);

    TSchedulerPool& schedulers = *fSchedulers;
    for (const Ref<IPlaylistItem>& item : containers) {
        Ref<IProgressIndicator> itemProgress = task->CreateProgressIndicator(item->GetTitle(), true, acAlways);
        Ref<IProgressIndicatorAccess> itemTask = itemProgress->StartProgress();
        Ref<IAdContainer> container = QueryRef<IAdContainer>(item);

        const QString databaseID = container->GetAdDatabase();
        if (databaseID.isEmpty())
            throw Exception(u"Database information missing"_s);
        Ref<IDatabase> database = FindAdvertisingDatabase(fInstance, databaseID);
        auto* connection = dynamic_cast<TBaseDBConnection*>(database.get());
        if (!connection)
            throw Exception(u"Invalid database type"_s);
        QString station = container->GetAdStation();
        if (station.isEmpty())
            station = connection->GetDefaultStation();
        TDBAdvertisingScheduler& scheduler = schedulers.For(databaseID, station, *connection);

        ++oInspected;
        const TDateTime slot = container->GetAdSlot();
        const int blockNumber = container->GetAdBlock();
        Ref<IPlaylist> block = scheduler.GetAdBlock(slot, blockNumber);

        if (connection->GetOptions().Contains(DBTypes::dboUpdateAdvertisingRefuseOnError)) {
            Ref<IStrings> messages(new TStringsAdapter());
            Ref<IProgressIndicator> checkProgress =
                itemTask->CreateProgressIndicator(TranslateText("Error Check"), true, acAlways);
            // The check fills in the lengths it measures; on a copy, so the spots taken over keep
            // the lengths the library gives them, as the old ones do, and an unchanged block
            // compares equal.
            Ref<IPlaylist> checked = QueryRef<IPlaylist>(block->Clone());
            const int errors = checked->ErrorCheck(messages.get(), checkProgress.get());
            for (int i = 0; i < messages->GetCount(); ++i)
                oErrors << messages->GetItem(i);
            if (errors > 0) {
                // The long time ("tt": the formatter reads a longer run of "t" as several times).
                oErrors << QString::asprintf(TranslateText("%s, block %d has errors, refusing to update").toUtf8().constData(),
                                             FormatDateTimeEx(u"tt"_s, true, slot).toUtf8().constData(), blockNumber);
                continue;
            }
        }

        if (block->GetCount() != 1)
            continue;
        Ref<IPlaylistItem> made = block->GetItem(0);
        if (auto oldPlain = QueryRef<IAdContainerPlaylistItem>(item)) {
            if (auto newPlain = QueryRef<IAdContainerPlaylistItem>(made))
                if (RefreshPlainContainer(*oldPlain, *newPlain))
                    ++oChanged;
        } else if (auto oldRegional = QueryRef<IAdRegionContainerPlaylistItem>(item)) {
            if (auto newRegional = QueryRef<IAdRegionContainerPlaylistItem>(made))
                if (RefreshRegionContainer(*oldRegional, *newRegional))
                    ++oChanged;
        }
    }
}

void UpdateAdvertisingForScript(IInstanceData* iInstance, IPlaylist* iPlaylist)
{
    int inspected = 0, changed = 0;
    QStringList errors;
    UpdateAdvertisingInPlaylist(iInstance, iPlaylist, inspected, changed, errors, nullptr);
    ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr;
    if (!log)
        return;
    for (const QString& error : errors)
        log->Log(lcError, error);
    log->Log(lcInfo, FormatCounts("Advertising containers inspected: %d, changed: %d", inspected, changed));
}

void InsertAdvertising(IInstanceData* iInstance, IPlaylist* iPlaylist, TDBAccess* iDatabase, const QString& iStation,
                       TDateTime iSlot)
{
    const QString databaseID = iDatabase->GetDatabaseUniqueID();
    TDBAdvertisingScheduler scheduler(iInstance, iDatabase, iStation);
    const TDBAdvertisingConfig& config = scheduler.AdConfig();
    const int count = std::max(0, config.GetBlockCount());
    if (count > TDBAdvertisingConfig::kMaxBlocks)
        throw ERangeError(u"Range check error"_s);
    for (int n = 1; n <= count; ++n)
        if (!config.Block(n).AlwaysContainer)
            throw EMessage(QString::asprintf(
                TranslateText("Cannot execute Insert Advertising because block %d is not configured as container")
                    .toUtf8()
                    .constData(),
                n));

    std::array<bool, TDBAdvertisingConfig::kMaxBlocks + 1> present{};
    {
        TReadScope read(*iPlaylist);
        for (int i = 0; i < iPlaylist->GetCount(); ++i) {
            Ref<IPlaylistItem> item = iPlaylist->GetItem(i);
            Ref<IAdContainer> container = QueryRef<IAdContainer>(item);
            if (!container
                || (!QueryRef<IAdContainerPlaylistItem>(item) && !QueryRef<IAdRegionContainerPlaylistItem>(item)))
                continue;
            const int block = container->GetAdBlock();
            if (container->GetAdDatabase() == databaseID && container->GetAdStation() == iStation
                && container->GetAdSlot() == iSlot && block >= 1 && block <= TDBAdvertisingConfig::kMaxBlocks)
                present[std::size_t(block)] = true;
        }
    }

    std::vector<int> order;
    for (int n = 1; n <= count; ++n)
        order.push_back(n);
    std::sort(order.begin(), order.end(), [&](int iLeft, int iRight) {
        const TDateTime left = config.Block(iLeft).ProjectedTime;
        const TDateTime right = config.Block(iRight).ProjectedTime;
        if (std::abs(left - right) <= kSameTimeTolerance)
            return iLeft < iRight;
        return left < right;
    });

    // Each block goes in on its own: a playlist times its items when its outermost update ends,
    // and the next block is placed by the times that include the one before it.
    int last = -1;
    for (int n : order) {
        if (present[std::size_t(n)])
            continue;
        Ref<IPlaylist> block = scheduler.GetAdBlock(iSlot, n);
        if (block->GetCount() != 1)
            throw Exception(u"Assertion failed: advertising block %1 is not one container"_s.arg(n));
        Ref<IPlaylistItem> container = block->GetItem(0);
        block->Clear();
        const TDateTime target = iSlot + config.Block(n).ProjectedTime;
        iPlaylist->UpdateBacktiming();
        int position = last + 1;
        {
            TReadScope read(*iPlaylist);
            const int size = iPlaylist->GetCount();
            position = std::min(position, size);
            while (position < size && StartWithinSlot(*iPlaylist, position, iSlot) < target - kSameTimeTolerance)
                ++position;
        }
        iPlaylist->Insert(position, container.get());
        last = position;
    }
}
