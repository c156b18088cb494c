// The pick of one item from a folder over a small library on SQLite, every run seeded: the four
// selection modes, the separations with their hours, the hard and soft filters, the soft-filter
// drop and retry, the penalty limit and the variance, openers and closers, the error items, and
// the log of one smart pick line by line.
#include "../db/db_library_support.h"

#include "classes/texts/time_text.h"
#include "dbclient/access/item_cache.h"
#include "dbclient/access/sql_db_access.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/playlist_intf.h"
#include "scheduler/history/usage_history.h"
#include "scheduler/pick/item_pick.h"
#include "scheduler/settings/folder_data.h"
#include "scheduler/settings/scheduler_log.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace dbtest;
using namespace DBTypes;
using namespace SendalonTypes;

// Named, so that its helpers stay apart from those of the other sources built with it in one unit.
namespace scheduler_pick_test {

// 2026-03-02 is a Monday.
TDateTime At(int iDay, int iHour, int iMinute = 0) { return EncodeDateTime(2026, 3, iDay, iHour, iMinute); }

const TDateTime kSlot = At(2, 14);

// One scheduler run's parts over the access client, as a run makes them at its start, and its picker.
struct TRun {
    TRun(IInstanceData* iInstance, TDBAccess* iAccess, std::uint64_t iSeed = 7)
        : Random(iSeed), Cache(iInstance, iAccess)
    {
        Log.SetWatcher([this](const QString& iText) { Lines << iText; });
        Config = TSchedulerRunConfig::Load(iAccess->GetAllConfigValues().get(),
                                           iAccess->GetAllStationConfigValues(u"1"_s).get());
        Folders = std::make_unique<TSchedulerFolders>(iAccess, u"1"_s, kSlot, Config, Log, Random, Cache);
        History = std::make_unique<TUsageHistory>(Config, Log);
        History->Load(iAccess, u"1"_s, kSlot);
        Picker = std::make_unique<TItemPicker>(iInstance, *Folders, *History, Log, Random, Cache);
    }
    // The lines since the last call.
    QStringList TakeLines()
    {
        QStringList lines = Lines;
        Lines.clear();
        return lines;
    }
    QStringList Lines;
    TSchedulerLog Log;
    TSchedulerRandom Random;
    TDBItemCache Cache;
    TSchedulerRunConfig Config;
    std::unique_ptr<TSchedulerFolders> Folders;
    std::unique_ptr<TUsageHistory> History;
    std::unique_ptr<TItemPicker> Picker;
};

// The items a smart pick examined, in order: the title of each and the lines logged for it.
struct TExamined {
    QString Title;
    QStringList Lines;
};

std::vector<TExamined> Examined(const QStringList& iLines)
{
    static const QRegularExpression kHead(uR"re(^\d+/\d+: ID \S+, artist ".*", title "(.*)"$)re"_s);
    std::vector<TExamined> result;
    bool inBlock = false;
    for (const QString& line : iLines) {
        const QRegularExpressionMatch head = kHead.match(line);
        if (head.hasMatch()) {
            result.push_back({head.captured(1), {}});
            inBlock = true;
        } else if (line.isEmpty()) {
            inBlock = false;
        } else if (inBlock) {
            result.back().Lines << line;
        }
    }
    return result;
}

// The titles whose examination ended with an overall penalty within the limit, sorted (equally
// used items come in random order).
QStringList Passing(const std::vector<TExamined>& iExamined)
{
    QStringList titles;
    for (const TExamined& entry : iExamined)
        if (!entry.Lines.isEmpty() && entry.Lines.last().startsWith(u"Overall penalty is "_s))
            titles << entry.Title;
    titles.sort();
    return titles;
}

QStringList LinesOf(const std::vector<TExamined>& iExamined, const QString& iTitle)
{
    for (const TExamined& entry : iExamined)
        if (entry.Title == iTitle)
            return entry.Lines;
    return {u"<not examined>"_s};
}

QString ErrorText(IPlaylistItem* iItem)
{
    return iItem && iItem->GetItemType() == pitError ? iItem->GetTitle() : u"<no error item>"_s;
}

class SchedulerPickTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        fMusic = std::make_unique<TMusicDatabase>(std::move(database));
        fStore = fRoot.path() + u"/Store/"_s;
        QDir().mkpath(fStore);
        Ask(LibraryBackend(*fMusic, fInstance.get()).get(), u"POST"_s, u"/storages"_s,
            QStringLiteral(R"({"Name": "Music", "DefaultLocation": "%1"})")
                .arg(fStore.chopped(1))
                .toUtf8()
                .constData());
        TSQLDBBackendSettings settings;
        settings.ServerType = fMusic->Type();
        settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
        TDBAccessConfig config;
        config.DefaultStation = u"1"_s;
        fAccess = MakeRef<TBaseSQLDBAccess>(fInstance.get(), false, settings, fMusic->Database().ConnectionString(),
                                            config);
    }

    // A file item of 180 seconds filed in iFolder; attributes as name=value.
    QString AddItem(const QString& iFolder, const QString& iTitle, const QString& iArtist,
                    const QStringList& iAttributes = {}, TPlaylistItemType iType = pitMusic, double iDuration = 180)
    {
        Ref<IPlaylistItem> item
            = QueryRef<IPlaylistItem>(FactoryOf(fInstance.get())->CreateObjectByClassID(IID_IPlaylistItem, u"File"_s));
        item->SetTitle(iTitle);
        item->SetArtist(iArtist);
        item->SetDuration(iDuration);
        item->SetItemType(iType);
        for (const QString& line : iAttributes)
            item->GetAttributes()->SetValue(line.section(u'=', 0, 0), line.section(u'=', 1));
        SetItemFilename(item.get(), fStore + u"item%1.mp3"_s.arg(++fFiles));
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
        fAccess->ProcessRequestForStation(u"PUT"_s, u"/folders/%1/config"_s.arg(iFolder), u"1"_s, nullptr,
                                          values.get());
    }
    QString FolderConfigValue(const QString& iFolder, const QString& iName)
    {
        return fAccess->ProcessRequestForStation(u"GET"_s, u"/folders/%1/config"_s.arg(iFolder), u"1"_s)
            ->AsObject()
            ->FindString(iName, u"<none>"_s);
    }
    // A smart folder setting: the override on with the given keys.
    QStringList Smart(const QStringList& iMore = {}) const
    {
        return QStringList {u"SchedulerSettingsOverride=on"_s, u"SelectionMode=Smart"_s} + iMore;
    }

    Ref<TLibraryInstance> fInstance = MakeRef<TLibraryInstance>();
    std::unique_ptr<TMusicDatabase> fMusic;
    QTemporaryDir fRoot;
    QString fStore;
    int fFiles = 0;
    Ref<TBaseSQLDBAccess> fAccess;
};

