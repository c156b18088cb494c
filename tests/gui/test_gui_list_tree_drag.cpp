// Drag and drop and the popup commands of the list trees, on real lists of the start-up
// instance: inside one tree the selection moves (and keeps its objects); between trees whose
// lists share a list GUID the target inserts copies and the source keeps its items; trees of
// different list GUIDs refuse each other's drags; the configuration object tree moves one object
// inside itself only.
#include "list_tree_bed.h"

#include "classes/lists/serializable_list.h"

#include <gtest/gtest.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QMimeData>
#include <QtGui/QAction>
#include <QtGui/QDropEvent>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>

#include <QtTest/QSignalSpy>

#include <algorithm>
#include <functional>

using namespace listtreetest;

namespace {

// Works on lists made by fBed, whose objects are known by a letter. The trees and lists are locals
// of the test bodies, so they are gone before the fixture destroys fBed and the instance they run
// on.
class ListTreeDragTest : public ::testing::Test {
protected:
    // The caller owns the tree and has to keep iList's reference itself. The tree is sized and
    // shown because one test needs real row rectangles to aim its drop events at.
    std::unique_ptr<TSerializableListTreeView> Tree(IBaseList* iList)
    {
        auto tree = std::make_unique<TSerializableListTreeView>(fBed.Instance());
        tree->resize(300, 300);
        tree->AttachList(iList);
        tree->show();
        return tree;
    }

