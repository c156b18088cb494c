// Serialisable lists: the XML and JSON forms with items of mixed classes made by class name,
// loads that fail without losing anything, ownership and the shared lock, metadata, item
// hashes, range synchronisation, files and the clipboard.
#include "classes/persist/clipboard.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/lists/serializable_list.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/sxml.h"
#include "classes/texts/value_text.h"

#include "../test_support.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QTemporaryDir>

#include <future>
#include <map>
#include <thread>

#ifndef SENDALON_LISTS_DATA
#error "SENDALON_LISTS_DATA names the folder of the list fixtures"
#endif

namespace {

// The playlist names this identifier as its item interface, and the fixture registers the song and
// jingle classes under it. Both must use the same one, or loading by class name has no classes to
// choose from.
inline constexpr QUuid IID_ITestItem{0x5B0F3C11, 0x2A6E, 0x4C59, 0x9D, 0x51, 0x3E, 0x0C, 0x7A, 0x42, 0x11, 0x90};

// List item with a string, a time and an integer field. It shares the XML node name "Item" with
// TJingle, so the stored class name alone tells the two apart when a list is read.
class TSong : public TSerializableObject {
    SENDALON_CLASS(TSong, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c)
    {
        // The ID is the class name found in stored items, as in Class="Song". The node name is
        // only the tag around them, so changing the ID breaks the stored texts in the tests below,
        // while changing the tag breaks the XML ones.
        c.ID("Song").Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Item")).Add(PersistentFields<TSong>());
    }
    static void DeclareFields(TFieldDecl<TSong>& f)
    {
        // Title is stored as an attribute of the node, as in <Item Class="Song" Title="A"/>.
        // Fields that still hold the default given here are left out of the saved form; the item
        // hash test relies on this, as its song saves nothing but title and class.
        f.String(&TSong::fTitle, "Title", "").XMLAttribute();
        f.String(&TSong::fArtist, "Artist", "");
        f.TimeValue(&TSong::fDuration, "Duration", 0);
        f.Integer(&TSong::fRating, "Rating", 0);
    }
    explicit TSong(IInstanceData* iInstance) : TSerializableObject(iInstance) {}

    QString Title() { return ReadField(fTitle); }
    // Each setter passes a bit of its own, 0x1 to 0x8, so that a change can be traced to one
    // field. A new field needs a bit not yet used in this class.
    void SetTitle(const QString& iValue) { WriteField(fTitle, iValue, 0x1); }
    void SetArtist(const QString& iValue) { WriteField(fArtist, iValue, 0x2); }
    void SetDuration(double iValue) { WriteField(fDuration, iValue, 0x4); }
    void SetRating(std::int32_t iValue) { WriteField(fRating, iValue, 0x8); }
    // Collects the old names reported through HandleTranslatedClassName. It stays empty for a song
    // stored under its current name, which is how a test tells the two cases apart.
    QStringList TranslatedFrom;

    void HandleTranslatedClassName(const QString& iClassName) override { TranslatedFrom.append(iClassName); }

protected:
    // Being protected, the destructor keeps outside code from deleting a song directly or placing
    // one on the stack; the tests hold songs through Ref instead.
    ~TSong() override = default;

private:
    QString fTitle;
    QString fArtist;
    double fDuration = 0;
    std::int32_t fRating = 0;
};

// A second item class with fields other than the song's, so that a load which made the wrong class
// would show. It has no title, and Titles() therefore prints its class ID, "Jingle".
class TJingle : public TSerializableObject {
    SENDALON_CLASS(TJingle, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("Jingle").Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Item")).Add(PersistentFields<TJingle>());
    }
    static void DeclareFields(TFieldDecl<TJingle>& f)
    {
        f.String(&TJingle::fName, "Name", "").XMLAttribute();
        f.OnOff(&TJingle::fLoop, "Loop", false);
    }
    explicit TJingle(IInstanceData* iInstance) : TSerializableObject(iInstance) {}

    void SetName(const QString& iValue) { WriteField(fName, iValue, 0x1); }
    void SetLoop(bool iValue) { WriteField(fLoop, iValue, 0x2); }

protected:
    ~TJingle() override = default;

private:
    QString fName;
    bool fLoop = false;
};

// Data that the list keeps beside an item, not in it. When the list is saved, these fields land in
// the same object as the item's own, so their names must differ from those of the item classes.
class TSlotMetadata : public TSerializableListMetadata {
    SENDALON_CLASS(TSlotMetadata, TSerializableListMetadata)
public:
    static void DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TSlotMetadata>()); }
    static void DeclareFields(TFieldDecl<TSlotMetadata>& f)
    {
        f.Integer(&TSlotMetadata::fSlot, "Slot", 0).XMLAttribute();
        f.String(&TSlotMetadata::fNote, "Note", "");
    }
    using TSerializableListMetadata::TSerializableListMetadata;

    std::int32_t Slot() { return ReadField(fSlot); }
    // The forwarding test expects exactly this 0x1 as the changed details, so the two values have
    // to be changed together.
    void SetSlot(std::int32_t iValue) { WriteField(fSlot, iValue, 0x1); }
    void SetNote(const QString& iValue) { WriteField(fNote, iValue, 0x2); }

private:
    std::int32_t fSlot = 0;
    QString fNote;
};

