// The multi-playlist layout of containers, the aggregated item, hook containers, the stored
// forms, and the multiplexer playing a list as one source, rendered offline: the instance runs
// at 8 kHz so that items of three minutes stay small, and every frame of the WAV files is a
// distinct ramp value, so a frame lost, doubled, shifted or mixed with another item shows.
#include "audio_test_items.h"
#include "audio_test_support.h"
#include "audio_test_wav.h"

#include "../classes/test_instance.h"  // WaitUntil
#include "../message_recorder.h"
#include "../platform/audio/test_engine_support.h"
#include "app/factory/factory.h"
#include "app/filedata/file_data.h"
#include "audio/filesource/bass_file_audio_source.h"
#include "audio/mux/bass_multi_audio.h"
#include "audio/mux/container_playlist_item.h"
#include "audio/mux/mux_registry.h"
#include "audio/output/bass_mixer.h"
#include "audio/silence/silence_playlist_item.h"
#include "audio/wav/file_data_stream.h"
#include "classes/enums/enum_conv.h"
#include "classes/envelope/envelope.h"
#include "classes/threads/message_queue.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/mixer.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/file_playlist_item_intf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace sendalon::audio;
using namespace SendalonTypes;
using sendalon::audio::testing::RampSample;
using sendalon::audio::testing::Render;

namespace {

// Has to match SystemSampleRate in the options of the instances below. The ramp files are written
// at this rate and Frames() turns seconds straight into indexes of the rendered output, so a
// differing system rate would shift the probed frames and break the exact sample comparisons.
constexpr int kRate = 8000;

// Rounds instead of truncating: a product such as 361.9 * 8000 may land just below 2895200 in
// floating point, and truncation would then probe the frame before the intended one. Half a second
// gives 4000.
std::int64_t Frames(double iSeconds) { return std::llround(iSeconds * kRate); }

// A cueable item with audio of its own: its file data holds the bytes it was given (none: a
// file that does not open).
class TMuxFileItem final : public audiotest::TMemoryFileItem {
    // Adds a file name to the in-memory item. Instances are reference counted: they come from
    // Create() and live in a Ref, which is why the destructor below is not public.
    SENDALON_CLASS(TMuxFileItem, audiotest::TMemoryFileItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("MuxTestFile").Description("Test File"); }
    using TMemoryFileItem::TMemoryFileItem;

    // Derived from the title, so an item titled B appears as "B.wav" in the multiplexer's error
    // text. The failsafe test compares against exactly that name.
    QString GetFilename() override { return GetTitle() + u".wav"_s; }

protected:
    ~TMuxFileItem() override = default;
};

// Narrows the recorded messages down to the playlist items they carry, so that the logging tests
// can compare plain lists of pointers.
class TRecorder final : public testsupport::TMessageRecorder {
public:
    explicit TRecorder(IInstanceData* iInstance) : TMessageRecorder(iInstance, u"TMuxObserver"_s) {}
    // The items of iType's messages so far, in order.
    std::vector<IPlaylistItem*> Items(TMessageType iType, IPlaylistItem* iExcept = nullptr)
    {
        // The returned pointers own nothing and serve for identity checks while the fixture still
        // holds the items. With the default null for iExcept, messages without an item drop out.
        // The logging tests pass the container instead, which removes its own start and stop
        // messages and leaves those of the sub-items. Repeated messages are kept, so an item
        // started twice is listed twice.
        std::vector<IPlaylistItem*> result;
        for (const TMessageRec& message : Of(iType))
            if (IPlaylistItem* item = message.Data.value(0).value<Ref<IPlaylistItem>>().get(); item != iExcept)
                result.push_back(item);
        return result;
    }
};

// Gives each test a fresh instance with the playlist and mux classes registered, plus helpers to
// make items in it. Tests derived from it rely on that registration when items are created by
// class name from XML.
class MuxTest : public ::testing::Test {
protected:
    // The logger maker is static, and the instance is a member built along with the fixture.
    // Setting it for the whole suite puts it in place before the first instance exists; tests that
    // do not use this fixture have to set it themselves.
    static void SetUpTestSuite() { TInstanceData::SetLoggerMaker(MakeInstanceLogger); }

    MuxTest()
    {
        // Members are initialised before the constructor body runs, so fInstance is usable here
        // although it is declared further down.
        RegisterPlaylistClasses(fInstance->GetFactory());
        RegisterMuxClasses(fInstance->GetFactory());
    }

    // A file item of iSeconds without audio (layout only) or with ramp audio.
    Ref<TMuxFileItem> File(const QString& iTitle, double iSeconds, bool iAudio = false)
    {
        // Without iAudio the item gets a duration but its Bytes stay empty, which is enough for
        // computing layouts and makes any attempt to open it fail. With iAudio the ramp has
        // exactly Frames(iSeconds) frames, so the stated duration and the real length agree.
        Ref<TMuxFileItem> item = Create<TMuxFileItem>(fInstance.get());
        item->SetTitle(iTitle);
        item->SetDuration(iSeconds);
        if (iAudio)
            item->Bytes = audiotest::RampWav(kRate, Frames(iSeconds));
        return item;
    }
    template <class T>
    Ref<T> Make()
    {
        return Create<T>(fInstance.get());
    }
    // Waits until the container's queue handled its content's messages: its duration says so.
    static bool DurationBecomes(IPlaylistItem* iItem, double iSeconds)
    {
        // The duration is read again on each poll because it changes on another path than the
        // calling code. The tolerance absorbs rounding in sums of offsets. The result is false if
        // the value does not arrive, so callers assert on it before reading anything that depends
        // on the content.
        return WaitUntil([&] { return std::abs(iItem->GetDuration() - iSeconds) < 1e-6; });
    }

