// The player panel's item windows and drags over a real playlist player on the offline engine: the
// cue editor that follows the player's PFL, the Extra PFL and properties dialogs from the context
// menu and from "PLAYER n-m EXTRAPFL", dragging the item out of the panel, and short or narrow
// panels that leave out what does not fit instead of piling it up.
#include "../playout/playout_control_bed.h"

#include "gui/dialogs/dialogs.h"
#include "gui/itemprops/cue_editor.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "gui/players/player_panel.h"
#include "gui/players/playlist_drag.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/textree/list_drag.h"
#include "gui/paint/peakmeter.h"
#include "playlist/playlist/playlist_intf.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtTest/QTest>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using namespace SendalonTypes;
using namespace SendalonGUITypes;

namespace {

// The panel's message handling reached directly, as the remote controller's queue would.
class TTestPanel : public TOrdinaryPlayerForm {
public:
    using TOrdinaryPlayerForm::DoProcessMessage;
    using TOrdinaryPlayerForm::TOrdinaryPlayerForm;
};

// Holds one playlist control with three items, the skin manager and the panels a test opens over
// it. A test usually makes a panel, acts on it, and then pumps the GUI queue until the panel has
// caught up with the player.
class PlayerPanelFeaturesTest : public ::testing::Test {
protected:
    PlayerPanelFeaturesTest() : fBed({}, 0, 2)
    {
        SetDialogsNonInteractive(true);
        // The skin path lies in the fixture's temporary directory and no test of this class writes
        // the file, so the panels are not shaped by a skin left on the machine.
        fSkin = std::make_unique<TSkinManager>(fDir.path() + u"/skin.ini"_s);
        fSkin->InstallAsColorResolver();
        fSkin->SetMessageDispatcher(fBed.Bed.instance()->GetMessageDispatcher());
        ApplyLookToApplication(smLight);
        fControl = Create<TPlaybackControl>(fBed.Bed.instance(), 0);
        // Each item lasts 30 seconds, which leaves room for several dialogs and commands before a
        // started item runs out. Item 1 goes to Player(0) and item 2 to Player(1); the third stays
        // behind them in the playlist.
        for (int i = 0; i < 3; ++i) {
            Ref<TControlTestItem> item = fBed.Item(u"Song number %1"_s.arg(i + 1), 30, 0.25f);
            item->SetArtist(u"The Harbour Band"_s);
            // The extra reference keeps the item alive after a player has closed it, so tests can
            // still compare pointers with it and the destructor can still close its Extra PFL.
            fItems.push_back(item);
            fControl->Add(item.get());
        }
    }
    // Takes things down from the outside in: dialogs, their background work, panels, then the
    // control. The member destructors alone would come too late for the dialogs, which fPanels
    // does not own.
    ~PlayerPanelFeaturesTest() override
    {
        for (const Ref<TControlTestItem>& item : fItems)
            CloseExtraPFL(item.get());
        // A QPointer reads as null once its dialog is destroyed, and deleting null does nothing,
        // so dialogs that the loop above already removed do no harm here.
        for (const QPointer<TEditPlaylistItemForm>& dialog : TEditPlaylistItemForm::OpenDialogs())
            delete dialog.data();
        // Building a PFL source may still be running in the background for a dialog that has just
        // gone. It has to finish before the control and the bed are torn down.
        WaitForPFLSourceBuilds(30000);
        fPanels.clear();
        // Objects scheduled with deleteLater are destroyed here, while the control still exists.
        // Plain processEvents calls do not deliver these events without a running event loop, so
        // they would otherwise outlive the test body.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fControl.reset();
    }

