// Carts and triggers as they are stored and copied: the trigger's attributes and their defaults,
// the cart's attributes, options and nested playlist item, the cart list's look-ups, assigning
// and cloning carts, a page file written and read back, and a legacy cart set written by hand
// from its description.
#include "playout/carts/cartwall_item.h"
#include "playout/carts/cartwall_page_file.h"

#include "../message_recorder.h"
#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "classes/json/document_tree.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/kinds/simple_items.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

// Only the root element is handed back; the reference to the document ends with this call, so the
// tests rely on the element staying usable by itself.
Ref<ISXMLNode> Parse(const QString& iXML) { return CreateXMLDocFromXML(iXML)->GetDocumentElement(); }

// The names keep the order in which the element gives them, and the comparisons with a QStringList
// depend on that order: a cart has to write Class before ID.
QStringList AttributeNames(ISXMLNode* iNode)
{
    Ref<IStrings> names(new TStringsAdapter());
    iNode->GetAttributes(names.get());
    QStringList result;
    for (int i = 0; i < names->GetCount(); ++i)
        result.append(names->GetName(i));
    return result;
}

QStringList ChildNames(ISXMLNode* iNode)
{
    QStringList result;
    Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    // Nodes whose name starts with "#", such as the "#text" nodes of a DOM, are passed over. Line
    // breaks and indentation in a page file therefore don't show up among the children that a test
    // compares.
    for (int i = 0; i < children->GetCount(); ++i)
        if (const QString name = children->GetItem(i)->GetNodeName(); !name.startsWith(u'#'))
            result.append(name);
    return result;
}

// The page as far as its file goes: caption, carts and sequence under "CartwallPage".
class TTestPage final : public TSerializableObject {
    SENDALON_CLASS(TTestPage, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c)
    {
        // The node name makes the root "CartwallPage" instead of something taken from the test
        // class, and with the class name switched off the root carries no attribute. The round
        // trip below checks both on the written file.
        c.ID("TestCartwallPage")
            .Add<PersistentXMLNodeNameAttribute>(u"CartwallPage"_s)
            .Add<PersistencyUseClassNameAttribute>(false)
            .Add(PersistentFields<TTestPage>());
    }
    static void DeclareFields(TFieldDecl<TTestPage>& f)
    {
        // The order of these declarations is the order of the children in the file: Caption,
        // CartwallItems, Sequence. Moving a line here changes the written page and fails the round
        // trip's check of the child names.
        f.String(&TTestPage::fCaption, "Caption", "");
        f.Serializable(&TTestPage::fItems, "CartwallItems", true);
        // Each string becomes one "Item" element under "Sequence", so a sequence of two cart IDs
        // is found again as two nodes at "Sequence/Item".
        f.Strings(&TTestPage::fSequence, "Sequence", "Item");
    }
    // Both containers exist from construction on, so a test can add carts and sequence entries at
    // once, and they are there when a page is loaded.
    explicit TTestPage(IInstanceData* iInstance)
        : TSerializableObject(iInstance), fItems(Create<TCartwallItemList>(iInstance, true)), fSequence(new TStringsAdapter())
    { }

    QString fCaption;
    Ref<TCartwallItemList> fItems;
    Ref<IStrings> fSequence;

protected:
    ~TTestPage() override = default;
};

// Google Test makes a new fixture for each test, so no test sees another's instance or files. The
// carts and triggers a test holds in local references are released when its body returns, before
// fInstance is destroyed.
class CartItemsTest : public ::testing::Test {
protected:
    // The cart holds a command item, which needs no audio file; the cart's caption comes from the
    // item's title. The Command field is set only when a command is given, otherwise the item
    // keeps what it was created with.
    Ref<TAudioCartwallItem> Cart(const QString& iTitle, const QString& iCommand = {})
    {
        Ref<TCommandPlaylistItem> item = Create<TCommandPlaylistItem>(fInstance.get());
        item->SetTitle(iTitle);
        if (!iCommand.isEmpty())
            item->SetField(u"Command"_s, iCommand);
        return Create<TAudioCartwallItem>(fInstance.get(), item.get());
    }
    // The trigger reads whatever root element it is given and doesn't insist on the name
    // "CartwallTrigger"; the "Whatever" row of the defaults test depends on this.
    Ref<TCartwallTrigger> Trigger(const QString& iXML)
    {
        Ref<TCartwallTrigger> trigger = Create<TCartwallTrigger>(fInstance.get());
        trigger->LoadFromXML(Parse(iXML).get());
        return trigger;
    }

