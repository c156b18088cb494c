// The scheduler over a real library on SQLite, PostgreSQL and MariaDB: the usage history read
// back from stored hour playlists and moved on by the run's own picks, the selection settings of
// the database and of each folder with the advanced rotation's position written back, and the
// folder contents with their restrictions in the orders the picks walk.
#include "../db/db_library_support.h"

#include "classes/texts/time_text.h"
#include "dbclient/access/item_cache.h"
#include "dbclient/access/sql_db_access.h"
#include "playlist/kinds/container_like_intf.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/playlist_intf.h"
#include "scheduler/history/usage_history.h"
#include "scheduler/settings/folder_data.h"
#include "scheduler/settings/scheduler_log.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace dbtest;
using namespace DBTypes;

namespace {

TDateTime At(int iDay, int iHour)
{
    return EncodeDateTime(2026, 3, iDay, iHour);
}

// One scheduler run's parts over the access client, as a run makes them at its start.
struct TRun {
    TRun(IInstanceData* iInstance, TDBAccess* iAccess, TDateTime iReferenceSlot, std::uint64_t iSeed = 7)
        : Random(iSeed), Cache(iInstance, iAccess)
    {
        Log.SetWatcher([this](const QString& iText) { Lines << iText; });
        Config = TSchedulerRunConfig::Load(iAccess->GetAllConfigValues().get(), iAccess->GetAllStationConfigValues(u"1"_s).get());
        Cache.OnInvalidItem = [iInstance](TDBItemCache&, const QString& iID, const QString& iMessage, Ref<IPlaylistItem>& ioItem) {
            ioItem = TErrorPlaylistItem::CreateWithMessage(iInstance, iID + u": "_s + iMessage);
        };
        Folders = std::make_unique<TSchedulerFolders>(iAccess, u"1"_s, iReferenceSlot, Config, Log, Random, Cache);
        History = std::make_unique<TUsageHistory>(Config, Log);
    }
    QStringList Lines;
    TSchedulerLog Log;
    TSchedulerRandom Random;
    TDBItemCache Cache;
    TSchedulerRunConfig Config;
    std::unique_ptr<TSchedulerFolders> Folders;
    std::unique_ptr<TUsageHistory> History;
};

QStringList Titles(const std::vector<TItemCacheEntry*>& iEntries)
{
    QStringList titles;
    for (TItemCacheEntry* entry : iEntries)
        titles << entry->Item->GetTitle();
    return titles;
}

// "NAME=yyyy-mm-dd hh:nn" (or "never") per entry, by name.
QStringList Table(const QHash<QString, TDateTime>& iTable)
{
    QStringList lines;
    for (auto it = iTable.begin(); it != iTable.end(); ++it)
        lines << it.key() + u"="_s + TSchedulerLog::SlotText(it.value());
    lines.sort();
    return lines;
}

class SchedulerLibraryTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        // File items live in a storage.
        fStore = fRoot.path() + u"/Store/"_s;
        QDir().mkpath(fStore);
        Ask(LibraryBackend(*fMusic, fInstance.get()).get(), u"POST"_s, u"/storages"_s,
            QStringLiteral(R"({"Name": "Music", "DefaultLocation": "%1"})").arg(fStore.chopped(1)).toUtf8().constData());
        TSQLDBBackendSettings settings;
        settings.ServerType = fMusic->Type();
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        TDBAccessConfig config;
        config.DefaultStation = u"1"_s;
        fAccess = MakeRef<TBaseSQLDBAccess>(fInstance.get(), false, settings, fMusic->Database().ConnectionString(), config);
    }

    // A file item (or, without iFile, a dummy) filed in iFolder; attributes as name=value.
    QString AddItem(const QString& iFolder, const QString& iTitle, const QString& iArtist, const QStringList& iAttributes = {},
                    const QString& iExternalID = {}, const QString& iFilename = {}, bool iFile = true)
    {
        struct {
            QString Title, Artist;
            QStringList Attributes;
            QString ExternalID, Filename;
            bool File;
        } iSpec {iTitle, iArtist, iAttributes, iExternalID, iFilename, iFile};
        Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(
            FactoryOf(fInstance.get())->CreateObjectByClassID(IID_IPlaylistItem, iSpec.File ? u"File"_s : u"Dummy"_s));
        item->SetTitle(iSpec.Title);
        item->SetArtist(iSpec.Artist);
        item->SetDuration(180);
        item->SetExternalID(iSpec.ExternalID);
        for (const QString& line : iSpec.Attributes)
            item->GetAttributes()->SetValue(line.section(u'=', 0, 0), line.section(u'=', 1));
        if (iSpec.File)
            SetItemFilename(item.get(), fStore + (iSpec.Filename.isEmpty() ? u"item%1.mp3"_s.arg(++fFiles) : iSpec.Filename));
        return fAccess->AddPlaylistItem(item.get(), iFolder);
    }
    void StoreHour(TDateTime iSlot, const QStringList& iIDs)
    {
        Ref<IPlaylist> hour = FactoryOf(fInstance.get())->CreatePlaylist();
        for (const QString& id : iIDs)
            hour->Add(fAccess->CreatePlaylistItem(id, false).get());
        fAccess->SavePlaylist(u"1"_s, DateTimeToQDateTime(iSlot), 0, hour.get());
    }
    void SetFolderConfig(const QString& iFolder, const QStringList& iLines)
    {
        Ref<IPersistentObject> values = CreatePersistentObject();
        for (const QString& line : iLines)
            values->SetString(line.section(u'=', 0, 0), line.section(u'=', 1));
        fAccess->ProcessRequestForStation(u"PUT"_s, u"/folders/%1/config"_s.arg(iFolder), u"1"_s, nullptr, values.get());
    }
    QString FolderConfigValue(const QString& iFolder, const QString& iName)
    {
        return fAccess->ProcessRequestForStation(u"GET"_s, u"/folders/%1/config"_s.arg(iFolder), u"1"_s)
            ->AsObject()
            ->FindString(iName, u"<none>"_s);
    }
    // Runs a statement on the database itself, for what no route writes.
    void Execute(const QString& iSQL, const std::function<void(ISQLPreparedStatement*)>& iBind)
    {
        Ref<ISQLConnection> db = fMusic->Open();
        Ref<ISQLPreparedStatement> statement = db->PrepareStatement(iSQL);
        iBind(statement.get());
        statement->ExecuteUpdatePrepared();
    }

    Ref<TLibraryInstance> fInstance = MakeRef<TLibraryInstance>();
    std::unique_ptr<TMusicDatabase> fMusic;
    QTemporaryDir fRoot;
    QString fStore;
    int fFiles = 0;
    Ref<TBaseSQLDBAccess> fAccess;
};

