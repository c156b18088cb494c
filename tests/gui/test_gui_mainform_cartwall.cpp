// The studio with a cartwall on the offline engine: the automatic layout puts the cartwall under
// the playlists (or gives it the whole area without playlists), a click on a cart in the studio
// fires its player, the operator's hiding of the cartwall outlives the studio, the free layout
// registers it as its last object, and the "Windows" menu opens the helper windows offered.
#include "../playout/playout_engine_bed.h"
#include "../playout/playout_test_wav.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "gui/cartwall/cart_player_button.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/cartwall/cartwall_page_view.h"
#include "gui/dialogs/dialogs.h"
#include "gui/freelayout/layout_main_form.h"
#include "gui/grid/playback_grid.h"
#include "gui/gridedit/grid_editor.h"
#include "gui/helperwin/base_helper_window.h"
#include "gui/helperwin/layout_skin_module.h"
#include "gui/helperwin/skin_editor.h"
#include "gui/mainform/main_form.h"
#include "gui/players/player_panel.h"
#include "gui/skins/skin_manager.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playout/carts/cartwall_item.h"
#include "playout/cartwall/cartwall_intf.h"
#include "playout/control/playback_control.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "classes/model/update_object.h"
#include "playout/cartwall/cartwall_module.h"
#include "playout/engine/playout_engine.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTabBar>

#include <gtest/gtest.h>

#include "gui_pump.h"
#include "held_lock.h"

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

using guitest::PumpUntil;

// Translates a widget's rectangle into the form's coordinates, so widgets with different parents
// can be compared. mapTo needs iForm to be an ancestor of iWidget.
QRect InForm(QWidget* iWidget, QWidget* iForm) { return QRect(iWidget->mapTo(iForm, QPoint(0, 0)), iWidget->size()); }

// Brings up the offline engine with the cartwall and skin modules, then leaves it to each test to
// build a studio through ShowForm. Engine and configuration outlive a form, so a test can destroy
// one studio and check what the next one finds.
class MainFormCartwallTest : public ::testing::Test {
protected:
    // The ini text has to arrive as a constructor argument because fBed is built from it before
    // the body runs. The default gives one playlist with two players and a cartwall of 4 by 2
    // carts.
    explicit MainFormCartwallTest(const QByteArray& iIni = "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n"
                                                           "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n")
        : fBed(iIni)
    {
        TInstanceData* instance = fBed.instance();
        // The cartwall module and the skin editor's module (the "Windows" menu's entry) are the
        // program's.
        fCartwallModule = fBed.ProgramModule<TCartwallModule>();
        IPlaybackAudioRouting* routing = instance->GetPlaybackRouting();
        routing->SetSingleAssignment(u"Cartwall_OnAir"_s, u"TEST:AIR"_s);
        routing->SetSingleAssignment(u"Cartwall_PFL"_s, u"TEST:PFL"_s);
        fLayoutSkin = fBed.ProgramModule<TLayoutSkinModule>();
        // Both modules and the two cartwall routes are set up before the engine starts.
        fBed.Start();
        fSkin = std::make_unique<TSkinManager>(fDir.path() + u"/skin.ini"_s);
        // The browser in a window of its own keeps the column out of the geometry below.
        Config()->WriteOnOff(u"gui"_s, u"Browser"_s, u"SeparateWindow"_s, true);
        // This switch is not part of the fixture's own state, so the destructor has to turn it
        // back for tests that follow.
        SetDialogsNonInteractive(true);
    }
    // The form goes first, while dialogs still cannot wait for a user and while the skin manager
    // and engine it was given still exist.
    ~MainFormCartwallTest() override
    {
        fForm.reset();
        SetDialogsNonInteractive(false);
    }

    IConfiguration* Config() { return fBed.instance()->GetConfig(); }
    ICartwallControl* Control() { return fBed.Module->GetEngine()->GetCartwallControl().get(); }

