/*
 * Edits a MIDI remote's input device and commands, with a live monitor to learn commands from.
 * Messages of the MIDI module arrive in DoProcessMessage, are kept in fMonitorMessages and shown
 * by a model that has to be told of each change. Learning turns a kept message into a command,
 * which passes through the single-command dialog into a cloned list. Loading copies the remote's
 * commands into that clone, and saving copies them back. The flag fDeviceAcquired records whether
 * the dialog holds the device, so that switching the monitor off and closing the dialog can share
 * one release.
 */
#include "gui/remoteforms/midi_remote_form.h"

#include "app/factory/factory.h"
#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/threads/message_queue.h"
#include "classes/xml/strings.h"
#include "gui/dialogs/dialogs.h"
#include "gui/icons/svg_cache.h"
#include "gui/remoteforms/remote_form_tools.h"
#include "gui/skins/gui_log.h"
#include "gui/toolbox/gui_tools.h"
#include "remote/midi/midi_module.h"
#include "remote/midi/midi_remote.h"

#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

QString MidiByteText(int iValue) { return u"%1 (%2)"_s.arg(iValue).arg(iValue, 2, 16, QChar(u'0')).toUpper(); }

namespace {

// The check mark of a message that became a command.
QIcon AddedIcon()
{
    // Built on the first call and kept for the life of the program; where the cache has no such
    // image, the empty icon is kept as well.
    static const QIcon kIcon = [] {
        TSVGCache& cache = TSVGCache::Global();
        return cache.Contains(u"general"_s, u"checkmark"_s)
            ? QIcon(QPixmap::fromImage(cache.GetSVG(u"general"_s, u"checkmark"_s, false, 16)))
            : QIcon();
    }();
    return kIcon;
}

// Shows a command's fields in five columns. The column count, the captions and the cases of
// NodeText belong together: a new column needs all three changed, and the default case returns the
// last column, the command text.
class TMidiCommandListTreeModel : public TListTreeModel {
public:
    using TListTreeModel::TListTreeModel;

    int columnCount(const QModelIndex& = {}) const override { return 5; }

    QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override
    {
        static const char* const kCaptions[] = {"St/Ch", "D1", "?", "D2", "Command"};
        if (iRole == Qt::DisplayRole && iOrientation == Qt::Horizontal && iSection >= 0 && iSection < 5)
            return TranslateText(kCaptions[iSection]);
        return TListTreeModel::headerData(iSection, iOrientation, iRole);
    }

protected:
    QString NodeText(const TListTreeNode& iNode, int iColumn) const override
    {
        auto* command = dynamic_cast<IMidiCommand*>(iNode.Item.get());
        if (!command)
            return TListTreeModel::NodeText(iNode, iColumn);
        switch (iColumn) {
        case 0:
            return MidiByteText(command->GetStatus());
        case 1:
            return MidiByteText(command->GetData1());
        case 2:
            return TEnum<TDataCondition>::ToCaption(command->GetData2Condition());
        case 3:
            // Under dcAny the second data byte does not matter, so its value is hidden here,
            // though the command still has it.
            return command->GetData2Condition() == SendalonTypes::dcAny ? QString() : MidiByteText(command->GetData2());
        default:
            return command->GetCommand();
        }
    }
};

// A monitored message's cells: status/channel, data 1, data 2; a system-exclusive message's bytes.
QString MidiMonitorText(const TMidiMessage& iMessage, int iColumn)
{
    // A system-exclusive message has no pair of data bytes to spread over the columns: all its
    // bytes stand in the last one as spaced hexadecimal, so 01 and AB read "01 AB".
    if (iMessage.SysEx) {
        switch (iColumn) {
        case 0:
            return u"SYSEX"_s;
        case 1:
            return QString();
        default:
            return QString::fromLatin1(iMessage.SysExData.toHex(' ').toUpper());
        }
    }
    // Here iColumn indexes the array directly and must be 0 to 2, which matches the three captions
    // the monitor's model is given.
    const int values[] = {iMessage.Status, iMessage.Data1, iMessage.Data2};
    return MidiByteText(values[iColumn]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The command list

TMidiCommandListTreeView::TMidiCommandListTreeView(IInstanceData* iInstance, QWidget* iParent)
    : TConfigObjectListTreeView(iInstance, new TMidiCommandListTreeModel(), iParent)
{
    // The base constructor could only run its own set-up.
    SetupHeader();
}

void TMidiCommandListTreeView::SetupHeader()
{
    ShowCommandListColumns(header(), {96, 64, 32, 64});
}

void TEditMidiCommandsForm::DeclareClass(TClassDecl& c)
{
    c.ID("TEditMidiCommandsForm").Add<TreeViewClassAttribute>(&MakeListTreeView<TMidiCommandListTreeView>);
}

// ---------------------------------------------------------------------------------------------
// One command

void TMidiCommandConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TMidiCommandConfigForm")
        .Description("MIDI Command")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IMidiCommand>);
}

TMidiCommandConfigForm::TMidiCommandConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                               IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("MIDI Command"));
    QVBoxLayout* layout = AddGeneralPage(MainPanel());
    QWidget* general = layout->parentWidget();

    auto* message = new QGroupBox(TranslateText("Message"), general);
    message->setObjectName(u"gbMessage"_s);
    auto* messageForm = new QFormLayout(message);
    // Fills a box with the values 0 to iCount - 1 in order, so that an item's index is the byte
    // itself: item 144 reads "144 (90)". An item put in between would shift those after it.
    auto addList = [&](const char* iName, const char* iLabel, const char* iField, int iCount) {
        auto* box = new QComboBox(message);
        box->setObjectName(QString::fromLatin1(iName));
        box->setMaxVisibleItems(32);
        for (int value = 0; value < iCount; ++value)
            box->addItem(MidiByteText(value));
        LinkToField(box, QString::fromLatin1(iField));
        messageForm->addRow(TranslateText(iLabel), box);
        return box;
    };
    // Status bytes below F0: system messages carry no channel and cannot be chosen.
    fStatus = addList("cbStatus", "Status/Channel:", "Status", 0xF0);
    fData1 = addList("cbData1", "Data1:", "Data1", 128);
    // A count of 0 leaves the box empty; the loop below adds the captions in the order of the
    // enumeration, so the index equals the condition's value, which Data2ConditionChange relies
    // on.
    fData2Condition = addList("cbData2Condition", "Data2 Condition:", "Data2Condition", 0);
    for (int condition = 0; condition < EnumValueCount<TDataCondition>; ++condition)
        fData2Condition->addItem(TEnum<TDataCondition>::ToCaption(TDataCondition(condition)));
    fData2 = addList("cbData2", "Data2 Value:", "Data2", 128);
    layout->addWidget(message);

    fCommand = AddCommandGroup(general, layout, iInstance);
    LinkToField(fCommand, u"Command"_s);
    layout->addStretch(1);

    connect(fData2Condition, &QComboBox::currentIndexChanged, this,
            [this] { GuiGuarded("MIDI command condition", [this] { Data2ConditionChange(); }); });
    resize(380, 300);
}

void TMidiCommandConfigForm::DoLoad()
{
    TBaseConfigForm::DoLoad();
    // The combo box signals only a change of index. A loaded condition equal to the one already
    // selected gives no signal, so the state of the Data2 box is set here in any case.
    Data2ConditionChange();
}

void TMidiCommandConfigForm::Data2ConditionChange()
{
    // Only greys the box; the chosen value stays in it and is there again when another condition
    // is picked.
    fData2->setEnabled(fData2Condition->currentIndex() != int(SendalonTypes::dcAny));
}

// ---------------------------------------------------------------------------------------------
// The remote's dialog

void TMidiRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TMidiRemoteConfigForm")
        .Description("MIDI Configuration")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IMidiRemote>);
}

