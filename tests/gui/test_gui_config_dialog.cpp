// Object configuration dialogs on the program's start-up instance: the scores of dialog classes
// against a real action, the dialog the factory finds among registrations in different orders
// (start-up's dialog for any action included),
// OK and Apply saving inside one update bracket (one change message to an observer of a running
// output), Cancel after Apply, and the modal run through the adapter.
#include "../app/startup_instance.h"
#include "../message_recorder.h"
#include "gui_pump.h"

#include "app/factory/factory.h"
#include "app/syslog/log_interfaces.h"
#include "gui/config/action_dialog.h"
#include "gui/config/dialog_base.h"
#include "gui/dialogs/dialogs.h"
#include "gui/skins/gui_log.h"
#include "gui/toolbox/gui_tools.h"
#include "playlist/playlist/playlist_intf.h"
#include "tools/actions/action.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTime>
#include <QtCore/QTimer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>


using namespace Qt::Literals::StringLiterals;

namespace {

// Edits an action's title and retry count through linked controls.
class TActionDialog : public TBaseConfigForm {
    SENDALON_CLASS(TActionDialog, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TActionDialog").Add<SupportsObjectAttribute>(&ObjectImplements<IAction>); }
    TActionDialog(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance, TSkinManager* iSkin)
        : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkin)
    {
        auto* layout = new QVBoxLayout(MainPanel());
        Title = new QLineEdit(MainPanel());
        LinkToField(Title, u"Title"_s);
        Retries = new QSpinBox(MainPanel());
        Retries->setRange(0, 100);
        LinkToField(Retries, u"RetryCount"_s);
        layout->addWidget(Title);
        layout->addWidget(Retries);
    }
    QLineEdit* Title;
    QSpinBox* Retries;
};

// Edits a now-playing output's file name and delay through linked controls.
class TLogOutputDialog : public TBaseConfigForm {
    SENDALON_CLASS(TLogOutputDialog, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TLogOutputDialog").Add<SupportsObjectAttribute>(&ObjectImplements<ILogInterface>);
    }
    TLogOutputDialog(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                     TSkinManager* iSkin)
        : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkin)
    {
        auto* layout = new QVBoxLayout(MainPanel());
        FileName = new QLineEdit(MainPanel());
        LinkToField(FileName, u"Filename"_s);
        Delay = new QSpinBox(MainPanel());
        Delay->setRange(0, 100);
        LinkToField(Delay, u"Delay"_s);
        layout->addWidget(FileName);
        layout->addWidget(Delay);
    }
    QLineEdit* FileName;
    QSpinBox* Delay;
};

// Deeper: adds an interface the action implements as well.
class TSerializableActionDialog : public TActionDialog {
    SENDALON_CLASS(TSerializableActionDialog, TActionDialog)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TSerializableActionDialog").Add<SupportsObjectAttribute>(&ObjectImplements<ISerializable>);
    }
    using TActionDialog::TActionDialog;
};

// Another dialog for any action, scoring as TActionDialog does.
class TOtherActionDialog : public TActionDialog {
    SENDALON_CLASS(TOtherActionDialog, TActionDialog)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TOtherActionDialog"); }
    using TActionDialog::TActionDialog;
};

// Asks for an interface an ordinary action does not have after one it has.
class TPartialDialog : public TBaseConfigForm {
    SENDALON_CLASS(TPartialDialog, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TPartialDialog")
            .Add<SupportsObjectAttribute>(&ObjectImplements<ISerializable>)
            .Add<SupportsObjectAttribute>(&ObjectImplements<IEmergencyAction>);
    }
    using TBaseConfigForm::TBaseConfigForm;
};

