// The playback control on the offline engine, with a station clock that moves only with the
// frames the test pulls: its configuration, the list-editing rules and the recycle bin, the
// automation (crossfades at their frames, fixed times, assist mode, a vanished file, an edit of
// a prebuffered item, the ran-empty report), and the faults it must not have: an exception out
// of the update cycle, an endless history clean-up, a fixed-time wait under the lock, and a
// close of a playing control under load that hangs or leaks.
#include "playout_automation_fixture.h"

#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "classes/model/logic_engine_intf.h"
#include "classes/threads/simple_thread.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <future>
#include <limits>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

// ---------------------------------------------------------------------------------------------
// Configuration

TEST(PlaybackControlConfiguration, ComesFromTheSectionOfItsPlaylistWithDefaultsAndLimits)
{
    struct TCase {
        const char* Ini;
        int Playlist;
        int Players;
        TPlaybackControlOptions Options;
        int History;
        int Prebuffer;
        int NextLimit;
        double Grace;
    };
    TPlaybackControlOptions repeat = DefaultPlaybackControlOptions();
    repeat.Include(plcoRepeatMode).Exclude(plcoCleanUpHistoryTop);
    const TCase cases[] = {
        {"", 0, 2, DefaultPlaybackControlOptions(), 3, 5, 3, 0},
        {"[Playlist0]\nPlayerCount=0\nGracePeriod=5\n", 0, 1, DefaultPlaybackControlOptions(), 3, 5, 3, 5},
        {"[General]\nPlaylistCount=3\n[Playlist0]\nPlayerCount=1\n[Playlist2]\nPlayerCount=12\nMaxHistoryCount=7\nPrebufferCount=0\n"
         "RepeatMode=on\nCleanUpHistoryTop=off\n[Options]\nNextLoggingLimit=0\n",
         2, 8, repeat, 7, 0, 0, 0},
    };
    EXPECT_EQ(DefaultPlaybackControlOptions().ToInteger(), 6415u) << "the stored default set";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ini);
        TControlBed bed(c.Ini, c.Playlist);
        Ref<TPlaybackControl> control = Create<TPlaybackControl>(bed.Bed.instance(), c.Playlist);
        EXPECT_EQ(control->GetPlayerCount(), c.Players);
        EXPECT_EQ(control->GetOptions(), c.Options);
        EXPECT_EQ(control->GetMaxHistoryCount(), c.History);
        EXPECT_EQ(control->GetPrebufferCount(), c.Prebuffer);
        EXPECT_EQ(control->GetNextItemsLimit(), c.NextLimit);
        EXPECT_EQ(control->GetGracePeriod(), c.Grace);
        const QString prefix = u"Playlist/Playlist %1/"_s.arg(c.Playlist + 1);
        EXPECT_EQ(control->GetLogicEnginePrefix(), prefix);
        TParameterValue mode;
        Ref<ILogicEngine> engine = LogicEngineOf(bed.Bed.instance());
        ASSERT_TRUE(engine);
        EXPECT_TRUE(WaitUntil([&] { return engine->TryGetParameterValue(prefix + u"Mode"_s, mode) && mode.ToString() == u"ASSIST"_s; }));
        // Each player routes to its own node and answers to its own number.
        EXPECT_EQ(control->GetPlayer(c.Players - 1)->GetDeviceConfigID(), PlayerRoutingName(c.Playlist, c.Players - 1));
        EXPECT_THROW(control->GetPlayer(c.Players), EArgumentOutOfRangeException);
        control.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// List editing and the recycle bin

