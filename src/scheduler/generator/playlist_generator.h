#pragma once
// The music scheduler's run for one station: made once, it reads the library's configuration,
// folder tree and usage history; then it builds the playlist of one hour slot from an hour
// template (with a music template and an optional transition template) as often as the caller
// asks, usually hour after hour in time order, each hour seeing the picks of the earlier ones.
// It saves nothing: its callers store the hours. Freeing it writes the advanced-rotation
// positions back and closes the scheduler log.
//
// An hour is built in three passes over the template: every item but the fills and the
// replacements produces its items in place (fills leave a placeholder), then the fills fill up to
// their targets (the last one to the top of the next hour), then the items whose title a
// replacement names are replaced by what it produces. Transitions, AutoMix, balanced fixed times
// and the template's post-processing script follow. Content problems never raise: an item that
// cannot be produced becomes an error item with the message.
//
// Every random choice of a run comes from one random source, seeded once when the run is made
// (the seed stands in the log), so hours made within one tick of the clock differ and a run is
// repeatable from its seed. "Now" is the station's clock (FakeNow with the time correction).
//
// Headless; owner thread only (the caller's), over the access client, which it does not own.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "classes/system/date_time.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/item_cache.h"
#include "scheduler/pick/item_pick.h"
#include "scheduler/settings/scheduler_log.h"
#include "scheduler/settings/scheduler_settings.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class IDBTemplate;
class IDBTemplateItem;
class IDBTransitionTemplate;
class IInstanceData;
class IPlaylist;
class IPlaylistItem;
class IProgressIndicator;
class IBaseFolderDBTemplateItem;
class IRandomFillDBTemplateItem;
class IRegionContainerDBTemplateItem;
class IMusicFillDBTemplateItem;
class ISubPlaylistDBTemplateItem;
class TDBAccess;
class TDBAdvertisingScheduler;
class TDBPlaylistGeneratorPlaylist;
class TMusicBlocks;
class TSchedulerFolders;
class TUsageHistory;

// Where a run's seed comes from when its maker gives none: the system's entropy, unless a source
// is set (tests, so that runs made through the program's own paths repeat). Any thread.
using TSchedulerSeedSource = std::function<std::uint64_t()>;
void SetSchedulerSeedSource(TSchedulerSeedSource iSource);
std::uint64_t NextSchedulerSeed();

// Sets a seed source for the lifetime of the object.
class TSchedulerSeedOverride {
public:
    explicit TSchedulerSeedOverride(TSchedulerSeedSource iSource) { SetSchedulerSeedSource(std::move(iSource)); }
    ~TSchedulerSeedOverride() { SetSchedulerSeedSource({}); }
    TSchedulerSeedOverride(const TSchedulerSeedOverride&) = delete;
    TSchedulerSeedOverride& operator=(const TSchedulerSeedOverride&) = delete;
};

// The full name of a run's scheduler log file: "SchedulerLog-<database ID>-<station>-<time>.txt"
// in the configured scheduler-log folder (default directory "MiniSchedulerLog"), else the
// instance's root folder. The time is the wall clock's (yyyymmdd-hhnnss), not the station's: the
// name tells when the file was written.
QString SchedulerLogFileName(IInstanceData* iInstance, const QString& iDatabaseID, const QString& iStation);

class TDBPlaylistGenerator final : public IDBPlaylistGenerator {
public:
    // iReferenceSlot: the run's first slot (cut to the full hour; the usage history is read as
    // of it). iLogFileName empty: no log file; a file that cannot be created raises. iSeed unset:
    // NextSchedulerSeed(). A failing request of the library ends the construction.
    TDBPlaylistGenerator(IInstanceData* iInstance, TDBAccess* iDatabase, const QString& iStation, TDateTime iReferenceSlot,
                         const TDBSeasonConfigArray& iSeasonConfig, const QString& iLogFileName,
                         std::optional<std::uint64_t> iSeed = std::nullopt);
    ~TDBPlaylistGenerator() override;
    TDBPlaylistGenerator(const TDBPlaylistGenerator&) = delete;
    TDBPlaylistGenerator& operator=(const TDBPlaylistGenerator&) = delete;

    // The playlist of the hour slot iSlot (its start). iTargetDuration is accepted and not used:
    // the hour's length follows from the template. An empty iTransitionTemplateID means no
    // transitions; iPI may be null. A failing replacement, an empty or unknown template ID end
    // the hour with that exception.
    Ref<IPlaylist> GenerateSinglePlaylist(const QString& iTemplateID, const QString& iMusicTemplateID,
                                          const QString& iTransitionTemplateID, TDateTime iSlot, double iTargetDuration,
                                          IProgressIndicator* iPI);
    // The access client's form: the slot as a local date-time.
    Ref<IPlaylist> GenerateSinglePlaylist(const QString& iTemplateID, const QString& iMusicTemplateID,
                                          const QString& iTransitionTemplateID, const QDateTime& iSlot,
                                          double iTargetDuration, IProgressIndicator* iProgress) override;

    // Writes the advanced-rotation positions back, once.
    void FlushStatistics();
    // Closes the log file once; later lines go nowhere.
    void CloseLogFile();

    TItemPickResult PickFromFolder(const TItemPickRequest& iRequest, IProgressIndicator* iPI = nullptr);
    TItemPickResult PickMostRecentFromFolder(const QString& iFolder, bool iRecursive, IProgressIndicator* iPI = nullptr);

