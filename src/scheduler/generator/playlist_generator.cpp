/*
 * Makes hour playlists for one station and supplies the seed and the log file name of such a run.
 * The constructor builds the collaborators in dependency order: configuration, folders, history,
 * picker, music blocks. They share one log, one random source and one item cache. Each hour then
 * goes from GenerateSinglePlaylist, which sets the slot state, through GenerateFromTemplate, which
 * guards against a template including itself, to GenerateHourPlaylist, which works on a list of
 * its own and hands the result over as an ordinary playlist. Templates are cached by ID across
 * hours, sub-playlists only within one.
 */
#include "scheduler/generator/playlist_generator.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/persist/progress.h"
#include "classes/system/debug_output.h"
#include "classes/system/exception.h"
#include "classes/texts/time_text.h"
#include "classes/threads/simple_thread.h"
#include "dbclient/templates/db_template.h"
#include "dbclient/templates/db_transition_rule.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/outputs/base_log_interface.h"
#include "playlist/playlist/automix_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "scheduler/advertising/ad_scheduler.h"
#include "scheduler/blocks/music_blocks.h"
#include "scheduler/generator/generator_playlist.h"
#include "scheduler/history/usage_history.h"
#include "scheduler/settings/folder_data.h"
#include "tools/itemops/item_tools.h"

#include <QtCore/QDateTime>

#include <chrono>
#include <cmath>
#include <mutex>
#include <random>

using namespace Qt::StringLiterals;
using namespace DBTypes;
using namespace SendalonTypes;

// ---------------------------------------------------------------------------------------------
// Seeds and the log's name

namespace {

// Guards gSeedSource, which may be set by one thread while another starts a run.
std::mutex gSeedLock;
TSchedulerSeedSource gSeedSource;

const QString kRule = QString(80, u'=');

}  // namespace

// Replaces the source for the whole process. An empty function puts NextSchedulerSeed back on the
// system's entropy, which is how TSchedulerSeedOverride ends.
void SetSchedulerSeedSource(TSchedulerSeedSource iSource)
{
    std::lock_guard lock(gSeedLock);
    gSeedSource = std::move(iSource);
}

std::uint64_t NextSchedulerSeed()
{
    // The source is copied under the lock and called after it is released. A source that itself
    // calls SetSchedulerSeedSource would otherwise lock the same non-recursive mutex twice and
    // hang.
    TSchedulerSeedSource source;
    {
        std::lock_guard lock(gSeedLock);
        source = gSeedSource;
    }
    if (source)
        return source();
    // The system's entropy, mixed with a fine clock where a device gives little: two runs made
    // within one tick of a coarse clock still draw apart.
    std::random_device device;
    // The device yields 32 bits per call, so two draws fill the upper and lower halves of the
    // seed.
    const std::uint64_t entropy = (std::uint64_t(device()) << 32) ^ std::uint64_t(device());
    const auto ticks = std::uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    // The product wraps at 64 bits. Because the factor is odd, different tick counts give
    // different products, so equal entropy with different ticks still gives different seeds; the
    // multiplication also carries changes in the low tick bits into the high ones.
    return entropy ^ (ticks * 0x9E3779B97F4A7C15ull);
}

// The configured folder comes first, then the instance's root folder. Without an instance or a
// configuration, the folder text stays empty and the root is used.
QString SchedulerLogFileName(IInstanceData* iInstance, const QString& iDatabaseID, const QString& iStation)
{
    const QString root = InstanceRootFolder(iInstance);
    QString folder;
    try {
        if (IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr)
            folder = config->ReadString(u"defaultdirectories"_s, u"DefaultDirectories"_s,
                                        TEnum<TDefaultDirectory>::ToKey(ddMiniSchedulerLog), QString());
    } catch (const EConfigurationError&) {
        // A configuration without texts (a bare test instance) has no folder configured.
    }
    if (folder.isEmpty())
        folder = root;
    // Either slash counts as an ending, so a folder written in Windows style gets no second
    // separator. If the root is empty too, nothing is put in front and the result is a bare file
    // name.
    if (!folder.isEmpty() && !folder.endsWith(u'/') && !folder.endsWith(u'\\'))
        folder += u'/';
    // The wall clock: the file tells when it was written, whatever time the station keeps.
    const QString stamp = FormatDateTimeEx(u"yyyymmdd-hhnnss"_s, true, QDateTimeToDateTime(QDateTime::currentDateTime()));
    // The three texts go in with a single arg call, which fills all markers in one pass. A station
    // name that itself contains "%3" is therefore not expanded again.
    return folder + u"SchedulerLog-%1-%2-%3.txt"_s.arg(iDatabaseID, iStation, stamp);
}

