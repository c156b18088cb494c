#pragma once
// The editing side of the studio's playlist grid: rows moved by dragging, items dropped from
// other lists of the program or as files from outside, the grid as a drag source, copy, cut,
// paste and delete (with the confirmation for chosen item types), the text commands remotes and
// scripts address to one playlist ("PLAYLIST <n> ..."), and the context menu.
//
// The grid paints snapshots and knows no model; the editor holds the playback control and maps
// the grid's rows to items by their object IDs, so a row that moved meanwhile still names the
// right item. Bulk changes go inside one update of the control, so observers see one change.
//
// Dropped files are made into items on a worker thread of the editor's while the GUI runs on;
// the items go in relative to the item the drop was aimed at (not its index, which may have
// moved while the files were read).
//
// The editor never waits for the control on the GUI thread when it changes the playlist: what
// an edit works on (the selected items, where items go) is taken from the grid's rows by item
// ID, and the edit itself goes through the window's edit queue (control_edit_queue.h), which
// makes it at once only when that cannot wait, else on its own thread, in order.
//
// GUI thread.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "gui/grid/grid_edit_handler.h"
#include "gui/gridedit/control_edit_queue.h"
#include "gui/textree/list_drag.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ICartwallControl;
class IFactory;
class IInstanceData;
class IPlaybackControl;
class IPlaylist;
class IPlaylistItem;
class QAction;
class QDrag;
class QMenu;
class TEditPlaylistItemForm;
class TMessageQueue;
class TPlaybackGrid;
struct TGridRow;
class TSkinManager;
struct TMessageRec;

class TPlaybackGridEditor : public QObject, public IGridEditHandler, public ISerializableListDragSource {
public:
    // Installs itself as iGrid's edit handler and listens to the remote controller's commands.
    // iGrid and iControl outlive the editor (the owner destroys the editor first).
    TPlaybackGridEditor(IInstanceData* iInstance, IPlaybackControl* iControl, TPlaybackGrid* iGrid);
    ~TPlaybackGridEditor() override;

    IPlaybackControl* Control() const { return fControl; }
    TPlaybackGrid* Grid() const { return fGrid; }

    // Brings the grid's rows up to date after the editor changed the playlist (the owner gives
    // its feed's ForceUpdate); without it the rows follow the feed's next read.
    std::function<void()> OnSynchronize;
    // "Properties", "EDIT": the owner opens the item properties of the focused item.
    std::function<void()> OnEditItem;
    // "This Playlist..." entries and "LOAD", "INSERT", "APPEND", "SAVE".
    std::function<void(TPlaylistContentCommand)> OnPlaylistContentCommand;
    // A Yes/No question; the default is the message box (iDefaultYes: Yes is the default button).
    std::function<bool(const QString& iText, bool iDefaultYes)> OnConfirm;
    // The user may do the task (the instance's user rights); the default allows everything.
    std::function<bool(SendalonTypes::TUserTask iTask)> OnUserCanPerformTask;

    // Items of these types are only deleted (or cut) after the operator confirmed it; read from
    // part "gui" [Playlist<index from 0>] "DeleteConfirmationItemTypes" ("All", "-" or keys).
    SendalonTypes::TPlaylistItemTypes DeleteConfirmationItemTypes;
    // The skin of the Extra PFL windows (may stay null).
    TSkinManager* SkinManager = nullptr;
    // The playout engine's cartwall, which takes hook items (null: none, the entry is hidden).
    ICartwallControl* Cartwall = nullptr;
    // Runs a drag the grid started until it ends (unset: QDrag::exec with copy and move). While
    // it runs, the editor answers GetDragData from the drag's items. Replaced where no window
    // system carries drags (a headless run).
    std::function<Qt::DropAction(QDrag* iDrag)> RunDrag;

