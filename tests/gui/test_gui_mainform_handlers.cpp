// The main form's handlers over the offline engine: where a browser's items land in the target
// playlist, the item dialog from the toolbar's Edit with Previous and Next walking the grid, a
// new item inserted at the cursor by OK, inserting and appending a playlist file, the save
// confirmation following the grid's option; and items and files dropped on a player panel.
#include "audio/mux/container_playlist_item.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "audio/routing/audio_routing.h"
#include "gui/buttons/zt_button.h"
#include "gui/players/player_panel.h"
#include "gui/players/playlist_drag.h"
#include "playout/content/playlist_content.h"
#include "playout/players/player_control.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

#include "mainform_test_bed.h"

#include "classes/json/document_tree.h"
#include "classes/model/update_object.h"
#include "../log_texts.h"
#include "held_lock.h"

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

using guitest::PumpUntil;
using guitest::TNonInteractive;

constexpr int kBlock = 480;

class MainFormHandlerTest : public guitest::TMainFormTestBase {
protected:
    explicit MainFormHandlerTest(const QByteArray& iIni = "[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n"
                                                          "[Playlist1]\nPlayerCount=1\nPrebufferCount=0\n")
        : TMainFormTestBase(iIni)
    {
    }

    void ShowForm()
    {
        fForm = std::make_unique<TAutoMainForm>(fBed.instance(), fSkin.get());
        fForm->show();
    }

    QString WriteM3U(const QString& iName, const QStringList& iTitles)
    {
        QStringList lines;
        for (const QString& title : iTitles)
            lines << WriteWav(title);
        const QString path = fDir.path() + u"/"_s + iName + u".m3u"_s;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((lines.join(u'\n') + u'\n').toUtf8());
        return path;
    }
};

TEST(MainFormInsertPosition, HeldKeysChooseWhereAnAutomaticInsertGoes)
{
    const struct {
        TInsertPosition Asked;
        Qt::KeyboardModifiers Keys;
        TInsertPosition Expected;
    } kCases[] = {
        {ipAuto, Qt::NoModifier, ipCursor},
        {ipAuto, Qt::ShiftModifier, ipTop},
        {ipAuto, Qt::ControlModifier, ipBottom},
        {ipAuto, Qt::ShiftModifier | Qt::ControlModifier, ipTop},
        {ipAuto, Qt::AltModifier, ipCursor},
        // A position asked for is kept whatever is held.
        {ipNext, Qt::ShiftModifier, ipNext},
        {ipBottom, Qt::ShiftModifier, ipBottom},
        {ipCursor, Qt::ControlModifier, ipCursor},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(TMainForm::ResolveInsertPosition(c.Asked, c.Keys), c.Expected) << int(c.Asked) << " " << int(c.Keys);
}

TEST_F(MainFormHandlerTest, BrowserItemsLandWhereThePositionSaysInTheTargetPlaylist)
{
    ShowForm();
    const struct {
        const char* Name;
        int Target;
        int FocusRow;  // -1: no row focused
        TInsertPosition Position;
        int Added;      // how many items the browser hands over
        int Expected;   // where the first lands in the target; -1: nothing inserted, -2: the end
    } kCases[] = {
        // First, while no row of the fresh window has had the focus.
        {"cursor without a focused row appends", 0, -1, ipCursor, 1, -2},
        {"cursor", 0, 2, ipCursor, 2, 2},
        {"no keys held: the cursor", 0, 1, ipAuto, 1, 1},
        {"top", 0, 2, ipTop, 2, 0},
        {"bottom", 0, 1, ipBottom, 1, -2},
        {"the second playlist", 1, 0, ipCursor, 1, 0},
        {"a target that does not exist", 2, 1, ipCursor, 1, -1},
        {"a negative target", -1, 1, ipCursor, 1, -1},
        {"nothing to insert", 0, 1, ipCursor, 0, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        for (int p = 0; p < 2; ++p)
            Control(p)->ContentNew();
        ASSERT_NO_FATAL_FAILURE(Fill(0, {u"A"_s, u"B"_s, u"C"_s, u"D"_s}));
        ASSERT_NO_FATAL_FAILURE(Fill(1, {u"E"_s}));
        const int target = std::clamp(c.Target, 0, 1);
        const QStringList before = Titles(target);
        TPlaybackGrid* grid = fForm->PlaylistWindow(target)->Grid();
        if (c.FocusRow >= 0) {
            grid->FocusRow(c.FocusRow);
        } else {
            ASSERT_EQ(grid->FocusedRow(), -1);
        }

        QStringList added;
        for (int i = 0; i < c.Added; ++i)
            added << u"New %1"_s.arg(i + 1);
        fForm->SetBrowserInsertTarget(c.Target);
        const bool inserted = fForm->BrowserInsert(Items(added).get(), c.Position);
        if (c.Expected == -1) {
            EXPECT_FALSE(inserted);
            EXPECT_EQ(Titles(target), before);
            continue;
        }
        ASSERT_TRUE(inserted);
        QStringList expected = before;
        const int at = c.Expected == -2 ? int(before.size()) : c.Expected;
        for (int i = 0; i < added.size(); ++i)
            expected.insert(at + i, added[i]);
        EXPECT_EQ(Titles(target), expected);
        // The grid shows the new rows without the operator doing anything: at once when the
        // playlist's lock is free, else as soon as its feed has read them (the GUI thread never
        // waits for that lock).
        EXPECT_TRUE(PumpUntil([&] { return grid->RowCount() == expected.size(); }))
            << grid->RowCount() << " rows, " << expected.size() << " expected";
    }
}

TEST_F(MainFormHandlerTest, EditOpensTheFocusedItemAndPreviousAndNextWalkTheGridAround)
{
    ShowForm();
    ASSERT_NO_FATAL_FAILURE(Fill(0, {u"A"_s, u"B"_s, u"C"_s}));
    QAction* edit = fForm->ToolbarAction(u"Edit"_s);
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !edit->isEnabled(); })) << "nothing focused: nothing to edit";
    fForm->PlaylistWindow(0)->Grid()->FocusRow(1);
    ASSERT_TRUE(PumpUntil([&] { return edit->isEnabled(); }));
    edit->trigger();
    // The item is read through the window's edit queue: at once when the playlist is free.
    ASSERT_TRUE(PumpUntil([] { return !TEditPlaylistItemForm::OpenDialogs().isEmpty(); }));
    ASSERT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 1);
    TEditPlaylistItemForm* dialog = TEditPlaylistItemForm::OpenDialogs().last();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->IsNew());
    EXPECT_EQ(dialog->EditedItem()->GetTitle(), u"B"_s);

    TPlaybackGrid* grid = fForm->PlaylistWindow(0)->Grid();
    const struct {
        bool Next;
        const char* Title;
        int Row;
    } kSteps[] = {{true, "C", 2}, {true, "A", 0}, {false, "C", 2}, {false, "B", 1}};
    for (const auto& step : kSteps) {
        step.Next ? dialog->Next() : dialog->Previous();
        // The item is read through the window's edit queue: at once when the playlist is free.
        EXPECT_TRUE(PumpUntil([&] { return dialog->EditedItem()->GetTitle() == QString::fromLatin1(step.Title); }))
            << dialog->EditedItem()->GetTitle().toStdString() << " instead of " << step.Title;
        EXPECT_EQ(grid->FocusedRow(), step.Row) << "the grid follows the dialog";
    }

    // One item: Previous and Next stay on it.
    Control(0)->ContentNew();
    ASSERT_NO_FATAL_FAILURE(Fill(0, {u"Only"_s}));
    dialog->LoadItem(Control(0)->GetItem(0).get());
    dialog->Next();
    EXPECT_EQ(dialog->EditedItem(), Control(0)->GetItem(0).get());
    dialog->Previous();
    EXPECT_EQ(dialog->EditedItem(), Control(0)->GetItem(0).get());
}

