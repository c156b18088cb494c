// The column menu of a tree's header: its entries as the header had them when attached, ticks
// following the columns, choosing an entry showing or hiding its column, and the last column
// shown kept.
#include "gui/config/header_menu.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTreeWidget>

using namespace Qt::Literals::StringLiterals;

namespace {

QStringList MenuCaptions(THeaderPopupMenu* iMenu)
{
    QStringList captions;
    for (QAction* entry : iMenu->actions())
        captions << entry->text();
    return captions;
}

QString Shown(QHeaderView* iHeader)
{
    QString shown;
    for (int i = 0; i < iHeader->count(); ++i)
        shown += iHeader->isSectionHidden(i) ? u'-' : QChar(u'0' + i);
    return shown;
}

}  // namespace

TEST(HeaderPopupMenu, EntriesAreTheColumnsAtAttachTime)
{
    QTreeWidget tree;
    tree.setHeaderLabels({u"Title"_s, u"Artist"_s, u"Duration"_s});
    THeaderPopupMenu* menu = AttachHeaderPopupMenu(&tree);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->parent(), &tree);
    EXPECT_EQ(tree.header()->contextMenuPolicy(), Qt::CustomContextMenu);
    // Later columns and captions are not the menu's.
    tree.setHeaderLabels({u"Name"_s, u"Artist"_s, u"Duration"_s, u"Album"_s});
    EXPECT_EQ(MenuCaptions(menu), (QStringList {u"Title"_s, u"Artist"_s, u"Duration"_s}));
    EXPECT_EQ(AttachHeaderPopupMenu(nullptr), nullptr);
}

TEST(HeaderPopupMenu, EntriesShowAndHideColumnsButKeepTheLastOneShown)
{
    QTreeWidget tree;
    tree.setHeaderLabels({u"Title"_s, u"Artist"_s, u"Duration"_s});
    THeaderPopupMenu* menu = AttachHeaderPopupMenu(&tree);
    ASSERT_TRUE(menu);
    QHeaderView* header = tree.header();
    struct Step {
        int Entry;
        const char* Shown;   // after the step
        const char* Ticks;   // "x" ticked, "." not, as the menu shows them after the step
        const char* Usable;  // "x" an entry that can be chosen
    } steps[] = {
        {1, "0-2", "x.x", "xxx"},
        {0, "--2", "..x", "xx."},
        // The last column shown stays, whether chosen in the menu or asked for directly.
        {2, "--2", "..x", "xx."},
        {1, "-12", ".xx", "xxx"},
        {2, "-1-", ".x.", "x.x"},
        {1, "-1-", ".x.", "x.x"},
        {0, "01-", "xx.", "xxx"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Entry);
        menu->actions().at(s.Entry)->trigger();
        EXPECT_EQ(Shown(header), QString::fromUtf8(s.Shown));
        menu->UpdateChecks();
        QString ticks;
        QString usable;
        for (QAction* entry : menu->actions()) {
            ticks += entry->isChecked() ? u'x' : u'.';
            usable += entry->isEnabled() ? u'x' : u'.';
        }
        EXPECT_EQ(ticks, QString::fromUtf8(s.Ticks));
        EXPECT_EQ(usable, QString::fromUtf8(s.Usable));
    }
    EXPECT_TRUE(menu->ToggleColumn(1));
    EXPECT_FALSE(menu->ToggleColumn(0));
    EXPECT_FALSE(menu->ToggleColumn(7));
    EXPECT_EQ(Shown(header), u"0--"_s);
    // A column removed after attaching leaves its entry unusable.
    tree.setColumnCount(2);
    menu->UpdateChecks();
    EXPECT_FALSE(menu->actions().at(2)->isEnabled());
}

TEST(HeaderPopupMenu, ARightClickOnTheHeaderOpensItTicked)
{
    QTreeWidget tree;
    tree.setHeaderLabels({u"Title"_s, u"Artist"_s});
    tree.header()->setSectionHidden(1, true);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree, 10000));
    THeaderPopupMenu* menu = AttachHeaderPopupMenu(&tree);
    ASSERT_TRUE(menu);
    emit tree.header()->customContextMenuRequested(QPoint(5, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 10000));
    EXPECT_TRUE(menu->actions().at(0)->isChecked());
    EXPECT_FALSE(menu->actions().at(0)->isEnabled());
    EXPECT_FALSE(menu->actions().at(1)->isChecked());
    menu->hide();
}