    // Reads the items of iIDs (none: the whole playlist) with their metadata (the items
    // themselves, or with iCopies copies made under the control's lock) and hands them to iThen
    // on the GUI thread: at once when no edit waits and the control's lock is free this moment,
    // else on the edit queue's thread after the edits before it (iWhat names it in the log), so
    // the GUI thread never waits for the automation. Items that have left the playlist meanwhile
    // are left out. Nothing once the editor has gone.
    void ReadItems(const char* iWhat, std::optional<std::vector<std::int64_t>> iIDs,
                   std::function<void(Ref<IPlaylist>)> iThen, bool iCopies = false);
    // The item of a row (-1: the focused one), handed to iThen on the GUI thread once the control
    // lets it be read: at once when its lock is free and no edit waits, else after the edits
    // before it. Nothing when the row has no item; iGone when its item has left the playlist
    // meanwhile.
    void ReadItemOfRow(int iRow, std::function<void(Ref<IPlaylistItem>)> iThen, std::function<void()> iGone = {});
    // Where items dropped at a row go, by the items around it (their rows may move before the
    // items go in): before Anchor, else after Previous, else at Index (clipped; the end when
    // past it).
    struct TInsertPoint {
        int Index = 0;
        std::int64_t AnchorID = 0;
        std::int64_t PreviousID = 0;
    };
    // For items dropped at iRow (-1: below the rows) in iMode; from the grid's rows alone.
    TInsertPoint GetInsertionPoint(int iRow, TGridDropMode iMode) const;
    // The index iPoint names now. Under the control's lock.
    static int ResolveInsertionPoint(IPlaybackControl* iControl, const TInsertPoint& iPoint);
    // Removes the selected items (asking first, from the rows' types and titles); iThen gets the
    // list of the removed items with their metadata once they are out (GUI thread).
    void DeleteSelectedItems(std::function<void(Ref<IPlaylist>)> iThen = {});
    void CopySelection();
    void CutSelection();
    // The clipboard's items before the focused row (appended without focus).
    void PasteFromClipboard();

    // A drop at iRow (-1: below the rows). From the grid itself a move; from a list control
    // copies of its items; files from outside are read on a worker and go in later. False when
    // refused or empty.
    bool DropData(const QMimeData* iData, QObject* iSource, int iRow, TGridDropMode iMode,
                  Qt::KeyboardModifiers iModifiers);
    // File drops still being read.
    int PendingFileDrops() const;
    // The queue every change of the playlist from this window goes through (the window's
    // inserts and control bar too, so they keep the operator's order).
    TControlEditQueue& Edits() { return fEdits; }
    // Edits not made yet.
    bool EditsPending() const { return fEdits.Busy(); }
    // An item dialog the window opened (null: none) puts its OK, Previous and Next into its item
    // through the edit queue, under the control's lock and in order with the window's edits.
    void AttachItemDialog(TEditPlaylistItemForm* iDialog);

    // One command text; true when it matched an entry (even one that then did nothing).
    bool ExecuteCommand(const QString& iText);

    QMenu* PopupMenu() const { return fPopupMenu; }
    // Shows and checks the menu's entries for the current selection (done before it opens).
    void UpdatePopupMenu();
    // The entry with this object name (the menu's field names: "fMICopy", "fMIDeleteItem", ...).
    QAction* MenuAction(const QString& iName) const;

    // IGridEditHandler
    void GridStartDrag() override;
    bool GridDragOver(const QMimeData* iData, QObject* iSource, int iRow, TGridDropMode iMode) override;
    void GridDrop(const QMimeData* iData, QObject* iSource, int iRow, TGridDropMode iMode,
                  Qt::KeyboardModifiers iModifiers) override;
    void GridContextMenu(const QPoint& iGlobalPos) override;
    bool GridKeyPressed(QKeyEvent* iEvent) override;

    // ISerializableListDragSource: copies of the selection for playlists; "Invalid data type"
    // otherwise. During a drag of the grid's own, the copies the drag has read (null until they
    // came; each call a fresh copy of them); asked outside one, read at once when the control
    // lets it be, else null (the drop is refused).
    bool HasDragData(const QUuid& iListGUID) override;
    Ref<ISerializableList> GetDragData(const QUuid& iListGUID) override;
    int GetDragDataLevel() override { return 0; }

private:
    struct TFileDrop;