// Items of the test item interface; "OldSong" is what songs were once stored as, "Comment"
// elements are skipped.
class TTestPlaylist : public TSerializableList {
    SENDALON_CLASS(TTestPlaylist, TSerializableList)
public:
    static void DeclareClass(TClassDecl& c)
    {
        // The ID and the node name differ on purpose: the XML root element is <Playlist>, not
        // <TestPlaylist>.
        c.ID("TestPlaylist")
            .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Playlist"))
            .Add<ItemGUIDAttribute>(IID_ITestItem)
            .Add<ListGUIDAttribute>(IID_ISerializableList)
            .Add(PersistentFields<TTestPlaylist>());
    }
    static void DeclareFields(TFieldDecl<TTestPlaylist>& f) { f.String(&TTestPlaylist::fName, "Name", "").XMLAttribute(); }
    explicit TTestPlaylist(IInstanceData* iInstance, bool iOwnsObjects = true) : TSerializableList(iInstance, iOwnsObjects) {}

    QString Name() { return ReadField(fName); }
    void SetName(const QString& iValue) { WriteField(fName, iValue, 0x100); }
    // Counts the DoItemLoaded calls over the life of the list and is not reset by a new load.
    int Loaded = 0;

protected:
    // Every item gets metadata of this one class, whatever the item is; the Slot() helper of the
    // fixture depends on that for its cast.
    Ref<IInterface> CreateItemMetadata(IInterface*) override { return NewItemMetadata<TSlotMetadata>(); }
    Ref<ISerializable> CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses, const QString& iClassName) override
    {
        // A null result refuses the name, and the load passes over that element. This differs from
        // a name no class answers to, which the base turns into an exception that ends the load.
        if (iClassName == QStringLiteral("Comment"))
            return nullptr;
        return TSerializableList::CreateItemByClassName(iClasses, iClassName);
    }
    void TranslateClassName(QString& ioClassName) override
    {
        // The name is replaced in place before the class is looked up, so "OldSong" yields a
        // TSong, which is then told the old name. Only the XML form goes through this step.
        if (ioClassName == QStringLiteral("OldSong"))
            ioClassName = QStringLiteral("Song");
    }
    void DoItemLoaded(ISerializable*, ISerializableListMetadata*) override { ++Loaded; }
    void DoQueryDelete(IInterface* iItem, IInterface* iMetadata, bool& ioAllow, int iIndex) override
    {
        // The base answers first and the title check follows, so the check can turn a yes into a
        // no but never a no into a yes.
        TSerializableList::DoQueryDelete(iItem, iMetadata, ioAllow, iIndex);
        // A jingle fails the cast, which leaves the base's answer as it is. The title "keep" is
        // what the refused deletion test uses to stop a range halfway.
        if (auto* song = dynamic_cast<TSong*>(iItem); song && song->Title() == QStringLiteral("keep"))
            ioAllow = false;
    }

private:
    QString fName;
};

// The test instance with the factory's classes per interface.
class TFactoryInstance final : public TInterfacedObject, public IInstanceData, public IInstanceFactoryClasses {
public:
    // fInner already exists here, because its member initialiser runs before the constructor body.
    explicit TFactoryInstance(IMessageDispatcher* iDispatcher) { fInner->SetMessageDispatcher(iDispatcher); }

    IMessageDispatcher* GetMessageDispatcher() override { return fInner->GetMessageDispatcher(); }
    ISystemLog* GetSystemLog() override { return fInner->GetSystemLog(); }
    IConfiguration* GetConfig() override { return fInner->GetConfig(); }
    bool HasOption(TGlobalOption iOption) override { return fInner->HasOption(iOption); }
    // For an interface without an entry, value() returns an empty list and adds nothing to the
    // map.
    QList<Ref<IFactoryClass>> GetClasses(const QUuid& iGUID) override { return fClasses.value(iGUID); }

    QMap<QUuid, QList<Ref<IFactoryClass>>> fClasses;

private:
    Ref<TTestInstance> fInner{new TTestInstance()};
};

// A clipboard in memory.
class TMemoryClipboard final : public IClipboardBackend {
public:
    TClipboardFormat RegisterFormat(const QString& iName) override
    {
        // A name keeps the number it got first. Numbers follow the count of names, so the first is
        // 0xC000 and the second 0xC001; as entries are never removed by this class, no number is
        // given out twice.
        if (!fFormats.contains(iName))
            fFormats.insert(iName, TClipboardFormat(0xC000 + fFormats.size()));
        return fFormats.value(iName);
    }
    bool Open() override { return true; }
    // Drops texts and files but keeps the registered formats, so numbers handed out earlier stay
    // valid for the next copy.
    void Empty() override
    {
        fData.clear();
        fFiles.clear();
    }
    void Close() override {}
    void SetText(TClipboardFormat iFormat, const QString& iText) override { fData.insert(iFormat, iText); }
    bool HasFormat(TClipboardFormat iFormat) override { return fData.contains(iFormat); }
    void SetFiles(const QStringList& iFiles) override { fFiles = iFiles; }
    bool HasFiles() override { return !fFiles.isEmpty(); }
    QStringList GetFiles() override { return fFiles; }
    QString GetText(TClipboardFormat iFormat) override
    {
        // Reading a format that holds nothing is an error here, not an empty text, so callers have
        // to ask HasFormat first or handle the exception.
        if (!fData.contains(iFormat))
            throw EClipboardAccessError(QStringLiteral("Cannot read clipboard data: %1").arg(iFormat));
        return fData.value(iFormat);
    }
    QMap<QString, TClipboardFormat> fFormats;
    QMap<TClipboardFormat, QString> fData;
    QStringList fFiles;
};

