// The grid fed from a real playlist: rows follow additions, removals and title changes, which
// reach the grid on the GUI thread after the playlist's change messages.
#include "classes/threads/message_bus.h"
#include "gui/feed/grid_feed.h"
#include "gui/grid/playback_grid.h"
#include "audio/mux/container_playlist_item.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/kinds/simple_items.h"
#include "playlist/playlist/playlist.h"

#include "../classes/test_instance.h"
#include "../test_support.h"
#include "held_lock.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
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
    // How the burst's messages batch depends on when the feed's own thread wakes, so only the
    // re-read itself is certain: the first read and at least one for the burst.
    EXPECT_GE(feed.Reads(), 2);
}

TEST_F(FeedTest, RowsCarryContentBreaksRampsAutoMixAndExpandedTexts)
{
    Ref<TPlaylist> playlist = Create<TPlaylist>(fInstance.get(), true);
    Ref<TContainerPlaylistItem> container = Create<TContainerPlaylistItem>(fInstance.get());
    {
        TUpdateScope update(*container);
        container->SetTitle(u"Ad block"_s);
        container->GetPlaylist()->Add(Item(u"Spot A"_s, 30).get());
        container->GetPlaylist()->Add(Item(u"Spot B"_s, 75).get());
    }
    Ref<TFeedCueItem> song = Item(u"Song"_s, 200);
    {
        TUpdateScope update(*song);
        song->SetCuePosition(ptCueIn, 2);
        song->SetCuePosition(ptRamp1, 12);
        song->SetCuePosition(ptRamp3, -20);  // counted back from the end
        song->SetComment(u"fade early"_s);
        song->SetAutoMixLocked(true);
    }
    QTemporaryDir icons;
    QFile iconFile(icons.path() + u"/jingle.png"_s);
    ASSERT_TRUE(iconFile.open(QIODevice::WriteOnly));
    iconFile.write("PNG bytes as stored");
    iconFile.close();
    Ref<TFeedCueItem> opener = Item(u"Opener"_s, 60);
    opener->SetIconFilename(u"jingle.png"_s);
    Ref<TFeedCueItem> withData = Item(u"With data"_s, 10);
    withData->SetIconData("own icon");
    withData->SetIconFilename(u"jingle.png"_s);
    Ref<TBreakPlaylistItem> pause = Create<TBreakPlaylistItem>(fInstance.get());
    {
        TUpdateScope update(*playlist);
        playlist->SetBaseTime(6.0 / 24.0);
        playlist->Add(opener.get());
        playlist->Add(container.get());
        playlist->Add(song.get());
        playlist->Add(pause.get());
        playlist->Add(Item(u"Closer"_s, 30).get());
        playlist->Add(Create<TBreakPlaylistItem>(fInstance.get()).get());
        playlist->Add(withData.get());
    }
    SetGridItemTextExpander([](IPlaylistItem* iItem, const QString& iPattern) {
        return QString(iPattern).replace(u"%t"_s, iItem->GetTitle());
    });
    TGridReadOptions options;
    options.Dynamic = {u"[%t]"_s, QString()};
    options.AutoCommentFormat = u"Next: %t"_s;
    options.ContentSeparator = u" | "_s;
    options.TimeFormatDuration = u"nn:ss"_s;
    options.IconFolder = icons.path();
    const std::vector<TGridRow> rows = ReadGridRows(playlist.get(), options);
    SetGridItemTextExpander({});
    ASSERT_EQ(rows.size(), 7u);
    // Icon pictures: the item's data first, else its file below the icon folder.
    EXPECT_EQ(rows[0].IconBytes, QByteArray("PNG bytes as stored"));
    EXPECT_EQ(rows[6].IconBytes, QByteArray("own icon"));
    EXPECT_TRUE(rows[2].IconBytes.isEmpty());

    EXPECT_EQ(rows[1].Content, u"Spot A (0:30) | Spot B (1:15)"_s);
    EXPECT_TRUE(rows[0].Content.isEmpty());
    EXPECT_EQ(rows[2].Dynamic, (QStringList {u"[Song]"_s, QString()}));
    EXPECT_EQ(rows[2].Comment, u"Next: Song\r\nfade early"_s);
    EXPECT_EQ(rows[0].Comment, u"Next: Opener"_s);

    const TGridRow& songRow = rows[2];
    ASSERT_TRUE(songRow.Cueable);
    EXPECT_DOUBLE_EQ(songRow.CueIn, 2);
    EXPECT_DOUBLE_EQ(songRow.Ramps[0], 12);
    EXPECT_DOUBLE_EQ(songRow.Ramps[1], 0);
    EXPECT_DOUBLE_EQ(songRow.Ramps[2], 180);
    EXPECT_TRUE(songRow.AutoMixLocked);
    EXPECT_FALSE(rows[0].AutoMixLocked);
    EXPECT_EQ(songRow.Prebuffer, TGridRow::pbNone) << "a plain playlist prebuffers nothing";

    // A break shows how long the list has run since the break before it (none before the first).
    EXPECT_TRUE(rows[3].IsBreak);
    EXPECT_FALSE(rows[2].IsBreak);
    EXPECT_LT(rows[3].SinceLastBreak, 0);
    EXPECT_TRUE(rows[5].IsBreak);
    EXPECT_NEAR(rows[5].SinceLastBreak, 30, 0.01);
    // Without an expander the dynamic texts stay empty.
    const std::vector<TGridRow> plain = ReadGridRows(playlist.get(), options);
    EXPECT_EQ(plain[2].Dynamic, (QStringList {QString(), QString()}));
    EXPECT_EQ(plain[2].Comment, u"fade early"_s);
}

TEST_F(FeedTest, TheGuiThreadNeverWaitsForTheListsLock)
{
    Ref<TPlaylist> playlist = Create<TPlaylist>(fInstance.get(), true);
    playlist->Add(Item(u"One"_s, 100).get());
    TPlaybackGrid grid(nullptr, nullptr, 0);
    grid.StopTimer();
    TPlaylistGridFeed feed(fInstance.get(), playlist.get(), &grid);
    ASSERT_EQ(grid.RowCount(), 1);

    // Another thread changes the list and then keeps its lock, as a playback control may while an
    // item opens. The GUI thread goes on handling its events meanwhile; were the feed to read on
    // it, it would block there and the holder would give up after 20 seconds.
    guitest::THeldLock held(*playlist, [&] { playlist->Add(Item(u"Two"_s, 50).get()); });
    for (int i = 0; i < 20; ++i)
        QTest::qWait(5);
    const int rowsWhileHeld = grid.RowCount();
    EXPECT_FALSE(held.Release());
    EXPECT_EQ(rowsWhileHeld, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return grid.RowCount() == 2; }, 10000));
}
