/*
 * Builds the settings dialog of a DHD remote and edits a private copy of its configuration record.
 * DoLoad fills the copy and the controls. Edits of players, cart players, voice tracks, global
 * states and logic commands go into the copy at once, while communication, console type, cartwall
 * fader and options and the Toolbox texts stay in their controls until DoSave hands everything to
 * the remote. fShowing is raised while code fills controls, so that their change handlers do not
 * write back. The pickers read the Toolbox texts as they stand on the page, so an import can be
 * used before it is saved. While the dialog is open it observes the remote and lists its packets
 * in the monitor.
 */
#include "gui/dhdforms/dhd_remote_form.h"

#include "app/ini/ini_file.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/update_object.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_types.h"
#include "classes/xml/strings.h"
#include "gui/dhdforms/dhd_action_forms.h"
#include "gui/dhdforms/dhd_form_tools.h"
#include "gui/dhdforms/dhd_form_widgets.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/select_single_item.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QTextCursor>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;
using namespace dhdforms;

namespace {

// The monitor drops its oldest line once it holds this many.
constexpr int kMonitorLines = 50;

// Only builds the group. Each page connects the button itself, as the chosen channel goes to a
// different place on each. The group's object name is the same on the three pages, so iName is
// what tells the buttons apart.
QPushButton* AutoSetupGroup(QWidget* iParent, QBoxLayout* iLayout, const char* iName)
{
    QGroupBox* group = Group(iParent, iLayout, "gbAutoSetup", "Automatic Setup");
    auto* button = new QPushButton(TranslateText("Select Fader Channel..."), group);
    button->setObjectName(QString::fromLatin1(iName));
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(button);
    layout->addStretch(1);
    return button;
}

// A null list gives no lines, so callers can pass on what the remote or the port manager returns
// unchecked.
QStringList LinesOf(IStrings* iStrings)
{
    QStringList lines;
    for (int i = 0; iStrings && i < iStrings->GetCount(); ++i)
        lines << iStrings->GetItem(i);
    return lines;
}

// The name=value lines of a section of an export file, without comments.
QStringList SectionLines(const TMemIniFile& iFile, const QString& iSection)
{
    QStringList lines;
    // Lines without a value and those whose key starts with ";" are left out. The rest are put
    // together again as key=value with the value decoded, which is the form the memos show.
    for (const TMemIniFile::TLine& line : iFile.SectionEntries(iSection))
        if (line.HasValue && !line.Key.startsWith(u';'))
            lines << line.Key + u'=' + DecodeIniValue(line.Value);
    return lines;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The dialog

void TDHDRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    // Ties the dialog to objects that implement IDHDRemote, the interface DoLoad asks its object
    // for.
    c.ID("TDHDRemoteConfigForm")
        .Description("Configure DHD Remote Control")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IDHDRemote>);
}

// The record is made before the pages, because handlers connected while building them keep
// references to arrays inside it. It must therefore be assigned into, as DoLoad does, and not
// replaced by a new one.
TDHDRemoteConfigForm::TDHDRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                           IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager),
      fConfigData(std::make_unique<TDHDRemoteConfigData>())
{
    setWindowTitle(TranslateText("Configure DHD Remote Control"));
    MakeGeneralPage();
    // Kept because SelectFaderChannel brings this page to the front when there are no channels to
    // choose from.
    fToolboxPage = MakeToolboxPage();
    MakeCartwallPage();
    MakeVTPage();
    MakeLogicPage();
    auto* monitorPage = AddPage("tsMonitor", "Monitor");
    fMonitor = new QPlainTextEdit(monitorPage);
    fMonitor->setObjectName(u"mmMonitor"_s);
    fMonitor->setReadOnly(true);
    fMonitor->setLineWrapMode(QPlainTextEdit::NoWrap);
    fMonitor->setMaximumBlockCount(kMonitorLines);
    (new QVBoxLayout(monitorPage))->addWidget(fMonitor);
    UsePlayersPage();
    MakePlayerPanel();
    Pages()->setCurrentIndex(0);
    resize(640, 560);
}

// Ends the observation only if DoLoad began it. The remote is still held here, so the pointer is
// the one that was registered.
TDHDRemoteConfigForm::~TDHDRemoteConfigForm()
{
    if (fObserving)
        MessageQueue()->EndObserve(dynamic_cast<TUpdateObject*>(fRemote.get()));
}

// The picker holds this dialog's pointer, so it may only be given to controls that do not outlive
// the dialog.
std::function<void(QLineEdit*)> TDHDRemoteConfigForm::LogicPicker()
{
    return [this](QLineEdit* iEdit) { SelectLogic(iEdit); };
}

// This member hides the function of the same name in dhdforms, so the call has to be qualified or
// it would find the member itself.
TLogicEditLink* TDHDRemoteConfigForm::LogicField(QWidget* iParent, const char* iName)
{
    return dhdforms::LogicField(iParent, iName, LogicPicker());
}

