/*
 * Binds control panel pages to the lists behind a running instance. Small helpers cast the
 * instance to TInstanceData and fetch its lists, giving null when a step is absent, and the pages
 * then open without a list. The database, remote and command pages attach the live list in their
 * constructors and only store it on saving or applying. The standard actions page instead loads
 * its own list objects, remembers each one's XML, and compares against that when it applies.
 * RegisterListConfigPages makes the pages and the dialogs they open known to the factory.
 */
#include "gui/listpages/list_pages.h"

#include "app/factory/factory.h"
#include "app/instance/database_intf.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/persist/progress.h"
#include "gui/actionforms/action_list_forms.h"
#include "gui/dbforms/database_config_forms.h"
#include "gui/dialogs/progress_form.h"
#include "gui/files/playlist_dialogs.h"  // RunOffGuiThread
#include "gui/remoteforms/remote_config_forms.h"
#include "gui/skins/gui_log.h"
#include "tools/actions/action_commands.h"
#include "tools/actions/action_list.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QAction>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives null for a null pointer as well as for an instance that is not a TInstanceData; the
// callers below test for null rather than assume the concrete type.
TInstanceData* InstanceOf(IInstanceData* iInstance) { return dynamic_cast<TInstanceData*>(iInstance); }

IConfigObjectList* DatabasesOf(IInstanceData* iInstance)
{
    TInstanceData* instance = InstanceOf(iInstance);
    return instance ? instance->GetDatabases() : nullptr;
}

// Two casts have to succeed, the instance and then its controller, before there is a command list.
// A null result leaves the commands page unattached and makes its ApplySettings write nothing.
TActionCommandList* CommandsOf(IInstanceData* iInstance)
{
    TInstanceData* instance = InstanceOf(iInstance);
    auto* controller
        = instance ? dynamic_cast<TActionCommandController*>(instance->GetActionCommandController()) : nullptr;
    return controller ? controller->GetCommands() : nullptr;
}

// Stores a whole list as numbered sections: iPart "remote" with iPrefix "Remote" and two entries
// gives "Remote0" and "Remote1". Without a configuration or a list it returns before writing, so a
// list that is absent does not erase the sections already stored. An empty list is not absent and
// is written.
void WriteList(IInstanceData* iInstance, const QString& iPart, const QString& iPrefix, IConfigObjectList* iList)
{
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    if (!config || !iList)
        return;
    config->WriteMultiSectionValues(iPart, iPrefix, iList->GetConfig().get());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Databases

void TDatabasesConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TDatabasesConfigPageForm")
        .Description("Databases")
        .Add<ConfigPathAttribute>(u"Databases"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TDatabasesConfigPageForm::TDatabasesConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                   TSkinManager* iSkinManager)
    : TConfigObjectListConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"DatabasesConfigPage"_s);
    fToolbar->addSeparator();
    fAcTest = new QAction(ToolIcon(u"general\\checkmark"_s), TranslateText("Test"), this);
    fAcTest->setObjectName(u"acTest"_s);
    connect(fAcTest, &QAction::triggered, this, [this] { GuiGuarded("Database test", [&] { TestClick(); }); });
    fToolbar->addAction(fAcTest);
    // The toolbar makes the button for the action itself, so it can only be looked up and sized
    // after addAction.
    if (auto* button = qobject_cast<QToolButton*>(fToolbar->widgetForAction(fAcTest)))
        button->setMinimumSize(80, 30);
    if (IConfigObjectList* databases = DatabasesOf(iInstance))
        AttachList(databases);
    // Runs last so that the Test action's first state reflects the list just attached.
    UpdateActions();
}

void TDatabasesConfigPageForm::UpdateActions()
{
    TConfigObjectListConfigPageForm::UpdateActions();
    // The base constructor updates before the action exists.
    if (!fAcTest)
        return;
    // The same three conditions that TestClick checks again, because TestClick is public and can
    // be called without going through the action.
    fAcTest->setEnabled(fTreeView && fTreeView->GetList() && fTreeView->currentIndex().isValid());
}

