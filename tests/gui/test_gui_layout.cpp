// Tree colours from a skin section, the column chooser, the pre-order walk, windows laid out from
// XML (docking order, margins, labels that size themselves, a bad file changing nothing), and the
// small form helpers (stacking, grid panels, class menus, group boxes, bounds, monitors).
#include "classes/config/config_values.h"
#include "classes/model/instance_object.h"
#include "classes/system/debug_output.h"
#include "gui/dialogs/select_items.h"
#include "gui/skins/skin_palette.h"
#include "gui/toolbox/gui_forms.h"
#include "gui/toolbox/tree_colors.h"
#include "gui/toolbox/xml_layout.h"
#include "classes/xml/sxml.h"

#include "gui_reference.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QStandardItemModel>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

using namespace Qt::Literals::StringLiterals;

namespace {

// Turns "key=value" lines into the config values the tests below feed to LoadTreeColors, so a skin
// section can be written inline without a skin file.
Ref<IConfigValues> LayoutLines(const QStringList& iLines)
{
    Ref<TConfigStringList> values = MakeRef<TConfigStringList>();
    // The key ends at the first '=' and the value is the whole rest, later '=' signs included:
    // "a=b=c" gives key "a" and value "b=c". A line such as "HotColor=" gives an empty value.
    for (const QString& line : iLines)
        values->AddValueOrEmpty(line.section(u'=', 0, 0), line.section(u'=', 1));
    return values;
}

}  // namespace

TEST(TreeColors, SkinKeysReplaceTheirColourOnlyAndSelectionFollowsInThePalette)
{
    // Nothing has been loaded into this view yet, so this first set holds its defaults. It is the
    // yardstick for the "keeps what the view had" checks further down.
    QTreeView view;
    const TTreeColors before = TreeColorsOf(&view);
    EXPECT_EQ(before[tcFocusedSelection], FromQColor(view.palette().color(QPalette::Active, QPalette::Highlight)));

    // Five kinds of value in one section: an HTML colour, a predefined name, unreadable text, an
    // empty value and a '$' hex number. $00FF00 is green whether its bytes are read as
    // red-green-blue or blue-green-red.
    LoadTreeColors(LayoutLines({u"FocusedSelectionColor=#FF0000"_s, u"UnfocusedSelectionColor=Blue"_s,
                          u"GridLineColor=not a colour"_s, u"HotColor="_s, u"TreeLineColor=$00FF00"_s})
                       .get(),
                   &view);
    const TTreeColors after = TreeColorsOf(&view);
    EXPECT_EQ(after[tcFocusedSelection], RGBToColor(255, 0, 0));
    EXPECT_EQ(after[tcTreeLine], RGBToColor(0, 255, 0));
    // Predefined names are the system's own palette (its Blue is #3498DB).
    EXPECT_EQ(ColorToRGB(after[tcUnfocusedSelection]), RGBToColor(0x34, 0x98, 0xDB));
    // Unreadable and empty values keep what the view had; so does every key not named.
    EXPECT_EQ(after[tcGridLine], before[tcGridLine]);
    EXPECT_EQ(after[tcHot], before[tcHot]);
    // A sample of colours the section does not name. The key is printed on failure because the
    // loop would otherwise not show which colour changed.
    for (TTreeColor c : {tcBorder, tcDisabled, tcDropMark, tcHeaderHot, tcSelectionRectangleBlend})
        EXPECT_EQ(after[c], before[c]) << TreeColorKey(c).toStdString();
    // The view's palette must follow as well: Qt takes the Active group for the window with the
    // focus and the Inactive group for the others, which match the focused and unfocused selection
    // colours.
    EXPECT_EQ(view.palette().color(QPalette::Active, QPalette::Highlight), QColor(255, 0, 0));
    EXPECT_EQ(view.palette().color(QPalette::Inactive, QPalette::Highlight), QColor(0x34, 0x98, 0xDB));

    // A second section starts from the view's set, not from its palette defaults.
    LoadTreeColors(LayoutLines({u"HotColor=#123456"_s}).get(), &view);
    EXPECT_EQ(TreeColorsOf(&view)[tcFocusedSelection], RGBToColor(255, 0, 0));
    EXPECT_EQ(TreeColorsOf(&view)[tcHot], RGBToColor(0x12, 0x34, 0x56));
    EXPECT_EQ(TreeColorKey(tcUnfocusedSelectionBorder), u"UnfocusedSelectionBorderColor"_s);
}

