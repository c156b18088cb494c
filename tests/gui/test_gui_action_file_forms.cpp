// The dialogs of the file and playlist actions, offscreen on the program's start-up instance: the
// factory finds each for its action; the playlist dialog offers "(automatic)" and the registered
// importers, keeps a stored importer this program does not have (shown as missing) unless the
// operator picks another, and reads and writes the import tasks and options; the stream dialog
// shows and stores the duration ("unlimited" is 0) and refuses a text that is no duration.
// Screenshots go to
// SENDALON_SCREENSHOT_DIR (or the temporary folder).
#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "classes/files/file_tools.h"
#include "classes/xml/sxml.h"
#include "gui/actionforms/file_action_forms.h"
#include "gui/config/dialog_base.h"
#include "tools/actions/action_list.h"
#include "tools/actions/playout_actions.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QRadioButton>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;

namespace {

// Wraps the element in an ActionList document and lets the list's own loader build the action, so
// the tests start from stored XML. The reference is empty unless exactly one action was loaded;
// callers check the result with ASSERT_TRUE before using it.
Ref<IAction> ReadAction(IInstanceData* iInstance, const QString& iElement)
{
    Ref<TActionList> list = Create<TActionList>(iInstance);
    list->LoadFromXML(
        CreateXMLDocFromXML(u"<ActionList>"_s + iElement + u"</ActionList>"_s)->GetDocumentElement().get());
    return list->GetActionCount() == 1 ? list->GetItem(0) : Ref<IAction>();
}

// Renders the form with grab(), which needs no visible window. The result of save() is not
// checked, so a picture that cannot be written does not fail a test.
void Screenshot(QWidget* iForm, const QString& iName)
{
    const QString folder = qEnvironmentVariable("SENDALON_SCREENSHOT_DIR", QDir::tempPath());
    // expandedTo takes the larger value for width and height separately: a size hint of 300 x 500
    // gives 460 x 500.
    iForm->resize(iForm->sizeHint().expandedTo(QSize(460, 420)));
    iForm->grab().save(QDir(folder).filePath(iName + u".png"_s));
}

// GoogleTest constructs the fixture anew for each test, so every test has its own instance and
// changes made in one do not carry over to the next.
class FileActionFormsTest : public ::testing::Test {
protected:
    FileActionFormsTest() : fInstance(OfflineStartup()) { }

    // Goes through the adapter lookup instead of constructing a dialog class directly, so the
    // choice of dialog is tested too. With no adapter the result is null, and the caller's
    // dynamic_cast then also gives null and stops at its ASSERT_TRUE. The caller owns the form,
    // and keeps its reference to the action for as long as the form lives.
    std::unique_ptr<TBaseConfigForm> Open(IAction* iAction)
    {
        Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance.get(), iAction);
        if (!adapter)
            return nullptr;
        std::unique_ptr<TBaseConfigForm> form(
            adapter->CreateEmbeddedConfigForm(nullptr, fInstance.get(), nullptr, iAction));
        // The form comes from the embedded creation call; it leaves that mode here, before a test
        // drives it through OkClick or CancelClick.
        form->SwitchEmbedded(false);
        return form;
    }

    TStartupInstance fInstance;
};

TEST_F(FileActionFormsTest, AFileActionShowsAndStoresItsFileName)
{
    Ref<IBaseFileAction> action = QueryRef<IBaseFileAction>(
        ReadAction(fInstance.get(), u"<Action Class=\"PlayFile\"><Filename>/srv/jingles/top.mp3</Filename></Action>"_s));
    ASSERT_TRUE(action);
    std::unique_ptr<TBaseConfigForm> form = Open(action.get());
    auto* dialog = dynamic_cast<TBaseFileActionConfigForm*>(form.get());
    ASSERT_TRUE(dialog);
    // A dynamic_cast to a base class also accepts derived ones, so the cast above does not by
    // itself rule out the playlist dialog.
    EXPECT_EQ(dynamic_cast<TPlaylistActionConfigForm*>(form.get()), nullptr);
    EXPECT_EQ(dialog->Filename()->text(), u"/srv/jingles/top.mp3"_s);
    Screenshot(dialog, u"action_form_file"_s);
    dialog->Filename()->setText(u"/srv/jingles/bottom.mp3"_s);
    // Cancel must discard the edited text; the action still has to return top.mp3 afterwards.
    dialog->CancelClick();
    EXPECT_EQ(action->GetFilename(), u"/srv/jingles/top.mp3"_s);
    // The assignment destroys the first form, so dialog no longer points to a live object from
    // here on and the next line casts again.
    form = Open(action.get());
    dynamic_cast<TBaseFileActionConfigForm*>(form.get())->Filename()->setText(u"/srv/jingles/bottom.mp3"_s);
    form->OkClick();
    EXPECT_EQ(action->GetFilename(), u"/srv/jingles/bottom.mp3"_s);
}

