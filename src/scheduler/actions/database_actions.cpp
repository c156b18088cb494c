#include "scheduler/actions/database_actions.h"

#include "app/factory/factory.h"
#include "app/instance/database_intf.h"
#include "app/instance/instance.h"
#include "audio/containers/ad_container_playlist_item.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/debug_output.h"  // WriteBugReport
#include "classes/system/exception.h"
#include "classes/texts/time_text.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "db/types/playlist_version_info.h"
#include "dbclient/access/base_db_connection.h"
#include "dbclient/access/db_access.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlist/playlist/playlist_timing.h"  // TLocalTimeline
#include "playout/control/playback_control.h"
#include "scheduler/actions/action_texts.h"
#include "scheduler/actions/generate_playlists_action.h"
#include "scheduler/advertising/ad_playlist_tools.h"
#include "tools/itemops/item_tools.h"  // RunScriptFile

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace DatabaseAction;
using namespace SendalonTypes;
using ActionTexts::FormatMessage;
using ActionTexts::IsSkippedLocalHour;

namespace {

constexpr TDateTime kOneHour = 1.0 / 24.0;

void Log(IInstanceData* iInstance, TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
        log->Log(iCategory, iText);
}

// The slot as the items' "$PLAYLISTSLOT" attribute and ContainsSlot write it.
QString SlotText(TDateTime iSlot) { return DateTimeToISOString(false, false, iSlot); }

// "Play": fade to the next item while a player of the playlist plays, else start automation.
void Play(IPlaybackControl& iControl, bool iWasPlaying)
{
    if (iWasPlaying)
        iControl.AutomationNext();
    else
        iControl.AutomationPlay();
}

// The advertising containers of iHour whose content is empty go; everything else stays.
void RemoveEmptyAdvertising(IPlaylist& iHour)
{
    TUpdateScope update(iHour);
    int i = 0;
    while (i < iHour.GetCount()) {
        Ref<IPlaylistItem> item = iHour.GetItem(i);
        auto plain = QueryRef<IAdContainerPlaylistItem>(item);
        auto region = QueryRef<IAdRegionContainerPlaylistItem>(item);
        const bool empty = (plain && plain->IsContentEmpty()) || (region && region->IsContentEmpty());
        if (!empty || !iHour.Delete(i))
            ++i;
    }
}

// Marks the items of a fetched hour with the slot they came from, so the playback control can
// tell its hours apart; an item that names its slot already keeps it.
void MarkSlot(IPlaylist& iHour, TDateTime iSlot)
{
    const QString slot = SlotText(iSlot);
    for (int i = 0; i < iHour.GetCount(); ++i) {
        Ref<IStrings> attributes = iHour.GetItem(i)->GetAttributes();
        if (attributes->GetValue(u"$PLAYLISTSLOT"_s).isEmpty())
            attributes->SetValue(u"$PLAYLISTSLOT"_s, slot);
    }
}

// The items of iResult before the one that should be on air at iNow become skipped: the first
// normal item with a real start time later than iNow follows the one on air.
//
// Start times and iNow are wall-clock times, and the night the clocks go back they are not in
// order: the hour from 02:00 comes twice, and an hour timed from 02:00 runs on into the second
// 02:00. Compared as they are, no item of that night would start later than 02:40, and nothing
// would be skipped. So the times are compared on the continuous timeline the timing pass adds
// durations on: each start time at its occurrence in the order of the list (never before the
// start of the item before it), iNow at the first pass of the clock, as the timing pass takes a
// base time of 02:00.
void SkipToTime(IPlaylist& iResult, TDateTime iNow)
{
    TUpdateScope update(iResult);
    iResult.UpdateBacktiming();
    TLocalTimeline timeline;
    const TDateTime now = timeline.ToContinuous(iNow);
    TDateTime previous = -1;
    int next = -1;
    for (int i = 0; i < iResult.GetCount(); ++i) {
        Ref<IPlaylistItemMetadata> metadata = iResult.GetMetadata(i);
        TDateTime start = timeline.ToContinuous(metadata->GetStartTime(sttCalculated), previous);
        if (previous >= 0 && start < previous)
            start = timeline.ToContinuous(metadata->GetStartTime(sttCalculated), previous + 1);
        previous = start;
        const TPlaylistItemStatusFlags flags = metadata->GetStatusFlags();
        if (metadata->GetState() == pisNormal && !flags.Contains(pisfOverflow) && flags.Contains(pisfRealtime) && start > now) {
            next = i;
            break;
        }
    }
    for (int i = 0; i + 1 < next; ++i)
        iResult.GetMetadata(i)->SetState(pisSkipped);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseDatabaseAction

void TBaseDatabaseAction::DeclareClass(TClassDecl& c)
{
    c.Category("Database").Add(PersistentFields<TBaseDatabaseAction>());
}

void TBaseDatabaseAction::DeclareFields(TFieldDecl<TBaseDatabaseAction>& f)
{
    f.String(&TBaseDatabaseAction::fDatabaseID, "DatabaseID", "");
    f.Integer(&TBaseDatabaseAction::fSubPlaylist, "SubPlaylist", 0);
}

TBaseDatabaseAction::~TBaseDatabaseAction() = default;

QString TBaseDatabaseAction::GetDatabaseID() { return ReadField(fDatabaseID); }
void TBaseDatabaseAction::SetDatabaseID(const QString& iValue) { WriteFieldDefault(fDatabaseID, iValue); }
std::int32_t TBaseDatabaseAction::GetSubPlaylist() { return ReadField(fSubPlaylist); }
void TBaseDatabaseAction::SetSubPlaylist(std::int32_t iValue) { WriteFieldDefault(fSubPlaylist, iValue); }

Ref<IDatabase> TBaseDatabaseAction::GetDatabase()
{
    const QString id = GetDatabaseID();
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    auto* list = instance ? dynamic_cast<IDatabaseList*>(instance->GetDatabases()) : nullptr;
    if (list) {
        TReadScope read(*list);
        if (!id.isEmpty()) {
            if (Ref<IDatabase> database = list->FindByUniqueID(id))
                return database;
        } else {
            for (int i = 0; i < list->GetCount(); ++i)
                if (Ref<IDatabase> database = list->GetDatabase(i); database && database->GetEnabled())
                    return database;
        }
    }
    if (!id.isEmpty())
        throw Exception(FormatPercentS(TranslateText("Unknown database: %s"), {id}));
    throw Exception(TranslateText("No active database connection found."));
}

// ---------------------------------------------------------------------------------------------
// TBaseDatabasePlaylistAction

void TBaseDatabasePlaylistAction::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TBaseDatabasePlaylistAction>()); }