TEST(TreeColors, ColumnChooserShowsAndHidesByTickAndCancelChangesNothing)
{
    // No rows are needed, because the chooser works on the header's sections, and these come from
    // the model's three columns.
    QStandardItemModel model(0, 3);
    model.setHorizontalHeaderLabels({u"Title"_s, u"Artist"_s, u"Duration"_s});
    QTreeView view;
    view.setModel(&model);
    // Hiding Artist beforehand gives the ticks a mixed starting state, so the dialog must read
    // each section's real visibility to come up with true, false, true.
    view.header()->setSectionHidden(1, true);

    QStringList shown;
    std::vector<bool> ticks;
    // The callback takes the place of the user: it gets the filled form, changes ticks and returns
    // the dialog result. With Accepted the ticks are applied to the header and the call returns
    // true.
    ASSERT_TRUE(SelectTreeColumnsDialog(view.header(), [&](TSelectItemsForm& iForm) {
        EXPECT_EQ(iForm.windowTitle(), u"Select Columns"_s);
        for (int i = 0; i < iForm.List()->count(); ++i) {
            shown << iForm.List()->item(i)->text();
            ticks.push_back(iForm.GetSelected(i));
        }
        // Swaps the first two columns' visibility. Duration stays ticked, so both directions,
        // hiding and showing, are tested in one pass.
        iForm.SetSelected(0, false);
        iForm.SetSelected(1, true);
        return int(QDialog::Accepted);
    }));
    EXPECT_EQ(shown, (QStringList {u"Title"_s, u"Artist"_s, u"Duration"_s}));
    EXPECT_EQ(ticks, (std::vector<bool> {true, false, true}));
    EXPECT_TRUE(view.header()->isSectionHidden(0));
    EXPECT_FALSE(view.header()->isSectionHidden(1));

    // The tick is removed but the answer is Rejected, so the call returns false and Duration has
    // to stay visible.
    EXPECT_FALSE(SelectTreeColumnsDialog(view.header(), [](TSelectItemsForm& iForm) {
        iForm.SetSelected(2, false);
        return int(QDialog::Rejected);
    }));
    EXPECT_FALSE(view.header()->isSectionHidden(2));
}

TEST(TreeColors, ForEachNodeWalksInPreOrderBelowTheRoot)
{
    // The tree is a (a1 (a1x), a2), b. Each appendRow hands the item over to its parent or the
    // model, so nothing is deleted here.
    QStandardItemModel model;
    auto* a = new QStandardItem(u"a"_s);
    auto* a1 = new QStandardItem(u"a1"_s);
    a1->appendRow(new QStandardItem(u"a1x"_s));
    a->appendRow(a1);
    a->appendRow(new QStandardItem(u"a2"_s));
    model.appendRow(a);
    model.appendRow(new QStandardItem(u"b"_s));
    QTreeView view;
    view.setModel(&model);
    QStringList seen;
    // No node was ever expanded in this view, yet a1x is expected: the walk follows the model's
    // children and not only the rows on display. A parent comes before its children, and a whole
    // branch before the next sibling.
    ForEachNode(&view, [&](const QModelIndex& iIndex) { seen << iIndex.data().toString(); });
    EXPECT_EQ(seen, (QStringList {u"a"_s, u"a1"_s, u"a1x"_s, u"a2"_s, u"b"_s}));

    seen.clear();
    // With "a" as the view's root the walk covers only what lies below it. The root itself is not
    // reported, and neither is its sibling b.
    view.setRootIndex(model.index(0, 0));
    ForEachNode(&view, [&](const QModelIndex& iIndex) { seen << iIndex.data().toString(); });
    EXPECT_EQ(seen, (QStringList {u"a1"_s, u"a1x"_s, u"a2"_s}));
}

namespace {

// A panel with the parts a player panel registers: labels, a status bar and buttons.
struct TLayoutPanel {
    // Parent and owner of the widgets created in the constructor. They are deleted with it, while
    // Parts merely points at them.
    QWidget Panel;
    QHash<QString, QWidget*> Parts;

