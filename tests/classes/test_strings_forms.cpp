// The document-tree and XML forms of string lists.
#include "classes/json/document_tree.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "../test_support.h"

#include <gtest/gtest.h>

namespace {

// Decodes the literals as UTF-8, so input lines and expected lines are written the same way in a
// test. An empty literal stays in the list as an empty line, which the array and XML list forms
// must keep.
QStringList FormLines(std::initializer_list<const char*> iLines)
{
    QStringList lines;
    for (const char* line : iLines)
        lines.append(QString::fromUtf8(line));
    return lines;
}

// Fills a fresh list through AddStringArray; without an argument the list is empty. Tests that
// load into a list often start it with a "stale" line, which must be gone afterwards if the load
// replaces the old lines.
Ref<IStrings> NewFormList(const QStringList& iLines = {})
{
    Ref<IStrings> list = MakeRef<TStringsAdapter>();
    list->AddStringArray(iLines);
    return list;
}

// The document is handed back through oDocument and its root is the return value. Passing the same
// variable again drops the caller's reference to the earlier document.
Ref<ISXMLNode> Parse(const char* iXML, Ref<ISXMLDocument>& oDocument)
{
    oDocument = CreateXMLDocFromXML(QString::fromUtf8(iXML));
    return oDocument->GetDocumentElement();
}

// ---------------------------------------------------------------------------------------------
// Document tree

TEST(StringsTree, ArrayForm)
{
    // A plain line, a name=value line and an empty line: the array form stores whole lines, so
    // "b=2" is not split and the empty line becomes "".
    Ref<IStrings> list = NewFormList(FormLines({"a", "b=2", ""}));
    Ref<IPersistentStorage> saved = list->Save();
    EXPECT_EQ(saved->AsJSon(false, false), QStringLiteral("[\"a\",\"b=2\",\"\"]"));
    Ref<IStrings> back = NewFormList(FormLines({"stale"}));
    back->Load(saved.get());
    EXPECT_EQ(back->ToStringArray(), FormLines({"a", "b=2", ""}));

    // The list is an IPersistent too.
    Ref<IPersistent> persistent = QueryRef<IPersistent>(back);
    // Must hold before the next line calls through the pointer, so a failed query ends the test
    // here.
    ASSERT_TRUE(persistent);
    // The second save is compared by content with the tree from the first one, which also shows
    // that loading and saving again loses nothing.
    EXPECT_TRUE(persistent->Save()->Equals(saved));
}

// Load chooses by the kind of node it gets. An object gives name=value lines in the order its
// members were set, here b and then a. The number member n and the member with an empty string
// give no line, and neither makes Load throw.
TEST(StringsTree, LoadFromObjectSetsValues)
{
    Ref<IPersistentObject> object = CreatePersistentObject();
    object->SetString(QStringLiteral("b"), QStringLiteral("2"));
    object->SetNumber(QStringLiteral("n"), 5);
    object->SetString(QStringLiteral("a"), QStringLiteral("1"));
    object->SetString(QStringLiteral("gone"), QString());
    Ref<IStrings> list = NewFormList(FormLines({"stale=1"}));
    list->Load(object.get());
    EXPECT_EQ(list->ToStringArray(), FormLines({"b=2", "a=1"}));

    // A lone number is neither an array nor an object. Load does not throw for it but clears the
    // two lines read before; null is accepted as well and leaves no lines.
    list->Load(CreatePersistentNumber(3).get());
    EXPECT_EQ(list->GetCount(), 0);
    list->Load(nullptr);
    EXPECT_EQ(list->GetCount(), 0);
}

// Both loads clear the list first, add lines as they go and do not undo them when a later element
// has the wrong kind. A caller that catches the exception is left with a partly filled list.
TEST(StringsTree, WrongKindsFailAndKeepWhatWasRead)
{
    Ref<IPersistentArray> array = CreatePersistentArray();
    array->AddString(QStringLiteral("first"));
    array->AddNumber(2);
    array->AddString(QStringLiteral("third"));
    Ref<IStrings> list = NewFormList();
    try {
        list->Load(array.get());
        // FAIL leaves the test by returning, not by throwing, so the handler below does not see
        // it.
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Interface not supported"));
    }
    // The number in second place stopped the load, so "third" was not reached while "first"
    // stayed.
    EXPECT_EQ(list->ToStringArray(), FormLines({"first"}));

    Ref<IPersistentObject> object = CreatePersistentObject();
    object->SetString(QStringLiteral("a"), QStringLiteral("1"));
    object->SetBoolean(QStringLiteral("b"), true);
    // LoadMap is stricter than Load: a boolean member throws here, whereas Load passed over a
    // number member above. The earlier line "first" is gone and a=1 was read before the failure.
    EXPECT_THROW(list->LoadMap(object.get()), EPersistentCastError);
    EXPECT_EQ(list->ToStringArray(), FormLines({"a=1"}));
    // An array or null is refused outright, since LoadMap takes a map and nothing else. Load
    // accepts both an array and null.
    EXPECT_THROW(list->LoadMap(array.get()), EPersistentCastError);
    EXPECT_THROW(list->LoadMap(nullptr), EPersistentCastError);
}

TEST(StringsTree, MapForm)
{
    // Five lines but three members: "x" has no equals sign and "=nameless" has no name, so neither
    // reaches the map. Names differ by case, so B=3 does not overwrite the value of b.
    Ref<IStrings> list = NewFormList(FormLines({"b=2", "a=1", "x", "=nameless", "B=3"}));
    Ref<IPersistentObject> map = list->SaveMap();
    // Lines in the list's order (b=2 and B=3 are distinct lines; the later one wins the member).
    EXPECT_EQ(map->GetNamesArray(), FormLines({"a", "b", "B"}));
    EXPECT_EQ(map->FindString(QStringLiteral("b"), QString()), QStringLiteral("2"));

    Ref<IStrings> plain = NewFormList(FormLines({"b=2", "a=1", "x"}));
    // The members come out as a, b although the list holds b=2 first, so a caller cannot rely on
    // the map to keep the order of the lines.
    EXPECT_EQ(plain->SaveMap()->AsJSon(false, false), QStringLiteral("{\"a\":\"1\",\"b\":\"2\"}"));

    Ref<IStrings> back = NewFormList(FormLines({"stale=1"}));
    // The round trip through the map drops "x" and returns the lines in the map's order, a before
    // b.
    back->LoadMap(plain->SaveMap().get());
    EXPECT_EQ(back->ToStringArray(), FormLines({"a=1", "b=2"}));
}

// ---------------------------------------------------------------------------------------------
// XML list form

TEST(StringsXML, ListForm)
{
    Ref<ISXMLDocument> document = CreateXMLDoc();
    // The document is needed to create the nodes, but SaveToXML leaves it to the caller to place
    // the result. The empty line becomes an Item with an empty text child, hence <Item></Item> and
    // not <Item/>.
    Ref<ISXMLNode> items = NewFormList(FormLines({"a", "b & c", ""}))->SaveToXML(document.get(), QStringLiteral("Items"),
                                                                          QStringLiteral("Item"));
    // Created but not placed.
    EXPECT_FALSE(document->GetDocumentElement());
    EXPECT_EQ(items->GetXML(false),
              QStringLiteral("<Items><Item>a</Item><Item>b &amp; c</Item><Item></Item></Items>"));
    // Without this the document has no root, and there would be nothing to parse in the text saved
    // below.
    document->SetDocumentElement(items.get());

    Ref<ISXMLDocument> copy;
    // Uses the indented text on purpose: the line ends and spaces between the items must not turn
    // into lines of the list.
    Ref<ISXMLNode> root = Parse(document->GetXMLUTF8(true).constData(), copy);
    Ref<IStrings> back = NewFormList(FormLines({"stale"}));
    back->LoadFromXML(root.get(), QStringLiteral("Item"));
    EXPECT_EQ(back->ToStringArray(), FormLines({"a", "b & c", ""}));
}

TEST(StringsXML, ListFormReadsOnlyItsItems)
{
    Ref<ISXMLDocument> document;
    Ref<ISXMLNode> root = Parse("<Items><Item>a</Item><Other>x</Other><!--c--><Item>b</Item></Items>", document);
    Ref<IStrings> list = NewFormList();
    list->LoadFromXML(root.get(), QStringLiteral("Item"));
    EXPECT_EQ(list->ToStringArray(), FormLines({"a", "b"}));
    // An empty item name means no filter: every child node gives a line with its text, so the
    // comment adds "c" as well as the Other element adding "x". With the name Item the same root
    // gave a and b.
    list->LoadFromXML(root.get(), QString());
    EXPECT_EQ(list->ToStringArray(), FormLines({"a", "x", "c", "b"}));
    // A null node is read as an empty list and clears the four lines from the load before.
    list->LoadFromXML(nullptr, QString());
    EXPECT_EQ(list->GetCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// XML map form

TEST(StringsXML, MapFormWithElementsAndWithAttributes)
{
    Ref<IStrings> list = NewFormList(FormLines({"Genre=Pop", "Artist=A & B", "plain", "Genre=Rock"}));
    Ref<ISXMLDocument> document = CreateXMLDoc();
    Ref<ISXMLNode> elements = list->SaveMapAsXML(document.get(), QStringLiteral("Attributes"), QStringLiteral("Item"),
                                                 QStringLiteral("Name"), QStringLiteral("Value"), false);
    // Items are ordered by name, so Artist comes before Genre although Genre=Pop is the first
    // line. Both Genre lines are kept, Pop before Rock, and "plain" is left out because it has no
    // name and value.
    EXPECT_EQ(elements->GetXML(false), QStringLiteral("<Attributes>"
                                                      "<Item><Name>Artist</Name><Value>A &amp; B</Value></Item>"
                                                      "<Item><Name>Genre</Name><Value>Pop</Value></Item>"
                                                      "<Item><Name>Genre</Name><Value>Rock</Value></Item>"
                                                      "</Attributes>"));
    Ref<ISXMLNode> attributes = list->SaveMapAsXML(document.get(), QStringLiteral("Attributes"), QStringLiteral("Item"),
                                                   QStringLiteral("Name"), QStringLiteral("Value"), true);
    EXPECT_EQ(attributes->GetXML(false), QStringLiteral("<Attributes>"
                                                        "<Item Name=\"Artist\" Value=\"A &amp; B\"/>"
                                                        "<Item Name=\"Genre\" Value=\"Pop\"/>"
                                                        "<Item Name=\"Genre\" Value=\"Rock\"/>"
                                                        "</Attributes>"));
    // The flag must match the form that was saved, since it tells the reader whether to look for
    // name and value in child elements or in attributes.
    for (bool useAttributes : {false, true}) {
        Ref<IStrings> back = NewFormList(FormLines({"stale=1"}));
        back->LoadMapFromXML(useAttributes ? attributes.get() : elements.get(), QStringLiteral("Item"),
                             QStringLiteral("Name"), QStringLiteral("Value"), useAttributes);
        // The later Genre replaces the earlier one.
        EXPECT_EQ(back->ToStringArray(), FormLines({"Artist=A & B", "Genre=Rock"})) << useAttributes;
    }
}

TEST(StringsXML, MapFormReadsEachItemOnItsOwn)
{
    Ref<ISXMLDocument> document;
    // Traced in order: a=1 is set; the orphan value, the name without a value and the empty name
    // add nothing; the item with two pairs gives c=3; Other is not an Item; the last item has an
    // empty value and removes a. That leaves c=3.
    Ref<ISXMLNode> root = Parse("<Attributes>"
                                "<Item><Name>a</Name><Value>1</Value></Item>"
                                "<Item><Value>orphan value</Value></Item>"
                                "<Item><Name>no value</Name></Item>"
                                "<Item><Name></Name><Value>empty name</Value></Item>"
                                "<Item><Name>b</Name><Value>2</Value><Name>c</Name><Value>3</Value></Item>"
                                "<Other><Name>x</Name><Value>9</Value></Other>"
                                "<Item><Name>a</Name><Value></Value></Item>"
                                "</Attributes>",
                                document);
    Ref<IStrings> list = NewFormList();
    list->LoadMapFromXML(root.get(), QStringLiteral("Item"), QStringLiteral("Name"), QStringLiteral("Value"), false);
    // The last name and value elements of an item count; an empty value removes the name.
    EXPECT_EQ(list->ToStringArray(), FormLines({"c=3"}));

    // In the attribute form a missing Value acts like an empty one. a=1 is set, the item without a
    // Name is skipped, b=2 is set and the last item removes a, leaving b=2; c=3 from the load
    // before is gone too.
    Ref<ISXMLNode> withAttributes = Parse("<A><Item Name=\"a\" Value=\"1\"/><Item Value=\"x\"/>"
                                          "<Item Name=\"b\" Value=\"2\"/><Item Name=\"a\"/></A>",
                                          document);
    list->LoadMapFromXML(withAttributes.get(), QStringLiteral("Item"), QStringLiteral("Name"), QStringLiteral("Value"),
                         true);
    EXPECT_EQ(list->ToStringArray(), FormLines({"b=2"}));
}

} // namespace
