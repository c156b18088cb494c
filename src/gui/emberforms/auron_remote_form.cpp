/*
 * Builds the AURON settings dialog and moves its values between the widgets and fConfig, the
 * dialog's copy of the remote's settings. The constructor creates the widgets and ties every
 * button row to a pair of strings inside fConfig. DoLoad then takes the remote's data and fills
 * the pages. Edits on the player page go into fConfig at once through the change handlers, while
 * the cartwall, colour and button pages are read back in DoSave, which hands the whole copy to the
 * remote. Lists that stand for enums or modules use the list index as the stored number, so their
 * order matters.
 */
#include "gui/emberforms/auron_remote_form.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "gui/dialogs/gui_enum_set.h"
#include "gui/remoteforms/remote_form_tools.h"
#include "gui/remoteforms/usb_remote_forms.h"
#include "gui/skins/gui_log.h"
#include "remote/auron/auron_remote.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using namespace AuronTypes;

namespace {

// The cart states the remote stores LED settings for (the others are never written).
constexpr TPlayerState kShownLEDStates[] = {SendalonTypes::psEmpty,   SendalonTypes::psLoading, SendalonTypes::psPlaying,
                                           SendalonTypes::psFading,  SendalonTypes::psError,   SendalonTypes::psPaused,
                                           SendalonTypes::psStopped};

// The header labels set in the constructor follow this order. The ccState column also carries the
// state's number under Qt::UserRole.
enum TColorColumn { ccState, ccColor, ccBlink, ccBlinkColor, ccSpeed };

// Tints a colour box after its own selection: index 1 gives #e03030, 2 gives #30b030 and 3 gives
// #e0d030. Index 0, or -1 for no selection, clears the style sheet.
void PaintColor(QComboBox* iBox)
{
    // Entry 0 is null and is never read, because the test below lets only 1 to 3 reach the table.
    static const char* const kColors[] = {nullptr, "#e03030", "#30b030", "#e0d030"};
    const int color = iBox->currentIndex();
    // Off keeps the button face of the look.
    iBox->setStyleSheet(color > 0 && color < 4 ? u"QComboBox { background-color: %1; }"_s.arg(
                                                     QString::fromLatin1(kColors[color]))
                                               : QString());
}

// Adds the captions in enum order from 0, so the list index equals the enum's number. DoLoad and
// DoSave cast directly between the two, so sorting or leaving out entries here would store wrong
// values.
template <class E>
QComboBox* NewCaptionList(QWidget* iParent)
{
    auto* box = new QComboBox(iParent);
    for (int value = 0; value < EnumValueCount<E>; ++value)
        box->addItem(TEnum<E>::ToCaption(E(value)));
    return box;
}

}  // namespace

// DoLoad and DoSave cast the edited object to IAuronRemote and use the result directly, so the
// form has to be opened for objects of that interface.
void TAuronRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TAuronRemoteConfigForm")
        .Description("D&R AURON Configuration")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IAuronRemote>);
}

// Serves both the player and the cartwall list, which therefore number modules alike: "none" takes
// index 0, which puts "Channel 7" at index 7.
QComboBox* TAuronRemoteConfigForm::NewChannelList(QWidget* iParent, const char* iName)
{
    auto* box = new QComboBox(iParent);
    box->setObjectName(QString::fromLatin1(iName));
    box->setMaxVisibleItems(20);
    // The list position is the module number.
    box->addItem(TranslateText("none"));
    // The caption is translated with its %d still in place and the number is filled in afterwards,
    // so one translation covers all modules.
    for (int module = 1; module <= AURON_MODULE_COUNT; ++module)
        box->addItem(TranslateText("Channel %d").replace(u"%d"_s, QString::number(module)));
    return box;
}

