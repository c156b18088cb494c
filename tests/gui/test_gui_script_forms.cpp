// The windows of scripting, offscreen on an instance made by the program's start-up, its
// background scripts read from the configuration part "scripting" and running (playout run mode):
// the "Background Scripts" page lists the scripting module's own list, so what the operator does
// there reaches the running scripts at once. Configure shows the stored file name and options;
// Cancel keeps them, OK stores them and the script is reloaded from the new file; a script
// switched on in the list starts; Add asks for the file first (cancelling it adds nothing) and
// the new script runs once its dialog closes with OK; Remove unloads. Saving writes the part,
// which a second start-up reads back. The run-script action gets its own dialog, whose "..."
// opens where the action's file is taken from, and the file it stores is the one the action
// runs. The file dialogs are the program's own, answered as an operator answers them.
// Screenshots go to SENDALON_SCREENSHOT_DIR when it is set.
#include "../classes/test_instance.h"  // PumpUntil
#include "../log_texts.h"
#include "remote_forms_support.h"

#include "app/factory/factory.h"
#include "classes/configobj/config_object.h"
#include "gui/actionforms/file_action_forms.h"
#include "gui/scriptforms/script_forms.h"
#include "scripting/background/notification_script.h"
#include "scripting/module/scripting_module.h"
#include "tools/actions/playout_actions.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

using namespace Qt::Literals::StringLiterals;
using namespace remoteformstest;
using scripting::INotificationScript;
using scripting::TNotificationScriptList;
using scripting::TScriptingModule;
using startuptest::OfflineStartup;
using startuptest::TStartupOptions;

namespace {

// A script that tells the system log when it is loaded and unloaded, under iName.
QByteArray LoggingScript(const char* iName)
{
    return QByteArray("procedure ONLOAD;\nbegin\n  SystemLog('") + iName + " loaded');\nend;\n\n"
        + "procedure ONUNLOAD;\nbegin\n  SystemLog('" + iName + " unloaded');\nend;\n";
}

// Waits, handling the GUI's events, until iDone holds.
bool WaitUntilShown(const std::function<bool()>& iDone) { return PumpUntil(iDone, std::chrono::seconds(20)); }

// How often the system log holds iText.
int LogCount(TStartupInstance& iRun, const QString& iText) { return int(SystemLogTexts(iRun.get()).count(iText)); }

// Closes a modal window a step did not expect, so a failing test never hangs on it.
void CloseModal(QWidget* iModal)
{
    if (auto* form = dynamic_cast<TBaseConfigForm*>(iModal))
        form->CancelClick();
    else if (auto* dialog = qobject_cast<QDialog*>(iModal))
        dialog->reject();
    else
        iModal->close();
}

using TModalStep = std::function<void(QWidget* iModal)>;

// Runs iTrigger; each modal window that opens meanwhile goes to the next of iSteps in order (one
// beyond them is closed). The number of modal windows that opened.
int RunWithModals(const std::function<void()>& iTrigger, const std::vector<TModalStep>& iSteps)
{
    std::size_t opened = 0;
    QPointer<QWidget> handled;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == handled.data())
            return;
        handled = modal;
        if (opened < iSteps.size())
            iSteps[opened](modal);
        else
            CloseModal(modal);
        ++opened;
    });
    timer.start(10);
    iTrigger();
    timer.stop();
    return int(opened);
}

