// The playlist grid on the offscreen platform: row states from the players, gap rows, selection
// by keyboard and mouse, skin changes, and screenshots of a 30-item playlist compared with
// reviewed reference images.
#include "gui/grid/playback_grid.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"

#include "../test_support.h"
#include "gui_reference.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

using namespace guitest;

namespace {

// The playback control as a test sets it: players by index.
class TFakePlayback : public IGridPlaybackState {
public:
    // A player's index in this vector is the number that RowPlayer reports. Tests change the
    // entries directly, and the grid shows the change after the next UpdateTick.
    std::vector<TGridPlayerInfo> Players;
    bool Automation = false;
    // Makes GetPlayer throw while GetPlayerCount keeps working, so the grid meets the failure
    // halfway through reading the players.
    bool Throw = false;

    int GetPlayerCount() const override { return int(Players.size()); }
    TGridPlayerInfo GetPlayer(int iIndex) const override
    {
        if (Throw)
            throw std::runtime_error("player gone");
        // The checked at() turns an index outside the list into an exception instead of undefined
        // behaviour.
        return Players.at(std::size_t(iIndex));
    }
    bool GetAutomation() const override { return Automation; }
};

// Playlist repeats this pattern by index modulo 7, so row 2 is a jingle, row 4 advertising, row 6
// news and row 7 music again. The details screenshot relies on these positions.
constexpr TPlaylistItemType kTypes[] = {pitMusic, pitMusic, pitJingle, pitMusic, pitAdvertising, pitMusic, pitNews};

// Builds the same rows for the same count, which the reference images depend on. Each property
// follows the index with its own period, so rows mix them in many combinations. Changing a formula
// here alters the screenshots and the tests that pick rows by number.
std::vector<TGridRow> Playlist(int iCount)
{
    std::vector<TGridRow> rows;
    double start = 6 * 3600.0;
    for (int i = 0; i < iCount; ++i) {
        TGridRow row;
        // Item i gets the ID 1000 + i, so a player holding item 1003 belongs to index 3. Tests use
        // this to pair players with rows.
        row.ItemID = 1000 + i;
        row.PlaylistIndex = i;
        row.Title = u"Title %1"_s.arg(i + 1);
        // Every fifth row, starting at index 4, has no artist. The others cycle through the
        // letters A to Z.
        row.Artist = i % 5 == 4 ? QString() : u"Artist %1"_s.arg(QChar(char16_t(u'A' + i % 26)));
        row.ItemType = kTypes[i % 7];
        row.ItemCategory = picFile;
        // Durations vary between 150 and 269: index 0 gets 150, index 3 gets 150 + 111 = 261, and
        // index 4 wraps to 150 + 148 % 120 = 178.
        row.DisplayDuration = 150 + (i * 37) % 120;
        // The running start is kept in seconds and stored as a fraction of a day, so 6:00 becomes
        // 21600 / 86400 = 0.25.
        row.StartTime = start / 86400.0;
        row.EndType = i % 3 == 0 ? u"Fade"_s : u"Cold"_s;
        // Indexes 5, 14 and 23 carry a comment. The expand test uses row 5 for this reason and row
        // 4 as its plain counterpart.
        if (i % 9 == 5)
            row.Comment = u"Read the traffic news after this one"_s;
        if (i % 4 == 1)
            row.Color = RGBToColor(0x34, 0x98, 0xDB);
        // The first two items count as already played, so tests that need a waiting row start at
        // index 2.
        row.Played = i < 2;
        start += row.DisplayDuration;
        rows.push_back(row);
    }
    return rows;
}

// Fills only what identifies a player and its state. Next, PFL, Progress and Levels keep their
// defaults until a test sets them.
TGridPlayerInfo Player(std::int64_t iItem, TPlayerState iState, const QString& iCaption, const QString& iColor)
{
    TGridPlayerInfo player;
    player.ItemID = iItem;
    player.State = iState;
    player.Caption = iCaption;
    player.Color = TColorConfig(iColor);
    return player;
}

// Gives each test its own skin manager, playback fake and settable clock. MakeGrid connects them
// to a grid whose timer is stopped, so state moves on only when a test calls UpdateTick.
class GridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file does not exist yet. Tests that need special skin values write it themselves and
        // then call Reload.
        fSkinPath = fDir.path() + u"/skin.ini"_s;
        fSkin = std::make_unique<TSkinManager>(fSkinPath);
        fSkin->InstallAsColorResolver();
    }
    void TearDown() override
    {
        // The grid holds plain pointers to the skin manager and the playback fake, so it goes
        // first, before the application look changes under it.
        fGrid.reset();
        // The look belongs to the whole application, not to this fixture. Without the reset, a
        // test that ended in dark mode would colour the ones after it.
        ApplyLookToApplication(smLight);
    }
    // Calling it replaces the grid of an earlier call. Skin files must be written and reloaded
    // before it if the grid is to start with them; players may be set afterwards, followed by
    // UpdateTick.
    TPlaybackGrid& MakeGrid(int iRows, QSize iSize = QSize(900, 700))
    {
        fGrid = std::make_unique<TPlaybackGrid>(nullptr, fSkin.get(), 0);
        // A running timer could tick at any moment inside processEvents and make states and
        // screenshots depend on the speed of the machine.
        fGrid->StopTimer();
        // The lambda reads fNow at each call, so a test moves time forward by adding to fNow.
        fGrid->SetClock([this] { return fNow; });
        fGrid->resize(iSize);
        fGrid->SetRows(Playlist(iRows));
        fGrid->SetPlaybackState(&fPlayback);
        fGrid->show();
        // Lets the pending show, resize and layout events run, so that row rectangles and the
        // viewport size are settled before a test reads them.
        QCoreApplication::processEvents();
        return *fGrid;
    }
    QImage Shot()
    {
        // Pending updates are handled first, so the image shows the result of the last change.
        QCoreApplication::processEvents();
        return fGrid->grab().toImage();
    }
    // Reads a row's background colour at the given viewport x. Each call renders the whole grid
    // again, so it reflects the current state.
    QColor PixelAtRow(int iRow, int iX)
    {
        const QRect rect = fGrid->RowRect(iRow);
        // Two pixels below the top edge lies inside the 8 pixels of row padding, above the text
        // and icons of the cells.
        const QPoint inViewport(iX, rect.top() + 2);
        // The image covers the whole widget, while row rectangles count from the viewport. Without
        // the mapping, a frame or header would shift the sample.
        return Shot().pixelColor(fGrid->viewport()->mapTo(fGrid.get(), inViewport));
    }

    // Members are destroyed in reverse order, so the directory outlives the skin manager that uses
    // a file in it, and the grid goes before the skin and playback it points to.
    QTemporaryDir fDir;
    QString fSkinPath;
    std::unique_ptr<TSkinManager> fSkin;
    TFakePlayback fPlayback;
    std::unique_ptr<TPlaybackGrid> fGrid;
    std::int64_t fNow = 1000;
};

}  // namespace

