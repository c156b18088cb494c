// Hours of the station's music library in the program's playout, kept up to date with later
// edits of the library: the instance start-up makes (the library configured in its database
// file as a station writes it, on SQLite and on PostgreSQL when the test services run), playout
// rendered offline. Two stored hours are loaded into the playlist with the versions they were
// read with, each item naming its hour in "$PLAYLISTSLOT". An edit of the hour on air replaces
// only its part not yet played while its third item plays on, frame for frame; a sync whose
// second hour cannot be read pulls both hours in on the next call; an edit that dropped the item
// the merge starts from comes in once that item is done; an hour nobody edited is left alone; an
// hour loaded with the fixed-time dummy follows its edits behind the dummy; an hour deleted or
// emptied in the library is read once.
#include "../app/startup_instance.h"
#include "../audio/audio_test_pulse.h"
#include "../classes/test_instance.h"  // WaitUntil
#include "../db/db_backend_support.h"
#include "../db/db_test_support.h"
#include "../platform/audio/test_engine_support.h"
#include "../platform/audio/test_onair_support.h"
#include "playout_test_wav.h"
#include "program_render_bed.h"

#include "app/factory/factory.h"
#include "app/instance/database_list.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "audio/module/bass_audio_module.h"
#include "audio/physical/engine_physical_output.h"
#include "audio/pulse/bass_wasapi_manager.h"
#include "audio/pulse/bass_wasapi_physical_device.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/json_reader.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "db/backend/sql_backend.h"
#include "db/schema/db_schema.h"
#include "db/types/playlist_version_info.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_connection.h"
#include "playlist/playlist/hour_playlists_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "platform/audio/devices/pulse_device.h"
#include "platform/audio/engine/mixer.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"
#include "sql/core/sql_base.h"
#include "tools/actions/action_list.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace DBTypes;
using namespace SendalonTypes;
using namespace playouttest;
using sendalon::audio::testing::RampSample;
using sendalon::audio::DeviceConfig;
using sendalon::audio::PulseInputDevice;
using sendalon::audio::devtest::Recorder;
using sendalon::audio::devtest::WaitFor;
namespace onair = sendalon::audio::onair;

namespace {

constexpr int kBlock = kRate / 100;
// Three players, each next item loaded in a player of its own and armed to start at the frame
// after the running item's last one.
constexpr const char* kIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=3\nAutomationSinglePlayer=off\n";

bool Wait(const std::function<bool()>& iCondition) { return WaitUntil(iCondition, std::chrono::seconds(30)); }

// The first frame of iFrames (stereo) that is not ramp frame iFrom + its place (iSilentFrom on:
// silence); -1 when every frame is right.
std::int64_t FirstWrongFrame(const std::vector<float>& iFrames, std::int64_t iFrom, std::int64_t iSilentFrom)
{
    const std::int64_t count = std::int64_t(iFrames.size() / 2);
    for (std::int64_t f = 0; f < count; ++f)
        for (int c = 0; c < 2; ++c) {
            const float want = f >= iSilentFrom ? 0.0f : RampSample(iFrom + f, c);
            if (iFrames[std::size_t(2 * f + c)] != want)
                return f;
        }
    return -1;
}

QDateTime Hour(int iHour) { return QDateTime(QDate(2026, 3, 9), QTime(iHour, 0)); }
QString SlotText(const QDateTime& iHour) { return DateTimeToISOString(false, false, QDateTimeToDateTime(iHour)); }

void StoreHour(TBaseDBConnection& iConnection, const QDateTime& iHour, const std::vector<Ref<IPlaylistItem>>& iItems)
{
    Ref<IPlaylist> hour = FactoryOf(iConnection.Instance())->CreatePlaylist();
    for (const Ref<IPlaylistItem>& item : iItems)
        hour->Add(item.get());
    iConnection.GetCurrentAccess()->SavePlaylist(iConnection.GetDefaultStation(), iHour, 0, hour.get());
}

// The stored hour as a loading action reads it, with its version.
Ref<IPlaylist> ReadHour(TBaseDBConnection& iConnection, const QDateTime& iHour, QString& oVersion)
{
    Ref<IPlaylistVersionInfo> version;
    Ref<IPlaylist> hour = iConnection.OpenHourPlaylistReader(0)->GetHourPlaylist(iHour, version);
    oVersion = version->GetVersion();
    return hour;
}

// Loads the stored hours into the playlist one after the other and tells it their versions, as
// the loading actions do: an item that does not name its hour gets the hour's slot.
void LoadHours(TBaseDBConnection& iConnection, IPlaybackControl& iControl, const std::vector<QDateTime>& iHours)
{
    for (const QDateTime& slot : iHours) {
        QString version;
        Ref<IPlaylist> hour = ReadHour(iConnection, slot, version);
        ASSERT_GT(hour->GetCount(), 0);
        for (int i = 0; i < hour->GetCount(); ++i) {
            Ref<IStrings> attributes = hour->GetItem(i)->GetAttributes();
            if (attributes->GetValue(u"$PLAYLISTSLOT"_s).isEmpty())
                attributes->SetValue(u"$PLAYLISTSLOT"_s, SlotText(slot));
        }
        iControl.Append(hour.get(), true);
        iControl.SetLastKnownDatabasePlaylistVersion(QDateTimeToDateTime(slot), version);
    }
}

// An edit of the stored hour as an editor makes one: read with its version, changed, stored
// against that version.
void EditHour(TBaseDBConnection& iConnection, const QDateTime& iHour, const std::function<void(IPlaylist&)>& iChange)
{
    Ref<IPlaylistVersionInfo> version;
    Ref<IPlaylist> hour = iConnection.OpenHourPlaylistReader(0)->GetHourPlaylist(iHour, version);
    {
        TUpdateScope update(*hour->GetImplementor());
        iChange(*hour);
    }
    iConnection.GetCurrentAccess()->SavePlaylistEx(iConnection.GetDefaultStation(), iHour, 0, hour.get(), version.get(), false);
}

class PlayoutDBSyncTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        if (GetParam() == TSQLSystem::SQLite) {
            fConnectionString = SQLiteConnectionString(fDir.filePath(u"library.qvdb"_s));
        } else {
            SENDALON_REQUIRE_TEST_DATABASE(fServer, GetParam());
            fConnectionString = fServer->ConnectionString();
        }
        const QString databaseID = CreateLibraryWithStorage(GetParam(), fConnectionString);
        fStore = fDir.filePath(u"store"_s);
        ASSERT_TRUE(QDir().mkpath(fStore));

