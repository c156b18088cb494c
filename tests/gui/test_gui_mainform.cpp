// The playout studio's main form on the offline engine: a fresh root folder, a playlist of
// generated WAV files loaded through the toolbar's Open, automation switched on from the control
// bar and the files played one after the other (read back from the control and the grid); a
// remote's message shown without holding the event loop; and the name and socket through which a
// second start finds the running studio of the same root folder.
#include "../netsync_instance_guard.h"
#include "../playout/playout_engine_bed.h"
#include "../playout/playout_test_wav.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "app/startup/program/program_setup.h"
#include "audio/items/audio_model_classes.h"
#include "fileitems/import/file_import.h"
#include "gui/buttons/zt_button.h"
#include "gui/dialogs/dialogs.h"
#include "gui/grid/playback_grid.h"
#include "classes/system/bug_report.h"
#include "gui/mainform/audio_report.h"
#include "gui/mainform/instance_window.h"
#include "gui/mainform/main_form.h"
#include "gui/mainform/main_window.h"
#include "audio/input/audio_device_list.h"
#include "audio/module/bass_audio_module.h"
#include "audio/routing/audio_routing.h"
#include "gui/skins/skin_manager.h"
#include "gui/toolwin/time_tool_window.h"
#include "gui/toolwin/tool_window_list.h"
#include "playlist/factory/playlist_factory.h"
#include "playlistio/formats/playlist_formats.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_module.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

#include <gtest/gtest.h>

#include "mainform_test_bed.h"

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

using guitest::PumpUntil;

constexpr int kBlock = 480;

