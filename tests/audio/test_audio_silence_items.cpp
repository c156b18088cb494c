// Silence items: what a new one is, its check, its stored form against hand-written XML, the
// sources it builds; the infinite silence source's fade-out.
#include "audio_test_support.h"

#include "../test_support.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "../message_recorder.h"
#include "app/factory/factory.h"
#include "audio/filesource/bass_file_audio_source.h"
#include "audio/silence/infinite_silence_playlist_item.h"
#include "audio/silence/silence_classes.h"
#include "audio/silence/silence_playlist_item.h"
#include "classes/threads/message_queue.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "classes/xml/strings.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// Creates silence items, directly, from a class ID or from XML, and checks what they report, what
// they write back and which sources they build. State is read straight after a call that acts at
// once, while anything that reaches an observer is awaited, because it crosses a message queue
// first. The infinite source is also driven through a subclass that keeps its end-of-fade posts,
// so a test decides which of them is handled, and when.
class TItemRecorder final : public testsupport::TMessageRecorder {
public:
    explicit TItemRecorder(IInstanceData* iInstance) : TMessageRecorder(iInstance, u"TSilenceItemObserver"_s) {}
};

// The instance is a member, so it exists before the constructor body registers the silence classes
// in its factory. The lookup by class ID and FromXML both depend on that registration.
class SilenceItemTest : public ::testing::Test {
protected:
    SilenceItemTest() { RegisterSilenceClasses(Factory()); }
    IFactory* Factory() { return fInstance->GetFactory(); }
    Ref<IPlaylistItem> FromXML(const QString& iXML) { return Factory()->CreatePlaylistItemFromXMLString(iXML); }

    audiotest::TAudioTestInstance fInstance;
};

TEST_F(SilenceItemTest, NewItemsOfEachKind)
{
    struct TCase {
        const char* ClassID;
        QString Title;
        TPlaylistItemCapabilities Capabilities;
        // Both interfaces are compared with this one flag, so an item that offered both of them,
        // or neither, fails.
        bool Silence;  // ISilencePlaylistItem, else IInfiniteSilencePlaylistItem
    };
    const TCase cases[] = {
        {"Silence", u"Silence"_s, {picPlayable, picCueable, picEditDuration}, true},
        {"InfiniteSilence", u"Silence (infinite)"_s, {picPlayable}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ClassID);
        // Starts empty in each round: if no registered class supports the ID it stays null, and
        // the assertion below stops the test before anything is called on it.
        Ref<IPlaylistItem> item;
        for (const Ref<IFactoryClass>& theClass : Factory()->GetClasses(IID_IPlaylistItem))
            if (theClass->SupportsClassID(QString::fromLatin1(c.ClassID)))
                item = QueryRef<IPlaylistItem>(theClass->CreateInstance(fInstance.get()));
        ASSERT_TRUE(item) << "registered";
        EXPECT_EQ(bool(QueryRef<ISilencePlaylistItem>(item)), c.Silence);
        EXPECT_EQ(bool(QueryRef<IInfiniteSilencePlaylistItem>(item)), !c.Silence);
        EXPECT_EQ(item->GetItemType(), pitSilence);
        EXPECT_EQ(item->GetTitle(), c.Title);
        EXPECT_EQ(item->GetCapabilities(), c.Capabilities);
    }
}

TEST_F(SilenceItemTest, ConsistencyCheckWantsADuration)
{
    struct TCase {
        double Duration;
        QStringList Problems;
    };
    const TCase cases[] = {
        {0.0, {u"Duration should be greater than 0 seconds."_s}},
        {-1.0, {}},
        {2.5, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Duration);
        Ref<TSilencePlaylistItem> item = Create<TSilencePlaylistItem>(fInstance.get());
        item->SetDuration(c.Duration);
        Ref<IStrings> problems = item->ConsistencyCheck();
        QStringList texts;
        // Copies the problems into a string list so that one comparison covers count, order and
        // text, and an unexpected extra problem fails too.
        for (int i = 0; i < problems->GetCount(); ++i)
            texts << problems->GetItem(i);
        EXPECT_EQ(texts, c.Problems);
    }
}