TEST_F(GridTest, RowStateFollowsThePlayers)
{
    TPlaybackGrid& grid = MakeGrid(8);
    fPlayback.Players = {Player(1003, psPlaying, u"A"_s, u"Green"_s), Player(1004, psLoaded, u"B"_s, u"Blue"_s),
                         Player(1005, psLoaded, u"C"_s, u"Gray2"_s)};
    // Player 1 is loaded and next, so its row shows psNext. Player 2 is next as well, but its PFL
    // flag takes precedence and the row shows psPFL.
    fPlayback.Players[1].Next = true;
    fPlayback.Players[2].PFL = true;
    fPlayback.Players[2].Next = true;
    grid.UpdateTick();
    struct Case {
        int Row;
        TPlayerState State;
        int Player;
    };
    // Rows 0 and 2 have no player: the first gets its state from the Played flag, the other stays
    // empty. Player -1 means that none holds the item.
    const Case cases[] = {
        {0, psPlayed, -1}, {2, psEmpty, -1}, {3, psPlaying, 0}, {4, psNext, 1}, {5, psPFL, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grid.RowState(c.Row), c.State) << c.Row;
        EXPECT_EQ(grid.RowPlayer(c.Row), c.Player) << c.Row;
    }
    // The playing row carries a progress bar under its cells; it goes when the player stops.
    const int playingHeight = grid.RowRect(3).height();
    EXPECT_GT(playingHeight, grid.RowRect(2).height());
    fPlayback.Players[0].State = psStopped;
    grid.UpdateTick();
    EXPECT_EQ(grid.RowState(3), psStopped);
    EXPECT_EQ(grid.RowRect(3).height(), grid.RowRect(2).height());
    // A player moving to another item releases the old row.
    fPlayback.Players[0] = Player(1006, psPlaying, u"A"_s, u"Green"_s);
    // Player 0 now holds item 1006. Row 3 must lose both its player and its state, and row 6 must
    // take them over in the same tick.
    grid.UpdateTick();
    EXPECT_EQ(grid.RowPlayer(3), -1);
    EXPECT_EQ(grid.RowState(6), psPlaying);
}