    audiotest::TAudioTestInstance fInstance {"[Options]\nSystemSampleRate=8000\n"};
};

// One expected row of a layout. Item is compared by identity, not by title. Offset is the timeline
// position of the item's file start, not of its first audible frame, so it can be negative: a
// cue-in of 2 s that falls on 0 gives -2.
struct TEntryWant {
    IPlaylistItem* Item;
    double Offset;
    int Level;
};

void ExpectLayout(IMultiPlaylist* iList, const std::vector<TEntryWant>& iWant)
{
    // The count has to match before the loop, since GetEntry is asked for each expected index. A
    // fatal failure here leaves this helper but not the calling test, which goes on with its own
    // checks.
    ASSERT_EQ(iList->GetCount(), int(iWant.size()));
    for (std::size_t i = 0; i < iWant.size(); ++i) {
        SCOPED_TRACE(i);
        const TMultiPlaylistEntry entry = iList->GetEntry(int(i));
        EXPECT_EQ(entry.Item.get(), iWant[i].Item);
        EXPECT_NEAR(entry.Offset, iWant[i].Offset, 1e-9);
        EXPECT_EQ(entry.Level, iWant[i].Level);
        EXPECT_EQ(entry.Region, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Layout of plain containers

TEST_F(MuxTest, PlainContainerLaysItsEntriesOutAtTheirMixPoints)
{
    // The inputs of one layout and the positions expected from it. An offset is the previous mix
    // point minus the item's own cue-in, plus its padding.
    struct TCase {
        const char* Name;
        double StartNext;  // of every file; 0: none
        double CueInA, CueInB;
        double PaddingB;
        bool DummyBetween;
        // Offsets of A, B, C; effective duration and duration of the container.
        double OffsetA, OffsetB, OffsetC, Effective, Duration;
    };
    // In the cue-in case A starts at 0 - 2 = -2 and its mix point is -2 + 170 = 168. B then sits
    // at 168 - 5 = 163 with its mix point at 333, and C at 333 with its mix point at 503 and its
    // end at 513. In the padding case B's mix point, 173 + 170 = 343, lies beyond C's at 340, so
    // the effective duration follows the latest mix point and not the last entry.
    const TCase cases[] = {
        // Three 3-minute files with StartNext at 2:50: 0:00, 2:50, 5:40; 8:30 effective, 8:40.
        {"start-next", 170, 0, 0, 0, false, 0, 170, 340, 510, 520},
        // A dummy between the files is skipped: the next file follows directly.
        {"dummy skipped", 0, 0, 0, 0, true, 0, 180, 360, 540, 540},
        // The first cue-in falls on 0, the second's on the first's mix point.
        {"cue-ins", 170, 2, 5, 0, false, -2, 163, 333, 503, 513},
        // A padded entry starts that much later and moves nothing after it.
        {"padding", 170, 0, 0, 3, false, 0, 173, 170, 343, 353},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        Ref<TContainerPlaylistItem> container = Make<TContainerPlaylistItem>();
        Ref<TMuxFileItem> a = File(u"A"_s, 180), b = File(u"B"_s, 180), c = File(u"C"_s, 180);
        for (TMuxFileItem* item : {a.get(), b.get(), c.get()})
            item->SetCuePosition(ptStartNext, test.StartNext);
        a->SetCuePosition(ptCueIn, test.CueInA);
        b->SetCuePosition(ptCueIn, test.CueInB);
        b->SetPadding(test.PaddingB);
        Ref<IPlaylist> content = container->GetPlaylist();
        content->Add(a.get());
        // The temporary Ref ends with this statement, so from here on the playlist's own reference
        // keeps the dummy alive.
        if (test.DummyBetween)
            content->Add(Make<TDummyPlaylistItem>().get());
        content->Add(b.get());
        content->Add(c.get());

        int errors = 0;
        // The layout is computed during the call, so it can be checked at once. The container's
        // own duration is updated through its message queue and needs the wait further down. A
        // null first argument means that there is no blacklist.
        const Ref<IMultiPlaylist> layout = container->GetMultiPlaylist(nullptr, errors);
        ExpectLayout(layout.get(),
                     {{a.get(), test.OffsetA, 0}, {b.get(), test.OffsetB, 0}, {c.get(), test.OffsetC, 0}});
        EXPECT_NEAR(layout->GetEffectiveDuration(), test.Effective, 1e-9);
        EXPECT_NEAR(layout->GetDuration(), test.Duration, 1e-9);

        // The container follows its content: duration, and the start-next at the last mix point.
        ASSERT_TRUE(DurationBecomes(container.get(), test.Duration));
        EXPECT_NEAR(container->GetEffectiveDuration(), test.Effective, 1e-9);
        EXPECT_NEAR(container->GetEffectiveCuePosition(ptStartNext), test.Effective, 1e-9);
    }
}

TEST_F(MuxTest, NestedContainerIsExpandedOneLevelDeeperAtItsPosition)
{
    Ref<TContainerPlaylistItem> outer = Make<TContainerPlaylistItem>();
    Ref<TContainerPlaylistItem> inner = Make<TContainerPlaylistItem>();
    Ref<TMuxFileItem> a = File(u"A"_s, 180), b = File(u"B"_s, 180), c = File(u"C"_s, 180), d = File(u"D"_s, 180);
    for (TMuxFileItem* item : {a.get(), b.get(), c.get(), d.get()})
        item->SetCuePosition(ptStartNext, 170);
    inner->GetPlaylist()->Add(b.get());
    inner->GetPlaylist()->Add(c.get());
    // The inner container has to settle first: the outer layout places D by the inner mix point,
    // which comes from the inner content. B at 0 and C at 170 end at 350, with the last mix point
    // at 340.
    ASSERT_TRUE(DurationBecomes(inner.get(), 350));
    outer->GetPlaylist()->Add(a.get());
    outer->GetPlaylist()->Add(inner.get());
    outer->GetPlaylist()->Add(d.get());

    int errors = 0;
    const Ref<IMultiPlaylist> layout = outer->GetMultiPlaylist(nullptr, errors);
    // The inner container's mix point is its last inner mix point (340), so D follows at 510.
    ExpectLayout(layout.get(), {{a.get(), 0, 0}, {b.get(), 170, 1}, {c.get(), 340, 1}, {d.get(), 510, 0}});
    // D starts at 170 + 340 = 510 and lasts 180 s, which gives 690.
    ASSERT_TRUE(DurationBecomes(outer.get(), 690));
}

TEST_F(MuxTest, AddedMultiPlaylistsTakeTheGivenRegionAndLevelAndShiftEveryEntry)
{
    Ref<TMuxFileItem> a = File(u"A"_s, 180), b = File(u"B"_s, 180), c = File(u"C"_s, 180);
    const Ref<IMultiPlaylist> source = CreateMultiPlaylist(fInstance.get());
    // The arguments after the item are its offset, whether a container is expanded, region, level
    // and blacklist. The regions and levels stored here differ from those passed to
    // AddMultiPlaylist below, so a value carried over from the source list would show.
    source->AddItem(a.get(), 0, false, 3, 4, nullptr);
    source->AddItem(b.get(), 170, false, 9, 2, nullptr);

    const Ref<IMultiPlaylist> target = CreateMultiPlaylist(fInstance.get());
    target->AddItem(c.get(), 0, false, 0, 0, nullptr);
    // Shifts by 100: the source offsets 0 and 170 become 100 and 270.
    target->AddMultiPlaylist(source.get(), 100, false, 7, 1, nullptr);
    ASSERT_EQ(target->GetCount(), 3);
    const TMultiPlaylistEntry first = target->GetEntry(1), second = target->GetEntry(2);
    EXPECT_EQ(first.Item.get(), static_cast<IPlaylistItem*>(a.get()));
    EXPECT_NEAR(first.Offset, 100, 1e-9);
    EXPECT_NEAR(second.Offset, 270, 1e-9);
    for (const TMultiPlaylistEntry& entry : {first, second}) {
        EXPECT_EQ(entry.Region, 7) << "the stored regions are not used";
        EXPECT_EQ(entry.Level, 1) << "the stored levels are not used";
    }
    // Region 0 comes from C, which was added directly, and region 7 from the two entries of the
    // added list.
    TSetOfByte want;
    want.set(0).set(7);
    EXPECT_EQ(target->GetRegions(), want);
    EXPECT_EQ(source->GetRegions(), TSetOfByte().set(3).set(9));
    EXPECT_EQ(CreateMultiPlaylist(fInstance.get())->GetRegions(), TSetOfByte());

    // A region no output has is refused where the regions are asked for.
    source->AddItem(c.get(), 0, false, 256, 0, nullptr);
    EXPECT_THROW(source->GetRegions(), std::out_of_range);

    // The first entry that cannot be cued stops the addition; what came before it stays.
    const Ref<IMultiPlaylist> mixed = CreateMultiPlaylist(fInstance.get());
    Ref<TDummyPlaylistItem> dummy = Make<TDummyPlaylistItem>();
    dummy->SetTitle(u"Note"_s);
    mixed->AddItem(a.get(), 0, false, 0, 0, nullptr);
    // A single AddItem takes a dummy without complaint. The check for cueable items is made when
    // the whole list is added to another one.
    mixed->AddItem(dummy.get(), 10, false, 0, 0, nullptr);
    mixed->AddItem(b.get(), 20, false, 0, 0, nullptr);
    const Ref<IMultiPlaylist> partial = CreateMultiPlaylist(fInstance.get());
    try {
        partial->AddMultiPlaylist(mixed.get(), 0, false, 0, 0, nullptr);
        // Reached if nothing was thrown. It records a fatal failure and leaves the test, so the
        // checks below do not run on a wrong state.
        FAIL() << "a dummy was laid out";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(u"Item '"_s) && e.Message().endsWith(u"' is not cueable."_s)) << e.what();
        EXPECT_TRUE(e.Message().contains(u"Note"_s)) << e.what();
    }
    // A was added before the dummy threw, and B behind it was not reached. The addition is not
    // rolled back, so a caller that catches the error holds a partly filled list.
    EXPECT_EQ(partial->GetCount(), 1);

    // A blacklisted item is not added; an expanded container plays in the region it was given.
    Ref<IPlaylist> blacklist = fInstance->GetFactory()->CreatePlaylist();
    blacklist->Add(a.get());
    const Ref<IMultiPlaylist> filtered = CreateMultiPlaylist(fInstance.get());
    // A blacklisted item is dropped silently: there is no exception, and the count stays 0.
    filtered->AddItem(a.get(), 0, false, 0, 0, blacklist.get());
    EXPECT_EQ(filtered->GetCount(), 0);
    Ref<TContainerPlaylistItem> container = Make<TContainerPlaylistItem>();
    container->GetPlaylist()->Add(b.get());
    container->GetPlaylist()->Add(c.get());
    ASSERT_TRUE(DurationBecomes(container.get(), 360));
    // Expansion places the content relative to the given offset: B at 50 and C at 50 + 180 = 230.
    // The level of the entries is one deeper than the given one, 2 + 1 = 3, while the region is
    // passed on unchanged.
    filtered->AddItem(container.get(), 50, true, 5, 2, nullptr);
    ASSERT_EQ(filtered->GetCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(filtered->GetEntry(i).Region, 5) << i;
        EXPECT_EQ(filtered->GetEntry(i).Level, 3) << i;
    }
    EXPECT_NEAR(filtered->GetEntry(1).Offset, 230, 1e-9);
}

TEST_F(MuxTest, NewContainersAndTheCache)
{
    Ref<TContainerPlaylistItem> container = Make<TContainerPlaylistItem>();
    EXPECT_EQ(container->GetTitle(), u"Container"_s);
    EXPECT_EQ(container->GetItemType(), pitContainer);
    EXPECT_EQ(container->GetItemCategory(), picContainer);
    EXPECT_TRUE(container->IsEmpty());
    EXPECT_TRUE(container->IsContentEmpty());
    EXPECT_DOUBLE_EQ(container->GetInnerFadeDuration(), 2.0);

    // Holding this Ref matters for the comparison after the change: it keeps the old layout alive,
    // so a rebuilt one cannot be placed at the same address and look unchanged.
    const Ref<IMultiPlaylist> first = container->GetCachedMultiPlaylist();
    EXPECT_EQ(container->GetCachedMultiPlaylist().get(), first.get()) << "no change: the same object";
    container->GetPlaylist()->Add(File(u"A"_s, 10).get());
    // The cached layout is replaced once the change message has been handled. Asking for it before
    // the new duration shows could still return the old object.
    ASSERT_TRUE(DurationBecomes(container.get(), 10));
    EXPECT_NE(container->GetCachedMultiPlaylist().get(), first.get()) << "a content change rebuilds the cache";
    EXPECT_EQ(container->GetCachedMultiPlaylist()->GetCount(), 1);
    EXPECT_FALSE(container->IsEmpty());

    // AutoStartNext: an explicit start-next stays; an end-relative one resolves first.
    struct TCase {
        double StartNext;
        double Want;
    } cases[] = {{0, 10}, {2.5, 2.5}, {-1, 9}};
    for (const TCase& test : cases) {
        container->SetCuePosition(ptStartNext, test.StartNext);
        EXPECT_NEAR(container->GetEffectiveCuePosition(ptStartNext), test.Want, 1e-9) << test.StartNext;
    }
}

// ---------------------------------------------------------------------------------------------
// Hook containers

TEST_F(MuxTest, HookContainerPlaysTheHooksFramedByOpenerSweepersAndCloser)
{
    // One composition of a hook container. Frames says whether an opener, a sweeper and a closer
    // are set, and Entries how many of A, B and D go in.
    struct TCase {
        const char* Name;
        bool Frames;
        bool Reverse;
        int Entries;
        std::vector<QString> Titles;  // of the played sequence
        QString Comment;
    };
    // The sweeper goes between two hooks, so n hooks need n - 1 of them. Three framed entries make
    // 1 + 3 + 2 + 1 = 7 parts, and a single entry has none.
    const TCase cases[] = {
        {"framed",
         true,
         false,
         3,
         {u"O"_s, u"[HOOK] A"_s, u"S"_s, u"[HOOK] B"_s, u"S"_s, u"[HOOK] D"_s, u"C"_s},
         u"A\nB\nD"_s},
        {"reversed",
         true,
         true,
         3,
         {u"O"_s, u"[HOOK] D"_s, u"S"_s, u"[HOOK] B"_s, u"S"_s, u"[HOOK] A"_s, u"C"_s},
         u"D\nB\nA"_s},
        {"one entry, no sweeper", true, false, 1, {u"O"_s, u"[HOOK] A"_s, u"C"_s}, u"A"_s},
        {"hooks only", false, false, 2, {u"[HOOK] A"_s, u"[HOOK] B"_s}, u"A\nB"_s},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        // The order is an option of the instance, which the cases share. It is therefore set or
        // cleared for each case; otherwise the reversed case would also turn round the ones after
        // it.
        TGlobalOptions options = fInstance->GetOptions();
        if (test.Reverse)
            options.Include(goReverseHookContainers);
        else
            options.Exclude(goReverseHookContainers);
        fInstance->SetOptions(options);

        Ref<THookContainerPlaylistItem> hook = Make<THookContainerPlaylistItem>();
        if (test.Frames)
            hook->SetFrameItems(File(u"O"_s, 4), File(u"S"_s, 2), File(u"C"_s, 5));
        const QString names[] = {u"A"_s, u"B"_s, u"D"_s};
        for (int i = 0; i < test.Entries; ++i) {
            Ref<TMuxFileItem> entry = File(names[i], 180);
            // There is no hook fade point, so the fade-out starts one second before the hook-out:
            // 68 - 1 = 67.
            entry->SetCuePosition(ptHookIn, 60);
            entry->SetCuePosition(ptHookOut, 68);
            hook->GetPlaylist()->Add(entry.get());
        }
        int errors = 0;
        const Ref<IMultiPlaylist> layout = hook->GetMultiPlaylist(nullptr, errors);
        // Fatal on purpose of the loop below, which uses the layout index to look up the expected
        // title.
        ASSERT_EQ(layout->GetCount(), int(test.Titles.size()));
        // Running end of the previous part on the timeline. Framed: O covers 0 to 4; hook A has
        // its cue-in at 60, so its offset is 4 - 60 = -56 and it hands over at -56 + 67 = 11; S
        // covers 11 to 13; hook B gets 13 - 60 = -47, and so on.
        double start = 0;
        for (int i = 0; i < layout->GetCount(); ++i) {
            SCOPED_TRACE(i);
            const TMultiPlaylistEntry entry = layout->GetEntry(i);
            EXPECT_EQ(entry.Item->GetTitle(), test.Titles[std::size_t(i)]);
            // Back to back: each part's cue-in at the previous part's end.
            const double cueIn = entry.Item->GetEffectiveCuePosition(ptCueIn);
            EXPECT_NEAR(entry.Offset + cueIn, start, 1e-9);
            start = entry.Offset + entry.Item->GetEffectivePlaybackEnd();
            if (entry.Item->GetTitle().startsWith(u"[HOOK]"_s)) {
                // The next part starts where the hook begins its default one-second fade-out.
                EXPECT_DOUBLE_EQ(cueIn, 60);
                EXPECT_DOUBLE_EQ(entry.Item->GetEffectivePlaybackEnd(), 67);
                EXPECT_DOUBLE_EQ(entry.Item->GetCuePosition(ptCueOut), 68);
            }
        }
        // The comment names the source items in played order, one per line, without the hook
        // prefix and without opener, sweepers and closer.
        EXPECT_EQ(hook->GetComment(), test.Comment);
    }
}

// The calculation works on plain values and needs no instance, so this is a test without the
// fixture.
TEST(HookPositions, HookPointsOfTheItemWinAndTheDefaultsFillTheRest)
{
    struct TCase {
        const char* Name;
        double HookIn, HookFade, HookOut, Duration;
        double CueIn, FadeIn, FadeOut, CueOut;
    };
    // Defaults: start 60, length 10, fade-in 0.5, fade-out 1.
    const TCase cases[] = {
        {"all three", 30, 38, 39.5, 200, 30, 30.5, 38, 39.5},
        {"in and fade", 30, 38, 0, 200, 30, 30.5, 38, 39},
        {"in and out", 30, 0, 45, 200, 30, 30.5, 44, 45},
        {"in alone", 30, 0, 0, 200, 30, 30.5, 40, 41},
        {"none", 0, 0, 0, 200, 60, 60.5, 70, 71},
        {"none, out without in", 0, 0, 45, 200, 60, 60.5, 70, 71},
        {"past the end of the file", 195, 0, 0, 200, 195, 195.5, 200, 200},
        {"unknown length", 0, 0, 0, 0, 60, 60.5, 70, 71},
        {"hook shorter than the fade-out", 30, 0, 30.5, 200, 30, 0, 30, 30.5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Zero-initialised, so the positions not assigned below count as not set.
        TCuePositions positions {};
        positions[std::size_t(ptHookIn)] = c.HookIn;
        positions[std::size_t(ptHookFade)] = c.HookFade;
        positions[std::size_t(ptHookOut)] = c.HookOut;
        positions[std::size_t(ptCueIn)] = 12;  // the item's own cue-in plays no part
        const THookPositions hook = CalcHookPositions(positions, c.Duration, THookDefaults {});
        EXPECT_DOUBLE_EQ(hook.CueIn, c.CueIn);
        EXPECT_DOUBLE_EQ(hook.FadeIn, c.FadeIn);
        EXPECT_DOUBLE_EQ(hook.FadeOut, c.FadeOut);
        EXPECT_DOUBLE_EQ(hook.CueOut, c.CueOut);
    }
}

TEST(HookItems, AHookItemIsABareCloneThatPlaysTheHookWithTheConfiguredDefaults)
{
    // Without the fixture this test has to set the logger maker itself, ahead of creating the
    // instance.
    TInstanceData::SetLoggerMaker(MakeInstanceLogger);
    // The hook start and length are in seconds, the fades in milliseconds. They give a cue-in at
    // 20, the end of the fade-in at 20 + 0.25, the start of the fade-out at 20 + 8 = 28 and a
    // cue-out at 28 + 2 = 30.
    audiotest::TAudioTestInstance instance {
        "[Options]\nSystemSampleRate=8000\nDefaultHookStart=20\nDefaultHookDuration=8\nDefaultFadeIn=250\n"
        "DefaultFadeOut=2000\n"};
    RegisterPlaylistClasses(instance->GetFactory());
    RegisterMuxClasses(instance->GetFactory());
    Ref<TMuxFileItem> song = Create<TMuxFileItem>(instance.get());
    song->SetTitle(u"Song"_s);
    song->SetDuration(180);
    // These properties get values that differ from what the hook item is expected to hold, so a
    // property wrongly carried over by the clone cannot pass unnoticed.
    song->SetDatabase(u"db-1"_s);
    song->SetDatabaseID(u"42"_s);
    song->SetItemType(pitMusic);
    song->SetPadding(1.5);
    song->SetCuePosition(ptCueIn, 3);
    song->SetCuePosition(ptStartNext, 170);
    song->GetVolumeEnvelope()->AddPoint(1, 0.5, QString());

    Ref<IPlaylistItem> hook = CreateHookItem(instance.get(), song.get());
    EXPECT_NE(hook.get(), static_cast<IPlaylistItem*>(song.get()));
    EXPECT_EQ(hook->GetTitle(), u"[HOOK] Song"_s);
    EXPECT_TRUE(hook->GetDatabase().isEmpty());
    EXPECT_TRUE(hook->GetDatabaseID().isEmpty());
    EXPECT_EQ(hook->GetItemType(), pitUnknown);
    EXPECT_DOUBLE_EQ(hook->GetPadding(), 0);
    EXPECT_EQ(hook->GetVolumeEnvelope()->GetCount(), 0);
    // Goes through the complete set of cue positions, so those that are not part of the hook are
    // covered too: the song's StartNext of 170 must come out as 0, and its cue-in of 3 must be
    // replaced by 20.
    for (int i = 0; i < CuePositionCount; ++i) {
        const auto type = TEnum<TCuePositionType>::FromOrd(i);
        const double want = type == ptCueIn ? 20 : type == ptFadeIn ? 20.25 : type == ptFadeOut ? 28 : type == ptCueOut ? 30 : 0;
        EXPECT_DOUBLE_EQ(hook->GetCuePosition(type), want) << i;
    }
    // The clone was stripped of its database fields and cue points. These two checks make sure
    // that this happened on the copy and not on the shared source item.
    EXPECT_EQ(song->GetDatabaseID(), u"42"_s) << "the source item is left alone";
    EXPECT_DOUBLE_EQ(song->GetCuePosition(ptCueIn), 3);

    Ref<TDummyPlaylistItem> note = Create<TDummyPlaylistItem>(instance.get());
    note->SetTitle(u"Note"_s);
    try {
        CreateHookItem(instance.get(), note.get());
        FAIL() << "a dummy became a hook";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"The item Note is not cueable for this operation."_s);
    }
}

TEST_F(MuxTest, NewHookContainersAndHandedOverItems)
{
    Ref<THookContainerPlaylistItem> hook = Make<THookContainerPlaylistItem>();
    EXPECT_EQ(hook->GetTitle(), u"Hook Container"_s);
    EXPECT_DOUBLE_EQ(hook->GetInnerFadeDuration(), 1.0);
    EXPECT_TRUE(hook->GetOptions().Contains(pioNoLogging));

    Ref<TAutoHookContainerPlaylistItem> autoHook = Make<TAutoHookContainerPlaylistItem>();
    EXPECT_EQ(autoHook->GetTitle(), u"Automatic Hook Container"_s);
    EXPECT_EQ(autoHook->GetCount(), 3);
    // An automatic hook container has no content until items are handed over, so building a source
    // before that throws.
    EXPECT_THROW(autoHook->BuildSource(apOnAir), EContainerIsEmpty);

    // Stands for the list whose items are handed over. Two items are enough although the
    // container's count is 3.
    Ref<IPlaylist> running = fInstance->GetFactory()->CreatePlaylist();
    Ref<TMuxFileItem> a = File(u"A"_s, 180), b = File(u"B"_s, 180), c = File(u"C"_s, 180);
    running->Add(a.get());
    running->Add(b.get());
    autoHook->SetCurrentItems(running.get());
    ASSERT_TRUE(WaitUntil([&] { return autoHook->GetPlaylist()->GetCount() == 2; }));
    // Held as a Ref so that its address cannot be reused after a rebuild; the pointer comparisons
    // below depend on that.
    const Ref<IPlaylistItem> copy = autoHook->GetPlaylist()->GetItem(0);
    EXPECT_NE(copy.get(), static_cast<IPlaylistItem*>(a.get())) << "the container plays copies";
    EXPECT_EQ(copy->GetTitle(), u"A"_s);

    // The same items again: nothing is touched.
    autoHook->SetCurrentItems(running.get());
    // The title would be the same after a rebuild, so identity is the thing to compare: a new
    // clone at index 0 would show that the content had been replaced.
    EXPECT_EQ(autoHook->GetPlaylist()->GetItem(0).get(), copy.get());
    // One replaced: rebuilt from copies.
    running->Delete(1);
    running->Add(c.get());
    autoHook->SetCurrentItems(running.get());
    ASSERT_EQ(autoHook->GetPlaylist()->GetCount(), 2);
    EXPECT_NE(autoHook->GetPlaylist()->GetItem(0).get(), copy.get());
    EXPECT_EQ(autoHook->GetPlaylist()->GetItem(1)->GetTitle(), u"C"_s);

    Ref<TAutoHookContainerMarkerPlaylistItem> marker = Make<TAutoHookContainerMarkerPlaylistItem>();
    EXPECT_EQ(marker->GetTitle(), u"Automatic Hook Container Marker"_s);
    // The marker counts as a dummy, so it takes a place in a playlist without being playable.
    EXPECT_EQ(marker->GetItemType(), pitDummy);
    EXPECT_FALSE(marker->IsPlayable());
}

// ---------------------------------------------------------------------------------------------
// Stored forms

TEST_F(MuxTest, StoredFormsMatchTheWrittenOnes)
{
    // Saved: each kind against its form written by hand.
    Ref<TContainerPlaylistItem> container = Make<TContainerPlaylistItem>();
    container->SetInnerFadeDuration(1.5);
    Ref<TDummyPlaylistItem> dummy = Make<TDummyPlaylistItem>();
    dummy->SetTitle(u"D"_s);
    container->GetPlaylist()->Add(dummy.get());
    Ref<TAutoHookContainerPlaylistItem> autoHook = Make<TAutoHookContainerPlaylistItem>();
    Ref<TAutoHookContainerPlaylistItem> autoHook5 = Make<TAutoHookContainerPlaylistItem>();
    autoHook5->SetCount(5);
    const Ref<THookContainerPlaylistItem> hook = Make<THookContainerPlaylistItem>();
    const Ref<TAutoHookContainerMarkerPlaylistItem> newMarker = Make<TAutoHookContainerMarkerPlaylistItem>();
    // One item and the exact text it must write. Item is a plain pointer, and the Refs above keep
    // the objects alive. Filter names the parts to leave out, so 0 writes everything.
    struct TSaved {
        const char* Name;
        IPlaylistItem* Item;
        std::uint32_t Filter;
        QString XML;
    };
    // Whole strings are compared, so the order of the elements is part of the check. The fade is
    // written with three decimals, 1.5 as 1.500. A count of 3 is the default and is left out,
    // while 5 is written.
    const TSaved saved[] = {
        {"container", container.get(), 0,
         u"<PlaylistItem Class=\"Container\"><Playlist><PlaylistItem Class=\"Dummy\"><Title>D</Title><Type>Dummy</Type>"
         "</PlaylistItem></Playlist><InnerFadeDuration>1.500</InnerFadeDuration><Title>Container</Title>"
         "<Type>Container</Type></PlaylistItem>"_s},
        {"container without its content", container.get(), pidContainerContent,
         u"<PlaylistItem Class=\"Container\"><InnerFadeDuration>1.500</InnerFadeDuration><Title>Container</Title>"
         "<Type>Container</Type></PlaylistItem>"_s},
        {"new hook container", hook.get(), 0,
         u"<PlaylistItem Class=\"HookContainer\"><InnerFadeDuration>1.000</InnerFadeDuration><Title>Hook "
         u"Container</Title>"
         "<Type>Container</Type><Options><NoLogging/></Options></PlaylistItem>"_s},
        {"new automatic hook container", autoHook.get(), 0,
         u"<PlaylistItem Class=\"AutoHookContainer\"><InnerFadeDuration>1.000</InnerFadeDuration>"
         "<Title>Automatic Hook Container</Title><Type>Container</Type><Options><NoLogging/></Options></PlaylistItem>"_s},
        {"automatic hook container of 5", autoHook5.get(), 0,
         u"<PlaylistItem Class=\"AutoHookContainer\"><Count>5</Count><InnerFadeDuration>1.000</InnerFadeDuration>"
         "<Title>Automatic Hook Container</Title><Type>Container</Type><Options><NoLogging/></Options></PlaylistItem>"_s},
        {"marker", newMarker.get(), 0,
         u"<PlaylistItem Class=\"AutoHookContainerMarker\"><Title>Automatic Hook Container Marker</Title>"
         "<Type>Dummy</Type></PlaylistItem>"_s},
    };
    for (const TSaved& test : saved) {
        SCOPED_TRACE(test.Name);
        EXPECT_EQ(test.Item->GetFilteredXML(test.Filter), test.XML);
    }

    // Read: hand-written forms (values in any order, defaults left out).
    struct TRead {
        const char* Name;
        QString XML;
        QString ClassID;
        double InnerFade;
        int Count;  // -1: not an automatic hook container
        int Entries;
    };
    // A missing fade reads as 2.0, for automatic hook containers too, although a newly made one
    // starts with 1.0. That is why the saved forms above must spell out 1.000: left out, the value
    // would change when read back.
    const TRead read[] = {
        {"container",
         u"<PlaylistItem Class=\"Container\"><Title>Morning</Title><InnerFadeDuration>1.5</InnerFadeDuration>"
         "<Playlist><PlaylistItem Class=\"Dummy\"><Title>D</Title></PlaylistItem></Playlist></PlaylistItem>"_s,
         u"Container"_s, 1.5, -1, 1},
        {"container without content", u"<PlaylistItem Class=\"Container\"><Title>Morning</Title></PlaylistItem>"_s,
         u"Container"_s, 2.0, -1, 0},
        {"hook container",
         u"<PlaylistItem Class=\"HookContainer\"><Title>Teaser</Title>"
         "<InnerFadeDuration>1</InnerFadeDuration></PlaylistItem>"_s,
         u"HookContainer"_s, 1.0, -1, 0},
        {"automatic hook container",
         u"<PlaylistItem Class=\"AutoHookContainer\"><Title>Next</Title><Count>5</Count>"
         "</PlaylistItem>"_s,
         u"AutoHookContainer"_s, 2.0, 5, 0},
        {"automatic hook container, default count",
         u"<PlaylistItem Class=\"AutoHookContainer\"><Title>Next</Title>"
         "</PlaylistItem>"_s,
         u"AutoHookContainer"_s, 2.0, 3, 0},
    };
    for (const TRead& test : read) {
        SCOPED_TRACE(test.Name);
        const Ref<IPlaylistItem> item = fInstance->GetFactory()->CreatePlaylistItemFromXMLString(test.XML);
        ASSERT_TRUE(item);
        EXPECT_EQ(dynamic_cast<IUpdateObject*>(item.get())->GetObjectClassID(), test.ClassID);
        // The casts give plain pointers into the object that item owns, so they are valid for this
        // pass of the loop.
        auto* containerLike = dynamic_cast<IAggregatedContainerPlaylistItem*>(item.get());
        ASSERT_TRUE(containerLike);
        EXPECT_DOUBLE_EQ(containerLike->GetInnerFadeDuration(), test.InnerFade);
        EXPECT_EQ(containerLike->GetPlaylist()->GetCount(), test.Entries);
        if (test.Count >= 0) {
            EXPECT_EQ(dynamic_cast<IAutoHookContainerPlaylistItem*>(item.get())->GetCount(), test.Count);
        }
        // Written and read again, it is the same.
        const QString written = item->GetFilteredXML(0);
        EXPECT_EQ(fInstance->GetFactory()->CreatePlaylistItemFromXMLString(written)->GetFilteredXML(0), written);
    }
    const Ref<IPlaylistItem> marker = fInstance->GetFactory()->CreatePlaylistItemFromXMLString(
        u"<PlaylistItem Class=\"AutoHookContainerMarker\"><Title>Hooks from here</Title></PlaylistItem>"_s);
    EXPECT_EQ(dynamic_cast<IUpdateObject*>(marker.get())->GetObjectClassID(), u"AutoHookContainerMarker"_s);
    EXPECT_EQ(marker->GetTitle(), u"Hooks from here"_s);
}

// ---------------------------------------------------------------------------------------------
// Playing: the multiplexer

class MuxPlayTest : public MuxTest {
protected:
    // Two items at offsets 0 and 180 s, each with cue-in 2 s, 182 s long (fade end 182 s).
    void MakeTwoItems(bool iSecondOpens = true)
    {
        // The second file sits at 180 and sounds from its cue-in at 2 s, so it joins at 182,
        // exactly where the first ends. Nothing overlaps, and the timeline is 180 + 182 = 362 s
        // long. With iSecondOpens false, B has a duration but no bytes.
        fA = File(u"A"_s, 182, true);
        fB = File(u"B"_s, 182, iSecondOpens);
        for (TMuxFileItem* item : {fA.get(), fB.get()})
            item->SetCuePosition(ptCueIn, 2);
        // Passed to the source as the item it plays for. It stays empty, and the layout comes from
        // the list made by hand below.
        fContainer = Make<TContainerPlaylistItem>();
        fList = CreateMultiPlaylist(fInstance.get());
        fList->AddItem(fA.get(), 0, false, 0, 0, nullptr);
        fList->AddItem(fB.get(), 180, false, 0, 0, nullptr);
    }
    Ref<TBassMultiAudioSource> Open(bool iFailsafe)
    {
        TSetOfByte regions;
        // Marks the complete set of regions as played. Without failsafe, an item that cannot be
        // opened makes the creation below throw.
        regions.set();
        Ref<IAudioSource> source
            = CreateMultiAudioSource(fInstance.get(), fContainer.get(), fList.get(), regions, apOnAir, iFailsafe);
        // The new Ref is made while source still holds the object, so the object outlives this
        // function.
        return Ref<TBassMultiAudioSource>(dynamic_cast<TBassMultiAudioSource*>(source.get()));
    }
    // iFrames of the source's channel (channel 0 only), the syncs dispatched after each block.
    std::vector<float> Pull(TBassMultiAudioSource& iSource, std::int64_t iFrames)
    {
        // Reads blocks of at most one second, so events are delivered at least once per second of
        // audio instead of piling up until the end.
        Channel& channel = *iSource.GetChannel();
        const int channels = channel.format().channels;
        std::vector<float> block(std::size_t(kRate) * std::size_t(channels));
        std::vector<float> result;
        result.reserve(std::size_t(iFrames));
        while (iFrames > 0) {
            const std::int64_t n = std::min<std::int64_t>(iFrames, kRate);
            // A read near the end may fill less than was asked for. Without clearing, the samples
            // of the previous block would remain and look like audio after the end.
            std::fill(block.begin(), block.end(), 0.0f);
            channel.read(block.data(), n);
            // Takes the first sample of each interleaved frame. The result has the requested
            // number of frames even if the channel ends early, so tests can index past the end of
            // the timeline and find zeros.
            for (std::int64_t f = 0; f < n; ++f)
                result.push_back(block[std::size_t(f * channels)]);
            iFrames -= n;
            fInstance.engine().dispatchEvents();
        }
        return result;
    }

    Ref<TMuxFileItem> fA, fB;
    Ref<TContainerPlaylistItem> fContainer;
    Ref<IMultiPlaylist> fList;
};

TEST_F(MuxPlayTest, SecondItemJoinsAfterItsDelayAndASeekOpensItInTheMiddle)
{
    MakeTwoItems();
    Ref<TBassMultiAudioSource> source = Open(false);
    const Ref<TBassStreamMultiplexer> mux = source->GetMultiplexer();
    ASSERT_EQ(mux->GetItemCount(), 2);
    EXPECT_DOUBLE_EQ(source->GetDuration(), 362);
    EXPECT_DOUBLE_EQ(mux->GetItemInfo(1).CueIn, 2);
    EXPECT_DOUBLE_EQ(mux->GetItemInfo(1).PlayUntil, 182);

    // From 0: A sounds from 2 s to 182 s (file frames 2 s..182 s), B joins after its delay of
    // 182 s at its cue-in and plays 180 s.
    const std::vector<float> out = Pull(*source, Frames(362) + 100);
    // Shift moves the timeline frame and the file frame together, which puts a probe on either
    // side of a boundary. At 182 s, shift -1 is frame 1455999, the last of A at the same file
    // frame. Shift 0 is frame 1456000, where B plays its file frame 16000, its cue-in.
    struct TProbe {
        double At;  // timeline seconds
        TMuxFileItem* Item;  // null: silence
        double FileAt;  // the item's file seconds at that frame
        std::int64_t Shift;  // frames after At
    };
    const TProbe probes[] = {
        {0, nullptr, 0, 0},      {2, nullptr, 0, -1},      {2, fA.get(), 2, 0},
        {100, fA.get(), 100, 0}, {182, fA.get(), 182, -1}, {182, fB.get(), 2, 0},
        {300, fB.get(), 120, 0}, {362, fB.get(), 182, -1}, {362, nullptr, 0, 0},
    };
    for (const TProbe& probe : probes) {
        const std::int64_t frame = Frames(probe.At) + probe.Shift;
        SCOPED_TRACE(frame);
        // Exact equality is possible because the item plays without a fade or a change of rate, so
        // the samples reach the output unchanged.
        const float want = probe.Item ? RampSample(Frames(probe.FileAt) + probe.Shift, 0) : 0.0f;
        EXPECT_EQ(out[std::size_t(frame)], want);
    }

    // A seek to 190 s: A is over, B plays on from its file position 10 s for the 172 s left.
    source->SetPosition(190);
    EXPECT_NEAR(source->GetPosition(), 190, 1e-9);
    const std::vector<float> after = Pull(*source, Frames(172) + 100);
    EXPECT_EQ(after[0], RampSample(Frames(10), 0));
    EXPECT_EQ(after[std::size_t(Frames(100))], RampSample(Frames(110), 0));
    EXPECT_EQ(after[std::size_t(Frames(172) - 1)], RampSample(Frames(182) - 1, 0));
    EXPECT_EQ(after[std::size_t(Frames(172))], 0.0f);
    EXPECT_NEAR(source->GetPosition(), 362, 1e-9) << "the timeline ends with its last item";
}

// A looping container goes back to its timeline's start at its end: the items that start
// right away keep their start decoded, so the jump back plays them from memory, to the frame and
// on across the seam where the read-ahead takes over; items that start later need nothing kept.
TEST_F(MuxPlayTest, ALoopingContainerKeepsTheStartOfItsFirstItemDecoded)
{
    MakeTwoItems();
    // Changed before the source is opened, since the cue-in is taken up there. A lies at offset 0,
    // so a timeline frame and a file frame have the same number, which the loop below makes use
    // of.
    fA->SetCuePosition(ptCueIn, 0.5);  // sounds half a second into the timeline
    Ref<TBassMultiAudioSource> source = Open(false);
    const Ref<TBassStreamMultiplexer> mux = source->GetMultiplexer();
    auto* first = dynamic_cast<DecodeChannel*>(mux->GetItemInfo(0).Channel.get());
    auto* second = dynamic_cast<DecodeChannel*>(mux->GetItemInfo(1).Channel.get());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->preparedSeekTarget(), -1) << "nothing kept while it does not loop";

    // The option takes effect on the channels that are already open. The target is A's cue-in in
    // file frames: 0.5 * 8000 = 4000.
    source->SetOptions({asoLoop});
    EXPECT_EQ(first->preparedSeekTarget(), Frames(0.5)) << "the first item's cue-in";
    EXPECT_EQ(second->preparedSeekTarget(), -1) << "the second starts 180 s later";
    (void)Pull(*source, Frames(3));  // decoding for the pull prepares the target too
    // Has to hold before the seek. If the start were not decoded yet, the jump would go the
    // ordinary way and the counter below would not tell anything.
    ASSERT_TRUE(first->seekTargetReady());

    // The way back to the start that a loop takes.
    source->SetPosition(0);
    const std::vector<float> out = Pull(*source, Frames(3));
    // The samples would be the same after an ordinary seek, so this counter is what proves that
    // the kept start was used.
    EXPECT_EQ(first->preparedSeeks(), 1u);
    EXPECT_EQ(out[std::size_t(Frames(0.5) - 1)], 0.0f);
    // Compares frames 4000 to 23999 one by one, so a frame missing or doubled where memory hands
    // over to the running decoder is found. It stops at the first mismatch rather than reporting
    // thousands.
    for (std::int64_t f = Frames(0.5); f < Frames(3); ++f)
        ASSERT_EQ(out[std::size_t(f)], RampSample(f, 0)) << "timeline frame " << f;

    source->SetOptions({});
    // Switching the loop off also gives up the kept start.
    EXPECT_EQ(first->preparedSeekTarget(), -1);
}

TEST_F(MuxPlayTest, EachSubItemHasItsOwnLogEntryWhileItSounds)
{
    MakeTwoItems();
    // Attached to the logger before the source exists, so no start message can be missed.
    TRecorder log(fInstance.get());
    Ref<ILogger> logger = QueryRef<ILogger>(fInstance->GetLogger());
    ASSERT_TRUE(logger);
    logger->AddObserver(log.Handle());

    Ref<TBassMultiAudioSource> source = Open(false);
    source->SetOptions({asoLogging});
    // Plays into a sink so that it counts as playing; the test pulls the source itself.
    TMixerChannel sinkMixer = fInstance.engine().createMixer(StreamFormat {kRate, 2}, {});
    Ref<TBassMixer> sink = Create<TBassMixer>(fInstance.get(), sinkMixer, 1);
    source->Attach(sink.get());
    source->Start();
    ASSERT_TRUE(source->GetIsPlaying());

    // Turns the references into plain pointers so that the result can be compared with the
    // expected list in one go.
    const auto logged = [&] {
        std::vector<IPlaylistItem*> items;
        for (const Ref<IPlaylistItem>& item : source->GetLoggedItems())
            items.push_back(item.get());
        return items;
    };
    // The state expected once the timeline has been rendered up to Until. Starts and Stops are
    // running totals since the beginning, not counts per step.
    struct TStep {
        double Until;  // render up to this timeline second
        std::vector<IPlaylistItem*> Logged;
        std::size_t Starts, Stops;
        QString Title;  // the source's dynamic title: the sub-item that started last
    };
    // At the end the source stops by itself, which forgets the last sub-item.
    const TStep steps[] = {
        {1, {}, 0, 0, {}},
        {3, {fA.get()}, 1, 0, u"A"_s},
        {183, {fB.get()}, 2, 1, u"B"_s},
        {363, {}, 2, 2, {}},
    };
    double at = 0;
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Until);
        // Rendering goes on from where the last step ended, so just the difference is asked for:
        // 1, 2, 180 and 180 seconds.
        Render(*sinkMixer, Frames(step.Until - at));
        fInstance.engine().dispatchEvents();
        at = step.Until;
        // Messages arrive through a queue, so the counts are waited for. The container is left
        // out, because its messages would otherwise be counted with those of the sub-items.
        ASSERT_TRUE(WaitUntil([&] { return log.Items(MSG_ITEM_START, fContainer.get()).size() == step.Starts; }));
        ASSERT_TRUE(WaitUntil([&] { return log.Items(MSG_ITEM_STOP, fContainer.get()).size() == step.Stops; }));
        // The source reacts to its end on the audio dispatcher's thread, after the sub-item's
        // entry has closed: wait for it rather than read it at once.
        EXPECT_TRUE(WaitUntil([&] { return logged() == step.Logged && source->GetDynamicTitle() == step.Title; }))
            << "title " << source->GetDynamicTitle().toStdString() << ", " << logged().size() << " logged";
    }
    EXPECT_EQ(log.Items(MSG_ITEM_START, fContainer.get()), (std::vector<IPlaylistItem*> {fA.get(), fB.get()}));
    EXPECT_TRUE(WaitUntil([&] { return !source->GetIsPlaying(); }));
}