    std::uint64_t Seed() const { return fSeed; }
    // The run's log, for a watcher that follows the run.
    TSchedulerLog& SchedulerLog() { return fLog; }

private:
    // --- the hour (playlist_generator.cpp) ---
    Ref<IPlaylist> GenerateFromTemplate(const QString& iTemplateID, const QString& iTransitionTemplateID,
                                        IProgressIndicator* iPI, double iDuration);
    Ref<IPlaylist> GenerateHourPlaylist(const QString& iTemplateID, const QString& iTransitionTemplateID,
                                        IProgressIndicator* iPI, double iDuration);
    Ref<IDBTemplate> GetHourTemplate(const QString& iID);
    Ref<IDBTransitionTemplate> GetTransitionTemplate(const QString& iID);
    void Log(const QString& iText);
    // An error item with the message (and the comment as its comment), logged as "Error: ...".
    Ref<IPlaylistItem> CreateErrorItem(const QString& iMessage, const QString& iComment = {});
    void HandleInvalidItem(const QString& iID, const QString& iMessage, Ref<IPlaylistItem>& ioItem);
    void AdSchedulerLog(const QString& iText);
    void RunPostprocessingScript(const QString& iScript, IPlaylist* iPlaylist);

    // --- template item generation (template_item_generation.cpp) ---
    // The items of one template item into a new work list (oPlaylist). iTargetDuration: seconds
    // for the fills. Raises for what cannot be produced at all; picks that fail are error items.
    void GenerateTemplateItem(IDBTemplateItem* iTemplateItem, IProgressIndicator* iPI,
                              Ref<TDBPlaylistGeneratorPlaylist>& oPlaylist, double iTargetDuration);
    // Opener, closer, variables, region filler, container, timing and float protection of the
    // template item applied to its work list (nothing for an empty one).
    void PostprocessSelection(TDBPlaylistGeneratorPlaylist* iPlaylist, IDBTemplateItem* iTemplateItem);
    // The stored sub-playlist the item names, shared within the hour by equal keys unless it
    // resets.
    Ref<IPlaylist> LoadSubPlaylist(ISubPlaylistDBTemplateItem* iTemplateItem);
    // Inserts and records the use in the current slot; null is ignored.
    void InsertItem(IPlaylist* iPlaylist, int iIndex, IPlaylistItem* iItem);
    void AddItem(IPlaylist* iPlaylist, IPlaylistItem* iItem);
    // AddItem of every item of iSource, the objects themselves.
    void AddPlaylist(IPlaylist* iPlaylist, IPlaylist* iSource);
    // A copy of the library item by ID, recorded as used.
    Ref<IPlaylistItem> CreateItemByID(const QString& iID);
    // AddItem of the opener, the item and the closer (null ones skipped).
    void AddPick(IPlaylist* iPlaylist, const TItemPickResult& iPick);
    void GenerateRandomFill(IRandomFillDBTemplateItem* iTemplateItem, IProgressIndicator* iPI,
                            TDBPlaylistGeneratorPlaylist* iPlaylist, double iTargetDuration);
    void GenerateMusicFill(IMusicFillDBTemplateItem* iTemplateItem, IProgressIndicator* iPI,
                           TDBPlaylistGeneratorPlaylist* iPlaylist, double iTargetDuration);
    // Declarations the template item generation adds for itself go here.
    // A pick from the folder of a folder kind (with the type and attribute filter of the random
    // kinds) for the current slot; an item that names no folder gives an error item.
    TItemPickResult PickForTemplateItem(IBaseFolderDBTemplateItem* iTemplateItem, IProgressIndicator* iPI);
    // One region container whose regions 1 .. the instance's region count hold the stored
    // sub-playlists the item maps to them, added to iPlaylist.
    void GenerateRegionContainer(IRegionContainerDBTemplateItem* iTemplateItem, IPlaylist* iPlaylist);
    // The run's advertising scheduler, made on first use when the run has none yet.
    TDBAdvertisingScheduler& AdScheduler();
    // --- end of template item generation ---

    IInstanceData* fInstance;
    Ref<TDBAccess> fDBAccess;
    QString fStation;
    TDBSeasonConfigArray fSeasonConfig;
    TDateTime fReferenceSlot = 0;
    TDateTime fCurrentSlot = 0;
    Ref<IDBTemplate> fCurrentTemplate;
    QString fCurrentMusicTemplateID;
    // Templates on the current include chain.
    QSet<QString> fHourTemplatesInUse;
    std::map<QString, Ref<IDBTemplate>> fTemplateCache;
    std::map<QString, Ref<IDBTransitionTemplate>> fTransitionTemplateCache;

    std::uint64_t fSeed = 0;
    TSchedulerLog fLog;
    TSchedulerRandom fRandom;
    TSchedulerRunConfig fConfig;
    TDBItemCache fItemCache;
    std::unique_ptr<TSchedulerFolders> fFolders;
    std::unique_ptr<TUsageHistory> fHistory;
    std::unique_ptr<TItemPicker> fPicker;
    // Music templates are read once per run there.
    std::unique_ptr<TMusicBlocks> fBlocks;
    // The names of the library's sub-playlists in number order.
    QStringList fSubPlaylists;
    // By key, for the hour.
    std::map<QString, Ref<IPlaylist>> fSubPlaylistCache;
    // Owned; null until the advertising scheduler is part of the run.
    TDBAdvertisingScheduler* fAdScheduler = nullptr;
};
