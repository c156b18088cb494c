// Advertising: the configuration and campaign documents against documents written by hand; the
// advertising scheduler as a table of campaign sets and the blocks they give, the same whatever
// order the campaigns come in and under every locale (this executable also runs under
// de_DE.UTF-8, where the decimal separator is ","); and whole blocks from a library on SQLite,
// PostgreSQL and MariaDB whose campaigns were stored through the item routes: imaging,
// containers with their origin, regions, items that do not load and import sources.
#include "../app/startup_instance.h"
#include "../db/db_library_support.h"
#include "scheduler_library_bed.h"

#include "audio/containers/ad_container_playlist_item.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/json_reader.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "dbclient/access/sql_db_access.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/search/playlist_import_settings.h"
#include "scheduler/advertising/ad_campaigns.h"
#include "scheduler/advertising/ad_config.h"
#include "scheduler/advertising/ad_scheduler.h"
#include "scheduler/blocks/block_import.h"

#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace dbtest;
using namespace DBCampaign;
using namespace SendalonTypes;

namespace scheduler_advertising_test {

// The process takes the locale of its environment, as the program does.
class TAdvertisingLocaleEnvironment : public ::testing::Environment {
public:
    // googletest runs this once, before the first test. The C library and Qt keep separate
    // locales, so both have to be set for number formatting in either of them to meet the "," of
    // de_DE.
    void SetUp() override
    {
        // A C program starts in the "C" locale whatever its environment says, so without this call
        // the C functions would go on writing "." under de_DE.UTF-8.
        std::setlocale(LC_ALL, "");
        QLocale::setDefault(QLocale::system());
    }
};
// googletest takes ownership of the environment, so it is not deleted here. The variable exists
// only so that the registration runs during static initialisation, ahead of any test.
const auto* const gLocaleEnvironment = ::testing::AddGlobalTestEnvironment(new TAdvertisingLocaleEnvironment);

// 2024-01-01 (day 45292) is a Monday.
const TDateTime kSlot = EncodeDateTime(2024, 1, 1, 7);

TEST(AdvertisingLocale, TheRequestedLocaleIsInEffect)
{
    // The expected separator comes from outside the process, so the test can notice a locale that
    // is not installed. In that case setlocale fails quietly and the other tests would pass
    // without having tried ",".
    const char* expected = std::getenv("SENDALON_TEST_DECIMAL_POINT");
    if (!expected)
        GTEST_SKIP() << "SENDALON_TEST_DECIMAL_POINT is not set; run through ctest to check the locale";
    // A default-constructed QLocale takes the default that the environment class set, so this
    // checks that step as well as the system's locale.
    EXPECT_EQ(QLocale().decimalPoint(), QString::fromUtf8(expected));
}

// ---------------------------------------------------------------------------------------------
// Documents

class AdvertisingDocuments : public testing::Test {
protected:
    IInstanceData* Instance() const { return fRun.instance(); }
    // googletest builds a new fixture for each test, so every test here gets a startup instance of
    // its own and shares no state with the others.
    startuptest::TStartupInstance fRun {startuptest::OfflineStartup()};
};

// A block's fields in one line: name|source|regions|opener|closer|inliner|always|artist|title|
// type|colour|fill|filler|import number|projected time.
QString Summary(const TAdBlockInfo& iBlock)
{
    // The order of the fields is fixed, because the tests build their expected lines by hand and
    // by string edits. An empty field stays as nothing between two bars. A colour of clNone is
    // written as "none" and not passed to ColorToHTML.
    return QStringList {iBlock.Name,
                        QString::number(iBlock.Source),
                        QString::number(iBlock.RegionCount),
                        iBlock.Opener,
                        iBlock.Closer,
                        iBlock.Inliner,
                        iBlock.AlwaysContainer ? u"always"_s : u"-"_s,
                        iBlock.ContainerArtist,
                        iBlock.ContainerTitle,
                        TEnum<TPlaylistItemType>::ToKey(iBlock.ContainerItemType),
                        iBlock.ContainerColor == clNone ? u"none"_s : ColorToHTML(iBlock.ContainerColor),
                        TEnum<TAutoFillMethod>::ToKey(iBlock.ContainerAutoFillMethod),
                        iBlock.ContainerFiller,
                        QString::number(iBlock.ImportBlockNumber),
                        TimeToISOString(false, iBlock.ProjectedTime)}
        .join(u'|');
}
QStringList Summaries(const TDBAdvertisingConfig& iConfig)
{
    QStringList result;
    // Blocks are numbered from 1. A configuration without a block list reports a count of -1, so
    // the loop does not run and the result is empty.
    for (int i = 1; i <= iConfig.GetBlockCount(); ++i)
        result << Summary(iConfig.Blocks[std::size_t(i)]);
    return result;
}
QString DefaultBlock(int iNumber)
{
    // Only the import number differs between new blocks. Block 2, for example, gives
    // "|0|0||||always|Advertising||Advertising|none|None||2|00:00:00", with the name empty before
    // the first bar.
    return u"|0|0||||always|Advertising||Advertising|none|None||%1|00:00:00"_s.arg(iNumber);
}

// An empty value gives four new blocks, and the document written for them is the one below.
TEST_F(AdvertisingDocuments, DefaultConfigurationAndItsDocument)
{
    TDBAdvertisingConfig config(Instance(), {});
    EXPECT_EQ(Summaries(config), (QStringList {DefaultBlock(1), DefaultBlock(2), DefaultBlock(3), DefaultBlock(4)}));
    // This counts the blocks whose source is 0. After block 3 below gets source 2 and the list has
    // grown to six, it gives 5.
    EXPECT_EQ(config.GetInternalBlockCount(), 4);

    // QString::arg replaces every occurrence of the marker, so one number fills both
    // ImportBlockNumber and AliasNumber. The two keys have to carry the same value in a written
    // document.
    const char* block = R"({"Name": "", "Source": 0, "RegionCount": 0, "Opener": "", "Closer": "", "Inliner": "",
        "AlwaysContainer": true, "ContainerArtist": "Advertising", "ContainerTitle": "", "ContainerItemType": "Advertising",
        "ContainerColor": "", "ContainerAutoFillMethod": "None", "ContainerFiller": "", "ImportBlockNumber": %1,
        "AliasNumber": %1, "ProjectedTime": "00:00:00"})";
    QStringList blocks;
    for (int i = 1; i <= 4; ++i)
        blocks << QString::fromUtf8(block).arg(i);
    // The order of the two names is checked as well as their presence, because the stored text
    // follows it.
    const Ref<IPersistentObject> saved = config.Save();
    EXPECT_EQ(saved->GetNamesArray(), (QStringList {u"Blocks"_s, u"ImportSources"_s}));
    EXPECT_EQ(saved->GetValue(u"Blocks"_s)->AsJSon(false, false),
              Compact((u"["_s + blocks.join(u',') + u"]"_s).toUtf8().constData()));
    // Eight import sources, each the document of a settings object of its own.
    const Ref<IPersistentArray> sources = saved->GetValue(u"ImportSources"_s)->AsArray();
    ASSERT_EQ(sources->GetCount(), 8);
    // The reference is the document of a newly made settings object, so a new member in the import
    // settings does not break this test.
    const QString fresh = NewPlaylistImportSettings(Instance())->Save(0)->AsJSon(false, false);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(sources->GetItem(i)->AsJSon(false, false), fresh);
    // The sources have equal content but must be separate objects. With a shared one, setting the
    // folder of source 1 would change source 2.
    EXPECT_NE(config.ImportSource(1).get(), config.ImportSource(2).get());

    // Names: generic outside the list and for unnamed blocks.
    config.Blocks[2].Name = u"Morning"_s;
    // The second argument puts the number and a colon in front of the name. Numbers outside the
    // list, here 5 and 0 with four blocks, give the generic name and do not raise.
    EXPECT_EQ(config.GetBlockName(1, false), u"Block 1"_s);
    EXPECT_EQ(config.GetBlockName(2, false), u"Morning"_s);
    EXPECT_EQ(config.GetBlockName(2, true), u"2: Morning"_s);
    EXPECT_EQ(config.GetBlockName(5, true), u"5: Block 5"_s);
    EXPECT_EQ(config.GetBlockName(0, false), u"Block 0"_s);

    // Growing keeps the blocks there and adds new ones with their own import numbers.
    config.Blocks[3].Source = 2;
    config.SetBlockCount(6);
    // A summary begins with the name, which is empty in a new block, so putting "Morning" in front
    // gives the renamed block 2. For block 3 the pair "|0|0|" is source and region count, of which
    // only the source becomes 2.
    QStringList expected {DefaultBlock(1), u"Morning"_s + DefaultBlock(2), DefaultBlock(3).replace(u"|0|0|"_s, u"|2|0|"_s),
                          DefaultBlock(4), DefaultBlock(5), DefaultBlock(6)};
    EXPECT_EQ(Summaries(config), expected);
    EXPECT_EQ(config.GetInternalBlockCount(), 5);
    // Shrinking drops blocks from the end. The first two must keep their content, the name
    // "Morning" included.
    config.SetBlockCount(2);
    expected.resize(2);
    EXPECT_EQ(Summaries(config), expected);
}

