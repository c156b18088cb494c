// Music blocks and transitions over a small library on SQLite, in an instance made by the
// program's start-up (whose factory makes the music templates the library route reads back),
// every run seeded: the five block modes under the three kinds of caller as a table of entry
// sequences, entries that pick from folders (the overrun limit, openers and closers, failed
// picks), external and hybrid blocks through an import double, and transition rules placed
// between songs.
#include "../app/startup_instance.h"
#include "../db/db_library_support.h"

#include "dbclient/access/item_cache.h"
#include "dbclient/access/sql_db_access.h"
#include "dbclient/templates/db_music_template.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/search/playlist_import_settings.h"
#include "scheduler/blocks/block_import.h"
#include "scheduler/blocks/music_blocks.h"
#include "scheduler/history/usage_history.h"
#include "scheduler/pick/item_pick.h"
#include "scheduler/settings/folder_data.h"
#include "scheduler/settings/scheduler_log.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace Qt::StringLiterals;
using namespace dbtest;
using namespace DBTypes;
using namespace SendalonTypes;

// Named, so that its helpers stay apart from those of the other sources built with it in one unit.
namespace scheduler_blocks_test {

// 2026-03-02 is a Monday.
const TDateTime kSlot = EncodeDateTime(2026, 3, 2, 14, 0);
const TDateTime kNextSlot = EncodeDateTime(2026, 3, 2, 15, 0);

// One scheduler run's parts over the access client, as a run makes them at its start, with its
// music blocks.
struct TRun {
    TRun(IInstanceData* iInstance, TDBAccess* iAccess, std::uint64_t iSeed = 7)
        : Random(iSeed), Cache(iInstance, iAccess)
    {
        Log.SetWatcher([this](const QString& iText) { Lines << iText; });
        Config = TSchedulerRunConfig::Load(iAccess->GetAllConfigValues().get(),
                                           iAccess->GetAllStationConfigValues(u"1"_s).get());
        Folders = std::make_unique<TSchedulerFolders>(iAccess, u"1"_s, kSlot, Config, Log, Random, Cache);
        History = std::make_unique<TUsageHistory>(Config, Log);
        Picker = std::make_unique<TItemPicker>(iInstance, *Folders, *History, Log, Random, Cache);
        Blocks = std::make_unique<TMusicBlocks>(
            TMusicBlockRun {iInstance, iAccess, *Folders, *History, Log, Random, Cache, *Picker});
    }
    QStringList Lines;
    TSchedulerLog Log;
    TSchedulerRandom Random;
    TDBItemCache Cache;
    TSchedulerRunConfig Config;
    std::unique_ptr<TSchedulerFolders> Folders;
    std::unique_ptr<TUsageHistory> History;
    std::unique_ptr<TItemPicker> Picker;
    std::unique_ptr<TMusicBlocks> Blocks;
};

// A block entry: a specific item (Item set) or a folder.
struct TEntrySpec {
    QString Item;
    QString Folder;
    bool NoOverrun = false;
    QString Opener, Closer;
};
struct TBlockSpec {
    int Block;
    TDBMusicSource Source;
    TDBMusicBlockMode Mode;
    std::vector<TEntrySpec> Entries;
};

// The picks of a block until it ends, raises or iMax picks were made, one token each: the
// entry's index (or the imported song's title), "R" before it when the block started over, "~"
// after it for a random placement; then "end" when the block had nothing left, or "error: "
// and the text of what it raised.
QStringList Walk(TMusicBlocks& iBlocks, int iBlock, const TMusicBlockCaller& iCaller, int iMax = 7)
{
    QStringList tokens;
    for (int i = 0; i < iMax; ++i) {
        TMusicBlockPick pick;
        try {
            if (!iBlocks.PickFromMusicBlock(iBlock, iCaller, nullptr, pick)) {
                tokens << u"end"_s;
                break;
            }
        } catch (const Exception& e) {
            tokens << u"error: "_s + e.Message();
            break;
        }
        QString token = pick.Index >= 0 ? QString::number(pick.Index) : pick.Item->GetTitle();
        // An entry's song is that entry's item: E0, E1, ...
        if (pick.Index >= 0 && pick.Item->GetTitle() != u"E%1"_s.arg(pick.Index))
            token += u"("_s + pick.Item->GetTitle() + u")"_s;
        tokens << (pick.Restarted ? u"R"_s : QString()) + token + (pick.RandomPlacement ? u"~"_s : QString());
    }
    return tokens;
}

// A pick as "opener|song|closer" with the titles (an error item's title is its message).
QString Shown(const TMusicBlockPick& iPick)
{
    return (iPick.Opener ? iPick.Opener->GetTitle() : QString()) + u'|' + iPick.Item->GetTitle() + u'|'
        + (iPick.Closer ? iPick.Closer->GetTitle() : QString());
}

class SchedulerBlocksTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, TSQLSystem::SQLite);
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        fStore = fRoot.path() + u"/Store/"_s;
        QDir().mkpath(fStore);
        Ask(LibraryBackend(*fMusic, Instance()).get(), u"POST"_s, u"/storages"_s,
            QStringLiteral(R"({"Name": "Music", "DefaultLocation": "%1"})")
                .arg(fStore.chopped(1))
                .toUtf8()
                .constData());
        TSQLDBBackendSettings settings;
        settings.ServerType = fMusic->Type();
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        TDBAccessConfig config;
        config.DefaultStation = u"1"_s;
        fAccess = MakeRef<TBaseSQLDBAccess>(Instance(), false, settings, fMusic->Database().ConnectionString(), config);
    }
    void TearDown() override
    {
        SetMusicBlockImportFactory({});
        fAccess.reset();
    }
    IInstanceData* Instance() const { return fRun.instance(); }
    IFactory* Factory() const { return FactoryOf(Instance()); }

    Ref<IPlaylistItem> NewItem(const QString& iTitle, const QString& iArtist = u"Band"_s,
                               TPlaylistItemType iType = pitMusic, double iDuration = 180)
    {
        Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(Factory()->CreateObjectByClassID(IID_IPlaylistItem, u"File"_s));
        item->SetTitle(iTitle);
        item->SetArtist(iArtist);
        item->SetDuration(iDuration);
        item->SetItemType(iType);
        return item;
    }
    // A library item filed in iFolder (empty: in none).
    QString AddItem(const QString& iFolder, const QString& iTitle, const QString& iArtist = u"Band"_s,
                    double iDuration = 180)
    {
        Ref<IPlaylistItem> item = NewItem(iTitle, iArtist, pitMusic, iDuration);
        SetItemFilename(item.get(), fStore + u"item%1.mp3"_s.arg(++fFiles));
        return fAccess->AddPlaylistItem(item.get(), iFolder);
    }
    void SetFolderConfig(const QString& iFolder, const QStringList& iLines)
    {
        Ref<IPersistentObject> values = CreatePersistentObject();
        for (const QString& line : iLines)
            values->SetString(line.section(u'=', 0, 0), line.section(u'=', 1));
        fAccess->ProcessRequestForStation(u"PUT"_s, u"/folders/%1/config"_s.arg(iFolder), u"1"_s, nullptr,
                                          values.get());
    }
    void MakeSmart(const QString& iFolder)
    {
        SetFolderConfig(iFolder, {u"SchedulerSettingsOverride=on"_s, u"SelectionMode=Smart"_s});
    }

    Ref<IDBMusicTemplate> NewMusicTemplate(const QString& iName)
    {
        Ref<IDBMusicTemplate> music = QueryRef<IDBMusicTemplate>(Factory()->CreateObject(IID_IDBMusicTemplate, 0));
        music->SetName(iName);
        return music;
    }
    // Stored in the library as a client stores it; the template's number.
    QString StoreMusicTemplate(const QString& iName, const std::vector<TBlockSpec>& iBlocks,
                               const QString& iImportFolder = {})
    {
        Ref<IDBMusicTemplate> music = NewMusicTemplate(iName);
        if (!iImportFolder.isEmpty())
            music->GetImportSettings()->SetSourceFolder(iImportFolder);
        for (const TBlockSpec& spec : iBlocks) {
            Ref<IDBMusicBlockConfig> block = music->GetBlockConfig(spec.Block);
            block->SetSource(spec.Source);
            block->SetMode(spec.Mode);
            for (const TEntrySpec& entrySpec : spec.Entries) {
                Ref<IDBMusicBlockConfigItem> entry
                    = QueryRef<IDBMusicBlockConfigItem>(Factory()->CreateObject(IID_IDBMusicBlockConfigItem, 0));
                if (!entrySpec.Item.isEmpty()) {
                    entry->SetMode(imSpecificItem);
                    entry->SetItem(entrySpec.Item);
                } else {
                    entry->SetFolder(entrySpec.Folder);
                }
                entry->SetNoOverrun(entrySpec.NoOverrun);
                entry->SetOpener(entrySpec.Opener);
                entry->SetCloser(entrySpec.Closer);
                block->Add(entry.get());
            }
        }
        return fAccess->ProcessRequest(u"POST"_s, u"/templates/music/items"_s, nullptr, music->Save(0).get())
            ->AsObject()
            ->FindString(u"ID"_s, {});
    }

    startuptest::TStartupInstance fRun {startuptest::OfflineStartup()};
    std::unique_ptr<TMusicDatabase> fMusic;
    QTemporaryDir fRoot;
    QString fStore;
    int fFiles = 0;
    Ref<TBaseSQLDBAccess> fAccess;
};

