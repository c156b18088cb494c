// Hour templates in an instance made by the program's start-up: the item kinds the program
// registers, the stored XML and JSON forms against documents written by hand (new items with
// their constructor values, every field away from its default, options, a negative fixed time,
// region mappings), the forms of earlier versions, a class nobody knows, and the timing each
// template computes for its items.
#include "db_template_forms.h"

#include "classes/texts/value_text.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/playlist.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <atomic>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace DBTypes;
using templatetest::DBTemplates;

namespace {

// A file that can't be opened gives an empty array, just as an empty file does, so a failed save
// shows up as a difference in the caller's comparison and not as an error here.
QByteArray ReadFileBytes(const QString& iName)
{
    QFile file(iName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The kinds in the order the template editor offers them, with what the class says of itself.
TEST_F(DBTemplates, TheProgramRegistersTheSeventeenKindsInOrder)
{
    // Row order is part of the test: the class IDs are compared as one ordered list further down.
    // An empty Color is the value expected of a kind that names no colour.
    const struct {
        const char* ClassID;
        const char* Description;
        const char* Color;
    } kinds[] = {
        {"Random", "Random item from folder", "TemplateItemRandom"},
        {"RandomFill", "Fill with random items", "TemplateItemRandom"},
        {"MostRecent", "Most recently added item", "TemplateItemRandom"},
        {"Specific", "Specific item", "TemplateItemFixed"},
        {"External", "External items", "TemplateItemFixed"},
        {"MusicOneSong", "Music (one song)", "TemplateItemMusic"},
        {"MusicBlock", "Music block", "TemplateItemMusic"},
        {"MusicFill", "Fill with music", "TemplateItemMusic"},
        {"Dummy", "Dummy", ""},
        {"StartOfHour", "Start of hour marker", "TemplateItemMarker"},
        {"EndOfHour", "End of hour marker", "TemplateItemMarker"},
        {"RegionContainer", "Region Container", ""},
        {"SubPlaylistContainer", "Sub-playlist as container", ""},
        {"NextFromSubPlaylist", "Next from sub-playlist", ""},
        {"AllFromSubPlaylist", "All from sub-playlist", ""},
        {"Include", "Include hour template", ""},
        // The advertising module's, registered after the template model's own.
        {"Advertising", "Advertising", "TemplateItemAdvertising"},
    };
    // Whole lists are compared, not single entries, so a missing, additional or swapped kind
    // fails, and the message shows both orders.
    QStringList expected;
    for (const auto& kind : kinds)
        expected << QString::fromUtf8(kind.ClassID);
    // Each ID is asked of an object created by index, which ties the factory's index order to what
    // the objects say of themselves. The second loop goes the other way and creates each kind by
    // its ID.
    QStringList registered;
    for (int i = 0; i < Factory()->GetClasses(IID_IDBTemplateItem).size(); ++i)
        registered << QueryRef<IDBTemplateItem>(Factory()->CreateObject(IID_IDBTemplateItem, i))->GetObjectClassID();
    EXPECT_EQ(registered, expected);

    for (const auto& kind : kinds) {
        // Adds the class ID to failure messages from this pass; without it the shared checks below
        // would not tell which row failed.
        SCOPED_TRACE(kind.ClassID);
        Ref<IDBTemplateItem> item = NewItem(QString::fromUtf8(kind.ClassID));
        // Stops the test here if the name creates nothing, since the next lines use the item.
        ASSERT_TRUE(item);
        EXPECT_EQ(item->GetObjectClassDescription(), QString::fromUtf8(kind.Description));
        // For the rows without a colour this compares with an empty string. QString treats null
        // and empty as equal, so it doesn't matter which of the two the item returns.
        EXPECT_EQ(item->GetObjectClassColor(), QString::fromUtf8(kind.Color));
        // An external item sums up its items' titles: none yet.
        EXPECT_EQ(item->GetSummary(), QueryRef<IExternalDBTemplateItem>(item) ? QString() : QString::fromUtf8(kind.Description));
        // The whole set is compared, so a kind that gains a further capability fails as well as
        // one that loses either of these two.
        EXPECT_EQ(item->GetCapabilities(), (TDBTemplateItemCapabilities{ticTiming, ticOpenerCloser}));
    }

    // The external items' summary is their titles.
    Ref<IExternalDBTemplateItem> external = NewItem<IExternalDBTemplateItem>(u"External"_s);
    // Two titles are needed to see the separator: the summary joins them with a comma and a space,
    // in playlist order.
    for (const char* title : {"Station ID", "Traffic"}) {
        Ref<IPlaylistItem> dummy = Factory()->CreateDummyPlaylistItem();
        dummy->SetTitle(QString::fromUtf8(title));
        external->GetItems()->Add(dummy.get());
    }
    EXPECT_EQ(external->GetSummary(), u"Station ID, Traffic"_s);
}

// A new item of each kind is stored with the values its constructor sets, and only those.
TEST_F(DBTemplates, NewItemsAreStoredWithTheirConstructorValues)
{
    // These are the first sixteen kinds of the registration list; Advertising is left out. The
    // order must match both documents below, because the items are added in this order.
    const char* const kinds[] = {"Random", "RandomFill", "MostRecent", "Specific", "External", "MusicOneSong",
                                 "MusicBlock", "MusicFill", "Dummy", "StartOfHour", "EndOfHour", "RegionContainer",
                                 "SubPlaylistContainer", "NextFromSubPlaylist", "AllFromSubPlaylist", "Include"};
    Ref<IDBTemplate> hour = NewTemplate();
    for (const char* kind : kinds)
        hour->Add(NewItem(QString::fromUtf8(kind)).get());

    // An empty option set of the template is written as "-", not left out. Seconds carry three
    // decimals (210.000), while a fixed time is a clock time: the end marker's whole hour is
    // 01:00:00. The two markers are the only kinds here that start with an item option, written as
    // a named element with the value "on".
    const QString xml = uR"(<DBTemplate Options="-">
  <DBTemplateItem Class="Random" Folder="unsorted"/>
  <DBTemplateItem Class="RandomFill" Folder="unsorted" Infinite="true"/>
  <DBTemplateItem Class="MostRecent" Folder="unsorted"/>
  <DBTemplateItem Class="Specific"/>
  <DBTemplateItem Class="External"/>
  <DBTemplateItem Class="MusicOneSong" Duration="210.000"/>
  <DBTemplateItem Class="MusicBlock"/>
  <DBTemplateItem Class="MusicFill" Infinite="true"/>
  <DBTemplateItem Class="Dummy"/>
  <DBTemplateItem Class="StartOfHour" Timing="Hard" ItemTitle="Start of hour">
    <Options><Option Name="PreventFloat" Value="on"/></Options>
  </DBTemplateItem>
  <DBTemplateItem Class="EndOfHour" Timing="Hard" FixTime="01:00:00" ItemTitle="End of hour">
    <Options><Option Name="PreventFloat" Value="on"/></Options>
  </DBTemplateItem>
  <DBTemplateItem Class="RegionContainer"/>
  <DBTemplateItem Class="SubPlaylistContainer"/>
  <DBTemplateItem Class="NextFromSubPlaylist"/>
  <DBTemplateItem Class="AllFromSubPlaylist"/>
  <DBTemplateItem Class="Include"/>
</DBTemplate>)"_s;
    // The same content with JSON's own habits: durations are plain numbers, flags are booleans,
    // and options are an array holding just the keys that are set. An unmapped region container
    // still has an empty Mapping object here, while its XML form shows nothing for it.
    const QString json = uR"({"Options": "-", "Items": [
  {"Class": "Random", "Folder": "unsorted"},
  {"Class": "RandomFill", "Folder": "unsorted", "Infinite": true},
  {"Class": "MostRecent", "Folder": "unsorted"},
  {"Class": "Specific"},
  {"Class": "External"},
  {"Class": "MusicOneSong", "Duration": 210},
  {"Class": "MusicBlock"},
  {"Class": "MusicFill", "Infinite": true},
  {"Class": "Dummy"},
  {"Class": "StartOfHour", "Timing": "Hard", "ItemTitle": "Start of hour", "Options": ["PreventFloat"]},
  {"Class": "EndOfHour", "Timing": "Hard", "FixTime": "01:00:00", "ItemTitle": "End of hour", "Options": ["PreventFloat"]},
  {"Class": "RegionContainer", "Mapping": {}},
  {"Class": "SubPlaylistContainer"},
  {"Class": "NextFromSubPlaylist"},
  {"Class": "AllFromSubPlaylist"},
  {"Class": "Include"}
]})"_s;
    ExpectForms(*hour, xml, json);

    // What a stored form lacks takes the declared default, not the constructor's value: a song
    // set to no duration, a random item without a folder.
    Ref<IDBTemplate> loaded = NewTemplate();
    // Neither item carries any attribute besides its class, and the root has no Options, so what
    // the getters return below comes from the loader's defaults. Compare the first document, where
    // a new song has 210 seconds and a new random item the folder "unsorted".
    loaded->LoadFromXML(Factory()->CreateXMLDocumentFromString(
        uR"(<DBTemplate><DBTemplateItem Class="MusicOneSong"/><DBTemplateItem Class="Random"/></DBTemplate>)"_s)
                            ->GetDocumentElement()
                            .get());
    // Must hold before the items are fetched, as an index at or past the count throws.
    ASSERT_EQ(loaded->GetCount(), 2);
    EXPECT_EQ(loaded->GetItem(0)->GetDuration(), 0.0);
    EXPECT_EQ(QueryRef<IRandomDBTemplateItem>(loaded->GetItem(1))->GetFolder(), QString());
    // A missing Options attribute reads as the empty set, the same value that is written as "-".
    EXPECT_EQ(loaded->GetOptions(), TDBTemplateOptions());
}