TEST_F(GridTest, AStartingPlayerScrollsItsRowIntoViewWhenAsked)
{
    // At 300 pixels high and 48 pixels a row, about six rows fit, so row 25 is far below the
    // visible part.
    TPlaybackGrid& grid = MakeGrid(30, QSize(700, 300));
    fPlayback.Players = {Player(1025, psLoaded, u"A"_s, u"Green"_s)};
    grid.UpdateTick();
    // A loaded player alone must not move the view; only the change to playing below does.
    EXPECT_EQ(grid.verticalScrollBar()->value(), 0);
    fPlayback.Players[0].State = psPlaying;
    grid.UpdateTick();
    EXPECT_TRUE(grid.viewport()->rect().contains(grid.RowRect(25).center()));

    // Without the option the view stays where the operator put it.
    grid.SetOptions(grid.Options() - TPlaylistGUIOptions {plgoScrollIntoView});
    // The first start has scrolled the view down. It goes back to the top so that any scrolling by
    // the second start would show as a value other than 0.
    grid.verticalScrollBar()->setValue(0);
    fPlayback.Players[0] = Player(1020, psPlaying, u"A"_s, u"Green"_s);
    grid.UpdateTick();
    EXPECT_EQ(grid.verticalScrollBar()->value(), 0);
}

TEST_F(GridTest, ErrorAndOverflowRowsOutsideThePlayers)
{
    // No players are set in this test, so the states come from the row data alone.
    TPlaybackGrid& grid = MakeGrid(0);
    std::vector<TGridRow> rows = Playlist(6);
    // Playlist marks row 1 as played already, so this row has two competing states.
    rows[1].Status.Include(pisfError);  // played wins
    rows[2].Status.Include(pisfPrebufferError);
    rows[3].Status.Include(pisfOverflow);
    rows[4].Skipped = true;
    grid.SetRows(rows);
    EXPECT_EQ(grid.RowState(1), psPlayed);
    EXPECT_EQ(grid.RowState(2), psError);
    EXPECT_EQ(grid.RowState(3), psOverflow);
    EXPECT_EQ(grid.RowState(4), psSkipped);
    EXPECT_EQ(grid.RowState(5), psEmpty);
}

TEST_F(GridTest, GapRowsStandBeforeWaitingItemsAndRowsKeepTheirStateAcrossUpdates)
{
    TPlaybackGrid& grid = MakeGrid(0);
    std::vector<TGridRow> rows = Playlist(5);
    // An underrun on item 3 puts an extra row in front of it. Five items give six grid rows: the
    // gap is row 3 and the item itself moves to row 4.
    rows[3].UnderrunDuration = 42;
    grid.SetRows(rows);
    ASSERT_EQ(grid.RowCount(), 6);
    EXPECT_TRUE(grid.IsUnderrunRow(3));
    EXPECT_FALSE(grid.IsUnderrunRow(4));
    // The default skin makes gap rows 64 pixels high and item rows 32 plus padding.
    EXPECT_EQ(grid.RowRect(3).height(), 64 + 2 * 8);
    EXPECT_EQ(grid.RowRect(0).height(), 32 + 2 * 8);

    grid.setFocus();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.RowRect(4).center());
    // The item index counts without gap rows, so a click on grid row 4 gives item 3.
    EXPECT_EQ(grid.FocusedItemIndex(), 3);
    // The playlist changes order and the gap goes: the focus and selection stay on the item.
    rows[3].UnderrunDuration = 0;
    // Item 1003 moves to the front, so focus and selection must go from grid row 4 to row 0.
    // Keeping the row number instead would leave them on another item.
    std::swap(rows[0], rows[3]);
    grid.SetRows(rows);
    EXPECT_EQ(grid.RowCount(), 5);
    EXPECT_EQ(grid.FocusedRow(), 0);
    EXPECT_EQ(grid.SelectedRows(), std::vector<int> {0});
}

