// The playlist import manager on the program's start-up instance: file names from the settings'
// template for day, hour and block files, one importer per file name so a day file is read and
// cut once, and an external importer made once per class ID with the settings' configuration.
#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "classes/configobj/config_object.h"
#include "classes/enums/enum_conv.h"
#include "classes/texts/time_text.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlist/search/playlist_import_settings.h"
#include "playlistio/formats/playlist_formats.h"
#include "playlistio/storage/playlist_files.h"
#include "scheduler/blocks/block_import.h"
#include "tools/importmanager/ext_playlist_importer.h"
#include "tools/importmanager/playlist_import_manager.h"

#include "../app/startup_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <atomic>

using namespace SendalonTypes;
using namespace Qt::StringLiterals;

namespace {

std::atomic<int> gImportReads{0};

// The own-format importer, counting the files it reads.
class TCountingQVPImporter : public TQVPPlaylistImporter {
    SENDALON_CLASS(TCountingQVPImporter, TQVPPlaylistImporter)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("CountingQVP").Description("Counting playlist"); }
    using TQVPPlaylistImporter::TQVPPlaylistImporter;

protected:
    ~TCountingQVPImporter() override = default;
    Ref<IPlaylist> DoLoadPlaylist(const QString& iFilename, IProgressIndicator* iProgressIndicator) override
    {
        ++gImportReads;
        return TQVPPlaylistImporter::DoLoadPlaylist(iFilename, iProgressIndicator);
    }
};

std::atomic<int> gExtCreated{0};

// An outside system that answers every block with one item naming what it was asked.
class TTestExtImporter : public TBaseConfigObject, public virtual IExtPlaylistImporter {
    SENDALON_CLASS(TTestExtImporter, TBaseConfigObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TestScheduleLink").Description("Test schedule link"); }
    explicit TTestExtImporter(IInstanceData* iInstance) : TBaseConfigObject(iInstance) { ++gExtCreated; }
    void SetConfig(IConfigValues* iConfig) override { fHost = iConfig->ReadString(u"Host"_s, u"?"_s); }
    void GetPlaylist(int iBlock, int iRegion, Ref<IPlaylist>& oPlaylist, const TFileImportTasks& iImportTasks,
                     IItemLookup*, TDateTime iSlot) override
    {
        IFactory* factory = FactoryOf(Instance());
        oPlaylist = factory->CreatePlaylist();
        Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(factory->CreateObjectByClassID(IID_IPlaylistItem, u"Dummy"_s));
        item->SetTitle(u"%1 block %2 region %3 at %4 tasks %5"_s.arg(fHost)
                           .arg(iBlock)
                           .arg(iRegion)
                           .arg(FormatDateTimeEx(u"yyyy-mm-dd hh"_s, false, iSlot))
                           .arg(iImportTasks == TFileImportTasks{fitDuration} ? u"duration"_s : u"other"_s));
        oPlaylist->Add(item.get());
    }

protected:
    ~TTestExtImporter() override = default;

private:
    QString fHost;
};

class ImportManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gImportReads = 0;
        gExtCreated = 0;
        // The test's own classes join the program's through the factory's normal registration.
        Factory()->RegisterClass(IID_IPlaylistImporter, CreateAdapter(TCountingQVPImporter::ClassInfo()).get(), 0);
        Factory()->RegisterClass(IID_IExtPlaylistImporter, CreateAdapter(TTestExtImporter::ClassInfo()).get(), 0);
        ASSERT_TRUE(QDir().mkpath(Folder()));
    }

    IFactory* Factory() { return fRun.instance()->GetFactory(); }
    QString Folder() { return fRun.Root() + u"import"_s; }
    Ref<IPlaylistItem> Dummy(const QString& iTitle, TTiming iTiming = timNormal)
    {
        Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(Factory()->CreateObjectByClassID(IID_IPlaylistItem, u"Dummy"_s));
        item->SetTitle(iTitle);
        item->SetDuration(60);
        item->SetTiming(iTiming);
        return item;
    }
    // An own-format playlist file in the import folder with dummies of these titles; a title
    // starting with "!" is a hard fixed time.
    void WriteList(const QString& iName, const QStringList& iTitles)
    {
        Ref<IPlaylist> playlist = Factory()->CreatePlaylist();
        for (const QString& title : iTitles)
            playlist->Add(title.startsWith(u'!') ? Dummy(title.mid(1), timHard).get() : Dummy(title).get());
        SavePlaylistToFileWithFilter(playlist.get(), Folder() + u'/' + iName, u"QVP"_s);
    }
    Ref<IPlaylistImportSettings> Settings(TPlaylistImportStyle iStyle, const QString& iTemplate)
    {
        Ref<IPlaylistImportSettings> settings = NewPlaylistImportSettings(fRun.instance());
        settings->SetImportStyle(iStyle);
        settings->SetFileFormat(u"CountingQVP"_s);
        settings->SetSourceFolder(Folder());
        settings->SetFilenameFormat(iTemplate);
        return settings;
    }
    static QString Titles(IPlaylist* iPlaylist)
    {
        QStringList titles;
        for (int i = 0; i < iPlaylist->GetCount(); ++i)
            titles << iPlaylist->GetItem(i)->GetTitle();
        return titles.join(u' ');
    }
    static QString Get(TPlaylistImportManager& iManager, int iBlock, int iRegion, TDateTime iSlot)
    {
        Ref<IPlaylist> playlist;
        iManager.GetPlaylist(iBlock, iRegion, playlist, iSlot);
        return playlist ? Titles(playlist.get()) : u"<none>"_s;
    }

    startuptest::TStartupInstance fRun{startuptest::OfflineStartup()};
};

