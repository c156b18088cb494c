// The factory meets the playlist classes: playlists and ticket lists from the factory, items
// re-created from their stored forms by class ID (legacy names included), the dummy item, and
// the track marker's item type from the instance's factory.
#include "app/factory/factory.h"
#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/threads/message_bus.h"
#include "classes/xml/sxml.h"
#include "playlist/cue/cue_data.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/item/item_class_names.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/playlist.h"

#include "../classes/test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Stands for the file item: records the name it was stored under when that was a former one.
class TStoredFileItem : public TPlaylistItem {
    SENDALON_CLASS(TStoredFileItem, TPlaylistItem)
public:
    // The ID has to be "File": the former file class names are translated to exactly this one, so
    // the lookup after a translation ends at this class.
    static void DeclareClass(TClassDecl& c) { c.ID("File").Description("File"); }
    using TPlaylistItem::TPlaylistItem;
    // Called with the name found in the stored form, such as "MP3File". Without a translation
    // StoredAs keeps its initial empty text, which is how the tests tell the two ways apart.
    void HandleTranslatedClassName(const QString& iClassName) override { StoredAs = iClassName; }
    QString StoredAs;

protected:
    // Protected, so nobody can delete an item directly or put one on the stack. Items live through
    // their references.
    ~TStoredFileItem() override = default;
};

// An instance that offers its factory the way the program's instance does.
class TFactoryInstance final : public TInterfacedObject, public IInstanceData, public IInstanceFactory {
public:
    // The body needs fInner, which its member initializer has already made by the time the body
    // runs.
    explicit TFactoryInstance(IMessageDispatcher* iDispatcher)
    {
        fInner->SetMessageDispatcher(iDispatcher);
        // The factory is given this object as its instance. It is owned here, so it goes when the
        // instance goes.
        fFactory = std::make_unique<TFactory>(this);
    }

    // This and the next three calls pass on to the inner test instance. The factory is what this
    // class adds to it.
    IMessageDispatcher* GetMessageDispatcher() override { return fInner->GetMessageDispatcher(); }
    ISystemLog* GetSystemLog() override { return fInner->GetSystemLog(); }
    IConfiguration* GetConfig() override { return fInner->GetConfig(); }
    bool HasOption(TGlobalOption iOption) override { return fInner->HasOption(iOption); }
    // A borrowed pointer: the instance keeps ownership, so callers must not hold it longer than
    // the instance.
    IFactory* GetFactory() override { return fFactory.get(); }

private:
    Ref<TTestInstance> fInner{new TTestInstance()};
    // Declared after fInner and therefore destroyed before it.
    std::unique_ptr<TFactory> fFactory;
};

// Keeps the order GetClasses gives. The tests compare whole lists, so a class registered earlier
// or later than before shows up as a failure too.
QStringList IDs(const QList<Ref<IFactoryClass>>& iClasses)
{
    QStringList result;
    for (const Ref<IFactoryClass>& c : iClasses)
        result << c->GetClassID();
    return result;
}

// Each test builds its own instance and factory, so a class that one test registers or a default
// it sets does not reach the next test.
class PlaylistFactoryTest : public ::testing::Test {
protected:
    PlaylistFactoryTest()
    {
        // The playlist classes go in first and the file class after them, which is why "File"
        // stands last in the expected list of item classes.
        RegisterPlaylistClasses(Factory());
        // Registered as a playlist item and under no other interface, so the two "addable" lists
        // do not show it. The adapter reference made here ends with the statement.
        Factory()->RegisterClass(IID_IPlaylistItem, CreateAdapter(TStoredFileItem::ClassInfo()).get(), 0);
    }
    // Lets go of the instance while the dispatcher it points to still exists.
    ~PlaylistFactoryTest() override { fInstance.reset(); }

    // Reads through fInstance, so it must not be called once the destructor has reset it.
    IFactory* Factory() { return fInstance->GetFactory(); }

    // Must stay above fInstance: the initializer below takes its address, and members are
    // destroyed in reverse order, so the dispatcher outlasts the instance.
    TMessageDispatcher fDispatcher;
    Ref<TFactoryInstance> fInstance{new TFactoryInstance(&fDispatcher)};
};

}  // namespace

