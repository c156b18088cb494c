/*
 * Provides the editor for action lists, the configuration forms that embed it, and the form for a
 * cue marker's time. An embedded editor works on a list of its own made by the factory: a form's
 * DoLoad copies the object's list into it and DoSave copies it back, so edits in the tree leave
 * the object alone until a save. Cue times pass through text as h:mm:ss with a separate
 * millisecond field, and are written back only when the shown value differs from the loaded one.
 * The forms become available once RegisterActionListConfigDialogs has run for a factory.
 */
#include "gui/actionforms/action_list_forms.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/files/file_tools.h"
#include "classes/lists/base_list.h"
#include "gui/dialogs/dialogs.h"
#include "gui/skins/gui_log.h"
#include "gui/toolbox/gui_tools.h"
#include "playlist/cue/cue_data.h"
#include "playlist/playlist/audio_source_intf.h"  // IActionsCueDataItem
#include "tools/actions/action.h"
#include "tools/actions/action_commands.h"
#include "tools/actions/playout_actions.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QAction>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Hours of any size, then minutes and seconds of two digits each.
const QRegularExpression& CueTimePattern()
{
    // Minutes and seconds need both digits: "1:05:09" matches, "1:5:09" does not. The limit of six
    // hour digits keeps the sum in ParseCueTime far inside a qint64, with 999999:59:59 giving
    // 3599999999 seconds.
    static const QRegularExpression kPattern(u"^\\s*(\\d{1,6}):([0-5]\\d):([0-5]\\d)\\s*$"_s);
    return kPattern;
}

// Lets an action's title be edited in its row. A cell with an empty title shows the action's
// caption, but the editor opens on the bare title, so leaving it unchanged does not store the
// caption as a title.
class TActionListTreeModel : public TListTreeModel {
public:
    using TListTreeModel::TListTreeModel;

    QVariant data(const QModelIndex& iIndex, int iRole) const override
    {
        if (iRole != Qt::EditRole || !iIndex.isValid())
            return TListTreeModel::data(iIndex, iRole);
        // Stays an invalid variant for a row whose item is not an action.
        QVariant result;
        if (auto* action = dynamic_cast<IAction*>(NodeOf(iIndex)->Item.get()))
            GuiGuarded("Action list cell", [&] { result = action->GetTitle(); });
        return result;
    }

    bool setData(const QModelIndex& iIndex, const QVariant& iValue, int iRole) override
    {
        if (iRole != Qt::EditRole || !iIndex.isValid())
            return TListTreeModel::setData(iIndex, iValue, iRole);
        auto* action = dynamic_cast<IAction*>(NodeOf(iIndex)->Item.get());
        if (!action)
            return false;
        // Set only after SetTitle has returned, so a title that is refused with an exception sends
        // no dataChanged.
        bool done = false;
        GuiGuarded("Action list title", [&] {
            action->SetTitle(iValue.toString().trimmed());
            done = true;
        });
        // The display role goes along because the shown text depends on the title: clearing the
        // title brings the caption back through NodeText.
        if (done)
            emit dataChanged(iIndex, iIndex, {Qt::DisplayRole, Qt::EditRole});
        return done;
    }

    Qt::ItemFlags flags(const QModelIndex& iIndex) const override
    {
        Qt::ItemFlags result = TListTreeModel::flags(iIndex);
        // Rows that hold something other than an action keep the base flags, which matches setData
        // refusing them.
        if (iIndex.isValid() && dynamic_cast<IAction*>(NodeOf(iIndex)->Item.get()))
            result |= Qt::ItemIsEditable;
        return result;
    }

    QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override
    {
        if (iRole == Qt::DisplayRole && iOrientation == Qt::Horizontal && iSection == 0)
            return TranslateText("Action");
        return TListTreeModel::headerData(iSection, iOrientation, iRole);
    }

protected:
    QString NodeText(const TListTreeNode& iNode, int iColumn) const override
    {
        auto* action = dynamic_cast<IAction*>(iNode.Item.get());
        if (!action)
            return TListTreeModel::NodeText(iNode, iColumn);
        const QString title = action->GetTitle();
        return title.isEmpty() ? action->GetCaption() : title;
    }
};

