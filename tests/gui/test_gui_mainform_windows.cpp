// The studio's windows put together by the main form over the offline engine: the browser host
// in its column (or its own window) inserting a folder panel's selection into the playlist and
// following the BROWSER commands, the one mix editor opened on the grid's items for each mode,
// and the grid's icon click (Extra PFL) and double click (item dialog) under the user's rights.
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "classes/enums/enum_conv.h"
#include "gui/browsers/browser_host.h"
#include "gui/browsers/directory_browser.h"
#include "gui/browsers/playlist_browsers.h"
#include "gui/mixeditor/mix_editor.h"
#include "gui/toolwin/tool_window_list.h"
#include "playout/sources/source_control.h"
#include "audio/routing/audio_routing.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "mainform_test_bed.h"

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

using guitest::PumpUntil;
using guitest::TNonInteractive;

class MainFormWindowsTest : public guitest::TMainFormTestBase {
protected:
    // One player per playlist (the fewest there can be).
    explicit MainFormWindowsTest(const QByteArray& iIni = "[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=0\nPrebufferCount=0\n"
                                                          "[Playlist1]\nPlayerCount=0\nPrebufferCount=0\n")
        : TMainFormTestBase(iIni)
    {
        QDir(fDir.path()).mkdir(u"folder"_s);
    }
    ~MainFormWindowsTest() override
    {
        CloseForm();
        EXPECT_TRUE(WaitForPFLSourceBuilds(60000));
        SetBrowserPlaylistTreeMaker({});
    }

    IConfiguration* Config() { return fBed.instance()->GetConfig(); }

    void ShowForm()
    {
        fForm = std::make_unique<TAutoMainForm>(fBed.instance(), fSkin.get());
        fForm->resize(1100, 720);
        fForm->show();
        QCoreApplication::processEvents();
    }

    void Execute(const QString& iCommand)
    {
        fBed.instance()->GetRemoteController()->ExecuteCommand(iCommand);
    }

    // The titles the mix editor works on now.
    static QStringList EditorTitles(TMixEditorForm* iEditor)
    {
        QStringList titles;
        for (int i = 0; iEditor && iEditor->Playlist() && i < iEditor->Playlist()->GetCount(); ++i)
            titles << iEditor->Playlist()->GetItem(i)->GetTitle();
        return titles;
    }

    // Whether the mix editor comes up showing iTitles, waiting while the items are on their way.
    bool EditorShows(const QStringList& iTitles)
    {
        return PumpUntil([&] { return fForm->MixEditor() && fForm->MixEditor()->isVisible() && EditorTitles(fForm->MixEditor()) == iTitles; });
    }

    // The item comes to its dialog once the control lets it be read: at once on an idle machine,
    // a little later when another reader holds the control. Waits for the dialog where one is
    // expected; where none is, gives a late one a moment to show.
    static TEditPlaylistItemForm* WaitForDialogOf(IPlaylistItem* iItem, bool iExpected)
    {
        if (iExpected)
            PumpUntil([&] { return DialogOf(iItem) != nullptr; });
        else
            PumpUntil([] { return false; }, std::chrono::milliseconds(300));
        return DialogOf(iItem);
    }

    static TEditPlaylistItemForm* DialogOf(IPlaylistItem* iItem)
    {
        for (const QPointer<TEditPlaylistItemForm>& dialog : TEditPlaylistItemForm::OpenDialogs())
            if (dialog && dialog->EditedItem() == iItem)
                return dialog.data();
        return nullptr;
    }
};

// ---------------------------------------------------------------------------------------------
// Browser host

