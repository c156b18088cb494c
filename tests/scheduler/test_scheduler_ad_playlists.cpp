// Advertising in existing playlists, on a small SQLite library reached through a configured
// database connection of an instance made by the program's start-up (its advertising module,
// its installed refresher): hours made with the station's blocks are refreshed from the current
// campaigns (nothing changes without campaign changes; a changed campaign rewrites only its
// containers; region containers rewritten region by region; a block with errors left alone;
// containers of unknown databases; the error check's measured lengths not taken for changes),
// blocks are inserted into hand-made hours at their projected times, stored hours are refreshed
// through the access client with one refresh run per call, and the advertising entry of hour
// templates and the module are what the program registers.
#include "../app/startup_instance.h"
#include "../db/db_backend_support.h"
#include "../db/db_test_support.h"
#include "../playout/playout_test_wav.h"

#include "app/factory/factory.h"
#include "app/instance/database_intf.h"
#include "app/instance/database_tree_intf.h"
#include "app/instance/instance.h"
#include "app/syslog/system_log.h"
#include "audio/containers/ad_container_playlist_item.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"
#include "classes/threads/message_rec.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "db/types/playlist_version_info.h"
#include "dbclient/access/base_db_connection.h"
#include "dbclient/access/database_tree.h"
#include "dbclient/access/db_access.h"
#include "dbclient/templates/db_template.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "scheduler/advertising/ad_module.h"
#include "scheduler/advertising/ad_playlist_tools.h"
#include "scheduler/advertising/ad_scheduler.h"
#include "scheduler/advertising/ad_template_item.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace adplaylisttest {

// 2026-03-02 is a Monday (weekday 1 of the bookings).
const QDateTime kHour(QDate(2026, 3, 2), QTime(14, 0));
const TDateTime kSlot = QDateTimeToDateTime(kHour);

QString Booking(int iHour, int iBlock, int iWeekday = 1)
{
    return uR"({"Weekday": %1, "Hour": %2, "Block": %3})"_s.arg(iWeekday).arg(iHour).arg(iBlock);
}

class AdPlaylists : public testing::Test {
protected:
    void SetUp() override
    {
        SENDALON_REQUIRE_TEST_DATABASE(fServer, TSQLSystem::SQLite);
        ASSERT_TRUE(fStorage.isValid());
        fDatabaseID = CreateLibraryWithStorage(TSQLSystem::SQLite, fServer->ConnectionString());
    }
    void TearDown() override
    {
        fRun.reset();
        fClock.reset();
    }