// The controls of this page have no handlers that store anything. DoLoad fills them and DoSave
// reads them.
QWidget* TDHDRemoteConfigForm::MakeGeneralPage()
{
    QWidget* page = AddPage("tsGeneral", "General");
    auto* layout = new QVBoxLayout(page);

    QGroupBox* communication = Group(page, layout, "gbCommunication", "Communication");
    auto* form = new QFormLayout(communication);
    fSerialRadio = new QRadioButton(TranslateText("Serial Port:"), communication);
    fSerialRadio->setObjectName(u"rbSerialPort"_s);
    fSerialPort = new QComboBox(communication);
    fSerialPort->setObjectName(u"cbSerialPort"_s);
    // Without instance data of this type or without a port manager the list stays empty. Nothing
    // is then selected, and DoSave leaves the remote's port alone.
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
        if (ISerialPortManager* ports = instance->GetSerialPortManager())
            fSerialPort->addItems(LinesOf(ports->GetPortList().get()));
    form->addRow(fSerialRadio, fSerialPort);
    fTCPRadio = new QRadioButton(TranslateText("TCP/IP"), communication);
    fTCPRadio->setObjectName(u"rbTCP"_s);
    form->addRow(fTCPRadio);
    fHostname = new QLineEdit(communication);
    fHostname->setObjectName(u"edHostname"_s);
    form->addRow(TranslateText("Hostname or IP:"), fHostname);
    fTCPPort = dhdforms::NumberEdit(communication, "edTCPPort");
    form->addRow(TranslateText("Port:"), fTCPPort);
    // The two radio buttons share a parent and exclude each other, so the serial one toggles
    // whichever is clicked and one connection is enough.
    connect(fSerialRadio, &QRadioButton::toggled, this, [this] { UpdateCommunicationControls(); });

    QGroupBox* console = Group(page, layout, "gbConsoleType", "Console/Core Type and Firmware Version");
    fConsoleType = new QComboBox(console);
    fConsoleType->setObjectName(u"cbConsoleType"_s);
    // The captions come in the order of the enumeration, so the index of the box is the value that
    // DoLoad sets and DoSave casts back. The level notifications below work alike.
    fConsoleType->addItems(Captions<TDHDConsoleType>());
    (new QVBoxLayout(console))->addWidget(fConsoleType);

    QGroupBox* levels = Group(page, layout, "gbLevelNotification", "Fader Level Notifications");
    fLevelNotification = new QComboBox(levels);
    fLevelNotification->setObjectName(u"cbLevelNotification"_s);
    fLevelNotification->addItems(Captions<TDHDLevelNotification>());
    (new QVBoxLayout(levels))->addWidget(fLevelNotification);
    layout->addStretch(1);
    return page;
}

// The three texts can also be edited by hand. Whether typed or imported, they are read through
// MemoLines by the pickers and on saving.
QWidget* TDHDRemoteConfigForm::MakeToolboxPage()
{
    QWidget* page = AddPage("tsToolboxImport", "Toolbox Import");
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(TranslateText("Import the logic IDs, audio IDs and fader channels of the console from "
                                           "an extended export of its Toolbox configuration. The pickers of the other "
                                           "pages offer what is imported here."),
                             page);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* import = new QPushButton(TranslateText("Import Toolbox Data"), page);
    import->setObjectName(u"btnToolboxImport"_s);
    connect(import, &QPushButton::clicked, this, [this] { ToolboxImportClick(); });
    auto* row = new QHBoxLayout();
    row->addWidget(import);
    row->addStretch(1);
    layout->addLayout(row);
    auto* maps = new QTabWidget(page);
    maps->setObjectName(u"pcToolbox"_s);
    // Wrapping is off so that each entry stays on one visible line.
    auto memo = [maps](const char* iName, const char* iCaption) {
        auto* edit = new QPlainTextEdit(maps);
        edit->setObjectName(QString::fromLatin1(iName));
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        maps->addTab(edit, TranslateText(iCaption));
        return edit;
    };
    fLogicIDs = memo("mmLogicIDs", "Logic IDs");
    fAudioIDs = memo("mmAudioIDs", "Audio IDs");
    fFaderChannels = memo("mmFaderChannels", "Fader Channels");
    layout->addWidget(maps, 1);
    return page;
}