// Artists and titles of the hours stored before the reference slot, each name at its latest
// slot; artists split at the built-in and configured separators and joined by their groups,
// alternative artists and titles from the configured attributes.
TEST_P(SchedulerLibraryTest, HistoryComesFromTheStoredHoursBeforeTheReferenceSlot)
{
    fAccess->SetConfigValue(u"AlternativeArtistsAttribute"_s, u"AltArtists"_s);
    fAccess->SetConfigValue(u"AlternativeTitlesAttribute"_s, u"AltTitles"_s);
    fAccess->SetConfigValue(u"ArtistGroups"_s, uR"([["Band A", "Singer B"]])"_s);
    fAccess->SetConfigValue(u"ArtistSeparators"_s, uR"([" vs. "])"_s);
    const QString rock = fAccess->CreateFolder(u"Rock"_s, {});
    const QString one = AddItem(rock, u"Song One [Radio Edit]"_s, u"Band A feat. Guest"_s);
    const QString two = AddItem(rock, u"Song Two"_s, u"Singer B"_s, {u"AltArtists=Alias B;Other Name"_s, u"AltTitles=Zweites Lied"_s});
    const QString three = AddItem(rock, u"Song Three"_s, u"Solo vs. Duo"_s);
    AddItem(rock, u"Never Played"_s, u"Nobody"_s);
    StoreHour(At(2, 10), {one, two});
    StoreHour(At(2, 11), {three});
    StoreHour(At(2, 12), {one});    // used again: its later slot counts
    StoreHour(At(2, 15), {three});  // after the reference slot
    StoreHour(At(2, 13), {});

    TRun run(fInstance.get(), fAccess.get(), At(2, 14));
    run.History->Load(fAccess.get(), u"1"_s, At(2, 14));
    EXPECT_EQ(Table(run.History->Artists()),
              (QStringList {u"ALIAS B=2026-03-02 10:00"_s, u"BAND A=2026-03-02 12:00"_s, u"DUO=2026-03-02 11:00"_s,
                            u"GUEST=2026-03-02 12:00"_s, u"NOBODY=never"_s, u"OTHER NAME=2026-03-02 10:00"_s,
                            u"SINGER B=2026-03-02 12:00"_s, u"SOLO=2026-03-02 11:00"_s}));
    EXPECT_EQ(Table(run.History->Titles()),
              (QStringList {u"NEVER PLAYED=never"_s, u"SONG ONE=2026-03-02 12:00"_s, u"SONG THREE=2026-03-02 11:00"_s,
                            u"SONG TWO=2026-03-02 10:00"_s, u"ZWEITES LIED=2026-03-02 10:00"_s}));

    // The log shows both tables in its own line form.
    EXPECT_TRUE(run.Lines.contains(u"Fetching artists"_s));
    EXPECT_TRUE(run.Lines.contains(u"Fetching titles"_s));
    EXPECT_TRUE(run.Lines.contains(u"SINGER B                                  2026-03-02 12:00"_s)) << run.Lines.join(u"\n"_s).toStdString();
    EXPECT_TRUE(run.Lines.contains(u"NEVER PLAYED                              never"_s));

    // A reference slot before every stored hour sees none of them; without one, all count.
    TRun early(fInstance.get(), fAccess.get(), At(1, 0));
    early.History->Load(fAccess.get(), u"1"_s, At(1, 0));
    EXPECT_EQ(early.History->ArtistLastUse(u"SINGER B"_s), 0.0);
    EXPECT_EQ(early.History->TitleLastUse(u"SONG ONE"_s), 0.0);
    TRun unlimited(fInstance.get(), fAccess.get(), 0);
    unlimited.History->Load(fAccess.get(), u"1"_s, 0);
    EXPECT_EQ(TSchedulerLog::SlotText(unlimited.History->ArtistLastUse(u"SOLO"_s)), u"2026-03-02 15:00"_s);
}