// ---------------------------------------------------------------------------------------------
// The run

TDBPlaylistGenerator::TDBPlaylistGenerator(IInstanceData* iInstance, TDBAccess* iDatabase, const QString& iStation,
                                           TDateTime iReferenceSlot, const TDBSeasonConfigArray& iSeasonConfig,
                                           const QString& iLogFileName, std::optional<std::uint64_t> iSeed)
    : fInstance(iInstance), fDBAccess(iDatabase), fStation(iStation), fSeasonConfig(iSeasonConfig),
      fReferenceSlot(TruncToHour(iReferenceSlot)), fSeed(iSeed ? *iSeed : NextSchedulerSeed()), fLog(iLogFileName),
      fRandom(fSeed), fItemCache(iInstance, iDatabase)
{
    // The log and the random source already exist here: members are initialised in the order of
    // their declaration, and fSeed stands before both of them. Moving fSeed below fRandom in the
    // class would seed the run from a value not yet set.
    Log(u"Scheduler initializing"_s);
    Log(u"Date/time: "_s + FormatDateTimeEx(u"yyyy-mm-dd hh:nn:ss"_s, true, fInstance->FakeNow()));
    Log(u"Reference slot: "_s + TSchedulerLog::SlotText(fReferenceSlot));
    Log(u"Random seed: "_s + QString::number(fSeed));
    Log({});

    // Must be loaded before the folders and the history are made, since both are constructed from
    // it.
    fConfig = TSchedulerRunConfig::Load(fDBAccess->GetAllConfigValues().get(),
                                        fDBAccess->GetAllStationConfigValues(fStation).get());
    // Set before the cache is handed to the folders, the picker and the blocks, so no item can be
    // reported invalid without a handler. The captured pointer stays good because the generator
    // can't be copied and owns the cache.
    fItemCache.OnInvalidItem = [this](TDBItemCache&, const QString& iID, const QString& iMessage,
                                      Ref<IPlaylistItem>& ioItem) { HandleInvalidItem(iID, iMessage, ioItem); };
    fFolders = std::make_unique<TSchedulerFolders>(fDBAccess.get(), fStation, fReferenceSlot, fConfig, fLog, fRandom,
                                                   fItemCache);
    for (const TDBSubPlaylistInfo& info : fDBAccess->GetSubPlaylists())
        fSubPlaylists << info.Name;
    fHistory = std::make_unique<TUsageHistory>(fConfig, fLog);
    fHistory->Load(fDBAccess.get(), fStation, fReferenceSlot);
    fPicker = std::make_unique<TItemPicker>(fInstance, *fFolders, *fHistory, fLog, fRandom, fItemCache);
    // Comes last because it takes references to everything above. The members are destroyed in
    // reverse order of declaration, so the blocks and the picker go before the objects they refer
    // to.
    fBlocks = std::make_unique<TMusicBlocks>(
        TMusicBlockRun {fInstance, fDBAccess.get(), *fFolders, *fHistory, fLog, fRandom, fItemCache, *fPicker});
}

// Runs only for a fully constructed generator, so fFolders is set when the positions are written.
// An exception leaving a destructor would end the program, hence the catch of everything. The log
// is closed after the attempt so that a failure can still be written to it.
TDBPlaylistGenerator::~TDBPlaylistGenerator()
{
    try {
        FlushStatistics();
    } catch (...) {
        // The hours are made; only the rotation positions are lost, and the next run starts
        // over from the stored ones.
        const QString text = u"Writing the rotation positions failed: "_s + CurrentExceptionText();
        Log(text);
        if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
            log->Log(lcError, text);
    }
    CloseLogFile();
    // Deleted in the body, while the log, the folders and the history still exist, since members
    // are destroyed only afterwards. Null is fine for a run that made no advertising scheduler.
    delete fAdScheduler;
}

