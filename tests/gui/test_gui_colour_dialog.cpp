// The colour dialog: the tab and entry it opens on for each kind of colour, choosing an entry,
// typing colour text, the light and dark pickers with the link, and what OK and Cancel hand back.
#include "gui/config/colour_dialog.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Drives the colour dialog against a skin file with two custom colours, written afresh for each
// test. The tests set a colour through the entry list, the text field or the light and dark
// pickers, then compare the dialog's resulting configuration with the expected one, and often its
// text and link button as well. The skin manager resolves names and pairs to actual colours for
// those comparisons. The picker and the modal run are replaced by callbacks, so no test waits for
// an operator.
class ColourDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        const QString filename = fDir.filePath(u"skin.ini"_s);
        QFile file(filename);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The order matters: the tests expect Brand as entry 0 and Warning as entry 1 of the
        // custom tab.
        file.write("[CustomColors]\nBrand=#3366CC\nWarning=#E05020\n");
        // Closing writes the buffered text to disk before the skin manager is given the file name.
        file.close();
        fSkin = std::make_unique<TSkinManager>(filename);
    }

    // The entry shown as current, -1 for none.
    static int CurrentEntry(TEditColorConfigForm& iForm)
    {
        // A tree can have a current item that is not selected, so both are checked before an entry
        // counts as chosen.
        QTreeWidgetItem* item = iForm.ColorList()->currentItem();
        return item && item->isSelected() ? iForm.ColorList()->indexOfTopLevelItem(item) : -1;
    }

    // Declared before the skin manager, so the folder outlives it: members are destroyed in
    // reverse order.
    QTemporaryDir fDir;
    std::unique_ptr<TSkinManager> fSkin;
};

}  // namespace

