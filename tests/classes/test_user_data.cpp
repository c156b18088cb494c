// The user-data list: update events around bulk changes, the reader of the attribute XML, and
// the attribute list's round trip through an item's XML and JSON forms.
#include "classes/persist/field_table.h"
#include "classes/json/json_reader.h"
#include "classes/lists/list_metadata.h"
#include "classes/threads/message_bus.h"
#include "classes/persist/serializable.h"
#include "classes/lists/serializable_list.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "classes/envelope/user_data.h"

#include "../test_support.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Joins the list into one string so that a single comparison covers content and order: lines a=1
// and b=2 become "a=1|b=2". An empty list gives an empty string. A line that itself held '|' would
// look like two, so the test data avoids that character.
QString Lines(const TStrings& iList)
{
    QStringList result;
    for (int i = 0; i < iList.Count(); ++i)
        result.append(iList.Get(i));
    return result.join(QLatin1Char('|'));
}

// Hands the root element, whatever its name, to the list's reader. The parsed document is a
// temporary that lives until the end of this statement, so the raw element pointer stays valid for
// the whole call. Exceptions from parsing or loading reach the caller, which the failure tests
// rely on.
void Load(TUserDataStringList& ioList, const QString& iXML)
{
    ioList.LoadFromXML(CreateXMLDocFromXML(iXML)->GetDocumentElement().get());
}

TEST(UserDataTest, ReadsItemsWithNameAndValue)
{
    struct TCase {
        const char* Name;
        const char* XML;
        const char* Expected;
    };
    const TCase cases[] = {
        {"an item without a value is skipped",
         "<A><Item><Name>a</Name><Value>1</Value></Item><Item><Name>b</Name></Item></A>", "a=1"},
        {"the last name and value count",
         "<A><Item><Name>x</Name><Value>1</Value><Name>y</Name><Value>2</Value></Item></A>", "y=2"},
        {"an empty name is skipped", "<A><Item><Name></Name><Value>1</Value></Item><Item><Name>k</Name><Value/></Item></A>",
         "k="},
        {"other elements and case-different names are ignored",
         "<A><item><Name>a</Name><Value>1</Value></item><Other/><Item><name>b</name><Value>2</Value></Item>"
         "<Item><Name>$PLAYLISTSLOT</Name><Value>2024-01-01T10:00:00</Value></Item></A>",
         "$PLAYLISTSLOT=2024-01-01T10:00:00"},
        {"values keep '=' and markup characters", "<A><Item><Name>n</Name><Value>a=b &lt;c&gt;</Value></Item></A>",
         "n=a=b <c>"},
        {"nothing at all", "<A/>", ""},
    };
    for (const TCase& c : cases) {
        // A failed EXPECT does not stop the loop, so the trace tells which case a failure belongs
        // to.
        SCOPED_TRACE(c.Name);
        TUserDataStringList list;
        list.SetCaseSensitive(true);
        // A line that the load has to displace. No expected text contains it, so each case also
        // checks that loading replaces instead of appending; for <A/> the result must be an empty
        // list.
        list.Add(QStringLiteral("old=line"));
        Load(list, QString::fromUtf8(c.XML));
        EXPECT_EQ(Lines(list), QString::fromUtf8(c.Expected));
    }
}

TEST(UserDataTest, ReportsOneBulkChange)
{
    TUserDataStringList list;
    QStringList events;
    int changes = 0;
    list.SetOnBeginUpdate([&](TStringListEx* iSender) {
        EXPECT_EQ(iSender, &list);
        events.append(QStringLiteral("begin"));
    });
    list.SetOnEndUpdate([&](TStringListEx* iSender) {
        EXPECT_EQ(iSender, &list);
        // Records the content at the moment the event fires, which shows that the handler already
        // sees the finished list and not a half-filled one.
        events.append(QStringLiteral("end:") + Lines(list));
    });
    list.SetOnChange([&] { ++changes; });

    Load(list, QStringLiteral("<A><Item><Name>a</Name><Value>1</Value></Item><Item><Name>b</Name><Value>2</Value></Item></A>"));
    EXPECT_EQ(events, QStringList({QStringLiteral("begin"), QStringLiteral("end:a=1|b=2")}));
    // Dropping old content and adding two lines still counts as one change.
    EXPECT_EQ(changes, 1);

    // Nested brackets: the events belong to the outermost one only.
    events.clear();
    list.BeginUpdate();
    list.BeginUpdate();
    list.Add(QStringLiteral("c=3"));
    list.EndUpdate();
    // The inner EndUpdate only lowers the nesting depth, so no end event may have arrived yet
    // although a line was added.
    EXPECT_EQ(events, QStringList({QStringLiteral("begin")}));
    list.EndUpdate();
    EXPECT_EQ(events, QStringList({QStringLiteral("begin"), QStringLiteral("end:a=1|b=2|c=3")}));

    // Without events set nothing fails.
    TUserDataStringList plain;
    Load(plain, QStringLiteral("<A><Item><Name>a</Name><Value>1</Value></Item></A>"));
    EXPECT_EQ(Lines(plain), QStringLiteral("a=1"));
}