// One panel serves all players. It shows the entry of the selected playlist and player, and its
// handlers look that entry up each time they run.
void TDHDRemoteConfigForm::MakePlayerPanel()
{
    QWidget* panel = PlayerPanel();
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    fPlayerAutoSetup = AutoSetupGroup(panel, layout, "btnPlayerAutoSetup");

    QGroupBox* assignment = Group(panel, layout, "gbPlayerAssignment", "Assignment");
    auto* form = new QFormLayout(assignment);
    fPlayerStartLogic = LogicField(assignment, "lnkPlayerStartLogic");
    fPlayerPFLLogic = LogicField(assignment, "lnkPlayerPFLLogic");
    fPlayerFaderChannel = dhdforms::NumberEdit(assignment, "edPlayerFaderChannel");
    fPlayerFader = dhdforms::NumberEdit(assignment, "edPlayerFader");
    form->addRow(TranslateText("FaderStart logic:"), fPlayerStartLogic);
    form->addRow(TranslateText("PFL logic:"), fPlayerPFLLogic);
    form->addRow(TranslateText("Fader channel number:"), fPlayerFaderChannel);
    form->addRow(TranslateText("or fader number:"), fPlayerFader);

    fPlayerStateLogics = PlayerStatesAndOptions(panel, layout, LogicPicker(), fPlayerOptions);

    // Gives null while the controls are being filled or when the selection lies outside the
    // record. Each handler must check for that.
    auto player = [this]() -> TDHDPlayerConfig* {
        return fShowing > 0 ? nullptr : PlayerEntry(fConfigData->PlayerConfig, SelectedPlaylist(), SelectedPlayer());
    };
    // Stores with each keystroke, so switching to another player needs no separate step for the
    // edits.
    connect(fPlayerStartLogic->Edit(), &QLineEdit::textChanged, this, [player](const QString& iText) {
        if (TDHDPlayerConfig* p = player())
            p->StartLogic = LogicOf(iText);
    });
    connect(fPlayerPFLLogic->Edit(), &QLineEdit::textChanged, this, [player](const QString& iText) {
        if (TDHDPlayerConfig* p = player())
            p->PFLLogic = LogicOf(iText);
    });
    // Channel and fader have limits of their own, apart from the one LogicOf applies to logics.
    connect(fPlayerFaderChannel, &QLineEdit::textChanged, this, [player](const QString& iText) {
        if (TDHDPlayerConfig* p = player())
            p->FaderChannel = dhdforms::NumberOf(iText, MAX_DHD_CHANNEL);
    });
    connect(fPlayerFader, &QLineEdit::textChanged, this, [player](const QString& iText) {
        if (TDHDPlayerConfig* p = player())
            p->Fader = dhdforms::NumberOf(iText, MAX_DHD_FADER);
    });
    // The state grid and the option list store through the same lookup, so they skip the same
    // cases.
    ConnectPlayerStates(this, fPlayerStateLogics, fPlayerOptions, fShowing, player);
    connect(fPlayerAutoSetup, &QPushButton::clicked, this, [this, player] {
        // The player is looked up before the dialog opens, and its present channel is passed on so
        // that it starts out selected.
        TDHDPlayerConfig* p = player();
        TDHDChannelInfo channel;
        if (!p || !SelectFaderChannel(p->FaderChannel, channel))
            return;
        p->FaderChannel = channel.Number;
        // The channel takes effect only without a fixed fader, which would go first.
        p->Fader = 0;
        // Both logics come from the channel's imported data and replace what was entered before.
        p->StartLogic = channel.FaderStartLogic;
        p->PFLLogic = channel.PFLLogic;
        // The values went straight into the record, so the controls have to be refreshed from it.
        // ShowPlayer raises the counter, which keeps the handlers from storing them again.
        ShowPlayer();
    });
}

// The page stores in two ways: the fader group and the options are read by DoSave, while the cart
// player grid writes into the record as it is edited.
QWidget* TDHDRemoteConfigForm::MakeCartwallPage()
{
    QWidget* page = AddPage("tsCartwall", "Cartwall");
    auto* layout = new QVBoxLayout(page);
    QGroupBox* fader = Group(page, layout, "gbCartwallFader", "Cartwall Fader");
    auto* form = new QFormLayout(fader);
    // No handler is connected to these four fields. There is just one cartwall, so nothing is
    // switched that could lose their texts before saving.
    fCartwallStartLogic = LogicField(fader, "lnkCartwallStartLogic");
    fCartwallPFLLogic = LogicField(fader, "lnkCartwallPFLLogic");
    fCartwallFaderChannel = dhdforms::NumberEdit(fader, "edCartwallFaderChannel");
    fCartwallFader = dhdforms::NumberEdit(fader, "edCartwallFader");
    form->addRow(TranslateText("FaderStart logic:"), fCartwallStartLogic);
    form->addRow(TranslateText("PFL logic:"), fCartwallPFLLogic);
    form->addRow(TranslateText("Fader channel number:"), fCartwallFaderChannel);
    form->addRow(TranslateText("or fader number:"), fCartwallFader);
    fCartwallAutoSetup = AutoSetupGroup(page, layout, "btnCartwallAutoSetup");

    // The grid's handler keeps references to this array and to fShowing, both of which belong to
    // the dialog.
    fCartPlayers = CartPlayersGroup(page, layout, LogicPicker(), fConfigData->CartPlayerConfig, fShowing);

    QGroupBox* options = Group(page, layout, "gbCartwallOptions", "Options");
    fCartwallOptions = OptionList<TDHDCartwallOption>(options, "clbCartwallOptions");
    (new QVBoxLayout(options))->addWidget(fCartwallOptions);

    connect(fCartwallAutoSetup, &QPushButton::clicked, this, [this] {
        TDHDChannelInfo channel;
        // The present channel is taken from the edit, as the record does not follow this field
        // while the user types.
        if (!SelectFaderChannel(dhdforms::NumberOf(fCartwallFaderChannel->text(), MAX_DHD_CHANNEL), channel))
            return;
        // The choice goes into the edits rather than the record, because DoSave overwrites the
        // record's cartwall values with the edits' texts.
        fCartwallFaderChannel->setText(dhdforms::NumberText(channel.Number));
        // Emptied for the same reason the player's fader is set to 0: a fixed fader would go
        // before the channel.
        fCartwallFader->clear();
        fCartwallStartLogic->Edit()->setText(dhdforms::NumberText(channel.FaderStartLogic));
        fCartwallPFLLogic->Edit()->setText(dhdforms::NumberText(channel.PFLLogic));
    });
    return page;
}

