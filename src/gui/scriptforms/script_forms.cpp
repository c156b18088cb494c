/*
 * Builds and registers the windows for scripting: a control panel page that edits the background
 * scripts, a dialog for one such script and a dialog for the run-script action. The page attaches
 * to the list object the scripting module hands out and on saving writes the configuration of that
 * same list. File choices in both dialogs and for a new script go through AskScriptFile, whose
 * empty answer means that nothing was chosen, and each caller then leaves the old name in place.
 * In the script dialog the file name travels through a linked text box, while DoLoad and DoSave
 * copy the options by hand.
 */
#include "gui/scriptforms/script_forms.h"

#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "gui/dialogs/gui_enum_set.h"
#include "gui/files/playlist_dialogs.h"
#include "gui/skins/gui_log.h"
#include "gui/toolbox/gui_tools.h"
#include "scripting/background/notification_script.h"
#include "scripting/module/scripting_module.h"
#include "tools/expand/service_seams.h"

#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using scripting::INotificationScript;
using scripting::INotificationScriptList;

namespace {

// The running module's list of background scripts; null without a scripting module or after it
// finished.
Ref<INotificationScriptList> BackgroundScriptsOf(IInstanceData* iInstance)
{
    const Ref<IScriptingModule> module = FindScriptingModule(iInstance);
    return module ? module->GetNotificationScripts() : Ref<INotificationScriptList>();
}

// A titled group on iPage, above the page's closing stretch.
QGroupBox* AddGroup(QWidget* iPage, const char* iName, const char* iCaption)
{
    auto* group = new QGroupBox(TranslateText(iCaption), iPage);
    group->setObjectName(QString::fromLatin1(iName));
    // The cast is unchecked, so a page passed in must already have a QVBoxLayout. The index
    // count() - 1 is the place of the stretch at the end: with the stretch alone the first group
    // goes to 0, the second then to 1, so groups appear in the order of the calls.
    auto* layout = static_cast<QVBoxLayout*>(iPage->layout());
    layout->insertWidget(layout->count() - 1, group);
    return group;
}

}  // namespace

QString AskScriptFile(QWidget* iParent, const QString& iStart)
{
    TFileDialogRequest request;
    request.Parent = iParent;
    request.Title = TranslateText("Select File");
    request.Filters = FileDialogNameFilters(GetScriptFileFilter());
    // The start may be a file name as well as a folder, as callers pass the name a script has at
    // present.
    request.Folder = iStart;
    TFileDialogAnswer answer;
    // A confirmed dialog without a file is treated like a cancelled one, which also keeps first()
    // from being called on an empty list.
    if (!ShowFileDialog(request, answer) || answer.Files.isEmpty())
        return {};
    return answer.Files.first();
}

// ---------------------------------------------------------------------------------------------
// The page

void TNotificationScriptsConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TNotificationScriptsConfigPageForm")
        .Description("Background Scripts")
        .Add<ConfigPathAttribute>(u"Background Scripts"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TNotificationScriptsConfigPageForm::TNotificationScriptsConfigPageForm(QWidget* iParent, bool iRuntime,
                                                                       IInstanceData* iInstance,
                                                                       TSkinManager* iSkinManager)
    : TConfigObjectListConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"NotificationScriptsConfigPage"_s);
    // Without a running scripting module no list is attached; SaveSettings then finds none and
    // writes nothing.
    if (const Ref<INotificationScriptList> scripts = BackgroundScriptsOf(iInstance))
        AttachList(scripts.get());
}

void TNotificationScriptsConfigPageForm::SaveSettings()
{
    // The inherited saving runs first, and it runs even when there is no configuration or list to
    // write below.
    TConfigObjectListConfigPageForm::SaveSettings();
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    // The list the page shows, which is the module's.
    if (!config || !fConfigObjectList)
        return;
    config->WriteMultiSectionValues(u"scripting"_s, u"NotificationScript"_s, fConfigObjectList->GetConfig().get());
}

// ---------------------------------------------------------------------------------------------
// One background script

void TNotificationScriptConfigForm::DeclareClass(TClassDecl& c)
{
    // The dialog is declared for objects that implement INotificationScript, the interface DoLoad
    // and DoSave cast to.
    c.ID("TNotificationScriptConfigForm")
        .Description("Background Script")
        .Add<SupportsObjectAttribute>(&ObjectImplements<INotificationScript>);
}

