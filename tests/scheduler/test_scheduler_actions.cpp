// The database actions on the program's own playout, rendered offline, with a music library
// configured as a station configures it (SQLite, and PostgreSQL when the test services run): the
// hours of the station's clock loaded, inserted and appended from the library's stored hours, with
// fixed times and their dummy, skipped to the current time, skipped when already loaded, played;
// what they say when the database, the hour or the script is wrong; both daylight-saving nights
// in Europe/Berlin; the refreshed advertising of an hour saved with its version; the sync action
// pulling in edits of the hours of its sub-playlist. And the
// generate-playlists action on the program's start-up instance: its cases as a table of stored
// hours and log lines, problem hours with the summary, sub-playlists, the log file and both
// daylight-saving nights. Actions are read from their stored form as a station's action lists hold
// them.
#include "../app/startup_instance.h"
#include "../db/db_backend_support.h"
#include "../db/db_test_support.h"
#include "../playout/playout_test_wav.h"
#include "../playout/program_render_bed.h"
#include "recording_script_module.h"

#include "app/factory/factory.h"
#include "app/instance/database_intf.h"
#include "app/syslog/system_log.h"
#include "audio/containers/ad_container_playlist_item.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"
#include "classes/json/json_reader.h"
#include "classes/xml/sxml.h"
#include "db/types/playlist_version_info.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_connection.h"
#include "dbclient/templates/db_music_template.h"
#include "dbclient/templates/db_template.h"
#include "dbclient/templates/db_template_item.h"
#include "dbclient/templates/template_assignment.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/control/playback_control.h"
#include "scheduler/actions/database_actions.h"
#include "scheduler/actions/generate_playlists_action.h"
#include "scheduler/advertising/ad_scheduler.h"
#include "scheduler/generator/playlist_generator.h"
#include "tools/actions/action_list.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// The whole executable keeps the station's zone, set before any thread runs: the daylight-saving
// nights below are Europe/Berlin's, and every other date lies far from them.
const bool kBerlinTime = [] {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return true;
}();

constexpr const char* kIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n";

TDateTime At(int iYear, int iMonth, int iDay, int iHour, int iMinute = 0)
{
    return EncodeDateTime(iYear, iMonth, iDay, iHour, iMinute);
}
// A Monday far from the daylight-saving changes.
TDateTime Monday(int iHour, int iMinute = 0) { return At(2026, 3, 9, iHour, iMinute); }

class SchedulerActionsTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kBerlinTime);
        SENDALON_REQUIRE_TEST_DATABASE(fDatabase, GetParam());
        fDatabaseID = CreateLibraryWithStorage(GetParam(), fDatabase->ConnectionString());
        StartInstance({{u"database.ini"_s,
                        LibraryDatabaseIni(GetParam(), fDatabase->ConnectionString(), fDatabaseID, fStorage.path())}});
        fConnection = dynamic_cast<TBaseDBConnection*>(Databases()->GetDatabase(0).get());
        ASSERT_NE(fConnection, nullptr);
        ASSERT_EQ(fConnection->GetState(), dsConnected) << fConnection->GetErrorMessage().toStdString();
        SetClock(Monday(10, 40));
    }
    void TearDown() override
    {
        WaitForBackgroundActionRuns(std::chrono::seconds(30));
        fClock.reset();
        fBed.reset();
        fControl = nullptr;
        fRun.reset();
    }

    // The program's playout rendered offline, with the configuration files given.
    virtual void StartInstance(const std::map<QString, QByteArray>& iFiles)
    {
        fBed = std::make_unique<playouttest::TProgramRenderBed>(kIni, iFiles);
    }
    TInstanceData* Instance() { return fBed ? fBed->instance() : fRun->instance(); }
    IDatabaseList* Databases() { return dynamic_cast<IDatabaseList*>(Instance()->GetDatabases()); }
    IPlaybackControl& Control() { return fBed ? fBed->control() : *fControl; }
    IFactory* Factory() { return Instance()->GetFactory(); }
    void SetClock(TDateTime iNow)
    {
        fClock.reset();
        fClock.emplace([iNow] { return iNow; });
    }

    Ref<IPlaylistItem> Dummy(const QString& iTitle, double iDuration = 60)
    {
        Ref<IDummyPlaylistItem> item = Factory()->CreateDummyPlaylistItem();
        item->SetTitle(iTitle);
        item->SetDuration(iDuration);
        return Ref<IPlaylistItem>(item.get());
    }
    // Stores the items as the hour that starts at iSlot (of the sub-playlist of the default
    // station).
    void StoreHour(TDateTime iSlot, const std::vector<Ref<IPlaylistItem>>& iItems, int iSubPlaylist = 0)
    {
        Ref<IPlaylist> hour = Factory()->CreatePlaylist();
        for (const Ref<IPlaylistItem>& item : iItems)
            hour->Add(item.get());
        fConnection->GetCurrentAccess()->SavePlaylist(fConnection->GetDefaultStation(), DateTimeToQDateTime(iSlot),
                                                       iSubPlaylist, hour.get());
    }
    // An edit of the stored hour as an editor makes one: read, changed, stored again (a new
    // version).
    void EditHour(TDateTime iSlot, int iSubPlaylist, const std::function<void(IPlaylist&)>& iChange)
    {
        Ref<TDBAccess> access = fConnection->GetCurrentAccess();
        Ref<IPlaylistVersionInfo> version;
        Ref<IPlaylist> stored = access->GetPlaylist(DateTimeToQDateTime(iSlot), fConnection->GetDefaultStation(),
                                                    iSubPlaylist, version);
        iChange(*stored);
        access->SavePlaylist(fConnection->GetDefaultStation(), DateTimeToQDateTime(iSlot), iSubPlaylist, stored.get());
    }
    static QString Updating(TDateTime iSlot, const QString& iFrom, const QString& iTo)
    {
        return u"Info: Updating playlist for "_s + FormatDateTimeEx(u"tt"_s, true, iSlot) + u" from version "_s + iFrom
               + u" to version "_s + iTo;
    }
    // An hour of dummy items titled "<hour>a", "<hour>b"...
    void StoreHour(TDateTime iSlot, int iCount)
    {
        std::vector<Ref<IPlaylistItem>> items;
        const int hour = int(std::lround((iSlot - std::floor(iSlot)) * 24)) % 24;
        for (int i = 0; i < iCount; ++i)
            items.push_back(Dummy(QString::number(hour) + QChar(u'a' + i)));
        StoreHour(iSlot, items);
    }

    // The action stored as XML, read as a station's action list reads it.
    Ref<IAction> Action(const QString& iXML)
    {
        Ref<TActionList> list = Create<TActionList>(Instance());
        list->LoadFromXML(CreateXMLDocFromXML(u"<ActionList>"_s + iXML + u"</ActionList>"_s)->GetDocumentElement().get());
        return list->GetItem(0);
    }
    // Runs the stored action in this thread; its failure's message, empty when it succeeded.
    QString Run(const QString& iXML)
    {
        try {
            Action(iXML)->Execute(0, 0);
        } catch (const Exception& e) {
            return e.Message();
        }
        return {};
    }

    void SetContent(const std::vector<Ref<IPlaylistItem>>& iItems)
    {
        TUpdateScope update(Control());
        Control().Clear();
        for (const Ref<IPlaylistItem>& item : iItems)
            Control().Add(item.get());
    }
    QStringList Titles()
    {
        QStringList titles;
        TReadScope read(Control());
        for (int i = 0; i < Control().GetCount(); ++i)
            titles << Control().GetItem(i)->GetTitle();
        return titles;
    }
    // Per item "<title> <slot>", the slot being the item's "$PLAYLISTSLOT" (time of day only).
    QStringList TitlesAndSlots()
    {
        QStringList found;
        TReadScope read(Control());
        for (int i = 0; i < Control().GetCount(); ++i) {
            Ref<IPlaylistItem> item = Control().GetItem(i);
            found << item->GetTitle() + u' ' + item->GetAttributes()->GetValue(u"$PLAYLISTSLOT"_s);
        }
        return found;
    }
    // The log's lines from the mark on, "<category key>: <text>", of the categories given.
    std::int64_t LogMark()
    {
        auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog());
        const TSystemLogEntryArray entries = log->GetEntries(0);
        return entries.empty() ? 0 : entries.back().SeqNo + 1;
    }
    QStringList LogSince(std::int64_t iMark, std::initializer_list<TLogCategory> iCategories = {lcInfo, lcWarning, lcError})
    {
        QStringList lines;
        auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog());
        for (const TSystemLogEntry& entry : log->GetEntries(iMark))
            if (std::find(iCategories.begin(), iCategories.end(), entry.LogLevel) != iCategories.end())
                lines << TEnum<TLogCategory>::ToKey(entry.LogLevel) + u": "_s + entry.LogMessage;
        return lines;
    }
    // The title of the item a player plays, empty when none plays.
    QString OnAir()
    {
        for (int p = 0; p < Control().GetPlayerCount(); ++p) {
            TPlayerControl& player = fBed->Player(p);
            if (player.GetState() == psPlaying)
                if (Ref<IPlaylistItem> item = player.GetItem())
                    return item->GetTitle();
        }
        return {};
    }
    // Pulls the air a block at a time until iCondition holds.
    bool RenderUntil(const std::function<bool()>& iCondition)
    {
        return WaitUntil(
            [&] {
                fBed->Render(*fBed->Air, playouttest::kRate / 100);
                return iCondition();
            },
            std::chrono::seconds(30));
    }

    QTemporaryDir fStorage;
    std::unique_ptr<TTestDatabase> fDatabase;
    QString fDatabaseID;
    std::unique_ptr<playouttest::TProgramRenderBed> fBed;
    // Or, for tests that need a module the bed does not make, the start-up instance and the
    // control of its playout.
    std::unique_ptr<startuptest::TStartupInstance> fRun;
    Ref<IPlaybackControl> fControl;
    TBaseDBConnection* fConnection = nullptr;
    std::optional<TStationClockOverride> fClock;
};

