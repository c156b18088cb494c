// The playlist grid following a real playback control on the offline engine: what the grid's view
// reads of the players (item, state, next mark, progress, levels), that the GUI thread's reads
// never wait for the control's lock, and a screenshot of a 30-item playlist with its first item
// on air.
#include "../playout/playout_control_bed.h"
#include "gui_reference.h"
#include "held_lock.h"

#include "gui/feed/grid_feed.h"
#include "gui/grid/playback_grid.h"
#include "gui/playstate/control_grid_state.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include <future>


using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using namespace guitest;

namespace {

constexpr int kBlock = 480;

class ControlGridTest : public ::testing::Test {
protected:
    ControlGridTest() : fBed({}, 0, 2)
    {
        fControl = Create<TPlaybackControl>(fBed.Bed.instance(), 0);
        const char* artists[] = {"Northern Lights", "The Harbour Band", "", "Mira Okafor", "Station ID"};
        for (int i = 0; i < 30; ++i) {
            Ref<TControlTestItem> item = fBed.Item(u"Song number %1"_s.arg(i + 1), i == 0 ? 10 : 2 + (i * 7) % 4, 0.25f);
            item->SetArtist(QString::fromLatin1(artists[i % 5]));
            fItems.push_back(item);
            fControl->Add(item.get());
        }
    }
    ~ControlGridTest() override
    {
        // The feed's thread posts rows to the grid: the feed goes first.
        fFeed.reset();
        fGrid.reset();
        fState.reset();
        fControl.reset();
    }

    TOrdinaryPlayerControl& Player(int iIndex)
    {
        return *dynamic_cast<TOrdinaryPlayerControl*>(fControl->GetPlayer(iIndex).get());
    }
    bool WaitLoaded(int iPlayer, int iItem)
    {
        return WaitUntil(
            [&] { return Player(iPlayer).GetState() == psLoaded && Player(iPlayer).GetItem().get() == fItems[std::size_t(iItem)].get(); },
            std::chrono::seconds(30));
    }
    // Starts the first item and plays iSeconds of it.
    void PlayFirst(double iSeconds)
    {
        ASSERT_TRUE(WaitLoaded(0, 0));
        ASSERT_TRUE(WaitLoaded(1, 1));
        Player(0).Start();
        ASSERT_EQ(Player(0).GetState(), psPlaying);
        for (int f = 0; f < int(iSeconds * kRate); f += kBlock)
            fBed.Pull(kBlock);
    }