// Three specific items E0, E1, E2 as the entries of a block in each mode, walked by each kind of
// caller. Where the order is drawn ("*"), every round of the block takes each entry once.
TEST_F(SchedulerBlocksTest, FiveModesUnderThreeCallers)
{
    const QString pool = fAccess->CreateFolder(u"Pool"_s, {});
    const std::vector<TEntrySpec> three
        = {{.Item = AddItem(pool, u"E0"_s)}, {.Item = AddItem(pool, u"E1"_s)}, {.Item = AddItem(pool, u"E2"_s)}};
    const QString music = StoreMusicTemplate(u"Blocks"_s, {
                                                              {1, msInternal, mbmRandom, three},
                                                              {2, msInternal, mbmExact, three},
                                                              {3, msInternal, mbmExactRepeat, three},
                                                              {4, msInternal, mbmOrderRandom, three},
                                                              {5, msInternal, mbmOrderRandomRepeat, three},
                                                              {6, msInternal, mbmExactRepeat, {}},
                                                          });
    const QString incompatible
        = u"error: Mode \"Random\" and \"Music block\" are not compatible. Use \"Fill with music\" instead."_s;
    const auto noneLeft = [](int iBlock) {
        return u"error: Music template \"Blocks\", block %1, has no items left."_s.arg(iBlock);
    };
    const TMusicBlockCaller one = TMusicBlockCaller::OneSong(), block = TMusicBlockCaller::Block(),
                            fill = TMusicBlockCaller::Fill(3600);
    const struct {
        const char* Name;
        int Block;
        TMusicBlockCaller Caller;
        QString Expected;
    } cases[] = {
        {"random, one song", 1, one, u"*~ *~ *~ R*~ *~ *~ R*~"_s},
        {"random, music block", 1, block, incompatible},
        {"random, fill", 1, fill, u"*~ *~ *~ R*~ *~ *~ R*~"_s},
        {"exact, one song", 2, one, u"0 1 2 "_s + noneLeft(2)},
        {"exact, music block", 2, block, u"0 1 2 end"_s},
        {"exact, fill", 2, fill, u"0 1 2 end"_s},
        {"exact repeat, one song", 3, one, u"0 1 2 R0 1 2 R0"_s},
        {"exact repeat, music block", 3, block, u"0 1 2 end"_s},
        {"exact repeat, fill", 3, fill, u"0 1 2 R0 1 2 R0"_s},
        {"ordered random, one song", 4, one, u"0 1 2 "_s + noneLeft(4)},
        {"ordered random, music block", 4, block, u"0 1 2 end"_s},
        {"ordered random, fill", 4, fill, u"* * * end"_s},
        {"ordered random repeat, one song", 5, one, u"0 1 2 R0 1 2 R0"_s},
        {"ordered random repeat, music block", 5, block, u"0 1 2 end"_s},
        {"ordered random repeat, fill", 5, fill, u"* * * R* * * R*"_s},
        {"a block without entries, one song", 6, one, noneLeft(6)},
        {"a block without entries, fill", 6, fill, u"end"_s},
        {"block 0", 0, fill, u"error: Invalid block number: 0"_s},
        {"block 17", 17, one, u"error: Invalid block number: 17"_s},
    };
    bool drawnOutOfOrder = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A seed under which the drawn rounds are not all in block order.
        TRun run(Instance(), fAccess.get(), 11);
        run.Blocks->StartHour(kSlot, music);
        const QStringList tokens = Walk(*run.Blocks, c.Block, c.Caller);
        const QStringList expected = c.Expected.startsWith(u"error: "_s) ? QStringList {c.Expected}
                                                                         : c.Expected.split(u' ');
        // An error's text holds blanks: compare the part before it token by token.
        QStringList head = expected;
        if (c.Expected.contains(u"error: "_s) && !c.Expected.startsWith(u"error: "_s)) {
            const qsizetype at = c.Expected.indexOf(u"error: "_s);
            head = c.Expected.left(at).split(u' ', Qt::SkipEmptyParts);
            head << c.Expected.mid(at);
        }
        ASSERT_EQ(tokens.size(), head.size()) << tokens.join(u' ').toStdString();
        std::set<int> round;
        QList<int> order;
        // A round the walk saw whole takes every entry; the last one may be cut short.
        const auto closeRound = [&](bool iWhole) {
            if (iWhole || round.size() == 3) {
                EXPECT_EQ(round, (std::set<int> {0, 1, 2})) << tokens.join(u' ').toStdString();
                drawnOutOfOrder = drawnOutOfOrder || order != QList<int> {0, 1, 2};
            }
            round.clear();
            order.clear();
        };
        for (qsizetype i = 0; i < head.size(); ++i) {
            const QString& want = head[i];
            const QString& got = tokens[i];
            if (!want.contains(u'*')) {
                EXPECT_EQ(got, want) << tokens.join(u' ').toStdString();
                continue;
            }
            // "*": any entry, in the form the row gives (a restart mark, a random placement).
            QString pattern = want;
            pattern.replace(u'*', u'#');
            QString shape = got;
            int index = -1;
            for (QChar& ch : shape)
                if (ch.isDigit()) {
                    index = ch.digitValue();
                    ch = u'#';
                }
            EXPECT_EQ(shape, pattern) << tokens.join(u' ').toStdString();
            if (want.startsWith(u'R'))
                closeRound(true);
            EXPECT_TRUE(round.insert(index).second) << "entry " << index << " twice in a round: "
                                                    << tokens.join(u' ').toStdString();
            order << index;
        }
        if (!round.empty())
            closeRound(tokens.last() == u"end"_s);
    }
    // The drawn orders are drawn: at least one whole round is not the block's order.
    EXPECT_TRUE(drawnOutOfOrder);
}