TEST_F(MuxPlayTest, AFileThatDoesNotOpenPlaysSilenceOfItsLengthWhenFailsafe)
{
    // B is given no bytes, so opening it fails while its stated length of 182 s is still known.
    MakeTwoItems(false);
    // The inner handler checks the message and throws the exception on, so that the outer
    // expectation still sees it. The text is compared up to the name of the failing call, and the
    // reason behind it is left open.
    EXPECT_THROW(
        {
            try {
                Open(false);
            } catch (const Exception& e) {
                EXPECT_TRUE(e.Message().startsWith(u"Cannot handle item \"B.wav\": BASS_StreamCreateFile: "_s))
                    << e.Message().toStdString();
                throw;
            }
        },
        Exception);

    Ref<TBassMultiAudioSource> source = Open(true);
    const Ref<TBassStreamMultiplexer> mux = source->GetMultiplexer();
    // The item keeps its place in the multiplexer with silence for audio. Its length comes from
    // the playlist item, as there is no file to ask.
    EXPECT_TRUE(mux->GetItemInfo(1).Silenced);
    EXPECT_DOUBLE_EQ(mux->GetItemInfo(1).Duration, 182);
    EXPECT_DOUBLE_EQ(source->GetDuration(), 362) << "the timeline stays as planned";
    const std::vector<float> out = Pull(*source, Frames(362) + 10);
    EXPECT_EQ(out[std::size_t(Frames(182) - 1)], RampSample(Frames(182) - 1, 0));
    // Probes at the start, in the middle and shortly before the end of the stretch that B would
    // have filled.
    for (double at : {182.0, 250.0, 361.9})
        EXPECT_EQ(out[std::size_t(Frames(at))], 0.0f) << at;
    EXPECT_TRUE(source->GetChannel()->ended() || out.back() == 0.0f);
}

