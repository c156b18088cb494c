// The item, engine and factory operations on the program's start-up instance: title texts, cue countdowns,
// container items, merged standard attributes, the preferred factory class, class
// attributes, and the services whose modules are not loaded.
#include "app/factory/factory.h"
#include "audio/items/audio_model_classes.h"
#include "audio/mux/container_playlist_item.h"
#include "classes/xml/strings.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/playlist.h"
#include "playlist/search/standard_attributes.h"
#include "playlist/tools/automix_rules.h"
#include "playlist/tools/instance_lists.h"
#include "playout/engine/playout_engine.h"
#include "tools/expand/service_seams.h"
#include "tools/itemops/item_tools.h"

#include "../app/startup_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

using namespace SendalonTypes;

namespace {

// A concrete song with no behaviour of its own, so the tests see what the cueable base class and
// the item tools do. It has to be a class of its own because the tests look up its declared
// attributes and register it with the factory.
class TToolSong : public TCueablePlaylistItem {
    SENDALON_CLASS(TToolSong, TCueablePlaylistItem)
public:
    // Two checks read the ID back, and the priority of 5 is what lets this class win the preferred
    // class check although it is registered second. No XML node name is declared here, which the
    // ancestor lookup at the end relies on.
    static void DeclareClass(TClassDecl& c) { c.ID("ToolSong").Description("Tool song").Priority(5); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    ~TToolSong() override = default;
};

// gtest builds a new fixture for each test, so every test starts its own instance and classes
// registered in one test don't reach another.
class ItemToolsTest : public ::testing::Test {
protected:
    // iLeaveOut: the program's modules this station goes without.
    explicit ItemToolsTest(const QStringList& iLeaveOut = {}) : fInstance(Options(iLeaveOut)) { }

    // The default length of 200 s lies well past the cue positions used below, the highest of
    // which is 25.
    Ref<TToolSong> Song(const char* iTitle, const char* iArtist, double iDuration = 200)
    {
        Ref<TToolSong> item = Create<TToolSong>(fInstance.get());
        item->SetTitle(QString::fromUtf8(iTitle));
        item->SetArtist(QString::fromUtf8(iArtist));
        item->SetDuration(iDuration);
        return item;
    }

    // Static because it runs in the constructor's initializer list, before fInstance exists; it
    // must not depend on any member.
    static startuptest::TStartupOptions Options(const QStringList& iLeaveOut)
    {
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        // Exactly one attribute, so the merged list can be checked by count and by name.
        options.ConfigFiles[QStringLiteral("StandardAttributes.xml")] =
            "<StandardAttributes><StandardAttribute Name=\"Mood\"/></StandardAttributes>";
        options.LeaveOut = iLeaveOut;
        return options;
    }

