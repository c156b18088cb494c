/*
 * Provides the configuration dialogs of network and serial remotes, and registers them together
 * with the other remote forms and pages. The common base owns the tab widget, to which derived
 * constructors add their own pages, and a "Players" page that AfterLoad fills and shows on
 * request. The network dialogs assemble their "Connection" page from shared helpers that create
 * groups and rows and tie each edit to a named field. Because base constructors run first, each
 * class adds its groups below those of its base. The serial dialog instead transfers its port in
 * its own DoLoad and DoSave.
 */
#include "gui/remoteforms/remote_config_forms.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/xml/strings.h"
#include "gui/remoteforms/hotkey_remote_form.h"
#include "gui/remoteforms/midi_remote_form.h"
#include "gui/remoteforms/network_sync_page.h"
#include "gui/remoteforms/rest_remote_form.h"
#include "gui/remoteforms/serial_ports_page.h"
#include "gui/remoteforms/usb_remote_forms.h"
#include "gui/toolbox/gui_tools.h"
#include "remote/serial/serial_remote.h"
#include "remote/tcp/text_remotes.h"

#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

// ---------------------------------------------------------------------------------------------
// The base of every remote's dialog

void TBaseRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseRemoteConfigForm").Description("Configure Remote Control");
}

TBaseRemoteConfigForm::TBaseRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                             IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    setWindowTitle(TranslateText("Configure Remote Control"));
    // With an instance of another class, the command list stays empty and the playout
    // configuration is not filled from the instance. The tabs of the "Players" page are built from
    // that configuration later on.
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance)) {
        fPlayoutConfig = instance->GetPlayoutConfig();
        if (Ref<IStrings> commands = instance->GetCommandList())
            fCommandList = commands->ToStringArray();
    }
    auto* mainLayout = new QVBoxLayout(MainPanel());
    fPages = new QTabWidget(MainPanel());
    fPages->setObjectName(u"pcMain"_s);
    mainLayout->addWidget(fPages);

    // The page is created for every remote, but stays hidden until AfterLoad knows whether it is
    // wanted and whether there are playlists to show.
    fPlayersPage = new QWidget(fPages);
    fPlayersPage->setObjectName(u"tsAutoPlayers"_s);
    auto* playersLayout = new QVBoxLayout(fPlayersPage);
    fPlaylistTabs = new QTabBar(fPlayersPage);
    fPlaylistTabs->setObjectName(u"tcAutoPlaylist"_s);
    fPlaylistTabs->setExpanding(false);
    fPlayerTabs = new QTabBar(fPlayersPage);
    fPlayerTabs->setObjectName(u"tcAutoPlayer"_s);
    fPlayerTabs->setExpanding(false);
    fPlayerPanel = new QWidget(fPlayersPage);
    fPlayerPanel->setObjectName(u"pnlAutoPlayer"_s);
    playersLayout->addWidget(fPlaylistTabs);
    playersLayout->addWidget(fPlayerTabs);
    playersLayout->addWidget(fPlayerPanel, 1);
    // Qt also emits currentChanged when the first tab is added or the current one removed. The
    // code that rebuilds the tabs therefore blocks these signals and calls the handlers itself.
    connect(fPlaylistTabs, &QTabBar::currentChanged, this, [this] { PlaylistTabChange(); });
    connect(fPlayerTabs, &QTabBar::currentChanged, this, [this] { PlayerTabChange(); });
    fPages->addTab(fPlayersPage, TranslateText("Players"));
    fPages->setTabVisible(fPages->indexOf(fPlayersPage), false);
}

// The index is looked up each time because AddPage moves the page to the right with every page it
// inserts.
bool TBaseRemoteConfigForm::PlayersPageVisible() const { return fPages->isTabVisible(fPages->indexOf(fPlayersPage)); }

QWidget* TBaseRemoteConfigForm::AddPage(const char* iName, const char* iCaption)
{
    auto* page = new QWidget(fPages);
    page->setObjectName(QString::fromLatin1(iName));
    // fOwnPages is both the insert position and the count of pages added so far. The first page
    // goes to 0 and the second to 1, while "Players" moves from 0 to 1 and then to 2, so it stays
    // last.
    fPages->insertTab(fOwnPages++, page, TranslateText(iCaption));
    // Inserting in front of the current tab keeps that tab current, which here would be the hidden
    // "Players" page. Going back to 0 opens the dialog on its first own page.
    fPages->setCurrentIndex(0);
    return page;
}

