// The editing side of the playlist grid over a real playback control on the offline engine: rows
// dragged within the grid, files dropped from outside (read on a worker while the GUI thread
// runs on, inserted after the item they were aimed at even when items went in above it
// meanwhile), deletion with its confirmation, the text commands and the context menu as tables
// against the playlist; and the mass edit dialog over several items with progress and per-item
// errors (screenshots test_gui_gridedit_*.png next to the binary).
#include "../playout/playout_control_bed.h"
#include "../playout/playout_test_wav.h"

#include "app/factory/factory.h"
#include "audio/items/audio_model_classes.h"
#include "classes/enums/enum_conv.h"
#include "classes/persist/clipboard.h"
#include "classes/system/exception.h"
#include "app/remote/remote_controller.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "fileitems/import/file_import.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/progress_form.h"
#include "gui/feed/grid_feed.h"
#include "gui/grid/playback_grid.h"
#include "gui/gridedit/grid_editor.h"
#include "gui/playstate/control_grid_state.h"
#include "gui/skins/gui_log.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "gui/textree/text_playlist_tree.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "gui/massedit/mass_edit.h"
#include "gui/skins/skin_manager.h"
#include "playlist/factory/playlist_factory.h"
#include "audio/containers/multi_track_container_playlist_item.h"
#include "audio/mux/container_playlist_item.h"
#include "audio/mux/multi_playlist.h"
#include "audio/silence/silence_playlist_item.h"
#include "playlist/kinds/container_like_intf.h"
#include "playlist/kinds/embedded_playlist_item.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlistio/formats/playlist_formats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QDropEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

#include "classes/json/document_tree.h"
#include "../log_texts.h"
#include "gui_pump.h"
#include "held_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;

namespace {

using guitest::PumpUntil;
// Reading many dropped files on a loaded machine.
constexpr std::chrono::minutes kFileReadLimit(2);

// Fixture with ten three-second items, T0 to T9, in a playback control with two players, a grid
// that shows them and the editor under test. Titles match the starting indexes, so T3 begins at
// index 3 and is fItems[3]. The grid is a snapshot: Select and RowOf look in its rows, while
// Titles, State and Item read the control itself, so a change made straight to the control needs a
// Sync before a test selects rows again.
class GridEditTest : public ::testing::Test {
protected:
    GridEditTest() : fBed({}, 0, 2)
    {
        // Pasted items are made anew from their XML: the test's own item class beside the program's.
        IFactory* f = Instance()->GetFactory();
        f->RegisterClass(IID_IPlaylistItem, CreateAdapter(TControlTestItem::ClassInfo()).get(), 0);
        // This switch is not a member of the fixture, so it would stay on after the test; the
        // destructor turns it off again.
        SetDialogsNonInteractive(true);
        fControl = Create<TPlaybackControl>(Instance(), 0);
        for (int i = 0; i < 10; ++i) {
            Ref<TControlTestItem> item = fBed.Item(u"T%1"_s.arg(i), 3, 0.1f);
            fItems.push_back(item);
            fControl->Add(item.get());
        }
        fSkin = std::make_unique<TSkinManager>(fDir.path() + u"/skin.ini"_s);
        fGrid = std::make_unique<TPlaybackGrid>(nullptr, fSkin.get(), 0);
        // With the grid's own timer stopped, the tests call UpdateTick themselves, so the moment
        // at which the grid takes over a new player state or lets an overlay run out is fixed by
        // the test and not by the machine's speed.
        fGrid->StopTimer();
        fGrid->resize(800, 600);
        // The players as the grid sees them: read when the test says (Refresh), as the
        // window's state thread reads them.
        fState = std::make_unique<TControlGridState>(fControl.get(), 0);
        // The grid is handed a plain pointer, so fState has to live at least as long as fGrid; the
        // destructor resets them in that order.
        fGrid->SetPlaybackState(fState.get());
        fEditor = std::make_unique<TPlaybackGridEditor>(Instance(), fControl.get(), fGrid.get());
        // The editor calls this when it wants the rows read anew. Answering with Sync on the spot
        // means that the grid shows the edited playlist as soon as the call returns.
        fEditor->OnSynchronize = [this] { Sync(); };
        // Takes the place of a message box: the text of the question is kept for the test to
        // compare, and the answer is whatever the test put in fAnswer beforehand.
        fEditor->OnConfirm = [this](const QString& iText, bool) {
            fQuestions << iText;
            return fAnswer;
        };
        // Gives the grid its first rows. Without them RowOf would return -1 for any title and the
        // tests could select nothing.
        Sync();
    }
    // The editor goes first because it was built on plain pointers to the control and the grid,
    // and the grid goes before the state it reads. The members would be destroyed in the same
    // order by themselves, but doing it here leaves room for the wait in between, while the
    // instance that the PFL workers use still exists. Tests that have dropped the editor already
    // are fine, since resetting an empty pointer does nothing.
    ~GridEditTest() override
    {
        fEditor.reset();
        // The PFL windows build their sources on workers of their own, which use the instance.
        EXPECT_TRUE(WaitForPFLSourceBuilds(60000));
        fGrid.reset();
        fState.reset();
        fControl.reset();
        SetDialogsNonInteractive(false);
    }

    TInstanceData* Instance() const { return fBed.Bed.instance(); }
    void Sync() { fGrid->SetRows(ReadGridRows(fControl.get())); }

    // The two players hold T0 and T1: the upcoming items start at index 2.
    void WaitPlayersLoaded()
    {
        // Compares the items by identity and wants both players filled. Tests that depend on where
        // the upcoming items begin, or on what a player holds, call this first, because loading
        // goes on in the background after the items were added.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return fControl->GetPlayer(0)->GetItem().get() == fItems[0].get()
                    && fControl->GetPlayer(1)->GetItem().get() == fItems[1].get();
            },
            std::chrono::seconds(30)));
    }

    // Edits go to the window's edit queue when the control's lock is taken (its own cycle, a
    // player loading): the playlist as the edits made so far leave it, their follow-ups (the
    // clipboard, the rows) done on this thread.
    void Settle() const
    {
        // Runs this thread's events while it waits, since an edit's follow-ups arrive as events
        // here. A missing editor counts as settled: the test that closes the editor still reads
        // the titles afterwards.
        ASSERT_TRUE(PumpUntil([&] { return !fEditor || !fEditor->EditsPending(); }, std::chrono::seconds(30)));
        // Delivers the queued calls that are already posted, whoever they are for, without running
        // timers or paint events. A follow-up posted just before the queue became empty is done
        // before the caller looks at the playlist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }

    // Settling comes before the read lock is taken. The other way round, the lock held here would
    // keep the queued edits from being made, and the wait for them would run into its time limit.
    QStringList Titles() const
    {
        Settle();
        QStringList titles;
        TReadScope read(*fControl);
        for (int i = 0; i < fControl->GetCount(); ++i)
            titles << fControl->GetItem(i)->GetTitle();
        return titles;
    }
    // Searches the rows as last synchronised, not the playlist. Underrun rows are skipped before
    // their data is touched. When a pasted copy has the same title as another row the upper one is
    // found; -1 means that no row has the title.
    int RowOf(const QString& iTitle) const
    {
        for (int r = 0; r < fGrid->RowCount(); ++r)
            if (!fGrid->IsUnderrunRow(r) && fGrid->RowData(r)->Title == iTitle)
                return r;
        return -1;
    }
    // The first title also gets the focus, which matters because the move and paste commands go by
    // the focused row. An empty list clears both the selection and the focus. The titles must be
    // in the grid's rows, as a title that is not found would go in as row -1.
    void Select(const QStringList& iTitles)
    {
        std::vector<int> rows;
        for (const QString& t : iTitles)
            rows.push_back(RowOf(t));
        fGrid->SelectRows(rows);
        fGrid->SetFocusedRow(rows.empty() ? -1 : rows.front(), false);
    }
    // Returns pisPlaying for a title that is not in the playlist. No test here expects that state,
    // so a lost item makes the comparison fail instead of passing by chance.
    TPlaylistItemState State(const QString& iTitle) const
    {
        Settle();
        TReadScope read(*fControl);
        for (int i = 0; i < fControl->GetCount(); ++i)
            if (fControl->GetItem(i)->GetTitle() == iTitle)
                return fControl->GetMetadata(i)->GetState();
        return pisPlaying;
    }
    // Gives the first item with the title, or null, which the deletion test uses as its proof of
    // removal. The pointer is a plain one and holds no reference: for T0 to T9 fItems keeps the
    // item alive, for others the playlist has to.
    IPlaylistItem* Item(const QString& iTitle) const
    {
        Settle();
        TReadScope read(*fControl);
        for (int i = 0; i < fControl->GetCount(); ++i)
            if (fControl->GetItem(i)->GetTitle() == iTitle)
                return fControl->GetItem(i).get();
        return nullptr;
    }
    // A point in the row's upper or lower quarter, or in its middle.
    QPoint PointIn(int iRow, TGridDropMode iMode) const
    {
        const QRect r = fGrid->RowRect(iRow);
        // QRect's bottom() is the last line of pixels inside the rectangle, so one pixel in from
        // either edge still belongs to this row. Any mode other than above and below gives the
        // middle.
        const int y = iMode == gdmAbove ? r.top() + 1 : iMode == gdmBelow ? r.bottom() - 1 : r.center().y();
        return {r.center().x(), y};
    }

    // iCount small WAV files made at test time in the folder "drop", named iPrefix and their
    // number in order.
    QList<QUrl> WriteDropFiles(const QString& iPrefix, int iCount)
    {
        const QString folder = fDir.path() + u"/drop"_s;
        EXPECT_TRUE(QDir().mkpath(folder));
        // The same 480 frames are written to each file; the tests tell the files apart by name.
        const QByteArray wav = ConstantWav(480, 0.1f);
        QList<QUrl> urls;
        for (int i = 0; i < iCount; ++i) {
            // The number is padded to four digits, so 7 with the prefix "f" gives f0007.wav. The
            // names then sort as text in the order of their numbers, up to 9999.
            const QString path = folder + u"/%1%2.wav"_s.arg(iPrefix).arg(i, 4, 10, QChar(u'0'));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly)) {
                ADD_FAILURE() << "cannot write " << path.toStdString();
                return urls;
            }
            // The file is flushed and closed at the end of this turn of the loop, when the QFile
            // goes out of scope, so its bytes are on disk before the list of addresses is
            // returned.
            file.write(wav);
            urls << QUrl::fromLocalFile(path);
        }
        return urls;
    }

    // Back to the ten items in order, without pasted copies.
    void Reset()
    {
        {
            // Works in two passes under one update. The first runs from the end so that a deletion
            // does not shift the indexes still to be visited. The second goes upwards: when item i
            // is placed, 0 to i-1 are already right, so moving it up or inserting it leaves them
            // alone. If T4 was deleted, IndexOf gives -1 and it goes back in at 4. Foreign items
            // are told by identity, as pasted copies have the same titles. States, timing and
            // other properties are not set back here.
            TUpdateScope update(*fControl);
            for (int i = fControl->GetCount() - 1; i >= 0; --i) {
                IPlaylistItem* item = fControl->GetItem(i).get();
                if (std::none_of(fItems.begin(), fItems.end(), [&](const auto& o) { return o.get() == item; }))
                    fControl->Delete(i);
            }
            for (int i = 0; i < 10; ++i) {
                const int at = fControl->IndexOf(fItems[std::size_t(i)].get());
                if (at < 0)
                    fControl->Insert(i, fItems[std::size_t(i)].get());
                else
                    fControl->Move(at, i);
            }
        }
        // Comes after the update scope has ended, so the rows are read from the finished playlist.
        Sync();
    }

    // Holds the skin settings and the audio files the tests make. It is declared first and so
    // destroyed last, after the objects that use files in it.
    QTemporaryDir fDir;
    TControlBed fBed;
    Ref<TPlaybackControl> fControl;
    // Keeps a reference to each of the ten items, so that one deleted from the playlist survives
    // and Reset can put the very same object back.
    std::vector<Ref<TControlTestItem>> fItems;
    std::unique_ptr<TSkinManager> fSkin;
    std::unique_ptr<TControlGridState> fState;
    std::unique_ptr<TPlaybackGrid> fGrid;
    // Declared after the control, the grid and the state, so that it would be destroyed before
    // them even without the explicit resets.
    std::unique_ptr<TPlaybackGridEditor> fEditor;
    // Collects the texts across calls; a test that counts questions clears it before each of its
    // cases.
    QStringList fQuestions;
    bool fAnswer = true;
};