QString ReadFixture(const char* iName)
{
    QFile file(QStringLiteral(SENDALON_LISTS_DATA "/") + QString::fromUtf8(iName));
    // EXPECT is used because ASSERT needs a function returning void. If the file cannot be opened,
    // the failure is recorded and an empty text is returned, so the comparison in the test fails
    // as well.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << iName;
    // The file is opened without text mode, so line endings are compared as they are stored.
    return QString::fromUtf8(file.readAll());
}

Ref<ISXMLNode> ParseElement(const QString& iXML)
{
    return CreateXMLDocFromXML(iXML)->GetDocumentElement();
}

Ref<IPersistentStorage> ParseJSON(const QString& iText)
{
    return JSONToPersistentStorage(iText);
}

class SerializableListTest : public ::testing::Test {
protected:
    SerializableListTest()
    {
        // Only "Song" and "Jingle" are known by name. "Bogus", and "OldSong" without translation,
        // therefore count as unknown classes in the tests.
        fInstance->fClasses.insert(IID_ITestItem, {CreateAdapter(TSong::ClassInfo()), CreateAdapter(TJingle::ClassInfo())});
    }

    Ref<TTestPlaylist> NewList(bool iOwnsObjects = true)
    {
        return Create<TTestPlaylist>(fInstance.get(), iOwnsObjects);
    }
    Ref<TSong> Song(const char* iTitle)
    {
        // Songs and lists are made on the same instance and so share its message dispatcher.
        Ref<TSong> song = Create<TSong>(fInstance.get());
        song->SetTitle(QString::fromUtf8(iTitle));
        return song;
    }
    // The list of the fixtures, built by hand.
    Ref<TTestPlaylist> Morning()
    {
        // The content has to match playlist.xml and playlist.json exactly: tests compare the saved
        // text with those files, so a change here means a change in both.
        Ref<TTestPlaylist> list = NewList();
        list->SetName(QStringLiteral("Morning"));
        Ref<TSong> intro = Song("Intro");
        intro->SetArtist(QStringLiteral("Band"));
        intro->SetDuration(12.3456);
        intro->SetRating(3);
        list->Add(intro.get());
        Ref<TJingle> jingle = Create<TJingle>(fInstance.get());
        jingle->SetName(QStringLiteral("ID"));
        jingle->SetLoop(true);
        list->Add(jingle.get());
        list->Add(Song("Outro").get());
        // An item has metadata only once it is in the list, which is why these two lines follow
        // the Add calls. The third item keeps its defaults and covers metadata with nothing set.
        Slot(*list, 0).SetSlot(1);
        Slot(*list, 1).SetNote(QStringLiteral("top of hour"));
        return list;
    }
    static TSlotMetadata& Slot(ISerializableList& iList, int iIndex)
    {
        // The Ref taken here ends with the return, so the list alone keeps the metadata alive. A
        // caller that needs it longer than the list must hold a Ref of its own.
        return *dynamic_cast<TSlotMetadata*>(iList.GetSerializableListMetadata(iIndex).get());
    }
    // Gives the order and kind of the items in one string: songs by title, others by class ID. The
    // fixture list gives "Intro,Jingle,Outro".
    static QString Titles(ISerializableList& iList)
    {
        QStringList result;
        for (int i = 0; i < iList.GetCount(); ++i) {
            Ref<ISerializable> item = iList.GetSerializableListItem(i);
            result.append(dynamic_cast<TSong*>(item.get()) ? dynamic_cast<TSong*>(item.get())->Title()
                                                           : item->GetObjectClassID());
        }
        return result.join(QLatin1Char(','));
    }

    // Declared before fInstance, which is handed its address on creation. Members are destroyed in
    // reverse order, so the dispatcher also outlives the fixture's reference to the instance.
    TMessageDispatcher fDispatcher;
    Ref<TFactoryInstance> fInstance{new TFactoryInstance(&fDispatcher)};
};

}  // namespace

TEST_F(SerializableListTest, WritesTheXMLAndJSONFormsOfItemsWithTheirMetadata)
{
    Ref<TTestPlaylist> list = Morning();
    EXPECT_EQ(list->SaveAsXML(CreateXMLDoc().get(), 0)->GetXML(true), ReadFixture("playlist.xml"));
    EXPECT_EQ(list->Save(0)->AsJSon(true, true), ReadFixture("playlist.json"));

    // Without serialised metadata the items' own forms alone.
    Ref<IPersistentObject> item = list->Save(0)->AsObject()->FindArrayOrEmpty(QStringLiteral("Items"))->GetItem(1)->AsObject();
    // Item 1 is the jingle, the only one with a note. Finding "Note" in its object shows that the
    // metadata is merged into the item's form.
    EXPECT_TRUE(item->HasName(QStringLiteral("Note")));
    // With false as the last argument the hash must equal that of the item saved by itself,
    // although the list's form of this item carries a note.
    EXPECT_EQ(list->GetItemHash(1, 0, false), PersistentStorageHash(*list->GetSerializableListItem(1)->Save(0)));
}