// Stored forms written by hand: base keys only, under the class ID.
TEST_F(SilenceItemTest, StoredFormsReadAndWriteTheBaseKeys)
{
    struct TCase {
        const char* Name;
        // Serves as the input and as the expected output, so key order and number format have to
        // be the writer's own, such as "2.500" for a duration of 2.5 s.
        QString XML;
        QString Title;
        double Duration;
        double StartNext;  // cue position, for the cueable kind
    };
    const TCase cases[] = {
        {"silence",
         u"<PlaylistItem Class=\"Silence\"><Title>Pause</Title><Type>Silence</Type>"
         "<Duration>2.500</Duration><Markers><Marker Type=\"StartNext\" Position=\"2.000\"/>"
         "<Marker Type=\"FadeOut\" Position=\"1.500\"/></Markers></PlaylistItem>"_s,
         u"Pause"_s, 2.5, 2.0},
        {"infinite silence",
         u"<PlaylistItem Class=\"InfiniteSilence\"><FadeDuration>2.5</FadeDuration>"
         "<Amplification>-3.5</Amplification><Title>Talk over</Title><Type>Silence</Type>"
         "</PlaylistItem>"_s,
         u"Talk over"_s, 0.0, 0.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IPlaylistItem> item = FromXML(c.XML);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->GetTitle(), c.Title);
        EXPECT_EQ(item->GetDuration(), c.Duration);
        EXPECT_EQ(item->GetItemType(), pitSilence);
        // The infinite item has no cue positions; its case gives 0, which skips this check.
        if (c.StartNext > 0) {
            EXPECT_EQ(item->GetEffectiveCuePosition(ptStartNext), c.StartNext);
        }
        // An exact round trip. For the infinite item's FadeDuration and Amplification it is the
        // only evidence that they were read, as no getter is asked for them.
        EXPECT_EQ(item->GetXML(false), c.XML);
    }
}

TEST_F(SilenceItemTest, ASilenceItemPlaysSilenceOfItsDuration)
{
    Ref<TSilencePlaylistItem> item = Create<TSilencePlaylistItem>(fInstance.get());
    item->SetDuration(1.5);
    Ref<IAudioSource> source = item->BuildSource(apOnAir);
    ASSERT_TRUE(source);
    EXPECT_TRUE(dynamic_cast<TBassFileDataAudioSource*>(source.get())) << "a file-data source over silence";
    EXPECT_TRUE(source->IsCueable());
    EXPECT_NEAR(source->GetDuration(), 1.5, 1e-3);
    // Too short for a frame, 0 among them: still a source, which ends as it starts.
    for (double duration : {0.0, 0.00001}) {
        SCOPED_TRACE(duration);
        item->SetDuration(duration);
        Ref<IAudioSource> empty = item->BuildSource(apOnAir);
        ASSERT_TRUE(empty);
        TItemRecorder recorder {fInstance.get()};
        // Has to come before Start: the source ends as it starts, and an observer added later
        // could miss the only end message.
        empty->AddObserver(recorder.Handle());
        // The source reports the length it really has, exactly 0, and not the 0.00001 s the item
        // was given.
        EXPECT_EQ(empty->GetDuration(), 0.0);
        empty->Start();
        ASSERT_TRUE(WaitUntil([&] { return recorder.Count(MSG_AUDIOSOURCE_EOF) == 1; }));
        EXPECT_FALSE(empty->GetIsPlaying());
    }
}

// ---------------------------------------------------------------------------------------------
// The infinite silence source

// Keeps the end-of-fade messages instead of posting them, so the test hands them over itself.
class TFadeCatchingSource final : public TInfiniteSilenceAudioSource {
    SENDALON_CLASS(TFadeCatchingSource, TInfiniteSilenceAudioSource)
public:
    using TInfiniteSilenceAudioSource::TInfiniteSilenceAudioSource;
    struct TFade {
        int DelayMs;
        int FadeID;
    };
    // In the order of the FadeOut calls. Entries are never removed, so back() is the latest fade
    // even after earlier ones were delivered.
    std::vector<TFade> Fades;
    // As the source's queue would: under an update level.
    void Deliver(const TFade& iFade)
    {
        TUpdateScope update(*this);
        // Handled on the test's own thread, so its effect on GetIsPlaying can be read as soon as
        // Deliver returns. The fade ID is the only data, and so all the source has to tell a
        // current end from a stale one.
        HandleMessage(TMessageRec(0, MSG_BASS_ENDOFFADE, {QVariant(iFade.FadeID)}, nullptr));
    }

protected:
    ~TFadeCatchingSource() override = default;
    // Replaces the delayed post, so no time passes in these tests and no fade ends until Deliver
    // is called.
    void PostEndOfFade(int iDelayMs, int iFadeID) override { Fades.push_back({iDelayMs, iFadeID}); }
};

