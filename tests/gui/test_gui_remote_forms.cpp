// The remotes' dialogs, offscreen on remotes the program's start-up made from remote.ini: the
// factory finds each kind's dialog; it shows the stored settings; Cancel leaves the remote as it
// was; OK gives the remote the edits, which the remotes page saves and a second start-up reads
// back; a port outside 1 to 65535 is refused; the serial remote's port comes from the serial port
// manager's names; the "Players" page of the base shows only when a dialog asks for it and
// playlists exist, and reports the chosen player; the remotes page opens the dialog as an operator
// does; an action's dialog offers the remotes of its family by position; and the serial ports page shows each name's
// device, lets it be pinned and writes the line settings that the port then opens with. Screenshots go to
// SENDALON_SCREENSHOT_DIR when it is set.
#include "../app/startup_instance.h"
#include "gui_shots.h"
#include "remote_forms_support.h"
#include "../pty_pair.h"

#include "app/remote/remote_controller.h"
#include "classes/xml/strings.h"
#include "gui/config/page_base.h"
#include "gui/config/dialog_base.h"
#include "gui/config/list_tree.h"
#include "gui/listpages/list_pages.h"
#include "app/factory/factory.h"
#include "classes/config/config_values.h"  // what dhd_remote.h needs of it
#include "gui/emberforms/auron_remote_form.h"
#include "gui/emberforms/ember_plus_forms.h"
#include "gui/remoteforms/remote_action_form.h"
#include "gui/remoteforms/remote_config_forms.h"
#include "remote/base/remote_action.h"
#include "remote/dhd/dhd_remote.h"
#include "gui/remoteforms/serial_ports_page.h"
#include "remote/serial/serial_ports.h"
#include "remote/serial/serial_remote.h"
#include "remote/tcp/text_remotes.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QValidator>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;
using namespace remoteformstest;