TNotificationScriptConfigForm::TNotificationScriptConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                             IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Background Script"));
    auto* mainLayout = new QVBoxLayout(MainPanel());
    fTabs = new QTabWidget(MainPanel());
    fTabs->setObjectName(u"pcMain"_s);
    mainLayout->addWidget(fTabs);
    // The page gets its layout and the stretch before any group, because AddGroup inserts in front
    // of the last layout item. Without the stretch the second group would land above the first.
    auto* general = new QWidget(fTabs);
    general->setObjectName(u"tsGeneral"_s);
    fTabs->addTab(general, TranslateText("General"));
    (new QVBoxLayout(general))->addStretch(1);

    QGroupBox* file = AddGroup(general, "gbFilename", "Filename");
    auto* row = new QHBoxLayout(file);
    fFilename = new QLineEdit(file);
    fFilename->setObjectName(u"edFilename"_s);
    // The link by field name is what connects this box to the script's file name; DoLoad and
    // DoSave of this class handle only the options.
    LinkToField(fFilename, u"Filename"_s);
    fSelect = new QPushButton(u"..."_s, file);
    fSelect->setObjectName(u"btnSelectFile"_s);
    fSelect->setMaximumWidth(32);
    // The stretch factor gives the text box all spare width, and the button keeps its own small
    // one.
    row->addWidget(fFilename, 1);
    row->addWidget(fSelect);
    connect(fSelect, &QPushButton::clicked, this,
            [this] { GuiGuarded("Background script file selection", [&] { SelectClick(); }); });

    QGroupBox* options = AddGroup(general, "gbOptions", "Options");
    // The list stays empty here, as the options are known only once DoLoad has the script.
    fOptions = new QListWidget(options);
    fOptions->setObjectName(u"clbOptions"_s);
    fOptions->setMaximumHeight(70);
    (new QVBoxLayout(options))->addWidget(fOptions);
    resize(480, 280);
}

// The result tells whether adding the object may go on. An object that is no background script, or
// a null one, passes without a question, since there is no file to ask for.
bool TNotificationScriptConfigForm::PreConfigureObject(IInstanceData*, IInterface* iObject, void*)
{
    auto* script = dynamic_cast<INotificationScript*>(iObject);
    if (!script)
        return true;
    // This is a static method that runs without a dialog of this class, so the file dialog gets no
    // parent.
    const QString chosen = AskScriptFile(nullptr, script->GetFilename());
    if (chosen.isEmpty())
        return false;
    script->SetFilename(chosen);
    return true;
}

void TNotificationScriptConfigForm::DoLoad()
{
    TBaseConfigForm::DoLoad();
    // Any other kind of object leaves the check list as it is.
    if (auto* script = dynamic_cast<INotificationScript*>(Object().get()))
        TGUIEnumSet<TNotificationScriptOptions>::ToCheckListBox(fOptions, script->GetOptions());
}

void TNotificationScriptConfigForm::DoSave()
{
    TBaseConfigForm::DoSave();
    // The ticks are turned back into a whole set that replaces the script's options, so the list
    // must have been filled by DoLoad before.
    if (auto* script = dynamic_cast<INotificationScript*>(Object().get()))
        script->SetOptions(TGUIEnumSet<TNotificationScriptOptions>::FromCheckListBox(fOptions));
}

// Only the text box changes here, not the script itself, so a chosen file can still be dropped by
// leaving the dialog without saving.
void TNotificationScriptConfigForm::SelectClick()
{
    const QString chosen = AskScriptFile(this, fFilename->text());
    if (!chosen.isEmpty())
        fFilename->setText(chosen);
}

// ---------------------------------------------------------------------------------------------
// The run-script action

void TRunScriptActionConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TRunScriptActionConfigForm")
        .Description("Run script")
        .Add<SupportsObjectAttribute>(&ObjectImplements<scripting::TRunScriptAction>);
}

TRunScriptActionConfigForm::TRunScriptActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                       IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseFileActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{ }

void TRunScriptActionConfigForm::BrowseClick()
{
    // The start comes from the text in the box, not from the stored action, so a name just typed
    // counts. An empty box starts in the default directory for running scripts; any other text is
    // first resolved by the scripting module's own rule.
    const QString typed = Filename()->text();
    const QString start = typed.isEmpty() ? GetDefaultDialogDirectory(Instance(), SendalonTypes::ddRunScript)
                                          : scripting::TScriptingModule::ResolveScriptFileName(Instance(), typed);
    const QString chosen = AskScriptFile(this, start);
    if (!chosen.isEmpty())
        Filename()->setText(chosen);
}

// ---------------------------------------------------------------------------------------------

void RegisterScriptingConfigForms(IFactory* iFactory)
{
    if (!iFactory)
        return;
    // The page is registered under the page adapter interface and the dialogs under the form
    // adapter interface, so each must stay with its matching class wrapper.
    iFactory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TNotificationScriptsConfigPageForm>().get(), 110);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TNotificationScriptConfigForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TRunScriptActionConfigForm>().get(), 0);
}