// Empty when the instance has no factory. The caller, CreateEmbeddedActionListEditor, asks the
// result for IActionList again.
Ref<ISerializable> NewActionList(IInstanceData* iInstance)
{
    IFactory* factory = FactoryOf(iInstance);
    return factory ? QueryRef<ISerializable>(factory->TryCreateObject(IID_IActionList, 0)) : Ref<ISerializable>();
}

// A tab of the object's own at iIndex (-1: the end), holding an editor that fills it.
TEditActionListForm* EditorTab(QTabWidget* iTabs, int iIndex, IInstanceData* iInstance, const char* iName,
                               const char* iCaption)
{
    auto* page = new QWidget(iTabs);
    page->setObjectName(QString::fromLatin1(iName));
    iTabs->insertTab(iIndex, page, TranslateText(iCaption));
    // The layout has to exist before the editor is made, because CreateEmbeddedActionListEditor
    // adds the editor to its parent's layout only if it finds one.
    new QVBoxLayout(page);
    return CreateEmbeddedActionListEditor(page, iInstance);
}

// Always three digits, as a millisecond count reads.
class TMillisecondsSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    // Shows 7 as "007", so that after the point it cannot be read as seven tenths.
    QString textFromValue(int iValue) const override { return u"%1"_s.arg(iValue, 3, 10, QLatin1Char('0')); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The list editor

TActionListTreeView::TActionListTreeView(IInstanceData* iInstance, QWidget* iParent)
    : TSerializableListTreeView(iInstance, new TActionListTreeModel(), iParent)
{
    // Editing starts with the platform's edit key or a click on a row already selected; a double
    // click is not among the triggers.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    header()->setVisible(true);
    header()->setStretchLastSection(true);
    header()->setMinimumSectionSize(120);
}

Ref<IActionList> TActionListTreeView::GetActionList() const { return QueryRef<IActionList>(GetList()); }

void TEditActionListForm::DeclareClass(TClassDecl& c)
{
    c.ID("TEditActionListForm")
        .Add<TreeViewClassAttribute>(&MakeListTreeView<TActionListTreeView>)
        .Add<AddClassesGUIDAttribute>(IID_IAction);
}

TEditActionListForm::TEditActionListForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                         TSkinManager* iSkinManager)
    : TBaseListConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    fToolbar->addSeparator();
    fAcLoad = new QAction(ToolIcon(u"icons8\\opened-folder"_s), TranslateText("Load"), this);
    fAcLoad->setObjectName(u"acLoad"_s);
    fAcSave = new QAction(ToolIcon(u"icons8\\save"_s), TranslateText("Save"), this);
    fAcSave->setObjectName(u"acSave"_s);
    connect(fAcLoad, &QAction::triggered, this, [this] { GuiGuarded("Action list load", [&] { LoadClick(); }); });
    connect(fAcSave, &QAction::triggered, this, [this] { GuiGuarded("Action list save", [&] { SaveClick(); }); });
    for (QAction* action : {fAcLoad, fAcSave}) {
        fToolbar->addAction(action);
        // The toolbar creates the button during addAction, so its size can be set only afterwards.
        if (auto* button = qobject_cast<QToolButton*>(fToolbar->widgetForAction(action)))
            button->setMinimumSize(80, 30);
    }
    // Gives Load and Save their first state, now that both exist: without an attached list they
    // start disabled.
    UpdateActions();
}

// A null list, or one that does not implement IBaseList, attaches as null, which UpdateActions
// treats as no list.
void TEditActionListForm::SetActionList(IActionList* iList) { AttachList(dynamic_cast<IBaseList*>(iList)); }

void TEditActionListForm::AddItem(const Ref<IInterface>& iItem)
{
    TBaseListConfigPageForm::AddItem(iItem);
    // Action lists send no change messages: the tree learns of the new action here.
    TreeView()->SyncWithList();
}

Ref<IActionList> TEditActionListForm::GetActionList() { return QueryRef<IActionList>(GetList()); }

void TEditActionListForm::UpdateActions()
{
    TBaseListConfigPageForm::UpdateActions();
    // The base constructor updates before these exist.
    if (!fAcLoad)
        return;
    const bool attached = fTreeView && fTreeView->GetList();
    fAcLoad->setEnabled(attached);
    fAcSave->setEnabled(attached);
}