QWidget* TDHDRemoteConfigForm::MakeVTPage()
{
    QWidget* page = AddPage("tsVoiceTracking", "Voice Tracking");
    auto* layout = new QVBoxLayout(page);
    fVTTabs = CaptionTabs(page, layout, "tcVTChannel", Captions<TDHDVTChannel>());
    QGroupBox* assignment = Group(page, layout, "gbVTAssignment", "Assignment");
    auto* form = new QFormLayout(assignment);
    fVTStartLogic = LogicField(assignment, "lnkVTStartLogic");
    fVTFaderChannel = dhdforms::NumberEdit(assignment, "edVTFaderChannel");
    fVTFader = dhdforms::NumberEdit(assignment, "edVTFader");
    form->addRow(TranslateText("FaderStart logic:"), fVTStartLogic);
    form->addRow(TranslateText("Fader channel number:"), fVTFaderChannel);
    form->addRow(new QLabel(TranslateText("or"), assignment));
    // The layout moves the fader edit from the group into this row, so that the firmware note can
    // stand beside it.
    auto* faderRow = new QWidget(assignment);
    auto* faderLayout = new QHBoxLayout(faderRow);
    faderLayout->setContentsMargins(0, 0, 0, 0);
    faderLayout->addWidget(fVTFader);
    faderLayout->addWidget(new QLabel(TranslateText("(Firmware 06.xx.xx and up)"), faderRow));
    faderLayout->addStretch(1);
    form->addRow(TranslateText("Fixed fader number:"), faderRow);
    fVTAutoSetup = AutoSetupGroup(page, layout, "btnVTAutoSetup");
    layout->addStretch(1);

    // Finds the entry of the channel whose tab is selected at the moment of the call, and gives
    // null while the controls are being filled.
    auto vt = [this]() -> TDHDVTConfig* {
        return fShowing > 0 ? nullptr : TabEntry(fConfigData->VTConfig, fVTTabs->currentIndex());
    };
    // Connected once the tabs and the fields exist. Adding the first tab would otherwise have
    // called ShowVTChannel before there were fields to fill.
    connect(fVTTabs, &QTabBar::currentChanged, this, [this] { ShowVTChannel(); });
    connect(fVTStartLogic->Edit(), &QLineEdit::textChanged, this, [vt](const QString& iText) {
        if (TDHDVTConfig* c = vt())
            c->StartLogic = LogicOf(iText);
    });
    connect(fVTFaderChannel, &QLineEdit::textChanged, this, [vt](const QString& iText) {
        if (TDHDVTConfig* c = vt())
            c->FaderChannel = dhdforms::NumberOf(iText, MAX_DHD_CHANNEL);
    });
    connect(fVTFader, &QLineEdit::textChanged, this, [vt](const QString& iText) {
        if (TDHDVTConfig* c = vt())
            c->Fader = dhdforms::NumberOf(iText, MAX_DHD_FADER);
    });
    // Works as on the player panel: the values are written into the entry and then shown, with the
    // fader set to 0 so that the channel counts.
    connect(fVTAutoSetup, &QPushButton::clicked, this, [this, vt] {
        TDHDVTConfig* c = vt();
        TDHDChannelInfo channel;
        if (!c || !SelectFaderChannel(c->FaderChannel, channel))
            return;
        c->FaderChannel = channel.Number;
        c->Fader = 0;
        c->StartLogic = channel.FaderStartLogic;
        ShowVTChannel();
    });
    return page;
}

QWidget* TDHDRemoteConfigForm::MakeLogicPage()
{
    QWidget* page = AddPage("tsLogic", "Logic");
    // The Commands grid gets the record's array itself and stores into it, so this dialog needs no
    // handler for the commands.
    const TLogicPageControls controls
        = dhdforms::MakeLogicPage(page, LogicPicker(), CommandList(), fConfigData->LogicCommands, fShowing,
                                  [this](QGroupBox* iGeneral, QFormLayout* iForm) {
                                      // This runs inside the call, so both fields are set before
                                      // their signals are connected below.
                                      fGlobalStateLogic = LogicField(iGeneral, "lnkGlobalStateLogic");
                                      fGlobalStateOutLogic = LogicField(iGeneral, "lnkGlobalStateOutLogic");
                                      iForm->addRow(TranslateText("Logic:"), fGlobalStateLogic);
                                      iForm->addRow(TranslateText("Outgoing Logic:"), fGlobalStateOutLogic);
                                  });
    fGlobalStateTabs = controls.StateTabs;
    fGlobalStateOptions = controls.StateOptions;
    fLogicCommands = controls.Commands;

    // One lookup shared by the three handlers below. It refers to the array in the record and to
    // fShowing.
    auto state = SelectedGlobalState(fGlobalStateTabs, fConfigData->GlobalStateConfig, fShowing);
    // Changing the tab only refreshes the controls, as the edits of the previous state are already
    // stored.
    connect(fGlobalStateTabs, &QTabBar::currentChanged, this, [this] { ShowGlobalState(); });
    connect(fGlobalStateLogic->Edit(), &QLineEdit::textChanged, this, [state](const QString& iText) {
        if (TDHDGlobalStateConfig* s = state())
            s->Logic = LogicOf(iText);
    });
    connect(fGlobalStateOutLogic->Edit(), &QLineEdit::textChanged, this, [state](const QString& iText) {
        if (TDHDGlobalStateConfig* s = state())
            s->OutLogic = LogicOf(iText);
    });
    // The whole set is read again at each change of a check mark, including an option that is
    // greyed for this state.
    connect(fGlobalStateOptions, &QListWidget::itemChanged, this, [this, state] {
        if (TDHDGlobalStateConfig* s = state())
            s->Options = OptionsOf<TDHDGlobalStateOptions>(fGlobalStateOptions);
    });
    return page;
}

