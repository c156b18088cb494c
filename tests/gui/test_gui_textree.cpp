// The list-style playlist view over a real playlist of items made from generated WAV files: the
// cells (numbers, start times from the timing pass, underrun rows, durations, titles) against
// values worked out by hand, container and region rows, sorting, the selection handed out as
// copies, the drag data read by another view and drops into it, moves inside one view, the
// properties dialog, colours; a screenshot to look at (test_gui_textree.png next to the binary).
#include "../playout/playout_control_bed.h"
#include "../playout/playout_test_wav.h"

#include "app/factory/factory.h"
#include "audio/containers/region_container_playlist_item.h"
#include "audio/items/audio_model_classes.h"
#include "audio/mux/container_playlist_item.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "fileitems/import/file_import.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/update_object.h"
#include "classes/persist/clipboard.h"
#include "gui/browsers/playlist_browsers.h"
#include "gui/dialogs/dialogs.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "gui/textree/list_drag.h"
#include "gui/textree/text_playlist_tree.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/kinds/container_like_intf.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlistio/formats/playlist_formats.h"
#include "playlistio/storage/playlist_files.h"
#include "classes/xml/sxml.h"

#include <gtest/gtest.h>

#include "gui_pump.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtTest/QTest>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>

#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using TOpts = TTextPlaylistTreeViewOptions;

namespace {

using guitest::PumpUntil;

void Pump()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// 12:00:00 as a time of day.
constexpr TDateTime kNoon = 0.5;

class TextTreeTest : public ::testing::Test {
protected:
    TextTreeTest() : fBed("[Regions]\nItem1=North\nItem2=South\n", 0, 0)
    {
        SetDialogsNonInteractive(true);
    }
    ~TextTreeTest() override
    {
        SetDialogsNonInteractive(false);
        Pump();
    }

    TInstanceData* Instance() const { return fBed.Bed.instance(); }
    IFactory* Factory() const { return Instance()->GetFactory(); }

    // A file item made by the factory from a generated WAV of iSeconds.
    Ref<IPlaylistItem> FileItem(const QString& iName, double iSeconds, const QString& iArtist = {})
    {
        const QString path = fDir.path() + u'/' + iName + u".wav"_s;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ConstantWav(std::int64_t(iSeconds * kRate), 0.1f));
        file.close();
        Ref<IPlaylistItem> item
            = QueryRef<IPlaylistItem>(Factory()->CreateFilePlaylistItem(path, Factory()->GetDefaultImportTasks()));
        item->SetTitle(iName);
        item->SetArtist(iArtist);
        return item;
    }

    // A playlist starting at noon.
    Ref<IPlaylist> NoonPlaylist()
    {
        Ref<IPlaylist> list = Factory()->CreatePlaylist();
        list->SetBaseTime(kNoon);
        return list;
    }

    // Every row's text in the columns, one line per row, children indented.
    static QStringList Rows(TTextPlaylistTreeView& iTree, std::initializer_list<int> iColumns)
    {
        QStringList lines;
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* iParent, int iDepth) {
            for (int i = 0; i < iParent->childCount(); ++i) {
                QTreeWidgetItem* node = iParent->child(i);
                QStringList cells;
                for (int c : iColumns)
                    cells << iTree.CellText(node, c);
                lines << QString(iDepth * 2, u' ') + cells.join(u'|');
                walk(node, iDepth + 1);
            }
        };
        walk(iTree.invisibleRootItem(), 0);
        return lines;
    }

    static QStringList Titles(IPlaylist* iList)
    {
        QStringList titles;
        for (int i = 0; i < iList->GetCount(); ++i)
            titles << iList->GetItem(i)->GetTitle();
        return titles;
    }

    QTemporaryDir fDir;
    TControlBed fBed;
};

TEST_F(TextTreeTest, CellsTimesAndUnderrunRowsFollowThePlaylist)
{
    Ref<IPlaylist> list = NoonPlaylist();
    list->Add(FileItem(u"Alpha"_s, 4, u"Ann"_s).get());
    list->Add(FileItem(u"Bravo"_s, 6).get());
    // Hard fixed at 12:01:00: after 10 seconds of items, 50 seconds are left empty.
    Ref<IPlaylistItem> fixed = FileItem(u"Charlie"_s, 3, u"Cy"_s);
    fixed->SetTiming(timHard);
    fixed->SetFixTime(kNoon + 60.0 / 86400);
    list->Add(fixed.get());

    TTextPlaylistTreeView tree(nullptr, Instance(), {});
    tree.SetPlaylist(list.get());
    ASSERT_EQ(tree.topLevelItemCount(), 3) << "no underrun rows without the option";

    tree.SetPlaylistOptions(tree.PlaylistOptions() | TOpts {poUnderruns});
    const auto columns = {int(colNumber), int(colTime), int(colTitle), int(colArtist), int(colDuration)};
    const QStringList expected {
        u"1|12:00:00|Alpha|Ann|0:04"_s,
        u"2|12:00:04|Bravo||0:06"_s,
        // The gap starts where Bravo ends and lasts until the fixed time.
        u"|12:00:10|Underrun||0:50"_s,
        u"3|12:01:00|Charlie|Cy|0:03"_s,
    };
    EXPECT_EQ(Rows(tree, columns).join(u'\n').toStdString(), expected.join(u'\n').toStdString());
    EXPECT_EQ(tree.PlaylistItemOfNode(tree.topLevelItem(2)), nullptr) << "an underrun row has no item of its own";
    EXPECT_EQ(TTextPlaylistTreeView::ItemOfNode(tree.topLevelItem(2)), fixed.get());

    // With the Artist column hidden the title carries the artist.
    tree.UseColumns({colNumber, colTime, colTitle, colDuration});
    EXPECT_EQ(tree.CellText(tree.topLevelItem(0), colTitle), u"Alpha - Ann"_s);
    EXPECT_EQ(tree.CellText(tree.topLevelItem(1), colTitle), u"Bravo"_s) << "no artist: the title alone";

    // The fixed time moves: the view follows the playlist's change messages.
    fixed->SetFixTime(kNoon + 30.0 / 86400);
    ASSERT_TRUE(PumpUntil([&] { return tree.CellText(tree.topLevelItem(2), colDuration) == u"0:20"_s; }));
    ASSERT_EQ(tree.topLevelItemCount(), 4);
    // Fixed at 12:00:05 the item can no longer be met: no gap, no underrun row.
    // Fixed at 12:00:05 the item cuts into Bravo: no gap, no underrun row.
    fixed->SetFixTime(kNoon + 5.0 / 86400);
    ASSERT_TRUE(PumpUntil([&] { return tree.topLevelItemCount() == 3; }));
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        EXPECT_EQ(TTextPlaylistTreeView::NodeKind(tree.topLevelItem(i)), nkItem);
    EXPECT_EQ(tree.CellText(tree.topLevelItem(2), colTime), u"12:00:05"_s);

    // Items excluded from timing, padded ones, and what a time handler says.
    Ref<IPlaylistItem> alpha = list->GetItem(0);
    alpha->SetTiming(timExcluded);
    EXPECT_EQ(tree.CellText(tree.topLevelItem(0), colTime), u""_s);
    alpha->SetTiming(timNormal);
    alpha->SetPadding(1.5);
    EXPECT_EQ(tree.CellText(tree.topLevelItem(0), colTime), u""_s);
    alpha->SetPadding(0);
    EXPECT_TRUE(PumpUntil([&] { return tree.CellText(tree.topLevelItem(0), colTime) == u"12:00:00"_s; }));
    struct {
        TDateTime Value;
        QString Shown;
    } const special[]
        = {{-1, u"?"_s}, {-2, u"-"_s}, {-3, u""_s}, {-4, u""_s}, {-9, u""_s}, {kNoon + 3600.0 / 86400, u"13:00:00"_s}};
    for (const auto& s : special) {
        tree.OnGetTimeValue = [&](IPlaylistItem*, TDateTime& ioValue) { ioValue = s.Value; };
        EXPECT_EQ(tree.CellText(tree.topLevelItem(0), colTime), s.Shown) << s.Value;
    }
}