void TDBPlaylistGenerator::FlushStatistics()
{
    fFolders->FlushStatistics();
}

void TDBPlaylistGenerator::CloseLogFile()
{
    fLog.Close();
}

TItemPickResult TDBPlaylistGenerator::PickFromFolder(const TItemPickRequest& iRequest, IProgressIndicator* iPI)
{
    return fPicker->PickFromFolder(iRequest, iPI);
}

TItemPickResult TDBPlaylistGenerator::PickMostRecentFromFolder(const QString& iFolder, bool iRecursive,
                                                               IProgressIndicator* iPI)
{
    return fPicker->PickMostRecentFromFolder(iFolder, iRecursive, iPI);
}

void TDBPlaylistGenerator::Log(const QString& iText)
{
    fLog.Log(iText);
}

void TDBPlaylistGenerator::AdSchedulerLog(const QString& iText)
{
    Log(iText);
}

Ref<IPlaylistItem> TDBPlaylistGenerator::CreateErrorItem(const QString& iMessage, const QString& iComment)
{
    // With message "No item" and comment "Folder A" the line reads "Error: No item - Folder A";
    // without a comment it ends after the message.
    Log(iComment.isEmpty() ? u"Error: "_s + iMessage : u"Error: %1 - %2"_s.arg(iMessage, iComment));
    Ref<IPlaylistItem> item(TErrorPlaylistItem::CreateWithMessage(fInstance, iMessage).get());
    if (!iComment.isEmpty())
        item->SetComment(iComment);
    return item;
}

void TDBPlaylistGenerator::HandleInvalidItem(const QString&, const QString& iMessage, Ref<IPlaylistItem>& ioItem)
{
    // Replaces the caller's reference, so an error item takes the place of the invalid one. The ID
    // is dropped; only the message reaches the log and the item.
    ioItem = CreateErrorItem(iMessage);
}

// ---------------------------------------------------------------------------------------------
// Templates

Ref<IDBTemplate> TDBPlaylistGenerator::GetHourTemplate(const QString& iID)
{
    // A hit returns the very object earlier hours used, so callers must treat it as read-only.
    if (auto cached = fTemplateCache.find(iID); cached != fTemplateCache.end())
        return cached->second;
    Ref<IPersistentStorage> document = fDBAccess->ProcessRequest(u"GET"_s, u"/templates/hour/items/%1"_s.arg(iID));
    Ref<IDBTemplate> result = QueryRef<IDBTemplate>(FactoryOf(fInstance)->CreateObject(IID_IDBTemplate, 0));
    if (!result)
        throw Exception(u"The factory made no hour template"_s);
    result->Load(document.get());
    // Set after Load, so the requested ID stands whatever the document held. The entry is cached
    // only after this point: a request or load that raises leaves nothing behind, and the next
    // call tries again.
    result->SetID(iID);
    fTemplateCache.emplace(iID, result);
    return result;
}

Ref<IDBTransitionTemplate> TDBPlaylistGenerator::GetTransitionTemplate(const QString& iID)
{
    // Works as GetHourTemplate does: one shared object per ID, cached only once it has loaded
    // completely.
    if (auto cached = fTransitionTemplateCache.find(iID); cached != fTransitionTemplateCache.end())
        return cached->second;
    Ref<IPersistentStorage> document =
        fDBAccess->ProcessRequest(u"GET"_s, u"/templates/transitions/items/%1"_s.arg(iID));
    Ref<IDBTransitionTemplate> result =
        QueryRef<IDBTransitionTemplate>(FactoryOf(fInstance)->CreateObject(IID_IDBTransitionTemplate, 0));
    if (!result)
        throw Exception(u"The factory made no transition template"_s);
    result->Load(document.get());
    result->SetID(iID);
    fTransitionTemplateCache.emplace(iID, result);
    return result;
}

// ---------------------------------------------------------------------------------------------
// The hour

