// The grid fed from a real playlist: rows follow additions, removals and title changes, which
// reach the grid on the GUI thread after the playlist's change messages.
#include "classes/threads/message_bus.h"
#include "gui/feed/grid_feed.h"
#include "gui/grid/playback_grid.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/playlist/playlist.h"

#include "../classes/test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

class TFeedCueItem : public TCueablePlaylistItem {
    SENDALON_CLASS(TFeedCueItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("FeedCue").Description("Feed cue"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    ~TFeedCueItem() override = default;
};

class FeedTest : public ::testing::Test {
protected:
    FeedTest() { fInstance->SetMessageDispatcher(&fDispatcher); }

    Ref<TFeedCueItem> Item(const QString& iTitle, double iDuration)
    {
        Ref<TFeedCueItem> item = Create<TFeedCueItem>(fInstance.get());
        TUpdateScope update(*item);
        item->SetTitle(iTitle);
        item->SetArtist(u"Someone"_s);
        item->SetDuration(iDuration);
        return item;
    }
    QStringList Titles(const std::vector<TGridRow>& iRows)
    {
        QStringList titles;
        for (const TGridRow& row : iRows)
            titles << row.Title;
        return titles;
    }

    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInstance {new TTestInstance()};
};

}  // namespace

TEST_F(FeedTest, SnapshotsCarryTheItemsAndTheirTiming)
{
    Ref<TPlaylist> playlist = Create<TPlaylist>(fInstance.get(), true);
    {
        TUpdateScope update(*playlist);
        playlist->SetBaseTime(6.0 / 24.0);
        playlist->Add(Item(u"One"_s, 100).get());
        playlist->Add(Item(u"Two"_s, 50).get());
    }
    const std::vector<TGridRow> rows = ReadGridRows(playlist.get());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Titles(rows), (QStringList {u"One"_s, u"Two"_s}));
    EXPECT_EQ(rows[1].PlaylistIndex, 1);
    EXPECT_DOUBLE_EQ(rows[0].DisplayDuration, 100);
    EXPECT_NE(rows[0].ItemID, rows[1].ItemID);
    // The second starts when the first ends.
    EXPECT_NEAR((rows[1].StartTime - rows[0].StartTime) * 86400.0, 100.0, 0.01);
    EXPECT_TRUE(ReadGridRows(nullptr).empty());

    // The attribute columns' values, by the names the skin maps to them.
    {
        Ref<IPlaylistItem> first = playlist->GetItem(0);
        TUpdateScope update(*first);
        first->GetAttributes()->SetValue(u"Genre"_s, u"Jazz"_s);
    }
    const std::vector<TGridRow> withAttributes = ReadGridRows(playlist.get(), {QString(), u"Genre"_s});
    EXPECT_EQ(withAttributes[0].Attributes, (QStringList {QString(), u"Jazz"_s}));
    EXPECT_EQ(withAttributes[1].Attributes, (QStringList {QString(), QString()}));
}

TEST_F(FeedTest, TheGridFollowsThePlaylist)
{
    Ref<TPlaylist> playlist = Create<TPlaylist>(fInstance.get(), true);
    Ref<TFeedCueItem> first = Item(u"One"_s, 100);
    {
        TUpdateScope update(*playlist);
        playlist->Add(first.get());
        playlist->Add(Item(u"Two"_s, 50).get());
    }
    TPlaybackGrid grid(nullptr, nullptr, 0);
    grid.StopTimer();
    grid.resize(600, 400);
    TPlaylistGridFeed feed(fInstance.get(), playlist.get(), &grid);
    EXPECT_EQ(grid.RowCount(), 2);

    {
        TUpdateScope update(*playlist);
        playlist->Add(Item(u"Three"_s, 70).get());
        playlist->Delete(1);
    }
    {
        TUpdateScope update(*first);
        first->SetTitle(u"One (edit)"_s);
    }
    const auto gridTitles = [&] {
        QStringList titles;
        for (int r = 0; r < grid.RowCount(); ++r)
            titles << grid.RowData(r)->Title;
        return titles;
    };
    // The messages reach the grid through the event loop; a bounded wait for them.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return gridTitles() == QStringList({u"One (edit)"_s, u"Three"_s});
        },
        10000))
        << gridTitles().join(u", "_s).toStdString();
    EXPECT_EQ(grid.RowData(1)->PlaylistIndex, 1);
    EXPECT_DOUBLE_EQ(grid.RowData(1)->DisplayDuration, 70);
    // A burst of changes is read in far fewer passes than it has messages.
    EXPECT_LE(feed.Reads(), 4);
}
