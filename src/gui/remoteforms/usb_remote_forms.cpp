/*
 * Builds the configuration dialogs of the HID, IO-Warrior, joystick and K8055 remotes, which share
 * a tree whose text cells are edited through a combo box of commands. A form's DoLoad asks the
 * object for its remote interface and copies the settings into the controls; DoSave runs the base
 * class first and then hands the settings back. Any cell editor still open has to be closed with
 * EndEdit before the command texts are read. In the command tables, index 1 holds the command for
 * on or pressed and index 0 the one for off or released, while the trees with both show them in
 * the opposite order.
 */
#include "gui/remoteforms/usb_remote_forms.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/select_single_item.h"
#include "remote/hid/simple_hid.h"
#include "remote/joystick/sdl_joystick.h"

#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// The text cells' editor: an editable combo box offering the instance's commands.
class TCommandComboDelegate : public QStyledItemDelegate {
public:
    TCommandComboDelegate(QObject* iParent, QStringList iCommands)
        : QStyledItemDelegate(iParent), fCommands(std::move(iCommands))
    { }

    QWidget* createEditor(QWidget* iParent, const QStyleOptionViewItem&, const QModelIndex& iIndex) const override
    {
        // AddRow marks whole rows as editable, so refusing an editor here is what keeps the
        // caption column fixed.
        if (iIndex.column() == 0)
            return nullptr;
        auto* box = new QComboBox(iParent);
        box->setObjectName(u"cbCommandEditor"_s);
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->addItems(fCommands);
        return box;
    }
    void setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const override
    {
        // Sets the text and not an index, because a cell may hold a command that the list does not
        // contain.
        static_cast<QComboBox*>(iEditor)->setEditText(iIndex.data(Qt::EditRole).toString());
    }
    void setModelData(QWidget* iEditor, QAbstractItemModel* iModel, const QModelIndex& iIndex) const override
    {
        iModel->setData(iIndex, static_cast<QComboBox*>(iEditor)->currentText(), Qt::EditRole);
    }

private:
    const QStringList fCommands;
};

// Zero means no ID and gives an empty text, which HexValue turns back into 0. Other values get at
// least four digits: 1984 becomes "07c0".
QString Hex4(int iValue) { return iValue == 0 ? QString() : u"%1"_s.arg(iValue, 4, 16, QLatin1Char('0')); }

QGroupBox* AddGroup(QWidget* iPage, QVBoxLayout* iLayout, const char* iName, const char* iTitle)
{
    auto* group = new QGroupBox(TranslateText(iTitle), iPage);
    group->setObjectName(QString::fromLatin1(iName));
    iLayout->addWidget(group);
    return group;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The command tree

TRemoteCommandTree::TRemoteCommandTree(QWidget* iParent, const char* iName, const QStringList& iHeaders,
                                       const std::vector<int>& iWidths, const QStringList& iCommands)
    : QTreeWidget(iParent)
{
    setObjectName(QString::fromLatin1(iName));
    setColumnCount(int(iHeaders.size()));
    QStringList captions;
    for (const QString& header : iHeaders)
        captions << TranslateText(header.toStdString());
    setHeaderLabels(captions);
    setRootIsDecorated(false);
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // One click on a text starts editing it.
    setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked
                    | QAbstractItemView::EditKeyPressed | QAbstractItemView::DoubleClicked);
    // setItemDelegate does not take ownership; the tree given as the parent is what deletes the
    // delegate.
    setItemDelegate(new TCommandComboDelegate(this, iCommands));
    // The last column is left out because it stretches to fill the tree. With three columns and
    // the widths 64, 180 and 205, columns 0 and 1 are set to 64 and 180.
    for (int i = 0; i < int(iWidths.size()) && i + 1 < columnCount(); ++i)
        setColumnWidth(i, iWidths[std::size_t(i)]);
    header()->setStretchLastSection(true);
}

// The new row goes to the end of the tree. Callers rely on this, since they use the row number as
// the pin, button or input index.
QTreeWidgetItem* TRemoteCommandTree::AddRow(const QString& iCaption, const QStringList& iTexts)
{
    auto* item = new QTreeWidgetItem(this, QStringList {iCaption} + iTexts);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    return item;
}

