/*
 * Implements the pages that edit a list through a tree and a toolbar. The constructor builds only
 * the frame; TreeView() makes the tree on first use and connects its model and selection signals
 * to UpdateActions, so the commands follow the list's state. The classes that can be added are
 * loaded first, then the Add menu is built from them, then the actions are updated, and AttachList
 * repeats these three steps for each new list. Adding runs from AddClick or a menu entry through
 * AddClass to AddItem, which opens the object's dialog if it has one. The derived page adds import
 * and export of configuration objects as INI text.
 */
#include "gui/config/list_page.h"

#include "app/factory/factory.h"
#include "classes/configobj/config_object_list.h"
#include "classes/enums/enum_conv.h"
#include "classes/lists/base_list.h"
#include "gui/config/dialog_base.h"
#include "gui/config/list_page_ini.h"
#include "gui/dialogs/dialogs.h"
#include "gui/icons/svg_cache.h"
#include "gui/skins/gui_log.h"

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QItemSelectionModel>
#include <QtCore/QSaveFile>
#include <QtGui/QAction>
#include <QtGui/QPixmap>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const char* const kIniFilter = "Configuration files (*.ini)";

// Menu captions show "&" as it stands instead of taking it as an accelerator.
QString MenuCaption(const QString& iText)
{
    QString result = iText;
    // "R&D" becomes "R&&D", which the menu draws as "R&D".
    return result.replace(u'&', u"&&"_s);
}

}  // namespace

void TBaseListConfigPageFormClassConfig::ApplyAttribute(const TCustomAttribute& A)
{
    // The base class sees every attribute first; the two kinds handled below are the ones this
    // page adds, and others pass through without effect here.
    TBaseConfigPageFormClassConfig::ApplyAttribute(A);
    if (auto* tree = dynamic_cast<const TreeViewClassAttribute*>(&A))
        TreeViewClass = tree->fValue;
    else if (auto* guid = dynamic_cast<const AddClassesGUIDAttribute*>(&A))
        AddClassesGUID = guid->fValue;
}

void TBaseListConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ConfigClass<TBaseListConfigPageFormClassConfig>();
}

const TBaseListConfigPageFormClassConfig& TBaseListConfigPageForm::ListConfigOf(const TClassInfo& iClass)
{
    return GetClassConfigAs<TBaseListConfigPageFormClassConfig>(iClass);
}

// Builds the toolbar above an empty tree panel. The tree waits for TreeView(), because a virtual
// call made here would not reach a subclass's CreateTreeView.
TBaseListConfigPageForm::TBaseListConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                 TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    auto* layout = new QVBoxLayout(MainPanel());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    fToolbar = new QToolBar(MainPanel());
    fToolbar->setObjectName(u"tbToolbar"_s);
    fToolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    fToolbar->setIconSize(QSize(16, 16));
    layout->addWidget(fToolbar);
    fTreePanel = new QWidget(MainPanel());
    fTreePanel->setObjectName(u"pnlTreeView"_s);
    auto* treeLayout = new QVBoxLayout(fTreePanel);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the tree panel all the height the toolbar leaves.
    layout->addWidget(fTreePanel, 1);

    // Makes one toolbar command from a member function pointer. The page is both parent and
    // connection context of the action, so the connection ends with the page.
    const auto command = [this](const char* iName, const char* iCaption, const QString& iIcon, auto iRun) {
        auto* action = new QAction(ToolIcon(iIcon), TranslateText(iCaption), this);
        action->setObjectName(QString::fromLatin1(iName));
        connect(action, &QAction::triggered, this, [this, iRun] { GuiGuarded("List page command", [&] { (this->*iRun)(); }); });
        return action;
    };
    fAcAdd = command("acAdd", "Add...", u"icons8\\plus"_s, &TBaseListConfigPageForm::AddClick);
    fAcRemove = command("acRemove", "Remove", u"icons8\\delete-property"_s, &TBaseListConfigPageForm::RemoveClick);
    fAcConfigure = command("acConfigure", "Configure", u"icons8\\edit-property"_s, &TBaseListConfigPageForm::ConfigureClick);
    fMnuAdd = new QMenu(this);
    fMnuAdd->setObjectName(u"mnuAdd"_s);
    for (QAction* action : {fAcAdd, fAcRemove, fAcConfigure}) {
        fToolbar->addAction(action);
        // The toolbar creates a button only when the action is added, so its size can be set only
        // after addAction.
        if (auto* button = qobject_cast<QToolButton*>(fToolbar->widgetForAction(action)))
            button->setMinimumSize(80, 30);
    }
    fTbAdd = qobject_cast<QToolButton*>(fToolbar->widgetForAction(fAcAdd));
    if (fTbAdd)
        fTbAdd->setObjectName(u"tbAdd"_s);
    // No tree exists yet, so this leaves all three commands disabled.
    UpdateActions();
}