TEST_F(ControlTest, EditsCloseTheRightPlayersProtectWhatIsOnAirAndFillTheRecycleBin)
{
    Make();
    std::vector<Ref<TControlTestItem>> items;
    for (int i = 0; i < 6; ++i)
        items.push_back(fBed.Item(u"Item %1"_s.arg(i), 5, 0.1f));
    for (const auto& item : items)
        Add(item);
    // Assist mode: the two auto-loading players load the first two items, in order.
    ASSERT_TRUE(WaitPlayer(0, psLoaded, items[0].get()));
    ASSERT_TRUE(WaitPlayer(1, psLoaded, items[1].get()));
    Player(0).Start();
    ASSERT_EQ(State(items[0]), pisPlaying);

    EXPECT_FALSE(Control().Delete(IndexOf(items[0]))) << "the item on air stays";
    EXPECT_EQ(Player(0).GetState(), psPlaying);

    // The loaded item goes, its player is let go and loads the next one.
    ASSERT_TRUE(Control().Delete(IndexOf(items[1])));
    IPlaylist* bin = fBed.RecycleBin();
    ASSERT_NE(bin, nullptr);
    ASSERT_EQ(bin->GetCount(), 1);
    EXPECT_EQ(bin->GetItem(0).get(), static_cast<IPlaylistItem*>(items[1].get()));
    ASSERT_TRUE(WaitPlayer(1, psLoaded, items[2].get()));

    // An insert above the loaded item closes its player, which then loads in order again.
    Ref<TControlTestItem> inserted = fBed.Item(u"Inserted"_s, 5, 0.1f);
    Control().Insert(IndexOf(items[2]), inserted.get());
    ASSERT_TRUE(WaitPlayer(1, psLoaded, inserted.get()));

    // A move (delete and insert in one update) is no deletion.
    {
        TUpdateScope update(Control());
        const int from = IndexOf(items[5]);
        ASSERT_TRUE(Control().Delete(from));
        Control().Insert(IndexOf(items[3]), items[5].get());
    }
    EXPECT_EQ(bin->GetCount(), 1);

    // Skip to item 4: what lies before it is skipped, except what is on air.
    Control().SkipTo(items[4].get());
    EXPECT_EQ(State(items[0]), pisPlaying);
    EXPECT_EQ(State(inserted), pisSkipped);
    EXPECT_EQ(State(items[2]), pisSkipped);
    EXPECT_EQ(State(items[5]), pisSkipped);
    EXPECT_EQ(State(items[3]), pisSkipped);
    EXPECT_EQ(State(items[4]), pisNormal);
    // ...and recycling from the inserted item makes them all playable again.
    Control().RecycleFrom(inserted.get());
    for (const auto& item : {inserted, items[2], items[5], items[3], items[4]})
        EXPECT_EQ(State(item), pisNormal) << item->GetTitle().toStdString();

    // Clear takes everything but the item on air, and nothing of it goes to the bin (a player
    // still loading its item would keep it: it is waited for).
    ASSERT_TRUE(WaitUntil([&] { return Player(1).GetState() == psLoaded; }));
    Control().Clear();
    EXPECT_EQ(Control().GetCount(), 1);
    EXPECT_EQ(IndexOf(items[0]), 0);
    EXPECT_EQ(bin->GetCount(), 1);
    Player(0).Stop();
    ASSERT_TRUE(WaitUntil([&] { return Control().GetCount() == 0 || State(items[0]) == pisPlayed; }));
}

TEST_F(ControlTest, TheRecycleBinKeepsTheNewestUpToItsSize)
{
    Ref<TRecycleBinPlaylist> bin = Create<TRecycleBinPlaylist>(fBed.Bed.instance());
    EXPECT_EQ(bin->GetMaxSize(), 100);
    std::vector<Ref<TControlTestItem>> old;
    for (int i = 0; i < 80; ++i) {
        old.push_back(fBed.Item(u"Old %1"_s.arg(i), 1, 0.1f));
        bin->Add(old.back().get());
    }
    Ref<IPlaylist> removed(Create<TTemporaryPlaylist>(fBed.Bed.instance(), false).get());
    std::vector<Ref<TControlTestItem>> fresh;
    for (int i = 0; i < 30; ++i) {
        fresh.push_back(fBed.Item(u"New %1"_s.arg(i), 1, 0.1f));
        removed->Add(fresh.back().get());
    }
    bin->InsertList(0, removed.get(), false);
    ASSERT_EQ(bin->GetCount(), 100);
    EXPECT_EQ(bin->GetItem(0).get(), static_cast<IPlaylistItem*>(fresh[0].get()));
    EXPECT_EQ(bin->GetItem(29).get(), static_cast<IPlaylistItem*>(fresh[29].get()));
    EXPECT_EQ(bin->GetItem(99).get(), static_cast<IPlaylistItem*>(old[69].get())) << "the oldest fell off the end";

    bin->SetMaxSize(10);
    EXPECT_EQ(bin->GetCount(), 10);
    bin->SetMaxSize(0);
    for (int i = 0; i < 30; ++i)
        bin->Add(old[std::size_t(i)].get());
    EXPECT_EQ(bin->GetCount(), 40) << "0 is no limit";
}

// ---------------------------------------------------------------------------------------------
// Automation on the offline engine

