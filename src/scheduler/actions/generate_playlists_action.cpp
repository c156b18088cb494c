/*
 * Fills hours of a database sub-playlist with generated playlists and stores them back, without
 * touching a playlist of the playout. A run loads the template names and assignment tables first,
 * fixes the range from the station's clock, and moves the start past hours that already have
 * items. Only then does it build the generator, which takes that start and serves the whole run.
 * Each remaining hour is looked up in the assignment tables, generated, saved and counted for the
 * closing warning. One database access is shared by the lookups, the generator and the saves.
 */
#include "scheduler/actions/generate_playlists_action.h"

#include "scheduler/actions/action_texts.h"

#include "app/instance/database_intf.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/system/exception.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "db/types/playlist_version_info.h"
#include "dbclient/access/base_db_connection.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_tools.h"  // LoadSeasonConfigs
#include "dbclient/templates/template_assignment.h"
#include "playlist/playlist/playlist_intf.h"
#include "scheduler/generator/playlist_generator.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <array>
#include <map>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

using ActionTexts::FormatMessage;
using ActionTexts::IsSkippedLocalHour;

constexpr TDateTime kGenerateHour = 1.0 / 24.0;

// The slot rounded to its hour, moved past an hour the clocks skip.
TDateTime ExistingHour(TDateTime iSlot)
{
    // Adding 1/24 of a day is inexact in binary, so a slot reached by repeated additions can lie
    // slightly off the hour. The loops below pass each slot through here, and the rounding takes
    // that drift out before the slot serves as a key.
    TDateTime slot = RoundToHour(iSlot);
    // Where the clocks jump from 02:00 to 03:00, a slot of 02:00 becomes 03:00 and the loop ends.
    // The guard bounds the search to 24 steps, after which the slot is returned as it stands.
    for (int guard = 0; guard < 24 && IsSkippedLocalHour(slot); ++guard)
        slot = RoundToHour(slot + kGenerateHour);
    return slot;
}

// The template kinds as the template routes name them.
constexpr std::array<const char*, 3> kTemplateKinds = {"hour", "music", "transitions"};

// The week reference "yyyy-mm-dd"; 2017-01-02 for anything else.
QDate WeekReference(const QString& iValue)
{
    static const QRegularExpression pattern(u"^(\\d\\d\\d\\d)-(\\d\\d)-(\\d\\d)$"_s);
    const QRegularExpressionMatch match = pattern.match(iValue);
    if (match.hasMatch()) {
        const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        // The pattern checks only the shape: "2023-02-30" matches but is no calendar day, so it
        // ends at the default like any other unusable text.
        if (date.isValid())
            return date;
    }
    return QDate(2017, 1, 2);
}

// The hour as the assignment tables read it: its date and hour as they stand, whatever the zone.
QDateTime AssignmentTime(TDateTime iSlot)
{
    TDateTimeParts parts;
    TryDecodeDateTime(iSlot, parts);
    // In UTC every date and hour exists exactly once, so Qt can't shift the value at a clock
    // change as it might with local time. The minutes are dropped: 14:35 is looked up as 14:00.
    return QDateTime(QDate(parts.Year, parts.Month, parts.Day), QTime(parts.Hour, 0), Qt::UTC);
}

}  // namespace

TBaseDBAction::~TBaseDBAction() = default;

void TDBGeneratePlaylistsAction::DeclareClass(TClassDecl& c)
{
    c.ID("DatabaseGeneratePlaylists").Description("Generate playlists").Add(PersistentFields<TDBGeneratePlaylistsAction>());
}

void TDBGeneratePlaylistsAction::DeclareFields(TFieldDecl<TDBGeneratePlaylistsAction>& f)
{
    f.Integer(&TDBGeneratePlaylistsAction::fHours, "Hours", 1);
    f.Boolean(&TDBGeneratePlaylistsAction::fIncludeCurrent, "IncludeCurrent", false);
    f.Boolean(&TDBGeneratePlaylistsAction::fOverwrite, "Overwrite", false);
    f.Boolean(&TDBGeneratePlaylistsAction::fOverwriteErrors, "OverwriteErrors", false);
    f.Boolean(&TDBGeneratePlaylistsAction::fDebugLog, "DebugLog", false);
}