    // The instance, with the library as its first database (iOptions: further lines of its
    // section, connection options among them).
    void Start(const QByteArray& iOptions = {})
    {
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"database.ini"_s] =
            LibraryDatabaseIni(TSQLSystem::SQLite, fServer->ConnectionString(), fDatabaseID, fStorage.path())
            + iOptions;
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        ASSERT_EQ(Connection().GetState(), dsConnected) << Connection().GetErrorMessage().toStdString();
    }
    IInstanceData* Instance() const { return fRun->instance(); }
    IFactory* Factory() const { return FactoryOf(Instance()); }
    IDatabaseList& Databases() const
    {
        return dynamic_cast<IDatabaseList&>(*dynamic_cast<TInstanceData*>(Instance())->GetDatabases());
    }
    TBaseDBConnection& Connection() const { return dynamic_cast<TBaseDBConnection&>(*Databases().GetDatabase(0)); }
    Ref<TDBAccess> Access() const { return Connection().GetCurrentAccess(); }
    QString UniqueID() const { return Access()->GetDatabaseUniqueID(); }

    // A spot of iSeconds in the library; its audio file (of that length, so that checking it finds
    // the length stored, unless iFileSeconds gives another) exists unless iWithFile is false.
    QString AddSpot(const QString& iTitle, double iSeconds = 0.5, bool iWithFile = true, double iFileSeconds = -1)
    {
        const QString file = fStorage.filePath(iTitle + u".wav"_s);
        if (iWithFile) {
            QFile out(file);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            const double fileSeconds = iFileSeconds >= 0 ? iFileSeconds : iSeconds;
            out.write(playouttest::ConstantWav(std::int64_t(fileSeconds * playouttest::kRate), 0.1f));
        }
        Ref<IPlaylistItem> item = CreateFileItem(Instance(), file);
        item->SetTitle(iTitle);
        item->SetDuration(iSeconds);
        item->SetItemType(pitAdvertising);
        return Access()->AddPlaylistItem(item.get(), {});
    }
    // The item's campaigns, replaced (station 1, the bookings given).
    void Book(const QString& iItem, const QStringList& iCampaigns)
    {
        Access()->ProcessRequest(u"PUT"_s, u"/items/%1/campaigns"_s.arg(iItem), nullptr,
                                 JSONToPersistentStorage(u"["_s + iCampaigns.join(u", "_s) + u"]"_s).get());
    }
    static QString Campaign(const QStringList& iBookings, const QString& iMore = {})
    {
        return uR"({"Stations": ["1"], "Entries": [%1]%2})"_s.arg(iBookings.join(u", "_s),
                                                                iMore.isEmpty() ? QString() : u", "_s + iMore);
    }
    void SetAdConfig(const QString& iJSON) { Access()->SetStationConfigValue(u"1"_s, u"AdvertisingConfig"_s, iJSON); }

    Ref<IPlaylistItem> Song(const QString& iTitle, double iSeconds)
    {
        Ref<IPlaylistItem> item = CreateFileItem(Instance(), fStorage.filePath(iTitle + u".mp3"_s));
        item->SetTitle(iTitle);
        item->SetDuration(iSeconds);
        return item;
    }
    // Block iBlock of the hour as the scheduler makes it now (one container).
    Ref<IPlaylistItem> Block(int iBlock, TDateTime iSlot = kSlot)
    {
        TDBAdvertisingScheduler scheduler(Instance(), Access().get(), u"1"_s);
        Ref<IPlaylist> block = scheduler.GetAdBlock(iSlot, iBlock);
        EXPECT_EQ(block->GetCount(), 1);
        return block->GetItem(0);
    }
    struct TRefresh {
        int Inspected = -1, Changed = -1;
        QStringList Errors;
    };
    TRefresh Refresh(IPlaylist* iPlaylist)
    {
        TRefresh result;
        UpdateAdvertisingInPlaylist(Instance(), iPlaylist, result.Inspected, result.Changed, result.Errors, nullptr);
        return result;
    }
    // What refreshing raises; empty when it does not.
    QString RefreshFailure(IPlaylist* iPlaylist)
    {
        try {
            Refresh(iPlaylist);
        } catch (const Exception& e) {
            return e.Message();
        }
        return {};
    }

    static QString Titles(IPlaylist* iPlaylist)
    {
        QStringList titles;
        for (int i = 0; i < iPlaylist->GetCount(); ++i)
            titles << iPlaylist->GetItem(i)->GetTitle();
        return titles.join(u',');
    }
    // A plain container's spots, or a region container's regions as "r1: ...; r2: ...".
    static QString Spots(IPlaylistItem* iContainer)
    {
        if (auto plain = QueryRef<IAdContainerPlaylistItem>(iContainer))
            return Titles(plain->GetPlaylist().get());
        auto regional = QueryRef<IAdRegionContainerPlaylistItem>(iContainer);
        if (!regional)
            return u"not a container"_s;
        QStringList regions;
        for (int region = 1; region <= 255; ++region)
            if (regional->HasContent(region))
                regions << u"r%1: %2"_s.arg(region).arg(Titles(regional->GetContent(region).get()));
        return regions.join(u"; "_s);
    }
    QStringList LogTexts(TLogCategory iCategory, int iFrom = 0)
    {
        QStringList texts;
        Ref<ISystemLogEx> log = QueryRef<ISystemLogEx>(Instance()->GetSystemLog());
        const std::vector<TSystemLogEntry> entries = log->GetEntries(0);
        for (std::size_t i = std::size_t(iFrom); i < entries.size(); ++i)
            if (entries[i].LogLevel == iCategory)
                texts << entries[i].LogMessage;
        return texts;
    }
    int LogCount() { return int(QueryRef<ISystemLogEx>(Instance()->GetSystemLog())->GetEntries(0).size()); }

    std::unique_ptr<TTestDatabase> fServer;
    QTemporaryDir fStorage;
    QString fDatabaseID;
    std::unique_ptr<TStationClockOverride> fClock;
    std::unique_ptr<startuptest::TStartupInstance> fRun;
};

// ---------------------------------------------------------------------------------------------
// Refreshing