TEST(UserDataTest, UnreadableContentLeavesTheListAsItWas)
{
    TUserDataStringList list;
    list.Add(QStringLiteral("keep=me"));
    // The first item is readable and the second has an element inside its name. The error
    // therefore comes after a=1 could have been taken over, and neither that line nor a cleared
    // list may remain.
    EXPECT_THROW(Load(list, QStringLiteral("<A><Item><Name>a</Name><Value>1</Value></Item>"
                                           "<Item><Name><b/>x</Name><Value>2</Value></Item></A>")),
                 Exception);
    EXPECT_EQ(Lines(list), QStringLiteral("keep=me"));

    // A sorted list that fails on duplicates refuses the second line: the old lines return.
    TUserDataStringList sorted;
    sorted.SetSorted(true);
    sorted.SetDuplicates(dupError);
    sorted.Add(QStringLiteral("keep=me"));
    int ends = 0;
    // Set after the first Add, so the counter sees only the load that follows.
    sorted.SetOnEndUpdate([&](TStringListEx*) { ++ends; });
    EXPECT_ANY_THROW(Load(sorted, QStringLiteral("<A><Item><Name>a</Name><Value>1</Value></Item>"
                                                 "<Item><Name>a</Name><Value>1</Value></Item></A>")));
    EXPECT_EQ(Lines(sorted), QStringLiteral("keep=me"));
    // The load must close its update bracket on the error path too. A count left above zero would
    // make later changes look nested and hold back their end events.
    EXPECT_EQ(sorted.UpdateCount(), 0);
    EXPECT_EQ(ends, 1);
}

// An item-like holder whose attribute list is a user-data list, stored as item XML stores it.
class TAttributeHolder : public TSerializableObject {
    SENDALON_CLASS(TAttributeHolder, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("AttributeHolder").Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Holder")).Add(PersistentFields<TAttributeHolder>());
    }
    static void DeclareFields(TFieldDecl<TAttributeHolder>& f)
    {
        // Describes the same shape the list's own reader expects: Item elements with Name and
        // Value below one parent. This is what lets the test feed the saved Attributes element
        // straight to a plain list.
        f.StringsMap(&TAttributeHolder::fAdapter, "Attributes", "Item", "Name", "Value", false);
    }
    explicit TAttributeHolder(IInstanceData* iInstance)
        : TSerializableObject(iInstance), fAdapter(new TStringsAdapter(&fList, nullptr))
    {
        fList.SetCaseSensitive(true);
    }

    // Must stay declared before the adapter, which is built from this member's address: members
    // are constructed in declaration order and destroyed in reverse, so the list outlives the
    // holder's reference to the adapter.
    TUserDataStringList fList;
    Ref<IStrings> fAdapter;

protected:
    ~TAttributeHolder() override = default;
};