TEST_F(GridTest, KeyboardAndMouseSelection)
{
    TPlaybackGrid& grid = MakeGrid(30, QSize(700, 300));
    grid.setFocus();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.RowRect(1).center());
    EXPECT_EQ(grid.SelectedRows(), std::vector<int> {1});
    // The click on row 1 set the anchor. Two steps down with Shift extend the selection from there
    // to row 3.
    QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(grid.SelectedRows(), (std::vector<int> {1, 2, 3}));
    // Without Shift the focus moves from row 3 to row 2 and the range collapses to that single
    // row.
    QTest::keyClick(&grid, Qt::Key_Up);
    EXPECT_EQ(grid.SelectedRows(), std::vector<int> {2});
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ControlModifier, grid.RowRect(0).center());
    EXPECT_EQ(grid.SelectedRows(), (std::vector<int> {0, 2}));
    // Row 2 is already selected, so a click with Ctrl removes it and leaves row 0.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ControlModifier, grid.RowRect(2).center());
    EXPECT_EQ(grid.SelectedRows(), std::vector<int> {0});

    // End focuses the last row and scrolls it into view; Home goes back to the top.
    QTest::keyClick(&grid, Qt::Key_End);
    EXPECT_EQ(grid.FocusedRow(), 29);
    EXPECT_TRUE(grid.viewport()->rect().contains(grid.RowRect(29)));
    EXPECT_EQ(grid.verticalScrollBar()->value(), grid.verticalScrollBar()->maximum());
    QTest::keyClick(&grid, Qt::Key_Home);
    EXPECT_EQ(grid.FocusedRow(), 0);
    EXPECT_EQ(grid.verticalScrollBar()->value(), 0);
    QTest::keyClick(&grid, Qt::Key_PageDown);
    EXPECT_GT(grid.FocusedRow(), 2);
    EXPECT_TRUE(grid.viewport()->rect().contains(grid.RowRect(grid.FocusedRow())));

    // A row with a comment expands and collapses, by key and by its expand button.
    const int commented = 5;
    grid.ScrollToRow(commented, true);
    // New rows may start expanded or not, depending on the options, so the row is collapsed first
    // to get a known height to compare with.
    grid.SetExpanded(commented, false);
    const int collapsed = grid.RowRect(commented).height();
    grid.SetExpanded(commented, true);
    EXPECT_GT(grid.RowRect(commented).height(), collapsed);
    const int ribbon = grid.Skin().GlobalDimensions[gdtRibbonWidth] + grid.Skin().GlobalDimensions[gdtRibbonPadding];
    // Finds the button from the skin's own sizes, so the test holds when column widths change. The
    // sum starts after the ribbon and left margin and adds the columns in display order up to
    // lcExpand.
    int expandX = ribbon + grid.Skin().GlobalDimensions[gdtMarginLeft];
    for (const TLayoutColumn column : grid.Skin().ColumnOrder) {
        // A column's padding stands before it, and the first column has none. It is added before
        // the check for lcExpand because the expand column's own padding also shifts the button.
        if (column != grid.Skin().ColumnOrder.front())
            expandX += grid.Skin().Columns[column].Padding;
        if (column == lcExpand)
            break;
        expandX += grid.Skin().Columns[column].Width;
    }
    // Half the width moves the point from the column's left edge to its middle.
    expandX += grid.Skin().Columns[lcExpand].Width / 2;
    // 8 pixels of padding plus half of the 32 pixel item height reach the middle of the cells.
    // Using the row's full height would miss the button, because the expanded row is taller.
    const QPoint button(expandX, grid.RowRect(commented).top() + 8 + 16);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, button);
    EXPECT_EQ(grid.RowRect(commented).height(), collapsed);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, button);
    EXPECT_GT(grid.RowRect(commented).height(), collapsed);
    // Rows without a comment have no button: a click there only selects.
    grid.ScrollToRow(4, true);
    const int plainHeight = grid.RowRect(4).height();
    // 24 is the same 8 + 16 as above, so this click lands where a button would be.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(expandX, grid.RowRect(4).top() + 24));
    EXPECT_EQ(grid.RowRect(4).height(), plainHeight);
    EXPECT_EQ(grid.FocusedRow(), 4);
}