// The run's own picks move the history on: the last use wins, even over a later stored one;
// an item of this library takes the slot as its last use and moves to the end of every loaded
// folder that holds it.
TEST_P(SchedulerLibraryTest, AnItemUsedTwiceInOneRunKeepsItsLatestUse)
{
    fAccess->SetConfigValue(u"AlternativeArtistsAttribute"_s, u"AltArtists"_s);
    fAccess->SetConfigValue(u"AlternativeTitlesAttribute"_s, u"AltTitles"_s);
    fAccess->SetConfigValue(u"ArtistGroups"_s, uR"([["Band A", "Singer B"]])"_s);
    const QString rock = fAccess->CreateFolder(u"Rock"_s, {});
    const QString hits = fAccess->CreateFolder(u"Hits"_s, {});
    const QString one = AddItem(rock, u"Song One"_s, u"Band A"_s);
    const QString two = AddItem(rock, u"Song Two [Live]"_s, u"Singer B"_s, {u"AltArtists=Alias B"_s, u"AltTitles=Second Song"_s});
    const QString three = AddItem(rock, u"Song Three"_s, u"Solo"_s);
    const QString four = AddItem(rock, u"Song Four"_s, u"Quartet"_s);
    fAccess->AddItemToFolder(two, hits);
    fAccess->AddItemToFolder(three, hits);
    StoreHour(At(2, 10), {two});
    StoreHour(At(2, 11), {three});
    StoreHour(At(2, 12), {one});

    TRun run(fInstance.get(), fAccess.get(), At(2, 14));
    run.History->Load(fAccess.get(), u"1"_s, At(2, 14));
    TFolderCacheEntry* rockEntry = run.Folders->LoadFolder(rock, false, nullptr);
    TFolderCacheEntry* hitsEntry = run.Folders->LoadFolder(hits, false, nullptr);
    EXPECT_EQ(Titles(rockEntry->Items), (QStringList {u"Song Four"_s, u"Song Two [Live]"_s, u"Song Three"_s, u"Song One"_s}));
    EXPECT_EQ(Titles(hitsEntry->Items), (QStringList {u"Song Two [Live]"_s, u"Song Three"_s}));

    const QString database = fAccess->GetDatabaseUniqueID();
    Ref<IPlaylistItem> pick = run.Cache.CreatePlaylistItem(two);
    ASSERT_EQ(pick->GetDatabase(), database);
    run.History->UpdateItemStatistics(pick.get(), At(2, 15), database, run.Folders.get());
    run.History->UpdateItemStatistics(pick.get(), At(2, 17), database, run.Folders.get());
    // An earlier slot replaces a later stored one: the run's own use is what counts.
    run.History->UpdateItemStatistics(run.Cache.CreatePlaylistItem(one).get(), At(2, 11), database, run.Folders.get());
    // An item of another library changes the history, not this library's entries.
    Ref<IPlaylistItem> foreign = run.Cache.CreatePlaylistItem(four);
    foreign->SetDatabase(u"SendalonDB:other"_s);
    run.History->UpdateItemStatistics(foreign.get(), At(2, 16), database, run.Folders.get());
    // A container counts for itself and every item inside it.
    Ref<IPlaylistItem> block = QueryRef<IPlaylistItem>(
        FactoryOf(fInstance.get())->CreateObjectByClassID(IID_IPlaylistItem, u"EmbeddedPlaylist"_s));
    block->SetTitle(u"Block"_s);
    dynamic_cast<IContainerLikePlaylistItem*>(block.get())->GetPlaylist()->Add(run.Cache.CreatePlaylistItem(three).get());
    run.History->UpdateItemStatistics(block.get(), At(2, 18), database, run.Folders.get());

    EXPECT_EQ(Table(run.History->Artists()),
              (QStringList {u"ALIAS B=2026-03-02 17:00"_s, u"BAND A=2026-03-02 11:00"_s, u"QUARTET=2026-03-02 16:00"_s,
                            u"SINGER B=2026-03-02 11:00"_s, u"SOLO=2026-03-02 18:00"_s}));
    EXPECT_EQ(Table(run.History->Titles()),
              (QStringList {u"BLOCK=2026-03-02 18:00"_s, u"SECOND SONG=2026-03-02 17:00"_s, u"SONG FOUR=2026-03-02 16:00"_s,
                            u"SONG ONE=2026-03-02 11:00"_s, u"SONG THREE=2026-03-02 18:00"_s, u"SONG TWO=2026-03-02 17:00"_s}));
    EXPECT_EQ(TSchedulerLog::SlotText(run.Folders->FindItem(two)->LastUse), u"2026-03-02 17:00"_s);
    EXPECT_EQ(TSchedulerLog::SlotText(run.Folders->FindItem(one)->LastUse), u"2026-03-02 11:00"_s);
    EXPECT_EQ(run.Folders->FindItem(four)->LastUse, 0.0);
    EXPECT_EQ(TSchedulerLog::SlotText(run.Folders->FindItem(three)->LastUse), u"2026-03-02 18:00"_s);
    EXPECT_EQ(Titles(rockEntry->Items), (QStringList {u"Song Four"_s, u"Song Two [Live]"_s, u"Song One"_s, u"Song Three"_s}));
    EXPECT_EQ(Titles(hitsEntry->Items), (QStringList {u"Song Two [Live]"_s, u"Song Three"_s}));

    // One entry per item however many folders hold it, the same item's identity once per run.
    EXPECT_EQ(run.Folders->FindItem(two)->InFolders, (std::vector<TFolderCacheEntry*> {rockEntry, hitsEntry}));
    const QStringList& identity = run.History->ItemArtistGroups(*run.Folders->FindItem(two));
    EXPECT_EQ(identity, (QStringList {u"BAND A"_s, u"SINGER B"_s, u"ALIAS B"_s}));
    EXPECT_EQ(&run.History->ItemArtistGroups(*run.Folders->FindItem(two)), &identity);

    // Another history over the same entries works the identity out by its own groups, and its
    // numbers name that identity: with "Singer B" grouped with "Solo" instead, "Band A" is no
    // name of the item's artist any more.
    TSchedulerRunConfig regrouped = run.Config;
    regrouped.ArtistGroups = uR"([["Singer B", "Solo"]])"_s;
    TUsageHistory other(regrouped, run.Log);
    TItemCacheEntry& entry = *run.Folders->FindItem(two);
    EXPECT_EQ(other.ItemArtistGroups(entry), (QStringList {u"SINGER B"_s, u"SOLO"_s, u"ALIAS B"_s}));
    QStringList numbered;
    for (const int key : other.ItemArtistKeys(entry))
        numbered << other.ArtistTable().Name(key);
    EXPECT_EQ(numbered, (QStringList {u"SINGER B"_s, u"SOLO"_s, u"ALIAS B"_s}));
    // The first history's own identity is worked out again, not taken over from the other.
    EXPECT_EQ(run.History->ItemArtistGroups(entry), (QStringList {u"BAND A"_s, u"SINGER B"_s, u"ALIAS B"_s}));
}

