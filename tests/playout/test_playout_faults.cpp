// Faults the automation must ride out on the offline engine, with a station clock that moves
// only with the frames the test pulls: an item whose start raises, a file that does not load in
// time, and two playlists running empty at once whose standard lists name each other.
#include "playout_automation_fixture.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

// Ends the process when the test has not disarmed it in time: a deadlocked test cannot clean up
// (its threads hold locks the fixture's end needs), so it fails here instead of hanging.
class TWatchdog {
public:
    TWatchdog(std::chrono::seconds iLimit, std::string iWhat)
        : fThread([this, iLimit, what = std::move(iWhat)] {
              std::unique_lock lock(fMutex);
              if (!fDone.wait_for(lock, iLimit, [this] { return fDisarmed; })) {
                  std::fprintf(stderr, "watchdog: %s did not end within %lld s: deadlock\n", what.c_str(),
                               static_cast<long long>(iLimit.count()));
                  std::fflush(stderr);
                  std::_Exit(3);
              }
          })
    { }
    ~TWatchdog()
    {
        {
            std::lock_guard lock(fMutex);
            fDisarmed = true;
        }
        fDone.notify_all();
        fThread.join();
    }

private:
    std::mutex fMutex;
    std::condition_variable fDone;
    bool fDisarmed = false;
    std::thread fThread;
};

// Lets a held build go when the test ends, also when it fails half-way: the control's threads
// wait for it before the control can go.
struct TReleaseBuilds {
    Ref<TControlTestItem> Item;
    ~TReleaseBuilds() { Item->HoldBuilds = false; }
};

// ---------------------------------------------------------------------------------------------
// An item whose start raises