TEST_F(AutomationTest, TwentyItemsPlayThroughWithTheirCrossfadesAtTheirFrames)
{
    Make();
    // Item k: a level of its own, a length and a start-next point that differ from item to item
    // and fall anywhere in a block, so a transition taken from the wrong item, or a block late,
    // shows at the wrong frame.
    std::vector<Ref<TControlTestItem>> items;
    std::vector<std::int64_t> lengths;
    for (int k = 0; k < 20; ++k) {
        const std::int64_t next = std::int64_t(kRate) / 2 + kBlock * (7 * k % 11) + 37 * k;
        const std::int64_t length = next + kBlock * (5 + k % 4);
        items.push_back(fBed.Item(u"Item %1"_s.arg(k), double(length) / kRate, 0.01f * float(k + 1),
                                  double(next) / kRate));
        lengths.push_back(length);
    }
    // An item keeps its cue points to the millisecond; the marker stands at the frame of the
    // point as kept.
    std::vector<std::int64_t> startNext;
    for (const auto& item : items)
        startNext.push_back(std::llround(item->GetCuePosition(ptStartNext) * kRate));
    EXPECT_NE(startNext[1], std::int64_t(kRate) / 2 + kBlock * 7 + 37) << "the table has points off the millisecond";
    Control().SetAutomation(true);
    for (const auto& item : items)
        Add(item);
    Control().AutomationPlay();
    ASSERT_EQ(State(items[0]), pisPlaying);
    // The engine reports a marker once its frame has been rendered: item k comes in at the frame
    // after item k-1's start-next frame, the first the pull ends with, whatever block it falls in.
    std::vector<std::int64_t> starts {0};
    for (int k = 1; k < 20; ++k) {
        starts.push_back(starts.back() + startNext[std::size_t(k - 1)] + 1);
        fCuts.emplace_back(starts.back(), items[std::size_t(k)]);
    }
    fFollow = items;
    const std::int64_t end = starts.back() + lengths.back() + kRate;
    PlayUntil(end);
    ASSERT_GE(fOut.size(), std::size_t(2 * end));

    // Frame by frame: each item sounds from its start for its whole length, alone or with the
    // one before or after it, and nothing else sounds.
    std::vector<float> expected(std::size_t(end), 0.0f);
    for (int k = 0; k < 20; ++k)
        for (std::int64_t f = starts[std::size_t(k)]; f < starts[std::size_t(k)] + lengths[std::size_t(k)]; ++f)
            expected[std::size_t(f)] += 0.01f * float(k + 1);
    std::int64_t wrong = 0;
    for (std::int64_t f = 0; f < end; ++f)
        for (int c = 0; c < 2; ++c)
            if (std::fabs(fOut[std::size_t(2 * f + c)] - expected[std::size_t(f)]) > 1e-4f && wrong++ < 5)
                ADD_FAILURE() << "frame " << f << " channel " << c << " is " << fOut[std::size_t(2 * f + c)]
                              << ", not " << expected[std::size_t(f)];
    EXPECT_EQ(wrong, 0) << "samples off what the list says";
    // All played; the history keeps its last three, and the end of the list is reported once.
    ASSERT_TRUE(WaitState(items[19], pisPlayed));
    EXPECT_TRUE(WaitUntil([&] { return Control().GetCount() == 3; }));
    EXPECT_TRUE(WaitUntil([&] { return LogCount(u"ran empty"_s) == 1; }));
}

// A station day's beginning: from midnight, the first item with a hard fixed time, as the
// day-long soak runs it.
class LongItemTest : public AutomationTest {
protected:
    LongItemTest() : AutomationTest("[Playlist0]\nPrebufferCount=2\nMaxHistoryCount=3\n", 46000.0) { }
};

TEST_F(LongItemTest, MinuteLongItemsFollowEachOtherAtTheirStartNextFrames)
{
    Make();
    // Marker positions far into the file, and a minute between loading an item and reaching its
    // start-next point.
    constexpr double kLength = 62;
    constexpr double kStartNext = 60;
    std::vector<Ref<TControlTestItem>> items;
    for (int k = 0; k < 4; ++k)
        items.push_back(fBed.Item(u"Long %1"_s.arg(k), kLength, 0.1f * float(k + 1), kStartNext));
    items[0]->SetTiming(timHard);
    items[0]->SetFixTime(0);
    Control().SetAutomation(true);
    {
        TUpdateScope update(Control());
        for (const auto& item : items)
            Add(item);
    }
    Control().AutomationPlay();
    ASSERT_TRUE(WaitState(items[0], pisPlaying));
    fFollow = items;
    const std::int64_t startNext = std::int64_t(kStartNext * kRate);
    // Item k+1 comes in from the frame after item k's start-next frame.
    fCuts = {{startNext + 1, items[1]}, {2 * (startNext + 1), items[2]}, {3 * (startNext + 1), items[3]}};
    PlayUntil(3 * (startNext + 1) + kBlock);
    EXPECT_EQ(State(items[3]), pisPlaying);
    EXPECT_EQ(ChangeAfter(0, 0.1f), startNext + 1);
    for (int k = 1; k < 3; ++k) {
        SCOPED_TRACE(k);
        const std::int64_t start = k * (startNext + 1);
        EXPECT_NEAR(At(start + startNext), 0.1f * float(k + 1), 1e-4f) << "alone up to its start-next frame";
        EXPECT_EQ(ChangeAfter(start + 2 * kRate, 0.1f * float(k + 1)), start + startNext + 1)
            << "the next comes in at the frame after the start-next frame";
    }
}