TEST_F(MainFormWindowsTest, BrowserHostSitsInItsColumnAndStartsWithTheDefaultPreset)
{
    ShowForm();
    TBaseBrowserHostForm* host = fForm->BrowserHost();
    ASSERT_NE(host, nullptr);
    ASSERT_NE(fForm->BrowserColumn(), nullptr);
    EXPECT_TRUE(fForm->BrowserColumn()->isAncestorOf(host));
    EXPECT_FALSE(host->isWindow());
    EXPECT_EQ(fForm->BrowserShowHideControl(), fForm->BrowserColumn());
    EXPECT_TRUE(host->isVisible());
    // Beside the playlists, at the right.
    const QPoint hostLeft = host->mapTo(fForm.get(), QPoint(0, 0));
    const QPoint gridRight = fForm->PlaylistWindow(0)->mapTo(fForm.get(), QPoint(fForm->PlaylistWindow(0)->width(), 0));
    EXPECT_GE(hostLeft.x(), gridRight.x());
    EXPECT_NEAR(fForm->BrowserColumn()->width(), 276, 8);
    // Without a "default.qvb" the first show leaves one recycle bin panel.
    ASSERT_EQ(host->GetCount(), 1);
    EXPECT_EQ(host->GetBrowser(0)->GetClassID(), u"RecycleBinBrowser"_s);
    // The Browser button only with its option (off by default).
    EXPECT_FALSE(fForm->ToolbarAction(u"Browser"_s)->isVisible());
    // For looking at: the studio with its browser column.
    ASSERT_NO_FATAL_FAILURE(Fill(0, {u"Morning Show Intro"_s, u"Weather Bed"_s, u"News Jingle"_s}));
    QCoreApplication::processEvents();
    fForm->grab().save(QCoreApplication::applicationDirPath() + u"/test_gui_mainform_windows.png"_s);

    const struct {
        const char* Command;
        bool Visible;
    } kSteps[] = {
        {"BROWSER HIDE", false}, {"BROWSER HIDE", false},     {"BROWSER SHOW/HIDE", true},
        {"BROWSER SHOW", true},  {"BROWSER SHOW/HIDE", false}, {"BROWSER SHOW", true},
    };
    for (const auto& step : kSteps) {
        Execute(QString::fromLatin1(step.Command));
        ASSERT_TRUE(PumpUntil([&] { return fForm->BrowserColumn()->isVisible() == step.Visible; })) << step.Command;
    }

    // The width the operator gave it is kept for the next start.
    fForm->BrowserColumn()->resize(300, fForm->BrowserColumn()->height());
    const int width = fForm->BrowserColumn()->width();
    fForm.reset();
    EXPECT_EQ(Config()->ReadInteger(u"preferences"_s, u"MainForm"_s, u"BrowserWidth"_s, 0), width);
}

TEST_F(MainFormWindowsTest, BrowserOptionsDecideItsWindowItsButtonAndWhetherItShows)
{
    Config()->WriteOnOff(u"gui"_s, u"Browser"_s, u"SeparateWindow"_s, true);
    Config()->WriteOnOff(u"gui"_s, u"Browser"_s, u"VisibleAtStartup"_s, false);
    Config()->WriteOnOff(u"gui"_s, u"Browser"_s, u"ToolbarButton"_s, true);
    ShowForm();
    TBaseBrowserHostForm* host = fForm->BrowserHost();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->isWindow());
    EXPECT_EQ(fForm->BrowserColumn(), nullptr);
    EXPECT_EQ(fForm->BrowserShowHideControl(), host);
    EXPECT_FALSE(host->isVisible());
    QAction* button = fForm->ToolbarAction(u"Browser"_s);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    button->trigger();
    EXPECT_TRUE(host->isVisible());
    EXPECT_TRUE(button->isChecked());
    button->trigger();
    EXPECT_FALSE(host->isVisible());
    EXPECT_FALSE(button->isChecked());

    // Its place is kept for the next start.
    button->trigger();
    host->setGeometry(140, 120, 320, 410);
    QCoreApplication::processEvents();
    const QRect placed = host->geometry();
    fForm.reset();
    ShowForm();
    fForm->ToolbarAction(u"Browser"_s)->trigger();
    EXPECT_EQ(fForm->BrowserHost()->geometry().size(), placed.size());
    EXPECT_EQ(fForm->BrowserHost()->geometry().topLeft(), placed.topLeft());
}