// Each case opens a new dialog and checks that opening alone leaves the colour as it was, even
// where no entry matches it.
TEST_F(ColourDialogTest, OpensOnTheTabOfTheColoursKindWithItsEntryChosen)
{
    struct Case {
        const char* Name;
        TColorConfig Color;
        TColorDialogTab Tab;
        // The index in the tab's list, or -1 when the colour has no entry there. Fixed colours,
        // pairs and unknown names all open on the fixed tab with -1.
        int Entry;
    } cases[] = {
        {"palette entry", TColorConfig(pcDarkRed), cdtFixed, int(pcDarkRed)},
        {"skin palette", TColorConfig(TSkinColor(5)), cdtDynamic, 5},
        {"look colour", TColorConfig(TStyleColorRef {3}), cdtTheme, 3},
        {"look font colour", TColorConfig(TStyleFontRef {7}), cdtThemeFont, 7},
        {"system colour", TColorConfig(syscolActiveCaption), cdtSystem, int(syscolActiveCaption)},
        {"custom colour by name", TColorConfig(u"Warning"_s), cdtCustom, 1},
        {"fixed colour", TColorConfig(RGBToColor(10, 20, 30)), cdtFixed, -1},
        {"fixed pair", TColorConfig(TColorPair {RGBToColor(10, 20, 30), RGBToColor(200, 200, 200)}), cdtFixed, -1},
        {"a name no custom colour has", TColorConfig(u"Missing"_s), cdtFixed, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TEditColorConfigForm form(nullptr, fSkin.get(), c.Color);
        EXPECT_EQ(form.Tab(), c.Tab);
        EXPECT_EQ(form.ColorList()->topLevelItemCount(), form.EntryCount(c.Tab));
        EXPECT_EQ(CurrentEntry(form), c.Entry);
        EXPECT_EQ(form.ColorText()->text(), c.Color.ToString());
        EXPECT_TRUE(form.Config().SameAs(c.Color));
    }
}

// One dialog goes through all the steps, so each starts from the colour the step before it left.
TEST_F(ColourDialogTest, ChoosingAnEntryOrTypingTextMakesTheColour)
{
    TEditColorConfigForm form(nullptr, fSkin.get(), TColorConfig(RGBToColor(1, 2, 3)));
    form.show();
    form.activateWindow();
    // A widget has keyboard focus only in an active window, and the typing steps below depend on
    // focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 10000));

    // Entries of the other tabs, each with the colour that tab makes.
    form.SetTab(cdtCustom);
    ASSERT_EQ(form.ColorList()->topLevelItemCount(), 2);
    EXPECT_EQ(form.ColorList()->topLevelItem(0)->text(1), u"Brand"_s);
    form.ColorList()->setCurrentItem(form.ColorList()->topLevelItem(0));
    // A custom colour is stored by its name, not its value. The skin manager looks it up, so Brand
    // becomes 0x33, 0x66, 0xCC from the #3366CC in the skin file.
    EXPECT_EQ(form.Config().Mode, cmUnknown);
    EXPECT_EQ(form.Config().UnknownValue, u"Brand"_s);
    EXPECT_EQ(fSkin->GetEffectiveColor(form.Config()), RGBToColor(0x33, 0x66, 0xCC));
    EXPECT_EQ(form.ColorText()->text(), u"Brand"_s);
    form.SetTab(cdtSystem);
    EXPECT_EQ(CurrentEntry(form), -1) << "the colour is not of this tab";
    form.ColorList()->setCurrentItem(form.ColorList()->topLevelItem(int(syscolWindow)));
    EXPECT_TRUE(form.Config().SameAs(TColorConfig(syscolWindow)));

    // Typed: text that is no colour keeps the last one; a colour takes over while the caret stays.
    form.ColorText()->setFocus();
    ASSERT_TRUE(form.ColorText()->hasFocus());
    form.ColorText()->clear();
    // Keys arrive one at a time, so the dialog sees each prefix as well. None of them, "blue"
    // included, may replace the system colour chosen above.
    QTest::keyClicks(form.ColorText(), u"blue green"_s);
    EXPECT_TRUE(form.Config().SameAs(TColorConfig(syscolWindow)));
    form.ColorText()->clear();
    QTest::keyClicks(form.ColorText(), u"#123456"_s);
    EXPECT_TRUE(form.Config().SameAs(TColorConfig(u"#123456"_s)));
    EXPECT_EQ(form.ColorText()->text(), u"#123456"_s);
    // The caret stands after the seventh character, so taking over the colour during typing has
    // not moved it away from the end.
    EXPECT_EQ(form.ColorText()->cursorPosition(), 7);
    EXPECT_EQ(form.LightPreview()->styleSheet().contains(u"#123456"_s), true);
    // A single colour serves both light and dark, so the link shows as pressed.
    EXPECT_TRUE(form.LinkButton()->isChecked());
    form.ColorText()->clear();
    QTest::keyClicks(form.ColorText(), u"Warning"_s);
    EXPECT_EQ(form.Config().UnknownValue, u"Warning"_s);

    // A double click closes with OK.
    form.SetTab(cdtFixed);
    QTreeWidgetItem* entry = form.ColorList()->topLevelItem(int(pcRed));
    // The signal is emitted directly, without first making the entry current, so the colour has to
    // come from the double-clicked item itself.
    emit form.ColorList()->itemDoubleClicked(entry, 1);
    EXPECT_EQ(form.result(), int(QDialog::Accepted));
    EXPECT_TRUE(form.Config().SameAs(TColorConfig(pcRed)));
}

// Each case performs one action on a starting colour. With the link on, light sets both halves;
// picking dark always leaves a pair, even when both halves are equal.
TEST_F(ColourDialogTest, LightAndDarkArePickedSeparatelyUnlessLinked)
{
    const TColor grey = RGBToColor(128, 128, 128);
    const TColor white = RGBToColor(255, 255, 255);
    const TColor black = RGBToColor(0, 0, 0);
    const TColor blue = RGBToColor(0, 0, 255);
    struct Case {
        const char* Name;
        TColorConfig Start;
        bool LinkedAtStart;
        const char* Action;  // "light", "dark", "link", "unlink+light"
        TColor Picked;
        TColorConfig Result;
        bool LinkedAfter;
    } cases[] = {
        {"a pair of equal halves is linked; light replaces both", TColorConfig(TColorPair {grey, grey}), true, "light",
         blue, TColorConfig(blue), true},
        {"dark on a linked colour makes a pair", TColorConfig(grey), true, "dark", black,
         TColorConfig(TColorPair {grey, black}), false},
        {"dark of the same colour still unlinks", TColorConfig(grey), true, "dark", grey,
         TColorConfig(TColorPair {grey, grey}), false},
        {"light on a pair keeps its dark half", TColorConfig(TColorPair {white, black}), false, "light", blue,
         TColorConfig(TColorPair {blue, black}), false},
        {"pressing the link on a pair keeps the light half", TColorConfig(TColorPair {white, black}), false, "link",
         TColor(0), TColorConfig(white), true},
        {"unlinked, light makes a pair", TColorConfig(grey), true, "unlink+light", blue,
         TColorConfig(TColorPair {blue, grey}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TEditColorConfigForm form(nullptr, fSkin.get(), c.Start);
        EXPECT_EQ(form.LinkButton()->isChecked(), c.LinkedAtStart);
        QColor offered;
        // Takes the place of the modal picker: it notes the colour the dialog offers, writes the
        // case's colour over it and returns true for accepted.
        form.PickColor = [&](QColor& ioColor) {
            offered = ioColor;
            ioColor = ToQColor(c.Picked);
            return true;
        };
        const QString action = QString::fromUtf8(c.Action);
        if (action == u"light"_s) {
            form.LightButton()->click();
            // Index 0 is the light half and index 1 the dark one. For white and black, the light
            // picker must therefore be offered white.
            EXPECT_EQ(FromQColor(offered), fSkin->GetEffectiveColors(c.Start)[0]);
        } else if (action == u"dark"_s) {
            form.DarkPreview()->click();
            EXPECT_EQ(FromQColor(offered), fSkin->GetEffectiveColors(c.Start)[1]);
        } else if (action == u"link"_s) {
            form.LinkButton()->click();
        } else {
            // The first click releases the link and leaves grey in both halves; the light pick
            // then replaces only the first, giving blue and grey. Clicking the preview also covers
            // the second way to open the light picker.
            form.LinkButton()->click();
            form.LightPreview()->click();
        }
        EXPECT_TRUE(form.Config().SameAs(c.Result)) << form.Config().ToString().toStdString();
        EXPECT_EQ(form.LinkButton()->isChecked(), c.LinkedAfter);
        EXPECT_EQ(form.ColorText()->text(), c.Result.ToString());
    }

    // A cancelled picker changes nothing.
    TEditColorConfigForm form(nullptr, fSkin.get(), TColorConfig(grey));
    // Changes the colour and still returns false, so the dialog must go by the return value and
    // drop the red.
    form.PickColor = [](QColor& ioColor) {
        ioColor = Qt::red;
        return false;
    };
    form.LightButton()->click();
    EXPECT_TRUE(form.Config().SameAs(TColorConfig(grey)));
}

TEST_F(ColourDialogTest, OkHandsTheColourBackAndCancelLeavesIt)
{
    struct Case {
        int Result;
        bool Chosen;
    } cases[] = {{QDialog::Accepted, true}, {QDialog::Rejected, false}};
    for (const Case& c : cases) {
        // Starts as a skin palette colour, so a result of pcRed can only come from the choice made
        // in the callback.
        TColorConfig color(TSkinColor(2));
        // The callback stands in for the modal run: it edits the form and returns the dialog
        // result, which decides whether the colour is written back.
        const bool answer = ShowEditColorConfigDialog(color, fSkin.get(), nullptr, [&](TEditColorConfigForm& iForm) {
            iForm.SetTab(cdtFixed);
            iForm.ColorList()->setCurrentItem(iForm.ColorList()->topLevelItem(int(pcRed)));
            return c.Result;
        });
        EXPECT_EQ(answer, c.Chosen);
        // The colour is passed in and out, so after Rejected it must still be skin colour 2
        // although pcRed was chosen in the form.
        EXPECT_TRUE(color.SameAs(c.Chosen ? TColorConfig(pcRed) : TColorConfig(TSkinColor(2))));
    }
}

// Checks only that the picture could be saved; its content is not compared with anything.
TEST_F(ColourDialogTest, Screenshot)
{
    TEditColorConfigForm form(nullptr, fSkin.get(), TColorConfig(TSkinColor(4)));
    form.show();
    // Handles the pending show and layout events before the window is grabbed.
    QCoreApplication::processEvents();
    // Saved beside the test program, not in the temporary folder, which is deleted with the
    // fixture.
    const QString screenshot = QCoreApplication::applicationDirPath() + u"/test_gui_colour_dialog.png"_s;
    EXPECT_TRUE(form.grab().save(screenshot));
}