    // Builds a studio of the given class, passing any extra arguments on to its constructor, and
    // keeps it in fForm. The returned pointer is valid until fForm is reset or ShowForm is called
    // again. A form still held is destroyed after the new one is constructed, so tests that check
    // remembered settings reset fForm first.
    template <class TForm, class... TArgs>
    TForm* ShowForm(TArgs... iArgs)
    {
        auto form = std::make_unique<TForm>(fBed.instance(), fSkin.get(), iArgs...);
        TForm* result = form.get();
        fForm = std::move(form);
        // The limits in the geometry tests, such as a cartwall wider than 1000, depend on this
        // size.
        fForm->resize(1100, 720);
        fForm->show();
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
        // return the form.
        EXPECT_TRUE(PumpUntil([&] { return fForm->isVisible(); }));
        QCoreApplication::processEvents();
        return result;
    }

    // Members are destroyed in reverse order: the form, the skin manager, the modules, the engine,
    // and last the directory that holds their files.
    QTemporaryDir fDir;
    TEngineBed fBed;
    Ref<TCartwallModule> fCartwallModule;
    Ref<TLayoutSkinModule> fLayoutSkin;
    std::unique_ptr<TSkinManager> fSkin;
    std::unique_ptr<TMainForm> fForm;
};

TEST_F(MainFormCartwallTest, TheCartwallSitsUnderThePlaylistAndItsCartsFireFromTheStudio)
{
    auto* form = ShowForm<TAutoMainForm>();
    TCartwallForm* cartwall = form->Cartwall();
    ASSERT_NE(cartwall, nullptr);
    EXPECT_EQ(cartwall->CartwallControl(), Control());
    EXPECT_FALSE(cartwall->isWindow());
    EXPECT_TRUE(cartwall->isVisible());
    EXPECT_TRUE(form->ToolbarAction(u"Cartwall"_s)->isVisible());

    // Below the playlist and above the players' row, as wide as the playlist, as tall as its two
    // rows of carts ask.
    const QRect playlist = InForm(form->PlaylistWindow(0), form);
    const QRect wall = InForm(cartwall, form);
    const QRect players = InForm(form->PlayerRow(), form);
    EXPECT_GE(wall.top(), playlist.bottom());
    // QRect::bottom() is top + height - 1, so touching widgets differ by 1 here: a playlist from
    // 100 with height 300 ends at 399 and the wall starts at 400. The limit of 8 leaves room for a
    // narrow gap.
    EXPECT_LE(wall.top() - playlist.bottom(), 8);
    EXPECT_LE(wall.bottom(), players.top());
    EXPECT_EQ(wall.left(), playlist.left());
    EXPECT_EQ(wall.width(), playlist.width());
    // Two rows of 96 plus 63 plus the tab font's point size: a 9 point font gives 192 + 63 + 9 =
    // 264. pointSize() is -1 for a font sized in pixels, and then 8 is used instead.
    EXPECT_EQ(wall.height(), 96 * 2 + 63 + (cartwall->Tabs()->font().pointSize() > 0 ? cartwall->Tabs()->font().pointSize() : 8));
    EXPECT_GT(playlist.height(), 150) << "the playlist keeps the room the cartwall leaves";

    // A cart placed on the engine's cartwall shows in the studio; a click starts its player.
    Ref<IPlaylist> items = FactoryOf(fBed.instance())->CreatePlaylist();
    items->Add(fBed.control().Bed.Item(ConstantWav(3 * kRate, 0.25f), u"Station ID"_s).get());
    ASSERT_TRUE(Control()->GetActivePage()->AddPlaylistItems(items.get(), QPoint(0, 0), false));
    Control()->GetActivePage()->ForceChange();
    // The cart placed at QPoint(0, 0) has index 1 here, while GetItem counts from 0.
    Ref<ICartwallItem> cart = Control()->GetActivePage()->GetItems()->FindByIndex(1);
    ASSERT_TRUE(cart);
    Ref<ICartPlayerControl> player = Control()->GetActivePage()->GetPlayerControlOfItem(cart.get());
    ASSERT_TRUE(player);
    // The click below needs a cart that has finished loading, so wait until the player leaves
    // psLoading.
    ASSERT_TRUE(PumpUntil([&] { return player->GetState() != psLoading; }));
    TCartPlayerForm* button = nullptr;
    // Page, item info and button are looked up again on each pass, because any of them can be
    // missing until the form has caught up with the engine. The title check makes sure the button
    // already shows this cart.
    ASSERT_TRUE(PumpUntil([&] {
        TCartwallItemInfo* info = cartwall->PageForm() ? cartwall->PageForm()->ItemInfoOf(cart.get()) : nullptr;
        button = info ? info->Button() : nullptr;
        return button && button->isVisible() && button->TitleText() == u"Station ID"_s;
    }));
    EXPECT_TRUE(cartwall->isAncestorOf(button));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return player->GetState() == psPlaying; }, std::chrono::seconds(30)));
    EXPECT_EQ(Control()->GetActiveItemCount(), 1);

    // For looking at: the studio with its cartwall and the cart playing.
    QCoreApplication::processEvents();
    // The picture lands beside the test program. Whether saving worked is not checked, so it
    // cannot fail the test.
    form->grab().save(QCoreApplication::applicationDirPath() + u"/test_gui_mainform_cartwall.png"_s);

    // Closing while the cart plays asks first; without an answer (no display) the studio stays.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    // Stop the cart and wait for the active count to reach zero, so the fixture is not torn down
    // with a cart still playing.
    Control()->GetActivePage()->StopAll();
    ASSERT_TRUE(PumpUntil([&] { return Control()->GetActiveItemCount() == 0; }, std::chrono::seconds(30)));
}