// Stored configurations as written by hand, read with LoadJSON (which never raises) and with
// Load (which lets a number beyond 32 bits through).
TEST_F(AdvertisingDocuments, ConfigurationsReadFromDocuments)
{
    // These are expected where reading fails as a whole: one bad number discards the entire
    // document, so the name "Lost" does not survive in its row.
    const QStringList defaults {DefaultBlock(1), DefaultBlock(2), DefaultBlock(3), DefaultBlock(4)};
    // The first row shows the choice of the import number: alias 3 wins over import number 5,
    // alias 0 counts as absent and gives 5, and the third block has neither and takes its
    // position, 3. Note also that a block read without ContainerArtist has an empty artist, while
    // a new block has "Advertising".
    const struct {
        const char* Name;
        const char* JSON;
        // An empty list stands for a document that reads but has no usable block list. That is
        // different from a failed read, which gives the four default blocks.
        QStringList Expected;  // the blocks after LoadJSON
        // Looked at only when the text parses to an object, because Load takes nothing else. The
        // rows "malformed" and "not an object" leave the loop before it is compared.
        bool LoadRaises;
    } cases[] = {
        {"alias numbers", R"({"Blocks": [{"AliasNumber": 3, "ImportBlockNumber": 5}, {"AliasNumber": 0, "ImportBlockNumber": 5}, {}]})",
         {u"|0|0||||always|||Advertising|none|None||3|00:00:00"_s, u"|0|0||||always|||Advertising|none|None||5|00:00:00"_s,
          u"|0|0||||always|||Advertising|none|None||3|00:00:00"_s},
         false},
        {"every member",
         R"({"Blocks": [{"Name": "Morning", "Source": 2, "RegionCount": 3, "Opener": "7", "Closer": "8", "Inliner": "9",
             "AlwaysContainer": false, "ContainerArtist": "Ads", "ContainerTitle": "Break", "ContainerItemType": "jingle",
             "ContainerColor": "#FF8000", "ContainerAutoFillMethod": "FillerFadeOut", "ContainerFiller": "10",
             "ImportBlockNumber": 4, "ProjectedTime": "00:15:30"}]})",
         {u"Morning|2|3|7|8|9|-|Ads|Break|Jingle|#FF8000|FillerFadeOut|10|4|00:15:30"_s},
         false},
        {"unreadable members",
         R"({"Blocks": [{"Source": "2", "AlwaysContainer": "no", "ContainerItemType": "NoSuchType", "ContainerColor": "orange",
             "ContainerAutoFillMethod": "Sideways", "ProjectedTime": "0:15:30"}, {"ProjectedTime": "25:00:00"}, 7]})",
         {u"|0|0||||always|||Advertising|none|None||1|00:00:00"_s, u"|0|0||||always|||Advertising|none|None||2|00:00:00"_s,
          u"|0|0||||always|||Advertising|none|None||3|00:00:00"_s},
         false},
        {"no blocks", R"({"ImportSources": []})", {}, false},
        {"blocks that are no list", R"({"Blocks": {"Name": "x"}})", {}, false},
        {"a number beyond 32 bits", R"({"Blocks": [{"Name": "Lost", "Source": 4294967296}]})", defaults, true},
        {"an import number beyond 32 bits", R"({"Blocks": [{"AliasNumber": -2147483649}]})", defaults, true},
        {"malformed", R"({"Blocks": [)", defaults, true},
        {"not an object", R"([1, 2])", defaults, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The constructor reads the text the way LoadJSON does, so even the malformed rows must
        // get through here without an exception.
        TDBAdvertisingConfig config(Instance(), QString::fromUtf8(c.JSON));
        EXPECT_EQ(Summaries(config), c.Expected);
        if (c.Expected.isEmpty())
            EXPECT_EQ(config.GetBlockCount(), -1);

        // Written and read again, the blocks stay as they were read; the import number goes
        // under both keys.
        TDBAdvertisingConfig again(Instance(), config.SaveJSON());
        EXPECT_EQ(Summaries(again), c.Expected);
        // A count of -1 or 0 has no first block to look into.
        if (config.GetBlockCount() >= 1) {
            const Ref<IPersistentObject> first = config.Save()->FindArrayOrEmpty(u"Blocks"_s)->GetItem(0)->AsObject();
            // The fallback -1 differs from every import number in the table, so a missing key
            // fails the comparison and cannot pass by accident.
            EXPECT_EQ(first->FindInteger(u"AliasNumber"_s, -1), config.Blocks[1].ImportBlockNumber);
            EXPECT_EQ(first->FindInteger(u"ImportBlockNumber"_s, -1), config.Blocks[1].ImportBlockNumber);
        }

        Ref<IPersistentStorage> parsed;
        try {
            parsed = JSONToPersistentStorage(QString::fromUtf8(c.JSON));
        } catch (const Exception&) {
            continue;  // LoadJSON's own failure, seen above
        }
        if (parsed->GetType() != ptObject)
            continue;
        // Load is tried on a fresh configuration, because the one above has already been filled by
        // LoadJSON.
        TDBAdvertisingConfig direct(Instance(), {});
        // The limits are those of a signed 32-bit integer: 4294967296 is 2 to the power of 32, and
        // -2147483649 is one below the smallest value. A member of the wrong type, such as the
        // text "2" for a number, is passed over and does not raise.
        if (c.LoadRaises)
            EXPECT_THROW(direct.Load(parsed->AsObject().get()), ERangeError);
        else
            EXPECT_NO_THROW(direct.Load(parsed->AsObject().get()));
    }
}