TEST_F(AutomationTest, AHardFixedTimeCutsTheRunningItemAndASoftOneWaitsForIt)
{
    struct TCase {
        TTiming Timing;
        bool Cuts;
    };
    for (const TCase& c : {TCase {timHard, true}, TCase {timSoft, false}}) {
        SCOPED_TRACE(int(c.Timing));
        fOut.clear();
        Make();
        const std::int64_t origin = fBed.Clock.Frames();
        // A long item, then the fixed-time item due 3 s after the start.
        Ref<TControlTestItem> running = fBed.Item(u"Running"_s, 8, 0.25f, 7);
        Ref<TControlTestItem> fixed = fBed.Item(u"Fixed"_s, 4, 0.5f, 3.5);
        const TDateTime due = fBed.Clock.At(origin + 3 * kRate);
        fixed->SetTiming(c.Timing);
        fixed->SetFixTime(due - std::floor(due));
        Control().SetAutomation(true);
        Add(running);
        Add(fixed);
        Control().AutomationPlay();
        ASSERT_EQ(State(running), pisPlaying);
        fDue = c.Cuts ? fixed : Ref<TControlTestItem>();
        fDueAt = due;
        fCuts = {{origin + 7 * kRate + 1, fixed}};
        PlayUntil(origin + 8 * kRate);
        const std::int64_t fixedStart = ChangeAfter(0, 0.25f);
        ASSERT_GE(fixedStart, 0);
        if (c.Cuts) {
            // Started at its time (the first block the clock reached it), and the running item
            // fades out from there.
            EXPECT_GE(fixedStart, 3 * kRate);
            EXPECT_LE(fixedStart, 3 * kRate + kBlock);
            EXPECT_NEAR(At(7 * kRate - 1), 0.5f, 1e-4f) << "the running item has faded out by then";
        } else {
            EXPECT_EQ(fixedStart, 7 * kRate + 1) << "it waits for the running item's start-next point";
        }
        fControl.reset();
        fDue = nullptr;
        fDueAt = 1e9;
    }
}

TEST_F(AutomationTest, AssistModeStopsAfterEachItem)
{
    Make();
    Ref<TControlTestItem> first = fBed.Item(u"First"_s, 1, 0.25f, 0.5);
    Ref<TControlTestItem> second = fBed.Item(u"Second"_s, 1, 0.5f, 0.5);
    Add(first);
    Add(second);
    ASSERT_TRUE(WaitPlayer(0, psLoaded, first.get()));
    ASSERT_TRUE(WaitPlayer(1, psLoaded, second.get()));
    Control().AssistNext();
    ASSERT_EQ(State(first), pisPlaying);
    for (int b = 0; b < 2 * kRate / kBlock; ++b)
        fBed.Pull(kBlock, &fOut);
    // The first has ended and gone to the history; the second waits, loaded, for the operator.
    ASSERT_TRUE(WaitState(first, pisPlayed));
    EXPECT_EQ(State(second), pisNormal);
    EXPECT_EQ(Player(1).GetState(), psLoaded);
    EXPECT_TRUE(Player(1).GetIsNext());
    EXPECT_EQ(ChangeAfter(0, 0.25f), kRate) << "the second never sounded";
    Control().AssistNext();
    EXPECT_EQ(State(second), pisPlaying);
}

TEST_F(AutomationTest, AnItemWhoseFileVanishedIsSkippedAndTheNextPlaysOnTime)
{
    Make();
    Ref<TControlTestItem> first = fBed.Item(u"First"_s, 2, 0.25f, 1);
    Ref<TControlTestItem> gone = fBed.Item(u"Gone"_s, 2, 0.75f, 1);
    Ref<TControlTestItem> third = fBed.Item(u"Third"_s, 2, 0.5f, 1);
    Control().SetAutomation(true);
    Add(first);
    Add(gone);
    Add(third);
    Control().AutomationPlay();
    fCuts = {{kRate + 1, third}};
    // Half way into the first item the second one's file goes, and the item is edited: what was
    // prebuffered of it before is no longer the item as it stands.
    PlayUntil(kRate / 2);
    gone->Vanished = true;
    gone->SetComment(u"vanished"_s);
    PlayUntil(3 * kRate);
    EXPECT_EQ(State(gone), pisSkipped);
    EXPECT_GE(LogCount(u"Skipping erroneous item \"Gone\""_s), 1);
    EXPECT_EQ(ChangeAfter(0, 0.25f), kRate + 1) << "the third follows the first at its start-next point";
    EXPECT_NEAR(At(kRate + 1), 0.75f, 1e-4f) << "first and third together: no dead air";
}

