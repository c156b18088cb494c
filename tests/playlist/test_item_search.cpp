// Item search queries over real items: persistence and comparison of the whole query tree, the
// text, type, duration, ramp and attribute conditions, keywords, filtering with a limit, and the
// one-line descriptions; the standard attribute list; the file storage classes' extensions.
#include "app/factory/factory.h"
#include "classes/json/document_tree.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/playlist.h"
#include "playlist/search/file_storage.h"
#include "playlist/search/item_search.h"
#include "playlist/search/standard_attributes.h"

#include "../app/startup_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

using namespace SendalonTypes;

namespace {

class TSearchItem : public TCueablePlaylistItem {
    SENDALON_CLASS(TSearchItem, TCueablePlaylistItem)
public:
    // An ID of its own keeps this class apart from the other cueable test item.
    static void DeclareClass(TClassDecl& c) { c.ID("TestSearch").Description("Test search"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    ~TSearchItem() override = default;
};

struct TItemSpec {
    const char* Title;
    const char* Artist;
    TPlaylistItemType Type;
    double Duration;
    // In seconds; 0 leaves the ramp unset.
    double Ramp;
    const char* Attributes;  // name=value lines separated by "|"
};

class ItemSearchTest : public ::testing::Test {
protected:
    Ref<IPlaylistItem> Item(const TItemSpec& iSpec)
    {
        Ref<TSearchItem> item = Create<TSearchItem>(fInstance.get());
        TUpdateScope update(*item);
        item->SetTitle(QString::fromUtf8(iSpec.Title));
        item->SetArtist(QString::fromUtf8(iSpec.Artist));
        item->SetItemType(iSpec.Type);
        item->SetDuration(iSpec.Duration);
        if (iSpec.Ramp > 0)
            item->SetCuePosition(ptRamp1, iSpec.Ramp);
        // Empty parts are skipped, so a row with an empty text gets no attributes instead of one
        // blank line.
        for (const QString& line : QString::fromUtf8(iSpec.Attributes).split(QLatin1Char('|'), Qt::SkipEmptyParts))
            item->GetAttributes()->Add(line);
        // Takes a reference through the interface before the local one goes, so the item survives
        // the return.
        return Ref<IPlaylistItem>(item.get());
    }
    // Goes through the factory as the program does; without a term it gives an empty query.
    Ref<IItemSearchQuery> Query(const QString& iTerm = {}) { return fInstance->GetFactory()->CreateItemSearchQuery(iTerm); }

    startuptest::TStartupInstance fInstance{startuptest::OfflineStartup()};
};

// The lines of a list joined by "|".
QString Lines(IStrings* iList)
{
    QStringList lines;
    for (int i = 0; i < iList->GetCount(); ++i)
        lines << iList->GetItem(i);
    return lines.join(QLatin1Char('|'));
}

}  // namespace

// A whole query goes through XML and JSON and comes back equal, with the same hash; a change
// in any nested part makes it unequal.
TEST_F(ItemSearchTest, QueriesPersistAndCompareAsAWhole)
{
    // The quotation marks in the term mark a phrase and also have to survive being written as XML.
    Ref<IItemSearchQuery> query = Query(QStringLiteral("love \"night fever\""));
    query->SetLimit(25);
    Ref<IItemSearchFilter> filter = query->GetAdvancedFilters();
    filter->GetArtist()->SetCondition(istcStartsWith);
    filter->GetArtist()->SetValue(QStringLiteral("Bee"));
    filter->GetItemTypes()->SetItemTypes(TPlaylistItemTypes{pitMusic, pitJingle});
    filter->GetItemTypes()->SetCondition(isescNoneOf);
    filter->GetDuration()->SetMinValue(60);
    Ref<IItemSearchAttributeConfig> mood = filter->GetAttributes()->AddCondition();
    mood->SetAttribute(QStringLiteral("Mood"));
    // The condition and its value sit two levels below the query, in a list inside the filter, so
    // the comparisons below show whether nested parts are reached.
    mood->SetCondition(isacOneOf);
    mood->SetValue(QStringLiteral("calm; warm"));

    const QString xml = query->GetXML(false);
    EXPECT_TRUE(xml.startsWith(QStringLiteral("<ItemSearchRequest"))) << qPrintable(xml);
    EXPECT_FALSE(xml.contains(QStringLiteral("Class="))) << qPrintable(xml);
    EXPECT_TRUE(xml.contains(QStringLiteral("<Artist Condition=\"StartsWith\" Value=\"Bee\""))) << qPrintable(xml);

    // Starts as an empty query, so whatever makes it equal must have come from the XML.
    Ref<IItemSearchQuery> fromXML = Query();
    fromXML->LoadFromXML(query->GetXMLDoc()->GetDocumentElement().get());
    EXPECT_TRUE(fromXML->Equals(query.get(), 0));
    // Queries that are equal must have the same hash, or a lookup by hash would miss one of them.
    EXPECT_EQ(fromXML->GetHash(0), query->GetHash(0));
    EXPECT_EQ(fromXML->ToString(), query->ToString());
    ASSERT_EQ(fromXML->GetAdvancedFilters()->GetAttributes()->GetCount(), 1);
    EXPECT_EQ(fromXML->GetAdvancedFilters()->GetAttributes()->GetItem(0)->GetValue(), QStringLiteral("calm; warm"));
    EXPECT_EQ(fromXML->GetAdvancedFilters()->GetItemTypes()->GetItemTypes(), (TPlaylistItemTypes{pitMusic, pitJingle}));

    Ref<IItemSearchQuery> fromJSON = Query();
    // Hands over the storage tree itself and not a text, so the saved form is tested without a
    // parser in between.
    fromJSON->Load(query->Save(0).get());
    EXPECT_TRUE(fromJSON->Equals(query.get(), 0));

    Ref<IItemSearchQuery> copy = QueryRef<IItemSearchQuery>(query->Clone());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->Equals(query.get(), 0));
    // Changes the deepest part of the clone and nothing else; both the comparison and the hash
    // have to notice it from the top.
    copy->GetAdvancedFilters()->GetAttributes()->GetItem(0)->SetValue(QStringLiteral("calm"));
    EXPECT_FALSE(copy->Equals(query.get(), 0));
    EXPECT_NE(copy->GetHash(0), query->GetHash(0));
    // The clone's parts are its own.
    EXPECT_EQ(query->GetAdvancedFilters()->GetAttributes()->GetItem(0)->GetValue(), QStringLiteral("calm; warm"));