void TBaseDatabasePlaylistAction::DeclareFields(TFieldDecl<TBaseDatabasePlaylistAction>& f)
{
    f.Integer(&TBaseDatabasePlaylistAction::fHours, "Hours", 1);
    f.EnumSet(&TBaseDatabasePlaylistAction::fPlaylistOptions, "PlaylistOptions", "PlaylistOption", "");
    f.String(&TBaseDatabasePlaylistAction::fPostprocessingScript, "PostprocessingScript", "");
}

TBaseDatabasePlaylistAction::~TBaseDatabasePlaylistAction() = default;

TPlaylistActionOptions TBaseDatabasePlaylistAction::GetPlaylistOptions() { return ReadField(fPlaylistOptions); }
void TBaseDatabasePlaylistAction::SetPlaylistOptions(const TPlaylistActionOptions& iValue)
{
    WriteFieldDefault(fPlaylistOptions, iValue);
}
std::int32_t TBaseDatabasePlaylistAction::GetHours() { return ReadField(fHours); }
void TBaseDatabasePlaylistAction::SetHours(std::int32_t iValue) { WriteFieldDefault(fHours, iValue); }
QString TBaseDatabasePlaylistAction::GetPostprocessingScript() { return ReadField(fPostprocessingScript); }
void TBaseDatabasePlaylistAction::SetPostprocessingScript(const QString& iValue)
{
    WriteFieldDefault(fPostprocessingScript, iValue);
}