// ---------------------------------------------------------------------------------------------
// Loading and saving

void TDHDRemoteConfigForm::DoLoad()
{
    // The base class loads first, then the object is asked for the DHD interface. If it lacks it,
    // fRemote stays null, the controls stay as built and DoSave stores nothing of its own.
    TBaseRemoteConfigForm::DoLoad();
    fRemote = Ref<IDHDRemote>(dynamic_cast<IDHDRemote*>(Object().get()));
    if (!fRemote)
        return;
    // A counter rather than a flag, as the Show functions raise it themselves and may be called
    // while it is already raised.
    ++fShowing;
    (fRemote->GetCommunicationMode() == cmTCP ? fTCPRadio : fSerialRadio)->setChecked(true);
    // The stored port may be absent from this machine. With ports A and C listed and B stored, the
    // box selects A; with an empty list it selects nothing, which DoSave checks for.
    const int port = fSerialPort->findText(fRemote->GetSerialPort());
    fSerialPort->setCurrentIndex(port >= 0 ? port : (fSerialPort->count() > 0 ? 0 : -1));
    fHostname->setText(fRemote->GetHostname());
    fTCPPort->setText(dhdforms::NumberText(fRemote->GetTCPPort()));
    fConsoleType->setCurrentIndex(int(fRemote->GetConsoleType()));
    fLevelNotification->setCurrentIndex(int(fRemote->GetLevelNotification()));
    // The list returned by the remote is held until the end of the statement, long enough for
    // LinesOf to copy its lines.
    fLogicIDs->setPlainText(LinesOf(fRemote->GetToolboxLogicIDs().get()).join(u'\n'));
    fAudioIDs->setPlainText(LinesOf(fRemote->GetToolboxAudioIDs().get()).join(u'\n'));
    fFaderChannels->setPlainText(LinesOf(fRemote->GetToolboxFaderChannels().get()).join(u'\n'));
    *fConfigData = fRemote->GetConfigData();

    // The record's contents were just replaced in place, so the references held by the grids now
    // see the loaded values.
    const TDHDCartwallConfig& cartwall = fConfigData->CartwallConfig;
    fCartwallStartLogic->Edit()->setText(dhdforms::NumberText(cartwall.StartLogic));
    fCartwallPFLLogic->Edit()->setText(dhdforms::NumberText(cartwall.PFLLogic));
    fCartwallFaderChannel->setText(dhdforms::NumberText(cartwall.FaderChannel));
    fCartwallFader->setText(dhdforms::NumberText(cartwall.Fader));
    ShowOptions(fCartwallOptions, cartwall.Options);
    --fShowing;
    // Called directly because toggled is not emitted when the serial button already had the wanted
    // state.
    UpdateCommunicationControls();
    ShowCartPlayers();
    ShowLogicCommands();
    // Selecting a tab that is already current emits no signal, so the entry is also shown
    // explicitly. The same goes for the global states below.
    fVTTabs->setCurrentIndex(0);
    ShowVTChannel();
    fGlobalStateTabs->setCurrentIndex(0);
    ShowGlobalState();
    // Its sent and received packets reach the monitor.
    if (auto* observed = dynamic_cast<TUpdateObject*>(fRemote.get()); observed && !fObserving) {
        // DoLoad may run again for the same dialog, and fObserving keeps it from registering
        // twice. A remote that is no TUpdateObject just leaves the monitor empty.
        MessageQueue()->BeginObserve(observed);
        fObserving = true;
    }
}

// The text in an open cell editor is not yet in the record. Closing the editors makes the grids'
// handlers store it.
void TDHDRemoteConfigForm::EndGridEdits()
{
    fPlayerStateLogics->EndEdit();
    fCartPlayers->EndEdit();
    fLogicCommands->EndEdit();
}