// Folders without settings of their own follow the database's; an override counts only when it
// is exactly "on", and then its absent keys take the record's defaults. The advanced rotation
// starts within the folder and only a changed position is written back, once.
TEST_P(SchedulerLibraryTest, SettingsOfTheDatabaseAndOfEachFolder)
{
    fAccess->SetConfigValue(u"SelectionMode"_s, u"Rotation"_s);
    fAccess->SetConfigValue(u"TrackSeparation"_s, u"5"_s);
    fAccess->SetConfigValue(u"Variance"_s, u"20"_s);
    const QString jingles = fAccess->CreateFolder(u"Jingles"_s, {});
    const QString opener = AddItem(jingles, u"Opener Jingle"_s, QString());
    struct TFolderCase {
        const char* Name;
        QStringList Config;
        TDBSelectionMode Mode;
        int TrackSeparation, Variance, NextIndex;
    };
    const TFolderCase cases[] = {
        {"Plain", {}, smRotation, 5, 20, 0},
        {"Own", {u"SchedulerSettingsOverride=on"_s, u"SelectionMode=AdvancedRotation"_s, u"Variance=10"_s,
                 u"AdvancedRotationNextIndex=500"_s},
         smAdvancedRotation, 3, 10, 2},
        {"Capital", {u"SchedulerSettingsOverride=On"_s, u"SelectionMode=Random"_s, u"AdvancedRotationNextIndex=-3"_s},
         smRotation, 5, 20, 0},
        {"Keys", {u"SchedulerSettingsOverride=on"_s, u"SelectionMode=random"_s, u"AdvancedRotationNextIndex=1"_s,
                  u"Opener="_s + opener, u"Closer=999999"_s},
         smSmart, 3, 50, 1},
    };
    std::map<QString, QString> ids;
    for (const TFolderCase& c : cases) {
        const QString id = fAccess->CreateFolder(QLatin1String(c.Name), {});
        ids[QLatin1String(c.Name)] = id;
        for (int i = 0; i < 3; ++i)
            AddItem(id, u"%1 %2"_s.arg(QLatin1String(c.Name)).arg(i), u"Artist"_s);
        SetFolderConfig(id, c.Config);
    }

    TRun run(fInstance.get(), fAccess.get(), At(2, 14));
    for (const TFolderCase& c : cases) {
        TFolderCacheEntry* folder = run.Folders->LoadFolder(ids[QLatin1String(c.Name)], false, nullptr);
        EXPECT_EQ(folder->SchedulerSettings.SelectionMode, c.Mode) << c.Name;
        EXPECT_EQ(folder->SchedulerSettings.TrackSeparation, c.TrackSeparation) << c.Name;
        EXPECT_EQ(folder->SchedulerSettings.Variance, c.Variance) << c.Name;
        EXPECT_EQ(folder->AdvancedRotationNextIndex, c.NextIndex) << c.Name;
        EXPECT_EQ(folder->Items.size(), 3u) << c.Name;
        EXPECT_EQ(run.Folders->LoadFolder(ids[QLatin1String(c.Name)], false, nullptr), folder) << c.Name;
    }
    // Loaded once per run and recursion flag; the items stay one each.
    TFolderCacheEntry* plain = run.Folders->LoadFolder(ids[u"Plain"_s], false, nullptr);
    TFolderCacheEntry* plainRecursive = run.Folders->LoadFolder(ids[u"Plain"_s], true, nullptr);
    EXPECT_NE(plainRecursive, plain);
    EXPECT_EQ(plainRecursive->Items.size(), 3u);
    EXPECT_EQ(plainRecursive->Items.front()->InFolders.size(), 2u);
    TFolderCacheEntry* keys = run.Folders->LoadFolder(ids[u"Keys"_s], false, nullptr);
    ASSERT_TRUE(keys->Opener && keys->Closer);
    EXPECT_EQ(keys->Opener->GetTitle(), u"Opener Jingle"_s);
    EXPECT_EQ(keys->Opener->GetDatabaseID(), opener);
    // What stands in for an item that cannot be loaded is the item cache's handler's.
    EXPECT_TRUE(keys->Closer->GetTitle().startsWith(u"999999: "_s)) << keys->Closer->GetTitle().toStdString();
    EXPECT_EQ(run.Folders->LoadFolder(ids[u"Plain"_s], false, nullptr)->Opener, nullptr);
    EXPECT_TRUE(run.Lines.contains(u"Loading folder \"Own\" (%1), recursive=False"_s.arg(ids[u"Own"_s])));
    EXPECT_TRUE(run.Lines.contains(u"Loading folder \"Plain\" (%1), recursive=True"_s.arg(ids[u"Plain"_s])));

    // The advanced rotation moved on in "Own"; "Keys" moved too, but it does not rotate.
    run.Folders->LoadFolder(ids[u"Own"_s], false, nullptr)->AdvancedRotationNextIndex = 0;
    keys->AdvancedRotationNextIndex = 2;
    run.Folders->FlushStatistics();
    EXPECT_EQ(FolderConfigValue(ids[u"Own"_s], u"AdvancedRotationNextIndex"_s), u"0"_s);
    EXPECT_EQ(FolderConfigValue(ids[u"Own"_s], u"Variance"_s), u"10"_s);
    EXPECT_EQ(FolderConfigValue(ids[u"Keys"_s], u"AdvancedRotationNextIndex"_s), u"1"_s);
    run.Folders->LoadFolder(ids[u"Own"_s], false, nullptr)->AdvancedRotationNextIndex = 1;
    run.Folders->FlushStatistics();
    EXPECT_EQ(FolderConfigValue(ids[u"Own"_s], u"AdvancedRotationNextIndex"_s), u"0"_s);
}