// An hour of two songs and two blocks as the scheduler made them. Made again at once, nothing
// differs; a campaign booked into block 2 afterwards rewrites block 2's spots only, inside the
// same container (its place, title and origin kept, also for a container that names no station:
// it is made for the connection's default station); refreshing once more changes nothing.
TEST_F(AdPlaylists, ARefreshRewritesOnlyTheContainersWhoseCampaignsChanged)
{
    Start();
    SetAdConfig(uR"({"Blocks": [{"Name": "News break", "ContainerTitle": "Break A"}, {}]})"_s);
    const QString first = AddSpot(u"First"_s), second = AddSpot(u"Second"_s), late = AddSpot(u"Late"_s);
    Book(first, {Campaign({Booking(14, 1), Booking(14, 2)}, uR"("Priority": 1)"_s)});
    Book(second, {Campaign({Booking(14, 1)}, uR"("Position": "End")"_s)});

    Ref<IPlaylist> hour = Factory()->CreatePlaylist();
    hour->Add(Song(u"Song 1"_s, 200).get());
    hour->Add(Block(1).get());
    hour->Add(Song(u"Song 2"_s, 200).get());
    Ref<IPlaylistItem> block2 = Block(2);
    QueryRef<IAdContainer>(block2)->SetAdStation({});
    hour->Add(block2.get());
    ASSERT_EQ(Titles(hour.get()), u"Song 1,Break A,Song 2,Block 2"_s);
    Ref<IPlaylistItem> block1 = hour->GetItem(1);
    EXPECT_EQ(Spots(block1.get()), u"First,Second"_s);
    EXPECT_EQ(Spots(block2.get()), u"First"_s);

    TRefresh refresh = Refresh(hour.get());
    EXPECT_EQ(refresh.Inspected, 2);
    EXPECT_EQ(refresh.Changed, 0);
    EXPECT_TRUE(refresh.Errors.isEmpty()) << refresh.Errors.join(u'\n').toStdString();

    // Block 2 gets a second spot; block 1 is booked as before.
    Book(late, {Campaign({Booking(14, 2)}, uR"("Priority": 5)"_s)});
    const QString block1Before = block1->GetXML(false);
    refresh = Refresh(hour.get());
    EXPECT_EQ(refresh.Inspected, 2);
    EXPECT_EQ(refresh.Changed, 1);
    EXPECT_EQ(hour->GetItem(1).get(), block1.get());
    EXPECT_EQ(hour->GetItem(3).get(), block2.get());
    EXPECT_EQ(block1->GetXML(false), block1Before);
    EXPECT_EQ(Spots(block2.get()), u"First,Late"_s);
    EXPECT_EQ(Titles(hour.get()), u"Song 1,Break A,Song 2,Block 2"_s);
    auto origin = QueryRef<IAdContainer>(block2);
    EXPECT_EQ(origin->GetAdDatabase(), UniqueID());
    EXPECT_EQ(origin->GetAdStation(), QString());
    EXPECT_EQ(origin->GetAdSlot(), kSlot);
    EXPECT_EQ(origin->GetAdBlock(), 2);

    refresh = Refresh(hour.get());
    EXPECT_EQ(refresh.Inspected, 2);
    EXPECT_EQ(refresh.Changed, 0);

    // A playlist without containers: nothing inspected.
    Ref<IPlaylist> songs = Factory()->CreatePlaylist();
    songs->Add(Song(u"Song 3"_s, 180).get());
    refresh = Refresh(songs.get());
    EXPECT_EQ(refresh.Inspected, 0);
    EXPECT_EQ(refresh.Changed, 0);
}

// A block split by region: region 1 has a campaign of its own. A campaign added for region 3
// rewrites every region of the container once; a region whose campaign ends is emptied; when
// no campaign asks for particular regions any more the block is made as a plain container, a
// kind the old container is not, and the old one stays as it was.
TEST_F(AdPlaylists, RegionContainersAreRewrittenRegionByRegion)
{
    Start();
    SetAdConfig(uR"({"Blocks": [{"RegionCount": 3}]})"_s);
    const QString local = AddSpot(u"Local"_s), everywhere = AddSpot(u"Everywhere"_s), third = AddSpot(u"Third"_s);
    Book(local, {Campaign({Booking(14, 1)}, uR"("Regions": [1], "Position": "Beginning")"_s)});
    Book(everywhere, {Campaign({Booking(14, 1)}, uR"("Regions": [1, 2, 3])"_s)});

    Ref<IPlaylist> hour = Factory()->CreatePlaylist();
    Ref<IPlaylistItem> container = Block(1);
    hour->Add(container.get());
    ASSERT_TRUE(QueryRef<IAdRegionContainerPlaylistItem>(container));
    EXPECT_EQ(Spots(container.get()), u"r1: Local,Everywhere; r2: Everywhere; r3: Everywhere"_s);
    EXPECT_EQ(Refresh(hour.get()).Changed, 0);

    struct TStep {
        const char* What;
        std::function<void()> Change;
        int Changed;
        QString Spots;
    } steps[] = {
        {"a campaign for region 3",
         [&] { Book(third, {Campaign({Booking(14, 1)}, uR"("Regions": [3], "Priority": 9)"_s)}); }, 1,
         u"r1: Local,Everywhere; r2: Everywhere; r3: Everywhere,Third"_s},
        {"the campaign for every region ends",
         [&] { Book(everywhere, {Campaign({Booking(14, 1)}, uR"("Regions": [1, 2, 3], "Enabled": false)"_s)}); }, 1,
         u"r1: Local; r3: Third"_s},
        {"nothing changed", [] {}, 0, u"r1: Local; r3: Third"_s},
        {"no campaign asks for regions: a plain block now",
         [&] {
             Book(local, {});
             Book(third, {Campaign({Booking(14, 1)})});
         },
         0, u"r1: Local; r3: Third"_s},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.What);
        step.Change();
        const TRefresh refresh = Refresh(hour.get());
        EXPECT_EQ(refresh.Inspected, 1);
        EXPECT_EQ(refresh.Changed, step.Changed);
        EXPECT_EQ(hour->GetItem(0).get(), container.get());
        EXPECT_EQ(Spots(container.get()), step.Spots);
    }
    EXPECT_TRUE(QueryRef<IAdContainerPlaylistItem>(Block(1)));
}