// The stored text is compact and writes characters outside ASCII as escapes; the import
// sources take the first eight documents of the list, and a shorter list changes only its own.
TEST_F(AdvertisingDocuments, StoredTextAndImportSources)
{
    TDBAdvertisingConfig config(Instance(), {});
    // The name holds one character outside ASCII and one control character, which JSON allows in a
    // string only as an escape.
    config.Blocks[1].Name = u"Müller\tbreak"_s;
    const QString json = config.SaveJSON();
    EXPECT_FALSE(json.contains(u'ü'));
    EXPECT_FALSE(json.contains(u'\n'));
    EXPECT_TRUE(json.startsWith(u"{\"Blocks\":[{\"Name\":\"M\\u00"_s, Qt::CaseInsensitive)) << json.toStdString();
    EXPECT_EQ(TDBAdvertisingConfig(Instance(), json).Blocks[1].Name, u"Müller\tbreak"_s);

    QStringList ten;
    for (int i = 1; i <= 10; ++i)
        ten << u"{\"SourceFolder\": \"/import/%1\"}"_s.arg(i);
    // Ten documents are offered for eight places. The last two must be ignored without an error.
    config.LoadJSON(u"{\"Blocks\": [], \"ImportSources\": ["_s + ten.join(u',') + u"]}"_s);
    // Kept across the next load, so that the object's identity can be compared afterwards.
    const Ref<IPlaylistImportSettings> first = config.ImportSource(1);
    QStringList folders;
    for (int i = 1; i <= 8; ++i)
        folders << config.ImportSource(i)->GetSourceFolder();
    EXPECT_EQ(folders.join(u' '), u"/import/1 /import/2 /import/3 /import/4 /import/5 /import/6 /import/7 /import/8"_s);

    config.LoadJSON(uR"({"Blocks": [], "ImportSources": [{"SourceFolder": "/a"}, {"SourceFolder": "/b"}, {}]})"_s);
    folders.clear();
    for (int i = 1; i <= 8; ++i)
        folders << config.ImportSource(i)->GetSourceFolder();
    // The two blanks after "/b" are the empty folder of source 3: an empty document in the list
    // resets its source, while sources 4 to 8 have no document and keep their folders from the
    // load before.
    EXPECT_EQ(folders.join(u' '), u"/a /b  /import/4 /import/5 /import/6 /import/7 /import/8"_s);
    // Loading changes the objects' content, never the objects.
    EXPECT_EQ(config.ImportSource(1).get(), first.get());
    // The sources are numbered 1 to 8, and a number past the end raises instead of giving a null
    // or a new object.
    EXPECT_THROW(config.ImportSource(9), ERangeError);
}

TEST(AdvertisingCampaigns, NewCampaignDocument)
{
    TDBCampaign campaign;
    EXPECT_TRUE(campaign.Enabled);
    // Reminder, NotBefore and NotAfter are left out while they are unset. Save(false) also leaves
    // out the item.
    EXPECT_EQ(campaign.Save(false)->AsJSon(false, false),
              Compact(R"({"Description": "", "Position": "Anywhere", "Priority": 0, "Enabled": true, "Stations": [],
                  "Regions": [], "Entries": []})"));
    // With true the item is written too, and as the first member.
    EXPECT_EQ(campaign.Save(true)->GetNamesArray().first(), u"Item"_s);
}

// A document written by hand: weekly and dated bookings share the entry list, out-of-range
// bookings and regions are dropped, an unreadable date is no limit.
TEST(AdvertisingCampaigns, CampaignReadFromADocument)
{
    TDBCampaign campaign;
    // The weekday member serves both kinds of booking: 3 is a day of the week and 45292 is the day
    // number of 2024-01-01. Each bad value sits beside good ones, so the test shows that one bad
    // entry does not take the rest of its list with it.
    campaign.Load(Json(R"({"Item": "12", "Description": "Spring sale", "Position": "beginning", "Priority": -3,
        "Reminder": "13", "NotBefore": "2024-01-01T00:00:00", "NotAfter": "2024-02-01T06:30:00.500", "Enabled": false,
        "Stations": ["1", "Two"], "Regions": [0, 3, 300, 3, "4"],
        "Entries": [{"Weekday": 3, "Hour": 7, "Block": 2}, {"Weekday": 45292, "Hour": 7, "Block": 2},
                    {"Weekday": 1, "Hour": 24, "Block": 1}, {"Weekday": 1, "Hour": 5, "Block": 129},
                    {"Weekday": 1, "Hour": 5, "Block": 0}, "x", {"Hour": 6, "Block": 1},
                    {"Weekday": 1, "Hour": 0, "Block": 128}]})")
                      ->AsObject()
                      .get());
    // Regions shrink to 3 alone: 0 and 300 are out of range, the second 3 is a duplicate and "4"
    // is text. Weekly entries are written first and in order, then the dated ones. The entry
    // without a weekday is kept as a dated booking for day -1. The half second of NotAfter is not
    // written.
    EXPECT_EQ(campaign.Save(true)->AsJSon(false, false),
              Compact(R"({"Item": "12", "Description": "Spring sale", "Position": "Beginning", "Priority": -3,
                  "Reminder": "13", "NotBefore": "2024-01-01T00:00:00", "NotAfter": "2024-02-01T06:30:00",
                  "Enabled": false, "Stations": ["1", "Two"], "Regions": [3],
                  "Entries": [{"Weekday": 1, "Hour": 0, "Block": 128}, {"Weekday": 3, "Hour": 7, "Block": 2},
                              {"Weekday": 45292, "Hour": 7, "Block": 2}, {"Weekday": -1, "Hour": 6, "Block": 1}]})"));
    EXPECT_TRUE(campaign.HasEntry(3, 7, 2));
    EXPECT_FALSE(campaign.HasEntry(3, 7, 1));
    EXPECT_TRUE(campaign.HasExtEntry(45292, 7, 2));
    // Both lookups must compare all three parts. The same day and hour with another block is no
    // booking, and neither is the same hour and block one day later.
    EXPECT_FALSE(campaign.HasExtEntry(45292, 7, 1));
    EXPECT_FALSE(campaign.HasExtEntry(45293, 7, 2));
    // Asking outside the ranges (weekday 8 or 0, block 129) answers false, whereas setting a
    // booking outside them raises, as the last line of this group shows for hour 24.
    EXPECT_FALSE(campaign.HasEntry(8, 0, 1));
    EXPECT_FALSE(campaign.HasEntry(1, 0, 129));
    EXPECT_FALSE(campaign.HasEntry(0, 0, 1));
    // The station was stored as "Two", so station IDs are compared without regard to case.
    EXPECT_TRUE(campaign.HasStation(u"two"_s));
    EXPECT_THROW(campaign.SetEntry(1, 24, 1, true), ERangeError);

    // A copy answers like the original, its item included.
    TDBCampaign copy;
    // Assign has to bring over the dated bookings in a form that can be looked up, not only in the
    // form that is saved, so both are checked.
    copy.Assign(campaign);
    EXPECT_EQ(copy.Item, u"12"_s);
    EXPECT_TRUE(copy.HasExtEntry(45292, 7, 2));
    EXPECT_EQ(copy.Save(true)->AsJSon(false, false), campaign.Save(true)->AsJSon(false, false));

    // Dates that do not read are no limits; loading again replaces everything.
    campaign.Load(Json(R"({"NotBefore": "2024-02-30T00:00:00", "NotAfter": "2024-01-01 00:00:00", "Stations": ["9"]})")
                      ->AsObject()
                      .get());
    // Members missing from the second document return to their defaults: the item is empty again
    // and the campaign is enabled, though it was disabled before.
    EXPECT_EQ(campaign.Save(true)->AsJSon(false, false),
              Compact(R"({"Item": "", "Description": "", "Position": "Anywhere", "Priority": 0, "Enabled": true,
                  "Stations": ["9"], "Regions": [], "Entries": []})"));

    // Numbers beyond 32 bits are refused.
    for (const char* bad : {R"({"Priority": 2147483648})", R"({"Entries": [{"Weekday": 1e10, "Hour": 1, "Block": 1}]})",
                            R"({"Regions": [-2147483649]})"}) {
        SCOPED_TRACE(bad);
        // A value that fits 32 bits but lies outside its range, such as region 300, is dropped
        // quietly. A value that does not fit raises, whether it stands alone or inside a list.
        EXPECT_THROW(campaign.Load(Json(bad)->AsObject().get()), ERangeError);
    }
}