// "Add Hook to Cartwall" in a playlist's menu puts a hook of each selected item onto the cartwall
// the studio's playout made: a copy titled as a hook, cued to the item's hook, with the item's
// other data; the playlist's item stays as it was. While another thread holds the playlist the
// GUI thread does not wait, and the hook comes once the playlist is free.
TEST_F(MainFormCartwallTest, AHookOfTheSelectedItemLandsOnTheStudiosCartwall)
{
    auto* form = ShowForm<TAutoMainForm>();
    IFactory* factory = FactoryOf(fBed.instance());
    const QString path = fDir.path() + u"/morning.wav"_s;
    {
        // The inner scope closes the file, so its data is written out before an item is created
        // from it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ConstantWav(4 * kRate, 0.25f));
    }
    const Ref<IPlaylistItem> item(factory->CreateFilePlaylistItem(path, factory->GetDefaultImportTasks()).get());
    ASSERT_TRUE(item);
    {
        // The scope groups the title, artist and cue changes into one update, which ends before
        // the item is put into a playlist.
        TUpdateScope update(*dynamic_cast<IUpdateObject*>(item.get()));
        item->SetTitle(u"Morning Show"_s);
        item->SetArtist(u"The Harbour Band"_s);
        // The hook runs from 1.0 to 2.5 inside four seconds of audio. These two values must come
        // back as the cue-in and cue-out of the cart.
        item->SetCuePosition(ptHookIn, 1.0);
        item->SetCuePosition(ptHookOut, 2.5);
    }
    Ref<IPlaylist> one = factory->CreatePlaylist();
    one->Add(item.get());
    IPlaybackControl* playlist = form->PlaylistWindow(0)->PlaybackControl();
    playlist->InsertList(0, one.get(), true);
    TPlaybackGrid* grid = form->PlaylistWindow(0)->Grid();
    // The grid follows the playlist with a delay, so wait for the row before selecting it. The
    // menu entry works on the selection.
    ASSERT_TRUE(PumpUntil([&] { return grid->RowCount() >= 1; }));
    grid->SelectRows({0});
    grid->SetFocusedRow(0, false);
    auto* editor = dynamic_cast<TPlaybackGridEditor*>(grid->EditHandler());
    ASSERT_NE(editor, nullptr);
    // No menu is popped up here, so its entries are refreshed by hand before their visible and
    // enabled states are read.
    editor->UpdatePopupMenu();
    QAction* entry = editor->MenuAction(u"fMIHookToCart"_s);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->isVisible() && entry->isEnabled());

    // Collects the playlist items behind the audio carts of the active page. Other kinds of cart
    // and carts without an item are skipped, and a missing page gives an empty list. The
    // references keep the items alive after the scan.
    const auto hooks = [&] {
        std::vector<Ref<IPlaylistItem>> found;
        Ref<ICartwallItemList> carts = Control()->GetActivePage() ? Control()->GetActivePage()->GetItems() : nullptr;
        for (int i = 0; carts && i < carts->GetCount(); ++i)
            if (auto cart = QueryRef<IAudioCartwallItem>(carts->GetItem(i).get()))
                if (Ref<IPlaylistItem> cartItem = cart->GetPlaylistItem())
                    found.push_back(cartItem);
        return found;
    };
    ASSERT_TRUE(hooks().empty());
    auto* held = dynamic_cast<TUpdateObject*>(playlist);
    ASSERT_NE(held, nullptr);
    {
        // Another thread owns the playlist's lock while the entry is triggered. The trigger must
        // return without a hook having been made, and Release() reports whether the GUI thread had
        // to wait for the lock.
        guitest::THeldLock lock(*held);
        entry->trigger();
        EXPECT_TRUE(hooks().empty()) << "read while another thread held the playlist";
        EXPECT_FALSE(lock.Release()) << "the GUI thread waited for the playlist";
    }
    // With the lock free again, pumping events lets the postponed hook arrive.
    ASSERT_TRUE(PumpUntil([&] { return !hooks().empty(); }));
    ASSERT_EQ(hooks().size(), 1u);
    const Ref<IPlaylistItem> hook = hooks().front();
    EXPECT_NE(hook.get(), item.get()) << "the cartwall shares the playlist's item";
    EXPECT_EQ(hook->GetTitle(), u"[HOOK] Morning Show"_s);
    EXPECT_EQ(hook->GetArtist(), u"The Harbour Band"_s);
    EXPECT_DOUBLE_EQ(hook->GetCuePosition(ptCueIn), 1.0);
    EXPECT_DOUBLE_EQ(hook->GetCuePosition(ptCueOut), 2.5);
    // The duration stays at 4 seconds although the cues span 2.5 - 1.0 = 1.5, so the hook is
    // marked by cue points and the audio is not cut.
    EXPECT_NEAR(hook->GetDuration(), 4.0, 0.01) << "the item's own audio";
    EXPECT_EQ(item->GetTitle(), u"Morning Show"_s);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), 0.0);
    EXPECT_EQ(playlist->GetCount(), 1);
}

