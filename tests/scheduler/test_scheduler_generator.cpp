// The scheduler run: hours generated from hour templates over generated libraries, in an instance
// made by the program's start-up, every run seeded. The three passes as a table of small
// templates (fills to the end of the hour or to their own length, replacements, fixed times,
// include recursion, ignored errors, reset timing); a station's hour on PostgreSQL with the item
// kinds together, hour after hour; the scheduler log of a small template against lines written by
// hand; one seed giving one hour on SQLite, PostgreSQL and MariaDB, and through the access
// client's GeneratePlaylist, which runs the generator the program installs.
#include "../app/startup_instance.h"
#include "../db/db_library_support.h"
#include "recording_script_module.h"
#include "scheduler_library_bed.h"

#include "app/factory/factory.h"
#include "app/syslog/system_log.h"
#include "audio/containers/ad_container_playlist_item.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"
#include "dbclient/access/sql_db_access.h"
#include "dbclient/templates/db_music_template.h"
#include "dbclient/templates/db_template.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/kinds/container_like_intf.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "scheduler/advertising/ad_template_item.h"
#include "scheduler/generator/playlist_generator.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <thread>

using namespace Qt::StringLiterals;
using namespace dbtest;
using namespace DBTypes;
using namespace SendalonTypes;

namespace scheduler_generator_test {

using scheduler_test::kHour;
using scheduler_test::kSlot;
using scheduler_test::Minutes;

// The bed's library with the generated songs, jingles and news, the template items and runs.
class TLibrary : public scheduler_test::TLibraryBed {
public:
    using TLibraryBed::TLibraryBed;

    QString AddItem(const QString& iFolder, const QString& iTitle, const QString& iArtist, double iDuration,
                    TPlaylistItemType iType = pitMusic)
    {
        Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(Factory()->CreateObjectByClassID(IID_IPlaylistItem, u"File"_s));
        item->SetTitle(iTitle);
        item->SetArtist(iArtist);
        item->SetDuration(iDuration);
        item->SetItemType(iType);
        SetItemFilename(item.get(), NewFilename(u"item"_s));
        return Access->AddPlaylistItem(item.get(), iFolder);
    }
    // A stored hour of a sub-playlist: the library items by ID.
    void StoreHour(TDateTime iSlot, int iSubPlaylist, const QStringList& iIDs)
    {
        Ref<IPlaylist> hour = Factory()->CreatePlaylist();
        for (const QString& id : iIDs)
            hour->Add(Access->CreatePlaylistItem(id, false).get());
        Access->SavePlaylist(u"1"_s, DateTimeToQDateTime(iSlot), iSubPlaylist, hour.get());
    }

    // The generated library: iSongs songs by iArtists artists in "Songs" (smart selection with
    // the separations, no variance, so each pick is the least penalised), songs lasting from 150
    // to 269 seconds; ten jingles of 10 seconds in "Jingles" (random selection); a news item.
    void Generate(int iSongs, int iArtists)
    {
        Songs = Access->CreateFolder(u"Songs"_s, {});
        Jingles = Access->CreateFolder(u"Jingles"_s, {});
        for (int i = 0; i < iSongs; ++i)
            SongIDs << AddItem(Songs, u"Song %1"_s.arg(i, 3, 10, QLatin1Char('0')), u"Artist %1"_s.arg(i % iArtists, 2, 10, QLatin1Char('0')),
                               150 + (i * 37) % 120);
        for (int i = 0; i < 10; ++i)
            AddItem(Jingles, u"Jingle %1"_s.arg(i), u"Station"_s, 10, pitJingle);
        News = AddItem({}, u"News"_s, u"Newsroom"_s, 120, pitNews);
        SetFolderConfig(Songs, {u"SchedulerSettingsOverride=on"_s, u"SelectionMode=Smart"_s, u"TrackSeparation=6"_s,
                                u"ArtistSeparation=2"_s, u"TitleSeparation=3"_s, u"Variance=0"_s});
        SetFolderConfig(Jingles, {u"SchedulerSettingsOverride=on"_s, u"SelectionMode=Random"_s});
    }

    Ref<IDBTemplateItem> NewItem(const QString& iClassID)
    {
        return QueryRef<IDBTemplateItem>(Factory()->CreateObjectByClassID(IID_IDBTemplateItem, iClassID));
    }
    template <class I>
    Ref<I> NewItemOf(const QString& iClassID)
    {
        return QueryRef<I>(NewItem(iClassID));
    }
    Ref<IDBTemplateItem> Specific(const QString& iID)
    {
        auto item = NewItemOf<ISpecificDBTemplateItem>(u"Specific"_s);
        item->SetItem(iID);
        return Ref<IDBTemplateItem>(item.get());
    }
    Ref<IDBTemplateItem> Random(const QString& iFolder)
    {
        auto item = NewItemOf<IBaseRandomDBTemplateItem>(u"Random"_s);
        item->SetFolder(iFolder);
        return Ref<IDBTemplateItem>(item.get());
    }
    Ref<IDBTemplateItem> RandomFill(const QString& iFolder, bool iInfinite, double iDuration = 0, double iExtra = 0)
    {
        auto item = NewItemOf<IBaseRandomDBTemplateItem>(u"RandomFill"_s);
        item->SetFolder(iFolder);
        item->SetInfinite(iInfinite);
        item->SetDuration(iDuration);
        item->SetExtraDuration(iExtra);
        return Ref<IDBTemplateItem>(item.get());
    }
    Ref<IDBTemplateItem> Dummy(const QString& iTitle, double iDuration = 0)
    {
        auto item = NewItemOf<IBaseDummyDBTemplateItem>(u"Dummy"_s);
        item->SetItemTitle(iTitle);
        item->SetDuration(iDuration);
        return Ref<IDBTemplateItem>(item.get());
    }
    Ref<IDBTemplateItem> Include(const QString& iTemplateID)
    {
        auto item = NewItemOf<IIncludeDBTemplateItem>(u"Include"_s);
        item->SetTemplateID(iTemplateID);
        return Ref<IDBTemplateItem>(item.get());
    }
    Ref<IDBTemplateItem> FromSubPlaylist(const QString& iClassID, int iSubPlaylist, bool iReset = false)
    {
        auto item = NewItemOf<ISubPlaylistDBTemplateItem>(iClassID);
        item->SetSubPlaylist(iSubPlaylist);
        item->SetReset(iReset);
        return Ref<IDBTemplateItem>(item.get());
    }
    Ref<IDBTemplateItem> MusicBlock(int iBlock)
    {
        auto item = NewItemOf<IMusicDBTemplateItem>(u"MusicBlock"_s);
        item->SetBlock(iBlock);
        return Ref<IDBTemplateItem>(item.get());
    }
    static Ref<IDBTemplateItem> Timed(Ref<IDBTemplateItem> iItem, TTiming iTiming, TDateTime iFixTime)
    {
        iItem->SetTiming(iTiming);
        iItem->SetFixTime(iFixTime);
        return iItem;
    }
    static Ref<IDBTemplateItem> WithOptions(Ref<IDBTemplateItem> iItem, TDBTemplateItemOptions iOptions)
    {
        iItem->SetOptions(iOptions);
        return iItem;
    }
    static Ref<IDBTemplateItem> Replacing(Ref<IDBTemplateItem> iItem, const QString& iTitle)
    {
        iItem->SetReplaceTitle(iTitle);
        return iItem;
    }

