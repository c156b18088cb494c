// How items are stored: byte-exact XML and JSON of an item without audio and a playable item,
// the save filters, the fixed time in both forms and with other regional time separators, the
// older element forms, save errors that name the item, loads that fail without damage, and the
// stand-in that keeps stored actions.
#include "playlist/item/playable_playlist_item.h"
#include "playlist/item/filled_in_fields.h"

#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/threads/message_bus.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "classes/texts/time_text.h"

#include "../classes/test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <thread>
#include <vector>

#include <QtCore/QFile>
#include <QtCore/QLocale>

using namespace Qt::Literals::StringLiterals;

namespace {

// Stands for the kinds of items without audio ("Dummy" and its like).
class TStoredDummyItem : public TPlaylistItem {
    SENDALON_CLASS(TStoredDummyItem, TPlaylistItem)
public:
    static void DeclareClass(TClassDecl& c)
    {
        // The ID is what the Class attribute carries, and a new item takes its title from its
        // class declaration, so the literal XML in the tests below depends on both strings.
        c.ID("Dummy").Description("Dummy").Add<ItemCategoryAttribute>(SendalonTypes::picDummy);
    }
    using TPlaylistItem::TPlaylistItem;

    // A save that fails inside the item, as a nested object that cannot be written would.
    void SetFailSave(bool iValue) { fFailSave = iValue; }

protected:
    // Throws before the base class writes any field. The plain Exception has to reach the caller
    // as an EPlaylistItemError with the item's name added, which ASaveErrorNamesTheItem checks
    // through SaveAsXML and GetFilteredXML, both of which end up here.
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override
    {
        if (fFailSave)
            throw Exception(u"Disk full"_s);
        TPlaylistItem::DoSaveXMLData(iNode, iFilter);
    }

private:
    bool fFailSave = false;
};

// Stands for the infinite playable kinds ("InfiniteSilence").
class TStoredSilenceItem : public TPlayablePlaylistItem {
    SENDALON_CLASS(TStoredSilenceItem, TPlayablePlaylistItem)
public:
    // The description turns up as the title of an untouched item: AssignAndCloneCarryTheFixedTime
    // expects "Silence (infinite)" although no test sets that title.
    static void DeclareClass(TClassDecl& c) { c.ID("InfiniteSilence").Description("Silence (infinite)"); }
    using TPlayablePlaylistItem::TPlayablePlaylistItem;
};

QString ReadFixture(const QString& iName)
{
    // SENDALON_ITEM_FIXTURES must be a string literal defined by the build, because it is joined
    // with "/" at compile time.
    QFile file(QStringLiteral(SENDALON_ITEM_FIXTURES "/") + iName);
    // Opened without the Text flag, so Qt does not translate line ends and the byte-exact
    // comparisons see the file as it is. A file that cannot be opened gives an empty string, not a
    // failure of its own.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

Ref<ISXMLNode> Element(const QString& iXML)
{
    // The document is a temporary here, so callers hold just the root element. They pass it on
    // with .get() inside one statement, which keeps the returned reference alive until the load is
    // done.
    return CreateXMLDocFromXML(iXML)->GetDocumentElement();
}

// Switches the default locale for a test and back.
class TLocaleScope {
public:
    // fOld is initialised before the body runs, so it holds the previous default. The default
    // locale belongs to the whole process, and the destructor puts it back even when an ASSERT
    // leaves the test early. Otherwise later tests would run under the changed locale.
    explicit TLocaleScope(const QLocale& iLocale) : fOld(QLocale()) { QLocale::setDefault(iLocale); }
    ~TLocaleScope() { QLocale::setDefault(fOld); }

private:
    QLocale fOld;
};

// GoogleTest builds a new fixture for each test, so items and log entries do not carry over. The
// members are public because the factories in StoredFormsReadBackAndWriteOutByteForByte reach them
// through a plain PlaylistItemPersistTest pointer, which a derived test class could not do with
// protected members.
class PlaylistItemPersistTest : public ::testing::Test {
public:
    // Hands over the address of a member, so the dispatcher has to exist for as long as the
    // instance uses it; see the order of the two fields.
    PlaylistItemPersistTest() { fInstance->SetMessageDispatcher(&fDispatcher); }

    Ref<TStoredDummyItem> NewDummy() { return Create<TStoredDummyItem>(fInstance.get()); }
    Ref<TStoredSilenceItem> NewSilence() { return Create<TStoredSilenceItem>(fInstance.get()); }

    // Every field of the base away from its default, as in dummy_full.*.
    Ref<TStoredDummyItem> FullDummy()
    {
        Ref<TStoredDummyItem> item = NewDummy();
        // Groups all the setters below into one change of the item. Declared after the item, the
        // scope is destroyed first, so the change is closed by the time the caller gets the item.
        TUpdateScope update(*item);
        item->SetTitle(u"Top of the hour"_s);
        item->SetArtist(u"Station Voice"_s);
        item->SetItemType(SendalonTypes::pitNews);
        item->SetDuration(180.5);
        item->SetEndType(u"Cold"_s);
        item->SetComment(u"Read live & slow"_s);
        item->SetDatabase(u"Main"_s);
        item->SetDatabaseID(u"4711"_s);
        item->SetExternalID(u"EXT-9"_s);
        item->SetTiming(SendalonTypes::timHard);
        // 30 December 1899 is day zero of a TDateTime, so the value is the bare time of day: 14
        // hours are 14/24, about 0.5833. Another date would add whole days to it.
        item->SetFixTime(EncodeDateTime(1899, 12, 30, 14, 0, 0));
        item->SetIconFilename(u"news.png"_s);
        // The length is needed because the first byte is zero: without it QByteArray would stop
        // there and be empty. In Base64 these three bytes are "AAH/", the text
        // PictureElementsGiveTheIcon uses.
        item->SetIconData(QByteArray("\x00\x01\xff", 3));
        item->GetAttributes()->SetValue(u"Genre"_s, u"Talk"_s);
        item->GetAttributes()->SetValue(u"Mood"_s, u"Calm"_s);
        item->SetOptions({SendalonTypes::pioNoLogging, SendalonTypes::pioLinked, SendalonTypes::pioDynamicContent});
        item->SetCustomized(true);
        item->SetColor(RGBToColor(0xFF, 0x80, 0x00));
        // Taken while the item is nearly complete; the lock set next comes after it. A save with
        // pidSnapshot leaves out both HasSnapshot and AutoMixLocked, so the filter test needs both
        // set here.
        item->CreateSnapshot(false);
        item->SetAutoMixLocked(true);
        return item;
    }

    Ref<TStoredSilenceItem> FullSilence()
    {
        Ref<TStoredSilenceItem> item = NewSilence();
        TUpdateScope update(*item);
        item->SetItemType(SendalonTypes::pitSilence);
        item->SetDuration(30);
        item->SetTiming(SendalonTypes::timSoft);
        item->SetFixTime(EncodeDateTime(1899, 12, 30, 6, 30, 15));
        item->SetFixTimeFrame(30);
        item->SetFadeDuration(2.5);
        item->SetAmplification(-3.5);
        item->SetPadding(0.75);
        // The order matters: the snapshot keeps the padding of 0.75 set just before, and the next
        // line moves the current padding to 1.25. With two different values the tests can tell
        // Padding from SnapshotPadding and see whether RevertSnapshot brings 0.75 back.
        item->CreateSnapshot(false);
        item->SetPadding(1.25);
        return item;
    }

    // Declared before fInstance, so it is destroyed after the fixture has released its reference
    // to the instance that points to it.
    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInstance{new TTestInstance()};
};

// ---------------------------------------------------------------------------------------------
// Byte-exact forms

TEST_F(PlaylistItemPersistTest, ItemsOfEachKindAreWrittenExactlyAsTheStoredForms)
{
    struct TCase {
        const char* Name;
        Ref<TPlaylistItem> Item;
    };
    // The name of each case is also the base name of its two fixture files, so a new kind needs a
    // .xml and a .json file beside its builder.
    const TCase cases[] = {{"dummy_full", FullDummy()}, {"silence_full", FullSilence()}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString xml = ReadFixture(QString::fromUtf8(c.Name) + u".xml"_s);
        const QString json = ReadFixture(QString::fromUtf8(c.Name) + u".json"_s);
        // ReadFixture returns an empty string for a missing file. Stopping here reports that cause
        // instead of a long text difference, and also ends the test before the remaining cases.
        ASSERT_FALSE(xml.isEmpty());
        ASSERT_FALSE(json.isEmpty());
        EXPECT_EQ(c.Item->GetXML(true), xml);
        // A filter of 0 leaves no field out, so the JSON is compared with everything the builder
        // has set.
        EXPECT_EQ(c.Item->Save(0)->AsJSon(true, true), json);
    }
}

TEST_F(PlaylistItemPersistTest, StoredFormsReadBackAndWriteOutByteForByte)
{
    // Both factories return the common base reference, so two kinds of item fit into one table.
    // They take the fixture as an argument and capture nothing.
    auto dummy = [](PlaylistItemPersistTest* t) { return Ref<TPlaylistItem>(t->NewDummy()); };
    auto silence = [](PlaylistItemPersistTest* t) { return Ref<TPlaylistItem>(t->NewSilence()); };
    const std::pair<const char*, std::function<Ref<TPlaylistItem>(PlaylistItemPersistTest*)>> cases[] = {
        {"dummy_full", dummy}, {"silence_full", silence}};
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        const QString xml = ReadFixture(QString::fromUtf8(name) + u".xml"_s);
        const QString json = ReadFixture(QString::fromUtf8(name) + u".json"_s);

        // Each form is loaded into a new item of its own. A field that a reader skips then stays
        // at its default and shows up as a difference, where a reused item could still hold it
        // from the previous load.
        Ref<TPlaylistItem> fromXML = make(this);
        fromXML->LoadFromXML(Element(xml).get());
        EXPECT_EQ(fromXML->GetXML(true), xml);
        // Writing the other form than the one loaded checks that both readers fill the same
        // fields. An item that merely kept the text it came from would not pass.
        EXPECT_EQ(fromXML->Save(0)->AsJSon(true, true), json);

        Ref<TPlaylistItem> fromJSON = make(this);
        fromJSON->Load(JSONToPersistentStorage(json).get());
        EXPECT_EQ(fromJSON->Save(0)->AsJSon(true, true), json);
        EXPECT_EQ(fromJSON->GetXML(true), xml);
        // Compares the items themselves on top of their texts, so state the two readers set
        // differently counts as well.
        EXPECT_TRUE(fromXML->Equals(fromJSON.get(), 0));
    }
}

TEST_F(PlaylistItemPersistTest, LoadedValuesAreTheStoredOnes)
{
    // A round trip alone would also pass if reader and writer shared the same mistake, such as two
    // swapped fields. This test therefore compares loaded values with literals.
    Ref<TStoredSilenceItem> item = NewSilence();
    item->LoadFromXML(Element(ReadFixture(u"silence_full.xml"_s)).get());
    EXPECT_EQ(item->GetTiming(), SendalonTypes::timSoft);
    EXPECT_EQ(TPlaylistItem::FixTimeToText(item->GetFixTime()), u"06:30:15"_s);
    EXPECT_EQ(item->GetFixTimeFrame(), 30);
    EXPECT_DOUBLE_EQ(item->GetPadding(), 1.25);
    EXPECT_DOUBLE_EQ(item->GetSnapshotPadding(), 0.75);
    EXPECT_TRUE(item->HasSnapshot());
    // Reverting copies the snapshot back over the current value: the padding goes from the loaded
    // 1.25 to the stored 0.75.
    item->RevertSnapshot();
    EXPECT_DOUBLE_EQ(item->GetPadding(), 0.75);

    Ref<TStoredDummyItem> dummy = NewDummy();
    dummy->Load(JSONToPersistentStorage(ReadFixture(u"dummy_full.json"_s)).get());
    EXPECT_EQ(dummy->GetAttributes()->GetValue(u"Mood"_s), u"Calm"_s);
    EXPECT_EQ(dummy->GetIconData(), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(dummy->GetColor(), RGBToColor(0xFF, 0x80, 0x00));
    EXPECT_TRUE(dummy->GetOptions().Contains(SendalonTypes::pioDynamicContent));
}

TEST_F(PlaylistItemPersistTest, ANewItemWritesOnlyItsTitle)
{
    // No setter is called, yet a title is written, so the title of a new item differs from the
    // declared default. Fields still at their default are left out of the stored form.
    EXPECT_EQ(NewDummy()->GetXML(false), u"<PlaylistItem Class=\"Dummy\"><Title>Dummy</Title></PlaylistItem>"_s);
    // Loading an element without a title takes the declared default, not the class description.
    Ref<TStoredDummyItem> item = NewDummy();
    item->LoadFromXML(Element(u"<PlaylistItem Class=\"Dummy\"/>"_s).get());
    EXPECT_EQ(item->GetTitle(), QString());
    EXPECT_EQ(item->GetColor(), clDefault);
}

// ---------------------------------------------------------------------------------------------
// Filters

TEST_F(PlaylistItemPersistTest, FiltersLeaveOutTheirFieldsAndKeepTheRest)
{
    // Absent names each field the filter must remove; every other name in the two lists below must
    // still be there. A field added to a filter has to be added to its row, or the test fails on
    // it.
    struct TCase {
        std::uint32_t Filter;
        QStringList Absent;
    };
    // Some filters reach further than their name says: pidTagsAndSideFiles also removes the
    // database fields, and pidSnapshot also removes AutoMixLocked. Filters are bits, so the later
    // rows join several with "|" and expect the sum of what each removes.
    const TCase cases[] = {
        {pidTagsAndSideFiles, {u"Database"_s, u"DatabaseID"_s}},
        {pidTiming, {u"Timing"_s, u"FixTime"_s}},
        {pidSnapshot, {u"HasSnapshot"_s, u"AutoMixLocked"_s, u"SnapshotPadding"_s}},
        {pidIcon, {u"IconFilename"_s, u"IconData"_s}},
        {pidArtist | pidTitle | pidDuration | pidItemType, {u"Artist"_s, u"Title"_s, u"Duration"_s, u"Type"_s}},
        {pidAttributes | pidOptions | pidColor, {u"Attributes"_s, u"Options"_s, u"Color"_s}},
        {pidComment | pidEndType | pidExternalID | pidCustomizationFlag,
         {u"Comment"_s, u"EndType"_s, u"ExternalID"_s, u"Customized"_s}},
        {pidFadeDuration | pidAmplification | pidOther, {u"FadeDuration"_s, u"Amplification"_s, u"Padding"_s}},
    };
    // These names are looked for in the dummy, so FullDummy has to set each of them away from its
    // default. Otherwise a field would be missing without any filter.
    const QStringList all = {u"Title"_s, u"Artist"_s, u"Type"_s, u"Duration"_s, u"EndType"_s, u"Comment"_s,
                             u"Database"_s, u"DatabaseID"_s, u"ExternalID"_s, u"Timing"_s, u"IconFilename"_s,
                             u"IconData"_s, u"Attributes"_s, u"Options"_s, u"Customized"_s, u"Color"_s,
                             u"HasSnapshot"_s, u"AutoMixLocked"_s, u"FixTime"_s};
    // These are looked for in the silence item. FixTimeFrame is among them although every item can
    // have one, because FullSilence sets a frame and FullDummy does not.
    const QStringList playable = {u"FadeDuration"_s, u"Amplification"_s, u"Padding"_s, u"SnapshotPadding"_s,
                                  u"FixTimeFrame"_s};

    Ref<TStoredDummyItem> dummy = FullDummy();
    Ref<TStoredSilenceItem> silence = FullSilence();
    // FullSilence sets no icon. Without these two lines the JSON check for pidIcon would find the
    // names absent even if the filter did nothing.
    silence->SetIconFilename(u"x.png"_s);
    silence->SetIconData(QByteArray("x"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Filter);
        const QString dummyXML = dummy->GetFilteredXML(c.Filter);
        const QString silenceXML = silence->GetFilteredXML(c.Filter);
        for (const QString& key : all) {
            const bool absent = c.Absent.contains(key);
            // Searching with both angle brackets keeps names apart that begin alike: "<Database>"
            // does not match "<DatabaseID>", nor "<FixTime>" "<FixTimeFrame>". Comparing with
            // !absent checks both directions, fields that must go and fields that must stay.
            EXPECT_EQ(dummyXML.contains(u"<"_s + key + u">"_s), !absent) << key.toStdString();
        }
        for (const QString& key : playable) {
            const bool absent = c.Absent.contains(key);
            EXPECT_EQ(silenceXML.contains(u"<"_s + key + u">"_s), !absent) << key.toStdString();
        }
        // The JSON form leaves out the same fields.
        Ref<IPersistentObject> json = silence->Save(c.Filter)->AsObject();
        for (const QString& key : c.Absent)
            EXPECT_FALSE(json->HasName(key)) << key.toStdString();
    }
}

TEST_F(PlaylistItemPersistTest, TheTimingFilterKeepsTheFrameOfASoftFixedTime)
{
    Ref<TStoredSilenceItem> item = FullSilence();
    // The frame does not belong to the fields pidTiming removes, so it is written even though the
    // time it refines is gone. Code reading such a form must expect a frame without a FixTime
    // beside it.
    const QString xml = item->GetFilteredXML(pidTiming);
    EXPECT_FALSE(xml.contains(u"<Timing>"_s));
    EXPECT_FALSE(xml.contains(u"<FixTime>"_s));
    EXPECT_TRUE(xml.contains(u"<FixTimeFrame>30</FixTimeFrame>"_s));
    Ref<IPersistentObject> json = item->Save(pidTiming)->AsObject();
    EXPECT_FALSE(json->HasName(u"FixTime"_s));
    // The fallback of 0 differs from the expected 30, so a missing field cannot pass as a stored
    // one.
    EXPECT_EQ(json->FindInteger(u"FixTimeFrame"_s, 0), 30);
}

TEST_F(PlaylistItemPersistTest, FilteredXMLIsTheItemAloneAsOneDocument)
{
    Ref<TStoredDummyItem> item = NewDummy();
    item->SetDatabase(u"Main"_s);
    item->SetArtist(u"A"_s);
    // Comparing the whole text shows that the result starts at the item element, with no XML
    // declaration or wrapper around it, and that Database is the one set field that
    // pidDatabaseLink dropped.
    EXPECT_EQ(item->GetFilteredXML(pidDatabaseLink),
              u"<PlaylistItem Class=\"Dummy\"><Title>Dummy</Title><Artist>A</Artist></PlaylistItem>"_s);
}

// ---------------------------------------------------------------------------------------------
// Fixed time

TEST_F(PlaylistItemPersistTest, FixTimeIsWrittenOnlyForFixedTimings)
{
    struct TCase {
        TTiming Timing;
        bool Written;
    };
    // Hard and Soft are the two timings that write the time. timFixed is not one of them despite
    // its name, and neither is Excluded, even though the item holds 14:00:00 in all six cases.
    const TCase cases[] = {{SendalonTypes::timNormal, false}, {SendalonTypes::timHard, true},
                           {SendalonTypes::timSoft, true},    {SendalonTypes::timBacktimed, false},
                           {SendalonTypes::timFixed, false},  {SendalonTypes::timExcluded, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Timing));
        Ref<TStoredDummyItem> item = NewDummy();
        item->SetTiming(c.Timing);
        item->SetFixTime(EncodeDateTime(1899, 12, 30, 14, 0, 0));
        item->SetFixTimeFrame(30);
        EXPECT_EQ(item->GetXML(false).contains(u"<FixTime>14:00:00</FixTime>"_s), c.Written);
        Ref<IPersistentObject> json = item->Save(0)->AsObject();
        // A missing field gives the fallback, an empty string, so one comparison covers both
        // outcomes.
        EXPECT_EQ(json->FindString(u"FixTime"_s, QString()), c.Written ? u"14:00:00"_s : QString());
        // The frame is a declared field: the generic writer keeps it whatever the timing.
        EXPECT_EQ(json->FindInteger(u"FixTimeFrame"_s, 0), 30);
    }
}

TEST_F(PlaylistItemPersistTest, FixTimeIsWrittenWithColonsAndReadWithEitherSeparator)
{
    // Finnish regional settings separate hours, minutes and seconds with ".".
    TLocaleScope finnish(QLocale(QLocale::Finnish, QLocale::Finland));
    // Guards the premise of the test: if the locale data used no ".", the checks below would pass
    // without proving anything about separators.
    ASSERT_TRUE(QLocale().timeFormat(QLocale::LongFormat).contains(u'.'));

    Ref<TStoredDummyItem> item = NewDummy();
    item->SetTiming(SendalonTypes::timHard);
    item->SetFixTime(EncodeDateTime(1899, 12, 30, 23, 59, 59));
    EXPECT_TRUE(item->GetXML(false).contains(u"<FixTime>23:59:59</FixTime>"_s));
    EXPECT_EQ(item->Save(0)->AsObject()->FindString(u"FixTime"_s, QString()), u"23:59:59"_s);

    struct TCase {
        QString Text;
        QString Expected;  // empty: not a time, read as 0
    };
    // Missing seconds count as zero and hours are padded, so "7:05" becomes 07:05:00. Text that
    // parses but falls outside one day, such as 25:00:00 or a negative time, is refused just like
    // "nonsense".
    const TCase cases[] = {
        {u"14:00:00"_s, u"14:00:00"_s}, {u"14.00.00"_s, u"14:00:00"_s}, {u"7:05"_s, u"07:05:00"_s},
        {u"nonsense"_s, QString()},     {QString(), QString()},         {u"-01:00:00"_s, QString()},
        {u"25:00:00"_s, QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        // Starts at a value that is not 0, so the check below shows that a failed conversion
        // really writes 0 and does not leave the variable alone.
        TDateTime value = 1;
        EXPECT_EQ(TPlaylistItem::TryTextToFixTime(c.Text, value), !c.Expected.isEmpty());
        if (c.Expected.isEmpty())
            EXPECT_EQ(value, 0);
        else
            EXPECT_EQ(TPlaylistItem::FixTimeToText(value), c.Expected);

        Ref<TStoredDummyItem> loaded = NewDummy();
        // The element has no Timing, so the XML reader takes the mere presence of FixTime as a
        // hard timing. That holds even where the text is empty or not a time: the time becomes 0
        // and the timing is Hard all the same.
        loaded->LoadFromXML(Element(u"<PlaylistItem><FixTime>"_s + c.Text + u"</FixTime></PlaylistItem>"_s).get());
        EXPECT_EQ(loaded->GetFixTime() == 0, c.Expected.isEmpty());
        EXPECT_EQ(loaded->GetTiming(), SendalonTypes::timHard);
    }
}

TEST_F(PlaylistItemPersistTest, FixTimeTextKeepsOnlyTheTimeOfDay)
{
    // On this date clocks in Central Europe jump from 2:00 to 3:00, so 2:30 does not exist there
    // as local time. A conversion that went through the local time zone could shift it; the plain
    // fraction of the day does not.
    EXPECT_EQ(TPlaylistItem::FixTimeToText(EncodeDateTime(2024, 3, 31, 2, 30, 0)), u"02:30:00"_s);
    // A day has 86400 seconds, so this value lies a tenth of a second before midnight. It rounds
    // up to a full day, which must come out as 00:00:00 and not as 24:00:00.
    EXPECT_EQ(TPlaylistItem::FixTimeToText(1.0 - 0.1 / 86400.0), u"00:00:00"_s);
    EXPECT_EQ(TPlaylistItem::FixTimeToText(0), u"00:00:00"_s);
}

TEST_F(PlaylistItemPersistTest, TheJSONReaderDoesNotTurnNormalIntoHard)
{
    Ref<TStoredDummyItem> item = NewDummy();
    // The same content in XML would give a hard timing; the JSON form has no such older meaning,
    // so a missing Timing stays Normal and the time is loaded all the same.
    item->Load(JSONToPersistentStorage(u"{\"FixTime\": \"08:15:00\", \"FixTimeFrame\": 12}"_s).get());
    EXPECT_EQ(item->GetTiming(), SendalonTypes::timNormal);
    EXPECT_EQ(TPlaylistItem::FixTimeToText(item->GetFixTime()), u"08:15:00"_s);
    EXPECT_EQ(item->GetFixTimeFrame(), 12);

    // Loaded into the same item on purpose. The second form has no frame, and the frame goes from
    // 12 back to 0: a load replaces the item's fields and does not merge into them. "soon" is no
    // time and reads as 0 without an error.
    item->Load(JSONToPersistentStorage(u"{\"Timing\": \"Hard\", \"FixTime\": \"soon\"}"_s).get());
    EXPECT_EQ(item->GetFixTime(), 0);
    EXPECT_EQ(item->GetFixTimeFrame(), 0);
}

// ---------------------------------------------------------------------------------------------
// Older element forms

TEST_F(PlaylistItemPersistTest, OlderElementFormsAreRead)
{
    // Body is the inner XML of the item element. Timing, FixTime and Artist are what the item must
    // hold afterwards, with 00:00:00 standing for no fixed time.
    struct TCase {
        const char* Name;
        QString Body;
        TTiming Timing;
        QString FixTime;
        QString Artist;
    };
    // A fixed time turns a Normal timing into Hard but leaves another one alone: Soft stays Soft,
    // and Excluded stays Excluded whether FixTime comes before or after the options. Among the old
    // options the later one decides. Repeated Artist elements are joined with ", " in document
    // order, even with other elements between them.
    const TCase cases[] = {
        {"fix time without timing", u"<FixTime>14:00:00</FixTime>"_s, SendalonTypes::timHard, u"14:00:00"_s, {}},
        {"fix time with soft timing", u"<Timing>Soft</Timing><FixTime>14:00:00</FixTime>"_s, SendalonTypes::timSoft,
         u"14:00:00"_s, {}},
        {"no backtiming option", u"<Options><NoBacktiming/><Linked/></Options>"_s, SendalonTypes::timExcluded,
         u"00:00:00"_s, {}},
        {"fix time before no backtiming", u"<FixTime>10:00:00</FixTime><Options><NoBacktiming/></Options>"_s,
         SendalonTypes::timExcluded, u"10:00:00"_s, {}},
        {"fix time after no backtiming", u"<Options><NoBacktiming/></Options><FixTime>10:00:00</FixTime>"_s,
         SendalonTypes::timExcluded, u"10:00:00"_s, {}},
        {"soft fixed time option, later child wins", u"<Options><NoBacktiming/><SoftFixedTime/></Options>"_s,
         SendalonTypes::timSoft, u"00:00:00"_s, {}},
        {"three artists", u"<Artist>A</Artist><Title>T</Title><Artist>B</Artist><Artist>C</Artist>"_s,
         SendalonTypes::timNormal, u"00:00:00"_s, u"A, B, C"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<TStoredDummyItem> item = NewDummy();
        item->LoadFromXML(Element(u"<PlaylistItem Class=\"Dummy\">"_s + c.Body + u"</PlaylistItem>"_s).get());
        EXPECT_EQ(item->GetTiming(), c.Timing);
        EXPECT_EQ(TPlaylistItem::FixTimeToText(item->GetFixTime()), c.FixTime);
        EXPECT_EQ(item->GetArtist(), c.Artist);
    }
    // The old option names are no options of today; the known ones beside them still load.
    Ref<TStoredDummyItem> item = NewDummy();
    item->LoadFromXML(Element(u"<PlaylistItem><Options><NoBacktiming/><Linked/></Options></PlaylistItem>"_s).get());
    EXPECT_EQ(item->GetOptions(), TPlaylistItemOptions{SendalonTypes::pioLinked});
    // Writers produce only the current form.
    EXPECT_FALSE(item->GetXML(false).contains(u"NoBacktiming"_s));
    // The old option lives on as a timing: NoBacktiming was read as Excluded and is written as
    // such, while the options keep Linked alone.
    EXPECT_TRUE(item->GetXML(false).contains(u"<Timing>Excluded</Timing>"_s));
}

TEST_F(PlaylistItemPersistTest, UserDataReplacesTheAttributes)
{
    Ref<TStoredDummyItem> item = NewDummy();
    // The element carries both lists. The attribute "Old" must be gone afterwards, so UserData
    // replaces what Attributes loaded before it and does not add to it.
    item->LoadFromXML(Element(u"<PlaylistItem>"
                              "<Attributes><Item><Name>Old</Name><Value>1</Value></Item></Attributes>"
                              "<UserData><Item><Name>Genre</Name><Value>Jazz</Value></Item>"
                              "<Item><Name>Year</Name><Value>1959</Value></Item></UserData>"
                              "</PlaylistItem>"_s)
                          .get());
    Ref<IStrings> attributes = item->GetAttributes();
    // GetText ends each line with CR LF, the last one included, which the literals in this and the
    // next test rely on.
    EXPECT_EQ(attributes->GetText(), u"Genre=Jazz\r\nYear=1959\r\n"_s);
    // Written back as today's attribute list.
    EXPECT_TRUE(item->GetXML(false).contains(u"<Attributes><Item><Name>Genre</Name>"_s));
    EXPECT_FALSE(item->GetXML(false).contains(u"UserData"_s));
}

TEST_F(PlaylistItemPersistTest, AttributeNamesThatCannotBeKeptApartFromTheirValuesAreRefused)
{
    // A name holding "=" would be found under the part before it and save as another name.
    Ref<TStoredDummyItem> item = NewDummy();
    // One valid attribute is stored first, so each refusal below can be checked against a list
    // that must still hold exactly this line.
    item->GetAttributes()->SetValue(u"Genre"_s, u"Jazz"_s);
    // An empty name would be gone after a save and a load: refused the same way.
    for (const QString& name : {u"a=b"_s, u"=a"_s, u"="_s, u"a="_s, QString()}) {
        SCOPED_TRACE(name.toStdString());
        Ref<IStrings> attributes = item->GetAttributes();
        // A try block instead of EXPECT_THROW, because the message is checked too: it has to quote
        // the refused name, even when that is the empty string.
        try {
            attributes->SetValue(name, u"c"_s);
            ADD_FAILURE() << "accepted";
        } catch (const EStringListError& e) {
            EXPECT_TRUE(e.Message().contains(u"\"%1\""_s.arg(name))) << e.Message().toStdString();
        }
        EXPECT_THROW(attributes->AddValue(name, u"c"_s), EStringListError);
        EXPECT_THROW(attributes->AddValueOrEmpty(name, QString()), EStringListError);
        // Checked after all three ways of adding were refused, so a call that changed the list
        // before throwing would be seen here.
        EXPECT_EQ(item->GetAttributes()->GetText(), u"Genre=Jazz\r\n"_s);
    }

    // Stored forms naming such an attribute are refused whole, and the item keeps what it had.
    const QString forms[] = {
        u"<PlaylistItem><Attributes><Item><Name>Mood</Name><Value>Calm</Value></Item>"
        "<Item><Name>a=b</Name><Value>c</Value></Item></Attributes></PlaylistItem>"_s,
        u"<PlaylistItem><Attributes><Item><Name>=a</Name><Value>c</Value></Item></Attributes></PlaylistItem>"_s,
        u"{\"Attributes\":{\"Mood\":\"Calm\",\"a=b\":\"c\"}}"_s,
        u"{\"Attributes\":{\"=a\":\"c\"}}"_s,
        u"{\"Attributes\":{\"Mood\":\"Calm\",\"\":\"c\"}}"_s,
    };
    // Where a form holds a valid "Mood" beside the bad name, a loader that stored entries while
    // reading would leave Mood=Calm behind. The comparison after each load catches that.
    for (const QString& form : forms) {
        SCOPED_TRACE(form.toStdString());
        if (form.startsWith(u'<'))
            EXPECT_THROW(item->LoadFromXML(Element(form).get()), EStringListError);
        else
            EXPECT_THROW(item->Load(JSONToPersistentStorage(form).get()), EStringListError);
        EXPECT_EQ(item->GetAttributes()->GetText(), u"Genre=Jazz\r\n"_s);
    }

    // Every other name, and values holding "=", come back as they were in both forms.
    Ref<TStoredDummyItem> source = NewDummy();
    // These names and values use characters with a meaning elsewhere: separators, brackets, markup
    // and quotes. An "=" in a value is fine because names cannot hold one: "Key=b=c" splits at its
    // first "=" into Key and b=c.
    const std::pair<QString, QString> attributes[] = {
        {u"Key"_s, u"b=c"_s}, {u"x y"_s, u"="_s}, {u"a;b"_s, u"[v]"_s}, {u"[a]"_s, u"1"_s},
        {u"<&>"_s, u"\"q\""_s}, {u"Größe"_s, u"ß=ss"_s},
    };
    for (const auto& [name, value] : attributes)
        source->GetAttributes()->SetValue(name, value);
    for (const bool xml : {true, false}) {
        SCOPED_TRACE(xml ? "XML" : "JSON");
        Ref<TStoredDummyItem> copy = NewDummy();
        if (xml)
            copy->LoadFromXML(Element(source->GetXML(false)).get());
        else
            copy->Load(JSONToPersistentStorage(source->Save(0)->AsJSon(false, true)).get());
        Ref<IStrings> loaded = copy->GetAttributes();
        // The count catches an extra or merged attribute, which looking up the six known names
        // would miss.
        EXPECT_EQ(loaded->GetCount(), int(std::size(attributes)));
        for (const auto& [name, value] : attributes)
            EXPECT_EQ(loaded->GetValue(name), value) << name.toStdString();
        EXPECT_TRUE(copy->Equals(source.get(), 0));
    }
}

// Control characters cannot travel in the XML form (they would come back as U+FFFD): text that
// brings them in through the JSON form loses them there, with a warning, so the item then saves
// and reads back the same in both forms.
TEST_F(PlaylistItemPersistTest, ControlCharactersAreLeftOutWhereTextComesIn)
{
    // Warnings counts the texts that lost characters, not the characters. A title losing two gives
    // one warning, while an attribute losing one in its name and one in its value gives two.
    struct TCase {
        const char* Name;
        QString JSON;
        QString Title, Artist, AttributeName, AttributeValue;
        int Warnings;
    };
    // The backslashes are doubled, so the characters travel as JSON escapes and come to life when
    // the reader decodes them. Tab, line feed and carriage return are allowed in XML and must
    // stay, with no warning.
    const TCase cases[] = {
        {"in the title", u"{\"Title\":\"A\\u0001B\\u001F\",\"Artist\":\"Band\"}"_s, u"AB"_s, u"Band"_s, {}, {}, 1},
        {"tab, line feed and carriage return stay", u"{\"Title\":\"a\\tb\\nc\\rd\"}"_s, u"a\tb\nc\rd"_s, {}, {}, {}, 0},
        {"in an attribute", u"{\"Attributes\":{\"Mo\\u0002od\":\"x\\u0007y\"}}"_s, {}, {}, u"Mood"_s, u"xy"_s, 2},
        {"U+FFFF", u"{\"Artist\":\"x\\uffff\"}"_s, {}, u"x"_s, {}, {}, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The log belongs to the fixture and keeps growing from case to case, so new entries are
        // counted from here.
        const int logged = fInstance->Log().Count();
        Ref<TStoredDummyItem> item = NewDummy();
        item->Load(JSONToPersistentStorage(c.JSON).get());
        EXPECT_EQ(item->GetTitle(), c.Title);
        EXPECT_EQ(item->GetArtist(), c.Artist);
        if (!c.AttributeName.isEmpty()) {
            EXPECT_EQ(item->GetAttributes()->GetValue(c.AttributeName), c.AttributeValue);
        }
        const std::vector<TTestLogEntry> entries = fInstance->Log().Entries();
        EXPECT_EQ(int(entries.size()) - logged, c.Warnings);
        for (std::size_t i = std::size_t(logged); i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].Category, lcWarning);
            EXPECT_TRUE(entries[i].Message.contains(u"control character"_s)) << entries[i].Message.toStdString();
        }
        // Saved and read back, in either form, the item is the one loaded.
        Ref<TStoredDummyItem> fromXML = NewDummy();
        fromXML->LoadFromXML(Element(item->GetXML(false)).get());
        EXPECT_TRUE(fromXML->Equals(item.get(), 0));
        EXPECT_EQ(fromXML->GetTitle(), c.Title);
        Ref<TStoredDummyItem> fromJSON = NewDummy();
        fromJSON->Load(JSONToPersistentStorage(item->Save(0)->AsJSon(false, true)).get());
        EXPECT_TRUE(fromJSON->Equals(item.get(), 0));
    }
}

// The same for text set directly (a script, a remote, an editor): the field holds what a save
// carries, one warning per setting that lost characters.
TEST_F(PlaylistItemPersistTest, ControlCharactersAreLeftOutByTheTextSetters)
{
    const QString dirty = u"A\u0001B\u001F\uFFFFC"_s;
    // Pointers to the interface's member functions let one loop run the same checks on each setter
    // and getter pair.
    const struct {
        const char* Name;
        void (IPlaylistItem::*Set)(const QString&);
        QString (IPlaylistItem::*Get)();
    } fields[] = {
        {"title", &IPlaylistItem::SetTitle, &IPlaylistItem::GetTitle},
        {"artist", &IPlaylistItem::SetArtist, &IPlaylistItem::GetArtist},
        {"comment", &IPlaylistItem::SetComment, &IPlaylistItem::GetComment},
        {"end type", &IPlaylistItem::SetEndType, &IPlaylistItem::GetEndType},
        {"external ID", &IPlaylistItem::SetExternalID, &IPlaylistItem::GetExternalID},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.Name);
        Ref<TStoredDummyItem> item = NewDummy();
        IPlaylistItem* asItem = item.get();
        const int logged = fInstance->Log().Count();
        (asItem->*f.Set)(dirty);
        EXPECT_EQ((asItem->*f.Get)(), u"ABC"_s);
        (asItem->*f.Set)(u"line\none\ttab"_s);
        EXPECT_EQ((asItem->*f.Get)(), u"line\none\ttab"_s);
        const std::vector<TTestLogEntry> entries = fInstance->Log().Entries();
        // Two settings came before this: the first lost three characters and the second, with line
        // feed and tab, lost none. Together they must give one entry. The ASSERT also makes sure
        // that back() has something to return.
        ASSERT_EQ(int(entries.size()) - logged, 1);
        EXPECT_EQ(entries.back().Category, lcWarning);
        EXPECT_TRUE(entries.back().Message.contains(u"control character"_s)) << entries.back().Message.toStdString();
        (asItem->*f.Set)(dirty);
        // The line above put the dirty text in once more, so this round trip starts from a cleaned
        // value and not from the harmless one.
        Ref<TStoredDummyItem> fromXML = NewDummy();
        fromXML->LoadFromXML(Element(item->GetXML(false)).get());
        EXPECT_TRUE(fromXML->Equals(item.get(), 0)) << "a save and a reload give the same item";
    }
}

// The same for attributes set through the list (a script, a remote, an editor): names and
// values hold what a save carries, and a name that lost characters is the attribute of that name.
TEST_F(PlaylistItemPersistTest, ControlCharactersAreLeftOutByTheAttributeSetters)
{
    const struct {
        const char* Name;
        std::function<void(IStrings*)> Set;
        QString Expected;  // the list's lines, joined by "|"
    } cases[] = {
        {"a name and a value", [](IStrings* a) { a->SetValue(u"Mo\u0002od"_s, u"x\u0007y"_s); }, u"Era=80s|Mood=xy"_s},
        {"an existing name", [](IStrings* a) { a->SetValue(u"E\u0001ra"_s, u"90s\uFFFF"_s); }, u"Era=90s"_s},
        {"a line added", [](IStrings* a) { a->Add(u"Genre=Fo\u001Fk"_s); }, u"Era=80s|Genre=Fok"_s},
        {"a line added under an existing name", [](IStrings* a) { a->Add(u"\u0003Era=70s"_s); }, u"Era=70s"_s},
        {"a line replaced", [](IStrings* a) { a->SetItem(0, u"Era=60\u0008s"_s); }, u"Era=60s"_s},
        {"a value by position", [](IStrings* a) { a->SetValueFromIndex(0, u"\u000B50s"_s); }, u"Era=50s"_s},
        {"a line inserted", [](IStrings* a) { a->Insert(0, u"Key=C\u0000m"_s); }, u"Key=Cm|Era=80s"_s},
        {"the whole text", [](IStrings* a) { a->SetText(u"A=1\u0001\nB=\u00022"_s); }, u"A=1|B=2"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<TStoredDummyItem> item = NewDummy();
        Ref<IStrings> attributes = item->GetAttributes();
        attributes->SetValue(u"Era"_s, u"80s"_s);
        // Counted after the clean "Era" was set, so what follows comes from the case alone.
        const int logged = fInstance->Log().Count();
        c.Set(attributes.get());
        EXPECT_EQ(attributes->ToStringArray().join(u'|'), c.Expected);
        const std::vector<TTestLogEntry> entries = fInstance->Log().Entries();
        // At least one, not an exact number, because the cases differ: the first loses a character
        // in the name and another in the value.
        ASSERT_GE(int(entries.size()) - logged, 1);
        for (std::size_t i = std::size_t(logged); i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].Category, lcWarning);
            EXPECT_TRUE(entries[i].Message.contains(u"control character"_s)) << entries[i].Message.toStdString();
        }
        // Saved and read back, in either form, the item is the one edited.
        Ref<TStoredDummyItem> fromXML = NewDummy();
        fromXML->LoadFromXML(Element(item->GetXML(false)).get());
        // Must hold even when the two lists differ in order: Key=Cm|Era=80s comes back as Era=80s,
        // Key=Cm, so Equals may not depend on the position of an attribute.
        EXPECT_TRUE(fromXML->Equals(item.get(), 0)) << item->GetXML(false).toStdString();
        // The stored form keeps the attributes in name order.
        QStringList expected = c.Expected.split(u'|');
        expected.sort();
        EXPECT_EQ(fromXML->GetAttributes()->ToStringArray(), expected);
        Ref<TStoredDummyItem> fromJSON = NewDummy();
        fromJSON->Load(JSONToPersistentStorage(item->Save(0)->AsJSon(false, true)).get());
        EXPECT_TRUE(fromJSON->Equals(item.get(), 0));
    }
}

