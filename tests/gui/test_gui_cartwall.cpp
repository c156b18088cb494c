// The cartwall window over a real controller on the offline engine: the skin's sections, the
// layout and grid of a page, cart buttons that fire and stop their carts and follow their state
// and time, design-mode moving and resizing, dropped items that become carts, the NEXT sequence
// editor, the window's commands, tabs, close checks, presets and favourites, and screenshots
// against tests/gui/reference.
#include "cartwall_gui_bed.h"
#include "gui_reference.h"

#include "app/factory/factory.h"
#include "audio/items/audio_model_classes.h"
#include "classes/config/config_values.h"
#include "classes/xml/strings.h"
#include "fileitems/import/file_import.h"
#include "gui/cartwall/cartwall_page_editor.h"
#include "gui/dialogs/dialogs.h"
#include "gui/waveform/waveform_display.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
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

constexpr int kBlock = 480;

Ref<IConfigValues> Section(const QStringList& iLines)
{
    Ref<IConfigValues> values(new TConfigStringList());
    for (const QString& line : iLines) {
        const qsizetype eq = line.indexOf(u'=');
        values->WriteString(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

bool WriteBytes(const QString& iPath, const QByteArray& iBytes)
{
    QFile file(iPath);
    return file.open(QIODevice::WriteOnly) && file.write(iBytes) == iBytes.size();
}

// A press, a move and a release as the mouse gives them, in global coordinates; the press goes
// to iPressed, the rest to whatever the press grabbed (iPressed again, as Qt does).
void DragWidget(QWidget* iPressed, const QPoint& iFrom, const QPoint& iTo)
{
    const QPointF from = iPressed->mapFromGlobal(QPointF(iFrom));
    const QPointF to = iPressed->mapFromGlobal(QPointF(iTo));
    QMouseEvent press(QEvent::MouseButtonPress, from, QPointF(iFrom), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(iPressed, &press);
    QMouseEvent move(QEvent::MouseMove, to, QPointF(iTo), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(iPressed, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, QPointF(iTo), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(iPressed, &release);
}

// Drops the files onto a widget at a point of it, as a file manager would.
bool DropFiles(QWidget* iTarget, const QPoint& iPoint, const QStringList& iFiles)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : iFiles)
        urls.append(QUrl::fromLocalFile(file));
    data.setUrls(urls);
    QDragEnterEvent enter(iPoint, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(iTarget, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(iPoint), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(iTarget, &drop);
    return drop.isAccepted();
}

class CartwallWindowTest : public ::testing::Test {
protected:
    CartwallWindowTest()
    {
        SetDialogsNonInteractive(true);
        IFactory* factory = FactoryOf(fBed.Bed.instance());
        RegisterAudioModelClasses(factory);
        RegisterFileItemClasses(factory);
        factory->RegisterAudioFileExtension(u"wav"_s);
    }
    ~CartwallWindowTest() override { fBed.Window.reset(); }

    // Carts "Cart 1".. at the given levels from the first cell on, numbered and loaded.
    void AddCarts(const std::vector<float>& iLevels, double iSeconds = 2)
    {
        fBed.Bed.AddCarts(fBed.Bed.Items(iLevels, iSeconds).get());
    }
    QString WavFile(const QString& iName, float iLevel, double iSeconds = 2)
    {
        const QString path = fFiles.filePath(iName);
        EXPECT_TRUE(WriteBytes(path, ConstantWav(std::int64_t(iSeconds * kRate), iLevel)));
        return path;
    }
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

TEST(CartwallSkin, SectionsOverrideByCategoryThenByMode)
{
    struct TCase {
        const char* Name;
        QStringList Lines;
        TCartwallOnAirMode Mode;
        TCartwallPlayerStateCategory Category;
        QString Expected;  // the colour configuration's text
    };
    const TCartwallSkin defaults;
    const std::vector<TCase> cases {
        {"general key, PFL", {u"GridColor=#102030"_s, u"PFLGridColor=#405060"_s}, oamPFL, cpscGrid, u"#405060"_s},
        {"general key, ON", {u"GridColor=#102030"_s, u"PFLGridColor=#405060"_s}, oamOnAir, cpscGrid, u"#102030"_s},
        {"general key, OFF", {u"GridColor=#102030"_s, u"PFLGridColor=#405060"_s}, oamOffAir, cpscGrid, u"#102030"_s},
        {"general key, VT", {u"GridColor=#102030"_s, u"PFLGridColor=#405060"_s}, oamVT, cpscGrid, u"#102030"_s},
        {"mode key alone", {u"OffAirBackgroundColor=#aabbcc"_s}, oamOffAir, cpscBackground, u"#aabbcc"_s},
        {"mode key leaves others", {u"OffAirBackgroundColor=#aabbcc"_s}, oamOnAir, cpscBackground,
         defaults.PlayerColor(oamOnAir, cpscBackground).ToString()},
        {"empty value keeps", {u"ActivePlayerColor="_s}, oamOnAir, cpscActivePlayer,
         defaults.PlayerColor(oamOnAir, cpscActivePlayer).ToString()},
        {"PFL default is its own", {}, oamPFL, cpscActivePlayer, TColorConfig(scCartwallPlayerPFL).ToString()},
        {"off air is disabled", {}, oamOffAir, cpscActivePlayer, TColorConfig(scCartwallPlayerDisabled).ToString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCartwallSkin skin;
        skin.LoadSkin(Section(c.Lines).get());
        EXPECT_EQ(skin.PlayerColor(c.Mode, c.Category).ToString().toLower(), c.Expected.toLower());
    }

    TCartwallSkin skin;
    skin.LoadSkin(Section({u"InverseFontColorThreshold=0"_s, u"IconMargin=7"_s, u"TitleFontSize=20"_s,
                           u"NormalFontColor=#123456"_s, u"ProgressBarElapsedColor=#654321"_s})
                      .get());
    EXPECT_EQ(skin.Dimension(cdInverseFontColorThreshold), 0);
    EXPECT_EQ(skin.Dimension(cdIconMargin), 7);
    EXPECT_EQ(skin.Font(cfTitle).Size, 20);
    EXPECT_EQ(skin.Font(cfIndex).Size, 12) << "other fonts keep their size";
    EXPECT_EQ(skin.Color(ccNormalFont).ToString().toLower(), u"#123456"_s);
    bool progressChanged = false;
    for (std::size_t i = 0; i < skin.ProgressBarSkin.Colors.size(); ++i)
        progressChanged = progressChanged || !skin.ProgressBarSkin.Colors[i].SameAs(defaults.ProgressBarSkin.Colors[i]);
    EXPECT_TRUE(progressChanged) << "the progress bar keys reach the progress bar skin";
    TCartwallSkin untouched;
    untouched.LoadSkin(Section({}).get());
    for (int m = 0; m < kCartwallModeCount; ++m)
        for (int c = 0; c < kCartwallCategoryCount; ++c)
            EXPECT_TRUE(untouched.PlayerColors[m][c].SameAs(defaults.PlayerColors[m][c])) << m << " " << c;
}

TEST_F(CartwallWindowTest, PageLayoutPlacesCartsByCellWithPaddingAndTheGridMapsPointsToCells)
{
    AddCarts({0.25f});
    Control().SetPadding(4);
    const Ref<ICartwallItem> cart = fBed.Bed.Cart(1);
    ASSERT_TRUE(fBed.Bed.Page()->PositionItem(cart.get(), QRect(1, 0, 2, 1)));
    fBed.MakeWindow();
    TCartwallPageForm* view = fBed.View();
    ASSERT_TRUE(view);
    view->setFixedSize(400, 200);
    ASSERT_TRUE(Pump([&] { return fBed.ButtonOf(cart.get()) != nullptr; }));
    TCartPlayerForm* button = fBed.ButtonOf(cart.get());
    ASSERT_TRUE(Pump([&] { return button->geometry() == QRect(104, 4, 192, 92); }))
        << "at " << button->x() << "," << button->y() << " size " << button->width() << "x" << button->height();
    struct TPoint {
        QPoint Point;
        QPoint Cell;
        bool OnCart;
    };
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
    EXPECT_EQ(info->Handle(0)->pos(), QPoint(102, 2));
    EXPECT_EQ(info->Handle(4)->pos(), QPoint(294, 94));
    EXPECT_EQ(info->Handle(8)->pos(), QPoint(196, 46));
    EXPECT_EQ(info->CloseButton()->pos(), QPoint(272, 8));
}

TEST_F(CartwallWindowTest, AClickFiresAndStopsTheCartOfItsButtonAndTheButtonFollowsThePlayer)
{
    AddCarts({0.125f, 0.25f, 0.5f}, 3);
    fBed.MakeWindow();
    ASSERT_TRUE(Pump([&] { return fBed.Button(3) != nullptr; }));
    TCartPlayerForm* second = fBed.Button(2);
    EXPECT_EQ(second->NumberText(), u"2"_s);
    EXPECT_EQ(second->TitleText(), u"Cart 2"_s);
    EXPECT_EQ(second->StatusText(), u"0:03"_s) << "remaining time of an idle cart";
    EXPECT_EQ(second->Category(), cpscInactivePlayer);

    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_EQ(fBed.Bed.State(2), psPlaying);
    EXPECT_NE(fBed.Bed.State(1), psPlaying);
    EXPECT_NE(fBed.Bed.State(3), psPlaying);
    EXPECT_NEAR(Level(0.2), 0.25f, 1e-4) << "the second cart's audio on air";
    // Inside the end-of-file warning (3 s carts) the button flashes by half seconds of position.
    ASSERT_TRUE(Control().GetOptions().Contains(coFlashEOFWarning));
    ASSERT_TRUE(Pump([&] { return second->Category() == cpscFlashEOF; }))
        << "category " << int(second->Category()) << " at 0.2 s";
    Level(0.4);
    second->TimerUpdate();
    EXPECT_EQ(second->Category(), cpscActivePlayer) << "at 0.6 s";
    EXPECT_EQ(second->ButtonColor(), ResolveColor(fBed.Skins.get(), fBed.Window->Skin().PlayerColor(oamOnAir, cpscActivePlayer)));
    EXPECT_EQ(fBed.Button(1)->Category(), cpscInactivePlayer);

    Level(1.0);
    second->TimerUpdate();
    EXPECT_EQ(second->StatusText(), u"0:01"_s) << "1.6 s of 3 s played";
    EXPECT_EQ(second->Category(), cpscActivePlayer) << "at 1.6 s";
    ASSERT_TRUE(Pump([&] { return fBed.Window->CurrentItem() == fBed.Bed.Cart(2).get(); }));
    EXPECT_EQ(fBed.Window->WaveformDisplay()->Item(),
              dynamic_cast<IAudioCartwallItem*>(fBed.Bed.Cart(2).get())->GetPlaylistItem().get());
    EXPECT_TRUE(Pump([&] { return fBed.Window->Tabs()->tabData(0).toBool(); })) << "the tab shows a playing page";

    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_NE(fBed.Bed.State(2), psPlaying);
    EXPECT_NEAR(Level(0.2), 0.0f, 1e-4);
    ASSERT_TRUE(Pump([&] { return second->Category() == cpscInactivePlayer; }));

    // Off air every button shows disabled; with AutoOnAir it counts as on air.
    Control().SetOnAirMode(oamOffAir);
    ASSERT_TRUE(Pump([&] { return second->Category() == cpscDisabledPlayer; }));
    TCartwallOptions options = Control().GetOptions();
    options.Include(coAutoOnAir);
    Control().SetOptions(options);
    ASSERT_TRUE(Pump([&] { return second->Category() == cpscInactivePlayer; }));
    // Ignored clicks never fire the cart.
    options.Include(coIgnoreMouseClicks);
    Control().SetOptions(options);
    Settle();
    QTest::mouseClick(fBed.Button(1), Qt::LeftButton);
    EXPECT_NE(fBed.Bed.State(1), psPlaying);
}

TEST_F(CartwallWindowTest, TheStatusLineNamesTriggerNextAndTheNumberOfAnUnnumberedCartIsEmpty)
{
    AddCarts({0.125f, 0.25f}, 2);
    Ref<IStrings> sequence = MakeRef<TStringsAdapter>();
    sequence->Add(fBed.Bed.Cart(2)->GetID());
    fBed.Bed.Page()->SetSequence(sequence.get());
    Ref<TCartwallTrigger> trigger = Create<TCartwallTrigger>(fBed.Bed.instance());
    trigger->SetCondition(tcOnStop);
    trigger->SetAction(taNothing);
    fBed.Bed.Cart(2)->GetTriggers()->Add(static_cast<ICartwallTrigger*>(trigger.get()));
    fBed.Bed.Renumber();
    fBed.MakeWindow();
    ASSERT_TRUE(Pump([&] { return fBed.Button(2) && fBed.Button(2)->StatusText().startsWith(u"TRIGGER NEXT "_s); }))
        << fBed.Button(2)->StatusText().toStdString();
    EXPECT_EQ(fBed.Button(2)->StatusText(), u"TRIGGER NEXT 0:02"_s);
    EXPECT_EQ(fBed.Button(1)->StatusText(), u"0:02"_s);
    EXPECT_TRUE(fBed.Window->Toolbar().GetButton(ctbNext)->isEnabled()) << "a page with a sequence offers NEXT";

    TCartPlayerForm* first = fBed.Button(1);
    Control().SetNumbering(cnNone);
    ASSERT_TRUE(Pump([&] { return first->NumberText().isEmpty() && first->IndexHeight() == 0; }))
        << "no number line without numbering";
}