// With the connection's option to refuse blocks with errors, a block whose new spot has no audio
// file is left as it was and named in the messages; the other block is taken over. The script
// procedure's function writes the same messages and the counts to the system log.
TEST_F(AdPlaylists, ABlockRefusedForErrorsIsLeftAlone)
{
    Start("UpdateAdvertisingRefuseOnError=on\n");
    SetAdConfig(uR"({"Blocks": [{}, {}]})"_s);
    const QString good = AddSpot(u"Good"_s), missing = AddSpot(u"Missing"_s, 0.5, false), fresh = AddSpot(u"Fresh"_s);
    Book(good, {Campaign({Booking(14, 1), Booking(14, 2)})});

    Ref<IPlaylist> hour = Factory()->CreatePlaylist();
    hour->Add(Block(1).get());
    hour->Add(Block(2).get());
    TRefresh refresh = Refresh(hour.get());
    EXPECT_EQ(refresh.Changed, 0);
    EXPECT_TRUE(refresh.Errors.isEmpty()) << refresh.Errors.join(u'\n').toStdString();

    Book(missing, {Campaign({Booking(14, 1)}, uR"("Priority": 1)"_s)});
    Book(fresh, {Campaign({Booking(14, 2)}, uR"("Priority": 1)"_s)});
    refresh = Refresh(hour.get());
    EXPECT_EQ(refresh.Inspected, 2);
    EXPECT_EQ(refresh.Changed, 1);
    EXPECT_EQ(Spots(hour->GetItem(0).get()), u"Good"_s);
    EXPECT_EQ(Spots(hour->GetItem(1).get()), u"Good,Fresh"_s);
    ASSERT_EQ(refresh.Errors.size(), 2) << refresh.Errors.join(u'\n').toStdString();
    EXPECT_TRUE(refresh.Errors[0].contains(u"Missing"_s)) << refresh.Errors[0].toStdString();
    EXPECT_EQ(refresh.Errors[1], FormatDateTimeEx(u"tt"_s, true, kSlot) + u", block 1 has errors, refusing to update"_s);
    // The slot's time once.
    EXPECT_TRUE(refresh.Errors[1].startsWith(u"14:00"_s)) << refresh.Errors[1].toStdString();
    EXPECT_EQ(refresh.Errors[1].count(u"14:00"_s), 1) << refresh.Errors[1].toStdString();

    const int before = LogCount();
    UpdateAdvertisingForScript(Instance(), hour.get());
    EXPECT_EQ(LogTexts(lcError, before), refresh.Errors);
    EXPECT_EQ(LogTexts(lcInfo, before), QStringList {u"Advertising containers inspected: 2, changed: 0"_s});
    EXPECT_EQ(Spots(hour->GetItem(0).get()), u"Good"_s);
}

// The error check measures the spots' files. A spot stored as 30 s whose file is shorter is
// taken over as the library gives it, so a block without campaign changes compares equal: in
// memory, and in stored hours refreshed through the access client, which stay unsaved however
// often they are refreshed.
TEST_F(AdPlaylists, TheErrorCheckDoesNotMakeSpotsLookChanged)
{
    Start("UpdateAdvertisingRefuseOnError=on\n");
    SetAdConfig(uR"({"Blocks": [{}]})"_s);
    Book(AddSpot(u"Long"_s, 30, true, 0.5), {Campaign({Booking(14, 1), Booking(15, 1)})});

    Ref<IPlaylist> hour = Factory()->CreatePlaylist();
    hour->Add(Block(1).get());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const TRefresh refresh = Refresh(hour.get());
        EXPECT_EQ(refresh.Inspected, 1);
        EXPECT_EQ(refresh.Changed, 0);
        EXPECT_TRUE(refresh.Errors.isEmpty()) << refresh.Errors.join(u'\n').toStdString();
        Ref<IPlaylist> spots = QueryRef<IAdContainerPlaylistItem>(hour->GetItem(0))->GetPlaylist();
        ASSERT_EQ(spots->GetCount(), 1);
        EXPECT_DOUBLE_EQ(spots->GetItem(0)->GetDuration(), 30);
    }

    Ref<TDBAccess> access = Access();
    for (int h = 0; h < 2; ++h) {
        const QDateTime slot = kHour.addSecs(3600 * h);
        Ref<IPlaylist> stored = Factory()->CreatePlaylist();
        stored->Add(Block(1, QDateTimeToDateTime(slot)).get());
        access->SavePlaylist(u"1"_s, slot, 0, stored.get());
    }
    const auto versions = [&] {
        return QStringList {access->GetPlaylistVersionInfo(u"1"_s, kHour, 0)->GetVersion(),
                            access->GetPlaylistVersionInfo(u"1"_s, kHour.addSecs(3600), 0)->GetVersion()};
    };
    const QStringList stored = versions();
    const int before = LogCount();
    access->AutoUpdateAdvertising(u"1"_s, 0, kHour, 2);
    access->AutoUpdateAdvertising(u"1"_s, 0, kHour, 2);
    EXPECT_EQ(versions(), stored);
    const QStringList lines = LogTexts(lcInfo, before);
    ASSERT_EQ(lines.size(), 4) << lines.join(u'\n').toStdString();
    for (const QString& line : lines)
        EXPECT_TRUE(line.endsWith(u": Advertising containers inspected: 1, changed: 0"_s)) << line.toStdString();
}