class TNoAttributeDialog : public TBaseConfigForm {
    SENDALON_CLASS(TNoAttributeDialog, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TNoAttributeDialog"); }
    using TBaseConfigForm::TBaseConfigForm;
};

// Refuses a title that is empty (with the edit to blame, on the second tab) and one that reads
// "quiet" (silently); a retry count of 9 only warns, without a control.
class TValidatingDialog : public TBaseConfigForm {
    SENDALON_CLASS(TValidatingDialog, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TValidatingDialog").Add<SupportsObjectAttribute>(&ObjectImplements<IAction>); }
    TValidatingDialog(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance, TSkinManager* iSkin)
        : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkin)
    {
        auto* layout = new QVBoxLayout(MainPanel());
        Tabs = new QTabWidget(MainPanel());
        layout->addWidget(Tabs);
        auto* first = new QWidget(Tabs);
        Retries = new QSpinBox(first);
        Retries->setRange(0, 100);
        LinkToField(Retries, u"RetryCount"_s);
        Tabs->addTab(first, u"First"_s);
        auto* second = new QWidget(Tabs);
        Title = new QLineEdit(second);
        LinkToField(Title, u"Title"_s);
        Tabs->addTab(second, u"Second"_s);
    }
    QTabWidget* Tabs;
    QSpinBox* Retries;
    QLineEdit* Title;

protected:
    void Validate(QString& oError, QWidget*& oControl) override
    {
        if (Title->text().isEmpty()) {
            oError = u"A title is needed."_s;
            oControl = Title;
        } else if (Retries->value() == 9) {
            oError = u"Nine retries are many."_s;
        }
    }
    void DoSave() override
    {
        if (Title->text() == u"quiet"_s)
            throw ESilentAbort(u"refused"_s);
        TBaseConfigForm::DoSave();
    }
};

// A new action of the program's "DummyAction" class, as start-up registers it.
Ref<IAction> NewAction(IInstanceData* iInstance)
{
    for (const Ref<IFactoryClass>& entry : FactoryOf(iInstance)->GetClasses(IID_IAction))
        if (entry->SupportsClassID(u"DummyAction"_s))
            return QueryRef<IAction>(entry->CreateInstance(iInstance));
    return {};
}

// A new output of the program's line log ("File"), as start-up registers it.
Ref<ILogInterface> NewFileLog(IInstanceData* iInstance)
{
    for (const Ref<IFactoryClass>& entry : FactoryOf(iInstance)->GetClasses(IID_ILogInterface))
        if (entry->SupportsClassID(u"File"_s))
            return QueryRef<ILogInterface>(entry->CreateInstance(iInstance));
    return {};
}

class ConfigDialogTest : public ::testing::Test {
protected:
    void SetUp() override { SetDialogsNonInteractive(true); }
    void TearDown() override { SetDialogsNonInteractive(false); }
};

}  // namespace

TEST_F(ConfigDialogTest, ScoresOfDialogClasses)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    Ref<IAction> action = NewAction(run.instance());
    ASSERT_TRUE(action);
    struct TCase {
        Ref<IFactoryClass> Class;
        IInterface* Object;
        int Score;
    };
    const TCase cases[] = {
        {ConfigFormClass<TActionDialog>(), action.get(), 1},
        // The ancestor's interface first, then its own: both implemented.
        {ConfigFormClass<TSerializableActionDialog>(), action.get(), 2},
        {ConfigFormClass<TOtherActionDialog>(), action.get(), 1},
        // Only some of the interfaces: nothing.
        {ConfigFormClass<TPartialDialog>(), action.get(), 0},
        {ConfigFormClass<TNoAttributeDialog>(), action.get(), 0},
        {ConfigFormClass<TSerializableActionDialog>(), nullptr, 0},
    };
    for (const TCase& c : cases) {
        Ref<IConfigFormAdapter> adapter = QueryRef<IConfigFormAdapter>(c.Class);
        ASSERT_TRUE(adapter);
        EXPECT_EQ(adapter->SupportsObject(c.Object), c.Score) << adapter->GetClassID().toStdString();
    }
}