// The working order (least recently used first) and the advanced rotation's orders, natural
// where they compare texts; restrictions and the newest item as stored.
TEST_P(SchedulerLibraryTest, FolderContentsInTheirOrders)
{
    const QString pool = fAccess->CreateFolder(u"Pool"_s, {});
    const QString a = AddItem(pool, u"Track 10"_s, u"A"_s, {u"BPM=120"_s}, u"X10"_s, u"b/Song 2.mp3"_s);
    const QString b = AddItem(pool, u"track 9"_s, u"B"_s, {u"BPM=95"_s}, u"X9"_s, u"a/Song 10.mp3"_s);
    const QString c = AddItem(pool, u"Track 100"_s, u"C"_s, {u"BPM=100"_s}, u"x100"_s, u"c/Song 1.mp3"_s);
    const QString d = AddItem(pool, u"Break"_s, u"D"_s, {u"BPM=99"_s}, u"X2"_s, {}, false);
    StoreHour(At(2, 12), {a});
    StoreHour(At(2, 10), {b});
    StoreHour(At(2, 11), {d});
    // Monday 01:00 forbidden, from March on; and the newest item by its creation.
    Execute(u"INSERT INTO item_restrictions (item, station, hours, not_before) VALUES (:item, 1, :hours, :before)"_s,
            [&](ISQLPreparedStatement* s) {
                s->SetIntByName(u"item"_s, a.toInt());
                s->SetStringByName(u"hours"_s, u"10"_s + QString(166, u'1'));
                s->SetTimestampByName(u"before"_s, DateTimeToQDateTime(At(1, 0)));
            });
    // A shorter text leaves the later hours allowed, also from a column of fixed width.
    Execute(u"INSERT INTO item_restrictions (item, station, hours, not_after) VALUES (:item, 1, :hours, :after)"_s,
            [&](ISQLPreparedStatement* s) {
                s->SetIntByName(u"item"_s, c.toInt());
                s->SetStringByName(u"hours"_s, u"01"_s);
                s->SetTimestampByName(u"after"_s, DateTimeToQDateTime(At(20, 6)));
            });
    for (const auto& [id, day] : {std::pair {a, 1}, std::pair {b, 3}, std::pair {c, 2}, std::pair {d, 1}})
        Execute(u"UPDATE items SET created=:created WHERE idx=:item"_s, [&](ISQLPreparedStatement* s) {
            s->SetTimestampByName(u"created"_s, DateTimeToQDateTime(EncodeDateTime(2025, 1, day)));
            s->SetIntByName(u"item"_s, id.toInt());
        });

    const QStringList byLastUse {u"Track 100"_s, u"track 9"_s, u"Break"_s, u"Track 10"_s};
    const std::tuple<QString, QString, QStringList> orders[] = {
        {u"ID"_s, {}, {u"Track 10"_s, u"track 9"_s, u"Track 100"_s, u"Break"_s}},
        {u"ExternalID"_s, {}, {u"Break"_s, u"track 9"_s, u"Track 10"_s, u"Track 100"_s}},
        {u"Title"_s, {}, {u"Break"_s, u"track 9"_s, u"Track 10"_s, u"Track 100"_s}},
        // An item that is no file comes first by file name.
        {u"Filename"_s, {}, {u"Break"_s, u"track 9"_s, u"Track 10"_s, u"Track 100"_s}},
        {u"FilenameWithoutPath"_s, {}, {u"Break"_s, u"Track 100"_s, u"Track 10"_s, u"track 9"_s}},
        {u"LastUse"_s, {}, byLastUse},
        {u"Attribute"_s, u"BPM"_s, {u"track 9"_s, u"Break"_s, u"Track 100"_s, u"Track 10"_s}},
    };
    for (const auto& [order, attribute, expected] : orders) {
        SetFolderConfig(pool, {u"SchedulerSettingsOverride=on"_s, u"SelectionMode=AdvancedRotation"_s,
                               u"AdvancedRotationSortOrder="_s + order, u"AdvancedRotationSortOrderAttribute="_s + attribute});
        TRun run(fInstance.get(), fAccess.get(), At(2, 14));
        TFolderCacheEntry* folder = run.Folders->LoadFolder(pool, false, nullptr);
        EXPECT_EQ(Titles(folder->SortedItems), expected) << order.toStdString();
        EXPECT_EQ(Titles(folder->Items), byLastUse) << order.toStdString();
    }

    // Outside the advanced rotation the sorted order is the working order, and the log lists it.
    SetFolderConfig(pool, {u"AdvancedRotationSortOrder=Title"_s});
    TRun run(fInstance.get(), fAccess.get(), At(2, 14));
    TFolderCacheEntry* folder = run.Folders->LoadFolder(pool, false, nullptr);
    EXPECT_EQ(Titles(folder->SortedItems), byLastUse);
    const qsizetype listed = run.Lines.indexOf(u"Items in this folder:"_s);
    ASSERT_GE(listed, 0);
    EXPECT_EQ(run.Lines.mid(listed + 2, 4),
              (QStringList {c.leftJustified(10) + u"  Track 100                                 Last use: never"_s,
                            b.leftJustified(10) + u"  track 9                                   Last use: 2026-03-02 10:00"_s,
                            d.leftJustified(10) + u"  Break                                     Last use: 2026-03-02 11:00"_s,
                            a.leftJustified(10) + u"  Track 10                                  Last use: 2026-03-02 12:00"_s}));

    TItemCacheEntry* restricted = run.Folders->FindItem(a);
    EXPECT_TRUE(restricted->RestrictionHours.IsAllowed(0, 0));
    EXPECT_FALSE(restricted->RestrictionHours.IsAllowed(0, 1));
    EXPECT_TRUE(restricted->RestrictionHours.IsAllowed(6, 23));
    EXPECT_EQ(TSchedulerLog::SlotText(restricted->RestrictionNotBefore), u"2026-03-01 00:00"_s);
    EXPECT_EQ(restricted->RestrictionNotAfter, kSchedulerMaxDateTime);
    TItemCacheEntry* early = run.Folders->FindItem(c);
    EXPECT_FALSE(early->RestrictionHours.IsAllowed(0, 0));
    EXPECT_TRUE(early->RestrictionHours.IsAllowed(0, 1));
    EXPECT_TRUE(early->RestrictionHours.IsAllowed(0, 2));
    EXPECT_TRUE(early->RestrictionHours.IsAllowed(6, 23));
    EXPECT_EQ(early->RestrictionNotBefore, 0.0);
    EXPECT_EQ(TSchedulerLog::SlotText(early->RestrictionNotAfter), u"2026-03-20 06:00"_s);
    TItemCacheEntry* free = run.Folders->FindItem(b);
    EXPECT_TRUE(free->RestrictionHours.IsAllowed(0, 1));
    EXPECT_EQ(free->RestrictionNotBefore, 0.0);
    EXPECT_EQ(folder->MostRecentItem, free);
    EXPECT_EQ(free->Folders, QStringList {pool});
    EXPECT_TRUE(free->IsContainedInFolder(pool));
}