        fBed = std::make_unique<TProgramRenderBed>(
            kIni, std::map<QString, QByteArray> {{u"database.ini"_s, LibraryDatabaseIni(GetParam(), fConnectionString, databaseID, fStore)}});
        auto* list = dynamic_cast<IDatabaseList*>(fBed->instance()->GetDatabases());
        ASSERT_NE(list, nullptr);
        fDatabase = list->GetDatabase(0);
        fConnection = dynamic_cast<TBaseDBConnection*>(fDatabase.get());
        ASSERT_NE(fConnection, nullptr);
        ASSERT_EQ(fConnection->GetState(), dsConnected) << fConnection->GetErrorMessage().toStdString();
        fLog = QueryRef<ISystemLogEx>(fBed->instance()->GetSystemLog());
        ASSERT_TRUE(fLog);
        TSystemLogSettings logSettings = fLog->GetSettings();
        logSettings.DebugLogCategories.Include(dlcPlaylistSync);
        fLog->SetSettings(logSettings);
    }
    void TearDown() override
    {
        fConnection = nullptr;
        fDatabase = nullptr;
        fLog = nullptr;
        fBed.reset();
    }

    IPlaybackControl& Control() { return fBed->control(); }
    void Send(const QString& iText) { fBed->instance()->GetRemoteController()->ExecuteCommand(iText); }

    // A file item of ramp frames [iFrom, iFrom + iFrames) that names the hour it belongs to
    // (none for an invalid iHour: the loading names it).
    Ref<IPlaylistItem> Piece(const QString& iTitle, std::int64_t iFrom, std::int64_t iFrames, const QDateTime& iHour)
    {
        Ref<IPlaylistItem> item = fBed->File(
            iTitle + u".wav"_s, audiotest::FloatWavHeader(kRate, 2, std::uint32_t(iFrames * 8)) + audiotest::RampFrames(iFrom, iFrames),
            iTitle);
        if (iHour.isValid())
            item->GetAttributes()->SetValue(u"$PLAYLISTSLOT"_s, SlotText(iHour));
        return item;
    }
    // A song of the library on a file of its store, as the hour iHour holds it.
    Ref<IPlaylistItem> LibrarySong(const QString& iTitle, const QDateTime& iHour, QString& oID)
    {
        const QString file = fStore + u'/' + iTitle + u".wav"_s;
        startuptest::TStartupInstance::WriteFile(file, ConstantWav(kRate / 10, 0.25f));
        Ref<IPlaylistItem> item = fBed->instance()->GetFactory()->CreatePlaylistItemFromFile(file, TFileImportTasks {fitDuration});
        item->SetTitle(iTitle);
        oID = fConnection->AddPlaylistItem(item.get(), {});
        Ref<IPlaylistItem> song = fConnection->LookupByInternalID(oID);
        song->GetAttributes()->SetValue(u"$PLAYLISTSLOT"_s, DateTimeToISOString(false, false, QDateTimeToDateTime(iHour)));
        return song;
    }
    void Store(const QDateTime& iHour, const std::vector<Ref<IPlaylistItem>>& iItems) { StoreHour(*fConnection, iHour, iItems); }
    void Load(const std::vector<QDateTime>& iHours) { LoadHours(*fConnection, Control(), iHours); }
    void Edit(const QDateTime& iHour, const std::function<void(IPlaylist&)>& iChange) { EditHour(*fConnection, iHour, iChange); }
    Ref<IPlaylist> Read(const QDateTime& iHour, QString& oVersion) { return ReadHour(*fConnection, iHour, oVersion); }
    static int IndexOfTitle(IPlaylist& iList, const QString& iTitle)
    {
        TReadScope read(*iList.GetImplementor());
        for (int i = 0; i < iList.GetCount(); ++i)
            if (iList.GetItem(i)->GetTitle() == iTitle)
                return i;
        return -1;
    }
    static void Replace(IPlaylist& iHour, const QString& iTitle, IPlaylistItem* iBy)
    {
        const int index = IndexOfTitle(iHour, iTitle);
        ASSERT_GE(index, 0) << iTitle.toStdString();
        iHour.Delete(index);
        iHour.Insert(index, iBy);
    }

    QStringList Titles()
    {
        QStringList titles;
        TReadScope read(Control());
        for (int i = 0; i < Control().GetCount(); ++i)
            titles << Control().GetItem(i)->GetTitle();
        return titles;
    }
    std::vector<IPlaylistItem*> Objects()
    {
        std::vector<IPlaylistItem*> objects;
        TReadScope read(Control());
        for (int i = 0; i < Control().GetCount(); ++i)
            objects.push_back(Control().GetItem(i).get());
        return objects;
    }
    Ref<IPlaylistItem> ItemTitled(const QString& iTitle)
    {
        TReadScope read(Control());
        const int index = IndexOfTitle(Control(), iTitle);
        return index < 0 ? Ref<IPlaylistItem>() : Control().GetItem(index);
    }
    // The log's entries from iFrom on that contain iText.
    QStringList Logged(const QString& iText, std::int64_t iFrom = 0)
    {
        QStringList found;
        for (const TSystemLogEntry& entry : fLog->GetEntries(iFrom))
            if (entry.LogMessage.contains(iText))
                found << entry.LogMessage;
        return found;
    }
    std::int64_t NextLogEntry() { return fLog->GetLastSeqNo() + 1; }

    // On air: playing, and the next item's start armed.
    bool Playing(IPlaylistItem* iItem)
    {
        const int index = Control().GetPlayerOfItem(iItem);
        return index >= 0 && fBed->Player(index).GetState() == psPlaying;
    }
    bool Armed(IPlaylistItem* iItem)
    {
        const int index = Control().GetPlayerOfItem(iItem);
        if (index < 0)
            return false;
        Ref<ISourceControl> control = fBed->Player(index).GetOnAirSourceControl();
        Ref<IBassAudioSource> source = control ? QueryRef<IBassAudioSource>(control->GetSource().get()) : Ref<IBassAudioSource>();
        return source && source->IsArmed();
    }
    // Waits without pulling: the engine's events still reach their sources, the air stands still.
    bool WaitStill(const std::function<bool()>& iCondition)
    {
        return Wait([&] {
            fBed->Dispatch();
            return iCondition();
        });
    }
    void Pull(std::vector<float>& ioAir, std::int64_t iUntil)
    {
        const std::vector<float> frames = fBed->Render(*fBed->Air, int(iUntil - std::int64_t(ioAir.size() / 2)));
        ioAir.insert(ioAir.end(), frames.begin(), frames.end());
    }

    QTemporaryDir fDir;
    std::unique_ptr<TTestDatabase> fServer;
    QString fConnectionString, fStore;
    std::unique_ptr<TProgramRenderBed> fBed;
    Ref<IDatabase> fDatabase;
    TBaseDBConnection* fConnection = nullptr;
    Ref<ISystemLogEx> fLog;
};

}  // namespace