TEST_F(MainFormCartwallTest, TheCartwallButtonHidesItAndTheStudioRemembersIt)
{
    // Each click on the button toggles the cartwall, which starts out visible: an odd number of
    // clicks leaves it hidden, an even number shown.
    const struct {
        const char* Name;
        int Clicks;
        bool Visible;
    } kCases[] = {{"untouched", 0, true}, {"hidden", 1, false}, {"hidden and shown again", 2, true}};
    for (const auto& c : kCases) {
        // Forget what the previous case stored. Otherwise the third case would start hidden, and
        // its two clicks would end hidden instead of shown.
        Config()->DeleteKey(u"preferences"_s, u"Cartwall"_s, u"Visible"_s);
        auto* form = ShowForm<TAutoMainForm>();
        ASSERT_NE(form->Cartwall(), nullptr) << c.Name;
        for (int i = 0; i < c.Clicks; ++i)
            form->ToolbarAction(u"Cartwall"_s)->trigger();
        EXPECT_EQ(form->Cartwall()->isVisible(), c.Visible) << c.Name;
        // The button's checked state may follow the cartwall a little later. The result of the
        // wait is ignored because the next line reports a failure.
        PumpUntil([&] { return form->ToolbarAction(u"Cartwall"_s)->isChecked() == c.Visible; }, std::chrono::seconds(5));
        EXPECT_EQ(form->ToolbarAction(u"Cartwall"_s)->isChecked(), c.Visible) << c.Name;
        fForm.reset();
        // The default is the opposite of the expected value, so a key that was not written fails
        // the check. This also shows that a studio nobody clicked in stores its state.
        EXPECT_EQ(Config()->ReadOnOff(u"preferences"_s, u"Cartwall"_s, u"Visible"_s, !c.Visible), c.Visible) << c.Name;
        // The next studio starts as this one ended.
        form = ShowForm<TAutoMainForm>();
        EXPECT_EQ(form->Cartwall()->isVisible(), c.Visible) << c.Name;
        fForm.reset();
    }
}