// Items of equal last use come in an order the run's random source decides: one seed, one order.
TEST_P(SchedulerLibraryTest, EquallyUsedItemsFollowTheRunsRandomSource)
{
    const QString pool = fAccess->CreateFolder(u"Pool"_s, {});
    for (int i = 0; i < 12; ++i)
        AddItem(pool, u"Song %1"_s.arg(i), u"Artist"_s);
    const auto order = [&](std::uint64_t iSeed) {
        TRun run(fInstance.get(), fAccess.get(), At(2, 14), iSeed);
        return Titles(run.Folders->LoadFolder(pool, false, nullptr)->Items);
    };
    const QStringList first = order(1);
    EXPECT_EQ(order(1), first);
    QStringList others;
    for (std::uint64_t seed = 2; seed < 5; ++seed)
        others << order(seed).join(u","_s);
    EXPECT_FALSE(others.contains(first.join(u","_s))) << first.join(u","_s).toStdString();
    QStringList sorted = first;
    sorted.sort();
    QStringList all;
    for (int i = 0; i < 12; ++i)
        all << u"Song %1"_s.arg(i);
    all.sort();
    EXPECT_EQ(sorted, all);
}

INSTANTIATE_TEST_SUITE_P(Systems, SchedulerLibraryTest, kLiveDBSystems, DBTestParamName);

}  // namespace