// iTextColumn counts from 0 after the caption, so 0 reads tree column 1. A row that does not exist
// gives an empty text.
QString TRemoteCommandTree::Text(int iRow, int iTextColumn) const
{
    const QTreeWidgetItem* row = topLevelItem(iRow);
    return row ? row->text(iTextColumn + 1) : QString();
}

// Takes over the text of a cell that is still being edited. indexWidget also finds an editor
// opened by the delegate; commitData passes its text to setModelData, and NoHint closes it without
// opening the next cell. With no open editor nothing happens.
void TRemoteCommandTree::EndEdit()
{
    if (QWidget* editor = indexWidget(currentIndex())) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

// ---------------------------------------------------------------------------------------------
// The HID remotes' device page

void TBaseHIDRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseHIDRemoteConfigForm")
        .Description("Configure Remote Control")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IHIDRemote>);
}

// Serial number and path are linked to their fields by name. The two IDs are not, because they
// need converting to and from hexadecimal, which DoLoad and DoSave do.
TBaseHIDRemoteConfigForm::TBaseHIDRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                   IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QWidget* page = AddPage("tsDevice", "Device");
    auto* layout = new QVBoxLayout(page);
    QGroupBox* group = AddGroup(page, layout, "gbDevice", "Device");
    auto* form = new QFormLayout(group);
    auto hexEdit = [&](const char* iName) {
        auto* edit = new QLineEdit(group);
        edit->setObjectName(QString::fromLatin1(iName));
        // At most four digits: an ID beyond 16 bits cannot be typed.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9A-Fa-f]{0,4}"_s), edit));
        edit->setMaximumWidth(60);
        return edit;
    };
    fVendorID = hexEdit("edVendorID");
    fProductID = hexEdit("edProductID");
    auto* ids = new QHBoxLayout;
    ids->addWidget(fVendorID);
    ids->addWidget(fProductID);
    ids->addStretch(1);
    form->addRow(TranslateText("Vendor/Product ID:"), ids);
    fSerial = new QLineEdit(group);
    fSerial->setObjectName(u"edSerial"_s);
    LinkToField(fSerial, u"Serial"_s);
    form->addRow(TranslateText("Serial Number:"), fSerial);
    fPath = new QLineEdit(group);
    fPath->setObjectName(u"edPath"_s);
    LinkToField(fPath, u"Path"_s);
    form->addRow(TranslateText("Path:"), fPath);
    fSelectDevice = new QPushButton(TranslateText("Select Device..."), group);
    fSelectDevice->setObjectName(u"btnSelectDevice"_s);
    connect(fSelectDevice, &QPushButton::clicked, this, [this] { SelectDevice(); });
    form->addRow(QString(), fSelectDevice);
    layout->addStretch(1);
    resize(520, 420);
}

// Reads the text as base 16 with or without leading zeros: "07c0" and "7c0" both give 1984. Empty
// or unreadable text gives 0, the value that Hex4 shows as empty.
int TBaseHIDRemoteConfigForm::HexValue(const QString& iText)
{
    bool ok = false;
    const int value = iText.trimmed().toInt(&ok, 16);
    return ok ? value : 0;
}

void TBaseHIDRemoteConfigForm::DoLoad()
{
    TBaseRemoteConfigForm::DoLoad();
    if (auto* remote = dynamic_cast<IHIDRemote*>(Object().get())) {
        fVendorID->setText(Hex4(remote->GetVendorID()));
        fProductID->setText(Hex4(remote->GetProductID()));
    }
}

void TBaseHIDRemoteConfigForm::DoSave()
{
    TBaseRemoteConfigForm::DoSave();
    if (auto* remote = dynamic_cast<IHIDRemote*>(Object().get())) {
        remote->SetVendorID(HexValue(fVendorID->text()));
        remote->SetProductID(HexValue(fProductID->text()));
    }
}