// Drags the grid's own selection onto itself and checks two things: the resulting order, and that
// the very same item objects are still there. A drop made of copies would give the same titles but
// other pointers.
TEST_F(GridEditTest, RowsDraggedWithinTheGridMoveAsTheyWere)
{
    WaitPlayersLoaded();
    struct TCase {
        const char* Name;
        QStringList Selected;
        const char* Target;  // null: below the last row
        TGridDropMode Mode;
        QStringList Expected;
        bool Accepted;
    };
    const QStringList start {u"T0"_s, u"T1"_s, u"T2"_s, u"T3"_s, u"T4"_s, u"T5"_s, u"T6"_s, u"T7"_s, u"T8"_s, u"T9"_s};
    // Expected orders follow from taking the selected rows out and putting them back together at
    // the target. With T3, T6 and T9 above T2 the rest is T0 T1 T2 T4 T5 T7 T8, and the three go
    // in before T2 in their old order. The last two cases aim at a row that is itself part of the
    // selection, which is not accepted and leaves the start order.
    const std::vector<TCase> cases {
        {"three rows below a later row", {u"T2"_s, u"T3"_s, u"T4"_s}, "T7", gdmBelow,
         {u"T0"_s, u"T1"_s, u"T5"_s, u"T6"_s, u"T7"_s, u"T2"_s, u"T3"_s, u"T4"_s, u"T8"_s, u"T9"_s}, true},
        {"three scattered rows above an earlier row", {u"T3"_s, u"T6"_s, u"T9"_s}, "T2", gdmAbove,
         {u"T0"_s, u"T1"_s, u"T3"_s, u"T6"_s, u"T9"_s, u"T2"_s, u"T4"_s, u"T5"_s, u"T7"_s, u"T8"_s}, true},
        {"on a row goes before it", {u"T8"_s}, "T4", gdmOnNode,
         {u"T0"_s, u"T1"_s, u"T2"_s, u"T3"_s, u"T8"_s, u"T4"_s, u"T5"_s, u"T6"_s, u"T7"_s, u"T9"_s}, true},
        {"below the last row appends", {u"T2"_s, u"T5"_s}, nullptr, gdmNowhere,
         {u"T0"_s, u"T1"_s, u"T3"_s, u"T4"_s, u"T6"_s, u"T7"_s, u"T8"_s, u"T9"_s, u"T2"_s, u"T5"_s}, true},
        // Its own anchor goes with it; the item before the gap keeps the place.
        {"the last row above itself stays last", {u"T9"_s}, "T9", gdmAbove, start, false},
        {"onto a selected row is refused", {u"T3"_s, u"T4"_s}, "T4", gdmBelow, start, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        Select(c.Selected);
        // The pointers are noted before the drop, because afterwards the titles alone could not
        // tell a moved item from a copy.
        std::vector<IPlaylistItem*> before;
        for (const QString& t : c.Selected)
            before.push_back(Item(t));
        const int row = c.Target ? RowOf(QString::fromLatin1(c.Target)) : -1;
        // The grid is given as the source of the drag, so the editor can judge it without any MIME
        // data: the row and the mode decide.
        EXPECT_EQ(fEditor->GridDragOver(nullptr, fGrid.get(), row, c.Mode), c.Accepted);
        const Ref<IPlaylist> selection = QueryRef<IPlaylist>(fEditor->GetDragData(IID_IPlaylist));
        // The drop is sent even where the drag was just refused. The refused cases thereby also
        // show that GridDrop leaves the order alone by itself and does not lean on an earlier
        // GridDragOver.
        fEditor->GridDrop(selection ? MakeListDragMimeData(selection.get()) : nullptr, fGrid.get(), row, c.Mode, {});
        EXPECT_EQ(Titles().join(u' ').toStdString(), c.Expected.join(u' ').toStdString());
        // A move keeps the items themselves.
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(Item(c.Selected[int(i)]), before[i]);
        EXPECT_EQ(fControl->GetCount(), 10);
    }
}

// With plgoAutoRecycle an item already played becomes normal again when it is moved to where it
// will still come up. Moved before the items in the players it stays played, and without the
// option it stays played wherever it goes.
TEST_F(GridEditTest, MovedItemsPlayAgainUnlessMovedIntoTheHistory)
{
    WaitPlayersLoaded();
    ASSERT_TRUE(fGrid->Options().Contains(plgoAutoRecycle));
    struct TCase {
        const char* Name;
        const char* Moved;
        const char* Target;
        TGridDropMode Mode;
        bool AutoRecycle;
        TPlaylistItemState Expected;
    };
    const std::vector<TCase> cases {
        {"to the end of the playlist", "T5", nullptr, gdmNowhere, true, pisNormal},
        {"among the upcoming items", "T6", "T3", gdmAbove, true, pisNormal},
        {"before the loaded players", "T7", "T0", gdmAbove, true, pisPlayed},
        {"without the option", "T8", nullptr, gdmNowhere, false, pisPlayed},
    };
    // The playlist is not reset between the cases. That is fine here, since each case moves
    // another item and looks at its state, not at its index.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPlaylistGUIOptions options = fGrid->Options();
        options.Set(plgoAutoRecycle, c.AutoRecycle);
        fGrid->SetOptions(options, false);
        const QString moved = QString::fromLatin1(c.Moved);
        // Puts the item into the state from which recycling could bring it back. An item that was
        // normal to begin with would pass the first two cases without any recycling.
        fControl->SetItemState(Item(moved), pisPlayed);
        ASSERT_EQ(State(moved), pisPlayed);
        Select({moved});
        // No MIME data is needed for a move within the grid: the source is the grid itself, so the
        // selection made just before is what moves.
        fEditor->GridDrop(nullptr, fGrid.get(), c.Target ? RowOf(QString::fromLatin1(c.Target)) : -1, c.Mode, {});
        EXPECT_EQ(State(moved), c.Expected);
    }
}

TEST_F(GridEditTest, AThousandDroppedFilesAreReadOffTheGuiThreadAndGoInAfterTheirTarget)
{
    QList<QUrl> urls;
    ASSERT_NO_FATAL_FAILURE(urls = WriteDropFiles(u"f"_s, 1000));
    auto* data = new QMimeData;
    data->setUrls(urls);

    // Dropped through the grid's own drop handling, onto the lower part of T4's row.
    const int target = RowOf(u"T4"_s);
    // The events are sent to the viewport by hand, the enter event before the drop as in a real
    // drag, so the grid's own handlers translate the point into a row and a mode. The point lies
    // one pixel above the lower edge of T4's row, which makes it a drop below T4.
    QDragEnterEvent enter(PointIn(target, gdmBelow), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(fGrid->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(PointIn(target, gdmBelow), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(fGrid->viewport(), &drop);
    // The drop returned at once: the files are still being read.
    EXPECT_EQ(fControl->GetCount(), 10);
    // The count is of drops and not of files: a thousand files dropped together are one pending
    // drop.
    ASSERT_EQ(fEditor->PendingFileDrops(), 1);

    // Meanwhile the playlist changes above the target.
    for (int i = 0; i < 3; ++i) {
        // Three insertions at index 0 push T4 from 4 to 7, and index 4 then holds T1. Files
        // inserted by the row number remembered from the drop would end up after T1, so the result
        // shows whether the target was kept as an item.
        Ref<TControlTestItem> extra = fBed.Item(u"New%1"_s.arg(i), 2, 0.1f);
        TUpdateScope update(*fControl);
        fControl->Insert(0, extra.get());
    }
    Sync();

    // The GUI thread keeps running its timers while the files are read, and shows the progress.
    int ticks = 0;
    // Ticks are counted as proof that the event loop is turning. Had the files been read on this
    // thread, the timer would have had no chance to fire in the meantime.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    std::int64_t progressMax = 0;
    // The progress window has to be looked for while waiting, because it may be gone once the drop
    // is done. The largest maximum seen is kept, since the window may be found before it knows the
    // number of files.
    ASSERT_TRUE(PumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TProgressForm*>(w); form && form->windowTitle() == u"Insert Files"_s)
                progressMax = std::max(progressMax, form->Info().Config.MaxValue);
        return fEditor->PendingFileDrops() == 0;
    }, kFileReadLimit));
    timer.stop();
    EXPECT_GT(ticks, 0) << "the GUI thread's timer never fired while the files were read";
    EXPECT_EQ(progressMax, 1000) << "no progress window counted the files";

    const QStringList titles = Titles();
    // Ten items from the start, three inserted meanwhile and a thousand files make 1013.
    ASSERT_EQ(titles.size(), 1013);
    const int at = titles.indexOf(u"T4"_s);
    ASSERT_EQ(at, 7) << "three new items went in above T4";
    // Looks at the first two files, one in the middle and the last. With T4 at 7, file 0 is at 8
    // and file 999 at 1007, so T5 has to follow at 1008, which is at + 1001.
    for (int i : {0, 1, 500, 999}) {
        const Ref<IPlaylistItem> item = fControl->GetItem(at + 1 + i);
        ASSERT_TRUE(item->IsFile());
        EXPECT_TRUE(item->AsFile()->GetFilename().endsWith(u"/f%1.wav"_s.arg(i, 4, 10, QChar(u'0'))))
            << item->AsFile()->GetFilename().toStdString();
    }
    EXPECT_EQ(titles.at(at + 1001), u"T5"_s);
}

// The source is another view with its own playlist, so the drop has to copy instead of move: the
// other list still has its three items, and the object called A here is not the one there.
TEST_F(GridEditTest, ItemsDroppedFromAnotherListGoInAsCopies)
{
    Ref<IPlaylist> other = Instance()->GetFactory()->CreatePlaylist();
    for (const char* t : {"A", "B", "C"})
        other->Add(fBed.Item(QString::fromLatin1(t), 2, 0.1f).get());
    TTextPlaylistTreeView view(nullptr, Instance(), {});
    view.SetPlaylist(other.get());
    view.topLevelItem(0)->setSelected(true);
    view.topLevelItem(2)->setSelected(true);
    // SelectionMimeData hands the object over to the caller, hence the unique_ptr. The selected
    // rows 0 and 2 are A and C, so B must not turn up in the grid.
    std::unique_ptr<QMimeData> data(view.SelectionMimeData());
    ASSERT_TRUE(fEditor->GridDragOver(data.get(), &view, RowOf(u"T5"_s), gdmBelow));
    fEditor->GridDrop(data.get(), &view, RowOf(u"T5"_s), gdmBelow, {});
    EXPECT_EQ(Titles().join(u' '), u"T0 T1 T2 T3 T4 T5 A C T6 T7 T8 T9"_s);
    EXPECT_NE(Item(u"A"_s), other->GetItem(0).get()) << "copies, the other list keeps its items";
    EXPECT_EQ(other->GetCount(), 3);

    // A list that offers no playlist is refused.
    TTextPlaylistTreeView empty(nullptr, Instance(), {});
    // This view was given no playlist, and the drag brings no MIME data either, so the editor has
    // nothing it could insert.
    EXPECT_FALSE(fEditor->GridDragOver(nullptr, &empty, RowOf(u"T5"_s), gdmBelow));
}