TAuronRemoteConfigForm::TAuronRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                               IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseTCPRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("D&R AURON Configuration"));

    UsePlayersPage();
    auto* panelLayout = new QVBoxLayout(PlayerPanel());
    auto* assignment = new QGroupBox(TranslateText("Assignment"), PlayerPanel());
    assignment->setObjectName(u"gbAssignment"_s);
    auto* assignmentForm = new QFormLayout(assignment);
    fPlayerChannel = NewChannelList(assignment, "cbPlayerChannel");
    assignmentForm->addRow(TranslateText("Channel used by this player:"), fPlayerChannel);
    panelLayout->addWidget(assignment);
    auto* options = new QGroupBox(TranslateText("Options"), PlayerPanel());
    options->setObjectName(u"gbOptions"_s);
    auto* optionsLayout = new QVBoxLayout(options);
    fPlayerOptions = new QListWidget(options);
    fPlayerOptions->setObjectName(u"clbPlayerOptions"_s);
    // An empty set is shown until DoPlayerTabChange fills in the selected player's options.
    TGUIEnumSet<TAuronPlayerOptions>::ToCheckListBox(fPlayerOptions, {});
    optionsLayout->addWidget(fPlayerOptions);
    panelLayout->addWidget(options);
    panelLayout->addStretch(1);

    QWidget* cartwall = AddPage("tsCartwall", "Cartwall");
    auto* cartwallLayout = new QVBoxLayout(cartwall);
    auto* cartwallForm = new QFormLayout();
    fCartwallChannel = NewChannelList(cartwall, "cbCartwallChannel");
    cartwallForm->addRow(TranslateText("Channel used by cartwall:"), fCartwallChannel);
    fCartwallButtons = NewCaptionList<TAuronCartwallButtons>(cartwall);
    fCartwallButtons->setObjectName(u"cbCartwallButtons"_s);
    cartwallForm->addRow(TranslateText("Buttons to use for Cartwall"), fCartwallButtons);
    cartwallLayout->addLayout(cartwallForm);
    auto* colors = new QGroupBox(TranslateText("Color Settings"), cartwall);
    colors->setObjectName(u"gbColorSettings"_s);
    auto* colorsLayout = new QVBoxLayout(colors);
    fColors = new QTreeWidget(colors);
    fColors->setObjectName(u"tvColors"_s);
    fColors->setRootIsDecorated(false);
    fColors->setHeaderLabels({TranslateText("State"), TranslateText("Color"), TranslateText("Blink"),
                              TranslateText("Blink Color"), TranslateText("Speed")});
    for (TPlayerState state : kShownLEDStates) {
        auto* row = new QTreeWidgetItem(fColors, {TEnum<TPlayerState>::ToCaption(state)});
        // The rows cover a selection of the states, so a row's position is not the state's number.
        // DoLoad and DoSave use this stored number to find the entry in CartwallLEDConfig.
        row->setData(ccState, Qt::UserRole, int(state));
        // The row can be ticked but not selected or edited as text. Setting a check state on the
        // blink column is what makes its box appear.
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        row->setCheckState(ccBlink, Qt::Unchecked);
        for (int column : {int(ccColor), int(ccBlinkColor)}) {
            QComboBox* box = NewCaptionList<TAuronColor>(fColors);
            // Runs for the user's choice and for the index DoLoad sets. No first call is needed,
            // since a new list stands at index 0, which has no tint. With the box as context, the
            // connection ends with it.
            connect(box, &QComboBox::currentIndexChanged, box, [box] { PaintColor(box); });
            fColors->setItemWidget(row, column, box);
        }
        fColors->setItemWidget(row, ccSpeed, NewCaptionList<TAuronBlinkSpeed>(fColors));
    }
    fColors->header()->resizeSection(ccState, 110);
    colorsLayout->addWidget(fColors);
    cartwallLayout->addWidget(colors, 1);

    QWidget* buttons = AddPage("tsButtons", "Buttons");
    auto* buttonsLayout = new QVBoxLayout(buttons);
    // Column 1 holds the press command and column 2 the release command. DoLoad and DoSave address
    // the cells by these numbers.
    fButtons = new TRemoteCommandTree(buttons, "tvButtons", {u"Button"_s, u"Press"_s, u"Release"_s}, {180, 200},
                                      CommandList());
    fButtons->setRootIsDecorated(true);
    buttonsLayout->addWidget(fButtons);
    // The order is the index into a module's command pairs: "TB" edits pair 1 and "ON" pair 3.
    const QStringList moduleButtons = {u"MIC/LINE/CONN"_s, u"TB"_s, u"CUE"_s, u"ON"_s};
    auto* channelGroup = new QTreeWidgetItem(fButtons, {TranslateText("Channel")});
    // Modules are numbered from 1 but the table from 0, so module 1 edits entry 0.
    for (int module = 1; module <= AURON_MODULE_COUNT; ++module) {
        auto* node = new QTreeWidgetItem(channelGroup, {QString::number(module)});
        AddButtonRows(node, moduleButtons, fConfig.ChannelButtonCommands[std::size_t(module - 1)].data());
    }
    auto* controlGroup = new QTreeWidgetItem(fButtons, {TranslateText("Control")});
    for (int column = 0; column < EnumValueCount<TAuronAMUButtonColumn>; ++column) {
        auto* node = new QTreeWidgetItem(controlGroup, {TEnum<TAuronAMUButtonColumn>::ToCaption(TAuronAMUButtonColumn(column))});
        QStringList numbers;
        for (int button = 1; button <= AURON_CONTROL_BUTTON_COUNT; ++button)
            numbers << QString::number(button);
        AddButtonRows(node, numbers, fConfig.ControlButtonCommands[std::size_t(column)].data());
    }
    // The monitor buttons by column: A1..A4, then B1..B4.
    const QStringList crm = {u"PGM"_s, u"AUX"_s, u"EXT"_s, u"MST"_s, u"SUB"_s, u"VT"_s, u"CUE"_s, u"NS"_s};
    const QStringList studio = {u"PGM"_s, u"AUX"_s, u"EXT"_s, u"TB PHONES"_s,
                                u"SUB"_s, u"VT"_s,  u"CZE"_s, u"TB MON"_s};
    // Cuts a list of eight names into two columns: with four buttons per column, the CRM list
    // gives PGM to MST to column 0 and SUB to NS to column 1. Both sets of rows sit directly under
    // the one group.
    auto addMonitor = [&](const char* iCaption, const QStringList& iNames, TAuronMonitorButtonCommands& ioCommands) {
        auto* group = new QTreeWidgetItem(fButtons, {TranslateText(iCaption)});
        for (int column = 0; column < 2; ++column)
            AddButtonRows(group, iNames.mid(column * AURON_MONITOR_BUTTON_COUNT, AURON_MONITOR_BUTTON_COUNT),
                          ioCommands[std::size_t(column)].data());
    };
    addMonitor("CRM", crm, fConfig.CRMButtonCommands);
    addMonitor("Studio", studio, fConfig.StudioButtonCommands);
    // The headings can be opened but not selected or edited. "Channel" and "Control" get their
    // flags only here, as AddButtonRows sets them just for the nodes it is given.
    for (int k = 0; k < fButtons->topLevelItemCount(); ++k)
        fButtons->topLevelItem(k)->setFlags(Qt::ItemIsEnabled);
    Pages()->setCurrentIndex(0);

    // Connected after the lists are filled: adding the first entry moves a list from index -1 to
    // 0, which would otherwise already run the handler.
    connect(fPlayerChannel, &QComboBox::currentIndexChanged, this,
            [this] { GuiGuarded("AURON player channel", [this] { PlayerChannelChange(); }); });
    connect(fPlayerOptions, &QListWidget::itemChanged, this,
            [this] { GuiGuarded("AURON player options", [this] { PlayerOptionsChange(); }); });
    resize(560, 520);
}