Ref<IPlaylist> TBaseDatabasePlaylistAction::FetchHour(TDateTime iSlot, IDatabase& iDatabase, TDBAccess* iAccess,
                                                      QString& oVersion)
{
    const TPlaylistActionOptions options = GetPlaylistOptions();
    const int subPlaylist = GetSubPlaylist();
    IInstanceData* instance = Instance();
    const QDateTime slot = DateTimeToQDateTime(iSlot);

    auto* connection = dynamic_cast<TBaseDBConnection*>(&iDatabase);
    Ref<IPlaylist> hour;
    Ref<IPlaylistVersionInfo> version;
    if (connection && iAccess)
        hour = iAccess->GetPlaylist(slot, connection->GetDefaultStation(), subPlaylist, version);
    else
        hour = iDatabase.GetPlaylist(slot, subPlaylist);

    if (options.Contains(paoUpdateAdvertising)) {
        try {
            int inspected = 0, changed = 0;
            QStringList messages;
            UpdateAdvertisingInPlaylist(instance, hour.get(), inspected, changed, messages, nullptr);
            for (const QString& message : messages)
                Log(instance, lcError, message);
            Log(instance, lcInfo,
                FormatMessage("Advertising containers inspected: %d, changed: %d",
                              {QString::number(inspected), QString::number(changed)}));
            if (options.Contains(paoUpdateAdvertisingSave) && changed > 0) {
                try {
                    if (!connection || !iAccess)
                        throw Exception(TranslateText("Invalid database type"));
                    // The stored stamp comes back into the fetched one: the playback control is
                    // told the version it now holds, so the next sync does not fetch it again.
                    // Not forced: an edit of the hour saved since the fetch is a conflict that
                    // fails this save, never overwritten by the refreshed block.
                    iAccess->SavePlaylistEx(connection->GetDefaultStation(), slot, subPlaylist, hour.get(),
                                            version.get(), false);
                } catch (...) {
                    Log(instance, lcWarning,
                        FormatPercentS(TranslateText("Error saving playlist: %s"), {CurrentExceptionText()}));
                    WriteBugReport(instance, false);
                }
            }
        } catch (...) {
            Log(instance, lcWarning, FormatPercentS(TranslateText("Error updating advertising: %s"), {CurrentExceptionText()}));
            WriteBugReport(instance, false);
        }
    }
    oVersion = version ? version->GetVersion() : QString();

    if (options.Contains(paoRemoveEmptyAdvertising))
        RemoveEmptyAdvertising(*hour);

    if (options.Contains(paoFixedTime) && hour->GetCount() > 0) {
        TUpdateScope update(*hour);
        if (options.Contains(paoFixedTimeDummy)) {
            Ref<IDummyPlaylistItem> dummy = FactoryOf(instance)->CreateDummyPlaylistItem();
            dummy->SetTitle(instance->GetConfig()->ReadString(u"Sendalon"_s, u"Options"_s, u"FixTimeDummyTitle"_s,
                                                              TranslateText("Top of the hour")));
            // The stored hour does not hold the dummy: the playback control's sync keeps it and
            // merges later edits of the hour after it instead of looking for it in them.
            dummy->GetAttributes()->SetValue(u"$PLAYLISTSLOTADDED"_s, u"1"_s);
            hour->Insert(0, dummy.get());
        }
        Ref<IPlaylistItem> first = hour->GetItem(0);
        first->SetTiming(options.Contains(paoSoftFixedTime) ? timSoft : timHard);
        first->SetFixTime(iSlot - std::floor(iSlot));
    }

    if (const QString script = GetPostprocessingScript(); !script.isEmpty()) {
        try {
            RunScriptFile(instance, script, hour.get());
        } catch (...) {
            Log(instance, lcError, CurrentExceptionText());
            if (options.Contains(paoErrorIfPostprocessingFails))
                throw;
        }
    }

    if (options.Contains(paoSystemLogWarnings)) {
        if (const int errors = hour->GetErrorCount(); errors > 0)
            Log(instance, lcWarning, FormatMessage("Playlist has %d errors", {QString::number(errors)}));
        if (const int underruns = hour->GetUnderrunCount(); underruns > 0)
            Log(instance, lcWarning, FormatMessage("Playlist has %d underruns", {QString::number(underruns)}));
    }
    MarkSlot(*hour, iSlot);
    return hour;
}