    // Clearing brings back the state of a new query: comment "contains", the rest "equals".
    query->Clear();
    EXPECT_TRUE(query->IsEmpty());
    // Compared with a new query, so a field that Clear() forgets shows up even if it is not
    // checked by name below.
    EXPECT_TRUE(query->Equals(Query().get(), 0));
    EXPECT_EQ(query->GetAdvancedFilters()->GetComment()->GetCondition(), istcContains);
    EXPECT_EQ(query->GetAdvancedFilters()->GetTitle()->GetCondition(), istcEquals);
    EXPECT_EQ(query->GetAdvancedFilters()->GetAttributes()->GetCount(), 0);
}

TEST_F(ItemSearchTest, ConditionsDecideWhichItemsMatch)
{
    // The index of an item in this table is the digit that stands for it in the expected results,
    // so a new row belongs at the end.
    const TItemSpec specs[] = {
        {"Night Fever", "Bee Gees", pitMusic, 213, 12, "Mood=calm|Year=1977"},
        {"Station ID", "", pitJingle, 8, 0, "Mood=A"},
        {"Morning News", "", pitNews, 300, 0, ""},
        {"Love Is Here", "The Nightfevers", pitMusic, 59, 0, "Mood=b"},
    };
    std::vector<Ref<IPlaylistItem>> items;
    for (const TItemSpec& spec : specs)
        items.push_back(Item(spec));

    struct TCase {
        const char* Name;
        std::function<void(IItemSearchQuery&)> Setup;
        const char* Matching;  // one digit per matching item
    };
    // The word fever is in the title of item 0 and in the artist of item 3, hence 03, while the
    // phrase with the space occurs in item 0 alone. Two words may lie in different fields: love in
    // a title and nightfevers in an artist both belong to item 3. A minimum of 60 seconds keeps
    // 213 and 300 and just misses item 3 with 59.
    const TCase cases[] = {
        {"new query matches nothing", [](IItemSearchQuery&) {}, ""},
        {"keyword in any text", [](IItemSearchQuery& q) { q.SetTerm(QStringLiteral("fever")); }, "03"},
        {"quoted phrase must occur whole",
         [](IItemSearchQuery& q) { q.SetTerm(QStringLiteral("\"night fever\"")); }, "0"},
        {"every word must occur", [](IItemSearchQuery& q) { q.SetTerm(QStringLiteral("love nightfevers")); }, "3"},
        {"keyword in the item type's key", [](IItemSearchQuery& q) { q.SetTerm(QStringLiteral("jingl")); }, "1"},
        {"keyword in an attribute value", [](IItemSearchQuery& q) { q.SetTerm(QStringLiteral("1977")); }, "0"},
        {"blank term, title field decides",
         [](IItemSearchQuery& q) {
             // Blanks alone count as no keywords. If they were searched for as text, they would
             // take part in the decision that belongs to the title here.
             q.SetTerm(QStringLiteral("   "));
             q.GetAdvancedFilters()->GetTitle()->SetValue(QStringLiteral("station id"));
         },
         "1"},
        {"does not contain skips empty fields",
         [](IItemSearchQuery& q) {
             // Items 1 and 2 have no artist and do not match, although an empty text does not
             // contain the word either; item 0 does contain it, which leaves 3.
             q.GetAdvancedFilters()->GetArtist()->SetCondition(istcDoesNotContain);
             q.GetAdvancedFilters()->GetArtist()->SetValue(QStringLiteral("bee"));
         },
         "3"},
        {"types none of",
         [](IItemSearchQuery& q) {
             // Leaves out the two music items, 0 and 3, so the jingle and the news remain.
             q.GetAdvancedFilters()->GetItemTypes()->SetCondition(isescNoneOf);
             q.GetAdvancedFilters()->GetItemTypes()->SetItemTypes(TPlaylistItemTypes{pitMusic});
         },
         "12"},
        {"duration at least 60 s", [](IItemSearchQuery& q) { q.GetAdvancedFilters()->GetDuration()->SetMinValue(60); },
         "02"},
        {"ramp between 10 and 15 s",
         [](IItemSearchQuery& q) {
             // The other three items have no ramp and do not match; item 0 with 12 lies between
             // the limits.
             q.GetAdvancedFilters()->GetRamp()->SetMinValue(10);
             q.GetAdvancedFilters()->GetRamp()->SetMaxValue(15);
         },
         "0"},
        {"attribute one of, trimmed, case of A-Z ignored",
         [](IItemSearchQuery& q) {
             Ref<IItemSearchAttributeConfig> c = q.GetAdvancedFilters()->GetAttributes()->AddCondition();
             c->SetAttribute(QStringLiteral("Mood"));
             c->SetCondition(isacOneOf);
             // Splits into a and b; the blank part between the semicolons is dropped. Mood=A and
             // Mood=b therefore match, calm does not, and an item without a mood is not taken for
             // the blank part.
             c->SetValue(QStringLiteral(" a ; ;b"));
         },
         "13"},
        {"attribute none of needs the attribute",
         [](IItemSearchQuery& q) {
             Ref<IItemSearchAttributeConfig> c = q.GetAdvancedFilters()->GetAttributes()->AddCondition();
             c->SetAttribute(QStringLiteral("Mood"));
             // Item 2 has no mood at all and does not count as none of these; items 1 and 3 have
             // another one.
             c->SetCondition(isacNoneOf);
             c->SetValue(QStringLiteral("calm"));
         },
         "13"},
        {"attribute between as text",
         [](IItemSearchQuery& q) {
             Ref<IItemSearchAttributeConfig> c = q.GetAdvancedFilters()->GetAttributes()->AddCondition();
             c->SetAttribute(QStringLiteral("Year"));
             c->SetCondition(isacInBetween);
             // Compared as texts and not as numbers. For years that is the same, since 1977 sorts
             // between 1970 and 1979 when each has four digits.
             c->SetMinValue(QStringLiteral("1970"));
             c->SetMaxValue(QStringLiteral("1979"));
         },
         "0"},
        {"attribute does not equal fails without the attribute",
         [](IItemSearchQuery& q) {
             Ref<IItemSearchAttributeConfig> c = q.GetAdvancedFilters()->GetAttributes()->AddCondition();
             c->SetAttribute(QStringLiteral("Year"));
             // Only item 0 has a year, and 1977 differs from 1980. The others lack the attribute
             // and fail instead of passing as different.
             c->SetCondition(isacDoesNotEqual);
             c->SetValue(QStringLiteral("1980"));
         },
         "0"},
    };
    for (const TCase& c : cases) {
        // A new query for each case, so no condition is left over from the one before.
        Ref<IItemSearchQuery> query = Query();
        c.Setup(*query);
        QString matching;
        // Joins the indexes without a separator, which stays readable as long as the table has no
        // more than ten items.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (query->Matches(items[i].get()))
                matching += QString::number(i);
        EXPECT_EQ(matching, QString::fromUtf8(c.Matching)) << c.Name;
    }
    // No item is no match, even for a query that has a term.
    EXPECT_FALSE(Query(QStringLiteral("x"))->Matches(nullptr));
}

TEST_F(ItemSearchTest, FilterItemsKeepsOrderAndStopsAtTheLimit)
{
    Ref<IPlaylist> playlist = fInstance->GetFactory()->CreatePlaylist();
    for (int i = 0; i < 10; ++i) {
        // Kept in a variable because the row holds bare character pointers; the bytes have to live
        // until Item() has read them.
        const QByteArray title = "Song " + QByteArray::number(i);
        // The item at index 4 is a jingle, so the artist fits all ten but the type filter lets
        // nine through.
        playlist->Add(Item({title.constData(), "Band", i == 4 ? pitJingle : pitMusic, 180, 0, ""}).get());
    }
    Ref<IItemSearchQuery> query = Query(QStringLiteral("band"));
    query->GetAdvancedFilters()->GetItemTypes()->SetItemTypes(TPlaylistItemTypes{pitMusic});
    EXPECT_EQ(query->FilterItems(playlist.get())->GetCount(), 9);
    // Set on the same query as before: the limit belongs to the query and applies to the next
    // call.
    query->SetLimit(2);
    Ref<IPlaylist> found = query->FilterItems(playlist.get());
    ASSERT_EQ(found->GetCount(), 2);
    // The very same object and not a copy, and the first two hits in playlist order.
    EXPECT_EQ(found->GetItem(0).get(), playlist->GetItem(0).get());
    EXPECT_EQ(found->GetItem(1)->GetTitle(), QStringLiteral("Song 1"));
    // The items stay in the list they came from.
    EXPECT_EQ(playlist->GetCount(), 10);
    // Without a list the result is null and not an empty list, so a caller has to be ready for
    // that.
    EXPECT_FALSE(query->FilterItems(nullptr));
}

TEST_F(ItemSearchTest, DescriptionsNameEachPart)
{
    struct TCase {
        std::function<void(IItemSearchQuery&)> Setup;
        const char* Expected;
    };
    // The parts are joined by semicolons and those not set are left out. Figures are written with
    // three decimals, so 60 becomes 60.000, and one limit without the other gives a comparison
    // instead of a range.
    const TCase cases[] = {
        {[](IItemSearchQuery&) {}, "(empty query)"},
        {[](IItemSearchQuery& q) {
             q.SetTerm(QStringLiteral("abba"));
             q.SetLimit(25);
         },
         "Keywords: \"abba\"; Limit: 25"},
        {[](IItemSearchQuery& q) { q.GetAdvancedFilters()->GetDuration()->SetMinValue(60); }, "Duration: >= 60.000"},
        {[](IItemSearchQuery& q) {
             q.GetAdvancedFilters()->GetRamp()->SetMinValue(5);
             q.GetAdvancedFilters()->GetRamp()->SetMaxValue(7.5);
             // Set last but described first: the order in the text is fixed and does not follow
             // the order of the calls.
             q.GetAdvancedFilters()->GetComment()->SetValue(QStringLiteral("live"));
         },
         "Comment: contains \"live\"; Ramp: between 5.000 and 7.500"},
        {[](IItemSearchQuery& q) {
             q.GetAdvancedFilters()->GetItemTypes()->SetItemTypes(TPlaylistItemTypes{pitMusic, pitNews});
             Ref<IItemSearchAttributeConfig> c = q.GetAdvancedFilters()->GetAttributes()->AddCondition();
             c->SetAttribute(QStringLiteral("Year"));
             // With an upper limit alone, lying outside the range can only mean lying above it, so
             // the text says greater than 1990.
             c->SetCondition(isacNotInBetween);
             c->SetMaxValue(QStringLiteral("1990"));
         },
         "Item Types: is one of Music, News; Attributes: Year is greater than \"1990\""},
    };
    for (const TCase& c : cases) {
        Ref<IItemSearchQuery> query = Query();
        c.Setup(*query);
        EXPECT_EQ(query->ToString(), QString::fromUtf8(c.Expected));
    }
}

TEST_F(ItemSearchTest, StandardAttributesLoadSaveFindAndMerge)
{
    const QString file = fInstance.Root() + QStringLiteral("config/StandardAttributes.xml");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("<StandardAttributes><StandardAttribute Name=\"Mood\" Kind=\"DropDownList\"><Values>"
                  "<Value>calm</Value><Value>warm</Value></Values></StandardAttribute>"
                  "<Other Name=\"Year\" Kind=\"Number\"/><StandardAttribute Name=\"Notes\"/></StandardAttributes>");
    }
    Ref<IStandardAttributes> list = NewStandardAttributeList(fInstance.get());
    list->LoadFromFile(file);
    // Three entries, although one of them has a different element name: what counts is the
    // attribute's name, not the tag.
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(Lines(list->GetNames().get()), QStringLiteral("Mood|Year|Notes"));
    EXPECT_EQ(list->GetItem(0)->GetKind(), akDropDownList);
    EXPECT_EQ(list->GetItem(0)->GetValues()->GetCommaText(), QStringLiteral("calm,warm"));
    EXPECT_EQ(list->GetItem(1)->GetKind(), akNumber);
    // Notes has no kind in the file and becomes a single line of text.
    EXPECT_EQ(list->GetItem(2)->GetKind(), akSingleLine);
    // Finding by name minds the case, so mood does not find Mood.
    EXPECT_FALSE(list->FindByName(QStringLiteral("mood")));
    ASSERT_TRUE(list->FindByName(QStringLiteral("Year")));