// Two hours on air, all items pieces of one ramp. While the hour's third item plays, an editor
// replaces its fourth item and retitles its first (already played); the sync replaces only the
// unplayed tail: the played items and the one on air are the same objects as before, the
// unchanged fifth item stays in place, the next hour is not touched. The air is the whole ramp
// without a frame lost, doubled or late: the item on air runs on through the sync, the new
// fourth item follows it at the frame after its last, and the replaced item never sounds.
TEST_P(PlayoutDBSyncTest, AnEditOfTheHourOnAirReplacesOnlyItsUnplayedTailWhileTheItemOnAirPlaysOn)
{
    const std::int64_t lengths[] = {kRate / 10 + 13, kRate / 10 + 77, kRate / 2, kRate / 8 + 11, kRate / 10 + 3, kRate / 10 + 99, kRate / 10 + 21};
    const QString titles[] = {u"A1"_s, u"A2"_s, u"A3"_s, u"A4 new"_s, u"A5"_s, u"B1"_s, u"B2"_s};
    std::int64_t ends[7];
    std::vector<Ref<IPlaylistItem>> pieces;
    std::int64_t from = 0;
    for (int i = 0; i < 7; ++i) {
        pieces.push_back(Piece(titles[i], from, lengths[i], Hour(i < 5 ? 10 : 11)));
        from += lengths[i];
        ends[i] = from;
    }
    const std::int64_t total = from;
    // The hour as first stored holds another fourth item, from elsewhere on the ramp.
    Store(Hour(10), {pieces[0], pieces[1], pieces[2], Piece(u"A4 old"_s, 70000, kRate / 7, Hour(10)), pieces[4]});
    Store(Hour(11), {pieces[5], pieces[6]});

    Send(u"AUTOMATION 1 ON"_s);
    ASSERT_TRUE(Wait([&] { return Control().GetAutomation(); }));
    Load({Hour(10), Hour(11)});
    ASSERT_EQ(Titles().join(u", "_s), u"A1, A2, A3, A4 old, A5, B1, B2"_s);
    Send(u"AUTOMATION 1 PLAY"_s);

    std::vector<float> air;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(WaitStill([&] { return Playing(ItemTitled(titles[i]).get()) && Armed(ItemTitled(titles[i + 1]).get()); }));
        Pull(air, ends[i] + kBlock / 2);
    }
    ASSERT_TRUE(WaitStill([&] { return Playing(ItemTitled(u"A3"_s).get()) && Armed(ItemTitled(u"A4 old"_s).get()); }));
    // A fifth of the way into the third item.
    Pull(air, ends[1] + lengths[2] / 5);
    const std::vector<IPlaylistItem*> before = Objects();

    Edit(Hour(10), [&](IPlaylist& iHour) {
        Replace(iHour, u"A4 old"_s, pieces[3].get());
        iHour.GetItem(0)->SetTitle(u"A1 retitled"_s);
    });
    const std::int64_t logFrom = NextLogEntry();
    Control().SyncDatabasePlaylists(fDatabase.get(), 0);

    EXPECT_EQ(Titles().join(u", "_s), u"A1, A2, A3, A4 new, A5, B1, B2"_s);
    const std::vector<IPlaylistItem*> after = Objects();
    ASSERT_EQ(after.size(), 7u);
    for (int i : {0, 1, 2, 4, 5, 6})
        EXPECT_EQ(after[std::size_t(i)], before[std::size_t(i)]) << "item " << i << " was replaced";
    EXPECT_EQ(Logged(u"Updating playlist for"_s, logFrom).size(), 1) << Logged(u"Updating"_s, logFrom).join(u"\n"_s).toStdString();
    EXPECT_TRUE(Playing(before[2]));

    for (int i = 2; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(WaitStill([&] { return Playing(ItemTitled(titles[i]).get()) && Armed(ItemTitled(titles[i + 1]).get()); }));
        Pull(air, ends[i] + kBlock / 2);
    }
    ASSERT_TRUE(WaitStill([&] { return Playing(ItemTitled(u"B2"_s).get()); }));
    Pull(air, total + kRate / 10);
    EXPECT_EQ(FirstWrongFrame(air, 0, total), -1) << "of " << air.size() / 2 << " frames; the sync came at frame "
                                                  << ends[1] + lengths[2] / 5 << ", the third item ends at " << ends[2];
}