// The hours come from the station's clock, moved by the action's offset and the next-hour option;
// the hours delivered replace the playlist, each item naming its hour.
TEST_P(SchedulerActionsTest, TheHoursOfTheStationClockReplaceThePlaylist)
{
    for (int hour : {10, 11, 12})
        StoreHour(Monday(hour), 2);
    struct TCase {
        const char* Name;
        QString Action;
        QStringList Expected;
    } cases[] = {
        {"two hours from the current one", u"<Hours>2</Hours>"_s,
         {u"10a 2026-03-09T10:00:00"_s, u"10b 2026-03-09T10:00:00"_s, u"11a 2026-03-09T11:00:00"_s,
          u"11b 2026-03-09T11:00:00"_s}},
        {"the next two hours",
         u"<Hours>2</Hours><PlaylistOptions><PlaylistOption Name=\"NextPlaylist\" Value=\"on\"/></PlaylistOptions>"_s,
         {u"11a 2026-03-09T11:00:00"_s, u"11b 2026-03-09T11:00:00"_s, u"12a 2026-03-09T12:00:00"_s,
          u"12b 2026-03-09T12:00:00"_s}},
        {"the action's own offset of 20 minutes", u"<TimeOffset>1200</TimeOffset>"_s,
         {u"11a 2026-03-09T11:00:00"_s, u"11b 2026-03-09T11:00:00"_s}},
        {"no hours", u"<Hours>0</Hours>"_s, {u"Old "_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetContent({Dummy(u"Old"_s)});
        const std::int64_t mark = LogMark();
        EXPECT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\">"_s + c.Action + u"</Action>"_s), QString());
        EXPECT_EQ(TitlesAndSlots(), c.Expected);
        EXPECT_EQ(LogSince(mark, {lcInfo}).contains(u"Info: No playlists were loaded"_s), c.Expected.size() == 1);
    }
}

// Two hours, each with a dummy titled as the station configures it standing at the top of its
// hour with a hard fixed time, inserted after the item played last; the same hours appended with
// a soft fixed time on their first items and no dummy.
TEST_P(SchedulerActionsTest, InsertAndAppendTwoHoursWithFixedTimeAndDummy)
{
    StoreHour(Monday(10), 2);
    StoreHour(Monday(11), 2);
    const auto fixedTimes = [&] {
        QStringList found;
        TReadScope read(Control());
        for (int i = 0; i < Control().GetCount(); ++i) {
            Ref<IPlaylistItem> item = Control().GetItem(i);
            QString text = item->GetTitle();
            if (item->GetTiming() != timNormal)
                text += u' ' + TEnum<TTiming>::ToKey(item->GetTiming()) + u' '
                        + FormatDateTimeEx(u"hh:nn:ss"_s, true, item->GetFixTime());
            found << text;
        }
        return found;
    };

    SetContent({Dummy(u"Played"_s), Dummy(u"Waiting"_s)});
    Control().SetItemState(Control().GetItem(0).get(), pisPlayed);
    EXPECT_EQ(Run(u"<Action Class=\"DatabaseInsertPlaylist\"><Hours>2</Hours><PlaylistOptions>"
                  "<PlaylistOption Name=\"FixedTime\" Value=\"on\"/><PlaylistOption Name=\"FixedTimeDummy\" Value=\"on\"/>"
                  "</PlaylistOptions></Action>"_s),
              QString());
    EXPECT_EQ(fixedTimes(), (QStringList {u"Played"_s, u"Top of the hour Hard 10:00:00"_s, u"10a"_s, u"10b"_s,
                                          u"Top of the hour Hard 11:00:00"_s, u"11a"_s, u"11b"_s, u"Waiting"_s}));

    SetContent({Dummy(u"Played"_s), Dummy(u"Waiting"_s)});
    Control().SetItemState(Control().GetItem(0).get(), pisPlayed);
    EXPECT_EQ(Run(u"<Action Class=\"DatabaseAppendPlaylist\"><Hours>2</Hours><PlaylistOptions>"
                  "<PlaylistOption Name=\"FixedTime\" Value=\"on\"/><PlaylistOption Name=\"SoftFixedTime\" Value=\"on\"/>"
                  "</PlaylistOptions></Action>"_s),
              QString());
    EXPECT_EQ(fixedTimes(), (QStringList {u"Played"_s, u"Waiting"_s, u"10a Soft 10:00:00"_s, u"10b"_s,
                                          u"11a Soft 11:00:00"_s, u"11b"_s}));
}

// Load and play starts the hour's first item; insert and play, while it plays, fades to the
// inserted hour's first item.
TEST_P(SchedulerActionsTest, LoadAndPlayThenInsertAndPlayStartTheirHours)
{
    const auto file = [&](const QString& iTitle) {
        return fBed->File(iTitle + u".wav"_s, playouttest::ConstantWav(playouttest::kRate * 20, 0.25f), iTitle);
    };
    StoreHour(Monday(10), {file(u"10a"_s), file(u"10b"_s)});
    StoreHour(Monday(11), {file(u"11a"_s), file(u"11b"_s)});
    Control().SetAutomation(true);

    ASSERT_EQ(Run(u"<Action Class=\"DatabaseLoadAndPlayPlaylist\"/>"_s), QString());
    EXPECT_EQ(Titles(), (QStringList {u"10a"_s, u"10b"_s}));
    ASSERT_TRUE(RenderUntil([&] { return OnAir() == u"10a"_s; })) << OnAir().toStdString();

    ASSERT_EQ(Run(u"<Action Class=\"DatabaseInsertAndPlayPlaylist\"><PlaylistOptions>"
                  "<PlaylistOption Name=\"NextPlaylist\" Value=\"on\"/></PlaylistOptions></Action>"_s),
              QString());
    ASSERT_TRUE(RenderUntil([&] { return OnAir() == u"11a"_s; })) << OnAir().toStdString();
    EXPECT_EQ(Titles().mid(Titles().indexOf(u"11a"_s)), (QStringList {u"11a"_s, u"11b"_s, u"10b"_s}));
}

// At 10:25 the items of ten minutes that start at 10:00 and 10:10 are skipped; the one of 10:20,
// which should be on air now, and the later ones are not.
TEST_P(SchedulerActionsTest, SkipToCurrentTimeSkipsWhatTheClockHasPassed)
{
    StoreHour(Monday(10), {Dummy(u"10:00"_s, 600), Dummy(u"10:10"_s, 600), Dummy(u"10:20"_s, 600), Dummy(u"10:30"_s, 600)});
    SetClock(Monday(10, 25));
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"><PlaylistOptions>"
                  "<PlaylistOption Name=\"SkipToCurrentTime\" Value=\"on\"/></PlaylistOptions></Action>"_s),
              QString());
    QStringList states;
    {
        TReadScope read(Control());
        for (int i = 0; i < Control().GetCount(); ++i)
            states << Control().GetItem(i)->GetTitle() + u' '
                          + TEnum<TPlaylistItemState>::ToKey(Control().GetMetadata(i)->GetState());
    }
    EXPECT_EQ(states, (QStringList {u"10:00 Skipped"_s, u"10:10 Skipped"_s, u"10:20 Normal"_s, u"10:30 Normal"_s}));
}

