/*
 * Lets the operator edit a working copy of an RM2200D remote's configuration and watch the packets
 * it exchanges. DoLoad copies the record from the remote into fConfigData and fills the pages from
 * it; DoSave hands the whole record back. Player, voice-tracking, cart-player and button edits
 * reach the copy as they are made, while the cartwall fader fields are read when saving. Since
 * controls signal changes made by code as well as by the operator, fShowing is set while they are
 * filled and the edit handlers return early. Observed send and receive messages arrive in
 * DoProcessMessage and end up as lines of the monitor.
 */
#include "gui/dhdforms/rm2200d_remote_form.h"

#include "gui/dhdforms/dhd_form_tools.h"
#include "gui/remoteforms/remote_form_tools.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/update_object.h"
#include "classes/threads/message_queue.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtGui/QIntValidator>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;

namespace {

// For an audio source, -1 means not assigned and shows as an empty text. 0 is a source ID like
// others and shows as "0", so these fields can't share the number helpers used for the faders.
QString RMSourceText(int iAudioID) { return iAudioID == -1 ? QString() : QString::number(iAudioID); }
int RMSourceValue(const QString& iText)
{
    // Reverse of RMSourceText: toInt fails on an empty or non-numeric text, which gives -1. " 12 "
    // is trimmed and gives 12, and "0" stays 0.
    bool ok = false;
    const int value = iText.trimmed().toInt(&ok);
    return ok ? value : -1;
}
// The RM2200D's source IDs and fader numbers take up to 9 digits, in edits as wide as the form.
QLineEdit* RMDigitsEdit(QWidget* iParent, const char* iName)
{
    // Nine digits keep the largest entry, 999999999, below the int limit of 2147483647, so the
    // conversion back can't overflow.
    return dhdforms::NumberEdit(iParent, iName, 9, QWIDGETSIZE_MAX);
}

// "Assignment": the source edit, "or", the fixed fader edit.
QGroupBox* RMAssignmentGroup(QWidget* iParent, const char* iName, const char* iTitle, QLineEdit* iAudioID,
                             QLineEdit* iFader)
{
    auto* group = new QGroupBox(TranslateText(iTitle), iParent);
    group->setObjectName(QString::fromLatin1(iName));
    auto* form = new QFormLayout(group);
    // The edits are created on the page and move into the group here, so the group owns them from
    // now on and the form's fields merely point to them.
    iAudioID->setParent(group);
    iFader->setParent(group);
    form->addRow(TranslateText("Audio Source ID:"), iAudioID);
    form->addRow(new QLabel(TranslateText("or"), group));
    form->addRow(TranslateText("Fixed fader number:"), iFader);
    return group;
}

// The cart-player tree's editors: a number for "Start", the logic type's keys for "Type".
class TRMCartPlayerDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Column 0, the player number, gets no editor. The rows are flagged editable as a whole, so
    // this null is what keeps that column read-only.
    QWidget* createEditor(QWidget* iParent, const QStyleOptionViewItem&, const QModelIndex& iIndex) const override
    {
        if (iIndex.column() == 1) {
            auto* edit = new QLineEdit(iParent);
            edit->setObjectName(u"edStartEditor"_s);
            return edit;
        }
        if (iIndex.column() == 2) {
            auto* box = new QComboBox(iParent);
            box->setObjectName(u"cbTypeEditor"_s);
            // The box lists the enum's keys, the same texts DoLoad puts in the cell with ToKey, so
            // that setEditorData can find the current one and CartPlayerEdited can turn the choice
            // back into a type.
            box->addItems(TEnum<TDHDLogicType>::KeysToStringList());
            return box;
        }
        return nullptr;
    }
    void setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const override
    {
        // A text that isn't among the keys makes findText return -1, which leaves the box with
        // nothing selected.
        const QString text = iIndex.data(Qt::EditRole).toString();
        if (auto* box = qobject_cast<QComboBox*>(iEditor))
            box->setCurrentIndex(box->findText(text));
        else if (auto* edit = qobject_cast<QLineEdit*>(iEditor))
            edit->setText(text);
    }
    // Writing to the model makes the tree emit itemChanged, and that is how the value reaches
    // CartPlayerEdited, which checks it and stores it in the record.
    void setModelData(QWidget* iEditor, QAbstractItemModel* iModel, const QModelIndex& iIndex) const override
    {
        if (auto* box = qobject_cast<QComboBox*>(iEditor))
            iModel->setData(iIndex, box->currentText(), Qt::EditRole);
        else if (auto* edit = qobject_cast<QLineEdit*>(iEditor))
            iModel->setData(iIndex, edit->text(), Qt::EditRole);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

void TRM2200DRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    // The attribute ties the form to objects implementing IRM2200DRemote, the interface DoLoad and
    // DoSave cast the edited object to.
    c.ID("TRM2200DRemoteConfigForm")
        .Description("Configure DHD RM2200D Remote Control")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IRM2200DRemote>);
}