// A step for the program's file dialog: checks what it offers, then picks iFile (empty: cancels).
TModalStep AnswerFileDialog(const QString& iFile, QStringList* oFilters = nullptr, QString* oDirectory = nullptr)
{
    return [=](QWidget* iModal) {
        auto* dialog = qobject_cast<QFileDialog*>(iModal);
        if (!dialog) {
            ADD_FAILURE() << "a file dialog was expected, not " << iModal->metaObject()->className();
            CloseModal(iModal);
            return;
        }
        EXPECT_EQ(dialog->windowTitle(), u"Select File"_s);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        if (oFilters)
            *oFilters = dialog->nameFilters();
        if (oDirectory)
            *oDirectory = dialog->directory().absolutePath();
        if (iFile.isEmpty()) {
            dialog->reject();
            return;
        }
        // A selection does not overwrite the name field while it has the focus.
        if (QWidget* focus = QApplication::focusWidget())
            focus->clearFocus();
        dialog->selectFile(iFile);
        // As the dialog's Open button does (QFileDialog keeps its own accept protected).
        static_cast<QDialog*>(dialog)->accept();
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the file dialog did not take " << iFile.toStdString();
            dialog->reject();
        }
    };
}

// A step for the background script's dialog.
TModalStep WithScriptDialog(const std::function<void(TNotificationScriptConfigForm*)>& iWork)
{
    return [=](QWidget* iModal) {
        auto* form = dynamic_cast<TNotificationScriptConfigForm*>(iModal);
        if (!form) {
            ADD_FAILURE() << "the background script's dialog was expected, not " << iModal->metaObject()->className();
            CloseModal(iModal);
            return;
        }
        iWork(form);
    };
}

// The script files of a test and the "scripting" part that lists the first two: "first"
// switched on with automatic reload, "second" switched off without.
class ScriptFormsTest : public ::testing::Test {
protected:
    ScriptFormsTest()
    {
        for (const char* name : {"first", "second", "edited", "added"})
            TStartupInstance::WriteFile(Path(name), LoggingScript(name));
    }

    QString Path(const char* iName) const { return fDir.filePath(QString::fromLatin1(iName) + u".qvs"_s); }

    TStartupOptions Options() const
    {
        TStartupOptions options = OfflineStartup();
        options.ConfigFiles[u"scripting.ini"_s]
            = "[NotificationScript0]\nType=NotificationScript\nEnabled=on\nFilename=" + Path("first").toUtf8()
            + "\nAutoReload=on\n" + "[NotificationScript1]\nType=NotificationScript\nEnabled=off\n"
            + "Filename=" + Path("second").toUtf8() + "\nAutoReload=off\n";
        return options;
    }

    static std::vector<Ref<INotificationScript>> Scripts(TStartupInstance& iRun)
    {
        Ref<TScriptingModule> module = iRun.Module<TScriptingModule>();
        auto* list = module ? dynamic_cast<TNotificationScriptList*>(module->GetNotificationScripts().get()) : nullptr;
        return list ? list->Snapshot() : std::vector<Ref<INotificationScript>> {};
    }

    // The page as the control panel makes it, shown.
    static std::unique_ptr<TNotificationScriptsConfigPageForm> ShowPage(TStartupInstance& iRun)
    {
        std::unique_ptr<TNotificationScriptsConfigPageForm> page;
        for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(iRun.get()))
            if (adapter->GetConfigPath() == u"Background Scripts"_s)
                page.reset(dynamic_cast<TNotificationScriptsConfigPageForm*>(
                    adapter->CreatePage(nullptr, iRun.get(), true, nullptr)));
        if (page) {
            page->resize(640, 360);
            page->show();
            QApplication::processEvents();
        }
        return page;
    }

    static QStringList RowTexts(TBaseListConfigPageForm* iPage)
    {
        QStringList texts;
        QAbstractItemModel* model = iPage->TreeView()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, 0).data().toString();
        return texts;
    }

    static Qt::CheckState RowCheck(TBaseListConfigPageForm* iPage, int iRow)
    {
        return Qt::CheckState(iPage->TreeView()->model()->index(iRow, 0).data(Qt::CheckStateRole).toInt());
    }

    static void SelectRow(TBaseListConfigPageForm* iPage, int iRow)
    {
        TBaseListTreeView* tree = iPage->TreeView();
        const QModelIndex row = tree->model()->index(iRow, 0);
        tree->setCurrentIndex(row);
        tree->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    QTemporaryDir fDir;
};