    // The cart and trigger classes come with the program's playlist area and cartwall module.
    startuptest::TStartupInstance fInstance {startuptest::OfflineStartup()};
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Triggers

TEST_F(CartItemsTest, TriggerAttributesReadWithTheirDefaults)
{
    // An unknown word must read exactly like a missing attribute: "Bogus" gives tcOnStart and
    // taStartItem, just as the empty element does. The other rows set one attribute or several, to
    // show that each is read without the others.
    struct Case {
        const char* XML;
        TCartwallTriggerCondition Condition;
        TCartwallTriggerAction Action;
        const char* OtherItem;
    } cases[] = {
        {"<CartwallTrigger/>", tcOnStart, taStartItem, ""},
        {"<CartwallTrigger Action=\"Bogus\" Condition=\"Bogus\"/>", tcOnStart, taStartItem, ""},
        {"<CartwallTrigger Condition=\"OnStop\" Action=\"FadeOutItem\" OtherItem=\"{A}\"/>", tcOnStop, taFadeOutItem, "{A}"},
        {"<CartwallTrigger Condition=\"OnStartNext\" Action=\"Nothing\"/>", tcOnStartNext, taNothing, ""},
        {"<CartwallTrigger Action=\"StopAllOnThisPage\"/>", tcOnStart, taStopAllOnThisPage, ""},
        {"<Whatever Action=\"FadeOutAllOnThisPage\"/>", tcOnStart, taFadeOutAllOnThisPage, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.XML);
        Ref<TCartwallTrigger> trigger = Trigger(QString::fromUtf8(c.XML));
        EXPECT_EQ(trigger->GetCondition(), c.Condition);
        EXPECT_EQ(trigger->GetAction(), c.Action);
        EXPECT_EQ(trigger->GetOtherItem(), QString::fromUtf8(c.OtherItem));
    }
}

// Action is written even when it is StartItem, the value a missing attribute would read as, while
// the condition appears only once it differs from OnStart. Files stay readable either way, because
// the missing condition reads back as OnStart.
TEST_F(CartItemsTest, ATriggerAlwaysWritesItsActionAndLeavesOutTheDefaultCondition)
{
    Ref<TCartwallTrigger> trigger = Create<TCartwallTrigger>(fInstance.get());
    Ref<ISXMLNode> element = trigger->SaveAsXML(CreateXMLDoc().get(), 0);
    EXPECT_EQ(element->GetNodeName(), u"CartwallTrigger"_s);
    EXPECT_EQ(AttributeNames(element.get()), QStringList{u"Action"_s});
    EXPECT_EQ(element->GetAttribute(u"Action"_s), u"StartItem"_s);
    EXPECT_TRUE(ChildNames(element.get()).isEmpty()) << "an empty action list is left out";

    trigger->SetCondition(tcOnStop);
    trigger->SetAction(taNothing);
    trigger->SetOtherItem(u"{B}"_s);
    element = trigger->SaveAsXML(CreateXMLDoc().get(), 0);
    EXPECT_EQ(element->GetAttribute(u"Condition"_s), u"OnStop"_s);
    EXPECT_EQ(element->GetAttribute(u"Action"_s), u"Nothing"_s);
    EXPECT_EQ(element->GetAttribute(u"OtherItem"_s), u"{B}"_s);
}

TEST_F(CartItemsTest, ATriggersAdditionalActionsAreKeptAsStored)
{
    Ref<TCartwallTrigger> trigger = Trigger(
        u"<CartwallTrigger Action=\"Nothing\"><AdditionalActions><Action Class=\"NoAction\"/></AdditionalActions>"
        "</CartwallTrigger>"_s);
    // An assertion that ends the test, since the next line goes through the pointer. The list must
    // survive both ways: one action after loading, and one "Action" element under
    // "AdditionalActions" after saving.
    ASSERT_TRUE(trigger->GetAdditionalActions());
    EXPECT_EQ(trigger->GetAdditionalActions()->GetActionCount(), 1);
    Ref<ISXMLNode> element = trigger->SaveAsXML(CreateXMLDoc().get(), 0);
    EXPECT_EQ(ChildNames(element.get()), QStringList{u"AdditionalActions"_s});
    EXPECT_EQ(ChildNames(element->SelectNode(u"AdditionalActions"_s).get()), QStringList{u"Action"_s});
}

// Neither the element's name nor its Class attribute decides whether a trigger is made: "Other"
// with the class "Nonsense" still becomes the second trigger and has its condition read. The cart
// list differs here, as it skips an element of an unknown class.
TEST_F(CartItemsTest, TheTriggerListMakesATriggerOfEveryElement)
{
    Ref<TCartwallTriggerList> list = Create<TCartwallTriggerList>(fInstance.get(), true);
    list->LoadFromXML(Parse(u"<Triggers><CartwallTrigger Action=\"StopItem\"/><Other Class=\"Nonsense\" "
                            "Condition=\"OnStop\"/></Triggers>"_s)
                          .get());
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetItem(0)->GetAction(), taStopItem);
    EXPECT_EQ(list->GetItem(1)->GetCondition(), tcOnStop);
}