// The base gets a copy of iObject, not the moved reference, because the body still needs it to
// reach the remote.
TMidiRemoteConfigForm::TMidiRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                             IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseRemoteConfigForm(iOwner, iData, iObject, iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("MIDI Configuration"));
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    auto* modules = instance ? dynamic_cast<TModuleList*>(instance->GetModules()) : nullptr;
    if (!modules)
        throw EModuleError(u"Module not found"_s);
    fModule = modules->Find<IMidiModule>(true);
    // DoLoad and DoSave make the same cast without a test, so an object of another kind is turned
    // away here.
    auto* remote = dynamic_cast<IMidiRemote*>(iObject.get());
    if (!remote)
        throw EIntfCastError(u"Interface not supported"_s);
    // A list of the remote's own class, so the page offers and stores what the remote would.
    fClonedCommands = QueryRef<IMidiCommandList>(dynamic_cast<ISerializable*>(remote->GetCommands().get())->Clone());

    QWidget* general = AddPage("tsGeneral", "General");
    auto* generalLayout = new QVBoxLayout(general);
    auto* deviceGroup = new QGroupBox(TranslateText("Device"), general);
    deviceGroup->setObjectName(u"gbDevice"_s);
    auto* deviceLayout = new QVBoxLayout(deviceGroup);
    fDevice = new QComboBox(deviceGroup);
    fDevice->setObjectName(u"cbDevice"_s);
    deviceLayout->addWidget(fDevice);
    generalLayout->addWidget(deviceGroup);

    auto* monitorGroup = new QGroupBox(TranslateText("Monitor"), general);
    monitorGroup->setObjectName(u"gbMonitor"_s);
    auto* monitorLayout = new QVBoxLayout(monitorGroup);
    fMonitorEnable = new QCheckBox(TranslateText("Enable Monitor"), monitorGroup);
    fMonitorEnable->setObjectName(u"cbMonitorEnable"_s);
    fMonitor = new QTreeView(monitorGroup);
    fMonitor->setObjectName(u"vstMonitor"_s);
    fMonitorModel = new TMidiMonitorModel(fMonitorMessages, {"Status/Channel", "Data1", "Data2"}, &MidiMonitorText,
                                          &AddedIcon, fMonitor);
    fMonitor->setModel(fMonitorModel);
    fMonitor->setRootIsDecorated(false);
    fMonitor->setUniformRowHeights(true);
    fMonitor->setSelectionBehavior(QAbstractItemView::SelectRows);
    fMonitor->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fMonitor->header()->setStretchLastSection(true);
    fMonitor->header()->resizeSection(0, 100);
    fMonitor->header()->resizeSection(1, 90);
    auto* hint = new QLabel(TranslateText("Double-click a message to add it to the command list."), monitorGroup);
    hint->setObjectName(u"lblMonitorHint"_s);
    monitorLayout->addWidget(fMonitorEnable);
    monitorLayout->addWidget(fMonitor, 1);
    monitorLayout->addWidget(hint);
    generalLayout->addWidget(monitorGroup, 1);

    QWidget* commands = AddPage("tsCommands", "Commands");
    auto* commandsLayout = new QVBoxLayout(commands);
    fCommandsEditForm = new TEditMidiCommandsForm(commands, true, iInstance, iSkinManager);
    fCommandsEditForm->setObjectName(u"frmEditMidiCommands"_s);
    commandsLayout->addWidget(fCommandsEditForm);
    fCommandsEditForm->AttachList(dynamic_cast<IBaseList*>(fClonedCommands.get()));
    Pages()->setCurrentIndex(0);

    // An item's index serves as the device number throughout. The box is filled before its signal
    // is connected, so the item selected by default does not call DeviceChange.
    if (Ref<IStrings> devices = fModule->GetInputDevices())
        fDevice->addItems(devices->ToStringArray());

    connect(fDevice, &QComboBox::currentIndexChanged, this,
            [this] { GuiGuarded("MIDI device change", [this] { DeviceChange(); }); });
    // The clicked signal does not come from setChecked, so ticking or clearing the box in code
    // neither acquires nor releases a device.
    connect(fMonitorEnable, &QCheckBox::clicked, this, [this] { MonitorEnableClick(); });
    connect(fMonitor, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& iIndex) { GuiGuarded("MIDI monitor", [&] { LearnMessage(iIndex.row()); }); });
    // Observing starts once the widgets that DoProcessMessage uses exist. It also comes after the
    // throws above, since a constructor that throws does not run the destructor, where EndObserve
    // is called.
    MessageQueue()->BeginObserve(dynamic_cast<TUpdateObject*>(fModule.get()));
    resize(520, 480);
}