Ref<IPlaylist> TDBPlaylistGenerator::GenerateSinglePlaylist(const QString& iTemplateID, const QString& iMusicTemplateID,
                                                            const QString& iTransitionTemplateID, const QDateTime& iSlot,
                                                            double iTargetDuration, IProgressIndicator* iProgress)
{
    return GenerateSinglePlaylist(iTemplateID, iMusicTemplateID, iTransitionTemplateID, QDateTimeToDateTime(iSlot),
                                  iTargetDuration, iProgress);
}

Ref<IPlaylist> TDBPlaylistGenerator::GenerateSinglePlaylist(const QString& iTemplateID, const QString& iMusicTemplateID,
                                                            const QString& iTransitionTemplateID, TDateTime iSlot,
                                                            double iTargetDuration, IProgressIndicator* iPI)
{
    // The slot and the music template are members because the item generation further down reads
    // them from the run instead of receiving them. They, the music blocks and the sub-playlist
    // cache must be reset before generation starts, or the hour would work with the previous
    // hour's state.
    fCurrentSlot = iSlot;
    fCurrentMusicTemplateID = iMusicTemplateID;
    fBlocks->StartHour(iSlot, iMusicTemplateID);
    fSubPlaylistCache.clear();
    return GenerateFromTemplate(iTemplateID, iTransitionTemplateID, iPI, iTargetDuration);
}

Ref<IPlaylist> TDBPlaylistGenerator::GenerateFromTemplate(const QString& iTemplateID, const QString& iTransitionTemplateID,
                                                          IProgressIndicator* iPI, double iDuration)
{
    if (iTemplateID.isEmpty())
        throw Exception(u"Template ID was not specified"_s);
    // The set holds the templates now being built, not those already done. If A includes B and B
    // includes A, the second A raises here; A may include B twice in a row, because B is taken out
    // after its first use.
    if (fHourTemplatesInUse.contains(iTemplateID))
        throw Exception(u"Recursion detected during include"_s);
    fHourTemplatesInUse.insert(iTemplateID);
    Ref<IPlaylist> result;
    try {
        result = GenerateHourPlaylist(iTemplateID, iTransitionTemplateID, iPI, iDuration);
    } catch (...) {
        // Without this removal, a failed hour would leave its template marked, and each later hour
        // using it would be refused as a recursion.
        fHourTemplatesInUse.remove(iTemplateID);
        throw;
    }
    fHourTemplatesInUse.remove(iTemplateID);
    return result;
}