    IPlaylist* List() const;
    bool UserCan(SendalonTypes::TUserTask iTask) const;
    bool Confirm(const QString& iText, bool iDefaultYes) const;
    void Synchronize();
    // Changes the playlist through the edit queue; the rows follow, then iThen (GUI thread).
    void Edit(const char* iWhat, std::function<void(IPlaybackControl*)> iEdit, std::function<void()> iThen = {});
    // The data of the selected rows in row order (gap rows left out).
    std::vector<const TGridRow*> SelectedRowData() const;
    // The item IDs of the selected rows in row order (gap rows left out), from the rows alone.
    std::vector<std::int64_t> SelectedIDs() const;
    // The items of iIDs still in the playlist, in that order. Under the control's lock.
    static std::vector<Ref<IPlaylistItem>> ItemsOfIDs(IPlaybackControl* iControl, const std::vector<std::int64_t>& iIDs);
    // A new list of the items of iIDs (null: all) with their metadata; with iCopies, copies of
    // the items (a list that takes them shares nothing with this playlist). Under the control's
    // lock.
    static Ref<IPlaylist> ItemsWithMetadata(IPlaybackControl* iControl, const std::vector<std::int64_t>* iIDs,
                                            IFactory* iFactory, bool iCopies = false);
    // Copies of the selected items with their metadata, read at once when the edit queue lets
    // them be (ReadNow); else null, with a warning in the log.
    Ref<IPlaylist> ReadSelectionNow();
    static int UpcomingIndex(IPlaybackControl* iControl);
    // The focused row's data; null when no row or a gap row has the focus.
    const TGridRow* FocusedRowData() const;
    void MoveSelectionTo(const TInsertPoint& iPoint);
    // Puts iItems at iIndex (-1 or past the end: appended). Under the control's lock.
    static void InsertAt(IPlaybackControl* iControl, int iIndex, IPlaylist* iItems);
    void StartFileDrop(const QStringList& iFiles, const TInsertPoint& iPoint, Qt::KeyboardModifiers iModifiers);
    void FinishFileDrop(TFileDrop* iDrop);
    void SetStateOfSelection(TPlaylistItemState iState);
    void SetStateOfAll(TPlaylistItemState iState);
    void MoveFocused(int iDelta, bool iToUpcoming);
    void MoveCursor(int iDelta);
    void FocusCurrent();
    void SetLinked(int iHow);
    void SetExpandedRows(bool iAll, int iHow);
    void SetTimingOfSelection(TTiming iTiming, bool iFirstOnly);
    void ChangeGuiOption(TPlaylistGUIOption iOption, int iHow);
    void ChangeProgressBarOption(TProgressBarOption iOption, int iHow);
    // A container (or multi-track container) of copies of the selection before it; asks whether
    // the originals go.
    void CreateContainer(bool iMultiTrack);
    void MakeContainer(bool iMultiTrack, IPlaylist* iCopies, std::vector<std::int64_t> iIDs);
    // Copies of the selected items, made under the control's lock through the edit queue, handed
    // to iThen on the GUI thread with the IDs of the items they were made from; selected items
    // that have left the playlist meanwhile are named in the log and left out (nothing when
    // none is left).
    void ReadSelectionCopies(const char* iWhat, std::function<void(Ref<IPlaylist>, std::vector<std::int64_t>)> iThen);
    // Names in the log what an edit could not reach because it had left the playlist.
    void ReportGone(const char* iWhat, const QStringList& iTitles) const;
    void HooksToCartwall();
    void SetAutoMixLock(bool iLocked);
    // "Skip to here" (iSkip) or "Recycle from here" at the first selected item.
    void SkipOrRecycleFromSelection(bool iSkip);
    void RevertAutoMix(bool iAll);
    // Puts iItems before the first of the items iIDs still in the playlist (appended when none is).
    void InsertAtLowest(std::vector<std::int64_t> iIDs, Ref<IPlaylist> iItems);
    // Runs iRun on the selected items (under the control's lock, through the queue).
    void EditSelection(const char* iWhat, std::function<void(IPlaybackControl*, const std::vector<Ref<IPlaylistItem>>&)> iRun);
    // One hook item per selected item.
    Ref<IPlaylist> CreateHooks(IPlaylist* iSelection);
    // The Extra PFL of one item, or of a container holding copies of several.
    void OpenPFL(IPlaylist* iItems, const QString& iContainerTitle);
    bool IsOnAir(IPlaylistItem* iItem) const;
    void OpenSelectionPFL();
    void ExtraPFLCommand(int iHow);
    void ExtraPFLOf(const Ref<IPlaylistItem>& iItem, int iHow);
    void CheckForErrors();
    void RunMassEdit();
    void BuildPopupMenu();
    void HandleMessage(const TMessageRec& iMessage);

    IInstanceData* fInstance;
    IPlaybackControl* fControl;
    TPlaybackGrid* fGrid;
    std::unique_ptr<TMessageQueue> fQueue;
    std::vector<std::shared_ptr<TFileDrop>> fFileDrops;
    TControlEditQueue fEdits;
    QMenu* fPopupMenu = nullptr;
    bool fClosing = false;
    // A drag of the selection under way, and its items once read.
    bool fDragging = false;
    int fDragGeneration = 0;
    Ref<IPlaylist> fDragSelection;
};

// Waits (at most iTimeoutMs, -1 for ever) until no file drop of any editor is being read any
// more, running the GUI thread's events meanwhile (a worker may wait for its progress window),
// and lets go of the finished drops whose editor has gone: their items use the instance, which
// must outlive them. False on timeout. GUI thread; the studio calls it before the instance goes.
bool WaitForGridFileDrops(int iTimeoutMs = -1);