TEST_F(GridEditTest, AStreamAddressDroppedBecomesAnItem)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl(u"http://radio.example.org:8000/live"_s)});
    // A null source means the data comes from outside the program. The address goes the same way
    // as dropped files, as a pending drop finished later, so the test waits for the count to fall
    // to zero before it looks at index 2, the place above T2.
    ASSERT_TRUE(fEditor->DropData(data.get(), nullptr, RowOf(u"T2"_s), gdmAbove, {}));
    ASSERT_TRUE(PumpUntil([&] { return fEditor->PendingFileDrops() == 0; }, kFileReadLimit));
    ASSERT_EQ(fControl->GetCount(), 11);
    const Ref<IPlaylistItem> item = fControl->GetItem(2);
    ASSERT_TRUE(item->IsFile());
    EXPECT_EQ(item->AsFile()->GetFilename(), u"http://radio.example.org:8000/live"_s);
}

TEST_F(GridEditTest, AnEditorGoingAwayWhileFilesAreReadLeavesThePlaylistAlone)
{
    QList<QUrl> urls;
    ASSERT_NO_FATAL_FAILURE(urls = WriteDropFiles(u"g"_s, 300));
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    // Row -1 with gdmNowhere aims at the end of the playlist, so no item serves as the anchor for
    // these files.
    ASSERT_TRUE(fEditor->DropData(data.get(), nullptr, -1, gdmNowhere, {}));
    ASSERT_EQ(fEditor->PendingFileDrops(), 1);
    // Destroys the editor while its worker is still reading. The fixture's destructor copes with
    // the editor being gone.
    fEditor.reset();
    // Whatever the worker had read is dropped with the editor, and nothing arrives later.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The rounds of event handling just before give a result posted to this thread the chance to
    // arrive; the count is read after that, so a late insertion would be noticed.
    EXPECT_EQ(fControl->GetCount(), 10);
}

TEST_F(GridEditTest, TheConfirmedItemTypesComeFromTheConfiguration)
{
    EXPECT_TRUE(fEditor->DeleteConfirmationItemTypes.IsEmpty()) << "none by default";
    struct TCase {
        const char* Text;
        TPlaylistItemTypes Expected;
    };
    const std::vector<TCase> cases {
        {"Jingle,News", {pitJingle, pitNews}},
        {"All", TPlaylistItemTypes::All()},
        {"-", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // The setting is written before the case's own editor is built. fEditor was built earlier
        // and therefore says nothing about the new text. "All" stands for the full set and "-" for
        // the empty one.
        Instance()->GetConfig()->WriteString(u"gui"_s, u"Playlist0"_s, u"DeleteConfirmationItemTypes"_s,
                                             QString::fromLatin1(c.Text));
        TPlaybackGridEditor editor(Instance(), fControl.get(), fGrid.get());
        EXPECT_TRUE(editor.DeleteConfirmationItemTypes == c.Expected);
    }
}

// Shows that one item of a confirmed type is enough to raise the question, that the question names
// just the items of that type, and that No keeps the whole selection, including the songs that
// were not named.
TEST_F(GridEditTest, DeletingAsksOnlyForTheConfirmedItemTypes)
{
    fEditor->DeleteConfirmationItemTypes = {pitJingle};
    Item(u"T3"_s)->SetItemType(pitJingle);
    struct TCase {
        const char* Name;
        QStringList Selected;
        bool Answer;
        const char* Command;  // how the items go
        QStringList Asked;    // titles in the question; empty: no question
        bool Removed;
    };
    // The cases run one after another without a reset. The first answers No, so T2 to T4 are still
    // there for the second, which removes them. fAnswer is false for the songs as well: were a
    // question asked after all, they would stay and the case would fail.
    const std::vector<TCase> cases {
        {"songs and a jingle, No", {u"T2"_s, u"T3"_s, u"T4"_s}, false, "delete", {u"T3"_s}, false},
        {"songs and a jingle, Yes", {u"T2"_s, u"T3"_s, u"T4"_s}, true, "delete", {u"T3"_s}, true},
        {"only songs", {u"T5"_s, u"T6"_s}, false, "delete", {}, true},
        {"a cut of a jingle asks the same", {u"T7"_s}, false, "cut", {u"T7"_s}, false},
        {"a move of a jingle does not ask", {u"T7"_s}, false, "move", {}, false},
    };
    Item(u"T7"_s)->SetItemType(pitJingle);
    // The question names the types the rows show.
    Sync();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cleared for each case, so that a question asked in an earlier one is not counted again.
        fQuestions.clear();
        fAnswer = c.Answer;
        Select(c.Selected);
        const QString command = QString::fromLatin1(c.Command);
        if (command == u"delete"_s)
            EXPECT_TRUE(fEditor->ExecuteCommand(u"PLAYLIST 1 DELETE"_s));
        else if (command == u"cut"_s)
            fEditor->CutSelection();
        else
            fEditor->GridDrop(nullptr, fGrid.get(), -1, gdmNowhere, {});
        if (c.Asked.isEmpty()) {
            EXPECT_TRUE(fQuestions.isEmpty());
        } else {
            ASSERT_EQ(fQuestions.size(), 1);
            // The titles are separated by carriage returns, with an empty line before the first
            // and one more return after the last.
            EXPECT_EQ(fQuestions[0], u"Do you really want to delete these items?\r\r"_s + c.Asked.join(u'\r') + u"\r"_s);
        }
        // Item settles the edit queue first, so a deletion or cut that had to wait for the
        // control's lock is finished before its result is judged.
        for (const QString& t : c.Selected)
            EXPECT_EQ(Item(t) == nullptr, c.Removed) << t.toStdString();
    }
}

TEST_F(GridEditTest, TextCommandsAgainstThePlaylist)
{
    WaitPlayersLoaded();
    struct TCase {
        const char* Command;
        QStringList Selected;  // the first is focused; empty: no focus
        const char* Expected;  // the titles afterwards
        bool Matched;
    };
    // The order Reset restores before each case. Cases that expect it back are commands that
    // either do not match or have nowhere to move the item.
    const char* start = "T0 T1 T2 T3 T4 T5 T6 T7 T8 T9";
    // The order of the cases matters for the clipboard, which Reset leaves alone: the cut of T8
    // and T9 supplies both pastes. Commands match exactly, so lower case, a trailing space or
    // another playlist number returns false. Moving the first item up or the last one down does
    // match and changes nothing. Without a focused row a move is not matched, while a paste goes
    // to the end. MOVE NEXT takes T7 to index 2, straight behind the two items in the players.
    const std::vector<TCase> cases {
        {"PLAYLIST 1 MOVE UP", {u"T0"_s}, start, true},
        {"PLAYLIST 1 MOVE UP", {u"T3"_s}, "T0 T1 T3 T2 T4 T5 T6 T7 T8 T9", true},
        {"PLAYLIST 1 MOVE DOWN", {u"T3"_s}, "T0 T1 T2 T4 T3 T5 T6 T7 T8 T9", true},
        {"PLAYLIST 1 MOVE DOWN", {u"T9"_s}, start, true},
        {"PLAYLIST 1 MOVE NEXT", {u"T7"_s}, "T0 T1 T7 T2 T3 T4 T5 T6 T8 T9", true},
        // T1 is in a player: from before the upcoming items it becomes the first of them.
        {"PLAYLIST 1 MOVE NEXT", {u"T1"_s}, "T0 T1 T2 T3 T4 T5 T6 T7 T8 T9", true},
        {"PLAYLIST 1 MOVE NEXT", {u"T0"_s}, start, true},
        {"PLAYLIST 1 MOVE UP", {}, start, false},
        {"PLAYLIST 1 DELETE", {u"T4"_s, u"T5"_s}, "T0 T1 T2 T3 T6 T7 T8 T9", true},
        {"PLAYLIST 1 DELETE", {}, start, false},
        {"PLAYLIST 1 delete", {u"T4"_s}, start, false},
        {"PLAYLIST 2 DELETE", {u"T4"_s}, start, false},
        {"PLAYLIST 1 DELETE ", {u"T4"_s}, start, false},
        {"PLAYLIST 1 CUT", {u"T8"_s, u"T9"_s}, "T0 T1 T2 T3 T4 T5 T6 T7", true},
        {"PLAYLIST 1 PASTE", {u"T3"_s}, "T0 T1 T2 T8 T9 T3 T4 T5 T6 T7 T8 T9", true},
        {"PLAYLIST 1 PASTE", {}, "T0 T1 T2 T3 T4 T5 T6 T7 T8 T9 T8 T9", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command);
        Reset();
        if (c.Selected.isEmpty())
            fGrid->ClearSelection();
        else
            Select(c.Selected);
        EXPECT_EQ(fEditor->ExecuteCommand(QString::fromLatin1(c.Command)), c.Matched);
        EXPECT_EQ(Titles().join(u' ').toStdString(), std::string(c.Expected));
    }
}