TRM2200DRemoteConfigForm::TRM2200DRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                   IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseTCPRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Configure DHD RM2200D Remote Control"));
    UsePlayersPage();

    // Players: the selected player's assignment and options.
    auto* playerLayout = new QHBoxLayout(PlayerPanel());
    fPlayerAudioID = RMDigitsEdit(PlayerPanel(), "edPlayerAudioID");
    fPlayerFader = RMDigitsEdit(PlayerPanel(), "edPlayerFader");
    playerLayout->addWidget(
        RMAssignmentGroup(PlayerPanel(), "gbPlayerAssignment", "Assignment", fPlayerAudioID, fPlayerFader));
    auto* options = new QGroupBox(TranslateText("Options"), PlayerPanel());
    options->setObjectName(u"gbPlayerOptions"_s);
    auto* optionsLayout = new QVBoxLayout(options);
    fPlayerOptions = new QListWidget(options);
    fPlayerOptions->setObjectName(u"clbPlayerOptions"_s);
    // The row of an option is also its enum value: ShowPlayer and PlayerEdited cast the row index
    // to TRM2200DPlayerOption. Sorting the list or leaving out a caption would tie the check boxes
    // to the wrong options.
    for (const QString& caption : TEnumSet<TRM2200DPlayerOptions>::CaptionsToStringList()) {
        auto* item = new QListWidgetItem(caption, fPlayerOptions);
        // Without the selectable flag a row can be ticked but not selected.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    optionsLayout->addWidget(fPlayerOptions);
    playerLayout->addWidget(options, 1);

    // Cartwall: its fader, and the button that fires each cart player.
    QWidget* cartwall = AddPage("tsCartwall", "Cartwall");
    auto* cartwallLayout = new QVBoxLayout(cartwall);
    fCartwallAudioID = RMDigitsEdit(cartwall, "edCartwallAudioID");
    fCartwallFader = RMDigitsEdit(cartwall, "edCartwallFader");
    cartwallLayout->addWidget(
        RMAssignmentGroup(cartwall, "gbCartwallFader", "Cartwall Fader", fCartwallAudioID, fCartwallFader));
    auto* logicGroup = new QGroupBox(TranslateText("Player Logic IDs"), cartwall);
    logicGroup->setObjectName(u"gbCartPlayers"_s);
    auto* logicLayout = new QVBoxLayout(logicGroup);
    fCartPlayers = new QTreeWidget(logicGroup);
    fCartPlayers->setObjectName(u"tvCartPlayerConfig"_s);
    fCartPlayers->setHeaderLabels({u"#"_s, TranslateText("Start"), TranslateText("Type")});
    fCartPlayers->setRootIsDecorated(false);
    fCartPlayers->setAlternatingRowColors(true);
    // A view doesn't take ownership of its delegate, so the tree is passed as its parent to have
    // it deleted along with the tree.
    fCartPlayers->setItemDelegate(new TRMCartPlayerDelegate(fCartPlayers));
    fCartPlayers->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed
                                  | QAbstractItemView::DoubleClicked);
    fCartPlayers->setColumnWidth(0, 50);
    fCartPlayers->setColumnWidth(1, 80);
    logicLayout->addWidget(fCartPlayers);
    cartwallLayout->addWidget(logicGroup, 1);

    // Voice tracking: a tab per channel and its fader.
    QWidget* vt = AddPage("tsVoiceTracking", "Voice Tracking");
    auto* vtLayout = new QVBoxLayout(vt);
    fVTChannels = new QTabBar(vt);
    fVTChannels->setObjectName(u"tcVTChannel"_s);
    // The tab index is used directly as the index into VTConfig, so the tabs have to stay in the
    // order of the channels.
    for (const QString& caption : TEnumSet<TDHDVTChannels>::CaptionsToStringList())
        fVTChannels->addTab(caption);
    vtLayout->addWidget(fVTChannels);
    fVTAudioID = RMDigitsEdit(vt, "edVTAudioID");
    fVTFader = RMDigitsEdit(vt, "edVTFader");
    vtLayout->addWidget(RMAssignmentGroup(vt, "gbVTAssignment", "Assignment", fVTAudioID, fVTFader));
    vtLayout->addStretch(1);

    // Buttons: the commands of buttons 1..165 pressed and released.
    QWidget* buttons = AddPage("tsButtons", "Buttons");
    auto* buttonsLayout = new QVBoxLayout(buttons);
    fButtons = new TRemoteCommandTree(buttons, "tvButtonCommands", {u"Button"_s, u"On"_s, u"Off"_s}, {70, 220},
                                      CommandList());
    buttonsLayout->addWidget(fButtons);

    // Monitor.
    QWidget* monitor = AddPage("tsMonitor", "Monitor");
    auto* monitorLayout = new QVBoxLayout(monitor);
    fMonitor = new QPlainTextEdit(monitor);
    fMonitor->setObjectName(u"memMonitor"_s);
    fMonitor->setReadOnly(true);
    fMonitor->setLineWrapMode(QPlainTextEdit::NoWrap);
    monitorLayout->addWidget(fMonitor);
    Pages()->setCurrentIndex(0);

    // Signals are connected once every control exists. Adding the first tab changes the current
    // index, and ShowVTChannel would then run before its edits were created. textEdited reports
    // typing alone, whereas itemChanged also fires for changes made by code and relies on
    // fShowing.
    connect(fPlayerAudioID, &QLineEdit::textEdited, this, [this] { PlayerEdited(); });
    connect(fPlayerFader, &QLineEdit::textEdited, this, [this] { PlayerEdited(); });
    connect(fPlayerOptions, &QListWidget::itemChanged, this, [this] { PlayerEdited(); });
    connect(fVTChannels, &QTabBar::currentChanged, this, [this] { ShowVTChannel(); });
    connect(fVTAudioID, &QLineEdit::textEdited, this, [this] { VTEdited(); });
    connect(fVTFader, &QLineEdit::textEdited, this, [this] { VTEdited(); });
    connect(fCartPlayers, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* iItem, int iColumn) { CartPlayerEdited(iItem, iColumn); });
    connect(fButtons, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* iItem, int iColumn) { ButtonEdited(iItem, iColumn); });
    resize(560, 480);
}