// The toolbar's Edit, Previous and Next while another thread holds the playlist (the automation
// inside an open): the GUI thread never waits for it and the dialog opens or moves on once the
// item can be read; an item that left the
// playlist after the grid showed it is named in the log and the dialog stays where it is.
TEST_F(MainFormHandlerTest, PreviousAndNextNeverWaitForThePlaylistAndNameAnItemThatLeftIt)
{
    ShowForm();
    ASSERT_NO_FATAL_FAILURE(Fill(0, {u"A"_s, u"B"_s, u"C"_s}));
    fForm->PlaylistWindow(0)->Grid()->FocusRow(1);
    QAction* edit = fForm->ToolbarAction(u"Edit"_s);
    ASSERT_TRUE(PumpUntil([&] { return edit->isEnabled(); }));
    auto* control = dynamic_cast<TUpdateObject*>(Control(0));
    ASSERT_NE(control, nullptr);
    {
        // The toolbar's Edit as well.
        guitest::THeldLock held(*control);
        edit->trigger();
        EXPECT_TRUE(TEditPlaylistItemForm::OpenDialogs().isEmpty()) << "read while another thread held the playlist";
        EXPECT_FALSE(held.Release()) << "the GUI thread waited for the playlist";
    }
    ASSERT_TRUE(PumpUntil([] { return !TEditPlaylistItemForm::OpenDialogs().isEmpty(); }));
    TEditPlaylistItemForm* dialog = TEditPlaylistItemForm::OpenDialogs().last();
    ASSERT_EQ(dialog->EditedItem()->GetTitle(), u"B"_s);
    {
        guitest::THeldLock held(*control);
        dialog->Next();
        EXPECT_EQ(dialog->EditedItem()->GetTitle(), u"B"_s) << "read while another thread held the playlist";
        EXPECT_FALSE(held.Release()) << "the GUI thread waited for the playlist";
    }
    EXPECT_TRUE(PumpUntil([&] { return dialog->EditedItem()->GetTitle() == u"C"_s; }));

    {
        // A is deleted under the lock: the grid still shows its row.
        guitest::THeldLock held(*control, [&] { Control(0)->Delete(0); });
        dialog->Next();
        EXPECT_FALSE(held.Release()) << "the GUI thread waited for the playlist";
    }
    const QString gone = u"The item \"A\" had left the playlist; the item dialog stays on its item"_s;
    EXPECT_TRUE(PumpUntil([&] { return SystemLogTexts(fBed.instance()).contains(gone); }))
        << SystemLogTexts(fBed.instance()).join(u'\n').toStdString();
    EXPECT_EQ(dialog->EditedItem()->GetTitle(), u"C"_s);
}

