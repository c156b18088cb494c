// The network sync page, offscreen in the program's control panel on the program's start-up
// instance. The instance has the network sync module with UDP off (its configuration says so and
// the start-up fixture checks it): a test must never broadcast from the machine's own network.
// The page is in the tree only when the module is; it shows the module's settings, OK hands the
// edits to the module and writes "NetworkSync.ini", a port above 65535 is refused with the
// module's error and nothing applied or written, and the next start reads back what was saved.
#include "../app/startup_instance.h"
#include "gui_reference.h"

#include "classes/system/system_info.h"  // GetComputerNameCached
#include "classes/xml/strings.h"
#include "gui/config/control_panel.h"
#include "gui/config/page_base.h"
#include "gui/dialogs/dialogs.h"
#include "gui/remoteforms/network_sync_page.h"
#include "remote/netsync/network_sync_module.h"

#include <gtest/gtest.h>

#include <QtCore/QDirIterator>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;
using netsynctest::TNetworkSyncUse;

namespace {

const QString kPagePath = u"Advanced\\Network Sync"_s;

// A station whose network sync is configured in every key, UDP off.
const QByteArray kConfiguredIni = "[UDP]\nEnabled=off\nPort=9400\nBindIP=10.1.1.1; 10.1.1.2\n"
                                  "[OnAirSync]\nEnabled=on\nClientID=Studio 1\nGroupID=4\nDefaultClientID=Studio 2\n"
                                  "[Commands]\nOutgoingPrefix=TOALL\nIncomingPrefix0=ONE\nIncomingPrefix1=TWO\n"
                                  "IncomingPrefix2=THREE\n";

TStartupOptions SyncStartup(const QByteArray& iIni, TNetworkSyncUse iUse = TNetworkSyncUse::nsuUDPOff)
{
    TStartupOptions options = OfflineStartup();
    options.NetworkSync = iUse;
    options.ConfigFiles[u"NetworkSync.ini"_s] = iIni;
    return options;
}

QByteArray ConfigFile(TStartupInstance& iRun, const QString& iName)
{
    QFile file(iRun.Root() + u"config/"_s + iName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An INI text as its sections, each with its "key=value" lines in file order; blank lines and
// the form of the section headers aside, two texts with the same map hold the same settings.
// (Standard containers of standard strings, so a failure prints them readably.)
std::map<std::string, std::vector<std::string>> Sections(const QByteArray& iIni)
{
    std::map<std::string, std::vector<std::string>> sections;
    std::string section;
    for (const QByteArray& raw : iIni.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).toStdString();
            sections[section];
        } else {
            sections[section].push_back(line.toStdString());
        }
    }
    return sections;
}

// The configuration files iRun has on disk now, for the next start.
TStartupOptions NextStart(TStartupInstance& iRun)
{
    TStartupOptions options = SyncStartup({});
    QDirIterator files(iRun.Root() + u"config"_s, QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            options.ConfigFiles[QFileInfo(path).fileName()] = file.readAll();
    }
    return options;
}

// The module's settings, to compare whole.
struct TSyncSettings {
    bool UDPEnabled = false;
    int Port = 0;
    QString BindIP;
    bool OnAirSync = false;
    QString ClientID;
    int GroupID = 0;
    QString DefaultClientID;
    QString Outgoing;
    QStringList Incoming;
    bool operator==(const TSyncSettings&) const = default;
};

void PrintTo(const TSyncSettings& s, std::ostream* os)
{
    *os << "{udp " << s.UDPEnabled << " port " << s.Port << " bind '" << s.BindIP.toStdString() << "' onair "
        << s.OnAirSync << " client '" << s.ClientID.toStdString() << "' group " << s.GroupID << " default '"
        << s.DefaultClientID.toStdString() << "' out '" << s.Outgoing.toStdString() << "' in '"
        << s.Incoming.join(u'|').toStdString() << "'}";
}

TSyncSettings SettingsOf(TNetworkSyncModule& iModule)
{
    TSyncSettings s;
    s.UDPEnabled = iModule.GetUDPEnabled();
    s.Port = iModule.GetUDPPort();
    s.BindIP = iModule.GetUDPBindIP();
    s.OnAirSync = iModule.GetOnAirSyncEnabled();
    s.ClientID = iModule.GetOnAirSyncClientID();
    s.GroupID = iModule.GetOnAirSyncGroupID();
    s.DefaultClientID = iModule.GetOnAirSyncDefaultClientID();
    s.Outgoing = iModule.GetCommandPrefixOutgoing();
    s.Incoming = iModule.GetCommandPrefixIncoming()->ToStringArray();
    return s;
}

// What the page's controls show, in the same form.
TSyncSettings SettingsShown(TNetworkSyncConfigPageForm& iPage)
{
    TSyncSettings s;
    s.UDPEnabled = iPage.UDPEnabled()->isChecked();
    s.Port = iPage.UDPPort()->text().toInt();
    s.BindIP = iPage.UDPBindIP()->text();
    s.OnAirSync = iPage.OnAirSyncEnabled()->isChecked();
    s.ClientID = iPage.ClientID()->text();
    s.GroupID = iPage.GroupID()->value();
    s.DefaultClientID = iPage.DefaultClientID()->text();
    s.Outgoing = iPage.OutgoingPrefix()->text();
    s.Incoming = iPage.IncomingPrefixes()->toPlainText().split(u'\n');
    return s;
}

const TSyncSettings kConfigured{false, 9400, u"10.1.1.1; 10.1.1.2"_s, true, u"Studio 1"_s, 4, u"Studio 2"_s,
                                u"TOALL"_s, {u"ONE"_s, u"TWO"_s, u"THREE"_s}};

// The page in the panel, or a test failure.
TNetworkSyncConfigPageForm* SyncPage(TControlPanelForm& iPanel)
{
    return dynamic_cast<TNetworkSyncConfigPageForm*>(iPanel.PageAt(kPagePath));
}

class NetworkSyncPage : public ::testing::Test {
protected:
    void SetUp() override { SetDialogsNonInteractive(true); }
    void TearDown() override { SetDialogsNonInteractive(false); }
};

// ---------------------------------------------------------------------------------------------

TEST_F(NetworkSyncPage, InTheControlPanelExactlyWhenTheModuleIsLoaded)
{
    const struct {
        const char* Name;
        TNetworkSyncUse Use;
        bool Shown;
    } cases[] = {
        {"module left out", TNetworkSyncUse::nsuLeftOut, false},
        {"module loaded, UDP off", TNetworkSyncUse::nsuUDPOff, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TStartupInstance run(SyncStartup(kConfiguredIni, c.Use));
        TControlPanelForm panel(nullptr, LastActivePageGUID, run.instance());
        TBaseConfigPageForm* page = panel.PageAt(kPagePath);
        EXPECT_EQ(page != nullptr, c.Shown);
        if (page) {
            // A runtime page: the panel made the page itself, not the "not available" stand-in.
            EXPECT_NE(dynamic_cast<TNetworkSyncConfigPageForm*>(page), nullptr);
            EXPECT_EQ(page->GetConfigPath(), kPagePath);
        }
    }
}

TEST_F(NetworkSyncPage, ControlsShowTheModuleSettings)
{
    TStartupInstance run(SyncStartup(kConfiguredIni));
    Ref<TNetworkSyncModule> sync = run.Module<TNetworkSyncModule>();
    ASSERT_TRUE(sync);
    ASSERT_EQ(SettingsOf(*sync), kConfigured);
    TControlPanelForm panel(nullptr, LastActivePageGUID, run.instance());
    TNetworkSyncConfigPageForm* page = SyncPage(panel);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(SettingsShown(*page), kConfigured);
    // The three tabs in their order.
    ASSERT_EQ(page->Tabs()->count(), 3);
    EXPECT_EQ(page->Tabs()->tabText(0), u"Transports"_s);
    EXPECT_EQ(page->Tabs()->tabText(1), u"ON AIR Sync"_s);
    EXPECT_EQ(page->Tabs()->tabText(2), u"Commands"_s);
    // The group is chosen with the spin's arrows in 0 to 100.
    EXPECT_EQ(page->GroupID()->minimum(), 0);
    EXPECT_EQ(page->GroupID()->maximum(), 100);
    auto* groupText = page->GroupID()->findChild<QLineEdit*>();
    ASSERT_NE(groupText, nullptr);
    EXPECT_TRUE(groupText->isReadOnly());
    // The client ID's hint names the computer the module takes when the ID is empty.
    EXPECT_EQ(page->ClientID()->placeholderText(), GetComputerNameCached());
}

TEST_F(NetworkSyncPage, PortEditTakesAtMostFiveDigits)
{
    TStartupInstance run(SyncStartup(kConfiguredIni));
    TControlPanelForm panel(nullptr, LastActivePageGUID, run.instance());
    TNetworkSyncConfigPageForm* page = SyncPage(panel);
    ASSERT_NE(page, nullptr);
    const struct {
        const char* Typed;
        const char* Shown;
    } cases[] = {
        {"9401", "9401"},
        {"9a4-0 1", "9401"},
        {"1234567", "12345"},
        {"70000", "70000"},
        {"abc", ""},
    };
    for (const auto& c : cases) {
        page->UDPPort()->clear();
        QTest::keyClicks(page->UDPPort(), QString::fromLatin1(c.Typed));
        EXPECT_EQ(page->UDPPort()->text(), QString::fromLatin1(c.Shown)) << c.Typed;
    }
}

TEST_F(NetworkSyncPage, OkWritesTheModuleAndTheFileAndTheNextStartReadsThemBack)
{
    // The page's edits; every case keeps UDP off.
    struct TEdits {
        QString Port;
        QString BindIP;
        bool OnAirSync;
        QString ClientID;
        int GroupID;
        QString DefaultClientID;
        QString Outgoing;
        QString Incoming;
    };
    const struct {
        const char* Name;
        TEdits Edits;
        TSyncSettings Module;
        QByteArray Ini;
    } cases[] = {
        {"every setting edited, empty lines among the incoming prefixes",
         {u"9500"_s, u"192.168.7.1"_s, false, u"Studio 9"_s, 100, u""_s, u"SEND"_s, u"\nA\n\nB B\n\n\nC\n"_s},
         {false, 9500, u"192.168.7.1"_s, false, u"Studio 9"_s, 100, u""_s, u"SEND"_s, {u"A"_s, u"B B"_s, u"C"_s}},
         "[UDP]\nEnabled=off\nPort=9500\nBindIP=192.168.7.1\n"
         "[OnAirSync]\nEnabled=off\nClientID=Studio 9\nGroupID=100\nDefaultClientID=\n"
         "[Commands]\nOutgoingPrefix=SEND\nIncomingPrefix0=A\nIncomingPrefix1=B B\nIncomingPrefix2=C\n"},
        {"a port that is no number keeps the module's; a shorter list leaves no old numbers",
         {u""_s, u""_s, true, u"Studio 1"_s, 0, u"Studio 3"_s, u""_s, u"ONLY"_s},
         {false, 9400, u""_s, true, u"Studio 1"_s, 0, u"Studio 3"_s, u""_s, {u"ONLY"_s}},
         "[UDP]\nEnabled=off\nPort=9400\nBindIP=\n"
         "[OnAirSync]\nEnabled=on\nClientID=Studio 1\nGroupID=0\nDefaultClientID=Studio 3\n"
         "[Commands]\nOutgoingPrefix=\nIncomingPrefix0=ONLY\n"},
        {"no incoming prefixes at all",
         {u"0"_s, u"10.0.0.1,10.0.0.2"_s, true, u"Studio 1"_s, 7, u"Studio 2"_s, u"TOALL"_s, u"\n\n"_s},
         {false, 0, u"10.0.0.1,10.0.0.2"_s, true, u"Studio 1"_s, 7, u"Studio 2"_s, u"TOALL"_s, {}},
         "[UDP]\nEnabled=off\nPort=0\nBindIP=10.0.0.1,10.0.0.2\n"
         "[OnAirSync]\nEnabled=on\nClientID=Studio 1\nGroupID=7\nDefaultClientID=Studio 2\n"
         "[Commands]\nOutgoingPrefix=TOALL\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto run = std::make_unique<TStartupInstance>(SyncStartup(kConfiguredIni));
        Ref<TNetworkSyncModule> sync = run->Module<TNetworkSyncModule>();
        ASSERT_TRUE(sync);
        {
            TControlPanelForm panel(nullptr, LastActivePageGUID, run->instance());
            QStringList errors;
            panel.SetErrorDisplay([&](const QString& iText) { errors << iText; });
            TNetworkSyncConfigPageForm* page = SyncPage(panel);
            ASSERT_NE(page, nullptr);
            page->UDPPort()->setText(c.Edits.Port);
            page->UDPBindIP()->setText(c.Edits.BindIP);
            page->OnAirSyncEnabled()->setChecked(c.Edits.OnAirSync);
            page->ClientID()->setText(c.Edits.ClientID);
            page->GroupID()->setValue(c.Edits.GroupID);
            page->DefaultClientID()->setText(c.Edits.DefaultClientID);
            page->OutgoingPrefix()->setText(c.Edits.Outgoing);
            page->IncomingPrefixes()->setPlainText(c.Edits.Incoming);

            // Apply hands the edits to the module and writes nothing.
            panel.ApplyClick();
            EXPECT_EQ(SettingsOf(*sync), c.Module);
            EXPECT_EQ(Sections(ConfigFile(*run, u"NetworkSync.ini"_s)), Sections(kConfiguredIni));

            // OK saves the file (the panel saves on OK unless the station says otherwise).
            panel.OkClick();
            EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
            EXPECT_TRUE(panel.IsClosed());
            EXPECT_EQ(SettingsOf(*sync), c.Module);
            EXPECT_EQ(Sections(ConfigFile(*run, u"NetworkSync.ini"_s)), Sections(c.Ini));
        }
        EXPECT_FALSE(sync->IsListening());

        // The next start of the station reads what was saved, and the page shows it.
        const TStartupOptions next = NextStart(*run);
        sync.reset();
        run.reset();
        TStartupInstance again(next);
        Ref<TNetworkSyncModule> reread = again.Module<TNetworkSyncModule>();
        ASSERT_TRUE(reread);
        EXPECT_EQ(SettingsOf(*reread), c.Module);
        TControlPanelForm panel(nullptr, LastActivePageGUID, again.instance());
        TNetworkSyncConfigPageForm* page = SyncPage(panel);
        ASSERT_NE(page, nullptr);
        TSyncSettings shown = c.Module;
        shown.Incoming = c.Module.Incoming.isEmpty() ? QStringList{QString()} : c.Module.Incoming;
        EXPECT_EQ(SettingsShown(*page), shown);
    }
}

TEST_F(NetworkSyncPage, PortAboveTheRangeIsRefusedAndNothingIsAppliedOrSaved)
{
    TStartupInstance run(SyncStartup(kConfiguredIni));
    Ref<TNetworkSyncModule> sync = run.Module<TNetworkSyncModule>();
    ASSERT_TRUE(sync);
    TControlPanelForm panel(nullptr, LastActivePageGUID, run.instance());
    QStringList errors;
    panel.SetErrorDisplay([&](const QString& iText) { errors << iText; });
    TNetworkSyncConfigPageForm* page = SyncPage(panel);
    ASSERT_NE(page, nullptr);
    const struct {
        const char* Name;
        std::function<void(TControlPanelForm&)> Click;
    } clicks[] = {
        {"Apply", [](TControlPanelForm& p) { p.ApplyClick(); }},
        {"OK", [](TControlPanelForm& p) { p.OkClick(); }},
    };
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.Name);
        errors.clear();
        page->UDPPort()->setText(u"70000"_s);
        page->UDPBindIP()->setText(u"10.9.9.9"_s);
        page->ClientID()->setText(u"Edited"_s);
        page->IncomingPrefixes()->setPlainText(u"NEW"_s);
        click.Click(panel);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(u"70000"_s) && errors[0].contains(u"65535"_s)) << errors[0].toStdString();
        EXPECT_FALSE(panel.IsClosed());
        EXPECT_EQ(SettingsOf(*sync), kConfigured);
        EXPECT_EQ(Sections(ConfigFile(run, u"NetworkSync.ini"_s)), Sections(kConfiguredIni));
        // What was typed stays on the page to be corrected.
        EXPECT_EQ(page->UDPPort()->text(), u"70000"_s);
        EXPECT_EQ(page->ClientID()->text(), u"Edited"_s);
    }
    // Corrected, the same edits go through.
    page->UDPPort()->setText(u"65535"_s);
    errors.clear();
    panel.OkClick();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    EXPECT_EQ(sync->GetUDPPort(), 65535);
    EXPECT_EQ(sync->GetOnAirSyncClientID(), u"Edited"_s);
    EXPECT_EQ(Sections(ConfigFile(run, u"NetworkSync.ini"_s))["UDP"],
              (std::vector<std::string>{"Enabled=off", "Port=65535", "BindIP=10.9.9.9"}));
    EXPECT_FALSE(sync->IsListening());
}

TEST_F(NetworkSyncPage, TabsMatchTheirReferences)
{
    TStartupInstance run(SyncStartup(kConfiguredIni));
    std::unique_ptr<TBaseConfigPageForm> made;
    for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(run.get()))
        if (adapter->GetConfigPath() == kPagePath)
            made.reset(adapter->CreatePage(nullptr, run.get(), true, nullptr));
    auto* page = dynamic_cast<TNetworkSyncConfigPageForm*>(made.get());
    ASSERT_NE(page, nullptr);
    // At the size of the control panel's page area.
    page->resize(QSize(600, 520));
    page->show();
    const char* names[] = {"network_sync_page_transports", "network_sync_page_on_air_sync",
                           "network_sync_page_commands"};
    for (int tab = 0; tab < 3; ++tab) {
        page->Tabs()->setCurrentIndex(tab);
        QApplication::processEvents();
        guitest::ExpectMatchesReference(page->grab().toImage(), QString::fromLatin1(names[tab]));
    }
}

}  // namespace