TEST_F(PlaylistFactoryTest, RegistersTheItemAndMarkerClassesByClassID)
{
    // Compares the full list in registration order. A class added to the provider has to be added
    // here at the same place.
    EXPECT_EQ(IDs(Factory()->GetClasses(IID_IPlaylistItem)),
              (QStringList{u"Dummy"_s, u"Error"_s, u"Break"_s, u"Command"_s, u"EmbeddedPlaylist"_s, u"File"_s}));
    // The error item stands for a failed entry: nobody adds one by hand.
    const QStringList addable{u"Dummy"_s, u"Break"_s, u"Command"_s, u"EmbeddedPlaylist"_s};
    // Two classes fall out against the list above: "Error", and "File", which the fixture
    // registers as an item alone.
    EXPECT_EQ(IDs(Factory()->GetClasses(IID_IAddablePlaylistItem)), addable);
    EXPECT_EQ(IDs(Factory()->GetClasses(IID_IDBAddablePlaylistItem)), addable);
    // The track marker is found both as a marker and as one a user can add.
    EXPECT_EQ(IDs(Factory()->GetClasses(IID_ICueDataItem)), QStringList{u"Track"_s});
    EXPECT_EQ(IDs(Factory()->GetClasses(IID_IAddableCueDataItem)), QStringList{u"Track"_s});
    // Made by class ID, as a module or a script asks for it.
    EXPECT_TRUE(QueryRef<IDummyPlaylistItem>(Factory()->CreateObjectByClassID(IID_IPlaylistItem, u"Dummy"_s)));
}

TEST_F(PlaylistFactoryTest, PlaylistsAndTicketListsAreNewAndEmpty)
{
    Ref<IPlaylist> playlist = Factory()->CreatePlaylist();
    Ref<IPlaylist> temporary = Factory()->CreateTemporaryPlaylist();
    // Stops the test on a null list, since the lines below call into both.
    ASSERT_TRUE(playlist && temporary);
    // The first list is still held here, so a second one cannot be given its address by chance.
    // Different pointers mean a new object per call.
    EXPECT_NE(playlist.get(), Factory()->CreatePlaylist().get());
    // The two kinds differ in class ID: a temporary list reports its own, not that of a plain
    // list.
    EXPECT_EQ(playlist->GetObjectClassID(), u"Playlist"_s);
    EXPECT_EQ(temporary->GetObjectClassID(), u"TemporaryPlaylist"_s);
    EXPECT_EQ(playlist->GetCount(), 0);
    // A plain playlist from the factory does not own its items: an item keeps no owner.
    Ref<IPlaylistItem> item = Factory()->CreatePlaylistItemFromXMLString(u"<PlaylistItem Class=\"Dummy\"/>"_s);
    // The local reference keeps the item alive next to the list, so its owner can be asked for
    // afterwards whatever the list does with it.
    playlist->Add(item.get());
    EXPECT_EQ(playlist->GetCount(), 1);
    EXPECT_FALSE(item->GetOwner());

    Ref<ILoggingTicketList> tickets = Factory()->CreateLoggingTicketList();
    ASSERT_TRUE(tickets);
    EXPECT_EQ(tickets->GetCount(), 0);
}