    // The index must name an existing player of this control, and that player must be a
    // TOrdinaryPlayerControl, because the cast result is dereferenced without a check. The
    // reference is good for as long as fControl holds the player.
    TOrdinaryPlayerControl& Player(int iIndex)
    {
        return *dynamic_cast<TOrdinaryPlayerControl*>(fControl->GetPlayer(iIndex).get());
    }
    // Waits for something that reaches the panel through messages. A bare WaitUntil would not run
    // the GUI queue, so a condition on the panel might never come true. The result is false on
    // timeout, which is why callers wrap it in ASSERT_TRUE.
    bool Pump(const std::function<bool()>& iDone, std::chrono::milliseconds iTimeout = std::chrono::seconds(30))
    {
        return WaitUntil(
            [&] {
                // The queue runs before the condition is tested, so a message already waiting
                // counts in the first round.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                return iDone();
            },
            iTimeout);
    }
    // Lets the queued messages of what just happened arrive.
    void Settle()
    {
        // Twenty short rounds rather than one, because handling a message may post another. This
        // serves checks that something did not happen, where there is no condition to wait for.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Opens a panel over a loaded player. A height of 0 or less stands for the height the panel
    // asks for itself, so the default {420, 0} gives a panel with room for its parts.
    TTestPanel* MakePanel(int iPlayer = 0, QSize iSize = {420, 0})
    {
        // EXPECT is used because ASSERT can only return from a void function and this one returns
        // a pointer. The player's state is read directly, so no pumping is needed.
        EXPECT_TRUE(WaitUntil([&] { return Player(iPlayer).GetState() == psLoaded; }, std::chrono::seconds(30)));
        auto panel = std::make_unique<TTestPanel>(nullptr, fControl.get(), &Player(iPlayer), fBed.Bed.instance(), fSkin.get());
        panel->resize(iSize.width(), iSize.height() > 0 ? iSize.height() : panel->CalculateHeight());
        panel->show();
        // The peakmeter's own timer is stopped so that it does not run between the steps of a
        // test.
        panel->Peakmeter()->StopTimer();
        // The vector moves the unique_ptr objects when it grows, not the panels, so a pointer
        // returned earlier stays valid when a test makes a second panel.
        fPanels.push_back(std::move(panel));
        return fPanels.back().get();
    }
    // Hands the command text over as the single element of the message's array. The call goes
    // straight to the handler, so the command has been processed when it returns; what it sets off
    // in the player may still arrive through the queue.
    void Command(TTestPanel* iPanel, const QString& iText)
    {
        iPanel->DoProcessMessage(TMessageRec(0, MSG_EXECUTE, TVariantArray {iText}));
    }
    IConfiguration* Config() { return fBed.Bed.instance()->GetConfig(); }
    // Switches the right by writing the user level of one task to the configuration. An existing
    // menu keeps the state it was built with, so tests create a new one after calling this.
    void AllowItemDialogs(bool iAllow)
    {
        Config()->WriteString(u"passwords"_s, u"UserTaskLevels"_s, TEnum<TUserTask>::ToKey(utItemProperties),
                              iAllow ? u"Anyone"_s : u"Disabled"_s);
    }
    // The open item dialogs of the item.
    static std::vector<TEditPlaylistItemForm*> DialogsOf(IPlaylistItem* iItem)
    {
        // The result is a separate list, so a caller may delete the dialogs while looping over it.
        // Dialogs are matched by item pointer, and a copy of the item with the same title does not
        // count.
        std::vector<TEditPlaylistItemForm*> result;
        for (const QPointer<TEditPlaylistItemForm>& dialog : TEditPlaylistItemForm::OpenDialogs())
            if (dialog && dialog->EditedItem() == iItem)
                result.push_back(dialog.data());
        return result;
    }

    // Members are destroyed in reverse order of declaration, so the bed goes last, after the
    // control, skin and panels that were built on its instance. Keep it first.
    TControlBed fBed;
    QTemporaryDir fDir;
    std::unique_ptr<TSkinManager> fSkin;
    Ref<TPlaybackControl> fControl;
    std::vector<Ref<TControlTestItem>> fItems;
    // Panels hold raw pointers to the control and the skin manager. They stand last here, and the
    // destructor clears them before it resets fControl.
    std::vector<std::unique_ptr<TTestPanel>> fPanels;
};

// Finds an entry by its exact text among the menu's own actions, without going into submenus. The
// result is null when there is no such entry.
QAction* Entry(QMenu* iMenu, const QString& iText)
{
    for (QAction* action : iMenu->actions())
        if (action->text() == iText)
            return action;
    return nullptr;
}

// Runs one PFL per option set, on and off again, so each pass starts from a loaded player without
// an editor. The part after the loop goes the other way round: the editor is closed and the PFL
// has to end with it.
TEST_F(PlayerPanelFeaturesTest, TheCueEditorOpensWithThePFLAndGoesWithIt)
{
    struct TCase {
        const char* Name;
        bool CueEditor;
        bool SaveButtons;
    };
    const TCase cases[] = {
        {"cue editor with save buttons", true, true},
        {"cue editor without save buttons", true, false},
        {"no cue editor", false, false},
    };
    // The stored height must be there before the first editor opens, since the editor takes it
    // over. 530 and the later 560 differ so that reading and writing the value can be told apart.
    Config()->WriteInteger(u"preferences"_s, u"CueEditor"_s, u"Height"_s, 530);
    TTestPanel* panel = MakePanel();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Works on a copy of the current options and changes two of them, so the rest of the
        // panel's settings stay as they were.
        TPlayerOptions options = panel->Options();
        options.Set(poCueEditor, c.CueEditor);
        options.Set(poPFLSaveButtons, c.SaveButtons);
        panel->SetOptions(options);
        panel->ExecuteButton(btnPFL);
        ASSERT_TRUE(Pump([&] { return panel->DisplayState() == psPFL; }));
        // Gives an editor time to appear. Without it the null check below could pass merely
        // because the editor had not been opened yet.
        Settle();
        if (!c.CueEditor) {
            EXPECT_EQ(panel->CueEditor(), nullptr);
            // The button toggles, so the PFL has to be ended here as well. Left running, the next
            // press would switch it off instead of on.
            panel->ExecuteButton(btnPFL);
            ASSERT_TRUE(Pump([&] { return !Player(0).GetPFL() && panel->DisplayState() != psPFL; }));
            continue;
        }
        // The editor may come later than the PFL display state, so its existence and visibility
        // are waited for before the pointer is taken.
        ASSERT_TRUE(Pump([&] { return panel->CueEditor() && panel->CueEditor()->isVisible(); }));
        TBaseCueEditorForm* editor = panel->CueEditor();
        EXPECT_EQ(editor->Item(), fItems[0].get());
        EXPECT_TRUE(editor->windowTitle().startsWith(u"PFL "_s)) << editor->windowTitle().toStdString();
        EXPECT_TRUE(editor->windowTitle().contains(u"Song number 1"_s));
        EXPECT_EQ(editor->SourceControl(), Player(0).GetPFLSourceControl().get()) << "it plays the player's PFL";
        EXPECT_EQ(editor->ExportPanel()->isVisible(), c.SaveButtons);
        EXPECT_EQ(editor->height(), 530) << "the height the last editor had";
        editor->resize(editor->width(), 560);

        // The PFL ends on the panel: the editor goes and leaves its height for the next one.
        QPointer<TBaseCueEditorForm> watched(editor);
        panel->ExecuteButton(btnPFL);
        // The QPointer turns null when the editor is really destroyed. Checking the panel's own
        // pointer alone would also pass for an editor that was merely forgotten.
        ASSERT_TRUE(Pump([&] { return !watched && !panel->CueEditor(); }));
        EXPECT_EQ(Config()->ReadInteger(u"preferences"_s, u"CueEditor"_s, u"Height"_s, 0), 560);
        // Puts 530 back, because closing has just stored 560 and the next pass expects 530 again.
        Config()->WriteInteger(u"preferences"_s, u"CueEditor"_s, u"Height"_s, 530);
    }