TMidiRemoteConfigForm::~TMidiRemoteConfigForm()
{
    MessageQueue()->EndObserve(dynamic_cast<TUpdateObject*>(fModule.get()));
    // A device the monitor holds goes back whichever way the dialog ends.
    GuiGuarded("MIDI monitor release", [this] { ReleaseDevice(); });
}

void TMidiRemoteConfigForm::DoLoad()
{
    TBaseRemoteConfigForm::DoLoad();
    auto* remote = dynamic_cast<IMidiRemote*>(Object().get());
    // With three devices a stored 5 becomes 2 and a negative number becomes 0; with no devices
    // nothing is selected (-1).
    const int device = remote->GetDevice();
    // A stored device beyond the list stands for the last one there is.
    fDevice->setCurrentIndex(fDevice->count() == 0 ? -1 : std::clamp(device, 0, fDevice->count() - 1));
    // The contents are copied into the existing clone instead of a new one being made, as the
    // commands page is attached to this object; its tree then has to be brought up to date.
    dynamic_cast<ISerializable*>(fClonedCommands.get())
        ->AssignCopy(dynamic_cast<ISerializable*>(remote->GetCommands().get()));
    fCommandsEditForm->TreeView()->SyncWithList();
    // A running remote holds its device already, and may not move while it runs: the monitor
    // shows what it receives.
    fActiveAndEnabled = remote->GetActive() && remote->GetEnabled();
    if (fActiveAndEnabled) {
        fDevice->setEnabled(false);
        fMonitorEnable->setEnabled(false);
        // The tick is more than display: DoProcessMessage drops messages while the box is clear.
        fMonitorEnable->setChecked(true);
    } else {
        fMonitorEnable->setEnabled(fDevice->currentIndex() >= 0);
    }
}

void TMidiRemoteConfigForm::DoSave()
{
    TBaseRemoteConfigForm::DoSave();
    auto* remote = dynamic_cast<IMidiRemote*>(Object().get());
    remote->SetDevice(fDevice->currentIndex());
    dynamic_cast<ISerializable*>(remote->GetCommands().get())
        ->AssignCopy(dynamic_cast<ISerializable*>(fClonedCommands.get()));
}

void TMidiRemoteConfigForm::DeviceChange()
{
    if (!fActiveAndEnabled)
        fMonitorEnable->setEnabled(fDevice->currentIndex() >= 0);
}

void TMidiRemoteConfigForm::MonitorEnableClick()
{
    if (fActiveAndEnabled)
        return;
    // The box already has its new state when the click arrives. Switching off keeps the messages
    // listed, and they can still be learned from; they go when the monitor is next switched on.
    if (!fMonitorEnable->isChecked()) {
        GuiGuarded("MIDI monitor release", [this] { ReleaseDevice(); });
        fDevice->setEnabled(true);
        return;
    }
    fMonitorMessages.clear();
    fMonitorModel->Reset();
    const int device = fDevice->currentIndex();
    try {
        // A refusal comes as an exception. The box is then cleared again, the picker stays usable
        // and fDeviceAcquired stays false, so nothing is released later that was not acquired.
        fModule->AcquireInputDevice(device);
    } catch (const std::exception& e) {
        fMonitorEnable->setChecked(false);
        const QString text = QString::fromUtf8(e.what());
        GuiLogError(u"MIDI monitor: %1"_s.arg(text));
        ShowMessage(text);
        return;
    }
    fDeviceAcquired = true;
    fAcquiredDevice = device;
    // DoProcessMessage compares each message's device with the picker, so the picker must not move
    // while the monitor is on.
    fDevice->setEnabled(false);
}

