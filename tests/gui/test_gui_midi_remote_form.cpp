// The MIDI remote's dialog, offscreen, on MIDI remotes the program's start-up made from
// remote.ini, with the MIDI module on JACK MIDI of the test JACK server: a JACK client of the
// test's own plays the controllers. The dialog shows the stored device and commands; Cancel leaves
// the remote as it was; OK stores the edits, which the remotes page saves and a second start-up
// reads back; the monitor shows what the picked device sends and nothing of another device, holds
// the device only while it is on, and a double-click on a message makes a command of it; a running
// remote's device is shown, not taken. Screenshots go to SENDALON_SCREENSHOT_DIR when it is set.
#include "../app/startup_instance.h"
#include "../remote/jack_midi_peer.h"
#include "remote_forms_support.h"
#include "gui_pump.h"
#include "gui_shots.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/enums/enum_conv.h"
#include "classes/xml/strings.h"
#include "gui/config/dialog_base.h"
#include "gui/listpages/list_pages.h"
#include "gui/remoteforms/midi_remote_form.h"
#include "remote/midi/midi_module.h"
#include "remote/midi/midi_remote.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeView>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace miditest;
using namespace remoteformstest;
using namespace startuptest;

namespace {

// A command as "status data1 condition data2 enabled text".
QString Describe(IMidiCommand* iCommand)
{
    return u"%1 %2 %3 %4 %5 %6"_s.arg(iCommand->GetStatus())
        .arg(iCommand->GetData1())
        .arg(TEnum<TDataCondition>::ToKey(iCommand->GetData2Condition()))
        .arg(iCommand->GetData2())
        .arg(iCommand->GetEnabled() ? u"on"_s : u"off"_s)
        .arg(iCommand->GetCommand());
}

QStringList Describe(IMidiCommandList* iList)
{
    QStringList texts;
    for (const Ref<IMidiCommand>& command : iList->GetCommands())
        texts << Describe(command.get());
    return texts;
}

// What a tree shows: the cells of every row joined by "|", a check box's state in front.
QStringList Rows(QAbstractItemView* iTree)
{
    QAbstractItemModel* model = iTree->model();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        const QVariant check = model->index(row, 0).data(Qt::CheckStateRole);
        if (check.isValid())
            cells << (check.toInt() == Qt::Checked ? u"[x]"_s : u"[ ]"_s);
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->index(row, column).data().toString();
        rows << cells.join(u'|');
    }
    return rows;
}

QStringList Headers(QAbstractItemView* iTree)
{
    QStringList captions;
    for (int column = 0; column < iTree->model()->columnCount(); ++column)
        captions << iTree->model()->headerData(column, Qt::Horizontal).toString();
    return captions;
}

// A double-click on a row as the window system delivers it: press and release, then press,
// double-click and release.
void DoubleClick(QAbstractItemView* iView, const QModelIndex& iIndex)
{
    QWidget* viewport = iView->viewport();
    const QPoint at = iView->visualRect(iIndex).center();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonDblClick}) {
        QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &event);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
}

// Runs iOpen (which shows a dialog modally) and, once the dialog is up, iWork on it; returns
// whether a dialog came up.
bool WithModalDialog(const std::function<void()>& iOpen, const std::function<void(TBaseConfigForm*)>& iWork)
{
    bool seen = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<TBaseConfigForm*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer.stop();
        seen = true;
        iWork(dialog);
    });
    timer.start(10);
    iOpen();
    timer.stop();
    return seen;
}

class MidiRemoteFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fServer = std::make_unique<TTestJackServer>();
        fServer->Require();
        if (IsSkipped() || HasFailure())
            return;
        // Before the instance: the module reads the device lists when it starts.
        fPeer = std::make_unique<TJackMidiPeer>(2, 0);
        ASSERT_TRUE(fPeer->IsOpen()) << "no JACK client on server " << fServer->Name().constData();
    }
    void TearDown() override
    {
        fPeer.reset();
        fServer.reset();
    }

    // remote.ini: 0 on the second port with two commands, 1 on the first port, 2 with a number
    // beyond any list.
    QByteArray Remotes() const
    {
        return u"[Remote0]\nType=MIDI\nEnabled=off\nDevice=%1\n"
               "Command0_Type=MidiCommand\nCommand0_Status=176\nCommand0_Data1=7\nCommand0_Data2Condition=Any\n"
               "Command0_Command=FADER $DATA2\n"
               "Command1_Type=MidiCommand\nCommand1_Enabled=off\nCommand1_Status=144\nCommand1_Data1=60\n"
               "Command1_Data2=100\nCommand1_Data2Condition=GreaterOrEqual\nCommand1_Command=PLAYER 1 START\n"
               "[Remote1]\nType=MIDI\nEnabled=on\nDevice=%2\n"
               "[Remote2]\nType=MIDI\nEnabled=off\nDevice=%3\n"_s.arg(fIn1)
                   .arg(fIn0)
                   .arg(999)
                   .toUtf8();
    }

    std::unique_ptr<TStartupInstance> Start(const QByteArray& iRemotes)
    {
        TStartupOptions options = OfflineStartup();
        options.ConfigFiles[u"remote.ini"_s] = iRemotes;
        auto run = std::make_unique<TStartupInstance>(options);
        Ref<TMidiModule> module = run->Module<TMidiModule>();
        EXPECT_TRUE(module) << "start-up made no MIDI module";
        EXPECT_TRUE(module && module->GetBackend() == TMidiBackend::mbJack);
        return run;
    }

    // A start-up with Remotes() numbered as the module numbers the peer's ports. The module reads
    // the server's sending ports once, in the server's order, and other tests' JACK clients come
    // and go on the same server: when the numbers moved before the module read them, they are
    // taken again and the program started afresh.
    std::unique_ptr<TStartupInstance> StartNumbered()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const QStringList ports = fPeer->ServerPorts(true);
            fIn0 = int(ports.indexOf(fPeer->Source(0)));
            fIn1 = int(ports.indexOf(fPeer->Source(1)));
            std::unique_ptr<TStartupInstance> run = Start(Remotes());
            Ref<TMidiModule> module = run->Module<TMidiModule>();
            if (!module)
                return run;
            if (module->GetInputDevices()->IndexOf(fPeer->Source(0)) == fIn0
                && module->GetInputDevices()->IndexOf(fPeer->Source(1)) == fIn1 && fIn0 >= 0 && fIn1 >= 0)
                return run;
        }
        ADD_FAILURE() << "the JACK server's MIDI ports kept changing";
        return nullptr;
    }

    static QStringList InputDevices(TStartupInstance& iRun)
    {
        return iRun.Module<TMidiModule>()->GetInputDevices()->ToStringArray();
    }

    static Ref<IMidiRemote> Remote(TStartupInstance& iRun, int iIndex)
    {
        return QueryRef<IMidiRemote>(iRun->GetRemoteController()->GetRemote(iIndex));
    }

    static std::unique_ptr<TMidiRemoteConfigForm> Open(TStartupInstance& iRun, IMidiRemote* iRemote)
    {
        std::unique_ptr<TBaseConfigForm> form = OpenConfigForm(iRun, iRemote);
        if (!dynamic_cast<TMidiRemoteConfigForm*>(form.get()))
            return nullptr;
        form->show();
        return std::unique_ptr<TMidiRemoteConfigForm>(static_cast<TMidiRemoteConfigForm*>(form.release()));
    }

    // The monitor's rows once iCount have come, else what there is after the limit.
    static QStringList WaitForMonitor(TMidiRemoteConfigForm* iForm, int iCount)
    {
        guitest::PumpUntil([&] { return iForm->Monitor()->model()->rowCount() >= iCount; }, std::chrono::seconds(30));
        return Rows(iForm->Monitor());
    }

    std::unique_ptr<TTestJackServer> fServer;
    std::unique_ptr<TJackMidiPeer> fPeer;
    int fIn0 = -1;
    int fIn1 = -1;
};

}  // namespace

