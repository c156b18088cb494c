// List configuration pages on real lists and the factory's real classes of the start-up instance:
// the Add menu grouped by category, Remove behind its question, INI export and import through
// the page's buttons (the file's sections numbered from 0; the operator told how many objects an
// import brought, none included) and a screenshot of a page (test_gui_list_page.png next to the
// binary).
#include "list_tree_bed.h"

#include "gui/config/dialog_base.h"
#include "gui/config/list_page.h"
#include "classes/model/update_object.h"

#include <gtest/gtest.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <set>

using namespace listtreetest;

namespace {

// A page of actions: the factory's action classes to add, in a serialisable list tree.
class TActionListTestPage : public TBaseListConfigPageForm {
    SENDALON_CLASS(TActionListTestPage, TBaseListConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TActionListTestPage")
            .Add<AddClassesGUIDAttribute>(IID_IAction)
            .Add<TreeViewClassAttribute>(&MakeListTreeView<TSerializableListTreeView>);
    }
    using TBaseListConfigPageForm::TBaseListConfigPageForm;
};

// A page that declares nothing to add.
class TPlainListTestPage : public TBaseListConfigPageForm {
    SENDALON_CLASS(TPlainListTestPage, TBaseListConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TPlainListTestPage"); }
    using TBaseListConfigPageForm::TBaseListConfigPageForm;
};

// What the object dialogs of a test answer, and what they saw.
struct TDialogRun {
    bool PreConfigure = true;
    bool Ok = true;
    IBaseList* List = nullptr;
    std::vector<IInterface*> Shown;
    std::vector<bool> InListWhenShown;
};
TDialogRun gDialogs;

// The object dialog of AutoMix rules, for the tests that register it.
class TRuleTestDialog : public TBaseConfigForm {
    SENDALON_CLASS(TRuleTestDialog, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TRuleTestDialog").Add<SupportsObjectAttribute>(&ObjectImplements<IAutoMixRule>);
    }
    static bool PreConfigureObject(IInstanceData*, IInterface*, void*) { return gDialogs.PreConfigure; }
    TRuleTestDialog(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance, TSkinManager* iSkin)
        : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkin)
    {
    }
};

class ListPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gDialogs = {};
        // An object dialog that opens is answered as gDialogs says (OK unless a test says
        // otherwise, should a class the test adds have a dialog of the program's own).
        fDialogAnswerer = std::make_unique<QTimer>();
        QObject::connect(fDialogAnswerer.get(), &QTimer::timeout, [] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* dialog = dynamic_cast<TBaseConfigForm*>(window);
                if (!dialog || !dialog->isVisible())
                    continue;
                gDialogs.Shown.push_back(dialog->Object().get());
                gDialogs.InListWhenShown.push_back(gDialogs.List && gDialogs.List->IndexOf(dialog->Object().get()) >= 0);
                if (gDialogs.Ok)
                    dialog->OkClick();
                else
                    dialog->CancelClick();
            }
        });
        fDialogAnswerer->start(20);
    }
    void TearDown() override { gDialogs = {}; }

    template <class TPage>
    std::unique_ptr<TPage> Page(IBaseList* iList)
    {
        auto page = std::make_unique<TPage>(nullptr, false, fBed.Instance(), nullptr);
        page->AttachList(iList);
        page->SetPrompts(TListPagePrompts{
            [this](const QString& iQuestion) {
                fAsked.push_back(iQuestion);
                return fAnswer;
            },
            [this](bool iSave) {
                fFileAsked.push_back(iSave);
                return fFileName;
            },
            [this](const QString& iText) { fTold.push_back(iText); },
            [this](const QString& iText) { fErrors.push_back(iText); },
        });
        return page;
    }

    TListBed fBed;
    std::unique_ptr<QTimer> fDialogAnswerer;
    std::vector<QString> fAsked;
    bool fAnswer = false;
    std::vector<bool> fFileAsked;
    QString fFileName;
    std::vector<QString> fTold;
    std::vector<QString> fErrors;
};