namespace {

const QByteArray kRemotes = "[Remote0]\nType=TCPClient\nEnabled=off\nHost=studio.example\nPort=9400\n"
                            "Password=secret\nCommandPrefix=DESK\nDummyMode=on\n"
                            "[Remote1]\nType=TCPServer\nEnabled=off\nPort=9500\nBindIP=127.0.0.1\n"
                            "Password=pw\nCommandPrefix=PRE\n"
                            "[Remote2]\nType=UDPServer\nEnabled=off\nPort=9600\nBindIP=127.0.0.1; ::1\n"
                            "[Remote3]\nType=Serial\nEnabled=off\nPort=COM5\n"
                            "[Remote4]\nType=Serial\nEnabled=off\nPort=COM9\n";
// Two names pinned to devices that exist everywhere (beside them the manager lists the serial
// devices of the machine the test runs on); the remotes stay off, so nothing opens them.
const QByteArray kSerial = "[COM2]\nDevice=/dev/null\n[COM5]\nDevice=/dev/zero\n";

TStartupOptions Options(const QByteArray& iRemotes, const QByteArray& iMain = {})
{
    TStartupOptions options = OfflineStartup(iMain);
    options.ConfigFiles[u"remote.ini"_s] = iRemotes;
    options.ConfigFiles[u"serial.ini"_s] = kSerial;
    return options;
}

void Screenshot(QWidget* iForm, const QString& iName) { ShowAndShoot(iForm, iName); }

std::unique_ptr<TBaseConfigForm> Open(TStartupInstance& iRun, IInterface* iObject)
{
    return OpenConfigForm(iRun, iObject);
}

// What a control shows or is set to, as text ("on"/"off" for a check box).
QString Shown(QWidget* iControl)
{
    if (auto* edit = qobject_cast<QLineEdit*>(iControl))
        return edit->text();
    if (auto* check = qobject_cast<QCheckBox*>(iControl))
        return check->isChecked() ? u"on"_s : u"off"_s;
    if (auto* combo = qobject_cast<QComboBox*>(iControl))
        return combo->currentText();
    return u"<no such control>"_s;
}

void Enter(QWidget* iControl, const QString& iValue)
{
    if (auto* edit = qobject_cast<QLineEdit*>(iControl))
        edit->setText(iValue);
    else if (auto* check = qobject_cast<QCheckBox*>(iControl))
        check->setChecked(iValue == u"on"_s);
    else if (auto* combo = qobject_cast<QComboBox*>(iControl))
        combo->setCurrentIndex(combo->findText(iValue));
}

// A remote's setting as its own getter gives it.
using TGetter = QString (*)(IInterface*);

template <class R, class V, V (R::*Get)()>
QString Value(IInterface* iRemote)
{
    auto* remote = dynamic_cast<R*>(iRemote);
    if (!remote)
        return u"<other kind>"_s;
    if constexpr (std::is_same_v<V, bool>)
        return (remote->*Get)() ? u"on"_s : u"off"_s;
    else if constexpr (std::is_same_v<V, int>)
        return QString::number((remote->*Get)());
    else
        return (remote->*Get)();
}

struct TSetting {
    const char* Control;
    TGetter Get;
    const char* Stored;  // as kRemotes stores it
    const char* Edited;
};

struct TFormCase {
    int Index;  // in kRemotes
    const TClassInfo* Form;
    const char* Page;  // the caption of its page
    const char* Shot;
    std::vector<TSetting> Settings;
};

std::vector<TFormCase> FormCases()
{
    return {
        {0,
         &TTCPClientRemoteConfigForm::ClassInfo(),
         "Connection",
         "remote_form_tcp_client",
         {{"edHost", &Value<INetworkClientRemote, QString, &INetworkClientRemote::GetHost>, "studio.example",
           "desk.example"},
          {"edPort", &Value<INetworkClientRemote, int, &INetworkClientRemote::GetPort>, "9400", "9401"},
          {"edPassword", &Value<TTCPClientRemote, QString, &TTCPClientRemote::GetPassword>, "secret", "s3cret"},
          {"edCommandPrefix", &Value<TTCPClientRemote, QString, &TTCPClientRemote::GetCommandPrefix>, "DESK", "ROOM"},
          {"cbDummyMode", &Value<TTCPClientRemote, bool, &TTCPClientRemote::GetDummyMode>, "on", "off"}}},
        {1,
         &TTCPServerRemoteConfigForm::ClassInfo(),
         "Connection",
         "remote_form_tcp_server",
         {{"edPort", &Value<TBaseTCPServerRemote, int, &TBaseTCPServerRemote::GetPort>, "9500", "9501"},
          {"edBindIP", &Value<TBaseTCPServerRemote, QString, &TBaseTCPServerRemote::GetBindIP>, "127.0.0.1",
           "127.0.0.1, 127.0.0.2"},
          {"edPassword", &Value<TTCPServerRemote, QString, &TTCPServerRemote::GetPassword>, "pw", "pw2"},
          {"edCommandPrefix", &Value<TTCPServerRemote, QString, &TTCPServerRemote::GetCommandPrefix>, "PRE", "POST"}}},
        {2,
         &TUDPServerRemoteConfigForm::ClassInfo(),
         "Connection",
         "remote_form_udp_server",
         {{"edPort", &Value<TBaseUDPServerRemote, int, &TBaseUDPServerRemote::GetPort>, "9600", "9601"},
          {"edBindIP", &Value<TBaseUDPServerRemote, QString, &TBaseUDPServerRemote::GetBindIP>, "127.0.0.1; ::1",
           "0.0.0.0"}}},
        {3,
         &TBaseComPortRemoteConfigForm::ClassInfo(),
         "Serial Port Setup",
         "remote_form_serial",
         {{"cbPort", &Value<IBaseComPortRemote, QString, &IBaseComPortRemote::GetPort>, "COM5", "COM2"}}},
    };
}

// Each kind's dialog is found for its remote and shows the stored settings; Cancel after edits
// leaves the remote as it was; OK gives it the edits; the remotes page saves them and a second
// start-up reads them back.
TEST(RemoteFormsTest, EachRemoteGetsItsDialogWhichStoresOnOkOnlyAndSurvivesARestart)
{
    TStartupInstance run(Options(kRemotes));
    const std::vector<TFormCase> cases = FormCases();
    for (const TFormCase& c : cases) {
        SCOPED_TRACE(c.Shot);
        Ref<IInterface> remote = RemoteAt(run, c.Index);
        ASSERT_TRUE(remote);
        {
            std::unique_ptr<TBaseConfigForm> form = Open(run, remote.get());
            ASSERT_TRUE(form);
            EXPECT_EQ(&form->GetClassInfo(), c.Form) << form->GetClassInfo().Name().toStdString();
            auto* pages = form->findChild<QTabWidget*>(u"pcMain"_s);
            ASSERT_TRUE(pages);
            EXPECT_EQ(pages->currentIndex(), 0);
            EXPECT_EQ(pages->tabText(0), QString::fromLatin1(c.Page));
            Screenshot(form.get(), QString::fromLatin1(c.Shot));
            if (auto* password = form->findChild<QLineEdit*>(u"edPassword"_s)) {
                EXPECT_EQ(password->echoMode(), QLineEdit::Password);
                EXPECT_EQ(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password),
                          int(u'*'));
            }
            for (const TSetting& s : c.Settings) {
                QWidget* control = form->findChild<QWidget*>(QString::fromLatin1(s.Control));
                EXPECT_EQ(Shown(control), QString::fromUtf8(s.Stored)) << s.Control;
                Enter(control, QString::fromUtf8(s.Edited));
                ASSERT_EQ(Shown(control), QString::fromUtf8(s.Edited)) << s.Control << ": the test cannot edit it";
            }
            form->CancelClick();
            EXPECT_EQ(form->Result(), TConfigFormResult::cfrCancel);
            for (const TSetting& s : c.Settings)
                EXPECT_EQ(s.Get(remote.get()), QString::fromUtf8(s.Stored)) << s.Control << " changed by Cancel";
        }
        std::unique_ptr<TBaseConfigForm> form = Open(run, remote.get());
        for (const TSetting& s : c.Settings)
            Enter(form->findChild<QWidget*>(QString::fromLatin1(s.Control)), QString::fromUtf8(s.Edited));
        form->OkClick();
        EXPECT_EQ(form->Result(), TConfigFormResult::cfrOK);
        for (const TSetting& s : c.Settings)
            EXPECT_EQ(s.Get(remote.get()), QString::fromUtf8(s.Edited)) << s.Control << " not stored by OK";
    }