class MainFormTest : public guitest::TMainFormTestBase {
protected:
    explicit MainFormTest(const QByteArray& iIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n")
        : TMainFormTestBase(iIni)
    { }

    // Three generated files of iSeconds each and an M3U that lists them.
    QString WritePlaylist(double iSeconds)
    {
        QStringList lines;
        for (int i = 1; i <= 3; ++i) {
            const QString path = fDir.path() + u"/Song %1.wav"_s.arg(i);
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(ConstantWav(std::int64_t(iSeconds * kRate), 0.2f));
            lines << path;
        }
        const QString list = fDir.path() + u"/hour.m3u"_s;
        QFile file(list);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((lines.join(u'\n') + u'\n').toUtf8());
        return list;
    }

    TZtCustomButton* BarButton(TControlBarButton2 iButton)
    {
        TPlaybackForm* window = fForm->PlaylistWindow(0);
        return window->ControlBarButtonShown(iButton) ? window->ControlBarButton(iButton) : nullptr;
    }
    // The colour the button is drawn in now.
    TColor DrawnColor(TControlBarButton2 iButton)
    {
        TZtCustomButton* button = BarButton(iButton);
        button->repaint();
        return button->Color();
    }

    void Pull() { fBed.control().Pull(kBlock); }

    // The state of the player that holds the item at iIndex (psEmpty when none does).
    TPlayerState StateOf(int iIndex)
    {
        IPlaybackControl* control = fForm->PlaylistWindow(0)->PlaybackControl();
        const int player = control->GetPlayerOfItem(control->GetItem(iIndex).get());
        return player < 0 ? psEmpty : control->GetPlayer(player)->GetState();
    }
};

TEST_F(MainFormTest, LoadsAPlaylistThroughOpenAndPlaysItOnAutomation)
{
    const QString list = WritePlaylist(1.0);
    fForm = std::make_unique<TAutoMainForm>(fBed.instance(), fSkin.get());
    ASSERT_EQ(fForm->PlaylistWindowCount(), 1);
    fForm->show();
    fBed.instance()->SetOnAir(false);
    ASSERT_TRUE(PumpUntil([&] { return fForm->StatusText(1) == u"OFF AIR"_s; }));
    fBed.instance()->SetOnAir(true);
    ASSERT_TRUE(PumpUntil([&] { return fForm->StatusText(1) == u"ON AIR"_s; }));
    EXPECT_FALSE(fForm->StatusText(2).isEmpty()) << "the clock runs from the first show";

    // The toolbar's Open asks for the file through the shared playlist dialog.
    QStringList titles;
    fForm->SetFileDialogAsker([&](const TFileDialogRequest& iRequest, TFileDialogAnswer& oAnswer) {
        titles << iRequest.Title;
        oAnswer.Files = {list};
        oAnswer.FilterIndex = 1;
        return true;
    });
    ASSERT_NE(fForm->ToolbarAction(u"Open"_s), nullptr);
    QAction* open = fForm->FileCommandAction(pccOpen, 0);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), u"Open Playlist..."_s);
    open->trigger();
    EXPECT_EQ(titles, QStringList {u"Open Playlist"_s});
    IPlaybackControl* control = fForm->PlaylistWindow(0)->PlaybackControl();
    ASSERT_EQ(control->GetCount(), 3);
    EXPECT_EQ(control->GetItem(0)->GetTitle(), u"Song 1"_s);
    // The caption reads the content info only when the playlist's lock is free at once (else it
    // tries again shortly), so it may follow the open by a moment.
    EXPECT_TRUE(PumpUntil([&] { return fForm->windowTitle().contains(u"hour"_s); }))
        << fForm->windowTitle().toStdString();

    TPlaybackGrid* grid = fForm->PlaylistWindow(0)->Grid();
    ASSERT_TRUE(PumpUntil([&] { return grid->RowCount() == 3; }));

    // AUTO switches automation on; Play starts the first file.
    EXPECT_EQ(BarButton(cbbAssistAuto), nullptr) << "separate ASSIST and AUTO buttons by default";
    ASSERT_NE(BarButton(cbbAssist), nullptr);
    TZtCustomButton* automation = BarButton(cbbAuto);
    ASSERT_NE(automation, nullptr) << "a playlist that allows automation shows the AUTO button";
    EXPECT_FALSE(fForm->PlaylistWindow(0)->StopVisible()) << "Stop belongs to automation";
    // The click goes to the window's edit queue (switching automation on opens an item): the
    // bar follows the state the control publishes.
    automation->Click();
    ASSERT_TRUE(PumpUntil([&] { return control->GetAutomation() && BarButton(cbbPlay) != nullptr; }));
    EXPECT_TRUE(fForm->PlaylistWindow(0)->StopVisible());
    ASSERT_TRUE(PumpUntil([&] { return StateOf(0) == psLoaded || StateOf(0) == psPlaying; }, [&] { Pull(); }));
    if (StateOf(0) != psPlaying)
        BarButton(cbbPlay)->Click();
    ASSERT_TRUE(PumpUntil([&] { return StateOf(0) == psPlaying; }, [&] { Pull(); }));
    ASSERT_TRUE(PumpUntil([&] { return grid->RowState(0) == psPlaying; }));
    EXPECT_TRUE(control->GetAutomationPlaying());

    // Automation goes on to the next file when the first ends, with no hand on the desk.
    ASSERT_TRUE(PumpUntil([&] { return StateOf(1) == psPlaying; }, [&] { Pull(); }));
    ASSERT_TRUE(PumpUntil([&] { return grid->RowState(1) == psPlaying; }));
    EXPECT_NE(StateOf(0), psPlaying);

    // AUTO blinks while automation plays: dark in every odd half second.
    TPlaybackForm& window = *fForm->PlaylistWindow(0);
    window.UpdateAutoButton(1000);
    const TColor lit = DrawnColor(cbbAuto);
    window.UpdateAutoButton(1500);
    EXPECT_NE(DrawnColor(cbbAuto), lit);
    window.UpdateAutoButton(2000);
    EXPECT_EQ(DrawnColor(cbbAuto), lit);

    // The end-time box steps end time, remaining time, total, and back.
    BarButton(cbbEndTime)->Click();
    EXPECT_TRUE(QRegularExpression(u"^2 / 00:00:0\\d$"_s).match(window.EndTimeCaption()).hasMatch()) << window.EndTimeCaption().toStdString();
    BarButton(cbbEndTime)->Click();
    EXPECT_EQ(window.EndTimeCaption(), u"3 / 00:00:03"_s);
    BarButton(cbbEndTime)->Click();

    fForm->PlaylistWindow(0)->UpdateDurationButton();
    // The one on air and the one after it remain; the end is known.
    EXPECT_TRUE(QRegularExpression(u"^2 / 12:\\d\\d:\\d\\d$"_s).match(fForm->PlaylistWindow(0)->EndTimeCaption()).hasMatch())
        << fForm->PlaylistWindow(0)->EndTimeCaption().toStdString();

    const QString shot = QCoreApplication::applicationDirPath() + u"/test_gui_mainform.png"_s;
    EXPECT_TRUE(fForm->grab().save(shot));

    // Closing while on air asks first; unanswered, the question keeps the studio open.
    SetDialogsNonInteractive(true);
    EXPECT_FALSE(fForm->close()) << "At least one player is playing. Exit anyway? - No";
    EXPECT_TRUE(fForm->isVisible());

    BarButton(cbbStop)->Click();
    ASSERT_TRUE(PumpUntil([&] { return !control->GetAutomationPlaying() && !control->IsPlaying(); }, [&] { Pull(); }));
    EXPECT_TRUE(fForm->close()) << "nothing plays and nothing changed: nothing to ask";
    SetDialogsNonInteractive(false);
}