// 10:00 already loaded, at 10:25 the next two hours appended with both skip options: the result
// is timed from 11:00, the first hour it holds, so none of 11:00's items counts as passed.
TEST_P(SchedulerActionsTest, SkipToCurrentTimeIsTimedFromTheFirstHourLoaded)
{
    StoreHour(Monday(10), 1);
    StoreHour(Monday(11), {Dummy(u"11:00"_s, 600), Dummy(u"11:10"_s, 600), Dummy(u"11:20"_s, 600), Dummy(u"11:30"_s, 600)});
    SetClock(Monday(10, 5));
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"/>"_s), QString());
    SetClock(Monday(10, 25));
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseAppendPlaylist\"><Hours>2</Hours><PlaylistOptions>"
                  "<PlaylistOption Name=\"SkipExistingHours\" Value=\"on\"/>"
                  "<PlaylistOption Name=\"SkipToCurrentTime\" Value=\"on\"/></PlaylistOptions></Action>"_s),
              QString());
    QStringList states;
    {
        TReadScope read(Control());
        for (int i = 0; i < Control().GetCount(); ++i)
            states << Control().GetItem(i)->GetTitle() + u' '
                          + TEnum<TPlaylistItemState>::ToKey(Control().GetMetadata(i)->GetState());
    }
    EXPECT_EQ(states, (QStringList {u"10a Normal"_s, u"11:00 Normal"_s, u"11:10 Normal"_s, u"11:20 Normal"_s,
                                    u"11:30 Normal"_s}));
}

// Hours already in the playlist are passed over with a line each; when every hour is, nothing is
// delivered. An hour the library has no playlist for is an error only when the action says so.
TEST_P(SchedulerActionsTest, SkipExistingHoursAndAnEmptyResult)
{
    StoreHour(Monday(10), 2);
    StoreHour(Monday(11), 2);
    const QString skipExisting = u"<Action Class=\"DatabaseAppendPlaylist\"><Hours>2</Hours><PlaylistOptions>"
                                 "<PlaylistOption Name=\"SkipExistingHours\" Value=\"on\"/></PlaylistOptions></Action>"_s;
    const QString ten = FormatDateTimeEx(u"ddddd t"_s, true, Monday(10));
    const QString eleven = FormatDateTimeEx(u"ddddd t"_s, true, Monday(11));

    ASSERT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"/>"_s), QString());
    std::int64_t mark = LogMark();
    ASSERT_EQ(Run(skipExisting), QString());
    EXPECT_EQ(Titles(), (QStringList {u"10a"_s, u"10b"_s, u"11a"_s, u"11b"_s}));
    EXPECT_EQ(LogSince(mark), QStringList {u"Info: Playlist for "_s + ten + u" is already loaded, skipping"_s});

    mark = LogMark();
    ASSERT_EQ(Run(skipExisting), QString());
    EXPECT_EQ(Titles(), (QStringList {u"10a"_s, u"10b"_s, u"11a"_s, u"11b"_s}));
    EXPECT_EQ(LogSince(mark), (QStringList {u"Info: Playlist for "_s + ten + u" is already loaded, skipping"_s,
                                            u"Info: Playlist for "_s + eleven + u" is already loaded, skipping"_s,
                                            u"Info: No playlists were loaded"_s}));

    // 13:00 has no playlist: appended, it adds nothing; with the option, the action fails.
    SetClock(Monday(13, 5));
    EXPECT_EQ(Run(u"<Action Class=\"DatabaseAppendPlaylist\"><PlaylistOptions/></Action>"_s), QString());
    EXPECT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"><PlaylistOptions>"
                  "<PlaylistOption Name=\"ErrorIfEmpty\" Value=\"on\"/></PlaylistOptions></Action>"_s),
              u"The retrieved database playlist is empty."_s);
    EXPECT_EQ(Titles(), (QStringList {u"10a"_s, u"10b"_s, u"11a"_s, u"11b"_s}));
}

// The database the action names, the first enabled one without a name, and what it says when
// there is none.
TEST_P(SchedulerActionsTest, TheDatabaseIsFoundByItsUniqueIDOrAsTheFirstEnabledOne)
{
    StoreHour(Monday(10), 1);
    const QString uniqueID = fConnection->GetUniqueID();
    ASSERT_EQ(uniqueID, u"SendalonDB:"_s + fDatabaseID);
    EXPECT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"><DatabaseID>"_s + uniqueID + u"</DatabaseID></Action>"_s),
              QString());
    EXPECT_EQ(Titles(), QStringList {u"10a"_s});
    EXPECT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"><DatabaseID>SendalonDB:other</DatabaseID></Action>"_s),
              u"Unknown database: SendalonDB:other"_s);
    fConnection->SetEnabled(false);
    EXPECT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"/>"_s), u"No active database connection found."_s);
    EXPECT_EQ(Run(u"<Action Class=\"DatabaseSync\"/>"_s), u"No active database connection found."_s);
    EXPECT_EQ(Titles(), QStringList {u"10a"_s});
}

// A script the program's scripting module cannot open: the failure is logged and the hour
// delivered, or, when the action says so, the action fails and delivers nothing.
TEST_P(SchedulerActionsTest, AFailingPostprocessingScriptIsLoggedOrEndsTheAction)
{
    StoreHour(Monday(10), 1);
    SetContent({Dummy(u"Old"_s)});
    const std::int64_t mark = LogMark();
    EXPECT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"><PostprocessingScript>hour.qvs</PostprocessingScript>"
                  "</Action>"_s),
              QString());
    EXPECT_EQ(Titles(), QStringList {u"10a"_s});
    EXPECT_EQ(LogSince(mark, {lcError}), QStringList {u"Error: Cannot open script file hour.qvs: No such file or directory"_s});

    SetContent({Dummy(u"Old"_s)});
    EXPECT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"><PostprocessingScript>hour.qvs</PostprocessingScript>"
                  "<PlaylistOptions><PlaylistOption Name=\"ErrorIfPostprocessingFails\" Value=\"on\"/>"
                  "</PlaylistOptions></Action>"_s),
              u"Cannot open script file hour.qvs: No such file or directory"_s);
    EXPECT_EQ(Titles(), QStringList {u"Old"_s});
}

// An empty advertising container of the stored hour is removed, a filled one stays; the hour's
// error items are counted in the system log.
TEST_P(SchedulerActionsTest, EmptyAdvertisingIsRemovedAndErrorsAreReported)
{
    Ref<IPlaylistItem> empty = QueryRef<IPlaylistItem>(Factory()->CreateObjectByClassID(IID_IPlaylistItem, u"AdContainer"_s));
    empty->SetTitle(u"Empty break"_s);
    Ref<IPlaylistItem> filled = QueryRef<IPlaylistItem>(Factory()->CreateObjectByClassID(IID_IPlaylistItem, u"AdContainer"_s));
    filled->SetTitle(u"Break"_s);
    QueryRef<IContainerPlaylistItem>(filled)->GetPlaylist()->Add(Dummy(u"Spot"_s).get());
    StoreHour(Monday(10), {empty, Dummy(u"Song"_s), Ref<IPlaylistItem>(Factory()->CreateErrorPlaylistItem(u"gone"_s).get()),
                           filled});
    const std::int64_t mark = LogMark();
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"><PlaylistOptions>"
                  "<PlaylistOption Name=\"RemoveEmptyAdvertising\" Value=\"on\"/>"
                  "<PlaylistOption Name=\"SystemLogWarnings\" Value=\"on\"/></PlaylistOptions></Action>"_s),
              QString());
    QStringList titles = Titles();
    ASSERT_EQ(titles.size(), 3) << titles.join(u", "_s).toStdString();
    EXPECT_EQ(titles[0], u"Song"_s);
    EXPECT_EQ(titles[2], u"Break"_s);
    EXPECT_EQ(LogSince(mark, {lcWarning}), QStringList {u"Warning: Playlist has 1 errors"_s});
}

