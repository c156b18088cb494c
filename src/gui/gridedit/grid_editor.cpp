/*
 * Turns what the user or a remote does to a playlist grid (keys, menu entries, drops, drags, text
 * commands) into edits of the playback control behind it. Rows are read on the GUI thread and
 * reduced to item IDs or insertion points. Most changes go through Edit or EditSelection into the
 * fEdits queue, where the IDs are looked up again, and the grid is synchronized afterwards.
 * Dropped files are read on worker threads into lists of their own, which FinishFileDrop hands to
 * the same queue. The destructor sets fClosing first, so that events run while it waits start
 * nothing new.
 */
#include "gui/gridedit/grid_editor.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/update_object.h"
#include "classes/persist/progress.h"
#include "classes/system/exception.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_rec.h"
#include "classes/threads/message_types.h"
#include "classes/xml/strings.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/progress_form.h"
#include "gui/files/playlist_dialogs.h"
#include "gui/grid/playback_grid.h"
#include "gui/itemprops/edit_playlist_item.h"
#include "gui/massedit/mass_edit.h"
#include "gui/prompts/prompts.h"
#include "gui/skins/gui_log.h"
#include "audio/containers/multi_track_container_playlist_item.h"
#include "audio/mux/container_playlist_item.h"
#include "audio/mux/multi_playlist.h"
#include "playlist/kinds/container_like_intf.h"
#include "playlist/kinds/embedded_playlist_item.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlistio/storage/playlist_files.h"
#include "playout/control/playback_control.h"
#include "playout/cartwall/cartwall_intf.h"
#include "playout/players/ordinary_player_control.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtGui/QActionGroup>
#include <QtGui/QDrag>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// Set, clear or toggle: what "ON", "OFF" and "ON/OFF" ask for.
enum { howOn, howOff, howToggle };

// Whatever is neither ON nor OFF becomes a toggle. The callers pass text captured by patterns that
// admit ON, OFF and ON/OFF alone, so no other word gets here from them.
int HowOf(const QString& iWord)
{
    if (iWord == u"ON"_s)
        return howOn;
    if (iWord == u"OFF"_s)
        return howOff;
    return howToggle;
}

// Gives the new value of a flag from the request and its present value: howOn with false gives
// true, howOff with true gives false, howToggle with true gives false.
bool Apply(int iHow, bool iCurrent) { return iHow == howOn ? true : iHow == howOff ? false : !iCurrent; }

// Takes the items of iIDs out of the playlist into oRemoved (with their metadata). Under the
// control's lock.
void RemoveItems(IPlaybackControl* iControl, const std::vector<std::int64_t>& iIDs, IPlaylist* oRemoved)
{
    for (std::int64_t id : iIDs) {
        // The index is looked up anew for each ID because every deletion shifts the items behind
        // it: with items at 3 and 4, once the first has gone the second is found at 3. IDs that
        // are no longer in the playlist are passed over.
        const int index = iControl->IndexOfID(TObjectID(id));
        if (index < 0)
            continue;
        const Ref<IPlaylistItem> item = iControl->GetItem(index);
        // Item and metadata are fetched before the deletion, while the control can still be asked
        // for them. They go into oRemoved when Delete reports success, so an item the control
        // keeps does not turn up in both lists.
        const Ref<IPlaylistItemMetadata> metadata = iControl->GetMetadataOfItem(item.get());
        if (iControl->Delete(index))
            oRemoved->AddWithMetadata(item.get(), metadata.get());
    }
}

// The local files of a drop (without side files) and the addresses of other URLs (streams), in
// the order they were dropped.
QStringList DroppedNames(const QMimeData* iData)
{
    // Stays empty for null data or data without URLs, which DropData takes as nothing to insert.
    QStringList names;
    if (!iData || !iData->hasUrls())
        return names;
    for (const QUrl& url : iData->urls()) {
        if (url.isLocalFile()) {
            // Each local URL is wrapped in mime data of its own, so GetDroppedFiles handles one at
            // a time and its result lands in its place between the stream addresses. With file,
            // stream, file dropped, one call for the whole drop would lose that order.
            auto one = std::make_unique<QMimeData>();
            one->setUrls({url});
            names << GetDroppedFiles(one.get());
        } else if (url.isValid() && !url.scheme().isEmpty()) {
            names << url.toString();
        }
    }
    return names;
}

}  // namespace

namespace {

// Drop workers still reading, the editors of some gone meanwhile: each counts until it has let go
// of everything it holds (its items use the instance).
std::mutex gDropsMutex;
// Signalled by a worker that has lowered gDropsRunning; WaitForGridFileDrops sleeps on it.
std::condition_variable gDropsChanged;
// Read and written under gDropsMutex. StartFileDrop raises it before the thread exists, and the
// worker lowers it as its last act.
int gDropsRunning = 0;

// How long an editor that goes waits for its drop workers before it leaves them to finish alone.
constexpr int kDropWaitOnCloseMs = 5000;

}  // namespace

// Returns true once no drop worker is left, and false when iTimeoutMs has passed first; a negative
// timeout waits without limit. The count is tested before the clock, so even a timeout of 0 gives
// true if nothing is running. It runs events and delivers posted calls, so it belongs on the GUI
// thread.
bool WaitForGridFileDrops(int iTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        {
            // The inner block releases the mutex before events are run. A worker needs it to count
            // itself out, and an event handler that started another drop would lock it a second
            // time on this same thread.
            std::unique_lock lock(gDropsMutex);
            // A worker may be waiting for its progress window, which this thread makes: events
            // run between short waits.
            if (gDropsChanged.wait_for(lock, std::chrono::milliseconds(10), [] { return gDropsRunning == 0; }))
                break;
        }
        // Checked between the short waits, so the call can overrun its limit by about one round of
        // waiting and event handling.
        if (iTimeoutMs >= 0 && clock.elapsed() >= iTimeoutMs)
            return false;
        // User input is held back, so no key or click can start a new action in the middle of the
        // wait.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    }
    // Finished drops whose editor has gone wait in this thread's queue: they go now.
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    return true;
}

namespace {

// One file drop being read on its worker. The worker only builds a list of its own; the GUI
// thread puts it into the playlist once it is done. Worker and editor share it: an editor that
// goes while a file hangs leaves it to the worker.
struct TFileDropData {
    // Local paths and stream addresses mixed, in drop order; the worker reads them and nothing
    // changes them after the start.
    QStringList Files;
    // The keys held at the moment of the drop, kept because they are applied after the files have
    // been read, when the keyboard may look different.
    Qt::KeyboardModifiers Modifiers;
    // Where the items go.
    TPlaybackGridEditor::TInsertPoint Point;
    // Filled by the worker alone. The GUI thread looks into it after joining the worker, which is
    // why it needs no lock.
    Ref<IPlaylist> Items;
    Ref<IProgressIndicator> Progress;
    // Set by the GUI thread and polled by the worker between two files: a file already being read
    // is finished first.
    std::atomic<bool> Cancel {false};
    // Tells the destructor whether the worker can be joined without a long wait or has to be
    // detached.
    std::atomic<bool> Done {false};
    // Written by the worker when it stopped early for a cancel or an error. It is a plain bool
    // because the GUI thread reads it after the join.
    bool Cancelled = false;
    // Has to be joined or detached before the struct is destroyed: destroying a std::thread that
    // is still joinable ends the program.
    std::thread Worker;
};

}  // namespace

struct TPlaybackGridEditor::TFileDrop : TFileDropData { };

TPlaybackGridEditor::TPlaybackGridEditor(IInstanceData* iInstance, IPlaybackControl* iControl, TPlaybackGrid* iGrid)
    : fInstance(iInstance), fControl(iControl), fGrid(iGrid), fEdits(iControl)
{
    fGrid->SetEditHandler(this);
    // Without an instance or a configuration the set keeps its initial value. The index goes into
    // the key as it is, counted from 0, while the remote commands count playlists from 1: the
    // first playlist reads Playlist0 and answers to PLAYLIST 1.
    if (IConfiguration* config = fInstance ? fInstance->GetConfig() : nullptr)
        DeleteConfirmationItemTypes = TEnumSet<TPlaylistItemTypes>::FromString(
            config->ReadString(u"gui"_s, u"Playlist%1"_s.arg(fControl->GetIndex()), u"DeleteConfirmationItemTypes"_s,
                               QString()),
            {}, true);
    BuildPopupMenu();
    // The message queue observes the remote controller, which is reached through TInstanceData.
    // With another kind of instance, or none, fQueue stays null and no remote messages are
    // received; ExecuteCommand still works when called directly.
    if (auto* instance = dynamic_cast<TInstanceData*>(fInstance)) {
        fQueue = std::make_unique<TVCLMessageQueue>(fInstance, u"TPlaybackGridEditor"_s, false);
        fQueue->SetOnMessage([this](const TMessageRec& iMessage) { HandleMessage(iMessage); });
        fQueue->BeginObserve(instance->GetRemoteController());
    }
}