TRM2200DRemoteConfigForm::~TRM2200DRemoteConfigForm()
{
    // Ends the observation DoLoad began, using the reference kept in fObserved. If nothing was
    // observed, the cast of null yields null and there is nothing to end.
    if (auto* observed = dynamic_cast<TUpdateObject*>(fObserved.get()))
        MessageQueue()->EndObserve(observed);
}

// Gives the record inside the working copy, so writing through the pointer changes fConfigData
// itself. Callers must expect null, when there is no player to edit.
TRM2200DPlayerConfig* TRM2200DRemoteConfigForm::SelectedPlayerConfig()
{
    return PlayerConfigOf(fConfigData.PlayerConfig, SelectedPlaylist(), SelectedPlayer());
}

void TRM2200DRemoteConfigForm::DoLoad()
{
    TBaseTCPRemoteConfigForm::DoLoad();
    auto* remote = dynamic_cast<IRM2200DRemote*>(Object().get());
    if (!remote)
        return;
    // Everything below works on this copy; the remote sees no change until DoSave passes it back.
    fConfigData = remote->GetConfigData();
    fShowing = true;
    fCartwallAudioID->setText(RMSourceText(fConfigData.CartwallConfig.AudioID));
    fCartwallFader->setText(dhdforms::NumberText(fConfigData.CartwallConfig.Fader));
    fCartPlayers->clear();
    // The playout's player count is limited to what the record has room for. Players above the
    // count get no row, and their settings go back unchanged with the record on saving.
    const int cartPlayers = std::clamp(PlayoutConfig().CartPlayerCount, 0, CONSOLE_CART_PLAYER_COUNT);
    for (int n = 1; n <= cartPlayers; ++n) {
        // The player records are indexed from 1, whereas tree rows count from 0: player 1 is row
        // 0. CartPlayerEdited adds the 1 back.
        const TRM2200DCartPlayerConfig& config = fConfigData.CartPlayerConfig[n];
        auto* item = new QTreeWidgetItem(fCartPlayers,
                                         {QString::number(n), dhdforms::NumberText(config.StartButton),
                                          TEnum<TDHDLogicType>::ToKey(config.StartLogicType)});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    }
    fButtons->clear();
    // Index 1 of a button's pair is the command for "On" and index 0 the one for "Off", so they
    // are passed in reverse order to match the columns. ButtonEdited makes the same swap when
    // storing.
    for (int button = 1; button <= MAX_RM2200D_BUTTON; ++button)
        fButtons->AddRow(
            QString::number(button),
            {fConfigData.ButtonCommands[std::size_t(button)][1], fConfigData.ButtonCommands[std::size_t(button)][0]});
    // The flag doesn't count nested uses. ShowPlayer and ShowVTChannel set and clear it
    // themselves, so calling them before this point would end the protection early.
    fShowing = false;
    ShowPlayer();
    ShowVTChannel();
    // Observation starts once, however often the form loads. fObserved holds the same object until
    // the destructor, which needs it to end the observation.
    if (!fObserved)
        if (auto* observed = dynamic_cast<TUpdateObject*>(Object().get())) {
            fObserved = Object();
            MessageQueue()->BeginObserve(observed);
        }
}