void TDatabasesConfigPageForm::TestClick()
{
    if (!fTreeView || !fTreeView->GetList() || !fTreeView->currentIndex().isValid())
        return;
    // The focused entry must offer both interfaces: IDatabase for its captions and ISerializable
    // so that its settings can be cloned.
    const Ref<IDatabase> database = QueryRef<IDatabase>(fTreeView->FocusedListItem());
    const Ref<ISerializable> settings = QueryRef<ISerializable>(database);
    if (!database || !settings)
        return;
    // A copy of the settings: the running database may be serving the studio (testing it would
    // find it on already and report nothing, and switching it off afterwards would cut off the
    // playout's library).
    const Ref<IDatabase> copy = QueryRef<IDatabase>(settings->Clone());
    if (!copy)
        return;
    // Read here: the running database is not the worker's to touch.
    const QString caption
        = database->GetCustomCaption().isEmpty() ? database->GetUniqueID() : database->GetCustomCaption();
    // Filled on the worker and read here afterwards. The worker's lambda captures this and the
    // other locals by reference, so they must stay alive until RunOffGuiThread returns.
    QString error;
    {
        // The inner block releases this reference to the progress indicator before the result is
        // shown, so the message does not appear while the test still holds it.
        const Ref<IProgressIndicator> progress
            = CreateProgressFormIndicator(this, TranslateText("Testing database connection..."), acAlways);
        RunOffGuiThread([&] {
            const Ref<IProgressIndicatorAccess> access = progress->StartProgress();
            access->SetCurrentItem(caption);
            // Failures are turned into text on the worker, which lets the GUI thread report them
            // once the work is over.
            try {
                copy->SetActiveSync();
            } catch (...) {
                error = CurrentExceptionText();
            }
            // Deactivated whatever the outcome.
            try {
                copy->SetActive(false);
            } catch (...) {
                // The first failure wins: if connecting failed with "timeout" and switching off
                // fails as well, the operator still reads "timeout". An error from switching off
                // is only reported when connecting succeeded.
                if (error.isEmpty())
                    error = CurrentExceptionText();
            }
        });
    }
    if (error.isEmpty())
        Inform(TranslateText("Database connection OK!"));
    else
        ShowError(error);
}

void TDatabasesConfigPageForm::SaveSettings()
{
    // The base class saves first, then the whole list is written, including entries the operator
    // did not touch.
    TConfigObjectListConfigPageForm::SaveSettings();
    WriteList(Instance(), u"database"_s, u"Database"_s, DatabasesOf(Instance()));
}

// ---------------------------------------------------------------------------------------------
// Remotes

void TRemotesConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TRemotesConfigPageForm")
        .Description("Remote Control")
        .Add<ConfigPathAttribute>(u"Remote Control"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TRemotesConfigPageForm::TRemotesConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                               TSkinManager* iSkinManager)
    : TConfigObjectListConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"RemotesConfigPage"_s);
    TInstanceData* instance = InstanceOf(iInstance);
    // The remote controller is itself the list of remotes, so it is attached directly and no
    // separate list is fetched from it.
    if (IRemoteController* remotes = instance ? instance->GetRemoteController() : nullptr)
        AttachList(remotes);
}

void TRemotesConfigPageForm::SaveSettings()
{
    TConfigObjectListConfigPageForm::SaveSettings();
    TInstanceData* instance = InstanceOf(Instance());
    // Without a TInstanceData the list is null and WriteList leaves the stored remotes as they
    // are.
    WriteList(Instance(), u"remote"_s, u"Remote"_s, instance ? instance->GetRemoteController() : nullptr);
}

// ---------------------------------------------------------------------------------------------
// Action commands

void TActionCommandsConfigPageForm::DeclareClass(TClassDecl& c)
{
    // This page derives from TBaseListConfigPageForm directly and names its tree view class here,
    // which the databases and remotes pages do not do.
    c.ID("TActionCommandsConfigPageForm")
        .Description("Commands")
        .Add<ConfigPathAttribute>(u"Actions\\Commands"_s)
        .Add<RuntimeConfigPageAttribute>()
        .Add<TreeViewClassAttribute>(&MakeListTreeView<TSerializableListTreeView>);
}

TActionCommandsConfigPageForm::TActionCommandsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                             TSkinManager* iSkinManager)
    : TBaseListConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"ActionCommandsConfigPage"_s);
    if (TActionCommandList* commands = CommandsOf(iInstance))
        AttachList(commands);
}

void TActionCommandsConfigPageForm::LoadAddClasses()
{
    // Cleared first so that a repeated call still leaves exactly one class to add.
    fAddClasses.clear();
    fAddClasses.append(CreateAdapter(TActionCommand::ClassInfo()));
}

void TActionCommandsConfigPageForm::ApplySettings()
{
    TInstanceData* instance = InstanceOf(Instance());
    TActionCommandList* commands = CommandsOf(Instance());
    if (!instance || !commands)
        return;
    // The file name is joined to the configuration folder: a folder "/cfg" gives
    // "/cfg/ActionCommands.json". The complete command list is saved each time, with no check for
    // changes as on the standard actions page.
    commands->SaveToFile(QDir(instance->GetConfigFolder()).filePath(u"ActionCommands.json"_s));
}

// ---------------------------------------------------------------------------------------------
// Standard action lists

void TStandardActionsConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TStandardActionsConfigPageForm")
        .Description("Actions")
        .Add<ConfigPathAttribute>(u"Actions"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TStandardActionsConfigPageForm::TStandardActionsConfigPageForm(QWidget* iParent, bool iRuntime,
                                                               IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"StandardActionsConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    layout->setContentsMargins(0, 0, 0, 0);
    fSelector = new QComboBox(MainPanel());
    fSelector->setObjectName(u"cbActionList"_s);
    fSelector->setMaxVisibleItems(24);
    layout->addWidget(fSelector);
    fEditor = new TEditActionListForm(MainPanel(), iRuntime, iInstance, iSkinManager);
    fEditor->setObjectName(u"frmEditActionList"_s);
    layout->addWidget(fEditor, 1);

    using SendalonTypes::TStandardActionList;
    TInstanceData* instance = InstanceOf(iInstance);
    // The selector, fLists and fReadForms are filled in step, so one index means the same kind in
    // all three and equals the enum's ordinal. A list that did not load still adds a null and an
    // empty string; skipping it would shift every later kind and save lists under the wrong file.
    for (int kind = 0; kind < EnumValueCount<TStandardActionList>; ++kind) {
        const auto value = TEnum<TStandardActionList>::FromOrd(kind);
        // A file that cannot be read is logged by the loader and shows as an empty list.
        Ref<TActionList> list = instance ? LoadStandardActionList(instance, value) : Ref<TActionList>();
        fReadForms.append(list ? list->GetXML(false) : QString());
        fLists.append(QueryRef<IActionList>(list));
        fSelector->addItem(TranslateText(TEnum<TStandardActionList>::ToCaption(value).toStdString()));
    }
    // Connected only after the selector is filled, because adding the first item already changes
    // the current index and would call ShowList halfway through loading.
    connect(fSelector, &QComboBox::currentIndexChanged, this,
            [this](int iIndex) { GuiGuarded("Standard actions page", [&] { ShowList(iIndex); }); });
    fSelector->setCurrentIndex(0);
    // Called explicitly: the filled selector already stands at index 0, so setting 0 again emits
    // no signal and the editor would stay empty.
    ShowList(0);
}

// Members are destroyed before the QWidget base deletes its children, so without this call the
// editor would still exist after fLists had released the lists.
TStandardActionsConfigPageForm::~TStandardActionsConfigPageForm()
{
    // The editor's tree lets go of the list before the lists go.
    fEditor->SetActionList(nullptr);
}

Ref<IActionList> TStandardActionsConfigPageForm::List(int iIndex) const
{
    // A combo box reports -1 when nothing is selected; that gives null here, and ShowList then
    // takes the list out of the editor.
    return iIndex >= 0 && iIndex < fLists.size() ? fLists[iIndex] : Ref<IActionList>();
}

void TStandardActionsConfigPageForm::ShowList(int iIndex)
{
    // Passing the raw pointer works because fLists keeps its own reference after the temporary one
    // is gone. Entries of fLists must therefore not be replaced while the editor shows them.
    fEditor->SetActionList(List(iIndex).get());
    fEditor->TreeView()->SyncWithList();
}

void TStandardActionsConfigPageForm::ApplySettings()
{
    using SendalonTypes::TStandardActionList;
    TInstanceData* instance = InstanceOf(Instance());
    if (!instance)
        return;
    for (int kind = 0; kind < fLists.size(); ++kind) {
        // Null entries, from kinds that did not load, are skipped and never produce a file.
        auto* list = dynamic_cast<TActionList*>(fLists[kind].get());
        if (!list)
            continue;
        const auto value = TEnum<TStandardActionList>::FromOrd(kind);
        const QString form = list->GetXML(false);
        // Skipping needs both an unchanged form and an existing file. An untouched list whose file
        // exists is left alone; the same list without a file is written, and so is an edited one
        // in either case.
        if (form == fReadForms.value(kind)
            && QFileInfo::exists(GetStandardActionListFileName(instance->GetRootFolder(), value)))
            continue;
        SaveStandardActionList(instance, list, value);
        // Updated only after the save has returned. A second apply then skips this list, while a
        // save that throws leaves the old form in place, so the next apply tries again.
        fReadForms[kind] = form;
    }
}

// ---------------------------------------------------------------------------------------------

void RegisterListConfigPages(IFactory* iFactory)
{
    if (!iFactory)
        return;
    // The priorities order the control panel's pages (highest first) among every area's pages.
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TDatabasesConfigPageForm>().get(), 120);
    // What the databases page's "Configure" opens.
    RegisterDatabaseConfigForms(iFactory);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TRemotesConfigPageForm>().get(), 130);
    // What the remotes page's "Configure" opens.
    RegisterRemoteConfigForms(iFactory);
    // This page and the commands page share priority 90, so the number alone sets no order between
    // them.
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TStandardActionsConfigPageForm>().get(), 90);
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TActionCommandsConfigPageForm>().get(), 90);
}
