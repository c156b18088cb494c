/*
 * Builds the Ember+ dialogs: the editor of one command rule, the consumer remotes' dialog with its
 * monitor and parameter tree, the Lawo form with settings per player, and the provider's dialog.
 * The consumer dialog edits a clone of the remote's command list, copied in on load and back on
 * save. Its two views are fed either by the running remote's engine and messages, or by the
 * dialog's own pair: fLink passes received bytes to fConfigConsumer, whose callbacks update the
 * views and whose output goes back through fLink. A double-click in either view ends in
 * CreateCommand, which adds a rule to the clone.
 */
#include "gui/emberforms/ember_plus_forms.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_types.h"
#include "classes/xml/strings.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/gui_enum_set.h"
#include "gui/emberforms/ember_monitor_link.h"
#include "gui/emberforms/ember_tree_model.h"
#include "gui/remoteforms/remote_form_tools.h"
#include "gui/skins/gui_log.h"
#include "gui/toolbox/gui_tools.h"
#include "platform/emberplus/consumer/ember_plus_consumer.h"
#include "remote/emberplus/ember_plus_command.h"
#include "remote/emberplus/ember_plus_consumer_remote.h"
#include "remote/emberprovider/ember_plus_provider_remote.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Shows the rules of a command list in four columns. Nodes that are not commands keep the text the
// base model gives them.
class TEmberPlusCommandListTreeModel : public TListTreeModel {
public:
    using TListTreeModel::TListTreeModel;

    int columnCount(const QModelIndex& = {}) const override { return 4; }

    QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override
    {
        // The order must match the cases in NodeText, which supplies the cells below these
        // captions.
        static const char* const kCaptions[] = {"Parameter", "?", "Value", "Command"};
        // The range test guards the table index. Other roles, vertical headers and sections
        // outside 0 to 3 go to the base model.
        if (iRole == Qt::DisplayRole && iOrientation == Qt::Horizontal && iSection >= 0 && iSection < 4)
            return TranslateText(kCaptions[iSection]);
        return TListTreeModel::headerData(iSection, iOrientation, iRole);
    }

protected:
    QString NodeText(const TListTreeNode& iNode, int iColumn) const override
    {
        auto* command = dynamic_cast<IEmberPlusCommand*>(iNode.Item.get());
        if (!command)
            return TListTreeModel::NodeText(iNode, iColumn);
        switch (iColumn) {
        case 0:
            return command->GetParameter();
        case 1:
            return TEnum<TDataCondition>::ToCaption(command->GetValueCondition());
        case 2:
            return command->GetValue();
        // With four columns this is column 3, the command text.
        default:
            return command->GetCommand();
        }
    }
};

// Shared by the monitor and the parameter tree. Uniform row heights let the view measure one row
// for all, so the rows must be equally high. Edit triggers are off because a double-click here
// creates a rule and must not open a cell editor.
QTreeView* NewListView(QWidget* iParent, const QString& iName)
{
    auto* view = new QTreeView(iParent);
    view->setObjectName(iName);
    view->setUniformRowHeights(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->header()->setStretchLastSection(true);
    return view;
}

// A monitored change's cells: the parameter's path, its value.
QString EmberMonitorText(const TEmberPlusMessage& iMessage, int iColumn)
{
    // The monitor's model is made with two captions, so whatever is not column 0 is the value
    // column.
    return iColumn == 0 ? iMessage.Parameter : iMessage.Value;
}

// The mark of a change a rule was made from.
QIcon EmberAddedIcon() { return qApp ? QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton) : QIcon(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The rules

TEmberPlusCommandListTreeView::TEmberPlusCommandListTreeView(IInstanceData* iInstance, QWidget* iParent)
    : TConfigObjectListTreeView(iInstance, new TEmberPlusCommandListTreeModel(), iParent)
{
    // The base constructor could only run its own set-up.
    SetupHeader();
}

void TEmberPlusCommandListTreeView::SetupHeader()
{
    // Three widths are given for the four columns; the command column has none of its own.
    ShowCommandListColumns(header(), {128, 32, 64});
}

// Makes the rule list appear in TEmberPlusCommandListTreeView, which brings the four columns.
void TEditEmberPlusCommandsForm::DeclareClass(TClassDecl& c)
{
    c.ID("TEditEmberPlusCommandsForm").Add<TreeViewClassAttribute>(&MakeListTreeView<TEmberPlusCommandListTreeView>);
}

void TEmberPlusCommandConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TEmberPlusCommandConfigForm")
        .Description("Ember+ Command")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IEmberPlusCommand>);
}