// Lets the operator pick an attached device and copies its IDs, serial number and path into the
// edits. The remote itself is not touched before DoSave. After an error, an empty list or a
// cancelled dialog the edits stay as they were.
void TBaseHIDRemoteConfigForm::SelectDevice()
{
    std::vector<THIDDeviceInfo> devices;
    try {
        devices = EnumerateHIDDevices(std::uint16_t(VendorFilter()), std::uint16_t(ProductFilter()));
    } catch (const std::exception& e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
        return;
    }
    if (devices.empty()) {
        // The operator learns why no list came up.
        ShowInformation(TranslateText("No device found."));
        return;
    }
    QStringList lines;
    // Line i describes devices[i], so the chosen line serves directly as the index. The three
    // strings are filled in by a single arg call, so a "%4" inside a manufacturer's name is not
    // taken for a placeholder.
    for (const THIDDeviceInfo& device : devices)
        lines << u"%1 %2 %3 %4 %5"_s.arg(device.VendorID, 4, 16, QLatin1Char('0'))
                     .arg(device.ProductID, 4, 16, QLatin1Char('0'))
                     .arg(device.ManufacturerString, device.ProductString, device.SerialNumber);
    int chosen = -1;
    if (!ShowSelectSingleItemDialog(this, TranslateText("Select Device"), lines, chosen)
        || chosen >= int(devices.size()))
        return;
    const THIDDeviceInfo& device = devices[std::size_t(chosen)];
    // Shown with all four digits, also for an ID of 0 the board really has.
    fVendorID->setText(u"%1"_s.arg(device.VendorID, 4, 16, QLatin1Char('0')));
    fProductID->setText(u"%1"_s.arg(device.ProductID, 4, 16, QLatin1Char('0')));
    fSerial->setText(device.SerialNumber);
    fPath->setText(device.Path);
    // Runs last, when all four edits already hold the values of the chosen device.
    AfterDeviceSelection();
}

// ---------------------------------------------------------------------------------------------
// IO-Warrior

void TIOWarriorRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TIOWarriorRemoteConfigForm")
        .Description("IO-Warrior Configuration")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IIOWarriorRemote>);
}

TIOWarriorRemoteConfigForm::TIOWarriorRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                       IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseHIDRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("IO-Warrior Configuration"));
    QWidget* page = AddPage("tsCommands", "Commands");
    auto* layout = new QVBoxLayout(page);
    fCommands
        = new TRemoteCommandTree(page, "tvCommands", {u"Pin"_s, u"On"_s, u"Off"_s}, {64, 180, 205}, CommandList());
    // Creates one row for each possible pin, whatever the model, so that row number and pin index
    // agree; rows are hidden later but not removed. The caption gives port, bit and the number
    // counted from 1: pin 13 becomes "P1.5 (14)".
    for (int pin = 0; pin < IOWARRIOR_MAX_IOPIN_COUNT; ++pin)
        fCommands->AddRow(u"P%1.%2 (%3)"_s.arg(pin / 8).arg(pin % 8).arg(pin + 1), {QString(), QString()});
    layout->addWidget(fCommands);
    // Typing an ID or selecting a device changes these texts, so the rows follow the model at
    // once. A selection that changes both IDs runs the update twice, and the second run sees the
    // final pair.
    for (QLineEdit* id : {VendorID(), ProductID()})
        connect(id, &QLineEdit::textChanged, this, [this] { UpdateVisibleRows(); });
    // The edits are still empty and have sent no signal, so the first update is made by hand, with
    // both IDs as 0.
    UpdateVisibleRows();
    resize(560, 480);
}

int TIOWarriorRemoteConfigForm::VisibleRowCount() const
{
    int visible = 0;
    for (int i = 0; i < fCommands->topLevelItemCount(); ++i)
        visible += fCommands->topLevelItem(i)->isHidden() ? 0 : 1;
    return visible;
}

// Works out the model from the IDs in the edits, not from those stored in the remote, and hides
// the rows of pins that model lacks. Hidden rows keep their texts, so going back to the former IDs
// brings the commands back into view.
void TIOWarriorRemoteConfigForm::UpdateVisibleRows()
{
    const TIOWarriorPinSet pins
        = IOWarriorPins(IdentifyIOWarriorModel(HexValue(VendorID()->text()), HexValue(ProductID()->text())));
    for (int pin = 0; pin < fCommands->topLevelItemCount(); ++pin)
        fCommands->topLevelItem(pin)->setHidden(!pins.test(std::size_t(pin)));
}

void TIOWarriorRemoteConfigForm::DoLoad()
{
    TBaseHIDRemoteConfigForm::DoLoad();
    if (auto* remote = dynamic_cast<IIOWarriorRemote*>(Object().get())) {
        const TIOWarriorRemoteConfigData table = remote->GetConfigData();
        for (int pin = 0; pin < IOWARRIOR_MAX_IOPIN_COUNT; ++pin) {
            QTreeWidgetItem* row = fCommands->topLevelItem(pin);
            // Column 1 is "On" and takes table index 1; column 2 is "Off" and takes index 0.
            // DoSave has to mirror this.
            row->setText(1, table.Commands[std::size_t(pin)][1]);
            row->setText(2, table.Commands[std::size_t(pin)][0]);
        }
    }
    // setText sends no signal when the text stays the same, so the rows are updated here without
    // relying on the ID edits.
    UpdateVisibleRows();
}