    TControlBed fBed;
    Ref<TPlaybackControl> fControl;
    std::vector<Ref<TControlTestItem>> fItems;
    std::unique_ptr<TControlGridState> fState;
    QTemporaryDir fDir;
    std::unique_ptr<TSkinManager> fSkin;
    std::unique_ptr<TPlaybackGrid> fGrid;
    std::unique_ptr<TPlaylistGridFeed> fFeed;
};

TEST_F(ControlGridTest, TheViewReadsItemStateProgressAndLevelsOfEachPlayer)
{
    fState = std::make_unique<TControlGridState>(fControl.get(), 0);
    EXPECT_EQ(fState->GetPlayerCount(), 0) << "nothing before the first refresh";
    EXPECT_EQ(fState->GetPlayer(5).ItemID, 0) << "an index outside the players is an empty player";
    PlayFirst(1.0);
    fState->Refresh();
    ASSERT_EQ(fState->GetPlayerCount(), 2);
    const TGridPlayerInfo onAir = fState->GetPlayer(0);
    const TGridPlayerInfo next = fState->GetPlayer(1);
    EXPECT_EQ(onAir.ItemID, std::int64_t(fItems[0]->GetObjectID()));
    EXPECT_EQ(onAir.State, psPlaying);
    EXPECT_EQ(next.ItemID, std::int64_t(fItems[1]->GetObjectID()));
    EXPECT_EQ(next.State, psLoaded);
    EXPECT_TRUE(next.Next);
    EXPECT_FALSE(onAir.Next);
    EXPECT_EQ(onAir.Caption, Player(0).GetCaption());
    EXPECT_FALSE(onAir.Caption.isEmpty());

    ASSERT_TRUE(onAir.Progress.Playable);
    EXPECT_NEAR(onAir.Progress.Position, 1.0, 0.05);
    EXPECT_EQ(onAir.Progress.CueIn, 0);
    EXPECT_NEAR(onAir.Progress.DisplayEnd, fItems[0]->GetDuration(), 0.01);
    EXPECT_FALSE(onAir.Growing);
    // A loaded player's source stands at its cue-in (the grid draws no bar for it).
    EXPECT_TRUE(next.Progress.Playable);
    EXPECT_EQ(next.Progress.Position, 0);
    ASSERT_FALSE(onAir.Levels.empty());
    EXPECT_NEAR(onAir.Levels[0], 0.25f, 0.05f);

    // The view follows the position and the automation switch.
    for (int f = 0; f < kRate / 2; f += kBlock)
        fBed.Pull(kBlock);
    fControl->SetAutomation(true);
    fState->Refresh();
    EXPECT_NEAR(fState->GetPlayer(0).Progress.Position, 1.5, 0.05);
    EXPECT_TRUE(fState->GetAutomation());
    EXPECT_EQ(fState->Refreshes(), 2);
}

TEST_F(ControlGridTest, TheGridsTicksNeverWaitForTheControlsLock)
{
    fSkin = std::make_unique<TSkinManager>(fDir.path() + u"/skin.ini"_s);
    fState = std::make_unique<TControlGridState>(fControl.get(), 20);
    fGrid = std::make_unique<TPlaybackGrid>(nullptr, fSkin.get(), 0);
    fGrid->StopTimer();
    fGrid->SetRows(ReadGridRows(fControl.get()));
    fGrid->SetPlaybackState(fState.get());
    ASSERT_TRUE(WaitLoaded(0, 0));
    ASSERT_TRUE(WaitUntil([&] { return fState->GetPlayer(0).State == psLoaded; }, std::chrono::seconds(30)));

    // Another thread holds the control's lock (as a synchronous open of the automation would)
    // until the grid's ticks are done; were a tick to wait for it, the holder would give up
    // after 20 seconds and say so.
    THeldLock held(*fControl);
    for (int i = 0; i < 5; ++i)
        fGrid->UpdateTick();
    const TPlayerState shown = fGrid->RowState(0);
    EXPECT_FALSE(held.Release());
    EXPECT_EQ(fGrid->RowPlayer(0), 0);
    EXPECT_EQ(shown, psNext);
}

// The view's end never waits long for its refresh thread: a thread inside a read of a control
// whose lock another thread holds (an item opening on a share that stopped answering) is left to
// end once the lock comes, keeping the control alive meanwhile, and the studio's wait for such
// reads says whether one is still under way.
TEST_F(ControlGridTest, TheViewsEndLeavesAReadOfAHeldControlToEndByItself)
{
    // The lock is held before the view's thread starts: its first read waits for it.
    auto held = std::make_unique<THeldLock>(*fControl);
    fState = std::make_unique<TControlGridState>(fControl.get(), 20);
    auto ended = std::async(std::launch::async, [&] { fState.reset(); });
    // Were the end to wait for the read, it would come only once the holder gives up (20 s).
    const bool endedWhileHeld = ended.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    EXPECT_TRUE(endedWhileHeld) << "the view's end waited for the held control";
    if (endedWhileHeld) {
        EXPECT_FALSE(WaitForGridStateReads(0)) << "the read under way is not reported";
    }
    EXPECT_FALSE(held->Release()) << "the holder gave up: something waited for the lock";
    ended.wait();
    // Once the lock comes the read ends by itself; nothing is left to wait for.
    EXPECT_TRUE(WaitForGridStateReads(60000));
    EXPECT_TRUE(WaitForGridStateReads(0));
    // The control the thread kept alive is still whole for its owner.
    EXPECT_EQ(fControl->GetCount(), int(fItems.size()));

    // A view whose thread is between reads ends at once, leaving nothing behind.
    fState = std::make_unique<TControlGridState>(fControl.get(), 20);
    ASSERT_TRUE(WaitUntil([&] { return fState->Refreshes() > 0; }, std::chrono::seconds(30)));
    fState.reset();
    EXPECT_TRUE(WaitForGridStateReads(0));
}

TEST_F(ControlGridTest, ScreenshotOfAPlaylistWithItsFirstItemOnAir)
{
    fSkin = std::make_unique<TSkinManager>(fDir.path() + u"/skin.ini"_s);
    fSkin->InstallAsColorResolver();
    ApplyLookToApplication(smLight);
    fState = std::make_unique<TControlGridState>(fControl.get(), 0);
    fGrid = std::make_unique<TPlaybackGrid>(nullptr, fSkin.get(), 0);
    fGrid->StopTimer();
    fGrid->SetClock([] { return std::int64_t(1000); });
    fGrid->resize(900, 700);
    PlayFirst(4.0);
    fFeed = std::make_unique<TPlaylistGridFeed>(fBed.Bed.instance(), fControl.get(), fGrid.get());
    fFeed->ForceUpdate();
    fState->Refresh();
    fGrid->SetPlaybackState(fState.get());
    fGrid->UpdateTick();
    fGrid->show();
    QCoreApplication::processEvents();
    ASSERT_EQ(fGrid->RowCount(), 30);
    EXPECT_EQ(fGrid->RowState(0), psPlaying);
    EXPECT_EQ(fGrid->RowState(1), psNext);
    ExpectMatchesReference(fGrid->grab().toImage(), u"grid_control_playing"_s);
}

}  // namespace