TEST_F(MuxPlayTest, ContainerBuildsItsSourceOrSaysItIsEmpty)
{
    Ref<TContainerPlaylistItem> container = Make<TContainerPlaylistItem>();
    try {
        container->BuildSource(apOnAir);
        FAIL() << "an empty container plays nothing";
    } catch (const EContainerIsEmpty& e) {
        // Catches the specific type, because callers can tell an empty container from a failure to
        // open by it.
        EXPECT_EQ(e.Message(), u"Container is empty."_s);
    }
    // Only a dummy: blacklisted, still empty.
    container->GetPlaylist()->Add(Make<TDummyPlaylistItem>().get());
    EXPECT_THROW(container->BuildSource(apOnAir), EContainerIsEmpty);

    // A missing file: its error leaves without failsafe; with it, the rest plays.
    Ref<TMuxFileItem> good = File(u"Good"_s, 3, true), bad = File(u"Bad"_s, 3, false);
    container->GetPlaylist()->Add(good.get());
    container->GetPlaylist()->Add(bad.get());
    EXPECT_ANY_THROW(container->BuildSource(apOnAir));
    // The options are fetched, changed and set again; changing the fetched copy alone is not
    // relied upon to reach the container.
    TPlaylistItemOptions options = container->GetOptions();
    options.Include(pioFailsafeContainerPlayback);
    container->SetOptions(options);
    const Ref<IAudioSource> source = container->BuildSource(apOnAir);
    auto* multi = dynamic_cast<TBassMultiAudioSource*>(source.get());
    ASSERT_TRUE(multi);
    // Built from the container, the file that does not open is missing altogether, and the source
    // lasts 3 s instead of 6. This differs from opening a finished list with failsafe, where
    // silence keeps the place.
    EXPECT_EQ(multi->GetMultiplexer()->GetItemCount(), 1);
    EXPECT_DOUBLE_EQ(source->GetDuration(), 3);
    const std::vector<float> out = Render(*multi->GetChannel(), Frames(3));
    // Render returns interleaved stereo, unlike Pull, so frame 8000 of the first channel is at
    // index 16000.
    EXPECT_EQ(out[std::size_t(Frames(1)) * 2], RampSample(Frames(1), 0));
}