void TIOWarriorRemoteConfigForm::DoSave()
{
    TBaseHIDRemoteConfigForm::DoSave();
    // Has to come before the texts are read, or the command in a cell still being edited would be
    // missing from the table.
    fCommands->EndEdit();
    auto* remote = dynamic_cast<IIOWarriorRemote*>(Object().get());
    if (!remote)
        return;
    // Starts as a new table and not as a copy of the remote's, which works because the loop fills
    // the entry of each pin. The pairs are written as off, then on, so text column 1 comes before
    // text column 0.
    TIOWarriorRemoteConfigData table;
    // Every pin, shown or not: the texts of pins another model has stay.
    for (int pin = 0; pin < IOWARRIOR_MAX_IOPIN_COUNT; ++pin)
        table.Commands[std::size_t(pin)] = {fCommands->Text(pin, 1), fCommands->Text(pin, 0)};
    remote->SetConfigData(table);
}

// ---------------------------------------------------------------------------------------------
// Joystick

void TJoystickRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TJoystickRemoteConfigForm")
        .Description("Joystick/Gamepad Configuration")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IJoystickRemote>);
}

// Collects the controllers before building the page. The entries of fInfo and of the combo box
// have the same order, so a combo index is also an index into fInfo. Entry 0 has an empty ID and
// stands for the first available device.
TJoystickRemoteConfigForm::TJoystickRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                     IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Joystick/Gamepad Configuration"));
    fInfo.push_back({QString(), TranslateText("(First available device)"), MAX_JOYSTICK_BUTTON});
    try {
        for (const TJoystickDeviceInfo& device : ListJoysticks()) {
            TJoystickInfo info {device.ID, device.Name, MAX_JOYSTICK_BUTTON};
            // Opened for a moment to count its buttons; one that will not open offers them all.
            try {
                TJoystickDevice opened(device.ID);
                // JoystickChange uses this count to index the command table, so it must not go
                // above MAX_JOYSTICK_BUTTON, however many buttons the device reports.
                info.ButtonCount = std::clamp(opened.ButtonCount(), 0, MAX_JOYSTICK_BUTTON);
            } catch (const EJoystickError&) { }
            fInfo.push_back(info);
        }
    } catch (const EJoystickError&) {
        // Without joystick support only the first entry is offered.
    }

    QWidget* page = AddPage("tsGeneral", "General");
    auto* layout = new QVBoxLayout(page);
    QGroupBox* group = AddGroup(page, layout, "gbDevice", "Device");
    auto* groupLayout = new QVBoxLayout(group);
    fJoystick = new QComboBox(group);
    fJoystick->setObjectName(u"cbJoystick"_s);
    for (const TJoystickInfo& info : fInfo)
        fJoystick->addItem(info.Name);
    groupLayout->addWidget(fJoystick);
    fCommands = new TRemoteCommandTree(page, "tvCommands", {u"Button"_s, u"Pressed"_s, u"Released"_s}, {64, 180, 219},
                                       CommandList());
    layout->addWidget(fCommands, 1);
    connect(fJoystick, &QComboBox::currentIndexChanged, this, [this] { JoystickChange(); });
    // Edits go straight into fConfigData, because the rows are thrown away and rebuilt whenever
    // another controller is chosen.
    connect(fCommands, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* iItem, int iColumn) { CommandEdited(iItem, iColumn); });
    resize(560, 480);
}