void TDHDRemoteConfigForm::DoSave()
{
    TBaseRemoteConfigForm::DoSave();
    if (!fRemote)
        return;
    // Has to come before the record is handed over, or the cell still being edited would be
    // missing from it.
    EndGridEdits();
    TDHDCartwallConfig& cartwall = fConfigData->CartwallConfig;
    // These fields do not follow the user's typing into the record, so their values are collected
    // now.
    cartwall.StartLogic = LogicOf(fCartwallStartLogic->Edit()->text());
    cartwall.PFLLogic = LogicOf(fCartwallPFLLogic->Edit()->text());
    cartwall.FaderChannel = dhdforms::NumberOf(fCartwallFaderChannel->text(), MAX_DHD_CHANNEL);
    cartwall.Fader = dhdforms::NumberOf(fCartwallFader->text(), MAX_DHD_FADER);
    cartwall.Options = OptionsOf<TDHDCartwallOptions>(fCartwallOptions);
    fRemote->SetCommunicationMode(fSerialRadio->isChecked() ? cmSerial : cmTCP);
    // No selection means that the port list was empty, and the remote then keeps the port it has.
    if (fSerialPort->currentIndex() >= 0)
        fRemote->SetSerialPort(fSerialPort->currentText());
    fRemote->SetHostname(fHostname->text().trimmed());
    // A result of 0 is no usable port, so the remote keeps its old one. The limit is the highest
    // TCP port number.
    if (const int port = dhdforms::NumberOf(fTCPPort->text(), 65535); port > 0)
        fRemote->SetTCPPort(port);
    // An index of -1 stands for no selection and must not be cast to the enumeration. The same
    // check guards the level notification.
    if (fConsoleType->currentIndex() >= 0)
        fRemote->SetConsoleType(TDHDConsoleType(fConsoleType->currentIndex()));
    if (fLevelNotification->currentIndex() >= 0)
        fRemote->SetLevelNotification(TDHDLevelNotification(fLevelNotification->currentIndex()));
    // Pairs each text with the remote's list it belongs to, so that one loop can store the three.
    const std::pair<QPlainTextEdit*, Ref<IConfigValues>> maps[]
        = {{fLogicIDs, fRemote->GetToolboxLogicIDs()},
           {fAudioIDs, fRemote->GetToolboxAudioIDs()},
           {fFaderChannels, fRemote->GetToolboxFaderChannels()}};
    for (const auto& [memo, list] : maps) {
        if (!list)
            continue;
        // The list is emptied first, so the text replaces the old lines instead of being added to
        // them.
        list->Clear();
        list->AddStringArray(MemoLines(memo));
    }
    // Comes last, when the cartwall values and the open cell edits are in the record.
    fRemote->SetConfigData(*fConfigData);
}