Ref<IPlaylist> TDBPlaylistGenerator::GenerateHourPlaylist(const QString& iTemplateID, const QString& iTransitionTemplateID,
                                                          IProgressIndicator* iPI, double)
{
    Ref<IProgressIndicator> progress(iPI);
    EnsureProgressIndicator(progress);

    Ref<TDBPlaylistGeneratorPlaylist> hour = Create<TDBPlaylistGeneratorPlaylist>(fInstance);
    hour->SetBaseTime(fCurrentSlot);
    // This call's template: includes replace the run's current one while they run.
    Ref<IDBTemplate> hourTemplate = GetHourTemplate(iTemplateID);
    fCurrentTemplate = hourTemplate;

    Log(kRule);
    Log(kRule);
    Log(u"Generating playlist for %1, template %2"_s.arg(TSchedulerLog::SlotText(fCurrentSlot), hourTemplate->GetName()));
    Log({});
    const int templateCount = hourTemplate->GetCount();
    Ref<IProgressIndicatorAccess> steps = progress->StartProgressWithCount(templateCount, rmNormal);

    // Placement: every item in its place; fills leave a placeholder, replacements wait.
    std::vector<Ref<IDBTemplateItem>> replacements;
    for (int q = 0; q < templateCount; ++q) {
        Ref<IDBTemplateItem> item = hourTemplate->GetItem(q);
        Log(kRule);
        Log(u"Template position %1: %2"_s.arg(q + 1).arg(item->GetObjectClassDescription()));
        Log({});
        Ref<IProgressIndicator> step = steps->CreateProgressIndicator(item->GetSummary(), true, acAlways);
        Ref<TDBPlaylistGeneratorPlaylist> items;
        try {
            // Tested before the kinds are told apart, so a restricted fill leaves no placeholder
            // and a restricted replacement is never collected.
            if (!TWeekdayHourFilter::FromText(item->GetHourRestrictions()).IsAllowedAt(fCurrentSlot)) {
                Log(u"Item skipped due to weekday/hour restrictions"_s);
                continue;
            }
            const QString kind = item->GetObjectClassID();
            if (kind == u"RandomFill"_s || kind == u"MusicFill"_s) {
                // A fill can't be produced yet: its target may depend on the items that follow it,
                // which are not placed at this point.
                hour->Add(Create<THandleLaterPlaylistItem>(fInstance, item.get()).get());
                continue;
            }
            // Collected for later because the title may belong to an item further down or to one a
            // fill produces. The fill test comes first, so a fill that also names a title is
            // handled as a fill.
            if (!item->GetReplaceTitle().isEmpty()) {
                replacements.push_back(item);
                continue;
            }
            GenerateTemplateItem(item.get(), step.get(), items, 0);
            Log({});
        } catch (...) {
            // The item's option only suppresses the error item. Anything the item had already put
            // into its list before failing is kept in both cases; the list is still null if the
            // failure came before it was made.
            if (!item->GetOptions().Contains(tioIgnoreErrors)) {
                if (!items)
                    items = Create<TDBPlaylistGeneratorPlaylist>(fInstance);
                AddItem(items.get(), CreateErrorItem(CurrentExceptionText()).get());
                WriteBugReport(fInstance, false);
            }
        }
        if (items && items->GetCount() > 0) {
            PostprocessSelection(items.get(), item.get());
            // The second argument takes the metadata along, and with it the reset-timing flag that
            // is read near the end of this method.
            hour->Append(items.get(), true);
        }
    }

    // Markers that hold the hour to its slot while the fills measure what is left of it.
    Ref<IPlaylistItem> startMarker, endMarker;
    if (hour->GetCount() > 0) {
        const TTiming first = hour->GetItem(0)->GetTiming();
        // A first item with hard or soft timing holds the start by itself. Otherwise a marker does
        // it: for a slot at 14:00 its fixed time is 14/24 of a day. An empty hour needs none, as
        // it has no fills either.
        if (first != timHard && first != timSoft) {
            startMarker = FactoryOf(fInstance)->CreateDummyPlaylistItem();
            startMarker->SetTiming(timHard);
            startMarker->SetFixTime(TimeOfDay(fCurrentSlot));
            hour->Insert(0, startMarker.get());
        }
    }

    // Fills, in place of their placeholders.
    for (int q = 0; q < hour->GetCount();) {
        Ref<IHandleLaterPlaylistItem> later = QueryRef<IHandleLaterPlaylistItem>(hour->GetItem(q));
        if (!later) {
            ++q;
            continue;
        }
        Ref<IDBTemplateItem> fill = later->GetTemplateItem();
        Ref<IProgressIndicator> step = steps->CreateProgressIndicator(fill->GetSummary(), true, acAlways);
        // A fill at the very end has no follower to measure against, so a marker at the next full
        // hour becomes one: for a slot at 14:00, 14/24 + 1/24 = 15/24, which is 15:00.
        if (q == hour->GetCount() - 1) {
            endMarker = FactoryOf(fInstance)->CreateDummyPlaylistItem();
            endMarker->SetTiming(timHard);
            endMarker->SetFixTime(TimeOfDay(fCurrentSlot) + 1.0 / 24.0);
            hour->Add(endMarker.get());
        }
        // Deleting comes before measuring: index q now names the follower, whose metadata gives
        // the gap left in front of it. An underrun of 600 seconds with 30 extra makes a target of
        // 630. The end marker guarantees that there is an item at q.
        hour->Delete(q);
        const double duration = fill->GetInfinite()
            ? hour->GetMetadata(q)->GetCalculatedDuration(cdtUnderrun) + fill->GetExtraDuration()
            : fill->GetDuration();
        Ref<TDBPlaylistGeneratorPlaylist> items;
        try {
            GenerateTemplateItem(fill.get(), step.get(), items, duration);
        } catch (...) {
            if (!items)
                items = Create<TDBPlaylistGeneratorPlaylist>(fInstance);
            AddItem(items.get(), CreateErrorItem(CurrentExceptionText()).get());
            WriteBugReport(fInstance, false);
        }
        PostprocessSelection(items.get(), fill.get());
        // The index stays where it is, so the loop walks over the new items next, and a later fill
        // is measured with these already in place.
        hour->InsertList(q, items.get(), true);
    }
    // Removed by object, because the fills have shifted the positions. This has to happen before
    // the later steps, which would otherwise treat the markers as part of the hour.
    if (startMarker)
        hour->Remove(startMarker.get());
    if (endMarker)
        hour->Remove(endMarker.get());

    // Replacements: each item whose title one names gives way to what it produces.
    for (int q = 0; q < hour->GetCount() && !replacements.empty();) {
        const QString title = hour->GetItem(q)->GetTitle();
        Ref<IDBTemplateItem> replacement;
        // If several replacements name the same title, the first in template order wins. None is
        // used up, so one replacement serves every item with its title.
        for (const Ref<IDBTemplateItem>& r : replacements)
            if (r->GetReplaceTitle() == title) {
                replacement = r;
                break;
            }
        if (!replacement) {
            ++q;
            continue;
        }
        Ref<IProgressIndicator> step = steps->CreateProgressIndicator(replacement->GetSummary(), true, acAlways);
        Ref<TDBPlaylistGeneratorPlaylist> items;
        // Not caught here, so a failure ends the hour. The item is deleted only after its
        // substitutes have been produced.
        GenerateTemplateItem(replacement.get(), step.get(), items, 0);
        PostprocessSelection(items.get(), replacement.get());
        hour->Delete(q);
        const int count = items->GetCount();
        hour->InsertList(q, items.get(), true);
        // Jumps over what was just inserted. If a replacement for "News" produces three items at
        // position 5, the search goes on at 8; looking at them again would replace an item titled
        // "News" without end.
        q += count;
    }

    // Follows the fills and replacements so that the rules see the final neighbours, and precedes
    // AutoMix so that the inserted items are mixed as well.
    if (!iTransitionTemplateID.isEmpty()) {
        Ref<IProgressIndicator> step = steps->CreateProgressIndicator(TranslateText("Add transitions"), true, acAlways);
        Ref<IDBTransitionTemplate> transitions = GetTransitionTemplate(iTransitionTemplateID);
        fBlocks->AddTransitions(hour.get(), transitions->GetRules().get(), step.get());
    }

    const TDBTemplateOptions options = hourTemplate->GetOptions();
    if (options.Contains(toAutoMix)) {
        Ref<IAutoMixRuleList> rules = fDBAccess->GetAutoMixRules(fStation);
        // The instance's rules are added behind the station's, as clones, so the instance's own
        // list is not the one handed over.
        if (auto* instance = dynamic_cast<TInstanceData*>(fInstance); instance && instance->GetAutoMixRules())
            if (Ref<IAutoMixRuleList> own = QueryRef<IAutoMixRuleList>(instance->GetAutoMixRules()->CloneList()))
                rules->Append(own.get(), true);
        hour->AutoMixWithRules(rules.get());
    }
    if (options.Contains(toAutoFloat))
        hour->BalanceFixTimes();

    // Must come after AutoMix and the balancing, which still work with the fixed timings, and
    // before the script, which sees the timings the hour will keep.
    for (int i = 0; i < hour->GetCount(); ++i)
        if (hour->GetSchedulerMetadata(i)->GetResetTiming())
            hour->GetItem(i)->SetTiming(timNormal);

    const QString script = hourTemplate->GetPostprocessingScript();
    if (!script.isEmpty())
        RunPostprocessingScript(script, hour.get());

    Ref<IPlaylist> result = FactoryOf(fInstance)->CreatePlaylist();
    // The caller gets a playlist from the factory rather than the work list with its scheduler
    // metadata. The script has to run before this, since it changes the work list.
    result->Assign(hour.get());
    return result;
}

void TDBPlaylistGenerator::RunPostprocessingScript(const QString& iScript, IPlaylist* iPlaylist)
{
    try {
        RunScriptFile(fInstance, iScript, iPlaylist);
    } catch (...) {
        // The hour stands without what the script would have changed; the station hears of it.
        const QString text = u"Post-processing script %1 failed: %2"_s.arg(iScript, CurrentExceptionText());
        Log(u"Error: "_s + text);
        if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
            log->Log(lcError, text);
    }
}
