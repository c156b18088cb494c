/*
 * Builds the database dialogs as tabs and ties their edits to the object's persistent fields by
 * name. The base constructor runs first and creates the tab widget with the caption page; the
 * script constructor then puts its own page in front. Values go through LinkToField, so neither
 * dialog has load or save code here, and only the file choice needs a handler.
 * RegisterDatabaseConfigForms makes both known to the factory.
 */
#include "gui/dbforms/database_config_forms.h"

#include "app/factory/factory.h"
#include "app/instance/database_intf.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/model/update_object.h"
#include "gui/skins/gui_log.h"
#include "gui/toolbox/gui_tools.h"

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The script database's class ID, as "Type=" names it in part "database".
bool IsScriptDatabase(IInterface* iObject)
{
    // The tests run left to right: a null object or one of another kind fails the first cast, so
    // the class ID is asked only of a real IUpdateObject. The IDatabase cast keeps out other
    // objects whose class ID is also "Script".
    auto* object = dynamic_cast<IUpdateObject*>(iObject);
    return object && dynamic_cast<IDatabase*>(iObject) && object->GetObjectClassID() == u"Script"_s;
}

// A page of iTabs at iIndex holding one group at its top, with a row for the group's controls.
QHBoxLayout* PageWithGroup(QTabWidget* iTabs, int iIndex, const char* iPageName, const char* iPageCaption,
                           const char* iGroupName, const char* iGroupCaption, QGroupBox*& oGroup)
{
    // Page, group and row end up owned by their Qt parents. The caller gets the group through
    // oGroup, as parent for its controls, and the row inside it to place them.
    auto* page = new QWidget(iTabs);
    page->setObjectName(QString::fromLatin1(iPageName));
    iTabs->insertTab(iIndex, page, TranslateText(iPageCaption));
    auto* layout = new QVBoxLayout(page);
    oGroup = new QGroupBox(TranslateText(iGroupCaption), page);
    oGroup->setObjectName(QString::fromLatin1(iGroupName));
    auto* row = new QHBoxLayout(oGroup);
    layout->addWidget(oGroup);
    // Takes up the spare height, so that the group box is not stretched over the page.
    layout->addStretch(1);
    return row;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Any database

void TBaseDatabaseConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseDatabaseConfigForm")
        .Description("Configure Database")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IDatabase>);
}

TBaseDatabaseConfigForm::TBaseDatabaseConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                 IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Configure Database"));
    auto* mainLayout = new QVBoxLayout(MainPanel());
    fTabs = new QTabWidget(MainPanel());
    fTabs->setObjectName(u"pcMain"_s);
    mainLayout->addWidget(fTabs);

    QGroupBox* group = nullptr;
    QHBoxLayout* row = PageWithGroup(fTabs, 0, "tsAdvanced", "Advanced", "gbCustomCaption", "Custom Caption", group);
    fCustomCaption = new QLineEdit(group);
    fCustomCaption->setObjectName(u"edCustomCaption"_s);
    // The link goes by the field's name as a string: a misspelt name is not caught when compiling.
    LinkToField(fCustomCaption, u"CustomCaption"_s);
    row->addWidget(fCustomCaption);
    resize(460, 260);
}

// ---------------------------------------------------------------------------------------------
// Script database

void TScriptDatabaseConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TScriptDatabaseConfigForm").Description("Script").Add<SupportsObjectAttribute>(&IsScriptDatabase);
}

TScriptDatabaseConfigForm::TScriptDatabaseConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                     IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseDatabaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QGroupBox* group = nullptr;
    // Index 0 moves "Advanced" from 0 to 1; the base constructor has already made the tabs.
    QHBoxLayout* row = PageWithGroup(Tabs(), 0, "tsSettings", "Settings", "gbFilename", "Script Filename", group);
    // QTabWidget keeps its current page when another is inserted before it, so without this line
    // the dialog would open on "Advanced".
    Tabs()->setCurrentIndex(0);
    fFilename = new QLineEdit(group);
    fFilename->setObjectName(u"edFilename"_s);
    LinkToField(fFilename, u"Filename"_s);
    fSelect = new QPushButton(u"..."_s, group);
    fSelect->setObjectName(u"btnSelectDir"_s);
    fSelect->setMaximumWidth(32);
    row->addWidget(fFilename, 1);
    row->addWidget(fSelect);
    connect(fSelect, &QPushButton::clicked, this,
            [this] { GuiGuarded("Script database file selection", [&] { SelectClick(); }); });
}

void TScriptDatabaseConfigForm::SelectClick()
{
    TFileDialogRequest request;
    request.Parent = this;
    request.Title = TranslateText("Select File");
    request.Filters = FileDialogNameFilters(u"Sendalon Scripts (*.qvs)|*.qvs|All Files|*.*"_s);
    // A file name as the folder opens the dialog where the file lies, with it selected.
    request.Folder = fFilename->text();
    TFileDialogAnswer answer;
    // An asker that was set answers in place of ShowFileDialog. The edit changes only on a
    // positive answer with at least one file, which also keeps first() off an empty list; of
    // several files the first counts.
    if ((fAsk ? fAsk(request, answer) : ShowFileDialog(request, answer)) && !answer.Files.isEmpty())
        fFilename->setText(answer.Files.first());
}

// ---------------------------------------------------------------------------------------------

void RegisterDatabaseConfigForms(IFactory* iFactory)
{
    if (!iFactory)
        return;
    // The temporary Ref ends with the statement, so the entry lives on only through a reference
    // the factory takes itself.
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TBaseDatabaseConfigForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TScriptDatabaseConfigForm>().get(), 0);
}