TEST_F(SerializableListTest, RecreatesMixedItemClassesByClassNameFromBothForms)
{
    // Both forms go through the same checks, so XML and JSON cannot drift apart in what they
    // restore.
    for (const bool xml : {true, false}) {
        Ref<TTestPlaylist> list = NewList();
        if (xml)
            list->LoadFromXML(ParseElement(ReadFixture("playlist.xml")).get());
        else
            list->Load(ParseJSON(ReadFixture("playlist.json")).get());
        EXPECT_EQ(list->Name(), QStringLiteral("Morning"));
        EXPECT_EQ(Titles(*list), QStringLiteral("Intro,Jingle,Outro"));
        EXPECT_NE(dynamic_cast<TJingle*>(list->GetSerializableListItem(1).get()), nullptr);
        EXPECT_EQ(Slot(*list, 0).Slot(), 1);
        // The hook ran once for each of the three items, the jingle included.
        EXPECT_EQ(list->Loaded, 3);
        // What was read writes back the same, and the content equals the list built by hand.
        EXPECT_EQ(list->SaveAsXML(CreateXMLDoc().get(), 0)->GetXML(true), ReadFixture("playlist.xml"));
        EXPECT_EQ(list->Save(0)->AsJSon(true, true), ReadFixture("playlist.json"));
        EXPECT_EQ(list->GetHash(0), Morning()->GetHash(0));
        EXPECT_TRUE(list->Equals(Morning().get(), 0));
        // Owned by the list, on the list's lock.
        for (int i = 0; i < list->GetCount(); ++i)
            EXPECT_EQ(list->GetSerializableListItem(i)->GetOwner().get(), static_cast<IInterface*>(list.get()));
    }
}

TEST_F(SerializableListTest, AFailedLoadLeavesTheListAsItWas)
{
    // An empty Error means that the exception alone matters and its text is not compared.
    struct TCase {
        const char* Name;
        bool XML;
        QString Text;
        QString Error;
    };
    // Each text carries a new name and a good first item before the bad one, so a load that
    // applied things as it read them would leave a trace. The rating 3000000000 lies above
    // 2147483647, the largest 32-bit signed value.
    const TCase cases[] = {
        {"unknown class, XML", true,
         QStringLiteral(R"(<Playlist Name="New"><Item Class="Song" Title="A"/><Item Class="Bogus"/></Playlist>)"),
         QStringLiteral("Unknown class: Bogus")},
        {"unknown class, JSON", false,
         QStringLiteral(R"({"Name":"New","Items":[{"Title":"A","Class":"Song"},{"Class":"Bogus"}]})"),
         QStringLiteral("Unknown class: Bogus")},
        {"integer out of range", false,
         QStringLiteral(R"({"Name":"New","Items":[{"Title":"A","Class":"Song"},{"Rating":3000000000,"Class":"Song"}]})"),
         QString()},
        {"item that is no object", false, QStringLiteral(R"({"Name":"New","Items":[{"Class":"Song"},7]})"), QString()},
        // The class name of the item before is never taken for an item that names none, or
        // names one by a number.
        {"no class after a known one, JSON", false,
         QStringLiteral(R"({"Name":"New","Items":[{"Title":"A","Class":"Song"},{"Title":"B"}]})"),
         QStringLiteral("Unknown class: ")},
        {"number for a class after a known one, JSON", false,
         QStringLiteral(R"({"Name":"New","Items":[{"Title":"A","Class":"Song"},{"Title":"B","Class":7}]})"),
         QStringLiteral("Unknown class: 7")},
    };
    for (const TCase& c : cases) {
        Ref<TTestPlaylist> list = Morning();
        const QString before = list->Save(0)->AsJSon(false, true);
        // Holding the object itself lets the check after the load tell the old item from a new one
        // with equal content.
        const Ref<IInterface> firstItem = list->GetListItem(0);
        // Changes made by this thread; the list's queue may still report earlier item changes.
        int changes = 0;
        const std::thread::id self = std::this_thread::get_id();
        // Set after Morning() has filled the list, so that building it is not counted as a change.
        list->SetOnSyncChange([&, self](TUpdateObject*, TObjectID, TMessageType, std::uint32_t) {
            if (std::this_thread::get_id() == self)
                ++changes;
        });
        try {
            if (c.XML)
                list->LoadFromXML(ParseElement(c.Text).get());
            else
                list->Load(ParseJSON(c.Text).get());
            // Reached only when nothing was thrown. It records a failure without leaving the loop,
            // so the remaining cases still run.
            ADD_FAILURE() << c.Name << ": the load succeeded";
        } catch (const Exception& e) {
            if (!c.Error.isEmpty()) {
                EXPECT_EQ(e.Message(), c.Error) << c.Name;
            }
        }
        EXPECT_EQ(list->Save(0)->AsJSon(false, true), before) << c.Name;
        // Equal text is not enough: the first item must be the same object as before, not one
        // restored from a copy.
        EXPECT_EQ(list->GetListItem(0), firstItem) << c.Name;
        EXPECT_EQ(changes, 0) << c.Name;
    }
}