// ---------------------------------------------------------------------------------------------
// Carts

TEST_F(CartItemsTest, APlainCartWritesOnlyClassIDAndItsItem)
{
    Ref<TAudioCartwallItem> cart = Cart(u"Jingle"_s);
    cart->SetID(u"{1}"_s);
    Ref<ISXMLNode> element = cart->SaveAsXML(CreateXMLDoc().get(), 0);
    EXPECT_EQ(element->GetNodeName(), u"CartwallItem"_s);
    // No position attribute is written, because the cart still lies at its default place. Reading
    // the element back must then give left 0, top 0 and a size of one cell by one.
    EXPECT_EQ(AttributeNames(element.get()), (QStringList{u"Class"_s, u"ID"_s}));
    EXPECT_EQ(element->GetAttribute(u"Class"_s), u"Audio"_s);
    EXPECT_EQ(ChildNames(element.get()), QStringList{u"PlaylistItem"_s});

    Ref<TAudioCartwallItem> back = Create<TAudioCartwallItem>(fInstance.get());
    back->LoadFromXML(element.get());
    EXPECT_EQ(back->GetRect(), (TCartRect{0, 0, 1, 1}));
    EXPECT_EQ(back->GetID(), u"{1}"_s);
    EXPECT_EQ(back->GetCaption(), u"Jingle"_s);
}

TEST_F(CartItemsTest, PositionOptionsAndTriggersGoInTheirPlaces)
{
    Ref<TAudioCartwallItem> cart = Cart(u"Bed"_s);
    // The rectangle is left, top, right, bottom, with right and bottom just outside the cart. {2,
    // 1, 4, 2} is thus 4 - 2 = 2 columns wide and 2 - 1 = 1 row high, and covers the cells (2, 1)
    // and (3, 1).
    cart->SetRect(TCartRect{2, 1, 4, 2});
    EXPECT_EQ(cart->GetLeft(), 2);
    EXPECT_EQ(cart->GetTop(), 1);
    EXPECT_EQ(cart->GetWidth(), 2);
    EXPECT_EQ(cart->GetHeight(), 1);
    EXPECT_EQ(cart->GetRect(), (TCartRect{2, 1, 4, 2}));
    cart->SetOptions(TCartwallItemOptions{cioNoIcon, cioLoop, cioFadeOnStopCommand});
    Ref<TCartwallTrigger> trigger = Create<TCartwallTrigger>(fInstance.get());
    cart->GetTriggers()->Add(static_cast<ICartwallTrigger*>(trigger.get()));

    Ref<ISXMLNode> element = cart->SaveAsXML(CreateXMLDoc().get(), 0);
    EXPECT_EQ(element->GetAttribute(u"Left"_s), u"2"_s);
    EXPECT_EQ(element->GetAttribute(u"Top"_s), u"1"_s);
    EXPECT_EQ(element->GetAttribute(u"Width"_s), u"2"_s);
    // A height of 1 is the default and is left out, whereas the width of 2 has to be stored.
    EXPECT_FALSE(element->HasAttribute(u"Height"_s));
    EXPECT_EQ(ChildNames(element.get()), (QStringList{u"Options"_s, u"Triggers"_s, u"PlaylistItem"_s}));
    Ref<ISXMLNodeList> options = element->SelectNodes(u"Options/Option"_s);
    ASSERT_EQ(options->GetCount(), 3);
    // The options are written in a fixed order, not the order in which they were given: NoIcon was
    // named first above and comes out last. Equal sets therefore give the same elements.
    const char* order[] = {"Loop", "FadeOnStopCommand", "NoIcon"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(options->GetItem(i)->GetAttribute(u"Name"_s), QString::fromUtf8(order[i]));
        EXPECT_EQ(options->GetItem(i)->GetAttribute(u"Value"_s), u"on"_s);
    }
    EXPECT_EQ(ChildNames(element->SelectNode(u"Triggers"_s).get()), QStringList{u"CartwallTrigger"_s});

    Ref<TAudioCartwallItem> back = Create<TAudioCartwallItem>(fInstance.get());
    back->LoadFromXML(element.get());
    // Equals compares the whole cart in one go, and on failure the XML of the loaded cart is
    // printed to show what was lost.
    EXPECT_TRUE(back->Equals(cart.get(), 0)) << back->GetXML(true).toStdString();
    EXPECT_EQ(back->GetTriggers()->GetCount(), 1);

    // The JSON form (hashes, clipboard) carries the same, the item included.
    Ref<TAudioCartwallItem> fromJSON = Create<TAudioCartwallItem>(fInstance.get());
    fromJSON->Load(cart->Save(0).get());
    EXPECT_TRUE(fromJSON->Equals(cart.get(), 0));
    ASSERT_TRUE(fromJSON->GetPlaylistItem());
    EXPECT_EQ(fromJSON->GetCaption(), u"Bed"_s);
    // Equal content must give an equal hash even though the second cart was built from the JSON
    // form and shares no object with the first.
    EXPECT_EQ(fromJSON->GetHash(0), cart->GetHash(0));
}