class InfiniteSilenceSourceTest : public SilenceItemTest {
protected:
    InfiniteSilenceSourceTest()
    {
        fItem = Create<TInfiniteSilencePlaylistItem>(fInstance.get());
        fSource = Create<TFadeCatchingSource>(fInstance.get(), fItem.get());
        fSource->AddObserver(fRecorder.Handle());
    }
    // Members are destroyed in reverse order, which would take the recorder first. Releasing the
    // source here lets it go while the recorder it reports to still exists.
    ~InfiniteSilenceSourceTest() override { fSource.reset(); }

    Ref<TInfiniteSilencePlaylistItem> fItem;
    Ref<TFadeCatchingSource> fSource;
    TItemRecorder fRecorder {fInstance.get()};
};

TEST_F(InfiniteSilenceSourceTest, OnlyTheLatestFadeWhilePlayingEndsIt)
{
    fSource->FadeOut(1.0);
    EXPECT_TRUE(fSource->Fades.empty()) << "no fade while not playing";

    fSource->Start();
    fSource->FadeOut(2.0);
    fSource->FadeOut(0.25);
    // A second fade does not withdraw the end already posted for the first. Both ends will arrive,
    // and only their IDs tell them apart.
    ASSERT_EQ(fSource->Fades.size(), 2u);
    // Seconds become whole milliseconds: 2.0 s gives 2000 and 0.25 s gives 250.
    EXPECT_EQ(fSource->Fades[0].DelayMs, 2000);
    EXPECT_EQ(fSource->Fades[1].DelayMs, 250);
    // With equal IDs the deliveries below would prove nothing, so the test stops here.
    ASSERT_NE(fSource->Fades[0].FadeID, fSource->Fades[1].FadeID);
    fSource->Deliver(fSource->Fades[0]);
    EXPECT_TRUE(fSource->GetIsPlaying()) << "the earlier fade's end is ignored";
    fSource->Deliver(fSource->Fades[1]);
    EXPECT_FALSE(fSource->GetIsPlaying());
    ASSERT_TRUE(WaitUntil([&] { return fRecorder.Count(MSG_AUDIOSOURCE_ENDOFFADE) == 1; }));

    // Stopped before its fade ended: the pending end does nothing.
    fSource->Start();
    fSource->FadeOut(1.0);
    fSource->Stop();
    fSource->Deliver(fSource->Fades.back());
    fSource->Start();
    // A fade of no length still goes through PostEndOfFade, with a delay of 0; the source does not
    // end inside the call.
    fSource->FadeOut(0);
    EXPECT_EQ(fSource->Fades.back().DelayMs, 0);
    fSource->Deliver(fSource->Fades.back());
    // The count goes from 1 to 2, so the stale end delivered after Stop sent no message of its
    // own.
    ASSERT_TRUE(WaitUntil([&] { return fRecorder.Count(MSG_AUDIOSOURCE_ENDOFFADE) == 2; }));
    EXPECT_EQ(fRecorder.Count(MSG_AUDIOSOURCE_EOF), 0u);
}

TEST_F(InfiniteSilenceSourceTest, HasNoPositionAndOneSilentLevel)
{
    EXPECT_EQ(fSource->GetCapabilities(), TAudioSourceCapabilities {});
    EXPECT_THROW(fSource->GetDuration(), Exception);
    EXPECT_THROW(fSource->GetPosition(), Exception);
    std::vector<float> levels;
    fSource->GetLevels(levels);
    // GetLevels fills the empty list with a single zero.
    EXPECT_EQ(levels, std::vector<float> {0.0f});
    fSource->Start();
    // 2147483.648 s is 2147483648 ms, one more than the int delay of PostEndOfFade can hold. The
    // call throws and leaves the source playing.
    EXPECT_THROW(fSource->FadeOut(2147483.648), ERangeError) << "beyond 2^31 - 1 ms";
    EXPECT_TRUE(fSource->GetIsPlaying());
}

// The item's source, end to end through its own queue: a fade of 0 s ends it at once.
TEST_F(SilenceItemTest, InfiniteSilenceEndsWhenItsFadeEnds)
{
    Ref<TInfiniteSilencePlaylistItem> item = Create<TInfiniteSilencePlaylistItem>(fInstance.get());
    Ref<IAudioSource> source = item->BuildSource(apOnAir);
    ASSERT_TRUE(dynamic_cast<TInfiniteSilenceAudioSource*>(source.get()));
    TItemRecorder recorder {fInstance.get()};
    source->AddObserver(recorder.Handle());
    source->Start();
    EXPECT_TRUE(source->GetIsPlaying());
    source->FadeOut(0);
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count(MSG_AUDIOSOURCE_ENDOFFADE) == 1; }));
    // Read only after the message has arrived, since the fade's end is handled on the source's
    // queue and not within FadeOut.
    EXPECT_FALSE(source->GetIsPlaying());
}

}  // namespace