    auto page = std::make_unique<TRemotesConfigPageForm>(nullptr, true, run.get());
    page->SaveSettings();
    TStartupInstance again(Options(SavedPart(run, u"remote"_s)));
    for (const TFormCase& c : cases) {
        Ref<IInterface> remote = RemoteAt(again, c.Index);
        ASSERT_TRUE(remote) << c.Shot;
        for (const TSetting& s : c.Settings)
            EXPECT_EQ(s.Get(remote.get()), QString::fromUtf8(s.Edited)) << c.Shot << ", " << s.Control;
    }
}

// The console remotes built on the TCP client and server bases get dialogs of their own derived
// from the bases' dialogs, which load and store the fields those bases hold.
TEST(RemoteFormsTest, RemotesOnTheNetworkBasesGetTheBaseDialogs)
{
    TStartupInstance run(Options("[Remote0]\nType=Auron\nEnabled=off\nHost=auron.example\nPort=9876\n"
                                 "[Remote1]\nType=EmberPlusConsumer\nEnabled=off\nHost=ember.example\nPort=9000\n"
                                 "[Remote2]\nType=EmberPlusProvider\nEnabled=off\nPort=9100\nBindIP=127.0.0.1\n"));
    struct TCase {
        const char* Kind;
        const TClassInfo* Form;
        const char* Control;
        const char* Key;
        const char* Stored;
    };
    const TCase cases[] = {
        {"Auron", &TAuronRemoteConfigForm::ClassInfo(), "edHost", "Host", "auron.example"},
        {"EmberPlusConsumer", &TEmberPlusConsumerRemoteConfigForm::ClassInfo(), "edPort", "Port", "9000"},
        {"EmberPlusProvider", &TEmberPlusProviderRemoteConfigForm::ClassInfo(), "edBindIP", "BindIP", "127.0.0.1"},
    };
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Kind);
        Ref<IInterface> remote = RemoteAt(run, i);
        auto* object = dynamic_cast<ISerializable*>(remote.get());
        ASSERT_TRUE(object);
        ASSERT_EQ(dynamic_cast<IConfigObject*>(remote.get())->GetObjectClassID(), QString::fromLatin1(c.Kind));
        std::unique_ptr<TBaseConfigForm> form = Open(run, remote.get());
        ASSERT_TRUE(form);
        EXPECT_EQ(&form->GetClassInfo(), c.Form) << form->GetClassInfo().Name().toStdString();
        auto* edit = form->findChild<QLineEdit*>(QString::fromLatin1(c.Control));
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.Stored));
        edit->setText(u"1234"_s);
        form->OkClick();
        EXPECT_EQ(form->Result(), TConfigFormResult::cfrOK);
        EXPECT_EQ(object->GetField(QString::fromLatin1(c.Key)).toString(), u"1234"_s);
    }
}

// A port that is no number from 1 to 65535 is refused with a message; the remote keeps its port
// and nothing else of the dialog is stored either.
TEST(RemoteFormsTest, APortOutsideTheRangeIsRefusedAndNothingIsStored)
{
    TStartupInstance run(Options(kRemotes));
    struct TCase {
        int Index;
        const char* Port;
        bool Accepted;
    };
    const TCase cases[] = {
        {0, "0", false},     {0, "65536", false}, {0, "", false},      {0, "1", true},
        {1, "99999", false}, {1, "65535", true},  {2, "70000", false}, {2, "", false},
    };
    {
        // What is typed: digits only, at most five.
        std::unique_ptr<TBaseConfigForm> form = Open(run, RemoteAt(run, 0).get());
        ExpectValidation(form->findChild<QLineEdit*>(u"edPort"_s)->validator(),
                         {{u"9400"_s, QValidator::Acceptable},
                          {u""_s, QValidator::Acceptable},
                          {u"94a"_s, QValidator::Invalid},
                          {u"-1"_s, QValidator::Invalid},
                          {u"123456"_s, QValidator::Invalid}});
    }
    for (const TCase& c : cases) {
        SCOPED_TRACE("remote " + std::to_string(c.Index) + ", port \"" + c.Port + "\"");
        Ref<IInterface> remote = RemoteAt(run, c.Index);
        auto* serializable = dynamic_cast<ISerializable*>(remote.get());
        ASSERT_TRUE(serializable);
        const QString portBefore = serializable->GetField(u"Port"_s).toString();
        const QString bindBefore = c.Index == 0 ? QString() : serializable->GetField(u"BindIP"_s).toString();
        std::unique_ptr<TBaseConfigForm> form = Open(run, remote.get());
        ASSERT_TRUE(form);
        QStringList shown;
        form->SetErrorDisplay([&](const QString& iText) { shown.append(iText); });
        auto* port = form->findChild<QLineEdit*>(u"edPort"_s);
        ASSERT_TRUE(port);
        port->setText(QString::fromLatin1(c.Port));
        if (auto* bind = form->findChild<QLineEdit*>(u"edBindIP"_s))
            bind->setText(u"10.9.8.7"_s);
        form->OkClick();
        if (c.Accepted) {
            EXPECT_TRUE(shown.isEmpty()) << shown.join(u"; "_s).toStdString();
            EXPECT_EQ(form->Result(), TConfigFormResult::cfrOK);
            EXPECT_EQ(serializable->GetField(u"Port"_s).toString(), QString::fromLatin1(c.Port));
            continue;
        }
        EXPECT_EQ(shown, QStringList {u"The port must be a number from 1 to 65535."_s});
        EXPECT_NE(form->Result(), TConfigFormResult::cfrOK);
        EXPECT_EQ(serializable->GetField(u"Port"_s).toString(), portBefore);
        if (c.Index != 0) {
            EXPECT_EQ(serializable->GetField(u"BindIP"_s).toString(), bindBefore);
        }
    }
}