TEST_F(GridTest, ProgressBackgroundFollowsThePosition)
{
    TPlaybackGrid& grid = MakeGrid(6);
    grid.SetOptions(grid.Options() | TPlaylistGUIOptions {plgoPlayerProgress});
    TGridPlayerInfo player = Player(1002, psPlaying, u"A"_s, u"Green"_s);
    player.Progress.Playable = true;
    player.Progress.DisplayEnd = 200;
    // Position 50 of 200 puts the edge between the two colours at a quarter of the width. The
    // samples lie 5 pixels to either side of it.
    player.Progress.Position = 50;
    fPlayback.Players = {player};
    grid.UpdateTick();
    const QColor elapsed(0xC0, 0x39, 0x2B);  // DarkRed
    const QColor remaining(0xE7, 0x4C, 0x3C);  // Red
    const int width = grid.viewport()->width();
    EXPECT_EQ(PixelAtRow(2, width / 4 - 5), elapsed);
    EXPECT_EQ(PixelAtRow(2, width / 4 + 5), remaining);
    fPlayback.Players[0].Progress.Position = 150;
    grid.UpdateTick();
    // At 150 of 200 the edge stands at three quarters, so the point that showed the remaining
    // colour before is now elapsed.
    EXPECT_EQ(PixelAtRow(2, width / 4 + 5), elapsed);
    EXPECT_EQ(PixelAtRow(2, 3 * width / 4 + 5), remaining);
    // A fading item shows its bar under the cells but no progress background.
    fPlayback.Players[0].State = psFading;
    grid.UpdateTick();
    EXPECT_NE(PixelAtRow(2, width / 4 + 5), elapsed);
    EXPECT_NE(PixelAtRow(2, width / 4 + 5), remaining);
}

TEST_F(GridTest, FollowsSkinChangesAndSurvivesAFailingPlaybackView)
{
    QFile file(fSkinPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Playlist]\nRowColor=#102030\n[Playlist.Dark]\nRowColor=#405060\n");
    // Closing flushes the text to disk; Reload would otherwise read an empty or partial file.
    file.close();
    fSkin->Reload();
    TPlaybackGrid& grid = MakeGrid(4);
    EXPECT_EQ(PixelAtRow(0, 400), QColor(0x10, 0x20, 0x30));
    // The light and dark sections hold different row colours, so the pixel shows whether the
    // running grid took up the new mode without being rebuilt.
    EXPECT_TRUE(fSkin->ExecuteCommand(u"DARKMODE ON"_s));
    QCoreApplication::processEvents();
    EXPECT_EQ(PixelAtRow(0, 400), QColor(0x40, 0x50, 0x60));

    // One player must be listed, or the grid would have no reason to call GetPlayer and nothing
    // would throw.
    fPlayback.Players = {Player(1001, psPlaying, u"A"_s, u"Green"_s)};
    fPlayback.Throw = true;
    EXPECT_NO_THROW(grid.UpdateTick());
    EXPECT_NO_THROW(Shot());
}

TEST_F(GridTest, OverlayTextStandsAtTheSkinsEdge)
{
    QFile file(fSkinPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Playlist]\nOverlayPosition=SE\nOverlayFontSize=40\nOverlayPaddingX=10\nOverlayPaddingY=10\n");
    file.close();
    fSkin->Reload();
    TPlaybackGrid& grid = MakeGrid(10, QSize(600, 400));
    // Taken before the overlay text is set, as the base for the pixel comparison.
    const QImage plain = Shot();
    grid.SetOverlayText(u"0:09"_s);
    const QImage withOverlay = Shot();
    // Counts the pixels in an area that differ between the two images. QRect's bottom and right
    // are the last pixels inside, hence the <= in the loops.
    const auto differing = [&](QRect iArea) {
        int count = 0;
        for (int y = iArea.top(); y <= iArea.bottom(); ++y)
            for (int x = iArea.left(); x <= iArea.right(); ++x)
                count += plain.pixel(x, y) != withOverlay.pixel(x, y);
        return count;
    };
    EXPECT_GT(differing(QRect(300, 250, 280, 140)), 200);
    // The opposite corner must stay identical, which shows that the overlay keeps to its edge and
    // nothing else was redrawn differently.
    EXPECT_EQ(differing(QRect(0, 0, 300, 200)), 0);
    // The overlay is drawn in red with a white outline.
    bool red = false;
    // Only pure red counts. Smoothed edges blend with the outline, but at font size 40 the strokes
    // are thick enough to have solid pixels inside.
    for (int y = 250; y < 390 && !red; ++y)
        for (int x = 300; x < 590 && !red; ++x)
            red = withOverlay.pixelColor(x, y) == QColor(255, 0, 0);
    EXPECT_TRUE(red);
}