TEST(AdvertisingCampaigns, DateBookingsLookUp)
{
    TDBExtEntriesDict dates;
    // SetEntries replaces the whole content. Two entries share day and hour and differ only in the
    // block, so a lookup keyed on the day alone would not be enough.
    dates.SetEntries({{45292, 7, 2}, {45292, 7, 3}, {45300, 0, 1}});
    EXPECT_TRUE(dates.HasEntry(45292, 7, 3));
    // False removes the booking and true adds it. The lookup is asked after each change, because
    // it must never answer from the state before.
    dates.SetEntry(45300, 0, 1, false);
    EXPECT_FALSE(dates.HasEntry(45300, 0, 1));
    // Removing one entry leaves the others in their order.
    EXPECT_EQ(dates.GetEntries(), (TDBCampaignExtEntries {{45292, 7, 2}, {45292, 7, 3}}));
    dates.SetEntry(45301, 5, 9, true);
    EXPECT_TRUE(dates.HasEntry(45301, 5, 9));
    dates.SetEntries({});
    EXPECT_TRUE(dates.GetEntries().empty());
}

// ---------------------------------------------------------------------------------------------
// The scheduler's choice of spots

TDBCampaignList CampaignsOf(const QString& iJSON)
{
    TDBCampaignList campaigns;
    const Ref<IPersistentArray> documents = JSONToPersistentStorage(iJSON)->AsArray();
    for (int i = 0; i < documents->GetCount(); ++i) {
        // The list owns its campaigns through unique pointers and keeps the order of the JSON
        // array, which the caller later reverses.
        campaigns.push_back(std::make_unique<TDBCampaign>());
        // The temporary reference lives until the end of this statement, so the raw pointer is
        // valid for the length of the call only.
        campaigns.back()->Load(documents->GetItem(i)->AsObject().get());
    }
    return campaigns;
}

// The spots as item IDs; a regionalised block as "regional 1: ... | 2: ...".
QString Shown(const TAdScheduleResult& iResult, int iRegionCount)
{
    // Every item of a result, reminders included, must carry the campaign it came from. The check
    // sits here so that each scheduled set goes through it.
    const auto ids = [](const TAdScheduleResultItems& iItems) {
        QStringList list;
        for (const TAdScheduleResultItem& item : iItems) {
            list << item.ID;
            EXPECT_TRUE(item.Campaign);
        }
        return list.join(u' ');
    };
    // A block that is not split has all its spots in entry 0.
    if (!iResult.IsRegionalized)
        return ids(iResult.Items[0]);
    QStringList regions;
    // The number of regions comes from the caller. Each region is listed even when it has no
    // spots, so an unexpected empty region shows in the text.
    for (int n = 1; n <= iRegionCount; ++n)
        regions << u"%1: %2"_s.arg(n).arg(ids(iResult.GetItemsForRegion(n)));
    // In a split block, a spot for all regions is repeated in each region's list, so nothing may
    // be left in entry 0.
    EXPECT_TRUE(iResult.Items[0].empty());
    return u"regional "_s + regions.join(u" | "_s);
}

// Campaigns written in the document form, booked for Monday 07:00, block 1, at station "Main"
// unless the row says otherwise; the block is scheduled for 2024-01-01 07:00 (or 08:00). Each
// set is scheduled again with its campaigns in reverse order and must give the same block.
TEST(AdvertisingSchedule, CampaignSetsAndTheirBlocks)
{
    // These are members without the braces around them, so that the helper below can join them
    // with further members into one object.
    const QString monday7 = uR"("Stations": ["Main"], "Entries": [{"Weekday": 1, "Hour": 7, "Block": 1}])"_s;
    const QString monday8 = uR"("Stations": ["Main"], "Entries": [{"Weekday": 1, "Hour": 8, "Block": 1}])"_s;
    // c("12", "Priority": 5) gives {"Item": "12", "Stations": ["Main"], "Entries": [...],
    // "Priority": 5}. An empty booking stands for the usual one, Monday 07:00. The arguments are
    // filled in together, so a percent sign in one of them is not taken for a marker.
    const auto c = [&](const QString& iItem, const QString& iMore = {}, const QString& iBooking = {}) {
        return u"{\"Item\": \"%1\", %2%3}"_s.arg(iItem, iBooking.isEmpty() ? monday7 : iBooking,
                                                 iMore.isEmpty() ? QString() : u", "_s + iMore);
    };
    const auto set = [](const QStringList& iCampaigns) { return u"["_s + iCampaigns.join(u',') + u"]"_s; };
    const TDateTime at8 = EncodeDateTime(2024, 1, 1, 8);
    const struct {
        const char* Name;
        // Within one position the lower priority number plays first. In the row on positions, 13
        // is at the beginning, 14 (priority 1) and 12 (5) are in the middle, and 15 (-1) and 11
        // (0) are at the end. The reminders follow in the order of their spots: 33 belongs to 13
        // and 31 to 11.
        QString Campaigns;
        // With 0 the campaigns' regions play no part. Otherwise the block is split only if a
        // campaign covers some of its regions and not all: with two regions, [1] splits the block
        // and [1, 2] does not. Region 7 in a block of three regions has no effect.
        int RegionCount;
        // Any source other than 0 means that the content is imported, so the result must be empty
        // even with a matching campaign.
        int Source;
        TDateTime Slot;
        // In the row with three regions, 91 is at the beginning and its reminder 99 closes each
        // region that 91 plays in. Region 2 has neither of them, so it holds 93 alone.
        QString Expected;
    } cases[] = {
        {"nothing booked for the block",
         set({c(u"11"_s, {}, uR"("Stations": ["Main"], "Entries": [{"Weekday": 1, "Hour": 7, "Block": 2}])"_s)}), 0, 0, kSlot,
         u""_s},
        {"another weekday, another hour",
         set({c(u"11"_s, {}, uR"("Stations": ["Main"], "Entries": [{"Weekday": 2, "Hour": 7, "Block": 1}])"_s),
              c(u"12"_s, {}, uR"("Stations": ["Main"], "Entries": [{"Weekday": 1, "Hour": 6, "Block": 1}])"_s)}),
         0, 0, kSlot, u""_s},
        {"positions first, then priorities; reminders after every spot",
         set({c(u"11"_s, uR"("Position": "End", "Reminder": "31")"_s), c(u"12"_s, uR"("Priority": 5)"_s),
              c(u"13"_s, uR"("Position": "Beginning", "Priority": 9, "Reminder": "33")"_s), c(u"14"_s, uR"("Priority": 1)"_s),
              c(u"15"_s, uR"("Position": "End", "Priority": -1)"_s)}),
         0, 0, kSlot, u"13 14 12 15 11 33 31"_s},
        // Equal rank: the digest of "45292.2916666667 <item>" orders them (the slot written with
        // "." under every locale; with "," these four would come in the order 21 22 23 24).
        {"equal rank, ordered by the slot's digest",
         set({c(u"21"_s), c(u"22"_s), c(u"23"_s), c(u"24"_s)}), 0, 0, kSlot, u"22 23 24 21"_s},
        {"equal rank in another hour, another order",
         set({c(u"21"_s, {}, monday8), c(u"22"_s, {}, monday8), c(u"23"_s, {}, monday8), c(u"24"_s, {}, monday8)}), 0, 0,
         at8, u"21 24 22 23"_s},
        {"validity: the start counts, the end does not",
         set({c(u"41"_s, uR"("NotBefore": "2024-01-01T07:00:00")"_s), c(u"42"_s, uR"("NotAfter": "2024-01-01T07:00:00")"_s),
              c(u"43"_s, uR"("NotAfter": "2024-01-01T07:00:01", "Priority": 1)"_s),
              c(u"44"_s, uR"("NotBefore": "2024-01-01T07:00:01")"_s)}),
         0, 0, kSlot, u"41 43"_s},
        {"a date booking goes past the validity",
         set({c(u"51"_s, uR"("NotAfter": "2023-12-01T00:00:00")"_s,
                uR"("Stations": ["Main"], "Entries": [{"Weekday": 45292, "Hour": 7, "Block": 1}])"_s),
              c(u"52"_s, uR"("NotAfter": "2023-12-01T00:00:00")"_s),
              c(u"53"_s, {}, uR"("Stations": ["Main"], "Entries": [{"Weekday": 45293, "Hour": 7, "Block": 1}])"_s)}),
         0, 0, kSlot, u"51"_s},
        {"disabled and station-less campaigns never play",
         set({c(u"61"_s, uR"("Enabled": false)"_s,
                uR"("Stations": ["Main"], "Entries": [{"Weekday": 45292, "Hour": 7, "Block": 1}, {"Weekday": 1, "Hour": 7, "Block": 1}])"_s),
              c(u"62"_s, {}, uR"("Stations": [], "Entries": [{"Weekday": 1, "Hour": 7, "Block": 1}])"_s),
              c(u"63"_s, {}, uR"("Stations": ["Other"], "Entries": [{"Weekday": 1, "Hour": 7, "Block": 1}])"_s),
              c(u"64"_s, {}, uR"("Stations": ["Other", "MAIN"], "Entries": [{"Weekday": 1, "Hour": 7, "Block": 1}])"_s)}),
         0, 0, kSlot, u"64"_s},
        {"one item booked twice plays twice", set({c(u"71"_s), c(u"71"_s, uR"("Description": "again")"_s)}), 0, 0, kSlot,
         u"71 71"_s},
        {"a campaign of some regions splits the block; one of no region plays in every region",
         set({c(u"81"_s, uR"("Regions": [1])"_s), c(u"82"_s)}), 2, 0, kSlot, u"regional 1: 81 82 | 2: 82"_s},
        {"a campaign of every region does not",
         set({c(u"81"_s, uR"("Regions": [1, 2], "Priority": 1)"_s), c(u"82"_s, uR"("Priority": 2)"_s)}), 2, 0, kSlot,
         u"81 82"_s},
        {"regions without regional blocks are not looked at",
         set({c(u"81"_s, uR"("Regions": [3])"_s)}), 0, 0, kSlot, u"81"_s},
        {"regions each in the order of the block",
         set({c(u"91"_s, uR"("Regions": [1, 3], "Position": "Beginning", "Reminder": "99")"_s),
              c(u"92"_s, uR"("Regions": [3], "Priority": 1)"_s), c(u"93"_s, uR"("Regions": [2, 3, 7], "Priority": 2)"_s)}),
         3, 0, kSlot, u"regional 1: 91 99 | 2: 93 | 3: 91 92 93 99"_s},
        {"a block from an import source takes no campaigns", set({c(u"11"_s)}), 0, 1, kSlot, u""_s},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Name);
        // The number given to NewBlock is only the block's import number. The block that the
        // bookings are matched against is the last argument of ScheduleBlock.
        TAdBlockInfo block = TAdBlockInfo::NewBlock(1);
        block.RegionCount = row.RegionCount;
        block.Source = row.Source;
        TDBCampaignList campaigns = CampaignsOf(row.Campaigns);
        EXPECT_EQ(Shown(TDBAdvertisingScheduler::ScheduleBlock(block, u"Main"_s, campaigns, row.Slot, 1), row.RegionCount),
                  row.Expected);
        // Campaigns of equal rank would swap places here if the scheduler fell back on the order
        // of its input, as a stable sort by position and priority alone would.
        std::reverse(campaigns.begin(), campaigns.end());
        EXPECT_EQ(Shown(TDBAdvertisingScheduler::ScheduleBlock(block, u"Main"_s, campaigns, row.Slot, 1), row.RegionCount),
                  row.Expected)
            << "in reverse order";
    }
}