    // Stored as a client stores it; its ID. An empty template first, when items must name it.
    QString StoreTemplate(const QString& iName, const std::vector<Ref<IDBTemplateItem>>& iItems,
                          TDBTemplateOptions iOptions = {}, const QString& iID = {})
    {
        Ref<IDBTemplate> hourTemplate = QueryRef<IDBTemplate>(Factory()->CreateObject(IID_IDBTemplate, 0));
        hourTemplate->SetName(iName);
        hourTemplate->SetOptions(iOptions);
        for (const Ref<IDBTemplateItem>& item : iItems)
            hourTemplate->Add(item.get());
        if (!iID.isEmpty()) {
            Access->ProcessRequest(u"PUT"_s, u"/templates/hour/items/%1"_s.arg(iID), nullptr, hourTemplate->Save(0).get());
            return iID;
        }
        return Access->ProcessRequest(u"POST"_s, u"/templates/hour/items"_s, nullptr, hourTemplate->Save(0).get())
            ->AsObject()
            ->FindString(u"ID"_s, {});
    }
    // A music template whose block 1 takes three songs of a folder in block order.
    QString StoreMusicTemplate(const QString& iFolder)
    {
        Ref<IDBMusicTemplate> music = QueryRef<IDBMusicTemplate>(Factory()->CreateObject(IID_IDBMusicTemplate, 0));
        music->SetName(u"Music"_s);
        Ref<IDBMusicBlockConfig> block = music->GetBlockConfig(1);
        block->SetSource(msInternal);
        block->SetMode(mbmExact);
        for (int i = 0; i < 3; ++i) {
            auto entry = QueryRef<IDBMusicBlockConfigItem>(Factory()->CreateObject(IID_IDBMusicBlockConfigItem, 0));
            entry->SetFolder(iFolder);
            block->Add(entry.get());
        }
        return Access->ProcessRequest(u"POST"_s, u"/templates/music/items"_s, nullptr, music->Save(0).get())
            ->AsObject()
            ->FindString(u"ID"_s, {});
    }

    std::unique_ptr<TDBPlaylistGenerator> NewRun(std::uint64_t iSeed, TDateTime iReferenceSlot = kSlot,
                                                 const QString& iLogFile = {})
    {
        return std::make_unique<TDBPlaylistGenerator>(Instance(), Access.get(), u"1"_s, iReferenceSlot,
                                                      TDBSeasonConfigArray {}, iLogFile, iSeed);
    }

    QString Songs, Jingles, News;
    QStringList SongIDs;
};

// An item as "title" (an error item: "error: " and its message).
QString Shown(IPlaylistItem* iItem)
{
    if (iItem->GetItemType() == pitError || iItem->GetObjectClassID() == u"Error"_s)
        return u"error: "_s + iItem->GetTitle();
    return iItem->GetTitle();
}
QStringList Titles(IPlaylist* iPlaylist)
{
    QStringList titles;
    for (int i = 0; i < iPlaylist->GetCount(); ++i)
        titles << Shown(iPlaylist->GetItem(i).get());
    return titles;
}
// "title|artist|seconds" per item: what two hours must share to be the same hour.
QStringList Described(IPlaylist* iPlaylist)
{
    QStringList lines;
    for (int i = 0; i < iPlaylist->GetCount(); ++i) {
        Ref<IPlaylistItem> item = iPlaylist->GetItem(i);
        lines << u"%1|%2|%3"_s.arg(Shown(item.get()), item->GetArtist()).arg(item->GetDuration());
    }
    return lines;
}
double EffectiveSeconds(IPlaylist* iPlaylist, int iFrom, int iTo)
{
    double total = 0;
    for (int i = iFrom; i < iTo; ++i)
        total += iPlaylist->GetItem(i)->GetEffectivePlaybackDuration();
    return total;
}

class GeneratorTest : public testing::Test {
protected:
    GeneratorTest() : GeneratorTest(startuptest::OfflineStartup()) {}
    explicit GeneratorTest(const startuptest::TStartupOptions& iOptions) : fRun(iOptions) {}

    IInstanceData* Instance() const { return fRun.instance(); }

    // A library on the system, or a skip or failure of the test when its server is missing.
    void Open(TSQLSystem iSystem, std::unique_ptr<TLibrary>& oLibrary)
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, iSystem);
        oLibrary = std::make_unique<TLibrary>(Instance(), std::move(database));
    }

    startuptest::TStartupInstance fRun;
    // The station's clock stands still ten minutes before the slot.
    TStationClockOverride fClock {[] { return kSlot - Minutes(10); }};
};