void TRM2200DRemoteConfigForm::DoSave()
{
    TBaseTCPRemoteConfigForm::DoSave();
    // Open cell editors have to be closed before the record is handed over, otherwise the text
    // still being typed would be missing from it.
    fButtons->EndEdit();
    // Leaving the cell stores what its open editor holds.
    fCartPlayers->setCurrentIndex(QModelIndex());
    // These two fields have no edit handler. They belong to a single record and always show it, so
    // reading them here is enough, unlike the player and voice-tracking fields, which are reused
    // for several records.
    fConfigData.CartwallConfig.AudioID = RMSourceValue(fCartwallAudioID->text());
    fConfigData.CartwallConfig.Fader = dhdforms::NumberOf(fCartwallFader->text());
    if (auto* remote = dynamic_cast<IRM2200DRemote*>(Object().get()))
        remote->SetConfigData(fConfigData);
}

// Nothing has to be stored for the player being left, because PlayerEdited has already written
// each change to its record.
void TRM2200DRemoteConfigForm::DoPlayerTabChange() { ShowPlayer(); }

// Fills the panel from the selected player, or blanks it and unticks the options when there is
// none.
void TRM2200DRemoteConfigForm::ShowPlayer()
{
    const TRM2200DPlayerConfig* player = SelectedPlayerConfig();
    // setCheckState fires itemChanged, and PlayerEdited stores all rows at once. Without the flag,
    // going from a player with options 0 and 1 ticked to one with none would untick row 0 and at
    // once store the still ticked row 1 for the new player.
    fShowing = true;
    fPlayerAudioID->setText(player ? RMSourceText(player->AudioID) : QString());
    fPlayerFader->setText(player ? dhdforms::NumberText(player->Fader) : QString());
    for (int i = 0; i < fPlayerOptions->count(); ++i)
        fPlayerOptions->item(i)->setCheckState(
            player && player->Options.Contains(TRM2200DPlayerOption(i)) ? Qt::Checked : Qt::Unchecked);
    fShowing = false;
}

// Any change stores the whole panel, both numbers and all options, in the selected player's
// record.
void TRM2200DRemoteConfigForm::PlayerEdited()
{
    TRM2200DPlayerConfig* player = SelectedPlayerConfig();
    if (fShowing || !player)
        return;
    player->AudioID = RMSourceValue(fPlayerAudioID->text());
    player->Fader = dhdforms::NumberOf(fPlayerFader->text());
    for (int i = 0; i < fPlayerOptions->count(); ++i)
        player->Options.Set(TRM2200DPlayerOption(i), fPlayerOptions->item(i)->checkState() == Qt::Checked);
}

void TRM2200DRemoteConfigForm::ShowVTChannel()
{
    // currentIndex is -1 when there is no tab; the upper check keeps the index inside VTConfig.
    const int channel = fVTChannels->currentIndex();
    if (channel < 0 || channel >= int(fConfigData.VTConfig.size()))
        return;
    fShowing = true;
    fVTAudioID->setText(RMSourceText(fConfigData.VTConfig[std::size_t(channel)].AudioID));
    fVTFader->setText(dhdforms::NumberText(fConfigData.VTConfig[std::size_t(channel)].Fader));
    fShowing = false;
}

// Stores both fields in the current tab's channel as they are typed, so that switching tabs loses
// nothing.
void TRM2200DRemoteConfigForm::VTEdited()
{
    const int channel = fVTChannels->currentIndex();
    if (fShowing || channel < 0 || channel >= int(fConfigData.VTConfig.size()))
        return;
    fConfigData.VTConfig[std::size_t(channel)].AudioID = RMSourceValue(fVTAudioID->text());
    fConfigData.VTConfig[std::size_t(channel)].Fader = dhdforms::NumberOf(fVTFader->text());
}