TEST_F(MainFormTest, TheControlBarFollowsItsOptionsAndTheAutomationSwitch)
{
    IConfiguration* config = fBed.instance()->GetConfig();
    config->WriteOnOff(u"gui"_s, u"ControlBar0"_s, u"SeparateAutomationButtons"_s, false);
    config->WriteOnOff(u"gui"_s, u"ControlBar0"_s, u"AssistNextButton"_s, false);
    config->WriteOnOff(u"gui"_s, u"ControlBar0"_s, u"ShowDuration"_s, false);
    fForm = std::make_unique<TAutoMainForm>(fBed.instance(), fSkin.get());
    fForm->show();
    TPlaybackForm& window = *fForm->PlaylistWindow(0);
    IPlaybackControl* control = window.PlaybackControl();
    EXPECT_FALSE(window.ControlBarOptions().Contains(cboSeparateAutomationButtons));
    EXPECT_TRUE(window.ControlBarOptions().Contains(cboVisible)) << "an unwritten key keeps its default";

    struct Step {
        bool Automation;
        QString Caption;
        bool Stop, Next;
    };
    // One switch that says what it will do; Next only with automation when assist has none.
    const Step steps[] = {{false, u"ASSIST"_s, false, false}, {true, u"AUTO"_s, true, true}, {false, u"ASSIST"_s, false, false}};
    for (const Step& step : steps) {
        if (control->GetAutomation() != step.Automation)
            BarButton(cbbAssistAuto)->Click();
        EXPECT_TRUE(PumpUntil([&] {
            return control->GetAutomation() == step.Automation && window.AssistAutoCaption() == step.Caption;
        }));
        ASSERT_NE(BarButton(cbbAssistAuto), nullptr);
        EXPECT_EQ(BarButton(cbbAssist), nullptr);
        EXPECT_EQ(window.AssistAutoCaption(), step.Caption);
        EXPECT_EQ(BarButton(cbbStop) != nullptr, step.Stop);
        EXPECT_EQ(BarButton(cbbNext) != nullptr, step.Next);
    }
    EXPECT_EQ(BarButton(cbbEndTime), nullptr);

    // Options off: without a playlist that allows automation there is no switch at all.
    TPlaybackControlOptions options = control->GetOptions();
    options.Exclude(plcoAllowAutomation);
    control->SetOptions(options);
    window.UpdateControlBar();
    EXPECT_EQ(BarButton(cbbAssistAuto), nullptr);
    EXPECT_EQ(BarButton(cbbAuto), nullptr);
}