// The passes of one hour as a table of small templates on SQLite: what each hour holds, and
// the check that goes with it.
TEST_F(GeneratorTest, PassesOfAnHour)
{
    std::unique_ptr<TLibrary> library;
    Open(TSQLSystem::SQLite, library);
    if (!library)
        return;
    TLibrary& l = *library;
    l.Generate(40, 20);
    const QString a = l.AddItem({}, u"A"_s, u"Band A"_s, 180);
    const QString b = l.AddItem({}, u"B"_s, u"Band B"_s, 200);
    // A template that includes itself through another.
    const QString loopA = l.StoreTemplate(u"Loop A"_s, {});
    const QString loopB = l.StoreTemplate(u"Loop B"_s, {l.Include(loopA)});
    l.StoreTemplate(u"Loop A"_s, {l.Dummy(u"in A"_s), l.Include(loopB)}, {}, loopA);
    // One that includes itself and ignores the failure.
    const QString loopC = l.StoreTemplate(u"Loop C"_s, {});
    l.StoreTemplate(u"Loop C"_s,
                    {l.Dummy(u"in C"_s), l.WithOptions(l.Include(loopC), TDBTemplateItemOptions {tioIgnoreErrors})}, {},
                    loopC);

    using TCheck = std::function<void(IPlaylist*)>;
    const auto songsFrom = [](int iFrom, double iTarget) -> TCheck {
        return [=](IPlaylist* iHour) {
            // The fill ends with the first song that reaches its target.
            const double filled = EffectiveSeconds(iHour, iFrom, iHour->GetCount());
            EXPECT_GE(filled, iTarget);
            EXPECT_LT(filled - iHour->GetItem(iHour->GetCount() - 1)->GetEffectivePlaybackDuration(), iTarget);
            for (int i = iFrom; i < iHour->GetCount(); ++i)
                EXPECT_TRUE(iHour->GetItem(i)->GetTitle().startsWith(u"Song"_s)) << i;
        };
    };
    const struct {
        const char* Name;
        std::vector<Ref<IDBTemplateItem>> Items;
        QStringList Head;  // the hour's first titles
        TCheck Check;
    } cases[] = {
        // The last fill fills to the top of the next hour, without the markers that measured it.
        {"fill to the end of the hour", {l.Specific(a), l.RandomFill(l.Songs, true)}, {u"A"_s}, songsFrom(1, 3600 - 180)},
        // ... plus its extra time.
        {"fill past the end of the hour", {l.Specific(a), l.RandomFill(l.Songs, true, 0, 120)}, {u"A"_s},
         songsFrom(1, 3600 - 180 + 120)},
        // A fill of its own length, wherever it stands; the items after it follow it.
        {"fill of its own length",
         {l.Specific(a), l.RandomFill(l.Jingles, false, 95), l.Specific(b)},
         {u"A"_s},
         [](IPlaylist* iHour) {
             ASSERT_GE(iHour->GetCount(), 3);
             EXPECT_EQ(iHour->GetItem(iHour->GetCount() - 1)->GetTitle(), u"B"_s);
             EXPECT_EQ(EffectiveSeconds(iHour, 1, iHour->GetCount() - 1), 100);  // ten jingles of ten seconds
         }},
        // A fill before a fixed time fills the gap up to it.
        {"fill up to a fixed time",
         {l.Specific(a), l.RandomFill(l.Jingles, true), l.Timed(l.Specific(b), timHard, Minutes(30))},
         {u"A"_s},
         [](IPlaylist* iHour) {
             ASSERT_GE(iHour->GetCount(), 3);
             EXPECT_EQ(iHour->GetItem(iHour->GetCount() - 1)->GetTitle(), u"B"_s);
             const double filled = EffectiveSeconds(iHour, 1, iHour->GetCount() - 1);
             EXPECT_GE(filled, 30 * 60 - 180);
             EXPECT_LT(filled, 30 * 60 - 180 + 10);
         }},
        // Every item of that title gives way to a set of its own.
        {"replacements",
         {l.Dummy(u"X"_s), l.Specific(a), l.Dummy(u"X"_s), l.Replacing(l.Random(l.Jingles), u"X"_s)},
         {},
         [](IPlaylist* iHour) {
             const QStringList titles = Titles(iHour);
             ASSERT_EQ(titles.size(), 3) << titles.join(u", "_s).toStdString();
             EXPECT_TRUE(titles[0].startsWith(u"Jingle"_s));
             EXPECT_EQ(titles[1], u"A"_s);
             EXPECT_TRUE(titles[2].startsWith(u"Jingle"_s));
         }},
        // A hard fixed time stands at its minute of the slot; one that resets is normal again.
        {"fixed times",
         {l.Specific(a), l.Timed(l.Specific(b), timHard, Minutes(30)),
          l.WithOptions(l.Timed(l.Specific(a), timSoft, Minutes(45)), TDBTemplateItemOptions {tioResetTiming})},
         {u"A"_s, u"B"_s, u"A"_s},
         [](IPlaylist* iHour) {
             ASSERT_EQ(iHour->GetCount(), 3);
             EXPECT_EQ(iHour->GetItem(0)->GetTiming(), timNormal);
             EXPECT_EQ(iHour->GetItem(1)->GetTiming(), timHard);
             EXPECT_NEAR(iHour->GetItem(1)->GetFixTime(), kSlot + Minutes(30) - std::floor(kSlot), 1e-9);
             EXPECT_EQ(iHour->GetItem(2)->GetTiming(), timNormal);
             iHour->SetBaseTime(kSlot);
             iHour->UpdateBacktiming();
             EXPECT_NEAR(iHour->GetStartTime(1, sttCalculated), kSlot + Minutes(30), 1e-6);
         }},
        // An include that comes round to its own template is an error item in its place; the
        // option to ignore errors leaves nothing there.
        {"include recursion", {l.Include(loopA)}, {u"in A"_s, u"error: Recursion detected during include"_s}, {}},
        {"include recursion ignored",
         {l.Specific(a), l.Include(loopC), l.Specific(b)},
         {u"A"_s, u"in C"_s, u"B"_s},
         [](IPlaylist* iHour) { EXPECT_EQ(iHour->GetCount(), 3); }},
        {"include of no template", {l.Include({})}, {u"error: Template ID was not specified"_s}, {}},
        // An item the library no longer has is an error item with the library's message; the
        // hour goes on.
        {"specific item that is gone",
         {l.Specific(u"999999"_s), l.Specific(b)},
         {},
         [](IPlaylist* iHour) {
             const QStringList titles = Titles(iHour);
             ASSERT_EQ(titles.size(), 2);
             EXPECT_TRUE(titles[0].startsWith(u"error: "_s) && titles[0].size() > 7) << titles[0].toStdString();
             EXPECT_EQ(titles[1], u"B"_s);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString id = l.StoreTemplate(QString::fromLatin1(c.Name), c.Items);
        auto run = l.NewRun(7);
        Ref<IPlaylist> hour = run->GenerateSinglePlaylist(id, {}, {}, kSlot, 3600, nullptr);
        const QStringList titles = Titles(hour.get());
        EXPECT_EQ(titles.mid(0, c.Head.size()), c.Head) << titles.join(u", "_s).toStdString();
        // The markers that held the hour to its slot are gone.
        for (int i = 0; i < hour->GetCount(); ++i)
            EXPECT_FALSE(hour->GetItem(i)->GetObjectClassID() == u"Dummy"_s && hour->GetItem(i)->GetTitle().isEmpty()) << i;
        if (c.Check)
            c.Check(hour.get());
    }
}

// Two hours within one tick of the clock no longer repeat each other's choices: the run draws
// from one source seeded once, and the log names the seed.
TEST_F(GeneratorTest, HoursOfOneRunDrawOnFromOneSeed)
{
    std::unique_ptr<TLibrary> library;
    Open(TSQLSystem::SQLite, library);
    if (!library)
        return;
    TLibrary& l = *library;
    l.Generate(10, 10);
    // Random selection takes no history into account: only the random source tells hours apart.
    const QString id = l.StoreTemplate(u"Jingles"_s, {l.Random(l.Jingles), l.Random(l.Jingles), l.Random(l.Jingles),
                                                      l.Random(l.Jingles), l.Random(l.Jingles), l.Random(l.Jingles)});
    QStringList lines;
    auto run = l.NewRun(1234);
    run->SchedulerLog().SetWatcher([&](const QString& iText) { lines << iText; });
    const QStringList first = Titles(run->GenerateSinglePlaylist(id, {}, {}, kSlot, 3600, nullptr).get());
    const QStringList second = Titles(run->GenerateSinglePlaylist(id, {}, {}, kSlot + kHour, 3600, nullptr).get());
    EXPECT_NE(first, second);
    EXPECT_EQ(run->Seed(), 1234u);

    // The same seed gives the same hours again.
    auto again = l.NewRun(1234);
    EXPECT_EQ(Titles(again->GenerateSinglePlaylist(id, {}, {}, kSlot, 3600, nullptr).get()), first);
    EXPECT_EQ(Titles(again->GenerateSinglePlaylist(id, {}, {}, kSlot + kHour, 3600, nullptr).get()), second);

    // A run made without a seed takes the source's, and two such runs differ.
    {
        TSchedulerSeedOverride seeds([] { return std::uint64_t(99); });
        EXPECT_EQ(l.NewRun(5)->Seed(), 5u);
        auto fromSource = std::make_unique<TDBPlaylistGenerator>(Instance(), l.Access.get(), u"1"_s, kSlot,
                                                                 TDBSeasonConfigArray {}, QString());
        EXPECT_EQ(fromSource->Seed(), 99u);
    }
    auto one = std::make_unique<TDBPlaylistGenerator>(Instance(), l.Access.get(), u"1"_s, kSlot, TDBSeasonConfigArray {}, QString());
    auto two = std::make_unique<TDBPlaylistGenerator>(Instance(), l.Access.get(), u"1"_s, kSlot, TDBSeasonConfigArray {}, QString());
    EXPECT_NE(one->Seed(), two->Seed());
}

// The log of a small template, line by line as written by hand: the start of the run, the
// history, the template's positions with their skips and errors. Every line of the file has the
// milliseconds since the start and two blanks before its text and ends with CR LF.
TEST_F(GeneratorTest, SchedulerLogOfASmallTemplate)
{
    std::unique_ptr<TLibrary> library;
    Open(TSQLSystem::SQLite, library);
    if (!library)
        return;
    TLibrary& l = *library;
    const QString folder = l.Access->CreateFolder(u"Pool"_s, {});
    const QString song = l.AddItem(folder, u"Only Song"_s, u"Only Artist"_s, 180);
    // Monday 14:00 is the fifteenth hour of the week.
    QString restricted(168, u'1');
    restricted[14] = u'0';
    Ref<IDBTemplateItem> skipped = l.Dummy(u"Never at two"_s);
    skipped->SetHourRestrictions(restricted);
    const QString self = l.StoreTemplate(u"Small"_s, {});
    l.StoreTemplate(u"Small"_s,
                    {l.Dummy(u"Top"_s, 5), l.Specific(song), skipped, l.Include(self),
                     l.WithOptions(l.Include(self), TDBTemplateItemOptions {tioIgnoreErrors})},
                    {}, self);

    const QString file = QDir(fRun.Root()).filePath(u"small.log"_s);
    {
        auto run = l.NewRun(42, kSlot, file);
        run->GenerateSinglePlaylist(self, {}, {}, kSlot, 3600, nullptr);
    }
    QFile log(file);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    ASSERT_TRUE(text.endsWith(u"\r\n"_s));
    QStringList lines = text.chopped(2).split(u"\r\n"_s);
    static const QRegularExpression prefix(u"^\\d{6,}  "_s);
    for (QString& line : lines) {
        ASSERT_TRUE(prefix.match(line).hasMatch()) << line.toStdString();
        line.remove(prefix);
    }
    const QString rule(80, u'=');
    const QStringList expected {
        u"Scheduler initializing"_s,
        u"Date/time: 2026-03-02 13:50:00"_s,
        u"Reference slot: 2026-03-02 14:00"_s,
        u"Random seed: 42"_s,
        u""_s,
        u"Calculating artist groups"_s,
        u"Fetching artists"_s,
        u""_s,
        u"Last use:"_s,
        u""_s,
        u"ONLY ARTIST                               never"_s,
        u""_s,
        u"Fetching titles"_s,
        u""_s,
        u"Last use:"_s,
        u""_s,
        u"ONLY SONG                                 never"_s,
        u""_s,
        rule,
        rule,
        u"Generating playlist for 2026-03-02 14:00, template Small"_s,
        u""_s,
        rule,
        u"Template position 1: Dummy"_s,
        u""_s,
        u""_s,
        rule,
        u"Template position 2: Specific item"_s,
        u""_s,
        u""_s,
        rule,
        u"Template position 3: Dummy"_s,
        u""_s,
        u"Item skipped due to weekday/hour restrictions"_s,
        rule,
        u"Template position 4: Include hour template"_s,
        u""_s,
        u"Error: Recursion detected during include"_s,
        rule,
        u"Template position 5: Include hour template"_s,
        u""_s,
    };
    EXPECT_EQ(lines, expected) << lines.join(u"\n"_s).toStdString();
}

// A template's post-processing script runs on the finished hour through the program's scripting
// module; one it cannot open leaves the hour as generated, and the failure goes to the scheduler
// log and the system log.
TEST_F(GeneratorTest, PostprocessingScriptThatCannotBeOpened)
{
    std::unique_ptr<TLibrary> library;
    Open(TSQLSystem::SQLite, library);
    if (!library)
        return;
    TLibrary& l = *library;
    const QString a = l.AddItem({}, u"A"_s, u"Band A"_s, 180);
    Ref<IDBTemplate> hourTemplate = QueryRef<IDBTemplate>(l.Factory()->CreateObject(IID_IDBTemplate, 0));
    hourTemplate->SetName(u"Scripted"_s);
    hourTemplate->SetPostprocessingScript(u"post.pas"_s);
    hourTemplate->Add(l.Specific(a).get());
    const QString id = l.Access->ProcessRequest(u"POST"_s, u"/templates/hour/items"_s, nullptr, hourTemplate->Save(0).get())
                           ->AsObject()
                           ->FindString(u"ID"_s, {});
    auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog());
    ASSERT_NE(log, nullptr);
    QStringList lines;
    auto run = l.NewRun(3);
    run->SchedulerLog().SetWatcher([&](const QString& iText) { lines << iText; });
    EXPECT_EQ(Titles(run->GenerateSinglePlaylist(id, {}, {}, kSlot, 3600, nullptr).get()), QStringList {u"A"_s});
    EXPECT_TRUE(lines.contains(u"Error: Post-processing script post.pas failed: Cannot open script file post.pas: No such file or directory"_s))
        << lines.join(u"\n"_s).toStdString();
    bool logged = false;
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        logged = logged
            || (entry.LogLevel == lcError && entry.LogMessage == u"Post-processing script post.pas failed: Cannot open script file post.pas: No such file or directory"_s);
    EXPECT_TRUE(logged);
}

// The same runs with a recording scripting module in place of the program's, whose scripts cannot
// yet edit the playlist they are handed (recording_script_module.h).
class GeneratorScriptTest : public GeneratorTest {
protected:
    GeneratorScriptTest() : GeneratorTest(scripttest::WithRecordingScripts(startuptest::OfflineStartup())) {}

    // Hour templates on SQLite: "Outer" (script outer.qvs) starts with "Top", includes "Inner"
    // (script inner.qvs: "Placeholder" and B), replaces "Placeholder" by C and fills the rest of
    // the hour from a folder of 600-second beds. Its ID, or empty when the library is missing.
    QString StoreScriptedTemplates(std::unique_ptr<TLibrary>& oLibrary)
    {
        Open(TSQLSystem::SQLite, oLibrary);
        if (!oLibrary)
            return {};
        TLibrary& l = *oLibrary;
        const QString b = l.AddItem({}, u"B"_s, u"Band B"_s, 180);
        const QString c = l.AddItem({}, u"C"_s, u"Band C"_s, 180);
        const QString beds = l.Access->CreateFolder(u"Beds"_s, {});
        for (int i = 0; i < 3; ++i)
            l.AddItem(beds, u"Bed %1"_s.arg(i), u"Studio"_s, 600);
        l.SetFolderConfig(beds, {u"SchedulerSettingsOverride=on"_s, u"SelectionMode=Random"_s});
        const auto scripted = [&](const QString& iName, const QString& iScript,
                                  const std::vector<Ref<IDBTemplateItem>>& iItems) {
            Ref<IDBTemplate> hourTemplate = QueryRef<IDBTemplate>(l.Factory()->CreateObject(IID_IDBTemplate, 0));
            hourTemplate->SetName(iName);
            hourTemplate->SetPostprocessingScript(iScript);
            for (const Ref<IDBTemplateItem>& item : iItems)
                hourTemplate->Add(item.get());
            return l.Access->ProcessRequest(u"POST"_s, u"/templates/hour/items"_s, nullptr, hourTemplate->Save(0).get())
                ->AsObject()
                ->FindString(u"ID"_s, {});
        };
        const QString inner = scripted(u"Inner"_s, u"inner.qvs"_s, {l.Dummy(u"Placeholder"_s), l.Specific(b)});
        return scripted(u"Outer"_s, u"outer.qvs"_s,
                        {l.Dummy(u"Top"_s), l.Include(inner), TLibrary::Replacing(l.Specific(c), u"Placeholder"_s),
                         l.RandomFill(beds, true)});
    }
};

// Each hour's script, once per hour in the run's thread, gets the finished hour: its
// replacements made, its fill to the end of the hour done, no start or end marker left; an
// included template's own script gets the part it made, before the hour's. What a script does to
// the playlist it is handed stays in the hour.
TEST_F(GeneratorScriptTest, PostprocessingScriptRunsOnEachFinishedHour)
{
    std::unique_ptr<TLibrary> library;
    const QString outer = StoreScriptedTemplates(library);
    if (!library)
        return;
    Ref<scripttest::TRecordingScriptModule> scripts = scripttest::RecordingScripts(Instance());
    ASSERT_TRUE(scripts) << "the item tools find the recording module as the instance's scripting module";
    // Each script adds an item titled after itself at the end of the playlist it is handed.
    scripts->SetEdit([&](const QString& iFileName, IPlaylist* iPlaylist) {
        Ref<IDummyPlaylistItem> mark = library->Factory()->CreateDummyPlaylistItem();
        mark->SetTitle(iFileName);
        iPlaylist->Add(mark.get());
    });

    auto run = library->NewRun(11);
    std::vector<QStringList> hours;
    for (TDateTime slot : {kSlot, kSlot + kHour})
        hours.push_back(Titles(run->GenerateSinglePlaylist(outer, {}, {}, slot, 3600, nullptr).get()));

    const std::vector<scripttest::TScriptRun> runs = scripts->Runs();
    ASSERT_EQ(runs.size(), 4u);
    for (int h = 0; h < 2; ++h) {
        SCOPED_TRACE(h);
        const scripttest::TScriptRun& inner = runs[2 * h];
        const scripttest::TScriptRun& whole = runs[2 * h + 1];
        EXPECT_EQ(inner.FileName, u"inner.qvs"_s);
        EXPECT_EQ(whole.FileName, u"outer.qvs"_s);
        for (const scripttest::TScriptRun* r : {&inner, &whole}) {
            EXPECT_TRUE(r->WithPlaylist);
            EXPECT_DOUBLE_EQ(r->BaseTime, kSlot + h * kHour);
            EXPECT_EQ(r->Thread, std::this_thread::get_id());
        }
        EXPECT_EQ(inner.Titles, (QStringList {u"Placeholder"_s, u"B"_s}));
        // The whole hour: the included part with the inner script's item, the replacement, the
        // beds filling the hour; no marker (a marker has no title).
        ASSERT_GE(whole.Titles.size(), 5) << whole.Titles.join(u", "_s).toStdString();
        EXPECT_EQ(whole.Titles.mid(0, 4), (QStringList {u"Top"_s, u"C"_s, u"B"_s, u"inner.qvs"_s}));
        EXPECT_GE(whole.Titles.size() - 4, 5) << "600-second beds fill the rest of the hour";
        for (const QString& title : whole.Titles.mid(4))
            EXPECT_TRUE(title.startsWith(u"Bed "_s)) << title.toStdString();
        // The hour is what the hour's script left.
        EXPECT_EQ(hours[h], whole.Titles + QStringList {u"outer.qvs"_s});
    }
}

// A failing script is named in the scheduler log and the system log; each hour stands as it was
// generated and the run goes on with the next, whose script is called again.
TEST_F(GeneratorScriptTest, AFailingScriptIsLoggedAndTheHourKept)
{
    std::unique_ptr<TLibrary> library;
    const QString outer = StoreScriptedTemplates(library);
    if (!library)
        return;
    Ref<scripttest::TRecordingScriptModule> scripts = scripttest::RecordingScripts(Instance());
    ASSERT_TRUE(scripts);
    scripts->SetFailure(u"Unknown identifier 'Playlst' at line 3"_s);
    auto* log = dynamic_cast<ISystemLogEx*>(Instance()->GetSystemLog());
    ASSERT_NE(log, nullptr);
    const TSystemLogEntryArray before = log->GetEntries(0);
    const std::int64_t mark = before.empty() ? 0 : before.back().SeqNo + 1;

    QStringList lines;
    auto run = library->NewRun(11);
    run->SchedulerLog().SetWatcher([&](const QString& iText) { lines << iText; });
    std::vector<QStringList> hours;
    for (TDateTime slot : {kSlot, kSlot + kHour})
        hours.push_back(Titles(run->GenerateSinglePlaylist(outer, {}, {}, slot, 3600, nullptr).get()));

    const std::vector<scripttest::TScriptRun> runs = scripts->Runs();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(hours[0], runs[1].Titles);
    EXPECT_EQ(hours[1], runs[3].Titles);
    // The included part's failure leaves it in the hour as well.
    EXPECT_EQ(hours[0].mid(0, 3), (QStringList {u"Top"_s, u"C"_s, u"B"_s}));
    const QStringList expected {u"Post-processing script inner.qvs failed: Unknown identifier 'Playlst' at line 3"_s,
                                u"Post-processing script outer.qvs failed: Unknown identifier 'Playlst' at line 3"_s};
    EXPECT_EQ(lines.filter(u"Post-processing"_s), (QStringList {u"Error: "_s + expected[0], u"Error: "_s + expected[1],
                                                                u"Error: "_s + expected[0], u"Error: "_s + expected[1]}));
    QStringList errors;
    for (const TSystemLogEntry& entry : log->GetEntries(mark))
        if (entry.LogLevel == lcError)
            errors << entry.LogMessage;
    EXPECT_EQ(errors, expected + expected);
}

namespace {
// Would-be extra modules that replace what the program makes.
class TPlayoutModule final : public TModule {
    SENDALON_CLASS(TPlayoutModule, TModule)
public:
    using TModule::TModule;
};
class TOwnCoreModule final : public TCoreModule {
    SENDALON_CLASS(TOwnCoreModule, TCoreModule)
public:
    using TCoreModule::TCoreModule;
};
class TOtherPlayoutModule final : public TModule {
    SENDALON_CLASS(TOtherPlayoutModule, TModule)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("Playout"); }
    using TModule::TModule;
};
}  // namespace