// The serial remote's list holds the serial port manager's names; a stored name no longer listed
// opens with the first name selected, which OK then stores.
TEST(RemoteFormsTest, TheSerialDialogOffersTheManagersPortsAndReplacesAVanishedOne)
{
    TStartupInstance run(Options(kRemotes));
    Ref<IInterface> object = RemoteAt(run, 4);
    auto* remote = dynamic_cast<IBaseComPortRemote*>(object.get());
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->GetPort(), u"COM9"_s);
    std::unique_ptr<TBaseConfigForm> form = Open(run, object.get());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->windowTitle(), u"Serial Port Configuration"_s);
    auto* port = form->findChild<QComboBox*>(u"cbPort"_s);
    ASSERT_TRUE(port);
    EXPECT_FALSE(port->isEditable());
    QStringList offered;
    for (int i = 0; i < port->count(); ++i)
        offered.append(port->itemText(i));
    const QStringList listed = run->GetSerialPortManager()->GetPortList()->ToStringArray();
    EXPECT_EQ(offered, listed);
    ASSERT_TRUE(offered.contains(u"COM2"_s) && offered.contains(u"COM5"_s)) << offered.join(u' ').toStdString();
    ASSERT_FALSE(offered.contains(u"COM9"_s));
    EXPECT_EQ(port->currentIndex(), 0);
    form->CancelClick();
    EXPECT_EQ(remote->GetPort(), u"COM9"_s);

    form = Open(run, object.get());
    form->OkClick();
    EXPECT_EQ(remote->GetPort(), offered.first());
}

// A dialog that wants per-player settings.
class TPlayerTestForm : public TBaseRemoteConfigForm {
    SENDALON_CLASS(TPlayerTestForm, TBaseRemoteConfigForm)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TPlayerTestForm"); }
    TPlayerTestForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                    TSkinManager* iSkinManager = nullptr)
        : TBaseRemoteConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager)
    {
        AddPage("tsOwn", "Own");
        UsePlayersPage();
    }
    std::vector<std::pair<int, int>> Shown;

protected:
    void DoPlayerTabChange() override { Shown.emplace_back(SelectedPlaylist(), SelectedPlayer()); }
};

QStringList TabTexts(QTabBar* iTabs)
{
    QStringList texts;
    for (int i = 0; i < iTabs->count(); ++i)
        texts.append(iTabs->tabText(i));
    return texts;
}

