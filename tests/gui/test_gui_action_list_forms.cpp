// The action-list editor and the dialogs that hold an action list (the action-list action, the
// user-defined action command, the actions marker) and the cue-marker dialog, offscreen on the
// program's start-up instance. An operator's whole round of edits (add a kind, edit one in its
// own dialog, rename in place, reorder, remove) is undone by Cancel, down to every action the
// object held, and stored by OK; the marker's time holds positions of a day and more and keeps a
// position the operator leaves alone exactly. Screenshots go to SENDALON_SCREENSHOT_DIR when it
// is set.
#include "../app/startup_instance.h"
#include "gui_shots.h"

#include "classes/xml/sxml.h"
#include "gui/actionforms/action_list_forms.h"
#include "gui/config/dialog_base.h"
#include "tools/actions/action_commands.h"
#include "tools/actions/action_list.h"
#include "tools/actions/actions_cue_data.h"
#include "tools/actions/playout_actions.h"

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;

namespace {

const QString kTwoActions = u"<Action Class=\"ExecuteCommand\"><Command>PLAYLIST 1 NEXT</Command></Action>"
                            "<Action Class=\"DummyAction\"><Title>Marker</Title></Action>"_s;

void Screenshot(QWidget* iForm, const QString& iName)
{
    iForm->resize(iForm->sizeHint().expandedTo(QSize(520, 420)));
    guitest::SaveScreenshot(iForm, iName);
}

// The rows the tree shows now.
QStringList ShownRows(TEditActionListForm* iEditor)
{
    QStringList rows;
    TListTreeModel* model = iEditor->TreeView()->Model();
    for (int r = 0; r < model->rowCount(); ++r)
        rows << model->index(r, 0).data().toString();
    return rows;
}

// The rows as the tree shows them once the list's change messages have come in.
QStringList Rows(TEditActionListForm* iEditor)
{
    iEditor->TreeView()->SyncWithList();
    return ShownRows(iEditor);
}

Ref<IAction> ActionAt(IActionList* iList, int iIndex)
{
    return QueryRef<IAction>(dynamic_cast<IBaseList*>(iList)->GetListItem(iIndex));
}

QStringList StoredActions(IActionList* iList)
{
    QStringList result;
    for (int i = 0; i < iList->GetActionCount(); ++i)
        result << ActionAt(iList, i)->GetXML(false);
    return result;
}

void Focus(TEditActionListForm* iEditor, int iRow)
{
    TBaseListTreeView* tree = iEditor->TreeView();
    const QModelIndex index = tree->Model()->index(iRow, 0);
    tree->setCurrentIndex(index);
    tree->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// The next modal dialog that opens gets iEdit, then OK.
void ConfirmNextDialog(std::function<void(TBaseConfigForm*)> iEdit)
{
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [iEdit, poll] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* form = dynamic_cast<TBaseConfigForm*>(widget);
            if (form && form->isVisible() && form->windowModality() == Qt::ApplicationModal) {
                iEdit(form);
                form->OkClick();
                return;
            }
        }
        QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
}

// A dialog that holds a list: how to make its object and reach the object's own list.
struct THolder {
    QString Name;
    std::function<Ref<ISerializable>(IInstanceData*)> Make;
    std::function<Ref<IActionList>(ISerializable*)> List;
    std::function<TEditActionListForm*(TBaseConfigForm*)> Editor;
};

class ActionListFormsTest : public ::testing::Test {
protected:
    ActionListFormsTest() : fInstance(OfflineStartup()) { }

    TBaseConfigForm* Open(IInterface* iObject)
    {
        Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance.get(), iObject);
        if (!adapter)
            return nullptr;
        TBaseConfigForm* form = adapter->CreateEmbeddedConfigForm(nullptr, fInstance.get(), nullptr, iObject);
        form->SwitchEmbedded(false);
        return form;
    }

    void Fill(IActionList* iList)
    {
        dynamic_cast<ISerializable*>(iList)->LoadFromXML(
            CreateXMLDocFromXML(u"<ActionList>"_s + kTwoActions + u"</ActionList>"_s)->GetDocumentElement().get());
    }

    TStartupInstance fInstance;
};