// Random takes the index it logs, rotation the least recently used, advanced rotation its own
// order from the stored position (written back once per run), smart with no variance the first
// item of least penalty.
TEST_P(SchedulerPickTest, EachSelectionModeTakesItsItem)
{
    const QString pool = fAccess->CreateFolder(u"Pool"_s, {});
    const QString alpha = AddItem(pool, u"Alpha"_s, u"A"_s);
    const QString beta = AddItem(pool, u"Beta"_s, u"B"_s);
    AddItem(pool, u"Gamma"_s, u"C"_s);
    StoreHour(At(2, 10), {beta});
    StoreHour(At(2, 11), {alpha});
    const QString head = u"Pick item from folder \"Pool\" (%1), item count: 3, "_s.arg(pool);
    const TItemPickRequest request {.Folder = pool, .Slot = kSlot};
    const QString database = fAccess->GetDatabaseUniqueID();

    // Least recently used first: Gamma (never), Beta (10:00), Alpha (11:00).
    SetFolderConfig(pool, {u"SchedulerSettingsOverride=on"_s, u"SelectionMode=Rotation"_s});
    {
        TRun run(fInstance.get(), fAccess.get());
        QStringList picked;
        for (int i = 0; i < 3; ++i) {
            TItemPickResult result = run.Picker->PickFromFolder(request);
            ASSERT_TRUE(result.Picked) << ErrorText(result.Item.get()).toStdString();
            picked << result.Item->GetTitle();
            EXPECT_TRUE(run.TakeLines().contains(head + u"rotation mode, pick idx: 0"_s));
            // The pick records no use; placing the item does.
            if (i > 0)
                run.History->UpdateItemStatistics(result.Item.get(), kSlot, database, run.Folders.get());
        }
        EXPECT_EQ(picked, (QStringList {u"Gamma"_s, u"Gamma"_s, u"Beta"_s}));
    }

    SetFolderConfig(pool, {u"SchedulerSettingsOverride=on"_s, u"SelectionMode=Random"_s});
    {
        TRun run(fInstance.get(), fAccess.get(), 11);
        TFolderCacheEntry* folder = run.Folders->LoadFolder(pool, false, nullptr);
        QSet<QString> seen;
        for (int i = 0; i < 24; ++i) {
            run.TakeLines();
            TItemPickResult result = run.Picker->PickFromFolder(request);
            ASSERT_TRUE(result.Picked);
            const QStringList lines = run.TakeLines();
            const qsizetype line = lines.indexOf(
                QRegularExpression(QRegularExpression::escape(head) + u"random mode, pick idx: \\d$"_s));
            ASSERT_GE(line, 0) << lines.join(u"\n"_s).toStdString();
            const int index = lines[line].right(1).toInt();
            EXPECT_EQ(result.Item->GetTitle(), folder->Items[std::size_t(index)]->Item->GetTitle());
            seen.insert(result.Item->GetTitle());
        }
        EXPECT_EQ(seen.size(), 3);
    }

    // By ID: Alpha, Beta, Gamma; from the stored position 2 on, round to the start.
    SetFolderConfig(
        pool,
        {u"SchedulerSettingsOverride=on"_s, u"SelectionMode=AdvancedRotation"_s, u"AdvancedRotationNextIndex=2"_s});
    {
        TRun run(fInstance.get(), fAccess.get());
        QStringList picked;
        for (int i = 0; i < 2; ++i)
            picked << run.Picker->PickFromFolder(request).Item->GetTitle();
        EXPECT_EQ(picked, (QStringList {u"Gamma"_s, u"Alpha"_s}));
        EXPECT_TRUE(run.Lines.contains(head + u"advanced rotation mode, pick idx: 2"_s));
        EXPECT_TRUE(run.Lines.contains(head + u"advanced rotation mode, pick idx: 0"_s));
        EXPECT_EQ(FolderConfigValue(pool, u"AdvancedRotationNextIndex"_s), u"2"_s);  // nothing written while picking
        run.Folders->FlushStatistics();
        EXPECT_EQ(FolderConfigValue(pool, u"AdvancedRotationNextIndex"_s), u"1"_s);
        // Once per run: a later flush of the same run writes nothing.
        run.Picker->PickFromFolder(request);
        run.Folders->FlushStatistics();
        EXPECT_EQ(FolderConfigValue(pool, u"AdvancedRotationNextIndex"_s), u"1"_s);
    }
    {
        TRun next(fInstance.get(), fAccess.get());
        EXPECT_EQ(next.Picker->PickFromFolder(request).Item->GetTitle(), u"Beta"_s);
    }

    SetFolderConfig(pool, Smart({u"Variance=0"_s}));
    {
        TRun run(fInstance.get(), fAccess.get());
        TItemPickResult result = run.Picker->PickFromFolder(request);
        EXPECT_EQ(result.Item->GetTitle(), u"Gamma"_s);
        EXPECT_TRUE(run.Lines.contains(head + u"smart mode, pick idx: 0"_s));
        EXPECT_TRUE(run.Lines.contains(u"Pick index reached"_s));
        // The item handed out is a copy: changing it leaves the run's item alone.
        result.Item->SetTitle(u"Changed"_s);
        EXPECT_EQ(run.Picker->PickFromFolder(request).Item->GetTitle(), u"Gamma"_s);
    }
}