TEST_F(MainFormWindowsTest, ScreenObjectsAtTheBrowserStackAboveAndBelowItInTheirOrder)
{
    const auto write = [&](int iIndex, const QString& iPosition) {
        const QString section = u"ScreenObject%1"_s.arg(iIndex);
        Config()->WriteString(u"screenobjects"_s, section, u"Type"_s, u"Time"_s);
        Config()->WriteString(u"screenobjects"_s, section, u"Enabled"_s, u"on"_s);
        Config()->WriteString(u"screenobjects"_s, section, u"Position"_s, iPosition);
    };
    write(0, u"BrowserBottom"_s);
    write(1, u"BrowserTop"_s);
    write(2, u"BrowserTop"_s);
    for (const bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "browser in its own window" : "browser in the column");
        Config()->WriteOnOff(u"gui"_s, u"Browser"_s, u"SeparateWindow"_s, separate);
        ShowForm();
        QWidget* column = fForm->BrowserColumn();
        ASSERT_NE(column, nullptr) << "the column stays for the screen objects";
        QList<QWidget*> order;
        for (int i = 0; i < column->layout()->count(); ++i)
            order << column->layout()->itemAt(i)->widget();
        TToolWindowList* objects = fForm->ScreenObjects();
        QList<QWidget*> expected {objects->Form(1), objects->Form(2)};
        if (!separate)
            expected << fForm->BrowserHost();
        expected << objects->Form(0);
        EXPECT_EQ(order, expected);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(objects->Form(i)->isVisible()) << i;
        fForm.reset();
    }
}

TEST_F(MainFormWindowsTest, AFolderPanelsSelectionInsertedThroughTheHostLandsAtThePlaylistsPosition)
{
    TNonInteractive quiet;
    const QString folder = fDir.path() + u"/folder"_s;
    WriteWav(u"X1"_s, folder);
    WriteWav(u"X2"_s, folder);
    ShowForm();
    TBaseBrowserHostForm* host = fForm->BrowserHost();
    auto* panel = new TDirectoryBrowserForm(fBed.instance(), nullptr, folder, QString());
    host->AddBrowser(panel);
    host->SetIndex(host->GetCount() - 1);
    QTreeView* view = panel->Tree();
    ASSERT_TRUE(PumpUntil([&] { return view->model()->rowCount(view->rootIndex()) == 2; }));

    const struct {
        const char* Name;
        TBrowserCommand Command;
        int Target;
        QStringList Expected;
    } kCases[] = {
        {"at the cursor (row of B)", bcInsertCursor, 0, {u"A"_s, u"X1"_s, u"X2"_s, u"B"_s, u"C"_s}},
        {"at the end", bcInsertBottom, 0, {u"A"_s, u"B"_s, u"C"_s, u"X1"_s, u"X2"_s}},
        {"into the second playlist", bcInsertBottom, 1, {u"E"_s, u"X1"_s, u"X2"_s}},
    };
    // Filled once: each playlist's player keeps its first item loaded throughout (an item a
    // player loads stays in its list), and every case takes out what it put in.
    ASSERT_NO_FATAL_FAILURE(Fill(0, {u"A"_s, u"B"_s, u"C"_s}));
    ASSERT_NO_FATAL_FAILURE(Fill(1, {u"E"_s}));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        IPlaybackControl* control = Control(c.Target);
        const int before = control->GetCount();
        fForm->PlaylistWindow(c.Target)->Grid()->FocusRow(c.Target == 0 ? 1 : 0);
        fForm->SetBrowserInsertTarget(c.Target);
        view->selectAll();
        host->ExecuteBrowserCommand(c.Command);
        EXPECT_EQ(Titles(c.Target).join(u','), c.Expected.join(u','));
        for (int i = control->GetCount() - 1; i >= 0; --i)
            if (control->GetItem(i)->GetTitle().startsWith(u'X'))
                control->Delete(i);
        ASSERT_EQ(control->GetCount(), before);
        TPlaybackGrid* grid = fForm->PlaylistWindow(c.Target)->Grid();
        ASSERT_TRUE(PumpUntil([&] { return grid->RowCount() == before; }));
    }
}

// ---------------------------------------------------------------------------------------------
// Mix editor