void TBaseDatabasePlaylistAction::LoadPlaylists(int iDefaultPlaylist, int iTimeOffset,
                                                TDatabasePlaylistDelivery iDelivery)
{
    using enum TDatabasePlaylistDelivery;
    IInstanceData* instance = Instance();
    const TPlaylistActionOptions options = GetPlaylistOptions();
    const int hours = GetHours();
    const double offset = double(iTimeOffset) + double(GetTimeOffset());
    TDateTime first = TruncToHour(instance->FakeNow() + offset / SECONDS_PER_DAY);
    if (options.Contains(paoNextPlaylist))
        first += kOneHour;

    Ref<IPlaybackControl> control = GetPlaybackControl(iDefaultPlaylist);
    Ref<IPlaylist> result = FactoryOf(instance)->CreatePlaylist();
    // One database and one access (one connection of its backend) serve all the hours of a run.
    Ref<IDatabase> database = GetDatabase();
    Ref<TDBAccess> access;
    if (auto* connection = dynamic_cast<TBaseDBConnection*>(database.get()))
        access = connection->CreateAccess(true);
    // The versions are told to the control only with the delivery: a run that fails on a later
    // hour delivers nothing, and the control must not believe it holds what it never got.
    std::vector<std::pair<TDateTime, QString>> versions;
    std::optional<TDateTime> firstLoaded;
    TDateTime slot = first;
    for (int n = 0; n < hours; ++n) {
        // The hour the clocks skip when daylight saving time begins has no playlist of its own
        // and is not counted. One day holds at most one such hour; the bound keeps a clock
        // library that calls every time invalid from looping.
        for (int guard = 0; guard < 24 && IsSkippedLocalHour(slot); ++guard)
            slot += kOneHour;
        slot = RoundToHour(slot);
        if (options.Contains(paoSkipExistingHours) && control->ContainsSlot(slot)) {
            Log(instance, lcInfo,
                FormatPercentS(TranslateText("Playlist for %s is already loaded, skipping"),
                               {FormatDateTimeEx(u"ddddd t"_s, true, slot)}));
            slot += kOneHour;
            continue;
        }
        QString version;
        Ref<IPlaylist> hour = FetchHour(slot, *database, access.get(), version);
        versions.emplace_back(slot, version);
        if (!firstLoaded)
            firstLoaded = slot;
        result->Append(hour.get(), true);
        slot += kOneHour;
    }
    if (!firstLoaded) {
        Log(instance, lcInfo, TranslateText("No playlists were loaded"));
        return;
    }
    if (options.Contains(paoErrorIfEmpty) && result->GetCount() == 0)
        throw Exception(TranslateText("The retrieved database playlist is empty."));
    if (options.Contains(paoSkipToCurrentTime)) {
        // Timed from the first hour actually fetched: hours before it were skipped as loaded
        // already, or do not exist on the clock.
        result->SetBaseTime(*firstLoaded);
        SkipToTime(*result, instance->FakeNow());
    }

    TUpdateScope update(*control);
    const bool wasPlaying = control->IsPlaying();
    switch (iDelivery) {
    case Replace:
    case ReplaceAndPlay:
        control->Assign(result.get());
        break;
    case Insert:
    case InsertAndPlay:
        control->InsertList(std::max(0, control->GetNextIndex()), result.get(), true);
        break;
    case Append:
        control->Append(result.get(), true);
        break;
    }
    for (const auto& [versionSlot, version] : versions)
        control->SetLastKnownDatabasePlaylistVersion(versionSlot, version);
    if (iDelivery == ReplaceAndPlay || iDelivery == InsertAndPlay)
        Play(*control, wasPlaying);
}

#define SENDALON_DATABASE_PLAYLIST_ACTION_BODY(NAME, CLASSID, DESCRIPTION, DELIVERY)                                   \
    void NAME::DeclareClass(TClassDecl& c) { c.ID(CLASSID).Description(DESCRIPTION); }                                 \
    NAME::~NAME() = default;                                                                                           \
    void NAME::DoExecute(int iDefaultPlaylist, int iTimeOffset)                                                        \
    {                                                                                                                  \
        LoadPlaylists(iDefaultPlaylist, iTimeOffset, TDatabasePlaylistDelivery::DELIVERY);                             \
    }