// Hours between a use and the slot are rounded to whole hours (20 minutes: 0, 40 minutes: 1; a use
// after the slot: 0); a separation equal to the distance costs 0; the three separations add up.
// Track 3 h at 2 per hour, artist 2 h at 1, title 3 h at 1 (the database defaults).
TEST_P(SchedulerPickTest, SeparationsCountWholeHours)
{
    const QString pool = fAccess->CreateFolder(u"Pool"_s, {});
    const QString elsewhere = fAccess->CreateFolder(u"Elsewhere"_s, {});
    const QString song = AddItem(pool, u"Song"_s, u"Singer"_s);
    const QString sameArtist = AddItem(elsewhere, u"Other Song"_s, u"Guest feat. Singer"_s);
    const QString sameTitle = AddItem(elsewhere, u"Song [Live]"_s, u"Nobody"_s);

    const QString artistNever = u"Artist separation for \"SINGER\" is <infinite>"_s;
    const QString titleNever = u"Title separation for \"SONG\" is <infinite>"_s;
    struct TCase {
        const char* Name;
        TDateTime Track, Artist, Title;  // 0: never
        QStringList Lines;
    } const cases[] = {
        {"never used",
         0,
         0,
         0,
         {u"Last use: never"_s, u"Track separation is <infinite>"_s, artistNever, u"Artist separation penalty is 0"_s,
          titleNever, u"Title separation penalty is 0"_s, u"Overall penalty is 0"_s}},
        {"track 20 minutes before",
         At(2, 13, 40),
         0,
         0,
         {u"Last use: 2026-03-02 13:40"_s, u"Track separation is 0"_s, u"Track separation penalty is 6"_s, artistNever,
          u"Artist separation penalty is 0"_s, titleNever, u"Title separation penalty is 0"_s,
          u"Overall penalty is 6"_s}},
        {"track 40 minutes before",
         At(2, 13, 20),
         0,
         0,
         {u"Last use: 2026-03-02 13:20"_s, u"Track separation is 1"_s, u"Track separation penalty is 4"_s, artistNever,
          u"Artist separation penalty is 0"_s, titleNever, u"Title separation penalty is 0"_s,
          u"Overall penalty is 4"_s}},
        {"track as far as its separation",
         At(2, 11),
         0,
         0,
         {u"Last use: 2026-03-02 11:00"_s, u"Track separation is 3"_s, u"Track separation penalty is 0"_s, artistNever,
          u"Artist separation penalty is 0"_s, titleNever, u"Title separation penalty is 0"_s,
          u"Overall penalty is 0"_s}},
        {"track beyond its separation",
         At(2, 10),
         0,
         0,
         {u"Last use: 2026-03-02 10:00"_s, u"Track separation is 4"_s, artistNever, u"Artist separation penalty is 0"_s,
          titleNever, u"Title separation penalty is 0"_s, u"Overall penalty is 0"_s}},
        {"track after the slot",
         At(2, 16),
         0,
         0,
         {u"Last use: 2026-03-02 16:00"_s, u"Track separation is 0"_s, u"Track separation penalty is 6"_s, artistNever,
          u"Artist separation penalty is 0"_s, titleNever, u"Title separation penalty is 0"_s,
          u"Overall penalty is 6"_s}},
        {"artist 40 minutes before",
         0,
         At(2, 13, 20),
         0,
         {u"Last use: never"_s, u"Track separation is <infinite>"_s, u"Artist separation for \"SINGER\" is 1"_s,
          u"Artist separation penalty is 1"_s, titleNever, u"Title separation penalty is 0"_s,
          u"Overall penalty is 1"_s}},
        {"artist 20 minutes before",
         0,
         At(2, 13, 40),
         0,
         {u"Last use: never"_s, u"Track separation is <infinite>"_s, u"Artist separation for \"SINGER\" is 0"_s,
          u"Artist separation penalty is 2"_s, titleNever, u"Title separation penalty is 0"_s,
          u"Overall penalty is 2"_s}},
        {"title of another version 2 hours before",
         0,
         0,
         At(2, 12),
         {u"Last use: never"_s, u"Track separation is <infinite>"_s, artistNever, u"Artist separation penalty is 0"_s,
          u"Title separation for \"SONG\" is 2"_s, u"Title separation penalty is 1"_s, u"Overall penalty is 1"_s}},
        {"all three",
         At(2, 13, 40),
         At(2, 13, 20),
         At(2, 13, 40),
         {u"Last use: 2026-03-02 13:40"_s, u"Track separation is 0"_s, u"Track separation penalty is 6"_s,
          u"Artist separation for \"SINGER\" is 1"_s, u"Artist separation penalty is 1"_s,
          u"Title separation for \"SONG\" is 0"_s, u"Title separation penalty is 3"_s, u"Overall penalty is 10"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRun run(fInstance.get(), fAccess.get());
        run.Folders->LoadFolder(pool, false, nullptr);
        if (c.Track)
            run.Folders->MarkUsed(song, c.Track);
        // The history alone, as an item of another library would leave it.
        if (c.Artist)
            run.History->UpdateItemStatistics(run.Cache.CreatePlaylistItem(sameArtist).get(), c.Artist, {}, nullptr);
        if (c.Title)
            run.History->UpdateItemStatistics(run.Cache.CreatePlaylistItem(sameTitle).get(), c.Title, {}, nullptr);
        run.TakeLines();
        TItemPickResult result = run.Picker->PickFromFolder({.Folder = pool, .Slot = kSlot});
        ASSERT_TRUE(result.Picked) << ErrorText(result.Item.get()).toStdString();
        const std::vector<TExamined> examined = Examined(run.Lines);
        ASSERT_EQ(examined.size(), 1u);
        EXPECT_EQ(examined[0].Lines, c.Lines) << examined[0].Lines.join(u"\n"_s).toStdString();
    }
}

TEST(SchedulerSoftFilter, ModifierFlagsAsATable)
{
    struct TCase {
        const char* Modifier;
        const char* Expected;
        const char* Actual;
        bool Match;
    } const cases[] = {
        {"", "Rock", "Rock", true},   {"", "Rock", "rock", false},  {"", "Rock", "Rock n Roll", false},
        {"i", "Rock", "rOCK", true},  {"^", "Ro", "Rock", true},    {"^", "ro", "Rock", false},
        {"i^", "ro", "Rock", true},   {"^i", "ro", "Rock", true},   {"^", "", "anything", true},
        {"!", "Rock", "Pop", true},   {"!", "Rock", "Rock", false}, {"!^i", "ro", "Rock", false},
        {"~", "o.k", "Rock", true},   {"~", "^a", "banana", false}, {"!~", "^a", "banana", true},
        {"~!", "^a", "apple", false},  // the flags count wherever they stand
        {"~i", "^R", "rock", false},  // an expression is as written: "i" and "^" do nothing to it
        {"~", "[", "[", false},  // an invalid expression matches nothing
        {"", "", "", true},
    };
    for (const TCase& c : cases) {
        TSoftAttributeFilterInfo info;
        info.Value.Modifier = QString::fromUtf8(c.Modifier);
        info.Value.Value = QString::fromUtf8(c.Expected);
        // Prepared once for a pick's many tests, or not: the same answers.
        for (const bool prepared : {false, true}) {
            if (prepared)
                info.Prepare();
            EXPECT_EQ(info.Matches(QString::fromUtf8(c.Actual)), c.Match)
                << "modifier \"" << c.Modifier << "\", value \"" << c.Expected << "\", attribute \"" << c.Actual
                << "\", prepared " << prepared;
        }
    }
}

// A value with a MaxCount rests once it was aimed at that often in a row; its key is modifier
// and text, so the same text with another modifier is another value.
TEST(SchedulerSoftFilter, HistoryCountsAValueInARow)
{
    const TSoftAttributeFilterValue twice {u"Happy"_s, {}, 2, 100};
    const TSoftAttributeFilterValue other {u"Happy"_s, u"i"_s, 2, 100};
    const TSoftAttributeFilterValue unlimited {u"Happy"_s, {}, 0, 100};
    TSoftAttributeFilterHistoryInfo history;
    EXPECT_FALSE(history.MustSkip(twice));
    history.Update(twice);
    EXPECT_FALSE(history.MustSkip(twice));
    history.Update(twice);
    EXPECT_TRUE(history.MustSkip(twice));
    EXPECT_FALSE(history.MustSkip(other));
    EXPECT_FALSE(history.MustSkip(unlimited));
    history.Update(other);
    EXPECT_EQ(history.LastValue(), u"iHappy"_s);
    EXPECT_EQ(history.LastValueCount(), 1);
    EXPECT_FALSE(history.MustSkip(twice));
}

// Which items pass the hard filters of a request: type, artist, durations, restrictions at the
// slot, and attribute values with "!" (negation) and "~" (expression) in that order only, their
// variables expanded at the slot's time. A soft filter no item meets keeps every penalty above
// 0, so each item is examined.
TEST_P(SchedulerPickTest, HardFiltersAsATable)
{
    const QString pool = fAccess->CreateFolder(u"Pool"_s, {});
    SetFolderConfig(pool, Smart({u"Variance=0"_s}));
    AddItem(pool, u"T1"_s, u"Band"_s, {u"Mood=Happy"_s, u"Hour=14"_s});
    AddItem(pool, u"T2"_s, u"band"_s, {u"Mood=happy"_s, u"Hour=15"_s}, pitMusic, 200);
    AddItem(pool, u"T3"_s, u"Band"_s, {u"Mood=Sad"_s, u"Hour=14"_s}, pitJingle, 10);
    AddItem(pool, u"T4"_s, u"Other"_s, {u"Mood=!Bang"_s});
    AddItem(pool, u"T5"_s, u"Other"_s);
    const TSoftAttributeFilters nobody {{u"Never"_s, 1, 1, {{u"x"_s, {}, 0, 100}}}};
    const QStringList all {u"T1"_s, u"T2"_s, u"T3"_s, u"T4"_s, u"T5"_s};

    struct TCase {
        const char* Name;
        TItemPickRequest Request;
        QStringList Passing;
        QString Failure;  // the last line of every item that does not pass
    };
    const auto with = [&](QStringList iAttributes) {
        return TItemPickRequest {.Folder = pool, .Attributes = iAttributes, .SoftAttributes = nobody, .Slot = kSlot};
    };
    const QString noMatch = u"Attributes do not match"_s;
    std::vector<TCase> cases {
        {"no conditions", with({}), all, {}},
        {"exact, case counts", with({u"Mood=Happy"_s}), {u"T1"_s}, noMatch},
        {"negated", with({u"Mood=!Happy"_s}), {u"T2"_s, u"T3"_s, u"T4"_s, u"T5"_s}, noMatch},
        {"expression anywhere", with({u"Mood=~^[Hh]ap"_s}), {u"T1"_s, u"T2"_s}, noMatch},
        {"negated expression", with({u"Mood=!~ap"_s}), {u"T3"_s, u"T4"_s, u"T5"_s}, noMatch},
        {"expression of a \"!\"", with({u"Mood=~!B"_s}), {u"T4"_s}, noMatch},
        {"negated exact \"!\" text", with({u"Mood=!!Bang"_s}), {u"T1"_s, u"T2"_s, u"T3"_s, u"T5"_s}, noMatch},
        {"empty value: the attribute absent", with({u"Mood="_s}), {u"T5"_s}, noMatch},
        {"variable at the slot's hour", with({u"Hour=%h"_s}), {u"T1"_s, u"T3"_s}, noMatch},
        {"every line must hold", with({u"Hour=%h"_s, u"Mood=~ap"_s}), {u"T1"_s}, noMatch},
    };
    TItemPickRequest jingles = with({});
    jingles.ItemType = pitJingle;
    cases.push_back({"item type", jingles, {u"T3"_s}, u"Item type does not match: Jingle vs. Music"_s});
    TItemPickRequest artist = with({});
    artist.Artist = u"Band"_s;
    artist.ForceArtist = true;
    cases.push_back({"artist, case counts", artist, {u"T1"_s, u"T3"_s}, {}});
    TItemPickRequest shortest = with({});
    shortest.MinDuration = 180;
    shortest.MaxDuration = 190.5;
    cases.push_back({"durations", shortest, {u"T1"_s, u"T4"_s, u"T5"_s}, {}});

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRun run(fInstance.get(), fAccess.get());
        TItemPickResult result = run.Picker->PickFromFolder(c.Request);
        ASSERT_TRUE(result.Picked) << ErrorText(result.Item.get()).toStdString();
        const std::vector<TExamined> examined = Examined(run.Lines);
        EXPECT_EQ(Passing(examined), c.Passing);
        for (const TExamined& entry : examined)
            if (!c.Passing.contains(entry.Title) && !c.Failure.isEmpty())
                EXPECT_EQ(entry.Lines.value(entry.Lines.size() - 1), c.Failure) << entry.Title.toStdString();
    }

    // The lines of the other checks, read off the items that failed them.
    {
        TRun run(fInstance.get(), fAccess.get());
        run.Picker->PickFromFolder(artist);
        const std::vector<TExamined> examined = Examined(run.Lines);
        ASSERT_EQ(examined.size(), 5u);
        EXPECT_EQ(LinesOf(examined, u"T2"_s), QStringList {u"Artist does not match: Band vs. band"_s});
        run.Lines.clear();
        run.Picker->PickFromFolder(shortest);
        const std::vector<TExamined> durations = Examined(run.Lines);
        ASSERT_EQ(durations.size(), 5u);
        EXPECT_EQ(LinesOf(durations, u"T2"_s), QStringList {u"Duration constraint not satisfied: 200.000 > 190.500"_s});
        EXPECT_EQ(LinesOf(durations, u"T3"_s), QStringList {u"Duration constraint not satisfied: 10.000 < 180.000"_s});
        EXPECT_TRUE(run.Lines.contains(u"Min duration: 180.000"_s));
        EXPECT_TRUE(run.Lines.contains(u"Max duration: 190.500"_s));
    }

    // Restrictions at the slot (a Monday, 14:00): the forbidden hour, not before, not after (the
    // end itself excluded); without a slot nothing is checked.
    for (const TDateTime slot : {kSlot, TDateTime(0)}) {
        TRun run(fInstance.get(), fAccess.get());
        TFolderCacheEntry* folder = run.Folders->LoadFolder(pool, false, nullptr);
        const auto entry = [&](const QString& iTitle) {
            for (TItemCacheEntry* item : folder->Items)
                if (item->Item->GetTitle() == iTitle)
                    return item;
            throw std::runtime_error("no such item");
        };
        entry(u"T1"_s)->RestrictionHours = TWeekdayHourFilter::FromText(QString(14, u'1') + u"0"_s);
        entry(u"T2"_s)->RestrictionNotBefore = kSlot + 1.0 / 24;
        entry(u"T3"_s)->RestrictionNotAfter = kSlot;
        entry(u"T4"_s)->RestrictionNotAfter = kSlot + 1.0 / 24;
        entry(u"T5"_s)->RestrictionHours = TWeekdayHourFilter::FromText(QString(24, u'1') + u"0"_s);  // Tuesday 0:00
        run.TakeLines();
        TItemPickRequest request = with({});
        request.Slot = slot;
        run.Picker->PickFromFolder(request);
        const std::vector<TExamined> examined = Examined(run.Lines);
        if (slot == 0) {
            EXPECT_EQ(Passing(examined), all);
            continue;
        }
        EXPECT_EQ(Passing(examined), (QStringList {u"T4"_s, u"T5"_s}));
        for (const TExamined& item : examined)
            if (item.Title != u"T4"_s && item.Title != u"T5"_s)
                EXPECT_EQ(item.Lines.value(0),
                          item.Title == u"T1"_s ? u"Hour restrictions are not satisifed"_s
                                                : u"Before/after restrictions are not satisifed"_s)
                    << item.Title.toStdString();
    }

    // Nothing passes: the error item, without opener or closer.
    const QString opener = AddItem(fAccess->CreateFolder(u"Openers"_s, {}), u"Opener"_s, u"Station"_s);
    SetFolderConfig(pool, Smart({u"Variance=0"_s, u"Opener="_s + opener}));
    TRun run(fInstance.get(), fAccess.get());
    TItemPickResult result
        = run.Picker->PickFromFolder({.Folder = pool, .Attributes = {u"Mood=Calm"_s}, .Slot = kSlot});
    EXPECT_FALSE(result.Picked);
    EXPECT_EQ(ErrorText(result.Item.get()), u"Did not find any item that matches all filters."_s);
    EXPECT_FALSE(result.Opener);
    EXPECT_FALSE(result.Closer);
}

// A search that ends without candidates after a soft mismatch drops the filter of the highest
// priority, whichever failed, and searches again; the filters left take their value's history
// on, and a value aimed at MaxCount times in a row rests from then on.
TEST_P(SchedulerPickTest, SoftFiltersAreDroppedByPriorityAndRest)
{
    const QString pool = fAccess->CreateFolder(u"Pool"_s, {});
    SetFolderConfig(pool, Smart({u"Variance=0"_s}));
    AddItem(pool, u"Calm"_s, u"A"_s, {u"Mood=Calm"_s, u"Tempo=Slow"_s});
    const QString fastID = AddItem(pool, u"Fast"_s, u"B"_s, {u"Mood=Calm"_s, u"Tempo=Fast"_s});
    // Penalty 0: a mismatch disqualifies. No item is "Wild".
    const TSoftAttributeFilter wild {u"Mood"_s, 0, 0, {{u"Wild"_s, {}, 0, 100}}};
    const TSoftAttributeFilter fast {u"Tempo"_s, 0, 0, {{u"Fast"_s, {}, 0, 100}}};
    struct TCase {
        const char* Name;
        int WildPriority, FastPriority;
        QStringList Dropped;
        QString Picked;
        QStringList HistoryNames;
        int MoodMismatches;
    } const cases[] = {
        {"the failing filter first", 5, 1, {u"Mood"_s}, u"Fast"_s, {u"Tempo"_s}, 2},
        {"another filter first", 1, 5, {u"Tempo"_s, u"Mood"_s}, u"Calm"_s, {}, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSoftAttributeFilters filters {wild, fast};
        filters[0].Priority = c.WildPriority;
        filters[1].Priority = c.FastPriority;
        TRun run(fInstance.get(), fAccess.get());
        // Calm first once no filter is left: Fast was used long before, Calm never.
        run.Folders->LoadFolder(pool, false, nullptr);
        run.Folders->MarkUsed(fastID, At(2, 1));
        TItemPickResult result = run.Picker->PickFromFolder({.Folder = pool, .SoftAttributes = filters, .Slot = kSlot});
        ASSERT_TRUE(result.Picked) << ErrorText(result.Item.get()).toStdString();
        EXPECT_EQ(result.Item->GetTitle(), c.Picked);
        QStringList dropped;
        for (const QString& line : run.Lines)
            if (line.startsWith(u"No matching items found, retrying without soft attribute filter "_s))
                dropped << line.section(u' ', -1);
        EXPECT_EQ(dropped, c.Dropped);
        EXPECT_EQ(run.Lines.count(u"Soft attribute filter for Mood does not match"_s), c.MoodMismatches);
        QStringList names;
        for (const auto& [name, history] : run.Picker->SoftAttributeFilterHistory())
            names << name;
        EXPECT_EQ(names, c.HistoryNames);
    }

    // One value of MaxCount 2: aimed at in two picks, then left out for the rest of the run,
    // whatever the picked items' own values were.
    TRun run(fInstance.get(), fAccess.get());
    const TSoftAttributeFilters twice {{u"Tempo"_s, 0, 3, {{u"Fast"_s, {}, 2, 100}}}};
    QStringList picked;
    for (int i = 0; i < 4; ++i) {
        TItemPickResult result = run.Picker->PickFromFolder({.Folder = pool, .SoftAttributes = twice, .Slot = kSlot});
        picked << result.Item->GetTitle();
        run.History->UpdateItemStatistics(result.Item.get(), kSlot, fAccess->GetDatabaseUniqueID(), run.Folders.get());
    }
    EXPECT_EQ(run.Lines.count(u"Soft attribute filter for Tempo: Fast"_s), 2);
    EXPECT_EQ(run.Lines.count(u"Ignoring soft attribute filter value Fast for Tempo - used too often in a row"_s), 2);
    EXPECT_EQ(run.Lines.count(u"Skipping soft attribute filter for Tempo - total weight is 0"_s), 2);
    EXPECT_EQ(run.Picker->SoftAttributeFilterHistory().at(u"Tempo"_s).LastValueCount(), 2);
    // The second pick aims at Fast as well though it takes Calm (Fast, placed in this slot,
    // costs 11 against Calm's soft penalty of 3): the history counts the value aimed at.
    EXPECT_EQ(picked.mid(0, 2), (QStringList {u"Fast"_s, u"Calm"_s}));
}

// The pick index grows with the variance (at most 31 and the folder's size - 1) and takes that
// candidate among the items of least penalty; MaxPenalty leaves out an item above it, not one at it.
TEST_P(SchedulerPickTest, PickIndexAndMaxPenalty)
{
    const QString five = fAccess->CreateFolder(u"Five"_s, {});
    for (int i = 1; i <= 5; ++i)
        AddItem(five, u"Item %1"_s.arg(i), u"Artist %1"_s.arg(i));
    const QString one = fAccess->CreateFolder(u"One"_s, {});
    AddItem(one, u"Single"_s, u"Solo"_s);
    static const QRegularExpression kIndex(u"smart mode, pick idx: (\\d+)$"_s);
    for (const int variance : {0, 50, 100}) {
        SetFolderConfig(five, Smart({u"Variance=%1"_s.arg(variance)}));
        SetFolderConfig(one, Smart({u"Variance=%1"_s.arg(variance)}));
        QSet<int> indexes;
        for (std::uint64_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(testing::Message() << "variance " << variance << ", seed " << seed);
            TRun run(fInstance.get(), fAccess.get(), seed);
            TFolderCacheEntry* folder = run.Folders->LoadFolder(five, false, nullptr);
            run.Folders->LoadFolder(one, false, nullptr);
            run.TakeLines();
            TItemPickResult result = run.Picker->PickFromFolder({.Folder = five, .Slot = kSlot});
            const QRegularExpressionMatch match = kIndex.match(run.Lines.value(0));
            ASSERT_TRUE(match.hasMatch()) << run.Lines.value(0).toStdString();
            const int index = match.captured(1).toInt();
            indexes.insert(index);
            ASSERT_LE(index, 4);
            // All at penalty 0: the scan stops at the candidate the index names.
            EXPECT_EQ(result.Item->GetTitle(), folder->Items[std::size_t(index)]->Item->GetTitle());
            EXPECT_EQ(int(Examined(run.Lines).size()), index + 1);
            EXPECT_TRUE(run.Lines.contains(u"Pick index reached"_s));
            EXPECT_TRUE(run.Lines.contains(
                u"End of search, i=%1, Count=5, minPenalty=0, minPenaltyListCount=%1"_s.arg(index + 1)));
            run.TakeLines();
            run.Picker->PickFromFolder({.Folder = one, .Slot = kSlot});
            EXPECT_TRUE(run.Lines.value(0).endsWith(u"smart mode, pick idx: 0"_s));
        }
        if (variance == 0)
            EXPECT_EQ(indexes, QSet<int> {0});
        else
            EXPECT_GT(indexes.size(), 1);
        // 100 acts as 99: with 12 seeds the index reaches the folder's end.
        if (variance == 100)
            EXPECT_TRUE(indexes.contains(4));
    }

    // Track separation 6 at 1 per hour, no artist or title separation: "Earlier", used an hour
    // before, costs 5; "Now", used at the slot, 6. Least recently used first.
    const QString pool = fAccess->CreateFolder(u"Pool"_s, {});
    const QString earlier = AddItem(pool, u"Earlier"_s, u"E"_s);
    const QString now = AddItem(pool, u"Now"_s, u"N"_s);
    const QString stop = u"Track separation penalty (6) is greater than minPenalty (5), we can stop here."_s;
    struct TCase {
        int MaxPenalty;
        QString Picked;  // empty: the error item
        QString EarlierLast, NowLast;
        bool Stopped;
    } const cases[] = {
        {0, u"Earlier"_s, u"Overall penalty is 5"_s, u"Overall penalty is 6"_s, true},
        {6, u"Earlier"_s, u"Overall penalty is 5"_s, u"Overall penalty is 6"_s, true},
        {5, u"Earlier"_s, u"Overall penalty is 5"_s, u"Maximum penalty of 5 exceeded, skipping"_s, false},
        {4, {}, u"Maximum penalty of 4 exceeded, skipping"_s, u"Maximum penalty of 4 exceeded, skipping"_s, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.MaxPenalty);
        SetFolderConfig(pool,
                        Smart({u"Variance=0"_s, u"TrackSeparation=6"_s, u"TrackSeparationPenalty=1"_s,
                               u"ArtistSeparation=0"_s, u"TitleSeparation=0"_s, u"MaxPenalty=%1"_s.arg(c.MaxPenalty)}));
        TRun run(fInstance.get(), fAccess.get());
        run.Folders->LoadFolder(pool, false, nullptr);
        run.Folders->MarkUsed(earlier, kSlot - 1.0 / 24);
        run.Folders->MarkUsed(now, kSlot);
        TItemPickResult result = run.Picker->PickFromFolder({.Folder = pool, .Slot = kSlot});
        EXPECT_EQ(result.Picked ? result.Item->GetTitle() : QString(), c.Picked);
        if (!result.Picked)
            EXPECT_EQ(ErrorText(result.Item.get()), u"Did not find any item that matches all filters."_s);
        const std::vector<TExamined> examined = Examined(run.Lines);
        ASSERT_EQ(examined.size(), 2u);
        EXPECT_EQ(examined[0].Lines.value(examined[0].Lines.size() - 1), c.EarlierLast);
        EXPECT_EQ(examined[1].Lines.value(examined[1].Lines.size() - 1), c.NowLast);
        EXPECT_EQ(run.Lines.contains(stop), c.Stopped);
    }
}

// The item's own opener and closer (by its attributes) come first; then the folder's. A
// recursive pick with the option on, of an item filed only below the folder, takes the first of
// its folders below it that has them, and never the picked folder's own.
TEST_P(SchedulerPickTest, OpenersAndClosers)
{
    const QString extras = fAccess->CreateFolder(u"Extras"_s, {});
    const QString topOpener = AddItem(extras, u"Top Opener"_s, u"Station"_s);
    const QString topCloser = AddItem(extras, u"Top Closer"_s, u"Station"_s);
    const QString subOpener = AddItem(extras, u"Sub Opener"_s, u"Station"_s);
    const QString ownOpener = AddItem(extras, u"Own Opener"_s, u"Station"_s);
    const QString top = fAccess->CreateFolder(u"Top"_s, {});
    const QString sub = fAccess->CreateFolder(u"Sub"_s, top);
    SetFolderConfig(top, Smart({u"Variance=0"_s, u"Opener="_s + topOpener, u"Closer="_s + topCloser}));
    SetFolderConfig(sub, {u"Opener="_s + subOpener});
    const QString direct = AddItem(top, u"Direct"_s, u"A"_s, {u"$OPENER="_s + ownOpener});
    // Filed below "Top" and in a folder outside it.
    const QString below = AddItem(sub, u"Below"_s, u"B"_s);
    fAccess->AddItemToFolder(below, extras);

    struct TCase {
        const char* Name;
        bool Option, Recursive;
        QString Only;  // the item the pick must take: the other one used just now
        QString Opener, Closer;
    } const cases[] = {
        {"item's own opener, folder's closer", false, false, direct, u"Own Opener"_s, u"Top Closer"_s},
        {"recursive without the option", false, true, below, u"Top Opener"_s, u"Top Closer"_s},
        {"recursive, item in a sub-folder", true, true, below, u"Sub Opener"_s, {}},
        {"recursive, item in the folder itself", true, true, direct, u"Own Opener"_s, u"Top Closer"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fAccess->SetConfigValue(u"RecursiveOpenerCloser"_s, c.Option ? u"on"_s : u"off"_s);
        TRun run(fInstance.get(), fAccess.get());
        ASSERT_EQ(run.Config.Options.Contains(dbsoRecursiveOpenerCloser), c.Option);
        run.Folders->LoadFolder(top, c.Recursive, nullptr);
        run.Folders->MarkUsed(c.Only == direct ? below : direct, kSlot);
        TItemPickResult result = run.Picker->PickFromFolder({.Folder = top, .Recursive = c.Recursive, .Slot = kSlot});
        ASSERT_TRUE(result.Picked) << ErrorText(result.Item.get()).toStdString();
        EXPECT_EQ(result.Item->GetDatabaseID(), c.Only);
        EXPECT_EQ(result.Opener ? result.Opener->GetTitle() : QString(), c.Opener);
        EXPECT_EQ(result.Closer ? result.Closer->GetTitle() : QString(), c.Closer);
    }

    // The newest item of a folder comes with the folder's opener and closer.
    TRun run(fInstance.get(), fAccess.get());
    TItemPickResult newest = run.Picker->PickMostRecentFromFolder(top, false);
    ASSERT_TRUE(newest.Picked) << ErrorText(newest.Item.get()).toStdString();
    EXPECT_EQ(newest.Item->GetTitle(), u"Direct"_s);
    EXPECT_EQ(newest.Opener ? newest.Opener->GetTitle() : QString(), u"Top Opener"_s);
    EXPECT_EQ(newest.Closer ? newest.Closer->GetTitle() : QString(), u"Top Closer"_s);
}

TEST_P(SchedulerPickTest, AnEmptyFolderGivesAnErrorItem)
{
    const QString empty = fAccess->CreateFolder(u"Empty"_s, {});
    const QString extras = fAccess->CreateFolder(u"Extras"_s, {});
    const QString opener = AddItem(extras, u"Opener"_s, u"Station"_s);
    const QString expected = u"Folder \"Empty\" (%1) is empty."_s.arg(empty);
    for (const char* mode : {"Smart", "Random", "Rotation", "AdvancedRotation"}) {
        SCOPED_TRACE(mode);
        SetFolderConfig(
            empty,
            {u"SchedulerSettingsOverride=on"_s, u"SelectionMode="_s + QString::fromUtf8(mode), u"Opener="_s + opener});
        TRun run(fInstance.get(), fAccess.get());
        TItemPickResult result = run.Picker->PickFromFolder({.Folder = empty, .Slot = kSlot});
        EXPECT_FALSE(result.Picked);
        EXPECT_EQ(ErrorText(result.Item.get()), expected);
        EXPECT_FALSE(result.Opener);
        TItemPickResult newest = run.Picker->PickMostRecentFromFolder(empty, true);
        EXPECT_FALSE(newest.Picked);
        EXPECT_EQ(ErrorText(newest.Item.get()), expected);
        EXPECT_FALSE(newest.Opener);
    }
}

// Penalties are checked sums and products: one that overflows fails the pick with an error item
// instead of wrapping round to a small penalty that would favour the item.
TEST_P(SchedulerPickTest, AnOverflowingPenaltyGivesAnErrorItem)
{
    const QString pool = fAccess->CreateFolder(u"Pool"_s, {});
    const QString song = AddItem(pool, u"Song"_s, u"Singer"_s);
    for (const char* penalty : {"TrackSeparationPenalty=2147483647", "TrackSeparationPenalty=715827882"}) {
        SCOPED_TRACE(penalty);
        SetFolderConfig(pool, Smart({QString::fromUtf8(penalty)}));
        TRun run(fInstance.get(), fAccess.get());
        run.Folders->LoadFolder(pool, false, nullptr);
        run.Folders->MarkUsed(song, kSlot);
        TItemPickResult result = run.Picker->PickFromFolder({.Folder = pool, .Slot = kSlot});
        // 3 hours at 715,827,882 is 2,147,483,646: the largest penalty that fits.
        const bool fits = QString::fromUtf8(penalty).endsWith(u"882"_s);
        EXPECT_EQ(result.Picked, fits) << ErrorText(result.Item.get()).toStdString();
        if (fits)
            EXPECT_TRUE(run.Lines.contains(u"Overall penalty is 2147483646"_s));
        else
            EXPECT_EQ(ErrorText(result.Item.get()), u"Integer overflow"_s);
    }
}

// Every line of one smart pick, written out by hand: two soft filters (their values drawn, then
// ordered by priority), an artist filter, the history of artist and title, the track penalty that
// ends the scan.
TEST_P(SchedulerPickTest, LogOfOneSmartPick)
{
    const QString pool = fAccess->CreateFolder(u"Pool"_s, {});
    SetFolderConfig(pool, Smart({u"Variance=0"_s}));
    const QString first = AddItem(pool, u"First Song"_s, u"Band"_s, {u"Mood=Calm"_s, u"Tempo=Slow"_s});
    const QString second = AddItem(pool, u"Second Song [Edit]"_s, u"Band"_s, {u"Mood=Calm"_s, u"Tempo=Fast"_s});
    const QString wild = AddItem(pool, u"Wild One"_s, u"Band"_s, {u"Mood=Wild"_s});
    const QString third = AddItem(pool, u"Third"_s, u"Band"_s, {u"Mood=Calm"_s, u"Tempo=Slow"_s});
    const QString fourth = AddItem(pool, u"Fourth"_s, u"Other"_s);
    const QString elsewhere = fAccess->CreateFolder(u"Elsewhere"_s, {});
    const QString remix = AddItem(elsewhere, u"Second Song"_s, u"Band feat. Guest"_s);

    // A run whose log goes nowhere skips making the lines and picks the same.
    for (const bool heard : {false, true}) {
        TRun run(fInstance.get(), fAccess.get());
        if (!heard)
            run.Log.SetWatcher({});
        run.Folders->LoadFolder(pool, false, nullptr);
        // Least recently used first: Fourth (never), First Song, Wild One, Second Song [Edit], Third.
        run.Folders->MarkUsed(first, At(2, 12, 40));
        run.Folders->MarkUsed(wild, At(2, 13));
        run.Folders->MarkUsed(second, At(2, 13, 40));
        run.Folders->MarkUsed(third, At(2, 13, 50));
        run.History->UpdateItemStatistics(run.Cache.CreatePlaylistItem(remix).get(), At(2, 13), {}, nullptr);
        run.TakeLines();
        const TSoftAttributeFilters filters {{u"Tempo"_s, 1, 4, {{u"Slow"_s, {}, 0, 1}}},
                                             {u"Mood"_s, 2, 0, {{u"Calm"_s, {}, 0, 1}}}};
        TItemPickResult result = run.Picker->PickFromFolder(
            {.Folder = pool, .SoftAttributes = filters, .Artist = u"Band"_s, .ForceArtist = true, .Slot = kSlot});
        ASSERT_TRUE(result.Picked) << ErrorText(result.Item.get()).toStdString();
        EXPECT_EQ(result.Item->GetDatabaseID(), first);
        if (!heard) {
            EXPECT_TRUE(run.Lines.isEmpty());
            continue;
        }

        const QStringList expected {
            u"Pick item from folder \"Pool\" (%1), item count: 5, smart mode, pick idx: 0"_s.arg(pool),
            u"Artist filter: Band"_s,
            u"Soft attribute filter for Tempo: Slow"_s,
            u"Soft attribute filter for Mood: Calm"_s,
            {},
            u"1/5: ID %1, artist \"Other\", title \"Fourth\""_s.arg(fourth),
            u"Artist does not match: Band vs. Other"_s,
            {},
            u"2/5: ID %1, artist \"Band\", title \"First Song\""_s.arg(first),
            u"Last use: 2026-03-02 12:40"_s,
            u"Track separation is 1"_s,
            u"Track separation penalty is 4"_s,
            u"Artist separation for \"BAND\" is 1"_s,
            u"Artist separation penalty is 1"_s,
            u"Title separation for \"FIRST SONG\" is <infinite>"_s,
            u"Title separation penalty is 0"_s,
            u"Overall penalty is 5"_s,
            {},
            u"3/5: ID %1, artist \"Band\", title \"Wild One\""_s.arg(wild),
            u"Soft attribute filter for Mood does not match"_s,
            {},
            u"4/5: ID %1, artist \"Band\", title \"Second Song [Edit]\""_s.arg(second),
            u"Soft attribute filter for Tempo does not match, penalty 4"_s,
            u"Soft attribute filter penalty is 4"_s,
            u"Last use: 2026-03-02 13:40"_s,
            u"Track separation is 0"_s,
            u"Track separation penalty is 6"_s,
            u"Artist separation for \"BAND\" is 1"_s,
            u"Artist separation penalty is 1"_s,
            u"Title separation for \"SECOND SONG\" is 1"_s,
            u"Title separation penalty is 2"_s,
            u"Overall penalty is 13"_s,
            {},
            u"5/5: ID %1, artist \"Band\", title \"Third\""_s.arg(third),
            u"Last use: 2026-03-02 13:50"_s,
            u"Track separation is 0"_s,
            u"Track separation penalty is 6"_s,
            u"Artist separation for \"BAND\" is 1"_s,
            u"Artist separation penalty is 1"_s,
            u"Title separation for \"THIRD\" is <infinite>"_s,
            u"Title separation penalty is 0"_s,
            u"Overall penalty is 7"_s,
            {},
            u"Track separation penalty (6) is greater than minPenalty (5), we can stop here."_s,
            {},
            u"End of search, i=5, Count=5, minPenalty=5, minPenaltyListCount=1"_s,
            {},
            u"Picked: ID %1, artist \"Band\", title \"First Song\""_s.arg(first),
            {},
        };
        EXPECT_EQ(run.Lines, expected) << run.Lines.join(u"\n"_s).toStdString();
    }
}

// A silent run skips weighing the separations of an item whose soft penalty alone exceeds the
// smallest total found, where no separation penalty is negative and no sum can overflow; it
// must take the same items as the logged run, which weighs every item. Forty picks each, placed
// four an hour, from a folder where most items miss some soft filter, with artists of several
// names and titles of one key: bounded penalties, a negative one (nothing skipped) and filters
// compared other than by exact text. Then a second history and picker over the same folders.
TEST_P(SchedulerPickTest, ASilentRunSkipsOnlyWhatCannotMatter)
{
    const QString pool = fAccess->CreateFolder(u"Pool"_s, {});
    const char* const moods[] = {"Calm", "Happy", "Dark"};
    for (int i = 0; i < 60; ++i) {
        const QString artist = i % 7 == 0 ? u"Artist %1 feat. Artist %2"_s.arg(i % 5).arg(i % 3)
                                          : u"Artist %1"_s.arg(i % 9);
        const QString title = i % 6 == 0 ? u"Song %1 [Live]"_s.arg(i / 6) : u"Song %1"_s.arg(i);
        AddItem(pool, title, artist,
                {u"Mood=%1"_s.arg(QString::fromUtf8(moods[i % 3])), u"Tempo=%1"_s.arg(i % 4 < 3 ? u"Slow"_s : u"Fast"_s),
                 u"Energy=e%1"_s.arg(i % 5)});
    }
    const QStringList separations {u"Variance=40"_s, u"TrackSeparation=6"_s, u"TrackSeparationPenalty=2"_s,
                                   u"ArtistSeparation=3"_s, u"TitleSeparation=4"_s, u"TitleSeparationPenalty=3"_s};
    const TSoftAttributeFilters exact {
        {u"Mood"_s, 3, 10, {{u"Calm"_s, {}, 0, 60}, {u"Dark"_s, {}, 2, 40}}},
        {u"Tempo"_s, 2, 5, {{u"Slow"_s, {}, 0, 50}, {u"Fast"_s, {}, 0, 50}}},
        {u"Energy"_s, 1, 3, {{u"e1"_s, {}, 0, 100}, {u"e4"_s, {}, 0, 100}}}};
    const TSoftAttributeFilters modifiers {
        {u"Mood"_s, 3, 10, {{u"calm"_s, u"i"_s, 0, 50}, {u"Ha"_s, u"^"_s, 0, 50}}},
        {u"Tempo"_s, 2, 5, {{u"Slow"_s, u"!"_s, 0, 50}, {u"^F"_s, u"~"_s, 0, 50}}},
        {u"Energy"_s, 1, 3, {{u"e2"_s, {}, 0, 100}}}};
    struct TCase {
        const char* Name;
        QString ArtistPenalty;
        TSoftAttributeFilters Filters;
    } const cases[] = {
        {"bounded penalties", u"ArtistSeparationPenalty=4"_s, exact},
        {"a negative separation penalty", u"ArtistSeparationPenalty=-1"_s, exact},
        {"filters by case, prefix, expression and inversion", u"ArtistSeparationPenalty=4"_s, modifiers},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetFolderConfig(pool, Smart(separations + QStringList {c.ArtistPenalty}));
        QStringList picks[2];
        for (const bool heard : {true, false}) {
            TRun run(fInstance.get(), fAccess.get());
            if (!heard)
                run.Log.SetWatcher({});
            for (int i = 0; i < 40; ++i) {
                const TDateTime slot = kSlot + (i / 4) / 24.0;
                TItemPickResult result
                    = run.Picker->PickFromFolder({.Folder = pool, .SoftAttributes = c.Filters, .Slot = slot});
                ASSERT_TRUE(result.Picked) << ErrorText(result.Item.get()).toStdString();
                picks[heard ? 0 : 1] << u"%1 (%2 examined)"_s.arg(result.Item->GetTitle()).arg(run.Picker->LastExamined());
                run.History->UpdateItemStatistics(result.Item.get(), slot, fAccess->GetDatabaseUniqueID(),
                                                  run.Folders.get());
            }
        }
        EXPECT_EQ(picks[1], picks[0]) << picks[0].join(u"\n"_s).toStdString();
        // Not one item again and again: the separations and the variance do their part.
        QStringList distinct = picks[0];
        distinct.removeDuplicates();
        EXPECT_GT(distinct.size(), 20);
    }

    // Items keep the numbers of the history and picker that read them; another pair over the
    // same folders numbers the attributes in another order and must read the items again.
    SetFolderConfig(pool, Smart({u"Variance=0"_s}));
    TRun run(fInstance.get(), fAccess.get());
    run.Log.SetWatcher({});
    const TSoftAttributeFilters calm {{u"Mood"_s, 1, 0, {{u"Calm"_s, {}, 0, 100}}}};
    const TSoftAttributeFilters fast {{u"Tempo"_s, 1, 0, {{u"Fast"_s, {}, 0, 100}}}};
    TItemPickResult first = run.Picker->PickFromFolder({.Folder = pool, .SoftAttributes = calm, .Slot = kSlot});
    ASSERT_TRUE(first.Picked) << ErrorText(first.Item.get()).toStdString();
    EXPECT_EQ(first.Item->GetAttributes()->GetValue(u"Mood"_s), u"Calm"_s);
    TUsageHistory history(run.Config, run.Log);
    TItemPicker picker(fInstance.get(), *run.Folders, history, run.Log, run.Random, run.Cache);
    TItemPickResult second = picker.PickFromFolder({.Folder = pool, .SoftAttributes = fast, .Slot = kSlot});
    ASSERT_TRUE(second.Picked) << ErrorText(second.Item.get()).toStdString();
    EXPECT_EQ(second.Item->GetAttributes()->GetValue(u"Tempo"_s), u"Fast"_s);
}

INSTANTIATE_TEST_SUITE_P(Systems, SchedulerPickTest, testing::Values(TSQLSystem::SQLite), DBTestParamName);

}  // namespace scheduler_pick_test
