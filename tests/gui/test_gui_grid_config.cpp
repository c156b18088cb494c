// The studio as the program starts it (its unit initialisation, services, classes and modules,
// the playout run mode on a root folder of the test's own): the grid reads its configuration and
// keeps the operator's menu choices across a restart; Space and Escape drive the automation as
// the options say; closing asks for the shutdown right and password; Open on a changed playlist
// is cancelled with the save; and a start that cannot claim its configuration says why and
// fails instead of running beside another studio.
#include "../netsync_instance_guard.h"
#include "../playout/playout_test_wav.h"

#include "app/instance/instance.h"
#include "app/startup/program/program_setup.h"
#include "app/startup/unit_init.h"
#include "classes/config/local_settings.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "gui/auth/password_check_form.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/select_items.h"
#include "gui/files/playlist_dialogs.h"
#include "gui/grid/playback_grid.h"
#include "gui/gridedit/grid_editor.h"
#include "gui/players/player_panel.h"
#include "gui/textree/list_drag.h"
#include "gui/mainform/instance_window.h"
#include "gui/mainform/main_form.h"
#include "gui/mainform/main_window.h"
#include "gui/playlistwin/playback_form.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_module.h"
#include "app/factory/factory.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QDropEvent>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>

#include <gtest/gtest.h>

#include <functional>

#include "gui_pump.h"

using namespace Qt::Literals::StringLiterals;
using guitest::PumpUntil;

