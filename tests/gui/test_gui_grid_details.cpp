// Details of the playlist grid over a real playback control on the offline engine: the time left
// of the item on air reads the same in the grid (its Duration cell and its end-warning overlay)
// as on the player panel at the edges of the rounding, a grid narrower than its columns scrolls
// sideways to the Link column, and the rows' icon files come through the icon byte cache (one
// read for many rows, never a read from a look-up, a changed file read again once it is due).
#include "../playout/playout_control_bed.h"
#include "gui_pump.h"

#include "gui/feed/grid_feed.h"
#include "gui/feed/icon_byte_cache.h"
#include "gui/grid/playback_grid.h"
#include "gui/paint/peakmeter.h"
#include "gui/playstate/control_grid_state.h"
#include "gui/players/player_panel.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "playlist/playlist/playlist.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QPaintDevice>
#include <QtGui/QPaintEngine>
#include <QtWidgets/QScrollBar>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using namespace guitest;
using namespace SendalonTypes;
using namespace SendalonGUITypes;

namespace {

constexpr int kBlock = 480;

// A paint device that keeps the texts drawn on it: what a widget shows, read back as text.
class TTextEngine final : public QPaintEngine {
public:
    TTextEngine() : QPaintEngine(AllFeatures) { }
    QStringList Texts;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override { }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { }
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override { }
    void drawPath(const QPainterPath&) override { }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { }
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override { }
    void drawRects(const QRectF*, int) override { }
    void drawRects(const QRect*, int) override { }
    void drawLines(const QLineF*, int) override { }
    void drawLines(const QLine*, int) override { }
    void drawEllipse(const QRectF&) override { }
    void drawPoints(const QPointF*, int) override { }
    void drawTextItem(const QPointF&, const QTextItem& iItem) override { Texts << iItem.text(); }
    Type type() const override { return User; }
};

class TTextDevice final : public QPaintDevice {
public:
    explicit TTextDevice(QSize iSize) : fSize(iSize) { }
    TTextEngine Engine;
    QPaintEngine* paintEngine() const override { return const_cast<TTextEngine*>(&Engine); }

protected:
    int metric(PaintDeviceMetric iMetric) const override
    {
        switch (iMetric) {
        case PdmWidth: return fSize.width();
        case PdmHeight: return fSize.height();
        case PdmWidthMM: return fSize.width() * 254 / 960;
        case PdmHeightMM: return fSize.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    QSize fSize;
};

// The texts a widget paints now.
QStringList PaintedTexts(QWidget& iWidget)
{
    TTextDevice device(iWidget.size());
    iWidget.render(&device);
    return device.Engine.Texts;
}

class GridDetailsTest : public ::testing::Test {
protected:
    GridDetailsTest() : fBed({}, 0, 2)
    {
        fSkin = std::make_unique<TSkinManager>(fDir.path() + u"/skin.ini"_s);
        fSkin->InstallAsColorResolver();
        fSkin->SetMessageDispatcher(fBed.Bed.instance()->GetMessageDispatcher());
        ApplyLookToApplication(smLight);
        fControl = Create<TPlaybackControl>(fBed.Bed.instance(), 0);
    }
    ~GridDetailsTest() override
    {
        fFeed.reset();
        fPanel.reset();
        fGrid.reset();
        fState.reset();
        fControl.reset();
    }

    TOrdinaryPlayerControl& Player(int iIndex)
    {
        return *dynamic_cast<TOrdinaryPlayerControl*>(fControl->GetPlayer(iIndex).get());
    }
    void AddItems(double iSeconds, int iCount)
    {
        for (int i = 0; i < iCount; ++i) {
            Ref<TControlTestItem> item = fBed.Item(u"Song number %1"_s.arg(i + 1), iSeconds, 0.25f);
            item->SetArtist(u"The Harbour Band"_s);
            fItems.push_back(item);
            fControl->Add(item.get());
        }
    }
    TPlaybackGrid& MakeGrid(QSize iSize)
    {
        fGrid = std::make_unique<TPlaybackGrid>(nullptr, fSkin.get(), 0);
        fGrid->StopTimer();
        fGrid->resize(iSize);
        fGrid->SetRows(ReadGridRows(fControl.get()));
        fGrid->show();
        QCoreApplication::processEvents();
        return *fGrid;
    }
    void PlaySeconds(double iSeconds)
    {
        for (int f = 0; f < int(std::llround(iSeconds * kRate)); f += kBlock)
            fBed.Pull(kBlock);
    }

    TControlBed fBed;
    QTemporaryDir fDir;
    std::unique_ptr<TSkinManager> fSkin;
    Ref<TPlaybackControl> fControl;
    std::vector<Ref<TControlTestItem>> fItems;
    std::unique_ptr<TControlGridState> fState;
    std::unique_ptr<TPlaybackGrid> fGrid;
    std::unique_ptr<TOrdinaryPlayerForm> fPanel;
    std::unique_ptr<TPlaylistGridFeed> fFeed;
};

}  // namespace

// The operator sees the item on air in the grid and on its player panel at once: the time left
// must read the same in both on either side of a half second and at the minute.
TEST_F(GridDetailsTest, TheGridAndThePlayerPanelShowTheSameTimeLeft)
{
    AddItems(60, 1);
    ASSERT_TRUE(WaitUntil([&] { return Player(0).GetState() == psLoaded; }, std::chrono::seconds(30)));
    Player(0).SetEOFWarning(120);  // the grid's end-warning overlay counts down the whole item
    fPanel = std::make_unique<TOrdinaryPlayerForm>(nullptr, fControl.get(), &Player(0), fBed.Bed.instance(),
                                                   fSkin.get());
    fPanel->resize(420, fPanel->CalculateHeight());
    fPanel->show();
    fPanel->Peakmeter()->StopTimer();
    fState = std::make_unique<TControlGridState>(fControl.get(), 0);
    TPlaybackGrid& grid = MakeGrid(QSize(900, 300));
    grid.SetOptions(grid.Options().Include(plgoEOFWarningOverlay));
    grid.SetPlaybackState(fState.get());
    ASSERT_EQ(grid.RowCount(), 1);

    Player(0).Start();
    ASSERT_EQ(Player(0).GetState(), psPlaying);

    // Time left on the 60-second item, and what the operator reads (grid without the sign). An
    // exact half may go either way (the formatter's business), but both must go the same way.
    const struct {
        double Left;
        QString Shown;  // empty: either neighbour, as long as grid and panel agree
    } cases[] = {
        {59.6, u"1:00"_s}, {59.5, {}}, {27.99, u"0:28"_s}, {27.51, u"0:28"_s},
        {27.5, {}},        {27.4, u"0:27"_s}, {0.4, u"0:00"_s},
    };
    const QRegularExpression duration(u"^\\d+:\\d\\d$"_s);
    double played = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Left);
        const double target = 60.0 - c.Left;
        PlaySeconds(target - played);
        played = target;
        ASSERT_TRUE(WaitUntil([&] { return fPanel->TimerUpdate(); }, std::chrono::seconds(30)));
        fState->Refresh();
        grid.UpdateTick();
        // Both read the one play position the offline engine stands on.
        ASSERT_TRUE(fPanel->Progress().Playable);
        ASSERT_NEAR(fPanel->Progress().DisplayEnd - fPanel->Progress().Position, c.Left, 1e-6);
        ASSERT_DOUBLE_EQ(fState->GetPlayer(0).Progress.Position, fPanel->Progress().Position);