TDBGeneratePlaylistsAction::~TDBGeneratePlaylistsAction() = default;

std::int32_t TDBGeneratePlaylistsAction::GetHours() { return ReadField(fHours); }
void TDBGeneratePlaylistsAction::SetHours(std::int32_t iValue) { WriteFieldDefault(fHours, iValue); }
bool TDBGeneratePlaylistsAction::GetIncludeCurrent() { return ReadField(fIncludeCurrent); }
void TDBGeneratePlaylistsAction::SetIncludeCurrent(bool iValue) { WriteFieldDefault(fIncludeCurrent, iValue); }
bool TDBGeneratePlaylistsAction::GetOverwrite() { return ReadField(fOverwrite); }
void TDBGeneratePlaylistsAction::SetOverwrite(bool iValue) { WriteFieldDefault(fOverwrite, iValue); }
bool TDBGeneratePlaylistsAction::GetOverwriteErrors() { return ReadField(fOverwriteErrors); }
void TDBGeneratePlaylistsAction::SetOverwriteErrors(bool iValue) { WriteFieldDefault(fOverwriteErrors, iValue); }
bool TDBGeneratePlaylistsAction::GetDebugLog() { return ReadField(fDebugLog); }
void TDBGeneratePlaylistsAction::SetDebugLog(bool iValue) { WriteFieldDefault(fDebugLog, iValue); }