TEST_F(MainFormCartwallTest, TheFreeLayoutRegistersTheCartwallLast)
{
    // Stored before the form is built, so that the studio starts with a hidden cartwall.
    Config()->WriteOnOff(u"preferences"_s, u"Cartwall"_s, u"Visible"_s, false);
    auto* form = ShowForm<TLayoutMainForm>(false);
    ASSERT_NE(form->Cartwall(), nullptr);
    const QStringList names = form->LayoutNames();
    // names.last() below must not be called on an empty list, so stop here if there are no names.
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.last(), u"Cartwall"_s) << names.join(u',').toStdString();
    EXPECT_EQ(names.count(u"Cartwall"_s), 1);
    EXPECT_EQ(form->LayoutControl(u"Cartwall"_s), form->Cartwall());
    EXPECT_EQ(form->Cartwall()->parentWidget(), form->LayoutArea());
    EXPECT_FALSE(form->Cartwall()->isVisible()) << "hidden as the last studio left it";
    form->ExecuteLayoutCommand(u"LAYOUT SHOW Cartwall"_s);
    EXPECT_TRUE(form->Cartwall()->isVisible());
    fForm.reset();
    // Showing the cartwall through a layout command is remembered as well: the key was false at
    // the start and has to read true once the studio is gone.
    EXPECT_TRUE(Config()->ReadOnOff(u"preferences"_s, u"Cartwall"_s, u"Visible"_s, false));
}

TEST_F(MainFormCartwallTest, TheWindowsMenuOpensTheSkinEditorOnce)
{
    auto* form = ShowForm<TAutoMainForm>();
    QMenu* menu = form->WindowsMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), u"Windows"_s);
    QStringList ids;
    for (QAction* entry : menu->actions())
        ids << entry->objectName();
    ASSERT_EQ(ids, QStringList {u"SkinEditor"_s});
    EXPECT_TRUE(form->ToolbarAction(u"Windows"_s)->isVisible());

    // Searches the application's top-level widgets by type. Hidden windows are included, so a
    // second editor would be counted even while the first one is hidden.
    const auto editors = [] {
        std::vector<TSkinEditorHelperWindowForm*> found;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* editor = dynamic_cast<TSkinEditorHelperWindowForm*>(window))
                found.push_back(editor);
        return found;
    };
    ASSERT_TRUE(editors().empty()) << "made at the first choice only";
    menu->actions().first()->trigger();
    ASSERT_EQ(editors().size(), 1u);
    TSkinEditorHelperWindowForm* editor = editors().front();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->isWindow());
    // The second choice brings the same window back instead of a second editor.
    editor->hide();
    menu->actions().first()->trigger();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editors().size(), 1u);
    EXPECT_EQ(form->ShowHelperWindow(0), editor);
    // Helper windows are numbered from 0. With a single one offered, both 1 and -1 are out of
    // range and give null.
    EXPECT_EQ(form->ShowHelperWindow(1), nullptr);
    EXPECT_EQ(form->ShowHelperWindow(-1), nullptr);
}

TEST_F(MainFormCartwallTest, ClosingAsksForTheCartwallsChangedPage)
{
    const struct {
        const char* Name;
        int Answer;
        bool Closes;
    } kCases[] = {{"Cancel keeps the studio", dbcCancel, false}, {"No closes without saving", dbcNo, true}};
    // Each case gets a new studio, but the cartwall page belongs to the engine and is shared by
    // both cases.
    for (const auto& c : kCases) {
        auto* form = ShowForm<TAutoMainForm>();
        Ref<IPlaylist> items = FactoryOf(fBed.instance())->CreatePlaylist();
        items->Add(fBed.control().Bed.Item(ConstantWav(kRate, 0.25f), u"Jingle"_s).get());
        ASSERT_TRUE(Control()->GetActivePage()->AddPlaylistItems(items.get(), QPoint(0, 0), false)) << c.Name;
        Control()->GetActivePage()->ForceChange();
        ASSERT_TRUE(Control()->GetActivePage()->GetModified()) << c.Name;
        // A cart still loading when playout ends is not what this is about.
        ASSERT_TRUE(PumpUntil([&] {
            // Goes through all carts on the page, not just the one added above. A cart without a
            // player counts as settled.
            Ref<ICartwallPageControl> page = Control()->GetActivePage();
            for (int i = 0; i < page->GetItems()->GetCount(); ++i)
                if (Ref<ICartPlayerControl> player = page->GetPlayerControl(i); player && player->GetState() == psLoading)
                    return false;
            return true;
        })) << c.Name;
        QStringList questions;
        // Answers in place of a dialog and records the text. The handler refers to the local list,
        // so the form is reset at the end of the pass, before that list goes away.
        form->Cartwall()->OnQuestion = [&](const QString& iText, bool, bool) {
            questions << iText;
            return c.Answer;
        };
        EXPECT_EQ(form->close(), c.Closes) << c.Name;
        // Comparing the whole list also checks that closing asks exactly once.
        EXPECT_EQ(questions, QStringList {u"Cartwall page has been modified. Save it?"_s}) << c.Name;
        fForm.reset();
    }
}