TEST_F(AutomationTest, AnItemWhoseStartRaisesIsSkippedOnceAndTheNextStartsAtItsFrame)
{
    // The start is triggered by the operator's call on this thread (the fault must not come back
    // out of it), or by the control's own reaction to the previous item's start-next point.
    struct TCase {
        const char* Trigger;
        bool ByTransition;
    };
    for (const TCase& c : {TCase {"operator's call", false}, TCase {"transition", true}}) {
        SCOPED_TRACE(c.Trigger);
        fOut.clear();
        fCuts.clear();
        Make();
        const std::int64_t origin = fBed.Clock.Frames();
        // The system log is the instance's: the cases before this one left their entries.
        const int logged = LogCount(u"Skipping erroneous item \"Bad\""_s);
        Ref<TControlTestItem> first = fBed.Item(u"First"_s, 2, 0.25f, 1);
        Ref<TControlTestItem> bad = fBed.Item(u"Bad"_s, 2, 0.75f, 1);
        Ref<TControlTestItem> next = fBed.Item(u"Next"_s, 2, 0.5f, 1);
        bad->FailStarts = true;
        Control().SetAutomation(true);
        if (c.ByTransition)
            Add(first);
        Add(bad);
        Add(next);
        EXPECT_NO_THROW(Control().AutomationPlay()) << "the cycle runs inside this call's update";
        // Where the next item comes in: at once, or at the frame after the first's start-next
        // frame, where the failed one was due.
        const std::int64_t due = c.ByTransition ? origin + kRate + 1 : origin;
        if (c.ByTransition) {
            ASSERT_EQ(State(first), pisPlaying);
            fCuts = {{due, next}};
        } else {
            ASSERT_TRUE(WaitState(next, pisPlaying)) << Describe();
        }
        PlayUntil(due + kRate / 2);
        EXPECT_EQ(State(bad), pisSkipped);
        EXPECT_EQ(*bad->StartsTried, 1) << "tried once, not again every cycle";
        EXPECT_EQ(LogCount(u"Skipping erroneous item \"Bad\": The output device went away"_s), logged + 1);
        EXPECT_EQ(State(next), pisPlaying);
        if (c.ByTransition) {
            EXPECT_EQ(ChangeAfter(0, 0.25f), kRate + 1) << "the next comes in where the failed one was due";
            EXPECT_NEAR(At(kRate + 1), 0.25f + 0.5f, 1e-4f) << "first's tail and the next together";
        } else {
            EXPECT_NEAR(At(0), 0.5f, 1e-4f) << "the next sounds from the first frame";
        }
        // More cycles try nothing again and log nothing new.
        for (int i = 0; i < 10; ++i)
            EXPECT_NO_THROW(Control().ForceChange());
        EXPECT_EQ(*bad->StartsTried, 1);
        EXPECT_EQ(LogCount(u"Skipping erroneous item \"Bad\""_s), logged + 1);
        fControl.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// A file that does not load in time

TEST_F(AutomationTest, AFileThatDoesNotLoadInTimeIsSkippedAndTheItemAfterItStartsAtTheEndOfTheWait)
{
    Make();
    Ref<TControlTestItem> first = fBed.Item(u"First"_s, 2, 0.25f, 1);
    Ref<TControlTestItem> slow = fBed.Item(u"Slow"_s, 2, 0.75f, 1);
    Ref<TControlTestItem> next = fBed.Item(u"Next"_s, 2, 0.5f, 1);
    // Every open of the slow item hangs (as on a stalled share), the prebuffer's too.
    slow->HoldBuilds = true;
    TReleaseBuilds release {slow};
    Control().SetAutomation(true);
    Add(first);
    Add(slow);
    Add(next);
    Control().AutomationPlay();
    ASSERT_EQ(State(first), pisPlaying);
    ASSERT_TRUE(WaitUntil([&] { return slow->BuildsEntered > 0; })) << "the prebuffer hangs in it";
    // At the first's start-next point the slow item is due: its player loads in the background.
    const std::int64_t due = kRate + 1;
    const std::int64_t limit = std::int64_t(std::llround(TPlaybackControl::kLoadWaitLimit * kRate));
    fCuts = {{due, nullptr}, {due + limit, next}};
    PlayUntil(due);
    ASSERT_TRUE(WaitPlayer(0, psLoading, slow.get())) << "the lock is free while it loads" << Describe();
    EXPECT_EQ(State(slow), pisNormal);
    // The automation waits for it up to its limit, then skips it and starts the next.
    PlayUntil(due + limit + kRate / 2);
    EXPECT_EQ(State(slow), pisSkipped);
    EXPECT_EQ(State(next), pisPlaying);
    EXPECT_EQ(LogCount(u"Skipping item \"Slow\": not loaded within"_s), 1);
    EXPECT_NEAR(At(2 * kRate - 1), 0.25f, 1e-4f) << "the first's tail sounds to its end";
    EXPECT_EQ(ChangeAfter(2 * kRate, 0.0f), due + limit) << "the next comes in at the end of the wait";
    EXPECT_NEAR(At(due + limit), 0.5f, 1e-4f);
    // The hung build, when it ends at last, changes nothing.
    slow->HoldBuilds = false;
    for (int i = 0; i < 5; ++i)
        Control().ForceChange();
    EXPECT_EQ(State(slow), pisSkipped);
    EXPECT_EQ(Player(0).GetItem().get(), next.get());
}

// ---------------------------------------------------------------------------------------------
// Two playlists running empty at once, each list filling the other

// A station of two playlists.
class TwoPlaylistsTest : public AutomationTest {
protected:
    TwoPlaylistsTest() : AutomationTest("[General]\nPlaylistCount=2\n") { }
};

TEST_F(TwoPlaylistsTest, TwoPlaylistsRunningEmptyWithListsNamingEachOtherGoOnWithoutDeadlock)
{
    for (int p = 0; p < 2; ++p)
        fBed.Bed.RoutePlayer(1, p);
    Make(0);
    Ref<TPlaybackControl> other = Create<TPlaybackControl>(fBed.Bed.instance(), 1);
    TPlaybackControl* controls[2] = {fControl.get(), other.get()};
    // Each control's list inserts an item into the other playlist, as a list with an insert
    // action naming it would. Both wait for each other first, so both are inside their lists at
    // once, as when two playlists run empty in the same moment.
    std::mutex meet;
    std::condition_variable met;
    int inside = 0;
    std::atomic<int> runs[2] = {0, 0};
    // Long enough that neither ends (and runs empty again) while the test waits for both.
    Ref<TControlTestItem> fillers[2] = {fBed.Item(u"Filler for 0"_s, 30, 0.25f), fBed.Item(u"Filler for 1"_s, 30, 0.5f)};
    for (int k = 0; k < 2; ++k) {
        const int to = 1 - k;
        controls[k]->SetStandardActionRunner([&, k, to](TStandardActionList iKind, int iPlaylist, bool) {
            if (iKind != salPlaylistEmpty || iPlaylist != k || runs[k]++ > 0)
                return;
            {
                std::unique_lock lock(meet);
                ++inside;
                met.notify_all();
                met.wait_for(lock, std::chrono::seconds(10), [&] { return inside == 2; });
            }
            TUpdateScope update(*controls[to]);
            controls[to]->Add(fillers[to].get());
        });
    }
    Ref<TControlTestItem> only[2] = {fBed.Item(u"Only 0"_s, 0.5, 0.1f), fBed.Item(u"Only 1"_s, 0.5, 0.1f)};
    for (int k = 0; k < 2; ++k) {
        controls[k]->SetAutomation(true);
        controls[k]->Add(only[k].get());
    }
    {
        TWatchdog watchdog(std::chrono::seconds(120), "two playlists running empty");
        for (int k = 0; k < 2; ++k)
            controls[k]->AutomationPlay();
        // Both end in the same pull, run empty, and each list fills the other playlist.
        auto playing = [&](int k) {
            TReadScope read(*controls[k]);
            const int index = controls[k]->IndexOf(fillers[k].get());
            return index >= 0 && StateOf(*controls[k], index) != pisNormal;
        };
        // The station clock moves only with the pulls: none is made while a player opens in the
        // background, or a slow machine (a sanitizer's) would run a filler's load out of time.
        auto loading = [&] {
            for (TPlaybackControl* control : controls)
                for (int p = 0; p < control->GetPlayerCount(); ++p)
                    if (auto* player = dynamic_cast<TOrdinaryPlayerControl*>(control->GetPlayer(p).get());
                        player && player->GetState() == psLoading)
                        return true;
            return false;
        };
        const bool filled = WaitUntil(
            [&] {
                if (!loading())
                    fBed.Pull(kBlock);
                return playing(0) && playing(1);
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(filled) << "each playlist plays what the other's list inserted";
    }
    EXPECT_EQ(runs[0].load(), 1);
    EXPECT_EQ(runs[1].load(), 1);
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(LogCount(u"Playlist %1 ran empty."_s.arg(k)), 1) << k;
    other.reset();
}

}  // namespace