// A cut that had to wait for the control's lock, then a copy made at once once the lock was
// free: the clipboard ends with what was copied last, as the operator did it, even when the cut
// is made before the GUI thread gets round to handing its items to the clipboard.
TEST_F(GridEditTest, WhatEditsHandBackComesInTheOrderTheyWereMade)
{
    WaitPlayersLoaded();
    // Tells the other thread when to let go of the lock. That thread takes it for reading, which
    // is enough to keep an edit from being made at once.
    std::promise<void> release;
    std::atomic<bool> held {false};
    std::thread holder([&, released = release.get_future()] {
        TReadScope read(*fControl);
        // Set after the lock is held, so the main thread does not issue its command before there
        // is something to wait for.
        held = true;
        released.wait();
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    Select({u"T5"_s});
    EXPECT_TRUE(fEditor->ExecuteCommand(u"PLAYLIST 1 CUT"_s));
    // Noted while the lock is still held. After the release the queue may finish at any moment,
    // and the same question could then be answered with no although the cut had been queued.
    const bool cutQueued = fEditor->EditsPending();
    release.set_value();
    holder.join();
    // Checked after the join on purpose: a failing ASSERT leaves the function, and destroying a
    // thread that can still be joined would end the whole program.
    ASSERT_TRUE(cutQueued) << "the cut was made at once although the lock was taken";
    // The cut is made on the queue's thread; no events run here, so its items are not on the
    // clipboard yet. The queue may well count it as waiting until they are: the wait is cut
    // short, and the copy goes in either way.
    ASSERT_TRUE(WaitUntil([&] {
        // Nine items mean the cut has been made in the playlist. WaitUntil is used here and not
        // PumpUntil, because pumping events would hand the cut item to the clipboard and remove
        // the situation under test.
        TReadScope read(*fControl);
        return fControl->GetCount() == 9;
    }));
    WaitUntil([&] { return !fEditor->EditsPending(); }, std::chrono::seconds(2));
    Select({u"T7"_s});
    EXPECT_TRUE(fEditor->ExecuteCommand(u"PLAYLIST 1 COPY"_s));
    // Now the events run, so the items of the cut and of the copy both reach the clipboard, in
    // whichever order the editor keeps them.
    Settle();
    Select({u"T2"_s});
    EXPECT_TRUE(fEditor->ExecuteCommand(u"PLAYLIST 1 PASTE"_s));
    // T5 is missing because it was cut, and the pasted item before T2 is T7, the one copied last.
    // If the cut's item had reached the clipboard after the copy, T5 would stand there.
    EXPECT_EQ(Titles().join(u' ').toStdString(), "T0 T1 T7 T2 T3 T4 T6 T7 T8 T9");
}

TEST_F(GridEditTest, CommandsThatChangeItemsRowsAndTheView)
{
    WaitPlayersLoaded();
    std::int64_t now = 1000;
    // The grid takes its time from this variable, so the overlay's time-out can be tested by
    // adding to it instead of waiting.
    fGrid->SetClock([&] { return now; });
    // Rows with something below their cells can be expanded and collapsed.
    for (auto& item : fItems)
        item->SetComment(u"Read the traffic after this one"_s);
    Sync();
    struct TCase {
        const char* Command;
        QStringList Selected;
        std::function<bool()> Check;
        // Defaults to true, so a case has to state just the refusal it expects.
        bool Matched = true;
    };
    // True if each of the titles has the state. State settles the queue on each call, so the
    // commands may have been queued.
    const auto states = [this](const QStringList& iTitles, TPlaylistItemState iState) {
        return std::all_of(iTitles.begin(), iTitles.end(), [&](const QString& t) { return State(t) == iState; });
    };
    // The cases build on one another and nothing is reset in between. RECYCLE needs the items
    // MARKASPLAYED has skipped, and the unknown timing "sometimes" is matched but must leave the
    // "hard" set before it. The cursor wraps: down from T9 goes to row 0, up from T0 to T9. A GUI
    // option's name may be in any case, while the ON or OFF behind it must be in capitals.
    const std::vector<TCase> cases {
        {"PLAYLIST 1 MARKASPLAYED", {u"T4"_s, u"T6"_s}, [&] { return states({u"T4"_s, u"T6"_s}, pisSkipped) && State(u"T5"_s) == pisNormal; }},
        {"PLAYLIST 1 RECYCLE", {u"T4"_s}, [&] { return State(u"T4"_s) == pisNormal && State(u"T6"_s) == pisSkipped; }},
        {"PLAYLIST 1 RECYCLE ALL", {}, [&] { return states({u"T4"_s, u"T6"_s}, pisNormal); }},
        {"PLAYLIST 1 TIMING hard", {u"T5"_s, u"T6"_s}, [&] { return Item(u"T5"_s)->GetTiming() == timHard && Item(u"T6"_s)->GetTiming() == timHard; }},
        {"PLAYLIST 1 TIMING sometimes", {u"T5"_s}, [&] { return Item(u"T5"_s)->GetTiming() == timHard; }},
        {"PLAYLIST 1 LINK", {u"T2"_s, u"T3"_s}, [&] { return Item(u"T2"_s)->GetOptions().Contains(pioLinked) && Item(u"T3"_s)->GetOptions().Contains(pioLinked); }},
        {"PLAYLIST 1 LINK/UNLINK", {u"T2"_s}, [&] { return !Item(u"T2"_s)->GetOptions().Contains(pioLinked) && Item(u"T3"_s)->GetOptions().Contains(pioLinked); }},
        {"PLAYLIST 1 CURSOR DOWN", {u"T9"_s}, [&] { return fGrid->FocusedRow() == 0 && fGrid->SelectedRows() == std::vector<int> {0}; }},
        {"PLAYLIST 1 CURSOR UP", {u"T0"_s}, [&] { return fGrid->FocusedRow() == RowOf(u"T9"_s); }},
        {"PLAYLIST 1 CURSOR CLEAR", {u"T3"_s}, [&] { return fGrid->FocusedRow() == -1 && fGrid->SelectedRows().empty(); }},
        {"PLAYLIST 1 EXPAND ALL", {}, [&] { return fGrid->IsExpanded(0) && fGrid->IsExpanded(9); }},
        {"PLAYLIST 1 COLLAPSE", {u"T3"_s}, [&] { return !fGrid->IsExpanded(RowOf(u"T3"_s)) && fGrid->IsExpanded(RowOf(u"T4"_s)); }},
        {"PLAYLIST 1 EXPAND/COLLAPSE", {u"T3"_s, u"T4"_s}, [&] { return fGrid->IsExpanded(RowOf(u"T3"_s)) && !fGrid->IsExpanded(RowOf(u"T4"_s)); }},
        {"PLAYLIST 1 COLLAPSE ALL", {}, [&] { return !fGrid->IsExpanded(0) && !fGrid->IsExpanded(9); }},
        {"PLAYLIST 1 GUIOPTION colorribbon OFF", {}, [&] { return !fGrid->Options().Contains(plgoColorRibbon); }},
        {"PLAYLIST 1 GUIOPTION ColorRibbon on", {}, [&] { return !fGrid->Options().Contains(plgoColorRibbon); }, false},
        {"PLAYLIST 1 GUIOPTION ColorRibbon ON/OFF", {}, [&] { return fGrid->Options().Contains(plgoColorRibbon); }},
        {"PLAYLIST 1 PROGRESSBAR autohide ON", {}, [&] { return fGrid->ProgressBarOptions().Contains(pboAutoHide); }},
        {"PLAYLIST 1 SETOVERLAY On air soon", {}, [&] { return fGrid->OverlayText() == u"On air soon"_s; }},
        {"PLAYLIST 1 CLEAROVERLAY", {}, [&] { return fGrid->OverlayText().isEmpty(); }},
        {"PLAYLIST 1 SETOVERLAYTIMEOUT 10 News", {}, [&] {
             // The overlay is set for 10 seconds and the clock counts milliseconds. After 9000 it
             // must still be shown; another 1001 makes 10001, just past the limit, and the next
             // tick has to remove it.
             const bool shown = fGrid->OverlayText() == u"News"_s;
             now += 9000;
             fGrid->UpdateTick();
             const bool stillShown = fGrid->OverlayText() == u"News"_s;
             now += 1001;
             fGrid->UpdateTick();
             return shown && stillShown && fGrid->OverlayText().isEmpty();
         }},
        {"PLAYER 1-2 LOAD", {u"T6"_s}, [&] {
             // The second number counts from 1, so 1-2 is the player at index 1. Loading takes
             // place in the background, hence the wait. The following case names a ninth player,
             // which does not exist: the command is still matched, and player 0 keeps its T0.
             return WaitUntil([&] { return fControl->GetPlayer(1)->GetItem().get() == fItems[6].get(); },
                              std::chrono::seconds(30));
         }},
        {"PLAYER 1-9 LOAD", {u"T7"_s}, [&] { return fControl->GetPlayer(0)->GetItem().get() == fItems[0].get(); }},
        {"PLAYLIST 1 CURSOR CURRENT", {u"T8"_s}, [&] {
             return fGrid->FocusedRow() == RowOf(u"T0"_s) && fGrid->SelectedRows() == std::vector<int> {RowOf(u"T0"_s)};
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command);
        if (c.Selected.isEmpty())
            fGrid->ClearSelection();
        else
            Select(c.Selected);
        if (QString::fromLatin1(c.Command).endsWith(u"CURSOR CURRENT"_s)) {
            // The first player goes on air.
            auto* player = dynamic_cast<TOrdinaryPlayerControl*>(fControl->GetPlayer(0).get());
            // This one case needs an item on air, so the player is started just before it.
            // Starting it earlier would change the playlist under the other cases.
            player->Start();
            ASSERT_EQ(player->GetState(), psPlaying);
            // Refresh reads the players into the state and UpdateTick lets the grid take the state
            // over. Without both, in this order, the grid would not yet know of a row on air.
            fState->Refresh();
            fGrid->UpdateTick();
        }
        EXPECT_EQ(fEditor->ExecuteCommand(QString::fromLatin1(c.Command)), c.Matched);
        // Runs after the command in the same turn, since later cases overwrite what it looks at.
        // Checks of items go through State and Item, which settle the queue themselves.
        EXPECT_TRUE(c.Check());
    }
}

TEST_F(GridEditTest, CommandsArriveFromTheRemoteController)
{
    Select({u"T3"_s});
    // The command is given to the controller and not to the editor, so the test also covers that
    // the editor has connected itself. It may take effect later, which is why events are pumped
    // until T3 has gone from index 3 to 4.
    Instance()->GetRemoteController()->ExecuteCommand(u"PLAYLIST 1 MOVE DOWN"_s);
    ASSERT_TRUE(PumpUntil([&] { return Titles().indexOf(u"T3"_s) == 4; }, std::chrono::seconds(30)));
}

// "CURSOR CURRENT" goes to the row the grid shows on air, from the grid's own view of the
// players: another thread that holds the control while it changes it (here the player is
// stopped under the lock and the grid has not polled since) is neither waited for nor read
// half-way.
TEST_F(GridEditTest, CursorCurrentGoesByTheGridsViewWhileAnotherThreadChangesTheControl)
{
    WaitPlayersLoaded();
    auto* player = dynamic_cast<TOrdinaryPlayerControl*>(fControl->GetPlayer(0).get());
    ASSERT_NE(player, nullptr);
    player->Start();
    ASSERT_EQ(player->GetState(), psPlaying);
    // The last time the state reads the players in this test: from here on the grid believes T0 to
    // be on air, whatever happens to the player.
    fState->Refresh();
    fGrid->UpdateTick();
    Select({u"T5"_s});
    // By the time the command runs, the other thread has the lock and has stopped the player. The
    // grid's remembered state and the real one now differ, which is what lets the test tell which
    // of them the command used.
    guitest::THeldLock held(*fControl, [&] { player->Stop(); });
    EXPECT_TRUE(fEditor->ExecuteCommand(u"PLAYLIST 1 CURSOR CURRENT"_s));
    EXPECT_EQ(fGrid->FocusedRow(), RowOf(u"T0"_s)) << "the row the grid shows on air";
    // Release reports whether this thread had to wait for the lock while it was held; here it must
    // not have.
    EXPECT_FALSE(held.Release()) << "the GUI thread waited for the control";
}

// A window closed while its edit queue's thread hangs in a file read (a pipe nobody writes to
// yet stands for an open on a share that stopped answering) with an edit queued behind it: the
// close returns within its bound and says so in the log. The queued edit is made once the read
// returns, unless the studio ends first: then it is named in the log as not made.
TEST_F(GridEditTest, ClosingDoesNotWaitForAnEditHangingInAFileRead)
{
    // The close writes its messages to this log. The setting outlives the fixture, so it is taken
    // back at the end, before the instance that owns the log goes away.
    SetGuiSystemLog(Instance()->GetSystemLog());
    struct TCase {
        const char* Name;
        bool StudioEndsFirst;
        const char* Expected;  // the titles once the read returned
        const char* Logged;
    };
    // Both rounds queue the same move of T3 behind the hanging read. In the first it is made after
    // the read returns, which gives T4 T3. In the second the studio ends first, so the order stays
    // and the log names the edit.
    const std::vector<TCase> cases {
        {"the queued edit is made in the background", false, "T0 T1 T2 T4 T3 T5 T6 T7 T8 T9",
         "edits queued after it are made in the background"},
        {"the studio ends first", true, "T0 T1 T2 T3 T4 T5 T6 T7 T8 T9",
         "The playlist edit \"Move\" of a closed window was not made: the studio ended first"},
    };
    int round = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The round before has closed the editor, so this one needs a new one. OnConfirm is not
        // set again, as a move asks no question.
        if (!fEditor) {
            fEditor = std::make_unique<TPlaybackGridEditor>(Instance(), fControl.get(), fGrid.get());
            fEditor->OnSynchronize = [this] { Sync(); };
        }
        Reset();
        // Each round has its own pipe name, because mkfifo fails if the path exists already.
        const QByteArray fifo = QFile::encodeName(fDir.path() + u"/stalled%1"_s.arg(round++));
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        // Without blocking: after the read has returned nobody is there to write to.
        const auto release = [fifo] {
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                [[maybe_unused]] const auto written = ::write(fd, "x", 1);
                ::close(fd);
            }
        };
        // Shared and captured by value together with the path, because the queued read outlives
        // the editor and could otherwise reach for variables that are gone.
        auto reading = std::make_shared<std::atomic<bool>>(false);
        fEditor->Edits().PostQueued("Stalled read", [fifo, reading](IPlaybackControl*) {
            *reading = true;
            // Opening a pipe for reading blocks until someone opens it for writing, so the edit
            // hangs here until release is called. The single byte then written satisfies the read
            // that follows.
            const int fd = ::open(fifo.constData(), O_RDONLY);
            char c = 0;
            if (fd >= 0) {
                [[maybe_unused]] const auto got = ::read(fd, &c, 1);
                ::close(fd);
            }
        });
        // Waits until the read is actually under way on the queue's thread. The move that follows
        // is then certain to find an edit before it and has to line up behind it.
        ASSERT_TRUE(PumpUntil([&] { return reading->load(); }, std::chrono::seconds(30)));
        Select({u"T3"_s});
        EXPECT_TRUE(fEditor->ExecuteCommand(u"PLAYLIST 1 MOVE DOWN"_s));
        ASSERT_TRUE(fEditor->EditsPending());

        // A close that waited for the read would wait until this ends it, long after the bound.
        std::promise<void> closed;
        // Waits on a future and not with a plain sleep, so a close that returns in time ends it at
        // once through set_value. If the close hangs, the pipe is released after 40 seconds, and
        // the test fails on the measured time instead of hanging.
        std::thread watchdog([&release, done = closed.get_future()] {
            if (done.wait_for(std::chrono::seconds(40)) != std::future_status::ready)
                release();
        });
        QElapsedTimer clock;
        clock.start();
        fEditor.reset();
        const qint64 closeMs = clock.elapsed();
        closed.set_value();
        watchdog.join();
        // The two limits belong together: the upper one shows that the close gave up on the read,
        // the lower one that it did not give up straight away but let the edit under way have its
        // time.
        EXPECT_LT(closeMs, TControlEditQueue::kCloseWaitMs + 20000) << "the close waited for the hanging read";
        EXPECT_GE(closeMs, TControlEditQueue::kCloseWaitMs - 100) << "the edit under way had its time";
        EXPECT_TRUE(SystemLogTexts(Instance()).join(u'\n').contains(u"\"Stalled read\" was still being made"_s));

        // Must return false, because the pipe has not been released and the read is still hanging.
        // This wait, ending without success, is what plays the end of the studio: the move behind
        // the read is then given up.
        if (c.StudioEndsFirst)
            EXPECT_FALSE(WaitForClosedPlaylistEdits(100));
        release();
        // The background thread can finish now. Waiting for it here means the titles are read
        // after the move was made or dropped, and that nothing touches the control when the next
        // round begins.
        EXPECT_TRUE(WaitForClosedPlaylistEdits(60000));
        EXPECT_EQ(Titles().join(u' ').toStdString(), std::string(c.Expected));
        EXPECT_TRUE(SystemLogTexts(Instance()).join(u'\n').contains(QString::fromUtf8(c.Logged)));
    }
    SetGuiSystemLog(nullptr);
}

// Triggers the entries as a click would, after adjusting the menu to the selection, and compares
// the titles, a check on the items, or both.
TEST_F(GridEditTest, TheContextMenusEntriesAgainstThePlaylist)
{
    WaitPlayersLoaded();
    struct TCase {
        const char* Entry;  // the action's object name, or "submenu/caption"
        QStringList Selected;
        const char* Expected;  // the titles afterwards (null: unchanged)
        std::function<bool()> Check;
        std::function<void()> Setup = {};
    };
    // Some cases need what the one before has left. Recycle works on the items just skipped, Paste
    // on the item just cut, and Unlock on the locks of the case before it. This works because
    // Reset restores the items and their order but does not set their properties or the clipboard.
    const std::vector<TCase> cases {
        {"fMISkip", {u"T4"_s, u"T5"_s}, nullptr, [&] { return State(u"T4"_s) == pisSkipped && State(u"T5"_s) == pisSkipped; }},
        {"fMIRecycle", {u"T4"_s}, nullptr, [&] { return State(u"T4"_s) == pisNormal && State(u"T5"_s) == pisSkipped; }},
        {"fMIDeleteItem", {u"T5"_s, u"T8"_s}, "T0 T1 T2 T3 T4 T6 T7 T9", {}},
        {"fMICut", {u"T2"_s}, "T0 T1 T3 T4 T5 T6 T7 T8 T9", {}},
        {"fMIPaste", {u"T9"_s}, "T0 T1 T2 T3 T4 T5 T6 T7 T8 T2 T9", {}},
        {"fMITiming/Backtimed", {u"T6"_s}, nullptr, [&] { return Item(u"T6"_s)->GetTiming() == timBacktimed; }},
        {"fMIItemOptions/Do not prebuffer", {u"T6"_s}, nullptr, [&] { return Item(u"T6"_s)->GetOptions().Contains(pioNoPrebuffering); }},
        {"fMIContainer", {u"T3"_s, u"T4"_s}, "T0 T1 T2 Container T5 T6 T7 T8 T9", [&] {
             // The container takes the place of T3 and T4 at index 3 and has both inside, in their
             // order.
             const Ref<IContainerLikePlaylistItem> container = QueryRef<IContainerLikePlaylistItem>(fControl->GetItem(3));
             return container && container->GetPlaylist()->GetCount() == 2
                 && container->GetPlaylist()->GetItem(1)->GetTitle() == u"T4"_s;
         }},
        {"fMIPlaybackControlOptions/Repeat mode", {}, nullptr, [&] { return fControl->GetOptions().Contains(plcoRepeatMode); }},
        {"fMICreateHooks", {u"T3"_s, u"T4"_s}, "T0 T1 T2 [HOOK] T3 [HOOK] T4 T3 T4 T5 T6 T7 T8 T9", {}},
        {"fMIHookContainer", {u"T5"_s, u"T7"_s}, "", [&] {
             // A hook container is added before the selection, and the originals stay: ten items
             // become eleven, with the new one at index 5 and T5 moved to 6.
             const Ref<IHookContainerPlaylistItem> hooks = QueryRef<IHookContainerPlaylistItem>(fControl->GetItem(5));
             return fControl->GetCount() == 11 && hooks && hooks->GetPlaylist()->GetCount() == 2
                 && fControl->GetItem(6)->GetTitle() == u"T5"_s;
         }},
        {"fMIUnpack", {u"Embedded"_s}, "T0 T1 T2 T3 T4 E1 E2 T5 T6 T7 T8 T9", {}},
        {"fMIMultiTrackContainer", {u"T3"_s, u"T4"_s}, "", [&] {
             // Here the two selected items are replaced by one, so 10 - 2 + 1 leaves nine, and T5
             // follows directly at index 4.
             const Ref<IMultiTrackContainerPlaylistItem> multi = QueryRef<IMultiTrackContainerPlaylistItem>(fControl->GetItem(3));
             return fControl->GetCount() == 9 && multi && multi->GetPlaylist()->GetCount() == 2
                 && fControl->GetItem(4)->GetTitle() == u"T5"_s;
         }},
        {"fMIAutoMix/Lock Selection", {u"T5"_s, u"T6"_s}, nullptr, [&] {
             return Item(u"T5"_s)->GetAutoMixLocked() && Item(u"T6"_s)->GetAutoMixLocked() && Item(u"T6"_s)->GetCustomized()
                 && !Item(u"T7"_s)->GetAutoMixLocked();
         }},
        {"fMIAutoMix/Unlock Selection", {u"T5"_s}, nullptr, [&] {
             return !Item(u"T5"_s)->GetAutoMixLocked() && Item(u"T6"_s)->GetAutoMixLocked();
         }},
        {"fMIAutoMix/Reset Selection", {u"T6"_s}, nullptr,
         [&] { return Item(u"T6"_s)->GetCuePosition(ptCueIn) == 0.5 && Item(u"T7"_s)->GetCuePosition(ptCueIn) == 1.5; },
         [&] {
             // The snapshot is taken at a cue-in of 0.5, which is then changed to 1.5. Resetting
             // the selection must bring T6 back to 0.5 and leave T7 at 1.5; the next case resets
             // the whole playlist and expects T7 at 0.5 as well.
             for (const char* t : {"T6", "T7"}) {
                 IPlaylistItem* item = Item(QString::fromLatin1(t));
                 item->SetCuePosition(ptCueIn, 0.5);
                 item->CreateSnapshot(true);
                 item->SetCuePosition(ptCueIn, 1.5);
             }
         }},
        {"fMIAutoMix/Reset Entire Playlist", {}, nullptr, [&] { return Item(u"T7"_s)->GetCuePosition(ptCueIn) == 0.5; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Entry);
        // Recycle follows straight on from Skip and uses the playlist exactly as that case left
        // it.
        if (QString::fromLatin1(c.Entry) != u"fMIRecycle"_s)
            Reset();
        if (QString::fromLatin1(c.Entry) == u"fMIUnpack"_s) {
            const Ref<IEmbeddedPlaylistPlaylistItem> embedded
                = Instance()->GetFactory()->CreateEmbeddedPlaylistPlaylistItem();
            embedded->SetTitle(u"Embedded"_s);
            for (const char* t : {"E1", "E2"}) {
                Ref<TControlTestItem> inner = fBed.Item(QString::fromLatin1(t), 2, 0.1f);
                embedded->GetPlaylist()->Add(inner.get());
            }
            {
                TUpdateScope update(*fControl);
                // The embedded playlist is put in for this case alone, at index 5 between T4 and
                // T5. Its two items must appear in that very place once it is unpacked. The Sync
                // afterwards lets Select find its row.
                fControl->Insert(5, embedded.get());
            }
            Sync();
        }
        if (c.Setup)
            c.Setup();
        if (c.Selected.isEmpty())
            fGrid->ClearSelection();
        else
            Select(c.Selected);
        // Has to come after the selection and before the trigger, since the entries are adjusted
        // to the rows selected at the time of the call.
        fEditor->UpdatePopupMenu();
        const QStringList path = QString::fromLatin1(c.Entry).split(u'/');
        QAction* action = fEditor->MenuAction(path[0]);
        ASSERT_NE(action, nullptr);
        if (path.size() > 1) {
            QAction* found = nullptr;
            // Entries of a submenu are looked up by their caption, the part of the path behind the
            // slash.
            for (QAction* a : action->menu()->actions())
                if (a->text() == path[1])
                    found = a;
            ASSERT_NE(found, nullptr) << path[1].toStdString();
            action = found;
        }
        // Taken after the setup and before the trigger, so a case whose Expected is null is
        // compared with the playlist as the entry found it.
        const QStringList before = Titles();
        action->trigger();
        // "": the titles are not compared (the check looks at the playlist itself).
        if (!c.Expected || *c.Expected) {
            EXPECT_EQ(Titles().join(u' ').toStdString(),
                      c.Expected ? std::string(c.Expected) : before.join(u' ').toStdString());
        }
        if (c.Check) {
            // The edit may have gone to the window's queue: check the playlist it leaves.
            Settle();
            EXPECT_TRUE(c.Check());
        }
    }
}

// The entries that make new items of the selection (and show a question or a dialog on the
// way) while another thread holds the control (the automation inside an open): the GUI thread
// never waits for it, and the edit is made once the control is free.
TEST_F(GridEditTest, EntriesThatMakeItemsOfTheSelectionNeverWaitForTheControl)
{
    WaitPlayersLoaded();
    struct TCase {
        const char* Entry;
        const char* Expected;
        int Inner;  // the items inside the new item at index 3
    };
    // The containers replace T3 and T4, while the hook container and the hooks go in before them
    // and leave them in place. The hooks are single items and not containers, so nothing is
    // counted inside the one at index 3.
    const std::vector<TCase> cases {
        {"fMIContainer", "T0 T1 T2 Container T5 T6 T7 T8 T9", 2},
        {"fMIMultiTrackContainer", "T0 T1 T2 Multi-Track Container T5 T6 T7 T8 T9", 2},
        {"fMIHookContainer", "T0 T1 T2 Hook Container T3 T4 T5 T6 T7 T8 T9", 2},
        {"fMICreateHooks", "T0 T1 T2 [HOOK] T3 [HOOK] T4 T3 T4 T5 T6 T7 T8 T9", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Entry);
        Reset();
        Select({u"T3"_s, u"T4"_s});
        fEditor->UpdatePopupMenu();
        {
            // Another thread has the control for the length of this block. The entry is triggered
            // inside it, and the lock is given back before the titles are read, because the queued
            // edit could not be made while it is held.
            guitest::THeldLock held(*fControl);
            fEditor->MenuAction(QString::fromLatin1(c.Entry))->trigger();
            EXPECT_FALSE(held.Release()) << "the GUI thread waited for the control";
        }
        EXPECT_EQ(Titles().join(u' ').toStdString(), std::string(c.Expected));
        TReadScope read(*fControl);
        const Ref<IPlaylistItem> made = fControl->GetItem(3);
        int inner = 0;
        // The new item is asked for one container interface after another, as the three kinds
        // offer their inner playlist through different ones. An item with none of them leaves the
        // count at 0.
        if (const auto container = QueryRef<IContainerLikePlaylistItem>(made))
            inner = container->GetPlaylist()->GetCount();
        else if (const auto multi = QueryRef<IMultiTrackContainerPlaylistItem>(made))
            inner = multi->GetPlaylist()->GetCount();
        else if (const auto hooks = QueryRef<IHookContainerPlaylistItem>(made))
            inner = hooks->GetPlaylist()->GetCount();
        EXPECT_EQ(inner, c.Inner);
    }
}

TEST_F(GridEditTest, TheMenuShowsWhatTheSelectionAllows)
{
    WaitPlayersLoaded();
    const auto visible = [&](const char* iName) { return fEditor->MenuAction(QString::fromLatin1(iName))->isVisible(); };
    // One normal item: it can be edited alone and skipped, but there is nothing to recycle.
    Select({u"T4"_s});
    fEditor->UpdatePopupMenu();
    EXPECT_TRUE(visible("fMIEditItem"));
    EXPECT_FALSE(visible("fMIMassEditItem"));
    EXPECT_TRUE(visible("fMISkip"));
    EXPECT_FALSE(visible("fMIRecycle"));
    EXPECT_TRUE(visible("fMITiming"));
    EXPECT_TRUE(visible("fMIItemOptions"));

    fControl->SetItemState(Item(u"T5"_s), pisPlayed);
    // The menu follows the rows the grid shows.
    Sync();
    // One item is normal and the other played, so both Skip and Recycle have something to work on.
    // Two items switch the single edit to the mass edit and hide the timing submenu.
    Select({u"T4"_s, u"T5"_s});
    fEditor->UpdatePopupMenu();
    EXPECT_FALSE(visible("fMIEditItem"));
    EXPECT_TRUE(visible("fMIMassEditItem"));
    EXPECT_TRUE(visible("fMISkip"));
    EXPECT_TRUE(visible("fMIRecycle"));
    EXPECT_FALSE(visible("fMITiming"));

    // Without the right to the option menus they are hidden; without a focused row no Delete.
    fEditor->OnUserCanPerformTask = [](TUserTask t) { return t != utRuntimePlaylistOptions; };
    fGrid->ClearSelection();
    fEditor->UpdatePopupMenu();
    EXPECT_FALSE(visible("fMIPlaylistGUIOptions"));
    EXPECT_FALSE(visible("fMIDeleteItem"));
    EXPECT_FALSE(visible("fMIContainer"));
    EXPECT_FALSE(fEditor->MenuAction(u"fMICopy"_s)->isEnabled());

    // A look at the menu for two selected rows.
    fEditor->OnUserCanPerformTask = {};
    Select({u"T4"_s, u"T5"_s});
    fGrid->show();
    fEditor->UpdatePopupMenu();
    // popup returns at once, unlike exec, so the test can go on to take the picture of the open
    // menu. The picture is for people to look at; nothing compares it.
    fEditor->PopupMenu()->popup(fGrid->mapToGlobal(QPoint(100, 100)));
    QCoreApplication::processEvents();
    fEditor->PopupMenu()->grab().save(QCoreApplication::applicationDirPath() + u"/test_gui_gridedit_menu.png"_s);
    fEditor->PopupMenu()->hide();
}

TEST_F(GridEditTest, PFLOfSeveralItemsIsAContainerOfCopies)
{
    // Collects the PFL windows that are visible now. A closed window may still exist until its
    // deletion has been handled, so invisible ones are left out.
    const auto openForms = [] {
        std::vector<TEditPlaylistItemForm*> forms;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TEditPlaylistItemForm*>(w); form && form->isVisible())
                forms.push_back(form);
        return forms;
    };
    Select({u"T3"_s, u"T4"_s});
    fEditor->UpdatePopupMenu();
    QAction* pfl = fEditor->MenuAction(u"fMIExtraPFL"_s);
    EXPECT_EQ(pfl->text(), u"Selection PFL"_s);
    pfl->trigger();
    std::vector<TEditPlaylistItemForm*> forms = openForms();
    ASSERT_EQ(forms.size(), 1u);
    IPlaylistItem* shown = forms[0]->EditedItem();
    // Several selected items are shown as one container. Its contents must be copies, so that
    // listening to them or changing them does not reach the playlist's own items.
    const Ref<IContainerPlaylistItem> container = QueryRef<IContainerPlaylistItem>(shown);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->GetTitle(), u"Selection PFL"_s);
    ASSERT_EQ(container->GetPlaylist()->GetCount(), 2);
    EXPECT_NE(container->GetPlaylist()->GetItem(0).get(), Item(u"T3"_s)) << "copies, not the items";
    EXPECT_EQ(container->GetPlaylist()->GetItem(1)->GetTitle(), u"T4"_s);
    forms[0]->close();
    QCoreApplication::processEvents();

    // One focused item: its own Extra PFL, opened and closed by the commands.
    Select({u"T6"_s});
    fEditor->UpdatePopupMenu();
    EXPECT_EQ(pfl->text(), u"PFL"_s);
    EXPECT_TRUE(fEditor->ExecuteCommand(u"PLAYLIST 1 EXTRAPFL ON"_s));
    forms = openForms();
    ASSERT_EQ(forms.size(), 1u);
    // For a single item the window works on the item itself, in contrast to the copies made for a
    // selection.
    EXPECT_EQ(forms[0]->EditedItem(), Item(u"T6"_s));
    EXPECT_TRUE(fEditor->ExecuteCommand(u"PLAYLIST 1 EXTRAPFL OFF"_s));
    ASSERT_TRUE(PumpUntil([&] { return openForms().empty(); }, std::chrono::seconds(30)));
}