TEST_F(ConfigDialogTest, FactoryFindsTheBestDialogInItsOrder)
{
    struct TRegistration {
        Ref<IFactoryClass> (*Class)();
        int Priority;
    };
    struct TCase {
        const char* Name;
        std::vector<TRegistration> Registrations;
        QString Expected;  // empty: none
    };
    const TCase cases[] = {
        {"higher score wins", {{&ConfigFormClass<TActionDialog>, 5}, {&ConfigFormClass<TSerializableActionDialog>, 0}},
         u"TSerializableActionDialog"_s},
        {"equal score and priority: first registered",
         {{&ConfigFormClass<TOtherActionDialog>, 0}, {&ConfigFormClass<TActionDialog>, 0}}, u"TOtherActionDialog"_s},
        {"equal score: higher priority first", {{&ConfigFormClass<TOtherActionDialog>, 1}, {&ConfigFormClass<TActionDialog>, 9}},
         u"TActionDialog"_s},
        // Start-up registers TBaseActionConfigForm for any action, below the default priority.
        {"start-up's dialog for any action", {}, u"TBaseActionConfigForm"_s},
        {"nothing else scores: start-up's dialog for any action",
         {{&ConfigFormClass<TPartialDialog>, 0}, {&ConfigFormClass<TNoAttributeDialog>, 0}}, u"TBaseActionConfigForm"_s},
        {"a more specific dialog wins over start-up's, whatever its priority",
         {{&ConfigFormClass<TSerializableActionDialog>, -5}}, u"TSerializableActionDialog"_s},
        {"an equally scoring dialog registered after start-up at the default priority wins",
         {{&ConfigFormClass<TActionDialog>, 0}}, u"TActionDialog"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        startuptest::TStartupInstance run(startuptest::OfflineStartup());
        for (const TRegistration& r : c.Registrations)
            FactoryOf(run.instance())->RegisterClass(IID_IConfigFormAdapter, r.Class().get(), r.Priority);
        Ref<IAction> action = NewAction(run.instance());
        ASSERT_TRUE(action);
        Ref<IConfigFormAdapter> found = FindConfigFormAdapter(run.instance(), action.get());
        EXPECT_EQ(found ? found->GetClassID() : QString(), c.Expected);
    }
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    // The program's line log has its form from start-up.
    Ref<ILogInterface> output = NewFileLog(run.instance());
    ASSERT_TRUE(output);
    Ref<IConfigFormAdapter> outputForm = FindConfigFormAdapter(run.instance(), output.get());
    EXPECT_EQ(outputForm ? outputForm->GetClassID() : QString(), u"TFileLogInterfaceConfigForm"_s);
    // An object no dialog of start-up supports (a playlist): no dialog to show, so it counts as configured.
    Ref<IPlaylist> playlist = FactoryOf(run.instance())->CreatePlaylist();
    ASSERT_TRUE(playlist);
    EXPECT_FALSE(FindConfigFormAdapter(run.instance(), playlist.get()));
    EXPECT_TRUE(ConfigureObjectInteractive(run.instance(), playlist.get()));
    EXPECT_TRUE(ConfigureObjectInteractive(run.instance(), nullptr));
}

TEST_F(ConfigDialogTest, OkAndApplySaveInOneUpdateBracket)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    struct TCase {
        const char* Name;
        // A running now-playing output, which tells its observers of each change; else an
        // action, whose class tells none.
        bool RunningOutput;
        bool ApplyFirst;
        int Changes;  // update-state steps, and change messages of a class that sends them
    };
    // Two fields edited each time. OK alone, and Apply followed by Cancel (which keeps what Apply
    // saved).
    const TCase cases[] = {
        {"OK on an action", false, false, 1},
        {"Apply then Cancel on an action", false, true, 1},
        {"OK on a running output", true, false, 1},
        {"Apply then Cancel on a running output", true, true, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<ISerializable> object;
        std::unique_ptr<TBaseConfigForm> dialog;
        QLineEdit* text = nullptr;
        QSpinBox* number = nullptr;
        QString textField, numberField;
        if (c.RunningOutput) {
            Ref<ILogInterface> output = NewFileLog(run.instance());
            ASSERT_TRUE(output);
            output->SetActive(true);
            ASSERT_TRUE(output->GetEnabled() && output->GetActive());
            auto* form =
                CreateConfigForm<TLogOutputDialog>(nullptr, nullptr, Ref<IInterface>(output.get()), run.instance());
            dialog.reset(form);
            text = form->FileName;
            number = form->Delay;
            textField = u"Filename"_s;
            numberField = u"Delay"_s;
            object = output;
        } else {
            Ref<IAction> action = NewAction(run.instance());
            ASSERT_TRUE(action);
            auto* form =
                CreateConfigForm<TActionDialog>(nullptr, nullptr, Ref<IInterface>(action.get()), run.instance());
            dialog.reset(form);
            text = form->Title;
            number = form->Retries;
            textField = u"Title"_s;
            numberField = u"RetryCount"_s;
            object = action;
        }
        // One effective change advances the update state once; the change message goes with it.
        const int stateBefore = object->GetUpdateState();
        // An observer of the object, as its list or a window observes it.
        testsupport::TMessageRecorder observer(run.instance(), u"TConfiguredObjectObserver"_s);
        object->AddObserver(observer.Handle());
        // Without a caption of its own the dialog shows the object's class description.
        EXPECT_EQ(dialog->windowTitle(), object->GetObjectClassDescription());
        text->setText(u"Station ID"_s);
        number->setValue(3);
        if (c.ApplyFirst) {
            dialog->ApplyClick();
            EXPECT_EQ(dialog->Result(), TConfigFormResult::cfrNone);
            dialog->CancelClick();
            EXPECT_EQ(dialog->Result(), TConfigFormResult::cfrCancel);
        } else {
            dialog->OkClick();
            EXPECT_EQ(dialog->Result(), TConfigFormResult::cfrOK);
        }
        EXPECT_EQ(object->GetUpdateState() - stateBefore, c.Changes);
        EXPECT_EQ(object->GetValue(textField).toString(), u"Station ID"_s);
        EXPECT_EQ(object->GetValue(numberField).toInt(), 3);
        // What the observer got, up to a marker posted after the clicks: the change messages,
        // each from the object, and nothing else.
        ASSERT_TRUE(
            run.instance()->GetMessageDispatcher()->PostMessage(observer.Handle(), 0, MSG_NONE, {}, nullptr));
        ASSERT_TRUE(observer.WaitFor(MSG_NONE));
        object->RemoveObserver(observer.Handle());
        std::vector<TMessageType> expected;
        if (c.RunningOutput) {
            ASSERT_NE(object->GetChangeMessage(), MSG_NONE);
            expected.assign(std::size_t(c.Changes), object->GetChangeMessage());
        } else {
            EXPECT_EQ(object->GetChangeMessage(), MSG_NONE);
        }
        expected.push_back(MSG_NONE);
        EXPECT_EQ(observer.Types(), expected);
        if (c.RunningOutput) {
            for (const TMessageRec& change : observer.Of(object->GetChangeMessage()))
                EXPECT_EQ(change.Sender, object->GetObjectID());
        }
    }
}

TEST_F(ConfigDialogTest, ModalRunThroughTheAdapter)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    FactoryOf(run.instance())->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TActionDialog>().get(), 0);
    struct TCase {
        const char* Button;
        bool Result;
        QString Title;
    };
    const TCase cases[] = {{"btnOk", true, u"edited"_s}, {"btnCancel", false, QString()}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Button);
        Ref<IAction> action = NewAction(run.instance());
        ASSERT_TRUE(action);
        // The operator types and presses the button once the dialog is up.
        bool pressed = false;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = dynamic_cast<TActionDialog*>(widget); dialog && dialog->isVisible() && !pressed) {
                    pressed = true;
                    dialog->Title->setText(u"edited"_s);
                    dialog->findChild<QPushButton*>(QString::fromLatin1(c.Button))->click();
                }
        });
        timer.start(10);
        EXPECT_EQ(ConfigureObjectInteractive(run.instance(), action.get()), c.Result);
        EXPECT_TRUE(pressed);
        EXPECT_EQ(action->GetTitle(), c.Title);
    }
}