TBaseListConfigPageForm::~TBaseListConfigPageForm() = default;

QIcon TBaseListConfigPageForm::ToolIcon(const QString& iName) const
{
    // The named icon where the site's collection has it, else the built-in one of the same
    // meaning.
    static const QHash<QString, QString> kBuiltIn{{u"icons8\\plus"_s, u"general\\plus"_s},
                                                  {u"icons8\\delete-property"_s, u"general\\delete"_s},
                                                  {u"icons8\\edit-property"_s, u"general\\edit"_s},
                                                  {u"icons8\\opened-folder"_s, u"general\\open"_s},
                                                  {u"icons8\\save"_s, u"general\\save"_s}};
    TSVGCache& cache = TSVGCache::Global();
    // Tries the requested name, then its built-in substitute. A name without a substitute yields
    // an empty string, which has no backslash and is skipped. For "icons8\plus" the backslash is
    // at index 6, so the cache is asked for "plus" in "icons8".
    for (const QString& name : {iName, kBuiltIn.value(iName)}) {
        const qsizetype slash = name.indexOf(u'\\');
        if (slash < 0 || !cache.Contains(name.left(slash), name.mid(slash + 1)))
            continue;
        QIcon icon(QPixmap::fromImage(cache.GetSVG(name.left(slash), name.mid(slash + 1), false, 16)));
        // Grey when the command cannot run.
        icon.addPixmap(QPixmap::fromImage(cache.GetSVG(name.left(slash), name.mid(slash + 1), true, 16)),
                       QIcon::Disabled);
        return icon;
    }
    // Neither name was found: the null icon leaves the command with its caption alone.
    return {};
}

TBaseListTreeView* TBaseListConfigPageForm::TreeView()
{
    // Made on first use, not in the constructor, so that a subclass's tree class is the one made.
    if (!fTreeView) {
        // CreateTreeView must set fTreeView. Once it is set, the calls below can come back into
        // TreeView() without making a second tree.
        CreateTreeView();
        fTreePanel->layout()->addWidget(fTreeView);
        connect(fTreeView, &QAbstractItemView::doubleClicked, this,
                [this] { GuiGuarded("List page", [&] { TreeViewNodeDblClick(); }); });
        const auto update = [this] { UpdateActions(); };
        // These connections hold for the model and selection model the tree has at this moment, so
        // a CreateTreeView override must deliver a tree that already has both. Replacing either
        // later would stop the updates.
        connect(fTreeView->selectionModel(), &QItemSelectionModel::selectionChanged, this, update);
        connect(fTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this, update);
        connect(fTreeView->model(), &QAbstractItemModel::rowsInserted, this, update);
        connect(fTreeView->model(), &QAbstractItemModel::rowsRemoved, this, update);
        connect(fTreeView->model(), &QAbstractItemModel::modelReset, this, update);
        fTreeView->SetDeleteConfirmation(true);
        fTreeView->SetConfirm([this](const QString& iQuestion) { return Confirm(iQuestion); });
        LoadAddClasses();
        BuildAddMenu();
        UpdateActions();
    }
    return fTreeView;
}

void TBaseListConfigPageForm::CreateTreeView()
{
    // The maker comes from the configuration of the object's actual class, so a subclass changes
    // the tree by attribute, without overriding this method.
    fTreeView = ListConfigOf(GetClassInfo()).TreeViewClass(Instance(), fTreePanel);
    fTreeView->setObjectName(u"TreeView"_s);
}

IBaseList* TBaseListConfigPageForm::GetList() { return TreeView()->GetList(); }

void TBaseListConfigPageForm::AttachList(IBaseList* iList)
{
    TreeView()->AttachList(iList);
    // The classes may depend on the list, as they do in TConfigObjectListConfigPageForm, so they
    // are loaded again. The order matters: the menu is built from fAddClasses, and UpdateActions
    // enables Add by whether it is empty.
    LoadAddClasses();
    BuildAddMenu();
    UpdateActions();
}