TEST_F(PlaylistFactoryTest, ItemsFromStoredFormsComeBackByTheirClass)
{
    // One stored form and what must come out of it. The same loop checks all rows, so a new form
    // needs just another line in the table.
    struct TCase {
        const char* Name;
        QString XML;
        QString Class;      // the class ID of the item made
        QString StoredAs;   // what a translated item was told; empty when not translated
        // An empty text stands for an element without a title; Qt compares null and empty strings
        // as equal.
        QString Title;
    };
    // Follow the third row: "MP3File" is translated to "File", the factory makes a
    // TStoredFileItem, the item is told "MP3File", and the title is read from the same element. In
    // the last row the name comes from the element itself, as there is no Class attribute to read.
    const TCase cases[] = {
        {"an item element names its class", u"<PlaylistItem Class=\"Dummy\"><Title>Jingle</Title></PlaylistItem>"_s,
         u"Dummy"_s, {}, u"Jingle"_s},
        {"an element of another name is its class", u"<Dummy><Title>Bed</Title></Dummy>"_s, u"Dummy"_s, {}, u"Bed"_s},
        {"a former file class becomes a file", u"<PlaylistItem Class=\"MP3File\"><Title>Song</Title></PlaylistItem>"_s,
         u"File"_s, u"MP3File"_s, u"Song"_s},
        // A loaded item without a title has the declared default, not the class description.
        {"a former class element name is translated too", u"<NetworkFile/>"_s, u"File"_s, u"NetworkFile"_s, QString()},
    };
    for (const TCase& c : cases) {
        // Puts the row's name into any failure below, which would otherwise show the line alone.
        SCOPED_TRACE(c.Name);
        Ref<IPlaylistItem> item = Factory()->CreatePlaylistItemFromXMLString(c.XML);
        // Leaves the test on a null item, because the checks that follow dereference it.
        ASSERT_TRUE(item);
        EXPECT_EQ(item->GetObjectClassID(), c.Class);
        EXPECT_EQ(item->GetTitle(), c.Title);
        // A file item must have noted the name the row gives. Other items have no place to note
        // one, so for them the row itself must not expect a translation.
        if (auto* file = dynamic_cast<TStoredFileItem*>(item.get()))
            EXPECT_EQ(file->StoredAs, c.StoredAs);
        else
            EXPECT_TRUE(c.StoredAs.isEmpty());
    }

    // The JSON form: what an item saves comes back equal, and former names are translated.
    Ref<IPlaylistItem> dummy = Create<TDummyPlaylistItem>(fInstance.get());
    // Title and duration are moved away from what a new dummy has. If saving or loading dropped
    // them, the comparison at the end would fail.
    dummy->SetTitle(u"Placeholder"_s);
    dummy->SetDuration(12.5);
    // The saved form is asked for as an object, which is what the factory call below takes. Its
    // class entry decides what is made.
    Ref<IPersistentObject> stored = dummy->Save(0)->AsObject();
    ASSERT_TRUE(stored);
    // The receiving side knows nothing of the dummy: the class comes from the stored object alone.
    Ref<IPlaylistItem> loaded = Factory()->CreatePlaylistItemFromPersistentObject(stored.get());
    ASSERT_TRUE(QueryRef<IDummyPlaylistItem>(loaded));
    // Compares contents, as these are two separate objects.
    EXPECT_TRUE(loaded->Equals(dummy.get(), 0));

    // Nothing but the class name is stored, which is enough to make an item.
    Ref<IPersistentObject> former = CreatePersistentObject();
    former->SetString(u"Class"_s, u"FLACFile"_s);
    Ref<IPlaylistItem> file = Factory()->CreatePlaylistItemFromPersistentObject(former.get());
    // Must be an assertion that stops the test: the next line dereferences the same cast.
    ASSERT_TRUE(dynamic_cast<TStoredFileItem*>(file.get()));
    EXPECT_EQ(dynamic_cast<TStoredFileItem*>(file.get())->StoredAs, u"FLACFile"_s);
}