// Lays out the inputs of one rule and ties each to a property of the command by name through
// LinkToField. The name string is the only link between the two, so a property that gets a new
// name needs the same change here.
TEmberPlusCommandConfigForm::TEmberPlusCommandConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                         IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Ember+ Command"));
    QVBoxLayout* layout = AddGeneralPage(MainPanel());
    // The layout belongs to the page, so its parent widget is the page itself, used as parent for
    // the groups below.
    QWidget* general = layout->parentWidget();

    auto* change = new QGroupBox(TranslateText("Ember+ Parameter Change"), general);
    change->setObjectName(u"gbParameterChange"_s);
    auto* changeForm = new QFormLayout(change);
    fParameter = new QLineEdit(change);
    fParameter->setObjectName(u"edParameter"_s);
    LinkToField(fParameter, u"Parameter"_s);
    changeForm->addRow(TranslateText("Parameter:"), fParameter);
    fValueCondition = new QComboBox(change);
    fValueCondition->setObjectName(u"cbValueCondition"_s);
    // Entries are added in enum order from 0, so the index in the list is the number of the
    // condition.
    for (int condition = 0; condition < EnumValueCount<TDataCondition>; ++condition)
        fValueCondition->addItem(TEnum<TDataCondition>::ToCaption(TDataCondition(condition)));
    LinkToField(fValueCondition, u"ValueCondition"_s);
    changeForm->addRow(TranslateText("Value Condition:"), fValueCondition);
    fValue = new QLineEdit(change);
    fValue->setObjectName(u"edValue"_s);
    LinkToField(fValue, u"Value"_s);
    changeForm->addRow(TranslateText("Value:"), fValue);
    layout->addWidget(change);

    fCommand = AddCommandGroup(general, layout, iInstance);
    LinkToField(fCommand, u"Command"_s);
    layout->addStretch(1);
    resize(420, 300);
}

// ---------------------------------------------------------------------------------------------
// The consumer remotes

void TBaseEmberPlusConsumerRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseEmberPlusConsumerRemoteConfigForm")
        .Description("Ember+ Configuration")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IBaseEmberPlusConsumerRemote>);
}