TEST_F(ActionListFormsTest, EditsInsideTheListDialogsAreUndoneByCancelAndStoredByOk)
{
    const THolder holders[] = {
        {u"action_command"_s,
         [](IInstanceData* i) { return Ref<ISerializable>(Create<TActionCommand>(i).get()); },
         [](ISerializable* o) { return dynamic_cast<IActionCommand*>(o)->GetActions(); },
         [](TBaseConfigForm* f) {
             auto* form = dynamic_cast<TActionCommandConfigForm*>(f);
             return form ? form->Editor() : nullptr;
         }},
        {u"actions_marker"_s,
         [](IInstanceData* i) { return Ref<ISerializable>(Create<TActionsCueDataItem>(i, 12.5).get()); },
         [](ISerializable* o) { return dynamic_cast<IActionsCueDataItem*>(o)->GetActions(); },
         [](TBaseConfigForm* f) {
             auto* form = dynamic_cast<TActionsCueDataItemConfigForm*>(f);
             return form ? form->Editor() : nullptr;
         }},
        {u"action_list_action"_s,
         [](IInstanceData* i) { return Ref<ISerializable>(Create<TActionListAction>(i).get()); },
         [](ISerializable* o) { return dynamic_cast<IActionListAction*>(o)->GetActionList(); },
         [](TBaseConfigForm* f) {
             auto* form = dynamic_cast<TActionListActionConfigForm*>(f);
             return form ? form->Editor() : nullptr;
         }},
    };
    for (const THolder& h : holders) {
        SCOPED_TRACE(h.Name.toStdString());
        Ref<ISerializable> object = h.Make(fInstance.get());
        Ref<IActionList> stored = h.List(object.get());
        Fill(stored.get());
        const QString objectBefore = object->GetXML(false);
        const Ref<IAction> first = ActionAt(stored.get(), 0);
        const Ref<IAction> second = ActionAt(stored.get(), 1);
        const QStringList actionsBefore = StoredActions(stored.get());

        // One round of edits through the editor, as the operator makes them.
        const auto edit = [&](TBaseConfigForm* iForm) {
            TEditActionListForm* editor = h.Editor(iForm);
            ASSERT_TRUE(editor);
            EXPECT_EQ(Rows(editor), (QStringList {first->GetCaption(), u"Marker"_s}));
            // The first action in its own dialog: a title.
            Focus(editor, 0);
            ConfirmNextDialog([](TBaseConfigForm* iActionForm) {
                auto* dialog = dynamic_cast<TBaseActionConfigForm*>(iActionForm);
                ASSERT_TRUE(dialog);
                dialog->Title()->setText(u"Next song"_s);
            });
            editor->ConfigureClick();
            // The second renamed in place; then moved to the front.
            TListTreeModel* model = editor->TreeView()->Model();
            EXPECT_TRUE(model->setData(model->index(1, 0), u"Jingle"_s, Qt::EditRole));
            Focus(editor, 1);
            auto* tree = dynamic_cast<TSerializableListTreeView*>(editor->TreeView());
            ASSERT_TRUE(tree);
            std::unique_ptr<QMimeData> drag(tree->SelectionMimeData());
            EXPECT_TRUE(tree->DropData(drag.get(), tree, model->Root()->Children[0].get(), ldmAbove, Qt::NoModifier));
            // A new "No action" from the registered kinds, through its dialog.
            int dummy = -1;
            for (int i = 0; i < editor->AddClasses().size(); ++i)
                if (editor->AddClasses()[i]->GetClassDescription() == u"No action"_s)
                    dummy = i;
            ASSERT_GE(dummy, 0);
            EXPECT_GT(editor->AddClasses().size(), 10);
            ConfirmNextDialog([](TBaseConfigForm* iActionForm) {
                dynamic_cast<TBaseActionConfigForm*>(iActionForm)->Title()->setText(u"Added"_s);
            });
            editor->AddClass(dummy);
            // Shown at once: action lists send no change messages the tree could wait for.
            EXPECT_EQ(ShownRows(editor), (QStringList {u"Jingle"_s, u"Next song"_s, u"Added"_s}));
            // And the added one removed again, then the first.
            TListPagePrompts yes;
            yes.ConfirmYesNo = [](const QString&) { return true; };
            editor->SetPrompts(yes);
            Focus(editor, 2);
            editor->RemoveClick();
            EXPECT_EQ(Rows(editor), (QStringList {u"Jingle"_s, u"Next song"_s}));
        };

        {
            std::unique_ptr<TBaseConfigForm> form(Open(object.get()));
            ASSERT_TRUE(form);
            edit(form.get());
            Screenshot(form.get(), u"action_list_form_"_s + h.Name);
            form->CancelClick();
        }
        EXPECT_EQ(object->GetXML(false), objectBefore);
        EXPECT_EQ(StoredActions(stored.get()), actionsBefore);
        EXPECT_EQ(first->GetTitle(), QString());
        EXPECT_EQ(second->GetTitle(), u"Marker"_s);

        {
            std::unique_ptr<TBaseConfigForm> form(Open(object.get()));
            ASSERT_TRUE(form);
            edit(form.get());
            form->OkClick();
        }
        Ref<IActionList> after = h.List(object.get());
        ASSERT_EQ(after->GetActionCount(), 2);
        EXPECT_EQ(ActionAt(after.get(), 0)->GetTitle(), u"Jingle"_s);
        EXPECT_EQ(ActionAt(after.get(), 1)->GetTitle(), u"Next song"_s);
        EXPECT_TRUE(ActionAt(after.get(), 1)->GetXML(false).contains(u"PLAYLIST 1 NEXT"_s));
    }
}