TEST_F(TextTreeTest, ContainersAndRegionsShowTheirContentAsChildRows)
{
    Ref<IPlaylist> list = NoonPlaylist();
    list->Add(FileItem(u"Opener"_s, 5).get());
    Ref<TContainerPlaylistItem> container = Create<TContainerPlaylistItem>(Instance());
    container->SetTitle(u"Block"_s);
    container->GetPlaylist()->Add(FileItem(u"Inner one"_s, 2).get());
    container->GetPlaylist()->Add(FileItem(u"Inner two"_s, 3).get());
    list->Add(static_cast<IPlaylistItem*>(container.get()));
    Ref<TRegionContainerPlaylistItem> regions = Create<TRegionContainerPlaylistItem>(Instance());
    regions->SetTitle(u"Regional"_s);
    regions->GetContent(2)->Add(FileItem(u"South news"_s, 4).get());
    list->Add(static_cast<IPlaylistItem*>(regions.get()));

    TTextPlaylistTreeView tree(nullptr, Instance(), {});
    tree.SetPlaylist(list.get());
    EXPECT_EQ(tree.topLevelItem(1)->childCount(), 0) << "contents are shown only with the option";

    tree.SetPlaylistOptions(tree.PlaylistOptions() | TOpts {poExpandContainers});
    const auto columns = {int(colNumber), int(colTime), int(colTitle), int(colDuration)};
    const QStringList expanded {
        u"1|12:00:00|Opener|0:05"_s,
        u"2|12:00:05|Block|0:05"_s,
        // Contained items count from their container's start.
        u"  |12:00:05|Inner one|0:02"_s,
        u"  |12:00:07|Inner two|0:03"_s,
        u"3|12:00:10|Regional|0:04"_s,
        u"  ||North|0:00"_s,
        u"  ||South|0:04"_s,
        u"    |12:00:10|South news|0:04"_s,
    };
    // The region container takes its duration from its content once the content's change
    // message has reached it.
    PumpUntil([&] { return Rows(tree, columns) == expanded; });
    EXPECT_EQ(Rows(tree, columns).join(u'\n').toStdString(), expanded.join(u'\n').toStdString());

    QTreeWidgetItem* block = tree.topLevelItem(1);
    QTreeWidgetItem* north = tree.topLevelItem(2)->child(0);
    EXPECT_EQ(tree.GetListOfNode(block->child(1)).get(), container->GetPlaylist().get());
    EXPECT_EQ(tree.GetListOfNode(tree.topLevelItem(2)->child(1)->child(0)).get(), regions->GetContent(2).get());

    // Insertion points: into a container, beside a contained item, below or on a region row,
    // never above one.
    struct {
        QTreeWidgetItem* Node;
        TTextTreeDropMode Mode;
        bool Accepted;
        IPlaylist* List;
        int Index;
    } const points[] = {
        {nullptr, dmBelow, true, list.get(), 3},
        {tree.topLevelItem(0), dmAbove, true, list.get(), 0},
        {tree.topLevelItem(0), dmBelow, true, list.get(), 1},
        {block, dmOnNode, true, container->GetPlaylist().get(), 2},
        {block->child(1), dmAbove, true, container->GetPlaylist().get(), 1},
        {north, dmAbove, false, nullptr, 0},
        {north, dmOnNode, true, regions->GetContent(1).get(), 0},
        {tree.topLevelItem(2)->child(1), dmBelow, true, regions->GetContent(2).get(), 1},
    };
    for (const auto& p : points) {
        QTreeWidgetItem* nodeOfList = nullptr;
        int index = -1;
        Ref<IPlaylist> target;
        EXPECT_EQ(tree.GetInsertionPoint(p.Node, p.Mode, nodeOfList, index, target), p.Accepted)
            << (p.Node ? tree.CellText(p.Node, colTitle).toStdString() : "no node") << " mode " << int(p.Mode);
        if (p.Accepted) {
            EXPECT_EQ(target.get(), p.List);
            EXPECT_EQ(index, p.Index);
        }
    }

    // A new item in the container shows up as a row under it.
    container->GetPlaylist()->Add(FileItem(u"Inner three"_s, 1).get());
    ASSERT_TRUE(PumpUntil([&] { return tree.topLevelItem(1)->childCount() == 3; }));
    EXPECT_EQ(tree.CellText(tree.topLevelItem(1)->child(2), colTitle), u"Inner three"_s);

    // Switching the option off removes every child row; on again rebuilds them.
    tree.SetPlaylistOptions(tree.PlaylistOptions() - TOpts {poExpandContainers});
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        EXPECT_EQ(tree.topLevelItem(i)->childCount(), 0);
    tree.SetPlaylistOptions(tree.PlaylistOptions() | TOpts {poExpandContainers});
    EXPECT_EQ(tree.topLevelItem(1)->childCount(), 3);
    EXPECT_EQ(tree.topLevelItem(2)->childCount(), 2);

    // An empty container is struck out with the option.
    Ref<TContainerPlaylistItem> empty = Create<TContainerPlaylistItem>(Instance());
    empty->SetTitle(u"Nothing inside"_s);
    list->Add(static_cast<IPlaylistItem*>(empty.get()));
    tree.SyncWithList();
    ASSERT_EQ(tree.topLevelItemCount(), 4);
    EXPECT_FALSE(tree.topLevelItem(3)->data(colTitle, Qt::FontRole).isValid());
    tree.SetPlaylistOptions(tree.PlaylistOptions() | TOpts {poMarkEmptyContainers});
    EXPECT_TRUE(tree.topLevelItem(3)->data(colTitle, Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_FALSE(tree.topLevelItem(1)->data(colTitle, Qt::FontRole).isValid()) << "a container with content";

    tree.expandAll();
    tree.resize(520, 260);
    tree.show();
    Pump();
    EXPECT_TRUE(tree.grab().save(QCoreApplication::applicationDirPath() + u"/test_gui_textree_containers.png"_s));

    // A container never moves into itself, neither onto its own row nor below one of its rows.
    tree.clearSelection();
    tree.topLevelItem(1)->setSelected(true);
    EXPECT_FALSE(tree.DropData(nullptr, &tree, tree.topLevelItem(1), dmOnNode, {}));
    EXPECT_FALSE(tree.DropData(nullptr, &tree, tree.topLevelItem(1)->child(0), dmBelow, {}));
    EXPECT_EQ(Titles(container->GetPlaylist().get()), (QStringList {u"Inner one"_s, u"Inner two"_s, u"Inner three"_s}));
    EXPECT_EQ(list->GetCount(), 4);
    // Moved out of its container to the top level, a contained item leaves the container.
    tree.clearSelection();
    tree.setCurrentItem(tree.topLevelItem(1)->child(2), 0, QItemSelectionModel::ClearAndSelect);
    EXPECT_TRUE(tree.DropData(nullptr, &tree, tree.topLevelItem(0), dmAbove, {}));
    EXPECT_EQ(Titles(list.get()).front(), u"Inner three"_s);
    EXPECT_EQ(Titles(container->GetPlaylist().get()), (QStringList {u"Inner one"_s, u"Inner two"_s}));
    list->Delete(0);
    container->GetPlaylist()->Add(FileItem(u"Inner three"_s, 1).get());
    ASSERT_TRUE(PumpUntil([&] { return tree.topLevelItem(1)->childCount() == 3; }));

    // Deleting a contained row removes the item from the container, not from the playlist.
    tree.setCurrentItem(tree.topLevelItem(1)->child(0));
    tree.DeleteSelection();
    EXPECT_EQ(Titles(container->GetPlaylist().get()), (QStringList {u"Inner two"_s, u"Inner three"_s}));
    EXPECT_EQ(list->GetCount(), 4);
}

// While its rows change, a view asks rows for their texts, and a row's item may wait for the lock
// of another list whose holder waits in turn for the list being shown (a container's content
// and the playlist's timing, delivered on another thread): a deadlock, unless no list's lock is
// held while rows are removed or inserted. Checked from another thread at each such change.
TEST_F(TextTreeTest, NoListIsLockedWhileItsRowsChange)
{
    Ref<IPlaylist> list = NoonPlaylist();
    Ref<TContainerPlaylistItem> container = Create<TContainerPlaylistItem>(Instance());
    container->SetTitle(u"Block"_s);
    for (const QString& title : {u"One"_s, u"Two"_s, u"Three"_s})
        container->GetPlaylist()->Add(FileItem(title, 2).get());
    list->Add(static_cast<IPlaylistItem*>(container.get()));
    list->Add(FileItem(u"After"_s, 3).get());

    TTextPlaylistTreeView tree(nullptr, Instance(), {});
    tree.SetPlaylist(list.get());
    tree.SetPlaylistOptions(tree.PlaylistOptions() | TOpts {poExpandContainers});
    const auto contained = [&] {
        QStringList titles;
        for (int i = 0; i < tree.topLevelItem(0)->childCount(); ++i)
            titles << tree.CellText(tree.topLevelItem(0)->child(i), colTitle);
        return titles;
    };
    ASSERT_TRUE(PumpUntil([&] { return contained() == QStringList({u"One"_s, u"Two"_s, u"Three"_s}); }));

    // Another reader may hold a lock for a moment (the timing is worked out on a message
    // thread): a lock held by the GUI thread through the change never comes within the wait.
    const auto lockFree = [](IPlaylist* iList) {
        auto* object = dynamic_cast<TUpdateObject*>(iList);
        bool free = false;
        std::thread other([&] {
            free = object && object->TryBeginRead(5000);
            if (free)
                object->EndRead();
        });
        other.join();
        return free;
    };
    int changes = 0;
    int locked = 0;
    const auto check = [&] {
        ++changes;
        if (!lockFree(container->GetPlaylist().get()) || !lockFree(list.get()))
            ++locked;
    };
    QObject::connect(tree.model(), &QAbstractItemModel::rowsAboutToBeRemoved, &tree, check);
    QObject::connect(tree.model(), &QAbstractItemModel::rowsAboutToBeInserted, &tree, check);

    container->GetPlaylist()->Delete(0);
    container->GetPlaylist()->Add(FileItem(u"Four"_s, 1).get());
    ASSERT_TRUE(PumpUntil([&] { return contained() == QStringList({u"Two"_s, u"Three"_s, u"Four"_s}); }))
        << contained().join(u',').toStdString();
    EXPECT_GE(changes, 2) << "a row removed and one inserted";
    EXPECT_EQ(locked, 0) << "of " << changes << " row changes";
}

TEST_F(TextTreeTest, SortingByColumnsKeepsThePlaylistOrderUntouched)
{
    Ref<IPlaylist> list = NoonPlaylist();
    list->Add(FileItem(u"track 10"_s, 3, u"Zed"_s).get());
    list->Add(FileItem(u"track 9"_s, 5, u"Amy"_s).get());
    Ref<IPlaylistItem> shortShown = FileItem(u"Track 2"_s, 6, u"Max"_s);
    // Shown as one second, yet six seconds long.
    shortShown->SetCuePosition(ptCueOut, 1);
    list->Add(shortShown.get());

    TTextPlaylistTreeView tree(nullptr, Instance(), {});
    tree.SetPlaylistOptions(tree.PlaylistOptions() | TOpts {poShowDisplayDuration});
    tree.SetPlaylist(list.get());
    ASSERT_EQ(tree.CellText(tree.topLevelItem(2), colDuration), u"0:01"_s);

    struct {
        int Column;
        Qt::SortOrder Order;
        QStringList Titles;
    } const cases[] = {
        // Natural order: 2 before 9 before 10, case aside.
        {colTitle, Qt::AscendingOrder, {u"Track 2"_s, u"track 9"_s, u"track 10"_s}},
        {colTitle, Qt::DescendingOrder, {u"track 10"_s, u"track 9"_s, u"Track 2"_s}},
        {colArtist, Qt::AscendingOrder, {u"track 9"_s, u"Track 2"_s, u"track 10"_s}},
        // By total duration, whatever the column shows.
        {colDuration, Qt::AscendingOrder, {u"track 10"_s, u"track 9"_s, u"Track 2"_s}},
        {colTime, Qt::DescendingOrder, {u"Track 2"_s, u"track 9"_s, u"track 10"_s}},
        {-1, Qt::AscendingOrder, {u"track 10"_s, u"track 9"_s, u"Track 2"_s}},
    };
    for (const auto& c : cases) {
        tree.header()->setSortIndicator(c.Column, c.Order);
        QStringList shown;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            shown << tree.CellText(tree.topLevelItem(i), colTitle);
        EXPECT_EQ(shown, c.Titles) << "column " << c.Column;
    }
    EXPECT_EQ(Titles(list.get()), (QStringList {u"track 10"_s, u"track 9"_s, u"Track 2"_s}));

    // Clicking a column header sorts by it, clicking again turns the order round.
    tree.header()->setSortIndicator(-1, Qt::AscendingOrder);
    tree.resize(600, 200);
    tree.show();
    Pump();
    auto clickTitle = [&] {
        const int x = tree.header()->sectionViewportPosition(colTitle) + 10;
        QTest::mouseClick(tree.header()->viewport(), Qt::LeftButton, {}, QPoint(x, tree.header()->height() / 2));
        QStringList shown;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            shown << tree.CellText(tree.topLevelItem(i), colTitle);
        return shown;
    };
    EXPECT_EQ(clickTitle(), (QStringList {u"Track 2"_s, u"track 9"_s, u"track 10"_s}));
    EXPECT_EQ(clickTitle(), (QStringList {u"track 10"_s, u"track 9"_s, u"Track 2"_s}));

    // Sorted by title, the "#" column still shows each item's place in the playlist.
    tree.header()->setSortIndicator(colTitle, Qt::AscendingOrder);
    EXPECT_EQ(tree.CellText(tree.topLevelItem(0), colNumber), u"3"_s);
}

TEST_F(TextTreeTest, SelectionAndDragDataAreCopiesThatAnotherViewInserts)
{
    Ref<IPlaylist> source = NoonPlaylist();
    for (const auto& [title, seconds] : {std::pair {u"One"_s, 2.0}, {u"Two"_s, 3.0}, {u"Three"_s, 4.0}})
        source->Add(FileItem(title, seconds).get());
    Ref<IPlaylist> target = NoonPlaylist();
    target->Add(FileItem(u"Existing"_s, 1).get());

    TTextPlaylistTreeView from(nullptr, Instance(), {});
    from.SetPlaylist(source.get());
    TTextPlaylistTreeView to(nullptr, Instance(), {});
    to.SetPlaylist(target.get());

    EXPECT_FALSE(from.HasDragData(IID_IPlaylist)) << "nothing selected";
    from.topLevelItem(0)->setSelected(true);
    from.topLevelItem(2)->setSelected(true);
    const Ref<IPlaylist> selection = from.GetSelectionAsPlaylist(true);
    ASSERT_EQ(Titles(selection.get()), (QStringList {u"One"_s, u"Three"_s}));
    EXPECT_NE(selection->GetItem(0).get(), source->GetItem(0).get()) << "the selection holds copies";
    EXPECT_NEAR(selection->GetItem(1)->GetDuration(), 4.0, 0.01);

    // The MIME data carries the playlist XML; a view of another process reads it from there.
    std::unique_ptr<QMimeData> mime(from.SelectionMimeData());
    ASSERT_TRUE(mime);
    ASSERT_TRUE(mime->hasFormat(ListDragMimeType()));
    EXPECT_TRUE(to.DropData(mime.get(), nullptr, to.topLevelItem(0), dmAbove, {}));
    EXPECT_EQ(Titles(target.get()), (QStringList {u"One"_s, u"Three"_s, u"Existing"_s}));
    EXPECT_NE(target->GetItem(0).get(), source->GetItem(0).get());
    EXPECT_EQ(source->GetCount(), 3) << "a drop into another view copies";

    // In the program the target asks the source object itself (no MIME data needed).
    from.clearSelection();
    from.topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(to.DropData(nullptr, &from, nullptr, dmBelow, {}));
    EXPECT_EQ(Titles(target.get()).last(), u"Two"_s);
    EXPECT_EQ(to.topLevelItemCount(), 4) << "the view follows its list";

    // Inside one view a drop moves; with Ctrl it copies.
    to.clearSelection();
    to.topLevelItem(3)->setSelected(true);
    to.setCurrentItem(to.topLevelItem(3), 0, QItemSelectionModel::NoUpdate);
    EXPECT_TRUE(to.DropData(to.SelectionMimeData(), &to, to.topLevelItem(0), dmAbove, {}));
    EXPECT_EQ(Titles(target.get()), (QStringList {u"Two"_s, u"One"_s, u"Three"_s, u"Existing"_s}));
    to.clearSelection();
    to.topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(to.DropData(nullptr, &to, to.topLevelItem(3), dmBelow, {}));
    EXPECT_EQ(Titles(target.get()), (QStringList {u"One"_s, u"Three"_s, u"Existing"_s, u"Two"_s}));
    to.clearSelection();
    to.topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(to.DropData(nullptr, &to, nullptr, dmBelow, Qt::ControlModifier));
    EXPECT_EQ(Titles(target.get()), (QStringList {u"One"_s, u"Three"_s, u"Existing"_s, u"Two"_s, u"One"_s}));
    EXPECT_NE(target->GetItem(0).get(), target->GetItem(4).get());

    // A real drop event on the middle of a row: the items go before that row's item.
    {
        from.clearSelection();
        from.topLevelItem(2)->setSelected(true);
        std::unique_ptr<QMimeData> three(from.SelectionMimeData());
        to.resize(400, 200);
        to.show();
        Pump();
        const QPoint at = to.visualItemRect(to.topLevelItem(1)).center();
        QDragEnterEvent enter(at, Qt::CopyAction, three.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(to.viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, three.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(to.viewport(), &drop);
        EXPECT_EQ(Titles(target.get()),
                  (QStringList {u"One"_s, u"Three"_s, u"Three"_s, u"Existing"_s, u"Two"_s, u"One"_s}));
        target->Delete(1);
        to.SyncWithList();
    }

    // A read-only view takes nothing.
    to.SetReadOnly(true);
    EXPECT_FALSE(to.AcceptsDragFrom(&from));
    EXPECT_FALSE(to.DropData(nullptr, &from, nullptr, dmBelow, {}));
    EXPECT_EQ(target->GetCount(), 5);

    // Files dropped from outside become items.
    to.SetReadOnly(false);
    const QString wav = fDir.path() + u"/Dropped.wav"_s;
    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ConstantWav(2 * kRate, 0.1f));
    file.close();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(wav)});
    EXPECT_TRUE(to.DropData(&files, nullptr, to.topLevelItem(0), dmAbove, {}));
    ASSERT_EQ(target->GetCount(), 6);
    EXPECT_TRUE(target->GetItem(0)->IsFile());
    EXPECT_NEAR(target->GetItem(0)->GetDuration(), 2.0, 0.01);
}

TEST_F(TextTreeTest, ChangesOfTheListKeepScrollPositionAndSelection)
{
    Ref<IPlaylist> list = NoonPlaylist();
    for (int i = 0; i < 60; ++i) {
        Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(Factory()->CreateDummyPlaylistItem());
        item->SetTitle(u"Row %1"_s.arg(i));
        list->Add(item.get());
    }
    TTextPlaylistTreeView tree(nullptr, Instance(), {});
    tree.SetPlaylist(list.get());
    tree.resize(400, 200);
    tree.show();
    Pump();
    tree.setCurrentItem(tree.topLevelItem(40));
    tree.scrollToItem(tree.topLevelItem(40));
    const int scrolled = tree.verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    Ref<IPlaylistItem> added = QueryRef<IPlaylistItem>(Factory()->CreateDummyPlaylistItem());
    added->SetTitle(u"Appended"_s);
    list->Add(added.get());
    ASSERT_TRUE(PumpUntil([&] { return tree.topLevelItemCount() == 61; }));
    EXPECT_EQ(tree.verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(tree.CellText(tree.currentItem(), colTitle), u"Row 40"_s);
    EXPECT_TRUE(tree.currentItem()->isSelected());
}

TEST_F(TextTreeTest, CopyCutAndPasteGoThroughTheClipboard)
{
    Ref<IPlaylist> source = NoonPlaylist();
    for (const QString& title : {u"Keep"_s, u"Move"_s})
        source->Add(FileItem(title, 1).get());
    Ref<IPlaylist> target = NoonPlaylist();
    target->Add(FileItem(u"Anchor"_s, 1).get());
    TTextPlaylistTreeView from(nullptr, Instance(), {});
    from.SetPlaylist(source.get());
    TTextPlaylistTreeView to(nullptr, Instance(), {});
    to.SetPlaylist(target.get());

    from.topLevelItem(1)->setSelected(true);
    from.CutSelection();
    EXPECT_EQ(Titles(source.get()), (QStringList {u"Keep"_s}));
    // Pasted above the focused row; without one at the end.
    to.setCurrentItem(to.topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    to.PasteFromClipboard();
    EXPECT_EQ(Titles(target.get()), (QStringList {u"Move"_s, u"Anchor"_s}));
    to.setCurrentItem(nullptr);
    to.PasteFromClipboard();
    EXPECT_EQ(Titles(target.get()), (QStringList {u"Move"_s, u"Anchor"_s, u"Move"_s}));
    EXPECT_NE(target->GetItem(0).get(), target->GetItem(2).get()) << "each paste makes new items";

    // Copy leaves the source alone; a read-only view neither cuts nor pastes.
    from.selectAll();
    from.CopySelection();
    EXPECT_EQ(source->GetCount(), 1);
    to.SetReadOnly(true);
    to.selectAll();
    to.UpdatePopupMenu();
    EXPECT_TRUE(to.PopupMenu()->actions().front()->isEnabled()) << "Copy";
    to.CutSelection();
    to.PasteFromClipboard();
    EXPECT_EQ(target->GetCount(), 3);
}

TEST_F(TextTreeTest, NeighboursForTransitions)
{
    Ref<IPlaylist> list = NoonPlaylist();
    for (const QString& title : {u"A"_s, u"B"_s, u"C"_s})
        list->Add(FileItem(title, 1).get());
    TTextPlaylistTreeView tree(nullptr, Instance(), {});
    tree.SetPlaylist(list.get());

    struct {
        int Focused;
        QStringList Previous;
        QStringList Next;
    } const cases[] = {
        {0, {}, {u"A"_s, u"B"_s}},
        {1, {u"A"_s, u"B"_s}, {u"B"_s, u"C"_s}},
        {2, {u"B"_s, u"C"_s}, {}},
    };
    for (const auto& c : cases) {
        tree.setCurrentItem(tree.topLevelItem(c.Focused));
        EXPECT_EQ(Titles(tree.GetFocusedAndPrevious().get()), c.Previous) << c.Focused;
        EXPECT_EQ(Titles(tree.GetFocusedAndNext().get()), c.Next) << c.Focused;
    }
    Ref<IPlaylistItem> a, b;
    tree.setCurrentItem(tree.topLevelItem(2));
    tree.GetVTItems(a, b);
    EXPECT_EQ(a.get(), list->GetItem(2).get());
    EXPECT_EQ(b.get(), nullptr);
    EXPECT_EQ(tree.GetInsertIndex(), 2);
}

TEST_F(TextTreeTest, ErrorCheckMarksTheItemsWhoseFilesAreGone)
{
    Ref<IPlaylist> list = NoonPlaylist();
    list->Add(FileItem(u"Present"_s, 1).get());
    list->Add(FileItem(u"Vanishing"_s, 1).get());
    ASSERT_TRUE(QFile::remove(fDir.path() + u"/Vanishing.wav"_s));
    TTextPlaylistTreeView tree(nullptr, Instance(), {});
    tree.SetPlaylist(list.get());

    tree.PopupErrorCheckClick();
    EXPECT_FALSE(list->GetMetadata(0)->GetStatusFlags().Contains(pisfError));
    EXPECT_TRUE(list->GetMetadata(1)->GetStatusFlags().Contains(pisfError));

    // Nothing to check in an empty list: the entry is disabled.
    Ref<IPlaylist> empty = NoonPlaylist();
    tree.SetPlaylist(empty.get());
    tree.UpdatePopupMenu();
    EXPECT_FALSE(tree.ErrorCheckAction()->isEnabled());
}

TEST_F(TextTreeTest, TypingFindsRowsByTitle)
{
    Ref<IPlaylist> list = NoonPlaylist();
    for (const QString& title : {u"Morning news"_s, u"Music bed"_s, u"Mountain song"_s, u"Weather"_s})
        list->Add(FileItem(title, 1, u"Someone"_s).get());
    TTextPlaylistTreeView tree(nullptr, Instance(), {});
    tree.SetPlaylist(list.get());
    tree.setCurrentItem(tree.topLevelItem(3));

    struct {
        QString Typed;
        QString Found;
    } const steps[] = {
        // Letters typed one after another refine the text; case does not matter; the artist
        // (not part of the title) never matches.
        {u"m"_s, u"Morning news"_s},
        {u"u"_s, u"Music bed"_s},
        {u"s"_s, u"Music bed"_s},
        {u"x"_s, u"Music bed"_s},
    };
    for (const auto& step : steps) {
        tree.keyboardSearch(step.Typed);
        EXPECT_EQ(tree.CellText(tree.currentItem(), colTitle), step.Found) << step.Typed.toStdString();
    }
}

TEST_F(TextTreeTest, DoubleClickAndEnterAskTheOwnerAndShiftMakesAContainer)
{
    Ref<IPlaylist> list = NoonPlaylist();
    list->Add(FileItem(u"First"_s, 1).get());
    list->Add(FileItem(u"Second"_s, 1).get());
    TTextPlaylistTreeView tree(nullptr, Instance(), {});
    tree.SetPlaylist(list.get());
    tree.resize(400, 200);
    tree.show();
    Pump();
    int asked = 0;
    tree.OnNodeDblClick = [&] { ++asked; };
    const QRect row = tree.visualItemRect(tree.topLevelItem(1));
    // A double click is a press and release followed by the second press.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(asked, 1);
    tree.setCurrentItem(tree.topLevelItem(0));
    QTest::keyClick(&tree, Qt::Key_Return);
    EXPECT_EQ(asked, 2);

    // Shift held on a drop: the dropped items arrive as one container of copies.
    Ref<IPlaylist> other = NoonPlaylist();
    TTextPlaylistTreeView target(nullptr, Instance(), {});
    target.SetPlaylist(other.get());
    tree.selectAll();
    EXPECT_TRUE(target.DropData(nullptr, &tree, nullptr, dmBelow, Qt::ShiftModifier));
    ASSERT_EQ(other->GetCount(), 1);
    auto* container = dynamic_cast<IContainerLikePlaylistItem*>(other->GetItem(0).get());
    ASSERT_TRUE(container);
    EXPECT_EQ(other->GetItem(0)->GetTitle(), u"Container"_s);
    EXPECT_EQ(Titles(container->GetPlaylist().get()), (QStringList {u"First"_s, u"Second"_s}));
}

// Records what the view reports around an edit.
class TRecordingTree : public TTextPlaylistTreeView {
public:
    using TTextPlaylistTreeView::TTextPlaylistTreeView;
    int Before = 0;
    int Result = -1;
    bool Changed = false;

protected:
    void BeforeEditItem(IPlaylistItem*) override { ++Before; }
    void AfterEditItem(IPlaylistItem*, int iModalResult, bool iChanged) override
    {
        Result = iModalResult;
        Changed = iChanged;
    }
};

TEST_F(TextTreeTest, PropertiesEditTheFocusedItemOnly)
{
    Ref<IPlaylist> list = NoonPlaylist();
    list->Add(FileItem(u"Before"_s, 2).get());
    Ref<IPlaylistItem> late = FileItem(u"Late"_s, 2);
    late->SetTiming(timHard);
    late->SetFixTime(kNoon + 30.0 / 86400);
    list->Add(late.get());

    TRecordingTree tree(nullptr, Instance(), {});
    tree.SetPlaylistOptions(tree.PlaylistOptions() | TOpts {poUnderruns});
    tree.SetPlaylist(list.get());
    ASSERT_EQ(TTextPlaylistTreeView::NodeKind(tree.topLevelItem(1)), nkUnderrun);

    // Without poEditItem the entry is disabled and does nothing.
    tree.setCurrentItem(tree.topLevelItem(0));
    tree.UpdatePopupMenu();
    EXPECT_FALSE(tree.PropertiesAction()->isEnabled());
    tree.PopupPropertiesClick();
    EXPECT_EQ(tree.Before, 0);

    tree.SetPlaylistOptions(tree.PlaylistOptions() | TOpts {poEditItem});
    tree.UpdatePopupMenu();
    EXPECT_TRUE(tree.PropertiesAction()->isEnabled());
    EXPECT_TRUE(tree.ErrorCheckAction()->isEnabled());

    // On an underrun row: no dialog.
    tree.setCurrentItem(tree.topLevelItem(1));
    tree.PopupPropertiesClick();
    EXPECT_EQ(tree.Before, 0);

    // On an item row: the dialog edits a clone; OK copies it back and the view hears of the change.
    tree.setCurrentItem(tree.topLevelItem(0));
    bool sawDialog = false;
    QTimer::singleShot(0, [&] {
        for (const QPointer<TEditPlaylistItemForm>& dialog : TEditPlaylistItemForm::OpenDialogs()) {
            if (!dialog)
                continue;
            sawDialog = true;
            dialog->ClonedItem()->SetTitle(u"After"_s);
            dialog->Ok();
        }
    });
    tree.PopupPropertiesClick();
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(tree.Before, 1);
    EXPECT_EQ(tree.Result, 1);
    EXPECT_TRUE(tree.Changed);
    EXPECT_EQ(list->GetItem(0)->GetTitle(), u"After"_s);
    EXPECT_EQ(tree.CellText(tree.topLevelItem(0), colTitle), u"After"_s);

    // Cancel: nothing changes and the view is told so.
    QTimer::singleShot(0, [&] {
        for (const QPointer<TEditPlaylistItemForm>& dialog : TEditPlaylistItemForm::OpenDialogs())
            if (dialog) {
                dialog->ClonedItem()->SetTitle(u"Discarded"_s);
                dialog->Cancel();
            }
    });
    tree.PopupPropertiesClick();
    EXPECT_EQ(tree.Result, 0);
    EXPECT_FALSE(tree.Changed);
    EXPECT_EQ(list->GetItem(0)->GetTitle(), u"After"_s);
}

TEST_F(TextTreeTest, RowColoursComeFromTheItemOrItsTypeAndUnderrunsAreRed)
{
    Ref<IPlaylist> list = NoonPlaylist();
    Ref<IPlaylistItem> own = FileItem(u"Own"_s, 2);
    own->SetColor(0x00FF00);  // green in BGR order
    list->Add(own.get());
    Ref<IPlaylistItem> typed = FileItem(u"Typed"_s, 2);
    list->Add(typed.get());
    Ref<IPlaylistItem> late = FileItem(u"Late"_s, 2);
    late->SetTiming(timHard);
    late->SetFixTime(kNoon + 20.0 / 86400);
    list->Add(late.get());

    // The item type's colour as the configuration keeps it.
    Instance()->GetConfig()->WriteColor(u"gui"_s, u"ItemTypeColors"_s,
                                        TEnum<TPlaylistItemType>::ToKey(typed->GetItemType()), 0xFF0000);
    TTextPlaylistTreeView tree(nullptr, Instance(), {});
    tree.SetPlaylistOptions(tree.PlaylistOptions() | TOpts {poUnderruns});
    tree.SetPlaylist(list.get());
    ASSERT_EQ(tree.topLevelItemCount(), 4);

    auto background
        = [&](int iRow) { return tree.topLevelItem(iRow)->data(colTitle, Qt::BackgroundRole).value<QBrush>().color(); };
    EXPECT_EQ(background(0), QColor(0, 255, 0));
    EXPECT_EQ(background(1), QColor(0, 0, 255)) << "no own colour: the type's";
    EXPECT_EQ(background(2), QColor(255, 0, 0)) << "the underrun row";
    // Without item colours as background only the underrun row keeps its colour.
    tree.SetPlaylistOptions((tree.PlaylistOptions() - TOpts {poItemColorsBackground}) | TOpts {poItemColorsFont});
    EXPECT_FALSE(tree.topLevelItem(0)->data(colTitle, Qt::BackgroundRole).isValid());
    EXPECT_EQ(background(2), QColor(255, 0, 0));
    EXPECT_EQ(tree.topLevelItem(0)->data(colTitle, Qt::ForegroundRole).value<QBrush>().color(), QColor(0, 255, 0));
    // The owner may set the table; a type without a colour leaves the row as it is.
    TPlaylistItemTypeColorArray none;
    none.fill(clNone);
    tree.SetItemTypeColors(none);
    EXPECT_FALSE(tree.topLevelItem(1)->data(colTitle, Qt::ForegroundRole).isValid());

    // A look at it.
    tree.SetPlaylistOptions((tree.PlaylistOptions() | TOpts {poItemColorsBackground}) - TOpts {poItemColorsFont});
    tree.resize(640, 160);
    tree.show();
    Pump();
    const QString shot = QCoreApplication::applicationDirPath() + u"/test_gui_textree.png"_s;
    EXPECT_TRUE(tree.grab().save(shot));
}

TEST_F(TextTreeTest, ColumnLayoutIsKeptUnderItsSection)
{
    {
        TTextPlaylistTreeView tree(nullptr, Instance(), u"TreeTest"_s);
        EXPECT_EQ(tree.VisibleColumns(),
                  (TTextPlaylistTreeViewColumns {colNumber, colTime, colTitle, colArtist, colDuration}));
        tree.UseColumns({colTitle, colFilename});
        tree.header()->resizeSection(colTitle, 321);
    }
    TTextPlaylistTreeView again(nullptr, Instance(), u"TreeTest"_s);
    EXPECT_EQ(again.VisibleColumns(), (TTextPlaylistTreeViewColumns {colTitle, colFilename}));
    EXPECT_EQ(again.header()->sectionSize(colTitle), 321);
    TTextPlaylistTreeView unkept(nullptr, Instance(), {});
    EXPECT_TRUE(unkept.VisibleColumns().Contains(colArtist));
}

// ---------------------------------------------------------------------------------------------
// The playlist file and recycle bin panels

class PlaylistBrowserTest : public TextTreeTest {
protected:
    PlaylistBrowserTest() { InstallTextPlaylistTreeForBrowsers(); }
    ~PlaylistBrowserTest() override { SetBrowserPlaylistTreeMaker({}); }

    // An M3U listing generated files of the given lengths, named "Song <n>".
    QString WriteM3U(const QString& iName, const std::vector<double>& iSeconds)
    {
        QStringList lines;
        for (std::size_t i = 0; i < iSeconds.size(); ++i) {
            const QString path = fDir.path() + u"/Song %1.wav"_s.arg(i + 1);
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(ConstantWav(std::int64_t(iSeconds[i] * kRate), 0.1f));
            lines << path;
        }
        const QString list = fDir.path() + u'/' + iName;
        QFile file(list);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((lines.join(u'\n') + u'\n').toUtf8());
        return list;
    }

    static QStringList ShownTitles(TTextPlaylistTreeView* iTree)
    {
        QStringList titles;
        for (int i = 0; i < iTree->topLevelItemCount(); ++i)
            titles << iTree->CellText(iTree->topLevelItem(i), colTitle);
        return titles;
    }
};

TEST_F(PlaylistBrowserTest, PlaylistFilePanelShowsTheFileAndReadsItAgainOnReload)
{
    const QString m3u = WriteM3U(u"hour.m3u"_s, {2, 3});
    TPlaylistFileBrowserForm panel(Instance(), nullptr, m3u, QString());
    TTextPlaylistTreeView* tree = panel.TextTree();
    ASSERT_TRUE(tree);
    EXPECT_EQ(panel.GetCaption(), u"Playlist"_s);
    EXPECT_EQ(panel.GetImage(), biFile);
    EXPECT_EQ(tree->VisibleColumns(), (TTextPlaylistTreeViewColumns {colNumber, colTitle, colArtist, colDuration}));
    ASSERT_TRUE(PumpUntil([&] { return tree->topLevelItemCount() == 2; }));
    EXPECT_EQ(tree->CellText(tree->topLevelItem(1), colDuration), u"0:03"_s);
    EXPECT_TRUE(tree->PlaylistOptions().Contains(poEditItem));

    panel.resize(480, 140);
    panel.show();
    Pump();
    EXPECT_TRUE(panel.grab().save(QCoreApplication::applicationDirPath() + u"/test_gui_textree_playlistfile.png"_s));

    // The file changes on disk: Reload shows the new content.
    WriteM3U(u"hour.m3u"_s, {2, 3, 4});
    panel.Reload();
    ASSERT_TRUE(PumpUntil([&] { return tree->topLevelItemCount() == 3; }));
    EXPECT_EQ(panel.LastLoadError(), u""_s);

    // The selection handed to the host is a copy.
    tree->topLevelItem(2)->setSelected(true);
    IPlaylist* handed = nullptr;
    Ref<IPlaylist> kept;
    panel.SetOnInsert([&](QObject* iSender, IPlaylist* iItems, TInsertPosition iPosition) {
        EXPECT_EQ(iSender, &panel);
        EXPECT_EQ(iPosition, ipAuto);
        handed = iItems;
        kept = Ref<IPlaylist>(iItems);
    });
    panel.InsertSelection(ipAuto);
    ASSERT_TRUE(handed);
    ASSERT_EQ(handed->GetCount(), 1);
    EXPECT_NE(handed->GetItem(0).get(), panel.Playlist()->GetItem(2).get());
    EXPECT_NEAR(handed->GetItem(0)->GetDuration(), 4.0, 0.01);

    // The file is gone: the error is kept and shown, and the list is emptied.
    ASSERT_TRUE(QFile::remove(m3u));
    panel.Reload();
    EXPECT_FALSE(panel.LastLoadError().isEmpty());
    ASSERT_TRUE(PumpUntil([&] { return tree->topLevelItemCount() == 0; }));
    EXPECT_EQ(panel.Playlist()->GetCount(), 0);
}

TEST_F(PlaylistBrowserTest, PlaylistFilePanelReadsTheOwnFormatAndKeepsItsFileInThePreset)
{
    Ref<IPlaylist> list = NoonPlaylist();
    list->Add(FileItem(u"Kept one"_s, 2, u"Artist"_s).get());
    list->Add(FileItem(u"Kept two"_s, 1).get());
    const QString own = fDir.path() + u"/block.qvp"_s;
    SavePlaylistToFile(list.get(), own);

    TPlaylistFileBrowserForm panel(Instance(), nullptr, own, u"Morning block"_s);
    ASSERT_TRUE(PumpUntil([&] { return panel.TextTree()->topLevelItemCount() == 2; }));
    EXPECT_EQ(ShownTitles(panel.TextTree()), (QStringList {u"Kept one"_s, u"Kept two"_s}));
    EXPECT_EQ(panel.GetCaption(), u"Morning block"_s);

    Ref<ISXMLDocument> document = CreateXMLDoc();
    Ref<ISXMLNode> element = panel.SaveAsXML(document.get());
    ASSERT_TRUE(element);
    EXPECT_EQ(element->GetNodeName(), u"PlaylistFileBrowser"_s);
    EXPECT_EQ(element->GetAttribute(u"Filename"_s), own);
    EXPECT_EQ(element->GetAttribute(u"Caption"_s), u"Morning block"_s);

    // Made again from the element: same file, same caption.
    TPlaylistFileBrowserForm again(Instance(), nullptr, element.get());
    EXPECT_EQ(again.Filename(), own);
    EXPECT_EQ(again.GetCaption(), u"Morning block"_s);
    ASSERT_TRUE(PumpUntil([&] { return again.TextTree()->topLevelItemCount() == 2; }));

    // A preset whose file no longer exists still makes the panel, with the default caption.
    element->SetAttribute(u"Filename"_s, fDir.path() + u"/gone.qvp"_s);
    element->SetAttribute(u"Caption"_s, QString());
    TPlaylistFileBrowserForm missing(Instance(), nullptr, element.get());
    EXPECT_EQ(missing.GetCaption(), u"Playlist"_s);
    EXPECT_FALSE(missing.LastLoadError().isEmpty());
    EXPECT_EQ(missing.Playlist()->GetCount(), 0);

    // Asked interactively: the dialog offers the playlist types; Cancel makes nothing.
    QStringList offered;
    std::unique_ptr<TPlaylistFileBrowserForm> chosen(TPlaylistFileBrowserForm::CreateInteractive(
        Instance(), nullptr, [&](const TFileDialogRequest& iRequest, TFileDialogAnswer& oAnswer) {
            offered = iRequest.Filters;
            oAnswer.Files = {own};
            return true;
        }));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->Filename(), own);
    EXPECT_TRUE(offered.join(u' ').contains(u"*.qvp"_s)) << offered.join(u", ").toStdString();
    EXPECT_EQ(TPlaylistFileBrowserForm::CreateInteractive(
                  Instance(), nullptr, [](const TFileDialogRequest&, TFileDialogAnswer&) { return false; }),
              nullptr);
}

TEST_F(PlaylistBrowserTest, RecycleBinPanelShowsRemovedItemsAtOnceAndHandsOutCopies)
{
    IPlaylist* bin = fBed.RecycleBin();
    ASSERT_TRUE(bin);
    TRecycleBinBrowserForm panel(Instance(), nullptr, QString());
    TTextPlaylistTreeView* tree = panel.TextTree();
    ASSERT_TRUE(tree);
    EXPECT_EQ(panel.Playlist(), bin) << "the panel shows the bin itself";
    EXPECT_EQ(panel.GetCaption(), u"Recycle Bin"_s);
    EXPECT_EQ(panel.GetImage(), biRecycleBin);
    EXPECT_EQ(tree->VisibleColumns(), (TTextPlaylistTreeViewColumns {colTime, colTitle}));
    EXPECT_FALSE(tree->PlaylistOptions().Contains(poEditItem)) << "nothing is edited in the bin";
    EXPECT_TRUE(tree->PlaylistOptions().Contains(poDragSource));

    // Items removed from a playlist go into the bin with their metadata, as playlists put them.
    Ref<IPlaylist> playlist = NoonPlaylist();
    playlist->Add(FileItem(u"Removed early"_s, 2).get());
    playlist->Add(FileItem(u"Removed late"_s, 3).get());
    Ref<IPlaylist> removed = Factory()->CreatePlaylist();
    for (int i = 0; i < playlist->GetCount(); ++i)
        removed->AddWithMetadata(playlist->GetItem(i).get(), playlist->GetMetadata(i).get());
    bin->InsertList(0, removed.get(), true);
    ASSERT_TRUE(PumpUntil([&] { return tree->topLevelItemCount() == 2; }));
    EXPECT_EQ(ShownTitles(tree), (QStringList {u"Removed early"_s, u"Removed late"_s}));
    // Each row's time is what the bin's metadata holds for the item, also for a padded item,
    // which a playlist view would show without a time.
    bin->GetItem(0)->SetPadding(1);
    const Ref<IPlaylistItemMetadata> metadata = bin->GetMetadataOfItem(bin->GetItem(0).get());
    ASSERT_TRUE(metadata);
    EXPECT_TRUE(PumpUntil([&] {
        const TDateTime shown = tree->TimeValue(tree->topLevelItem(0));
        return shown == metadata->GetStartTime(sttCalculated) && shown != ttvPadded;
    }));
    // An item the bin holds no metadata for shows "-".
    TDateTime value = 0;
    tree->OnGetTimeValue(FileItem(u"Stranger"_s, 1).get(), value);
    EXPECT_EQ(value, ttvNone);

    // Restoring: the host gets copies; the bin keeps its items.
    tree->topLevelItem(1)->setSelected(true);
    Ref<IPlaylist> restored;
    panel.SetOnInsert([&](QObject*, IPlaylist* iItems, TInsertPosition) { restored = Ref<IPlaylist>(iItems); });
    panel.InsertSelection(ipAuto);
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->GetCount(), 1);
    EXPECT_EQ(restored->GetItem(0)->GetTitle(), u"Removed late"_s);
    EXPECT_NE(restored->GetItem(0).get(), bin->GetItem(1).get());
    playlist->InsertList(0, restored.get(), true);
    EXPECT_EQ(playlist->GetItem(0)->GetTitle(), u"Removed late"_s);
    EXPECT_EQ(bin->GetCount(), 2);

    // An empty selection asks nothing of the host.
    tree->clearSelection();
    restored = {};
    panel.InsertSelection(ipAuto);
    EXPECT_FALSE(restored);

    panel.resize(420, 140);
    panel.show();
    Pump();
    EXPECT_TRUE(panel.grab().save(QCoreApplication::applicationDirPath() + u"/test_gui_textree_recyclebin.png"_s));
}

TEST_F(PlaylistBrowserTest, PanelClassesAreRegisteredInTheirPlaces)
{
    // Registered by the program's start-up.
    IFactory* f = Factory();
    QStringList ids;
    for (const Ref<IFactoryClass>& c : f->GetClasses(IID_IBrowser))
        ids << c->GetClassID();
    EXPECT_TRUE(ids.contains(u"PlaylistFileBrowser"_s));
    ASSERT_TRUE(ids.contains(u"RecycleBinBrowser"_s));
    const QList<Ref<IFactoryClass>> bins = f->GetClasses(IID_IRecycleBinBrowser);
    ASSERT_EQ(bins.size(), 1);
    auto* maker = dynamic_cast<IBrowserClass*>(bins.front().get());
    ASSERT_TRUE(maker);
    std::unique_ptr<TBaseBrowserForm> made(maker->CreateInstanceDefault(Instance(), nullptr));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetClassID(), u"RecycleBinBrowser"_s);
}

}  // namespace
