#pragma once
// The plain, list-style view of a playlist: one row per item with the columns "#", "Time", "ID",
// "Ext. ID", "Title", "Artist", "Duration" and "Filename"; optionally the contents of containers
// as child rows (a region container gets one row per defined region), red underrun rows before
// items that start late, rows coloured by item or item type, sorting by column, drag and drop of
// items (the list drag protocol) and of files, "Check playlist for errors" and "Properties" (the
// item properties dialog). Browsers, editors and import previews show playlists with it; the
// studio's skinnable grid is another control.
//
// The rows follow the list through its change messages, handled on the GUI thread after each
// burst. GUI thread only.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "classes/system/date_time.h"
#include "classes/texts/colour_text.h"
#include "gui/textree/list_drag.h"

#include <QtCore/QStringList>
#include <QtWidgets/QTreeWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

class IInstanceData;
class IPlaylist;
class IPlaylistItem;
class IPlaylistItemMetadata;
class QAction;
class QMenu;
class TMessageQueue;
class TSkinManager;
struct TMessageRec;

// The columns by index, in this order.
enum TTextPlaylistTreeViewColumn {
    colNumber,
    colTime,
    colID,
    colExternalID,
    colTitle,
    colArtist,
    colDuration,
    colFilename
};
inline constexpr int TextPlaylistTreeViewColumnCount = 8;

class TTextPlaylistTreeViewColumns {
public:
    constexpr TTextPlaylistTreeViewColumns() noexcept = default;
    constexpr TTextPlaylistTreeViewColumns(std::initializer_list<TTextPlaylistTreeViewColumn> iColumns) noexcept
    {
        for (TTextPlaylistTreeViewColumn c : iColumns)
            fBits |= std::uint8_t(1u << unsigned(c));
    }
    constexpr bool Contains(TTextPlaylistTreeViewColumn iColumn) const noexcept
    {
        return (fBits >> unsigned(iColumn)) & 1u;
    }
    constexpr TTextPlaylistTreeViewColumns& Include(TTextPlaylistTreeViewColumn iColumn) noexcept
    {
        fBits |= std::uint8_t(1u << unsigned(iColumn));
        return *this;
    }
    constexpr TTextPlaylistTreeViewColumns& Exclude(TTextPlaylistTreeViewColumn iColumn) noexcept
    {
        fBits &= std::uint8_t(~(1u << unsigned(iColumn)));
        return *this;
    }
    constexpr bool operator==(const TTextPlaylistTreeViewColumns&) const noexcept = default;

private:
    std::uint8_t fBits = 0;
};

// The kinds of rows.
enum TTextTreeNodeKind { nkItem = 1, nkUnderrun = 2, nkRegion = 3 };
// Where at a row something dropped or pasted goes.
enum TTextTreeDropMode { dmAbove, dmOnNode, dmBelow };

// Special values of the "Time" column: "?" (unknown), "-" (overflow), and two that show nothing
// (excluded from the timing, padded); any other negative value shows nothing as well.
inline constexpr TDateTime ttvUnknown = -1;
inline constexpr TDateTime ttvNone = -2;
inline constexpr TDateTime ttvExcluded = -4;
inline constexpr TDateTime ttvPadded = -3;

using TPlaylistItemTypeColorArray = std::array<TColor, 32>;

class TTextPlaylistTreeView : public QTreeWidget, public ISerializableListDragSource {
public:
    // iColumnConfigSection: the section of part "preferences" that keeps the column layout
    // (loaded now, saved when the view goes); empty: not kept.
    TTextPlaylistTreeView(QWidget* iParent, IInstanceData* iInstance, const QString& iColumnConfigSection);
    ~TTextPlaylistTreeView() override;
    // A new view that shows iPlaylist.
    static TTextPlaylistTreeView* CreateWithPlaylist(QWidget* iParent, IInstanceData* iInstance,
                                                     const QString& iColumnConfigSection, IPlaylist* iPlaylist);

    IInstanceData* Instance() const { return fInstance; }
    // Shows the list and follows it (null: nothing).
    void SetPlaylist(IPlaylist* iPlaylist);
    IPlaylist* Playlist() const { return fPlaylist.get(); }

    TTextPlaylistTreeViewOptions PlaylistOptions() const { return fPlaylistOptions; }
    virtual void SetPlaylistOptions(TTextPlaylistTreeViewOptions iValue);
    // A read-only view takes no drops, pastes, cuts or deletions and opens properties read-only.
    bool ReadOnly() const { return fReadOnly; }
    void SetReadOnly(bool iValue) { fReadOnly = iValue; }
    // The skin manager the properties dialog is shown with (may stay null).
    void SetSkinManager(TSkinManager* iSkinManager) { fSkinManager = iSkinManager; }