TEST_F(SerializableListTest, SkipsRefusedClassNamesAndTranslatesOldOnes)
{
    Ref<TTestPlaylist> fromXML = NewList();
    // Four child nodes give two items: the refused name and the XML comment are passed over, and
    // the old name becomes a song.
    fromXML->LoadFromXML(ParseElement(QStringLiteral(
        R"(<Playlist><Item Class="Comment"/><Item Class="OldSong" Title="A"/><!-- note --><Item Class="Song" Title="B"/></Playlist>)")).get());
    EXPECT_EQ(Titles(*fromXML), QStringLiteral("A,B"));
    // The song made from the old name has been told about it, while the one stored as "Song" has
    // not.
    auto* translated = dynamic_cast<TSong*>(fromXML->GetSerializableListItem(0).get());
    EXPECT_EQ(translated->TranslatedFrom, QStringList{QStringLiteral("OldSong")});
    EXPECT_TRUE(dynamic_cast<TSong*>(fromXML->GetSerializableListItem(1).get())->TranslatedFrom.isEmpty());

    // JSON applies no translation: the refused name is skipped, the old one is unknown.
    Ref<TTestPlaylist> fromJSON = NewList();
    fromJSON->Load(ParseJSON(QStringLiteral(R"({"Items":[{"Class":"Comment"},{"Title":"B","Class":"Song"}]})")).get());
    EXPECT_EQ(Titles(*fromJSON), QStringLiteral("B"));
    EXPECT_THROW(fromJSON->Load(ParseJSON(QStringLiteral(R"({"Items":[{"Class":"OldSong"}]})")).get()), Exception);

    // Without "Items" the list is empty, and its own fields are still read.
    Ref<TTestPlaylist> bare = Morning();
    // Starts from a filled list, so the zero count shows that the load removed the three items and
    // did not merely add none.
    bare->Load(ParseJSON(QStringLiteral(R"({"Name":"Empty"})")).get());
    EXPECT_EQ(bare->GetCount(), 0);
    EXPECT_EQ(bare->Name(), QStringLiteral("Empty"));
}

TEST_F(SerializableListTest, CopiesAndClonesHoldClonesOfTheItems)
{
    Ref<TTestPlaylist> source = Morning();
    Ref<TTestPlaylist> copy = NewList();
    // An item already in the target shows that Copy replaces the content: with "old" still there
    // the Equals check would fail.
    copy->Add(Song("old").get());
    copy->Copy(source.get());
    EXPECT_EQ(copy->Name(), QStringLiteral("Morning"));
    EXPECT_TRUE(copy->Equals(source.get(), 0));
    EXPECT_NE(copy->GetListItem(0), source->GetListItem(0));
    // Changing the copied song must not reach the source, which shows that the items are separate
    // objects and not shared ones.
    dynamic_cast<TSong*>(copy->GetListItem(0).get())->SetTitle(QStringLiteral("Changed"));
    EXPECT_EQ(dynamic_cast<TSong*>(source->GetListItem(0).get())->Title(), QStringLiteral("Intro"));
    EXPECT_EQ(Slot(*copy, 0).Slot(), 1);
    // The metadata carries the same slot value but is a separate object too, so editing one list's
    // slots leaves the other's alone.
    EXPECT_NE(&Slot(*copy, 0), &Slot(*source, 0));

    // Clone and CloneList have to give the same result: an object of the list's own class, with
    // equal content, new items and the owning flag.
    for (Ref<ISerializable> clone : {Ref<ISerializable>(source->Clone()), Ref<ISerializable>(source->CloneList().get())}) {
        auto* list = dynamic_cast<TTestPlaylist*>(clone.get());
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->Equals(source.get(), 0));
        EXPECT_NE(list->GetListItem(2), source->GetListItem(2));
        EXPECT_TRUE(list->OwnsObjects());
    }
    Ref<TTestPlaylist> notOwning = NewList(false);
    EXPECT_FALSE(dynamic_cast<TTestPlaylist*>(notOwning->CloneList().get())->OwnsObjects());
}

TEST_F(SerializableListTest, OwnedItemsShareTheListsLockAndLoseTheirOwnerWhenTheyLeave)
{
    Ref<TTestPlaylist> list = NewList();
    Ref<TSong> song = Song("A");
    list->Add(song.get());
    EXPECT_EQ(song->GetOwner().get(), static_cast<IInterface*>(list.get()));
    // Locking the list locks the item: another thread cannot get at it meanwhile.
    list->BeginUpdate();
    // The try has to run on another thread, as this one holds the lock. The 20 passed as timeout
    // turns endless waiting into false, and get() waits for the answer before EndUpdate lets the
    // lock go.
    EXPECT_FALSE(std::async(std::launch::async, [&] {
                     if (!song->BeginUpdateWithTimeout(20))
                         return false;
                     // Each successful BeginUpdateWithTimeout needs its EndUpdate, or the item
                     // would stay locked after a failed check.
                     song->EndUpdate();
                     return true;
                 }).get());
    list->EndUpdate();

    list->Delete(0);
    EXPECT_EQ(song->GetOwner(), nullptr);

    // A list that does not own its items leaves their owner alone.
    Ref<TTestPlaylist> owner = NewList();
    Ref<TTestPlaylist> view = NewList(false);
    owner->Add(song.get());
    view->Add(song.get());
    // The song is in both lists, but only the owning list may clear its owner link.
    view->Delete(0);
    EXPECT_EQ(song->GetOwner().get(), static_cast<IInterface*>(owner.get()));

    // An item that outlives its owning list holds no link to it.
    Ref<TSlotMetadata> metadata(&Slot(*owner, 0));
    owner.reset();
    EXPECT_EQ(song->GetOwner(), nullptr);
    metadata->SetNote(QStringLiteral("after the list"));  // reaches no list
    song->SetTitle(QStringLiteral("still usable"));
    EXPECT_EQ(song->Title(), QStringLiteral("still usable"));
}

