// List tree views against real lists: AutoMix rule lists made on the program's start-up instance
// with rules from the factory. The tree follows the list's change messages, one synchronisation
// per delivered batch, and keeps the row objects of surviving items (moved rows are moved, not
// remade), their selection and the focus; selection and deletion go through the list.
#include "gui/config/list_tree.h"
#include "gui/config/list_page_ini.h"

#include "app/factory/factory.h"
#include "classes/configobj/config_object.h"
#include "classes/configobj/config_object_list.h"
#include "playlist/playlist/automix_intf.h"
#include "playlist/tools/automix_rules.h"

#include "../app/startup_instance.h"
#include "gui_pump.h"

#include <gtest/gtest.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QPersistentModelIndex>
#include <QtCore/QItemSelectionModel>
#include <QtTest/QSignalSpy>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace {

class ListTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fStartup = std::make_unique<startuptest::TStartupInstance>(startuptest::OfflineStartup());
        fList = Create<TAutoMixRuleList>(fStartup->instance());
    }
    void TearDown() override
    {
        fTree.reset();
        fList = nullptr;
        fRules.clear();
        fStartup.reset();
    }

    // The rule standing for a letter; the same letter gives the same object.
    IInterface* Rule(char iLetter)
    {
        auto found = fRules.find(iLetter);
        if (found == fRules.end()) {
            Ref<IInterface> rule = fStartup->instance()->GetFactory()->CreateObject(IID_IAutoMixRule, 0);
            found = fRules.emplace(iLetter, rule).first;
        }
        return found->second.get();
    }
    char Letter(IInterface* iItem) const
    {
        for (const auto& [letter, rule] : fRules)
            if (rule.get() == iItem)
                return letter;
        return '?';
    }
    void Fill(const char* iLetters)
    {
        for (const char* c = iLetters; *c; ++c)
            fList->Add(Rule(*c));
    }
    void ShowTree()
    {
        fTree = std::make_unique<TBaseListTreeView>(fStartup->instance());
        fTree->resize(300, 300);
        fTree->AttachList(fList.get());
        fTree->show();
    }
    TListTreeNode* Row(int iRow) { return fTree->Model()->Root()->Children[iRow].get(); }
    QModelIndex IndexOfLetter(char iLetter)
    {
        for (const auto& child : fTree->Model()->Root()->Children)
            if (Letter(child->Item.get()) == iLetter)
                return fTree->Model()->IndexOf(child.get());
        return {};
    }
    std::string Rows()
    {
        std::string result;
        for (const auto& child : fTree->Model()->Root()->Children)
            result += Letter(child->Item.get());
        return result;
    }
    std::string ListLetters()
    {
        std::string result;
        for (int i = 0; i < fList->GetCount(); ++i)
            result += Letter(fList->GetListItem(i).get());
        return result;
    }
    std::string Selected()
    {
        std::set<char> letters;
        for (const QModelIndex& index : fTree->selectionModel()->selectedRows())
            letters.insert(Letter(fTree->Model()->NodeOf(index)->Item.get()));
        return std::string(letters.begin(), letters.end());
    }
    char Focused()
    {
        const QModelIndex current = fTree->selectionModel()->currentIndex();
        return current.isValid() ? Letter(fTree->Model()->NodeOf(current)->Item.get()) : '-';
    }
    // Runs the GUI thread's events until the tree has synchronised once more.
    bool WaitForSync(int iSyncsBefore)
    {
        return guitest::PumpUntil([&] { return fTree->SyncCount() > iSyncsBefore && fTree->Model()->rowCount() == fList->GetCount(); },
                                  std::chrono::seconds(30));
    }

    std::unique_ptr<startuptest::TStartupInstance> fStartup;
    Ref<TAutoMixRuleList> fList;
    std::map<char, Ref<IInterface>> fRules;
    std::unique_ptr<TBaseListTreeView> fTree;
};

struct TChangeCase {
    const char* Name;
    const char* Selected;   // selected before the change
    char Focus;             // focused before
    std::function<void(IBaseList&, const std::function<IInterface*(char)>&)> Change;
    const char* After;      // the list (and the rows) after
    const char* SelectedAfter;
    char FocusAfter;
};