// Builds all pages and the dialog's own engine and link, but opens no connection. Which source
// feeds the views is decided in DoLoad, and the dialog's own connection starts only when the user
// ticks the monitor box.
TBaseEmberPlusConsumerRemoteConfigForm::TBaseEmberPlusConsumerRemoteConfigForm(QWidget* iOwner, void* iData,
                                                                               Ref<IInterface> iObject,
                                                                               IInstanceData* iInstance,
                                                                               TSkinManager* iSkinManager)
    : TBaseTCPRemoteConfigForm(iOwner, iData, iObject, iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Ember+ Configuration"));
    // The base constructor received a copy of the reference, not a moved one, because iObject is
    // still needed here.
    auto* remote = dynamic_cast<IBaseEmberPlusConsumerRemote*>(iObject.get());
    // Stops the construction for an object of the wrong kind before its command list is asked for.
    if (!remote)
        throw EIntfCastError(u"Interface not supported"_s);
    // A list of the remote's own class, so the page offers and stores what the remote would.
    fClonedCommands =
        QueryRef<IEmberPlusCommandList>(dynamic_cast<ISerializable*>(remote->GetCommands().get())->Clone());

    // The TCP/IP group comes from the base dialog and is found by its object name, so the
    // keepalive row joins the host and port. Changing that name would break the lookup.
    auto* tcp = findChild<QGroupBox*>(u"gbTCPIP"_s);
    auto* tcpForm = tcp ? qobject_cast<QFormLayout*>(tcp->layout()) : nullptr;
    fKeepaliveInterval = AddEditRow(tcp, tcpForm, "edKeepaliveInterval", "Keepalive Interval:", "KeepaliveInterval");
    // Accepts an empty text or up to nine digits. The largest entry, 999999999, still fits a
    // 32-bit signed integer.
    fKeepaliveInterval->setValidator(
        new QRegularExpressionValidator(QRegularExpression(u"\\d{0,9}"_s), fKeepaliveInterval));

    QFormLayout* monitorForm = nullptr;
    QGroupBox* monitorGroup = AddGroup("gbMonitor", "Monitor", monitorForm);
    fMonitorEnable = new QCheckBox(TranslateText("Enable Monitor"), monitorGroup);
    fMonitorEnable->setObjectName(u"cbMonitorEnable"_s);
    fMonitor = NewListView(monitorGroup, u"vstMonitor"_s);
    fMonitor->setRootIsDecorated(false);
    // The model shows fMonitorMessages, which the dialog itself changes. Each change therefore has
    // to be announced to the model, as AddMonitorMessage and CreateCommandFromMonitor do.
    fMonitorModel =
        new TEmberMonitorModel(fMonitorMessages, {"Parameter", "Value"}, &EmberMonitorText, &EmberAddedIcon, fMonitor);
    fMonitor->setModel(fMonitorModel);
    fMonitor->header()->resizeSection(0, 240);
    auto* monitorHint =
        new QLabel(TranslateText("Double-click a parameter to add it to the command list."), monitorGroup);
    monitorHint->setObjectName(u"lblMonitorHint"_s);
    monitorForm->addRow(fMonitorEnable);
    monitorForm->addRow(fMonitor);
    monitorForm->addRow(monitorHint);

    QWidget* commands = AddPage("tsCommands", "Commands");
    auto* commandsLayout = new QVBoxLayout(commands);
    fCommandsEditForm = new TEditEmberPlusCommandsForm(commands, true, iInstance, iSkinManager);
    fCommandsEditForm->setObjectName(u"frmEditEmberPlusCommands"_s);
    commandsLayout->addWidget(fCommandsEditForm);
    // The page works on the clone, so edits made there and rules made by double-click reach the
    // remote only through DoSave.
    fCommandsEditForm->AttachList(dynamic_cast<IBaseList*>(fClonedCommands.get()));

    QWidget* treePage = AddPage("tsParameterTree", "Parameter Tree");
    auto* treeLayout = new QVBoxLayout(treePage);
    fTree = NewListView(treePage, u"tvTree"_s);
    fTreeModel = new TEmberTreeModel(fTree);
    fTree->setModel(fTreeModel);
    fTree->header()->resizeSection(0, 260);
    auto* treeHint = new QLabel(TranslateText("Double-click a parameter to add it to the command list."), treePage);
    treeHint->setObjectName(u"lblTreeHint"_s);
    treeLayout->addWidget(fTree, 1);
    treeLayout->addWidget(treeHint);
    Pages()->setCurrentIndex(0);

    // The dialog's own engine walks nothing by itself: the root when the monitor starts, then what
    // the operator opens.
    fConfigConsumer = std::make_unique<TEmberPlusConsumer>();
    fConfigConsumer->DefaultEnumerateNode = false;
    fConfigConsumer->DefaultEnumerateMatrix = false;
    // The handlers are given by position: connected, received, failed. They run on the GUI thread,
    // so the engine and both models are used from one thread and need no lock.
    fLink = std::make_unique<TEmberMonitorLink>(
        this, TEmberMonitorLink::THandlers{
                  [this] { GuiGuarded("Ember+ monitor", [this] { fConfigConsumer->EnumerateRoot(); }); },
                  [this](const QByteArray& iData) {
                      GuiGuarded("Ember+ monitor", [&] { fConfigConsumer->DataReceived(iData); });
                  },
                  [this](const QString& iError) { MonitorFailed(iError); }});
    // The engine calls this on the GUI thread. Write only queues the bytes, and drops them if the
    // socket is not connected when their turn comes.
    fConfigConsumer->OnSendBytes = [this](TEmberPlusConsumer&, const QByteArray& iData) { fLink->Write(iData); };
    // Both fire inside DataReceived, on the GUI thread.
    fConfigConsumer->OnElementReceived = [this](TEmberPlusConsumer&, TGlowTreeElement* iElement, uint32_t, bool) {
        fTreeModel->ElementAnnounced(iElement->Path());
    };
    fConfigConsumer->OnParameterReceived = [this](TEmberPlusConsumer&, TGlowTreeParameter* iParameter,
                                                  uint32_t iFields, bool iIsNew) {
        // A parameter seen for the first time is part of reading the tree, not a change, so
        // opening a node does not flood the monitor with current values. Updates that carry no
        // value are left out too.
        if (!iIsNew && (iFields & GlowFieldFlag_Value))
            AddMonitorMessage(iParameter->IdentifierPath(), iParameter->Value().ToString());
    };
    // The flag is false for the dialog's own engine; DoLoad passes true along with the remote's.
    fTreeModel->SetSource(fConfigConsumer.get(), false);

    // The clicked signal comes from the user alone. The setChecked calls in DoLoad and
    // MonitorFailed do not raise it, so they neither open nor close a connection.
    connect(fMonitorEnable, &QCheckBox::clicked, this,
            [this] { GuiGuarded("Ember+ monitor", [this] { MonitorEnableClick(); }); });
    connect(fTree, &QTreeView::expanded, this,
            [this](const QModelIndex& iIndex) { GuiGuarded("Ember+ tree", [&] { TreeExpanded(iIndex); }); });
    connect(fTree, &QTreeView::doubleClicked, this, [this](const QModelIndex& iIndex) {
        GuiGuarded("Ember+ tree", [&] { CreateCommandFromTree(iIndex); });
    });
    connect(fMonitor, &QTreeView::doubleClicked, this, [this](const QModelIndex& iIndex) {
        GuiGuarded("Ember+ monitor", [&] { CreateCommandFromMonitor(iIndex.row()); });
    });
    resize(600, 560);
}