// What the attribute list has to say is said once the item's lock is free: the item usually
// shares that lock with the on-air playlist, and a log call runs the log's observers. A name of
// control characters only would be an empty name: that attribute is refused, with an error.
TEST_F(PlaylistItemPersistTest, AttributeNoticesAreLoggedOutsideTheItemsLockAndEmptyNamesAreRefused)
{
    Ref<TStoredDummyItem> item = NewDummy();
    Ref<IStrings> attributes = item->GetAttributes();
    attributes->SetValue(u"Era"_s, u"80s"_s);
    // Whether the logging thread holds the item's lock: another thread cannot get it then.
    std::atomic<int> loggedUnderLock{0};
    // The handler runs inside the log call, on the thread that logs, so it sees whether that
    // thread still holds the lock at that moment.
    fInstance->Log().SetOnLog([&](const TTestLogEntry&) {
        bool free = false;
        std::thread([&] {
            // A timeout of 0 gives up at once, so the join below cannot wait for a lock held by
            // the very thread that is joining. When the lock is granted, it is given back right
            // away. The join also makes it correct to read the plain bool afterwards.
            free = item->BeginUpdateWithTimeout(0);
            if (free)
                item->EndUpdate();
        }).join();
        if (!free)
            ++loggedUnderLock;
    });
    // The handler refers to local variables, so it must be removed before they go. Being declared
    // after them, this object is destroyed first, also when an ASSERT leaves the test early.
    struct TLogReset {
        TTestSystemLog& Log;
        ~TLogReset() { Log.SetOnLog({}); }
    } reset{fInstance->Log()};

    // Every case must leave the list at Era=80s|Mood=calm. The first cleans its name to Mood and
    // sets the value already there; the others clean to an empty name and are refused with an
    // error. In the whole text only the bad line is dropped, and the lines around it stay.
    const struct {
        const char* Name;
        std::function<void(IStrings*)> Set;
        TLogCategory Category;
        const char* Says;
    } cases[] = {
        {"a name that loses a character", [](IStrings* a) { a->SetValue(u"Mo\u0002od"_s, u"calm"_s); }, lcWarning,
         "control character"},
        {"a name of control characters", [](IStrings* a) { a->SetValue(u"\u0001\u0002"_s, u"lost"_s); }, lcError, "refused"},
        {"a line added", [](IStrings* a) { a->Add(u"\u0003=lost"_s); }, lcError, "refused"},
        {"a line inserted", [](IStrings* a) { a->Insert(0, u"\u0004\u0005=lost"_s); }, lcError, "refused"},
        {"a line replaced", [](IStrings* a) { a->SetItem(0, u"\u0006=lost"_s); }, lcError, "refused"},
        {"a line of nothing else", [](IStrings* a) { a->Add(u"\u0007"_s); }, lcError, "refused"},
        {"the whole text", [](IStrings* a) { a->SetText(u"Era=80s\n\u0001=lost\nMood=calm"_s); }, lcError, "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            // Resets the list before each case. The block closes the change first, so the lock is
            // free and nothing is left waiting when the entries are counted.
            TUpdateScope update(*item);
            attributes->SetText(u"Era=80s\nMood=calm"_s);
        }
        const int logged = fInstance->Log().Count();
        loggedUnderLock = 0;
        c.Set(attributes.get());
        EXPECT_EQ(attributes->ToStringArray().join(u'|'), u"Era=80s|Mood=calm"_s);
        const std::vector<TTestLogEntry> entries = fInstance->Log().Entries();
        // Exactly one entry: a refused name gives its error alone, without a further warning about
        // the characters it lost.
        ASSERT_EQ(int(entries.size()) - logged, 1);
        EXPECT_EQ(entries.back().Category, c.Category);
        EXPECT_TRUE(entries.back().Message.contains(QString::fromUtf8(c.Says))) << entries.back().Message.toStdString();
        EXPECT_EQ(loggedUnderLock.load(), 0);
        // Nothing is stored under an empty name: the item saves and reloads as it is.
        Ref<TStoredDummyItem> fromXML = NewDummy();
        fromXML->LoadFromXML(Element(item->GetXML(false)).get());
        EXPECT_TRUE(fromXML->Equals(item.get(), 0)) << item->GetXML(false).toStdString();
    }

    // Inside a change of the item the notice waits for its end, and comes once the lock is free.
    const int logged = fInstance->Log().Count();
    loggedUnderLock = 0;
    item->BeginUpdate();
    attributes->SetValue(u"\u0001"_s, u"lost"_s);
    attributes->SetValue(u"Ke\u0002y"_s, u"Cm"_s);
    // Both calls have already produced a notice, but neither may be logged while the change is
    // open.
    EXPECT_EQ(fInstance->Log().Count(), logged);
    item->EndUpdate();
    // Both notices come out at the end of the change, in the order of the calls: the error for the
    // refused name, then the warning for "Key". The ASSERT keeps the two index accesses below
    // within range.
    ASSERT_EQ(fInstance->Log().Count(), logged + 2);
    EXPECT_EQ(fInstance->Log().Entries()[std::size_t(logged)].Category, lcError);
    EXPECT_EQ(fInstance->Log().Entries()[std::size_t(logged) + 1].Category, lcWarning);
    EXPECT_EQ(loggedUnderLock.load(), 0);
    EXPECT_EQ(attributes->GetValue(u"Key"_s), u"Cm"_s);
}