// A container names the database it came from. One that names none, or an unknown one while no
// connection serves advertising by default, ends the run; with a connection marked as the
// default it is made by that connection.
TEST_F(AdPlaylists, ContainersOfUnknownDatabasesNeedTheDefaultConnection)
{
    Start();
    SetAdConfig(uR"({"Blocks": [{}]})"_s);
    Book(AddSpot(u"Spot"_s), {Campaign({Booking(14, 1)})});
    // An empty container of block 1 that names iDatabase.
    const auto hourWith = [&](const QString& iDatabase) {
        Ref<IPlaylistItem> container = Block(1);
        QueryRef<IAdContainerPlaylistItem>(container)->GetPlaylist()->Clear();
        QueryRef<IAdContainer>(container)->SetAdDatabase(iDatabase);
        Ref<IPlaylist> hour = Factory()->CreatePlaylist();
        hour->Add(container.get());
        return hour;
    };
    EXPECT_EQ(RefreshFailure(hourWith({}).get()), u"Database information missing"_s);
    EXPECT_EQ(RefreshFailure(hourWith(u"{0000}"_s).get()), u"Unknown database: {0000}"_s);
    fRun.reset();

    Start("UpdateAdvertisingDefault=on\n");
    Ref<IPlaylist> hour = hourWith(u"{0000}"_s);
    const TRefresh refresh = Refresh(hour.get());
    EXPECT_EQ(refresh.Inspected, 1);
    EXPECT_EQ(refresh.Changed, 1);
    EXPECT_EQ(Spots(hour->GetItem(0).get()), u"Spot"_s);
}

// ---------------------------------------------------------------------------------------------
// Insertion

// Blocks projected at 00:45, 00:15 and 00:30 go into an hour of six ten-minute songs in the order
// of their times, each before the first song that starts at or after its time; block 3, already
// there for this database, station and slot, is not added again (one of another station does not
// count). The same holds for an hour stored for the next day and read back while the station's
// clock is on this day, and for an hour that never had a time of its own.
TEST_F(AdPlaylists, BlocksAreInsertedAtTheirProjectedTimesSkippingThoseThere)
{
    fClock = std::make_unique<TStationClockOverride>([] { return kSlot + 0.1; });
    Start();
    SetAdConfig(uR"({"Blocks": [{"ProjectedTime": "00:45:00"}, {"ProjectedTime": "00:15:00"},
                                {"ProjectedTime": "00:30:00"}]})"_s);
    Book(AddSpot(u"Spot"_s), {Campaign({Booking(14, 1), Booking(14, 2), Booking(14, 3), Booking(14, 1, 2),
                                        Booking(14, 2, 2), Booking(14, 3, 2)})});

    struct TCase {
        const char* What;
        QDateTime Hour;
        bool Stored;
    } cases[] = {
        {"this hour, stored", kHour, true},
        {"the next day's hour, stored", kHour.addDays(1), true},
        {"an hour without a time of its own", kHour, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TDateTime slot = QDateTimeToDateTime(c.Hour);
        Ref<IPlaylist> hour = Factory()->CreatePlaylist();
        for (int i = 0; i < 6; ++i)
            hour->Add(Song(u"S%1"_s.arg(i), 600).get());
        Ref<IPlaylistItem> there = Block(3, slot);
        there->SetTitle(u"There"_s);
        hour->Add(there.get());
        Ref<IPlaylistItem> otherStation = Block(3, slot);
        QueryRef<IAdContainer>(otherStation)->SetAdStation(u"2"_s);
        otherStation->SetTitle(u"Other"_s);
        hour->Add(otherStation.get());
        if (c.Stored) {
            Access()->SavePlaylist(u"1"_s, c.Hour, 0, hour.get());
            Ref<IPlaylistVersionInfo> version;
            hour = Access()->GetPlaylist(c.Hour, u"1"_s, 0, version);
        }
        InsertAdvertising(Instance(), hour.get(), Access().get(), u"1"_s, slot);
        EXPECT_EQ(Titles(hour.get()), u"S0,S1,Block 2,S2,S3,S4,Block 1,S5,There,Other"_s);
        EXPECT_EQ(QueryRef<IAdContainer>(hour->GetItem(2))->GetAdSlot(), slot);
        EXPECT_EQ(Spots(hour->GetItem(2).get()), u"Spot"_s);
    }

    // Inserting again adds nothing; into an empty hour the blocks follow each other.
    Ref<IPlaylist> empty = Factory()->CreatePlaylist();
    InsertAdvertising(Instance(), empty.get(), Access().get(), u"1"_s, kSlot);
    EXPECT_EQ(Titles(empty.get()), u"Block 2,Block 3,Block 1"_s);
    InsertAdvertising(Instance(), empty.get(), Access().get(), u"1"_s, kSlot);
    EXPECT_EQ(Titles(empty.get()), u"Block 2,Block 3,Block 1"_s);
}