TEST_F(SerializableListTest, AnItemHeldUnderAnotherListsLockByThisThreadIsRefusedCleanly)
{
    Ref<TTestPlaylist> first = NewList();
    Ref<TSong> song = Song("A");
    first->Add(song.get());
    Ref<TTestPlaylist> second = NewList();
    first->BeginUpdate();
    // To take the song over, the second list would have to move it off a lock this thread still
    // holds, so Add throws.
    EXPECT_THROW(second->Add(song.get()), Exception);
    first->EndUpdate();
    // The refusal happens before anything is kept: the second list is still empty and the song
    // still belongs to the first.
    EXPECT_EQ(second->GetCount(), 0);
    EXPECT_EQ(song->GetOwner().get(), static_cast<IInterface*>(first.get()));
    // Once that lock is let go the item may move.
    second->Add(song.get());
    EXPECT_EQ(song->GetOwner().get(), static_cast<IInterface*>(second.get()));
}

TEST_F(SerializableListTest, AListGivenAnotherLockTakesItsItemsAlong)
{
    Ref<TTestPlaylist> list = Morning();
    Ref<TSong> outer = Song("parent");  // stands for an owner that hands its lock down
    // A first lock is given and then replaced. Only the second one is taken below, so an item or
    // metadata object left on the first would not be blocked and the test would fail.
    list->SetSharedLock(Ref<IMutex>(NewMutex()));
    Ref<IMutex> mutex = NewMutex();
    list->SetSharedLock(mutex);
    mutex->Lock();
    // True when another thread cannot get the object within the timeout. A thread that does get it
    // releases it again, so one check does not disturb the next.
    const auto blocked = [](IUpdateObject* iObject) {
        return !std::async(std::launch::async, [&] {
                    if (!iObject->BeginUpdateWithTimeout(20))
                        return false;
                    iObject->EndUpdate();
                    return true;
                }).get();
    };
    EXPECT_TRUE(blocked(list->GetSerializableListItem(2).get()));
    EXPECT_TRUE(blocked(list->GetSerializableListMetadata(1).get()));
    // A song outside the list stays reachable, which shows that blocked() does not simply answer
    // true for everything.
    EXPECT_FALSE(blocked(outer.get()));
    mutex->Unlock();
}

TEST_F(SerializableListTest, MetadataChangesAreForwardedToTheListsObservers)
{
    Ref<TTestPlaylist> list = Morning();
    // Both the vector and the mutex are declared before the observer, so they outlive it: its
    // callback writes to them from the queue's thread.
    std::vector<TMessageRec> received;
    std::mutex mutex;
    TThreadMessageQueue observer(fInstance.get(), QStringLiteral("TObserver"), false, tpNormal);
    observer.SetOnMessage([&](const TMessageRec& iMessage) {
        std::lock_guard lock(mutex);
        received.push_back(iMessage);
    });
    list->AddObserver(observer.Handle());
    Slot(*list, 2).SetSlot(9);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return std::any_of(received.begin(), received.end(),
                           [](const TMessageRec& m) { return m.MessageType == MSG_LIST_METADATACHANGE; });
    }));
    std::lock_guard lock(mutex);
    for (const TMessageRec& message : received) {
        // Other kinds of message may arrive as well and are not part of this check.
        if (message.MessageType != MSG_LIST_METADATACHANGE)
            continue;
        auto* payload = dynamic_cast<IObjectsChangeMessagePayload*>(message.ExtData.get());
        ASSERT_NE(payload, nullptr);
        ASSERT_EQ(payload->GetChanges().size(), 1u);
        // The change is reported under the ID of the item, not of the metadata object, so an
        // observer can tell which entry of the list it concerns.
        EXPECT_EQ(payload->GetChanges()[0].ObjectID, list->GetSerializableListItem(2)->GetObjectID());
        EXPECT_EQ(payload->GetChanges()[0].ChangedDetails, 0x1u);
    }
}