// The properties' edits reach their item as an edit of the playlist window: never while another
// thread holds the playlist (the automation reads items under its lock), before the dialog moves
// on to the next item, and the after-edit message only once the item has them.
TEST_F(MainFormHandlerTest, TheItemDialogsEditsReachTheItemOnlyUnderThePlaylistsLock)
{
    ShowForm();
    ASSERT_NO_FATAL_FAILURE(Fill(0, {u"A"_s, u"B"_s, u"C"_s}));
    TVCLMessageQueue listener(fBed.instance(), u"MainFormHandlerTest"_s, false);
    QStringList told;
    listener.SetOnMessage([&](const TMessageRec& iMessage) {
        if (auto item = QueryRef<IPlaylistItem>(iMessage.Data.value(0).value<Ref<IInterface>>().get()))
            told << item->GetTitle() + u": "_s + item->GetComment();
    });
    listener.SubscribeToMessage(MSG_AFTEREDITPLAYLISTITEM);
    const Ref<IPlaylistItem> b = Control(0)->GetItem(1);
    const Ref<IPlaylistItem> c = Control(0)->GetItem(2);
    TEditPlaylistItemForm* dialog = fForm->ShowItemProperties(b.get(), fForm->PlaylistWindow(0), false);
    ASSERT_NE(dialog, nullptr);
    const auto edit = [&](const QString& iComment) {
        TUpdateScope update(*dialog->ClonedItem());
        dialog->ClonedItem()->SetComment(iComment);
    };
    auto* control = dynamic_cast<TUpdateObject*>(Control(0));
    ASSERT_NE(control, nullptr);
    {
        guitest::THeldLock held(*control);
        edit(u"from the dialog"_s);
        dialog->Next();
        EXPECT_EQ(b->GetComment().toStdString(), "") << "changed while another thread held the playlist";
        EXPECT_TRUE(told.isEmpty()) << "told before the item had the edit";
        EXPECT_FALSE(held.Release()) << "the GUI thread waited for the playlist";
    }
    ASSERT_TRUE(PumpUntil([&] { return dialog->EditedItem()->GetTitle() == u"C"_s; }));
    EXPECT_EQ(b->GetComment().toStdString(), "from the dialog");
    // With the playlist free, OK puts the edit in (at once, unless the players' view or the
    // automation reads the playlist that moment: then as soon as they let it go).
    edit(u"at once"_s);
    dialog->Ok();
    EXPECT_TRUE(PumpUntil([&] { return c->GetComment() == u"at once"_s; })) << c->GetComment().toStdString();
    EXPECT_TRUE(PumpUntil([&] { return told.size() >= 2; })) << told.join(u'\n').toStdString();
    EXPECT_EQ(told, (QStringList {u"B: from the dialog"_s, u"C: at once"_s}));
}

TEST_F(MainFormHandlerTest, AnEditRequestOpensTheDialogInTheWindowOfTheItemsPlaylist)
{
    ShowForm();
    ASSERT_NO_FATAL_FAILURE(Fill(1, {u"First"_s, u"Second"_s}));
    IMessageDispatcher* dispatcher = fBed.instance()->GetMessageDispatcher();
    const auto request = [&](IPlaylistItem* iItem) {
        dispatcher->BroadcastMessage(TMessageRec(0, MSG_EDIT_PLAYLISTITEM, {QVariant::fromValue(Ref<IInterface>(iItem))}));
    };
    // An item of no playlist of the studio: nothing opens.
    Ref<IPlaylist> loose = Items({u"Loose"_s});
    request(loose->GetItem(0).get());
    request(Control(1)->GetItem(1).get());
    ASSERT_TRUE(PumpUntil([] { return !TEditPlaylistItemForm::OpenDialogs().isEmpty(); }));
    PumpUntil([] { return false; }, {}, std::chrono::milliseconds(200));
    ASSERT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 1);
    TEditPlaylistItemForm* dialog = TEditPlaylistItemForm::OpenDialogs().first();
    EXPECT_EQ(dialog->EditedItem(), Control(1)->GetItem(1).get());
    // Next walks the second playlist's rows, where the item is.
    dialog->Next();
    EXPECT_TRUE(PumpUntil([&] { return dialog->EditedItem()->GetTitle() == u"First"_s; }));
}

