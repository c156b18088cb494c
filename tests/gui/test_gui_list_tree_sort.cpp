// Sorting by a header click and incremental search in the list trees, on AutoMix rule lists of the
// start-up instance shown through a two-column model (a name and a number per rule, as a
// descendant tree defines its columns): rows sort by natural order of their texts (digit runs as
// numbers), keep their objects, selection and focus, and the list keeps its order; typing moves
// the focus to the next row whose text in the focused column starts with what was typed.
#include "list_tree_bed.h"

#include <gtest/gtest.h>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>

#include <map>
#include <set>
#include <utility>

using namespace listtreetest;

namespace {

class TTextModel : public TListTreeModel {
public:
    std::map<IInterface*, std::pair<QString, QString>> Texts;

    int columnCount(const QModelIndex& = {}) const override { return 2; }
    QVariant headerData(int iSection, Qt::Orientation, int iRole) const override
    {
        if (iRole != Qt::DisplayRole)
            return {};
        return iSection == 0 ? QStringLiteral("Name") : QStringLiteral("Number");
    }

protected:
    QString NodeText(const TListTreeNode& iNode, int iColumn) const override
    {
        auto found = Texts.find(iNode.Item.get());
        if (found == Texts.end())
            return {};
        return iColumn == 0 ? found->second.first : found->second.second;
    }
};

class TTextTree : public TBaseListTreeView {
public:
    TTextTree(IInstanceData* iInstance, TTextModel* iModel) : TBaseListTreeView(iInstance, iModel, nullptr) { }
};

class ListTreeSortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fList = fBed.RuleList("ABCDE");
        fModel = new TTextModel();
        // Natural order differs from plain text order in both columns.
        const std::pair<char, std::pair<const char*, const char*>> texts[] = {
            {'A', {"Track 10", "3"}}, {'B', {"track 9", "20"}}, {'C', {"Track 100", "100"}},
            {'D', {"Jingle", "4"}},   {'E', {"Ad 2", "1"}},     {'F', {"Track 11", "5"}},
        };
        for (const auto& [letter, text] : texts)
            fModel->Texts[fBed.Object(letter)] = {QString::fromLatin1(text.first), QString::fromLatin1(text.second)};
        fTree = std::make_unique<TTextTree>(fBed.Instance(), fModel);
        fTree->resize(400, 300);
        fTree->AttachList(fList.get());
        fTree->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fTree.get()));
    }
    void TearDown() override
    {
        fTree.reset();
        fList = nullptr;
    }

    // A left click on the header section of iColumn, as the operator makes it.
    void ClickHeader(int iColumn)
    {
        QHeaderView* header = fTree->header();
        const QPoint at(header->sectionViewportPosition(iColumn) + header->sectionSize(iColumn) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    std::string Selected()
    {
        std::set<char> letters;
        for (const QModelIndex& index : fTree->selectionModel()->selectedRows())
            letters.insert(fBed.Letter(fTree->Model()->NodeOf(index)->Item.get()));
        return std::string(letters.begin(), letters.end());
    }
    char Focused()
    {
        const QModelIndex current = fTree->currentIndex();
        return current.isValid() ? fBed.Letter(fTree->Model()->NodeOf(current)->Item.get()) : '-';
    }
    bool WaitForSync(int iSyncsBefore)
    {
        return guitest::PumpUntil([&] { return fTree->SyncCount() > iSyncsBefore; }, std::chrono::seconds(30));
    }
    std::map<char, TListTreeNode*> NodesByLetter()
    {
        std::map<char, TListTreeNode*> result;
        for (const auto& child : fTree->Model()->Root()->Children)
            result[fBed.Letter(child->Item.get())] = child.get();
        return result;
    }

    TListBed fBed;
    Ref<IBaseList> fList;
    TTextModel* fModel = nullptr;  // owned by the tree
    std::unique_ptr<TTextTree> fTree;
};

TEST_F(ListTreeSortTest, HeaderClicksSortNaturallyAndFlipKeepingRowsAndSelection)
{
    struct TClick {
        int Column;
        const char* Rows;
        Qt::SortOrder Order;
    };
    const TClick clicks[] = {
        {0, "EDBAC", Qt::AscendingOrder},   // "Ad 2", "Jingle", "track 9", "Track 10", "Track 100"
        {0, "CABDE", Qt::DescendingOrder},  // the sort column again flips
        {1, "EADBC", Qt::AscendingOrder},   // another column: ascending, 1 3 4 20 100
        {1, "CBDAE", Qt::DescendingOrder},
        {0, "EDBAC", Qt::AscendingOrder},
    };
    fBed.Select(*fTree, "DB");
    const std::map<char, TListTreeNode*> nodes = NodesByLetter();
    std::map<char, QPersistentModelIndex> persistent;
    for (const auto& [letter, node] : nodes)
        persistent[letter] = QPersistentModelIndex(fTree->Model()->IndexOf(node));
    EXPECT_EQ(fTree->SortColumn(), -1);
    EXPECT_FALSE(fTree->header()->isSortIndicatorShown());
    for (const TClick& click : clicks) {
        SCOPED_TRACE(testing::Message() << "column " << click.Column << " -> " << click.Rows);
        ClickHeader(click.Column);
        EXPECT_EQ(fBed.Rows(*fTree), click.Rows);
        EXPECT_EQ(fTree->SortColumn(), click.Column);
        EXPECT_EQ(fTree->SortDirection(), click.Order);
        EXPECT_TRUE(fTree->header()->isSortIndicatorShown());
        EXPECT_EQ(fTree->header()->sortIndicatorSection(), click.Column);
        EXPECT_EQ(fTree->header()->sortIndicatorOrder(), click.Order);
        EXPECT_EQ(fBed.Letters(fList.get()), "ABCDE") << "the list keeps its order";
        EXPECT_EQ(NodesByLetter(), nodes) << "rows were remade";
        EXPECT_EQ(Selected(), "BD");
        EXPECT_EQ(Focused(), 'D');
        for (const auto& [letter, index] : persistent)
            EXPECT_EQ(fTree->Model()->NodeOf(index), nodes.at(letter)) << letter;
    }
}

// With auto-sort off a list change brings the list's order back and the header shows no sort; with
// it on, new rows are placed by the sorting and a move in the list leaves the rows as they are.
TEST_F(ListTreeSortTest, ListChangesAfterSortingFollowTheAutoSortOption)
{
    struct TCase {
        const char* Name;
        bool AutoSort;
        std::function<void(IBaseList&, TListBed&)> Change;
        const char* Rows;
        int SortColumn;
    };
    const TCase cases[] = {
        {"off: the list's order again", false, [](IBaseList& l, TListBed& b) { l.Add(b.Object('F')); }, "ABCDEF", -1},
        {"on: a new row sorted in", true, [](IBaseList& l, TListBed& b) { l.Insert(0, b.Object('F')); }, "EDBAFC", 0},
        {"on: a move keeps the rows", true, [](IBaseList& l, TListBed&) { l.Move(0, 4); }, "EDBAC", 0},
        {"on: a deletion", true, [](IBaseList& l, TListBed&) { l.Delete(1); }, "EDAC", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fTree->AttachList(nullptr);
        fList->Clear();
        for (char letter : std::string("ABCDE"))
            fList->Add(fBed.Object(letter));
        fTree->AttachList(fList.get());
        fTree->SetAutoSort(c.AutoSort);
        ClickHeader(0);
        ASSERT_EQ(fBed.Rows(*fTree), "EDBAC");
        ASSERT_EQ(fTree->IsSorted(), c.AutoSort);
        const std::map<char, TListTreeNode*> nodes = NodesByLetter();
        const int syncs = fTree->SyncCount();
        c.Change(*fList, fBed);
        ASSERT_TRUE(WaitForSync(syncs));
        EXPECT_EQ(fBed.Rows(*fTree), c.Rows);
        EXPECT_EQ(fTree->SortColumn(), c.SortColumn);
        EXPECT_EQ(fTree->header()->isSortIndicatorShown(), c.SortColumn >= 0);
        for (const auto& [letter, node] : NodesByLetter())
            if (nodes.count(letter))
                EXPECT_EQ(node, nodes.at(letter)) << "row of " << letter << " was remade";
        // The next header click begins ascending again when the sort was dropped.
        ClickHeader(0);
        EXPECT_EQ(fTree->SortDirection(), c.SortColumn < 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
        fTree->SetAutoSort(false);
    }
}

TEST_F(ListTreeSortTest, TypingSearchesTheFocusedColumnFromTheFocusedRow)
{
    // Typed keys build one search text however slow the machine is.
    const int interval = QApplication::keyboardInputInterval();
    QApplication::setKeyboardInputInterval(24 * 3600 * 1000);
    struct TCase {
        const char* Name;
        char Focus;  // '-': none
        int Column;
        const char* Typed;
        char FocusAfter;
    };
    // Rows in list order: A "Track 10" 3, B "track 9" 20, C "Track 100" 100, D "Jingle" 4, E "Ad 2" 1.
    const TCase cases[] = {
        {"no focus: from the first row", '-', 0, "t", 'A'},
        {"a new search begins below the focus, any case", 'A', 0, "T", 'B'},
        {"a longer text may keep the row, else goes on", 'A', 0, "track 1", 'C'},
        {"wraps round", 'D', 0, "t", 'A'},
        {"the same key steps on", 'A', 0, "ttt", 'A'},
        {"nothing matches: the focus stays", 'B', 0, "x", 'B'},
        {"the focused column", 'A', 1, "2", 'B'},
        {"the focused column, digits as text", 'E', 1, "10", 'C'},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fTree->selectionModel()->clear();
        fTree->setCurrentIndex(QModelIndex());
        if (c.Focus != '-')
            fTree->selectionModel()->setCurrentIndex(fTree->Model()->IndexOf(fBed.NodeOf(*fTree, c.Focus), c.Column),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        fTree->ResetIncrementalSearch();
        fTree->setFocus();
        QTest::keyClicks(fTree.get(), QString::fromLatin1(c.Typed));
        EXPECT_EQ(Focused(), c.FocusAfter);
        EXPECT_EQ(Selected(), std::string(1, c.FocusAfter));
        if (c.Focus != '-')
            EXPECT_EQ(fTree->currentIndex().column(), c.Column);
    }

    // A focus moved by other means (here: a click on a row) begins a new search.
    fTree->setCurrentIndex(fTree->Model()->IndexOf(fBed.NodeOf(*fTree, 'A')));
    fTree->ResetIncrementalSearch();
    EXPECT_TRUE(fTree->IncrementalSearch(QStringLiteral("a")));
    EXPECT_EQ(Focused(), 'E');
    QTest::mouseClick(fTree->viewport(), Qt::LeftButton, Qt::NoModifier,
                      fTree->visualRect(fTree->Model()->IndexOf(fBed.NodeOf(*fTree, 'B'))).center());
    ASSERT_EQ(Focused(), 'B');
    EXPECT_FALSE(fTree->IncrementalSearch(QStringLiteral("d"))) << "searched for \"" << fTree->SearchText().toStdString() << '"';
    EXPECT_EQ(Focused(), 'B');
    QApplication::setKeyboardInputInterval(interval);
}

// Ctrl held while dropping inside the tree still moves: the tree's own drags move its items.
TEST_F(ListTreeSortTest, DropInsideTheTreeMovesWhateverTheModifiers)
{
    Ref<IBaseList> list = fBed.RuleList("GHIJKL");
    TSerializableListTreeView tree(fBed.Instance());
    tree.AttachList(list.get());
    fBed.Select(tree, "K");
    EXPECT_TRUE(tree.DropData(nullptr, &tree, fBed.NodeOf(tree, 'H'), ldmAbove, Qt::ControlModifier));
    EXPECT_EQ(fBed.Letters(list.get()), "GKHIJL");
    ASSERT_TRUE(TListBed::WaitForRows(tree));
    EXPECT_EQ(fBed.Rows(tree), "GKHIJL");
}

}  // namespace