// An option is switched on by its name being listed, so ExitLoop counts in spite of the value
// "off", and the option without a name adds nothing. Of two PlaylistItem elements the later one
// replaces the earlier, hence the caption "Second".
TEST_F(CartItemsTest, AnOptionCountsWhateverItsValueAndTheLastPlaylistItemWins)
{
    Ref<TAudioCartwallItem> cart = Create<TAudioCartwallItem>(fInstance.get());
    cart->LoadFromXML(Parse(u"<CartwallItem Class=\"Audio\" Left=\"x\"><Options><Option Name=\"ExitLoop\" Value=\"off\"/>"
                            "<Option Value=\"on\"/></Options>"
                            "<PlaylistItem Class=\"Command\"><Title>First</Title></PlaylistItem>"
                            "<PlaylistItem Class=\"Command\"><Title>Second</Title></PlaylistItem></CartwallItem>"_s)
                          .get());
    EXPECT_EQ(cart->GetOptions(), TCartwallItemOptions{cioExitLoop});
    EXPECT_EQ(cart->GetLeft(), 0) << "a number that is not one reads as the default";
    ASSERT_TRUE(cart->GetPlaylistItem());
    EXPECT_EQ(cart->GetCaption(), u"Second"_s);

    // The same cart is loaded a second time, on purpose: the item from the first load must be
    // dropped and not kept because the new element says nothing of one. The caption then falls
    // back to "?".
    cart->LoadFromXML(Parse(u"<CartwallItem Class=\"Audio\"/>"_s).get());
    EXPECT_FALSE(cart->GetPlaylistItem()) << "a stored cart without item has none";
    EXPECT_EQ(cart->GetCaption(), u"?"_s);
}

TEST_F(CartItemsTest, CloningOrAssigningIntoACartWithoutItemKeepsTheAudio)
{
    Ref<TAudioCartwallItem> cart = Cart(u"Promo"_s, u"PLAYER 1-1 START"_s);
    cart->SetID(u"{P}"_s);

    Ref<IAudioCartwallItem> clone = QueryRef<IAudioCartwallItem>(cart->Clone().get());
    ASSERT_TRUE(clone);
    ASSERT_TRUE(clone->GetPlaylistItem()) << "a clone has the item";
    EXPECT_NE(clone->GetPlaylistItem().get(), cart->GetPlaylistItem().get()) << "its own copy";
    EXPECT_EQ(clone->GetCaption(), u"Promo"_s);
    EXPECT_EQ(clone->GetPlaylistItem()->GetField(u"Command"_s).toString(), u"PLAYER 1-1 START"_s);
    // The title is changed on the clone only. If both carts shared one item, the original's
    // caption would change with it.
    clone->GetPlaylistItem()->SetTitle(u"Changed"_s);
    EXPECT_EQ(cart->GetCaption(), u"Promo"_s);

    // The target starts without an item, so assigning has to create one. Copying only into an item
    // already present would leave this cart silent.
    Ref<TAudioCartwallItem> empty = Create<TAudioCartwallItem>(fInstance.get());
    empty->Assign(cart.get());
    ASSERT_TRUE(empty->GetPlaylistItem());
    EXPECT_EQ(empty->GetCaption(), u"Promo"_s);

    // A cart with an item of the same kind keeps its item object and takes the content.
    Ref<TAudioCartwallItem> other = Cart(u"Old"_s);
    // A plain pointer is enough, as it serves only to compare identity. The item object must be
    // the same after the assignment, so that whoever holds or observes it keeps a valid item, now
    // with the new content.
    IPlaylistItem* before = other->GetPlaylistItem().get();
    other->Assign(cart.get());
    EXPECT_EQ(other->GetPlaylistItem().get(), before);
    EXPECT_EQ(other->GetCaption(), u"Promo"_s);
    // Assigning takes the ID along with the content, so both carts now answer to {P}.
    EXPECT_EQ(other->GetID(), u"{P}"_s);
}