// Both ways in, XML and JSON, must fail with EFactoryError and an exact text. The table holds the
// calls and the loop makes them.
TEST_F(PlaylistFactoryTest, StoredFormsOfUnknownOrNonItemClassesAreClearErrors)
{
    struct TCase {
        const char* Name;
        // The call is wrapped so that it runs inside the loop's try block and not while the table
        // is being built.
        std::function<void()> Make;
        QString Message;
    };
    // The stored objects are made ahead of the table because its lambdas refer to them by
    // reference and run later, in the loop.
    Ref<IPersistentObject> json = CreatePersistentObject();
    json->SetString(u"Class"_s, u"Nope"_s);
    Ref<IPersistentObject> marker = CreatePersistentObject();
    marker->SetString(u"Class"_s, u"Track"_s);
    // A marker answers to "Track" but is no item.
    Factory()->RegisterClass(IID_IPlaylistItem, CreateAdapter(TTrackCueDataItem::ClassInfo()).get(), 0);
    // The wording depends on the way in: XML reports "Unknown class: Nope", JSON "Invalid playlist
    // item class: Nope". With no class at all the XML text ends right after the colon and the
    // space. The last row gets further than the others: "Track" is found, made and then turned
    // down for not being an item.
    const TCase cases[] = {
        {"XML of an unknown class", [&] { Factory()->CreatePlaylistItemFromXMLString(u"<PlaylistItem Class=\"Nope\"/>"_s); },
         u"Unknown class: Nope"_s},
        {"XML without a class", [&] { Factory()->CreatePlaylistItemFromXMLString(u"<PlaylistItem/>"_s); },
         u"Unknown class: "_s},
        {"a legacy name in another case is not translated",
         [&] { Factory()->CreatePlaylistItemFromXMLString(u"<PlaylistItem Class=\"mp3file\"/>"_s); },
         u"Unknown class: mp3file"_s},
        {"JSON of an unknown class", [&] { Factory()->CreatePlaylistItemFromPersistentObject(json.get()); },
         u"Invalid playlist item class: Nope"_s},
        {"JSON of a class that is no item", [&] { Factory()->CreatePlaylistItemFromPersistentObject(marker.get()); },
         u"Class Track is no playlist item"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Reaching the line after the call is a failure of its own, yet the loop goes on to the
        // next row. An exception of another type is not caught here and fails the test.
        try {
            c.Make();
            ADD_FAILURE() << "no error";
        } catch (const EFactoryError& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

// Needs no fixture: the translation is a plain function from name to name and asks no factory.
TEST(ItemClassNames, FormerFileClassesBecomeFileAndOthersStay)
{
    // Names are compared exactly. "Mp3File" differs in case and "MP3File " in a trailing space, so
    // both come back unchanged, as do the empty name, current names and "File" itself.
    const std::pair<QString, QString> cases[] = {
        {u"MP3File"_s, u"File"_s},   {u"MP2File"_s, u"File"_s},     {u"OggFile"_s, u"File"_s},
        {u"WAVFile"_s, u"File"_s},   {u"FLACFile"_s, u"File"_s},    {u"NetworkFile"_s, u"File"_s},
        {u"File"_s, u"File"_s},      {u"Mp3File"_s, u"Mp3File"_s},  {u"Dummy"_s, u"Dummy"_s},
        {QString(), QString()},      {u"MP3File "_s, u"MP3File "_s},
    };
    // The stored name is added to the message because all rows share this one check.
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ(TranslateLegacyItemClassName(stored), expected) << qPrintable(stored);
}

TEST_F(PlaylistFactoryTest, TheDummyItem)
{
    // Made directly and not through the factory, so the values below are those the class itself
    // gives a new item.
    Ref<TDummyPlaylistItem> item = Create<TDummyPlaylistItem>(fInstance.get());
    EXPECT_EQ(item->GetTitle(), u"Dummy"_s);
    EXPECT_EQ(item->GetItemType(), pitDummy);
    // The set holds this one capability and no other; an added one would fail here as well.
    EXPECT_EQ(item->GetCapabilities(), TPlaylistItemCapabilities{picEditDuration});
    EXPECT_EQ(item->GetItemCategory(), picDummy);
    EXPECT_FALSE(item->IsPlayable());
    // A dummy has no audio, so asking for a source raises an error and does not return an empty
    // reference.
    EXPECT_THROW(item->BuildSource(apOnAir), EPlaylistItemError);
    // Stored under its class ID; a document without a type gives the declared default, not
    // the type a new dummy starts with.
    EXPECT_TRUE(item->GetXML(false).contains(u"Class=\"Dummy\""_s)) << qPrintable(item->GetXML(false));
    Ref<IPlaylistItem> loaded = Factory()->CreatePlaylistItemFromXMLString(u"<PlaylistItem Class=\"Dummy\"/>"_s);
    EXPECT_EQ(loaded->GetItemType(), pitUnknown);
}

// A loading list reaches the factory's classes through the instance.
TEST_F(PlaylistFactoryTest, APlaylistLoadsItsItemsThroughTheInstancesFactory)
{
    // The load call further down is handed the XML element alone. The item classes can therefore
    // reach the list only by way of the instance it was made with.
    Ref<IPlaylist> playlist = Factory()->CreatePlaylist();
    // Elements of older files: named by their class, and former file classes.
    playlist->LoadFromXML(CreateXMLDocFromXML(
        u"<Playlist><PlaylistItem Class=\"Dummy\"><Title>A</Title></PlaylistItem>"
        u"<Dummy><Title>B</Title></Dummy>"
        u"<PlaylistItem Class=\"WAVFile\"><Title>C</Title></PlaylistItem><OggFile/></Playlist>"_s)
                              ->GetDocumentElement()
                              .get());
    // Four elements, four items: none may be skipped. The assertion also protects the index access
    // up to 3.
    ASSERT_EQ(playlist->GetCount(), 4);
    EXPECT_TRUE(QueryRef<IDummyPlaylistItem>(playlist->GetItem(1)));
    EXPECT_EQ(playlist->GetItem(1)->GetTitle(), u"B"_s);
    // Bare pointers are enough here because the list still holds both items.
    auto* wav = dynamic_cast<TStoredFileItem*>(playlist->GetItem(2).get());
    auto* ogg = dynamic_cast<TStoredFileItem*>(playlist->GetItem(3).get());
    ASSERT_TRUE(wav && ogg);
    EXPECT_EQ(wav->GetTitle(), u"C"_s);
    EXPECT_EQ(wav->StoredAs, u"WAVFile"_s);
    // This one had neither attribute nor content; the element name "OggFile" served as its class
    // and was translated.
    EXPECT_EQ(ogg->StoredAs, u"OggFile"_s);
}

TEST_F(PlaylistFactoryTest, ANewTrackMarkerTakesTheFactorysItemType)
{
    // Set before the marker is made, since the type is taken when a new marker is created and not
    // looked up later.
    Factory()->SetDefaultTrackCueDataItemType(pitJingle);
    EXPECT_EQ(Create<TTrackCueDataItem>(fInstance.get())->GetItemType(), pitJingle);

    // Stored markers: a missing "ItemType" is pitUnknown, a stored one is kept.
    Ref<TCueData> cues = Create<TCueData>(fInstance.get());
    // The factory default is still pitJingle at this point. A marker loaded without "ItemType"
    // that came out as Jingle would show the default leaking into stored data.
    cues->LoadFromXML(CreateXMLDocFromXML(u"<CueData><CueDataItem Class=\"Track\" Position=\"1\"/>"
                                          u"<CueDataItem Class=\"Track\" Position=\"2\"><ItemType>Music</ItemType>"
                                          u"</CueDataItem></CueData>"_s)
                          ->GetDocumentElement()
                          .get());
    ASSERT_EQ(cues->GetCount(), 2);
    EXPECT_EQ(QueryRef<ITrackCueDataItem>(cues->GetItem(0))->GetItemType(), pitUnknown);
    EXPECT_EQ(QueryRef<ITrackCueDataItem>(cues->GetItem(1))->GetItemType(), pitMusic);

    // Markers a cue sheet makes are new ones.
    QTemporaryDir dir;
    // Without a folder the sheet could not be written, and the failure would look like one of the
    // cue code.
    ASSERT_TRUE(dir.isValid());
    const QString sheet = dir.filePath(u"album.cue"_s);
    QFile file(sheet);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two tracks of one audio file, at 0 and at 3 minutes: an index is written as minutes, seconds
    // and frames.
    file.write("FILE \"album.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 03:00:00\n");
    // Closed before loading so that buffered text is on the disk when the sheet is read.
    file.close();
    cues->LoadFromCueSheet(sheet);
    // Two again and not four: loading a sheet replaces the markers that came from the XML.
    ASSERT_EQ(cues->GetCount(), 2);
    // The marker at this index was Music a moment ago, so Jingle proves it is a new one that asked
    // the factory.
    EXPECT_EQ(QueryRef<ITrackCueDataItem>(cues->GetItem(1))->GetItemType(), pitJingle);

    // Without a factory on the instance a new marker has no type.
    Ref<TTestInstance> bare(new TTestInstance());
    // It gets the same dispatcher as the fixture's instance, which leaves the factory as the
    // difference that matters.
    bare->SetMessageDispatcher(&fDispatcher);
    EXPECT_EQ(Create<TTrackCueDataItem>(bare.get())->GetItemType(), pitUnknown);
}

TEST(CoreModuleProviders, TheCoreModuleRegistersWhatTheInstalledProvidersGive)
{
    // The provider list belongs to the whole process and not to an instance. It is emptied before
    // and after, so that neither earlier tests nor later ones see entries from elsewhere.
    ClearCoreClassProviders();
    AddCoreClassProvider(&RegisterPlaylistClasses);
    AddCoreClassProvider(&RegisterPlaylistClasses);  // once is enough
    // The same function was handed in twice; a second entry would register the playlist classes
    // twice.
    EXPECT_EQ(GetCoreClassProviders().size(), 1u);

    // Declared before the instance, which keeps a pointer to it.
    TMessageDispatcher dispatcher;
    Ref<TFactoryInstance> instance(new TFactoryInstance(&dispatcher));
    Ref<IModule> core = Create<TCoreModule>(instance.get());
    // The instance was made with a factory but registered no playlist classes itself. They arrive
    // through this call, which runs the installed providers.
    core->InitializeClasses(instance->GetFactory());
    // The fixture's list without "File", since that class comes from the fixture and not from the
    // provider.
    EXPECT_EQ(IDs(instance->GetFactory()->GetClasses(IID_IPlaylistItem)),
              (QStringList{u"Dummy"_s, u"Error"_s, u"Break"_s, u"Command"_s, u"EmbeddedPlaylist"_s}));
    ClearCoreClassProviders();
}

// The program's instance: the core module registers what the installed provider gives, library
// code finds the factory through the instance, and a new marker takes the configured type.
TEST(ProgramInstance, OffersItsFactoryWithThePlaylistClasses)
{
    // Removes the folder when the test ends. The instance lives in an inner block and is gone by
    // then.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // QFile creates a file but no folders, so the config folder must be there first.
    ASSERT_TRUE(QDir(root.path()).mkpath(u"config"_s));
    QFile config(root.path() + u"/config/Sendalon.ini"_s);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // The one setting that matters here: the type new track markers start with, written as its
    // stored name.
    config.write("[FileImport]\nDefaultTrackCueDataItemType=Jingle\n");
    // Must be closed before start-up, or the instance might read an empty file.
    config.close();

    // Both registries are process-wide, so the test starts from empty ones and registers exactly
    // what it needs.
    ClearModuleClasses();
    ClearCoreClassProviders();
    // Has to come before Initialize, because start-up works with the module classes known by then.
    RegisterModule(&TCoreModule::ClassInfo());
    AddCoreClassProvider(&RegisterPlaylistClasses);
    {
        // The inner block ends the instance's life before the registries are cleared and the
        // folder is removed.
        TInstanceSettings settings;
        settings.RootFolder = root.path();
        Ref<TInstanceData> instance(new TInstanceData(settings));
        // The test calls no InitializeClasses of its own: the classes found below were registered
        // by start-up.
        instance->Initialize();
        IFactory* factory = FactoryOf(instance.get());
        ASSERT_NE(factory, nullptr);
        // Library code asks FactoryOf, the program asks the instance; both must end at the same
        // object.
        EXPECT_EQ(factory, instance->GetFactory());
        EXPECT_EQ(IDs(factory->GetClasses(IID_IPlaylistItem)),
                  (QStringList{u"Dummy"_s, u"Error"_s, u"Break"_s, u"Command"_s, u"EmbeddedPlaylist"_s}));
        // Shows the whole way of the setting: text in the file, default in the factory, type of a
        // new marker.
        EXPECT_EQ(Create<TTrackCueDataItem>(instance.get())->GetItemType(), pitJingle);
        Ref<IPlaylist> playlist = factory->CreatePlaylist();
        playlist->LoadFromXML(
            CreateXMLDocFromXML(u"<Playlist><PlaylistItem Class=\"Dummy\"/></Playlist>"_s)->GetDocumentElement().get());
        EXPECT_EQ(playlist->GetCount(), 1);
        instance->Finalize();
    }
    // Leaves the process-wide lists empty for whichever test runs next.
    ClearCoreClassProviders();
    ClearModuleClasses();
}