    TLayoutPanel()
    {
        // The expected rectangles are computed from this size: 400 is the full width of parts
        // docked at the top or bottom, and 168 is also the height the load tests pass in.
        Panel.resize(400, 168);
        Panel.setAutoFillBackground(true);
        Panel.setPalette(QPalette(QColor(0xF0, 0xF0, 0xF0)));
        auto label = [this](const QString& iName, const QString& iText) {
            auto* l = new QLabel(iText, &Panel);
            // The starting size matters later: a label given only a Width keeps the 14 as its
            // height, and one that sizes itself must grow past the 50.
            l->setGeometry(5, 5, 50, 14);
            Parts.insert(iName, l);
        };
        label(u"Title"_s, u"A fairly long title"_s);
        label(u"Artist"_s, u"Artist"_s);
        auto* status = new QLabel(u"Player 1   Playing   01:23"_s, &Panel);
        status->setAutoFillBackground(true);
        status->setPalette(QPalette(QColor(0x30, 0x60, 0x90)));
        Parts.insert(u"Status"_s, status);
        // Registered as "StartButton", "StopButton" and so on. There is no "FadeOutButton", which
        // the docking test uses as a name without a part.
        for (const QString& key : {u"Start"_s, u"Stop"_s, u"Pause"_s, u"PFL"_s}) {
            auto* button = new QPushButton(key, &Panel);
            button->setGeometry(0, 0, 40, 24);
            Parts.insert(key + u"Button"_s, button);
        }
    }
    // Gives null for a name that was not registered, so callers must ask for one the constructor
    // inserted.
    QWidget* Part(const QString& iName) const { return Parts.value(iName); }
};

// Returns the full path of the written file. The QFile closes when the function ends, so the text
// is on disk before a loader opens it. EXPECT is used because gtest's ASSERT macros only work in
// functions returning void.
QString WriteFile(const QTemporaryDir& iDir, const QString& iName, const QString& iText)
{
    const QString path = iDir.filePath(iName);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(iText.toUtf8());
    return path;
}

}  // namespace

TEST(XMLLayout, DockingOrderMarginsAndHiddenParts)
{
    QTemporaryDir dir;
    // Besides the docked parts, the layout names a button the panel does not have and holds an
    // element of an unknown kind. Both must be passed over without failing the load or showing
    // Title.
    WriteFile(dir, u"player.xml"_s, uR"(<Layout Height="60">
  <Object Name="StopButton" Align="Right" Width="60"/>
  <Object Name="StartButton" Align="Right" Width="60" MarginLeft="2"/>
  <Container Align="Bottom" Height="26">
    <Object Name="PauseButton" Align="Left" Width="50"/>
    <Object Name="PFLButton" Align="Left" Width="50" Margin="1" MarginLeft="4"/>
    <Object Name="FadeOutButton" Align="Left" Width="50"/>
    <Unknown Name="Title"/>
  </Container>
  <Object Name="Status" Align="Fill" Margin="2"/>
</Layout>)"_s);
    TLayoutPanel panel;
    panel.Panel.show();
    QList<QWidget*> panels;
    // Starts at 0, so the 60 checked below can only have come through the call, from the Layout's
    // Height, and not from the 168 passed in.
    int height = 0;
    ASSERT_TRUE(LoadXMLLayoutFile(u"player.xml"_s, dir.path(), u"Player0_0"_s, &panel.Panel, panel.Parts, 168, height,
                                  &panels));
    EXPECT_EQ(height, 60);
    panel.Panel.resize(400, height);
    // One entry per Container element, not per docked part. This layout has a single one, the
    // bottom bar.
    ASSERT_EQ(panels.size(), 1);
    QWidget* bar = panels[0];

    // The bottom container spans the panel; the right group, docked after it, reads left to right
    // in document order: Stop, then Start on the right edge.
    EXPECT_EQ(bar->geometry(), QRect(0, 34, 400, 26));
    // The bar takes 26 of the 60 pixels, leaving 34. Start lies at 400 - 60 = 340; its left margin
    // of 2 puts Stop's right end at 338, hence 338 - 60 = 278.
    EXPECT_EQ(panel.Part(u"StartButton"_s)->geometry(), QRect(340, 0, 60, 34));
    EXPECT_EQ(panel.Part(u"StopButton"_s)->geometry(), QRect(278, 0, 60, 34));
    // Parts inside a container become its children, so the next two rectangles are relative to the
    // bar and not to the panel.
    EXPECT_EQ(panel.Part(u"PauseButton"_s)->parentWidget(), bar);
    EXPECT_EQ(panel.Part(u"PauseButton"_s)->geometry(), QRect(0, 0, 50, 26));
    // Pause ends at 50 and MarginLeft overrides the general margin, so x is 50 + 4 = 54. Margin 1
    // above and below leaves 26 - 2 = 24 in height.
    EXPECT_EQ(panel.Part(u"PFLButton"_s)->geometry(), QRect(54, 1, 50, 24));
    // Fill gets what the others left, 278 by 34, less 2 on each side: 274 by 30.
    EXPECT_EQ(panel.Part(u"Status"_s)->geometry(), QRect(2, 2, 274, 30));
    // Parts the layout does not name stay hidden.
    EXPECT_TRUE(panel.Part(u"Title"_s)->isHidden());
    EXPECT_TRUE(panel.Part(u"Artist"_s)->isHidden());
    EXPECT_FALSE(panel.Part(u"Status"_s)->isHidden());

    // Docked parts follow their parent's size.
    panel.Panel.resize(500, 60);
    EXPECT_EQ(panel.Part(u"StartButton"_s)->geometry(), QRect(440, 0, 60, 34));
    EXPECT_EQ(bar->width(), 500);

    // Taken after the resize, so the reference picture shows the panel 500 wide.
    guitest::ExpectMatchesReference(panel.Panel.grab().toImage(), u"xml_layout_player"_s);
}