TEST_F(PlaylistItemPersistTest, PictureElementsGiveTheIcon)
{
    struct TCase {
        const char* Name;
        QString Picture;
        QString Filename;
        QByteArray Data;
    };
    // Without a file name the icon is called "unknown" plus the extension, and a missing dot is
    // added: both "png" and ".png" give unknown.png. A given file name makes the data irrelevant,
    // and data without an extension is dropped. Undecodable data leaves the name but no bytes.
    // "AAH/" decodes to 00 01 FF.
    const TCase cases[] = {
        {"data and extension", u"<Extension>.png</Extension><Data>AAH/</Data>"_s, u"unknown.png"_s,
         QByteArray("\x00\x01\xff", 3)},
        {"file name wins", u"<Filename>logo.jpg</Filename><Extension>.png</Extension><Data>AAH/</Data>"_s,
         u"logo.jpg"_s, QByteArray()},
        {"the last of each name counts", u"<Extension>gif</Extension><Data>AAH/</Data><Extension>.bmp</Extension>"_s,
         u"unknown.bmp"_s, QByteArray("\x00\x01\xff", 3)},
        {"invalid data", u"<Extension>png</Extension><Data>%%%</Data>"_s, u"unknown.png"_s, QByteArray()},
        {"data without extension", u"<Data>AAH/</Data>"_s, QString(), QByteArray()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<TStoredDummyItem> item = NewDummy();
        item->LoadFromXML(Element(u"<PlaylistItem><Picture>"_s + c.Picture + u"</Picture></PlaylistItem>"_s).get());
        EXPECT_EQ(item->GetIconFilename(), c.Filename);
        EXPECT_EQ(item->GetIconData(), c.Data);
    }
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(PlaylistItemPersistTest, ASaveErrorNamesTheItem)
{
    Ref<TStoredDummyItem> item = NewDummy();
    item->SetTitle(u"Morning news"_s);
    item->SetFailSave(true);
    Ref<ISXMLDocument> document = CreateXMLDoc();
    try {
        // The document is just a place to write to; what matters is the error that comes out of
        // the call.
        item->SaveAsXML(document.get(), 0);
        FAIL() << "the save did not fail";
    } catch (const EPlaylistItemError& error) {
        // The cause stays at the front of the message, followed by the kind of the item and its
        // title in brackets.
        EXPECT_EQ(error.Message(), u"Disk full (Dummy (Morning news))"_s);
    }
    EXPECT_THROW(item->GetFilteredXML(0), EPlaylistItemError);
}

TEST_F(PlaylistItemPersistTest, ABrokenElementChangesNothing)
{
    Ref<TStoredDummyItem> item = NewDummy();
    item->SetTitle(u"Keep"_s);
    // Title and attributes are both set, because the broken element would change both: its title
    // comes before the part that cannot be read, so a loader that stored fields as it went would
    // leave "New" in the item.
    item->GetAttributes()->SetValue(u"Genre"_s, u"Jazz"_s);
    // A "Name" holding an element instead of text cannot be read.
    const QString broken = u"<PlaylistItem><Title>New</Title>"
                           "<UserData><Item><Name><b>x</b></Name><Value>1</Value></Item></UserData>"
                           "</PlaylistItem>"_s;
    EXPECT_ANY_THROW(item->LoadFromXML(Element(broken).get()));
    EXPECT_EQ(item->GetTitle(), u"Keep"_s);
    EXPECT_EQ(item->GetAttributes()->GetValue(u"Genre"_s), u"Jazz"_s);
}

// ---------------------------------------------------------------------------------------------
// Copies

TEST_F(PlaylistItemPersistTest, AssignAndCloneCarryTheFixedTime)
{
    Ref<TStoredSilenceItem> source = FullSilence();
    Ref<ISerializable> clone = source->Clone();
    // Points into the object held by clone and owns nothing, so clone has to stay alive while copy
    // is used.
    auto* copy = dynamic_cast<IPlaylistItem*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetFixTime(), source->GetFixTime());
    EXPECT_TRUE(clone->Equals(source.get(), 0));

    // Across kinds only the common fields and the fixed time travel.
    Ref<TStoredDummyItem> dummy = NewDummy();
    // The source knows fade, amplification and padding, which the dummy lacks; the assignment must
    // get by without them. The title arrives although FullSilence did not set it, since it comes
    // from the silence class.
    dummy->Assign(source.get());
    EXPECT_EQ(dummy->GetFixTime(), source->GetFixTime());
    EXPECT_EQ(dummy->GetTiming(), SendalonTypes::timSoft);
    EXPECT_EQ(dummy->GetTitle(), u"Silence (infinite)"_s);
}

// ---------------------------------------------------------------------------------------------
// Durations an item fills in by itself

TEST_F(PlaylistItemPersistTest, AFilledInDurationComparesAsTheGivenOneUntilAnotherIsSet)
{
    // The item is given a duration (0: none), then one is filled in from its audio, then
    // something else may happen to it; compared with pidFilledIn, is it still the item as given,
    // and is its duration still the filled-in one?
    struct TCase {
        // AsGiven expects the same hash under pidFilledIn as the copy taken before filling in.
        // StillFilledIn expects the item's own mark. The two can differ: a new title changes the
        // hash but leaves the duration filled in.
        const char* Name;
        double Given;
        double FilledIn;
        std::function<void(TStoredDummyItem&)> After;
        bool AsGiven;
        bool StillFilledIn;
    };
    // Setting the value the item already has, 180.25, keeps the mark; setting 200 clears it, by
    // setter or by name. Loading the item's own stored form clears it too, so the mark is not part
    // of that form. Clone and Assign do carry it, as the case with the new title shows. Filling in
    // 0 over 170 counts as a real change and leaves no mark.
    const TCase cases[] = {
        {"none given", 0, 180.25, nullptr, true, true},
        {"one given", 170, 180.25, nullptr, true, true},
        {"filled in twice", 0, 180.25, [](TStoredDummyItem& i) { FillInItemDuration(&i, 181); }, true, true},
        {"the same set by hand", 0, 180.25, [](TStoredDummyItem& i) { i.SetDuration(180.25); }, true, true},
        {"another set by hand", 0, 180.25, [](TStoredDummyItem& i) { i.SetDuration(200); }, false, false},
        {"another set by name", 0, 180.25, [](TStoredDummyItem& i) { i.SetField(u"Duration"_s, 200.0); }, false,
         false},
        {"its stored form loaded", 0, 180.25, [](TStoredDummyItem& i) { i.LoadFromXML(Element(i.GetFilteredXML(0)).get()); },
         false, false},
        {"an edited copy assigned back", 0, 180.25,
         [](TStoredDummyItem& i) {
             Ref<ISerializable> copy = i.Clone();
             dynamic_cast<IPlaylistItem&>(*copy).SetDuration(200);
             i.Assign(copy.get());
         },
         false, false},
        {"a copy with a new title assigned back", 0, 180.25,
         [](TStoredDummyItem& i) {
             Ref<ISerializable> copy = i.Clone();
             dynamic_cast<IPlaylistItem&>(*copy).SetTitle(u"Other"_s);
             i.Assign(copy.get());
         },
         false, true},
        {"nothing filled in over a given one", 170, 0, nullptr, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<TStoredDummyItem> item = NewDummy();
        // Fields on both sides of the duration: the given one is written back in its place.
        item->SetTitle(u"Song"_s);
        item->SetComment(u"Request"_s);
        item->SetDuration(c.Given);
        // Taken before anything is filled in, so this copy keeps the given duration to compare
        // with.
        Ref<ISerializable> given = item->Clone();
        FillInItemDuration(item.get(), c.FilledIn);
        // A nullptr entry becomes an empty std::function, which tests false here; calling it would
        // throw.
        if (c.After)
            c.After(*item);
        // With pidFilledIn the hash uses the given duration in place of the filled-in one. In the
        // second case the item has 180.25 and still hashes like the copy with 170.
        EXPECT_EQ(item->GetHash(pidFilledIn) == given->GetHash(pidFilledIn), c.AsGiven);
        EXPECT_EQ(item->IsDurationFilledIn(), c.StillFilledIn);
        // What is stored is what the item has, and a copy compares as the item does.
        EXPECT_EQ(item->Save(0)->AsObject()->FindNumber(u"Duration"_s, 0), item->GetDuration());
        // A clone needs the filled-in value, the mark and the given duration for this to hold;
        // with the value alone it would hash as if 180.25 had been given.
        EXPECT_EQ(item->Clone()->GetHash(pidFilledIn), item->GetHash(pidFilledIn));
    }
}

// ---------------------------------------------------------------------------------------------
// Actions

TEST_F(PlaylistItemPersistTest, StoredActionsSurviveLoadAndSaveInBothForms)
{
    // Written without spaces or line breaks and in the order the item itself uses, because the
    // saved text is compared with this one character by character.
    const QString xml = u"<PlaylistItem Class=\"Dummy\"><Title>Jingle</Title>"
                        "<StartActions><Action Class=\"Command\"><Command>LIGHT ON</Command>"
                        "</Action><Action Class=\"Delay\" Time=\"2\"/></StartActions>"
                        "</PlaylistItem>"_s;
    Ref<TStoredDummyItem> item = NewDummy();
    item->LoadFromXML(Element(xml).get());
    // The item keeps its lists, so the plain pointers stay valid after the returned references are
    // gone.
    auto* start = dynamic_cast<TItemActionList*>(item->GetStartActions().get());
    auto* stop = dynamic_cast<TItemActionList*>(item->GetStopActions().get());
    ASSERT_TRUE(start && stop);
    EXPECT_EQ(start->GetCount(), 2);
    EXPECT_TRUE(stop->IsEmpty());
    // Actions this build cannot run are refused aloud, never skipped silently; a run of a
    // list never raises, its caller is a player or a worker thread.
    EXPECT_NO_THROW(start->Execute(0, 0));
    // The list holds two actions, but the run gives a single error. Loading them logged nothing,
    // since this is the first entry of the test.
    ASSERT_EQ(fInstance->Log().Count(), 1);
    EXPECT_EQ(fInstance->Log().Entries()[0].Category, lcError);
    // Checked after the run, so it also shows that a refused run leaves the stored actions as they
    // were.
    EXPECT_EQ(item->GetXML(false), xml);

    Ref<TStoredDummyItem> viaJSON = NewDummy();
    viaJSON->Load(JSONToPersistentStorage(item->Save(0)->AsJSon(false, true)).get());
    EXPECT_EQ(viaJSON->GetXML(false), xml);
    EXPECT_TRUE(viaJSON->Equals(item.get(), 0));

    // Clones carry their own copy.
    Ref<ISerializable> clone = item->Clone();
    EXPECT_EQ(clone->GetXML(false), xml);
}

// Items are made by the thousand for lists and most never have actions: whether an item ever
// showed its lists must not matter to what it copies, loads, saves or compares.
TEST_F(PlaylistItemPersistTest, ActionsArriveAndLeaveWhetherOrNotTheListsWereEverShown)
{
    const QString plain = u"<PlaylistItem Class=\"Dummy\"><Title>Jingle</Title></PlaylistItem>"_s;
    const QString withActions = u"<PlaylistItem Class=\"Dummy\"><Title>Jingle</Title>"
                                "<StopActions><Action Class=\"Command\"><Command>LIGHT OFF</Command></Action></StopActions>"
                                "</PlaylistItem>"_s;
    // Loads first and shows the lists afterwards. The getters are called just for their effect,
    // which is to make the lists exist; their results are dropped.
    const auto make = [&](const QString& iXML, bool iShown) {
        Ref<TStoredDummyItem> item = NewDummy();
        item->LoadFromXML(Element(iXML).get());
        if (iShown) {
            item->GetStartActions();
            item->GetStopActions();
        }
        return item;
    };
    // Asking for the count shows the stop list, which changes the very state under test. Where a
    // test also compares the saved text, it does so before calling this.
    const auto stopCount = [](TStoredDummyItem* iItem) {
        return dynamic_cast<TItemActionList*>(iItem->GetStopActions().get())->GetCount();
    };
    // All four combinations run, because the source and the target may each have made their lists
    // or not, and a copy has to handle both sides.
    for (bool sourceShown : {false, true}) {
        for (bool targetShown : {false, true}) {
            SCOPED_TRACE(testing::Message() << "source shown " << sourceShown << ", target shown " << targetShown);
            // Copies both ways.
            Ref<TStoredDummyItem> target = make(plain, targetShown);
            // The target has no actions here, so a copy that passed over a target without lists
            // would lose the stop action.
            target->Assign(make(withActions, sourceShown).get());
            EXPECT_EQ(target->GetXML(false), withActions);
            EXPECT_EQ(stopCount(target.get()), 1);
            target = make(withActions, targetShown);
            // The opposite direction: an action the source does not have must be removed from the
            // target, even when the source has no list to copy from.
            target->Assign(make(plain, sourceShown).get());
            EXPECT_EQ(target->GetXML(false), plain);
            EXPECT_EQ(stopCount(target.get()), 0);
            // A form without actions empties the lists, in both forms.
            target = make(withActions, targetShown);
            target->LoadFromXML(Element(plain).get());
            EXPECT_EQ(stopCount(target.get()), 0);
            target = make(withActions, targetShown);
            target->Load(make(plain, sourceShown)->Save(0).get());
            // No JSON literal is at hand, so the result is compared with the save of a plain item
            // whose lists were not shown.
            EXPECT_EQ(target->Save(0)->AsJSon(false, true), make(plain, false)->Save(0)->AsJSon(false, true));
            EXPECT_EQ(stopCount(target.get()), 0);
            // Empty lists, shown or not, compare equal and are not written.
            Ref<TStoredDummyItem> a = make(plain, sourceShown), b = make(plain, targetShown);
            EXPECT_TRUE(a->Equals(b.get(), 0));
            EXPECT_EQ(a->GetXML(false), plain);
            // The counterpart of the check above: leaving lists unmade must not make an item with
            // actions look equal to one without.
            EXPECT_FALSE(a->Equals(make(withActions, targetShown).get(), 0));
        }
    }
}

// The lists are made on first use by whichever thread asks first: every thread gets the same.
TEST_F(PlaylistItemPersistTest, ListsShownFirstFromSeveralThreadsAreOne)
{
    // Two threads making the list at once is a matter of chance, so the test is repeated, with a
    // new item each time because an item makes its lists just once.
    for (int round = 0; round < 50; ++round) {
        Ref<TStoredDummyItem> item = NewDummy();
        // Sized before the threads start and not resized later, so each thread can write its own
        // slot without a lock.
        std::vector<IActionList*> seen(4, nullptr);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < seen.size(); ++t)
            threads.emplace_back([&, t] {
                // Odd threads use the getter and even ones read the field by name. Both ways lead
                // to the same list, so both must be covered by whatever makes it once. The index
                // is captured by value because the loop variable moves on while the threads run.
                seen[t] = t % 2 ? item->GetStartActions().get() : QueryRef<IActionList>(item->GetValue(u"StartActions"_s).value<TSerializableValue>().Object.get()).get();
            });
        // All threads have to finish before the slots are read, and before the item they use goes
        // away at the end of the round.
        for (std::thread& thread : threads)
            thread.join();
        for (IActionList* list : seen)
            EXPECT_EQ(list, item->GetStartActions().get());
    }
}

}  // namespace
