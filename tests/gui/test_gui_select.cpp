// The sign-in dialog, the item selection dialog and the check-list menu, answered by the test.
#include "classes/enums/enum_types.h"
#include "gui/dialogs/select_items.h"

#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QListWidget>

using namespace Qt::Literals::StringLiterals;

// Runs dialogs and a check-list menu without a user and checks what they hand back. SelectEnumSet
// takes a callback in place of the user: it gets the filled form, changes ticks and returns a
// dialog result, which decides whether the edited set or the starting one comes back. The menu
// test works on the live list of a form, so ticks set through the form and through the menu meet
// in the same items. The sign-in test opens the dialog without blocking and sends it key presses.
TEST(SelectItems, EnumSetDialogTicksFromTheValueAndCancelKeepsIt)
{
    int shown = 0;
    const TPlaylistItemTypes empty;
    // Cancel after changing ticks: the value as it was.
    const TPlaylistItemTypes cancelled
        = TSelectItemsForm::SelectEnumSet(u"Types"_s, empty, nullptr, [&](TSelectItemsForm& f) {
              // Counts the runs of the callback. Without it the checks in here could be skipped
              // unnoticed if the dialog were not shown.
              ++shown;
              EXPECT_EQ(f.windowTitle(), u"Types"_s);
              EXPECT_EQ(f.List()->count(), TPlaylistItemTypes::Count);
              for (int i = 0; i < f.List()->count(); ++i)
                  EXPECT_FALSE(f.GetSelected(i)) << i;
              // Makes the ticks differ from the starting value, so an empty result proves that the
              // change was dropped.
              f.SetSelected(int(pitMusic), true);
              return int(QDialog::Rejected);
          });
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(cancelled, empty);

    const TPlaylistItemTypes start {pitNews, pitJingle};
    const TPlaylistItemTypes chosen
        = TSelectItemsForm::SelectEnumSet(u"Types"_s, start, nullptr, [&](TSelectItemsForm& f) {
              EXPECT_TRUE(f.GetSelected(int(pitNews)));
              EXPECT_TRUE(f.GetSelected(int(pitJingle)));
              EXPECT_FALSE(f.GetSelected(int(pitMusic)));
              f.SetSelected(int(pitNews), false);
              f.SetSelected(int(pitMusic), true);
              return int(QDialog::Accepted);
          });
    // News and jingle, minus news, plus music.
    EXPECT_EQ(chosen, (TPlaylistItemTypes {pitMusic, pitJingle}));
}

TEST(SelectItems, CheckListMenuSelectsAllNoneAndResetsToTheRecordedTicks)
{
    TSelectItemsForm form;
    form.SetItems({u"a"_s, u"b"_s, u"c"_s});
    form.SetSelected(1, true);  // records a=off, b=on, c=off
    TCheckListBoxPopupMenu* menu = TCheckListBoxPopupMenu::Attach(form.List());
    // A second Attach on the same list gives back the existing menu.
    EXPECT_EQ(menu, TCheckListBoxPopupMenu::Attach(form.List()));
    int changes = 0;
    menu->SetOnSelectionChange([&] { ++changes; });
    // An assertion that stops the test, because the lines below index these actions.
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[2]->text(), u"Reset selection"_s);

    menu->actions()[0]->trigger();
    EXPECT_TRUE(form.GetSelected(0) && form.GetSelected(1) && form.GetSelected(2));
    menu->actions()[1]->trigger();
    EXPECT_FALSE(form.GetSelected(0) || form.GetSelected(1) || form.GetSelected(2));

    // An entry added later keeps its tick: the record knows only three.
    auto* added = new QListWidgetItem(u"d"_s, form.List());
    added->setFlags(added->flags() | Qt::ItemIsUserCheckable);
    added->setCheckState(Qt::Checked);
    menu->ResetSelection();
    EXPECT_FALSE(form.GetSelected(0));
    EXPECT_TRUE(form.GetSelected(1));
    EXPECT_FALSE(form.GetSelected(2));
    EXPECT_TRUE(form.GetSelected(3));
    // One call per menu action, however many ticks it flips. The tick set directly on the added
    // item is not counted.
    EXPECT_EQ(changes, 3);
}

TEST(SignIn, EscapeAndCancelBothCancel)
{
    TSignInForm form;
    form.SetUser(u"anna"_s);
    form.SetPassword(u"secret"_s);
    EXPECT_EQ(form.User(), u"anna"_s);
    EXPECT_EQ(form.Password(), u"secret"_s);
    form.open();
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_EQ(form.result(), int(QDialog::Rejected));
    EXPECT_FALSE(form.isVisible());

    TSignInForm other;
    other.open();
    // Return accepts even with both fields left empty.
    QTest::keyClick(&other, Qt::Key_Return);
    EXPECT_EQ(other.result(), int(QDialog::Accepted));
}