TEST_F(ConfigDialogTest, EmbeddedDialogHasNoButtonsAndSavesThroughItsInterface)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    Ref<IAction> action = NewAction(run.instance());
    ASSERT_TRUE(action);
    Ref<IConfigFormAdapter> adapter = QueryRef<IConfigFormAdapter>(ConfigFormClass<TActionDialog>());
    QWidget host;
    TBaseConfigForm* form = adapter->CreateEmbeddedConfigForm(&host, run.instance(), nullptr, action.get());
    host.show();
    EXPECT_TRUE(form->GetEmbedded());
    EXPECT_FALSE(form->ButtonPanel()->isVisible());
    EXPECT_EQ(form->parentWidget(), &host);
    dynamic_cast<TActionDialog*>(form)->Title->setText(u"embedded"_s);
    EXPECT_NE(action->GetTitle(), u"embedded"_s);
    static_cast<IConfigForm*>(form)->Save();
    EXPECT_EQ(action->GetTitle(), u"embedded"_s);
}

TEST_F(ConfigDialogTest, ActionDialogLoadsAndSavesTheSharedSettings)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup("[General]\nPlaylistCount=3\n"));
    struct TCase {
        const char* Name;
        std::int32_t Offset;
        std::int32_t Playlist;
        int PickEntry;  // the entry the operator picks; -1: none
        QString ShownTime;
        bool Backward;
        QString ShownPlaylist;
        std::int32_t SavedPlaylist;
    };
    const TCase cases[] = {
        {"backward offset, default playlist", -90, -1, -1, u"00:01:30"_s, true, u"Default playlist"_s, -1},
        {"forward offset, second playlist", 3725, 1, -1, u"01:02:05"_s, false, u"Playlist 2"_s, 1},
        // A playlist the station no longer has is kept and shown as missing...
        {"stored playlist beyond the count", 0, 7, -1, u"00:00:00"_s, false, u"Playlist 8 (missing)"_s, 7},
        // ...until the operator picks another.
        {"missing playlist replaced by the operator", 0, 7, 2, u"00:00:00"_s, false, u"Playlist 8 (missing)"_s, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IAction> action = NewAction(run.instance());
        ASSERT_TRUE(action);
        action->SetTimeOffset(c.Offset);
        action->SetPlaylist(c.Playlist);
        action->SetTitle(u"Jingle"_s);
        action->SetRetryCount(2);
        action->SetOptions(TActionOptions{SendalonTypes::aoIgnoreErrors});
        std::unique_ptr<TBaseActionConfigForm> dialog(
            CreateConfigForm<TBaseActionConfigForm>(nullptr, nullptr, Ref<IInterface>(action.get()), run.instance()));
        EXPECT_EQ(dialog->windowTitle(), u"Configure Action - "_s + action->GetCaption());
        EXPECT_EQ(dialog->TimeOffset()->time().toString(u"HH:mm:ss"_s), c.ShownTime);
        EXPECT_EQ(dialog->Backward()->isChecked(), c.Backward);
        EXPECT_EQ(dialog->Playlist()->currentText(), c.ShownPlaylist);
        EXPECT_EQ(dialog->Playlist()->itemText(0), u"Default playlist"_s);
        EXPECT_EQ(dialog->Playlist()->itemText(3), u"Playlist 3"_s);
        EXPECT_EQ(dialog->Title()->text(), u"Jingle"_s);
        EXPECT_EQ(dialog->RetryCount()->text(), u"2"_s);
        ASSERT_EQ(dialog->OptionsList()->count(), 3);
        EXPECT_EQ(dialog->OptionsList()->item(0)->checkState(), Qt::Unchecked);
        EXPECT_EQ(dialog->OptionsList()->item(2)->checkState(), Qt::Checked);
        if (c.PickEntry >= 0)
            dialog->Playlist()->setCurrentIndex(c.PickEntry);
        dialog->OptionsList()->item(0)->setCheckState(Qt::Checked);
        dialog->RetryCount()->setText(u"4"_s);
        if (c.Playlist == 1) {
            dialog->show();
            QApplication::processEvents();
            dialog->grab().save(QDir::current().filePath(u"test_gui_config_action_dialog.png"_s));
        }
        dialog->OkClick();
        EXPECT_EQ(dialog->Result(), TConfigFormResult::cfrOK);
        EXPECT_EQ(action->GetTimeOffset(), c.Offset);
        EXPECT_EQ(action->GetPlaylist(), c.SavedPlaylist);
        EXPECT_EQ(action->GetRetryCount(), 4);
        EXPECT_EQ(action->GetOptions(), (TActionOptions{SendalonTypes::aoUseVariables, SendalonTypes::aoIgnoreErrors}));
    }
    // The action dialog scores for any action, so a kind without a dialog of its own gets it.
    Ref<IAction> action = NewAction(run.instance());
    EXPECT_EQ(QueryRef<IConfigFormAdapter>(ConfigFormClass<TBaseActionConfigForm>())->SupportsObject(action.get()), 1);
}