// Surrounding blanks are removed and empty lines skipped: the text "  12=On  ", an empty line and
// "13=Off" give the two lines "12=On" and "13=Off". Saving and the pickers both read the texts
// this way.
QStringList TDHDRemoteConfigForm::MemoLines(QPlainTextEdit* iMemo) const
{
    QStringList lines;
    for (const QString& line : iMemo->toPlainText().split(u'\n'))
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Showing the record

void TDHDRemoteConfigForm::DoPlayerTabChange()
{
    fPlayerStateLogics->EndEdit();
    ShowPlayer();
}

// Writes the selected player's entry into the panel. Without a valid selection the controls keep
// what they show.
void TDHDRemoteConfigForm::ShowPlayer()
{
    const auto* selected = PlayerEntry(fConfigData->PlayerConfig, SelectedPlaylist(), SelectedPlayer());
    if (!selected)
        return;
    const TDHDPlayerConfig& config = *selected;
    // The check marks are set one by one, and each signals. Without the counter the option handler
    // would read the list half filled and overwrite the very options being shown.
    ++fShowing;
    fPlayerStartLogic->Edit()->setText(dhdforms::NumberText(config.StartLogic));
    fPlayerPFLLogic->Edit()->setText(dhdforms::NumberText(config.PFLLogic));
    fPlayerFaderChannel->setText(dhdforms::NumberText(config.FaderChannel));
    fPlayerFader->setText(dhdforms::NumberText(config.Fader));
    ShowPlayerStates(fPlayerStateLogics, config.StateLogic);
    ShowOptions(fPlayerOptions, config.Options);
    --fShowing;
}

// The number of rows follows the playout's configuration, while the record keeps entries for cart
// players beyond it.
void TDHDRemoteConfigForm::ShowCartPlayers()
{
    dhdforms::ShowCartPlayers(fCartPlayers, fConfigData->CartPlayerConfig, PlayoutConfig().CartPlayerCount, fShowing);
}

void TDHDRemoteConfigForm::ShowLogicCommands()
{
    dhdforms::ShowLogicCommands(fLogicCommands, fConfigData->LogicCommands, fShowing);
}

// Also run by the tab change, so the texts of the previous channel are replaced with the counter
// raised and are not stored under the new one.
void TDHDRemoteConfigForm::ShowVTChannel()
{
    const auto* selected = TabEntry(fConfigData->VTConfig, fVTTabs->currentIndex());
    if (!selected)
        return;
    const TDHDVTConfig& config = *selected;
    ++fShowing;
    fVTStartLogic->Edit()->setText(dhdforms::NumberText(config.StartLogic));
    fVTFaderChannel->setText(dhdforms::NumberText(config.FaderChannel));
    fVTFader->setText(dhdforms::NumberText(config.Fader));
    --fShowing;
}

void TDHDRemoteConfigForm::ShowGlobalState()
{
    // The index itself is needed further down, as it decides whether the console may be chosen as
    // master. -1, for no tab, is refused here.
    const int index = fGlobalStateTabs->currentIndex();
    if (index < 0 || index >= int(fConfigData->GlobalStateConfig.size()))
        return;
    const TDHDGlobalStateConfig& config = fConfigData->GlobalStateConfig[std::size_t(index)];
    ++fShowing;
    fGlobalStateLogic->Edit()->setText(dhdforms::NumberText(config.Logic));
    fGlobalStateOutLogic->Edit()->setText(dhdforms::NumberText(config.OutLogic));
    ShowGlobalStateOptions(fGlobalStateOptions, index, config.Options);
    --fShowing;
}

// Only the fields of the chosen connection can be edited. The others keep their texts, and DoSave
// stores those too.
void TDHDRemoteConfigForm::UpdateCommunicationControls()
{
    const bool serial = fSerialRadio->isChecked();
    fSerialPort->setEnabled(serial);
    fHostname->setEnabled(!serial);
    fTCPPort->setEnabled(!serial);
}

// These accessors give out the edit inside a logic field, not the field, so a text set there fires
// the same textChanged as typing does.
QLineEdit* TDHDRemoteConfigForm::PlayerStartLogic() const { return fPlayerStartLogic->Edit(); }
QLineEdit* TDHDRemoteConfigForm::PlayerPFLLogic() const { return fPlayerPFLLogic->Edit(); }
QTableWidget* TDHDRemoteConfigForm::PlayerStateLogics() const { return fPlayerStateLogics; }
QLineEdit* TDHDRemoteConfigForm::CartwallStartLogic() const { return fCartwallStartLogic->Edit(); }
QLineEdit* TDHDRemoteConfigForm::CartwallPFLLogic() const { return fCartwallPFLLogic->Edit(); }
QTableWidget* TDHDRemoteConfigForm::CartPlayers() const { return fCartPlayers; }
QLineEdit* TDHDRemoteConfigForm::VTStartLogic() const { return fVTStartLogic->Edit(); }
QLineEdit* TDHDRemoteConfigForm::GlobalStateLogic() const { return fGlobalStateLogic->Edit(); }
QLineEdit* TDHDRemoteConfigForm::GlobalStateOutLogic() const { return fGlobalStateOutLogic->Edit(); }
QTableWidget* TDHDRemoteConfigForm::LogicCommands() const { return fLogicCommands; }

// ---------------------------------------------------------------------------------------------
// Pickers

void TDHDRemoteConfigForm::SelectLogic(QLineEdit* iEdit)
{
    int logic = 0;
    // The choices come from the text on the page, saved or not, with the edit's present number
    // passed along. If nothing is chosen the edit keeps its text, which TLogicEditLink takes as no
    // change.
    if (SelectDHDLogic(this, MemoLines(fLogicIDs), LogicOf(iEdit->text()), logic))
        iEdit->setText(QString::number(logic));
}

// Lets the user choose one of the imported channels. On false, oChannel is left as it was and
// callers must not use it.
bool TDHDRemoteConfigForm::SelectFaderChannel(int iChannel, TDHDChannelInfo& oChannel)
{
    // The parser reads from a config list, so the lines on the page are put into a temporary one.
    Ref<IConfigValues> lines(new TConfigStringList());
    lines->AddStringArray(MemoLines(fFaderChannels));
    const TDHDChannelInfoArray channels = DHDParseChannelList(lines.get());
    if (channels.empty()) {
        if (ConfirmYesNo(TranslateText("In order to fill out the values automatically, you must first import Toolbox "
                                       "data into the configuration. Do you want to do that now?"),
                         true)) {
            Pages()->setCurrentWidget(fToolboxPage);
            ToolboxImportClick();
        }
        // False even after a successful import, so the user starts the automatic setup again once
        // the channels are there.
        return false;
    }
    QStringList choices;
    int index = -1;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        choices << u"%1 (%2)"_s.arg(channels[i].Name).arg(channels[i].Number);
        // The first match wins: with channels 5, 7, 7 and 7 asked for, index becomes 1. Without a
        // match it stays -1 and nothing is selected beforehand.
        if (channels[i].Number == iChannel && index < 0)
            index = int(i);
    }
    // The dialog takes index as its starting selection and returns the choice in it. Confirming
    // without a choice leaves it at -1 and counts as cancelling.
    if (!ShowSelectSingleItemDialog(this, TranslateText("Select Fader Channel"), choices, index) || index < 0)
        return false;
    oChannel = channels[std::size_t(index)];
    return true;
}

// ---------------------------------------------------------------------------------------------
// Toolbox import

void TDHDRemoteConfigForm::ToolboxImportClick()
{
    // The file dialog needs a user to answer it, so nothing is opened when dialogs are not
    // interactive.
    if (!DialogsAreInteractive())
        return;
    const QString fileName = QFileDialog::getOpenFileName(this, TranslateText("Import Toolbox Data"), QString(),
                                                          TranslateText("Toolbox Ext. AudioID/LogicID Export (*.dpx)")
                                                              + u";;"_s + TranslateText("Toolbox XML Export (*.xp5)")
                                                              + u";;"_s + TranslateText("Any file") + u" (*)"_s);
    // An empty name means that the user cancelled. Reading the file is a method of its own, so it
    // can run on a known name without the dialog.
    if (!fileName.isEmpty())
        ImportToolboxFile(fileName);
}