TEST_F(GridEditTest, TheGridsKeysAndMenuReachTheEditor)
{
    WaitPlayersLoaded();
    fGrid->show();
    struct TCase {
        const char* Name;
        QStringList Selected;
        int Key;
        Qt::KeyboardModifiers Modifiers;
        const char* Expected;
    };
    // The clipboard goes from one case to the next: Ctrl+X of T6 and T7 feeds the first paste, and
    // Ctrl+C of T2 replaces it for the second. Pasted copies go in before the focused row, T3 and
    // then T9.
    const std::vector<TCase> cases {
        {"Del", {u"T4"_s}, Qt::Key_Delete, Qt::NoModifier, "T0 T1 T2 T3 T5 T6 T7 T8 T9"},
        {"Ctrl+X", {u"T6"_s, u"T7"_s}, Qt::Key_X, Qt::ControlModifier, "T0 T1 T2 T3 T4 T5 T8 T9"},
        {"Ctrl+V before the focused row", {u"T3"_s}, Qt::Key_V, Qt::ControlModifier, "T0 T1 T2 T6 T7 T3 T4 T5 T6 T7 T8 T9"},
        {"Ctrl+C leaves the playlist", {u"T2"_s}, Qt::Key_C, Qt::ControlModifier, "T0 T1 T2 T3 T4 T5 T6 T7 T8 T9"},
        {"Ctrl+V of the copy", {u"T9"_s}, Qt::Key_V, Qt::ControlModifier, "T0 T1 T2 T3 T4 T5 T6 T7 T8 T2 T9"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        Select(c.Selected);
        QTest::keyClick(fGrid.get(), Qt::Key(c.Key), c.Modifiers);
        EXPECT_EQ(Titles().join(u' ').toStdString(), std::string(c.Expected));
    }

    // A right click opens the menu, adjusted to the selection.
    Select({u"T4"_s, u"T5"_s});
    // The event carries the same point twice, once in the viewport's coordinates and once on the
    // screen. UpdatePopupMenu is not called here, so the caption checked below proves that opening
    // the menu adjusts it.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, PointIn(RowOf(u"T4"_s), gdmOnNode),
                           fGrid->viewport()->mapToGlobal(PointIn(RowOf(u"T4"_s), gdmOnNode)));
    QCoreApplication::sendEvent(fGrid->viewport(), &menu);
    EXPECT_TRUE(fEditor->PopupMenu()->isVisible());
    EXPECT_EQ(fEditor->MenuAction(u"fMIExtraPFL"_s)->text(), u"Selection PFL"_s);
    fEditor->PopupMenu()->hide();
}