// The advertising of each hour is made again before it is delivered: an hour without containers
// says so; a container of a database the station does not have fails the refresh, which is logged
// while the hour is still delivered.
TEST_P(SchedulerActionsTest, UpdatingAdvertisingIsLoggedAndItsFailureDoesNotStopTheHour)
{
    StoreHour(Monday(10), 1);
    Ref<IPlaylistItem> foreign = QueryRef<IPlaylistItem>(Factory()->CreateObjectByClassID(IID_IPlaylistItem, u"AdContainer"_s));
    QueryRef<IAdContainer>(foreign)->SetAdDatabase(u"SendalonDB:gone"_s);
    QueryRef<IAdContainer>(foreign)->SetAdSlot(Monday(11));
    QueryRef<IContainerPlaylistItem>(foreign)->GetPlaylist()->Add(Dummy(u"Spot"_s).get());
    foreign->SetTitle(u"Foreign break"_s);
    StoreHour(Monday(11), {Dummy(u"11a"_s), foreign});
    const QString update = u"<Action Class=\"DatabaseLoadPlaylist\"><PlaylistOptions>"
                           "<PlaylistOption Name=\"UpdateAdvertising\" Value=\"on\"/>"
                           "<PlaylistOption Name=\"UpdateAdvertisingSave\" Value=\"on\"/></PlaylistOptions></Action>"_s;

    std::int64_t mark = LogMark();
    ASSERT_EQ(Run(update), QString());
    EXPECT_EQ(Titles(), QStringList {u"10a"_s});
    EXPECT_EQ(LogSince(mark), QStringList {u"Info: Advertising containers inspected: 0, changed: 0"_s});

    SetClock(Monday(11, 5));
    mark = LogMark();
    ASSERT_EQ(Run(update), QString());
    EXPECT_EQ(Titles(), (QStringList {u"11a"_s, u"Foreign break"_s}));
    EXPECT_EQ(LogSince(mark, {lcWarning, lcError}).filter(u"advertising"_s),
              QStringList {u"Warning: Error updating advertising: Unknown database: SendalonDB:gone"_s});
}

// A spot booked after the hour was stored: the hour's block is made again before delivery, the
// hour saved with it, and the control told the version saved, so a sync right after finds nothing
// new to pull in.
TEST_P(SchedulerActionsTest, ARefreshedBlockIsSavedAndTheSavedVersionKept)
{
    Ref<TDBAccess> access = fConnection->GetCurrentAccess();
    access->SetStationConfigValue(u"1"_s, u"AdvertisingConfig"_s, uR"({"Blocks": [{"ContainerTitle": "Break"}]})"_s);
    const auto spot = [&](const QString& iTitle) {
        const QString file = fStorage.filePath(iTitle + u".wav"_s);
        startuptest::TStartupInstance::WriteFile(file, playouttest::ConstantWav(playouttest::kRate / 2, 0.1f));
        Ref<IPlaylistItem> item = CreateFileItem(fBed->instance(), file);
        item->SetTitle(iTitle);
        item->SetDuration(0.5);
        item->SetItemType(pitAdvertising);
        const QString id = access->AddPlaylistItem(item.get(), {});
        // Booked into block 1 of Mondays at 10:00, station 1.
        access->ProcessRequest(u"PUT"_s, u"/items/%1/campaigns"_s.arg(id), nullptr,
                               JSONToPersistentStorage(
                                   uR"([{"Stations": ["1"], "Entries": [{"Weekday": 1, "Hour": 10, "Block": 1}]}])"_s)
                                   .get());
    };
    const auto spots = [](IPlaylistItem* iContainer) {
        QStringList titles;
        auto container = QueryRef<IAdContainerPlaylistItem>(iContainer);
        for (int i = 0; container && i < container->GetPlaylist()->GetCount(); ++i)
            titles << container->GetPlaylist()->GetItem(i)->GetTitle();
        return titles;
    };
    spot(u"First"_s);
    Ref<IPlaylist> block = TDBAdvertisingScheduler(fBed->instance(), access.get(), u"1"_s).GetAdBlock(Monday(10), 1);
    ASSERT_EQ(block->GetCount(), 1);
    StoreHour(Monday(10), {Dummy(u"10a"_s), block->GetItem(0)});
    spot(u"Second"_s);

    std::int64_t mark = LogMark();
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"><PlaylistOptions>"
                  "<PlaylistOption Name=\"UpdateAdvertising\" Value=\"on\"/>"
                  "<PlaylistOption Name=\"UpdateAdvertisingSave\" Value=\"on\"/></PlaylistOptions></Action>"_s),
              QString());
    EXPECT_EQ(LogSince(mark), QStringList {u"Info: Advertising containers inspected: 1, changed: 1"_s});
    ASSERT_EQ(Titles().size(), 2);
    EXPECT_EQ(spots(Control().GetItem(1).get()).size(), 2);
    Ref<IPlaylistVersionInfo> version;
    Ref<IPlaylist> stored = access->GetPlaylist(DateTimeToQDateTime(Monday(10)), u"1"_s, 0, version);
    ASSERT_EQ(stored->GetCount(), 2);
    EXPECT_EQ(spots(stored->GetItem(1).get()), spots(Control().GetItem(1).get())) << "the refreshed block was saved";

    mark = LogMark();
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseSync\"/>"_s), QString());
    EXPECT_EQ(LogSince(mark), QStringList()) << "the saved version is the one the control knows";
}

// The night the clocks go forward, the hour after 01:00 is 03:00; the night they go back, the
// hour from 02:00 that the clock passes twice is one hour of the library and is loaded once.
TEST_P(SchedulerActionsTest, BothDaylightSavingNightsInBerlin)
{
    StoreHour(At(2026, 3, 29, 1), 1);
    StoreHour(At(2026, 3, 29, 3), 1);
    SetClock(At(2026, 3, 29, 1, 30));
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"><Hours>2</Hours></Action>"_s), QString());
    EXPECT_EQ(TitlesAndSlots(), (QStringList {u"1a 2026-03-29T01:00:00"_s, u"3a 2026-03-29T03:00:00"_s}));

    // The library's hours are hours of the wall clock: its 02:00 is one hour, whichever of the
    // two passes of 02:00 asks for it, and its items are timed on the wall clock from 02:00, as
    // the station's clock (a wall-clock time too) reads them. So at 02:40 the hour on air is
    // 02:00 and the next one is 03:00 (not 02:00 again, an hour of real time later), and what
    // is timed before 02:40 counts as passed. Each hour holds two items of half an hour.
    for (int hour : {1, 2, 3, 4}) {
        const QString name = QString::number(hour);
        StoreHour(At(2026, 10, 25, hour), {Dummy(name + u'a', 1800), Dummy(name + u'b', 1800)});
    }
    const QString skip = u"<PlaylistOption Name=\"SkipToCurrentTime\" Value=\"on\"/>"_s;
    const QString next = u"<PlaylistOption Name=\"NextPlaylist\" Value=\"on\"/>"_s;
    struct TCase {
        const char* Name;
        int Hour, Minute;
        QString Action;
        QStringList Expected;  // "<title> <hour of its slot> <state>"
    } cases[] = {
        {"three hours from 01:00, timed from 01:00", 1, 30,
         u"<Hours>3</Hours><PlaylistOptions>"_s + skip + u"</PlaylistOptions>"_s,
         {u"1a 01 Skipped"_s, u"1b 01 Normal"_s, u"2a 02 Normal"_s, u"2b 02 Normal"_s, u"3a 03 Normal"_s,
          u"3b 03 Normal"_s}},
        {"the next two hours from 01:30", 1, 30, u"<Hours>2</Hours><PlaylistOptions>"_s + next + u"</PlaylistOptions>"_s,
         {u"2a 02 Normal"_s, u"2b 02 Normal"_s, u"3a 03 Normal"_s, u"3b 03 Normal"_s}},
        {"two hours from 02:40, timed from 02:00", 2, 40,
         u"<Hours>2</Hours><PlaylistOptions>"_s + skip + u"</PlaylistOptions>"_s,
         {u"2a 02 Skipped"_s, u"2b 02 Normal"_s, u"3a 03 Normal"_s, u"3b 03 Normal"_s}},
        {"the next hour at 02:40", 2, 40, u"<PlaylistOptions>"_s + next + skip + u"</PlaylistOptions>"_s,
         {u"3a 03 Normal"_s, u"3b 03 Normal"_s}},
    };
    const auto loaded = [&] {
        QStringList found;
        TReadScope read(Control());
        for (int i = 0; i < Control().GetCount(); ++i) {
            TDateTime slot = 0;
            const bool named = TryISOStringToDateTime(Control().GetItem(i)->GetAttributes()->GetValue(u"$PLAYLISTSLOT"_s), slot);
            found << Control().GetItem(i)->GetTitle() + u' ' + (named ? FormatDateTimeEx(u"hh"_s, true, slot) : u"-"_s)
                         + u' ' + TEnum<TPlaylistItemState>::ToKey(Control().GetMetadata(i)->GetState());
        }
        return found;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetContent({});
        SetClock(At(2026, 10, 25, c.Hour, c.Minute));
        ASSERT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\">"_s + c.Action + u"</Action>"_s), QString());
        EXPECT_EQ(loaded(), c.Expected);
    }

    // Loaded in the first pass of 02:00, the hour is loaded already when the clock reads 02:00
    // again: only 03:00 joins it.
    SetContent({});
    SetClock(At(2026, 10, 25, 2, 10));
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"/>"_s), QString());
    SetClock(At(2026, 10, 25, 2, 50));
    const std::int64_t mark = LogMark();
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseAppendPlaylist\"><Hours>2</Hours><PlaylistOptions>"
                  "<PlaylistOption Name=\"SkipExistingHours\" Value=\"on\"/></PlaylistOptions></Action>"_s),
              QString());
    EXPECT_EQ(Titles(), (QStringList {u"2a"_s, u"2b"_s, u"3a"_s, u"3b"_s}));
    EXPECT_EQ(LogSince(mark), QStringList {u"Info: Playlist for "_s + FormatDateTimeEx(u"ddddd t"_s, true, At(2026, 10, 25, 2))
                                           + u" is already loaded, skipping"_s});
}