    const QString xml = list->GetXML(false);
    EXPECT_FALSE(xml.contains(QStringLiteral("Class="))) << qPrintable(xml);
    // The two attributes without values write no empty element for them.
    EXPECT_EQ(xml.count(QStringLiteral("<Values>")), 1) << qPrintable(xml);
    Ref<IStandardAttributes> again = NewStandardAttributeList(fInstance.get());
    again->LoadFromXML(list->GetXMLDoc()->GetDocumentElement().get());
    // Compares the whole content after a round trip, values and kinds included, by way of the
    // hash.
    EXPECT_EQ(again->GetHash(0), list->GetHash(0));

    Ref<IStandardAttributes> other = NewStandardAttributeList(fInstance.get());
    // One name differs in case alone, one comes twice and one is already in the list, so of these
    // four a single Genre may be added.
    for (const char* name : {"YEAR", "Genre", "Genre", "Mood"}) {
        Ref<IStandardAttribute> a(Create<TStandardAttribute>(fInstance.get()).get());
        a->SetName(QString::fromUtf8(name));
        a->SetKind(akMultiCheck);
        other->Add(a.get());
    }
    list->Merge(other.get());
    // Merging a list with itself has to end and add nothing, even though the list being read is
    // the one being added to.
    list->Merge(list.get());
    EXPECT_EQ(Lines(list->GetNames().get()), QStringLiteral("Mood|Year|Notes|Genre"));
    // Year keeps its own kind: the entry YEAR counts as the same name in a merge and does not
    // replace what is there.
    EXPECT_EQ(list->FindByName(QStringLiteral("Year"))->GetKind(), akNumber);
    // A clone, not the other list's object.
    EXPECT_NE(list->GetItem(3).get(), other->GetItem(1).get());
}