TBaseEmberPlusConsumerRemoteConfigForm::~TBaseEmberPlusConsumerRemoteConfigForm()
{
    // Ends the observation begun in DoLoad, if there was one, so that no message is delivered to a
    // dialog being destroyed.
    if (fObserved)
        MessageQueue()->EndObserve(fObserved);
    // The model is a child of the tree view and outlives this destructor body, so it must let go
    // of the engine before the engine is deleted.
    fTreeModel->SetSource(nullptr, false);
    // The connection's thread ends before the engine that writes to it goes.
    fLink.reset();
    fConfigConsumer.reset();
}

// Refreshes the cloned rules and chooses the source of the views: the remote's engine if it is
// running, otherwise the dialog's own, which waits for the monitor box.
void TBaseEmberPlusConsumerRemoteConfigForm::DoLoad()
{
    TBaseTCPRemoteConfigForm::DoLoad();
    auto* remote = dynamic_cast<IBaseEmberPlusConsumerRemote*>(Object().get());
    // Copies into the existing clone instead of making a new one, because the command page is
    // attached to that list object.
    dynamic_cast<ISerializable*>(fClonedCommands.get())
        ->AssignCopy(dynamic_cast<ISerializable*>(remote->GetCommands().get()));
    // The list was changed without the view's help, so the view has to be brought in line with it.
    fCommandsEditForm->TreeView()->SyncWithList();
    auto* running = dynamic_cast<TBaseEmberPlusConsumerRemote*>(remote);
    fActiveAndEnabled = remote->GetActive() && remote->GetEnabled();
    // Null unless the remote is active and enabled and its object is of the class that owns an
    // engine. The other methods take null to mean that the dialog's own engine is in use.
    fSharedConsumer = fActiveAndEnabled && running ? running->Consumer() : nullptr;
    if (fSharedConsumer) {
        // The running remote has the connection and walks the whole tree: shown, not taken.
        Host()->setEnabled(false);
        Port()->setEnabled(false);
        fMonitorEnable->setChecked(true);
        fMonitorEnable->setEnabled(false);
        // A second load must not register again, since the destructor ends the observation just
        // once.
        if (!fObserved) {
            fObserved = dynamic_cast<TUpdateObject*>(running);
            MessageQueue()->BeginObserve(fObserved);
        }
        fTreeModel->SetSource(fSharedConsumer.get(), true);
        // The shared engine may already hold a full tree, so the view is filled now and does not
        // wait for the next announcement.
        fTreeModel->TreeChanged();
    } else {
        fMonitorEnable->setEnabled(true);
    }
}

void TBaseEmberPlusConsumerRemoteConfigForm::DoSave()
{
    TBaseTCPRemoteConfigForm::DoSave();
    auto* remote = dynamic_cast<IBaseEmberPlusConsumerRemote*>(Object().get());
    // The reverse of DoLoad: the remote keeps its list object and only the content is replaced.
    dynamic_cast<ISerializable*>(remote->GetCommands().get())
        ->AssignCopy(dynamic_cast<ISerializable*>(fClonedCommands.get()));
}