void TMidiRemoteConfigForm::ReleaseDevice()
{
    if (!fDeviceAcquired)
        return;
    // Cleared before the call into the module: if that throws, or the destructor comes here after
    // a switch-off, the device is not released a second time. The number passed is the one
    // acquired, and fAcquiredDevice goes back to -1.
    fDeviceAcquired = false;
    fModule->ReleaseInputDevice(std::exchange(fAcquiredDevice, -1));
}

void TMidiRemoteConfigForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseRemoteConfigForm::DoProcessMessage(iMessage);
    // The first value of a message is its device number. Messages of other devices are dropped, as
    // are those still queued when the box is cleared.
    if (!fMonitorEnable->isChecked() || iMessage.Data.isEmpty()
        || iMessage.Data.at(0).toInt() != fDevice->currentIndex())
        return;
    TMidiMessage message;
    // A message with the values 0, 144, 60 and 100 comes from device 0 and gives the cells "144
    // (90)", "60 (3C)" and "100 (64)". Other message types and messages with too few values are
    // ignored.
    if (iMessage.MessageType == MSG_MIDI_MESSAGE && iMessage.Data.size() >= 4) {
        message.Status = std::uint8_t(iMessage.Data.at(1).toInt());
        message.Data1 = std::uint8_t(iMessage.Data.at(2).toInt());
        message.Data2 = std::uint8_t(iMessage.Data.at(3).toInt());
    } else if (iMessage.MessageType == MSG_MIDI_SYSEX && iMessage.Data.size() >= 2) {
        message.SysEx = true;
        message.SysExData = iMessage.Data.at(1).toByteArray();
    } else {
        return;
    }
    AddMonitorMessage(std::move(message));
}

void TMidiRemoteConfigForm::AddMonitorMessage(TMidiMessage iMessage)
{
    fMonitorMessages.push_back(std::move(iMessage));
    fMonitorModel->Appended();
}

// A message already marked is not refused, so one message can give several commands.
void TMidiRemoteConfigForm::LearnMessage(int iRow)
{
    if (iRow < 0 || iRow >= int(fMonitorMessages.size()))
        return;
    if (fMonitorMessages[std::size_t(iRow)].SysEx) {
        ShowMessage(TranslateText("SYSEX messages cannot be used for commands."));
        return;
    }
    // Copied: the list may grow while the command's dialog is open.
    const TMidiMessage message = fMonitorMessages[std::size_t(iRow)];
    // If the command's dialog is cancelled, this reference is simply dropped, and neither the
    // command list nor the message's mark changes.
    Ref<TMidiCommand> command = Create<TMidiCommand>(Instance());
    command->SetStatus(message.Status);
    command->SetData1(message.Data1);
    command->SetData2(message.Data2);
    if (!ConfigureObjectInteractive(Instance(), static_cast<IMidiCommand*>(command.get()), nullptr))
        return;
    fClonedCommands->Add(static_cast<IMidiCommand*>(command.get()));
    fCommandsEditForm->TreeView()->SyncWithList();
    // Looked up again by row, since messages that arrived meanwhile may have moved the vector's
    // elements in memory.
    fMonitorMessages[std::size_t(iRow)].WasAdded = true;
    fMonitorModel->RowChanged(iRow);
}

void TMidiRemoteConfigForm::ShowMessage(const QString& iText)
{
    if (fShowMessage)
        fShowMessage(iText);
    else
        ShowErrorMessage(iText);
}

// ---------------------------------------------------------------------------------------------

void RegisterMidiRemoteConfigForms(IFactory* iFactory)
{
    // A null factory is accepted and leaves both dialogs unregistered.
    if (!iFactory)
        return;
    for (const Ref<IFactoryClass>& form :
         {ConfigFormClass<TMidiRemoteConfigForm>(), ConfigFormClass<TMidiCommandConfigForm>()})
        iFactory->RegisterClass(IID_IConfigFormAdapter, form.get(), 0);
}