// Name k edits iCommands[k], so iCommands must point to at least as many pairs as there are names.
// The pointers stay in fButtonRows and are used by each load and save, so the tables in fConfig
// must not move while the dialog lives.
void TAuronRemoteConfigForm::AddButtonRows(QTreeWidgetItem* iGroup, const QStringList& iNames,
                                           std::array<QString, 2>* iCommands)
{
    iGroup->setFlags(Qt::ItemIsEnabled);
    for (int k = 0; k < int(iNames.size()); ++k) {
        auto* row = new QTreeWidgetItem(iGroup, {iNames[k], QString(), QString()});
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        fButtonRows.push_back({row, &iCommands[k]});
    }
}

// The result points into fConfig, so writing through it changes the copy at once. It is looked up
// anew for each event, and null means there are no player settings to show.
TAuronPlayerConfig* TAuronRemoteConfigForm::SelectedPlayerConfig()
{
    return PlayerConfigOf(fConfig.PlayerConfig, SelectedPlaylist(), SelectedPlayer());
}

void TAuronRemoteConfigForm::DoLoad()
{
    // The copy is taken first, because the rest of the load, DoPlayerTabChange included, shows
    // values from it.
    fConfig = dynamic_cast<IAuronRemote*>(Object().get())->GetConfigData();
    TBaseTCPRemoteConfigForm::DoLoad();
    // With 40 modules, a stored 55 shows as "Channel 40" and a stored -3 as "none". DoSave reads
    // the list, so it then stores the value shown.
    fCartwallChannel->setCurrentIndex(std::clamp(int(fConfig.CartwallChannel), 0, AURON_MODULE_COUNT));
    fCartwallButtons->setCurrentIndex(int(fConfig.CartwallButtons));
    for (int k = 0; k < fColors->topLevelItemCount(); ++k) {
        QTreeWidgetItem* row = fColors->topLevelItem(k);
        const TAuronColorConfig& led = fConfig.CartwallLEDConfig[std::size_t(row->data(ccState, Qt::UserRole).toInt())];
        qobject_cast<QComboBox*>(fColors->itemWidget(row, ccColor))->setCurrentIndex(int(led.Color));
        row->setCheckState(ccBlink, led.Blink ? Qt::Checked : Qt::Unchecked);
        qobject_cast<QComboBox*>(fColors->itemWidget(row, ccBlinkColor))->setCurrentIndex(int(led.BlinkColor));
        qobject_cast<QComboBox*>(fColors->itemWidget(row, ccSpeed))->setCurrentIndex(int(led.BlinkSpeed));
    }
    // Press is index 1 of a button's pair, release index 0.
    for (const TButtonRow& row : fButtonRows) {
        row.Item->setText(1, (*row.Commands)[1]);
        row.Item->setText(2, (*row.Commands)[0]);
    }
    DoPlayerTabChange();
}