// The tie-break's text: the slot with "." whatever the locale, a blank, the item.
TEST(AdvertisingSchedule, DigestOfTheSlotIsTheSameUnderEveryLocale)
{
    // MD5 of "45292.2916666667 21".
    EXPECT_EQ(TDBAdvertisingScheduler::SpotDigest(kSlot, u"21"_s), u"e9a14cb2567e28394d213046334cc8f2"_s);

    TAdScheduleResult result;
    result.Items[0].push_back({u"1"_s, nullptr});
    // Without regions the number is not looked at, so even 300 gives the common list.
    EXPECT_EQ(result.GetItemsForRegion(300).size(), 1u);
    result.IsRegionalized = true;
    EXPECT_TRUE(result.GetItemsForRegion(255).empty());
    // Once split, the region is an index into a fixed range that ends at 255, and numbers outside
    // it raise.
    EXPECT_THROW(result.GetItemsForRegion(256), ERangeError);
    EXPECT_THROW(result.GetItemsForRegion(-1), ERangeError);
}

// ---------------------------------------------------------------------------------------------
// Blocks from a library

class AdvertisingLibraryTest : public testing::TestWithParam<TSQLSystem> {
protected:
    void SetUp() override
    {
        std::unique_ptr<TTestDatabase> database;
        SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
        // The bed takes over the database, so its lifetime ends with the bed in TearDown.
        fLibrary = std::make_unique<scheduler_test::TLibraryBed>(Instance(), std::move(database), u"Spots"_s);
        fAccess = fLibrary->Access;
    }
    void TearDown() override
    {
        // The import factory is global to the process, and a test may have installed one that
        // refers to its local variables. It is removed first, or a later test could call into
        // variables that no longer exist.
        SetMusicBlockImportFactory({});
        // The fixture's own reference to the access goes before the library that it was taken
        // from.
        fAccess.reset();
        fLibrary.reset();
    }
    IInstanceData* Instance() const { return fRun.instance(); }

    // The spot is an ordinary file item with a file name from the library's own folder. The
    // returned ID is what campaigns and block settings refer to.
    QString AddItem(const QString& iTitle)
    {
        Ref<IPlaylistItem> item
            = QueryRef<IPlaylistItem>(FactoryOf(Instance())->CreateObjectByClassID(IID_IPlaylistItem, u"File"_s));
        item->SetTitle(iTitle);
        item->SetDuration(30);
        item->SetItemType(pitAdvertising);
        SetItemFilename(item.get(), fLibrary->NewFilename(u"spot"_s));
        return fAccess->AddPlaylistItem(item.get(), {});
    }
    // The item's campaigns through PUT "/items/<id>/campaigns", each document as written by hand.
    void StoreCampaigns(const QString& iItem, const QStringList& iDocuments)
    {
        // All campaigns of an item travel in one array, so a test that wants two for the same item
        // passes both in a single call.
        fAccess->ProcessRequest(u"PUT"_s, u"/items/%1/campaigns"_s.arg(iItem), nullptr,
                                JSONToPersistentStorage(u"["_s + iDocuments.join(u',') + u"]"_s).get());
    }
    void StoreConfig(const TDBAdvertisingConfig& iConfig)
    {
        // The schedulers of these tests are made for station "1" and read this value when they are
        // set up, so the configuration has to be stored before the scheduler is constructed.
        fAccess->SetStationConfigValue(u"1"_s, u"AdvertisingConfig"_s, iConfig.SaveJSON());
    }

    // Members are destroyed in reverse order, so the instance, declared first, outlives the
    // library and the access that use it.
    startuptest::TStartupInstance fRun {startuptest::OfflineStartup()};
    std::unique_ptr<scheduler_test::TLibraryBed> fLibrary;
    Ref<TBaseSQLDBAccess> fAccess;
};

