// The cartwall window over a real controller on the offline engine: the skin's sections, the
// layout and grid of a page, cart buttons that fire and stop their carts and follow their state
// and time, design-mode moving and resizing, dropped items that become carts, the NEXT sequence
// editor, the window's commands, tabs, close checks, presets and favourites, and screenshots
// against tests/gui/reference.
#include "cartwall_gui_bed.h"
#include "gui_reference.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "audio/items/audio_model_classes.h"
#include "classes/config/config_values.h"
#include "classes/json/document_tree.h"
#include "classes/xml/strings.h"
#include "fileitems/import/file_import.h"
#include "gui/cartwall/cartwall_page_editor.h"
#include "gui/dialogs/dialogs.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "gui/paint/peakmeter.h"
#include "gui/waveform/waveform_display.h"
#include "classes/texts/value_text.h"
#include <QtWidgets/QSlider>
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QBuffer>
#include <cmath>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>

using namespace Qt::Literals::StringLiterals;
using namespace cartwalltest;
using namespace guitest;
using namespace SendalonTypes;
using namespace SendalonGUITypes;

namespace {

// Level pulls whole blocks of this many frames, so the span it plays is rounded up to a multiple
// of 480 and can run over the asked time by less than one block.
constexpr int kBlock = 480;

// Builds a configuration section from "key=value" lines. Each line is cut at its first equals
// sign, so a value may hold further ones, and "ActivePlayerColor=" stores an empty value, which is
// not the same as leaving the key out. A line needs its sign: without one, the whole line would
// become both key and value.
Ref<IConfigValues> Section(const QStringList& iLines)
{
    Ref<IConfigValues> values(new TConfigStringList());
    for (const QString& line : iLines) {
        const qsizetype eq = line.indexOf(u'=');
        values->WriteString(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

// A short write counts as a failure, not only a failed open. The file is closed when the function
// returns, so a caller can hand the path on for reading at once.
bool WriteBytes(const QString& iPath, const QByteArray& iBytes)
{
    QFile file(iPath);
    return file.open(QIODevice::WriteOnly) && file.write(iBytes) == iBytes.size();
}

// A press, a move and a release as the mouse gives them, in global coordinates; the press goes
// to iPressed, the rest to whatever the press grabbed (iPressed again, as Qt does).
void DragWidget(QWidget* iPressed, const QPoint& iFrom, const QPoint& iTo)
{
    // Both local points are worked out before the press is sent. In design mode the widget can
    // move under the drag, and the release then still carries the local point that belonged to its
    // old place; only the global positions stay right through the whole gesture, so a handler
    // tested with this has to work from those.
    const QPointF from = iPressed->mapFromGlobal(QPointF(iFrom));
    const QPointF to = iPressed->mapFromGlobal(QPointF(iTo));
    QMouseEvent press(QEvent::MouseButtonPress, from, QPointF(iFrom), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(iPressed, &press);
    // A move has no button that caused it but reports the left one as held, and the release below
    // is the reverse: caused by the left button, with none held any more. A handler that tests the
    // held buttons during a drag depends on this difference.
    QMouseEvent move(QEvent::MouseMove, to, QPointF(iTo), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(iPressed, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, QPointF(iTo), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(iPressed, &release);
}

// Drops the files onto a widget at a point of it, as a file manager would.
bool DropFiles(QWidget* iTarget, const QPoint& iPoint, const QStringList& iFiles)
{
    // The events keep only a pointer to the data, so it has to live until the drop below has been
    // handled.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : iFiles)
        urls.append(QUrl::fromLocalFile(file));
    data.setUrls(urls);
    QDragEnterEvent enter(iPoint, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(iTarget, &enter);
    // As in a real drag, a target that refuses the enter gets no drop. False therefore means a
    // refusal at either stage, which is what the tests of a playing cart look for.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(iPoint), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(iTarget, &drop);
    return drop.isAccepted();
}

// Gives each test a fresh bed and a temporary folder. The window is not made here: tests first set
// up carts, pages, options and configuration and then call MakeWindow, so the window finds them in
// place when it opens. The sequence editor's test works without a window.
class CartwallWindowTest : public ::testing::Test {
protected:
    // Runs before the test's body, so that a question a test gives no handler for does not leave
    // the run waiting for a person.
    CartwallWindowTest() { SetDialogsNonInteractive(true); }
    ~CartwallWindowTest() override
    {
        // The window goes first, while the controller and the instance it works with still exist.
        // A destructor's body runs before the members are destroyed, so the bed is whole during
        // both waits below.
        fBed.Window.reset();
        // As the studio's end does: an Extra PFL's source still being built uses the instance,
        // which goes with the bed.
        EXPECT_TRUE(WaitForPFLSourceBuilds(60000));
        // The load commands read their files on a worker too, so a test that ends early must not
        // take the instance away under one.
        EXPECT_TRUE(WaitForCartwallLoads(60000));
    }

    // Carts "Cart 1".. at the given levels from the first cell on, numbered and loaded.
    void AddCarts(const std::vector<float>& iLevels, double iSeconds = 2)
    {
        // The temporary playlist lives until the end of this statement, so the pointer taken from
        // it stays valid for the whole call.
        fBed.Bed.AddCarts(fBed.Bed.Items(iLevels, iSeconds).get());
    }
    // Writes a file of one constant level into the temporary folder and returns its path. A name
    // used twice is written over. A failed write is reported against the test but the path is
    // still returned, so later checks can fail as a result of it.
    QString WavFile(const QString& iName, float iLevel, double iSeconds = 2)
    {
        const QString path = fFiles.filePath(iName);
        EXPECT_TRUE(WriteBytes(path, ConstantWav(std::int64_t(iSeconds * kRate), iLevel)));
        return path;
    }
    // Pulls audio and returns the level at the end of the last block; what came before is thrown
    // away, so a fade or a start-up does not disturb the result. Pulling is also what moves the
    // playing carts on: in the click test the calls with 0.2, 0.4 and 1.0 add up to the 1.6 s
    // position checked there.
    float Level(double iSeconds = 0.1)
    {
        std::vector<float> frames;
        for (int f = 0; f < int(iSeconds * kRate); f += kBlock)
            frames = fBed.Bed.Pull(kBlock);
        return LastLevel(frames);
    }
    ICartwallControl& Control() { return *fBed.Bed.Control; }

    TCartwallGuiBed fBed;
    QTemporaryDir fFiles;
};

}  // namespace

// Loads each table row into a fresh skin and compares one colour, then checks dimensions, fonts
// and the progress bar on a second skin and an empty section on a third. The rule under test: a
// plain key sets its category in all modes and a key with a mode in front then wins for that mode
// alone. With GridColor #102030 and PFLGridColor #405060, PFL gives #405060 and the other modes
// #102030.
TEST(CartwallSkin, SectionsOverrideByCategoryThenByMode)
{
    struct TCase {
        const char* Name;
        QStringList Lines;
        TCartwallOnAirMode Mode;
        TCartwallPlayerStateCategory Category;
        QString Expected;  // the colour configuration's text
    };
    // A skin that has loaded nothing supplies the expected values for whatever a section leaves
    // alone, so those checks do not depend on the actual default colours.
    const TCartwallSkin defaults;
    const std::vector<TCase> cases {
        {"general key, PFL", {u"GridColor=#102030"_s, u"PFLGridColor=#405060"_s}, oamPFL, cpscGrid, u"#405060"_s},
        {"general key, ON", {u"GridColor=#102030"_s, u"PFLGridColor=#405060"_s}, oamOnAir, cpscGrid, u"#102030"_s},
        {"general key, OFF", {u"GridColor=#102030"_s, u"PFLGridColor=#405060"_s}, oamOffAir, cpscGrid, u"#102030"_s},
        {"general key, VT", {u"GridColor=#102030"_s, u"PFLGridColor=#405060"_s}, oamVT, cpscGrid, u"#102030"_s},
        {"mode key alone", {u"OffAirBackgroundColor=#aabbcc"_s}, oamOffAir, cpscBackground, u"#aabbcc"_s},
        {"mode key leaves others",
         {u"OffAirBackgroundColor=#aabbcc"_s},
         oamOnAir,
         cpscBackground,
         defaults.PlayerColor(oamOnAir, cpscBackground).ToString()},
        {"empty value keeps",
         {u"ActivePlayerColor="_s},
         oamOnAir,
         cpscActivePlayer,
         defaults.PlayerColor(oamOnAir, cpscActivePlayer).ToString()},
        {"PFL default is its own", {}, oamPFL, cpscActivePlayer, TColorConfig(scCartwallPlayerPFL).ToString()},
        {"off air is disabled", {}, oamOffAir, cpscActivePlayer, TColorConfig(scCartwallPlayerDisabled).ToString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Made anew for each row, since colours loaded by one row would otherwise still be there
        // in the next.
        TCartwallSkin skin;
        skin.LoadSkin(Section(c.Lines).get());
        // Both sides are put into lower case because only the colour matters, not how its hex
        // digits are written.
        EXPECT_EQ(skin.PlayerColor(c.Mode, c.Category).ToString().toLower(), c.Expected.toLower());
    }

    TCartwallSkin skin;
    // The zero threshold matters: 0 has to be taken as a value that was set, not as a missing key
    // that falls back to the default.
    skin.LoadSkin(Section({u"InverseFontColorThreshold=0"_s, u"IconMargin=7"_s, u"TitleFontSize=20"_s,
                           u"NormalFontColor=#123456"_s, u"ProgressBarElapsedColor=#654321"_s})
                      .get());
    EXPECT_EQ(skin.Dimension(cdInverseFontColorThreshold), 0);
    EXPECT_EQ(skin.Dimension(cdIconMargin), 7);
    EXPECT_EQ(skin.Font(cfTitle).Size, 20);
    EXPECT_EQ(skin.Font(cfIndex).Size, 12) << "other fonts keep their size";
    EXPECT_EQ(skin.Color(ccNormalFont).ToString().toLower(), u"#123456"_s);
    // Only one progress bar key was given, and the check asks that at least one colour differs
    // from the default. Which entry it lands in is left open, so the order of the colours may
    // change without breaking this.
    bool progressChanged = false;
    for (std::size_t i = 0; i < skin.ProgressBarSkin.Colors.size(); ++i)
        progressChanged = progressChanged || !skin.ProgressBarSkin.Colors[i].SameAs(defaults.ProgressBarSkin.Colors[i]);
    EXPECT_TRUE(progressChanged) << "the progress bar keys reach the progress bar skin";
    TCartwallSkin untouched;
    // An empty section has to leave the full table of modes and categories as it was, so it is
    // compared entry by entry.
    untouched.LoadSkin(Section({}).get());
    for (int m = 0; m < kCartwallModeCount; ++m)
        for (int c = 0; c < kCartwallCategoryCount; ++c)
            EXPECT_TRUE(untouched.PlayerColors[m][c].SameAs(defaults.PlayerColors[m][c])) << m << " " << c;
}

// The view is fixed at 400 by 200 so that the four by two grid has cells of exactly 100 pixels and
// each expected position can be worked out by hand.
TEST_F(CartwallWindowTest, PageLayoutPlacesCartsByCellWithPaddingAndTheGridMapsPointsToCells)
{
    AddCarts({0.25f});
    Control().SetPadding(4);
    const Ref<ICartwallItem> cart = fBed.Bed.Cart(1);
    // The rectangle here is left, top, width and height in cells: the cart covers columns 1 and 2
    // of row 0.
    ASSERT_TRUE(fBed.Bed.Page()->PositionItem(cart.get(), QRect(1, 0, 2, 1)));
    fBed.MakeWindow();
    TCartwallPageForm* view = fBed.View();
    ASSERT_TRUE(view);
    view->setFixedSize(400, 200);
    ASSERT_TRUE(Pump([&] { return fBed.ButtonOf(cart.get()) != nullptr; }));
    TCartPlayerForm* button = fBed.ButtonOf(cart.get());
    // Columns 1 and 2 span x from 100 to 300. The padding of 4 comes off each side, which gives x
    // 104 and width 200 - 8 = 192, and for the single row y 4 and height 100 - 8 = 92.
    ASSERT_TRUE(Pump([&] { return button->geometry() == QRect(104, 4, 192, 92); }))
        << "at " << button->x() << "," << button->y() << " size " << button->width() << "x" << button->height();
    struct TPoint {
        QPoint Point;
        QPoint Cell;
        bool OnCart;
    };
    // The points lie on both sides of the cell borders: x 99 still belongs to column 0 and x 100
    // to column 1, x 299 to column 2 and x 300 to column 3. Whether a cart is hit goes by its
    // cells, not by its button, so the point 100, 0 finds the cart although it lies in the padding
    // outside the button.
    for (const TPoint& p : std::vector<TPoint> {{{0, 0}, {0, 0}, false},
                                                {{99, 99}, {0, 0}, false},
                                                {{100, 0}, {1, 0}, true},
                                                {{299, 99}, {2, 0}, true},
                                                {{300, 100}, {3, 1}, false},
                                                {{399, 199}, {3, 1}, false}}) {
        EXPECT_EQ(view->ClientToGrid(p.Point), p.Cell) << p.Point.x() << "," << p.Point.y();
        EXPECT_EQ(view->GetItemInfoAtGridPoint(p.Cell) != nullptr, p.OnCart) << p.Cell.x() << "," << p.Cell.y();
    }
    // The handles frame the button; the close button sits in its top right corner.
    TCartwallItemInfo* info = view->ItemInfoOf(cart.get());
    // The button reaches from 104, 4 to 296, 96. Handle 0 starts two pixels up and left of its
    // first corner, handle 4 two pixels up and left of the opposite one, and handle 8 four pixels
    // up and left of the centre at 200, 50. The close button starts 24 pixels in from the right
    // edge and 4 below the top.
    EXPECT_EQ(info->Handle(0)->pos(), QPoint(102, 2));
    EXPECT_EQ(info->Handle(4)->pos(), QPoint(294, 94));
    EXPECT_EQ(info->Handle(8)->pos(), QPoint(196, 46));
    EXPECT_EQ(info->CloseButton()->pos(), QPoint(272, 8));
}

// Follows one cart through click, flash, run-down and second click, then checks the on-air mode
// and the option that ignores the mouse. Audio moves only when Level pulls it, and TimerUpdate is
// called by hand where the position matters, so the expected texts and colours do not hang on real
// time.
TEST_F(CartwallWindowTest, AClickFiresAndStopsTheCartOfItsButtonAndTheButtonFollowsThePlayer)
{
    // The three levels differ and so do their sums, so the level heard names the cart that sounds.
    // If the first had started along with the second, the result would be 0.375 and not 0.25.
    AddCarts({0.125f, 0.25f, 0.5f}, 3);
    fBed.MakeWindow();
    ASSERT_TRUE(Pump([&] { return fBed.Button(3) != nullptr; }));
    TCartPlayerForm* second = fBed.Button(2);
    EXPECT_EQ(second->NumberText(), u"2"_s);
    EXPECT_EQ(second->TitleText(), u"Cart 2"_s);
    EXPECT_EQ(second->StatusText(), u"0:03"_s) << "remaining time of an idle cart";
    EXPECT_EQ(second->Category(), cpscInactivePlayer);
    EXPECT_FALSE(second->Ticking()) << "an idle cart has nothing to move";

    // A click on an idle cart starts it and a click on the playing one, further down, stops it.
    // The player's state changes within the click and is checked without waiting; the button's
    // look follows through events, which is why those checks pump.
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_EQ(fBed.Bed.State(2), psPlaying);
    EXPECT_TRUE(Pump([&] { return second->Ticking(); })) << "a sounding cart moves its time";
    EXPECT_FALSE(fBed.Button(1)->Ticking());
    EXPECT_NE(fBed.Bed.State(1), psPlaying);
    EXPECT_NE(fBed.Bed.State(3), psPlaying);
    EXPECT_NEAR(Level(0.2), 0.25f, 1e-4) << "the second cart's audio on air";
    // Inside the end-of-file warning (3 s carts) the button flashes by half seconds of position.
    ASSERT_TRUE(Control().GetOptions().Contains(coFlashEOFWarning));
    // At 0.2 s the position lies in the first half of its second, so the flash colour shows. At
    // 0.6 s and 1.6 s it lies in the second half, and the button has its plain active colour.
    ASSERT_TRUE(Pump([&] { return second->Category() == cpscFlashEOF; }))
        << "category " << int(second->Category()) << " at 0.2 s";
    Level(0.4);
    // Brings the button up to the position just pulled, without waiting for its timer to tick.
    second->TimerUpdate();
    EXPECT_EQ(second->Category(), cpscActivePlayer) << "at 0.6 s";
    EXPECT_EQ(second->ButtonColor(),
              ResolveColor(fBed.Skins.get(), fBed.Window->Skin().PlayerColor(oamOnAir, cpscActivePlayer)));
    EXPECT_EQ(fBed.Button(1)->Category(), cpscInactivePlayer);

    Level(1.0);
    second->TimerUpdate();
    // 3 s less 1.6 s leaves 1.4 s, which is shown as 0:01.
    EXPECT_EQ(second->StatusText(), u"0:01"_s) << "1.6 s of 3 s played";
    EXPECT_EQ(second->Category(), cpscActivePlayer) << "at 1.6 s";
    ASSERT_TRUE(Pump([&] { return fBed.Window->CurrentItem() == fBed.Bed.Cart(2).get(); }));
    EXPECT_EQ(fBed.Window->WaveformDisplay()->Item(),
              dynamic_cast<IAudioCartwallItem*>(fBed.Bed.Cart(2).get())->GetPlaylistItem().get());
    // The tab's data is a flag that says whether its page is playing; the screenshot test waits on
    // the same flag.
    EXPECT_TRUE(Pump([&] { return fBed.Window->Tabs()->tabData(0).toBool(); })) << "the tab shows a playing page";

    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_NE(fBed.Bed.State(2), psPlaying);
    EXPECT_NEAR(Level(0.2), 0.0f, 1e-4);
    ASSERT_TRUE(Pump([&] { return second->Category() == cpscInactivePlayer; }));
    EXPECT_TRUE(Pump([&] { return !second->Ticking(); })) << "the ticks end with the sound";

    // Off air every button shows disabled; with AutoOnAir it counts as on air.
    Control().SetOnAirMode(oamOffAir);
    ASSERT_TRUE(Pump([&] { return second->Category() == cpscDisabledPlayer; }));
    TCartwallOptions options = Control().GetOptions();
    options.Include(coAutoOnAir);
    Control().SetOptions(options);
    // The mode is still off air here. Only the option has changed, and the buttons must take the
    // change without being made again.
    ASSERT_TRUE(Pump([&] { return second->Category() == cpscInactivePlayer; }));
    // Ignored clicks never fire the cart.
    options.Include(coIgnoreMouseClicks);
    Control().SetOptions(options);
    // Lets the window take in the new options before the click. AutoOnAir is still included, so it
    // is the mouse option and not the off-air mode that keeps the cart silent.
    Settle();
    QTest::mouseClick(fBed.Button(1), Qt::LeftButton);
    EXPECT_NE(fBed.Bed.State(1), psPlaying);
}

// Takes the status line through its prefixes: TRIGGER for a cart with a trigger, NEXT for the
// sequence's next cart, LOOP for one playing in a loop, and ERROR in place of a time. The last
// part checks that a button without numbering gives no height to the number line.
TEST_F(CartwallWindowTest, TheStatusLineNamesTriggerNextAndTheNumberOfAnUnnumberedCartIsEmpty)
{
    AddCarts({0.125f, 0.25f}, 2);
    Ref<IStrings> sequence = MakeRef<TStringsAdapter>();
    sequence->Add(fBed.Bed.Cart(2)->GetID());
    fBed.Bed.Page()->SetSequence(sequence.get());
    Ref<TCartwallTrigger> trigger = Create<TCartwallTrigger>(fBed.Bed.instance());
    // The word TRIGGER appears because the cart has a trigger at all. Its action is to do nothing,
    // so stopping the cart later in the test sets nothing else off.
    trigger->SetCondition(tcOnStop);
    trigger->SetAction(taNothing);
    fBed.Bed.Cart(2)->GetTriggers()->Add(static_cast<ICartwallTrigger*>(trigger.get()));
    fBed.Bed.Renumber();
    fBed.MakeWindow();
    // The buttons are made while events run, so the condition looks for the button before it reads
    // its text.
    ASSERT_TRUE(Pump([&] { return fBed.Button(2) && fBed.Button(2)->StatusText().startsWith(u"TRIGGER NEXT "_s); }))
        << fBed.Button(2)->StatusText().toStdString();
    EXPECT_EQ(fBed.Button(2)->StatusText(), u"TRIGGER NEXT 0:02"_s);
    EXPECT_EQ(fBed.Button(1)->StatusText(), u"0:02"_s);
    EXPECT_TRUE(fBed.Window->Toolbar().GetButton(ctbNext)->isEnabled()) << "a page with a sequence offers NEXT";

    // Playing with its loop on, the cart names the loop after the trigger; it is the sequence's
    // current cart now, no longer its next.
    TCartwallItemOptions loop = fBed.Bed.Cart(2)->GetOptions();
    loop.Include(cioLoop);
    fBed.Bed.Cart(2)->SetOptions(loop);
    fBed.Bed.Player(2)->Play();
    // The page works out its current and next cart on its own queue: wait for it.
    fBed.Bed.Renumber();
    // TimerUpdate is called on every try because the text is worked out anew there. No audio is
    // pulled meanwhile, so the time stays at 0:02 although the cart is playing.
    EXPECT_TRUE(Pump([&] {
        fBed.Button(2)->TimerUpdate();
        return fBed.Button(2)->StatusText() == u"TRIGGER LOOP 0:02"_s;
    })) << fBed.Button(2)->StatusText().toStdString();
    fBed.Bed.Player(2)->Stop();

    // A cart whose audio cannot be read says so.
    Ref<IPlaylist> brokenItems = FactoryOf(fBed.Bed.instance())->CreatePlaylist();
    brokenItems->Add(fBed.Bed.Bed.Item("not audio", u"Broken"_s).get());
    // Placed in the first cell of the second row, which the two carts above leave free, so the
    // broken cart can be fetched by its position afterwards.
    ASSERT_TRUE(fBed.Bed.Page()->AddPlaylistItems(brokenItems.get(), QPoint(0, 1), false));
    fBed.Bed.WaitLoaded();
    Ref<ICartwallItem> broken = fBed.Bed.Page()->GetItemAtPos(QPoint(0, 1));
    ASSERT_TRUE(broken);
    ASSERT_TRUE(
        Pump([&] { return fBed.ButtonOf(broken.get()) && fBed.ButtonOf(broken.get())->StatusText() == u"ERROR"_s; }));

    TCartPlayerForm* first = fBed.Button(1);
    Control().SetNumbering(cnNone);
    ASSERT_TRUE(Pump([&] { return first->NumberText().isEmpty() && first->IndexHeight() == 0; }))
        << "no number line without numbering";
}

// Sends real mouse events to buttons and handles and reads the result from the carts' grid
// rectangles. As the view is 400 by 200, a shift of 100 pixels is one cell.
TEST_F(CartwallWindowTest, DesignModeMovesAndResizesCartsOnTheGridAndClosesThem)
{
    AddCarts({0.25f, 0.125f});
    const Ref<ICartwallItem> wide = fBed.Bed.Cart(1);
    const Ref<ICartwallItem> corner = fBed.Bed.Cart(2);
    // The second cart starts in cell 1, 0 and has to leave it first, because the first cart is
    // then widened over columns 0 and 1.
    ASSERT_TRUE(fBed.Bed.Page()->PositionItem(corner.get(), QRect(3, 1, 1, 1)));
    ASSERT_TRUE(fBed.Bed.Page()->PositionItem(wide.get(), QRect(0, 0, 2, 1)));
    fBed.MakeWindow();
    TCartwallPageForm* view = fBed.View();
    view->setFixedSize(400, 200);
    ASSERT_TRUE(Pump([&] { return fBed.ButtonOf(corner.get()) && fBed.ButtonOf(corner.get())->x() > 300; }));
    // These two pointers are used to the end of the test. The views must outlive all moving and
    // resizing, and closing the one cart must not replace the view of the other.
    TCartwallItemInfo* wideInfo = view->ItemInfoOf(wide.get());
    TCartwallItemInfo* cornerInfo = view->ItemInfoOf(corner.get());
    EXPECT_TRUE(wideInfo->Handle(0)->isHidden()) << "handles only in design mode";

    // Outside design mode a press fires the cart and moves nothing. The placing above ran the
    // page's update passes under the cartwall's lock, and a press refuses to wait long for that
    // lock (the operator is told to press again): let the cartwall finish them first.
    fBed.Bed.WaitLoaded();
    fBed.Bed.Settle();
    TCartPlayerForm* button = wideInfo->Button();
    const QPoint centre = button->mapToGlobal(button->rect().center());
    // The shift of 300 pixels would carry the cart three columns over in design mode. Here its
    // left column must still be 0 afterwards.
    DragWidget(button, centre, centre + QPoint(300, 0));
    EXPECT_EQ(fBed.Bed.State(1), psPlaying);
    EXPECT_EQ(wide->GetRect().Left, 0);
    fBed.Bed.Player(1)->Stop();

    fBed.Window->ExecuteToolbarButton(ctbDesignMode);
    ASSERT_TRUE(fBed.Window->DesignMode());
    EXPECT_TRUE(view->DesignMode());
    EXPECT_FALSE(wideInfo->Handle(0)->isHidden());
    EXPECT_FALSE(wideInfo->CloseButton()->isHidden());
    EXPECT_TRUE(wideInfo->Handle(TCartwallItemInfo::kMoveHandle)->isHidden()) << "the move handle is never shown";
    EXPECT_FALSE(fBed.Window->Toolbar().GetButtonPanel(ctbColor)->isHidden()) << "Color shows in design mode";
    EXPECT_FALSE(fBed.Window->Toolbar().GetButton(ctbColor)->isEnabled()) << "but only with a selected cart";

    // One drag: the cart, the part of it that is pressed, how far the mouse goes in pixels and
    // where the cart has to be afterwards.
    struct TCase {
        const char* Name;
        ICartwallItem* Cart;
        int Handle;  // -1: the cart's button itself
        QPoint Shift;
        // Left, top, right and bottom in cells, with right and bottom just past the cart: 2, 0, 4,
        // 1 is two columns wide and one row high. The rectangles handed to PositionItem give width
        // and height instead.
        TCartRect Expected;
    };
    // The rows build on each other and cannot be reordered. The fourth widens the corner cart to
    // columns 2 and 3 of row 1. That is why the sixth is refused: the wide cart moved by one cell
    // each way would cover columns 1 and 2 of row 1, and column 2 is taken. A refused drag leaves
    // the cart where it was, while a drag past the edge of the grid stops at the edge.
    const std::vector<TCase> cases {
        // The press on the button in design mode moves the cart and does not fire it.
        {"button dragged far right stops at the last columns", wide.get(), -1, {1000, 0}, {2, 0, 4, 1}},
        {"centre handle back left", wide.get(), TCartwallItemInfo::kMoveHandle, {-1000, 0}, {0, 0, 2, 1}},
        {"right handle of the last column cannot widen", corner.get(), 3, {300, 0}, {3, 1, 4, 2}},
        {"left handle widens to the left", corner.get(), 7, {-100, 0}, {2, 1, 4, 2}},
        {"bottom handle cannot leave the grid", corner.get(), 5, {0, 200}, {2, 1, 4, 2}},
        {"moving onto another cart is refused", wide.get(), -1, {100, 100}, {0, 0, 2, 1}},
        {"top-left handle over the grid corner", wide.get(), 0, {-30, -30}, {0, 0, 2, 1}},
        {"right handle shrinks", wide.get(), 3, {-100, 0}, {0, 0, 1, 1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCartwallItemInfo* info = view->ItemInfoOf(c.Cart);
        QWidget* pressed = c.Handle < 0 ? static_cast<QWidget*>(info->Button()) : info->Handle(c.Handle);
        // Taken anew for each row, because the drags before it may have moved or resized the
        // button and its handles.
        const QPoint from = pressed->mapToGlobal(pressed->rect().center());
        DragWidget(pressed, from, from + c.Shift);
        EXPECT_EQ(c.Cart->GetRect(), c.Expected) << c.Cart->GetRect().Left << "," << c.Cart->GetRect().Top << " - "
                                                 << c.Cart->GetRect().Right << "," << c.Cart->GetRect().Bottom;
        EXPECT_EQ(view->SelectedItemInfo(), info) << "pressing a handle selects the cart";
        // In design mode a press selects and moves, so none of these drags may start the cart, not
        // even those that press its button.
        EXPECT_NE(fBed.Bed.Page()->GetPlayerControlOfItem(c.Cart)->GetState(), psPlaying);
    }
    EXPECT_TRUE(fBed.Window->Toolbar().GetButton(ctbColor)->isEnabled());
    // The last row pressed the wide cart, so that one is selected and its handles have the active
    // colour, while the corner cart has gone back to the inactive one.
    EXPECT_EQ(cornerInfo->Handle(0)->palette().color(QPalette::Window),
              ToQColor(ResolveColor(fBed.Skins.get(), fBed.Window->Skin().Color(ccResizeNodeInactive))));
    EXPECT_EQ(wideInfo->Handle(0)->palette().color(QPalette::Window),
              ToQColor(ResolveColor(fBed.Skins.get(), fBed.Window->Skin().Color(ccResizeNodeActive))));

    // The colour button colours the selected cart's item.
    fBed.Window->OnChooseColor = [](TColor& ioColor) {
        ioColor = RGBToColor(0x20, 0x80, 0x40);
        return true;
    };
    fBed.Window->ExecuteToolbarButton(ctbColor);
    auto* audio = dynamic_cast<IAudioCartwallItem*>(wide.get());
    EXPECT_EQ(audio->GetPlaylistItem()->GetColor(), RGBToColor(0x20, 0x80, 0x40));

    // Closing the selected cart clears the selection and disables Color.
    QTest::mouseClick(wideInfo->CloseButton(), Qt::LeftButton);
    // A cart's report may hold the cartwall a moment: the close is then kept and done after it.
    EXPECT_TRUE(Pump([&] { return fBed.Bed.Page()->GetItems()->GetCount() == 1; }));
    // The page loses the cart first and the view catches up through events, so the two are waited
    // for one after the other.
    ASSERT_TRUE(Pump([&] { return view->ItemInfoOf(wide.get()) == nullptr; }));
    EXPECT_EQ(view->SelectedItemInfo(), nullptr);
    EXPECT_FALSE(fBed.Window->Toolbar().GetButton(ctbColor)->isEnabled());
    EXPECT_EQ(view->ItemInfoOf(corner.get()), cornerInfo) << "the other cart keeps its view";

    // A double click on empty space toggles design mode.
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(fBed.Window->DesignMode());
    EXPECT_TRUE(cornerInfo->Handle(0)->isHidden());
}

// Drops files on a stopped cart, on a playing one and on an empty cell, and reads the outcome from
// the captions at fixed cells. The captions come from the file names: alpha.wav gives alpha.
TEST_F(CartwallWindowTest, DroppedFilesBecomeCartsAndAPlayingCartRefusesThem)
{
    AddCarts({0.25f, 0.125f});
    fBed.MakeWindow();
    TCartwallPageForm* view = fBed.View();
    view->setFixedSize(400, 200);
    ASSERT_TRUE(Pump([&] { return fBed.Button(2) != nullptr; }));
    const QStringList files {WavFile(u"alpha.wav"_s, 0.5f), WavFile(u"beta.wav"_s, 0.0625f),
                             WavFile(u"gamma.wav"_s, 0.03125f)};

    // Three files onto the stopped first cart: the first replaces it, the others go to the
    // next free cells.
    TCartPlayerForm* first = fBed.Button(1);
    ASSERT_TRUE(DropFiles(first, first->rect().center(), files));
    // Two carts and three files make four, not five, because the first file takes the place of the
    // cart it was dropped on.
    ASSERT_TRUE(Pump([&] { return fBed.Bed.Page()->GetItems()->GetCount() == 4; }));
    // An empty cell gives an empty text, so a missing cart fails the comparison instead of ending
    // the test with a null pointer.
    const auto titleAt = [&](int iColumn, int iRow) {
        Ref<ICartwallItem> cart = fBed.Bed.Page()->GetItemAtPos(QPoint(iColumn, iRow));
        return cart ? cart->GetCaption() : QString();
    };
    EXPECT_EQ(titleAt(0, 0), u"alpha"_s);
    EXPECT_EQ(titleAt(1, 0), u"Cart 2"_s);
    // The free cells are searched along the row from the drop: column 1 still holds Cart 2, so the
    // second and third files land in columns 2 and 3.
    EXPECT_EQ(titleAt(2, 0), u"beta"_s);
    EXPECT_EQ(titleAt(3, 0), u"gamma"_s);
    ASSERT_TRUE(Pump([&] { return view->ItemInfos().size() == 4; }));
    fBed.Bed.WaitLoaded();

    // The dropped cart plays from its button.
    Ref<ICartwallItem> alpha = fBed.Bed.Page()->GetItemAtPos(QPoint(0, 0));
    TCartPlayerForm* alphaButton = fBed.ButtonOf(alpha.get());
    ASSERT_TRUE(alphaButton);
    // The replacing cart has a new player that still has to load. The click is sent only once that
    // player is at rest.
    ASSERT_TRUE(Pump([&] { return fBed.Bed.Page()->GetPlayerControlOfItem(alpha.get())->GetState() == psStopped; }));
    QTest::mouseClick(alphaButton, Qt::LeftButton);
    EXPECT_NEAR(Level(0.2), 0.5f, 1e-4);

    // A playing cart takes no drop, on its button nor on its cell.
    EXPECT_FALSE(DropFiles(alphaButton, alphaButton->rect().center(), {WavFile(u"delta.wav"_s, 0.2f)}));
    // The point 50, 50 lies in cell 0, 0, so this goes through the page's own drop handling
    // instead of the button's and has to be refused there too.
    EXPECT_FALSE(DropFiles(view, QPoint(50, 50), {WavFile(u"delta.wav"_s, 0.2f)}));
    EXPECT_EQ(titleAt(0, 0), u"alpha"_s);
    // An empty cell takes one, once the file's tags are read off the GUI thread.
    EXPECT_TRUE(DropFiles(view, QPoint(150, 150), {WavFile(u"delta.wav"_s, 0.2f)}));
    EXPECT_TRUE(Pump([&] { return titleAt(1, 1) == u"delta"_s; }));
    EXPECT_EQ(titleAt(0, 0), u"alpha"_s);
}

// Files of pages are told apart from audio files when dropped: the first drop opens the page in a
// second tab, and another drop of the same file must find the open page by its file and not load
// it twice.
TEST_F(CartwallWindowTest, ADroppedCartwallPageOpensThatPageInsteadOfMakingACart)
{
    AddCarts({0.25f});
    fBed.Bed.Page()->SetCaption(u"Jingles"_s);
    const QString jingles = fFiles.filePath(u"jingles.qcp"_s);
    fBed.Bed.Page()->SaveToFile(jingles);
    // The saved page is taken away and an empty one put in its place, so that the file is not open
    // in any tab when it is dropped.
    Control().DeletePage(0);
    Control().AddPage(true);
    fBed.MakeWindow();
    TCartwallPageForm* view = fBed.View();
    ASSERT_TRUE(view);
    ASSERT_TRUE(DropFiles(view, QPoint(30, 30), {jingles}));
    ASSERT_TRUE(Pump([&] { return Control().GetPages()->GetCount() == 2; }));
    EXPECT_EQ(Control().GetActivePage()->GetFilename(), jingles);
    EXPECT_EQ(Control().GetPages()->GetItem(0)->GetItems()->GetCount(), 0) << "no cart on the page dropped onto";
    EXPECT_EQ(fBed.Window->Tabs()->tabText(1), u"Jingles"_s);
    // The same page again just activates it.
    Control().SetActivePageIndex(0);
    // Makes the window show the first page again. Only then does View return the form of that page
    // for the second drop to land on.
    fBed.Window->UpdatePageForm();
    ASSERT_TRUE(DropFiles(fBed.View(), QPoint(30, 30), {jingles}));
    ASSERT_TRUE(Pump([&] { return Control().GetActivePageIndex() == 1; }));
    EXPECT_EQ(Control().GetPages()->GetCount(), 2);
}

// Drives the editor through its methods without showing it. The editor works on its own two lists
// and the page's sequence stays as it was until Apply, which is why the stored sequence is read
// before and after.
TEST_F(CartwallWindowTest, TheSequenceEditorMovesEntriesBetweenItsListsAndApplyWritesTheSequence)
{
    AddCarts({0.1f, 0.2f, 0.3f, 0.4f});
    Ref<ICartwallPageControl> page = fBed.Bed.Page();
    const QString id1 = fBed.Bed.Cart(1)->GetID(), id3 = fBed.Bed.Cart(3)->GetID(), id4 = fBed.Bed.Cart(4)->GetID();
    Ref<IStrings> sequence = MakeRef<TStringsAdapter>();
    sequence->Add(id3);
    // An ID that belongs to no cart of the page, as a removed cart would leave behind.
    sequence->Add(u"{gone}"_s);
    sequence->Add(id1);
    page->SetSequence(sequence.get());
    const auto texts = [](QListWidget* iList) {
        QStringList result;
        for (int i = 0; i < iList->count(); ++i)
            result.append(iList->item(i)->text());
        return result;
    };
    // Reads the sequence from the page each time it is called, so it shows what has been written
    // and not what the editor holds.
    const auto stored = [&] {
        QStringList result;
        Ref<IStrings> current = page->GetSequence();
        for (int i = 0; i < current->GetCount(); ++i)
            result.append(current->GetItem(i));
        return result;
    };

    TEditCartwallPageForm editor(nullptr, page.get());
    EXPECT_EQ(editor.windowTitle(), u"Cartwall Page Properties"_s);
    EXPECT_EQ(texts(editor.SequenceList()), (QStringList {u"Cart 3"_s, u"Cart 1"_s})) << "the gone cart is left out";
    EXPECT_EQ(texts(editor.AvailableList()), (QStringList {u"Cart 2"_s, u"Cart 4"_s}));

    // The arguments are the entry's index in the list it comes from and its new index in the
    // sequence, with -1 for the end. The sequence starts as 3 1 and the available list as 2 4, so
    // index 1 is Cart 4, which goes to the front.
    editor.MoveToSequence(1, 0);  // 4 3 1
    editor.MoveWithinSequence(2, -1);  // 4 3 1: dropped below the last entry
    // The target index counts after the entry has been taken out: without Cart 4 the list is 3 1,
    // and index 2 is then its end.
    editor.MoveWithinSequence(0, 2);  // 3 1 4
    editor.MoveToAvailable(0);  // 1 4, Cart 3 appended to the available list
    editor.MoveToSequence(5, 0);  // no such entry: nothing
    EXPECT_EQ(texts(editor.SequenceList()), (QStringList {u"Cart 1"_s, u"Cart 4"_s}));
    EXPECT_EQ(texts(editor.AvailableList()), (QStringList {u"Cart 2"_s, u"Cart 3"_s}));
    EXPECT_EQ(stored(), (QStringList {id3, u"{gone}"_s, id1})) << "nothing written before Apply";
    editor.Apply();
    // Apply writes what the list shows, so the ID without a cart disappears from the page along
    // with the reordering.
    EXPECT_EQ(stored(), (QStringList {id1, id4}));

    // Every cart is in exactly one list; emptying the sequence clears the page's.
    EXPECT_EQ(editor.SequenceList()->count() + editor.AvailableList()->count(), 4);
    // Index 0 twice, because the second entry moves up once the first has left.
    editor.MoveToAvailable(0);
    editor.MoveToAvailable(0);
    editor.Apply();
    EXPECT_TRUE(stored().isEmpty());
}

// Runs the commands in order against one window and checks after each whether it was recognised,
// whether the window is visible, how many pages there are and which is active. Commands are
// matched exactly: lower case, a trailing space, an empty file name or text in front makes them
// unknown, and an unknown command must change nothing.
TEST_F(CartwallWindowTest, TheWindowsCommandsAsATable)
{
    AddCarts({0.25f});
    fBed.Bed.Page()->SetCaption(u"Jingles"_s);
    const QString jingles = fFiles.filePath(u"jingles.qcp"_s);
    fBed.Bed.Page()->SaveToFile(jingles);
    const QString preset = fFiles.filePath(u"show.qcpx"_s);
    // The preset is saved while there is only one page. The page added next is not in it, so
    // loading the preset later brings the count from 2 down to 1.
    Control().SavePageListToFile(preset);
    Control().AddPage(true);
    fBed.MakeWindow();

    struct TCase {
        QString Command;
        bool Handled;
        bool Visible;
        int Pages;
        int Active;
    };
    // Each row starts from the state the row before it left. The saved page is still open as page
    // 0, so the first LOAD PAGE only moves the active index from 1 to 0, and the second changes
    // nothing.
    const std::vector<TCase> cases {
        {u"CARTWALL HIDE"_s, true, false, 2, 1},
        {u"CARTWALL SHOW"_s, true, true, 2, 1},
        {u"CARTWALL SHOW/HIDE"_s, true, false, 2, 1},
        {u"CARTWALL SHOW/HIDE"_s, true, true, 2, 1},
        {u"cartwall hide"_s, false, true, 2, 1},
        {u"CARTWALL SHOW "_s, false, true, 2, 1},
        {u"CARTWALL LOAD PAGE "_s + jingles, true, true, 2, 0},
        {u"CARTWALL LOAD PAGE "_s + jingles, true, true, 2, 0},
        {u"CARTWALL LOAD PAGE "_s, false, true, 2, 0},
        {u"CARTWALL LOAD PRESET "_s + preset, true, true, 1, 0},
        {u"X CARTWALL LOAD PAGE "_s + jingles, false, true, 1, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command.toStdString());
        EXPECT_EQ(fBed.Window->ExecuteCommand(c.Command), c.Handled);
        // The load commands read their file on a worker; the window follows through its queue.
        ASSERT_TRUE(WaitForCartwallLoads(60000));
        // The result is not checked here on purpose: when the wait runs out, the comparisons below
        // say which value is wrong.
        Pump([&] { return Control().GetPages()->GetCount() == c.Pages && fBed.Window->Tabs()->count() == c.Pages; });
        EXPECT_EQ(fBed.Window->isVisible(), c.Visible);
        EXPECT_EQ(Control().GetPages()->GetCount(), c.Pages);
        EXPECT_EQ(Control().GetActivePageIndex(), c.Active);
        EXPECT_EQ(fBed.Window->Tabs()->count(), c.Pages);
    }
    // The page now open came from the preset, which keeps the page's file name along with the
    // page.
    EXPECT_EQ(Control().GetActivePage()->GetFilename(), jingles);

    // The same through the instance's remote controller, as a remote sends it.
    testsupport::TMessageRecorder shows {fBed.Bed.instance(), u"CartwallShowObserver"_s};
    // Subscribed before the command goes out, as a message sent earlier would be missed.
    fBed.Bed.instance()->GetMessageDispatcher()->SubscribeToMessage(shows.Handle(), MSG_CARTWALL_HIDE);
    fBed.Bed.instance()->GetRemoteController()->ExecuteCommand(u"CARTWALL HIDE"_s);
    ASSERT_TRUE(Pump([&] { return !fBed.Window->isVisible(); }));
    EXPECT_TRUE(shows.WaitFor(MSG_CARTWALL_HIDE, 1)) << "hiding is announced";
}

// Puts handlers in place of the question and file dialogs and reads from their records what was
// asked. A playing page is refused before any question, then the options decide between closing
// silently, asking to save and asking to close.
TEST_F(CartwallWindowTest, TabsNameTheirPagesAndClosingAsksOnlyWhatTheOptionsAsk)
{
    AddCarts({0.25f});
    fBed.MakeWindow();
    QStringList questions;
    // The handler reads this variable when it is called, so setting it before a step decides how
    // the next questions are answered.
    int answer = dbcCancel;
    fBed.Window->OnQuestion = [&](const QString& iText, bool, bool) {
        questions.append(iText);
        return answer;
    };
    QStringList saved;
    fBed.Window->OnFileDialog = [&](const TCartwallFileDialog& iDialog) {
        saved.append(iDialog.Title);
        return QStringList {fFiles.filePath(u"saved.qcp"_s)};
    };
    QTabBar* tabs = fBed.Window->Tabs();
    struct TName {
        QString Caption;
        QString Filename;
        bool Modified;
        QString Expected;
    };
    // The caption comes first, then the file name without folder and extension, then "(Untitled)".
    // The star marks a modified page, except for an untitled one, which has none even though it is
    // modified.
    for (const TName& n : std::vector<TName> {{{}, {}, true, u"(Untitled)"_s},
                                              {{}, u"/x/Morning Show.qcp"_s, false, u"Morning Show"_s},
                                              {{}, u"/x/Morning Show.qcp"_s, true, u"*Morning Show"_s},
                                              {u"Jingles"_s, u"/x/a.qcp"_s, true, u"*Jingles"_s},
                                              {u"Jingles"_s, {}, false, u"Jingles"_s}})
        EXPECT_EQ(TCartwallForm::TabText(n.Caption, n.Filename, n.Modified), n.Expected);
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), TCartwallForm::TabText({}, {}, fBed.Bed.Page()->GetModified()));

    // A playing page is never closed, not even from its tab's close mark.
    fBed.Bed.Player(1)->Play();
    // The toolbar learns of the playing page through events. Waiting for the disabled button makes
    // sure the window knows before the closing is tried.
    ASSERT_TRUE(Pump([&] { return !fBed.Window->Toolbar().GetButton(ctbClosePage)->isEnabled(); }));
    emit tabs->tabCloseRequested(0);
    EXPECT_FALSE(fBed.Window->ClosePage(0));
    EXPECT_EQ(Control().GetPages()->GetCount(), 1);
    EXPECT_TRUE(questions.isEmpty());
    fBed.Bed.Player(1)->Stop();

    // Without SaveConfirmation a modified page goes without a question.
    TCartwallOptions options = Control().GetOptions();
    options.Exclude(coSaveConfirmation);
    options.Exclude(coPageCloseConfirmation);
    Control().SetOptions(options);
    fBed.Bed.Page()->SetModified(true);
    // The result tells whether the page was really closed, so a caller can stop when the user
    // cancels.
    EXPECT_TRUE(fBed.Window->ClosePage(0));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(Control().GetPages()->GetCount(), 0);
    // Closing the last page leaves no page form at all, so code that uses it has to allow for
    // null.
    EXPECT_EQ(fBed.Window->PageForm(), nullptr);
    EXPECT_EQ(tabs->count(), 0);
    EXPECT_FALSE(fBed.Window->Toolbar().GetButton(ctbClosePage)->isEnabled());

    // With it: Cancel keeps the page, Yes saves it first, a saved page with carts asks
    // "Close page?" when that option is on.
    options.Include(coSaveConfirmation);
    options.Include(coPageCloseConfirmation);
    Control().SetOptions(options);
    fBed.Window->ExecuteToolbarButton(ctbNewPage);
    ASSERT_TRUE(fBed.Window->PageForm());
    Control().GetActivePage()->AddPlaylistItems(fBed.Bed.Items({0.5f}).get(), QPoint(0, 0), false);
    fBed.Bed.Renumber();
    // Adding carts makes the page modified, which is what leads to the save question below.
    ASSERT_TRUE(Pump([&] { return Control().GetActivePage()->GetModified(); }));
    answer = dbcCancel;
    EXPECT_FALSE(fBed.Window->ClosePage(0));
    // Cancel on the first question ends the matter: only this one is recorded, and the question
    // about closing is not reached.
    EXPECT_EQ(questions, QStringList {u"Cartwall page has been modified. Save it?"_s});
    answer = dbcYes;
    // Holds the page beyond its closing, so that the file name it was saved under can still be
    // read from it.
    const Ref<ICartwallPageControl> saving = Control().GetActivePage();
    EXPECT_TRUE(fBed.Window->ClosePage(0)) << "Yes saves the page, and a saved page may go";
    EXPECT_EQ(saved, QStringList {u"Save Cartwall Page"_s});
    EXPECT_EQ(saving->GetFilename(), fFiles.filePath(u"saved.qcp"_s));
    ASSERT_TRUE(QFile::exists(fFiles.filePath(u"saved.qcp"_s)));
    EXPECT_EQ(Control().GetPages()->GetCount(), 0);

    // An unmodified page with carts asks "Close page?", No being the answer that keeps it.
    fBed.Window->OpenPage(fFiles.filePath(u"saved.qcp"_s));
    ASSERT_EQ(Control().GetPages()->GetCount(), 1);
    EXPECT_EQ(tabs->tabText(0), u"saved"_s);
    questions.clear();
    answer = dbcNo;
    EXPECT_FALSE(fBed.Window->ClosePage(0));
    EXPECT_EQ(questions, QStringList {u"Close page?"_s});
    answer = dbcYes;
    EXPECT_TRUE(fBed.Window->ClosePage(0));
    EXPECT_EQ(tabs->count(), 0);
}

// Saves and loads presets through the dialogs, by command and as the default, then builds the
// favourites from a folder and a single file, first as a menu and then as a list.
TEST_F(CartwallWindowTest, PresetsAndFavouritesRoundTrip)
{
    AddCarts({0.25f});
    fBed.Bed.Page()->SetCaption(u"Jingles"_s);
    const QString jingles = fFiles.filePath(u"jingles.qcp"_s);
    fBed.Bed.Page()->SaveToFile(jingles);
    Ref<ICartwallPageControl> second = Control().AddPage(true);
    second->SetCaption(u"Beds"_s);
    const QString beds = fFiles.filePath(u"beds.qcp"_s);
    second->SaveToFile(beds);
    fBed.MakeWindow();
    QStringList questions;
    int answer = dbcYes;
    fBed.Window->OnQuestion = [&](const QString& iText, bool, bool) {
        questions.append(iText);
        return answer;
    };
    // The file the dialog handler chooses. An empty text stands for a cancelled dialog.
    QString chosen;
    QStringList titles;
    fBed.Window->OnFileDialog = [&](const TCartwallFileDialog& iDialog) {
        titles.append(iDialog.Title);
        return chosen.isEmpty() ? QStringList() : QStringList {chosen};
    };

    // Save Preset through the Save menu, then load it back over other pages.
    const QString preset = fFiles.filePath(u"evening.qcpx"_s);
    chosen = preset;
    fBed.Window->SavePreset();
    ASSERT_TRUE(QFile::exists(preset));
    fBed.Window->ExecuteToolbarButton(ctbNewPage);
    // The third page is not in the preset, so the count of 2 after the load shows that the preset
    // replaces the open pages and does not add to them.
    ASSERT_EQ(Control().GetPages()->GetCount(), 3);
    fBed.Window->LoadPreset();
    ASSERT_EQ(Control().GetPages()->GetCount(), 2);
    EXPECT_EQ(fBed.Window->Tabs()->tabText(0), u"Jingles"_s);
    EXPECT_EQ(fBed.Window->Tabs()->tabText(1), u"Beds"_s);
    EXPECT_EQ(titles, (QStringList {u"Save Preset..."_s, u"Load Preset..."_s}));
    EXPECT_TRUE(questions.isEmpty()) << "unmodified pages need no question";

    // A modified page asks on Load Preset; Cancel stops the load. A command never asks.
    Control().GetPages()->GetItem(0)->SetModified(true);
    ASSERT_TRUE(fBed.Window->Tabs()->tabText(0).startsWith(u'*')
                || Pump([&] { return fBed.Window->Tabs()->tabText(0) == u"*Jingles"_s; }));
    answer = dbcCancel;
    titles.clear();
    fBed.Window->ExecuteToolbarButton(ctbNewPage);
    fBed.Window->LoadPreset();
    // The question names the modified page's file. Cancel must stop the load before the file
    // dialog opens, with all three pages left in place.
    EXPECT_EQ(questions, QStringList {u"Save changes to %1?"_s.arg(jingles)});
    EXPECT_TRUE(titles.isEmpty()) << "no file dialog after Cancel";
    EXPECT_EQ(Control().GetPages()->GetCount(), 3);
    questions.clear();
    // Loading by command drops the unsaved change of the first page without asking, since nobody
    // may be there to answer a remote.
    EXPECT_TRUE(fBed.Window->ExecuteCommand(u"CARTWALL LOAD PRESET "_s + preset));
    ASSERT_TRUE(WaitForCartwallLoads(60000));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(Control().GetPages()->GetCount(), 2);

    // The default preset lives in the configuration folder and needs a Yes.
    answer = dbcNo;
    fBed.Window->SaveDefaultPreset();
    const QString defaultPreset = QDir(fBed.Bed.instance()->GetConfigFolder()).filePath(u"default.qcpx"_s);
    EXPECT_FALSE(QFile::exists(defaultPreset));
    EXPECT_EQ(questions.last(), u"Save current cartwall pages as default preset?"_s);
    answer = dbcYes;
    fBed.Window->SaveDefaultPreset();
    ASSERT_TRUE(QFile::exists(defaultPreset));
    // One page is removed so that the return to 2 can only come from the default preset.
    Control().DeletePage(1);
    fBed.Window->LoadDefaultPreset();
    EXPECT_EQ(Control().GetPages()->GetCount(), 2);

    // Favourites: a folder gives its .qcp files, then its .qvc files, each sorted; a file
    // stands as it is. Each opens its page.
    const QString folder = fFiles.filePath(u"favourites"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    // The names are chosen to show the order: sorted by name alone a.qvc would come first, but it
    // has to follow b.qcp and c.qcp because its kind comes second.
    ASSERT_TRUE(QFile::copy(jingles, folder + u"/b.qcp"_s));
    // This file is only listed here and not opened by the test, so an almost empty one is enough.
    ASSERT_TRUE(WriteBytes(folder + u"/a.qvc"_s, "<CartSet/>"));
    ASSERT_TRUE(QFile::copy(beds, folder + u"/c.qcp"_s));
    Ref<IStrings> items = MakeRef<TStringsAdapter>();
    items->Add(folder);
    items->Add(beds);
    IConfiguration* config = fBed.Bed.instance()->GetConfig();
    config->WriteSectionItems(u"gui"_s, u"Cartwall Favorites"_s, items.get());
    TCartwallOptions options = Control().GetOptions();
    options.Include(coAutoReloadFavorites);
    Control().SetOptions(options);
    fBed.Window->LoadFavorites();
    EXPECT_EQ(fBed.Window->Favorites(),
              (QStringList {folder + u"/b.qcp"_s, folder + u"/c.qcp"_s, folder + u"/a.qvc"_s, beds}));
    QMenu* menu = fBed.Window->FavoritesMenu();
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions().at(0)->text(), u"b"_s);
    // Index 1 is c.qcp, the second entry in the order checked above.
    menu->actions().at(1)->trigger();
    EXPECT_EQ(Control().GetActivePage()->GetFilename(), folder + u"/c.qcp"_s);

    // More than the drop-down's limit: the list dialog "Open..." instead of the menu.
    config->WriteInteger(u"gui"_s, u"Cartwall"_s, u"FavoritesMaxDropdown"_s, 3);
    fBed.Window.reset();
    fBed.MakeWindow();
    QStringList offered;
    // The title is put in front of the entries so that one comparison covers both. The return
    // value is the index of the chosen entry, and 0 opens b.qcp.
    fBed.Window->OnChooseEntry = [&](const QString& iTitle, const QStringList& iEntries) {
        offered = iEntries;
        offered.prepend(iTitle);
        return 0;
    };
    fBed.Window->ExecuteToolbarButton(ctbFavorites);
    EXPECT_EQ(offered, (QStringList {u"Open..."_s, u"b"_s, u"c"_s, u"a"_s, u"beds"_s}));
    EXPECT_EQ(Control().GetActivePage()->GetFilename(), folder + u"/b.qcp"_s);
    EXPECT_TRUE(fBed.Window->FavoritesMenu()->actions().isEmpty());
}

// Clicks the ON and PFL buttons through their modes and then runs the sequence with NEXT.
TEST_F(CartwallWindowTest, ToolbarFollowsTheOnAirModeAndNextStartsTheSequence)
{
    AddCarts({0.25f, 0.125f});
    Ref<IStrings> sequence = MakeRef<TStringsAdapter>();
    // The sequence runs against the numbering, Cart 2 before Cart 1, so the first NEXT shows that
    // it goes by the sequence and not by the numbers.
    sequence->Add(fBed.Bed.Cart(2)->GetID());
    sequence->Add(fBed.Bed.Cart(1)->GetID());
    fBed.Bed.Page()->SetSequence(sequence.get());
    TCartwallOptions options = Control().GetOptions();
    options.Include(coOnAirButton);
    options.Include(coPFLButton);
    Control().SetOptions(options);
    fBed.MakeWindow();
    auto& bar = fBed.Window->Toolbar();
    EXPECT_FALSE(bar.GetButtonPanel(ctbOnAir)->isHidden());
    EXPECT_FALSE(bar.GetButtonPanel(ctbPFL)->isHidden());

    struct TStep {
        TCartwallToolbarButtons Button;
        TCartwallOnAirMode Mode;
        bool OnActive;
        bool PFLActive;
        bool NextEnabled;
    };
    Control().SetOnAirMode(oamOnAir);
    fBed.Window->UpdateControls();
    // Each step starts in the mode the one before it left. A button pressed in its own mode turns
    // the cartwall off air, so PFL pressed twice ends off air and not back on air, while the other
    // button switches straight over. NEXT is available on air and in PFL, but not off air.
    for (const TStep& s : std::vector<TStep> {{ctbOnAir, oamOffAir, false, false, false},
                                              {ctbOnAir, oamOnAir, true, false, true},
                                              {ctbPFL, oamPFL, false, true, true},
                                              {ctbPFL, oamOffAir, false, false, false},
                                              {ctbPFL, oamPFL, false, true, true},
                                              {ctbOnAir, oamOnAir, true, false, true}}) {
        SCOPED_TRACE(int(s.Mode));
        fBed.Window->ExecuteToolbarButton(s.Button);
        EXPECT_EQ(Control().GetOnAirMode(), s.Mode);
        EXPECT_EQ(bar.IsActive(ctbOnAir), s.OnActive);
        EXPECT_EQ(bar.IsActive(ctbPFL), s.PFLActive);
        EXPECT_EQ(bar.GetButton(ctbNext)->isEnabled(), s.NextEnabled);
    }
    EXPECT_EQ(bar.GetButton(ctbOnAir)->Caption(), u"ON"_s);

    // NEXT starts the sequence's first cart, then stops it and starts the second.
    fBed.Window->ExecuteToolbarButton(ctbNext);
    EXPECT_EQ(fBed.Bed.State(2), psPlaying);
    // The page works out which cart is next on its own queue. That has to be done before NEXT is
    // pressed again.
    fBed.Bed.Renumber();
    fBed.Window->ExecuteToolbarButton(ctbNext);
    EXPECT_NE(fBed.Bed.State(2), psPlaying);
    EXPECT_EQ(fBed.Bed.State(1), psPlaying);
}

// Takes two pictures of one window, one with a cart playing and one in design mode. What would
// differ between runs is either switched off, waited for or painted over before the comparison.
TEST_F(CartwallWindowTest, ScreenshotsOfTheWindowOnAirAndInDesignMode)
{
    AddCarts({0.25f, 0.125f, 0.0625f, 0.5f, 0.2f});
    Control().SetPadding(3);
    fBed.Bed.Page()->SetCaption(u"Morning Show"_s);
    Ref<IStrings> sequence = MakeRef<TStringsAdapter>();
    sequence->Add(fBed.Bed.Cart(3)->GetID());
    fBed.Bed.Page()->SetSequence(sequence.get());
    dynamic_cast<IAudioCartwallItem*>(fBed.Bed.Cart(4).get())
        ->GetPlaylistItem()
        ->SetColor(RGBToColor(0x3A, 0x7B, 0xD5));
    // The page is added without being made active, so the first page with its five carts stays in
    // view and the second shows only as a tab.
    Control().AddPage(false)->SetCaption(u"Beds"_s);
    TCartwallOptions options = Control().GetOptions();
    options.Include(coOnAirButton);
    options.Include(coPFLButton);
    // With the flash on, the colour of the playing button would depend on its position at the
    // moment of the picture.
    options.Exclude(coFlashEOFWarning);
    Control().SetOptions(options);
    Control().SetOnAirMode(oamOnAir);
    fBed.MakeWindow();
    ASSERT_TRUE(Pump([&] { return fBed.Button(5) != nullptr; }));
    QTest::mouseClick(fBed.Button(2), Qt::LeftButton);
    Level(0.5);
    // The button's colour, the current cart and the tab's playing mark arrive separately through
    // events, and all three show in the picture.
    ASSERT_TRUE(Pump([&] {
        return fBed.Button(2)->Category() == cpscActivePlayer && fBed.Window->CurrentItem()
            && fBed.Window->Tabs()->tabData(0).toBool();
    }));
    fBed.Button(2)->TimerUpdate();
    Settle();
    QImage onAir = fBed.Window->grab().toImage();
    // Written before the comparison and before the waveform panel is blacked out, so the full
    // picture is there to look at when the comparison fails.
    onAir.save(QDir(QCoreApplication::applicationDirPath()).filePath(u"test_gui_cartwall_on_air.png"_s));
    // The waveform's peaks arrive from a worker whenever it gets to them: the comparison leaves
    // that panel out.
    {
        QWidget* panel = fBed.Window->Toolbar().GetButtonPanel(ctbWaveform);
        QPainter painter(&onAir);
        painter.fillRect(QRect(panel->mapTo(fBed.Window.get(), QPoint(0, 0)), panel->size()), Qt::black);
    }
    ExpectMatchesReference(onAir, u"cartwall_on_air"_s);

    fBed.Bed.Player(2)->Stop();
    fBed.Window->SetDesignMode(true);
    // Cart 4 has a colour of its own, so the design picture shows a coloured cart with the handles
    // of a selected one.
    fBed.View()->SelectItemInfo(fBed.View()->ItemInfoOf(fBed.Bed.Cart(4).get()));
    Settle();
    // The same three states as before, now back at rest. This picture is compared whole, waveform
    // panel included, so the stopped cart must no longer be the current one.
    ASSERT_TRUE(Pump([&] {
        return fBed.Button(2)->Category() == cpscInactivePlayer && !fBed.Window->CurrentItem()
            && !fBed.Window->Tabs()->tabData(0).toBool();
    }));
    Settle();
    const QImage design = fBed.Window->grab().toImage();
    design.save(QDir(QCoreApplication::applicationDirPath()).filePath(u"test_gui_cartwall_design.png"_s));
    ExpectMatchesReference(design, u"cartwall_design"_s);
}

// Sends each command to all three buttons and looks for the open item dialogs. The buttons sort
// out for themselves whether a command is meant for them, by number or by their cart's selection.
TEST_F(CartwallWindowTest, ExtraPFLCommandsReachTheCartOfTheirNumberOrTheSelectedOnes)
{
    AddCarts({0.25f, 0.125f, 0.0625f});
    fBed.MakeWindow();
    ASSERT_TRUE(Pump([&] { return fBed.Button(3) != nullptr; }));
    // Plain pointers used for comparing and closing. They rely on the carts keeping their playlist
    // items through the test.
    std::vector<IPlaylistItem*> items;
    for (int n = 1; n <= 3; ++n)
        items.push_back(dynamic_cast<IAudioCartwallItem*>(fBed.Bed.Cart(n).get())->GetPlaylistItem().get());
    // Searches the application's top-level windows for the dialog that edits the item, so it finds
    // what is really open and does not depend on any state the button keeps.
    const auto open = [&](int iNumber) {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = dynamic_cast<TEditPlaylistItemForm*>(widget);
                dialog && dialog->EditedItem() == items[std::size_t(iNumber - 1)])
                return true;
        return false;
    };
    fBed.Bed.Page()->SelectItem(fBed.Bed.Cart(2).get());
    fBed.Bed.Page()->SelectItem(fBed.Bed.Cart(3).get());
    ASSERT_TRUE(fBed.Bed.Cart(2)->GetSelected());

    struct TCase {
        QString Command;
        std::array<bool, 3> Open;
    };
    // The rows add up. ON for an open dialog changes nothing, and ON/OFF toggles each addressed
    // cart by itself. After "2 EXTRAPFL ON/OFF" only cart 3 is open, so "SELECTED EXTRAPFL OFF"
    // has only that one left to close. The last row guards the number: 11 must not be read as cart
    // 1, so all three stay open.
    const std::vector<TCase> cases {
        {u"CARTWALL 1 EXTRAPFL ON"_s, {true, false, false}},
        {u"CARTWALL 1 EXTRAPFL ON"_s, {true, false, false}},
        {u"CARTWALL 1 EXTRAPFL OFF"_s, {false, false, false}},
        {u"CARTWALL 4 EXTRAPFL ON"_s, {false, false, false}},
        {u"CARTWALL 1 EXTRAPFL on"_s, {false, false, false}},
        {u"CARTWALL SELECTED EXTRAPFL ON"_s, {false, true, true}},
        {u"CARTWALL 2 EXTRAPFL ON/OFF"_s, {false, false, true}},
        {u"CARTWALL 1 EXTRAPFL ON/OFF"_s, {true, false, true}},
        {u"CARTWALL SELECTED EXTRAPFL OFF"_s, {true, false, false}},
        {u"CARTWALL SELECTED EXTRAPFL ON/OFF"_s, {true, true, true}},
        {u"CARTWALL 11 EXTRAPFL OFF"_s, {true, true, true}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command.toStdString());
        // As the remote controller hands it to every button.
        for (int n = 1; n <= 3; ++n)
            fBed.Button(n)->ExecuteCommand(c.Command);
        Settle();
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(open(n), c.Open[std::size_t(n - 1)]) << "cart " << n;
    }
    // The last row leaves all three dialogs open. They are closed here, before the fixture waits
    // for the sources and takes the bed down.
    for (IPlaylistItem* item : items)
        CloseExtraPFL(item);
}

// Triggers the menu's actions directly and answers its dialogs through handlers. Later steps use
// what earlier ones set, above all the numbering, which decides where the inserted files go.
TEST_F(CartwallWindowTest, TheContextMenuRenamesEditsNumbersSetsOptionsAndInsertsFiles)
{
    AddCarts({0.25f, 0.125f});
    fBed.MakeWindow();
    // The carts loaded: the menu's changes below are made at once, not put off while a cart
    // ending its load holds the cartwall (the responsive GUI test looks at that).
    fBed.Bed.WaitLoaded();
    QMenu* popup = fBed.Window->PopupMenu();
    // Finds an entry by its text and gives null when there is none, which is also how the missing
    // toolbar option is checked below.
    const auto action = [](QMenu* iMenu, const QString& iText) -> QAction* {
        for (QAction* a : iMenu->actions())
            if (a->text() == iText)
                return a;
        return nullptr;
    };
    // Sent by hand so that the menu brings its entries up to date as it would when opening,
    // without a popup that has to be closed again.
    emit popup->aboutToShow();
    ASSERT_TRUE(action(popup, u"Rename Page"_s));
    EXPECT_TRUE(action(popup, u"Rename Page"_s)->isVisible());
    EXPECT_TRUE(action(popup, u"Page Settings..."_s)->isVisible());

    // Rename: the prompt starts with the caption; Cancel changes nothing.
    QString asked;
    bool ok = true;
    fBed.Window->OnInputQuery = [&](const QString& iTitle, const QString& iPrompt, QString& ioValue) {
        asked = iTitle + u'|' + iPrompt + u'|' + ioValue;
        ioValue = u"Sweepers"_s;
        return ok;
    };
    fBed.Bed.Page()->SetCaption(u"Jingles"_s);
    action(popup, u"Rename Page"_s)->trigger();
    EXPECT_EQ(asked, u"Rename Page|Page title|Jingles"_s);
    EXPECT_EQ(fBed.Bed.Page()->GetCaption(), u"Sweepers"_s);
    // Compares only the end of the text, because a renamed page may have the star of a modified
    // one in front.
    EXPECT_TRUE(fBed.Window->Tabs()->tabText(0).endsWith(u"Sweepers"_s));
    ok = false;
    action(popup, u"Rename Page"_s)->trigger();
    EXPECT_EQ(fBed.Bed.Page()->GetCaption(), u"Sweepers"_s);

    // Page Settings opens the sequence editor of the page shown.
    QString editorTitle;
    // Called with the dialog in place of showing it, so the editing is done inside the handler.
    // The cast is to a reference and throws if some other dialog is opened.
    fBed.Window->OnShowModal = [&](QDialog& iDialog) {
        editorTitle = iDialog.windowTitle();
        auto& editor = dynamic_cast<TEditCartwallPageForm&>(iDialog);
        // Index 1 of the available list is Cart 2, and -1 puts it at the end of the still empty
        // sequence.
        editor.MoveToSequence(1, -1);
        editor.Apply();
    };
    action(popup, u"Page Settings..."_s)->trigger();
    EXPECT_EQ(editorTitle, u"Cartwall Page Properties"_s);
    ASSERT_EQ(fBed.Bed.Page()->GetSequence()->GetCount(), 1);
    EXPECT_EQ(fBed.Bed.Page()->GetSequence()->GetItem(0), fBed.Bed.Cart(2)->GetID());

    // Numbering: five radio entries, the current one checked; choosing one sets it.
    QMenu* numbering = action(popup, u"Numbering"_s)->menu();
    ASSERT_EQ(numbering->actions().size(), 5);
    EXPECT_TRUE(action(numbering, u"Left to right"_s)->isChecked());
    action(numbering, u"Top to bottom"_s)->trigger();
    EXPECT_TRUE(Pump([&] { return Control().GetNumbering() == cnTopToBottom; }));

    // Options: every option but the two toolbar buttons; a change writes the whole set.
    QMenu* options = action(popup, u"Options"_s)->menu();
    // Counted from the enumeration, so an option added there without a menu entry fails this
    // check.
    EXPECT_EQ(options->actions().size(), EnumValueCount<TCartwallOption> - 2);
    EXPECT_FALSE(action(options, u"Show ON button in toolbar"_s));
    QAction* artist = action(options, u"Show artist"_s);
    ASSERT_TRUE(artist);
    // The start value is read and not assumed, so the test holds whichever way the option is set
    // by default.
    const bool before = Control().GetOptions().Contains(coShowArtist);
    EXPECT_EQ(artist->isChecked(), before);
    artist->trigger();
    EXPECT_TRUE(Pump([&] { return Control().GetOptions().Contains(coShowArtist) == !before; }));

    // Save Page is offered only with an active page.
    emit fBed.Window->SaveMenu()->aboutToShow();
    EXPECT_TRUE(action(fBed.Window->SaveMenu(), u"Save Page..."_s)->isEnabled());

    // Open audio files: the chosen files become carts from the cell under the mouse.
    const QStringList files {WavFile(u"one.wav"_s, 0.5f), WavFile(u"two.wav"_s, 0.25f)};
    TCartwallFileDialog seen;
    fBed.Window->OnFileDialog = [&](const TCartwallFileDialog& iDialog) {
        seen = iDialog;
        return files;
    };
    fBed.View()->setFixedSize(400, 200);
    // The point 250, 50 lies in cell 2, 0. The menu has to be told after the mouse is in place
    // that it is about to show, as the files later go to the position it remembers.
    QCursor::setPos(fBed.View()->mapToGlobal(QPoint(250, 50)));
    emit popup->aboutToShow();
    action(popup, u"Open audio files..."_s)->trigger();
    EXPECT_EQ(seen.Title, u"Insert Files"_s);
    EXPECT_TRUE(seen.Multiple);
    ASSERT_EQ(seen.Filters.size(), 2) << seen.Filters.join(u';').toStdString();
    EXPECT_TRUE(seen.Filters.at(0).startsWith(u"Audio files ("_s));
    EXPECT_EQ(seen.Filters.at(1), u"All files (*.*)"_s);
    ASSERT_EQ(fBed.Bed.Page()->GetItems()->GetCount(), 4);
    Ref<ICartwallItem> placed = fBed.Bed.Page()->GetItemAtPos(QPoint(2, 0));
    ASSERT_TRUE(placed) << "the cell under the remembered mouse position";
    EXPECT_EQ(placed->GetCaption(), u"one"_s);
    // The numbering was set to top to bottom above, so the second file goes to the cell below the
    // first and not to the one beside it.
    ASSERT_TRUE(fBed.Bed.Page()->GetItemAtPos(QPoint(2, 1)));
    EXPECT_EQ(fBed.Bed.Page()->GetItemAtPos(QPoint(2, 1))->GetCaption(), u"two"_s) << "next cell top to bottom";

    // Without a page the menu hides the page entries and the files open a new page.
    Control().DeletePage(0);
    fBed.Window->UpdatePageForm();
    emit popup->aboutToShow();
    EXPECT_FALSE(action(popup, u"Rename Page"_s)->isVisible());
    EXPECT_FALSE(action(popup, u"Page Settings..."_s)->isVisible());
    emit fBed.Window->SaveMenu()->aboutToShow();
    EXPECT_FALSE(action(fBed.Window->SaveMenu(), u"Save Page..."_s)->isEnabled());
    // The dialog handler is still the one from above and gives the same two files, which now have
    // to end up on a page made for them.
    action(popup, u"Open audio files..."_s)->trigger();
    ASSERT_EQ(Control().GetPages()->GetCount(), 1);
    EXPECT_EQ(Control().GetActivePage()->GetItems()->GetCount(), 2);
}

// Checks that slider and player volume follow each other without feeding back, then that with
// dragging on a cart fires on the release and plays at the volume set.
TEST_F(CartwallWindowTest, VolumeSliderPeakMeterAndFiringOnReleaseWhenDraggingIsOn)
{
    IConfiguration* config = fBed.Bed.instance()->GetConfig();
    // Written before the window is made, so the buttons are built with a peak meter.
    config->WriteOnOff(u"gui"_s, u"Cartwall"_s, u"PeakmeterVisible"_s, true);
    AddCarts({0.25f, 0.125f});
    TCartwallOptions options = Control().GetOptions();
    options.Include(coVolumeSlider);
    options.Include(coDragItems);
    Control().SetOptions(options);
    fBed.MakeWindow();
    ASSERT_TRUE(Pump([&] { return fBed.Button(2) != nullptr; }));
    TCartPlayerForm* button = fBed.Button(1);
    ASSERT_TRUE(button->Peakmeter());
    ASSERT_TRUE(Pump([&] { return button->VolumeSlider()->isVisible(); }));
    EXPECT_LT(button->VolumeSlider()->geometry().right(), button->Peakmeter()->geometry().left())
        << "the slider sits left of the meter, both on the right edge";

    // The slider stands for the fader: top is 0 dB; the player's volume comes back onto it.
    QSlider* slider = button->VolumeSlider();
    // The slider's value runs against the fader: 0 is the top and gives 0 dB, and the maximum is
    // the bottom. Half way lies well below the top but still far from silence, hence the wide
    // bounds on the next reading.
    slider->setValue(0);
    EXPECT_NEAR(fBed.Bed.Player(1)->GetVolume(), 0.0f, 0.01f);
    slider->setValue(slider->maximum() / 2);
    const float half = fBed.Bed.Player(1)->GetVolume();
    EXPECT_LT(half, -3.0f);
    EXPECT_GT(half, -40.0f);
    fBed.Bed.Player(1)->SetVolume(-12.0f);
    ASSERT_TRUE(Pump([&] { return slider->value() != slider->maximum() / 2; }));
    // The slider has whole steps, so the step it shows stands only roughly for -12 dB. If that
    // step were written back, the player's volume would drift off -12, which the narrow tolerance
    // of the next check would catch.
    slider->setValue(slider->value());
    EXPECT_NEAR(fBed.Bed.Player(1)->GetVolume(), -12.0f, 0.01f) << "showing the volume writes nothing back";
    // Turns the value round into a fader position, as 0 is the top, and allows 1 dB for the
    // slider's steps.
    EXPECT_NEAR(FaderCurvePositionToDB(0, 1.0f - float(slider->value()) / float(slider->maximum())), -12.0f, 1.0f);

    // With dragging on, the press does not fire; the release on the button does.
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_NE(fBed.Bed.State(1), psPlaying);
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(fBed.Bed.State(1), psPlaying);
    // At -12 dB the level of 0.25 comes out at about 0.063. The checks ask only that it is lower
    // than the full level and not silent.
    EXPECT_LT(Level(0.2), 0.25f) << "played at -12 dB";
    EXPECT_GT(Level(0.1), 0.0f);
    fBed.Bed.Player(1)->Stop();
}

// Covers the conditions for an icon with one cart each: the first has a good icon, the second has
// one but its own option forbids it, and the third has data that is no image. The general option
// is tried first off and then on.
TEST_F(CartwallWindowTest, AnIconReplacesTheTitleOnlyWhenAskedForAndWhenItRenders)
{
    AddCarts({0.25f, 0.125f, 0.0625f});
    QByteArray png;
    {
        // A single colour, so the pixel looked at later has that colour however the icon is
        // scaled. The block closes the buffer before the bytes are used.
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(QColor(0xC0, 0x20, 0x20));
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
    }
    const auto itemOf = [&](int iNumber) {
        return dynamic_cast<IAudioCartwallItem*>(fBed.Bed.Cart(iNumber).get())->GetPlaylistItem();
    };
    itemOf(1)->SetIconData(png);
    itemOf(2)->SetIconData(png);
    itemOf(3)->SetIconData("not an image");
    TCartwallItemOptions noIcon = fBed.Bed.Cart(2)->GetOptions();
    noIcon.Include(cioNoIcon);
    fBed.Bed.Cart(2)->SetOptions(noIcon);
    TCartwallOptions options = Control().GetOptions();
    options.Exclude(coShowIcons);
    Control().SetOptions(options);
    fBed.MakeWindow();
    ASSERT_TRUE(Pump([&] { return fBed.Button(3) != nullptr; }));
    for (int n = 1; n <= 3; ++n)
        EXPECT_FALSE(fBed.Button(n)->IconShown()) << "without ShowIcons, cart " << n;
    options.Include(coShowIcons);
    Control().SetOptions(options);
    // Only the first button can be waited for. The other two must go on showing no icon, so they
    // are checked once the first has changed.
    ASSERT_TRUE(Pump([&] { return fBed.Button(1)->IconShown(); }));
    EXPECT_GT(fBed.Button(1)->IconSize(), 0);
    EXPECT_FALSE(fBed.Button(2)->IconShown()) << "the cart's own option says no";
    EXPECT_FALSE(fBed.Button(3)->IconShown()) << "an icon that does not render leaves the title";
    // The icon is drawn in the middle of the title area.
    TCartPlayerForm* button = fBed.Button(1);
    // Reads the middle of the button, which lies within the icon and would show the title or the
    // background if the icon were not drawn.
    const QImage face = button->grab().toImage();
    EXPECT_EQ(QColor(face.pixel(button->width() / 2, button->height() / 2)), QColor(0xC0, 0x20, 0x20));
}

// A cart that loads itself again gets a new playlist item while its button stays. The button
// therefore has to move over to the new item, or it would go on listening to one that nobody
// changes.
TEST_F(CartwallWindowTest, AButtonFollowsThePlaylistItemItsCartIsGivenLater)
{
    AddCarts({0.25f});
    QByteArray png;
    {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(QColor(0x20, 0x20, 0xC0));
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
    }
    TCartwallOptions options = Control().GetOptions();
    options.Include(coShowIcons);
    Control().SetOptions(options);
    fBed.MakeWindow();
    ASSERT_TRUE(Pump([&] { return fBed.Button(1) != nullptr; }));
    TCartPlayerForm* button = fBed.Button(1);
    // There is room for an icon from the start, so its absence on the next line comes from the
    // item having none.
    ASSERT_GT(button->IconSize(), 0);
    EXPECT_FALSE(button->IconShown()) << "no icon yet";

    // The cart reads itself again: the same cart, with a playlist item that is a new object.
    const Ref<ICartwallItem> cart = fBed.Bed.Cart(1);
    auto* audio = dynamic_cast<IAudioCartwallItem*>(cart.get());
    // Holding the old item keeps its memory in use. Otherwise the new one could be created at the
    // same address and the comparison of the pointers would mean nothing.
    const Ref<IPlaylistItem> before = audio->GetPlaylistItem();
    cart->Load(cart->Save(0).get());
    const Ref<IPlaylistItem> after = audio->GetPlaylistItem();
    ASSERT_TRUE(after);
    ASSERT_NE(after.get(), before.get());
    ASSERT_EQ(fBed.Button(1), button) << "the button stays";

    // Set only after the load, so the button can learn of it only from the new item.
    after->SetIconData(png);
    EXPECT_TRUE(Pump([&] { return button->IconShown(); })) << "the icon the cart's new item was given";
    const QImage face = button->grab().toImage();
    EXPECT_EQ(QColor(face.pixel(button->width() / 2, button->height() / 2)), QColor(0x20, 0x20, 0xC0));
}

// Works the tab row and checks that controller, tabs and view agree after each step, then checks
// the height the window gives itself and the two ways it can be placed.
TEST_F(CartwallWindowTest, TheTabRowSwitchesMovesAndAddsPagesAndTheWindowFitsTheGrid)
{
    AddCarts({0.25f});
    fBed.Bed.Page()->SetCaption(u"One"_s);
    Control().AddPage(false)->SetCaption(u"Two"_s);
    fBed.MakeWindow();
    QTabBar* tabs = fBed.Window->Tabs();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_TRUE(fBed.Window->Toolbar().GetButtonPanel(ctbFavorites)->isHidden()) << "no favourites, no button";
    // Compared with the option as it stands, so the check does not depend on whether the button is
    // shown by default.
    EXPECT_EQ(!fBed.Window->Toolbar().GetButtonPanel(ctbOnAir)->isHidden(),
              Control().GetOptions().Contains(coOnAirButton));
    EXPECT_EQ(!fBed.Window->Toolbar().GetButtonPanel(ctbPFL)->isHidden(), Control().GetOptions().Contains(coPFLButton));
    TCartwallPageForm* first = fBed.View();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Page(), Control().GetPages()->GetItem(0).get());

    tabs->setCurrentIndex(1);
    EXPECT_EQ(Control().GetActivePageIndex(), 1);
    ASSERT_TRUE(fBed.View());
    EXPECT_EQ(fBed.View()->Page(), Control().GetPages()->GetItem(1).get()) << "a new view for the other page";

    // Kept as an object and not as an index, since the move below changes the index and the same
    // page has to turn up at the new place.
    const Ref<ICartwallPageControl> two = Control().GetPages()->GetItem(1);
    tabs->moveTab(1, 0);
    EXPECT_EQ(Control().GetPages()->GetItem(0).get(), two.get());
    // The star is removed first, as only the order of the pages matters here and not whether they
    // count as modified.
    EXPECT_EQ(tabs->tabText(0).remove(u'*'), u"Two"_s);
    EXPECT_EQ(tabs->tabText(1).remove(u'*'), u"One"_s);
    EXPECT_EQ(tabs->currentIndex(), Control().GetActivePageIndex());

    QTest::mouseClick(fBed.Window->AddPageButton(), Qt::LeftButton);
    EXPECT_EQ(Control().GetPages()->GetCount(), 3);
    EXPECT_EQ(Control().GetActivePageIndex(), 2);
    EXPECT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_EQ(tabs->tabText(2), u"(Untitled)"_s);

    // The window's height for the grid: 96 per row, 63 and the tab font's points.
    fBed.Window->ResizeVertically();
    // Two rows of 96, the fixed 63 and a tab font of 8 points make 263 pixels.
    EXPECT_EQ(fBed.Window->height(), 96 * 2 + 63 + 8);
    EXPECT_TRUE(fBed.Window->isWindow()) << "standalone: a window of its own";
    QWidget host;
    // The host owns the form and deletes it at the end of the test, while the bed and its
    // controller still exist.
    auto* embedded = new TCartwallForm(&host, false, &Control(), fBed.Bed.instance(), fBed.Skins.get());
    EXPECT_FALSE(embedded->isWindow()) << "embedded in the main window";
}

// Writes a skin file while the window is open and reloads. The state before is checked first, so
// that the later findings can only come from the file.
TEST_F(CartwallWindowTest, TheSkinFileStylesTabsToolbarAndCartsAndAReloadReachesTheWindow)
{
    AddCarts({0.25f});
    fBed.MakeWindow();
    ASSERT_TRUE(Pump([&] { return fBed.Button(1) != nullptr; }));
    EXPECT_FALSE(fBed.Window->findChild<QWidget*>(u"pnlToolbar"_s)->isHidden());
    EXPECT_FALSE(fBed.Window->Tabs()->styleSheet().contains(u"#123456"_s));
    {
        QFile file(fBed.SkinFolder.path() + u"/skin.ini"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Cartwall]\nToolbarVisible=off\nTabColorTabActive=#123456\nTabColorTxtHot=#654321\nTabFontSize=11\n"
                   "TabHeight=26\nInactivePlayerColor=#204060\nOnAirGridColor=#ff00ff\n");
    }
    fBed.Skins->Reload();
    ASSERT_TRUE(Pump([&] { return fBed.Window->Tabs()->styleSheet().contains(u"#123456"_s); }));
    const QString style = fBed.Window->Tabs()->styleSheet();
    EXPECT_TRUE(style.contains(u"#654321"_s));
    EXPECT_TRUE(style.contains(u"height: 26px"_s));
    EXPECT_EQ(fBed.Window->Tabs()->font().pointSize(), 11);
    EXPECT_TRUE(fBed.Window->findChild<QWidget*>(u"pnlToolbar"_s)->isHidden());
    EXPECT_EQ(fBed.Window->Skin().PlayerColor(oamOnAir, cpscGrid).ToString().toLower(), u"#ff00ff"_s);
    // Only the on-air key was given for the grid, so the PFL mode has to keep the default colour.
    EXPECT_EQ(fBed.Window->Skin().PlayerColor(oamPFL, cpscGrid).ToString(), TColorConfig(scCartwallGrid).ToString());
    ASSERT_TRUE(Pump([&] { return fBed.Button(1)->ButtonColor() == RGBToColor(0x20, 0x40, 0x60); }))
        << "an idle cart takes the new inactive colour";
}

// Reads the grid from the pixels of a page without carts: first whether line and number appear for
// each mix of mode, options and numbering, then whether the number stands out in the light and the
// dark look.
TEST_F(CartwallWindowTest, TheGridShowsLinesAndNumbersByModeOptionsAndNumbering)
{
    fBed.MakeWindow();
    TCartwallPageForm* view = fBed.View();
    ASSERT_TRUE(view);
    view->setFixedSize(400, 200);
    const QColor grid = ToQColor(ResolveColor(fBed.Skins.get(), fBed.Window->Skin().PlayerColor(oamOnAir, cpscGrid)));
    Control().SetOnAirMode(oamOnAir);
    // Whether a cell's middle holds number pixels, and whether the line between columns 0 and 1
    // is drawn.
    const auto look = [&](bool& oNumber, bool& oLine) {
        Settle();
        const QImage image = view->grab().toImage();
        oLine = QColor(image.pixel(100, 150)) == grid;
        // The numbers are drawn in the grid's colour made legible on the page's background.
        const QColor number = LegibleTextColour(grid, view->palette().color(QPalette::Window), kCartwallNumberContrast);
        oNumber = false;
        // One pixel of the exact colour is enough. The softened edges of the digits have mixed
        // colours and do not match, but their inner parts do.
        for (int y = 30; y < 70; ++y)
            for (int x = 30; x < 70; ++x)
                oNumber = oNumber || QColor(image.pixel(x, y)) == number;
    };
    struct TCase {
        const char* Name;
        bool Design;
        bool AlwaysGrid;
        bool AlwaysNumbers;
        TCartwallNumbering Numbering;
        bool Number;
        bool Line;
    };
    // In design mode the grid shows without being asked for; otherwise the options decide. Numbers
    // depend on the grid: asked for alone they stay away. Numbering of occupied cells gives no
    // number here because the page has no carts.
    for (const TCase& c : std::vector<TCase> {
             {"design, left to right", true, false, false, cnLeftToRight, true, true},
             {"design, no numbering", true, false, false, cnNone, false, true},
             {"design, occupied only", true, false, false, cnLeftToRightOccupied, false, true},
             {"run, nothing asked", false, false, false, cnLeftToRight, false, false},
             {"run, grid only", false, true, false, cnLeftToRight, false, true},
             {"run, numbers without grid", false, false, true, cnLeftToRight, false, false},
             {"run, grid and numbers", false, true, true, cnTopToBottom, true, true},
         }) {
        SCOPED_TRACE(c.Name);
        TCartwallOptions options = Control().GetOptions();
        options.Set(coAlwaysShowGrid, c.AlwaysGrid);
        options.Set(coAlwaysShowGridNumbers, c.AlwaysNumbers);
        Control().SetOptions(options);
        Control().SetNumbering(c.Numbering);
        fBed.Window->SetDesignMode(c.Design);
        bool number = false, line = false;
        look(number, line);
        EXPECT_EQ(number, c.Number);
        EXPECT_EQ(line, c.Line);
    }

    // In either mode the numbers read against the page (the grid colour of the dark look lies
    // close to its background), and the lines keep the grid's own colour.
    fBed.Window->SetDesignMode(true);
    Control().SetNumbering(cnLeftToRight);
    // The relative luminance used by the WCAG contrast ratio. Equal colours give a ratio of 1, and
    // white on black gives 1.05 / 0.05 = 21.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    for (TSkinMode mode : {smLight, smDark}) {
        SCOPED_TRACE(int(mode));
        fBed.Skins->SetMode(mode);
        // The page takes the colours of the new mode through events. A picture taken too early
        // would still show the old look.
        ASSERT_TRUE(Pump([&] {
            const QColor background = ToQColor(ResolveColor(fBed.Skins.get(), fBed.Window->Skin().PlayerColor(oamOnAir, cpscBackground)));
            return view->palette().color(QPalette::Window) == background;
        })) << "the page did not take the mode's background";
        Settle();
        const QImage image = view->grab().toImage();
        const QColor background = view->palette().color(QPalette::Window);
        const QColor modeGrid = ToQColor(ResolveColor(fBed.Skins.get(), fBed.Window->Skin().PlayerColor(oamOnAir, cpscGrid)));
        EXPECT_EQ(QColor(image.pixel(100, 150)), modeGrid);
        // Starts at 1, the ratio of a colour with itself, and keeps the highest found. Most pixels
        // here are plain background and do not count against the number.
        double best = 1;
        for (int y = 30; y < 70; ++y)
            for (int x = 30; x < 70; ++x) {
                const double a = luminance(QColor(image.pixel(x, y)));
                const double b = luminance(background);
                // The lighter of the two goes on top, so the same formula serves dark digits on a
                // light page and light ones on a dark page.
                best = std::max(best, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
            }
        EXPECT_GE(best, kCartwallNumberContrast) << "the cell number does not stand out from the page";
    }
    fBed.Skins->SetMode(smLight);
}