TEST_F(ConfigDialogTest, ValidationAndRefusalsKeepTheDialogOpen)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    struct TCase {
        const char* Name;
        QString Title;
        int Retries;
        TConfigFormResult Result;
        QStringList Errors;
        int ActiveTab;
        QString SavedTitle;
    };
    const TCase cases[] = {
        // The blamed control's tab comes to the front; nothing is saved.
        {"invalid with a control", QString(), 1, TConfigFormResult::cfrNone, {u"A title is needed."_s}, 1, u"old"_s},
        // A text without a control does not stop saving.
        {"warning without a control", u"new"_s, 9, TConfigFormResult::cfrOK, {}, 0, u"new"_s},
        // A silent refusal while saving keeps the dialog open without a word.
        {"silent refusal", u"quiet"_s, 1, TConfigFormResult::cfrNone, {}, 0, u"old"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IAction> action = NewAction(run.instance());
        ASSERT_TRUE(action);
        action->SetTitle(u"old"_s);
        std::unique_ptr<TValidatingDialog> dialog(
            CreateConfigForm<TValidatingDialog>(nullptr, nullptr, Ref<IInterface>(action.get()), run.instance()));
        QStringList errors;
        dialog->SetErrorDisplay([&](const QString& iText) { errors << iText; });
        dialog->show();
        dialog->Title->setText(c.Title);
        dialog->Retries->setValue(c.Retries);
        dialog->OkClick();
        EXPECT_EQ(dialog->Result(), c.Result);
        EXPECT_EQ(errors, c.Errors);
        EXPECT_EQ(dialog->Tabs->currentIndex(), c.ActiveTab);
        EXPECT_EQ(dialog->isVisible(), c.Result != TConfigFormResult::cfrOK);
        EXPECT_EQ(action->GetTitle(), c.SavedTitle);
    }
}