// Start-up takes an extra module only as a stand-in for one the program does not make: a class
// named as a program module, derived from one, or under one's class ID is refused, also when the
// test leaves the program's module out.
TEST(ExtraStartupModules, NeverReplaceAProgramModule)
{
    const struct {
        TModuleClass Class;
        QStringList LeaveOut;
        const char* Refusal;
    } cases[] = {
        {&TPlayoutModule::ClassInfo(), {}, "extra module TPlayoutModule would replace the program's TPlayoutModule"},
        {&TPlayoutModule::ClassInfo(), {u"TPlayoutModule"_s}, "extra module TPlayoutModule would replace the program's TPlayoutModule"},
        {&TOwnCoreModule::ClassInfo(), {}, "extra module TOwnCoreModule would replace the program's TCoreModule"},
        {&TOtherPlayoutModule::ClassInfo(), {},
         "extra module TOtherPlayoutModule takes the class ID Playout of a module the program registers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Refusal);
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ExtraModules = {c.Class};
        options.LeaveOut = c.LeaveOut;
        try {
            startuptest::TStartupInstance run(options);
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.Refusal);
        }
    }
    // A stand-in is made after the program's modules.
    startuptest::TStartupInstance run(scripttest::WithRecordingScripts(startuptest::OfflineStartup()));
    IModuleList* modules = run->GetModules();
    ASSERT_GT(modules->GetCount(), 1);
    EXPECT_TRUE(QueryRef<scripttest::TRecordingScriptModule>(modules->GetItem(modules->GetCount() - 1)));
    EXPECT_EQ(modules->GetItem(0)->GetObjectClassID(), u"Core"_s);
}