    // The colours of item types by TPlaylistItemType, clNone where none is set; repaints. The view
    // starts with those of part "gui" [ItemTypeColors] (one key per item type).
    void SetItemTypeColors(const TPlaylistItemTypeColorArray& iColors);
    // The item's own colour, else its type's; clNone when neither is set.
    TColor ItemColor(IPlaylistItem* iItem) const;

    // The "Title" text: the title alone when the item has no artist or the "Artist" column is
    // visible, else "title - artist".
    QString TitleOf(IPlaylistItem* iItem) const;
    // Exactly these columns are visible.
    void UseColumns(TTextPlaylistTreeViewColumns iColumns);
    TTextPlaylistTreeViewColumns VisibleColumns() const;

    // Row access. The kind is 0 for a null row.
    static int NodeKind(const QTreeWidgetItem* iNode);
    // The row's item for item rows, null for other rows.
    IPlaylistItem* PlaylistItemOfNode(const QTreeWidgetItem* iNode) const;
    // The item a row stands for: an item row's, the following item of an underrun row, the
    // container of a region row.
    static IPlaylistItem* ItemOfNode(const QTreeWidgetItem* iNode);
    static int RegionIndexOfNode(const QTreeWidgetItem* iNode);
    // The text of a cell as the view shows it.
    QString CellText(const QTreeWidgetItem* iNode, int iColumn) const;
    // The value behind the "Time" cell of a row (see the special values above).
    TDateTime TimeValue(const QTreeWidgetItem* iNode) const;

    // The index of the focused row's item in the playlist, or the playlist's count without one.
    int GetInsertIndex() const;
    // Where items dropped or pasted at iNode go: the list, the index in it and the row whose
    // children show that list (null for the top level). False when nothing may go there.
    bool GetInsertionPoint(QTreeWidgetItem* iNode, TTextTreeDropMode iMode, QTreeWidgetItem*& oNodeOfList, int& oIndex,
                           Ref<IPlaylist>& oList) const;
    // The list an item row lives in (the view's, a container's playlist or a region's content);
    // null for other rows. Raises "Invalid parent." for a row under a row of another kind.
    Ref<IPlaylist> GetListOfNode(const QTreeWidgetItem* iNode) const;
    // The selected item rows in tree order as a new playlist: the items themselves, or with
    // iClone copies of them (with their metadata either way).
    Ref<IPlaylist> GetSelectionAsPlaylist(bool iClone) const;
    // New playlists holding the previous and the focused item row, or the focused and the next
    // (siblings only, other rows skipped); empty when there is no such pair.
    Ref<IPlaylist> GetFocusedAndPrevious() const;
    Ref<IPlaylist> GetFocusedAndNext() const;
    // Under the playlist's read lock: the top-level item holding the focused row and the item
    // after it (null when there is none; both null without a focused row or playlist).
    void GetVTItems(Ref<IPlaylistItem>& oItemA, Ref<IPlaylistItem>& oItemB) const;

    // Makes the rows follow the list now (the view does so itself after each burst of changes).
    void SyncWithList();

    // The popup entries: Copy, Cut, Paste, Delete, "Check playlist for errors", "Properties".
    QMenu* PopupMenu() const { return fPopupMenu; }
    QAction* ErrorCheckAction() const { return fMIErrorCheck; }
    QAction* PropertiesAction() const { return fMIProperties; }
    // Enables the entries for the current state (done before the menu opens).
    void UpdatePopupMenu();
    void CopySelection();
    void CutSelection();
    void PasteFromClipboard();
    void DeleteSelection();
    // "Check playlist for errors": the error check with a progress window that stays open.
    void PopupErrorCheckClick();
    // "Properties": the item properties dialog for the focused item row, modal.
    void PopupPropertiesClick();

    // A drop at iTarget (null: below the last row). iSource: the drag's source object (this view:
    // a move, or a copy with Ctrl). False when it was refused or carried nothing.
    bool DropData(const QMimeData* iData, QObject* iSource, QTreeWidgetItem* iTarget, TTextTreeDropMode iMode,
                  Qt::KeyboardModifiers iModifiers);
    // Whether a drag from iSource may be dropped here.
    bool AcceptsDragFrom(QObject* iSource) const;
    // The MIME data a drag of the selection carries (null without selected item rows).
    QMimeData* SelectionMimeData() const;