void TBaseRemoteConfigForm::AfterLoad()
{
    TBaseConfigForm::AfterLoad();
    // A negative count gives no tabs, and a count above the maximum is cut to it.
    const int playlists = std::clamp(fPlayoutConfig.PlaybackControlCount, 0, MAX_PLAYBACK_CONTROLS);
    {
        // The tabs are made quietly; the selection is then announced once.
        const QSignalBlocker block(fPlaylistTabs);
        // Old tabs are removed first, so running AfterLoad again does not add the playlists twice.
        while (fPlaylistTabs->count() > 0)
            fPlaylistTabs->removeTab(0);
        for (int i = 1; i <= playlists; ++i)
            fPlaylistTabs->addTab(TranslateText("Playlist %d").replace(u"%d"_s, QString::number(i)));
        fPlaylistTabs->setCurrentIndex(playlists > 0 ? 0 : -1);
    }
    // Stands in for the blocked signal. It also runs without any playlist, and then only records
    // that none is selected.
    PlaylistTabChange();
    // fWantPlayers has to be set before AfterLoad runs, since the page's visibility is decided
    // here.
    fPages->setTabVisible(fPages->indexOf(fPlayersPage), fWantPlayers && playlists > 0);
    // A hidden tab bar does not announce the size its new tabs need; the page's layout would keep
    // it at the height it had without tabs.
    fPlaylistTabs->updateGeometry();
}

void TBaseRemoteConfigForm::PlaylistTabChange()
{
    fSelectedPlaylist = fPlaylistTabs->currentIndex();
    // An index of -1 must not go further: converted to std::size_t below, it would become a huge
    // array index.
    if (fSelectedPlaylist < 0)
        return;
    {
        const QSignalBlocker block(fPlayerTabs);
        while (fPlayerTabs->count() > 0)
            fPlayerTabs->removeTab(0);
        const int players = fPlayoutConfig.PlayerCount[std::size_t(fSelectedPlaylist)];
        // Not translated: the players are numbered the same in every language.
        for (int i = 1; i <= players; ++i)
            fPlayerTabs->addTab(u"Player %1"_s.arg(i));
        // A playlist without players selects nothing, and PlayerTabChange then skips the update of
        // the panel.
        fPlayerTabs->setCurrentIndex(players > 0 ? 0 : -1);
    }
    fPlayerTabs->updateGeometry();
    // Called directly because the player index alone would not show the change: going from player
    // 1 of one playlist to player 1 of another leaves it at 0, yet the panel has to follow.
    PlayerTabChange();
}

void TBaseRemoteConfigForm::PlayerTabChange()
{
    // Both selection fields are up to date before DoPlayerTabChange runs, so an override can rely
    // on them being valid indexes.
    fSelectedPlayer = fPlayerTabs->currentIndex();
    if (fSelectedPlayer >= 0)
        DoPlayerTabChange();
}

// ---------------------------------------------------------------------------------------------
// The network dialogs' "Connection" page

TNetworkRemoteConfigForm::TNetworkRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                   IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    fConnection = AddPage("tsConnection", "Connection");
    fConnectionLayout = new QVBoxLayout(fConnection);
    // The stretch has to be there before the first group, because AddGroup inserts in front of the
    // layout's last item.
    fConnectionLayout->addStretch(1);
    resize(420, 360);
}

// Groups appear in the order of the calls: with only the stretch present the first goes to
// position 0, the next to position 1. The form layout is returned through oForm, ready for
// AddEditRow.
QGroupBox* TNetworkRemoteConfigForm::AddGroup(const char* iName, const char* iTitle, QFormLayout*& oForm)
{
    auto* group = new QGroupBox(TranslateText(iTitle), fConnection);
    group->setObjectName(QString::fromLatin1(iName));
    oForm = new QFormLayout(group);
    // Above the stretch that keeps the groups at the top.
    fConnectionLayout->insertWidget(fConnectionLayout->count() - 1, group);
    return group;
}

// iName is the widget's object name and iKey the name of the field it is linked to; the two are
// independent. Names and keys are read as Latin-1.
QLineEdit* TNetworkRemoteConfigForm::AddEditRow(QWidget* iGroup, QFormLayout* iForm, const char* iName,
                                                const char* iLabel, const char* iKey, bool iMasked)
{
    auto* edit = new QLineEdit(iGroup);
    edit->setObjectName(QString::fromLatin1(iName));
    if (iMasked) {
        edit->setEchoMode(QLineEdit::Password);
        // Each typed character shows as "*", the same in every look.
        edit->setStyleSheet(u"lineedit-password-character: 42;"_s);
    }
    LinkToField(edit, QString::fromLatin1(iKey));
    iForm->addRow(TranslateText(iLabel), edit);
    return edit;
}