// Both hours edited; the second cannot be read (a song it holds is damaged in the library). The
// sync fails and changes nothing; once the song is mended, the next sync pulls both hours in:
// the first hour's new version, read before the failure, was not taken as seen.
TEST_P(PlayoutDBSyncTest, ASyncWhoseSecondHourFailsToLoadPullsBothHoursInOnTheNextCall)
{
    QString songID;
    Store(Hour(10), {Piece(u"A1"_s, 0, kRate / 10, Hour(10)), Piece(u"A2"_s, 0, kRate / 10, Hour(10))});
    Store(Hour(11), {Piece(u"B1"_s, 0, kRate / 10, Hour(11)), LibrarySong(u"Song"_s, Hour(11), songID),
                     Piece(u"B2"_s, 0, kRate / 10, Hour(11))});
    Load({Hour(10), Hour(11)});
    ASSERT_EQ(Titles().join(u", "_s), u"A1, A2, B1, Song, B2"_s);
    Edit(Hour(10), [&](IPlaylist& iHour) { Replace(iHour, u"A2"_s, Piece(u"A2 new"_s, 0, kRate / 10, Hour(10)).get()); });
    Edit(Hour(11), [&](IPlaylist& iHour) { Replace(iHour, u"B2"_s, Piece(u"B2 new"_s, 0, kRate / 10, Hour(11)).get()); });

    Ref<ISQLConnection> sql = CreateSQLConnection(fConnectionString);
    Ref<ISQLResultSet> stored = sql->PrepareStatement(u"SELECT xmldata FROM items WHERE idx="_s + songID)->ExecuteQueryPrepared();
    ASSERT_TRUE(stored->First());
    const bool wasNull = stored->IsNull(1);
    const QString xml = wasNull ? QString() : stored->GetMemo(1);
    stored = nullptr;
    sql->ExecuteDirect(u"UPDATE items SET xmldata='<damaged' WHERE idx="_s + songID);

    const std::vector<IPlaylistItem*> before = Objects();
    try {
        Control().SyncDatabasePlaylists(fDatabase.get(), 0);
        ADD_FAILURE() << "the damaged hour was read";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(u"Unable to restore item "_s + songID)) << e.Message().toStdString();
    }
    EXPECT_EQ(Objects(), before) << "the failed sync changed the list";

    if (wasNull) {
        sql->ExecuteDirect(u"UPDATE items SET xmldata=NULL WHERE idx="_s + songID);
    } else {
        Ref<ISQLPreparedStatement> mend = sql->PrepareStatement(u"UPDATE items SET xmldata=:xml WHERE idx="_s + songID);
        mend->SetMemoByName(u"xml"_s, xml);
        mend->ExecuteUpdatePrepared();
    }
    const std::int64_t logFrom = NextLogEntry();
    Control().SyncDatabasePlaylists(fDatabase.get(), 0);
    EXPECT_EQ(Titles().join(u", "_s), u"A1, A2 new, B1, Song, B2 new"_s);
    // Both from the versions first loaded, not from the one the failed sync read.
    EXPECT_EQ(Logged(u"from version 1 to version 2"_s, logFrom).size(), 2)
        << Logged(u"Updating"_s, logFrom).join(u"\n"_s).toStdString();
}

// The item the merge starts from (the first after the hour's history) is gone from the new
// version: the hour is left as it is. Once that item has played, the next sync, with the library
// unchanged, finds the item after it and brings the edit in after it.
TEST_P(PlayoutDBSyncTest, AnEditThatDroppedTheItemToMergeFromComesInOnceThatItemHasPlayed)
{
    Store(Hour(10), {Piece(u"A1"_s, 0, kRate / 10, Hour(10)), Piece(u"A2"_s, 0, kRate / 10, Hour(10)),
                     Piece(u"A3"_s, 0, kRate / 10, Hour(10))});
    Load({Hour(10)});
    Control().SetItemState(ItemTitled(u"A1"_s).get(), pisPlayed);
    Edit(Hour(10), [&](IPlaylist& iHour) {
        iHour.Delete(IndexOfTitle(iHour, u"A2"_s));
        iHour.Add(Piece(u"A4"_s, 0, kRate / 10, Hour(10)).get());
    });

    std::int64_t logFrom = NextLogEntry();
    Control().SyncDatabasePlaylists(fDatabase.get(), 0);
    EXPECT_EQ(Titles().join(u", "_s), u"A1, A2, A3"_s);
    EXPECT_EQ(Logged(u"Common item not found in new version: A2"_s, logFrom).size(), 1);

    Control().SetItemState(ItemTitled(u"A2"_s).get(), pisPlayed);
    logFrom = NextLogEntry();
    Control().SyncDatabasePlaylists(fDatabase.get(), 0);
    EXPECT_EQ(Titles().join(u", "_s), u"A1, A2, A3, A4"_s);
    EXPECT_EQ(Logged(u"Updating playlist for"_s, logFrom).size(), 1);

    // Seen now: a further sync loads nothing.
    logFrom = NextLogEntry();
    Control().SyncDatabasePlaylists(fDatabase.get(), 0);
    EXPECT_TRUE(Logged(u"Updating playlist for"_s, logFrom).isEmpty());
}