    // Closing the editor ends the PFL.
    panel->SetOptions(panel->Options().Include(poCueEditor));
    panel->ExecuteButton(btnPFL);
    ASSERT_TRUE(Pump([&] { return panel->CueEditor() && panel->CueEditor()->isVisible(); }));
    panel->CueEditor()->close();
    // Both ends are awaited, the player's PFL and the panel's editor pointer, since they need not
    // change in the same round of the queue.
    ASSERT_TRUE(Pump([&] { return !Player(0).GetPFL() && !panel->CueEditor(); }));
    EXPECT_NE(panel->DisplayState(), psPFL);
}

// Triggers the entries of one menu in turn and tells the two dialogs apart by their PFL source, as
// both are TEditPlaylistItemForm. Each dialog is deleted before the next step so that the counts
// start from zero.
TEST_F(PlayerPanelFeaturesTest, TheContextMenuOpensTheExtraPFLAndThePropertiesOfTheItem)
{
    TTestPanel* panel = MakePanel();
    std::unique_ptr<QMenu> menu(panel->CreatePopupMenu());
    QAction* pfl = Entry(menu.get(), u"PFL"_s);
    QAction* properties = Entry(menu.get(), u"Properties"_s);
    ASSERT_NE(pfl, nullptr);
    ASSERT_NE(properties, nullptr);
    EXPECT_TRUE(pfl->isEnabled());
    EXPECT_TRUE(properties->isEnabled());
    EXPECT_GT(menu->actions().indexOf(properties), menu->actions().indexOf(pfl)) << "Properties comes last";

    pfl->trigger();
    // No pumping is needed: trigger() runs the connected handler before it returns, so the dialog
    // already exists.
    ASSERT_EQ(DialogsOf(fItems[0].get()).size(), 1u);
    TEditPlaylistItemForm* extra = DialogsOf(fItems[0].get()).front();
    EXPECT_TRUE(extra->isVisible());
    // The source may still be loading or may already be there, depending on how fast the
    // background work is. Either one shows that the dialog was opened to play.
    EXPECT_TRUE(extra->PFLSourceLoading() || extra->PFLSourceControl()) << "the Extra PFL plays the item";
    EXPECT_EQ(Player(0).GetState(), psLoaded) << "the player itself stays as it was";
    EXPECT_FALSE(Player(0).GetPFL());
    pfl->trigger();
    EXPECT_EQ(DialogsOf(fItems[0].get()).size(), 1u) << "one Extra PFL per item";
    // Without this the properties dialog would be counted together with the Extra PFL, or the
    // entry might find the open dialog of the same item.
    delete extra;

    properties->trigger();
    ASSERT_EQ(DialogsOf(fItems[0].get()).size(), 1u);
    TEditPlaylistItemForm* dialog = DialogsOf(fItems[0].get()).front();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_FALSE(dialog->PFLSourceLoading() || dialog->PFLSourceControl()) << "the properties, not the Extra PFL";
    delete dialog;

    // Without the right to the item dialogs, or without an item, both stay dark.
    AllowItemDialogs(false);
    std::unique_ptr<QMenu> forbidden(panel->CreatePopupMenu());
    EXPECT_FALSE(Entry(forbidden.get(), u"PFL"_s)->isEnabled());
    EXPECT_FALSE(Entry(forbidden.get(), u"Properties"_s)->isEnabled());
    AllowItemDialogs(true);
    // Auto-load goes off before the player is closed. Otherwise it could take the waiting third
    // item and the panel would not stay empty.
    Player(0).SetOptions(Player(0).GetOptions().Exclude(poAutoLoad).Exclude(poAutoLoadOnDemand));
    Player(0).Close();
    ASSERT_TRUE(Pump([&] { return panel->DisplayState() == psEmpty; }));
    std::unique_ptr<QMenu> empty(panel->CreatePopupMenu());
    // The entry is still expected in the menu, only disabled; Entry's result is used here without
    // a null check.
    EXPECT_FALSE(Entry(empty.get(), u"PFL"_s)->isEnabled());
    EXPECT_FALSE(Entry(empty.get(), u"Properties"_s)->isEnabled());
}

// Sends a table of commands to one panel and counts the item's dialogs after each. The rows build
// on each other: a row's Open value holds only for the state the rows above it have left.
TEST_F(PlayerPanelFeaturesTest, ExtraPFLCommandsFollowThePlayersStateAndTheUsersRight)
{
    TTestPanel* panel = MakePanel();
    const QString id = Player(0).GetCommandID();
    ASSERT_EQ(id, u"PLAYER 1-1"_s);
    // The states run one way, from loaded through playing to empty. There is no code to load the
    // player again, so a loaded row cannot follow a playing or an empty one.
    enum TState { sLoaded, sPlaying, sEmpty };
    struct TCase {
        TState State;
        bool Allowed;
        QString Command;
        bool Open;
    };
    // Rows 1 to 5 open, keep, close, open and close the dialog. Wrongly cased words, another
    // player's ID and a missing right then leave it closed. Row 11 opens it with the right so that
    // row 12 can show that OFF closes it without the right.
    const TCase cases[] = {
        {sLoaded, true, id + u" EXTRAPFL ON"_s, true},
        {sLoaded, true, id + u" EXTRAPFL ON"_s, true},
        {sLoaded, true, id + u" EXTRAPFL OFF"_s, false},
        {sLoaded, true, id + u" EXTRAPFL ON/OFF"_s, true},
        {sLoaded, true, id + u" EXTRAPFL ON/OFF"_s, false},
        {sLoaded, true, id + u" extrapfl ON"_s, false},
        {sLoaded, true, id + u" EXTRAPFL on"_s, false},
        {sLoaded, true, u"PLAYER 1-2 EXTRAPFL ON"_s, false},
        {sLoaded, false, id + u" EXTRAPFL ON"_s, false},
        {sLoaded, false, id + u" EXTRAPFL ON/OFF"_s, false},
        {sLoaded, true, id + u" EXTRAPFL ON"_s, true},
        {sLoaded, false, id + u" EXTRAPFL OFF"_s, false},
        {sPlaying, true, id + u" EXTRAPFL ON"_s, true},
        {sPlaying, true, id + u" EXTRAPFL ON/OFF"_s, false},
        {sPlaying, true, id + u" EXTRAPFL ON/OFF"_s, true},
        {sEmpty, true, id + u" EXTRAPFL ON"_s, false},
        {sEmpty, true, id + u" EXTRAPFL ON/OFF"_s, false},
    };
    IPlaylistItem* item = fItems[0].get();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command.toStdString() + (c.Allowed ? " allowed" : " not allowed") + " in state "
                     + std::to_string(int(c.State)));
        if (c.State == sPlaying && Player(0).GetState() != psPlaying) {
            panel->ExecuteButton(btnStart);
            ASSERT_TRUE(Pump([&] { return panel->DisplayState() == psPlaying; }));
        }
        // The last playing row leaves a dialog open, so it is deleted here for the empty rows to
        // start at zero. The player is on air at this point and is stopped before it is closed.
        if (c.State == sEmpty && Player(0).GetState() != psEmpty) {
            for (TEditPlaylistItemForm* dialog : DialogsOf(item))
                delete dialog;
            Player(0).SetOptions(Player(0).GetOptions().Exclude(poAutoLoad).Exclude(poAutoLoadOnDemand));
            Player(0).Stop();
            Player(0).Close();
            ASSERT_TRUE(Pump([&] { return panel->DisplayState() == psEmpty; }));
        }
        AllowItemDialogs(c.Allowed);
        // The dialogs from before the command are remembered so that the playback check below
        // applies to newly opened ones.
        const std::vector<TEditPlaylistItemForm*> before = DialogsOf(item);
        Command(panel, c.Command);
        // A dialog the command opened plays the item (checked before its playback's worker can
        // answer).
        for (TEditPlaylistItemForm* dialog : DialogsOf(item))
            if (std::find(before.begin(), before.end(), dialog) == before.end()) {
                EXPECT_TRUE(dialog->PFLSourceLoading() || dialog->PFLSourceControl()) << "the Extra PFL plays the item";
            }
        Settle();
        // ASSERT rather than EXPECT, because after a wrong count the following rows would start
        // from a state their expectations do not fit.
        ASSERT_EQ(DialogsOf(item).size(), c.Open ? 1u : 0u);
    }
}