TEST_F(MainFormCartwallTest, ACartwallWindowOfItsOwnKeepsItsPlace)
{
    // Has to be set before the studio is built, which decides then whether the cartwall is
    // embedded or a window.
    Config()->WriteOnOff(u"gui"_s, u"Cartwall"_s, u"OwnWindow"_s, true);
    auto* form = ShowForm<TAutoMainForm>();
    TCartwallForm* cartwall = form->Cartwall();
    ASSERT_NE(cartwall, nullptr);
    EXPECT_TRUE(cartwall->isWindow());
    EXPECT_TRUE(cartwall->isVisible());
    // isAncestorOf is true only within one window, so this confirms the separation but says
    // nothing about which widget is the parent.
    EXPECT_FALSE(form->isAncestorOf(cartwall));
    cartwall->setGeometry(120, 140, 640, 380);
    // Hidden directly, not through the button, so a single trigger has to bring it back.
    cartwall->hide();
    form->ToolbarAction(u"Cartwall"_s)->trigger();
    EXPECT_TRUE(cartwall->isVisible()) << "the button brings it back";
    fForm.reset();
    EXPECT_EQ(Config()->ReadInteger(u"position"_s, u"Cartwall"_s, u"Width"_s, -1), 640);
    EXPECT_EQ(Config()->ReadInteger(u"position"_s, u"Cartwall"_s, u"Height"_s, -1), 380);
    // Read as a string with a marker as default, because an on/off read could not tell a missing
    // key from a stored value.
    EXPECT_EQ(Config()->ReadString(u"preferences"_s, u"Cartwall"_s, u"Visible"_s, u"unset"_s), u"unset"_s)
        << "only an embedded cartwall's visibility is kept";

    form = ShowForm<TAutoMainForm>();
    // Compares the size alone; the position set above is not checked.
    EXPECT_EQ(form->Cartwall()->size(), QSize(640, 380));
}

// Without a cartwall module the engine has no cartwall: no window, no button.
TEST(MainFormWithoutCartwall, HasNoCartwallNorItsButton)
{
    QTemporaryDir dir;
    TEngineBed bed("[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=1\nPrebufferCount=0\n",
                   {u"TCartwallModule"_s, u"TLayoutSkinModule"_s});
    // Bed, skin manager and form are locals in this order, so the form is destroyed before the two
    // it uses.
    bed.Start();
    TSkinManager skins(dir.path() + u"/skin.ini"_s);
    TAutoMainForm form(bed.instance(), &skins);
    EXPECT_EQ(form.Cartwall(), nullptr);
    // The form is never shown. A QAction's visibility is a property of its own, so the check works
    // without a window on screen.
    EXPECT_FALSE(form.ToolbarAction(u"Cartwall"_s)->isVisible());
    EXPECT_FALSE(form.ToolbarAction(u"Windows"_s)->isVisible()) << "no helper window is offered";
}

class MainFormCartwallOnlyTest : public MainFormCartwallTest {
protected:
    // Same fixture with PlaylistCount=0 and the same 4 by 2 grid, so the missing playlist is what
    // changes the layout.
    MainFormCartwallOnlyTest() : MainFormCartwallTest("[General]\nPlaylistCount=0\n[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n") { }
};

TEST_F(MainFormCartwallOnlyTest, WithoutPlaylistsTheCartwallFillsTheArea)
{
    auto* form = ShowForm<TAutoMainForm>();
    ASSERT_EQ(form->PlaylistWindowCount(), 0);
    ASSERT_NE(form->Cartwall(), nullptr);
    // Two rows of carts ask for about 264 pixels, as in the test with a playlist, so a height
    // above 400 shows that the cartwall was stretched. The wait gives the layout time, and the
    // checks below report a failure.
    PumpUntil([&] { return form->Cartwall()->height() > 400; }, std::chrono::seconds(5));
    EXPECT_GT(form->Cartwall()->height(), 400) << "more than its grid's height: the whole area";
    EXPECT_GT(form->Cartwall()->width(), 1000);
}

}  // namespace