    // ISerializableListDragSource: the selected items, copied.
    bool HasDragData(const QUuid& iListGUID) override;
    Ref<ISerializableList> GetDragData(const QUuid& iListGUID) override;
    int GetDragDataLevel() override;

    // Incremental search: the typed text (continued while keys follow quickly) against the
    // beginning of item rows' titles, case aside, from the focused row on.
    void keyboardSearch(const QString& iSearch) override;

    // Decides the "Time" of top-level item rows when set (the value arrives as -1).
    std::function<void(IPlaylistItem* iItem, TDateTime& ioValue)> OnGetTimeValue;
    // A double click on a row or Enter (a browser inserts its selection).
    std::function<void()> OnNodeDblClick;

protected:
    virtual void CreateColumns();
    // The "Time" value of a row; iValue is what the caller starts from.
    virtual TDateTime GetTimeValue(const QTreeWidgetItem* iNode, TDateTime iValue) const;
    virtual void BeforeEditItem(IPlaylistItem*) { }
    virtual void AfterEditItem(IPlaylistItem*, int /*iModalResult*/, bool /*iChanged*/) { }
    virtual TTextPlaylistTreeViewColumns GetDefaultColumns() const;
    // After dropped files went into iList (iParentNode: the row showing it, null at the top).
    virtual void ItemModified(IPlaylist*, QTreeWidgetItem* /*iParentNode*/) { }
    // Puts dropped items into the list, after what the held modifier keys make of them.
    virtual void InsertItems(IPlaylist* iList, int iIndex, Qt::KeyboardModifiers iModifiers, IPlaylist* iItems);

    void startDrag(Qt::DropActions iSupportedActions) override;
    void dragEnterEvent(QDragEnterEvent* iEvent) override;
    void dragMoveEvent(QDragMoveEvent* iEvent) override;
    void dropEvent(QDropEvent* iEvent) override;
    void contextMenuEvent(QContextMenuEvent* iEvent) override;
    void keyPressEvent(QKeyEvent* iEvent) override;
    void selectionChanged(const QItemSelection& iSelected, const QItemSelection& iDeselected) override;

public:
    // A row of the view (internal).
    class TNode;

private:
    // The focused item and its sibling iStep rows away (-1 before it, +1 after it), in list order;
    // empty when either is missing.
    Ref<IPlaylist> FocusedAndNeighbour(int iStep) const;
    QVariant NodeData(const QTreeWidgetItem* iNode, int iColumn, int iRole) const;

    void HandleMessage(const TMessageRec& iMessage, bool iIsLast);
    void SyncNodesWithList(QTreeWidgetItem* iParent, IPlaylist* iList);
    void SyncContainerNodes(QTreeWidgetItem* iNode);
    void ClearChildren(QTreeWidgetItem* iNode);
    void SortChildren(QTreeWidgetItem* iParent);
    void UpdateUnderruns();
    bool LessThan(const QTreeWidgetItem* iA, const QTreeWidgetItem* iB) const;
    int CompareNodes(const QTreeWidgetItem* iA, const QTreeWidgetItem* iB, int iColumn) const;
    TTextTreeDropMode DropModeAt(const QPoint& iPos, QTreeWidgetItem*& oNode) const;
    QList<QTreeWidgetItem*> SelectedItemNodes() const;
    bool MoveSelection(QTreeWidgetItem* iTarget, TTextTreeDropMode iMode);
    void LoadItemTypeColors();
    QString DurationText(IPlaylistItem* iItem) const;
    QString FormatTime(TDateTime iValue) const;

    IInstanceData* fInstance;
    TSkinManager* fSkinManager = nullptr;
    QString fColumnConfigSection;
    Ref<IPlaylist> fPlaylist;
    TTextPlaylistTreeViewOptions fPlaylistOptions;
    bool fReadOnly = false;
    QStringList fRegions;
    QString fClockFormat;
    TPlaylistItemTypeColorArray fItemTypeColors;
    QMenu* fPopupMenu = nullptr;
    QAction* fMICopy = nullptr;
    QAction* fMICut = nullptr;
    QAction* fMIPaste = nullptr;
    QAction* fMIDelete = nullptr;
    QAction* fMIErrorCheck = nullptr;
    QAction* fMIProperties = nullptr;
    std::unique_ptr<TMessageQueue> fMessageQueue;
    bool fSyncPending = false;
    bool fSyncing = false;
    bool fConstraining = false;
    QString fSearchText;
    qint64 fLastSearchKey = 0;
};