// What a cart tells its observers (the page's list, the player): the position, the number and
// the options by their own bits, a change of its triggers or of its item as a change of the cart.
TEST_F(CartItemsTest, ACartReportsItsChangesWithTheirBits)
{
    Ref<TAudioCartwallItem> cart = Cart(u"Bits"_s);
    testsupport::TMessageRecorder recorder(fInstance.get(), u"TCartObserver"_s);
    // The observer is registered once the cart is complete, so the recorder's count starts with
    // the first change made below.
    cart->AddObserver(recorder.Handle());
    // iCount is the number of change messages since the start, not since the last check, which is
    // why the calls below count 1, 2, 3, 4. The bits are the first value of the newest message;
    // when the messages don't arrive in time the result is 0.
    auto lastBits = [&recorder](std::size_t iCount) -> std::uint32_t {
        if (!recorder.WaitFor(MSG_CARTWALLITEM_CHANGE, iCount))
            return 0;
        return std::uint32_t(recorder.Of(MSG_CARTWALLITEM_CHANGE).back().Data.value(0).toInt());
    };
    cart->SetLeft(3);
    EXPECT_EQ(lastBits(1), TBaseCartwallItem::ctPosition);
    cart->SetIndex(5);
    EXPECT_EQ(lastBits(2), TBaseCartwallItem::ctIndex);
    cart->SetOptions(TCartwallItemOptions{cioLoop});
    EXPECT_EQ(lastBits(3), TBaseCartwallItem::ctOptions);
    // Checked only indirectly: a message sent here would be the fourth and could be taken for the
    // one the new trigger brings.
    cart->SetOptions(TCartwallItemOptions{cioLoop});  // the same set: no change
    Ref<TCartwallTrigger> trigger = Create<TCartwallTrigger>(fInstance.get());
    cart->GetTriggers()->Add(static_cast<ICartwallTrigger*>(trigger.get()));
    EXPECT_EQ(lastBits(4), TBaseCartwallItem::ctAll) << "a new trigger is a change of the cart";
    // From here on the messages the new trigger's arrival brings may still come in; each of the
    // next changes is looked for by its own bits among those that follow.
    auto arrives = [&recorder](std::size_t iFrom, std::uint32_t iBits) {
        return WaitUntil([&] {
            const std::vector<TMessageRec> messages = recorder.Of(MSG_CARTWALLITEM_CHANGE);
            for (std::size_t i = iFrom; i < messages.size(); ++i)
                if (std::uint32_t(messages[i].Data.value(0).toInt()) == iBits)
                    return true;
            return false;
        });
    };
    // The count is taken before the change. Taken afterwards, it could already include the message
    // being waited for, and the wait would then miss it.
    std::size_t seen = recorder.Count(MSG_CARTWALLITEM_CHANGE);
    cart->GetPlaylistItem()->SetTitle(u"Renamed"_s);
    EXPECT_TRUE(arrives(seen, TBaseCartwallItem::ctPlaylistItem)) << "the item's change, on its own bit";
    seen = recorder.Count(MSG_CARTWALLITEM_CHANGE);
    trigger->SetAction(taStopItem);
    EXPECT_TRUE(arrives(seen, TBaseCartwallItem::ctAll)) << "a trigger's change is a change of the cart";
    EXPECT_EQ(cart->GetCaption(), u"Renamed"_s);
}