// A set FileName prompt replaces the dialog and is asked even when dialogs are not interactive. An
// empty result stands for a cancelled or impossible choice, and both callers then do nothing.
QString TEditActionListForm::AskActionListFile(bool iSave)
{
    if (fPrompts.FileName)
        return fPrompts.FileName(iSave);
    if (!DialogsAreInteractive())
        return {};
    QFileDialog dialog(this, TranslateText(iSave ? "Save Action List" : "Load Action List"));
    dialog.setNameFilters(FileDialogNameFilters(GetActionListFileFilter()));
    dialog.setAcceptMode(iSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(iSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Completes a name typed without an extension: "evening" is returned as "evening.qva".
    if (iSave)
        dialog.setDefaultSuffix(u"qva"_s);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void TEditActionListForm::LoadClick()
{
    const Ref<IActionList> list = GetActionList();
    if (!list)
        return;
    const QString file = AskActionListFile(false);
    if (file.isEmpty())
        return;
    try {
        // The list reads the whole file before it changes: a bad file leaves it as it was.
        list->LoadFromFile(file);
        TreeView()->SyncWithList();
    } catch (const std::exception& e) {
        // Standard exceptions end here as a message naming the file; anything else passes on to
        // the guard around the click.
        ShowError(FormatPercentS(TranslateText("Cannot read %s: %s"), {file, QString::fromUtf8(e.what())}));
    }
}

void TEditActionListForm::SaveClick()
{
    // Saving goes through ISerializableList, so a list without that interface ends the click
    // before a file name is asked for.
    const auto list = QueryRef<ISerializableList>(GetList());
    if (!list)
        return;
    const QString file = AskActionListFile(true);
    if (file.isEmpty())
        return;
    try {
        list->SaveToFile(file);
    } catch (const std::exception& e) {
        ShowError(FormatPercentS(TranslateText("Cannot write %s: %s"), {file, QString::fromUtf8(e.what())}));
    }
}

// Fills the target from the source and leaves the target object itself in place, so its holders
// need no new pointer. If either list is null or not serializable, nothing happens and the target
// keeps its content.
void CopyActionList(IActionList* iTarget, IActionList* iSource)
{
    auto* target = dynamic_cast<ISerializable*>(iTarget);
    auto* source = dynamic_cast<ISerializable*>(iSource);
    if (target && source)
        target->AssignCopy(source);
}

void LoadActionListEditor(TEditActionListForm* iEditor, IActionList* iSource)
{
    // The temporary reference from GetActionList lasts until the end of the statement, which keeps
    // the raw pointer valid during the copy. With a null source the editor keeps what it had.
    CopyActionList(iEditor->GetActionList().get(), iSource);
    // Shown at once, not only when the list's change messages arrive.
    iEditor->TreeView()->SyncWithList();
}

// Makes an editor together with a working list that belongs to no object yet. The forms here must
// therefore copy in with LoadActionListEditor and out with CopyActionList.
TEditActionListForm* CreateEmbeddedActionListEditor(QWidget* iParent, IInstanceData* iInstance)
{
    auto* editor = new TEditActionListForm(iParent, true, iInstance);
    editor->setObjectName(u"frmEditActionList"_s);
    // Without a layout the editor is still a child of iParent, but nothing places or sizes it.
    if (iParent->layout())
        iParent->layout()->addWidget(editor);
    // If the instance has no factory the list is null, and the editor stays without one, with Load
    // and Save disabled.
    editor->SetActionList(QueryRef<IActionList>(NewActionList(iInstance)).get());
    return editor;
}

// ---------------------------------------------------------------------------------------------
// The action-list action

void TActionListActionConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TActionListActionConfigForm")
        .Description("Action List")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IActionListAction>);
}

TActionListActionConfigForm::TActionListActionConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                         IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    // Index 0 puts this tab ahead of those the base form made. Qt keeps the earlier page current
    // when a tab is inserted before it, hence the explicit switch on the next line.
    fEditor = EditorTab(Tabs(), 0, iInstance, "tsActionList", "Action List");
    Tabs()->setCurrentIndex(0);
}

void TActionListActionConfigForm::DoLoad()
{
    TBaseActionConfigForm::DoLoad();
    // For an object without IActionListAction the editor simply keeps its own new list.
    if (auto action = QueryRef<IActionListAction>(Object()))
        LoadActionListEditor(fEditor, action->GetActionList().get());
}

void TActionListActionConfigForm::DoSave()
{
    TBaseActionConfigForm::DoSave();
    // Refills the action's existing list instead of handing over the editor's, so the two never
    // become the same object.
    if (auto action = QueryRef<IActionListAction>(Object()))
        CopyActionList(action->GetActionList().get(), fEditor->GetActionList().get());
}