TEST(XMLLayout, LabelsSizeThemselvesOnlyWithoutAnySizeAndTopBottomReadInDocumentOrder)
{
    // The two bottom containers also check an unreadable Width: a part docked at the bottom spans
    // the panel's width, so "x" must do no harm.
    Ref<ISXMLDocument> document = CreateXMLDocFromXML(uR"(<Layout>
  <Object Name="Title" Left="10" Top="20"/>
  <Object Name="Artist" Left="10" Top="40" Width="30"/>
  <Container Align="Top" Height="10"/>
  <Container Align="Top" Height="12"/>
  <Container Align="Bottom" Height="7"/>
  <Container Align="Bottom" Height="9" Width="x"/>
</Layout>)"_s);
    TLayoutPanel panel;
    QList<QWidget*> panels;
    // Applies the parsed nodes directly, without a file. The root's children are passed, not the
    // root.
    ApplyXMLLayout(&panel.Panel, panel.Parts, document->GetDocumentElement()->GetChildNodes().get(), &panels);

    auto* title = static_cast<QLabel*>(panel.Part(u"Title"_s));
    EXPECT_EQ(title->pos(), QPoint(10, 20));
    // Neither Width nor Height is given, so the label takes its size hint. The text is long enough
    // to need more than the 50 it started with.
    EXPECT_EQ(title->size(), title->sizeHint());
    EXPECT_GT(title->width(), 50);
    // Only a width given: the label keeps it (and its old height) and does not size itself.
    EXPECT_EQ(panel.Part(u"Artist"_s)->geometry(), QRect(10, 40, 30, 14));

    ASSERT_EQ(panels.size(), 4);
    // Top containers stack downwards from 0, so the second starts at 10. The bottom ones need 7 +
    // 9 = 16 and start at 168 - 16 = 152, the second following at 159, so both groups read
    // downwards in document order.
    EXPECT_EQ(panels[0]->geometry(), QRect(0, 0, 400, 10));
    EXPECT_EQ(panels[1]->geometry(), QRect(0, 10, 400, 12));
    EXPECT_EQ(panels[2]->geometry(), QRect(0, 152, 400, 7));
    EXPECT_EQ(panels[3]->geometry(), QRect(0, 159, 400, 9));
}