// A block that is not packed into a container cannot be inserted: the first such block is named
// and the hour stays as it was.
TEST_F(AdPlaylists, InsertionRefusesBlocksWithoutContainerBeforeChangingAnything)
{
    Start();
    SetAdConfig(uR"({"Blocks": [{}, {"AlwaysContainer": false}, {"AlwaysContainer": false}]})"_s);
    Ref<IPlaylist> hour = Factory()->CreatePlaylist();
    hour->Add(Song(u"S0"_s, 600).get());
    try {
        InsertAdvertising(Instance(), hour.get(), Access().get(), u"1"_s, kSlot);
        ADD_FAILURE() << "inserted blocks without container";
    } catch (const EMessage& e) {
        EXPECT_EQ(e.Message(), u"Cannot execute Insert Advertising because block 2 is not configured as container"_s);
    }
    EXPECT_EQ(Titles(hour.get()), u"S0"_s);
}

// ---------------------------------------------------------------------------------------------
// Stored hours through the access client

// Three stored hours, each with block 1. The access client's update through the refresher the
// program installed saves none of them while the campaigns are unchanged, then only the hour a
// new campaign is booked into, and logs each hour's counts.
TEST_F(AdPlaylists, TheAccessClientSavesOnlyTheStoredHoursWhoseAdvertisingChanged)
{
    Start();
    SetAdConfig(uR"({"Blocks": [{}]})"_s);
    const QString regular = AddSpot(u"Regular"_s), added = AddSpot(u"Added"_s);
    Book(regular, {Campaign({Booking(14, 1), Booking(15, 1), Booking(16, 1)})});
    Ref<TDBAccess> access = Access();
    for (int h = 0; h < 3; ++h) {
        const QDateTime slot = kHour.addSecs(3600 * h);
        Ref<IPlaylist> hour = Factory()->CreatePlaylist();
        hour->Add(Song(u"Song %1"_s.arg(h), 240).get());
        hour->Add(Block(1, QDateTimeToDateTime(slot)).get());
        access->SavePlaylist(u"1"_s, slot, 0, hour.get());
    }
    const auto versions = [&] {
        QStringList stamps;
        for (int h = 0; h < 3; ++h)
            stamps << access->GetPlaylistVersionInfo(u"1"_s, kHour.addSecs(3600 * h), 0)->GetVersion();
        return stamps;
    };
    const auto storedSpots = [&](int iHour) {
        Ref<IPlaylistVersionInfo> version;
        Ref<IPlaylist> hour = access->GetPlaylist(kHour.addSecs(3600 * iHour), u"1"_s, 0, version);
        return Spots(hour->GetItem(1).get());
    };
    const QStringList stored = versions();

    int before = LogCount();
    access->AutoUpdateAdvertising(u"1"_s, 0, kHour, 3);
    EXPECT_EQ(versions(), stored);
    const QStringList unchanged = LogTexts(lcInfo, before);
    ASSERT_EQ(unchanged.size(), 3) << unchanged.join(u'\n').toStdString();
    for (const QString& line : unchanged)
        EXPECT_TRUE(line.endsWith(u": Advertising containers inspected: 1, changed: 0"_s)) << line.toStdString();
    // Each line starts with its hour's date and time, the time once.
    EXPECT_EQ(unchanged[0].section(u": "_s, 0, 0), FormatDateTimeEx(u"ddddd tt"_s, true, kSlot));
    EXPECT_EQ(unchanged[0].count(u"14:00"_s), 1) << unchanged[0].toStdString();

    Book(added, {Campaign({Booking(15, 1)})});
    before = LogCount();
    access->AutoUpdateAdvertising(u"1"_s, 0, kHour, 3);
    const QStringList now = versions();
    EXPECT_EQ(now[0], stored[0]);
    EXPECT_NE(now[1], stored[1]);
    EXPECT_EQ(now[2], stored[2]);
    EXPECT_EQ(storedSpots(0), u"Regular"_s);
    // Both spots, in the order the scheduler gives that slot.
    EXPECT_EQ(storedSpots(1), Spots(Block(1, QDateTimeToDateTime(kHour.addSecs(3600))).get()));
    EXPECT_EQ(storedSpots(1).split(u',').size(), 2);
    EXPECT_EQ(storedSpots(2), u"Regular"_s);
    const QStringList changed = LogTexts(lcInfo, before);
    ASSERT_EQ(changed.size(), 3);
    EXPECT_TRUE(changed[1].endsWith(u": Advertising containers inspected: 1, changed: 1"_s)) << changed[1].toStdString();
    EXPECT_TRUE(LogTexts(lcError, before).isEmpty());
}