TEST(UserDataTest, RoundTripsThroughItemXMLAndJSON)
{
    // Declared before the instance, which is given its address, so it is destroyed after the
    // test's reference to the instance is gone.
    TMessageDispatcher dispatcher;
    Ref<TTestInstance> instance{new TTestInstance()};
    instance->SetMessageDispatcher(&dispatcher);
    Ref<TAttributeHolder> source = Create<TAttributeHolder>(instance.get());
    source->fAdapter->Add(QStringLiteral("$PLAYLISTSLOT=2024-05-01T06:00:00"));
    // The '&' and '<' must be escaped in the XML and come back as plain characters.
    source->fAdapter->Add(QStringLiteral("Mood=Happy & <loud>"));
    source->fAdapter->Add(QStringLiteral("Empty="));
    // The item's writer decides the order of the lines; the content must come back whole.
    const auto sortedLines = [](const TStrings& iList) {
        QStringList lines = Lines(iList).split(QLatin1Char('|'));
        lines.sort();
        return lines;
    };
    const QStringList expected = sortedLines(source->fList);
    // Guards against a hollow pass: if the adapter had not reached the list, later comparisons
    // could match empty against empty.
    ASSERT_EQ(expected.size(), 3);

    Ref<ISXMLNode> element = source->SaveAsXML(CreateXMLDoc().get(), 0);
    Ref<ISXMLNode> attributes = element->SelectNode(QStringLiteral("Attributes"));
    ASSERT_TRUE(attributes) << element->GetXML(true).toStdString();
    TUserDataStringList fromXML;
    // Goes through text and parses again, so escaping is exercised and Attributes becomes the root
    // element that the reader gets.
    Load(fromXML, attributes->GetXML(false));
    EXPECT_EQ(sortedLines(fromXML), expected);

    Ref<TAttributeHolder> fromJSON = Create<TAttributeHolder>(instance.get());
    fromJSON->Load(JSONToPersistentStorage(source->Save(0)->AsJSon(false, false)).get());
    // The JSON form leaves out lines with an empty value.
    QStringList expectedJSON = expected;
    // Two of the three lines remain expected.
    expectedJSON.removeAll(QStringLiteral("Empty="));
    EXPECT_EQ(sortedLines(fromJSON->fList), expectedJSON);
}

}  // namespace

// The per-item metadata of lists: it shares its list's lock until the list lets it go, and
// without a list keeps a lock of its own. (Forwarding to the list: test_serializable_list.)
namespace {

TEST(ListMetadataTest, SharesTheListsLockUntilReleased)
{
    TMessageDispatcher dispatcher;
    Ref<TTestInstance> instance(new TTestInstance());
    instance->SetMessageDispatcher(&dispatcher);
    Ref<TSerializableList> list = Create<TSerializableList>(instance.get(), true);
    Ref<TSerializableListMetadata> owned = Create<TSerializableListMetadata>(instance.get(), list.get());
    Ref<TSerializableListMetadata> alone = Create<TSerializableListMetadata>(instance.get(), nullptr);
    int ownChanges = 0;
    owned->SetOnSyncChange([&](TUpdateObject*, TObjectID, TMessageType, std::uint32_t) { ++ownChanges; });

    // Handshake between the threads: 1 means the holder is inside the list's update, 2 lets it
    // leave. The lock is taken on another thread because a lock that admits its owner again would
    // prove nothing here.
    std::atomic<int> stage{0};
    std::thread holder([&] {
        list->BeginUpdate();
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        list->EndUpdate();
    });
    while (stage.load() != 1)
        std::this_thread::yield();
    // Has to run while stage is still 1. The attempt on the shared lock must give up after its
    // timeout and report false, so no EndUpdate follows it.
    EXPECT_FALSE(owned->BeginUpdateWithTimeout(20));
    ASSERT_TRUE(alone->BeginUpdateWithTimeout(1000));  // a lock of its own
    alone->EndUpdate();
    stage = 2;
    // After the join the list's lock is free again, so the tag changes below cannot wait on the
    // other thread.
    holder.join();

    // The tags 5, 6 and 7 each differ from the one before, so every call is a real change and the
    // counter goes 1, 2, 3.
    owned->SetTag(5);
    EXPECT_EQ(owned->GetTag(), 5);
    EXPECT_EQ(ownChanges, 1);
    EXPECT_EQ(owned->GetOwner().get(), static_cast<IInterface*>(list.get()));

    // Has to come before the list reference is dropped, since it cuts the link through which a tag
    // change would reach the list.
    owned->ReleaseOwner();
    EXPECT_EQ(owned->GetOwner().get(), nullptr);
    owned->SetTag(6);
    EXPECT_EQ(ownChanges, 2);  // its own observers still hear of it
    list.reset();              // and a list that is gone is never reached
    owned->SetTag(7);
    EXPECT_EQ(ownChanges, 3);

    alone->SetTag(1);  // nothing to forward to
    EXPECT_EQ(alone->GetTag(), 1);
}

}  // namespace