TEST_F(GridEditTest, TheGridIsADragSourceForPlaylistsOnly)
{
    Select({u"T2"_s, u"T3"_s});
    EXPECT_TRUE(fEditor->HasDragData(IID_IPlaylist));
    EXPECT_FALSE(fEditor->HasDragData(IID_IPlaylistItem));
    const Ref<IPlaylist> data = QueryRef<IPlaylist>(fEditor->GetDragData(IID_IPlaylist));
    ASSERT_TRUE(data);
    ASSERT_EQ(data->GetCount(), 2);
    EXPECT_EQ(data->GetItem(1)->GetTitle(), u"T3"_s);
    // HasDragData is there to ask first; asking for a type the grid does not offer raises an
    // exception and does not return null.
    try {
        fEditor->GetDragData(IID_IPlaylistItem);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Invalid data type"_s);
    }
}

// What the grid hands a list that takes its selection is copies, during a drag of its own as
// outside one: a drop then never shares an item with this playlist, nor two takers one item,
// and a change of the playlist's item afterwards does not reach what was dropped.
TEST_F(GridEditTest, WhatTheGridHandsADropIsCopiesDuringItsDragAndOutsideIt)
{
    WaitPlayersLoaded();
    Select({u"T2"_s, u"T3"_s});
    // While the playlist's automation has its lock the editor refuses rather than wait (and a
    // drag's items come a moment later): asked again until it answers.
    const auto take = [&] {
        Ref<IPlaylist> list;
        // An empty answer means that the editor could not give the items at this moment, so the
        // condition asks again while events run. The list that ended the wait is the one returned.
        PumpUntil([&] { return bool(list = QueryRef<IPlaylist>(fEditor->GetDragData(IID_IPlaylist))); },
                  std::chrono::seconds(30));
        return list;
    };
    const auto check = [&](const char* iWhen) {
        SCOPED_TRACE(iWhen);
        // Taken twice in a row without a change in between, to show that two takers get separate
        // copies and not one shared list.
        const Ref<IPlaylist> first = take();
        const Ref<IPlaylist> second = take();
        ASSERT_TRUE(first && second);
        ASSERT_EQ(first->GetCount(), 2);
        ASSERT_EQ(second->GetCount(), 2);
        for (int i = 0; i < 2; ++i) {
            const QString title = i == 0 ? u"T2"_s : u"T3"_s;
            EXPECT_EQ(first->GetItem(i)->GetTitle(), title);
            EXPECT_NE(first->GetItem(i).get(), Item(title)) << "the playlist's own item";
            EXPECT_NE(first->GetItem(i).get(), second->GetItem(i).get()) << "two takers share an item";
        }
        // The item is looked up before its lock is taken: the lookup takes the playlist's.
        IPlaylistItem* original = Item(u"T2"_s);
        {
            TUpdateScope update(*original);
            original->SetComment(u"changed in the playlist"_s);
        }
        EXPECT_EQ(first->GetItem(0)->GetComment().toStdString(), "");
        // Puts the comment back under a new update, because this check runs a second time during
        // the drag and expects copies with an empty comment.
        TUpdateScope update(*original);
        original->SetComment({});
    };
    check("outside a drag");
    bool during = false;
    // Runs in place of the drag's own event loop, so the check takes place exactly while the
    // editor considers its drag to be running. Returning IgnoreAction then ends it as a cancelled
    // drag, after which the rows must be where they were.
    fEditor->RunDrag = [&](QDrag*) {
        check("during the grid's drag");
        during = true;
        return Qt::IgnoreAction;
    };
    fEditor->GridStartDrag();
    fEditor->RunDrag = {};
    // Guards against a drag that never started: the check inside it would then not have run, and
    // the test would have passed without testing it.
    EXPECT_TRUE(during);
    EXPECT_EQ(Titles().join(u' '), u"T0 T1 T2 T3 T4 T5 T6 T7 T8 T9"_s) << "a cancelled drag moved rows";
}

