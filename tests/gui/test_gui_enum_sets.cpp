// Sets shown as check lists and submenus: entries by position of the filtered elements, ticks and
// check marks read back, the check-list menu remembering the first binding, element ordinals on
// submenu entries, radio against self-toggling entries; and the icons of an enumeration by ordinal.
#include "classes/enums/enum_types.h"
#include "gui/dialogs/gui_enum_set.h"
#include "gui/icons/enum_icons.h"

#include <gtest/gtest.h>

#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {
using TNumberings = TGUIEnumSet<TCartwallNumberings>;

QStringList Texts(const QListWidget& iBox)
{
    QStringList texts;
    for (int i = 0; i < iBox.count(); ++i)
        texts << iBox.item(i)->text();
    return texts;
}
}  // namespace

TEST(GuiEnumSet, CheckListEntriesFollowTheFilterAndReadBackInsideIt)
{
    QListWidget box;
    const TCartwallNumberings filter {cnLeftToRight, cnTopToBottom};
    TNumberings::ToCheckListBoxFiltered(&box, TCartwallNumberings {cnTopToBottom}, filter);
    EXPECT_EQ(Texts(box), (QStringList {u"Left to right"_s, u"Top to bottom"_s}));
    EXPECT_EQ(box.item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(box.item(1)->checkState(), Qt::Checked);
    box.item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(TNumberings::FromCheckListBoxFiltered(&box, filter), filter);

    // A second binding only ticks; "Reset selection" still goes back to the first binding.
    TNumberings::ToCheckListBoxFiltered(&box, TCartwallNumberings {}, filter, {u"x"_s, u"y"_s});
    EXPECT_EQ(Texts(box), (QStringList {u"Left to right"_s, u"Top to bottom"_s}));
    EXPECT_EQ(TNumberings::FromCheckListBoxFiltered(&box, filter), TCartwallNumberings {});
    auto* menu = box.findChild<TCheckListBoxPopupMenu*>();
    ASSERT_TRUE(menu);
    menu->ResetSelection();
    EXPECT_EQ(TNumberings::FromCheckListBoxFiltered(&box, filter), TCartwallNumberings {cnTopToBottom});

    // Entries beyond the filter are never read as members.
    QListWidget all;
    TNumberings::ToCheckListBox(&all, TNumberings::AllValues());
    EXPECT_EQ(all.count(), 5);
    EXPECT_EQ(TNumberings::FromCheckListBoxFiltered(&all, TCartwallNumberings {cnNone}), TCartwallNumberings {cnNone});
    EXPECT_EQ(TNumberings::FromCheckListBox(&all), TNumberings::AllValues());

    // Custom captions: an empty one falls back to the element's own caption.
    QListWidget custom;
    TNumberings::ToCheckListBox(&custom, {}, {u"Off"_s, QString(), u"Across"_s});
    EXPECT_EQ(Texts(custom).mid(0, 3), (QStringList {u"Off"_s, u"Left to right"_s, u"Across"_s}));
}

TEST(GuiEnumSet, EmptyFiltersAndBoxesWithTheirOwnMenu)
{
    QListWidget empty;
    TNumberings::ToCheckListBoxFiltered(&empty, TNumberings::AllValues(), TCartwallNumberings {});
    EXPECT_EQ(empty.count(), 0);
    EXPECT_TRUE(empty.findChild<TCheckListBoxPopupMenu*>());
    EXPECT_EQ(TNumberings::FromCheckListBoxFiltered(&empty, TCartwallNumberings {}), TCartwallNumberings {});

    QListWidget own;
    own.setContextMenuPolicy(Qt::CustomContextMenu);
    TNumberings::ToCheckListBox(&own, {cnNone});
    EXPECT_FALSE(own.findChild<QMenu*>());
    EXPECT_EQ(own.contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST(GuiEnumSet, SubmenusCarryOrdinalsAndToggleOrChooseByKind)
{
    const TCartwallNumberings filter {cnLeftToRight, cnTopToBottom};
    QMenu checks;
    std::vector<int> clicked;
    TNumberings::ToSubMenuFiltered(
        &checks, [&](QAction* iAction) { clicked.push_back(iAction->data().toInt()); }, {cnLeftToRight}, filter, false);
    QList<QAction*> entries = checks.actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->data().toInt(), int(cnLeftToRight));
    EXPECT_EQ(entries[1]->data().toInt(), int(cnTopToBottom));
    EXPECT_TRUE(entries[0]->isChecked());
    EXPECT_FALSE(entries[0]->actionGroup());
    entries[1]->trigger();
    EXPECT_EQ(clicked, std::vector<int> {int(cnTopToBottom)});
    EXPECT_EQ(TNumberings::FromSubMenuFiltered(&checks, filter), filter);

    // Bound again: no entries added, marks and ordinals set by position.
    TNumberings::ToSubMenuFiltered(&checks, {}, {}, TCartwallNumberings {cnNone, cnTopToBottomOccupied}, false);
    entries = checks.actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1]->data().toInt(), int(cnTopToBottomOccupied));
    EXPECT_FALSE(entries[0]->isChecked());

    // Radio entries: one exclusive group; choosing one unchecks the other.
    QMenu radio;
    TNumberings::ToSubMenu(&radio, {}, {cnTopToBottom}, true);
    entries = radio.actions();
    ASSERT_EQ(entries.size(), 5);
    ASSERT_TRUE(entries[0]->actionGroup());
    EXPECT_EQ(entries[0]->actionGroup()->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive);
    EXPECT_EQ(TNumberings::FromSubMenu(&radio), TCartwallNumberings {cnTopToBottom});
    entries[1]->trigger();
    EXPECT_EQ(TNumberings::FromSubMenu(&radio), TCartwallNumberings {cnLeftToRight});
}

TEST(EnumImageList, OneIconPerValueInOrdinalOrder)
{
    const QList<QIcon> icons = CreateEnumImageList<TPlaylistItemType>(16, u"ItemType"_s);
    ASSERT_EQ(icons.size(), EnumValueCount<TPlaylistItemType>);
    const QStringList names = EnumImageNames<TPlaylistItemType>();
    EXPECT_EQ(names[int(pitMusic)], u"music"_s);
    // Entry k is the collection's picture of value k at the size asked for.
    const QImage music = icons[int(pitMusic)].pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage expected
        = TSVGCache::Global().GetSVG(u"itemtype"_s, u"music"_s, false, 16).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(music, expected);
    EXPECT_NE(icons[int(pitMusic)].cacheKey(), icons[int(pitNews)].cacheKey());
    // A category the collection lacks still gives one (empty) entry per value.
    const QList<QIcon> none = CreateEnumImageList<TPlaylistItemType>(16, u"nosuchcategory"_s);
    ASSERT_EQ(none.size(), EnumValueCount<TPlaylistItemType>);
    EXPECT_TRUE(none.front().isNull());
}