TEST_F(ListTreeTest, ChangesKeepRowsSelectionAndFocusWithOneSyncPerBatch)
{
    const TChangeCase cases[] = {
        {"move down", "C", 'C', [](IBaseList& l, auto&) { l.Move(2, 5); }, "ABDEFC", "C", 'C'},
        {"move up", "EB", 'E', [](IBaseList& l, auto&) { l.Move(4, 0); }, "EABCDF", "BE", 'E'},
        {"insert", "B", 'B', [](IBaseList& l, auto& r) { l.Insert(1, r('G')); l.Add(r('H')); }, "AGBCDEFH", "B", 'B'},
        {"delete focused", "D", 'D', [](IBaseList& l, auto&) { l.Delete(3); l.Delete(1); }, "ACEF", "E", 'E'},
        {"delete last focused", "F", 'F', [](IBaseList& l, auto&) { l.Delete(5); }, "ABCDE", "E", 'E'},
        {"burst", "AC", 'A',
         [](IBaseList& l, auto& r) {
             l.Move(0, 5);
             l.Delete(1);
             l.Insert(0, r('G'));
         },
         "GBDEFA", "A", 'A'},
        {"reverse in a bracket", "BF", 'B',
         [](IBaseList& l, auto&) {
             TUpdateScope<IBaseList> update(l);
             for (int i = 0; i < 5; ++i)
                 l.Move(5, i);
         },
         "FEDCBA", "BF", 'B'},
    };
    for (const TChangeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fList->Clear();
        Fill("ABCDEF");
        ShowTree();
        ASSERT_EQ(Rows(), "ABCDEF");
        for (const char* s = c.Selected; *s; ++s)
            fTree->selectionModel()->select(IndexOfLetter(*s), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        fTree->selectionModel()->setCurrentIndex(IndexOfLetter(c.Focus), QItemSelectionModel::NoUpdate);
        std::map<char, TListTreeNode*> nodes;
        std::map<char, QPersistentModelIndex> persistent;
        for (int i = 0; i < 6; ++i) {
            nodes[Letter(Row(i)->Item.get())] = Row(i);
            persistent[Letter(Row(i)->Item.get())] = QPersistentModelIndex(fTree->Model()->IndexOf(Row(i)));
        }
        const int syncs = fTree->SyncCount();
        c.Change(*fList, [&](char l) { return Rule(l); });
        ASSERT_TRUE(WaitForSync(syncs));
        // Let anything else the queue holds arrive: a batch costs exactly one synchronisation.
        guitest::PumpUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(fTree->SyncCount(), syncs + 1);
        EXPECT_EQ(ListLetters(), c.After);
        EXPECT_EQ(Rows(), c.After);
        EXPECT_EQ(Selected(), c.SelectedAfter);
        EXPECT_EQ(Focused(), c.FocusAfter);
        for (int i = 0; i < fTree->Model()->rowCount(); ++i) {
            const char letter = Letter(Row(i)->Item.get());
            if (!nodes.count(letter))
                continue;
            EXPECT_EQ(Row(i), nodes[letter]) << "row of " << letter << " was remade";
            EXPECT_TRUE(persistent[letter].isValid()) << letter;
            EXPECT_EQ(persistent[letter].row(), i) << "persistent index of " << letter << " lost its row";
        }
        fTree.reset();
    }
}

// Many rows changing place at once are put in order in one step; the rows, their selection, the
// focus and the persistent indexes stay with their items as with single moves. Rows far out of
// order (a reversal) and a block moved whole (one place out of order, many rows to move) reach
// the arrangement by different ways.
TEST_F(ListTreeTest, ManyMovesKeepRowsSelectionAndFocus)
{
    const struct {
        const char* Name;
        std::function<void()> Change;
        char Gone;  // the item that leaves ('-': none); '!' comes in
    } cases[] = {
        {"reversed, one gone and one new in the middle", [&] {
             TUpdateScope<IBaseList> update(*fList);
             for (int i = 0; i < 69; ++i)
                 fList->Move(69, i);
             fList->Delete(fList->IndexOf(Rule('5')));
             fList->Insert(35, Rule('!'));
         }, '5'},
        {"a block of 35 of the 70 to the end, one new inside it", [&] {
             TUpdateScope<IBaseList> update(*fList);
             for (int i = 0; i < 35; ++i)
                 fList->Move(0, 69);
             fList->Insert(50, Rule('!'));
         }, '-'},
    };
    std::string letters;
    for (char c = '0'; c < '0' + 70; ++c)
        letters += c;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            TUpdateScope<IBaseList> update(*fList);
            fList->Clear();
            Fill(letters.c_str());
        }
        ShowTree();
        for (char l : {'0', 'A', 'Z'})
            fTree->selectionModel()->select(IndexOfLetter(l), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        fTree->selectionModel()->setCurrentIndex(IndexOfLetter('A'), QItemSelectionModel::NoUpdate);
        std::map<char, TListTreeNode*> nodes;
        std::map<char, QPersistentModelIndex> persistent;
        for (int i = 0; i < fTree->Model()->rowCount(); ++i) {
            nodes[Letter(Row(i)->Item.get())] = Row(i);
            persistent[Letter(Row(i)->Item.get())] = QPersistentModelIndex(fTree->Model()->IndexOf(Row(i)));
        }
        c.Change();
        const TListTreeSyncResult result = fTree->SyncWithList();
        EXPECT_TRUE(result.Arranged);
        EXPECT_EQ(result.Deleted, c.Gone == '-' ? 0 : 1);
        EXPECT_EQ(result.Inserted, 1);
        EXPECT_EQ(Rows(), ListLetters());
        EXPECT_EQ(Selected(), "0AZ");
        EXPECT_EQ(Focused(), 'A');
        for (int i = 0; i < fTree->Model()->rowCount(); ++i) {
            const char letter = Letter(Row(i)->Item.get());
            if (letter == '!')
                continue;
            EXPECT_EQ(Row(i), nodes[letter]) << "row of " << letter << " was remade";
            EXPECT_EQ(persistent[letter].row(), i) << "persistent index of " << letter << " lost its row";
        }
        if (c.Gone != '-')
            EXPECT_FALSE(persistent[c.Gone].isValid());
        fTree.reset();
        fList->Remove(Rule('!'));
    }
}