// A progress that keeps what each item's task was told: its title, then "result" or "error: ...".
class TRecordingProgress final : public TInterfacedObject,
                                 public virtual ISimpleProgressIndicatorAccess,
                                 public virtual IProgressIndicatorAccess,
                                 public virtual IProgressIndicator {
public:
    // Indicators made for single items share the log of the one they come from, so the lines of a
    // whole run end up in one list in the order they were written. The log is held by a shared_ptr
    // and can be read after the indicators are gone.
    explicit TRecordingProgress(std::shared_ptr<QStringList> iLog, QString iTitle = {})
        : fLog(std::move(iLog)), fTitle(std::move(iTitle))
    { }
    // Hands out itself as its own access object. The reference counts on this very object, so it
    // has to be created with new and held by a Ref.
    Ref<IProgressIndicatorAccess> StartProgress() override { return Ref<IProgressIndicatorAccess>(this); }
    Ref<IProgressIndicatorAccess> StartProgressWithCount(std::int64_t, TProgressRateMode) override
    {
        return Ref<IProgressIndicatorAccess>(this);
    }
    Ref<IProgressIndicatorAccess> StartProgressWithItems(IStrings*) override { return Ref<IProgressIndicatorAccess>(this); }
    Ref<ISimpleProgressIndicatorAccess> StartSimpleProgress(std::int64_t, TProgressRateMode) override
    {
        return Ref<ISimpleProgressIndicatorAccess>(this);
    }
    Ref<IProgressIndicator> CreateProgressIndicator(const QString& iTitle, bool, TAutoClose) override
    {
        // The title given here becomes the start of the line, so an item called One with the
        // result OK is logged as "One: OK".
        return Ref<IProgressIndicator>(new TRecordingProgress(fLog, iTitle));
    }
    TAbortRetryIgnore QueryAbortRetryIgnore(const QString&) override { return ariAbort; }
    void SetResult(const QString& iValue) override { *fLog << fTitle + u": "_s + iValue; }
    void SetError(const QString& iValue) override { *fLog << fTitle + u": error: "_s + iValue; }
    void SetCurrentItem(const QString&) override { }
    void SetPosition(std::int64_t) override { }
    void StepIt() override { }

private:
    std::shared_ptr<QStringList> fLog;
    QString fTitle;
};

// The mass edit dialog over copies of several file items made from generated WAV files.
class MassEditTest : public GridEditTest {
protected:
    // Writes a WAV file of the given length and makes a file item of it with the factory's default
    // import tasks. The file is closed first, so the import finds all its bytes. The title is set
    // afterwards and therefore wins over one the import may have found.
    Ref<IPlaylistItem> FileItem(const QString& iName, double iSeconds)
    {
        const QString path = fDir.path() + u'/' + iName + u".wav"_s;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ConstantWav(std::int64_t(iSeconds * kRate), 0.1f));
        file.close();
        IFactory* factory = Instance()->GetFactory();
        Ref<IPlaylistItem> item
            = QueryRef<IPlaylistItem>(factory->CreateFilePlaylistItem(path, factory->GetDefaultImportTasks()));
        item->SetTitle(iName);
        return item;
    }
    // Lengths of one, two and three seconds, so that a duration tells which file it was read from.
    Ref<IPlaylist> Three()
    {
        Ref<IPlaylist> list = Instance()->GetFactory()->CreatePlaylist();
        list->Add(FileItem(u"One"_s, 1).get());
        list->Add(FileItem(u"Two"_s, 2).get());
        list->Add(FileItem(u"Three"_s, 3).get());
        return list;
    }
};

TEST_F(MassEditTest, ApplyRowsChangeEveryItem)
{
    Ref<IPlaylist> list = Three();
    list->GetItem(0)->SetArtist(u"Same"_s);
    list->GetItem(1)->SetArtist(u"Same"_s);
    list->GetItem(2)->SetArtist(u"Same"_s);
    list->GetItem(1)->SetItemType(pitJingle);
    // Set on one item of the three: the box of attribute names must offer a name even if the other
    // items do not have it.
    list->GetItem(0)->GetAttributes()->SetValue(u"Mood"_s, u"calm"_s);
    TMassEditItemForm form(nullptr, Instance(), list.get(), false, nullptr);
    // Fields the items disagree on start empty (type: the first entry).
    EXPECT_EQ(form.TitleEdit()->text(), u""_s);
    EXPECT_EQ(form.ArtistEdit()->text(), u"Same"_s);
    EXPECT_EQ(form.ItemTypeBox()->currentIndex(), 0);
    EXPECT_GE(form.AttributeNameBox()->findText(u"Mood"_s), 0);
    EXPECT_FALSE(form.OKButton()->isEnabled());
    EXPECT_FALSE(form.Button(u"btnApplyAttribute"_s)->isEnabled()) << "no attribute name yet";

    struct TCase {
        const char* Button;
        std::function<void()> Enter;
        std::function<bool(IPlaylistItem*)> Check;
    };
    // Applying a row that was not touched writes what it shows. The empty title clears all three
    // titles, and the first type entry makes each item pitUnknown. The cases share one form, so
    // the second title case overwrites what the first has done.
    const std::vector<TCase> cases {
        {"btnApplyTitle", [] {}, [](IPlaylistItem* i) { return i->GetTitle().isEmpty(); }},
        {"btnApplyTitle", [&] { form.TitleEdit()->setText(u"Jingle"_s); }, [](IPlaylistItem* i) { return i->GetTitle() == u"Jingle"_s; }},
        {"btnApplyType", [] {}, [](IPlaylistItem* i) { return i->GetItemType() == pitUnknown; }},
        {"btnApplyType", [&] { form.ItemTypeBox()->setCurrentIndex(int(pitNews)); }, [](IPlaylistItem* i) { return i->GetItemType() == pitNews; }},
        {"btnApplyAttribute", [&] {
             form.AttributeNameBox()->setEditText(u"Mood"_s);
             form.AttributeValueBox()->setEditText(u"happy"_s);
         }, [](IPlaylistItem* i) { return i->GetAttributes()->GetValue(u"Mood"_s) == u"happy"_s; }},
        {"btnApplyColor", [&] { form.SetSwatchColor(0x0000FF); }, [](IPlaylistItem* i) { return i->GetColor() == 0x0000FF; }},
        {"btnApplyColor", [&] { form.Button(u"btnResetColor"_s)->click(); }, [](IPlaylistItem* i) { return i->GetColor() == clNone; }},
        {"btnApplyAmplfication", [&] { form.AmplificationEdit()->setValue(-6); }, [](IPlaylistItem* i) { return i->GetAmplification() == -6; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Button);
        c.Enter();
        form.Button(QString::fromLatin1(c.Button))->click();
        // Each button must reach the whole list, so the check is made on each item and not just on
        // the first.
        for (int i = 0; i < list->GetCount(); ++i)
            EXPECT_TRUE(c.Check(list->GetItem(i).get())) << i;
    }
    EXPECT_TRUE(form.OKButton()->isEnabled());

    form.show();
    QCoreApplication::processEvents();
    form.grab().save(QCoreApplication::applicationDirPath() + u"/test_gui_gridedit_massedit.png"_s);
}

TEST_F(MassEditTest, EachFailingItemIsAskedAbout)
{
    struct TCase {
        const char* Name;
        std::vector<int> Answers;  // one per question, in order
        int Questions;
        bool OK;
        std::vector<double> Durations;  // after the run; 0: left as it was (-1)
    };
    // The first file is still there and gets its one second; the other two fail. With Retry, Two
    // is asked about three times (retry, retry, ignore) and Three once, which makes four
    // questions. Ignore All answers for Three as well. Cancel leaves OK disabled although the
    // first item has already been read.
    const std::vector<TCase> cases {
        {"Ignore goes on with the next item", {mecIgnore, mecIgnore}, 2, true, {1, -1, -1}},
        {"Retry repeats the same item", {mecRetry, mecRetry, mecIgnore, mecIgnore}, 4, true, {1, -1, -1}},
        {"Ignore All asks no more", {mecIgnoreAll}, 1, true, {1, -1, -1}},
        {"Cancel stops the run", {mecCancel}, 1, false, {1, -1, -1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<IPlaylist> list = Three();
        // Sets a value no file can have, so a duration that was read is told from one that was
        // left alone. The files are removed after the items were made, since making them needs the
        // files.
        for (int i = 0; i < 3; ++i)
            list->GetItem(i)->SetDuration(-1);
        // The second and third files are gone: reading their durations fails.
        QFile::remove(fDir.path() + u"/Two.wav"_s);
        QFile::remove(fDir.path() + u"/Three.wav"_s);
        TMassEditItemForm form(nullptr, Instance(), list.get(), false, nullptr);
        int asked = 0;
        QStringList titles;
        form.OnItemError = [&](const QString& iTitle, const QString& iMessage) {
            titles << iTitle;
            EXPECT_FALSE(iMessage.isEmpty());
            // A question beyond the planned answers is answered with Cancel, so a run that keeps
            // asking comes to an end.
            return asked < int(c.Answers.size()) ? c.Answers[std::size_t(asked++)] : int(mecCancel);
        };
        std::int64_t progressMax = -1;
        form.OnCreateProgress = [&](const QString& iTitle, TAutoClose) {
            // Uses acNever whatever the form asked for, and makes the form the parent. The windows
            // are then still there after the run, and their maximum can be read below.
            return CreateProgressFormIndicator(&form, iTitle, acNever);
        };
        form.Button(u"btnApplyDuration"_s)->click();
        EXPECT_EQ(asked, c.Questions);
        EXPECT_EQ(titles.value(0), u"Two"_s);
        EXPECT_EQ(form.OKButton()->isEnabled(), c.OK);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(list->GetItem(i)->GetDuration(), c.Durations[std::size_t(i)], 0.01) << i;
        for (auto* progress : form.findChildren<TProgressForm*>())
            progressMax = std::max(progressMax, progress->Info().Config.MaxValue);
        EXPECT_EQ(progressMax, 3) << "the run counts the items";
    }
}

// The dialog works on copies. After OK their values are carried over to the playlist's own items,
// which stay the same objects; an item that has left the playlist in the meantime is left out and
// named in the log.
TEST_F(MassEditTest, TheGridsMassEditCopiesTheEditedItemsBack)
{
    struct TCase {
        const char* Name;
        // What happens to the playlist while the dialog is open.
        std::function<void()> Meanwhile;
        QStringList Changed;
        const char* Logged;  // null: nothing about items gone
    };
    const std::vector<TCase> cases {
        {"every item still there", [] {}, {u"T3"_s, u"T4"_s, u"T5"_s}, nullptr},
        {"an item leaves the playlist meanwhile", [&] {
             TUpdateScope update(*fControl);
             fControl->Delete(fControl->IndexOf(fItems[4].get()));
         }, {u"T3"_s, u"T5"_s}, "Mass Edit: T4 had left the playlist meanwhile and was left out"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        for (const Ref<TControlTestItem>& item : fItems)
            item->SetArtist(QString());
        Select({u"T3"_s, u"T4"_s, u"T5"_s});
        IPlaylistItem* t3 = Item(u"T3"_s);
        // The dialog opens once the items are read (at once, or after the edits before it).
        bool answered = false;
        QTimer poll;
        // The dialog is answered from a timer because timers also fire inside a dialog's own event
        // loop. It makes no difference whether trigger returns before the dialog opens or after it
        // has closed.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* form = dynamic_cast<TMassEditItemForm*>(w); form && form->isVisible() && !answered) {
                    // Set before anything is clicked, so a further timeout during the clicks does
                    // not answer the dialog a second time.
                    answered = true;
                    c.Meanwhile();
                    form->ArtistEdit()->setText(u"Station Voice"_s);
                    form->Button(u"btnApplyArtists"_s)->click();
                    form->OKButton()->click();
                }
        });
        poll.start(10);
        fEditor->MenuAction(u"fMIMassEditItem"_s)->trigger();
        ASSERT_TRUE(PumpUntil([&] { return answered; }, std::chrono::seconds(30)));
        poll.stop();
        Settle();
        for (const QString& t : c.Changed)
            EXPECT_EQ(Item(t)->GetArtist(), u"Station Voice"_s) << t.toStdString();
        EXPECT_EQ(Item(u"T3"_s), t3) << "the items themselves stay, with the copies' values";
        EXPECT_EQ(Item(u"T6"_s)->GetArtist(), u""_s);
        // Looks at the object through fItems, because in the second case T4 is no longer in the
        // playlist and Item would return null. Its artist must then still be empty.
        EXPECT_EQ(fItems[4]->GetArtist(), c.Changed.contains(u"T4"_s) ? u"Station Voice"_s : QString());
        const QString log = SystemLogTexts(Instance()).join(u'\n');
        if (c.Logged)
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.Logged))) << log.toStdString();
        else
            EXPECT_FALSE(log.contains(u"left the playlist"_s)) << log.toStdString();
    }
}

}  // namespace