// An hour stored once (version 1) is never read again, whatever the playlist was told; an edited
// hour is merged once and then left alone while the library stays as it is. The edited hour is
// stored as the scheduler stores hours, its items naming no hour, and named by the loading: the
// sync names the new version's items the same way, so the items the editor left alone stay as
// they are and the new one belongs to the hour. Items of no hour: the operator's item inside
// the unplayed part of the merged hour goes unless the new version holds it, the one after the
// last hour stays. A database that holds no hours is refused.
TEST_P(PlayoutDBSyncTest, AnHourNobodyEditedIsLeftAloneAndAnEditIsPulledInOnce)
{
    Store(Hour(10), {Piece(u"A1"_s, 0, kRate / 10, Hour(10)), Piece(u"A2"_s, 0, kRate / 10, Hour(10))});
    Store(Hour(11), {Piece(u"B1"_s, 0, kRate / 10, {}), Piece(u"B2"_s, 0, kRate / 10, {}), Piece(u"B3"_s, 0, kRate / 10, {})});
    Load({Hour(10), Hour(11)});
    // The hour at 10 as if loaded by something that did not tell its version.
    Control().SetLastKnownDatabasePlaylistVersion(QDateTimeToDateTime(Hour(10)), {});
    {
        TUpdateScope update(Control());
        Control().Insert(4, fBed->File(u"inside.wav"_s, ConstantWav(kRate / 10, 0.1f), u"Operator inside"_s).get());
        Control().Add(fBed->File(u"after.wav"_s, ConstantWav(kRate / 10, 0.1f), u"Operator after"_s).get());
    }
    ASSERT_EQ(Titles().join(u", "_s), u"A1, A2, B1, B2, Operator inside, B3, Operator after"_s);
    Edit(Hour(11), [&](IPlaylist& iHour) { Replace(iHour, u"B3"_s, Piece(u"B3 new"_s, 0, kRate / 10, {}).get()); });
    const std::vector<IPlaylistItem*> before = Objects();

    try {
        Control().SyncDatabasePlaylists(nullptr, 0);
        ADD_FAILURE() << "no database, no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Invalid database type"_s);
    }

    std::int64_t logFrom = NextLogEntry();
    Control().SyncDatabasePlaylists(fDatabase.get(), 0);
    EXPECT_EQ(Titles().join(u", "_s), u"A1, A2, B1, B2, B3 new, Operator after"_s);
    const std::vector<IPlaylistItem*> after = Objects();
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(std::vector<IPlaylistItem*>(after.begin(), after.begin() + 4), std::vector<IPlaylistItem*>(before.begin(), before.begin() + 4));
    EXPECT_EQ(after[5], before[6]);
    EXPECT_EQ(after[4]->GetAttributes()->GetValue(u"$PLAYLISTSLOT"_s), SlotText(Hour(11)));
    const QStringList updates = Logged(u"Updating playlist for"_s, logFrom);
    ASSERT_EQ(updates.size(), 1);
    EXPECT_TRUE(updates[0].endsWith(u"from version 1 to version 2"_s)) << updates[0].toStdString();

    logFrom = NextLogEntry();
    Control().SyncDatabasePlaylists(fDatabase.get(), 0);
    EXPECT_EQ(Objects(), after);
    EXPECT_TRUE(Logged(u"Updating playlist for"_s, logFrom).isEmpty());
}