// The dialog shows the stored device and commands (a device number beyond the list as the last
// device); edits on the device and the command list are dropped by Cancel and stored by OK, with
// a command added on the list page through its dialog; the remotes page's "Configure" opens this
// dialog; the page saves, and a second start-up reads back.
TEST_F(MidiRemoteFormTest, LoadsTheRemoteStoresOnOkOnlyAndSurvivesARestart)
{
    std::unique_ptr<TStartupInstance> run = StartNumbered();
    ASSERT_TRUE(run);
    Ref<IMidiRemote> remote = Remote(*run, 0);
    ASSERT_TRUE(remote);
    const QStringList stored = {u"176 7 Any 0 on FADER $DATA2"_s, u"144 60 GreaterOrEqual 100 off PLAYER 1 START"_s};
    ASSERT_EQ(Describe(remote->GetCommands().get()), stored);

    {
        std::unique_ptr<TMidiRemoteConfigForm> form = Open(*run, remote.get());
        ASSERT_TRUE(form);
        EXPECT_EQ(form->windowTitle(), u"MIDI Configuration"_s);
        EXPECT_EQ(form->Pages()->tabText(0), u"General"_s);
        EXPECT_EQ(form->Pages()->tabText(1), u"Commands"_s);
        QStringList devices;
        for (int i = 0; i < form->Device()->count(); ++i)
            devices << form->Device()->itemText(i);
        EXPECT_EQ(devices, InputDevices(*run));
        EXPECT_EQ(form->Device()->currentIndex(), fIn1);
        EXPECT_TRUE(form->Device()->isEnabled());
        EXPECT_TRUE(form->MonitorEnable()->isEnabled());
        EXPECT_FALSE(form->MonitorEnable()->isChecked());
        EXPECT_EQ(Headers(form->Monitor()), (QStringList {u"Status/Channel"_s, u"Data1"_s, u"Data2"_s}));
        auto* commands = form->CommandsPage()->TreeView();
        EXPECT_EQ(Headers(commands), (QStringList {u"St/Ch"_s, u"D1"_s, u"?"_s, u"D2"_s, u"Command"_s}));
        EXPECT_EQ(Rows(commands),
                  (QStringList {u"[x]|176 (B0)|7 (07)|*||FADER $DATA2"_s,
                                u"[ ]|144 (90)|60 (3C)|>=|100 (64)|PLAYER 1 START"_s}));
        form->Pages()->setCurrentIndex(1);
        form->resize(560, 420);
        QApplication::processEvents();
        guitest::SaveScreenshot(form.get(), u"midi_remote_form_commands"_s);

        // Edits of the working copy: another device, a command changed, one removed.
        form->Device()->setCurrentIndex(fIn0);
        form->WorkingCommands()->GetCommand(0)->SetCommand(u"FADER 2 $DATA2"_s);
        form->WorkingCommands()->Delete(1);
        form->CancelClick();
        EXPECT_EQ(form->Result(), TConfigFormResult::cfrCancel);
        EXPECT_EQ(remote->GetDevice(), fIn1);
        EXPECT_EQ(Describe(remote->GetCommands().get()), stored);
    }
    {
        std::unique_ptr<TMidiRemoteConfigForm> form = Open(*run, remote.get());
        form->Device()->setCurrentIndex(fIn0);
        form->WorkingCommands()->GetCommand(0)->SetCommand(u"FADER 2 $DATA2"_s);
        form->WorkingCommands()->GetCommand(1)->SetEnabled(true);
        // A command added by hand on the list page: the command's dialog, OK there.
        TEditMidiCommandsForm* page = form->CommandsPage();
        QStringList addable;
        for (const Ref<IFactoryClass>& c : page->AddClasses())
            addable << c->GetClassID();
        ASSERT_EQ(addable, QStringList {u"MidiCommand"_s});
        const bool opened = WithModalDialog([&] { page->AddClass(0); },
                                            [&](TBaseConfigForm* iDialog) {
                                                auto* command = dynamic_cast<TMidiCommandConfigForm*>(iDialog);
                                                if (!command) {
                                                    iDialog->CancelClick();
                                                    return;
                                                }
                                                command->Status()->setCurrentIndex(0xB1);
                                                command->Data1()->setCurrentIndex(9);
                                                command->Data2Condition()->setCurrentIndex(2);
                                                command->Data2()->setCurrentIndex(10);
                                                command->Command()->setEditText(u"ADDED"_s);
                                                command->OkClick();
                                            });
        EXPECT_TRUE(opened) << "Add opened no command dialog";
        EXPECT_TRUE(
            guitest::PumpUntil([&] { return page->TreeView()->model()->rowCount() == 3; }, std::chrono::seconds(10)));
        EXPECT_EQ(Rows(page->TreeView()).value(2), u"[x]|177 (B1)|9 (09)|<|10 (0A)|ADDED"_s);
        form->OkClick();
        EXPECT_EQ(form->Result(), TConfigFormResult::cfrOK);
    }
    const QStringList edited = {u"176 7 Any 0 on FADER 2 $DATA2"_s, u"144 60 GreaterOrEqual 100 on PLAYER 1 START"_s,
                                u"177 9 Less 10 on ADDED"_s};
    EXPECT_EQ(remote->GetDevice(), fIn0);
    EXPECT_EQ(Describe(remote->GetCommands().get()), edited);

    {
        // A device number beyond the list shows as the last device, which OK stores.
        Ref<IMidiRemote> beyond = Remote(*run, 2);
        std::unique_ptr<TMidiRemoteConfigForm> form = Open(*run, beyond.get());
        ASSERT_TRUE(form);
        EXPECT_EQ(form->Device()->currentIndex(), form->Device()->count() - 1);
        form->OkClick();
        EXPECT_EQ(beyond->GetDevice(), form->Device()->count() - 1);
    }

    // From the remotes page, as an operator opens it: the MIDI dialog comes up; Cancel there.
    std::unique_ptr<TRemotesConfigPageForm> page = ShowRemotesPage(*run);
    ASSERT_TRUE(page);
    const TClassInfo* opened = ConfigureRow(page.get(), 0, [&](TBaseConfigForm* iDialog) {
        iDialog->findChild<QComboBox*>(u"cbDevice"_s)->setCurrentIndex(fIn1);
        iDialog->findChild<QPushButton*>(u"btnCancel"_s)->click();
    });
    EXPECT_EQ(opened, &TMidiRemoteConfigForm::ClassInfo());
    EXPECT_EQ(remote->GetDevice(), fIn0);

    page->SaveSettings();
    const QByteArray saved = SavedPart(*run, u"remote"_s);
    page.reset();
    remote.reset();
    run.reset();
    std::unique_ptr<TStartupInstance> again = Start(saved);
    Ref<IMidiRemote> reread = Remote(*again, 0);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->GetDevice(), fIn0);
    EXPECT_EQ(Describe(reread->GetCommands().get()), edited);
}