// Reads sections named Logic.device, Audio.device and Channels.device.mixer into the three texts.
// The remote gets them only with DoSave. True means that the logic and audio IDs were taken over;
// on false the texts are unchanged.
bool TDHDRemoteConfigForm::ImportToolboxFile(const QString& iFileName)
{
    TMemIniFile file;
    QString error;
    if (!file.LoadFromFile(iFileName, error)) {
        ShowErrorMessage(error);
        return false;
    }
    const QStringList sections = file.Sections();
    QStringList devices;
    for (const QString& section : sections)
        if (section.startsWith(u"Logic."_s, Qt::CaseInsensitive))
            devices << section.mid(6);
    // A file without a Logic section is refused before any text is changed.
    if (devices.isEmpty()) {
        ShowErrorMessage(TranslateText("This does not appear to be a valid *.dpx file."));
        return false;
    }
    // A single device is taken without asking. With several, cancelling the choice leaves the
    // texts as they were.
    int device = 0;
    if (devices.size() > 1 && !ShowSelectSingleItemDialog(this, TranslateText("Select Device"), devices, device))
        return false;
    const QString name = devices[device];
    fLogicIDs->setPlainText(SectionLines(file, u"Logic."_s + name).join(u'\n'));
    fAudioIDs->setPlainText(SectionLines(file, u"Audio."_s + name).join(u'\n'));

    // The dot at the end keeps devices with a common beginning apart: "Channels.Main." does not
    // match "Channels.Main2.A".
    const QString channelsPrefix = u"Channels."_s + name + u'.';
    QStringList mixers;
    for (const QString& section : sections)
        if (section.startsWith(channelsPrefix, Qt::CaseInsensitive))
            mixers << section.mid(channelsPrefix.size());
    if (mixers.isEmpty()) {
        // The old channels are cleared so that those of an earlier import do not stand beside the
        // new IDs. The import still counts as done.
        fFaderChannels->clear();
        ShowInformation(TranslateText("No Fader Channel information found in *.dpx file. Please make sure you use the "
                                      "\"extended\" export format in Toolbox."));
        return true;
    }
    int mixer = 0;
    // Cancelling here keeps the new logic and audio IDs and leaves the fader channels untouched,
    // so the result is still true.
    if (mixers.size() > 1 && !ShowSelectSingleItemDialog(this, TranslateText("Select Mixer"), mixers, mixer))
        return true;
    fFaderChannels->setPlainText(SectionLines(file, channelsPrefix + mixers[mixer]).join(u'\n'));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Monitor

void TDHDRemoteConfigForm::DoProcessMessage(const TMessageRec& iMessage)
{
    // The base class sees each message first. After that only sent and received packets with both
    // an id and data go on.
    TBaseRemoteConfigForm::DoProcessMessage(iMessage);
    if ((iMessage.MessageType != MSG_DHD_SEND && iMessage.MessageType != MSG_DHD_RECEIVE) || iMessage.Data.size() < 2)
        return;
    const std::uint32_t id = iMessage.Data.at(0).toUInt();
    const QByteArray data = iMessage.Data.at(1).toByteArray();
    // The id is padded to eight hex digits and the bytes are separated by blanks: id 0x10E with
    // the bytes 1, 10 and 1 gives "0000010e 01 0A 01".
    QString line = (iMessage.MessageType == MSG_DHD_SEND ? u"send: "_s : u"receive: "_s)
        + u"%1 "_s.arg(id, 8, 16, QLatin1Char('0')) + QString::fromLatin1(data.toHex(' ').toUpper());
    // Received packets with one of these ids are also shown in readable form, as a logic and its
    // value.
    if (iMessage.MessageType == MSG_DHD_RECEIVE && (id == 0x110E0000 || id == 0x10E || id == 0x50E)) {
        // The first two bytes are the logic, high byte first, and the third is its value: 01 0A 01
        // gives 1 * 256 + 10, so "SETLOGIC 266 1". The casts keep bytes above 127 from turning
        // negative. With fewer than three bytes a "?" is shown instead.
        const QString logic = data.size() >= 3
            ? u"SETLOGIC %1 %2"_s.arg(std::uint8_t(data[0]) * 256 + std::uint8_t(data[1])).arg(std::uint8_t(data[2]))
            : u"?"_s;
        line += u" ("_s + logic + u')';
    }
    AddMonitorLine(line);
}

// The time in front is when the line is added, not a time carried by the packet.
void TDHDRemoteConfigForm::AddMonitorLine(const QString& iLine)
{
    // The memo keeps the last lines itself (its block limit) and follows the end.
    fMonitor->appendPlainText(QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) + u": "_s + iLine);
    fMonitor->moveCursor(QTextCursor::End);
    fMonitor->ensureCursorVisible();
}