// "Players": one tab per playlist and one per player of the selected one; shown only for a dialog
// that asks for it while playlists exist; each change of player reports the pair chosen. The
// command list is there for the dialogs' command pickers.
TEST(RemoteFormsTest, ThePlayersPageFollowsThePlayoutConfigurationAndShowsOnlyWhenAskedFor)
{
    TStartupInstance run(Options(kRemotes, "[General]\nPlaylistCount=3\n[Playlist1]\nPlayerCount=4\n"));
    Ref<IInterface> remote = RemoteAt(run, 0);
    {
        // A dialog that never asks keeps the page hidden though its tabs are filled.
        std::unique_ptr<TBaseConfigForm> form = Open(run, remote.get());
        auto* base = dynamic_cast<TBaseRemoteConfigForm*>(form.get());
        ASSERT_TRUE(base);
        EXPECT_FALSE(base->PlayersPageVisible());
        EXPECT_EQ(base->PlaylistTabs()->count(), 3);
        const QStringList commands = run->GetCommandList()->ToStringArray();
        EXPECT_FALSE(commands.isEmpty());
        EXPECT_EQ(base->CommandList(), commands);
    }
    std::unique_ptr<TPlayerTestForm> form(CreateConfigForm<TPlayerTestForm>(nullptr, nullptr, remote, run.get()));
    EXPECT_TRUE(form->PlayersPageVisible());
    EXPECT_EQ(form->Pages()->tabText(0), u"Own"_s);
    EXPECT_EQ(form->Pages()->tabText(1), u"Players"_s);
    EXPECT_EQ(TabTexts(form->PlaylistTabs()), (QStringList {u"Playlist 1"_s, u"Playlist 2"_s, u"Playlist 3"_s}));
    EXPECT_EQ(TabTexts(form->PlayerTabs()), (QStringList {u"Player 1"_s, u"Player 2"_s}));
    form->PlaylistTabs()->setCurrentIndex(1);
    EXPECT_EQ(TabTexts(form->PlayerTabs()), (QStringList {u"Player 1"_s, u"Player 2"_s, u"Player 3"_s, u"Player 4"_s}));
    form->PlayerTabs()->setCurrentIndex(3);
    const std::vector<std::pair<int, int>> expected {{0, 0}, {1, 0}, {1, 3}};
    EXPECT_EQ(form->Shown, expected);
    EXPECT_EQ(form->SelectedPlaylist(), 1);
    EXPECT_EQ(form->SelectedPlayer(), 3);
    form->Pages()->setCurrentWidget(form->PlayersPage());
    Screenshot(form.get(), u"remote_form_players"_s);
    // The tabs were made while the page was hidden; shown, it still gives them their height.
    EXPECT_GE(form->PlaylistTabs()->height(), form->PlaylistTabs()->sizeHint().height());
    EXPECT_GE(form->PlayerTabs()->height(), form->PlayerTabs()->sizeHint().height());
    EXPECT_GT(form->PlayerTabs()->sizeHint().height(), 0);

    // No playlists: nothing to choose, so the page stays hidden even when asked for.
    TStartupInstance none(Options(kRemotes, "[General]\nPlaylistCount=0\n"));
    std::unique_ptr<TPlayerTestForm> empty(
        CreateConfigForm<TPlayerTestForm>(nullptr, nullptr, RemoteAt(none, 0), none.get()));
    EXPECT_FALSE(empty->PlayersPageVisible());
    EXPECT_EQ(empty->PlaylistTabs()->count(), 0);
    EXPECT_EQ(empty->SelectedPlaylist(), -1);
    EXPECT_TRUE(empty->Shown.empty());
}

// From the remotes page: the operator focuses a remote and chooses "Configure"; the dialog of its
// kind opens modally; Cancel changes nothing, OK stores the edit.
TEST(RemoteFormsTest, TheRemotesPageOpensTheRemotesDialog)
{
    TStartupInstance run(Options(kRemotes));
    std::unique_ptr<TRemotesConfigPageForm> page = ShowRemotesPage(run);
    ASSERT_TRUE(page);
    guitest::SaveScreenshot(page.get(), u"remote_forms_page"_s);
    // Each kind's row opens its own dialog modally; the first setting of the table above is
    // edited there, then Cancel or OK is clicked as the operator would.
    for (const TFormCase& c : FormCases()) {
        const TSetting& setting = c.Settings.front();
        Ref<IInterface> remote = RemoteAt(run, c.Index);
        for (const char* button : {"btnCancel", "btnOk"}) {
            SCOPED_TRACE(std::string(c.Shot) + ", " + button);
            const TClassInfo* opened = ConfigureRow(page.get(), c.Index, [&](TBaseConfigForm* iDialog) {
                Enter(iDialog->findChild<QWidget*>(QString::fromLatin1(setting.Control)),
                      QString::fromUtf8(setting.Edited));
                iDialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
            });
            EXPECT_EQ(opened, c.Form) << (opened ? opened->Name().toStdString() : "no dialog opened");
            const bool ok = std::string(button) == "btnOk";
            EXPECT_EQ(setting.Get(remote.get()), QString::fromUtf8(ok ? setting.Edited : setting.Stored));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The serial ports page

// The page as the configuration program makes it (it is no page of the running program).
std::unique_ptr<TSerialPortsConfigPageForm> SerialPortsPage(TStartupInstance& iRun)
{
    for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(iRun.get())) {
        if (adapter->GetConfigPath() != u"Miscellaneous\\Serial Ports"_s)
            continue;
        EXPECT_FALSE(adapter->IsRuntimeConfigPage());
        return std::unique_ptr<TSerialPortsConfigPageForm>(
            dynamic_cast<TSerialPortsConfigPageForm*>(adapter->CreatePage(nullptr, iRun.get(), false, nullptr)));
    }
    return nullptr;
}

TStartupOptions SerialOptions(const QByteArray& iSerial)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"serial.ini"_s] = iSerial;
    return options;
}

QString Read(TStartupInstance& iRun, const char* iSection, const char* iKey)
{
    return iRun->GetConfig()->ReadString(u"serial"_s, QString::fromLatin1(iSection), QString::fromLatin1(iKey),
                                         u"<none>"_s);
}