namespace {

// AddItems multiplies seconds by this to get the number of samples for ConstantWav, so 2.0 seconds
// become 96000 samples.
constexpr int kRate = 48000;

// A file that cannot be opened gives an empty array, the same as an empty file. The caller
// compares the result with non-empty text, so either case fails its check.
QByteArray ReadBytes(const QString& iPath)
{
    QFile file(iPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes missing parent folders first and replaces what the file held. A failed assertion returns
// from this helper only and the caller goes on, but the test is then marked as fatally failed,
// which Run looks for.
void WriteBytes(const QString& iPath, const QByteArray& iContent)
{
    QDir().mkpath(QFileInfo(iPath).absolutePath());
    QFile file(iPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(iContent);
}

// A root folder of the test's own and the program's wiring; each Run is one start of the studio
// on it, as "sendalon -rootfolder <root>" does, until the test closes the form.
class StudioTest : public ::testing::Test {
protected:
    // The order matters: the folders and Sendalon.ini come first, then the units, then the
    // services and modules. A fatal assertion before fInitialized is set makes TearDown skip its
    // clean-up.
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        ASSERT_TRUE(QDir(fDir.path()).mkpath(u"root/config"_s));
        ASSERT_TRUE(QDir(fDir.path()).mkpath(u"settings"_s));
        // One playlist with two players. The drag test depends on the second player, which it
        // reaches as PlayerPanel(0, 1).
        WriteBytes(Config(u"Sendalon.ini"_s), "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n");
        // The settings are a member, not a local of SetUp, because the options carry a pointer to
        // them and the studio runs long after SetUp has returned.
        fLocalSettings.Folders = {fDir.filePath(u"settings/"_s)};
        fLocalSettings.HostName = u"teststudio"_s;
        TUnitInitOptions options;
        options.Arguments = {u"sendalon"_s};
        options.ApplicationFolder = fDir.filePath(u"bin/"_s);
        options.LocalSettings = &fLocalSettings;
        options.InstallCrashHandler = false;
        const TUnitInitResult init = InitializeUnits(options);
        ASSERT_TRUE(init.FatalError.isEmpty()) << init.FatalError.toStdString();
        // Set as soon as the units are up and before the services are installed, so TearDown also
        // runs when one of the later steps of SetUp fails.
        fInitialized = true;
        InstallProgramServices();
        // The studio under test runs without the network synchronisation; the assertion below
        // stops the test if that module was registered all the same.
        RegisterProgramModules(netsynctest::LeaveOutFor(netsynctest::TNetworkSyncUse::nsuLeftOut, {}));
        ASSERT_FALSE(netsynctest::NetworkSyncRegistered());
    }
    void TearDown() override
    {
        // Nothing is undone when InitializeUnits failed or was never reached. Otherwise the
        // services go before the units, the reverse of SetUp.
        if (!fInitialized)
            return;
        UninstallProgramServices();
        FinalizeUnits();
    }

    // The path ends with a slash, which the configuration path below repeats in its own literal.
    QString Root() const { return fDir.filePath(u"root/"_s); }
    QString Config(const QString& iName) const { return fDir.filePath(u"root/config/"_s + iName); }

    // One start of the studio; iShown drives it once its form shows and must close it.
    int Run(const std::function<void(TMainForm&)>& iShown)
    {
        // State and window are new for each Run, so a second Run cannot take its options from the
        // first window; the restart test relies on that.
        TStartupState state;
        state.RootFolder = Root();
        TPlayoutMainWindow window(state);
        // An ASSERT inside iShown leaves only the callback, possibly before the line that posts
        // the close. The check after it then posts a close itself, since window.Run would
        // otherwise not return.
        window.OnFormShown = [&](TMainForm& iForm) {
            iShown(iForm);
            // A check that gave up half-way must not leave the studio running for ever.
            if (HasFatalFailure())
                QTimer::singleShot(0, &iForm, [&iForm] { iForm.CloseWithoutQuestions(u"test failed"_s); });
        };
        return window.Run({});
    }

    // iCount items of iSeconds of sound, titled "<iPrefix> n", at the end of the playlist.
    void AddItems(IPlaybackControl* iControl, const QString& iPrefix, int iCount, double iSeconds)
    {
        // Call this from inside a Run callback, where CurrentInstance is the studio's
        // TInstanceData. Without one the assertion ends the helper and no item is added.
        auto* instance = dynamic_cast<TInstanceData*>(CurrentInstance());
        ASSERT_NE(instance, nullptr);
        IFactory* factory = instance->GetFactory();
        // Numbers start at 1 while playlist positions start at 0: in a list that was empty, "Drag
        // 4" is item 3.
        for (int i = 1; i <= iCount; ++i) {
            // The file is named after the title. A second call with the same prefix overwrites the
            // same sound files, as the "Edit" items of the Open test do.
            const QString path = fDir.filePath(u"%1 %2.wav"_s.arg(iPrefix).arg(i));
            WriteBytes(path, playouttest::ConstantWav(std::int64_t(iSeconds * kRate), 0.2f));
            Ref<IFileItem> item = factory->CreateFilePlaylistItem(path, factory->GetDefaultImportTasks());
            ASSERT_TRUE(item);
            item->SetTitle(u"%1 %2"_s.arg(iPrefix).arg(i));
            // The artist is what %a of the automatic comment turns into, and the type set next
            // selects the row colour; the configuration test checks both.
            item->SetArtist(u"Ann"_s);
            item->SetItemType(pitMusic);
            // Inserting at the current count appends, so the items keep the order of their
            // numbers.
            iControl->Insert(iControl->GetCount(), item.get());
        }
    }

    // Deletes the folder when the fixture is destroyed. That is after TearDown, so the files are
    // still there while the services and units shut down.
    QTemporaryDir fDir;
    TLocalSettingsEnvironment fLocalSettings;
    bool fInitialized = false;
};

// The entry of a grid option menu ("fMIPlaylistGUIOptions", "fMIProgressBarOptions") for the
// option of ordinal iOrdinal, from the grid's own context menu.
QAction* OptionMenuEntry(const char* iMenu, int iOrdinal)
{
    // Goes through the widgets of the whole application, from menu to named submenu to entry, and
    // returns the first entry whose data equals the ordinal. The caller has to check for null
    // before triggering it.
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* menu = qobject_cast<QMenu*>(widget))
            for (QAction* action : menu->actions())
                if (action->objectName() == QLatin1String(iMenu) && action->menu())
                    for (QAction* entry : action->menu()->actions())
                        if (entry->data().toInt() == iOrdinal)
                            return entry;
    return nullptr;
}

// How many pixels of iImage inside iRect have exactly iColour.
int CountColour(const QImage& iImage, const QRect& iRect, QRgb iColour)
{
    int count = 0;
    // Clipping to the image keeps pixel() within range. A rectangle wholly outside leaves an empty
    // area, for which the loops do not run and the count is 0.
    const QRect area = iRect & iImage.rect();
    // QRect's bottom and right are the last pixels inside it, hence <= in both loops. The mask
    // drops the alpha byte, so only red, green and blue have to match.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += (iImage.pixel(x, y) & 0xFFFFFF) == (iColour & 0xFFFFFF);
    return count;
}

// Two starts on one root folder: the first checks what was read from the files and changes three
// options through the menu, the second checks that they were kept. No file is rewritten by the
// test in between.
TEST_F(StudioTest, TheGridFollowsItsConfigurationAndKeepsTheOperatorsChoicesAcrossARestart)
{
    // Kept in a variable because the file is compared with it after the first run. The doubled
    // backslash puts a backslash and an n into the file, not a line break; the studio turns them
    // into one in the comment.
    const QByteArray gui = "[General]\nClockFormat=hh:nn\nRampSeparator=//\n"
                           "[Playlist0]\nTimeFormatDuration=hh:nn:ss\nTimeFormatRamp=s\nAutoCommentFormat=By %a\\nend\n"
                           "SpacebarAutomationNext=on\nColorRibbon=off\nItemColorsRow=on\nProgressBarEnabled=off\n"
                           "ProgressBarAutoHide=on\n"
                           "[ItemTypeColors]\nMusic=#30A050\n";
    WriteBytes(Config(u"gui.ini"_s), gui);
    // The angle brackets are plain text around the variable, so the item titled "Tune 1" has to
    // show as "<Tune 1>".
    WriteBytes(Config(u"skin.ini"_s), "[Playlist]\nDynamic1=<%b>\n");

    // Proves that the callback ran. Without it a start that never shows its form would skip all
    // the checks inside unnoticed.
    bool shown = false;
    int status = Run([&](TMainForm& iForm) {
        shown = true;
        TPlaybackGrid* grid = iForm.PlaylistWindow(0)->Grid();
        // A copy taken before the menu is used; the checks after the triggers ask the grid again.
        const TPlaylistGUIOptions options = grid->Options();
        EXPECT_TRUE(options.Contains(plgoSpacebarAutomationNext));
        EXPECT_FALSE(options.Contains(plgoColorRibbon));
        EXPECT_TRUE(options.Contains(plgoItemColorsRow));
        EXPECT_TRUE(options.Contains(plgoSaveConfirmation)) << "an option the file leaves out keeps its default";
        EXPECT_FALSE(grid->ProgressBarOptions().Contains(pboEnabled));
        EXPECT_TRUE(grid->ProgressBarOptions().Contains(pboAutoHide));
        EXPECT_TRUE(grid->ProgressBarOptions().Contains(pboRamp));
        const TGridFormats& formats = grid->Formats();
        EXPECT_EQ(formats.Duration.toStdString(), "hh:nn:ss");
        EXPECT_EQ(formats.Ramp.toStdString(), "s");
        EXPECT_EQ(formats.RampOverlay.toStdString(), "s") << "the overlay follows the ramp format";
        // Only TimeFormatDuration and TimeFormatRamp are in the file: this overlay takes the
        // duration format, while the ramp overlay takes the ramp format.
        EXPECT_EQ(formats.EOFWarningOverlay.toStdString(), "hh:nn:ss");
        EXPECT_EQ(formats.Clock.toStdString(), "hh:nn");
        EXPECT_EQ(formats.RampSeparator.toStdString(), "//");
        EXPECT_EQ(grid->ItemTypeColors()[pitMusic], RGBToColor(0x30, 0xA0, 0x50));
        // The file gives a colour to Music alone, so a type without an entry has none.
        EXPECT_EQ(grid->ItemTypeColors()[pitNews], clNone);

        // The dynamic column and the automatic comment come out of the studio's variable
        // language; the row takes its type's colour.
        IPlaybackControl* control = iForm.PlaylistWindow(0)->PlaybackControl();
        AddItems(control, u"Tune"_s, 1, 2.0);
        // The row is filled while events are processed, so the check pumps until it is there.
        // Until then RowData may be null, and value(0) gives an empty string for a row without
        // dynamic columns.
        EXPECT_TRUE(PumpUntil([&] {
            const TGridRow* row = grid->RowData(0);
            return row && row->Dynamic.value(0) == u"<Tune 1>"_s;
        })) << "dynamic column: " << (grid->RowData(0) ? grid->RowData(0)->Dynamic.value(0).toStdString() : "no row");
        ASSERT_NE(grid->RowData(0), nullptr);
        // %a has become the artist set by AddItems, and the backslash and n of the file have
        // become a carriage return and line feed.
        EXPECT_EQ(grid->RowData(0)->Comment.toStdString(), "By Ann\r\nend");
        // A fixed size gives the first row a known room to be painted in before the picture is
        // taken.
        grid->resize(900, 300);
        const QImage image = grid->viewport()->grab().toImage();
        const QRect row = grid->RowRect(0);
        // Text and other cells cover part of the row, so more than a third of its pixels is
        // enough. A row of 900 by 20 pixels, for instance, would need more than 6000 in exactly
        // this colour.
        EXPECT_GT(CountColour(image, row, qRgb(0x30, 0xA0, 0x50)), row.width() * row.height() / 3)
            << "the row is painted in the item type's colour";
        // The picture goes to the working directory for a person to look at; no check reads it.
        image.save(u"test_gui_grid_config_row.png"_s);

        // The operator changes options from the grid's menu.
        QAction* always = OptionMenuEntry("fMIPlaylistGUIOptions", int(plgoAlwaysShowDuration));
        QAction* ribbon = OptionMenuEntry("fMIPlaylistGUIOptions", int(plgoColorRibbon));
        QAction* progress = OptionMenuEntry("fMIProgressBarOptions", int(pboEnabled));
        // Fatal, because the three pointers are used right after it.
        ASSERT_TRUE(always && ribbon && progress) << "the grid's option menus";
        // Each trigger works like one click on the entry. The ribbon and the progress bar are off
        // in gui.ini, so one click each turns them on.
        always->trigger();
        ribbon->trigger();
        progress->trigger();
        EXPECT_TRUE(grid->Options().Contains(plgoAlwaysShowDuration));
        EXPECT_TRUE(grid->Options().Contains(plgoColorRibbon));
        EXPECT_TRUE(grid->ProgressBarOptions().Contains(pboEnabled));
        // Posted instead of called, so the callback has returned to the event loop before the form
        // closes.
        QTimer::singleShot(0, &iForm, [&iForm] { iForm.CloseWithoutQuestions(u"test done"_s); });
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(status, EXIT_STARTUP_OK);
    // Line ends and outer blank space are evened out, so only a change of content counts. The
    // operator's choices must therefore have been stored somewhere other than gui.ini.
    EXPECT_EQ(ReadBytes(Config(u"gui.ini"_s)).replace("\r\n", "\n").trimmed(), gui.trimmed())
        << "the station's own settings stay as the station wrote them";

    // The studio starts again: the choices are back, the rest as configured.
    shown = false;
    status = Run([&](TMainForm& iForm) {
        shown = true;
        TPlaybackGrid* grid = iForm.PlaylistWindow(0)->Grid();
        EXPECT_TRUE(grid->Options().Contains(plgoAlwaysShowDuration));
        EXPECT_TRUE(grid->Options().Contains(plgoColorRibbon));
        // This option and pboAutoHide come from gui.ini and were not touched in the menu; keeping
        // the operator's choices must not push them out.
        EXPECT_TRUE(grid->Options().Contains(plgoSpacebarAutomationNext));
        EXPECT_TRUE(grid->ProgressBarOptions().Contains(pboEnabled));
        EXPECT_TRUE(grid->ProgressBarOptions().Contains(pboAutoHide));
        EXPECT_EQ(grid->Formats().Duration.toStdString(), "hh:nn:ss");
        QTimer::singleShot(0, &iForm, [&iForm] { iForm.CloseWithoutQuestions(u"test done"_s); });
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(status, EXIT_STARTUP_OK);
}

TEST_F(StudioTest, SpaceAndEscapeDriveTheAutomationAsTheOptionsSay)
{
    // The last two columns tell what holds after the key. With EscapeAutomationBreak the
    // automation ends but the player goes on; with EscapeAutomationStop both end. Each case starts
    // from rest, so the rows do not depend on one another.
    const struct {
        const char* Name;
        TPlaylistGUIOptions Options;
        Qt::Key Key;
        bool StartPlaying;
        bool AutomationPlaying;  // afterwards
        bool StillPlaying;       // a player still plays (eventually, or still)
    } kCases[] = {
        {"Space without the option", {}, Qt::Key_Space, false, false, false},
        {"Space with SpacebarAutomationNext", {plgoSpacebarAutomationNext}, Qt::Key_Space, false, true, true},
        {"Escape without an option", {}, Qt::Key_Escape, true, true, true},
        {"Escape with EscapeAutomationBreak", {plgoEscapeAutomationBreak}, Qt::Key_Escape, true, false, true},
        {"Escape with EscapeAutomationStop", {plgoEscapeAutomationStop}, Qt::Key_Escape, true, false, false},
        {"Escape with both: Stop wins", {plgoEscapeAutomationStop, plgoEscapeAutomationBreak}, Qt::Key_Escape, true,
         false, false},
    };
    bool shown = false;
    const int status = Run([&](TMainForm& iForm) {
        shown = true;
        TPlaybackGrid* grid = iForm.PlaylistWindow(0)->Grid();
        IPlaybackControl* control = iForm.PlaylistWindow(0)->PlaybackControl();
        // The items are long, so a player that stops during a case was stopped by the key and did
        // not reach the end of its sound.
        AddItems(control, u"Song"_s, 12, 60.0);
        // Switches automation on for all the cases; whether it is running is a separate state,
        // which AutomationPlay and AutomationStop change.
        control->SetAutomation(true);
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.Name);
            // From rest: automation on, nothing playing.
            control->AutomationStop();
            // The players may need some time to stop. Going on earlier could let the sound of the
            // previous case count for this one.
            ASSERT_TRUE(PumpUntil([&] { return !control->IsPlaying(); })) << "the players stop";
            // Replaces the whole set, so an empty set also removes the options of the previous
            // case and those the studio started with.
            grid->SetOptions(c.Options);
            if (c.StartPlaying) {
                control->AutomationPlay();
                // Both must hold before Escape is sent; otherwise a case that expects the
                // automation to end could pass without ever having run.
                ASSERT_TRUE(PumpUntil([&] { return control->IsPlaying() && control->GetAutomationPlaying(); }));
            }
            grid->setFocus();
            QTest::keyClick(grid, c.Key);
            // When the key should change the state, waiting for the new state is enough. When it
            // should not, the expected value holds already and such a wait would end at once,
            // before a wrong reaction could show.
            if (c.AutomationPlaying != c.StartPlaying) {
                EXPECT_TRUE(PumpUntil([&] { return control->GetAutomationPlaying() == c.AutomationPlaying; }));
            } else {
                // The condition is never true, so events are processed for the full 300 ms, and
                // the result means nothing.
                PumpUntil([] { return false; }, std::chrono::milliseconds(300));
                EXPECT_EQ(control->GetAutomationPlaying(), c.AutomationPlaying);
            }
            // The last branch is reached only by Space without the option, where nothing played
            // before and nothing may start; the 300 ms above gave a wrong start time to appear.
            if (c.StillPlaying)
                EXPECT_TRUE(PumpUntil([&] { return control->IsPlaying(); })) << "a player plays";
            else if (c.StartPlaying)
                EXPECT_TRUE(PumpUntil([&] { return !control->IsPlaying(); })) << "the player stops";
            else
                EXPECT_FALSE(control->IsPlaying());
        }
        control->AutomationStop();
        control->SetAutomation(false);
        QTimer::singleShot(0, &iForm, [&iForm] { iForm.CloseWithoutQuestions(u"test done"_s); });
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(status, EXIT_STARTUP_OK);
}

TEST_F(StudioTest, ALinkIconClickTogglesTheItemsLink)
{
    bool shown = false;
    Run([&](TMainForm& iForm) {
        shown = true;
        TPlaybackGrid* grid = iForm.PlaylistWindow(0)->Grid();
        IPlaybackControl* control = iForm.PlaylistWindow(0)->PlaybackControl();
        AddItems(control, u"Link"_s, 2, 2.0);
        grid->resize(900, 300);
        // The rows appear while events are processed, and LinkRect below needs the second one.
        ASSERT_TRUE(PumpUntil([&] { return grid->RowCount() == 2; }));
        const QRect link = grid->LinkRect(1);
        // A null rectangle would put the click somewhere else in the grid, so the test ends here.
        ASSERT_FALSE(link.isNull()) << "the skin shows the link column";
        // The first click links the item, the second one on the same spot unlinks it again.
        for (bool expected : {true, false}) {
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, link.center());
            // The item itself is checked right after the click, without pumping; the grid's copy
            // of the row follows later, so that check waits.
            EXPECT_EQ(control->GetItem(1)->GetOptions().Contains(pioLinked), expected);
            EXPECT_FALSE(control->GetItem(0)->GetOptions().Contains(pioLinked)) << "only the clicked row";
            EXPECT_TRUE(PumpUntil([&] { return grid->RowData(1) && grid->RowData(1)->Linked == expected; }));
        }
        QTimer::singleShot(0, &iForm, [&iForm] { iForm.CloseWithoutQuestions(u"test done"_s); });
    });
    EXPECT_TRUE(shown);
}

// A row dragged from the grid onto a player panel is loaded there (a copy; the playlist keeps
// its item); a panel takes one item, so a drag of two rows or of a list it cannot read is
// refused and leaves the player as it was.
TEST_F(StudioTest, ARowDraggedFromTheGridOntoAPlayerPanelLoadsItThere)
{
    bool shown = false;
    Run([&](TMainForm& iForm) {
        shown = true;
        TPlaybackForm* window = iForm.PlaylistWindow(0);
        TPlaybackGrid* grid = window->Grid();
        IPlaybackControl* control = window->PlaybackControl();
        auto* editor = dynamic_cast<TPlaybackGridEditor*>(grid->EditHandler());
        ASSERT_NE(editor, nullptr);
        AddItems(control, u"Drag"_s, 4, 2.0);
        ASSERT_TRUE(PumpUntil([&] { return grid->RowCount() == 4; }));
        // Indexes count from 0, so this is the second of the two players set up in Sendalon.ini.
        TOrdinaryPlayerForm* panel = iForm.PlayerPanel(0, 1);
        ASSERT_NE(panel, nullptr);
        IPlayerControl* player = panel->PlayerControl();
        // Gives an empty string when the player holds no item, which the wait before the cases
        // uses to see that something was loaded.
        const auto playerTitle = [&] {
            const Ref<IPlaylistItem> item = player->GetItem();
            return item ? item->GetTitle() : QString();
        };
        // What the grid's drag carries: its selection in the list format.
        const auto gridDrag = [&](const std::vector<int>& iRows) {
            // Changes the selection of the grid itself. The list must not be empty, because its
            // first row takes the focus.
            grid->SelectRows(iRows);
            grid->SetFocusedRow(iRows.front(), false);
            return std::unique_ptr<QMimeData>(MakeListDragMimeData(QueryRef<IPlaylist>(editor->GetDragData(IID_IPlaylist)).get()));
        };
        // Through the panel's own drag events, as a drag from the grid reaches it.
        const auto dragOnto = [&](const QMimeData* iData) {
            // Aims at the middle of the panel. Both events only carry a bare pointer to the data,
            // so the caller keeps it alive through the call.
            const QPointF at(panel->width() / 2.0, panel->height() / 2.0);
            QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, iData, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(panel, &enter);
            // Qt delivers no drop to a widget that refused the drag on entry, so the helper sends
            // none either.
            if (!enter.isAccepted())
                return false;
            QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, iData, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(panel, &drop);
            return drop.isAccepted();
        };

        // The player must have its own item first: the refused cases compare with that title, and
        // a late load could otherwise look like the effect of a drop.
        ASSERT_TRUE(PumpUntil([&] { return !playerTitle().isEmpty(); })) << "the second player loads an item of its own";
        // Item 3 is "Drag 4", the row dragged in the last case. It is kept to compare pointers
        // with what the player holds afterwards.
        const Ref<IPlaylistItem> dragged = control->GetItem(3);
        const QString before = playerTitle();
        auto malformed = std::make_unique<QMimeData>();
        // The length is given because the bytes contain zeros; without it QByteArray would stop at
        // the first zero and hold one byte.
        malformed->setData(ListDragMimeType(), QByteArray("<\0n\0o\0", 6));
        struct TCase {
            const char* Name;
            std::unique_ptr<QMimeData> Data;
            bool Taken;
        };
        // The entries are evaluated in order, each changing the grid's selection as it is built.
        // The accepted drag has to stay last, since it replaces the item whose title the refused
        // ones are compared with.
        TCase cases[] = {
            {"two rows", gridDrag({2, 3}), false},
            {"a list that cannot be read", std::move(malformed), false},
            {"one row", gridDrag({3}), true},
        };
        for (TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            EXPECT_EQ(dragOnto(c.Data.get()), c.Taken);
            if (c.Taken) {
                // Loading may end after the drop event has returned, so both the player's item and
                // the text on its panel are waited for.
                EXPECT_TRUE(PumpUntil([&] { return playerTitle() == u"Drag 4"_s; })) << playerTitle().toStdString();
                EXPECT_TRUE(PumpUntil([&] { return panel->TitleText().contains(u"Drag 4"_s); }))
                    << panel->TitleText().toStdString();
            } else {
                EXPECT_EQ(playerTitle(), before);
            }
        }
        // The player holds a copy; the dragged row stays where it was.
        const Ref<IPlaylistItem> loaded = player->GetItem();
        ASSERT_TRUE(loaded);
        // The title alone could not tell a copy from the original, so the objects are compared.
        EXPECT_NE(loaded.get(), dragged.get()) << "the panel plays a copy";
        EXPECT_GE(control->IndexOf(dragged.get()), 0) << "the dragged row left the playlist";
        QTimer::singleShot(0, &iForm, [&iForm] { iForm.CloseWithoutQuestions(u"test done"_s); });
    });
    EXPECT_TRUE(shown);
}

// Answers the modal dialogs of a close, one step per dialog, from a timer of the GUI thread.
class TDialogScript {
public:
    using TStep = std::function<void(QWidget* iDialog)>;
    // A modal dialog blocks the code that opened it but runs an event loop of its own, in which
    // this timer still fires. The script must therefore exist before the close is asked for.
    explicit TDialogScript(std::vector<TStep> iSteps) : fSteps(std::move(iSteps))
    {
        QObject::connect(&fTimer, &QTimer::timeout, &fTimer, [this] {
            QWidget* dialog = QApplication::activeModalWidget();
            // Nothing happens without a modal dialog, for the dialog answered last, or when the
            // steps are used up. A dialog that stays open for several ticks so gets one answer.
            if (!dialog || dialog == fLast || fNext >= fSteps.size())
                return;
            // The dialog is remembered and fNext advanced before the step runs, so a tick that
            // arrives during the step does not answer the same dialog again.
            fLast = dialog;
            fSteps[fNext++](dialog);
        });
        fTimer.start(20);
    }
    // Counts the steps that were started, including one that is still running.
    std::size_t Done() const { return fNext; }
    // The same dialog shown again counts as a new one.
    void Forget() { fLast = nullptr; }

private:
    std::vector<TStep> fSteps;
    std::size_t fNext = 0;
    // Only compared with the active dialog and never dereferenced, so it may outlast the dialog it
    // points to.
    QWidget* fLast = nullptr;
    // Declared last and so destroyed first: no tick can reach the steps once they are gone.
    QTimer fTimer;
};

TEST_F(StudioTest, ClosingAsksForTheShutdownRightAndPassword)
{
    // Written before the start, so the studio comes up with the password and with Manager as the
    // level needed for a shutdown.
    WriteBytes(Config(u"passwords.ini"_s), "[Passwords]\nShutdown=let me out\n[UserTaskLevels]\nShutdown=Manager\n");
    bool shown = false;
    const int status = Run([&](TMainForm& iForm) {
        shown = true;
        // Without the right the sign-in comes first; cancelling it cancels the close.
        {
            bool signIn = false;
            // Any dialog that appears is rejected, whatever its type. An unexpected one then fails
            // the check on signIn instead of holding the test up.
            TDialogScript script({[&](QWidget* iDialog) {
                signIn = dynamic_cast<TSignInForm*>(iDialog) != nullptr;
                qobject_cast<QDialog*>(iDialog)->reject();
            }});
            // QWidget::close returns false when the close was refused, so the form has to be still
            // visible.
            EXPECT_FALSE(iForm.close());
            EXPECT_TRUE(signIn) << "the sign-in dialog asked";
            EXPECT_TRUE(iForm.isVisible());
        }
        // Lowers the needed level in the running studio, so the closes below skip the sign-in and
        // go straight to the password.
        CurrentInstance()->GetConfig()->WriteString(u"passwords"_s, u"UserTaskLevels"_s, u"Shutdown"_s, u"Anyone"_s);

        // The password dialog: Cancel keeps the studio; a wrong password is refused and asked
        // again; the right one closes it.
        const auto type = [](const QString& iText, bool iAccept) {
            // Returns a step for the script. Text and flag are captured by value because the step
            // runs after this call has returned.
            return [iText, iAccept](QWidget* iDialog) {
                auto* form = dynamic_cast<TPasswordCheckForm*>(iDialog);
                ASSERT_NE(form, nullptr) << "the password dialog";
                form->PasswordEdit()->setText(iText);
                iAccept ? form->accept() : form->reject();
            };
        };
        {
            TDialogScript script({type(u"let me out"_s, false)});
            EXPECT_FALSE(iForm.close());
            EXPECT_EQ(script.Done(), 1u);
            EXPECT_TRUE(iForm.isVisible());
        }
        bool warned = false;
        TDialogScript* running = nullptr;
        // The first step enters a wrong password. The second reads the message before it enters
        // the right one, since accepting closes the dialog.
        TDialogScript script({type(u"let me in"_s, true), [&](QWidget* iDialog) {
                                  auto* form = dynamic_cast<TPasswordCheckForm*>(iDialog);
                                  ASSERT_NE(form, nullptr);
                                  warned = form->MessageLabel()->isVisible()
                                      && form->MessageLabel()->text() == u"Invalid password. Try again."_s;
                                  type(u"let me out"_s, true)(iDialog);
                              }});
        running = &script;
        // The dialog object stays the same between the two questions: forget it once answered.
        QTimer forget;
        // After the first answer Done() is 1 and the dialog is forgotten, so the script's next
        // tick takes it as new and runs the second step. Done() is then 2 and the timer leaves it
        // alone.
        QObject::connect(&forget, &QTimer::timeout, &forget, [&] {
            if (running->Done() == 1)
                running->Forget();
        });
        forget.start(5);
        // The accepted password closes the studio here, so this callback needs no posted close at
        // its end.
        EXPECT_TRUE(iForm.close());
        EXPECT_EQ(script.Done(), 2u);
        EXPECT_TRUE(warned) << "a wrong password is told";
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(status, EXIT_STARTUP_OK);
}

TEST_F(StudioTest, OpenOnAChangedPlaylistIsCancelledWhenItsSaveIs)
{
    const QString list = fDir.filePath(u"other.m3u"_s);
    const struct {
        const char* Name;
        bool SaveChosen;
    } kCases[] = {{"the save dialog cancelled", false}, {"saved first", true}};
    bool shown = false;
    Run([&](TMainForm& iForm) {
        shown = true;
        IPlaybackControl* control = iForm.PlaylistWindow(0)->PlaybackControl();
        // Makes the sound file that other.m3u names; the item itself is cleared by ContentNew in
        // the first case.
        AddItems(control, u"Other"_s, 1, 1.0);
        // The list holds nothing but the path, and the opened item is later expected under the
        // title "Other 1", the base name of that file.
        WriteBytes(list, (fDir.filePath(u"Other 1.wav"_s) + u'\n').toUtf8());
        SetDialogsNonInteractive(true);  // "Save changed playlist?" takes its default, Yes
        const auto titles = [&] {
            QStringList result;
            for (int i = 0; i < control->GetCount(); ++i)
                result << control->GetItem(i)->GetTitle();
            return result;
        };
        for (const auto& c : kCases) {
            SCOPED_TRACE(c.Name);
            // Both cases begin with new content and two added items, so the playlist counts as
            // changed each time.
            control->ContentNew();
            AddItems(control, u"Edit"_s, 2, 1.0);
            EXPECT_TRUE(control->GetContentInfo()->GetStatusFlags().Contains(pcsfModifiedLocally));
            // New keeps what a player holds; the edits are the two new items after it.
            const QStringList edited = titles();
            const QString saved = fDir.filePath(u"saved.m3u"_s);
            // Removed beforehand, so finding the file later proves that this case saved it.
            QFile::remove(saved);
            QStringList asked;
            // Answers in place of the file dialogs and notes their order. It refers to locals of
            // this case, so each case sets its own and the last one is taken out before the
            // callback ends.
            iForm.SetFileDialogAsker([&](const TFileDialogRequest& iRequest, TFileDialogAnswer& oAnswer) {
                asked << (iRequest.Save ? u"save"_s : u"open"_s);
                if (iRequest.Save) {
                    oAnswer.Files = {saved};
                    // The return value decides: false means cancelled, even though a file name has
                    // been filled in.
                    return c.SaveChosen;
                }
                oAnswer.Files = {list};
                return true;
            });
            // The save question, the save and the open are all over when this returns, so the
            // checks follow without pumping.
            iForm.PlaylistFileCommand(0, pccOpen);
            if (c.SaveChosen) {
                // The save has to come before the choice of the file to open; the other order
                // would ask for a file while the edits could still be lost.
                EXPECT_EQ(asked, (QStringList {u"save"_s, u"open"_s}));
                EXPECT_TRUE(QFileInfo::exists(saved));
                EXPECT_FALSE(titles().contains(u"Edit 1"_s)) << "the other playlist replaced the saved one";
                EXPECT_TRUE(titles().contains(u"Other 1"_s));
            } else {
                EXPECT_EQ(asked, QStringList {u"save"_s}) << "no file to open is asked for";
                EXPECT_EQ(titles(), edited) << "the edits are still there";
                EXPECT_TRUE(control->GetContentInfo()->GetStatusFlags().Contains(pcsfModifiedLocally));
            }
        }
        control->ContentNew();
        // Set through a free function and not on this form, so it is put back before the studio
        // closes.
        SetDialogsNonInteractive(false);
        iForm.SetFileDialogAsker({});
        QTimer::singleShot(0, &iForm, [&iForm] { iForm.CloseWithoutQuestions(u"test done"_s); });
    });
    EXPECT_TRUE(shown);
}

// The socket file of a claim, beside its lock file.
QString SocketPath(const QString& iName)
{
    // Derives the path from the lock file, which has the same name plus ".lock"; for "x.lock" this
    // gives "x".
    QString lock = InstanceLockFileName(iName);
    lock.chop(5);  // ".lock"
    return lock;
}

// Uses no fixture and so none of its unit, service and module set-up. Four situations follow on
// one claim name: a held lock, a blocked socket path, a left-over socket file and a running
// server.
TEST(InstanceClaim, AStartThatCannotClaimItsConfigurationSaysWhyAndFails)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"config"_s));
    TStartupState state;
    state.RootFolder = dir.path() + u"/"_s;
    // Built from the path without the closing slash, while the state has one. Both must lead to
    // the same name, or the lock taken below would not stand in the way of the start.
    const QString name = InstanceWindowClassName(dir.path());
    TMainWindowChoice choice;
    choice.ID = u"playout"_s;
    choice.WindowClass = &kPlayoutMainWindowClass;
    // Includes hidden entries and sorts by name, so a file left in the root folder by a failed
    // start would show in the comparison.
    const auto entries = [&] { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name); };
    const QStringList before = QDir(dir.path() + u"/config"_s).entryList(QDir::Files);

    // Two starts race: the other one holds the claim and does not answer yet.
    {
        // Takes only the lock and opens no socket, which is how a start looks from outside between
        // its claim and its first answer.
        QLockFile other(InstanceLockFileName(name));
        ASSERT_TRUE(other.tryLock(0));
        // Standard error is captured around the start alone and fetched before the text is
        // checked, so the output of a failing check is not swallowed.
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunMainWindowOf(choice, state), EXIT_STARTUP_FATAL);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("Another start of Sendalon on this configuration"), std::string::npos) << said;
        // A refused start must leave no instance behind in the process.
        EXPECT_EQ(CurrentInstance(), nullptr);
        EXPECT_EQ(QDir(dir.path() + u"/config"_s).entryList(QDir::Files), before) << "the configuration untouched";
        EXPECT_EQ(entries(), QStringList {u"config"_s}) << "nothing made in the root folder";
    }

    // The socket cannot be made (its place is taken by a folder): said, and no studio.
    const QString socket = SocketPath(name);
    // A folder at this path keeps a socket from being created there, while the lock file beside it
    // can still be made.
    ASSERT_TRUE(QDir().mkpath(socket));
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunMainWindowOf(choice, state), EXIT_STARTUP_FATAL);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("Cannot open the local socket"), std::string::npos) << said;
        // A lock left behind would make the next start believe that another one is still in
        // progress.
        EXPECT_FALSE(QFileInfo::exists(InstanceLockFileName(name))) << "the failed claim leaves no lock";
    }
    // rmdir removes only an empty folder, so this also shows that nothing was put inside, and it
    // frees the path for the next part.
    ASSERT_TRUE(QDir().rmdir(socket));

    // A socket file left by a studio that died is taken over, since nobody holds the lock.
    WriteBytes(socket, "left over");
    {
        // The inner block ends the server's life, and the checks after it depend on its destructor
        // giving up the name and the lock.
        TInstanceWindowServer server;
        EXPECT_EQ(server.Claim(name), icrClaimed) << server.ErrorText().toStdString();
        EXPECT_TRUE(FindInstanceWindow(name, false));
        // While it runs, a later start hands over to it: the normal second start.
        TInstanceWindowServer later;
        // Unlike the bare lock at the start of the test, this claim is held by a server that can
        // be reached, so the answer is icrRunning and not a failed start.
        EXPECT_EQ(later.Claim(name), icrRunning);
        EXPECT_FALSE(later.ErrorText().isEmpty());
    }
    EXPECT_FALSE(FindInstanceWindow(name, false)) << "the name is free again";
    EXPECT_FALSE(QFileInfo::exists(InstanceLockFileName(name)));
}

}  // namespace