// An order that is not a permutation of the rows (given as rows or as row numbers) is refused
// before any view hears of a layout change (one begun and never ended leaves the views' selection
// and rows stale): the call throws, and the rows, the selection, the focus and the persistent
// indexes stay as they were. The model and its view go on working: good arrangements and a list
// change after them are followed.
TEST_F(ListTreeTest, ABadArrangementChangesNothing)
{
    Fill("ABCDE");
    ShowTree();
    for (char l : {'B', 'D'})
        fTree->selectionModel()->select(IndexOfLetter(l), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    fTree->selectionModel()->setCurrentIndex(IndexOfLetter('D'), QItemSelectionModel::NoUpdate);
    TListTreeModel& model = *fTree->Model();
    std::vector<TListTreeNode*> rows;
    std::map<char, QPersistentModelIndex> persistent;
    for (int i = 0; i < 5; ++i) {
        rows.push_back(Row(i));
        persistent[Letter(Row(i)->Item.get())] = QPersistentModelIndex(model.IndexOf(Row(i)));
    }
    const auto expectRows = [&](const char* iLetters) {
        EXPECT_EQ(Rows(), iLetters);
        for (int i = 0; i < model.rowCount(); ++i) {
            const char letter = Letter(Row(i)->Item.get());
            EXPECT_EQ(persistent[letter].row(), i) << "persistent index of " << letter;
            // The view lays the rows out as the model has them.
            const QModelIndex index = model.IndexOf(Row(i));
            EXPECT_EQ(fTree->indexAt(fTree->visualRect(index).center()), index) << "row of " << letter << " as drawn";
        }
        EXPECT_EQ(Selected(), "BD");
        EXPECT_EQ(Focused(), 'D');
    };
    QSignalSpy aboutToChange(&model, &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::layoutChanged);
    TListTreeNode stranger;
    using TOrder = std::vector<IListTreeView::TNode>;
    const auto byNodes = [&](TOrder iOrder) { return [&model, iOrder] { model.ArrangeNodes(model.Root(), iOrder); }; };
    const auto byRows = [&](std::vector<int> iRows) { return [&model, iRows] { model.ArrangeRows(model.Root(), iRows); }; };
    const struct {
        const char* Name;
        std::function<void()> Arrange;
    } cases[] = {
        {"a row missing", byNodes({rows[4], rows[3], rows[2], rows[1]})},
        {"a row more", byNodes({rows[4], rows[3], rows[2], rows[1], rows[0], rows[0]})},
        {"a row twice", byNodes({rows[4], rows[3], rows[3], rows[1], rows[0]})},
        {"a row of no parent here", byNodes({rows[4], rows[3], &stranger, rows[1], rows[0]})},
        {"a null row", byNodes({rows[4], rows[3], nullptr, rows[1], rows[0]})},
        {"no rows", byNodes({})},
        {"row numbers: one missing", byRows({4, 3, 2, 1})},
        {"row numbers: one twice", byRows({4, 3, 3, 1, 0})},
        {"row numbers: past the end", byRows({5, 3, 2, 1, 0})},
        {"row numbers: negative", byRows({4, 3, 2, 1, -1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_THROW(c.Arrange(), Exception);
        EXPECT_EQ(aboutToChange.count(), 0) << "a layout change was begun";
        EXPECT_EQ(changed.count(), 0);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(Row(i), rows[i]);
        expectRows("ABCDE");
    }

    model.ArrangeNodes(model.Root(), {rows[4], rows[3], rows[2], rows[1], rows[0]});
    EXPECT_EQ(aboutToChange.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    expectRows("EDCBA");
    // By row numbers: the row now first (E) goes to the end, the others move up one.
    model.ArrangeRows(model.Root(), {4, 0, 1, 2, 3});
    EXPECT_EQ(aboutToChange.count(), 2);
    EXPECT_EQ(changed.count(), 2);
    expectRows("DCBAE");
    // The list's own order comes back at its next change.
    const int syncs = fTree->SyncCount();
    fList->Move(0, 4);
    ASSERT_TRUE(WaitForSync(syncs));
    expectRows("BCDEA");
}

// An item the list holds twice has a row for each place (such lists take the general routine);
// the rows of the other items are kept as everywhere.
TEST_F(ListTreeTest, AnItemHeldTwiceHasARowForEachPlace)
{
    Fill("ABAC");
    ShowTree();
    ASSERT_EQ(Rows(), "ABAC");
    TListTreeNode* const b = Row(1);
    TListTreeNode* const c = Row(3);
    const struct {
        const char* Name;
        std::function<void()> Change;
        const char* After;
    } steps[] = {
        {"move", [&] { fList->Move(3, 0); }, "CABA"},
        {"the item once more", [&] { fList->Add(Rule('A')); }, "CABAA"},
        {"one of its places deleted", [&] { fList->Delete(1); }, "CBAA"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        const int syncs = fTree->SyncCount();
        step.Change();
        ASSERT_TRUE(WaitForSync(syncs));
        EXPECT_EQ(ListLetters(), step.After);
        EXPECT_EQ(Rows(), step.After);
        EXPECT_EQ(fTree->Model()->NodeOf(IndexOfLetter('B')), b);
        EXPECT_EQ(fTree->Model()->NodeOf(IndexOfLetter('C')), c);
    }
}

TEST_F(ListTreeTest, SelectionAndDeletionGoThroughTheList)
{
    Fill("ABCDE");
    ShowTree();
    // Selected out of tree order: the selection list comes in tree order.
    for (char l : {'D', 'B', 'E'})
        fTree->selectionModel()->select(IndexOfLetter(l), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Ref<IBaseList> selection = fTree->GetSelection();
    std::string letters;
    for (int i = 0; i < selection->GetCount(); ++i)
        letters += Letter(selection->GetListItem(i).get());
    EXPECT_EQ(letters, "BDE");
    EXPECT_EQ(ListLetters(), "ABCDE") << "a selection copies nothing out of the list";

    const int syncs = fTree->SyncCount();
    Ref<IBaseList> deleted = fTree->DeleteSelected();
    letters.clear();
    for (int i = 0; i < deleted->GetCount(); ++i)
        letters += Letter(deleted->GetListItem(i).get());
    EXPECT_EQ(letters, "BDE");
    EXPECT_EQ(ListLetters(), "AC");
    ASSERT_TRUE(WaitForSync(syncs));
    EXPECT_EQ(Rows(), "AC");

    fTree->AttachList(nullptr);
    EXPECT_EQ(fTree->Model()->rowCount(), 0);
    EXPECT_THROW(fTree->GetSelection(), Exception);
}

TEST_F(ListTreeTest, CheckBoxesShowAndSwitchEnabled)
{
    Fill("AB");
    dynamic_cast<IConfigObject*>(Rule('B'))->SetEnabled(false);
    ShowTree();
    fTree->Model()->SetCheckBoxes(true);
    TListTreeModel& model = *fTree->Model();
    EXPECT_EQ(model.data(IndexOfLetter('A'), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model.data(IndexOfLetter('B'), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_TRUE(model.flags(IndexOfLetter('A')) & Qt::ItemIsUserCheckable);
    ASSERT_TRUE(model.setData(IndexOfLetter('A'), Qt::Unchecked, Qt::CheckStateRole));
    ASSERT_TRUE(model.setData(IndexOfLetter('B'), Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(dynamic_cast<IConfigObject*>(Rule('A'))->GetEnabled());
    EXPECT_TRUE(dynamic_cast<IConfigObject*>(Rule('B'))->GetEnabled());
    // For looking at: the rows with their check boxes and captions (next to the binary).
    fTree->selectionModel()->select(IndexOfLetter('B'), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(fTree->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/test_gui_list_tree.png")));
    fTree->Model()->SetCheckBoxes(false);
    EXPECT_FALSE(model.data(IndexOfLetter('A'), Qt::CheckStateRole).isValid());
}

// INI export of a selection numbers its sections from 0 whatever the objects' places; an import
// reads from 0 up to the first missing number and says how many objects came in, none included.
TEST_F(ListTreeTest, IniExportNumbersFromZeroAndImportCountsWhatItAppended)
{
    Fill("ABC");
    auto* a = dynamic_cast<IConfigObject*>(Rule('A'));
    auto* c = dynamic_cast<IConfigObject*>(Rule('C'));
    c->SetEnabled(false);
    Ref<IBaseList> selection = fList->CreateEmpty();
    selection->Add(Rule('C'));
    selection->Add(Rule('A'));
    const QString prefix = fList->GetSectionPrefix();
    const auto header = [&](int iNumber) { return QStringLiteral("[%1%2]").arg(prefix).arg(iNumber); };
    const QString text = ConfigObjectsToIni(QueryRef<IConfigObjectList>(selection.get()).get());
    ASSERT_TRUE(text.startsWith(header(0) + QLatin1Char('\n'))) << text.toStdString();
    EXPECT_TRUE(text.contains(header(1) + QLatin1Char('\n'))) << text.toStdString();
    EXPECT_FALSE(text.contains(header(2))) << text.toStdString();

    struct TCase {
        const char* Name;
        QString Text;
        int Imported;
    };
    QString fromOne = text;
    fromOne.replace(header(1), QStringLiteral("[later]")).replace(header(0), header(1));
    QString gap = text;
    gap.replace(header(1), header(2));
    const TCase cases[] = {
        {"the export", text, 2},
        {"numbered from 1", fromOne, 0},
        {"a gap after 0", gap, 1},
        {"empty", QString(), 0},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Name);
        const int before = fList->GetCount();
        const int imported = AppendConfigObjectsFromIni(fList.get(), k.Text);
        EXPECT_EQ(imported, k.Imported);
        EXPECT_EQ(fList->GetCount(), before + k.Imported);
        EXPECT_EQ(ImportedObjectsText(imported), QString::number(k.Imported) + QStringLiteral(" objects imported."));
        if (k.Imported == 2) {
            // New objects with the exported settings, in the exported order: C (disabled), then A.
            auto* first = dynamic_cast<IConfigObject*>(fList->GetListItem(before).get());
            auto* second = dynamic_cast<IConfigObject*>(fList->GetListItem(before + 1).get());
            ASSERT_TRUE(first && second);
            EXPECT_NE(first, c);
            EXPECT_NE(second, a);
            EXPECT_FALSE(first->GetEnabled());
            EXPECT_TRUE(second->GetEnabled());
        }
    }
}

}  // namespace
