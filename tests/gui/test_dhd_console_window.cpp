// The "DHD Console" helper window, offscreen, as the studio's start-up offers it for the DHD
// remotes made from remote.ini: offered only with an enabled DHD remote, a page per remote with
// tabs from two on; on a remote connected to a console this test plays on loopback (16-byte
// packets) the channel strips and the logic buttons drive the console, and the console's logics,
// channel switching and level reports show in the window and its monitor. The fader law is
// checked on its own as a table. Screenshots are compared with tests/gui/reference.
#include "../app/startup_instance.h"
#include "gui_pump.h"
#include "gui_reference.h"
#include "gui_shots.h"
#include "remote_forms_support.h"

#include "app/factory/factory.h"
#include "gui/buttons/zt_button.h"
#include "gui/dhdforms/dhd_console_window.h"
#include "remote/dhd/dhd_protocol.h"
#include "remote/dhd/dhd_remote.h"

#include <gtest/gtest.h>

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>

#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;
using namespace startuptest;
using namespace remoteformstest;

namespace {

constexpr const char* kStationIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n";

TStartupOptions Options(const QByteArray& iRemotes)
{
    TStartupOptions options = OfflineStartup(kStationIni);
    options.ConfigFiles[u"remote.ini"_s] = iRemotes;
    return options;
}

Ref<IHelperFormAdapter> ConsoleWindowClass(TStartupInstance& iRun)
{
    for (const Ref<IHelperFormAdapter>& adapter : AvailableHelperWindows(FactoryOf(iRun.get()), iRun.get()))
        if (dynamic_cast<IFactoryClass*>(adapter.get())->GetClassID() == u"DHDConsole"_s)
            return adapter;
    return {};
}

std::unique_ptr<TDHDHelperWindowForm> OpenWindow(TStartupInstance& iRun)
{
    Ref<IHelperFormAdapter> adapter = ConsoleWindowClass(iRun);
    if (!adapter)
        return {};
    return std::unique_ptr<TDHDHelperWindowForm>(
        dynamic_cast<TDHDHelperWindowForm*>(adapter->CreateForm(iRun.get(), nullptr)));
}

// A console on loopback: records every 16-byte packet the remote sends and sends its own.
class TConsoleSimulator {
public:
    TConsoleSimulator()
    {
        fServer.listen(QHostAddress::LocalHost);
        QObject::connect(&fServer, &QTcpServer::newConnection, [this] {
            fPeer = fServer.nextPendingConnection();
            QObject::connect(fPeer, &QTcpSocket::readyRead, [this] {
                for (const TDHDReceived& packet : fReader.Feed(fPeer->readAll()))
                    if (packet.Ok)
                        fReceived.push_back(packet.Message);
            });
        });
    }
    quint16 Port() const { return fServer.serverPort(); }
    bool Connected() const { return fPeer != nullptr; }
    void Send(const TDHDMessage& iMessage) { fPeer->write(DHDEncodeTCPPacket(iMessage)); }
    // Waits until the remote sent the message (counting from the last Forget).
    bool Saw(const TDHDMessage& iMessage)
    {
        return guitest::PumpUntil([&] { return std::ranges::find(fReceived, iMessage) != fReceived.end(); });
    }
    bool Holds(const TDHDMessage& iMessage) const { return std::ranges::find(fReceived, iMessage) != fReceived.end(); }
    void Forget() { fReceived.clear(); }

private:
    QTcpServer fServer;
    QTcpSocket* fPeer = nullptr;
    TDHDTCPPacketReader fReader;
    std::vector<TDHDMessage> fReceived;
};

// ---------------------------------------------------------------------------------------------

TEST(DHDConsoleFaderLawTest, PositionsLevelsAndFractions)
{
    struct TPosition {
        int Position;
        int SentLevel;  // 1/100 dB
    };
    // Top, 3/4 of the way up (0 dB), halfway (a little above fraction 0.5), the bottom (off).
    for (const TPosition& c : {TPosition{0, 1000}, {1024, 0}, {2047, -1299}, {4094, -12678}, {4095, -32767}})
        EXPECT_EQ(DHDFaderLevelOfPosition(c.Position), c.SentLevel) << c.Position;

    struct TLevel {
        double DB;
        int Position;
    };
    // Levels beyond the law's ends stay at its ends; +10 dB is reached at 15/16 already.
    for (const TLevel& c : {TLevel{0, 1024}, {-13, 2047}, {-127, 4095}, {-300, 4095}, {10, 256}, {12, 0}, {-8, 1664}})
        EXPECT_EQ(DHDFaderPositionOfLevel(c.DB), c.Position) << c.DB;

    // Between the points the law is linear both ways.
    EXPECT_DOUBLE_EQ(DHDFaderFractionToDB(0.03125), -99);
    EXPECT_DOUBLE_EQ(DHDFaderDBToFraction(-99), 0.03125);
    EXPECT_DOUBLE_EQ(DHDFaderFractionToDB(-1), -127);
    EXPECT_DOUBLE_EQ(DHDFaderFractionToDB(2), 10);
}

TEST(DHDConsoleMonitorTextTest, SentAndReceivedMessagesWithTheirLogicDescription)
{
    struct TCase {
        bool Sent;
        std::uint32_t ID;
        QByteArray Data;
        QString Line;
    };
    const TCase cases[] = {
        {false, 0x110E0000, QByteArray::fromHex("000C01"), u"receive: 110E0000 00 0C 01 (SETLOGIC 12 1)"_s},
        {false, 0x010E, QByteArray::fromHex("010000"), u"receive: 0000010E 01 00 00 (SETLOGIC 256 0)"_s},
        {false, 0x110E0000, QByteArray::fromHex("00"), u"receive: 110E0000 00 (?)"_s},
        {false, 0x11030000, QByteArray::fromHex("1012FF38"), u"receive: 11030000 10 12 FF 38"_s},
        {true, 0x110E0000, QByteArray::fromHex("000C01"), u"send: 110E0000 00 0C 01"_s},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(DHDConsoleMonitorText(c.Sent, c.ID, c.Data), c.Line);
}

// The window is offered with an enabled DHD remote only; a page per enabled DHD remote, captioned
// with the remote, and the tabs show from two remotes on.
TEST(DHDHelperWindowTest, OfferedAndPagedByTheEnabledDHDRemotes)
{
    const QByteArray dhdOn = "Type=DHD\nEnabled=on\nHostname=127.0.0.1\nTCPPort=1\n";
    const QByteArray dhdOff = "Type=DHD\nEnabled=off\nHostname=127.0.0.1\nTCPPort=1\n";
    const QByteArray other = "Type=TCPClient\nEnabled=on\nHost=127.0.0.1\nPort=1\n";
    struct TCase {
        QByteArray Remotes;
        int Pages;  // -1: not offered
    };
    const TCase cases[] = {
        {"[Remote0]\n" + dhdOff + "[Remote1]\n" + other, -1},
        {"[Remote0]\n" + other + "[Remote1]\n" + dhdOn, 1},
        {"[Remote0]\n" + dhdOn + "[Remote1]\n" + dhdOff + "[Remote2]\n" + other + "[Remote3]\n" + dhdOn, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Remotes.toStdString());
        TStartupInstance run(Options(c.Remotes));
        std::unique_ptr<TDHDHelperWindowForm> window = OpenWindow(run);
        if (c.Pages < 0) {
            EXPECT_FALSE(window);
            continue;
        }
        ASSERT_TRUE(window);
        EXPECT_EQ(window->windowTitle(), u"DHD Console"_s);
        ASSERT_EQ(window->Pages()->count(), c.Pages);
        window->show();
        EXPECT_EQ(window->Pages()->tabBar()->isVisible(), c.Pages >= 2);
        EXPECT_EQ(window->Pages()->currentIndex(), 0);
        int page = 0;
        for (int i = 0; i < run->GetRemoteController()->GetCount(); ++i) {
            Ref<IRemote> remote = run->GetRemoteController()->GetRemote(i);
            if (dynamic_cast<IDHDRemote*>(remote.get()) && remote->GetEnabled())
                EXPECT_EQ(window->Pages()->tabText(page++), remote->GetCaption());
        }
        // A remote without a Toolbox channel list has no strips.
        EXPECT_TRUE(window->Consoles().front()->Faders().empty());
    }
}

// On a remote talking to the simulated console: the strips and buttons send what they stand for,
// and what the console reports shows.
TEST(DHDHelperWindowTest, StripsAndLogicButtonsDriveTheConsoleAndFollowIt)
{
    TConsoleSimulator console;
    // Button 0 toggles logic 12 and lights on it; button 1 is a tally on logic 20 lit by logic 21;
    // button 2 an inverse tally on logic 30 with the default colour; an unknown mode is a toggle.
    const QByteArray remotes = "[Remote0]\nType=DHD\nEnabled=off\nHostname=127.0.0.1\nTCPPort="
        + QByteArray::number(console.Port())
        + "\nConsoleButton0Caption=Mic\nConsoleButton0Logic=12\nConsoleButton0LamptSource=12\n"
          "ConsoleButton0Color=65280\n"
          "ConsoleButton1Caption=Talk\nConsoleButton1Logic=20\nConsoleButton1Mode=Tally\n"
          "ConsoleButton1LamptSource=21\n"
          "ConsoleButton2Caption=Mute\nConsoleButton2Logic=30\nConsoleButton2Mode=InverseTally\n"
          "ConsoleButton3Caption=Odd\nConsoleButton3Logic=40\nConsoleButton3Mode=tally\n";
    TStartupInstance run(Options(remotes));
    Ref<IRemote> item = run->GetRemoteController()->GetRemote(0);
    auto* remote = dynamic_cast<IDHDRemote*>(item.get());
    ASSERT_TRUE(remote);
    remote->GetToolboxFaderChannels()->SetValue(u"0x0012"_s, u"Mic 1;0x0101;0x0102;0x0034"_s);
    remote->GetToolboxFaderChannels()->SetValue(u"0x0005"_s, u"CD 1;0x00A3;0x00A4;0x0035"_s);
    item->SetEnabled(true);
    item->SetActive(true);
    ASSERT_TRUE(guitest::PumpUntil([&] { return console.Connected(); }));

    std::unique_ptr<TDHDHelperWindowForm> window = OpenWindow(run);
    ASSERT_TRUE(window);
    ASSERT_EQ(window->Consoles().size(), 1u);
    TDHDConsoleForm* form = window->Consoles().front();
    window->resize(760, 600);
    window->show();

    // Each configured logic and lamp source is asked for once the window opens.
    const TDHDConsoleType type = remote->GetConsoleType();
    for (int logic : {12, 20, 21, 30, 40})
        EXPECT_TRUE(console.Saw(DHDLogicRequestMessage(type, logic))) << logic;
    const auto& buttons = form->LogicButtons();
    ASSERT_EQ(buttons.size(), 20u);
    EXPECT_EQ(buttons[0].Button->Caption(), u"Mic"_s);
    EXPECT_EQ(buttons[1].Config.Mode, DHDConsole::bmTally);
    EXPECT_EQ(buttons[2].Config.Color, TColor(3951847));
    EXPECT_EQ(buttons[3].Config.Mode, DHDConsole::bmToggle);

    // The strips in the channel list's order, captioned with the channels' names.
    ASSERT_EQ(form->Faders().size(), 2u);
    TDHDConsoleFaderForm* mic = *std::ranges::find_if(form->Faders(), [](auto* f) { return f->Number() == 0x12; });
    EXPECT_EQ(mic->ChannelButton()->Caption(), u"Mic 1"_s);

    // The console reports: logic 12 on (button 0 lights in its colour, the monitor shows it), logic
    // 21 on (button 1 lights, not through its own logic 20), channel 0x12 switched on and to PFL
    // by its logics and its level at 0 dB.
    console.Send({DHD_ID_LOGIC, QByteArray::fromHex("000C01")});
    console.Send({DHD_ID_LOGIC, QByteArray::fromHex("001501")});
    console.Send({DHD_ID_LOGIC, QByteArray::fromHex("010101")});
    console.Send({DHD_ID_LOGIC, QByteArray::fromHex("010201")});
    console.Send({DHD_ID_FADER_LEVEL, QByteArray::fromHex("10120000")});
    ASSERT_TRUE(guitest::PumpUntil([&] {
        return buttons[0].LampState && buttons[1].LampState && mic->Fader()->value() == 1024
            && mic->OnButton()->Color() == TDHDConsoleFaderForm::kOnColor
            && mic->PFLButton()->Color() == RGBToColor(0xFF, 0xFF, 0x00);
    })) << form->Monitor()->toPlainText().toStdString();
    EXPECT_TRUE(form->Monitor()->toPlainText().contains(u": receive: 110E0000 00 0C 01 (SETLOGIC 12 1)"_s))
        << form->Monitor()->toPlainText().toStdString();
    EXPECT_EQ(buttons[0].Button->Color(), TColor(65280));
    EXPECT_TRUE(buttons[0].LogicState);
    EXPECT_FALSE(buttons[1].LogicState);
    EXPECT_FALSE(buttons[2].LampState);
    EXPECT_EQ(mic->Fader()->toolTip(), QLocale().toString(0.0, 'f', 1) + u" dB"_s);

    // The buttons: a toggle sends the opposite of its logic's state; tallies send on press and
    // release; a right click only selects.
    struct TClick {
        int Button;
        Qt::MouseButton Mouse;
        std::vector<TDHDMessage> Sent;
    };
    const TClick clicks[] = {
        {0, Qt::LeftButton, {DHDLogicMessage(type, 12, false)}},
        {1, Qt::LeftButton, {DHDLogicMessage(type, 20, true), DHDLogicMessage(type, 20, false)}},
        {2, Qt::LeftButton, {DHDLogicMessage(type, 30, false), DHDLogicMessage(type, 30, true)}},
        {3, Qt::LeftButton, {DHDLogicMessage(type, 40, true)}},
    };
    for (const TClick& c : clicks) {
        SCOPED_TRACE(c.Button);
        QTest::mouseClick(buttons[c.Button].Button, c.Mouse);
        for (const TDHDMessage& message : c.Sent)
            EXPECT_TRUE(console.Saw(message));
        EXPECT_EQ(form->LastButton(), c.Button);
    }
    // Press and release of a tally go in that order.
    console.Forget();
    QTest::mousePress(buttons[1].Button, Qt::LeftButton);
    EXPECT_TRUE(console.Saw(DHDLogicMessage(type, 20, true)));
    EXPECT_FALSE(console.Holds(DHDLogicMessage(type, 20, false)));
    QTest::mouseRelease(buttons[1].Button, Qt::LeftButton);
    EXPECT_TRUE(console.Saw(DHDLogicMessage(type, 20, false)));
    // The console's level report moved the fader and no level went back.
    EXPECT_FALSE(console.Holds(DHDFaderLevelMessage(type, 4096 + 0x12, 0)));
    console.Forget();
    QTest::mouseClick(buttons[4].Button, Qt::RightButton);
    QTest::mouseClick(buttons[2].Button, Qt::RightButton);
    EXPECT_EQ(form->LastButton(), 2);

    // The strip: ON and PFL send the opposite of the channel's state; the fader its level.
    mic->OnButton()->Click();
    EXPECT_TRUE(console.Saw(DHDFaderOnMessage(type, 4096 + 0x12, false)));
    mic->PFLButton()->Click();
    EXPECT_TRUE(console.Saw(DHDPFLMessage(type, 4096 + 0x12, false, false)));
    // The right clicks sent nothing before these.
    EXPECT_FALSE(console.Holds(DHDLogicMessage(type, 30, true)));
    EXPECT_FALSE(console.Holds(DHDLogicMessage(type, 30, false)));
    mic->Fader()->setValue(2047);
    EXPECT_TRUE(console.Saw(DHDFaderLevelMessage(type, 4096 + 0x12, -1299)));
    mic->Fader()->setValue(4095);
    EXPECT_TRUE(console.Saw(DHDFaderLevelMessage(type, 4096 + 0x12, -32767)));
    // A later report moves the fader the user had moved: -10 dB is 9/16 of the travel.
    console.Send({DHD_ID_FADER_LEVEL, QByteArray::fromHex("1012FC18")});
    EXPECT_TRUE(guitest::PumpUntil([&] { return mic->Fader()->value() == 1792; })) << mic->Fader()->value();
    EXPECT_FALSE(console.Holds(DHDFaderLevelMessage(type, 4096 + 0x12, -1000)));

    auto* pages = form->findChild<QTabWidget*>(u"Pages"_s);
    ASSERT_TRUE(pages);
    pages->setCurrentIndex(0);
    QApplication::processEvents();
    guitest::SaveScreenshot(window.get(), u"dhd_console_window_channels"_s);
    guitest::ExpectMatchesReference(pages->grab().toImage(), u"dhd_console_window_channels"_s);
    pages->setCurrentIndex(1);
    QApplication::processEvents();
    guitest::SaveScreenshot(window.get(), u"dhd_console_window_logics"_s);
    guitest::ExpectMatchesReference(pages->grab().toImage(), u"dhd_console_window_logics"_s);

    // "Edit..." on button 1: the dialog shows its settings; leaving the logic with an empty lamp
    // source copies it there; OK gives the button its settings, asks the console for the new
    // logic and stores the values in remote.ini at once. Cancel changes nothing.
    struct TEdit {
        bool Ok;
        QStringList Shown;  // label, logic, mode, lamp source
    };
    const TEdit edits[] = {{true, {u"Talk"_s, u"20"_s, u"Tally"_s, u"21"_s}},
                           {false, {u"Jingle"_s, u"77"_s, u"Tally (inverse)"_s, u"77"_s}}};
    console.Forget();
    for (const TEdit& e : edits) {
        SCOPED_TRACE(e.Ok);
        QStringList shown;
        QString lampAfterLogic;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = dynamic_cast<TDHDConsoleButtonConfigForm*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            answer.stop();
            shown = {dialog->Label()->text(), dialog->Logic()->text(), dialog->Mode()->currentText(),
                     dialog->LampSource()->text()};
            dialog->Label()->setText(e.Ok ? u"Jingle"_s : u"Never"_s);
            dialog->LampSource()->clear();
            dialog->Logic()->setText(u"77"_s);
            emit dialog->Logic()->editingFinished();
            lampAfterLogic = dialog->LampSource()->text();
            dialog->Mode()->setCurrentIndex(2);
            if (e.Ok) {
                guitest::SaveScreenshot(dialog, u"dhd_console_button_dialog"_s);
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        answer.start(10);
        form->EditButton(1);
        EXPECT_EQ(shown, e.Shown);
        EXPECT_EQ(lampAfterLogic, u"77"_s);
        EXPECT_EQ(buttons[1].Button->Caption(), u"Jingle"_s);
        EXPECT_EQ(buttons[1].Config.Logic, 77);
        EXPECT_EQ(buttons[1].Config.LampSource, 77);
        EXPECT_EQ(buttons[1].Config.Mode, DHDConsole::bmInverseTally);
    }
    EXPECT_TRUE(console.Saw(DHDLogicRequestMessage(type, 77)));
    const QByteArray saved = SavedPart(run, u"remote"_s);
    for (const char* line : {"ConsoleButton1Caption=Jingle", "ConsoleButton1Logic=77",
                             "ConsoleButton1LamptSource=77", "ConsoleButton1Mode=InverseTally",
                             "ConsoleButton0Caption=Mic"})
        EXPECT_TRUE(saved.contains(line)) << line << "\n" << saved.toStdString();
    EXPECT_EQ(remote->GetConsoleConfig()->ReadInteger(u"Button1Logic"_s, 0), 77);
    item->SetActive(false);
}

}  // namespace