// Every field of the base and of the kinds away from its default: options both ways ("All" and
// one key), a fixed time before the top of the hour, attributes, a region mapping, an external
// playlist.
TEST_F(DBTemplates, FieldsAwayFromTheirDefaultsRoundTrip)
{
    Ref<IDBTemplate> hour = NewTemplate();
    hour->SetName(u"Morning"_s);
    hour->SetDescription(u"Weekdays 6-10"_s);
    hour->SetPostprocessingScript(u"after.qvs"_s);
    // The full set has a short form of its own: both documents hold the single word "All" and not
    // a list of keys.
    hour->SetOptions(TDBTemplateOptions::All());

    Ref<IRandomDBTemplateItem> random = NewItem<IRandomDBTemplateItem>(u"Random"_s);
    // The values from here on are chosen to differ from one another where they are easily
    // confused: 11 to 14 for opener, closer, filler item and filler folder. A getter or a stored
    // name wired to the wrong field then shows up.
    random->SetTiming(timSoft);
    random->SetDuration(95.5);
    random->SetInfinite(true);
    random->SetExtraDuration(30);
    random->SetOpener(u"11"_s);
    random->SetCloser(u"12"_s);
    random->SetRegionContainerFillerItem(u"13"_s);
    random->SetRegionContainerFillerFolder(u"14"_s);
    random->SetOptions(TDBTemplateItemOptions{tioContainerAlways, tioIgnoreErrors});
    // Fixed times are fractions of a day counted from the top of the hour. A day has 1440 minutes,
    // so this is five minutes before it, stored as "-00:05:00" with the sign in front of the whole
    // time.
    random->SetFixTime(-5.0 / 1440.0);
    // Unlike the fixed time, the frame is a whole number of seconds, and it is stored as that
    // number.
    random->SetFixTimeFrame(120);
    // Gives 168 characters, 24 ones and then 144 zeros. The uneven split makes a reversed or
    // shortened string visible; both documents hold the same string in full.
    random->SetHourRestrictions(QString(24, u'1') + QString(144, u'0'));
    random->SetReplaceTitle(u"NEWS"_s);
    random->SetFolder(u"7"_s);
    random->SetRecursive(true);
    random->SetItemType(pitJingle);
    // Set in the order Mood, Energy, whereas both documents list Energy first. The value "3" stays
    // a string in JSON too, since attributes are text.
    random->GetAttributes()->SetValue(u"Mood"_s, u"Happy"_s);
    random->GetAttributes()->SetValue(u"Energy"_s, u"3"_s);
    hour->Add(random.get());

    Ref<IBaseDummyDBTemplateItem> dummy = NewItem<IBaseDummyDBTemplateItem>(u"Dummy"_s);
    dummy->SetItemTitle(u"Weather"_s);
    dummy->SetItemArtist(u"Studio"_s);
    dummy->SetItemType(pitVoice);
    dummy->SetItemColor(0x0000FF);  // red in the stored blue-green-red order
    hour->Add(dummy.get());

    Ref<ISubPlaylistContainerDBTemplateItem> container = NewItem<ISubPlaylistContainerDBTemplateItem>(u"SubPlaylistContainer"_s);
    container->SetSubPlaylist(4);
    container->SetStation(u"Second"_s);
    container->SetHourOffset(-1);
    // This mapping is plain text and passes through unchanged, duplicate 2 included. The region
    // container below has a real table from region number to sub-playlist number instead.
    container->SetRegionMapping(u"1,2,2"_s);
    container->SetReset(true);
    container->SetTitle(u"Ads"_s);
    container->SetArtist(u"Sales"_s);
    container->SetItemType(pitAdvertising);
    hour->Add(container.get());

    Ref<IRegionContainerDBTemplateItem> regions = NewItem<IRegionContainerDBTemplateItem>(u"RegionContainer"_s);
    regions->SetTitle(u"Local news"_s);
    regions->SetAutoFillMethod(afmFillerFadeOut);
    regions->SetFiller(u"99"_s);
    // The first argument is the region, the second the sub-playlist. Regions 2 and 3 are left out
    // on purpose, so that the forms must name the region of each entry and the read-back can check
    // the gap.
    regions->SetSubPlaylist(1, 3);
    regions->SetSubPlaylist(4, 5);
    hour->Add(regions.get());

    Ref<IMusicDBTemplateItem> block = NewItem<IMusicDBTemplateItem>(u"MusicBlock"_s);
    block->SetBlock(16);
    hour->Add(block.get());
    Ref<ISpecificDBTemplateItem> specific = NewItem<ISpecificDBTemplateItem>(u"Specific"_s);
    specific->SetItem(u"4711"_s);
    hour->Add(specific.get());
    Ref<IIncludeDBTemplateItem> include = NewItem<IIncludeDBTemplateItem>(u"Include"_s);
    include->SetTemplateID(u"8"_s);
    hour->Add(include.get());

    // Shows which fields are attributes and which are child elements: the filler fields, options,
    // hour restrictions and replacement title of the base are elements, as are the region
    // container's fill method and filler. The dummy's colour 0x0000FF has red in its low byte and
    // therefore becomes "#FF0000".
    const QString xml = uR"(<DBTemplate Name="Morning" Description="Weekdays 6-10" PostprocessingScript="after.qvs" Options="All">
  <DBTemplateItem Class="Random" Timing="Soft" Duration="95.500" Infinite="true" ExtraDuration="30.000"
      Opener="11" Closer="12" FixTime="-00:05:00" FixTimeFrame="120" Folder="7" Recursive="true" ItemType="Jingle">
    <Attributes>
      <Item><Name>Energy</Name><Value>3</Value></Item>
      <Item><Name>Mood</Name><Value>Happy</Value></Item>
    </Attributes>
    <RegionContainerFillerItem>13</RegionContainerFillerItem>
    <RegionContainerFillerFolder>14</RegionContainerFillerFolder>
    <Options><Option Name="ContainerAlways" Value="on"/><Option Name="IgnoreErrors" Value="on"/></Options>
    <HourRestrictions>111111111111111111111111000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000</HourRestrictions>
    <ReplaceTitle>NEWS</ReplaceTitle>
  </DBTemplateItem>
  <DBTemplateItem Class="Dummy" ItemTitle="Weather" ItemArtist="Studio" ItemType="Voice" ItemColor="#FF0000"/>
  <DBTemplateItem Class="SubPlaylistContainer" Title="Ads" Artist="Sales" ItemType="Advertising" SubPlaylist="4"
      Station="Second" HourOffset="-1" RegionMapping="1,2,2" Reset="true"/>
  <DBTemplateItem Class="RegionContainer" Title="Local news">
    <AutoFill>FillerFadeOut</AutoFill>
    <Filler>99</Filler>
    <Mapping Region="1" SubPlaylist="3"/>
    <Mapping Region="4" SubPlaylist="5"/>
  </DBTemplateItem>
  <DBTemplateItem Class="MusicBlock" Block="16"/>
  <DBTemplateItem Class="Specific" Item="4711"/>
  <DBTemplateItem Class="Include" TemplateID="8"/>
</DBTemplate>)"_s;
    // Here the region mapping is an object whose keys are the region numbers as text and whose
    // values are numbers, since JSON keys can't be numbers. HourOffset keeps its sign as a number,
    // and the attributes become one object of names and strings.
    const QString json = uR"({"Name": "Morning", "Description": "Weekdays 6-10", "PostprocessingScript": "after.qvs", "Options": "All",
 "Items": [
  {"Class": "Random", "Timing": "Soft", "Duration": 95.5, "Infinite": true, "ExtraDuration": 30, "Opener": "11",
   "Closer": "12", "RegionContainerFillerItem": "13", "RegionContainerFillerFolder": "14",
   "Options": ["ContainerAlways", "IgnoreErrors"], "FixTime": "-00:05:00", "FixTimeFrame": 120,
   "HourRestrictions": "111111111111111111111111000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
   "ReplaceTitle": "NEWS", "Folder": "7", "Recursive": true, "ItemType": "Jingle",
   "Attributes": {"Energy": "3", "Mood": "Happy"}},
  {"Class": "Dummy", "ItemTitle": "Weather", "ItemArtist": "Studio", "ItemType": "Voice", "ItemColor": "#FF0000"},
  {"Class": "SubPlaylistContainer", "Title": "Ads", "Artist": "Sales", "ItemType": "Advertising", "SubPlaylist": 4,
   "Station": "Second", "HourOffset": -1, "RegionMapping": "1,2,2", "Reset": true},
  {"Class": "RegionContainer", "Title": "Local news", "AutoFill": "FillerFadeOut", "Filler": "99",
   "Mapping": {"1": 3, "4": 5}},
  {"Class": "MusicBlock", "Block": 16},
  {"Class": "Specific", "Item": "4711"},
  {"Class": "Include", "TemplateID": "8"}
]})"_s;
    ExpectForms(*hour, xml, json);

    // The template editor's export file: the same document, read back equal.
    QTemporaryDir folder;
    // Without a usable folder the save below would have nowhere to write, so the test ends here.
    // The folder and the file in it are removed when the object goes out of scope.
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(u"Morning.xml"_s);
    hour->SaveToFile(file);
    // Both sides go through CanonicalXML, so the hand-written layout doesn't have to match the
    // file byte for byte. They are compared as std::string because the test framework prints that
    // as readable text.
    EXPECT_EQ(CanonicalXML(QString::fromUtf8(ReadFileBytes(file))).toStdString(), CanonicalXML(xml).toStdString());
    // The import goes into a fresh template, so whatever makes it equal to the source must have
    // come from the file.
    Ref<IDBTemplate> imported = NewTemplate();
    imported->LoadFromFile(file);
    EXPECT_TRUE(imported->Equals(hour.get(), 0));

    // Read back, the negative time is the same time, the regions between the mapped ones none.
    Ref<IDBTemplate> loaded = NewTemplate();
    loaded->LoadFromXML(Factory()->CreateXMLDocumentFromString(xml)->GetDocumentElement().get());
    // A day has 86400 seconds, so -5 minutes must come back as -300 seconds. The comparison allows
    // for the rounding of the division and multiplication.
    EXPECT_DOUBLE_EQ(loaded->GetItem(0)->GetFixTime() * 86400.0, -300.0);
    Ref<IRegionContainerDBTemplateItem> loadedRegions = QueryRef<IRegionContainerDBTemplateItem>(loaded->GetItem(3));
    // Probes both mapped regions, the gap between them and 255, the largest region an 8-bit number
    // can hold.
    const std::vector<std::int32_t> mapped = {loadedRegions->GetSubPlaylist(1), loadedRegions->GetSubPlaylist(2),
                                              loadedRegions->GetSubPlaylist(3), loadedRegions->GetSubPlaylist(4),
                                              loadedRegions->GetSubPlaylist(255)};
    // Zero is what an unmapped region returns, so the gap and region 255 read 0 beside the 3 and 5
    // that were set.
    EXPECT_EQ(mapped, (std::vector<std::int32_t>{3, 0, 0, 5, 0}));
    // Region numbers start at 1. Zero is refused when reading and when writing, in contrast to an
    // unmapped valid region, which answers 0 without an error.
    EXPECT_THROW(loadedRegions->GetSubPlaylist(0), ERangeError);
    EXPECT_THROW(loadedRegions->SetSubPlaylist(0, 1), ERangeError);
    // A JSON mapping number beyond 32 bits stops the load; the template stays as it was.
    EXPECT_THROW(loaded->Load(JSONToPersistentStorage(
                     uR"({"Items": [{"Class": "Dummy"}, {"Class": "RegionContainer", "Mapping": {"2": 4294967296}}]})"_s)
                                 .get()),
                 ERangeError);
    // The seven items from the XML are still there although the rejected document has a valid
    // Dummy ahead of the bad number. 4294967296 is 2 to the power of 32; cut to 32 bits it would
    // turn into 0, an unmapped region, with no error to tell of it.
    EXPECT_EQ(loaded->GetCount(), 7);
    EXPECT_EQ(QueryRef<IRegionContainerDBTemplateItem>(loaded->GetItem(3))->GetSubPlaylist(4), 5);

    // One option by its key; a copy of the region container keeps its mapping.
    loaded->LoadFromXML(Factory()->CreateXMLDocumentFromString(uR"(<DBTemplate Options="AutoMix"/>)"_s)->GetDocumentElement().get());
    EXPECT_EQ(loaded->GetOptions(), TDBTemplateOptions{toAutoMix});
    // Loading replaces the content: a document without items leaves none of the seven that were
    // there.
    EXPECT_EQ(loaded->GetCount(), 0);
    // The clone is taken from the container built by hand above, not from a loaded one, so this
    // checks copying apart from the stored forms.
    Ref<IRegionContainerDBTemplateItem> copy = QueryRef<IRegionContainerDBTemplateItem>(regions->Clone());
    EXPECT_EQ(copy->GetSubPlaylist(4), 5);
    EXPECT_TRUE(copy->Equals(regions.get(), 0));

    // An external item stores its playlist whole and reads it back into its own playlist.
    Ref<IExternalDBTemplateItem> external = NewItem<IExternalDBTemplateItem>(u"External"_s);
    Ref<IPlaylistItem> jingle = Factory()->CreateDummyPlaylistItem();
    jingle->SetTitle(u"Jingle"_s);
    external->GetItems()->Add(jingle.get());
    Ref<IExternalDBTemplateItem> reread = NewItem<IExternalDBTemplateItem>(u"External"_s);
    // Keeps hold of the playlist the new item has before the load, to compare the object itself
    // afterwards.
    Ref<IPlaylist> own = reread->GetItems();
    reread->LoadFromXML(Factory()->CreateXMLDocumentFromString(external->GetXML(false))->GetDocumentElement().get());
    // Compares pointers, not content. Code that already holds the item's playlist must see the
    // loaded entries, which would fail if the load put a new playlist in its place.
    EXPECT_EQ(reread->GetItems().get(), own.get());
    ASSERT_EQ(own->GetCount(), 1);
    EXPECT_EQ(own->GetItem(0)->GetTitle(), u"Jingle"_s);
    EXPECT_EQ(reread->GetSummary(), u"Jingle"_s);
}