void TAuronRemoteConfigForm::DoSave()
{
    // Ending the edit puts the text being typed into its row before the loop below reads the rows.
    fButtons->EndEdit();
    TBaseTCPRemoteConfigForm::DoSave();
    fConfig.CartwallChannel = fCartwallChannel->currentIndex();
    // A list without a selection reports -1, which is stored as value 0.
    fConfig.CartwallButtons = TAuronCartwallButtons(std::max(0, fCartwallButtons->currentIndex()));
    for (int k = 0; k < fColors->topLevelItemCount(); ++k) {
        QTreeWidgetItem* row = fColors->topLevelItem(k);
        // States without a row are not touched here and go back to the remote as DoLoad received
        // them.
        TAuronColorConfig& led = fConfig.CartwallLEDConfig[std::size_t(row->data(ccState, Qt::UserRole).toInt())];
        led.Color = TAuronColor(qobject_cast<QComboBox*>(fColors->itemWidget(row, ccColor))->currentIndex());
        led.Blink = row->checkState(ccBlink) == Qt::Checked;
        led.BlinkColor = TAuronColor(qobject_cast<QComboBox*>(fColors->itemWidget(row, ccBlinkColor))->currentIndex());
        led.BlinkSpeed = TAuronBlinkSpeed(qobject_cast<QComboBox*>(fColors->itemWidget(row, ccSpeed))->currentIndex());
    }
    for (const TButtonRow& row : fButtonRows) {
        (*row.Commands)[1] = row.Item->text(1);
        (*row.Commands)[0] = row.Item->text(2);
    }
    // Handed over last, when the copy holds the values of all pages.
    dynamic_cast<IAuronRemote*>(Object().get())->SetConfigData(fConfig);
}

void TAuronRemoteConfigForm::DoPlayerTabChange()
{
    const TAuronPlayerConfig* config = SelectedPlayerConfig();
    // Setting the widgets fires the same signals as a user's edit. Without this flag, showing a
    // player whose stored module is 55 would write 40 into fConfig, and the options could be read
    // back while still being filled in.
    fShowingPlayer = true;
    // A stored module outside 0..40 shows as the nearest end of the list.
    fPlayerChannel->setCurrentIndex(config ? std::clamp(int(config->Channel), 0, AURON_MODULE_COUNT) : 0);
    TGUIEnumSet<TAuronPlayerOptions>::ToCheckListBox(fPlayerOptions, config ? config->Options : TAuronPlayerOptions{});
    fShowingPlayer = false;
    // With no player settings there is nowhere to store an edit, so both widgets are greyed out.
    fPlayerChannel->setEnabled(config != nullptr);
    fPlayerOptions->setEnabled(config != nullptr);
}

// The list index is stored as the module number, 0 for "none". Changes made by DoPlayerTabChange
// itself are ignored.
void TAuronRemoteConfigForm::PlayerChannelChange()
{
    if (TAuronPlayerConfig* config = SelectedPlayerConfig(); config && !fShowingPlayer)
        config->Channel = fPlayerChannel->currentIndex();
}

// Reads the whole check list again after a change, so the stored set always matches all the ticks
// rather than the one that moved.
void TAuronRemoteConfigForm::PlayerOptionsChange()
{
    if (TAuronPlayerConfig* config = SelectedPlayerConfig(); config && !fShowingPlayer)
        config->Options = TGUIEnumSet<TAuronPlayerOptions>::FromCheckListBox(fPlayerOptions);
}

void RegisterAuronRemoteConfigForm(IFactory* iFactory)
{
    if (iFactory)
        iFactory->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TAuronRemoteConfigForm>().get(), 0);
}