// Every hour starts with every entry unused; an hour without a music template cannot take songs.
TEST_F(SchedulerBlocksTest, HoursStartAfreshAndNeedATemplate)
{
    const QString pool = fAccess->CreateFolder(u"Pool"_s, {});
    const QString music = StoreMusicTemplate(
        u"Hours"_s, {{2, msInternal, mbmExact, {{.Item = AddItem(pool, u"E0"_s)}, {.Item = AddItem(pool, u"E1"_s)}}}});
    TRun run(Instance(), fAccess.get());
    run.Blocks->StartHour(kSlot, music);
    EXPECT_EQ(Walk(*run.Blocks, 2, TMusicBlockCaller::Block()), (QStringList {u"0"_s, u"1"_s, u"end"_s}));
    EXPECT_EQ(Walk(*run.Blocks, 2, TMusicBlockCaller::Block()), QStringList {u"end"_s});
    ASSERT_TRUE(run.Blocks->MusicTemplate());
    EXPECT_EQ(run.Blocks->MusicTemplate()->GetName(), u"Hours"_s);
    EXPECT_EQ(run.Blocks->BlockInfo(2).UsedItems, (std::vector<bool> {true, true}));

    // Read once per run: a change stored meanwhile reaches the next run, not the next hour.
    fAccess->ProcessRequest(u"PUT"_s, u"/templates/music/items/"_s + music, nullptr,
                            NewMusicTemplate(u"Changed"_s)->Save(0).get());
    run.Blocks->StartHour(kNextSlot, music);
    EXPECT_FALSE(run.Blocks->MusicTemplate());
    EXPECT_EQ(Walk(*run.Blocks, 2, TMusicBlockCaller::Block()), (QStringList {u"0"_s, u"1"_s, u"end"_s}));
    EXPECT_EQ(run.Blocks->MusicTemplate()->GetName(), u"Hours"_s);
    TRun next(Instance(), fAccess.get());
    next.Blocks->StartHour(kSlot, music);
    EXPECT_EQ(Walk(*next.Blocks, 2, TMusicBlockCaller::Block()), QStringList {u"end"_s});

    run.Blocks->StartHour(kNextSlot, {});
    EXPECT_EQ(Walk(*run.Blocks, 2, TMusicBlockCaller::OneSong()),
              QStringList {u"error: No music template was specified"_s});
    run.Blocks->StartHour(kNextSlot, u"999"_s);
    EXPECT_EQ(Walk(*run.Blocks, 2, TMusicBlockCaller::OneSong()), QStringList {u"error: Invalid ID: 999"_s});
}