// Two hours loaded by the program's load action at 10:40 with a fixed time on each hour's first
// item, once on a dummy the action adds ("Top of the hour"), once on the stored first item. Of the
// hour at 10 the dummy and the first item have played; the hour at 11 has not started. Both hours
// are edited (their third stored item replaced). The sync brings both edits in: the hour at 11
// after its dummy, which the stored hour never held, so it is not looked for there; the dummies
// and the first items stay the objects they were, with their fixed times. Once seen, a further
// sync reads nothing.
TEST_P(PlayoutDBSyncTest, HoursLoadedWithAFixedTimeFollowTheirEditsAndKeepWhatTheLoadingAdded)
{
    struct Case {
        const char* Options;
        QString Loaded, Synced;
    };
    const Case cases[] = {
        {"<PlaylistOption Name=\"FixedTime\" Value=\"on\"/><PlaylistOption Name=\"FixedTimeDummy\" Value=\"on\"/>",
         u"Top of the hour Hard 10:00:00, A1, A2, A3, Top of the hour Hard 11:00:00, B1, B2, B3"_s,
         u"Top of the hour Hard 10:00:00, A1, A2, A3 new, Top of the hour Hard 11:00:00, B1, B2, B3 new"_s},
        {"<PlaylistOption Name=\"FixedTime\" Value=\"on\"/>", u"A1 Hard 10:00:00, A2, A3, B1 Hard 11:00:00, B2, B3"_s,
         u"A1 Hard 10:00:00, A2, A3 new, B1 Hard 11:00:00, B2, B3 new"_s},
    };
    const TStationClockOverride clock([] { return QDateTimeToDateTime(Hour(10).addSecs(40 * 60)); });
    const auto fixedTimes = [&] {
        QStringList found;
        TReadScope read(Control());
        for (int i = 0; i < Control().GetCount(); ++i) {
            Ref<IPlaylistItem> item = Control().GetItem(i);
            QString text = item->GetTitle();
            if (item->GetTiming() != timNormal)
                text += u' ' + TEnum<TTiming>::ToKey(item->GetTiming()) + u' ' + FormatDateTimeEx(u"hh:nn:ss"_s, true, item->GetFixTime());
            found << text;
        }
        return found.join(u", "_s);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options);
        Store(Hour(10), {Piece(u"A1"_s, 0, kRate / 10, {}), Piece(u"A2"_s, 0, kRate / 10, {}), Piece(u"A3"_s, 0, kRate / 10, {})});
        Store(Hour(11), {Piece(u"B1"_s, 0, kRate / 10, {}), Piece(u"B2"_s, 0, kRate / 10, {}), Piece(u"B3"_s, 0, kRate / 10, {})});
        Ref<TActionList> actions = Create<TActionList>(fBed->instance());
        actions->LoadFromXML(CreateXMLDocFromXML(u"<ActionList><Action Class=\"DatabaseLoadPlaylist\"><Hours>2</Hours><PlaylistOptions>"_s
                                                 + QString::fromUtf8(c.Options) + u"</PlaylistOptions></Action></ActionList>"_s)
                                 ->GetDocumentElement()
                                 .get());
        ASSERT_EQ(actions->GetCount(), 1);
        actions->GetItem(0)->Execute(0, 0);
        ASSERT_EQ(fixedTimes(), c.Loaded);
        {
            TUpdateScope update(Control());
            for (int i = 0; i < Control().GetCount() && Control().GetItem(i)->GetTitle() != u"A2"_s; ++i)
                Control().SetItemState(Control().GetItem(i).get(), pisPlayed);
        }
        Edit(Hour(10), [&](IPlaylist& iHour) { Replace(iHour, u"A3"_s, Piece(u"A3 new"_s, 0, kRate / 10, {}).get()); });
        Edit(Hour(11), [&](IPlaylist& iHour) { Replace(iHour, u"B3"_s, Piece(u"B3 new"_s, 0, kRate / 10, {}).get()); });
        const std::vector<IPlaylistItem*> before = Objects();

        std::int64_t logFrom = NextLogEntry();
        Control().SyncDatabasePlaylists(fDatabase.get(), 0);
        EXPECT_EQ(fixedTimes(), c.Synced);
        EXPECT_TRUE(Logged(u"Common item not found"_s, logFrom).isEmpty()) << Logged(u"Common item"_s, logFrom).join(u"\n"_s).toStdString();
        const std::vector<IPlaylistItem*> after = Objects();
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (!after[i]->GetTitle().endsWith(u" new"_s)) {
                EXPECT_EQ(after[i], before[i]) << after[i]->GetTitle().toStdString() << " was replaced";
            }
        }

        logFrom = NextLogEntry();
        Control().SyncDatabasePlaylists(fDatabase.get(), 0);
        EXPECT_EQ(Objects(), after);
        EXPECT_TRUE(Logged(u"Updating playlist for"_s, logFrom).isEmpty()) << Logged(u"Updating"_s, logFrom).join(u"\n"_s).toStdString();
    }
}