TEST_F(CartItemsTest, TheCartListFindsCartsExactly)
{
    Ref<TCartwallItemList> list = Create<TCartwallItemList>(fInstance.get(), false);
    // The IDs of the first two carts differ only in case and the last two share the number 1, so
    // the look-ups below show exact matching of IDs and a fixed choice among equal numbers.
    Ref<TAudioCartwallItem> a = Cart(u"A"_s), b = Cart(u"B"_s), c = Cart(u"C"_s);
    a->SetID(u"{ABC}"_s);
    b->SetID(u"{abc}"_s);
    c->SetID(u"{C}"_s);
    a->SetIndex(3);
    b->SetIndex(1);
    c->SetIndex(1);
    // The loop over a braced list needs one common type, so each pointer is cast to the interface
    // that the list takes.
    for (ICartwallItem* cart : {static_cast<ICartwallItem*>(a.get()), static_cast<ICartwallItem*>(b.get()),
                                static_cast<ICartwallItem*>(c.get())})
        list->Add(cart);

    EXPECT_EQ(list->IndexOfUniqueID(u"{abc}"_s), 1);
    EXPECT_EQ(list->IndexOfUniqueID(u"{Abc}"_s), -1);
    EXPECT_EQ(list->FindByUniqueID(u"{ABC}"_s).get(), static_cast<ICartwallItem*>(a.get()));
    EXPECT_FALSE(list->FindByUniqueID(u""_s));
    EXPECT_EQ(list->FindByIndex(1).get(), static_cast<ICartwallItem*>(b.get())) << "the first with that number";
    EXPECT_FALSE(list->FindByIndex(2));
    // With three carts the valid positions are 0 to 2. The position equal to the count must raise
    // an exception instead of giving an empty reference.
    EXPECT_THROW(list->GetItem(3), EArgumentOutOfRangeException);

    // The result is a list of its own with the remaining carts in their old order: a, then c. The
    // list asked must keep all three.
    Ref<ICartwallItemList> others = list->GetOtherItems(b.get());
    ASSERT_EQ(others->GetCount(), 2);
    EXPECT_EQ(others->GetItem(0).get(), static_cast<ICartwallItem*>(a.get()));
    EXPECT_EQ(others->GetItem(1).get(), static_cast<ICartwallItem*>(c.get()));
    EXPECT_EQ(list->GetCount(), 3);
}

TEST_F(CartItemsTest, ACartOfAnUnknownClassIsSkippedAndTheRestLoads)
{
    Ref<TCartwallItemList> list = Create<TCartwallItemList>(fInstance.get(), true);
    list->LoadFromXML(Parse(u"<CartwallItems><CartwallItem Class=\"Video\" ID=\"{V}\"/>"
                            "<CartwallItem Class=\"Audio\" ID=\"{A}\"/></CartwallItems>"_s)
                          .get());
    // The skipped cart leaves no gap: the audio cart, second in the XML, is at position 0.
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->GetItem(0)->GetID(), u"{A}"_s);
}

// ---------------------------------------------------------------------------------------------
// Page file