// The titles of a playlist, "|" between them (an error item's title is its message).
QString Titles(IPlaylist* iPlaylist)
{
    QStringList titles;
    for (int i = 0; i < iPlaylist->GetCount(); ++i)
        titles << iPlaylist->GetItem(i)->GetTitle();
    return titles.join(u'|');
}

// A block's items by title, a plain container's content in "[...]", a region container's as
// "{1: ...; 2: ...}".
QString BlockText(IPlaylist* iBlock)
{
    QStringList parts;
    for (int i = 0; i < iBlock->GetCount(); ++i) {
        const Ref<IPlaylistItem> item = iBlock->GetItem(i);
        // The region interface is asked for first, so an item that answered to both would be shown
        // with its regions.
        if (const Ref<IAdRegionContainerPlaylistItem> regional = QueryRef<IAdRegionContainerPlaylistItem>(item)) {
            QStringList regions;
            // Runs over the whole range of region numbers and not just the configured ones, so
            // content in a region that should not exist would show in the text.
            for (int n = 1; n <= 255; ++n)
                if (regional->HasContent(n))
                    regions << u"%1: %2"_s.arg(n).arg(Titles(regional->GetContent(n).get()));
            parts << u"{"_s + regions.join(u"; "_s) + u"}"_s;
        } else if (const Ref<IAdContainerPlaylistItem> plain = QueryRef<IAdContainerPlaylistItem>(item)) {
            parts << u"["_s + Titles(plain->GetPlaylist().get()) + u"]"_s;
        } else {
            parts << item->GetTitle();
        }
    }
    return parts.join(u'|');
}

// Campaigns stored through the item routes come back whole, and make blocks with their imaging,
// plain and regional containers that remember their origin, or no container at all.
TEST_P(AdvertisingLibraryTest, CampaignsStoredThroughTheRoutesMakeTheBlocks)
{
    const QString a = AddItem(u"Spot A"_s), b = AddItem(u"Spot B"_s), c = AddItem(u"Spot C"_s), d = AddItem(u"Spot D"_s);
    const QString opener = AddItem(u"Opener"_s), closer = AddItem(u"Closer"_s), inliner = AddItem(u"Inliner"_s),
                  filler = AddItem(u"Filler"_s);

    // Each block tries a different way of packing: 1 has the full imaging, 2 goes without a
    // container, 3 is regional, and 4 stays as a new block.
    TDBAdvertisingConfig config(Instance(), {});
    config.Blocks[1].Opener = opener;
    config.Blocks[1].Closer = closer;
    config.Blocks[1].Inliner = inliner;
    config.Blocks[1].ContainerArtist = u"Ads"_s;
    config.Blocks[1].ContainerColor = RGBToColor(0x11, 0x22, 0x33);
    // Without this flag, a block that is not regional is returned as loose items. The opener still
    // has to be there, which shows that imaging does not depend on the container.
    config.Blocks[2].AlwaysContainer = false;
    config.Blocks[2].Opener = opener;
    config.Blocks[3].Name = u"Regional"_s;
    config.Blocks[3].RegionCount = 3;
    config.Blocks[3].Closer = closer;
    config.Blocks[3].ContainerTitle = u"Split break"_s;
    config.Blocks[3].ContainerItemType = pitSponsorship;
    config.Blocks[3].ContainerAutoFillMethod = afmFillerFadeOut;
    config.Blocks[3].ContainerFiller = filler;
    StoreConfig(config);
    // The station has to exist before the campaign documents are written, because two of them name
    // its ID.
    const QString second = fAccess->ProcessRequest(u"POST"_s, u"/stations"_s, nullptr, Json(R"({"Name": "Second"})").get())
                               ->AsObject()
                               ->FindString(u"ID"_s, {});

    // Spot D is the reminder here. Its own campaign belongs to the other station, so D can reach
    // block 1 only by this way.
    const QString spotA1 = uR"({"Description": "A first", "Position": "Beginning", "Reminder": "%1", "Stations": ["1"],
        "Regions": [], "Entries": [{"Weekday": 1, "Hour": 7, "Block": 1}]})"_s.arg(d);
    const QString spotA2 = uR"({"Description": "A regional", "Stations": ["1"], "Regions": [2],
        "Entries": [{"Weekday": 1, "Hour": 7, "Block": 3}]})"_s;
    // The validity ended in 2023, but the bookings name day 45292 itself, and a dated booking is
    // not held to the validity.
    const QString spotB = uR"({"Description": "B dated", "Priority": 1, "NotAfter": "2023-06-01T00:00:00",
        "Stations": ["1", "%1"], "Regions": [], "Entries": [{"Weekday": 45292, "Hour": 7, "Block": 1},
        {"Weekday": 45292, "Hour": 7, "Block": 2}]})"_s.arg(second);
    const QString spotC = uR"({"Description": "C region 1", "Stations": ["1"], "Regions": [1],
        "Entries": [{"Weekday": 1, "Hour": 7, "Block": 3}]})"_s;
    const QString spotD = uR"({"Description": "D elsewhere", "Stations": ["%1"], "Regions": [],
        "Entries": [{"Weekday": 1, "Hour": 7, "Block": 1}]})"_s.arg(second);
    StoreCampaigns(a, {spotA1, spotA2});
    StoreCampaigns(b, {spotB});
    StoreCampaigns(c, {spotC});
    StoreCampaigns(d, {spotD});

    TDBAdvertisingScheduler scheduler(Instance(), fAccess.get(), u"1"_s);
    QStringList log;
    // A scheduler reports items that fail to load through this handler and not by raising, so the
    // list must still be empty at the end of the test.
    scheduler.OnLog = [&](TDBAdvertisingScheduler&, const QString& iText) { log << iText; };
    EXPECT_EQ(Summaries(scheduler.AdConfig()), Summaries(config));

    // Block 1: the spots in their order framed by the imaging, in a container with its origin.
    const Ref<IPlaylist> first = scheduler.GetAdBlock(kSlot, 1);
    ASSERT_EQ(first->GetCount(), 1);
    const Ref<IAdContainerPlaylistItem> plain = QueryRef<IAdContainerPlaylistItem>(first->GetItem(0));
    ASSERT_TRUE(plain);
    // A comes first by its position, then B, then D as A's reminder. The inliner goes between
    // neighbouring spots, and the reminder counts as one of them: three spots need two inliners,
    // which makes seven items with opener and closer.
    EXPECT_EQ(Titles(plain->GetPlaylist().get()), u"Opener|Spot A|Inliner|Spot B|Inliner|Spot D|Closer"_s);
    // ContainerTitle is empty in this block, so the title falls back to the block's name, and that
    // in turn to the generic one.
    EXPECT_EQ(plain->GetTitle(), u"Block 1"_s);
    EXPECT_EQ(plain->GetArtist(), u"Ads"_s);
    EXPECT_EQ(plain->GetItemType(), pitAdvertising);
    EXPECT_EQ(plain->GetColor(), RGBToColor(0x11, 0x22, 0x33));
    // Database, station, slot and block together say where the container came from. The ID is also
    // checked for being non-empty, since two empty values would compare equal.
    EXPECT_EQ(plain->GetAdDatabase(), fAccess->GetDatabaseUniqueID());
    EXPECT_FALSE(plain->GetAdDatabase().isEmpty());
    EXPECT_EQ(plain->GetAdStation(), u"1"_s);
    EXPECT_EQ(plain->GetAdSlot(), kSlot);
    EXPECT_EQ(plain->GetAdBlock(), 1);

    // The campaigns came back as they were stored, with their items.
    QStringList loaded;
    for (const std::unique_ptr<TDBCampaign>& campaign : scheduler.Campaigns())
        loaded << campaign->Save(true)->AsJSon(false, false);
    // The order in which campaigns are read is not part of the contract, so both lists are sorted
    // before they are compared.
    loaded.sort();
    QStringList stored;
    for (const auto& [item, document] : std::vector<std::pair<QString, QString>> {
             {a, spotA1}, {a, spotA2}, {b, spotB}, {c, spotC}, {d, spotD}}) {
        TDBCampaign campaign;
        // The documents written by hand leave out members such as Priority. Loading and saving
        // them fills in the defaults and puts them into the same form as the scheduler's
        // campaigns.
        campaign.Load(JSONToPersistentStorage(document)->AsObject().get());
        // The stored documents do not name an item, because the route gives it. It is added here
        // to match what the scheduler reads back.
        campaign.Item = item;
        stored << campaign.Save(true)->AsJSon(false, false);
    }
    stored.sort();
    EXPECT_EQ(loaded, stored);

    // Block 2 is not packed: its items as they are.
    EXPECT_EQ(Titles(scheduler.GetAdBlock(kSlot, 2).get()), u"Opener|Spot B"_s);

    // Block 3 is split by region: a region container with its fill method and filler, each
    // region framed on its own, a region without spots left without its closer.
    const Ref<IPlaylist> third = scheduler.GetAdBlock(kSlot, 3);
    ASSERT_EQ(third->GetCount(), 1);
    const Ref<IAdRegionContainerPlaylistItem> regional = QueryRef<IAdRegionContainerPlaylistItem>(third->GetItem(0));
    ASSERT_TRUE(regional);
    EXPECT_EQ(Titles(regional->GetContent(1).get()), u"Spot C|Closer"_s);
    EXPECT_EQ(Titles(regional->GetContent(2).get()), u"Spot A|Closer"_s);
    // Region 3 is among the three configured regions, so it has content, though an empty playlist.
    // Region 4 is beyond the count and has none at all.
    EXPECT_EQ(regional->GetContent(3)->GetCount(), 0);
    EXPECT_FALSE(regional->HasContent(4));
    EXPECT_EQ(regional->GetAutoFillMethod(), afmFillerFadeOut);
    ASSERT_TRUE(regional->GetFiller());
    EXPECT_EQ(regional->GetFiller()->GetTitle(), u"Filler"_s);
    EXPECT_EQ(regional->GetTitle(), u"Split break"_s);
    EXPECT_EQ(regional->GetItemType(), pitSponsorship);
    EXPECT_EQ(regional->GetAdBlock(), 3);

    // Block 4 has nothing booked: an empty container named after the block, no imaging.
    const Ref<IPlaylist> fourth = scheduler.GetAdBlock(kSlot, 4);
    ASSERT_EQ(fourth->GetCount(), 1);
    EXPECT_EQ(fourth->GetItem(0)->GetTitle(), u"Block 4"_s);
    EXPECT_EQ(QueryRef<IAdContainerPlaylistItem>(fourth->GetItem(0))->GetPlaylist()->GetCount(), 0);

    // The two numbers just outside the four blocks. Here the scheduler raises, while GetBlockName
    // accepts the same numbers.
    for (int undefined : {0, 5}) {
        try {
            scheduler.GetAdBlock(kSlot, undefined);
            ADD_FAILURE() << "block " << undefined << " was made";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Advertising block %1 is not defined"_s.arg(undefined));
        }
    }
    EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();

    // Another scheduler makes the same blocks again.
    TDBAdvertisingScheduler again(Instance(), fAccess.get(), u"1"_s);
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        // The first scheduler is asked a second time for each block, so this also shows that
        // repeating a request does not change the answer.
        EXPECT_EQ(BlockText(again.GetAdBlock(kSlot, n).get()), BlockText(scheduler.GetAdBlock(kSlot, n).get()));
    }
    // The playlist handed out first is looked at again after all the later requests: building
    // other blocks must not alter a block the caller already holds.
    EXPECT_EQ(BlockText(first.get()), u"[Opener|Spot A|Inliner|Spot B|Inliner|Spot D|Closer]"_s);
}