TEST(XMLLayout, AFileThatCannotBeReadChangesNothingAndIsLogged)
{
    QTemporaryDir dir;
    // Cut off in the middle of an element, so it cannot be parsed, although the Height of 60 could
    // already be read from the part that is there.
    WriteFile(dir, u"broken.xml"_s, u"<Layout Height=\"60\"><Object Name=\"Status\""_s);
    TLayoutPanel panel;
    const QRect before = panel.Part(u"Title"_s)->geometry();
    QStringList logged;
    // The sink refers to a local list, so it has to be reset before this test ends; a later log
    // line would otherwise write to a destroyed object.
    SetDebugOutputSink([&](const QString& iLine) { logged << iLine; });
    int height = 0;
    EXPECT_FALSE(
        LoadXMLLayoutFile(u"broken.xml"_s, dir.path(), u"Player1_2"_s, &panel.Panel, panel.Parts, 168, height));
    EXPECT_FALSE(
        LoadXMLLayoutFile(u"missing.xml"_s, dir.path(), u"Player1_2"_s, &panel.Panel, panel.Parts, 168, height));
    SetDebugOutputSink({});
    // After a failed load the height is the 168 passed in, neither the initial 0 nor the 60 from
    // the broken file.
    EXPECT_EQ(height, 168);
    EXPECT_FALSE(panel.Part(u"Title"_s)->isHidden());
    EXPECT_EQ(panel.Part(u"Title"_s)->geometry(), before);
    // One message for the unparsable file and one for the absent file, each naming the panel.
    // Filtering lets unrelated log lines pass.
    ASSERT_EQ(logged.filter(u"Error loading XML layout for Player1_2"_s).size(), 2) << logged.join(u'\n').toStdString();
}

// ---------------------------------------------------------------------------------------------
// Form helpers

namespace {

// The least a class list entry needs for the menu test: a description to show and a category to
// group by. The description doubles as the class ID, and no instance is ever created.
class TFakeClass final : public TInterfacedObject, public IFactoryClass {
public:
    TFakeClass(QString iDescription, QString iCategory)
        : fDescription(std::move(iDescription)), fCategory(std::move(iCategory))
    { }
    QString GetClassID() override { return fDescription; }
    QString GetClassDescription() override { return fDescription; }
    QString GetClassTypeDescription() override { return {}; }
    QString GetClassCategory() override { return fCategory; }
    std::int32_t GetClassPriority() override { return 0; }
    QString GetClassColor() override { return {}; }
    bool SupportsClassID(const QString& iID) override { return iID == fDescription; }
    void InitializeClass(IInstanceData*) override { }
    Ref<IInterface> CreateInstance(IInstanceData*) override { return {}; }

private:
    QString fDescription;
    QString fCategory;
};

Ref<IFactoryClass> FakeClass(const QString& iDescription, const QString& iCategory)
{
    // The temporary Ref lives until the end of the full expression, so the object is still alive
    // while the Ref of the interface type is built from its pointer.
    return Ref<IFactoryClass>(MakeRef<TFakeClass>(iDescription, iCategory).get());
}

}  // namespace

TEST(GuiForms, ZOrdersStackByNumberAndEqualNumbersKeepTheirOrder)
{
    QWidget parent;
    auto* a = new QWidget(&parent);
    auto* b = new QWidget(&parent);
    auto* c = new QWidget(&parent);
    auto* d = new QWidget(&parent);
    // By number this gives a (1), b (3), then c and d, both 5, in the order listed. The null entry
    // must be skipped, although its 9 would put it on top.
    ApplyZOrders({{c, 5}, {nullptr, 9}, {a, 1}, {d, 5}, {b, 3}});
    // Children are kept bottom to top.
    QList<QWidget*> order;
    for (QObject* child : parent.children())
        order << static_cast<QWidget*>(child);
    EXPECT_EQ(order, (QList<QWidget*> {a, b, c, d}));
}

TEST(GuiForms, GridPanelsShareEvenlyAndRefuseEmptyGrids)
{
    QWidget panel;
    // Columns come first, then rows: three across and two down.
    SetupGridPanel(&panel, 3, 2);
    auto* grid = qobject_cast<QGridLayout*>(panel.layout());
    ASSERT_TRUE(grid);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(grid->columnStretch(c), 1);
    EXPECT_EQ(grid->rowStretch(1), 1);
    // Rebuilt smaller: the cells beyond take no share.
    SetupGridPanel(&panel, 1, 1);
    // The panel keeps its layout object when set up again, so the pointer taken above remains
    // valid for the following checks.
    EXPECT_EQ(panel.layout(), grid);
    EXPECT_EQ(grid->columnStretch(1), 0);
    EXPECT_EQ(grid->rowStretch(1), 0);
    // A count of zero and a negative one are both refused, in either position.
    EXPECT_THROW(SetupGridPanel(&panel, 0, 1), EGuiProgrammingError);
    EXPECT_THROW(SetupGridPanel(&panel, 2, -1), EGuiProgrammingError);
}