bool Ticked(QListWidget* iList, int iRow) { return iList->item(iRow)->checkState() == Qt::Checked; }

}  // namespace

// Configure on a running script: the dialog shows what is stored; Cancel after edits keeps the
// script as it runs and the saved part as it was; OK stores the new file and options and the
// running module unloads the old file and loads the new one. A script switched on in the list
// starts. The saved part is read back by a second start-up.
TEST_F(ScriptFormsTest, TheDialogShowsStoresOnOkOnlyAndTheRunningScriptsFollow)
{
    TStartupInstance run(Options());
    const std::vector<Ref<INotificationScript>> scripts = Scripts(run);
    ASSERT_EQ(scripts.size(), 2u) << "the scripts were not made from scripting.ini";
    run->Startup();
    ASSERT_TRUE(WaitUntilShown([&] { return scripts[0]->IsLoaded(); }))
        << SystemLogTexts(run.get()).join(u'\n').toStdString();
    ASSERT_EQ(LogCount(run, u"first loaded"_s), 1);
    EXPECT_FALSE(scripts[1]->IsLoaded());

    auto page = ShowPage(run);
    ASSERT_TRUE(page) << "no \"Background Scripts\" page";
    EXPECT_EQ(RowTexts(page.get()), (QStringList {Path("first"), Path("second")}));
    EXPECT_EQ(RowCheck(page.get(), 0), Qt::Checked);
    EXPECT_EQ(RowCheck(page.get(), 1), Qt::Unchecked);
    EXPECT_TRUE(page->AddAction()->isEnabled());
    guitest::SaveScreenshot(page.get(), u"background_scripts_page"_s);
    page->SaveSettings();
    const QByteArray before = SavedPart(run, u"scripting"_s);

    // Cancel after edits (a file chosen through "...", the option unticked).
    const TClassInfo* opened = ConfigureRow(page.get(), 0, [&](TBaseConfigForm* iDialog) {
        auto* form = dynamic_cast<TNotificationScriptConfigForm*>(iDialog);
        if (!form) {
            iDialog->CancelClick();
            return;
        }
        EXPECT_EQ(form->windowTitle(), u"Background Script"_s);
        ASSERT_EQ(form->Tabs()->count(), 1);
        EXPECT_EQ(form->Tabs()->tabText(0), u"General"_s);
        EXPECT_EQ(form->Filename()->text(), Path("first"));
        ASSERT_EQ(form->Options()->count(), 1);
        EXPECT_EQ(form->Options()->item(0)->text(), u"Automatically reload when changed on disk"_s);
        EXPECT_TRUE(Ticked(form->Options(), 0));
        guitest::SaveScreenshot(form, u"background_script_form"_s);
        // "..." opens where the stored file lies and takes the chosen one.
        QString shownFolder;
        RunWithModals([&] { form->SelectButton()->click(); },
                      {AnswerFileDialog(Path("edited"), nullptr, &shownFolder)});
        EXPECT_EQ(shownFolder, QDir(fDir.path()).absolutePath());
        EXPECT_EQ(form->Filename()->text(), Path("edited"));
        form->Options()->item(0)->setCheckState(Qt::Unchecked);
        form->CancelClick();
    });
    ASSERT_EQ(opened, &TNotificationScriptConfigForm::ClassInfo());
    EXPECT_EQ(scripts[0]->GetFilename(), Path("first"));
    EXPECT_TRUE(scripts[0]->GetOptions().Contains(nsoAutoReload));
    EXPECT_TRUE(scripts[0]->IsLoaded());
    EXPECT_EQ(LogCount(run, u"first unloaded"_s), 0);
    page->SaveSettings();
    EXPECT_EQ(SavedPart(run, u"scripting"_s), before);

    // The second script's dialog shows its own options.
    opened = ConfigureRow(page.get(), 1, [&](TBaseConfigForm* iDialog) {
        auto* form = dynamic_cast<TNotificationScriptConfigForm*>(iDialog);
        if (form) {
            EXPECT_EQ(form->Filename()->text(), Path("second"));
            EXPECT_FALSE(Ticked(form->Options(), 0));
        }
        iDialog->CancelClick();
    });
    EXPECT_EQ(opened, &TNotificationScriptConfigForm::ClassInfo());

    // OK: the running script is reloaded from the new file.
    opened = ConfigureRow(page.get(), 0, [&](TBaseConfigForm* iDialog) {
        auto* form = dynamic_cast<TNotificationScriptConfigForm*>(iDialog);
        if (form) {
            form->Filename()->setText(Path("edited"));
            form->Options()->item(0)->setCheckState(Qt::Unchecked);
            form->OkClick();
        } else {
            iDialog->CancelClick();
        }
    });
    ASSERT_EQ(opened, &TNotificationScriptConfigForm::ClassInfo());
    EXPECT_EQ(scripts[0]->GetFilename(), Path("edited"));
    EXPECT_FALSE(scripts[0]->GetOptions().Contains(nsoAutoReload));
    EXPECT_TRUE(WaitUntilShown([&] { return LogCount(run, u"edited loaded"_s) == 1; }));
    EXPECT_EQ(LogCount(run, u"first unloaded"_s), 1);
    EXPECT_TRUE(scripts[0]->IsLoaded());
    EXPECT_EQ(RowTexts(page.get()).value(0), Path("edited"));

    // Switched on in the list: it starts.
    ASSERT_TRUE(page->TreeView()->model()->setData(page->TreeView()->model()->index(1, 0), int(Qt::Checked),
                                                   Qt::CheckStateRole));
    EXPECT_TRUE(WaitUntilShown([&] { return LogCount(run, u"second loaded"_s) == 1; }));
    EXPECT_TRUE(scripts[1]->GetEnabled());
    EXPECT_TRUE(scripts[1]->IsLoaded());

    page->SaveSettings();
    TStartupOptions next = OfflineStartup();
    next.ConfigFiles[u"scripting.ini"_s] = SavedPart(run, u"scripting"_s);
    TStartupInstance again(next);
    const std::vector<Ref<INotificationScript>> read = Scripts(again);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]->GetFilename(), Path("edited"));
    EXPECT_FALSE(read[0]->GetOptions().Contains(nsoAutoReload));
    EXPECT_TRUE(read[0]->GetEnabled());
    EXPECT_EQ(read[1]->GetFilename(), Path("second"));
    EXPECT_TRUE(read[1]->GetEnabled());
}