TEST_F(AutomationTest, AnEditOfThePrebufferedNextItemIsPickedUp)
{
    Make();
    Ref<TControlTestItem> first = fBed.Item(u"First"_s, 2, 0.25f, 1);
    Ref<TControlTestItem> next = fBed.Item(u"Next"_s, 2, 0.5f, 1);
    // The next item's audio: 0.5 for its first half second, 0.125 after.
    {
        std::vector<float> samples(std::size_t(2 * kRate) * 2, 0.125f);
        std::fill(samples.begin(), samples.begin() + kRate, 0.5f);
        next->Bytes = audiotest::FloatWavHeader(kRate, 2, std::uint32_t(samples.size() * 4)) + audiotest::FloatSamples(samples);
    }
    Control().SetAutomation(true);
    Add(first);
    Add(next);
    Control().AutomationPlay();
    ASSERT_TRUE(WaitUntil([&] { return bool(Control().GetSourceControl(IndexOf(next))); })) << "prebuffered";
    fCuts = {{kRate + 1, next}};
    // The operator moves its cue-in by half a second while it waits.
    next->SetCuePosition(ptCueIn, 0.5);
    PlayUntil(kRate + kRate / 2);
    EXPECT_EQ(State(next), pisPlaying);
    EXPECT_NEAR(At(kRate + 1), 0.25f + 0.125f, 1e-4f) << "the next item starts at its new cue-in";
}

TEST_F(AutomationTest, ARunEmptyIsReportedOncePerSpell)
{
    Make();
    std::vector<std::pair<TStandardActionList, bool>> runs;
    std::mutex runsMutex;
    Control().SetStandardActionRunner([&](TStandardActionList iKind, int, bool iAsync) {
        std::lock_guard lock(runsMutex);
        runs.emplace_back(iKind, iAsync);
    });
    Ref<TControlTestItem> only = fBed.Item(u"Only"_s, 0.5, 0.25f);
    Control().SetAutomation(true);
    Add(only);
    Control().AutomationPlay();
    for (int b = 0; b < kRate / kBlock; ++b)
        fBed.Pull(kBlock);
    ASSERT_TRUE(WaitUntil([&] { return LogCount(u"Playlist 0 ran empty."_s) == 1; }));
    for (int b = 0; b < 20; ++b)
        Control().ForceChange();
    EXPECT_EQ(LogCount(u"Playlist 0 ran empty."_s), 1);
    Ref<TControlTestItem> more = fBed.Item(u"More"_s, 0.5, 0.25f);
    Add(more);
    // Opened in the background (nothing was prebuffered for it yet): on air before the pulls.
    ASSERT_TRUE(WaitState(more, pisPlaying));
    for (int b = 0; b < kRate / kBlock; ++b)
        fBed.Pull(kBlock);
    ASSERT_TRUE(WaitUntil([&] { return LogCount(u"Playlist 0 ran empty."_s) == 2; }));
    // The lists run off the control's lock, on its action thread: once per spell.
    auto runCount = [&] {
        std::lock_guard lock(runsMutex);
        return runs.size();
    };
    ASSERT_TRUE(WaitUntil([&] { return runCount() >= 2; }));
    for (int b = 0; b < 20; ++b)
        Control().ForceChange();
    std::lock_guard lock(runsMutex);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], std::make_pair(salPlaylistEmpty, true));
}