TEST(GuiForms, ClassMenuGroupsByCategoryAndReportsTheListIndex)
{
    QMenu menu;
    // Left over from an earlier fill. The count of three below shows that filling clears the menu
    // first.
    menu.addAction(u"stale"_s);
    const QList<Ref<IFactoryClass>> classes {FakeClass(u"Clock"_s, u"Time"_s), FakeClass(u"Text"_s, QString()),
                                             FakeClass(u"Countdown"_s, u"Time"_s), FakeClass(u"Meter"_s, u"Audio"_s)};
    std::vector<int> chosen;
    FillFactoryClassMenu(&menu, classes, [&](int iIndex) { chosen.push_back(iIndex); });
    const QList<QAction*> top = menu.actions();
    ASSERT_EQ(top.size(), 3);
    // Submenus come in the order their category first appears, Time before Audio, so not
    // alphabetically. Text has no category and follows after them, although it is second in the
    // list.
    EXPECT_EQ(top[0]->text(), u"Time"_s);
    // Submenu entries carry -1, while a class entry carries its position in the class list, as
    // Text does with 1.
    EXPECT_EQ(top[0]->data().toInt(), -1);
    EXPECT_EQ(top[1]->text(), u"Audio"_s);
    EXPECT_EQ(top[2]->text(), u"Text"_s);
    EXPECT_EQ(top[2]->data().toInt(), 1);
    const QList<QAction*> time = top[0]->menu()->actions();
    ASSERT_EQ(time.size(), 2);
    EXPECT_EQ(time[1]->text(), u"Countdown"_s);
    // Countdown is second in its submenu but third in the list, so 2 must be reported; Meter, the
    // first under Audio, reports 3.
    time[1]->trigger();
    top[1]->menu()->actions().front()->trigger();
    EXPECT_EQ(chosen, (std::vector<int> {2, 3}));
}

TEST(GuiForms, GroupBoxesGreyWhenDisabledAndBoundsComeBackMaximised)
{
    QGroupBox box(u"Output"_s);
    SetGroupEnabled(&box, false);
    EXPECT_FALSE(box.isEnabled());
    EXPECT_EQ(box.palette().color(QPalette::Disabled, QPalette::WindowText), QColor(0x80, 0x80, 0x80));
    SetGroupEnabled(&box, true);
    EXPECT_TRUE(box.isEnabled());
    EXPECT_EQ(box.palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::black));

    QWidget window;
    window.setGeometry(40, 50, 300, 200);
    TFormBounds bounds;
    // False is no failure here: the bounds are filled in and marked valid, as the next lines
    // check.
    EXPECT_FALSE(SaveFormBounds(&window, bounds));
    EXPECT_TRUE(bounds.Valid);
    EXPECT_EQ(QRect(bounds.Left, bounds.Top, bounds.Width, bounds.Height), QRect(40, 50, 300, 200));

    QWidget again;
    again.setGeometry(5, 6, 70, 80);
    // Default bounds hold no saved position, so the window must stay where it is and not move to
    // an empty rectangle.
    LoadFormBounds(&again, TFormBounds {});
    EXPECT_EQ(again.geometry(), QRect(5, 6, 70, 80));
    bounds.Maximized = true;
    LoadFormBounds(&again, bounds);
    EXPECT_EQ(again.geometry(), QRect(40, 50, 300, 200));
    // Maximising is put off until events are processed. Right after the call the window has the
    // saved normal geometry, which is the size it can return to later; the state follows only
    // after processEvents.
    EXPECT_FALSE(again.windowState().testFlag(Qt::WindowMaximized));
    QCoreApplication::processEvents();
    EXPECT_TRUE(again.windowState().testFlag(Qt::WindowMaximized));

    QStringList shown;
    std::vector<QPoint> centres;
    // The callback receives the texts and positions, so they can be checked without looking for
    // the windows on screen.
    IdentifyMonitors([&](const QString& iText, QPoint iCentre) {
        shown << iText;
        centres.push_back(iCentre);
    });
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Must hold before the loop, which uses one index for all three lists. The numbers shown count
    // from 1, so screen 0 is "This is monitor 1.".
    ASSERT_EQ(shown.size(), screens.size());
    for (int i = 0; i < screens.size(); ++i) {
        EXPECT_EQ(shown[i], u"This is monitor %1."_s.arg(i + 1));
        EXPECT_EQ(centres[std::size_t(i)], screens[i]->geometry().center());
    }
}