// The stored forms of earlier versions, and classes that no kind answers to.
TEST_F(DBTemplates, EarlierFormsLoadAndAnUnknownClassStopsTheLoad)
{
    // The first two items have no Class and are read as Random. Their old Folder and Type
    // elements, the three class names with "Category" and the CategoryMapping elements are
    // translated while loading, so the items answer with their present class IDs.
    Ref<IDBTemplate> hour = NewTemplate();
    hour->LoadFromXML(Factory()->CreateXMLDocumentFromString(uR"(<DBTemplate Name="Old">
  <DBTemplateItem Folder="3" ItemType="Music"><Folder>12</Folder><Type>Jingle</Type></DBTemplateItem>
  <DBTemplateItem><Type>NoSuchType</Type></DBTemplateItem>
  <DBTemplateItem Class="CategoryContainer" SubPlaylist="2" Title="Block"/>
  <DBTemplateItem Class="NextFromCategory"/>
  <DBTemplateItem Class="AllFromCategory"/>
  <DBTemplateItem Class="RegionContainer">
    <CategoryMapping Region="2" Category="9"/><CategoryMapping Region="3" Category="x"/>
  </DBTemplateItem>
  <DBTemplateItem Class="RegionContainer">
    <CategoryMapping Region="2" Category="9"/>
    <Mapping Region="300" SubPlaylist="1"/><Mapping Region="0" SubPlaylist="2"/><Mapping SubPlaylist="4"/>
    <Mapping Region="5" SubPlaylist="x"/><Mapping Region="6" SubPlaylist="6"/>
  </DBTemplateItem>
</DBTemplate>)"_s)->GetDocumentElement().get());
    // No odd value in the document drops an item or stops the load: an unknown Type, a Category
    // "x" and a Region of 300 are tolerated, unlike an unknown class name in the table below.
    ASSERT_EQ(hour->GetCount(), 7);
    const QStringList classes = {u"Random"_s, u"Random"_s, u"SubPlaylistContainer"_s, u"NextFromSubPlaylist"_s,
                                 u"AllFromSubPlaylist"_s, u"RegionContainer"_s, u"RegionContainer"_s};
    for (int i = 0; i < hour->GetCount(); ++i)
        EXPECT_EQ(hour->GetItem(i)->GetObjectClassID(), classes[i]) << i;
    // The old elements win over the attributes.
    Ref<IRandomDBTemplateItem> first = QueryRef<IRandomDBTemplateItem>(hour->GetItem(0));
    // The attribute says 3 and the element 12, so 12 shows which one wins. The item type is
    // checked the same way with Music against Jingle.
    EXPECT_EQ(first->GetFolder(), u"12"_s);
    EXPECT_EQ(first->GetItemType(), pitJingle);
    // A type name that can't be read becomes pitUnknown; the load goes on.
    EXPECT_EQ(QueryRef<IRandomDBTemplateItem>(hour->GetItem(1))->GetItemType(), pitUnknown);
    Ref<ISubPlaylistContainerDBTemplateItem> container = QueryRef<ISubPlaylistContainerDBTemplateItem>(hour->GetItem(2));
    EXPECT_EQ(container->GetSubPlaylist(), 2);
    EXPECT_EQ(container->GetTitle(), u"Block"_s);
    // Regions: the older elements only without current ones; unreadable numbers fall back.
    const auto mapping = [&](int iIndex) {
        Ref<IRegionContainerDBTemplateItem> item = QueryRef<IRegionContainerDBTemplateItem>(hour->GetItem(iIndex));
        std::vector<std::int32_t> result;
        // Besides the regions named in the documents, this probes 1 and 255, the ends of the
        // range, where numbers that are missing or too large end up.
        for (int region : {1, 2, 3, 5, 6, 255})
            result.push_back(item->GetSubPlaylist(std::uint8_t(region)));
        return result;
    };
    // Region 2 takes 9 from the older element. The entry for region 3 has an unreadable number and
    // reads 0, as if unmapped.
    EXPECT_EQ(mapping(5), (std::vector<std::int32_t>{0, 9, 0, 0, 0, 0}));
    // Region 300 ends up at 255 with sub-playlist 1. The entry without a region counts as region
    // 1, and its 4 stands there after the earlier entry for region 0. The "x" for region 5 reads
    // 0. Region 2 stays 0 although a CategoryMapping names it, because current Mapping elements
    // are present.
    EXPECT_EQ(mapping(6), (std::vector<std::int32_t>{4, 0, 0, 0, 6, 1}));

    // The class names: translated in XML only and only as written; a name no kind answers to
    // stops the load there, keeping what was read before it.
    const struct {
        // Labels the row in failure messages.
        const char* Name;
        // Chooses the loader, which matters for the outcome: the old class names are translated
        // from XML but are unknown in JSON, and a missing class means Random in XML but an error
        // with an empty name in JSON.
        bool JSON;
        const char* Document;
        const char* Error;
        // The number of items ahead of the bad one. The item after it must not be loaded, even
        // though its class is valid.
        int Kept;
    } failures[] = {
        {"other letter case", false,
         R"(<DBTemplate><DBTemplateItem Class="Dummy"/><DBTemplateItem Class="categorycontainer"/><DBTemplateItem Class="Include"/></DBTemplate>)",
         "Unknown class: categorycontainer", 1},
        {"unknown in XML", false,
         R"(<DBTemplate><DBTemplateItem Class="Specific"/><DBTemplateItem Class="Dummy"/><DBTemplateItem Class="Bogus"/><DBTemplateItem Class="Include"/></DBTemplate>)",
         "Unknown class: Bogus", 2},
        {"legacy name in JSON", true, R"({"Items": [{"Class": "Dummy"}, {"Class": "CategoryContainer"}, {"Class": "Include"}]})",
         "Unknown class: CategoryContainer", 1},
        {"no class in JSON", true, R"({"Items": [{"Class": "Include"}, {"Folder": "3"}]})", "Unknown class: ", 1},
        {"unknown first", true, R"({"Items": [{"Class": "Bogus"}, {"Class": "Include"}]})", "Unknown class: Bogus", 0},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.Name);
        Ref<IDBTemplate> target = NewTemplate();
        // Gives the target content that no document in the table contains. If a failed load left
        // old items behind, they could be told from the ones just read.
        target->Add(NewItem(u"MusicFill"_s).get());
        const QString text = QString::fromUtf8(failure.Document);
        // Stays empty if nothing is thrown, and then the comparison fails, because no row expects
        // an empty message.
        QString error;
        try {
            if (failure.JSON)
                target->Load(JSONToPersistentStorage(text).get());
            else
                target->LoadFromXML(Factory()->CreateXMLDocumentFromString(text)->GetDocumentElement().get());
        } catch (const Exception& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, QString::fromUtf8(failure.Error));
        // Also guards the loop, which would otherwise ask for items past the end. In the last row
        // it expects 0: the old item is gone even though nothing new was read.
        ASSERT_EQ(target->GetCount(), failure.Kept);
        for (int i = 0; i < failure.Kept; ++i) {
            EXPECT_NE(target->GetItem(i)->GetObjectClassID(), u"MusicFill"_s);
            // An aborted load must leave items and metadata in step, so each item that was kept
            // needs its metadata object too.
            EXPECT_TRUE(target->GetMetadata(i));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Timing

struct TItemSpec {
    // The helper functions below fill these fields by position, so changing their order changes
    // the meaning of every case.
    TTiming Timing = timNormal;
    double Duration = 0;
    bool Infinite = false;
    // Build divides this by 86400, because items take a fraction of a day; 900 means 00:15:00, and
    // negative values lie before the hour.
    double FixSeconds = 0;  // from the top of the hour
    // The longest time in seconds a soft item waits past its fixed time. With 0 there is no limit,
    // and it waits until the item before has ended.
    std::int32_t Frame = 0;
};
// Offset, duration, underrun, and the flags as letters: F fixed start, O overflow.
struct TExpected {
    // Seconds from the top of the hour. -1 marks an item that can't be reached after an infinite
    // one.
    double Offset;
    double Duration;
    // The open time between the end of the item before and this start, noted on the later item.
    double Underrun;
    const char* Flags;
};
TItemSpec N(double iDuration) { return {timNormal, iDuration}; }
// An infinite item has no end of its own: it runs up to the next fixed start, and its given
// duration counts again once it is made finite.
TItemSpec Fill(double iDuration = 0) { return {timNormal, iDuration, true}; }
// Backtimed items count backwards from the fixed item directly behind them, so they take no time
// of their own here.
TItemSpec B(double iDuration) { return {timBacktimed, iDuration}; }
TItemSpec Hard(double iAt, double iDuration = 0) { return {timHard, iDuration, false, iAt}; }
TItemSpec Soft(double iAt, double iDuration = 0, std::int32_t iFrame = 0) { return {timSoft, iDuration, false, iAt, iFrame}; }

// The letters come in a set order, F before O, so the texts can be compared directly. With neither
// flag the result is empty.
QString FlagLetters(const TDBTemplateItemStatusFlags& iFlags)
{
    QString result;
    if (iFlags.Contains(tisfFixedStart))
        result += u'F';
    if (iFlags.Contains(tisfOverflow))
        result += u'O';
    return result;
}

class DBTemplateTiming : public DBTemplates {
protected:
    // Turns the short specs into a real template, one item per spec and in the same order, so an
    // index in a case is also the index of the item and its metadata.
    Ref<IDBTemplate> Build(const std::vector<TItemSpec>& iItems)
    {
        Ref<IDBTemplate> hour = NewTemplate();
        // Covers the adding of all items. It is declared after the template reference and so ends
        // before it, when the function returns.
        TUpdateScope update(*hour);
        for (const TItemSpec& spec : iItems) {
            // The kind only serves as a carrier, since timing, duration and the infinite flag are
            // set explicitly below. They are set before the item is added, so it enters the
            // template complete.
            Ref<IDBTemplateItem> item = NewItem(spec.Infinite ? u"MusicFill"_s : u"Dummy"_s);
            item->SetTiming(spec.Timing);
            item->SetDuration(spec.Duration);
            item->SetInfinite(spec.Infinite);
            item->SetFixTime(spec.FixSeconds / 86400.0);
            item->SetFixTimeFrame(spec.Frame);
            hour->Add(item.get());
        }
        return hour;
    }
    // Makes one line of text per item, so a failed comparison shows whole rows. Numbers are
    // written with six significant digits, which hides the tiny rounding error of fixed times held
    // as fractions of a day. An item without flags leaves a space at the end.
    static std::vector<QString> Results(IDBTemplate& iTemplate)
    {
        std::vector<QString> result;
        for (int i = 0; i < iTemplate.GetCount(); ++i) {
            Ref<IDBTemplateItemMetadata> meta = iTemplate.GetMetadata(i);
            result.push_back(u"%1 %2 %3 %4"_s.arg(meta->GetCalculatedDuration(tidtOffset))
                                 .arg(meta->GetCalculatedDuration(tidtDuration))
                                 .arg(meta->GetCalculatedDuration(tidtUnderrun))
                                 .arg(FlagLetters(meta->GetStatusFlags())));
        }
        return result;
    }
    // Must use the same pattern and number format as Results, as the two are compared as text.
    static std::vector<QString> Texts(const std::vector<TExpected>& iExpected)
    {
        std::vector<QString> result;
        for (const TExpected& e : iExpected)
            result.push_back(u"%1 %2 %3 %4"_s.arg(e.Offset).arg(e.Duration).arg(e.Underrun).arg(QString::fromUtf8(e.Flags)));
        return result;
    }
};

TEST_F(DBTemplateTiming, OffsetsDurationsUnderrunsAndFlags)
{
    // Two cuts traced: 1500 + 600 = 2100 runs past a hard start at 1800, so the second item keeps
    // 300. If the fixed item is soft with a frame of 120, it starts at 1800 + 120 = 1920 and the
    // item before keeps 420. Without a frame it starts at 2100 and nothing is cut.
    const struct {
        const char* Name;
        // Backtimed example: before a hard start at 1800, the 30-second item starts at 1770 and
        // the 60-second one at 1710. The open time of 1710 - 1500 = 210 goes to the first of them,
        // not to the hard item, and both get the fixed-start flag.
        std::vector<TItemSpec> Items;
        // The two ways of not being played differ: behind an infinite item the offset is -1, while
        // an item whose computed start lies past the block keeps that start (700 before a hard
        // 600) with duration 0. In the long case the second soft item starts at 3300 + 60 = 3360,
        // so the item from 2190 is cut from 1200 to 1170.
        std::vector<TExpected> Expected;
    } cases[] = {
        {"running sums without fixed items", {N(100), N(200), N(300)}, {{0, 100, 0, ""}, {100, 200, 0, ""}, {300, 300, 0, ""}}},
        {"a first hard item at 00:15:00", {Hard(900, 60), N(30)}, {{900, 60, 900, "F"}, {960, 30, 0, ""}}},
        {"hard at 00:30:00 cuts the item before",
         {N(1500), N(600), Hard(1800, 60)},
         {{0, 1500, 0, ""}, {1500, 300, 0, ""}, {1800, 60, 0, "F"}}},
        {"soft without a frame waits for it",
         {N(1500), N(600), Soft(1800, 60)},
         {{0, 1500, 0, ""}, {1500, 600, 0, ""}, {2100, 60, 0, "F"}}},
        {"soft with a frame of 120 s waits that long",
         {N(1500), N(600), Soft(1800, 60, 120)},
         {{0, 1500, 0, ""}, {1500, 420, 0, ""}, {1920, 60, 0, "F"}}},
        {"backtimed items end at the fixed start",
         {N(1500), B(60), B(30), Hard(1800, 10)},
         {{0, 1500, 0, ""}, {1710, 60, 210, "F"}, {1770, 30, 0, "F"}, {1800, 10, 0, "F"}}},
        {"a backtimed item not directly before stays normal",
         {B(60), N(100), Hard(600)},
         {{0, 60, 0, ""}, {60, 100, 0, ""}, {600, 0, 440, "F"}}},
        {"open time before the block", {N(1200), Hard(1800)}, {{0, 1200, 0, ""}, {1800, 0, 600, "F"}}},
        {"after an infinite item nothing is reachable up to the block",
         {N(100), Fill(), N(50), N(50), Hard(600, 20), N(10)},
         {{0, 100, 0, ""}, {100, 500, 0, ""}, {-1, 0, 0, "O"}, {-1, 0, 0, "O"}, {600, 20, 0, "F"}, {620, 10, 0, ""}}},
        {"an item that would start after the block",
         {N(700), N(100), Hard(600)},
         {{0, 600, 0, ""}, {700, 0, 0, "O"}, {600, 0, 0, "F"}}},
        {"a negative fixed time first", {Hard(-300, 60), N(10)}, {{-300, 60, 0, "F"}, {-240, 10, 0, ""}}},
        // One hour worked by hand: a fill up to backtimed news at 00:20:00, a soft ID that waits,
        // a soft break with a one-minute frame, a hard ID that cuts, the end of the hour.
        {"an hour",
         {N(600), Fill(), N(120), B(60), Hard(1200, 30), N(900), Soft(2100, 60), N(1200), Soft(3300, 30, 60), N(100),
          Hard(3480, 10), N(50), Hard(3600)},
         {{0, 600, 0, ""},
          {600, 540, 0, ""},
          {-1, 0, 0, "O"},
          {1140, 60, 0, "F"},
          {1200, 30, 0, "F"},
          {1230, 900, 0, ""},
          {2130, 60, 0, "F"},
          {2190, 1170, 0, ""},
          {3360, 30, 0, "F"},
          {3390, 90, 0, ""},
          {3480, 10, 0, "F"},
          {3490, 50, 0, ""},
          {3600, 0, 60, "F"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IDBTemplate> hour = Build(c.Items);
        EXPECT_EQ(Results(*hour), Texts(c.Expected));
        // The count itself is the first index past the end. Checked for each case, so with
        // templates of different lengths.
        EXPECT_THROW(hour->GetItem(hour->GetCount()), EArgumentOutOfRangeException);
        EXPECT_THROW(hour->GetMetadata(-1), EArgumentOutOfRangeException);
    }
}

// An edit that takes away what made a flag (the fixed item of a block removed or made normal,
// the infinite item before unreachable ones made finite) takes the flag away from the items
// that had it: every flag is derived afresh, not only the overflow.
TEST_F(DBTemplateTiming, FlagsOfAnEarlierCalculationDoNotOutliveTheirCause)
{
    const struct {
        const char* Name;
        std::vector<TItemSpec> Items;
        std::vector<TExpected> Before;
        // Changes the finished template in place; the indices in the rows refer to the Items list
        // of the same row.
        std::function<void(IDBTemplate&)> Edit;
        // Example for the removed item: without the hard start nothing is left to count back from,
        // so the backtimed items follow on at 1500 and 1560 as normal ones, and the last starts at
        // 1590. With the infinite item made finite at duration 0, the next starts at 100 and ends
        // at 150, which leaves 600 - 150 = 450 open.
        std::vector<TExpected> After;
    } cases[] = {
        {"the block's fixed item removed",
         {N(1500), B(60), B(30), Hard(1800, 10), N(10)},
         {{0, 1500, 0, ""}, {1710, 60, 210, "F"}, {1770, 30, 0, "F"}, {1800, 10, 0, "F"}, {1810, 10, 0, ""}},
         [](IDBTemplate& iTemplate) { iTemplate.Delete(3); },
         {{0, 1500, 0, ""}, {1500, 60, 0, ""}, {1560, 30, 0, ""}, {1590, 10, 0, ""}}},
        {"the block's fixed item made normal",
         {N(1200), B(60), Soft(1800, 30)},
         {{0, 1200, 0, ""}, {1740, 60, 540, "F"}, {1800, 30, 0, "F"}},
         [](IDBTemplate& iTemplate) { iTemplate.GetItem(2)->SetTiming(timNormal); },
         {{0, 1200, 0, ""}, {1200, 60, 0, ""}, {1260, 30, 0, ""}}},
        {"a backtimed item moved behind the fixed item",
         {N(1500), B(60), Hard(1800, 10)},
         {{0, 1500, 0, ""}, {1740, 60, 240, "F"}, {1800, 10, 0, "F"}},
         [](IDBTemplate& iTemplate) { iTemplate.Move(1, 2); },
         {{0, 1500, 0, ""}, {1800, 10, 300, "F"}, {1810, 60, 0, ""}}},
        {"the infinite item made finite",
         {N(100), Fill(), N(50), Hard(600)},
         {{0, 100, 0, ""}, {100, 500, 0, ""}, {-1, 0, 0, "O"}, {600, 0, 0, "F"}},
         [](IDBTemplate& iTemplate) { iTemplate.GetItem(1)->SetInfinite(false); },
         {{0, 100, 0, ""}, {100, 0, 0, ""}, {100, 50, 0, ""}, {600, 0, 450, "F"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IDBTemplate> hour = Build(c.Items);
        // Has to hold before the edit: if the flags were never set, their absence afterwards would
        // prove nothing.
        ASSERT_EQ(Results(*hour), Texts(c.Before));
        c.Edit(*hour);
        // The item setters reach the template through its queue; a forced change calculates
        // from the values the items hold now.
        hour->ForceChange();
        EXPECT_EQ(Results(*hour), Texts(c.After));
    }
}

// A change of an item in the template reaches the timing through the template's queue; a
// calculation that moves nothing announces nothing, a setter that changes nothing calculates
// nothing.
TEST_F(DBTemplateTiming, ChangesRecalculateAndUnchangedValuesAnnounceNothing)
{
    // Three normal items starting at 0, 1200 and 1500. The last start matters below, where the
    // same time is used as a fixed one.
    Ref<IDBTemplate> hour = Build({N(1200), N(300), N(60)});
    std::atomic<int> announced = 0;
    // Listens on every item's metadata, so the count tells how many objects changed and not just
    // that the template did.
    for (int i = 0; i < hour->GetCount(); ++i)
        hour->GetMetadata(i)->SetOnSyncChange([&](TUpdateObject*, TObjectID, TMessageType, std::uint32_t iChanges) {
            // Other changes of the metadata are passed over; only the bit for calculated values
            // counts.
            if (iChanges & TDBTemplateItemMetadata::cdCalculated)
                ++announced;
        });

    // The same values again, and a recalculation of the unchanged template: no metadata object
    // speaks (whatever else the template's queue still holds recalculates alike).
    hour->GetItem(1)->SetDuration(300);
    hour->GetItem(2)->SetTiming(timNormal);
    // Calculates at once even though nothing has changed, so a zero count means the calculation
    // compared its results with the stored values and not merely that it did not run.
    hour->ForceChange();
    EXPECT_EQ(announced.load(), 0);
    EXPECT_EQ(Results(*hour), (std::vector<QString>{u"0 1200 0 "_s, u"1200 300 0 "_s, u"1500 60 0 "_s}));

    // A value put out of place is put back by the next calculation: that one object speaks.
    hour->GetMetadata(1)->SetCalculatedDuration(tidtOffset, 9999);
    // Setting the value by hand is itself a change and is announced; the repair by the next
    // calculation is the second one.
    EXPECT_EQ(announced.load(), 1);
    hour->ForceChange();
    EXPECT_EQ(hour->GetMetadata(1)->GetCalculatedDuration(tidtOffset), 1200);
    EXPECT_EQ(announced.load(), 2);

    // Making the last item hard at 00:25:00 moves it and cuts the one before: two announce.
    Ref<IDBTemplateItem> last = hour->GetItem(2);
    // The fixed time is set while the item is still normal and has no effect on its start yet. At
    // 1500 it equals the start the item already has, so switching to hard adds only the flag: one
    // announcement.
    last->SetFixTime(1500.0 / 86400.0);
    last->SetTiming(timHard);
    // The setters only reach the template through its queue, so the test has to pump until the
    // calculation has run. It waits for the flag because offset and durations stay the same in
    // this step.
    ASSERT_TRUE(PumpUntil([&] { return hour->GetMetadata(2)->GetStatusFlags().Contains(tisfFixedStart); }));
    EXPECT_EQ(Results(*hour), (std::vector<QString>{u"0 1200 0 "_s, u"1200 300 0 "_s, u"1500 60 0 F"_s}));
    // Now the start moves from 1500 to 1400, and the item from 1200 is cut from 300 to 200
    // seconds. Two objects change, and the first item stays silent.
    last->SetFixTime(1400.0 / 86400.0);
    ASSERT_TRUE(PumpUntil([&] { return hour->GetMetadata(2)->GetCalculatedDuration(tidtOffset) == 1400; }));
    EXPECT_EQ(Results(*hour), (std::vector<QString>{u"0 1200 0 "_s, u"1200 200 0 "_s, u"1400 60 0 F"_s}));
    // Two from the value put out of place and back, one for the flag of the last item, two for the
    // move to 1400. A higher number would mean that objects announce without a change.
    EXPECT_EQ(announced.load(), 2 + 1 + 2);
}

}  // namespace