TEST_F(ActionListFormsTest, TheEditorShowsTitlesOrCaptionsAndSavesAndLoadsListFiles)
{
    Ref<TActionList> list = Create<TActionList>(fInstance.get());
    Fill(list.get());
    auto editor = std::make_unique<TEditActionListForm>(nullptr, true, fInstance.get());
    editor->SetActionList(list.get());
    TListTreeModel* model = editor->TreeView()->Model();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), u"Action"_s);
    EXPECT_TRUE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    // Emptying a title brings the caption back.
    EXPECT_TRUE(model->setData(model->index(1, 0), u"  "_s, Qt::EditRole));
    EXPECT_EQ(list->GetItem(1)->GetTitle(), QString());
    EXPECT_EQ(model->index(1, 0).data().toString(), list->GetItem(1)->GetCaption());
    Screenshot(editor.get(), u"action_list_editor"_s);

    QTemporaryDir folder;
    const QString file = folder.filePath(u"news.qva"_s);
    const QString missing = folder.filePath(u"none.qva"_s);
    QString asked = file;
    QStringList errors;
    TListPagePrompts prompts;
    prompts.FileName = [&](bool) { return asked; };
    prompts.ShowError = [&](const QString& iText) { errors << iText; };
    editor->SetPrompts(prompts);
    ASSERT_TRUE(editor->SaveAction()->isEnabled());
    editor->SaveClick();

    // Loading replaces what the other list held.
    Ref<TActionList> other = Create<TActionList>(fInstance.get());
    other->LoadFromXML(CreateXMLDocFromXML(u"<ActionList><Action Class=\"DummyAction\"><Title>Old</Title></Action>"
                                           "<Action Class=\"DummyAction\"/><Action Class=\"DummyAction\"/></ActionList>"_s)
                           ->GetDocumentElement()
                           .get());
    editor->SetActionList(other.get());
    editor->LoadClick();
    EXPECT_EQ(other->GetXML(false), list->GetXML(false));
    EXPECT_TRUE(errors.isEmpty());
    // A file that cannot be read is reported and leaves the list.
    asked = missing;
    editor->LoadClick();
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(other->GetXML(false), list->GetXML(false));
    // Without a list nothing can be loaded or saved.
    editor->SetActionList(nullptr);
    EXPECT_FALSE(editor->LoadAction()->isEnabled());
    EXPECT_FALSE(editor->SaveAction()->isEnabled());
}

TEST_F(ActionListFormsTest, TheMarkerTimeHoldsAnyPositionAndKeepsOneLeftAlone)
{
    struct TCase {
        double Position;
        QString Time;
        int Milliseconds;
    };
    const TCase cases[] = {
        {0, u"0:00:00"_s, 0},
        {3723.045, u"1:02:03"_s, 45},
        {86399.999, u"23:59:59"_s, 999},
        {90000, u"25:00:00"_s, 0},
        {360000.5, u"100:00:00"_s, 500},
        // A cue sheet's frame (1/75 s) lies between milliseconds.
        {7 + 2.0 / 75, u"0:00:07"_s, 27},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Time.toStdString());
        Ref<TActionsCueDataItem> marker = Create<TActionsCueDataItem>(fInstance.get(), c.Position);
        std::unique_ptr<TBaseConfigForm> form(Open(marker.get()));
        auto* dialog = dynamic_cast<TBaseCueDataItemConfigForm*>(form.get());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->Time()->text(), c.Time);
        EXPECT_EQ(dialog->Milliseconds()->value(), c.Milliseconds);
        EXPECT_EQ(dialog->Milliseconds()->text(), u"%1"_s.arg(c.Milliseconds, 3, 10, QLatin1Char('0')));
        if (c.Position == 90000)
            Screenshot(dialog, u"cue_marker_form"_s);
        dialog->OkClick();
        EXPECT_EQ(marker->GetPosition(), c.Position);
    }

    // Positions typed by the operator, and texts that are no time.
    struct TEdit {
        QString Time;
        int Milliseconds;
        double Stored;  // -1: refused, the position stays
    };
    const TEdit edits[] = {
        {u"25:00:00"_s, 0, 90000},
        {u"1:02:03"_s, 45, 3723.045},
        {u"0:00:00"_s, 1, 0.001},
        {u"1:60:00"_s, 0, -1},
        {u"abc"_s, 0, -1},
        {QString(), 0, -1},
    };
    for (const TEdit& e : edits) {
        SCOPED_TRACE(e.Time.toStdString());
        Ref<TBaseCueDataItem> marker = Create<TBaseCueDataItem>(fInstance.get(), 42.0);
        std::unique_ptr<TBaseConfigForm> form(Open(marker.get()));
        auto* dialog = dynamic_cast<TBaseCueDataItemConfigForm*>(form.get());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dynamic_cast<TActionsCueDataItemConfigForm*>(form.get()), nullptr);
        QStringList errors;
        dialog->SetErrorDisplay([&](const QString& iText) { errors << iText; });
        // Set as stored text, past the validator, as a paste of another program would be.
        dialog->Time()->setValidator(nullptr);
        dialog->Time()->setText(e.Time);
        dialog->Milliseconds()->setValue(e.Milliseconds);
        dialog->OkClick();
        if (e.Stored < 0) {
            EXPECT_EQ(errors.size(), 1);
            EXPECT_EQ(marker->GetPosition(), 42.0);
        } else {
            EXPECT_TRUE(errors.isEmpty());
            EXPECT_EQ(marker->GetPosition(), e.Stored);
        }
    }
}

}  // namespace