        const QString panel = fPanel->TimeText();
        const QStringList cells = PaintedTexts(grid).filter(duration);
        ASSERT_EQ(cells.size(), 1) << "one Duration cell, on the row on air: " << cells.join(u" "_s).toStdString();
        EXPECT_EQ(u"-"_s + cells[0], panel) << "Duration cell " << cells[0].toStdString() << ", panel "
                                            << panel.toStdString();
        EXPECT_EQ(grid.OverlayText(), panel) << "overlay " << grid.OverlayText().toStdString();
        if (!c.Shown.isEmpty())
            EXPECT_EQ(panel, u"-"_s + c.Shown) << panel.toStdString();
    }
}

// A grid narrower than its columns scrolls sideways, so the columns at the right (Duration, End,
// Link) can still be reached; a grid wide enough has no horizontal bar.
TEST_F(GridDetailsTest, ANarrowGridScrollsSidewaysToItsLinkColumn)
{
    AddItems(10, 3);
    TPlaybackGrid& grid = MakeGrid(QSize(300, 300));
    ASSERT_GT(grid.MinimumContentWidth(), 400);
    QScrollBar* bar = grid.horizontalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    const QRect view = grid.viewport()->rect();
    ASSERT_FALSE(grid.LinkRect(0).isNull());
    EXPECT_FALSE(view.contains(grid.LinkRect(0))) << "the Link column starts out of sight";

    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.contains(grid.LinkRect(0))) << "scrolled right, the Link column is in the viewport";
    EXPECT_EQ(grid.RowRect(0).left(), -bar->value()) << "the rows move with the bar";

    grid.resize(grid.MinimumContentWidth() + 100, 300);
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar->isVisible()) << "a grid wide enough for its columns has no horizontal bar";
    EXPECT_TRUE(grid.viewport()->rect().contains(grid.LinkRect(0)));
}