// Covers the gesture that starts a drag, the data it carries, and the drop on a second panel. The
// data is also made directly with CreateDragData, so its contents can be checked without a running
// drag.
TEST_F(PlayerPanelFeaturesTest, TheItemIsDraggedOutOfThePanelAsACopy)
{
    TTestPanel* panel = MakePanel(0);
    // Without "Allow dragging" a press and a move do nothing.
    QWidget* status = panel->StatusLine();
    const QPoint from = status->rect().topLeft() + QPoint(5, 5);
    // Captures status by reference. When the test later points it at the other panel's status
    // line, the same lambda drags there, starting from the same local point.
    const auto drag = [&](QPoint iBy) {
        const QPoint global = status->mapToGlobal(from);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(global), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(status, &press);
        // A move event names no button of its own but reports the left one as held, which is how
        // Qt describes a move during a press.
        QMouseEvent move(QEvent::MouseMove, QPointF(from + iBy), QPointF(global + iBy), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(status, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(from + iBy), QPointF(global + iBy), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        // The release ends the gesture, so the next call starts with a fresh press and not in the
        // middle of an old one.
        QApplication::sendEvent(status, &release);
    };
    drag({40, 0});
    EXPECT_EQ(panel->DragCount(), 0);
    panel->SetOptions(panel->Options().Include(poDragging));
    drag({1, 0});
    EXPECT_EQ(panel->DragCount(), 0) << "a move inside the drag distance is a click";
    drag({40, 0});
    EXPECT_EQ(panel->DragCount(), 1);

    // What the drag carries: a copy of the item, for the studio's own targets and as a list.
    std::unique_ptr<TPlaylistDragData> data(panel->CreateDragData());
    // The caller owns the data object, hence the unique_ptr. The result is null when the player
    // has no item, as the second panel shows further down.
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->Items()->GetCount(), 1);
    const Ref<IPlaylistItem> copy = data->Items()->GetItem(0);
    EXPECT_NE(copy.get(), fItems[0].get());
    EXPECT_EQ(copy->GetTitle(), u"Song number 1"_s);
    EXPECT_EQ(data->Source(), panel->DragSource());
    EXPECT_TRUE(data->hasFormat(ListDragMimeType()));
    // (This item's class is the test's own, which no reader of the list knows: its text will do.)
    const QByteArray block = data->data(ListDragMimeType());
    // The block holds UTF-16 text, so its size in bytes is halved to get the number of code units:
    // 600 bytes are 300 units.
    const QString xml = QString::fromUtf16(reinterpret_cast<const char16_t*>(block.constData()), block.size() / 2);
    EXPECT_TRUE(xml.contains(u"Song number 1"_s)) << xml.left(300).toStdString();
    // A target that asks the source gets the item from the player.
    auto* source = dynamic_cast<ISerializableListDragSource*>(panel->DragSource());
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->HasDragData(IID_IPlaylist));
    EXPECT_EQ(source->GetDragDataLevel(), -1);
    // A freshly made ID names no interface the source knows. The source answers that with an
    // exception and not with null.
    EXPECT_THROW(source->GetDragData(QUuid::createUuid()), std::exception);

    // The panel refuses its own item; another player takes it.
    EXPECT_FALSE(panel->CanDrop(data.get()));
    // With auto-load off, the second player stays empty after Close and can take the dropped item.
    Player(1).SetOptions(Player(1).GetOptions().Exclude(poAutoLoad).Exclude(poAutoLoadOnDemand));
    TTestPanel* other = MakePanel(1);
    Player(1).Close();
    ASSERT_TRUE(Pump([&] { return other->DisplayState() == psEmpty; }));
    // An empty player has nothing to drag.
    other->SetOptions(other->Options().Include(poDragging));
    EXPECT_EQ(std::unique_ptr<TPlaylistDragData>(other->CreateDragData()), nullptr);
    status = other->StatusLine();
    drag({40, 0});
    EXPECT_EQ(other->DragCount(), 0);
    // The drop uses the data made from the first panel. The new title reaches the second panel
    // through the queue, so it is pumped for and not read at once.
    ASSERT_TRUE(other->Drop(data.get(), Qt::NoModifier));
    ASSERT_TRUE(Pump([&] { return other->TitleText() == u"Song number 1"_s; }));
    EXPECT_EQ(Player(0).GetItem().get(), fItems[0].get()) << "the first player keeps its item";

}

