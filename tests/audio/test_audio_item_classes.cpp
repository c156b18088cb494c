// Every item kind of the audio model is made by the factory from its stored class ID once the
// model's classes are registered, as the program registers them.
#include "audio_test_support.h"

#include "app/factory/factory.h"
#include "audio/items/audio_model_classes.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

// Registers the model's classes first, then has the factory make an item for each class ID from a
// one-element XML string, and checks that the item reports the same ID back.
TEST(AudioModelItemClasses, EveryStoredKindIsMadeFromItsClassID)
{
    audiotest::TAudioTestInstance instance;
    IFactory* factory = FactoryOf(instance.get());
    ASSERT_NE(factory, nullptr);
    RegisterAudioModelClasses(factory);

    const QString kinds[] = {u"Silence"_s,      u"InfiniteSilence"_s,  u"Stream"_s,          u"InfiniteStream"_s,
                             u"LiveFeed"_s,     u"InfiniteLiveFeed"_s, u"Container"_s,       u"HookContainer"_s,
                             u"AutoHookContainer"_s, u"RegionContainer"_s, u"AdContainer"_s, u"AdRegionContainer"_s,
                             u"NewsContainer"_s, u"MultiTrackContainer"_s, u"AutoFileContainer"_s, u"CartwallPage"_s};
    for (const QString& kind : kinds) {
        // Names the kind in each failure message, since all kinds share the same checks.
        SCOPED_TRACE(kind.toStdString());
        Ref<IPlaylistItem> item;
        // A kind that throws is recorded as a failure and the loop goes on, so one run shows each
        // kind that throws.
        try {
            item = factory->CreatePlaylistItemFromXMLString(u"<PlaylistItem Class=\"%1\"/>"_s.arg(kind));
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message().toStdString();
            continue;
        }
        // Unlike the catch above, a failed ASSERT leaves the test, as the checks below would use a
        // null pointer.
        ASSERT_TRUE(item);
        auto* object = dynamic_cast<TInstanceObject*>(item.get());
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetObjectClassID(), kind);
    }
}