void TBaseListConfigPageForm::showEvent(QShowEvent* iEvent)
{
    // Makes sure a page shown before any list was attached still has its tree.
    TreeView();
    TBaseConfigPageForm::showEvent(iEvent);
}

void TBaseListConfigPageForm::LoadAddClasses()
{
    // Cleared first, so that a null GUID or an absent factory leaves nothing to add and Add stays
    // disabled.
    fAddClasses.clear();
    const QUuid guid = ListConfigOf(GetClassInfo()).AddClassesGUID;
    if (guid.isNull())
        return;
    if (IFactory* factory = FactoryOf(Instance()))
        fAddClasses = factory->GetClasses(guid);
}

void TBaseListConfigPageForm::BuildAddMenu()
{
    // Starts from a plain button without a menu, since the previous classes may have needed one
    // and the new ones may not.
    fMnuAdd->clear();
    if (fTbAdd) {
        fTbAdd->setMenu(nullptr);
        fTbAdd->setPopupMode(QToolButton::DelayedPopup);
    }
    // A single class needs no choice: AddClick creates it directly.
    if (fAddClasses.size() < 2)
        return;
    // Group items first, one per category in the order of the category's first class; then
    // every class under its group, or at the top level without a category.
    QList<QMenu*> groups;
    // With the categories "A", "", "B", "A" this pass makes the groups A and B. The next one puts
    // classes 0 and 3 under A, class 2 under B, and class 1 at the top level below the groups.
    for (const Ref<IFactoryClass>& addClass : fAddClasses) {
        const QString category = addClass->GetClassCategory();
        if (category.isEmpty())
            continue;
        const auto found = std::find_if(groups.begin(), groups.end(),
                                        [&](QMenu* g) { return g->property("category").toString() == category; });
        if (found != groups.end())
            continue;
        QMenu* group = fMnuAdd->addMenu(MenuCaption(category));
        // The category is kept unescaped for comparison, because the menu's title has its "&"
        // doubled.
        group->setProperty("category", category);
        group->menuAction()->setData(-1);
        groups.push_back(group);
    }
    for (int i = 0; i < fAddClasses.size(); ++i) {
        const QString category = fAddClasses[i]->GetClassCategory();
        QMenu* parent = fMnuAdd;
        for (QMenu* group : groups)
            if (!category.isEmpty() && group->property("category").toString() == category)
                parent = group;
        QAction* item = parent->addAction(MenuCaption(fAddClasses[i]->GetClassDescription()));
        // A class entry carries its index in fAddClasses, while a group carries -1, which is no
        // valid index.
        item->setData(i);
        // The index is captured by value and is good only for the present fAddClasses, so whoever
        // reloads the classes must rebuild the menu too.
        connect(item, &QAction::triggered, this, [this, i] { GuiGuarded("List page add", [&] { AddClass(i); }); });
    }
    if (fTbAdd) {
        fTbAdd->setMenu(fMnuAdd);
        // In this mode the arrow opens the menu, while the button itself still triggers fAcAdd and
        // so AddClick.
        fTbAdd->setPopupMode(QToolButton::MenuButtonPopup);
    }
}

void TBaseListConfigPageForm::AddClick()
{
    // Creating the tree also loads the classes, so this has to come before their number is looked
    // at.
    TreeView();
    if (fAddClasses.size() == 1) {
        AddClass(0);
        return;
    }
    if (fAddClasses.size() > 1 && fTbAdd)
        fTbAdd->showMenu();
}

void TBaseListConfigPageForm::AddClass(int iIndex)
{
    // An index out of range or a page without a list is ignored before any object is created.
    if (iIndex < 0 || iIndex >= fAddClasses.size() || !GetList())
        return;
    AddItem(fAddClasses[iIndex]->CreateInstance(Instance()));
}

