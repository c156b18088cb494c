#pragma once
// The fixtures of the playback control's tests: a control on the offline engine with a station
// clock that moves only with the frames pulled, and the automation's driver, which pulls block
// by block and lets the control react between blocks (a block ends at each frame a transition
// stands for).
#include "playout_control_bed.h"

#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"  // the log entries' persistent parts

#include <string>
#include <utility>
#include <vector>

namespace playouttest {

// Blocks of this many frames (10 ms); the cue points of the tests lie on block boundaries.
constexpr int kBlock = 480;

class ControlTest : public ::testing::Test {
protected:
    explicit ControlTest(const QByteArray& iIni = {}, TDateTime iStart = 46000.5) : fBed(iIni, 0, 8, iStart) { }
    // A player's background open still running when the control goes is waited for by the
    // player itself, before the instance goes.
    ~ControlTest() override { fControl.reset(); }

    void Make(int iIndex = 0) { fControl = Create<TPlaybackControl>(fBed.Bed.instance(), iIndex); }
    TPlaybackControl& Control() { return *fControl; }
    TOrdinaryPlayerControl& Player(int iIndex)
    {
        return *dynamic_cast<TOrdinaryPlayerControl*>(fControl->GetPlayer(iIndex).get());
    }
    int Add(const Ref<TControlTestItem>& iItem) { return fControl->Add(iItem.get()); }
    int IndexOf(const Ref<TControlTestItem>& iItem) { return fControl->IndexOf(iItem.get()); }
    TPlaylistItemState State(const Ref<TControlTestItem>& iItem)
    {
        // One look under the control's lock: housekeeping may remove a played item between
        // finding it and reading it.
        TReadScope read(*fControl);
        const int index = IndexOf(iItem);
        return index < 0 ? TPlaylistItemState(-1) : StateOf(*fControl, index);
    }
    bool WaitState(const Ref<TControlTestItem>& iItem, TPlaylistItemState iState)
    {
        return WaitUntil([&] { return State(iItem) == iState; }, std::chrono::seconds(30));
    }
    bool WaitPlayer(int iPlayer, TPlayerState iState, IPlaylistItem* iItem = nullptr)
    {
        return WaitUntil(
            [&] { return Player(iPlayer).GetState() == iState && (!iItem || Player(iPlayer).GetItem().get() == iItem); },
            std::chrono::seconds(30));
    }
    // The system log's entries that contain iText.
    int LogCount(const QString& iText)
    {
        auto* log = dynamic_cast<ISystemLogEx*>(fBed.Bed.instance()->GetSystemLog());
        if (!log)
            return -1;
        int count = 0;
        for (const TSystemLogEntry& entry : log->GetEntries(0))
            count += entry.LogMessage.contains(iText) ? 1 : 0;
        return count;
    }

    TControlBed fBed;
    Ref<TPlaybackControl> fControl;
};

class AutomationTest : public ControlTest {
protected:
    explicit AutomationTest(const QByteArray& iIni = {}, TDateTime iStart = 46000.5) : ControlTest(iIni, iStart) { }

    // Pulls blocks up to frame iUntil and lets the control react to each block before the next:
    // an item whose start-next point the pull passed has its follower started, a fixed time the
    // clock reached its item. The card's output is appended to fOut.
    void PlayUntil(std::int64_t iUntil)
    {
        while (fBed.Clock.Frames() < iUntil) {
            // A block ends at the next cut, so the transition the cut stands for is taken there.
            std::int64_t end = fBed.Clock.Frames() + kBlock;
            for (const auto& [cut, item] : fCuts)
                if (cut > fBed.Clock.Frames() && cut < end)
                    end = cut;
            const int syncs = fBed.Pull(int(end - fBed.Clock.Frames()), &fOut);
            if (syncs > 0)
                FollowStartNext();
            ASSERT_TRUE(WaitUntil([&] { return Settled(); }, std::chrono::seconds(30)))
                << "the control did not react by frame " << fBed.Clock.Frames() << Describe();
        }
    }
    // After a pull that raised markers: when the playing item of fFollow reports its start-next
    // point, the control has started the one after it before the test pulls on.
    void FollowStartNext()
    {
        for (std::size_t k = 0; k + 1 < fFollow.size(); ++k) {
            const int holder = Control().GetPlayerOfItem(fFollow[k].get());
            if (holder < 0 || Started(fFollow[k + 1]))
                continue;
            TOrdinaryPlayerControl& player = Player(holder);
            // The marker's report travels through two queues; an end-of-file sync never sets it.
            if (WaitUntil([&] { return player.IsAfterStartNext(); }, std::chrono::milliseconds(500))) {
                ASSERT_TRUE(WaitUntil([&] { return Started(fFollow[k + 1]); }, std::chrono::seconds(30)));
            }
        }
    }
    bool Started(const Ref<TControlTestItem>& iItem)
    {
        const TPlaylistItemState state = State(iItem);
        return IndexOf(iItem) < 0 || state == pisPlaying || state == pisPlayed;
    }
    // What must have happened after the frames pulled so far: the item of a cut reached has
    // started, and so has a fixed-time item whose time the clock reached.
    bool Settled()
    {
        if (fDue && fBed.Clock.Now() >= fDueAt && !Started(fDue))
            return false;
        for (const auto& [cut, item] : fCuts)
            if (fBed.Clock.Frames() >= cut && item && !Started(item))
                return false;
        return true;
    }
    std::string Describe()
    {
        std::string text;
        for (int p = 0; p < Control().GetPlayerCount(); ++p) {
            TOrdinaryPlayerControl& player = Player(p);
            text += "\nplayer " + std::to_string(p) + " state " + std::to_string(int(player.GetState())) + " item "
                    + (player.GetItem() ? player.GetItem()->GetTitle().toStdString() : std::string("-"));
        }
        for (int i = 0; i < Control().GetCount(); ++i)
            text += "\n" + Control().GetItem(i)->GetTitle().toStdString() + " " + std::to_string(int(StateOf(Control(), i)));
        return text;
    }
    // The first frame from iFrom on whose left sample is not iLevel.
    std::int64_t ChangeAfter(std::int64_t iFrom, float iLevel) const
    {
        for (std::int64_t f = iFrom; 2 * f < std::int64_t(fOut.size()); ++f)
            if (std::fabs(fOut[std::size_t(2 * f)] - iLevel) > 1e-4f)
                return f;
        return -1;
    }
    float At(std::int64_t iFrame) const { return fOut[std::size_t(2 * iFrame)]; }

    std::vector<float> fOut;
    // Frames at which PlayUntil ends a block: the frame after a start-next frame, the first the
    // engine reports as passed.
    std::vector<std::pair<std::int64_t, Ref<TControlTestItem>>> fCuts;
    std::vector<Ref<TControlTestItem>> fFollow;
    Ref<TControlTestItem> fDue;
    TDateTime fDueAt = 1e9;
};

}  // namespace playouttest