TEST_F(MainFormWindowsTest, OneMixEditorOpensOnTheItemsOfEachMode)
{
    ShowForm();
    ASSERT_NO_FATAL_FAILURE(Fill(0, {u"A"_s, u"B"_s, u"C"_s, u"D"_s}));
    TPlaybackForm* window = fForm->PlaylistWindow(0);
    TPlaybackGrid* grid = window->Grid();
    EXPECT_EQ(fForm->MixEditor(), nullptr) << "made on the first request only";

    const struct {
        const char* Name;
        int Focus;
        TMixEditorMode Mode;
        bool Opens;
        QStringList Items;
    } kCases[] = {
        {"selection", 1, memSelection, true, {u"B"_s}},
        {"previous and this", 1, memPreviousAndThis, true, {u"A"_s, u"B"_s}},
        {"this and next", 1, memThisAndNext, true, {u"B"_s, u"C"_s}},
        {"all three", 2, memPreviousAndThisAndNext, true, {u"B"_s, u"C"_s, u"D"_s}},
        {"no previous for the first", 0, memPreviousAndThis, false, {}},
        {"no next for the last", 3, memThisAndNext, false, {}},
        {"only two of three at the end", 3, memPreviousAndThisAndNext, false, {}},
    };
    TMixEditorForm* first = nullptr;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        if (fForm->MixEditor())
            fForm->MixEditor()->hide();
        grid->FocusRow(c.Focus);
        EXPECT_EQ(fForm->ShowMixEditor(window, c.Mode), c.Opens);
        if (!c.Opens) {
            EXPECT_TRUE(!fForm->MixEditor() || !fForm->MixEditor()->isVisible());
            continue;
        }
        // The items come once the control lets them be read: at once on an idle machine, a
        // little later when another reader holds it.
        ASSERT_TRUE(EditorShows(c.Items)) << EditorTitles(fForm->MixEditor()).join(u',').toStdString();
        if (!first)
            first = fForm->MixEditor();
        EXPECT_EQ(fForm->MixEditor(), first) << "one window, reused";
        // The editor works on the playlist's items themselves.
        EXPECT_EQ(fForm->MixEditor()->Playlist()->GetItem(0).get(), Control(0)->GetItem(Titles(0).indexOf(c.Items.first())).get());
    }

    // A multiple selection goes over whole; the grid's own request (its commands and menu)
    // reaches the same window.
    grid->FocusRow(0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, grid->RowRect(2).center());
    fForm->MixEditor()->hide();
    grid->RunMixEditor(memSelection);
    EXPECT_TRUE(EditorShows({u"A"_s, u"B"_s, u"C"_s})) << EditorTitles(fForm->MixEditor()).join(u',').toStdString();
    EXPECT_EQ(fForm->MixEditor(), first);
}

TEST_F(MainFormWindowsTest, TheMixEditorButtonUsesTheModeChosenFromItsMenuAndKeepsIt)
{
    Config()->WriteString(u"preferences"_s, u"MainForm"_s, u"MixEditorMode"_s, u"ThisAndNext"_s);
    ShowForm();
    EXPECT_EQ(fForm->MixEditorMode(), memThisAndNext);
    ASSERT_NO_FATAL_FAILURE(Fill(0, {u"A"_s, u"B"_s, u"C"_s}));
    fForm->PlaylistWindow(0)->Grid()->FocusRow(0);
    QAction* button = fForm->ToolbarAction(u"MixEditor"_s);
    ASSERT_NE(button, nullptr);
    button->trigger();
    EXPECT_TRUE(EditorShows({u"A"_s, u"B"_s})) << EditorTitles(fForm->MixEditor()).join(u',').toStdString();

    // The menu shows the mode in force; choosing another keeps it in the preferences.
    QMenu* menu = fForm->MixEditorModeMenu();
    ASSERT_EQ(menu->actions().size(), 4);
    emit menu->aboutToShow();
    EXPECT_TRUE(menu->actions().at(2)->isChecked());
    EXPECT_FALSE(menu->actions().at(0)->isChecked());
    menu->actions().at(0)->trigger();
    EXPECT_EQ(fForm->MixEditorMode(), memSelection);
    EXPECT_EQ(Config()->ReadString(u"preferences"_s, u"MainForm"_s, u"MixEditorMode"_s, {}), u"Selection"_s);
    fForm->PlaylistWindow(0)->Grid()->FocusRow(2);
    button->trigger();
    EXPECT_TRUE(EditorShows({u"C"_s})) << EditorTitles(fForm->MixEditor()).join(u',').toStdString();
}