TEST_F(MainFormTest, TheStatusBarShowsTheLastLogLineOfTheChosenCategories)
{
    fBed.instance()->GetConfig()->WriteString(u"gui"_s, u"General"_s, u"ClockFormat"_s, u"hh:nn:ss"_s);
    fForm = std::make_unique<TAutoMainForm>(fBed.instance(), fSkin.get());
    fForm->show();
    ISystemLog* log = fBed.instance()->GetSystemLog();
    log->Log(lcWarning, u"Stream encoder reconnecting"_s);
    ASSERT_TRUE(PumpUntil([&] { return fForm->StatusText(0).endsWith(u": Stream encoder reconnecting"_s); }));
    EXPECT_TRUE(QRegularExpression(u"^\\d\\d:\\d\\d:\\d\\d: "_s).match(fForm->StatusText(0)).hasMatch()) << fForm->StatusText(0).toStdString();
    // Debug lines stay in the system log; the next error shows.
    log->Log(lcDebug, u"buffer at 40%"_s);
    QElapsedTimer settle;
    settle.start();
    PumpUntil([&] { return settle.elapsed() > 300; });
    EXPECT_FALSE(fForm->StatusText(0).contains(u"buffer"_s));
    log->Log(lcError, u"Cannot open /music/missing.wav"_s);
    ASSERT_TRUE(PumpUntil([&] { return fForm->StatusText(0).endsWith(u": Cannot open /music/missing.wav"_s); }));
    EXPECT_TRUE(QRegularExpression(u"^\\d\\d:\\d\\d:\\d\\d$"_s).match(fForm->StatusText(2)).hasMatch()) << "the clock in the configured format";
}

TEST_F(MainFormTest, TheAudioDeviceReportListsAssignmentsAndDevicesForBugReports)
{
    const QString report = GetAudioDeviceReport(fBed.instance());
    EXPECT_TRUE(report.startsWith(u"Playback Assignment:\r\n\r\ndefault="_s)) << report.toStdString();
    const qsizetype playbackDevices = report.indexOf(u"\r\n\r\n\r\nPlayback Devices:\r\n\r\n"_s);
    const qsizetype recordAssignment = report.indexOf(u"\r\n\r\nRecord Assignment:\r\n\r\ndefault="_s);
    const qsizetype recordDevices = report.indexOf(u"\r\n\r\n\r\nRecord Devices:\r\n\r\n"_s);
    EXPECT_GT(playbackDevices, 0) << report.toStdString();
    EXPECT_GT(recordAssignment, playbackDevices);
    EXPECT_GT(recordDevices, recordAssignment);
    // The players' assignments to the test's card, and that card among the devices.
    const QString assignments = report.mid(0, playbackDevices);
    EXPECT_TRUE(assignments.contains(u"TEST:AIR"_s)) << report.toStdString();
    EXPECT_TRUE(report.mid(playbackDevices, recordAssignment - playbackDevices).contains(u"\r\nTEST:AIR: "_s))
        << report.toStdString();
    EXPECT_FALSE(QRegularExpression(u"[^\r]\n"_s).match(report).hasMatch()) << "every line ends in CR LF";

    RefreshAudioDeviceReport(fBed.instance());
    EXPECT_EQ(GetBugReportSection(u"audio"_s), report);
    SetBugReportSection(u"audio"_s, QString());
}

TEST_F(MainFormTest, ARemoteMessageIsShownWithoutHoldingTheStudio)
{
    fForm = std::make_unique<TAutoMainForm>(fBed.instance(), fSkin.get());
    fForm->show();
    fBed.instance()->GetRemoteController()->ExecuteCommand(u"SHOWMESSAGE Studio 2 needs you"_s);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        box = fForm->findChild<QMessageBox*>(u"RemoteMessage"_s);
        return box && box->isVisible();
    }));
    EXPECT_EQ(box->text(), u"Studio 2 needs you"_s);
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The event loop goes on: the clock still moves while the box is open.
    const QString clock = fForm->StatusText(2);
    fBed.control().Pull(48000 * 2);
    ASSERT_TRUE(PumpUntil([&] { return fForm->StatusText(2) != clock; }));
    EXPECT_EQ(fForm->findChildren<QMessageBox*>().size(), 1) << "one command, one box";
    box->close();
}