INSTANTIATE_TEST_SUITE_P(Systems, AdvertisingLibraryTest, kLiveDBSystems, DBTestParamName);

// googletest ties tests to the name of their fixture. The derived class lets the tests below run
// on SQLite alone, while those of the base class run on every system in its list.
class AdvertisingSQLiteTest : public AdvertisingLibraryTest { };

// An item that does not load becomes an error item and a log line; blocks of import sources
// take the playlist their source exported for the slot, block alias and region, and a failing
// source gives an error item in place of its playlist.
TEST_P(AdvertisingSQLiteTest, MissingItemsAndImportSources)
{
    const QString spot = AddItem(u"Spot"_s), opener = AddItem(u"Opener"_s);
    TDBAdvertisingConfig config(Instance(), {});
    config.SetBlockCount(5);
    // One ID has the right form but no item behind it, the other cannot be an ID at all. Both must
    // end in the same way.
    config.Blocks[1].Closer = u"999999"_s;
    config.Blocks[1].Inliner = u"not an id"_s;
    config.Blocks[2].Source = 1;
    // The alias differs from the block's own number 2, so the recorded calls show which of the two
    // is passed to the import.
    config.Blocks[2].ImportBlockNumber = 7;
    config.Blocks[2].Opener = opener;
    config.Blocks[3].Source = 2;
    config.Blocks[3].RegionCount = 2;
    config.Blocks[4].Source = 3;
    // There are eight import sources, so this one cannot be found.
    config.Blocks[5].Source = 9;
    config.ImportSource(1)->SetSourceFolder(u"/exports/one"_s);
    config.ImportSource(2)->SetSourceFolder(u"/exports/two"_s);
    config.ImportSource(3)->SetSourceFolder(u"/exports/three"_s);
    StoreConfig(config);
    // Two equal campaigns put the spot into the block twice, which is what brings the inliner into
    // use.
    StoreCampaigns(spot, {uR"({"Stations": ["1"], "Entries": [{"Weekday": 1, "Hour": 7, "Block": 1}]})"_s,
                          uR"({"Stations": ["1"], "Entries": [{"Weekday": 1, "Hour": 7, "Block": 1}]})"_s});

    // An import double: the playlist of a source names its folder, block and region.
    struct TImport : IMusicBlockImport {
        IInstanceData* Instance;
        QString Folder;
        // Points to a list in the test, which has to outlive every import made by the factory.
        QStringList* Calls;
        Ref<IPlaylist> GetPlaylist(TDateTime iSlot, int iBlock, int iRegion) override
        {
            *Calls << u"%1 %2 %3/%4"_s.arg(Folder, FormatDateTimeEx(u"yyyy-mm-dd hh:nn"_s, false, iSlot)).arg(iBlock).arg(iRegion);
            // The call is recorded before this exception, so a failing source still appears in the
            // list of calls.
            if (Folder == u"/exports/three"_s)
                throw Exception(u"Source offline"_s);
            Ref<IPlaylist> playlist = FactoryOf(Instance)->CreatePlaylist();
            // An error item serves as the simplest item that needs no file: its title is its
            // message, so the text can be read back from the block.
            playlist->Add(TErrorPlaylistItem::CreateWithMessage(Instance, u"Imported %1/%2"_s.arg(iBlock).arg(iRegion)).get());
            return playlist;
        }
    };
    QStringList calls;
    // The lambda refers to a local list, so it must not stay installed after the test. TearDown
    // removes it even if an assertion ends the test early.
    SetMusicBlockImportFactory([&calls](IInstanceData* iInstance, IPlaylistImportSettings* iSettings, TDBAccess*) {
        auto import = std::make_unique<TImport>();
        import->Instance = iInstance;
        import->Folder = iSettings->GetSourceFolder();
        import->Calls = &calls;
        return std::unique_ptr<IMusicBlockImport>(std::move(import));
    });

    TDBAdvertisingScheduler scheduler(Instance(), fAccess.get(), u"1"_s);
    QStringList log;
    scheduler.OnLog = [&](TDBAdvertisingScheduler&, const QString& iText) { log << iText; };
    // EXPECT is used because the ASSERT macros return without a value, which a function with a
    // result does not allow.
    const auto inner = [](const Ref<IPlaylist>& iBlock) {
        EXPECT_EQ(iBlock->GetCount(), 1);
        return QueryRef<IAdContainerPlaylistItem>(iBlock->GetItem(0))->GetPlaylist();
    };

    const Ref<IPlaylist> first = inner(scheduler.GetAdBlock(kSlot, 1));
    ASSERT_EQ(first->GetCount(), 4);
    EXPECT_EQ(first->GetItem(0)->GetTitle(), u"Spot"_s);
    EXPECT_EQ(first->GetItem(2)->GetTitle(), u"Spot"_s);
    // The order is spot, inliner, spot, closer, so the items that fail sit at 1 and 3. A failed
    // item keeps its place and does not shorten the block.
    for (int i : {1, 3}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(QueryRef<IErrorPlaylistItem>(first->GetItem(i)));
        EXPECT_FALSE(first->GetItem(i)->GetTitle().isEmpty());
    }
    // One line per use: the item cache keeps no failed item.
    ASSERT_EQ(log.size(), 2) << log.join(u'\n').toStdString();
    for (const QString& line : log)
        EXPECT_TRUE(line.startsWith(u"Error: "_s)) << line.toStdString();

    // Region 0 is passed for a block that is not split. Imported content is framed with the
    // block's imaging as well.
    EXPECT_EQ(Titles(inner(scheduler.GetAdBlock(kSlot, 2)).get()), u"Opener|Imported 7/0"_s);
    const Ref<IPlaylist> third = scheduler.GetAdBlock(kSlot, 3);
    const Ref<IAdRegionContainerPlaylistItem> regional = QueryRef<IAdRegionContainerPlaylistItem>(third->GetItem(0));
    ASSERT_TRUE(regional);
    // Block 3 kept the import number of a new block, which equals its own number. The import is
    // asked once for each of the two regions.
    EXPECT_EQ(Titles(regional->GetContent(1).get()), u"Imported 3/1"_s);
    EXPECT_EQ(Titles(regional->GetContent(2).get()), u"Imported 3/2"_s);
    EXPECT_EQ(regional->GetAdBlock(), 3);
    // The message of the exception becomes the title of the error item, and the exception does not
    // reach the caller.
    EXPECT_EQ(Titles(inner(scheduler.GetAdBlock(kSlot, 4)).get()), u"Source offline"_s);
    const Ref<IPlaylist> fifth = inner(scheduler.GetAdBlock(kSlot, 5));
    ASSERT_EQ(fifth->GetCount(), 1);
    EXPECT_TRUE(QueryRef<IErrorPlaylistItem>(fifth->GetItem(0)));
    // Each source's import was made once and asked per block and region.
    scheduler.GetAdBlock(kSlot, 2);
    // Block 2 was requested twice and appears twice, so the import object is kept but its playlist
    // is not. Block 5 does not appear, because its source does not exist and no import was made.
    EXPECT_EQ(calls, (QStringList {u"/exports/one 2024-01-01 07:00 7/0"_s, u"/exports/two 2024-01-01 07:00 3/1"_s,
                                   u"/exports/two 2024-01-01 07:00 3/2"_s, u"/exports/three 2024-01-01 07:00 4/0"_s,
                                   u"/exports/one 2024-01-01 07:00 7/0"_s}));

    // Without an installed import a source's block is an error item too.
    SetMusicBlockImportFactory({});
    // A new scheduler is needed, because the one above keeps the imports it has already made and
    // would not ask the factory again.
    TDBAdvertisingScheduler without(Instance(), fAccess.get(), u"1"_s);
    const Ref<IPlaylist> imported = inner(without.GetAdBlock(kSlot, 2));
    // Block 2 has an opener, yet the count is 1: when the import as a whole fails, the error item
    // stands alone without the imaging.
    ASSERT_EQ(imported->GetCount(), 1);
    EXPECT_TRUE(QueryRef<IErrorPlaylistItem>(imported->GetItem(0)));
}