    TListBed fBed;
};

// Passing the tree itself as the drag's source is what makes the drop a move. Each case gets a
// fresh list and tree, so the cases don't depend on each other's order.
TEST_F(ListTreeDragTest, DropInsideATreeMovesTheSelection)
{
    struct TCase {
        const char* Name;
        const char* Selected;
        char Target;  // '-': no row
        TListTreeDropMode Mode;
        bool Accepted;
        const char* After;
    };
    // The selection is taken out first and then put in at the target: "BD" leaves ACEF and goes
    // before A, giving BDACEF. In both refused cases the target row is itself selected, so the
    // block would have to land inside itself.
    const TCase cases[] = {
        {"block above the first", "BD", 'A', ldmAbove, true, "BDACEF"},
        {"on a row goes in front of it", "E", 'B', ldmOnNode, true, "AEBCDF"},
        {"below a row", "B", 'E', ldmBelow, true, "ACDEBF"},
        {"below the last appends", "C", 'F', ldmBelow, true, "ABDEFC"},
        {"on empty space appends", "AB", '-', ldmNowhere, true, "CDEFAB"},
        {"onto a selected row is refused", "BC", 'C', ldmOnNode, false, "ABCDEF"},
        {"right behind the block's first row is refused", "BCD", 'B', ldmBelow, false, "ABCDEF"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IBaseList> list = fBed.RuleList("ABCDEF");
        auto tree = Tree(list.get());
        fBed.Select(*tree, c.Selected);
        TListTreeNode* target = c.Target == '-' ? nullptr : fBed.NodeOf(*tree, c.Target);
        EXPECT_EQ(tree->AcceptsDrag(tree.get(), nullptr, target), c.Accepted);
        // Called even where AcceptsDrag has just said no: the drop has to refuse by itself and
        // leave the list as it was.
        EXPECT_EQ(tree->DropData(nullptr, tree.get(), target, c.Mode, {}), c.Accepted);
        // The letters read back the same objects: nothing was copied or remade.
        EXPECT_EQ(fBed.Letters(list.get()), c.After);
        // The list is compared right after the drop, the tree's rows only once they have caught up
        // with it.
        ASSERT_TRUE(TListBed::WaitForRows(*tree));
        EXPECT_EQ(fBed.Rows(*tree), c.After);
        // The lettered objects go to the next case's list.
        tree.reset();
        list->Clear();
    }
}

TEST_F(ListTreeDragTest, DragsBetweenTreesCopyForTheSameListGUIDAndAreRefusedOtherwise)
{
    Ref<IBaseList> rules = fBed.RuleList("ABC");
    Ref<IBaseList> otherRules = fBed.RuleList("XY");
    Ref<IBaseList> actions = fBed.ActionList("pq");
    auto from = Tree(rules.get());
    auto to = Tree(otherRules.get());
    auto actionTree = Tree(actions.get());
    const QUuid rulesGUID = QueryRef<ISerializableList>(rules)->GetListGUID();
    const QUuid actionsGUID = QueryRef<ISerializableList>(actions)->GetListGUID();
    // The refusals further down prove nothing unless the two list kinds really have different
    // GUIDs.
    ASSERT_NE(rulesGUID, actionsGUID);

    EXPECT_FALSE(from->HasDragData(rulesGUID)) << "nothing selected";
    fBed.Select(*from, "AC");
    EXPECT_TRUE(from->HasDragData(rulesGUID));
    EXPECT_TRUE(from->HasDragData(IID_IConfigObjectList)) << "an interface the list's ancestor declares";
    EXPECT_FALSE(from->HasDragData(actionsGUID));
    // GetDragData throws for a GUID that HasDragData denies, so a caller has to ask HasDragData
    // first.
    EXPECT_THROW(from->GetDragData(actionsGUID), Exception);
    EXPECT_EQ(from->GetDragDataLevel(), 0);

    // Same list GUID: copies in front of the target row, the source unchanged.
    auto* a = dynamic_cast<IConfigObject*>(fBed.Object('A'));
    // Switched off before the drop, so that the copy read back below has a setting to carry over.
    a->SetEnabled(false);
    EXPECT_TRUE(to->AcceptsDrag(from.get(), nullptr, fBed.NodeOf(*to, 'Y')));
    EXPECT_TRUE(to->DropData(nullptr, from.get(), fBed.NodeOf(*to, 'Y'), ldmAbove, {}));
    // Copies are new objects without a letter and read as '?'. X stays at 0, the copies of A and C
    // follow at 1 and 2 in list order, and Y moves to 3.
    EXPECT_EQ(fBed.Letters(otherRules.get()), "X??Y");
    EXPECT_EQ(fBed.Letters(rules.get()), "ABC");
    auto* copyOfA = dynamic_cast<IConfigObject*>(otherRules->GetListItem(1).get());
    ASSERT_TRUE(copyOfA);
    EXPECT_FALSE(copyOfA->GetEnabled()) << "the copy carries the object's settings";
    ASSERT_TRUE(TListBed::WaitForRows(*to));

    // Different list GUIDs, either way round: refused, nothing changes.
    fBed.Select(*actionTree, "p");
    EXPECT_FALSE(actionTree->AcceptsDrag(from.get(), nullptr, nullptr));
    EXPECT_FALSE(actionTree->DropData(nullptr, from.get(), nullptr, ldmNowhere, {}));
    // "p" is selected in the action tree, so this refusal comes from the list kind and not from an
    // empty selection.
    EXPECT_FALSE(from->AcceptsDrag(actionTree.get(), nullptr, nullptr));
    EXPECT_FALSE(from->DropData(nullptr, actionTree.get(), nullptr, ldmNowhere, {}));
    EXPECT_EQ(fBed.Letters(actions.get()), "pq");
    EXPECT_EQ(fBed.Letters(rules.get()), "ABC");

    // Drop events that carry only the MIME data (a tree of another process): the list's own
    // format is read, another list kind's format is refused.
    std::unique_ptr<QMimeData> mime(from->SelectionMimeData());
    // The unique_ptr keeps the data for all four events below, which only point to it and don't
    // take it over.
    ASSERT_TRUE(mime);
    EXPECT_TRUE(mime->hasFormat(SerializableListMimeType(QueryRef<ISerializableList>(rules).get())));
    // The rectangle is in viewport coordinates, the same ones the events sent to the viewport use.
    // The middle of a row counts as on the row, so the copies go in front of X.
    const QPoint onX = to->visualRect(to->Model()->IndexOf(fBed.NodeOf(*to, 'X'))).center();
    // An event built by hand belongs to no running drag of this process and so has no source
    // widget; the tree has only the MIME data to go by.
    QDragEnterEvent enter(onX, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(to->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(onX), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(to->viewport(), &drop);
    EXPECT_EQ(fBed.Letters(otherRules.get()), "??X??Y");
    EXPECT_EQ(fBed.Letters(rules.get()), "ABC");

    QDragEnterEvent foreign(QPoint(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(actionTree->viewport(), &foreign);
    EXPECT_FALSE(foreign.isAccepted());
    // sendEvent delivers the drop although the enter event was refused, which Qt's own drag
    // handling would not do. So the drop handler's own check is tested too.
    QDropEvent foreignDrop(QPointF(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(actionTree->viewport(), &foreignDrop);
    EXPECT_EQ(fBed.Letters(actions.get()), "pq");

    // A read-only tree takes nothing.
    to->SetReadOnly(true);
    // The source still has "AC" selected and the list GUIDs match, so read-only is the one reason
    // left to refuse.
    EXPECT_FALSE(to->AcceptsDrag(from.get(), nullptr, nullptr));
    EXPECT_FALSE(to->DropData(nullptr, from.get(), nullptr, ldmNowhere, {}));
    // X and Y plus two copies from each of the two accepted drops.
    EXPECT_EQ(otherRules->GetCount(), 6);
}

// The source tree holds a list of the same kind with a row selected, a drag the general list tree
// would take as a copy. That shows the refusal here is this tree's own rule.
TEST_F(ListTreeDragTest, ConfigObjectTreeMovesOneObjectInsideItself)
{
    Ref<IBaseList> list = fBed.RuleList("ABCD");
    Ref<IBaseList> other = fBed.RuleList("XY");
    TConfigObjectListTreeView tree(fBed.Instance());
    tree.AttachList(list.get());
    auto source = Tree(other.get());
    EXPECT_TRUE(tree.header()->isHidden());
    EXPECT_EQ(tree.Model()->data(tree.Model()->IndexOf(fBed.NodeOf(tree, 'A')), Qt::CheckStateRole).toInt(), Qt::Checked);

    fBed.Select(tree, "AB");
    EXPECT_FALSE(tree.CanStartDrag()) << "one object at a time";
    // There is no MIME data for a selection of two, so whoever starts a drag has to be ready for
    // null.
    EXPECT_EQ(tree.SelectionMimeData(), nullptr);
    EXPECT_FALSE(tree.DropData(nullptr, &tree, fBed.NodeOf(tree, 'D'), ldmBelow, {}));
    EXPECT_EQ(fBed.Letters(list.get()), "ABCD");

    fBed.Select(*source, "X");
    EXPECT_FALSE(tree.AcceptsDrag(source.get(), nullptr, nullptr)) << "only drags from the tree itself";
    EXPECT_FALSE(tree.DropData(nullptr, source.get(), nullptr, ldmNowhere, {}));

    struct TCase {
        const char* Name;
        char Dragged;
        char Target;
        TListTreeDropMode Mode;
        const char* After;
    };
    // The cases build on one another, as the list is not refilled: ABCD, ADBC, DBAC, BADC, ADCB.
    // Adding, removing or reordering a case changes the expected letters of those after it.
    const TCase cases[] = {
        {"in front of a row", 'D', 'B', ldmAbove, "ADBC"},
        {"on a row: in front of it", 'A', 'C', ldmOnNode, "DBAC"},
        {"below a row", 'D', 'A', ldmBelow, "BADC"},
        {"no row: to the end", 'B', '-', ldmNowhere, "ADCB"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(TListBed::WaitForRows(tree));
        fBed.Select(tree, std::string(1, c.Dragged).c_str());
        EXPECT_TRUE(tree.CanStartDrag());
        TListTreeNode* target = c.Target == '-' ? nullptr : fBed.NodeOf(tree, c.Target);
        EXPECT_TRUE(tree.DropData(nullptr, &tree, target, c.Mode, {}));
        EXPECT_EQ(fBed.Letters(list.get()), c.After);
        // Compared without waiting, unlike in the other tree's test: the rows are expected to show
        // the move as soon as DropData returns.
        EXPECT_EQ(fBed.Rows(tree), c.After);
    }
    tree.SetReadOnly(true);
    EXPECT_FALSE(tree.AcceptsDrag(&tree, nullptr, nullptr));
}

// The popup commands' states, and deletion behind the question.
TEST_F(ListTreeDragTest, PopupCommandsFollowSelectionAndReadOnlyAndDeletionAsksFirst)
{
    Ref<IBaseList> list = fBed.RuleList("ABC");
    auto tree = Tree(list.get());
    const QList<QAction*> order = tree->PopupMenu()->actions();
    // An assertion, because the lines below index up to order[4] and must not run on a shorter
    // menu.
    ASSERT_EQ(order.size(), 5);
    EXPECT_EQ(order[0], tree->CopyAction());
    EXPECT_EQ(order[1], tree->CutAction());
    EXPECT_EQ(order[2], tree->PasteAction());
    EXPECT_TRUE(order[3]->isSeparator());
    EXPECT_EQ(order[4], tree->DeleteAction());
    EXPECT_EQ(tree->DeleteAction()->shortcut(), QKeySequence(Qt::Key_Delete));

    struct TCase {
        const char* Name;
        const char* Selected;
        bool ReadOnly;
        bool DeleteVisible, DeleteEnabled, CopyEnabled, CutVisible, CutEnabled, PasteVisible;
    };
    // The enabled states follow the selection, while read-only hides whatever would change the
    // list and leaves Copy. Paste's enabled state is not in the table because it depends on what
    // the clipboard holds at the time.
    const TCase cases[] = {
        {"nothing selected", "", false, true, false, false, true, false, true},
        {"selected", "B", false, true, true, true, true, true, true},
        {"read-only, selected", "B", true, false, false, true, false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fBed.Select(*tree, c.Selected);
        tree->SetReadOnly(c.ReadOnly);
        tree->UpdatePopupMenu();
        EXPECT_EQ(tree->DeleteAction()->isVisible(), c.DeleteVisible);
        EXPECT_EQ(tree->DeleteAction()->isEnabled(), c.DeleteEnabled);
        EXPECT_EQ(tree->CopyAction()->isEnabled(), c.CopyEnabled);
        EXPECT_EQ(tree->CutAction()->isVisible(), c.CutVisible);
        EXPECT_EQ(tree->CutAction()->isEnabled(), c.CutEnabled);
        EXPECT_EQ(tree->PasteAction()->isVisible(), c.PasteVisible);
    }
    // The last case left the tree read-only, and the deletions below need it writable.
    tree->SetReadOnly(false);

    std::vector<QString> asked;
    bool answer = false;
    // answer is captured by reference, so setting it later changes the reply without installing a
    // new callback.
    tree->SetConfirm([&](const QString& iQuestion) {
        asked.push_back(iQuestion);
        return answer;
    });
    tree->SetDeleteConfirmation(true);
    fBed.Select(*tree, "B");
    tree->DeleteAction()->trigger();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], QStringLiteral("Remove selected items?"));
    EXPECT_EQ(fBed.Letters(list.get()), "ABC") << "answered No";
    answer = true;
    // Nothing is selected again here: a deletion answered with No has to leave B selected for this
    // second try.
    tree->DeleteAction()->trigger();
    EXPECT_EQ(fBed.Letters(list.get()), "AC");
    ASSERT_TRUE(TListBed::WaitForRows(*tree));
    tree->SetDeleteConfirmation(false);
    fBed.Select(*tree, "C");
    tree->DeleteAction()->trigger();
    // Still the two questions from the No and the Yes.
    EXPECT_EQ(asked.size(), 2u) << "no question without delete confirmation";
    EXPECT_EQ(fBed.Letters(list.get()), "A");
}

// An item whose contents change (here its enabled state, which the check box shows) gets its
// row repainted; the row itself stays.
TEST_F(ListTreeDragTest, ChangedItemsRepaintTheirRows)
{
    Ref<IBaseList> list = fBed.RuleList("AB");
    TConfigObjectListTreeView tree(fBed.Instance());
    tree.AttachList(list.get());
    TListTreeNode* rowOfB = fBed.NodeOf(tree, 'B');
    // Connected before the change, or a signal sent at once would be missed.
    QSignalSpy changed(tree.Model(), &QAbstractItemModel::dataChanged);
    dynamic_cast<IConfigObject*>(fBed.Object('B'))->SetEnabled(false);
    ASSERT_TRUE(guitest::PumpUntil([&] { return !changed.isEmpty(); }, std::chrono::seconds(30)));
    const QModelIndex b = tree.Model()->IndexOf(fBed.NodeOf(tree, 'B'));
    // dataChanged carries the first and last index of a block, so a repaint of several rows counts
    // as long as B's row lies within it.
    const auto covers = [&](const QList<QVariant>& iSignal) {
        const QModelIndex from = iSignal[0].value<QModelIndex>(), to = iSignal[1].value<QModelIndex>();
        return from.row() <= b.row() && b.row() <= to.row();
    };
    EXPECT_TRUE(std::any_of(changed.begin(), changed.end(), covers));
    EXPECT_EQ(tree.Model()->data(b, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(fBed.NodeOf(tree, 'B'), rowOfB) << "the row stays as it is";
}

}  // namespace