TEST_F(FileActionFormsTest, APlaylistActionKeepsAStoredImporterUnlessAnotherIsPicked)
{
    const QList<Ref<IFactoryClass>> importers = FactoryOf(fInstance.get())->GetClasses(IID_IPlaylistImporter);
    // The cases use importers[1] and pick entry 2, so fewer than two registered importers would
    // put both out of range.
    ASSERT_GE(importers.size(), 2);
    const QString known = importers[1]->GetClassID();

    struct TCase {
        QString Name;
        QString Stored;  // FileFormat as stored
        QString Shown;   // the entry the dialog selects
        // The operator's pick (entry index; -1: none), and FileFormat after OK.
        int Pick;
        QString AfterOK;
    };
    // Entry 0 is "(automatic)" and importer n stands at entry n + 1, so pick 2 means importers[1].
    // The last case also checks that the extra entry for a missing importer does not shift that
    // position.
    const TCase cases[] = {
        {u"automatic"_s, QString(), u"(automatic)"_s, -1, QString()},
        {u"registered"_s, known, importers[1]->GetClassDescription(), -1, known},
        {u"registered, automatic picked"_s, known, importers[1]->GetClassDescription(), 0, QString()},
        {u"missing, left alone"_s, u"ElsewhereImporter"_s, u"ElsewhereImporter (missing)"_s, -1, u"ElsewhereImporter"_s},
        {u"missing, automatic picked"_s, u"ElsewhereImporter"_s, u"ElsewhereImporter (missing)"_s, 0, QString()},
        {u"missing, another picked"_s, u"ElsewhereImporter"_s, u"ElsewhereImporter (missing)"_s, 2,
         importers[1]->GetClassID()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        Ref<IPlaylistAction> action = QueryRef<IPlaylistAction>(ReadAction(
            fInstance.get(), u"<Action Class=\"LoadPlaylist\"><Filename>/srv/hour.m3u</Filename><FileFormat>"_s
                                 + c.Stored + u"</FileFormat></Action>"_s));
        ASSERT_TRUE(action);
        std::unique_ptr<TBaseConfigForm> form = Open(action.get());
        auto* dialog = dynamic_cast<TPlaylistActionConfigForm*>(form.get());
        ASSERT_TRUE(dialog);
        QComboBox* formats = dialog->FileFormat();
        // One entry for each importer plus "(automatic)", and one more for the missing importer:
        // with five importers that is 6 entries, or 7 when ElsewhereImporter is stored.
        ASSERT_EQ(formats->count(), importers.size() + 1 + (c.Stored == u"ElsewhereImporter"_s ? 1 : 0));
        EXPECT_EQ(formats->itemText(0), u"(automatic)"_s);
        EXPECT_EQ(formats->currentText(), c.Shown);
        if (c.Stored == u"ElsewhereImporter"_s && c.Pick < 0)
            Screenshot(dialog, u"action_form_playlist"_s);
        // The guard matters because setCurrentIndex(-1) would clear the selection instead of
        // leaving it alone.
        if (c.Pick >= 0)
            formats->setCurrentIndex(c.Pick);
        dialog->OkClick();
        EXPECT_EQ(action->GetFileFormat(), c.AfterOK);
    }
}

TEST_F(FileActionFormsTest, APlaylistActionsTasksAndOptionsGoThroughTheCheckLists)
{
    Ref<IPlaylistAction> action = QueryRef<IPlaylistAction>(ReadAction(
        fInstance.get(), u"<Action Class=\"InsertPlaylist\"><FileImportTasks>Tags,Duration</FileImportTasks></Action>"_s));
    ASSERT_TRUE(action);
    action->SetPlaylistOptions(PlaylistAction::TPlaylistActionOptions().Include(PlaylistAction::paoCurrentHourOnly));
    // Taken before the dialog opens, as the baseline for both the check marks and the result after
    // OK.
    const SendalonTypes::TFileImportTasks stored = action->GetFileImportTasks();
    // Both values must be set beforehand; otherwise unchecking them below would prove nothing.
    ASSERT_TRUE(stored.Contains(SendalonTypes::fitTags));
    ASSERT_TRUE(action->GetPlaylistOptions().Contains(PlaylistAction::paoCurrentHourOnly));
    std::unique_ptr<TBaseConfigForm> form = Open(action.get());
    auto* dialog = dynamic_cast<TPlaylistActionConfigForm*>(form.get());
    ASSERT_TRUE(dialog);
    QListWidget* tasks = dialog->ImportTasks();
    // The row number is used as the task's enum value, so the list has to keep the order of
    // TFileImportTask without gaps. The indexing by fitTags and fitLoudness below relies on the
    // same rule.
    for (int i = 0; i < tasks->count(); ++i)
        EXPECT_EQ(tasks->item(i)->checkState() == Qt::Checked, stored.Contains(SendalonTypes::TFileImportTask(i)))
            << tasks->item(i)->text().toStdString();
    EXPECT_EQ(dialog->PlaylistOptions()->item(0)->checkState(), Qt::Checked);
    tasks->item(SendalonTypes::fitTags)->setCheckState(Qt::Unchecked);
    tasks->item(SendalonTypes::fitLoudness)->setCheckState(Qt::Checked);
    dialog->PlaylistOptions()->item(0)->setCheckState(Qt::Unchecked);
    dialog->OkClick();
    // Built from the stored set, so tasks the operator did not touch must survive: Tags and
    // Duration become Duration and Loudness.
    SendalonTypes::TFileImportTasks expected = stored;
    expected.Exclude(SendalonTypes::fitTags);
    expected.Include(SendalonTypes::fitLoudness);
    EXPECT_EQ(action->GetFileImportTasks(), expected);
    EXPECT_FALSE(action->GetPlaylistOptions().Contains(PlaylistAction::paoCurrentHourOnly));
}

TEST_F(FileActionFormsTest, AStreamActionsDurationIsUnlimitedOrATypedTime)
{
    struct TCase {
        double Stored;
        QString Shown;  // empty: "unlimited" checked, the edit disabled
        // The operator's entry (null: none; empty: "unlimited" picked), then Duration after OK
        // (-1: refused, the stored duration stays).
        QString Typed;
        double AfterOK;
    };
    // Typed times are read from the right as seconds, minutes and hours: 1:02:03.5 is 3600 + 120 +
    // 3.5 = 3723.5, and a plain 45 is 45 seconds. Trailing text, as in "1:30 min", makes the whole
    // entry invalid.
    const TCase cases[] = {
        {0, QString(), QString(), 0},
        {0, QString(), u"1:30"_s, 90},
        {0, QString(), u"1:02:03.5"_s, 3723.5},
        {0, QString(), u"45"_s, 45},
        {90, u"1:30"_s, QString(), 90},
        {3723.25, u"1:02:03.250"_s, QString(), 3723.25},
        {90, u"1:30"_s, u""_s, 0},
        {90, u"1:30"_s, u"abc"_s, -1},
        {90, u"1:30"_s, u"1:30 min"_s, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE((QString::number(c.Stored) + u" "_s + c.Typed).toStdString());
        Ref<IStreamAction> action = QueryRef<IStreamAction>(ReadAction(
            fInstance.get(), u"<Action Class=\"PlayStream\"><URL>http://stream.example/live</URL>"
                             "<ItemTitle>Live</ItemTitle></Action>"_s));
        ASSERT_TRUE(action);
        // The XML carries no duration, so each case sets its own before the dialog reads the
        // action.
        action->SetDuration(c.Stored);
        std::unique_ptr<TBaseConfigForm> form = Open(action.get());
        auto* dialog = dynamic_cast<TStreamActionConfigForm*>(form.get());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->URL()->text(), u"http://stream.example/live"_s);
        EXPECT_EQ(dialog->ItemTitle()->text(), u"Live"_s);
        EXPECT_EQ(dialog->Unlimited()->isChecked(), c.Shown.isEmpty());
        EXPECT_EQ(dialog->Duration()->isEnabled(), !c.Shown.isEmpty());
        EXPECT_EQ(dialog->Duration()->text(), c.Shown);
        // The exact comparison is sound because the value is the same literal as in the table and
        // was never calculated.
        if (c.Stored == 3723.25)
            Screenshot(dialog, u"action_form_stream"_s);
        // isNull has to be tested first, since isEmpty is also true for a null string and would
        // turn "no entry" into a pick of "unlimited".
        if (!c.Typed.isNull()) {
            (c.Typed.isEmpty() ? dialog->Unlimited() : dialog->Limited())->setChecked(true);
            // The edit must follow the radio button at once, before OK is clicked.
            EXPECT_EQ(dialog->Duration()->isEnabled(), !c.Typed.isEmpty());
            if (!c.Typed.isEmpty())
                dialog->Duration()->setText(c.Typed);
        }
        QStringList errors;
        // Installed before OkClick so that a refusal lands in the list, where it can be counted.
        dialog->SetErrorDisplay([&](const QString& iText) { errors << iText; });
        dialog->OkClick();
        EXPECT_EQ(errors.size(), c.AfterOK < 0 ? 1 : 0);
        // A refused entry leaves the action as it was: with 90 stored and "abc" typed, one error
        // is reported and the duration is still 90.
        EXPECT_EQ(action->GetDuration(), c.AfterOK < 0 ? c.Stored : c.AfterOK);
    }
}

}  // namespace