// One refresh run serves several hours with the campaigns it read at its first block (the
// access client's update makes one run per call); a new run reads them again, as the access
// client's next call does, so a campaign booked between two calls reaches the next one.
TEST_F(AdPlaylists, ARefreshRunReadsTheCampaignsOnceForAllItsHours)
{
    Start();
    SetAdConfig(uR"({"Blocks": [{}]})"_s);
    const QString regular = AddSpot(u"Regular"_s), added = AddSpot(u"Added"_s);
    Book(regular, {Campaign({Booking(14, 1), Booking(15, 1)})});
    std::vector<Ref<IPlaylist>> hours;
    for (int h = 0; h < 2; ++h) {
        hours.push_back(Factory()->CreatePlaylist());
        hours.back()->Add(Block(1, QDateTimeToDateTime(kHour.addSecs(3600 * h))).get());
    }
    const auto refresh = [](IAdvertisingRefreshRun& iRun, IPlaylist* iHour) {
        TRefresh result;
        iRun.Refresh(iHour, result.Inspected, result.Changed, result.Errors);
        return result;
    };

    TAdvertisingRefreshRun run(Instance());
    TRefresh result = refresh(run, hours[0].get());
    EXPECT_EQ(result.Inspected, 1);
    EXPECT_EQ(result.Changed, 0);
    Book(added, {Campaign({Booking(15, 1)})});
    result = refresh(run, hours[1].get());
    EXPECT_EQ(result.Inspected, 1);
    EXPECT_EQ(result.Changed, 0);
    EXPECT_EQ(Spots(hours[1]->GetItem(0).get()), u"Regular"_s);

    TAdvertisingRefreshRun next(Instance());
    result = refresh(next, hours[1].get());
    EXPECT_EQ(result.Changed, 1);
    EXPECT_EQ(Spots(hours[1]->GetItem(0).get()), Spots(Block(1, QDateTimeToDateTime(kHour.addSecs(3600))).get()));
    EXPECT_EQ(Spots(hours[1]->GetItem(0).get()).split(u',').size(), 2);
    EXPECT_EQ(refresh(next, hours[0].get()).Changed, 0);
}

// ---------------------------------------------------------------------------------------------
// The template entry and the module

// An hour template holding the advertising entry for block 2 gives, through the access client's
// GeneratePlaylist (the scheduler run the program installs), the block the advertising scheduler
// makes for the hour; the generated hour's container then refreshes without a change.
TEST_F(AdPlaylists, TheTemplateEntryGivesItsBlockThroughTheSchedulerRun)
{
    Start();
    SetAdConfig(uR"({"Blocks": [{}, {"ContainerTitle": "Top of the hour"}]})"_s);
    // The access client's hour has the zero slot: Saturday 1899-12-30, 00:00.
    Book(AddSpot(u"Spot"_s), {Campaign({Booking(0, 2, 6)})});
    Ref<IDBTemplate> hourTemplate = QueryRef<IDBTemplate>(Factory()->CreateObject(IID_IDBTemplate, 0));
    hourTemplate->SetName(u"Hour"_s);
    Ref<IAdvertisingDBTemplateItem> entry =
        QueryRef<IAdvertisingDBTemplateItem>(Factory()->CreateObjectByClassID(IID_IDBTemplateItem, u"Advertising"_s));
    entry->SetBlock(2);
    hourTemplate->Add(entry.get());
    const QString id = Access()
                           ->ProcessRequest(u"POST"_s, u"/templates/hour/items"_s, nullptr, hourTemplate->Save(0).get())
                           ->AsObject()
                           ->FindString(u"ID"_s, {});

    Ref<IPlaylist> hour = Access()->GeneratePlaylist(u"1"_s, id, {}, {}, 3600);
    ASSERT_EQ(Titles(hour.get()), u"Top of the hour"_s);
    EXPECT_EQ(Spots(hour->GetItem(0).get()), u"Spot"_s);
    Ref<IAdContainer> origin = QueryRef<IAdContainer>(hour->GetItem(0));
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->GetAdDatabase(), UniqueID());
    EXPECT_EQ(origin->GetAdStation(), u"1"_s);
    EXPECT_EQ(origin->GetAdSlot(), 0.0);
    EXPECT_EQ(origin->GetAdBlock(), 2);
    const TRefresh refresh = Refresh(hour.get());
    EXPECT_EQ(refresh.Inspected, 1);
    EXPECT_EQ(refresh.Changed, 0);
}