// Remembers the edit in fPortEdit, which is how Validate finds it. A dialog should have one such
// row, as a second call would replace the first and leave it unchecked.
QLineEdit* TNetworkRemoteConfigForm::AddPortRow(QWidget* iGroup, QFormLayout* iForm)
{
    fPortEdit = AddEditRow(iGroup, iForm, "edPort", "Port:", "Port");
    // Limits typing to five digits, but still lets through an empty field, 0 and 99999. Validate
    // rejects those.
    fPortEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(u"\\d{0,5}"_s), fPortEdit));
    return fPortEdit;
}

// The caller passes its own members to be filled. The port edit it receives is the same one that
// fPortEdit points to.
void TNetworkRemoteConfigForm::AddListenGroup(const char* iName, const char* iTitle, QLineEdit*& oPort,
                                              QLineEdit*& oBindIP)
{
    QFormLayout* form = nullptr;
    QGroupBox* group = AddGroup(iName, iTitle, form);
    oPort = AddPortRow(group, form);
    oBindIP = AddEditRow(group, form, "edBindIP", "Bind IP:", "BindIP");
}

// The group and its form are handed back so that a dialog can append rows of its own, as the TCP
// client does with its check box.
QGroupBox* TNetworkRemoteConfigForm::AddSettingsGroup(QLineEdit*& oPassword, QLineEdit*& oCommandPrefix,
                                                      QFormLayout*& oForm)
{
    QGroupBox* group = AddGroup("gbSettings", "Settings", oForm);
    oPassword = AddEditRow(group, oForm, "edPassword", "Password:", "Password", true);
    oCommandPrefix = AddEditRow(group, oForm, "edCommandPrefix", "Command prefix:", "CommandPrefix");
    return group;
}

void TNetworkRemoteConfigForm::Validate(QString& oError, QWidget*& oControl)
{
    // Null when the dialog was built without a port row, and then there is nothing to check here.
    if (!fPortEdit)
        return;
    bool ok = false;
    const int port = fPortEdit->text().toInt(&ok);
    // An empty field fails the conversion, and 0 and 65536 fall just outside the range. For a
    // valid port both output parameters are left untouched.
    if (!ok || port < 1 || port > 65535) {
        oError = TranslateText("The port must be a number from 1 to 65535.");
        oControl = fPortEdit;
    }
}

// ---------------------------------------------------------------------------------------------
// Remotes that connect to a peer

void TBaseNetworkClientRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    // The attribute carries a check on the object's interface, and each dialog below names the
    // interface of its own family in the same way.
    c.ID("TBaseNetworkClientRemoteConfigForm")
        .Description("Configure Remote Control")
        .Add<SupportsObjectAttribute>(&ObjectImplements<INetworkClientRemote>);
}

TBaseNetworkClientRemoteConfigForm::TBaseNetworkClientRemoteConfigForm(QWidget* iOwner, void* iData,
                                                                       Ref<IInterface> iObject,
                                                                       IInstanceData* iInstance,
                                                                       TSkinManager* iSkinManager)
    : TNetworkRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    // The "Connection" page and its stretch already exist, since the base constructor made them;
    // AddGroup depends on both.
    QFormLayout* form = nullptr;
    QGroupBox* group = AddGroup("gbTCPIP", "TCP/IP Parameters", form);
    fHost = AddEditRow(group, form, "edHost", "Host name or IP:", "Host");
    fPort = AddPortRow(group, form);
}

void TBaseTCPRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseTCPRemoteConfigForm")
        .Description("Configure Remote Control")
        .Add<SupportsObjectAttribute>(&ObjectImplements<ITCPRemote>);
}

void TTCPClientRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TTCPClientRemoteConfigForm")
        .Description("Configure Remote Control")
        .Add<SupportsObjectAttribute>(&ObjectImplements<ITCPClientRemote>);
}

TTCPClientRemoteConfigForm::TTCPClientRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                       IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseTCPRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    QFormLayout* form = nullptr;
    // The base constructors have already added the TCP/IP group, so the settings land below it.
    QGroupBox* group = AddSettingsGroup(fPassword, fCommandPrefix, form);
    fDummyMode = new QCheckBox(TranslateText("Dummy mode (discard all incoming data, for use in scripts)"), group);
    fDummyMode->setObjectName(u"cbDummyMode"_s);
    // The linked field has no counterpart in the server dialog, so the row is added here rather
    // than in AddSettingsGroup.
    LinkToField(fDummyMode, u"DummyMode"_s);
    form->addRow(fDummyMode);
}

// ---------------------------------------------------------------------------------------------
// Servers

void TBaseTCPServerRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseTCPServerRemoteConfigForm")
        .Description("Configure Remote Control")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IBaseTCPServerRemote>);
}

TBaseTCPServerRemoteConfigForm::TBaseTCPServerRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                               IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TNetworkRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    AddListenGroup("gbTCPIP", "TCP/IP Parameters", fPort, fBindIP);
}

void TTCPServerRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TTCPServerRemoteConfigForm")
        .Description("Configure Remote Control")
        .Add<SupportsObjectAttribute>(&ObjectImplements<ITCPServerRemote>);
}

TTCPServerRemoteConfigForm::TTCPServerRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                       IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseTCPServerRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    // Needed only to receive the form from AddSettingsGroup; this dialog appends no further rows.
    QFormLayout* form = nullptr;
    AddSettingsGroup(fPassword, fCommandPrefix, form);
}

void TUDPServerRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TUDPServerRemoteConfigForm")
        .Description("Configure Remote Control")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IUDPServerRemote>);
}

TUDPServerRemoteConfigForm::TUDPServerRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                       IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TNetworkRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    AddListenGroup("gbUDP", "UDP Settings", fPort, fBindIP);
}

// ---------------------------------------------------------------------------------------------
// Remotes on a serial port

void TBaseComPortRemoteConfigForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBaseComPortRemoteConfigForm")
        .Description("Serial Port Configuration")
        .Add<SupportsObjectAttribute>(&ObjectImplements<IBaseComPortRemote>);
}

TBaseComPortRemoteConfigForm::TBaseComPortRemoteConfigForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject,
                                                           IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
{
    // Replaces the general title set by the base constructor.
    setWindowTitle(TranslateText("Serial Port Configuration"));
    QWidget* page = AddPage("tsSetup", "Serial Port Setup");
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(TranslateText("Settings"), page);
    group->setObjectName(u"gbSettings"_s);
    fSettingsLayout = new QFormLayout(group);
    fPort = new QComboBox(group);
    fPort->setObjectName(u"cbPort"_s);
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    // Without an instance, a port manager or a port list, the combo box just stays empty. DoLoad
    // and DoSave both cope with that.
    if (ISerialPortManager* ports = instance ? instance->GetSerialPortManager() : nullptr)
        if (Ref<IStrings> names = ports->GetPortList())
            fPort->addItems(names->ToStringArray());
    fSettingsLayout->addRow(TranslateText("COM Port:"), fPort);
    layout->addWidget(group);
    layout->addStretch(1);
    resize(380, 260);
}

void TBaseComPortRemoteConfigForm::DoLoad()
{
    TBaseRemoteConfigForm::DoLoad();
    auto* remote = dynamic_cast<IBaseComPortRemote*>(Object().get());
    // The text has to match exactly, including case. If the stored port is not in the list, the
    // first entry is shown: with COM1 and COM3 on offer, a stored COM7 shows COM1. An empty list
    // leaves nothing selected.
    const int index = remote ? fPort->findText(remote->GetPort()) : -1;
    fPort->setCurrentIndex(index >= 0 ? index : (fPort->count() > 0 ? 0 : -1));
}

void TBaseComPortRemoteConfigForm::DoSave()
{
    TBaseRemoteConfigForm::DoSave();
    auto* remote = dynamic_cast<IBaseComPortRemote*>(Object().get());
    // Without any port to choose from, the stored one stays rather than becoming no port at all.
    if (remote && fPort->currentIndex() >= 0)
        remote->SetPort(fPort->currentText());
}

// ---------------------------------------------------------------------------------------------

void RegisterRemoteConfigForms(IFactory* iFactory)
{
    // Tested before anything else, so a null factory also skips the registrations delegated to
    // other functions below.
    if (!iFactory)
        return;
    // Base dialogs are registered alongside the derived ones. The braced list holds its references
    // until the loop ends, so the pointer passed on is valid during each call.
    for (const Ref<IFactoryClass>& form :
         {ConfigFormClass<TBaseNetworkClientRemoteConfigForm>(), ConfigFormClass<TBaseTCPRemoteConfigForm>(),
          ConfigFormClass<TTCPClientRemoteConfigForm>(), ConfigFormClass<TBaseTCPServerRemoteConfigForm>(),
          ConfigFormClass<TTCPServerRemoteConfigForm>(), ConfigFormClass<TUDPServerRemoteConfigForm>(),
          ConfigFormClass<TBaseComPortRemoteConfigForm>()})
        iFactory->RegisterClass(IID_IConfigFormAdapter, form.get(), 0);
    // These forms and pages bring their own registration functions. The last one may add nothing,
    // as it first checks that the network sync module is present.
    RegisterMidiRemoteConfigForms(iFactory);
    RegisterUSBRemoteConfigForms(iFactory);
    RegisterHotkeyRemoteConfigForms(iFactory);
    RegisterRESTRemoteConfigForm(iFactory);
    RegisterSerialPortsConfigPage(iFactory);
    RegisterNetworkSyncConfigPage(iFactory);
}