// Each listed name is a tab with its device beside it and the stored settings (what is missing or
// unknown read as the defaults); edits go into the shown port; saving writes the six keys of
// every port, a pin only where it changed, and "ShowAllPorts"; a second start-up maps the names by
// the new pins.
TEST(SerialPortsPageTest, ShowsEachPortsDeviceAndSettingsAndWritesTheEditsAndPins)
{
    TStartupInstance run(SerialOptions("[COM2]\nDevice=/dev/null\nBaudRate=19200\nByteSize=7\nParity=E\n"
                                       "StopBits=1.0\nRxBuffer=1024\nUseRTS=on\n"
                                       "[COM5]\nDevice=/dev/zero\nParity=\nStopBits=1.5\nByteSize=5\n"));
    auto page = SerialPortsPage(run);
    ASSERT_TRUE(page);
    // One tab per listed name (this machine's own serial devices among them), in list order.
    const QStringList listed = run->GetSerialPortManager()->GetPortList()->ToStringArray();
    ASSERT_EQ(TabTexts(page->PortTabs()), listed);
    const int com2 = int(listed.indexOf(u"COM2"_s));
    const int com5 = int(listed.indexOf(u"COM5"_s));
    ASSERT_TRUE(com2 >= 0 && com5 >= 0) << listed.join(u' ').toStdString();
    EXPECT_EQ(page->PortTabs()->tabToolTip(com5), u"/dev/zero"_s);
    page->resize(520, 460);
    Screenshot(page.get(), u"serial_ports_page"_s);

    struct TShown {
        const char* Device;
        const char* Baud;
        const char* ByteSize;
        const char* Parity;
        const char* StopBits;
        const char* Rx;
        const char* Tx;
    };
    const TShown shown[] = {
        {"/dev/null", "19200", "7", "E", "1", "1024", "4096"},
        // An empty parity reads as "N"; a byte size of neither 7 nor 8 shows "7".
        {"/dev/zero", "9600", "7", "N", "1.5", "4096", "4096"},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        page->PortTabs()->setCurrentIndex(i == 0 ? com2 : com5);
        const TShown& s = shown[i];
        EXPECT_EQ(page->DeviceLabel()->text(), QString::fromLatin1(s.Device));
        EXPECT_EQ(page->PinnedDevice()->text(), QString::fromLatin1(s.Device));
        EXPECT_EQ(page->BaudRate()->currentText(), QString::fromLatin1(s.Baud));
        EXPECT_EQ(page->ByteSize()->currentText(), QString::fromLatin1(s.ByteSize));
        EXPECT_EQ(page->Parity()->currentText(), QString::fromLatin1(s.Parity));
        EXPECT_EQ(page->StopBits()->currentText(), QString::fromLatin1(s.StopBits));
        EXPECT_EQ(page->RxBuffer()->text(), QString::fromLatin1(s.Rx));
        EXPECT_EQ(page->TxBuffer()->text(), QString::fromLatin1(s.Tx));
    }

    // COM5: everything edited, the texts that are no numbers among them.
    page->BaudRate()->setEditText(u"fast"_s);
    page->Parity()->setCurrentText(u"O"_s);
    page->StopBits()->setCurrentText(u"2"_s);
    page->RxBuffer()->setText(u"lots"_s);
    page->TxBuffer()->setText(u"-5"_s);
    page->PinnedDevice()->setText(u"/dev/full"_s);
    // COM2: unpinned, then pinned again with "Pin" (its device now), so no pin changes; the byte
    // size set to 8. Showing COM5 again shows its edits.
    page->PortTabs()->setCurrentIndex(com2);
    page->PinnedDevice()->clear();
    page->PinButton()->click();
    EXPECT_EQ(page->PinnedDevice()->text(), u"/dev/null"_s);
    page->ByteSize()->setCurrentText(u"8"_s);
    page->PortTabs()->setCurrentIndex(com5);
    EXPECT_EQ(page->BaudRate()->currentText(), u"9600"_s);
    EXPECT_EQ(page->RxBuffer()->text(), u"10240"_s);
    EXPECT_EQ(page->Parity()->currentText(), u"O"_s);
    page->ShowAllPorts()->setChecked(false);
    page->SaveSettings();
    run->GetConfig()->Flush();

    struct TKey {
        const char* Section;
        const char* Key;
        const char* Written;
    };
    const TKey keys[] = {
        {"COM2", "BaudRate", "19200"},      {"COM2", "ByteSize", "8"},     {"COM2", "Parity", "E"},
        {"COM2", "StopBits", "1"},          {"COM2", "RxBuffer", "1024"},  {"COM2", "TxBuffer", "4096"},
        {"COM2", "Device", "/dev/null"},    {"COM2", "UseRTS", "on"},      {"COM5", "BaudRate", "9600"},
        {"COM5", "ByteSize", "5"},          {"COM5", "Parity", "O"},       {"COM5", "StopBits", "2"},
        {"COM5", "RxBuffer", "10240"},      {"COM5", "TxBuffer", "10240"}, {"COM5", "Device", "/dev/full"},
        {"Options", "ShowAllPorts", "off"},
    };
    for (const TKey& k : keys)
        EXPECT_EQ(Read(run, k.Section, k.Key), QString::fromLatin1(k.Written)) << k.Section << " " << k.Key;

    TStartupInstance again(SerialOptions(SavedPart(run, u"serial"_s)));
    ISerialPortManager* ports = again->GetSerialPortManager();
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->GetDevicePath(u"COM5"_s), u"/dev/full"_s);
    EXPECT_EQ(ports->GetDevicePath(u"COM2"_s), u"/dev/null"_s);
}