// Many rows naming one icon file read it once, through the feed's own thread; a look-up (what the
// GUI thread does) never reads a file; a file changed on disk is read again once it is due for a
// new look, and the grid shows the new picture after the next read of the playlist.
TEST_F(GridDetailsTest, IconFilesAreReadOnceThroughTheByteCache)
{
    TIconByteCache& cache = TIconByteCache::Shared();
    const QString icon = fDir.path() + u"/station.png"_s;
    const auto write = [&](const QByteArray& iBytes) {
        QFile file(icon);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(iBytes);
    };
    write("first picture");

    // A look-up of a file nobody fetched reads nothing and leaves nothing behind.
    const std::int64_t start = cache.FileReads();
    QByteArray bytes = "untouched";
    EXPECT_FALSE(cache.Lookup(icon, bytes));
    EXPECT_FALSE(cache.Lookup(icon, bytes));
    EXPECT_EQ(bytes, QByteArray("untouched"));
    EXPECT_EQ(cache.FileReads(), start);

    constexpr int kRows = 200;
    Ref<TPlaylist> playlist = Create<TPlaylist>(fBed.Bed.instance(), true);
    {
        TUpdateScope update(*playlist);
        for (int i = 0; i < kRows; ++i) {
            Ref<TControlTestItem> item = fBed.Item(u"Jingle %1"_s.arg(i), 5, 0.25f);
            item->SetIconFilename(icon);
            playlist->Add(item.get());
        }
    }
    fGrid = std::make_unique<TPlaybackGrid>(nullptr, fSkin.get(), 0);
    fGrid->StopTimer();
    fGrid->resize(900, 400);
    const auto allIcons = [&](const QByteArray& iBytes) {
        if (fGrid->RowCount() != kRows)
            return false;
        for (int r = 0; r < kRows; ++r)
            if (fGrid->RowData(r)->IconBytes != iBytes)
                return false;
        return true;
    };
    fFeed = std::make_unique<TPlaylistGridFeed>(fBed.Bed.instance(), playlist.get(), fGrid.get());
    // The GUI thread's first read found the cache empty: the rows come with the feed's thread.
    ASSERT_TRUE(guitest::PumpUntil([&] { return allIcons("first picture"); }, std::chrono::seconds(30)));
    EXPECT_EQ(cache.FileReads(), start + 1) << "one read for " << kRows << " rows naming one file";

    // Another read of the playlist, on the GUI thread: the icons come from the cache.
    fFeed->ForceUpdate();
    EXPECT_TRUE(allIcons("first picture"));
    EXPECT_EQ(cache.FileReads(), start + 1);

    // Changed on disk (another size): fetched bytes stay as they were until the file is due for
    // a new look, then it is read once more.
    write("the second, larger picture");
    ASSERT_TRUE(guitest::PumpUntil([&] { return cache.Fetch(icon) == "the second, larger picture"; },
                          TIconByteCache::kRecheck + std::chrono::seconds(30)));
    EXPECT_EQ(cache.FileReads(), start + 2);
    {
        const Ref<IPlaylistItem> first = playlist->GetItem(0);
        TUpdateScope update(*first);
        first->SetTitle(u"Jingle (edit)"_s);
    }
    ASSERT_TRUE(guitest::PumpUntil([&] { return allIcons("the second, larger picture"); }, std::chrono::seconds(30)));
    EXPECT_EQ(cache.FileReads(), start + 2);
}