void TJoystickRemoteConfigForm::DoLoad()
{
    TBaseRemoteConfigForm::DoLoad();
    auto* remote = dynamic_cast<IJoystickRemote*>(Object().get());
    if (!remote)
        return;
    // The form's working copy, which CommandEdited changes and DoSave hands back. It has to be set
    // before JoystickChange fills the rows from it.
    fConfigData = remote->GetConfigData();
    const QString id = remote->GetGUID();
    int entry = 0;
    // Starts at 1 because entry 0 carries no ID to compare. With an empty ID the loop does not
    // run, and entry 0 stays chosen.
    for (int i = 1; i < int(fInfo.size()) && !id.isEmpty(); ++i)
        if (JoystickIDMatches(id, fInfo[std::size_t(i)].GUID)) {
            entry = i;
            break;
        }
    // A stored ID that matches no listed controller gets an entry of its own at the end, in fInfo
    // and in the combo box alike, so that the indexes still agree.
    if (entry == 0 && !id.isEmpty()) {
        // Unplugged now: the remote keeps its controller unless another is chosen.
        fInfo.push_back({id, TranslateText("%s (not attached)").replace(u"%s"_s, id), MAX_JOYSTICK_BUTTON});
        fJoystick->addItem(fInfo.back().Name);
        entry = int(fInfo.size()) - 1;
    }
    // Keeps setCurrentIndex from calling JoystickChange through the signal. The direct call below
    // then fills the rows exactly once, also when the index does not change.
    const QSignalBlocker block(fJoystick);
    fJoystick->setCurrentIndex(entry);
    JoystickChange();
}

// Rebuilds the rows for the chosen controller's number of buttons. Commands beyond that number
// stay in fConfigData: after changing from 12 buttons to 4, those of buttons 5 to 12 are not
// shown, but are still saved and reappear with the larger controller.
void TJoystickRemoteConfigForm::JoystickChange()
{
    // Must run before the signals are blocked and the rows cleared. The open cell's text reaches
    // fConfigData through itemChanged, which needs both the signal and the row.
    fCommands->EndEdit();
    const int entry = std::max(fJoystick->currentIndex(), 0);
    const int buttons = entry < int(fInfo.size()) ? fInfo[std::size_t(entry)].ButtonCount : 0;
    // Filling the rows is not an edit, so CommandEdited must not hear of it.
    const QSignalBlocker block(fCommands);
    fCommands->clear();
    for (int i = 0; i < buttons; ++i)
        fCommands->AddRow(QString::number(i + 1),
                          {fConfigData.Commands[std::size_t(i)][1], fConfigData.Commands[std::size_t(i)][0]});
}

// Stores one changed cell. Column 1, "Pressed", goes to index 1 and column 2, "Released", to index
// 0. Changes to the caption column, and items not found among the top-level rows (index -1), are
// ignored.
void TJoystickRemoteConfigForm::CommandEdited(QTreeWidgetItem* iItem, int iColumn)
{
    const int button = fCommands->indexOfTopLevelItem(iItem);
    if (button < 0 || button >= MAX_JOYSTICK_BUTTON || iColumn < 1 || iColumn > 2)
        return;
    fConfigData.Commands[std::size_t(button)][iColumn == 1 ? 1 : 0] = iItem->text(iColumn);
}

void TJoystickRemoteConfigForm::DoSave()
{
    TBaseRemoteConfigForm::DoSave();
    // Committing the open cell fires itemChanged and so updates fConfigData, which is why this
    // comes before SetConfigData.
    fCommands->EndEdit();
    auto* remote = dynamic_cast<IJoystickRemote*>(Object().get());
    if (!remote)
        return;
    const int entry = fJoystick->currentIndex();
    // Entry 0, or no entry at all (-1), stores an empty ID, which DoLoad shows as the first
    // available device.
    remote->SetGUID(entry > 0 && entry < int(fInfo.size()) ? fInfo[std::size_t(entry)].GUID : QString());
    remote->SetConfigData(fConfigData);
}

// ---------------------------------------------------------------------------------------------
// K8055

void TK8055RemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TK8055RemoteConfigForm")
        .Description("Configure K8055 Remote")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IK8055Remote>);
}