// A load is one change of the list: its observers get one change message, whatever the number
// of items that came in or went out, and no item or metadata change for taking them over.
TEST_F(SerializableListTest, ALoadSendsTheObserversOneChangeMessage)
{
    // Large enough that one message per item could not be mistaken for the three messages expected
    // at the end.
    constexpr int ITEMS = 200;
    Ref<TTestPlaylist> source = NewList();
    for (int i = 0; i < ITEMS; ++i) {
        // Title and slot both follow the index, so the last item can be checked by its number,
        // 199.
        source->Add(Song(QByteArray::number(i).constData()).get());
        Slot(*source, i).SetSlot(i);
    }
    const QString json = source->Save(0)->AsJSon(false, true);
    const QString xml = source->GetXML(false);
    const auto loaders = std::vector<std::pair<const char*, std::function<void(TTestPlaylist&)>>>{
        {"JSON", [&](TTestPlaylist& iList) { iList.Load(ParseJSON(json).get()); }},
        {"XML", [&](TTestPlaylist& iList) { iList.LoadFromXML(ParseElement(xml).get()); }},
    };
    // Sent as the ID of the changed object, so that the forwarded marker can be told from changes
    // of real items.
    constexpr TObjectID MARKER = -1;
    for (const auto& [form, load] : loaders) {
        SCOPED_TRACE(form);
        Ref<TTestPlaylist> list = Morning();  // items of its own, which the load replaces
        // Keeps the old first item alive through the load, so that its cleared owner can be
        // checked afterwards.
        Ref<ISerializable> replaced = list->GetSerializableListItem(0);
        std::vector<TMessageRec> received;
        std::mutex mutex;
        TThreadMessageQueue observer(fInstance.get(), QStringLiteral("TObserver"), false, tpNormal);
        observer.SetOnMessage([&](const TMessageRec& iMessage) {
            std::lock_guard lock(mutex);
            received.push_back(iMessage);
        });
        list->AddObserver(observer.Handle());
        load(*list);
        ASSERT_EQ(list->GetCount(), ITEMS);

        // An item change from a marker, behind whatever the load left in the list's queue: once
        // it is forwarded, the list has handled all of that and passed on what it makes of it.
        ASSERT_TRUE(fDispatcher.PostMessage(list->GetMessageHandle(), MARKER, MSG_CHANGE, TVariantArray{QVariant(0x40)},
                                            nullptr));
        // The batch must hold the marker and nothing else. If the load had left item changes in
        // the queue, they could share its batch and this would not match.
        const auto carriesMarker = [](const TMessageRec& iMessage) {
            auto* payload = dynamic_cast<IObjectsChangeMessagePayload*>(iMessage.ExtData.get());
            return payload && payload->GetChanges().size() == 1 && payload->GetChanges()[0].ObjectID == MARKER;
        };
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard lock(mutex);
            return std::any_of(received.begin(), received.end(), [&](const TMessageRec& m) {
                return m.MessageType == MSG_LIST_ITEMCHANGE && carriesMarker(m);
            });
        }));

        // The load's change, then the marker's batch: the list's change and the forwarded marker.
        std::lock_guard lock(mutex);
        // The exact count is the point: 200 items came in and three went out, yet nothing beyond
        // the load's single change and the marker's two messages may arrive.
        ASSERT_EQ(received.size(), 3u);
        EXPECT_EQ(received[0].MessageType, MSG_LIST_CHANGE);
        // The first data value holds the change bits. It is tested with a mask because other bits
        // may be set beside the one for contents.
        EXPECT_TRUE(received[0].Data.value(0).toUInt() & TBaseList::ctContents);
        EXPECT_EQ(received[1].MessageType, MSG_LIST_CHANGE);
        EXPECT_EQ(received[2].MessageType, MSG_LIST_ITEMCHANGE);
        EXPECT_EQ(list->GetSerializableListItem(ITEMS - 1)->GetOwner().get(), static_cast<IInterface*>(list.get()));
        EXPECT_EQ(replaced->GetOwner(), nullptr);
        EXPECT_EQ(Slot(*list, ITEMS - 1).Slot(), ITEMS - 1);
    }
}

TEST_F(SerializableListTest, ItemHashesAreMD5OfTheCompactJSONAndFollowContentNotIdentity)
{
    Ref<TTestPlaylist> list = NewList();
    list->Add(Song("Same").get());
    list->Add(Song("Same").get());
    // The exact compact text, in the order written: title, then class. Slot, note and the other
    // song fields are at their defaults and do not appear, even though the hash below includes the
    // metadata.
    const QByteArray text = R"({"Title":"Same","Class":"Song"})";
    EXPECT_EQ(list->GetItemHash(0, 0, true),
              QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex()));
    // Two separate song objects with equal content give the same hash.
    EXPECT_EQ(list->GetItemHash(0, 0, true), list->GetItemHash(1, 0, true));
    // Slot 4 becomes part of the second item's form with metadata, so those hashes now differ,
    // while the hashes without metadata stay equal.
    Slot(*list, 1).SetSlot(4);
    EXPECT_NE(list->GetItemHash(0, 0, true), list->GetItemHash(1, 0, true));
    EXPECT_EQ(list->GetItemHash(0, 0, false), list->GetItemHash(1, 0, false));
    // Index 2 is the first one past the end of a list of two.
    EXPECT_THROW(list->GetItemHash(2, 0, true), EArgumentOutOfRangeException);
}

TEST_F(SerializableListTest, SyncPartKeepsTheItemsWhoseContentIsUnchanged)
{
    struct TCase {
        const char* Name;
        std::vector<const char*> Own;  // the range is everything after the first item
        std::vector<const char*> Other;
        const char* Result;
        std::vector<bool> KeptObjects;  // per position of the range afterwards
    };
    // For "reordered", x and y keep their order relative to each other and so keep their objects,
    // while z moves in front of them and is taken from the other list. "emptied" syncs with an
    // empty list, which removes the whole range.
    const TCase cases[] = {
        {"one changed", {"head", "x", "y", "z"}, {"x", "y2", "z"}, "head,x,y2,z", {true, false, true}},
        {"identical", {"head", "x", "y"}, {"x", "y"}, "head,x,y", {true, true}},
        {"reordered", {"head", "x", "y", "z"}, {"z", "x", "y"}, "head,z,x,y", {false, true, true}},
        {"grown", {"head", "x"}, {"w", "x", "v"}, "head,w,x,v", {false, true, false}},
        {"emptied", {"head", "x", "y"}, {}, "head", {}},
    };
    for (const TCase& c : cases) {
        Ref<TTestPlaylist> list = NewList();
        for (const char* title : c.Own)
            list->Add(Song(title).get());
        Ref<TTestPlaylist> other = NewList();
        for (const char* title : c.Other)
            other->Add(Song(title).get());
        // Holding the old items also keeps removed ones alive, so a new object cannot turn up at
        // an old address and pass for a kept one.
        const QList<Ref<IInterface>> before = list->ToArray();
        int changes = 0;
        const std::thread::id self = std::this_thread::get_id();
        list->SetOnSyncChange([&, self](TUpdateObject*, TObjectID, TMessageType, std::uint32_t) {
            if (std::this_thread::get_id() == self)
                ++changes;
        });

        // Both bounds are indices and the last is included: with head, x, y, z the range is 1 to
        // 3. For "grown" it is the single item x, which becomes w, x, v.
        EXPECT_TRUE(list->SyncPart(1, list->GetCount() - 1, other.get()));
        EXPECT_EQ(Titles(*list), QString::fromUtf8(c.Result)) << c.Name;
        for (std::size_t k = 0; k < c.KeptObjects.size(); ++k) {
            const Ref<IInterface> item = list->GetListItem(1 + int(k));
            EXPECT_EQ(before.contains(item), c.KeptObjects[k]) << c.Name << " position " << k;
            if (!c.KeptObjects[k]) {
                // Items that were not kept are taken over from the other list as they are, not
                // cloned.
                EXPECT_EQ(item, other->GetListItem(int(k))) << "the other list's object itself";
            }
        }
        EXPECT_EQ(list->GetListItem(0), before[0]) << "outside the range nothing moves";
        // A sync reports one change however many items it moved, and none when the contents
        // already agree.
        EXPECT_EQ(changes, QString::fromUtf8(c.Name) == QStringLiteral("identical") ? 0 : 1) << c.Name;
    }
}

