// Window placement and tree columns kept in the configuration, the prompts and drawing helpers.
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "gui/dialogs/dialogs.h"
#include "classes/threads/message_bus.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "../classes/test_instance.h"
#include "gui/paint/peakmeter.h"
#include "gui/paint/progress_panel.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/toolbox/gui_tools.h"

#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTreeView>

#include <map>

using namespace Qt::Literals::StringLiterals;

namespace {

// Parts, sections and keys in memory, compared as stored (case-insensitive names).
class TMemoryConfig final : public TInterfacedObject, public IConfiguration {
public:
    // Keyed by the joined, lower-cased string that Path() builds. The map's sorted order is what
    // lets SectionExists() find a section with a single lookup.
    std::map<QString, QString> Values;

    // Both reads and writes go through this, so "gui", "Browser", "FilesColumnWidths" is stored
    // and found as "gui|browser|filescolumnwidths" whatever the caller's casing.
    static QString Path(const QString& iPart, const QString& iSection, const QString& iKey)
    {
        return (iPart + u'|' + iSection + u'|' + iKey).toLower();
    }
    bool SectionExists(const QString& iPart, const QString& iSection) override
    {
        // The closing separator belongs to the prefix: without it, looking for section "S" would
        // also accept keys of a section such as "Skin".
        const QString prefix = (iPart + u'|' + iSection + u'|').toLower();
        // Keys sharing a prefix are adjacent in the sorted map, so the first key not less than the
        // prefix is either in the section or proves that the section has no keys.
        const auto it = Values.lower_bound(prefix);
        return it != Values.end() && it->first.startsWith(prefix);
    }
    QString ReadString(const QString& iPart, const QString& iSection, const QString& iKey,
                       const QString& iDefault) override
    {
        const auto it = Values.find(Path(iPart, iSection, iKey));
        return it == Values.end() ? iDefault : it->second;
    }
    void WriteString(const QString& iPart, const QString& iSection, const QString& iKey, const QString& iValue) override
    {
        Values[Path(iPart, iSection, iKey)] = iValue;
    }
    std::int32_t ReadInteger(const QString& iPart, const QString& iSection, const QString& iKey,
                             std::int32_t iDefault) override
    {
        bool ok = false;
        // The empty default does not parse as a number, so a missing key and a stored non-number
        // both end in iDefault.
        const int value = ReadString(iPart, iSection, iKey, QString()).toInt(&ok);
        return ok ? value : iDefault;
    }
    void WriteInteger(const QString& iPart, const QString& iSection, const QString& iKey, std::int32_t iValue) override
    {
        WriteString(iPart, iSection, iKey, QString::number(iValue));
    }
    bool ReadOnOff(const QString& iPart, const QString& iSection, const QString& iKey, bool iDefault) override
    {
        const QString value = ReadString(iPart, iSection, iKey, QString());
        // An empty stored value counts as missing. Any other text than exactly "on" reads as
        // false, not as iDefault.
        return value.isEmpty() ? iDefault : value == u"on"_s;
    }
    void WriteOnOff(const QString& iPart, const QString& iSection, const QString& iKey, bool iValue) override
    {
        WriteString(iPart, iSection, iKey, iValue ? u"on"_s : u"off"_s);
    }
};

// A header view with real columns for the column tests. Model is declared before View so that the
// view is destroyed first and never outlives the model it shows.
struct Tree {
    QStandardItemModel Model;
    QTreeView View;
    explicit Tree(const QStringList& iColumns)
    {
        Model.setHorizontalHeaderLabels(iColumns);
        View.setModel(&Model);
        // 77 is a recognisable starting width: a column still at 77 after loading was not touched
        // by the stored settings.
        for (int c = 0; c < iColumns.size(); ++c)
            View.header()->resizeSection(c, 77);
    }
    QHeaderView* Header() { return View.header(); }
    // Walks the visual positions from left to right and maps each to its logical column, because
    // captions are stored by logical index and do not move when the user drags a column.
    QStringList VisibleOrder()
    {
        QStringList order;
        for (int p = 0; p < Header()->count(); ++p) {
            const int c = Header()->logicalIndex(p);
            // Hidden sections still occupy a visual position, so they have to be skipped
            // explicitly.
            if (!Header()->isSectionHidden(c))
                order << Model.headerData(c, Qt::Horizontal).toString();
        }
        return order;
    }
};

}  // namespace