// ---------------------------------------------------------------------------------------------
// User-defined action commands

void TActionCommandConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TActionCommandConfigForm")
        .Description("Action Command")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IActionCommand>);
}

TActionCommandConfigForm::TActionCommandConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                   IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Edit Action Command"));
    auto* layout = new QVBoxLayout(MainPanel());
    auto* commandGroup = new QGroupBox(TranslateText("Command"), MainPanel());
    commandGroup->setObjectName(u"gbCommand"_s);
    fCommand = new QLineEdit(commandGroup);
    fCommand->setObjectName(u"edCommand"_s);
    // The command text is tied to the field by name; DoLoad and DoSave of this class deal with the
    // action list alone.
    LinkToField(fCommand, u"Command"_s);
    (new QVBoxLayout(commandGroup))->addWidget(fCommand);
    layout->addWidget(commandGroup);
    auto* actionsGroup = new QGroupBox(TranslateText("Actions"), MainPanel());
    actionsGroup->setObjectName(u"gbActions"_s);
    // Needed before the next line, which places the editor in the group's layout.
    new QVBoxLayout(actionsGroup);
    fEditor = CreateEmbeddedActionListEditor(actionsGroup, iInstance);
    // The stretch factor gives the spare height to the action list and leaves the command box at
    // its natural size.
    layout->addWidget(actionsGroup, 1);
}

void TActionCommandConfigForm::DoLoad()
{
    TBaseConfigForm::DoLoad();
    if (auto command = QueryRef<IActionCommand>(Object()))
        LoadActionListEditor(fEditor, command->GetActions().get());
}

void TActionCommandConfigForm::DoSave()
{
    TBaseConfigForm::DoSave();
    // Copies again: after Apply the working list goes on being edited apart from the command's.
    if (auto command = QueryRef<IActionCommand>(Object()))
        CopyActionList(command->GetActions().get(), fEditor->GetActionList().get());
}

// ---------------------------------------------------------------------------------------------
// Cue markers

QString FormatCueTime(qint64 iMilliseconds)
{
    // Whole seconds only: 3725250 ms becomes 3725 s and reads "1:02:05", while the remaining 250
    // belongs to the millisecond field. Hours are not wrapped at a day, so 90000 s reads
    // "25:00:00".
    const qint64 seconds = iMilliseconds / 1000;
    return u"%1:%2:%3"_s.arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

bool ParseCueTime(const QString& iText, qint64& oSeconds)
{
    // On a mismatch oSeconds is left untouched. "1:02:05" gives 3600 + 120 + 5 = 3725.
    const QRegularExpressionMatch match = CueTimePattern().match(iText);
    if (!match.hasMatch())
        return false;
    oSeconds = match.captured(1).toLongLong() * 3600 + match.captured(2).toLongLong() * 60 + match.captured(3).toLongLong();
    return true;
}

void TBaseCueDataItemConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseCueDataItemConfigForm")
        .Description("Cue Data")
        .Add<SupportsObjectAttribute>(&ObjectImplements<ICueDataItem>);
}

// Builds the General tab with the time as a text field and a millisecond spin box side by side.
// Derived forms add their own pages through Tabs().
TBaseCueDataItemConfigForm::TBaseCueDataItemConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                       IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Edit Cue Data"));
    auto* layout = new QVBoxLayout(MainPanel());
    fTabs = new QTabWidget(MainPanel());
    fTabs->setObjectName(u"pcMain"_s);
    layout->addWidget(fTabs);
    auto* general = new QWidget(fTabs);
    general->setObjectName(u"tsGeneral"_s);
    fTabs->addTab(general, TranslateText("General"));
    auto* form = new QFormLayout(general);
    auto* row = new QHBoxLayout();
    fTime = new QLineEdit(general);
    fTime->setObjectName(u"edTime"_s);
    // Looser than CueTimePattern, so that half-typed text is accepted while editing: "1:5" or an
    // empty field passes here and is caught later by Validate. The line edit owns the validator.
    fTime->setValidator(new QRegularExpressionValidator(QRegularExpression(u"\\d{0,6}(:[0-5]?\\d?(:[0-5]?\\d?)?)?"_s), fTime));
    fTime->setPlaceholderText(u"h:mm:ss"_s);
    fMilliseconds = new TMillisecondsSpinBox(general);
    fMilliseconds->setObjectName(u"edMilliseconds"_s);
    // Staying below 1000 means this field never carries into the seconds, so ShownMilliseconds can
    // simply add it.
    fMilliseconds->setRange(0, 999);
    fTime->setMaximumWidth(fTime->fontMetrics().horizontalAdvance(u"000000:00:00"_s) + 16);
    row->addWidget(fTime);
    row->addWidget(new QLabel(u"."_s, general));
    row->addWidget(fMilliseconds);
    row->addStretch(1);
    form->addRow(TranslateText("Time:"), row);
}