// Screenshots: a 30-item playlist in the default skin, light and dark, and after an item starts.
TEST_F(GridTest, ScreenshotsOfThirtyItems)
{
    TPlaybackGrid& grid = MakeGrid(30, QSize(900, 700));
    fPlayback.Players = {Player(1003, psLoaded, u"A"_s, u"Green"_s), Player(1004, psLoaded, u"B"_s, u"Blue"_s)};
    fPlayback.Players[0].Next = true;
    grid.UpdateTick();
    ExpectMatchesReference(Shot(), u"grid_light"_s);

    fSkin->SetMode(smDark);
    // The skin mode covers the grid's own colours and this call the rest of the application's
    // look. Both change together, here and on the way back to light.
    ApplyLookToApplication(smDark);
    QCoreApplication::processEvents();
    ExpectMatchesReference(Shot(), u"grid_dark"_s);

    fSkin->SetMode(smLight);
    ApplyLookToApplication(smLight);
    QCoreApplication::processEvents();
    grid.SetOptions(grid.Options() | TPlaylistGUIOptions {plgoPlayerProgress});
    // The reference points into the vector, so no player may be added or removed while it is in
    // use.
    TGridPlayerInfo& onAir = fPlayback.Players[0];
    onAir.State = psPlaying;
    onAir.Next = false;
    onAir.Progress.Playable = true;
    onAir.Progress.CueIn = 2;
    onAir.Progress.DisplayEnd = 200;
    onAir.Progress.Outro = 180;
    // Position 80 of 200 puts the progress edge at 40 percent of the row.
    onAir.Progress.Position = 80;
    onAir.Levels = {0.5f, 0.7f};
    fPlayback.Players[1].Next = true;
    grid.UpdateTick();
    // The second tick comes exactly 50 clock units after the first, so whatever the grid derives
    // from elapsed time is the same in each run.
    fNow += 50;
    grid.UpdateTick();
    ExpectMatchesReference(Shot(), u"grid_playing"_s);
}