// The parts of a panel that take room of their own, by name.
std::vector<std::pair<QString, QWidget*>> Parts(TBasePlayerForm* iPanel)
{
    // A widget pointer may be null here, since findChild returns null for a name it does not find.
    // Shown treats that as not shown.
    std::vector<std::pair<QString, QWidget*>> parts;
    for (const char* name : {"lblTitle", "lblArtist", "pbStatus", "pnlWaveform", "pnlPeakmeter"})
        parts.emplace_back(QString::fromLatin1(name), iPanel->findChild<QWidget*>(QString::fromLatin1(name)));
    // The progress bar is represented by its parent widget, so the checks measure the area that
    // holds it and not the bar alone.
    parts.emplace_back(u"pbProgressBar"_s, iPanel->ProgressBar()->parentWidget());
    parts.emplace_back(u"tbVolume"_s, iPanel->VolumeSlider());
    for (int b = 0; b < kPlayerButtonCount; ++b)
        parts.emplace_back(u"button %1"_s.arg(b), iPanel->Button(TPlayerButton(b)));
    return parts;
}

// Asks whether the widget and its parents up to the window are shown, regardless of whether the
// window itself is on screen. Null counts as not shown.
bool Shown(QWidget* iWidget) { return iWidget && iWidget->isVisibleTo(iWidget->window()); }