INSTANTIATE_TEST_SUITE_P(SQLite, AdvertisingSQLiteTest, testing::Values(TSQLSystem::SQLite), DBTestParamName);

// A scheduler reads the campaigns and their items once, at its first block from the campaigns:
// later blocks take the items read then, and changes made in the library afterwards reach only
// a new scheduler.
TEST_P(AdvertisingSQLiteTest, CampaignDataIsReadOnceAndKept)
{
    const QString spot = AddItem(u"Spot"_s), late = AddItem(u"Late spot"_s), opener = AddItem(u"Opener 2"_s);
    TDBAdvertisingConfig config(Instance(), {});
    config.Blocks[2].Opener = opener;
    StoreConfig(config);
    // Booked for two blocks, so that the second block can be asked for after the library has
    // changed.
    const QString booked = uR"({"Stations": ["1"], "Entries": [{"Weekday": 1, "Hour": 7, "Block": 1},
        {"Weekday": 1, "Hour": 7, "Block": 2}]})"_s;
    StoreCampaigns(spot, {booked});

    TDBAdvertisingScheduler scheduler(Instance(), fAccess.get(), u"1"_s);
    // This request triggers the reading. Everything the scheduler uses below dates from this
    // moment.
    EXPECT_EQ(BlockText(scheduler.GetAdBlock(kSlot, 1).get()), u"[Spot]"_s);
    // Block 2 has not been made yet, so its opener can still load only if the imaging of the other
    // blocks was read along with the first block.
    fAccess->DeletePlaylistItem(opener);
    StoreCampaigns(late, {booked});
    EXPECT_EQ(BlockText(scheduler.GetAdBlock(kSlot, 2).get()), u"[Opener 2|Spot]"_s);

    TDBAdvertisingScheduler fresh(Instance(), fAccess.get(), u"1"_s);
    const Ref<IPlaylist> block = QueryRef<IAdContainerPlaylistItem>(fresh.GetAdBlock(kSlot, 2)->GetItem(0))->GetPlaylist();
    // Three items: the deleted opener as an error item and both spots. The late campaign is there
    // because this scheduler read the library after it was stored.
    ASSERT_EQ(block->GetCount(), 3);
    EXPECT_TRUE(QueryRef<IErrorPlaylistItem>(block->GetItem(0)));
    // The wording of the error title is left open, so the first field is cut off. The two spots
    // have equal rank, and their order comes from the digest of slot and item ID.
    EXPECT_EQ(Titles(block.get()).section(u'|', 1), u"Late spot|Spot"_s);
}

// A configuration that does not read gives the default blocks to the scheduler too.
TEST_P(AdvertisingSQLiteTest, UnreadableConfigurationGivesTheDefaultBlocks)
{
    // 1e12 does not fit 32 bits, so the whole document is refused although it is well-formed JSON.
    fAccess->SetStationConfigValue(u"1"_s, u"AdvertisingConfig"_s, u"{\"Blocks\": [{\"Source\": 1e12}]}"_s);
    TDBAdvertisingScheduler scheduler(Instance(), fAccess.get(), u"1"_s);
    EXPECT_EQ(scheduler.AdConfig().GetBlockCount(), 4);
    // The last default block is made in full, which shows that the fallback gives blocks the
    // scheduler can work with and not just the right count.
    const Ref<IPlaylist> block = scheduler.GetAdBlock(kSlot, 4);
    ASSERT_EQ(block->GetCount(), 1);
    EXPECT_EQ(block->GetItem(0)->GetTitle(), u"Block 4"_s);
}

}  // namespace scheduler_advertising_test