TEST_F(CartItemsTest, APageFileRoundTrips)
{
    Ref<TTestPage> page = Create<TTestPage>(fInstance.get());
    page->fCaption = u"Morning"_s;
    Ref<TAudioCartwallItem> a = Cart(u"Intro"_s, u"PLAYLIST 1 NEXT"_s);
    Ref<TAudioCartwallItem> b = Cart(u"Outro"_s);
    // The IDs have to be set before the trigger and the sequence below take them, since both refer
    // to a cart by a copy of its ID string and wouldn't follow a later change.
    a->SetID(NewCartwallItemID());
    b->SetID(NewCartwallItemID());
    b->SetRect(TCartRect{1, 2, 3, 3});
    b->SetOptions(TCartwallItemOptions{cioExitLoop});
    Ref<TCartwallTrigger> trigger = Create<TCartwallTrigger>(fInstance.get());
    trigger->SetCondition(tcOnStartNext);
    trigger->SetOtherItem(b->GetID());
    a->GetTriggers()->Add(static_cast<ICartwallTrigger*>(trigger.get()));
    page->fItems->Add(static_cast<ICartwallItem*>(a.get()));
    page->fItems->Add(static_cast<ICartwallItem*>(b.get()));
    page->fSequence->Add(b->GetID());
    page->fSequence->Add(a->GetID());
    EXPECT_EQ(a->GetID().size(), 38);

    const QString file = fInstance.Root() + u"Morning.qcp"_s;
    SaveCartwallPageFile(page.get(), file);
    {
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray head = in.readLine();
        EXPECT_TRUE(head.contains("version=\"1.0\"") && head.contains("encoding=\"UTF-8\"")) << head.toStdString();
        // The first line has already been read, so this searches the rest of the file. The line
        // break in front of the two spaces is the end of the Caption line, which makes the check
        // depend on Caption coming first.
        EXPECT_TRUE(in.readAll().contains("\n  <CartwallItems>")) << "written with indentation";
    }
    Ref<ISXMLDocument> document = LoadCartwallPageDocument(fInstance.get(), file);
    Ref<ISXMLNode> root = document->GetDocumentElement();
    EXPECT_EQ(root->GetNodeName(), u"CartwallPage"_s);
    EXPECT_TRUE(AttributeNames(root.get()).isEmpty());
    EXPECT_EQ(ChildNames(root.get()), (QStringList{u"Caption"_s, u"CartwallItems"_s, u"Sequence"_s}));
    EXPECT_EQ(root->SelectNodes(u"Sequence/Item"_s)->GetCount(), 2);

    Ref<TTestPage> back = Create<TTestPage>(fInstance.get());
    back->LoadFromXML(root.get());
    EXPECT_TRUE(back->Equals(page.get(), 0)) << back->GetXML(true).toStdString();
    EXPECT_EQ(back->GetHash(0), page->GetHash(0));
    ASSERT_EQ(back->fItems->GetCount(), 2);
    Ref<ICartwallItem> first = back->fItems->GetItem(0);
    ASSERT_EQ(first->GetTriggers()->GetCount(), 1);
    // The reference between carts holds after loading because IDs are stored and read back as they
    // are; fresh IDs for loaded carts would leave the trigger pointing at nothing.
    EXPECT_EQ(first->GetTriggers()->GetItem(0)->GetOtherItem(), b->GetID());
    EXPECT_EQ(first->GetCaption(), u"Intro"_s);
    EXPECT_FALSE(IsLegacyCartSetFile(file));
}

TEST_F(CartItemsTest, APageFileThatIsNoXMLRaisesBeforeAnythingChanges)
{
    const QString file = fInstance.Root() + u"broken.qcp"_s;
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("<CartwallPage><Caption>x</Capt");
    // Closing writes the buffered bytes to disk; before that the loader could find an empty file
    // instead of one that breaks off inside a closing tag.
    out.close();
    // The exception comes while the document is read, so a caller never gets a document from which
    // it could start to change a page.
    EXPECT_THROW(LoadCartwallPageDocument(fInstance.get(), file), Exception);
}