// Resizes one panel through a list of sizes and checks the same rules at each: no overlap, a
// complete status line, and parts leaving in a fixed order. At the end the full size has to bring
// everything back.
TEST_F(PlayerPanelFeaturesTest, ShortAndNarrowPanelsLeaveOutWhatDoesNotFitAndKeepTheStatusLine)
{
    TTestPanel* panel = MakePanel(0);
    // The bar has to be enabled before the full height is taken, because a shown progress bar adds
    // to it.
    panel->SetProgressBarOptions(panel->ProgressBarOptions().Include(pboEnabled));
    const int full = panel->CalculateHeight();
    // Empty texts would give empty boxes, and the checks on the status line would fail for a
    // reason that has nothing to do with the size.
    ASSERT_TRUE(Pump([&] { return !panel->TimeText().isEmpty() && !panel->StateText().isEmpty(); }));
    // Shrinks the height first, then the width, then both. The smallest size must stay last,
    // because the check after the loop looks at the panel as the loop leaves it.
    const QSize sizes[] = {{420, full}, {420, full - 30}, {420, 150}, {420, 110}, {420, 80}, {420, 50}, {420, 30},
                           {319, 110}, {216, 110},   {160, 110}, {120, 60},  {90, 40},   {70, 24}};
    // Down, the parts go in this order; across, these.
    const QStringList downOrder = {u"pnlWaveform"_s, u"pbProgressBar"_s, u"lblArtist"_s, u"lblTitle"_s};
    const std::vector<QWidget*> acrossOrder = {panel->Button(btnLoop), panel->Button(btnReset), panel->Peakmeter(),
                                               panel->Button(btnClose), panel->VolumeSlider(), panel->Button(btnFadeOut),
                                               panel->Button(btnPFL), panel->Button(btnPause), panel->Button(btnStop),
                                               panel->Button(btnStart)};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(u"%1 x %2"_s.arg(size.width()).arg(size.height()).toStdString());
        panel->resize(size);
        QCoreApplication::processEvents();
        // If something held the panel at another size, the checks below would measure the wrong
        // case, so the test stops here.
        ASSERT_EQ(panel->size(), size);
        // repaint() draws at once, unlike update(). The boxes in StatusTexts come from drawing, so
        // without it they could belong to the previous size.
        panel->StatusLine()->repaint();

        // Every part shown lies inside the panel and on no other.
        const auto parts = Parts(panel);
        // Parts can have different parents, so their boxes are mapped to panel coordinates;
        // otherwise they could not be compared.
        std::vector<std::pair<QString, QRect>> shown;
        for (const auto& [name, widget] : parts)
            if (Shown(widget))
                shown.emplace_back(name, QRect(widget->mapTo(panel, QPoint(0, 0)), widget->size()));
        // The inner loop starts behind i, so each pair is checked once and no part is compared
        // with itself.
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_TRUE(panel->rect().contains(shown[i].second)) << shown[i].first.toStdString();
            for (std::size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i].second.intersects(shown[j].second))
                    << shown[i].first.toStdString() << " on " << shown[j].first.toStdString();
        }

        // The status line stays, with name, state and time side by side inside it.
        QWidget* status = panel->StatusLine();
        ASSERT_TRUE(Shown(status));
        // With the sizes above the limit is 16 throughout: even a height of 24 gives min(16, 22).
        // The second term matters for panels lower than 18.
        EXPECT_GE(status->height(), std::min(16, size.height() - 2));
        const TBasePlayerForm::TStatusTexts& texts = panel->StatusTexts();
        const QRect inside = status->rect();
        for (const QRect& text : {texts.Name, texts.State, texts.Time}) {
            EXPECT_FALSE(text.isEmpty());
            EXPECT_TRUE(inside.contains(text)) << text.x() << "," << text.y() << " " << text.width() << "x" << text.height();
        }
        // QRect::right() is the last column inside the box, so a box at 0 with width 50 ends at
        // 49. Name and state may share one column, while state and time may not.
        EXPECT_LE(texts.Name.right(), texts.State.left());
        EXPECT_LT(texts.State.right(), texts.Time.left());

        // What goes, goes in its order: a part that stays keeps every part after it.
        const auto downShown = [&](const QString& iName) {
            for (const auto& [name, widget] : parts)
                if (name == iName)
                    return Shown(widget);
            return false;
        };
        // Once a part is shown, the ones after it must be shown too. Hidden, hidden, shown, shown
        // passes; shown, hidden fails at the second part.
        bool kept = false;
        for (const QString& name : downOrder) {
            if (!downShown(name)) {
                EXPECT_FALSE(kept) << name.toStdString() << " went while a part before it stayed";
            }
            kept = kept || downShown(name);
        }
        // Across, while the row of buttons has room at all.
        kept = false;
        for (QWidget* widget : acrossOrder) {
            if (!Shown(panel->findChild<QWidget*>(u"pnlButtons"_s)))
                break;
            if (!Shown(widget)) {
                EXPECT_FALSE(kept) << widget->objectName().toStdString() << " went while a part before it stayed";
            }
            kept = kept || Shown(widget);
        }
        // At the full size nothing may be missing. Without this check a panel that hid too much
        // would still satisfy the order rule.
        if (size.height() >= full && size.width() >= 420) {
            for (const auto& [name, widget] : parts)
                EXPECT_TRUE(Shown(widget)) << name.toStdString() << " has room";
        }
    }
    // The smallest panel shows the status line alone.
    for (const auto& [name, widget] : Parts(panel)) {
        if (name != u"pbStatus"_s) {
            EXPECT_FALSE(Shown(widget)) << name.toStdString();
        }
    }

    // Room again brings everything back.
    panel->resize(420, full);
    // Lets the layout follow the new size before the parts are looked at again.
    QCoreApplication::processEvents();
    for (const auto& [name, widget] : Parts(panel))
        EXPECT_TRUE(Shown(widget)) << name.toStdString();
    EXPECT_EQ(panel->CalculateHeight(), full) << "the height it asks for does not change with what it shows";
}