TEST_F(GridTest, OverlayCarriesTheFixedTextAndThePlayersCountdowns)
{
    TPlaybackGrid& grid = MakeGrid(4);
    // Builds a playable player with its end at 200. Ramps are positions in the item, and 0 means
    // that there is none; the warning is the time before the end at which the countdown starts.
    const auto playing = [](TPlayerState iState, double iPosition, std::array<double, 3> iRamps, double iEOFWarning) {
        TGridPlayerInfo player = Player(1001, iState, u"A"_s, u"Green"_s);
        player.Progress.Playable = true;
        player.Progress.CueIn = 2;
        player.Progress.DisplayEnd = 200;
        player.Progress.Position = iPosition;
        player.Progress.Ramps = iRamps;
        player.EOFWarning = iEOFWarning;
        return player;
    };
    const TPlaylistGUIOptions base = grid.Options();
    const TPlaylistGUIOptions eof = base | TPlaylistGUIOptions {plgoEOFWarningOverlay};
    const TPlaylistGUIOptions nearest = base | TPlaylistGUIOptions {plgoNearestRamp};
    // Removing the ramp option leaves the end countdown alone. The default options include ramps,
    // which is why base already shows them.
    const TPlaylistGUIOptions noRamp = eof - TPlaylistGUIOptions {plgoRampOverlay};
    struct Case {
        const char* Name;
        const char* Fixed;
        TPlaylistGUIOptions Options;
        std::vector<TGridPlayerInfo> Players;
        const char* Expected;
    } cases[] = {
        {"fixed text alone", "NEWS AT 7", base, {}, "NEWS AT 7"},
        {"ramps ahead", "", base, {playing(psPlaying, 5, {20, 40, 0}, 0)}, "15/35"},
        {"nearest ramp only", "", nearest, {playing(psPlaying, 5, {40, 20, 0}, 0)}, "15"},
        {"after the fixed text", "NEWS AT 7", base, {playing(psFading, 5, {20, 0, 0}, 0)}, "NEWS AT 7 / 15"},
        {"ramp passed", "", base, {playing(psPlaying, 25, {20, 0, 0}, 0)}, ""},
        {"ramp beyond the end counts to the end", "", base, {playing(psPlaying, 150, {260, 0, 0}, 0)}, "50"},
        {"paused shows nothing", "", eof, {playing(psPaused, 195, {196, 0, 0}, 10)}, ""},
        {"end countdown inside the warning", "", noRamp, {playing(psPlaying, 195, {20, 0, 0}, 10)}, "-0:05"},
        {"end countdown off", "", base, {playing(psPlaying, 195, {0, 0, 0}, 10)}, ""},
        {"before the warning", "", noRamp, {playing(psPlaying, 185, {0, 0, 0}, 10)}, ""},
        {"past the end", "", noRamp, {playing(psPlaying, 201, {0, 0, 0}, 10)}, "EOF"},
        {"player at its end", "", eof, {playing(psEOF, 200, {0, 0, 0}, 0)}, "EOF"},
        {"two players", "", eof,
         {playing(psPlaying, 195, {198, 0, 0}, 10), playing(psPlaying, 10, {30, 0, 0}, 10)}, "3 / -0:05 / 20"},
        {"no source", "", eof, {Player(1001, psPlaying, u"A"_s, u"Green"_s)}, ""},
    };
    // Ramps count down from the position: 20 - 5 and 40 - 5 give 15/35, and a ramp at 260 is cut
    // to the end, so 200 - 150 gives 50. The end shows once the time left is within the warning:
    // 200 - 195 = 5 is, 200 - 185 = 15 is not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        grid.SetOptions(c.Options, false);
        fPlayback.Players = c.Players;
        // No UpdateTick follows, so the text must be built from the players as they stand now.
        // Options, players and fixed text are set anew for each case, so nothing carries over.
        grid.SetOverlayText(QString::fromUtf8(c.Fixed));
        EXPECT_EQ(grid.OverlayText(), QString::fromUtf8(c.Expected));
    }

    // A fixed text with a timeout goes once the grid's clock passes it.
    grid.SetOptions(base, false);
    fPlayback.Players.clear();
    // The clock stands at 1000, so the text runs out at 2000. It is still there at 1900 and gone
    // at 2100.
    grid.SetOverlayText(u"Back in 1 s"_s, 1000);
    fNow += 900;
    grid.UpdateTick();
    EXPECT_EQ(grid.OverlayText(), u"Back in 1 s"_s);
    fNow += 200;
    grid.UpdateTick();
    EXPECT_EQ(grid.OverlayText(), QString());
}

// One Hebrew or Arabic letter is enough to turn the text, even after Latin words. Right alignment
// comes only with multi-line text, and with the option off both stay left-to-right.
TEST(GridTextDirection, HebrewAndArabicRunRightToLeftOnlyWhenAsked)
{
    struct Case {
        const char* Text;
        bool MultiLine;
        bool RTL;
        Qt::LayoutDirection Direction;
        bool AlignRight;
    } cases[] = {
        {"Plain title", false, true, Qt::LeftToRight, false},
        {"\u05e9\u05dc\u05d5\u05dd", false, true, Qt::RightToLeft, false},
        {"\u05e9\u05dc\u05d5\u05dd", true, true, Qt::RightToLeft, true},
        {"Mixed \u0645\u0631\u062d\u0628\u0627", true, true, Qt::RightToLeft, true},
        {"\u05e9\u05dc\u05d5\u05dd", true, false, Qt::LeftToRight, false},
        {"\u0700 Syriac lies outside", true, true, Qt::LeftToRight, false},
    };
    for (const Case& c : cases) {
        const TGridTextDirection direction = GridTextDirection(QString::fromUtf8(c.Text), c.MultiLine, c.RTL);
        EXPECT_EQ(direction.Direction, c.Direction) << c.Text;
        EXPECT_EQ(direction.AlignRight, c.AlignRight) << c.Text;
    }
}