// Handles the messages of the observed remote. Without a shared engine they are ignored here, as
// the callbacks set in the constructor feed the views instead.
void TBaseEmberPlusConsumerRemoteConfigForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseTCPRemoteConfigForm::DoProcessMessage(iMessage);
    if (!fSharedConsumer)
        return;
    // The tree message carries no path that is used here, so it stands for a change anywhere in
    // the tree.
    if (iMessage.MessageType == MSG_EMBERPLUS_TREECHANGED) {
        // One comparison with the tree for all announcements until the next flush.
        fTreeModel->TreeChanged();
    } else if (iMessage.MessageType == MSG_EMBERPLUS_PARAMETERCHANGED && iMessage.Data.size() >= 2) {
        // Data holds the parameter's path first and its new value second; the size test above
        // guards both reads.
        const QString path = iMessage.Data.at(0).toString();
        // The path is used twice: to refresh the parameter in the tree and to add a line to the
        // monitor.
        fTreeModel->ParameterChanged(path);
        AddMonitorMessage(path, iMessage.Data.at(1).toString());
    }
}

// Runs after the box has changed, so isChecked gives the state the user wants. While the remote is
// active and enabled the click has no effect.
void TBaseEmberPlusConsumerRemoteConfigForm::MonitorEnableClick()
{
    if (fActiveAndEnabled)
        return;
    if (!fMonitorEnable->isChecked()) {
        StopMonitor();
        return;
    }
    bool ok = false;
    // An empty or non-numeric text leaves ok false, which leads to the error below.
    const int port = Port()->text().toInt(&ok);
    if (!ok || port < 0 || port > 65535) {
        // Taking the failure path also unticks the box, so it does not stay on without a
        // connection.
        MonitorFailed(TranslateText("The port must be a number from 1 to 65535."));
        return;
    }
    // Host and port are locked while the monitor runs, so they keep showing what it is connected
    // to. StopMonitor frees them again.
    Host()->setEnabled(false);
    Port()->setEnabled(false);
    // Returns before the connection is up; the outcome arrives later through the link's handlers.
    fLink->Open(Host()->text().trimmed(), quint16(port));
}

// Brings the dialog back to its state without a connection. The monitor's lines are kept, so rules
// can still be made from them afterwards.
void TBaseEmberPlusConsumerRemoteConfigForm::StopMonitor()
{
    // Closed first: Close raises the link's generation at once, so data already queued for the GUI
    // thread cannot refill the tree after it is cleared.
    fLink->Close();
    fConfigConsumer->ClearTree();
    fTreeModel->Clear();
    Host()->setEnabled(true);
    Port()->setEnabled(true);
}

// Used for failures of the link and for a bad port. It does nothing when the box is already off,
// so a failure is not shown for a monitor the user has stopped.
void TBaseEmberPlusConsumerRemoteConfigForm::MonitorFailed(const QString& iError)
{
    if (!fMonitorEnable->isChecked() || fActiveAndEnabled)
        return;
    // The connection is stopped and the box cleared before the message appears, so the state is
    // settled if events are handled while the message is open.
    StopMonitor();
    fMonitorEnable->setChecked(false);
    GuiLogError(u"Ember+ monitor: %1"_s.arg(iError));
    ShowMessage(iError);
}

void TBaseEmberPlusConsumerRemoteConfigForm::TreeExpanded(const QModelIndex& iIndex)
{
    // The remote's engine walks by itself; the dialog's asks once per node, when it is opened.
    if (fSharedConsumer || !fTreeModel->IsNode(iIndex) || fTreeModel->DirectoryRequested(iIndex))
        return;
    // Marked before the request goes out, so closing the node and opening it again does not ask a
    // second time.
    fTreeModel->SetDirectoryRequested(iIndex);
    fConfigConsumer->EnumeratePath(fTreeModel->PathOf(iIndex));
}

// Both sources end here: the callback of the dialog's engine and the messages of the running
// remote.
void TBaseEmberPlusConsumerRemoteConfigForm::AddMonitorMessage(const QString& iParameter, const QString& iValue)
{
    // The oldest go so that kMonitorLines remain, then the new one comes.
    if (int(fMonitorMessages.size()) > kMonitorLines) {
        // With a limit of 100, a list of 100 lines drops nothing and grows to 101. The next call
        // finds 101, drops one and adds one, so the list stays at 101.
        const int drop = int(fMonitorMessages.size()) - kMonitorLines;
        // The model is told before and after the erase, since a view must learn of vanishing rows
        // while they still exist.
        fMonitorModel->BeginDropOldest(drop);
        fMonitorMessages.erase(fMonitorMessages.begin(), fMonitorMessages.begin() + drop);
        fMonitorModel->EndDropOldest();
    }
    fMonitorMessages.push_back({iParameter, iValue, false});
    fMonitorModel->Appended();
}