// A loaded hour that is then deleted from the database, or stored again without any item, holds
// nothing the merge could start from: the sync says once that it updates the hour, leaves the
// loaded items as they are (also behind the fixed-time dummy a load action added, from which an
// edit would be merged), and a further sync does not read the hour again.
TEST_P(PlayoutDBSyncTest, AnHourDeletedOrEmptiedInTheDatabaseIsReadOnceAndItsItemsStay)
{
    const auto deleteHours = [&] {
        Ref<ISQLConnection> sql = CreateSQLConnection(fConnectionString);
        sql->ExecuteDirect(u"DELETE FROM playlist"_s);
        sql->ExecuteDirect(u"DELETE FROM playlist_info"_s);
    };
    const auto emptyHour = [&] {
        Edit(Hour(10), [](IPlaylist& iHour) {
            while (iHour.GetCount() > 0)
                iHour.Delete(0);
        });
    };
    struct Case {
        const char* Name;
        bool Dummy;
        std::function<void()> Change;
        QString Update;
    };
    const Case cases[] = {
        {"deleted", false, deleteHours, u"from version 1 to version "_s},
        {"emptied", false, emptyHour, u"from version 1 to version 2"_s},
        {"deleted behind the dummy", true, deleteHours, u"from version 1 to version "_s},
        {"emptied behind the dummy", true, emptyHour, u"from version 1 to version 2"_s},
    };
    const TStationClockOverride clock([] { return QDateTimeToDateTime(Hour(10).addSecs(40 * 60)); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        deleteHours();
        Store(Hour(10), {Piece(u"A1"_s, 0, kRate / 10, {}), Piece(u"A2"_s, 0, kRate / 10, {})});
        if (c.Dummy) {
            Ref<TActionList> actions = Create<TActionList>(fBed->instance());
            actions->LoadFromXML(CreateXMLDocFromXML(u"<ActionList><Action Class=\"DatabaseLoadPlaylist\"><PlaylistOptions>"
                                                     "<PlaylistOption Name=\"FixedTime\" Value=\"on\"/>"
                                                     "<PlaylistOption Name=\"FixedTimeDummy\" Value=\"on\"/>"
                                                     "</PlaylistOptions></Action></ActionList>"_s)
                                     ->GetDocumentElement()
                                     .get());
            actions->GetItem(0)->Execute(0, 0);
            ASSERT_EQ(Titles().join(u", "_s), u"Top of the hour, A1, A2"_s);
        } else {
            {
                TUpdateScope update(Control());
                Control().Clear();
            }
            Load({Hour(10)});
            ASSERT_EQ(Titles().join(u", "_s), u"A1, A2"_s);
        }
        c.Change();
        const std::vector<IPlaylistItem*> before = Objects();

        std::int64_t logFrom = NextLogEntry();
        Control().SyncDatabasePlaylists(fDatabase.get(), 0);
        const QStringList updates = Logged(u"Updating playlist for"_s, logFrom);
        ASSERT_EQ(updates.size(), 1);
        EXPECT_TRUE(updates[0].endsWith(c.Update)) << updates[0].toStdString();
        EXPECT_EQ(Objects(), before);

        for (int round = 0; round < 2; ++round) {
            logFrom = NextLogEntry();
            Control().SyncDatabasePlaylists(fDatabase.get(), 0);
            EXPECT_TRUE(Logged(u"Updating playlist for"_s, logFrom).isEmpty()) << Logged(u"Updating"_s, logFrom).join(u"\n"_s).toStdString();
            EXPECT_EQ(Objects(), before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, PlayoutDBSyncTest, testing::Values(TSQLSystem::SQLite, TSQLSystem::PostgreSQL), DBTestParamName);

namespace {

// Noise of iFrames stereo frames between iLow and iHigh in size, either sign: it never holds a
// millisecond of exact zero, so any such silence in a recording is a hole.
QByteArray NoiseWav(std::int64_t iFrames, float iLow, float iHigh, std::uint32_t iSeed)
{
    std::vector<float> samples(std::size_t(iFrames) * 2);
    std::uint32_t state = iSeed;
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        const float unit = float(state >> 8) / float(1u << 24);
        sample = (iLow + (iHigh - iLow) * unit) * ((state & 1u) ? 1.0f : -1.0f);
    }
    return audiotest::FloatWavHeader(kRate, 2, std::uint32_t(iFrames * 8)) + audiotest::FloatSamples(samples);
}

class PlayoutDBSyncOnAirTest : public audiotest::TNullSinkTest {
protected:
    PlayoutDBSyncOnAirTest() : TNullSinkTest("sendalon_dbsync") { }
};

}  // namespace

// The same edit in real time, on the program's output playing into a PulseAudio null sink while
// as many busy processes as the machine has processors compete with it: the station's library
// (SQLite) configured in its database file, two hours of noise loaded, the hour's fourth item
// replaced while its third plays. The sink's monitor holds no silence between the first sound
// and the last other than where the sound server itself ran dry, the replaced item (loud, far
// above the noise) is never heard, and every other item is: the sound lasts their lengths.
TEST_F(PlayoutDBSyncOnAirTest, AnEditOfTheHourOnAirComesInWithoutAHoleInRealTimeUnderLoad)
{
    const QString sink = fPrefix + u"air"_s;
    ASSERT_FALSE(LoadSink(sink).isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString connectionString = SQLiteConnectionString(dir.filePath(u"library.qvdb"_s));
    const QString databaseID = CreateLibraryWithStorage(TSQLSystem::SQLite, connectionString);
    const QString store = dir.filePath(u"store"_s);
    ASSERT_TRUE(QDir().mkpath(store));

    onair::BusyMachine busy;
    startuptest::TStartupOptions options;
    options.ConfigFiles[u"Sendalon.ini"_s] = kIni;
    options.ConfigFiles[u"devices.ini"_s] = u"[Playback]\nDefault=WASAPI:%1\n"_s.arg(sink).toUtf8();
    options.ConfigFiles[u"database.ini"_s] = LibraryDatabaseIni(TSQLSystem::SQLite, connectionString, databaseID, store);
    startuptest::TStartupInstance run(options);
    Ref<IPlayoutEngine> engine = run.StartPlayout();
    ASSERT_TRUE(engine);
    Ref<IPlaybackControl> control = engine->GetPlaybackControl(0);
    ASSERT_TRUE(control);
    auto* list = dynamic_cast<IDatabaseList*>(run.instance()->GetDatabases());
    ASSERT_NE(list, nullptr);
    Ref<IDatabase> database = list->GetDatabase(0);
    auto* connection = dynamic_cast<TBaseDBConnection*>(database.get());
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(connection->GetState(), dsConnected) << connection->GetErrorMessage().toStdString();

    const double seconds[] = {0.6, 0.6, 3.0, 0.7, 0.6, 0.6, 0.6};
    const QString titles[] = {u"A1"_s, u"A2"_s, u"A3"_s, u"A4 new"_s, u"A5"_s, u"B1"_s, u"B2"_s};
    std::vector<Ref<IPlaylistItem>> items;
    std::int64_t total = 0;
    auto file = [&](const QString& iTitle, const QByteArray& iWav, const QDateTime& iHour) {
        const QString path = run.Path(iTitle + u".wav"_s);
        startuptest::TStartupInstance::WriteFile(path, iWav);
        Ref<IPlaylistItem> item = run.instance()->GetFactory()->CreatePlaylistItemFromFile(path, TFileImportTasks {fitDuration});
        item->SetTitle(iTitle);
        item->GetAttributes()->SetValue(u"$PLAYLISTSLOT"_s, SlotText(iHour));
        return item;
    };
    for (int i = 0; i < 7; ++i) {
        const std::int64_t frames = std::int64_t(seconds[i] * kRate);
        items.push_back(file(titles[i], NoiseWav(frames, 0.05f, 0.3f, 17u + std::uint32_t(i)), Hour(i < 5 ? 10 : 11)));
        total += frames;
    }
    StoreHour(*connection, Hour(10), {items[0], items[1], items[2], file(u"A4 old"_s, ConstantWav(kRate, 0.9f), Hour(10)), items[4]});
    StoreHour(*connection, Hour(11), {items[5], items[6]});
    LoadHours(*connection, *control, {Hour(10), Hour(11)});
    ASSERT_FALSE(HasFatalFailure());

    // The output runs before the automation starts, so the first item is heard from its start.
    Ref<TBassWASAPIPhysicalPlaybackDevice> output;
    for (int i = 0; i < run.instance()->GetModules()->GetCount() && !output; ++i)
        if (auto* audio = dynamic_cast<TBassAudioModule*>(run.instance()->GetModules()->GetItem(i).get()))
            if (Ref<TBassWASAPIManager> manager = audio->GetWASAPIManager()) {
                const int index = manager->IndexOf(sink, false);
                if (index >= 0)
                    output = manager->GetPlaybackDevice(index);
            }
    ASSERT_TRUE(output) << "no output of the program plays on the sink";
    ASSERT_TRUE(WaitFor(
        [&] {
            const TMixerChannel mixer = output->GetMixerChannel();
            return mixer && mixer->position() > kRate / 5;
        },
        std::chrono::seconds(30)))
        << "the output never ran";
    Recorder recorder {2, std::size_t(30 * kRate), false};
    PulseInputDevice input;
    DeviceConfig inputConfig;
    inputConfig.id = u"pulse:%1.monitor"_s.arg(sink);
    inputConfig.sampleRate = kRate;
    input.open(inputConfig, recorder.callback());
    input.start();
    recorder.arm();
    const std::int64_t dryBefore = output->GetUnderruns().Device;

    control->SetAutomation(true);
    control->AutomationPlay();
    auto playing = [&](const QString& iTitle) {
        TReadScope read(*control);
        for (int i = 0; i < control->GetCount(); ++i)
            if (control->GetItem(i)->GetTitle() == iTitle) {
                const int player = control->GetPlayerOfItem(control->GetItem(i).get());
                return player >= 0 && control->GetPlayer(player)->GetState() == psPlaying;
            }
        return false;
    };
    ASSERT_TRUE(WaitFor([&] { return playing(u"A3"_s); }, std::chrono::seconds(30)));
    // Half a second into the third item, when its successor is long prepared.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EditHour(*connection, Hour(10), [&](IPlaylist& iHour) {
        const int index = [&] {
            for (int i = 0; i < iHour.GetCount(); ++i)
                if (iHour.GetItem(i)->GetTitle() == u"A4 old"_s)
                    return i;
            return -1;
        }();
        ASSERT_GE(index, 0);
        iHour.Delete(index);
        iHour.Insert(index, items[3].get());
    });
    control->SyncDatabasePlaylists(database.get(), 0);
    EXPECT_TRUE(playing(u"A3"_s)) << "the sync stopped the item on air";

    ASSERT_TRUE(WaitFor([&] { return playing(u"B2"_s); }, std::chrono::seconds(30)));
    ASSERT_TRUE(WaitFor([&] { return !playing(u"B2"_s); }, std::chrono::seconds(30)));
    const std::size_t recorded = recorder.frames();
    EXPECT_TRUE(WaitFor([&] { return recorder.frames() >= recorded + std::size_t(kRate / 2); }, std::chrono::seconds(30)));
    const std::int64_t dry = output->GetUnderruns().Device - dryBefore;
    input.stop();
    control->SetAutomation(false);

    const std::int64_t frames = std::int64_t(recorder.frames());
    const std::vector<float>& samples = recorder.samples();
    const std::vector<onair::Gap> gaps = onair::FindGaps(samples, 2, frames, kRate / 1000);
    std::int64_t first = 0, last = frames - 1, loud = 0, gapFrames = 0;
    auto sounds = [&](std::int64_t f) { return samples[std::size_t(2 * f)] != 0.0f || samples[std::size_t(2 * f + 1)] != 0.0f; };
    while (first < frames && !sounds(first))
        ++first;
    while (last > first && !sounds(last))
        --last;
    for (std::int64_t f = first; f <= last; ++f)
        loud += std::fabs(samples[std::size_t(2 * f)]) > 0.6f;
    for (const onair::Gap& gap : gaps) {
        gapFrames += gap.frames;
        std::fprintf(stderr, "silence of %.1f ms at %.3f s\n", 1000.0 * double(gap.frames) / kRate, double(gap.frame) / kRate);
    }
    std::fprintf(stderr, "%d busy processes; %zu silences; the sound server ran dry %lld times\n", busy.processes(), gaps.size(),
                 static_cast<long long>(dry));
    EXPECT_LE(std::int64_t(gaps.size()), dry) << gaps.size() << " silences inside the music";
    EXPECT_EQ(loud, 0) << "the replaced item was heard";
    // Every item heard whole: the sound from the first frame to the last, less the silences the
    // server made, is the items' length (within a millisecond; a frame lost where the server ran
    // dry is excused with it).
    if (dry == 0) {
        EXPECT_NEAR(double(last - first + 1 - gapFrames), double(total), kRate / 1000.0);
    }
    EXPECT_TRUE(input.failure().isEmpty()) << input.failure().toStdString();
}