TEST(InstanceWindow, TheNameFollowsTheFolderAsTheFileSystemSeesIt)
{
    QTemporaryDir dir;
    const QString root = dir.path() + u"/Studio"_s;
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(QDir().mkpath(dir.path() + u"/studio"_s));
    ASSERT_TRUE(QFile::link(root, dir.path() + u"/link"_s));

    const QString name = InstanceWindowClassName(root, 7);
    EXPECT_TRUE(QRegularExpression(u"^Sendalon 7 [0-9a-f]{32}$"_s).match(name).hasMatch()) << name.toStdString();
    struct Case {
        QString Folder;
        bool Same;
    };
    const Case cases[] = {
        {root + u"/"_s, true},
        {root + u"/./"_s, true},
        {dir.path() + u"/link/"_s, true},
        {dir.path() + u"/studio"_s, false},  // another configuration on a case-sensitive disk
        {root, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InstanceWindowClassName(c.Folder, 7) == name, c.Same) << c.Folder.toStdString();
    EXPECT_NE(InstanceWindowClassName(root, 8), name) << "another installation";
}

TEST(InstanceWindow, ASecondStartFindsTheFirstAndAsksItToTheFront)
{
    QTemporaryDir dir;
    const QString name = InstanceWindowClassName(dir.path());
    int raised = 0;
    auto first = std::make_unique<TInstanceWindowServer>([&] { ++raised; });
    ASSERT_TRUE(first->Listen(name));

    TInstanceWindowServer second([] {});
    EXPECT_FALSE(second.Listen(name)) << "the second start gives way";
    ASSERT_TRUE(PumpUntil([&] { return raised == 1; }, {}, std::chrono::seconds(30)));
    EXPECT_TRUE(FindInstanceWindow(name, false));
    QCoreApplication::processEvents();
    EXPECT_EQ(raised, 1) << "looking is not asking";

    // Another root folder is another studio.
    QTemporaryDir other;
    TInstanceWindowServer third([] {});
    EXPECT_TRUE(third.Listen(InstanceWindowClassName(other.path())));

    // Once the first is gone, the name is free for the next start.
    first.reset();
    TInstanceWindowServer next([] {});
    EXPECT_TRUE(next.Listen(name));
}

TEST(InstanceWindow, StartUpHandsASecondStartToTheRunningStudio)
{
    QTemporaryDir dir;
    TStartupState state;
    state.RootFolder = dir.path() + u"/"_s;
    int raised = 0;
    TInstanceWindowServer running([&] { ++raised; });
    ASSERT_TRUE(running.Listen(InstanceWindowClassName(dir.path())));

    TMainWindowChoice choice;
    choice.ID = u"playout"_s;
    choice.WindowClass = &kPlayoutMainWindowClass;
    // No instance is made for the second start: the modules are not even registered here.
    EXPECT_EQ(RunMainWindowOf(choice, state), EXIT_STARTUP_OK);
    ASSERT_TRUE(PumpUntil([&] { return raised == 1; }, {}, std::chrono::seconds(30)));
    EXPECT_EQ(CurrentInstance(), nullptr);

    const TMainWindowClassRec designer {"TDesignerMainWindow"};
    choice.ID = u"designer"_s;
    choice.WindowClass = &designer;
    EXPECT_EQ(RunMainWindowOf(choice, state), EXIT_STARTUP_FATAL) << "a window class this program has no runner for";
}

namespace {

// A station of two playlists.
class MainFormTwoPlaylistsTest : public MainFormTest {
protected:
    MainFormTwoPlaylistsTest()
        : MainFormTest("[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=2\n[Playlist1]\nPlayerCount=1\n")
    { }
};

}  // namespace

TEST_F(MainFormTwoPlaylistsTest, SeveralPlaylistsShareTheMainAreaAndTheFileCommandsKeepToTheirOwn)
{
    const QString list = WritePlaylist(1.0);
    TAutoMainForm form(fBed.instance(), fSkin.get());
    form.show();
    ASSERT_EQ(form.PlaylistWindowCount(), 2);
    EXPECT_EQ(form.PlaylistWindow(1)->Index(), 1);
    EXPECT_TRUE(form.PlaylistWindow(0)->isVisible());
    EXPECT_TRUE(form.PlaylistWindow(1)->isVisible());
    EXPECT_GT(form.PlaylistWindow(1)->geometry().top(), form.PlaylistWindow(0)->geometry().top()) << "stacked";

    form.SetFileDialogAsker([&](const TFileDialogRequest&, TFileDialogAnswer& oAnswer) {
        oAnswer.Files = {list};
        return true;
    });
    form.PlaylistFileCommand(1, pccOpen);
    EXPECT_EQ(form.PlaylistWindow(1)->PlaybackControl()->GetCount(), 3);
    EXPECT_EQ(form.PlaylistWindow(0)->PlaybackControl()->GetCount(), 0);
    form.PlaylistFileCommand(1, pccNew);
    // New clears the list; what a player holds stays with it.
    IPlaybackControl* second = form.PlaylistWindow(1)->PlaybackControl();
    EXPECT_LT(second->GetCount(), 3);
    for (int i = 0; i < second->GetCount(); ++i)
        EXPECT_GE(second->GetPlayerOfItem(second->GetItem(i).get()), 0) << i;
    form.PlaylistFileCommand(7, pccNew);  // no such playlist: nothing happens

    // With two playlists New opens a menu and every entry names its playlist.
    EXPECT_FALSE(form.ToolbarAction(u"New"_s)->isVisible());
    EXPECT_TRUE(form.ToolbarAction(u"NewMenu"_s)->isVisible());
    const struct {
        TPlaylistContentCommand Kind;
        int Index;
        const char* Caption;
    } kEntries[] = {{pccNew, 0, "Clear Playlist 1..."},      {pccNew, 1, "Clear Playlist 2..."},
                    {pccOpen, 1, "Open Playlist 2..."},      {pccOpenDefault, 0, "Open Default Playlist 1"},
                    {pccSave, 1, "Save Playlist 2"},         {pccSaveAs, 0, "Save Playlist 1 as..."},
                    {pccSaveDefault, 1, "Save Default Playlist 2"}};
    for (const auto& entry : kEntries) {
        QAction* action = form.FileCommandAction(entry.Kind, entry.Index);
        ASSERT_NE(action, nullptr) << entry.Caption;
        EXPECT_EQ(action->text().toStdString(), entry.Caption);
    }
    EXPECT_EQ(form.FileCommandAction(pccOpen, 2), nullptr);
}

// The whole run of the studio as start-up hands it over: instance, engine, main form, the
// running studio findable under its name, and everything taken down when the form closes.
TEST(PlayoutMainWindow, RunsTheStudioUntilItsFormClosesAndTakesItDown)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + u"/config"_s));
    QFile config(dir.path() + u"/config/Sendalon.ini"_s);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // The machine's sound servers are asked; without any the studio plays to the no-audio device.
    config.write("[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n[Options]\nBugReportFile=reports/bugreport.txt\n");
    config.close();
    TStartupState state;
    state.RootFolder = dir.path() + u"/"_s;
    state.InstanceName = u"Studio B"_s;
    state.IconText = u"B"_s;

    // The program's wiring and modules, as its start-up installs them.
    InstallProgramServices();
    RegisterProgramModules(netsynctest::LeaveOutFor(netsynctest::TNetworkSyncUse::nsuLeftOut, {}));
    ASSERT_FALSE(netsynctest::NetworkSyncRegistered());
    int status = -1;
    bool shown = false;
    {
        TPlayoutMainWindow window(state);
        window.OnFormShown = [&](TMainForm& iForm) {
            shown = true;
            EXPECT_EQ(CurrentInstance(), window.Instance());
            EXPECT_EQ(CurrentInstanceWindowClassName(), InstanceWindowClassName(dir.path()));
            EXPECT_TRUE(FindInstanceWindow(CurrentInstanceWindowClassName(), false)) << "a second start finds it";
            EXPECT_EQ(iForm.PlaylistWindowCount(), 1);
            EXPECT_TRUE(iForm.windowTitle().startsWith(u"Studio B - Sendalon "_s)) << iForm.windowTitle().toStdString();
            // The icon text "B" in black over the lower right of the window's icon.
            // (No assertion that returns early: the form must still be closed below.)
            const QImage icon = iForm.windowIcon().pixmap(32, 32).toImage();
            int dark = 0;
            for (int y = 16; y < icon.height(); ++y)
                for (int x = 16; x < icon.width(); ++x)
                    dark += qAlpha(icon.pixel(x, y)) > 128 && qGray(icon.pixel(x, y)) < 80 ? 1 : 0;
            EXPECT_GT(dark, 10) << "no icon text on the window's icon";
            EXPECT_NE(iForm.Engine(), nullptr);
            // Crash reports go where the configuration says and tell the sound set-up.
            EXPECT_EQ(GetBugReportFolder(), dir.path() + u"/reports"_s);
            EXPECT_TRUE(GetBugReportSection(u"audio"_s).startsWith(u"Playback Assignment:"_s));
            QTimer::singleShot(0, &iForm, [&iForm] { iForm.close(); });
        };
        status = window.Run({});
        EXPECT_EQ(CurrentInstance(), nullptr);
    }
    UninstallProgramServices();
    SetBugReportSection(u"audio"_s, QString());
    SetBugReportFolder(QString());
    EXPECT_TRUE(shown);
    EXPECT_EQ(status, EXIT_STARTUP_OK);
    EXPECT_FALSE(FindInstanceWindow(InstanceWindowClassName(dir.path()), false)) << "the name is free again";
}