TEST_F(MuxPlayTest, NestedContainersAndSilenceItemsPlayInPlace)
{
    // A, a silence item of 2 s, then a nested container holding B: B starts at 5 s exactly.
    Ref<TMuxFileItem> a = File(u"A"_s, 3, true), b = File(u"B"_s, 3, true);
    Ref<TSilencePlaylistItem> pause = Make<TSilencePlaylistItem>();
    pause->SetDuration(2);
    Ref<TContainerPlaylistItem> inner = Make<TContainerPlaylistItem>();
    inner->GetPlaylist()->Add(b.get());
    // The outer layout uses the inner container's length, so that has to be known before the
    // source is built.
    ASSERT_TRUE(DurationBecomes(inner.get(), 3));
    // An empty nested container has nothing to play and fails nothing.
    Ref<TContainerPlaylistItem> empty = Make<TContainerPlaylistItem>();
    Ref<TContainerPlaylistItem> outer = Make<TContainerPlaylistItem>();
    // The list type is spelled out because the elements point to different classes and no common
    // type could be deduced.
    for (IPlaylistItem* item : std::initializer_list<IPlaylistItem*> {a.get(), pause.get(), empty.get(), inner.get()})
        outer->GetPlaylist()->Add(item);

    const Ref<IAudioSource> source = outer->BuildSource(apOnAir);
    auto* multi = dynamic_cast<TBassMultiAudioSource*>(source.get());
    ASSERT_TRUE(multi);
    EXPECT_DOUBLE_EQ(source->GetDuration(), 8);
    // A, the silence and B. The empty container adds no item and no time, so the total is 3 + 2 +
    // 3 = 8 s.
    ASSERT_EQ(multi->GetMultiplexer()->GetItemCount(), 3);
    const std::vector<float> out = Pull(*multi, Frames(8) + 10);
    // Probes both sides of each boundary: A ends at 3 s, the silence lasts until 5, and B then
    // plays from its own frame 0. The ramp differs from frame to frame, so a start that is one
    // frame off fails.
    struct TProbe {
        std::int64_t Frame;
        float Want;
    } probes[] = {
        {0, RampSample(0, 0)},
        {Frames(3) - 1, RampSample(Frames(3) - 1, 0)},
        {Frames(3), 0.0f},
        {Frames(5) - 1, 0.0f},
        {Frames(5), RampSample(0, 0)},
        {Frames(8) - 1, RampSample(Frames(3) - 1, 0)},
        {Frames(8), 0.0f},
    };
    for (const TProbe& probe : probes)
        EXPECT_EQ(out[std::size_t(probe.Frame)], probe.Want) << probe.Frame;
}

