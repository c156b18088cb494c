// The grid's view of a playback control under threads: its refresh thread reads the players
// while the test plays items through them, edits the list and reads the snapshot as the GUI
// would, and the view goes while the control is busy.
#include "../playout/playout_control_bed.h"

#include "gui/playstate/control_grid_state.h"

#include <atomic>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

TEST(ControlGridStateThreads, SnapshotsStayWholeWhileTheControlPlaysAndChanges)
{
    TControlBed bed({}, 0, 2);
    Ref<TPlaybackControl> control = Create<TPlaybackControl>(bed.Bed.instance(), 0);
    std::vector<Ref<TControlTestItem>> items;
    for (int i = 0; i < 8; ++i) {
        items.push_back(bed.Item(u"Item %1"_s.arg(i), 0.3, 0.2f));
        control->Add(items.back().get());
    }
    std::vector<Ref<TControlTestItem>> extras;
    for (int i = 0; i < 5; ++i)
        extras.push_back(bed.Item(u"Extra %1"_s.arg(i), 0.2, 0.1f));
    // Fixed before the reader starts: the reader only looks it up.
    QSet<std::int64_t> known;
    for (const auto& item : items)
        known.insert(std::int64_t(item->GetObjectID()));
    for (const auto& item : extras)
        known.insert(std::int64_t(item->GetObjectID()));

    auto state = std::make_unique<TControlGridState>(control.get(), 1);
    std::atomic<bool> stop {false};
    std::atomic<int> foreign {0};
    std::atomic<int> seen {0};
    // The GUI's side: reads every player of the snapshot over and over.
    std::thread reader([&] {
        while (!stop) {
            const int count = state->GetPlayerCount();
            for (int p = 0; p < count + 1; ++p) {
                const TGridPlayerInfo player = state->GetPlayer(p);
                if (player.ItemID != 0 && !known.contains(player.ItemID))
                    ++foreign;
                if (player.ItemID != 0)
                    ++seen;
            }
            (void)state->GetAutomation();
        }
    });
    control->SetAutomation(true);
    control->AutomationPlay();
    // A few seconds of station time in blocks, with an edit now and then.
    for (int block = 0; block < 300; ++block) {
        bed.Pull(480);
        if (block % 60 == 30)
            control->Add(extras[std::size_t(block / 60)].get());
    }
    EXPECT_TRUE(WaitUntil([&] { return state->Refreshes() > 10; }, std::chrono::seconds(30)));
    stop = true;
    reader.join();
    // The view goes while the automation is still at work.
    state.reset();
    EXPECT_EQ(foreign, 0);
    EXPECT_GT(seen, 0);
    control->SetAutomation(false);
    control.reset();
}