// An hour loaded by an action and edited in the library afterwards: the sync action pulls the
// edit in; a second sync finds nothing new.
TEST_P(SchedulerActionsTest, TheSyncActionPullsALaterEditOfALoadedHourIn)
{
    StoreHour(Monday(10), 3);
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"/>"_s), QString());
    ASSERT_EQ(Titles(), (QStringList {u"10a"_s, u"10b"_s, u"10c"_s}));
    EditHour(Monday(10), 0, [&](IPlaylist& iHour) {
        iHour.Delete(2);
        iHour.Add(Dummy(u"10x"_s).get());
    });

    std::int64_t mark = LogMark();
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseSync\"/>"_s), QString());
    EXPECT_EQ(Titles(), (QStringList {u"10a"_s, u"10b"_s, u"10x"_s}));
    EXPECT_EQ(LogSince(mark), QStringList {Updating(Monday(10), u"1"_s, u"2"_s)});
    mark = LogMark();
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseSync\"/>"_s), QString());
    EXPECT_EQ(LogSince(mark), QStringList()) << "the second sync loaded nothing";
}

// An hour loaded from sub-playlist 1 follows the edits of that sub-playlist's hour: the sync
// action reads the hours of its own sub-playlist, never the master playlist's hour of the same
// slot, and says once that it updates the hour.
TEST_P(SchedulerActionsTest, TheSyncActionFollowsTheHoursOfItsSubPlaylist)
{
    StoreHour(Monday(10), 3);
    StoreHour(Monday(10), {Dummy(u"C1"_s), Dummy(u"C2"_s), Dummy(u"C3"_s)}, 1);
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"><SubPlaylist>1</SubPlaylist></Action>"_s), QString());
    ASSERT_EQ(Titles(), (QStringList {u"C1"_s, u"C2"_s, u"C3"_s}));

    // Both hours of the slot edited, the master playlist's twice: its version is never the one
    // the control was told of sub-playlist 1's hour.
    EditHour(Monday(10), 1, [&](IPlaylist& iHour) {
        iHour.Delete(2);
        iHour.Add(Dummy(u"C4"_s).get());
    });
    for (const QString& title : {u"10x"_s, u"10y"_s})
        EditHour(Monday(10), 0, [&](IPlaylist& iHour) { iHour.Add(Dummy(title).get()); });

    const QString sync = u"<Action Class=\"DatabaseSync\"><SubPlaylist>1</SubPlaylist></Action>"_s;
    std::int64_t mark = LogMark();
    ASSERT_EQ(Run(sync), QString());
    EXPECT_EQ(TitlesAndSlots(), (QStringList {u"C1 2026-03-09T10:00:00"_s, u"C2 2026-03-09T10:00:00"_s,
                                              u"C4 2026-03-09T10:00:00"_s}));
    EXPECT_EQ(LogSince(mark), QStringList {Updating(Monday(10), u"1"_s, u"2"_s)});
    mark = LogMark();
    ASSERT_EQ(Run(sync), QString());
    EXPECT_EQ(Titles(), (QStringList {u"C1"_s, u"C2"_s, u"C4"_s}));
    EXPECT_EQ(LogSince(mark), QStringList()) << "the hour is known in the version pulled in";
}

INSTANTIATE_TEST_SUITE_P(Systems, SchedulerActionsTest, testing::Values(TSQLSystem::SQLite, TSQLSystem::PostgreSQL),
                         DBTestParamName);

// The same library and playout with a recording scripting module standing in for the program's,
// which a later change brings.
class DatabaseActionScriptTest : public SchedulerActionsTest {
protected:
    void StartInstance(const std::map<QString, QByteArray>& iFiles) override
    {
        startuptest::TStartupOptions options = scripttest::WithRecordingScripts(startuptest::OfflineStartup(kIni));
        for (const auto& [name, content] : iFiles)
            options.ConfigFiles[name] = content;
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        fControl = fRun->StartPlayout()->GetPlaybackControl(0);
        ASSERT_TRUE(fControl);
        fScripts = scripttest::RecordingScripts(fRun->instance());
        ASSERT_TRUE(fScripts) << "the item tools find the recording module as the instance's scripting module";
    }
    void TearDown() override
    {
        fScripts = nullptr;
        SchedulerActionsTest::TearDown();
    }
    Ref<scripttest::TRecordingScriptModule> fScripts;
};

// The script runs once per fetched hour, in the action's thread, on the hour as the options made
// it (its dummy and fixed time in place); what it does to the hour is delivered. Hours skipped as
// already loaded are not handed to it.
TEST_P(DatabaseActionScriptTest, TheScriptGetsEachFetchedHour)
{
    for (int hour : {10, 11, 12})
        StoreHour(Monday(hour), 2);
    SetContent({Dummy(u"Old"_s)});
    fScripts->SetEdit([&](const QString& iFileName, IPlaylist* iPlaylist) { iPlaylist->Add(Dummy(iFileName).get()); });
    std::int64_t mark = LogMark();
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"><Hours>2</Hours><PostprocessingScript>hour.qvs</PostprocessingScript>"
                  "<PlaylistOptions><PlaylistOption Name=\"FixedTime\" Value=\"on\"/>"
                  "<PlaylistOption Name=\"FixedTimeDummy\" Value=\"on\"/></PlaylistOptions></Action>"_s),
              QString());
    std::vector<scripttest::TScriptRun> runs = fScripts->Runs();
    ASSERT_EQ(runs.size(), 2u);
    for (const scripttest::TScriptRun& run : runs) {
        EXPECT_EQ(run.FileName, u"hour.qvs"_s);
        EXPECT_TRUE(run.WithPlaylist);
        EXPECT_EQ(run.Thread, std::this_thread::get_id());
    }
    EXPECT_EQ(runs[0].Titles, (QStringList {u"Top of the hour"_s, u"10a"_s, u"10b"_s}));
    EXPECT_EQ(runs[1].Titles, (QStringList {u"Top of the hour"_s, u"11a"_s, u"11b"_s}));
    EXPECT_EQ(Titles(), (QStringList {u"Top of the hour"_s, u"10a"_s, u"10b"_s, u"hour.qvs"_s, u"Top of the hour"_s,
                                      u"11a"_s, u"11b"_s, u"hour.qvs"_s}));
    EXPECT_EQ(LogSince(mark, {lcWarning, lcError}), QStringList());

    fScripts->ClearRuns();
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseAppendPlaylist\"><Hours>3</Hours><PostprocessingScript>next.qvs</PostprocessingScript>"
                  "<PlaylistOptions><PlaylistOption Name=\"SkipExistingHours\" Value=\"on\"/></PlaylistOptions></Action>"_s),
              QString());
    runs = fScripts->Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].FileName, u"next.qvs"_s);
    EXPECT_EQ(runs[0].Titles, (QStringList {u"12a"_s, u"12b"_s}));
    EXPECT_EQ(Titles().mid(8), (QStringList {u"12a"_s, u"12b"_s, u"next.qvs"_s}));
}