TPlaybackGridEditor::~TPlaybackGridEditor()
{
    // Has to come before anything that runs events: from here on FinishFileDrop and the
    // continuation of Edit return at once, so neither touches the list of drops or the grid while
    // the loops below use them.
    fClosing = true;
    if (fQueue) {
        // Observation ends before the queue is closed, so the controller has no closed queue among
        // its observers. The cast repeats the constructor's, as BeginObserve was called under the
        // same condition.
        if (auto* instance = dynamic_cast<TInstanceData*>(fInstance))
            fQueue->EndObserve(instance->GetRemoteController());
        fQueue->Close();
    }
    // A worker may be waiting for its progress window, which the GUI thread makes: events run
    // while the workers end. A file that hangs (a share that does not answer) holds the window's
    // closing only for a while: its worker owns what it reads into and finishes alone; the
    // studio waits for it before the instance goes (WaitForGridFileDrops).
    for (auto& drop : fFileDrops)
        drop->Cancel = true;
    QElapsedTimer clock;
    clock.start();
    // Looks at Done rather than at the global count, which also includes the drops of other
    // editors.
    const auto running = [this] {
        return std::any_of(fFileDrops.begin(), fFileDrops.end(), [](const auto& d) { return !d->Done; });
    };
    // The limit is shared by all drops of this editor, not granted to each: three hanging files
    // together hold the closing for 5000 ms, not 15000.
    while (running() && clock.elapsed() < kDropWaitOnCloseMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    for (auto& drop : fFileDrops) {
        if (drop->Done) {
            // Done is set near the worker's end, after the last file, so this join waits just for
            // the release of its data and the count.
            drop->Worker.join();
            continue;
        }
        const QString text = u"Inserting %1 has not finished; it is dropped when it does"_s.arg(drop->Files.join(u", "_s));
        if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
            log->Log(lcWarning, text);
        else
            GuiLogWarning(text);
        // The thread's closure holds its own shared pointer to the drop, so the data outlives
        // fFileDrops. When the worker ends, its posted call finds self null, inserts nothing and
        // lets the drop go.
        drop->Worker.detach();
    }
    // Another handler may have been set on the grid meanwhile; that one is left in place.
    if (fGrid->EditHandler() == this)
        fGrid->SetEditHandler(nullptr);
    // The menu was created without a parent, so nothing else deletes it.
    delete fPopupMenu;
}

// Runs the first data element of an execute message as a command; messages of other types or
// without data are ignored. The result of ExecuteCommand is dropped, so a text meant for another
// playlist passes silently.
void TPlaybackGridEditor::HandleMessage(const TMessageRec& iMessage)
{
    if (iMessage.MessageType == MSG_EXECUTE && !iMessage.Data.isEmpty()) {
        const QString text = iMessage.Data.at(0).toString();
        GuiGuarded("Playlist grid command", [&] { ExecuteCommand(text); });
    }
}

IPlaylist* TPlaybackGridEditor::List() const { return fControl; }

// A hook set by the owner decides alone. Otherwise the instance is asked, and where it is no
// TInstanceData the answer is yes.
bool TPlaybackGridEditor::UserCan(TUserTask iTask) const
{
    if (OnUserCanPerformTask)
        return OnUserCanPerformTask(iTask);
    if (auto* instance = dynamic_cast<TInstanceData*>(fInstance))
        return instance->UserCanPerformTask(iTask);
    return true;
}

// The hook replaces the dialog, so the questions can be answered without a window. iDefaultYes is
// the answer offered first: deleting items passes false, removing the originals of a new container
// passes true.
bool TPlaybackGridEditor::Confirm(const QString& iText, bool iDefaultYes) const
{
    return OnConfirm ? OnConfirm(iText, iDefaultYes) : ConfirmYesNo(iText, iDefaultYes);
}

void TPlaybackGridEditor::Synchronize()
{
    if (OnSynchronize)
        OnSynchronize();
}

// Queues iEdit, then synchronizes the grid and calls iThen. The edit may run after the rows have
// changed, so callers capture item IDs, insertion points or lists of their own, never row numbers
// or TGridRow pointers. Results travel from iEdit to iThen through a shared object that both
// capture, such as the list in CopySelection.
void TPlaybackGridEditor::Edit(const char* iWhat, std::function<void(IPlaybackControl*)> iEdit,
                               std::function<void()> iThen)
{
    fEdits.Post(iWhat, std::move(iEdit), this, [this, then = std::move(iThen)] {
        // A closing editor runs events while it waits for its file drops: nothing more of it.
        if (fClosing)
            return;
        Synchronize();
        if (then)
            then();
    });
}

// Leaves out gap rows and rows without data. The pointers lead into the grid's own rows, so they
// are for use at once; what has to last into a queued edit is taken from them by value, as
// SelectedIDs does.
std::vector<const TGridRow*> TPlaybackGridEditor::SelectedRowData() const
{
    std::vector<const TGridRow*> rows;
    for (int row : fGrid->SelectedRows())
        if (!fGrid->IsUnderrunRow(row))
            if (const TGridRow* data = fGrid->RowData(row))
                rows.push_back(data);
    return rows;
}

// IDs stay with their items when others are inserted, moved or deleted, which indexes do not. They
// come in the order of the grid's selected rows.
std::vector<std::int64_t> TPlaybackGridEditor::SelectedIDs() const
{
    std::vector<std::int64_t> ids;
    for (const TGridRow* row : SelectedRowData())
        ids.push_back(row->ItemID);
    return ids;
}

// Null when no row has the focus, when the focus is on a gap row, or when the grid has no data for
// the row. Callers test for that before they use it.
const TGridRow* TPlaybackGridEditor::FocusedRowData() const
{
    const int row = fGrid->FocusedRow();
    return row >= 0 && !fGrid->IsUnderrunRow(row) ? fGrid->RowData(row) : nullptr;
}

// Describes a place by the items on both sides and by an index. With item 11 at index 4 and item
// 12 at index 5, dropping below the first or above the second gives the same point: index 5,
// previous 11, anchor 12. ResolveInsertionPoint turns it back into an index when the edit runs.
// Without row data the index stays at the largest int, which means the end.
TPlaybackGridEditor::TInsertPoint TPlaybackGridEditor::GetInsertionPoint(int iRow, TGridDropMode iMode) const
{
    TInsertPoint point;
    point.Index = std::numeric_limits<int>::max();
    const TGridRow* row = fGrid->RowData(iRow);
    if (!row)
        return point;
    // The item of the nearest item row from iFrom on in iStep's direction (gap rows skipped).
    const auto itemRow = [this](int iFrom, int iStep) -> const TGridRow* {
        // The bounds are tested before the row is looked at, so starting one past either end
        // yields null and leaves that neighbour's ID unset.
        for (int r = iFrom; r >= 0 && r < fGrid->RowCount(); r += iStep)
            if (!fGrid->IsUnderrunRow(r))
                return fGrid->RowData(r);
        return nullptr;
    };
    // A gap row stands before its item: whatever goes there goes before that item.
    const bool below = !fGrid->IsUnderrunRow(iRow) && iMode == gdmBelow;
    if (below) {
        point.Index = row->PlaylistIndex + 1;
        point.PreviousID = row->ItemID;
        if (const TGridRow* next = itemRow(iRow + 1, 1))
            point.AnchorID = next->ItemID;
    } else {
        point.Index = row->PlaylistIndex;
        point.AnchorID = row->ItemID;
        // The comparison with row keeps an item from being named as its own predecessor.
        if (const TGridRow* previous = itemRow(iRow - 1, -1); previous && previous != row)
            point.PreviousID = previous->ItemID;
    }
    return point;
}

// Finds the present index for a point taken earlier, or -1 for the end. With anchor 12 and
// previous 11: if 12 now stands at 7, the result is 7; if 12 has gone and 11 stands at 4, it is 5.
// The anchor is tried first, so the items land directly before the one the user pointed at.
int TPlaybackGridEditor::ResolveInsertionPoint(IPlaybackControl* iControl, const TInsertPoint& iPoint)
{
    if (iPoint.AnchorID != 0)
        if (const int at = iControl->IndexOfID(TObjectID(iPoint.AnchorID)); at >= 0)
            return at;
    if (iPoint.PreviousID != 0)
        if (const int at = iControl->IndexOfID(TObjectID(iPoint.PreviousID)); at >= 0)
            return at + 1;
    // Both known neighbours have gone, so the stored index says nothing about the place any more
    // and the end is taken instead.
    if (iPoint.AnchorID != 0 || iPoint.PreviousID != 0)
        return -1;
    // Reached when the point has no neighbours at all. The largest int set by GetInsertionPoint is
    // never below the count, so it gives -1.
    return iPoint.Index < iControl->GetCount() ? std::max(iPoint.Index, 0) : -1;
}

// The first index behind both the history and the items loaded in players. With a history of 3 and
// players holding the items at 3 and 4, the result is 5. An empty player, or one whose item is not
// in this playlist, contributes 0 and changes nothing.
int TPlaybackGridEditor::UpcomingIndex(IPlaybackControl* iControl)
{
    // Held over the whole calculation, so the history count, the players and the indexes belong to
    // the same state of the playlist.
    TReadScope read(*iControl);
    int result = iControl->GetHistoryCount();
    for (int p = 0; p < iControl->GetPlayerCount(); ++p) {
        const Ref<IPlaylistItem> item = iControl->GetPlayer(p)->GetItem();
        const int index = item ? iControl->IndexOf(item.get()) : -1;
        result = std::max(result, index + 1);
    }
    return result;
}

// Removes the selected items and hands them to iThen, which CutSelection uses for the clipboard.
// With no selection, or after a refusal, iThen is not called.
void TPlaybackGridEditor::DeleteSelectedItems(std::function<void(Ref<IPlaylist>)> iThen)
{
    // Taken before the question is asked: the items deleted are those selected at the start, even
    // if the selection changes while the dialog is open.
    const std::vector<std::int64_t> ids = SelectedIDs();
    if (ids.empty())
        return;
    // The question names what the rows show: asking never waits for the playlist.
    if (!DeleteConfirmationItemTypes.IsEmpty()) {
        QString titles;
        // The question lists the titles of items whose type is in the set. If none is, nothing is
        // asked and the whole selection goes; if one is, a refusal keeps all of it.
        for (const TGridRow* row : SelectedRowData())
            if (DeleteConfirmationItemTypes.Contains(row->ItemType))
                titles += row->Title + u'\r';
        if (!titles.isEmpty()
            && !Confirm(TranslateText("Do you really want to delete these items?") + u"\r\r"_s + titles, false))
            return;
    }
    // Shared by the edit that fills it and the continuation that reads it; both closures hold a
    // reference, so it lives until the later one is done.
    const Ref<IPlaylist> removed = FactoryOf(fInstance)->CreatePlaylist();
    Edit(
        "Delete", [ids, removed](IPlaybackControl* iControl) { RemoveItems(iControl, ids, removed.get()); },
        [removed, then = std::move(iThen)] {
            if (then)
                then(removed);
        });
}

void TPlaybackGridEditor::CopySelection()
{
    const std::vector<std::int64_t> ids = SelectedIDs();
    if (ids.empty())
        return;
    // The list is filled inside the edit, where the control may be read, and put on the clipboard
    // in the continuation. If all the items have gone by then, it stays empty and the clipboard
    // keeps its content.
    const Ref<IPlaylist> copied = FactoryOf(fInstance)->CreatePlaylist();
    Edit(
        "Copy",
        [ids, copied](IPlaybackControl* iControl) {
            for (const Ref<IPlaylistItem>& item : ItemsOfIDs(iControl, ids))
                copied->AddWithMetadata(item.get(), iControl->GetMetadataOfItem(item.get()).get());
        },
        [copied] {
            if (copied->GetCount() > 0)
                copied->CopyToClipboard();
        });
}

void TPlaybackGridEditor::CutSelection()
{
    // The clipboard receives what was really removed, not what was selected: a refused question
    // leaves it untouched, and an item that had already gone is missing from it.
    DeleteSelectedItems([](const Ref<IPlaylist>& iRemoved) {
        if (iRemoved->GetCount() > 0)
            iRemoved->CopyToClipboard();
    });
}

void TPlaybackGridEditor::PasteFromClipboard()
{
    // The place is fixed before the clipboard is read, so a focus that moves while the progress
    // window is up does not change the target. With no focused row the items go to the end.
    const TInsertPoint point = GetInsertionPoint(fGrid->FocusedRow(), gdmAbove);
    Ref<IPlaylist> pasted = FactoryOf(fInstance)->CreatePlaylist();
    const Ref<IProgressIndicator> progress = CreateProgressFormIndicator(fGrid, TranslateText("Pasting..."), acAlways);
    // A cancelled or empty paste posts no edit.
    if (!pasted->PasteFromClipboard(progress.get()) || pasted->GetCount() == 0)
        return;
    Edit("Paste", [point, pasted](IPlaybackControl* iControl) {
        InsertAt(iControl, ResolveInsertionPoint(iControl, point), pasted.get());
    });
}

// Any index outside the list means append. This covers the -1 of ResolveInsertionPoint as well as
// an index equal to the count, which it returns when the previous item is the last one.
void TPlaybackGridEditor::InsertAt(IPlaybackControl* iControl, int iIndex, IPlaylist* iItems)
{
    TUpdateScope update(*iControl);
    if (iIndex < 0 || iIndex >= iControl->GetCount())
        iControl->Append(iItems, true);
    else
        iControl->InsertList(iIndex, iItems, true);
}

void TPlaybackGridEditor::MoveSelectionTo(const TInsertPoint& iPoint)
{
    const std::vector<std::int64_t> ids = SelectedIDs();
    // The option is read here, on the GUI thread, and its value captured, so the edit does not
    // need the grid.
    const bool autoRecycle = fGrid->Options().Contains(plgoAutoRecycle);
    const Ref<IPlaylist> moved = FactoryOf(fInstance)->CreatePlaylist();
    Edit("Move", [ids, iPoint, autoRecycle, moved](IPlaybackControl* iControl) {
        // Removing comes before resolving, since it shifts the target. Moving the item at 2 in
        // front of the one at 5: after the removal that one stands at 4, and 4 is where the moved
        // item has to go; the index from before would put it behind. If the anchor itself is among
        // the moved items, the previous item gives the place.
        RemoveItems(iControl, ids, moved.get());
        const int at = ResolveInsertionPoint(iControl, iPoint);
        // Items moved among the upcoming ones play again; moved into the history they keep their state.
        if (autoRecycle && !(at >= 0 && at < UpcomingIndex(iControl)))
            for (int i = 0; i < moved->GetCount(); ++i)
                moved->GetMetadata(i)->SetState(pisNormal);
        InsertAt(iControl, at, moved.get());
    });
}

// Tries three kinds of source in turn: the grid itself (a move), a playlist offered by another
// source (an insertion), then files and addresses (read on a worker). True means that the drop was
// taken and work was posted, not that the items are in the playlist yet.
bool TPlaybackGridEditor::DropData(const QMimeData* iData, QObject* iSource, int iRow, TGridDropMode iMode,
                                   Qt::KeyboardModifiers iModifiers)
{
    if (!fControl)
        return false;
    const TInsertPoint point = GetInsertionPoint(iRow, iMode);
    if (iSource == fGrid) {
        if (SelectedIDs().empty())
            return false;
        MoveSelectionTo(point);
        return true;
    }
    // A null result means the data holds no playlist, and the drop may still carry files. An empty
    // playlist ends the drop here.
    if (Ref<IPlaylist> items = PlaylistFromListDrop(fInstance, iData, iSource)) {
        if (items->GetCount() == 0)
            return false;
        ApplyDropShiftState(fInstance, items.get(), iModifiers);
        Edit("Drop", [point, items](IPlaybackControl* iControl) {
            InsertAt(iControl, ResolveInsertionPoint(iControl, point), items.get());
        });
        return true;
    }
    const QStringList files = DroppedNames(iData);
    if (files.isEmpty())
        return false;
    StartFileDrop(files, point, iModifiers);
    return true;
}

// Reads the files on a thread of its own, so a slow disk or server does not stop the windows. What
// the worker needs from the factory and the grid is fetched here before it starts; the result
// comes back through FinishFileDrop.
void TPlaybackGridEditor::StartFileDrop(const QStringList& iFiles, const TInsertPoint& iPoint,
                                        Qt::KeyboardModifiers iModifiers)
{
    auto drop = std::make_shared<TFileDrop>();
    drop->Files = iFiles;
    drop->Modifiers = iModifiers;
    drop->Point = iPoint;
    drop->Items = FactoryOf(fInstance)->CreateTemporaryPlaylist();
    drop->Progress = CreateProgressFormIndicator(fGrid, TranslateText("Insert Files"), acAlways);
    // The worker works through raw, while the shared pointer in its closure keeps the object
    // alive. The two are separate because the closure gives up its ownership before the thread
    // ends.
    TFileDrop* raw = drop.get();
    const TFileImportTasks tasks = FactoryOf(fInstance)->GetDefaultImportTasks();
    QPointer<TPlaybackGridEditor> self(this);
    {
        // Counted before the thread is created: otherwise WaitForGridFileDrops could see 0 and
        // return while a worker was about to start.
        std::lock_guard lock(gDropsMutex);
        ++gDropsRunning;
    }
    raw->Worker = std::thread([raw, owned = drop, tasks, self]() mutable {
        try {
            Ref<ISimpleProgressIndicatorAccess> task = raw->Progress->StartSimpleProgress(raw->Files.size(), rmNumber);
            for (const QString& file : raw->Files) {
                // Throwing leaves the loop by the same path as a cancel from within the progress
                // or the import, so all of them end in the one handler below.
                if (raw->Cancel)
                    throw ESilentAbort(u"Insert Files cancelled"_s);
                task->SetCurrentItem(file);
                // A file that cannot be read is left out and named in the log; the others go in.
                try {
                    if (!file.contains(u"://"_s) && QFileInfo(file).isDir()) {
                        Ref<IStrings> one = MakeRef<TStringsAdapter>();
                        one->Add(file);
                        InsertFilesEx(raw->Items.get(), -1, one.get(), tasks, nullptr);
                    } else {
                        InsertFile(raw->Items.get(), raw->Items->GetCount(), file, tasks);
                    }
                } catch (const ESilentAbort&) {
                    // A cancel must end the whole drop, so it is passed on before the general
                    // handler can treat it as one unreadable file and go on with the next.
                    throw;
                } catch (const std::exception& e) {
                    GuiLogError(u"Cannot insert %1: %2"_s.arg(file, QString::fromUtf8(e.what())));
                }
                task->StepIt();
            }
        } catch (const ESilentAbort&) {
            // The list may be half filled at this point; the flag makes FinishFileDrop discard it
            // instead of inserting a part.
            raw->Cancelled = true;
        } catch (const std::exception& e) {
            raw->Cancelled = true;
            GuiLogError(u"Insert Files: %1"_s.arg(QString::fromUtf8(e.what())));
        }
        // The posted call keeps the drop alive until the GUI thread gets to it; without the reset
        // the drop would hold its progress indicator for just as long.
        raw->Progress.reset();
        // The posted call keeps the drop for the GUI thread; this thread lets go of it and then
        // counts as ended.
        QMetaObject::invokeMethod(
            qApp, [self, owned] { if (self) self->FinishFileDrop(owned.get()); }, Qt::QueuedConnection);
        // Set while owned still holds the drop, since raw may point to nothing after the reset
        // below.
        raw->Done = true;
        owned.reset();
        std::lock_guard lock(gDropsMutex);
        --gDropsRunning;
        gDropsChanged.notify_all();
    });
    // It is all right to store the drop after the thread has started: FinishFileDrop is a queued
    // call and cannot run before this method has returned to the event loop.
    fFileDrops.push_back(std::move(drop));
}

// Runs on the GUI thread by the worker's posted call. Takes the drop off the list, ends its thread
// and queues the insertion.
void TPlaybackGridEditor::FinishFileDrop(TFileDrop* iDrop)
{
    // The destructor runs events while it waits for the workers: it ends them itself.
    if (fClosing)
        return;
    // Searched by address; a drop that is no longer listed is left alone.
    auto it = std::find_if(fFileDrops.begin(), fFileDrops.end(), [&](const auto& d) { return d.get() == iDrop; });
    if (it == fFileDrops.end())
        return;
    // Moved out first, so the drop lives until the end of this method although its place in the
    // list is erased.
    std::shared_ptr<TFileDrop> drop = std::move(*it);
    fFileDrops.erase(it);
    // The posted call is among the worker's last steps, so the wait is short. After it, Items and
    // Cancelled can be read without a lock.
    drop->Worker.join();
    GuiGuarded("Playlist grid file drop", [&] {
        if (drop->Cancelled || drop->Cancel || drop->Items->GetCount() == 0)
            return;
        ApplyDropShiftState(fInstance, drop->Items.get(), drop->Modifiers);
        // Captures the point and the list, not the drop, so the drop with its joined thread goes
        // when this method returns. The place is resolved when the edit runs, as the playlist may
        // have changed a good deal while the files were read.
        Edit("File drop", [point = drop->Point, items = drop->Items](IPlaybackControl* iControl) {
            InsertAt(iControl, ResolveInsertionPoint(iControl, point), items.get());
        });
    });
}

// Includes drops whose worker has finished but whose FinishFileDrop call is still waiting in the
// event queue.
int TPlaybackGridEditor::PendingFileDrops() const { return int(fFileDrops.size()); }

// Drag and drop ------------------------------------------------------------------------------

void TPlaybackGridEditor::GridStartDrag()
{
    std::vector<std::int64_t> ids = SelectedIDs();
    if (ids.empty())
        return;
    // The drag starts with the pointer; copies of its items follow when the control lets them be
    // read (at once unless the automation holds it), filled into the drag's data while it runs.
    auto* drag = new QDrag(fGrid);
    // The drag owns the data and may delete it before the items have been read; the QPointer turns
    // null then, and the callback tests it before filling in formats.
    QPointer<QMimeData> data = new QMimeData;
    drag->setMimeData(data);
    fDragging = true;
    fDragSelection = {};
    // Tells a late answer from the present one: if the read for drag 1 arrives during drag 2, its
    // generation 1 no longer matches and it is ignored. fDragging alone would be true again and
    // let it through.
    const int generation = ++fDragGeneration;
    ReadItems("Drag", std::move(ids), [this, data, generation](Ref<IPlaylist> iSelection) {
        if (generation != fDragGeneration || !fDragging)
            return;
        // Kept apart from the mime data, because a target in this program may fetch the items
        // through GetDragData.
        fDragSelection = iSelection;
        if (!data)
            return;
        const std::unique_ptr<QMimeData> made(MakeListDragMimeData(iSelection.get()));
        // The drag already has its mime data object, so the formats are copied into that one
        // instead of replacing it.
        for (const QString& format : made->formats())
            data->setData(format, made->data(format));
    }, true);
    // The grid moves its own rows on the drop; whatever the target answers, nothing is removed here.
    if (RunDrag)
        RunDrag(drag);
    else
        drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    // Cleared once the drag is over; a read that answers after this is dropped, and GetDragData
    // goes back to reading the selection.
    fDragging = false;
    fDragSelection = {};
}

// Within the grid a drop onto a selected row is refused, while the empty area (row below 0) is
// allowed. A source that speaks the list protocol must offer a playlist. Any other source is
// accepted here, and DropData decides by the content.
bool TPlaybackGridEditor::GridDragOver(const QMimeData*, QObject* iSource, int iRow, TGridDropMode)
{
    if (iSource == fGrid) {
        // Rows are flat: the target's only ancestor is itself.
        const std::vector<int> selected = fGrid->SelectedRows();
        return iRow < 0 || std::find(selected.begin(), selected.end(), iRow) == selected.end();
    }
    // Another grid speaks the protocol through its editor.
    ISerializableListDragSource* source = dynamic_cast<ISerializableListDragSource*>(iSource);
    // The grid widget is the drag's source object, but its editor implements the protocol, so the
    // editor is asked when the widget does not answer itself.
    if (auto* grid = dynamic_cast<TPlaybackGrid*>(iSource); grid && !source)
        source = dynamic_cast<ISerializableListDragSource*>(grid->EditHandler());
    if (source)
        return source->HasDragData(IID_IPlaylist);
    return true;
}

void TPlaybackGridEditor::GridDrop(const QMimeData* iData, QObject* iSource, int iRow, TGridDropMode iMode,
                                   Qt::KeyboardModifiers iModifiers)
{
    // The check is made again on the drop with its final row, which may differ from the last row
    // the drag hovered over.
    if (!GridDragOver(iData, iSource, iRow, iMode))
        return;
    DropData(iData, iSource, iRow, iMode, iModifiers);
}

bool TPlaybackGridEditor::HasDragData(const QUuid& iListGUID) { return iListGUID == IID_IPlaylist; }

// Throws for any list type but IID_IPlaylist. Returns null when the drag's items have not arrived
// yet, so a taker has to allow for that.
Ref<ISerializableList> TPlaybackGridEditor::GetDragData(const QUuid& iListGUID)
{
    if (iListGUID != IID_IPlaylist)
        throw Exception(u"Invalid data type"_s);
    // With no drag running there is nothing prepared, so the selection is read directly.
    if (!fDragging)
        return ReadSelectionNow();
    // A drop from a drag of ours gets what the drag read; before that has come, the drop is
    // refused rather than wait for the automation on the GUI thread.
    if (!fDragSelection) {
        GuiLogWarning(u"The dragged items were still being read; the drop was refused"_s);
        return {};
    }
    // The drag holds copies already; each taker gets its own, so two lists never share an item.
    Ref<IPlaylist> copies = FactoryOf(fInstance)->CreatePlaylist();
    for (int i = 0; i < fDragSelection->GetCount(); ++i)
        copies->AddWithMetadata(QueryRef<IPlaylistItem>(fDragSelection->GetItem(i)->Clone().get()).get(),
                                fDragSelection->GetMetadata(i).get());
    return QueryRef<ISerializableList>(copies);
}

// True means the key is used up. Ctrl+P counts as used even when the user lacks the right to it,
// whereas Delete without a focused item is passed on.
bool TPlaybackGridEditor::GridKeyPressed(QKeyEvent* iEvent)
{
    if (iEvent == QKeySequence::Copy)
        CopySelection();
    else if (iEvent == QKeySequence::Cut)
        CutSelection();
    else if (iEvent == QKeySequence::Paste)
        PasteFromClipboard();
    else if (iEvent->key() == Qt::Key_P && iEvent->modifiers() == Qt::ControlModifier) {
        if (UserCan(utItemProperties))
            OpenSelectionPFL();
    } else if (iEvent->key() == Qt::Key_Delete && FocusedRowData()) {
        DeleteSelectedItems();
    } else
        return false;
    return true;
}

// Commands -----------------------------------------------------------------------------------

void TPlaybackGridEditor::MoveFocused(int iDelta, bool iToUpcoming)
{
    // With iToUpcoming set the item goes to the front of the upcoming ones and iDelta plays no
    // part; otherwise it moves by iDelta places.
    const TGridRow* focused = FocusedRowData();
    if (!focused)
        return;
    const std::int64_t id = focused->ItemID;
    Edit(
        "Move",
        [id, iDelta, iToUpcoming](IPlaybackControl* iControl) {
            const int index = iControl->IndexOfID(TObjectID(id));
            if (index < 0)
                return;
            if (iToUpcoming) {
                // An item from before the upcoming ones leaves a gap there, so the place is one less.
                const int upcoming = UpcomingIndex(iControl);
                if (index > 0)
                    iControl->Move(index,
                                   std::clamp(index < upcoming ? upcoming - 1 : upcoming, 0, iControl->GetCount() - 1));
            } else if (index + iDelta >= 0 && index + iDelta < iControl->GetCount()) {
                // A step beyond either end is dropped, not clamped or wrapped: moving the first
                // item up does nothing.
                iControl->Move(index, index + iDelta);
            }
        },
        [this] { fGrid->ScrollToRow(fGrid->FocusedRow(), false); });
}

void TPlaybackGridEditor::MoveCursor(int iDelta)
{
    const int count = fGrid->RowCount();
    if (count == 0)
        return;
    const int focused = fGrid->FocusedRow();
    // The cursor wraps around. With 10 rows, one down from row 9 gives row 0, and one up from row
    // 0 gives row 9. Without a focus, down starts at the first row and up at the last.
    int row = focused + iDelta;
    if (focused < 0 || row < 0 || row >= count)
        row = iDelta < 0 ? count - 1 : 0;
    fGrid->SetFocusedRow(row, true);
    fGrid->ScrollToRow(row, false);
}

void TPlaybackGridEditor::FocusCurrent()
{
    // From the rows and the players as the grid last polled them, never from the control, which
    // the edit queue's thread may be changing this very moment.
    fGrid->setFocus(Qt::OtherFocusReason);
    // The first row from the top whose item is playing or fading wins; during a crossfade that is
    // the upper of the two. With none, the grid has the keyboard focus but its focused row stays.
    for (int r = 0; r < fGrid->RowCount(); ++r) {
        if (fGrid->IsUnderrunRow(r))
            continue;
        const TPlayerState state = fGrid->PlayerStateOfItem(fGrid->RowData(r)->ItemID);
        if (state == psPlaying || state == psFading) {
            fGrid->SetFocusedRow(r, true);
            fGrid->ScrollToRow(r, true);
            return;
        }
    }
}

// Like Edit, but hands iRun the selected items, looked up from their IDs when the edit runs.
// Nothing is posted without a selection. Items can disappear in between, so a callback that takes
// the first one has to test for an empty list.
void TPlaybackGridEditor::EditSelection(
    const char* iWhat, std::function<void(IPlaybackControl*, const std::vector<Ref<IPlaylistItem>>&)> iRun)
{
    const std::vector<std::int64_t> ids = SelectedIDs();
    if (ids.empty())
        return;
    Edit(iWhat, [ids, run = std::move(iRun)](IPlaybackControl* iControl) { run(iControl, ItemsOfIDs(iControl, ids)); });
}

void TPlaybackGridEditor::SetStateOfSelection(TPlaylistItemState iState)
{
    EditSelection("Item state", [iState](IPlaybackControl* iControl, const std::vector<Ref<IPlaylistItem>>& iItems) {
        for (const Ref<IPlaylistItem>& item : iItems)
            iControl->SetItemState(item.get(), iState);
    });
}

void TPlaybackGridEditor::SetStateOfAll(TPlaylistItemState iState)
{
    Edit("Item state", [iState](IPlaybackControl* iControl) {
        for (int i = 0; i < iControl->GetCount(); ++i)
            iControl->SetItemState(iControl->GetItem(i).get(), iState);
    });
}

// A toggle is decided item by item from its own state, not once for the selection: of a linked and
// an unlinked item, the first becomes unlinked and the second linked.
void TPlaybackGridEditor::SetLinked(int iHow)
{
    EditSelection("Link", [iHow](IPlaybackControl*, const std::vector<Ref<IPlaylistItem>>& iItems) {
        for (const Ref<IPlaylistItem>& item : iItems) {
            // The options are a copy, so the change takes effect through SetOptions; the other
            // flags go back as they were read.
            TPlaylistItemOptions options = item->GetOptions();
            options.Set(pioLinked, Apply(iHow, options.Contains(pioLinked)));
            item->SetOptions(options);
        }
    });
}

// Expansion belongs to the grid, not to the playlist, so it is changed directly and not through
// the edit queue. With howToggle each row flips from its own state.
void TPlaybackGridEditor::SetExpandedRows(bool iAll, int iHow)
{
    const std::vector<int> selected = fGrid->SelectedRows();
    for (int r = 0; r < fGrid->RowCount(); ++r)
        if (iAll || std::find(selected.begin(), selected.end(), r) != selected.end())
            fGrid->SetExpanded(r, Apply(iHow, fGrid->IsExpanded(r)));
}

// The menu sets the first item alone (iFirstOnly true); the TIMING command sets the whole
// selection.
void TPlaybackGridEditor::SetTimingOfSelection(TTiming iTiming, bool iFirstOnly)
{
    EditSelection("Timing", [iTiming, iFirstOnly](IPlaybackControl*, const std::vector<Ref<IPlaylistItem>>& iItems) {
        for (const Ref<IPlaylistItem>& item : iItems) {
            item->SetTiming(iTiming);
            if (iFirstOnly)
                break;
        }
    });
}

void TPlaybackGridEditor::ChangeGuiOption(TPlaylistGUIOption iOption, int iHow)
{
    TPlaylistGUIOptions options = fGrid->Options();
    options.Set(iOption, Apply(iHow, options.Contains(iOption)));
    fGrid->SetOptions(options, true);
}

void TPlaybackGridEditor::ChangeProgressBarOption(TProgressBarOption iOption, int iHow)
{
    TProgressBarOptions options = fGrid->ProgressBarOptions();
    options.Set(iOption, Apply(iHow, options.Contains(iOption)));
    fGrid->SetProgressBarOptions(options);
}

// Runs a text command addressed to this playlist and tells whether it was recognized. True does
// not promise an effect: a known command with an unknown option name, or a player command without
// a focused item, is used up and changes nothing.
bool TPlaybackGridEditor::ExecuteCommand(const QString& iText)
{
    // The index counts from 0, the command from 1. The closing space matters: the prefix "PLAYLIST
    // 1 " does not match a command for playlist 10.
    const QString prefix = u"PLAYLIST %1 "_s.arg(fControl->GetIndex() + 1);
    if (!iText.startsWith(prefix) && !iText.startsWith(u"PLAYER "_s))
        return false;
    // Empty for texts that begin with PLAYER, which skips the table of words and leaves them to
    // the pattern further down.
    const QString word = iText.startsWith(prefix) ? iText.mid(prefix.size()) : QString();
    const bool focused = FocusedRowData() != nullptr;

    // Words without arguments, in the order they are tried; entries needing a focused item
    // match nothing without one.
    struct TWord {
        const char* Text;
        bool NeedsFocus;
        std::function<void()> Run;
    };
    // The whole rest of the text has to equal an entry, so RECYCLE does not catch RECYCLE ALL. The
    // lambdas capture by reference and are run before this method returns; the work they post
    // captures its own values.
    const std::vector<TWord> words {
        {"MOVE DOWN", true, [&] { MoveFocused(1, false); }},
        {"MOVE UP", true, [&] { MoveFocused(-1, false); }},
        {"MOVE NEXT", true, [&] { MoveFocused(0, true); }},
        {"CURSOR UP", false, [&] { MoveCursor(-1); }},
        {"CURSOR DOWN", false, [&] { MoveCursor(1); }},
        {"CURSOR CURRENT", false, [&] { FocusCurrent(); }},
        {"CURSOR CLEAR", false, [&] { fGrid->ClearSelection(); }},
        {"COPY", false, [&] { CopySelection(); }},
        {"CUT", false, [&] { CutSelection(); }},
        {"PASTE", false, [&] { PasteFromClipboard(); }},
        {"EDIT", true, [&] { if (OnEditItem) OnEditItem(); }},
        {"DELETE", true, [&] { DeleteSelectedItems(); }},
        {"MARKASPLAYED", false, [&] { SetStateOfSelection(pisSkipped); }},
        {"RECYCLE", false, [&] { SetStateOfSelection(pisNormal); }},
        {"RECYCLE ALL", false, [&] { SetStateOfAll(pisNormal); }},
        {"SKIPTOHERE", false, [&] { SkipOrRecycleFromSelection(true); }},
        {"RECYCLEFROMHERE", false, [&] { SkipOrRecycleFromSelection(false); }},
        {"LOAD", false, [&] { if (OnPlaylistContentCommand) OnPlaylistContentCommand(pccOpen); }},
        {"INSERT", false, [&] { if (OnPlaylistContentCommand) OnPlaylistContentCommand(pccInsert); }},
        {"APPEND", false, [&] { if (OnPlaylistContentCommand) OnPlaylistContentCommand(pccAppend); }},
        {"SAVE", false, [&] { if (OnPlaylistContentCommand) OnPlaylistContentCommand(pccSave); }},
        {"LINK", false, [&] { SetLinked(howOn); }},
        {"UNLINK", false, [&] { SetLinked(howOff); }},
        {"LINK/UNLINK", false, [&] { SetLinked(howToggle); }},
        {"EXPAND", false, [&] { SetExpandedRows(false, howOn); }},
        {"COLLAPSE", false, [&] { SetExpandedRows(false, howOff); }},
        {"EXPAND/COLLAPSE", false, [&] { SetExpandedRows(false, howToggle); }},
        {"EXPAND ALL", false, [&] { SetExpandedRows(true, howOn); }},
        {"COLLAPSE ALL", false, [&] { SetExpandedRows(true, howOff); }},
        {"CLEAROVERLAY", false, [&] { fGrid->SetOverlayText(QString()); }},
        {"EXTRAPFL ON", true, [&] { ExtraPFLCommand(howOn); }},
        {"EXTRAPFL OFF", true, [&] { ExtraPFLCommand(howOff); }},
        {"EXTRAPFL ON/OFF", true, [&] { ExtraPFLCommand(howToggle); }},
        {"HOOKSTOCARTWALL", false, [&] { HooksToCartwall(); }},
    };
    if (!word.isEmpty())
        for (const TWord& w : words)
            if (word == QLatin1String(w.Text) && (!w.NeedsFocus || focused)) {
                w.Run();
                return true;
            }

    // Anchors the pattern at the start and escapes the prefix, so its characters are taken
    // literally. There is no anchor at the end: a pattern that must cover the whole text brings
    // its own $.
    const auto match = [&](const QString& iPattern) {
        return QRegularExpression(u"^"_s + QRegularExpression::escape(prefix) + iPattern).match(iText);
    };
    // The name is everything after the blanks, so a file name may contain spaces.
    if (QRegularExpressionMatch m = match(u"SAVEAS\\s+(.+)$"_s); m.hasMatch()) {
        fControl->ContentSaveAsFile(m.captured(1), nullptr, nullptr);
        return true;
    }
    // The default only fills the variable: the timing is applied when the name was found.
    if (QRegularExpressionMatch m = match(u"TIMING\\s+(\\S+)$"_s); m.hasMatch()) {
        TTiming timing = timNormal;
        if (TEnum<TTiming>::TryFromKey(m.captured(1), timing, false))
            SetTimingOfSelection(timing, false);
        return true;
    }
    // The $ makes the last group take the full word: in "X ON/OFF" the alternative ON fails at the
    // slash, and the third one matches. The group before it gives X.
    if (QRegularExpressionMatch m = match(u"GUIOPTION\\s+(.*)\\s+(ON|OFF|ON/OFF)$"_s); m.hasMatch()) {
        TPlaylistGUIOption option = plgoSaveConfirmation;
        if (TEnum<TPlaylistGUIOption>::TryFromKey(m.captured(1), option, false))
            ChangeGuiOption(option, HowOf(m.captured(2)));
        return true;
    }
    if (QRegularExpressionMatch m = match(u"PROGRESSBAR\\s+(.*)\\s+(ON|OFF|ON/OFF)$"_s); m.hasMatch()) {
        TProgressBarOption option = pboEnabled;
        if (TEnum<TProgressBarOption>::TryFromKey(m.captured(1), option, false))
            ChangeProgressBarOption(option, HowOf(m.captured(2)));
        return true;
    }
    const QString playerPrefix = u"PLAYER %1-"_s.arg(fControl->GetIndex() + 1);
    if (QRegularExpressionMatch m
        = QRegularExpression(u"^"_s + QRegularExpression::escape(playerPrefix) + u"(\\d) LOAD"_s).match(iText);
        m.hasMatch()) {
        // For the first playlist, "PLAYER 1-2 LOAD" gives player 1, counted from 0. The pattern
        // takes a single digit; a 0 becomes -1, which the range test in the edit turns away.
        const int player = m.captured(1).toInt() - 1;
        const TGridRow* focused = FocusedRowData();
        if (!focused)
            return true;
        // The player opens the item: never on the GUI thread.
        const std::int64_t id = focused->ItemID;
        fEdits.PostQueued("Player load", [id, player](IPlaybackControl* iControl) {
            const int index = iControl->IndexOfID(TObjectID(id));
            // Tested inside the edit, where the item's index and the number of players are those
            // that hold when the player is opened.
            if (index < 0 || player < 0 || player >= iControl->GetPlayerCount())
                return;
            const Ref<IPlaylistItem> item = iControl->GetItem(index);
            iControl->GetPlayer(player)->Open(item.get(), iControl->GetMetadataOfItem(item.get()).get(), nullptr);
        });
        return true;
    }
    // The blank after the word keeps this pattern from catching SETOVERLAYTIMEOUT, which is
    // handled next.
    if (QRegularExpressionMatch m = match(u"SETOVERLAY (.*)"_s); m.hasMatch()) {
        fGrid->SetOverlayText(m.captured(1));
        return true;
    }
    if (QRegularExpressionMatch m = match(u"SETOVERLAYTIMEOUT (\\d+) (.*)"_s); m.hasMatch()) {
        // The number comes from a remote: one too large to count in milliseconds (or beyond any
        // sensible overlay) is refused with a word in the log and leaves the overlay as it is.
        constexpr qint64 kMaxOverlaySeconds = 7 * 24 * 60 * 60;
        bool ok = false;
        // A number too large for 64 bits leaves ok false and the value 0. Therefore ok is tested
        // before the value: otherwise such a number would pass for 0 and clear the overlay. The
        // largest accepted value is 604800 seconds, or 604800000 ms.
        const qint64 seconds = m.captured(1).toLongLong(&ok);
        if (!ok || seconds > kMaxOverlaySeconds) {
            const QString text = u"SETOVERLAYTIMEOUT: %1 is not a number of seconds from 0 to %2"_s.arg(m.captured(1)).arg(
                kMaxOverlaySeconds);
            if (ISystemLog* log = fInstance ? fInstance->GetSystemLog() : nullptr)
                log->Log(lcError, text);
            else
                GuiLogError(text);
            return true;
        }
        // No time at all shows nothing: the overlay is over as soon as it is set.
        if (seconds == 0)
            fGrid->SetOverlayText(QString());
        else
            fGrid->SetOverlayText(m.captured(2), seconds * 1000);
        return true;
    }
    return false;
}

// Context menu -------------------------------------------------------------------------------

namespace {

// iName becomes the object name by which MenuAction finds the entry. The click handler keeps the
// bare pointer, so it has to outlive the menu; the callers pass string literals.
QAction* AddAction(QMenu* iMenu, const char* iName, const QString& iCaption, std::function<void()> iRun)
{
    QAction* action = iMenu->addAction(iCaption);
    action->setObjectName(QString::fromLatin1(iName));
    QObject::connect(action, &QAction::triggered, iMenu,
                     [iName, run = std::move(iRun)] { GuiGuarded(iName, [&] { run(); }); });
    return action;
}

// A submenu of one check item per value of E (those iShown lets through), the value's ordinal in
// the item's data.
template <class E>
QMenu* AddEnumMenu(QMenu* iMenu, const char* iName, const QString& iTitle, const std::function<bool(E)>& iShown,
                   const std::function<void(E)>& iClick, bool iRadio)
{
    QMenu* sub = iMenu->addMenu(iTitle);
    sub->menuAction()->setObjectName(QString::fromLatin1(iName));
    // An action group is exclusive by default, so a radio menu shows one checked value; without a
    // group the items are checked independently.
    auto* group = iRadio ? new QActionGroup(sub) : nullptr;
    for (int o = 0; o < EnumValueCount<E>; ++o) {
        const E value = TEnum<E>::FromOrd(o);
        if (iShown && !iShown(value))
            continue;
        QAction* action = sub->addAction(TranslateText(TEnum<E>::ToCaption(value).toStdString()));
        action->setCheckable(true);
        action->setData(o);
        if (group)
            group->addAction(action);
        // The handler receives the value, not the new check mark. Qt flips the mark on the click,
        // and UpdatePopupMenu sets it from the real state before the menu opens again.
        QObject::connect(action, &QAction::triggered, sub, [iName, iClick, value] {
            GuiGuarded(iName, [&] { iClick(value); });
        });
    }
    return sub;
}

// Sets the marks of a menu built by AddEnumMenu. E must be the same enumeration as there, as the
// ordinals in the items are turned back into its values. Entries without data are left alone.
template <class E, class S>
void CheckEnumMenu(QMenu* iMenu, const S& iSet)
{
    for (QAction* action : iMenu->actions())
        if (action->data().isValid())
            action->setChecked(iSet.Contains(TEnum<E>::FromOrd(action->data().toInt())));
}

}  // namespace

// Called once, from the constructor; visibility and check marks are set later, at each opening.
// UpdatePopupMenu uses what MenuAction finds without testing for null, so an entry renamed or
// removed here has to be changed there too.
void TPlaybackGridEditor::BuildPopupMenu()
{
    // The menu's entries call the editor: it is the editor's, not the grid's.
    fPopupMenu = new QMenu;
    QMenu* m = fPopupMenu;
    AddAction(m, "fMIExtraPFL", TranslateText("PFL"), [this] { OpenSelectionPFL(); })
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    m->addSeparator();
    QMenu* autoMix = m->addMenu(TranslateText("Auto Mix"));
    autoMix->menuAction()->setObjectName(u"fMIAutoMix"_s);
    AddAction(autoMix, "fMIAutoAutoMix", TranslateText("Update when playlist changes"), [this] {
        Edit("Auto Mix", [](IPlaybackControl* iControl) {
            // The new value comes from the control's options at the time of the edit, not from the
            // check mark, which shows the state from when the menu opened.
            TPlaybackControlOptions options = iControl->GetOptions();
            options.Set(plcoAutoMix, !options.Contains(plcoAutoMix));
            iControl->SetOptions(options);
        });
    })->setCheckable(true);
    autoMix->addSeparator();
    AddAction(autoMix, "fMIAutoMixSelection", TranslateText("Mix Selection"), [this] {
        const std::vector<std::int64_t> ids = SelectedIDs();
        // Automatic mixing runs on a separate list of the selected items, so they are treated as
        // neighbours and unselected items between them take no part.
        const Ref<IPlaylist> selection = FactoryOf(fInstance)->CreatePlaylist();
        Edit("Auto Mix", [ids, selection](IPlaybackControl* iControl) {
            for (const Ref<IPlaylistItem>& item : ItemsOfIDs(iControl, ids))
                selection->AddWithMetadata(item.get(), iControl->GetMetadataOfItem(item.get()).get());
            selection->AutoMix();
        });
    });
    AddAction(autoMix, "fMIAutoMixEntirePlaylist", TranslateText("Mix Entire Playlist"), [this] {
        Edit("Auto Mix", [](IPlaybackControl* iControl) { iControl->AutoMix(); });
    });
    autoMix->addSeparator();
    AddAction(autoMix, "fMIAutoMixResetSelection", TranslateText("Reset Selection"), [this] { RevertAutoMix(false); });
    AddAction(autoMix, "fMIAutoMixResetEntirePlaylist", TranslateText("Reset Entire Playlist"), [this] { RevertAutoMix(true); });
    autoMix->addSeparator();
    AddAction(autoMix, "fMIAutoMixLockSelection", TranslateText("Lock Selection"), [this] { SetAutoMixLock(true); });
    AddAction(autoMix, "fMIAutoMixUnlockSelection", TranslateText("Unlock Selection"), [this] { SetAutoMixLock(false); });
    m->addSeparator();
    AddAction(m, "fMIContainer", TranslateText("Create Container"), [this] { CreateContainer(false); });
    AddAction(m, "fMIMultiTrackContainer", TranslateText("Create Multi-Track Container"), [this] { CreateContainer(true); });
    AddAction(m, "fMIHookContainer", TranslateText("Create Hook Container"), [this] {
        ReadSelectionCopies("Create Hook Container", [this](Ref<IPlaylist> iCopies, std::vector<std::int64_t> iIDs) {
            // InsertAtLowest takes a playlist, so the single container is wrapped in a list of
            // one.
            const Ref<IPlaylist> one = FactoryOf(fInstance)->CreatePlaylist();
            one->Add(FactoryOf(fInstance)->CreateHookContainer(iCopies.get()).get());
            InsertAtLowest(std::move(iIDs), one);
        });
    });
    AddAction(m, "fMICreateHooks", TranslateText("Create Individual Hooks"), [this] {
        ReadSelectionCopies("Create Individual Hooks", [this](Ref<IPlaylist> iCopies, std::vector<std::int64_t> iIDs) {
            InsertAtLowest(std::move(iIDs), CreateHooks(iCopies.get()));
        });
    });
    AddAction(m, "fMIHookToCart", TranslateText("Add Hook to Cartwall"), [this] { HooksToCartwall(); });
    AddAction(m, "fMIUnpack", TranslateText("Unpack Embedded Playlist"), [this] {
        // The menu hides this entry unless one embedded item is selected, but the selection is
        // checked again on the click; more or fewer than one item raises an error.
        if (SelectedIDs().size() != 1)
            throw Exception(u"Unpack Embedded Playlist needs exactly one selected item"_s);
        EditSelection("Unpack", [](IPlaybackControl* iControl, const std::vector<Ref<IPlaylistItem>>& iItems) {
            if (!iItems.empty())
                iControl->UnpackEmbeddedPlaylist(iItems.front().get());
        });
    });
    m->addSeparator();
    QMenu* thisPlaylist = m->addMenu(TranslateText("This Playlist..."));
    thisPlaylist->menuAction()->setObjectName(u"fMIThisPlaylist"_s);
    for (int o = 0; o < EnumValueCount<TPlaylistContentCommand>; ++o) {
        const auto command = TEnum<TPlaylistContentCommand>::FromOrd(o);
        // These entries all share one object name, so MenuAction cannot tell them apart; nothing
        // here looks them up by name.
        AddAction(thisPlaylist, "This Playlist",
                  TranslateText(TEnum<TPlaylistContentCommand>::ToCaption(command).toStdString()), [this, command] {
                      if (OnPlaylistContentCommand)
                          OnPlaylistContentCommand(command);
                  });
    }
    thisPlaylist->addSeparator();
    AddAction(thisPlaylist, "fMIPlaylistPFL", TranslateText("PFL"), [this] {
        // The missing ID list stands for the entire playlist, where OpenSelectionPFL passes the
        // selected IDs.
        ReadItems("Playlist PFL", std::nullopt,
                  [this](Ref<IPlaylist> iAll) { OpenPFL(iAll.get(), TranslateText("Playlist PFL")); });
    });
    AddAction(thisPlaylist, "fMIPlaylistErrorCheck", TranslateText("Check for errors"), [this] { CheckForErrors(); });
    m->addSeparator();
    // plcoAllowAutomation is not offered as an entry; UpdatePopupMenu uses it to decide whether
    // Automation is shown.
    AddEnumMenu<TPlaybackControlOption>(
        m, "fMIPlaybackControlOptions", TranslateText("Options"),
        [](TPlaybackControlOption o) { return o != plcoAllowAutomation; },
        [this](TPlaybackControlOption o) {
            Edit("Playlist option", [o](IPlaybackControl* iControl) {
                TPlaybackControlOptions options = iControl->GetOptions();
                options.Set(o, !options.Contains(o));
                iControl->SetOptions(options);
            });
        },
        false);
    AddEnumMenu<TPlaylistGUIOption>(
        m, "fMIPlaylistGUIOptions", TranslateText("GUI Options"), {},
        [this](TPlaylistGUIOption o) { ChangeGuiOption(o, howToggle); }, false);
    AddEnumMenu<TProgressBarOption>(
        m, "fMIProgressBarOptions", TranslateText("Progress Bar"), {},
        [this](TProgressBarOption o) { ChangeProgressBarOption(o, howToggle); }, false);
    m->addSeparator();
    QAction* automation = AddAction(m, "fMIAutomation", TranslateText("Automation"), [this] {
        fEdits.PostQueued("Automation", [](IPlaybackControl* iControl) { iControl->SetAutomation(!iControl->GetAutomation()); });
    });
    automation->setCheckable(true);
    m->addSeparator();
    // The shortcuts of copy, cut, paste, delete and PFL name the same keys that GridKeyPressed
    // handles; a key changed in one place has to be changed in the other.
    AddAction(m, "fMICopy", TranslateText("Copy"), [this] { CopySelection(); })->setShortcut(QKeySequence::Copy);
    AddAction(m, "fMICut", TranslateText("Cut"), [this] { CutSelection(); })->setShortcut(QKeySequence::Cut);
    AddAction(m, "fMIPaste", TranslateText("Paste"), [this] { PasteFromClipboard(); })->setShortcut(QKeySequence::Paste);
    m->addSeparator();
    AddAction(m, "fMIDeleteItem", TranslateText("Delete"), [this] { DeleteSelectedItems(); })->setShortcut(QKeySequence(Qt::Key_Delete));
    AddAction(m, "fMISkip", TranslateText("Skip"), [this] { SetStateOfSelection(pisSkipped); });
    AddAction(m, "fMISkipToHere", TranslateText("Skip to here"), [this] { SkipOrRecycleFromSelection(true); });
    AddAction(m, "fMIRecycle", TranslateText("Recycle"), [this] { SetStateOfSelection(pisNormal); });
    AddAction(m, "fMIRecycleFromHere", TranslateText("Recycle from here"), [this] { SkipOrRecycleFromSelection(false); });
    m->addSeparator();
    AddEnumMenu<TPlaylistItemOption>(
        m, "fMIItemOptions", TranslateText("Item Options"), {},
        [this](TPlaylistItemOption o) {
            EditSelection("Item option", [o](IPlaybackControl*, const std::vector<Ref<IPlaylistItem>>& iItems) {
                // Changes the first item alone, which fits the menu: the entry is shown for a
                // single selection. The test covers an item that went before the edit ran.
                if (iItems.empty())
                    return;
                TPlaylistItemOptions options = iItems.front()->GetOptions();
                options.Set(o, !options.Contains(o));
                iItems.front()->SetOptions(options);
            });
        },
        false);
    AddEnumMenu<TTiming>(m, "fMITiming", TranslateText("Timing"), {},
                         [this](TTiming t) { SetTimingOfSelection(t, true); }, true);
    m->addSeparator();
    AddAction(m, "fMIMassEditItem", TranslateText("Mass Edit"), [this] { RunMassEdit(); });
    QAction* properties = AddAction(m, "fMIEditItem", TranslateText("Properties"), [this] {
        if (OnEditItem)
            OnEditItem();
    });
    QFont bold = properties->font();
    bold.setBold(true);
    properties->setFont(bold);
    m->setDefaultAction(properties);
}

// Searches the menu and its submenus in depth and returns the first action of that name, or null.
// A submenu is found under the name given to its menuAction, which is tested before its entries.
QAction* TPlaybackGridEditor::MenuAction(const QString& iName) const
{
    std::function<QAction*(QMenu*)> find = [&](QMenu* iMenu) -> QAction* {
        for (QAction* action : iMenu->actions()) {
            if (action->objectName() == iName)
                return action;
            if (action->menu())
                if (QAction* found = find(action->menu()))
                    return found;
        }
        return nullptr;
    };
    return find(fPopupMenu);
}

void TPlaybackGridEditor::UpdatePopupMenu()
{
    // From the grid's rows and the control's published state alone: the menu opens at once also
    // while the automation holds the control inside an open.
    const std::vector<const TGridRow*> selection = SelectedRowData();
    const TGridRow* focused = FocusedRowData();
    // One copy serves the whole update, so the marks of the options agree with each other.
    const TPlaybackControlState state = fControl->GetPublishedState();
    const bool itemProperties = UserCan(utItemProperties);
    const bool runtimeOptions = UserCan(utRuntimePlaylistOptions);

    QAction* automation = MenuAction(u"fMIAutomation"_s);
    automation->setVisible(state.Options.Contains(plcoAllowAutomation));
    // The flag itself is read without the lock; the published state may lag behind it.
    automation->setChecked(fControl->GetAutomation());

    MenuAction(u"fMIDeleteItem"_s)->setVisible(focused != nullptr);
    MenuAction(u"fMICopy"_s)->setEnabled(focused != nullptr);
    MenuAction(u"fMICut"_s)->setEnabled(focused != nullptr);
    MenuAction(u"fMIPaste"_s)->setEnabled(fControl->CanPasteFromClipboard());

    bool skip = false;
    bool recycle = false;
    // A mixed selection sets both flags and shows both entries: with one played and one open item,
    // Skip is there for the second and Recycle for the first.
    for (const TGridRow* row : selection)
        (row->Played || row->Skipped ? recycle : skip) = true;
    MenuAction(u"fMISkip"_s)->setVisible(skip);
    MenuAction(u"fMIRecycle"_s)->setVisible(recycle);

    // Properties and Mass Edit exclude each other: one selected item shows the first, two or more
    // the second, none neither.
    MenuAction(u"fMIEditItem"_s)->setVisible(itemProperties && selection.size() == 1);
    MenuAction(u"fMIMassEditItem"_s)->setVisible(itemProperties && selection.size() > 1);
    MenuAction(u"fMIContainer"_s)->setVisible(!selection.empty());
    MenuAction(u"fMIMultiTrackContainer"_s)->setVisible(!selection.empty());
    MenuAction(u"fMIAutoAutoMix"_s)->setChecked(state.Options.Contains(plcoAutoMix));
    MenuAction(u"fMIHookContainer"_s)->setVisible(!selection.empty());
    MenuAction(u"fMICreateHooks"_s)->setVisible(!selection.empty());
    MenuAction(u"fMIHookToCart"_s)->setVisible(!selection.empty() && Cartwall);
    MenuAction(u"fMIUnpack"_s)->setVisible(selection.size() == 1 && selection.front()->Embedded);
    QAction* pfl = MenuAction(u"fMIExtraPFL"_s);
    // A selection of several items can be opened whatever they are; otherwise the focused item has
    // to be playable.
    pfl->setVisible(itemProperties && (selection.size() > 1 || (focused && focused->Playable)));
    pfl->setText(selection.size() < 2 ? TranslateText("PFL") : TranslateText("Selection PFL"));
    MenuAction(u"fMIPlaylistPFL"_s)->setVisible(itemProperties && fGrid->RowCount() > 0);

    QAction* itemOptions = MenuAction(u"fMIItemOptions"_s);
    QAction* timing = MenuAction(u"fMITiming"_s);
    const bool single = selection.size() == 1;
    bool singleOpen = false;
    if (single) {
        // Item options are offered while the item is still to come; once it is played or skipped
        // they are hidden, though its timing stays visible.
        singleOpen = !selection.front()->Played && !selection.front()->Skipped;
        CheckEnumMenu<TPlaylistItemOption>(itemOptions->menu(), selection.front()->Options);
        // The single timing is wrapped in a set, so the same function that marks option sets can
        // mark this radio menu.
        CheckEnumMenu<TTiming>(timing->menu(), TTimings {selection.front()->Timing});
    }
    itemOptions->setVisible(singleOpen);
    timing->setVisible(single);
    MenuAction(u"fMISkipToHere"_s)->setVisible(single);
    MenuAction(u"fMIRecycleFromHere"_s)->setVisible(single);

    QAction* controlOptions = MenuAction(u"fMIPlaybackControlOptions"_s);
    QAction* guiOptions = MenuAction(u"fMIPlaylistGUIOptions"_s);
    QAction* progressOptions = MenuAction(u"fMIProgressBarOptions"_s);
    CheckEnumMenu<TPlaybackControlOption>(controlOptions->menu(), state.Options);
    CheckEnumMenu<TPlaylistGUIOption>(guiOptions->menu(), fGrid->Options());
    CheckEnumMenu<TProgressBarOption>(progressOptions->menu(), fGrid->ProgressBarOptions());
    for (QAction* action : {controlOptions, guiOptions, progressOptions})
        action->setVisible(runtimeOptions);
}

// The state is brought up to date first, because popup shows the menu and returns without waiting
// for a choice.
void TPlaybackGridEditor::GridContextMenu(const QPoint& iGlobalPos)
{
    UpdatePopupMenu();
    fPopupMenu->popup(iGlobalPos);
}

void TPlaybackGridEditor::CreateContainer(bool iMultiTrack)
{
    ReadSelectionCopies(iMultiTrack ? "Create Multi-Track Container" : "Create Container",
                        [this, iMultiTrack](Ref<IPlaylist> iCopies, std::vector<std::int64_t> iIDs) {
                            MakeContainer(iMultiTrack, iCopies.get(), std::move(iIDs));
                        });
}

// Puts copies of the selection into a new container, inserts it before the first original and
// offers to delete the originals. A refusal leaves both in the playlist.
void TPlaybackGridEditor::MakeContainer(bool iMultiTrack, IPlaylist* iCopies, std::vector<std::int64_t> iIDs)
{
    Ref<IPlaylistItem> made;
    if (iMultiTrack) {
        const Ref<TMultiTrackContainerPlaylistItem> container = Create<TMultiTrackContainerPlaylistItem>(fInstance);
        container->GetPlaylist()->AddPlaylist(iCopies, 0, false, 0, 0, 0, nullptr);
        made = container;
    } else {
        const Ref<IContainerLikePlaylistItem> container = QueryRef<IContainerLikePlaylistItem>(
            FactoryOf(fInstance)->CreateObjectByClassID(IID_IPlaylistItem, u"Container"_s).get());
        // The factory creates this class by name, and the result may be missing or lack the
        // container interface; both end here before anything is inserted.
        if (!container)
            throw Exception(u"Invalid class ID: Container"_s);
        container->SetTitle(TranslateText("Container"));
        const Ref<IPlaylist> inner = container->GetPlaylist();
        for (int i = 0; i < iCopies->GetCount(); ++i)
            inner->Add(iCopies->GetItem(i).get());
        made = container;
    }
    const Ref<IPlaylist> one = FactoryOf(fInstance)->CreatePlaylist();
    one->Add(made.get());
    // The IDs are passed as a copy, since the deletion below needs them again. The insertion is
    // posted before the question and so ahead of the deletion: it finds its place by the
    // originals.
    InsertAtLowest(iIDs, one);
    if (Confirm(TranslateText("Container has been created. Delete original items?"), true))
        Edit("Container", [ids = std::move(iIDs)](IPlaybackControl* iControl) {
            for (std::int64_t id : ids) {
                const int index = iControl->IndexOfID(TObjectID(id));
                if (index >= 0)
                    iControl->Delete(index);
            }
        });
}

void TPlaybackGridEditor::SetAutoMixLock(bool iLocked)
{
    EditSelection("Auto Mix lock", [iLocked](IPlaybackControl*, const std::vector<Ref<IPlaylistItem>>& iItems) {
        for (const Ref<IPlaylistItem>& item : iItems) {
            item->SetAutoMixLocked(iLocked);
            item->SetCustomized(true);
        }
    });
}

void TPlaybackGridEditor::RevertAutoMix(bool iAll)
{
    if (!iAll) {
        EditSelection("Auto Mix reset", [](IPlaybackControl*, const std::vector<Ref<IPlaylistItem>>& iItems) {
            for (const Ref<IPlaylistItem>& item : iItems)
                item->RevertSnapshot();
        });
        return;
    }
    Edit("Auto Mix reset", [](IPlaybackControl* iControl) {
        for (int i = 0; i < iControl->GetCount(); ++i)
            iControl->GetItem(i)->RevertSnapshot();
    });
}

// Works from the first selected item alone. The menu offers this for a single selection, but a
// remote command can arrive with several rows selected.
void TPlaybackGridEditor::SkipOrRecycleFromSelection(bool iSkip)
{
    EditSelection(iSkip ? "Skip to here" : "Recycle from here",
                  [iSkip](IPlaybackControl* iControl, const std::vector<Ref<IPlaylistItem>>& iItems) {
                      if (iItems.empty())
                          return;
                      if (iSkip)
                          iControl->SkipTo(iItems.front().get());
                      else
                          iControl->RecycleFrom(iItems.front().get());
                  });
}

void TPlaybackGridEditor::RunMassEdit()
{
    // Mass editing starts at two items; the menu hides the entry below that, and this covers other
    // ways in.
    if (SelectedIDs().size() < 2)
        return;
    // The dialog edits copies read under the control's lock; on OK each copy goes back onto the
    // item it was made from, found again by its ID through the queue.
    ReadSelectionCopies("Mass Edit", [this](Ref<IPlaylist> iCopies, std::vector<std::int64_t> iIDs) {
        TMassEditItemForm form(fGrid, fInstance, iCopies.get(), false, nullptr);
        if (form.exec() != QDialog::Accepted)
            return;
        // Filled with titles in the edit and reported in the continuation; both hold the same
        // list.
        auto gone = std::make_shared<QStringList>();
        Edit(
            "Mass Edit",
            [ids = std::move(iIDs), copies = iCopies, gone](IPlaybackControl* iControl) {
                // Copies and IDs belong together by position: copy 2 goes onto the item with the
                // ID at 2. An item deleted while the dialog was open is noted by title, and the
                // rest are still changed. The second bound keeps the ID list from being overrun
                // should it be shorter.
                for (int i = 0; i < copies->GetCount() && std::size_t(i) < ids.size(); ++i) {
                    const int index = iControl->IndexOfID(TObjectID(ids[std::size_t(i)]));
                    if (index < 0)
                        *gone << copies->GetItem(i)->GetTitle();
                    else
                        iControl->GetItem(index)->Assign(copies->GetItem(i).get());
                }
            },
            [this, gone] { ReportGone("Mass Edit", *gone); });
    });
}

void TPlaybackGridEditor::HooksToCartwall()
{
    // Tested here to save reading the selection, and again in the callback, because the cartwall
    // may be gone by the time the copies arrive.
    if (!Cartwall)
        return;
    ReadSelectionCopies("Add Hook to Cartwall", [this](Ref<IPlaylist> iCopies, std::vector<std::int64_t>) {
        if (Cartwall)
            Cartwall->AddPlaylistItems(CreateHooks(iCopies.get()).get());
    });
}

// PFL, hooks, error check ----------------------------------------------------------------------

bool TPlaybackGridEditor::IsOnAir(IPlaylistItem* iItem) const
{
    // As the grid last polled the players: their own lock may be held by an open.
    return iItem && fGrid->PlayerStateOfItem(std::int64_t(iItem->GetObjectID())) == psPlaying;
}

void TPlaybackGridEditor::OpenSelectionPFL()
{
    ReadItems("Selection PFL", SelectedIDs(),
              [this](Ref<IPlaylist> iSelection) { OpenPFL(iSelection.get(), TranslateText("Selection PFL")); });
}

// A single item gets its own window, which is told whether the item is on air. Several are put
// into a temporary container that is opened as one item; it is not part of the playlist, so it is
// never reported as on air. An empty list opens nothing.
void TPlaybackGridEditor::OpenPFL(IPlaylist* iItems, const QString& iContainerTitle)
{
    if (!iItems || iItems->GetCount() == 0)
        return;
    if (iItems->GetCount() == 1) {
        IPlaylistItem* item = iItems->GetItem(0).get();
        AttachItemDialog(OpenExtraPFL(fGrid, fInstance, SkinManager, item, IsOnAir(item)));
        return;
    }
    const Ref<IContainerPlaylistItem> container = FactoryOf(fInstance)->CreateContainerPlaylistItem();
    container->SetTitle(iContainerTitle);
    auto* fades = dynamic_cast<IInstanceFadeSettings*>(fInstance);
    // An instance without fade settings gets the built-in default; the value serves both the
    // container and the fades between its items.
    const double fade = fades ? fades->GetDefaultFadeDuration() : kDefaultFadeDuration;
    container->SetFadeDuration(fade);
    container->SetInnerFadeDuration(fade);
    // The container is filled from a clone, so its items are not those of the list passed in.
    const Ref<IPlaylist> copy = QueryRef<IPlaylist>(iItems->Clone().get());
    const Ref<IPlaylist> inner = container->GetPlaylist();
    for (int i = 0; i < copy->GetCount(); ++i)
        inner->Add(copy->GetItem(i).get());
    OpenExtraPFL(fGrid, fInstance, SkinManager, container.get(), false);
}

void TPlaybackGridEditor::ExtraPFLCommand(int iHow)
{
    const TGridRow* focused = FocusedRowData();
    if (!focused)
        return;
    // Closing the window needs no permission. A toggle counts as opening, since it may do that,
    // and is refused without the right.
    if (iHow != howOff && !UserCan(utItemProperties))
        return;
    const std::int64_t id = focused->ItemID;
    ReadItems("Extra PFL", std::vector<std::int64_t> {id}, [this, iHow](Ref<IPlaylist> iItems) {
        if (iItems->GetCount() > 0)
            ExtraPFLOf(iItems->GetItem(0), iHow);
    });
}

void TPlaybackGridEditor::ExtraPFLOf(const Ref<IPlaylistItem>& iItem, int iHow)
{
    if (iHow == howOn)
        AttachItemDialog(OpenExtraPFL(fGrid, fInstance, SkinManager, iItem.get(), IsOnAir(iItem.get())));
    else if (iHow == howOff)
        CloseExtraPFL(iItem.get());
    else
        AttachItemDialog(ToggleExtraPFL(fGrid, fInstance, SkinManager, iItem.get(), IsOnAir(iItem.get())));
}

// Makes one hook per item, in the order of the selection; the list passed in is only read.
Ref<IPlaylist> TPlaybackGridEditor::CreateHooks(IPlaylist* iSelection)
{
    Ref<IPlaylist> hooks = FactoryOf(fInstance)->CreatePlaylist();
    for (int i = 0; i < iSelection->GetCount(); ++i)
        hooks->Add(CreateHookItem(fInstance, iSelection->GetItem(i).get()).get());
    return hooks;
}

// Inserts iItems before the topmost of the items in iIDs, whatever order the IDs have. Nothing is
// posted if either list is empty.
void TPlaybackGridEditor::InsertAtLowest(std::vector<std::int64_t> iIDs, Ref<IPlaylist> iItems)
{
    if (iIDs.empty() || !iItems || iItems->GetCount() == 0)
        return;
    Edit("Insert", [ids = std::move(iIDs), items = std::move(iItems)](IPlaybackControl* iControl) {
        // Starts at the count, which InsertAt treats as the end. With the items at 7, 3 and 5 the
        // result is 3; if all have gone, it stays at the count and the new items are appended.
        int lowest = iControl->GetCount();
        for (std::int64_t id : ids) {
            const int index = iControl->IndexOfID(TObjectID(id));
            if (index >= 0)
                lowest = std::min(lowest, index);
        }
        InsertAt(iControl, lowest, items.get());
    });
}

void TPlaybackGridEditor::CheckForErrors()
{
    // From the rows: the control's lock may be held by the automation.
    if (fGrid->RowCount() == 0)
        return;
    const Ref<IProgressIndicator> progress = CreateProgressFormIndicator(fGrid, TranslateText("Error Check"), acNever);
    // Items open their audio to be checked: on a worker, so the windows go on meanwhile.
    IPlaylist* list = fControl;
    Ref<IStrings> messages = MakeRef<TStringsAdapter>();
    int errors = 0;
    // The worker's lambda refers to local variables of this method, so the call has to finish
    // before the method goes on; the count of errors is read right after it.
    RunOffGuiThread([&] { errors = list->ErrorCheck(messages.get(), progress.get()); });
    ShowInformation(errors > 0 ? TranslateText("Error check completed, %1 errors found").arg(errors)
                               : TranslateText("Error check completed, no errors found"));
}