// Without any port the tabs and settings are hidden and only "ShowAllPorts" is written. Every
// name is pinned to a device that does not exist, so that not even this machine's own serial
// devices get a name and none is listed.
TEST(SerialPortsPageTest, NoPortsShowNoTabsAndOnlyTheOptionIsWritten)
{
    QByteArray serial;
    for (int n = 1; n <= SERIAL_PORT_COUNT; ++n)
        serial += "[COM" + QByteArray::number(n) + "]\nDevice=/nonexistent/tty" + QByteArray::number(n) + "\n";
    TStartupInstance run(SerialOptions(serial));
    ASSERT_TRUE(run->GetSerialPortManager()->GetPortList()->ToStringArray().isEmpty());
    auto page = SerialPortsPage(run);
    ASSERT_TRUE(page);
    page->show();
    QApplication::processEvents();
    EXPECT_EQ(page->PortTabs()->count(), 0);
    EXPECT_FALSE(page->PortTabs()->isVisible());
    EXPECT_FALSE(page->PortPanel()->isVisible());
    EXPECT_TRUE(page->ShowAllPorts()->isVisible());
    page->ShowAllPorts()->setChecked(true);
    page->SaveSettings();
    EXPECT_EQ(Read(run, "Options", "ShowAllPorts"), u"on"_s);
    for (const char* port : {"COM1", "COM50"}) {
        Ref<IConfigValues> keys = run->GetConfig()->ReadSectionValues(u"serial"_s, QString::fromLatin1(port));
        EXPECT_EQ(keys->ToStringArray(), QStringList {u"Device=/nonexistent/tty"_s + QString::fromLatin1(port).mid(3)})
            << port;
    }
}

// An emptied pin is written empty, and the name then stands for no device and is not listed.
TEST(SerialPortsPageTest, AnEmptiedPinLetsTheNameGo)
{
    TStartupInstance run(SerialOptions("[COM40]\nDevice=/dev/null\n"));
    auto page = SerialPortsPage(run);
    ASSERT_TRUE(page);
    const int com40 = int(TabTexts(page->PortTabs()).indexOf(u"COM40"_s));
    ASSERT_GE(com40, 0);
    page->PortTabs()->setCurrentIndex(com40);
    page->PinnedDevice()->clear();
    page->SaveSettings();
    EXPECT_EQ(Read(run, "COM40", "Device"), QString());
    TStartupInstance again(SerialOptions(SavedPart(run, u"serial"_s)));
    EXPECT_FALSE(again->GetSerialPortManager()->GetPortList()->ToStringArray().contains(u"COM40"_s));
    EXPECT_EQ(again->GetSerialPortManager()->GetDevicePath(u"COM40"_s), QString());
}

// What the page saves is what the port opens with: on a pseudo-terminal pinned to COM3, the speed
// and stop bits stty reads while the port is open (a pseudo-terminal keeps no data bits or parity).
TEST(SerialPortsPageTest, ThePortOpensWithThePagesSettings)
{
    if (!TPtyPair::Available())
        GTEST_SKIP() << "socat is not installed (scripts/deps/remote.txt)";
    TPtyPair pair;
    ASSERT_TRUE(pair.IsUp()) << "socat made no pty pair";
    const QByteArray serial = "[COM3]\nDevice=" + QFile::encodeName(pair.Device()) + "\n";
    TStartupInstance run(SerialOptions(serial));
    {
        auto page = SerialPortsPage(run);
        ASSERT_TRUE(page);
        const int com3 = int(TabTexts(page->PortTabs()).indexOf(u"COM3"_s));
        ASSERT_GE(com3, 0);
        page->PortTabs()->setCurrentIndex(com3);
        EXPECT_EQ(page->DeviceLabel()->text(), pair.Device());
        page->BaudRate()->setEditText(u"57600"_s);
        page->StopBits()->setCurrentText(u"2"_s);
        page->SaveSettings();
    }
    TStartupInstance again(SerialOptions(SavedPart(run, u"serial"_s)));
    Ref<IComPort> port = again->GetSerialPortManager()->GetPort(u"COM3"_s);
    ASSERT_TRUE(port);
    port->Open();
    ASSERT_TRUE(port->IsOpen());
    QProcess stty;
    stty.start(u"stty"_s, {u"-F"_s, pair.Device(), u"-a"_s});
    ASSERT_TRUE(stty.waitForFinished(30000));
    const QStringList words = QString::fromLocal8Bit(stty.readAllStandardOutput())
                                  .split(QRegularExpression(u"[\\s;]+"_s), Qt::SkipEmptyParts);
    for (const QString& word : {u"57600"_s, u"cstopb"_s})
        EXPECT_TRUE(words.contains(word)) << word.toStdString() << " not in: " << words.join(u' ').toStdString();
    port->Close();
}

