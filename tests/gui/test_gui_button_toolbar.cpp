// The toolbar of own buttons built from an enumeration (the playlist window's control bar type):
// clicks reach the owner with their value and shift keys, a popup menu takes the click instead,
// the skin hides buttons and sets widths, full width shares the bar, right-aligned buttons keep
// their order; a screenshot of the bar.
#include "gui/buttons/button_toolbar.h"

#include "classes/config/config_values.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Splits at the first '=', so a value may itself contain one; a line without any '=' would become
// both name and value, so give every line one. The tests pass the result on with get() from a
// temporary, which lives until the LoadSkin call has returned.
Ref<IConfigValues> SkinSection(const QStringList& iLines)
{
    Ref<IConfigValues> values(new TConfigStringList());
    for (const QString& line : iLines) {
        const qsizetype eq = line.indexOf(u'=');
        values->WriteString(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

class ButtonToolbarTest : public ::testing::Test {
protected:
    ButtonToolbarTest()
    {
        // The panel gets its size before the bar is made on it; the expected positions below, such
        // as a right edge at 899, count on these 900 by 40 pixels.
        fPanel.resize(900, 40);
        fBar = std::make_unique<TZtButtonToolbarController<TControlBarButton2>>(&fPanel, nullptr);
        // Clicks are collected with their shift keys in the order they arrive, so a test can check
        // both the content and, by the count, that a click was swallowed.
        fBar->OnClick = [this](TControlBarButton2 iValue, Qt::KeyboardModifiers iShift) {
            fClicks.push_back({iValue, iShift});
        };
        fPanel.show();
        QCoreApplication::processEvents();
    }
    QRect Geometry(TControlBarButton2 iButton) { return fBar->GetButtonPanel(iButton)->geometry(); }
    // Asks for the explicit hidden flag instead of isVisible(), which would also be false whenever
    // the panel itself is not shown.
    bool Shown(TControlBarButton2 iButton) { return !fBar->GetButtonPanel(iButton)->isHidden(); }

    // Declared before the bar, so the bar is destroyed first, while the panel it was built on
    // still exists.
    QWidget fPanel;
    std::unique_ptr<TZtButtonToolbarController<TControlBarButton2>> fBar;
    std::vector<std::pair<TControlBarButton2, Qt::KeyboardModifiers>> fClicks;
};

}  // namespace

TEST_F(ButtonToolbarTest, ButtonsReportTheirValueAndShiftKeysOrOpenTheirMenu)
{
    EXPECT_EQ(fBar->GetButton(cbbAssist)->Caption(), u"ASSIST"_s) << "caption shown by its attribute";
    EXPECT_EQ(fBar->GetButton(cbbAssist)->toolTip(), u"ASSIST"_s);
    EXPECT_TRUE(fBar->GetButton(cbbStop)->Caption().isEmpty()) << "captions are off for the type";

    QTest::mouseClick(fBar->GetButton(cbbPlay), Qt::LeftButton);
    QTest::mouseClick(fBar->GetButton(cbbStop), Qt::LeftButton, Qt::ControlModifier);
    ASSERT_EQ(fClicks.size(), 2u);
    EXPECT_EQ(fClicks[0].first, cbbPlay);
    EXPECT_EQ(fClicks[0].second, Qt::NoModifier);
    EXPECT_EQ(fClicks[1].first, cbbStop);
    EXPECT_EQ(fClicks[1].second, Qt::ControlModifier);

    QMenu menu;
    menu.addAction(u"Insert"_s);
    fBar->SetPopupMenu(cbbNext, &menu);
    // The click returns while the menu is still open, which is why its visibility can be checked
    // here and the test has to hide it itself.
    QTest::mouseClick(fBar->GetButton(cbbNext), Qt::LeftButton);
    EXPECT_EQ(fClicks.size(), 2u) << "the menu takes the click";
    EXPECT_TRUE(menu.isVisible());
    menu.hide();

    fBar->SetEnabled(cbbPlay, false);
    QTest::mouseClick(fBar->GetButton(cbbPlay), Qt::LeftButton);
    EXPECT_EQ(fClicks.size(), 2u) << "a disabled button does not click";
}

TEST_F(ButtonToolbarTest, TheSkinHidesButtonsAndSetsWidthsAndTheRowKeepsItsOrder)
{
    // Defaults of the attributes: widths and margins, right-aligned ones ending at the right edge.
    EXPECT_EQ(Geometry(cbbAssistAuto), QRect(0, 0, 100, 40));
    // The first button covers pixels 0 to 99, so 103 means three pixels of margin lie between the
    // two.
    EXPECT_EQ(Geometry(cbbAssist).left(), 103);
    EXPECT_EQ(Geometry(cbbStop).width(), 50);
    // QRect::right() is left + width - 1, so a button that touches the edge of a 900 pixel panel
    // ends at 899.
    EXPECT_EQ(Geometry(cbbMoveDown).right(), 899);
    EXPECT_EQ(Geometry(cbbMoveUp).right(), Geometry(cbbMoveDown).left() - 1);

    // ButtonWidth applies to the buttons in general and a key with the button's own name beats it:
    // Play becomes 80 wide, Next and Assist become 60.
    fBar->LoadSkin(SkinSection({u"StopButtonVisible=off"_s, u"ButtonWidth=60"_s, u"PlayButtonWidth=80"_s}).get());
    EXPECT_FALSE(Shown(cbbStop));
    // The owner's wish is refused for now but not forgotten by the time the next skin allows the
    // button again.
    fBar->SetVisible(cbbStop, true);
    EXPECT_FALSE(Shown(cbbStop)) << "the skin's off wins over the owner";
    EXPECT_EQ(Geometry(cbbPlay).width(), 80);
    EXPECT_EQ(Geometry(cbbNext).width(), 60);
    EXPECT_EQ(Geometry(cbbAssist).width(), 60);
    fBar->LoadSkin(SkinSection({u"StopButtonVisible=on"_s}).get());
    EXPECT_TRUE(Shown(cbbStop));

    // A right-aligned button hidden and shown again goes back to its place in the order.
    fBar->LoadDefaultSkin();
    const QRect endTime = Geometry(cbbEndTime);
    fBar->SetVisible(cbbEndTime, false);
    // right() + 1 is the first pixel after the button, and the second 1 is the margin, so the
    // neighbours close up with one pixel between them.
    EXPECT_EQ(Geometry(cbbEvent).right() + 1 + 1, Geometry(cbbAutoFloat).left()) << "the gap closes";
    fBar->SetVisible(cbbEndTime, true);
    EXPECT_EQ(Geometry(cbbEndTime), endTime);
    EXPECT_LT(Geometry(cbbEvent).left(), Geometry(cbbEndTime).left());
    EXPECT_LT(Geometry(cbbEndTime).left(), Geometry(cbbAutoFloat).left());

    fBar->LoadSkin(SkinSection({u"BackgroundColor=#203040"_s, u"Height=44"_s, u"AssistButtonCaption=LIVE"_s}).get());
    // The Height key resizes the panel itself, not just the buttons in it; the default skin has to
    // bring back 40 below.
    EXPECT_EQ(fPanel.height(), 44);
    EXPECT_EQ(fBar->GetButton(cbbAssist)->Caption(), u"LIVE"_s);
    fPanel.resize(1100, 44);
    QCoreApplication::processEvents();
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(u"test_gui_toolwin_toolbar.png"_s);
    EXPECT_TRUE(fPanel.grab().save(path));
    fBar->LoadDefaultSkin();
    EXPECT_EQ(fPanel.height(), 40);
    EXPECT_EQ(fBar->GetButton(cbbAssist)->Caption(), u"ASSIST"_s);
}

TEST_F(ButtonToolbarTest, FullWidthSharesTheBarEvenlyWithTheRemainderInFront)
{
    fPanel.resize(400, 40);
    // Walks the whole enumeration and leaves three buttons visible, so that the division below has
    // a known count.
    for (int i = 0; i < EnumValueCount<TControlBarButton2>; ++i)
        fBar->SetVisible(TControlBarButton2(i), i == cbbStop || i == cbbPlay || i == cbbNext);
    // With both margins at 0 the whole 400 pixels are shared: 400 / 3 is 133 with 1 left over,
    // which goes to the first button. The lefts are therefore 0, 134 and 267, and the last button
    // ends at pixel 399.
    fBar->LoadSkin(SkinSection({u"FullWidth=on"_s, u"ButtonMarginLeft=0"_s, u"ButtonMarginRight=0"_s}).get());
    EXPECT_EQ(Geometry(cbbStop), QRect(0, 0, 134, 40));
    EXPECT_EQ(Geometry(cbbPlay), QRect(134, 0, 133, 40));
    EXPECT_EQ(Geometry(cbbNext), QRect(267, 0, 133, 40));
    // The bar follows its panel's size.
    fPanel.resize(300, 40);
    QCoreApplication::processEvents();
    // 300 / 3 leaves no remainder, so the third button starts at 2 * 100.
    EXPECT_EQ(Geometry(cbbNext), QRect(200, 0, 100, 40));
}