TEST_F(MainFormHandlerTest, ANewItemIsInsertedAtTheCursorByOK)
{
    ShowForm();
    ASSERT_NO_FATAL_FAILURE(Fill(0, {u"A"_s, u"B"_s}));
    fForm->PlaylistWindow(0)->Grid()->FocusRow(1);
    Ref<IPlaylist> fresh = Items({u"Fresh"_s});
    TEditPlaylistItemForm* dialog = fForm->InsertNewItem(fresh->GetItem(0).get());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->IsNew());
    EXPECT_EQ(Titles(0), (QStringList {u"A"_s, u"B"_s})) << "nothing is inserted before OK";
    dialog->Ok();
    EXPECT_EQ(Titles(0), (QStringList {u"A"_s, u"Fresh"_s, u"B"_s}));
    EXPECT_EQ(fForm->PlaylistWindow(0)->Grid()->FocusedRow(), 1) << "the new item is selected";

    // Cancel inserts nothing.
    Ref<IPlaylist> other = Items({u"Other"_s});
    dialog = fForm->InsertNewItem(other->GetItem(0).get());
    ASSERT_NE(dialog, nullptr);
    dialog->Cancel();
    EXPECT_EQ(Titles(0), (QStringList {u"A"_s, u"Fresh"_s, u"B"_s}));
}

// OK on a new item while another thread holds the playlist (the automation inside an open):
// the dialog closes without waiting for it and the item goes in before the focused row's item
// once the playlist is free.
TEST_F(MainFormHandlerTest, ANewItemSavedWhileThePlaylistIsHeldGoesInWhenItIsFree)
{
    ShowForm();
    ASSERT_NO_FATAL_FAILURE(Fill(0, {u"A"_s, u"B"_s}));
    fForm->PlaylistWindow(0)->Grid()->FocusRow(1);
    Ref<IPlaylist> fresh = Items({u"Fresh"_s});
    TEditPlaylistItemForm* dialog = fForm->InsertNewItem(fresh->GetItem(0).get());
    ASSERT_NE(dialog, nullptr);
    auto* control = dynamic_cast<TUpdateObject*>(Control(0));
    ASSERT_NE(control, nullptr);
    {
        guitest::THeldLock held(*control);
        dialog->Ok();
        EXPECT_FALSE(held.Release()) << "the GUI thread waited for the playlist";
    }
    EXPECT_TRUE(PumpUntil([&] { return Titles(0) == QStringList {u"A"_s, u"Fresh"_s, u"B"_s}; }))
        << Titles(0).join(u' ').toStdString();
}

TEST_F(MainFormHandlerTest, APlaylistFileIsInsertedAtTheCursorOrAppended)
{
    ShowForm();
    ASSERT_NO_FATAL_FAILURE(Fill(0, {u"A"_s, u"B"_s, u"C"_s}));
    const QString list = WriteM3U(u"block"_s, {u"X"_s, u"Y"_s});
    QStringList titles;
    bool answer = true;
    fForm->SetFileDialogAsker([&](const TFileDialogRequest& iRequest, TFileDialogAnswer& oAnswer) {
        titles << iRequest.Title;
        oAnswer.Files = {list};
        return answer;
    });
    fForm->PlaylistWindow(0)->Grid()->FocusRow(1);
    fForm->PlaylistFileCommand(0, pccInsert);
    EXPECT_EQ(Titles(0), (QStringList {u"A"_s, u"X"_s, u"Y"_s, u"B"_s, u"C"_s}));
    fForm->PlaylistFileCommand(0, pccAppend);
    EXPECT_EQ(Titles(0), (QStringList {u"A"_s, u"X"_s, u"Y"_s, u"B"_s, u"C"_s, u"X"_s, u"Y"_s}));
    EXPECT_EQ(titles, (QStringList {u"Insert playlist"_s, u"Append playlist"_s}));
    EXPECT_EQ(Titles(1), QStringList()) << "the other playlist is left alone";

    answer = false;  // Cancel in the dialog
    fForm->PlaylistFileCommand(0, pccInsert);
    fForm->PlaylistFileCommand(0, pccAppend);
    EXPECT_EQ(Control(0)->GetCount(), 7);
}