TEST(InstanceWindow, WithoutADisplayTheRunSaysHowToStartIt)
{
    EXPECT_TRUE(NoDisplayMessage().contains(u"xvfb-run sendalon"_s));
    EXPECT_FALSE(NoDisplayMessage().contains(u'\n'));
}

}  // namespace

TEST_F(MainFormTest, TheConfiguredScreenObjectsShowDockedOrFloatingAndTheCountdownFollowsThePlaylist)
{
    IConfiguration* config = fBed.instance()->GetConfig();
    const auto write = [&](int iIndex, const QStringList& iLines) {
        for (const QString& line : iLines) {
            const qsizetype eq = line.indexOf(u'=');
            config->WriteString(u"screenobjects"_s, u"ScreenObject%1"_s.arg(iIndex), line.left(eq), line.mid(eq + 1));
        }
    };
    write(0, {u"Type=PlayerCountdown"_s, u"Enabled=on"_s, u"Position=BrowserTop"_s, u"CountdownType=Remain"_s,
              u"BackgroundColor=#101820"_s, u"FontColor=#F0C000"_s});
    write(1, {u"Type=Time"_s, u"Enabled=on"_s, u"Position=SeparateWindow"_s, u"TimeFormat=hh:nn:ss"_s});
    write(2, {u"Type=HourCountdown"_s, u"Enabled=off"_s});
    const QString list = WritePlaylist(3.0);
    fForm = std::make_unique<TAutoMainForm>(fBed.instance(), fSkin.get());
    TToolWindowList* objects = fForm->ScreenObjects();
    ASSERT_NE(objects, nullptr);
    ASSERT_EQ(objects->Count(), 3);
    auto* countdown = dynamic_cast<TPlayerCountdownToolWindowForm*>(objects->Form(0));
    auto* clock = dynamic_cast<TTimeToolWindowForm*>(objects->Form(1));
    ASSERT_NE(countdown, nullptr);
    ASSERT_NE(clock, nullptr);
    fForm->show();
    EXPECT_TRUE(fForm->isAncestorOf(countdown)) << "docked above the playlists";
    EXPECT_TRUE(countdown->isVisible());
    EXPECT_EQ(clock->parentWidget(), nullptr) << "a window of its own";
    EXPECT_TRUE(clock->isVisible());
    EXPECT_FALSE(objects->Form(2)->isVisible()) << "a disabled entry is not shown";

    fForm->SetFileDialogAsker([&](const TFileDialogRequest&, TFileDialogAnswer& oAnswer) {
        oAnswer.Files = {list};
        oAnswer.FilterIndex = 1;
        return true;
    });
    fForm->FileCommandAction(pccOpen, 0)->trigger();
    IPlaybackControl* control = fForm->PlaylistWindow(0)->PlaybackControl();
    ASSERT_EQ(control->GetCount(), 3);
    ASSERT_TRUE(PumpUntil([&] { return StateOf(0) == psLoaded; }, [&] { Pull(); }));
    control->GetPlayer(control->GetPlayerOfItem(control->GetItem(0).get()))->Start();
    ASSERT_TRUE(PumpUntil([&] { return StateOf(0) == psPlaying; }, [&] { Pull(); }));
    // The window refreshes itself from the playlist window's view of the players.
    ASSERT_TRUE(PumpUntil([&] { return countdown->Text() == u"0:03"_s || countdown->Text() == u"0:02"_s; }, [] {}))
        << countdown->Text().toStdString();
    const QString shot = QCoreApplication::applicationDirPath() + u"/test_gui_mainform_screen_objects.png"_s;
    EXPECT_TRUE(fForm->grab().save(shot));
    control->GetPlayer(control->GetPlayerOfItem(control->GetItem(0).get()))->Stop();
}