// A failing script: without ErrorIfPostprocessingFails each hour's failure is one error line and
// the hours are delivered as fetched; with it the first failure ends the action, the next hour is
// not fetched for the script, and the playlist is left alone.
TEST_P(DatabaseActionScriptTest, AFailingScriptIsLoggedOrEndsTheAction)
{
    StoreHour(Monday(10), 2);
    StoreHour(Monday(11), 2);
    fScripts->SetFailure(u"Unknown identifier 'Playlst' at line 3"_s);
    const QString action = u"<Action Class=\"DatabaseLoadPlaylist\"><Hours>2</Hours>"
                           "<PostprocessingScript>hour.qvs</PostprocessingScript>"_s;

    SetContent({Dummy(u"Old"_s)});
    std::int64_t mark = LogMark();
    EXPECT_EQ(Run(action + u"</Action>"_s), QString());
    EXPECT_EQ(fScripts->Runs().size(), 2u);
    EXPECT_EQ(Titles(), (QStringList {u"10a"_s, u"10b"_s, u"11a"_s, u"11b"_s}));
    EXPECT_EQ(LogSince(mark, {lcWarning, lcError}), (QStringList {u"Error: Unknown identifier 'Playlst' at line 3"_s,
                                                                  u"Error: Unknown identifier 'Playlst' at line 3"_s}));

    fScripts->ClearRuns();
    SetContent({Dummy(u"Old"_s)});
    mark = LogMark();
    EXPECT_EQ(Run(action + u"<PlaylistOptions><PlaylistOption Name=\"ErrorIfPostprocessingFails\" Value=\"on\"/>"
                           "</PlaylistOptions></Action>"_s),
              u"Unknown identifier 'Playlst' at line 3"_s);
    EXPECT_EQ(fScripts->Runs().size(), 1u);
    EXPECT_EQ(Titles(), QStringList {u"Old"_s});
    EXPECT_EQ(LogSince(mark, {lcError}).filter(u"Playlst"_s).size(), 1) << LogSince(mark).join(u"\n"_s).toStdString();
}

// 10:00 loaded, then edited in the library; a run that fetches the edited 10:00 but fails on
// 11:00's script delivers nothing, so the control still holds the old 10:00 and the next sync
// pulls the edit in.
TEST_P(DatabaseActionScriptTest, AFailedRunLeavesTheLoadedVersionsAsTheyWere)
{
    StoreHour(Monday(10), 2);
    StoreHour(Monday(11), 2);
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"/>"_s), QString());
    ASSERT_EQ(Titles(), (QStringList {u"10a"_s, u"10b"_s}));
    Ref<TDBAccess> access = fConnection->GetCurrentAccess();
    Ref<IPlaylistVersionInfo> version;
    Ref<IPlaylist> stored = access->GetPlaylist(DateTimeToQDateTime(Monday(10)), fConnection->GetDefaultStation(), 0, version);
    stored->Delete(1);
    stored->Add(Dummy(u"10x"_s).get());
    access->SavePlaylist(fConnection->GetDefaultStation(), DateTimeToQDateTime(Monday(10)), 0, stored.get());

    fScripts->SetEdit([&](const QString&, IPlaylist* iPlaylist) {
        if (iPlaylist->GetCount() > 0 && iPlaylist->GetItem(0)->GetTitle() == u"11a"_s)
            throw Exception(u"Script failed at 11:00"_s);
    });
    EXPECT_EQ(Run(u"<Action Class=\"DatabaseLoadPlaylist\"><Hours>2</Hours><PostprocessingScript>hour.qvs"
                  "</PostprocessingScript><PlaylistOptions><PlaylistOption Name=\"ErrorIfPostprocessingFails\" "
                  "Value=\"on\"/></PlaylistOptions></Action>"_s),
              u"Script failed at 11:00"_s);
    EXPECT_EQ(fScripts->Runs().size(), 2u);
    EXPECT_EQ(Titles(), (QStringList {u"10a"_s, u"10b"_s}));

    fScripts->SetEdit({});
    const std::int64_t mark = LogMark();
    ASSERT_EQ(Run(u"<Action Class=\"DatabaseSync\"/>"_s), QString());
    SCOPED_TRACE(LogSince(mark).join(u"\n"_s).toStdString());
    EXPECT_EQ(Titles(), (QStringList {u"10a"_s, u"10x"_s})) << "the sync knew the edit was never delivered";
}

INSTANTIATE_TEST_SUITE_P(Systems, DatabaseActionScriptTest, testing::Values(TSQLSystem::SQLite, TSQLSystem::PostgreSQL),
                         DBTestParamName);