// The default playlist is ignored because the result goes to the database. The time offset is in
// seconds and is added to the action's own.
void TDBGeneratePlaylistsAction::DoExecute(int, int iTimeOffset)
{
    int hours = GetHours();
    // Zero hours ends the run before the database is even looked up. A negative count gets
    // further, but the scan below finds nothing to do and the later check on the remaining hours
    // ends the run before anything is generated.
    if (hours == 0)
        return;
    IInstanceData* instance = Instance();
    ISystemLog* log = instance->GetSystemLog();
    const auto info = [&](const QString& iText) {
        if (log)
            log->Log(lcInfo, iText);
    };
    const auto warning = [&](const QString& iText) {
        if (log)
            log->Log(lcWarning, iText);
    };
    // Both settings are read once, so a run keeps to the same rule for all its hours even if the
    // action is edited meanwhile.
    const bool overwrite = GetOverwrite();
    const bool overwriteErrors = GetOverwriteErrors();

    Ref<IDatabase> database = GetDatabase();
    // The requests and saves below need a library connection; any other kind of database ends the
    // action here with an exception.
    auto* connection = dynamic_cast<TBaseDBConnection*>(database.get());
    if (!connection)
        throw Exception(TranslateText("Invalid database type"));
    Ref<TDBAccess> access = connection->CreateAccess(true);
    const QString caption = connection->GetCaption();

    Ref<IStrings> subPlaylists = connection->GetSubPlaylists();
    const int subCount = subPlaylists ? subPlaylists->GetCount() : 0;
    // Clamped to the existing sub-playlists: with three of them, 7 becomes 2 and -1 becomes 0.
    // With none, the inner minimum is at most -1 and the result is 0, which then fails the
    // comparison below and leaves the target duration at 3600.
    const int subPlaylist = std::max(0, std::min(GetSubPlaylist(), subCount - 1));
    const double targetDuration = subPlaylist < subCount ? double(subPlaylists->GetData(subPlaylist)) : 3600.0;

    // The names of the templates by ID, and the three assignment tables of the sub-playlist.
    std::array<std::map<QString, QString>, 3> names;
    std::array<std::unique_ptr<TAssignmentArray>, 3> tables;
    // The names serve only the log text; the tables decide which template an hour gets. Both are
    // indexed by the template kind, in the order hour, music, transitions, and the IDs picked per
    // hour below rely on the same order.
    for (std::size_t kind = 0; kind < kTemplateKinds.size(); ++kind) {
        const QString path = u"/templates/"_s + QLatin1String(kTemplateKinds[kind]);
        Ref<IPersistentArray> items
            = access->ProcessRequestForStation(u"GET"_s, path + u"/items"_s, connection->GetDefaultStation())->AsArray();
        for (int i = 0; i < items->GetCount(); ++i) {
            Ref<IPersistentObject> item = items->GetItem(i)->AsObject();
            names[kind][item->FindString(u"ID"_s, {})] = item->FindString(u"Name"_s, {});
        }
        tables[kind] = std::make_unique<TAssignmentArray>();
        Ref<IPersistentStorage> assignment = access->ProcessRequestForStation(
            u"GET"_s, path + u"/assignment/"_s + QString::number(subPlaylist), connection->GetDefaultStation());
        LoadTemplateAssignment(assignment->AsArray().get(), *tables[kind], log);
    }
    const QDate weekReference = WeekReference(access->GetConfigValue(u"WeekReference"_s, {}));

    const double offset = double(GetTimeOffset()) + double(iTimeOffset);
    // At 14:20 with a total offset of 3600 seconds this gives 15:20, cut to 15:00; without
    // IncludeCurrent the range then starts at 16:00.
    TDateTime start = TruncToHour(instance->FakeNow() + offset / SECONDS_PER_DAY);
    if (!GetIncludeCurrent())
        start += kGenerateHour;
    const QString logFileName = GetDebugLog()
                                    ? SchedulerLogFileName(instance, connection->GetDatabaseID(), connection->GetDefaultStation())
                                    : QString();

    // A stored playlist of the hour with at least one item, else null.
    const auto stored = [&](TDateTime iSlot) -> Ref<IPlaylist> {
        Ref<IPlaylistVersionInfo> version;
        Ref<IPlaylist> playlist
            = access->GetPlaylist(DateTimeToQDateTime(iSlot), connection->GetDefaultStation(), subPlaylist, version);
        // A stored playlist without items counts as missing, so such an hour ends the scan below
        // and is generated like one that was never stored.
        return playlist && playlist->GetCount() > 0 ? playlist : Ref<IPlaylist>();
    };

    // The hours already scheduled at the start of the range, without a gap.
    int leading = 0;
    if (!overwrite) {
        TDateTime slot = start;
        for (int i = 0; i < hours; ++i) {
            slot = ExistingHour(slot);
            // The scan stops at the first gap; stored hours behind it are dealt with one by one in
            // the main loop.
            if (!stored(slot))
                break;
            ++leading;
            slot += kGenerateHour;
        }
    }
    info(FormatMessage("%s: Initializing Scheduler", {caption}));
    if (leading > 0) {
        info(FormatMessage("%s: %d hours are already scheduled, advancing...", {caption, QString::number(leading)}));
        // The end of the range stays where it was: of four hours with the first two stored, two
        // remain and the start moves on. If all were stored, nothing remains and the run ends
        // before a generator is built.
        hours -= leading;
        TDateTime slot = start;
        // Repeats the steps of the scan instead of adding the count at once, so a skipped hour is
        // passed in the same way. From 01:00 with 02:00 skipped, two stored hours are 01:00 and
        // 03:00, and the next slot is 04:00; plain addition would give 03:00 again.
        for (int i = 0; i < leading; ++i)
            slot = ExistingHour(slot) + kGenerateHour;
        start = TruncToHour(slot);
    }
    if (hours <= 0)
        return;

    const TDBSeasonConfigArray seasons
        = LoadSeasonConfigs(access->GetAllStationConfigValues(connection->GetDefaultStation()).get());
    TDBPlaylistGenerator generator(instance, access.get(), connection->GetDefaultStation(), start, seasons, logFileName);

    int problemPlaylists = 0, totalErrors = 0, totalUnderruns = 0;
    TDateTime slot = start;
    // An hour that is left alone still uses up one of the requested hours; the range isn't
    // extended to make up for it.
    for (int i = 0; i < hours; ++i, slot += kGenerateHour) {
        slot = ExistingHour(slot);
        const QString slotText = FormatDateTimeEx(u"ddddd t"_s, true, slot);
        // Needed despite the scan above, for stored hours behind a gap. With 10:00 and 12:00
        // stored and four hours from 10:00, the scan passes 10:00, this loop generates 11:00,
        // finds 12:00 here and goes on to 13:00.
        if (!overwrite)
            if (Ref<IPlaylist> existing = stored(slot)) {
                // The error check runs only when OverwriteErrors is set; otherwise the stored
                // playlist is kept without being examined.
                if (!overwriteErrors || existing->ErrorCheck(nullptr, nullptr) == 0) {
                    info(FormatMessage("%s: Playlist for %s already exists, skipping", {caption, slotText}));
                    continue;
                }
                info(FormatMessage("%s: Playlist for %s already exists, but has errors, re-generating", {caption, slotText}));
            }
        const QDateTime when = AssignmentTime(slot);
        std::array<QString, 3> ids;
        for (std::size_t kind = 0; kind < ids.size(); ++kind)
            ids[kind] = GetAssignedTemplate(*tables[kind], seasons, false, weekReference, when);
        // Only the hour template is required. An empty music or transition template ID is passed
        // on to the generator as it is.
        if (ids[0].isEmpty()) {
            info(FormatMessage("%s: No hour template set for %s, skipping", {caption, slotText}));
            continue;
        }
        const auto nameOf = [&](std::size_t iKind) {
            // Searched with find because indexing the map would add an entry for an unknown ID;
            // such an ID gives an empty name in the log and doesn't stop the generation.
            const auto found = names[iKind].find(ids[iKind]);
            return found == names[iKind].end() ? QString() : found->second;
        };
        info(FormatMessage("%s: Generating playlist for %s with hour template \"%s\", music template \"%s\", transition "
                        "template \"%s\"",
                        {caption, slotText, nameOf(0), nameOf(1), nameOf(2)}));
        Ref<IPlaylist> playlist = generator.GenerateSinglePlaylist(ids[0], ids[1], ids[2], slot, targetDuration, nullptr);
        // Saved before the counts are looked at, so a playlist with errors or underruns is stored
        // too and only reported.
        access->SavePlaylist(connection->GetDefaultStation(), DateTimeToQDateTime(slot), subPlaylist, playlist.get());

        const int errors = playlist->GetErrorCount();
        const int underruns = playlist->GetUnderrunCount();
        if (errors > 0)
            warning(FormatMessage("Playlist has %d errors", {QString::number(errors)}));
        if (underruns > 0)
            warning(FormatMessage("Playlist has %d underruns", {QString::number(underruns)}));
        if (errors > 0 || underruns > 0) {
            // A playlist with both errors and underruns counts once. One with 2 errors and 1
            // underrun and another with 3 underruns give 2 playlists, 2 errors and 4 underruns in
            // the closing warning.
            ++problemPlaylists;
            totalErrors += errors;
            totalUnderruns += underruns;
        }
    }
    if (problemPlaylists > 0)
        warning(FormatMessage("%d generated playlists had errors or underruns (total errors: %d, total underruns: %d)",
                           {QString::number(problemPlaylists), QString::number(totalErrors),
                            QString::number(totalUnderruns)}));
}

void RegisterGeneratePlaylistsActionClass(IFactory* iFactory)
{
    iFactory->RegisterClass(IID_IAction, CreateAdapter(TDBGeneratePlaylistsAction::ClassInfo()).get(), 0);
}