TEST_F(ListPageTest, AddOffersTheFactoryClassesGroupedByCategory)
{
    // No classes: nothing to add.
    {
        Ref<IBaseList> list = fBed.ActionList("p");
        auto page = Page<TPlainListTestPage>(list.get());
        EXPECT_FALSE(page->AddAction()->isEnabled());
        EXPECT_EQ(page->AddButton()->menu(), nullptr);
        page->AddAction()->trigger();
        EXPECT_EQ(list->GetCount(), 1);
    }
    // One class (the AutoMix rules have one): a plain button that makes it at once.
    {
        Ref<IBaseList> list = fBed.RuleList("A");
        auto page = Page<TConfigObjectListConfigPageForm>(list.get());
        ASSERT_EQ(page->AddClasses().size(), 1);
        EXPECT_TRUE(page->AddAction()->isEnabled());
        EXPECT_EQ(page->AddButton()->menu(), nullptr);
        EXPECT_TRUE(page->AddMenu()->actions().isEmpty());
        page->AddAction()->trigger();
        ASSERT_EQ(fBed.Letters(list.get()), "A?");
        EXPECT_NE(dynamic_cast<IAutoMixRule*>(list->GetListItem(1).get()), nullptr);
    }
    // The actions: a drop-down menu, group items first in the order of their categories' first
    // classes, every class once under its category's group (at the top without one).
    Ref<IBaseList> list = fBed.ActionList("");
    auto page = Page<TActionListTestPage>(list.get());
    const QList<Ref<IFactoryClass>> classes = fBed.Factory()->GetClasses(IID_IAction);
    ASSERT_GT(classes.size(), 1);
    ASSERT_EQ(page->AddClasses().size(), classes.size());
    EXPECT_EQ(page->AddButton()->menu(), page->AddMenu());
    QStringList categories;
    for (const Ref<IFactoryClass>& c : classes)
        if (!c->GetClassCategory().isEmpty() && !categories.contains(c->GetClassCategory()))
            categories << c->GetClassCategory();
    ASSERT_TRUE(categories.contains(QStringLiteral("File")));
    const QList<QAction*> top = page->AddMenu()->actions();
    std::map<int, QString> placeOfClass;  // class index -> its group's caption ("" at the top)
    int groupsSeen = 0;
    bool leafSeen = false;
    for (QAction* entry : top) {
        if (QMenu* group = entry->menu()) {
            EXPECT_FALSE(leafSeen) << "group items come first";
            EXPECT_EQ(entry->data().toInt(), -1);
            ASSERT_LT(groupsSeen, categories.size());
            EXPECT_EQ(entry->text(), categories[groupsSeen]);
            ++groupsSeen;
            for (QAction* leaf : group->actions())
                EXPECT_TRUE(placeOfClass.emplace(leaf->data().toInt(), entry->text()).second);
        } else {
            leafSeen = true;
            EXPECT_TRUE(placeOfClass.emplace(entry->data().toInt(), QString()).second);
        }
    }
    EXPECT_EQ(groupsSeen, categories.size());
    ASSERT_EQ(int(placeOfClass.size()), classes.size());
    QStringList inFile;
    for (const auto& [index, group] : placeOfClass) {
        EXPECT_EQ(group, classes[index]->GetClassCategory()) << classes[index]->GetClassDescription().toStdString();
        if (group == QStringLiteral("File"))
            inFile << classes[index]->GetClassDescription();
    }
    EXPECT_TRUE(inFile.contains(QStringLiteral("Play file")) && inFile.contains(QStringLiteral("Insert file")))
        << inFile.join(u',').toStdString();

    // Clicking a class's item makes one of that class.
    QAction* noAction = nullptr;
    for (QAction* group : top)
        for (QAction* leaf : group->menu() ? group->menu()->actions() : QList<QAction*>{group})
            if (leaf->text() == QStringLiteral("No action"))
                noAction = leaf;
    ASSERT_TRUE(noAction);
    // The new action goes through the dialog start-up registers for any action; OK adds it.
    gDialogs.List = list.get();
    noAction->trigger();
    ASSERT_EQ(gDialogs.Shown.size(), 1u);
    EXPECT_FALSE(gDialogs.InListWhenShown[0]);
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->GetListItem(0).get(), gDialogs.Shown[0]);
    EXPECT_EQ(dynamic_cast<IUpdateObject*>(list->GetListItem(0).get())->GetObjectClassDescription(),
              QStringLiteral("No action"));
}

TEST_F(ListPageTest, IniExportAndImportThroughTheButtons)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Ref<IBaseList> list = fBed.RuleList("ABC");
    dynamic_cast<IConfigObject*>(fBed.Object('C'))->SetEnabled(false);
    auto page = Page<TConfigObjectListConfigPageForm>(list.get());
    const QString prefix = QueryRef<IConfigObjectList>(list)->GetSectionPrefix();
    const auto header = [&](int iNumber) { return QStringLiteral("[%1%2]").arg(prefix).arg(iNumber); };

    EXPECT_TRUE(page->ImportAction()->isEnabled());
    EXPECT_FALSE(page->ExportAction()->isEnabled()) << "nothing selected";

    // Export of C and A (written in tree order: A, C) numbers the sections from 0.
    fBed.Select(*page->TreeView(), "CA");
    EXPECT_TRUE(page->ExportAction()->isEnabled());
    fFileName = dir.filePath(QStringLiteral("rules.ini"));
    page->ExportAction()->trigger();
    ASSERT_EQ(fFileAsked, std::vector<bool>{true});
    QFile file(fFileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    EXPECT_TRUE(text.startsWith(header(0))) << text.toStdString();
    EXPECT_TRUE(text.contains(header(1))) << text.toStdString();
    EXPECT_FALSE(text.contains(header(2))) << text.toStdString();

    // Importing that file appends two new objects with the exported settings.
    page->ImportAction()->trigger();
    EXPECT_EQ(fFileAsked, (std::vector<bool>{true, false}));
    EXPECT_EQ(fBed.Letters(list.get()), "ABC??");
    EXPECT_EQ(fTold, std::vector<QString>{QStringLiteral("2 objects imported.")});
    EXPECT_TRUE(dynamic_cast<IConfigObject*>(list->GetListItem(3).get())->GetEnabled());
    EXPECT_FALSE(dynamic_cast<IConfigObject*>(list->GetListItem(4).get())->GetEnabled());

    // A file numbered from 1 brings nothing, and the operator is told so.
    QString fromOne = text;
    fromOne.replace(header(1), QStringLiteral("[later]")).replace(header(0), header(1));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(fromOne.toUtf8());
    file.close();
    page->ImportAction()->trigger();
    EXPECT_EQ(list->GetCount(), 5);
    ASSERT_EQ(fTold.size(), 2u);
    EXPECT_EQ(fTold[1], QStringLiteral("0 objects imported."));

    // Cancelled file choices do nothing.
    fFileName.clear();
    page->ImportAction()->trigger();
    page->ExportAction()->trigger();
    EXPECT_EQ(list->GetCount(), 5);
    EXPECT_EQ(fTold.size(), 2u);
    EXPECT_TRUE(fErrors.empty());
}