// The classes as the program registers them: their IDs, captions and category, the defaults of
// a new action, and the stored form of the options.
TEST(SchedulerActionClassesTest, TheProgramRegistersTheDatabaseActionsWithTheirDefaults)
{
    startuptest::TStartupInstance run;
    IFactory* factory = run->GetFactory();
    struct TCase {
        const char* ID;
        const char* Caption;
        bool NextHour;
    } cases[] = {
        {"DatabaseLoadPlaylist", "Load database playlist", false},
        {"DatabaseLoadAndPlayPlaylist", "Load and play database playlist", false},
        {"DatabaseInsertPlaylist", "Insert database playlist", false},
        {"DatabaseInsertAndPlayPlaylist", "Insert and play database playlist", false},
        {"DatabaseAppendPlaylist", "Append database playlist", true},
        {"DatabaseSync", "Update playlist from database", false},
        {"DatabaseGeneratePlaylists", "Generate playlists", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ID);
        Ref<IAction> action = QueryRef<IAction>(factory->CreateObjectByClassID(IID_IAction, QString::fromLatin1(c.ID)));
        ASSERT_TRUE(action);
        EXPECT_EQ(action->GetCaption(), QString::fromLatin1(c.Caption));
        QString category;
        for (const Ref<IFactoryClass>& info : factory->GetClasses(IID_IAction))
            if (info->GetClassID() == QString::fromLatin1(c.ID))
                category = info->GetClassCategory();
        EXPECT_EQ(category, u"Database"_s);
        ASSERT_TRUE(QueryRef<IDatabaseAction>(action));
        if (auto playlist = QueryRef<IDatabasePlaylistAction>(action)) {
            EXPECT_EQ(playlist->GetPlaylistOptions().Contains(DatabaseAction::paoNextPlaylist), c.NextHour);
            EXPECT_EQ(playlist->GetPlaylistOptions().Size(), c.NextHour ? 1 : 0);
            EXPECT_EQ(dynamic_cast<TBaseDatabasePlaylistAction&>(*playlist).GetHours(), 1);
        }
    }
    Ref<IAction> generate = QueryRef<IAction>(factory->CreateObjectByClassID(IID_IAction, u"DatabaseGeneratePlaylists"_s));
    EXPECT_TRUE(QueryRef<IDBGeneratePlaylistsAction>(generate));
    EXPECT_EQ(dynamic_cast<TDBGeneratePlaylistsAction&>(*generate).GetHours(), 1);

    // Stored, an append action keeps its options as set; read back without any, it has none.
    Ref<IAction> append = QueryRef<IAction>(factory->CreateObjectByClassID(IID_IAction, u"DatabaseAppendPlaylist"_s));
    QueryRef<IDatabasePlaylistAction>(append)->SetPlaylistOptions(
        DatabaseAction::TPlaylistActionOptions {DatabaseAction::paoNextPlaylist, DatabaseAction::paoSkipExistingHours});
    QueryRef<IDatabaseAction>(append)->SetSubPlaylist(2);
    EXPECT_EQ(append->GetXML(false),
              u"<Action Class=\"DatabaseAppendPlaylist\"><PlaylistOptions>"
              "<PlaylistOption Name=\"NextPlaylist\" Value=\"on\"/><PlaylistOption Name=\"SkipExistingHours\" Value=\"on\"/>"
              "</PlaylistOptions><SubPlaylist>2</SubPlaylist></Action>"_s);
    Ref<TActionList> list = Create<TActionList>(run.get());
    list->LoadFromXML(
        CreateXMLDocFromXML(u"<ActionList><Action Class=\"DatabaseAppendPlaylist\"/></ActionList>"_s)->GetDocumentElement().get());
    EXPECT_EQ(QueryRef<IDatabasePlaylistAction>(list->GetItem(0))->GetPlaylistOptions().Size(), 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The generate-playlists action

namespace generatetest {

// One station library reached through a database connection of the program's instance, with
// two sub-playlists and hour templates assigned to hours by the default condition.
class GeneratePlaylistsTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kBerlinTime);
        SENDALON_REQUIRE_TEST_DATABASE(fDatabase, GetParam());
        fDatabaseID = CreateLibraryWithStorage(GetParam(), fDatabase->ConnectionString());
        // Sub-playlist 1 ("Category 1") beside the master playlist, set before any client reads them.
        TSQLDBBackendSettings settings;
        settings.ServerType = DBServerTypeOf(GetParam());
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        TDBRequest request;
        request.Method = u"PUT"_s;
        request.Document = u"/subplaylists"_s;
        request.UploadDocument = JSONToPersistentStorage(
            uR"([{"Name": "Master Playlist", "TargetDuration": 3600}, {"Name": "Category 1", "TargetDuration": 1800}])"_s);
        MakeRef<TSQLDBBackend>(nullptr, settings, fDatabase->Open())->ProcessRequest(request);

        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"database.ini"_s] = LibraryDatabaseIni(GetParam(), fDatabase->ConnectionString(), fDatabaseID);
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        fConnection = dynamic_cast<TBaseDBConnection*>(
            dynamic_cast<IDatabaseList*>(fRun->instance()->GetDatabases())->GetDatabase(0).get());
        ASSERT_NE(fConnection, nullptr);
        ASSERT_EQ(fConnection->GetState(), dsConnected) << fConnection->GetErrorMessage().toStdString();
        fAccess = fConnection->GetCurrentAccess();
        fClock.emplace([this] { return fNow; });
        fSeeds.emplace([] { return std::uint64_t(7); });
    }
    void TearDown() override
    {
        fAccess = nullptr;
        fRun.reset();
        fClock.reset();
        fSeeds.reset();
    }

    IFactory* Factory() { return fRun->instance()->GetFactory(); }
    Ref<IDBTemplateItem> TemplateItem(const QString& iClassID)
    {
        return QueryRef<IDBTemplateItem>(Factory()->CreateObjectByClassID(IID_IDBTemplateItem, iClassID));
    }
    // An hour template of one dummy titled iTitle, or of an item the library does not have (an
    // error item), stored; its ID.
    QString StoreTemplate(const QString& iName, const QString& iTitle, bool iBroken = false)
    {
        Ref<IDBTemplate> hour = QueryRef<IDBTemplate>(Factory()->CreateObject(IID_IDBTemplate, 0));
        hour->SetName(iName);
        if (iBroken) {
            auto item = QueryRef<ISpecificDBTemplateItem>(TemplateItem(u"Specific"_s));
            item->SetItem(u"999999"_s);
            hour->Add(item.get());
        }
        auto item = QueryRef<IBaseDummyDBTemplateItem>(TemplateItem(u"Dummy"_s));
        item->SetItemTitle(iTitle);
        item->SetDuration(60);
        hour->Add(item.get());
        return fAccess->ProcessRequest(u"POST"_s, u"/templates/hour/items"_s, nullptr, hour->Save(0).get())
            ->AsObject()
            ->FindString(u"ID"_s, {});
    }
    // Assigns the template of each hour of the day (by the default condition, every weekday) in
    // the sub-playlist; an hour missing from iHours has none.
    void Assign(const QString& iKind, int iSubPlaylist, const std::map<int, QString>& iHours)
    {
        TAssignmentArray table;
        for (int day = 1; day <= 7; ++day)
            for (const auto& [hour, id] : iHours)
                table.Cell(DBTypes::tacDefault, day, hour) = id;
        fAccess->ProcessRequest(u"PUT"_s, u"/templates/%1/assignment/%2"_s.arg(iKind).arg(iSubPlaylist), nullptr,
                                SaveTemplateAssignment(table).get());
    }
    void StoreHour(TDateTime iSlot, int iSubPlaylist, const std::vector<Ref<IPlaylistItem>>& iItems)
    {
        Ref<IPlaylist> hour = Factory()->CreatePlaylist();
        for (const Ref<IPlaylistItem>& item : iItems)
            hour->Add(item.get());
        fAccess->SavePlaylist(u"1"_s, DateTimeToQDateTime(iSlot), iSubPlaylist, hour.get());
    }
    Ref<IPlaylistItem> Dummy(const QString& iTitle)
    {
        Ref<IDummyPlaylistItem> item = Factory()->CreateDummyPlaylistItem();
        item->SetTitle(iTitle);
        return Ref<IPlaylistItem>(item.get());
    }
    // The titles of the stored hour (markers without a title left out), "-" for none.
    QString Stored(TDateTime iSlot, int iSubPlaylist = 0)
    {
        Ref<IPlaylistVersionInfo> version;
        Ref<IPlaylist> hour = fAccess->GetPlaylist(DateTimeToQDateTime(iSlot), u"1"_s, iSubPlaylist, version);
        QStringList titles;
        for (int i = 0; i < hour->GetCount(); ++i) {
            Ref<IPlaylistItem> item = hour->GetItem(i);
            if (QueryRef<IErrorPlaylistItem>(item))
                titles << u"(error)"_s;
            else if (!item->GetTitle().isEmpty())
                titles << item->GetTitle();
        }
        return titles.isEmpty() ? u"-"_s : titles.join(u' ');
    }
    QString Run(const QString& iFields)
    {
        Ref<TActionList> list = Create<TActionList>(fRun->instance());
        list->LoadFromXML(CreateXMLDocFromXML(u"<ActionList><Action Class=\"DatabaseGeneratePlaylists\">"_s + iFields
                                              + u"</Action></ActionList>"_s)
                              ->GetDocumentElement()
                              .get());
        try {
            list->GetItem(0)->Execute(0, 0);
        } catch (const Exception& e) {
            return e.Message();
        }
        return {};
    }
    std::int64_t LogMark()
    {
        const TSystemLogEntryArray entries = dynamic_cast<ISystemLogEx*>(fRun->instance()->GetSystemLog())->GetEntries(0);
        return entries.empty() ? 0 : entries.back().SeqNo + 1;
    }
    // The run's lines: those of the database's caption, and the warnings.
    QStringList LogSince(std::int64_t iMark)
    {
        const QString caption = fConnection->GetCaption() + u": "_s;
        QStringList lines;
        for (const TSystemLogEntry& entry :
             dynamic_cast<ISystemLogEx*>(fRun->instance()->GetSystemLog())->GetEntries(iMark))
            if (entry.LogLevel == lcWarning)
                lines << u"Warning: "_s + entry.LogMessage;
            else if (entry.LogLevel == lcInfo && entry.LogMessage.startsWith(caption))
                lines << entry.LogMessage.mid(caption.size());
        return lines;
    }
    static QString Slot(TDateTime iSlot) { return FormatDateTimeEx(u"ddddd t"_s, true, iSlot); }

    std::unique_ptr<TTestDatabase> fDatabase;
    QString fDatabaseID;
    std::unique_ptr<startuptest::TStartupInstance> fRun;
    TBaseDBConnection* fConnection = nullptr;
    Ref<TDBAccess> fAccess;
    TDateTime fNow = Monday(10, 20);
    std::optional<TStationClockOverride> fClock;
    std::optional<TSchedulerSeedOverride> fSeeds;
};