// Takes a new object through up to three steps: finding its dialog, PreConfigureObject, then
// ConfigureObject. The flag fAddBeforeConfigure decides only whether the list gets the object
// before or after the last step. A null item or an absent list ends the call with nothing changed.
void TBaseListConfigPageForm::AddItem(const Ref<IInterface>& iItem)
{
    IBaseList* list = GetList();
    if (!list || !iItem)
        return;
    const Ref<IConfigFormAdapter> dialog = FindConfigFormAdapter(Instance(), iItem.get());
    if (!dialog) {
        list->Add(iItem.get());
        return;
    }
    // Asked before the list is touched in either order, so a refusal leaves nothing to undo.
    if (!dialog->PreConfigureObject(Instance(), iItem.get(), fConfigData))
        return;
    if (fAddBeforeConfigure) {
        list->Add(iItem.get());
        if (!dialog->ConfigureObject(Instance(), iItem.get(), fConfigData))
            list->Remove(iItem.get());
        return;
    }
    // In this order a cancelled object never enters the list, so the list reports no change for
    // it.
    if (dialog->ConfigureObject(Instance(), iItem.get(), fConfigData))
        list->Add(iItem.get());
}

void TBaseListConfigPageForm::ConfigureFocusedItem()
{
    TBaseListTreeView* tree = TreeView();
    const QModelIndex current = tree->currentIndex();
    // The current row can be unselected, for example after a Ctrl+click that deselects it. Nothing
    // is opened then, since the user would not see which object is meant.
    if (!current.isValid() || !tree->selectionModel()->isRowSelected(current.row(), current.parent()))
        return;
    const Ref<IInterface> item = tree->FocusedListItem();
    if (!item)
        return;
    // The object is already in the list, so the dialog's result calls for no adding or removing.
    // An object without a dialog is left alone.
    if (const Ref<IConfigFormAdapter> dialog = FindConfigFormAdapter(Instance(), item.get()))
        dialog->ConfigureObject(Instance(), item.get(), fConfigData);
}

void TBaseListConfigPageForm::TreeViewNodeDblClick() { ConfigureFocusedItem(); }

void TBaseListConfigPageForm::RemoveClick()
{
    // Remove is enabled by the current row, not by the selection, so it can be clicked with
    // nothing selected. This check keeps the question from being asked in that case.
    if (!GetList() || !TreeView()->selectionModel()->hasSelection())
        return;
    // Asked whatever the tree's own setting.
    if (Confirm(TranslateText("Remove selected items?")))
        TreeView()->DeleteSelected();
}

void TBaseListConfigPageForm::UpdateActions()
{
    // Reads fTreeView directly instead of calling TreeView(), so that updating never creates the
    // tree. This also lets the constructor call it.
    const bool attached = fTreeView && fTreeView->GetList();
    const bool focused = attached && fTreeView->currentIndex().isValid();
    fAcAdd->setEnabled(attached && !fAddClasses.isEmpty());
    fAcRemove->setEnabled(focused);
    fAcConfigure->setEnabled(focused);
}

bool TBaseListConfigPageForm::Confirm(const QString& iQuestion)
{
    // A prompt set by SetPrompts takes the place of the message box, here and in the other three
    // helpers.
    return fPrompts.ConfirmYesNo ? fPrompts.ConfirmYesNo(iQuestion) : ConfirmYesNo(iQuestion, false);
}