// Add asks for the file first: cancelling that adds nothing and opens no dialog; a file chosen
// and the dialog cancelled adds nothing either; OK adds the script, which runs at once. Remove,
// once confirmed, takes the script out and unloads it.
TEST_F(ScriptFormsTest, AddAsksForTheFileFirstAndRemoveUnloads)
{
    TStartupInstance run(Options());
    run->Startup();
    ASSERT_TRUE(WaitUntilShown([&] { return LogCount(run, u"first loaded"_s) == 1; }));
    auto page = ShowPage(run);
    ASSERT_TRUE(page);
    bool answerRemove = false;
    QStringList questions;
    TListPagePrompts prompts;
    prompts.ConfirmYesNo = [&](const QString& iQuestion) {
        questions << iQuestion;
        return answerRemove;
    };
    page->SetPrompts(prompts);

    // The file question cancelled.
    QStringList filters;
    int modals = RunWithModals([&] { page->AddAction()->trigger(); }, {AnswerFileDialog(QString(), &filters)});
    EXPECT_EQ(modals, 1) << "a dialog opened after the file question was cancelled";
    EXPECT_EQ(Scripts(run).size(), 2u);
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_TRUE(filters[0].contains(u"*.qvs"_s) && filters[0].contains(u"*.qvsx"_s)) << filters[0].toStdString();

    // A file chosen, its dialog cancelled.
    modals
        = RunWithModals([&] { page->AddAction()->trigger(); },
                        {AnswerFileDialog(Path("added")), WithScriptDialog([&](TNotificationScriptConfigForm* iForm) {
                             EXPECT_EQ(iForm->Filename()->text(), Path("added"));
                             iForm->CancelClick();
                         })});
    EXPECT_EQ(modals, 2);
    EXPECT_EQ(Scripts(run).size(), 2u);
    EXPECT_EQ(LogCount(run, u"added loaded"_s), 0);

    // A file chosen, its dialog confirmed: the script runs.
    modals
        = RunWithModals([&] { page->AddAction()->trigger(); },
                        {AnswerFileDialog(Path("added")), WithScriptDialog([&](TNotificationScriptConfigForm* iForm) {
                             EXPECT_EQ(iForm->Filename()->text(), Path("added"));
                             EXPECT_TRUE(Ticked(iForm->Options(), 0));
                             iForm->OkClick();
                         })});
    EXPECT_EQ(modals, 2);
    std::vector<Ref<INotificationScript>> scripts = Scripts(run);
    ASSERT_EQ(scripts.size(), 3u);
    const Ref<INotificationScript> added = scripts[2];
    EXPECT_EQ(added->GetFilename(), Path("added"));
    EXPECT_TRUE(WaitUntilShown([&] { return LogCount(run, u"added loaded"_s) == 1; }));
    EXPECT_TRUE(added->IsLoaded());
    EXPECT_EQ(RowTexts(page.get()), (QStringList {Path("first"), Path("second"), Path("added")}));

    // Remove: answered No, then Yes.
    SelectRow(page.get(), 2);
    page->RemoveAction()->trigger();
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(Scripts(run).size(), 3u);
    answerRemove = true;
    page->RemoveAction()->trigger();
    EXPECT_EQ(Scripts(run).size(), 2u);
    EXPECT_TRUE(WaitUntilShown([&] { return LogCount(run, u"added unloaded"_s) == 1; }));
    EXPECT_FALSE(added->IsLoaded());
    EXPECT_EQ(LogCount(run, u"first unloaded"_s), 0);

    page->SaveSettings();
    const QString saved = QString::fromUtf8(SavedPart(run, u"scripting"_s));
    EXPECT_TRUE(saved.contains(u"NotificationScript1"_s));
    EXPECT_FALSE(saved.contains(u"NotificationScript2"_s)) << saved.toStdString();
    EXPECT_FALSE(saved.contains(Path("added"))) << saved.toStdString();
}