// The scheduler log goes to the configured folder, else the root folder; its name has the
// wall clock's time, not the station's.
TEST(GeneratorLogName, ConfiguredFolderOrRoot)
{
    TStationClockOverride clock([] { return EncodeDateTime(2001, 1, 1, 12, 0); });
    const QString year = QString::number(QDate::currentDate().year());
    {
        startuptest::TStartupInstance run {startuptest::OfflineStartup()};
        const QString name = SchedulerLogFileName(run.instance(), u"DB7"_s, u"2"_s);
        EXPECT_TRUE(name.startsWith(run.Root() + u"SchedulerLog-DB7-2-"_s + year)) << name.toStdString();
        EXPECT_TRUE(QRegularExpression(u"SchedulerLog-DB7-2-\\d{8}-\\d{6}\\.txt$"_s).match(name).hasMatch()) << name.toStdString();
    }
    QTemporaryDir logs;
    const startuptest::TStartupOptions options = startuptest::OfflineStartup();
    startuptest::TStartupInstance run {options};
    run->GetConfig()->WriteString(u"defaultdirectories"_s, u"DefaultDirectories"_s, u"MiniSchedulerLog"_s, logs.path());
    const QString name = SchedulerLogFileName(run.instance(), u"DB7"_s, u"2"_s);
    EXPECT_TRUE(name.startsWith(logs.path() + u"/SchedulerLog-DB7-2-"_s + year)) << name.toStdString();
}