TEST_F(ControlTest, APrebufferedSourceIsReadOnlyAtAnIndexOfTheList)
{
    Make();
    Ref<TControlTestItem> first = fBed.Item(u"First"_s, 1, 0.25f);
    Ref<TControlTestItem> second = fBed.Item(u"Second"_s, 1, 0.25f);
    // The automation keeps to one player: the first is loaded in it, the second is prebuffered.
    Control().SetAutomation(true);
    Add(first);
    Add(second);
    ASSERT_TRUE(WaitUntil([&] { return bool(Control().GetSourceControl(1)); })) << "prebuffered";
    EXPECT_EQ(Control().GetSourceControl(1)->GetItem().get(), second.get());
    for (const int index : {-1, 2, 100, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(index);
        EXPECT_THROW(Control().GetSourceControl(index), EArgumentOutOfRangeException);
    }
}

TEST_F(ControlTest, TheUpdateThreadWakesAtTheNextFixedTime)
{
    // The station clock stands still here: what the thread would sleep is read as it stands.
    struct TCase {
        double DueInMs;
        bool Automation;
        std::uint32_t Wait;
    };
    for (const TCase& c : {TCase {40, true, 40}, TCase {7, true, 7}, TCase {250, true, 100}, TCase {40, false, 100}}) {
        SCOPED_TRACE(c.DueInMs);
        SCOPED_TRACE(c.Automation);
        Make();
        Ref<TControlTestItem> running = fBed.Item(u"Running"_s, 10, 0.25f);
        Ref<TControlTestItem> fixed = fBed.Item(u"Fixed"_s, 2, 0.5f);
        const TDateTime due = fBed.Clock.Now() + c.DueInMs / 86400000.0;
        fixed->SetTiming(timHard);
        fixed->SetFixTime(due - std::floor(due));
        Control().SetAutomation(c.Automation);
        {
            TUpdateScope update(Control());
            Add(running);
            Add(fixed);
        }
        if (c.Automation) {
            ASSERT_NEAR(Control().GetNextFixedTime(), due, 0.002 / 86400.0);
        }
        EXPECT_NEAR(double(Control().GetUpdateThreadWait()), double(c.Wait), 1.0);
        fControl.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Faults

class NoPlayerTest : public ControlTest {
protected:
    // One player, and the automation does not keep to a single one.
    NoPlayerTest() : ControlTest("[Playlist0]\nPlayerCount=1\nAutomationSinglePlayer=off\n") { }
};

TEST_F(NoPlayerTest, NoPlayerForTheNextItemIsLoggedInsideTheCycleAndTheAutomationGoesOn)
{
    Make();
    Ref<TControlTestItem> queued = fBed.Item(u"Queued"_s, 1, 0.25f);
    Control().SetAutomation(true);
    // The player holds an item from outside the playlist (as the playout engine may open one).
    Ref<TControlTestItem> outside = fBed.Item(u"Outside"_s, 1, 0.5f);
    Player(0).DoOpen(outside.get(), nullptr, false, nullptr);
    ASSERT_EQ(Player(0).GetState(), psLoaded);
    Add(queued);
    EXPECT_NO_THROW(Control().AutomationPlay()) << "the cycle runs inside this call's update";
    for (int i = 0; i < 5; ++i)
        EXPECT_NO_THROW(Control().ForceChange());
    EXPECT_EQ(LogCount(u"Did not find a player!"_s), 1) << "logged once, not every cycle";
    EXPECT_EQ(State(queued), pisNormal);
    // Once the player is free the automation starts the queued item.
    Player(0).DoClose();
    ASSERT_TRUE(WaitState(queued, pisPlaying));
}

class HistoryTest : public ControlTest {
protected:
    HistoryTest()
        : ControlTest("[Playlist0]\nMaxHistoryCount=0\nPlayerCount=1\n"
                      "[Player0_0]\nAutoUnloadEOF=off\nAutoStopOnEOF=off\n")
    { }
};

TEST_F(HistoryTest, TheHistoryCleanUpPassesOverAnItemItMayNotDelete)
{
    Make();
    Ref<TControlTestItem> held = fBed.Item(u"Held"_s, 0.1, 0.25f);
    Ref<TControlTestItem> played = fBed.Item(u"Played"_s, 0.1, 0.25f);
    Ref<TControlTestItem> waiting = fBed.Item(u"Waiting"_s, 1, 0.25f);
    Add(held);
    Add(played);
    Add(waiting);
    ASSERT_TRUE(WaitPlayer(0, psLoaded, held.get()));
    Player(0).Start();
    for (int b = 0; b < 20; ++b)
        fBed.Pull(kBlock);
    // At its end the player keeps the item (no unload at EOF): its deletion is refused.
    ASSERT_TRUE(WaitPlayer(0, psEOF));
    // Both items count as history; the clean-up must not ask about "Held" for ever.
    // The thread is left behind should the clean-up hang: it lets go of the control before it
    // reports, so the control never ends on it after the instance has gone.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([&, done, control = fControl]() mutable {
        {
            TUpdateScope update(*control);
            control->GetMetadata(control->IndexOf(held.get()))->SetState(pisPlayed);
            control->GetMetadata(control->IndexOf(played.get()))->SetState(pisPlayed);
        }
        control = nullptr;
        done->set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the clean-up did not end";
    EXPECT_EQ(IndexOf(played), -1) << "the other played item went";
    EXPECT_EQ(IndexOf(held), 0) << "the held one stays";
    EXPECT_EQ(fBed.RecycleBin()->GetCount(), 1);
}

TEST_F(AutomationTest, AFixedTimeItemDueSoonIsStartedAtItsTimeWithoutHoldingTheLock)
{
    Make();
    // The first ends 0.2 s before the hard fixed time of the second (the card's reader lies up to
    // 0.2 s ahead, so the automation sees the end 0.2 to 0.4 s early: less than half a second).
    Ref<TControlTestItem> first = fBed.Item(u"First"_s, 2.8, 0.25f);
    Ref<TControlTestItem> fixed = fBed.Item(u"Fixed"_s, 2, 0.5f);
    const TDateTime due = fBed.Clock.At(3 * kRate);
    fixed->SetTiming(timHard);
    fixed->SetFixTime(due - std::floor(due));
    Control().SetAutomation(true);
    Add(first);
    Add(fixed);
    Control().AutomationPlay();
    fDue = fixed;
    fDueAt = due;
    // Up to the end of the first item the fixed item waits; from there the control holds a
    // start for its time and leaves its lock free.
    PlayUntil(2 * kRate + 8 * kRate / 10 + kBlock);
    ASSERT_TRUE(WaitUntil([&] { return Control().GetPendingFixedStart() >= 0; }));
    EXPECT_EQ(State(fixed), pisNormal);
    std::atomic<bool> locked {false};
    std::thread([&] {
        if (Control().BeginUpdateWithTimeout(2000)) {
            locked = true;
            Control().EndUpdate();
        }
    }).join();
    EXPECT_TRUE(locked) << "another thread gets the lock while the start is pending";
    PlayUntil(4 * kRate);
    const std::int64_t start = ChangeAfter(2 * kRate + 8 * kRate / 10 + kBlock, 0.0f);
    EXPECT_GE(start, 3 * kRate) << "never early";
    EXPECT_LE(start, 3 * kRate + kBlock) << "and within a block of its time";
}

// A forced next starts a hard fixed-time item ten minutes before its time, whether it cuts the
// running item, cuts the silence the automation plays while it waits, or comes while a player is
// still loading the item (the start then follows the load); the force is spent on that start,
// and the fixed-time item after it waits for its own time again.
TEST_F(AutomationTest, AForcedNextStartsTheWaitingFixedTimeItemAndOnlyThatOne)
{
    enum TCase { cutsRunning, cutsFiller, whileLoading };
    for (const TCase c : {cutsRunning, cutsFiller, whileLoading}) {
        SCOPED_TRACE(int(c));
        fOut.clear();
        Make();
        const std::int64_t origin = fBed.Clock.Frames();
        constexpr double kFade = 0.5;
        Ref<TControlTestItem> running = fBed.Item(u"Running"_s, 30, 0.25f);
        running->SetFadeDuration(kFade);
        Ref<TControlTestItem> fixed = fBed.Item(u"Fixed"_s, 2, 0.5f);
        // Its level is none that the others make together (the fixed item over the running one's
        // fading tail stays at or below 0.75).
        Ref<TControlTestItem> later = fBed.Item(u"Later"_s, 2, 0.9f);
        const TDateTime due = fBed.Clock.At(origin + 600 * std::int64_t(kRate));
        fixed->SetTiming(timHard);
        fixed->SetFixTime(due - std::floor(due));
        later->SetTiming(timHard);
        later->SetFixTime(due + 600.0 / 86400.0 - std::floor(due));
        fixed->HoldBuilds = c == whileLoading;
        Control().SetAutomation(true);
        Add(running);
        Add(fixed);
        Add(later);
        Control().AutomationPlay();
        ASSERT_EQ(State(running), pisPlaying);
        PlayUntil(origin + kRate);
        const auto otherOnAir = [&] {
            TReadScope read(Control());
            for (int p = 0; p < Control().GetPlayerCount(); ++p)
                if (Player(p).GetState() == psPlaying && Player(p).GetItem().get() != running.get())
                    return true;
            return false;
        };
        if (c == cutsFiller) {
            // The running item fades out, and the fixed-time item waits behind an endless silence.
            Control().AutomationNext();
            PlayUntil(origin + 2 * kRate);
            ASSERT_TRUE(WaitUntil(otherOnAir, std::chrono::seconds(30))) << Describe();
            EXPECT_EQ(State(fixed), pisNormal);
            EXPECT_EQ(State(running), pisPlayed);
        }
        // Its build is under way (for the prebuffer) and held: the forced start opens it in a
        // player that loads in the background.
        if (c == whileLoading) {
            ASSERT_TRUE(WaitUntil([&] { return fixed->BuildsEntered > 0; }, std::chrono::seconds(30))) << Describe();
        }
        const std::int64_t forced = fBed.Clock.Frames();
        Control().AutomationForceNext();
        fixed->HoldBuilds = false;
        // The fixed-time item has started by the time the forced fade has ended.
        fDue = fixed;
        fDueAt = fBed.Clock.At(forced + std::int64_t(kFade * kRate) + 2 * kBlock);
        PlayUntil(forced + std::int64_t(kFade * kRate) + 3 * kBlock);
        fDue = nullptr;
        fDueAt = 1e9;
        // fOut holds this case's frames from its origin on.
        const std::int64_t from = forced - origin;
        std::int64_t start = -1;
        for (std::int64_t f = from; 2 * f < std::int64_t(fOut.size()) && start < 0; ++f)
            if (std::fabs(At(f) - 0.5f) < 1e-4f)
                start = f;
        EXPECT_GE(start, from) << "the fixed-time item sounds";
        // It plays to its end; the one after it is not started before its time.
        PlayUntil(forced + 5 * kRate);
        // Its end reaches the control through the player's queue.
        EXPECT_TRUE(WaitState(fixed, pisPlayed)) << Describe();
        EXPECT_EQ(State(later), pisNormal) << "the force is spent on one start";
        for (std::int64_t f = from; 2 * f < std::int64_t(fOut.size()); ++f)
            if (std::fabs(At(f) - 0.9f) < 1e-4f) {
                ADD_FAILURE() << "the later fixed-time item sounds at frame " << f;
                break;
            }
        fControl.reset();
    }
}

TEST_F(AutomationTest, ClosingAPlayingControlUnderLoadNeitherHangsNorLeaks)
{
    const int liveBefore = TControlTestItem::Live();
    {
        Make();
        for (int k = 0; k < 12; ++k)
            Control().Add(fBed.Item(u"Item %1"_s.arg(k), 1, 0.1f, 0.5).get());
        Control().SetAutomation(true);
        Control().AutomationPlay();
    }
    std::atomic<bool> stop {false};
    std::vector<std::thread> load;
    Ref<TPlaybackControl> control = fControl;
    // Pulling, editing, asking and commanding from several threads at once.
    load.emplace_back([&] {
        while (!stop)
            fBed.Pull(kBlock);
    });
    load.emplace_back([&, control] {
        for (int i = 0; !stop; ++i) {
            Ref<TControlTestItem> item = fBed.Item(u"Extra %1"_s.arg(i), 0.5, 0.1f);
            // The automation removes played items meanwhile: an index is read and used in one
            // update, or it may be out of range by the time it is used.
            TUpdateScope update(*control);
            control->Insert(std::min(2, control->GetCount()), item.get());
            if (control->GetCount() > 20)
                control->Delete(control->GetCount() - 1);
        }
    });
    load.emplace_back([&, control] {
        while (!stop) {
            control->GetNextItems();
            control->IsPlaying();
            control->GetNextIndex();
            control->GetPlayer(1)->Start();
            control->AutomationNext();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The last reference goes while all that runs.
    std::promise<void> closed;
    std::future<void> done = closed.get_future();
    std::thread closer([&] {
        fControl.reset();
        control.reset();
        closed.set_value();
    });
    // The load threads hold their own references: they let go after a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    for (std::thread& thread : load)
        thread.join();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "closing hung";
    closer.join();
    // Every item goes once the control has: nothing it made or took keeps one alive.
    if (auto* bin = fBed.RecycleBin())
        bin->Clear();
    EXPECT_TRUE(WaitUntil([&] { return TControlTestItem::Live() == liveBefore; }, std::chrono::seconds(30)))
        << TControlTestItem::Live() - liveBefore << " items still alive";
}

// An item a player is still opening in the background is not on air: an operator's delete of it
// goes through (before, it was refused and the edit lost), its player is closed and the build's
// late result is dropped; the player then loads the item after it.
TEST_F(ControlTest, AnItemAPlayerIsStillOpeningIsDeletedAndItsPlayerLetGo)
{
    Make();
    Ref<TControlTestItem> slow = fBed.Item(u"Slow"_s, 1, 0.1f);
    Ref<TControlTestItem> next = fBed.Item(u"Next"_s, 1, 0.1f);
    slow->HoldBuilds = true;
    Add(slow);
    ASSERT_TRUE(WaitUntil([&] { return slow->BuildsEntered > 0; }, std::chrono::seconds(30)));
    ASSERT_EQ(Player(0).GetState(), psLoading);

    EXPECT_TRUE(Control().Delete(IndexOf(slow))) << "the delete of an item being opened was refused";
    EXPECT_EQ(IndexOf(slow), -1);
    EXPECT_NE(Player(0).GetItem().get(), static_cast<IPlaylistItem*>(slow.get()));
    slow->HoldBuilds = false;
    Add(next);
    ASSERT_TRUE(WaitPlayer(0, psLoaded, next.get())) << "the player never loaded the item after it";
    EXPECT_EQ(IndexOf(slow), -1);
}

TEST_F(ControlTest, APlayerClosedDuringItsBackgroundOpenIsWaitedForWhenTheControlGoes)
{
    const int liveBefore = TControlTestItem::Live();
    Make();
    Ref<TControlTestItem> slow = fBed.Item(u"Slow"_s, 1, 0.1f);
    slow->HoldBuilds = true;
    Add(slow);
    // The auto-loading player opens it in the background; its build hangs in the file open.
    ASSERT_TRUE(WaitUntil([&] { return slow->BuildsEntered > 0; }, std::chrono::seconds(30)));
    ASSERT_EQ(Player(0).GetState(), psLoading);

    // The control's last reference goes: its player is closed while the build still runs.
    std::promise<void> closed;
    std::future<void> done = closed.get_future();
    std::thread closer([&] {
        fControl.reset();
        closed.set_value();
    });
    // The build uses the instance, which may go as soon as the control has: the control's end
    // waits for it.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the control went while its player's build was still running";
    // Released, the build ends, and with it the control's end; the build kept nothing alive.
    slow->HoldBuilds = false;
    const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    closer.join();
    ASSERT_TRUE(ended) << "closing hung";
    if (auto* bin = fBed.RecycleBin())
        bin->Clear();
    slow.reset();
    EXPECT_EQ(TControlTestItem::Live(), liveBefore) << "the build's item outlived the control";
}

}  // namespace