TEST_F(PlayerPanelFeaturesTest, ScreenshotOfPanelsOfManySizes)
{
    // Looked at by hand (test_gui_player_panel_sizes.png next to the binary): every panel keeps
    // its name, state and time, and no button lies on another.
    const QSize sizes[] = {{420, 0}, {216, 110}, {160, 80}, {120, 50}};
    // The sheet has to hold the panels stacked with gaps of 8: 4 + H + 8 + 118 + 88 + 50 is H +
    // 268, so 520 suits a full height H of up to 252. Painting beyond the edge is cut off without
    // an error.
    QImage sheet(440, 520, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int y = 4;
    // Each round opens another panel on the same player, and the earlier ones stay open until the
    // fixture is destroyed.
    for (const QSize& size : sizes) {
        TTestPanel* panel = MakePanel(0, size);
        panel->SetProgressBarOptions(panel->ProgressBarOptions().Include(pboEnabled));
        // MakePanel took the height before the progress bar was enabled, so it is worked out again
        // to make room for the bar.
        if (size.height() == 0)
            panel->resize(size.width(), panel->CalculateHeight());
        ASSERT_TRUE(Pump([&] { return !panel->TimeText().isEmpty(); }));
        QCoreApplication::processEvents();
        const QImage shot = panel->grab().toImage();
        painter.drawImage(4, y, shot);
        y += shot.height() + 8;
    }
    // Painting has to be finished before the image is saved.
    painter.end();
    EXPECT_TRUE(sheet.save(u"test_gui_player_panel_sizes.png"_s));
}

}  // namespace