// Nodes are ignored, since a rule needs a parameter. The path is taken in its identifier form, the
// same form the monitor callback uses.
void TBaseEmberPlusConsumerRemoteConfigForm::CreateCommandFromTree(const QModelIndex& iIndex)
{
    if (!fTreeModel->IsParameter(iIndex))
        return;
    CreateCommand(fTreeModel->IdentifierPathOf(iIndex), fTreeModel->ValueTextOf(iIndex));
}

// Makes a rule from a monitor line and then marks that line. The work is done on a copy and the
// line is searched for again, because row numbers shift when old lines are dropped.
void TBaseEmberPlusConsumerRemoteConfigForm::CreateCommandFromMonitor(int iRow)
{
    if (iRow < 0 || iRow >= int(fMonitorMessages.size()))
        return;
    // Copied: the list may move on while the rule's dialog is open.
    const TEmberPlusMessage message = fMonitorMessages[std::size_t(iRow)];
    // A cancelled dialog leaves the line without its mark.
    if (!CreateCommand(message.Parameter, message.Value))
        return;
    // The line may have gone meanwhile; the same line is the one with its texts, newest first.
    for (int row = int(fMonitorMessages.size()) - 1; row >= 0; --row) {
        TEmberPlusMessage& line = fMonitorMessages[std::size_t(row)];
        // Lines already marked are passed over: of two equal lines, the first rule marks the newer
        // one and a second rule the older one. If the line has been dropped, the loop ends without
        // marking anything.
        if (line.Parameter == message.Parameter && line.Value == message.Value && !line.WasAdded) {
            line.WasAdded = true;
            fMonitorModel->RowChanged(row);
            break;
        }
    }
}

// Offers a new rule, filled with the path and value, for the user to complete. Returns true once
// it is in the cloned list, and false, with nothing added, if the user does not confirm it.
bool TBaseEmberPlusConsumerRemoteConfigForm::CreateCommand(const QString& iParameter, const QString& iValue)
{
    Ref<TEmberPlusCommand> command = Create<TEmberPlusCommand>(Instance());
    // Path and value are set before the dialog opens, so the user sees them and can change them.
    // The condition and the command text are left to the user.
    command->SetParameter(iParameter);
    command->SetValue(iValue);
    if (!ConfigureObjectInteractive(Instance(), static_cast<IEmberPlusCommand*>(command.get()), nullptr))
        return false;
    fClonedCommands->Add(static_cast<IEmberPlusCommand*>(command.get()));
    // The rule went straight into the list, so the command page has to be told to show it.
    fCommandsEditForm->TreeView()->SyncWithList();
    return true;
}

// A callback in fShowMessage takes the text in place of the error box.
void TBaseEmberPlusConsumerRemoteConfigForm::ShowMessage(const QString& iText)
{
    if (fShowMessage)
        fShowMessage(iText);
    else
        ShowErrorMessage(iText);
}

// Narrows the form to objects that implement IEmberPlusConsumerRemote; the base form does the
// work.
void TEmberPlusConsumerRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TEmberPlusConsumerRemoteConfigForm")
        .Description("Ember+ Configuration")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IEmberPlusConsumerRemote>);
}

// ---------------------------------------------------------------------------------------------
// The Lawo consumer remote

void TLawoEmberPlusConsumerRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TLawoEmberPlusConsumerRemoteConfigForm")
        .Description("Lawo Ember+ Configuration")
        .Add<SupportsObjectAttribute>(&ObjectImplements<ILawoEmberPlusConsumerRemote>);
}