TEST_F(MainFormHandlerTest, TheSaveQuestionIsAskedOnlyForChangedContentWhenTheGridAsksForIt)
{
    TNonInteractive quiet;  // the question takes its default answer, Yes: save
    ShowForm();
    QStringList asked;
    fForm->SetFileDialogAsker([&](const TFileDialogRequest& iRequest, TFileDialogAnswer&) {
        asked << iRequest.Title;
        return false;  // the operator cancels the file dialog
    });
    const struct {
        const char* Name;
        bool Changed;
        bool Option;
        bool Asked;
    } kCases[] = {
        {"unchanged content", false, true, false},
        {"changed content", true, true, true},
        {"changed content, confirmation off", true, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        Control(0)->ContentNew();
        asked.clear();
        if (c.Changed) {
            ASSERT_NO_FATAL_FAILURE(Fill(0, {u"A"_s}));
        }
        Ref<IPlaylistContentInfo> info = Control(0)->GetContentInfo();
        ASSERT_EQ(info->GetStatusFlags().Contains(pcsfModifiedLocally), c.Changed);
        TPlaybackGrid* grid = fForm->PlaylistWindow(0)->Grid();
        TPlaylistGUIOptions options = grid->Options();
        if (c.Option)
            options.Include(plgoSaveConfirmation);
        else
            options.Exclude(plgoSaveConfirmation);
        grid->SetOptions(options, false);
        // Yes to an untitled list asks where to save it; with that dialog cancelled nothing is
        // saved, so whatever asked (New, Open, the close) must not go on.
        EXPECT_EQ(fForm->ConfirmSavePlaylist(0), !c.Asked);
        EXPECT_EQ(asked, c.Asked ? QStringList {u"Save playlist"_s} : QStringList());
    }
}

TEST_F(MainFormHandlerTest, TheControlBarTakesItsSkinPerPlaylistAndSwitchesAutoFloat)
{
    {
        QFile skin(fDir.path() + u"/bar.ini"_s);
        ASSERT_TRUE(skin.open(QIODevice::WriteOnly));
        skin.write("[PlaylistToolbar]\nAutoButtonCaption=AUTOMAT\n[PlaylistToolbar1]\nNextButtonVisible=off\n");
    }
    fSkin = std::make_unique<TSkinManager>(fDir.path() + u"/bar.ini"_s);
    ShowForm();
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        TPlaybackForm* window = fForm->PlaylistWindow(p);
        EXPECT_EQ(window->ControlBarButton(cbbAuto)->Caption(), u"AUTOMAT"_s) << "the section of every playlist";
        EXPECT_EQ(window->ControlBarButtonShown(cbbNext), p == 0) << "the section of the second playlist only";
        EXPECT_EQ(window->ControlBarButton(cbbEditBar), nullptr) << "no edit bar yet: no button for it";
    }

    TPlaybackForm* window = fForm->PlaylistWindow(0);
    ASSERT_TRUE(window->ControlBarButtonShown(cbbAutoFloat));
    for (const bool on : {true, false}) {
        window->ControlBarButton(cbbAutoFloat)->Click();
        EXPECT_EQ(Control(0)->GetOptions().Contains(plcoAutoFloat), on);
        EXPECT_EQ(window->ControlBarButtonActive(cbbAutoFloat), on);
    }
}