QString TBaseListConfigPageForm::AskFileName(bool iSave)
{
    // The installed prompt comes before the check for interactive dialogs, so a file name can be
    // supplied even where no dialog may open. Without a prompt, such a run counts as cancelled.
    if (fPrompts.FileName)
        return fPrompts.FileName(iSave);
    if (!DialogsAreInteractive())
        return {};
    QFileDialog dialog(this, QString(), QString(), TranslateText(kIniFilter));
    dialog.setAcceptMode(iSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(iSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // A name typed without an extension gets one: "objects" becomes "objects.ini".
    dialog.setDefaultSuffix(u"ini"_s);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void TBaseListConfigPageForm::Inform(const QString& iText)
{
    if (fPrompts.Inform)
        fPrompts.Inform(iText);
    else
        ShowInformation(iText);
}

void TBaseListConfigPageForm::ShowError(const QString& iText)
{
    // Logged before it is shown, so the log has the error whichever way it is presented.
    GuiLogError(iText);
    if (fPrompts.ShowError)
        fPrompts.ShowError(iText);
    else
        ShowErrorMessage(iText);
}

// ---------------------------------------------------------------------------------------------
// Configuration object lists

void TConfigObjectListConfigPageForm::DeclareClass(TClassDecl& c)
{
    // Only the tree class is declared here; the classes to add come from the attached list's item
    // GUID in LoadAddClasses.
    c.Add<TreeViewClassAttribute>(&MakeListTreeView<TConfigObjectListTreeView>);
}

TConfigObjectListConfigPageForm::TConfigObjectListConfigPageForm(QWidget* iParent, bool iRuntime,
                                                                 IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseListConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    fToolbar->addSeparator();
    fAcImport = new QAction(ToolIcon(u"icons8\\opened-folder"_s), TranslateText("Import"), this);
    fAcImport->setObjectName(u"acImport"_s);
    fAcExport = new QAction(ToolIcon(u"icons8\\save"_s), TranslateText("Export"), this);
    fAcExport->setObjectName(u"acExport"_s);
    connect(fAcImport, &QAction::triggered, this, [this] { GuiGuarded("List page import", [&] { ImportClick(); }); });
    connect(fAcExport, &QAction::triggered, this, [this] { GuiGuarded("List page export", [&] { ExportClick(); }); });
    for (QAction* action : {fAcImport, fAcExport}) {
        fToolbar->addAction(action);
        if (auto* button = qobject_cast<QToolButton*>(fToolbar->widgetForAction(action)))
            button->setMinimumSize(80, 30);
    }
    // During the base constructor the virtual call ran the base version, so Import and Export get
    // their first state here.
    UpdateActions();
}

TConfigObjectListConfigPageForm::~TConfigObjectListConfigPageForm() = default;

void TConfigObjectListConfigPageForm::AttachList(IBaseList* iList)
{
    // Set before the base call, which runs the overridden LoadAddClasses and UpdateActions, and
    // both read it. The other way round they would work with the previous list.
    fConfigObjectList = QueryRef<IConfigObjectList>(iList);
    TBaseListConfigPageForm::AttachList(iList);
}

void TConfigObjectListConfigPageForm::LoadAddClasses()
{
    // The classes named by the attribute stand as long as no configuration object list is
    // attached; otherwise the list's item GUID replaces them.
    TBaseListConfigPageForm::LoadAddClasses();
    if (!fConfigObjectList)
        return;
    if (IFactory* factory = FactoryOf(Instance()))
        fAddClasses = factory->GetClasses(fConfigObjectList->GetItemGUID());
}

void TConfigObjectListConfigPageForm::UpdateActions()
{
    TBaseListConfigPageForm::UpdateActions();
    // The base constructor updates before these exist.
    if (!fAcImport)
        return;
    const bool attached = bool(fConfigObjectList) && fTreeView && fTreeView->GetList();
    fAcImport->setEnabled(attached);
    // Export works on the selection and Import on the whole list, so only Export needs selected
    // rows. Since attached implies a tree, the pointer can be used here.
    fAcExport->setEnabled(attached && fTreeView->selectionModel()->hasSelection());
}

void TConfigObjectListConfigPageForm::ExportClick()
{
    if (!fConfigObjectList || !TreeView()->selectionModel()->hasSelection())
        return;
    const QString file = AskFileName(true);
    if (file.isEmpty())
        return;
    // The selection is itself a list, so the writer gets the chosen objects in the same form as a
    // full list.
    const Ref<IConfigObjectList> selection = QueryRef<IConfigObjectList>(TreeView()->GetSelection());
    const QByteArray text = ConfigObjectsToIni(selection.get()).toUtf8();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves an existing file as it was.
    QSaveFile out(file);
    // A short write counts as a failure as well. The order of the three tests ensures that commit
    // is reached only after the whole text was accepted.
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        ShowError(FormatPercentS(TranslateText("Cannot write %s: %s"), {file, out.errorString()}));
        return;
    }
}

void TConfigObjectListConfigPageForm::ImportClick()
{
    if (!fConfigObjectList)
        return;
    const QString file = AskFileName(false);
    if (file.isEmpty())
        return;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        ShowError(FormatPercentS(TranslateText("Cannot read %s: %s"), {file, in.errorString()}));
        return;
    }
    // Read as UTF-8 to match what ExportClick writes.
    const QString text = QString::fromUtf8(in.readAll());
    int imported = 0;
    // Exceptions from the import are caught here so that the operator sees their text, and the
    // return skips the message with the number of objects.
    try {
        imported = AppendConfigObjectsFromIni(fConfigObjectList.get(), text);
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()));
        return;
    }
    Inform(ImportedObjectsText(imported));
}