TK8055RemoteConfigForm::TK8055RemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                               IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Configure K8055 Remote"));
    QWidget* device = AddPage("tsDevice", "Device");
    auto* deviceLayout = new QVBoxLayout(device);
    QGroupBox* general = AddGroup(device, deviceLayout, "gbGeneral", "General");
    auto* form = new QFormLayout(general);
    // Makes a spin box that runs from 0 to iMaximum and is linked to the field named iKey, so
    // DoLoad and DoSave below do not copy its value themselves.
    auto spin = [&](const char* iName, const char* iKey, int iMaximum, int iStep) {
        auto* box = new QSpinBox(general);
        box->setObjectName(QString::fromLatin1(iName));
        box->setRange(0, iMaximum);
        box->setSingleStep(iStep);
        // Set with the arrows only.
        if (auto* edit = box->findChild<QLineEdit*>())
            edit->setReadOnly(true);
        LinkToField(box, QString::fromLatin1(iKey));
        return box;
    };
    fDeviceAddress = spin("udDeviceAddress", "DeviceAddress", 3, 1);
    form->addRow(TranslateText("Device address:"), fDeviceAddress);
    fUpdateInterval = spin("udUpdateInterval", "UpdateInterval", 1000, 10);
    form->addRow(TranslateText("Update interval:"), fUpdateInterval);
    deviceLayout->addStretch(1);

    QWidget* commands = AddPage("tsCommands", "Commands");
    auto* commandsLayout = new QVBoxLayout(commands);
    // Builds one group with its tree. Called once for ON and once for OFF, so the two commands of
    // an input are in the same row of two trees and not side by side.
    auto editor = [&](const char* iGroup, const char* iName, const char* iTitle) {
        QGroupBox* group = AddGroup(commands, commandsLayout, iGroup, iTitle);
        auto* layout = new QVBoxLayout(group);
        auto* tree = new TRemoteCommandTree(group, iName, {u"Port"_s, u"Command"_s}, {80, 353}, CommandList());
        // The captions count from 1, while rows and table entries count from 0: "Input 1" is row
        // 0. The text is translated with its "%d" still in place, so one translation serves all
        // inputs.
        for (int input = 1; input <= K8055_INPUT_COUNT; ++input)
            tree->AddRow(TranslateText("Input %d").replace(u"%d"_s, QString::number(input)), {QString()});
        layout->addWidget(tree);
        return tree;
    };
    fPortOn = editor("gbPortOn", "vlePortOn", "Command when Digital Input Goes ON");
    fPortOff = editor("gbPortOff", "vlePortOff", "Command when Digital Input Goes OFF");
    resize(500, 460);
}

void TK8055RemoteConfigForm::DoLoad()
{
    // Fetched before the base class loads, since the range must be widened first. QSpinBox cuts a
    // value down to its maximum: a stored 1500 would appear as 1000, but std::max(1000, 1500)
    // raises the limit to 1500. An interval of 250 leaves it at 1000.
    auto* remote = dynamic_cast<IK8055Remote*>(Object().get());
    // An interval stored above the range is shown as it is, so OK keeps it.
    if (remote)
        fUpdateInterval->setMaximum(std::max(1000, remote->GetUpdateInterval()));
    TBaseRemoteConfigForm::DoLoad();
    if (!remote)
        return;
    const TK8055RemoteConfigData table = remote->GetConfigData();
    for (int input = 0; input < K8055_INPUT_COUNT; ++input) {
        fPortOn->topLevelItem(input)->setText(1, table.Commands[std::size_t(input)][1]);
        fPortOff->topLevelItem(input)->setText(1, table.Commands[std::size_t(input)][0]);
    }
}

void TK8055RemoteConfigForm::DoSave()
{
    TBaseRemoteConfigForm::DoSave();
    // Each tree can have a cell of its own still being edited, so both are closed before the texts
    // are read.
    fPortOn->EndEdit();
    fPortOff->EndEdit();
    auto* remote = dynamic_cast<IK8055Remote*>(Object().get());
    if (!remote)
        return;
    TK8055RemoteConfigData table;
    // Joins the two trees into one table, with the OFF command at index 0 and the ON command at
    // index 1, as DoLoad reads them.
    for (int input = 0; input < K8055_INPUT_COUNT; ++input)
        table.Commands[std::size_t(input)] = {fPortOff->Text(input, 0), fPortOn->Text(input, 0)};
    remote->SetConfigData(table);
}

// ---------------------------------------------------------------------------------------------

void RegisterUSBRemoteConfigForms(IFactory* iFactory)
{
    // Registers the three forms for concrete remotes; TBaseHIDRemoteConfigForm is not among them
    // and serves here as the base of the IO-Warrior form. iFactory must not be null, as it is used
    // without a test.
    for (const Ref<IFactoryClass>& form :
         {ConfigFormClass<TJoystickRemoteConfigForm>(), ConfigFormClass<TIOWarriorRemoteConfigForm>(),
          ConfigFormClass<TK8055RemoteConfigForm>()})
        iFactory->RegisterClass(IID_IConfigFormAdapter, form.get(), 0);
}