    // Items are created from this instance. References local to a test body are released before
    // the fixture, and so before the instance ends.
    startuptest::TStartupInstance fInstance;
};

// A station started without the playout module.
class ItemToolsWithoutPlayoutTest : public ItemToolsTest {
protected:
    ItemToolsWithoutPlayoutTest() : ItemToolsTest({QStringLiteral("TPlayoutModule")}) { }
};

}  // namespace

TEST_F(ItemToolsTest, TitleTextsAndCountdowns)
{
    EXPECT_EQ(GetTitleArtistText(Song("T", "").get()), QStringLiteral("T"));
    EXPECT_EQ(GetTitleArtistText(Song("T", "A").get()), QStringLiteral("T - A"));
    EXPECT_EQ(GetArtistTitleText(Song("T", "A").get()), QStringLiteral("A - T"));
    EXPECT_EQ(GetArtistTitleText(Song("T", "").get()), QStringLiteral("T"));

    Ref<TToolSong> song = Song("Ramps", "");
    song->SetCuePosition(ptRamp1, 10);
    song->SetCuePosition(ptRamp2, 20);
    struct TCase {
        bool ShowZero;
        bool OnlyNearest;
        double Position;
        const char* Expected;
    };
    // With ramps at 10 and 20, position 12 leaves 20 - 12 = 8 s to the second ramp, while the
    // first has passed and counts as zero. Position 5 gives 10 - 5 = 5 and 20 - 5 = 15. At 25 both
    // have passed: the nearest countdown is then a single zero, or empty text when zeros are
    // hidden.
    const TCase cases[] = {
        {true, false, 12, "00:00|00:08|00:00"},
        {false, false, 12, "00:08"},
        {false, false, 5, "00:05|00:15"},
        {true, true, 12, "00:08"},
        {true, true, 25, "00:00"},
        {false, true, 25, ""},
    };
    for (const TCase& c : cases) {
        song->SetCuePosition(ptCueIn, c.Position);  // no source: the countdown runs from the cue-in
        EXPECT_EQ(GetCueCountdownText(song.get(), nullptr, QStringLiteral("nn:ss"), QStringLiteral("|"), c.ShowZero,
                                      false, c.OnlyNearest),
                  QString::fromUtf8(c.Expected))
            << c.Position << (c.OnlyNearest ? " nearest" : " all");
    }
    // The last case left the cue-in at 25, past both ramps. Back at 0, the position of 4 passed
    // below gives 10 - 4 = 6 and 20 - 4 = 16, and the seconds returned are those of the later
    // ramp.
    song->SetCuePosition(ptCueIn, 0);
    QString text;
    double seconds = 0;
    FormatCueCountdown(song.get(), false, QStringLiteral("ss"), text, seconds, QStringLiteral(","), 4);
    EXPECT_EQ(text, QStringLiteral("06,16"));
    EXPECT_DOUBLE_EQ(seconds, 16);
    // An item without cue points gives empty text even with zeros shown.
    Ref<TDummyPlaylistItem> dummy = Create<TDummyPlaylistItem>(fInstance.get());
    EXPECT_EQ(GetCueCountdownText(dummy.get(), nullptr, QStringLiteral("ss"), QStringLiteral(","), true, false, false),
              QString());
}

TEST_F(ItemToolsTest, ContainersFromItemsCopyOrTakeThemOver)
{
    Ref<IPlaylist> items = fInstance->GetFactory()->CreatePlaylist();
    Ref<TToolSong> a = Song("A", "");
    Ref<TToolSong> b = Song("B", "");
    items->Add(a.get());
    items->Add(b.get());
    // Copying goes first and must leave the source list whole, since the second pass fills its
    // container from the same list and again expects two items.
    for (bool copy : {true, false}) {
        Ref<IPlaylistItem> container = CreateContainerFromItems(fInstance.get(), items.get(), copy);
        EXPECT_EQ(container->GetTitle(), QStringLiteral("Container"));
        Ref<IPlaylist> inner = QueryRef<IContainerPlaylistItem>(container.get())->GetPlaylist();
        ASSERT_EQ(inner->GetCount(), 2);
        EXPECT_EQ(inner->GetItem(1)->GetTitle(), QStringLiteral("B"));
        // Compares object identity, not content: a copy is a different object, an item taken over
        // is the very same one.
        EXPECT_EQ(inner->GetItem(0).get() == a.get(), !copy);
    }
}

TEST_F(ItemToolsWithoutPlayoutTest, ServicesListsAndClasses)
{
    // No playout, script or mail module is loaded: each says so instead of pretending.
    Ref<IPlayoutEngine> engine;
    EXPECT_FALSE(TryGetPlayoutEngine(fInstance.get(), engine));
    EXPECT_THROW(GetPlayoutEngine(fInstance.get()), Exception);
    EXPECT_THROW(RunScriptFile(fInstance.get(), QStringLiteral("x.pas"), nullptr), Exception);
    EXPECT_THROW(SendConfiguredEmail(fInstance.get(), {}, QStringLiteral("s"), QStringLiteral("b")), Exception);
    // Starts with text in it, so the check shows that a failed lookup clears the output instead of
    // leaving the old value.
    QString resolved = QStringLiteral("stale");
    EXPECT_FALSE(ResolveDatabaseURL(fInstance.get(), QStringLiteral("dbserver:1"), false, resolved));
    EXPECT_TRUE(resolved.isEmpty());
    // Caught by hand because the message matters too. ADD_FAILURE only records the failure and
    // doesn't throw, so the handler can't mistake it for the expected exception.
    try {
        NormalizeFileItem(fInstance.get(), Song("x", "").get(), nullptr);
        ADD_FAILURE() << "a song item is no file item";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("not a file"));
    }

    // The instance's list as loaded from its file, a copy each time.
    Ref<IStandardAttributes> merged = GetMergedStandardAttributes(fInstance.get());
    ASSERT_EQ(merged->GetCount(), 1);
    EXPECT_EQ(merged->GetItem(0)->GetName(), QStringLiteral("Mood"));
    // Changes only this copy. If the list were shared with the instance, the next call would
    // return "Changed".
    merged->GetItem(0)->SetName(QStringLiteral("Changed"));
    EXPECT_EQ(GetMergedStandardAttributes(fInstance.get())->GetItem(0)->GetName(), QStringLiteral("Mood"));
    EXPECT_EQ(GetMergedAutoMixRules(fInstance.get())->GetCount(), 0);

    // The highest priority wins; the first of equals.
    const QUuid iid{0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    EXPECT_FALSE(GetPreferredFactoryClass(fInstance.get(), iid));
    // The dummy class is registered first and would win a tie, so getting ToolSong back proves
    // that priority decides, not order.
    fInstance->GetFactory()->RegisterClass(iid, CreateAdapter(TDummyPlaylistItem::ClassInfo()).get(), 0);
    fInstance->GetFactory()->RegisterClass(iid, CreateAdapter(TToolSong::ClassInfo()).get(), 0);
    EXPECT_EQ(GetPreferredFactoryClass(fInstance.get(), iid)->GetClassID(), QStringLiteral("ToolSong"));

    // A class's own attribute, or one of its ancestors' when asked to look there.
    EXPECT_FALSE((FindClassAttribute<ClassIDAttribute>(TCueablePlaylistItem::ClassInfo(), false)));
    const ClassIDAttribute* id = FindClassAttribute<ClassIDAttribute>(TToolSong::ClassInfo(), false);
    // Stops the test here on null, as the next line dereferences the pointer.
    ASSERT_TRUE(id);
    EXPECT_EQ(id->fValue, QStringLiteral("ToolSong"));
    EXPECT_TRUE((FindClassAttribute<PersistentXMLNodeNameAttribute>(TToolSong::ClassInfo(), true)));
    EXPECT_FALSE((FindClassAttribute<PersistentXMLNodeNameAttribute>(TToolSong::ClassInfo(), false)));
}