// A station's hours on PostgreSQL from a generated library, with the item kinds together: a
// start-of-hour marker, a music block, smart picks, sub-playlist items with a reset, includes
// (one of them recursive), a region container, an advertising block, a hard fixed time at half
// past, a replaced title,
// an ignored failure and a fill to the end of the hour. Three hours in a row.
TEST_F(GeneratorTest, StationHoursOnPostgreSQL)
{
    std::unique_ptr<TLibrary> library;
    Open(TSQLSystem::PostgreSQL, library);
    if (!library)
        return;
    TLibrary& l = *library;
    l.Generate(150, 40);
    const QString music = l.StoreMusicTemplate(l.Songs);
    const QString x = l.AddItem({}, u"Promo X"_s, u"Station"_s, 30, pitJingle);
    const QString y = l.AddItem({}, u"Promo Y"_s, u"Station"_s, 30, pitJingle);
    for (int h = 0; h < 3; ++h)
        l.StoreHour(kSlot + h * kHour, 1, {x, y});
    const QString inner = l.StoreTemplate(u"Inner"_s, {l.Random(l.Jingles)});
    const QString loop = l.StoreTemplate(u"Loop"_s, {});
    l.StoreTemplate(u"Loop"_s, {l.Include(loop)}, {}, loop);
    auto region = l.NewItemOf<IRegionContainerDBTemplateItem>(u"RegionContainer"_s);
    region->SetTitle(u"Regional"_s);
    region->SetSubPlaylist(1, 1);
    // A spot booked in block 2 of the default advertising configuration, Monday 14 to 16 h.
    const QString spot = l.AddItem({}, u"Spot"_s, u"Sponsor"_s, 30, pitAdvertising);
    l.Access->ProcessRequest(u"PUT"_s, u"/items/%1/campaigns"_s.arg(spot), nullptr,
                             Json(R"([{"Stations": ["1"], "Entries": [{"Weekday": 1, "Hour": 14, "Block": 2},
                                       {"Weekday": 1, "Hour": 15, "Block": 2}, {"Weekday": 1, "Hour": 16, "Block": 2}]}])")
                                 .get());
    auto advertising = l.NewItemOf<IAdvertisingDBTemplateItem>(u"Advertising"_s);
    advertising->SetBlock(2);
    auto top = l.NewItemOf<IBaseDummyDBTemplateItem>(u"StartOfHour"_s);
    top->SetItemTitle(u"Top"_s);
    const QString id = l.StoreTemplate(u"Station hour"_s, {
        l.Timed(Ref<IDBTemplateItem>(top.get()), timHard, 0),
        l.MusicBlock(1),
        l.Random(l.Songs), l.Random(l.Songs), l.Random(l.Songs),
        l.FromSubPlaylist(u"NextFromSubPlaylist"_s, 1),
        l.FromSubPlaylist(u"NextFromSubPlaylist"_s, 1),
        l.FromSubPlaylist(u"NextFromSubPlaylist"_s, 1, true),
        l.Include(inner),
        l.Include(loop),
        Ref<IDBTemplateItem>(region.get()),
        Ref<IDBTemplateItem>(advertising.get()),
        l.Timed(l.Dummy(u"NEWS"_s, 120), timHard, Minutes(30)),
        l.WithOptions(l.FromSubPlaylist(u"NextFromSubPlaylist"_s, 2), TDBTemplateItemOptions {tioIgnoreErrors}),
        l.Random(l.Songs), l.Random(l.Songs),
        // The placeholder holds the half hour while the fill measures the hour; the news keeps it.
        l.Replacing(l.Timed(l.Specific(l.News), timHard, Minutes(30)), u"NEWS"_s),
        l.RandomFill(l.Songs, true),
    });

    auto run = l.NewRun(2026);
    std::vector<std::pair<TDateTime, QString>> artistUses;  // every song's slot and artist
    for (int h = 0; h < 3; ++h) {
        SCOPED_TRACE(h);
        const TDateTime slot = kSlot + h * kHour;
        Ref<IPlaylist> hour = run->GenerateSinglePlaylist(id, music, {}, slot, 3600, nullptr);
        const QStringList titles = Titles(hour.get());
        SCOPED_TRACE(titles.join(u", "_s).toStdString());
        ASSERT_GT(titles.size(), 12);
        EXPECT_EQ(titles[0], u"Top"_s);
        // The music block's three songs, then three picks.
        for (int i = 1; i <= 6; ++i)
            EXPECT_TRUE(titles[i].startsWith(u"Song "_s)) << i;
        // The sub-playlist's first and second item, then the first again after the reset.
        EXPECT_EQ(titles.mid(7, 3), (QStringList {u"Promo X"_s, u"Promo Y"_s, u"Promo X"_s}));
        EXPECT_TRUE(titles[10].startsWith(u"Jingle"_s));
        EXPECT_EQ(titles[11], u"error: Recursion detected during include"_s);
        EXPECT_EQ(titles[12], u"Regional"_s);
        Ref<IPlaylistItem> regional = hour->GetItem(12);
        EXPECT_EQ(regional->GetObjectClassID(), u"RegionContainer"_s);
        // The hour's advertising block: a container of its origin holding the booked spot.
        auto* origin = dynamic_cast<IAdContainer*>(hour->GetItem(13).get());
        ASSERT_NE(origin, nullptr) << titles[13].toStdString();
        EXPECT_EQ(origin->GetAdBlock(), 2);
        EXPECT_NEAR(origin->GetAdSlot(), slot, 1e-9);
        auto* block = dynamic_cast<IContainerLikePlaylistItem*>(hour->GetItem(13).get());
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Titles(block->GetPlaylist().get()), QStringList {u"Spot"_s});
        // The news replaced its placeholder and stands at half past.
        const int news = int(titles.indexOf(u"News"_s));
        ASSERT_GT(news, 13);
        EXPECT_FALSE(titles.contains(u"NEWS"_s));
        EXPECT_EQ(hour->GetItem(news)->GetTiming(), timHard);
        hour->SetBaseTime(slot);
        hour->UpdateBacktiming();
        EXPECT_NEAR(hour->GetStartTime(news, sttCalculated), slot + Minutes(30), 1e-6);
        // The last fill reaches the top of the next hour.
        const int last = hour->GetCount() - 1;
        const TDateTime end = hour->GetStartTime(last, sttCalculated)
            + hour->GetItem(last)->GetEffectivePlaybackDuration() / 86400.0;
        EXPECT_GE(end, slot + kHour - 1e-6);
        EXPECT_LT(hour->GetStartTime(last, sttCalculated), slot + kHour);
        // No error but the recursion's.
        EXPECT_EQ(titles.count(u"error: Recursion detected during include"_s), 1);
        for (const QString& title : titles) {
            if (title.startsWith(u"error:"_s)) {
                EXPECT_EQ(title, u"error: Recursion detected during include"_s);
            }
        }
        for (int i = 0; i < hour->GetCount(); ++i)
            if (hour->GetItem(i)->GetTitle().startsWith(u"Song "_s))
                artistUses.push_back({slot, hour->GetItem(i)->GetArtist()});
    }
    // Forty artists cover two hours of songs: no artist comes back within two hours, nor a
    // song at all within the three.
    std::map<QString, std::vector<TDateTime>> byArtist;
    for (const auto& [slot, artist] : artistUses)
        byArtist[artist].push_back(slot);
    for (const auto& [artist, used] : byArtist)
        for (std::size_t i = 1; i < used.size(); ++i)
            EXPECT_GE(used[i] - used[i - 1], 2 * kHour - 1e-9) << artist.toStdString();
}