const TDateTime kDay1 = EncodeDateTime(2026, 12, 16, 0, 0, 0);
const TDateTime kDay2 = EncodeDateTime(2026, 12, 17, 0, 0, 0);
TDateTime At(TDateTime iDay, int iHour) { return iDay + iHour / 24.0; }

TEST_F(ImportManagerTest, FileNamesFromTheTemplate)
{
    TPlaylistImportManager manager(fRun.instance(), Settings(isBlock, u"x"_s).get(), nullptr);
    struct TCase {
        const char* Name;
        QString Template;
        int Block;
        int Region;
        TDateTime Slot;
        QString Expected;
    };
    const std::vector<TCase> cases{
        {"three-digit block", u"%3B.txt"_s, 7, 0, At(kDay1, 9), u"007.txt"_s},
        {"two-digit block and plain block", u"b%2B-%B.txt"_s, 3, 0, At(kDay1, 9), u"b03-3.txt"_s},
        {"regions padded", u"r%2N_%3N.txt"_s, 1, 5, At(kDay1, 9), u"r05_005.txt"_s},
        {"date and hour of the slot", u"%Y%M%D-%h.txt"_s, 1, 0, At(kDay2, 14), u"20261217-14.txt"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPlaylistImportManager one(fRun.instance(), Settings(isBlock, c.Template).get(), nullptr);
        EXPECT_EQ(one.FilenameFor(c.Block, c.Region, c.Slot), Folder() + u'/' + c.Expected);
    }
    // "%N" without a digit is not padded here: the variable language gives the bare region.
    TPlaylistImportManager plain(fRun.instance(), Settings(isBlock, u"%N-%2N.txt"_s).get(), nullptr);
    EXPECT_EQ(plain.FilenameFor(1, 7, At(kDay1, 9)), Folder() + u"/7-07.txt"_s);
    EXPECT_THROW(manager.FilenameFor(1, 256, At(kDay1, 9)), std::exception);
}

// One file per block: block 7 reads 007.qvp whole.
TEST_F(ImportManagerTest, BlockFilesAreReadWhole)
{
    WriteList(u"007.qvp"_s, {u"b7-one"_s, u"b7-two"_s});
    WriteList(u"008.qvp"_s, {u"b8"_s});
    TPlaylistImportManager manager(fRun.instance(), Settings(isBlock, u"%3B.qvp"_s).get(), nullptr);
    EXPECT_EQ(Get(manager, 7, 0, At(kDay1, 9)), u"b7-one b7-two"_s);
    EXPECT_EQ(Get(manager, 8, 0, At(kDay1, 9)), u"b8"_s);
    EXPECT_EQ(gImportReads, 2);
    // A missing file reaches the caller.
    EXPECT_THROW(Get(manager, 9, 0, At(kDay1, 9)), std::exception);
}

// One file per hour, cut into blocks at a marker title: every block of the hour from one read.
TEST_F(ImportManagerTest, HourFilesAreCutIntoBlocks)
{
    WriteList(u"20261216-09.qvp"_s, {u"a1"_s, u"a2"_s, u"BLOCK"_s, u"b1"_s});
    WriteList(u"20261216-10.qvp"_s, {u"c1"_s, u"BLOCK"_s, u"d1"_s, u"BLOCK"_s, u"e1"_s});
    Ref<IPlaylistImportSettings> settings = Settings(isHour, u"%Y%M%D-%h.qvp"_s);
    settings->SetBlockSplitMode(smExactTitleRemove);
    settings->SetBlockSplitParameter(u"BLOCK"_s);
    TPlaylistImportManager manager(fRun.instance(), settings.get(), nullptr);
    EXPECT_EQ(Get(manager, 1, 0, At(kDay1, 9)), u"a1 a2"_s);
    EXPECT_EQ(Get(manager, 2, 0, At(kDay1, 9)), u"b1"_s);
    EXPECT_EQ(Get(manager, 3, 0, At(kDay1, 10)), u"e1"_s);
    EXPECT_EQ(Get(manager, 1, 0, At(kDay1, 10)), u"c1"_s);
    EXPECT_EQ(Get(manager, 2, 0, At(kDay1, 10)), u"d1"_s);
    EXPECT_EQ(Get(manager, 4, 0, At(kDay1, 10)), u""_s);
    EXPECT_EQ(gImportReads, 2);
}

// One file per day: hours at the hard fixed times, blocks at a marker. Requests alternate
// between two days; each day file is still read once, because each has its own importer.
TEST_F(ImportManagerTest, DayFilesAreReadAndCutOncePerFile)
{
    for (const auto& [name, tag] : {std::pair{u"d20261216.qvp"_s, u"x"_s}, std::pair{u"d20261217.qvp"_s, u"y"_s}})
        WriteList(name, {u"!%1-h0b1"_s.arg(tag), u"BLOCK"_s, u"%1-h0b2"_s.arg(tag), u"!%1-h1b1"_s.arg(tag),
                         u"BLOCK"_s, u"%1-h1b2"_s.arg(tag)});
    Ref<IPlaylistImportSettings> settings = Settings(isDay, u"d%Y%M%D.qvp"_s);
    settings->SetHourSplitMode(smFixedTime);
    settings->SetBlockSplitMode(smExactTitleRemove);
    settings->SetBlockSplitParameter(u"BLOCK"_s);
    TPlaylistImportManager manager(fRun.instance(), settings.get(), nullptr);
    // Later changes to the caller's settings do not reach the manager.
    settings->SetFilenameFormat(u"elsewhere.qvp"_s);
    settings->SetFileFormat(u"NoSuchFormat"_s);

    struct TStep {
        TDateTime Slot;
        int Block;
        QString Expected;
    };
    const std::vector<TStep> steps{
        {At(kDay1, 0), 1, u"x-h0b1"_s}, {At(kDay2, 0), 1, u"y-h0b1"_s}, {At(kDay1, 0), 2, u"x-h0b2"_s},
        {At(kDay2, 0), 2, u"y-h0b2"_s}, {At(kDay1, 1), 1, u"x-h1b1"_s}, {At(kDay2, 1), 2, u"y-h1b2"_s},
        {At(kDay1, 1), 2, u"x-h1b2"_s}, {At(kDay1, 5), 1, u""_s},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(FormatDateTimeEx(u"yyyy-mm-dd hh"_s, false, step.Slot).toStdString());
        EXPECT_EQ(Get(manager, step.Block, 0, step.Slot), step.Expected);
    }
    EXPECT_EQ(gImportReads, 2);
}

// A template without block or date variables: one file, and style "Day" still picks the hour and
// block of each request from it.
TEST_F(ImportManagerTest, OneFileServesEveryRequest)
{
    WriteList(u"week.qvp"_s, {u"!h0"_s, u"BLOCK"_s, u"h0b2"_s, u"!h1"_s});
    Ref<IPlaylistImportSettings> settings = Settings(isDay, u"week.qvp"_s);
    settings->SetHourSplitMode(smFixedTime);
    settings->SetBlockSplitMode(smExactTitleRemove);
    settings->SetBlockSplitParameter(u"BLOCK"_s);
    TPlaylistImportManager manager(fRun.instance(), settings.get(), nullptr);
    EXPECT_EQ(Get(manager, 2, 0, At(kDay1, 0)), u"h0b2"_s);
    EXPECT_EQ(Get(manager, 1, 0, At(kDay2, 1)), u"h1"_s);
    EXPECT_EQ(Get(manager, 1, 0, At(kDay1, 0)), u"h0"_s);
    EXPECT_EQ(gImportReads, 1);
}

TEST_F(ImportManagerTest, FailuresReachTheCaller)
{
    WriteList(u"list.qvp"_s, {u"a"_s});
    struct TCase {
        const char* Name;
        QString Format;
        TPlaylistSplitMode BlockSplit;
        QString Message;
    };
    const std::vector<TCase> cases{
        {"unknown format", u"NoSuchFormat"_s, smNone, u"Unknown class: NoSuchFormat"_s},
        {"automatic split of a format without its own blocks", u"CountingQVP"_s, smAutomatic,
         u"Automatic splitting of blocks is not supported for this file type."_s},
        {"title split without a title", u"CountingQVP"_s, smTitle, u"Title was not specified."_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IPlaylistImportSettings> settings = Settings(isHour, u"list.qvp"_s);
        settings->SetFileFormat(c.Format);
        settings->SetBlockSplitMode(c.BlockSplit);
        TPlaylistImportManager manager(fRun.instance(), settings.get(), nullptr);
        Ref<IPlaylist> playlist;
        try {
            manager.GetPlaylist(1, 0, playlist, At(kDay1, 9));
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(c.Message)) << e.what();
        }
        EXPECT_FALSE(playlist);
    }
}

// An external source: its importer is made once for the manager, configured once, and asked for
// every block with the block, the region, the slot and the settings' import tasks.
TEST_F(ImportManagerTest, ExternalImporterIsMadeOncePerClass)
{
    Ref<IConfigValues> config(new TConfigStringList());
    config->WriteString(u"Host"_s, u"sched1"_s);
    Ref<IPlaylistImportSettings> settings = NewPlaylistImportSettings(fRun.instance());
    settings->SetExtSource(u"TestScheduleLink"_s);
    settings->SetExtConfig(config.get());
    settings->SetFileImportTasks({fitDuration});
    TPlaylistImportManager manager(fRun.instance(), settings.get(), nullptr);
    EXPECT_EQ(Get(manager, 1, 0, At(kDay1, 9)), u"sched1 block 1 region 0 at 2026-12-16 09 tasks duration"_s);
    EXPECT_EQ(Get(manager, 3, 7, At(kDay2, 23)), u"sched1 block 3 region 7 at 2026-12-17 23 tasks duration"_s);
    EXPECT_EQ(gExtCreated, 1);
    EXPECT_EQ(gImportReads, 0);

    // A second manager makes its own.
    TPlaylistImportManager other(fRun.instance(), settings.get(), nullptr);
    EXPECT_EQ(Get(other, 2, 0, At(kDay1, 9)), u"sched1 block 2 region 0 at 2026-12-16 09 tasks duration"_s);
    EXPECT_EQ(gExtCreated, 2);

    settings->SetExtSource(u"NoSuchLink"_s);
    TPlaylistImportManager unknown(fRun.instance(), settings.get(), nullptr);
    Ref<IPlaylist> playlist;
    EXPECT_THROW(unknown.GetPlaylist(1, 0, playlist, At(kDay1, 9)), std::exception);
}

// A foreign day log whose format finds hours and blocks itself (the minute of a time is its
// block): with "Automatic" splits each request is the importer's own filter, and the settings'
// audio folder, extension and item type reach the importer.
TEST_F(ImportManagerTest, AutomaticSplitsThroughAForeignFormat)
{
    QFile log(Folder() + u"/20261216.csv"_s);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("09:05:00,early,Early\n10:05:00,first,First\n10:05:30,sub/second.mp3,Second\n10:20:00,late,Late\n");
    log.close();
    Ref<IPlaylistImportSettings> settings = Settings(isDay, u"%Y%M%D.csv"_s);
    settings->SetFileFormat(u"SimpleCSVFilename"_s);
    settings->SetHourSplitMode(smAutomatic);
    settings->SetBlockSplitMode(smAutomatic);
    settings->SetAudioFileFolder(u"/srv/audio"_s);
    settings->SetAudioFileExtension(u"wav"_s);
    settings->SetDefaultItemType(pitJingle);
    settings->SetFileImportTasks({});
    TPlaylistImportManager manager(fRun.instance(), settings.get(), nullptr);

    const auto files = [&](int iBlock, int iHour) {
        Ref<IPlaylist> playlist;
        manager.GetPlaylist(iBlock, 0, playlist, At(kDay1, iHour));
        QStringList names;
        for (int i = 0; i < playlist->GetCount(); ++i) {
            IPlaylistItem* item = playlist->GetItem(i).get();
            names << u"%1=%2:%3"_s.arg(item->GetTitle(), item->AsFile() ? item->AsFile()->GetFilename() : u"?"_s)
                         .arg(TEnum<TPlaylistItemType>::ToKey(item->GetItemType()));
        }
        return names.join(u' ');
    };
    EXPECT_EQ(files(5, 10), u"First=/srv/audio/first.wav:Jingle Second=/srv/audio/sub/second.mp3:Jingle"_s);
    EXPECT_EQ(files(20, 10), u"Late=/srv/audio/late.wav:Jingle"_s);
    EXPECT_EQ(files(5, 9), u"Early=/srv/audio/early.wav:Jingle"_s);
    EXPECT_EQ(files(6, 10), u""_s);
}

// The program installs the manager as the import of the music blocks and the advertising: the
// maker the scheduler finds after start-up reads the blocks the settings name.
TEST_F(ImportManagerTest, TheProgramImportsExternalBlocksThroughTheManager)
{
    WriteList(u"003.qvp"_s, {u"ad-one"_s, u"ad-two"_s});
    const TMusicBlockImportFactory maker = MusicBlockImportFactory();
    ASSERT_TRUE(maker);
    std::unique_ptr<IMusicBlockImport> import = maker(fRun.instance(), Settings(isBlock, u"%3B.qvp"_s).get(), nullptr);
    ASSERT_TRUE(import);
    EXPECT_EQ(Titles(import->GetPlaylist(At(kDay1, 9), 3, 0).get()), u"ad-one ad-two"_s);
    EXPECT_EQ(gImportReads, 1);
    EXPECT_THROW(import->GetPlaylist(At(kDay1, 9), 4, 0), std::exception);  // no 004.qvp
}

// The scheduler takes the items it places out of the playlist it gets. The importer keeps the
// parts of an hour or day file it cut for the next request: a second request for the same block
// (the advertising after the music, a run after a run) still gets the whole block, and emptying
// one answer changes no other.
TEST_F(ImportManagerTest, EveryRequestGetsABlockOfItsOwn)
{
    WriteList(u"20261216-09.qvp"_s, {u"a1"_s, u"a2"_s, u"BLOCK"_s, u"b1"_s});
    WriteList(u"d20261216.qvp"_s, {u"!h0"_s, u"x1"_s, u"x2"_s, u"BLOCK"_s, u"y1"_s});
    struct TCase {
        const char* Name;
        TPlaylistImportStyle Style;
        QString Template;
        TDateTime Slot;
        QString Expected;
    };
    const std::vector<TCase> cases{
        {"hour file", isHour, u"%Y%M%D-%h.qvp"_s, At(kDay1, 9), u"a1 a2"_s},
        {"day file", isDay, u"d%Y%M%D.qvp"_s, At(kDay1, 0), u"h0 x1 x2"_s},
        {"block file", isBlock, u"20261216-09.qvp"_s, At(kDay1, 9), u"a1 a2 BLOCK b1"_s},
    };
    const TMusicBlockImportFactory maker = MusicBlockImportFactory();
    ASSERT_TRUE(maker);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IPlaylistImportSettings> settings = Settings(c.Style, c.Template);
        settings->SetHourSplitMode(smFixedTime);
        settings->SetBlockSplitMode(smExactTitleRemove);
        settings->SetBlockSplitParameter(u"BLOCK"_s);
        std::unique_ptr<IMusicBlockImport> import = maker(fRun.instance(), settings.get(), nullptr);
        ASSERT_TRUE(import);
        Ref<IPlaylist> first = import->GetPlaylist(c.Slot, 1, 0);
        ASSERT_TRUE(first);
        EXPECT_EQ(Titles(first.get()), c.Expected);
        // Placed item by item, as the music blocks do.
        while (first->GetCount() > 0)
            first->Delete(0);
        Ref<IPlaylist> second = import->GetPlaylist(c.Slot, 1, 0);
        ASSERT_TRUE(second);
        EXPECT_NE(second.get(), first.get());
        EXPECT_EQ(Titles(second.get()), c.Expected);
        // The answers hold items of their own: a title changed in one is not in the next.
        second->GetItem(0)->SetTitle(u"changed"_s);
        EXPECT_EQ(Titles(import->GetPlaylist(c.Slot, 1, 0).get()), c.Expected);
    }
}

}  // namespace