// ---------------------------------------------------------------------------------------------
// Grid clicks

TEST_F(MainFormWindowsTest, IconClickTogglesTheExtraPFLAndDoubleClickEditsWhenTheUserMay)
{
    TNonInteractive quiet;
    ShowForm();
    ASSERT_NO_FATAL_FAILURE(Fill(0, {u"A"_s, u"B"_s}));
    TPlaybackGrid* grid = fForm->PlaylistWindow(0)->Grid();
    Ref<IPlaylistItem> b = Control(0)->GetItem(1);
    const QRect icon = grid->IconRect(1);
    ASSERT_FALSE(icon.isNull());
    const QPoint title(icon.right() + 60, icon.center().y());

    const auto denyItemProperties = [&](bool iDeny) {
        Config()->WriteString(u"passwords"_s, u"UserTaskLevels"_s, TEnum<TUserTask>::ToKey(utItemProperties),
                              iDeny ? TEnum<TUserTasklevel>::ToKey(utlDisabled) : QString());
    };
    const struct {
        const char* Name;
        bool IconClickOption;
        bool Denied;
        bool Opens;
    } kCases[] = {
        {"option on", true, false, true},
        {"option off", false, false, false},
        {"no right", true, true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        TPlaylistGUIOptions options = grid->Options();
        if (c.IconClickOption)
            options.Include(plgoIconClickPFL);
        else
            options.Exclude(plgoIconClickPFL);
        grid->SetOptions(options, false);
        denyItemProperties(c.Denied);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->IconRect(1).center());
        TEditPlaylistItemForm* dialog = WaitForDialogOf(b.get(), c.Opens);
        EXPECT_EQ(dialog != nullptr, c.Opens);
        EXPECT_EQ(grid->FocusedRow(), 1) << "the click still focuses the row";
        if (!dialog)
            continue;
        // The second click closes it again.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->IconRect(1).center());
        EXPECT_TRUE(PumpUntil([&] { return DialogOf(b.get()) == nullptr; }));
    }
    denyItemProperties(false);

    // A double click away from the icon opens the item dialog of the row (not the Extra PFL).
    for (const bool denied : {true, false}) {
        SCOPED_TRACE(denied ? "denied" : "allowed");
        denyItemProperties(denied);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(title.x(), grid->RowRect(1).center().y()));
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, QPoint(title.x(), grid->RowRect(1).center().y()));
        TEditPlaylistItemForm* dialog = WaitForDialogOf(b.get(), !denied);
        EXPECT_EQ(dialog != nullptr, !denied);
        if (dialog) {
            EXPECT_EQ(dialog->ExtData, fForm->PlaylistWindow(0)) << "Previous and Next walk this window";
            EXPECT_TRUE(dialog->isVisible());
        }
    }
    denyItemProperties(false);
}

// ---------------------------------------------------------------------------------------------
// The item dialog's pre-listening on a file whose opening takes its time