// One seed gives one hour on every system; the access client's GeneratePlaylist runs the
// generator the program installs and gives that hour too.
TEST_F(GeneratorTest, OneSeedOneHourOnEverySystem)
{
    std::vector<QStringList> hours;
    for (TSQLSystem system : {TSQLSystem::SQLite, TSQLSystem::PostgreSQL, TSQLSystem::MySQL}) {
        SCOPED_TRACE(DBTestSystemName(system));
        std::unique_ptr<TLibrary> library;
        Open(system, library);
        if (!library)
            return;
        TLibrary& l = *library;
        l.Generate(80, 30);
        const QString id = l.StoreTemplate(u"Seeded"_s, {l.Random(l.Songs), l.Random(l.Jingles), l.Random(l.Songs),
                                                         l.Random(l.Jingles), l.Random(l.Songs), l.RandomFill(l.Songs, true)});
        auto run = l.NewRun(777);
        QStringList both = Described(run->GenerateSinglePlaylist(id, {}, {}, kSlot, 3600, nullptr).get());
        both << Described(run->GenerateSinglePlaylist(id, {}, {}, kSlot + kHour, 3600, nullptr).get());
        hours.push_back(both);

        if (system == TSQLSystem::SQLite) {
            // The access client's one hour (reference and slot 0) with the seed the test sets.
            auto direct = std::make_unique<TDBPlaylistGenerator>(Instance(), l.Access.get(), u"1"_s, 0,
                                                                 TDBSeasonConfigArray {}, QString(), 31);
            const QStringList expected = Described(direct->GenerateSinglePlaylist(id, {}, {}, 0.0, 3600, nullptr).get());
            TSchedulerSeedOverride seeds([] { return std::uint64_t(31); });
            EXPECT_EQ(Described(l.Access->GeneratePlaylist(u"1"_s, id, {}, {}, 3600).get()), expected);
            EXPECT_GT(expected.size(), 5);
        }
    }
    ASSERT_EQ(hours.size(), 3u);
    EXPECT_GT(hours[0].size(), 12);
    EXPECT_EQ(hours[1], hours[0]);
    EXPECT_EQ(hours[2], hours[0]);
}

}  // namespace scheduler_generator_test