TEST_F(SerializableListTest, SyncPartStopsAtARefusedDeletionAndLeavesAConsistentList)
{
    Ref<TTestPlaylist> list = NewList();
    for (const char* title : {"head", "x", "keep", "y"})
        list->Add(Song(title).get());
    Ref<TTestPlaylist> other = NewList();
    other->Add(Song("new").get());
    // The range covers x, keep and y. x is deleted, DoQueryDelete refuses keep, and the sync stops
    // there with false, so y stays and "new" is not inserted.
    EXPECT_FALSE(list->SyncPart(1, 3, other.get()));
    EXPECT_EQ(Titles(*list), QStringLiteral("head,keep,y"));
    // Items and metadata must stay paired after the early stop, so each remaining index still has
    // its metadata.
    for (int i = 0; i < list->GetCount(); ++i)
        EXPECT_NE(list->GetSerializableListMetadata(i), nullptr);
    EXPECT_EQ(other->GetSerializableListItem(0)->GetOwner().get(), static_cast<IInterface*>(other.get())) << "nothing was taken over";
}

TEST_F(SerializableListTest, SyncPartRefusesARangeOutsideTheList)
{
    Ref<TTestPlaylist> list = NewList();
    list->Add(Song("a").get());
    list->Add(Song("b").get());
    Ref<TTestPlaylist> other = NewList();
    // For a list of two the pairs stand for a start below zero, an end past the last index 1, and
    // an end before the start.
    for (const auto& [from, to] : std::vector<std::pair<int, int>>{{-1, 0}, {0, 2}, {1, 0}})
        EXPECT_THROW(list->SyncPart(from, to, other.get()), EListError) << from << ".." << to;
    Ref<TTestPlaylist> empty = NewList();
    // Index 0 does not exist in an empty list, so even the smallest range is refused.
    EXPECT_THROW(empty->SyncPart(0, 0, other.get()), EListError);
    EXPECT_EQ(Titles(*list), QStringLiteral("a,b"));
}

TEST_F(SerializableListTest, FilesAreWrittenWholeAndReadBack)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("morning.xml"));
    Morning()->SaveToFile(path);
    // The folder was empty before the save, so the listing must show the target file and nothing
    // else.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("morning.xml")})
        << "no temporary file is left behind";

    Ref<TTestPlaylist> list = NewList();
    list->LoadFromFile(path);
    EXPECT_TRUE(list->Equals(Morning().get(), 0));

    // A file that is missing or no XML changes nothing.
    const QString before = list->GetXML(false);
    EXPECT_THROW(list->LoadFromFile(folder.filePath(QStringLiteral("missing.xml"))), Exception);
    QFile broken(folder.filePath(QStringLiteral("broken.xml")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Breaks off inside a start tag, so the file exists and can be read but cannot be parsed.
    broken.write("<Playlist><Item Class=\"Song\"");
    // Closing flushes the written bytes, so that the load sees them.
    broken.close();
    EXPECT_THROW(list->LoadFromFile(broken.fileName()), Exception);
    EXPECT_EQ(list->GetXML(false), before);
}

TEST_F(SerializableListTest, TheClipboardCarriesTheWholeList)
{
    TMemoryClipboard clipboard;
    // The backend is passed as a plain pointer to a local object, so it has to be unset before
    // this test returns.
    SetClipboardBackend(&clipboard);
    Ref<TTestPlaylist> source = Morning();
    source->CopyToClipboard();
    Ref<TTestPlaylist> target = NewList();
    EXPECT_TRUE(target->CanPasteFromClipboard());
    EXPECT_TRUE(target->PasteFromClipboard(nullptr));
    EXPECT_TRUE(target->Equals(source.get(), 0));
    EXPECT_EQ(Titles(*target), QStringLiteral("Intro,Jingle,Outro"));

    // Only the JSON form on the clipboard: read as well.
    clipboard.fData.remove(clipboard.fFormats.value(target->GetClipboardFormatName()));
    Ref<TTestPlaylist> fromJSON = NewList();
    EXPECT_TRUE(fromJSON->PasteFromClipboard(nullptr));
    EXPECT_TRUE(fromJSON->Equals(source.get(), 0));
    // Nothing above leaves the test on a failed check, because only EXPECT is used, so a failed
    // comparison still gets to this reset.
    SetClipboardBackend(nullptr);
}