TEST_F(ListPageTest, RemoveAlwaysAsksAndTheCommandsFollowTheFocus)
{
    Ref<IBaseList> list = fBed.RuleList("ABCD");
    auto page = Page<TConfigObjectListConfigPageForm>(list.get());
    TBaseListTreeView* tree = page->TreeView();
    EXPECT_TRUE(dynamic_cast<TConfigObjectListTreeView*>(tree)) << "the page's tree class";
    EXPECT_FALSE(page->RemoveAction()->isEnabled()) << "no focused row";
    EXPECT_FALSE(page->ConfigureAction()->isEnabled());

    // The tree itself would not ask (its confirmation is the page's); Remove always does.
    tree->SetDeleteConfirmation(false);
    fBed.Select(*tree, "B");
    EXPECT_TRUE(page->RemoveAction()->isEnabled());
    EXPECT_TRUE(page->ConfigureAction()->isEnabled());
    page->RemoveAction()->trigger();
    ASSERT_EQ(fAsked.size(), 1u);
    EXPECT_EQ(fAsked[0], QStringLiteral("Remove selected items?"));
    EXPECT_EQ(fBed.Letters(list.get()), "ABCD");
    fAnswer = true;
    page->RemoveAction()->trigger();
    EXPECT_EQ(fBed.Letters(list.get()), "ACD");
    ASSERT_TRUE(TListBed::WaitForRows(*tree));

    // For looking at: the page with a few rules, one switched off and one selected.
    dynamic_cast<IConfigObject*>(fBed.Object('C'))->SetEnabled(false);
    fBed.Select(*tree, "D");
    page->resize(571, 300);
    page->show();
    guitest::PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(page->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/test_gui_list_page.png")));
}

// New objects and Configure go through the object's dialog: PreConfigureObject may refuse a
// new object, OK adds it, Cancel leaves the list as it was (also when the object was put into
// the list before its dialog opened); Configure opens the focused object's dialog only when its
// row is also selected.
TEST_F(ListPageTest, NewAndConfiguredObjectsGoThroughTheirDialog)
{
    FactoryOf(fBed.Instance())->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TRuleTestDialog>().get(), 0);
    struct TCase {
        const char* Name;
        bool PreConfigure;
        bool AddBefore;
        bool Ok;
        int Shown;
        bool InListWhenShown;
        bool Added;
    };
    const TCase cases[] = {
        {"OK adds", true, false, true, 1, false, true},
        {"Cancel adds nothing", true, false, false, 1, false, false},
        {"refused before the dialog", false, false, true, 0, false, false},
        {"added first, OK keeps it", true, true, true, 1, true, true},
        {"added first, Cancel takes it out", true, true, false, 1, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IBaseList> list = fBed.RuleList("");
        auto page = Page<TConfigObjectListConfigPageForm>(list.get());
        page->SetAddBeforeConfigure(c.AddBefore);
        gDialogs = {};
        gDialogs.PreConfigure = c.PreConfigure;
        gDialogs.Ok = c.Ok;
        gDialogs.List = list.get();
        page->AddAction()->trigger();
        ASSERT_EQ(int(gDialogs.Shown.size()), c.Shown);
        if (c.Shown > 0)
            EXPECT_EQ(gDialogs.InListWhenShown[0], c.InListWhenShown);
        EXPECT_EQ(list->GetCount(), c.Added ? 1 : 0);
    }

    Ref<IBaseList> list = fBed.RuleList("ABC");
    auto page = Page<TConfigObjectListConfigPageForm>(list.get());
    TBaseListTreeView* tree = page->TreeView();
    gDialogs = {};
    fBed.Select(*tree, "B");
    const QModelIndex b = tree->Model()->IndexOf(fBed.NodeOf(*tree, 'B'));
    emit tree->doubleClicked(b);
    ASSERT_EQ(gDialogs.Shown, std::vector<IInterface*>{fBed.Object('B')});
    // Focused, no longer selected: nothing opens.
    tree->selectionModel()->select(b, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    ASSERT_EQ(tree->currentIndex().row(), b.row());
    emit tree->doubleClicked(b);
    page->ConfigureAction()->trigger();
    EXPECT_EQ(gDialogs.Shown.size(), 1u);
}

}  // namespace