// The action's cases as a table of stored hours (11:00 to 14:00 of the Monday, sub-playlist 0)
// before and after the run at 10:20, and the run's lines. "Hour" is assigned to every hour but
// 13:00, which has a music template only.
TEST_P(GeneratePlaylistsTest, CasesAsATableOfStoredHoursAndLogLines)
{
    const QString hour = StoreTemplate(u"Hour"_s, u"new"_s);
    Assign(u"hour"_s, 0, {{10, hour}, {11, hour}, {12, hour}, {14, hour}, {15, hour}});
    Ref<IDBMusicTemplate> music = QueryRef<IDBMusicTemplate>(Factory()->CreateObject(IID_IDBMusicTemplate, 0));
    music->SetName(u"Music"_s);
    Assign(u"music"_s, 0,
           {{13, fAccess->ProcessRequest(u"POST"_s, u"/templates/music/items"_s, nullptr, music->Save(0).get())
                     ->AsObject()
                     ->FindString(u"ID"_s, {})}});
    const QString s11 = Slot(Monday(11)), s12 = Slot(Monday(12)), s13 = Slot(Monday(13)), s14 = Slot(Monday(14));
    struct TCase {
        const char* Name;
        QString Fields;
        std::map<int, QString> Before;  // hour -> "old", "broken" or "empty"
        QStringList After;              // 11:00 .. 14:00
        QStringList Lines;
    } cases[] = {
        {"three hours from the next", u"<Hours>3</Hours>"_s, {},
         {u"new"_s, u"new"_s, u"-"_s, u"-"_s},
         {u"Initializing Scheduler"_s,
          u"Generating playlist for "_s + s11 + u" with hour template \"Hour\", music template \"\", transition template \"\""_s,
          u"Generating playlist for "_s + s12 + u" with hour template \"Hour\", music template \"\", transition template \"\""_s,
          u"No hour template set for "_s + s13 + u", skipping"_s}},
        {"leading scheduled hours", u"<Hours>4</Hours>"_s, {{11, u"old"_s}, {12, u"old"_s}, {14, u"old"_s}},
         {u"old"_s, u"old"_s, u"-"_s, u"old"_s},
         {u"Initializing Scheduler"_s, u"2 hours are already scheduled, advancing..."_s,
          u"No hour template set for "_s + s13 + u", skipping"_s,
          u"Playlist for "_s + s14 + u" already exists, skipping"_s}},
        {"an empty stored hour counts as none", u"<Hours>1</Hours>"_s, {{11, u"empty"_s}},
         {u"new"_s, u"-"_s, u"-"_s, u"-"_s},
         {u"Initializing Scheduler"_s,
          u"Generating playlist for "_s + s11 + u" with hour template \"Hour\", music template \"\", transition template \"\""_s}},
        {"errors regenerated after the leading hours only", u"<Hours>4</Hours><OverwriteErrors>true</OverwriteErrors>"_s,
         {{11, u"broken"_s}, {14, u"broken"_s}, {12, u"old"_s}},
         {u"(error)"_s, u"old"_s, u"-"_s, u"new"_s},
         {u"Initializing Scheduler"_s, u"2 hours are already scheduled, advancing..."_s,
          u"No hour template set for "_s + s13 + u", skipping"_s,
          u"Playlist for "_s + s14 + u" already exists, but has errors, re-generating"_s,
          u"Generating playlist for "_s + s14 + u" with hour template \"Hour\", music template \"\", transition template \"\""_s}},
        {"an error-free hour is kept with OverwriteErrors", u"<Hours>4</Hours><OverwriteErrors>true</OverwriteErrors>"_s,
         {{14, u"old"_s}},
         {u"new"_s, u"new"_s, u"-"_s, u"old"_s},
         {u"Initializing Scheduler"_s,
          u"Generating playlist for "_s + s11 + u" with hour template \"Hour\", music template \"\", transition template \"\""_s,
          u"Generating playlist for "_s + s12 + u" with hour template \"Hour\", music template \"\", transition template \"\""_s,
          u"No hour template set for "_s + s13 + u", skipping"_s,
          u"Playlist for "_s + s14 + u" already exists, skipping"_s}},
        {"overwrite", u"<Hours>2</Hours><Overwrite>true</Overwrite>"_s, {{11, u"old"_s}, {12, u"old"_s}},
         {u"new"_s, u"new"_s, u"-"_s, u"-"_s},
         {u"Initializing Scheduler"_s,
          u"Generating playlist for "_s + s11 + u" with hour template \"Hour\", music template \"\", transition template \"\""_s,
          u"Generating playlist for "_s + s12 + u" with hour template \"Hour\", music template \"\", transition template \"\""_s}},
        {"no hours", u"<Hours>0</Hours>"_s, {}, {u"-"_s, u"-"_s, u"-"_s, u"-"_s}, {}},
        {"negative hours", u"<Hours>-2</Hours>"_s, {}, {u"-"_s, u"-"_s, u"-"_s, u"-"_s}, {u"Initializing Scheduler"_s}},
        {"the current hour, moved by the action's offset", u"<IncludeCurrent>true</IncludeCurrent><TimeOffset>3600</TimeOffset>"_s,
         {}, {u"new"_s, u"-"_s, u"-"_s, u"-"_s},
         {u"Initializing Scheduler"_s,
          u"Generating playlist for "_s + s11 + u" with hour template \"Hour\", music template \"\", transition template \"\""_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // An empty stored hour counts as none.
        for (int h = 10; h <= 15; ++h)
            StoreHour(Monday(h), 0, {});
        for (const auto& [h, kind] : c.Before) {
            if (kind == u"empty"_s)
                StoreHour(Monday(h), 0, {});
            else if (kind == u"broken"_s)
                StoreHour(Monday(h), 0, {Ref<IPlaylistItem>(Factory()->CreateErrorPlaylistItem(u"gone"_s).get())});
            else
                StoreHour(Monday(h), 0, {Dummy(kind)});
        }
        const std::int64_t mark = LogMark();
        EXPECT_EQ(Run(c.Fields), QString());
        EXPECT_EQ((QStringList {Stored(Monday(11)), Stored(Monday(12)), Stored(Monday(13)), Stored(Monday(14))}), c.After);
        EXPECT_EQ(Stored(Monday(10)), u"-"_s) << "the current hour stays alone";
        EXPECT_EQ(LogSince(mark), c.Lines);
    }
}

// Two hours with an error each: a warning per hour and the summary, with its parenthesis closed.
// A sub-playlist number beyond the library's uses its last sub-playlist; the log file is written
// only when asked for.
TEST_P(GeneratePlaylistsTest, ProblemHoursSubPlaylistsAndTheLogFile)
{
    const QString broken = StoreTemplate(u"Broken"_s, u"after"_s, true);
    Assign(u"hour"_s, 1, {{11, broken}, {12, broken}});
    const std::int64_t mark = LogMark();
    EXPECT_EQ(Run(u"<Hours>2</Hours><SubPlaylist>5</SubPlaylist><DebugLog>true</DebugLog>"_s), QString());
    EXPECT_EQ(Stored(Monday(11), 1), u"(error) after"_s);
    EXPECT_EQ(Stored(Monday(12), 1), u"(error) after"_s);
    EXPECT_EQ(Stored(Monday(11), 0), u"-"_s);
    const QStringList lines = LogSince(mark);
    EXPECT_EQ(lines.filter(u"Warning: "_s),
              (QStringList {u"Warning: Playlist has 1 errors"_s, u"Warning: Playlist has 1 errors"_s,
                            u"Warning: 2 generated playlists had errors or underruns (total errors: 2, total underruns: 0)"_s}));
    const QStringList logs = QDir(fRun->Root()).entryList({u"SchedulerLog-"_s + fDatabaseID + u"-1-*.txt"_s}, QDir::Files);
    EXPECT_EQ(logs.size(), 1) << QDir(fRun->Root()).entryList().join(u", "_s).toStdString();

    // A negative number uses the master playlist; without DebugLog no file is written.
    Assign(u"hour"_s, 0, {{13, StoreTemplate(u"Hour"_s, u"new"_s)}});
    fNow = Monday(12, 10);
    EXPECT_EQ(Run(u"<SubPlaylist>-1</SubPlaylist>"_s), QString());
    EXPECT_EQ(Stored(Monday(13), 0), u"new"_s);
    EXPECT_EQ(QDir(fRun->Root()).entryList({u"SchedulerLog-*"_s}, QDir::Files).size(), 1);
}

// The night the clocks go forward, the hour from 02:00 does not exist: it is neither generated nor
// counted. The night they go back, the hour from 02:00 is one hour of the library, generated once.
TEST_P(GeneratePlaylistsTest, BothDaylightSavingNightsInBerlin)
{
    const QString hour = StoreTemplate(u"Hour"_s, u"new"_s);
    Assign(u"hour"_s, 0, {{0, hour}, {1, hour}, {2, hour}, {3, hour}, {4, hour}});
    fNow = At(2026, 3, 29, 0, 20);
    EXPECT_EQ(Run(u"<Hours>3</Hours>"_s), QString());
    EXPECT_EQ((QStringList {Stored(At(2026, 3, 29, 1)), Stored(At(2026, 3, 29, 3)), Stored(At(2026, 3, 29, 4))}),
              (QStringList {u"new"_s, u"new"_s, u"new"_s}));
    fNow = At(2026, 10, 25, 0, 20);
    const std::int64_t mark = LogMark();
    EXPECT_EQ(Run(u"<Hours>3</Hours>"_s), QString());
    EXPECT_EQ((QStringList {Stored(At(2026, 10, 25, 1)), Stored(At(2026, 10, 25, 2)), Stored(At(2026, 10, 25, 3))}),
              (QStringList {u"new"_s, u"new"_s, u"new"_s}));
    const auto generating = [](int iHour) {
        return u"Generating playlist for "_s + Slot(At(2026, 10, 25, iHour))
               + u" with hour template \"Hour\", music template \"\", transition template \"\""_s;
    };
    EXPECT_EQ(LogSince(mark), (QStringList {u"Initializing Scheduler"_s, generating(1), generating(2), generating(3)}));

    // In the doubled hour the next hour is 03:00, not 02:00 a second time.
    fNow = At(2026, 10, 25, 2, 40);
    const std::int64_t again = LogMark();
    EXPECT_EQ(Run(u"<Overwrite>true</Overwrite>"_s), QString());
    EXPECT_EQ(LogSince(again), (QStringList {u"Initializing Scheduler"_s, generating(3)}));
}

INSTANTIATE_TEST_SUITE_P(Systems, GeneratePlaylistsTest, testing::Values(TSQLSystem::SQLite, TSQLSystem::PostgreSQL),
                         DBTestParamName);

}  // namespace generatetest