// Ramp countdowns, a dynamic column, the badges of prebuffered and AutoMix items, break durations,
// container content and a right-to-left comment, with the overlay over it all.
TEST_F(GridTest, ScreenshotOfTheRowDetails)
{
    QFile file(fSkinPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Playlist]\nDynamic1=Mood\nDynamic1ColumnWidth=90\nOverlayFontSize=28\nOverlayPosition=NE\n"
               "OverlayPaddingX=12\nOverlayPaddingY=40\n");
    file.close();
    fSkin->Reload();
    TPlaybackGrid& grid = MakeGrid(0, QSize(900, 560));
    TGridFormats formats;
    formats.RTLText = true;
    grid.SetFormats(formats);
    // Formats and options are set before SetRows, so the items arrive as new ones with
    // plgoExpandNewItems already on.
    grid.SetOptions(grid.Options() | TPlaylistGUIOptions {plgoEOFWarningOverlay, plgoExpandNewItems});
    std::vector<TGridRow> rows = Playlist(9);
    const char* moods[] = {"calm", "up", "", "bright", "", "calm", "dark", "up", ""};
    for (int i = 0; i < 9; ++i) {
        rows[i].Dynamic = {QString::fromUtf8(moods[i])};
        // Clears what Playlist put in, here the comment of row 5 and below the played marks of
        // rows 0 and 1, so each detail appears only where it is set on purpose.
        rows[i].Comment.clear();
        rows[i].Cueable = rows[i].ItemType == pitMusic;
        rows[i].CueIn = 1;
        rows[i].DisplayEnd = rows[i].DisplayDuration;
        rows[i].Played = false;
    }
    rows[0].Ramps = {14, 0, 0};
    rows[1].Ramps = {8, 22, 0};
    rows[1].Prebuffer = TGridRow::pbReady;
    rows[3].Prebuffer = TGridRow::pbWarning;
    rows[3].AutoMixSnapshot = true;
    rows[3].Ramps = {31, 0, 0};
    rows[5].AutoMixLocked = true;
    rows[4].Content = u"Spot A (0:30), Spot B (1:15), Spot C (0:20)"_s;
    rows[6].Comment = QString::fromUtf8("\u05e9\u05d9\u05e8 \u05e4\u05ea\u05d9\u05d7\u05d4 \u05dc\u05d1\u05d5\u05e7\u05e8");
    rows[7].IsBreak = true;
    rows[7].ItemCategory = picBreak;
    rows[7].Title = u"Break"_s;
    rows[7].Artist.clear();
    rows[7].SinceLastBreak = 754;
    // A jingle with a picture of its own: an orange disc on a dark square, greyed once played.
    QImage picture(64, 64, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the fill is needed before anything is drawn.
    picture.fill(QColor(0x2C, 0x3E, 0x50));
    {
        // The inner scope ends the painter before the image is saved.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0xF3, 0x9C, 0x12));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRect(12, 12, 40, 40));
    }
    QByteArray pictureBytes;
    {
        // The buffer writes into pictureBytes and closes at the end of the scope, before the rows
        // take the bytes.
        QBuffer buffer(&pictureBytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    rows[2].IconBytes = pictureBytes;
    rows[8].IconBytes = pictureBytes;
    rows[8].Played = true;
    rows[8].Comment.clear();
    grid.SetRows(rows);
    TGridPlayerInfo onAir = Player(1000, psPlaying, u"A"_s, u"Green"_s);
    onAir.Progress.Playable = true;
    onAir.Progress.CueIn = 1;
    onAir.Progress.DisplayEnd = rows[0].DisplayDuration;
    onAir.Progress.Position = 5;
    // The overlay counts with the player's ramps, not the row's. They match the 14 set for row 0,
    // so the cell and the overlay show the same countdown.
    onAir.Progress.Ramps = {14, 0, 0};
    onAir.Levels = {0.4f, 0.5f};
    fPlayback.Players = {onAir, Player(1001, psLoaded, u"B"_s, u"Blue"_s)};
    fPlayback.Players[1].Next = true;
    grid.UpdateTick();
    // 14 - 5 = 9. The loaded player adds nothing, and the end of the item at 150 is still far
    // away.
    EXPECT_EQ(grid.OverlayText(), u"9"_s);
    ExpectMatchesReference(Shot(), u"grid_details"_s);
}