TLawoEmberPlusConsumerRemoteConfigForm::TLawoEmberPlusConsumerRemoteConfigForm(QWidget* iOwner, void* iData,
                                                                               Ref<IInterface> iObject,
                                                                               IInstanceData* iInstance,
                                                                               TSkinManager* iSkinManager)
    : TBaseEmberPlusConsumerRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    // Replaces the title the base constructor has just set.
    setWindowTitle(TranslateText("Lawo Ember+ Configuration"));
    auto* tcp = findChild<QGroupBox*>(u"gbTCPIP"_s);
    auto* tcpForm = tcp ? qobject_cast<QFormLayout*>(tcp->layout()) : nullptr;
    fProductID = new QComboBox(tcp);
    fProductID->setObjectName(u"cbProductID"_s);
    // The three entries are suggestions: another ID can be typed, and NoInsert keeps typed text
    // from being added to the list.
    fProductID->setEditable(true);
    fProductID->setInsertPolicy(QComboBox::NoInsert);
    fProductID->addItems({u"Ruby"_s, u"SapphireCompact"_s, u"Crystal"_s});
    tcpForm->addRow(TranslateText("Product ID:"), fProductID);

    UsePlayersPage();
    auto* panelLayout = new QVBoxLayout(PlayerPanel());
    auto* assignment = new QGroupBox(TranslateText("Assignment"), PlayerPanel());
    assignment->setObjectName(u"gbAssignment"_s);
    auto* assignmentForm = new QFormLayout(assignment);
    fPlayerSourceName = new QLineEdit(assignment);
    fPlayerSourceName->setObjectName(u"edPlayerSourceName"_s);
    // The limit also cuts what setText shows. A longer stored name stays whole in fConfig until
    // the user edits the field.
    fPlayerSourceName->setMaxLength(8);
    assignmentForm->addRow(TranslateText("Source name:"), fPlayerSourceName);
    auto* note = new QLabel(TranslateText("Leave empty to disable."), assignment);
    note->setObjectName(u"lblSourceNameNote"_s);
    assignmentForm->addRow(note);
    panelLayout->addWidget(assignment);
    auto* options = new QGroupBox(TranslateText("Options"), PlayerPanel());
    options->setObjectName(u"gbOptions"_s);
    auto* optionsLayout = new QVBoxLayout(options);
    fPlayerOptions = new QListWidget(options);
    fPlayerOptions->setObjectName(u"clbPlayerOptions"_s);
    TGUIEnumSet<TLawoEmberPlusConsumerPlayerOptions>::ToCheckListBox(fPlayerOptions, {});
    optionsLayout->addWidget(fPlayerOptions);
    panelLayout->addWidget(options);
    panelLayout->addStretch(1);

    // The textEdited signal is raised by the user's typing and not by setText, so showing a player
    // does not run this handler.
    connect(fPlayerSourceName, &QLineEdit::textEdited, this,
            [this] { GuiGuarded("Lawo source name", [this] { PlayerSourceNameChange(); }); });
    connect(fPlayerOptions, &QListWidget::itemChanged, this,
            [this] { GuiGuarded("Lawo player options", [this] { PlayerOptionsChange(); }); });
}

// Points into fConfig, so the handlers below write directly to the copy that DoSave hands over.
TLawoEmberPlusConsumerPlayerConfig* TLawoEmberPlusConsumerRemoteConfigForm::SelectedPlayerConfig()
{
    return PlayerConfigOf(fConfig.PlayerConfig, SelectedPlaylist(), SelectedPlayer());
}

void TLawoEmberPlusConsumerRemoteConfigForm::DoLoad()
{
    // Taken before the rest of the load, because the product ID and the player page are shown from
    // this copy.
    fConfig = dynamic_cast<ILawoEmberPlusConsumerRemote*>(Object().get())->GetConfigData();
    TBaseEmberPlusConsumerRemoteConfigForm::DoLoad();
    // The box is editable, so an ID that is not among the suggestions is shown as it is stored.
    fProductID->setCurrentText(fConfig.ProductID);
    DoPlayerTabChange();
}

void TLawoEmberPlusConsumerRemoteConfigForm::DoSave()
{
    TBaseEmberPlusConsumerRemoteConfigForm::DoSave();
    // Only the product ID is read here; the player settings are already in fConfig, written by
    // their handlers as the user made them.
    fConfig.ProductID = fProductID->currentText().trimmed();
    dynamic_cast<ILawoEmberPlusConsumerRemote*>(Object().get())->SetConfigData(fConfig);
}

void TLawoEmberPlusConsumerRemoteConfigForm::DoPlayerTabChange()
{
    const TLawoEmberPlusConsumerPlayerConfig* config = SelectedPlayerConfig();
    // Filling the check list can raise itemChanged. The flag keeps PlayerOptionsChange from
    // storing a half-filled set for the player being shown.
    fShowingPlayer = true;
    fPlayerSourceName->setText(config ? config->SourceName : QString());
    TGUIEnumSet<TLawoEmberPlusConsumerPlayerOptions>::ToCheckListBox(
        fPlayerOptions, config ? config->Options : TLawoEmberPlusConsumerPlayerOptions{});
    fShowingPlayer = false;
    fPlayerSourceName->setEnabled(config != nullptr);
    fPlayerOptions->setEnabled(config != nullptr);
}