SENDALON_DATABASE_PLAYLIST_ACTION_BODY(TDatabaseLoadPlaylistAction, "DatabaseLoadPlaylist", "Load database playlist",
                                       Replace)
SENDALON_DATABASE_PLAYLIST_ACTION_BODY(TDatabaseLoadAndPlayPlaylistAction, "DatabaseLoadAndPlayPlaylist",
                                       "Load and play database playlist", ReplaceAndPlay)
SENDALON_DATABASE_PLAYLIST_ACTION_BODY(TDatabaseInsertPlaylistAction, "DatabaseInsertPlaylist",
                                       "Insert database playlist", Insert)
SENDALON_DATABASE_PLAYLIST_ACTION_BODY(TDatabaseInsertAndPlayPlaylistAction, "DatabaseInsertAndPlayPlaylist",
                                       "Insert and play database playlist", InsertAndPlay)
#undef SENDALON_DATABASE_PLAYLIST_ACTION_BODY

TDatabaseLoadPlaylistAction::TDatabaseLoadPlaylistAction(IInstanceData* iInstance)
    : TBaseDatabasePlaylistAction(iInstance) { }
TDatabaseLoadAndPlayPlaylistAction::TDatabaseLoadAndPlayPlaylistAction(IInstanceData* iInstance)
    : TBaseDatabasePlaylistAction(iInstance) { }
TDatabaseInsertPlaylistAction::TDatabaseInsertPlaylistAction(IInstanceData* iInstance)
    : TBaseDatabasePlaylistAction(iInstance) { }
TDatabaseInsertAndPlayPlaylistAction::TDatabaseInsertAndPlayPlaylistAction(IInstanceData* iInstance)
    : TBaseDatabasePlaylistAction(iInstance) { }
void TDatabaseAppendPlaylistAction::DeclareClass(TClassDecl& c)
{
    c.ID("DatabaseAppendPlaylist").Description("Append database playlist");
}

TDatabaseAppendPlaylistAction::TDatabaseAppendPlaylistAction(IInstanceData* iInstance)
    : TBaseDatabasePlaylistAction(iInstance) { }

TDatabaseAppendPlaylistAction::~TDatabaseAppendPlaylistAction() = default;

void TDatabaseAppendPlaylistAction::DoExecute(int iDefaultPlaylist, int iTimeOffset)
{
    LoadPlaylists(iDefaultPlaylist, iTimeOffset, TDatabasePlaylistDelivery::Append);
}

void TDatabaseAppendPlaylistAction::AfterConstruction()
{
    // The fields get their declared defaults here; the option joins them afterwards.
    TBaseDatabasePlaylistAction::AfterConstruction();
    SetPlaylistOptions(GetPlaylistOptions().Include(paoNextPlaylist));
}

// ---------------------------------------------------------------------------------------------
// TDatabaseSyncAction

void TDatabaseSyncAction::DeclareClass(TClassDecl& c)
{
    c.ID("DatabaseSync").Description("Update playlist from database");
}

TDatabaseSyncAction::~TDatabaseSyncAction() = default;

void TDatabaseSyncAction::DoExecute(int iDefaultPlaylist, int)
{
    Ref<IPlaybackControl> control = GetPlaybackControl(iDefaultPlaylist);
    Ref<IDatabase> database = GetDatabase();
    // The loaded items name their hour only: the hours are followed in the action's
    // sub-playlist, the one the loading actions of the same station fetch with theirs.
    control->SyncDatabasePlaylists(database.get(), GetSubPlaylist());
}

// ---------------------------------------------------------------------------------------------

void RegisterDatabaseActionClasses(IFactory* iFactory)
{
    for (const TClassInfo* info :
         {&TDatabaseLoadPlaylistAction::ClassInfo(), &TDatabaseLoadAndPlayPlaylistAction::ClassInfo(),
          &TDatabaseInsertPlaylistAction::ClassInfo(), &TDatabaseInsertAndPlayPlaylistAction::ClassInfo(),
          &TDatabaseAppendPlaylistAction::ClassInfo(), &TDatabaseSyncAction::ClassInfo()})
        iFactory->RegisterClass(IID_IAction, CreateAdapter(*info).get(), 0);
    RegisterGeneratePlaylistsActionClass(iFactory);
}