namespace {

// One question covers the whole run and not each item. After Yes, each item gets its own line in
// the log, and an item that fails or is no file does not stop the ones after it.
TEST_F(MassEditTest, ExportsAskFirstAndReportEachItem)
{
    struct TCase {
        const char* Button;
        bool Answer;
        QStringList Expected;  // the items' tasks, in order; empty: nothing ran
    };
    // The list has two files and a silence item called Break, which is reported as not being a
    // file. The %1 in the last case is replaced by the temporary folder when the lines are
    // compared.
    const std::vector<TCase> cases {
        {"btnExportQMD", false, {}},
        {"btnExportQMD", true, {u"One: OK"_s, u"Two: OK"_s, u"Break: not a file"_s}},
        // WAV files carry no custom tag: each item's error is its own, and the run goes on.
        {"btnExportFileTag", true,
         {u"One: error: Writing file tag not supported for this file type or location."_s,
          u"Two: error: File not found: %1/Two.wav"_s, u"Break: not a file"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Button) + (c.Answer ? " Yes" : " No"));
        Ref<IPlaylist> list = Instance()->GetFactory()->CreatePlaylist();
        list->Add(FileItem(u"One"_s, 1).get());
        list->Add(FileItem(u"Two"_s, 1).get());
        Ref<IPlaylistItem> silence = QueryRef<IPlaylistItem>(Instance()->GetFactory()->CreateSilencePlaylistItem());
        silence->SetTitle(u"Break"_s);
        list->Add(silence.get());
        // The second file is gone before its tag is written.
        if (QString::fromLatin1(c.Button) == u"btnExportFileTag"_s)
            QFile::remove(fDir.path() + u"/Two.wav"_s);
        TMassEditItemForm form(nullptr, Instance(), list.get(), false, nullptr);
        int asked = 0;
        form.OnConfirm = [&](const QString& iText) {
            ++asked;
            EXPECT_EQ(iText, u"Export metadata for all selected items?"_s);
            return c.Answer;
        };
        auto log = std::make_shared<QStringList>();
        QString title;
        form.OnCreateProgress = [&](const QString& iTitle, TAutoClose iAutoClose) {
            title = iTitle;
            EXPECT_EQ(iAutoClose, acNever) << "each item's result stays to be read";
            return Ref<IProgressIndicator>(new TRecordingProgress(log));
        };
        form.Button(QString::fromLatin1(c.Button))->click();
        EXPECT_EQ(asked, 1);
        QStringList expected;
        // The folder is filled in just where the line has a place for it, since QString::arg warns
        // when there is no marker to replace.
        for (const QString& line : c.Expected)
            expected << (line.contains(u"%1"_s) ? line.arg(fDir.path()) : line);
        EXPECT_EQ(log->join(u'\n').toStdString(), expected.join(u'\n').toStdString());
        // OK follows the answer and not the outcome: a run in which items failed enables it too,
        // and a refused one leaves it disabled.
        EXPECT_EQ(form.OKButton()->isEnabled(), c.Answer);
        if (c.Answer) {
            EXPECT_EQ(title, QString::fromLatin1(c.Button) == u"btnExportQMD"_s ? u"Export to QMD File"_s : u"Export to File Tag"_s);
        }
    }
}

TEST_F(MassEditTest, AnExportedQMDFileIsReadBackByAnotherItem)
{
    Ref<IPlaylist> list = Instance()->GetFactory()->CreatePlaylist();
    list->Add(FileItem(u"One"_s, 1).get());
    list->Add(FileItem(u"Two"_s, 1).get());
    TMassEditItemForm form(nullptr, Instance(), list.get(), false, nullptr);
    form.OnConfirm = [](const QString&) { return true; };
    form.OnCreateProgress = [](const QString&, TAutoClose) { return Ref<IProgressIndicator>(new TDummyProgressIndicator()); };
    // Applied before the export, so the new artist is in the items when their side files are
    // written.
    form.ArtistEdit()->setText(u"Morning Crew"_s);
    form.Button(u"btnApplyArtists"_s)->click();
    form.Button(u"btnExportQMD"_s)->click();

    // A fresh item of the same file, re-read from its side file through the dialog.
    Ref<IPlaylist> again = Instance()->GetFactory()->CreatePlaylist();
    IFactory* factory = Instance()->GetFactory();
    // Made without import tasks and with the artist cleared, so that the name found at the end can
    // have come from nothing but the re-read.
    again->Add(QueryRef<IPlaylistItem>(factory->CreateFilePlaylistItem(fDir.path() + u"/Two.wav"_s, {})).get());
    again->GetItem(0)->SetArtist(QString());
    TMassEditItemForm reread(nullptr, Instance(), again.get(), false, nullptr);
    reread.OnCreateProgress = form.OnCreateProgress;
    reread.Button(u"btnRereadQMD"_s)->click();
    EXPECT_EQ(again->GetItem(0)->GetArtist(), u"Morning Crew"_s);
}

TEST_F(MassEditTest, LoudnessAndAutoCueMeasureTheFileItemsOnly)
{
    // One second of silence, then two of a sine at half scale.
    std::vector<float> samples(std::size_t(3 * kRate) * 2, 0.0f);
    // The samples are interleaved, so frame f has its left value at 2f and its right one at 2f +
    // 1. Starting at kRate leaves exactly the first second silent.
    for (std::int64_t f = kRate; f < 3 * kRate; ++f)
        samples[std::size_t(2 * f)] = samples[std::size_t(2 * f + 1)]
            = float(0.5 * std::sin(2.0 * M_PI * 440.0 * double(f) / kRate));
    const QString path = fDir.path() + u"/late.wav"_s;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(audiotest::FloatWavHeader(kRate, 2, std::uint32_t(samples.size() * 4)) + audiotest::FloatSamples(samples));
    file.close();
    IFactory* factory = Instance()->GetFactory();
    Ref<IPlaylist> list = factory->CreatePlaylist();
    list->Add(QueryRef<IPlaylistItem>(factory->CreateFilePlaylistItem(path, factory->GetDefaultImportTasks())).get());
    // Set to 0 first, so the cue-in of about one second found later must come from the
    // measurement.
    list->GetItem(0)->SetCuePosition(ptCueIn, 0);
    Ref<IPlaylistItem> silence = QueryRef<IPlaylistItem>(factory->CreateSilencePlaylistItem());
    list->Add(silence.get());

    TMassEditItemForm form(nullptr, Instance(), list.get(), false, nullptr);
    form.OnCreateProgress = [](const QString&, TAutoClose) { return Ref<IProgressIndicator>(new TDummyProgressIndicator()); };
    // Any error fails the test. The silence item in the list thus shows that items without a file
    // are passed over and not reported as failures.
    form.OnItemError = [](const QString& iTitle, const QString& iMessage) {
        ADD_FAILURE() << iTitle.toStdString() << ": " << iMessage.toStdString();
        return int(mecCancel);
    };
    ASSERT_TRUE(form.Button(u"btnAutoCueCueIn"_s)->isEnabled()) << "the factory offers an auto-cue engine";
    ASSERT_TRUE(form.Button(u"btnNormalize"_s)->isEnabled()) << "the factory offers a loudness analyser";
    form.Button(u"btnLoudness"_s)->click();
    auto* measured = dynamic_cast<IFileItem*>(list->GetItem(0).get());
    ASSERT_NE(measured, nullptr);
    // A sine at half scale peaks at 20 * log10(0.5), which is -6.02 dB. The loudness is checked
    // against a wide range, as the exact figure depends on the analyser.
    EXPECT_NEAR(measured->GetLevel(ltPeak), -6.02, 0.2);
    EXPECT_GT(measured->GetLevel(ltLoudness), -30);
    EXPECT_LT(measured->GetLevel(ltLoudness), -3);

    form.Button(u"btnAutoCueCueIn"_s)->click();
    // The sound begins after one second of silence, so that is where the cue-in belongs, give or
    // take a tenth of a second.
    EXPECT_NEAR(list->GetItem(0)->GetCuePosition(ptCueIn), 1.0, 0.1);
    EXPECT_TRUE(form.OKButton()->isEnabled());
}

}  // namespace