// Joins both fields into one count: "1:02:05" with 250 gives 3725250. Returns false, with oValue
// unchanged, when the time text is incomplete.
bool TBaseCueDataItemConfigForm::ShownMilliseconds(qint64& oValue) const
{
    qint64 seconds = 0;
    if (!ParseCueTime(fTime->text(), seconds))
        return false;
    oValue = seconds * 1000 + fMilliseconds->value();
    return true;
}

void TBaseCueDataItemConfigForm::DoLoad()
{
    TBaseConfigForm::DoLoad();
    auto item = QueryRef<ICueDataItem>(Object());
    const double position = item ? item->GetPosition() : 0;
    // Rounds instead of cutting off, since 1.005 * 1000 comes out just under 1005 in binary and
    // would show as 1004. A missing, negative or non-finite position is shown as 0. The count is
    // kept so DoSave can tell whether the user changed the time.
    fLoadedMilliseconds = std::isfinite(position) && position > 0 ? std::llround(position * 1000) : 0;
    fTime->setText(FormatCueTime(fLoadedMilliseconds));
    fMilliseconds->setValue(int(fLoadedMilliseconds % 1000));
}

// Reports only the time text and points to its field; the spin box range already keeps the
// milliseconds valid. Both outputs stay as they were when the text parses.
void TBaseCueDataItemConfigForm::Validate(QString& oError, QWidget*& oControl)
{
    qint64 shown = 0;
    if (!ShownMilliseconds(shown)) {
        oError = TranslateText("Please enter the time as hours:minutes:seconds.");
        oControl = fTime;
    }
}

void TBaseCueDataItemConfigForm::DoSave()
{
    TBaseConfigForm::DoSave();
    auto item = QueryRef<ICueDataItem>(Object());
    qint64 shown = 0;
    // Left as shown, the stored position stays, finer than a millisecond included.
    if (!item || !ShownMilliseconds(shown) || shown == fLoadedMilliseconds)
        return;
    // Positions are stored in seconds, so 1500 ms is written as 1.5.
    item->SetPosition(double(shown) / 1000.0);
    // Moves the comparison point to the value just written, so saving again without a change does
    // not set the position a second time.
    fLoadedMilliseconds = shown;
}

void TActionsCueDataItemConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TActionsCueDataItemConfigForm")
        .Description("Action List")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IActionsCueDataItem>);
}

TActionsCueDataItemConfigForm::TActionsCueDataItemConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                             IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseCueDataItemConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    // Appended after General, which stays the page shown first.
    fEditor = EditorTab(Tabs(), -1, iInstance, "tsActions", "Actions");
}

void TActionsCueDataItemConfigForm::DoLoad()
{
    TBaseCueDataItemConfigForm::DoLoad();
    if (auto item = QueryRef<IActionsCueDataItem>(Object()))
        LoadActionListEditor(fEditor, item->GetActions().get());
}

void TActionsCueDataItemConfigForm::DoSave()
{
    // The time and the actions are saved independently: when the base returns early because the
    // time is unchanged, the action list is still copied below.
    TBaseCueDataItemConfigForm::DoSave();
    if (auto item = QueryRef<IActionsCueDataItem>(Object()))
        CopyActionList(item->GetActions().get(), fEditor->GetActionList().get());
}

// ---------------------------------------------------------------------------------------------

void RegisterActionListConfigDialogs(IFactory* iFactory)
{
    if (!iFactory)
        return;
    // These forms share one interface ID, so what tells them apart is the object test each one
    // declares in its DeclareClass.
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TActionListActionConfigForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TActionCommandConfigForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TBaseCueDataItemConfigForm>().get(), 0);
    iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TActionsCueDataItemConfigForm>().get(), 0);
}