TEST_F(MainFormWindowsTest, AnExtraPFLOnAFileThatIsSlowToOpenLeavesTheStudioRunningAndPlaysWhenReady)
{
    TNonInteractive quiet;
    fBed.instance()->GetPlaybackRouting()->SetSingleAssignment(DEFAULT_PFL_ROUTING_NODE, u"TEST:PFL"_s);
    IFactory* f = fBed.instance()->GetFactory();
    Ref<IPlaylistItem> item(f->CreateFilePlaylistItem(WriteWav(u"Slow"_s), f->GetDefaultImportTasks()).get());
    ASSERT_TRUE(item->IsPlayable());
    // The build waits, as on a share that does not answer yet, until the test lets it go.
    struct TGate {
        std::mutex Mutex;
        std::condition_variable Changed;
        bool Open = false;
        int Waiting = 0;
        void Release()
        {
            std::lock_guard lock(Mutex);
            Open = true;
            Changed.notify_all();
        }
    };
    auto gate = std::make_shared<TGate>();
    SetPFLSourceBuildHook([gate](IPlaylistItem*) {
        std::unique_lock lock(gate->Mutex);
        ++gate->Waiting;
        gate->Changed.wait(lock, [&] { return gate->Open; });
    });
    struct TCleanup {
        std::shared_ptr<TGate> Gate;
        ~TCleanup()
        {
            Gate->Release();
            SetPFLSourceBuildHook({});
        }
    } cleanup {gate};

    QPointer<TEditPlaylistItemForm> dialog = OpenExtraPFL(nullptr, fBed.instance(), nullptr, item.get(), false);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->PFLSourceLoading());
    EXPECT_FALSE(dialog->PlayButton()->isEnabled()) << "shown as loading";
    EXPECT_FALSE(dialog->EndMonButton()->isEnabled());
    // The GUI thread goes on with its events while the file does not open.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    // The worker may start late on a loaded machine: wait for it to hold the build, then count.
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard lock(gate->Mutex);
        return gate->Waiting > 0;
    })) << "the build is held on its worker";
    ticks = 0;
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 10; }));
    EXPECT_TRUE(dialog->PFLSourceLoading());
    EXPECT_EQ(dialog->PFLSourceControl(), nullptr);
    // A second press while loading starts nothing twice.
    dialog->PlayPause();
    EXPECT_TRUE(dialog->PFLSourceLoading());

    gate->Release();
    ASSERT_TRUE(PumpUntil([&] { return !dialog || !dialog->PFLSourceLoading(); }));
    ASSERT_FALSE(dialog.isNull());
    ISourceControl* playback = dialog->PFLSourceControl();
    ASSERT_NE(playback, nullptr);
    EXPECT_EQ(playback->GetItem().get(), dialog->ClonedItem());
    EXPECT_EQ(playback->GetState(), scsPlaying) << "the Extra PFL starts once its file is open";
    EXPECT_TRUE(dialog->PlayButton()->isEnabled());
    dialog->PlayPause();
    EXPECT_EQ(playback->GetState(), scsPaused);
    {
        std::lock_guard lock(gate->Mutex);
        EXPECT_EQ(gate->Waiting, 1) << "one build for both presses";
    }
    CloseExtraPFL(item.get());
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(MainFormWindowsTest, APFLSourceThatCannotBeBuiltIsReportedAndTheDialogStaysUsable)
{
    TNonInteractive quiet;
    IFactory* f = fBed.instance()->GetFactory();
    Ref<IPlaylistItem> item(f->CreateFilePlaylistItem(WriteWav(u"Gone"_s), f->GetDefaultImportTasks()).get());
    item->AsFile()->SetFilename(fDir.path() + u"/no such file.wav"_s);
    QPointer<TEditPlaylistItemForm> dialog = OpenExtraPFL(nullptr, fBed.instance(), nullptr, item.get(), false);
    ASSERT_FALSE(dialog.isNull());
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(PumpUntil([&] { return !dialog || !dialog->PFLSourceLoading(); }));
        ASSERT_FALSE(dialog.isNull()) << "the dialog stays open";
        EXPECT_EQ(dialog->PFLSourceControl(), nullptr);
        EXPECT_TRUE(dialog->PlayButton()->isEnabled()) << "another try is possible";
        // The result comes back through the GUI thread's events, never in the press itself.
        dialog->PlayPause();
        EXPECT_TRUE(dialog->PFLSourceLoading());
    }
    ASSERT_TRUE(PumpUntil([&] { return !dialog->PFLSourceLoading(); }));
    EXPECT_EQ(dialog->PFLSourceControl(), nullptr);
    delete dialog.data();
}

}  // namespace