// The program's start-up makes the advertising module: the advertising entry of hour templates
// follows the template model's kinds, and the library's browse tree offers the advertising
// group under its root.
TEST_F(AdPlaylists, TheModuleBringsTheTemplateEntryAndTheBrowseTreesAdvertisingGroup)
{
    Start();
    Ref<TDBAdvertisingModule> module = fRun->Module<TDBAdvertisingModule>();
    ASSERT_TRUE(module);
    EXPECT_EQ(module->GetObjectClassID(), u"DBAdvertising"_s);
    EXPECT_EQ(module->GetObjectClassDescription(), u"Advertising Scheduler"_s);
    EXPECT_TRUE(HasAdvertisingModule(Instance()));

    const QList<Ref<IFactoryClass>> kinds = Factory()->GetClasses(IID_IDBTemplateItem);
    ASSERT_EQ(kinds.size(), 17);
    Ref<IDBTemplateItem> last = QueryRef<IDBTemplateItem>(Factory()->CreateObject(IID_IDBTemplateItem, 16));
    EXPECT_EQ(last->GetObjectClassID(), u"Advertising"_s);
    EXPECT_EQ(last->GetObjectClassDescription(), u"Advertising"_s);
    EXPECT_EQ(last->GetObjectClassColor(), u"TemplateItemAdvertising"_s);
    EXPECT_EQ(last->GetSummary(), u"Advertising"_s);

    // The root of the library's tree, as a browser opens it.
    struct TTree : TInterfacedObject, IDatabaseTree {
        QStringList Captions;
        std::vector<TDatabaseNodeData> Nodes;
        std::uint32_t AddNode(std::uint32_t, IDatabase* iDatabase, TDatabaseTreeNodeType iType, const QString& iCaption,
                              bool iExpect, double, const QString&, const QString&, int, IPlaylistItem*) override
        {
            Captions << iCaption;
            TDatabaseNodeData data;
            data.Database = iDatabase;
            data.NodeType = iType;
            data.Caption = iCaption;
            data.ExpectChildren = iExpect;
            Nodes.push_back(data);
            return std::uint32_t(Nodes.size());
        }
        TDatabaseNodeData GetDataOfNode(std::uint32_t iNode) override { return Nodes.at(iNode - 1); }
        QString GetCaptionOfNode(std::uint32_t iNode) override { return Nodes.at(iNode - 1).Caption; }
    };
    Ref<TTree> tree = MakeRef<TTree>();
    TDatabaseNodeData root;
    root.Database = Databases().GetDatabase(0);
    root.ExpectChildren = true;
    root.Database->FillDatabaseTree(tree.get(), 0, root);
    EXPECT_EQ(tree->Captions, (QStringList {u"Folders"_s, u"Artists"_s, u"Types"_s, u"Attributes"_s, u"Advertising"_s}));
    const TDatabaseNodeData advertising = tree->Nodes.back();
    EXPECT_EQ(advertising.NodeType, DatabaseTreeNodes::ntAdvertisingRoot);
    tree->Captions.clear();
    root.Database->FillDatabaseTree(tree.get(), std::uint32_t(tree->Nodes.size()), advertising);
    EXPECT_EQ(tree->Captions, (QStringList {u"Current"_s, u"All"_s}));
}

// The advertising entry's block: 1 when new, left out of both stored forms at 1, written as an
// attribute and a number otherwise, read back.
TEST_F(AdPlaylists, TheAdvertisingEntryStoresItsBlock)
{
    Start();
    const auto make = [&] {
        return QueryRef<IAdvertisingDBTemplateItem>(Factory()->CreateObjectByClassID(IID_IDBTemplateItem, u"Advertising"_s));
    };
    Ref<IAdvertisingDBTemplateItem> item = make();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetBlock(), 1);
    // Attributes in their order, and the JSON members as values.
    const auto xmlOf = [&](ISerializable& iItem) {
        Ref<ISXMLNode> element = Factory()->CreateXMLDocumentFromString(iItem.GetXML(false))->GetDocumentElement();
        Ref<IStrings> attributes(new TStringsAdapter());
        element->GetAttributes(attributes.get());
        QStringList pairs;
        for (int i = 0; i < attributes->GetCount(); ++i)
            pairs << attributes->GetName(i) + u'=' + attributes->GetValueFromIndex(i);
        pairs.sort();
        return element->GetNodeName() + u' ' + pairs.join(u' ');
    };
    const auto jsonOf = [](ISerializable& iItem) {
        return QJsonDocument::fromJson(iItem.Save(0)->AsJSon(false, false).toUtf8());
    };
    EXPECT_EQ(xmlOf(*item), u"DBTemplateItem Class=Advertising"_s);
    EXPECT_EQ(jsonOf(*item), QJsonDocument::fromJson(R"({"Class": "Advertising"})"));

    item->SetBlock(7);
    item->SetDuration(90);
    EXPECT_EQ(xmlOf(*item), u"DBTemplateItem Block=7 Class=Advertising Duration=90.000"_s);
    EXPECT_EQ(jsonOf(*item), QJsonDocument::fromJson(R"({"Class": "Advertising", "Duration": 90, "Block": 7})"));
    const QString json = item->Save(0)->AsJSon(false, false);

    Ref<IAdvertisingDBTemplateItem> fromXML = make();
    fromXML->LoadFromXML(Factory()->CreateXMLDocumentFromString(item->GetXML(false))->GetDocumentElement().get());
    EXPECT_EQ(fromXML->GetBlock(), 7);
    Ref<IAdvertisingDBTemplateItem> fromJSON = make();
    fromJSON->Load(JSONToPersistentStorage(json).get());
    EXPECT_EQ(fromJSON->GetBlock(), 7);
    EXPECT_TRUE(fromJSON->Equals(item.get(), 0));

    // In a template, as the template routes store it.
    Ref<IDBTemplate> hour = QueryRef<IDBTemplate>(Factory()->CreateObject(IID_IDBTemplate, 0));
    hour->Add(item.get());
    Ref<IDBTemplate> copy = QueryRef<IDBTemplate>(Factory()->CreateObject(IID_IDBTemplate, 0));
    copy->LoadFromXML(Factory()->CreateXMLDocumentFromString(hour->GetXML(false))->GetDocumentElement().get());
    ASSERT_EQ(copy->GetCount(), 1);
    EXPECT_EQ(QueryRef<IAdvertisingDBTemplateItem>(copy->GetItem(0))->GetBlock(), 7);
}

}  // namespace adplaylisttest