void TRM2200DRemoteConfigForm::CartPlayerEdited(QTreeWidgetItem* iItem, int iColumn)
{
    // An item that isn't a top-level row gives -1, so n becomes 0 and is rejected by the range
    // check.
    const int n = fCartPlayers->indexOfTopLevelItem(iItem) + 1;
    if (fShowing || n < 1 || n > CONSOLE_CART_PLAYER_COUNT)
        return;
    TRM2200DCartPlayerConfig& config = fConfigData.CartPlayerConfig[n];
    // The cell is rewritten below with the value actually stored, and that setText fires
    // itemChanged again; the flag stops the second call.
    fShowing = true;
    if (iColumn == 1) {
        // Not a button of the console: no button.
        config.StartButton = dhdforms::NumberOf(iItem->text(1), MAX_RM2200D_BUTTON);
        iItem->setText(1, dhdforms::NumberText(config.StartButton));
    } else if (iColumn == 2) {
        // If the text isn't a known key, the stored type stays as it was and the cell goes back to
        // showing it.
        TDHDLogicType type = config.StartLogicType;
        if (TEnum<TDHDLogicType>::TryFromKey(iItem->text(2), type, true))
            config.StartLogicType = type;
        iItem->setText(2, TEnum<TDHDLogicType>::ToKey(config.StartLogicType));
    }
    fShowing = false;
}

void TRM2200DRemoteConfigForm::ButtonEdited(QTreeWidgetItem* iItem, int iColumn)
{
    const int button = fButtons->indexOfTopLevelItem(iItem) + 1;
    if (fShowing || button < 1 || button > MAX_RM2200D_BUTTON || iColumn < 1 || iColumn > 2)
        return;
    // Column 1, "On", goes to index 1 and column 2, "Off", to index 0. Column 0 holds the button
    // number and was turned away above.
    fConfigData.ButtonCommands[std::size_t(button)][iColumn == 1 ? 1 : 0] = iItem->text(iColumn);
}

// ---------------------------------------------------------------------------------------------
// Monitor

QString TRM2200DRemoteConfigForm::MonitorText(bool iSent, const QByteArray& iPacket)
{
    // Bytes are shown as upper-case pairs with blanks between them: the bytes 1 and 10 become "01
    // 0A". Sent packets are shown this way without being decoded.
    const QString hex = QString::fromLatin1(iPacket.toHex(' ').toUpper());
    if (iSent)
        return u"send: "_s + hex;
    // The bytes go through an unsigned type because char may be signed: 0xFF has to read as 255,
    // not -1, or the shift and "or" below would give a wrong source ID.
    const auto byte = [&](int i) { return int(std::uint8_t(iPacket[i])); };
    QString description;
    // The size is tested before any byte is read. In a button packet, byte 2 is the button and a
    // non-zero byte 3 means on: 5 and 1 give "Button 5 on". In a fader packet, bytes 2 and 3 form
    // the source ID, high byte first, and byte 1 is the fader: 0x01 and 0x2C give 1 * 256 + 44 =
    // 300.
    if (iPacket.size() == 4 && byte(0) == RM2200D_CMD_CTRL_BUTTON)
        description = TranslateText("Button %1 %2").arg(byte(2)).arg(byte(3) != 0 ? u"on"_s : u"off"_s);
    else if (iPacket.size() == 4 && byte(0) == RM2200D_CMD_PARAM_FADERASSIGN)
        description
            = TranslateText("Audio Source ID %1 assigned to fader %2").arg((byte(2) << 8) | byte(3)).arg(byte(1));
    return description.isEmpty() ? u"receive: "_s + hex : u"receive: %1 (%2)"_s.arg(hex, description);
}

void TRM2200DRemoteConfigForm::AddMonitorLine(const QString& iText)
{
    const QString stamp = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    // Skipping empty parts matters for the first line: splitting the empty monitor text would
    // otherwise yield one blank entry.
    QStringList lines = fMonitor->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    lines << u"%1: %2"_s.arg(stamp, iText);
    // The oldest lines go first, which keeps the text at kMonitorLines lines at most.
    while (lines.size() > kMonitorLines)
        lines.removeFirst();
    fMonitor->setPlainText(lines.join(u'\n'));
    // Replacing the whole text loses the scroll position, so the view is moved back to the newest
    // line.
    fMonitor->verticalScrollBar()->setValue(fMonitor->verticalScrollBar()->maximum());
}

void TRM2200DRemoteConfigForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseTCPRemoteConfigForm::DoProcessMessage(iMessage);
    if (iMessage.MessageType != MSG_RM2200D_SEND && iMessage.MessageType != MSG_RM2200D_RECEIVE)
        return;
    // A message without data yields an empty array here and adds no line.
    const QByteArray packet = iMessage.Data.value(0).toByteArray();
    if (!packet.isEmpty())
        AddMonitorLine(MonitorText(iMessage.MessageType == MSG_RM2200D_SEND, packet));
}