TEST(Toolbox, WindowPlacementKeepsTheRestoredRectangleAndSkipsLostMonitors)
{
    Ref<TMemoryConfig> config(new TMemoryConfig());
    QWidget window;
    window.setGeometry(100, 120, 400, 300);
    SaveWindowPosition(config.get(), u"Editor"_s, &window);
    EXPECT_EQ(config->ReadInteger(u"position"_s, u"Editor"_s, u"Width"_s, 0), 400);
    // The default passed here is true, so a false result proves that "off" was really written and
    // not merely absent.
    EXPECT_FALSE(config->ReadOnOff(u"position"_s, u"Editor"_s, u"Maximized"_s, true));

    QWidget other;
    // Starts from a different rectangle so that the comparison below can only succeed if the
    // stored bounds were applied. The monitor list is passed in, which keeps the result
    // independent of the real screens.
    other.setGeometry(0, 0, 50, 50);
    LoadWindowPosition(config.get(), u"Editor"_s, &other, false, {QRect(0, 0, 1920, 1080)});
    EXPECT_EQ(other.geometry(), QRect(100, 120, 400, 300));

    // The monitor that held the window is gone: the window keeps its bounds, but still maximises.
    config->WriteInteger(u"position"_s, u"Editor"_s, u"Left"_s, 5000);
    // With Left at 5000 the stored rectangle lies wholly to the right of the only monitor given,
    // which ends at 1920. The maximised flag is stored separately and is expected to take effect
    // regardless.
    config->WriteOnOff(u"position"_s, u"Editor"_s, u"Maximized"_s, true);
    QWidget third;
    third.setGeometry(10, 10, 60, 60);
    LoadWindowPosition(config.get(), u"Editor"_s, &third, false, {QRect(0, 0, 1920, 1080)});
    EXPECT_EQ(third.geometry(), QRect(10, 10, 60, 60));
    // The window system may report the maximised state with a delay, so the test polls for up to
    // five seconds instead of checking once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return third.isMaximized(); }, 5000));
}

// Saves a rearranged three-column header and loads it into one with four columns, where the saved
// indexes no longer fit: Artist moves from index 1 to 2 and Duration from 2 to 3.
TEST(Toolbox, TreeColumnsAreMatchedByCaption)
{
    Ref<TMemoryConfig> config(new TMemoryConfig());
    {
        Tree saved({u"Title"_s, u"Artist"_s, u"Duration"_s});
        saved.Header()->resizeSection(0, 200);
        saved.Header()->setSectionHidden(1, true);
        saved.Header()->resizeSection(2, 60);
        // Moving changes visual positions only. The logical indexes stay, so the widths below are
        // still listed as Title, Artist, Duration.
        saved.Header()->moveSection(2, 0);  // Duration first
        SaveTreeColumns(config.get(), u"gui"_s, u"Browser"_s, saved.Header(), u"Files"_s);
    }
    // Widths are in logical order and a hidden column is written as 0, which is how its visibility
    // is stored.
    EXPECT_EQ(config->ReadString(u"gui"_s, u"Browser"_s, u"FilesColumnWidths"_s, QString()), u"200,0,60"_s);
    // The order lists the logical index found at each visual position: Duration (2), Title (0),
    // Artist (1). The inverse mapping would have given "1,2,0".
    EXPECT_EQ(config->ReadString(u"gui"_s, u"Browser"_s, u"FilesColumnOrder"_s, QString()), u"2,0,1"_s);

    // A column was added since: it keeps its place and width, the others follow their captions.
    Tree loaded({u"Title"_s, u"Album"_s, u"Artist"_s, u"Duration"_s});
    ASSERT_TRUE(LoadTreeColumns(config.get(), u"gui"_s, u"Browser"_s, loaded.Header(), u"Files"_s));
    EXPECT_TRUE(loaded.Header()->isSectionHidden(2));
    EXPECT_EQ(loaded.Header()->sectionSize(0), 200);
    EXPECT_EQ(loaded.Header()->sectionSize(3), 60);
    EXPECT_EQ(loaded.Header()->sectionSize(1), 77);
    EXPECT_EQ(loaded.Header()->visualIndex(1), 1) << "Album stays where it was";
    // Album holds position 1, so the saved sequence Duration, Title, Artist fills positions 0, 2
    // and 3. Artist is hidden and therefore does not appear here.
    EXPECT_EQ(loaded.VisibleOrder(), (QStringList {u"Duration"_s, u"Album"_s, u"Title"_s}));

    Tree untouched({u"Title"_s});
    // Nothing is stored for this section, and the false result tells the caller so.
    EXPECT_FALSE(LoadTreeColumns(config.get(), u"gui"_s, u"Other"_s, untouched.Header(), u"Files"_s));
}