// The monitor: on, it holds the picked device and shows what that device sends (a
// system-exclusive message as its bytes) and nothing of another device; a double-click on a short
// message opens a new command's dialog filled from it, whose Cancel adds nothing and whose OK adds
// the command and marks the message; learned twice, it gives two commands; a system-exclusive
// message is refused. Off, or with the dialog closed, the device is given back; on again, the
// list starts empty. OK then gives the remote the learned commands.
TEST_F(MidiRemoteFormTest, TheMonitorShowsThePickedDeviceAndADoubleClickLearnsACommand)
{
    std::unique_ptr<TStartupInstance> run = StartNumbered();
    ASSERT_TRUE(run);
    Ref<IMidiRemote> remote = Remote(*run, 0);
    Ref<IMidiRemote> other = Remote(*run, 2);
    ASSERT_TRUE(remote && other);
    // The remote on the first port stays off here: the monitors alone open the ports.
    Remote(*run, 1)->SetActive(false);
    other->SetDevice(fIn0);
    // Connections to the peer's ports beside the dialogs' (none when this test runs alone).
    const int others0 = fPeer->SourceConnections(0);
    const int others1 = fPeer->SourceConnections(1);

    std::unique_ptr<TMidiRemoteConfigForm> form = Open(*run, remote.get());
    std::unique_ptr<TMidiRemoteConfigForm> second = Open(*run, other.get());
    ASSERT_TRUE(form && second);
    QStringList shown;
    form->SetMessageDisplay([&](const QString& iText) { shown << iText; });
    form->MonitorEnable()->click();
    second->MonitorEnable()->click();
    ASSERT_TRUE(form->MonitorEnable()->isChecked());
    EXPECT_TRUE(form->DeviceAcquired());
    EXPECT_FALSE(form->Device()->isEnabled());
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u"; "_s).toStdString();
    ASSERT_TRUE(guitest::PumpUntil(
        [&] { return fPeer->SourceConnections(1) > others1 && fPeer->SourceConnections(0) > others0; },
        std::chrono::seconds(30)))
        << "the monitors did not open their devices";

    fPeer->Send(0, Bytes({0xB0, 0x07, 0x40}));
    fPeer->Send(1, Bytes({0x90, 0x3C, 0x64}));
    ASSERT_EQ(WaitForMonitor(second.get(), 1), QStringList {u"176 (B0)|7 (07)|64 (40)"_s});
    fPeer->Send(1, Bytes({0xF0, 0x7D, 0x01, 0xF7}));
    const QStringList expected = {u"144 (90)|60 (3C)|100 (64)"_s, u"SYSEX||F0 7D 01 F7"_s};
    EXPECT_EQ(WaitForMonitor(form.get(), 2), expected);
    // Whatever the other device sent reached both dialogs' queues together.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    EXPECT_EQ(Rows(form->Monitor()), expected);
    EXPECT_EQ(Rows(second->Monitor()), QStringList {u"176 (B0)|7 (07)|64 (40)"_s});
    second.reset();
    EXPECT_TRUE(guitest::PumpUntil([&] { return fPeer->SourceConnections(0) == others0; }, std::chrono::seconds(30)))
        << "closing the dialog kept its device open";

    // A system-exclusive message makes no command.
    form->LearnMessage(1);
    EXPECT_EQ(shown, QStringList {u"SYSEX messages cannot be used for commands."_s});
    EXPECT_EQ(form->WorkingCommands()->GetCount(), 2);

    // A double-click on the short message's row, as the operator makes it; Cancel, OK, and OK again.
    QTreeView* monitor = form->Monitor();
    form->resize(560, 480);
    QApplication::processEvents();
    const QModelIndex first = monitor->indexAt(monitor->visualRect(monitor->model()->index(0, 1)).center());
    ASSERT_EQ(first.row(), 0);
    struct TLearn {
        const char* Button;
        int Condition;  // chosen in the command's dialog
        const char* Text;
        int Commands;  // in the working copy after it
    };
    const TLearn learns[] = {{"btnCancel", 0, "DROPPED", 2}, {"btnOk", 0, "PLAYER 1 START", 3}, {"btnOk", 6, "ANY", 4}};
    for (const TLearn& learn : learns) {
        SCOPED_TRACE(learn.Text);
        QStringList filled;
        bool data2Greyed = false;
        const bool opened
            = WithModalDialog([&] { DoubleClick(monitor, first); },
                              [&](TBaseConfigForm* iDialog) {
                                  auto* command = dynamic_cast<TMidiCommandConfigForm*>(iDialog);
                                  if (!command) {
                                      iDialog->CancelClick();
                                      return;
                                  }
                                  filled = {QString::number(command->Status()->count()),
                                            command->Status()->currentText(),
                                            command->Data1()->currentText(),
                                            command->Data2Condition()->currentText(),
                                            command->Data2()->currentText(),
                                            command->Command()->currentText()};
                                  if (learn.Commands == 3)
                                      guitest::SaveScreenshot(command, u"midi_command_form"_s);
                                  command->Data2Condition()->setCurrentIndex(learn.Condition);
                                  data2Greyed = !command->Data2()->isEnabled();
                                  command->Command()->setEditText(QString::fromLatin1(learn.Text));
                                  command->findChild<QPushButton*>(QString::fromLatin1(learn.Button))->click();
                              });
        ASSERT_TRUE(opened) << "the double-click opened no dialog";
        EXPECT_EQ(filled, (QStringList {u"240"_s, u"144 (90)"_s, u"60 (3C)"_s, u"="_s, u"100 (64)"_s, u""_s}));
        EXPECT_EQ(data2Greyed, learn.Condition == 6);
        EXPECT_EQ(form->WorkingCommands()->GetCount(), learn.Commands);
        EXPECT_EQ(monitor->model()->index(0, 0).data(Qt::DecorationRole).isNull(), learn.Commands == 2)
            << "the check mark follows the first command made of the message";
    }
    EXPECT_TRUE(monitor->model()->index(1, 0).data(Qt::DecorationRole).isNull());
    guitest::SaveScreenshot(form.get(), u"midi_remote_form_monitor"_s);

    // Off gives the device back and frees the picker; on again starts an empty list.
    form->MonitorEnable()->click();
    EXPECT_FALSE(form->DeviceAcquired());
    EXPECT_TRUE(form->Device()->isEnabled());
    EXPECT_TRUE(guitest::PumpUntil([&] { return fPeer->SourceConnections(1) == others1; }, std::chrono::seconds(30)));
    form->MonitorEnable()->click();
    EXPECT_TRUE(form->DeviceAcquired()) << shown.join(u"; "_s).toStdString();
    EXPECT_EQ(form->Monitor()->model()->rowCount(), 0);

    form->OkClick();
    EXPECT_EQ(Describe(remote->GetCommands().get()),
              (QStringList {u"176 7 Any 0 on FADER $DATA2"_s, u"144 60 GreaterOrEqual 100 off PLAYER 1 START"_s,
                            u"144 60 Equals 100 on PLAYER 1 START"_s, u"144 60 Any 100 on ANY"_s}));
    form.reset();
    EXPECT_TRUE(guitest::PumpUntil([&] { return fPeer->SourceConnections(1) == others1; }, std::chrono::seconds(30)))
        << "closing the dialog kept its device open";
}