TEST_F(MuxPlayTest, FadesBecomeTheItemsMixerEnvelope)
{
    // Cue-in 2 s, fade-in to 4 s, fade-out from 100 s to the fade end at 104 s.
    MakeTwoItems();
    // Cue positions are places in the file, not lengths: the fade-in lasts from the cue-in at 2 to
    // 4, two seconds. They are set before opening, when the envelope is built.
    fA->SetCuePosition(ptFadeIn, 4);
    fA->SetCuePosition(ptFadeOut, 100);
    fA->SetCuePosition(ptFadeEnd, 104);
    Ref<TBassMultiAudioSource> source = Open(false);
    EXPECT_TRUE(source->GetMultiplexer()->GetItemInfo(0).HasEnvelope);
    EXPECT_FALSE(source->GetMultiplexer()->GetItemInfo(1).HasEnvelope) << "no fades, no envelope of its own";
    const std::vector<float> out = Pull(*source, Frames(110));
    // Output divided by the file's sample at the same time gives the gain. This works for A
    // because its offset is 0, so timeline and file seconds agree.
    const auto gain = [&](double iAt) { return out[std::size_t(Frames(iAt))] / RampSample(Frames(iAt), 0); };
    EXPECT_NEAR(gain(2), 0.0f, 1e-6) << "silent at its cue-in";
    // The bounds within the fade are wide because the shape of the curve is not fixed here, just
    // that it lies between silence and full level.
    EXPECT_GT(gain(3), 0.01f);
    EXPECT_LT(gain(3), 0.99f);
    EXPECT_EQ(out[std::size_t(Frames(4))], RampSample(Frames(4), 0)) << "full from the end of the fade-in";
    EXPECT_EQ(out[std::size_t(Frames(100))], RampSample(Frames(100), 0)) << "full up to the fade-out";
    EXPECT_GT(gain(102), 0.01f);
    EXPECT_LT(gain(102), 0.99f);
    EXPECT_LT(std::abs(gain(103.99)), 0.01f);
    EXPECT_EQ(out[std::size_t(Frames(104))], 0.0f) << "over at its fade end";
}