// Three playlists under the main window's options: stacked, side by side, or on tabs.
TEST(AutoMainFormLayout, PlaylistsAreSplitEvenlyOrPutOnTabsAsTheOptionsSay)
{
    QTemporaryDir dir;
    const struct {
        const char* Name;
        const char* Options;
        const char* Expected;  // "vertical", "horizontal", "tabs"
    } kCases[] = {
        {"stacked", "", "vertical"},
        {"side by side", "PlaylistsSideBySide=on\n", "horizontal"},
        {"on tabs", "PlaylistTabs=on\nPlaylistsSideBySide=on\n", "tabs"},
        {"on tabs with their players", "PlaylistTabs=on\nPlayerTabs=on\n", "player tabs"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        TEngineBed bed("[General]\nPlaylistCount=3\n[Playlist0]\nPlayerCount=1\n[Playlist1]\nPlayerCount=1\n"
                       "[Playlist2]\nPlayerCount=1\n");
        IConfiguration* config = bed.instance()->GetConfig();
        for (const QString& line : QString::fromLatin1(c.Options).split(u'\n', Qt::SkipEmptyParts))
            config->WriteOnOff(u"gui"_s, u"MainWindow"_s, line.section(u'=', 0, 0), true);
        config->WriteString(u"gui"_s, u"Playlist1"_s, u"TabCaption"_s, u"Music"_s);
        config->WriteOnOff(u"gui"_s, u"MainWindow"_s, u"StatusBar"_s, false);
        bed.Start();
        TSkinManager skin(dir.path() + u"/skin.ini"_s);
        TAutoMainForm form(bed.instance(), &skin);
        // Large enough that no window is held at its smallest height.
        form.resize(1206, 1500);
        form.show();
        QCoreApplication::processEvents();
        EXPECT_FALSE(form.StatusBar()->isVisible()) << "StatusBar=off";
        const std::string expected = c.Expected;
        // The panels: one row below the playlists, or one per tab with PlayerTabs; in a row all
        // as tall as the tallest asks.
        int tallest = 0;
        for (int p = 0; p < 3; ++p) {
            ASSERT_EQ(form.PlayerPanelCount(p), 1);
            tallest = std::max(tallest, form.PlayerPanel(p, 0)->CalculateHeight());
        }
        for (int p = 0; p < 3; ++p) {
            QWidget* row = form.PlayerRow(p);
            ASSERT_NE(row, nullptr);
            EXPECT_TRUE(row->isAncestorOf(form.PlayerPanel(p, 0))) << p;
            EXPECT_EQ(form.PlayerPanel(p, 0)->height(), tallest) << p;
            if (expected == "player tabs")
                EXPECT_EQ(row->parentWidget(), form.PlaylistTabs()->widget(p)) << "the tab of its playlist";
            else
                EXPECT_GE(row->mapTo(&form, QPoint(0, 0)).y(),
                          form.PlaylistWindow(p)->mapTo(&form, QPoint(0, form.PlaylistWindow(p)->height())).y())
                    << "below the playlists";
        }
        EXPECT_EQ(form.PlayersInTabs(), expected == "player tabs");
        if (expected == "player tabs") {
            ASSERT_NE(form.PlaylistTabs(), nullptr);
            EXPECT_EQ(form.PlaylistTabs()->tabText(1), u"Music"_s);
            EXPECT_NE(form.PlayerRow(0), form.PlayerRow(1));
            continue;
        }
        if (expected == "tabs") {
            ASSERT_NE(form.PlaylistTabs(), nullptr);
            EXPECT_EQ(form.PlaylistSplitter(), nullptr);
            ASSERT_EQ(form.PlaylistTabs()->count(), 3);
            EXPECT_EQ(form.PlaylistTabs()->tabText(0), u"Playlist 1"_s);
            EXPECT_EQ(form.PlaylistTabs()->tabText(1), u"Music"_s);
            EXPECT_EQ(form.PlaylistTabs()->widget(2), form.PlaylistWindow(2));
            continue;
        }
        QSplitter* splitter = form.PlaylistSplitter();
        ASSERT_NE(splitter, nullptr);
        EXPECT_EQ(splitter->orientation(), expected == "horizontal" ? Qt::Horizontal : Qt::Vertical);
        const int extent = expected == "horizontal" ? splitter->width() : splitter->height();
        const QList<int> sizes = splitter->sizes();
        ASSERT_EQ(sizes.size(), 3);
        // The first two get a third less the 2-pixel splitter, the last the rest.
        EXPECT_EQ(sizes[0], extent / 3 - 2);
        EXPECT_EQ(sizes[1], extent / 3 - 2);
        EXPECT_EQ(sizes[0] + sizes[1] + sizes[2] + 2 * splitter->handleWidth(), extent);
        EXPECT_EQ(splitter->handleWidth(), 2);
        if (expected == "horizontal") {
            EXPECT_TRUE(form.grab().save(QCoreApplication::applicationDirPath() + u"/test_gui_mainform_side_by_side.png"_s));
        }
    }
}

TEST_F(MainFormHandlerTest, TheCueEditorHasARoutingNodeThatFallsBackToPreListening)
{
    IPlaybackAudioRouting* routing = fBed.instance()->GetPlaybackRouting();
    for (const QString& id : {u"CueEditor"_s, u"PFLScreenObject"_s, u"MixEditor"_s}) {
        TAudioRoutingNode node;
        ASSERT_TRUE(routing->TryGetNode(id, node)) << id.toStdString();
        EXPECT_EQ(node.DefaultNodeID, DEFAULT_PFL_ROUTING_NODE) << id.toStdString();
    }
    // Declared again (the module starts twice in one run) nothing changes or throws.
    EXPECT_NO_THROW(DeclareEditorRoutingNodes(routing));
    // Pre-listening assigned, the cue editor plays there.
    routing->SetSingleAssignment(DEFAULT_PFL_ROUTING_NODE, u"TEST:PFL"_s);
    EXPECT_EQ(routing->Resolve(u"CueEditor"_s).DeviceLookupResult.Device, u"TEST:PFL"_s);
}

// ---------------------------------------------------------------------------------------------
// Drops on a player panel

class PlayerDropTest : public MainFormHandlerTest {
protected:
    PlayerDropTest() : MainFormHandlerTest("[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\nPrebufferCount=0\n") { }

    TOrdinaryPlayerForm* Panel(int iIndex) { return fForm->PlayerPanel(0, iIndex); }
    Ref<IPlaylistItem> ItemOf(int iPanel)
    {
        IPlayerControl* player = Panel(iPanel)->PlayerControl();
        player->BeginRead();
        Ref<IPlaylistItem> item = player->GetItem();
        player->EndRead();
        return item;
    }
    void Pull() { fBed.control().Pull(kBlock); }
};

TEST_F(PlayerDropTest, DroppedItemsLoadThePlayerAsOneItemOrAContainer)
{
    const struct {
        const char* Name;
        int Count;
        Qt::KeyboardModifiers Keys;
        const char* Kind;  // "item", "container", "hook"
    } kCases[] = {
        {"one item", 1, Qt::NoModifier, "item"},
        {"three items", 3, Qt::NoModifier, "container"},
        {"three items with Shift", 3, Qt::ShiftModifier, "hook"},
        {"one item with Shift", 1, Qt::ShiftModifier, "hook"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        // A studio of its own for each case: what a player loads joins its playlist, and the
        // other player would load it from there.
        fForm.reset();
        ShowForm();
        IPlayerControl* player = Panel(1)->PlayerControl();
        ASSERT_EQ(player->GetState(), psEmpty);
        QStringList titles;
        for (int i = 0; i < c.Count; ++i)
            titles << u"%1 %2"_s.arg(QString::fromLatin1(c.Name)).arg(i);
        Ref<IPlaylist> items = Items(titles);
        TPlaylistDragData data(items, nullptr);
        ASSERT_TRUE(Panel(1)->Drop(&data, c.Keys));
        ASSERT_TRUE(PumpUntil([&] { return player->GetState() == psLoaded || player->GetState() == psError; }, [&] { Pull(); }));
        ASSERT_EQ(player->GetState(), psLoaded) << player->GetErrorMessage().toStdString();
        const Ref<IPlaylistItem> loaded = ItemOf(1);
        ASSERT_TRUE(loaded);
        const std::string kind = c.Kind;
        if (kind == "item") {
            EXPECT_EQ(loaded->GetTitle(), titles.first());
            EXPECT_FALSE(QueryRef<IAggregatedContainerPlaylistItem>(loaded.get()));
        } else {
            EXPECT_EQ(bool(QueryRef<IHookContainerPlaylistItem>(loaded.get())), kind == "hook");
            EXPECT_EQ(bool(QueryRef<IContainerPlaylistItem>(loaded.get())), kind == "container");
            auto container = QueryRef<IAggregatedContainerPlaylistItem>(loaded.get());
            ASSERT_TRUE(container);
            ASSERT_EQ(container->GetPlaylist()->GetCount(), c.Count);
            EXPECT_EQ(container->GetPlaylist()->GetItem(c.Count - 1)->GetTitle(), titles.last());
        }
    }
    fForm.reset();
}

TEST_F(PlayerDropTest, DropsThePanelMustNotTakeAreRefused)
{
    ShowForm();
    ASSERT_NO_FATAL_FAILURE(Fill(0, {u"Own"_s}));
    TOrdinaryPlayerForm* panel = Panel(1);
    if (ItemOf(1))
        panel->PlayerControl()->ExecutePlayerCommand(pcClose);
    ASSERT_TRUE(PumpUntil([&] { return !ItemOf(1); }, [&] { Pull(); }));
    IPlaybackControl* control = Control(0);

    Ref<IPlaylist> foreign = Items({u"Foreign"_s});
    Ref<IPlaylist> empty = fBed.instance()->GetFactory()->CreateTemporaryPlaylist();
    TPlaylistDragData fromOwnPlaylist(Items({u"Row"_s}), nullptr,
                                      [control](IBaseList* iList) { return iList == control ? 1 : -1; });
    TPlaylistDragData fromOtherPlaylist(Items({u"Row"_s}), nullptr, [](IBaseList*) { return -1; });
    TPlaylistDragData fromItself(foreign, panel);
    TPlaylistDragData nothing(empty, nullptr);
    QMimeData twoFiles;
    twoFiles.setUrls({QUrl::fromLocalFile(WriteWav(u"F1"_s)), QUrl::fromLocalFile(WriteWav(u"F2"_s))});
    QMimeData text;
    text.setText(u"not a file"_s);
    const struct {
        const char* Name;
        const QMimeData* Data;
        bool Accepted;
    } kCases[] = {
        {"items of the panel's own playlist", &fromOwnPlaylist, false},
        {"the panel's own item dragged back", &fromItself, false},
        {"an empty list", &nothing, false},
        {"two files from another program", &twoFiles, false},
        {"text", &text, false},
        {"items of another playlist", &fromOtherPlaylist, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(panel->CanDrop(c.Data), c.Accepted);
        if (!c.Accepted) {
            EXPECT_FALSE(panel->Drop(c.Data, Qt::NoModifier));
            for (int i = 0; i < 20; ++i)
                Pull();
            QCoreApplication::processEvents();
            EXPECT_FALSE(ItemOf(1)) << "the player stays empty";
        }
    }
}

TEST_F(PlayerDropTest, OneFileFromAnotherProgramLoadsThePlayer)
{
    ShowForm();
    TOrdinaryPlayerForm* panel = Panel(1);
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(WriteWav(u"Dropped Song"_s))});
    ASSERT_TRUE(panel->CanDrop(&file));
    ASSERT_TRUE(panel->Drop(&file, Qt::NoModifier));
    ASSERT_TRUE(PumpUntil([&] { return ItemOf(1) && Panel(1)->PlayerControl()->GetState() == psLoaded; }, [&] { Pull(); }));
    EXPECT_EQ(ItemOf(1)->GetTitle(), u"Dropped Song"_s);
    ASSERT_TRUE(PumpUntil([&] { return panel->TitleText() == u"Dropped Song"_s; }, [&] { Pull(); }))
        << panel->TitleText().toStdString();
}


// The player panel's item dialogs, as the studio wires them: the item is read, and OK put into
// it, through the playlist window's edit queue. While another thread holds the playlist (the
// automation inside an open) nothing opens and the GUI thread does not wait; once it is free the
// dialog of the player's item opens, and its OK reaches the item only after the playlist is free
// again.
TEST_F(PlayerDropTest, ThePanelsItemDialogsNeverWaitForThePlaylistAndEditThroughIt)
{
    ShowForm();
    TOrdinaryPlayerForm* panel = Panel(1);
    IPlayerControl* player = panel->PlayerControl();
    TPlaylistDragData data(Items({u"On Panel"_s}), nullptr);
    ASSERT_TRUE(panel->Drop(&data, Qt::NoModifier));
    ASSERT_TRUE(PumpUntil([&] { return player->GetState() == psLoaded; }, [&] { Pull(); }));
    // While the playlist is held the menu goes by what the panel shows, which follows the player
    // a little later (on a loaded machine, noticeably).
    ASSERT_TRUE(PumpUntil([&] { return panel->DisplayState() != psEmpty; }, [&] { Pull(); }));
    const Ref<IPlaylistItem> item = ItemOf(1);
    ASSERT_TRUE(item);
    ASSERT_GE(Control(0)->IndexOfID(item->GetObjectID()), 0) << "the loaded item is the playlist's";
    auto* control = dynamic_cast<TUpdateObject*>(Control(0));
    ASSERT_NE(control, nullptr);
    const QString id = player->GetCommandID();
    const auto entry = [&](const QString& iText) {
        return [&, iText] {
            std::unique_ptr<QMenu> menu(panel->CreatePopupMenu());
            // For looking at: the menu as it opens while the playlist is held (the player's own
            // settings dark, the item's entries there).
            menu->grab().save(QCoreApplication::applicationDirPath() + u"/test_gui_player_menu_held.png"_s);
            for (QAction* action : menu->actions())
                if (action->text() == iText) {
                    ASSERT_TRUE(action->isEnabled()) << iText.toStdString();
                    action->trigger();
                    return;
                }
            FAIL() << "no entry " << iText.toStdString();
        };
    };
    const auto command = [&](const QString& iText) {
        return [&, iText] { fBed.instance()->GetRemoteController()->ExecuteCommand(id + iText); };
    };
    const struct {
        const char* Name;
        std::function<void()> Open;
    } kCases[] = {
        {"Properties", entry(u"Properties"_s)},
        {"PFL", entry(u"PFL"_s)},
        {"EXTRAPFL ON", command(u" EXTRAPFL ON"_s)},
        {"EXTRAPFL ON/OFF", command(u" EXTRAPFL ON/OFF"_s)},
    };
    const auto dialogOfItem = [&]() -> TEditPlaylistItemForm* {
        for (const QPointer<TEditPlaylistItemForm>& dialog : TEditPlaylistItemForm::OpenDialogs())
            if (dialog && dialog->EditedItem() == item.get())
                return dialog.data();
        return nullptr;
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        const QString comment = u"edited by "_s + QString::fromLatin1(c.Name);
        {
            guitest::THeldLock held(*control);
            c.Open();
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            EXPECT_EQ(dialogOfItem(), nullptr) << "opened on an item read while another thread held the playlist";
            EXPECT_FALSE(held.Release()) << "the GUI thread waited for the playlist";
        }
        ASSERT_TRUE(PumpUntil([&] { return dialogOfItem() != nullptr; }));
        TEditPlaylistItemForm* dialog = dialogOfItem();
        {
            TUpdateScope update(*dialog->ClonedItem());
            dialog->ClonedItem()->SetComment(comment);
        }
        {
            guitest::THeldLock held(*control);
            dialog->Ok();
            EXPECT_NE(item->GetComment(), comment) << "changed while another thread held the playlist";
            EXPECT_FALSE(held.Release()) << "the GUI thread waited for the playlist";
        }
        EXPECT_TRUE(PumpUntil([&] { return item->GetComment() == comment; })) << item->GetComment().toStdString();
        delete dialogOfItem();
    }
}

}  // namespace