namespace {
class TTestM3UStorage : public TBaseFileStorage {
    SENDALON_CLASS(TTestM3UStorage, TBaseFileStorage)
public:
    static void DeclareClass(TClassDecl& c)
    {
        // The extensions are given in mixed case, and one of them twice, to show what becomes of
        // both: the case is evened out, the repetition stays.
        c.ID("TestM3U")
            .Description("M3U playlist")
            .Add<SupportsExtensionAttribute>(QStringLiteral("M3U"))
            .Add<SupportsExtensionAttribute>(QStringLiteral("m3u8"))
            .Add<SupportsExtensionAttribute>(QStringLiteral("m3u8"));
    }
    using TBaseFileStorage::TBaseFileStorage;
    // Lets the test raise a warning from outside, as a storage would while it reads a file.
    void Warn(const QString& iText) { AddWarning(iText); }

protected:
    ~TTestM3UStorage() override = default;
};
}  // namespace

TEST_F(ItemSearchTest, FileStorageClassesAnswerForTheirExtensions)
{
    // Made from the class information alone; the questions about extensions are answered before
    // any storage object exists.
    Ref<IFactoryClass> adapter = CreateAdapter(TTestM3UStorage::ClassInfo());
    // What the file dialogs see of the class, and the adapter's own filter and default.
    Ref<IFileStorageClass> storageClass = QueryRef<IFileStorageClass>(adapter.get());
    ASSERT_TRUE(storageClass);
    auto* storageAdapter = dynamic_cast<TBaseFileStorageAdapter*>(adapter.get());
    ASSERT_TRUE(storageAdapter);
    EXPECT_EQ(storageClass->GetExtensions(), (QStringList{QStringLiteral("m3u"), QStringLiteral("m3u8"), QStringLiteral("m3u8")}));
    EXPECT_EQ(storageClass->GetClassDescription(), QStringLiteral("M3U playlist"));
    // The question may come in either case, although the list itself is in lower case.
    for (const char* yes : {"m3u", "M3U", "m3u8"})
        EXPECT_TRUE(storageClass->SupportsExtension(QString::fromUtf8(yes))) << yes;
    // The extension is expected without its dot, and an empty one is supported by nobody.
    for (const char* no : {".m3u", "pls", ""})
        EXPECT_FALSE(storageClass->SupportsExtension(QString::fromUtf8(no))) << no;
    // The default is the extension declared first, so the order of the attributes in the class
    // matters.
    EXPECT_EQ(storageAdapter->GetDefaultExtension(), QStringLiteral("m3u"));
    // One line for each declared extension, with the text to show before the equals sign and the
    // pattern behind it; the repeated extension gives a repeated line.
    EXPECT_EQ(Lines(storageAdapter->GetFileFilter().get()),
              QStringLiteral("M3U playlist (*.m3u)=*.m3u|M3U playlist (*.m3u8)=*.m3u8|M3U playlist (*.m3u8)=*.m3u8"));

    Ref<TTestM3UStorage> storage = Create<TTestM3UStorage>(fInstance.get());
    storage->Warn(QStringLiteral("line 3: no file"));
    Ref<IStrings> warnings = storage->GetWarnings();
    // Goes into a list the caller was given as a copy. The count of 1 below shows that the
    // storage's own warnings are not touched by it.
    warnings->Add(QStringLiteral("added by the caller"));
    EXPECT_EQ(storage->GetWarnings()->GetCount(), 1);
}