TEST_F(MuxPlayTest, PauseReportsThePlayingItemsStoppedAndResumeStartedAgain)
{
    MakeTwoItems();
    TRecorder log(fInstance.get());
    QueryRef<ILogger>(fInstance->GetLogger())->AddObserver(log.Handle());
    Ref<TBassMultiAudioSource> source = Open(false);
    source->SetOptions({asoLogging});
    TMixerChannel sinkMixer = fInstance.engine().createMixer(StreamFormat {kRate, 2}, {});
    Ref<TBassMixer> sink = Create<TBassMixer>(fInstance.get(), sinkMixer, 1);
    source->Attach(sink.get());
    source->Start();
    // Rendering through the sink to 10 s passes A's cue-in at 2 s, so one start is due and B is
    // still far off.
    Render(*sinkMixer, Frames(10));
    fInstance.engine().dispatchEvents();
    ASSERT_TRUE(WaitUntil([&] { return log.Items(MSG_ITEM_START, fContainer.get()).size() == 1; }));

    source->Pause();
    ASSERT_TRUE(WaitUntil([&] { return log.Items(MSG_ITEM_STOP, fContainer.get()).size() == 1; }));
    // Pausing closes the log entries of the sounding items, so none is left open while nothing is
    // heard.
    EXPECT_TRUE(source->GetLoggedItems().empty());
    source->Start();
    // Resuming gives A a second start message although its playback merely continues. Code that
    // counts starts has to expect this.
    ASSERT_TRUE(WaitUntil([&] { return log.Items(MSG_ITEM_START, fContainer.get()).size() == 2; }));
    EXPECT_EQ(log.Items(MSG_ITEM_START, fContainer.get()).back(), static_cast<IPlaylistItem*>(fA.get()));
    // Resumed where it paused: the next frame is A's frame at 10 s.
    const std::vector<float> out = Render(*sinkMixer, 1);
    EXPECT_EQ(out[0], RampSample(Frames(10), 0));
    source->Stop();
}

TEST_F(MuxPlayTest, ItemStartsToJumpToAndRegionsOutsideThePlayedSet)
{
    MakeTwoItems();
    Ref<TBassMultiAudioSource> source = Open(false);
    // Position is where the source stands. Before is taken off the start that was found, and the
    // result is held at 0.
    struct TCase {
        double Position;
        double Before;
        double Previous, Next;
    } cases[] = {
        {0, 0, 0, 2},  // before the first start: 0; the next start is A's cue-in
        {0, 1, 0, 1},       {100, 0, 2, 182},  // inside A: A's start and B's
        {100, 5, 0, 177},   {190, 0, 182, 362},  // after the last start: the duration
        {190, 200, 0, 162},  // never below 0
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Position);
        // Both searches start from the current position, so it has to be set anew for each case.
        source->SetPosition(test.Position);
        EXPECT_DOUBLE_EQ(source->FindPreviousOffset(0, test.Before), test.Previous);
        EXPECT_DOUBLE_EQ(source->FindNextOffset(0, test.Before), test.Next);
    }
    // The offset is the place of the file's start in the list, 180, and not the 182 at which the
    // item is heard.
    EXPECT_DOUBLE_EQ(source->GetItemOffset(1), 180);

    // B in region 1, only region 0 played: B is not opened but still ends the timeline.
    fList = CreateMultiPlaylist(fInstance.get());
    fList->AddItem(fA.get(), 0, false, 0, 0, nullptr);
    fList->AddItem(fB.get(), 180, false, 1, 0, nullptr);
    TSetOfByte regions;
    regions.set(0);
    Ref<IAudioSource> regional
        = CreateMultiAudioSource(fInstance.get(), fContainer.get(), fList.get(), regions, apOnAir, false);
    auto* multi = dynamic_cast<TBassMultiAudioSource*>(regional.get());
    // The item is still listed in the multiplexer, but its channel is null. Code that walks the
    // items has to check for that.
    EXPECT_FALSE(multi->GetMultiplexer()->GetItemInfo(1).Channel);
    EXPECT_DOUBLE_EQ(regional->GetDuration(), 362);
}

