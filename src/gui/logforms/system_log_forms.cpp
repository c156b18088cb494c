/*
 * Builds the dialogs that edit a system log output. The base form supplies the "Filter" page, and
 * the file and e-mail forms derive from it and add a page with their own fields. Edits made with
 * LinkedEdit are tied to a configuration key by name, while the category list is copied to and
 * from the output object in DoLoad and DoSave. Validate checks both patterns, and the registration
 * function at the end makes the forms known to the factory.
 */
#include "gui/logforms/system_log_forms.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/exception.h"
#include "gui/dialogs/gui_enum_set.h"
#include "gui/skins/gui_log.h"
#include "gui/toolbox/gui_tools.h"
#include "logging/sysout/system_log_outputs.h"

#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using namespace logforms;
using SendalonTypes::TLogCategories;

void TBaseSystemLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    // This form names the common output type, while the two derived forms name the more specific
    // type they serve.
    c.ID("TBaseSystemLogInterfaceConfigForm")
        .Description("Configure System Log")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TBaseSystemLogInterface>);
}

TBaseSystemLogInterfaceConfigForm::TBaseSystemLogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                                     Ref<IInterface> iObject, IInstanceData* iInstance,
                                                                     TSkinManager* iSkinManager)
    : TLogOutputConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Configure System Log"));
    QWidget* filter = AddPage("tsFilter", "Filter");
    auto* layout = new QVBoxLayout(filter);
    auto* categories = new QGroupBox(TranslateText("Categories"), filter);
    categories->setObjectName(u"gbCategories"_s);
    fCategories = new QListWidget(categories);
    fCategories->setObjectName(u"clbCategories"_s);
    (new QVBoxLayout(categories))->addWidget(fCategories);
    // Stretch factor 1 lets the category list take up spare height as the dialog grows.
    layout->addWidget(categories, 1);
    QFormLayout* form = nullptr;
    // Group hands back the form layout through its last argument, so rows can be added to it only
    // after this call.
    QGroupBox* text = Group(filter, layout, "gbMessageText", "Message Text (Regular Expressions)", &form);
    // The last argument is the configuration key that the edit reads and writes. Renaming it would
    // cut the field off from values already stored.
    fMustMatch = LinkedEdit(text, "edMustMatch", "MustMatch");
    fMustNotMatch = LinkedEdit(text, "edMustNotMatch", "MustNotMatch");
    form->addRow(TranslateText("Must match:"), fMustMatch);
    form->addRow(TranslateText("Must not match:"), fMustNotMatch);
    resize(480, 420);
}

void TBaseSystemLogInterfaceConfigForm::DoLoad()
{
    // The base class handles the linked edits. The categories have no linked key here, so they are
    // read from the output itself.
    TBaseConfigForm::DoLoad();
    // For an object of another type the cast gives null and the list stays unfilled.
    if (auto* output = dynamic_cast<TBaseSystemLogInterface*>(Object().get()))
        TGUIEnumSet<TLogCategories>::ToCheckListBox(fCategories, output->GetCategories());
}

void TBaseSystemLogInterfaceConfigForm::DoSave()
{
    TBaseConfigForm::DoSave();
    // The set is rebuilt from the check marks and replaces the output's former categories as a
    // whole, so a category without a mark is dropped.
    if (auto* output = dynamic_cast<TBaseSystemLogInterface*>(Object().get()))
        output->SetCategories(TGUIEnumSet<TLogCategories>::FromCheckListBox(fCategories));
}

void TBaseSystemLogInterfaceConfigForm::Validate(QString& oError, QWidget*& oControl)
{
    // The linked save writes the keys as they are; a broken pattern would only show when the
    // output's worker meets it.
    for (QLineEdit* edit : {fMustMatch, fMustNotMatch}) {
        // The first pattern that fails ends the check. With both broken, "Must match" is reported
        // and the other only on the next try. When both pass, oError and oControl stay untouched.
        try {
            CheckSystemLogPattern(edit->text());
        } catch (const Exception& e) {
            oError = e.Message();
            // Handing back the edit tells the caller which field the message belongs to.
            oControl = edit;
            return;
        }
    }
}

void TFileSystemLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TFileSystemLogInterfaceConfigForm")
        .Description("System Log File")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TFileSystemLogInterface>);
}

TFileSystemLogInterfaceConfigForm::TFileSystemLogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                                     Ref<IInterface> iObject, IInstanceData* iInstance,
                                                                     TSkinManager* iSkinManager)
    : TBaseSystemLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    // The base constructor has already set its own title and built the "Filter" page, so this
    // title replaces that one.
    setWindowTitle(TranslateText("System Log File"));
    QWidget* page = FrontPage("tsLogFile", "Log File");
    auto* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;
    QGroupBox* group = Group(page, layout, "gbFilename", "Filename", &form);
    fOutputFolder = LinkedEdit(group, "edOutputFolder", "OutputFolder");
    fBrowse = BrowseRow(group, form, TranslateText("Output folder:"), fOutputFolder);
    fFilenameFormat = LinkedEdit(group, "edFilenameFormat", "FilenameFormat");
    form->addRow(TranslateText("Filename format:"), fFilenameFormat);
    // The stretch takes up the height left over and keeps the group at the top of the page.
    layout->addStretch(1);
    // The form is the context object of the connection, so the lambda can't run after the form is
    // gone.
    connect(fBrowse, &QPushButton::clicked, this, [this] {
        GuiGuarded("System log folder browse", [&] {
            BrowseInto(fOutputFolder, {TLogFormBrowse::bkFolder, TranslateText("Output folder"), {}, {}});
        });
    });
}

void TEmailSystemLogInterfaceConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TEmailSystemLogInterfaceConfigForm")
        .Description("E-Mail")
        .Add<SupportsObjectAttribute>(&ObjectImplements<TEmailSystemLogInterface>);
}

TEmailSystemLogInterfaceConfigForm::TEmailSystemLogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                                       Ref<IInterface> iObject,
                                                                       IInstanceData* iInstance,
                                                                       TSkinManager* iSkinManager)
    : TBaseSystemLogInterfaceConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    // The three members have no initialisers and get their widgets here, so the accessors may be
    // used only once this constructor has run.
    AddEmailPage(fRecipient, fSubject, fBody);
}

void RegisterSystemLogOutputConfigForms(IFactory* iFactory)
{
    // A null factory is accepted and registers nothing.
    if (!iFactory)
        return;
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TBaseSystemLogInterfaceConfigForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TFileSystemLogInterfaceConfigForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TEmailSystemLogInterfaceConfigForm>().get(), 0);
}