// A running remote holds its device: the dialog shows the monitor on and greyed with the picker,
// shows what the device sends without taking it, and leaves the remote holding it after closing.
// With the remote off, a device that cannot be opened leaves the monitor off with the module's
// error shown.
TEST_F(MidiRemoteFormTest, ARunningRemotesDeviceIsShownNotTakenAndAFailedOpenLeavesTheMonitorOff)
{
    std::unique_ptr<TStartupInstance> run = StartNumbered();
    ASSERT_TRUE(run);
    Ref<IMidiRemote> running = Remote(*run, 1);
    ASSERT_TRUE(running);
    running->SetActive(true);
    ASSERT_TRUE(running->GetActive());
    ASSERT_TRUE(guitest::PumpUntil([&] { return fPeer->SourceConnections(0) > 0; }, std::chrono::seconds(30)));
    {
        std::unique_ptr<TMidiRemoteConfigForm> form = Open(*run, running.get());
        ASSERT_TRUE(form);
        EXPECT_EQ(form->Device()->currentIndex(), fIn0);
        EXPECT_FALSE(form->Device()->isEnabled());
        EXPECT_TRUE(form->MonitorEnable()->isChecked());
        EXPECT_FALSE(form->MonitorEnable()->isEnabled());
        EXPECT_FALSE(form->DeviceAcquired());
        fPeer->Send(0, Bytes({0x80, 0x3C, 0x00}));
        EXPECT_EQ(WaitForMonitor(form.get(), 1), QStringList {u"128 (80)|60 (3C)|0 (00)"_s});
        form->OkClick();
    }
    QApplication::processEvents();
    EXPECT_TRUE(running->GetActive());
    EXPECT_GT(fPeer->SourceConnections(0), 0) << "closing the dialog took the running remote's device";
    running->SetActive(false);

    // The module refuses a number outside its list; the picker is made to hold one by hand.
    Ref<IMidiRemote> idle = Remote(*run, 2);
    std::unique_ptr<TMidiRemoteConfigForm> form = Open(*run, idle.get());
    QStringList shown;
    form->SetMessageDisplay([&](const QString& iText) { shown << iText; });
    form->Device()->addItem(u"gone"_s);
    form->Device()->setCurrentIndex(form->Device()->count() - 1);
    form->MonitorEnable()->click();
    EXPECT_FALSE(form->MonitorEnable()->isChecked());
    EXPECT_FALSE(form->DeviceAcquired());
    EXPECT_TRUE(form->Device()->isEnabled());
    EXPECT_EQ(shown, QStringList {u"Invalid device"_s});
}