// Entries that pick from folders: NoOverrun bounds a fill's song by the time still open (a
// music block item sets no bound), the entry's opener and closer replace the folder's, a pick
// that fails is the song and uses its entry up, without opener or closer.
TEST_F(SchedulerBlocksTest, FolderEntriesOverrunOpenersAndFailedPicks)
{
    const QString longSongs = fAccess->CreateFolder(u"Long"_s, {});
    const QString shortSongs = fAccess->CreateFolder(u"Short"_s, {});
    const QString empty = fAccess->CreateFolder(u"Empty"_s, {});
    const QString frames = fAccess->CreateFolder(u"Frames"_s, {});
    for (const QString& folder : {longSongs, shortSongs, empty})
        MakeSmart(folder);
    AddItem(longSongs, u"Long Song"_s, u"Band"_s, 180);
    AddItem(shortSongs, u"Short Song"_s, u"Band"_s, 120);
    const QString opener = AddItem(frames, u"Opener"_s, u"Station"_s, 5);
    const QString closer = AddItem(frames, u"Closer"_s, u"Station"_s, 5);
    const QString folderOpener = AddItem(frames, u"Folder Opener"_s, u"Station"_s, 5);
    SetFolderConfig(shortSongs, {u"SchedulerSettingsOverride=on"_s, u"SelectionMode=Smart"_s,
                                 u"Opener="_s + folderOpener});
    const QString specific = AddItem(frames, u"E0"_s);
    const QString music = StoreMusicTemplate(
        u"Folders"_s, {{7,
                        msInternal,
                        mbmExact,
                        {{.Folder = longSongs, .NoOverrun = true},
                         {.Folder = longSongs},
                         {.Folder = shortSongs, .NoOverrun = true},
                         {.Folder = shortSongs, .NoOverrun = true, .Closer = closer},
                         {.Folder = empty, .Opener = opener, .Closer = closer},
                         {.Item = specific, .Opener = opener}}}});
    const QString nothingFits = u"|Did not find any item that matches all filters.|"_s;
    const QString emptyFolder = u"|Folder \"Empty\" (%1) is empty.|"_s.arg(empty);
    const struct {
        const char* Name;
        TMusicBlockCaller Caller;
        QStringList Expected;
    } cases[] = {
        {"a fill with 150 s open",
         TMusicBlockCaller::Fill(150),
         {nothingFits, u"|Long Song|"_s, u"Folder Opener|Short Song|"_s, u"Folder Opener|Short Song|Closer"_s,
          emptyFolder, u"Opener|E0|"_s}},
        {"a fill with 200 s open",
         TMusicBlockCaller::Fill(200),
         {u"|Long Song|"_s, u"|Long Song|"_s, u"Folder Opener|Short Song|"_s, u"Folder Opener|Short Song|Closer"_s,
          emptyFolder, u"Opener|E0|"_s}},
        {"a music block: no bound",
         TMusicBlockCaller::Block(),
         {u"|Long Song|"_s, u"|Long Song|"_s, u"Folder Opener|Short Song|"_s, u"Folder Opener|Short Song|Closer"_s,
          emptyFolder, u"Opener|E0|"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRun run(Instance(), fAccess.get());
        run.Blocks->StartHour(kSlot, music);
        QStringList shown;
        TMusicBlockPick pick;
        while (run.Blocks->PickFromMusicBlock(7, c.Caller, nullptr, pick)) {
            shown << Shown(pick);
            EXPECT_EQ(pick.Index, shown.size() - 1);
        }
        EXPECT_EQ(shown, c.Expected);
        EXPECT_TRUE(run.Blocks->BlockInfo(7).IsUsedUp());
    }
}

// The import double: a playlist of titles per block, or a failure; it records what it was asked.
struct TImportDouble {
    std::map<int, QStringList> Songs;  // by block
    std::set<int> Failing;             // blocks whose import raises
    QStringList Made;                  // one line per import made: its settings' source folder
    QStringList Asked;                 // "hh:nn block region" per playlist asked for

    TMusicBlockImportFactory Factory(IInstanceData* iInstance)
    {
        return [this, iInstance](IInstanceData* iMaker, IPlaylistImportSettings* iSettings, TDBAccess*) {
            EXPECT_EQ(iMaker, iInstance);
            Made << iSettings->GetSourceFolder();
            struct TImport : IMusicBlockImport {
                TImportDouble* Owner;
                IInstanceData* Instance;
                Ref<IPlaylist> GetPlaylist(TDateTime iSlot, int iBlock, int iRegion) override
                {
                    Owner->Asked << u"%1 %2 %3"_s.arg(DateTimeToQDateTime(iSlot).toString(u"hh:mm"_s)).arg(iBlock).arg(iRegion);
                    if (Owner->Failing.count(iBlock))
                        throw Exception(u"Import server unreachable"_s);
                    Ref<IPlaylist> playlist = FactoryOf(Instance)->CreatePlaylist();
                    for (const QString& title : Owner->Songs[iBlock]) {
                        Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(
                            FactoryOf(Instance)->CreateObjectByClassID(IID_IPlaylistItem, u"File"_s));
                        item->SetTitle(title);
                        playlist->Add(item.get());
                    }
                    return playlist;
                }
            };
            auto import = std::make_unique<TImport>();
            import->Owner = this;
            import->Instance = iInstance;
            return std::unique_ptr<IMusicBlockImport>(std::move(import));
        };
    }
};

// External blocks take the imported songs in order and end (or, for a strict caller, fail) when
// they are used up; a failed import fails an external block. A hybrid block falls back to its
// entries when its import fails, not when the import has no songs left (a one-song item's
// failure to get one is such a failure). Each block's playlist is asked for once per hour, the
// import made once per run with the template's settings.
TEST_F(SchedulerBlocksTest, ExternalAndHybridBlocksThroughTheImport)
{
    const QString pool = fAccess->CreateFolder(u"Pool"_s, {});
    const std::vector<TEntrySpec> two = {{.Item = AddItem(pool, u"E0"_s)}, {.Item = AddItem(pool, u"E1"_s)}};
    const QString music = StoreMusicTemplate(u"Imports"_s,
                                             {
                                                 {8, msExternal, mbmExact, two},
                                                 {9, msHybrid, mbmExact, two},
                                                 {10, msHybrid, mbmExact, two},
                                                 {11, msExternal, mbmExact, two},
                                             },
                                             u"/imports"_s);
    TImportDouble import;
    import.Songs[8] = {u"X1"_s, u"X2"_s};
    import.Songs[9] = {};
    import.Failing = {10, 11};
    const QString noneLeft = u"error: Music template \"Imports\", block %1, has no items left."_s;
    const QString fallback = u"Fallback to internal scheduling"_s;
    const struct {
        const char* Name;
        int Block;
        TMusicBlockCaller Caller;
        QStringList Expected;
        int Fallbacks;  // times the log says so
    } cases[] = {
        {"external, music block", 8, TMusicBlockCaller::Block(), {u"X1"_s, u"X2"_s, u"end"_s}, 0},
        {"external, fill", 8, TMusicBlockCaller::Fill(3600), {u"X1"_s, u"X2"_s, u"end"_s}, 0},
        {"external, one song", 8, TMusicBlockCaller::OneSong(), {u"X1"_s, u"X2"_s, noneLeft.arg(8)}, 0},
        {"hybrid with an exhausted import, music block", 9, TMusicBlockCaller::Block(), {u"end"_s}, 0},
        {"hybrid with an exhausted import, fill", 9, TMusicBlockCaller::Fill(3600), {u"end"_s}, 0},
        {"hybrid with an exhausted import, one song", 9, TMusicBlockCaller::OneSong(),
         {u"0"_s, u"1"_s, noneLeft.arg(9)}, 3},
        {"hybrid with a failing import", 10, TMusicBlockCaller::Block(), {u"0"_s, u"1"_s, u"end"_s}, 3},
        {"external with a failing import", 11, TMusicBlockCaller::Block(), {u"error: Import server unreachable"_s}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SetMusicBlockImportFactory(import.Factory(Instance()));
        import.Made.clear();
        import.Asked.clear();
        TRun run(Instance(), fAccess.get());
        run.Blocks->StartHour(kSlot, music);
        EXPECT_EQ(Walk(*run.Blocks, c.Block, c.Caller), c.Expected);
        EXPECT_EQ(run.Lines.count(fallback), c.Fallbacks);
        if (c.Fallbacks > 0)
            EXPECT_EQ(run.Lines.count(c.Block == 10 ? u"Import server unreachable"_s : noneLeft.arg(c.Block).mid(7)),
                      c.Fallbacks);
        EXPECT_EQ(import.Made, QStringList {u"/imports"_s});
        // A failed import is asked again at the next pick; a playlist, once per hour.
        const QString asked = u"14:00 %1 0"_s.arg(c.Block);
        EXPECT_EQ(import.Asked.count(asked), import.Failing.count(c.Block) ? c.Expected.size() : 1);
    }

    // Two hours of one run: one import, each hour's playlist asked for anew.
    SetMusicBlockImportFactory(import.Factory(Instance()));
    import.Made.clear();
    import.Asked.clear();
    TRun run(Instance(), fAccess.get());
    run.Blocks->StartHour(kSlot, music);
    EXPECT_EQ(Walk(*run.Blocks, 8, TMusicBlockCaller::Block()), (QStringList {u"X1"_s, u"X2"_s, u"end"_s}));
    run.Blocks->StartHour(kNextSlot, music);
    EXPECT_EQ(Walk(*run.Blocks, 8, TMusicBlockCaller::Block(), 1), QStringList {u"X1"_s});
    EXPECT_EQ(import.Made, QStringList {u"/imports"_s});
    EXPECT_EQ(import.Asked, (QStringList {u"14:00 8 0"_s, u"15:00 8 0"_s}));

    // Without an installed import an external block fails and says why; a hybrid one schedules
    // from its entries.
    SetMusicBlockImportFactory({});
    TRun bare(Instance(), fAccess.get());
    bare.Blocks->StartHour(kSlot, music);
    EXPECT_EQ(Walk(*bare.Blocks, 8, TMusicBlockCaller::Block()),
              QStringList {u"error: No playlist import is installed for external music blocks"_s});
    EXPECT_EQ(Walk(*bare.Blocks, 9, TMusicBlockCaller::Block()), (QStringList {u"0"_s, u"1"_s, u"end"_s}));
    EXPECT_EQ(bare.Lines.count(fallback), 3);
}

// A song of the list, its title standing for it: artist, attribute and timing as the case needs.
struct TSongSpec {
    QString Title;
    TPlaylistItemType Type = pitMusic;
    QString Artist = u"Band"_s;
    QString Tempo;  // the attribute "Tempo"
    TTiming Timing = timNormal;
};
TSongSpec Song(const QString& iTitle) { return {iTitle}; }
TSongSpec SongBy(const QString& iTitle, const QString& iArtist) { return {iTitle, pitMusic, iArtist}; }
TSongSpec SongWith(const QString& iTitle, const QString& iTempo) { return {iTitle, pitMusic, u"Band"_s, iTempo}; }
TSongSpec SongAt(const QString& iTitle, TTiming iTiming) { return {iTitle, pitMusic, u"Band"_s, {}, iTiming}; }
TSongSpec Other(const QString& iTitle) { return {iTitle, pitNews}; }
TSongSpec Failed(const QString& iTitle) { return {iTitle, pitError}; }

struct TRuleSpec {
    int MusicItemCount = 1;
    QString Folder;
    int MinAheadCount = 0;
    QString Item1Name, Item1Value, Item2Name, Item2Value;
    bool MatchArtist = false;
};

// Transition items go between songs by the first rule that fits: after its count of songs in a
// row, with enough songs ahead, when the songs' attributes say so; from the rule's folder (with
// the artist of the song after it when the rule asks), with the folder's opener and closer, in
// the timing its neighbours ask for; each recorded as used in the hour. The case in the first
// row: rules for 2 and for 1 song, three songs.
TEST_F(SchedulerBlocksTest, TransitionsBetweenSongsByRule)
{
    const QString folderA = fAccess->CreateFolder(u"Jingles A"_s, {});
    const QString folderB = fAccess->CreateFolder(u"Jingles B"_s, {});
    const QString ids = fAccess->CreateFolder(u"Artist IDs"_s, {});
    const QString empty = fAccess->CreateFolder(u"Empty"_s, {});
    const QString framed = fAccess->CreateFolder(u"Framed"_s, {});
    const QString frames = fAccess->CreateFolder(u"Frames"_s, {});
    AddItem(folderA, u"A"_s, u"Voice A"_s, 5);
    AddItem(folderB, u"B"_s, u"Voice B"_s, 5);
    AddItem(ids, u"ID-X"_s, u"X"_s, 5);
    AddItem(ids, u"ID-Y"_s, u"Y"_s, 5);
    AddItem(framed, u"F"_s, u"Voice F"_s, 5);
    const QString opener = AddItem(frames, u"Op"_s, u"Voice O"_s, 2);
    const QString closer = AddItem(frames, u"Cl"_s, u"Voice C"_s, 2);
    MakeSmart(ids);
    MakeSmart(empty);
    SetFolderConfig(framed, {u"Opener="_s + opener, u"Closer="_s + closer});

    const struct {
        const char* Name;
        std::vector<TRuleSpec> Rules;
        std::vector<TSongSpec> Songs;
        QString Expected;  // titles, "/" and the timing where it is not normal
    } cases[] = {
        {"the first rule that fits, the run counted from 1 again",
         {{.MusicItemCount = 2, .Folder = folderA}, {.MusicItemCount = 1, .Folder = folderB}},
         {Song(u"S1"_s), Song(u"S2"_s), Song(u"S3"_s)},
         u"S1 B S2 B S3"_s},
        {"a rule waits for its count of songs",
         {{.MusicItemCount = 2, .Folder = folderA}},
         {Song(u"S1"_s), Song(u"S2"_s), Song(u"S3"_s), Song(u"S4"_s), Song(u"S5"_s)},
         u"S1 S2 A S3 S4 A S5"_s},
        {"an error item keeps the run, any other item ends it",
         {{.MusicItemCount = 2, .Folder = folderA}},
         {Song(u"S1"_s), Failed(u"Err"_s), Song(u"S2"_s), Song(u"S3"_s), Other(u"News"_s), Song(u"S4"_s), Song(u"S5"_s),
          Song(u"S6"_s)},
         u"S1 Err S2 A S3 News S4 S5 A S6"_s},
        {"songs ahead",
         {{.Folder = folderA, .MinAheadCount = 2}},
         {Song(u"S1"_s), Song(u"S2"_s), Song(u"S3"_s)},
         u"S1 A S2 S3"_s},
        {"attribute conditions on the songs before and after",
         {{.Folder = folderA, .Item1Name = u"Tempo"_s, .Item1Value = u"fast"_s, .Item2Name = u"Tempo"_s}},
         {SongWith(u"S1"_s, u"fast"_s), SongWith(u"S2"_s, u"slow"_s), SongWith(u"S3"_s, u"fast"_s), Song(u"S4"_s),
          SongWith(u"S5"_s, u"fast"_s)},
         u"S1 A S2 S3 S4 S5"_s},
        {"a rule whose pick fails gives way to the next",
         {{.Folder = empty}, {.Folder = folderB}},
         {Song(u"S1"_s), Song(u"S2"_s)},
         u"S1 B S2"_s},
        {"the artist of the song after it",
         {{.Folder = ids, .MatchArtist = true}},
         {SongBy(u"S1"_s, u"Y"_s), SongBy(u"S2"_s, u"X"_s), SongBy(u"S3"_s, u"Y"_s)},
         u"S1 ID-X S2 ID-Y S3"_s},
        {"the folder's opener and closer",
         {{.Folder = framed}},
         {Song(u"S1"_s), Song(u"S2"_s)},
         u"S1 Op F Cl S2"_s},
        {"timing from the neighbours",
         {{.Folder = folderA}},
         {Song(u"S1"_s), SongAt(u"S2"_s, timHard), SongAt(u"S3"_s, timFixed), SongAt(u"S4"_s, timExcluded),
          Song(u"S5"_s), SongAt(u"S6"_s, timSoft), SongAt(u"S7"_s, timBacktimed)},
         u"S1 A/Backtimed S2/Hard A/Fixed S3/Fixed A/Excluded S4/Excluded A/Excluded S5 A/Backtimed S6/Soft A/Backtimed S7/Backtimed"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRun run(Instance(), fAccess.get());
        run.Blocks->StartHour(kSlot, {});
        Ref<IDBMusicTemplate> holder = NewMusicTemplate(u"Rules"_s);
        Ref<IDBTransitionRuleList> rules = holder->GetTransitionRules();
        for (const TRuleSpec& spec : c.Rules) {
            Ref<IDBTransitionRule> rule = QueryRef<IDBTransitionRule>(Factory()->CreateObject(IID_IDBTransitionRule, 0));
            rule->SetMusicItemCount(spec.MusicItemCount);
            rule->SetMinAheadCount(spec.MinAheadCount);
            rule->SetFolder(spec.Folder);
            rule->SetItem1AttributeName(spec.Item1Name);
            rule->SetItem1AttributeValue(spec.Item1Value);
            rule->SetItem2AttributeName(spec.Item2Name);
            rule->SetItem2AttributeValue(spec.Item2Value);
            rule->SetMatchArtist(spec.MatchArtist);
            rules->Add(rule.get());
        }
        Ref<IPlaylist> playlist = Factory()->CreatePlaylist();
        std::set<QString> given;
        for (const TSongSpec& spec : c.Songs) {
            Ref<IPlaylistItem> item = NewItem(spec.Title, spec.Artist, spec.Type);
            if (!spec.Tempo.isEmpty())
                item->GetAttributes()->SetValue(u"Tempo"_s, spec.Tempo);
            item->SetTiming(spec.Timing);
            playlist->Add(item.get());
            given.insert(spec.Title);
        }

        run.Blocks->AddTransitions(playlist.get(), rules.get(), nullptr);

        QStringList shown;
        for (int i = 0; i < playlist->GetCount(); ++i) {
            Ref<IPlaylistItem> item = playlist->GetItem(i);
            const TTiming timing = item->GetTiming();
            shown << item->GetTitle() + (timing == timNormal ? QString() : u"/"_s + TEnum<TTiming>::ToKey(timing));
            // Placed transition items count as used in the hour.
            if (!given.count(item->GetTitle()))
                EXPECT_EQ(run.History->ArtistLastUse(item->GetArtist().toUpper()), kSlot) << item->GetTitle().toStdString();
        }
        EXPECT_EQ(shown.join(u' '), c.Expected);
    }
}

}  // namespace scheduler_blocks_test