// ---------------------------------------------------------------------------------------------
// The dialogs of actions that address one remote of a family

// A family's dialog as the console families write theirs: the DHD remotes are its kind.
class TDHDTestActionForm : public TBaseRemoteActionConfigForm {
    SENDALON_CLASS(TDHDTestActionForm, TBaseRemoteActionConfigForm)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TDHDTestActionForm"); }
    TDHDTestActionForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                       TSkinManager* iSkinManager = nullptr)
        : TBaseRemoteActionConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager,
                                      &ObjectImplements<IDHDRemote>)
    { }
};

QStringList Entries(QComboBox* iBox)
{
    QStringList entries;
    for (int i = 0; i < iBox->count(); ++i)
        entries.append(iBox->itemText(i));
    return entries;
}

// Two DHD remotes with another kind between them: two entries standing for the first and the
// third remote; the stored position is shown (clamped to the entries) and the chosen one stored;
// Cancel keeps the stored position. Without a remote of the kind only "Default remote" (0).
TEST(RemoteActionFormTest, OffersTheFamilysRemotesByPositionAndStoresTheChosenOne)
{
    TStartupInstance run(Options("[Remote0]\nType=DHD\nEnabled=off\n"
                                 "[Remote1]\nType=TCPClient\nEnabled=off\nHost=127.0.0.1\nPort=1\n"
                                 "[Remote2]\nType=DHD\nEnabled=off\n"));
    Ref<IInterface> object = FactoryOf(run.get())->CreateObjectByClassID(IID_IAction, u"DHDSetPFL"_s);
    auto* action = dynamic_cast<IRemoteAction*>(object.get());
    ASSERT_TRUE(action);

    struct TCase {
        int Stored;
        int Shown;
    };
    for (const TCase& c : {TCase {-3, 0}, TCase {0, 0}, TCase {1, 1}, TCase {7, 1}}) {
        SCOPED_TRACE(c.Stored);
        action->SetRemoteID(c.Stored);
        std::unique_ptr<TDHDTestActionForm> form(
            CreateConfigForm<TDHDTestActionForm>(nullptr, nullptr, object, run.get()));
        EXPECT_EQ(Entries(form->Remote()), (QStringList {u"Remote 1"_s, u"Remote 2"_s}));
        ASSERT_EQ(form->Remotes().size(), 2);
        EXPECT_EQ(form->Remotes()[0].get(), RemoteAt(run, 0).get());
        EXPECT_EQ(form->Remotes()[1].get(), RemoteAt(run, 2).get());
        EXPECT_EQ(form->Remote()->currentIndex(), c.Shown);
        form->Remote()->setCurrentIndex(1 - c.Shown);
        form->CancelClick();
        EXPECT_EQ(action->GetRemoteID(), c.Stored);
    }
    std::unique_ptr<TDHDTestActionForm> form(CreateConfigForm<TDHDTestActionForm>(nullptr, nullptr, object, run.get()));
    // On the shared "Options" page.
    auto* group = form->findChild<QWidget*>(u"gbRemote"_s);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->parentWidget(), form->Tabs()->findChild<QWidget*>(u"tsOptions"_s));
    form->Tabs()->setCurrentWidget(group->parentWidget());
    form->resize(469, 640);
    Screenshot(form.get(), u"remote_action_form"_s);
    form->Remote()->setCurrentIndex(1);
    form->OkClick();
    EXPECT_EQ(action->GetRemoteID(), 1);

    TStartupInstance other(Options("[Remote0]\nType=TCPClient\nEnabled=off\nHost=127.0.0.1\nPort=1\n"));
    Ref<IInterface> alone = FactoryOf(other.get())->CreateObjectByClassID(IID_IAction, u"DHDSetPFL"_s);
    dynamic_cast<IRemoteAction*>(alone.get())->SetRemoteID(5);
    std::unique_ptr<TDHDTestActionForm> none(
        CreateConfigForm<TDHDTestActionForm>(nullptr, nullptr, alone, other.get()));
    EXPECT_EQ(Entries(none->Remote()), QStringList {u"Default remote"_s});
    EXPECT_TRUE(none->Remotes().isEmpty());
    EXPECT_EQ(none->Remote()->currentIndex(), 0);
    none->OkClick();
    EXPECT_EQ(dynamic_cast<IRemoteAction*>(alone.get())->GetRemoteID(), 0);
}

}  // namespace