// A legacy cart set as its description gives it: slots under "CartWall", playlists in "Stack" and
// "Content", triggers naming slots by number. A 2 x 2 grid, scanned row by row.
TEST_F(CartItemsTest, ALegacyCartSetFillsTheGridAndMapsSlotNumbersToCarts)
{
    auto item = [](const char* iTitle) {
        return u"<PlaylistItem Class=\"Command\"><Title>%1</Title></PlaylistItem>"_s.arg(QString::fromUtf8(iTitle));
    };
    // A slot's number is its position among the child elements of CartWall, counted from 0 with
    // the Label included. A is number 0, the Label 1, the slot with B and C 2, the empty slot 3, D
    // 4 and E 5. So player 2 means the second CartSlot, and player 1 the Label, which yields no
    // cart.
    const QString xml = u"<CartSet>\n <CartWall>\n"
                        "  <CartSlot><Stack>%1</Stack><Triggers><Trigger type=\"START\" player=\"2\"/>"
                        "<Trigger type=\"STOP\" player=\"x\"/><Trigger type=\"FADE\" player=\"9\"/>"
                        "<Trigger type=\"PAUSE\" player=\"0\"/><Trigger type=\"STOP\" player=\"1\"/></Triggers></CartSlot>\n"
                        "  <Label>not a slot</Label>\n"
                        "  <CartSlot><Stack>%2</Stack><Content>%3</Content><Triggers><Trigger type=\"FADE\" player=\"0\"/>"
                        "</Triggers></CartSlot>\n"
                        "  <CartSlot><Content/></CartSlot>\n"
                        "  <CartSlot><Content>%4</Content></CartSlot>\n"
                        "  <CartSlot><Content>%5</Content></CartSlot>\n"
                        " </CartWall>\n</CartSet>\n"_s.arg(item("A"), item("B"), item("C"), item("D"), item("E"));
    // The name has a space and an extension in capitals: the file must still be recognised as a
    // legacy set, and its caption is the file name without the extension.
    const QString file = fInstance.Root() + u"Old Set.QVC"_s;
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(xml.toUtf8());
    }
    ASSERT_TRUE(IsLegacyCartSetFile(file));
    EXPECT_EQ(LegacyCartSetCaption(file), u"Old Set"_s);

    Ref<TCartwallItemList> carts = Create<TCartwallItemList>(fInstance.get(), true);
    // This cart lies on cell (0, 0). If loading didn't empty the list first, it would block that
    // cell and A would land on (1, 0).
    carts->Add(static_cast<ICartwallItem*>(Cart(u"Before"_s).get()));
    // Gives the first free cell at or after iFrom, row by row, and leaves oCell alone when there
    // is none. It looks at the live list, so each cart already placed counts as taken: once A is
    // on (0, 0), the next search gives (1, 0).
    auto freeSpot = [&carts](const QPoint& iFrom, QPoint& oCell) {
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                // Skips the cells before the starting point in reading order. From (1, 0) only (0,
                // 0) is passed over; (0, 1) stays a candidate although its column is smaller,
                // because its row is later.
                if (y < iFrom.y() || (y == iFrom.y() && x < iFrom.x()))
                    continue;
                bool taken = false;
                for (int i = 0; i < carts->GetCount(); ++i)
                    taken = taken || carts->GetItem(i)->GetRect().Contains(x, y);
                if (!taken) {
                    oCell = QPoint(x, y);
                    return true;
                }
            }
        return false;
    };
    Ref<ISXMLDocument> document = LoadCartwallPageDocument(fInstance.get(), file);
    Ref<ISXMLNode> cartWall = LegacyCartWallNode(document.get());
    ASSERT_TRUE(cartWall);
    LoadLegacyCartSet(fInstance.get(), cartWall.get(), carts.get(), freeSpot);

    ASSERT_EQ(carts->GetCount(), 4) << "the carts before are gone, the fifth finds no cell";
    const char* titles[] = {"A", "B", "C", "D"};
    // Within a slot the items of Stack come before those of Content, so B gets (1, 0) and C (0,
    // 1). The slot with an empty Content uses up no cell, which leaves (1, 1) for D.
    const TCartRect cells[] = {{0, 0, 1, 1}, {1, 0, 2, 1}, {0, 1, 1, 2}, {1, 1, 2, 2}};
    for (int i = 0; i < 4; ++i) {
        Ref<ICartwallItem> cart = carts->GetItem(i);
        EXPECT_EQ(cart->GetCaption(), QString::fromUtf8(titles[i]));
        EXPECT_EQ(cart->GetRect(), cells[i]);
        EXPECT_EQ(cart->GetID().size(), 38);
    }
    Ref<ICartwallTriggerList> triggers = carts->GetItem(0)->GetTriggers();
    ASSERT_EQ(triggers->GetCount(), 4) << "the PAUSE trigger is skipped";
    EXPECT_EQ(triggers->GetItem(0)->GetAction(), taStartItem);
    // The target stands later in the file than the trigger that names it, so the number can be
    // turned into an ID only when the carts of the later slots have theirs.
    EXPECT_EQ(triggers->GetItem(0)->GetOtherItem(), carts->GetItem(2)->GetID()) << "slot 2's last cart";
    // What can't be matched to a slot is kept as it was written: "x" is no number, and for 9 there
    // is no such slot.
    EXPECT_EQ(triggers->GetItem(1)->GetOtherItem(), u"x"_s);
    EXPECT_EQ(triggers->GetItem(2)->GetAction(), taFadeOutItem);
    EXPECT_EQ(triggers->GetItem(2)->GetOtherItem(), u"9"_s);
    EXPECT_EQ(triggers->GetItem(3)->GetOtherItem(), u""_s) << "slot 1 made no cart";
    // The type of a legacy trigger chooses the action alone; each converted trigger fires on the
    // start of its own cart.
    for (int i = 0; i < triggers->GetCount(); ++i)
        EXPECT_EQ(triggers->GetItem(i)->GetCondition(), tcOnStart);
    EXPECT_EQ(carts->GetItem(1)->GetTriggers()->GetCount(), 0);
    Ref<ICartwallTriggerList> second = carts->GetItem(2)->GetTriggers();
    ASSERT_EQ(second->GetCount(), 1) << "a slot's triggers belong to its last cart";
    // Number 0 is a real slot, the first one, and not a sign for "no slot".
    EXPECT_EQ(second->GetItem(0)->GetOtherItem(), carts->GetItem(0)->GetID());
}