TEST_F(MuxPlayTest, HookContainerLeavesOutWhatHasNoHookAndPlaysTheRest)
{
    Ref<THookContainerPlaylistItem> hook = Make<THookContainerPlaylistItem>();
    Ref<TMuxFileItem> a = File(u"A"_s, 3, true);
    a->SetCuePosition(ptHookIn, 1);
    // Fade and out at the same point mean that there is no fade-out. The hook runs from 1 to 2 s
    // of the file, with the default fade-in of half a second.
    a->SetCuePosition(ptHookFade, 2);
    a->SetCuePosition(ptHookOut, 2);
    hook->GetPlaylist()->Add(Make<TDummyPlaylistItem>().get());
    // The edit goes through although the content cannot be laid out without a blacklist.
    EXPECT_NO_THROW(hook->GetPlaylist()->Add(a.get()));
    int errors = 0;
    try {
        // Asked for directly and without a blacklist, the layout reports the dummy as an error.
        // Building a source, as done below, passes over it instead.
        hook->GetMultiPlaylist(nullptr, errors);
        FAIL() << "a dummy has no hook";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"The item Dummy is not cueable for this operation."_s);
    }
    // Played, the dummy is left out: one second of A's hook, faded in over its first half second.
    const Ref<IAudioSource> source = hook->BuildSource(apOnAir);
    auto* multi = dynamic_cast<TBassMultiAudioSource*>(source.get());
    ASSERT_TRUE(multi);
    EXPECT_DOUBLE_EQ(source->GetDuration(), 1);
    const std::vector<float> out = Pull(*multi, Frames(1) + 10);
    // The first frame is still within the fade-in, so it has to be quieter than the file's frame
    // at 1 s.
    EXPECT_LT(std::abs(out[0]), std::abs(RampSample(Frames(1), 0)));
    // Beyond the half second of fade-in the level is full, and 0.75 s into the hook is 1.75 s in
    // the file.
    EXPECT_EQ(out[std::size_t(Frames(0.75))], RampSample(Frames(1.75), 0));
    EXPECT_EQ(out[std::size_t(Frames(1) - 1)], RampSample(Frames(2) - 1, 0));
    EXPECT_EQ(out[std::size_t(Frames(1))], 0.0f);
}

TEST_F(MuxTest, EachRegionPlaysOnItsOwnChannelsOfTheSource)
{
    // One active region besides region 0: the source has 2 x (1 + 1) channels.
    audiotest::TAudioTestInstance instance {"[Options]\nSystemSampleRate=8000\n[Regions]\nActiveCount=1\n"};
    Ref<TMuxFileItem> a = Create<TMuxFileItem>(instance.get()), b = Create<TMuxFileItem>(instance.get());
    for (TMuxFileItem* item : {a.get(), b.get()}) {
        item->SetDuration(1);
        item->Bytes = audiotest::RampWav(kRate, Frames(1));
    }
    Ref<IMultiPlaylist> list = CreateMultiPlaylist(instance.get());
    list->AddItem(a.get(), 0, false, 0, 0, nullptr);
    // The second item starts at 0.5 s in region 1, so both sound together until 1 s, and a mix-up
    // of their channels would be heard in that time.
    list->AddItem(b.get(), 0.5, false, 1, 0, nullptr);
    Ref<TContainerPlaylistItem> container = Create<TContainerPlaylistItem>(instance.get());
    TSetOfByte regions;
    regions.set();
    Ref<IAudioSource> source
        = CreateMultiAudioSource(instance.get(), container.get(), list.get(), regions, apOnAir, false);
    Channel& channel = *dynamic_cast<TBassMultiAudioSource*>(source.get())->GetChannel();
    // The probes below compute indexes with four channels per frame, so another number must stop
    // the test here.
    ASSERT_EQ(channel.format().channels, 4);
    const std::vector<float> out = Render(channel, Frames(1.5));
    // Region 0 uses channels 0 and 1, region 1 uses 2 and 3. At 0.75 s channel 0 carries A at 0.75
    // and channel 2 carries B at 0.75 - 0.5 = 0.25. At 1.25 s A is over and its channels are
    // silent while B is at 0.75.
    struct TProbe {
        double At;
        int Channel;
        float Want;
    } probes[] = {
        {0.25, 0, RampSample(Frames(0.25), 0)},
        {0.25, 1, RampSample(Frames(0.25), 1)},
        {0.25, 2, 0.0f},
        {0.25, 3, 0.0f},
        {0.75, 0, RampSample(Frames(0.75), 0)},
        {0.75, 2, RampSample(Frames(0.25), 0)},
        {0.75, 3, RampSample(Frames(0.25), 1)},
        {1.25, 0, 0.0f},
        {1.25, 1, 0.0f},
        {1.25, 2, RampSample(Frames(0.75), 0)},
    };
    for (const TProbe& probe : probes)
        EXPECT_EQ(out[std::size_t(Frames(probe.At) * 4 + probe.Channel)], probe.Want)
            << probe.At << " " << probe.Channel;
}

TEST_F(MuxTest, ACopiedContainerHasItsOwnCopyOfTheContent)
{
    Ref<TContainerPlaylistItem> container = Make<TContainerPlaylistItem>();
    container->GetPlaylist()->Add(File(u"A"_s, 10).get());
    const Ref<IPlaylistItem> copy = QueryRef<IPlaylistItem>(container->Clone());
    auto* copied = dynamic_cast<IContainerPlaylistItem*>(copy.get());
    ASSERT_TRUE(copied);
    ASSERT_NE(copied->GetPlaylist().get(), container->GetPlaylist().get());
    ASSERT_EQ(copied->GetPlaylist()->GetCount(), 1);
    // Not just the list is new but the items in it as well, so an edit to an entry of the copy
    // leaves the source container's entry alone.
    EXPECT_NE(copied->GetPlaylist()->GetItem(0).get(), container->GetPlaylist()->GetItem(0).get());
    EXPECT_EQ(copied->GetPlaylist()->GetItem(0)->GetTitle(), u"A"_s);
    // The duration arrives through the copy's own link to its new playlist. A clone still tied to
    // the old one would not react to changes in its own content.
    ASSERT_TRUE(DurationBecomes(copy.get(), 10)) << "the copy follows its own content";
}

TEST_F(MuxPlayTest, ASubItemThatFailedItsCheckMarksTheSourceWithAWarning)
{
    Ref<TContainerPlaylistItem> container = Make<TContainerPlaylistItem>();
    Ref<TMuxFileItem> a = File(u"A"_s, 1, true), b = File(u"B"_s, 1, true);
    container->GetPlaylist()->Add(a.get());
    container->GetPlaylist()->Add(b.get());
    // The same content without the error, as a baseline: the warning must come from the failed
    // check and not be there from the start.
    EXPECT_FALSE(container->BuildSource(apOnAir)->GetOptions().Contains(asoWarning));
    b->SetItemType(pitError);
    // The change of type reaches the playlist's error count by message. Building earlier could
    // miss it and produce a source without the warning.
    ASSERT_TRUE(WaitUntil([&] { return container->GetPlaylist()->GetErrorCount() == 1; }));
    const Ref<IAudioSource> source = container->BuildSource(apOnAir);
    EXPECT_TRUE(source->GetOptions().Contains(asoWarning));
    EXPECT_DOUBLE_EQ(source->GetDuration(), 2) << "it still plays";
}

TEST_F(MuxPlayTest, AChangedListMovesTheOpenedItemsAndPlaysOnFromTheSamePlace)
{
    MakeTwoItems();
    Ref<TBassMultiAudioSource> source = Open(false);
    Pull(*source, Frames(50));
    // B moves 10 s earlier: it joins at 172 s, and the timeline ends at 352 s.
    Ref<IMultiPlaylist> moved = CreateMultiPlaylist(fInstance.get());
    // The same item objects are used again at new offsets, which lets the source match them to
    // what it has already opened.
    moved->AddItem(fA.get(), 0, false, 0, 0, nullptr);
    moved->AddItem(fB.get(), 170, false, 0, 0, nullptr);
    // Called in the middle of playing. B's audible start becomes 170 + 2 = 172 and the end 170 +
    // 182 = 352, while the position of 50 s must not move.
    source->SyncPlaylist(moved.get());
    EXPECT_DOUBLE_EQ(source->GetDuration(), 352);
    EXPECT_NEAR(source->GetPosition(), 50, 1e-9);
    const std::vector<float> out = Pull(*source, Frames(130));
    EXPECT_EQ(out[0], RampSample(Frames(50), 0)) << "on from where it was";
    // Index 122 s is 50 + 122 = 172 s on the timeline. A sounds until 182, so for ten seconds the
    // two overlap and the output is the plain sum of their samples.
    EXPECT_EQ(out[std::size_t(Frames(122))], RampSample(Frames(2), 0) + RampSample(Frames(172), 0))
        << "B from its cue-in at 172 s, over the end of A";
}

}  // namespace