// Only widths and order are stored, without captions, so the entries apply by column index: 50 to
// A, 0 hides B, and "x" is no number. The empty prefix makes the keys plain "ColumnWidths" and
// "ColumnOrder".
TEST(Toolbox, SortDirectionDefaultsToDescendingAndOldFormatGoesByIndex)
{
    Ref<TMemoryConfig> config(new TMemoryConfig());
    config->WriteString(u"gui"_s, u"S"_s, u"ColumnWidths"_s, u"50,0,x"_s);
    config->WriteString(u"gui"_s, u"S"_s, u"ColumnOrder"_s, u"2,0,1"_s);
    Tree tree({u"A"_s, u"B"_s, u"C"_s});
    tree.Header()->setSectionHidden(2, true);
    tree.Header()->setSortIndicatorShown(true);
    // Ascending is set beforehand so that the change to descending is visible. The sorted section
    // itself has to stay at 1.
    tree.Header()->setSortIndicator(1, Qt::AscendingOrder);
    ASSERT_TRUE(LoadTreeColumns(config.get(), u"gui"_s, u"S"_s, tree.Header(), QString()));
    EXPECT_EQ(tree.Header()->sectionSize(0), 50);
    EXPECT_TRUE(tree.Header()->isSectionHidden(1));
    EXPECT_FALSE(tree.Header()->isSectionHidden(2)) << "a non-number shows the column";
    EXPECT_EQ(tree.Header()->logicalIndex(0), 2);
    EXPECT_EQ(tree.Header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(tree.Header()->sortIndicatorSection(), 1);
}

TEST(Toolbox, PromptsListsAndDrawingHelpers)
{
    // In this mode the prompt returns its abort answer without waiting for a user. The setting is
    // not tied to an object, so it is switched back at once to keep it from affecting later tests.
    SetDialogsNonInteractive(true);
    EXPECT_EQ(QueryAbortRetryIgnore(u"Disk full"_s, QString()), int(dbcAbort));
    SetDialogsNonInteractive(false);

    EXPECT_EQ(CustomColorPalette().first(), u"ColorA=3C4CE7"_s);
    EXPECT_EQ(CustomColorPalette().size(), 7);
    EXPECT_EQ(TimeFormats().size(), 6);
    EXPECT_FLOAT_EQ(ColorBrightness(RGBToColor(255, 255, 255)), 255.0f);
    // Red alone gives the square root of 0.299 times 255 squared, about 139.4; a plain weighted
    // average would give only about 76.
    EXPECT_NEAR(ColorBrightness(RGBToColor(255, 0, 0)), std::sqrt(0.299) * 255, 0.01);

    // The spinner's shading turns with the step: spoke 0 (at angle 0, right of the centre) is the
    // darkest at step 0 and one shade lighter at step 1.
    const auto spokeGrey = [](int iStep) {
        QImage image(40, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        DrawBusySpinner(painter, QPoint(20, 20), 18, iStep);
        // Ending the painter first makes sure that the drawing is complete before the pixel is
        // read. The sample lies 14 pixels right of the centre, on spoke 0.
        painter.end();
        return qGray(image.pixel(34, 20));
    };
    EXPECT_EQ(spokeGrey(0), 32);
    EXPECT_EQ(spokeGrey(1), 44);
}

TEST(ProgressPanel, FollowsTheFirstActivePlayerAndHidesWhenNoneIsActive)
{
    Ref<TMemoryConfig> config(new TMemoryConfig());
    config->WriteOnOff(u"gui"_s, u"ProgressBar"_s, u"AutoHide"_s, true);
    config->WriteInteger(u"gui"_s, u"ProgressBar"_s, u"UpdateInterval"_s, 0);
    // The panel's callback captures this list by reference, so assigning to it later changes what
    // the next UpdateProgress() sees. It is declared before the panel and so outlives it.
    std::vector<TProgressData> active;
    TSkinManager skin {QString()};
    TProgressPanel panel(nullptr, &skin, config.get(), [&] { return active; });
    // With the timer stopped, the panel changes only when the test calls UpdateProgress().
    panel.StopTimer();
    // The stored interval of 0 is raised to 1. Ramp and split appear in the options although only
    // AutoHide was stored, so they are on by default.
    EXPECT_EQ(panel.Interval(), 1);
    EXPECT_EQ(panel.Options(), (TProgressBarOptions {pboRamp, pboSplit, pboAutoHide}));
    panel.resize(200, 32);
    panel.show();
    panel.UpdateProgress();
    EXPECT_FALSE(panel.isVisible());

    TProgressData playing;
    playing.Playable = true;
    playing.DisplayEnd = 100;
    playing.Position = 50;
    active = {playing};
    panel.UpdateProgress();
    EXPECT_TRUE(panel.isVisible());
    const QImage shot = panel.grab().toImage();
    const QColor elapsed = ToQColor(skin.GetEffectiveColor(TColorConfig(scProgressBarElapsed)));
    const QColor remain = ToQColor(skin.GetEffectiveColor(TColorConfig(scProgressBarRemain)));
    // Position 50 of 100 on a panel 200 wide puts the split at x = 100, so x = 50 lies in the
    // elapsed half and x = 150 in the remaining half.
    EXPECT_EQ(shot.pixelColor(50, 16), elapsed);
    EXPECT_EQ(shot.pixelColor(150, 16), remain);

    // Without auto-hide an idle panel stays, framed in the border colour.
    TProgressPanel idle(nullptr, &skin, nullptr, [] { return std::vector<TProgressData>(); });
    idle.StopTimer();
    idle.resize(100, 32);
    idle.show();
    idle.UpdateProgress();
    EXPECT_TRUE(idle.isVisible());
    const QImage idleShot = idle.grab().toImage();
    EXPECT_EQ(idleShot.pixelColor(0, 0), ToQColor(skin.GetEffectiveColor(TColorConfig(scProgressBarBorder))));
    EXPECT_EQ(idleShot.pixelColor(50, 16), ToQColor(skin.GetEffectiveColor(TColorConfig(scProgressBarIdle))));
}

TEST(PeakmeterControl, FollowsItsSourceOnItsOwnClockAndSurvivesAFailingSource)
{
    TSkinManager skin {QString()};
    TPeakmeter meter(nullptr, &skin, TPeakmeterSettings());
    meter.StopTimer();
    std::int64_t now = 1000;
    // The clock reads the captured variable, so the test decides how much time passes between two
    // ticks and needs no real waiting.
    meter.SetClock([&] { return now; });
    bool fail = false;
    meter.SetLevelSource([&](std::vector<float>& oLevels) {
        if (fail)
            throw std::runtime_error("device gone");
        oLevels = {1.0f, 0.5f};
    });
    meter.resize(120, 12);
    meter.Tick();
    now += 50;
    meter.Tick();
    ASSERT_EQ(meter.State().ChannelInfo.size(), 2u);
    // A level of 0.5 is 20 * log10(0.5), about -6.02 dB, so DrawLevel is in decibels with 1.0 as
    // zero.
    EXPECT_NEAR(meter.State().ChannelInfo[1].DrawLevel, -6.02f, 0.05f);

    fail = true;
    now += 50;
    // The exception thrown by the source must stay inside Tick().
    EXPECT_NO_THROW(meter.Tick());
    EXPECT_TRUE(meter.State().ChannelInfo.empty()) << "a failing source counts as one without channels";
    const QImage empty = meter.grab().toImage();
    EXPECT_EQ(empty.pixelColor(60, 6), ToQColor(skin.GetEffectiveColor(TColorConfig(scPeakmeterEmptyBackground))));

    // Another source starts from a clean state.
    fail = false;
    meter.SetLevelSource([](std::vector<float>& oLevels) { oLevels = {0.25f}; });
    // Checked without another tick: setting the source itself has to clear the channels and the
    // time of the last update.
    EXPECT_TRUE(meter.State().ChannelInfo.empty());
    EXPECT_EQ(meter.State().LastUpdate, 0);
}

TEST(Toolbox, TimingAndItemTypeChoicesWithIconsAndSiteCaptions)
{
    QComboBox timing;
    FillTimingComboBox(&timing);
    ASSERT_EQ(timing.count(), 6);
    // The enum value serves directly as the combo box index, so the entries must be filled in enum
    // order.
    EXPECT_EQ(timing.itemText(int(timHard)), u"Hard fixed time"_s);
    EXPECT_FALSE(timing.itemIcon(int(timHard)).isNull());

    Ref<TMemoryConfig> config(new TMemoryConfig());
    // A caption configured under the type's name replaces the built-in one for that type only;
    // pitMusic has no entry and keeps its enum caption.
    config->WriteString(u"gui"_s, u"PlaylistItemTypeCaptions"_s, u"Jingle"_s, u"Station sound"_s);
    QComboBox types;
    FillItemTypeComboBox(config.get(), &types);
    ASSERT_EQ(types.count(), 32);
    EXPECT_EQ(types.itemText(int(pitJingle)), u"Station sound"_s);
    EXPECT_EQ(types.itemText(int(pitMusic)), TEnum<TPlaylistItemType>::ToCaption(pitMusic));
    EXPECT_FALSE(types.itemIcon(int(pitMusic)).isNull());
}

namespace {
// A minimal playlist item that adds nothing of its own to the base class, used to try the control
// binding on the inherited fields.
class TBoundItem : public TCueablePlaylistItem {
    SENDALON_CLASS(TBoundItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("BoundItem").Description("Bound item"); }
    using TCueablePlaylistItem::TCueablePlaylistItem;

protected:
    // Protected, so code outside the class cannot delete an item directly; the test holds it
    // through a Ref.
    ~TBoundItem() override = default;
};
}  // namespace

TEST(Toolbox, LinkedControlsShowAndWriteTheirFields)
{
    TMessageDispatcher dispatcher;
    Ref<TTestInstance> instance(new TTestInstance());
    instance->SetMessageDispatcher(&dispatcher);
    Ref<TBoundItem> item = Create<TBoundItem>(instance.get());
    item->SetTitle(u"News at six"_s);
    item->SetEndType(u"0"_s);
    item->SetFixTimeFrame(2);
    item->SetCustomized(true);

    // The controls created below are children of this form, which deletes them. The link functions
    // are given only the form and reach the controls through it.
    QWidget form;
    auto* title = new QLineEdit(&form);
    auto* endType = new QLineEdit(&form);
    auto* customized = new QCheckBox(&form);
    QRadioButton* frames[3];
    for (int i = 0; i < 3; ++i) {
        frames[i] = new QRadioButton(&form);
        // The three buttons share one field and each stands for one value: loading checks the
        // button whose value equals the field, and saving writes the value of the checked one.
        LinkToField(frames[i], u"FixTimeFrame"_s, QString(), i);
    }
    LinkToField(title, u"Title"_s);
    LinkToField(endType, u"EndType"_s, u"0"_s);
    LinkToField(customized, u"Customized"_s);
    LoadLinkedControls(&form, item.get());
    EXPECT_EQ(title->text(), u"News at six"_s);
    EXPECT_EQ(endType->text(), QString()) << "the default value shows as an empty edit";
    EXPECT_TRUE(customized->isChecked());
    EXPECT_FALSE(frames[0]->isChecked());
    EXPECT_TRUE(frames[2]->isChecked());

    title->setText(u"Weather"_s);
    // Radio buttons with the same parent exclude each other, so checking this one unchecks
    // frames[2] and leaves a single value to save.
    frames[1]->setChecked(true);
    customized->setChecked(false);
    SaveLinkedControls(&form, item.get());
    EXPECT_EQ(item->GetTitle(), u"Weather"_s);
    EXPECT_EQ(item->GetEndType(), u"0"_s) << "an empty edit writes the default value";
    EXPECT_EQ(item->GetFixTimeFrame(), 1);
    EXPECT_FALSE(item->GetCustomized());

    auto* unsupported = new QLabel(&form);
    LinkToField(unsupported, u"Title"_s);
    // Caught by hand instead of with EXPECT_THROW because the message is checked too: it must name
    // the unsupported widget class.
    try {
        LoadLinkedControls(&form, item.get());
        FAIL() << "a label cannot be bound";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Cannot use LinkTo with QLabel"_s);
    }
}