// The run-script action gets its own dialog (a file action still gets the common one). It shows
// the stored file; "..." opens the program's file dialog on script files at the file the action
// runs, a relative name within the configured directory of running scripts, or in that directory
// when no file is set; Cancel keeps, OK stores, and the action then runs the chosen file.
TEST_F(ScriptFormsTest, TheRunScriptActionsDialogEditsTheFileItRuns)
{
    TStartupInstance run(OfflineStartup());
    QDir(fDir.path()).mkdir(u"default"_s);
    const QString folder = fDir.filePath(u"default"_s);
    TStartupInstance::WriteFile(folder + u"/jingle.qvs"_s, "begin\n  SystemLog('jingle ran');\nend.\n");
    TStartupInstance::WriteFile(Path("chosen"), "begin\n  SystemLog('chosen ran');\nend.\n");
    run->GetConfig()->WriteString(u"defaultdirectories"_s, u"DefaultDirectories"_s, u"RunScript"_s, folder);
    IFactory* factory = run->GetFactory();
    Ref<IBaseFileAction> action
        = QueryRef<IBaseFileAction>(factory->CreateObjectByClassID(IID_IAction, u"RunScript"_s));
    ASSERT_TRUE(action);
    Ref<IBaseFileAction> fileAction
        = QueryRef<IBaseFileAction>(factory->CreateObjectByClassID(IID_IAction, u"PlayFile"_s));
    ASSERT_TRUE(fileAction);
    const Ref<IConfigFormAdapter> fileForm = FindConfigFormAdapter(run.get(), fileAction.get());
    ASSERT_TRUE(fileForm);
    EXPECT_EQ(fileForm->GetClassID(), u"TBaseFileActionConfigForm"_s);

    struct TCase {
        const char* Name;
        QString Stored;
        QString ExpectedFolder;
    };
    const TCase cases[] = {
        {"a relative name", u"jingle.qvs"_s, folder},
        {"no name yet", QString(), folder},
        {"an absolute name", Path("first"), fDir.path()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        action->SetFilename(c.Stored);
        std::unique_ptr<TBaseConfigForm> base = OpenConfigForm(run, action.get());
        auto* form = dynamic_cast<TRunScriptActionConfigForm*>(base.get());
        ASSERT_TRUE(form) << "the run-script action did not get its own dialog";
        EXPECT_EQ(form->Filename()->text(), c.Stored);
        QString shownFolder;
        QStringList filters;
        RunWithModals([&] { form->Browse()->click(); }, {AnswerFileDialog(QString(), &filters, &shownFolder)});
        EXPECT_EQ(shownFolder, QDir(c.ExpectedFolder).absolutePath());
        ASSERT_FALSE(filters.isEmpty());
        EXPECT_TRUE(filters[0].contains(u"*.qvs"_s)) << filters[0].toStdString();
        EXPECT_EQ(form->Filename()->text(), c.Stored) << "a cancelled choice changed the name";
        form->CancelClick();
    }

    action->SetFilename(u"jingle.qvs"_s);
    std::unique_ptr<TBaseConfigForm> base = OpenConfigForm(run, action.get());
    auto* form = dynamic_cast<TRunScriptActionConfigForm*>(base.get());
    ASSERT_TRUE(form);
    ShowAndShoot(form, u"run_script_action_form"_s);
    RunWithModals([&] { form->Browse()->click(); }, {AnswerFileDialog(Path("chosen"))});
    EXPECT_EQ(form->Filename()->text(), Path("chosen"));
    form->CancelClick();
    EXPECT_EQ(action->GetFilename(), u"jingle.qvs"_s);
    action->Execute(0, 0);
    EXPECT_EQ(LogCount(run, u"jingle ran"_s), 1);

    base = OpenConfigForm(run, action.get());
    form = dynamic_cast<TRunScriptActionConfigForm*>(base.get());
    ASSERT_TRUE(form);
    RunWithModals([&] { form->Browse()->click(); }, {AnswerFileDialog(Path("chosen"))});
    form->OkClick();
    EXPECT_EQ(action->GetFilename(), Path("chosen"));
    action->Execute(0, 0);
    EXPECT_EQ(LogCount(run, u"chosen ran"_s), 1);
}

// Without a scripting module the page has no list to edit, and saving leaves the configured
// scripts as they are stored instead of writing an empty list over them.
TEST_F(ScriptFormsTest, WithoutTheScriptingModuleThePageKeepsTheStoredScripts)
{
    TStartupOptions options = Options();
    options.LeaveOut = {u"TScriptingModule"_s};
    TStartupInstance run(options);
    ASSERT_FALSE(run.Module<TScriptingModule>());
    const QByteArray stored = SavedPart(run, u"scripting"_s);
    ASSERT_TRUE(stored.contains("NotificationScript1"));
    auto page = ShowPage(run);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->GetList(), nullptr);
    EXPECT_FALSE(page->AddAction()->isEnabled());
    page->SaveSettings();
    EXPECT_EQ(SavedPart(run, u"scripting"_s), stored);
}