// The name is stored as typed, at each keystroke, so switching to another player's tab loses
// nothing.
void TLawoEmberPlusConsumerRemoteConfigForm::PlayerSourceNameChange()
{
    if (TLawoEmberPlusConsumerPlayerConfig* config = SelectedPlayerConfig(); config && !fShowingPlayer)
        config->SourceName = fPlayerSourceName->text();
}

// Reads all ticks again, not just the changed one. Nothing is stored while a player is being shown
// or when none has settings.
void TLawoEmberPlusConsumerRemoteConfigForm::PlayerOptionsChange()
{
    if (TLawoEmberPlusConsumerPlayerConfig* config = SelectedPlayerConfig(); config && !fShowingPlayer)
        config->Options = TGUIEnumSet<TLawoEmberPlusConsumerPlayerOptions>::FromCheckListBox(fPlayerOptions);
}

// ---------------------------------------------------------------------------------------------
// The provider remote

void TEmberPlusProviderRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TEmberPlusProviderRemoteConfigForm")
        .Description("Ember+ Provider Configuration")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IEmberPlusProviderRemote>);
}

// Adds a note on the bind address and the read-only switch to the base server dialog. The note
// sits in the base's TCP/IP group, found by its object name.
TEmberPlusProviderRemoteConfigForm::TEmberPlusProviderRemoteConfigForm(QWidget* iOwner, void* iData,
                                                                       Ref<IInterface> iObject,
                                                                       IInstanceData* iInstance,
                                                                       TSkinManager* iSkinManager)
    : TBaseTCPServerRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Ember+ Provider Configuration"));
    auto* tcp = findChild<QGroupBox*>(u"gbTCPIP"_s);
    auto* tcpForm = tcp ? qobject_cast<QFormLayout*>(tcp->layout()) : nullptr;
    fBindNote = new QLabel(tcp);
    fBindNote->setObjectName(u"lblBindNote"_s);
    fBindNote->setWordWrap(true);
    tcpForm->addRow(fBindNote);

    QFormLayout* settingsForm = nullptr;
    QGroupBox* settings = AddGroup("gbSettings", "Settings", settingsForm);
    fReadOnly = new QCheckBox(TranslateText("Read-only access"), settings);
    fReadOnly->setObjectName(u"cbReadOnly"_s);
    LinkToField(fReadOnly, u"ReadOnly"_s);
    settingsForm->addRow(fReadOnly);

    // The textChanged signal also covers text set by code, so the note follows an address filled
    // in on load. The direct call after it gives the note its first text, since no change has
    // happened yet.
    connect(BindIP(), &QLineEdit::textChanged, this, [this] { BindIPChange(); });
    BindIPChange();
    resize(460, 340);
}

// Picks the note's wording by whether a bind address is entered. An address made up of spaces
// counts as empty.
void TEmberPlusProviderRemoteConfigForm::BindIPChange()
{
    // Consumers write parameters without logging in: where it listens is who may write.
    fBindNote->setText(
        BindIP()->text().trimmed().isEmpty()
            ? TranslateText("Consumers write without logging in: with no bind address the provider listens on "
                            "127.0.0.1 only, for programs on this computer.")
            : TranslateText("Consumers write without logging in: every host that reaches these addresses can "
                            "change the published parameters."));
}

// ---------------------------------------------------------------------------------------------

void RegisterEmberPlusConfigForms(IFactory* iFactory)
{
    // Without a factory there is nothing to register with, so the call does nothing.
    if (!iFactory)
        return;
    // The base consumer form is not in the list; it is used through the two consumer forms derived
    // from it. A new form has to be added here to be registered.
    for (const Ref<IFactoryClass>& form :
         {ConfigFormClass<TEmberPlusCommandConfigForm>(), ConfigFormClass<TEmberPlusConsumerRemoteConfigForm>(),
          ConfigFormClass<TLawoEmberPlusConsumerRemoteConfigForm>(),
          ConfigFormClass<TEmberPlusProviderRemoteConfigForm>()})
        iFactory->RegisterClass(IID_IConfigFormAdapter, form.get(), 0);
}
